/*
 * Copies parsed JSON or XML into a DDS dynamic-data sample, depth first. The two walkers,
 * parse_json_node and parse_xml_node, ask member_kind for the kind of a child; a complex child is
 * bound through BoundMember and walked recursively, while a leaf goes to a set_dynamic_data_member
 * overload that converts, range-checks and stores it. A refusal leaves as an Exception raised
 * through fail, so members stored before the bad one stay changed in the sample. The depth checks
 * scan the raw text without recursion and have to run before a recursive parser does. parse_xml
 * makes its own check; for JSON the caller has to run check_json_depth before parsing.
 */
#include "dds_wrapper/DynamicDataTransformer.hpp"

#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/core/encoding.h"
#include "vesk/core/string_util.h"

namespace qel::tamsel::wrapper {

namespace {

constexpr const char *INVALID_SAMPLE = "Invalid data sample";
constexpr const char *ORIGIN = "DynamicDataTransformer";

std::string label(const char *name) { return name != nullptr ? name : "no member name"; }

[[noreturn]] void fail(ReturnCode_t code, const std::string &detail)
{
    throw Exception(code, INVALID_SAMPLE, detail, ORIGIN);
}

[[noreturn]] void fail_set(const char *name) { fail(INVALID_INPUT, "Error setting dynamic data member " + label(name)); }

[[noreturn]] void fail_utf8(const char *name)
{
    fail(INVALID_INPUT, "Error parsing UTF-8 representation of dynamic data member " + label(name));
}

// Turns a failed middleware call into the same INVALID_INPUT error as a value refused here; the
// middleware's own code is not passed on.
void check(DDS_ReturnCode_t result, const char *name)
{
    if (result != DDS_RETCODE_OK) {
        fail_set(name);
    }
}

// Kinds that must be bound and walked rather than set with one call. An alias kind would count as
// a leaf, so the kind passed in has to be resolved already.
bool is_complex(DDS_TCKind kind)
{
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_SEQUENCE || kind == DDS_TK_ARRAY ||
           kind == DDS_TK_VALUE;
}

// Whether the sample's type, bases included, surely has no member of this name. Such a name is
// refused before the sample is asked for it: the middleware would log a line of its own, and the
// reply, which carries what the request logged, would say the same thing twice.
bool type_lacks_member(const DDS_DynamicData &sample, const char *name)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_TypeCode *type = DDS_DynamicData_get_type(&sample);
    while (type != nullptr) {
        type = DDS_TypeCode_resolve_alias(type);
        const DDS_TCKind kind = DDS_TypeCode_kind(type, &ex);
        // On doubt the answer is false, which sends member_kind on to ask the sample itself
        // instead of refusing a name that might exist.
        if (ex != DDS_NO_EXCEPTION_CODE || (kind != DDS_TK_STRUCT && kind != DDS_TK_VALUE && kind != DDS_TK_UNION)) {
            return false;
        }
        if (DDS_TypeCode_find_member_by_name(type, name, &ex) >= 0 || ex != DDS_NO_EXCEPTION_CODE) {
            return false;
        }
        // Only a value type has a base to climb to; for a structure or union the first search is
        // already final.
        if (kind != DDS_TK_VALUE) {
            return true;
        }
        type = DDS_TypeCode_concrete_base_type(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            return false;
        }
    }
    // The chain of bases ended without a match.
    return true;
}

// The kind of the member by name, or of the element or member with the 1-based id.
DDS_TCKind member_kind(const DDS_DynamicData &sample, const char *name, DDS_DynamicDataMemberId id)
{
    // The sample's own kind decides the route: an unnamed element of a collection is described by
    // the type, anything else by the sample.
    const DDS_TCKind own = DDS_DynamicData_get_type_kind(&sample);
    if (name == nullptr && (own == DDS_TK_SEQUENCE || own == DDS_TK_ARRAY)) {
        // Elements beyond a sequence's current length exist once written: ask the type.
        const DDS_TypeCode *type = nullptr;
        if (id < 1 || DDS_DynamicData_get_member_type(&sample, &type, nullptr, id) != DDS_RETCODE_OK ||
            type == nullptr) {
            fail(INVALID_INPUT, " Unknown member: " + label(name));
        }
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        // The alias is resolved so that an element declared through a typedef of a structure is
        // reported as a structure, and is_complex then sees it as one.
        const DDS_TCKind kind = DDS_TypeCode_kind(DDS_TypeCode_resolve_alias(type), &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            fail(INVALID_INPUT, " Unknown member: " + label(name));
        }
        return kind;
    }
    if (name != nullptr && type_lacks_member(sample, name)) {
        fail(INVALID_INPUT, " Unknown member: " + label(name));
    }
    DDS_DynamicDataMemberInfo info{};
    // A name takes precedence over the id, which is passed as 0 whenever a name is given. The
    // setters below follow the same convention.
    if (DDS_DynamicData_get_member_info(&sample, &info, name, name != nullptr ? 0 : id) != DDS_RETCODE_OK) {
        fail(INVALID_INPUT, " Unknown member: " + label(name));
    }
    return info.member_kind;
}

// A nested member bound as a sample of its own for the length of one recursion.
class BoundMember {
public:
    // Binds or throws. The name pointer is kept, not copied, and the parent is held by reference,
    // so both must outlive this object.
    BoundMember(DDS_DynamicData &parent, const char *name, DDS_DynamicDataMemberId id) : parent_(parent), name_(name)
    {
        if (!DDS_DynamicData_initialize(&nested_, nullptr, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE)) {
            fail(DDS_ERROR, std::string("Could not bind dynamic_data complex member ") + (name ? name : ""));
        }
        if (DDS_DynamicData_bind_complex_member(&parent_, &nested_, name, name != nullptr ? 0 : id) !=
            DDS_RETCODE_OK) {
            // A constructor that throws gets no destructor call, so the nested sample has to be
            // finalized here.
            DDS_DynamicData_finalize(&nested_);
            fail(DDS_ERROR, std::string("Could not bind dynamic_data complex member ") + (name ? name : ""));
        }
    }
    // Cleans up when an exception passes through the recursion. The unbind result is ignored
    // because a destructor must not throw; the normal path calls unbind() to have a failure
    // reported.
    ~BoundMember()
    {
        if (bound_) {
            DDS_DynamicData_unbind_complex_member(&parent_, &nested_);
        }
        DDS_DynamicData_finalize(&nested_);
    }
    BoundMember(const BoundMember &) = delete;
    BoundMember &operator=(const BoundMember &) = delete;

    DDS_DynamicData &sample() { return nested_; }
    void unbind()
    {
        // Cleared before the call, so that a failed unbind, which throws, is not tried a second
        // time by the destructor.
        bound_ = false;
        if (DDS_DynamicData_unbind_complex_member(&parent_, &nested_) != DDS_RETCODE_OK) {
            fail(DDS_ERROR, std::string("Could not unbind dynamic_data complex member ") + (name_ ? name_ : ""));
        }
    }

private:
    DDS_DynamicData &parent_;
    const char *name_;
    DDS_DynamicData nested_{};
    // Can start as true because the constructor either completes the binding or throws.
    bool bound_ = true;
};

// The text without surrounding blanks (XML element text often carries line breaks).
std::string trimmed(const char *text)
{
    const char *begin = text;
    // The cast matters: isspace is undefined for negative values, which UTF-8 bytes become where
    // char is signed. Text made only of blanks stops at the terminator and gives an empty string.
    while (*begin != '\0' && std::isspace(static_cast<unsigned char>(*begin))) {
        ++begin;
    }
    const char *end = begin + std::strlen(begin);
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) {
        --end;
    }
    return std::string(begin, end);
}

// The whole text as an integer in the base (0: C prefixes); false when anything is left over,
// nothing was read or the value overflows 64 bits.
bool parse_integer(const char *text, int base, std::int64_t &value)
{
    const std::string t = trimmed(text);
    if (t.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, base);
    // The end pointer must have reached the terminator: "12x" stops at x and is refused. With base
    // 0, "0x1F" gives 31 and "010" gives 8; with base 10, "0x1F" stops at x and is refused. The
    // output value is untouched on failure.
    if (errno == ERANGE || end == t.c_str() || *end != '\0') {
        return false;
    }
    value = v;
    return true;
}

// The bounds passed in must lie within the range of T, because the cast alone would wrap silently:
// 40000 would become -25536 as a 16-bit signed value, but with a maximum of 32767 it is refused
// first.
template <typename Set, typename T>
void set_checked(std::int64_t value, std::int64_t min, std::int64_t max, Set set, DDS_DynamicData &sample,
                 const char *name, DDS_DynamicDataMemberId id)
{
    if (value < min || value > max) {
        fail_set(name);
    }
    check(set(&sample, name, name != nullptr ? 0 : id, static_cast<T>(value)), name);
}

void set_wchar(DDS_DynamicData &sample, const char *name, DDS_DynamicDataMemberId id, const char *text)
{
    unsigned long code = 0;
    const char *hex = nullptr;
    if (const char *u = std::strstr(text, "\\u"); u != nullptr) {
        hex = u + 2;
    } else if (const char *x = std::strstr(text, "&#x"); x != nullptr) {
        hex = x + 3;
    }
    if (hex != nullptr) {
        char *end = nullptr;
        errno = 0;
        code = std::strtoul(hex, &end, 16);
        // The isxdigit test refuses blanks and signs, which strtoul would otherwise accept before
        // the digits.
        if (end == hex || errno == ERANGE || !std::isxdigit(static_cast<unsigned char>(*hex))) {
            fail_set(name);
        }
    } else {
        DDS_UnsignedLong point = 0;
        std::size_t consumed = 0;
        // Empty text skips the decoder, leaves the code point at 0 and so stores a NUL character.
        if (*text != '\0' && !QELOsapiUtility_utf8DecodeCodePoint(text, std::strlen(text), &point, &consumed)) {
            fail_utf8(name);
        }
        code = point;
    }
    // A character beyond this, such as U+1F600, would need a surrogate pair and cannot fit in one
    // member.
    if (code > 0xFFFF) {  // one UTF-16 code unit
        fail_set(name);
    }
    check(DDS_DynamicData_set_wchar(&sample, name, name != nullptr ? 0 : id, static_cast<DDS_Wchar>(code)), name);
}

void set_enum(DDS_DynamicData &sample, const char *name, DDS_DynamicDataMemberId id, const char *text)
{
    std::int64_t number = 0;
    // Numeric text is stored as the enum's value after the 32-bit range check only; it is not
    // compared with the enumerators of the type.
    if (parse_integer(text, 10, number)) {
        DynamicDataTransformer::set_dynamic_data_member(sample, DDS_TK_ENUM, name, id, number);
        return;
    }
    const DDS_TypeCode *type = nullptr;
    if (DDS_DynamicData_get_member_type(&sample, &type, name, name != nullptr ? 0 : id) != DDS_RETCODE_OK ||
        type == nullptr) {
        fail_set(name);
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // The text is looked up exactly as given, without trimming. An unknown name shows up as an
    // exception code rather than as a special ordinal.
    const DDS_Long ordinal = DDS_TypeCode_find_enumerator_ordinal(DDS_TypeCode_resolve_alias(type), text, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        fail_set(name);
    }
    check(DDS_DynamicData_set_long(&sample, name, name != nullptr ? 0 : id, ordinal), name);
}

} // namespace

// The common path for JSON integers and for most integer text. Kinds without a case, such as
// boolean, char and string, refuse a number: JSON 1 is not accepted for a boolean member.
void DynamicDataTransformer::set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *name,
                                                     DDS_DynamicDataMemberId id, std::int64_t value)
{
    constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();
    switch (kind) {
    case DDS_TK_SHORT:
        set_checked<decltype(&DDS_DynamicData_set_short), DDS_Short>(value, -32768, 32767, &DDS_DynamicData_set_short,
                                                                     sample, name, id);
        return;
    case DDS_TK_USHORT:
        set_checked<decltype(&DDS_DynamicData_set_ushort), DDS_UnsignedShort>(value, 0, 65535,
                                                                              &DDS_DynamicData_set_ushort, sample,
                                                                              name, id);
        return;
    case DDS_TK_LONG:
    // Enums are stored through the 32-bit signed setter, so they share its range.
    case DDS_TK_ENUM:
        set_checked<decltype(&DDS_DynamicData_set_long), DDS_Long>(value, I32_MIN, I32_MAX, &DDS_DynamicData_set_long,
                                                                   sample, name, id);
        return;
    case DDS_TK_ULONG:
        set_checked<decltype(&DDS_DynamicData_set_ulong), DDS_UnsignedLong>(value, 0, 0xFFFFFFFFll,
                                                                            &DDS_DynamicData_set_ulong, sample, name,
                                                                            id);
        return;
    case DDS_TK_OCTET:
        set_checked<decltype(&DDS_DynamicData_set_octet), DDS_Octet>(value, 0, 255, &DDS_DynamicData_set_octet,
                                                                     sample, name, id);
        return;
    case DDS_TK_UINT8:
        set_checked<decltype(&DDS_DynamicData_set_uint8), DDS_UInt8>(value, 0, 255, &DDS_DynamicData_set_uint8,
                                                                     sample, name, id);
        return;
    case DDS_TK_INT8:
        set_checked<decltype(&DDS_DynamicData_set_int8), DDS_Int8>(value, -128, 127, &DDS_DynamicData_set_int8,
                                                                   sample, name, id);
        return;
    case DDS_TK_LONGLONG:
        // No range check is needed, since the parameter already has the full 64-bit signed range.
        check(DDS_DynamicData_set_longlong(&sample, name, name != nullptr ? 0 : id, value), name);
        return;
    case DDS_TK_ULONGLONG:
        // The parameter is signed, so values above 9223372036854775807 can be stored only through
        // the text overload.
        if (value < 0) {
            fail_set(name);
        }
        check(DDS_DynamicData_set_ulonglong(&sample, name, name != nullptr ? 0 : id,
                                            static_cast<DDS_UnsignedLongLong>(value)),
              name);
        return;
    case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE:
        // Large integers lose precision here: 9007199254740993 becomes 9007199254740992 as a
        // double.
        set_dynamic_data_member(sample, kind, name, id, static_cast<double>(value));
        return;
    default:
        fail_set(name);
    }
}

// Serves only the two floating-point kinds. JSON 3.0 for an integer member is refused, even though
// it has no fraction.
void DynamicDataTransformer::set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *name,
                                                     DDS_DynamicDataMemberId id, double value)
{
    const DDS_DynamicDataMemberId member_id = name != nullptr ? 0 : id;
    if (kind == DDS_TK_FLOAT) {
        // A finite value such as 1e39 does not fit a float and is refused. Infinities and NaN
        // pass, because float can represent them.
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
            fail_set(name);
        }
        check(DDS_DynamicData_set_float(&sample, name, member_id, static_cast<DDS_Float>(value)), name);
    } else if (kind == DDS_TK_DOUBLE) {
        check(DDS_DynamicData_set_double(&sample, name, member_id, value), name);
    } else {
        fail_set(name);
    }
}

void DynamicDataTransformer::set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *name,
                                                     DDS_DynamicDataMemberId id, const char *text)
{
    const DDS_DynamicDataMemberId member_id = name != nullptr ? 0 : id;
    std::int64_t number = 0;
    switch (kind) {
    case DDS_TK_SHORT:
    case DDS_TK_USHORT:
    case DDS_TK_ULONG:
    case DDS_TK_OCTET:
    case DDS_TK_UINT8:
    case DDS_TK_INT8:
    case DDS_TK_LONG:
        // DDS_TK_LONG reads decimal only, while the other kinds here also accept C prefixes: "010"
        // is 10 for a long but 8 for a short.
        if (!parse_integer(text, kind == DDS_TK_LONG ? 10 : 0, number)) {
            fail_set(name);
        }
        set_dynamic_data_member(sample, kind, name, id, number);
        return;
    case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: {
        DDS_Double value = 0;
        if (!QELOsapiUtility_strtod(trimmed(text).c_str(), &value)) {
            fail_set(name);
        }
        // Goes through the double overload so that a float member gets its range check.
        set_dynamic_data_member(sample, kind, name, id, static_cast<double>(value));
        return;
    }
    case DDS_TK_BOOLEAN: {
        // Text other than "1" or "true" in any letter case stores false instead of being refused,
        // so "yes" gives false.
        const bool value = std::strcmp(text, "1") == 0 || strcasecmp(text, "true") == 0;
        check(DDS_DynamicData_set_boolean(&sample, name, member_id, value ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE),
              name);
        return;
    }
    case DDS_TK_CHAR:
        // Stores the first byte; for empty text that is the terminator, so the member becomes NUL.
        check(DDS_DynamicData_set_char(&sample, name, member_id, static_cast<DDS_Char>(text[0])), name);
        return;
    case DDS_TK_ENUM:
        set_enum(sample, name, id, text);
        return;
    case DDS_TK_STRING:
        check(DDS_DynamicData_set_string(&sample, name, member_id, text), name);
        return;
    case DDS_TK_LONGLONG: {
        DDS_LongLong value = 0;
        if (!QELOsapiUtility_strtoll(trimmed(text).c_str(), &value)) {
            fail_set(name);
        }
        check(DDS_DynamicData_set_longlong(&sample, name, member_id, value), name);
        return;
    }
    case DDS_TK_ULONGLONG: {
        DDS_UnsignedLongLong value = 0;
        const std::string t = trimmed(text);
        // The minus sign is refused up front because standard unsigned parsing accepts it and
        // wraps: "-1" would become 18446744073709551615.
        if (t.empty() || t[0] == '-' || !QELOsapiUtility_strtoull(t.c_str(), &value)) {
            fail_set(name);
        }
        check(DDS_DynamicData_set_ulonglong(&sample, name, member_id, value), name);
        return;
    }
    case DDS_TK_LONGDOUBLE:
        // Unlike the default branch this does not fail the request: the member keeps its value and
        // the walk goes on. The name can come from client text, so it is escaped for the log.
        TAMSEL_LOG_WARN(&log::ANY_s,
                        (" DDS_LongDouble is unsupported. Invalid member: " + log_escape(label(name)) + "\n").c_str());
        return;
    case DDS_TK_WCHAR:
        set_wchar(sample, name, id, text);
        return;
    case DDS_TK_WSTRING:
        set_wstring(sample, name, id, text);
        return;
    default:
        fail_set(name);
    }
}

void DynamicDataTransformer::set_wstring(DDS_DynamicData &sample, const char *name, DDS_DynamicDataMemberId id,
                                         const char *utf8)
{
    std::size_t units = 0;
    // The first pass has no buffer and only measures how many UTF-16 units are needed; the second
    // one converts.
    if (!QELOsapiUtility_utf8ToUtf16(utf8, nullptr, 0, &units)) {
        fail_utf8(name);
    }
    // One zeroed unit more than measured leaves room for the terminator.
    std::vector<DDS_UnsignedShort> utf16(units + 1, 0);
    if (!QELOsapiUtility_utf8ToUtf16(utf8, utf16.data(), utf16.size(), &units)) {
        fail_utf8(name);
    }
    // Copies unit by unit, because DDS_Wchar need not have the width of a UTF-16 unit. A character
    // outside the 16-bit range stays two elements, its surrogate pair.
    std::vector<DDS_Wchar> wide(utf16.begin(), utf16.end());
    check(DDS_DynamicData_set_wstring(&sample, name, name != nullptr ? 0 : id, wide.data()), name);
}

// The role of `sample` depends on the value: for an object or array it is the already bound
// target, and the name serves only error messages; for a scalar it is the container, and the name
// or id selects the member in it.
void DynamicDataTransformer::parse_json_node(DDS_DynamicData &sample, const json_value *value, const char *name,
                                             DDS_DynamicDataMemberId id, DDS_TCKind kind)
{
    if (value == nullptr) {
        fail_set(name);
    }
    switch (value->type) {
    case json_object:
    case json_array: {
        // An aggregate value fills the aggregate `sample`; a scalar target cannot take one.
        if (!is_complex(kind)) {
            fail_set(name);
        }
        const bool object = value->type == json_object;
        const unsigned int count = object ? value->u.object.length : value->u.array.length;
        for (unsigned int i = 0; i < count; ++i) {
            const char *member_name = object ? value->u.object.values[i].name : nullptr;
            // JSON index 0 becomes member id 1. An array given for a structure addresses the
            // structure's members by id in the same way.
            const DDS_DynamicDataMemberId member_id = object ? 0 : static_cast<DDS_DynamicDataMemberId>(i + 1);
            const json_value *member_value = object ? value->u.object.values[i].value : value->u.array.values[i];
            const DDS_TCKind mkind = member_kind(sample, member_name, member_id);
            if (is_complex(mkind)) {
                BoundMember bound(sample, member_name, member_id);
                // A JSON null for a complex member returns at once from this call, so the member
                // is bound and unbound without a change.
                parse_json_node(bound.sample(), member_value, member_name, member_id, mkind);
                // Unbinds before the next sibling is looked up, and explicitly, so that a failure
                // to write back is reported.
                bound.unbind();
            } else {
                // Also reached when an object or array is given for a scalar member; the
                // is_complex test in the nested call then refuses it.
                parse_json_node(sample, member_value, member_name, member_id, mkind);
            }
        }
        return;
    }
    case json_integer:
        set_dynamic_data_member(sample, kind, name, id, static_cast<std::int64_t>(value->u.integer));
        return;
    case json_double:
        set_dynamic_data_member(sample, kind, name, id, value->u.dbl);
        return;
    case json_string:
        if (std::strlen(value->u.string.ptr) != value->u.string.length) {
            fail_set(name);  // an embedded NUL would cut the text short
        }
        // Strings are converted to the target kind, so "42" is accepted for a long member.
        set_dynamic_data_member(sample, kind, name, id, value->u.string.ptr);
        return;
    case json_boolean:
        // JSON true and false fit only boolean members; they are not turned into 1 and 0 for
        // numeric ones.
        if (kind != DDS_TK_BOOLEAN) {
            fail_set(name);
        }
        check(DDS_DynamicData_set_boolean(&sample, name, name != nullptr ? 0 : id,
                                          value->u.boolean ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE),
              name);
        return;
    case json_null:
        return;
    default:
        fail_set(name);
    }
}

void DynamicDataTransformer::parse_xml_node(DDS_DynamicData &sample, const rapidxml::xml_node<char> *node,
                                            DDS_TCKind kind)
{
    if (node == nullptr) {
        fail(INVALID_INPUT, "Error setting dynamic data member " + label(nullptr));
    }
    // Member ids start at 1, so with two "item" children the second one addresses element 2.
    DDS_DynamicDataMemberId position = 1;
    for (const rapidxml::xml_node<char> *child = node->first_node(); child != nullptr;
         child = child->next_sibling(), ++position) {
        if (child->type() != rapidxml::node_element) {
            continue;
        }
        // Collection elements are "item" elements, or "websocket_elem" in translated websocket messages.
        const bool by_position = kind != DDS_TK_UNION && (std::strcmp(child->name(), "item") == 0 ||
                                                         std::strcmp(child->name(), "websocket_elem") == 0);
        // A union is exempt from positional addressing because "item" can be the name of one of
        // its branches; there the element name is used as it stands.
        const char *member_name = by_position ? nullptr : child->name();
        const DDS_DynamicDataMemberId member_id = by_position ? position : 0;
        const DDS_TCKind mkind = member_kind(sample, member_name, member_id);
        if (is_complex(mkind)) {
            BoundMember bound(sample, member_name, member_id);
            parse_xml_node(bound.sample(), child, mkind);
            bound.unbind();
        } else {
            // An empty element yields empty text, which a string member stores and a numeric
            // member refuses.
            set_dynamic_data_member(sample, mkind, member_name, member_id, child->value());
        }
    }
}

// Counts brackets in one linear pass and does not validate; malformed text is left to the parser.
// Objects and arrays share one counter.
void DynamicDataTransformer::check_json_depth(const char *text, std::size_t length)
{
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that an escaped quote does not end the string and
            // expose brackets inside it to the count.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // 64 open levels pass; the bracket that would open the 65th throws.
            if (++depth > SAMPLE_MAX_DEPTH) {
                fail(INVALID_INPUT, " The body nests deeper than 64 levels");
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

void DynamicDataTransformer::parse_xml(rapidxml::xml_document<char> &document, std::vector<char> &storage,
                                       const char *text)
{
    const std::size_t length = std::strlen(text);
    check_xml_depth(text, length);
    // The parser writes into its input, hence the private copy; the extra 1 takes the terminator
    // along. The vector must not be resized or destroyed while the document is in use.
    storage.assign(text, text + length + 1);
    document.parse<rapidxml::parse_validate_closing_tags>(storage.data());
}

void DynamicDataTransformer::check_xml_depth(const char *text, std::size_t length)
{
    auto skip_to = [&](std::size_t from, const char *end_mark) {
        const std::string_view rest(text + from, length - from);
        const std::size_t at = rest.find(end_mark);
        // Gives the index just past the mark, or the text length when the mark is missing, which
        // ends the scan.
        return at == std::string_view::npos ? length : from + at + std::strlen(end_mark);
    };
    int depth = 0;
    std::size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        const std::string_view at(text + i, length - i);
        // The order of the tests matters: comments and CDATA also begin with "<!" but may contain
        // ">", so they must be recognized before the general case.
        if (at.starts_with("<!--")) {
            i = skip_to(i, "-->");
        } else if (at.starts_with("<![CDATA[")) {
            i = skip_to(i, "]]>");
        } else if (at.starts_with("<?")) {
            i = skip_to(i, "?>");
        } else if (at.starts_with("<!")) {
            i = skip_to(i, ">");
        } else if (at.starts_with("</")) {
            --depth;
            i = skip_to(i, ">");
        } else {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < length; ++j) {
                // Inside quotes only the matching quote counts, so in <a b="x>y"> the first ">"
                // does not end the tag.
                if (quote != 0) {
                    if (text[j] == quote) {
                        quote = 0;
                    }
                } else if (text[j] == '"' || text[j] == '\'') {
                    quote = text[j];
                } else if (text[j] == '>') {
                    break;
                }
            }
            // An element such as <a/> has no closing tag to lower the depth again, so it must not
            // raise it. For a tag cut off by the end of the text, j equals length and the tag
            // counts as an opening one.
            const bool empty_element = j < length && text[j - 1] == '/';
            if (!empty_element && ++depth > SAMPLE_MAX_DEPTH) {
                fail(INVALID_INPUT, " The body nests deeper than 64 levels");
            }
            // After a cut-off tag this passes the length, and the loop ends.
            i = j + 1;
        }
    }
}

} // namespace qel::tamsel::wrapper
