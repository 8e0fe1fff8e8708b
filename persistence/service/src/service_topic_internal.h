// Helpers shared by the sources of service topics and persistence groups.
#pragma once

#include <cstdio>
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

}  // namespace persistence_service
