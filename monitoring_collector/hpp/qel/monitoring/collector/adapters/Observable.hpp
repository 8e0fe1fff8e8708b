// One record of the observable catalogue, and the process-wide map from observable id to record.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector::adapters {

// An observable: its id (shared by every class that has the member) and its name, the class
// prefix, the member word and "_qel_sentinel".
struct Observable {
    std::uint32_t id;
    std::string name;
};

// Every observable id with one record of that id: the record of the first table that holds the
// id, in the order type, topic, data writer, publisher, data reader, subscriber, participant,
// application. The records belong to the eight table objects; the map refers to them.
class QEL_COLLECTOR_API ObservableMapping {
public:
    static const ObservableMapping &instance();

    std::unordered_map<std::uint32_t, const Observable *> map;

    // The record of an id the catalogue must hold; std::out_of_range("_Map_base::at") for any
    // other id.
    const Observable &at(std::uint32_t id) const
    {
        auto found = map.find(id);
        if (found == map.end()) {
            throw std::out_of_range("_Map_base::at");
        }
        return *found->second;
    }
    bool contains(std::uint32_t id) const { return map.find(id) != map.end(); }

private:
    ObservableMapping();
};

}  // namespace qel::monitoring::collector::adapters

#endif
