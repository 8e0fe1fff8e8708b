// Helpers shared by the sources of service topics and persistence groups.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

#include "persistence/common/log.h"
#include "vesk/core/log_templates.h"

namespace persistence_service {

// printf-style formatting into a string.
template <typename... Args>
std::string format(const char *fmt, Args... args)
{
    const int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

// A message of the service at the information level.
inline void info(const std::string &text)
{
    PERSISTENCELog_local(PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_s, text.c_str());
}

// The thread flags: 32-bit words each written by one side.
inline DDS_Long loadFlag(const volatile DDS_Long *v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
inline void storeFlag(volatile DDS_Long *v, DDS_Long value) { __atomic_store_n(v, value, __ATOMIC_SEQ_CST); }

// Takes the next value of a process-wide counter (thread and topic name suffixes); warns under
// the counter's name when it wraps to 0.
template <typename Counter>
Counter nextIndex(volatile Counter *counter, const char *counterName)
{
    const Counter value = __atomic_fetch_add(counter, static_cast<Counter>(1), __ATOMIC_SEQ_CST);
    if (value == static_cast<Counter>(~Counter{0})) {
        PERSISTENCELog_warn(PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_s,
                            (std::string(counterName) + " overflow (reset to 0)").c_str());
    }
    return value;
}

// Runs one step of a service thread. An exception it throws is logged with <what> instead of
// ending the process (nothing catches it above the thread's function). Returns false when it threw.
template <typename Step>
bool guarded(const char *what, Step &&step) noexcept
{
    char text[256];
    try {
        step();
        return true;
    } catch (const std::exception &e) {
        std::snprintf(text, sizeof(text), "%s: %s", what, e.what());
    } catch (...) {
        std::snprintf(text, sizeof(text), "%s: unknown exception", what);
    }
    PERSISTENCELog_error(PERSISTENCE_SUBMODULE_MASK_SERVICE, &QEL_LOG_ANY_FAILURE_s, text);
    return false;
}

}  // namespace persistence_service
