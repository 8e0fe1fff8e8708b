// Configuration values of the class-style API: log levels, library versions, the middleware's
// product version and build number.
#pragma once

#include <cstdint>

#include "vesk/core/version.h"
#include "vesk/cpp2/export.hpp"

namespace qel::config {

// Log levels with the numbers the service loggers take: 0 fatal, 1 error, 2 warning, 3 local
// status, 4 remote status, 5 debug (periodic and detailed output).
enum class LogLevel : int32_t {
    FATAL = 0,
    ERROR = 1,
    WARNING = 2,
    STATUS_LOCAL = 3,
    STATUS_REMOTE = 4,
    DEBUG = 5
};

// The version of a plug-in or library: major and minor numbers and a release character. The
// default is all zero.
class VESKCPP2_API LibraryVersion {
public:
    constexpr LibraryVersion() = default;
    constexpr LibraryVersion(int32_t major, int32_t minor, char release)
        : major_(major), minor_(minor), release_(release)
    {
    }
    constexpr int32_t major_version() const { return major_; }
    constexpr int32_t minor_version() const { return minor_; }
    constexpr char release_version() const { return release_; }
    friend constexpr bool operator==(const LibraryVersion &a, const LibraryVersion &b)
    {
        return a.major_ == b.major_ && a.minor_ == b.minor_ && a.release_ == b.release_;
    }
    friend constexpr bool operator!=(const LibraryVersion &a, const LibraryVersion &b) { return !(a == b); }

private:
    int32_t major_ = 0;
    int32_t minor_ = 0;
    char release_ = 0;
};

// The middleware's product version (7.7.0.0), as the core reports it.
VESKCPP2_API DDS_ProductVersion_t product_version();

// The middleware's build number: "7.7.0.0+" followed by the project's version.
VESKCPP2_API extern const char *const c_build_number;

} // namespace qel::config
