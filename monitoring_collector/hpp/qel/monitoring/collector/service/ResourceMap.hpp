// The resource registry: every monitored entity the collector knows, as a tree under the
// applications, with labels and metric instruments.
//
// Containers: `resources` is a node-based hash map, so an entry never moves while registered
// (children's `parent` links and pointers from `find_resource` stay valid until it is removed).
// `children`, `applications`, `unready_resources` and `labels` are vectors kept in the order of
// their additions.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_RESOURCE_MAP_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_RESOURCE_MAP_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "qel/monitoring/collector/service/MetricResource.hpp"
#include "qel/monitoring/collector/service/ObservableEntity.hpp"
#include "qel/monitoring/collector/utils/MonitoringGuid.hpp"

namespace qel::monitoring::collector::adapters {
class ConnectionResourceMap;
}  // namespace qel::monitoring::collector::adapters

namespace qel::monitoring::collector::service {

class TypeMap;
class RegisteredType;
class ObservableRegisteredType;

// A name and a value.
class Label {
public:
    Label(std::string label_name, std::string label_value)
        : name(std::move(label_name)), value(std::move(label_value))
    {
    }
    std::string name;
    std::string value;
};

class QEL_COLLECTOR_API Resource {
public:
    Resource() = default;
    Resource(Resource &&) = default;
    Resource &operator=(Resource &&) = default;
    virtual ~Resource() = default;

    utils::MonitoringGuid guid;
    utils::MonitoringGuid user_resource_guid;
    std::string name;
    Resource *parent = nullptr;
    std::vector<Label> labels;
    std::uint32_t class_id = 0;
    // Position of this resource's entry in its parent's `children`.
    std::size_t sibling_position = 0;
    std::vector<utils::MonitoringGuid> children;
    std::vector<utils::MonitoringGuid> required;
    bool labels_ready = false;
    bool queued_unready = false;
    MetricResource metrics;
    std::unique_ptr<ObservableEntity> observable;
};

class QEL_COLLECTOR_API ResourceMap {
public:
    using Map = std::unordered_map<utils::MonitoringGuid, Resource, utils::MonitoringGuidHash>;
    using GuidSet = std::unordered_set<utils::MonitoringGuid, utils::MonitoringGuidHash>;
    using Entry = Map::value_type;

    explicit ResourceMap(TypeMap *types = nullptr) : type_map(types) {}
    ResourceMap(const ResourceMap &) = delete;
    ResourceMap &operator=(const ResourceMap &) = delete;

    // Inserts the resource; an already registered GUID keeps its entry (the given resource is
    // dropped). Links nothing.
    Entry &add_resource(const utils::MonitoringGuid &guid, Resource &&resource);
    Entry *find_resource(const utils::MonitoringGuid &guid);
    // Unlists the GUID from `unready_resources` and erases the entry.
    void remove_resource(Entry &entry);
    // Under the lock. Logs when the GUID is not listed.
    void remove_application_from_list(const utils::MonitoringGuid &guid);
    void add_child(Resource &parent, const utils::MonitoringGuid &guid);
    // Under the lock: every descendant in pre-order; ServiceException for an unregistered GUID.
    void obtain_recursive_children(const utils::MonitoringGuid &guid, std::vector<utils::MonitoringGuid> &out);
    static bool find_label(const Resource &resource, const std::string &name);
    // Under the lock: label inheritance from the ancestors; false (and queued once) when an
    // ancestor is missing or has no labels yet.
    bool check_parent_labels(Entry &entry, Resource *ancestor);
    bool add_labels_from_parents(Entry &entry);
    // Under the lock: appends "/applications/app/..." to `out`; false when an ancestor is missing.
    bool fully_qualified_name(const Resource &resource, std::string &out);
    void generate_fully_qualified_name(Resource &resource);
    // Retries every queued resource; a ready one is named, gets its presence metric and leaves
    // the list. A queued GUID that is no longer registered is logged and unlisted.
    void process_unready_resources();
    bool generate_snapshot_resource_recursive(DDS_Monitoring_Resource *entries, std::size_t capacity,
                                              const utils::MonitoringGuid &guid, std::size_t &index);
    // Writes every resource below a listed application, in pre-order; the sequence's length is
    // the number of entries written.
    bool generate_resource_snapshot(DDS_Monitoring_ResourceRegistry &registry);

    // Observable snapshot for one websocket connection: one sample per resource whose class the
    // connection subscribed to, in pre-order below each listed application, holding the
    // subscribed members the resource's entity has. Sizes the sequence to the number of
    // resources and cuts it to the samples written. False when a listed GUID is not registered
    // or the sequence cannot be sized or filled; the caller finalizes the sequence in any case.
    bool generate_observable_snapshot(DDS_Monitoring_EventSeq &samples,
                                      const adapters::ConnectionResourceMap &connection);
    bool generate_snapshot_observable_recursive(const adapters::ConnectionResourceMap &connection,
                                                DDS_Monitoring_EventSeq *samples, const utils::MonitoringGuid &guid,
                                                std::uint64_t &count);
    // The sample of one resource (owned by the caller), or null when the connection wants none
    // of it or it cannot be built.
    DDS_Monitoring_Event *generate_resource_observable(const adapters::ConnectionResourceMap &connection,
                                                       const Resource &resource);
    DDS_Monitoring_Event *generate_application_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_participant_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_publisher_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_subscriber_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_topic_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_type_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_datareader_observable(const FilterManager &filter, const Resource &resource);
    DDS_Monitoring_Event *generate_datawriter_observable(const FilterManager &filter, const Resource &resource);

    Map resources;
    TypeMap *type_map;
    std::vector<utils::MonitoringGuid> unready_resources;
    std::vector<utils::MonitoringGuid> applications;
    std::recursive_mutex mutex;

private:
    // The walk below `guid`, visiting each resource once.
    bool generate_snapshot_observable_walk(const adapters::ConnectionResourceMap &connection,
                                           DDS_Monitoring_EventSeq *samples, const utils::MonitoringGuid &guid,
                                           std::uint64_t &count, GuidSet &visited);
    // The type map entry of the entity's type identifier, or null (logged).
    const RegisteredType *find_registered_type(const ObservableRegisteredType &entity, const Resource &resource);
};

}  // namespace qel::monitoring::collector::service

#endif
