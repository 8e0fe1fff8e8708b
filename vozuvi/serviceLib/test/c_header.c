/* The public header of the routing service compiles as C, and its records can be used from C. */
#include "vozuvi/serviceLib/routing_service.h"

int osprel_c_header_property_round_trip(void);

int osprel_c_header_property_round_trip(void)
{
    QEL_RoutingServiceProperty property;
    if (!QEL_RoutingServiceProperty_initialize(&property)) {
        return 0;
    }
    int ok = property.enforce_xsd_validation == 1 && property.service_verbosity == 3 &&
             property.extra_entry_count == 0;
    QEL_RoutingServiceProperty_finalize(&property);
    return ok;
}
