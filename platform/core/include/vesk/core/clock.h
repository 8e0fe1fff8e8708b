/* Clocks. A clock is a record whose first operation reads the current time as QELNtpTime. */
#ifndef VESK_CORE_CLOCK_H
#define VESK_CORE_CLOCK_H

#include "vesk/core/ntp_time.h"

VESK_EXTERN_C_BEGIN

typedef struct QELClock QELClock;
struct QELClock {
    /* Reads the current time; false on failure. */
    DDS_Boolean (*getTime)(QELClock *self, QELNtpTime *now);
    /* Resets a clock that has state (no-op for the built-in clocks). */
    DDS_Boolean (*reset)(QELClock *self);
};

/* Reads clock->getTime; false (and a log line) for a null clock. */
VESKCORE_API DDS_Boolean QELClock_getTime(QELClock *clock, QELNtpTime *now);

/* Real-time (wall) clock. */
VESKCORE_API QELClock *QELSystemClock_new(void);
VESKCORE_API void QELSystemClock_delete(QELClock *clock);

/* Monotonic clock; QELMonotonicClock_isSupported tells whether the platform has one. */
VESKCORE_API DDS_Boolean QELMonotonicClock_isSupported(void);
VESKCORE_API QELClock *QELMonotonicClock_new(void);
VESKCORE_API void QELMonotonicClock_delete(QELClock *clock);

/* High-resolution clock (monotonic, nanosecond resolution). */
VESKCORE_API QELClock *QELHighResolutionClock_new(void);
VESKCORE_API void QELHighResolutionClock_delete(QELClock *clock);

/* Deletes any of the clocks above. */
VESKCORE_API void QELClock_delete(QELClock *clock);

/* Process-wide shared clocks (created on first use, never deleted): for code that only reads. */
VESKCORE_API QELClock *QELClock_getSystemClock(void);
VESKCORE_API QELClock *QELClock_getMonotonicClock(void);

/* Current real time (UTC) as NTP time. */
VESKCORE_API void QELOsapiUtility_getTime(QELNtpTime *now);

VESK_EXTERN_C_END

#endif
