// Route event handling: the guard condition's handler of a topic route, the engine's work before
// and after each event, the processor dispatch, and the port callbacks that fire events.
#include <cstring>

#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_reader.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route.h"

#include "topic_route_internal.h"

using vozuvi_route::setState;
using vozuvi_route::stateOf;

namespace {

// Takes a topic route's events from its scheduler to its processor. The port callbacks at the end
// only fire events; the condition handler later takes them out one by one and passes each to
// VOZUVITopicRoute_processEvent. That function checks the event against the route's ports and
// processed state, calls the processor, and then commits the new state or takes back a port change
// the processor refused. The single routeEvent record inside the route is refilled for each event,
// so what a processor reads from it holds only during that call.
const QELLogMessageTemplate kProcessFailure_s = {0x021C0331, "!process event=%s\n"};
const QELLogMessageTemplate kProcessEvent_s = {0x021C0332, "process event=%s\n"};
const QELLogMessageTemplate kProcessEventKind_s = {0x021C0333, "!process event; event kind = %s"};

// Events a route's handler takes on in one call beyond those pending when it began.
constexpr DDS_Long kMaxRefiredEvents = 64;

// The routes whose handlers run on this thread, innermost first. A processor that detaches its
// own route from inside on_route_event makes the pool hand the detached condition to the
// handler once more on this same thread; the outer pass still holds its event and goes on
// with the route's events, so the nested call must leave them alone.
struct HandlerFrame {
    const VOZUVITopicRoute *route;
    const HandlerFrame *outer;
};
// Head of this thread's chain of frames. The frames live inside the HandlerScope objects of the
// running handlers, so nothing is allocated and no lock is needed.
thread_local const HandlerFrame *t_handlerFrames = nullptr;

// Searches the whole chain and not just its head: with route A's handler running B's handler, a
// further call for A must still be recognised.
bool handledOnThisThread(const VOZUVITopicRoute *route)
{
    for (const HandlerFrame *frame = t_handlerFrames; frame != nullptr; frame = frame->outer) {
        if (frame->route == route) {
            return true;
        }
    }
    return false;
}

class HandlerScope {
public:
    // The old head is saved in frame_ before the body replaces it, which is what links the frames.
    // Scopes must end in the reverse order of their creation, as locals do, for the destructor to
    // restore the right head.
    explicit HandlerScope(const VOZUVITopicRoute *route) : frame_{route, t_handlerFrames} { t_handlerFrames = &frame_; }
    ~HandlerScope() { t_handlerFrames = frame_.outer; }
    // A copy would restore the head a second time, and the chain points at this very object's
    // frame_.
    HandlerScope(const HandlerScope &) = delete;
    HandlerScope &operator=(const HandlerScope &) = delete;

private:
    HandlerFrame frame_;
};

const char *kindName(DDS_Long kind)
{
    static const char *const names[] = {"NONE",          "INPUT_ENABLED", "INPUT_DISABLED", "OUTPUT_ENABLED",
                                        "OUTPUT_DISABLED", "ROUTE_STARTED", "ROUTE_STOPPED",  "ROUTE_RUNNING",
                                        "ROUTE_PAUSED",  "DATA_ON_INPUTS", "PERODIC_ACTION", "OUTPUT_STREAM_REQUEST",
                                        "WAKEUP",        "INVALID"};
    // The bound must equal the number of names above. Kind 13 reads INVALID from the table, and a
    // negative kind or one from 14 up gets the same text without touching it.
    return kind >= 0 && kind < 14 ? names[kind] : "INVALID";
}

// A route with no ports passes, since both loops are then empty. The casts rely on the inputs list
// holding only readers and the outputs list only writers.
bool allPortsEnabled(const VOZUVITopicRoute *self)
{
    for (VOZUVITopicRouteStreamPortInfo *info = self->inputs.head; info != nullptr; info = info->next) {
        if (!VOZUVIStreamReader_isEnabled(static_cast<VOZUVIStreamReader *>(info->port))) {
            return false;
        }
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->outputs.head; info != nullptr; info = info->next) {
        if (!VOZUVIStreamWriter_isEnabled(static_cast<VOZUVIStreamWriter *>(info->port))) {
            return false;
        }
    }
    return true;
}

// Compares addresses only and never reads through info, so callers can test an event's element
// before using it. The input flag picks the list: an output's info is not found when an input is
// asked for.
bool belongsTo(const VOZUVITopicRoute *self, const VOZUVITopicRouteStreamPortInfo *info, bool input)
{
    const VOZUVITopicRouteStreamPortInfoList *list = input ? &self->inputs : &self->outputs;
    for (const VOZUVITopicRouteStreamPortInfo *i = list->head; i != nullptr; i = i->next) {
        if (i == info) {
            return true;
        }
    }
    return false;
}

// isInput decides which type the port is cast to, so info must already be known to belong to the
// route.
bool portEnabled(const VOZUVITopicRouteStreamPortInfo *info)
{
    return info->isInput ? VOZUVIStreamReader_isEnabled(static_cast<VOZUVIStreamReader *>(info->port)) != 0
                         : VOZUVIStreamWriter_isEnabled(static_cast<VOZUVIStreamWriter *>(info->port)) != 0;
}

// Besides giving the state number for the state change and monitoring calls, the result tells
// route kinds from all others: VOZUVITopicRoute_processEvent treats 0 as "not a route kind", so no
// route kind may map to 0.
DDS_Long routeKindState(DDS_Long kind)
{
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED: return 3;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED: return 4;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING: return 5;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED: return 6;
    default: return 0;
    }
}

// Evaluated for every event. A kind that is not a route kind also yields PAUSE, but the caller
// then passes a null context with it.
const char *routeKindVerb(DDS_Long kind)
{
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED: return "START";
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED: return "STOP";
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING: return "RUN";
    default: return "PAUSE";
    }
}

// Drop means there is nothing to do and counts as success, without an error. Fail is logged and
// returned as false, and for some kinds leads to a new state update request.
enum class Before { Dispatch, Drop, Fail };

// The engine's work before the processor sees the event.
Before beforeEvent(VOZUVITopicRoute *self, VOZUVIProcessorEvent *event)
{
    QEL_RoutingServiceRouteEventImpl *re = &self->routeEvent;
    switch (event->kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED:
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED: {
        bool input = event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED;
        auto *info = static_cast<VOZUVITopicRouteStreamPortInfo *>(event->element);
        // Membership is checked before info is read. The same test covers an event that names a
        // port of the wrong direction.
        if (info == nullptr || !belongsTo(self, info, input)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s,
                        input ? "input does not belong to this TopicRoute" : "output does not belong to this TopicRoute");
            ROUTE_ERROR(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, input ? "route input" : "route output");
            return Before::Fail;
        }
        // A repeated request for a port that is already enabled ends here, so the processor is not
        // told twice.
        if (portEnabled(info)) {
            return Before::Drop;
        }
        // The port is enabled before the processor hears of it, so the processor can use it during
        // the call. If the processor then refuses, afterPortEvent disables it again.
        bool enabled = input ? VOZUVIStreamReader_enable(static_cast<VOZUVIStreamReader *>(info->port)) != 0
                             : VOZUVIStreamWriter_enable(static_cast<VOZUVIStreamWriter *>(info->port)) != 0;
        if (!enabled) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, input ? "enable stream reader" : "enable stream writer");
            ROUTE_ERROR(&QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, input ? "route input" : "route output");
            return Before::Fail;
        }
        // Both pointers lead into the port's own info, so they last as long as that entry. For
        // port events the event data is a pointer to the port's index.
        re->affectedEntity = input ? static_cast<void *>(&info->handle.input) : static_cast<void *>(&info->handle.output);
        re->eventData = &info->index;
        return Before::Dispatch;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED:
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED: {
        bool input = event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED;
        auto *info = static_cast<VOZUVITopicRouteStreamPortInfo *>(event->element);
        // The order of the tests matters: portEnabled reads info, so it comes after the null and
        // membership tests. A port is also not taken away while the route is started;
        // ROUTE_STOPPED has to be processed first. Unlike an enable event, an unknown port is
        // dropped here and not reported.
        if (info == nullptr || !belongsTo(self, info, input) || !portEnabled(info) ||
            stateOf(self->processed.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED) {
            return Before::Drop;
        }
        // The port is still enabled while the processor handles this event; the disabling itself
        // follows in afterPortEvent.
        re->affectedEntity = input ? static_cast<void *>(&info->handle.input) : static_cast<void *>(&info->handle.output);
        re->eventData = &info->index;
        return Before::Dispatch;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED:
        // A start waits until every input and output is enabled. Dropping it counts as success, so
        // no state update is requested from here.
        if (stateOf(self->processed.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED || !allPortsEnabled(self)) {
            return Before::Drop;
        }
        return Before::Dispatch;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED:
        return stateOf(self->processed.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED ? Before::Dispatch
                                                                                  : Before::Drop;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
        // Running requires a route that is started and not yet running. A repeated ROUTE_RUNNING,
        // or one that comes before the start was accepted, does not reach the processor.
        return stateOf(self->processed.run) == VOZUVI_TOPIC_ROUTE_STATE_RUNNING ||
                               stateOf(self->processed.start) != VOZUVI_TOPIC_ROUTE_STATE_STARTED
                       ? Before::Drop
                       : Before::Dispatch;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
        // Paused while running, or started while its session was paused: the processor of a
        // route that never ran learns that it does not run either.
        return stateOf(self->processed.run) == VOZUVI_TOPIC_ROUTE_STATE_RUNNING ||
                               (stateOf(self->processed.start) == VOZUVI_TOPIC_ROUTE_STATE_STARTED &&
                                !self->runStateGiven)
                       ? Before::Dispatch
                       : Before::Drop;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST: {
        // The element of this event is the stream writer itself, as fired by
        // VOZUVITopicRoute_onOutputStreamRequestReceived, whereas port events carry the port info.
        // It therefore has to be mapped to its info first.
        VOZUVITopicRouteStreamPortInfo *info = VOZUVITopicRoute_findPortInfo(self, event->element);
        if (info == nullptr || info->isInput) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "output does not belong to this TopicRoute");
            return Before::Fail;
        }
        re->affectedEntity = &info->handle.output;
        re->eventData = event->data;
        return Before::Dispatch;
    }
    default:
        // The remaining kinds, such as DATA_ON_INPUTS, need no preparation and reach the processor
        // with a null affected entity and null event data.
        return Before::Dispatch;
    }
}

// The engine's work after the processor: false when a port could not be disabled (the rest of
// the after-work is skipped).
bool afterPortEvent(VOZUVITopicRoute *self, VOZUVIProcessorEvent *event, bool ok)
{
    auto *info = static_cast<VOZUVITopicRouteStreamPortInfo *>(event->element);
    bool enabledKind = event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED ||
                       event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED;
    // Four cases: an enable that was accepted and a disable that was refused leave the port on; an
    // enable that was refused and a disable that was accepted turn it off.
    bool keep = enabledKind ? ok : !ok;
    if (keep) {
        setState(info->active, 1);
        return true;
    }
    bool disabled = info->isInput ? VOZUVITopicRoute_disableInput(self, static_cast<VOZUVIStreamReader *>(info->port))
                                  : VOZUVITopicRoute_disableOutput(self, static_cast<VOZUVIStreamWriter *>(info->port));
    // Cleared even when disabling failed, so the port no longer counts as active in either case.
    setState(info->active, 0);
    if (!disabled) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, info->isInput ? "disable route input" : "disable route output");
        return false;
    }
    return true;
}

void resumeDataKinds(VOZUVITopicRoute *self)
{
    // With data on inputs switched off in the configuration, the first kind is left out and stays
    // as it was. A route without a configuration resumes them all.
    DDS_Long first = self->configuration != nullptr && !self->configuration->parent.enableDataOnInputs
                             ? QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION
                             : QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS;
    // Relies on the enum numbering these kinds in one unbroken run up to WAKEUP. The first failure
    // ends the loop, leaving the later kinds untouched.
    for (DDS_Long kind = first; kind <= QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP; ++kind) {
        if (!VOZUVIProcessorEventScheduler_resumeEvent(&self->scheduler, kind)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "resume data on inputs event");
            return;
        }
    }
}

void suspendDataKinds(VOZUVITopicRoute *self)
{
    // Starts at DATA_ON_INPUTS whatever the configuration says, unlike the resuming loop.
    for (DDS_Long kind = QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS; kind <= QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP;
         ++kind) {
        if (!VOZUVIProcessorEventScheduler_suspendEvent(&self->scheduler, kind)) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "suspend data on inputs event");
            return;
        }
    }
}

bool readClock(const VOZUVITopicRoute *self, QELNtpTime *now)
{
    // A missing context or clock gives false, just like a failed reading, so callers have one case
    // to handle.
    QELClock *clock = self->context != nullptr ? self->context->clock : nullptr;
    return clock != nullptr && clock->getTime(clock, now);
}

// Processing statistics of a monitored route after one event.
void updateStatistics(VOZUVITopicRoute *self, const QELNtpTime *start)
{
    QELNtpTime end = QEL_NTP_TIME_ZERO;
    // Read before anything is written: without an end time the statistics stay as they were, and
    // this event is not counted.
    if (!readClock(self, &end)) {
        ROUTE_ERROR(&QEL_LOG_GET_FAILURE_s, "end time");
        return;
    }
    VOZUVITopicRouteStatistics *st = &self->statistics;
    // The flag is raised around the plain stores below, so a reader on another thread can tell
    // that the counts are being replaced.
    __atomic_store_n(&st->updating, 1, __ATOMIC_RELEASE);
    DDS_UnsignedLongLong inSamples = 0, inBytes = 0, outSamples = 0, outBytes = 0;
    for (VOZUVITopicRouteStreamPortInfo *info = self->inputs.head; info != nullptr; info = info->next) {
        const VOZUVIStreamPort *port = static_cast<const VOZUVIStreamPort *>(info->port);
        inSamples += __atomic_load_n(&port->sampleCount, __ATOMIC_RELAXED);
        inBytes += __atomic_load_n(&port->byteCount, __ATOMIC_RELAXED);
    }
    for (VOZUVITopicRouteStreamPortInfo *info = self->outputs.head; info != nullptr; info = info->next) {
        const VOZUVIStreamPort *port = static_cast<const VOZUVIStreamPort *>(info->port);
        outSamples += __atomic_load_n(&port->sampleCount, __ATOMIC_RELAXED);
        outBytes += __atomic_load_n(&port->byteCount, __ATOMIC_RELAXED);
    }
    // The sums are rebuilt from all ports on each call and overwrite the old values. Adding them
    // would count earlier samples again.
    st->inputSampleCount = inSamples;
    st->inputByteCount = inBytes;
    st->outputSampleCount = outSamples;
    st->outputByteCount = outBytes;
    ++st->eventCount;
    __atomic_store_n(&st->updating, 0, __ATOMIC_RELEASE);
    // Seconds clamped to +-(2^32 - 1); fractions of 2^-32 s to microseconds.
    long long sec = (long long)end.sec - (long long)start->sec;
    long long frac = (long long)end.frac - (long long)start->frac;
    // Borrows one second when the fraction went down. Example: from 10 s + 0xC0000000 to 12 s +
    // 0x40000000 gives sec = 2 and a negative fraction, which become 1 and 0x80000000, that is 1.5
    // s.
    if (frac < 0) {
        frac += 0x100000000LL;
        --sec;
    }
    const long long limit = 4294967295LL;
    sec = sec > limit ? limit : (sec < -limit ? -limit : sec);
    // 4295 is 2^32 / 10^6 rounded up, so the largest fraction gives 999992 and never a full
    // second. The 1.5 s above come out as 1499996 microseconds.
    long long usec = sec * 1000000LL + frac / 4295;
    // A clock that was set back can give a negative span, which would wrap the unsigned total, so
    // only positive spans are added.
    if (usec > 0) {
        // Read by the monitoring sampling thread.
        __atomic_fetch_add(&st->processingTimeUsec, (DDS_UnsignedLongLong)usec, __ATOMIC_RELAXED);
    }
}

}  // namespace

extern "C" {

// Returns true for a dropped event and otherwise the processor's verdict. Neither self nor event
// is checked for null.
DDS_Boolean VOZUVITopicRoute_processEvent(VOZUVITopicRoute *self, VOZUVIProcessorEvent *event)
{
    const VOZUVIServiceContext *context = self->context;
    bool activity = context != nullptr && context->activityContextEnabled;
    // The logger changes the mask from any thread: read it whole, as the log macros do.
    const bool content =
        (__atomic_load_n(&VOZUVILog_g_module.instrumentationMask, __ATOMIC_RELAXED) & QEL_LOG_BIT_CONTENT) != 0;
    vozuvi_route::Activity routeActivity(activity && content ? context : nullptr, &self->resourceId, "PROCESS");
    if (activity) {
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &kProcessEvent_s, kindName(event->kind));
    }
    QEL_RoutingServiceRouteEventImpl *re = &self->routeEvent;
    // The record still holds the previous event. It is cleared before beforeEvent fills it, so no
    // old pointer reaches the processor, and the kind stays NONE until just before the call.
    re->kind = QEL_ROUTING_SERVICE_ROUTE_EVENT_NONE;
    re->affectedEntity = nullptr;
    re->eventData = nullptr;
    re->route = self->routeHandle;

    // A port that could not be enabled, or a start the processor refused, is asked for again at
    // the route's next state update; the session gives it one at the next stream it is told about.
    const bool retried = event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED ||
                         event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED ||
                         event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED;
    Before before = beforeEvent(self, event);
    if (before == Before::Drop) {
        return DDS_BOOLEAN_TRUE;
    }
    if (before == Before::Fail) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kProcessEventKind_s, kindName(event->kind));
        if (retried) {
            VOZUVISession_requestStateUpdate(self->session, self);
        }
        return DDS_BOOLEAN_FALSE;
    }
    bool isRouteKind = routeKindState(event->kind) != 0;
    bool ok = false;
    {
        // Limited to this block, so the activity ends before the final error is logged.
        vozuvi_route::Activity verbActivity(isRouteKind ? context : nullptr, &self->resourceId,
                                            routeKindVerb(event->kind));
        if (isRouteKind) {
            vozuvi_route::beginStateChange(context, &self->listenerContext, routeKindState(event->kind));
        }
        QELNtpTime start = QEL_NTP_TIME_ZERO;
        // Read once, so that monitoring switched on during the processor's call cannot lead to a
        // statistics update without a start time.
        bool monitored = self->monitoringEnabled != 0;
        if (monitored && !readClock(self, &start)) {
            ROUTE_ERROR(&QEL_LOG_GET_FAILURE_s, "current time");
        }
        re->kind = static_cast<QEL_RoutingServiceRouteEventKind>(event->kind);
        // Set before the processor runs, whatever it answers. beforeEvent reads the flag to decide
        // whether a pause still has to be told after this start.
        if (event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED) {
            self->runStateGiven = DDS_BOOLEAN_FALSE;
        } else if (event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING ||
                   event->kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED) {
            self->runStateGiven = DDS_BOOLEAN_TRUE;
        }
        ok = VOZUVIProcessor_onRouteEvent(self->processor, re) != 0;
        // Measured before the after-work, so the time spent disabling a port is left out. An event
        // the processor refused is counted too.
        if (monitored) {
            updateStatistics(self, &start);
        }
        bool afterOk = true;
        switch (event->kind) {
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED:
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED:
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED:
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED:
            afterOk = afterPortEvent(self, event, ok);
            break;
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED:
            if (ok) {
                // The processed state moves only when the processor accepts. After a refused stop
                // the route still counts as started, so a later ROUTE_STOPPED is dispatched again.
                VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_START);
            }
            break;
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED:
            if (ok) {
                VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_STOP);
            }
            break;
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
            if (ok) {
                // The state is set first and the data kinds are opened afterwards; pausing goes
                // the other way round, closing them before the state changes.
                VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_RUN);
                resumeDataKinds(self);
            }
            break;
        case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
            if (ok) {
                suspendDataKinds(self);
                VOZUVITopicRouteStateTriple_apply(&self->processed, VOZUVI_TOPIC_ROUTE_OPERATION_PAUSE);
            }
            break;
        default:
            break;
        }
        // When a port could not be disabled, afterPortEvent has already logged it and this message
        // is skipped. The return value follows ok alone.
        if (afterOk && !ok) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kProcessFailure_s, kindName(event->kind));
        }
        if (isRouteKind) {
            // Closes the change opened before the processor ran, for a refusal as well, with ok
            // carrying the outcome. Dropped and failed events return earlier and open none.
            vozuvi_route::endStateChange(context, &self->listenerContext, ok);
            vozuvi_route::reportMonitoringState(self, routeKindState(event->kind));
        }
    }
    if (!ok) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &kProcessEventKind_s, kindName(event->kind));
        // Only enabling a port and starting the route are asked for again; a refused stop, run or
        // pause is just reported.
        if (retried) {
            VOZUVISession_requestStateUpdate(self->session, self);
        }
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void VOZUVITopicRoute_onConditionTriggered(void *route, DDS_Condition *)
{
    auto *self = static_cast<VOZUVITopicRoute *>(route);
    // Returns before a scope is created or the scheduler is touched, so a nested call leaves the
    // outer pass's event as it is.
    if (self == nullptr || handledOnThisThread(self)) {
        return;
    }
    HandlerScope scope(self);
    // The events pending now, then, up to kMaxRefiredEvents times, the DATA_ON_INPUTS event when
    // it fired again meanwhile (an input that received while its samples were routed): routed at
    // once rather than after another wait-set step. Other events fired meanwhile (a WAKEUP from
    // inside the processor) wait for the next call; so does data past the bound, which leaves the
    // condition triggered and gives the wait-set's other conditions their turn.
    DDS_Long pending = 0;
    VOZUVIProcessorEvent *event = VOZUVIProcessorEventScheduler_beginPendingEvents(&self->scheduler, &pending);
    // Example: with 3 events pending the limit is 67. Passes 0 to 2 take any kind, and passes 3 to
    // 66 go on only for DATA_ON_INPUTS.
    const DDS_Long limit = pending + kMaxRefiredEvents;
    for (DDS_Long i = 0; i < limit && event != nullptr; ++i) {
        if (i >= pending && event->kind != QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS) {
            break;
        }
        // The result is not used: a failed event is removed like any other. A retry comes from the
        // state update that processing requests, not from the queue.
        VOZUVITopicRoute_processEvent(self, event);
        VOZUVIProcessorEvent *next = nullptr;
        const bool removed =
                i + 1 < limit ? VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&self->scheduler, event, &next) != 0
                              : VOZUVIProcessorEventScheduler_removeEvent(&self->scheduler, event, nullptr) != 0;
        if (!removed) {
            ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "remove processed event from scheduler");
            return;
        }
        event = next;
    }
}

// Does no routing itself: it marks the event in the scheduler, and the condition handler does the
// work later. The event needs no element or data.
DDS_Boolean VOZUVITopicRoute_onDataAvailable(VOZUVITopicRoute *self)
{
    if (self == nullptr ||
        !VOZUVIProcessorEventScheduler_fireEvent(&self->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS,
                                                 nullptr, nullptr)) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "fire DATA_ON_INPUTS event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The writer travels as the event's element and the request as its data, which beforeEvent later
// hands to the processor as event data. The const_cast only fits the scheduler's parameter type;
// the request is not written to here.
DDS_Boolean VOZUVITopicRoute_onOutputStreamRequestReceived(VOZUVITopicRoute *self, VOZUVIStreamWriter *output,
                                                           const QEL_RoutingServiceOutputStreamRequestStatus *request)
{
    if (self == nullptr ||
        !VOZUVIProcessorEventScheduler_fireEvent(&self->scheduler, QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST,
                                                 output, const_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(request))) {
        ROUTE_ERROR(&QEL_LOG_ANY_FAILURE_s, "fire OUTPUT_STREAM_REQUEST event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
