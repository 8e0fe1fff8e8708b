// What remains of the administration stand-ins. The server and the dispatch live in vozuvi/remoteConfig,
// monitoring in vozuvi/monitoring and vozuvi/instrumentation.
#include "vozuvi/service/admin_monitoring.h"

#include "vozuvi/service/service.h"

extern "C" {

void VOZUVIRemoteService_onCommandRequest(void *, const struct QEL_Service_Admin_CommandRequest *,
                                          const DDS_SampleInfo *, QEL_RoutingServiceAdminReplier *)
{
}

}  // extern "C"
