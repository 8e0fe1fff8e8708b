// The persistence service's event thread over the platform's active event generator.
#include "persistence/common/event_thread.h"

#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/domain.h"
#include "persistence/common/log.h"

namespace {

// Runs posted events on the thread of an active event generator. Initialisation creates the clock,
// timer and stop semaphore first and the generator last; posting turns a relative delay into an
// absolute due time on that same clock. Finalisation shuts the generator down, waits for the stop
// callback to give the semaphore and only then deletes what the generator was built on. The
// record's magic decides which calls act: posting needs the initialised value, and finalising
// without it does nothing.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_COMMON;

// Logs the creation failure of `what`, finalises the record and reports failure.
DDS_Boolean failInitialize(PERSISTENCEServiceEventThread *self, const char *what)
{
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, what);
    // The generator is still null at each call of this helper, so finalising only releases the
    // members created so far and does not wait for the semaphore.
    PERSISTENCEServiceEventThread_finalize(self);
    return DDS_BOOLEAN_FALSE;
}

// Each clock kind has its own delete function, so the choice made at creation is read back from
// clockIsMonotonic.
void deleteClock(PERSISTENCEServiceEventThread *self)
{
    if (self->clock == nullptr) {
        return;
    }
    if (self->clockIsMonotonic) {
        QELMonotonicClock_delete(self->clock);
    } else {
        QELSystemClock_delete(self->clock);
    }
    self->clock = nullptr;
}

}  // namespace

extern "C" {

DDS_Boolean PERSISTENCEServiceEventThread_initialize(PERSISTENCEServiceEventThread *self, const char *threadName)
{
    if (self == nullptr || threadName == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "thread name");
        return DDS_BOOLEAN_FALSE;
    }
    // A second call succeeds and keeps the running thread, ignoring the new name. The magic is
    // read before anything is written, so a caller's own record must be zeroed or finalised
    // beforehand.
    if (self->magic == PERSISTENCE_SERVICE_EVENT_THREAD_INITIALIZED) {
        return DDS_BOOLEAN_TRUE;
    }
    std::memset(self, 0, sizeof(*self));
    // Set before anything is created: finalize returns at once without this value, and a later
    // failure would leak the members already made. The zeroed pointers tell it which ones exist.
    self->magic = PERSISTENCE_SERVICE_EVENT_THREAD_INITIALIZED;
    self->workerFactory =
        DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
    if (self->workerFactory == nullptr) {
        return failInitialize(self, "worker factory");
    }
    self->clockIsMonotonic = QELMonotonicClock_isSupported();
    self->clock = self->clockIsMonotonic ? QELMonotonicClock_new() : QELSystemClock_new();
    if (self->clock == nullptr) {
        return failInitialize(self, "clock");
    }
    self->timer = QELEventSmartTimer_new();
    if (self->timer == nullptr) {
        return failInitialize(self, "timer");
    }
    self->stopSemaphore = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (self->stopSemaphore == nullptr) {
        return failInitialize(self, "binary semaphore");
    }
    // The callback gets the address of this record, so the record must not move or be freed until
    // finalize has succeeded.
    self->stopListener.onStop = PERSISTENCEServiceEventThread_onStopGenerator;
    self->stopListener.onStopData = self;
    self->generator = QELEventActiveGenerator_new(threadName, self->workerFactory, self->clock, self->timer,
                                                  &self->stopListener, nullptr, nullptr);
    if (self->generator == nullptr) {
        return failInitialize(self, "event generator");
    }
    return DDS_BOOLEAN_TRUE;
}

// On failure the caller gets null and owns nothing. On success the caller ends the thread with
// finalize and then frees the record with QELOsapiHeap_freeStructure.
PERSISTENCEServiceEventThread *PERSISTENCEServiceEventThread_new(const char *threadName)
{
    PERSISTENCEServiceEventThread *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct PERSISTENCEServiceEventThread)) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(PERSISTENCEServiceEventThread)));
        return nullptr;
    }
    if (!PERSISTENCEServiceEventThread_initialize(self, threadName)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "service event thread");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

DDS_Boolean PERSISTENCEServiceEventThread_postEvent(PERSISTENCEServiceEventThread *self, const QELNtpTime *delay,
                                                    const QELEventListener *listener, const void *storage,
                                                    DDS_Long storageSize, const QELEventLabel *label)
{
    if (self == nullptr || self->magic != PERSISTENCE_SERVICE_EVENT_THREAD_INITIALIZED || delay == nullptr ||
        listener == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "argument");
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    // The delay counts from this reading: at 100 s, a delay of 50 ms gives a due time of 100.05 s.
    if (!QELClock_getTime(self->clock, &now)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "getTime");
        return DDS_BOOLEAN_FALSE;
    }
    // the sum saturates at the infinite time; an infinite operand gives the infinite time itself
    QELNtpTime due = QEL_NTP_TIME_ZERO;
    if (QELNtpTime_isInfinite(delay) || QELNtpTime_isInfinite(&now)) {
        due = QEL_NTP_TIME_MAX;
    } else {
        QELNtpTime_add(&due, &now, delay);
    }
    const QELNtpTime snooze = QEL_NTP_TIME_ZERO;
    if (!QELEventActiveGenerator_postEvent(self->generator, &due, &snooze, listener, storage, storageSize, label)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ADD_FAILURE_s, "event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCEServiceEventThread_finalize(PERSISTENCEServiceEventThread *self)
{
    if (self == nullptr || self->magic != PERSISTENCE_SERVICE_EVENT_THREAD_INITIALIZED) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->generator != nullptr) {
        if (!QELEventActiveGenerator_shutdown(self->generator)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "event generator");
            return DDS_BOOLEAN_FALSE;
        }
        // onStopGenerator gives this semaphore. On a timeout the function returns with the magic
        // and the members unchanged, because the thread may still be using them; the caller must
        // not free the record then.
        if (QELOsapiSemaphore_takeMs(self->stopSemaphore, PERSISTENCE_SERVICE_EVENT_THREAD_STOP_TIMEOUT_MS) !=
            QEL_OSAPI_SEMAPHORE_STATUS_OK) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_SEMAPHORE_TAKE_FAILURE);
            return DDS_BOOLEAN_FALSE;
        }
        QELEventActiveGenerator_delete(self->generator);
        self->generator = nullptr;
    }
    self->magic = PERSISTENCE_SERVICE_EVENT_THREAD_FINALIZED;
    // The factory was obtained through the participant factory singleton, so only the pointer is
    // dropped.
    self->workerFactory = nullptr;
    deleteClock(self);
    if (self->timer != nullptr) {
        QELEventSmartTimer_delete(self->timer);
        self->timer = nullptr;
    }
    if (self->stopSemaphore != nullptr) {
        QELOsapiSemaphore_delete(self->stopSemaphore);
        self->stopSemaphore = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

// Releases the wait in finalize. If the give fails, that wait runs into its timeout and finalize
// returns false.
void PERSISTENCEServiceEventThread_onStopGenerator(const QELEventGeneratorListener *, void *data)
{
    auto *self = static_cast<PERSISTENCEServiceEventThread *>(data);
    if (self == nullptr || !QELOsapiSemaphore_give(self->stopSemaphore)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

}  // extern "C"
