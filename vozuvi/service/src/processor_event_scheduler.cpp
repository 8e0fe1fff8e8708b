// Route event scheduler: pending and suspended queues of route events under the guard
// condition's exclusive area, with coalesced preallocated events for the high-rate kinds.
#include "vozuvi/service/processor_event_scheduler.h"

#include <cstring>
#include <mutex>

#include "vesk/core/heap.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/common/log.h"
#include "intrusive_list.h"


namespace {

constexpr DDS_Long kFirstKind = QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED;
constexpr DDS_Long kLastKind = QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP;

#define SCHED_ERROR(tmpl, ...) VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, ##__VA_ARGS__)

bool hasPreallocated(DDS_Long kind)
{
    return kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS ||
           kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION || kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP;
}

// The processor condition EAs belong to the participant factory's worker factory, so every
// thread that fires (adapter threads, the periodic thread, pool threads) enters them with its
// own worker of that factory.
REDAWorker *conditionWorker()
{
    static std::once_flag once;
    static REDAWorkerPerThread *registry = nullptr;
    std::call_once(once, [] {
        REDAWorkerFactory *factory =
                DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
        if (factory != nullptr) {
            registry = REDAWorkerPerThread_new(factory);
        }
    });
    return registry != nullptr ? REDAWorkerPerThread_getWorker(registry) : nullptr;
}

// Holds the processor condition EA for a scope.
class ConditionLock {
public:
    explicit ConditionLock(VOZUVIProcessorEventScheduler *self) : ea_(self->ea)
    {
        worker_ = conditionWorker();
        locked_ = worker_ != nullptr && ea_ != nullptr && REDAWorker_enterExclusiveArea(worker_, nullptr, ea_);
        if (!locked_) {
            SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "enter processor condition EA");
        }
    }
    ~ConditionLock()
    {
        if (locked_ && !REDAWorker_leaveExclusiveArea(worker_, nullptr, ea_)) {
            SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "leave processor condition EA");
        }
    }
    bool locked() const { return locked_; }
    ConditionLock(const ConditionLock &) = delete;
    ConditionLock &operator=(const ConditionLock &) = delete;

private:
    REDAExclusiveArea *ea_;
    REDAWorker *worker_ = nullptr;
    bool locked_ = false;
};

void listAppend(VOZUVIProcessorEventList *list, VOZUVIProcessorEvent *event)
{
    event->owner = list;
    vozuvi_list::append(list->head, list->tail, list->count, event, &VOZUVIProcessorEvent::prev);
}

void listRemove(VOZUVIProcessorEventList *list, VOZUVIProcessorEvent *event)
{
    vozuvi_list::unlink(list->head, list->tail, list->count, event, &VOZUVIProcessorEvent::prev);
    event->owner = nullptr;
}

bool setTrigger(VOZUVIProcessorEventScheduler *self, bool value)
{
    return DDS_GuardCondition_set_trigger_value(self->condition, value ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) ==
           DDS_RETCODE_OK;
}

// Queues an event (EA held): aside when its kind is suspended, else pending (triggering the
// condition when the pending queue was empty). With `raiseLater`, the trigger is left to the
// caller, to raise once it has left the EA (*raiseLater set when it must): the handler thread it
// wakes then does not block on the EA at once. A trigger raised that late may find the queue
// emptied meanwhile; the handler lowers it again (VOZUVIProcessorEventScheduler_beginPendingEvents).
bool addEventI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event, bool *raiseLater = nullptr)
{
    if (self->suspended[event->kind]) {
        listAppend(&self->suspendedEvents, event);
        return true;
    }
    listAppend(&self->pending, event);
    if (self->pending.count == 1 && raiseLater != nullptr) {
        *raiseLater = true;
        return true;
    }
    if (self->pending.count == 1 && !setTrigger(self, true)) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "trigger event condition");
        listRemove(&self->pending, event);
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "add event");
        return false;
    }
    return true;
}

// Unlinks an event from its list (EA held); the trigger falls when the pending queue empties.
bool removeEventI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    VOZUVIProcessorEventList *list = event->owner;
    if (list == nullptr) {
        return true;
    }
    listRemove(list, event);
    if (list == &self->pending && self->pending.count == 0 && !setTrigger(self, false)) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "set event condition trigger to false");
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "remove event");
        return false;
    }
    return true;
}

// Fires of a coalescing kind that the receive paths counted without the EA, now added to the
// event's fired count (EA held). Ending a handling first clears queuedForHandler, then collects
// the count: a fire that still saw the flag set had counted before that collection, and what it
// announced is handled (the event stays queued); a later fire finds the flag down.
DDS_Long collectUnfoldedI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    if (self->preallocated[event->kind] != event) {
        return 0;
    }
    const DDS_Long fires = __atomic_exchange_n(&self->unfoldedFires[event->kind], 0, __ATOMIC_SEQ_CST);
    event->firedCount += fires;
    return fires;
}

// A fire was counted on a coalescing event in the pending queue (EA held): while it stays
// there, waiting for a handler or being handled, further fires need not reach the EA (ending
// the handling collects them). Events set aside by a suspension count every fire under the EA.
void markQueuedI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    if (event->owner == &self->pending) {
        __atomic_store_n(&self->queuedForHandler[event->kind], 1, __ATOMIC_SEQ_CST);
    }
}

// A handler begins with the event (EA held): the fires so far are what it handles. Later fires
// still need no EA: they stay counted until the handling ends.
void beginI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    collectUnfoldedI(self, event);
    event->handledCount = event->firedCount;
}

// Gives a pooled event (and its data object) back; preallocated events are only reset.
void recycleEventI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    event->firedCount = 0;
    event->handledCount = 0;
    if (self->preallocated[event->kind] == event) {
        __atomic_store_n(&self->queuedForHandler[event->kind], 0, __ATOMIC_SEQ_CST);
        return;
    }
    VOZUVIProcessorEventDataTypePluginInfo *type = &self->dataTypes[event->kind];
    if (type->registered && event->data != nullptr) {
        REDAFastBufferPool_returnBuffer(type->pool, event->data);
    }
    event->data = nullptr;
    event->element = nullptr;
    REDAFastBufferPool_returnBuffer(self->eventPool, event);
}

// A handler is done with an event (EA held): what it handled comes off the fired count. An
// event fired again meanwhile stays where it is (*kept); any other is removed and recycled.
// False when the removal failed (the event is recycled all the same).
bool endHandlingI(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event, bool *kept)
{
    // The flag falls before the count is collected: a fire counted too late for this collection
    // then finds the flag down and queues the event again under the EA.
    const bool coalescing = self->preallocated[event->kind] == event;
    if (coalescing) {
        __atomic_store_n(&self->queuedForHandler[event->kind], 0, __ATOMIC_SEQ_CST);
    }
    collectUnfoldedI(self, event);
    event->firedCount -= event->handledCount;
    event->handledCount = 0;
    *kept = event->firedCount > 0;
    if (*kept) {
        if (coalescing) {
            markQueuedI(self, event);
        }
        return true;
    }
    event->firedCount = 0;
    const bool ok = removeEventI(self, event);
    recycleEventI(self, event);
    return ok;
}

// True (logged "bad parameter") when the scheduler is missing or not initialised, or there is no
// event.
bool badSchedulerOrEvent(const VOZUVIProcessorEventScheduler *self, const VOZUVIProcessorEvent *event)
{
    if (self == nullptr || event == nullptr || self->condition == nullptr) {
        SCHED_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "event");
        return true;
    }
    return false;
}

DDS_Boolean onDataBufferInitialize(void *param, void *buffer)
{
    auto *type = static_cast<VOZUVIProcessorEventDataTypePluginInfo *>(param);
    return type->initialize == nullptr || type->initialize(buffer) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

void onDataBufferFinalize(void *param, void *buffer)
{
    auto *type = static_cast<VOZUVIProcessorEventDataTypePluginInfo *>(param);
    if (type->finalize != nullptr) {
        type->finalize(buffer);
    }
}

bool validKind(DDS_Long kind)
{
    return kind >= kFirstKind && kind <= kLastKind;
}

// True (logged "bad parameter") when the scheduler is missing or not initialised, or `kind` is
// not an event kind.
bool badSchedulerOrKind(const VOZUVIProcessorEventScheduler *self, DDS_Long kind)
{
    if (self == nullptr || self->condition == nullptr || !validKind(kind)) {
        SCHED_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr || self->condition == nullptr ? "self" : "kind");
        return true;
    }
    return false;
}

bool clearQueue(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEventList *list)
{
    if (self->condition == nullptr) {
        return true;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        SCHED_ERROR(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Processor condition EA.");
        return false;
    }
    bool ok = true;
    while (list->head != nullptr) {
        VOZUVIProcessorEvent *event = list->head;
        event->handledCount = event->firedCount;
        if (!removeEventI(self, event)) {
            SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "remove processed event from scheduler");
            // The event is unlinked all the same; go on so the queue empties.
            ok = false;
        }
        recycleEventI(self, event);
    }
    return ok;
}

// The part of a fire that needs the EA: counts the fire on a queued coalescing event, or queues
// the event (*raise set when the trigger must go up, which the caller does after the EA).
DDS_Boolean fireLockedI(VOZUVIProcessorEventScheduler *self, DDS_Long kind, void *element, void *data, bool coalescing,
                        bool *raise)
{
    ConditionLock lock(self);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIProcessorEvent *event = self->preallocated[kind];
    if (event != nullptr) {
        // Coalescing: an event already queued only counts the fire. None to count: a handler
        // that began meanwhile collected it and sees what it announced.
        const DDS_Long before = event->firedCount;
        if (collectUnfoldedI(self, event) == 0) {
            return DDS_BOOLEAN_TRUE;
        }
        if (before != 0) {
            markQueuedI(self, event);
            return DDS_BOOLEAN_TRUE;
        }
    } else {
        event = static_cast<VOZUVIProcessorEvent *>(REDAFastBufferPool_getBuffer(self->eventPool));
        if (event == nullptr) {
            SCHED_ERROR(&QEL_LOG_GET_FAILURE_s, "VOZUVIProcessorEvent object from pool");
            return DDS_BOOLEAN_FALSE;
        }
        std::memset(event, 0, sizeof(*event));
        event->kind = kind;
        event->element = element;
        VOZUVIProcessorEventDataTypePluginInfo *type = &self->dataTypes[kind];
        if (!type->registered) {
            event->data = data;
        } else if (data != nullptr) {
            event->data = REDAFastBufferPool_getBuffer(type->pool);
            if (event->data == nullptr) {
                SCHED_ERROR(&QEL_LOG_GET_FAILURE_s, "event data object from pool");
            } else if (type->copy(event->data, data) == nullptr) {
                SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "copy event data object");
                REDAFastBufferPool_returnBuffer(type->pool, event->data);
                event->data = nullptr;
            }
            if (event->data == nullptr) {
                SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "copy event data");
                REDAFastBufferPool_returnBuffer(self->eventPool, event);
                return DDS_BOOLEAN_FALSE;
            }
        }
        event->firedCount = 1;
    }
    if (!addEventI(self, event, raise)) {
        event->firedCount = 0;
        recycleEventI(self, event);
        return DDS_BOOLEAN_FALSE;
    }
    if (coalescing) {
        markQueuedI(self, event);
    }
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

extern "C" {

DDS_Boolean VOZUVIProcessorEventScheduler_initialize(VOZUVIProcessorEventScheduler *self)
{
    if (self == nullptr) {
        SCHED_ERROR(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    std::memset(self, 0, sizeof(*self));
    self->condition = DDS_GuardCondition_new();
    if (self->condition == nullptr) {
        SCHED_ERROR(&QEL_LOG_CREATION_FAILURE_s, "guard condition");
        VOZUVIProcessorEventScheduler_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->ea = DDS_GuardCondition_get_exclusive_areaI(self->condition);
    if (self->ea == nullptr) {
        SCHED_ERROR(&QEL_LOG_GET_FAILURE_s, "processor condition EA");
        VOZUVIProcessorEventScheduler_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.initial = 2;
    poolProperty.maximal = REDA_FAST_BUFFER_POOL_UNLIMITED;
    self->eventPool = REDAFastBufferPool_new(sizeof(VOZUVIProcessorEvent), 8, &poolProperty, nullptr, nullptr,
                                             nullptr, nullptr);
    if (self->eventPool == nullptr) {
        SCHED_ERROR(&QEL_LOG_CREATION_FAILURE_s, "struct VOZUVIProcessorEvent");
        VOZUVIProcessorEventScheduler_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long kind = kFirstKind; kind <= kLastKind; ++kind) {
        if (!hasPreallocated(kind)) {
            continue;
        }
        auto *event = static_cast<VOZUVIProcessorEvent *>(REDAFastBufferPool_getBuffer(self->eventPool));
        if (event == nullptr) {
            SCHED_ERROR(&QEL_LOG_GET_FAILURE_s, "VOZUVIProcessorEvent object from pool");
            VOZUVIProcessorEventScheduler_finalize(self);
            return DDS_BOOLEAN_FALSE;
        }
        std::memset(event, 0, sizeof(*event));
        event->kind = kind;
        self->preallocated[kind] = event;
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIProcessorEventScheduler_finalize(VOZUVIProcessorEventScheduler *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->condition != nullptr && self->ea != nullptr) {
        if (!clearQueue(self, &self->pending)) {
            SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "clear fired event queue");
        }
        if (!clearQueue(self, &self->suspendedEvents)) {
            SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "clear suspended event queue");
        }
    }
    for (DDS_Long kind = 0; kind < VOZUVI_PROCESSOR_EVENT_KIND_COUNT; ++kind) {
        if (self->preallocated[kind] != nullptr) {
            REDAFastBufferPool_returnBuffer(self->eventPool, self->preallocated[kind]);
            self->preallocated[kind] = nullptr;
        }
    }
    if (self->eventPool != nullptr) {
        REDAFastBufferPool_delete(self->eventPool);
        self->eventPool = nullptr;
    }
    for (auto &type : self->dataTypes) {
        if (type.pool != nullptr) {
            REDAFastBufferPool_delete(type.pool);
        }
        std::memset(&type, 0, sizeof(type));
    }
    if (self->condition != nullptr) {
        DDS_Condition_set_handler(DDS_GuardCondition_as_condition(self->condition), nullptr);
        DDS_GuardCondition_delete(self->condition);
        self->condition = nullptr;
    }
    self->ea = nullptr;
}

DDS_Boolean VOZUVIProcessorEventScheduler_registerEventDataTypePlugin(
        VOZUVIProcessorEventScheduler *self, DDS_Long kind, size_t size,
        VOZUVIProcessorEventData_InitializeFunction initialize, VOZUVIProcessorEventData_CopyFunction copy,
        VOZUVIProcessorEventData_FinalizeFunction finalize)
{
    if (self == nullptr || !validKind(kind) || size == 0 || copy == nullptr) {
        SCHED_ERROR(&QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : (!validKind(kind) ? "kind" : "data type"));
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIProcessorEventDataTypePluginInfo *type = &self->dataTypes[kind];
    if (type->registered) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "event data type plug-in already registered for specified event kind");
        return DDS_BOOLEAN_FALSE;
    }
    type->size = size;
    type->initialize = initialize;
    type->copy = copy;
    type->finalize = finalize;
    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    type->pool = REDAFastBufferPool_new(size, 4, &poolProperty, onDataBufferInitialize, type, onDataBufferFinalize, type);
    if (type->pool == nullptr) {
        SCHED_ERROR(&QEL_LOG_CREATION_FAILURE_s, "event data buffer pool");
        std::memset(type, 0, sizeof(*type));
        return DDS_BOOLEAN_FALSE;
    }
    type->registered = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_fireEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind, void *element,
                                                    void *data)
{
    if (badSchedulerOrKind(self, kind)) {
        return DDS_BOOLEAN_FALSE;
    }
    const bool coalescing = self->preallocated[kind] != nullptr;
    if (coalescing) {
        // Counted first; when the event is queued (its handler not begun yet, or handling it),
        // the handler covers this fire (a fast input fires per sample: most fires end here).
        __atomic_add_fetch(&self->unfoldedFires[kind], 1, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&self->queuedForHandler[kind], __ATOMIC_SEQ_CST) != 0) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    bool raise = false;
    const DDS_Boolean queued = fireLockedI(self, kind, element, data, coalescing, &raise);
    // The trigger goes up after the EA is left (see addEventI).
    if (raise && !setTrigger(self, true)) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "trigger event condition");
        return DDS_BOOLEAN_FALSE;
    }
    return queued;
}

DDS_Boolean VOZUVIProcessorEventScheduler_suspendEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind)
{
    if (badSchedulerOrKind(self, kind)) {
        return DDS_BOOLEAN_FALSE;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    self->suspended[kind] = 1;
    VOZUVIProcessorEvent *event = self->pending.head;
    while (event != nullptr) {
        VOZUVIProcessorEvent *next = event->next;
        if (event->kind == kind) {
            if (!removeEventI(self, event)) {
                SCHED_ERROR(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "fired event");
                return DDS_BOOLEAN_FALSE;
            }
            if (self->preallocated[kind] == event) {
                __atomic_store_n(&self->queuedForHandler[kind], 0, __ATOMIC_SEQ_CST);
                collectUnfoldedI(self, event);
            }
            listAppend(&self->suspendedEvents, event);
        }
        event = next;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_resumeEvent(VOZUVIProcessorEventScheduler *self, DDS_Long kind)
{
    if (badSchedulerOrKind(self, kind)) {
        return DDS_BOOLEAN_FALSE;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    self->suspended[kind] = 0;
    VOZUVIProcessorEvent *event = self->suspendedEvents.head;
    while (event != nullptr) {
        VOZUVIProcessorEvent *next = event->next;
        if (event->kind == kind) {
            listRemove(&self->suspendedEvents, event);
            if (!addEventI(self, event)) {
                SCHED_ERROR(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "suspended event to fired event list");
                // Keep it aside rather than lose it.
                listAppend(&self->suspendedEvents, event);
                return DDS_BOOLEAN_FALSE;
            }
        }
        event = next;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_isSuspended(VOZUVIProcessorEventScheduler *self, DDS_Long kind)
{
    if (self == nullptr || !validKind(kind)) {
        return DDS_BOOLEAN_FALSE;
    }
    return self->suspended[kind] != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Long VOZUVIProcessorEventScheduler_getPendingCount(VOZUVIProcessorEventScheduler *self)
{
    if (self == nullptr || self->condition == nullptr) {
        return 0;
    }
    ConditionLock lock(self);
    return lock.locked() ? self->pending.count : 0;
}

VOZUVIProcessorEvent *VOZUVIProcessorEventScheduler_beginFirstEvent(VOZUVIProcessorEventScheduler *self)
{
    DDS_Long pendingCount = 0;
    return VOZUVIProcessorEventScheduler_beginPendingEvents(self, &pendingCount);
}

void VOZUVIProcessorEventScheduler_beginEvent(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event)
{
    if (self == nullptr || event == nullptr || self->condition == nullptr) {
        return;
    }
    ConditionLock lock(self);
    if (lock.locked()) {
        beginI(self, event);
    }
}

VOZUVIProcessorEvent *VOZUVIProcessorEventScheduler_beginPendingEvents(VOZUVIProcessorEventScheduler *self,
                                                                     DDS_Long *pendingCount)
{
    *pendingCount = 0;
    if (self == nullptr || self->condition == nullptr) {
        return nullptr;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        return nullptr;
    }
    if (self->pending.head == nullptr) {
        // Nothing pending: a trigger raised after its event was handled (see addEventI) comes down.
        setTrigger(self, false);
        return nullptr;
    }
    VOZUVIProcessorEvent *event = self->pending.head;
    beginI(self, event);
    *pendingCount = self->pending.count;
    return event;
}

DDS_Boolean VOZUVIProcessorEventScheduler_removeEventAndBeginNext(VOZUVIProcessorEventScheduler *self,
                                                                  VOZUVIProcessorEvent *event,
                                                                  VOZUVIProcessorEvent **next)
{
    *next = nullptr;
    if (badSchedulerOrEvent(self, event)) {
        return DDS_BOOLEAN_FALSE;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIProcessorEvent *following = event->owner == &self->pending ? event->next : nullptr;
    bool kept = false;
    const bool ok = endHandlingI(self, event, &kept);
    VOZUVIProcessorEvent *begin = following != nullptr ? following : self->pending.head;
    if (begin != nullptr) {
        beginI(self, begin);
    }
    *next = begin;
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_removeEvent(VOZUVIProcessorEventScheduler *self, VOZUVIProcessorEvent *event,
                                                      VOZUVIProcessorEvent **next)
{
    if (next != nullptr) {
        *next = nullptr;
    }
    if (badSchedulerOrEvent(self, event)) {
        return DDS_BOOLEAN_FALSE;
    }
    ConditionLock lock(self);
    if (!lock.locked()) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIProcessorEvent *following = event->owner == &self->pending ? event->next : nullptr;
    bool kept = false;
    const bool ok = endHandlingI(self, event, &kept);
    if (kept) {
        // Fired again while it was handled: it stays where it is.
        if (next != nullptr) {
            *next = event->owner == &self->pending ? event->next : self->pending.head;
        }
        return DDS_BOOLEAN_TRUE;
    }
    if (next != nullptr) {
        *next = following != nullptr && following->owner == &self->pending ? following : self->pending.head;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_clearPendingQueue(VOZUVIProcessorEventScheduler *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!clearQueue(self, &self->pending)) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "clear fired event queue");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIProcessorEventScheduler_clearSuspendedQueue(VOZUVIProcessorEventScheduler *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!clearQueue(self, &self->suspendedEvents)) {
        SCHED_ERROR(&QEL_LOG_ANY_FAILURE_s, "clear suspended event queue");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Condition *VOZUVIProcessorEventScheduler_getCondition(VOZUVIProcessorEventScheduler *self)
{
    return self != nullptr && self->condition != nullptr ? DDS_GuardCondition_as_condition(self->condition) : nullptr;
}

}  // extern "C"
