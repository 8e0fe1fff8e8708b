// Monitoring of a recording tool run: the settings, the observables of the tool's entities and
// the resource identifiers that name them. This build publishes no monitoring topics: the
// observables only count what they are told (they publish nothing), and a run with monitoring
// enabled says once that monitoring is not available.
#ifndef QEL_RECORDING_MONITORING_MONITORING_SERVICE_HPP
#define QEL_RECORDING_MONITORING_MONITORING_SERVICE_HPP

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/config/EntityKind.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/monitoring/MonitoringProperty.hpp"
#include "qel/rodidave/EntityId.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"
#include "qel/routing/EntityListener.hpp"

namespace qel::recording::service {
class Service;
}

namespace qel::recording::monitoring {

using RecorderEntityId = rodidave::EntityId<config::EntityKind>;

// The resource identifier of a tool entity: the parent's levels, then the role's collection name
// of the entity's kind with the last part of the entity's full name. ServiceException for a kind
// without collection in the role.
QEL_RECORDING_API rodidave::ResourceIdentifier to_resource_id(const RecorderEntityId &entity, ApplicationRoleKind role,
                                                              const rodidave::ResourceIdentifier &parent);

// The observable of one entity. This build keeps count of the calls and publishes nothing.
class QEL_RECORDING_API Observable {
public:
    virtual ~Observable();
    virtual void stop_collection();
    virtual void start_collection(const dds::core::Duration &sampling_period,
                                  const dds::core::Duration &publication_period);
    virtual void state(routing::EntityStateKind state);
    virtual void publish_event();

    std::atomic<int> stop_calls{0};
    std::atomic<int> start_calls{0};
    std::atomic<int> event_calls{0};
    std::atomic<int32_t> last_state{routing::INVALID_STATE};
};

class QEL_RECORDING_API MonitoringService {
public:
    explicit MonitoringService(service::Service &service);
    ~MonitoringService();
    MonitoringService(const MonitoringService &) = delete;
    MonitoringService &operator=(const MonitoringService &) = delete;

    // Monitoring off, statistics sampled every second, status published every five seconds.
    static MonitoringProperty property_default();

    // Creates the entity's observable (keyed by its full name; an existing one stays).
    void add_observable(const RecorderEntityId &entity);
    // Drops the entity's observable; nothing while the service is not started.
    void remove_observable(const RecorderEntityId &entity);
    // The entity's observable, or null.
    std::shared_ptr<Observable> find_observable(const std::string &name);
    std::size_t observable_count();
    void clear_observables();

    MonitoringProperty property;
    std::array<uint8_t, 16> application_guid{};
    service::Service &service;
    std::atomic<bool> started{false};

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Observable>> observables_;
};

}  // namespace qel::recording::monitoring

#endif
