// Helpers shared by the transformations of the library: error reporting through the plug-in
// environment and the check of the type descriptions they are given.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "basrel/records.h"

namespace tolvane {

// Records an error (kind 1, code 0) unless one is recorded already: the first error of a call
// stays.
__attribute__((format(printf, 2, 3))) inline void fail(QEL_RoutingServiceEnvironment *env, const char *format, ...)
{
    char message[QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                     "%s", message);
}

// Whether a transform call recorded an error: such a call hands out nothing.
class CallOutcome {
public:
    __attribute__((format(printf, 3, 4))) void fail(QEL_RoutingServiceEnvironment *env, const char *format, ...)
    {
        char message[QEL_ROUTING_SERVICE_ENVIRONMENT_MESSAGE_SIZE];
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        tolvane::fail(env, "%s", message);
        failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

// A type description whose representation is a middleware type code.
inline bool isTypeCodeInfo(const QEL_RoutingServiceTypeInfo *info)
{
    return info != nullptr && info->type_representation_kind == QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
}

}  // namespace tolvane
