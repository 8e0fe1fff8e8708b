// One record of the observable catalogue, and the process-wide map from observable id to record.
#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_HPP
#define QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_HPP

#include <cstdint>
#include <string>

#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/utils/CatalogueMap.hpp"

namespace qel::monitoring::collector::adapters {

// An observable: its id (shared by every class that has the member) and its name, the class
// prefix, the member word and "_qel_sentinel".
struct Observable {
    std::uint32_t id;
    std::string name;
};

// Every observable id with one record of that id: the record of the first table that holds the
// id, in the order type, topic, data writer, publisher, data reader, subscriber, participant,
// application.
class QEL_COLLECTOR_API ObservableMapping : public utils::CatalogueMap<Observable> {
public:
    static const ObservableMapping &instance();

private:
    ObservableMapping();
};

}  // namespace qel::monitoring::collector::adapters

#endif
