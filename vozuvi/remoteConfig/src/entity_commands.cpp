// The commands that change what a running routing service runs: create and delete of domain
// routes, sessions, routes and auto routes, state changes of the service and its entities, and
// updates of an element in place. Each keeps the configuration tree and the engine in step; a
// started domain route whose sessions or routes change is held away from the discovery thread
// meanwhile and always given back to it.
#include <cstring>
#include <string>

#include "remote_internal.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/service_admin.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/topic_route_update.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/cfg_file_routes.h"
#endif

#ifdef OSPREL_WITH_CONFIG
namespace {

using vozuvi_remote::domainRouteAbove;
using vozuvi_remote::fail;
using vozuvi_remote::lockDom;
using vozuvi_remote::objectOf;
using vozuvi_remote::readWholeFile;
using vozuvi_remote::reportUpdate;
using vozuvi_remote::tagIs;
using vozuvi_remote::logError;
using vozuvi_remote::logError2;
using vozuvi_remote::unlockDom;

// Indexed by the state number, so the order must match the constants below: 1 is ENABLED, 6 is
// PAUSED. STARTED (3) and STOPPED (4) have a name for the log but no constant, as they cannot be
// requested.
const char *const STATE_NAMES[] = {"INVALID", "ENABLED", "DISABLED", "STARTED", "STOPPED", "RUNNING", "PAUSED"};
constexpr DDS_Long STATE_ENABLED = 1;
constexpr DDS_Long STATE_DISABLED = 2;
constexpr DDS_Long STATE_RUNNING = 5;
constexpr DDS_Long STATE_PAUSED = 6;

VOZUVIService *serviceOf(VOZUVIRemoteService *self) { return VOZUVIRemoteService_getService(self); }

VOZUVICfgFileService *configurationOf(VOZUVIService *service)
{
    return static_cast<VOZUVICfgFileService *>(service->configuration);
}

// Logs and gives false, so that a caller can refuse in a single return statement.
bool unsupportedResource()
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_SERVICE_LOG_UNSUPPORTED_RESOURCE);
    return false;
}

void logEnableFailure(const char *what) { VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, what); }

void logNotFound(const char *name) { logError2("find entity with name=", name); }

// Holds a started domain route away from the discovery thread and gives it back: release() once
// the change is done (its result counts), or the destructor on any other path.
class DiscoveryHold {
public:
    // Construction detaches nothing; until hold() succeeds on a started route, release() and the
    // destructor have nothing to do.
    explicit DiscoveryHold(VOZUVIService *service) : service_(service) {}
    // Covers early returns. The result is lost here, so a path that must report a failed attach
    // calls release() itself first.
    ~DiscoveryHold() { release(nullptr); }
    // A copy would attach the same domain route a second time.
    DiscoveryHold(const DiscoveryHold &) = delete;
    DiscoveryHold &operator=(const DiscoveryHold &) = delete;

    // Detaches the domain route when it is started; false (logged `failure`) when that fails.
    bool hold(VOZUVIDomainRoute *route, const char *failure)
    {
        // A null or stopped domain route counts as success with nothing held, so callers need not
        // tell these cases apart.
        if (route == nullptr || !VOZUVIDomainRoute_isStarted(route)) {
            return true;
        }
        if (!VOZUVIService_detachDomainRoute(service_, route)) {
            logError(failure);
            return false;
        }
        // Remembered only once the detach has worked; after a failed detach the destructor
        // therefore attaches nothing.
        route_ = route;
        return true;
    }
    // Attaches it again when it was detached and is still started; false (logged `failure`) when
    // that fails.
    bool release(const char *failure)
    {
        VOZUVIDomainRoute *route = route_;
        // Cleared before the attach, so one hold leads to at most one attach: the destructor that
        // runs after an explicit release() finds null, even when that release failed.
        route_ = nullptr;
        // Asked again because the change made in between may have stopped the domain route, and a
        // stopped one must not be attached.
        if (route == nullptr || !VOZUVIDomainRoute_isStarted(route)) {
            return true;
        }
        if (!VOZUVIService_attachDomainRoute(service_, route)) {
            logError(failure != nullptr ? failure : "attach domain route");
            return false;
        }
        return true;
    }

private:
    VOZUVIService *service_;
    VOZUVIDomainRoute *route_ = nullptr;
};

// Sets a configured `enabled` for the duration of a step and puts the old value back.
class EnabledForNow {
public:
    // A null flag is allowed and makes both the constructor and the destructor do nothing.
    explicit EnabledForNow(DDS_Boolean *flag) : flag_(flag), saved_(flag != nullptr ? *flag : DDS_BOOLEAN_FALSE)
    {
        if (flag_ != nullptr) {
            *flag_ = DDS_BOOLEAN_TRUE;
        }
    }
    // The old value comes back on success too. With `enabled` false before a start, it is true
    // while the start runs and false afterwards, although the entity is now running.
    ~EnabledForNow()
    {
        if (flag_ != nullptr) {
            *flag_ = saved_;
        }
    }
    EnabledForNow(const EnabledForNow &) = delete;
    EnabledForNow &operator=(const EnabledForNow &) = delete;

private:
    DDS_Boolean *flag_;
    DDS_Boolean saved_;
};

// ---- Delete ------------------------------------------------------------------------------------

// Removes an element with its configuration objects from the tree.
bool removeElement(VOZUVIService *service, QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = service->parser;
    const bool locked = lockDom(parser);
    VOZUVICfgFileParser_removeElement(parser, element);
    // Unlocks only a tree that was really locked. A lock that was not taken counts as unlocked
    // here, yet the result is still false because both flags are needed.
    const bool unlocked = !locked || unlockDom(parser);
    return locked && unlocked;
}

// Deletes the engine object of a found element of a started service and then the element.
bool deleteElement(VOZUVIService *service, QELXMLUTILSObject *element, VOZUVIXmlEntityKind kind)
{
    // With the service not started only the tree changes; no engine call is made.
    if (!VOZUVIService_isStarted(service)) {
        return removeElement(service, element);
    }
    // Declared outside the switch so that the hold outlives the case that takes it: the domain
    // route stays detached until its element is out of the tree as well. An early return gives it
    // back through the destructor.
    DiscoveryHold discovery(service);
    bool keepElement = false;
    switch (kind) {
    case VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE: {
        // The engine object is looked up from the configuration object of the element, so the
        // engine side must be taken down before the element. A null result means there is no
        // engine object, and only the element is removed.
        VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(objectOf<VOZUVICfgFileDomainRoute>(element));
        if (route != nullptr) {
            // This case uses no DiscoveryHold: the domain route itself is about to be deleted, and
            // a hold would keep a pointer to it that release() reads later.
            if (!VOZUVIService_stopDomainRoute(service, route)) {
                logError("stop DomainRoute");
                // A route left started after a failed stop goes back to the discovery thread.
                if (VOZUVIDomainRoute_isStarted(route) && !VOZUVIService_attachDomainRoute(service, route)) {
                    logError("unblock DomainRoute");
                }
                return false;
            }
            if (!VOZUVIService_deleteDomainRoute(service, route)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "DomainRoute");
                return false;
            }
        }
        break;
    }
    case VOZUVI_XML_ENTITY_KIND_SESSION: {
        VOZUVISession *session = VOZUVISession_fromConfiguration(objectOf<VOZUVICfgFileSession>(element));
        if (session != nullptr) {
            if (!discovery.hold(session->domainRoute, "detach DomainRoute")) {
                return false;
            }
            if (!VOZUVIDomainRoute_deleteSession(session->domainRoute, session)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "Session");
                // Released here rather than left to the destructor so that a failed attach is
                // logged with this text; the destructor then finds nothing to do.
                discovery.release("unblock DomainRoute");
                return false;
            }
        }
        break;
    }
    case VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE: {
        VOZUVIAutoTopicRoute *autoRoute =
            VOZUVIAutoTopicRoute_fromConfiguration(objectOf<VOZUVICfgFileAutoTopicRoute>(element));
        if (autoRoute != nullptr) {
            VOZUVISession *session = autoRoute->session;
            if (!discovery.hold(session->domainRoute, "detach DomainRoute")) {
                return false;
            }
            // The auto route is disabled before it is deleted, and a failed disable stops the
            // delete. In a session that is not started there is nothing to disable, so that case
            // is only logged and the delete goes on.
            if (VOZUVISession_isStarted(session)) {
                if (!VOZUVISession_disableAutoTopicRoute(session, autoRoute)) {
                    logError("disable AutoTopicRoute");
                    discovery.release("unblock DomainRoute");
                    return false;
                }
            } else {
                logError("session is disabled");
            }
            if (!VOZUVISession_deleteAutoTopicRoute(session, autoRoute)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "AutoTopicRoute");
                discovery.release("unblock DomainRoute");
                return false;
            }
        }
        break;
    }
    case VOZUVI_XML_ENTITY_KIND_ROUTE: {
        auto *configuration = objectOf<VOZUVICfgFileTopicRoute>(element);
        VOZUVITopicRoute *route = VOZUVITopicRoute_fromConfiguration(configuration);
        if (route != nullptr) {
            VOZUVISession *session = route->session;
            if (!discovery.hold(session->domainRoute, "detach DomainRoute")) {
                return false;
            }
            // A generated route's element goes with the engine route.
            keepElement = configuration->generated != 0;
            // The generated flag has to be read before this call, because for a generated route
            // the configuration behind it goes away together with the engine route.
            if (!VOZUVISession_deleteTopicRoute(session, route)) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "TopicRoute");
                discovery.release("unblock DomainRoute");
                return false;
            }
        }
        break;
    }
    default:
        return unsupportedResource();
    }
    // For a generated route keepElement skips the removal, since the element has already gone and
    // must not be removed twice.
    bool ok = keepElement || removeElement(service, element);
    // Comes after the tree change so that discovery does not meet the domain route halfway. A
    // failed attach makes the result false although the element is already deleted.
    if (!discovery.release("unblock DomainRoute")) {
        ok = false;
    }
    return ok;
}

// ---- Create ------------------------------------------------------------------------------------

// Whether an element of `child` kind may be created under a parent of `parent` kind.
bool fitsParent(VOZUVIXmlEntityKind parent, VOZUVIXmlEntityKind child)
{
    // A connection passes this check, but createInEngine has no case for it, so creating one
    // succeeds only while the service is not started. Inputs and outputs fit no parent here.
    switch (parent) {
    case VOZUVI_XML_ENTITY_KIND_SERVICE:
        return child == VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE;
    case VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE:
        return child == VOZUVI_XML_ENTITY_KIND_SESSION || child == VOZUVI_XML_ENTITY_KIND_CONNECTION;
    case VOZUVI_XML_ENTITY_KIND_SESSION:
        return child == VOZUVI_XML_ENTITY_KIND_ROUTE || child == VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE;
    default:
        return false;
    }
}

// The entity kind of the root element of an XML text (a whole dds document counts as other);
// KIND_UNPARSED when the text does not parse (the loader then reports why).
constexpr VOZUVIXmlEntityKind KIND_UNPARSED = -1;

VOZUVIXmlEntityKind kindOfText(const std::string &xml)
{
    // A trial parse just to learn the kind: the document is thrown away again and the loader gets
    // the text anew.
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseString(xml.c_str(), "create entity");
    if (document == nullptr) {
        return KIND_UNPARSED;
    }
    QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(document);
    const VOZUVIXmlEntityKind kind =
        root != nullptr ? VOZUVICfgFileParser_getEntityKindFromTag(QELXMLUTILSObject_getTagName(root))
                        : VOZUVI_XML_ENTITY_KIND_OTHER;
    // Freed only after the kind is known, because the tag name read above belongs to the document.
    QELXMLUTILSParser_freeDom(document);
    return kind;
}

// The engine part of a create under a started service. *rollBack tells whether a failure must
// take the new element (and any engine object) away again.
bool createInEngine(VOZUVIService *service, QELXMLUTILSObject *parent, QELXMLUTILSObject *child,
                    VOZUVIXmlEntityKind kind, bool *rollBack)
{
    *rollBack = false;
    // The cases set *rollBack at different points. A domain route sets it only when the attach
    // fails, a session once its parent has an engine object, and routes and auto routes right at
    // the start.
    switch (kind) {
    case VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE: {
        // A failed domain route leaves its element in the tree; a later delete removes it.
        auto *configuration = objectOf<VOZUVICfgFileDomainRoute>(child);
        if (!VOZUVIService_setDomainRouteClock(service, configuration)) {
            return false;
        }
        // The creation may also have started the route, which is why the started state is asked
        // for below rather than assumed.
        VOZUVIDomainRoute *route = VOZUVIService_createDomainRoute(service, configuration);
        if (route == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "DomainRoute");
            return false;
        }
        // The creation attached a started route already: attaching again changes nothing.
        if (VOZUVIDomainRoute_isStarted(route) && !VOZUVIService_attachDomainRoute(service, route)) {
            logError("attach DomainRoute");
            *rollBack = true;
            return false;
        }
        return true;
    }
    case VOZUVI_XML_ENTITY_KIND_SESSION: {
        VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(objectOf<VOZUVICfgFileDomainRoute>(parent));
        // Without an engine object for the parent there is nothing to build on: the session stays
        // in the tree alone and the create counts as done.
        if (route == nullptr) {
            return true;
        }
        *rollBack = true;
        // *rollBack is set before the hold, so even a failed detach makes the caller take the new
        // element out again.
        DiscoveryHold discovery(service);
        if (!discovery.hold(route, "detach DomainRoute")) {
            return false;
        }
        auto *configuration = objectOf<VOZUVICfgFileSession>(child);
        VOZUVISession *session = VOZUVIDomainRoute_createSession(route, configuration);
        bool ok = session != nullptr;
        // The session is started at once only when its domain route is started and its own
        // `enabled` is set. In the other cases it is just created, and that is a success.
        if (!ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Session");
        } else if (VOZUVIDomainRoute_isStarted(route) && configuration->enabled && !VOZUVISession_start(session)) {
            logError("start session");
            ok = false;
        }
        // release() stands first so that it runs whatever ok is; with the operands swapped, a
        // failed create would skip it and its log text.
        return discovery.release("attach DomainRoute") && ok;
    }
    case VOZUVI_XML_ENTITY_KIND_ROUTE:
    case VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE: {
        *rollBack = true;
        // A null session means the parent has no engine object. Neither branch below then runs,
        // and the create succeeds with only the element in the tree.
        VOZUVISession *session = VOZUVISession_fromConfiguration(objectOf<VOZUVICfgFileSession>(parent));
        bool found = false;
        VOZUVIDomainRoute *route = domainRouteAbove(parent, &found);
        DiscoveryHold discovery(service);
        // The domain route above the parent may be null or stopped; hold() accepts both and
        // detaches nothing.
        if (!discovery.hold(route, "detach DomainRoute")) {
            return false;
        }
        bool ok = true;
        if (session != nullptr && kind == VOZUVI_XML_ENTITY_KIND_ROUTE) {
            auto *configuration = objectOf<VOZUVICfgFileTopicRoute>(child);
            VOZUVITopicRoute *topicRoute = VOZUVISession_createTopicRoute(session, configuration);
            // Enabling needs a started session and a set `enabled`. A failed enable leaves the
            // engine route behind, and the caller's roll-back deletes it through deleteElement,
            // which finds it by its configuration.
            if (topicRoute == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Route");
                ok = false;
            } else if (VOZUVISession_isStarted(session) && configuration->parent.enabled &&
                       !VOZUVISession_enableTopicRoute(session, topicRoute)) {
                logEnableFailure("Route");
                ok = false;
            }
        } else if (session != nullptr) {
            auto *configuration = objectOf<VOZUVICfgFileAutoTopicRoute>(child);
            // Follows the same rule as the route above: created in every session, enabled only in
            // a started one and when configured so.
            VOZUVIAutoTopicRoute *autoRoute = VOZUVISession_createAutoTopicRoute(session, configuration);
            if (autoRoute == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "AutoTopicRoute");
                ok = false;
            } else if (VOZUVISession_isStarted(session) && configuration->parent.enabled &&
                       !VOZUVISession_enableAutoTopicRoute(session, autoRoute)) {
                logEnableFailure("AutoTopicRoute");
                ok = false;
            }
        }
        // As for a session, the release runs first and a failed attach alone is enough to fail the
        // create.
        return discovery.release("attach DomainRoute") && ok;
    }
    default:
        // Connections, inputs and outputs come and go with their domain route or route.
        return unsupportedResource();
    }
}

// ---- State -------------------------------------------------------------------------------------

bool unsupportedState(DDS_Long state)
{
    // The range check guards the array index: 4 logs STOPPED, while -1 or 7 logs INVALID.
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_SERVICE_LOG_UNSUPPORTED_STATE_s,
                    state >= 0 && state <= STATE_PAUSED ? STATE_NAMES[state] : "INVALID");
    return false;
}

bool serviceState(VOZUVIService *service, DDS_Long state)
{
    VOZUVICfgFileService *configuration = configurationOf(service);
    switch (state) {
    case STATE_ENABLED:
        // Both values are set before the start and stay changed. This differs from the other
        // entities, whose `enabled` EnabledForNow puts back after the step.
        service->property.dont_start_service = DDS_BOOLEAN_FALSE;
        configuration->enabled = DDS_BOOLEAN_TRUE;
        if (!VOZUVIService_start(service)) {
            logEnableFailure("Service");
            return false;
        }
        return true;
    case STATE_DISABLED:
        // The configuration is marked disabled only after the stop has worked, so a failed stop
        // leaves `enabled` as it was.
        if (!VOZUVIService_stop(service)) {
            return fail("disable Service");
        }
        configuration->enabled = DDS_BOOLEAN_FALSE;
        return true;
    case STATE_RUNNING:
    case STATE_PAUSED: {
        const bool pause = state == STATE_PAUSED;
        if (!VOZUVIService_isStarted(service)) {
            return fail("Service not started");
        }
        // The walk ends at the first domain route that is not started or refuses, and earlier ones
        // keep their new state. With three routes and the second not started, a pause leaves the
        // first paused, the third untouched and the result false. A service without domain routes
        // succeeds.
        for (VOZUVIDomainRoute *route = service->domainRouteHead; route != nullptr; route = route->next) {
            bool ok = VOZUVIDomainRoute_isStarted(route) != 0;
            if (!ok) {
                logError("DomainRoute not enabled");
            } else if (!(pause ? VOZUVIService_pauseDomainRoute(service, route)
                               : VOZUVIService_resumeDomainRoute(service, route))) {
                logError(pause ? "pause domain route" : "resume domain route");
                ok = false;
            }
            // Logs the failed request on the service after the line above has logged the cause in
            // the domain route.
            if (!ok) {
                return fail(pause ? "pause Service" : "resume Service");
            }
        }
        return true;
    }
    default:
        return unsupportedState(state);
    }
}

bool domainRouteState(VOZUVIService *service, VOZUVICfgFileDomainRoute *configuration, DDS_Long state)
{
    VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(configuration);
    // The element exists in the tree but has no engine object, so there is nothing whose state
    // could change.
    if (route == nullptr) {
        return fail("entity not created");
    }
    switch (state) {
    case STATE_ENABLED: {
        // The object needs its name: an unnamed temporary would put the old value back before the
        // start runs.
        const EnabledForNow enabled(&configuration->enabled);
        if (!VOZUVIService_startDomainRoute(service, route)) {
            logEnableFailure("DomainRoute");
            return false;
        }
        return true;
    }
    case STATE_DISABLED:
        return VOZUVIService_stopDomainRoute(service, route) || fail("disable DomainRoute");
    // Only RUNNING and PAUSED arrive here, since updateState refuses other states beforehand. Both
    // need a started domain route.
    default: {
        const bool pause = state == STATE_PAUSED;
        if (!VOZUVIDomainRoute_isStarted(route)) {
            return fail("DomainRoute not enabled");
        }
        const bool ok = pause ? VOZUVIService_pauseDomainRoute(service, route) : VOZUVIService_resumeDomainRoute(service, route);
        return ok || fail(pause ? "pause DomainRoute" : "resume DomainRoute");
    }
    }
}

// Runs a state change of a session or of a route under it while its domain route's discovery is
// held back (blocked for enable and disable, detached for pause and resume), and always lets the
// domain route go again afterwards, whatever the change gave.
template <typename Change>
bool withDiscoveryHeld(VOZUVIService *service, VOZUVISession *session, DDS_Long state, Change change)
{
    DiscoveryHold discovery(service);
    // Chooses only the log text of a failed hold; the detach itself is the same for the four
    // states.
    const bool enableOrDisable = state == STATE_ENABLED || state == STATE_DISABLED;
    if (!discovery.hold(session->domainRoute, enableOrDisable ? "block DomainRoute" : "detach DomainRoute")) {
        return false;
    }
    // The result is kept instead of returned at once, so that the release below comes after the
    // change and its own failure counts too.
    const bool ok = change();
    return discovery.release("unblock DomainRoute") && ok;
}

bool sessionState(VOZUVIService *service, VOZUVICfgFileSession *configuration, DDS_Long state)
{
    VOZUVISession *session = VOZUVISession_fromConfiguration(configuration);
    if (session == nullptr) {
        return fail("entity not created");
    }
    // Capturing by reference is fine because the change runs before withDiscoveryHeld returns. Its
    // cases set ok and break, so the release follows on each path.
    return withDiscoveryHeld(service, session, state, [&] {
        bool ok = true;
        switch (state) {
        case STATE_ENABLED: {
            const EnabledForNow enabled(&configuration->enabled);
            if (!VOZUVISession_start(session)) {
                logError("start session");
                logEnableFailure("Session");
                ok = false;
            }
            break;
        }
        case STATE_DISABLED:
            // Disabling a session that is not started is a success and does nothing.
            if (VOZUVISession_isStarted(session) && !VOZUVISession_stop(session)) {
                logError("stop session");
                ok = fail("disable Session");
            }
            break;
        // RUNNING or PAUSED. A session that is not started fails here, unlike for DISABLED, and
        // VOZUVISession_run is the call that resumes.
        default: {
            const bool pause = state == STATE_PAUSED;
            if (!VOZUVISession_isStarted(session)) {
                ok = fail("Session is stopped");
            } else if (!(pause ? VOZUVISession_pause(session) : VOZUVISession_run(session))) {
                ok = fail(pause ? "pause Session" : "resume Session");
            }
            break;
        }
        }
        return ok;
    });
}

bool routeState(VOZUVIService *service, VOZUVICfgFileTopicRoute *configuration, DDS_Long state)
{
    VOZUVITopicRoute *route = VOZUVITopicRoute_fromConfiguration(configuration);
    if (route == nullptr) {
        return fail("entity not created");
    }
    // A topic route has no link to the domain route that is used here; the hold reaches it through
    // the session.
    VOZUVISession *session = route->session;
    return withDiscoveryHeld(service, session, state, [&] {
        bool ok = true;
        switch (state) {
        case STATE_ENABLED: {
            // The flag sits in the parent part of a route's configuration, while sessions and
            // domain routes have it directly.
            const EnabledForNow enabled(&configuration->parent.enabled);
            if (!VOZUVISession_enableTopicRoute(session, route)) {
                logError("enable topic route");
                logEnableFailure("TopicRoute");
                ok = false;
            }
            break;
        }
        case STATE_DISABLED:
            if (!VOZUVISession_disableTopicRoute(session, route)) {
                logError("disable topic route");
                ok = fail("disable TopicRoute");
            }
            break;
        // Here the states are split the other way round: RUNNING has its own case and PAUSED is
        // the one left for default.
        case STATE_RUNNING:
            ok = VOZUVISession_resumeTopicRoute(session, route) || fail("resume TopicRoute");
            break;
        default:
            ok = VOZUVISession_pauseTopicRoute(session, route) || fail("pause TopicRoute");
            break;
        }
        return ok;
    });
}

// Pauses or resumes the routes an auto route generated.
bool pauseOrResumeAutoRoute(VOZUVISession *session, VOZUVIAutoTopicRoute *autoRoute, bool pause)
{
    // Only an enabled auto route can be paused or resumed. If it is enabled but has generated no
    // route yet, the loop does not run and the result is true.
    if (!VOZUVIAutoTopicRoute_isEnabled(autoRoute)) {
        return fail("AutoTopicRoute is disabled");
    }
    for (VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute); route != nullptr;
         route = VOZUVIAutoTopicRoute_getNextTopicRoute(autoRoute, route)) {
        // Stops at the first route that refuses; those before it keep their new state. The caller
        // logs the failure of the auto route.
        if (!(pause ? VOZUVISession_pauseTopicRoute(session, route) : VOZUVISession_resumeTopicRoute(session, route))) {
            return false;
        }
    }
    return true;
}

bool autoRouteState(VOZUVIService *service, VOZUVICfgFileAutoTopicRoute *configuration, DDS_Long state)
{
    VOZUVIAutoTopicRoute *autoRoute = VOZUVIAutoTopicRoute_fromConfiguration(configuration);
    if (autoRoute == nullptr) {
        return fail("entity not created");
    }
    VOZUVISession *session = autoRoute->session;
    return withDiscoveryHeld(service, session, state, [&] {
        bool ok = true;
        switch (state) {
        case STATE_ENABLED: {
            const EnabledForNow enabled(&configuration->parent.enabled);
            // Unlike routeState, this checks the session itself before enabling.
            if (!VOZUVISession_isStarted(session)) {
                logError("session not started");
                ok = false;
            } else if (!VOZUVISession_enableAutoTopicRoute(session, autoRoute)) {
                ok = false;
            }
            // Both failures above end in this one message; for a session that is not started, the
            // cause has been logged before it.
            if (!ok) {
                logEnableFailure("AutoTopicRoute");
            }
            break;
        }
        case STATE_DISABLED:
            // In a session that is not started the request is logged but still counts as success,
            // whereas pause and resume fail in that case.
            if (!VOZUVISession_isStarted(session)) {
                logError("session is disabled");
            } else if (!VOZUVISession_disableAutoTopicRoute(session, autoRoute)) {
                logError("disable auto topic route");
                ok = fail("disable AutoTopicRoute");
            }
            break;
        default: {
            const bool pause = state == STATE_PAUSED;
            if (!VOZUVISession_isStarted(session)) {
                ok = fail("Session is disabled");
            } else if (!pauseOrResumeAutoRoute(session, autoRoute, pause)) {
                ok = fail(pause ? "pause AutoTopicRoute" : "resume AutoTopicRoute");
            }
            break;
        }
        }
        return ok;
    });
}

}  // namespace
#endif

extern "C" {

DDS_Boolean VOZUVIRemoteService_deleteEntity(VOZUVIRemoteService *self, const char *name)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVIService *service = serviceOf(self);
    // The service is tested before its configuration because the last test reads through it.
    if (service == nullptr || name == nullptr || service->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "delete entity");
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *element = nullptr;
    DDS_Long kind = VOZUVI_XML_ENTITY_KIND_OTHER;
    if (!VOZUVIService_findEntity(service, &element, &kind, name)) {
        logError2("find XML entity ", name);
        return DDS_BOOLEAN_FALSE;
    }
    // Has to come before deleteElement, which treats the service kind as unsupported.
    if (kind == VOZUVI_XML_ENTITY_KIND_SERVICE) {
        // Deleting the service asks the embedding program to shut down; the tree stays.
        const QEL_RoutingServiceRemoteShutdownHook &hook = service->context.remoteShutdownHook;
        if (hook.shutdown == nullptr) {
            logError("shutdown hook not installed");
            logError("shutdown");
            return DDS_BOOLEAN_FALSE;
        }
        // Success means only that the hook was called; it returns nothing that could be checked.
        hook.shutdown(hook.hook_data);
        return DDS_BOOLEAN_TRUE;
    }
    return deleteElement(service, element, kind) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)name;
    return DDS_BOOLEAN_FALSE;
#endif
}

DDS_Boolean VOZUVIRemoteService_createEntity(VOZUVIRemoteService *self, const char *parentName, const char *filePath,
                                             const char *xmlText)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr || parentName == nullptr || service->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "create entity");
        return DDS_BOOLEAN_FALSE;
    }
    // A null text becomes an empty string, since std::string must not be built from a null
    // pointer.
    std::string text = xmlText != nullptr ? xmlText : "";
    // The file is read before the tree is locked, so slow file access does not keep others from
    // the tree.
    if (filePath != nullptr && !readWholeFile(filePath, &text)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileParser *parser = service->parser;
    // One lock spans the search for the parent, the check of the kind and the load, so that the
    // parent found is still the one the child is loaded under.
    if (!lockDom(parser)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIXmlEntityKind parentKind = VOZUVI_XML_ENTITY_KIND_OTHER;
    QELXMLUTILSObject *parent =
        VOZUVICfgFileParser_findEntity(configurationOf(service)->element, &parentKind, parentName);
    QELXMLUTILSObject *child = nullptr;
    // The chain below sets ok instead of returning, so that the unlock is always reached.
    bool ok = false;
    // The order matters: the parent is found first, then the fit is checked, then the text is
    // loaded. A session text under the service is refused by the check. A text that does not parse
    // passes it on purpose and fails in the loader, which reports the reason.
    if (parent == nullptr) {
        logNotFound(parentName);
    } else if (const VOZUVIXmlEntityKind childKind = kindOfText(text);
               childKind != KIND_UNPARSED && !fitsParent(parentKind, childKind)) {
        // Refused before anything is loaded: the engine steps assume the fitting parent.
        logError("unsupported parent entity");
    } else if ((child = VOZUVICfgFileParser_loadEntity(parser, parent, text.c_str())) == nullptr) {
        logError("load entity");
    } else {
        ok = true;
    }
    // The unlock stands first so that it runs whatever ok is. It must also happen before the
    // engine part, because a roll-back goes through removeElement, which takes the lock again.
    if (!unlockDom(parser) || !ok) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIService_isStarted(service)) {
        // Built when the service starts.
        return DDS_BOOLEAN_TRUE;
    }
    // Read from the loaded element, since the kind found during the check existed only inside that
    // chain.
    const VOZUVIXmlEntityKind kind = VOZUVICfgFileParser_getEntityKindFromTag(QELXMLUTILSObject_getTagName(child));
    bool rollBack = false;
    if (createInEngine(service, parent, child, kind, &rollBack)) {
        return DDS_BOOLEAN_TRUE;
    }
    // The roll-back is an ordinary delete, so it copes with an engine object that was never made.
    // The create stays failed even when the roll-back works.
    if (rollBack && !deleteElement(service, child, kind)) {
        logError("delete created entity");
    }
    return DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)parentName;
    (void)filePath;
    (void)xmlText;
    return DDS_BOOLEAN_FALSE;
#endif
}

DDS_Boolean VOZUVIRemoteService_updateState(VOZUVIRemoteService *self, const char *name, DDS_Long state)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVIService *service = serviceOf(self);
    if (service == nullptr || name == nullptr || service->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "update state");
        return DDS_BOOLEAN_FALSE;
    }
    QELXMLUTILSObject *element = nullptr;
    DDS_Long kind = VOZUVI_XML_ENTITY_KIND_OTHER;
    if (!VOZUVIService_findEntity(service, &element, &kind, name)) {
        logError2("find XML entity ", name);
        return DDS_BOOLEAN_FALSE;
    }
    // The name was found, but it belongs to an element that is no entity, so it is reported like
    // an unknown name.
    if (kind == VOZUVI_XML_ENTITY_KIND_OTHER) {
        logNotFound(name);
        return DDS_BOOLEAN_FALSE;
    }
    // INVALID, STARTED and STOPPED (0, 3 and 4) are refused. The state functions rely on this, as
    // their default cases take what is left for running or paused.
    const bool supported = state == STATE_ENABLED || state == STATE_DISABLED || state == STATE_RUNNING ||
                           state == STATE_PAUSED;
    // Handled before the started check below, because ENABLED is the request that starts a stopped
    // service.
    if (kind == VOZUVI_XML_ENTITY_KIND_SERVICE) {
        if (!supported) {
            return unsupportedState(state);
        }
        return serviceState(service, state) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // For the entities below the service, even ENABLED needs a started service; this is logged as
    // a warning rather than an error.
    if (!VOZUVIService_isStarted(service)) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service not started");
        return DDS_BOOLEAN_FALSE;
    }
    // These kinds have no state of their own. They are tested before the state, so an input asked
    // for state 3 reports the resource as unsupported, not the state.
    if (kind == VOZUVI_XML_ENTITY_KIND_CONNECTION || kind == VOZUVI_XML_ENTITY_KIND_INPUT ||
        kind == VOZUVI_XML_ENTITY_KIND_OUTPUT) {
        return unsupportedResource();
    }
    if (!supported) {
        return unsupportedState(state);
    }
    bool ok = false;
    // The type given to objectOf must match the kind, since each state function reads its own
    // configuration type.
    switch (kind) {
    case VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE:
        ok = domainRouteState(service, objectOf<VOZUVICfgFileDomainRoute>(element), state);
        break;
    case VOZUVI_XML_ENTITY_KIND_SESSION:
        ok = sessionState(service, objectOf<VOZUVICfgFileSession>(element), state);
        break;
    case VOZUVI_XML_ENTITY_KIND_ROUTE:
        ok = routeState(service, objectOf<VOZUVICfgFileTopicRoute>(element), state);
        break;
    // Of the kinds handled in this file only the auto route is left: the others have a case above
    // or have already returned.
    default:
        ok = autoRouteState(service, objectOf<VOZUVICfgFileAutoTopicRoute>(element), state);
        break;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)name;
    (void)state;
    return DDS_BOOLEAN_FALSE;
#endif
}

}  // extern "C"
