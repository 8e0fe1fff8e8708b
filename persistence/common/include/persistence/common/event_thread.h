/* The persistence service's event thread: one thread on which timed callbacks, the events, run
 * one after another, over the platform's active event generator.
 *
 * The service runs one ("rPs" + application name + "Evt"); periodic and deferred work (the
 * database-lock refresh, the sample logs' flush and bookmark events, the durable-subscription
 * managers) is posted to it. An event is a generator listener and a copy of the storage bytes
 * given at posting (up to QEL_EVENT_STORAGE_MAX_SIZE); the listener's callback returns true to
 * run again at *newTime, false to be dropped. A post with the same listener and the same first
 * 16 storage bytes as a pending event replaces that event (the platform's rule).
 *
 * Delays saturate: a due time beyond the 32-bit seconds range, or an infinite delay, is the
 * infinite time, and an event due then never runs. */
#ifndef PERSISTENCE_COMMON_EVENT_THREAD_H
#define PERSISTENCE_COMMON_EVENT_THREAD_H

#include "vesk/core/clock.h"
#include "vesk/core/event.h"
#include "vesk/core/thread.h"

VESK_EXTERN_C_BEGIN

/* Initialisation mark of the record. */
#define PERSISTENCE_SERVICE_EVENT_THREAD_INITIALIZED 0x7344
#define PERSISTENCE_SERVICE_EVENT_THREAD_FINALIZED 0x7345
/* Label kind of the events posted by the service. */
#define PERSISTENCE_SERVICE_EVENT_LABEL_KIND 4
/* Longest wait of _finalize for the thread to end, in milliseconds. */
#define PERSISTENCE_SERVICE_EVENT_THREAD_STOP_TIMEOUT_MS 10000

typedef struct PERSISTENCEServiceEventThread {
    DDS_Long magic;
    REDAWorkerFactory *workerFactory; /* the participant factory's, borrowed */
    QELClock *clock;                  /* monotonic when the platform has one, else system; owned */
    DDS_Boolean clockIsMonotonic;
    QELEventSmartTimer *timer;
    QELEventActiveGenerator *generator; /* owns the thread */
    QELOsapiSemaphore *stopSemaphore;   /* binary; given when the generator's thread has ended */
    QELEventGeneratorListener stopListener;
} PERSISTENCEServiceEventThread;

/* Allocates the record and starts its thread, named threadName (composed by the caller, see
 * persistence/common/thread_name.h). Null (logged) on failure. The creator frees the record with
 * QELOsapiHeap_freeStructure after a successful _finalize. */
PERSISTENCEServiceEventThread *PERSISTENCEServiceEventThread_new(const char *threadName);

/* For a record embedded in its owner (zeroed or finalised): true at once when already
 * initialised. On failure the record is left finalised. */
DDS_Boolean PERSISTENCEServiceEventThread_initialize(PERSISTENCEServiceEventThread *self, const char *threadName);

/* Runs listener->onEvent on the thread once `delay` (relative) has passed. storage: storageSize
 * bytes copied at posting (may be null when storageSize is 0); label: a description for
 * diagnostics (kind PERSISTENCE_SERVICE_EVENT_LABEL_KIND and a short name), may be null. True
 * when the event was queued. */
DDS_Boolean PERSISTENCEServiceEventThread_postEvent(PERSISTENCEServiceEventThread *self, const QELNtpTime *delay,
                                                    const QELEventListener *listener, const void *storage,
                                                    DDS_Long storageSize, const QELEventLabel *label);

/* Shuts the thread down, waits at most PERSISTENCE_SERVICE_EVENT_THREAD_STOP_TIMEOUT_MS for it to
 * end and releases the record's resources. True when done, or when there is nothing to do (never
 * initialised, already finalised). False (logged) when the thread did not end in time: the record
 * stays initialised and may be finalised again. */
DDS_Boolean PERSISTENCEServiceEventThread_finalize(PERSISTENCEServiceEventThread *self);

/* The generator's stop hook: gives the stop semaphore of the record `data`. */
void PERSISTENCEServiceEventThread_onStopGenerator(const QELEventGeneratorListener *listener, void *data);

VESK_EXTERN_C_END

#endif
