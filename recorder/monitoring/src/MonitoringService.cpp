// The monitoring hub of a recording tool run: topics, observables, resource identifiers.
#include "qel/recording/monitoring/MonitoringService.hpp"

#include <vector>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "qel/advlog/ContextScope.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/monitoring/Observable.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/domain.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::monitoring {

using rodidave::ServiceException;
namespace rm = QEL::RecordingService::Monitoring;

namespace {

// Both name helpers below split through this one function, so they agree on where a component
// ends. The parts are copied into strings that outlive the iterator, and a name that yields no
// component gives an empty vector, which both helpers turn into an empty result.
std::vector<std::string> name_parts(const std::string &full_name)
{
    std::vector<std::string> parts;
    rodidave::EntityFullNameIterator it(full_name);
    while (it.next()) {
        parts.push_back(it.part());
    }
    return parts;
}

// Registers the recording family's sample class under the shared name, through its own type
// plug-in record (released by the participant when the registration ends).
template <PRESTypePlugin *(*make)(), void (*release)(PRESTypePlugin *)>
DDS_ReturnCode_t register_recording_type(DDS_DomainParticipant *participant, const char *type_name)
{
    PRESTypePlugin *plugin = make();
    if (plugin == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_pluginI(participant, type_name, plugin, nullptr, release);
    // Ownership depends on the result. After a success the participant holds the record and calls
    // `release` itself, so releasing it here as well would do it twice; after a failure nobody
    // else holds it and it must go now.
    if (rc != DDS_RETCODE_OK) {
        release(plugin);
    }
    return rc;
}

// Puts two entries on the logging context, the resource and then the activity, for as long as the
// object lives. `text` is declared before `scope`, so it is built first and destroyed last, and
// the pointer handed to enter() stays valid until the context has been left.
struct ActivityScope {
    ActivityScope(const std::string &resource, const QELLogMessageTemplate &activity, const char *parameter,
                  const char *function)
        : text(resource)
    {
        scope.enter(text.c_str());
        scope.enter(activity, parameter);
        QEL_RECORDING_LOG(8, function, QEL_LOG_ANY_s, "");
    }
    std::string text;
    advlog::ContextScope scope;
};

}  // namespace

// Joins every component but the last, so "R::S::T" gives "R::S" and a single component gives an
// empty string. add_observable() uses the result as a map key, so it has to match the full name
// under which the parent was added. The bound is written `i + 1 < size` because `size - 1` would
// wrap around for an empty name.
std::string parent_name(const std::string &full_name)
{
    const std::vector<std::string> parts = name_parts(full_name);
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) {
            parent += "::";
        }
        parent += parts[i];
    }
    return parent;
}

std::string last_name(const std::string &full_name)
{
    const std::vector<std::string> parts = name_parts(full_name);
    std::string last = parts.empty() ? std::string() : parts.back();
    // One surrounding pair of quotes is dropped, so the component "T" written with quotes and the
    // bare T end up equal. The length test keeps a lone quote character from counting as both the
    // opening and the closing one.
    if (last.size() >= 2 && last.front() == '"' && last.back() == '"') {
        last = last.substr(1, last.size() - 2);
    }
    return last;
}

rodidave::ResourceIdentifier to_resource_id(const RecorderEntityId &entity, ApplicationRoleKind role,
                                            const rodidave::ResourceIdentifier &parent)
{
    // The application role decides which collection names apply, so the same entity kind can map
    // differently from role to role. A kind that the role's map lacks is an error here, since no
    // identifier could be built for it.
    const auto &collections = config::XmlSupport::entity_kind_to_resource_map(role);
    const auto collection = collections.find(entity.kind);
    if (collection == collections.end()) {
        const std::string text = "resource collection of entity kind " +
                                 std::to_string(static_cast<int>(entity.kind.underlying())) + " (" + entity.name + ")";
        throw ServiceException("to_resource_id", QEL_LOG_GET_FAILURE_s, text.c_str());
    }
    // The parent's identifier is copied and extended by one collection and name pair. A
    // default-constructed parent therefore gives the identifier of a root entity.
    rodidave::ResourceIdentifier id(parent);
    id.add(collection->second, last_name(entity.name));
    return id;
}

// ---- the monitorable access -------------------------------------------------------------------

MonitorableAccessGuard::MonitorableAccessGuard(QEL_RoutingService *engine) : engine_(engine)
{
    QEL_RoutingService_begin_monitorable_access(engine_);
    // The end call has to pair with a begin on a real engine, so a null engine leaves the guard
    // inactive and end() does nothing.
    active_ = engine_ != nullptr;
}

MonitorableAccessGuard::~MonitorableAccessGuard() { end(); }

// May be called early, as stop() does, and again by the destructor: the flag is cleared first, so
// the access is given back once.
void MonitorableAccessGuard::end()
{
    if (active_) {
        active_ = false;
        QEL_RoutingService_end_monitorable_access(engine_);
    }
}

// ---- MonitoringService ------------------------------------------------------------------------

MonitoringService::MonitoringService(service::Service &owner) : property(property_default()), service(owner) {}

MonitoringService::~MonitoringService() = default;

MonitoringProperty MonitoringService::property_default()
{
    static const MonitoringProperty defaults{};
    return defaults;
}

// Gives null while the service has no engine object. time() tests for that before it uses the
// result.
QEL_RoutingService *MonitoringService::engine() const { return service.vozuvi ? service.vozuvi->native() : nullptr; }

// Runs in two phases. The topics and the application GUID are set up inside the access, then the
// service observable is added outside it. `started` has to be true before the second phase because
// add_observable() returns at once otherwise, and both catch blocks take it back.
void MonitoringService::start()
{
    if (started) {
        return;
    }
    ActivityScope scope(service.resource_id.to_string(), QEL_SERVICE_ACTIVITY_START, nullptr, "start");
    QEL_RoutingService *native = engine();
    namespace sm = QEL::Service::Monitoring;
    {
        MonitorableAccessGuard access(native);
        try {
            config_topic_ = QEL_RoutingService_register_monitoring_topic(
                native, sm::CONFIG_TOPIC_NAME, sm::CONFIG_REGISTERED_TYPE_NAME,
                &register_recording_type<rm::ConfigPlugin_new, rm::ConfigPlugin_delete>);
            // Each registration is tried only after the one before it succeeded. The handles are
            // null while the service is stopped, so a non-null periodic_topic_ proves that all
            // three exist and one check below is enough.
            if (config_topic_ != nullptr) {
                event_topic_ = QEL_RoutingService_register_monitoring_topic(
                    native, sm::EVENT_TOPIC_NAME, sm::EVENT_REGISTERED_TYPE_NAME,
                    &register_recording_type<rm::EventPlugin_new, rm::EventPlugin_delete>);
            }
            if (event_topic_ != nullptr) {
                periodic_topic_ = QEL_RoutingService_register_monitoring_topic(
                    native, sm::PERIODIC_TOPIC_NAME, sm::PERIODIC_REGISTERED_TYPE_NAME,
                    &register_recording_type<rm::PeriodicPlugin_new, rm::PeriodicPlugin_delete>);
            }
            if (periodic_topic_ == nullptr) {
                throw ServiceException("start", QEL_LOG_CREATION_FAILURE_s, "monitoring topic");
            }
            started = true;
            const std::string &name = service.property.application_name;
            // Needed before any observable is built, because the TypedObservable constructor
            // derives its resource GUID from this value.
            if (!RODIDAVEMonitoringSupport_compute_application_guid(application_guid.data(), name.c_str())) {
                throw ServiceException("start", QEL_LOG_ANY_FAILURE_s, "compute application GUID");
            }
        } catch (...) {
            started = false;
            unregister_topics();
            throw;
        }
    }
    try {
        add_observable({service.property.cfg_name, config::EntityKind::SERVICE});
    } catch (...) {
        // Nothing half-started stays behind: the service observable (if kept) goes, and the topics.
        {
            MonitorableAccessGuard access(native);
            observables_.clear();
            // This raw pointer refers to the service observable that the map owned, so it is
            // cleared together with the map. The observables' destructors take the access again
            // while it is held here, which means the code depends on nested entry by the same
            // thread.
            rollover_listener_ = nullptr;
            unregister_topics();
        }
        started = false;
        throw;
    }
    if (rollover_listener_ != nullptr && service.storage_adapter) {
        service.storage_adapter->rollover_listener(rollover_listener_);
    }
}

// Works for any subset of registered topics, which lets a start that failed halfway use it too.
// The loop goes over the addresses of the handles so that each one is set to null, and a second
// call finds nothing to do.
void MonitoringService::unregister_topics()
{
    QEL_RoutingService *native = engine();
    for (QEL_RoutingServiceMonitoringTopicHandle **topic : {&config_topic_, &event_topic_, &periodic_topic_}) {
        if (*topic != nullptr) {
            QEL_RoutingService_unregister_monitoring_topic(native, *topic);
            *topic = nullptr;
        }
    }
}

void MonitoringService::stop()
{
    if (!started) {
        return;
    }
    ActivityScope scope(service.resource_id.to_string(), QEL_SERVICE_ACTIVITY_STOP_s, "MONITORING", "stop");
    // No rollover reaches the service observable from here on.
    if (service.storage_adapter) {
        service.storage_adapter->rollover_listener(nullptr);
    }
    // Collection stops outside the access: unregistering waits for the monitoring threads, which
    // take the access themselves.
    std::vector<std::shared_ptr<Observable>> all;
    {
        MonitorableAccessGuard access(engine());
        for (const auto &entry : observables_) {
            // The shared copies keep every observable alive during the next loop, which runs
            // without the access, even if another thread takes one out of the map meanwhile.
            all.push_back(entry.second);
        }
    }
    for (const auto &observable : all) {
        observable->stop_collection();
    }
    // The extra references have to go before the map is emptied. Otherwise erasing an entry would
    // not destroy its observable, and the children-first order below would be lost.
    all.clear();
    QEL_RoutingService *native = engine();
    MonitorableAccessGuard access(native);
    const std::string &name = service.property.cfg_name;
    std::exception_ptr failure;
    const auto found = observables_.find(name);
    if (found != observables_.end()) {
        try {
            // Disposing writes to the topics, so it comes before unregister_topics(). An exception
            // is kept and rethrown at the very end, so that the observables, the topics and the
            // flag are cleaned up in either case.
            found->second->dispose();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Children first, so that every one leaves its parent's child map while the parent exists.
    while (!observables_.empty()) {
        // With keys in ascending string order a parent's name is a prefix of its children's and
        // sorts before them: "R", "R::S", "R::S::T". Taking the last entry each time removes T,
        // then S, then R.
        auto last = std::prev(observables_.end());
        observables_.erase(last);
    }
    rollover_listener_ = nullptr;
    unregister_topics();
    started = false;
    // Ended by hand so that a kept exception leaves this method after the access has been given
    // back.
    access.end();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Takes no access of its own; the callers in this class hold it around the call and around their
// use of the map.
std::shared_ptr<Observable> MonitoringService::lookup(const std::string &name)
{
    const auto found = observables_.find(name);
    return found != observables_.end() ? found->second : nullptr;
}

void MonitoringService::add_observable(const RecorderEntityId &entity)
{
    if (!started) {
        return;
    }
    std::shared_ptr<Observable> created;
    {
        MonitorableAccessGuard access(engine());
        if (entity.kind == config::EntityKind::SERVICE) {
            auto observable = std::make_shared<ObservableService>(
                RecorderEntityId{service.property.cfg_name, config::EntityKind::SERVICE}, *this);
            // emplace() keeps an existing entry, so a second service observable of the same name
            // neither replaces the first nor becomes the rollover listener.
            if (observables_.emplace(entity.name, observable).second) {
                rollover_listener_ = observable.get();
            }
            created = observable;
        } else if (entity.kind == config::EntityKind::SESSION || entity.kind == config::EntityKind::TOPIC_GROUP ||
                   entity.kind == config::EntityKind::TOPIC) {
            // Parents have to be added before their children: for "R::S::T" the entry "R::S" must
            // already be in the map, or the call throws.
            const std::string parent_key = parent_name(entity.name);
            const std::shared_ptr<Observable> parent = lookup(parent_key);
            if (!parent) {
                const std::string text = "parent observable '" + parent_key + "' of entity " + entity.name;
                throw ServiceException("add_observable", QEL_LOG_GET_FAILURE_s, text.c_str());
            }
            if (entity.kind == config::EntityKind::SESSION) {
                created = std::make_shared<ObservableSession>(entity, *this, parent.get());
            } else if (entity.kind == config::EntityKind::TOPIC_GROUP) {
                created = std::make_shared<ObservableTopicGroup>(entity, *this, parent.get());
            } else {
                created = std::make_shared<ObservableTopic>(entity, *this, parent.get());
            }
            observables_.emplace(entity.name, created);
        } else {
            // Any other entity kind has no observable and is passed over without an error.
            return;
        }
    }
    // Announced outside the access; a duplicate announces itself and goes with `created`.
    created->publish_config();
    // The configuration goes out before the event. If either write throws, the observable is
    // already in the map; start() answers that by clearing the map.
    created->publish_event();
}

void MonitoringService::remove_observable(const RecorderEntityId &entity)
{
    if (!started) {
        return;
    }
    std::shared_ptr<Observable> observable;
    {
        MonitorableAccessGuard access(engine());
        observable = lookup(entity.name);
    }
    if (!observable) {
        return;
    }
    // Called without the access for the same reason as in stop(). The local shared pointer keeps
    // the observable alive until the end of this method.
    observable->stop_collection();
    bool was_listener = false;
    {
        MonitorableAccessGuard access(engine());
        observable->dispose();
        const auto found = observables_.find(entity.name);
        // The access was released while collection stopped, so the entry may have changed since
        // the look-up. Only the very object that was stopped is erased.
        if (found != observables_.end() && found->second == observable) {
            // The null test matters: for an observable that is no rollover listener the cast gives
            // null, and without the test two null pointers would compare as equal.
            was_listener = rollover_listener_ != nullptr &&
                           rollover_listener_ == dynamic_cast<sqlite::IRolloverListener *>(observable.get());
            if (was_listener) {
                rollover_listener_ = nullptr;
            }
            observables_.erase(found);
        }
    }
    // Taken back from the storage before the observable goes (at the end of this scope).
    if (was_listener && service.storage_adapter) {
        service.storage_adapter->rollover_listener(nullptr);
    }
}

// The returned shared pointer stays usable after the access ends, even if the observable is
// removed from the map in the meantime.
std::shared_ptr<Observable> MonitoringService::find_observable(const std::string &name)
{
    MonitorableAccessGuard access(engine());
    return lookup(name);
}

std::size_t MonitoringService::observable_count()
{
    MonitorableAccessGuard access(engine());
    return observables_.size();
}

// Does not throw: without an engine, or when the engine gives no time, the failure is logged and a
// zero duration returned. Callers cannot tell that from a real time of zero.
dds::core::Duration MonitoringService::time() const
{
    QEL_RoutingService *native = engine();
    QELNtpTime now{};
    if (native == nullptr) {
        QEL_RECORDING_LOG(2, "time", QEL_LOG_BAD_PARAMETER_s, "self");
        return dds::core::Duration();
    }
    if (!QEL_RoutingService_get_time(native, &now)) {
        QEL_RECORDING_LOG(2, "time", QEL_LOG_GET_FAILURE_s, "current time");
        return dds::core::Duration();
    }
    DDS_Duration_t d = DDS_DURATION_ZERO;
    DDS_Duration_from_ntp_time(&d, &now);
    return dds::core::Duration(d.sec, d.nanosec);
}

namespace {

// Common path of the six overloads below. The flag picks dispose or publish, any non-zero result
// becomes an exception, and `class_name` serves the message alone.
void write(QEL_RoutingService *native, QEL_RoutingServiceMonitoringTopicHandle *topic, const void *sample, bool dispose,
           const char *class_name)
{
    const int rc = dispose ? QEL_RoutingService_dispose_monitoring_data(native, topic, sample)
                           : QEL_RoutingService_publish_monitoring_data(native, topic, sample);
    if (rc != 0) {
        throw ServiceException(dispose ? "dispose" : "publish", QEL_LOG_ANY_FAILURE_ss,
                               dispose ? "dispose monitoring data for topic: " : "publish monitoring data for topic: ",
                               class_name);
    }
}

}  // namespace

// The sample's type picks the overload and with it the topic handle. start() registered each
// handle with the plug-in of that same class, so sample class and handle have to stay paired here
// and in the overloads that follow.
void MonitoringService::publish(const rm::Config &sample)
{
    write(engine(), config_topic_, &sample, false, "QEL::RecordingService::Monitoring::Config");
}
void MonitoringService::publish(const rm::Event &sample)
{
    write(engine(), event_topic_, &sample, false, "QEL::RecordingService::Monitoring::Event");
}
void MonitoringService::publish(const rm::Periodic &sample)
{
    write(engine(), periodic_topic_, &sample, false, "QEL::RecordingService::Monitoring::Periodic");
}
void MonitoringService::dispose(const rm::Config &sample)
{
    write(engine(), config_topic_, &sample, true, "QEL::RecordingService::Monitoring::Config");
}
void MonitoringService::dispose(const rm::Event &sample)
{
    write(engine(), event_topic_, &sample, true, "QEL::RecordingService::Monitoring::Event");
}
void MonitoringService::dispose(const rm::Periodic &sample)
{
    write(engine(), periodic_topic_, &sample, true, "QEL::RecordingService::Monitoring::Periodic");
}

}  // namespace qel::recording::monitoring
