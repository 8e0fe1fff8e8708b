// Element and attribute names of the collector_service configuration. Several double as the
// option names of the embedded HTTP server.
#ifndef QEL_MONITORING_COLLECTOR_CONFIG_XML_TAGS_HPP
#define QEL_MONITORING_COLLECTOR_CONFIG_XML_TAGS_HPP

#include <string>

namespace qel::monitoring::collector::config {

// These are C++17 inline variables: the files that include this header share one object per name.
// A static object defined after the include may read them in its initializer, because they are
// initialized first.
inline const std::string SERVICE_MONITORING_TAG = "service_monitoring";
inline const std::string ENABLED_TAG = "enabled";
inline const std::string RECEIVERS_TAG = "receivers";
inline const std::string DDS_RECEIVER_TAG = "dds_receiver";
inline const std::string EXPORTERS_TAG = "exporters";
inline const std::string DDS_EXPORTER_TAG = "dds_exporter";
inline const std::string PROMETHEUS_TAG = "prometheus_exporter";
inline const std::string LOKI_TAG = "loki_exporter";
inline const std::string OTLP_TAG = "otlp_exporter";
inline const std::string WEBSOCKET_TAG = "websocket_exporter";
inline const std::string CONTROL_TAG = "control";
inline const std::string TELEMETRY_DATA_TAG = "telemetry_data";
inline const std::string TELEMETRY_MASK_TAG = "telemetry_mask";
inline const std::string DOMAIN_ID_TAG = "domain_id";
// The _ATT suffix sets this attribute name apart from the _TAG names. Both are plain strings, so
// the compiler accepts one where the other is needed.
inline const std::string ENABLE_LOGS_ATT = "enable_logs";
inline const std::string HTTP_SERVER_TAG = "http_server";
inline const std::string HTTP_METRIC_CLIENT_TAG = "http_metric_client";
inline const std::string HTTP_LOG_CLIENT_TAG = "http_log_client";
inline const std::string HOSTNAME_TAG = "hostname";
inline const std::string PORT_TAG = "port";
inline const std::string BASIC_AUTH_USERNAME_TAG = "basic_auth_username";
inline const std::string BASIC_AUTH_PASSWORD_TAG = "basic_auth_password";
inline const std::string ALLOW_BASIC_AUTH_WITHOUT_TLS_TAG = "allow_basic_auth_without_tls";
// The text is also civetweb's option name, so changing it for the XML changes the option wherever
// this constant supplies it.
inline const std::string LISTENING_PORTS_TAG = "listening_ports";
// The singular is no civetweb option. A server record keeps its ports in one text joined by ",",
// so 8080 and 8443s become "8080,8443s".
inline const std::string LISTENING_PORT_TAG = "listening_port";
inline const std::string PUBLIC_LISTENING_PORT_TAG = "public_listening_port";
// This name and the next two are civetweb options as well. The last two work as a pair: the
// control server is given them only when both have a value.
inline const std::string SSL_CERTIFICATE_TAG = "ssl_certificate";
inline const std::string AUTHENTICATION_DOMAIN_TAG = "authentication_domain";
inline const std::string GLOBAL_AUTH_FILE_TAG = "global_auth_file";
inline const std::string SSL_CA_CERTIFICATE_TAG = "ssl_ca_certificate";
inline const std::string SSL_CLIENT_CERTIFICATE_TAG = "ssl_client_certificate";
inline const std::string EXPORT_PERIOD_TAG = "export_period";
// The word order differs between constant and text, here and in the next name. The OTLP record
// keeps separate periods for metrics and logs, where the Loki record has a single export_period.
inline const std::string EXPORT_METRIC_PERIOD_TAG = "metric_export_period";
inline const std::string EXPORT_LOG_PERIOD_TAG = "log_export_period";
// The text is "metrics", so searching a configuration for the words of the constant finds nothing.
inline const std::string METRIC_SELECTION_TAG = "metrics";
inline const std::string RESOURCE_SELECTION_TAG = "resource_selection";
inline const std::string ENABLED_METRIC_SELECTION_TAG = "enabled_metrics_selection";
inline const std::string DISABLED_METRIC_SELECTION_TAG = "disabled_metrics_selection";
inline const std::string ELEMENT_TAG = "element";
inline const std::string LOGS_TAG = "logs";
inline const std::string MIDDLEWARE_FORWARDING_LEVEL_TAG = "middleware_forwarding_level";
inline const std::string SECURITY_EVENT_FORWARDING_LEVEL_TAG = "security_event_forwarding_level";
inline const std::string SERVICE_FORWARDING_LEVEL_TAG = "service_forwarding_level";
inline const std::string USER_FORWARDING_LEVEL_TAG = "user_forwarding_level";

}  // namespace qel::monitoring::collector::config

#endif
