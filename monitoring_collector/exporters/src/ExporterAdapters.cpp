#include "qel/monitoring/collector/adapters/ExporterAdapters.hpp"

#include "qel/monitoring/collector/Log.hpp"

namespace qel::monitoring::collector::adapters {

namespace {

using qel::routing::PropertySet;
using qel::routing::StreamInfo;
using qel::routing::adapter::Connection;
using qel::routing::adapter::Session;
using qel::routing::adapter::StreamWriter;

class DiscardingWriter : public StreamWriter {
public:
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &) override
    {
        return static_cast<int>(samples.size());
    }
};

class DiscardingConnection : public Connection {
public:
    StreamWriter *create_stream_writer(Session *, const StreamInfo &, const PropertySet &) override
    {
        return new DiscardingWriter();
    }
    void delete_stream_writer(StreamWriter *writer) override { delete writer; }
};

}  // namespace

DiscardingAdapter::DiscardingAdapter(const std::string &exporter_name)
{
    const std::string text = exporter_name + " exporter not built yet";
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "DiscardingAdapter", QEL_LOG_ANY_s, text.c_str());
}

Connection *DiscardingAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                 qel::routing::adapter::StreamReaderListener *, const PropertySet &)
{
    return new DiscardingConnection();
}

void DiscardingAdapter::delete_connection(Connection *connection) { delete connection; }

LokiAdapter::LokiAdapter(const config::LokiExporterProperty &settings, service::LogRegistry &log_registry)
    : DiscardingAdapter("Loki"), settings_(settings), log_registry_(log_registry)
{
}

OtlpHttpLogExporter::OtlpHttpLogExporter(service::LogRegistry &log_registry,
                                         const config::OtlpHttpExporterProperty &settings)
    : log_registry_(log_registry),
      log_export_period_(settings.log_export_period),
      threaded_(settings.log_export_period != 0)
{
}

OtlpAdapter::OtlpAdapter(const config::OtlpHttpExporterProperty &settings, service::ResourceMap &resource_map,
                         service::LogRegistry &log_registry)
    : DiscardingAdapter("OTLP"), settings_(settings), resource_map_(resource_map), log_registry_(log_registry)
{
}

PrometheusAdapter::PrometheusAdapter(const config::PrometheusExporterProperty &settings,
                                     service::ResourceMap &resource_map)
    : DiscardingAdapter("Prometheus"), settings_(settings), resource_map_(resource_map)
{
}

WebSocketAdapter::WebSocketAdapter(const config::WebSocketExporterProperty &, service::ResourceMap &resource_map)
    : DiscardingAdapter("WebSocket"), resource_map_(resource_map)
{
}

}  // namespace qel::monitoring::collector::adapters
