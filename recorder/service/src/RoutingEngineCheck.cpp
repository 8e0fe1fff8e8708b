// Creation of the library's own routing engine from a translated routing document.
#include "RoutingEngineCheck.hpp"

#include <cstring>

#include "vozuvi/serviceLib/routing_service.h"

namespace qel::recording::service::detail {

bool create_routing_engine(const std::string &routing_xml, const std::string &service_name, ApplicationRoleKind role)
{
    QEL_RoutingServiceProperty property;
    std::memset(&property, 0, sizeof(property));
    // The engine copies the record: its variable list must own its values like the copy's.
    QEL_RoutingServiceProperties_initialize(&property.user_environment);
    const char *strings[] = {routing_xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    std::string name = service_name;
    property.service_name = name.data();
    // Keep the verbosities the caller set; no default files.
    property.service_verbosity = -1;
    property.dds_verbosity = -1;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    property.identify_execution = DDS_BOOLEAN_TRUE;

    QEL_RoutingServiceDescription description;
    std::memset(&description, 0, sizeof(description));
    description.property = &property;
    description.enable_activity_context = DDS_BOOLEAN_FALSE;
    description.service_kind = role == RECORDER ? QEL_ROUTING_SERVICE_KIND_RECORDING_SERVICE
                               : role == REPLAY ? QEL_ROUTING_SERVICE_KIND_REPLAY_SERVICE
                                                : QEL_ROUTING_SERVICE_KIND_NO_SERVICE;
    QEL_RoutingService *engine = QEL_RoutingService_new_from_description(&description);
    QEL_RoutingServiceProperties_finalize(&property.user_environment);
    if (engine == nullptr) {
        return false;
    }
    QEL_RoutingService_delete(engine);
    return true;
}

}  // namespace qel::recording::service::detail
