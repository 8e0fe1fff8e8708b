/* Export macro of the routing plug-in SDK (libbasrel).
 *
 * The SDK functions are plain C functions with unmangled names. The routing service library
 * compiles the same sources and exports them under the same names, so the macro gives default
 * visibility whichever library is being built. */
#ifndef BASREL_EXPORT_H
#define BASREL_EXPORT_H

#include "vesk/core/export.h"

#define BASREL_API __attribute__((visibility("default")))

/* printf-style argument checking for the message setters. */
#if defined(__GNUC__)
#define BASREL_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define BASREL_PRINTF_FORMAT(fmt_index, first_arg)
#endif

/* Compile-time layout checks usable from C11 and C++. */
#ifdef __cplusplus
#define BASREL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define BASREL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Layout checks are written for the 64-bit Linux data model (pointers of 8 bytes, int of 4). */
#if defined(__LP64__) || defined(_LP64)
#define BASREL_CHECK_LAYOUT 1
#else
#define BASREL_CHECK_LAYOUT 0
#endif

#endif
