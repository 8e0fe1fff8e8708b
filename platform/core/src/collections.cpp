// Skip lists (an ordered set of nodes), fast buffer pools and dynamic arrays.
#include "vesk/core/collections.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "vesk/core/log.h"

namespace {

// Implements three containers behind a C interface: an ordered set of nodes kept in a std::set, a
// pool of equal-sized buffers cut from larger blocks, and a growable array of raw bytes. Set nodes
// hold the caller's pointers and their own position, so lookups run the compare function while
// removal and stepping do not. The pool serves buffers from a free list and calls growPool when
// that is empty. The array grows through REDADynamicArray_ensureCapacity, which may move its
// elements.
#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_BAD_PARAMETER_s, what)

#define logOutOfHeap(size) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(size))

}  // namespace

struct REDASkiplistDescription {
    DDS_Long maxLevel;
    DDS_Long growth;
};

// Orders node pointers by the user data behind them, so two nodes count as the same when compare
// returns 0. The operator is defined further down because it needs the complete node type, which
// in turn needs NodeSet.
struct NodeLess {
    REDAOrderedDataType_compareFunction compare;
    bool operator()(const REDASkiplistNode *a, const REDASkiplistNode *b) const;
};

using NodeSet = std::set<REDASkiplistNode *, NodeLess>;

struct REDASkiplistNode {
    void *userData;
    const REDASkiplist *list;
    // Position in the owning set. Inserting or erasing other nodes leaves a std::set iterator
    // valid, so it holds until this node is erased.
    NodeSet::iterator self;
};

bool NodeLess::operator()(const REDASkiplistNode *a, const REDASkiplistNode *b) const
{
    return compare(a->userData, b->userData) < 0;
}

struct REDASkiplist {
    REDAOrderedDataType_compareFunction compare;
    NodeSet nodes;
    explicit REDASkiplist(REDAOrderedDataType_compareFunction c) : compare(c), nodes(NodeLess{c}) {}
};

namespace {

REDASkiplistNode *wrap(const REDASkiplist *list, NodeSet::const_iterator it)
{
    return it == list->nodes.end() ? nullptr : *it;
}

}  // namespace

struct REDAFastBufferPool {
    size_t bufferSize;
    size_t alignment;
    size_t stride;
    REDAFastBufferPoolProperty property;
    REDAFastBufferPoolBufferInitializeFunction initialize;
    void *initializeParam;
    REDAFastBufferPoolBufferFinalizeFunction finalize;
    void *finalizeParam;
    std::vector<void *> blocks;
    std::vector<void *> freeList;
    // Holds each initialized buffer, in use or not; its size is the count held against
    // property.maximal, and finalize runs over it.
    std::vector<void *> all;
    DDS_Long outstanding = 0;
    std::mutex mutex;
};

namespace {

// Adds up to count buffers in one block and returns true when at least one became usable. A
// negative maximal means no limit; otherwise count is cut to the room left: with maximal 10 and 8
// buffers made, a request for 8 adds 2. Calls from getBuffer may hold the pool's lock, so
// initialize must not get or return buffers of the same pool.
bool growPool(REDAFastBufferPool *pool, DDS_Long count)
{
    const DDS_Long created = static_cast<DDS_Long>(pool->all.size());
    if (pool->property.maximal >= 0 && created + count > pool->property.maximal) {
        count = pool->property.maximal - created;
    }
    if (count <= 0) {
        return false;
    }
    void *block = nullptr;
    if (posix_memalign(&block, pool->alignment, pool->stride * static_cast<size_t>(count)) != 0 || block == nullptr) {
        logOutOfHeap(pool->stride * static_cast<size_t>(count));
        return false;
    }
    memset(block, 0, pool->stride * static_cast<size_t>(count));
    DDS_Long made = 0;
    for (; made < count; ++made) {
        void *buffer = static_cast<char *>(block) + pool->stride * static_cast<size_t>(made);
        if (pool->initialize != nullptr && !pool->initialize(pool->initializeParam, buffer)) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_INIT_FAILURE_s,
                         "fast buffer pool buffer");
            // The failed buffer enters neither list, so finalize is not run on it.
            break;
        }
        pool->freeList.push_back(buffer);
        pool->all.push_back(buffer);
    }
    // Recorded even when no buffer could be initialized, so that deleting the pool frees the
    // block.
    pool->blocks.push_back(block);
    return made > 0;
}

}  // namespace

extern "C" {

/* ---- skip lists ---- */

VESKCORE_API REDASkiplistDescription *REDASkiplist_newDefaultAllocator(DDS_Long maxLevel, DDS_Long growth)
{
    if (maxLevel < 1 || maxLevel > REDA_SKIPLIST_MAX_LEVEL || growth <= 0) {
        logBad("skip list allocator level or growth");
        return nullptr;
    }
    REDASkiplistDescription *d = new (std::nothrow) REDASkiplistDescription{maxLevel, growth};
    if (d == nullptr) {
        logOutOfHeap(sizeof(REDASkiplistDescription));
    }
    return d;
}

VESKCORE_API void REDASkiplist_deleteDefaultAllocator(REDASkiplistDescription *description)
{
    delete description;
}

// The list keeps no pointer to the description, which may therefore be deleted first.
VESKCORE_API REDASkiplist *REDASkiplist_new(REDASkiplistDescription *description,
                                            REDAOrderedDataType_compareFunction compare)
{
    if (description == nullptr || compare == nullptr) {
        logBad(description == nullptr ? "skip list description" : "compare function");
        return nullptr;
    }
    REDASkiplist *list = new (std::nothrow) REDASkiplist(compare);
    if (list == nullptr) {
        logOutOfHeap(sizeof(REDASkiplist));
    }
    return list;
}

VESKCORE_API void REDASkiplist_clear(REDASkiplist *list)
{
    if (list == nullptr) return;
    // The set holds deleted pointers until clear() runs, which works because clear() does not call
    // compare. User data is left to the caller.
    for (REDASkiplistNode *n : list->nodes) {
        delete n;
    }
    list->nodes.clear();
}

VESKCORE_API void REDASkiplist_delete(REDASkiplist *list)
{
    if (list == nullptr) return;
    REDASkiplist_clear(list);
    delete list;
}

// Finds or inserts. When an equal element is present, its node is returned and the new element is
// not stored. Otherwise the pointer itself is kept, not a copy, so the element must outlive the
// node and the part that compare reads must not change meanwhile.
VESKCORE_API REDASkiplistNode *REDASkiplist_assertNodeEA(REDASkiplist *list, DDS_Boolean *alreadyExisted, void *element)
{
    if (alreadyExisted != nullptr) *alreadyExisted = DDS_BOOLEAN_FALSE;
    if (list == nullptr) {
        logBad("skip list");
        return nullptr;
    }
    // The set compares nodes, not bare keys, so a node on the stack carries the searched data.
    REDASkiplistNode probe{element, list, {}};
    auto it = list->nodes.find(&probe);
    if (it != list->nodes.end()) {
        if (alreadyExisted != nullptr) *alreadyExisted = DDS_BOOLEAN_TRUE;
        return *it;
    }
    REDASkiplistNode *node = new (std::nothrow) REDASkiplistNode{element, list, {}};
    if (node == nullptr) {
        logOutOfHeap(sizeof(REDASkiplistNode));
        return nullptr;
    }
    try {
        // The search above found nothing, so insert adds the node and first is its own position.
        // Insert allocates and may throw; the catch keeps the exception from reaching C callers.
        node->self = list->nodes.insert(node).first;
    } catch (...) {
        delete node;
        logOutOfHeap(sizeof(REDASkiplistNode));
        return nullptr;
    }
    return node;
}

VESKCORE_API void *REDASkiplist_removeNode(REDASkiplist *list, REDASkiplistNode *node)
{
    if (list == nullptr || node == nullptr) return nullptr;
    if (node->list != list) {
        logBad("skip list node of another list");
        return nullptr;
    }
    void *data = node->userData;
    // Erasing by position needs no compare call. The user data is not freed but handed back to the
    // caller.
    list->nodes.erase(node->self);
    delete node;
    return data;
}

VESKCORE_API void *REDASkiplist_removeNodeEA(REDASkiplist *list, const void *key)
{
    if (list == nullptr) {
        logBad("skip list");
        return nullptr;
    }
    return REDASkiplist_removeNode(list, REDASkiplist_findNode(list, key));
}

VESKCORE_API REDASkiplistNode *REDASkiplist_findNode(const REDASkiplist *list, const void *key)
{
    if (list == nullptr) return nullptr;
    // The key takes the place of an element, so it must have the layout that compare reads.
    REDASkiplistNode probe{const_cast<void *>(key), list, {}};
    return wrap(list, list->nodes.find(&probe));
}

// Gives the lower bound: with 10, 20 and 30 in ascending order, keys 15 and 20 both give the node
// of 20, and 31 gives null.
VESKCORE_API REDASkiplistNode *REDASkiplist_findFirstNotLess(const REDASkiplist *list, const void *key)
{
    if (list == nullptr) return nullptr;
    REDASkiplistNode probe{const_cast<void *>(key), list, {}};
    return wrap(list, list->nodes.lower_bound(&probe));
}

VESKCORE_API void *REDASkiplist_find(const REDASkiplist *list, const void *key)
{
    REDASkiplistNode *n = REDASkiplist_findNode(list, key);
    return n != nullptr ? n->userData : nullptr;
}

VESKCORE_API REDASkiplistNode *REDASkiplist_getFirstNode(const REDASkiplist *list)
{
    if (list == nullptr || list->nodes.empty()) return nullptr;
    return *list->nodes.begin();
}

VESKCORE_API REDASkiplistNode *REDASkiplist_getLastNode(const REDASkiplist *list)
{
    if (list == nullptr || list->nodes.empty()) return nullptr;
    return *list->nodes.rbegin();
}

// To remove nodes while walking, fetch the next one first, since removal deletes the node read
// here.
VESKCORE_API REDASkiplistNode *REDASkiplistNode_getNext(const REDASkiplistNode *node)
{
    if (node == nullptr) return nullptr;
    auto it = node->self;
    ++it;
    return wrap(node->list, it);
}

VESKCORE_API REDASkiplistNode *REDASkiplistNode_getPrev(const REDASkiplistNode *node)
{
    // The first node must be caught before the step back, as decrementing begin() is undefined.
    if (node == nullptr || node->self == node->list->nodes.begin()) return nullptr;
    auto it = node->self;
    --it;
    return *it;
}

VESKCORE_API void *REDASkiplistNode_getUserData(const REDASkiplistNode *node)
{
    return node != nullptr ? node->userData : nullptr;
}

VESKCORE_API DDS_Long REDASkiplist_getNodeCount(const REDASkiplist *list)
{
    return list != nullptr ? static_cast<DDS_Long>(list->nodes.size()) : 0;
}

/* ---- fast buffer pools ---- */

VESKCORE_API REDAFastBufferPool *REDAFastBufferPool_new(size_t bufferSize, DDS_Long alignment,
                                                        const REDAFastBufferPoolProperty *property,
                                                        REDAFastBufferPoolBufferInitializeFunction initialize,
                                                        void *initializeParam,
                                                        REDAFastBufferPoolBufferFinalizeFunction finalize,
                                                        void *finalizeParam)
{
    if (bufferSize == 0 || bufferSize > (1u << 30)) {
        logBad("buffer size");
        return nullptr;
    }
    size_t align = alignment <= 0 ? 8 : static_cast<size_t>(alignment);
    // A power of two shares no bit with the value below it: 16 & 15 is 0, while 12 & 11 is 8, so
    // 12 is refused.
    if ((align & (align - 1)) != 0) {
        logBad("alignment");
        return nullptr;
    }
    if (align < sizeof(void *)) align = sizeof(void *);
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    if (property != nullptr) p = *property;
    if (p.initial < 0 || (p.maximal >= 0 && p.initial > p.maximal)) {
        logBad("pool counts");
        return nullptr;
    }
    REDAFastBufferPool *pool = new (std::nothrow) REDAFastBufferPool();
    if (pool == nullptr) {
        logOutOfHeap(sizeof(REDAFastBufferPool));
        return nullptr;
    }
    pool->bufferSize = bufferSize;
    pool->alignment = align;
    // Rounds up so that each buffer in a block is aligned: 20 bytes at alignment 8 give 27 / 8 * 8
    // = 24.
    pool->stride = (bufferSize + align - 1) / align * align;
    pool->property = p;
    pool->initialize = initialize;
    pool->initializeParam = initializeParam;
    pool->finalize = finalize;
    pool->finalizeParam = finalizeParam;
    if (p.initial > 0 && !growPool(pool, p.initial)) {
        REDAFastBufferPool_delete(pool);
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_CREATION_FAILURE_s,
                     "fast buffer pool");
        return nullptr;
    }
    return pool;
}

VESKCORE_API void REDAFastBufferPool_delete(REDAFastBufferPool *pool)
{
    if (pool == nullptr) return;
    if (pool->outstanding != 0) {
        QELLog_warn(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_ANY_s,
                    "fast buffer pool deleted with buffers still in use");
    }
    if (pool->finalize != nullptr) {
        // Includes buffers still in use, and must run before the blocks holding them are freed.
        for (void *b : pool->all) pool->finalize(pool->finalizeParam, b);
    }
    for (void *block : pool->blocks) free(block);
    delete pool;
}

VESKCORE_API void *REDAFastBufferPool_getBuffer(REDAFastBufferPool *pool)
{
    if (pool == nullptr) {
        logBad("pool");
        return nullptr;
    }
    // Starts unlocked; once locked, it is released on each return path. Without
    // multiThreadedAccess the callers must serialize their calls themselves.
    std::unique_lock<std::mutex> lock(pool->mutex, std::defer_lock);
    if (pool->property.multiThreadedAccess) lock.lock();
    if (pool->freeList.empty()) {
        DDS_Long created = static_cast<DDS_Long>(pool->all.size());
        // Without a positive increment the pool doubles: from empty it adds 1, 1, 2, then 4, still
        // subject to maximal.
        DDS_Long add = pool->property.increment > 0 ? pool->property.increment : (created > 0 ? created : 1);
        if (!growPool(pool, add)) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_GET_FAILURE_s,
                         "buffer from fast buffer pool");
            return nullptr;
        }
    }
    void *b = pool->freeList.back();
    pool->freeList.pop_back();
    pool->outstanding++;
    // Wipes whatever initialize wrote into the buffer as well.
    if (pool->property.zeroOnGet) memset(b, 0, pool->bufferSize);
    return b;
}

VESKCORE_API void REDAFastBufferPool_returnBuffer(REDAFastBufferPool *pool, void *buffer)
{
    if (pool == nullptr || buffer == nullptr) return;
    std::unique_lock<std::mutex> lock(pool->mutex, std::defer_lock);
    if (pool->property.multiThreadedAccess) lock.lock();
    // Goes out again first, as getBuffer takes from the back. The caller must return a buffer once
    // per get, to the pool it came from; finalize waits until the pool is deleted.
    pool->freeList.push_back(buffer);
    pool->outstanding--;
}

VESKCORE_API DDS_Long REDAFastBufferPool_getBufferCount(const REDAFastBufferPool *pool)
{
    return pool != nullptr ? static_cast<DDS_Long>(pool->all.size()) : 0;
}

VESKCORE_API DDS_Long REDAFastBufferPool_getOutstandingCount(const REDAFastBufferPool *pool)
{
    return pool != nullptr ? pool->outstanding : 0;
}

VESKCORE_API size_t REDAFastBufferPool_getBufferSize(const REDAFastBufferPool *pool)
{
    return pool != nullptr ? pool->bufferSize : 0;
}

/* ---- dynamic arrays ---- */

VESKCORE_API DDS_Boolean REDADynamicArray_initialize(REDADynamicArray *array, size_t elementSize, DDS_Long capacity)
{
    if (array == nullptr || elementSize == 0 || capacity < 0) {
        logBad("dynamic array");
        return DDS_BOOLEAN_FALSE;
    }
    // Set before ensureCapacity, which reads these fields and passes elements to realloc. Earlier
    // elements are not freed, so finalize a used array before initializing it again.
    array->elementSize = elementSize;
    array->length = 0;
    array->capacity = 0;
    array->elements = nullptr;
    return REDADynamicArray_ensureCapacity(array, capacity);
}

VESKCORE_API void REDADynamicArray_finalize(REDADynamicArray *array)
{
    if (array == nullptr) return;
    free(array->elements);
    array->elements = nullptr;
    array->length = 0;
    array->capacity = 0;
}

VESKCORE_API DDS_Boolean REDADynamicArray_ensureCapacity(REDADynamicArray *array, DDS_Long capacity)
{
    if (array == nullptr || capacity < 0 || array->elementSize == 0) {
        logBad("dynamic array");
        return DDS_BOOLEAN_FALSE;
    }
    if (capacity <= array->capacity) return DDS_BOOLEAN_TRUE;
    // Doubles from 4, so asking an empty array for 5 gives 8. The 64-bit type lets next pass the
    // 32-bit range and be caught below: a request above 2^30 reaches 2^31 and is refused.
    long long next = array->capacity > 0 ? array->capacity : 4;
    while (next < capacity) next *= 2;
    if (next > 0x7fffffff || static_cast<unsigned long long>(next) > SIZE_MAX / array->elementSize) {
        logBad("dynamic array capacity");
        return DDS_BOOLEAN_FALSE;
    }
    // On failure realloc leaves the old block intact, so the array is updated only after the
    // check. Success may move the elements, which invalidates pointers obtained from append and
    // get.
    void *grown = realloc(array->elements, static_cast<size_t>(next) * array->elementSize);
    if (grown == nullptr) {
        logOutOfHeap(static_cast<size_t>(next) * array->elementSize);
        return DDS_BOOLEAN_FALSE;
    }
    array->elements = grown;
    array->capacity = static_cast<DDS_Long>(next);
    return DDS_BOOLEAN_TRUE;
}

// A null element appends zeroed bytes. A non-null one must not point into this array, since growth
// may free that memory before the copy.
VESKCORE_API void *REDADynamicArray_append(REDADynamicArray *array, const void *element)
{
    if (array == nullptr || !REDADynamicArray_ensureCapacity(array, array->length + 1)) return nullptr;
    char *slot = static_cast<char *>(array->elements) + static_cast<size_t>(array->length) * array->elementSize;
    if (element != nullptr) {
        memcpy(slot, element, array->elementSize);
    } else {
        memset(slot, 0, array->elementSize);
    }
    array->length++;
    return slot;
}

VESKCORE_API void *REDADynamicArray_get(const REDADynamicArray *array, DDS_Long index)
{
    if (array == nullptr || index < 0 || index >= array->length) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_INDEX_OUT_OF_BOUNDS_dd,
                     static_cast<int>(index), array != nullptr ? static_cast<int>(array->length) : 0);
        return nullptr;
    }
    return static_cast<char *>(array->elements) + static_cast<size_t>(index) * array->elementSize;
}

VESKCORE_API DDS_Boolean REDADynamicArray_remove(REDADynamicArray *array, DDS_Long index)
{
    char *slot = static_cast<char *>(REDADynamicArray_get(array, index));
    if (slot == nullptr) return DDS_BOOLEAN_FALSE;
    // Closes the gap and keeps the order: removing index 1 of 5 moves 3 elements, removing the
    // last moves none. The ranges can overlap, hence memmove.
    memmove(slot, slot + array->elementSize, static_cast<size_t>(array->length - index - 1) * array->elementSize);
    array->length--;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDADynamicArray_setLength(REDADynamicArray *array, DDS_Long length)
{
    if (array == nullptr || length < 0 || !REDADynamicArray_ensureCapacity(array, length)) return DDS_BOOLEAN_FALSE;
    if (length > array->length) {
        // Neither realloc nor shrinking clears memory: going from 5 elements to 2 and back to 5
        // would otherwise bring the old three back.
        memset(static_cast<char *>(array->elements) + static_cast<size_t>(array->length) * array->elementSize, 0,
               static_cast<size_t>(length - array->length) * array->elementSize);
    }
    array->length = length;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
