// The monitoring service: registry of monitorables and the two monitoring event threads.
#include "vozuvi/monitoring/monitoring_service.h"

#include <cassert>
#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"

namespace {

// Storage posted with every event: it identifies the entry's event on a thread.
struct EventStorage {
    // The storage is handed over as raw bytes when an event is posted and again when it is
    // cancelled. Two pointers leave no padding, so a storage rebuilt from the same service and
    // entry has the same bytes as the posted one.
    VOZUVIMonitoringService *service;
    VOZUVIMonitorableInfo *entry;
};
// Posting passes no size of its own, while cancelling passes sizeof storage. A member added to
// EventStorage therefore needs the same change in VOZUVI_SERVICE_EVENT_STORAGE_SIZE.
static_assert(sizeof(EventStorage) == VOZUVI_SERVICE_EVENT_STORAGE_SIZE, "event storage is the event identity");

// Identity is the two callbacks plus the user data, compared as plain pointers. Entities that
// share both callbacks are told apart by user_data alone. The periods take no part, so the same
// entity with other periods still matches.
bool sameMonitorable(const QEL_RoutingServiceMonitorable &a, const QEL_RoutingServiceMonitorable &b)
{
    return a.sample == b.sample && a.publish == b.publish && a.user_data == b.user_data;
}

// Walks the list from the head, so the caller must hold the service's area to keep other threads
// from relinking it meanwhile. Null means not registered.
VOZUVIMonitorableInfo *findEntry(VOZUVIMonitoringService *self, const QEL_RoutingServiceMonitorable *monitorable)
{
    for (VOZUVIMonitorableInfo *e = self->head; e != nullptr; e = e->next) {
        if (sameMonitorable(e->monitorable, *monitorable)) {
            return e;
        }
    }
    return nullptr;
}

// Takes a linked entry out of the list and puts it on the free list. With A, B, C linked, removing
// B makes A and C neighbours, lowers count from 3 to 2 and leaves B at the head of the free list.
// Call it with the area held and after the entry's events are cancelled.
void unlinkEntry(VOZUVIMonitoringService *self, VOZUVIMonitorableInfo *e)
{
    (e->prev != nullptr ? e->prev->next : self->head) = e->next;
    (e->next != nullptr ? e->next->prev : self->tail) = e->prev;
    --self->count;
    e->prev = nullptr;
    // The next link is reused to chain the free list, so the neighbours must be patched before
    // this line. From here on the next add may hand the entry out again.
    e->next = self->freeEntries;
    self->freeEntries = e;
}

// Logs its own failure, so callers only have to return. Each successful call needs one leave on
// every path out.
bool enter(VOZUVIMonitoringService *self)
{
    if (!VOZUVIConcurrency_enterExclusiveArea(self->concurrency, self->ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Monitoring EA.");
        return false;
    }
    return true;
}

// Callers fold this result into their own: an operation that did its work still reports failure
// when the area could not be left.
bool leave(VOZUVIMonitoringService *self)
{
    if (!VOZUVIConcurrency_leaveExclusiveArea(self->concurrency, self->ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Monitoring EA.");
        return false;
    }
    return true;
}

// Waits until the entry has no pending event and no running callback on either thread. Run
// from one of the threads itself (a callback that removes its own entry) it does not wait for
// that callback.
void cancelEntryEvents(VOZUVIMonitoringService *self, VOZUVIMonitorableInfo *entry)
{
    // Built afresh on the stack, since it is the contents that name the event and not the address
    // of the storage.
    EventStorage storage{self, entry};
    // A thread that was not brought up has no generator to ask, so its flag is tested first.
    if (self->samplingThreadInitialized) {
        QELEventActiveGenerator_cancelEvents(self->samplingThread.generator, &self->samplingListener, &storage,
                                             sizeof storage);
    }
    if (self->publicationThreadInitialized) {
        QELEventActiveGenerator_cancelEvents(self->publicationThread.generator, &self->publicationListener, &storage,
                                             sizeof storage);
    }
}

// Waits until the entry has no pending publication event and no running publish callback (see
// cancelEntryEvents).
void cancelPublication(VOZUVIMonitoringService *self, VOZUVIMonitorableInfo *entry)
{
    // Sampling events are left alone, so a change of the publication period does not disturb the
    // entry's sampling.
    EventStorage storage{self, entry};
    if (self->publicationThreadInitialized) {
        QELEventActiveGenerator_cancelEvents(self->publicationThread.generator, &self->publicationListener, &storage,
                                             sizeof storage);
    }
}

// The callbacks a remover or a period update waits for take the monitorables area: holding it
// there would deadlock.
void assertMonitorablesNotHeld(VOZUVIMonitoringService *self)
{
#ifndef NDEBUG
    // The area is optional: with none given there is nothing to check. A thread without a worker
    // passes too, because there is no worker to ask.
    if (self->monitorableEa != nullptr) {
        REDAWorker *worker = VOZUVIConcurrency_getWorker(self->concurrency);
        assert(worker == nullptr || !REDAWorker_isInExclusiveArea(worker, self->monitorableEa));
    }
#else
    (void)self;
#endif
}

// The flag picks thread, period and listener together. They must stay paired, because
// onMonitoringEvent later works out from the listener's address which callback to run and which
// period to use.
bool postEntry(VOZUVIMonitoringService *self, VOZUVIMonitorableInfo *entry, bool sampling)
{
    EventStorage storage{self, entry};
    if (sampling) {
        return VOZUVIServiceEventThread_postEvent(&self->samplingThread, &entry->samplingPeriod, &self->samplingListener,
                                                  &storage) != 0;
    }
    return VOZUVIServiceEventThread_postEvent(&self->publicationThread, &entry->publicationPeriod,
                                              &self->publicationListener, &storage) != 0;
}

// Serves both threads. Returning true with newTime filled in asks for another run; returning false
// ends the series for this entry. It does not enter the service's area itself, because a remover
// holds that area while it waits for this function to return.
DDS_Boolean onMonitoringEvent(const QELEventListener *listener, QELNtpTime *newTime, QELNtpTime *newSnooze,
                              const QELNtpTime *now, const QELNtpTime *, const QELNtpTime *snooze, const void *storage,
                              DDS_Long)
{
    EventStorage s;
    // The bytes arrive untyped, so they are copied into a local of the right type instead of being
    // read through a cast pointer.
    memcpy(&s, storage, sizeof s);
    VOZUVIMonitoringService *self = s.service;
    VOZUVIMonitorableInfo *entry = s.entry;
    // Both listeners are members of the service and postEntry gives each its own thread, so
    // comparing the address is enough to tell sampling from publication.
    const bool sampling = listener == &self->samplingListener;
    // The entry lives until its remover has cancelled this event and waited for this run.
    if (sampling) {
        // A missing callback is skipped, yet the event goes on at its period.
        if (entry->monitorable.sample != nullptr) {
            entry->monitorable.sample(entry->monitorable.user_data, now);
        }
    } else if (entry->monitorable.publish != nullptr) {
        entry->monitorable.publish(entry->monitorable.user_data, now);
    }
    // Read from the entry at each run. This is why updatePublicationPeriod cancels the publication
    // event before it writes a new period.
    const QELNtpTime &period = sampling ? entry->samplingPeriod : entry->publicationPeriod;
    if (QELNtpTime_isInfinite(&period)) {
        // An infinite period runs the callback no more.
        return DDS_BOOLEAN_FALSE;
    }
    // The next run is measured from now: with now at 100 s and a period of 5 s it is due at 105 s.
    QELNtpTime next;
    QELNtpTime_add(&next, now, &period);
    *newTime = next;
    *newSnooze = *snooze;
    return DDS_BOOLEAN_TRUE;
}

}  // namespace

extern "C" {

// Both fields must hold their infinite markers for the duration to count as infinite. It then
// becomes the largest NTP time, and an infinite period makes the event callback stop after one
// run.
QELNtpTime VOZUVIMonitoringService_durationToNtp(const DDS_Duration_t *duration)
{
    if (duration->sec == DDS_DURATION_INFINITE_SEC && duration->nanosec == DDS_DURATION_INFINITE_NSEC) {
        QELNtpTime max = QEL_NTP_TIME_MAX;
        return max;
    }
    QELNtpTime t;
    t.sec = duration->sec;
    // NTP fractions count units of 1/2^32 second, so 500000000 ns is half the range, about
    // 2147483648.
    t.frac = QELNtpTime_nanosecToFrac(duration->nanosec);
    return t;
}

// Prepares the structure and its area; the threads come later, in start. It overwrites all of
// self, so it must not be run on a service in use. The clock and the monitorables area are stored
// as given, without a null check.
DDS_Boolean VOZUVIMonitoringService_initialize(VOZUVIMonitoringService *self, VOZUVIConcurrency *concurrency,
                                               QELClock *clock, REDAExclusiveArea *monitorableEa)
{
    if (self == nullptr || concurrency == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "concurrency");
        return DDS_BOOLEAN_FALSE;
    }
    // Gives empty lists, a zero count and cleared thread flags. It has to come before the
    // assignments below, which it would otherwise wipe.
    memset(self, 0, sizeof(*self));
    self->samplingListener.onEvent = onMonitoringEvent;
    self->samplingListener.listenerData = self;
    self->publicationListener.onEvent = onMonitoringEvent;
    self->publicationListener.listenerData = self;
    self->concurrency = concurrency;
    self->clock = clock;
    self->monitorableEa = monitorableEa;
    self->ea = VOZUVIConcurrency_createExclusiveArea(concurrency, VOZUVI_MONITORING_EA_LEVEL, "RS_MONITOR_EA");
    if (self->ea == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "RS_MONITOR_EA");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns null on failure, with the structure already freed. On success the caller releases the
// service through VOZUVIMonitoringService_finalize, which frees the structure too.
VOZUVIMonitoringService *VOZUVIMonitoringService_new(VOZUVIConcurrency *concurrency, QELClock *clock,
                                                     REDAExclusiveArea *monitorableEa)
{
    VOZUVIMonitoringService *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, VOZUVIMonitoringService)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                        static_cast<int>(sizeof(VOZUVIMonitoringService)));
        return nullptr;
    }
    if (!VOZUVIMonitoringService_initialize(self, concurrency, clock, monitorableEa)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_Boolean VOZUVIMonitoringService_start(VOZUVIMonitoringService *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    self->started = DDS_BOOLEAN_TRUE;
    if (!self->samplingThreadInitialized) {
        if (!VOZUVIServiceEventThread_initialize(&self->samplingThread, self->concurrency, self->clock,
                                                 VOZUVI_MONITORING_SAMPLING_THREAD_NAME)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "status publication event thread");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start status monitoring service");
            return DDS_BOOLEAN_FALSE;
        }
        self->samplingThreadInitialized = DDS_BOOLEAN_TRUE;
    }
    if (!self->publicationThreadInitialized) {
        if (!VOZUVIServiceEventThread_initialize(&self->publicationThread, self->concurrency, self->clock,
                                                 VOZUVI_MONITORING_PUBLICATION_THREAD_NAME)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "status publication event thread");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start status monitoring service");
            return DDS_BOOLEAN_FALSE;
        }
        self->publicationThreadInitialized = DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIMonitoringService_hasEntries(VOZUVIMonitoringService *self)
{
    if (self == nullptr || self->ea == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // When the area cannot be entered the answer is yes, so that stop refuses instead of ending
    // threads that may still carry events.
    if (!enter(self)) {
        return DDS_BOOLEAN_TRUE;
    }
    const bool any = self->count > 0;
    leave(self);
    return any ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Refuses while entities are registered, since their events live on the two threads. Stopping a
// service that is not started succeeds.
DDS_Boolean VOZUVIMonitoringService_stop(VOZUVIMonitoringService *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started && VOZUVIMonitoringService_hasEntries(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "monitoring service cannot stop because it contains one or more monitored entities");
        return DDS_BOOLEAN_FALSE;
    }
    // Each thread has its own flag, so this also copes with just one of them having come up.
    if (self->samplingThreadInitialized) {
        VOZUVIServiceEventThread_finalize(&self->samplingThread);
        self->samplingThreadInitialized = DDS_BOOLEAN_FALSE;
    }
    if (self->publicationThreadInitialized) {
        VOZUVIServiceEventThread_finalize(&self->publicationThread);
        self->publicationThreadInitialized = DDS_BOOLEAN_FALSE;
    }
    self->started = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// Frees the service itself, so the pointer is dead after a successful stop. If stop refuses,
// nothing is released and the service stays as it was.
void VOZUVIMonitoringService_finalize(VOZUVIMonitoringService *self)
{
    if (self == nullptr) {
        return;
    }
    if (!VOZUVIMonitoringService_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop monitoring service");
        return;
    }
    // Stopping a started service succeeds with no entry linked, so the records left to release are
    // those on the free list. The next link is read before its entry is freed.
    while (self->freeEntries != nullptr) {
        VOZUVIMonitorableInfo *e = self->freeEntries;
        self->freeEntries = e->next;
        QELOsapiHeap_freeStructure(e);
    }
    if (self->ea != nullptr) {
        VOZUVIConcurrency_destroyExclusiveArea(self->concurrency, self->ea);
        self->ea = nullptr;
    }
    QELOsapiHeap_freeStructure(self);
}

DDS_Boolean VOZUVIMonitoringService_addMonitoredEntity(VOZUVIMonitoringService *self,
                                                       const QEL_RoutingServiceMonitorable *monitorable,
                                                       const DDS_Duration_t *samplingPeriod,
                                                       const DDS_Duration_t *publicationPeriod)
{
    if (self == nullptr || monitorable == nullptr || samplingPeriod == nullptr || publicationPeriod == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "monitored entity");
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "monitorables cannot be added while stopped");
        return DDS_BOOLEAN_FALSE;
    }
    if (!enter(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Adding a registered entity again is a success that changes nothing: the entry keeps its
    // first periods and no second pair of events is posted.
    if (findEntry(self, monitorable) != nullptr) {
        return leave(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    VOZUVIMonitorableInfo *entry = self->freeEntries;
    // A recycled entry still holds its former periods and links, so it is cleared before use. The
    // heap is asked only when the free list is empty.
    if (entry != nullptr) {
        self->freeEntries = entry->next;
        memset(entry, 0, sizeof(*entry));
    } else if (!QELOsapiHeap_allocateStructure(&entry, VOZUVIMonitorableInfo)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitored entity information");
        leave(self);
        return DDS_BOOLEAN_FALSE;
    }
    // The callbacks and the user_data pointer are copied, so the caller's structure may go away.
    // What user_data points to must live until the entity is removed.
    entry->monitorable = *monitorable;
    entry->samplingPeriod = VOZUVIMonitoringService_durationToNtp(samplingPeriod);
    entry->publicationPeriod = VOZUVIMonitoringService_durationToNtp(publicationPeriod);
    // Linked before the events are posted, so that the failure path below can undo the add with
    // the same unlinkEntry as a removal.
    entry->prev = self->tail;
    entry->next = nullptr;
    (self->tail != nullptr ? self->tail->next : self->head) = entry;
    self->tail = entry;
    ++self->count;
    // If the sampling post fails, the publication post is not tried. The clean-up cancels on both
    // threads either way, which covers a sampling event already posted.
    if (!postEntry(self, entry, true) || !postEntry(self, entry, false)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "post status publication event");
        cancelEntryEvents(self, entry);
        unlinkEntry(self, entry);
        leave(self);
        return DDS_BOOLEAN_FALSE;
    }
    return leave(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Blocks until the entry's callbacks have ended, so the caller may release the entity's data
// afterwards. An entity that is not registered counts as removed.
DDS_Boolean VOZUVIMonitoringService_removeMonitoredEntity(VOZUVIMonitoringService *self,
                                                          const QEL_RoutingServiceMonitorable *monitorable)
{
    if (self == nullptr || monitorable == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "monitored entity");
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "monitorables cannot be removed while stopped");
        return DDS_BOOLEAN_FALSE;
    }
    assertMonitorablesNotHeld(self);
    if (!enter(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIMonitorableInfo *entry = findEntry(self, monitorable);
    if (entry != nullptr) {
        // Cancel first, unlink second: once on the free list, the entry could be handed to another
        // entity while an old event still points at it.
        cancelEntryEvents(self, entry);
        unlinkEntry(self, entry);
    }
    return leave(self) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIMonitoringService_updatePublicationPeriod(VOZUVIMonitoringService *self,
                                                            const QEL_RoutingServiceMonitorable *monitorable,
                                                            const DDS_Duration_t *publicationPeriod)
{
    if (self == nullptr || monitorable == nullptr || publicationPeriod == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update operation is not allowed while stopped");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update status publication period");
        return DDS_BOOLEAN_FALSE;
    }
    assertMonitorablesNotHeld(self);
    if (!enter(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    VOZUVIMonitorableInfo *entry = findEntry(self, monitorable);
    // An unknown entity is not an error: nothing changes and the call succeeds.
    if (entry != nullptr) {
        // The publish callback reads the period to post its next run: the period changes while
        // no callback of the entry runs, and the event posted again carries it from then on.
        cancelPublication(self, entry);
        entry->publicationPeriod = VOZUVIMonitoringService_durationToNtp(publicationPeriod);
        if (!postEntry(self, entry, false)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "post status publication event");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "update status publication period");
            ok = false;
        }
    }
    if (!leave(self)) {
        ok = false;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
