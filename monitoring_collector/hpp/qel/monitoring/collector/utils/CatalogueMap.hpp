// A process-wide map from catalogue id to one record of that id. The records belong to the
// catalogue's table objects; the map refers to them. Strict look-ups use `at` (an unknown id
// raises std::out_of_range "_Map_base::at", the text callers have always seen, whatever the
// standard library's own text), membership tests `contains`.
#ifndef QEL_MONITORING_COLLECTOR_UTILS_CATALOGUE_MAP_HPP
#define QEL_MONITORING_COLLECTOR_UTILS_CATALOGUE_MAP_HPP

#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace qel::monitoring::collector::utils {

template <typename Record>
class CatalogueMap {
public:
    std::unordered_map<std::uint32_t, const Record *> map;

    // The record of an id the catalogue must hold; std::out_of_range for any other id.
    const Record &at(std::uint32_t id) const
    {
        auto found = map.find(id);
        if (found == map.end()) {
            throw std::out_of_range("_Map_base::at");
        }
        return *found->second;
    }
    bool contains(std::uint32_t id) const { return map.find(id) != map.end(); }
};

}  // namespace qel::monitoring::collector::utils

#endif
