/* Strings: the DDS string functions, REDAString helpers (patterns, names, text to number) and
 * bounded copies. */
#ifndef VESK_CORE_STRING_UTIL_H
#define VESK_CORE_STRING_UTIL_H

#include <stdarg.h>

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* DDS strings: plain malloc/free underneath, so they may cross library boundaries. */
/* A zeroed string of `length` characters plus terminator; null (logged) on failure. */
VESKCORE_API char *DDS_String_alloc(size_t length);
/* Copy of s; null for a null s or on failure (logged). */
VESKCORE_API char *DDS_String_dup(const char *s);
VESKCORE_API void DDS_String_free(char *s);
/* Replaces *string_ptr by a copy of new_value (freeing the old one, reusing it when large
 * enough). A null new_value frees and sets null. Returns *string_ptr after the call, null on
 * failure (then *string_ptr is unchanged) or for a null new_value. */
VESKCORE_API char *DDS_String_replace(char **string_ptr, const char *new_value);

/* Shell pattern match (fnmatch(3) semantics: *, ?, [...], backslash escapes). Returns 0 on
 * match, non-zero otherwise (also for null arguments). flags: REDA_STRING_FNM_* */
#define REDA_STRING_FNM_NOESCAPE 0x01
#define REDA_STRING_FNM_PATHNAME 0x02
#define REDA_STRING_FNM_PERIOD 0x04
#define REDA_STRING_FNM_CASEFOLD 0x10
VESKCORE_API int REDAString_fnmatch(const char *pattern, const char *string, int flags);

/* True when `name` matches (fnmatch) at least one element of the comma-separated pattern list
 * `patternList`. Blanks around elements are ignored; empty elements match nothing. */
VESKCORE_API DDS_Boolean REDAString_hasMatchingElement(const char *patternList, const char *name);

/* True when `s` contains one of the wildcard characters * ? [ (not escaped). */
VESKCORE_API DDS_Boolean REDAString_isPattern(const char *s);

/* Partition-name matching: two partition elements match when they are equal, or one of them
 * is a pattern that matches the other. Two patterns match only when equal. */
VESKCORE_API DDS_Boolean REDAString_partitionElementsMatch(const char *a, const char *b);
/* Two partition lists (arrays of names; an empty list means the single default partition "")
 * match when some element of one matches some element of the other. */
VESKCORE_API DDS_Boolean REDAString_partitionListsMatch(const char *const *a, int aCount,
                                                        const char *const *b, int bCount);

/* Checks `name` against the list `validNames` closed by an empty name "". Returns true when
 * name equals one of them. *closestIndex receives the index of the closest valid name (-1 for
 * an empty list) and *distance the edit distance to it, negative when the name is shorter than
 * that valid name (so -2..2 means "at most two edits away"). Either out argument may be null. */
VESKCORE_API DDS_Boolean REDAString_validateName(const char *name, const char *const *validNames,
                                                 int *closestIndex, int *distance);
/* Edit distance (Levenshtein) between two strings; -1 for null. */
VESKCORE_API int REDAString_editDistance(const char *a, const char *b);

/* Case-insensitive compare (<0, 0, >0); null sorts first. */
VESKCORE_API int REDAString_iCompare(const char *a, const char *b);
/* Case-insensitive compare of at most n characters. */
VESKCORE_API int REDAString_inCompare(const char *a, const char *b, size_t n);

/* Text to value. Accepted forms (fixed for the whole system):
 *  boolean: "1", "true", "yes", "on" (any case) -> true; "0", "false", "no", "off" -> false;
 *  integers: optional sign, decimal or 0x hexadecimal, surrounding blanks allowed, nothing
 *  else; out-of-range values are refused.
 * Each returns true and writes *value on success; false (value unchanged) otherwise. */
VESKCORE_API DDS_Boolean REDAString_strToBoolean(const char *s, DDS_Boolean *value);
VESKCORE_API DDS_Boolean REDAString_strToLong(const char *s, DDS_Long *value);
VESKCORE_API DDS_Boolean REDAString_strToUnsignedLong(const char *s, DDS_UnsignedLong *value);
VESKCORE_API DDS_Boolean REDAString_strToUnsignedShort(const char *s, DDS_UnsignedShort *value);
VESKCORE_API DDS_Boolean REDAString_strToLongLong(const char *s, DDS_LongLong *value);
VESKCORE_API DDS_Boolean REDAString_strToUnsignedLongLong(const char *s, DDS_UnsignedLongLong *value);
VESKCORE_API DDS_Boolean REDAString_strToDouble(const char *s, DDS_Double *value);

/* Finds `needle` in `haystack` ignoring occurrences preceded by an unescaped backslash.
 * Returns the position or null. */
VESKCORE_API const char *REDAString_findUnescaped(const char *haystack, const char *needle);

/* Bounded C string helpers. Each returns null (destination untouched beyond the terminator)
 * when the result would not fit in `size` bytes. */
VESKCORE_API char *QELOsapiUtility_strcpy(char *dst, size_t size, const char *src);
VESKCORE_API char *QELOsapiUtility_strncpy(char *dst, size_t size, const char *src, size_t n);
VESKCORE_API char *QELOsapiUtility_strncat(char *dst, size_t size, const char *src, size_t n);
/* snprintf that returns -1 when the output was truncated (or on error). */
VESKCORE_API int QELOsapiUtility_snprintf(char *dst, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
VESKCORE_API int QELOsapiUtility_vsnprintf(char *dst, size_t size, const char *format, va_list ap);
/* Strict conversions: the whole text (after leading blanks) must be a number in range. */
VESKCORE_API DDS_Boolean QELOsapiUtility_strtoll(const char *s, DDS_LongLong *value);
VESKCORE_API DDS_Boolean QELOsapiUtility_strtoull(const char *s, DDS_UnsignedLongLong *value);
VESKCORE_API DDS_Boolean QELOsapiUtility_strtod(const char *s, DDS_Double *value);
/* a + n saturating at the 32-bit signed range. */
VESKCORE_API DDS_Long QELOsapiUtility_int32PlusN(DDS_Long a, DDS_Long n);
/* Text of an errno value into buf (at least 1 byte); returns buf. */
VESKCORE_API char *QELOsapiUtility_getErrorString(char *buf, size_t size, int error);

VESK_EXTERN_C_END

#endif
