// Configuration update of a topic route (checks while enabled, detach around the change, data
// events, transformation, first input and output, processor, route-level settings) and the
// route's monitoring settings.
//
// Locks: an update runs on the administration thread under the service area (level 10); the
// merge of the route's element takes the monitorables area (level 13) alone, around the merge
// only, since the monitoring sampling thread walks that element under it. A route is detached
// from its session's thread (which waits for its running event) with no area above 10 held.
#include "vozuvi/service/topic_route_update.h"

#include <cstring>

#include "entity_support.h"
#include "vozuvi/common/log.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/transformation.h"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace {

constexpr DDS_Long kStateEnabled = 1;

// For changes the rules do not allow; the text is logged as it stands. logFailure puts its text
// into a failure template instead, so its callers pass just the name of the step that failed.
void logRefusal(const char *text)
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, text);
}

void logFailure(const char *text)
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text);
}

// Returns the first input or output port as a route port, or null when there is none or when its
// kind differs. The kind is tested before the cast because the cast itself checks nothing; without
// the test another kind of port would be read with the wrong layout.
VOZUVICfgFileRouteStreamPort *firstRoutePort(const VOZUVICfgFileTopicRoute *configuration, bool input)
{
    VOZUVICfgFileStreamPort *port = input ? VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&configuration->parent)
                                          : VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(&configuration->parent);
    if (port == nullptr || port->kind != VOZUVI_XML_STREAM_PORT_KIND_ROUTE) {
        return nullptr;
    }
    return reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(port);
}

// Looks at the head of the input list only. A route without inputs, or whose first input has no
// port yet, counts as not enabled, so the filter propagation check in VOZUVITopicRoute_updateI
// lets the change through.
bool firstInputEnabled(const VOZUVITopicRoute *route)
{
    const VOZUVITopicRouteStreamPortInfo *info = route->inputs.head;
    return info != nullptr && info->port != nullptr &&
           VOZUVIStreamReader_isEnabled(static_cast<const VOZUVIStreamReader *>(info->port));
}

// A processor already set on the route's configuration wins over the one found in its XML. The
// result can be null, and updateProcessor treats that differently for the update and for the
// current configuration.
VOZUVICfgFileProcessor *processorOf(const VOZUVICfgFileTopicRoute *configuration)
{
    return configuration->parent.processor != nullptr ? configuration->parent.processor
                                                       : VOZUVICfgFileAbstractRoute_getXmlProcessor(&configuration->parent);
}

const QEL_RoutingServiceProperties *processorProperties(const VOZUVICfgFileProcessor *processor)
{
    // The built-in processor's list borrows its values; the user's own values are kept aside.
    return processor->properties.owns_values ? &processor->properties : &processor->userValues;
}

// Step 4: only the first input and the first output take the new settings.
bool updateFirstInputAndFirstOutput(VOZUVICfgFileTopicRoute *current, const VOZUVICfgFileTopicRoute *update,
                                    bool *changed)
{
    // A failure in one direction does not stop the other. If the update has an input and an output
    // but the current route has only an output, the input is logged as missing, the output is
    // still updated, and the result is false with *changed possibly true.
    bool result = true;
    for (int direction = 0; direction < 2; ++direction) {
        bool input = direction == 0;
        const VOZUVICfgFileRouteStreamPort *from = firstRoutePort(update, input);
        // An update that does not name this port asks for no change to it, so the current port
        // keeps its settings and this is not a failure.
        if (from == nullptr) {
            continue;
        }
        VOZUVICfgFileRouteStreamPort *to = firstRoutePort(current, input);
        if (to == nullptr) {
            logFailure(input ? "[TopicRoute] target route does not have inputs"
                             : "[TopicRoute] target route does not have outputs");
            result = false;
            continue;
        }
        DDS_Boolean portChanged = DDS_BOOLEAN_FALSE;
        DDS_Boolean ok = input ? VOZUVIStreamReader_updateI(&portChanged, to, from)
                               : VOZUVIStreamWriter_updateI(&portChanged, to, from);
        // portChanged is looked at only after a successful call, and *changed is only ever raised
        // here, so a change noted by an earlier step survives.
        if (!ok) {
            logFailure(input ? "update first input" : "update first output");
            result = false;
        } else if (portChanged) {
            *changed = true;
        }
    }
    return result;
}

// Tells VOZUVITopicRoute_updateI how to go on: both failed and abort make the whole update return
// false, but after failed the route-level settings are still merged, while abort skips that step.
enum class ProcessorOutcome { ok, failed, abort };

// Step 5: the processor's plug-in must stay; new properties go to the running processor (through
// its wrapper) and into the configuration.
ProcessorOutcome updateProcessor(VOZUVITopicRoute *route, VOZUVICfgFileTopicRoute *current,
                                 const VOZUVICfgFileTopicRoute *update, bool *changed)
{
    VOZUVICfgFileProcessor *next = processorOf(update);
    // An update without a processor leaves the current one as it is.
    if (next == nullptr) {
        return ProcessorOutcome::ok;
    }
    VOZUVICfgFileProcessor *now = processorOf(current);
    // There is no processor to take the new settings, and one cannot be added by an update. This
    // is the one case that ends in abort.
    if (now == nullptr) {
        logFailure("update Processor");
        return ProcessorOutcome::abort;
    }
    // Compared before anything is applied: the update below also brings the configuration up to
    // date, after which the two lists could no longer show that something changed.
    bool differ = !QEL_RoutingServiceProperties_equals(processorProperties(now), processorProperties(next));
    // With a running processor the wrapper takes over the whole change. The code further down
    // serves a configuration without a running processor, where only the stored properties are
    // updated.
    if (route != nullptr && route->processor != nullptr) {
        if (!VOZUVIProcessor_update(route->processor, next)) {
            logFailure("update Processor");
            return ProcessorOutcome::failed;
        }
        if (differ) {
            *changed = true;
        }
        return ProcessorOutcome::ok;
    }
    // A missing plug-in name counts as an empty one, since strcmp cannot take null. A null name
    // against "" therefore passes, while null against "A" is refused.
    if (std::strcmp(now->pluginName != nullptr ? now->pluginName : "",
                    next->pluginName != nullptr ? next->pluginName : "") != 0) {
        logRefusal("changing the plug-in type is not allowed");
        logFailure("update Processor");
        return ProcessorOutcome::failed;
    }
    DDS_Boolean propertiesChanged = DDS_BOOLEAN_FALSE;
    if (!VOZUVICfgFileProcessor_update(&propertiesChanged, now, next)) {
        logFailure("update Processor configuration");
        return ProcessorOutcome::failed;
    }
    if (propertiesChanged) {
        *changed = true;
    }
    return ProcessorOutcome::ok;
}

// Asks the provider to refresh the route's observable. The caller must have checked that the
// route's monitoring is on, because the handle is passed on unchecked. A refusal by the provider
// is logged and does not change the result of the update.
void reportUpdate(VOZUVITopicRoute *route)
{
    VOZUVIMonitoringProvider *provider = route->context != nullptr ? route->context->monitoringProvider : nullptr;
    if (provider != nullptr && provider->updateResource != nullptr &&
        !provider->updateResource(provider->providerData, route->monitoringHandle)) {
        logFailure("update monitoring resource");
    }
}

// Turns the route's monitoring on according to the settings already stored in its configuration,
// so updateMonitoringI copies the new settings in before calling it. True does not always mean
// that monitoring is on: it is also returned when there was nothing to do, or when a failure to
// create the observable is to be ignored.
DDS_Boolean enableRouteMonitoring(VOZUVITopicRoute *route)
{
    if (route == nullptr || route->configuration == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileEntityMonitoring *settings = &route->configuration->parent.entityMonitoring;
    // No monitoring service, monitoring disabled in the settings, or monitoring already on: each
    // is a success with nothing to do. The last case also keeps a repeated call from resetting the
    // counters of a monitored route.
    if (route->context == nullptr || route->context->monitoringService == nullptr || !settings->enabled ||
        route->monitoringEnabled) {
        return DDS_BOOLEAN_TRUE;
    }
    // An observable that already exists is kept and used again; creating a second one would lose
    // the handle of the first.
    if (route->monitoringHandle == nullptr) {
        VOZUVIMonitoringProvider *provider = route->context->monitoringProvider;
        if (provider == nullptr || provider->createResource == nullptr) {
            return settings->ignoreInitializationFailure;
        }
        route->monitoringHandle =
            provider->createResource(provider->providerData, &route->resourceId, settings, route->context, route->configuration);
        // Whether this counts as an error is up to the settings: with ignoreInitializationFailure
        // set the caller sees success, yet the route stays unmonitored because the flag remains
        // off.
        if (route->monitoringHandle == nullptr) {
            route->monitoringEnabled = DDS_BOOLEAN_FALSE;
            return settings->ignoreInitializationFailure;
        }
        // A route that was enabled before its observable existed could not report that change at
        // the time, since reportMonitoringState does nothing without a handle. The present state
        // is sent here to make up for it. If this fails, it is logged and monitoring is turned on
        // all the same.
        if (VOZUVITopicRoute_isEnabled(route) && provider->resourceStateChange != nullptr &&
            !provider->resourceStateChange(provider->providerData, route->listenerContext.state, route->monitoringHandle)) {
            logFailure("report state to monitoring");
        }
    }
    // The counters start from zero, so that what is published covers only the time since
    // monitoring was turned on.
    route->statistics.eventCount = 0;
    route->statistics.inputSampleCount = 0;
    route->statistics.inputByteCount = 0;
    route->statistics.outputSampleCount = 0;
    route->statistics.outputByteCount = 0;
    // Relaxed order makes this one store atomic but does not order it against the plain stores
    // around it.
    __atomic_store_n(&route->statistics.processingTimeUsec, 0, __ATOMIC_RELAXED);
    // Set last, once the handle is in place and the counters are cleared, because
    // reportMonitoringState tests this flag before it looks at the handle or the provider.
    route->monitoringEnabled = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// Works in two phases: an optional check against the running route, then the change itself if
// apply is set. With apply false it only answers whether the change would be accepted. *changed,
// when given, becomes true only for a new publication period on a route whose monitoring stays on;
// turning monitoring on or off leaves it false. It writes the route's monitoring flag and handle,
// so an enabled route has to be detached from its session by the caller first.
DDS_Boolean updateMonitoringI(VOZUVITopicRoute *route, DDS_Boolean *changed, VOZUVICfgFileTopicRoute *configuration,
                              const VOZUVICfgFileEntityMonitoring *monitoring, DDS_Long flags, DDS_Boolean apply)
{
    if (changed != nullptr) {
        *changed = DDS_BOOLEAN_FALSE;
    }
    VOZUVICfgFileEntityMonitoring *current = &configuration->parent.entityMonitoring;
    // The check is made only on request and only while the route is being monitored; otherwise the
    // settings may be changed freely.
    if (route != nullptr && (flags & VOZUVI_TOPIC_ROUTE_MONITORING_CHECK) != 0 && route->monitoringEnabled &&
        vozuvi_entity::monitoringChangeRefused(current, monitoring)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!apply) {
        return DDS_BOOLEAN_TRUE;
    }
    // Copied ahead of the test for a running route, so it is stored even when there is none. It is
    // the only setting this function stores in that case.
    current->ignoreInitializationFailure = monitoring->ignoreInitializationFailure;
    if (route == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Must be worked out before the copy below overwrites the old period. Both parts count: going
    // from 5 s 0 ns to 5 s 500 ns is a change.
    bool periodChanged = current->statusPublicationPeriod.sec != monitoring->statusPublicationPeriod.sec ||
                         current->statusPublicationPeriod.nanosec != monitoring->statusPublicationPeriod.nanosec;
    // The caller may pass the configuration's own settings, in which case there is nothing to
    // copy.
    if (current != monitoring) {
        *current = *monitoring;
    }
    if (current->enabled) {
        // Monitoring goes from off to on. enableRouteMonitoring reads the settings just copied,
        // and it fails only if the observable cannot be made and that failure is not to be
        // ignored.
        if (!route->monitoringEnabled) {
            if (!enableRouteMonitoring(route)) {
                logFailure("enable monitoring");
                return DDS_BOOLEAN_FALSE;
            }
        } else if (periodChanged && changed != nullptr) {
            *changed = DDS_BOOLEAN_TRUE;
        }
    } else if (route->monitoringEnabled) {
        // Monitoring goes from on to off. An observable the provider fails to delete is logged,
        // but the route is still switched off and the call succeeds.
        VOZUVIMonitoringProvider *provider = route->context != nullptr ? route->context->monitoringProvider : nullptr;
        if (provider != nullptr && provider->deleteResource != nullptr && route->monitoringHandle != nullptr &&
            !provider->deleteResource(provider->providerData, route->monitoringHandle)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "monitoring resource");
        }
        // The handle is cleared even if the deletion failed, so the route no longer uses it and
        // turning monitoring on again creates a new observable.
        route->monitoringHandle = nullptr;
        route->monitoringEnabled = DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The running route of a configuration: looked up in the list of the session whose element holds
// the route's element (generated routes are on that list too), else among the routes of the auto
// route that generated it.
// True (logged "bad parameter", `changed` cleared) when the configuration or the monitoring
// settings of a monitoring update are missing.
bool badMonitoringArguments(DDS_Boolean *changed, const VOZUVICfgFileTopicRoute *configuration,
                            const VOZUVICfgFileEntityMonitoring *monitoring)
{
    if (configuration != nullptr && monitoring != nullptr) {
        return false;
    }
    if (changed != nullptr) {
        *changed = DDS_BOOLEAN_FALSE;
    }
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s,
                    configuration == nullptr ? "configuration" : "monitoring");
    return true;
}

// Routes are matched by the address of their configuration, not by name, so the caller must pass
// the very object the route runs with. The configuration must not be null; the exported functions
// check this first. Null is returned when no running route uses it, which callers take to mean
// that only the configuration is to be changed.
VOZUVITopicRoute *routeOf(const VOZUVICfgFileTopicRoute *configuration)
{
    QELXMLUTILSObject *sessionElement = QELXMLUTILSObject_getParent(configuration->parent.element);
    auto *sessionConfiguration =
        sessionElement != nullptr ? static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(sessionElement)) : nullptr;
    // Each link may be missing: the element may have no parent, the parent no configuration, or
    // the configuration no running session. The list search is then skipped and the auto route is
    // tried.
    VOZUVISession *session = sessionConfiguration != nullptr ? VOZUVISession_fromConfiguration(sessionConfiguration) : nullptr;
    if (session != nullptr) {
        VOZUVITopicRoute *found = nullptr;
        // The list changes under the monitorable EA.
        bool lock = session->context != nullptr && session->context->monitorableEa != nullptr;
        if (lock) {
            VOZUVIServiceContext_lockMonitorables(session->context);
        }
        for (VOZUVITopicRoute *route = session->topicRouteHead; route != nullptr; route = route->next) {
            if (route->configuration == configuration) {
                found = route;
                break;
            }
        }
        // The search leaves its loop with break rather than return, so that this unlock is reached
        // whether or not a route was found.
        if (lock) {
            VOZUVIServiceContext_unlockMonitorables(session->context);
        }
        if (found != nullptr) {
            return found;
        }
    }
    // Only a generated configuration has an auto route to fall back on; for any other one the
    // search ends here.
    if (!configuration->generated || configuration->autoRoute == nullptr) {
        return nullptr;
    }
    VOZUVIAutoTopicRoute *autoRoute = VOZUVIAutoTopicRoute_fromConfiguration(configuration->autoRoute);
    for (VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute); route != nullptr;
         route = VOZUVIAutoTopicRoute_getNextTopicRoute(autoRoute, route)) {
        if (route->configuration == configuration) {
            return route;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Applies an update to the configuration and, if route is not null, to the running route as well.
// The checks of step 1 refuse before anything changes. Past them the update is not all or nothing:
// a failed step is remembered and later steps usually still run, so false can come back with some
// of the settings already taken over. For example, if the first output fails, the processor and
// the route-level settings are still updated.
DDS_Boolean VOZUVITopicRoute_updateI(VOZUVITopicRoute *route, VOZUVICfgFileTopicRoute *current,
                                     VOZUVICfgFileTopicRoute *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    bool enabled = route != nullptr && VOZUVITopicRoute_isEnabled(route);
    // Remembers that this call took the route off its session's thread, so that step 7 puts back
    // only what was detached here.
    bool detached = false;
    if (enabled) {
        // Step 1: what cannot change while the route is enabled; nothing is changed on a refusal.
        if ((update->parent.routeTypes != 0) != (current->parent.routeTypes != 0)) {
            // Only zero against non-zero is compared: going from 1 to 2 passes this check, going
            // from 0 to 1 is refused.
            logRefusal("route types cannot be updated while enabled");
            return DDS_BOOLEAN_FALSE;
        }
        // Only switching propagation on is refused, and only once the first input is enabled.
        // Switching it off passes.
        if (!route->filterPropagationEnabled && update->parent.filterPropagationEnabled && firstInputEnabled(route)) {
            logRefusal("if the TopicRoute was enabled with filter propagation disabled it's not possible to enable it.\n"
                       "You need to disable the TopicRoute, update the configuration an re-enable it again");
            return DDS_BOOLEAN_FALSE;
        }
        // Checked here, while the route is still attached and unchanged. That is why step 6 calls
        // updateMonitoringI with flags 0 and does not ask for the check again.
        if (route->monitoringEnabled &&
            vozuvi_entity::monitoringChangeRefused(&current->parent.entityMonitoring, &update->parent.entityMonitoring)) {
            logRefusal("status publication configuration cannot be changed while enabled");
            return DDS_BOOLEAN_FALSE;
        }
        // Step 2: no route event runs while the route changes.
        if (!VOZUVISession_detachTopicRoute(route->session, route)) {
            logFailure("detach TopicRoute");
            return DDS_BOOLEAN_FALSE;
        }
        detached = true;
        // The scheduler is told only when the setting really flips. The comparison is made here,
        // before step 6 merges the update into current.
        if ((update->parent.enableDataOnInputs != 0) != (current->parent.enableDataOnInputs != 0)) {
            bool resume = update->parent.enableDataOnInputs != 0;
            DDS_Boolean ok = resume ? VOZUVIProcessorEventScheduler_resumeEvent(&route->scheduler,
                                                                                QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS)
                                    : VOZUVIProcessorEventScheduler_suspendEvent(&route->scheduler,
                                                                                 QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS);
            if (!ok) {
                logFailure(resume ? "resume data on inputs event" : "suspend data on inputs event");
                // This return skips step 7, so the route is attached here; otherwise it would stay
                // off its session's thread and process no more events.
                VOZUVISession_attachTopicRoute(route->session, route);
                return DDS_BOOLEAN_FALSE;
            }
        }
    }

    // From here on there is no early return, so a detached route always reaches step 7. result
    // keeps failures, changed notes that something worth reporting was altered, and proceed turns
    // false when the remaining configuration steps must be skipped.
    bool result = true;
    bool changed = false;
    bool proceed = true;

    // Step 3: a route-level transformation can be updated, not added.
    VOZUVICfgFileTransformation *nextTransformation = VOZUVICfgFileAbstractRoute_getXmlTransformation(&update->parent);
    VOZUVICfgFileTransformation *currentTransformation = VOZUVICfgFileAbstractRoute_getXmlTransformation(&current->parent);
    // Refusing a new transformation skips steps 4 to 6, but attaching the route again still
    // follows. An update without a transformation passes over this step.
    if (nextTransformation != nullptr && currentTransformation == nullptr) {
        logRefusal("adding or removing transformations is not supported");
        result = false;
        proceed = false;
    } else if (nextTransformation != nullptr) {
        DDS_Boolean transformationChanged = DDS_BOOLEAN_FALSE;
        // Unlike the refusal above, a failed transformation update leaves proceed set, so the
        // ports, the processor and the route settings are still tried.
        if (!VOZUVITransformation_update(currentTransformation, nextTransformation, &transformationChanged)) {
            logFailure("update Transformation");
            result = false;
        } else if (transformationChanged) {
            changed = true;
        }
    }

    // Step 4.
    if (proceed && !updateFirstInputAndFirstOutput(current, update, &changed)) {
        result = false;
    }

    // Step 5.
    if (proceed) {
        ProcessorOutcome outcome = updateProcessor(route, current, update, &changed);
        if (outcome != ProcessorOutcome::ok) {
            result = false;
        }
        if (outcome == ProcessorOutcome::abort) {
            proceed = false;
        }
    }

    // Step 6: route-level settings, merge of the element, monitoring settings.
    if (proceed) {
        DDS_Boolean settingsChanged = DDS_BOOLEAN_FALSE;
        // The merge changes the route's element tree, which the monitoring sampling thread walks
        // (to the running route through its ports) under the monitorables area.
        VOZUVIServiceContext *context = route != nullptr ? route->context : nullptr;
        // Worked out once so that lock and unlock cannot disagree. Without a running route there
        // is no context, and the merge runs without the area.
        const bool lock = context != nullptr && context->monitorableEa != nullptr;
        if (lock) {
            VOZUVIServiceContext_lockMonitorables(context);
        }
        const DDS_Boolean merged = VOZUVICfgFileAbstractRoute_update(&settingsChanged, &current->parent, &update->parent);
        // Released before the monitoring settings are applied, since those call into the
        // monitoring provider and the area is meant to be held for the merge alone.
        if (lock) {
            VOZUVIServiceContext_unlockMonitorables(context);
        }
        // A failed merge does not keep the monitoring settings below from being applied.
        if (!merged) {
            logFailure("update xml object");
            logFailure("update xml model");
            result = false;
        } else if (settingsChanged) {
            changed = true;
        }
        DDS_Boolean monitoringChanged = DDS_BOOLEAN_FALSE;
        if (!updateMonitoringI(route, &monitoringChanged, current, &update->parent.entityMonitoring, 0, DDS_BOOLEAN_TRUE)) {
            logFailure("update monitoring configuration");
            result = false;
        } else if (monitoringChanged) {
            changed = true;
        }
    }

    // Step 7.
    if (detached && !VOZUVISession_attachTopicRoute(route->session, route)) {
        logFailure("attach TopicRoute");
        result = false;
    }
    // Step 8.
    if (route != nullptr && route->monitoringEnabled && changed) {
        reportUpdate(route);
    }
    return result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVITopicRoute_update(VOZUVICfgFileTopicRoute *current, VOZUVICfgFileTopicRoute *update)
{
    if (current == nullptr || update == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, current == nullptr ? "current" : "update");
        return DDS_BOOLEAN_FALSE;
    }
    // Without a running route the lookup gives null, and only the configuration is updated.
    return VOZUVITopicRoute_updateI(routeOf(current), current, update);
}

// Looks up the running route and detaches it around the change if needed. A pure check, with apply
// false, leaves the route attached and running.
DDS_Boolean VOZUVITopicRoute_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileTopicRoute *configuration,
                                                 const VOZUVICfgFileEntityMonitoring *monitoring, DDS_Long flags,
                                                 DDS_Boolean apply)
{
    if (badMonitoringArguments(changed, configuration, monitoring)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVITopicRoute *route = routeOf(configuration);
    // The route's events read its monitoring flag and handle: an enabled route is held away from
    // its session's thread while they change, as for a configuration update.
    const bool detach = apply && route != nullptr && route->session != nullptr && VOZUVITopicRoute_isEnabled(route);
    if (detach && !VOZUVISession_detachTopicRoute(route->session, route)) {
        logFailure("detach TopicRoute");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean ok = updateMonitoringI(route, changed, configuration, monitoring, flags, apply);
    // The route is attached again even when the settings were refused or failed, and a failure to
    // attach turns a successful change into a failed call.
    if (detach && !VOZUVISession_attachTopicRoute(route->session, route)) {
        logFailure("attach TopicRoute");
        ok = DDS_BOOLEAN_FALSE;
    }
    return ok;
}

VOZUVITopicRoute *VOZUVITopicRoute_fromConfiguration(const VOZUVICfgFileTopicRoute *configuration)
{
    return configuration != nullptr ? routeOf(configuration) : nullptr;
}

DDS_Boolean VOZUVITopicRoute_enableMonitoring(VOZUVITopicRoute *self)
{
    return enableRouteMonitoring(self);
}

// For callers that already have the route, or pass null for none. There is no lookup and no
// detaching here, so the caller must keep an enabled route's events from running during the call
// when apply is set.
DDS_Boolean VOZUVITopicRoute_updateMonitoringCfgI(VOZUVITopicRoute *route, DDS_Boolean *changed,
                                                  VOZUVICfgFileTopicRoute *configuration,
                                                  const VOZUVICfgFileEntityMonitoring *monitoring, DDS_Long flags,
                                                  DDS_Boolean apply)
{
    if (badMonitoringArguments(changed, configuration, monitoring)) {
        return DDS_BOOLEAN_FALSE;
    }
    return updateMonitoringI(route, changed, configuration, monitoring, flags, apply);
}

}  // extern "C"
