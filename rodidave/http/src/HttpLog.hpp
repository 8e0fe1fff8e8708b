// The HTTP layer's log site: it prints when the routing log configuration's service verbosity
// holds the level, under the application utilities' module.
#ifndef QEL_RODIDAVE_HTTP_LOG_HPP
#define QEL_RODIDAVE_HTTP_LOG_HPP

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log.h"

namespace qel::rodidave::http {
constexpr DDS_UnsignedLong RODIDAVE_HTTP_MODULE_ID = 0x230000;
}

#define QEL_RODIDAVE_HTTP_LOG(bit, function, tmpl, ...)                                                   \
    do {                                                                                                 \
        if ((::qel::routing::log::LogConfig::instance().verbosity() & (bit)) != 0) {                     \
            QELLogMessage_printWithParams(-1, (bit), ::qel::rodidave::http::RODIDAVE_HTTP_MODULE_ID,     \
                                          __FILE__, __LINE__, (function), &(tmpl), ##__VA_ARGS__);       \
        }                                                                                                \
    } while (0)

#endif
