// Route events as processors see them: the event record's accessors, the kind names, and the
// output stream request status record.
#include <cstring>

#include "vozuvi/common/log.h"
#include "vozuvi/service/route_api.h"


namespace {

// Lets a route's processor read what happened: the accessors return the kind, route, affected
// entity and event data of an event record without changing it. A shared null check guards them,
// logging an error and giving NONE or null in place of the field. The remaining functions turn a
// kind into its name and copy or clear the status record of an output stream request.
const QELLogMessageTemplate kKindOutOfBounds = {0x021C0304, "!%s=%d out of bounds [%d, %d]"};

// Indexed directly by kind, so the order must follow the enum's numbering; a name out of place
// would mislabel its kind.
const char *const kEventKindNames[QEL_ROUTING_SERVICE_ROUTE_EVENT_KIND_COUNT] = {
    "NONE",           "INPUT_ENABLED", "INPUT_DISABLED", "OUTPUT_ENABLED", "OUTPUT_DISABLED",
    "ROUTE_STARTED",  "ROUTE_STOPPED", "ROUTE_RUNNING",  "ROUTE_PAUSED",   "DATA_ON_INPUTS",
    "PERODIC_ACTION", "OUTPUT_STREAM_REQUEST", "WAKEUP", "INVALID"};

bool badSelf(const void *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

// ---- Records --------------------------------------------------------------------------------------

const char *QEL_RoutingServiceRouteEventKind_to_string(QEL_RoutingServiceRouteEventKind kind)
{
    // The cast to int catches a negative value as well as one past the end; either would read
    // outside the name table.
    if ((int)kind < 0 || (int)kind >= QEL_ROUTING_SERVICE_ROUTE_EVENT_KIND_COUNT) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kKindOutOfBounds, "kind", (int)kind, 0,
                        QEL_ROUTING_SERVICE_ROUTE_EVENT_KIND_COUNT - 1);
        return nullptr;
    }
    return kEventKindNames[kind];
}

void QEL_RoutingServiceOutputStreamRequestStatus_initialize(QEL_RoutingServiceOutputStreamRequestStatus *)
{
}

// A null on either side returns null without a log line; otherwise dst itself comes back.
QEL_RoutingServiceOutputStreamRequestStatus *QEL_RoutingServiceOutputStreamRequestStatus_copy(
        QEL_RoutingServiceOutputStreamRequestStatus *dst, const QEL_RoutingServiceOutputStreamRequestStatus *src)
{
    if (dst == nullptr || src == nullptr) {
        return nullptr;
    }
    std::memcpy(dst->request_guid, src->request_guid, sizeof(dst->request_guid));
    dst->instance_handle = src->instance_handle;
    dst->service_id = src->service_id;
    dst->instance_state = src->instance_state;
    return dst;
}

// Zeroes the record in place and frees nothing, so the storage stays with the caller. Null is
// accepted.
void QEL_RoutingServiceOutputStreamRequestStatus_finalize(QEL_RoutingServiceOutputStreamRequestStatus *self)
{
    if (self != nullptr) {
        std::memset(self, 0, sizeof(*self));
    }
}

// ---- Route events ------------------------------------------------------------------------------------

QEL_RoutingServiceRouteEventKind QEL_RoutingServiceRouteEvent_get_kind(QEL_RoutingServiceRouteEventImpl *self)
{
    return badSelf(self) ? QEL_ROUTING_SERVICE_ROUTE_EVENT_NONE : self->kind;
}

QEL_RoutingServiceRouteImpl *QEL_RoutingServiceRouteEvent_get_route(QEL_RoutingServiceRouteEventImpl *self)
{
    return badSelf(self) ? nullptr : self->route;
}

void *QEL_RoutingServiceRouteEvent_get_affected_entity(QEL_RoutingServiceRouteEventImpl *self)
{
    return badSelf(self) ? nullptr : self->affectedEntity;
}

void *QEL_RoutingServiceRouteEvent_get_event_data(QEL_RoutingServiceRouteEventImpl *self)
{
    return badSelf(self) ? nullptr : self->eventData;
}

}  // extern "C"
