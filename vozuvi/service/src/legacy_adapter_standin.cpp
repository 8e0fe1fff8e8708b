// Adapters of the older plug-in interface. Wrapping them into the current tables is not built
// yet: creation reports an error through the environment, so such adapters are refused cleanly.
#include "vozuvi/service/service.h"

extern "C" {

QEL_RoutingServiceAdapterPluginExt *VOZUVILegacyAdapter_new(void *, QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_set_error(env, "adapters of the older plug-in interface are not supported");
    return nullptr;
}

void VOZUVILegacyAdapter_delete(QEL_RoutingServiceAdapterPluginExt *, QEL_RoutingServiceEnvironment *) {}

}  // extern "C"
