// Statistics calculators: rates of one measured variable with per-reader, windowed and up-time
// statistics, and the exported calculator functions built on them.
#include "vozuvi/monitoring/statistics_calculator.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "vesk/core/heap.h"
#include "vozuvi/common/log.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "RoutingServiceMonitoringSupport.h"

namespace {

// The sampling period's nanoseconds scale by the single-precision value of 1e-9.
const double kNanoFactor = static_cast<double>(1e-9f);
// Start value for a running minimum and the mark of one that has seen no rate yet.
// QEL_RoutingServiceStatsCalculator_take_snapshot compares against it exactly, so both places must
// use the same constant.
const double kFltMax = static_cast<double>(FLT_MAX);

// Because the single-precision factor is slightly below 1e-9, 100000000 ns comes out as about
// 0.0999999972 s. Ring and window sizes derive from this value, so a more exact factor would shift
// them: 5 s divided by it is about 50.0000014, which windowEntries rounds up to 51 entries.
double periodSeconds(const DDS_Duration_t &period)
{
    return static_cast<double>(period.sec) + static_cast<double>(period.nanosec) * kNanoFactor;
}

// Number of ring entries a window of `sec` seconds spans (at least one, at most all but the
// newest), or 0 when the ring cannot hold a window at all.
DDS_Long windowEntries(const VOZUVIStatisticsCalculator *self, DDS_Long sec)
{
    if (self->ringLength < 2) {
        return 0;
    }
    // Rounding up covers a partial period: 5 s at a 2 s period gives 3 entries.
    double t = std::ceil(static_cast<double>(sec) / self->periodSec);
    if (t < 1.0) {
        t = 1.0;
    }
    // Staying below ringLength keeps the slot that leaves a window distinct from the slot about to
    // be written. At a 1 s period the ring has 3601 slots, so a 3600 s window just fits.
    if (t > static_cast<double>(self->ringLength - 1)) {
        t = static_cast<double>(self->ringLength - 1);
    }
    return static_cast<DDS_Long>(t);
}

// Needs a nonzero countSpan. sumSquares holds dv * dv / dc per sample, so dividing it by the span
// gives the count-weighted mean of the squared rate. Steps of 10 and 20 over one count each give
// sumSquares 500, mean 15 and variance 250 - 225 = 25.
void finishMeanVariance(VOZUVIStatistics &r)
{
    r.mean = static_cast<double>(r.valueSum) / static_cast<double>(r.countSpan);
    if (r.mean < 0.0) {
        r.mean = 0.0;
    }
    r.variance = r.sumSquares / static_cast<double>(r.countSpan) - r.mean * r.mean;
    // Rounding in the running sums can push the difference just below zero, and the standard
    // deviation is later taken as its square root.
    if (r.variance < 0.0) {
        r.variance = 0.0;
    }
}

void updateMinMax(VOZUVIStatistics &r, double rate)
{
    if (rate < r.minimum) {
        r.minimum = rate;
    }
    if (rate > r.maximum) {
        r.maximum = rate;
    }
}

}  // namespace

extern "C" {

void VOZUVIStatistics_initialize(VOZUVIStatistics *self, DDS_Long windowSec)
{
    memset(self, 0, sizeof(*self));
    self->windowSec = windowSec;
    // The first rate below FLT_MAX replaces this. The maximum starts at 0 instead, so an
    // accumulator that sees only negative rates reports a maximum of 0.
    self->minimum = kFltMax;
}

// Records are laid out as accumulators first, then windows, then the up-time record. Prefilling
// matters because takeSnapshot normally writes just the chosen accumulator, the enabled windows
// and the up-time record, and leaves the others as the caller set them.
void VOZUVIStatistics_initializeSnapshot(VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT])
{
    static const DDS_Long kWindows[VOZUVI_STATISTICS_WINDOW_COUNT] = {5, 60, 300, 3600, VOZUVI_STATISTICS_WINDOW_OFF};
    for (int i = 0; i < VOZUVI_STATISTICS_RECORD_COUNT; ++i) {
        DDS_Long window = 0;
        if (i >= VOZUVI_STATISTICS_ACCUMULATOR_COUNT && i < VOZUVI_STATISTICS_UPTIME_INDEX) {
            window = kWindows[i - VOZUVI_STATISTICS_ACCUMULATOR_COUNT];
        }
        VOZUVIStatistics_initialize(&snapshot[i], window);
    }
}

// Arguments are checked before self is touched, so a rejected call leaves it unchanged. The memset
// further down drops any ring pointer without freeing it, so a calculator already in use must be
// finalized before it is initialized again.
DDS_Boolean VOZUVIStatisticsCalculator_initialize(VOZUVIStatisticsCalculator *self, const DDS_Duration_t *samplingPeriod,
                                                  DDS_UnsignedLongLong startCount, DDS_Boolean absolute,
                                                  const DDS_Long *windowSec, DDS_Long windowCount)
{
    if (self == nullptr || samplingPeriod == nullptr || windowCount < 0 || windowCount > VOZUVI_STATISTICS_WINDOW_COUNT ||
        (windowCount > 0 && windowSec == nullptr)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "statistics calculator");
        return DDS_BOOLEAN_FALSE;
    }
    const double period = periodSeconds(*samplingPeriod);
    if (!(period > 0.0)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "sampling period");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < windowCount; ++i) {
        if (windowSec[i] != VOZUVI_STATISTICS_WINDOW_OFF &&
            (windowSec[i] <= 0 || windowSec[i] > VOZUVI_STATISTICS_MAX_WINDOW_SEC)) {
            // The ring holds one hour of samples: a longer window could not be computed.
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, "statistics window");
            return DDS_BOOLEAN_FALSE;
        }
    }
    memset(self, 0, sizeof(*self));
    self->absolute = absolute;
    self->periodSec = period;
    // One hour of samples plus one slot: a 1 s period gives 3601. A period above one hour leaves a
    // single slot, for which windowEntries returns 0 and windows are not computed. Very short
    // periods are capped at 10000001 slots.
    const double entries = std::floor(3600.0 / period) + 1.0;
    self->ringLength = entries > 1e7 ? 10000001 : static_cast<DDS_Long>(entries);
    if (!QELOsapiHeap_allocateArray(&self->ring, self->ringLength, VOZUVIStatisticValue)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, self->ringLength,
                        static_cast<int>(sizeof(VOZUVIStatisticValue)));
        // With a null ring, update returns at once and finalize has nothing to free, so a failed
        // calculator can still be passed to both.
        self->ring = nullptr;
        self->ringLength = 0;
        return DDS_BOOLEAN_FALSE;
    }
    // Until a window has filled, the slot it looks back to is an unwritten one. Holding the start
    // count there makes countSpan come out as the counts seen since the start.
    for (DDS_Long i = 0; i < self->ringLength; ++i) {
        self->ring[i].count = startCount;
    }
    // The first update advances by one and wraps, so it writes slot 0.
    self->newest = self->ringLength - 1;
    for (int i = 0; i < VOZUVI_STATISTICS_RECORD_COUNT; ++i) {
        DDS_Long window = 0;
        if (i >= VOZUVI_STATISTICS_ACCUMULATOR_COUNT && i < VOZUVI_STATISTICS_UPTIME_INDEX) {
            const DDS_Long w = i - VOZUVI_STATISTICS_ACCUMULATOR_COUNT;
            window = w < windowCount ? windowSec[w] : VOZUVI_STATISTICS_WINDOW_OFF;
        }
        VOZUVIStatistics_initialize(&self->records[i], window);
    }
    self->lastCount = startCount;
    // One reference per accumulator plus a last one for the up-time record. That last one is never
    // moved by a snapshot, which is what makes the up-time figures cover the whole run.
    for (int i = 0; i <= VOZUVI_STATISTICS_ACCUMULATOR_COUNT; ++i) {
        self->referenceCount[i] = startCount;
    }
    return DDS_BOOLEAN_TRUE;
}

// Sets the baseline for the first difference: after a start value of 100, an absolute update of
// 130 counts as 30. Call it after initialize, which zeroes these fields, and before the first
// update, since sums and ring entries already recorded are not adjusted.
void VOZUVIStatisticsCalculator_setStartValue(VOZUVIStatisticsCalculator *self, DDS_LongLong value)
{
    if (self == nullptr) {
        return;
    }
    self->lastValue = value;
    // In delta mode the running total must start at the same baseline as lastValue, or the first
    // difference would be off by the start value.
    if (!self->absolute) {
        self->totalValue = value;
    }
    for (int i = 0; i <= VOZUVI_STATISTICS_ACCUMULATOR_COUNT; ++i) {
        self->referenceValue[i] = value;
    }
}

void VOZUVIStatisticsCalculator_finalize(VOZUVIStatisticsCalculator *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->ring != nullptr) {
        QELOsapiHeap_freeArray(self->ring);
        self->ring = nullptr;
    }
    self->ringLength = 0;
}

void VOZUVIStatisticsCalculator_update(VOZUVIStatisticsCalculator *self, DDS_LongLong value, DDS_UnsignedLongLong count)
{
    if (self == nullptr || self->ring == nullptr) {
        return;
    }
    // Deltas are turned into running totals here, so the rest of the function sees cumulative
    // numbers in both modes.
    if (!self->absolute) {
        self->totalValue += value;
        self->totalCount += count;
        value = self->totalValue;
        count = self->totalCount;
    }
    // Avoids dividing by zero. In delta mode the value is already in the total and is carried
    // over: 5 with count 0 followed by 7 with count 1 yields one step of 12. For absolute input,
    // lastValue stays put, so the next step includes the change too.
    if (count == self->lastCount) {
        return;
    }
    const DDS_LongLong dv = value - self->lastValue;
    // The subtraction is unsigned, so the cumulative count must not go backwards.
    const DDS_UnsignedLongLong dc = count - self->lastCount;
    const double rate = static_cast<double>(dv) / static_cast<double>(dc);
    // Equals rate squared times dc: 20 over 4 counts gives rate 5 and weight 100. Summing weights
    // lets samples with different count steps share one variance formula.
    const double weight = static_cast<double>(dv) * static_cast<double>(dv) / static_cast<double>(dc);

    // Only squares and extremes are gathered per sample; valueSum and countSpan of an accumulator
    // come from its reference point when a snapshot is taken.
    for (int a = 0; a < VOZUVI_STATISTICS_ACCUMULATOR_COUNT; ++a) {
        self->records[a].sumSquares += weight;
        updateMinMax(self->records[a], rate);
    }
    const DDS_Long entries = self->ringLength;
    const DDS_Long n = (self->newest + 1) % entries;
    for (int w = 0; w < VOZUVI_STATISTICS_WINDOW_COUNT; ++w) {
        VOZUVIStatistics &r = self->records[VOZUVI_STATISTICS_ACCUMULATOR_COUNT + w];
        if (r.windowSec == VOZUVI_STATISTICS_WINDOW_OFF) {
            continue;
        }
        const DDS_Long t = windowEntries(self, r.windowSec);
        if (t == 0) {
            continue;
        }
        // Slot k lies t entries before the new one and drops out as the new sample comes in. With
        // 10 slots, n = 2 and t = 5, k is 7.
        const DDS_Long k = (n + entries - t) % entries;
        const VOZUVIStatisticValue &leaving = self->ring[k];
        const bool leavingWritten = self->filled >= t;
        r.valueSum += dv - leaving.value;
        // leaving.value * leaving.rate is the weight that sample added on entry, so this takes out
        // the same amount.
        r.sumSquares += weight - static_cast<double>(leaving.value) * leaving.rate;
        // Ring counts are cumulative, so the difference to the leaving entry is the sum of the
        // steps after it, without a running sum.
        r.countSpan = count - leaving.count;
        // The window after this update holds the t - 1 entries after k and the new one.
        const DDS_Long staying = (self->filled < t - 1) ? self->filled : t - 1;
        // Walks back from the entry before n over those that stay, starting from the new rate
        // because it is not in the ring yet.
        auto rescan = [&](bool minimum) {
            double best = rate;
            for (DDS_Long i = 0; i < staying; ++i) {
                const double x = self->ring[(n + entries - 1 - i) % entries].rate;
                if (minimum ? x < best : x > best) {
                    best = x;
                }
            }
            return best;
        };
        // A new extreme beats all that stay, so no scan is needed. Otherwise the full scan runs
        // only when the leaving rate equals the current extreme; exact comparison works because
        // extremes are copies of stored rates.
        if (rate < r.minimum) {
            r.minimum = rate;
        } else if (leavingWritten && r.minimum == leaving.rate) {
            r.minimum = rescan(true);
        }
        if (rate > r.maximum) {
            r.maximum = rate;
        } else if (leavingWritten && r.maximum == leaving.rate) {
            r.maximum = rescan(false);
        }
    }
    VOZUVIStatistics &up = self->records[VOZUVI_STATISTICS_UPTIME_INDEX];
    up.sumSquares += weight;
    updateMinMax(up, rate);

    // Stored only after the windows are done, because they rely on filled and the older entries as
    // they were before this sample.
    self->ring[n].value = dv;
    self->ring[n].count = count;
    self->ring[n].rate = rate;
    self->newest = n;
    if (self->filled < entries) {
        ++self->filled;
    }
    self->lastValue = value;
    self->lastCount = count;
}

void VOZUVIStatisticsCalculator_takeSnapshot(VOZUVIStatisticsCalculator *self,
                                             VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT],
                                             DDS_Long accumulator)
{
    if (self == nullptr || snapshot == nullptr || accumulator < 0 || accumulator >= VOZUVI_STATISTICS_ACCUMULATOR_COUNT) {
        return;
    }
    // No new counts since this accumulator's last snapshot: all records are copied as they stand
    // and the reference is kept. Its sum, mean and variance are then those of the previous
    // snapshot, while its extremes are back at their start values.
    if (self->lastCount <= self->referenceCount[accumulator]) {
        memcpy(snapshot, self->records, sizeof(self->records));
        return;
    }
    // Each accumulator has its own reference, so a snapshot of one closes its interval while the
    // others keep running.
    VOZUVIStatistics &acc = self->records[accumulator];
    acc.valueSum = self->lastValue - self->referenceValue[accumulator];
    acc.countSpan = self->lastCount - self->referenceCount[accumulator];
    finishMeanVariance(acc);

    for (int w = 0; w < VOZUVI_STATISTICS_WINDOW_COUNT; ++w) {
        VOZUVIStatistics &r = self->records[VOZUVI_STATISTICS_ACCUMULATOR_COUNT + w];
        if (r.windowSec == VOZUVI_STATISTICS_WINDOW_OFF) {
            continue;
        }
        // Happens with a one-slot ring, where update skips the windows; the mean would otherwise
        // divide by zero.
        if (r.countSpan == 0) {
            r.mean = r.minimum = r.maximum = r.variance = 0.0;
        } else {
            finishMeanVariance(r);
        }
    }
    VOZUVIStatistics &up = self->records[VOZUVI_STATISTICS_UPTIME_INDEX];
    up.valueSum = self->lastValue - self->referenceValue[VOZUVI_STATISTICS_ACCUMULATOR_COUNT];
    up.countSpan = self->lastCount - self->referenceCount[VOZUVI_STATISTICS_ACCUMULATOR_COUNT];
    up.windowSec = VOZUVI_STATISTICS_WINDOW_OFF;
    if (up.countSpan == 0) {
        up.mean = up.minimum = up.maximum = up.variance = 0.0;
    } else {
        finishMeanVariance(up);
    }

    snapshot[accumulator] = acc;
    for (int w = 0; w < VOZUVI_STATISTICS_WINDOW_COUNT; ++w) {
        const int i = VOZUVI_STATISTICS_ACCUMULATOR_COUNT + w;
        if (self->records[i].windowSec != VOZUVI_STATISTICS_WINDOW_OFF) {
            snapshot[i] = self->records[i];
        }
    }
    snapshot[VOZUVI_STATISTICS_UPTIME_INDEX] = up;

    // The next interval starts here. This must follow the copy into the snapshot, because acc
    // refers to the live record and its squares and extremes are cleared below.
    self->referenceValue[accumulator] = self->lastValue;
    self->referenceCount[accumulator] = self->lastCount;
    acc.sumSquares = 0.0;
    acc.maximum = 0.0;
    acc.minimum = kFltMax;
}

DDS_LongLong VOZUVINtpTime_toMillisec(const QELNtpTime *time)
{
    if (time == nullptr || time->sec < 0) {
        return 0;
    }
    // The largest number of seconds whose product with 1000 still fits; the sum with the fraction
    // is checked separately.
    if (time->sec > 9223372036854775LL) {
        return LLONG_MAX;
    }
    const DDS_LongLong ms = time->sec * 1000LL;
    // The fraction counts units of 2^-32 s, so 0x80000000 becomes 500 ms. Widening to 64 bits
    // first keeps the product from overflowing.
    const DDS_LongLong frac = static_cast<DDS_LongLong>((static_cast<DDS_UnsignedLongLong>(time->frac) * 1000ULL) >> 32);
    if (ms > LLONG_MAX - frac) {
        return LLONG_MAX;
    }
    return ms + frac;
}

DDS_UnsignedLongLong VOZUVIDuration_toMillisec(const DDS_Duration_t *duration)
{
    if (duration == nullptr || duration->sec < 0) {
        return 0;
    }
    // Part milliseconds are cut off: 1 s and 1999999 ns give 1001. A null or negative duration
    // gives 0.
    return static_cast<DDS_UnsignedLongLong>(duration->sec) * 1000ULL + duration->nanosec / 1000000U;
}

// ---- Exported calculator functions ----------------------------------------------------------

struct QEL_RoutingServiceStatsCalculator {
    // Held by value, so its ring has to be released through finalize before this structure is
    // freed.
    VOZUVIStatisticsCalculator calculator;
};

QEL_RoutingServiceStatsCalculator *QEL_RoutingServiceStatsCalculator_new(const QEL_RoutingServiceStatsCalculatorProperty *property)
{
    if (property == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "property");
        return nullptr;
    }
    QEL_RoutingServiceStatsCalculator *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, QEL_RoutingServiceStatsCalculator)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIStatisticsCalculator object");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "QEL_RoutingServiceStatsCalculator");
        return nullptr;
    }
    static const DDS_Long kWindows[4] = {5, 60, 300, 3600};
    // A negative start count would turn into a huge unsigned number, so it is taken as 0.
    const DDS_UnsignedLongLong start = property->start_count < 0 ? 0 : static_cast<DDS_UnsignedLongLong>(property->start_count);
    if (!VOZUVIStatisticsCalculator_initialize(&self->calculator, &property->sampling_period, start,
                                               property->absolute_values, kWindows, 4)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIStatisticsCalculator object");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "QEL_RoutingServiceStatsCalculator");
        // A failed initialize leaves no ring behind, so freeing the structure is enough.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    const DDS_Duration_t &extra = property->duration;
    self->calculator.extraDuration.sec = extra.sec;
    // Converts nanoseconds to units of 2^-32 s: 500000000 becomes 2147483648. It has to come after
    // initialize, which zeroes the whole calculator.
    self->calculator.extraDuration.frac =
        static_cast<DDS_UnsignedLong>((static_cast<DDS_UnsignedLongLong>(extra.nanosec) << 32) / 1000000000ULL);
    return self;
}

void QEL_RoutingServiceStatsCalculator_delete(QEL_RoutingServiceStatsCalculator *self)
{
    if (self == nullptr) {
        return;
    }
    VOZUVIStatisticsCalculator_finalize(&self->calculator);
    QELOsapiHeap_freeStructure(self);
}

void QEL_RoutingServiceStatsCalculator_update(QEL_RoutingServiceStatsCalculator *self, DDS_LongLong value,
                                              DDS_UnsignedLongLong count)
{
    if (self != nullptr) {
        VOZUVIStatisticsCalculator_update(&self->calculator, value, count);
    }
}

void QEL_RoutingServiceStatsCalculator_take_snapshot(QEL_RoutingServiceStatsCalculator *self,
                                                     QEL_Service_Monitoring_StatisticMetrics *metrics, DDS_Long accumulator,
                                                     const DDS_Duration_t *period)
{
    if (self == nullptr || metrics == nullptr || period == nullptr || accumulator < 0 ||
        accumulator >= VOZUVI_STATISTICS_ACCUMULATOR_COUNT) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "take_snapshot");
        return;
    }
    VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT];
    VOZUVIStatistics_initializeSnapshot(snapshot);
    VOZUVIStatisticsCalculator_takeSnapshot(&self->calculator, snapshot, accumulator);
    // With no new sample the snapshot carries the calculator's own record as it stands.
    const VOZUVIStatistics &r = snapshot[accumulator];
    metrics->period_ms = VOZUVIDuration_toMillisec(period);
    // The metric's count carries the sum of the values in the interval, not the number of samples
    // or the count span.
    metrics->count = r.valueSum;
    metrics->mean = static_cast<float>(r.mean);
    metrics->maximum = static_cast<float>(r.maximum);
    // With no rate recorded since the last snapshot, the caller's minimum is left as it was.
    if (r.minimum != kFltMax) {
        metrics->minimum = static_cast<float>(r.minimum);
    }
    metrics->std_dev = static_cast<float>(std::sqrt(r.variance));
}

// The inverted extremes let any ordinary value replace them, and aggregate also reads them as the
// mark of metrics without data.
void QEL_RoutingServiceStatsCalculator_reset_variable(QEL_Service_Monitoring_StatisticMetrics *metrics)
{
    if (metrics == nullptr) {
        return;
    }
    metrics->period_ms = 0;
    metrics->count = 0;
    metrics->mean = 0.0f;
    metrics->minimum = FLT_MAX;
    metrics->maximum = -FLT_MAX;
    metrics->std_dev = 0.0f;
}

// A source count of -1 selects merging by extremes and marks the target with -1 too; otherwise
// count, minimum and maximum are added up. Mean and standard deviation are plain sums in both
// cases.
void QEL_RoutingServiceStatsCalculator_aggregate(QEL_Service_Monitoring_StatisticMetrics *into,
                                                 const QEL_Service_Monitoring_StatisticMetrics *from)
{
    if (into == nullptr || from == nullptr) {
        return;
    }
    if (from->count == -1) {
        into->count = -1;
        if (from->maximum > into->maximum) {
            into->maximum = from->maximum;
        }
        if (from->minimum < into->minimum) {
            into->minimum = from->minimum;
        }
    } else {
        // A source still in its reset state adds nothing, not even its mean.
        if (from->minimum == FLT_MAX || from->maximum == -FLT_MAX) {
            return;
        }
        // Swaps the reset marks for 0 before adding. Sources with extremes 2 to 8 and 3 to 9 then
        // bring a reset target to 5 and 17.
        if (into->minimum == FLT_MAX) {
            into->minimum = 0.0f;
        }
        if (into->maximum == -FLT_MAX) {
            into->maximum = 0.0f;
        }
        into->count += from->count;
        into->minimum += from->minimum;
        into->maximum += from->maximum;
    }
    into->mean += from->mean;
    into->std_dev += from->std_dev;
}

}  // extern "C"
