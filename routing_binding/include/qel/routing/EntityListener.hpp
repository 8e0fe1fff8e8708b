// The class face of the routing engine's entity listener: an object told about the life of the
// engine's entities (creation, state changes, deletion, stream discovery), and the C callbacks
// that hand the engine's events to it.
#ifndef QEL_ROUTING_ENTITY_LISTENER_HPP
#define QEL_ROUTING_ENTITY_LISTENER_HPP

#include <cstdint>
#include <string>

#include "qel/routing/EntityKind.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "vozuvi/serviceLib/routing_service.h"

namespace qel::routing {

// The states an entity changes to (the numbers of the service types' entity states).
enum EntityStateKind : int32_t {
    INVALID_STATE = 0,
    ENABLED = 1,
    DISABLED = 2,
    STARTED = 3,
    STOPPED = 4,
    RUNNING = 5,
    PAUSED = 6
};

class QEL_ROUTING_BINDING_API EntityListener {
public:
    // One event, built from the engine's context for the length of one call.
    struct Context {
        EntityKind kind = ROUTING_SERVICE;
        std::string name;  // the engine's full name of the entity
        EntityStateKind state = INVALID_STATE;
        bool result = false;
        // Identifies the event's entity: the engine reuses one context per entity, and calls the
        // after-callback on the thread of the matching before-callback.
        const void *native = nullptr;
    };

    virtual ~EntityListener();
    virtual void on_before_create(Context &context) = 0;
    virtual void on_after_create(Context &context) = 0;
    virtual void on_before_state_change(Context &context) = 0;
    virtual void on_after_state_change(Context &context) = 0;
    virtual void on_before_delete(Context &context) = 0;
    virtual void on_after_delete(Context &context) = 0;
    virtual void on_before_stream_event(Context &context, const StreamInfo &stream_info) = 0;
    virtual void on_after_stream_event(Context &context, const StreamInfo &stream_info) = 0;
};

// The engine's callbacks; the listener data is an EntityListener. Every exception stays inside:
// it is logged under the callback's name and the engine goes on.
class QEL_ROUTING_BINDING_API EntityListenerForwarder {
public:
    static void on_before_create_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context);
    static void on_after_create_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context);
    static void on_before_state_change_forwarder(void *listener,
                                                 const QEL_RoutingServiceEntityListenerContext *context);
    static void on_after_state_change_forwarder(void *listener,
                                                const QEL_RoutingServiceEntityListenerContext *context);
    static void on_before_delete_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context);
    static void on_after_delete_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context);
    static void on_before_stream_event_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context,
                                                 const QEL_RoutingServiceStreamInfo *stream_info);
    static void on_after_stream_event_forwarder(void *listener, const QEL_RoutingServiceEntityListenerContext *context,
                                                const QEL_RoutingServiceStreamInfo *stream_info);

    // The engine's listener record for `listener`, the callbacks in the engine's order.
    static QEL_RoutingServiceEntityListener record(EntityListener &listener);
};

}  // namespace qel::routing

#endif
