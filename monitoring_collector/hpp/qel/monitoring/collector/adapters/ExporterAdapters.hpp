// The exporters' adapter plug-ins. Prometheus, OTLP and Loki hold their exporters; their
// connections accept the streams of the generated routes and discard what is written. The
// websocket adapter is in WebSocketExporter.hpp.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_EXPORTER_ADAPTERS_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_EXPORTER_ADAPTERS_HPP

#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/adapters/LokiExporter.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/adapters/OtlpExporters.hpp"
#include "qel/monitoring/collector/adapters/PrometheusExporter.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"

namespace qel::monitoring::collector::adapters {

// Connection of the three exporter adapters: its stream writers accept the adapter's streams
// (exact names) and drop every sample; any other stream is refused.
class QEL_COLLECTOR_API ExporterConnection : public qel::routing::adapter::Connection {
public:
    // The list is taken by value and moved into the member, so the connection keeps its own copy
    // and the caller's vector need not outlive it.
    explicit ExporterConnection(std::vector<std::string> accepted_streams) : accepted_(std::move(accepted_streams)) {}
    // The result is a raw pointer that goes back through delete_stream_writer of this connection
    // when the stream ends.
    qel::routing::adapter::StreamWriter *create_stream_writer(qel::routing::adapter::Session *session,
                                                             const qel::routing::StreamInfo &info,
                                                             const qel::routing::PropertySet &properties) override;
    void delete_stream_writer(qel::routing::adapter::StreamWriter *writer) override;

private:
    // Private and without a setter, so a derived connection can choose its names only through the
    // constructor above.
    std::vector<std::string> accepted_;
};

// Holds no data of its own: a writer knows neither its stream nor its adapter, so nothing written
// to it can reach an exporter.
class QEL_COLLECTOR_API ExporterStreamWriter : public qel::routing::adapter::StreamWriter {
public:
    // Returns 0: the exporters read the registries, not the routes.
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &infos) override;
};

// Adds no members or overrides to the base; what sets it apart is the name list its constructor
// passes up.
class QEL_COLLECTOR_API PrometheusConnection : public ExporterConnection {
public:
    // Takes no arguments, so the accepted names are fixed in code. They have to match the stream
    // names of the generated routes exactly, as a route with another name gets no writer here.
    PrometheusConnection();
};
class QEL_COLLECTOR_API OtlpConnection : public ExporterConnection {
public:
    OtlpConnection();
};
class QEL_COLLECTOR_API LokiConnection : public ExporterConnection {
public:
    LokiConnection();
};

// The adapter plug-ins of the three exporters. Each owns its exporter; deleting the adapter
// stops the exporter's thread first.
class QEL_COLLECTOR_API LokiAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    // The exporter keeps a pointer to the log registry, so the registry must outlive this adapter.
    LokiAdapter(const config::LokiExporterProperty &settings, service::LogRegistry &log_registry);
    static const std::string &plugin_name();
    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;
    // A reference to a member held by value: it is never null, but is valid only while the adapter
    // lives.
    LokiExporter &exporter() { return exporter_; }

private:
    // A pointer, not a copy: the configuration object behind it has to stay alive for as long as
    // the adapter uses it.
    const config::LokiExporterProperty *property;
    // Null until a connection exists. As a raw pointer it frees nothing when the adapter is
    // destroyed.
    qel::routing::adapter::Connection *connection = nullptr;
    // Declared last, so it is destroyed first, while the other members still exist.
    LokiExporter exporter_;
};

class QEL_COLLECTOR_API OtlpAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    // The log registry is also kept as a member, but the resource map is not, so code that needs
    // the map after construction cannot get it from the adapter.
    OtlpAdapter(const config::OtlpHttpExporterProperty &settings, service::ResourceMap &resource_map,
                service::LogRegistry &log_registry);
    ~OtlpAdapter() override;
    static const std::string &plugin_name();
    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;
    // Takes the log exporter; one held before is deleted.
    void log_exporter(std::unique_ptr<OtlpHttpLogExporter> exporter) { log_exporter_ = std::move(exporter); }
    // Null while no log exporter is held. The adapter keeps ownership, and a pointer fetched
    // earlier dangles once the setter above replaces the exporter.
    OtlpHttpLogExporter *log_exporter() const { return log_exporter_.get(); }
    // Callers must test for null, since metrics export is optional. Unlike the log exporter, this
    // one has no setter.
    OtlpHttpMetricsExporter *metrics_exporter() const { return metrics_exporter_.get(); }

private:
    const config::OtlpHttpExporterProperty *property;
    qel::routing::adapter::Connection *connection = nullptr;
    service::LogRegistry *log_registry;
    // Null when the configuration has no http_metric_client.
    std::unique_ptr<OtlpHttpMetricsExporter> metrics_exporter_;
    // Members are destroyed in reverse order, so by default this exporter goes before the metrics
    // exporter.
    std::unique_ptr<OtlpHttpLogExporter> log_exporter_;
};

class QEL_COLLECTOR_API PrometheusAdapter : public qel::routing::adapter::AdapterPlugin {
public:
    // Takes the resource map but no log registry: this adapter serves metrics, not log records.
    PrometheusAdapter(const config::PrometheusExporterProperty &settings, service::ResourceMap &resource_map);
    static const std::string &plugin_name();
    qel::routing::adapter::Connection *create_connection(qel::routing::adapter::StreamReaderListener *,
                                                         qel::routing::adapter::StreamReaderListener *,
                                                         const qel::routing::PropertySet &properties) override;
    void delete_connection(qel::routing::adapter::Connection *connection) override;
    PrometheusExporter &exporter() { return exporter_; }

private:
    const config::PrometheusExporterProperty *property;
    qel::routing::adapter::Connection *connection = nullptr;
    // Held by value, so it is built with the adapter and cannot be absent or swapped, in contrast
    // to the OTLP exporters.
    PrometheusExporter exporter_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
