/*
 * Builds the metric catalogue once from six tables and serves look-ups by id and by name; the map
 * points into the tables, so their records must stay where they are.
 */
#include "qel/monitoring/collector/utils/Metric.hpp"

#include "qel/monitoring/collector/utils/MetricTables.hpp"

namespace qel::monitoring::collector::utils {

namespace {

template <typename Table>
void insert_table(std::unordered_map<std::uint32_t, const Metric *> &map)
{
    for (const Metric &metric : Table::instance().metrics) {
        map.emplace(metric.id, &metric);  // an id already present keeps its first record
    }
}

}  // namespace

MonitorMapping::MonitorMapping()
{
    map.max_load_factor(1.0F);
    insert_table<ApplicationMetrics>(map);
    insert_table<ParticipantMetrics>(map);
    insert_table<TopicMetrics>(map);
    insert_table<TypeMetrics>(map);
    insert_table<ReaderMetrics>(map);
    insert_table<WriterMetrics>(map);
    // Names are taken from the finished id map, so a record dropped for a duplicate id adds no
    // name either. If two ids share a name, one of them wins.
    for (const auto &[id, metric] : map) {
        ids_by_name_.emplace(metric->name, id);
    }
}

std::uint32_t MonitorMapping::id_of(const std::string &name) const
{
    auto found = ids_by_name_.find(name);
    if (found == ids_by_name_.end()) {
        throw std::out_of_range("unknown metric " + name);
    }
    return found->second;
}

const MonitorMapping &MonitorMapping::instance()
{
    static const MonitorMapping mapping;
    return mapping;
}

}  // namespace qel::monitoring::collector::utils
