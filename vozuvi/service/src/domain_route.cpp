// Domain routes: creation from a domain_route element (connections and sessions), start, stop,
// pause, resume and deletion, attachment to the service's discovery thread, and the discovery
// handler that keeps the connections' stream collections and tells the routes.
#include "vozuvi/service/domain_route.h"

#include <cstring>
#include <functional>
#include <string>

#include "entity_support.h"
#include "intrusive_list.h"
#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_routes.h"
#endif

namespace {

using vozuvi_entity::Activity;
using vozuvi_entity::beginStateChange;
using vozuvi_entity::endStateChange;
using vozuvi_entity::notifyResult;
using vozuvi_entity::notifySlot;

#ifdef OSPREL_WITH_CONFIG
// The name points into the configuration itself and is null for a domain route without one, so a
// caller must accept null.
const char *configurationName(const VOZUVIDomainRoute *self)
{
    return self->configuration != nullptr ? self->configuration->name : nullptr;
}
// A missing configuration counts as enabled. Otherwise the enabled flag decides whether creation
// goes straight on to start the domain route.
bool configurationEnabled(const VOZUVIDomainRoute *self)
{
    return self->configuration == nullptr || self->configuration->enabled;
}
// VOZUVIDomainRoute_start uses this to pass over a disabled session without counting it as a
// failure. A session without a configuration is started.
bool sessionConfigurationEnabled(const VOZUVISession *session)
{
    return session->configuration == nullptr || session->configuration->enabled;
}
#else
// Stand-alone variants for builds without the configuration module: there is no name, and nothing
// can be switched off, so the callers need no conditional compilation of their own.
const char *configurationName(const VOZUVIDomainRoute *) { return nullptr; }
bool configurationEnabled(const VOZUVIDomainRoute *) { return true; }
bool sessionConfigurationEnabled(const VOZUVISession *) { return true; }
#endif

// pluginName must not be null, since it is concatenated into a std::string. Both callers replace a
// missing plugin name with an empty string first.
void logAdapterNotFound(const char *pluginName)
{
    std::string text = std::string("adapter ") + pluginName + " not found";
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// The links live in the connection itself, so joining the list allocates nothing. New connections
// go to the tail, so loops from connectionHead, such as the enable loop in start, follow the order
// of the configuration.
void appendConnection(VOZUVIDomainRoute *self, VOZUVIConnection *connection)
{
    vozuvi_list::append(self->connectionHead, self->connectionTail, self->connectionCount, connection, &VOZUVIConnection::previous);
}

// Takes the connection out of the list without releasing it. The caller still has to disable,
// finalise and free it, and must not rely on its links for going on through the list.
void unlinkConnection(VOZUVIDomainRoute *self, VOZUVIConnection *connection)
{
    vozuvi_list::unlink(self->connectionHead, self->connectionTail, self->connectionCount, connection, &VOZUVIConnection::previous);
}

// Sessions are kept in creation order too, which is the order in which they are started, stopped
// and told about streams.
void appendSession(VOZUVIDomainRoute *self, VOZUVISession *session)
{
    vozuvi_list::append(self->sessionHead, self->sessionTail, self->sessionCount, session, &VOZUVISession::previous);
}

// Only removes the links. VOZUVIDomainRoute_deleteSession calls it once the session has been
// finalised, and then frees the memory.
void unlinkSession(VOZUVIDomainRoute *self, VOZUVISession *session)
{
    vozuvi_list::unlink(self->sessionHead, self->sessionTail, self->sessionCount, session, &VOZUVISession::previous);
}

// Makes the domain route visible to searches through the service, such as
// VOZUVIDomainRoute_fromConfiguration. Creation does this after the connections and sessions
// exist, so a half-built route is never found there.
void appendToService(VOZUVIService *service, VOZUVIDomainRoute *route)
{
    vozuvi_list::append(service->domainRouteHead, service->domainRouteTail, service->domainRouteCount, route, &VOZUVIDomainRoute::previous);
}

// Must come before the domain route is freed, or the service's list would keep a pointer to
// released memory.
void unlinkFromService(VOZUVIService *service, VOZUVIDomainRoute *route)
{
    vozuvi_list::unlink(service->domainRouteHead, service->domainRouteTail, service->domainRouteCount, route, &VOZUVIDomainRoute::previous);
}

// Tells the monitoring provider about a new state. It does nothing while monitoring is off,
// because monitoringHandle is null then, or when the provider has no state callback, so callers
// need not check first.
void reportState(VOZUVIDomainRoute *self, DDS_Long state)
{
    VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
    if (self->monitoringOn && provider != nullptr && provider->resourceStateChange != nullptr) {
        provider->resourceStateChange(provider->providerData, state, self->monitoringHandle);
    }
}

// The discovery conditions of a connection that exist (those with a discovery reader after enable).
void forEachCondition(VOZUVIDomainRoute *self, const std::function<void(DDS_Condition *)> &f)
{
    // The order is fixed: connection by connection, the input condition before the output one.
    // VOZUVIService_attachDomainRoute relies on two passes giving the same order when it undoes a
    // partial attachment by position.
    for (VOZUVIConnection *c = self->connectionHead; c != nullptr; c = c->next) {
        if (c->inputDiscoveryCondition != nullptr) {
            f(DDS_CountingCondition_as_condition(c->inputDiscoveryCondition));
        }
        if (c->outputDiscoveryCondition != nullptr) {
            f(DDS_CountingCondition_as_condition(c->outputDiscoveryCondition));
        }
    }
}

// The stream name, type name and connection name may each be null. They are replaced here because
// building a std::string from a null pointer is undefined behaviour.
void traceStream(const QEL_RoutingServiceStreamInfo *info, const VOZUVIConnection *connection)
{
    const char *connectionName = VOZUVIConnection_getName(connection);
    std::string text = std::string("name=") + (info->stream_name != nullptr ? info->stream_name : "NULL") +
                       ", type_name=" + (info->type_info.type_name != nullptr ? info->type_info.type_name : "NULL") +
                       ", connection=" + (connectionName != nullptr ? connectionName : "");
    VOZUVILog_trace(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, text.c_str());
}

// Builds one connection for each connection element and stops at the first failure. Connections
// made before that stay in the list, and the caller's VOZUVIDomainRoute_finalize disposes of them.
// Without the configuration module there is nothing to read, and the result is true.
bool createConnections(VOZUVIDomainRoute *self)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVIPluginManager *manager = self->context->pluginManager;
    for (VOZUVICfgFileAbstractConnection *cfg = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(self->configuration);
         cfg != nullptr; cfg = VOZUVICfgFileDomainRoute_getNextAbstractConnection(cfg)) {
        // An element without a plugin name is looked up under the empty name, so it takes the same
        // path as any other lookup and the log call gets a valid string.
        const char *pluginName = cfg->pluginName != nullptr ? cfg->pluginName : "";
        VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(manager, pluginName);
        if (plugin == nullptr) {
            logAdapterNotFound(pluginName);
            return false;
        }
        void *instance = VOZUVIPlugin_getInstance(plugin);
        if (instance == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "adapter plugin instance");
            return false;
        }
        // The instance is an untyped pointer, so its header's init number is compared before it is
        // cast to the adapter plugin type. A plugin of another class would otherwise be called
        // through the wrong function table.
        if (static_cast<const QEL_RoutingServicePluginHeader *>(instance)->init_number !=
            QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss,
                            "invalid adapter plug-in class; expected class=", "adapter_plugin");
            return false;
        }
        // The kind may be read only when hasConfiguration is set. A plugin without a configuration
        // is treated as not being a Java adapter.
        const DDS_Boolean java =
            plugin->hasConfiguration && plugin->configuration.kind == VOZUVI_PLUGIN_KIND_JAVA_ADAPTER;
        VOZUVIConnection *connection =
            VOZUVIConnection_new(self, cfg, static_cast<QEL_RoutingServiceAdapterPluginExt *>(instance), java);
        if (connection == nullptr) {
            // Prefers the fully qualified element name for the message, then the plain name, then
            // an empty string. The qualified name is owned here and has to be freed after logging.
            char *name = QELXMLUTILSObject_getFullyQualifiedName(cfg->element);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "create domain route connection: ",
                            name != nullptr ? name : (cfg->name != nullptr ? cfg->name : ""));
            DDS_String_free(name);
            return false;
        }
        // From here on the domain route owns the connection, so a later failure in this loop needs
        // no clean-up of its own.
        appendConnection(self, connection);
        // Both conditions share the domain route's single handler.
        // VOZUVIDomainRoute_onConditionTriggered finds out which connection and which direction
        // fired from the condition it is given. A connection may lack either condition.
        if (connection->inputDiscoveryCondition != nullptr) {
            DDS_Condition_set_handler(DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition),
                                      &self->conditionHandler);
        }
        if (connection->outputDiscoveryCondition != nullptr) {
            DDS_Condition_set_handler(DDS_CountingCondition_as_condition(connection->outputDiscoveryCondition),
                                      &self->conditionHandler);
        }
    }
#endif
    return true;
}

// Runs after createConnections, so the connections are already in the list when a session is
// built. The first failure ends the loop, and the sessions created so far are left for
// VOZUVIDomainRoute_finalize to delete.
bool createSessions(VOZUVIDomainRoute *self)
{
#ifdef OSPREL_WITH_CONFIG
    for (void *cfg = VOZUVICfgFileDomainRoute_getFirstSession(self->configuration); cfg != nullptr;
         cfg = VOZUVICfgFileDomainRoute_getNextSession(cfg)) {
        if (VOZUVIDomainRoute_createSession(self, cfg) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "vozuvi session");
            return false;
        }
    }
#endif
    return true;
}

// Releases the structure's memory and nothing else. Whatever the domain route holds, including its
// resource identifier, must have been finalised before, and the route must no longer be in the
// service's list.
void freeDomainRoute(VOZUVIDomainRoute *self) { QELOsapiHeap_freeStructure(self); }

// Pause (pause true) or resume every session; the domain route is detached from the discovery
// thread meanwhile when started.
bool pauseOrResume(VOZUVIService *service, VOZUVIDomainRoute *self, bool pause)
{
    // Despite its name, this holds whether the domain route is started. It is read once, so that
    // the detach here and the attach at the end always come as a pair.
    const bool attached = self->started != 0;
    // With the conditions detached, the discovery thread does not run this route's handler while
    // the sessions change state. If detaching fails, no session has been touched yet.
    if (attached && !VOZUVIService_detachDomainRoute(service, self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "block DomainRoute");
        return false;
    }
    bool ok = true;
    for (VOZUVISession *session = self->sessionHead; session != nullptr; session = session->next) {
        // A stopped session can be neither paused nor resumed, so it fails the call. With sessions
        // A started, B stopped and C started, A is changed, B ends the loop and C is left as it
        // was. A is not changed back.
        if (!session->started) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Session is stopped");
            ok = false;
            break;
        }
        if (!(pause ? VOZUVISession_pause(session) : VOZUVISession_run(session))) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            pause ? "pause session's topic routes" : "resume session's topic routes");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            pause ? "pause domain route" : "resume domain route");
            ok = false;
            break;
        }
    }
    // The conditions are attached again even when a session failed, since the domain route is
    // still started and has to go on receiving discovery events. A failure to attach makes the
    // whole call fail.
    if (attached && !VOZUVIService_attachDomainRoute(service, self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "unblock DomainRoute");
        return false;
    }
    return ok;
}

}  // namespace

extern "C" {

// ---- Creation --------------------------------------------------------------------------------

VOZUVIDomainRoute *VOZUVIService_createDomainRoute(VOZUVIService *service, VOZUVICfgFileDomainRoute *configuration)
{
    // Creation runs in steps: resource identifier, monitoring, connections, sessions, the enabled
    // state, entry into the service's list and, if configured, the start. How much has to be
    // undone depends on the step that failed, which is why the error paths differ.
    if (service == nullptr || configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, service == nullptr ? "service" : "configuration");
        return nullptr;
    }
    VOZUVIDomainRoute *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIDomainRoute)) {
        return nullptr;
    }
    self->configuration = configuration;
    // The identifier is built below the service's own. On failure VOZUVIDomainRoute_finalize is
    // not used, because the context it needs is not set yet, so the identifier and the memory are
    // released directly.
    if (!vozuvi_entity::initializeResourceId(&self->resourceId, &service->resourceId,
                                             VOZUVI_DOMAIN_ROUTE_RESOURCE_COLLECTION, configurationName(self))) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        freeDomainRoute(self);
        return nullptr;
    }
    self->context = &service->context;
    self->service = service;
    VOZUVIServiceContext *context = self->context;
    bool ok = false;
    {
        // The activity is given the address of the resource identifier, so its block ends before
        // the failure path below can finalise that identifier and free the domain route.
        Activity activity(context, &self->resourceId, "CREATE");
        self->listenerContext.entity_kind = QEL_ROUTING_SERVICE_ENTITY_KIND_DOMAIN_ROUTE;
        // The listener's entity name is obtained from the resource identifier, so it must not be
        // used after that identifier is finalised. VOZUVIDomainRoute_finalize clears it first.
        self->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
        notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_create, &self->listenerContext);
        // The handler has to be filled in before createConnections, which passes its address to
        // each discovery condition. The address points into the domain route, so the route must
        // not be moved or freed while a condition can still fire.
        self->conditionHandler.handler_data = self;
        self->conditionHandler.on_condition_triggered = VOZUVIDomainRoute_onConditionTriggered;
        do {
            // Monitoring comes first, ahead of the connections and sessions. It fails creation
            // only if the configuration does not allow an initialisation failure to be ignored.
            if (!VOZUVIDomainRoute_enableMonitoring(self)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
                break;
            }
            if (!createConnections(self) || !createSessions(self)) {
                break;
            }
            ok = true;
        } while (false);
        // The after-create callback follows the before-create one on failure as well, with ok
        // carrying the outcome.
        notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_create, &self->listenerContext, ok);
    }
    if (!ok) {
        // Nothing is started yet, so the finalisation cannot stop half-way.
        VOZUVIDomainRoute_finalize(self);
        freeDomainRoute(self);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "domain route");
        return nullptr;
    }
    beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_ENABLED);
    endStateChange(context, &self->listenerContext, true);
    appendToService(service, self);
    // A domain route that is disabled in its configuration is still created, listed and returned.
    // It stays in the enabled state until VOZUVIService_startDomainRoute is called for it.
    if (configurationEnabled(self) && !VOZUVIService_startDomainRoute(service, self)) {
        // A failed start stopped the domain route again.
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start domain route");
        // By now the domain route is in the service's list, so it has to be unlinked before it is
        // freed. If finalisation fails, it stays linked and allocated, because sessions may still
        // refer to it, and the caller gets null all the same.
        if (VOZUVIDomainRoute_finalize(self)) {
            unlinkFromService(service, self);
            freeDomainRoute(self);
        }
        return nullptr;
    }
    return self;
}

// ---- Discovery-thread attachment ---------------------------------------------------------------

DDS_Boolean VOZUVIService_attachDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    if (service == nullptr || self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The attached flag makes a repeated call succeed without adding the same conditions to the
    // thread a second time.
    if (self->attached) {
        return DDS_BOOLEAN_TRUE;
    }
    // Counts the conditions attached, so that a failure detaches those and only those again.
    size_t attachedCount = 0;
    bool ok = true;
    // forEachCondition cannot be left early, so after the first failure the ok flag turns the
    // remaining calls into no-ops.
    forEachCondition(self, [&](DDS_Condition *condition) {
        if (!ok) {
            return;
        }
        if (VOZUVIServiceDiscoveryThread_attachCondition(&service->discoveryThread, condition) != DDS_RETCODE_OK) {
            ok = false;
            return;
        }
        ++attachedCount;
    });
    if (!ok) {
        size_t index = 0;
        // Walks the conditions in the same order as above and detaches the first attachedCount of
        // them. Say connection A has an input and an output condition and B has an input
        // condition: if B's fails, attachedCount is 2, so indexes 0 and 1, both of A, are detached
        // and index 2 is passed over.
        forEachCondition(self, [&](DDS_Condition *condition) {
            if (index++ < attachedCount) {
                VOZUVIServiceDiscoveryThread_detachCondition(&service->discoveryThread, condition);
            }
        });
        return DDS_BOOLEAN_FALSE;
    }
    self->attached = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_detachDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    if (service == nullptr || self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Nothing to do for a domain route that was never attached. VOZUVIService_startDomainRoute
    // depends on this when it stops a route whose attachment failed.
    if (!self->attached) {
        return DDS_BOOLEAN_TRUE;
    }
    // Every condition is detached even after one failed. A condition that is no longer attached
    // (detached by an earlier, partly failed call) is where it should be: a retry succeeds once
    // the conditions that failed are detached.
    bool ok = true;
    forEachCondition(self, [&](DDS_Condition *condition) {
        const DDS_ReturnCode_t rc = VOZUVIServiceDiscoveryThread_detachCondition(&service->discoveryThread, condition);
        if (rc != DDS_RETCODE_OK && rc != DDS_RETCODE_PRECONDITION_NOT_MET) {
            ok = false;
        }
    });
    // The flag stays set as long as one condition could not be detached. Clearing it would make
    // the next call return at once instead of trying again.
    if (ok) {
        self->attached = DDS_BOOLEAN_FALSE;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// ---- Start and stop --------------------------------------------------------------------------

DDS_Boolean VOZUVIService_startDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    if (service == nullptr || self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "domainRoute" : "service");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    // Starting comes before attaching, because enabling the connections is what gives them their
    // discovery readers and conditions. Attached earlier, those conditions would be missed by
    // forEachCondition.
    if (!VOZUVIDomainRoute_start(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start domain route");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIService_attachDomainRoute(service, self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach domain route");
        // The failed attachment has already detached its conditions and left the attached flag
        // clear, so the detach inside this call returns at once and the sessions and connections
        // are stopped.
        VOZUVIService_stopDomainRoute(service, self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_stopDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    if (service == nullptr || self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "domainRoute" : "service");
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    // Reverse order of the start: the discovery thread must let go of the conditions before the
    // sessions and connections behind them are taken down. If this fails, nothing is stopped and
    // the domain route stays started.
    if (!VOZUVIService_detachDomainRoute(service, self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "detach domain route");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIDomainRoute_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop domain route");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_pauseDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    // pauseOrResume reads the domain route straight away, so null has to be caught here. Pausing
    // acts on the sessions and leaves the route's started flag as it is.
    if (service == nullptr || self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "domainRoute" : "service");
        return DDS_BOOLEAN_FALSE;
    }
    return pauseOrResume(service, self, true) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIService_resumeDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    // Counterpart of pausing: each session is set running again, in the same order and with the
    // same rule that a stopped session fails the call.
    if (service == nullptr || self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "domainRoute" : "service");
        return DDS_BOOLEAN_FALSE;
    }
    return pauseOrResume(service, self, false) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIDomainRoute_start(VOZUVIDomainRoute *self)
{
    // Enables the connections first and then starts the sessions, which work on top of them. The
    // first failure ends both loops through ok. The discovery conditions are not attached here;
    // that is left to VOZUVIService_startDomainRoute.
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIServiceContext *context = self->context;
    bool ok = true;
    {
        Activity activity(context, &self->resourceId, "START");
        beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_STARTED);
        // Set before the work is done, because VOZUVIDomainRoute_stop returns at once for a route
        // that is not started. If this were set at the end, the undo after a failure would do
        // nothing.
        self->started = 1;
        for (VOZUVIConnection *c = self->connectionHead; c != nullptr && ok; c = c->next) {
            if (!VOZUVIConnection_enable(c)) {
                // Clears up whatever the failed enable left behind in this connection. The
                // connections enabled before it are disabled by the stop at the end of this
                // function.
                VOZUVIConnection_disable(c);
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable Connection");
                ok = false;
            }
        }
        for (VOZUVISession *s = self->sessionHead; s != nullptr && ok; s = s->next) {
            // A session disabled in the configuration stays stopped although its domain route is
            // started. Pausing or resuming the domain route later fails when it reaches such a
            // session.
            if (!sessionConfigurationEnabled(s)) {
                continue;
            }
            if (!VOZUVISession_start(s)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start Session");
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start all Sessions");
                ok = false;
            }
        }
        // The provider hears of the started state only after all connections and sessions are up.
        // A failed start is reported through the state-change result, followed by the stop that
        // undoes it.
        if (ok) {
            reportState(self, VOZUVI_ENTITY_STATE_STARTED);
        }
        endStateChange(context, &self->listenerContext, ok);
    }
    if (!ok) {
        // Undo: stop the sessions started so far and disable every connection again.
        VOZUVIDomainRoute_stop(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIDomainRoute_stop(VOZUVIDomainRoute *self)
{
    // Takes down the sessions before the connections, the reverse of the start, because the
    // sessions use the connections' adapters. The caller is expected to have detached the
    // discovery conditions already, since this function does not do so.
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIServiceContext *context = self->context;
    Activity activity(context, &self->resourceId, "STOP");
    beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_STOPPED);
    reportState(self, VOZUVI_ENTITY_STATE_STOPPED);
    bool ok = true;
    // A session whose start failed after its enable still holds session adapters: it is stopped
    // (disabled) too, before the connections go.
    for (VOZUVISession *s = self->sessionHead; s != nullptr; s = s->next) {
        if ((s->started || s->enabled) && !VOZUVISession_stop(s)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop Session");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop sessions");
            ok = false;
            break;
        }
    }
    // Runs only if all sessions could be stopped. After a session failure the connections stay
    // enabled, because that session may still be using them.
    for (VOZUVIConnection *c = self->connectionHead; c != nullptr && ok; c = c->next) {
        if (!VOZUVIConnection_disable(c)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable Connection");
            ok = false;
        }
    }
    // After a failure the domain route still counts as started, so another call does not return
    // early but goes through the sessions and connections again.
    if (ok) {
        self->started = 0;
    }
    endStateChange(context, &self->listenerContext, ok);
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIDomainRoute_isStarted(const VOZUVIDomainRoute *self) { return self != nullptr && self->started != 0; }

// ---- Finalisation ------------------------------------------------------------------------------

DDS_Boolean VOZUVIDomainRoute_finalize(VOZUVIDomainRoute *self)
{
    // Releases everything the domain route holds but not its own memory, and leaves it in the
    // service's list. Both remain the caller's task, and only after a true result.
    if (self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->started) {
        // Same order as VOZUVIService_stopDomainRoute: detach, then stop. If either fails, the
        // function returns before any session or connection is deleted, so the route is still
        // complete.
        if (self->service != nullptr && !VOZUVIService_detachDomainRoute(self->service, self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "detach domain route");
            return DDS_BOOLEAN_FALSE;
        }
        if (!VOZUVIDomainRoute_stop(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop domain route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    VOZUVIServiceContext *context = self->context;
    {
        // The activity and the listener calls use the resource identifier and the entity name, so
        // this block has to end before both are cleared below.
        Activity activity(context, &self->resourceId, "DELETE");
        beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_DISABLED);
        endStateChange(context, &self->listenerContext, true);
        notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_delete, &self->listenerContext);
        reportState(self, VOZUVI_ENTITY_STATE_DISABLED);
        bool sessionsLeft = false;
        // Takes the head each time, since a successful delete unlinks it and the list gets
        // shorter. A session that cannot be deleted would stay at the head, so the loop has to
        // break or it would never end.
        while (self->sessionHead != nullptr) {
            VOZUVISession *first = self->sessionHead;
            if (!VOZUVIDomainRoute_deleteSession(self, first)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "session");
                // A session that could not be deleted keeps its connections' adapters in use.
                sessionsLeft = true;
                break;
            }
        }
        // Returns before any connection is touched. The domain route keeps its remaining sessions,
        // its connections and its identifier, so finalisation can be called again. The
        // after-delete callback is not sent in this case.
        if (sessionsLeft) {
            self->listenerContext.result = DDS_BOOLEAN_FALSE;
            return DDS_BOOLEAN_FALSE;
        }
        while (self->connectionHead != nullptr) {
            VOZUVIConnection *connection = self->connectionHead;
            // The connection is unlinked first, so the list never contains one that is being torn
            // down. It is then disabled, finalised and freed, in that order.
            unlinkConnection(self, connection);
            VOZUVIConnection_disable(connection);
            VOZUVIConnection_finalize(connection);
            QELOsapiHeap_freeStructure(connection);
        }
        VOZUVIMonitoringProvider *provider = context->monitoringProvider;
        // The resource is deleted after the sessions and connections are gone. The handle is
        // cleared with the flag, so nothing can report a state through it afterwards.
        if (self->monitoringOn && provider != nullptr && provider->deleteResource != nullptr) {
            provider->deleteResource(provider->providerData, self->monitoringHandle);
        }
        self->monitoringOn = 0;
        self->monitoringHandle = nullptr;
        notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_delete, &self->listenerContext, true);
    }
    // The name was obtained from the resource identifier, so it is cleared before the identifier
    // is released and cannot be left dangling.
    self->listenerContext.entity_name = nullptr;
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_deleteDomainRoute(VOZUVIService *service, VOZUVIDomainRoute *self)
{
    if (service == nullptr || self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // On failure the domain route stays in the service's list with its memory intact, so the
    // caller may try again. After a true result the pointer is no longer valid.
    if (!VOZUVIDomainRoute_finalize(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    unlinkFromService(service, self);
    freeDomainRoute(self);
    return DDS_BOOLEAN_TRUE;
}

// ---- Sessions ----------------------------------------------------------------------------------

VOZUVISession *VOZUVIDomainRoute_createSession(VOZUVIDomainRoute *self, void *sessionConfiguration)
{
    // The configuration comes as an untyped pointer and is cast to a session element without a
    // check, so the caller must pass exactly that type.
    if (self == nullptr || sessionConfiguration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return nullptr;
    }
    VOZUVISession *session = VOZUVISession_new(self, static_cast<VOZUVICfgFileSession *>(sessionConfiguration));
    if (session == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "vozuvi session");
        return nullptr;
    }
    // The session joins the list only once it is complete. It is not started here;
    // VOZUVIDomainRoute_start does that, so a session added to a route that is already started has
    // to be started separately.
    appendSession(self, session);
    return session;
}

DDS_Boolean VOZUVIDomainRoute_deleteSession(VOZUVIDomainRoute *self, VOZUVISession *session)
{
    if (self == nullptr || session == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "session");
        return DDS_BOOLEAN_FALSE;
    }
    // A running session is stopped before it is finalised. If either step fails, the session stays
    // in the list, still owned by the domain route, and can be deleted by a later call.
    if (session->started && !VOZUVISession_stop(session)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop session");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVISession_finalize(session)) {
        return DDS_BOOLEAN_FALSE;
    }
    unlinkSession(self, session);
    QELOsapiHeap_freeStructure(session);
    return DDS_BOOLEAN_TRUE;
}

// ---- Queries -----------------------------------------------------------------------------------

DDS_Boolean VOZUVIDomainRoute_needsJniSupport(VOZUVIDomainRoute *self)
{
    // Works from the configuration elements rather than the connection list, so the answer does
    // not depend on which connections were created. One Java adapter among them is enough for
    // true.
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    bool java = false;
#ifdef OSPREL_WITH_CONFIG
    for (VOZUVICfgFileAbstractConnection *cfg = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(self->configuration);
         cfg != nullptr; cfg = VOZUVICfgFileDomainRoute_getNextAbstractConnection(cfg)) {
        const char *pluginName = cfg->pluginName != nullptr ? cfg->pluginName : "";
        VOZUVIPlugin *plugin = VOZUVIPluginManager_lookupPluginByName(self->context->pluginManager, pluginName);
        // An unknown adapter ends the search with false, even if an earlier element named a Java
        // adapter. The missing adapter is logged here, as it is in createConnections.
        if (plugin == nullptr) {
            logAdapterNotFound(pluginName);
            return DDS_BOOLEAN_FALSE;
        }
        if (plugin->hasConfiguration && plugin->configuration.kind == VOZUVI_PLUGIN_KIND_JAVA_ADAPTER) {
            java = true;
        }
    }
#endif
    return java ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIDomainRoute_enableMonitoring(VOZUVIDomainRoute *self)
{
    // A true result does not mean that monitoring is on: it is also returned when there was
    // nothing to enable or when a failure may be ignored. Check monitoringOn to know which it is.
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext *context = self->context;
    // These defaults apply when there is no configuration: monitoring is not asked for, so the
    // function returns true before the provider is reached.
    bool enabled = false;
    bool ignoreFailure = true;
#ifdef OSPREL_WITH_CONFIG
    if (self->configuration != nullptr) {
        enabled = self->configuration->entityMonitoring.enabled != 0;
        ignoreFailure = self->configuration->entityMonitoring.ignoreInitializationFailure != 0;
    }
#endif
    if (context->monitoringService == nullptr || !enabled || self->monitoringOn) {
        return DDS_BOOLEAN_TRUE;
    }
    // An existing handle is used again rather than creating a second resource for the same domain
    // route.
    if (self->monitoringHandle != nullptr) {
        self->monitoringOn = 1;
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIMonitoringProvider *provider = context->monitoringProvider;
    if (provider != nullptr && provider->createResource != nullptr) {
#ifdef OSPREL_WITH_CONFIG
        self->monitoringHandle = provider->createResource(provider->providerData, &self->resourceId,
                                                          &self->configuration->entityMonitoring, context,
                                                          self->configuration);
#endif
    }
    // The handle is null if there is no provider, if it cannot create resources, or if creation
    // failed. All three are treated alike, and ignoreInitializationFailure decides whether the
    // caller sees an error.
    if (self->monitoringHandle == nullptr) {
        self->monitoringOn = 0;
        return ignoreFailure ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    self->monitoringOn = 1;
    // Monitoring can be switched on at any time, so the provider is told the present state at
    // once: enabled during creation, started if the domain route is already running. The flag must
    // be set before, or reportState would send nothing.
    reportState(self, self->started ? VOZUVI_ENTITY_STATE_STARTED : VOZUVI_ENTITY_STATE_ENABLED);
    return DDS_BOOLEAN_TRUE;
}

VOZUVIDomainRoute *VOZUVIDomainRoute_fromConfiguration(const VOZUVICfgFileDomainRoute *configuration)
{
#ifdef OSPREL_WITH_CONFIG
    // Finds the service through the configuration's element and then compares addresses, not
    // contents. A copy of a configuration therefore finds nothing, and null is returned when no
    // domain route was created from it.
    VOZUVIService *service = configuration != nullptr ? vozuvi_entity::serviceOfElement(configuration->element) : nullptr;
    for (VOZUVIDomainRoute *r = service != nullptr ? service->domainRouteHead : nullptr; r != nullptr; r = r->next) {
        if (r->configuration == configuration) {
            return r;
        }
    }
#else
    (void)configuration;
#endif
    return nullptr;
}

DDS_Boolean VOZUVIDomainRoute_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileDomainRoute *configuration,
                                                  const void *monitoring, DDS_Boolean validate, DDS_Boolean apply)
{
    // Cleared before any check, so the caller can read it after a failure too. It becomes true in
    // one case only: monitoring was already on and stays on, but the publication period is
    // different.
    if (changed != nullptr) {
        *changed = DDS_BOOLEAN_FALSE;
    }
#ifdef OSPREL_WITH_CONFIG
    if (configuration == nullptr || monitoring == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        configuration == nullptr ? "configuration" : "monitoring");
        return DDS_BOOLEAN_FALSE;
    }
    const auto &next = *static_cast<const VOZUVICfgFileEntityMonitoring *>(monitoring);
    VOZUVIDomainRoute *self = VOZUVIDomainRoute_fromConfiguration(configuration);
    // A change of the historical windows is refused while monitoring is on. When it is off, or
    // when the domain route does not exist, there is nothing running that the new values could
    // conflict with.
    if (validate && self != nullptr && self->monitoringOn &&
        vozuvi_entity::historicalWindowsChange(configuration->entityMonitoring, next)) {
        return DDS_BOOLEAN_FALSE;
    }
    // With validate set and apply clear this is a dry run that changes nothing. The call also
    // succeeds without storing the settings when no domain route belongs to the configuration.
    if (!apply || self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Compared before the assignment below, which overwrites the old period. Afterwards both
    // values would be equal and a change could not be seen.
    const bool periodChanged =
        !vozuvi_entity::samePeriod(configuration->entityMonitoring.statusPublicationPeriod, next.statusPublicationPeriod);
    // Stored before monitoring is enabled, because VOZUVIDomainRoute_enableMonitoring takes its
    // settings from this same configuration object.
    configuration->entityMonitoring = next;
    if (next.enabled) {
        if (!self->monitoringOn) {
            if (!VOZUVIDomainRoute_enableMonitoring(self)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
                return DDS_BOOLEAN_FALSE;
            }
        } else if (periodChanged && changed != nullptr) {
            *changed = DDS_BOOLEAN_TRUE;
        }
    } else if (self->monitoringOn) {
        // Switching off deletes the provider's resource and clears both handle and flag. A later
        // switch-on then creates a new resource with the settings of that time.
        VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
        if (provider != nullptr && provider->deleteResource != nullptr) {
            provider->deleteResource(provider->providerData, self->monitoringHandle);
        }
        self->monitoringHandle = nullptr;
        self->monitoringOn = 0;
    }
    return DDS_BOOLEAN_TRUE;
#else
    (void)configuration;
    (void)monitoring;
    (void)validate;
    (void)apply;
    return DDS_BOOLEAN_FALSE;
#endif
}

VOZUVIConnection *VOZUVIDomainRoute_findConnection(const VOZUVIDomainRoute *self, const char *name)
{
    // Returns the first connection whose name matches exactly, including case. Connections without
    // a name are passed over, since strcmp must not be given null.
    if (self == nullptr || name == nullptr) {
        return nullptr;
    }
    for (VOZUVIConnection *c = self->connectionHead; c != nullptr; c = c->next) {
        const char *connectionName = VOZUVIConnection_getName(c);
        if (connectionName != nullptr && std::strcmp(connectionName, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

VOZUVIConnection *VOZUVIDomainRoute_findConnectionByConfiguration(const VOZUVIDomainRoute *self,
                                                                  const void *configuration)
{
    // Compares the address of the configuration element, so unlike the search by name it cannot
    // confuse two connections with equal names.
    if (self == nullptr || configuration == nullptr) {
        return nullptr;
    }
    for (VOZUVIConnection *c = self->connectionHead; c != nullptr; c = c->next) {
        if (c->configuration == configuration) {
            return c;
        }
    }
    return nullptr;
}

// ---- Discovery handler -------------------------------------------------------------------------

void VOZUVIDomainRoute_onConditionTriggered(void *param, DDS_Condition *condition)
{
    // Called for a discovery condition with the domain route as its parameter. It takes the
    // waiting stream descriptions from the connection's reader, updates the matching stream
    // collection, tells every session about each change and finally returns the loan.
    auto *self = static_cast<VOZUVIDomainRoute *>(param);
    if (self == nullptr || condition == nullptr) {
        return;
    }
    // The connection is carried as the condition's user object, which spares a search through the
    // list when a condition fires.
    auto *connection = static_cast<VOZUVIConnection *>(DDS_CountingCondition_get_user_object(condition));
    if (connection == nullptr) {
        return;
    }
    // Decides the direction for the whole call: the reader, the collection and the flag handed to
    // the sessions all follow from it. A condition that is not the connection's input condition is
    // taken as its output condition.
    const bool input = connection->inputDiscoveryCondition != nullptr &&
                       DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition) == condition;
    VOZUVIBuiltinStreamReader *reader = input ? connection->inputDiscoveryReader : connection->outputDiscoveryReader;
    REDASkiplist *collection = input ? connection->inputStreams : connection->outputStreams;
    VOZUVIServiceContext *context = self->context;
    Activity routeActivity(context, &self->resourceId, nullptr);
    // The count is read before the samples are taken, and exactly this amount is subtracted later.
    // If it is 2 here and a third event arrives during the take, subtracting 2 leaves 1, so that
    // event is not lost.
    const DDS_Long count = DDS_CountingCondition_get_count(condition);
    if (count < 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_GET_TEMPLATE,
                        "counting condition count cannot be negative");
        return;
    }
    // Without a reader there is nothing to take, but the count is still brought down so that the
    // condition does not remain raised for these events.
    if (reader == nullptr) {
        DDS_CountingCondition_decrement(condition, count);
        return;
    }
    QEL_RoutingServiceSample *samples = nullptr;
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    int sampleCount = 0;
    // The take runs inside the connection's EA, and the sessions are told after it has been left.
    // If it cannot be entered, nothing has been taken and the count is left unchanged.
    if (!VOZUVIConnection_enterEA(connection)) {
        return;
    }
    const bool taken = VOZUVIBuiltinStreamReader_take(reader, &samples, &infos, &sampleCount);
    if (!VOZUVIConnection_leaveEA(connection)) {
        // The list handed out still goes back to the adapter.
        if (samples != nullptr) {
            VOZUVIBuiltinStreamReader_returnLoan(reader, samples, infos, sampleCount);
        }
        return;
    }
    // Subtracted even when the take failed, so a reader that keeps failing does not leave its old
    // events counted.
    DDS_CountingCondition_decrement(condition, count);
    if (!taken) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "read");
    }
    // A take that failed part-way may still hand out the descriptions it built: they are handled
    // and the list is given back in every case.
    if (samples == nullptr) {
        return;
    }
    // A null entry is logged and skipped. It must not end the function, because the whole list,
    // with its original sampleCount, has to be returned after the loop.
    for (int i = 0; i < sampleCount; ++i) {
        auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]);
        if (info == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "NULL sample received");
            continue;
        }
        Activity streamActivity(context, &connection->resourceId, info->disposed ? "STREAM_DISPOSED" : "STREAM_DISCOVERED");
        traceStream(info, connection);
        // Reset for each stream, because the listener context belongs to the connection and may
        // still hold the false result of an earlier stream.
        connection->listenerContext.result = DDS_BOOLEAN_TRUE;
        if (context->entityListener.on_before_stream_event != nullptr) {
            context->entityListener.on_before_stream_event(context->entityListener.listener_data,
                                                           &connection->listenerContext, info);
        }
        if (info->disposed) {
            // The removed record no longer belongs to the collection, so this function owns it.
            // The sessions are told while it still exists, and it is deleted once the last of them
            // has returned.
            QEL_RoutingServiceStreamInfo *removed = VOZUVIConnection_removeDiscoveredStream(collection, info);
            if (removed != nullptr) {
                for (VOZUVISession *s = self->sessionHead; s != nullptr; s = s->next) {
                    VOZUVISession_onStreamDisposed(s, connection, removed, input ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
                }
                QEL_RoutingServiceStreamInfo_delete(removed);
            } else {
                // A disposal for a stream that is not in the collection is only a warning: no
                // session is told, and the result seen by the listener stays true.
                VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "stream info not found");
            }
        } else {
            // The sessions get the record returned for the collection rather than info, because
            // info is part of the loan and goes back to the adapter at the end of this function.
            QEL_RoutingServiceStreamInfo *record =
                VOZUVIConnection_assertDiscoveredStream(connection, nullptr, info, collection);
            if (record != nullptr) {
                for (VOZUVISession *s = self->sessionHead; s != nullptr; s = s->next) {
                    VOZUVISession_onStreamDiscovered(s, connection, record, input ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
                }
            } else {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                                input ? "assert discovered stream source" : "assert discovered stream destination");
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "notify stream discovered");
                connection->listenerContext.result = DDS_BOOLEAN_FALSE;
            }
        }
        // Sent for every stream that passed the null check, whether or not it could be handled.
        // The info pointer is still valid here because the loan has not been returned yet.
        if (context->entityListener.on_after_stream_event != nullptr) {
            context->entityListener.on_after_stream_event(context->entityListener.listener_data,
                                                          &connection->listenerContext, info);
        }
    }
    // Has to be the last step: info pointed into these samples throughout the loop, and after this
    // call neither list may be read.
    VOZUVIBuiltinStreamReader_returnLoan(reader, samples, infos, sampleCount);
}

}  // extern "C"
