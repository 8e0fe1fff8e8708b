// The recording tools' entity listener.
#include "qel/recording/service/EntityListener.hpp"

#include <memory>
#include <vector>

#include "qel/advlog/ContextScope.hpp"
#include "qel/recording/config/XmlVozuviAdapter.hpp"
#include "qel/recording/monitoring/MonitoringService.hpp"
#include "qel/recording/monitoring/Observable.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"

namespace qel::recording::service {

namespace {

using config::EntityKind;
using config::RecorderEntityId;

// The index is the numeric value of the engine's state, so the order of the rows matters. Row 0 is
// a null pointer that is never dereferenced, because both state callbacks accept a state only when
// it is above 0 and at most 6. A new row needs both of those range checks widened as well.
const QELLogMessageTemplate *const ACTIVITY_CONTEXT_ACTION[] = {
    nullptr,
    &QEL_SERVICE_ACTIVITY_ENABLE,
    &QEL_SERVICE_ACTIVITY_DISABLE,
    &QEL_SERVICE_ACTIVITY_START,
    &QEL_SERVICE_ACTIVITY_STOP,
    &QEL_SERVICE_ACTIVITY_RUN,
    &QEL_SERVICE_ACTIVITY_PAUSE,
};

// Entries a before-callback pushed, popped by the matching after-callback on the same thread.
// The texts live here, so they stay valid while their entries are on the stack.
struct Frame {
    // Used only as an identity to be compared in pop(); it is not dereferenced.
    const void *entity;
    std::string resource;
    std::string parameter;
    // Declared after the two texts. Members are destroyed in reverse order, so the entries go
    // while the texts they were entered with still exist.
    advlog::Entries entries;
};
// Each thread has its own stack, so push() and pop() need no lock. The frames are held by pointer
// because the vector may move its elements when it grows: a short string keeps its characters
// inside the object, and a moved Frame would leave the entered c_str() pointers dangling.
thread_local std::vector<std::unique_ptr<Frame>> frames;

// Copies the texts into the new frame first and enters the copies, so the caller's strings may end
// as soon as this returns. A null parameter is passed on as null, while an empty string is passed
// on as an empty text.
void push(const void *entity, const std::string &resource, const QELLogMessageTemplate &activity,
          const std::string *parameter = nullptr)
{
    auto frame = std::make_unique<Frame>();
    frame->entity = entity;
    frame->resource = resource;
    if (parameter != nullptr) {
        frame->parameter = *parameter;
    }
    frame->entries.enter(frame->resource.c_str(), activity, parameter != nullptr ? frame->parameter.c_str() : nullptr);
    frames.push_back(std::move(frame));
}

// Pops only when the newest frame of this thread belongs to the entity. An after-callback whose
// before-callback returned early thus leaves other frames alone: if A pushed and B did not, B's
// pop finds A on top and does nothing.
void pop(const void *entity)
{
    if (!frames.empty() && frames.back()->entity == entity) {
        frames.back()->entries.leave();
        frames.pop_back();
    }
}

void log_local(const char *function, const char *text = "")
{
    QEL_RECORDING_LOG(8, function, QEL_LOG_ANY_s, text);
}

RecorderEntityId tool_entity(const routing::EntityListener::Context &context)
{
    return config::XmlVozuviAdapter::instance().to_recorder_entity(context.kind, context.name);
}

// The service itself is left out because its resource is registered by the constructor, not by a
// create callback.
bool relevant(const RecorderEntityId &entity)
{
    return entity.kind != EntityKind::INVALID && entity.kind != EntityKind::SERVICE;
}

// The tool name up to its last "::" outside double quotes (an unclosed quote runs to the end).
std::string parent_name(const std::string &name)
{
    std::size_t last = std::string::npos;
    bool quoted = false;
    // For svc::"a::b"::t the separator inside the quotes is passed over and the result is
    // svc::"a::b". A name without a separator gives an empty parent.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && name.compare(i, 2, "::") == 0) {
            last = i;
            // Steps over the second colon so that one separator is not matched twice. With a:::b
            // the match stays at index 1 and the parent is "a"; without the step a second match at
            // index 2 would give "a:".
            ++i;
        }
    }
    return last != std::string::npos ? name.substr(0, last) : std::string();
}

}  // namespace

EntityListener::EntityListener(Service &service, monitoring::MonitoringService *monitoring)
    : service_(service), monitoring_(monitoring)
{
    // Seeds the map with the service's own name, so that entities directly below it find their
    // parent. The service's property and resource_id must already be constructed at this point.
    resources_.emplace(service.property.cfg_name, service.resource_id);
}

EntityListener::~EntityListener() = default;

// Runs the call on the entity's observable, or does nothing when monitoring is absent, not
// started, disabled or does not know the name. The lookup is bracketed by the engine's monitorable
// access. The call comes after the access has ended, so an exception from it cannot leave the
// access open, and the shared pointer keeps the observable alive meanwhile.
template <typename Call>
void EntityListener::with_observable(const std::string &tool_name, Call call)
{
    if (monitoring_ == nullptr || !monitoring_->started) {
        return;
    }
    std::shared_ptr<monitoring::Observable> observable;
    // The service's engine wrapper is assigned only after the engine has been created, so a
    // callback may find it empty; the lookup then runs without the access bracket.
    QEL_RoutingService *native = service_.vozuvi ? service_.vozuvi->native() : nullptr;
    if (native != nullptr) {
        QEL_RoutingService_begin_monitorable_access(native);
    }
    if (monitoring_->property.enabled) {
        observable = monitoring_->find_observable(tool_name);
    }
    if (native != nullptr) {
        QEL_RoutingService_end_monitorable_access(native);
    }
    if (observable) {
        call(*observable);
    }
}

void EntityListener::on_before_create(Context &context)
{
    const RecorderEntityId entity = tool_entity(context);
    if (!relevant(entity)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto parent = resources_.find(parent_name(entity.name));
    const rodidave::ResourceIdentifier parent_id =
        parent != resources_.end() ? parent->second : rodidave::ResourceIdentifier();
    auto entry = resources_.find(entity.name);
    // A name that is already registered keeps its first resource identifier; nothing is computed
    // again.
    if (entry == resources_.end()) {
        entry = resources_
                    .emplace(entity.name, monitoring::to_resource_id(entity, service_.property.application_role, parent_id))
                    .first;
    }
    // The frame goes on before the log entry, so that the entry is written within the create
    // activity.
    push(context.native, entry->second.to_string(), QEL_SERVICE_ACTIVITY_CREATE);
    log_local("on_before_create");
    if (monitoring_ != nullptr) {
        monitoring_->add_observable(entity);
    }
}

void EntityListener::on_after_create(Context &context)
{
    // No lock is taken here: the resource map is not touched, and the frames belong to the calling
    // thread.
    if (relevant(tool_entity(context))) {
        pop(context.native);
    }
}

void EntityListener::on_before_state_change(Context &context)
{
    const RecorderEntityId entity = tool_entity(context);
    if (entity.kind == EntityKind::INVALID) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = resources_.find(entity.name);
    if (entry == resources_.end()) {
        return;
    }
    const int state = static_cast<int>(context.state);
    // The service passes the kind test above, unlike in the create callbacks, because its
    // observable must follow its state too. It only gets no activity frame.
    if (entity.kind != EntityKind::SERVICE && state > 0 && state <= 6) {
        push(context.native, entry->second.to_string(), *ACTIVITY_CONTEXT_ACTION[state]);
        log_local("on_before_state_change");
    }
    with_observable(entity.name, [&](monitoring::Observable &observable) {
        // Collection ends before the engine carries out the stop, whereas on_after_state_change()
        // begins it only once the entity has started.
        if (context.state == routing::STOPPED) {
            observable.stop_collection();
        }
    });
}

void EntityListener::on_after_state_change(Context &context)
{
    const RecorderEntityId entity = tool_entity(context);
    if (entity.kind == EntityKind::INVALID) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (resources_.find(entity.name) == resources_.end()) {
        return;
    }
    const int state = static_cast<int>(context.state);
    // Must stay the same condition as in on_before_state_change(), or frames would be left behind
    // or looked for in vain.
    if (entity.kind != EntityKind::SERVICE && state > 0 && state <= 6) {
        pop(context.native);
    }
    with_observable(entity.name, [&](monitoring::Observable &observable) {
        if (context.state == routing::STARTED) {
            // A collection that cannot start is logged; the state change is still published.
            try {
                observable.start_collection(monitoring_->property.statistics_sampling_period,
                                            monitoring_->property.status_publication_period);
            } catch (const rodidave::ServiceException &e) {
                rodidave::log::log_service_exception(routing::log::LogConfig::instance().verbosity(), e,
                                                     "on_after_state_change");
            }
        }
        // The new state is stored before the event is published.
        observable.state(context.state);
        observable.publish_event();
    });
}

// Finds the entity's map entry and runs the call with mutex_ held, so the call must not lock it
// again. The iterator is not used after the call, which lets on_after_delete() erase the entry.
template <typename Call>
void EntityListener::with_known_entity(Context &context, Call call)
{
    const RecorderEntityId entity = tool_entity(context);
    if (!relevant(entity)) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = resources_.find(entity.name);
    if (entry != resources_.end()) {
        call(entity, entry);
    }
}

void EntityListener::on_before_delete(Context &context)
{
    // The entry stays in the map here, because on_after_delete() must still find it in order to
    // pop the frame.
    with_known_entity(context, [&](const RecorderEntityId &, auto entry) {
        push(context.native, entry->second.to_string(), QEL_SERVICE_ACTIVITY_DELETE);
        log_local("on_before_delete");
    });
}

void EntityListener::on_after_delete(Context &context)
{
    with_known_entity(context, [&](const RecorderEntityId &entity, auto entry) {
        pop(context.native);
        if (monitoring_ != nullptr) {
            monitoring_->remove_observable(entity);
        }
        // Erased last; from here on, callbacks for this name return without doing anything until
        // it is created again.
        resources_.erase(entry);
    });
}

void EntityListener::on_before_stream_event(Context &context, const routing::StreamInfo &stream_info)
{
    const RecorderEntityId entity = tool_entity(context);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = resources_.find(entity.name);
    // The name decides here, not the kind, so a stream event on the service itself is handled as
    // well. on_after_stream_event() makes the same test to keep push and pop paired.
    if (entity.name.empty() || entry == resources_.end()) {
        return;
    }
    const std::string stream = stream_info.stream_name() != nullptr ? stream_info.stream_name() : "";
    push(context.native, entry->second.to_string(),
         stream_info.disposed ? QEL_SERVICE_ACTIVITY_ON_STREAM_DISPOSED : QEL_SERVICE_ACTIVITY_ON_STREAM_DISCOVERED,
         &stream);
    const std::string text =
        std::string("type_name=") + (stream_info.type_info().type_name() != nullptr ? stream_info.type_info().type_name() : "");
    log_local("on_before_stream_event", text.c_str());
}

void EntityListener::on_after_stream_event(Context &context, const routing::StreamInfo &)
{
    const RecorderEntityId entity = tool_entity(context);
    std::lock_guard<std::mutex> lock(mutex_);
    if (entity.name.empty() || resources_.find(entity.name) == resources_.end()) {
        return;
    }
    pop(context.native);
}

std::optional<std::string> EntityListener::resource_of(const std::string &tool_name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = resources_.find(tool_name);
    if (entry == resources_.end()) {
        return std::nullopt;
    }
    // Returns a text of its own, so the caller holds nothing that refers into the map once the
    // lock is released.
    return entry->second.to_string();
}

std::size_t EntityListener::resource_count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return resources_.size();
}

}  // namespace qel::recording::service
