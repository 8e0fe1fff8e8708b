// Creation of the library's own routing engine from a translated routing document.
#include "RoutingEngineCheck.hpp"

#include "qel/recording/service/RoutingEngine.hpp"

namespace qel::recording::service::detail {

bool create_routing_engine(const std::string &routing_xml, const std::string &service_name, ApplicationRoleKind role)
{
    try {
        RoutingEngine engine(routing_xml, service_name, role);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace qel::recording::service::detail
