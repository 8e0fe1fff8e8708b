// Auto topic routes: construction, enable and disable, matching of discovered streams against the
// first input or output and its name filters, the collection of generated routes, configuration
// update and monitoring, finalisation.
#include "vozuvi/service/auto_topic_route.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "entity_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/service/topic_route_update.h"

// The generated routes of an auto route by stream name (their first input's), and the node of each
// in the collection. A route without an input stream name compares equal to every route in the
// collection; while one is there, finding by name walks the collection as its order implies.
struct VOZUVIAutoTopicRouteIndex {
    // Lets a route be removed or stepped from without walking the collection. The fields are
    // filled when the route is added and not refreshed afterwards.
    struct Entry {
        // The route's place in the skip list, handed to removeNode and getNext.
        REDASkiplistNode *node;
        // False for a route without an input stream port. An input whose stream name is unset
        // still counts as named, under the empty name.
        bool named;
        std::string streamName;  // as it was when the route was added
    };
    // Holds the named routes. It answers a find by itself as long as withoutName is zero.
    std::unordered_map<std::string, VOZUVITopicRoute *> byStreamName;
    // Keyed by the route's address, so a lookup never reads the route itself. Named and unnamed
    // routes are both entered here.
    std::unordered_map<const VOZUVITopicRoute *, Entry> routes;
    // Number of entries with named false. Above zero, byStreamName no longer gives the same answer
    // as the ordered collection, so findTopicRoute walks instead.
    size_t withoutName = 0;
};

namespace {

// These values go to the listener context and to the monitoring provider alike. Enabling passes
// through 1 and then 3, disabling through 4 and then 2.
constexpr DDS_Long kStateEnabled = 1;
constexpr DDS_Long kStateDisabled = 2;
constexpr DDS_Long kStateStarted = 3;
constexpr DDS_Long kStateStopped = 4;

// The configuration objects carry no pointer to the engine objects built from them, so the link
// from an auto route configuration to its running auto route is kept here.
std::mutex g_registryMutex;
// The map is built on first use, so it does not depend on the order in which static objects of
// different translation units are initialised. Callers hold g_registryMutex while they use the
// returned reference.
std::unordered_map<const void *, VOZUVIAutoTopicRoute *> &registry()
{
    static std::unordered_map<const void *, VOZUVIAutoTopicRoute *> map;
    return map;
}

// A second auto route built from the same configuration replaces the first one's entry, because
// the assignment overwrites.
void registerAutoRoute(const VOZUVICfgFileAutoTopicRoute *configuration, VOZUVIAutoTopicRoute *self)
{
    std::lock_guard<std::mutex> guard(g_registryMutex);
    registry()[configuration] = self;
}

// Erases the entry only while it still names this object. If A and then B were registered for one
// configuration, tearing down A finds B there and leaves it, so B can still be found.
void unregisterAutoRoute(const VOZUVICfgFileAutoTopicRoute *configuration, const VOZUVIAutoTopicRoute *self)
{
    std::lock_guard<std::mutex> guard(g_registryMutex);
    auto it = registry().find(configuration);
    if (it != registry().end() && it->second == self) {
        registry().erase(it);
    }
}

// Does nothing when the listener has no such callback or the auto route has no context. The
// callback receives listenerContext, so its state and result must be set before this call.
void notify(const VOZUVIAutoTopicRoute *self, QEL_RoutingServiceEntityListener_EntityCallback callback)
{
    if (callback != nullptr && self->context != nullptr) {
        callback(self->context->entityListener.listener_data, &self->listenerContext);
    }
}

// Gives an empty listener when there is no context, so callers can read a callback member without
// testing for null; notify then skips the null callback.
const QEL_RoutingServiceEntityListener *listenerOf(const VOZUVIAutoTopicRoute *self)
{
    static const QEL_RoutingServiceEntityListener none{};
    return self->context != nullptr ? &self->context->entityListener : &none;
}

// Pushes the auto route's resource and a verb onto the thread's activity context when the service
// asks for it; pops on destruction.
class Activity {
public:
    Activity(VOZUVIAutoTopicRoute *self, const char *verb)
    {
        if (self->context != nullptr && self->context->activityContextEnabled) {
            const char *resource = VOZUVIServiceAdvlog_getResourceFormatKind() == 0
                                       ? RODIDAVEResourceIdentifier_to_string(&self->resourceId)
                                       : RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
            // Remembers whether the push succeeded, since the destructor may pop only what was
            // really pushed.
            pushed_ = QELOsapiActivityContext_enterResourceAndVerb(resource != nullptr ? resource : "", verb) != 0;
        }
    }
    ~Activity()
    {
        if (pushed_) {
            // Two entries are removed because the constructor pushed two, the resource and the
            // verb.
            QELOsapiActivityContext_leave(2);
        }
    }
    // A copy would pop the same two entries a second time, so copying is ruled out.
    Activity(const Activity &) = delete;
    Activity &operator=(const Activity &) = delete;
    bool pushed() const { return pushed_; }

private:
    bool pushed_ = false;
};

// Has no effect until monitoringEnabled is set, which is why enableMonitoring calls the provider
// directly for an observable it has just created. A provider failure is logged and does not stop
// the state change.
void reportState(VOZUVIAutoTopicRoute *self, DDS_Long state)
{
    if (self->monitoringEnabled && self->context != nullptr && self->context->monitoringProvider != nullptr &&
        self->context->monitoringProvider->resourceStateChange != nullptr) {
        VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
        if (!provider->resourceStateChange(provider->providerData, state, self->monitoringHandle)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "report state to monitoring");
        }
    }
}

// Clears the handle and the flag even when the provider reports a failure or is absent. A later
// enableMonitoring therefore starts again with a new resource and does not reuse the old handle.
void deleteObservable(VOZUVIAutoTopicRoute *self)
{
    VOZUVIMonitoringProvider *provider = self->context != nullptr ? self->context->monitoringProvider : nullptr;
    if (provider != nullptr && provider->deleteResource != nullptr && self->monitoringHandle != nullptr &&
        !provider->deleteResource(provider->providerData, self->monitoringHandle)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "monitoring resource");
    }
    self->monitoringHandle = nullptr;
    self->monitoringEnabled = 0;
}

// Gives null for a missing configuration, for a direction without a port, and for a port that is
// not of the auto route kind. The kind must be tested before the cast, because it tells which
// structure the port really is.
VOZUVICfgFileAutoRouteStreamPort *firstPort(const VOZUVICfgFileAutoTopicRoute *configuration, bool input)
{
    if (configuration == nullptr) {
        return nullptr;
    }
    VOZUVICfgFileStreamPort *port = input ? VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&configuration->parent)
                                          : VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&configuration->parent);
    if (port == nullptr || port->kind != VOZUVI_XML_STREAM_PORT_KIND_AUTO_ROUTE) {
        return nullptr;
    }
    return reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(port);
}

// The stream name of a route's first input, or null for a route without inputs.
const char *firstInputStreamName(const VOZUVITopicRoute *route)
{
    // Null and the empty string mean different things to the callers. Null says that there is no
    // input to name the route by, and compares equal to everything; the empty string is an
    // ordinary name that sorts before the others.
    if (route == nullptr || route->configuration == nullptr) {
        return nullptr;
    }
    VOZUVICfgFileStreamPort *port =
        VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->configuration->parent);
    if (port == nullptr || port->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        return nullptr;
    }
    const char *name = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(port)->streamName;
    return name != nullptr ? name : "";
}

// The stream and type names a generated route was made for (its first input's, else its first
// output's).
const char *routeStreamNames(const VOZUVITopicRoute *route, const char **typeName)
{
    // The output is consulted only when there is no input at all. The returned texts belong to the
    // route's configuration, so they must be used before that configuration is changed or removed.
    // The route and its configuration must not be null.
    VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->configuration->parent);
    if (port == nullptr) {
        port = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&route->configuration->parent);
    }
    if (port == nullptr || port->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        *typeName = "";
        return "";
    }
    const auto *routePort = reinterpret_cast<const VOZUVICfgFileRouteStreamPort *>(port);
    *typeName = routePort->registeredTypeName != nullptr ? routePort->registeredTypeName : "";
    return routePort->streamName != nullptr ? routePort->streamName : "";
}

// Treats an unset text as empty, so null and "" count as the same setting.
bool sameText(const char *a, const char *b)
{
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Unregisters the route from its configuration and deletes its collection of generated routes.
void releaseRegistrationAndRoutes(VOZUVIAutoTopicRoute *self)
{
    // The registration goes first, so that fromConfiguration no longer hands out this object while
    // its collection is taken apart.
    if (self->configuration != nullptr) {
        unregisterAutoRoute(self->configuration, self);
    }
    if (self->generatedRoutes != nullptr) {
        // The list was created from skiplistDescription, so it has to go before the description
        // does. This removes the list and its nodes; the route objects are not deleted here.
        REDASkiplist_delete(self->generatedRoutes);
        self->generatedRoutes = nullptr;
    }
    delete self->routeIndex;
    self->routeIndex = nullptr;
    if (self->skiplistDescription != nullptr) {
        REDASkiplist_deleteDefaultAllocator(self->skiplistDescription);
        self->skiplistDescription = nullptr;
    }
}

// Releases what initialize built, without listener calls.
void release(VOZUVIAutoTopicRoute *self)
{
    // Used when initialize fails part way. The fields were zeroed at its start, so whatever had
    // not been built yet is still null and is skipped.
    if (self->monitoringEnabled || self->monitoringHandle != nullptr) {
        deleteObservable(self);
    }
    releaseRegistrationAndRoutes(self);
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
}

void indexAdd(VOZUVIAutoTopicRoute *self, VOZUVITopicRoute *route, REDASkiplistNode *node)
{
    VOZUVIAutoTopicRouteIndex *index = self->routeIndex;
    if (index == nullptr) {
        return;
    }
    const char *name = firstInputStreamName(route);
    // The name is copied, so the entry can still be found under it after the route's configuration
    // has changed.
    index->routes[route] = {node, name != nullptr, name != nullptr ? name : ""};
    if (name == nullptr) {
        ++index->withoutName;
    } else {
        // Does not replace an entry already stored under the same name; the earlier route keeps
        // it. That is why indexRemove compares the route before it erases by name.
        index->byStreamName.emplace(name, route);
    }
}

// The route's node in the collection, or null.
REDASkiplistNode *nodeOf(const VOZUVIAutoTopicRoute *self, const VOZUVITopicRoute *route)
{
    // With an index the answer comes from the map alone. The walk below serves an auto route that
    // has no index, and it too compares addresses and not names.
    if (self->routeIndex != nullptr) {
        auto it = self->routeIndex->routes.find(route);
        return it != self->routeIndex->routes.end() ? it->second.node : nullptr;
    }
    // Walk by identity: routes without inputs compare equal to every route.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(self->generatedRoutes); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        if (REDASkiplistNode_getUserData(node) == route) {
            return node;
        }
    }
    return nullptr;
}

void indexRemove(VOZUVIAutoTopicRoute *self, const VOZUVITopicRoute *route)
{
    VOZUVIAutoTopicRouteIndex *index = self->routeIndex;
    if (index == nullptr) {
        return;
    }
    auto entry = index->routes.find(route);
    if (entry == index->routes.end()) {
        return;
    }
    if (!entry->second.named) {
        --index->withoutName;
    } else {
        // Looks under the name stored when the route was added, not under its present one. The
        // comparison with route keeps an entry that belongs to another route of the same name.
        auto it = index->byStreamName.find(entry->second.streamName);
        if (it != index->byStreamName.end() && it->second == route) {
            index->byStreamName.erase(it);
        }
    }
    index->routes.erase(entry);
}

// Generates the configuration of a matched stream and builds its route into the collection.
VOZUVITopicRoute *createTopicRoute(VOZUVIAutoTopicRoute *self, const char *streamName, const char *typeName)
{
    // The parser is reached through the auto route's own element, because the generated
    // configuration is added to that parser's document and has to be removed from it on failure.
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(self->configuration->parent.element);
    if (parser == nullptr || parser->domMutex == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "configuration parser");
        return nullptr;
    }
    // The mutex covers the change to the document and is given back before the route is built.
    // Both ways out of this function that remove the element later do so after it has been
    // released here.
    if (QELOsapiSemaphore_take(parser->domMutex, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "take XML DOM Mutex");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "XML DOM");
        return nullptr;
    }
    VOZUVICfgFileTopicRoute *configuration =
        VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(self->configuration, streamName, typeName);
    if (configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "topic route configuration ");
    }
    if (!QELOsapiSemaphore_give(parser->domMutex)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "give XML DOM Mutex");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "XML DOM");
        // No route will be built now, so the configuration just generated is removed again and
        // does not stay in the document without an owner.
        if (configuration != nullptr) {
            VOZUVICfgFileParser_removeElement(parser, configuration->parent.element);
        }
        return nullptr;
    }
    if (configuration == nullptr) {
        return nullptr;
    }
    // From here on a successfully built route is responsible for its configuration, so the later
    // failure path finalises the route and does not remove the element itself.
    VOZUVITopicRoute *route = VOZUVITopicRoute_new(self->session, configuration, self->context);
    if (route == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "topic route");
        // Deleting the generated configuration is the route's job once it exists; here there is none.
        if (QELOsapiSemaphore_take(parser->domMutex, nullptr) == QEL_OSAPI_SEMAPHORE_STATUS_OK) {
            VOZUVICfgFileParser_removeElement(parser, configuration->parent.element);
            QELOsapiSemaphore_give(parser->domMutex);
        }
        return nullptr;
    }
    DDS_Boolean alreadyExisted = DDS_BOOLEAN_FALSE;
    // The list orders routes by input stream name. matchStream has already looked for the name, so
    // an existing node is unexpected and is handled as a failure.
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(self->generatedRoutes, &alreadyExisted, route);
    if (node == nullptr || alreadyExisted) {
        if (alreadyExisted) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "unexpected duplicate TopicRoute for stream=",
                            streamName);
        } else {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "assert skip list node");
        }
        // On a duplicate the node may hold the earlier route. Comparing its user data with the new
        // route keeps the earlier one in the collection.
        if (node != nullptr && REDASkiplistNode_getUserData(node) == route) {
            REDASkiplist_removeNode(self->generatedRoutes, node);
        }
        // The route did not enter the collection, so its link to this auto route is cut before
        // finalisation, as removeTopicRoute does for a route that leaves.
        configuration->autoRoute = nullptr;
        VOZUVITopicRoute_finalize(route);
        QELOsapiHeap_freeStructure(route);
        return nullptr;
    }
    // Done last, once the node is certain, so the index holds no entry for a route that was
    // rejected.
    indexAdd(self, route, node);
    return route;
}

}  // namespace

extern "C" {

// Order of the skip list. For streams "A" and "B" the result is negative, so "A" comes first. A
// route without an input gives 0 against any other, so once it is in the list a further route is
// taken for a duplicate of it.
int VOZUVIAutoTopicRoute_compareTopicRoute(const void *left, const void *right)
{
    const char *a = firstInputStreamName(static_cast<const VOZUVITopicRoute *>(left));
    const char *b = firstInputStreamName(static_cast<const VOZUVITopicRoute *>(right));
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    return std::strcmp(a, b);
}

DDS_Boolean VOZUVIAutoTopicRoute_initialize(VOZUVIAutoTopicRoute *self, VOZUVISession *session,
                                            VOZUVICfgFileAutoTopicRoute *configuration,
                                            const RODIDAVEResourceIdentifier *parentResourceId,
                                            VOZUVIServiceContext *context)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    if (context == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "context");
        return DDS_BOOLEAN_FALSE;
    }
    // Whatever the structure held is discarded, so this must not be called on an auto route that
    // is still in use. The zeroed pointers also let release tell what has been built.
    std::memset(self, 0, sizeof(*self));
    self->context = context;
    if (!RODIDAVEResourceIdentifier_initialize(&self->resourceId, parentResourceId)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        return DDS_BOOLEAN_FALSE;
    }
    // Failures up to this point return without listener calls. After on_before_create the matching
    // on_after_create is made on success and on failure.
    if (!RODIDAVEResourceIdentifier_add_relative_resource(&self->resourceId, VOZUVI_AUTO_ROUTE_RESOURCE_COLLECTION,
                                                          configuration->parent.name)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "relative resource");
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        return DDS_BOOLEAN_FALSE;
    }
    self->listenerContext.entity_kind = VOZUVI_AUTO_ROUTE_ENTITY_KIND;
    // The listener's name is taken from resourceId, so resourceId must outlive the callbacks;
    // finalize clears this pointer before it finalises the identifier.
    self->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
    notify(self, listenerOf(self)->on_before_create);

    bool ok = true;
    {
        Activity activity(self, "CREATE");
        self->configuration = configuration;
        self->session = session;
        // Registered before the collection exists. If a later step fails, release takes the entry
        // out again.
        registerAutoRoute(configuration, self);
        // The chain stops at the first step that fails. The description must exist before the list
        // built on it, and monitoring comes last, when the collection and its index are in place.
        self->skiplistDescription = REDASkiplist_newDefaultAllocator(REDA_SKIPLIST_MAX_LEVEL, 6);
        if (self->skiplistDescription == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "skip list description");
            ok = false;
        } else if ((self->generatedRoutes = REDASkiplist_new(self->skiplistDescription,
                                                             VOZUVIAutoTopicRoute_compareTopicRoute)) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "skip list");
            ok = false;
        } else if ((self->routeIndex = new (std::nothrow) VOZUVIAutoTopicRouteIndex()) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "route index");
            ok = false;
        } else if (!VOZUVIAutoTopicRoute_enableMonitoring(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
            ok = false;
        }
    }
    self->listenerContext.result = ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The listener hears of the result before release runs, because release finalises the
    // identifier that entity_name was taken from.
    notify(self, listenerOf(self)->on_after_create);
    if (!ok) {
        release(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VOZUVIAutoTopicRoute *VOZUVIAutoTopicRoute_new(VOZUVISession *session, VOZUVICfgFileAutoTopicRoute *configuration,
                                               const RODIDAVEResourceIdentifier *parentResourceId,
                                               VOZUVIServiceContext *context)
{
    VOZUVIAutoTopicRoute *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIAutoTopicRoute)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "auto topic route");
        return nullptr;
    }
    if (!VOZUVIAutoTopicRoute_initialize(self, session, configuration, parentResourceId, context)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "auto topic route");
        // Only the memory is left to free, since initialize undoes its own work before it reports
        // a failure.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVIAutoTopicRoute_enable(VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // A repeated call succeeds without listener calls or state reports, so the listener does not
    // see the same change twice.
    if (self->enabled) {
        return DDS_BOOLEAN_TRUE;
    }
    Activity activity(self, "ENABLE");
    const QEL_RoutingServiceEntityListener *listener = listenerOf(self);
    // The change is announced in two stages, enabled and then started, each between a before and
    // an after callback. The flag is set between the first pair, so isEnabled is still false in
    // the first callback and true in the second.
    self->listenerContext.state = kStateEnabled;
    notify(self, listener->on_before_state_change);
    reportState(self, kStateEnabled);
    self->enabled = 1;
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener->on_after_state_change);

    self->listenerContext.state = kStateStarted;
    notify(self, listener->on_before_state_change);
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener->on_after_state_change);
    reportState(self, kStateStarted);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIAutoTopicRoute_disable(VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->enabled) {
        return DDS_BOOLEAN_TRUE;
    }
    Activity activity(self, "DISABLE");
    const QEL_RoutingServiceEntityListener *listener = listenerOf(self);
    // Mirrors enable in reverse, stopped before disabled. The flag stays set through the stopped
    // callbacks and the first disabled one. Generated routes are neither stopped nor removed here.
    self->listenerContext.state = kStateStopped;
    notify(self, listener->on_before_state_change);
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener->on_after_state_change);

    self->listenerContext.state = kStateDisabled;
    notify(self, listener->on_before_state_change);
    reportState(self, kStateStopped);
    reportState(self, kStateDisabled);
    self->enabled = 0;
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener->on_after_state_change);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIAutoTopicRoute_isEnabled(const VOZUVIAutoTopicRoute *self)
{
    return self != nullptr && self->enabled ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void VOZUVIAutoTopicRoute_finalize(VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr) {
        return;
    }
    // Disabling first gives the listener the stopped and disabled changes before the deletion, and
    // lets monitoring receive them while the observable still exists.
    if (self->enabled) {
        VOZUVIAutoTopicRoute_disable(self);
    }
    // Counted before the collection is deleted below. The remaining routes are reported but not
    // touched.
    if (self->generatedRoutes != nullptr && REDASkiplist_getNodeCount(self->generatedRoutes) > 0) {
        // The session deletes the generated routes first; the routes stay its own.
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "AutoTopicRoute finalized with generated routes left");
    }
    {
        Activity activity(self, "DELETE");
        notify(self, listenerOf(self)->on_before_delete);
        // The observable goes while resourceId and the registration still exist, between the two
        // delete callbacks.
        if (self->monitoringEnabled) {
            deleteObservable(self);
        }
        releaseRegistrationAndRoutes(self);
        self->listenerContext.result = DDS_BOOLEAN_TRUE;
        notify(self, listenerOf(self)->on_after_delete);
    }
    // The name was taken from resourceId, so it is dropped before the identifier is finalised.
    self->listenerContext.entity_name = nullptr;
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    self->configuration = nullptr;
}

void VOZUVIAutoTopicRoute_delete(VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIAutoTopicRoute_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

DDS_Boolean VOZUVIAutoTopicRoute_matchesStreamI(const VOZUVIAutoTopicRoute *self, const char *connectionName,
                                                const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input)
{
    // The caller has already checked self and stream; neither is tested here. An auto route
    // without a port in the asked direction matches nothing there.
    const VOZUVICfgFileAutoRouteStreamPort *port = firstPort(self->configuration, input != 0);
    if (port == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The stream must come from the connection the port names. A missing name on either side is no
    // match, not a wildcard.
    if (port->parent.connectionName == nullptr || connectionName == nullptr ||
        std::strcmp(port->parent.connectionName, connectionName) != 0) {
        return DDS_BOOLEAN_FALSE;
    }
    const char *typeName = stream->type_info.type_name != nullptr ? stream->type_info.type_name : "";
    const char *streamName = stream->stream_name != nullptr ? stream->stream_name : "";
    // Both allow filters have to match, the one for types and the one for streams. Unset names of
    // the stream are tested as empty text.
    if (!REDAString_hasMatchingElement(port->allowRegisteredTypeNameFilter, typeName) ||
        !REDAString_hasMatchingElement(port->allowStreamNameFilter, streamName)) {
        return DDS_BOOLEAN_FALSE;
    }
    // A deny filter overrules the allow filters: a stream that both of those accept is still
    // refused when its type or stream name matches the corresponding deny filter. An unset deny
    // filter refuses nothing.
    if (port->denyRegisteredTypeNameFilter != nullptr &&
        REDAString_hasMatchingElement(port->denyRegisteredTypeNameFilter, typeName)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (port->denyStreamNameFilter != nullptr && REDAString_hasMatchingElement(port->denyStreamNameFilter, streamName)) {
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Null does not always mean failure. It is also the answer when the auto route is disabled, when
// the stream does not match, and when a route for its name already exists. A new route is returned
// as built; it is not enabled here.
VOZUVITopicRoute *VOZUVIAutoTopicRoute_matchStream(VOZUVIAutoTopicRoute *self, const char *connectionName,
                                                   const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    if (stream == nullptr || stream->stream_name == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "stream");
        return nullptr;
    }
    if (!self->enabled) {
        return nullptr;
    }
    Activity activity(self, "MATCH STREAM");
    if (!VOZUVIAutoTopicRoute_matchesStreamI(self, connectionName, stream, input)) {
        return nullptr;
    }
    if (activity.pushed()) {
        VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_ss, "stream=", stream->stream_name);
    }
    // Keeps one route per stream name, so the same stream seen again generates nothing. When the
    // generated routes have no input, the first one answers for any name, and no second one is
    // made.
    if (VOZUVIAutoTopicRoute_findTopicRoute(self, stream->stream_name) != nullptr) {
        return nullptr;
    }
    const char *typeName = stream->type_info.type_name != nullptr ? stream->type_info.type_name : "";
    VOZUVITopicRoute *route = createTopicRoute(self, stream->stream_name, typeName);
    if (route == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "route");
    }
    return route;
}

// ---- The generated-route collection ----------------------------------------------------------

DDS_Boolean VOZUVIAutoTopicRoute_removeTopicRoute(VOZUVIAutoTopicRoute *self, VOZUVITopicRoute *route)
{
    // Takes the route out of the collection without deleting it; the caller still has to dispose
    // of it. A route that is not in the collection gives false without a log entry.
    if (self == nullptr || self->generatedRoutes == nullptr || route == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "route");
        return DDS_BOOLEAN_FALSE;
    }
    REDASkiplistNode *node = nodeOf(self, route);
    if (node == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The node was fetched beforehand because this call erases the entry that holds it.
    indexRemove(self, route);
    REDASkiplist_removeNode(self->generatedRoutes, node);
    if (route->configuration != nullptr) {
        // The configuration no longer points at an auto route whose collection does not contain
        // the route.
        route->configuration->autoRoute = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

// First in the order of compareTopicRoute, so normally the route with the lowest stream name.
// Together with getNextTopicRoute it walks the collection.
VOZUVITopicRoute *VOZUVIAutoTopicRoute_getFirstTopicRoute(const VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr || self->generatedRoutes == nullptr) {
        return nullptr;
    }
    REDASkiplistNode *node = REDASkiplist_getFirstNode(self->generatedRoutes);
    return node != nullptr ? static_cast<VOZUVITopicRoute *>(REDASkiplistNode_getUserData(node)) : nullptr;
}

VOZUVITopicRoute *VOZUVIAutoTopicRoute_getNextTopicRoute(const VOZUVIAutoTopicRoute *self, const VOZUVITopicRoute *route)
{
    if (self == nullptr || self->generatedRoutes == nullptr) {
        return nullptr;
    }
    // The position is found again from the route itself. A route that has been removed has no node
    // and gives null, which ends a walk, so a caller that removes while walking must fetch the
    // next route first.
    REDASkiplistNode *node = nodeOf(self, route);
    REDASkiplistNode *next = node != nullptr ? REDASkiplistNode_getNext(node) : nullptr;
    return next != nullptr ? static_cast<VOZUVITopicRoute *>(REDASkiplistNode_getUserData(next)) : nullptr;
}

VOZUVITopicRoute *VOZUVIAutoTopicRoute_findTopicRoute(const VOZUVIAutoTopicRoute *self, const char *streamName)
{
    if (self == nullptr || self->generatedRoutes == nullptr || streamName == nullptr) {
        return nullptr;
    }
    // The map can be used only while no route without an input is present, since such a route
    // would have to match any name.
    if (self->routeIndex != nullptr && self->routeIndex->withoutName == 0) {
        auto it = self->routeIndex->byStreamName.find(streamName);
        return it != self->routeIndex->byStreamName.end() ? it->second : nullptr;
    }
    // The collection is ordered by stream name; a route without inputs compares equal to any name.
    for (REDASkiplistNode *node = REDASkiplist_getFirstNode(self->generatedRoutes); node != nullptr;
         node = REDASkiplistNode_getNext(node)) {
        auto *route = static_cast<VOZUVITopicRoute *>(REDASkiplistNode_getUserData(node));
        const char *name = firstInputStreamName(route);
        if (name == nullptr) {
            return route;
        }
        // The order allows an early stop. Looking for "B" among "A" and "C", "A" is lower and is
        // passed over, "C" is higher and ends the walk, and the result is null.
        int order = std::strcmp(name, streamName);
        if (order == 0) {
            return route;
        }
        if (order > 0) {
            break;
        }
    }
    return nullptr;
}

DDS_Long VOZUVIAutoTopicRoute_getTopicRouteCount(const VOZUVIAutoTopicRoute *self)
{
    return self != nullptr && self->generatedRoutes != nullptr ? REDASkiplist_getNodeCount(self->generatedRoutes) : 0;
}

// The lock covers the lookup alone. The caller must make sure the auto route is not deleted while
// it uses the result.
VOZUVIAutoTopicRoute *VOZUVIAutoTopicRoute_fromConfiguration(const VOZUVICfgFileAutoTopicRoute *configuration)
{
    if (configuration == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_registryMutex);
    auto it = registry().find(configuration);
    return it != registry().end() ? it->second : nullptr;
}

// ---- Monitoring ----------------------------------------------------------------------------------

DDS_Boolean VOZUVIAutoTopicRoute_enableMonitoring(VOZUVIAutoTopicRoute *self)
{
    if (self == nullptr || self->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileEntityMonitoring *settings = &self->configuration->parent.entityMonitoring;
    // Without a monitoring service, with monitoring switched off in the settings, or with an
    // observable already active there is nothing to do, and that counts as success.
    if (self->context->monitoringService == nullptr || !settings->enabled || self->monitoringEnabled) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->monitoringHandle == nullptr) {
        VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
        if (provider == nullptr || provider->createResource == nullptr) {
            // The setting decides whether missing monitoring is fatal. When it is true the caller
            // goes on with monitoringEnabled still 0; when it is false initialize fails and the
            // auto route is not created.
            return settings->ignoreInitializationFailure;
        }
        self->monitoringHandle =
            provider->createResource(provider->providerData, &self->resourceId, settings, self->context, self->configuration);
        if (self->monitoringHandle == nullptr) {
            self->monitoringEnabled = 0;
            return settings->ignoreInitializationFailure;
        }
        // An auto route that is already running made its state changes before this observable
        // existed, so the state is passed on now. During initialize the route is not yet enabled,
        // and enable reports later.
        if (self->enabled && provider->resourceStateChange != nullptr &&
            !provider->resourceStateChange(provider->providerData, kStateStarted, self->monitoringHandle)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "report state to monitoring");
        }
    }
    self->monitoringEnabled = 1;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIAutoTopicRoute_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileAutoTopicRoute *configuration,
                                                     const VOZUVICfgFileEntityMonitoring *monitoring, DDS_Long flags,
                                                     DDS_Boolean apply)
{
    if (changed != nullptr) {
        *changed = DDS_BOOLEAN_FALSE;
    }
    if (configuration == nullptr || monitoring == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        configuration == nullptr ? "configuration" : "monitoring");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileEntityMonitoring *current = &configuration->parent.entityMonitoring;
    // Null when nothing runs from this configuration; then there is no observable to check or to
    // adjust.
    VOZUVIAutoTopicRoute *self = VOZUVIAutoTopicRoute_fromConfiguration(configuration);
    // The refusal applies only when the caller asks for the check and an observable exists,
    // because without one no running monitoring is affected by the new settings.
    if (self != nullptr && (flags & VOZUVI_AUTO_TOPIC_ROUTE_MONITORING_CHECK) != 0 && self->monitoringEnabled &&
        vozuvi_entity::monitoringChangeRefused(current, monitoring)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Everything above leaves the settings as they were, so a caller can test an update first and
    // apply it in a second call.
    if (!apply) {
        return DDS_BOOLEAN_TRUE;
    }
    current->ignoreInitializationFailure = monitoring->ignoreInitializationFailure;
    if (self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Compared before the assignment below, which would make the two periods equal and hide the
    // change.
    bool periodChanged = current->statusPublicationPeriod.sec != monitoring->statusPublicationPeriod.sec ||
                         current->statusPublicationPeriod.nanosec != monitoring->statusPublicationPeriod.nanosec;
    // The caller may pass the configuration's own settings, in which case there is nothing to
    // copy.
    if (current != monitoring) {
        *current = *monitoring;
    }
    // Brings the observable in line with the new settings: created if wanted and absent, deleted
    // if present and no longer wanted. A new period sets changed only for an observable that
    // already existed, for example when 5 seconds become 10; one created here starts from the new
    // settings.
    if (current->enabled) {
        if (!self->monitoringEnabled) {
            if (!VOZUVIAutoTopicRoute_enableMonitoring(self)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
                return DDS_BOOLEAN_FALSE;
            }
        } else if (periodChanged && changed != nullptr) {
            *changed = DDS_BOOLEAN_TRUE;
        }
    } else if (self->monitoringEnabled) {
        deleteObservable(self);
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Configuration update ----------------------------------------------------------------------

DDS_Boolean VOZUVIAutoTopicRoute_checkValidAutoRouteStreamPortConfigurationUpdate(
    const VOZUVICfgFileAutoRouteStreamPort *current, const VOZUVICfgFileAutoRouteStreamPort *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // An unset text in the update means that the setting is not given and is accepted. A text that
    // is given must equal the current one, where an unset current value counts as empty: "A"
    // against unset is refused, "" against unset passes.
    const char *newFilter = update->parent.contentFilterExpression;
    if (newFilter != nullptr && !sameText(newFilter, current->parent.contentFilterExpression)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "content filter cannot be updated while enabled");
        return DDS_BOOLEAN_FALSE;
    }
    const char *const pairs[][2] = {
        {update->allowStreamNameFilter, current->allowStreamNameFilter},
        {update->allowRegisteredTypeNameFilter, current->allowRegisteredTypeNameFilter},
        {update->denyStreamNameFilter, current->denyStreamNameFilter},
        {update->denyRegisteredTypeNameFilter, current->denyRegisteredTypeNameFilter},
    };
    // The four filters decided which routes have been generated so far, so they must stay as they
    // are while the auto route is enabled.
    for (const auto &pair : pairs) {
        if (pair[0] != nullptr && !sameText(pair[0], pair[1])) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Filters can only be changed when disabled");
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Has no unset form, so it is compared directly and must agree even if the update did not mean
    // to change it.
    if (update->parent.creationMode != current->parent.creationMode) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "creation mode cannot be updated while enabled");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIAutoTopicRoute_update(VOZUVICfgFileAutoTopicRoute *current, VOZUVICfgFileAutoTopicRoute *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // Without a running auto route the checks and the generated routes are skipped, and only the
    // configuration is merged.
    VOZUVIAutoTopicRoute *self = VOZUVIAutoTopicRoute_fromConfiguration(current);
    bool result = true;
    bool changed = false;
    // Kept apart from result. A refusal or a failed route clears both and leaves the current
    // configuration unmerged; a failed monitoring update clears only result, and the merge still
    // takes place.
    bool applyConfiguration = true;

    if (self != nullptr) {
        bool refused = false;
        // The restrictions depend on the configuration's enabled flag. When it is off, filters,
        // creation mode and content filter may all change.
        if (current->parent.enabled) {
            for (int direction = 0; direction < 2 && !refused; ++direction) {
                bool input = direction == 0;
                const VOZUVICfgFileAutoRouteStreamPort *from = firstPort(current, input);
                const VOZUVICfgFileAutoRouteStreamPort *to = firstPort(update, input);
                // A direction that is missing on either side is not compared. A refusal here
                // returns before any route or setting has been touched.
                if (from != nullptr && to != nullptr &&
                    !VOZUVIAutoTopicRoute_checkValidAutoRouteStreamPortConfigurationUpdate(from, to)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INVALID_s,
                                    input ? "AutoRoute input configuration update" : "AutoRoute output configuration update");
                    return DDS_BOOLEAN_FALSE;
                }
            }
            // Checked before the routes are updated, so a refused monitoring change leaves them
            // alone.
            if (self->monitoringEnabled &&
                vozuvi_entity::monitoringChangeRefused(&current->parent.entityMonitoring, &update->parent.entityMonitoring)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update monitoring configuration");
                refused = true;
            }
        }
        if (refused) {
            result = false;
            applyConfiguration = false;
        } else {
            // Each generated route gets the new settings through a configuration made for its own
            // stream: merging a configuration made for no stream would rename the route's element
            // and empty its stream and type names.
            for (VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_getFirstTopicRoute(self); route != nullptr;
                 route = VOZUVIAutoTopicRoute_getNextTopicRoute(self, route)) {
                const char *typeName = "";
                // Read from the route's present configuration, so the generated one carries the
                // same stream and type and changes only the settings around them.
                const char *streamName = routeStreamNames(route, &typeName);
                VOZUVICfgFileTopicRoute *perRoute =
                    VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(update, streamName, typeName);
                if (perRoute == nullptr) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "topic route configuration");
                    result = false;
                    applyConfiguration = false;
                    break;
                }
                DDS_Boolean ok = VOZUVITopicRoute_updateI(route, route->configuration, perRoute);
                // updateI does not take ownership of perRoute. It served this one update and is
                // removed whether that succeeded or not, before the result is looked at.
                VOZUVICfgFileParser_removeElement(VOZUVICfgFileParser_fromElement(perRoute->parent.element),
                                                  perRoute->parent.element);
                if (!ok) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update route");
                    result = false;
                    applyConfiguration = false;
                    break;
                }
            }
            if (applyConfiguration) {
                DDS_Boolean monitoringChanged = DDS_BOOLEAN_FALSE;
                // Must come before current is merged below, because it detects a new period by
                // comparing the old settings in current with the update. The flags are 0 since the
                // refusal check for an enabled route was made above.
                if (!VOZUVIAutoTopicRoute_updateMonitoringCfg(&monitoringChanged, current,
                                                              &update->parent.entityMonitoring, 0, DDS_BOOLEAN_TRUE)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update monitoring configuration");
                    result = false;
                } else if (monitoringChanged) {
                    changed = true;
                }
            }
        }
    }

    if (applyConfiguration) {
        DDS_Boolean configurationChanged = DDS_BOOLEAN_FALSE;
        // Last of the changes, after the running objects have accepted theirs, so current keeps
        // its old content when one of the generated routes refuses.
        if (!VOZUVICfgFileAutoTopicRoute_update(&configurationChanged, current, update)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update AutoRoute configuration");
            result = false;
        }
    }

    // Runs after the merge. The flag is set only when an existing observable got a new period, so
    // one that was just created or deleted is not updated. A failure here is logged and leaves the
    // result as it is.
    if (self != nullptr && self->monitoringEnabled && changed && self->context->monitoringProvider != nullptr &&
        self->context->monitoringProvider->updateResource != nullptr) {
        VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
        if (!provider->updateResource(provider->providerData, self->monitoringHandle)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update monitoring resource");
        }
    }
    return result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
