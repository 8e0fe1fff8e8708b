// Statistics calculators and host, process and session sampling.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "RoutingServiceMonitoring.h"
#include "vozuvi/monitoring/sampling.h"
#include "vozuvi/monitoring/statistics_calculator.h"

namespace {

// Feeds known value and count pairs to the calculators and compares the read-outs with figures
// worked out by hand. The first tests drive a calculator directly through a small owner struct,
// then through the public functions. The sampling tests parse fixed /proc text, read the live
// machine, and run an application and a session on figures set straight into their structures, so
// clock and load do not affect those results. A calculator goes through initialize, an optional
// start value, updates, snapshot and finalize; the start value must precede the first update
// because rates are differences from it.
const DDS_Duration_t kOneSecond = {1, 0};
// Lengths in seconds; at a one-second period they are also the number of steps each window spans.
// 3600 is the longest length accepted, since 3601 is refused further down.
const DDS_Long kWindows[4] = {5, 60, 300, 3600};

// Owns one calculator from construction to the end of its scope. Pass it by reference: a copy
// would share the ring pointer, and both destructors would finalize it.
struct Calc {
    VOZUVIStatisticsCalculator c{};
    Calc(bool absolute, DDS_UnsignedLongLong start = 0, const DDS_Long *windows = kWindows, DDS_Long count = 4)
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor. A failed initialization is therefore reported while the
        // case still runs.
        EXPECT_TRUE(VOZUVIStatisticsCalculator_initialize(&c, &kOneSecond, start, absolute ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                          windows, count));
    }
    ~Calc() { VOZUVIStatisticsCalculator_finalize(&c); }
    // Initialises the whole record array before the read-out, then hands back only the record of
    // the chosen accumulator.
    VOZUVIStatistics take(int accumulator = 0)
    {
        VOZUVIStatistics s[VOZUVI_STATISTICS_RECORD_COUNT];
        VOZUVIStatistics_initializeSnapshot(s);
        VOZUVIStatisticsCalculator_takeSnapshot(&c, s, accumulator);
        return s[accumulator];
    }
    // Window records follow the accumulator records in the same array, so window 0 sits at index
    // VOZUVI_STATISTICS_ACCUMULATOR_COUNT.
    const VOZUVIStatistics &window(int w) const { return c.records[VOZUVI_STATISTICS_ACCUMULATOR_COUNT + w]; }
};

struct CalculatorCase {
    const char *name;
    std::function<void(Calc &)> check;
    // True: update takes running totals, and a rate is the value difference divided by the count
    // difference. False: update takes increments.
    bool absolute;
};

TEST(StatisticsCalculator, Cases)
{
    const std::vector<CalculatorCase> cases = {
        {"one second gives one hour of entries and windows of 5/60/300/3600 entries",
         [](Calc &k) {
             // 3600 steps have 3601 end points, hence one entry more than the longest window. The
             // 3700 samples below exceed that, so the ring also has to wrap.
             EXPECT_EQ(k.c.ringLength, 3601);
             // Feed 3700 samples of rate 1; each window then spans exactly its length in counts.
             for (int i = 1; i <= 3700; ++i) {
                 VOZUVIStatisticsCalculator_update(&k.c, i, static_cast<DDS_UnsignedLongLong>(i));
             }
             EXPECT_EQ(k.window(0).countSpan, 5u);
             EXPECT_EQ(k.window(1).countSpan, 60u);
             EXPECT_EQ(k.window(2).countSpan, 300u);
             EXPECT_EQ(k.window(3).countSpan, 3600u);
             // Only four windows were configured; the slot after them must be marked as off.
             EXPECT_EQ(k.window(4).windowSec, VOZUVI_STATISTICS_WINDOW_OFF);
         },
         true},
        {"a repeated count changes nothing",
         [](Calc &k) {
             VOZUVIStatisticsCalculator_update(&k.c, 10, 1);
             // A shallow copy for comparison only. It shares the ring pointer with k.c and must
             // not be finalized.
             const VOZUVIStatisticsCalculator before = k.c;
             VOZUVIStatisticsCalculator_update(&k.c, 50, 1);
             EXPECT_EQ(k.c.lastValue, before.lastValue);
             EXPECT_EQ(k.c.newest, before.newest);
             EXPECT_EQ(k.c.records[0].maximum, before.records[0].maximum);
         },
         true},
        {"increment mode with count 1 gives plain average, minimum and maximum",
         [](Calc &k) {
             for (int v : {4, 8, 6, 2}) {
                 VOZUVIStatisticsCalculator_update(&k.c, v, 1);
             }
             const VOZUVIStatistics r = k.take();
             EXPECT_DOUBLE_EQ(r.mean, 5.0);
             EXPECT_DOUBLE_EQ(r.minimum, 2.0);
             EXPECT_DOUBLE_EQ(r.maximum, 8.0);
             EXPECT_EQ(r.valueSum, 20);
             // Population variance around the mean of 5: (1 + 9 + 1 + 9) / 4 = 5.
             EXPECT_NEAR(r.variance, 5.0, 1e-9);
         },
         false},
        {"a decreasing value gives mean 0 and a variance not below 0",
         [](Calc &k) {
             VOZUVIStatisticsCalculator_setStartValue(&k.c, 100);
             VOZUVIStatisticsCalculator_update(&k.c, 50, 1);
             VOZUVIStatisticsCalculator_update(&k.c, 10, 2);
             const VOZUVIStatistics r = k.take();
             // The total falls from 100 to 10 over two counts, which would be a mean of -45; the
             // read-out is held at 0 instead.
             EXPECT_EQ(r.mean, 0.0);
             EXPECT_GE(r.variance, 0.0);
         },
         true},
        {"a window minimum that leaves the window is recomputed",
         [](Calc &k) {
             // Rates 1, 9, 8, 7, 6 fill the 5-entry window; the next rate 5 pushes rate 1 out.
             DDS_LongLong v = 0;
             DDS_UnsignedLongLong c = 0;
             for (int rate : {1, 9, 8, 7, 6, 5}) {
                 v += rate;
                 ++c;
                 VOZUVIStatisticsCalculator_update(&k.c, v, c);
             }
             EXPECT_DOUBLE_EQ(k.window(0).minimum, 5.0);
             EXPECT_DOUBLE_EQ(k.window(0).maximum, 9.0);
             // The maximum leaves next: 6, 7, 8, 5 and a new 4 remain.
             for (int rate : {4, 3}) {
                 v += rate;
                 ++c;
                 VOZUVIStatisticsCalculator_update(&k.c, v, c);
             }
             // After rate 4 the window holds 8, 7, 6, 5, 4, and after rate 3 it holds 7, 6, 5, 4,
             // 3. The maximum thus leaves twice in a row, 9 and then 8, and has to be searched for
             // again each time.
             EXPECT_DOUBLE_EQ(k.window(0).maximum, 7.0);
             EXPECT_DOUBLE_EQ(k.window(0).minimum, 3.0);
         },
         true},
        {"a read-out without updates returns the same records and changes nothing",
         [](Calc &k) {
             VOZUVIStatisticsCalculator_update(&k.c, 10, 2);
             const VOZUVIStatistics first = k.take();
             const VOZUVIStatistics second = k.take();
             EXPECT_DOUBLE_EQ(second.mean, first.mean);
             EXPECT_EQ(second.minimum, static_cast<double>(FLT_MAX));
         },
         true},
        {"the start value makes the first rate cover only what came after it",
         [](Calc &k) {
             VOZUVIStatisticsCalculator_setStartValue(&k.c, 1000);
             VOZUVIStatisticsCalculator_update(&k.c, 1010, 10);
             // (1010 - 1000) / 10 = 1. Without the start value the rate would be 1010 / 10 = 101.
             EXPECT_DOUBLE_EQ(k.take().mean, 1.0);
         },
         true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new calculator for each case, so no totals or extremes carry over from the previous
        // one.
        Calc k(tc.absolute);
        tc.check(k);
    }
}

TEST(StatisticsCalculator, RefusesWindowsBeyondOneHourAndNonPositivePeriods)
{
    VOZUVIStatisticsCalculator c{};
    const DDS_Long tooLong[1] = {3601};
    EXPECT_FALSE(VOZUVIStatisticsCalculator_initialize(&c, &kOneSecond, 0, DDS_BOOLEAN_TRUE, tooLong, 1));
    const DDS_Duration_t zero = {0, 0};
    EXPECT_FALSE(VOZUVIStatisticsCalculator_initialize(&c, &zero, 0, DDS_BOOLEAN_TRUE, nullptr, 0));
    // A refused initialization leaves no ring behind, so there is nothing to finalize here.
    EXPECT_EQ(c.ring, nullptr);
}

TEST(StatisticsCalculator, PublicMetricsResetAggregateAndReadOut)
{
    QEL_Service_Monitoring_StatisticMetrics reset{};
    QEL_RoutingServiceStatsCalculator_reset_variable(&reset);
    // The extremes start at the opposite ends of the float range, so the first real value replaces
    // both.
    EXPECT_EQ(reset.minimum, FLT_MAX);
    EXPECT_EQ(reset.maximum, -FLT_MAX);
    EXPECT_EQ(reset.count, 0);

    QEL_Service_Monitoring_StatisticMetrics into{1000, 4, 2.0f, 1.0f, 3.0f, 0.5f};
    const QEL_Service_Monitoring_StatisticMetrics before = into;
    // An input that is still in its reset state must leave the target unchanged byte for byte; its
    // FLT_MAX marks must not leak in.
    QEL_RoutingServiceStatsCalculator_aggregate(&into, &reset);
    EXPECT_EQ(memcmp(&into, &before, sizeof into), 0);

    QEL_Service_Monitoring_StatisticMetrics target;
    QEL_RoutingServiceStatsCalculator_reset_variable(&target);
    QEL_RoutingServiceStatsCalculator_aggregate(&target, &before);
    QEL_RoutingServiceStatsCalculator_aggregate(&target, &before);
    EXPECT_EQ(target.count, 8);
    // Aggregation adds the extremes instead of comparing them: 1 + 1 = 2 here and 3 + 3 = 6 below.
    // The first call has to replace the reset marks, not add to them.
    EXPECT_FLOAT_EQ(target.minimum, 2.0f);
    EXPECT_FLOAT_EQ(target.maximum, 6.0f);

    QEL_RoutingServiceStatsCalculatorProperty property = {{1, 0}, 0, DDS_BOOLEAN_FALSE, {0, 0}};
    QEL_RoutingServiceStatsCalculator *calc = QEL_RoutingServiceStatsCalculator_new(&property);
    ASSERT_NE(calc, nullptr);
    for (int v : {3, 5}) {
        QEL_RoutingServiceStatsCalculator_update(calc, v, 1);
    }
    QEL_Service_Monitoring_StatisticMetrics out;
    QEL_RoutingServiceStatsCalculator_reset_variable(&out);
    const DDS_Duration_t period = {2, 500000000};
    QEL_RoutingServiceStatsCalculator_take_snapshot(calc, &out, 0, &period);
    EXPECT_EQ(out.period_ms, 2500u);
    // The count is the sum of the values, 3 + 5, not the number of updates. The deviation below is
    // sqrt((1 + 1) / 2) = 1.
    EXPECT_EQ(out.count, 8);
    EXPECT_FLOAT_EQ(out.mean, 4.0f);
    EXPECT_FLOAT_EQ(out.minimum, 3.0f);
    EXPECT_FLOAT_EQ(out.std_dev, 1.0f);
    QEL_RoutingServiceStatsCalculator_delete(calc);
    QEL_RoutingServiceStatsCalculator_delete(nullptr);
}

TEST(StatisticsCalculator, MillisecondConversionsSaturate)
{
    // The smallest whole number of seconds whose milliseconds overflow: times 1000 it exceeds
    // LLONG_MAX by 193.
    const QELNtpTime huge = {9223372036854776LL, 0};
    EXPECT_EQ(VOZUVINtpTime_toMillisec(&huge), LLONG_MAX);
    // The fraction counts units of 1/2^32 second, so 0x80000000 is half a second.
    const QELNtpTime half = {2, 0x80000000u};
    EXPECT_EQ(VOZUVINtpTime_toMillisec(&half), 2500);
}

// ---- Sampling -------------------------------------------------------------------------------

TEST(HostSampling, ProcStatGivesBusyAndIdlePerProcessor)
{
    // 4 processors at 100 ticks/s: busy = (100+20+30+40+5+5) / 4 = 50 ticks, idle = 1002 / 4 = 250.
    const char *stat = "cpu  100 20 30 1002 40 5 5 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\n";
    QELNtpTime busy{}, idle{};
    ASSERT_TRUE(VOZUVIHost_parseCpuLine(stat, 100, 4, &busy, &idle));
    EXPECT_EQ(busy.sec, 0);
    EXPECT_EQ(busy.frac, 0x80000000u); // 50 ticks = half a second
    EXPECT_EQ(idle.sec, 2);
    // 1002 / 4 is cut to 250 ticks, exactly 2.5 s; keeping the remainder would give a larger
    // fraction.
    EXPECT_EQ(idle.frac, 0x80000000u);
    EXPECT_FALSE(VOZUVIHost_parseCpuLine("garbage", 100, 4, &busy, &idle));
}

TEST(ProcessSampling, StartTimeIsReadAfterTheCommandName)
{
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        DDS_UnsignedLongLong seconds;
    };
    // The start time is field 22 of the stat line, the state letter being field 3. 12345 ticks at
    // 100 per second give 123 whole seconds. Names with spaces or parentheses shift a plain field
    // count, so counting must begin after the last closing parenthesis.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12345 99 100";
    const std::vector<Case> cases = {
        {"plain command", "42 (routing)" + tail, true, 123},
        {"command with spaces and parentheses", "42 (my (odd) prog name)" + tail, true, 123},
        {"cut before the start time", "42 (x) S 1 2 3", false, 0},
        {"no command name", "nonsense", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_UnsignedLongLong start = 0;
        EXPECT_EQ(VOZUVIProcess_parseStartTime(c.text.c_str(), 100, &start) != 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(start, c.seconds);
        }
    }
}

TEST(ProcessSampling, RealFiguresOfThisProcessAndHost)
{
    VOZUVIProcessInfo process{};
    ASSERT_TRUE(VOZUVIProcess_getProcessInfo(&process));
    EXPECT_GT(process.physicalMemoryKb, 0);
    // Zero is allowed, as the test process may be less than a second old.
    EXPECT_GE(process.uptimeSec, 0);
    VOZUVIProcessInfo_finalize(&process);
    VOZUVIHostInfo host{};
    ASSERT_TRUE(VOZUVIHost_getHostInfo(&host));
    EXPECT_GT(host.totalMemoryKb, 0);
    EXPECT_GT(host.uptimeSec, 0);
}

TEST(ApplicationSampling, ProcessorMetricsInPercentMemoryWithoutCountUptimeCapped)
{
    VOZUVIMonitorableApplication app{};
    app.initialized = DDS_BOOLEAN_TRUE; // figures set by hand, no context
    app.process.userTime = {10, 0};
    app.host.busyTime = {100, 0};
    app.host.idleTime = {100, 0};
    for (int i = 0; i < VOZUVI_APPLICATION_CALCULATOR_COUNT; ++i) {
        const bool cpu = i == VOZUVI_PROCESS_CPU_CALCULATOR || i == VOZUVI_HOST_CPU_CALCULATOR;
        // The third argument is the starting count in milliseconds: elapsed time for the process
        // (1 s), busy plus idle time for the host (200 s). The processor calculators take running
        // totals; the memory ones take single readings.
        ASSERT_TRUE(VOZUVIStatisticsCalculator_initialize(&app.calculators[i], &kOneSecond,
                                                          i == VOZUVI_PROCESS_CPU_CALCULATOR ? 1000 : i == VOZUVI_HOST_CPU_CALCULATOR ? 200000 : 0,
                                                          cpu ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, nullptr, 0));
    }
    // The starting values are processor time in milliseconds. The update then gives (10250 -
    // 10000) / (2000 - 1000) = 25% for the process and (100500 - 100000) / (201000 - 200000) = 50%
    // for the host.
    VOZUVIStatisticsCalculator_setStartValue(&app.calculators[VOZUVI_PROCESS_CPU_CALCULATOR], 10000);
    VOZUVIStatisticsCalculator_setStartValue(&app.calculators[VOZUVI_HOST_CPU_CALCULATOR], 100000);
    // One second later: the process used 250 ms of processor time, the host was 50% busy.
    app.process.userTime = {10, 0x40000000u};
    app.process.physicalMemoryKb = 2048;
    app.host.busyTime = {100, 0x80000000u};
    app.host.idleTime = {100, 0x80000000u};
    app.host.freeMemoryKb = 512;
    app.process.uptimeSec = 5000000000LL;
    const QELNtpTime now = {2, 0};
    VOZUVIMonitorableApplication_update(&app, &now);

    QEL_Service_Monitoring_StatisticMetrics m[6];
    QEL_Service_Monitoring_StatisticMetrics *pm[6];
    for (int i = 0; i < 6; ++i) {
        QEL_RoutingServiceStatsCalculator_reset_variable(&m[i]);
        pm[i] = &m[i];
    }
    DDS_Long processUp = 0, hostUp = 0;
    const DDS_Duration_t period = {1, 0};
    VOZUVIMonitorableApplication_takeSnapshot(&app, &processUp, &hostUp, pm, &period);
    // 5000000000 s does not fit a DDS_Long, so the uptime stops at INT_MAX instead of wrapping.
    EXPECT_EQ(processUp, INT_MAX);
    EXPECT_FLOAT_EQ(m[VOZUVI_PROCESS_CPU_CALCULATOR].mean, 25.0f);
    EXPECT_FLOAT_EQ(m[VOZUVI_HOST_CPU_CALCULATOR].mean, 50.0f);
    EXPECT_EQ(m[VOZUVI_PROCESS_CPU_CALCULATOR].count, 250);
    // A sum of memory readings has no meaning, so -1 stands in place of a count.
    EXPECT_EQ(m[VOZUVI_PROCESS_PHYSICAL_MEMORY_CALCULATOR].count, -1);
    EXPECT_FLOAT_EQ(m[VOZUVI_PROCESS_PHYSICAL_MEMORY_CALCULATOR].mean, 2048.0f);
    EXPECT_EQ(m[VOZUVI_HOST_FREE_MEMORY_CALCULATOR].count, -1);
    EXPECT_EQ(m[VOZUVI_PROCESS_CPU_CALCULATOR].period_ms, 1000u);
    for (auto &c : app.calculators) {
        VOZUVIStatisticsCalculator_finalize(&c);
    }
}

TEST(SessionSampling, AGrowingPoolGetsNewCalculators)
{
    VOZUVIMonitorableSession s{};
    s.samplingPeriod = kOneSecond;
    DDS_AsyncWaitSetThreadInfo threads[4] = {};
    for (int i = 0; i < 4; ++i) {
        threads[i].thread_id = 100 + i;
        threads[i].cpu_time = {1, 0};
    }
    QELNtpTime now = {10, 0};
    ASSERT_TRUE(VOZUVIMonitorableSession_sampleThreads(&s, threads, 2, &now));
    EXPECT_EQ(s.calculatorCount, 2);
    for (auto &t : threads) {
        t.cpu_time.nanosec = 500000000; // half a second more in one second
    }
    now.sec = 11;
    ASSERT_TRUE(VOZUVIMonitorableSession_sampleThreads(&s, threads, 4, &now));
    EXPECT_EQ(s.calculatorCount, 4);

    QEL_Service_Monitoring_ThreadPeriodicSeq seq = DDS_SEQUENCE_INITIALIZER;
    const DDS_Duration_t period = {1, 0};
    ASSERT_TRUE(VOZUVIMonitorableSession_takeSnapshot(&s, &seq, &period));
    ASSERT_EQ(QEL_Service_Monitoring_ThreadPeriodicSeq_get_length(&seq), 4);
    auto *t0 = QEL_Service_Monitoring_ThreadPeriodicSeq_get_reference(&seq, 0);
    EXPECT_EQ(t0->id, 100u);
    ASSERT_NE(t0->cpu_usage_percentage, nullptr);
    // Thread 0 went from 1 s to 1.5 s of processor time between 10 s and 11 s. The 50% holds only
    // if its starting point from the first sample survives the growth from 2 to 4 calculators.
    EXPECT_FLOAT_EQ(t0->cpu_usage_percentage->publication_period_metrics.mean, 50.0f);
    // t0 points into the sequence, so it must not be used after this call.
    QEL_Service_Monitoring_ThreadPeriodicSeq_finalize(&seq);
    VOZUVIMonitorableSession_finalize(&s);
}

}  // namespace
