// One record of the metric catalogue and the process-wide map from metric id to record.
#ifndef QEL_MONITORING_COLLECTOR_UTILS_METRIC_HPP
#define QEL_MONITORING_COLLECTOR_UTILS_METRIC_HPP

#include <cstdint>
#include <string>
#include <unordered_map>

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/utils/CatalogueMap.hpp"

namespace qel::monitoring::collector::utils {

// Kind of instrument that accumulates a metric's values.
enum class MetricKind : std::uint32_t {
    counter = 0,
    up_down_counter = 1,
    minimum_value = 2,
    maximum_value = 3,
    aggregation_value = 4,
    mean_value = 5,
};

// Width of a metric's values as the exporters expect them.
enum class MetricValueType : std::uint32_t {
    int64 = 0,
    double_precision = 1,
};

struct Metric {
    std::uint32_t id;
    std::string name;
    MetricKind kind;
    MetricValueType value_type;
    // Exported whatever the resource's metric filter allows.
    bool filter_exempt;
};

// Every metric catalogue record by id, over the six table objects.
class QEL_COLLECTOR_API MonitorMapping : public CatalogueMap<Metric> {
public:
    static const MonitorMapping &instance();
    // The id of the metric of that name; std::out_of_range for a name outside the catalogue.
    std::uint32_t id_of(const std::string &name) const;

private:
    std::unordered_map<std::string, std::uint32_t> ids_by_name_;
    MonitorMapping();
};

}  // namespace qel::monitoring::collector::utils

#endif
