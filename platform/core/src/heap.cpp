// Heap: malloc underneath; optional per-tag accounting of live blocks.
#include "vesk/core/heap.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vesk/core/log.h"

namespace {

// Requests above 2^40 bytes are refused before the allocator is called; exactly 2^40 still goes
// through. The shift is done on size_t, which has to be 64 bits wide for it.
constexpr size_t kLargestAllocation = static_cast<size_t>(1) << 40;

// Totals of one tag's live blocks. track() adds and untrack() subtracts, so an entry stays behind
// with count 0 after its last block is freed; the snapshot skips such entries.
struct TagStats {
    long long count = 0;
    long long bytes = 0;
};

// What is remembered about one live block. The tag points at the key inside HeapMonitor::tags
// instead of holding a copy: map nodes do not move when others are added, so the pointer holds
// until that entry is erased.
struct Block {
    const std::string *tag;
    size_t size;
};

// The mutex guards both maps, which have to change together: each entry of blocks is counted in
// tags and points into it. Tags are erased all at once, along with the blocks, never one by one.
struct HeapMonitor {
    std::mutex mutex;
    std::map<std::string, TagStats> tags;
    std::unordered_map<void *, Block> blocks;
};

#ifdef NDEBUG
// With NDEBUG defined the accounting starts off and has to be enabled by a call; otherwise it
// counts from the first allocation.
std::atomic<bool> g_monitoring{false};
#else
std::atomic<bool> g_monitoring{true};
#endif

HeapMonitor &monitor()
{
    static HeapMonitor *m = new HeapMonitor();  // never destroyed: frees may come at exit
    return *m;
}

// Counts ptr under the tag with the size the caller asked for, which is 0 for an empty request
// although one byte is allocated.
void track(void *ptr, size_t size, const char *tag)
{
    HeapMonitor &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto stale = m.blocks.find(ptr);
    if (stale != m.blocks.end()) {
        // the block was released with free(): forget it
        auto t = m.tags.find(*stale->second.tag);
        if (t != m.tags.end()) {
            t->second.count--;
            t->second.bytes -= static_cast<long long>(stale->second.size);
        }
    }
    // A null tag cannot become a std::string, so untagged blocks share one entry. For a tag
    // already present try_emplace leaves its totals alone.
    auto it = m.tags.try_emplace(tag != nullptr ? tag : "").first;
    it->second.count++;
    it->second.bytes += static_cast<long long>(size);
    m.blocks[ptr] = Block{&it->first, size};
}

void untrack(void *ptr)
{
    HeapMonitor &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto b = m.blocks.find(ptr);
    if (b == m.blocks.end()) {
        return;  // allocated while monitoring was off
    }
    auto t = m.tags.find(*b->second.tag);
    if (t != m.tags.end()) {
        t->second.count--;
        t->second.bytes -= static_cast<long long>(b->second.size);
    }
    m.blocks.erase(b);
}

void logOutOfHeap(const char *kind, size_t size)
{
    // the allocating macro's name tells where the request came from
    const char *function = kind != nullptr ? kind : "QELOsapiHeap";
    // For kinds that name a string the logged number leaves out the terminator: a request of 11
    // bytes is reported as 10, and a size of 0 stays 0 instead of wrapping round.
    if (kind != nullptr && strstr(kind, "String") != nullptr) {
        QELLog_logWithFunction(&QELLog_g_coreModule, QEL_LOG_BIT_EXCEPTION, QEL_LOG_CORE_SUBMODULE_HEAP, function,
                               &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, static_cast<int>(size > 0 ? size - 1 : 0));
    } else {
        QELLog_logWithFunction(&QELLog_g_coreModule, QEL_LOG_BIT_EXCEPTION, QEL_LOG_CORE_SUBMODULE_HEAP, function,
                               &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(size));
    }
}

}  // namespace

extern "C" {

// Allocates a block, or resizes the old one when resize is set and *ptr is not null. *ptr is
// written only on success, so after a failure the caller still holds what it had. Without resize
// an old *ptr is overwritten, not freed. An alignment up to 16, including -1, means plain malloc
// or calloc.
VESKCORE_API DDS_Boolean QELOsapiHeap_reallocateMemoryInternal(void **ptr, size_t size, int alignment,
                                                                DDS_Boolean resize, DDS_Boolean zero,
                                                                const char *kind, const char *tag)
{
    if (ptr == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_BAD_PARAMETER_s, "ptr");
        return DDS_BOOLEAN_FALSE;
    }
    if (size > kLargestAllocation) {
        logOutOfHeap(kind, size);  // no real request is this large: a corrupted size
        return DDS_BOOLEAN_FALSE;
    }
    // malloc(0) may return null, which would be taken for a full heap below; asking for one byte
    // avoids that.
    const size_t allocSize = size == 0 ? 1 : size;
    void *result = nullptr;
    if (resize && *ptr != nullptr) {
        // realloc does not promise to keep an alignment larger than malloc's own, so the request
        // is refused and the old block stays as it was.
        if (alignment > 16) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_UNSUPPORTED_s,
                         "resize of an aligned buffer");
            return DDS_BOOLEAN_FALSE;
        }
        const size_t oldUsable = malloc_usable_size(*ptr);
        result = realloc(*ptr, allocSize);
        // A failed realloc leaves the old block allocated, and *ptr still points to it.
        if (result == nullptr) {
            logOutOfHeap(kind, size);
            return DDS_BOOLEAN_FALSE;
        }
        if (zero && allocSize > oldUsable) {
            memset(static_cast<char *>(result) + oldUsable, 0, allocSize - oldUsable);
        }
        if (g_monitoring.load(std::memory_order_relaxed)) {
            untrack(*ptr);
            track(result, size, tag);
        }
        *ptr = result;
        return DDS_BOOLEAN_TRUE;
    }
    if (alignment > 16) {
        // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32
        // and is refused. posix_memalign accepts nothing else.
        if ((alignment & (alignment - 1)) != 0) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_BAD_PARAMETER_s, "alignment");
            return DDS_BOOLEAN_FALSE;
        }
        // Failure is told by the return value alone, so result is reset for the common null check
        // below. The memory comes uncleared, hence the memset.
        if (posix_memalign(&result, static_cast<size_t>(alignment), allocSize) != 0) {
            result = nullptr;
        } else if (zero) {
            memset(result, 0, allocSize);
        }
    } else {
        result = zero ? calloc(1, allocSize) : malloc(allocSize);
    }
    if (result == nullptr) {
        logOutOfHeap(kind, size);
        return DDS_BOOLEAN_FALSE;
    }
    if (g_monitoring.load(std::memory_order_relaxed)) {
        track(result, size, tag);
    }
    *ptr = result;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API void QELOsapiHeap_freeMemoryInternal(void *ptr, const char *kind)
{
    (void)kind;
    if (ptr == nullptr) {
        return;
    }
    // This has to come before free(): once the block is released, another thread may get the same
    // address and record it, and untracking then would erase the new block's entry.
    if (g_monitoring.load(std::memory_order_relaxed)) {
        untrack(ptr);
    }
    free(ptr);
}

VESKCORE_API void *DDS_Heap_malloc(size_t size)
{
    void *p = nullptr;
    // The result needs no check, because p stays null when the request fails.
    QELOsapiHeap_reallocateMemoryInternal(&p, size, -1, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, "DDS_Heap_malloc",
                                          "DDS_Heap_malloc");
    return p;
}

VESKCORE_API void *DDS_Heap_calloc(size_t count, size_t size)
{
    // Tests the product without computing it. With a 64-bit size_t, 2^33 items of 2^31 bytes would
    // wrap to 0; SIZE_MAX / 2^31 is 2^33 - 1, so the count is refused. A size of 0 skips the
    // division.
    if (size != 0 && count > SIZE_MAX / size) {
        logOutOfHeap("DDS_Heap_calloc", SIZE_MAX);
        return nullptr;
    }
    void *p = nullptr;
    QELOsapiHeap_reallocateMemoryInternal(&p, count * size, -1, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE,
                                          "DDS_Heap_calloc", "DDS_Heap_calloc");
    return p;
}

VESKCORE_API void DDS_Heap_free(void *ptr)
{
    QELOsapiHeap_freeMemoryInternal(ptr, "DDS_Heap_free");
}

VESKCORE_API DDS_Boolean VESK_Utility_enable_heap_monitoring(void)
{
    g_monitoring.store(true);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API void VESK_Utility_disable_heap_monitoring(void)
{
    g_monitoring.store(false);
    HeapMonitor &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Both maps go under one lock, since blocks point at keys of tags. Blocks still live are
    // forgotten, and untrack() ignores them if they are freed after monitoring is enabled again.
    m.blocks.clear();
    m.tags.clear();
}

VESKCORE_API DDS_Boolean VESK_Utility_is_heap_monitoring_enabled(void)
{
    return g_monitoring.load() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean VESK_Utility_take_heap_snapshot(const char *filename, DDS_Boolean print_details)
{
    if (filename == nullptr || filename[0] == '\0') {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_BAD_PARAMETER_s, "filename");
        return DDS_BOOLEAN_FALSE;
    }
    if (!g_monitoring.load()) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_ANY_FAILURE_s,
                     "heap snapshot: heap monitoring is not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    FILE *f = fopen(filename, "w");
    if (f == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, filename);
        return DDS_BOOLEAN_FALSE;
    }
    HeapMonitor &m = monitor();
    {
        // Held for the whole listing, so that the totals and the block list describe the same
        // moment; tracked allocations in other threads wait meanwhile.
        std::lock_guard<std::mutex> lock(m.mutex);
        long long totalCount = 0;
        long long totalBytes = 0;
        fprintf(f, "# live heap blocks per tag: tag, count, bytes\n");
        for (const auto &t : m.tags) {
            if (t.second.count == 0) {
                continue;
            }
            fprintf(f, "%s\t%lld\t%lld\n", t.first.c_str(), t.second.count, t.second.bytes);
            totalCount += t.second.count;
            totalBytes += t.second.bytes;
        }
        fprintf(f, "# total\t%lld\t%lld\n", totalCount, totalBytes);
        if (print_details) {
            fprintf(f, "# blocks: address, bytes, tag\n");
            for (const auto &b : m.blocks) {
                fprintf(f, "%p\t%zu\t%s\n", b.first, b.second.size, b.second.tag->c_str());
            }
        }
    }
    bool ok = ferror(f) == 0;
    // fclose writes out what is still buffered and so can fail itself. It stands first in the
    // expression so that the file is closed even after an earlier write error.
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_HEAP, &QEL_LOG_ANY_FAILURE_ss, "write ", filename);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_LongLong QELOsapiHeap_getLiveCount(const char *tag, DDS_LongLong *bytes)
{
    // Cleared first, so that the early returns below leave a defined value.
    if (bytes != nullptr) {
        *bytes = 0;
    }
    if (tag == nullptr || !g_monitoring.load()) {
        return 0;
    }
    HeapMonitor &m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto it = m.tags.find(tag);
    if (it == m.tags.end()) {
        return 0;
    }
    if (bytes != nullptr) {
        *bytes = it->second.bytes;
    }
    return it->second.count;
}

}  // extern "C"
