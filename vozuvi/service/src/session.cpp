// Sessions: creation with their routes and auto routes, start (session adapters, thread pool,
// routes), stop, disable and deletion, the per-route operations, and the session's part of the
// discovery handler.
#include "vozuvi/service/session.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "entity_support.h"
#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/route_api.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/stream_port.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "intrusive_list.h"

// The session's topic routes by what a stream must have to concern them. A stream reaches a route
// through its ports: a port of the stream's side (inputs for publications, outputs for
// subscriptions) on the stream's connection with the stream's name matches it, and a port that
// still lacks a type may take the stream's. A route with neither is left as it is by the stream,
// so the discovery thread offers a stream to the routes named here alone, in list order.
struct VOZUVISessionRouteIndex {
    // The keys are kept so that indexRemove can find the route's buckets without reading its ports
    // again. They are the exact strings under which indexAdd filed it.
    struct Entry {
        unsigned long long order;       // position in the session's list (routes are appended)
        std::vector<std::string> keys;  // its keys in byStream
    };
    // Grows with each indexed route and is not lowered on removal. If routes 0, 1 and 2 exist and
    // 1 is removed, the next one gets 3, so sorting by order still gives the list order.
    unsigned long long nextOrder = 0;
    // Also serves as the membership test: indexNoteTypes and the retry step of routesConcerned
    // look a pointer up here before they use it. The index refers to routes but does not own them.
    std::unordered_map<const VOZUVITopicRoute *, Entry> routes;
    // "i" or "o", the connection name, a NUL, the stream name -> routes with such a port
    std::unordered_map<std::string, std::vector<VOZUVITopicRoute *>> byStream;
    // routes that may have a port without its type (every route that has one is here; the others
    // leave when found complete)
    std::unordered_set<VOZUVITopicRoute *> typePending;
    // routes a thread of the pool could not enable a port of: their state is updated at the next
    // stream (a leaf lock: nothing else is taken while it is held)
    std::mutex retryMutex;
    // Filled by VOZUVISession_requestStateUpdate and emptied as a whole by routesConcerned. As it
    // is a set, repeated requests for one route merge into one.
    std::unordered_set<VOZUVITopicRoute *> retry;
};

namespace {

using vozuvi_entity::Activity;
using vozuvi_entity::beginStateChange;
using vozuvi_entity::endStateChange;
using vozuvi_entity::notifyResult;
using vozuvi_entity::notifySlot;

// Does nothing while monitoring is off, so callers need no test of their own. A state missed that
// way is reported by enableMonitoring when it creates the resource.
void reportState(VOZUVISession *self, DDS_Long state)
{
    VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
    if (self->monitoringOn && provider != nullptr && provider->resourceStateChange != nullptr) {
        provider->resourceStateChange(provider->providerData, state, self->monitoringHandle);
    }
}

// Takes two spellings because the configuration has two element names for the same kind of route.
// An element without a tag name matches neither.
bool tagIs(const QELXMLUTILSObject *element, const char *a, const char *b)
{
    const char *tag = QELXMLUTILSObject_getTagName(element);
    return tag != nullptr && (std::strcmp(tag, a) == 0 || std::strcmp(tag, b) == 0);
}

// ---- Lists ----

bool lockMonitorables(VOZUVISession *self)
{
    // A context without this exclusive area has nothing to lock, which counts as success.
    // unlockMonitorables makes the same test, so the pair stays balanced.
    if (self->context->monitorableEa != nullptr &&
        !VOZUVIConcurrency_enterExclusiveArea(self->context->concurrency, self->context->monitorableEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Monitorable EA.");
        return false;
    }
    return true;
}

void unlockMonitorables(VOZUVISession *self)
{
    // A failure to leave is logged and not returned, because the list change it guarded has
    // already been made.
    if (self->context->monitorableEa != nullptr &&
        !VOZUVIConcurrency_leaveExclusiveArea(self->context->concurrency, self->context->monitorableEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Monitorable EA.");
    }
}

// A route on the session's list carries the session as its list (set when appended, cleared
// when unlinked).
bool inTopicRouteList(const VOZUVISession *self, const VOZUVITopicRoute *route)
{
    return route->list == self;
}

// Declared ahead because unlinkTopicRoute needs it, while its body stands with the rest of the
// index code.
void indexRemove(VOZUVISession *self, VOZUVITopicRoute *route);

// List, mark and index have to change together. A route left in the index would still be offered
// streams after VOZUVISession_deleteTopicRoute has freed it.
void unlinkTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    vozuvi_list::unlink(self->topicRouteHead, self->topicRouteTail, self->topicRouteCount, route, &VOZUVITopicRoute::prev);
    route->list = nullptr;
    indexRemove(self, route);
}

// Auto routes are not indexed: VOZUVISession_onStreamDiscovered matches a new stream against each
// auto route on this list.
void appendAutoRoute(VOZUVISession *self, VOZUVIAutoTopicRoute *autoRoute)
{
    vozuvi_list::append(self->autoRouteHead, self->autoRouteTail, self->autoRouteCount, autoRoute, &VOZUVIAutoTopicRoute::prev);
}

void unlinkAutoRoute(VOZUVISession *self, VOZUVIAutoTopicRoute *autoRoute)
{
    vozuvi_list::unlink(self->autoRouteHead, self->autoRouteTail, self->autoRouteCount, autoRoute, &VOZUVIAutoTopicRoute::prev);
}

// Pauses or runs a route of a started session; false (logged "<failureText>") when the route
// refuses, or (logged) when the session is not started.
DDS_Boolean pauseOrRun(VOZUVISession *self, VOZUVITopicRoute *route, DDS_Boolean (*step)(VOZUVITopicRoute *),
                       const char *failureText)
{
    // Both public operations come through here and differ in the step they pass,
    // VOZUVITopicRoute_pause or VOZUVITopicRoute_run. Null arguments return false without a log
    // entry.
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Session is disabled");
        return DDS_BOOLEAN_FALSE;
    }
    if (!step(route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, failureText);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// A route without a configuration counts as enabled. Start, run and pause use this test to leave
// out routes that the configuration switches off.
bool routeConfiguredEnabled(const VOZUVITopicRoute *route)
{
    return route->configuration == nullptr || route->configuration->parent.enabled;
}

bool autoRouteConfiguredEnabled(const VOZUVIAutoTopicRoute *autoRoute)
{
    return autoRoute->configuration == nullptr || autoRoute->configuration->parent.enabled;
}

// ---- Session adapters ----

// Deletes every session adapter (delete_session under each connection's EA).
void deleteAdapters(VOZUVISession *self)
{
    // Takes records off the head until none is left, so head and tail end up null and the count at
    // 0. A session that has no adapters passes straight through, which lets disableI run after an
    // incomplete enable.
    while (self->adapterHead != nullptr) {
        VOZUVISessionAdapterInfo *info = self->adapterHead;
        VOZUVIConnection *connection = info->connection;
        // The placeholder address marks a connection whose adapter supplied no session of its own.
        // The adapter did not create it, so it must not be passed to delete_session.
        if (info->adapterSession != nullptr &&
            info->adapterSession != reinterpret_cast<QEL_RoutingServiceSessionExt *>(&connection->sessionPlaceholder) &&
            connection->adapterConnection != nullptr && connection->adapterConnection->delete_session != nullptr) {
            if (VOZUVIConnection_enterEA(connection)) {
                // Cleared first, so that the check after the call sees errors of this call and not
                // one left over from an earlier call on the same connection.
                QEL_RoutingServiceEnvironment_clear_error(&connection->env);
                connection->adapterConnection->delete_session(connection->userObject, info->adapterSession,
                                                              &connection->env);
                if (!VOZUVIConnection_checkAdapterCall(connection, &connection->env)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "session adapter");
                }
                VOZUVIConnection_leaveEA(connection);
            }
        }
        // The next record has to be read before this one is freed. The new head then drops its
        // back pointer, which would otherwise refer to freed memory.
        self->adapterHead = info->next;
        if (self->adapterHead != nullptr) {
            self->adapterHead->previous = nullptr;
        } else {
            self->adapterTail = nullptr;
        }
        --self->adapterCount;
        QELOsapiHeap_freeStructure(info);
    }
}

// Gives the session one adapter record for this connection: find the configured properties, create
// the adapter's session inside the connection's exclusive area, then append a record. Each failure
// gives back what was created before it, so a false result leaves nothing on the list.
bool createAdapter(VOZUVISession *self, VOZUVIConnection *connection)
{
    const char *name = VOZUVIConnection_getName(connection);
    const VOZUVICfgFileSessionAdapterInfo *entry =
        self->configuration != nullptr ? VOZUVICfgFileSession_findAdapterInfo(self->configuration, name) : nullptr;
    if (entry == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "configuration session adapter information not found");
        return false;
    }
    QEL_RoutingServiceConnectionExt *table = connection->adapterConnection;
    // Starts with the placeholder, which stays when the adapter has no create_session or returns
    // null without an error. The record therefore holds a non-null session in these cases too, and
    // deleteAdapters can tell it apart.
    QEL_RoutingServiceSessionExt *adapterSession =
        reinterpret_cast<QEL_RoutingServiceSessionExt *>(&connection->sessionPlaceholder);
    if (table->create_session != nullptr) {
        // Checked before creating, because a session made by an adapter without delete_session
        // could not be given back later.
        if (table->delete_session == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete_session not defined");
            return false;
        }
        if (!VOZUVIConnection_enterEA(connection)) {
            return false;
        }
        QEL_RoutingServiceEnvironment_clear_error(&connection->env);
        QEL_RoutingServiceSessionExt *created =
            table->create_session(connection->userObject, entry->properties, &connection->env);
        const bool ok = VOZUVIConnection_checkAdapterCall(connection, &connection->env);
        if (!ok && created != nullptr) {
            // A session handed out together with an error is given back.
            QEL_RoutingServiceEnvironment_clear_error(&connection->env);
            table->delete_session(connection->userObject, created, &connection->env);
        }
        VOZUVIConnection_leaveEA(connection);
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "session adapter");
            return false;
        }
        if (created != nullptr) {
            adapterSession = created;
        }
    }
    VOZUVISessionAdapterInfo *info = nullptr;
    if (!QELOsapiHeap_allocateStructure(&info, struct VOZUVISessionAdapterInfo)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "session adapter information");
        // Only a session that the adapter really created is given back. The placeholder is part of
        // the connection and needs no deletion.
        if (adapterSession != reinterpret_cast<QEL_RoutingServiceSessionExt *>(&connection->sessionPlaceholder)) {
            // Outside the connection's area: an environment of this call alone.
            QEL_RoutingServiceEnvironment env;
            VOZUVIServiceContext_initializeEnvironment(connection->context, &env);
            table->delete_session(connection->userObject, adapterSession, &env);
        }
        return false;
    }
    // Name and connection are stored as plain pointers, so the record must not outlive them.
    // VOZUVISession_findAdapterInfo searches by this name.
    info->connectionName = name;
    info->connection = connection;
    info->adapterSession = adapterSession;
    vozuvi_list::append(self->adapterHead, self->adapterTail, self->adapterCount, info,
                        &VOZUVISessionAdapterInfo::previous);
    return true;
}

// Shared by stop, finalise and the failure path of enableI. The state change is announced first,
// then the adapters are deleted and the flag is cleared; the change is then reported as
// successful.
void disableI(VOZUVISession *self)
{
    Activity activity(self->context, &self->resourceId, "DISABLE");
    beginStateChange(self->context, &self->listenerContext, VOZUVI_ENTITY_STATE_DISABLED);
    reportState(self, VOZUVI_ENTITY_STATE_DISABLED);
    deleteAdapters(self);
    self->enabled = DDS_BOOLEAN_FALSE;
    endStateChange(self->context, &self->listenerContext, true);
}

// Creates one adapter session per connection and stops at the first failure. With three
// connections and a failure at the second, the third is not tried, and disableI deletes the first
// one's session again.
bool enableI(VOZUVISession *self)
{
    Activity activity(self->context, &self->resourceId, "ENABLE");
    self->enabled = DDS_BOOLEAN_TRUE;
    beginStateChange(self->context, &self->listenerContext, VOZUVI_ENTITY_STATE_ENABLED);
    bool ok = true;
    for (VOZUVIConnection *c = self->domainRoute->connectionHead; c != nullptr && ok; c = c->next) {
        ok = createAdapter(self, c);
    }
    if (ok) {
        reportState(self, VOZUVI_ENTITY_STATE_ENABLED);
    }
    // The unsuccessful change is closed before disableI opens its own, so the listener does not
    // see one state change nested in the other.
    endStateChange(self->context, &self->listenerContext, ok);
    if (!ok) {
        disableI(self);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable");
    }
    return ok;
}

// Tests the conditions without changing anything. The first reason found is logged, followed by a
// general refusal line.
bool canEnable(const VOZUVISession *self)
{
    const char *refusal = nullptr;
    if (!self->domainRoute->started) {
        refusal = "parent Domain Route not started";
    } else if (self->domainRoute->connectionHead == nullptr) {
        refusal = "sessions are not allowed in DomainRoutes with no Connections";
    } else {
        // createAdapter uses the adapter table of each connection without testing it, so one
        // connection without a table is enough to refuse the whole session.
        for (VOZUVIConnection *c = self->domainRoute->connectionHead; c != nullptr; c = c->next) {
            if (c->adapterConnection == nullptr) {
                refusal = "no connection adapter attached to session";
                break;
            }
        }
    }
    if (refusal != nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, refusal);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable, operation not allowed");
        return false;
    }
    return true;
}

bool enableMonitoring(VOZUVISession *self)
{
    VOZUVIServiceContext *context = self->context;
    const VOZUVICfgFileEntityMonitoring *settings =
        self->configuration != nullptr ? &self->configuration->entityMonitoring : nullptr;
    // Having nothing to do counts as success: no monitoring service, no settings, monitoring
    // switched off in the settings, or already on.
    if (context->monitoringService == nullptr || settings == nullptr || !settings->enabled || self->monitoringOn) {
        return true;
    }
    // A handle that already exists is taken up again, which avoids a second resource for the same
    // session.
    if (self->monitoringHandle != nullptr) {
        self->monitoringOn = DDS_BOOLEAN_TRUE;
        return true;
    }
    VOZUVIMonitoringProvider *provider = context->monitoringProvider;
    if (provider != nullptr && provider->createResource != nullptr) {
        self->monitoringHandle =
            provider->createResource(provider->providerData, &self->resourceId, settings, context, self->configuration);
    }
    // Also reached when there is no provider. The settings decide whether the caller sees a
    // failure; monitoringOn stays false in both cases, so the next call tries again.
    if (self->monitoringHandle == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "Observable object");
        return settings->ignoreInitializationFailure != 0;
    }
    self->monitoringOn = DDS_BOOLEAN_TRUE;
    // During creation the session is not enabled yet and nothing is reported. When monitoring is
    // switched on later, the new resource learns here whether the session is enabled or already
    // started.
    if (self->enabled) {
        reportState(self, self->started ? VOZUVI_ENTITY_STATE_STARTED : VOZUVI_ENTITY_STATE_ENABLED);
    }
    return true;
}

// Builds the auto routes and routes declared under the session element.
bool createRoutes(VOZUVISession *self)
{
    // A configuration that is not backed by an XML element has no children to read, so the session
    // simply starts without routes.
    if (self->configuration == nullptr || self->configuration->element == nullptr) {
        return true;
    }
    // The children are walked twice, auto routes first and plain routes second, so this order
    // holds whatever the order in the configuration. The first creation that fails ends the walk,
    // and VOZUVISession_new then undoes the routes already made.
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(self->configuration->element); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        if (!tagIs(child, "auto_topic_route", "auto_route")) {
            continue;
        }
        void *cfg = QELXMLUTILSObject_getUserData(child);
        if (cfg == nullptr) {
            break;
        }
        if (VOZUVISession_createAutoTopicRoute(self, cfg) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "auto topic route");
            return false;
        }
    }
    for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(self->configuration->element); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        if (!tagIs(child, "topic_route", "route")) {
            continue;
        }
        auto *cfg = static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(child));
        // Ends the pass at the first route element that has no configuration object or whose
        // configuration was generated by an auto route. Elements after it are not visited.
        if (cfg == nullptr || cfg->generated) {
            break;
        }
        if (VOZUVISession_createTopicRoute(self, cfg) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "topic route");
            return false;
        }
    }
    return true;
}

// ---- Route index ----

std::string streamKey(bool input, const char *connectionName, const char *streamName)
{
    // The NUL between the names keeps pairs apart that would otherwise run together: connection
    // "ab" with stream "c" and connection "a" with stream "bc" give different keys, since a C
    // string cannot contain a NUL itself. The leading letter does the same for inputs and outputs.
    std::string key(input ? "i" : "o");
    key += connectionName;
    key += '\0';
    key += streamName;
    return key;
}

// Whether a port of the route has no complete type yet (a stream may still give it one).
bool lacksType(const VOZUVITopicRoute *route)
{
    // Looks at both sides and stops at the first incomplete port. A route without ports lacks
    // nothing, so it is not kept waiting for types.
    const VOZUVITopicRouteStreamPortInfoList *lists[] = {&route->inputs, &route->outputs};
    for (const VOZUVITopicRouteStreamPortInfoList *list : lists) {
        for (const VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
            if (info->port != nullptr && !VOZUVIStreamPort_hasCompleteType(static_cast<const VOZUVIStreamPort *>(info->port))) {
                return true;
            }
        }
    }
    return false;
}

// Files a route under one key per distinct port and notes whether it waits for a type.
// VOZUVISession_addTopicRoute calls it after the append, so order numbers are handed out in list
// order.
void indexAdd(VOZUVISession *self, VOZUVITopicRoute *route)
{
    VOZUVISessionRouteIndex *index = self->routeIndex;
    if (index == nullptr) {
        return;
    }
    // The number is taken even if the route turns out to have no usable port. The entry is stored
    // in that case too, since being in the map is what marks the route as indexed.
    VOZUVISessionRouteIndex::Entry entry{index->nextOrder++, {}};
    const VOZUVITopicRouteStreamPortInfoList *lists[] = {&route->inputs, &route->outputs};
    for (int side = 0; side < 2; ++side) {
        for (const VOZUVITopicRouteStreamPortInfo *info = lists[side]->head; info != nullptr; info = info->next) {
            const auto *port = static_cast<const VOZUVIStreamPort *>(info->port);
            const char *connection = VOZUVIStreamPort_getConnectionName(port);
            if (port == nullptr || connection == nullptr || port->streamInfo.stream_name == nullptr) {
                continue;  // matches no stream
            }
            std::string key = streamKey(side == 0, connection, port->streamInfo.stream_name);
            // Two inputs on the same connection and stream give the same key. It is filed once, so
            // the bucket holds the route once and removal needs no count.
            if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
                continue;
            }
            index->byStream[key].push_back(route);
            entry.keys.push_back(std::move(key));
        }
    }
    index->routes[route] = std::move(entry);
    // Ports may have been created with their types already complete. Such a route is offered
    // streams by name alone.
    if (lacksType(route)) {
        index->typePending.insert(route);
    }
}

// Undoes indexAdd with the help of the stored keys. A route that was not indexed is simply not
// found, so calling it twice does no harm.
void indexRemove(VOZUVISession *self, VOZUVITopicRoute *route)
{
    VOZUVISessionRouteIndex *index = self->routeIndex;
    if (index == nullptr) {
        return;
    }
    auto it = index->routes.find(route);
    if (it != index->routes.end()) {
        for (const std::string &key : it->second.keys) {
            auto bucket = index->byStream.find(key);
            if (bucket == index->byStream.end()) {
                continue;
            }
            auto &routes = bucket->second;
            routes.erase(std::remove(routes.begin(), routes.end(), route), routes.end());
            // Empty buckets are dropped, or the map would keep a key for each stream name that
            // routes have ever used.
            if (routes.empty()) {
                index->byStream.erase(bucket);
            }
        }
        // Erased after the loop and not before, because the loop reads the keys out of this entry.
        index->routes.erase(it);
    }
    // The route has to leave both sets as well, since they hold plain pointers and the route may
    // be freed next. The retry set needs its mutex because threads of the pool insert into it.
    index->typePending.erase(route);
    std::lock_guard<std::mutex> guard(index->retryMutex);
    index->retry.erase(route);
}

// A route whose discovered types were forgotten, or that was offered streams: it waits for a type
// again, or no longer does.
void indexNoteTypes(VOZUVISession *self, VOZUVITopicRoute *route)
{
    VOZUVISessionRouteIndex *index = self->routeIndex;
    // The pointer is looked up before anything is read through it, so a route that is no longer
    // indexed is neither inspected nor put back into the set.
    if (index == nullptr || index->routes.find(route) == index->routes.end()) {
        return;
    }
    if (lacksType(route)) {
        index->typePending.insert(route);
    } else {
        index->typePending.erase(route);
    }
}

// The routes of the session a stream of the connection concerns, in list order: those with a port
// of the stream's side, connection and name; while the stream is not disposed, those with a port
// that lacks its type; and those a failed port asked a state update for.
std::vector<VOZUVITopicRoute *> routesConcerned(VOZUVISession *self, const char *connectionName,
                                                const QEL_RoutingServiceStreamInfo *stream, bool input)
{
    VOZUVISessionRouteIndex *index = self->routeIndex;
    std::vector<VOZUVITopicRoute *> routes;
    // The bucket is copied into the result, so the caller can offer streams, and even delete
    // routes, without disturbing the list it walks.
    if (stream->stream_name != nullptr) {
        auto bucket = index->byStream.find(streamKey(input, connectionName, stream->stream_name));
        if (bucket != index->byStream.end()) {
            routes = bucket->second;
        }
    }
    // A disposed stream brings no type, so the waiting routes are left out. For other streams the
    // walk also tidies the set: a route found complete is erased, and erase returns the position
    // to go on from.
    if (!stream->disposed) {
        for (auto it = index->typePending.begin(); it != index->typePending.end();) {
            if (lacksType(*it)) {
                routes.push_back(*it);
                ++it;
            } else {
                it = index->typePending.erase(it);
            }
        }
    }
    {
        // Requests are taken up by whichever stream comes next, on either side and even if it is
        // disposed. A route that is no longer indexed is skipped, and clearing the set under the
        // same lock makes one request lead to one offer.
        std::lock_guard<std::mutex> guard(index->retryMutex);
        for (VOZUVITopicRoute *route : index->retry) {
            if (index->routes.find(route) != index->routes.end()) {
                routes.push_back(route);
            }
        }
        index->retry.clear();
    }
    // A route can come from the bucket, the waiting set and the retry set at once. Orders are
    // unique, so sorting puts its copies side by side for the unique step: orders 0 and 4 from the
    // bucket, 4 from the waiting set and 2 from retry become 0, 2, 4.
    std::sort(routes.begin(), routes.end(), [index](const VOZUVITopicRoute *a, const VOZUVITopicRoute *b) {
        return index->routes.at(a).order < index->routes.at(b).order;
    });
    routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
    return routes;
}

// Offers the records of a stream collection to one route, in collection order, as a walk of the
// whole collection does, leaving out the records that cannot concern it: once none of its ports
// lacks a type, only those named like one of its ports of that side on the connection.
void offerCollection(VOZUVISession *self, VOZUVITopicRoute *route, VOZUVIConnection *connection, bool input)
{
    // Works in two phases when there is an index: each record in turn while the route still lacks
    // a type, then just the records named like its ports. Both phases offer in collection order,
    // and no record is offered twice.
    REDASkiplist *collection = input ? connection->inputStreams : connection->outputStreams;
    if (collection == nullptr) {
        return;
    }
    const char *name = VOZUVIConnection_getName(connection);
    // A refused record is logged as a warning and the walk goes on. The route's state is not
    // updated here, unlike in offerStream; that is left to the caller.
    auto offer = [&](REDASkiplistNode *n) {
        auto *stream = static_cast<const QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(n));
        bool ok = input ? VOZUVITopicRoute_onInputStreamUpdate(route, stream, name)
                        : VOZUVITopicRoute_onOutputStreamUpdate(route, stream, name);
        if (!ok) {
            VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                           input ? "onPubTopicDiscovered" : "onSubTopicDiscovered");
        }
    };
    REDASkiplistNode *n = REDASkiplist_getFirstNode(collection);
    // Without the index there is no shortcut, and the whole collection is offered.
    if (self->routeIndex == nullptr) {
        for (; n != nullptr; n = REDASkiplistNode_getNext(n)) {
            offer(n);
        }
        return;
    }
    // Tested again before each record, because the previous offer may just have supplied the last
    // missing type. On leaving the loop early, n is the first record that has not been offered.
    for (; n != nullptr && lacksType(route); n = REDASkiplistNode_getNext(n)) {
        offer(n);
    }
    // The first phase reached the end, so the route has seen the whole collection.
    if (n == nullptr) {
        return;
    }
    // The rest from n on: the records of the port names (ordered by name, then type, as the
    // collection is).
    const auto *from = static_cast<const QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(n));
    std::vector<std::string> names;
    const VOZUVITopicRouteStreamPortInfoList *list = input ? &route->inputs : &route->outputs;
    for (const VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
        const auto *port = static_cast<const VOZUVIStreamPort *>(info->port);
        const char *portConnection = VOZUVIStreamPort_getConnectionName(port);
        // Ports on other connections are left out. The collection belongs to this connection, and
        // an equal stream name elsewhere is a different stream.
        if (port != nullptr && portConnection != nullptr && port->streamInfo.stream_name != nullptr &&
            std::strcmp(portConnection, name) == 0) {
            names.emplace_back(port->streamInfo.stream_name);
        }
    }
    // Sorted to follow the order of the collection, and made unique so that two ports with the
    // same stream do not cause two offers: "Square", "Circle", "Square" becomes "Circle",
    // "Square".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string &streamName : names) {
        QEL_RoutingServiceStreamInfo key{};
        key.stream_name = const_cast<char *>(streamName.c_str());
        key.type_info.type_name = const_cast<char *>("");
        // Records of one name lie next to each other, told apart by their type, so the walk begins
        // at the lower bound for the name and ends at the first record with another name.
        for (REDASkiplistNode *m = REDASkiplist_findFirstNotLess(collection, &key); m != nullptr;
             m = REDASkiplistNode_getNext(m)) {
            const auto *stream = static_cast<const QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(m));
            if (stream->stream_name == nullptr || streamName != stream->stream_name) {
                break;
            }
            // Leaves out what the first phase has offered already. With records A, B and C, ports
            // named A and C, and the last type supplied by B, `from` is C: A is skipped and C is
            // offered.
            if (VOZUVIConnection_compareStreams(stream, from) >= 0) {
                offer(m);
            }
        }
    }
}

// Offers a stream of the connection to one route; true when the route should stay.
bool offerStream(VOZUVISession *self, VOZUVITopicRoute *route, const QEL_RoutingServiceStreamInfo *stream,
                 const char *connectionName, bool input)
{
    // The ports take in the stream first, and then the route's state follows from what they now
    // have. The caller decides what a false result means: discovery disables the route, disposal
    // deletes it.
    bool ok = input ? VOZUVITopicRoute_onInputStreamUpdate(route, stream, connectionName)
                    : VOZUVITopicRoute_onOutputStreamUpdate(route, stream, connectionName);
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "notify stream update");
        return false;
    }
    // A route that is not enabled, or whose session is not started, just takes in the stream. Its
    // state is brought up to date when it is enabled.
    if (self->started && VOZUVITopicRoute_isEnabled(route) && !VOZUVITopicRoute_updateStateI(route, DDS_BOOLEAN_FALSE)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update TopicRoute state");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        stream->disposed ? "attempt to stop TopicRoute" : "attempt to start TopicRoute");
        return false;
    }
    return true;
}

// Appends and enables a route an auto route generated; deletes it again on failure.
void adoptGeneratedRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    // Until this call succeeds the route is not on the session's list, so the failure branch has
    // to take it away from its auto route and delete it by hand.
    if (!VOZUVISession_addTopicRoute(self, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "TopicRoute");
        VOZUVIAutoTopicRoute *autoRoute =
            route->configuration != nullptr ? VOZUVIAutoTopicRoute_fromConfiguration(route->configuration->autoRoute)
                                            : nullptr;
        if (autoRoute != nullptr) {
            VOZUVIAutoTopicRoute_removeTopicRoute(autoRoute, route);
        }
        VOZUVITopicRoute_delete(route);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "match TopicRoute");
        return;
    }
    // From here on the route is on the list, and VOZUVISession_deleteTopicRoute does the whole
    // removal: auto route, list, index and memory. The failure is logged and not returned, so the
    // caller carries on with the next stream.
    if (!VOZUVISession_enableTopicRoute(self, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable TopicRoute");
        VOZUVISession_deleteTopicRoute(self, route);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "match TopicRoute");
    }
}

}  // namespace

extern "C" {

// ---- Creation and lifecycle ----------------------------------------------------------------

VOZUVISession *VOZUVISession_new(VOZUVIDomainRoute *domainRoute, VOZUVICfgFileSession *configuration)
{
    // Builds a session that is neither enabled nor started; adapters and threads follow in
    // VOZUVISession_start. The configuration and the domain route are stored as plain pointers and
    // have to outlive the session.
    if (domainRoute == nullptr || configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        domainRoute == nullptr ? "domainRoute" : "configuration");
        return nullptr;
    }
    VOZUVISession *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVISession)) {
        return nullptr;
    }
    if (!vozuvi_entity::initializeResourceId(&self->resourceId, &domainRoute->resourceId,
                                             VOZUVI_SESSION_RESOURCE_COLLECTION, configuration->name)) {
        // The identifier is finalised even though its set-up failed, because it may already hold
        // part of its content.
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->domainRoute = domainRoute;
    self->configuration = configuration;
    self->context = domainRoute->context;
    // The session structure comes from the C-style heap, so no constructor runs for it. The index
    // is a C++ object and needs its own new here and delete in VOZUVISession_finalize. The nothrow
    // form turns lack of memory into the null test below.
    self->routeIndex = new (std::nothrow) VOZUVISessionRouteIndex();
    if (self->routeIndex == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "route index");
        RODIDAVEResourceIdentifier_finalize(&self->resourceId);
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    VOZUVIServiceContext *context = self->context;
    bool ok = false;
    {
        // The block ends the CREATE activity before the failure path runs, since
        // VOZUVISession_finalize opens a DELETE activity of its own.
        Activity activity(context, &self->resourceId, "CREATE");
        self->listenerContext.entity_kind = QEL_ROUTING_SERVICE_ENTITY_KIND_SESSION;
        self->listenerContext.entity_name = RODIDAVEResourceIdentifier_get_fully_qualified_name(&self->resourceId);
        notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_create, &self->listenerContext);
        // Runs once; a break leaves at the first failed step with ok still false. The after-create
        // notification below is sent in either case and carries the result.
        do {
            if (!VOZUVISessionProcessingThread_initialize(&self->processingThread, &configuration->threadPool, context,
                                                          self)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "SessionProcessingThread");
                break;
            }
            if (!enableMonitoring(self)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
                break;
            }
            if (!createRoutes(self)) {
                break;
            }
            ok = true;
        } while (false);
        notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_create, &self->listenerContext, ok);
    }
    if (!ok) {
        // Finalising undoes whatever steps were completed. If it fails, a route still belongs to
        // the session and refers to it, so the memory is not freed.
        if (VOZUVISession_finalize(self)) {
            QELOsapiHeap_freeStructure(self);
        }
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "vozuvi session");
        return nullptr;
    }
    return self;
}

// Checks the parent, enables the session if needed, then brings up auto routes, thread pool and
// routes in that order. A second call on a started session returns true without doing anything.
DDS_Boolean VOZUVISession_start(VOZUVISession *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    // A pause from an earlier run does not carry over. The flag is cleared even if the checks
    // below then refuse the start.
    self->paused = DDS_BOOLEAN_FALSE;
    if (!canEnable(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->enabled && !enableI(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext *context = self->context;
    Activity activity(context, &self->resourceId, "START");
    beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_STARTED);
    // Set before the work is done, because enabling an auto route or a route is refused unless the
    // session is started, and attaching a route to the pool does nothing until then.
    self->started = DDS_BOOLEAN_TRUE;
    // One connection with a Java adapter is enough for the pool's threads to be attached. The flag
    // has to be set before the pool is started below.
    for (VOZUVISessionAdapterInfo *info = self->adapterHead; info != nullptr; info = info->next) {
        if (info->connection->java) {
            self->processingThread.javaAttach = DDS_BOOLEAN_TRUE;
        }
    }
    bool ok = true;
    // Enabling an auto route matches it against the streams already known, which can append
    // generated routes to the session's list. The route loop further down therefore meets them as
    // well and updates their state.
    for (VOZUVIAutoTopicRoute *a = self->autoRouteHead; a != nullptr && ok; a = a->next) {
        if (autoRouteConfiguredEnabled(a) && !VOZUVISession_enableAutoTopicRoute(self, a)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable AutoTopicRoute");
            ok = false;
        }
    }
    if (ok && !VOZUVISessionProcessingThread_start(&self->processingThread)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start SessionProcessingThread");
        ok = false;
    }
    // Clears started but leaves the session enabled with its adapters in place. A later start can
    // go on from there, and VOZUVISession_stop on such a session disables it.
    if (!ok) {
        self->started = DDS_BOOLEAN_FALSE;
        endStateChange(context, &self->listenerContext, false);
        return DDS_BOOLEAN_FALSE;
    }
    // A route that cannot be enabled is logged and the start still succeeds, in contrast to an
    // auto route or the pool, whose failure ends it.
    for (VOZUVITopicRoute *route = self->topicRouteHead; route != nullptr; route = route->next) {
        if (routeConfiguredEnabled(route)) {
            if (!VOZUVISession_enableTopicRoute(self, route)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "TopicRoute");
            }
        } else if (VOZUVITopicRoute_isEnabled(route) && !VOZUVITopicRoute_updateStateI(route, DDS_BOOLEAN_FALSE)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update TopicRoute state");
        }
    }
    reportState(self, VOZUVI_ENTITY_STATE_STARTED);
    endStateChange(context, &self->listenerContext, true);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISession_stop(VOZUVISession *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Covers a session whose start failed after it was enabled: its adapters are released, and the
    // call succeeds.
    if (!self->started) {
        if (self->enabled) {
            disableI(self);
        }
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIServiceContext *context = self->context;
    bool ok = true;
    {
        Activity activity(context, &self->resourceId, "STOP");
        beginStateChange(context, &self->listenerContext, VOZUVI_ENTITY_STATE_STOPPED);
        reportState(self, VOZUVI_ENTITY_STATE_STOPPED);
        // Auto routes come first, because disabling one deletes the routes it generated, and the
        // loop below is then left with the others. If one fails, the stop ends here with the plain
        // routes and the pool untouched.
        for (VOZUVIAutoTopicRoute *a = self->autoRouteHead; a != nullptr && ok; a = a->next) {
            if (!VOZUVISession_disableAutoTopicRoute(self, a)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable AutoTopicRoute");
                ok = false;
            }
        }
        if (ok) {
            for (VOZUVITopicRoute *route = self->topicRouteHead; route != nullptr; route = route->next) {
                // The route is disabled while started is still true, as
                // VOZUVISession_disableTopicRoute returns early otherwise. A failure is logged and
                // the remaining routes still get their turn.
                if (!VOZUVISession_disableTopicRoute(self, route)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable topic route");
                }
            }
            // The flag falls only when the pool has really stopped. After a failure the session
            // still counts as started, so the stop can be called again.
            if (VOZUVISessionProcessingThread_stop(&self->processingThread)) {
                self->started = DDS_BOOLEAN_FALSE;
            } else {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop SessionProcessingThread");
                ok = false;
            }
        }
        endStateChange(context, &self->listenerContext, ok);
    }
    // Deleting the adapters comes last, when routes and threads no longer use them. It stands
    // outside the block so that DISABLE is announced after STOP has ended.
    if (ok && self->enabled) {
        disableI(self);
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Releases what the session holds but not the session's own memory, which the caller frees after a
// true result. After false the session keeps its remaining routes and can be finalised again. Null
// counts as done.
DDS_Boolean VOZUVISession_finalize(VOZUVISession *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->started && !VOZUVISession_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop session");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->enabled) {
        disableI(self);
    }
    VOZUVIServiceContext *context = self->context;
    Activity activity(context, &self->resourceId, "DELETE");
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_delete, &self->listenerContext);
    // A successful deletion takes the head off the list, so the loop moves forward. A failure has
    // to return, as the same head would otherwise be tried without end.
    while (self->autoRouteHead != nullptr) {
        if (!VOZUVISession_deleteAutoTopicRoute(self, self->autoRouteHead)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "auto topic route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    while (self->topicRouteHead != nullptr) {
        if (!VOZUVISession_deleteTopicRoute(self, self->topicRouteHead)) {
            // The route stays with its session; a later deletion tries again.
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "topic route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    VOZUVIMonitoringProvider *provider = context->monitoringProvider;
    if (self->monitoringOn && provider != nullptr && provider->deleteResource != nullptr) {
        provider->deleteResource(provider->providerData, self->monitoringHandle);
    }
    self->monitoringOn = DDS_BOOLEAN_FALSE;
    self->monitoringHandle = nullptr;
    // The pool and the index go after the routes, because removing a route takes it out of the
    // index.
    VOZUVISessionProcessingThread_finalize(&self->processingThread);
    delete self->routeIndex;
    self->routeIndex = nullptr;
    notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_delete, &self->listenerContext, true);
    // The name was taken from the resource identifier. It is dropped after the last notification
    // that needs it and before the identifier is finalised.
    self->listenerContext.entity_name = nullptr;
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISession_isStarted(const VOZUVISession *self) { return self != nullptr && self->started; }

VOZUVISession *VOZUVISession_fromConfiguration(const VOZUVICfgFileSession *configuration)
{
    // Finds the service through the configuration element and then compares configuration
    // pointers, not names. Null means that there is no configuration, no service, or no session
    // built from this configuration yet.
    VOZUVIService *service = configuration != nullptr ? vozuvi_entity::serviceOfElement(configuration->element) : nullptr;
    for (VOZUVIDomainRoute *r = service != nullptr ? service->domainRouteHead : nullptr; r != nullptr; r = r->next) {
        for (VOZUVISession *s = r->sessionHead; s != nullptr; s = s->next) {
            if (s->configuration == configuration) {
                return s;
            }
        }
    }
    return nullptr;
}

// Checks new monitoring settings and, with `apply`, puts them into effect. Without `apply` it is a
// trial run that changes no settings. *changed becomes true in one case: monitoring was on, stays
// on and has another publication period.
DDS_Boolean VOZUVISession_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileSession *configuration,
                                              const void *monitoring, DDS_Long flags, DDS_Boolean apply)
{
    if (changed != nullptr) {
        *changed = DDS_BOOLEAN_FALSE;
    }
    if (configuration == nullptr || monitoring == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                        configuration == nullptr ? "configuration" : "monitoring");
        return DDS_BOOLEAN_FALSE;
    }
    const auto &next = *static_cast<const VOZUVICfgFileEntityMonitoring *>(monitoring);
    VOZUVISession *self = VOZUVISession_fromConfiguration(configuration);
    // When the caller sets bit 0x1, a change of the historical windows is refused while the
    // session's monitoring is on. With monitoring off, or before the session exists, the new
    // windows are accepted.
    if ((flags & 0x1) != 0 && self != nullptr && self->monitoringOn &&
        vozuvi_entity::historicalWindowsChange(configuration->entityMonitoring, next)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!apply) {
        return DDS_BOOLEAN_TRUE;
    }
    // Has to be worked out before the next statement overwrites the old period.
    const bool periodChanged =
        !vozuvi_entity::samePeriod(configuration->entityMonitoring.statusPublicationPeriod, next.statusPublicationPeriod);
    configuration->entityMonitoring = next;
    // Without a session, storing the settings is enough: enableMonitoring reads them from the
    // configuration when the session is created.
    if (self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!next.enabled) {
        VOZUVIMonitoringProvider *provider = self->context->monitoringProvider;
        if (self->monitoringOn && provider != nullptr && provider->deleteResource != nullptr) {
            provider->deleteResource(provider->providerData, self->monitoringHandle);
        }
        // The handle is forgotten along with the resource. If it stayed, enableMonitoring would
        // take it up again on the next switch-on instead of creating a new resource.
        self->monitoringHandle = nullptr;
        self->monitoringOn = DDS_BOOLEAN_FALSE;
    } else if (!self->monitoringOn) {
        // The new resource is created from the settings just stored, so its period is already
        // right and *changed stays false.
        if (!enableMonitoring(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable monitoring");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (periodChanged && changed != nullptr) {
        *changed = DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Walks the adapter records and returns the first with this connection name. There are records
// only while the session is enabled, so the result is null before that and after a disable.
VOZUVISessionAdapterInfo *VOZUVISession_findAdapterInfo(const VOZUVISession *self, const char *connectionName)
{
    if (self == nullptr || connectionName == nullptr) {
        return nullptr;
    }
    for (VOZUVISessionAdapterInfo *info = self->adapterHead; info != nullptr; info = info->next) {
        if (info->connectionName != nullptr && std::strcmp(info->connectionName, connectionName) == 0) {
            return info;
        }
    }
    return nullptr;
}

// Resumes the plain routes and then the generated ones through their auto routes. The first
// failure ends the call with false, and the routes resumed up to that point stay resumed.
DDS_Boolean VOZUVISession_run(VOZUVISession *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    self->paused = DDS_BOOLEAN_FALSE;
    for (VOZUVITopicRoute *route = self->topicRouteHead; route != nullptr; route = route->next) {
        // Generated routes are left out here because the second loop reaches them through their
        // auto route, which also checks that the auto route is enabled. Without this test they
        // would be resumed twice.
        if (routeConfiguredEnabled(route) && (route->configuration == nullptr || !route->configuration->generated) &&
            !VOZUVISession_resumeTopicRoute(self, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "resume topic route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    for (VOZUVIAutoTopicRoute *a = self->autoRouteHead; a != nullptr; a = a->next) {
        if (autoRouteConfiguredEnabled(a) && VOZUVIAutoTopicRoute_isEnabled(a)) {
            for (VOZUVITopicRoute *r = VOZUVIAutoTopicRoute_getFirstTopicRoute(a); r != nullptr;
                 r = VOZUVIAutoTopicRoute_getNextTopicRoute(a, r)) {
                if (!VOZUVISession_resumeTopicRoute(self, r)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "resume autoTopic route");
                    return DDS_BOOLEAN_FALSE;
                }
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// The counterpart of VOZUVISession_run, with the same two loops and the same choice of routes. The
// flag is set first, and after a failure it stays set with part of the routes paused.
DDS_Boolean VOZUVISession_pause(VOZUVISession *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    self->paused = DDS_BOOLEAN_TRUE;
    for (VOZUVITopicRoute *route = self->topicRouteHead; route != nullptr; route = route->next) {
        if (routeConfiguredEnabled(route) && (route->configuration == nullptr || !route->configuration->generated) &&
            !VOZUVISession_pauseTopicRoute(self, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "pause topic route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    for (VOZUVIAutoTopicRoute *a = self->autoRouteHead; a != nullptr; a = a->next) {
        if (autoRouteConfiguredEnabled(a) && VOZUVIAutoTopicRoute_isEnabled(a)) {
            // Pausing does not remove a route from its auto route, so stepping on from the current
            // route works. The disable path deletes routes and therefore starts again from the
            // first one.
            for (VOZUVITopicRoute *r = VOZUVIAutoTopicRoute_getFirstTopicRoute(a); r != nullptr;
                 r = VOZUVIAutoTopicRoute_getNextTopicRoute(a, r)) {
                if (!VOZUVISession_pauseTopicRoute(self, r)) {
                    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "pause autoTopic route");
                    return DDS_BOOLEAN_FALSE;
                }
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Topic routes ------------------------------------------------------------------------------

VOZUVITopicRoute *VOZUVISession_createTopicRoute(VOZUVISession *self, VOZUVICfgFileTopicRoute *configuration)
{
    if (self == nullptr || configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "configuration");
        return nullptr;
    }
    VOZUVITopicRoute *route = VOZUVITopicRoute_new(self, configuration, self->context);
    if (route == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "topic route");
        return nullptr;
    }
    // If the route cannot be added, it is on no list, and deleting it directly is enough.
    if (!VOZUVISession_addTopicRoute(self, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "TopicRoute");
        VOZUVITopicRoute_delete(route);
        return nullptr;
    }
    // An enabled route learns about the streams already discovered right away. One that is
    // configured as disabled gets them in VOZUVISession_enableTopicRoute, should it be enabled
    // later.
    if (configuration->parent.enabled) {
        VOZUVISession_updateStreamInformation(self, route);
    }
    return route;
}

DDS_Boolean VOZUVISession_addTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    // A route already on this list is refused, because a second append would overwrite its links
    // and break the list.
    if (self == nullptr || route == nullptr || inTopicRouteList(self, route)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!lockMonitorables(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Mark, list and index change inside the monitorable area, so a thread that holds the area
    // does not see one without the others.
    route->list = self;
    vozuvi_list::append(self->topicRouteHead, self->topicRouteTail, self->topicRouteCount, route, &VOZUVITopicRoute::prev);
    indexAdd(self, route);
    unlockMonitorables(self);
    return DDS_BOOLEAN_TRUE;
}

// The order is fixed: disable, take away from the auto route, finalise, unlink, free. After a true
// result the pointer is no longer valid, so callers that walk the list read the next route
// beforehand.
DDS_Boolean VOZUVISession_deleteTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "route");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started && !VOZUVISession_disableTopicRoute(self, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    // A generated route is also known to its auto route, which would otherwise keep a pointer to
    // freed memory. The loops that delete the first generated route until none is left rely on
    // this step too.
    if (route->configuration != nullptr && route->configuration->generated) {
        VOZUVIAutoTopicRoute *autoRoute = VOZUVIAutoTopicRoute_fromConfiguration(route->configuration->autoRoute);
        if (autoRoute == nullptr || !VOZUVIAutoTopicRoute_removeTopicRoute(autoRoute, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "AutoTopicRoute from TopicRoute");
        }
    }
    if (!VOZUVITopicRoute_finalize(route)) {
        // The route stays on the session's list; a later deletion tries again.
        return DDS_BOOLEAN_FALSE;
    }
    // A route that did not make it onto the list has nothing to unlink and is freed straight away.
    if (inTopicRouteList(self, route)) {
        if (!lockMonitorables(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            "enter worker (monitorable EA)'s exclusive area");
        }
        // The list and the index hold plain pointers, so the route has to leave both before its
        // memory is freed.
        unlinkTopicRoute(self, route);
        unlockMonitorables(self);
    }
    QELOsapiHeap_freeStructure(route);
    return DDS_BOOLEAN_TRUE;
}

// Used by the session's start and for generated routes. It needs a started session and also
// accepts a route that is already enabled, which then just has its state updated.
DDS_Boolean VOZUVISession_enableTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "session not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    // Done before enabling, so that ports can take their types from streams discovered earlier and
    // the route need not wait for new ones.
    VOZUVISession_updateStreamInformation(self, route);
    if (!VOZUVITopicRoute_isEnabled(route)) {
        if (!VOZUVITopicRoute_enable(route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "TopicRoute");
            return DDS_BOOLEAN_FALSE;
        }
    } else if (!VOZUVITopicRoute_updateStateI(route, DDS_BOOLEAN_FALSE)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update TopicRoute state");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// On a session that is not started this is a success without effect.
DDS_Boolean VOZUVISession_disableTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "session is disabled");
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVITopicRoute_disable(route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable route");
        return DDS_BOOLEAN_FALSE;
    }
    // A later enable takes the ports' types from discovery again.
    VOZUVITopicRouteStreamPortInfoList *lists[] = {&route->inputs, &route->outputs};
    for (VOZUVITopicRouteStreamPortInfoList *list : lists) {
        for (VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
            if (info->port != nullptr) {
                VOZUVIStreamPort_forgetDiscoveredType(static_cast<VOZUVIStreamPort *>(info->port));
            }
        }
    }
    // The ports may lack their types again, so the route has to go back among the waiting ones.
    // Otherwise it would be offered just the streams with its ports' own names, and not one that
    // could supply a type.
    indexNoteTypes(self, route);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISession_pauseTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    return pauseOrRun(self, route, VOZUVITopicRoute_pause, "pause TopicRoute");
}

DDS_Boolean VOZUVISession_resumeTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    return pauseOrRun(self, route, VOZUVITopicRoute_run, "resume TopicRoute");
}

// Replays the streams already discovered to one route, inputs and then outputs for each connection
// of the domain route. New streams take the other way, through VOZUVISession_onStreamDiscovered.
void VOZUVISession_updateStreamInformation(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return;
    }
    for (VOZUVIConnection *c = self->domainRoute->connectionHead; c != nullptr; c = c->next) {
        offerCollection(self, route, c, true);
        offerCollection(self, route, c, false);
    }
    // The offers may have completed the types, in which case the route stops waiting for them.
    indexNoteTypes(self, route);
}

// ---- Auto topic routes -----------------------------------------------------------------------

VOZUVIAutoTopicRoute *VOZUVISession_createAutoTopicRoute(VOZUVISession *self, void *configuration)
{
    // Creates the auto route and appends it to the list. No streams are matched yet; that happens
    // when it is enabled. Null arguments return null without a log entry.
    if (self == nullptr || configuration == nullptr) {
        return nullptr;
    }
    VOZUVIAutoTopicRoute *autoRoute = VOZUVIAutoTopicRoute_new(
        self, static_cast<VOZUVICfgFileAutoTopicRoute *>(configuration), &self->resourceId, self->context);
    if (autoRoute == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "auto topic route");
        return nullptr;
    }
    appendAutoRoute(self, autoRoute);
    return autoRoute;
}

// Enables the auto route and matches it against the streams known so far, so it does not depend on
// whether the streams or the auto route came first.
DDS_Boolean VOZUVISession_enableAutoTopicRoute(VOZUVISession *self, VOZUVIAutoTopicRoute *autoRoute)
{
    if (self == nullptr || autoRoute == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "session not started");
        return DDS_BOOLEAN_FALSE;
    }
    // An auto route that is already enabled is not enabled again, but the streams are still
    // matched below.
    if (!VOZUVIAutoTopicRoute_isEnabled(autoRoute) && !VOZUVIAutoTopicRoute_enable(autoRoute)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (VOZUVIConnection *c = self->domainRoute->connectionHead; c != nullptr; c = c->next) {
        const char *name = VOZUVIConnection_getName(c);
        for (int side = 0; side < 2; ++side) {
            REDASkiplist *collection = side == 0 ? c->inputStreams : c->outputStreams;
            for (REDASkiplistNode *n = collection != nullptr ? REDASkiplist_getFirstNode(collection) : nullptr;
                 n != nullptr; n = REDASkiplistNode_getNext(n)) {
                auto *stream = static_cast<const QEL_RoutingServiceStreamInfo *>(REDASkiplistNode_getUserData(n));
                VOZUVITopicRoute *route =
                    VOZUVIAutoTopicRoute_matchStream(autoRoute, name, stream, side == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
                // Null means that this stream brings no new route. A new one is added and enabled
                // at once; if that fails, it is deleted again and the remaining streams are still
                // matched.
                if (route != nullptr) {
                    adoptGeneratedRoute(self, route);
                }
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Disables the auto route first, so that it is no longer active while its generated routes are
// deleted one by one.
DDS_Boolean VOZUVISession_disableAutoTopicRoute(VOZUVISession *self, VOZUVIAutoTopicRoute *autoRoute)
{
    if (self == nullptr || autoRoute == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (VOZUVIAutoTopicRoute_isEnabled(autoRoute) && !VOZUVIAutoTopicRoute_disable(autoRoute)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRoute *route = nullptr;
    // Asks for the first route each time, since deleting one takes it out of the auto route's list
    // and makes it unfit to step on from. A failed deletion has to return, or the same route would
    // come up again without end.
    while ((route = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute)) != nullptr) {
        if (!VOZUVISession_deleteTopicRoute(self, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "delete topic route");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISession_deleteAutoTopicRoute(VOZUVISession *self, VOZUVIAutoTopicRoute *autoRoute)
{
    if (self == nullptr || autoRoute == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // On a started session the disable already deletes the generated routes, and the loop below
    // finds none. On a session not started the disable is skipped and the loop does that work.
    if (self->started && !VOZUVISession_disableAutoTopicRoute(self, autoRoute)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable AutoTopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    // Routes it generated go with it.
    VOZUVITopicRoute *route = nullptr;
    while ((route = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute)) != nullptr) {
        if (!VOZUVISession_deleteTopicRoute(self, route)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Taken off the list before it is deleted, so that the list does not keep a pointer to freed
    // memory.
    unlinkAutoRoute(self, autoRoute);
    VOZUVIAutoTopicRoute_delete(autoRoute);
    return DDS_BOOLEAN_TRUE;
}

// ---- Thread pool -------------------------------------------------------------------------------

DDS_Boolean VOZUVISession_attachTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Without a running pool there is nothing to attach to, which counts as success.
    if (!self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVISessionProcessingThread_attachRoute(&self->processingThread, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISession_detachTopicRoute(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        // The route is on no pool: its handler gets its last run here, as a detach from a running
        // pool gives it, so that the events of the disable are handled.
        DDS_Condition_dispatch(VOZUVITopicRoute_getCondition(route));
        return DDS_BOOLEAN_TRUE;
    }
    // A route that is not on this session's list is taken as having nothing to detach, and the
    // call succeeds.
    if (!inTopicRouteList(self, route)) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVISessionProcessingThread_detachRoute(&self->processingThread, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "detach TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"

// ---- Public interface ----------------------------------------------------------------------------

namespace {

// Suspends (suspend true) or resumes the pool of every started session of the service.
DDS_Boolean suspendOrResumeSessions(QEL_RoutingService *handle, bool suspend)
{
    VOZUVIService *service = handle != nullptr ? VOZUVIService_fromHandle(handle) : nullptr;
    if (service == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Both operations need a started service. Sessions that are not started are passed over in the
    // loop, as they have no running pool to suspend or resume.
    if (!service->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Service not started");
        return DDS_BOOLEAN_FALSE;
    }
    for (VOZUVIDomainRoute *route = service->domainRouteHead; route != nullptr; route = route->next) {
        for (VOZUVISession *session = route->sessionHead; session != nullptr; session = session->next) {
            if (!session->started) {
                continue;
            }
            // Lives for one pass of the loop, so the log context names the session being handled.
            Activity activity(session->context, &session->resourceId,
                              suspend ? "SUSPEND thread pool" : "RESUME thread pool");
            // A failure is logged and the next session still gets its turn. The result is
            // therefore true once the service has been found started, even if a single pool
            // refused.
            if (suspend && !VOZUVISessionProcessingThread_suspend(&session->processingThread)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "suspend processing thread");
            } else if (!suspend && !VOZUVISessionProcessingThread_resume(&session->processingThread)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "resume processing thread");
            }
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Turns the public route handle into the inner route and passes it to the route's own session. A
// route that is not enabled is left alone, and the call returns true.
DDS_Boolean attachOrDetachRoute(QEL_RoutingServiceRouteImpl *handle, bool attach)
{
    if (handle == nullptr || handle->topicRoute == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "route");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRoute *route = handle->topicRoute;
    if (!VOZUVITopicRoute_isEnabled(route)) {
        return DDS_BOOLEAN_TRUE;
    }
    const bool ok = attach ? VOZUVISession_attachTopicRoute(route->session, route) != 0
                           : VOZUVISession_detachTopicRoute(route->session, route) != 0;
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, attach ? "attach TopicRoute" : "detach TopicRoute");
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // namespace

extern "C" {

DDS_Boolean QEL_RoutingService_suspend_sessions(QEL_RoutingService *self) { return suspendOrResumeSessions(self, true); }

DDS_Boolean QEL_RoutingService_resume_sessions(QEL_RoutingService *self) { return suspendOrResumeSessions(self, false); }

// The service argument is not needed, because the route knows its session.
DDS_Boolean QEL_RoutingService_attach_route(QEL_RoutingService *, QEL_RoutingServiceRouteImpl *route)
{
    return attachOrDetachRoute(route, true);
}

DDS_Boolean QEL_RoutingService_detach_route(QEL_RoutingService *, QEL_RoutingServiceRouteImpl *route)
{
    return attachOrDetachRoute(route, false);
}

// ---- Discovery ---------------------------------------------------------------------------------

void VOZUVISession_onStreamDiscovered(VOZUVISession *self, VOZUVIConnection *connection,
                                      const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input)
{
    if (self == nullptr || connection == nullptr || stream == nullptr) {
        return;
    }
    const char *name = VOZUVIConnection_getName(connection);
    // Auto routes are matched first, and a route generated here is added to the index at once. It
    // is therefore among the candidates when the same stream is offered to the routes below. A
    // session not started generates none; its auto routes see the stream when they are enabled.
    if (self->started) {
        for (VOZUVIAutoTopicRoute *a = self->autoRouteHead; a != nullptr; a = a->next) {
            VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_matchStream(a, name, stream, input);
            if (route != nullptr) {
                adoptGeneratedRoute(self, route);
            }
        }
    }
    if (self->routeIndex == nullptr) {
        VOZUVITopicRoute *route = self->topicRouteHead;
        while (route != nullptr) {
            VOZUVITopicRoute *next = route->next;
            if (!offerStream(self, route, stream, name, input != 0)) {
                VOZUVISession_disableTopicRoute(self, route);
            }
            route = next;
        }
        return;
    }
    // The candidates come as a separate vector, so the index may change while they are walked.
    for (VOZUVITopicRoute *route : routesConcerned(self, name, stream, input != 0)) {
        // A route that refuses the stream is disabled but stays on the list, where it can be
        // enabled again. The other candidates are still offered the stream.
        if (!offerStream(self, route, stream, name, input != 0)) {
            VOZUVISession_disableTopicRoute(self, route);
        }
        // Brings the waiting set up to date in both directions: the stream may have supplied the
        // last type, or the disable above may have made the route forget its types.
        indexNoteTypes(self, route);
    }
}

// Tells the routes that a stream is gone. Auto routes are not asked, as nothing is generated from
// a disposed stream. A route that cannot follow the change is deleted, where discovery would just
// disable it.
void VOZUVISession_onStreamDisposed(VOZUVISession *self, VOZUVIConnection *connection,
                                    const QEL_RoutingServiceStreamInfo *stream, DDS_Boolean input)
{
    if (self == nullptr || connection == nullptr || stream == nullptr) {
        return;
    }
    const char *name = VOZUVIConnection_getName(connection);
    if (self->routeIndex == nullptr) {
        VOZUVITopicRoute *route = self->topicRouteHead;
        while (route != nullptr) {
            // The next route is read before the offer, because a failed offer deletes the current
            // route and its links go with it.
            VOZUVITopicRoute *next = route->next;
            if (!offerStream(self, route, stream, name, input != 0)) {
                VOZUVISession_deleteTopicRoute(self, route);
            }
            route = next;
        }
        return;
    }
    // Deleting a candidate does not upset the loop: the vector is a copy, holds each route once,
    // and the deleted pointer is not used again.
    for (VOZUVITopicRoute *route : routesConcerned(self, name, stream, input != 0)) {
        if (!offerStream(self, route, stream, name, input != 0)) {
            VOZUVISession_deleteTopicRoute(self, route);
        }
    }
}

// Lets a thread of the pool ask for a state update without touching the route itself. The request
// is just noted; the update follows when the next stream of the session is handled and
// routesConcerned picks the route up.
void VOZUVISession_requestStateUpdate(VOZUVISession *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr || self->routeIndex == nullptr) {
        return;
    }
    // The one lock taken here, held for the insert alone. The pool's thread therefore does not
    // have to wait for discovery work on the routes.
    std::lock_guard<std::mutex> guard(self->routeIndex->retryMutex);
    self->routeIndex->retry.insert(route);
}

}  // extern "C"
