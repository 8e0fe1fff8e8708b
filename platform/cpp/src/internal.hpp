// Internals of libveskcpp: logging and the guard that keeps user exceptions out of the C layer.
#pragma once

#include <exception>

#include "vesk/core/log.h"
#include "vesk/core/basic_types.h"

namespace veskcpp {

// Logged under the module "DDSCPP" at the error level.
void log_failure(const char *what);
DDS_ReturnCode_t bad_parameter(const char *what);
// An exception escaped a user callback: logged with the callback's name and the exception's text.
void log_user_exception(const char *callback, const char *text);

// Runs a user callback; an exception it throws is logged and goes no further.
template <typename F>
void guarded(const char *callback, F &&f) noexcept
{
    try {
        f();
    } catch (const std::exception &e) {
        log_user_exception(callback, e.what());
    } catch (...) {
        log_user_exception(callback, "an exception that is not a std::exception");
    }
}

} // namespace veskcpp
