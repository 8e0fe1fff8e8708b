/*
 * Keeps no copy of the level: verbosity() asks the middleware's logger again whenever a log site
 * calls it.
 */
#include "qel/routing/log/LogConfig.hpp"

namespace qel::routing::log {

LogConfig &LogConfig::instance()
{
    static LogConfig config;
    return config;
}

uint32_t LogConfig::verbosity() const
{
    return VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                       QEL_LOG_SERVICE_KIND_ROUTING);
}

}  // namespace qel::routing::log
