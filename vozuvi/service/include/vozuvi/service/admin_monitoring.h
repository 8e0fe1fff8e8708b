/* What the engine core calls of remote administration and monitoring.
 *
 * Monitoring: the context's monitoring service exists while the service's monitoring is enabled
 * and its provider while the instrumentation is started; without them entities enable no
 * monitoring and report success. The administration operations do nothing and succeed until
 * that subsystem is built. */
#ifndef VOZUVI_SERVICE_ADMIN_MONITORING_H
#define VOZUVI_SERVICE_ADMIN_MONITORING_H

#include "vozuvi/serviceLib/routing_service.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;
struct VOZUVIServiceContext;
struct VOZUVIMonitoringService;
struct VOZUVIStatusPublisher;
struct VOZUVIRemoteService;
struct VOZUVIRemoteConfigServer;
struct VOZUVIObservableRoute;

/* The monitoring provider table of the service context. */
typedef struct VOZUVIMonitoringProvider {
    void *(*createResource)(void *providerData, const void *resourceId, const void *entityMonitoring,
                            struct VOZUVIServiceContext *context, void *configuration);
    DDS_Boolean (*resourceStateChange)(void *providerData, DDS_Long state, void *handle);
    DDS_Boolean (*updateResource)(void *providerData, void *handle);
    DDS_Boolean (*deleteResource)(void *providerData, void *handle);
    void *providerData;
} VOZUVIMonitoringProvider;

DDS_Boolean VOZUVIService_startInstrumentation(struct VOZUVIService *service);
DDS_Boolean VOZUVIService_finalizeInstrumentation(struct VOZUVIService *service);
void VOZUVIMonitoringService_finalize(struct VOZUVIMonitoringService *monitoringService);
void VOZUVIStatusPublisher_delete(struct VOZUVIStatusPublisher *publisher);
DDS_Boolean VOZUVIRemoteConfigServer_start(struct VOZUVIRemoteConfigServer *server);
DDS_Boolean VOZUVIRemoteConfigServer_stop(struct VOZUVIRemoteConfigServer *server);
DDS_Boolean VOZUVIRemoteService_executeCommandI(struct VOZUVIRemoteService *remoteService, DDS_Long *status,
                                                void **reply, const struct QEL_Service_Admin_CommandRequest *request,
                                                void *reserved);
void VOZUVIRemoteService_onCommandRequest(void *remoteService, const struct QEL_Service_Admin_CommandRequest *request,
                                          const DDS_SampleInfo *sampleInfo, QEL_RoutingServiceAdminReplier *replier);
void VOZUVIObservableRoute_samplePeriodic(struct VOZUVIObservableRoute *observable);

VESK_EXTERN_C_END

#endif
