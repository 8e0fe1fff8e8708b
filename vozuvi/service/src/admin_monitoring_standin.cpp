// Remote administration and monitoring as the engine sees them while those subsystems are not
// built: every operation succeeds without doing anything, and no monitoring is set up.
#include "vozuvi/service/admin_monitoring.h"

#include "vozuvi/service/service.h"

extern "C" {

DDS_Boolean VOZUVIService_startInstrumentation(struct VOZUVIService *) { return DDS_BOOLEAN_TRUE; }

DDS_Boolean VOZUVIService_finalizeInstrumentation(struct VOZUVIService *) { return DDS_BOOLEAN_TRUE; }

void VOZUVIMonitoringService_finalize(struct VOZUVIMonitoringService *) {}

void VOZUVIStatusPublisher_delete(struct VOZUVIStatusPublisher *) {}

DDS_Boolean VOZUVIRemoteConfigServer_start(struct VOZUVIRemoteConfigServer *) { return DDS_BOOLEAN_TRUE; }

DDS_Boolean VOZUVIRemoteConfigServer_stop(struct VOZUVIRemoteConfigServer *) { return DDS_BOOLEAN_TRUE; }

DDS_Boolean VOZUVIRemoteService_executeCommandI(struct VOZUVIRemoteService *, DDS_Long *status, void **reply,
                                                const struct QEL_Service_Admin_CommandRequest *, void *)
{
    if (status != nullptr) {
        *status = 0;
    }
    if (reply != nullptr) {
        *reply = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIRemoteService_onCommandRequest(void *, const struct QEL_Service_Admin_CommandRequest *,
                                          const DDS_SampleInfo *, QEL_RoutingServiceAdminReplier *)
{
}

DDS_Boolean VOZUVIRemoteService_updateState(struct VOZUVIService *, DDS_Long) { return DDS_BOOLEAN_TRUE; }

void VOZUVIObservableRoute_samplePeriodic(struct VOZUVIObservableRoute *) {}

}  // extern "C"
