// The conversion table of the assign transformation. Every source value has a defined result:
// integers are widened by sign (signed kinds) or by zero (unsigned kinds) and narrowed by
// keeping the low bits; floating-point values are truncated toward zero with NaN giving 0 and
// the 64-bit range saturating before the low bits are taken; text is read in base ten.
#include "conversion.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tolvane {
namespace {

// Stores a tagged source value in a destination member of a possibly different kind. assignValue
// picks the setter by destination kind and obtains the value from a converter. Most converters
// first reduce the source kind to one of these groups, which says which field of the value holds
// the data, while toText looks at the exact kind because members of one group can print
// differently. The two saturating functions are also used by the arithmetic transformation. No
// state is kept between calls.
enum class Group { Signed, Unsigned, Floating, Boolean, Text, None };

// Must agree with the fields that readSource fills: char is signed here, while octet and wide char
// are unsigned. Kinds not listed become None, which assignValue refuses.
Group groupOf(DDS_TCKind kind)
{
    switch (kind) {
    case DDS_TK_SHORT:
    case DDS_TK_LONG:
    case DDS_TK_ENUM:
    case DDS_TK_CHAR:
    case DDS_TK_INT8:
    case DDS_TK_LONGLONG:
        return Group::Signed;
    case DDS_TK_USHORT:
    case DDS_TK_WCHAR:
    case DDS_TK_ULONG:
    case DDS_TK_OCTET:
    case DDS_TK_UINT8:
    case DDS_TK_ULONGLONG:
        return Group::Unsigned;
    case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE:
        return Group::Floating;
    case DDS_TK_BOOLEAN:
        return Group::Boolean;
    case DDS_TK_STRING:
        return Group::Text;
    default:
        return Group::None;
    }
}

// The leading base-ten integer of a text, 0 when there is none.
int64_t textToSigned(const char *text)
{
    // Stops at the first character that does not fit, so "12.9" gives 12. A number beyond 64 bits
    // is clamped to the nearest limit.
    return std::strtoll(text, nullptr, 10);
}

uint64_t textToUnsigned(const char *text)
{
    // A minus sign is accepted and wraps around: "-1" gives 18446744073709551615.
    return std::strtoull(text, nullptr, 10);
}

// The text read as scanf reads a floating-point number; 0 when there is none.
double textToDouble(const char *text)
{
    double d = 0;
    // sscanf returns 1 only if it read a number, and ignores what follows: "3.5 kg" gives 3.5.
    return std::sscanf(text, "%lf", &d) == 1 ? d : 0.0;
}

// Reads straight into a float, so the text does not pass through a double first.
float textToFloat(const char *text)
{
    float f = 0;
    return std::sscanf(text, "%f", &f) == 1 ? f : 0.0f;
}

// The value as 64 bits for an integer destination; `unsignedWide` for unsigned long long, where
// floating-point values and texts are read as unsigned.
uint64_t integerBits(const Value &v, bool unsignedWide)
{
    switch (groupOf(v.kind)) {
    case Group::Signed:
        // The cast keeps the two's complement bits, so -1 becomes all ones and narrows back to -1
        // in a smaller signed type. For larger values the low bits remain: 70000 stored in a short
        // becomes 70000 - 65536 = 4464.
        return static_cast<uint64_t>(v.s);
    case Group::Unsigned:
        return v.u;
    case Group::Floating:
        // The choice matters above the signed range: 1e19 fits in an unsigned 64-bit integer, but
        // the signed path would stop at 9223372036854775807.
        return unsignedWide ? saturatedUnsigned(v.d) : static_cast<uint64_t>(saturatedSigned(v.d));
    case Group::Boolean:
        return v.b ? 1u : 0u;
    case Group::Text:
        return unsignedWide ? textToUnsigned(v.text) : static_cast<uint64_t>(textToSigned(v.text));
    case Group::None:
        break;
    }
    return 0;
}

double toDouble(const Value &v)
{
    switch (groupOf(v.kind)) {
    case Group::Signed:
        // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(v.s);
    case Group::Unsigned:
        return static_cast<double>(v.u);
    case Group::Floating:
        return v.d;
    case Group::Boolean:
        return v.b ? 1.0 : 0.0;
    case Group::Text:
        return textToDouble(v.text);
    case Group::None:
        break;
    }
    return 0;
}

float toFloat(const Value &v)
{
    switch (groupOf(v.kind)) {
    case Group::Signed:
        return static_cast<float>(v.s);
    case Group::Unsigned:
        return static_cast<float>(v.u);
    case Group::Floating:
        // A double beyond the float range becomes an infinity of its sign.
        if (std::isfinite(v.d) && std::fabs(v.d) > FLT_MAX) {
            // Converting a finite double outside the float range is undefined in C++, so the
            // infinity is chosen explicitly. NaN and infinities fail the test above and go through
            // the plain cast.
            return v.d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        }
        return static_cast<float>(v.d);
    case Group::Boolean:
        return v.b ? 1.0f : 0.0f;
    case Group::Text:
        return textToFloat(v.text);
    case Group::None:
        break;
    }
    return 0;
}

// Only the beginning has to match, so text after the prefix is ignored.
bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool toBoolean(const Value &v)
{
    switch (groupOf(v.kind)) {
    case Group::Boolean:
        return v.b;
    case Group::Text:
        if (startsWith(v.text, "true") || startsWith(v.text, "TRUE")) {
            return true;
        }
        if (startsWith(v.text, "false") || startsWith(v.text, "FALSE")) {
            return false;
        }
        // Text that matches neither word is read as a number, truncated, and judged by its low
        // byte: "2" is true, while "0.5" and "abc" are false. "True" in mixed case matches no
        // prefix and also gives 0.
        return (static_cast<uint64_t>(saturatedSigned(textToDouble(v.text))) & 0xFFu) != 0;
    default:
        // Only the low byte decides, as if the value were first narrowed to 8 bits: 257 is true,
        // but 256 and 0.5 are false.
        return (integerBits(v, false) & 0xFFu) != 0;
    }
}

// The text of a value for a string destination; null when it cannot be formatted. Integer
// and floating-point texts hold at most 30 characters.
const char *toText(const Value &v, char (&buffer)[31])
{
    // The result may point into the source value, to a constant or into the caller's buffer, so it
    // must be used before the buffer or the source goes away.
    int n = 0;
    switch (v.kind) {
    case DDS_TK_STRING:
        return v.text;
    case DDS_TK_BOOLEAN:
        return v.b ? "true" : "false";
    case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE:
        // Six decimals are written: 2.5 becomes "2.500000". Longer text is cut to fit the buffer;
        // 1e30 has 31 digits before the point, of which the first 30 are kept.
        n = std::snprintf(buffer, sizeof buffer, "%f", v.d);
        break;
    case DDS_TK_CHAR:
        // A char is written as the character itself, so 65 gives "A"; the zero char gives empty
        // text.
        n = std::snprintf(buffer, sizeof buffer, "%c", static_cast<char>(v.s));
        break;
    case DDS_TK_SHORT:
    case DDS_TK_LONG:
    case DDS_TK_ENUM:
    case DDS_TK_INT8:
        n = std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v.s));
        break;
    case DDS_TK_OCTET:
    case DDS_TK_WCHAR:
        // An octet or wide char is written as its number, so 65 gives "65".
        n = std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v.u));
        break;
    case DDS_TK_UINT8:
        n = std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(v.u));
        break;
    case DDS_TK_USHORT:
    case DDS_TK_ULONG:
    case DDS_TK_ULONGLONG:
        n = std::snprintf(buffer, sizeof buffer, "%" PRIu64, v.u);
        break;
    case DDS_TK_LONGLONG:
        n = std::snprintf(buffer, sizeof buffer, "%" PRId64, v.s);
        break;
    default:
        return nullptr;
    }
    // snprintf returns a negative number only on an error. A text that was cut short returns its
    // full length and is still accepted.
    return n < 0 ? nullptr : buffer;
}

}  // namespace

int64_t saturatedSigned(double d)
{
    // NaN has to be handled first: each comparison below would be false for it, and the final cast
    // would be undefined.
    if (std::isnan(d)) {
        return 0;
    }
    // The limit is 2^63, which a double holds exactly, whereas the largest int64_t would round up
    // to it; hence >= here. The lower limit -2^63 is itself a valid result, so that test is a
    // strict <.
    if (d >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (d < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(d);
}

uint64_t saturatedUnsigned(double d)
{
    // Values between -1 and 0 are left to the cast, which truncates them to 0. From -1 downwards
    // the cast would be undefined, so 0 is returned here.
    if (std::isnan(d) || d <= -1.0) {
        return 0;
    }
    if (d >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(d);
}

// Returns true only if a setter ran and reported success. The container must be the one that
// directly holds the member.
bool assignValue(DDS_DynamicData *c, const char *member, DDS_TCKind destination, const Value &v)
{
    // Without this test, an unsupported source would reach the converters and be stored as 0.
    if (groupOf(v.kind) == Group::None) {
        return false;
    }
    const DDS_DynamicDataMemberId id = DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED;
    // This starting value makes the function return false for a destination without a case below,
    // and for a text that could not be formatted.
    DDS_ReturnCode_t rc = DDS_RETCODE_UNSUPPORTED;
    switch (destination) {
    case DDS_TK_SHORT:
        rc = DDS_DynamicData_set_short(c, member, id, static_cast<DDS_Short>(integerBits(v, false)));
        break;
    case DDS_TK_USHORT:
        rc = DDS_DynamicData_set_ushort(c, member, id, static_cast<DDS_UnsignedShort>(integerBits(v, false)));
        break;
    case DDS_TK_LONG:
    case DDS_TK_ENUM:
        rc = DDS_DynamicData_set_long(c, member, id, static_cast<DDS_Long>(integerBits(v, false)));
        break;
    case DDS_TK_WCHAR:
        rc = DDS_DynamicData_set_wchar(c, member, id, static_cast<DDS_Wchar>(integerBits(v, false) & 0xFFFFu));
        break;
    case DDS_TK_OCTET:
        rc = DDS_DynamicData_set_octet(c, member, id, static_cast<DDS_Octet>(integerBits(v, false)));
        break;
    case DDS_TK_INT8:
        rc = DDS_DynamicData_set_int8(c, member, id, static_cast<DDS_Int8>(integerBits(v, false)));
        break;
    case DDS_TK_UINT8:
        rc = DDS_DynamicData_set_uint8(c, member, id, static_cast<DDS_UInt8>(integerBits(v, false)));
        break;
    case DDS_TK_ULONG:
        rc = DDS_DynamicData_set_ulong(c, member, id, static_cast<DDS_UnsignedLong>(integerBits(v, false)));
        break;
    case DDS_TK_LONGLONG:
        rc = DDS_DynamicData_set_longlong(c, member, id, static_cast<DDS_LongLong>(integerBits(v, false)));
        break;
    case DDS_TK_ULONGLONG:
        // The only destination that asks for the unsigned reading of floating-point values and
        // texts.
        rc = DDS_DynamicData_set_ulonglong(c, member, id, static_cast<DDS_UnsignedLongLong>(integerBits(v, true)));
        break;
    case DDS_TK_CHAR:
        rc = DDS_DynamicData_set_char(c, member, id, static_cast<DDS_Char>(integerBits(v, false)));
        break;
    case DDS_TK_FLOAT:
        rc = DDS_DynamicData_set_float(c, member, id, toFloat(v));
        break;
    case DDS_TK_DOUBLE:
        rc = DDS_DynamicData_set_double(c, member, id, toDouble(v));
        break;
    case DDS_TK_BOOLEAN:
        rc = DDS_DynamicData_set_boolean(c, member, id, toBoolean(v) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        break;
    case DDS_TK_STRING: {
        // Room for 30 characters and the terminator. It is declared in this block because the text
        // may point into it until the setter returns.
        char buffer[31];
        const char *text = toText(v, buffer);
        if (text != nullptr) {
            rc = DDS_DynamicData_set_string(c, member, id, text);
        }
        break;
    }
    default:
        break;
    }
    return rc == DDS_RETCODE_OK;
}

}  // namespace tolvane
