// Attaching class plug-ins to the engine and owning them across stops and starts; the shutdown
// hook forwarder.
#include "qel/routing/RoutingServiceImpl.hpp"

#include <exception>

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"

namespace qel::routing {

// Takes over the handle, which the destructor deletes, so the caller must not delete it as well.
RoutingServiceImpl::RoutingServiceImpl(QEL_RoutingService *native) : native_(native)
{
    if (native_ == nullptr) {
        throw dds::core::InvalidArgumentError("null routing service handle");
    }
}

RoutingServiceImpl::~RoutingServiceImpl()
{
    QEL_RoutingService_delete(native_);
    // The engine no longer refers to the tables: each plug-in goes exactly once.
    for (Attached &plugin : plugins_) {
        // An entry has either an adapter or a processor table, the other pointer being null. The
        // entry reaches its plug-in object through user_object, so the object is deleted before
        // the table is freed.
        if (plugin.adapter != nullptr) {
            delete static_cast<adapter::AdapterPlugin *>(plugin.adapter->user_object);
            adapter::detail::free_adapter_plugin_table(plugin.adapter);
        }
        if (plugin.processor != nullptr) {
            delete static_cast<processor::ProcessorPlugin *>(plugin.processor->user_object);
            processor::detail::free_processor_plugin_table(plugin.processor);
        }
    }
}

bool RoutingServiceImpl::attach(const Attached &plugin)
{
    if (plugin.adapter != nullptr) {
        return QEL_RoutingService_attach_adapter_plugin(native_, plugin.adapter, plugin.name.c_str());
    }
    return QEL_RoutingService_attach_processor_plugin(native_, plugin.processor, plugin.name.c_str());
}

void RoutingServiceImpl::attach_adapter_plugin(adapter::AdapterPlugin *plugin, const std::string &name)
{
    Attached entry{name, adapter::detail::make_adapter_plugin_table(plugin), nullptr};
    // Earlier plug-ins go back in before the new one, which keeps the order of plugins_. On
    // failure only the table is freed and no entry is stored: the plug-in object stays with the
    // caller, and passes to this object at the push_back.
    if (!reattach() || !attach(entry)) {
        adapter::detail::free_adapter_plugin_table(entry.adapter);
        throw dds::core::Error("failed to attach native adapter");
    }
    plugins_.push_back(entry);
}

void RoutingServiceImpl::attach_processor_plugin(processor::ProcessorPlugin *plugin, const std::string &name)
{
    Attached entry{name, nullptr, processor::detail::make_processor_plugin_table(plugin)};
    if (!reattach() || !attach(entry)) {
        processor::detail::free_processor_plugin_table(entry.processor);
        throw dds::core::Error("failed to attach native processor");
    }
    plugins_.push_back(entry);
}

bool RoutingServiceImpl::reattach()
{
    // Set by stop() and cleared once the whole list has been accepted, so a later start() or
    // attach does not attach the same tables twice.
    if (detached_) {
        for (const Attached &plugin : plugins_) {
            if (!attach(plugin)) {
                return false;
            }
        }
        detached_ = false;
    }
    return true;
}

bool RoutingServiceImpl::start() { return reattach() && QEL_RoutingService_start(native_); }

bool RoutingServiceImpl::stop()
{
    // Read before the stop, since afterwards it could not tell whether the service had been
    // running. Stopping an idle service leaves detached_ as it was.
    const bool was_started = QEL_RoutingService_is_started(native_);
    const bool stopped = QEL_RoutingService_stop(native_);
    if (was_started) {
        detached_ = true;
    }
    return stopped;
}

namespace detail {

AbstractShutdownHookForwarder::AbstractShutdownHookForwarder()
{
    // The C callback gets this pointer back, so the object must keep its address while the hook is
    // in use.
    hook_.hook_data = this;
    // A lambda without captures converts to a plain function pointer. Exceptions are logged and
    // dropped here because none may unwind into the C caller.
    hook_.shutdown = [](void *data) {
        try {
            static_cast<AbstractShutdownHookForwarder *>(data)->shutdown();
        } catch (const std::exception &e) {
            QEL_RECORDING_LOG(2, "shutdown", QEL_LOG_ANY_s, e.what());
        } catch (...) {
            QEL_RECORDING_LOG(2, "shutdown", QEL_LOG_UNEXPECTED_EXCEPTION);
        }
    };
}

AbstractShutdownHookForwarder::~AbstractShutdownHookForwarder() = default;

}  // namespace detail
}  // namespace qel::routing
