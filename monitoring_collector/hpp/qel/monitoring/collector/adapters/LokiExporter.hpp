// The Loki exporter: at its period, one push document of the log registry's records POSTed to
// "/loki/api/v1/push".
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_LOKI_EXPORTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_LOKI_EXPORTER_HPP

#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/adapters/PendingLogs.hpp"
#include "qel/monitoring/collector/adapters/PushExporter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/LogRegistry.hpp"

namespace qel::rodidave::http::client {
class Connection;
}  // namespace qel::rodidave::http::client

namespace qel::monitoring::collector::adapters {

class QEL_COLLECTOR_API LokiExporter : public PushExporter {
public:
    static constexpr long RESPONSE_TIMEOUT_MS = 10000;

    LokiExporter(service::LogRegistry &log_registry, const config::LokiExporterProperty &settings);
    ~LokiExporter() override;

    // True when there was nothing to send or Loki answered 204.
    bool export_data() override;
    // {"streams":[{"stream":{labels...},"values":[["<ns>","<text>"],...]},...]}, compact, keys in
    // ascending order, invalid UTF-8 replaced.
    static std::string push_document(const std::vector<ExportedStream> &streams);
    const PendingLogs &pending() const { return pending_; }

private:
    std::unique_ptr<rodidave::http::client::Connection> connection;
    service::LogRegistry *log_registry;
    std::string authorization;
    PendingLogs pending_;
};

}  // namespace qel::monitoring::collector::adapters

#endif
