// One record of the metric catalogue and the process-wide map from metric id to record.
#ifndef QEL_MONITORING_COLLECTOR_UTILS_METRIC_HPP
#define QEL_MONITORING_COLLECTOR_UTILS_METRIC_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "qel/monitoring/collector/export.hpp"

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

// Every catalogue record by id. The records belong to the six table objects; the map refers to
// them. Strict look-ups use `at` (an unknown id raises std::out_of_range "_Map_base::at", the
// text callers have always seen, whatever the standard library's own text), membership tests
// `contains`.
class QEL_COLLECTOR_API MonitorMapping {
public:
    static const MonitorMapping &instance();

    std::unordered_map<std::uint32_t, const Metric *> map;

    // The record of an id the catalogue must hold; std::out_of_range for any other id.
    const Metric &at(std::uint32_t id) const
    {
        auto found = map.find(id);
        if (found == map.end()) {
            throw std::out_of_range("_Map_base::at");
        }
        return *found->second;
    }
    bool contains(std::uint32_t id) const { return map.find(id) != map.end(); }

private:
    MonitorMapping();
};

}  // namespace qel::monitoring::collector::utils

#endif
