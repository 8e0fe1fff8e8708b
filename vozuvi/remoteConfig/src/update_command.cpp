// The update command: a partial element of the target's tag is hung beside the target as an
// update snippet (its configuration objects start from the target's), the change is pushed into
// the engine, the snippet is merged into the target and removed again. The service element's
// update changes the monitoring settings, cascading them to every entity that inherits them, and
// the administration's save_path and save_on_update.
#include <cstring>
#include <string>

#include "remote_internal.h"
#include "vozuvi/monitoring/monitoring_service.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/connection.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/service_admin.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_port.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route.h"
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

// The fields are compared as they stand, without normalising: 1 s 0 ns and 0 s 1000000000 ns count
// as two different periods.
bool samePeriod(const DDS_Duration_t &a, const DDS_Duration_t &b) { return a.sec == b.sec && a.nanosec == b.nanosec; }

// Whether `next` sets a historical window to another value than `current` has.
template <typename A, typename B>
bool windowsChange(const A &current, const B &next)
{
    // Without the historical statistics element in the update there is nothing to compare,
    // whatever the single window fields hold.
    if (!next.historicalStatisticsGiven) {
        return false;
    }
    // A window counts only when the update names it and its truth value flips. With oneHour at 1,
    // an update giving oneHour 1 changes nothing, one giving oneHour 0 does, and one that leaves
    // it out is ignored. Comparing against zero makes 1 and 2 the same value.
    auto differs = [](DDS_Boolean given, DDS_Boolean value, DDS_Boolean was) { return given && (value != 0) != (was != 0); };
    return differs(next.fiveSecondGiven, next.fiveSecond, current.fiveSecond) ||
           differs(next.oneMinuteGiven, next.oneMinute, current.oneMinute) ||
           differs(next.fiveMinuteGiven, next.fiveMinute, current.fiveMinute) ||
           differs(next.oneHourGiven, next.oneHour, current.oneHour) ||
           differs(next.upTimeGiven, next.upTime, current.upTime);
}

// A monitored entity keeps its historical windows unless its `enabled` changes with them.
bool windowsRefused(bool monitored, const VOZUVICfgFileEntityMonitoring &current, const VOZUVICfgFileEntityMonitoring &next)
{
    // For a monitored entity with enabled 1, an update that keeps 1 and turns fiveSecond from 0 to
    // 1 is refused; the same window change together with enabled 0 goes through. An entity that is
    // not monitored is never refused here.
    if (monitored && (current.enabled != 0) == (next.enabled != 0) && windowsChange(current, next)) {
        logError("status publication configuration cannot be changed while enabled");
        return true;
    }
    return false;
}

// ---- Entities -----------------------------------------------------------------------------------

bool updateDomainRoute(QELXMLUTILSObject *target, QELXMLUTILSObject *update)
{
    auto *current = objectOf<VOZUVICfgFileDomainRoute>(target);
    auto *next = objectOf<VOZUVICfgFileDomainRoute>(update);
    VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(current);
    // Asked before anything is written, so a refused update leaves both the engine object and the
    // configuration as they were.
    if (windowsRefused(route != nullptr && route->monitoringOn, current->entityMonitoring, next->entityMonitoring)) {
        return false;
    }
    DDS_Boolean periodChanged = DDS_BOOLEAN_FALSE;
    // The new settings are passed separately while `current` still holds the old ones. A failure
    // here returns before the assignments below are reached.
    if (!VOZUVIDomainRoute_updateMonitoringCfg(&periodChanged, current, &next->entityMonitoring, DDS_BOOLEAN_FALSE,
                                               DDS_BOOLEAN_TRUE)) {
        return fail("update monitoring configuration");
    }
    // Without an engine object the settings are kept by the configuration alone.
    current->entityMonitoring = next->entityMonitoring;
    // This is the element's own `enabled`, a different field from entityMonitoring.enabled, which
    // the assignment above has already copied.
    current->enabled = next->enabled;
    if (!VOZUVICfgFileParser_mergeUpdate(target, update)) {
        return fail("update configuration");
    }
    // monitoringOn is read again after the update, because the call above may have switched
    // monitoring; a report needs a route that is monitored now.
    if (periodChanged && route != nullptr && route->monitoringOn) {
        reportUpdate(route->context, route->monitoringHandle);
    }
    return true;
}

// A started domain route is taken out of the service before its connection changes. It is handed
// back through *detached, so that the caller attaches it again even when the connection's update
// fails.
bool updateConnection(VOZUVIService *service, QELXMLUTILSObject *target, QELXMLUTILSObject *update,
                      VOZUVIDomainRoute **detached)
{
    QELXMLUTILSObject *parent = QELXMLUTILSObject_getParent(target);
    if (!tagIs(parent, "domain_route") || objectOf<VOZUVICfgFileDomainRoute>(parent) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "parent DomainRoute");
        return false;
    }
    VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(objectOf<VOZUVICfgFileDomainRoute>(parent));
    // With no engine object, or with one that is not started, there is nothing to hold back and
    // the update goes ahead directly.
    if (route != nullptr && VOZUVIDomainRoute_isStarted(route)) {
        // *detached is written only after the detach has succeeded; a failed detach must not make
        // the caller attach a route that was never taken out.
        if (!VOZUVIService_detachDomainRoute(service, route)) {
            return fail("detach DomainRoute");
        }
        *detached = route;
    }
    if (!VOZUVIConnection_updateI(service, objectOf<VOZUVICfgFileAbstractConnection>(target),
                                  objectOf<VOZUVICfgFileAbstractConnection>(update))) {
        return fail("update Connection");
    }
    return true;
}

// Gives each adapter session of the running session the update's properties of its connection.
bool updateAdapterSessions(VOZUVISession *session, const VOZUVICfgFileSession *current, const VOZUVICfgFileSession *next)
{
    // The walk follows the engine's list of adapter sessions and looks up both configurations by
    // connection name. An entry missing from either one, or without an adapter session, is passed
    // over. The first failure ends the walk, and sessions updated before it keep their new
    // properties.
    for (VOZUVISessionAdapterInfo *info = session->adapterHead; info != nullptr; info = info->next) {
        const VOZUVICfgFileSessionAdapterInfo *was = VOZUVICfgFileSession_findAdapterInfo(current, info->connectionName);
        const VOZUVICfgFileSessionAdapterInfo *now = VOZUVICfgFileSession_findAdapterInfo(next, info->connectionName);
        if (was == nullptr || now == nullptr || info->adapterSession == nullptr) {
            continue;
        }
        if (info->adapterSession->update == nullptr) {
            return fail("update not defined");
        }
        // The environment is set up afresh for each adapter session, so an error left by one call
        // cannot be taken for the result of the next.
        QEL_RoutingServiceEnvironment env;
        VOZUVIServiceContext_initializeEnvironment(session->context, &env);
        info->adapterSession->update(info->adapterSession->user_object, now->properties, &env);
        // The adapter's update function gives no result that is used here; whether it failed is
        // read from the environment it was handed.
        if (!VOZUVIConnection_checkAdapterCall(info->connection, &env)) {
            logError("Session adapter error");
            return false;
        }
    }
    return true;
}

bool updateSession(VOZUVIService *service, QELXMLUTILSObject *target, QELXMLUTILSObject *update,
                   VOZUVIDomainRoute **detached)
{
    auto *current = objectOf<VOZUVICfgFileSession>(target);
    auto *next = objectOf<VOZUVICfgFileSession>(update);
    VOZUVISession *session = VOZUVISession_fromConfiguration(current);
    if (session != nullptr) {
        // These checks apply only to a session with an engine object, and they come before the
        // detach, so a refused update does not disturb running traffic.
        if (windowsRefused(session->monitoringOn, current->entityMonitoring, next->entityMonitoring)) {
            return false;
        }
        // Going from 4 to 8 threads is refused for a session that has an engine object; a session
        // known only to the configuration skips this check.
        if (next->threadPool.thread_pool_size != current->threadPool.thread_pool_size) {
            return fail("thread pool settings cannot be changed while enabled");
        }
        // The update walks the connections' stream lists and the session's routes, which the
        // discovery thread changes: the domain route is held away from that thread meanwhile.
        VOZUVIDomainRoute *route = session->domainRoute;
        if (route != nullptr && VOZUVIDomainRoute_isStarted(route)) {
            if (!VOZUVIService_detachDomainRoute(service, route)) {
                return fail("detach DomainRoute");
            }
            *detached = route;
        }
        // The adapters are asked before the session's configuration is touched: if one of them
        // fails, VOZUVICfgFileSession_update is never reached. The domain route may already be
        // detached by then, and *detached lets the caller put it back.
        if (!updateAdapterSessions(session, current, next)) {
            return fail("update Session");
        }
    }
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    // From here on a failure is carried in `ok` instead of being returned at once, so that a
    // change which has already been made still reaches the report below.
    bool ok = VOZUVICfgFileSession_update(&changed, current, next) != 0;
    if (!ok) {
        logError("update configuration");
    }
    DDS_Boolean periodChanged = DDS_BOOLEAN_FALSE;
    if (ok && !VOZUVISession_updateMonitoringCfg(&periodChanged, current, &next->entityMonitoring, 0, DDS_BOOLEAN_TRUE)) {
        logError("updating monitoring configuration failed");
        ok = false;
    }
    if (ok && session != nullptr) {
        // Every route of the session gets its stream information refreshed, as the session's new
        // settings may bear on it. The state is worked out again only for enabled routes of a
        // started session; the others stop at the refresh.
        for (VOZUVITopicRoute *route = session->topicRouteHead; route != nullptr; route = route->next) {
            VOZUVISession_updateStreamInformation(session, route);
            if (VOZUVISession_isStarted(session) && VOZUVITopicRoute_isEnabled(route) &&
                !VOZUVITopicRoute_updateStateI(route, DDS_BOOLEAN_FALSE)) {
                // The session's own update stands; the route keeps its state.
                logError("update TopicRoute state");
                logError("update TopicRoute state");
                break;
            }
        }
    }
    // Either kind of change is enough for one report: `changed` comes from the session's settings,
    // `periodChanged` from its monitoring settings. The test does not look at `ok`, so a change
    // made before a later step failed is reported too.
    if (session != nullptr && session->monitoringOn && (changed || periodChanged)) {
        reportUpdate(session->context, session->monitoringHandle);
    }
    return ok || fail("update Session");
}

// Routes and auto routes share the search for the parent and the detach, because both
// configuration objects can be read as an abstract route. Only the last call depends on
// `autoRoute`, which must match the target's real type.
bool updateRoute(VOZUVIService *service, QELXMLUTILSObject *target, QELXMLUTILSObject *update, bool autoRoute,
                 VOZUVIDomainRoute **detached)
{
    auto *current = objectOf<VOZUVICfgFileAbstractRoute>(target);
    if (VOZUVICfgFileAbstractRoute_getParentXmlDomainRoute(current) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "parent DomainRoute");
        return false;
    }
    // A null result means that the parent exists in the configuration without an engine object.
    // That is no error, unlike the missing parent refused above.
    VOZUVIDomainRoute *route = VOZUVIDomainRoute_fromConfiguration(VOZUVICfgFileAbstractRoute_getParentXmlDomainRoute(current));
    if (route != nullptr && VOZUVIDomainRoute_isStarted(route)) {
        if (!VOZUVIService_detachDomainRoute(service, route)) {
            return fail("detach DomainRoute");
        }
        *detached = route;
    }
    if (autoRoute) {
        // The right side of || runs only when the update returned zero, so fail() supplies both
        // the message and the false result.
        return VOZUVIAutoTopicRoute_update(objectOf<VOZUVICfgFileAutoTopicRoute>(target),
                                           objectOf<VOZUVICfgFileAutoTopicRoute>(update)) ||
               fail("update AutoTopicRoute");
    }
    return VOZUVITopicRoute_update(objectOf<VOZUVICfgFileTopicRoute>(target), objectOf<VOZUVICfgFileTopicRoute>(update)) ||
           fail("update TopicRoute");
}

// Two holds are nested here: the domain route is taken from the service, then the port's topic
// route from its session. The topic route is put back in this function, while the domain route is
// left to the caller through `detached`. `input` chooses between the reader's and the writer's
// update.
bool updatePort(VOZUVIService *service, QELXMLUTILSObject *target, QELXMLUTILSObject *update, bool input,
                VOZUVIDomainRoute **detached)
{
    bool found = false;
    // `found` separates two cases that both give a null route: no domain route above the port,
    // which is an error, and one without an engine object, which only means there is nothing to
    // detach.
    VOZUVIDomainRoute *route = domainRouteAbove(target, &found);
    if (!found) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "parent DomainRoute");
        return false;
    }
    if (route != nullptr && VOZUVIDomainRoute_isStarted(route)) {
        if (!VOZUVIService_detachDomainRoute(service, route)) {
            return fail("detach DomainRoute");
        }
        *detached = route;
    }
    auto *current = objectOf<VOZUVICfgFileRouteStreamPort>(target);
    auto *next = objectOf<VOZUVICfgFileRouteStreamPort>(update);
    // The same call serves all three branches below; they differ only in what is held while it
    // runs.
    auto apply = [&](DDS_Boolean *changed) {
        return input ? VOZUVIStreamReader_updateI(changed, current, next) : VOZUVIStreamWriter_updateI(changed, current, next);
    };
    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    VOZUVIStreamPort *port = VOZUVIStreamPort_fromConfiguration(&current->parent);
    bool ok = true;
    // Without an engine port the update still runs on the two configuration objects, and there is
    // no topic route to hold or resource to report.
    if (port == nullptr) {
        ok = apply(&changed) != 0;
    } else {
        VOZUVITopicRoute *topicRoute = VOZUVIStreamPort_getTopicRoute(port);
        // A route that is absent or not enabled needs no detach, so the port is changed directly.
        if (topicRoute != nullptr && VOZUVITopicRoute_isEnabled(topicRoute)) {
            // No session thread runs the route while its port changes; it goes back whatever the
            // update did.
            if (!VOZUVISession_detachTopicRoute(topicRoute->session, topicRoute)) {
                return fail("detach TopicRoute");
            }
            // The result is kept rather than returned, because the attach below has to run in
            // either case.
            ok = apply(&changed) != 0;
            if (!VOZUVISession_attachTopicRoute(topicRoute->session, topicRoute)) {
                // A failed attach makes the whole command fail even if the port itself took the
                // update.
                ok = fail("attach TopicRoute");
            }
        } else {
            ok = apply(&changed) != 0;
        }
        // The report depends on `changed` and not on `ok`: a port that did change is reported even
        // when its route could not be attached again.
        if (port->monitoringEnabled && changed) {
            reportUpdate(port->context, port->monitoringHandle);
        }
    }
    if (!ok) {
        logError("update configuration");
        return fail(input ? "update Input" : "update Output");
    }
    return true;
}

// ---- Service --------------------------------------------------------------------------------------

// The administration child of an update may carry save_on_update and an unchanged save_path only.
bool remoteAdministrationRefused(const VOZUVICfgFileService *current, const VOZUVICfgFileService *next,
                                 const QELXMLUTILSObject *update)
{
    // strcmp must not be given null, so a missing path is replaced first. Two missing paths
    // compare equal and pass.
    const char *was = current->administration.savePath != nullptr ? current->administration.savePath : "";
    const char *now = next->administration.savePath != nullptr ? next->administration.savePath : "";
    if (std::strcmp(was, now) != 0) {
        logError("save_path cannot be changed remotely");
        return true;
    }
    // This second check goes by the names of the elements in the snippet, not by values. Any other
    // administration setting is refused merely for being present, even if it repeats the value in
    // force.
    for (const QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(update); child != nullptr;
         child = QELXMLUTILSObject_getNextSibling(child)) {
        if (!tagIs(child, "administration")) {
            continue;
        }
        for (const QELXMLUTILSObject *setting = QELXMLUTILSObject_getFirstChild(child); setting != nullptr;
             setting = QELXMLUTILSObject_getNextSibling(setting)) {
            if (!tagIs(setting, "save_on_update") && !tagIs(setting, "save_path")) {
                logError("administration settings cannot be changed remotely");
                return true;
            }
        }
    }
    return false;
}

// The levels differ in how they take over the general sampling period. A domain route or session
// keeps its own even when none was given, while a route or port takes the general one. Only a
// route then also counts this as a change.
enum class EntityLevel { DomainRouteOrSession, Route, Port };

// The settings an entity runs with: its own, and the general ones where it gives none.
VOZUVICfgFileEntityMonitoring effectiveSettings(const VOZUVICfgFileEntityMonitoring &own,
                                                const VOZUVICfgFileMonitoring &general, EntityLevel level, bool *changed)
{
    // The copy keeps the "given" flags, so an inherited value is still marked as not given and the
    // next cascade fills it in again. *changed is only ever raised here; it says that something
    // was inherited, not that the value differs from before.
    VOZUVICfgFileEntityMonitoring effective = own;
    if (!own.statusPublicationPeriodGiven) {
        effective.statusPublicationPeriod = general.statusPublicationPeriod;
        *changed = true;
    }
    // For a port the period is filled in without raising *changed, and for a domain route or
    // session this step is skipped altogether.
    if (!own.statisticsSamplingPeriodGiven && level != EntityLevel::DomainRouteOrSession) {
        effective.statisticsSamplingPeriod = general.statisticsSamplingPeriod;
        *changed = *changed || level == EntityLevel::Route;
    }
    // The five windows are inherited as one block. An entity that gives the historical element
    // with oneHour alone keeps its own value for fiveSecond too, even if the general settings turn
    // that window on.
    if (!own.historicalStatisticsGiven) {
        effective.fiveSecond = general.fiveSecond;
        effective.oneMinute = general.oneMinute;
        effective.fiveMinute = general.fiveMinute;
        effective.oneHour = general.oneHour;
        effective.upTime = general.upTime;
        *changed = true;
    }
    // This setting is taken from the general ones for every entity, whatever the entity's own copy
    // holds.
    effective.ignoreInitializationFailure = general.ignoreInitializationFailure;
    return effective;
}

// Carries the service's general settings down the configuration tree: domain routes, their
// sessions, then routes and ports. `general` is a reference, so the service's configuration must
// already hold the new values and must outlive the cascade. An entity's own wish for monitoring
// survives being overruled, because entity() applies an effective copy and then restores the
// configured `enabled`.
struct Cascade {
    const VOZUVICfgFileMonitoring &general;
    bool generalChanged;        // the general `enabled` changed in this update
    bool startedByUpdate;       // this update started the instrumentation

    // A domain route, session, route or auto route: `apply` stores the settings and enables or
    // disables the entity's monitoring.
    template <typename Apply>
    bool entity(VOZUVICfgFileEntityMonitoring *own, EntityLevel level, Apply apply) const
    {
        bool changed = false;
        VOZUVICfgFileEntityMonitoring effective = effectiveSettings(*own, general, level, &changed);
        // Both values are read before `apply` runs, since the callback of a domain route
        // overwrites the whole of *own.
        const bool given = own->enabledGiven != 0;
        const DDS_Boolean configured = own->enabled;
        bool applyIt = true;
        // Three cases: an entity that gives no `enabled` follows the general one; one that gives
        // it is forced off while the general one is off; otherwise its own value stands. With
        // general 0 and own 1, the entity is applied with 0 and its configuration goes back to 1
        // below.
        if (!given) {
            effective.enabled = general.enabled;
        } else if (!general.enabled) {
            effective.enabled = DDS_BOOLEAN_FALSE;
        } else {
            // An entity that asks for monitoring itself gets it when this update starts the
            // instrumentation, as its element says.
            effective.enabled = configured;
            // With general monitoring on, an entity that inherits nothing is left alone, as no
            // general setting concerns it. The exception is one that asks for monitoring when the
            // instrumentation has just started: it could not have been monitored before.
            applyIt = changed || (configured && startedByUpdate);
        }
        if (applyIt && !apply(&effective)) {
            return false;
        }
        // Restores what the element says, so that switching general monitoring off and on again
        // finds the entity's own choice and not the forced 0.
        if (given) {
            own->enabled = configured;
        }
        return true;
    }

    // Unlike entity(), this works out the settings but passes them on only when the general
    // `enabled` flipped. An update that changes just a period does not reach the ports, and the
    // result of the port's call does not stop the cascade.
    void port(VOZUVICfgFileRouteStreamPort *port) const
    {
        bool changed = false;
        VOZUVICfgFileEntityMonitoring effective =
            effectiveSettings(port->parent.entityMonitoring, general, EntityLevel::Port, &changed);
        const bool given = port->parent.entityMonitoring.enabledGiven != 0;
        // With general 1 a port's given value is used, so a port that says 0 stays at 0. In the
        // other cases the general value is taken, which also forces every port to 0 when general
        // is 0.
        effective.enabled = given && general.enabled ? port->parent.entityMonitoring.enabled : general.enabled;
        if (generalChanged) {
            VOZUVIStreamPort_updateMonitoringCfg(nullptr, port, &effective);
        }
    }

    // Walks the children of the session element and handles one sort of route per call, chosen by
    // `autoRoutes`. Each sort has two accepted tag names.
    bool routes(const QELXMLUTILSObject *sessionElement, bool autoRoutes) const
    {
        for (const QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(sessionElement); child != nullptr;
             child = QELXMLUTILSObject_getNextSibling(child)) {
            const bool isAuto = tagIs(child, "auto_topic_route") || tagIs(child, "auto_route");
            const bool isRoute = tagIs(child, "topic_route") || tagIs(child, "route");
            if (autoRoutes ? !isAuto : !isRoute) {
                continue;
            }
            auto *route = objectOf<VOZUVICfgFileAbstractRoute>(child);
            if (route == nullptr) {
                break;
            }
            // The casts in the callbacks rely on the tag test above: only an element with an auto
            // route tag reaches the first branch, and only a plain route tag the second.
            bool ok = autoRoutes
                          ? entity(&route->entityMonitoring, EntityLevel::Route,
                                   [&](const VOZUVICfgFileEntityMonitoring *settings) {
                                       return VOZUVIAutoTopicRoute_updateMonitoringCfg(
                                                  nullptr, reinterpret_cast<VOZUVICfgFileAutoTopicRoute *>(route),
                                                  settings, 0, DDS_BOOLEAN_TRUE) != 0;
                                   })
                          : entity(&route->entityMonitoring, EntityLevel::Route,
                                   [&](const VOZUVICfgFileEntityMonitoring *settings) {
                                       return VOZUVITopicRoute_updateMonitoringCfg(
                                                  nullptr, reinterpret_cast<VOZUVICfgFileTopicRoute *>(route), settings,
                                                  0, DDS_BOOLEAN_TRUE) != 0;
                                   });
            if (!ok) {
                return false;
            }
            // Only plain routes have their ports visited, and only after the route itself has
            // taken its settings.
            if (!autoRoutes) {
                for (VOZUVICfgFileStreamPort *p = VOZUVICfgFileAbstractRoute_getFirstStreamPort(route); p != nullptr;
                     p = VOZUVICfgFileAbstractRoute_getNextStreamPort(p)) {
                    // The kind has to be tested before the cast, as the list is made of the
                    // general port type and only this kind is handled as a route's port.
                    if (p->kind == VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
                        port(reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(p));
                    }
                }
            }
        }
        return true;
    }

    // Goes from the top down: a domain route before its sessions, a session before its auto
    // routes, and those before the plain routes. The first failure ends the cascade, and entities
    // already handled keep their new settings.
    bool run(VOZUVICfgFileService *service) const
    {
        for (VOZUVICfgFileDomainRoute *route = VOZUVICfgFileService_getFirstDomainRoute(service); route != nullptr;
             route = VOZUVICfgFileService_getNextDomainRoute(route)) {
            if (!entity(&route->entityMonitoring, EntityLevel::DomainRouteOrSession,
                        [&](const VOZUVICfgFileEntityMonitoring *settings) {
                            // Without an engine object the configuration keeps the settings.
                            route->entityMonitoring = *settings;
                            return VOZUVIDomainRoute_updateMonitoringCfg(nullptr, route, settings, DDS_BOOLEAN_FALSE,
                                                                         DDS_BOOLEAN_TRUE) != 0;
                        })) {
                return false;
            }
            for (void *object = VOZUVICfgFileDomainRoute_getFirstSession(route); object != nullptr;
                 object = VOZUVICfgFileDomainRoute_getNextSession(object)) {
                auto *session = static_cast<VOZUVICfgFileSession *>(object);
                // The || chain fixes the order and stops at the first failure, so no route is
                // touched when its session refused the settings.
                if (!entity(&session->entityMonitoring, EntityLevel::DomainRouteOrSession,
                            [&](const VOZUVICfgFileEntityMonitoring *settings) {
                                return VOZUVISession_updateMonitoringCfg(nullptr, session, settings, 0,
                                                                         DDS_BOOLEAN_TRUE) != 0;
                            }) ||
                    !routes(session->element, true) || !routes(session->element, false)) {
                    return false;
                }
            }
        }
        return true;
    }
};

// The settings are copied field by field, so a field added to the monitoring settings has to be
// added here as well to be taken over by an update. The two QoS come last, through DDS copy
// functions that can fail; by then the plain fields have already changed.
bool copyGeneralSettings(VOZUVICfgFileMonitoring *current, const VOZUVICfgFileMonitoring &next)
{
    current->enabled = next.enabled;
    current->enabledGiven = next.enabledGiven;
    current->domainId = next.domainId;
    current->statusPublicationPeriod = next.statusPublicationPeriod;
    current->statisticsSamplingPeriod = next.statisticsSamplingPeriod;
    current->ignoreInitializationFailure = next.ignoreInitializationFailure;
    current->historicalStatisticsGiven = next.historicalStatisticsGiven;
    current->fiveSecond = next.fiveSecond;
    current->fiveSecondGiven = next.fiveSecondGiven;
    current->oneMinute = next.oneMinute;
    current->oneMinuteGiven = next.oneMinuteGiven;
    current->fiveMinute = next.fiveMinute;
    current->fiveMinuteGiven = next.fiveMinuteGiven;
    current->oneHour = next.oneHour;
    current->oneHourGiven = next.oneHourGiven;
    current->upTime = next.upTime;
    current->upTimeGiven = next.upTimeGiven;
    // The QoS take effect when the instrumentation starts again.
    return DDS_DomainParticipantQos_copy(&current->participantQos, &next.participantQos) == DDS_RETCODE_OK &&
           DDS_PublisherQos_copy(&current->publisherQos, &next.publisherQos) == DDS_RETCODE_OK;
}

// The monitoring part of a service update; *changed tells whether the service's own settings
// changed in a way its monitoring resource reports.
bool updateServiceMonitoring(VOZUVIService *service, VOZUVICfgFileService *current, const VOZUVICfgFileService *next,
                             bool *changed)
{
    const VOZUVICfgFileMonitoring &general = next->monitoring;
    // All refusals stand before the first write. While the instrumentation runs, the domain id,
    // the sampling period and the windows are fixed; the general status publication period is not
    // checked and may change.
    if (service->instrumentationStarted) {
        if (general.domainId != current->monitoring.domainId) {
            return fail("monitoring domain id can't be changed while enabled");
        }
        if (!samePeriod(general.statisticsSamplingPeriod, current->monitoring.statisticsSamplingPeriod) ||
            windowsChange(current->monitoring, general)) {
            return fail("general monitoring configuration can't be changed while enabled");
        }
    }
    // The same rule for the service's own resource. Here a window change is refused even when
    // `enabled` changes along with it, which windowsRefused would let through for other entities.
    if (service->monitoringEnabled &&
        (!samePeriod(next->entityMonitoring.statisticsSamplingPeriod, current->entityMonitoring.statisticsSamplingPeriod) ||
         windowsChange(current->entityMonitoring, next->entityMonitoring))) {
        return fail("service monitoring configuration can't be changed while enabled");
    }
    // Must be read before the copy below overwrites it: the difference between wasEnabled and
    // nowEnabled decides whether the instrumentation is started or stopped.
    const bool wasEnabled = current->monitoring.enabled != 0;
    if (!copyGeneralSettings(&current->monitoring, general)) {
        return fail("copy monitoring settings");
    }
    const bool nowEnabled = current->monitoring.enabled != 0;
    *changed = !samePeriod(next->entityMonitoring.statusPublicationPeriod, current->entityMonitoring.statusPublicationPeriod);
    // The comparison of the status publication period above has to come first, since this
    // assignment replaces the old value.
    current->entityMonitoring = next->entityMonitoring;
    VOZUVICfgFileEntityMonitoring &own = current->entityMonitoring;
    // For the steps that follow, own.enabled holds the effective value: the general one if none is
    // given, 0 if general monitoring is off, otherwise its own. The configured value is kept here
    // and put back before the cascade.
    const DDS_Boolean configured = own.enabled;
    if (!own.enabledGiven) {
        own.enabled = current->monitoring.enabled;
    } else if (!nowEnabled) {
        own.enabled = DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    bool startedByUpdate = false;
    // Only a change from off to on starts the instrumentation, and only if it is not already
    // running.
    if (!wasEnabled && nowEnabled && !service->instrumentationStarted) {
        VOZUVIServiceContext &context = service->context;
        // The monitoring service is created on first need and reused if an earlier start has left
        // one in the context.
        if (context.monitoringService == nullptr) {
            context.monitoringService =
                VOZUVIMonitoringService_new(context.concurrency, context.clock, context.monitorableEa);
        }
        if (context.monitoringService == nullptr || !VOZUVIService_startInstrumentation(service)) {
            ok = fail("start monitoring instrumentation");
        }
        // A failure the configuration ignores leaves the service without monitoring.
        startedByUpdate = ok && service->instrumentationStarted;
    }
    // Both branches clear *changed: when the resource has just been enabled or removed, the period
    // change alone calls for no further report.
    if (ok && !service->monitoringEnabled) {
        if (!VOZUVIService_enableMonitoring(service)) {
            ok = fail("enable monitoring");
        }
        *changed = false;
    } else if (ok && !own.enabled) {
        VOZUVIMonitoringProvider *provider = service->context.monitoringProvider;
        // The provider, its delete function and the handle may each be missing. The handle and
        // flag below are cleared in any case, so nothing later uses a handle that has been
        // deleted.
        if (provider != nullptr && provider->deleteResource != nullptr && service->monitoringHandle != nullptr) {
            provider->deleteResource(provider->providerData, service->monitoringHandle);
        }
        service->monitoringHandle = nullptr;
        service->monitoringEnabled = DDS_BOOLEAN_FALSE;
        *changed = false;
    }
    if (own.enabledGiven) {
        own.enabled = configured;
    }
    if (ok) {
        // The cascade runs after a start and before a stop, so that entities are enabled once the
        // instrumentation exists and disabled while it is still there.
        const Cascade cascade{current->monitoring, wasEnabled != nowEnabled, startedByUpdate};
        ok = cascade.run(current);
    }
    // The instrumentation is stopped last, and only on a change from on to off with the cascade
    // complete. If an entity failed, it is left running.
    if (ok && wasEnabled && !nowEnabled && service->instrumentationStarted &&
        !VOZUVIService_finalizeInstrumentation(service)) {
        logError("finalize instrumentation");
        ok = fail("stop monitoring instrumentation");
    }
    if (!ok) {
        logError("update monitoring configuration");
        return fail("update Service");
    }
    return true;
}

bool updateService(VOZUVIService *service, QELXMLUTILSObject *target, QELXMLUTILSObject *update, bool remote)
{
    auto *current = objectOf<VOZUVICfgFileService>(target);
    auto *next = objectOf<VOZUVICfgFileService>(update);
    // Besides the null checks, this makes sure that the element found is the configuration of this
    // very service and not of another one in the same tree.
    if (current == nullptr || next == nullptr || current->service != service) {
        return fail("update Service");
    }
    // The limits on administration settings hold for remote commands only; a local caller may
    // change save_path through the code below.
    if (remote && remoteAdministrationRefused(current, next, update)) {
        return false;
    }
    bool changed = false;
    // Monitoring goes first because it can be refused. A refusal returns before the administration
    // settings or the tree are touched.
    if (!updateServiceMonitoring(service, current, next, &changed)) {
        return false;
    }
    const char *savePath = next->administration.savePath;
    if (savePath != nullptr &&
        (current->administration.savePath == nullptr || std::strcmp(savePath, current->administration.savePath) != 0)) {
        // The path is duplicated because the original belongs to the snippet's object, which goes
        // away with the snippet. The copy is made before the old path is freed, so running out of
        // memory leaves the old path in place.
        char *copy = DDS_String_dup(savePath);
        if (copy == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                            static_cast<int>(std::strlen(savePath)));
            return fail("update Service");
        }
        DDS_String_free(current->administration.savePath);
        current->administration.savePath = copy;
        changed = true;
    }
    // Compared as truth values, so 1 against 2 is neither a change nor a reason to report.
    if ((current->administration.saveOnUpdate != 0) != (next->administration.saveOnUpdate != 0)) {
        current->administration.saveOnUpdate = next->administration.saveOnUpdate;
        changed = true;
    }
    if (!VOZUVICfgFileParser_mergeUpdate(target, update)) {
        logError("update configuration");
        return fail("update Service");
    }
    // One report covers monitoring and administration changes together, sent after the merge and
    // only if the service is still monitored after the update.
    if (service->monitoringEnabled && changed) {
        reportUpdate(&service->context, service->monitoringHandle);
    }
    return true;
}

}  // namespace
#endif

extern "C" {

// Finds the target and parses the snippet under the DOM lock, releases it, lets the function for
// the target's kind apply the change, then takes the lock again to remove the snippet. A domain
// route detached on the way is attached last. The result is true only if all these steps
// succeeded, so false does not mean that nothing was changed.
DDS_Boolean VOZUVIRemoteService_updateEntity(VOZUVIRemoteService *self, const char *name, const char *filePath,
                                             const char *xmlText, DDS_Boolean remote)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVIService *service = VOZUVIRemoteService_getService(self);
    if (service == nullptr || name == nullptr || service->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "update entity");
        return DDS_BOOLEAN_FALSE;
    }
    // Holds the snippet in either case: the text that was passed in, or, when filePath is given,
    // what is read from the file.
    std::string text = xmlText != nullptr ? xmlText : "";
    VOZUVICfgFileParser *parser = service->parser;
    if (!lockDom(parser)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIXmlEntityKind kind = VOZUVI_XML_ENTITY_KIND_OTHER;
    QELXMLUTILSObject *target = VOZUVICfgFileParser_findEntity(
        static_cast<VOZUVICfgFileService *>(service->configuration)->element, &kind, name);
    QELXMLUTILSObject *update = nullptr;
    // The entity first: an update of one that does not exist says so, whatever its body (an
    // empty body, as a state sent without the "state" resource leaves, reads as a file path).
    if (target == nullptr) {
        logError2("find entity with name=", name);
    } else if (filePath != nullptr && !readWholeFile(filePath, &text)) {
        // logged
    } else if ((update = VOZUVICfgFileParser_parseUpdate(parser, target, text.c_str())) == nullptr) {
        logError("parse update");
    }
    // If parsing worked but the unlock failed, the snippet already hangs in the tree. It has to be
    // taken out before returning, which needs the lock once more.
    if (!unlockDom(parser) || update == nullptr) {
        if (update != nullptr && lockDom(parser)) {
            VOZUVICfgFileParser_removeElement(parser, update);
            unlockDom(parser);
        }
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIDomainRoute *detached = nullptr;
    bool ok = false;
    const char *targetTag = QELXMLUTILSObject_getTagName(target);
    // The switch below goes by the target's kind and reads both objects as that type. A snippet
    // with another tag would have its object read as the wrong type, so it is turned away here.
    if (!tagIs(update, targetTag != nullptr ? targetTag : "")) {
        logError("target entity kind does not match updating entity");
    } else {
        switch (kind) {
        case VOZUVI_XML_ENTITY_KIND_SERVICE:
            ok = updateService(service, target, update, remote != 0);
            break;
        case VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE:
            // The only kind besides the service that takes no `detached`: a domain route's update
            // changes its settings without holding it away from the service.
            ok = updateDomainRoute(target, update);
            break;
        case VOZUVI_XML_ENTITY_KIND_CONNECTION:
            ok = updateConnection(service, target, update, &detached);
            break;
        case VOZUVI_XML_ENTITY_KIND_SESSION:
            ok = updateSession(service, target, update, &detached);
            break;
        case VOZUVI_XML_ENTITY_KIND_ROUTE:
        case VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE:
            ok = updateRoute(service, target, update, kind == VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE, &detached);
            break;
        case VOZUVI_XML_ENTITY_KIND_INPUT:
        case VOZUVI_XML_ENTITY_KIND_OUTPUT:
            ok = updatePort(service, target, update, kind == VOZUVI_XML_ENTITY_KIND_INPUT, &detached);
            break;
        default:
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_SERVICE_LOG_UNSUPPORTED_RESOURCE);
            break;
        }
    }
    // The snippet never stays in the tree, whatever happened; without the lock it goes all the
    // same and the command fails.
    const bool locked = lockDom(parser);
    VOZUVICfgFileParser_removeElement(parser, update);
    if (!locked || !unlockDom(parser)) {
        ok = false;
    }
    // Runs on success and on failure alike, since the update functions may return early with the
    // route still detached. If the attach fails, the command fails although the change has been
    // made.
    if (detached != nullptr && VOZUVIDomainRoute_isStarted(detached) && !VOZUVIService_attachDomainRoute(service, detached)) {
        logError("attach domain route");
        ok = false;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)name;
    (void)filePath;
    (void)xmlText;
    (void)remote;
    return DDS_BOOLEAN_FALSE;
#endif
}

}  // extern "C"
