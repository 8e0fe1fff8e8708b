/* Event generators: a thread that runs posted events at their due time, in time order (posting
 * order among equal times).
 *
 * A posted event is {due time, snooze, listener, copy of up to QEL_EVENT_STORAGE_MAX_SIZE
 * storage bytes}. The listener's callback runs on the generator thread; it returns true to be
 * run again at *newTime (with *newSnooze), false to be dropped. A post with the same listener
 * record and the same first 16 storage bytes as a pending event replaces that event. */
#ifndef VESK_CORE_EVENT_H
#define VESK_CORE_EVENT_H

#include "vesk/core/clock.h"
#include "vesk/core/worker.h"

VESK_EXTERN_C_BEGIN

#define QEL_EVENT_STORAGE_MAX_SIZE 64
#define QEL_EVENT_STORAGE_IDENTITY_SIZE 16

typedef struct QELEventListener QELEventListener;
typedef DDS_Boolean (*QELEventListenerOnEventCallback)(const QELEventListener *listener, QELNtpTime *newTime,
                                                      QELNtpTime *newSnooze, const QELNtpTime *now,
                                                      const QELNtpTime *time, const QELNtpTime *snooze,
                                                      const void *storage, DDS_Long storageSize);
struct QELEventListener {
    QELEventListenerOnEventCallback onEvent;
    void *listenerData;
};

/* Start and stop hooks of the generator thread (run on that thread). */
typedef struct QELEventGeneratorListener QELEventGeneratorListener;
typedef void (*QELEventGeneratorListenerCallback)(const QELEventGeneratorListener *listener, void *data);
struct QELEventGeneratorListener {
    QELEventGeneratorListenerCallback onStop;
    void *onStopData;
    QELEventGeneratorListenerCallback onStart;
    void *onStartData;
};

/* Description of a posted event, for diagnostics. */
typedef struct QELEventLabel {
    DDS_Long kind;
    const char *name;
} QELEventLabel;

/* Timer: kept for the callers' signature. */
typedef struct QELEventSmartTimer QELEventSmartTimer;
VESKCORE_API QELEventSmartTimer *QELEventSmartTimer_new(void);
VESKCORE_API void QELEventSmartTimer_delete(QELEventSmartTimer *timer);

typedef struct QELEventActiveGeneratorProperty {
    DDS_Long maxPendingEvents; /* <= 0: unlimited */
} QELEventActiveGeneratorProperty;

typedef struct QELEventActiveGenerator QELEventActiveGenerator;
/* Starts the generator thread (named `name`). clock: borrowed, read for "now". workerFactory,
 * timer, property, threadSettings may be null. listener may be null; it is copied. */
VESKCORE_API QELEventActiveGenerator *QELEventActiveGenerator_new(const char *name, REDAWorkerFactory *workerFactory,
                                                                  QELClock *clock, QELEventSmartTimer *timer,
                                                                  const QELEventGeneratorListener *listener,
                                                                  const QELEventActiveGeneratorProperty *property,
                                                                  const void *threadSettings);
/* Adds an event (see replace rule above). storageSize 0..QEL_EVENT_STORAGE_MAX_SIZE; snooze and
 * label may be null. False (logged) on bad arguments or after shutdown. */
VESKCORE_API DDS_Boolean QELEventActiveGenerator_postEvent(QELEventActiveGenerator *generator, const QELNtpTime *time,
                                                          const QELNtpTime *snooze, const QELEventListener *listener,
                                                          const void *storage, DDS_Long storageSize,
                                                          const QELEventLabel *label);
/* Removes the pending events of `listener` (only those whose first 16 storage bytes equal
 * `storage`'s when storage is not null) and, when called from another thread, waits until a
 * running callback of that listener has returned; that run is not rescheduled. Returns the
 * number of pending events removed. */
VESKCORE_API DDS_Long QELEventActiveGenerator_cancelEvents(QELEventActiveGenerator *generator,
                                                          const QELEventListener *listener, const void *storage,
                                                          DDS_Long storageSize);
VESKCORE_API DDS_Long QELEventActiveGenerator_getPendingCount(QELEventActiveGenerator *generator);
/* Asks the thread to end: pending events are dropped, the stop hook runs, the thread ends. Does
 * not wait. */
VESKCORE_API DDS_Boolean QELEventActiveGenerator_shutdown(QELEventActiveGenerator *generator);
/* Shuts down if needed, waits for the thread to end (unless called on it) and frees. */
VESKCORE_API void QELEventActiveGenerator_delete(QELEventActiveGenerator *generator);

VESK_EXTERN_C_END

#endif
