// Remote administration as the engine sees it while that subsystem is not built: every
// operation succeeds without doing anything. Monitoring lives in vozuvi/monitoring and
// vozuvi/instrumentation.
#include "vozuvi/service/admin_monitoring.h"

#include "vozuvi/service/service.h"

extern "C" {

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

}  // extern "C"
