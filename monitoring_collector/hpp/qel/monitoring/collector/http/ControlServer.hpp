// The control server's settings and the server as it stands for now: the service object builds
// its options and creates it once the monitoring forwarder exists, but the server starts nothing
// (its REST and websocket handlers come with the control server itself).
#ifndef QEL_MONITORING_COLLECTOR_HTTP_CONTROL_SERVER_HPP
#define QEL_MONITORING_COLLECTOR_HTTP_CONTROL_SERVER_HPP

#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::http {

// The web-server options (a flat list of name, value, name, value ...) and the monitoring
// forwarder the REST handlers act on (not owned).
class QEL_COLLECTOR_API CollectorServerProperty {
public:
    // A name already in the list (not as its last element) takes the value; otherwise the pair
    // is appended.
    void set_webserver_option(const std::string &name, const std::string &value);

    std::vector<std::string> options;
    QEL_MonitoringForwarder *forwarder = nullptr;
};

class QEL_COLLECTOR_API ControlServer {
public:
    ControlServer(service::ResourceMap &resource_map, CollectorServerProperty property);
    const CollectorServerProperty &property() const { return property_; }
    // Registers the websocket handler under its path (recorded only, for now).
    void add_websocket_handler(const std::string &path) { websocket_paths_.push_back(path); }
    const std::vector<std::string> &websocket_paths() const { return websocket_paths_; }

private:
    service::ResourceMap &resource_map_;
    CollectorServerProperty property_;
    std::vector<std::string> websocket_paths_;
};

// Creates the control server over the registry with the property's options; it serves nothing
// yet, and logs that once.
QEL_COLLECTOR_API std::unique_ptr<ControlServer> create_server(service::ResourceMap &resource_map,
                                                               const CollectorServerProperty &property);

}  // namespace qel::monitoring::collector::http

#endif
