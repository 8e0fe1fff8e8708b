// The processor wrapper: finds a route's processor plug-in, creates and deletes its processor
// with the route, delivers route events and property updates, and reports plug-in errors.
#include "vozuvi/service/processor.h"

#include <cstdio>
#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/plugin_manager.h"


namespace {

// Wraps one processor object from a plug-in and ties its lifetime to a route. Initializing
// resolves and checks the plug-in's function table but creates nothing; enabling makes the
// processor, after which events can be delivered until it is disabled or finalized. Plug-in
// callbacks report failure through the single environment held in the wrapper, so each call here
// clears it, invokes the callback, then tests it. The wrapper and its configuration point at each
// other, and finalizing breaks that link.
#define PROC_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

const QELLogMessageTemplate kProcessorCreated_s = {0x021C0311, "Processor created from plugin=%s\n"};

// The environment is reused from call to call, so without this reset an old error would make the
// next successful callback look failed. Emptying the message needs only its first byte set.
void clearEnvironment(VOZUVIProcessor *self)
{
    self->env.error_kind = QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR;
    self->env.native_code = 0;
    self->env.error_message[0] = '\0';
}

// The error kind alone decides; the native code and message are not consulted. The event, update
// and delete callbacks have no result that is checked, so this is how their failure is noticed.
bool hasError(const VOZUVIProcessor *self)
{
    return self->env.error_kind != QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR;
}

// Logs the plug-in error in the environment; a fatal one also stops the service.
void report(VOZUVIProcessor *self)
{
    VOZUVIServiceContext_reportPluginError(self->context, &VOZUVI_LOG_PROCESSOR_ERROR_sds, self->pluginName, &self->env);
}

// Deletes a processor object that must not be kept, with a scratch environment so that the
// wrapper's environment keeps the error that caused the deletion.
void discardProcessor(VOZUVIProcessor *self, QEL_RoutingServiceProcessor *processor)
{
    QEL_RoutingServiceEnvironment scratch;
    VOZUVIServiceContext_initializeEnvironment(self->context, &scratch);
    self->plugin->delete_processor(self->plugin->user_object, processor, self->route, &scratch);
    VOZUVIServiceContext_reportPluginError(self->context, &VOZUVI_LOG_PROCESSOR_ERROR_sds, self->pluginName, &scratch);
}

}  // namespace

extern "C" {

// Binds the wrapper to its plug-in table without creating a processor. The route is not checked
// for null, while the other three arguments are required.
DDS_Boolean VOZUVIProcessor_initialize(VOZUVIProcessor *self, QEL_RoutingServiceRouteImpl *route,
                                       VOZUVICfgFileProcessor *configuration, VOZUVIServiceContext *context)
{
    if (self == nullptr || configuration == nullptr || context == nullptr) {
        PROC_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : (configuration == nullptr ? "configuration" : "context"));
        return DDS_BOOLEAN_FALSE;
    }
    // Null plugin and processor pointers mark the wrapper as not ready and not enabled, which the
    // later calls test. Running this on a wrapper that still holds a processor would lose that
    // pointer without deleting it.
    std::memset(self, 0, sizeof(*self));
    VOZUVIServiceContext_initializeEnvironment(context, &self->env);
    self->context = context;
    self->configuration = configuration;
    // The back link is set before the plug-in lookup, so the failure branch below has to clear it
    // again; otherwise the configuration would point at a wrapper that VOZUVIProcessor_new frees.
    configuration->processor = self;
    self->route = route;
    self->pluginName = configuration->pluginName != nullptr ? configuration->pluginName : "";

    bool ok = false;
    // Runs once; each failed check breaks out with ok still false, so all failures share the
    // cleanup after the loop.
    do {
        VOZUVIPlugin *plugin = context->pluginManager != nullptr
                                       ? VOZUVIPluginManager_lookupPluginByName(context->pluginManager, self->pluginName)
                                       : nullptr;
        if (plugin == nullptr) {
            char text[512];
            // The prefix takes 18 characters and the terminator one, so names of up to 493
            // characters fit whole and longer ones are cut.
            std::snprintf(text, sizeof(text), "Processor plugin: %s", self->pluginName);
            PROC_ERROR(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, text);
            break;
        }
        auto *table = static_cast<QEL_RoutingServiceProcessorPlugin *>(VOZUVIPlugin_getInstance(plugin));
        if (table == nullptr) {
            PROC_ERROR(&QEL_LOG_GET_FAILURE_s, "ProcessorPlugin instance");
            break;
        }
        // Tested before the function pointers are looked at, so a table carrying another number is
        // refused without relying on its other members.
        if (table->init_number != QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER) {
            PROC_ERROR(&QEL_LOG_GET_FAILURE_s, "ProcessorPlugin (invalid init number)");
            break;
        }
        if (table->create_processor == nullptr) {
            PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "create_processor not defined");
            break;
        }
        if (table->delete_processor == nullptr) {
            PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "delete_processor not defined");
            break;
        }
        // Stored only after every check has passed, so a non-null plugin means that both the
        // create and delete functions exist and can be called without another test.
        self->plugin = table;
        ok = true;
    } while (false);
    if (!ok) {
        configuration->processor = nullptr;
        self->configuration = nullptr;
        self->route = nullptr;
        PROC_ERROR(&QEL_LOG_INIT_FAILURE_s, "Processor");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns a wrapper that is initialized but not yet enabled, or null with nothing left allocated.
// The caller releases it with VOZUVIProcessor_delete.
VOZUVIProcessor *VOZUVIProcessor_new(QEL_RoutingServiceRouteImpl *route, VOZUVICfgFileProcessor *configuration,
                                     VOZUVIServiceContext *context)
{
    VOZUVIProcessor *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIProcessor)) {
        PROC_ERROR(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "Processor");
        return nullptr;
    }
    if (!VOZUVIProcessor_initialize(self, route, configuration, context)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVIProcessor_enable(VOZUVIProcessor *self)
{
    if (self == nullptr || self->plugin == nullptr) {
        PROC_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Enabling twice keeps the existing processor and succeeds, so no second one is created.
    if (self->processor != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    clearEnvironment(self);
    QEL_RoutingServiceProcessor *processor = self->plugin->create_processor(
            self->plugin->user_object, self->route, &self->configuration->properties, &self->env);
    // An error outweighs a returned object: even a non-null processor is deleted. The error is
    // reported first, and the deletion uses its own environment.
    if (hasError(self)) {
        report(self);
        if (processor != nullptr) {
            discardProcessor(self, processor);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // Null without an error is also a failure; an error is filled in so that it goes through the
    // same report as one raised by the plug-in.
    if (processor == nullptr) {
        QEL_RoutingServiceEnvironment_set_error(&self->env, "Function returned NULL");
        report(self);
        return DDS_BOOLEAN_FALSE;
    }
    // Checked once here, which lets VOZUVIProcessor_onRouteEvent call the function without testing
    // it. The update function is optional and is tested only when an update arrives.
    if (processor->on_route_event == nullptr) {
        // Never keep a processor that cannot receive events.
        PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "on_route_event not defined");
        discardProcessor(self, processor);
        return DDS_BOOLEAN_FALSE;
    }
    self->processor = processor;
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &kProcessorCreated_s, self->pluginName);
    return DDS_BOOLEAN_TRUE;
}

// Deletes the processor but keeps plug-in, route and configuration, so the wrapper can be enabled
// again with a new processor.
DDS_Boolean VOZUVIProcessor_disable(VOZUVIProcessor *self)
{
    if (self == nullptr) {
        PROC_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->processor == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    clearEnvironment(self);
    QEL_RoutingServiceProcessor *processor = self->processor;
    // Detached before the callback, so a deletion that reports an error is not tried again: this
    // call returns false, and a repeated one finds no processor and returns true.
    self->processor = nullptr;
    self->plugin->delete_processor(self->plugin->user_object, processor, self->route, &self->env);
    if (hasError(self)) {
        report(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Passes one event to the plug-in synchronously. An error makes this call return false but leaves
// the processor enabled for later events.
DDS_Boolean VOZUVIProcessor_onRouteEvent(VOZUVIProcessor *self, QEL_RoutingServiceRouteEventImpl *event)
{
    if (self == nullptr || event == nullptr) {
        PROC_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "event");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->processor == nullptr) {
        PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "processor not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    clearEnvironment(self);
    self->processor->on_route_event(self->processor->user_object, event, &self->env);
    if (hasError(self)) {
        report(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcessor_update(VOZUVIProcessor *self, VOZUVICfgFileProcessor *newConfiguration)
{
    if (self == nullptr || newConfiguration == nullptr || self->configuration == nullptr) {
        PROC_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    // A null name means no change. With "A" in use, a new "A" or null passes, while "B" is refused
    // before anything is modified.
    if (newConfiguration->pluginName != nullptr && std::strcmp(newConfiguration->pluginName, self->pluginName) != 0) {
        PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "changing the plug-in type is not allowed");
        return DDS_BOOLEAN_FALSE;
    }
    // Without a processor only the stored configuration changes, and the next enable reads its
    // properties from there.
    if (self->processor != nullptr) {
        if (self->processor->update == nullptr) {
            PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "update not defined");
            return DDS_BOOLEAN_FALSE;
        }
        clearEnvironment(self);
        // The plug-in gets the new properties before the stored configuration is touched, so when
        // it rejects them the old configuration stays in place.
        self->processor->update(self->processor->user_object, &newConfiguration->properties, &self->env);
        if (hasError(self)) {
            report(self);
            return DDS_BOOLEAN_FALSE;
        }
    }
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    if (!VOZUVICfgFileProcessor_update(&changed, self->configuration, newConfiguration)) {
        PROC_ERROR(&QEL_LOG_ANY_FAILURE_s, "replace properties");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Also serves wrappers that were never enabled. Afterwards the pointers it tests are null, so a
// second call does nothing.
void VOZUVIProcessor_finalize(VOZUVIProcessor *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->configuration != nullptr) {
        // Writes through the configuration, which must therefore still exist when the wrapper is
        // finalized.
        self->configuration->processor = nullptr;
    }
    self->route = nullptr;
    if (self->processor != nullptr && self->plugin != nullptr) {
        clearEnvironment(self);
        QEL_RoutingServiceProcessor *processor = self->processor;
        self->processor = nullptr;
        // The plug-in receives a null route here, unlike in VOZUVIProcessor_disable. Disable the
        // wrapper first if delete_processor needs the route.
        self->plugin->delete_processor(self->plugin->user_object, processor, nullptr, &self->env);
        if (hasError(self)) {
            report(self);
        }
    }
    self->plugin = nullptr;
    self->configuration = nullptr;
}

void VOZUVIProcessor_delete(VOZUVIProcessor *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIProcessor_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

}  // extern "C"
