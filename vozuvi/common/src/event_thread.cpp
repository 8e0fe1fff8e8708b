// Service event threads over the middleware's active event generators.
#include "vozuvi/common/event_thread.h"

#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"

extern "C" {

namespace {

// Runs service events on a generator's thread and ties that thread's life to a worker in the
// shared registry. Initialization builds the name copy, timer, semaphore and listener, then the
// generator, whose start and stop callbacks create and delete the worker. Posting turns a relative
// delay into a due time on the borrowed clock and hands the event to the generator. Finalizing
// shuts the generator down and waits on the semaphore given by the stop callback before freeing
// what the callbacks use. The state field gates both posting and finalizing.
void onStartGenerator(const QELEventGeneratorListener *, void *data)
{
    auto *self = static_cast<VOZUVIServiceEventThread *>(data);
    char name[VOZUVI_WORKER_NAME_MAX];
    // If the name cannot be formatted, the callback logs and returns with no worker registered. It
    // has no result to pass back, so initialize does not learn of it.
    if (!VOZUVIConcurrency_formatWorkerName(name, sizeof(name), self->threadName)) {
        QELLog_logWithFunction(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, VOZUVI_SUBMODULE_COMMON,
                               "VOZUVIConcurrency_createWorker", &QEL_LOG_ANY_FAILURE_s, "generate worker name");
        return;
    }
    if (REDAWorkerPerThread_createWorker(self->concurrency->workerRegistry, name) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "worker");
    }
}

void onStopGenerator(const QELEventGeneratorListener *, void *data)
{
    auto *self = static_cast<VOZUVIServiceEventThread *>(data);
    REDAWorkerPerThread_deleteWorker(self->concurrency->workerRegistry);
    // The give has to stay the last use of self. Once finalize takes the semaphore it goes on to
    // free the name, the timer and the semaphore, and its caller may then free self.
    if (!QELOsapiSemaphore_give(self->semaphore)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

}  // namespace

// The state field is read before anything is written, so self must be zeroed or finalized before
// the first call. A repeated call on an initialized thread returns true and changes nothing. The
// concurrency object and the clock are borrowed: finalize frees neither, so both must outlive the
// thread.
DDS_Boolean VOZUVIServiceEventThread_initialize(VOZUVIServiceEventThread *self, VOZUVIConcurrency *concurrency,
                                                QELClock *clock, const char *threadName)
{
    if (self == nullptr || concurrency == nullptr || threadName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "argument");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->state == VOZUVI_SERVICE_EVENT_THREAD_INITIALIZED) {
        return DDS_BOOLEAN_TRUE;
    }
    std::memset(self, 0, sizeof(*self));
    // Set before any resource exists, because finalize returns early in every other state and the
    // failure paths below rely on it to release what has been built so far.
    self->state = VOZUVI_SERVICE_EVENT_THREAD_INITIALIZED;
    self->threadName = DDS_String_dup(threadName);
    if (self->threadName == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, (int)std::strlen(threadName));
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->concurrency = concurrency;
    self->workerFactory = DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
    if (self->workerFactory == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_GET_FAILURE_s, "worker factory");
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->clock = clock;
    // A null clock passes the parameter check above and is caught only here, so the caller gets
    // back a thread in the finalized state with its name already freed.
    if (clock == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "clock");
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->timer = QELEventSmartTimer_new();
    if (self->timer == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "timer");
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->semaphore = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (self->semaphore == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "binary semaphore");
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    // The name, concurrency object, semaphore and listener are all in place before the generator
    // is created, since the start callback may run on the new thread before
    // QELEventActiveGenerator_new returns.
    self->generatorListener.onStop = onStopGenerator;
    self->generatorListener.onStopData = self;
    self->generatorListener.onStart = onStartGenerator;
    self->generatorListener.onStartData = self;
    self->eventStorageSize = VOZUVI_SERVICE_EVENT_STORAGE_SIZE;
    self->generator = QELEventActiveGenerator_new(self->threadName, self->workerFactory, clock, self->timer,
                                                  &self->generatorListener, nullptr, nullptr);
    // The generator is still null here, so finalize skips the shutdown and the wait, which no stop
    // callback would end.
    if (self->generator == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "event generator");
        VOZUVIServiceEventThread_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

VOZUVIServiceEventThread *VOZUVIServiceEventThread_new(VOZUVIConcurrency *concurrency, QELClock *clock,
                                                       const char *threadName)
{
    VOZUVIServiceEventThread *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIServiceEventThread)) {
        return nullptr;
    }
    // After a failure initialize has already released its own resources, so only the structure
    // itself is left to free.
    if (!VOZUVIServiceEventThread_initialize(self, concurrency, clock, threadName)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_INIT_FAILURE_s, "service event thread");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void VOZUVIServiceEventThread_delete(VOZUVIServiceEventThread *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIServiceEventThread_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// The delay is relative to now: with the clock at 100 s and a delay of 0.3 s, the event is due at
// 100.3 s. A non-null storage must hold at least eventStorageSize bytes, because that size is
// passed on whatever the caller supplied. Posting to a finalized thread fails.
DDS_Boolean VOZUVIServiceEventThread_postEvent(VOZUVIServiceEventThread *self, const QELNtpTime *delay,
                                               const QELEventListener *listener, const void *storage)
{
    if (self == nullptr || self->state != VOZUVI_SERVICE_EVENT_THREAD_INITIALIZED || delay == nullptr ||
        listener == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "argument");
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    if (!self->clock->getTime(self->clock, &now)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "getTime");
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime due = QEL_NTP_TIME_ZERO;
    // An infinite delay is passed on unchanged, as adding the current time to it would not give a
    // meaningful due time.
    if (QELNtpTime_isInfinite(delay)) {
        due = *delay;
    } else {
        QELNtpTime_add(&due, &now, delay);
    }
    const QELNtpTime snooze = QEL_NTP_TIME_ZERO;
    unsigned char zeros[VOZUVI_SERVICE_EVENT_STORAGE_SIZE] = {0};
    // Null storage is replaced by a zeroed block, so the generator gets a full-sized buffer in
    // both cases.
    if (!QELEventActiveGenerator_postEvent(self->generator, &due, &snooze, listener,
                                           storage != nullptr ? storage : zeros, self->eventStorageSize,
                                           nullptr)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ADD_FAILURE_s, "event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIServiceEventThread_finalize(VOZUVIServiceEventThread *self)
{
    if (self == nullptr || self->state != VOZUVI_SERVICE_EVENT_THREAD_INITIALIZED) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->generator != nullptr) {
        // A leftover signal would satisfy the take below before the stop callback had run. The
        // zero timeout keeps this from blocking when there is none.
        QELOsapiSemaphore_takeMs(self->semaphore, 0);  // drops a signal nobody consumed
        if (!QELEventActiveGenerator_shutdown(self->generator)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "shutdown active event generator");
            return DDS_BOOLEAN_FALSE;
        }
        // Pairs with the give in onStopGenerator, which comes after the worker is deleted.
        if (QELOsapiSemaphore_take(self->semaphore, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
            VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "binary semaphore");
            return DDS_BOOLEAN_FALSE;
        }
        QELEventActiveGenerator_delete(self->generator);
        self->generator = nullptr;
    }
    // Reached only once the generator is gone. The failure returns above leave the state
    // initialized and the generator in place, so a later call tries the shutdown again.
    self->state = VOZUVI_SERVICE_EVENT_THREAD_FINALIZED;
    self->workerFactory = nullptr;
    DDS_String_free(self->threadName);
    self->threadName = nullptr;
    if (self->timer != nullptr) {
        QELEventSmartTimer_delete(self->timer);
        self->timer = nullptr;
    }
    if (self->semaphore != nullptr) {
        QELOsapiSemaphore_delete(self->semaphore);
        self->semaphore = nullptr;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
