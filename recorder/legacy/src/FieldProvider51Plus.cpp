/*
 * Chooses which columns of a recorded table are read back for replay, and supplies setters that
 * write a column's value into a DDS sample. A FieldProvider51Plus constructor picks a column list,
 * either for one of three builtin discovery topics or for a user type, and Columns turns the list
 * into fields, mostly after asking the schema cache whether the column exists. Setters receive the
 * sample as an untyped pointer and cast it, so a list must go with the sample type its setters
 * expect. Text columns are split by TextReader. The byte order setter leaves state that the
 * serialized sample setter needs afterwards.
 */
#include "qel/recording/legacy/FieldProvider51Plus.hpp"

#include <charconv>
#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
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

// Used by setters that report a failure and return normally, so the sample keeps whatever was
// filled before the failure. The two stream type setters throw a ServiceException instead.
void log_error(const char *function, const char *text)
{
    QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, function, QEL_LOG_ANY_FAILURE_s, text);
}

// Reads a text piece by piece without ever going past its end.
class TextReader {
public:
    // Keeps a reference, not a copy, so the text must outlive the reader. Pass a named string, not
    // a temporary.
    explicit TextReader(const std::string &text) : text_(text) {}

    // The characters up to the next `stop` (which is passed over), or up to the end of the text;
    // running into the end marks the reader ended.
    std::string read_until(char stop)
    {
        // A text that closes with its separator gets here one read after its last piece: "a;b;"
        // gives "a", then "b", and the third read returns an empty string and sets ended_. Loops
        // that test ended() after reading therefore handle both names and then stop.
        if (pos_ >= text_.size()) {
            ended_ = true;
            return {};
        }
        const std::size_t found = text_.find(stop, pos_);
        // A last piece without its separator is returned, but ended_ is already set with it. A
        // loop that tests ended() before using the piece drops it: from "a;b" it keeps just "a".
        if (found == std::string::npos) {
            std::string rest = text_.substr(pos_);
            pos_ = text_.size();
            ended_ = true;
            return rest;
        }
        // An empty piece between two separators is a normal result and does not set ended_, so
        // callers must test ended() and not the emptiness of the string.
        std::string token = text_.substr(pos_, found - pos_);
        pos_ = found + 1;
        return token;
    }
    // Passes over everything up to and including the next `stop`.
    void skip_past(char stop)
    {
        // Running off the end here leaves ended_ as it was. The next read_until then finds the
        // position at the end, returns an empty string and sets the mark.
        const std::size_t found = pos_ < text_.size() ? text_.find(stop, pos_) : std::string::npos;
        pos_ = found == std::string::npos ? text_.size() : found + 1;
    }
    bool ended() const { return ended_; }

private:
    const std::string &text_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

// A decimal integer at the start of the token (after blanks); 0 when there is none or it is out
// of the type's range.
template <typename T>
T number(const std::string &token)
{
    // std::from_chars does not skip blanks by itself, so they are passed over first. An empty or
    // blank token has no such position and gives 0.
    std::size_t start = token.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    T value = 0;
    // Parsing stops at the first character that does not fit, so "12ab" gives 12. A leading '+' is
    // not accepted and gives 0. The type T sets the range: "3000000000" gives 0 for a 32-bit
    // signed type but its full value for int64_t.
    const auto [end, ec] = std::from_chars(token.data() + start, token.data() + token.size(), value);
    (void)end;
    return ec == std::errc() ? value : 0;
}

// The token without its last character (the character before each ',' of a property record).
std::string without_last(const std::string &token) { return token.empty() ? token : token.substr(0, token.size() - 1); }

// Splits the text into partition names, each closed by ';', so "A;B;" sets name[0] to "A" and
// name[1] to "B". A name counts once its ';' has been read.
void fill_partition(DDS_PartitionQosPolicy &partition, const std::string &text, const char *function)
{
    // Empty text leaves the sequence as it is and does not clear it.
    if (text.empty()) return;
    TextReader reader(text);
    std::string name = reader.read_until(';');
    for (DDS_Long i = 0; !reader.ended(); ++i) {
        // The sequence grows by one element per name, so its length ends up equal to the number of
        // names written. If growing fails, the names stored so far stay and the rest are given up.
        if (!DDS_StringSeq_ensure_length(&partition.name, i + 1, i + 1)) {
            log_error(function, "ensure partition string seq length");
            return;
        }
        // Replaces the element's own string with a copy, so the element does not depend on the
        // local variable, which the next read overwrites.
        DDS_String_replace(DDS_StringSeq_get_reference(&partition.name, i), name.c_str());
        name = reader.read_until(';');
    }
}

// Reads records of the form name, ',', value, ',', propagate flag, ';', where one extra character
// stands before each ','. For example "k|,v|,1;" gives name "k", value "v" and propagate 1. The
// caller supplies the failure text so that the log names the right kind of property.
void fill_property(DDS_PropertyQosPolicy &property, const std::string &text, const char *function, const char *failure)
{
    if (text.empty()) return;
    TextReader reader(text);
    std::string token = reader.read_until(',');
    // The end is tested only after reading a name. A record whose final ';' is absent is still
    // added, because its name was closed by a ',' and the mark is set later, while the flag is
    // read.
    while (!reader.ended()) {
        const std::string name = without_last(token);
        const std::string value = without_last(reader.read_until(','));
        // The flag is parsed as a wide integer and cut to its low byte before the cast, so 1 stays
        // 1 and 256 becomes 0. An unreadable flag counts as 0.
        const auto propagate = static_cast<DDS_Boolean>(number<int64_t>(reader.read_until(';')) & 0xFF);
        // A property that cannot be added is logged and the loop goes on with the next record,
        // unlike fill_partition, which stops at its first failure.
        if (DDS_PropertyQosPolicyHelper_assert_property(&property, name.c_str(), value.c_str(), propagate) !=
            DDS_RETCODE_OK)
            log_error(function, failure);
        token = reader.read_until(',');
    }
}

template <typename Record>
Record &record(void *sample)
{
    // The cast is unchecked. What keeps it valid is that each prepare function pairs the columns
    // of one builtin topic with setters for that same topic's data type.
    return *static_cast<Record *>(sample);
}

// For the streaminfo setters the sample is a StreamInfo and not builtin topic data, so they must
// not be mixed into the column lists for discovery samples.
routing::StreamInfo &stream_info(void *sample) { return *static_cast<routing::StreamInfo *>(sample); }

// The description's type becomes `type`; a type code it held before goes.
void set_stream_type(routing::StreamInfo &info, DDS_TypeCode *type)
{
    // The slot must hold null or a type code that may be destroyed here, since the old pointer is
    // released without further checks. After the call the description holds the new type, so the
    // caller must not free it.
    auto *previous = static_cast<DDS_TypeCode *>(info.type_info().type_representation);
    if (previous != nullptr) QELCdrTypeCode_destroyTypeCode(previous);
    info.type_info().type_representation = type;
    // Pointer and kind are set together, because the kind tells readers of the description how to
    // interpret the untyped pointer.
    info.type_info().type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
}

}  // namespace

// ---- FieldValueProvider51Plus ----

FieldValueProvider51Plus::FieldValueProvider51Plus(const DDS_TypeCode *type, const storage::EStorageFormat &format)
    : FieldValueProvider(type, format), type_object_factory_(DDS_TypeObjectFactory_new(), DDS_TypeObjectFactory_delete)
{
}

// Destroying the members releases the type object factory through the DDS_TypeObjectFactory_delete
// deleter it was given in the constructor.
FieldValueProvider51Plus::~FieldValueProvider51Plus() = default;

// Defines one setter per key element, because each element has a column of its own. The stored
// value is a signed 64-bit integer, and the casts keep its low 32 bits: both -1 and 4294967295 end
// up as 0xFFFFFFFF. The sample info and the last argument are unused, but they are needed for the
// common setter signature.
#define QEL_FVP51_KEY_SETTER(name, Record, member, i)                                                          \
    void FieldValueProvider51Plus::set_##name##_##i(DDS_SampleInfo &, void *sample, int64_t value, void *)     \
    {                                                                                                          \
        record<Record>(sample).member.value[i] = static_cast<DDS_UnsignedLong>(static_cast<uint64_t>(value)); \
    }
// Indices 0 to 3 cover the four words of a builtin topic key. The index becomes part of the method
// name, for instance set_publication_key_2, and QEL_FVP51_KEYS further down relies on that naming.
#define QEL_FVP51_KEY_SETTERS(name, Record, member)   \
    QEL_FVP51_KEY_SETTER(name, Record, member, 0)     \
    QEL_FVP51_KEY_SETTER(name, Record, member, 1)     \
    QEL_FVP51_KEY_SETTER(name, Record, member, 2)     \
    QEL_FVP51_KEY_SETTER(name, Record, member, 3)

// The first argument names the methods and the other two select the sample type and its key
// member. A name changed here must also change in the class declaration and in the matching
// QEL_FVP51_KEYS use.
QEL_FVP51_KEY_SETTERS(participantdata_key, Participant, key)
QEL_FVP51_KEY_SETTERS(publication_key, Publication, key)
QEL_FVP51_KEY_SETTERS(publication_participant_key, Publication, participant_key)
QEL_FVP51_KEY_SETTERS(publication_publisher_key, Publication, publisher_key)
QEL_FVP51_KEY_SETTERS(subscription_key, Subscription, key)
QEL_FVP51_KEY_SETTERS(subscription_participant_key, Subscription, participant_key)
QEL_FVP51_KEY_SETTERS(subscription_subscriber_key, Subscription, subscriber_key)

#undef QEL_FVP51_KEY_SETTERS
#undef QEL_FVP51_KEY_SETTER

void FieldValueProvider51Plus::set_serialized_endian(DDS_SampleInfo &, void *, int64_t value, void *)
{
    // Stores the byte order in the provider and not in the sample, because set_serialized_sample
    // needs it when it builds the header. It must therefore run before that setter for the same
    // record, or the payload is decoded with the byte order of an earlier one.
    serialized_endian_ = static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Decodes a recorded payload into a DDS_DynamicData sample by putting an encapsulation header in
// front of it. It depends on serialized_endian_ and on info.valid_data having been set for this
// record already.
void FieldValueProvider51Plus::set_serialized_sample(DDS_SampleInfo &info, void *sample, const Bytes &value, void *)
{
    // A record without valid data, such as a dispose, has no payload to decode, so the sample is
    // left untouched.
    if (value.empty() || !info.valid_data) return;
    // The buffer is the stored bytes behind a 4-byte encapsulation header, and its length a
    // 32-bit count.
    if (value.size() > UINT32_MAX - 4) {
        log_error("set_serialized_sample", "set buffer in DynamicData serialized sample");
        return;
    }
    // Zero filling matters: apart from buffer[1], which is set below, the header bytes keep the
    // value 0.
    std::vector<char> buffer(value.size() + 4, 0);
    // Stored values 0 and 2 both mean big-endian here, and any other value is taken as
    // little-endian. A stored 1 thus gives the header 00 01 00 00, and a stored 2 gives 00 00 00
    // 00.
    const bool big_endian = serialized_endian_ == 0 || serialized_endian_ == 2;
    buffer[1] = big_endian ? 0x00 : 0x01;
    memcpy(buffer.data() + 4, value.data(), value.size());
    // The conversion to a 32-bit length cannot lose bits, because the size check above leaves room
    // for the header: the largest accepted payload, 4294967291 bytes, gives 4294967295. A decoding
    // failure is logged and not passed on to the caller.
    if (DDS_DynamicData_from_cdr_buffer(static_cast<DDS_DynamicData *>(sample), buffer.data(),
                                        static_cast<DDS_UnsignedLong>(buffer.size())) != DDS_RETCODE_OK)
        log_error("set_serialized_sample", "set buffer in DynamicData serialized sample");
}

void FieldValueProvider51Plus::set_publicationdata_partition(DDS_SampleInfo &, void *sample, const std::string &value, void *)
{
    fill_partition(record<Publication>(sample).partition, value, "set_publicationdata_partition");
}

void FieldValueProvider51Plus::set_subscriptiondata_partition(DDS_SampleInfo &, void *sample, const std::string &value,
                                                              void *)
{
    fill_partition(record<Subscription>(sample).partition, value, "set_subscriptiondata_partition");
}

void FieldValueProvider51Plus::set_participantdata_property(DDS_SampleInfo &, void *sample, const std::string &value, void *)
{
    fill_property(record<Participant>(sample).property, value, "set_participantdata_property",
                  "add property to participant property QoS");
}

void FieldValueProvider51Plus::set_publicationdata_property(DDS_SampleInfo &, void *sample, const std::string &value, void *)
{
    fill_property(record<Publication>(sample).property, value, "set_publicationdata_property",
                  "add property to property QoS");
}

void FieldValueProvider51Plus::set_subscriptiondata_property(DDS_SampleInfo &, void *sample, const std::string &value,
                                                             void *)
{
    fill_property(record<Subscription>(sample).property, value, "set_subscriptiondata_property",
                  "add property to property QoS");
}

// Reads pairs of class id and maximum message size: "1,65507;2,9216;" gives two entries, {1,
// 65507} and {2, 9216}. Empty text leaves the sequence unchanged.
void FieldValueProvider51Plus::set_participantdata_transport_info(DDS_SampleInfo &, void *sample,
                                                                  const std::string &value, void *)
{
    if (value.empty()) return;
    DDS_TransportInfoSeq &infos = record<Participant>(sample).transport_info;
    TextReader reader(value);
    std::string token = reader.read_until(',');
    // The loop ends when no further ',' closes a class id. A last pair without its ';' is still
    // stored, since its class id was complete.
    for (DDS_Long i = 0; !reader.ended(); ++i) {
        if (!DDS_TransportInfoSeq_ensure_length(&infos, i + 1, i + 1)) {
            log_error("set_participantdata_transport_info", "ensure length of transport info sequence");
            return;
        }
        DDS_TransportInfo_t *item = DDS_TransportInfoSeq_get_reference(&infos, i);
        // Text that is not a number, or does not fit DDS_Long, is stored as 0 and the entry is
        // kept, so later entries do not shift.
        item->class_id = number<DDS_Long>(token);
        item->message_size_max = number<DDS_Long>(reader.read_until(';'));
        token = reader.read_until(',');
    }
}

// Expects four "label=value," parts followed by a bracketed parameter list, for example
// "a=T,b=R,c=F,d=x > %0,e=[10,20,]". That gives the topic name "T", the related topic "R", the
// filter class "F", the expression "x > %0" and the parameters "10" and "20".
void FieldValueProvider51Plus::set_subscriptiondata_content_filter_property(DDS_SampleInfo &, void *sample,
                                                                            const std::string &value, void *)
{
    if (value.empty()) return;
    DDS_ContentFilterProperty_t &filter = record<Subscription>(sample).content_filter_property;
    TextReader reader(value);
    // The order of this array is the order of the parts in the text. The labels before '=' are
    // skipped without being compared, so position alone decides which member receives a value.
    char **targets[] = {&filter.content_filtered_topic_name, &filter.related_topic_name, &filter.filter_class_name,
                        &filter.filter_expression};
    // Only the first '=' of a part is passed over, so an expression such as "x = 1" keeps its own
    // '='. If a part is absent the reader stands at the end, and the remaining members become
    // empty strings.
    for (char **target : targets) {
        reader.skip_past('=');
        DDS_String_replace(target, reader.read_until(',').c_str());
    }
    reader.skip_past('[');
    // The list is cut out into a named string first, because the second reader refers to it for
    // the whole loop. Its own end then marks the end of the parameters, whatever follows the ']'.
    const std::string parameters = reader.read_until(']');
    TextReader list(parameters);
    std::string parameter = list.read_until(',');
    // A parameter is stored once the ',' after it has been read. An empty list leaves the existing
    // sequence as it was.
    for (DDS_Long i = 0; !list.ended(); ++i) {
        if (!DDS_StringSeq_ensure_length(&filter.expression_parameters, i + 1, i + 1)) {
            log_error("set_subscriptiondata_content_filter_property", "ensure length of expression parameters sequence");
            return;
        }
        DDS_String_replace(DDS_StringSeq_get_reference(&filter.expression_parameters, i), parameter.c_str());
        parameter = list.read_until(',');
    }
}

void FieldValueProvider51Plus::set_streaminfo_publication_topic_name(DDS_SampleInfo &, void *sample,
                                                                     const std::string &value, void *)
{
    stream_info(sample).stream_name(value);
}

void FieldValueProvider51Plus::set_streaminfo_publication_type_name(DDS_SampleInfo &, void *sample,
                                                                    const std::string &value, void *)
{
    stream_info(sample).type_info().type_name(value);
}

void FieldValueProvider51Plus::set_streaminfo_publication_type_code(DDS_SampleInfo &, void *sample, const Bytes &value,
                                                                    void *)
{
    // An empty column means that no type code was recorded, so the description keeps the type it
    // has.
    if (value.empty()) return;
    // The stored bytes are decoded, never used as an in-memory type code.
    DDS_TypeCode *type = value.size() > UINT32_MAX ? nullptr
                                                   : QELCdrTypeCode_deserialize(reinterpret_cast<const char *>(value.data()),
                                                                                static_cast<DDS_UnsignedLong>(value.size()));
    // Oversized and undecodable data both arrive here as null. The throw comes before
    // set_stream_type, so the previous type is still in place when the exception leaves.
    if (type == nullptr)
        throw ServiceException("set_streaminfo_publication_type_code", QEL_LOG_CREATION_FAILURE_s,
                               "TypeCode from serialized type code");
    set_stream_type(stream_info(sample), type);
}

// Rebuilds a type code from a serialized type object and stores it in the same slot as
// set_streaminfo_publication_type_code. If both setters run for one description, the later one
// replaces and destroys the type left by the earlier one.
void FieldValueProvider51Plus::set_streaminfo_publication_type_object(DDS_SampleInfo &, void *sample, const Bytes &value,
                                                                      void *)
{
    if (value.empty()) return;
    // A factory that could not be created, an oversized buffer and a failed decode all lead to the
    // same null result and the same exception below.
    DDS_TypeObject *object =
            type_object_factory_ == nullptr || value.size() > UINT32_MAX
                    ? nullptr
                    : DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(
                              type_object_factory_.get(), reinterpret_cast<const char *>(value.data()),
                              static_cast<DDS_UnsignedLong>(value.size()));
    if (object == nullptr)
        throw ServiceException("set_streaminfo_publication_type_object", QEL_LOG_CREATION_FAILURE_s,
                               "TypeObject from serialized buffer");
    // The type object is just a step on the way to the type code. It is given back to the factory
    // before the result is checked, so it is released on the throwing path as well.
    DDS_TypeCode *type = DDS_TypeObject_convert_to_typecode(object);
    DDS_TypeObjectFactory_delete_typeobject(type_object_factory_.get(), object);
    if (type == nullptr)
        throw ServiceException("set_streaminfo_publication_type_object", QEL_LOG_CREATION_FAILURE_s, "TypeCode from TypeObject");
    set_stream_type(stream_info(sample), type);
}

// ---- FieldProvider51Plus ----

namespace {

// A setter seen as a member of the base class, with the value type as the one part that varies.
// That value type decides which add overload a setter matches.
template <typename Value>
using SetterOf = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, Value, void *);

// Appends the columns that the table has.
class Columns {
public:
    // Holds references to all four arguments, so an instance should live no longer than the
    // prepare function that creates it.
    Columns(FieldProvider51Plus::Fields &fields, FieldValueProvider &provider, const SchemaCache &schema,
            const std::string &table)
        : fields_(fields), provider_(provider), schema_(schema), table_(table)
    {
    }
    // Asks the schema cache, so the answer depends on the table name given to the constructor and
    // on the exact spelling of the column.
    bool present(const std::string &name) const { return schema_.column_exists(table_, name); }

    // The overloads pick the getter type that belongs to the setter's value type, so a column list
    // needs to name just the column and the setter. A setter with another value type does not
    // compile until an overload is added.
    void add(const std::string &name, SetterOf<int64_t> setter) { add_as<FieldModel::Int64Getter>(name, setter); }
    void add(const std::string &name, SetterOf<const Bytes &> setter) { add_as<FieldModel::BlobGetter>(name, setter); }
    void add(const std::string &name, SetterOf<const std::string &> setter)
    {
        add_as<FieldModel::StringGetter>(name, setter);
    }
    void add(const std::string &name, SetterOf<const FieldModel::LockedBlob &> setter)
    {
        add_as<FieldModel::LockedBlobGetter>(name, setter);
    }
    // A setter of the 5.1+ provider.
    template <typename Value>
    void own(const std::string &name, void (FieldValueProvider51Plus::*setter)(DDS_SampleInfo &, void *, Value, void *))
    {
        // A pointer to a derived class member does not convert to a base class one implicitly,
        // hence the cast. Calling through it is valid only on an object that really is a
        // FieldValueProvider51Plus, which both FieldProvider51Plus constructors ensure.
        add(name, static_cast<SetterOf<Value>>(setter));
    }
    // The four columns "<prefix>_0" to "<prefix>_3".
    void key(const std::string &prefix, const SetterOf<int64_t> (&setters)[4])
    {
        // For the prefix "ParticipantData_key" this tries "ParticipantData_key_0" with setters[0]
        // up to "ParticipantData_key_3" with setters[3]. Each column is checked by itself, so a
        // table with some of them gets just those.
        for (int i = 0; i < 4; ++i) add(prefix + "_" + std::to_string(i), setters[i]);
    }
    // Adds a column without asking whether the table has it.
    template <typename Getter, typename Setter>
    void always(const std::string &name, Setter setter)
    {
        // The getter is null because these fields serve to fill samples from the table. Its type
        // is still needed to tell FieldModel what kind of value the column holds.
        fields_.push_back(std::make_shared<FieldModel>(name, Getter(nullptr), setter, provider_));
    }

private:
    template <typename Getter, typename Setter>
    void add_as(const std::string &name, Setter setter)
    {
        // A column the table does not have is passed over silently. This lets one list serve
        // tables with differing schemas, but it also means that a misspelt name goes unreported.
        if (present(name)) always<Getter>(name, setter);
    }

    FieldProvider51Plus::Fields &fields_;
    FieldValueProvider &provider_;
    const SchemaCache &schema_;
    const std::string &table_;
};

// Expands to a braced list that initialises the array parameter of Columns::key. The position in
// the list must equal the key index, since key() builds the column suffix from it.
#define QEL_FVP51_KEYS(name)                                                                                   \
    {                                                                                                          \
        static_cast<SetterOf<int64_t>>(&FieldValueProvider51Plus::set_##name##_0),                             \
                static_cast<SetterOf<int64_t>>(&FieldValueProvider51Plus::set_##name##_1),                     \
                static_cast<SetterOf<int64_t>>(&FieldValueProvider51Plus::set_##name##_2),                     \
                static_cast<SetterOf<int64_t>>(&FieldValueProvider51Plus::set_##name##_3)                      \
    }

// These columns come before the data columns because set_serialized_sample reads valid_data from
// the sample info. Moving valid_data behind the payload would make that setter test a value not
// yet set for the record.
void leading_sample_info(Columns &c)
{
    c.add("SampleInfo_reception_timestamp", &FieldValueProvider::set_sampleinfo_reception_timestamp);
    c.add("SampleInfo_source_timestamp", &FieldValueProvider::set_sampleinfo_source_timestamp);
    c.add("SampleInfo_valid_data", &FieldValueProvider::set_sampleinfo_valid_data);
}

// Holds the sample info columns that no setter defined here reads, so they can follow the data.
// Every prepare function ends with this call.
void trailing_sample_info(Columns &c)
{
    using P = FieldValueProvider;
    c.add("SampleInfo_publication_seq_nr", &P::set_sampleinfo_publication_sequence_number);
    // Column and setter names differ: the column says subscription where the setter says
    // reception. The name passed here must match the table, not the method.
    c.add("SampleInfo_subscription_seq_nr", &P::set_sampleinfo_reception_sequence_number);
    c.add("SampleInfo_sample_state", &P::set_sampleinfo_sample_state);
    c.add("SampleInfo_instance_state", &P::set_sampleinfo_instance_state);
    c.add("SampleInfo_instance_handle", &P::set_sampleinfo_instance_handle);
    c.add("SampleInfo_publication_handle", &P::set_sampleinfo_publication_handle);
    c.add("SampleInfo_disposed_generation_count", &P::set_sampleinfo_disposed_generation_count);
    c.add("SampleInfo_no_writers_generation_count", &P::set_sampleinfo_no_writers_generation_count);
    c.add("SampleInfo_sample_rank", &P::set_sampleinfo_sample_rank);
    c.add("SampleInfo_absolute_generation_rank", &P::set_sampleinfo_absolute_generation_rank);
    c.add("SampleInfo_original_publication_virtual_guid", &P::set_sampleinfo_original_publication_virtual_guid);
    c.add("SampleInfo_related_original_publication_virtual_guid",
          &P::set_sampleinfo_related_original_publication_virtual_guid);
    c.add("SampleInfo_related_original_publication_virtual_seq_nr",
          &P::set_sampleinfo_related_original_publication_virtual_sequence_number);
    c.add("SampleInfo_flag", &P::set_sampleinfo_flag);
    c.add("SampleInfo_source_guid", &P::set_sampleinfo_source_guid);
    c.add("SampleInfo_related_subscription_guid", &P::set_sampleinfo_related_subscription_guid);
}

}  // namespace

// Serves a builtin discovery topic. There is no user type, so the value provider gets the null
// type code, and the format is fixed to deserialized.
FieldProvider51Plus::FieldProvider51Plus(const std::string &table_name, LegacyFileSet &file_set)
    : FieldProvider(storage::EStorageFormat::DESERIALIZED(), false,
                    new FieldValueProvider51Plus(&DDS_g_tc_null, storage::EStorageFormat::DESERIALIZED())),
      file_set_(file_set), raw_(false), sample_order_(config::RECEPTION_TIMESTAMP), table_(table_name)
{
    // The table is expected to carry the name of the topic it records. A name that matches none of
    // the three adds no fields. The prepare functions read table_ and file_set_, so they must run
    // after the member initialisers.
    if (table_name == DDS_PARTICIPANT_TOPIC_NAME) prepare_participant_fields(fields_);
    else if (table_name == DDS_PUBLICATION_TOPIC_NAME) prepare_publication_fields(fields_);
    else if (table_name == DDS_SUBSCRIPTION_TOPIC_NAME) prepare_subscription_fields(fields_);
}

namespace {

// Tells whether the stream's type has key fields. The type representation must point to a
// DDS_TypeCode, as the cast is not checked.
bool keyed_type(const routing::StreamInfo &stream)
{
    const auto *type = static_cast<const DDS_TypeCode *>(stream.type_info().type_representation);
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Boolean keyed = DDS_TypeCode_is_keyed(type, &ex);
    if (ex == DDS_NO_EXCEPTION_CODE) return keyed != 0;
    // This exception means that the kind of type has no notion of a key, so the answer is simply
    // no. Any other exception is a real failure and stops construction.
    if (ex == DDS_BADKIND_USER_EXCEPTION_CODE) return false;
    throw ServiceException("FieldProvider51Plus", QEL_LOG_ANY_FAILURE_ss, "get keyed type status for topic: ",
                           stream.stream_name() ? stream.stream_name() : "");
}

}  // namespace

// Serves a user type. The type code comes from the stream description, while the table name comes
// from the deserializer.
FieldProvider51Plus::FieldProvider51Plus(const routing::StreamInfo &stream, const storage::EStorageFormat &format,
                                         TypeDeserializer &deserializer, LegacyFileSet &file_set, bool raw,
                                         config::SampleOrder sample_order)
    : FieldProvider(format, false,
                    new FieldValueProvider51Plus(static_cast<const DDS_TypeCode *>(stream.type_info().type_representation),
                                                 format)),
      file_set_(file_set), raw_(raw), sample_order_(sample_order), table_(deserializer.table_name())
{
    keyed_ = keyed_type(stream);
    // Uses raw_, sample_order_ and table_, so it has to stay behind their initialisation. It
    // throws when the table lacks the timestamp that the chosen replay order needs.
    prepare_user_type_fields(format, fields_, deserializer);
}

FieldProvider51Plus::~FieldProvider51Plus() = default;

FieldValueProvider51Plus &FieldProvider51Plus::values() const
{
    // The unchecked downcast holds because both constructors hand the base class a new
    // FieldValueProvider51Plus. A constructor that passes another provider type would break this
    // and every setter registered through Columns::own.
    return static_cast<FieldValueProvider51Plus &>(*value_provider_);
}

void FieldProvider51Plus::prepare_user_type_fields(const storage::EStorageFormat &format, Fields &fields,
                                                   TypeDeserializer &deserializer)
{
    Columns c(fields, values(), file_set_.schema_cache, table_);
    // Either timestamp may be absent unless the replay is ordered by it. A table without source
    // timestamps can be replayed by reception timestamp, but asking for source order throws here,
    // before any record is read.
    if (c.present("SampleInfo_reception_timestamp"))
        c.add("SampleInfo_reception_timestamp", &FieldValueProvider::set_sampleinfo_reception_timestamp);
    else if (sample_order_ == config::RECEPTION_TIMESTAMP)
        throw ServiceException("prepare_user_type_fields", QEL_LOG_ANY_FAILURE_s,
                               "reception timestamp field not found, replaying by reception timestamp is not available");
    if (c.present("SampleInfo_source_timestamp"))
        c.add("SampleInfo_source_timestamp", &FieldValueProvider::set_sampleinfo_source_timestamp);
    else if (sample_order_ == config::SOURCE_TIMESTAMP)
        throw ServiceException("prepare_user_type_fields", QEL_LOG_ANY_FAILURE_s,
                               "source timestamp field not found, replaying by source timestamp is not available");
    c.add("SampleInfo_valid_data", &FieldValueProvider::set_sampleinfo_valid_data);
    if (format.kind() == storage::EStorageFormat::DESERIALIZED_KIND) {
        // In deserialized form each member of the type has its own column. The deserializer's
        // field objects are added themselves rather than rebuilt, leaving out those whose column
        // the table does not have.
        for (const auto &field : deserializer.fields())
            if (c.present(field->name())) fields.push_back(field);
    } else {
        // In serialized form these columns are required, so they are added without asking the
        // schema. The byte order goes first because set_serialized_sample combines it with the
        // payload that follows.
        c.always<FieldModel::Int64Getter>("qel_serialized_endian",
                                          static_cast<SetterOf<int64_t>>(&FieldValueProvider51Plus::set_serialized_endian));
        // Raw mode decodes the payload into a DynamicData sample through set_serialized_sample.
        // Otherwise the blob goes in locked form to set_cdr_sample of the base provider. The two
        // setters expect different samples, so raw_ must agree with the sample type the caller
        // passes.
        if (raw_)
            c.always<FieldModel::BlobGetter>(
                    "qel_serialized_sample", static_cast<SetterOf<const Bytes &>>(&FieldValueProvider51Plus::set_serialized_sample));
        else
            c.always<FieldModel::LockedBlobGetter>("qel_serialized_sample",
                                                   static_cast<SetterOf<const FieldModel::LockedBlob &>>(
                                                           &FieldValueProvider::set_cdr_sample));
    }
    trailing_sample_info(c);
}

// The setters used here write to a DDS_ParticipantBuiltinTopicData. Property and transport info go
// through own() because they are stored as text that this version's provider parses itself.
void FieldProvider51Plus::prepare_participant_fields(Fields &fields)
{
    using P = FieldValueProvider;
    using O = FieldValueProvider51Plus;
    Columns c(fields, values(), file_set_.schema_cache, table_);
    leading_sample_info(c);
    c.key("ParticipantData_key", QEL_FVP51_KEYS(participantdata_key));
    c.add("ParticipantData_user_data", &P::set_participant_user_data);
    c.add("ParticipantData_participant_name", &P::set_participant_participant_name);
    c.add("ParticipantData_participant_role_name", &P::set_participant_participant_role_name);
    c.own("ParticipantData_property", &O::set_participantdata_property);
    c.add("ParticipantData_rtps_protocol_version", &P::set_participant_rtps_protocol_version);
    c.add("ParticipantData_rtps_vendor_id", &P::set_participant_rtps_vendor_id);
    c.add("ParticipantData_dds_builtin_endpoints", &P::set_participant_dds_builtin_endpoints);
    c.add("ParticipantData_product_version", &P::set_participant_product_version);
    c.own("ParticipantData_transport_info", &O::set_participantdata_transport_info);
    trailing_sample_info(c);
}

// The setters defined above for these columns cast the sample to DDS_PublicationBuiltinTopicData,
// so a subscription setter must not slip into this list, even though many column names differ only
// in their prefix.
void FieldProvider51Plus::prepare_publication_fields(Fields &fields)
{
    using P = FieldValueProvider;
    using O = FieldValueProvider51Plus;
    Columns c(fields, values(), file_set_.schema_cache, table_);
    leading_sample_info(c);
    c.add("PublicationData_topic_name", &P::set_publication_topic_name);
    c.add("PublicationData_type_name", &P::set_publication_type_name);
    // A type can be recorded as a type object, as a type code or as both, and each form has its
    // own column and setter. Whichever columns the table has are added.
    c.add("PublicationData_typeobject", &P::set_publication_type);
    c.add("PublicationData_typecode", &P::set_publication_typecode);
    c.key("PublicationData_key", QEL_FVP51_KEYS(publication_key));
    c.key("PublicationData_participant_key", QEL_FVP51_KEYS(publication_participant_key));
    c.add("PublicationData_topic_data", &P::set_publication_topic_data);
    c.add("PublicationData_destination_order_kind", &P::set_publication_destination_order_kind);
    c.add("PublicationData_destination_order_scope", &P::set_publication_destination_order_scope);
    c.add("PublicationData_destination_order_source_timestamp_tolerance",
          &P::set_publication_destination_order_source_timestamp_tolerance);
    c.add("PublicationData_presentation_access_scope", &P::set_publication_presentation_access_scope);
    c.add("PublicationData_presentation_coherent_access", &P::set_publication_presentation_coherent_access);
    c.add("PublicationData_presentation_ordered_access", &P::set_publication_presentation_ordered_access);
    c.own("PublicationData_partition", &O::set_publicationdata_partition);
    c.add("PublicationData_group_data", &P::set_publication_group_data);
    c.key("PublicationData_publisher_key", QEL_FVP51_KEYS(publication_publisher_key));
    c.add("PublicationData_durability_kind", &P::set_publication_durability_kind);
    c.add("PublicationData_durability_direct_communication", &P::set_publication_durability_direct_communication);
    c.add("PublicationData_latency_budget_duration", &P::set_publication_latency_budget_duration);
    c.add("PublicationData_liveliness_kind", &P::set_publication_liveliness_kind);
    c.add("PublicationData_liveliness_lease_duration", &P::set_publication_liveliness_lease_duration);
    c.add("PublicationData_reliability_kind", &P::set_publication_reliability_kind);
    c.add("PublicationData_reliability_acknowledgment_kind", &P::set_publication_reliability_acknowledgment_kind);
    c.add("PublicationData_reliability_max_blocking_time", &P::set_publication_reliability_max_blocking_time);
    c.add("PublicationData_deadline_period", &P::set_publication_deadline_period);
    c.add("PublicationData_ownership_kind", &P::set_publication_ownership_kind);
    c.add("PublicationData_ownership_strength", &P::set_publication_ownership_strength);
    c.add("PublicationData_user_data", &P::set_publication_user_data);
    c.own("PublicationData_property", &O::set_publicationdata_property);
    c.add("PublicationData_virtual_guid", &P::set_publication_virtual_guid);
    c.add("PublicationData_rtps_protocol_version", &P::set_publication_rtps_protocol_version);
    c.add("PublicationData_rtps_vendor_id", &P::set_publication_rtps_vendor_id);
    c.add("PublicationData_product_version", &P::set_publication_product_version);
    c.add("PublicationData_disable_positive_acks", &P::set_publication_disable_positive_acks);
    c.add("PublicationData_lifespan_duration", &P::set_publication_lifespan_duration);
    // The doubled "service" belongs to the column name. Correcting it would make the schema check
    // fail and drop the column without a message.
    c.add("PublicationData_durability_service_service_cleanup_delay", &P::set_publication_durability_service_cleanup_delay);
    c.add("PublicationData_durability_service_history_kind", &P::set_publication_durability_service_history_kind);
    c.add("PublicationData_durability_service_history_depth", &P::set_publication_durability_service_history_depth);
    c.add("PublicationData_durability_service_max_samples", &P::set_publication_durability_service_max_samples);
    c.add("PublicationData_durability_service_max_instances", &P::set_publication_durability_service_max_instances);
    c.add("PublicationData_durability_service_max_samples_per_instance",
          &P::set_publication_durability_service_max_samples_per_instance);
    c.add("PublicationData_publication_name", &P::set_publication_publication_name);
    c.add("PublicationData_publication_role_name", &P::set_publication_publication_role_name);
    c.add("PublicationData_service", &P::set_publication_service);
    trailing_sample_info(c);
}

// Counterpart of the publication list for DDS_SubscriptionBuiltinTopicData. It has no type
// columns, and it adds the content filter, whose text is parsed by the provider's own setter.
void FieldProvider51Plus::prepare_subscription_fields(Fields &fields)
{
    using P = FieldValueProvider;
    using O = FieldValueProvider51Plus;
    Columns c(fields, values(), file_set_.schema_cache, table_);
    leading_sample_info(c);
    c.key("SubscriptionData_key", QEL_FVP51_KEYS(subscription_key));
    c.key("SubscriptionData_participant_key", QEL_FVP51_KEYS(subscription_participant_key));
    c.add("SubscriptionData_topic_name", &P::set_subscription_topic_name);
    c.add("SubscriptionData_type_name", &P::set_subscription_type_name);
    c.add("SubscriptionData_destination_order_kind", &P::set_subscription_destination_order_kind);
    c.add("SubscriptionData_destination_order_scope", &P::set_subscription_destination_order_scope);
    c.add("SubscriptionData_destination_order_source_timestamp_tolerance",
          &P::set_subscription_destination_order_source_timestamp_tolerance);
    c.add("SubscriptionData_presentation_access_scope", &P::set_subscription_presentation_access_scope);
    c.add("SubscriptionData_presentation_coherent_access", &P::set_subscription_presentation_coherent_access);
    c.add("SubscriptionData_presentation_ordered_access", &P::set_subscription_presentation_ordered_access);
    c.own("SubscriptionData_partition", &O::set_subscriptiondata_partition);
    c.add("SubscriptionData_group_data", &P::set_subscription_group_data);
    c.add("SubscriptionData_topic_data", &P::set_subscription_topic_data);
    c.key("SubscriptionData_subscriber_key", QEL_FVP51_KEYS(subscription_subscriber_key));
    c.add("SubscriptionData_durability_kind", &P::set_subscription_durability_kind);
    c.add("SubscriptionData_durability_direct_communication", &P::set_subscription_durability_direct_communication);
    c.add("SubscriptionData_latency_budget_duration", &P::set_subscription_latency_budget_duration);
    c.add("SubscriptionData_liveliness_kind", &P::set_subscription_liveliness_kind);
    c.add("SubscriptionData_liveliness_lease_duration", &P::set_subscription_liveliness_lease_duration);
    c.add("SubscriptionData_reliability_kind", &P::set_subscription_reliability_kind);
    c.add("SubscriptionData_reliability_acknowledgment_kind", &P::set_subscription_reliability_acknowledgment_kind);
    c.add("SubscriptionData_reliability_max_blocking_time", &P::set_subscription_reliability_max_blocking_time);
    c.add("SubscriptionData_ownership_kind", &P::set_subscription_ownership_kind);
    c.add("SubscriptionData_user_data", &P::set_subscription_user_data);
    c.own("SubscriptionData_property", &O::set_subscriptiondata_property);
    c.add("SubscriptionData_virtual_guid", &P::set_subscription_virtual_guid);
    c.add("SubscriptionData_rtps_protocol_version", &P::set_subscription_rtps_protocol_version);
    c.add("SubscriptionData_rtps_vendor_id", &P::set_subscription_rtps_vendor_id);
    c.add("SubscriptionData_product_version", &P::set_subscription_product_version);
    c.add("SubscriptionData_disable_positive_acks", &P::set_subscription_disable_positive_acks);
    c.add("SubscriptionData_time_based_filter_minimum_separation",
          &P::set_subscription_time_based_filter_minimum_separation);
    c.own("SubscriptionData_content_filter_property", &O::set_subscriptiondata_content_filter_property);
    c.add("SubscriptionData_subscription_name", &P::set_subscription_subscription_name);
    c.add("SubscriptionData_subscription_role_name", &P::set_subscription_subscription_role_name);
    c.add("SubscriptionData_service", &P::set_subscription_service);
    trailing_sample_info(c);
}

#undef QEL_FVP51_KEYS

}  // namespace qel::recording::legacy
