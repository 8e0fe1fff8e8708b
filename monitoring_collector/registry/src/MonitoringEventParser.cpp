// The parser's resource operations: registries, resource updates, creation and removal.
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::adapters {

using qel::rodidave::ServiceException;
using service::Resource;
using service::ResourceMap;
using utils::MonitoringGuid;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The text is passed on as a C string, so it has to outlive the macro call; the reference
// parameter ensures that even for a temporary.
void log_local(const char *function, const QELLogMessageTemplate &tmpl, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, function, tmpl, text.c_str());
}

// Copies the sequence in its own order. A null element throws, so callers get either the complete
// list or nothing, never a shortened one.
std::vector<MonitoringGuid> guids_of(const DDS_Monitoring_GUID_tSeq &seq)
{
    std::vector<MonitoringGuid> out;
    const DDS_Long n = DDS_Monitoring_GUID_tSeq_get_length(&seq);
    out.reserve(static_cast<std::size_t>(n));
    for (DDS_Long i = 0; i < n; ++i) {
        // The C accessor takes a non-const sequence, hence the cast; the sequence is only read
        // here.
        const DDS_Monitoring_GUID_t *g = DDS_Monitoring_GUID_tSeq_get_reference(const_cast<DDS_Monitoring_GUID_tSeq *>(&seq), i);
        if (g == nullptr) {
            throw ServiceException("resource_update", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                                   ServiceException::Format("required_guid is null"));
        }
        out.emplace_back(*g);
    }
    return out;
}

std::string created_text(const MonitoringGuid &guid, std::uint32_t class_id)
{
    return "New resource with with GUID: " + guid.to_string() + ", Class id: " + std::to_string(class_id) + " \n";
}

// The resource as a registry element or a creation record describes it.
Resource build_resource(const MonitoringGuid &guid, const DDS_Monitoring_GUID_t &user_guid, const char *name,
                        std::uint32_t class_id, std::vector<MonitoringGuid> children,
                        std::vector<MonitoringGuid> required, const DDS_UnsignedLongSeq &enabled_metrics,
                        bool websocket)
{
    Resource resource;
    resource.guid = guid;
    resource.user_resource_guid = MonitoringGuid(user_guid);
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // one.
    resource.name = name != nullptr ? name : "";
    resource.class_id = class_id;
    resource.children = std::move(children);
    resource.required = std::move(required);
    // Ids that the observable catalogue does not know are dropped by add_allowed without an error,
    // so the filter can end up smaller than the list sent.
    resource.metrics.metric_filter.add_allowed(enabled_metrics);
    // Runs after class_id is set, because the factory chooses the entity type from it. An unknown
    // class id throws here, so with websocket set such a resource never reaches the map; without
    // it, the resource is registered with no observable.
    if (websocket) {
        resource.observable = MonitoringEventParser::create_observable_entity(resource);
    }
    return resource;
}

// Every registered descendant, parents before their children, each once however the peers'
// `children` lists loop; children that are listed but not registered are skipped.
void registered_descendants(ResourceMap &map, const Resource &resource, std::vector<MonitoringGuid> &out,
                            ResourceMap::GuidSet &visited)
{
    for (const MonitoringGuid &child : resource.children) {
        ResourceMap::Entry *entry = map.find_resource(child);
        // The order of the two tests matters: a child is marked visited only once it is known to
        // be registered. If A lists B and C, and B lists C, the output is B, C, and the second
        // meeting with C is skipped.
        if (entry == nullptr || !visited.insert(child).second) {
            continue;
        }
        // Added before its own children are walked, which puts parents first in the output.
        out.push_back(child);
        registered_descendants(map, entry->second, out, visited);
    }
}

}  // namespace

// Registers one element under an already resolved parent, or as a root when parent is null. A
// parent must list the guid beforehand, otherwise the element is discarded with only a log entry.
// Nothing is returned, so callers that need to know the outcome look the guid up again.
void MonitoringEventParser::create_resource(ResourceMap &map, const DDS_Monitoring_Resource &element,
                                            const MonitoringGuid &guid, Resource *parent, bool websocket)
{
    // Both lists are converted before anything is logged or registered, so a null GUID in either
    // one throws while the map is still unchanged.
    std::vector<MonitoringGuid> children = guids_of(element.children);
    std::vector<MonitoringGuid> required = guids_of(element.required);
    std::size_t position = 0;
    if (parent != nullptr) {
        auto listed = std::find(parent->children.begin(), parent->children.end(), guid);
        if (listed == parent->children.end()) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "create_resource", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                              "Discarding sample. Unable to find the child to its parent");
            return;
        }
        // The index within the parent's list: for children A, B, C and guid C the position is 2. A
        // root keeps 0.
        position = static_cast<std::size_t>(listed - parent->children.begin());
    }
    log_local("create_resource", QEL_LOG_CREATE_TEMPLATE, created_text(guid, element.class_id));
    Resource resource = build_resource(guid, element.user_resource_guid, element.name, element.class_id,
                                       std::move(children), std::move(required), element.enabled_metrics, websocket);
    // A non-owning pointer to a resource that lives in the map.
    resource.parent = parent;
    resource.sibling_position = position;
    // resource_registry and validate_application already hold this mutex when they call; it is
    // recursive, so locking it again on the same thread does not block.
    Lock lock(map.mutex);
    map.add_resource(guid, std::move(resource));
}

// Takes in a full registry, whose element 0 has to be the application. An unknown application is
// registered with its elements; a known one is reconciled by validate_application. False means the
// sample was empty, badly formed, or its application could not be registered. True does not
// promise that each element was accepted, since create_resource may discard some.
bool MonitoringEventParser::resource_registry(ResourceMap &map, const DDS_Monitoring_ResourceRegistry &registry,
                                              bool websocket)
{
    const DDS_Long n = DDS_Monitoring_ResourceSeq_get_length(&registry.resources);
    auto *elements = DDS_Monitoring_ResourceSeq_get_contiguous_buffer(&registry.resources);
    if (n == 0 || elements == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "resource_registry", QEL_LOG_FAILURE_TEMPLATE,
                          "Received empty resource registry. Discarding sample.");
        return false;
    }
    if (elements[0].class_id != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "resource_registry", QEL_LOG_FAILURE_TEMPLATE,
                          "Received resource registry with bad format. Discarding sample.");
        return false;
    }
    // Held from the lookup to the last registration, so other threads that take the mutex never
    // see a half-loaded application.
    Lock lock(map.mutex);
    const MonitoringGuid application(elements[0].guid);
    if (map.find_resource(application) != nullptr) {
        validate_application(map, application, registry, websocket);
        return true;
    }
    // The application is a root whatever owner the element names, and is listed only once it is
    // registered: a listed GUID without a resource would fail every observable snapshot.
    create_resource(map, elements[0], application, nullptr, websocket);
    if (map.find_resource(application) == nullptr) {
        return false;
    }
    map.applications.push_back(application);
    // Element 0 is the application, registered above.
    for (DDS_Long i = 1; i < n; ++i) {
        const DDS_Monitoring_Resource &element = elements[i];
        const MonitoringGuid guid(element.guid);
        // A GUID that is already registered keeps its resource: a repeated element is ignored, not
        // merged.
        if (map.find_resource(guid) != nullptr) {
            continue;
        }
        // Only owners registered so far are found, so element order matters. With the order
        // application, topic, participant, a topic owned by that participant gets a null parent,
        // because the participant is not in the map yet.
        ResourceMap::Entry *owner = map.find_resource(MonitoringGuid(element.owner_guid));
        create_resource(map, element, guid, owner != nullptr ? &owner->second : nullptr, websocket);
    }
    return true;
}

// Brings a known application in line with a new registry in two passes: elements missing from the
// map are created, then resources below the application that the registry no longer lists are
// removed. Resources that are already registered are left as they are; their names, metrics and
// children are not refreshed from the element.
void MonitoringEventParser::validate_application(ResourceMap &map, const MonitoringGuid &application,
                                                 const DDS_Monitoring_ResourceRegistry &registry, bool websocket)
{
    Lock lock(map.mutex);
    GuidSet listed;
    const DDS_Long n = DDS_Monitoring_ResourceSeq_get_length(&registry.resources);
    const auto *elements = DDS_Monitoring_ResourceSeq_get_contiguous_buffer(&registry.resources);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Monitoring_Resource &element = elements[i];
        const MonitoringGuid guid(element.guid);
        if (map.find_resource(guid) == nullptr) {
            const MonitoringGuid owner_guid(element.owner_guid);
            Resource *owner = nullptr;
            // The all-zero GUID stands for no owner, so such an element is created without a
            // parent and without a log entry.
            if (owner_guid != MonitoringGuid::DEFAULT_GUID) {
                ResourceMap::Entry *entry = map.find_resource(owner_guid);
                if (entry != nullptr) {
                    owner = &entry->second;
                    // Has to come before create_resource, which discards an element its parent
                    // does not list. The stored parent's list may predate this child.
                    map.add_child(*owner, guid);
                } else {
                    // Created without a parent, like a child listed before its parent in a new
                    // application's registry.
                    log_local("validate_application", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                              "owner " + owner_guid.to_string() + " of resource " + guid.to_string() +
                                  "; creating it without a parent");
                }
            }
            create_resource(map, element, guid, owner, websocket);
        }
        // Looked up again because create_resource may have discarded the element; only GUIDs with
        // a resource count as listed.
        if (map.find_resource(guid) != nullptr) {
            listed.insert(guid);
        }
    }
    // Runs last, when the listed set is complete. If the application holds P and Q and the
    // registry names only the application and P, then Q is removed together with its descendants.
    validate_application_recursive(map, application, listed);
}

void MonitoringEventParser::validate_application_recursive(ResourceMap &map, const MonitoringGuid &guid,
                                                           const GuidSet &listed)
{
    // A local functor, so that the recursion shares one visited set and carries the map and the
    // listed set without passing them at each level.
    struct Walk {
        ResourceMap &map;
        const GuidSet &listed;
        GuidSet visited;
        void operator()(const MonitoringGuid &guid)
        {
            ResourceMap::Entry *entry = map.find_resource(guid);
            if (entry == nullptr || !visited.insert(guid).second) {
                // Listed by its parent but never registered, or met again through a loop of
                // `children` lists: nothing to keep or remove.
                return;
            }
            // Removal takes the whole registered subtree, so there is no need to go deeper.
            // Descendants of an unlisted resource go with it even when the registry lists them.
            if (listed.count(guid) == 0) {
                remove_resource(map, guid);
                return;
            }
            // A copy: removing a child edits the list.
            const std::vector<MonitoringGuid> children = entry->second.children;
            for (const MonitoringGuid &child : children) {
                (*this)(child);
            }
        }
    };
    Lock lock(map.mutex);
    Walk{map, listed, {}}(guid);
}

// Removes a resource and its registered descendants, then unlinks it from its parent or from the
// application list. For P with children A and B, where A has child C, removing A drops C first,
// cuts P's list down to B, and drops A last. The guid is taken by value, so it stays valid even if
// the caller's copy sits in a list edited here.
void MonitoringEventParser::remove_resource(ResourceMap &map, MonitoringGuid guid)
{
    Lock lock(map.mutex);
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        log_local("remove_resource", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                  "Entity not found, the delete process can't be handle. Discarding sample");
        return;
    }
    // The parent by GUID: a made-up loop of `children` lists can put the parent among the
    // descendants, and its resource is gone once they are removed.
    const std::optional<MonitoringGuid> parent_guid =
        entry->second.parent != nullptr ? std::optional<MonitoringGuid>(entry->second.parent->guid) : std::nullopt;
    std::vector<MonitoringGuid> descendants;
    // Seeded with the resource itself, so a loop leading back to it cannot place it among its own
    // descendants; its entry must still exist for the final removal.
    ResourceMap::GuidSet visited{guid};
    // The full list is gathered before the first removal, because the walk holds references to
    // entries in the map.
    registered_descendants(map, entry->second, descendants, visited);
    for (const MonitoringGuid &descendant : descendants) {
        // Looked up one at a time, so a descendant that is no longer registered is simply passed
        // over.
        if (ResourceMap::Entry *d = map.find_resource(descendant)) {
            // Only a made-up loop of `children` lists puts an application below a resource.
            auto application = std::find(map.applications.begin(), map.applications.end(), descendant);
            if (application != map.applications.end()) {
                map.applications.erase(application);
            }
            map.remove_resource(*d);
        }
    }
    // Fetched again instead of reusing the pointer taken before the descendants were removed.
    entry = map.find_resource(guid);
    // No parent means an application or a resource whose owner was not registered when it was
    // created. Otherwise the parent is looked up by GUID, and the unlinking is skipped if it went
    // away with the descendants.
    if (!parent_guid) {
        map.remove_application_from_list(guid);
    } else if (ResourceMap::Entry *parent = map.find_resource(*parent_guid)) {
        auto listed = std::find(parent->second.children.begin(), parent->second.children.end(), guid);
        if (listed != parent->second.children.end()) {
            parent->second.children.erase(listed);
        }
    }
    map.remove_resource(*entry);
}

// Applies one incremental change. False means the sample was discarded because a resource it
// relies on is missing or the new one already exists; a kind outside the three cases throws.
bool MonitoringEventParser::resource_update(ResourceMap &map, const DDS_Monitoring_ResourceUpdate &update,
                                            bool websocket)
{
    switch (update.kind) {
    case DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND:
        // Takes the lock itself. An unknown GUID is only logged there, so a deletion reports true
        // either way.
        remove_resource(map, MonitoringGuid(update.deletion.guid));
        return true;
    case DDS_Monitoring_RESOURCE_UPDATE_METRIC_SELECTION_KIND: {
        Lock lock(map.mutex);
        ResourceMap::Entry *entry = map.find_resource(MonitoringGuid(update.metric_selection.guid));
        if (entry == nullptr) {
            log_local("resource_update", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                      "Discarding sample as the initial resource registry hasn't been processed yet.");
            return false;
        }
        // add_allowed only adds, so clearing first makes the new selection replace the old one.
        // With catalogue ids 1 and 2 allowed and an update naming 2 and 3, the result is 2 and 3.
        entry->second.metrics.metric_filter.allowed.clear();
        entry->second.metrics.metric_filter.add_allowed(update.metric_selection.enabled_metrics);
        return true;
    }
    case DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND: {
        const DDS_Monitoring_ResourceCreation &creation = update.creation;
        const MonitoringGuid guid(creation.guid);
        Lock lock(map.mutex);
        // Stricter than the registry path: a creation whose owner is unknown is discarded instead
        // of becoming a root.
        ResourceMap::Entry *owner = map.find_resource(MonitoringGuid(creation.owner_guid));
        if (owner == nullptr) {
            log_local("resource_update", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                      "Discarding sample with GUID " + guid.to_string() +
                          " as the initial resource registry hasn't been processed yet.");
            return false;
        }
        // Checked before the parent is touched, so a repeated creation changes nothing.
        if (map.find_resource(guid) != nullptr) {
            log_local("resource_update", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                      "Discarding sample with GUID " + guid.to_string() + " as the entity was already processed");
            return false;
        }
        Resource &parent = owner->second;
        // The child is listed first, then searched for, which both confirms the addition and gives
        // its sibling position.
        map.add_child(parent, guid);
        auto listed = std::find(parent.children.begin(), parent.children.end(), guid);
        if (listed == parent.children.end()) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "resource_update", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                              ("Discarding sample with GUID " + guid.to_string() +
                               ". Unable to add new child to its parent")
                                  .c_str());
            return false;
        }
        const std::size_t position = static_cast<std::size_t>(listed - parent.children.begin());
        std::vector<MonitoringGuid> required = guids_of(creation.required);
        log_local("resource_update", QEL_LOG_CREATE_TEMPLATE, created_text(guid, creation.class_id));
        // Starts with no children: later creation updates that name this resource as owner add
        // them one by one.
        Resource resource = build_resource(guid, creation.user_resource_guid, creation.name, creation.class_id, {},
                                           std::move(required), creation.enabled_metrics, websocket);
        resource.parent = &parent;
        resource.sibling_position = position;
        map.add_resource(guid, std::move(resource));
        return true;
    }
    default:
        throw ServiceException("resource_update", QEL_LOG_FAILURE_TEMPLATE,
                               ServiceException::Format("found incorrect resource update kindExpected values("
                                                        "RESOURCE_UPDATE_CREATION_KIND,RESOURCE_UPDATE_DELETION_KIND)"));
    }
}

}  // namespace qel::monitoring::collector::adapters
