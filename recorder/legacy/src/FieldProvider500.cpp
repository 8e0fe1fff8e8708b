/*
 * Rebuilds DDS samples and their DDS_SampleInfo from rows of the 5.0.0 recording layout. A
 * FieldProvider500 assembles an ordered column list, either for one of three built-in discovery
 * tables picked by name or for a user stream, and the columns built here pair a name with a
 * setter. The setters come from FieldValueProvider500 or its base class, and each call writes one
 * column value into the untyped sample or the sample info. Some text columns are passed on to a
 * FieldValueProvider51Plus helper. Order matters for serialized user data, because the blob setter
 * relies on values stored by columns listed ahead of it.
 */
#include "qel/recording/legacy/FieldProvider500.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using storage::FieldModel;
using storage::FieldValueProvider;
using Bytes = std::vector<unsigned char>;

namespace {

using Participant = DDS_ParticipantBuiltinTopicData;
using Publication = DDS_PublicationBuiltinTopicData;
using Subscription = DDS_SubscriptionBuiltinTopicData;

// The cast is unchecked, so a setter may only be bound to a table whose samples really are of the
// Record type it names. The three prepare functions keep that pairing.
template <typename Record>
Record &record(void *sample)
{
    return *static_cast<Record *>(sample);
}

// Keeps the low 32 bits and drops the rest without a range check. Going through uint64_t makes
// negative input well defined: -1 becomes 4294967295.
DDS_UnsignedLong low32(int64_t value) { return static_cast<DDS_UnsignedLong>(static_cast<uint64_t>(value)); }
// Reads the same low 32 bits as a signed number, so a column holding 4294967295 comes back as -1
// and small values are unchanged.
DDS_Long signed_low32(int64_t value) { return static_cast<DDS_Long>(low32(value)); }

// Splits a 64-bit number into the two halves DDS uses, a signed high word and an unsigned low
// word. For example 4294967298, which is 2^32 + 2, gives high 1 and low 2.
DDS_SequenceNumber_t sequence_number(int64_t value)
{
    DDS_SequenceNumber_t number;
    // The shift carries the sign into the high half, so -1 gives high -1 and low 4294967295.
    number.high = static_cast<DDS_Long>(value >> 32);
    number.low = low32(value);
    return number;
}

// Octets of a virtual-GUID text: each number is taken when a '.' ends it, at most sixteen.
void fill_virtual_guid(DDS_GUID_t &guid, const std::string &text)
{
    // Empty text leaves the GUID exactly as the caller had it.
    if (text.empty()) return;
    std::size_t pos = 0;
    int64_t number = 0;
    for (int i = 0; i < 16; ++i) {
        const std::size_t dot = text.find('.', pos);
        // The scan stops at the first part that has no '.' after it. Octets not reached by then
        // keep their earlier values, because nothing clears the GUID first.
        if (dot == std::string::npos) return;
        const std::string token = text.substr(pos, dot - pos);
        // An empty part skips the parsing and reuses the number before it, so "7..9." fills 7, 7,
        // 9. If the very first part is empty, the octet becomes 0.
        if (!token.empty()) {
            // std::from_chars does not skip leading blanks, so they are stepped over here. A part
            // made only of blanks finds no start and counts as 0.
            const std::size_t start = token.find_first_not_of(" \t");
            int64_t parsed = 0;
            if (start != std::string::npos) {
                // Parsing ends at the first character that is not part of the number, and the end
                // pointer is ignored, so "12ab" is read as 12.
                const auto [end, ec] = std::from_chars(token.data() + start, token.data() + token.size(), parsed);
                (void)end;
                // A part with no number in it, or one too large for 64 bits, counts as 0 and the
                // scan goes on with the next octet.
                if (ec != std::errc()) parsed = 0;
            }
            number = parsed;
        }
        // Only the lowest eight bits are stored: 300 becomes 44 and -1 becomes 255.
        guid.value[i] = static_cast<DDS_Octet>(static_cast<uint64_t>(number) & 0xFF);
        pos = dot + 1;
    }
}

}  // namespace

// Turns decimal text into a 64-bit integer and always returns a value. The strict conversion is
// tried first; if it refuses the text, a warning is logged and a lenient one takes over, so
// callers cannot tell from the result that the text was bad.
int64_t legacy_decimal_text(const std::string &text)
{
    DDS_LongLong value = 0;
    if (QELOsapiUtility_strtoll(text.c_str(), &value)) return value;
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "legacy_decimal_text", QEL_LOG_GET_FAILURE_ss,
                      "int64 value from string; string value = ", text.c_str());
    // std::strtoll stops at the first character that cannot continue the number and saturates.
    errno = 0;
    // When this fallback is reached, "12x" yields 12, text with no leading number yields 0, and a
    // number out of range yields the nearest 64-bit limit.
    return std::strtoll(text.c_str(), nullptr, 10);
}

// ---- FieldValueProvider500 ----

FieldValueProvider500::FieldValueProvider500(const DDS_TypeCode *type, const storage::EStorageFormat &format)
    : FieldValueProvider(type, format),
      texts_(std::make_unique<FieldValueProvider51Plus>(&DDS_g_tc_null, storage::EStorageFormat::DESERIALIZED()))
{
    // Only the XCDR format needs a usable type code at this point, so the type is checked for that
    // format alone. The discovery tables pass DDS_g_tc_null with the deserialized format and skip
    // the check.
    if (format.kind() == storage::EStorageFormat::XCDR().kind()) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        (void)DDS_TypeCode_kind(type, &ex);
        // A null type, or one whose kind cannot be read, ends construction with an exception, so
        // no provider exists for such a stream.
        if (type == nullptr || ex != DDS_NO_EXCEPTION_CODE)
            throw ServiceException("FieldValueProvider500", QEL_LOG_ANY_FAILURE_s, "Failed to get type kind from type-code");
    }
}

FieldValueProvider500::~FieldValueProvider500() = default;

// Generates one setter that stores the low 32 bits of a column in word i of a built-in topic key.
// The index must lie in the range 0 to 3, and the other three words are left alone.
#define QEL_FVP500_KEY(name, Record, member, i)                                                              \
    void FieldValueProvider500::set_##name(DDS_SampleInfo &, void *sample, int64_t value, void *)            \
    {                                                                                                        \
        record<Record>(sample).member.value[i] = low32(value);                                               \
    }
// Fixes which column feeds which key word: host id 0, app id 1, instance id 2 and obj id 3. A full
// key therefore takes four setter calls, in any order. Changing these indexes would give the
// rebuilt entities different keys.
#define QEL_FVP500_KEYS(prefix, Record, member)            \
    QEL_FVP500_KEY(prefix##_host_id, Record, member, 0)     \
    QEL_FVP500_KEY(prefix##_app_id, Record, member, 1)      \
    QEL_FVP500_KEY(prefix##_instance_id, Record, member, 2) \
    QEL_FVP500_KEY(prefix##_obj_id, Record, member, 3)

// Publications and subscriptions expand this twice, once for their own key and once for the key of
// the participant they belong to. A participant has only its own key.
QEL_FVP500_KEYS(participantdata, Participant, key)
QEL_FVP500_KEYS(publicationdata, Publication, key)
QEL_FVP500_KEYS(publicationdata_participant, Publication, participant_key)
QEL_FVP500_KEYS(subscriptiondata, Subscription, key)
QEL_FVP500_KEYS(subscriptiondata_participant, Subscription, participant_key)

#define QEL_FVP500_DURATION(prefix, Record, member)                                                  \
    void FieldValueProvider500::set_##prefix##_sec(DDS_SampleInfo &, void *sample, int64_t value, void *) \
    {                                                                                                \
        record<Record>(sample).member.sec = signed_low32(value);                                     \
    }                                                                                                \
    void FieldValueProvider500::set_##prefix##_nanosec(DDS_SampleInfo &, void *sample, int64_t value, void *) \
    {                                                                                                \
        record<Record>(sample).member.nanosec = low32(value);                                        \
    }

QEL_FVP500_DURATION(publicationdata_deadline_period, Publication, deadline.period)
QEL_FVP500_DURATION(publicationdata_latency_budget_duration, Publication, latency_budget.duration)
QEL_FVP500_DURATION(publicationdata_liveliness_lease_duration, Publication, liveliness.lease_duration)
QEL_FVP500_DURATION(publicationdata_reliability_max_blocking_time, Publication, reliability.max_blocking_time)
QEL_FVP500_DURATION(publicationdata_lifespan_duration, Publication, lifespan.duration)
QEL_FVP500_DURATION(publicationdata_durability_service_cleanup_delay, Publication,
                    durability_service.service_cleanup_delay)
QEL_FVP500_DURATION(subscriptiondata_deadline_period, Subscription, deadline.period)
QEL_FVP500_DURATION(subscriptiondata_latency_budget_duration, Subscription, latency_budget.duration)
QEL_FVP500_DURATION(subscriptiondata_liveliness_lease_duration, Subscription, liveliness.lease_duration)
QEL_FVP500_DURATION(subscriptiondata_reliability_max_blocking_time, Subscription, reliability.max_blocking_time)
QEL_FVP500_DURATION(subscriptiondata_time_based_filter_minimum_separation, Subscription,
                    time_based_filter.minimum_separation)

#undef QEL_FVP500_KEYS
#undef QEL_FVP500_KEY
#undef QEL_FVP500_DURATION

void FieldValueProvider500::set_publicationdata_product_version(DDS_SampleInfo &, void *sample, const std::string &value,
                                                                void *)
{
    // The text itself is not parsed. Any non-empty value sets the major number to 5, and the other
    // parts of the version keep what the sample already held; empty text changes nothing.
    if (!value.empty()) record<Publication>(sample).product_version.major = 5;
}

void FieldValueProvider500::set_subscriptiondata_product_version(DDS_SampleInfo &, void *sample,
                                                                 const std::string &value, void *)
{
    // Works as for publications: only the presence of text counts, and only the major number is
    // written.
    if (!value.empty()) record<Subscription>(sample).product_version.major = 5;
}

void FieldValueProvider500::set_publicationdata_partition(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                          void *context)
{
    // The helper gets the caller's own sample and context pointers, so it writes straight into the
    // same publication record and nothing has to be copied back.
    texts_->set_publicationdata_partition(info, sample, value, context);
}

void FieldValueProvider500::set_subscriptiondata_partition(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                           void *context)
{
    // The helper has a separate method for each record type, so the subscription variant must be
    // called here; the sample pointer is untyped and a mix-up would still compile.
    texts_->set_subscriptiondata_partition(info, sample, value, context);
}

void FieldValueProvider500::set_participantdata_property(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                         void *context)
{
    // Properties exist on all three discovery records, and each one is sent to the matching helper
    // method for its type.
    texts_->set_participantdata_property(info, sample, value, context);
}

void FieldValueProvider500::set_publicationdata_property(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                         void *context)
{
    texts_->set_publicationdata_property(info, sample, value, context);
}

void FieldValueProvider500::set_subscriptiondata_property(DDS_SampleInfo &info, void *sample, const std::string &value,
                                                          void *context)
{
    texts_->set_subscriptiondata_property(info, sample, value, context);
}

void FieldValueProvider500::set_subscriptiondata_content_filter_property(DDS_SampleInfo &info, void *sample,
                                                                         const std::string &value, void *context)
{
    // Only subscriptions have this column, so there is no publication counterpart.
    texts_->set_subscriptiondata_content_filter_property(info, sample, value, context);
}

void FieldValueProvider500::set_publicationdata_virtual_guid(DDS_SampleInfo &, void *sample, const std::string &value,
                                                             void *)
{
    // Octets missing from the text stay as they are in the sample, so the result depends on what
    // the record held before this call.
    fill_virtual_guid(record<Publication>(sample).virtual_guid, value);
}

void FieldValueProvider500::set_subscriptiondata_virtual_guid(DDS_SampleInfo &, void *sample, const std::string &value,
                                                              void *)
{
    fill_virtual_guid(record<Subscription>(sample).virtual_guid, value);
}

void FieldValueProvider500::set_source_timestamp_sec(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    // Seconds are a signed field, hence the signed conversion; the nanosecond setter below uses
    // the unsigned one. The two halves come from separate columns and may be set in either order.
    info.source_timestamp.sec = signed_low32(value);
}

void FieldValueProvider500::set_source_timestamp_nsec(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    info.source_timestamp.nanosec = low32(value);
}

namespace {

// Writes one 32-bit column into four of the sixteen octets of the instance handle. The word index
// must be 0 to 3, as it is multiplied by four and not checked.
void set_handle_word(DDS_SampleInfo &info, int word, int64_t value)
{
    const DDS_UnsignedLong bits = low32(value);
    // The highest byte goes first, whatever the byte order of the host. With word 2 and value
    // 0x01020304, octets 8 to 11 become 1, 2, 3, 4.
    for (int k = 0; k < 4; ++k)
        info.instance_handle.keyHash.value[4 * word + k] = static_cast<DDS_Octet>(bits >> (24 - 8 * k));
    // Length and validity are set on each call, so a single handle column is enough to mark the
    // handle valid. Octets of words not set yet keep their earlier content.
    info.instance_handle.keyHash.length = 16;
    info.instance_handle.isValid = 1;
}

}  // namespace

void FieldValueProvider500::set_instance_handle0(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    set_handle_word(info, 0, value);
}
void FieldValueProvider500::set_instance_handle1(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    set_handle_word(info, 1, value);
}
void FieldValueProvider500::set_instance_handle2(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    set_handle_word(info, 2, value);
}
void FieldValueProvider500::set_instance_handle3(DDS_SampleInfo &info, void *, int64_t value, void *)
{
    set_handle_word(info, 3, value);
}
// The publication handle of a 5.0.0 row is not carried over.
void FieldValueProvider500::set_publication_handle0(DDS_SampleInfo &, void *, int64_t, void *) {}
void FieldValueProvider500::set_publication_handle1(DDS_SampleInfo &, void *, int64_t, void *) {}
void FieldValueProvider500::set_publication_handle2(DDS_SampleInfo &, void *, int64_t, void *) {}
void FieldValueProvider500::set_publication_handle3(DDS_SampleInfo &, void *, int64_t, void *) {}

// The column holds microseconds as decimal text, which is split into whole seconds and a
// remainder. "1700000000123456" gives 1700000000 seconds and 123456000 nanoseconds.
void FieldValueProvider500::set_reception_timestamp(DDS_SampleInfo &info, void *, const std::string &value, void *)
{
    const int64_t microseconds = legacy_decimal_text(value);
    const int64_t seconds = microseconds / 1000000;
    info.reception_timestamp.sec = signed_low32(seconds);
    // For a non-negative time the remainder is at most 999999 microseconds, so after scaling it is
    // at most 999999000 and fits the 32-bit field.
    info.reception_timestamp.nanosec = low32((microseconds - seconds * 1000000) * 1000);
}

void FieldValueProvider500::set_publication_seq_nr(DDS_SampleInfo &info, void *, const std::string &value, void *)
{
    // Sequence numbers arrive as text, so malformed input follows the fallback in
    // legacy_decimal_text and still produces a number.
    info.publication_sequence_number = sequence_number(legacy_decimal_text(value));
}

void FieldValueProvider500::set_subscription_seq_nr(DDS_SampleInfo &info, void *, const std::string &value, void *)
{
    // The value lands in the reception sequence number of the sample info, although the method and
    // most tables call it a subscription number.
    info.reception_sequence_number = sequence_number(legacy_decimal_text(value));
}

void FieldValueProvider500::set_serialized_endian(DDS_SampleInfo &, void *, int64_t value, void *)
{
    // Writes nothing to the sample. The value is kept in the provider until set_serialized_sample
    // reads it, and it stays in force for later blobs until another call replaces it.
    serialized_endian_ = signed_low32(value);
}

// Puts a CDR header in front of the recorded payload and lets DDS_DynamicData parse the result.
// The sample must be a DDS_DynamicData, and both valid_data and the byte order must already be set
// for this row.
void FieldValueProvider500::set_serialized_sample(DDS_SampleInfo &info, void *sample, const Bytes &value, void *)
{
    // With no payload, or for a row that carries only sample info, the dynamic data is left
    // untouched.
    if (value.empty() || !info.valid_data) return;
    // The total length, payload plus four header bytes, is passed on as a 32-bit count. The limit
    // is written as a subtraction so the test itself cannot overflow.
    if (value.size() > UINT32_MAX - 4) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, "set_serialized_sample", QEL_LOG_ANY_FAILURE_s,
                          "set buffer in DynamicData serialized sample");
        // An oversized payload is logged and skipped instead of thrown, so the caller carries on
        // with the sample unchanged.
        return;
    }
    // The buffer starts as zeros, which already gives the header its first byte and its two option
    // bytes; only the second byte has to be chosen.
    std::vector<char> buffer(value.size() + 4, 0);
    // Stored values 0 and 2 select big-endian, and any other value selects little-endian.
    const bool big_endian = serialized_endian_ == 0 || serialized_endian_ == 2;
    // In the CDR encapsulation header, identifier 0x0000 means big-endian and 0x0001 means
    // little-endian. The payload bytes are not swapped; the header just tells the parser how to
    // read them.
    buffer[1] = big_endian ? 0x00 : 0x01;
    memcpy(buffer.data() + 4, value.data(), value.size());
    // A parse failure is only logged, so the caller gets no sign of it through a return value or
    // an exception.
    if (DDS_DynamicData_from_cdr_buffer(static_cast<DDS_DynamicData *>(sample), buffer.data(),
                                        static_cast<DDS_UnsignedLong>(buffer.size())) != DDS_RETCODE_OK)
        QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, "set_serialized_sample", QEL_LOG_ANY_FAILURE_s,
                          "set buffer in DynamicData serialized sample");
}

// ---- FieldProvider500 ----

namespace {

// The shape of a setter as FieldModel receives it: a member of the base class, taking the sample
// info, the sample, the value and a context pointer.
template <typename Value>
using SetterOf = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, Value, void *);
// The same shape for setters declared in FieldValueProvider500. These need a conversion before
// they fit a column.
template <typename Value>
using OwnSetterOf = void (FieldValueProvider500::*)(DDS_SampleInfo &, void *, Value, void *);

// Appends columns; every listed column is always in the list.
class Columns {
public:
    // Keeps references only, so the field list and the provider must outlive this object. In this
    // code it is a local variable that lives just long enough to fill the list.
    Columns(FieldProvider500::Fields &fields, FieldValueProvider &provider) : fields_(fields), provider_(provider) {}

    // The value type of the setter picks the overload, and with it the getter type and so the kind
    // of column: integer here, then blob, then string.
    void add(const std::string &name, SetterOf<int64_t> setter) { push<FieldModel::Int64Getter>(name, setter); }
    void add(const std::string &name, SetterOf<const Bytes &> setter) { push<FieldModel::BlobGetter>(name, setter); }
    void add(const std::string &name, SetterOf<const std::string &> setter)
    {
        push<FieldModel::StringGetter>(name, setter);
    }
    template <typename Value>
    void own(const std::string &name, OwnSetterOf<Value> setter)
    {
        // Converting a derived member pointer to a base one is valid only if the object it is
        // later called on really is a FieldValueProvider500. That holds because each Columns
        // object here is built from values().
        add(name, static_cast<SetterOf<Value>>(setter));
    }

private:
    template <typename Getter, typename Setter>
    void push(const std::string &name, Setter setter)
    {
        // The getter is null, so the column can load a value into a sample but offers no way to
        // read one back out. The new entry goes to the end, so the order of the calls is the order
        // of the columns.
        fields_.push_back(std::make_shared<FieldModel>(name, Getter(nullptr), setter, provider_));
    }

    FieldProvider500::Fields &fields_;
    FieldValueProvider &provider_;
};

using O = FieldValueProvider500;
using P = FieldValueProvider;

// Appends the columns shared by the discovery tables and user streams. The flag changes one column
// name and nothing else.
void sample_info_columns(Columns &c, bool publication)
{
    c.add("sample_state", &P::set_sampleinfo_sample_state);
    c.add("view_state", &P::set_sampleinfo_view_state);
    c.add("instance_state", &P::set_sampleinfo_instance_state);
    c.own<int64_t>("source_timestamp_sec", &O::set_source_timestamp_sec);
    c.own<int64_t>("source_timestamp_nsec", &O::set_source_timestamp_nsec);
    // The four handle columns together fill the sixteen octets, four octets each, starting with
    // the first.
    c.own<int64_t>("instance_handle_0", &O::set_instance_handle0);
    c.own<int64_t>("instance_handle_1", &O::set_instance_handle1);
    c.own<int64_t>("instance_handle_2", &O::set_instance_handle2);
    c.own<int64_t>("instance_handle_3", &O::set_instance_handle3);
    // These columns stay in the list even though their setters do nothing, so the row layout
    // remains complete.
    c.own<int64_t>("publication_handle_0", &O::set_publication_handle0);
    c.own<int64_t>("publication_handle_1", &O::set_publication_handle1);
    c.own<int64_t>("publication_handle_2", &O::set_publication_handle2);
    c.own<int64_t>("publication_handle_3", &O::set_publication_handle3);
    c.add("disposed_generation_count", &P::set_sampleinfo_disposed_generation_count);
    c.add("no_writers_generation_count", &P::set_sampleinfo_no_writers_generation_count);
    c.add("sample_rank", &P::set_sampleinfo_sample_rank);
    c.add("generation_rank", &P::set_sampleinfo_generation_rank);
    c.add("absolute_generation_rank", &P::set_sampleinfo_absolute_generation_rank);
    c.own<const std::string &>("reception_timestamp", &O::set_reception_timestamp);
    c.own<const std::string &>("publication_seq_nr", &O::set_publication_seq_nr);
    // The publication table has a different name for this column, but both names lead to the same
    // setter.
    c.own<const std::string &>(publication ? "reception_seq_nr" : "subscription_seq_nr", &O::set_subscription_seq_nr);
    // On user streams this comes ahead of the serialized blob, whose setter returns early unless
    // valid_data is set.
    c.add("valid_data", &P::set_sampleinfo_valid_data);
}

// Asks the stream's type code whether the type has a key, and separates a type that cannot have
// one from a real failure.
bool keyed_type(const routing::StreamInfo &stream)
{
    const auto *type = static_cast<const DDS_TypeCode *>(stream.type_info().type_representation);
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Boolean keyed = DDS_TypeCode_is_keyed(type, &ex);
    if (ex == DDS_NO_EXCEPTION_CODE) return keyed != 0;
    // A bad-kind error means the question does not apply to this kind of type, so the stream
    // counts as unkeyed.
    if (ex == DDS_BADKIND_USER_EXCEPTION_CODE) return false;
    // Any other error stops construction. The topic name may be null, so an empty text stands in
    // for it in the message.
    throw ServiceException("FieldProvider500", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ",
                           stream.stream_name() ? stream.stream_name() : "");
}

}  // namespace

FieldProvider500::FieldProvider500(const std::string &table_name, LegacyFileSet &)
    : FieldProvider(storage::EStorageFormat::DESERIALIZED(), false,
                    new FieldValueProvider500(&DDS_g_tc_null, storage::EStorageFormat::DESERIALIZED()))
{
    // The base class part is complete here, so values() can already be used by the prepare
    // functions. A name that matches none of the three tables leaves the field list empty and
    // raises no error.
    if (table_name == DDS_PARTICIPANT_TOPIC_NAME) prepare_participant_fields(fields_);
    else if (table_name == DDS_PUBLICATION_TOPIC_NAME) prepare_publication_fields(fields_);
    else if (table_name == DDS_SUBSCRIPTION_TOPIC_NAME) prepare_subscription_fields(fields_);
}

FieldProvider500::FieldProvider500(const routing::StreamInfo &stream, const storage::EStorageFormat &format,
                                   LegacyFileSet &, TypeDeserializer &deserializer)
    : FieldProvider(format, false,
                    new FieldValueProvider500(static_cast<const DDS_TypeCode *>(stream.type_info().type_representation),
                                              format))
{
    // May throw, in which case the provider for this stream is not created.
    keyed_ = keyed_type(stream);
    Columns c(fields_, values());
    sample_info_columns(c, false);
    // Deserialized tables have a column per data member, and the deserializer supplies those
    // fields ready made. They follow the sample info columns in the order it gives them.
    if (format.kind() == storage::EStorageFormat::DESERIALIZED_KIND) {
        for (const auto &field : deserializer.fields()) fields_.push_back(field);
    } else {
        // For the other formats the data sits in one blob. The byte order must be listed first,
        // because the blob setter picks its header from it.
        c.own<int64_t>("serialized_endian", &O::set_serialized_endian);
        c.own<const Bytes &>("serialized_sample", &O::set_serialized_sample);
    }
}

FieldProvider500::~FieldProvider500() = default;

// The downcast is unchecked and relies on both constructors handing a FieldValueProvider500 to the
// base class. A new constructor must do the same.
FieldValueProvider500 &FieldProvider500::values() const { return static_cast<FieldValueProvider500 &>(*value_provider_); }

void FieldProvider500::prepare_participant_fields(Fields &fields)
{
    // The four id columns that follow make up the participant key, one word each.
    Columns c(fields, values());
    c.own<int64_t>("host_id", &O::set_participantdata_host_id);
    c.own<int64_t>("app_id", &O::set_participantdata_app_id);
    c.own<int64_t>("instance_id", &O::set_participantdata_instance_id);
    c.own<int64_t>("obj_id", &O::set_participantdata_obj_id);
    c.add("user_data", &P::set_participant_user_data);
    c.own<const std::string &>("property", &O::set_participantdata_property);
    c.add("rtps_protocol_version", &P::set_participant_rtps_protocol_version);
    c.add("rtps_vendor_id", &P::set_participant_rtps_vendor_id);
    c.add("dds_builtin_endpoints", &P::set_participant_dds_builtin_endpoints);
    // Unlike the other two tables, this one uses the base class setter for the version, not the
    // one that sets just the major number.
    c.add("product_version", &P::set_participant_product_version);
    c.add("participant_name", &P::set_participant_participant_name);
    sample_info_columns(c, false);
}

void FieldProvider500::prepare_publication_fields(Fields &fields)
{
    using S = const std::string &;
    Columns c(fields, values());
    c.own<int64_t>("host_id", &O::set_publicationdata_host_id);
    c.own<int64_t>("app_id", &O::set_publicationdata_app_id);
    c.own<int64_t>("instance_id", &O::set_publicationdata_instance_id);
    c.own<int64_t>("obj_id", &O::set_publicationdata_obj_id);
    // The eight id columns form two keys: the four before this line identify the writer, and these
    // four its participant.
    c.own<int64_t>("participant_host_id", &O::set_publicationdata_participant_host_id);
    c.own<int64_t>("participant_app_id", &O::set_publicationdata_participant_app_id);
    c.own<int64_t>("participant_instance_id", &O::set_publicationdata_participant_instance_id);
    c.own<int64_t>("participant_obj_id", &O::set_publicationdata_participant_obj_id);
    c.add("topic_name", &P::set_publication_topic_name);
    c.add("type_name", &P::set_publication_type_name);
    // Only the publication table lists a type code column; the subscription list has none.
    c.add("typecode", &P::set_publication_typecode);
    c.add("topic_data", &P::set_publication_topic_data);
    c.add("destination_order_kind", &P::set_publication_destination_order_kind);
    c.add("presentation_access_scope", &P::set_publication_presentation_access_scope);
    c.add("presentation_coherent_access", &P::set_publication_presentation_coherent_access);
    c.add("presentation_ordered_access", &P::set_publication_presentation_ordered_access);
    // Partition and property are text columns that pass through the helper provider, so they use
    // this class's own setters.
    c.own<S>("partition_name", &O::set_publicationdata_partition);
    c.add("group_data", &P::set_publication_group_data);
    c.add("durability_kind", &P::set_publication_durability_kind);
    c.own<int64_t>("deadline_period_sec", &O::set_publicationdata_deadline_period_sec);
    c.own<int64_t>("deadline_period_nanosec", &O::set_publicationdata_deadline_period_nanosec);
    c.own<int64_t>("latency_budget_duration_sec", &O::set_publicationdata_latency_budget_duration_sec);
    c.own<int64_t>("latency_budget_duration_nanosec", &O::set_publicationdata_latency_budget_duration_nanosec);
    c.add("liveliness_kind", &P::set_publication_liveliness_kind);
    c.own<int64_t>("liveliness_lease_duration_sec", &O::set_publicationdata_liveliness_lease_duration_sec);
    c.own<int64_t>("liveliness_lease_duration_nanosec", &O::set_publicationdata_liveliness_lease_duration_nanosec);
    c.add("reliability_kind", &P::set_publication_reliability_kind);
    c.own<int64_t>("reliability_max_blocking_time_sec", &O::set_publicationdata_reliability_max_blocking_time_sec);
    c.own<int64_t>("reliability_max_blocking_time_nanosec",
                   &O::set_publicationdata_reliability_max_blocking_time_nanosec);
    c.add("ownership_kind", &P::set_publication_ownership_kind);
    c.add("user_data", &P::set_publication_user_data);
    c.own<S>("property", &O::set_publicationdata_property);
    c.own<S>("virtual_guid", &O::set_publicationdata_virtual_guid);
    c.add("rtps_protocol_version", &P::set_publication_rtps_protocol_version);
    c.add("rtps_vendor_id", &P::set_publication_rtps_vendor_id);
    c.own<S>("product_version", &O::set_publicationdata_product_version);
    c.add("disable_positive_acks", &P::set_publication_disable_positive_acks);
    c.own<int64_t>("lifespan_duration_sec", &O::set_publicationdata_lifespan_duration_sec);
    c.own<int64_t>("lifespan_duration_nanosec", &O::set_publicationdata_lifespan_duration_nanosec);
    c.add("ownership_strength_value", &P::set_publication_ownership_strength);
    // The word "service" occurs twice in the column name but once in the setter name. The two
    // strings are independent, so renaming one does not affect the other.
    c.own<int64_t>("durability_service_service_cleanup_delay_sec",
                   &O::set_publicationdata_durability_service_cleanup_delay_sec);
    c.own<int64_t>("durability_service_service_cleanup_delay_nanosec",
                   &O::set_publicationdata_durability_service_cleanup_delay_nanosec);
    c.add("durability_service_history_kind", &P::set_publication_durability_service_history_kind);
    // The column is called a length, while the setter fills the history depth.
    c.add("durability_service_history_length", &P::set_publication_durability_service_history_depth);
    c.add("durability_service_max_samples", &P::set_publication_durability_service_max_samples);
    c.add("durability_service_max_instances", &P::set_publication_durability_service_max_instances);
    c.add("durability_service_max_samples_per_instance",
          &P::set_publication_durability_service_max_samples_per_instance);
    // Passing true selects the column name "reception_seq_nr", which only this table uses.
    sample_info_columns(c, true);
}

void FieldProvider500::prepare_subscription_fields(Fields &fields)
{
    using S = const std::string &;
    Columns c(fields, values());
    c.own<int64_t>("host_id", &O::set_subscriptiondata_host_id);
    c.own<int64_t>("app_id", &O::set_subscriptiondata_app_id);
    c.own<int64_t>("instance_id", &O::set_subscriptiondata_instance_id);
    c.own<int64_t>("obj_id", &O::set_subscriptiondata_obj_id);
    // These four fill participant_key, a separate member from the subscription's own key set
    // above.
    c.own<int64_t>("participant_host_id", &O::set_subscriptiondata_participant_host_id);
    c.own<int64_t>("participant_app_id", &O::set_subscriptiondata_participant_app_id);
    c.own<int64_t>("participant_instance_id", &O::set_subscriptiondata_participant_instance_id);
    c.own<int64_t>("participant_obj_id", &O::set_subscriptiondata_participant_obj_id);
    c.add("topic_name", &P::set_subscription_topic_name);
    c.add("type_name", &P::set_subscription_type_name);
    c.add("topic_data", &P::set_subscription_topic_data);
    c.add("destination_order_kind", &P::set_subscription_destination_order_kind);
    c.add("presentation_access_scope", &P::set_subscription_presentation_access_scope);
    c.add("presentation_coherent_access", &P::set_subscription_presentation_coherent_access);
    c.add("presentation_ordered_access", &P::set_subscription_presentation_ordered_access);
    c.own<S>("partition_name", &O::set_subscriptiondata_partition);
    c.add("group_data", &P::set_subscription_group_data);
    c.add("durability_kind", &P::set_subscription_durability_kind);
    c.own<int64_t>("deadline_period_sec", &O::set_subscriptiondata_deadline_period_sec);
    c.own<int64_t>("deadline_period_nanosec", &O::set_subscriptiondata_deadline_period_nanosec);
    c.own<int64_t>("latency_budget_duration_sec", &O::set_subscriptiondata_latency_budget_duration_sec);
    c.own<int64_t>("latency_budget_duration_nanosec", &O::set_subscriptiondata_latency_budget_duration_nanosec);
    c.add("liveliness_kind", &P::set_subscription_liveliness_kind);
    c.own<int64_t>("liveliness_lease_duration_sec", &O::set_subscriptiondata_liveliness_lease_duration_sec);
    c.own<int64_t>("liveliness_lease_duration_nanosec", &O::set_subscriptiondata_liveliness_lease_duration_nanosec);
    c.add("reliability_kind", &P::set_subscription_reliability_kind);
    c.own<int64_t>("reliability_max_blocking_time_sec", &O::set_subscriptiondata_reliability_max_blocking_time_sec);
    c.own<int64_t>("reliability_max_blocking_time_nanosec",
                   &O::set_subscriptiondata_reliability_max_blocking_time_nanosec);
    c.add("ownership_kind", &P::set_subscription_ownership_kind);
    c.add("user_data", &P::set_subscription_user_data);
    c.own<S>("property", &O::set_subscriptiondata_property);
    c.own<S>("virtual_guid", &O::set_subscriptiondata_virtual_guid);
    c.add("rtps_protocol_version", &P::set_subscription_rtps_protocol_version);
    c.add("rtps_vendor_id", &P::set_subscription_rtps_vendor_id);
    c.own<S>("product_version", &O::set_subscriptiondata_product_version);
    c.add("disable_positive_acks", &P::set_subscription_disable_positive_acks);
    // The time-based filter belongs to readers only; it takes the place of the lifespan, strength
    // and durability service columns of the publication table.
    c.own<int64_t>("time_based_filter_minimum_separation_sec",
                   &O::set_subscriptiondata_time_based_filter_minimum_separation_sec);
    c.own<int64_t>("time_based_filter_minimum_separation_nanosec",
                   &O::set_subscriptiondata_time_based_filter_minimum_separation_nanosec);
    c.own<S>("content_filter_property", &O::set_subscriptiondata_content_filter_property);
    // Sample info columns close the list, as in the other discovery tables, whereas on user
    // streams they come first.
    sample_info_columns(c, false);
}

}  // namespace qel::recording::legacy
