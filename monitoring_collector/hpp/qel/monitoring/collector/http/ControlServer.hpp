// The collector's control server: the HTTP server on which the REST metrics and logging handlers
// (and the websocket stream) are served, its settings, and how it is started and closed.
#ifndef QEL_MONITORING_COLLECTOR_HTTP_CONTROL_SERVER_HPP
#define QEL_MONITORING_COLLECTOR_HTTP_CONTROL_SERVER_HPP

#include <chrono>
#include <memory>
#include <string>

#include "qel/monitoring/collector/export.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::http {

using rodidave::http::server::Server;

// The monitoring forwarder's operations the REST handlers call; the defaults are the monitoring
// library's. Tests put their own in to see what the handlers ask for.
struct QEL_COLLECTOR_API ForwarderCalls {
    using MetricCall = DDS_Boolean (*)(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                                       const DDS_Monitoring_MetricSelectorSeq *);
    using LoggingCall = DDS_Boolean (*)(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                                        const DDS_Monitoring_LoggingGroupSeq *);
    MetricCall set_metric_subscription_state = &QEL_MonitoringForwarder_set_metric_subscription_state;
    MetricCall update_metric_subscription_state = &QEL_MonitoringForwarder_update_metric_subscription_state;
    LoggingCall set_logging_collection_level = &QEL_MonitoringForwarder_set_logging_collection_level;
    LoggingCall set_logging_forwarding_level = &QEL_MonitoringForwarder_set_logging_forwarding_level;
    DDS_Boolean (*lock_application_registry)(QEL_MonitoringForwarder *) =
        &QEL_MonitoringForwarder_lock_application_registry;
    DDS_Boolean (*unlock_application_registry)(QEL_MonitoringForwarder *) =
        &QEL_MonitoringForwarder_unlock_application_registry;
    DDS_Boolean (*find_matching_applications)(QEL_MonitoringForwarder *,
                                              QEL_MonitoringForwarderApplicationResourcePtrSeq *, const char *) =
        &QEL_MonitoringForwarder_find_matching_applications;
};

// The server options plus the forwarder the handlers act on (not owned; null while the service
// has none: the handlers then answer 503).
class QEL_COLLECTOR_API CollectorServerProperty : public rodidave::http::server::ServerProperty {
public:
    ~CollectorServerProperty() override;
    QEL_MonitoringForwarder *forwarder = nullptr;
    ForwarderCalls calls;
};

// The control server's request timeout: a request's head, and then its body, must arrive within
// it (civetweb's own default is 30 s).
constexpr const char *CONTROL_REQUEST_TIMEOUT_MS = "10000";

// The control server's options from its settings: "listening_ports", "num_threads" when set, the
// request timeout, "ssl_certificate" when set, and the authentication pair when both are set.
QEL_COLLECTOR_API void set_control_server_options(CollectorServerProperty &property, const std::string &ports,
                                                  const std::string &num_threads, const std::string &ssl_certificate,
                                                  const std::string &authentication_domain,
                                                  const std::string &global_auth_file);

class MetricsHandler;
class LoggingHandler;

// Starts civetweb with the property's options (which must outlive the server) and registers the
// logging handler under "/qel/collector_service/rest1/logging:*", then the metrics handler under
// "/qel/collector_service/rest1/metrics:*". A plain server (no TLS, no authentication) that
// listens beyond loopback is started with a warning. ServiceException " Could not start the web
// server." when it cannot start.
QEL_COLLECTOR_API std::unique_ptr<Server> create_server(std::unique_ptr<MetricsHandler> metrics,
                                                        std::unique_ptr<LoggingHandler> logging,
                                                        const CollectorServerProperty &property);

// Waits while calls are in progress (at most `polls` waits of `pause`), then closes and destroys
// the server. Null does nothing.
QEL_COLLECTOR_API void close_server(std::unique_ptr<Server> &server,
                                    std::chrono::milliseconds pause = std::chrono::seconds(1), int polls = 10);

// Whether a listening-ports text names only loopback addresses (every entry "127.x.x.x:port" or
// "localhost:port").
QEL_COLLECTOR_API bool listens_on_loopback_only(const std::string &ports);

}  // namespace qel::monitoring::collector::http

#endif
