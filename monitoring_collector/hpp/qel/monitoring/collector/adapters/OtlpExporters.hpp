// The OTLP over HTTP exporters: metrics to "/v1/metrics" and logs to "/v1/logs", each a push
// exporter with a thread of its own, sending OTLP's JSON encoding ("application/json").
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_OTLP_EXPORTERS_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_OTLP_EXPORTERS_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qel/monitoring/collector/adapters/PendingLogs.hpp"
#include "qel/monitoring/collector/adapters/PushExporter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"

namespace qel::rodidave::http::client {
class Connection;
struct Response;
}  // namespace qel::rodidave::http::client

namespace qel::monitoring::collector::adapters {

// Where and how one OTLP signal is sent.
class QEL_COLLECTOR_API OtlpEndpoint {
public:
    static constexpr long RESPONSE_TIMEOUT_MS = 10000;

    OtlpEndpoint(const config::XmlHttpClient &client, const std::string &path);
    ~OtlpEndpoint();
    // "http[s]://<host>:<port><path>".
    const std::string &url() const { return url_; }
    const std::string &ca_certificate() const;
    // "Basic " and the Base64 of user ":" password when either is set, else empty.
    const std::string &authorization() const { return authorization_; }
    // POSTs the JSON body; logs a failure (ERROR) or a status outside 2xx (WARN) naming
    // `signal`. True when the back end answered 2xx.
    bool post(const std::string &body, const char *signal);

private:
    std::string path_;
    std::string url_;
    std::string authorization_;
    std::unique_ptr<rodidave::http::client::Connection> connection_;
};

// OTLP severity number of a syslog severity (0..7), 0 otherwise.
QEL_COLLECTOR_API int otlp_severity(std::int32_t syslog_severity);

class QEL_COLLECTOR_API OtlpHttpMetricsExporter : public PushExporter {
public:
    static const char *scope_name() { return "OtlpHttpMetricExporterMeter"; }

    // Throws dds::core::PreconditionNotMetError without an http_metric_client.
    OtlpHttpMetricsExporter(service::ResourceMap &resource_map, const config::OtlpHttpExporterProperty &settings);
    ~OtlpHttpMetricsExporter() override;

    bool export_data() override;
    // The ExportMetricsServiceRequest of the registry's ready resources; empty without data
    // point. The windowed metrics (minimum, maximum, aggregation, mean) are this exporter's
    // window: what arrived since its previous request, joined with the windows of requests that
    // could not be delivered (see `request_failed`). Other readers do not touch it.
    std::string build_request(std::int64_t now_ns);
    // The last request built was not delivered: its windows are joined to the next one's.
    void request_failed();
    // The last request built was delivered: its windows are done with.
    void request_delivered();
    const OtlpEndpoint &endpoint() const { return endpoint_; }

private:
    struct WindowKey {
        utils::MonitoringGuid guid;
        std::uint32_t metric;
        bool operator==(const WindowKey &other) const { return metric == other.metric && guid == other.guid; }
    };
    struct WindowKeyHash {
        std::size_t operator()(const WindowKey &k) const
        {
            return utils::MonitoringGuidHash()(k.guid) ^ (std::size_t{k.metric} * 0x9E3779B97F4A7C15ULL);
        }
    };
    template <typename T>
    using Windows = std::unordered_map<WindowKey, service::InstrumentWindow<T>, WindowKeyHash>;

    service::ResourceMap *resource_map;
    OtlpEndpoint endpoint_;
    // The windows of undelivered requests, and those of the last request built.
    Windows<long> kept_int_, built_int_;
    Windows<double> kept_double_, built_double_;
};

class QEL_COLLECTOR_API OtlpHttpLogExporter : public PushExporter {
public:
    static const char *scope_name() { return "OtlpHttpLogsExporterLogger"; }

    // Throws dds::core::PreconditionNotMetError without an http_log_client.
    OtlpHttpLogExporter(service::LogRegistry &log_registry, const config::OtlpHttpExporterProperty &settings);
    ~OtlpHttpLogExporter() override;

    bool export_data() override;
    static std::string build_request(const std::vector<ExportedStream> &streams);
    const OtlpEndpoint &endpoint() const { return endpoint_; }
    const PendingLogs &pending() const { return pending_; }

private:
    service::LogRegistry *log_registry;
    OtlpEndpoint endpoint_;
    PendingLogs pending_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
