/* A growable string (RODIDAVEStringBuffer) and a growable store of fixed-size elements
 * (RODIDAVEDynamicArray, used with element size 1 as a byte store). Plain malloc underneath. */
#ifndef VESK_APPUTILS_STRING_BUFFER_H
#define VESK_APPUTILS_STRING_BUFFER_H

#include <stdarg.h>

#include "vesk/apputils/export.h"
#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

typedef struct RODIDAVEStringBuffer {
    char *buffer;    /* always terminated once initialised */
    size_t length;   /* characters, without the terminator */
    size_t capacity; /* bytes allocated */
} RODIDAVEStringBuffer;

#define RODIDAVE_STRING_BUFFER_INITIALIZER {NULL, 0, 0}

/* initialSize: bytes reserved up front (at least 1). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_initialize(RODIDAVEStringBuffer *self, size_t initialSize);
QELRODIDAVEC_API void RODIDAVEStringBuffer_finalize(RODIDAVEStringBuffer *self);
/* Empties the text (keeps the memory). */
QELRODIDAVEC_API void RODIDAVEStringBuffer_clear(RODIDAVEStringBuffer *self);
/* Replaces the text. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_set(RODIDAVEStringBuffer *self, const char *text);
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_append(RODIDAVEStringBuffer *self, const char *text);
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_append_n(RODIDAVEStringBuffer *self, const char *text, size_t n);
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_appendf(RODIDAVEStringBuffer *self, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_vappendf(RODIDAVEStringBuffer *self, const char *format, va_list ap);
/* The text; null when the buffer was never initialised. */
QELRODIDAVEC_API const char *RODIDAVEStringBuffer_get_string(const RODIDAVEStringBuffer *self);
QELRODIDAVEC_API size_t RODIDAVEStringBuffer_get_length(const RODIDAVEStringBuffer *self);

typedef struct RODIDAVEDynamicArray {
    unsigned char *buffer;
    size_t elementSize;
    DDS_Long length;   /* elements in use */
    DDS_Long capacity; /* elements allocated */
} RODIDAVEDynamicArray;

#define RODIDAVE_DYNAMIC_ARRAY_INITIALIZER {NULL, 0, 0, 0}

QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_initialize(RODIDAVEDynamicArray *self, size_t elementSize,
                                                            DDS_Long initialCapacity);
QELRODIDAVEC_API void RODIDAVEDynamicArray_finalize(RODIDAVEDynamicArray *self);
/* Makes room for `capacity` elements (the buffer may move). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_ensure_capacity(RODIDAVEDynamicArray *self, DDS_Long capacity);
/* Sets the length (added elements zeroed; the buffer may move). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_set_length(RODIDAVEDynamicArray *self, DDS_Long length);
/* Appends `count` elements copied from data (zeroed when data is null); returns the index of the
 * first appended element, or -1 (logged). The buffer may move. */
QELRODIDAVEC_API DDS_Long RODIDAVEDynamicArray_append(RODIDAVEDynamicArray *self, const void *data, DDS_Long count);
QELRODIDAVEC_API void *RODIDAVEDynamicArray_get_buffer(const RODIDAVEDynamicArray *self);
/* Element `index`, null (logged) out of range. */
QELRODIDAVEC_API void *RODIDAVEDynamicArray_get(const RODIDAVEDynamicArray *self, DDS_Long index);
QELRODIDAVEC_API DDS_Long RODIDAVEDynamicArray_get_length(const RODIDAVEDynamicArray *self);
QELRODIDAVEC_API void RODIDAVEDynamicArray_clear(RODIDAVEDynamicArray *self);

VESK_EXTERN_C_END

#endif
