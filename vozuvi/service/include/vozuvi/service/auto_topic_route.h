/* Auto topic routes: rules of a session that create a topic route for every discovered stream
 * that passes their connection test and name filters.
 *
 * The session constructs (VOZUVIAutoTopicRoute_new), enables, disables and deletes auto routes;
 * the discovery thread and the session's enable offer streams to VOZUVIAutoTopicRoute_matchStream,
 * which returns a new, disabled topic route that the caller appends to the session and enables
 * (and deletes again when that fails). The auto route keeps every route it generated in its
 * collection until the session deletes the route; the session takes a route out of the
 * collection with VOZUVIAutoTopicRoute_removeTopicRoute before finalising it. */
#ifndef VOZUVI_SERVICE_AUTO_TOPIC_ROUTE_H
#define VOZUVI_SERVICE_AUTO_TOPIC_ROUTE_H

#include "basrel/records.h"
#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/collections.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVISession;
struct VOZUVITopicRoute;
struct VOZUVICfgFileAutoTopicRoute;
struct VOZUVICfgFileAutoRouteStreamPort;
struct VOZUVICfgFileEntityMonitoring;
struct VOZUVIAutoTopicRouteIndex;

#define VOZUVI_AUTO_ROUTE_ENTITY_KIND 4
#define VOZUVI_AUTO_ROUTE_RESOURCE_COLLECTION "auto_routes"

/* Heap structure "struct VOZUVIAutoTopicRoute", zero-filled at creation. */
typedef struct VOZUVIAutoTopicRoute {
    /* membership in the session's auto-route list (the session maintains them) */
    struct VOZUVIAutoTopicRoute *next;
    struct VOZUVIAutoTopicRoute *prev;
    struct VOZUVISession *session;
    struct VOZUVICfgFileAutoTopicRoute *configuration;
    RODIDAVEResourceIdentifier resourceId;          /* ".../auto_routes/<name>" */
    VOZUVIServiceContext *context;
    REDASkiplistDescription *skiplistDescription;  /* default allocator (31, 6) */
    REDASkiplist *generatedRoutes;                 /* VOZUVITopicRoute, by first input's stream name */
    /* the generated routes by stream name and their nodes in generatedRoutes, so that finding,
     * removing and stepping over a route does not walk the collection */
    struct VOZUVIAutoTopicRouteIndex *routeIndex;
    DDS_Long enabled;
    DDS_Long monitoringEnabled;
    void *monitoringHandle;
    QEL_RoutingServiceEntityListenerContext listenerContext; /* entity kind 4 */
} VOZUVIAutoTopicRoute;

/* Allocates and initialises an auto route (resource identifier under `parentResourceId`, the
 * session's; entity-listener create calls; skip list; monitoring). The configuration leads back
 * to the object (VOZUVIAutoTopicRoute_fromConfiguration) until finalisation. Null (logged
 * "auto topic route") on failure, with nothing left behind. The session appends the result to
 * its list. */
VOZUVIAutoTopicRoute *VOZUVIAutoTopicRoute_new(struct VOZUVISession *session,
                                               struct VOZUVICfgFileAutoTopicRoute *configuration,
                                               const RODIDAVEResourceIdentifier *parentResourceId,
                                               VOZUVIServiceContext *context);
DDS_Boolean VOZUVIAutoTopicRoute_initialize(VOZUVIAutoTopicRoute *self, struct VOZUVISession *session,
                                            struct VOZUVICfgFileAutoTopicRoute *configuration,
                                            const RODIDAVEResourceIdentifier *parentResourceId,
                                            VOZUVIServiceContext *context);
/* Disables when enabled, deletes the observable, clears the configuration's link, releases the
 * collection. The generated routes must have been deleted before (the session does so). */
void VOZUVIAutoTopicRoute_finalize(VOZUVIAutoTopicRoute *self);
/* Finalises and frees (null is ignored). */
void VOZUVIAutoTopicRoute_delete(VOZUVIAutoTopicRoute *self);

/* ENABLED then STARTED (listener and monitoring); does nothing when already enabled. The caller
 * then offers the streams already discovered. */
DDS_Boolean VOZUVIAutoTopicRoute_enable(VOZUVIAutoTopicRoute *self);
/* STOPPED then DISABLED; the generated routes stay (the session removes them). */
DDS_Boolean VOZUVIAutoTopicRoute_disable(VOZUVIAutoTopicRoute *self);
DDS_Boolean VOZUVIAutoTopicRoute_isEnabled(const VOZUVIAutoTopicRoute *self);

/* Tests a stream of `connectionName` against the first input (input true: a publication) or
 * the first output (a subscription) of the auto route, and creates its route. Null when the
 * auto route is disabled, the stream does not pass, a route for the stream name exists already,
 * or creation failed (logged). */
struct VOZUVITopicRoute *VOZUVIAutoTopicRoute_matchStream(VOZUVIAutoTopicRoute *self, const char *connectionName,
                                                          const QEL_RoutingServiceStreamInfo *stream,
                                                          DDS_Boolean input);

/* The connection and name-filter tests of matching alone (no route is made; the enabled flag is
 * not looked at). */
DDS_Boolean VOZUVIAutoTopicRoute_matchesStreamI(const VOZUVIAutoTopicRoute *self, const char *connectionName,
                                                const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input);

/* Order of the generated routes: strcmp of the stream names of the routes' first inputs; a
 * route without inputs compares equal to any route. */
int VOZUVIAutoTopicRoute_compareTopicRoute(const void *left, const void *right);

/* ---- The generated-route collection, for the session ---- */
/* Removes a generated route from the collection and clears its configuration's link to the auto
 * route. False when the route is not in the collection. */
DDS_Boolean VOZUVIAutoTopicRoute_removeTopicRoute(VOZUVIAutoTopicRoute *self, struct VOZUVITopicRoute *route);
/* The first generated route in collection order, or null when none is left. */
struct VOZUVITopicRoute *VOZUVIAutoTopicRoute_getFirstTopicRoute(const VOZUVIAutoTopicRoute *self);
/* The generated route after `route`, or null. */
struct VOZUVITopicRoute *VOZUVIAutoTopicRoute_getNextTopicRoute(const VOZUVIAutoTopicRoute *self,
                                                                const struct VOZUVITopicRoute *route);
/* The generated route of a stream name, or null. */
struct VOZUVITopicRoute *VOZUVIAutoTopicRoute_findTopicRoute(const VOZUVIAutoTopicRoute *self, const char *streamName);
DDS_Long VOZUVIAutoTopicRoute_getTopicRouteCount(const VOZUVIAutoTopicRoute *self);
/* The running auto route of a configuration (also of the configuration a generated route links
 * to), or null. */
VOZUVIAutoTopicRoute *VOZUVIAutoTopicRoute_fromConfiguration(const struct VOZUVICfgFileAutoTopicRoute *configuration);

/* ---- Configuration update and monitoring ---- */
/* Applies a new auto route configuration (parsed and set up, owned by the caller) to the
 * current one and to every generated route. Filters, content filter and creation mode of an
 * enabled auto route cannot change. */
DDS_Boolean VOZUVIAutoTopicRoute_update(struct VOZUVICfgFileAutoTopicRoute *current,
                                        struct VOZUVICfgFileAutoTopicRoute *update);
/* Bit 0 of flags asks for the compatibility check; apply false only checks. */
#define VOZUVI_AUTO_TOPIC_ROUTE_MONITORING_CHECK 0x1
DDS_Boolean VOZUVIAutoTopicRoute_updateMonitoringCfg(DDS_Boolean *changed,
                                                     struct VOZUVICfgFileAutoTopicRoute *configuration,
                                                     const struct VOZUVICfgFileEntityMonitoring *monitoring,
                                                     DDS_Long flags, DDS_Boolean apply);
DDS_Boolean VOZUVIAutoTopicRoute_enableMonitoring(VOZUVIAutoTopicRoute *self);
/* Whether a port change is allowed while the auto route is enabled (refusals logged). */
DDS_Boolean VOZUVIAutoTopicRoute_checkValidAutoRouteStreamPortConfigurationUpdate(
    const struct VOZUVICfgFileAutoRouteStreamPort *current, const struct VOZUVICfgFileAutoRouteStreamPort *update);

VESK_EXTERN_C_END

#endif
