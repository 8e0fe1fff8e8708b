/* Heap: plain malloc underneath, every allocation tagged with the name of what it holds
 * ("struct VOZUVISession"). With heap monitoring on (VESK_Utility_enable_heap_monitoring, on by
 * default in debug builds) live allocations are counted per tag and can be written to a file.
 *
 * Usage:
 *     struct Foo *foo = NULL;
 *     if (!QELOsapiHeap_allocateStructure(&foo, struct Foo)) { return NULL; } // logged, zeroed
 *     ...
 *     QELOsapiHeap_freeStructure(foo);
 * Memory from these functions may also be released with free() (no header is added). */
#ifndef VESK_CORE_HEAP_H
#define VESK_CORE_HEAP_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* Allocates (*ptr == NULL) or resizes (*ptr != NULL when `resize` is true) a block of `size`
 * bytes. alignment <= 0 means the default malloc alignment. When `zero` is true a new block is
 * zero-filled (on resize, the added bytes). `kind` names the calling macro, `tag` the contents.
 * On failure logs an out-of-heap message, leaves *ptr unchanged and returns false. */
VESKCORE_API DDS_Boolean QELOsapiHeap_reallocateMemoryInternal(void **ptr, size_t size, int alignment,
                                                                DDS_Boolean resize, DDS_Boolean zero,
                                                                const char *kind, const char *tag);
/* Frees a block from the functions above (null is ignored). */
VESKCORE_API void QELOsapiHeap_freeMemoryInternal(void *ptr, const char *kind);

#define QELOsapiHeap_allocateStructure(pptr, type)                                                    \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), sizeof(type), -1, DDS_BOOLEAN_FALSE,        \
                                          DDS_BOOLEAN_TRUE, "QELOsapiHeap_allocateStructure", #type)
#define QELOsapiHeap_freeStructure(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeStructure")

/* count elements of type, zeroed; the tag is the element type. */
#define QELOsapiHeap_allocateArray(pptr, count, type)                                                 \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), (size_t)(count) * sizeof(type), -1,         \
                                          DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE,                         \
                                          "QELOsapiHeap_allocateArray", #type)
#define QELOsapiHeap_reallocateArray(pptr, count, type)                                               \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), (size_t)(count) * sizeof(type), -1,         \
                                          DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE,                          \
                                          "QELOsapiHeap_reallocateArray", #type)
#define QELOsapiHeap_freeArray(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeArray")

/* A string of `length` characters plus the terminator, zeroed. */
#define QELOsapiHeap_allocateString(pptr, length)                                                     \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), (size_t)(length) + 1, -1, DDS_BOOLEAN_FALSE, \
                                          DDS_BOOLEAN_TRUE, "QELOsapiHeap_allocateString", "char")
#define QELOsapiHeap_freeString(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeString")

/* Byte buffers (not zeroed). */
#define QELOsapiHeap_allocateBufferNotAligned(pptr, size)                                             \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), (size_t)(size), -1, DDS_BOOLEAN_FALSE,      \
                                          DDS_BOOLEAN_FALSE, "QELOsapiHeap_allocateBufferNotAligned",   \
                                          "unsigned char")
#define QELOsapiHeap_allocateBufferAligned(pptr, size, alignment)                                     \
    QELOsapiHeap_reallocateMemoryInternal((void **)(pptr), (size_t)(size), (int)(alignment),           \
                                          DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,                        \
                                          "QELOsapiHeap_allocateBufferAligned", "unsigned char")
#define QELOsapiHeap_freeBufferNotAligned(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeBufferNotAligned")
#define QELOsapiHeap_freeBufferAligned(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeBufferAligned")
#define QELOsapiHeap_freeBuffer(ptr) QELOsapiHeap_freeMemoryInternal((void *)(ptr), "QELOsapiHeap_freeBuffer")

/* malloc-like entry points for code that does not tag (null on failure, logged). */
VESKCORE_API void *DDS_Heap_malloc(size_t size);
VESKCORE_API void *DDS_Heap_calloc(size_t count, size_t size);
VESKCORE_API void DDS_Heap_free(void *ptr);

/* Heap monitoring (process-wide switch). */
VESKCORE_API DDS_Boolean VESK_Utility_enable_heap_monitoring(void);
VESKCORE_API void VESK_Utility_disable_heap_monitoring(void);
VESKCORE_API DDS_Boolean VESK_Utility_is_heap_monitoring_enabled(void);
/* Writes the live allocations per tag ("tag count bytes" lines, and with print_details one line
 * per block) to the named file. False (logged) when monitoring is off or the file cannot be
 * written. */
VESKCORE_API DDS_Boolean VESK_Utility_take_heap_snapshot(const char *filename, DDS_Boolean print_details);
/* Live blocks and bytes under a tag while monitoring is on (0 otherwise). */
VESKCORE_API DDS_LongLong QELOsapiHeap_getLiveCount(const char *tag, DDS_LongLong *bytes);

VESK_EXTERN_C_END

#endif
