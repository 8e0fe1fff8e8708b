/*
 * Converts between column values and the members of sample info, user samples and discovery
 * records. Getters return integers directly and other values through buffers of the provider, so a
 * returned reference holds only until the next getter that uses the same buffer. Setters write a
 * stored value back; most leave the member unchanged when the value is empty or does not fit, and
 * log instead of throwing. Small helpers do the conversions, and macros generate a getter and
 * often a setter per field from them. User samples go through a lazily created scratch object and,
 * for CDR, a converter that lends its buffer.
 */
#include "qel/recording/storage/FieldValueProvider.hpp"

#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/passthrough.h"
#include "vesk/types/cdr.h"
#include "vesk/types/print.h"
#include "vesk/types/typeobject.h"
#include "vozuvi/ddsAdapter/dds_adapter.h"

namespace qel::recording::storage {

using rodidave::ServiceException;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_GET_JSON_BUFFER_LENGTH_FAILED = {
    0x29040001, "!get serialized JSON buffer length from DynamicData object\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_SQLITE_GET_JSON_BUFFER_FAILED = {
    0x29040002, "!get serialized JSON buffer from DynamicData object\n"};

// The unit separator stands between the parts of an entry and the record separator ends an entry.
// Neither is escaped by the functions below, so a reader splits the text on these characters
// alone.
constexpr char UNIT_SEPARATOR = '\x1F';
constexpr char RECORD_SEPARATOR = '\x1E';
constexpr int64_t NS_PER_S = 1000000000;
// The largest finite duration (2^31 - 1 s and 999999999 ns) and the smallest.
constexpr int64_t DURATION_MAX_NS = 2147483647LL * NS_PER_S + 999999999;
constexpr int64_t DURATION_MIN_NS = -2147483648LL * NS_PER_S;

// Asked before messages whose text costs something to build, and before many of the warnings on
// the restore path. The verbosity is read at each call, so a change takes effect at once.
bool warnings_on() { return (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_WARN) != 0; }

// As DDS_Time_to_nanosecs (saturating beyond the 64-bit range), without a call per column.
int64_t time_ns(const DDS_Time_t &t)
{
    // INT64_MAX / 10^9 is 9223372036, so 9223372035 is the last second converted exactly. One
    // second later, the nanoseconds could push the sum past 9223372036854775807. The test on the
    // negative side mirrors this.
    if (t.sec > INT64_MAX / NS_PER_S - 1) return INT64_MAX;
    if (t.sec < INT64_MIN / NS_PER_S + 1) return INT64_MIN;
    return t.sec * NS_PER_S + t.nanosec;
}

// The seconds are widened before the multiplication. Their 32-bit range times 10^9, plus any
// 32-bit nanosecond count, stays well inside 64 bits, so no saturation is needed here.
int64_t duration_ns(const DDS_Duration_t &d) { return static_cast<int64_t>(d.sec) * NS_PER_S + d.nanosec; }

// Nanoseconds into seconds and nanoseconds, truncating toward zero. Values beyond the range of a
// duration saturate: above it the infinite duration (which therefore comes back as itself),
// below it the smallest number of seconds.
void set_duration(DDS_Duration_t &d, int64_t v)
{
    // The infinite duration lies above this limit once converted to nanoseconds, because its
    // nanosecond part is not below one second's worth. That is how it is told apart from the
    // largest finite duration.
    if (v > DURATION_MAX_NS) {
        d = DDS_DURATION_INFINITE;
        return;
    }
    if (v < DURATION_MIN_NS) {
        d.sec = INT32_MIN;
        d.nanosec = 0;
        return;
    }
    // For example 1500000000 gives 1 second and 500000000 nanoseconds. The two range checks above
    // make sure that the seconds fit in 32 bits.
    const int64_t seconds = v / NS_PER_S;
    d.sec = static_cast<DDS_Long>(seconds);
    d.nanosec = static_cast<DDS_UnsignedLong>(static_cast<uint64_t>(v - seconds * NS_PER_S));
}

// Joins the two halves into one number: high 1 and low 5 give 4294967301. The unknown sequence
// number is reported as -1.
int64_t sequence_number(const DDS_SequenceNumber_t &sn)
{
    if (sn.high == DDS_SEQUENCE_NUMBER_UNKNOWN.high && sn.low == DDS_SEQUENCE_NUMBER_UNKNOWN.low) return -1;
    // The shift is done on the unsigned form, since shifting a negative signed number left is
    // undefined before C++20. The low half is added unsigned, so it never counts as negative.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(sn.high)) << 32) + sn.low;
}

// The inverse of sequence_number(): 4294967301 gives high 1 and low 5, and -1 gives high -1 with
// all bits of low set.
void set_sequence_number(DDS_SequenceNumber_t &sn, int64_t v)
{
    sn.high = static_cast<DDS_Long>(v >> 32);
    sn.low = static_cast<DDS_UnsignedLong>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
}

// The last value of each enumeration stored from an integer column (all count up from 0).
// An enumeration member without an entry here does not compile.
template <typename E>
struct LastEnumerator;
// Whoever extends one of these enumerations has to raise its last value here, or set_u32 will
// refuse the new enumerator as invalid.
#define FVP_LAST_ENUMERATOR(E, last)                   \
    template <>                                        \
    struct LastEnumerator<E> {                         \
        static constexpr uint32_t value = (last);      \
    };
FVP_LAST_ENUMERATOR(DDS_DurabilityQosPolicyKind, DDS_PERSISTENT_DURABILITY_QOS)
FVP_LAST_ENUMERATOR(DDS_HistoryQosPolicyKind, DDS_KEEP_ALL_HISTORY_QOS)
FVP_LAST_ENUMERATOR(DDS_LivelinessQosPolicyKind, DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS)
FVP_LAST_ENUMERATOR(DDS_ReliabilityQosPolicyKind, DDS_RELIABLE_RELIABILITY_QOS)
FVP_LAST_ENUMERATOR(DDS_ReliabilityQosPolicyAcknowledgmentModeKind, DDS_APPLICATION_EXPLICIT_ACKNOWLEDGMENT_MODE)
FVP_LAST_ENUMERATOR(DDS_OwnershipQosPolicyKind, DDS_EXCLUSIVE_OWNERSHIP_QOS)
FVP_LAST_ENUMERATOR(DDS_DestinationOrderQosPolicyKind, DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS)
FVP_LAST_ENUMERATOR(DDS_DestinationOrderQosPolicyScopeKind, DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS)
FVP_LAST_ENUMERATOR(DDS_PresentationQosPolicyAccessScopeKind, DDS_HIGHEST_OFFERED_PRESENTATION_QOS)
FVP_LAST_ENUMERATOR(DDS_ServiceQosPolicyKind, DDS_ADMIN_CONSOLE_SERVICE_QOS)
#undef FVP_LAST_ENUMERATOR

// The low 32 bits of a stored value into an unsigned 32-bit member. Stored values come from
// files: an enumeration member takes only one of its enumeration's values, anything else leaves
// it unchanged (an enumeration cannot hold other values) and is logged.
template <typename M>
void set_u32(M &member, int64_t v, const char *function)
{
    // The range test below sees just these bits. A stored -1 becomes 4294967295 and is refused for
    // an enumeration, while a plain unsigned member takes it.
    const auto bits = static_cast<uint32_t>(v);
    // Decided at compile time, so LastEnumerator is asked for only when the member is an
    // enumeration; plain integers need no entry.
    if constexpr (std::is_enum_v<M>) {
        if (bits > LastEnumerator<M>::value) {
            // The message text allocates, so it is built only when the warning will be wanted.
            if (warnings_on()) {
                const std::string what = "enumeration value " + std::to_string(bits);
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_INVALID_s, what.c_str());
            }
            return;
        }
        // The single comparison is enough because the enumerations are contiguous from 0: a number
        // up to the last one names an enumerator.
        member = static_cast<M>(bits);
    } else {
        static_assert(sizeof(M) == 4);
        member = static_cast<M>(bits);
    }
}

// Fills the caller's buffer and returns it, so that getters can return the call directly. The
// buffer is resized only if its size differs, which spares reallocation when 16-byte columns
// follow each other. The source must have 16 readable bytes.
Bytes &copy16(Bytes &out, const DDS_Octet *bytes)
{
    if (out.size() != 16) out.resize(16);
    memcpy(out.data(), bytes, 16);
    return out;
}

// A 16-byte value into a 16-byte member; other widths leave it unchanged (LOCAL message).
void set16(DDS_Octet *member, const Bytes &value, const char *function, bool log_empty)
{
    // The only width that is copied. Shorter or longer values are never padded or cut, as a partly
    // written identifier would name something else.
    if (value.size() == 16) {
        memcpy(member, value.data(), 16);
        return;
    }
    // Sample-info setters pass false for log_empty, so an empty column passes silently there. The
    // GUID setters of discovery records pass true and report it.
    if (value.empty() && !log_empty) return;
    const char *what = value.empty()          ? "vector for GUID (empty)"
                       : value.size() > 16    ? "vector for GUID (size is longer than 16)"
                                              : "vector for GUID (size is shorter than 16)";
    QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, function, QEL_LOG_INVALID_s, what);
}

// A handle set from its 16 stored bytes: valid unless they are those of the nil handle. The
// instance handle's own validity column, read after it, has the last word.
void set_handle_validity(DDS_InstanceHandle_t &handle)
{
    // Must run after the 16 bytes have been copied, as it judges what the handle now holds. One
    // non-zero byte is enough to make the handle valid.
    handle.keyHash.length = 16;
    handle.isValid = 0;
    for (DDS_Octet b : handle.keyHash.value) {
        if (b != 0) handle.isValid = 1;
    }
}

Bytes &key_bytes(Bytes &out, const DDS_BuiltinTopicKey_t &key)
{
    // The key is converted to a GUID first, and the GUID's 16 bytes are stored, not the key
    // structure's own layout. The GUID starts as the unknown one, so its bytes are defined before
    // the conversion writes them.
    DDS_GUID_t guid = DDS_GUID_UNKNOWN;
    DDS_BuiltinTopicKey_to_guid(&key, &guid);
    return copy16(out, guid.value);
}

Bytes &octets(Bytes &out, const DDS_OctetSeq &seq)
{
    // A sequence with no elements and one without a contiguous buffer both give an empty blob, and
    // the null pointer is never used for the copy.
    if (seq._length == 0 || seq._contiguous_buffer == nullptr) out.clear();
    else out.assign(seq._contiguous_buffer, seq._contiguous_buffer + seq._length);
    return out;
}

// Copies stored bytes into a sequence member. An empty value returns at once, so it cannot be used
// to clear a sequence that already holds bytes. A null message text silences the report for its
// step, and neither failure throws.
void set_octets(DDS_OctetSeq &seq, const Bytes &value, const char *function, const char *ensure_text, const char *copy_text)
{
    if (value.empty()) return;
    // A record cleared to zeroes holds sequences that were never initialised.
    if (!seq._initialized && seq._contiguous_buffer == nullptr) DDS_OctetSeq_initialize(&seq);
    const auto n = static_cast<DDS_Long>(value.size());
    if (!DDS_OctetSeq_ensure_length(&seq, n, n) && ensure_text && warnings_on())
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, ensure_text);
    if (!DDS_OctetSeq_from_array(&seq, reinterpret_cast<const DDS_Octet *>(value.data()), n) && copy_text)
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, copy_text);
}

// A null member and an empty string both become empty text, so the stored value does not tell them
// apart.
std::string &text(std::string &out, const char *member)
{
    if (member) out.assign(member);
    else out.clear();
    return out;
}

// Replaces a heap string member with a copy of the value (the old one is freed); an empty value
// leaves the member unchanged.
void set_text(char *&member, const std::string &value, const char *function, const char *failure)
{
    // Because of this test an empty column never clears an existing string; restoring into a
    // reused record leaves the older text in place.
    if (value.empty()) return;
    if (DDS_String_replace(&member, value.c_str()) == nullptr)
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, failure);
}

// The length is fixed at two bytes, which is also the only size set_vendor_id accepts back.
Bytes &vendor_id(Bytes &out, const DDS_VendorId_t &id)
{
    out.assign(id.vendorId, id.vendorId + 2);
    return out;
}

void set_vendor_id(DDS_VendorId_t &id, const Bytes &value, const char *function)
{
    if (value.empty()) return;
    if (value.size() != 2) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, function, QEL_LOG_INVALID_s, "size of value vector for setting RTPS vendor ID");
        return;
    }
    id.vendorId[0] = value[0];
    id.vendorId[1] = value[1];
}

void append_unsigned(std::string &out, uint64_t v)
{
    // The digits come out lowest first and are then appended in reverse. The largest 64-bit value
    // has 20 digits, so 24 places are enough. The do loop runs at least once, which makes 0 give
    // "0" and not an empty text.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) out += digits[--n];
}

void append_signed(std::string &out, int64_t v)
{
    if (v < 0) {
        out += '-';
        // Negating the smallest 64-bit number directly would overflow. Adding 1 before negating
        // and again afterwards avoids that: -5 becomes -4, then 4, then 5.
        append_unsigned(out, static_cast<uint64_t>(-(v + 1)) + 1);
    } else {
        append_unsigned(out, static_cast<uint64_t>(v));
    }
}

// Joins the names with the unit separator: "A" and "B" give A, separator, B. A null name adds
// nothing but keeps its separator, so the positions of the other names do not shift. No separator
// follows the last name.
std::string &partition_text(std::string &out, const DDS_StringSeq &names)
{
    out.clear();
    for (DDS_UnsignedLong i = 0; i < names._length; ++i) {
        if (i > 0) out += UNIT_SEPARATOR;
        if (names._contiguous_buffer[i]) out += names._contiguous_buffer[i];
    }
    return out;
}

// Writes name, value and propagate flag for each property, ending each with the record separator.
// A propagated property "a" with value "1" gives a, unit separator, 1, unit separator, 1, record
// separator. Null names and values become empty parts, so each record keeps three parts.
std::string &property_text(std::string &out, const DDS_PropertySeq &props)
{
    out.clear();
    for (DDS_UnsignedLong i = 0; i < props._length; ++i) {
        const DDS_Property_t &p = props._contiguous_buffer[i];
        if (p.name) out += p.name;
        out += UNIT_SEPARATOR;
        if (p.value) out += p.value;
        out += UNIT_SEPARATOR;
        out += p.propagate ? '1' : '0';
        out += RECORD_SEPARATOR;
    }
    return out;
}

// Appends without clearing, because get_publication_locator_filter builds such lists inside a
// longer text. Callers wanting just the list use locator_text, which clears first.
void append_locators(std::string &out, const DDS_LocatorSeq &locators)
{
    for (DDS_UnsignedLong i = 0; i < locators._length; ++i) {
        const DDS_Locator_t &l = locators._contiguous_buffer[i];
        out += "kind=";
        // Printed as unsigned, so a negative kind shows up as a large number: -1 is written as
        // 4294967295.
        append_unsigned(out, static_cast<uint32_t>(l.kind));
        out += UNIT_SEPARATOR;
        out += "port=";
        append_unsigned(out, l.port);
        out += UNIT_SEPARATOR;
        // This platform's locators carry no encapsulation ids.
        out += "encapsulations=";
        out += UNIT_SEPARATOR;
        out += "address=";
        // The 16 bytes are written as decimal numbers joined by 15 dots, whatever the locator's
        // kind. There is no shorter form for particular address families.
        for (int b = 0; b < 16; ++b) {
            if (b > 0) out += '.';
            append_unsigned(out, l.address[b]);
        }
        out += RECORD_SEPARATOR;
    }
}

std::string &locator_text(std::string &out, const DDS_LocatorSeq &locators)
{
    out.clear();
    append_locators(out, locators);
    return out;
}

// Writes the four parts joined by dots, such as 7.3.0.1. A template, because the version
// structures of the topics need only share the four member names.
template <typename Version>
std::string &product_version_text(std::string &out, const Version &v)
{
    out.clear();
    const DDS_Char parts[4] = {v.major, v.minor, v.release, v.revision};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) out += '.';
        // Each part is read as a signed byte and then printed as an unsigned 32-bit number. Parts
        // from 0 to 127 print as themselves; a byte of 200 prints as 4294967240, on every platform
        // alike, whether its char is signed or not.
        append_unsigned(out, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(parts[i]))));
    }
    return out;
}

// Up to `count` decimal numbers separated by "." (a piece without a number gives 0; the text
// ends at the end of the line).
void parse_version(const std::string &value, int *numbers, int count)
{
    const std::string line = value.substr(0, value.find_first_of("\r\n"));
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        numbers[i] = 0;
        // Reached when the text had fewer pieces than numbers: "7.3" read with a count of 4 gives
        // 7, 3, 0, 0. All entries of the output array are therefore set in any case.
        if (at > line.size()) continue;
        // The last number takes the rest of the line, where reading stops at the first character
        // that is no digit. With a count of 2, "2.3.1" leaves "3.1" for the second number, which
        // gives 3.
        const size_t dot = (i + 1 < count) ? line.find('.', at) : std::string::npos;
        const std::string piece = line.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        numbers[i] = static_cast<int>(strtol(piece.c_str(), nullptr, 10));
        // One past the end marks the text as used up. Being exactly at the end is different: after
        // "7." there is still one empty piece, which reads as 0.
        at = dot == std::string::npos ? line.size() + 1 : dot + 1;
    }
}

template <typename Version>
void set_product_version(Version &v, const std::string &value)
{
    // An empty column keeps the version already in the record instead of setting it to 0.0.0.0.
    if (value.empty()) return;
    int n[4];
    parse_version(value, n, 4);
    // Only the low byte of each number is kept, as that is all the member holds; 256 would be
    // stored as 0.
    v.major = static_cast<DDS_Char>(n[0] & 0xFF);
    v.minor = static_cast<DDS_Char>(n[1] & 0xFF);
    v.release = static_cast<DDS_Char>(n[2] & 0xFF);
    v.revision = static_cast<DDS_Char>(n[3] & 0xFF);
}

// Both parts are octets, so they print as 0 to 255 without the sign handling that product versions
// need.
std::string &protocol_version_text(std::string &out, const DDS_ProtocolVersion_t &v)
{
    out.clear();
    append_unsigned(out, v.major);
    out += '.';
    append_unsigned(out, v.minor);
    return out;
}

void set_protocol_version(DDS_ProtocolVersion_t &v, const std::string &value)
{
    // As with product versions, an empty text leaves the member alone. A text with one number,
    // such as "2", sets the minor part to 0.
    if (value.empty()) return;
    int n[2];
    parse_version(value, n, 2);
    v.major = static_cast<DDS_Octet>(n[0] & 0xFF);
    v.minor = static_cast<DDS_Octet>(n[1] & 0xFF);
}

// The representation named by an encapsulation header: 1 XCDR, 2 XCDR2, 0 none known.
int header_representation(const unsigned char *bytes, size_t length)
{
    // Four bytes are needed for a complete header, and the first must be zero. In the second byte
    // 0 to 3 give 1 and 6 to 11 give 2, while 4 and 5 belong to neither. A result of 0 makes
    // get_cdr_sample decode the sample and encode it again.
    if (bytes == nullptr || length < 4 || bytes[0] != 0) return 0;
    if (bytes[1] <= 3) return 1;
    if (bytes[1] >= 6 && bytes[1] <= 11) return 2;
    return 0;
}

// The kinds for which the constructor prepares the converter. For other kinds converter_set_ is
// not set there, and get_cdr_sample throws as soon as it would have to encode a sample.
bool is_aggregate_kind(DDS_TCKind kind)
{
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_SEQUENCE || kind == DDS_TK_ARRAY ||
           kind == DDS_TK_VALUE;
}

DDS_UnsignedLong max_serialized_size(const DDS_TypeCode *type)
{
    return DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(type, 1);
}

}  // namespace

// ---- construction ------------------------------------------------------------------------------

FieldValueProvider::FieldValueProvider(const DDS_TypeCode *type, const EStorageFormat &format)
    : format_(format), type_(type)
{
    // Prepares whatever the format needs to encode samples, so that an unusable type is reported
    // at construction and not at the first sample. The format and the type pointer are kept; the
    // type itself is not copied here.
    const int32_t kind = format_.kind();
    if (kind == EStorageFormat::XCDR_KIND || kind == EStorageFormat::XCDR2_KIND || kind == EStorageFormat::XCDR_AUTO_KIND) {
        if (type == nullptr) return;  // the discovery streams: no sample column
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_TCKind tk = DDS_TypeCode_kind(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) throw ServiceException("FieldValueProvider", QEL_LOG_ANY_FAILURE_s, "get type-code kind");
        if (is_aggregate_kind(tk)) {
            // The first buffer is the type's maximum size, but no more than the constant.
            // Otherwise a type with a very large maximum would make each provider ask for that
            // much memory at once.
            DDS_UnsignedLong initial = max_serialized_size(type);
            if (initial > RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX) initial = RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX;
            // Whatever the converter throws is turned into a ServiceException, so users of this
            // class deal with one exception type.
            try {
                converter_.set(type, initial);
            } catch (const std::exception &) {
                throw ServiceException("set", QEL_LOG_INIT_FAILURE_s, "native converter");
            }
            converter_set_ = true;
        }
    } else if (kind == EStorageFormat::JSON_SQLITE_KIND) {
        if (type == nullptr) return;
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_Boolean unbounded = DDS_TypeCode_is_unbounded(type, DDS_BOOLEAN_FALSE, &ex);
        // The type's name is fetched just to improve the message. It uses an exception variable of
        // its own, and if the lookup fails too, the message goes out without the name.
        if (ex != DDS_NO_EXCEPTION_CODE) {
            DDS_ExceptionCode_t name_ex = DDS_NO_EXCEPTION_CODE;
            const char *name = DDS_TypeCode_name(type, &name_ex);
            if (name_ex != DDS_NO_EXCEPTION_CODE || name == nullptr)
                throw ServiceException("FieldValueProvider", QEL_LOG_ANY_FAILURE_s, "get unbounded status for type");
            throw ServiceException("FieldValueProvider", QEL_LOG_ANY_FAILURE_ss, "get unbounded status for type: ", name);
        }
        if (unbounded) {
            json_.reserve(4096);
        } else {
            const DDS_TCKind tk = DDS_TypeCode_kind(type, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE)
                throw ServiceException("FieldValueProvider", QEL_LOG_ANY_FAILURE_s, "Failed to get type kind from type-code");
            // Room for JSON is taken as twice the serialized size, and as 4096 when the type is
            // unbounded. This merely reserves memory: get_json_sample resizes the buffer to the
            // length it is told, so a poor estimate costs a reallocation and never changes the
            // result.
            if (tk != DDS_TK_NULL) json_.reserve(static_cast<uint32_t>(2u * max_serialized_size(type)));
        }
    } else if (kind != EStorageFormat::DESERIALIZED_KIND) {
        throw ServiceException("FieldValueProvider", QEL_LOG_ANY_FAILURE_ss, "unsupported storage format: ", format_.name());
    }
}

FieldValueProvider::~FieldValueProvider()
{
    // Given back while converter_, which lent it, still exists; members are destroyed only after
    // this body has run. The scratch sample is a raw pointer owned by this object and has to be
    // deleted by hand.
    lent_.release();
    if (scratch_) DDS_DynamicData_delete(scratch_);
}

// Creates the scratch object at first use and then reuses it, so a provider that never decodes
// does not pay for it. Returns null if no type is known or creation fails, and callers have to
// test for that. Its content belongs to the latest operation.
DDS_DynamicData *FieldValueProvider::scratch_sample()
{
    if (!scratch_ && type_) scratch_ = DDS_DynamicData_new(type_, nullptr);
    return scratch_;
}

// ---- samples -----------------------------------------------------------------------------------

rodidave::util::LockedBuffer<unsigned char> &FieldValueProvider::get_cdr_sample(const DDS_SampleInfo &info, void *sample)
{
    // The view returned by the previous call ends here, as its buffer goes back to the converter.
    // Dropping it first also means that an invalid sample or an exception below cannot leave old
    // bytes visible.
    lent_.release();
    locked_.reset(nullptr, 0);
    if (!info.valid_data) return locked_;
    const DDS_DynamicData *data = static_cast<const DDS_DynamicData *>(sample);
    // A pass-through sample already carries serialized bytes. If their representation suits the
    // recording, they are returned without a copy; the view then points into the sample and is
    // usable only while the sample is.
    if (const VESK_SerializedSample *serialized = VOZUVIDdsSample_getSerializedSample(sample)) {
        const int representation = header_representation(serialized->bytes, serialized->length);
        // XCDR_AUTO_KIND takes the representation the sample came in, so it matches by definition.
        // A header that names no known representation gives 0 and is re-encoded even then, through
        // the test below.
        const int wanted = format_.kind() == EStorageFormat::XCDR_KIND    ? 1
                           : format_.kind() == EStorageFormat::XCDR2_KIND ? 2
                                                                          : representation;
        if (representation != 0 && representation == wanted) {
            locked_.reset(const_cast<unsigned char *>(serialized->bytes), serialized->length);
            return locked_;
        }
        // Another representation than the recording's: decode and encode again.
        DDS_DynamicData *scratch = scratch_sample();
        if (scratch == nullptr ||
            DDS_DynamicData_from_cdr_buffer(scratch, reinterpret_cast<const char *>(serialized->bytes),
                                            serialized->length) != DDS_RETCODE_OK)
            throw ServiceException("get_cdr_sample", QEL_LOG_ANY_FAILURE_s, "decode a pass-through sample to re-encode it");
        data = scratch;
    }
    // Reached by ordinary samples and by pass-through samples that were just decoded. Without a
    // converter there is no way to make bytes, so the call fails instead of storing an empty blob.
    if (!converter_set_) throw ServiceException("buffer", QEL_LOG_ANY_FAILURE_s, "get native buffer");
    try {
        // lent_ holds the converter's buffer until the next call or the destructor, and locked_ is
        // merely a view of it. Releasing lent_ earlier would leave the returned view pointing at a
        // buffer already given back.
        lent_ = converter_.buffer(data, format_.data_representation());
    } catch (const std::exception &) {
        throw ServiceException("buffer", QEL_LOG_ANY_FAILURE_s, "get native buffer");
    }
    locked_.reset(reinterpret_cast<unsigned char *>(const_cast<char *>(lent_.data())), lent_.length());
    return locked_;
}

void FieldValueProvider::set_cdr_sample(DDS_SampleInfo &info, void *sample,
                                        const rodidave::util::LockedBuffer<unsigned char> &value, void *)
{
    // Relies on valid_data having been restored before this column, which the order of the field
    // list provides.
    if (!info.valid_data) return;
    auto *target = static_cast<DDS_DynamicData *>(sample);
    // Decoded aside first, so that bytes which do not decode leave the sample as it was.
    DDS_DynamicData *scratch = scratch_sample();
    // Without a type from the constructor, the target sample supplies one. Both type_ and scratch_
    // are set only when the scratch object could be created, so a failure here is tried again with
    // the next sample. The new object is freed by the destructor.
    if (scratch == nullptr && type_ == nullptr) {
        const DDS_TypeCode *type = DDS_DynamicData_get_type(target);
        scratch = type ? DDS_DynamicData_new(type, nullptr) : nullptr;
        if (scratch) {
            type_ = type;
            scratch_ = scratch;
        }
    }
    // The steps stop at the first failure, and the target is written by the last one alone. A
    // failure is logged and not thrown, so one bad sample does not end the replay of the others.
    if (scratch == nullptr || value.data() == nullptr ||
        DDS_DynamicData_from_cdr_buffer(scratch, reinterpret_cast<const char *>(value.data()),
                                        static_cast<DDS_UnsignedLong>(value.length())) != DDS_RETCODE_OK ||
        DDS_DynamicData_copy(target, scratch) != DDS_RETCODE_OK) {
        if (warnings_on())
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_cdr_sample", QEL_LOG_ANY_FAILURE_s, "set DynamicData sample from CDR buffer");
    }
}

// Returns json_ on success and the cleared text_ otherwise. The formatter is called twice, first
// for the length and then for the text. A failure gives empty text and a warning, so the rest of
// the row can still be stored.
std::string &FieldValueProvider::get_json_sample(const DDS_SampleInfo &info, void *sample)
{
    if (!info.valid_data) {
        text_.clear();
        return text_;
    }
    const auto *data = static_cast<const DDS_DynamicData *>(sample);
    DDS_UnsignedLong length = 0;
    // Called with a null buffer, the formatter only reports the length it needs.
    if (DDS_DynamicDataFormatter_to_json(data, nullptr, &length, nullptr) != DDS_RETCODE_OK) {
        if (warnings_on()) QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "get_json_sample", RECORDER_LOG_SQLITE_GET_JSON_BUFFER_LENGTH_FAILED);
        text_.clear();
        return text_;
    }
    // One more byte than the reported length leaves room for a terminating zero whether or not the
    // length includes it. The formatter gets the same size in room, so it cannot write past the
    // buffer.
    json_.resize(static_cast<size_t>(length) + 1);
    DDS_UnsignedLong room = length + 1;
    if (DDS_DynamicDataFormatter_to_json(data, json_.data(), &room, nullptr) != DDS_RETCODE_OK) {
        if (warnings_on()) QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "get_json_sample", RECORDER_LOG_SQLITE_GET_JSON_BUFFER_FAILED);
        text_.clear();
        return text_;
    }
    // Cuts the string at its terminator. Without this the padding zeros would count as part of the
    // text and be stored with it.
    json_.resize(strnlen(json_.data(), json_.size()));
    return json_;
}

void FieldValueProvider::set_json_sample(DDS_SampleInfo &info, void *sample, const std::string &value, void *)
{
    if (!info.valid_data) return;
    auto *target = static_cast<DDS_DynamicData *>(sample);
    // Everything from the first zero byte on is dropped; a text without one is kept whole, since
    // find then returns npos.
    const std::string json = value.substr(0, value.find('\0'));
    // The known type is preferred. Only when there is none, or no scratch object could be made
    // from it, is the type taken from the target sample and remembered in type_ for later calls.
    DDS_DynamicData *scratch = type_ ? scratch_sample() : nullptr;
    if (scratch == nullptr) {
        const DDS_TypeCode *type = DDS_DynamicData_get_type(target);
        if (type) {
            type_ = type;
            scratch = scratch_sample();
        }
    }
    // As with CDR, the text is decoded into the scratch object first, so malformed JSON leaves the
    // target sample unchanged and causes a warning.
    if (scratch == nullptr || DDS_DynamicDataFormatter_from_json(scratch, json.c_str()) != DDS_RETCODE_OK ||
        DDS_DynamicData_copy(target, scratch) != DDS_RETCODE_OK) {
        if (warnings_on())
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_json_sample", QEL_LOG_ANY_FAILURE_s, "set DynamicData sample from JSON string");
    }
}

// ---- sample info -------------------------------------------------------------------------------

#define FVP_SI_TIME(name)                                                                          \
    int64_t FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)          \
    {                                                                                              \
        return time_ns(info.name);                                                                 \
    }                                                                                              \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, int64_t v, void *) \
    {                                                                                              \
        info.name.sec = v / NS_PER_S;                                                              \
        info.name.nanosec = static_cast<DDS_UnsignedLong>(v % NS_PER_S);                           \
    }
// Widened without a sign: a member with all 32 bits set is stored as 4294967295 and not as -1. The
// setter keeps the low 32 bits, which restores the same pattern.
#define FVP_SI_U32(name)                                                                           \
    int64_t FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)          \
    {                                                                                              \
        return static_cast<int64_t>(static_cast<uint32_t>(info.name));                             \
    }                                                                                              \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, int64_t v, void *) \
    {                                                                                              \
        info.name = static_cast<uint32_t>(v);                                                      \
    }
// Widened with its sign, so -1 is stored as -1. The setter goes through the unsigned type to cut
// the value to 32 bits before it is taken as signed again.
#define FVP_SI_I32(name)                                                                           \
    int64_t FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)          \
    {                                                                                              \
        return static_cast<int64_t>(static_cast<int32_t>(info.name));                              \
    }                                                                                              \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, int64_t v, void *) \
    {                                                                                              \
        info.name = static_cast<int32_t>(static_cast<uint32_t>(v));                                \
    }
// Both halves of the sequence number travel in one integer column, with -1 standing for the
// unknown number.
#define FVP_SI_SN(name)                                                                            \
    int64_t FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)          \
    {                                                                                              \
        return sequence_number(info.name);                                                         \
    }                                                                                              \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, int64_t v, void *) \
    {                                                                                              \
        set_sequence_number(info.name, v);                                                         \
    }
// The getters generated here share bytes_ with the other blob getters, so a result has to be used
// or copied before the next one is called. An empty stored value is skipped silently; another
// wrong size is logged.
#define FVP_SI_GUID(name)                                                                                     \
    Bytes &FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)                      \
    {                                                                                                         \
        return copy16(bytes_, info.name.value);                                                               \
    }                                                                                                         \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, const Bytes &v, void *)      \
    {                                                                                                         \
        set16(info.name.value, v, "set_sampleinfo_" #name, false);                                            \
    }
// Validity is recomputed only when 16 bytes were really copied. After a value of any other size
// the handle keeps its old bytes together with its old validity, and the two still agree.
#define FVP_SI_HANDLE(name)                                                                                   \
    Bytes &FieldValueProvider::get_sampleinfo_##name(const DDS_SampleInfo &info, void *)                      \
    {                                                                                                         \
        return copy16(bytes_, info.name.keyHash.value);                                                       \
    }                                                                                                         \
    void FieldValueProvider::set_sampleinfo_##name(DDS_SampleInfo &info, void *, const Bytes &v, void *)      \
    {                                                                                                         \
        set16(info.name.keyHash.value, v, "set_sampleinfo_" #name, false);                                    \
        if (v.size() == 16) set_handle_validity(info.name);                                                   \
    }

// For the two timestamps the setter splits by division: 1500000000 becomes 1 second and 500000000
// nanoseconds. A time that was saturated to INT64_MAX comes back as 9223372036 seconds and
// 854775807 nanoseconds, which is saturated to the same number when it is stored again.
FVP_SI_TIME(reception_timestamp)
FVP_SI_TIME(source_timestamp)
FVP_SI_U32(instance_state)
FVP_SI_U32(sample_state)
FVP_SI_U32(view_state)
FVP_SI_HANDLE(instance_handle)
FVP_SI_HANDLE(publication_handle)
FVP_SI_I32(disposed_generation_count)
FVP_SI_I32(no_writers_generation_count)
FVP_SI_I32(sample_rank)
FVP_SI_I32(generation_rank)
FVP_SI_I32(absolute_generation_rank)
FVP_SI_I32(flag)
FVP_SI_SN(publication_sequence_number)
FVP_SI_SN(reception_sequence_number)
FVP_SI_SN(publication_virtual_sequence_number)
FVP_SI_SN(original_publication_virtual_sequence_number)
FVP_SI_SN(related_original_publication_virtual_sequence_number)
FVP_SI_GUID(publication_virtual_guid)
FVP_SI_GUID(original_publication_virtual_guid)
FVP_SI_GUID(related_original_publication_virtual_guid)
FVP_SI_GUID(source_guid)
FVP_SI_GUID(related_source_guid)
FVP_SI_GUID(related_subscription_guid)
FVP_SI_GUID(topic_query_guid)

int64_t FieldValueProvider::get_sampleinfo_valid_data(const DDS_SampleInfo &info, void *)
{
    // Read as an unsigned byte, so the stored number is never negative, whichever character type
    // the flag is based on.
    return static_cast<uint8_t>(info.valid_data);
}

// The payload setters test this member, so it has to be restored before them.
void FieldValueProvider::set_sampleinfo_valid_data(DDS_SampleInfo &info, void *, int64_t v, void *)
{
    info.valid_data = static_cast<DDS_Boolean>(v & 0xFF);
}

// Kept in two places by the platform: the handle's own flag and the sample info's copy of it.
int64_t FieldValueProvider::get_sampleinfo_instance_handle_valid(const DDS_SampleInfo &info, void *)
{
    return static_cast<int64_t>(static_cast<uint8_t>(info.instance_handle_valid));
}

// Writes both copies, so that they agree afterwards. Any non-zero number makes the info's flag
// true, while the handle's own flag receives the number itself. It has to run after the
// instance_handle setter, which recomputes the handle's flag from its bytes and would undo this.
void FieldValueProvider::set_sampleinfo_instance_handle_valid(DDS_SampleInfo &info, void *, int64_t v, void *)
{
    const auto valid = static_cast<int32_t>(static_cast<uint32_t>(v));
    info.instance_handle_valid = valid != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    info.instance_handle.isValid = valid;
}

// ---- builtin-topic data ------------------------------------------------------------------------

#define FVP_REC(T) (*static_cast<T *>(sample))
// The sample pointer has no type, and nothing checks it: a getter or setter for one entity must be
// given a record of exactly that entity's structure.
#define FVP_CREC(T) (*static_cast<const T *>(sample))

// Flags go through an unsigned byte, as valid_data does, so they are stored as 0 to 255.
#define FVP_GET_FLAG(entity, T, name, member)                                               \
    int64_t FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                       \
        return static_cast<uint8_t>(FVP_CREC(T).member);                                    \
    }
#define FVP_SET_FLAG(entity, T, name, member)                                                          \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, int64_t v, void *) \
    {                                                                                                  \
        FVP_REC(T).member = static_cast<DDS_Boolean>(v & 0xFF);                                        \
    }
// Used for enumerations as well as for bit masks. The unsigned step keeps a mask with its top bit
// set positive in the 64-bit column.
#define FVP_GET_U32(entity, T, name, member)                                                \
    int64_t FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                       \
        return static_cast<int64_t>(static_cast<uint32_t>(FVP_CREC(T).member));            \
    }
// The setter's name is assembled from the same tokens as the function, so the warning for a
// refused enumeration value tells which column it came from.
#define FVP_SET_U32(entity, T, name, member)                                                           \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, int64_t v, void *) \
    {                                                                                                  \
        set_u32(FVP_REC(T).member, v, "set_" #entity "_" #name);                                       \
    }
// For members where negative numbers have to survive; a -1 in the record stays -1 in the column.
#define FVP_GET_I32(entity, T, name, member)                                                \
    int64_t FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                       \
        return static_cast<int64_t>(static_cast<int32_t>(FVP_CREC(T).member));             \
    }
#define FVP_SET_I32(entity, T, name, member)                                                           \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, int64_t v, void *) \
    {                                                                                                  \
        FVP_REC(T).member = static_cast<int32_t>(static_cast<uint32_t>(v));                            \
    }
// Stores nanoseconds as one integer, so durations can be compared and sorted in the database
// without joining two columns.
#define FVP_GET_DURATION(entity, T, name, member)                                           \
    int64_t FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                       \
        return duration_ns(FVP_CREC(T).member);                                             \
    }
// Out-of-range numbers are not refused as enumeration values are: they saturate, above to the
// infinite duration and below to the smallest number of seconds.
#define FVP_SET_DURATION(entity, T, name, member)                                                      \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, int64_t v, void *) \
    {                                                                                                  \
        set_duration(FVP_REC(T).member, v);                                                            \
    }
// Reading only: no setter macro exists for keys, as a stored key is a GUID and no conversion back
// is provided here.
#define FVP_GET_KEY(entity, T, name, member)                                              \
    Bytes &FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                     \
        return key_bytes(bytes_, FVP_CREC(T).member);                                     \
    }
#define FVP_GET_GUID(entity, T, name, member)                                             \
    Bytes &FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                     \
        return copy16(bytes_, FVP_CREC(T).member.value);                                  \
    }
// Passes true for log_empty, unlike the sample-info GUIDs, so an empty column is reported as well.
// The member stays unchanged in either case.
#define FVP_SET_GUID(entity, T, name, member)                                                                 \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, const Bytes &v, void *)    \
    {                                                                                                         \
        set16(FVP_REC(T).member.value, v, "set_" #entity "_" #name, true);                                    \
    }
#define FVP_GET_OCTETS(entity, T, name, member)                                           \
    Bytes &FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                     \
        return octets(bytes_, FVP_CREC(T).member);                                        \
    }
// The two texts describe a failed resize and a failed copy. Passing nullptr for one of them means
// that this step fails without a message.
#define FVP_SET_OCTETS(entity, T, name, member, ensure_text, copy_text)                                    \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, const Bytes &v, void *) \
    {                                                                                                      \
        set_octets(FVP_REC(T).member, v, "set_" #entity "_" #name, ensure_text, copy_text);                \
    }
// Returns text_, which the other text getters overwrite, so the caller has to use or copy the
// value before reading the next text column.
#define FVP_GET_TEXT(entity, T, name, member)                                                   \
    std::string &FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                           \
        return text(text_, FVP_CREC(T).member);                                                 \
    }
// The old string is freed when it is replaced, so pointers taken from the member before the call
// must not be used afterwards.
#define FVP_SET_TEXT(entity, T, name, member, failure)                                                           \
    void FieldValueProvider::set_##entity##_##name(DDS_SampleInfo &, void *sample, const std::string &v, void *) \
    {                                                                                                            \
        set_text(FVP_REC(T).member, v, "set_" #entity "_" #name, failure);                                       \
    }
// Only the text of the entity differs between expansions; the member has the same name in each
// discovery record.
#define FVP_VENDOR(entity, T)                                                                                          \
    Bytes &FieldValueProvider::get_##entity##_rtps_vendor_id(const DDS_SampleInfo &, void *sample)                      \
    {                                                                                                                  \
        return vendor_id(bytes_, FVP_CREC(T).rtps_vendor_id);                                                          \
    }                                                                                                                  \
    void FieldValueProvider::set_##entity##_rtps_vendor_id(DDS_SampleInfo &, void *sample, const Bytes &v, void *)     \
    {                                                                                                                  \
        set_vendor_id(FVP_REC(T).rtps_vendor_id, v, "set_" #entity "_rtps_vendor_id");                                 \
    }
// Product and protocol version come as a pair because each of the three record types has both.
// They print alike but differ in length and in sign handling, so each has its own pair of helpers.
#define FVP_VERSIONS(entity, T)                                                                                         \
    std::string &FieldValueProvider::get_##entity##_product_version(const DDS_SampleInfo &, void *sample)              \
    {                                                                                                                   \
        return product_version_text(text_, FVP_CREC(T).product_version);                                               \
    }                                                                                                                   \
    void FieldValueProvider::set_##entity##_product_version(DDS_SampleInfo &, void *sample, const std::string &v, void *) \
    {                                                                                                                   \
        set_product_version(FVP_REC(T).product_version, v);                                                             \
    }                                                                                                                   \
    std::string &FieldValueProvider::get_##entity##_rtps_protocol_version(const DDS_SampleInfo &, void *sample)        \
    {                                                                                                                   \
        return protocol_version_text(text_, FVP_CREC(T).rtps_protocol_version);                                        \
    }                                                                                                                   \
    void FieldValueProvider::set_##entity##_rtps_protocol_version(DDS_SampleInfo &, void *sample, const std::string &v, \
                                                                  void *)                                              \
    {                                                                                                                   \
        set_protocol_version(FVP_REC(T).rtps_protocol_version, v);                                                      \
    }
// Partition, property and locator lists get no setter from these macros: their text is written for
// storing and is not parsed back here.
#define FVP_GET_PARTITION(entity, T)                                                                 \
    std::string &FieldValueProvider::get_##entity##_partition(const DDS_SampleInfo &, void *sample) \
    {                                                                                                \
        return partition_text(text_, FVP_CREC(T).partition.name);                                    \
    }
#define FVP_GET_PROPERTY(entity, T)                                                                 \
    std::string &FieldValueProvider::get_##entity##_property(const DDS_SampleInfo &, void *sample) \
    {                                                                                               \
        return property_text(text_, FVP_CREC(T).property.value);                                    \
    }
#define FVP_GET_LOCATORS(entity, T, name, member)                                               \
    std::string &FieldValueProvider::get_##entity##_##name(const DDS_SampleInfo &, void *sample) \
    {                                                                                           \
        return locator_text(text_, FVP_CREC(T).member);                                         \
    }
// Shorthands for a getter with its setter. A field listed further down with an FVP_GET_ macro
// instead is read-only in this class, so replacing one by the other adds or removes a public
// setter and has to match the class declaration.
#define FVP_FLAG(e, T, n, m) FVP_GET_FLAG(e, T, n, m) FVP_SET_FLAG(e, T, n, m)
#define FVP_U32(e, T, n, m) FVP_GET_U32(e, T, n, m) FVP_SET_U32(e, T, n, m)
#define FVP_I32(e, T, n, m) FVP_GET_I32(e, T, n, m) FVP_SET_I32(e, T, n, m)
#define FVP_DURATION(e, T, n, m) FVP_GET_DURATION(e, T, n, m) FVP_SET_DURATION(e, T, n, m)
#define FVP_GUID(e, T, n, m) FVP_GET_GUID(e, T, n, m) FVP_SET_GUID(e, T, n, m)
#define FVP_OCTETS(e, T, n, m, a, b) FVP_GET_OCTETS(e, T, n, m) FVP_SET_OCTETS(e, T, n, m, a, b)
#define FVP_TEXT(e, T, n, m, f) FVP_GET_TEXT(e, T, n, m) FVP_SET_TEXT(e, T, n, m, f)

// The members publications and subscriptions have in common.
#define FVP_ENDPOINT_COMMON(e, T) \
    FVP_TEXT(e, T, topic_name, topic_name, "copy topic name string") \
    FVP_TEXT(e, T, type_name, type_name, "copy type name string") \
    FVP_GET_KEY(e, T, key, key) \
    FVP_GET_KEY(e, T, participant_key, participant_key) \
    FVP_U32(e, T, durability_kind, durability.kind) \
    FVP_FLAG(e, T, durability_direct_communication, durability.direct_communication) \
    FVP_DURATION(e, T, latency_budget_duration, latency_budget.duration) \
    FVP_U32(e, T, liveliness_kind, liveliness.kind) \
    FVP_DURATION(e, T, liveliness_lease_duration, liveliness.lease_duration) \
    FVP_GET_I32(e, T, liveliness_assertions_per_lease_duration, liveliness.assertions_per_lease_duration) \
    FVP_U32(e, T, reliability_kind, reliability.kind) \
    FVP_DURATION(e, T, reliability_max_blocking_time, reliability.max_blocking_time) \
    FVP_U32(e, T, reliability_acknowledgment_kind, reliability.acknowledgment_kind) \
    FVP_U32(e, T, ownership_kind, ownership.kind) \
    FVP_U32(e, T, destination_order_kind, destination_order.kind) \
    FVP_U32(e, T, destination_order_scope, destination_order.scope) \
    FVP_DURATION(e, T, destination_order_source_timestamp_tolerance, destination_order.source_timestamp_tolerance) \
    FVP_U32(e, T, presentation_access_scope, presentation.access_scope) \
    FVP_FLAG(e, T, presentation_coherent_access, presentation.coherent_access) \
    FVP_FLAG(e, T, presentation_ordered_access, presentation.ordered_access) \
    FVP_GET_LOCATORS(e, T, unicast_locators, unicast_locators) \
    FVP_GUID(e, T, virtual_guid, virtual_guid) \
    FVP_U32(e, T, service, service.kind) \
    FVP_FLAG(e, T, disable_positive_acks, disable_positive_acks) \
    FVP_GET_PARTITION(e, T) \
    FVP_GET_PROPERTY(e, T) \
    FVP_VENDOR(e, T) \
    FVP_VERSIONS(e, T)

// Participant
using Participant = DDS_ParticipantBuiltinTopicData;
// Accessors of the participant record. The columns made in FieldProvider pass no setter for these,
// so the setters generated here are for callers that use this class directly.
FVP_GET_KEY(participant, Participant, key, key)
FVP_OCTETS(participant, Participant, user_data, user_data.value,
           "ensure length of Participant data's user data octet sequence", nullptr)
FVP_GET_PROPERTY(participant, Participant)
FVP_VENDOR(participant, Participant)
FVP_VERSIONS(participant, Participant)
FVP_U32(participant, Participant, dds_builtin_endpoints, dds_builtin_endpoints)
FVP_GET_U32(participant, Participant, available_builtin_endpoints_ext, available_builtin_endpoints_ext)
FVP_GET_LOCATORS(participant, Participant, metatraffic_unicast_locators, metatraffic_unicast_locators)
FVP_GET_LOCATORS(participant, Participant, metatraffic_multicast_locators, metatraffic_multicast_locators)
FVP_GET_LOCATORS(participant, Participant, default_unicast_locators, default_unicast_locators)
FVP_GET_DURATION(participant, Participant, lease_duration, lease_duration)
FVP_GET_PARTITION(participant, Participant)
FVP_TEXT(participant, Participant, participant_name, participant_name.name, "duplicate participant name string")
FVP_TEXT(participant, Participant, participant_role_name, participant_name.role_name,
         "duplicate participant role name string")
FVP_GET_I32(participant, Participant, domain_id, domain_id)
FVP_GET_DURATION(participant, Participant, reachability_lease_duration, reachability_lease_duration)
FVP_GET_U32(participant, Participant, vendor_builtin_endpoints, vendor_builtin_endpoints)
FVP_GET_U32(participant, Participant, service, service.kind)
FVP_GET_FLAG(participant, Participant, partial_configuration, partial_configuration)

std::string &FieldValueProvider::get_participant_transport_info(const DDS_SampleInfo &, void *sample)
{
    // One record for each transport, such as class_id=1, unit separator, message_size_max=1400,
    // record separator. Both numbers are printed with their sign. No transports give empty text.
    const DDS_TransportInfoSeq &seq = FVP_CREC(Participant).transport_info;
    text_.clear();
    for (DDS_UnsignedLong i = 0; i < seq._length; ++i) {
        text_ += "class_id=";
        append_signed(text_, seq._contiguous_buffer[i].class_id);
        text_ += UNIT_SEPARATOR;
        text_ += "message_size_max=";
        append_signed(text_, seq._contiguous_buffer[i].message_size_max);
        text_ += RECORD_SEPARATOR;
    }
    return text_;
}

// Publication
using Publication = DDS_PublicationBuiltinTopicData;
// The shared list comes first, then what just publications have or treat differently. The deadline
// is such a case: it can be set here but is read-only for subscriptions, which is why it is not in
// the shared list.
FVP_ENDPOINT_COMMON(publication, Publication)
FVP_GET_KEY(publication, Publication, publisher_key, publisher_key)
FVP_DURATION(publication, Publication, durability_service_cleanup_delay, durability_service.service_cleanup_delay)
FVP_U32(publication, Publication, durability_service_history_kind, durability_service.history_kind)
FVP_I32(publication, Publication, durability_service_history_depth, durability_service.history_depth)
FVP_I32(publication, Publication, durability_service_max_samples, durability_service.max_samples)
FVP_I32(publication, Publication, durability_service_max_instances, durability_service.max_instances)
FVP_I32(publication, Publication, durability_service_max_samples_per_instance, durability_service.max_samples_per_instance)
FVP_DURATION(publication, Publication, deadline_period, deadline.period)
FVP_DURATION(publication, Publication, lifespan_duration, lifespan.duration)
FVP_OCTETS(publication, Publication, user_data, user_data.value, "ensure length of Publication data's user_data sequence",
           "assign Publication data's user_data sequence from array")
FVP_I32(publication, Publication, ownership_strength, ownership_strength.value)
FVP_OCTETS(publication, Publication, topic_data, topic_data.value,
           "ensure length of Publication data's topic_data sequence", "assign Publication data's topic_data sequence")
FVP_OCTETS(publication, Publication, group_data, group_data.value,
           "ensure length of Publication data's group_data sequence",
           "assign Publication data's group_data sequence from array")
FVP_TEXT(publication, Publication, publication_name, publication_name.name, "duplicate publication name string")
FVP_TEXT(publication, Publication, publication_role_name, publication_name.role_name,
         "duplicate publication role name string")

std::string &FieldValueProvider::get_publication_locator_filter(const DDS_SampleInfo &, void *sample)
{
    // Builds a nested text: the filter name, then a list in double brackets with one record per
    // filter, each holding an expression and its own bracketed list of locators. The record
    // separators of inner and outer list are the same character, so a reader has to follow the
    // brackets to tell them apart.
    const DDS_LocatorFilterQosPolicy &policy = FVP_CREC(Publication).locator_filter;
    text_.clear();
    // Without a filter name the result is empty even if filters are listed, so empty text stands
    // for "no locator filter".
    if (policy.filter_name == nullptr) return text_;
    text_ += "filter_name=";
    text_ += policy.filter_name;
    text_ += UNIT_SEPARATOR;
    text_ += "locator_filters=[[";
    for (DDS_UnsignedLong i = 0; i < policy.locator_filters._length; ++i) {
        const DDS_LocatorFilter_t &f = policy.locator_filters._contiguous_buffer[i];
        text_ += "filter_expression=";
        if (f.filter_expression) text_ += f.filter_expression;
        text_ += UNIT_SEPARATOR;
        text_ += "locators=[[";
        // Adds to the text built so far; locator_text would clear text_ and lose the beginning.
        append_locators(text_, f.locators);
        text_ += "]]";
        text_ += RECORD_SEPARATOR;
    }
    text_ += "]]";
    return text_;
}

Bytes &FieldValueProvider::get_publication_type(const DDS_SampleInfo &, void *sample)
{
    // Prefers the record's own type object and falls back to its type code. With neither, the
    // result is an empty blob and not an error; a failed conversion or serialization throws.
    const Publication &p = FVP_CREC(Publication);
    bytes_.clear();
    DDS_TypeObject *temporary = nullptr;
    const DDS_TypeObject *type = p.type;
    if (type == nullptr) {
        if (p.type_code == nullptr) return bytes_;
        // Made just for this call, and deleted below. It is kept apart from p.type so that the
        // record's own object is never deleted by a getter.
        temporary = DDS_TypeObject_create_from_typecode(static_cast<const DDS_TypeCode *>(p.type_code));
        if (temporary == nullptr)
            throw ServiceException("get_publication_type", QEL_LOG_ANY_FAILURE_s, "Failed to create type-object from type-code");
        type = temporary;
    }
    DDS_UnsignedLong size = DDS_TypeObject_get_serialized_size(type);
    bytes_.resize(size);
    // A size of 0 counts as a failure and the serializer is not called. Otherwise size goes in as
    // the room available and may be changed by the call, so the buffer is cut to it at the end.
    const bool ok = size > 0 && DDS_TypeObject_serialize(type, reinterpret_cast<char *>(bytes_.data()), &size);
    // Deleted before the result is tested, so that the exception below does not leak it. The
    // pointer is null when the record's own type object was used.
    DDS_TypeObject_delete(temporary);
    if (!ok) {
        bytes_.clear();
        throw ServiceException("get_publication_type", QEL_LOG_ANY_FAILURE_s, "Failed to serialize type-object");
    }
    bytes_.resize(size);
    return bytes_;
}

void FieldValueProvider::set_publication_type(DDS_SampleInfo &, void *sample, const Bytes &v, void *)
{
    Publication &p = FVP_REC(Publication);
    // The type code of a discovered publication belongs to the middleware: it is only dropped.
    p.type_code = nullptr;
    // The record owns its type object, so the old one is freed before the pointer is cleared. An
    // empty value stops after that: unlike most setters here, this one does clear the member.
    DDS_TypeObject_delete(p.type);
    p.type = nullptr;
    if (v.empty()) return;
    // The factory is needed for this one call and is deleted right after it. If it can't be
    // created, the type stays null and is reported like bytes that could not be read.
    DDS_TypeObjectFactory *factory = DDS_TypeObjectFactory_new();
    p.type = factory ? DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(
                           factory, reinterpret_cast<const char *>(v.data()), static_cast<DDS_UnsignedLong>(v.size()))
                     : nullptr;
    DDS_TypeObjectFactory_delete(factory);
    if (p.type == nullptr && warnings_on())
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_publication_type", QEL_LOG_CREATION_FAILURE_s, "type object from octet vector");
}

// Counterpart of set_publication_type for blobs that hold a serialized type code. The result is
// again a type object in p.type, so get_publication_type and other readers need not know which
// form was stored. A failed conversion leaves the type null with a warning.
void FieldValueProvider::set_publication_typecode(DDS_SampleInfo &, void *sample, const Bytes &v, void *)
{
    Publication &p = FVP_REC(Publication);
    p.type_code = nullptr;
    DDS_TypeObject_delete(p.type);
    p.type = nullptr;
    if (v.empty()) return;
    p.type = QELCdrTypeObjectFactory_createTypeObjectFromTypeCode(nullptr, reinterpret_cast<const char *>(v.data()),
                                                                  static_cast<DDS_UnsignedLong>(v.size()));
    if (p.type == nullptr && warnings_on())
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_publication_typecode", QEL_LOG_ANY_FAILURE_s, "convert type-code into type-object");
}

// Subscription
using Subscription = DDS_SubscriptionBuiltinTopicData;
// Same shared list as for publications, followed by the members particular to subscriptions.
// Deadline, type consistency and the multicast locators have getters alone.
FVP_ENDPOINT_COMMON(subscription, Subscription)
FVP_GET_KEY(subscription, Subscription, subscriber_key, subscriber_key)
FVP_GET_DURATION(subscription, Subscription, deadline_period, deadline.period)
FVP_OCTETS(subscription, Subscription, user_data, user_data.value,
           "ensure length of Subscription data's user_data sequence",
           "assign Subscription data's user_data sequence from array")
FVP_DURATION(subscription, Subscription, time_based_filter_minimum_separation, time_based_filter.minimum_separation)
FVP_OCTETS(subscription, Subscription, topic_data, topic_data.value,
           "ensure length of Subscription data's topic_data sequence",
           "assign Subscription data's topic_data sequence from array")
FVP_OCTETS(subscription, Subscription, group_data, group_data.value,
           "ensure length of Subscription data's group data octet sequence", nullptr)
FVP_GET_U32(subscription, Subscription, type_consistency_kind, type_consistency.kind)
FVP_GET_LOCATORS(subscription, Subscription, multicast_locators, multicast_locators)
FVP_TEXT(subscription, Subscription, subscription_name, subscription_name.name, "duplicate subscription name string")
FVP_TEXT(subscription, Subscription, subscription_role_name, subscription_name.role_name,
         "duplicate subscription role name string")

std::string &FieldValueProvider::get_subscription_content_filter_property(const DDS_SampleInfo &, void *sample)
{
    const DDS_ContentFilterProperty_t &cf = FVP_CREC(Subscription).content_filter_property;
    text_.clear();
    // All four texts are needed to describe a filter. If one is null the result is empty, so a
    // partly filled property looks the same as none.
    if (!cf.content_filtered_topic_name || !cf.related_topic_name || !cf.filter_class_name || !cf.filter_expression)
        return text_;
    text_ += "name=";
    text_ += cf.content_filtered_topic_name;
    text_ += UNIT_SEPARATOR;
    text_ += "topic=";
    text_ += cf.related_topic_name;
    text_ += UNIT_SEPARATOR;
    text_ += "filter_class=";
    text_ += cf.filter_class_name;
    text_ += UNIT_SEPARATOR;
    text_ += "filter_expression=";
    text_ += cf.filter_expression;
    text_ += UNIT_SEPARATOR;
    text_ += "params=[[";
    for (DDS_UnsignedLong i = 0; i < cf.expression_parameters._length; ++i) {
        // Separators stand between parameters, not after them, and a null parameter leaves an
        // empty place. Parameter numbers in the filter expression therefore still match the
        // positions in the list.
        if (i > 0) text_ += UNIT_SEPARATOR;
        if (cf.expression_parameters._contiguous_buffer[i]) text_ += cf.expression_parameters._contiguous_buffer[i];
    }
    // The closing brackets are written even without parameters, so an empty list appears as
    // params=[[]] and differs from a missing filter.
    text_ += "]]";
    return text_;
}

}  // namespace qel::recording::storage
