/*
 * Keeps web server options as a flat list of alternating names and values, and creates the server
 * object from a resource map and a copy of the property.
 */
#include "qel/monitoring/collector/http/ControlServer.hpp"

#include "qel/monitoring/collector/Log.hpp"

namespace qel::monitoring::collector::http {

void CollectorServerProperty::set_webserver_option(const std::string &name, const std::string &value)
{
    // Comparing i + 1 with the size keeps an empty list out of the loop, where size() - 1 would
    // wrap around, and keeps options[i + 1] in range.
    for (std::size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] == name) {
            options[i + 1] = value;
            return;
        }
    }
    options.push_back(name);
    options.push_back(value);
}

ControlServer::ControlServer(service::ResourceMap &resource_map, CollectorServerProperty property)
    : resource_map_(resource_map), property_(std::move(property))
{
}

std::unique_ptr<ControlServer> create_server(service::ResourceMap &resource_map,
                                             const CollectorServerProperty &property)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "create_server", QEL_LOG_ANY_s, "control server not built yet");
    return std::make_unique<ControlServer>(resource_map, property);
}

}  // namespace qel::monitoring::collector::http
