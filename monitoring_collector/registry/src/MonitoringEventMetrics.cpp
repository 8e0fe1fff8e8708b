// The parser's event operations: event metrics, logging levels, labels from snapshots,
// observables and registered types.
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/MonitoringEventParser.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::adapters {

using qel::rodidave::ServiceException;
using service::Label;
using service::Resource;
using service::ResourceMap;
using utils::MonitoringGuid;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The id of a catalogue metric, by name.
std::uint32_t metric_id(const std::string &name) { return utils::MonitorMapping::instance().id_of(name); }

// Optional event members arrive as pointers, and a null one leaves its metric alone. The name is
// looked up only when there is a value, so a name unknown to the catalogue throws only then.
template <typename V>
void add_if_present(Resource &resource, const char *metric, const V *value)
{
    if (value != nullptr) {
        resource.metrics.add_value(metric_id(metric), *value);
    }
}

// What the labels of one class are made of; `missing` names the first member a snapshot lacks.
struct LabelSource {
    // Null means that `labels` is filled. Otherwise it points to a string literal, so there is
    // nothing to free.
    const char *missing = nullptr;
    std::vector<Label> labels;
};

std::string guid_text(const DDS_Monitoring_GUID_t &guid) { return MonitoringGuid(guid).to_string(); }

// The parent's GUID as text; a resource without a parent gets an empty "owner_guid" label, so
// that every label keeps its position.
std::string owner_text(const Resource &resource)
{
    return resource.parent != nullptr ? resource.parent->guid.to_string() : std::string();
}

// Tests the members one at a time, so `missing` names the first absent one in the order domain_id,
// product_version, platform. dds_guid is dereferenced without a test, because entity_event has
// already refused a null one.
LabelSource participant_labels(const Resource &r, const DDS_Monitoring_ParticipantEvent &e)
{
    LabelSource out;
    if (e.domain_id == nullptr) {
        out.missing = "domain_id";
    } else if (e.product_version == nullptr) {
        out.missing = "product_version";
    } else if (e.platform == nullptr) {
        out.missing = "platform";
    } else {
        const DDS_Monitoring_ProductVersion_t &v = *e.product_version;
        const std::string version = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                    std::to_string(v.release) + "." + std::to_string(v.revision);
        // Position matters here: participants put owner_guid before dds_guid, whereas topics and
        // endpoints put dds_guid first.
        out.labels = {{"guid", r.guid.to_string()},
                      {"owner_guid", owner_text(r)},
                      {"dds_guid", guid_text(*e.dds_guid)},
                      {"domain_id", std::to_string(*e.domain_id)},
                      {"platform", e.platform},
                      {"product_version", version},
                      {"name", r.name}};
    }
    return out;
}

// Topics put their name last, writers and readers theirs before the topic and type names.
template <typename Event, bool NAME_LAST>
LabelSource topic_and_endpoint_labels(const Resource &r, const Event &e)
{
    // With NAME_LAST the order is guid, dds_guid, owner_guid, topic_name, registered_type_name,
    // name. Without it, name moves to fourth place, ahead of topic_name.
    LabelSource out;
    if (e.topic_name == nullptr) {
        out.missing = "topic_name";
    } else if (e.registered_type_name == nullptr) {
        out.missing = "registered_type_name";
    } else {
        out.labels = {{"guid", r.guid.to_string()}, {"dds_guid", guid_text(*e.dds_guid)}, {"owner_guid", owner_text(r)}};
        if (!NAME_LAST) {
            out.labels.emplace_back("name", r.name);
        }
        out.labels.emplace_back("topic_name", e.topic_name);
        out.labels.emplace_back("registered_type_name", e.registered_type_name);
        if (NAME_LAST) {
            out.labels.emplace_back("name", r.name);
        }
    }
    return out;
}

void log_missing(const char *function, const MonitoringGuid &guid, const char *member)
{
    // Kept in a local string so that the pointer from c_str() stays valid during the log call.
    const std::string text = "Snapshot sample of resource " + guid.to_string() + " lacks " + member +
                             ". Discarding sample";
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_FAILURE_TEMPLATE, text.c_str());
}

// The steps every entity event shares: look the resource up, update its counts and its
// observable, and from a snapshot of a resource that is not ready yet, its labels.
template <typename Event>
bool entity_event(ResourceMap &map, const MonitoringGuid &guid, const Event &event, DDS_Boolean snapshot,
                  bool websocket, const char *function, const char *not_found, const char *parents,
                  void (*metrics)(Resource &, const Event &), void (*observable)(Resource &, const Event &),
                  LabelSource (*labels)(const Resource &, const Event &))
{
    // Held until the function returns, so other threads that take this lock see the metrics,
    // observable and labels change as one step. The mutex is recursive, so a helper that locks it
    // again on this thread does not block.
    Lock lock(map.mutex);
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_FAILED_TO_FIND_TEMPLATE, not_found);
        return false;
    }
    Resource &resource = entry->second;
    // Counts are recorded before the snapshot is checked. They stay recorded even when a corrupted
    // or incomplete snapshot makes the function return false further down.
    metrics(resource, event);
    if (websocket) {
        observable(resource, event);
    }
    // Only a snapshot supplies labels, and only until the resource is ready. Later snapshots still
    // update metrics and observable but leave the labels, the name and the presence metric alone.
    if (!snapshot || resource.labels_ready) {
        return true;
    }
    // Tested here once for all classes, since the label builders dereference this pointer straight
    // away.
    if (event.dds_guid == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, function, QEL_LOG_FAILURE_TEMPLATE,
                          "Snapshot sample corrupted. Discarding sample");
        return false;
    }
    // The labels are built in a separate object, so a snapshot that lacks a member leaves
    // resource.labels unchanged.
    LabelSource source = labels(resource, event);
    if (source.missing != nullptr) {
        log_missing(function, guid, source.missing);
        return false;
    }
    resource.labels = std::move(source.labels);
    // The resource's own labels must be stored before this call adds the parents' ones, and the
    // full name and the presence metric follow only if that works. Otherwise the result is still
    // true, and a later snapshot can try again as long as labels_ready is false.
    if (map.add_labels_from_parents(*entry)) {
        map.generate_fully_qualified_name(resource);
        resource.metrics.insert_presence_metric(resource.class_id);
    } else {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, function, QEL_LOG_FAILED_TO_ADD_TEMPLATE, parents);
    }
    return true;
}

// Participant events feed no metrics. entity_event calls its function pointer without a null test,
// so it needs an empty function here rather than null.
void no_metrics(Resource &, const DDS_Monitoring_ParticipantEvent &) {}

void topic_metrics(Resource &r, const DDS_Monitoring_TopicEvent &e)
{
    add_if_present(r, "dds_topic_inconsistent_total", e.inconsistent_topic_count);
}

void writer_metrics(Resource &r, const DDS_Monitoring_DataWriterEvent &e)
{
    add_if_present(r, "dds_data_writer_liveliness_lost_total", e.liveliness_lost_count);
    add_if_present(r, "dds_data_writer_deadline_missed_total", e.deadline_missed_count);
    add_if_present(r, "dds_data_writer_incompatible_qos_total", e.incompatible_qos_count);
    // The group itself is optional, so it is tested before the address of its count is taken. That
    // address is not null, so the count is recorded whenever the group is present.
    if (e.reliable_reader_activity != nullptr) {
        add_if_present(r, "dds_data_writer_reliable_reader_activity_inactive_count",
                       &e.reliable_reader_activity->inactive_count);
    }
}

void reader_metrics(Resource &r, const DDS_Monitoring_DataReaderEvent &e)
{
    add_if_present(r, "dds_data_reader_sample_rejected_total", e.sample_rejected_count);
    // Nested like the reader activity of a writer; of this group only not_alive_count becomes a
    // metric.
    if (e.liveliness_changed != nullptr) {
        add_if_present(r, "dds_data_reader_liveliness_not_alive_count", &e.liveliness_changed->not_alive_count);
    }
    add_if_present(r, "dds_data_reader_deadline_missed_total", e.deadline_missed_count);
    add_if_present(r, "dds_data_reader_incompatible_qos_total", e.incompatible_qos_count);
    add_if_present(r, "dds_data_reader_sample_lost_total", e.sample_lost_count);
}

// The logging-level metrics of one column, in the facility order 1, 10, 22, 23.
struct LoggingColumn {
    // The members are references, so the strings must live until apply_logging returns.
    // Initialisation is by position, and four strings in the wrong order would compile and swap
    // the metrics.
    const std::string &user;
    const std::string &security_event;
    const std::string &service;
    const std::string &middleware;
};

// Feeds each setting's verbosity to the metric of its facility: facility 10 with verbosity 4
// records 4 for security_event. An unknown facility throws; settings before it in the list stay
// recorded and those after it are not read.
void apply_logging(Resource &resource, const DDS_Monitoring_LoggingSettingSeq &settings, const LoggingColumn &column)
{
    const DDS_Long n = DDS_Monitoring_LoggingSettingSeq_get_length(&settings);
    for (DDS_Long i = 0; i < n; ++i) {
        // The accessor wants a non-const sequence, hence the cast. The setting is only read
        // through the pointer.
        const DDS_Monitoring_LoggingSetting *setting =
            DDS_Monitoring_LoggingSettingSeq_get_reference(const_cast<DDS_Monitoring_LoggingSettingSeq *>(&settings), i);
        if (setting == nullptr) {
            continue;
        }
        // Each known facility sets this and the default branch throws, so it is not null when
        // dereferenced after the switch.
        const std::string *metric = nullptr;
        switch (setting->facility) {
        case 1:
            metric = &column.user;
            break;
        case 10:
            metric = &column.security_event;
            break;
        case 22:
            metric = &column.service;
            break;
        case 23:
            metric = &column.middleware;
            break;
        default: {
            // The list of accepted metric names is put together only on this failing path. The
            // exception also leaves application_metric, whose lock guard releases the map on the
            // way out.
            const std::string expected = column.middleware + "," + column.security_event + "," + column.service + "," +
                                         column.user;
            throw ServiceException("application_metric", QEL_LOG_FAILURE_TEMPLATE,
                                   ServiceException::Format("found incorrect facility categoryExpected values(%s)"),
                                   expected);
        }
        }
        resource.metrics.add_value(metric_id(*metric), setting->verbosity, true);
    }
}

}  // namespace

// This function and the topic, writer and reader ones after it hold no logic of their own: they
// choose the log texts, the metric function, the observable and the label builder for
// entity_event. The event type is deduced from all of these together, so a metric or label
// function of another event type does not compile.
bool MonitoringEventParser::participant_metric(ResourceMap &map, const MonitoringGuid &guid,
                                               const DDS_Monitoring_ParticipantEvent &event, DDS_Boolean snapshot,
                                               bool websocket)
{
    return entity_event(map, guid, event, snapshot, websocket, "participant_metric",
                        "Discarding ParticipantEvent sample as the entity is not part of the Resource Map",
                        "Participant parent entities didn't process their labels. Discarding sample", no_metrics,
                        participant_observable, participant_labels);
}

bool MonitoringEventParser::topic_metric(ResourceMap &map, const MonitoringGuid &guid,
                                         const DDS_Monitoring_TopicEvent &event, DDS_Boolean snapshot, bool websocket)
{
    return entity_event(map, guid, event, snapshot, websocket, "topic_metric",
                        "Discarding TopicEvent sample as the entity is not part of the Resource Map",
                        "Topic parent entities didn't process their labels. Discarding sample", topic_metrics,
                        topic_observable, topic_and_endpoint_labels<DDS_Monitoring_TopicEvent, true>);
}

bool MonitoringEventParser::writer_metric(ResourceMap &map, const MonitoringGuid &guid,
                                          const DDS_Monitoring_DataWriterEvent &event, DDS_Boolean snapshot,
                                          bool websocket)
{
    return entity_event(map, guid, event, snapshot, websocket, "writer_metric",
                        "Discarding DataWriterEvent sample as the entity is not part of the Resource Map",
                        "Datawriter parent entities didn't process their labels. Discarding sample", writer_metrics,
                        writer_observable, topic_and_endpoint_labels<DDS_Monitoring_DataWriterEvent, false>);
}

bool MonitoringEventParser::reader_metric(ResourceMap &map, const MonitoringGuid &guid,
                                          const DDS_Monitoring_DataReaderEvent &event, DDS_Boolean snapshot,
                                          bool websocket)
{
    return entity_event(map, guid, event, snapshot, websocket, "reader_metric",
                        "Discarding DataReaderEvent sample as the entity is not part of the Resource Map",
                        "Datareader parent entities didn't process their labels. Discarding sample", reader_metrics,
                        reader_observable, topic_and_endpoint_labels<DDS_Monitoring_DataReaderEvent, false>);
}

namespace {

// Publisher and subscriber events bring neither counts nor labels, so the observable is all there
// is to update. Without websocket there is nothing to do, and the result is true even for a GUID
// that is not in the map.
template <typename Event>
bool group_event(ResourceMap &map, const MonitoringGuid &guid, const Event &event, bool websocket,
                 const char *function, const char *not_found, void (*observable)(Resource &, const Event &))
{
    if (!websocket) {
        return true;
    }
    Lock lock(map.mutex);
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_FAILED_TO_FIND_TEMPLATE, not_found);
        return false;
    }
    observable(entry->second, event);
    return true;
}

}  // namespace

bool MonitoringEventParser::publisher_metric(ResourceMap &map, const MonitoringGuid &guid,
                                             const DDS_Monitoring_PublisherEvent &event, bool websocket)
{
    return group_event(map, guid, event, websocket, "publisher_metric",
                       "Discarding PublisherEvent sample as the entity is not part of the Resource Map",
                       publisher_observable);
}

bool MonitoringEventParser::subscriber_metric(ResourceMap &map, const MonitoringGuid &guid,
                                              const DDS_Monitoring_SubscriberEvent &event, bool websocket)
{
    return group_event(map, guid, event, websocket, "subscriber_metric",
                       "Discarding SubscriberEvent sample as the entity is not part of the Resource Map",
                       subscriber_observable);
}

// Resembles entity_event but differs in three ways: it records logging levels instead of counts,
// it needs no parent labels, and it does not test labels_ready, so each complete snapshot builds
// the labels again.
bool MonitoringEventParser::application_metric(ResourceMap &map, const MonitoringGuid &guid,
                                               const DDS_Monitoring_ApplicationEvent &event,
                                               const std::string &control_url, DDS_Boolean snapshot, bool websocket)
{
    Lock lock(map.mutex);
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "application_metric", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                          "Discarding ApplicationEvent sample as the entity is not part of the Resource Map");
        return false;
    }
    Resource &resource = entry->second;
    if (event.logging != nullptr) {
        using utils::ApplicationMetrics;
        // Collection and forwarding settings have the same shape, so one function serves both and
        // only the metric names differ. The names must be given in the order user, security_event,
        // service, middleware.
        apply_logging(resource, event.logging->collection_settings,
                      {ApplicationMetrics::logging_collection_user_level(),
                       ApplicationMetrics::logging_collection_security_event_level(),
                       ApplicationMetrics::logging_collection_service_level(),
                       ApplicationMetrics::logging_collection_middleware_level()});
        apply_logging(resource, event.logging->forwarding_settings,
                      {ApplicationMetrics::logging_forwarding_user_level(),
                       ApplicationMetrics::logging_forwarding_security_event_level(),
                       ApplicationMetrics::logging_forwarding_service_level(),
                       ApplicationMetrics::logging_forwarding_middleware_level()});
    }
    if (websocket) {
        application_observable(resource, event);
    }
    if (snapshot) {
        // If both members are missing, the log names only hostname. The logging metrics and the
        // observable have been updated by now and remain so.
        if (event.hostname == nullptr || event.process_id == nullptr) {
            log_missing("application_metric", guid, event.hostname == nullptr ? "hostname" : "process_id");
            return false;
        }
        char process_id[32];
        // The cast matches %llu whatever integer type the process id has. The largest 64-bit value
        // has 20 digits, so 32 bytes leave room for it and the terminator.
        std::snprintf(process_id, sizeof process_id, "%llu", static_cast<unsigned long long>(*event.process_id));
        resource.labels = {{"guid", resource.guid.to_string()},
                           {"name", resource.name},
                           {"hostname", event.hostname},
                           {"process_id", process_id},
                           {"controllability_url", control_url}};
        // No parent has to deliver labels first, so the name and the presence metric can follow at
        // once. They come after the labels, in the same order as in entity_event.
        map.generate_fully_qualified_name(resource);
        resource.metrics.insert_presence_metric(resource.class_id);
    }
    return true;
}

// Adds the event's type to the type map and then passes the event to the observable of the
// resource. Without websocket neither happens and the event counts as processed.
bool MonitoringEventParser::type_metric(ResourceMap &map, const MonitoringGuid &guid, service::TypeMap &types,
                                        const DDS_Monitoring_RegisteredTypeEvent &event, bool websocket)
{
    if (!websocket) {
        return true;
    }
    if (map.find_resource(guid) == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "type_metric", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                          "Discarding RegisteredTypeEvent sample as the entity is not part of the Resource Map");
        return false;
    }
    // All five pointers must be set, even for an identifier that goes unused: a null pointer is
    // refused here, whereas a sequence of length 0 is accepted and leads to the next choice below.
    if (event.registered_type_name == nullptr || event.identifier_v1 == nullptr || event.type_object_v1 == nullptr ||
        event.identifier == nullptr || event.type_object_v2 == nullptr) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "type_metric", QEL_LOG_FAILURE_TEMPLATE,
                          "Snapshot sample corrupted. Discarding sample");
        return false;
    }
    // Besides being the fallback, its address serves as a mark: octets still pointing here means
    // that neither identifier was used.
    static const DDS_OctetSeq no_identifier = DDS_SEQUENCE_INITIALIZER;
    const DDS_OctetSeq *octets = &no_identifier;
    std::string type_name = event.registered_type_name;
    const char *form = " Type %s to TypeMap using NULL id %s\n";
    // The V2 identifier wins over the V1 one. Length 14 here selects V2 and V1 is not looked at;
    // length 0 here with 16 in identifier_v1 selects V1; 0 in both keeps the fallback. Length 10
    // here is refused even if identifier_v1 is good, since a wrong length does not fall back.
    if (DDS_OctetSeq_get_length(event.identifier) != 0) {
        if (DDS_OctetSeq_get_length(event.identifier) != 14) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "type_metric", QEL_LOG_FAILURE_TEMPLATE,
                              "RegisteredTypeEvent sample has invalid V2 TypeIdentifier length. Discarding sample.");
            return false;
        }
        octets = event.identifier;
        form = " Type %s to TypeMap using V2 type id %s\n";
    } else if (DDS_OctetSeq_get_length(event.identifier_v1) != 0) {
        if (DDS_OctetSeq_get_length(event.identifier_v1) != 16) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "type_metric", QEL_LOG_FAILURE_TEMPLATE,
                              "RegisteredTypeEvent sample has invalid V1 TypeIdentifier length. Discarding sample.");
            return false;
        }
        octets = event.identifier_v1;
        form = " Type %s to TypeMap using V1 type id %s\n";
    }
    const utils::TypeIdentifier key(*octets);
    const std::string key_text = key.to_string();
    // Only the first log line shows this substitute name; the map entry and the later messages use
    // the real one.
    const std::string shown_name = octets == &no_identifier ? std::string("NoTypeObject") : type_name;
    char text[1024];
    // snprintf cuts the text at 1023 characters and terminates it, so a very long type name
    // shortens the message but not the name stored in the map.
    std::snprintf(text, sizeof text, form, shown_name.c_str(), key_text.c_str());
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "type_metric", QEL_LOG_REGISTER_TEMPLATE, text);
    {
        // The type map has its own mutex. This block releases it before the resource map is locked
        // below, so the function does not take one of the two while holding the other.
        Lock types_lock(types.mutex);
        if (types.types.find(key) != types.types.end()) {
            std::snprintf(text, sizeof text, "Type %s with identifier %s is already part of the Type Map\n",
                          type_name.c_str(), key_text.c_str());
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "type_metric", QEL_LOG_EMPTY_TEMPLATE, text);
        } else {
            std::snprintf(text, sizeof text, " Type %s to TypeMap with identifier %s\n", type_name.c_str(),
                          key_text.c_str());
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "type_metric", QEL_LOG_ADDED_TEMPLATE, text);
            // The first type registered under a key keeps it.
            types.types.emplace(key, service::RegisteredType(type_name, *event.type_object_v1, *event.type_object_v2));
        }
    }
    Lock lock(map.mutex);
    // Looked up afresh under the lock, because the pointer must be valid while the observable uses
    // it. If the resource is gone, the result is false, but the type stays registered.
    ResourceMap::Entry *entry = map.find_resource(guid);
    if (entry == nullptr) {
        return false;
    }
    registered_type_observable(entry->second, event);
    return true;
}

}  // namespace qel::monitoring::collector::adapters
