// What one websocket connection subscribed to: per resource class, the observable ids it wants.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_CONNECTION_RESOURCE_MAP_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_CONNECTION_RESOURCE_MAP_HPP

#include <cstdint>
#include <unordered_map>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/MetricResource.hpp"

namespace qel::monitoring::collector::adapters {

// An observable filter: allows the ids of a sequence that the observable catalogue holds; other
// ids are dropped without a message.
class QEL_COLLECTOR_API ObservableFilterManager : public service::FilterManager {
public:
    void add_allowed(const DDS_UnsignedLongSeq &ids) override;
};

// Resource class id to the connection's observable filter of that class.
class QEL_COLLECTOR_API ConnectionResourceMap {
public:
    // The filter of the class, or null when the connection did not subscribe to it.
    const service::FilterManager *find(std::uint32_t class_id) const
    {
        auto found = filters.find(class_id);
        return found != filters.end() ? &found->second : nullptr;
    }

    std::unordered_map<std::uint32_t, ObservableFilterManager> filters;
};

}  // namespace qel::monitoring::collector::adapters

#endif
