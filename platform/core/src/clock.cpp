// System, monotonic and high-resolution clocks.
#include "vesk/core/clock.h"

#include <cstdlib>
#include <ctime>

#include "vesk/core/log.h"

namespace {

// Provides clock objects that read POSIX clocks through function pointers. QELClock_getTime checks
// its arguments and calls the object's getTime pointer, here readClock, which casts the record
// back to PosixClock to learn which clock id to ask. Heap clocks come from newClock and are
// released with free, while the two shared clocks are function-local statics and must not be
// passed to a delete function.
struct PosixClock {
    QELClock base;  // first member: the record callers see
    clockid_t id;
};

DDS_Boolean readClock(QELClock *self, QELNtpTime *now)
{
    if (self == nullptr || now == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    struct timespec ts;
    // The cast holds because base is the first member, so both structs share one address; self
    // must therefore be the base of a PosixClock.
    if (clock_gettime(reinterpret_cast<PosixClock *>(self)->id, &ts) != 0) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_GET_FAILURE_s, "clock time");
        return DDS_BOOLEAN_FALSE;
    }
    now->sec = ts.tv_sec;
    now->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(ts.tv_nsec));
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean resetClock(QELClock *)
{
    return DDS_BOOLEAN_TRUE;
}

QELClock *newClock(clockid_t id)
{
    PosixClock *c = static_cast<PosixClock *>(calloc(1, sizeof(PosixClock)));
    if (c == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(PosixClock)));
        return nullptr;
    }
    c->base.getTime = readClock;
    c->base.reset = resetClock;
    c->id = id;
    return &c->base;
}

}  // namespace

extern "C" {

VESKCORE_API DDS_Boolean QELClock_getTime(QELClock *clock, QELNtpTime *now)
{
    if (clock == nullptr || clock->getTime == nullptr || now == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "clock");
        return DDS_BOOLEAN_FALSE;
    }
    return clock->getTime(clock, now);
}

VESKCORE_API QELClock *QELSystemClock_new(void) { return newClock(CLOCK_REALTIME); }
VESKCORE_API void QELSystemClock_delete(QELClock *clock) { free(clock); }

VESKCORE_API DDS_Boolean QELMonotonicClock_isSupported(void)
{
    struct timespec ts;
    return clock_gettime(CLOCK_MONOTONIC, &ts) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API QELClock *QELMonotonicClock_new(void) { return newClock(CLOCK_MONOTONIC); }
VESKCORE_API void QELMonotonicClock_delete(QELClock *clock) { free(clock); }
// Reads the same clock id as the monotonic clock, so times from the two can be compared with each
// other, but not with system clock times.
VESKCORE_API QELClock *QELHighResolutionClock_new(void) { return newClock(CLOCK_MONOTONIC); }
VESKCORE_API void QELHighResolutionClock_delete(QELClock *clock) { free(clock); }
VESKCORE_API void QELClock_delete(QELClock *clock) { free(clock); }

VESKCORE_API QELClock *QELClock_getSystemClock(void)
{
    static PosixClock c = {{readClock, resetClock}, CLOCK_REALTIME};
    return &c.base;
}

VESKCORE_API QELClock *QELClock_getMonotonicClock(void)
{
    static PosixClock c = {{readClock, resetClock}, CLOCK_MONOTONIC};
    return &c.base;
}

// Takes the wall-clock time directly, without a clock object; a null now is ignored without a log
// line.
VESKCORE_API void QELOsapiUtility_getTime(QELNtpTime *now)
{
    if (now == nullptr) return;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    now->sec = ts.tv_sec;
    now->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(ts.tv_nsec));
}

}  // extern "C"
