// The settings records of a collector_service element: one class per element that carries
// settings, each reading its own element (set in `node` by its owner) and the elements below it.
// Every failure throws qel::rodidave::ServiceException from "parse".
#ifndef QEL_MONITORING_COLLECTOR_CONFIG_XML_SERVICE_HPP
#define QEL_MONITORING_COLLECTOR_CONFIG_XML_SERVICE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/export.hpp"
#include "vesk/xml/xmlutils.h"

namespace qel::monitoring::collector::config {

// The address an HTTP server binds when a listening port names none.
QEL_COLLECTOR_API extern const std::string DEFAULT_BIND_ADDRESS; // "127.0.0.1"

// The cumulative syslog mask of a forwarding level name ("SILENT" 0 ... "DEBUG" 255), exact
// and case-sensitive; ServiceException "logging verbosity" for any other text.
QEL_COLLECTOR_API int32_t syslog_verbosity_from_string(const std::string &name);

// A port text without its IPv4 address prefix ("0.0.0.0:8080" gives "8080").
QEL_COLLECTOR_API std::string port_without_address(const std::string &port);
// A comma-separated port list in which every port without an address gets DEFAULT_BIND_ADDRESS
// ("8080,0.0.0.0:8443s" gives "127.0.0.1:8080,0.0.0.0:8443s").
QEL_COLLECTOR_API std::string ports_with_bind_address(const std::string &ports);

class QEL_COLLECTOR_API XmlEntity {
public:
    XmlEntity() = default;
    XmlEntity(const XmlEntity &) = default;
    XmlEntity &operator=(const XmlEntity &) = default;
    virtual ~XmlEntity();
    virtual void parse() = 0;

    // The element read by parse (not owned).
    QELXMLUTILSObject *node = nullptr;
};

class QEL_COLLECTOR_API ServiceMonitoringProperty : public XmlEntity {
public:
    void parse() override;
    bool enabled = false;
    int32_t domain_id = 0;
};

class QEL_COLLECTOR_API DdsReceiverProperty : public XmlEntity {
public:
    void parse() override;
    int32_t domain_id = 2;
};

class QEL_COLLECTOR_API ReceiversProperty : public XmlEntity {
public:
    void parse() override;
    bool has_dds_receiver = false;
    DdsReceiverProperty dds_receiver;
};

class QEL_COLLECTOR_API DdsExporterProperty : public XmlEntity {
public:
    void parse() override;
    int32_t domain_id = 2;
    bool enable_logs = true;
};

class QEL_COLLECTOR_API XmlHttpClient : public XmlEntity {
public:
    XmlHttpClient() = default;
    XmlHttpClient(const XmlHttpClient &) = default;
    XmlHttpClient &operator=(const XmlHttpClient &) = default;
    void parse() override;

    bool https = false;
    uint16_t port = 8080;
    std::string hostname = "localhost";
    std::string ssl_ca_certificate;
    std::string ssl_client_certificate;
    std::string basic_auth_username;
    std::string basic_auth_password;
    // Lets basic credentials travel over a plain port to a host that is not loopback.
    bool allow_basic_auth_without_tls = false;
};

class QEL_COLLECTOR_API XmlHttpServer : public XmlEntity {
public:
    XmlHttpServer() = default;
    XmlHttpServer(const XmlHttpServer &) = default;
    XmlHttpServer &operator=(const XmlHttpServer &) = default;
    void parse() override;

    std::string hostname;
    // The ports joined by ","; each may carry an IPv4 address prefix ("0.0.0.0:8080").
    std::string listening_ports;
    // A port without address (the first listening port unless given).
    std::string public_listening_port;
    std::string ssl_certificate;
    // civetweb's worker threads (a positive integer as written); empty: civetweb's default.
    std::string num_threads;
    std::string authentication_domain;
    std::string global_auth_file;
    // The origin the control server's answers allow (Access-Control-Allow-Origin); empty: none.
    std::string access_control_allow_origin;
};

class QEL_COLLECTOR_API ControlProperty : public XmlEntity {
public:
    void parse() override;
    XmlHttpServer http_server;
};

class QEL_COLLECTOR_API PrometheusExporterProperty : public XmlEntity {
public:
    void parse() override;
    XmlHttpServer http_server;
};

class QEL_COLLECTOR_API WebSocketExporterProperty : public XmlEntity {
public:
    void parse() override;
    // Never filled: the websocket stream is served by the control server.
    XmlHttpServer http_server;
};

class QEL_COLLECTOR_API LokiExporterProperty : public XmlEntity {
public:
    void parse() override;
    XmlHttpClient http_log_client;
    uint32_t export_period = 0;
};

class QEL_COLLECTOR_API OtlpHttpExporterProperty : public XmlEntity {
public:
    void parse() override;
    std::unique_ptr<XmlHttpClient> http_metric_client;
    std::unique_ptr<XmlHttpClient> http_log_client;
    uint32_t metric_export_period = 0;
    uint32_t log_export_period = 0;
};

class QEL_COLLECTOR_API ExportersProperty : public XmlEntity {
public:
    ExportersProperty();
    ExportersProperty(const ExportersProperty &) = delete;
    ExportersProperty &operator=(const ExportersProperty &) = delete;
    ~ExportersProperty() override;
    void parse() override;

    // Each present exactly when its element was read.
    std::unique_ptr<DdsExporterProperty> dds_exporter;
    std::unique_ptr<PrometheusExporterProperty> prometheus_exporter;
    std::unique_ptr<LokiExporterProperty> loki_exporter;
    std::unique_ptr<OtlpHttpExporterProperty> otlp_exporter;
    std::unique_ptr<WebSocketExporterProperty> websocket_exporter;
};

class QEL_COLLECTOR_API MetricSelection : public XmlEntity {
public:
    void parse() override;
    std::string resource_selection;
    std::vector<std::string> enabled_metrics_selection;
    std::vector<std::string> disabled_metrics_selection;
};

class QEL_COLLECTOR_API TelemetryDataProperty : public XmlEntity {
public:
    void parse() override;
    std::vector<MetricSelection> metric_selections;
    int32_t middleware_forwarding_level = 31;
    int32_t security_event_forwarding_level = 31;
    int32_t service_forwarding_level = 31;
    int32_t user_forwarding_level = 31;
};

class QEL_COLLECTOR_API XmlService : public XmlEntity {
public:
    void parse() override;

    ServiceMonitoringProperty service_monitoring;
    ReceiversProperty receivers;
    ExportersProperty exporters;
    // Its node stays unset when the service has no control element (control not enabled).
    ControlProperty control;
    TelemetryDataProperty telemetry_data;
};

}  // namespace qel::monitoring::collector::config

#endif
