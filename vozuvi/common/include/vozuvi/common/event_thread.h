/* Service event thread: a thread with a timer that runs posted events at their due time (the
 * sessions' periodic event thread, the monitoring threads and the DDS adapter's filter tracker).
 *
 * Each posted event carries 16 storage bytes of the caller; a later post with the same listener
 * record and the same 16 storage bytes replaces the pending event. A caller that must wait until
 * its event has run takes the thread's semaphore after posting; the event's handler gives it. */
#ifndef VOZUVI_COMMON_EVENT_THREAD_H
#define VOZUVI_COMMON_EVENT_THREAD_H

#include "vesk/core/clock.h"
#include "vesk/core/event.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/concurrency.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_SERVICE_EVENT_THREAD_INITIALIZED 0x7344
#define VOZUVI_SERVICE_EVENT_THREAD_FINALIZED 0x7345
#define VOZUVI_SERVICE_EVENT_STORAGE_SIZE 16

typedef struct VOZUVIServiceEventThread {
    DDS_Long state;
    VOZUVIConcurrency *concurrency;       /* borrowed */
    REDAWorkerFactory *workerFactory;     /* the middleware's, borrowed */
    QELClock *clock;                      /* borrowed */
    QELEventSmartTimer *timer;
    QELEventActiveGenerator *generator;
    QELOsapiSemaphore *semaphore;         /* binary */
    QELEventGeneratorListener generatorListener;
    DDS_Long eventStorageSize;            /* always 16 */
    char *threadName;
} VOZUVIServiceEventThread;

/* Allocates and initialises; null (logged) on failure. */
VOZUVIServiceEventThread *VOZUVIServiceEventThread_new(VOZUVIConcurrency *concurrency, QELClock *clock,
                                                       const char *threadName);
/* Finalizes and frees (null is ignored). */
void VOZUVIServiceEventThread_delete(VOZUVIServiceEventThread *self);

/* For a record embedded in its owner (zeroed or finalized). True at once when already
 * initialised. On failure the record is left finalized. */
DDS_Boolean VOZUVIServiceEventThread_initialize(VOZUVIServiceEventThread *self, VOZUVIConcurrency *concurrency,
                                                QELClock *clock, const char *threadName);

/* Runs listener->onEvent on the thread once `delay` has passed (infinite delays are kept
 * infinite). storage: 16 bytes of the caller, copied. */
DDS_Boolean VOZUVIServiceEventThread_postEvent(VOZUVIServiceEventThread *self, const QELNtpTime *delay,
                                               const QELEventListener *listener, const void *storage);

/* Shuts the thread down and returns once its stop callback has run (its worker deleted); acts
 * only on an initialised record. */
DDS_Boolean VOZUVIServiceEventThread_finalize(VOZUVIServiceEventThread *self);

VESK_EXTERN_C_END

#endif
