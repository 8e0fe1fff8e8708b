// The environment: the error channel every plug-in operation fills.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "basrel/records.h"
#include "basrel_platform.h"

namespace {

// Formats into the message buffer (never past it) and removes one trailing newline. The text is
// formatted aside first, so an argument may be the environment's own message.
void format_message(QEL_RoutingServiceEnvironment *env, const char *format, std::va_list args)
{
    char text[QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE];
    text[0] = '\0';
    // A negative result from vsnprintf means the conversion failed, so the text goes back to
    // empty. A result of sizeof text or more only means the text was cut to fit, still terminated,
    // and is kept.
    if (format != nullptr && std::vsnprintf(text, sizeof text, format, args) < 0) {
        text[0] = '\0';
    }
    // Measured from the buffer because vsnprintf returns the untruncated length, which may lie
    // past the end of text. For example "bad\n" gives 4 and ends as "bad" with length 3.
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[--length] = '\0';
    }
    std::memcpy(env->error_message, text, length + 1);
}

// Overwrites whatever error is there; whether an earlier one should survive is for the callers to
// decide before they get here. They also own the va_start and va_end around the call.
void record(QEL_RoutingServiceEnvironment *env, DDS_Long kind, DDS_Long native_code, const char *format,
            std::va_list args)
{
    env->error_kind = kind;
    env->native_code = native_code;
    format_message(env, format, args);
}

} // namespace

extern "C" {

BASREL_API void QEL_RoutingServiceEnvironment_set_error(QEL_RoutingServiceEnvironment *env, const char *format,
                                                        ...)
{
    // The first error wins: once a kind is set, later calls leave kind, code and message alone, so
    // the root cause isn't hidden by follow-up failures.
    if (env == nullptr || env->error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    record(env, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0, format, args);
    va_end(args);
}

BASREL_API void QEL_RoutingServiceEnvironment_set_error_w_params(QEL_RoutingServiceEnvironment *env,
                                                                 DDS_Boolean override_error, DDS_Long kind,
                                                                 DDS_Long native_code, const char *format, ...)
{
    if (env == nullptr) {
        return;
    }
    // A nonzero override_error skips this test and replaces even a fatal error.
    if (!override_error && env->error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    record(env, kind, native_code, format, args);
    va_end(args);
}

BASREL_API void QEL_RoutingServiceEnvironment_fatal_error(QEL_RoutingServiceEnvironment *env, const char *format,
                                                          ...)
{
    if (env == nullptr) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    // Replaces an ordinary error without checking for one. A later set_error can't displace it,
    // since the kind is no longer NO_ERROR.
    record(env, QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR, 0, format, args);
    va_end(args);
}

BASREL_API void QEL_RoutingServiceEnvironment_clear_error(QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr) {
        BASREL_LOG_BAD_PARAMETER("env");
        return;
    }
    // Resetting the kind is what lets set_error record again. The verbosity is not part of the
    // error and stays.
    env->error_kind = QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR;
    env->native_code = 0;
    env->error_message[0] = '\0';
}

BASREL_API DDS_Boolean QEL_RoutingServiceEnvironment_error_occurred(const QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr) {
        BASREL_LOG_BAD_PARAMETER("env");
        return DDS_BOOLEAN_FALSE;
    }
    return env->error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

BASREL_API const char *QEL_RoutingServiceEnvironment_get_error_message(const QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr) {
        BASREL_LOG_BAD_PARAMETER("env");
        return nullptr;
    }
    // Points into the environment itself, so the next recorded or cleared error changes the text
    // under the caller. With no error after a clear it is an empty string, not null.
    return env->error_message;
}

BASREL_API DDS_Long QEL_RoutingServiceEnvironment_get_native_code(const QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr) {
        BASREL_LOG_BAD_PARAMETER("env");
        return 0;
    }
    // Zero isn't proof of success: set_error and fatal_error also store 0. Use error_occurred to
    // tell.
    return env->native_code;
}

BASREL_API DDS_Long QEL_RoutingServiceEnvironment_get_verbosity(const QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr) {
        BASREL_LOG_BAD_PARAMETER("env");
        return 0;
    }
    return env->verbosity;
}

} // extern "C"
