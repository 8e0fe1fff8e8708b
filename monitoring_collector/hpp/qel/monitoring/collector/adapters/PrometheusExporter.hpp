// The Prometheus exporter: an exposer of its own serving "/metrics", whose every scrape walks the
// resource registry under its lock and renders one gauge family per catalogue metric.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_PROMETHEUS_EXPORTER_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_PROMETHEUS_EXPORTER_HPP

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/monitoring/collector/adapters/PushExporter.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"

namespace qel::monitoring::collector::adapters {

class QEL_COLLECTOR_API PrometheusCollectable : public prometheus::Collectable {
public:
    explicit PrometheusCollectable(service::ResourceMap &map) : resource_map(&map) {}
    // Reads the registry under its lock (values and labels only); the client metrics are built
    // after it is released, so that the processors wait as little as possible.
    std::vector<prometheus::MetricFamily> Collect() const override;

    // One value read under the lock: its family, the value and the resource's label set.
    struct Sample {
        std::size_t family;
        double value;
        std::size_t labels;
        bool all_labels;
    };

private:
    void collect_entity(service::Resource &resource, std::size_t first_family,
                        const std::vector<prometheus::MetricFamily> &families, const std::vector<utils::Metric> &table,
                        std::size_t labels, std::vector<Sample> &samples) const;

    service::ResourceMap *resource_map;
};

class QEL_COLLECTOR_API PrometheusExporter : public PullExporter {
public:
    // Starts serving at once; a port that cannot be opened throws.
    PrometheusExporter(const config::PrometheusExporterProperty &settings, service::ResourceMap &resource_map);
    ~PrometheusExporter() override;

    // The exposer's options: "listening_ports" (each port without an address bound to
    // 127.0.0.1), "ssl_certificate", and the authentication pair only when both are set.
    static std::vector<std::string> server_options(const config::XmlHttpServer &server);
    std::vector<int> listening_ports() const { return exposer->GetListeningPorts(); }

private:
    std::unique_ptr<prometheus::Exposer> exposer;
    std::shared_ptr<PrometheusCollectable> collectable;
};

}  // namespace qel::monitoring::collector::adapters

#endif
