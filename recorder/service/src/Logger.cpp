/*
 * Sends messages to the routing service's logger and reads or sets the verbosity kept for the
 * recording service. The level methods all go through message(), which passes the current
 * verbosity mask along with the level. The two deprecated verbosity() methods warn once and then
 * do the work of service_verbosity().
 */
#include "qel/recording/Logger.hpp"

#include <atomic>

#include "qel/routing/log/LogConfig.hpp"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording {

namespace {
const char DEPRECATED_TEXT[] = "Logger::verbosity: this API is deprecated. Use Logger::service_verbosity instead ";
// The getter and the setter have separate flags, so a program that uses both gets the warning
// twice.
std::atomic<bool> getter_warned{false};
std::atomic<bool> setter_warned{false};
}  // namespace

Logger &Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::~Logger() = default;

void Logger::message(qel::config::LogLevel level, const char *text)
{
    const uint32_t mask = routing::log::LogConfig::instance().verbosity();
    // The text is an argument, not the format, so percent signs in it are printed as they stand.
    // Null becomes an empty text.
    QEL_RoutingServiceLogger_log_with_mask(mask, static_cast<DDS_Long>(level), "%s", text != nullptr ? text : "");
}

void Logger::error(const char *text) { message(qel::config::LogLevel::ERROR, text); }
void Logger::warn(const char *text) { message(qel::config::LogLevel::WARNING, text); }
void Logger::local(const char *text) { message(qel::config::LogLevel::STATUS_LOCAL, text); }
void Logger::remote(const char *text) { message(qel::config::LogLevel::STATUS_REMOTE, text); }
void Logger::debug(const char *text) { message(qel::config::LogLevel::DEBUG, text); }

uint32_t Logger::service_verbosity() const
{
    return VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_RECORDING);
}

void Logger::service_verbosity(uint32_t verbosity)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_RECORDING,
                                                verbosity);
}

uint32_t Logger::verbosity()
{
    // exchange() returns the old value, so exactly one of several simultaneous first callers sees
    // false and warns.
    if (!getter_warned.exchange(true)) {
        message(qel::config::LogLevel::WARNING, DEPRECATED_TEXT);
    }
    return service_verbosity();
}

void Logger::verbosity(uint32_t verbosity)
{
    if (!setter_warned.exchange(true)) {
        message(qel::config::LogLevel::WARNING, DEPRECATED_TEXT);
    }
    service_verbosity(verbosity);
}

}  // namespace qel::recording
