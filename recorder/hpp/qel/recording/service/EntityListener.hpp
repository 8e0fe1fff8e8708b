// The recording tools' entity listener: keeps the tool entities' resource identifiers, the log's
// activity context and the monitoring observables in step with the routing engine's entities.
#ifndef QEL_RECORDING_SERVICE_ENTITY_LISTENER_HPP
#define QEL_RECORDING_SERVICE_ENTITY_LISTENER_HPP

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "qel/recording/export.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"
#include "qel/routing/EntityListener.hpp"

namespace qel::recording::monitoring {
class MonitoringService;
}

namespace qel::recording::service {

class Service;

class QEL_RECORDING_API EntityListener : public routing::EntityListener {
public:
    // Seeded with the service's configuration name and resource identifier.
    EntityListener(Service &service, monitoring::MonitoringService *monitoring);
    ~EntityListener() override;

    void on_before_create(Context &context) override;
    void on_after_create(Context &context) override;
    void on_before_state_change(Context &context) override;
    void on_after_state_change(Context &context) override;
    void on_before_delete(Context &context) override;
    void on_after_delete(Context &context) override;
    void on_before_stream_event(Context &context, const routing::StreamInfo &stream_info) override;
    void on_after_stream_event(Context &context, const routing::StreamInfo &stream_info) override;

    // The resource identifier (as text) of a tool entity's full name, when it is in the map.
    std::optional<std::string> resource_of(const std::string &tool_name);
    std::size_t resource_count();

private:
    // The observable of a tool entity when monitoring runs, looked up inside the engine's
    // monitorable access (left before the observable is called).
    template <typename Call>
    void with_observable(const std::string &tool_name, Call call);
    // Calls `call(entity, map entry)` under the lock for a tool entity other than the service
    // whose resource identifier is in the map; nothing for any other entity.
    template <typename Call>
    void with_known_entity(Context &context, Call call);

    Service &service_;
    monitoring::MonitoringService *monitoring_;
    std::mutex mutex_;
    std::map<std::string, rodidave::ResourceIdentifier> resources_;
};

}  // namespace qel::recording::service

#endif
