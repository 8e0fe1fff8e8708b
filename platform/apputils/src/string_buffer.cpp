// Growable string and growable element store.
#include "vesk/apputils/string_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apputils_internal.h"

namespace {

// Implements two growable stores on realloc: a string that stays null-terminated, and an array of
// raw fixed-size elements. Writers first secure room through reserve or
// RODIDAVEDynamicArray_ensure_capacity, then write, then move the length, so a failed allocation
// leaves the old contents usable. Growth may move the storage, which makes pointers taken from the
// getters valid only until the next growing call. Neither store shrinks before it is finalized.
#define logBad(what) QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_BAD_PARAMETER_s, what)

// needed counts bytes with the terminator included. Capacity doubles from at least 16, so 40 bytes
// asked of a 16-byte buffer give 32, then 64. On failure the old buffer and capacity stay in
// place.
bool reserve(RODIDAVEStringBuffer *self, size_t needed)
{
    if (needed <= self->capacity) return true;
    size_t next = self->capacity > 0 ? self->capacity : 16;
    while (next < needed) {
        // Doubling past this point would wrap around and the loop might not end, so the exact size
        // is taken instead.
        if (next > SIZE_MAX / 2) {
            next = needed;
            break;
        }
        next *= 2;
    }
    char *grown = static_cast<char *>(realloc(self->buffer, next));
    if (grown == nullptr) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                     static_cast<int>(needed));
        return false;
    }
    self->buffer = grown;
    self->capacity = next;
    return true;
}

}  // namespace

extern "C" {

// Makes an empty string with storage behind it, which the other functions rely on: they refuse a
// null buffer. An initialSize of 0 or 1 gets 16 bytes, and 100 gets 128.
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_initialize(RODIDAVEStringBuffer *self, size_t initialSize)
{
    if (self == nullptr) {
        logBad("string buffer");
        return DDS_BOOLEAN_FALSE;
    }
    self->buffer = nullptr;
    self->length = 0;
    self->capacity = 0;
    if (!reserve(self, initialSize > 0 ? initialSize : 1)) {
        return DDS_BOOLEAN_FALSE;
    }
    self->buffer[0] = '\0';
    return DDS_BOOLEAN_TRUE;
}

// Afterwards the null buffer makes the append and set functions refuse the object until it is
// initialized again.
QELRODIDAVEC_API void RODIDAVEStringBuffer_finalize(RODIDAVEStringBuffer *self)
{
    if (self == nullptr) return;
    free(self->buffer);
    self->buffer = nullptr;
    self->length = 0;
    self->capacity = 0;
}

// Keeps the allocation, so refilling up to the old size needs no realloc.
QELRODIDAVEC_API void RODIDAVEStringBuffer_clear(RODIDAVEStringBuffer *self)
{
    if (self == nullptr || self->buffer == nullptr) return;
    self->length = 0;
    self->buffer[0] = '\0';
}

// Appends at most n bytes and stops early at a terminator: "abc" with n of 10 adds 3. A null text
// is accepted only with n of 0 and adds nothing.
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_append_n(RODIDAVEStringBuffer *self, const char *text, size_t n)
{
    if (self == nullptr || self->buffer == nullptr || (text == nullptr && n > 0)) {
        logBad(self == nullptr || self->buffer == nullptr ? "string buffer" : "text");
        return DDS_BOOLEAN_FALSE;
    }
    n = text != nullptr ? strnlen(text, n) : 0;
    // text may point into the buffer itself, which may move when it grows
    const bool inside = text >= self->buffer && text < self->buffer + self->capacity;
    // Saved as a distance from the start, because the pointer itself is useless once realloc has
    // moved the block.
    const size_t offset = inside ? static_cast<size_t>(text - self->buffer) : 0;
    // The first test keeps length + n + 1 from wrapping around before reserve sees it.
    if (n > SIZE_MAX - self->length - 1 || !reserve(self, self->length + n + 1)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (inside) text = self->buffer + offset;
    memmove(self->buffer + self->length, text, n);
    self->length += n;
    self->buffer[self->length] = '\0';
    return DDS_BOOLEAN_TRUE;
}

// Checks for null itself because strlen runs before the callee's own check.
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_append(RODIDAVEStringBuffer *self, const char *text)
{
    if (text == nullptr) {
        logBad("text");
        return DDS_BOOLEAN_FALSE;
    }
    return RODIDAVEStringBuffer_append_n(self, text, strlen(text));
}

// text may be a tail of the buffer's own string: its n + 1 bytes then already fit, so reserve does
// not move the block, and memmove copes with the overlap.
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_set(RODIDAVEStringBuffer *self, const char *text)
{
    if (self == nullptr || self->buffer == nullptr || text == nullptr) {
        logBad(text == nullptr ? "text" : "string buffer");
        return DDS_BOOLEAN_FALSE;
    }
    const size_t n = strlen(text);
    if (!reserve(self, n + 1)) return DDS_BOOLEAN_FALSE;
    memmove(self->buffer, text, n + 1);
    self->length = n;
    return DDS_BOOLEAN_TRUE;
}

// Formats straight into the free space and, if that was too small, grows to the size vsnprintf
// reported and formats again. A failure puts the terminator back at the old length, so no partial
// output remains.
QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_vappendf(RODIDAVEStringBuffer *self, const char *format, va_list ap)
{
    if (self == nullptr || self->buffer == nullptr || format == nullptr) {
        logBad(format == nullptr ? "format" : "string buffer");
        return DDS_BOOLEAN_FALSE;
    }
    va_list copy;
    // vsnprintf uses up the list it is given, so the first pass takes a copy and ap stays fresh
    // for the second.
    va_copy(copy, ap);
    int n = vsnprintf(self->buffer + self->length, self->capacity - self->length, format, copy);
    va_end(copy);
    if (n < 0) {
        self->buffer[self->length] = '\0';
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, format);
        return DDS_BOOLEAN_FALSE;
    }
    // n leaves out the terminator, so n equal to the free space is already too long. With capacity
    // 16 and length 10, 6 characters need 17 bytes and the buffer grows to 32.
    if (static_cast<size_t>(n) >= self->capacity - self->length) {
        if (!reserve(self, self->length + static_cast<size_t>(n) + 1)) {
            self->buffer[self->length] = '\0';
            return DDS_BOOLEAN_FALSE;
        }
        vsnprintf(self->buffer + self->length, self->capacity - self->length, format, ap);
    }
    self->length += static_cast<size_t>(n);
    return DDS_BOOLEAN_TRUE;
}

QELRODIDAVEC_API DDS_Boolean RODIDAVEStringBuffer_appendf(RODIDAVEStringBuffer *self, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    DDS_Boolean r = RODIDAVEStringBuffer_vappendf(self, format, ap);
    va_end(ap);
    return r;
}

QELRODIDAVEC_API const char *RODIDAVEStringBuffer_get_string(const RODIDAVEStringBuffer *self)
{
    return self != nullptr ? self->buffer : nullptr;
}

QELRODIDAVEC_API size_t RODIDAVEStringBuffer_get_length(const RODIDAVEStringBuffer *self)
{
    return self != nullptr ? self->length : 0;
}

/* ---- dynamic array ---- */

QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_initialize(RODIDAVEDynamicArray *self, size_t elementSize,
                                                            DDS_Long initialCapacity)
{
    if (self == nullptr || elementSize == 0 || initialCapacity < 0) {
        logBad("dynamic array");
        return DDS_BOOLEAN_FALSE;
    }
    self->buffer = nullptr;
    self->elementSize = elementSize;
    self->length = 0;
    self->capacity = 0;
    // An initial capacity of 0 succeeds without allocating, and the buffer stays null until
    // elements are needed.
    return RODIDAVEDynamicArray_ensure_capacity(self, initialCapacity);
}

// Frees the storage only; whatever the elements themselves own is up to the caller. elementSize is
// kept, so the array can grow again.
QELRODIDAVEC_API void RODIDAVEDynamicArray_finalize(RODIDAVEDynamicArray *self)
{
    if (self == nullptr) return;
    free(self->buffer);
    self->buffer = nullptr;
    self->length = 0;
    self->capacity = 0;
}

// Capacity is counted in elements. It doubles from at least 16 and does not touch the length.
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_ensure_capacity(RODIDAVEDynamicArray *self, DDS_Long capacity)
{
    if (self == nullptr || self->elementSize == 0 || capacity < 0) {
        logBad("dynamic array");
        return DDS_BOOLEAN_FALSE;
    }
    if (capacity <= self->capacity) return DDS_BOOLEAN_TRUE;
    // The wider type lets the doubling pass the DDS_Long range without overflow. A request for
    // 1100000000 elements steps from 1073741824 to 2147483648, which is then cut to 2147483647.
    long long next = self->capacity > 0 ? self->capacity : 16;
    while (next < capacity) next *= 2;
    if (next > 0x7fffffff) next = 0x7fffffff;
    // Keeps the byte count passed to realloc from wrapping around.
    if (static_cast<unsigned long long>(next) > SIZE_MAX / self->elementSize) {
        logBad("dynamic array capacity");
        return DDS_BOOLEAN_FALSE;
    }
    void *grown = realloc(self->buffer, static_cast<size_t>(next) * self->elementSize);
    if (grown == nullptr) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                     static_cast<int>(next), static_cast<int>(self->elementSize));
        return DDS_BOOLEAN_FALSE;
    }
    self->buffer = static_cast<unsigned char *>(grown);
    self->capacity = static_cast<DDS_Long>(next);
    return DDS_BOOLEAN_TRUE;
}

// Added elements are zeroed, including slots that held data before an earlier shrink. Going from 2
// to 5 elements of 8 bytes clears 24 bytes from offset 16.
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicArray_set_length(RODIDAVEDynamicArray *self, DDS_Long length)
{
    if (self == nullptr || length < 0 || !RODIDAVEDynamicArray_ensure_capacity(self, length)) {
        // A failed RODIDAVEDynamicArray_ensure_capacity has already logged its own reason.
        if (self == nullptr || length < 0) logBad("length");
        return DDS_BOOLEAN_FALSE;
    }
    if (length > self->length) {
        memset(self->buffer + static_cast<size_t>(self->length) * self->elementSize, 0,
               static_cast<size_t>(length - self->length) * self->elementSize);
    }
    self->length = length;
    return DDS_BOOLEAN_TRUE;
}

// Returns the index of the first new element, or -1 on failure. Null data appends zeroed elements,
// which the caller can fill in place.
QELRODIDAVEC_API DDS_Long RODIDAVEDynamicArray_append(RODIDAVEDynamicArray *self, const void *data, DDS_Long count)
{
    // Written as a subtraction so that length + count cannot overflow.
    if (self == nullptr || count < 0 || count > 0x7fffffff - self->length) {
        logBad("dynamic array append");
        return -1;
    }
    const DDS_Long first = self->length;
    if (!RODIDAVEDynamicArray_ensure_capacity(self, self->length + count)) return -1;
    unsigned char *dst = self->buffer + static_cast<size_t>(first) * self->elementSize;
    if (data != nullptr) {
        memmove(dst, data, static_cast<size_t>(count) * self->elementSize);
    } else {
        memset(dst, 0, static_cast<size_t>(count) * self->elementSize);
    }
    self->length += count;
    return first;
}

QELRODIDAVEC_API void *RODIDAVEDynamicArray_get_buffer(const RODIDAVEDynamicArray *self)
{
    return self != nullptr ? self->buffer : nullptr;
}

// An index at or beyond the length is refused even when the capacity covers it.
QELRODIDAVEC_API void *RODIDAVEDynamicArray_get(const RODIDAVEDynamicArray *self, DDS_Long index)
{
    if (self == nullptr || index < 0 || index >= self->length) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_INDEX_OUT_OF_BOUNDS_dd,
                     static_cast<int>(index), self != nullptr ? static_cast<int>(self->length) : 0);
        return nullptr;
    }
    return self->buffer + static_cast<size_t>(index) * self->elementSize;
}

QELRODIDAVEC_API DDS_Long RODIDAVEDynamicArray_get_length(const RODIDAVEDynamicArray *self)
{
    return self != nullptr ? self->length : 0;
}

// Keeps both the storage and the old bytes; RODIDAVEDynamicArray_set_length zeroes slots as they
// come back into use.
QELRODIDAVEC_API void RODIDAVEDynamicArray_clear(RODIDAVEDynamicArray *self)
{
    if (self != nullptr) self->length = 0;
}

}  // extern "C"
