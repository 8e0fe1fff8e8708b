// DDS strings, REDAString helpers and bounded string functions.
#include "vesk/core/string_util.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <strings.h>
#include <vector>

#include "vesk/core/log.h"

namespace {

#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_STRING, &QEL_LOG_BAD_PARAMETER_s, what)

const char *skipBlanks(const char *s)
{
    // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F
    // can have.
    while (*s != '\0' && isspace(static_cast<unsigned char>(*s))) {
        ++s;
    }
    return s;
}

// Used on the text after a number, so "12 " passes and "12x" does not; an empty rest counts as
// blank.
bool onlyBlanks(const char *s)
{
    return *skipBlanks(s) == '\0';
}

// Strict signed conversion: decimal or 0x hexadecimal, blanks around, whole text used.
bool parseSigned(const char *s, long long min, long long max, long long *out)
{
    if (s == nullptr) {
        return false;
    }
    const char *p = skipBlanks(s);
    if (*p == '\0') {
        return false;
    }
    // strtoll reports overflow through errno but does not reset it on success, so an old ERANGE
    // would otherwise make a good number fail.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(p, &end, 0);
    // end == p means that no digit was read. ERANGE must be tested besides the limits, because an
    // overflowing text returns LLONG_MAX or LLONG_MIN, which the widest limits would accept.
    if (end == p || errno == ERANGE || !onlyBlanks(end) || v < min || v > max) {
        return false;
    }
    // strtoll with base 0 reads a leading 0 as octal: refuse "012"-style octal to avoid surprises
    const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (digits[0] == '0' && isdigit(static_cast<unsigned char>(digits[1]))) {
        errno = 0;
        // The same text is read again in base 10, so "012" gives 12 and not the octal 10 of the
        // first pass. "0x1F" does not come here, since x is not a digit.
        v = strtoll(p, &end, 10);
        if (errno == ERANGE || !onlyBlanks(end) || v < min || v > max) {
            return false;
        }
    }
    *out = v;
    return true;
}

// Unsigned counterpart of parseSigned. It picks the base itself, so a leading zero stays decimal
// ("012" is 12) and only an 0x prefix selects hexadecimal.
bool parseUnsigned(const char *s, unsigned long long max, unsigned long long *out)
{
    if (s == nullptr) {
        return false;
    }
    const char *p = skipBlanks(s);
    // A minus sign must be refused by hand: strtoull accepts "-1" and returns it wrapped to the
    // largest value.
    if (*p == '\0' || *p == '-') {
        return false;
    }
    errno = 0;
    char *end = nullptr;
    const char *digits = (*p == '+') ? p + 1 : p;
    int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    unsigned long long v = strtoull(p, &end, base);
    if (end == p || errno == ERANGE || !onlyBlanks(end) || v > max) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace

extern "C" {

/* The DDS string functions are also defined by the type system's sequence support, which is built
 * into the same library; these definitions are weak so that either one serves (both use plain
 * malloc/free, so strings from either are interchangeable). */
#define VESK_WEAK __attribute__((weak))

VESK_WEAK VESKCORE_API char *DDS_String_alloc(size_t length)
{
    // length + 1 would wrap to 0 here and yield a block without room for the terminator.
    if (length == SIZE_MAX) {
        logBad("length");
        return nullptr;
    }
    // Zeroed memory makes the new block a valid empty string, with room for length characters and
    // the terminator. The caller releases it with DDS_String_free.
    char *s = static_cast<char *>(calloc(length + 1, 1));
    if (s == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(length));
    }
    return s;
}

// Null gives null without a log entry, so a null result means an error only if s was not null.
VESK_WEAK VESKCORE_API char *DDS_String_dup(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    const size_t len = strlen(s);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(len));
        return nullptr;
    }
    memcpy(copy, s, len + 1);
    return copy;
}

VESK_WEAK VESKCORE_API void DDS_String_free(char *s)
{
    free(s);
}

// Makes *string_ptr own a fresh copy of new_value and frees what it owned before, so *string_ptr
// must be null or a malloc-family pointer. Null is returned both when new_value is null, which
// clears the string, and when memory runs out.
VESK_WEAK VESKCORE_API char *DDS_String_replace(char **string_ptr, const char *new_value)
{
    if (string_ptr == nullptr) {
        logBad("string_ptr");
        return nullptr;
    }
    if (new_value == nullptr) {
        free(*string_ptr);
        *string_ptr = nullptr;
        return nullptr;
    }
    // Replacing a string by itself must stop here, as the existing block already holds the value.
    if (*string_ptr == new_value) {
        return *string_ptr;
    }
    const size_t len = strlen(new_value);
    char *copy = static_cast<char *>(malloc(len + 1));
    // The old string is still in place at this point, so a failed allocation loses nothing.
    if (copy == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(len));
        return nullptr;
    }
    memcpy(copy, new_value, len + 1);  // copy first: new_value may point into the old string
    free(*string_ptr);
    *string_ptr = copy;
    return copy;
}

// Returns what fnmatch returns: 0 for a match and nonzero otherwise. Null arguments are logged and
// count as no match.
VESKCORE_API int REDAString_fnmatch(const char *pattern, const char *string, int flags)
{
    if (pattern == nullptr || string == nullptr) {
        logBad(pattern == nullptr ? "pattern" : "string");
        return FNM_NOMATCH;
    }
    // Each flag is translated separately, so the REDA_STRING_FNM_ values need not equal those of
    // the platform's fnmatch.h; unknown bits are dropped.
    int f = 0;
    if (flags & REDA_STRING_FNM_NOESCAPE) f |= FNM_NOESCAPE;
    if (flags & REDA_STRING_FNM_PATHNAME) f |= FNM_PATHNAME;
    if (flags & REDA_STRING_FNM_PERIOD) f |= FNM_PERIOD;
    if (flags & REDA_STRING_FNM_CASEFOLD) f |= FNM_CASEFOLD;
    return fnmatch(pattern, string, f);
}

// Walks a comma-separated list and stops at the first pattern that matches name. For "a* , b" the
// patterns tried are "a*" and "b", because blanks around an element are trimmed.
VESKCORE_API DDS_Boolean REDAString_hasMatchingElement(const char *patternList, const char *name)
{
    if (patternList == nullptr || name == nullptr) {
        logBad(patternList == nullptr ? "pattern list" : "name");
        return DDS_BOOLEAN_FALSE;
    }
    const char *p = patternList;
    std::string element;
    while (true) {
        const char *comma = strchr(p, ',');
        const char *end = comma != nullptr ? comma : p + strlen(p);
        const char *b = p;
        while (b < end && isspace(static_cast<unsigned char>(*b))) ++b;
        const char *e = end;
        while (e > b && isspace(static_cast<unsigned char>(e[-1]))) --e;
        // Elements that are empty after trimming are skipped, so "a,,b" has two patterns and an
        // empty list matches no name.
        if (e > b) {
            // fnmatch needs a terminated string, while the element ends at a comma or blank inside
            // the list.
            element.assign(b, static_cast<size_t>(e - b));
            if (fnmatch(element.c_str(), name, 0) == 0) {
                return DDS_BOOLEAN_TRUE;
            }
        }
        if (comma == nullptr) {
            break;
        }
        p = comma + 1;
    }
    return DDS_BOOLEAN_FALSE;
}

// Tells whether s holds an unescaped *, ? or [. A backslash hides the character after it, so "a\*"
// is no pattern but "a\\*" is one: the first backslash hides the second and the star counts.
VESKCORE_API DDS_Boolean REDAString_isPattern(const char *s)
{
    if (s == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (const char *p = s; *p != '\0'; ++p) {
        if (*p == '\\') {
            // A lone backslash at the end has nothing to hide; stepping over it would carry p past
            // the terminator.
            if (p[1] == '\0') break;
            ++p;
            continue;
        }
        if (*p == '*' || *p == '?' || *p == '[') {
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

// Symmetric in a and b: either side may be the pattern, and the other is then matched as a plain
// name.
VESKCORE_API DDS_Boolean REDAString_partitionElementsMatch(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        logBad("partition name");
        return DDS_BOOLEAN_FALSE;
    }
    // Equal texts match before patterns are looked at, so "A*" matches "A*" although two different
    // patterns do not match each other.
    if (strcmp(a, b) == 0) {
        return DDS_BOOLEAN_TRUE;
    }
    const bool pa = REDAString_isPattern(a);
    const bool pb = REDAString_isPattern(b);
    if (pa && pb) {
        return DDS_BOOLEAN_FALSE;
    }
    if (pa) {
        return fnmatch(a, b, 0) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    if (pb) {
        return fnmatch(b, a, 0) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_FALSE;
}

// Two lists match as soon as one element of a matches one of b, at a cost of up to aCount * bCount
// comparisons. Null elements are passed over.
VESKCORE_API DDS_Boolean REDAString_partitionListsMatch(const char *const *a, int aCount, const char *const *b,
                                                        int bCount)
{
    static const char *const defaultPartition[] = {""};
    if ((aCount > 0 && a == nullptr) || (bCount > 0 && b == nullptr) || aCount < 0 || bCount < 0) {
        logBad("partition list");
        return DDS_BOOLEAN_FALSE;
    }
    // A list of count 0 is replaced by the one-element default list, so its array may be null, and
    // two such lists match each other.
    if (aCount == 0) {
        a = defaultPartition;
        aCount = 1;
    }
    if (bCount == 0) {
        b = defaultPartition;
        bCount = 1;
    }
    for (int i = 0; i < aCount; ++i) {
        for (int j = 0; j < bCount; ++j) {
            if (a[i] != nullptr && b[j] != nullptr && REDAString_partitionElementsMatch(a[i], b[j])) {
                return DDS_BOOLEAN_TRUE;
            }
        }
    }
    return DDS_BOOLEAN_FALSE;
}

// Counts the fewest insertions, deletions and substitutions that turn a into b, comparing bytes
// and respecting case. Two rows are enough, since a cell depends on its own row and the one above;
// memory grows with the length of b.
VESKCORE_API int REDAString_editDistance(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    const size_t n = strlen(a);
    const size_t m = strlen(b);
    std::vector<int> prev(m + 1), cur(m + 1);
    // Row 0: reaching the first j characters of b from an empty string takes j insertions.
    for (size_t j = 0; j <= m; ++j) prev[j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i) {
        cur[0] = static_cast<int>(i);
        for (size_t j = 1; j <= m; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three choices are deletion, insertion, and substitution or match. For "cat" and
            // "cut" the middle letters differ, so the diagonal adds 1 there and 0 elsewhere, and
            // the distance is 1.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        std::swap(prev, cur);
    }
    // The swap after each row leaves the finished one in prev; with an empty a the loop does not
    // run and the result is m.
    return prev[m];
}

// Returns true for an exact match alone; otherwise the optional outputs tell which valid name is
// nearest, for instance to suggest it.
VESKCORE_API DDS_Boolean REDAString_validateName(const char *name, const char *const *validNames,
                                                 int *closestIndex, int *distance)
{
    if (closestIndex != nullptr) *closestIndex = -1;
    if (distance != nullptr) *distance = INT_MAX;
    if (name == nullptr || validNames == nullptr) {
        logBad(name == nullptr ? "name" : "valid names");
        return DDS_BOOLEAN_FALSE;
    }
    int best = -1;
    int bestDistance = INT_MAX;
    // validNames has no count: a null or an empty entry ends it.
    for (int i = 0; validNames[i] != nullptr && validNames[i][0] != '\0'; ++i) {
        int d = REDAString_editDistance(name, validNames[i]);
        // The strict comparison keeps the earliest of several equally near names.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
        if (d == 0) {
            break;
        }
    }
    // With no valid names the outputs keep their starting values, -1 and INT_MAX.
    if (best < 0) {
        return DDS_BOOLEAN_FALSE;
    }
    if (closestIndex != nullptr) *closestIndex = best;
    // The sign tells whether name is shorter than the nearest one: "colr" against "color" gives
    // -1, "colour" gives 1. Equal lengths give a positive distance.
    if (distance != nullptr) {
        *distance = strlen(name) < strlen(validNames[best]) ? -bestDistance : bestDistance;
    }
    return bestDistance == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API int REDAString_iCompare(const char *a, const char *b)
{
    // Null sorts before any string and equals another null, so the order stays consistent for
    // sorting.
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    return strcasecmp(a, b);
}

VESKCORE_API int REDAString_inCompare(const char *a, const char *b, size_t n)
{
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    }
    return strncasecmp(a, b, n);
}

// The return value says whether s was understood, and *value carries the answer: "off" returns
// true with *value false. On failure *value is not changed.
VESKCORE_API DDS_Boolean REDAString_strToBoolean(const char *s, DDS_Boolean *value)
{
    static const char *const trueWords[] = {"1", "true", "yes", "on"};
    static const char *const falseWords[] = {"0", "false", "no", "off"};
    if (s == nullptr || value == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const char *b = skipBlanks(s);
    size_t len = strlen(b);
    while (len > 0 && isspace(static_cast<unsigned char>(b[len - 1]))) --len;
    for (const char *w : trueWords) {
        // Both lengths must agree, or a prefix such as "tr" would pass for "true". For " Yes " the
        // trimmed length is 3 and "yes" matches without regard to case.
        if (strlen(w) == len && strncasecmp(b, w, len) == 0) {
            *value = DDS_BOOLEAN_TRUE;
            return DDS_BOOLEAN_TRUE;
        }
    }
    for (const char *w : falseWords) {
        if (strlen(w) == len && strncasecmp(b, w, len) == 0) {
            *value = DDS_BOOLEAN_FALSE;
            return DDS_BOOLEAN_TRUE;
        }
    }
    return DDS_BOOLEAN_FALSE;
}

// The limits are checked while the number is still long long, so "2147483648" is refused instead
// of wrapping in the cast.
VESKCORE_API DDS_Boolean REDAString_strToLong(const char *s, DDS_Long *value)
{
    long long v;
    if (value == nullptr || !parseSigned(s, INT32_MIN, INT32_MAX, &v)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = static_cast<DDS_Long>(v);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDAString_strToUnsignedLong(const char *s, DDS_UnsignedLong *value)
{
    unsigned long long v;
    if (value == nullptr || !parseUnsigned(s, UINT32_MAX, &v)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = static_cast<DDS_UnsignedLong>(v);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDAString_strToUnsignedShort(const char *s, DDS_UnsignedShort *value)
{
    unsigned long long v;
    if (value == nullptr || !parseUnsigned(s, UINT16_MAX, &v)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = static_cast<DDS_UnsignedShort>(v);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDAString_strToLongLong(const char *s, DDS_LongLong *value)
{
    long long v;
    if (value == nullptr || !parseSigned(s, LLONG_MIN, LLONG_MAX, &v)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = v;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDAString_strToUnsignedLongLong(const char *s, DDS_UnsignedLongLong *value)
{
    unsigned long long v;
    if (value == nullptr || !parseUnsigned(s, ULLONG_MAX, &v)) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = v;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDAString_strToDouble(const char *s, DDS_Double *value)
{
    return QELOsapiUtility_strtod(s, value);
}

// Finds the first occurrence of needle that does not start on an escaped character. In "a\,b,c" a
// search for "," skips the backslash with its comma and returns the one at index 4.
VESKCORE_API const char *REDAString_findUnescaped(const char *haystack, const char *needle)
{
    if (haystack == nullptr || needle == nullptr || needle[0] == '\0') {
        return nullptr;
    }
    const size_t n = strlen(needle);
    for (const char *p = haystack; *p != '\0'; ++p) {
        if (*p == '\\') {
            if (p[1] == '\0') break;
            ++p;
            continue;
        }
        if (strncmp(p, needle, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Copies completely or not at all: a text that does not fit gives null and leaves dst as it was.
// Size 4 takes "abc" but not "abcd".
VESKCORE_API char *QELOsapiUtility_strcpy(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || src == nullptr || size == 0) {
        return nullptr;
    }
    const size_t len = strlen(src);
    if (len >= size) {
        return nullptr;
    }
    // memmove keeps the copy correct when src lies inside dst.
    memmove(dst, src, len + 1);
    return dst;
}

VESKCORE_API char *QELOsapiUtility_strncpy(char *dst, size_t size, const char *src, size_t n)
{
    if (dst == nullptr || src == nullptr || size == 0) {
        return nullptr;
    }
    // strnlen stops at n, so src need not be terminated if it has at least n readable bytes.
    const size_t len = strnlen(src, n);
    if (len >= size) {
        return nullptr;
    }
    memmove(dst, src, len);
    // Unlike the standard strncpy, this terminates the result and does not fill the rest of dst
    // with zeros.
    dst[len] = '\0';
    return dst;
}

VESKCORE_API char *QELOsapiUtility_strncat(char *dst, size_t size, const char *src, size_t n)
{
    if (dst == nullptr || src == nullptr || size == 0) {
        return nullptr;
    }
    // size is the whole capacity of dst, not the space left. If no terminator is found within it,
    // dst is not a valid string and the call fails.
    const size_t cur = strnlen(dst, size);
    if (cur >= size) {
        return nullptr;
    }
    const size_t add = strnlen(src, n);
    if (cur + add >= size) {
        return nullptr;
    }
    memmove(dst + cur, src, add);
    dst[cur + add] = '\0';
    return dst;
}

VESKCORE_API int QELOsapiUtility_vsnprintf(char *dst, size_t size, const char *format, va_list ap)
{
    if (dst == nullptr || format == nullptr || size == 0) {
        return -1;
    }
    int n = vsnprintf(dst, size, format, ap);
    // vsnprintf returns the length the full text needs: "abcd" into size 4 returns 4 and was cut
    // to "abc". That counts as failure here, though dst then holds the cut text.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return -1;
    }
    return n;
}

VESKCORE_API int QELOsapiUtility_snprintf(char *dst, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = QELOsapiUtility_vsnprintf(dst, size, format, ap);
    va_end(ap);
    return n;
}

VESKCORE_API DDS_Boolean QELOsapiUtility_strtoll(const char *s, DDS_LongLong *value)
{
    return REDAString_strToLongLong(s, value);
}

VESKCORE_API DDS_Boolean QELOsapiUtility_strtoull(const char *s, DDS_UnsignedLongLong *value)
{
    return REDAString_strToUnsignedLongLong(s, value);
}

VESKCORE_API DDS_Boolean QELOsapiUtility_strtod(const char *s, DDS_Double *value)
{
    if (s == nullptr || value == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const char *p = skipBlanks(s);
    if (*p == '\0') {
        return DDS_BOOLEAN_FALSE;
    }
    errno = 0;
    char *end = nullptr;
    double v = strtod(p, &end);
    // ERANGE is also set for results too small to represent, so just infinity is refused: "1e999"
    // fails, while "1e-999" is accepted. A written "inf" sets no error and passes.
    if (end == p || !onlyBlanks(end) || (errno == ERANGE && std::isinf(v))) {
        return DDS_BOOLEAN_FALSE;
    }
    *value = v;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Long QELOsapiUtility_int32PlusN(DDS_Long a, DDS_Long n)
{
    // The sum is made in 64 bits, where two 32-bit values cannot overflow, then held at the
    // limits: 2147483647 plus 1 stays 2147483647.
    long long r = static_cast<long long>(a) + n;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<DDS_Long>(r);
}

VESKCORE_API char *QELOsapiUtility_getErrorString(char *buf, size_t size, int error)
{
    if (buf == nullptr || size == 0) {
        return buf;
    }
    char tmp[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU strerror_r returns a pointer that may refer to a fixed string instead of tmp, so its
    // result must be used; the POSIX one returns a status and fills tmp.
    const char *text = strerror_r(error, tmp, sizeof tmp);
#else
    const char *text = strerror_r(error, tmp, sizeof tmp) == 0 ? tmp : "unknown error";
#endif
    snprintf(buf, size, "%s", text);
    return buf;
}

}  // extern "C"
