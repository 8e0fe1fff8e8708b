// The processing thread of a session: its thread pool (an asynchronous wait-set with the routes'
// guard conditions) and the routes' periodic actions on the service's session periodic event
// thread.
#include "vozuvi/service/session_processing_thread.h"

#include <sched.h>

#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/topic_route.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_routes.h"
#endif

namespace {

// What a posted periodic event carries (the event thread's 16 storage bytes): the route and a
// marker that is always null; the period and its changes travel in the route's periodic state.
struct PeriodicStorage {
    // Borrowed pointer, never freed through the event. The route has to outlive its posted event,
    // which is why detachRoute cancels the event through disablePeriodicEvent.
    VOZUVITopicRoute *route;
    void *marker;
};
// The whole struct is handed over as the event's storage, so its size must match exactly. Two
// 8-byte pointers give 16; a field added here stops the build instead of being cut off at run
// time.
static_assert(sizeof(PeriodicStorage) == VOZUVI_SERVICE_EVENT_STORAGE_SIZE, "periodic event storage");

// One field is enough to make a duration infinite: {5, 4294967295} counts as infinite even though
// its seconds are ordinary, because a valid nanosecond part stays below 1000000000.
bool isInfinite(const DDS_Duration_t &d)
{
    return d.sec == DDS_DURATION_INFINITE_SEC || d.nanosec == DDS_DURATION_INFINITE_NSEC ||
           d.nanosec == (DDS_UnsignedLong)-1;
}

// The route's configured order: its slot, then its position among the session's routes.
void routeOrder(const VOZUVITopicRoute *route, DDS_Long *slot, DDS_Long *index)
{
    *slot = 0;
    *index = 0;
#ifdef OSPREL_WITH_CONFIG
    // A null route or one without configuration keeps 0/0 and so ranks level with the first route
    // of slot 0.
    if (route != nullptr && route->configuration != nullptr) {
        *slot = route->configuration->parent.slot;
        *index = route->configuration->parent.routeIndex;
    }
#else
    (void)route;
#endif
}

// The route's periodic action period: its own, else the session's; false when it has none.
bool periodOf(const VOZUVISessionProcessingThread *self, const VOZUVITopicRoute *route, DDS_Duration_t *period)
{
#ifdef OSPREL_WITH_CONFIG
    // The route's own setting wins over the session's. The value is returned unchecked; a zero or
    // infinite period is turned down later by setPeriodicEvent.
    if (route->configuration != nullptr && route->configuration->parent.hasPeriodicAction) {
        *period = route->configuration->parent.periodicActionPeriod;
        return true;
    }
    if (self->session != nullptr && self->session->configuration != nullptr &&
        self->session->configuration->hasPeriodicAction) {
        *period = self->session->configuration->periodicActionPeriod;
        return true;
    }
#else
    (void)self;
    (void)route;
    (void)period;
#endif
    // The period is left unwritten here, so callers may read it only after a true result.
    return false;
}

// Guards a route's periods and pending flag: the thread that sets a period and the session
// periodic event thread that installs it both write them. Held for a few copies only.
class PeriodicStateLock {
public:
    // Takes the lock at once and holds it until the end of the enclosing scope. It is not
    // recursive: a thread that already holds a route's lock and takes it again spins forever.
    explicit PeriodicStateLock(VOZUVIRoutePeriodicState &state) : state_(state)
    {
        // The call returns the previous value, so true means that another thread holds the flag.
        // The acquire here pairs with the release in the destructor, which makes the periods
        // written by the last holder visible to this one.
        while (__atomic_test_and_set(&state_.lock, __ATOMIC_ACQUIRE)) {
            sched_yield();
        }
    }
    ~PeriodicStateLock() { __atomic_clear(&state_.lock, __ATOMIC_RELEASE); }
    PeriodicStateLock(const PeriodicStateLock &) = delete;
    PeriodicStateLock &operator=(const PeriodicStateLock &) = delete;

private:
    VOZUVIRoutePeriodicState &state_;
};

}  // namespace

extern "C" {

// Prepares the object in place and creates the wait-set without starting it. The address of self
// is stored in both listeners and passed as comparison data, so the object must not be moved or
// copied afterwards. Context and session are only borrowed. On failure waitset stays null, which
// the other methods check for.
DDS_Boolean VOZUVISessionProcessingThread_initialize(VOZUVISessionProcessingThread *self,
                                                     const DDS_AsyncWaitSetProperty_t *property,
                                                     VOZUVIServiceContext *context, VOZUVISession *session)
{
    if (self == nullptr || context == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "context");
        return DDS_BOOLEAN_FALSE;
    }
    // Also clears javaAttach, so a caller that wants its pool threads attached to the Java VM has
    // to set the flag after this call and before the threads are spawned.
    std::memset(self, 0, sizeof(*self));
    self->context = context;
    self->session = session;
    self->periodicListener.onEvent = VOZUVISessionProcessingThread_onPeriodicEventListener;
    self->periodicListener.listenerData = self;
    self->listener = DDS_AsyncWaitSetListener_INITIALIZER;
    self->listener.listener_data = self;
    self->listener.on_thread_spawned = VOZUVISessionProcessingThread_onThreadSpawned;
    self->listener.on_thread_deleted = VOZUVISessionProcessingThread_onThreadDeleted;
    self->listener.on_condition_detached = VOZUVISessionProcessingThread_onConditionDetached;
    // The listener must be completely filled in before this call. The last argument comes back as
    // the data parameter of compareHandlers.
    self->waitset = DDS_AsyncWaitSet_newI(DDS_DomainParticipantFactory_get_instance(), property, &self->listener,
                                          DDS_THREAD_FACTORY_USE_DEFAULT, VOZUVISessionProcessingThread_compareHandlers,
                                          self);
    if (self->waitset == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Deletes only the wait-set; a second call finds waitset null and does nothing. Periodic events
// live on the service's event thread and point at this object's periodicListener, so routes have
// to be detached before the object goes away.
void VOZUVISessionProcessingThread_finalize(VOZUVISessionProcessingThread *self)
{
    if (self == nullptr || self->waitset == nullptr) {
        return;
    }
    DDS_AsyncWaitSet_delete(self->waitset);
    self->waitset = nullptr;
}

DDS_Boolean VOZUVISessionProcessingThread_start(VOZUVISessionProcessingThread *self)
{
    if (self == nullptr || self->waitset == nullptr || DDS_AsyncWaitSet_start(self->waitset) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISessionProcessingThread_stop(VOZUVISessionProcessingThread *self)
{
    if (self == nullptr || self->waitset == nullptr || DDS_AsyncWaitSet_stop(self->waitset) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Blocks until the suspension has completed, because the implicit token is used with waiting; a
// true result means the wait-set is already suspended. Counterpart of resume, which waits in the
// same way.
DDS_Boolean VOZUVISessionProcessingThread_suspend(VOZUVISessionProcessingThread *self)
{
    if (self == nullptr || self->waitset == nullptr ||
        DDS_AsyncWaitSet_suspend_with_completion_token(self->waitset,
                                                       DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT) !=
            DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "suspend DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISessionProcessingThread_resume(VOZUVISessionProcessingThread *self)
{
    if (self == nullptr || self->waitset == nullptr ||
        DDS_AsyncWaitSet_resume_with_completion_token(self->waitset,
                                                      DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT) !=
            DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "resume DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Orders handlers by slot first and by route index within a slot. With A at slot 1, index 5 and B
// at slot 2, index 0 the result is 1 - 2 = -1, so A ranks lower and the index is not looked at.
// Without configuration support all routes compare equal.
int VOZUVISessionProcessingThread_compareHandlers(void *data, void *handlerA, void *handlerB)
{
    // The data argument is the processing thread itself, not a route. It ranks above every route
    // and must be sorted out before the casts below, which would otherwise read it as a route.
    if (handlerA == data) {
        return 1;
    }
    if (handlerB == data) {
        return -1;
    }
    DDS_Long slotA = 0;
    DDS_Long indexA = 0;
    DDS_Long slotB = 0;
    DDS_Long indexB = 0;
    routeOrder(static_cast<const VOZUVITopicRoute *>(handlerA), &slotA, &indexA);
    routeOrder(static_cast<const VOZUVITopicRoute *>(handlerB), &slotB, &indexB);
    return slotA != slotB ? (int)(slotA - slotB) : (int)(indexA - indexB);
}

// Runs on the new pool thread itself, which matters because both the worker and the Java VM
// attachment are set up for the calling thread.
void VOZUVISessionProcessingThread_onThreadSpawned(void *param, DDS_UnsignedLongLong)
{
    auto *self = static_cast<VOZUVISessionProcessingThread *>(param);
    VOZUVIServiceContext *context = self->context;
    if (VOZUVIConcurrency_createWorker(context->concurrency, VOZUVI_SESSION_THREAD_WORKER_PREFIX) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "generate worker name");
        return;
    }
    if (!self->javaAttach) {
        return;
    }
    if (VOZUVIServiceContext_attachCurrentThread(context)) {
        self->javaAttached = DDS_BOOLEAN_TRUE;
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Service thread attached to Java VM");
    } else {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach service thread to Java VM");
    }
}

// Undoes onThreadSpawned in reverse order on the ending thread: the Java VM is left first, the
// worker is deleted last. JNI can detach only the calling thread, so this cannot be moved to
// another one.
void VOZUVISessionProcessingThread_onThreadDeleted(void *param, DDS_UnsignedLongLong)
{
    auto *self = static_cast<VOZUVISessionProcessingThread *>(param);
    VOZUVIServiceContext *context = self->context;
    if (self->javaAttached) {
        if (VOZUVIServiceContext_startJava(context) && context->jniDetachCurrentThread != nullptr) {
            context->jniDetachCurrentThread(context->javaBridge);
        }
        self->javaAttached = DDS_BOOLEAN_FALSE;
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Service thread dettached from Java VM");
    }
    VOZUVIConcurrency_deleteWorker(context->concurrency);
}

void VOZUVISessionProcessingThread_onConditionDetached(void *, DDS_Condition *condition)
{
    // The route's handler gets a last chance to drain its events.
    if (condition != nullptr) {
        DDS_Condition_dispatch(condition);
    }
}

// Attaches the route's guard condition, then starts its periodic event if a period is configured.
// It is all or nothing: if the periodic event cannot be set up, the condition is detached again.
DDS_Boolean VOZUVISessionProcessingThread_attachRoute(VOZUVISessionProcessingThread *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr || self->waitset == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, route == nullptr ? "route" : "self");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_ReturnCode_t rc = DDS_AsyncWaitSet_attach_condition(self->waitset, VOZUVITopicRoute_getCondition(route));
    if (rc != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach route event handler");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Duration_t period;
    // A configured period of zero or infinity is rejected by setPeriodicEvent and therefore makes
    // the whole attach fail, not just the periodic action.
    if (periodOf(self, route, &period) && !VOZUVISessionProcessingThread_setPeriodicEvent(self, route, &period)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "enable periodic event");
        DDS_AsyncWaitSet_detach_condition(self->waitset, VOZUVITopicRoute_getCondition(route));
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Removes the condition first and the periodic event second. If the condition cannot be detached,
// the periodic event is left running.
DDS_Boolean VOZUVISessionProcessingThread_detachRoute(VOZUVISessionProcessingThread *self, VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr || self->waitset == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, route == nullptr ? "route" : "self");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_ReturnCode_t rc = DDS_AsyncWaitSet_detach_condition(self->waitset, VOZUVITopicRoute_getCondition(route));
    if (rc != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "detach route event handler");
        return DDS_BOOLEAN_FALSE;
    }
    // Routes without a periodic event skip the cancel and its wait for a running event.
    if (route->periodic.periodicEventSet && !VOZUVISessionProcessingThread_disablePeriodicEvent(self, route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "disable periodic event notification");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Starts the route's periodic event or changes its period while it runs. The period is stored as
// pending and an event with zero delay makes the event thread install it. Each call restarts the
// interval: setting 5 s again every 3 s keeps the action from ever firing.
DDS_Boolean VOZUVISessionProcessingThread_setPeriodicEvent(VOZUVISessionProcessingThread *self, VOZUVITopicRoute *route,
                                                           const DDS_Duration_t *period)
{
    if (self == nullptr || route == nullptr || period == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, route == nullptr ? "route" : "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (period->sec == 0 && period->nanosec == 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter=period. It cannot be zero.");
        return DDS_BOOLEAN_FALSE;
    }
    if (isInfinite(*period)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "bad parameter=period. It cannot be infinite.");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceEventThread *thread = VOZUVIServiceContext_getSessionPeriodicEventThread(self->context);
    if (thread == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "generate periodic event");
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime ntp;
    QELNtpTime_packFromNanosec(&ntp, period->sec, period->nanosec);
    VOZUVIRoutePeriodicState &state = route->periodic;
    {
        // The pending period must be in place before the post below, since the event may run
        // before postEvent returns. It would then find nothing pending and fire an action at once.
        PeriodicStateLock lock(state);
        state.pendingPeriod = ntp;
        state.periodPending = DDS_BOOLEAN_TRUE;
        // With no event active yet, getPeriod should already report the new period. On an active
        // route the old one stays in force until the event thread takes over the pending one.
        if (!state.periodicEventSet) {
            state.period = ntp;
        }
    }
    // A post with the same listener and storage replaces the route's pending event: the new period
    // is installed at once and the next action comes one period later.
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    PeriodicStorage storage = {route, nullptr};
    if (!VOZUVIServiceEventThread_postEvent(thread, &zero, &self->periodicListener, &storage)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "generate periodic event");
        return DDS_BOOLEAN_FALSE;
    }
    // Set only after a successful post, as detachRoute uses it to decide whether there is an event
    // to cancel.
    state.periodicEventSet = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVISessionProcessingThread_disablePeriodicEvent(VOZUVISessionProcessingThread *self,
                                                               VOZUVITopicRoute *route)
{
    if (self == nullptr || route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Reads the field directly; if there is no event thread, there is nothing to cancel and only
    // the flags are reset.
    VOZUVIServiceEventThread *thread = self->context->periodicEventThread;
    if (thread != nullptr && thread->generator != nullptr) {
        // Removes the pending event of the route and waits until a running one has returned, so
        // that no PERIODIC_ACTION of the route is fired after the detach.
        PeriodicStorage storage = {route, nullptr};
        // The event is looked up by listener and storage, so both must equal what setPeriodicEvent
        // posted, including the null marker.
        QELEventActiveGenerator_cancelEvents(thread->generator, &self->periodicListener, &storage, sizeof(storage));
    }
    // Taken only after the cancel. The listener takes the same lock, so waiting for a running
    // event while holding it would never end.
    PeriodicStateLock lock(route->periodic);
    route->periodic.periodicEventSet = DDS_BOOLEAN_FALSE;
    route->periodic.periodPending = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// Returns the installed period, copied under the lock so that a change by the event thread cannot
// be seen half written.
void VOZUVISessionProcessingThread_getPeriod(VOZUVITopicRoute *route, QELNtpTime *period)
{
    PeriodicStateLock lock(route->periodic);
    *period = route->periodic.period;
}

// Runs on the session periodic event thread and reschedules itself through newTime. For a period
// of 2 s posted at time 10, the first run only installs the period and asks for 12; the runs at 12
// and 14 then fire the action.
DDS_Boolean VOZUVISessionProcessingThread_onPeriodicEventListener(const QELEventListener *, QELNtpTime *newTime,
                                                                  QELNtpTime *, const QELNtpTime *now,
                                                                  const QELNtpTime *, const QELNtpTime *,
                                                                  const void *storage, DDS_Long storageSize)
{
    if (storage == nullptr || storageSize < (DDS_Long)sizeof(PeriodicStorage)) {
        return DDS_BOOLEAN_FALSE;
    }
    PeriodicStorage payload;
    // Copied out because the storage arrives as untyped bytes.
    std::memcpy(&payload, storage, sizeof(payload));
    VOZUVITopicRoute *route = payload.route;
    if (route == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIRoutePeriodicState &state = route->periodic;
    bool installed = false;
    QELNtpTime period;
    {
        PeriodicStateLock lock(state);
        if (state.periodPending) {
            // The first run of a (new) period only installs it.
            state.period = state.pendingPeriod;
            state.periodPending = DDS_BOOLEAN_FALSE;
            installed = true;
        }
        // A private copy, so the next time can be computed after the lock is released.
        period = state.period;
    }
    // Fired outside the lock, so that an action which sets or reads the route's period does not
    // spin on a lock held by its own thread. A failed action is only logged; the event carries on
    // with the next period.
    if (!installed && !VOZUVITopicRoute_firePeriodicAction(route)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "fire PERIODIC_ACTION event");
    }
    // Counted from the time passed in, not from the end of the action, so the action's own running
    // time is not added to the period.
    QELNtpTime_add(newTime, now, &period);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
