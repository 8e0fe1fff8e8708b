// The process-wide log configuration that every recording log site fetches before it tests the
// verbosity, and the log-site macro of the recording family.
#ifndef QEL_ROUTING_LOG_LOG_CONFIG_HPP
#define QEL_ROUTING_LOG_LOG_CONFIG_HPP

#include <cstdint>

#include "qel/rodidave/export.hpp"
#include "vesk/core/log.h"

namespace qel::routing::log {

class QEL_RODIDAVE_API LogConfig {
public:
    static LogConfig &instance();
    // The middleware logger's verbosity for the routing log-service kind (3), which the routing
    // engine and every recording log site follow.
    uint32_t verbosity() const;

private:
    LogConfig() = default;
};

// Module id under which the recording family prints.
constexpr DDS_UnsignedLong RECORDING_MODULE_ID = 0x290000;

}  // namespace qel::routing::log

// Log site: prints the template with its arguments when `bit` (2 errors, 4 warnings, 8 local,
// 16 remote, 32 periodic, 128 content) is in the kind-3 verbosity. Texts from outside go in as
// arguments, never as the template's format.
#define QEL_RECORDING_LOG(bit, function, tmpl, ...)                                                  \
    do {                                                                                           \
        if ((::qel::routing::log::LogConfig::instance().verbosity() & (bit)) != 0) {               \
            QELLogMessage_printWithParams(-1, (bit), ::qel::routing::log::RECORDING_MODULE_ID,     \
                                          __FILE__, __LINE__, (function), &(tmpl), ##__VA_ARGS__); \
        }                                                                                          \
    } while (0)

#endif
