/*
 * Builds the observable snapshot for one connection: a DDS sequence of monitoring events holding
 * at most one event per registered resource. generate_observable_snapshot sizes the sequence,
 * walks down from the listed applications and finally trims the unused tail. At each resource the
 * walk asks generate_resource_observable for an event, copies it into the next free element and
 * destroys the original. SnapshotSample works on a single event: create has to succeed before the
 * put steps, and a put step that fails destroys the event, so no further step may follow it. The
 * resource map stays locked during the walk; the type map has its own mutex.
 */
#include "qel/monitoring/collector/service/ObservableSnapshot.hpp"

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/service/ObservableEntities.hpp"
#include "qel/monitoring/collector/service/ResourceMap.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

namespace qel::monitoring::collector::service {

namespace detail {

void log_snapshot_failure(const char *function, const QELLogMessageTemplate &tmpl, const std::string &text)
{
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, tmpl, text.c_str());
}

// Frees an event that is still held, for example after the GUID copy in create has failed. Once
// fail has run the pointer is null and there is nothing left to free.
SnapshotSample::~SnapshotSample()
{
    if (sample_ != nullptr) {
        DDS_Monitoring_EventPluginSupport_destroy_data(sample_);
    }
}

// Allocates the event and fills the parts that do not depend on the class: the resource GUID and
// the class id. It has to return true before a put step runs, because those steps destroy sample_
// when they fail.
bool SnapshotSample::create()
{
    sample_ = DDS_Monitoring_EventPluginSupport_create_data();
    if (sample_ == nullptr) {
        log_snapshot_failure(function_, QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                             "event with DDS_Monitoring_EventPluginSupport_create_data");
        return false;
    }
    // A failure here leaves the event in sample_, and the destructor frees it.
    if (DDS_Monitoring_GUID_t_copy(&sample_->resource_guid, &resource_.guid.native()) != 1) {
        log_snapshot_failure(function_, QEL_LOG_FAILED_TO_COPY_TEMPLATE, "event->resource_guid with DDS_Monitoring_GUID_t_copy");
        return false;
    }
    // _d is the discriminator of the value union, so it has to agree with the union member that is
    // filled in later.
    sample_->value._d = class_id_;
    return true;
}

// Gives the event its own copy of user_resource_guid, which is a different field from the guid
// that create stores. The prefix serves the log alone: "value" would be logged as "value->dds_guid
// with DDS_Monitoring_GUID_t_copy".
bool SnapshotSample::put_dds_guid(DDS_Monitoring_GUID_t *&out, const char *prefix)
{
    out = DDS_Monitoring_GUID_tPluginSupport_create_data();
    if (out == nullptr) {
        return fail(QEL_LOG_FAILED_TO_CREATE_TEMPLATE, (std::string(prefix) + "->dds_guid").c_str(),
                    "DDS_Monitoring_GUID_tPluginSupport_create_data", "");
    }
    if (DDS_Monitoring_GUID_t_copy(out, &resource_.user_resource_guid.native()) != 1) {
        return fail(QEL_LOG_FAILED_TO_COPY_TEMPLATE, (std::string(prefix) + "->dds_guid").c_str(),
                    "DDS_Monitoring_GUID_t_copy", "");
    }
    return true;
}

// A null held counts as success and leaves out as it was. Otherwise out gets its own duplicate, so
// the event does not depend on how long held lives.
bool SnapshotSample::put_string(char *&out, const std::string *held, const char *what)
{
    if (held == nullptr) {
        return true;
    }
    out = DDS_String_dup(held->c_str());
    return out != nullptr || fail(QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what, "DDS_String_dup", "");
}

// Unlike put_string, this allocates out even when held is null, so the event then carries a newly
// created sequence instead of leaving the pointer as it was.
bool SnapshotSample::put_type_object(DDS_OctetSeq *&out, const DDS_OctetSeq *held, const char *what)
{
    out = DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data();
    if (out == nullptr) {
        return fail(QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what, "DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data",
                    "");
    }
    if (held == nullptr) {
        return true;
    }
    const DDS_Long length = DDS_OctetSeq_get_length(held);
    // Length and maximum are both set to the source length before the copy, so a 40-octet type
    // object gets room for exactly 40 octets.
    if (!DDS_OctetSeq_ensure_length(out, length, length)) {
        return fail(QEL_LOG_FAILED_TO_SET_TEMPLATE, what, "DDS_UInt8Seq_set_length", "");
    }
    if (DDS_OctetSeq_copy(out, held) == nullptr) {
        return fail(QEL_LOG_FAILED_TO_COPY_TEMPLATE, what, "DDS_UInt8Seq_copy", "");
    }
    return true;
}

void *SnapshotSample::allocate(std::size_t size) { return DDS_Heap_malloc(size); }

// Shared failure path of the put steps. It always returns false, so a caller can log, clean up and
// leave in a single return statement.
bool SnapshotSample::fail(const QELLogMessageTemplate &tmpl, const char *what, const char *function, const char *suffix)
{
    log_snapshot_failure(function_, tmpl, std::string(what) + " with " + function + suffix);
    // This destroys the whole event, including what earlier steps stored in it. Clearing the
    // pointer afterwards keeps the destructor from destroying it a second time.
    DDS_Monitoring_EventPluginSupport_destroy_data(sample_);
    sample_ = nullptr;
    return false;
}

}  // namespace detail

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Finds the type record through the entity's type identifier; the resource's name is used just for
// the log. Returns null, with a log line, when the entity has no identifier, when there is no type
// map or when the identifier is not in it.
const RegisteredType *ResourceMap::find_registered_type(const ObservableRegisteredType &entity, const Resource &resource)
{
    const utils::TypeIdentifier *identifier = entity.type_identifier();
    if (identifier == nullptr) {
        detail::log_snapshot_failure("generate_type_observable", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                                     "Type identifier for " + resource.name + " during a snapshot generation");
        return nullptr;
    }
    if (type_map == nullptr) {
        detail::log_snapshot_failure("generate_type_observable", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                                     "Type " + resource.name + " in TypeMap during a snapshot generation");
        return nullptr;
    }
    // Entries of the type map are never removed, so the record stays valid after the lookup.
    Lock lock(type_map->mutex);
    auto found = type_map->types.find(*identifier);
    if (found == type_map->types.end()) {
        detail::log_snapshot_failure("generate_type_observable", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                                     "Type " + resource.name + " in TypeMap during a snapshot generation");
        return nullptr;
    }
    return &found->second;
}

// Picks the generator by class id and passes it the connection's filter for that class. The caller
// owns the returned event and has to destroy it. Null means there is no event for this resource,
// which the walk does not treat as an error.
DDS_Monitoring_Event *ResourceMap::generate_resource_observable(const adapters::ConnectionResourceMap &connection,
                                                                const Resource &resource)
{
    const FilterManager *filter = connection.find(resource.class_id);
    // A class without a filter, or with an empty allowed set, yields no event. The walk still goes
    // on to the children, so a filtered participant does not hide its writers.
    if (filter == nullptr || filter->allowed.empty()) {
        return nullptr;
    }
    switch (resource.class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        return generate_application_observable(*filter, resource);
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return generate_participant_observable(*filter, resource);
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return generate_topic_observable(*filter, resource);
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        return generate_type_observable(*filter, resource);
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        return generate_subscriber_observable(*filter, resource);
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        return generate_publisher_observable(*filter, resource);
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return generate_datareader_observable(*filter, resource);
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        return generate_datawriter_observable(*filter, resource);
    default:
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_resource_observable", QEL_LOG_USER_TEMPLATE,
                          "found incorrect observable resource entity typeExpected values("
                          "QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,"
                          "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,"
                          "QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID,QEL_MONITORING_TYPE_RESOURCE_CLASS_ID,"
                          "QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID,"
                          "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,"
                          "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID)");
        return nullptr;
    }
}

// Snapshot of the subtree below one GUID. The visited set is new for each call, while count
// continues from the caller's value. The sequence must already be long enough, because the walk
// never grows it.
bool ResourceMap::generate_snapshot_observable_recursive(const adapters::ConnectionResourceMap &connection,
                                                         DDS_Monitoring_EventSeq *samples,
                                                         const utils::MonitoringGuid &guid, std::uint64_t &count)
{
    GuidSet visited;
    return generate_snapshot_observable_walk(connection, samples, guid, count, visited);
}

// Depth-first walk that writes a resource before its children. Returning false ends the whole
// snapshot, and an unregistered starting GUID is one such case; count is then the number of events
// written so far.
bool ResourceMap::generate_snapshot_observable_walk(const adapters::ConnectionResourceMap &connection,
                                                    DDS_Monitoring_EventSeq *samples, const utils::MonitoringGuid &guid,
                                                    std::uint64_t &count, GuidSet &visited)
{
    // Each level of the recursion locks again, which works because the mutex is recursive. The
    // outermost lock keeps the entry and its children list in place while the levels below run.
    Lock lock(mutex);
    Entry *entry = find_resource(guid);
    if (entry == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_observable_recursive", QEL_LOG_USER_TEMPLATE,
                          "Discarding generation of observable snapshot, resource not found.");
        return false;
    }
    // Each resource once, however the peers' `children` lists loop.
    if (!visited.insert(guid).second) {
        return true;
    }
    const Resource &resource = entry->second;
    if (DDS_Monitoring_Event *sample = generate_resource_observable(connection, resource)) {
        const std::string index = std::to_string(count);
        // The index is checked against the length first, so get_reference is never asked for an
        // element past the end.
        DDS_Monitoring_Event *element =
            count < static_cast<std::uint64_t>(DDS_Monitoring_EventSeq_get_length(samples))
                ? DDS_Monitoring_EventSeq_get_reference(samples, static_cast<DDS_Long>(count))
                : nullptr;
        bool copied = false;
        if (element == nullptr) {
            const std::string text = "Failed to get reference from DDS_Monitoring_EventSeq at index " + index;
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_observable_recursive",
                              QEL_LOG_FAILED_TO_GET_TEMPLATE, text.c_str());
        } else if (DDS_Monitoring_Event_copy(element, sample) != 1) {
            const std::string text = "Failed to copy DDS_Monitoring_Event data at index " + index;
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_snapshot_observable_recursive",
                              QEL_LOG_FAILED_TO_COPY_TEMPLATE, text.c_str());
        } else {
            copied = true;
        }
        // The sequence element now has its own copy, or the copy failed; either way the generated
        // event is destroyed before the function can return.
        DDS_Monitoring_EventPluginSupport_destroy_data(sample);
        if (!copied) {
            return false;
        }
        // Advances only after a successful copy, so the written events stay contiguous: with three
        // resources and the second filtered out, the third goes to index 1.
        ++count;
    }
    // Children are looked up before the recursive call because the walk returns false for an
    // unknown GUID, and that would end the snapshot instead of skipping one child.
    for (const utils::MonitoringGuid &child : resource.children) {
        // A child that was listed but never registered is left out; the rest is still sent.
        if (find_resource(child) == nullptr) {
            const std::string text = "Leaving out of the observable snapshot the unregistered child " + child.to_string();
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "generate_snapshot_observable_recursive", QEL_LOG_USER_TEMPLATE,
                              text.c_str());
            continue;
        }
        if (!generate_snapshot_observable_walk(connection, samples, child, count, visited)) {
            return false;
        }
    }
    return true;
}

// Fills samples with the events this connection's filters let through. When the walk fails, the
// function returns before the trim, so samples then still has one element per registered resource.
bool ResourceMap::generate_observable_snapshot(DDS_Monitoring_EventSeq &samples,
                                               const adapters::ConnectionResourceMap &connection)
{
    Lock lock(mutex);
    // The number of resources is an upper bound for the events, as each resource gives at most
    // one. The sequence length is a DDS_Long, hence the check before the casts.
    const std::size_t n = resources.size();
    if (n > 2147483647U || !DDS_Monitoring_EventSeq_ensure_length(&samples, static_cast<DDS_Long>(n),
                                                                   static_cast<DDS_Long>(n))) {
        const std::string text = "DDS_Monitoring_EventSeq length and maximum to " + std::to_string(n);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_observable_snapshot", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                          text.c_str());
        return false;
    }
    std::uint64_t count = 0;
    // One set serves all applications, so a resource reachable from two of them is written once
    // and count cannot pass n.
    GuidSet visited;
    for (const utils::MonitoringGuid &application : applications) {
        if (!generate_snapshot_observable_walk(connection, &samples, application, count, visited)) {
            return false;
        }
    }
    // Drops the elements no event was written to: with 5 resources of which 2 gave no event, count
    // is 3 and the length goes from 5 to 3.
    if (count < n && !DDS_Monitoring_EventSeq_set_length(&samples, static_cast<DDS_Long>(count))) {
        const std::string text = "DDS_Monitoring_EventSeq length to " + std::to_string(count);
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "generate_observable_snapshot", QEL_LOG_FAILED_TO_SET_TEMPLATE,
                          text.c_str());
        return false;
    }
    return true;
}

}  // namespace qel::monitoring::collector::service
