/* The engine side of the route API: the handles processors receive. A route handle belongs to
 * its topic route; each input and output handle lives in the route's port info of that port
 * (topic_route.h), so it stays valid while the port belongs to the route; the route event is the
 * topic route's own record, refilled for every event. */
#ifndef VOZUVI_SERVICE_ROUTE_API_H
#define VOZUVI_SERVICE_ROUTE_API_H

#include "vozuvi/serviceLib/routing_service_route.h"

VESK_EXTERN_C_BEGIN

struct VOZUVITopicRoute;
struct VOZUVITopicRouteStreamPortInfo;
struct VOZUVIStreamReader;
struct VOZUVIStreamWriter;

struct QEL_RoutingServiceInputImpl {
    struct VOZUVIStreamReader *reader;
    QEL_RoutingServiceRouteImpl *route;
    struct VOZUVITopicRouteStreamPortInfo *portInfo; /* holds the active flag */
    void *userData;                                  /* the processor's */
};

struct QEL_RoutingServiceOutputImpl {
    struct VOZUVIStreamWriter *writer;
    QEL_RoutingServiceRouteImpl *route;
    struct VOZUVITopicRouteStreamPortInfo *portInfo;
    void *userData;
};

struct QEL_RoutingServiceRouteImpl {
    struct VOZUVITopicRoute *topicRoute;
    QEL_RoutingServiceInputImpl **inputs; /* configuration order */
    DDS_Long inputCount;
    QEL_RoutingServiceOutputImpl **outputs;
    DDS_Long outputCount;
    QEL_RoutingServiceEnvironment env;    /* cleared; Java bridge and engine verbosity */
};

struct QEL_RoutingServiceRouteEventImpl {
    QEL_RoutingServiceRouteEventKind kind;
    QEL_RoutingServiceRouteImpl *route;
    void *affectedEntity; /* input or output handle, or null */
    void *eventData;      /* port index, request status, or null */
};

/* A route handle for the route (no ports yet); null (logged) on failure. */
QEL_RoutingServiceRouteImpl *VOZUVIRoutingServiceRoute_new(struct VOZUVITopicRoute *topicRoute);
/* Fills the handle's arrays from the route's port infos, in list order. */
DDS_Boolean VOZUVIRoutingServiceRoute_setupStreamPorts(QEL_RoutingServiceRouteImpl *self);
/* Frees the handle and its arrays (null is ignored). */
void VOZUVIRoutingServiceRoute_delete(QEL_RoutingServiceRouteImpl *self);

VESK_EXTERN_C_END

#endif
