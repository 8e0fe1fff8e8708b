// The one catch-all for every function-table entry and callback that the recording family gives
// the routing engine or a storage record: no exception crosses into C.
#ifndef QEL_RODIDAVE_C_BOUNDARY_HPP
#define QEL_RODIDAVE_C_BOUNDARY_HPP

#include <utility>

#include "basrel/records.h"
#include "qel/rodidave/export.hpp"

namespace qel::rodidave {

// Call from inside a catch (...) block. Classifies the exception being handled:
// - FatalServiceException: logged with log_service_exception, a fatal error of the environment;
// - ServiceException: logged the same way, an error of the environment;
// - another standard exception: logged at the error level, an error with its text;
// - anything else: logged, an error "unknown exception".
// Texts go into the environment as the argument of "%s", never as a format. A null environment
// (callbacks that have none) only logs.
QEL_RODIDAVE_API void handle_exception_at_c_boundary(QEL_RoutingServiceEnvironment *env,
                                                     const char *function) noexcept;

// Runs body; on an exception handles it as above and returns `failure` (null, false, 0).
template <typename R, typename F>
R call_from_c(QEL_RoutingServiceEnvironment *env, const char *function, R failure, F &&body) noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (...) {
        handle_exception_at_c_boundary(env, function);
        return failure;
    }
}

// The same for entries that return nothing.
template <typename F>
void call_from_c_void(QEL_RoutingServiceEnvironment *env, const char *function, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (...) {
        handle_exception_at_c_boundary(env, function);
    }
}

}  // namespace qel::rodidave

#endif
