// Helpers shared by the transformations of the library: error reporting through the plug-in
// environment and the check of the type descriptions they are given.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

// Appends `item` to a growable array of pointers; false (array unchanged) when memory runs out.
template <typename T>
bool append(T **&items, int &count, int &capacity, T *item)
{
    if (count == capacity) {
        const int grown = capacity == 0 ? 4 : capacity * 2;
        auto *array = static_cast<T **>(std::realloc(items, sizeof(T *) * (size_t)grown));
        if (array == nullptr) {
            return false;
        }
        items = array;
        capacity = grown;
    }
    items[count++] = item;
    return true;
}

}  // namespace tolvane
