// The exported service functions: argument checks, then the service object's operations.
#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"
#include "vozuvi/serviceLib/routing_service.h"

// Exposes the service object to callers through a plain C interface: a small heap-allocated handle
// holds the pointer to it. The two creation functions meet in the description form, which builds
// the handle first and the service second. The other exported operations validate the handle and
// their arguments, log what is wrong, and only then forward to the service object. Attaching
// plug-ins is further limited to a stopped service, so a caller creates, attaches, starts, stops
// and finally deletes. Deleting ends both the service object and the handle.
struct QEL_RoutingService {
    VOZUVIService *service;
};

extern "C" {

namespace {

// A handle is usable only with both pointers set; the null test on self comes first because the
// second test dereferences it.
bool checkSelf(const QEL_RoutingService *self)
{
    if (self == nullptr || self->service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter self");
        return false;
    }
    return true;
}

// The checks every attach function makes, in order, after the plug-in object's own.
bool checkAttach(QEL_RoutingService *self, const void *object, const char *objectParameter, const char *pluginName)
{
    // Must come first: the started test below dereferences self->service.
    if (!checkSelf(self)) {
        return false;
    }
    if (object == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "bad parameter ", objectParameter);
        return false;
    }
    // An empty name is refused just like a null one, and the null test guards the read of the
    // first character.
    if (pluginName == nullptr || pluginName[0] == '\0') {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter plugin_name");
        return false;
    }
    // The answer holds only at this moment. No lock is taken here, so a start on another thread
    // could follow the test before the plug-in is attached.
    if (VOZUVIService_isStarted(self->service)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service not in stopped state");
        return false;
    }
    return true;
}

}  // namespace

// Returns a handle the caller must release with QEL_RoutingService_delete, or null. A failure
// after the handle is allocated gives it back first, so a null result leaves nothing for the
// caller to free.
QEL_RoutingService *QEL_RoutingService_new_from_description(const QEL_RoutingServiceDescription *description)
{
    if (description == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter description");
        return nullptr;
    }
    if (description->property == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter description::property");
        return nullptr;
    }
    QEL_RoutingService *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct QEL_RoutingService)) {
        return nullptr;
    }
    self->service = VOZUVIService_newWithDescription(description);
    // The handle must not escape without a service, since checkSelf would then reject it even in
    // delete and its memory could not be released.
    if (self->service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "routing service");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

QEL_RoutingService *QEL_RoutingService_new(const QEL_RoutingServiceProperty *property)
{
    if (property == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter property");
        return nullptr;
    }
    // The initialiser is positional and must follow the field order of the description. The record
    // lives on this stack frame, so its address is valid only during the call below.
    QEL_RoutingServiceDescription description = {property, nullptr, nullptr, DDS_BOOLEAN_TRUE,
                                                 QEL_ROUTING_SERVICE_KIND_ROUTING_SERVICE};
    return QEL_RoutingService_new_from_description(&description);
}

DDS_Boolean QEL_RoutingService_start(QEL_RoutingService *self)
{
    if (!checkSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIService_start(self->service)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start routing service");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_RoutingService_stop(QEL_RoutingService *self)
{
    if (!checkSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIService_stop(self->service)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop routing service");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// A null handle is logged and otherwise ignored. After this call the handle is dangling; checkSelf
// cannot detect that, so callers must drop their copy.
void QEL_RoutingService_delete(QEL_RoutingService *self)
{
    if (!checkSelf(self)) {
        return;
    }
    // The service goes before the handle, because the handle holds the pointer needed to reach it.
    VOZUVIService_delete(self->service);
    self->service = nullptr;
    QELOsapiHeap_freeStructure(self);
}

// False means either a stopped service or a bad handle; only the latter also logs an error here.
DDS_Boolean QEL_RoutingService_is_started(QEL_RoutingService *self)
{
    if (!checkSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_isStarted(self->service);
}

DDS_Boolean QEL_RoutingService_attach_adapter_plugin(QEL_RoutingService *self,
                                                     QEL_RoutingServiceAdapterPluginExt *adapter,
                                                     const char *plugin_name)
{
    if (!checkAttach(self, adapter, "adapter", plugin_name)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_attachAdapterPlugin(self->service, adapter, plugin_name);
}

DDS_Boolean QEL_RoutingService_attach_processor_plugin(QEL_RoutingService *self,
                                                       QEL_RoutingServiceProcessorPlugin *processor_plugin,
                                                       const char *plugin_name)
{
    if (!checkAttach(self, processor_plugin, "processor_plugin", plugin_name)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_attachProcessorPlugin(self->service, processor_plugin, plugin_name);
}

DDS_Boolean QEL_RoutingService_attach_transformation_plugin(QEL_RoutingService *self,
                                                            QEL_RoutingServiceTransformationPlugin *plugin,
                                                            const char *plugin_name)
{
    if (!checkAttach(self, plugin, "plugin", plugin_name)) {
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_attachProcessorPlugin(self->service, plugin, plugin_name);
}

// Unlike the attach functions, this makes no started test of its own. A hook record whose shutdown
// function is null is refused like a null record.
DDS_Boolean QEL_RoutingService_set_remote_shutdown_hook(QEL_RoutingService *self,
                                                        const QEL_RoutingServiceRemoteShutdownHook *hook)
{
    if (!checkSelf(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (hook == nullptr || hook->shutdown == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter shutdown_hook");
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVIService_setRemoteShutdownHook(self->service, hook);
}

// Skips checkSelf, so a null handle gives null without logging. The handle keeps ownership of the
// result, which must not be used after the handle is deleted.
VOZUVIService *VOZUVIService_fromHandle(QEL_RoutingService *self) { return self != nullptr ? self->service : nullptr; }

}  // extern "C"



