// The class face of one routing service instance: the engine's handle and the class plug-ins
// attached to it.
#ifndef QEL_ROUTING_ROUTING_SERVICE_IMPL_HPP
#define QEL_ROUTING_ROUTING_SERVICE_IMPL_HPP

#include <string>
#include <vector>

#include "qel/routing/adapter/AdapterPlugin.hpp"
#include "qel/routing/processor/ProcessorPlugin.hpp"
#include "vozuvi/serviceLib/routing_service.h"

namespace qel::routing {

namespace detail {

// What a program gives a service so that the service can ask it to shut down: the engine's hook
// record, whose callback calls shutdown() of this object on the engine's thread. An exception
// thrown by shutdown() is logged and stops there.
class QEL_ROUTING_BINDING_API AbstractShutdownHookForwarder {
public:
    AbstractShutdownHookForwarder();
    virtual ~AbstractShutdownHookForwarder();
    AbstractShutdownHookForwarder(const AbstractShutdownHookForwarder &) = delete;
    AbstractShutdownHookForwarder &operator=(const AbstractShutdownHookForwarder &) = delete;

    virtual void shutdown() = 0;
    const QEL_RoutingServiceRemoteShutdownHook &hook() const { return hook_; }

private:
    QEL_RoutingServiceRemoteShutdownHook hook_{};
};

}  // namespace detail

// Owns the engine handle and every plug-in attached through it. The engine forgets its plug-ins
// when it stops, so start() attaches them again; the plug-ins are destroyed only after the
// engine has been deleted, once each.
class QEL_ROUTING_BINDING_API RoutingServiceImpl {
public:
    // Takes the handle (null is refused with dds::core::InvalidArgumentError).
    explicit RoutingServiceImpl(QEL_RoutingService *native);
    RoutingServiceImpl(const RoutingServiceImpl &) = delete;
    RoutingServiceImpl &operator=(const RoutingServiceImpl &) = delete;
    ~RoutingServiceImpl();

    QEL_RoutingService *native() const { return native_; }

    // Registers a class plug-in under `name`; legal only while the service is stopped. On
    // success the service owns the plug-in; on failure (dds::core::Error "failed to attach
    // native adapter" / "failed to attach native processor") it stays the caller's.
    void attach_adapter_plugin(adapter::AdapterPlugin *plugin, const std::string &name);
    void attach_processor_plugin(processor::ProcessorPlugin *plugin, const std::string &name);

    // Start attaches again the plug-ins a previous stop removed from the engine.
    bool start();
    bool stop();

private:
    struct Attached {
        std::string name;
        QEL_RoutingServiceAdapterPluginExt *adapter = nullptr;
        QEL_RoutingServiceProcessorPlugin *processor = nullptr;
    };
    bool attach(const Attached &plugin);
    // Attaches again what a stop removed from the engine.
    bool reattach();

    QEL_RoutingService *native_;
    std::vector<Attached> plugins_;
    bool detached_ = false;  // the engine stopped since the plug-ins were last attached
};

}  // namespace qel::routing

#endif
