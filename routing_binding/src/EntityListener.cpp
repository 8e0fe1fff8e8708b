// The engine's entity-listener callbacks handed to a class listener.
#include "qel/routing/EntityListener.hpp"

#include <exception>
#include <new>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::routing {

// Connects the engine's entity callback table to a C++ listener object.
// EntityListenerForwarder::record fills the table with the forwarder functions and stores the
// listener's address in listener_data, which the forwarders receive as an untyped pointer. Each
// forwarder names itself and passes a small lambda to forward, which converts the native context,
// runs the matching listener method and logs whatever it throws. The two stream event forwarders
// also hand over a copied stream description. The table only borrows the listener, so the listener
// must outlive every use of the table.
EntityListener::~EntityListener() = default;

namespace {

// Converts the engine's context into the class form. A null native context yields a
// default-constructed Context, and a null entity name becomes an empty string, so listener methods
// need no null check on the name.
EntityListener::Context make_context(const QEL_RoutingServiceEntityListenerContext *native)
{
    EntityListener::Context context;
    if (native != nullptr) {
        // The kind and, below, the state are cast by number with no check, so the C++ enumerators
        // must keep the same values as the engine's.
        context.kind = static_cast<EntityKind>(native->entity_kind);
        context.name = native->entity_name != nullptr ? native->entity_name : "";
        context.state = static_cast<EntityStateKind>(native->state);
        context.result = native->result != 0;
        context.native = native;
    }
    return context;
}

// Common body of the forwarders: body runs with the listener and a fresh Context that lives only
// for this call. Exceptions end here as log entries because the callers are entered through C
// function pointers and return nothing that could report a failure. A null listener is ignored
// without logging.
template <typename Body>
void forward(const char *function, void *listener, const QEL_RoutingServiceEntityListenerContext *native, Body body)
{
    try {
        if (listener == nullptr) {
            return;
        }
        EntityListener::Context context = make_context(native);
        body(*static_cast<EntityListener *>(listener), context);
    } catch (const rodidave::ServiceException &e) {
        // The handler for this type has to stand before the std::exception one, since handlers are
        // tried in order and a broader type placed first would take the exceptions derived from
        // it.
        rodidave::log::log_service_exception(log::LogConfig::instance().verbosity(), e, function);
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(2, function, QEL_LOG_ANY_s, e.what());
    } catch (...) {
        QEL_RECORDING_LOG(2, function, QEL_LOG_UNEXPECTED_EXCEPTION);
    }
}

// A stream description with copies of the names, released when the call ends.
struct StreamCopy {
    explicit StreamCopy(const QEL_RoutingServiceStreamInfo *native) : info("", "")
    {
        StreamInfoAdapter::finalize(info);
        if (native != nullptr) {
            StreamInfoAdapter::copy(info, *native);
        }
    }
    StreamInfo info;
};

}  // namespace

void EntityListenerForwarder::on_before_create_forwarder(void *listener,
                                                         const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_before_create_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_before_create(c); });
}

void EntityListenerForwarder::on_after_create_forwarder(void *listener,
                                                        const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_after_create_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_after_create(c); });
}

void EntityListenerForwarder::on_before_state_change_forwarder(void *listener,
                                                               const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_before_state_change_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_before_state_change(c); });
}

void EntityListenerForwarder::on_after_state_change_forwarder(void *listener,
                                                              const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_after_state_change_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_after_state_change(c); });
}

void EntityListenerForwarder::on_before_delete_forwarder(void *listener,
                                                         const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_before_delete_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_before_delete(c); });
}

void EntityListenerForwarder::on_after_delete_forwarder(void *listener,
                                                        const QEL_RoutingServiceEntityListenerContext *context)
{
    forward("on_after_delete_forwarder", listener, context,
            [](EntityListener &l, EntityListener::Context &c) { l.on_after_delete(c); });
}

void EntityListenerForwarder::on_before_stream_event_forwarder(void *listener,
                                                               const QEL_RoutingServiceEntityListenerContext *context,
                                                               const QEL_RoutingServiceStreamInfo *stream_info)
{
    forward("on_before_stream_event_forwarder", listener, context,
            [stream_info](EntityListener &l, EntityListener::Context &c) {
                // The copy is made inside the lambda so that an exception from copying is also
                // caught by forward. It is destroyed when the lambda ends, so a listener must not
                // keep a reference to copy.info.
                const StreamCopy copy(stream_info);
                l.on_before_stream_event(c, copy.info);
            });
}

void EntityListenerForwarder::on_after_stream_event_forwarder(void *listener,
                                                              const QEL_RoutingServiceEntityListenerContext *context,
                                                              const QEL_RoutingServiceStreamInfo *stream_info)
{
    forward("on_after_stream_event_forwarder", listener, context,
            [stream_info](EntityListener &l, EntityListener::Context &c) {
                const StreamCopy copy(stream_info);
                l.on_after_stream_event(c, copy.info);
            });
}

QEL_RoutingServiceEntityListener EntityListenerForwarder::record(EntityListener &listener)
{
    // Value initialisation zeroes the whole record first, so a member not assigned below is null
    // rather than indeterminate.
    QEL_RoutingServiceEntityListener record{};
    record.listener_data = &listener;
    record.on_before_create = &on_before_create_forwarder;
    record.on_after_create = &on_after_create_forwarder;
    record.on_before_state_change = &on_before_state_change_forwarder;
    record.on_after_state_change = &on_after_state_change_forwarder;
    record.on_before_delete = &on_before_delete_forwarder;
    record.on_after_delete = &on_after_delete_forwarder;
    record.on_before_stream_event = &on_before_stream_event_forwarder;
    record.on_after_stream_event = &on_after_stream_event_forwarder;
    return record;
}

}  // namespace qel::routing
