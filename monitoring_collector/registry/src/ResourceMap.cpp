/*
 * Keeps the registered resources, keyed by GUID, along with the tree they form, and writes that
 * tree into a registry snapshot. A resource takes some of its labels from its ancestors. If those
 * are not available yet, it is put on the unready list, and process_unready_resources tries again
 * later, adding the full name and the presence metric on success. Children are held as GUIDs that
 * may lack a registered resource, so lookups by GUID have to expect null. The mutex is recursive
 * because locked methods call each other.
 */
#include "qel/monitoring/collector/service/ResourceMap.hpp"

#include <algorithm>
#include <limits>

#include "MonitoringSupport.h"
#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::service {

using qel::rodidave::ServiceException;
using utils::MonitoringGuid;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Largest value a DDS_Long can hold; sequence lengths and indexes are cast to that type.
constexpr std::size_t MAX_INDEX = 2147483647;

bool is_reader_or_writer(std::uint32_t class_id)
{
    return class_id == QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID ||
           class_id == QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
}

// Path segment that fully_qualified_name puts between the parent's path and the resource's name.
// Null marks an unknown class id, for which the caller throws.
const char *collection_word(std::uint32_t class_id)
{
    switch (class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        return "/applications/";
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return "/domain_participants/";
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return "/topics/";
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        return "/types/";
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        return "/publishers/";
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        return "/subscribers/";
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        return "/data_writers/";
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return "/data_readers/";
    default:
        return nullptr;
    }
}

std::string with_guid(const char *text, const MonitoringGuid &guid)
{
    return std::string(text) + guid.to_string();
}

// Copies at most 255 characters of `name` into the entry's name.
bool copy_name(char *&to, const std::string &name)
{
    // The cut happens on a temporary copy; the resource keeps its full name.
    const std::string bounded = name.substr(0, QEL_MONITORING_RESOURCE_NAME_SIZE);
    return DDS_String_replace(&to, bounded.c_str()) != nullptr;
}

// Resizes seq to match guids and copies them in order; an empty vector gives an empty sequence.
// When an element fails, the earlier ones stay copied and the length stays n. The text in what is
// used only for the log.
bool copy_guids(DDS_Monitoring_GUID_tSeq &seq, const std::vector<MonitoringGuid> &guids, const char *what)
{
    const std::size_t n = std::min(guids.size(), MAX_INDEX);
    if (!DDS_Monitoring_GUID_tSeq_ensure_length(&seq, static_cast<DDS_Long>(n), static_cast<DDS_Long>(n))) {
        const std::string text = "DDS_Monitoring_GUID_tSeq length and maximum to " + std::to_string(n);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_resource_recursive", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                          text.c_str());
        return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
        DDS_Monitoring_GUID_t *element = DDS_Monitoring_GUID_tSeq_get_reference(&seq, static_cast<DDS_Long>(k));
        if (element == nullptr || DDS_Monitoring_GUID_t_copy(element, &guids[k].native()) != 1) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_resource_recursive",
                              QEL_LOG_FAILED_TO_COPY_TEMPLATE, what);
            return false;
        }
    }
    return true;
}

}  // namespace

// A GUID that is already registered keeps its old resource: try_emplace then returns the existing
// entry and leaves the argument unmoved. Callers therefore cannot assume that the returned entry
// holds what they passed.
ResourceMap::Entry &ResourceMap::add_resource(const MonitoringGuid &guid, Resource &&resource)
{
    Lock lock(mutex);
    return *resources.try_emplace(guid, std::move(resource)).first;
}

// Returns a pointer into the map, or null without logging. The lock ends with the call, so a
// caller that needs the entry to stay must hold the mutex itself, as the snapshot walks do.
ResourceMap::Entry *ResourceMap::find_resource(const MonitoringGuid &guid)
{
    Lock lock(mutex);
    auto found = resources.find(guid);
    return found != resources.end() ? &*found : nullptr;
}

// Takes the GUID off the unready list as well, so that process_unready_resources does not meet a
// GUID without a resource. The parent's children list and the application list are not touched
// here.
void ResourceMap::remove_resource(Entry &entry)
{
    Lock lock(mutex);
    auto listed = std::find(unready_resources.begin(), unready_resources.end(), entry.first);
    if (listed != unready_resources.end()) {
        unready_resources.erase(listed);
    }
    // entry.first lies inside the element that erase destroys, so the key is copied first.
    const MonitoringGuid key = entry.first;
    resources.erase(key);
}

void ResourceMap::remove_application_from_list(const MonitoringGuid &guid)
{
    auto listed = std::find(applications.begin(), applications.end(), guid);
    if (listed == applications.end()) {
        const std::string text = with_guid("resource on application list with guid ", guid);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "remove_application_from_list", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                          text.c_str());
        return;
    }
    applications.erase(listed);
}

// Adding a GUID twice has no effect. New children go to the end, which leaves the positions of the
// existing siblings unchanged. The child need not be registered.
void ResourceMap::add_child(Resource &parent, const MonitoringGuid &guid)
{
    Lock lock(mutex);
    if (std::find(parent.children.begin(), parent.children.end(), guid) == parent.children.end()) {
        parent.children.push_back(guid);
    }
}

// Appends all descendants to out, each before its own children, and leaves out the starting GUID.
// If A has children B and C, and B has D, out receives B, D, C. An unregistered GUID anywhere
// below throws, and what was appended before that stays in out.
void ResourceMap::obtain_recursive_children(const MonitoringGuid &guid, std::vector<MonitoringGuid> &out)
{
    Entry *entry = find_resource(guid);
    if (entry == nullptr) {
        throw ServiceException("obtain_recursive_children", QEL_LOG_INIT_FAILURE_s,
                               "The entity is not registered in the resource map");
    }
    for (const MonitoringGuid &child : entry->second.children) {
        out.push_back(child);
        obtain_recursive_children(child, out);
    }
}

bool ResourceMap::find_label(const Resource &resource, const std::string &name)
{
    return std::any_of(resource.labels.begin(), resource.labels.end(),
                       [&name](const Label &label) { return label.name == name; });
}

// Climbs from parent to parent until it reaches the application, copying labels down on the way. A
// data writer below a publisher gets the domain id and participant GUID from the participant, then
// the host name and application GUID from the application. Returns false and parks the resource
// when a parent or its labels are missing. With an ancestor given, the climb starts at that
// ancestor's parent, but the labels still go to entry.
bool ResourceMap::check_parent_labels(Entry &entry, Resource *ancestor)
{
    Resource &resource = entry.second;
    if (resource.labels_ready) {
        return true;
    }
    // The flag keeps a resource from being listed twice. It also means that a retry from
    // process_unready_resources does not append to the list being iterated.
    auto park = [&] {
        if (!resource.queued_unready) {
            unready_resources.push_back(entry.first);
            resource.queued_unready = true;
        }
        return false;
    };
    Resource *current = ancestor != nullptr ? ancestor : &resource;
    for (;;) {
        Resource *parent = current->parent;
        if (parent == nullptr) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "check_parent_labels", QEL_LOG_ANY_s,
                              "Discarding entity as its parent was not found in the ResourceMap");
            return park();
        }
        switch (parent->class_id) {
        case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
            // The labels are read by position, up to index 3, so at least four must be present.
            // This fixes the order in a participant: index 0 is its GUID and index 3 the domain
            // id.
            if (parent->labels.size() <= 3) {
                const std::string text = "Participant entity with GUID " + parent->guid.to_string() + " has no labels.";
                QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "check_parent_labels", QEL_LOG_EMPTY_TEMPLATE, text.c_str());
                return park();
            }
            // An earlier attempt may have got past the participant and then parked at the
            // application. The check keeps a retry from adding the same labels again.
            if (!find_label(resource, utils::ParticipantMetrics::domain_id_label())) {
                resource.labels.emplace_back(utils::ParticipantMetrics::domain_id_label(), parent->labels[3].value);
                if (is_reader_or_writer(resource.class_id)) {
                    resource.labels.emplace_back(utils::ParticipantMetrics::participant_guid_label(),
                                                 parent->labels[0].value);
                }
            }
            current = parent;
            break;
        case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        // Publishers and subscribers add no labels of their own here; they are just steps on the
        // way to the participant.
        case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
            current = parent;
            break;
        case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
            if (parent->labels.size() <= 3) {
                const std::string text = "Application entity with GUID " + parent->guid.to_string() + " had no labels.";
                QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "check_parent_labels", QEL_LOG_EMPTY_TEMPLATE, text.c_str());
                return park();
            }
            // The application's labels are also read by position: 0 is its GUID, 2 the host name
            // and 3 the process id. A participant gets the process id, other classes the
            // application GUID.
            if (!find_label(resource, utils::ApplicationMetrics::hostname_label())) {
                resource.labels.emplace_back(utils::ApplicationMetrics::hostname_label(), parent->labels[2].value);
                if (resource.class_id == QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID) {
                    resource.labels.emplace_back(utils::ApplicationMetrics::process_id_label(), parent->labels[3].value);
                } else {
                    resource.labels.emplace_back(utils::ApplicationMetrics::application_guid_label(),
                                                 parent->labels[0].value);
                }
            }
            // Set only here, at the top of the tree, so the flag means that the whole chain of
            // parents has been passed. Later calls return at once.
            resource.labels_ready = true;
            return true;
        default:
            throw ServiceException("check_parent_labels", QEL_LOG_ANY_FAILURE_s,
                                   "found incorrect parent entity typeExpected values("
                                   "QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,"
                                   "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,"
                                   "QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,"
                                   "QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID)");
        }
    }
}

bool ResourceMap::add_labels_from_parents(Entry &entry)
{
    Lock lock(mutex);
    if (entry.second.labels_ready) {
        return true;
    }
    return check_parent_labels(entry, nullptr);
}

// Appends the path from the application down to the resource: participant p in application a gives
// "/applications/a/domain_participants/p". The parent is looked up in the map by its GUID, so an
// unregistered parent makes this return false. An unknown class id throws.
bool ResourceMap::fully_qualified_name(const Resource &resource, std::string &out)
{
    if (resource.class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
        out += "/applications/";
        out += resource.name;
        return true;
    }
    Entry *parent = resource.parent != nullptr ? find_resource(resource.parent->guid) : nullptr;
    if (parent == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "fully_qualified_name", QEL_LOG_ANY_s,
                          "Parent not found. Discarding generation of fully qualified name");
        return false;
    }
    const char *word = collection_word(resource.class_id);
    if (word == nullptr) {
        throw ServiceException("operator()", QEL_LOG_ANY_FAILURE_s,
                               "found incorrect parent entity typeExpected values("
                               "QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID,QEL_MONITORING_TYPE_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,"
                               "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID)");
    }
    // The parent's part is written first, and this level appends after it. The checks above run on
    // the way up, so out is still unchanged when the function returns false or throws.
    if (!fully_qualified_name(parent->second, out)) {
        return false;
    }
    out += word;
    out += resource.name;
    return true;
}

// Puts the path into the first label with the entity name key. Without such a label, or when the
// path cannot be built, the labels stay as they are.
void ResourceMap::generate_fully_qualified_name(Resource &resource)
{
    Lock lock(mutex);
    std::string name;
    if (!fully_qualified_name(resource, name)) {
        return;
    }
    for (Label &label : resource.labels) {
        if (label.name == utils::EntityMetrics::name_label()) {
            label.value = std::move(name);
            return;
        }
    }
}

// Tries each parked resource again. One whose labels are now complete gets its full name and
// presence metric and leaves the list; the others stay for the next call.
void ResourceMap::process_unready_resources()
{
    Lock lock(mutex);
    for (auto it = unready_resources.begin(); it != unready_resources.end();) {
        Entry *entry = find_resource(*it);
        if (entry == nullptr) {
            // Unlisted rather than thrown: one stale GUID must not stop the others for good.
            const std::string text =
                with_guid("The entity is not registered in the resource map; dropping unready_resource with GUID ", *it);
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "process_unready_resources", QEL_LOG_INIT_FAILURE_s, text.c_str());
            it = unready_resources.erase(it);
            continue;
        }
        Resource &resource = entry->second;
        // A resource without a parent is logged with DEFAULT_GUID in place of the parent's GUID.
        const std::string checking = "Checking unready_resource with GUID " + resource.guid.to_string() +
                                     " and parent GUID " +
                                     (resource.parent != nullptr ? resource.parent->guid : MonitoringGuid::DEFAULT_GUID)
                                         .to_string();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "process_unready_resources", QEL_LOG_EMPTY_TEMPLATE, checking.c_str());
        // The result is read from labels_ready below, so the return value is not needed. Name and
        // metric follow only when the climb has reached the application.
        check_parent_labels(*entry, nullptr);
        if (!resource.labels_ready) {
            ++it;
            continue;
        }
        generate_fully_qualified_name(resource);
        resource.metrics.insert_presence_metric(resource.class_id);
        const std::string removing = with_guid("Removing unready_resource with GUID ", resource.guid);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "process_unready_resources", QEL_LOG_EMPTY_TEMPLATE, removing.c_str());
        it = unready_resources.erase(it);
    }
}

// Writes the resource at entries[index] and then its children behind it, so the array lists each
// parent before its descendants. It returns false only when the room runs out.
bool ResourceMap::generate_snapshot_resource_recursive(DDS_Monitoring_Resource *entries, std::size_t capacity,
                                                       const MonitoringGuid &guid, std::size_t &index)
{
    Lock lock(mutex);
    Entry *entry = find_resource(guid);
    if (entry == nullptr) {
        // A listed GUID without a resource is left out; the rest of the tree is still written.
        const std::string text =
            with_guid("Discarding generation of resource snapshot, resource not found: ", guid);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_resource_recursive", QEL_LOG_USER_TEMPLATE,
                          text.c_str());
        return true;
    }
    // Each visit takes one slot, including a repeated visit to the same GUID, so this check also
    // ends the recursion if children lists form a loop.
    if (index >= capacity || index >= MAX_INDEX) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_resource_recursive", QEL_LOG_USER_TEMPLATE,
                          "Max number of resources reached.");
        return false;
    }
    const Resource &resource = entry->second;
    DDS_Monitoring_Resource &out = entries[index];
    // Returns null on success or the name of the step that failed, for the log. The cast on the
    // final return is needed because all returns of a lambda must deduce the same type, and a bare
    // nullptr would not be const char *.
    auto fill = [&]() {
        if (DDS_Monitoring_GUID_t_copy(&out.guid, &resource.guid.native()) != 1) {
            return "DDS_Monitoring_GUID_t_copy guid field";
        }
        if (DDS_Monitoring_GUID_t_copy(&out.user_resource_guid, &resource.user_resource_guid.native()) != 1) {
            return "DDS_Monitoring_GUID_t_copy user_resource_guid field";
        }
        // Without a parent, as for an application, owner_guid is left as it was in the sequence
        // element.
        if (resource.parent != nullptr &&
            DDS_Monitoring_GUID_t_copy(&out.owner_guid, &resource.parent->guid.native()) != 1) {
            return "DDS_Monitoring_GUID_t_copy owner_guid field";
        }
        out.class_id = resource.class_id;
        if (!copy_name(out.name, resource.name)) {
            return "QELOsapiUtility_strncpy name field";
        }
        return static_cast<const char *>(nullptr);
    };
    if (const char *failure = fill()) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_resource_recursive", QEL_LOG_FAILED_TO_COPY_TEMPLATE,
                          failure);
    } else if (copy_guids(out.children, resource.children, "DDS_Monitoring_GUID_t_copy child guid field")) {
        copy_guids(out.required, resource.required, "DDS_Monitoring_GUID_t_copy required field");
    }
    // Advances even when a copy above failed: the slot is used up with whatever was filled in, the
    // failure is logged and the children are still written.
    ++index;
    for (const MonitoringGuid &child : resource.children) {
        if (!generate_snapshot_resource_recursive(entries, capacity, child, index)) {
            return false;
        }
    }
    return true;
}

// Sizes the sequence for all resources, writes the trees of the listed applications and cuts the
// length to what was written. With no resources it returns true and leaves the registry untouched.
bool ResourceMap::generate_resource_snapshot(DDS_Monitoring_ResourceRegistry &registry)
{
    Lock lock(mutex);
    const std::size_t n = resources.size();
    if (n == 0) {
        return true;
    }
    DDS_Monitoring_ResourceReferenceSeq &seq = registry.resources;
    if (n > MAX_INDEX ||
        !DDS_Monitoring_ResourceSeq_ensure_length(&seq, static_cast<DDS_Long>(n), static_cast<DDS_Long>(n))) {
        const std::string text = "DDS_Monitoring_ResourceReferenceSeq length and maximum to " + std::to_string(n);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_resource_snapshot", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                          text.c_str());
        return false;
    }
    // Fetched after the resize, since the walk writes through this pointer and the buffer must not
    // move any more.
    DDS_Monitoring_Resource *entries = DDS_Monitoring_ResourceSeq_get_contiguous_buffer(&seq);
    if (entries == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_resource_snapshot", QEL_LOG_FAILED_TO_GET_TEMPLATE,
                          "Failed to get DDS_Monitoring_ResourceReferenceSeq buffer");
        return false;
    }
    std::size_t index = 0;
    bool ok = true;
    for (const MonitoringGuid &application : applications) {
        if (!generate_snapshot_resource_recursive(entries, n, application, index)) {
            // Leaves the loop instead of returning, so the length is still cut to the entries
            // written before false is reported.
            ok = false;
            break;
        }
    }
    // Only the entries written are part of the snapshot.
    DDS_Monitoring_ResourceSeq_set_length(&seq, static_cast<DDS_Long>(index));
    return ok;
}

}  // namespace qel::monitoring::collector::service
