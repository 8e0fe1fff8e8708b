/*
 * Gathers the observables of eight resource classes into one lookup by id, built on first use and
 * shared from then on. Metric filters use it to accept only ids that the catalogue knows.
 */
#include <vector>

#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/adapters/Observable.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"

namespace qel::monitoring::collector::adapters {

ObservableMapping::ObservableMapping()
{
    map.max_load_factor(1.0F);
    // The first table that holds an id gives its entry.
    const std::vector<const std::vector<Observable> *> tables = {
        &TypeObservables::instance().observables,       &TopicObservables::instance().observables,
        &WriterObservables::instance().observables,     &PublisherObservables::instance().observables,
        &ReaderObservables::instance().observables,     &SubscriberObservables::instance().observables,
        &ParticipantObservables::instance().observables, &ApplicationObservables::instance().observables,
    };
    for (const auto *table : tables) {
        for (const Observable &record : *table) {
            // emplace leaves an existing id alone, which gives earlier tables precedence. The map
            // stores pointers into the tables, so their vectors must not be resized afterwards.
            map.emplace(record.id, &record);
        }
    }
}

const ObservableMapping &ObservableMapping::instance()
{
    static const ObservableMapping mapping;
    return mapping;
}

// Adds to what is already allowed; a caller that wants to replace the selection clears it first,
// as resource_update does.
void ObservableFilterManager::add_allowed(const DDS_UnsignedLongSeq &ids)
{
    const ObservableMapping &catalogue = ObservableMapping::instance();
    const DDS_Long n = DDS_UnsignedLongSeq_get_length(&ids);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_UnsignedLong *id = DDS_UnsignedLongSeq_get_reference(const_cast<DDS_UnsignedLongSeq *>(&ids), i);
        // Unknown ids are skipped silently.
        if (id != nullptr && catalogue.contains(*id)) {
            allowed.insert(*id);
        }
    }
}

}  // namespace qel::monitoring::collector::adapters
