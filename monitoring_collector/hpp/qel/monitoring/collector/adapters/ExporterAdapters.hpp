// The exporters' adapter plug-ins as they stand for now: each is attached under its name, its
// connections accept the streams of the generated routes and discard what is written, and it
// logs once that its exporter is not built yet. The Prometheus, OTLP, Loki and websocket
// exporters replace them.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_EXPORTER_ADAPTERS_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_EXPORTER_ADAPTERS_HPP

#include <memory>
#include <string>

#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"

namespace qel::monitoring::collector::adapters {

// An adapter whose connections take every stream writer and drop the samples.
class QEL_COLLECTOR_API DiscardingAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    // Logs "<name> exporter not built yet" at WARN level.
    explicit DiscardingAdapter(const std::string &exporter_name);
    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;
};

class QEL_COLLECTOR_API LokiAdapter : public DiscardingAdapter {
public:
    LokiAdapter(const config::LokiExporterProperty &settings, service::LogRegistry &log_registry);
    static std::string plugin_name() { return "qel.monitoring.collector.LokiAdapter"; }

private:
    const config::LokiExporterProperty &settings_;
    service::LogRegistry &log_registry_;
};

class QEL_COLLECTOR_API OtlpHttpLogExporter {
public:
    OtlpHttpLogExporter(service::LogRegistry &log_registry, const config::OtlpHttpExporterProperty &settings);
    bool threaded() const { return threaded_; }

private:
    service::LogRegistry &log_registry_;
    uint32_t log_export_period_;
    bool threaded_;
};

class QEL_COLLECTOR_API OtlpAdapter : public DiscardingAdapter {
public:
    OtlpAdapter(const config::OtlpHttpExporterProperty &settings, service::ResourceMap &resource_map,
                service::LogRegistry &log_registry);
    static std::string plugin_name() { return "qel.monitoring.collector.OtlpAdapter"; }
    // Takes the log exporter; one held before is deleted.
    void log_exporter(std::unique_ptr<OtlpHttpLogExporter> exporter) { log_exporter_ = std::move(exporter); }
    const OtlpHttpLogExporter *log_exporter() const { return log_exporter_.get(); }

private:
    const config::OtlpHttpExporterProperty &settings_;
    service::ResourceMap &resource_map_;
    service::LogRegistry &log_registry_;
    std::unique_ptr<OtlpHttpLogExporter> log_exporter_;
};

class QEL_COLLECTOR_API PrometheusAdapter : public DiscardingAdapter {
public:
    PrometheusAdapter(const config::PrometheusExporterProperty &settings, service::ResourceMap &resource_map);
    static std::string plugin_name() { return "qel.monitoring.collector.PrometheusAdapter"; }

private:
    const config::PrometheusExporterProperty &settings_;
    service::ResourceMap &resource_map_;
};

// The websocket connections' registry: it keeps the monitoring forwarder it is given.
class QEL_COLLECTOR_API ConnectionRegistry : public MonitoringForwarderHolder {
public:
    void monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override { forwarder_ = forwarder; }
    void release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override
    {
        if (forwarder_ == forwarder) forwarder_ = nullptr;
    }
    QEL_MonitoringForwarder *forwarder() const { return forwarder_; }

private:
    QEL_MonitoringForwarder *forwarder_ = nullptr;
};

class QEL_COLLECTOR_API WebSocketAdapter : public DiscardingAdapter {
public:
    WebSocketAdapter(const config::WebSocketExporterProperty &settings, service::ResourceMap &resource_map);
    static std::string plugin_name() { return "qel.monitoring.collector.WebSocketAdapter"; }
    ConnectionRegistry &connection_registry() { return connection_registry_; }

private:
    service::ResourceMap &resource_map_;
    ConnectionRegistry connection_registry_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
