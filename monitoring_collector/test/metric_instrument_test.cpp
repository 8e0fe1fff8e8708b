// Metric instruments, the metric filter and the metric part of a resource.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "collector_test_support.hpp"
#include "qel/monitoring/collector/service/MetricResource.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/monitoring/monitoring.h"

namespace {

using namespace qel::monitoring::collector::service;
using qel::monitoring::collector::utils::MetricKind;

// Follows a metric value from the single instrument up to the resource. An `Instrument` gets its
// behaviour from its `MetricKind`: `value()` records and `collect()` reads, which for some kinds
// also resets. `MetricFilterManager` holds the allowed ids, and `MetricResource` combines the two,
// keeping an instrument for an accepted id in an int64 or a double map. The ids below are
// catalogue ids, so they have to match the metric data.
constexpr std::uint32_t APPLICATION_PRESENCE = 0x5917749;
constexpr std::uint32_t RESIDENT_MEMORY = 0x7bca9fa;       // up_down_counter
constexpr std::uint32_t LOGGING_LEVEL = 0xd01a64f;         // up_down_counter, filter-exempt
constexpr std::uint32_t UDPV4_IN_PKTS_COUNT = 0xd11e0c1;   // aggregation_value
constexpr std::uint32_t UDPV4_IN_PKTS_MIN = 0xa2f6faf;     // minimum_value

// Wraps a list of ids in the C sequence that `add_allowed` takes and finalizes the sequence with
// the object, so the object has to live until that call returns.
struct Ids {
    DDS_UnsignedLongSeq seq = DDS_SEQUENCE_INITIALIZER;
    explicit Ids(const std::vector<DDS_UnsignedLong> &ids)
    {
        DDS_UnsignedLongSeq_from_array(&seq, ids.data(), static_cast<DDS_Long>(ids.size()));
    }
    ~Ids() { DDS_UnsignedLongSeq_finalize(&seq); }
};

// googletest builds a new fixture for each test, so every test has its own log capture.
class Instruments : public ::testing::Test {
protected:
    collectortest::Verbosity verbosity_{0xFF};
    testsupport::LogCapture log_;
};

TEST_F(Instruments, CounterRefusesALowerValueOnceWithAMessage)
{
    Instrument<long> counter(MetricKind::counter);
    counter.value->value(5);
    // 3 is below the current 5, so it is refused with one message and the counter stays at 5. The
    // equal value 5 further down is accepted silently, which is why the message count remains 1.
    counter.value->value(3);
    EXPECT_EQ(counter.value->collect(), 5);
    EXPECT_EQ(log_.count_containing("Counter value lower than current value"), 1U);
    counter.value->value(5);
    EXPECT_EQ(counter.value->collect(), 5);
    EXPECT_EQ(log_.count_containing("Counter value lower than current value"), 1U);
    Instrument<long> fresh(MetricKind::counter);
    // A new counter stands at 0, so -1 is already a lower value and is refused.
    fresh.value->value(-1);
    EXPECT_EQ(fresh.value->collect(), 0);
}

TEST_F(Instruments, WindowedKindsResetOnCollect)
{
    // `first` and `second` are the results of two collects in a row, with no value recorded
    // between them.
    struct Case {
        MetricKind kind;
        std::vector<double> values;
        double first;
        double second;
    };
    // For 7, 3, 9 the aggregation is 7 + 3 + 9 = 19, and the mean of 1, 2, 6 is 9 / 3 = 3. These
    // windowed kinds fall back to 0 after a collect. The up-down counter keeps the last value, and
    // the counter refuses 3 but takes 9, so both give 9 twice.
    const Case cases[] = {
        {MetricKind::minimum_value, {7, 3, 9}, 3, 0},
        {MetricKind::maximum_value, {7, 3, 9}, 9, 0},
        {MetricKind::aggregation_value, {7, 3, 9}, 19, 0},
        {MetricKind::mean_value, {1, 2, 6}, 3, 0},
        {MetricKind::up_down_counter, {7, 3, 9}, 9, 9},
        {MetricKind::counter, {7, 3, 9}, 9, 9},
    };
    for (const auto &c : cases) {
        Instrument<double> instrument(c.kind);
        // Every kind reads 0 before its first value. That 0 must not count as a recorded value, or
        // the minimum of 7, 3, 9 would come out as 0 instead of 3.
        EXPECT_EQ(instrument.value->collect(), 0.0) << static_cast<int>(c.kind);
        for (double v : c.values) {
            instrument.value->value(v);
        }
        EXPECT_DOUBLE_EQ(instrument.value->collect(), c.first) << static_cast<int>(c.kind);
        EXPECT_DOUBLE_EQ(instrument.value->collect(), c.second) << static_cast<int>(c.kind);
    }
}

TEST_F(Instruments, IntegerMeanTruncatesEachDivision)
{
    Instrument<long> mean(MetricKind::mean_value);
    mean.value->value(1);
    mean.value->value(2);
    mean.value->value(4);
    // Dividing the whole sum once would give 7 / 3 = 2. The expected 3 comes from integer
    // divisions made value by value, so moving to a single final division would break this test.
    EXPECT_EQ(mean.value->collect(), 3);
    mean.value->value(10);
    EXPECT_EQ(mean.value->collect(), 10);  // the count restarted
}

TEST_F(Instruments, AggregationSaturates)
{
    constexpr long max = std::numeric_limits<long>::max();
    constexpr long min = std::numeric_limits<long>::min();
    Instrument<long> up(MetricKind::aggregation_value);
    up.value->value(max - 10);
    // The sum would pass the maximum by 10 and is held at the maximum instead. Signed overflow is
    // undefined in C++, so the limit has to be tested before the addition.
    up.value->value(20);
    EXPECT_EQ(up.value->collect(), max);
    EXPECT_EQ(log_.count_containing("Accumulated value has overflowed. Setting it to maximum possible value."), 1U);
    Instrument<long> down(MetricKind::aggregation_value);
    down.value->value(min + 10);
    down.value->value(-20);
    EXPECT_EQ(down.value->collect(), min);
    EXPECT_EQ(log_.count_containing("Accumulated value has underflowed. Setting it to minimum possible value."), 1U);
    Instrument<double> d(MetricKind::aggregation_value);
    d.value->value(std::numeric_limits<double>::max());
    // Without the limit this sum would be infinity.
    d.value->value(std::numeric_limits<double>::max());
    EXPECT_EQ(d.value->collect(), std::numeric_limits<double>::max());
}

TEST_F(Instruments, UnknownKindThrows)
{
    // 6 matches none of the six kinds named in the message.
    const std::string what = testsupport::failure_of([] { Instrument<long>(static_cast<MetricKind>(6)); });
    EXPECT_NE(what.find("found incorrect metric typeExpected values(counter, up_down_counter, minimum_value, "
                        "maximum_value, aggregation_value, mean_value)"),
              std::string::npos)
        << what;
}

TEST_F(Instruments, ValuesTakeTheFilterAndTheirTypeIntoAccount)
{
    MetricResource r;
    Ids allowed({RESIDENT_MEMORY, UDPV4_IN_PKTS_COUNT, UDPV4_IN_PKTS_MIN, 0, 0x12345});
    r.metric_filter.add_allowed(allowed.seq);
    // Five ids go in, but 0 and 0x12345 are not in the catalogue and are dropped, which leaves
    // three.
    EXPECT_EQ(r.metric_filter.allowed.size(), 3U);

    // The largest 64-bit unsigned value has all bits set and reads as -1 in the int64 instrument.
    // The 32-bit unsigned value below is widened without a sign and stays 4294967295. Resident
    // memory is an up-down counter, so each value replaces the one before.
    r.add_value(RESIDENT_MEMORY, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(r.int64_instruments.at(RESIDENT_MEMORY).value->collect(), -1);
    r.add_value(RESIDENT_MEMORY, std::uint32_t{0xFFFFFFFFu});
    EXPECT_EQ(r.int64_instruments.at(RESIDENT_MEMORY).value->collect(), 0xFFFFFFFFL);
    r.add_value(RESIDENT_MEMORY, std::int32_t{-2});
    EXPECT_EQ(r.int64_instruments.at(RESIDENT_MEMORY).value->collect(), -2);
    // 2.5 is exact in float and in double, so plain equality holds after the conversion.
    r.add_value(UDPV4_IN_PKTS_MIN, 2.5F);
    EXPECT_EQ(r.double_instruments.at(UDPV4_IN_PKTS_MIN).value->collect(), 2.5);

    // Not allowed: no instrument at all.
    r.add_value(APPLICATION_PRESENCE, std::int32_t{1});
    EXPECT_EQ(r.int64_instruments.count(APPLICATION_PRESENCE), 0U);
    // The logging level form is never filtered.
    r.add_value(LOGGING_LEVEL, DDS_Monitoring_SyslogVerbosity(6));
    EXPECT_EQ(r.int64_instruments.at(LOGGING_LEVEL).value->collect(), 6);
    // An allowed id outside the catalogue cannot be recorded.
    r.metric_filter.allowed.insert(0x12345);
    // The id was put straight into the set, past the catalogue check in `add_allowed`. It passes
    // the filter, and the strict catalogue look-up then throws.
    EXPECT_THROW(r.add_value(0x12345, std::int64_t{1}), std::out_of_range);
}

TEST_F(Instruments, FilterHoldsEachCatalogueIdOnce)
{
    MetricFilterManager filter;
    Ids first({APPLICATION_PRESENCE, 0});
    filter.add_allowed(first.seq);
    EXPECT_TRUE(filter.is_allowed(APPLICATION_PRESENCE));
    EXPECT_FALSE(filter.is_allowed(0));
    Ids second({APPLICATION_PRESENCE, RESIDENT_MEMORY, RESIDENT_MEMORY});
    filter.add_allowed(second.seq);
    // Ids repeated across calls or within one sequence are kept once, and the second call adds to
    // the first instead of replacing it.
    EXPECT_EQ(filter.allowed.size(), 2U);
}

TEST_F(Instruments, PresenceMetricsBypassTheFilter)
{
    struct Case {
        std::uint32_t class_id;
        std::uint32_t presence_id;  // 0: none
    };
    // The ids are written in decimal here; 93419337 is 0x5917749, the `APPLICATION_PRESENCE`
    // above. Publishers and subscribers are accepted classes without a presence metric.
    const Case cases[] = {
        {QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, 93419337},
        {QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID, 105087366},
        {QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, 171386377},
        {QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, 170318136},
        {QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, 250804080},
        {QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, 43374640},
        {QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID, 0},
        {QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID, 0},
    };
    for (const auto &c : cases) {
        MetricResource r;  // empty filter
        r.insert_presence_metric(c.class_id);
        // Inserting a presence metric also marks the resource ready for export; for a class
        // without one, the flag stays false and no instrument is made.
        EXPECT_EQ(r.export_ready, c.presence_id != 0) << c.class_id;
        if (c.presence_id != 0) {
            EXPECT_EQ(r.int64_instruments.at(c.presence_id).value->collect(), 1) << c.class_id;
        } else {
            EXPECT_TRUE(r.int64_instruments.empty());
        }
    }
    MetricResource r;
    // An unknown class id throws, unlike publisher and subscriber, which are known and simply add
    // nothing.
    const std::string what = testsupport::failure_of([&] { r.insert_presence_metric(42); });
    EXPECT_NE(what.find("found incorrect sample typeExpected values("), std::string::npos) << what;
}

TEST_F(Instruments, AddInt64MetricKeepsTheFirstInstrument)
{
    MetricResource r;
    Instrument<long> &first = r.add_int64_metric(RESIDENT_MEMORY, MetricKind::counter);
    // The second call returns the existing instrument and ignores the new kind, so a repeated add
    // cannot replace an instrument that already holds a value.
    Instrument<long> &second = r.add_int64_metric(RESIDENT_MEMORY, MetricKind::aggregation_value);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.kind, MetricKind::counter);
}

}  // namespace
