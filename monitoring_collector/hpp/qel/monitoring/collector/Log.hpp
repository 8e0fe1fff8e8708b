// The collector's log site: like every routing and recording log site it consults the routing
// log configuration first and prints only when the service verbosity holds the level.
#ifndef QEL_MONITORING_COLLECTOR_LOG_HPP
#define QEL_MONITORING_COLLECTOR_LOG_HPP

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log.h"

namespace qel::monitoring::collector {

// Module id under which the collector prints.
constexpr DDS_UnsignedLong COLLECTOR_MODULE_ID = 0x2F0000;

}  // namespace qel::monitoring::collector

// Prints the template with its arguments when `bit` (2 errors, 4 warnings, 8 local, 0x80
// configuration content) is in the service verbosity. Texts from outside go in as arguments.
#define QEL_COLLECTOR_LOG(bit, function, tmpl, ...)                                                     \
    do {                                                                                              \
        if ((::qel::routing::log::LogConfig::instance().verbosity() & (bit)) != 0) {                  \
            QELLogMessage_printWithParams(-1, (bit), ::qel::monitoring::collector::COLLECTOR_MODULE_ID, \
                                          __FILE__, __LINE__, (function), &(tmpl), ##__VA_ARGS__);    \
        }                                                                                             \
    } while (0)

#endif
