/* A domain route: the engine object of one domain_route element. It owns the connections and
 * sessions declared in the element, is started, stopped, paused, resumed and deleted as a unit,
 * and while started is attached to the service's discovery thread, which runs its discovery
 * handler when one of its connections reports streams. */
#ifndef VOZUVI_SERVICE_DOMAIN_ROUTE_H
#define VOZUVI_SERVICE_DOMAIN_ROUTE_H

#include "vesk/apputils/resource_identifier.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;
struct VOZUVISession;
struct VOZUVICfgFileDomainRoute;

/* Entity states reported to the entity listener and to monitoring. */
#define VOZUVI_ENTITY_STATE_ENABLED 1
#define VOZUVI_ENTITY_STATE_DISABLED 2
#define VOZUVI_ENTITY_STATE_STARTED 3
#define VOZUVI_ENTITY_STATE_STOPPED 4
#define VOZUVI_ENTITY_STATE_RUNNING 5
#define VOZUVI_ENTITY_STATE_PAUSED 6

#define VOZUVI_DOMAIN_ROUTE_RESOURCE_COLLECTION "domain_routes"
#define VOZUVI_CONNECTION_RESOURCE_COLLECTION "connections"
#define VOZUVI_SESSION_RESOURCE_COLLECTION "sessions"

typedef struct VOZUVIDomainRoute {
    struct VOZUVIDomainRoute *next;            /* the service's list */
    struct VOZUVIDomainRoute *previous;
    struct VOZUVICfgFileDomainRoute *configuration;
    RODIDAVEResourceIdentifier resourceId;     /* kind 1, child of the service */
    VOZUVIServiceContext *context;
    struct VOZUVIService *service;
    struct VOZUVISession *sessionHead;         /* creation order */
    struct VOZUVISession *sessionTail;
    DDS_Long sessionCount;
    VOZUVIConnection *connectionHead;          /* creation order */
    VOZUVIConnection *connectionTail;
    DDS_Long connectionCount;
    DDS_ConditionHandler conditionHandler;     /* {self, VOZUVIDomainRoute_onConditionTriggered} */
    DDS_Long started;
    DDS_Boolean attached;                      /* its discovery conditions are on the discovery thread */
    DDS_Long monitoringOn;
    void *monitoringHandle;
    QEL_RoutingServiceEntityListenerContext listenerContext; /* kind 1 */
} VOZUVIDomainRoute;

/* Creates the domain route, its connections and sessions, appends it to the service's list and,
 * when its configuration is enabled, starts it. Null (logged) on failure, nothing left behind. */
VOZUVIDomainRoute *VOZUVIService_createDomainRoute(struct VOZUVIService *service,
                                                   struct VOZUVICfgFileDomainRoute *configuration);
/* Start, then attach to the discovery thread. */
DDS_Boolean VOZUVIService_startDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
/* Detach from the discovery thread, then stop. */
DDS_Boolean VOZUVIService_stopDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
DDS_Boolean VOZUVIService_pauseDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
DDS_Boolean VOZUVIService_resumeDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
/* Detaches (attaches) the discovery conditions of the domain route's connections from (to) the
 * service's discovery thread. */
DDS_Boolean VOZUVIService_attachDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
DDS_Boolean VOZUVIService_detachDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);
/* Unlinks the domain route from the service's list, finalizes and frees it. False (and the route
 * stays on the list, untouched) when its stop fails. */
DDS_Boolean VOZUVIService_deleteDomainRoute(struct VOZUVIService *service, VOZUVIDomainRoute *domainRoute);

DDS_Boolean VOZUVIDomainRoute_start(VOZUVIDomainRoute *self);
DDS_Boolean VOZUVIDomainRoute_stop(VOZUVIDomainRoute *self);
/* Stops the domain route when started, then deletes its sessions and connections. False when the
 * stop failed: nothing was deleted and the caller must keep (and not free) the domain route. */
DDS_Boolean VOZUVIDomainRoute_finalize(VOZUVIDomainRoute *self);
struct VOZUVISession *VOZUVIDomainRoute_createSession(VOZUVIDomainRoute *self, void *sessionConfiguration);
DDS_Boolean VOZUVIDomainRoute_deleteSession(VOZUVIDomainRoute *self, struct VOZUVISession *session);
DDS_Boolean VOZUVIDomainRoute_needsJniSupport(VOZUVIDomainRoute *self);
DDS_Boolean VOZUVIDomainRoute_enableMonitoring(VOZUVIDomainRoute *self);
DDS_Boolean VOZUVIDomainRoute_isStarted(const VOZUVIDomainRoute *self);
/* The running domain route built from a configuration object, or null. */
VOZUVIDomainRoute *VOZUVIDomainRoute_fromConfiguration(const struct VOZUVICfgFileDomainRoute *configuration);
/* Remote update of the monitoring settings (a VOZUVICfgFileEntityMonitoring): with validate, the
 * historical windows of a monitored domain route cannot change; with apply, the settings are
 * copied and monitoring enabled, disabled or (changed set) its publication period changed. */
DDS_Boolean VOZUVIDomainRoute_updateMonitoringCfg(DDS_Boolean *changed, struct VOZUVICfgFileDomainRoute *configuration,
                                                  const void *monitoring, DDS_Boolean validate, DDS_Boolean apply);

/* The connection of the domain route with that name, or with that configuration; null when none. */
VOZUVIConnection *VOZUVIDomainRoute_findConnection(const VOZUVIDomainRoute *self, const char *name);
VOZUVIConnection *VOZUVIDomainRoute_findConnectionByConfiguration(const VOZUVIDomainRoute *self,
                                                                  const void *configuration);

/* The discovery handler installed on the discovery conditions of the connections. */
void VOZUVIDomainRoute_onConditionTriggered(void *domainRoute, DDS_Condition *condition);

VESK_EXTERN_C_END

#endif
