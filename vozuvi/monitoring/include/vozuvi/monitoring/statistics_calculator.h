/* Statistics calculator of one measured monitoring variable.
 *
 * A calculator turns a series of (value, count) pairs into rates (value growth per count
 * growth) and keeps at the same time: statistics since the last read-out of each of four
 * independent readers (accumulators 0 to 3), statistics over up to five sliding windows (a ring
 * of samples covering one hour at the sampling period) and statistics since it started.
 *
 * A calculator has no lock: the routing service updates and reads its calculators inside the
 * monitorables exclusive area (level 13). */
#ifndef VOZUVI_MONITORING_STATISTICS_CALCULATOR_H
#define VOZUVI_MONITORING_STATISTICS_CALCULATOR_H

#include "vesk/core/ntp_time.h"
#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_STATISTICS_ACCUMULATOR_COUNT 4
#define VOZUVI_STATISTICS_WINDOW_COUNT 5
/* Four accumulators, five windows, the up-time record. */
#define VOZUVI_STATISTICS_RECORD_COUNT 10
#define VOZUVI_STATISTICS_UPTIME_INDEX 9
/* The longest window the ring can hold, in seconds. */
#define VOZUVI_STATISTICS_MAX_WINDOW_SEC 3600
#define VOZUVI_STATISTICS_WINDOW_OFF (-1)

typedef struct VOZUVIStatisticValue {
    DDS_LongLong value;        /* value increment of the sample */
    DDS_UnsignedLongLong count; /* cumulative count at the sample */
    double rate;
} VOZUVIStatisticValue;

typedef struct VOZUVIStatistics {
    DDS_Long windowSec;          /* windows: length in seconds, -1 off; up-time: -1 after a read-out */
    DDS_LongLong valueSum;
    double sumSquares;           /* sum of rate^2 weighted by count */
    DDS_UnsignedLongLong countSpan;
    double mean;
    double minimum;
    double maximum;
    double variance;
} VOZUVIStatistics;

typedef struct VOZUVIStatisticsCalculator {
    DDS_Boolean absolute;        /* updates carry cumulative values; else increments */
    DDS_LongLong totalValue;
    DDS_UnsignedLongLong totalCount;
    double periodSec;
    DDS_LongLong lastValue;
    DDS_UnsignedLongLong lastCount;
    DDS_LongLong referenceValue[VOZUVI_STATISTICS_ACCUMULATOR_COUNT + 1];
    DDS_UnsignedLongLong referenceCount[VOZUVI_STATISTICS_ACCUMULATOR_COUNT + 1];
    VOZUVIStatisticValue *ring;
    DDS_Long ringLength;
    DDS_Long newest;
    DDS_Long filled;             /* entries written so far (at most ringLength) */
    VOZUVIStatistics records[VOZUVI_STATISTICS_RECORD_COUNT];
    QELNtpTime extraDuration;    /* public calculators only */
} VOZUVIStatisticsCalculator;

/* A fresh record: sums 0, mean 0, minimum FLT_MAX, maximum 0, variance 0, the given window. */
void VOZUVIStatistics_initialize(VOZUVIStatistics *self, DDS_Long windowSec);
/* A read-out array prepared like the observables do: fresh records, windows of 5, 60, 300 and
 * 3600 seconds and a fifth one off. */
void VOZUVIStatistics_initializeSnapshot(VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT]);

/* Clears the calculator, allocates the ring (one hour at the period) and sets windows 0 to
 * windowCount-1 to the given lengths in seconds. False (logged, nothing held) when the period is
 * not positive, a window is longer than one hour or memory runs out. */
DDS_Boolean VOZUVIStatisticsCalculator_initialize(VOZUVIStatisticsCalculator *self, const DDS_Duration_t *samplingPeriod,
                                                  DDS_UnsignedLongLong startCount, DDS_Boolean absolute,
                                                  const DDS_Long *windowSec, DDS_Long windowCount);
/* Makes the calculator start from this cumulative value instead of 0, so the first rate covers
 * only what happened after the start. Call right after initialize. */
void VOZUVIStatisticsCalculator_setStartValue(VOZUVIStatisticsCalculator *self, DDS_LongLong value);
/* Frees the ring (the calculator can be initialized again). */
void VOZUVIStatisticsCalculator_finalize(VOZUVIStatisticsCalculator *self);
void VOZUVIStatisticsCalculator_update(VOZUVIStatisticsCalculator *self, DDS_LongLong value, DDS_UnsignedLongLong count);
/* Reads out and restarts accumulator `accumulator` (0 to 3) into the ten records of `snapshot`. */
void VOZUVIStatisticsCalculator_takeSnapshot(VOZUVIStatisticsCalculator *self,
                                             VOZUVIStatistics snapshot[VOZUVI_STATISTICS_RECORD_COUNT],
                                             DDS_Long accumulator);

/* Milliseconds of an NTP time (seconds * 1000 + fraction * 1000 / 2^32), saturating at the
 * largest 64-bit value. */
DDS_LongLong VOZUVINtpTime_toMillisec(const QELNtpTime *time);
/* Milliseconds of a duration (seconds * 1000 + nanoseconds / 1000000), 0 for negatives. */
DDS_UnsignedLongLong VOZUVIDuration_toMillisec(const DDS_Duration_t *duration);

VESK_EXTERN_C_END

#endif
