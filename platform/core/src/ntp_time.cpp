// NTP-format times with saturation, and the DDS time helpers.
#include "vesk/core/ntp_time.h"

#include <climits>

namespace {

// Seconds at or above this bound mean infinity, and ordinary results are kept below it, so a
// finite sum can never be mistaken for one that merely landed on the limit.
constexpr long long kSecMax = QEL_NTP_TIME_SEC_MAX;
// One whole second in units of frac, which counts 1/2^32 of a second; subtraction borrows this
// amount.
constexpr unsigned long long kFracScale = 1ULL << 32;

// Looks only at the seconds, so frac plays no part, and the negative limit written by setMin does
// not count as infinite.
bool infinite(const QELNtpTime *t)
{
    return t->sec >= kSecMax;
}

void setMax(QELNtpTime *t)
{
    t->sec = kSecMax;
    t->frac = QEL_NTP_TIME_FRAC_MAX;
}

// The lower limit keeps the largest fraction too. Fractions add to the seconds even when those are
// negative, so this value lies just under one second above -kSecMax.
void setMin(QELNtpTime *t)
{
    t->sec = -kSecMax;
    t->frac = QEL_NTP_TIME_FRAC_MAX;
}

// Carries whole seconds out of a 64-bit fraction, then saturates. Two halves, 0x80000000 +
// 0x80000000, give 0x100000000: one second is carried and frac becomes 0. The limits are tested
// after the carry because the carry itself may reach kSecMax.
void normalize(QELNtpTime *answer, long long sec, unsigned long long frac)
{
    sec += static_cast<long long>(frac >> 32);
    frac &= 0xFFFFFFFFULL;
    if (sec >= kSecMax) {
        setMax(answer);
    } else if (sec < -kSecMax) {
        setMin(answer);
    } else {
        answer->sec = sec;
        answer->frac = static_cast<DDS_UnsignedLong>(frac);
    }
}

}  // namespace

extern "C" {

// Null is reported as not infinite.
VESKCORE_API DDS_Boolean QELNtpTime_isInfinite(const QELNtpTime *t)
{
    return (t != nullptr && infinite(t)) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Saturating sum. Null arguments leave answer untouched, and answer may be the same object as a or
// b because normalize receives computed values.
VESKCORE_API void QELNtpTime_add(QELNtpTime *answer, const QELNtpTime *a, const QELNtpTime *b)
{
    if (answer == nullptr || a == nullptr || b == nullptr) {
        return;
    }
    if (infinite(b)) {
        *answer = *b;  // an infinite delay is used unchanged
        return;
    }
    if (infinite(a)) {
        setMax(answer);
        return;
    }
    // both seconds lie within +/- 2^32, so the sum cannot overflow 64 bits
    normalize(answer, a->sec + b->sec, static_cast<unsigned long long>(a->frac) + b->frac);
}

// Saturating difference a - b. An infinite a is tested first, so infinity minus infinity yields
// infinity rather than the lower limit.
VESKCORE_API void QELNtpTime_subtract(QELNtpTime *answer, const QELNtpTime *a, const QELNtpTime *b)
{
    if (answer == nullptr || a == nullptr || b == nullptr) {
        return;
    }
    if (infinite(a)) {
        setMax(answer);
        return;
    }
    if (infinite(b)) {
        setMin(answer);
        return;
    }
    long long sec = a->sec - b->sec;
    long long frac = static_cast<long long>(a->frac) - static_cast<long long>(b->frac);
    // Borrows a second so that frac stays non-negative. For 1.25 - 2.5 the seconds give -1 and the
    // fraction -0.25; after the borrow they are -2 and 0.75, which together are -1.25.
    if (frac < 0) {
        frac += static_cast<long long>(kFracScale);
        sec -= 1;
    }
    normalize(answer, sec, static_cast<unsigned long long>(frac));
}

// Comparing seconds first and fractions second is also right for negative times, since frac always
// counts upward from sec. Neither pointer may be null.
VESKCORE_API int QELNtpTime_compare(const QELNtpTime *a, const QELNtpTime *b)
{
    if (a->sec != b->sec) {
        return a->sec < b->sec ? -1 : 1;
    }
    if (a->frac != b->frac) {
        return a->frac < b->frac ? -1 : 1;
    }
    return 0;
}

// Expects less than one second, otherwise the quotient does not fit 32 bits. It truncates:
// 500000000 becomes 0x80000000, and 1 becomes 4.
VESKCORE_API DDS_UnsignedLong QELNtpTime_nanosecToFrac(DDS_UnsignedLong nanosec)
{
    return static_cast<DDS_UnsignedLong>((static_cast<unsigned long long>(nanosec) << 32) / 1000000000ULL);
}

// A fraction close to a full second can round up to exactly 1000000000, so callers must be ready
// to carry it into the seconds.
VESKCORE_API DDS_UnsignedLong QELNtpTime_fracToNanosec(DDS_UnsignedLong frac)
{
    // round to nearest so that a nanosecond value survives the round trip
    return static_cast<DDS_UnsignedLong>((static_cast<unsigned long long>(frac) * 1000000000ULL + (kFracScale / 2)) >> 32);
}

// Accepts any sign and size of nanosec and folds it into the seconds before saturating. With sec 0
// and nanosec -1500000000, the division leaves -1 and -500000000, and the correction below makes
// that -2 s plus 500000000 ns.
VESKCORE_API void QELNtpTime_packFromNanosec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong nanosec)
{
    if (t == nullptr) return;
    sec += nanosec / 1000000000LL;
    nanosec %= 1000000000LL;
    if (nanosec < 0) {
        nanosec += 1000000000LL;
        sec -= 1;
    }
    if (sec >= kSecMax) {
        setMax(t);
        return;
    }
    if (sec < -kSecMax) {
        setMin(t);
        return;
    }
    t->sec = sec;
    t->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(nanosec));
    // the truncating conversion may lose a nanosecond; correct upward when needed
    if (QELNtpTime_fracToNanosec(t->frac) < nanosec && t->frac != QEL_NTP_TIME_FRAC_MAX) {
        t->frac += 1;
    }
}

// Whole seconds are split off before scaling so that the multiplication by 1000 stays small:
// 2500000 us becomes 2 s and 500000000 ns. A negative remainder is left for the nanosecond version
// to fold.
VESKCORE_API void QELNtpTime_packFromMicrosec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong microsec)
{
    QELNtpTime_packFromNanosec(t, sec + microsec / 1000000LL, (microsec % 1000000LL) * 1000LL);
}

VESKCORE_API void QELNtpTime_packFromMillisec(QELNtpTime *t, DDS_LongLong sec, DDS_LongLong millisec)
{
    QELNtpTime_packFromNanosec(t, sec + millisec / 1000LL, (millisec % 1000LL) * 1000000LL);
}

// The divisor is 2^32 / 10^6 rounded up to an integer, which keeps the fractional part below one
// million but makes it approximate: half a second gives 499996.
VESKCORE_API DDS_LongLong QELNtpTime_unpackToMicrosec(const QELNtpTime *t)
{
    return t->sec * 1000000LL + t->frac / 4295;
}

// Scales in 64 bits and drops what is below a millisecond, so the fraction contributes 0 to 999.
VESKCORE_API DDS_LongLong QELNtpTime_unpackToMillisec(const QELNtpTime *t)
{
    return t->sec * 1000LL + static_cast<DDS_LongLong>((static_cast<unsigned long long>(t->frac) * 1000ULL) >> 32);
}

const DDS_Time_t DDS_TIME_MAX = {DDS_TIME_MAX_SEC, DDS_TIME_MAX_NSEC};
const DDS_Time_t DDS_TIME_ZERO = {0, 0};
const DDS_Time_t DDS_TIME_INVALID = {DDS_TIME_INVALID_SEC, DDS_TIME_INVALID_NSEC};
// DDS_Duration_is_infinite recognises exactly this pair of fields, and DDS_Duration_from_ntp_time
// writes it for values too large to represent.
const DDS_Duration_t DDS_DURATION_INFINITE = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
const DDS_Duration_t DDS_DURATION_ZERO = {DDS_DURATION_ZERO_SEC, DDS_DURATION_ZERO_NSEC};

VESKCORE_API DDS_LongLong DDS_Time_to_nanosecs(const DDS_Time_t *t)
{
    if (t == nullptr) return 0;
    // Stopping one second short of the limit leaves room for the nanosec added below: seconds
    // above 9223372035 saturate.
    if (t->sec > LLONG_MAX / 1000000000LL - 1) return LLONG_MAX;
    if (t->sec < LLONG_MIN / 1000000000LL + 1) return LLONG_MIN;
    return t->sec * 1000000000LL + t->nanosec;
}

VESKCORE_API DDS_LongLong DDS_Time_to_millisecs(const DDS_Time_t *t)
{
    if (t == nullptr) return 0;
    if (t->sec > LLONG_MAX / 1000LL - 1) return LLONG_MAX;
    if (t->sec < LLONG_MIN / 1000LL + 1) return LLONG_MIN;
    return t->sec * 1000LL + t->nanosec / 1000000u;
}

VESKCORE_API DDS_Time_t DDS_Time_from_nanosecs(DDS_LongLong nanosec)
{
    DDS_Time_t t;
    t.sec = nanosec / 1000000000LL;
    long long rest = nanosec % 1000000000LL;
    // Division truncates toward zero, so negative input needs a borrow to keep nanosec
    // non-negative: -1 becomes sec -1 and nanosec 999999999.
    if (rest < 0) {
        rest += 1000000000LL;
        t.sec -= 1;
    }
    t.nanosec = static_cast<DDS_UnsignedLong>(rest);
    return t;
}

// Null, negative seconds and a nanosec of a full second or more all count as invalid.
VESKCORE_API DDS_Boolean DDS_Time_is_invalid(const DDS_Time_t *t)
{
    return (t == nullptr || t->sec < 0 || t->nanosec >= 1000000000u) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean DDS_Duration_is_infinite(const DDS_Duration_t *d)
{
    return (d != nullptr && d->sec == DDS_DURATION_INFINITE_SEC && d->nanosec == DDS_DURATION_INFINITE_NSEC)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean DDS_Duration_is_zero(const DDS_Duration_t *d)
{
    return (d != nullptr && d->sec == 0 && d->nanosec == 0) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_LongLong DDS_Duration_to_nanosecs(const DDS_Duration_t *d)
{
    if (d == nullptr) return 0;
    // Infinity must be caught before the arithmetic, which would turn it into an ordinary finite
    // count.
    if (DDS_Duration_is_infinite(d)) return LLONG_MAX;
    return static_cast<DDS_LongLong>(d->sec) * 1000000000LL + d->nanosec;
}

VESKCORE_API void DDS_Duration_to_ntp_time(const DDS_Duration_t *d, QELNtpTime *t)
{
    if (d == nullptr || t == nullptr) return;
    if (DDS_Duration_is_infinite(d)) {
        setMax(t);
        return;
    }
    QELNtpTime_packFromNanosec(t, d->sec, d->nanosec);
}

// Narrows to the smaller seconds range of a duration: anything above it becomes infinite, anything
// below it is clamped to INT32_MIN with no nanoseconds.
VESKCORE_API void DDS_Duration_from_ntp_time(DDS_Duration_t *d, const QELNtpTime *t)
{
    if (d == nullptr || t == nullptr) return;
    if (infinite(t) || t->sec > INT32_MAX) {
        *d = DDS_DURATION_INFINITE;
        return;
    }
    if (t->sec < INT32_MIN) {
        d->sec = INT32_MIN;
        d->nanosec = 0;
        return;
    }
    DDS_UnsignedLong ns = QELNtpTime_fracToNanosec(t->frac);
    long long sec = t->sec;
    if (ns >= 1000000000u) {
        ns -= 1000000000u;
        sec += 1;
    }
    // Checked again because the rounding carry can push INT32_MAX seconds one past the range.
    if (sec > INT32_MAX) {
        *d = DDS_DURATION_INFINITE;
        return;
    }
    d->sec = static_cast<DDS_Long>(sec);
    d->nanosec = ns;
}

VESKCORE_API void DDS_Time_to_ntp_time(const DDS_Time_t *d, QELNtpTime *t)
{
    if (d == nullptr || t == nullptr) return;
    QELNtpTime_packFromNanosec(t, d->sec, d->nanosec);
}

VESKCORE_API void DDS_Time_from_ntp_time(DDS_Time_t *d, const QELNtpTime *t)
{
    if (d == nullptr || t == nullptr) return;
    DDS_UnsignedLong ns = QELNtpTime_fracToNanosec(t->frac);
    long long sec = t->sec;
    // Rounding may have produced a full second, which is carried so that nanosec stays below
    // 1000000000.
    if (ns >= 1000000000u) {
        ns -= 1000000000u;
        sec += 1;
    }
    d->sec = sec;
    d->nanosec = ns;
}

VESKCORE_API int DDS_Duration_compare(const DDS_Duration_t *a, const DDS_Duration_t *b)
{
    if (a->sec != b->sec) return a->sec < b->sec ? -1 : 1;
    if (a->nanosec != b->nanosec) return a->nanosec < b->nanosec ? -1 : 1;
    return 0;
}

VESKCORE_API int DDS_Time_compare(const DDS_Time_t *a, const DDS_Time_t *b)
{
    if (a->sec != b->sec) return a->sec < b->sec ? -1 : 1;
    if (a->nanosec != b->nanosec) return a->nanosec < b->nanosec ? -1 : 1;
    return 0;
}

}  // extern "C"
