// Replaces the global operator new and delete of a test or benchmark program by malloc-based ones
// that count every allocation, so that a test can show that a path allocates nothing. Include it
// in exactly one source file of the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {

// Allocations made through operator new since the program started.
inline std::atomic<uint64_t> &allocation_count()
{
    static std::atomic<uint64_t> count{0};
    return count;
}

} // namespace testsupport

void *operator new(size_t n)
{
    testsupport::allocation_count().fetch_add(1, std::memory_order_relaxed);
    void *p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
// The replaced operator new takes its blocks from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop
