/*
 * Accepts exported samples and drops them. An adapter hands out connections, a connection hands
 * out writers, and a writer reports each batch as fully written. Connections and writers are
 * created with new and go back to the delete method of the object kind that made them.
 */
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
        // Reports the whole batch as written: 32 samples give 32, so the caller sees no shortfall.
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
    // A named string, because the log call takes a character pointer that must stay valid while it
    // runs.
    const std::string text = exporter_name + " exporter not built yet";
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "DiscardingAdapter", QEL_LOG_ANY_s, text.c_str());
}

Connection *DiscardingAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                 qel::routing::adapter::StreamReaderListener *, const PropertySet &)
{
    return new DiscardingConnection();
}

void DiscardingAdapter::delete_connection(Connection *connection) { delete connection; }

// The exporter property is not read; only the name reaches the base class.
WebSocketAdapter::WebSocketAdapter(const config::WebSocketExporterProperty &, service::ResourceMap &resource_map)
    : DiscardingAdapter("WebSocket"), resource_map_(resource_map)
{
}

}  // namespace qel::monitoring::collector::adapters
