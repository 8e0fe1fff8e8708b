/* Collections: skip lists (ordered by a compare function), fast buffer pools (fixed-size free
 * lists) and dynamic arrays. None of them locks: callers guard them (usually with an exclusive
 * area, hence the "EA" suffix of the changing operations). */
#ifndef VESK_CORE_COLLECTIONS_H
#define VESK_CORE_COLLECTIONS_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* ---- skip lists ---- */

/* <0, 0, >0 like strcmp; called with (key or element, element). */
typedef int (*REDAOrderedDataType_compareFunction)(const void *left, const void *right);

typedef struct REDASkiplistDescription REDASkiplistDescription;
typedef struct REDASkiplist REDASkiplist;
typedef struct REDASkiplistNode REDASkiplistNode;

#define REDA_SKIPLIST_MAX_LEVEL 31

/* Node allocator shared by lists: maxLevel 1..31, growth hint > 0. Null (logged) on bad input. */
VESKCORE_API REDASkiplistDescription *REDASkiplist_newDefaultAllocator(DDS_Long maxLevel, DDS_Long growth);
VESKCORE_API void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description);

VESKCORE_API REDASkiplist *REDASkiplist_new(REDASkiplistDescription *description,
                                            REDAOrderedDataType_compareFunction compare);
/* Deletes the list (not the elements, which the caller owns). */
VESKCORE_API void REDASkiplist_delete(REDASkiplist *list);

/* Inserts `element` unless an equal one is present. Returns the node holding the element that is
 * in the list afterwards (the existing one when *alreadyExisted is set), null (logged) on
 * failure. alreadyExisted may be null. */
VESKCORE_API REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, DDS_Boolean *alreadyExisted, void *element);
/* Removes the element equal to `key` and returns it (null when absent). */
VESKCORE_API void *REDASkiplist_removeNodeEA(REDASkiplist *list, const void *key);
/* Removes the node (null-safe) and returns its element. The node must not be used afterwards. */
VESKCORE_API void *REDASkiplist_removeNode(REDASkiplist *list, REDASkiplistNode *node);
/* Node whose element equals `key`, or null. */
VESKCORE_API REDASkiplistNode *REDASkiplist_findNode(const REDASkiplist *list, const void *key);
/* First node whose element is not less than `key` (first-not-less), or null. */
VESKCORE_API REDASkiplistNode *REDASkiplist_findFirstNotLess(const REDASkiplist *list, const void *key);
/* Element equal to key, or null. */
VESKCORE_API void *REDASkiplist_find(const REDASkiplist *list, const void *key);
VESKCORE_API REDASkiplistNode *REDASkiplist_getFirstNode(const REDASkiplist *list);
VESKCORE_API REDASkiplistNode *REDASkiplist_getLastNode(const REDASkiplist *list);
VESKCORE_API REDASkiplistNode *REDASkiplistNode_getNext(const REDASkiplistNode *node);
VESKCORE_API REDASkiplistNode *REDASkiplistNode_getPrev(const REDASkiplistNode *node);
VESKCORE_API void *REDASkiplistNode_getUserData(const REDASkiplistNode *node);
VESKCORE_API DDS_Long REDASkiplist_getNodeCount(const REDASkiplist *list);
/* Removes every node (elements untouched). */
VESKCORE_API void REDASkiplist_clear(REDASkiplist *list);

/* ---- fast buffer pools ---- */

#define REDA_FAST_BUFFER_POOL_UNLIMITED (-1)

typedef struct REDAFastBufferPoolProperty {
    DDS_Long initial;   /* buffers created up front (>= 0) */
    DDS_Long maximal;   /* most buffers ever created; REDA_FAST_BUFFER_POOL_UNLIMITED for none */
    DDS_Long increment; /* buffers added when empty; <= 0 doubles the pool (at least one) */
    DDS_Boolean multiThreadedAccess; /* true: the pool locks itself */
    DDS_Boolean zeroOnGet;           /* true: buffers are zeroed when handed out */
} REDAFastBufferPoolProperty;
#define REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT {2, REDA_FAST_BUFFER_POOL_UNLIMITED, -1, 0, 0}

/* Called once per buffer when it is created / when the pool is deleted. initialize returns
 * false to refuse the buffer (the growth then fails). */
typedef DDS_Boolean (*REDAFastBufferPoolBufferInitializeFunction)(void *param, void *buffer);
typedef void (*REDAFastBufferPoolBufferFinalizeFunction)(void *param, void *buffer);

typedef struct REDAFastBufferPool REDAFastBufferPool;
/* bufferSize > 0; alignment a power of two or <= 0 for 8. property may be null (default). */
VESKCORE_API REDAFastBufferPool *REDAFastBufferPool_new(size_t bufferSize, DDS_Long alignment,
                                                        const REDAFastBufferPoolProperty *property,
                                                        REDAFastBufferPoolBufferInitializeFunction initialize,
                                                        void *initializeParam,
                                                        REDAFastBufferPoolBufferFinalizeFunction finalize,
                                                        void *finalizeParam);
/* All buffers must have been returned (outstanding ones are reported and freed anyway). */
VESKCORE_API void REDAFastBufferPool_delete(REDAFastBufferPool *pool);
/* A free buffer, growing the pool by the rules of its property; null (logged) at the maximum or
 * out of memory. */
VESKCORE_API void *REDAFastBufferPool_getBuffer(REDAFastBufferPool *pool);
VESKCORE_API void REDAFastBufferPool_returnBuffer(REDAFastBufferPool *pool, void *buffer);
VESKCORE_API DDS_Long REDAFastBufferPool_getBufferCount(const REDAFastBufferPool *pool);      /* created */
VESKCORE_API DDS_Long REDAFastBufferPool_getOutstandingCount(const REDAFastBufferPool *pool); /* handed out */
VESKCORE_API size_t REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool);

/* ---- dynamic arrays (elements of a fixed size, stored contiguously) ---- */

typedef struct REDADynamicArray {
    size_t elementSize;
    DDS_Long length;
    DDS_Long capacity;
    void *elements;
} REDADynamicArray;
#define REDA_DYNAMIC_ARRAY_INITIALIZER(elementSize) {elementSize, 0, 0, NULL}

VESKCORE_API DDS_Boolean REDADynamicArray_initialize(REDADynamicArray *array, size_t elementSize, DDS_Long capacity);
VESKCORE_API void REDADynamicArray_finalize(REDADynamicArray *array);
/* Ensures room for `capacity` elements (grows by doubling). */
VESKCORE_API DDS_Boolean REDADynamicArray_ensureCapacity(REDADynamicArray *array, DDS_Long capacity);
/* Appends a copy of *element (zeroed when element is null); returns the stored element or null. */
VESKCORE_API void *REDADynamicArray_append(REDADynamicArray *array, const void *element);
/* Element at index, or null (logged) out of bounds. */
VESKCORE_API void *REDADynamicArray_get(const REDADynamicArray *array, DDS_Long index);
/* Removes the element at index, keeping the order of the others. */
VESKCORE_API DDS_Boolean REDADynamicArray_remove(REDADynamicArray *array, DDS_Long index);
/* Sets the length (new elements zeroed). */
VESKCORE_API DDS_Boolean REDADynamicArray_setLength(REDADynamicArray *array, DDS_Long length);

VESK_EXTERN_C_END

#endif
