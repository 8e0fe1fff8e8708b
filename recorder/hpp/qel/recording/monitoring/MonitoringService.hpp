// Monitoring of a recording tool run (recorder, replay service, converter): the settings, the
// three monitoring topics registered with the routing engine, one observable per monitored
// entity (service, sessions, topic groups, topics) and the resource identifiers that name them.
// Samples are the recording family's Config, Event and Periodic classes, published on the shared
// monitoring topics under the shared registered type names.
#ifndef QEL_RECORDING_MONITORING_MONITORING_SERVICE_HPP
#define QEL_RECORDING_MONITORING_MONITORING_SERVICE_HPP

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/config/EntityKind.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/monitoring/MonitoringProperty.hpp"
#include "qel/rodidave/EntityId.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"
#include "qel/routing/EntityListener.hpp"

struct QEL_RoutingService;
struct QEL_RoutingServiceMonitoringTopicHandle;

namespace QEL::RecordingService::Monitoring {
class Config;
class Event;
class Periodic;
}  // namespace QEL::RecordingService::Monitoring

namespace qel::recording::sqlite {
class IRolloverListener;
}

namespace qel::recording::service {
class Service;
}

namespace qel::recording::monitoring {

using RecorderEntityId = rodidave::EntityId<config::EntityKind>;

class Observable;

// The part of a full name before its last "::" outside double quotes ("" when there is none). An
// unbalanced quote is logged as a warning and counts as an ordinary character.
QEL_RECORDING_API std::string parent_name(const std::string &full_name);
// The part after the last "::" outside double quotes, without surrounding double quotes.
QEL_RECORDING_API std::string last_name(const std::string &full_name);

// The resource identifier of a tool entity: the parent's levels, then the role's collection name
// of the entity's kind with the last part of the entity's full name (without its quotes).
// ServiceException naming the kind for a kind without collection in the role.
QEL_RECORDING_API rodidave::ResourceIdentifier to_resource_id(const RecorderEntityId &entity, ApplicationRoleKind role,
                                                              const rodidave::ResourceIdentifier &parent);

class QEL_RECORDING_API MonitoringService {
public:
    explicit MonitoringService(service::Service &service);
    // Releases the observables; the engine is not called (stop has done that).
    ~MonitoringService();
    MonitoringService(const MonitoringService &) = delete;
    MonitoringService &operator=(const MonitoringService &) = delete;

    // Monitoring off, statistics sampled every second, status published every five seconds.
    static MonitoringProperty property_default();

    // Registers the three topics, computes the application GUID, creates the service's observable
    // (which announces itself) and hands its rollover listener to the storage adapter. Nothing when
    // started already. On failure the topics registered so far are unregistered again and the
    // ServiceException leaves; `started` stays false.
    void start();
    // Takes the rollover listener back, stops the collection of every observable, disposes the
    // service's instances (only those), drops every observable and unregisters the topics.
    // Nothing when not started.
    void stop();

    // Creates, keeps and announces (Config, then Event) the observable of a new service, session,
    // topic group or topic; nothing for other kinds or while not started. A name that is kept
    // already keeps its first observable: the second one announces itself and goes. ServiceException
    // when the parent has no observable.
    void add_observable(const RecorderEntityId &entity);
    // Stops the entity's collection (outside the engine's monitorable access), disposes its three
    // instances and drops it. Nothing for a name not kept or while not started.
    void remove_observable(const RecorderEntityId &entity);

    // The observable kept under the full name, or null.
    std::shared_ptr<Observable> find_observable(const std::string &name);
    std::size_t observable_count();

    // The engine's current time (zero, logged, when it cannot be read).
    dds::core::Duration time() const;

    // Writes or disposes a sample on its topic; ServiceException ("publish" / "dispose") on failure.
    void publish(const QEL::RecordingService::Monitoring::Config &sample);
    void publish(const QEL::RecordingService::Monitoring::Event &sample);
    void publish(const QEL::RecordingService::Monitoring::Periodic &sample);
    void dispose(const QEL::RecordingService::Monitoring::Config &sample);
    void dispose(const QEL::RecordingService::Monitoring::Event &sample);
    void dispose(const QEL::RecordingService::Monitoring::Periodic &sample);

    // The engine of the service, or null.
    QEL_RoutingService *engine() const;

    MonitoringProperty property;
    std::array<uint8_t, 16> application_guid{};
    service::Service &service;
    std::atomic<bool> started{false};

private:
    void unregister_topics();
    // The observable under the name, taken out of the map when `erase` (under the access).
    std::shared_ptr<Observable> lookup(const std::string &name);

    std::map<std::string, std::shared_ptr<Observable>> observables_;
    QEL_RoutingServiceMonitoringTopicHandle *config_topic_ = nullptr;
    QEL_RoutingServiceMonitoringTopicHandle *event_topic_ = nullptr;
    QEL_RoutingServiceMonitoringTopicHandle *periodic_topic_ = nullptr;
    sqlite::IRolloverListener *rollover_listener_ = nullptr;
};

// Holds the engine's monitorable access (re-entrant for its holder) for a scope.
class QEL_RECORDING_API MonitorableAccessGuard {
public:
    explicit MonitorableAccessGuard(QEL_RoutingService *engine);
    ~MonitorableAccessGuard();
    MonitorableAccessGuard(const MonitorableAccessGuard &) = delete;
    MonitorableAccessGuard &operator=(const MonitorableAccessGuard &) = delete;
    void end();

private:
    QEL_RoutingService *engine_;
    bool active_ = false;
};

}  // namespace qel::recording::monitoring

#endif
