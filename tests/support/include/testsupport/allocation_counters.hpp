// The counters behind the counting operator new of testsupport/counting_new.hpp. Other source
// files of the same program include this header (never counting_new.hpp, which defines the
// operators) to read the count or to make the next allocations fail.
#pragma once

#include <atomic>
#include <cstdint>

#include <execinfo.h>
#include <unistd.h>

namespace testsupport {

// Allocations made through operator new since the program started.
inline std::atomic<uint64_t> &allocation_count()
{
    static std::atomic<uint64_t> count{0};
    return count;
}

// Allocations that still succeed before operator new throws std::bad_alloc; negative: never fail.
// A test sets it to simulate an exhausted heap and sets it back to -1 afterwards.
inline std::atomic<int64_t> &allocations_before_failure()
{
    static std::atomic<int64_t> left{-1};
    return left;
}

// Prints the calling thread's call stack to standard error, then a "----" line: where a counted
// allocation came from. The frames go straight to the descriptor (backtrace_symbols_fd); the
// first call may load the unwinder, so a caller that counts allocations stops counting meanwhile.
inline void print_call_stack()
{
    void *frames[32];
    const int n = backtrace(frames, 32);
    backtrace_symbols_fd(frames, n, 2);
    static const char separator[] = "----\n";
    (void)!write(2, separator, sizeof(separator) - 1);
}

} // namespace testsupport
