// Helpers shared by the topic route's files (topic_route.cpp, route_event_handling.cpp):
// logging, entity-listener calls, the activity context and the request-status data type.
#pragma once

#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/log.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/service/topic_route.h"

#define ROUTE_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

namespace vozuvi_route {

inline void notify(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListener_EntityCallback callback,
                   const QEL_RoutingServiceEntityListenerContext *listenerContext)
{
    if (context != nullptr && callback != nullptr) {
        callback(context->entityListener.listener_data, listenerContext);
    }
}

inline void beginStateChange(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListenerContext *lc,
                             DDS_Long state)
{
    lc->state = state;
    if (context != nullptr) {
        notify(context, context->entityListener.on_before_state_change, lc);
    }
}

inline void endStateChange(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListenerContext *lc, bool result)
{
    lc->result = result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    if (context != nullptr) {
        notify(context, context->entityListener.on_after_state_change, lc);
    }
}

// Pushes the entity's resource and a verb onto the thread's activity context when the service
// asks for it; pops them on destruction.
class Activity {
public:
    Activity(const VOZUVIServiceContext *context, RODIDAVEResourceIdentifier *resourceId, const char *verb)
    {
        if (context != nullptr && context->activityContextEnabled && resourceId != nullptr) {
            const char *resource = VOZUVIServiceAdvlog_getResourceFormatKind() == 0
                                           ? RODIDAVEResourceIdentifier_to_string(resourceId)
                                           : RODIDAVEResourceIdentifier_get_fully_qualified_name(resourceId);
            QELOsapiActivityContext_enterResourceAndVerb(resource != nullptr ? resource : "", verb);
            pushed_ = true;
        }
    }
    ~Activity()
    {
        if (pushed_) {
            QELOsapiActivityContext_leave(2);
        }
    }
    Activity(const Activity &) = delete;
    Activity &operator=(const Activity &) = delete;

private:
    bool pushed_ = false;
};

inline bool initializeResourceId(RODIDAVEResourceIdentifier *id, const RODIDAVEResourceIdentifier *parent,
                                 const char *collection, const char *name)
{
    if (!RODIDAVEResourceIdentifier_initialize(id, parent)) {
        return false;
    }
    return RODIDAVEResourceIdentifier_add_relative_resource(id, collection, name != nullptr ? name : "") != 0;
}

// Tells the monitoring provider the route's new state when the route's observable exists.
inline void reportMonitoringState(VOZUVITopicRoute *route, DDS_Long state)
{
    VOZUVIMonitoringProvider *provider = route->context != nullptr ? route->context->monitoringProvider : nullptr;
    if (!route->monitoringEnabled || route->monitoringHandle == nullptr || provider == nullptr ||
        provider->resourceStateChange == nullptr) {
        return;
    }
    if (!provider->resourceStateChange(provider->providerData, state, route->monitoringHandle)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "report state to monitoring");
    }
}

// The data type of OUTPUT_STREAM_REQUEST events.
inline DDS_Boolean initializeRequestStatus(void *data)
{
    QEL_RoutingServiceOutputStreamRequestStatus_initialize(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(data));
    return DDS_BOOLEAN_TRUE;
}
inline void *copyRequestStatus(void *dst, const void *src)
{
    return QEL_RoutingServiceOutputStreamRequestStatus_copy(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(dst),
                                                            static_cast<const QEL_RoutingServiceOutputStreamRequestStatus *>(src));
}
inline void finalizeRequestStatus(void *data)
{
    QEL_RoutingServiceOutputStreamRequestStatus_finalize(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(data));
}

}  // namespace vozuvi_route
