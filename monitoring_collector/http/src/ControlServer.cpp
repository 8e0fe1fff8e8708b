/*
 * Builds, configures and shuts down the web server that carries the collector's REST control
 * interface. The options are written into a property first; `create_server` reads them back to
 * decide on a warning, then gives the property and both handlers to the server. `close_server`
 * ends that server after a bounded wait. A failure to start is logged with its cause and leaves as
 * a ServiceException with a general text.
 */
#include "qel/monitoring/collector/http/ControlServer.hpp"

#include <thread>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/http/RestHandlers.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::http {

CollectorServerProperty::~CollectorServerProperty() = default;

bool listens_on_loopback_only(const std::string &ports)
{
    std::size_t start = 0;
    while (start <= ports.size()) {
        const std::size_t comma = ports.find(',', start);
        const std::string entry = ports.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (entry.rfind("127.", 0) != 0 && entry.rfind("localhost:", 0) != 0) {
            return false;
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

void set_control_server_options(CollectorServerProperty &property, const std::string &ports,
                                const std::string &num_threads, const std::string &ssl_certificate,
                                const std::string &authentication_domain, const std::string &global_auth_file)
{
    // The assignment drops all earlier options, so it has to come before the set_webserver_option
    // calls.
    property.options = {"listening_ports", ports};
    if (!num_threads.empty()) {
        property.set_webserver_option("num_threads", num_threads.c_str());
    }
    property.set_webserver_option("request_timeout_ms", CONTROL_REQUEST_TIMEOUT_MS);
    if (!ssl_certificate.empty()) {
        property.set_webserver_option("ssl_certificate", ssl_certificate.c_str());
    }
    // Written as a pair: if either value is empty, neither option is set.
    if (!authentication_domain.empty() && !global_auth_file.empty()) {
        property.set_webserver_option("authentication_domain", authentication_domain.c_str());
        property.set_webserver_option("global_auth_file", global_auth_file.c_str());
    }
}

std::unique_ptr<Server> create_server(std::unique_ptr<MetricsHandler> metrics, std::unique_ptr<LoggingHandler> logging,
                                      const CollectorServerProperty &property)
{
    try {
        const std::string *ports = property.webserver_option("listening_ports");
        const bool secured = property.webserver_option("ssl_certificate") != nullptr ||
                             property.webserver_option("global_auth_file") != nullptr;
        if (ports != nullptr && !secured && !listens_on_loopback_only(*ports)) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "create_server", QEL_LOG_ANY_s,
                              "The control server listens beyond loopback without TLS or authentication: anyone "
                              "who reaches it can change the monitored applications' settings");
        }
        auto server = std::make_unique<Server>(property);
        server->add_handler("/qel/collector_service/rest1/logging:*", std::move(logging));
        server->add_handler("/qel/collector_service/rest1/metrics:*", std::move(metrics));
        return server;
    } catch (const std::exception &e) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "create_server", QEL_LOG_ANY_FAILURE_s, e.what());
        throw rodidave::ServiceException("create_server", QEL_LOG_ANY_FAILURE_s, " Could not start the web server.");
    }
}

void close_server(std::unique_ptr<Server> &server, std::chrono::milliseconds pause, int polls)
{
    if (server == nullptr) {
        return;
    }
    // With a pause of 10 ms and 3 polls the wait is about 30 ms at most; it ends early once
    // can_close() is true.
    for (int i = 0; i < polls && !server->can_close(); ++i) {
        std::this_thread::sleep_for(pause);  // resumed after a signal
    }
    server.reset();
}

}  // namespace qel::monitoring::collector::http
