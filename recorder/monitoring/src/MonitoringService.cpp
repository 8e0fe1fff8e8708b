// Monitoring settings, observables and resource identifiers of a recording tool run.
#include "qel/recording/monitoring/MonitoringService.hpp"

#include "qel/recording/config/XmlSupport.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::monitoring {

rodidave::ResourceIdentifier to_resource_id(const RecorderEntityId &entity, ApplicationRoleKind role,
                                            const rodidave::ResourceIdentifier &parent)
{
    const auto &collections = config::XmlSupport::entity_kind_to_resource_map(role);
    const auto collection = collections.find(entity.kind);
    if (collection == collections.end()) {
        throw rodidave::ServiceException("to_resource_id", QEL_LOG_GET_FAILURE_s,
                                         "resource collection of entity " + entity.name);
    }
    std::string last;
    rodidave::EntityFullNameIterator parts(entity.name);
    while (parts.next()) {
        last = parts.part();
    }
    rodidave::ResourceIdentifier id(parent);
    id.add(collection->second, last);
    return id;
}

Observable::~Observable() = default;
void Observable::stop_collection() { ++stop_calls; }
void Observable::start_collection(const dds::core::Duration &, const dds::core::Duration &) { ++start_calls; }
void Observable::state(routing::EntityStateKind state) { last_state = state; }
void Observable::publish_event() { ++event_calls; }

MonitoringService::MonitoringService(service::Service &owner) : property(property_default()), service(owner) {}

MonitoringService::~MonitoringService() = default;

MonitoringProperty MonitoringService::property_default() { return MonitoringProperty{}; }

void MonitoringService::add_observable(const RecorderEntityId &entity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observables_.emplace(entity.name, std::make_shared<Observable>());
}

void MonitoringService::remove_observable(const RecorderEntityId &entity)
{
    if (!started) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    observables_.erase(entity.name);
}

std::shared_ptr<Observable> MonitoringService::find_observable(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = observables_.find(name);
    return found != observables_.end() ? found->second : nullptr;
}

std::size_t MonitoringService::observable_count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return observables_.size();
}

void MonitoringService::clear_observables()
{
    std::lock_guard<std::mutex> lock(mutex_);
    observables_.clear();
}

}  // namespace qel::recording::monitoring
