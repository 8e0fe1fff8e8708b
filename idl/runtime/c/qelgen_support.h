/* Support functions of the procedural C code that the IDL generator writes: failure logging,
 * string members, printing. Plain C. Compiled once into each library that builds generated
 * type support. */
#ifndef QELGEN_SUPPORT_H
#define QELGEN_SUPPORT_H

#include <stddef.h>

#include "vesk/core/basic_types.h"
#include "vesk/types/sequence.h"

/* Visibility of the generated functions. Empty by default: a library that builds generated type
 * support into itself decides what it exports by defining this macro. */
#ifndef QELGEN_API
#define QELGEN_API
#endif

VESK_EXTERN_C_BEGIN

/* One failure line with source file, line and function. */
void QELGen_log_failure(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define QELGEN_FAIL(...) QELGen_log_failure(__FILE__, __LINE__, __func__, __VA_ARGS__)

/* Sets up a string member. bound 0 means unbounded. With allocate_memory: a new empty string
 * with room for `bound` characters (any old pointer is not looked at); without: a present string
 * is reset to the empty string, a null one stays null. */
DDS_Boolean QELGen_string_initialize(char **member, size_t bound, DDS_Boolean allocate_memory, const char *what);

/* Copies src into a bounded string member, which afterwards owns room for its bound: a null
 * member, or one with less room (a deserialised or a caller's string), is first replaced by one
 * allocated at the bound. False, and the destination unchanged, when src is longer than the
 * bound. */
DDS_Boolean QELGen_bounded_string_copy(char **member, const char *src, size_t bound, const char *what);

/* Copies src into an unbounded string member, reallocating as needed. A null src copies as the
 * empty string. */
DDS_Boolean QELGen_string_copy(char **member, const char *src, const char *what);

void QELGen_string_finalize(char **member);

/* Allocates zeroed room of `size` bytes from the middleware's heap, tagged with the name of what
 * it holds (a sample, an optional member); null (and a log line) when out of memory. */
void *QELGen_alloc(size_t size, const char *tag);
void QELGen_free(void *p);

/* Whether this machine stores numbers big-endian (the native encapsulation's byte order). */
DDS_Boolean QELGen_host_is_big_endian(void);

/* Printing of samples, one line per value, at an indentation of 3 spaces per level. */
void QELGen_print_indent(unsigned int level);
void QELGen_print_header(const char *name, unsigned int level);
void QELGen_print_null(const char *name, unsigned int level);
void QELGen_print_long_long(const char *name, long long value, unsigned int level);
void QELGen_print_unsigned_long_long(const char *name, unsigned long long value, unsigned int level);
void QELGen_print_double(const char *name, double value, unsigned int level);
void QELGen_print_string(const char *name, const char *value, unsigned int level);
/* `value` points to the enumeration member (32 bits). */
void QELGen_print_enum(const char *name, const char *type_name, const void *value, unsigned int level);
void QELGen_print_octets(const char *name, const DDS_Octet *values, size_t count, unsigned int level);

VESK_EXTERN_C_END

#endif
