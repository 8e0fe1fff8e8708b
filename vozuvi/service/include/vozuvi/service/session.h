/* A session: the unit of execution of a domain route. It owns one thread pool (its processing
 * thread), the topic routes and auto topic routes declared under its element, and one session
 * adapter per connection of its domain route (the object of each connection's create_session).
 * Every route of a session is processed by the session's pool, one thread at a time per route. */
#ifndef VOZUVI_SERVICE_SESSION_H
#define VOZUVI_SERVICE_SESSION_H

#include "vesk/apputils/resource_identifier.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/session_processing_thread.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIDomainRoute;
struct VOZUVITopicRoute;
struct VOZUVIAutoTopicRoute;
struct VOZUVICfgFileSession;
struct VOZUVICfgFileTopicRoute;
struct VOZUVISessionRouteIndex;

/* The session object of one connection. */
typedef struct VOZUVISessionAdapterInfo {
    struct VOZUVISessionAdapterInfo *next;
    struct VOZUVISessionAdapterInfo *previous;
    const char *connectionName;                /* borrowed from the connection's configuration */
    VOZUVIConnection *connection;
    /* the adapter session, or the connection's placeholder when its table has no create_session */
    QEL_RoutingServiceSessionExt *adapterSession;
} VOZUVISessionAdapterInfo;

typedef struct VOZUVISession {
    struct VOZUVISession *next;                /* the domain route's list */
    struct VOZUVISession *previous;
    struct VOZUVIDomainRoute *domainRoute;
    struct VOZUVICfgFileSession *configuration;
    RODIDAVEResourceIdentifier resourceId;     /* kind 3, child of the domain route */
    VOZUVIServiceContext *context;
    /* Topic routes in creation order, linked through the route's own list
     * members `next` and `prev`. Changed under the monitorable EA. */
    struct VOZUVITopicRoute *topicRouteHead;
    struct VOZUVITopicRoute *topicRouteTail;
    DDS_Long topicRouteCount;
    /* Auto topic routes in creation order, linked through their `next` and `prev` members. */
    struct VOZUVIAutoTopicRoute *autoRouteHead;
    struct VOZUVIAutoTopicRoute *autoRouteTail;
    DDS_Long autoRouteCount;
    VOZUVISessionAdapterInfo *adapterHead;
    VOZUVISessionAdapterInfo *adapterTail;
    DDS_Long adapterCount;
    VOZUVISessionProcessingThread processingThread;
    DDS_Boolean enabled;                       /* the session adapters exist */
    DDS_Boolean started;                       /* gates every per-route operation */
    DDS_Boolean paused;                        /* paused by its domain route: a route that starts
                                                  meanwhile stays paused until the session runs */
    DDS_Boolean monitoringOn;
    void *monitoringHandle;
    QEL_RoutingServiceEntityListenerContext listenerContext; /* kind 3 */
    /* The topic routes by the streams that concern them (the connection and stream name of each
     * port, the routes whose ports still lack a type), so that a discovered or disposed stream is
     * offered to those routes alone, in list order. Made by VOZUVISession_new; without it every
     * route is offered every stream. */
    struct VOZUVISessionRouteIndex *routeIndex;
} VOZUVISession;

/* Builds the session and its routes; null (logged) on failure. The domain route frees it. */
VOZUVISession *VOZUVISession_new(struct VOZUVIDomainRoute *domainRoute, struct VOZUVICfgFileSession *configuration);
/* False when the session could not be stopped: nothing was released. */
DDS_Boolean VOZUVISession_finalize(VOZUVISession *self);
DDS_Boolean VOZUVISession_start(VOZUVISession *self);
DDS_Boolean VOZUVISession_stop(VOZUVISession *self);
DDS_Boolean VOZUVISession_run(VOZUVISession *self);
DDS_Boolean VOZUVISession_pause(VOZUVISession *self);
DDS_Boolean VOZUVISession_isStarted(const VOZUVISession *self);

/* The running session built from a configuration object, or null. */
VOZUVISession *VOZUVISession_fromConfiguration(const struct VOZUVICfgFileSession *configuration);
/* Remote update of the monitoring settings (a VOZUVICfgFileEntityMonitoring): with bit 0 of
 * flags, the historical windows of a monitored session cannot change; apply false only checks. */
DDS_Boolean VOZUVISession_updateMonitoringCfg(DDS_Boolean *changed, struct VOZUVICfgFileSession *configuration,
                                              const void *monitoring, DDS_Long flags, DDS_Boolean apply);

/* The session adapter of a connection (by name), or null. */
VOZUVISessionAdapterInfo *VOZUVISession_findAdapterInfo(const VOZUVISession *self, const char *connectionName);

/* ---- Topic routes ---- */
struct VOZUVITopicRoute *VOZUVISession_createTopicRoute(VOZUVISession *self,
                                                        struct VOZUVICfgFileTopicRoute *configuration);
DDS_Boolean VOZUVISession_addTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
/* Unlinks, finalizes and frees the route; false (route kept on the list) when it cannot be
 * disabled or finalized. */
DDS_Boolean VOZUVISession_deleteTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
DDS_Boolean VOZUVISession_enableTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
DDS_Boolean VOZUVISession_disableTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
DDS_Boolean VOZUVISession_pauseTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
DDS_Boolean VOZUVISession_resumeTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
/* Offers every stream already discovered on the domain route's connections to the route. */
void VOZUVISession_updateStreamInformation(VOZUVISession *self, struct VOZUVITopicRoute *route);

/* ---- Auto topic routes ---- */
struct VOZUVIAutoTopicRoute *VOZUVISession_createAutoTopicRoute(VOZUVISession *self, void *configuration);
DDS_Boolean VOZUVISession_deleteAutoTopicRoute(VOZUVISession *self, struct VOZUVIAutoTopicRoute *autoRoute);
DDS_Boolean VOZUVISession_enableAutoTopicRoute(VOZUVISession *self, struct VOZUVIAutoTopicRoute *autoRoute);
DDS_Boolean VOZUVISession_disableAutoTopicRoute(VOZUVISession *self, struct VOZUVIAutoTopicRoute *autoRoute);

/* ---- Thread pool (called by the topic route on enable and disable) ---- */
DDS_Boolean VOZUVISession_attachTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);
DDS_Boolean VOZUVISession_detachTopicRoute(VOZUVISession *self, struct VOZUVITopicRoute *route);

/* ---- Discovery (the discovery handler's per-session work) ---- */
/* A stream of the connection was discovered (record of the connection's collection). */
void VOZUVISession_onStreamDiscovered(VOZUVISession *self, VOZUVIConnection *connection,
                                      const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input);
/* A stream of the connection was disposed (the removed record). */
void VOZUVISession_onStreamDisposed(VOZUVISession *self, VOZUVIConnection *connection,
                                    const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input);
/* A port of the route could not be enabled (called on a thread of the session's pool): the
 * route's state is updated again, and the port asked for again, at the next stream the session
 * is told about, as it is at every state update. */
void VOZUVISession_requestStateUpdate(VOZUVISession *self, struct VOZUVITopicRoute *route);

VESK_EXTERN_C_END

#endif
