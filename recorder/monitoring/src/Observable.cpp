// The observables of a recording tool run: the framework (identity, registration with the
// engine's monitoring threads, the three samples) and the service, session, topic-group and topic
// observables.
#include "qel/recording/monitoring/Observable.hpp"

#include <cfloat>
#include <cstring>

#include "ServiceCommon.h"
#include "qel/advlog/ContextScope.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/config/XmlVozuviAdapter.hpp"
#include "qel/recording/processors/Processors.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/infrastructure.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "vozuvi/monitoring/sampling.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::monitoring {

using rodidave::ServiceException;
namespace sm = QEL::Service::Monitoring;
namespace rm = QEL::RecordingService::Monitoring;
using config::EntityKind;

namespace {

// An activity context naming the entity and what it does, with an empty entry at `bit`.
struct Activity {
    Activity(const std::string &resource, const QELLogMessageTemplate &activity, const char *parameter,
             const char *function, uint32_t bit = 8)
        : text(resource)
    {
        scope.enter(text.c_str());
        scope.enter(activity, parameter);
        // The message is empty because the context entries carry the content. The per-period calls
        // pass 32 instead of the default 8, which keeps their frequent entries apart from those of
        // single actions such as start and stop.
        QEL_RECORDING_LOG(bit, function, QEL_LOG_ANY_s, "");
    }
    std::string text;
    advlog::ContextScope scope;
};

DDS_Duration_t to_native(const dds::core::Duration &d)
{
    return DDS_Duration_t{static_cast<DDS_Long>(d.sec()), static_cast<DDS_UnsignedLong>(d.nanosec())};
}

QELNtpTime to_ntp(const dds::core::Duration &d)
{
    const DDS_Duration_t native = to_native(d);
    QELNtpTime t{};
    DDS_Duration_to_ntp_time(&native, &t);
    return t;
}

// A null time gives a zero duration, so the callbacks work even when they get no time.
dds::core::Duration from_ntp(const QELNtpTime *t)
{
    DDS_Duration_t d = DDS_DURATION_ZERO;
    if (t != nullptr) {
        DDS_Duration_from_ntp_time(&d, t);
    }
    return dds::core::Duration(d.sec, d.nanosec);
}

// Whole milliseconds, the rest cut off: 2 s and 345,678,901 ns give 2345. The seconds are widened
// before the multiplication, since in 32 bits the product would overflow beyond 2,147,483 seconds.
int64_t millis(const dds::core::Duration &d) { return static_cast<int64_t>(d.sec()) * 1000 + d.nanosec() / 1000000; }

// The engine callbacks: nothing leaves them, a failure is logged.
template <void (Observable::*call)(const dds::core::Duration &)>
void forward(void *user_data, const QELNtpTime *now, const char *function)
{
    // The catch blocks go from the special to the general: a ServiceException is written by its
    // own logging function, other standard exceptions with their text, and the rest with a fixed
    // message.
    try {
        (static_cast<Observable *>(user_data)->*call)(from_ntp(now));
    } catch (const ServiceException &e) {
        rodidave::log::log_service_exception(routing::log::LogConfig::instance().verbosity(), e, function);
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(2, function, QEL_LOG_ANY_s, e.what());
    } catch (...) {
        QEL_RECORDING_LOG(2, function, QEL_LOG_UNEXPECTED_EXCEPTION);
    }
}

void sample_forwarder(void *user_data, const QELNtpTime *now)
{
    forward<&Observable::sample_status>(user_data, now, "sample_status");
}

void publish_forwarder(void *user_data, const QELNtpTime *now)
{
    forward<&Observable::publish_status>(user_data, now, "publish_status");
}

// Copies exactly 16 bytes, so the source must hold at least that many.
sm::ResourceGuid guid_of(const uint8_t *bytes)
{
    sm::ResourceGuid guid;
    std::memcpy(guid.value().data(), bytes, 16);
    return guid;
}

sm::StatisticMetrics to_class(const QEL_Service_Monitoring_StatisticMetrics &m)
{
    return sm::StatisticMetrics(m.period_ms, m.count, m.mean, m.minimum, m.maximum, m.std_dev);
}

// A null pointer gives a default variable, so a statistic the engine did not supply needs no test
// at the call sites.
sm::StatisticVariable variable_of(const QEL_Service_Monitoring_StatisticVariable *v)
{
    sm::StatisticVariable result;
    if (v != nullptr) {
        result.publication_period_metrics(to_class(v->publication_period_metrics));
    }
    return result;
}

sm::StatisticVariable variable_of(const sm::StatisticMetrics &m)
{
    sm::StatisticVariable v;
    v.publication_period_metrics(m);
    return v;
}

sm::NetworkPerformance zero_performance()
{
    return sm::NetworkPerformance(sm::StatisticVariable(), sm::StatisticVariable(), sm::StatisticVariable());
}

// The slot order is shared with ObservableTopic::update_periodic(): 0 counts samples, 1 counts
// bytes, 2 is latency. Changing the order in one place alone would publish values under the wrong
// heading.
sm::NetworkPerformance performance_of(const MetricSlots &slots)
{
    return sm::NetworkPerformance(variable_of(slots[0]), variable_of(slots[1]), variable_of(slots[2]));
}

// Looks in the tool's own configuration tree, by the tool's full name. Null means that there is no
// tree or no such element, and the ObservableTopic constructor reads the latter as a topic that
// was not declared by itself.
QELXMLUTILSObject *tool_element(MonitoringService &monitoring, const std::string &full_name)
{
    QELXMLUTILSObject *root = monitoring.service.xml_support.xml_root();
    return root != nullptr ? QELXMLUTILSObject_lookUp(root, full_name.c_str()) : nullptr;
}

// A missing element and a missing attribute both give an empty string, so the result of
// tool_element() can be passed in untested. child_text() follows the same rule for a missing child
// or text.
std::string attribute(const QELXMLUTILSObject *element, const char *name)
{
    const char *value = element != nullptr ? QELXMLUTILSObject_getAttribute(element, name) : nullptr;
    return value != nullptr ? value : "";
}

std::string child_text(const QELXMLUTILSObject *element, const char *tag)
{
    const QELXMLUTILSObject *child = element != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(element, tag) : nullptr;
    const char *text = child != nullptr ? QELXMLUTILSObject_getText(child) : nullptr;
    return text != nullptr ? text : "";
}

// The engine entity's name as the engine's look-ups take it: below the service, so without the
// service's own first component ("DomainRoute::S::T" for the tool's "R::S::T").
std::string routing_name(EntityKind kind, const std::string &full_name)
{
    const std::string name = config::XmlVozuviAdapter::instance().from_recorder_entity(kind, full_name).name;
    rodidave::EntityFullNameIterator parts(name);
    if (!parts.next()) {
        return name;
    }
    // For a mapped name "R::A::B" the first part has length 1, the two characters after it are
    // "::", and the rest from position 3, "A::B", is returned. A name of one component has nothing
    // after it, fails the comparison and comes back whole.
    const std::size_t first = parts.part().size();
    return name.compare(first, 2, "::") == 0 ? name.substr(first + 2) : name;
}

}  // namespace

// ---- Observable ---------------------------------------------------------------------------------

Observable::Observable(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent)
    : resource_identifier_(to_resource_id(entity, monitoring.service.property.application_role,
                                          parent != nullptr ? parent->resource_identifier_
                                                            : rodidave::ResourceIdentifier())),
      monitoring_service_(&monitoring),
      parent_(parent != nullptr ? parent : this),
      name_(last_name(entity.name))
{
    // `children` holds plain pointers and owns nothing. A root has itself as parent_ and enters no
    // map. emplace() keeps the first entry of a name. If a derived constructor throws later, the
    // base destructor still runs and takes this entry out again.
    if (parent != nullptr) {
        MonitorableAccessGuard access(monitoring.engine());
        parent->children.emplace(name_, this);
    }
}

Observable::~Observable()
{
    // parent_ has three states to tell apart: another observable, this object for a root, or null
    // once the parent was destroyed first. Only in the first state is there a map entry to remove.
    MonitorableAccessGuard access(monitoring_service_->engine());
    // Only the entry that points here: a duplicate name leaves the first observable's entry.
    if (parent_ != nullptr && parent_ != this) {
        const auto found = parent_->children.find(name_);
        if (found != parent_->children.end() && found->second == this) {
            parent_->children.erase(found);
        }
    }
    // Children that outlive this observable no longer have a parent to leave.
    for (auto &child : children) {
        if (child.second != nullptr && child.second->parent_ == this) {
            child.second->parent_ = nullptr;
        }
    }
}

void Observable::start_collection(const dds::core::Duration &sampling_period, const dds::core::Duration &publication_period)
{
    // A second start changes nothing, so new periods take effect only after a stop.
    if (collecting_) {
        return;
    }
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_START_s, "COLLECTION", "start_collection");
    // The record lives on the heap because the engine is given its address. Moving the unique_ptr
    // into registered_ does not change that address, and if the registration fails the record is
    // freed and collecting_ stays false.
    auto record = std::make_unique<QEL_RoutingServiceMonitorable>();
    record->sample = &sample_forwarder;
    record->publish = &publish_forwarder;
    // `this` is an Observable pointer here, the very type to which forward() casts the void
    // pointer back. A pointer to a derived class could hold a different address, because
    // ObservableService also has the rollover listener as a base.
    record->user_data = this;
    const DDS_Duration_t sampling = to_native(sampling_period);
    const DDS_Duration_t publication = to_native(publication_period);
    if (QEL_RoutingService_register_monitorable(monitoring_service_->engine(), record.get(), &sampling, &publication) != 0) {
        throw ServiceException("register_monitorable", QEL_LOG_ANY_FAILURE_s, "register native monitorable");
    }
    registered_ = std::move(record);
    collecting_ = true;
}

void Observable::stop_collection()
{
    if (!collecting_) {
        return;
    }
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_STOP_s, "COLLECTION", "stop_collection");
    // Cleared before the engine call, so a repeated stop returns early.
    collecting_ = false;
    // Returns once no callback of this observable runs any more.
    QEL_RoutingService_unregister_monitorable(monitoring_service_->engine(), registered_.get());
    // The record can be freed only after the unregister call has returned, since until then the
    // engine may still use its callbacks. The caller must not hold the monitorable access, because
    // a running callback may be waiting for it.
    registered_.reset();
}

// ---- TypedObservable ------------------------------------------------------------------------------

template <EntityKind::type K>
TypedObservable<K>::TypedObservable(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent)
    : Observable(entity, monitoring, K == EntityKind::SERVICE ? nullptr : parent), entity_id(entity)
{
    // Has to come first: it picks the branches for kind K in the three samples, and the Branches
    // accessors further down reach into them.
    Branches::select(config_sample, event_sample, periodic_sample);
    uint8_t guid[16] = {};
    // The GUID comes from the application GUID and the resource identifier, which already contains
    // the parent's path. Entities of the same name under different parents therefore have
    // different inputs.
    if (!RODIDAVEMonitoringSupport_compute_resource_guid(guid, monitoring.application_guid.data(),
                                                         &resource_identifier_.native())) {
        throw ServiceException("TypedObservable", QEL_LOG_ANY_FAILURE_s, "compute resource GUID");
    }
    const sm::ResourceGuid object = guid_of(guid);
    // The owner stays the automatic GUID for a root, and also for an observable whose parent has
    // the same GUID, so that no sample names itself as its owner.
    sm::ResourceGuid owner = guid_of(DDS_GUID_AUTO.value);
    if (parent_ != this && parent_->guid() != object) {
        owner = parent_->guid();
    }
    config_sample.object_guid(object);
    config_sample.owner_guid(owner);
    event_sample.object_guid(object);
    event_sample.owner_guid(owner);
    periodic_sample.object_guid(object);
    periodic_sample.owner_guid(owner);
    Branches::config(config_sample).resource_id(resource_text());
    // Each entity begins as disabled; a later state() call changes that, and ObservableService
    // sets its own state at the end of its constructor.
    Branches::event(event_sample).state(QEL::Service::EntityStateKind::DISABLED);
}

template <EntityKind::type K>
void TypedObservable<K>::state(routing::EntityStateKind state)
{
    // The value passes through an integer, so both enumerations must use the same numbers for the
    // same states. This only changes the stored sample; publish_event() has to follow for readers
    // to see it.
    Branches::event(event_sample).state(static_cast<QEL::Service::EntityStateKind>(static_cast<int32_t>(state)));
}

template <EntityKind::type K>
void TypedObservable<K>::publish_config()
{
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_PUBLISH_s, "CONFIG", "publish_config");
    monitoring_service_->publish(config_sample);
}

template <EntityKind::type K>
void TypedObservable<K>::publish_event()
{
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_PUBLISH_s, "EVENT", "publish_event");
    monitoring_service_->publish(event_sample);
}

template <EntityKind::type K>
void TypedObservable<K>::dispose()
{
    // Needs the topics to be registered still. The calls are not caught one by one, so a failure
    // leaves through the exception from the monitoring service and the samples after it are not
    // disposed.
    monitoring_service_->dispose(config_sample);
    monitoring_service_->dispose(event_sample);
    monitoring_service_->dispose(periodic_sample);
}

template <EntityKind::type K>
void TypedObservable<K>::sample_status(const dds::core::Duration &now)
{
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_PERIODIC_s, "SAMPLING", "sample_status", 32);
    // The sampling callback only feeds the calculators or the engine's records. Nothing is
    // published here; that happens at the separate publication period, in publish_status().
    update_periodic(now);
}

template <EntityKind::type K>
void TypedObservable<K>::publish_status(const dds::core::Duration &now)
{
    Activity activity(resource_text(), QEL_SERVICE_ACTIVITY_PUBLISH_s, "PERIODIC", "publish_status", 32);
    // Fills periodic_sample for this period before it is written. The overrides take the
    // monitorable access inside this call and give it back, so the write that follows does not run
    // under it.
    collect_periodic(now);
    monitoring_service_->publish(periodic_sample);
}

// The member templates are defined in this source file, so other translation units can link only
// against the kinds instantiated here. A new entity kind needs its own line.
template class TypedObservable<EntityKind::SERVICE>;
template class TypedObservable<EntityKind::SESSION>;
template class TypedObservable<EntityKind::TOPIC_GROUP>;
template class TypedObservable<EntityKind::TOPIC>;

// ---- the service ---------------------------------------------------------------------------------

ObservableService::ObservableService(const RecorderEntityId &entity, MonitoringService &monitoring)
    : TypedObservable<EntityKind::SERVICE>(entity, monitoring, nullptr)
{
    service::Service &service = monitoring.service;
    rm::ServiceConfig &config = Branches::config(config_sample);
    rm::ServiceEvent &event = Branches::event(event_sample);
    rm::ServicePeriodic &periodic = Branches::periodic(periodic_sample);

    if (service.service_element != nullptr) {
        // The text is allocated for the caller, so it is released with DDS_String_free once the
        // configuration has been set from it.
        if (char *text = QELXMLUTILSObject_toString(service.service_element)) {
            config.configuration(text);
            DDS_String_free(text);
        }
    }
    config.application_name(service.property.application_name);
    config.application_guid(guid_of(monitoring.application_guid.data()));
    const config::StorageProperty &storage = service.storage_property;
    const ApplicationRoleKind role = service.property.application_role;
    if (storage.is_sqlite) {
        rm::SqliteDatabaseConfig sqlite;
        // A recorder describes where it writes: directory and file name expressions. A replay
        // names only the directory it reads from. For another role the SQLite part is present, but
        // with none of these fields set.
        if (role == RECORDER) {
            sqlite.db_directory(storage.output_file_set.workspace_dir);
            sqlite.execution_directory_expression(storage.output_file_set.execution_dir_expression);
            sqlite.user_data_file_expression(storage.output_file_set.filename_expression);
        } else if (role == REPLAY) {
            sqlite.db_directory(storage.input_file_set.database_dir());
        }
        config.builtin_sqlite(sqlite);
        rm::SqliteDatabasePeriodic periodic_sqlite;
        // Setting this part has a second effect: collect_periodic() tests has_value() on it before
        // it reports the current file of a recorder.
        periodic.builtin_sqlite(periodic_sqlite);
    }
    event.builtin_sqlite(rm::SqliteDatabaseEvent());
    // Zero values stand in until the first collect_periodic(), so that the process and host parts
    // are present from the start.
    const sm::StatisticVariable zero;
    periodic.process(sm::ProcessPeriodic(zero, zero, zero, 0));
    periodic.host(sm::HostPeriodic(zero, zero, zero, 0));

    // The engine writes the host texts through the two pointers in `host`, which refer to these
    // local arrays. The extra character leaves room for the terminator, and the texts are used for
    // the configuration before the arrays go out of scope.
    char host_name[QEL_ROUTING_SERVICE_HOST_TEXT_MAX + 1] = "";
    char target[QEL_ROUTING_SERVICE_HOST_TEXT_MAX + 1] = "";
    QEL_RoutingServiceHostConfig host{};
    host.name = host_name;
    host.target = target;
    DDS_UnsignedLongLong process_id = 0;
    application_ = QEL_RoutingService_initialize_monitorable_application(monitoring.engine(), &process_id, &host);
    if (application_ == nullptr) {
        throw ServiceException("ObservableService", QEL_LOG_INIT_FAILURE_s, "built-in MonitorableApplication");
    }
    config.host(sm::HostConfig(host_name, host.id, host.total_memory_kb, host.total_swap_memory_kb, target));
    config.process(sm::ProcessConfig(process_id));
    event.state(QEL::Service::EntityStateKind::ENABLED);
}

ObservableService::~ObservableService()
{
    // Null means that the engine's application record was never set up, so there is nothing to
    // finalize.
    if (application_ != nullptr) {
        MonitorableAccessGuard access(monitoring_service_->engine());
        QEL_RoutingService_finalize_monitorable_application(monitoring_service_->engine());
    }
}

void ObservableService::start_collection(const dds::core::Duration &sampling_period,
                                         const dds::core::Duration &publication_period)
{
    // The base class makes the same test, but here it must come before the reset, or a second
    // start would wipe the statistics of a running collection.
    if (collecting_) {
        return;
    }
    const DDS_Duration_t sampling = to_native(sampling_period);
    {
        // The access covers the reset alone and ends before the base class registers this
        // observable with the monitoring threads.
        MonitorableAccessGuard access(monitoring_service_->engine());
        if (!QEL_RoutingService_reset_monitorable_application_statistics(monitoring_service_->engine(), &sampling)) {
            throw ServiceException("start_collection", QEL_LOG_ANY_FAILURE_s,
                                   "reset built-in MonitorableApplication calculators");
        }
    }
    Observable::start_collection(sampling_period, publication_period);
}

void ObservableService::update_periodic(const dds::core::Duration &now)
{
    MonitorableAccessGuard access(monitoring_service_->engine());
    const QELNtpTime time = to_ntp(now);
    // The process and host values are measured by the engine's own record; this callback only
    // passes the time on to it.
    if (application_ != nullptr && application_->sample != nullptr) {
        application_->sample(application_->user_data, &time);
    }
}

void ObservableService::collect_periodic(const dds::core::Duration &now)
{
    // The native structures hold nothing but pointers to their statistics, so these arrays supply
    // the storage that the engine fills. They must live until the values have been converted
    // further down.
    QEL_Service_Monitoring_StatisticVariable process_values[3] = {};
    QEL_Service_Monitoring_StatisticVariable host_values[3] = {};
    QEL_Service_Monitoring_ProcessPeriodic process{&process_values[0], &process_values[1], &process_values[2], 0};
    QEL_Service_Monitoring_HostPeriodic host{&host_values[0], &host_values[1], &host_values[2], 0};
    const DDS_Duration_t period = to_native(monitoring_service_->property.status_publication_period);
    const QELNtpTime time = to_ntp(now);
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        QEL_RoutingService_collect_application_stats(monitoring_service_->engine(), &process, &host, &period, &time);
    }
    rm::ServicePeriodic &periodic = Branches::periodic(periodic_sample);
    periodic.process(sm::ProcessPeriodic(variable_of(process.cpu_usage_percentage),
                                         variable_of(process.physical_memory_kb), variable_of(process.total_memory_kb),
                                         process.uptime_sec));
    periodic.host(sm::HostPeriodic(variable_of(host.cpu_usage_percentage), variable_of(host.free_memory_kb),
                                   variable_of(host.free_swap_memory_kb), host.uptime_sec));
    // The storage part: recorder and replay only; the converter publishes host and process alone.
    service::Service &service = monitoring_service_->service;
    const ApplicationRoleKind role = service.property.application_role;
    if (!service.storage_adapter || (role != RECORDER && role != REPLAY)) {
        return;
    }
    adapters::ServicePeriodicInfo info;
    // The time is passed on as nanoseconds: 5 s and 20 ns become 5000000020. The seconds are
    // widened to 64 bits first, since the product would not fit into 32.
    service.storage_adapter->update_periodic_info(info, static_cast<int64_t>(now.sec()) * 1000000000LL + now.nanosec());
    // A replay reports its timestamp alone. A recorder reports one only if the adapter delivered
    // SQLite information and the constructor set up the matching part of the sample.
    if (role == REPLAY) {
        periodic.current_timestamp_nanos(info.current_timestamp_nanos);
    } else if (info.builtin_sqlite && periodic.builtin_sqlite().has_value()) {
        periodic.current_timestamp_nanos(info.current_timestamp_nanos);
        rm::SqliteDatabasePeriodic &sqlite = periodic.builtin_sqlite().value();
        // The fields are optional. One that the adapter leaves out keeps the value of the previous
        // period in the sample.
        if (info.builtin_sqlite->current_file) {
            sqlite.current_file(*info.builtin_sqlite->current_file);
        }
        if (info.builtin_sqlite->current_file_size) {
            sqlite.current_file_size(*info.builtin_sqlite->current_file_size);
        }
    }
}

void ObservableService::publish_event()
{
    service::Service &service = monitoring_service_->service;
    rm::ServiceEvent &event = Branches::event(event_sample);
    if (event.builtin_sqlite().has_value() && service.storage_adapter && service.property.application_role == RECORDER) {
        // The file set's state is read anew for every event, so a rollover shows its current
        // directory, file and count. Without a state the sample keeps the values it had.
        if (const auto state = service.storage_adapter->output_file_set_state()) {
            rm::SqliteDatabaseEvent &sqlite = event.builtin_sqlite().value();
            sqlite.current_db_directory(state->directory.str());
            // A copy of the directory is extended by the file name, so the state itself is not
            // changed. Directory and full file path are then published as separate fields.
            rodidave::util::Path file = state->directory;
            file.append(state->current_file);
            sqlite.current_file(file.str());
            sqlite.rollover_count(static_cast<int32_t>(state->rollover_count));
        }
    }
    // The qualified call reaches the base version; an unqualified one would call this override
    // again without end.
    TypedObservable<EntityKind::SERVICE>::publish_event();
}

void ObservableService::on_rollover(const std::string &)
{
    // Called inside the file set's rollover: a monitoring failure must not fail the rollover.
    try {
        // The argument is not needed, since publish_event() asks the storage adapter for the
        // current file itself.
        publish_event();
    } catch (const ServiceException &e) {
        rodidave::log::log_service_exception(routing::log::LogConfig::instance().verbosity(), e, "on_rollover");
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(2, "on_rollover", QEL_LOG_ANY_s, e.what());
    }
}

// ---- aggregation -----------------------------------------------------------------------------------

namespace {

void reset(QEL_Service_Monitoring_StatisticMetrics &m) { QEL_RoutingServiceStatsCalculator_reset_variable(&m); }

// Rates per millisecond (per sample for latency) to per second, on a copy; values that stayed at
// their reset extremes (no update, no contributor) are published as 0.
sm::StatisticMetrics published(QEL_Service_Monitoring_StatisticMetrics m, bool scale)
{
    // The extremes are replaced before the scaling, because FLT_MAX times 1000 would overflow to
    // infinity and no longer be recognised. For ordinary values a mean of 2.5 per millisecond
    // becomes 2500 per second.
    if (m.minimum == FLT_MAX) {
        m.minimum = 0.0f;
    }
    if (m.maximum == -FLT_MAX) {
        m.maximum = 0.0f;
    }
    if (scale) {
        m.mean *= 1000.0f;
        m.minimum *= 1000.0f;
        m.maximum *= 1000.0f;
    }
    return to_class(m);
}

}  // namespace

// Adds up the three slots over the topics that are collecting. `reader` tells the calculators who
// is asking: 0 is the topic itself, 1 its group, 2 its session. The caller must hold the access,
// since the list and the calculators are changed under it.
MetricSlots aggregate_topics(const std::list<ObservableTopic *> &topics, int reader,
                             const dds::core::Duration &publication_period)
{
    std::array<QEL_Service_Monitoring_StatisticMetrics, 3> sums{};
    for (auto &sum : sums) {
        reset(sum);
        sum.period_ms = static_cast<DDS_UnsignedLongLong>(millis(publication_period));
    }
    for (ObservableTopic *topic : topics) {
        if (topic == nullptr || !topic->collecting()) {
            continue;
        }
        for (int slot = 0; slot < 3; ++slot) {
            sm::StatisticMetrics one;
            // A topic without a calculator for this slot contributes nothing, and the other slots
            // and topics still count.
            if (!topic->snapshot(slot, reader, one)) {
                continue;
            }
            QEL_Service_Monitoring_StatisticMetrics native{one.period_ms(), one.count(), one.mean(),
                                                           one.minimum(), one.maximum(), one.std_dev()};
            QEL_RoutingServiceStatsCalculator_aggregate(&sums[slot], &native);
        }
    }
    MetricSlots result;
    for (int slot = 0; slot < 3; ++slot) {
        // The topics' snapshots arrive unscaled and are scaled once, after the sum. Scaling both
        // would multiply the rates by 1,000,000.
        result[slot] = published(sums[slot], true);
    }
    return result;
}

// ---- sessions ---------------------------------------------------------------------------------------

ObservableSession::ObservableSession(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent)
    : TypedObservable<EntityKind::SESSION>(entity, monitoring, parent)
{
    // A session without an element in the tool's configuration gets an empty participant name
    // instead of an error.
    Branches::config(config_sample)
        .default_participant_name(attribute(tool_element(monitoring, entity.name), "default_participant_ref"));
    rm::SessionPeriodic &periodic = Branches::periodic(periodic_sample);
    periodic.network_performance(zero_performance());
    sm::ThreadPoolPeriodic pool;
    pool.threads(std::vector<sm::ThreadPeriodic>());
    // collect_periodic() calls value() on this part without testing it, so it has to be set here,
    // even with an empty thread list.
    periodic.thread_pool(pool);
    // Allocated once and refilled every period. This object owns it; the destructor finalizes the
    // sequence before it deletes it.
    threads_ = new QEL_Service_Monitoring_ThreadPeriodicSeq;
    QEL_Service_Monitoring_ThreadPeriodicSeq_initialize(threads_);
}

ObservableSession::~ObservableSession()
{
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        // Topics may outlive the session. Clearing their back pointers keeps a topic's destructor
        // from reaching into a list that no longer exists.
        for (ObservableTopic *topic : topics) {
            topic->session_observable = nullptr;
        }
        topics.clear();
        if (session_monitorable_ != nullptr) {
            QEL_RoutingService_delete_monitorable_session(monitoring_service_->engine(), session_monitorable_);
            session_monitorable_ = nullptr;
        }
    }
    QEL_Service_Monitoring_ThreadPeriodicSeq_finalize(threads_);
    delete threads_;
}

void ObservableSession::start_collection(const dds::core::Duration &sampling_period,
                                         const dds::core::Duration &publication_period)
{
    if (collecting_) {
        return;
    }
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        // The engine's record is created when none exists yet. If the registration further down
        // fails, the record stays and the next start uses it again.
        if (session_monitorable_ == nullptr) {
            // The engine looks the session up by its own name, not by the tool's, hence the
            // conversion.
            const std::string name = routing_name(EntityKind::SESSION, entity_id.name);
            session_monitorable_ = QEL_RoutingService_create_monitorable_session(monitoring_service_->engine(), name.c_str());
            if (session_monitorable_ == nullptr) {
                throw ServiceException("start_collection", QEL_LOG_CREATION_FAILURE_s, "MonitorableSession");
            }
        }
    }
    Observable::start_collection(sampling_period, publication_period);
}

void ObservableSession::stop_collection()
{
    // The order matters: first the callbacks end, then their engine record is deleted. The access
    // is taken only after the wait, because a running callback may itself need it in order to
    // finish.
    Observable::stop_collection();
    MonitorableAccessGuard access(monitoring_service_->engine());
    if (session_monitorable_ != nullptr) {
        QEL_RoutingService_delete_monitorable_session(monitoring_service_->engine(), session_monitorable_);
        session_monitorable_ = nullptr;
    }
}

void ObservableSession::update_periodic(const dds::core::Duration &now)
{
    MonitorableAccessGuard access(monitoring_service_->engine());
    const QELNtpTime time = to_ntp(now);
    // As with the service, the measuring is done by the engine's own record; without one, the
    // period passes with no new values.
    if (session_monitorable_ != nullptr && session_monitorable_->monitorable.sample != nullptr) {
        session_monitorable_->monitorable.sample(session_monitorable_->monitorable.user_data, &time);
    }
}

void ObservableSession::collect_periodic(const dds::core::Duration &now)
{
    const dds::core::Duration &period = monitoring_service_->property.status_publication_period;
    const DDS_Duration_t native_period = to_native(period);
    const QELNtpTime time = to_ntp(now);
    std::vector<sm::ThreadPeriodic> threads;
    MetricSlots sums;
    {
        // Thread statistics and topic sums are read under one access, so neither the record nor
        // the list of topics can change between them. The results go into local variables, and the
        // sample is filled after the access has ended.
        MonitorableAccessGuard access(monitoring_service_->engine());
        if (session_monitorable_ != nullptr) {
            QEL_RoutingService_collect_monitorable_session_stats(session_monitorable_, threads_, &native_period, &time);
            const DDS_Long length = QEL_Service_Monitoring_ThreadPeriodicSeq_get_length(threads_);
            for (DDS_Long i = 0; i < length; ++i) {
                const QEL_Service_Monitoring_ThreadPeriodic *t = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(threads_, i);
                // An incomplete entry is logged and left out; the remaining threads are still
                // reported.
                if (t == nullptr || t->cpu_usage_percentage == nullptr) {
                    QEL_RECORDING_LOG(4, "collect_periodic", QEL_LOG_ANY_s,
                                      "Native thread periodic was not initialized correctly");
                    continue;
                }
                // The values are converted into an object of their own, since threads_ is filled
                // again at the next period.
                threads.emplace_back(t->id, variable_of(t->cpu_usage_percentage));
            }
        }
        // Reader 2 is the session's own number; the group and the topic use others on the same
        // calculators.
        sums = aggregate_topics(topics, 2, period);
    }
    rm::SessionPeriodic &periodic = Branches::periodic(periodic_sample);
    periodic.thread_pool().value().threads(threads);
    periodic.network_performance(performance_of(sums));
}

// ---- topic groups -----------------------------------------------------------------------------------

ObservableTopicGroup::ObservableTopicGroup(const RecorderEntityId &entity, MonitoringService &monitoring,
                                           Observable *parent)
    : TypedObservable<EntityKind::TOPIC_GROUP>(entity, monitoring, parent)
{
    // Without an element in the tool's configuration the participant name keeps its default.
    if (const QELXMLUTILSObject *element = tool_element(monitoring, entity.name)) {
        Branches::config(config_sample).participant_name(config::XmlTopicGroup::get_participant_ref(element));
    }
    Branches::periodic(periodic_sample).network_performance(zero_performance());
}

ObservableTopicGroup::~ObservableTopicGroup()
{
    MonitorableAccessGuard access(monitoring_service_->engine());
    // The same unlinking as in the session's destructor: topics that live on must not keep a
    // pointer to this group.
    for (ObservableTopic *topic : topics) {
        topic->group_observable = nullptr;
    }
    topics.clear();
}

void ObservableTopicGroup::collect_periodic(const dds::core::Duration &)
{
    MetricSlots sums;
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        // The group measures nothing itself. It sums the topics that linked themselves to it in
        // their constructors, so with no collecting topic all three slots come out as zero values.
        sums = aggregate_topics(topics, 1, monitoring_service_->property.status_publication_period);
    }
    Branches::periodic(periodic_sample).network_performance(performance_of(sums));
}

// ---- topics ---------------------------------------------------------------------------------------

ObservableTopic::ObservableTopic(const RecorderEntityId &entity, MonitoringService &monitoring, Observable *parent)
    : TypedObservable<EntityKind::TOPIC>(entity, monitoring, parent)
{
    // add_observable() finds the parent by name alone, so its kind is tested here. A null parent
    // ends in the same exception.
    auto *session = dynamic_cast<ObservableSession *>(parent);
    if (session == nullptr) {
        throw ServiceException("ObservableTopic", QEL_LOG_GET_FAILURE_s, ("session observable of topic " + entity.name).c_str());
    }
    rm::TopicConfig &config = Branches::config(config_sample);
    QEL_RoutingService *engine = monitoring.engine();
    ObservableTopicGroup *group = nullptr;
    const QELXMLUTILSObject *element = tool_element(monitoring, entity.name);
    if (element != nullptr) {
        const char *tag = QELXMLUTILSObject_getTagName(element);
        // A declared entity whose element is not a "topic" is refused, and the exception keeps it
        // out of the service's map.
        if (tag == nullptr || std::strcmp(tag, "topic") != 0) {
            throw ServiceException("ObservableTopic", QEL_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s, "monitoring of user adapters");
        }
        config.topic_name(attribute(element, "name"));
        config.registered_type_name(child_text(element, "registered_type_name"));
        config.participant_name(config::XmlTopic::get_participant_ref(element));
    } else {
        // A topic that a topic group's auto route created: its route element names the auto route.
        const std::string route_name = routing_name(EntityKind::TOPIC, entity.name);
        // The route is looked up in the engine's configuration, under the engine's name for the
        // topic. If there is none, the texts further down come out empty.
        const QELXMLUTILSObject *route =
            QEL_RoutingService_lookup_xml_entity(engine, QEL_ROUTING_SERVICE_ENTITY_KIND_ROUTE, route_name.c_str());
        const char *auto_route = route != nullptr
                                     ? QELXMLUTILSObject_getProcessingInstruction(route, QEL_ROUTING_SERVICE_XML_AUTOROUTE_FQN_PI_NAME)
                                     : nullptr;
        if (auto_route != nullptr) {
            // The instruction names the auto route below the service, as the engine's look-ups do.
            RecorderEntityId group_entity =
                config::XmlVozuviAdapter::instance().to_recorder_entity(routing::AUTO_ROUTE, auto_route);
            // Both spellings are tried. If the name taken directly matches no element of the tool,
            // the service's name is put in front: with service "R" and instruction "S::G" the
            // second attempt converts "R::S::G".
            if (tool_element(monitoring, group_entity.name) == nullptr) {
                group_entity = config::XmlVozuviAdapter::instance().to_recorder_entity(
                    routing::AUTO_ROUTE, monitoring.service.property.cfg_name + "::" + auto_route);
            }
            {
                MonitorableAccessGuard access(engine);
                // Group and topic are siblings under the same session, so the group is searched
                // among the parent's children by its last name. The cast leaves `group` null if a
                // child of another kind has that name.
                const auto found = parent->children.find(last_name(group_entity.name));
                group = found != parent->children.end() ? dynamic_cast<ObservableTopicGroup *>(found->second) : nullptr;
            }
            if (group != nullptr) {
                config.topic_group(group->guid());
            }
            // The participant is read from the group's element, so it can be filled in even when
            // the group has no observable.
            if (const QELXMLUTILSObject *group_element = tool_element(monitoring, group_entity.name)) {
                config.participant_name(config::XmlTopicGroup::get_participant_ref(group_element));
            }
        }
        if (group == nullptr) {
            const std::string text = "topic " + entity.name + " counts as declared: its topic group has no observable";
            QEL_RECORDING_LOG(4, "ObservableTopic", QEL_LOG_ANY_s, text.c_str());
        }
        // A recorder takes its data from DDS, so the topic is found on the route's input; in the
        // other roles it is found on the output.
        const char *io = monitoring.service.property.application_role == RECORDER ? "dds_input" : "dds_output";
        const QELXMLUTILSObject *dds = route != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(route, io) : nullptr;
        config.topic_name(child_text(dds, "topic_name"));
        config.registered_type_name(child_text(dds, "registered_type_name"));
    }
    rm::TopicPeriodic &periodic = Branches::periodic(periodic_sample);
    periodic.network_performance(zero_performance());
    periodic.matched_status(sm::CountStatus(0, 0, 0));
    // Linked last, once nothing can fail any more.
    MonitorableAccessGuard access(engine);
    // A constructor that throws never reaches its own class's destructor, which is what removes
    // these links. Made earlier, they could leave the session's and the group's lists pointing at
    // a destroyed topic.
    session_observable = session;
    session->topics.push_back(this);
    if (group != nullptr) {
        group_observable = group;
        group->topics.push_back(this);
    }
}

ObservableTopic::~ObservableTopic()
{
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        // A null pointer means that the group or the session was destroyed first and has already
        // dropped this topic. After the unlinking no sum can reach the calculators, so they are
        // deleted last.
        if (group_observable != nullptr) {
            group_observable->topics.remove(this);
        }
        if (session_observable != nullptr) {
            session_observable->topics.remove(this);
        }
    }
    for (auto &calculator : calculators_) {
        QEL_RoutingServiceStatsCalculator_delete(calculator);
        calculator = nullptr;
    }
}

processors::AbstractProcessor *ObservableTopic::current_processor()
{
    // The route's processor exists only while its streams do: asked again every period.
    QEL_RoutingServiceProcessor *record = QEL_RoutingService_find_enabled_processor(
        monitoring_service_->engine(), routing_name(EntityKind::TOPIC, entity_id.name).c_str());
    // No record is a normal state, with the streams not up, and gives null. A record without one
    // of the tool's processors behind it is an error and throws.
    if (record == nullptr) {
        return nullptr;
    }
    processors::AbstractProcessor *processor = processors::processor_of(record);
    if (processor == nullptr) {
        const std::string text = "recording or replay processor of topic " + entity_id.name;
        throw ServiceException("current_processor", QEL_LOG_GET_FAILURE_s, text.c_str());
    }
    return processor;
}

void ObservableTopic::count(processors::AbstractProcessor *processor)
{
    // A processor without metrics counts as 0. The running total used elsewhere is carried plus
    // seen minus base, for samples and bytes alike.
    const processors::AbstractProcessor::Metrics *metrics = processor->performance_metrics();
    const int64_t samples = metrics != nullptr ? metrics->samples.load() : 0;
    const int64_t bytes = metrics != nullptr ? metrics->bytes.load() : 0;
    // Another processor (the route's streams came again) counts from 0: what the earlier one
    // counted since the start is carried over, so the running totals never go back.
    if (processor != counted_processor_ || samples < seen_samples_ || bytes < seen_bytes_) {
        // Say the first processor stood at 100 when collection started and now at 150: the total
        // is 150 - 100 = 50. If a new one then shows 30, 50 is carried, the base becomes 0, and
        // the total is 50 + 30 = 80. The comparison of counts also catches a new processor at the
        // old address.
        carried_samples_ += seen_samples_ - base_samples_;
        carried_bytes_ += seen_bytes_ - base_bytes_;
        // The present count becomes the base only while start_collection() is running, since
        // started_counting_ is still false then. At any later change the base is 0, so everything
        // the new processor has counted is included.
        base_samples_ = counted_processor_ == nullptr && !started_counting_ ? samples : 0;
        base_bytes_ = counted_processor_ == nullptr && !started_counting_ ? bytes : 0;
        counted_processor_ = processor;
    }
    seen_samples_ = samples;
    seen_bytes_ = bytes;
}

void ObservableTopic::start_collection(const dds::core::Duration &sampling_period,
                                       const dds::core::Duration &publication_period)
{
    // A repeated start must not reach the code below, which would replace the calculators and set
    // the running totals back to 0.
    if (collecting_) {
        return;
    }
    QEL_RoutingService *engine = monitoring_service_->engine();
    const dds::core::Duration now = monitoring_service_->time();
    {
        MonitorableAccessGuard access(engine);
        for (int slot = 0; slot < 3; ++slot) {
            QEL_RoutingServiceStatsCalculatorProperty property{};
            property.sampling_period = to_native(sampling_period);
            // The start value has to fit the axis that update_periodic() passes: milliseconds of
            // time for samples and bytes, which makes their rates per millisecond, but the number
            // of samples for latency, which begins at 0.
            property.start_count = slot < 2 ? millis(now) : 0;
            property.absolute_values = DDS_BOOLEAN_TRUE;
            property.duration = to_native(now);
            // The new calculator is created before the old one is deleted, so a failed creation
            // leaves the slot with what it had.
            QEL_RoutingServiceStatsCalculator *fresh = QEL_RoutingServiceStatsCalculator_new(&property);
            if (fresh == nullptr) {
                throw ServiceException("start_collection", QEL_LOG_CREATION_FAILURE_s, "statistics calculator");
            }
            QEL_RoutingServiceStatsCalculator_delete(calculators_[slot]);
            calculators_[slot] = fresh;
        }
        // The running totals start at 0 here: what the processor counted before is the base.
        counted_processor_ = nullptr;
        started_counting_ = false;
        // Everything is zeroed before count() runs, so that its first call carries over nothing
        // and only sets the base.
        carried_samples_ = carried_bytes_ = base_samples_ = base_bytes_ = seen_samples_ = seen_bytes_ = 0;
        if (processors::AbstractProcessor *processor = current_processor()) {
            count(processor);
        }
        // A processor first seen later (the route's streams came after the start) counts from 0.
        started_counting_ = true;
    }
    // Registered last, after the access has ended, so that the first callback finds calculators
    // and totals ready.
    Observable::start_collection(sampling_period, publication_period);
}

void ObservableTopic::stop_collection()
{
    // The base call returns once no callback is running; only then are the calculators deleted.
    // The null pointers left behind make snapshot() and the periodic methods return early.
    Observable::stop_collection();
    MonitorableAccessGuard access(monitoring_service_->engine());
    for (auto &calculator : calculators_) {
        QEL_RoutingServiceStatsCalculator_delete(calculator);
        calculator = nullptr;
    }
    counted_processor_ = nullptr;
}

void ObservableTopic::update_periodic(const dds::core::Duration &now)
{
    MonitorableAccessGuard access(monitoring_service_->engine());
    // There are no calculators before the first start or after a stop, and then there is nothing
    // to update.
    if (calculators_[0] == nullptr) {
        return;
    }
    processors::AbstractProcessor *processor = current_processor();
    // While the route has no processor the calculators get no update. The totals are kept, and
    // counting goes on from them when a processor appears.
    if (processor == nullptr) {
        return;
    }
    count(processor);
    const auto axis = static_cast<DDS_UnsignedLongLong>(millis(now));
    // The same sum serves as the value for slot 0 and as the axis for slot 2, where it is held at
    // 0 or above because the axis is unsigned.
    const int64_t samples = carried_samples_ + seen_samples_ - base_samples_;
    QEL_RoutingServiceStatsCalculator_update(calculators_[1], carried_bytes_ + seen_bytes_ - base_bytes_, axis);
    QEL_RoutingServiceStatsCalculator_update(calculators_[0], samples, axis);
    // The processors measure no per-sample latency: the latency total stays 0.
    QEL_RoutingServiceStatsCalculator_update(calculators_[2], 0, static_cast<DDS_UnsignedLongLong>(samples > 0 ? samples : 0));
}

// Called by aggregate_topics() with the access held. On false, `metrics` is left untouched and the
// slot is to be skipped; on true it holds unscaled values, which the caller has to scale.
bool ObservableTopic::snapshot(int slot, int reader, sm::StatisticMetrics &metrics)
{
    if (calculators_[slot] == nullptr) {
        return false;
    }
    QEL_Service_Monitoring_StatisticMetrics native;
    reset(native);
    const DDS_Duration_t period = to_native(monitoring_service_->property.status_publication_period);
    QEL_RoutingServiceStatsCalculator_take_snapshot(calculators_[slot], &native, reader, &period);
    metrics = to_class(native);
    return true;
}

void ObservableTopic::collect_periodic(const dds::core::Duration &)
{
    sm::CountStatus matched;
    std::array<QEL_Service_Monitoring_StatisticMetrics, 3> own{};
    {
        MonitorableAccessGuard access(monitoring_service_->engine());
        // Leaves the sample as it was, so publish_status() then sends the values of the period
        // before.
        if (calculators_[0] == nullptr) {
            return;
        }
        // With no processor the matched counts are published at their defaults rather than with
        // the last known numbers.
        if (processors::AbstractProcessor *processor = current_processor()) {
            const processors::AbstractProcessor::Matched *status = processor->matched_status();
            matched = sm::CountStatus(status->total_count, status->current_count, status->current_count_peak);
        }
        const DDS_Duration_t period = to_native(monitoring_service_->property.status_publication_period);
        for (int slot = 0; slot < 3; ++slot) {
            reset(own[slot]);
            // Reader 0 is the topic's own number, next to 1 for its group and 2 for its session.
            // The snapshot is taken under the access, and the sample is filled after it has ended.
            QEL_RoutingServiceStatsCalculator_take_snapshot(calculators_[slot], &own[slot], 0, &period);
        }
    }
    rm::TopicPeriodic &periodic = Branches::periodic(periodic_sample);
    periodic.matched_status(matched);
    periodic.network_performance(sm::NetworkPerformance(variable_of(published(own[0], true)),
                                                        variable_of(published(own[1], true)),
                                                        variable_of(published(own[2], true))));
}

}  // namespace qel::recording::monitoring
