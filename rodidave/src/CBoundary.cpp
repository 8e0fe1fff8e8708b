/*
 * Turns the exception in flight into a log message and an error text on the routing environment,
 * so that nothing propagates to the caller. It has to run inside a catch block: the rethrow needs
 * a current exception, and without one the program terminates.
 */
#include "qel/rodidave/CBoundary.hpp"

#include <exception>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"

namespace qel::rodidave {

namespace {
const QELLogMessageTemplate CAUGHT_EXCEPTION_s = {0x01010001, "caught exception: %s"};
const char UNKNOWN_EXCEPTION[] = "unknown exception";
}  // namespace

void handle_exception_at_c_boundary(QEL_RoutingServiceEnvironment *env, const char *function) noexcept
{
    const uint32_t verbosity = routing::log::LogConfig::instance().verbosity();
    try {
        throw;
    } catch (const FatalServiceException &e) {
        // Tested ahead of the wider handlers, because the first match wins and a fatal exception
        // must reach fatal_error.
        log::log_service_exception(verbosity, e, function);
        QEL_RoutingServiceEnvironment_fatal_error(env, "%s", e.what());
    } catch (const ServiceException &e) {
        log::log_service_exception(verbosity, e, function);
        QEL_RoutingServiceEnvironment_set_error(env, "%s", e.what());
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, function, CAUGHT_EXCEPTION_s, e.what());
        QEL_RoutingServiceEnvironment_set_error(env, "%s", e.what());
    } catch (...) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, function, CAUGHT_EXCEPTION_s, UNKNOWN_EXCEPTION);
        QEL_RoutingServiceEnvironment_set_error(env, "%s", UNKNOWN_EXCEPTION);
    }
}

}  // namespace qel::rodidave
