/* NTP-format time (64-bit seconds, 32-bit binary fraction) and the DDS time helpers.
 * The largest time, used as "infinite", has seconds 0xFFFFFFFF and fraction 0xFFFFFFFF;
 * a seconds value above 0xFFFFFFFE counts as infinite. */
#ifndef VESK_CORE_NTP_TIME_H
#define VESK_CORE_NTP_TIME_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

typedef struct QELNtpTime {
    DDS_LongLong sec;
    DDS_UnsignedLong frac; /* units of 2^-32 s */
} QELNtpTime;
VESK_STATIC_ASSERT(sizeof(QELNtpTime) == 16, "QELNtpTime layout");

#define QEL_NTP_TIME_SEC_MAX 0xFFFFFFFFLL
#define QEL_NTP_TIME_FRAC_MAX 0xFFFFFFFFu
#define QEL_NTP_TIME_ZERO {0, 0}
#define QEL_NTP_TIME_MAX {QEL_NTP_TIME_SEC_MAX, QEL_NTP_TIME_FRAC_MAX}

/* True when the time is the infinite time (seconds above 0xFFFFFFFE). */
VESKCORE_API DDS_Boolean QELNtpTime_isInfinite(const QELNtpTime *t);
/* answer = a + b, saturating at +/-(0xFFFFFFFF s, 0xFFFFFFFF frac); an infinite operand gives
 * the infinite time. answer may alias a or b. */
VESKCORE_API void QELNtpTime_add(QELNtpTime *answer, const QELNtpTime *a, const QELNtpTime *b);
/* answer = a - b, with the same saturation (an infinite a stays infinite). */
VESKCORE_API void QELNtpTime_subtract(QELNtpTime *answer, const QELNtpTime *a, const QELNtpTime *b);
/* -1, 0 or 1. */
VESKCORE_API int QELNtpTime_compare(const QELNtpTime *a, const QELNtpTime *b);

VESKCORE_API void QELNtpTime_packFromMillisec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong millisec);
VESKCORE_API void QELNtpTime_packFromMicrosec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong microsec);
VESKCORE_API void QELNtpTime_packFromNanosec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong nanosec);
/* seconds x 1000000 + fraction / 4295 */
VESKCORE_API DDS_LongLong QELNtpTime_unpackToMicrosec(const QELNtpTime *t);
VESKCORE_API DDS_LongLong QELNtpTime_unpackToMillisec(const QELNtpTime *t);
/* Nanoseconds of the fraction, computed through 2^-32. */
VESKCORE_API DDS_UnsignedLong QELNtpTime_fracToNanosec(DDS_UnsignedLong frac);
VESKCORE_API DDS_UnsignedLong QELNtpTime_nanosecToFrac(DDS_UnsignedLong nanosec);

/* DDS time helpers. */
#define DDS_TIME_MAX_SEC 0x7fffffffLL
#define DDS_TIME_MAX_NSEC 999999999u
VESKCORE_API extern const DDS_Time_t DDS_TIME_MAX;
VESKCORE_API extern const DDS_Time_t DDS_TIME_ZERO;
VESKCORE_API extern const DDS_Time_t DDS_TIME_INVALID;
VESKCORE_API extern const DDS_Duration_t DDS_DURATION_INFINITE;
VESKCORE_API extern const DDS_Duration_t DDS_DURATION_ZERO;

VESKCORE_API DDS_LongLong DDS_Time_to_nanosecs(const DDS_Time_t *t);
VESKCORE_API DDS_LongLong DDS_Time_to_millisecs(const DDS_Time_t *t);
VESKCORE_API DDS_Time_t DDS_Time_from_nanosecs(DDS_LongLong nanosec);
VESKCORE_API DDS_Boolean DDS_Time_is_invalid(const DDS_Time_t *t);
VESKCORE_API DDS_Boolean DDS_Duration_is_infinite(const DDS_Duration_t *d);
VESKCORE_API DDS_Boolean DDS_Duration_is_zero(const DDS_Duration_t *d);
VESKCORE_API DDS_LongLong DDS_Duration_to_nanosecs(const DDS_Duration_t *d);
/* Infinite duration <-> infinite NTP time. */
VESKCORE_API void DDS_Duration_to_ntp_time(const DDS_Duration_t *d, QELNtpTime *t);
VESKCORE_API void DDS_Duration_from_ntp_time(DDS_Duration_t *d, const QELNtpTime *t);
VESKCORE_API void DDS_Time_to_ntp_time(const DDS_Time_t *d, QELNtpTime *t);
VESKCORE_API void DDS_Time_from_ntp_time(DDS_Time_t *d, const QELNtpTime *t);
/* -1, 0, 1 */
VESKCORE_API int DDS_Duration_compare(const DDS_Duration_t *a, const DDS_Duration_t *b);
VESKCORE_API int DDS_Time_compare(const DDS_Time_t *a, const DDS_Time_t *b);

VESK_EXTERN_C_END

#endif
