// The administration server as the engine sees it while the server is not built: starting and
// stopping succeed without doing anything, and no request arrives. Commands run in-process
// through vozuvi/remoteConfig. Monitoring lives in vozuvi/monitoring and
// vozuvi/instrumentation.
#include "vozuvi/service/admin_monitoring.h"

#include "vozuvi/service/service.h"

extern "C" {

DDS_Boolean VOZUVIRemoteConfigServer_start(struct VOZUVIRemoteConfigServer *) { return DDS_BOOLEAN_TRUE; }

DDS_Boolean VOZUVIRemoteConfigServer_stop(struct VOZUVIRemoteConfigServer *) { return DDS_BOOLEAN_TRUE; }

void VOZUVIRemoteService_onCommandRequest(void *, const struct QEL_Service_Admin_CommandRequest *,
                                          const DDS_SampleInfo *, QEL_RoutingServiceAdminReplier *)
{
}

DDS_Boolean VOZUVIRemoteService_updateState(struct VOZUVIService *, DDS_Long) { return DDS_BOOLEAN_TRUE; }

}  // extern "C"
