// Internal to the SDK: every call the SDK makes into the platform (heap, strings, logging) and
// into the C allocator goes through these few functions, so that the SDK's own code does not
// depend on how the platform spells them. Nothing here is exported.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "vesk/core/basic_types.h"

extern "C" {

// --- Platform heap (tagged allocations) ---------------------------------------------------

// Zero-filled structure of `size` bytes tagged `tag`; null when memory runs out.
void *BASRELHeap_allocateStructure(std::size_t size, const char *tag);
void BASRELHeap_freeStructure(void *structure, const char *tag);

// Resizes the array at *array to `count` elements of `element_size` bytes (count 0 frees it and
// sets *array null). On failure *array is unchanged and false is returned.
bool BASRELHeap_resizeArray(void **array, std::size_t count, std::size_t element_size, const char *tag);
void BASRELHeap_freeArray(void *array, const char *tag);

// --- Platform strings ---------------------------------------------------------------------

// Copy of `text`; null when `text` is null or memory runs out.
char *BASRELString_dup(const char *text);
void BASRELString_free(char *text);

// --- C allocator (string lists and the strings of stream descriptions) ---------------------

void *BASRELCHeap_realloc(void *memory, std::size_t size);
void BASRELCHeap_free(void *memory);
// Copy of `text` made with the C allocator; null when `text` is null or memory runs out.
char *BASRELCHeap_strdup(const char *text);

// --- Logging through the routing engine's module (VOZUVI), submodule "common" -----------

void BASRELLog_anyFailure(const char *file, int line, const char *function, const char *text);
void BASRELLog_anyFailure2(const char *file, int line, const char *function, const char *text1,
                           const char *text2);
void BASRELLog_badParameter(const char *file, int line, const char *function, const char *name);
void BASRELLog_outOfHeapArray(const char *file, int line, const char *function, long long count,
                              long long element_size);
void BASRELLog_outOfHeapStructure(const char *file, int line, const char *function, long long size);

// --- Test hook ------------------------------------------------------------------------------

// When >= 0, the number of further allocations (heap, string or C allocator) that succeed before
// every later one fails; -1 (the default) never fails. Only the SDK's own tests set it.
extern int BASRELPlatform_g_allocationsBeforeFailure;

} // extern "C"

#define BASREL_LOG_ANY_FAILURE(text) BASRELLog_anyFailure(__FILE__, __LINE__, __func__, (text))
#define BASREL_LOG_ANY_FAILURE2(text1, text2) \
    BASRELLog_anyFailure2(__FILE__, __LINE__, __func__, (text1), (text2))
#define BASREL_LOG_BAD_PARAMETER(name) BASRELLog_badParameter(__FILE__, __LINE__, __func__, (name))
#define BASREL_LOG_OUT_OF_HEAP_ARRAY(count, size) \
    BASRELLog_outOfHeapArray(__FILE__, __LINE__, __func__, (long long)(count), (long long)(size))
#define BASREL_LOG_OUT_OF_HEAP_STRUCTURE(size) \
    BASRELLog_outOfHeapStructure(__FILE__, __LINE__, __func__, (long long)(size))
