// Replaces the global operator new and delete of a test or benchmark program by malloc-based ones
// that count every allocation, so that a test can show that a path allocates nothing. Include it
// in exactly one source file of the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "testsupport/allocation_counters.hpp"

void *operator new(size_t n)
{
    int64_t left = testsupport::allocations_before_failure().load(std::memory_order_relaxed);
    if (left == 0) throw std::bad_alloc();
    if (left > 0) testsupport::allocations_before_failure().store(left - 1, std::memory_order_relaxed);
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
