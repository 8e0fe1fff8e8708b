// Helpers shared by the topic route's files (topic_route.cpp, route_event_handling.cpp):
// logging, entity-listener calls, the activity context and the request-status data type.
#pragma once

#include "entity_support.h"
#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/log.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/service/topic_route.h"

#define ROUTE_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

namespace vozuvi_route {

// The entity-listener calls, the activity context and the resource identifier of the other
// engine entities serve the topic route too.
using vozuvi_entity::Activity;
using vozuvi_entity::beginStateChange;
using vozuvi_entity::endStateChange;
using vozuvi_entity::initializeResourceId;
using vozuvi_entity::notify;
using vozuvi_entity::notifyResult;
using vozuvi_entity::notifySlot;

// One variable of a route's state triples or port flags, read or written whole (topic_route.h).
inline DDS_Long stateOf(const DDS_Long &variable) { return VOZUVITopicRoute_readVariable(&variable); }
inline void setState(DDS_Long &variable, DDS_Long value) { VOZUVITopicRoute_writeVariable(&variable, value); }

// Tells the monitoring provider the route's new state when the route's observable exists.
inline void reportMonitoringState(VOZUVITopicRoute *route, DDS_Long state)
{
    // The provider is looked at only once the route's monitoring is on: monitoring turned on by an
    // update makes the provider before it turns the route's monitoring on.
    if (!route->monitoringEnabled || route->monitoringHandle == nullptr) {
        return;
    }
    VOZUVIMonitoringProvider *provider = route->context != nullptr ? route->context->monitoringProvider : nullptr;
    if (provider == nullptr || provider->resourceStateChange == nullptr) {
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
