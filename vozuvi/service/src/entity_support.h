// Helpers shared by the engine entities (domain routes, connections, sessions): entity-listener
// calls and the activity context of an operation.
#pragma once

#include <cstring>

#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/osapi.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/service_context.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#endif

namespace vozuvi_entity {

inline void notify(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListener_EntityCallback callback,
                   const QEL_RoutingServiceEntityListenerContext *listenerContext)
{
    if (context != nullptr && callback != nullptr) {
        callback(context->entityListener.listener_data, listenerContext);
    }
}

// Calls the listener's callback in `slot` (on_before_create, on_before_delete, ...) when set.
inline void notifySlot(const VOZUVIServiceContext *context,
                       QEL_RoutingServiceEntityListener_EntityCallback QEL_RoutingServiceEntityListener::*slot,
                       const QEL_RoutingServiceEntityListenerContext *lc)
{
    if (context != nullptr) {
        notify(context, context->entityListener.*slot, lc);
    }
}

// Sets the result, then calls the after-callback in `slot` (on_after_create, on_after_delete).
inline void notifyResult(const VOZUVIServiceContext *context,
                         QEL_RoutingServiceEntityListener_EntityCallback QEL_RoutingServiceEntityListener::*slot,
                         QEL_RoutingServiceEntityListenerContext *lc, bool result)
{
    lc->result = result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    notifySlot(context, slot, lc);
}

// Sets the state, calls on_before_state_change. The state is stored whole: a route's session
// thread sets it while other threads may look at it.
inline void beginStateChange(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListenerContext *lc,
                             DDS_Long state)
{
    __atomic_store_n(&lc->state, state, __ATOMIC_RELEASE);
    notifySlot(context, &QEL_RoutingServiceEntityListener::on_before_state_change, lc);
}

// Sets the result, calls on_after_state_change.
inline void endStateChange(const VOZUVIServiceContext *context, QEL_RoutingServiceEntityListenerContext *lc,
                           bool result)
{
    notifyResult(context, &QEL_RoutingServiceEntityListener::on_after_state_change, lc, result);
}

// Pushes the entity's resource and a verb (none when null) onto the thread's activity context
// when the service asks for it; pops them on destruction.
class Activity {
public:
    Activity(const VOZUVIServiceContext *context, RODIDAVEResourceIdentifier *resourceId, const char *verb)
    {
        if (context != nullptr && context->activityContextEnabled && resourceId != nullptr) {
            const char *resource = VOZUVIServiceAdvlog_getResourceFormatKind() == 0
                                       ? RODIDAVEResourceIdentifier_to_string(resourceId)
                                       : RODIDAVEResourceIdentifier_get_fully_qualified_name(resourceId);
            if (verb != nullptr) {
                QELOsapiActivityContext_enterResourceAndVerb(resource != nullptr ? resource : "", verb);
                pushed_ = 2;
            } else {
                QELOsapiActivityContext_enter(&QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s, resource != nullptr ? resource : "");
                pushed_ = 1;
            }
        }
    }
    ~Activity()
    {
        if (pushed_ > 0) {
            QELOsapiActivityContext_leave(pushed_);
        }
    }
    Activity(const Activity &) = delete;
    Activity &operator=(const Activity &) = delete;

private:
    DDS_Long pushed_ = 0;
};

// Initialises `id` as the child of `parent` in `collection` named `name`.
inline bool initializeResourceId(RODIDAVEResourceIdentifier *id, const RODIDAVEResourceIdentifier *parent,
                                 const char *collection, const char *name)
{
    if (!RODIDAVEResourceIdentifier_initialize(id, parent)) {
        return false;
    }
    return RODIDAVEResourceIdentifier_add_relative_resource(id, collection, name != nullptr ? name : "") != 0;
}

#ifdef OSPREL_WITH_CONFIG
// Whether the new monitoring settings change a historical window they give (they cannot while
// monitoring runs with the same enabled value).
inline bool historicalWindowsChange(const VOZUVICfgFileEntityMonitoring &current, const VOZUVICfgFileEntityMonitoring &next)
{
    if (!next.historicalStatisticsGiven || next.enabled != current.enabled) {
        return false;
    }
    return (next.fiveSecondGiven && next.fiveSecond != current.fiveSecond) ||
           (next.oneMinuteGiven && next.oneMinute != current.oneMinute) ||
           (next.fiveMinuteGiven && next.fiveMinute != current.fiveMinute) ||
           (next.oneHourGiven && next.oneHour != current.oneHour) ||
           (next.upTimeGiven && next.upTime != current.upTime);
}

// Whether a window setting of `update` is given with a value other than the current one.
inline bool windowDiffers(DDS_Boolean given, DDS_Boolean value, DDS_Boolean current)
{
    return given && (value != 0) != (current != 0);
}

// A monitored route (topic or auto) whose `enabled` stays the same cannot change its sampling
// period or its historical windows.
inline bool monitoringChangeRefused(const VOZUVICfgFileEntityMonitoring *current,
                                    const VOZUVICfgFileEntityMonitoring *update)
{
    if ((current->enabled != 0) != (update->enabled != 0)) {
        return false;
    }
    if (update->statisticsSamplingPeriodGiven &&
        (update->statisticsSamplingPeriod.sec != current->statisticsSamplingPeriod.sec ||
         update->statisticsSamplingPeriod.nanosec != current->statisticsSamplingPeriod.nanosec)) {
        return true;
    }
    if (!update->historicalStatisticsGiven) {
        return false;
    }
    return windowDiffers(update->fiveSecondGiven, update->fiveSecond, current->fiveSecond) ||
           windowDiffers(update->oneMinuteGiven, update->oneMinute, current->oneMinute) ||
           windowDiffers(update->fiveMinuteGiven, update->fiveMinute, current->fiveMinute) ||
           windowDiffers(update->oneHourGiven, update->oneHour, current->oneHour) ||
           windowDiffers(update->upTimeGiven, update->upTime, current->upTime);
}

inline bool samePeriod(const DDS_Duration_t &a, const DDS_Duration_t &b) { return a.sec == b.sec && a.nanosec == b.nanosec; }

// The service that runs the configuration tree an element belongs to, or null.
inline VOZUVIService *serviceOfElement(const QELXMLUTILSObject *element)
{
    for (const QELXMLUTILSObject *e = element; e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
        const char *tag = QELXMLUTILSObject_getTagName(e);
        if (tag != nullptr && std::strcmp(tag, "routing_service") == 0) {
            auto *configuration = static_cast<VOZUVICfgFileService *>(QELXMLUTILSObject_getUserData(e));
            return configuration != nullptr ? static_cast<VOZUVIService *>(configuration->service) : nullptr;
        }
    }
    return nullptr;
}
#endif

}  // namespace vozuvi_entity
