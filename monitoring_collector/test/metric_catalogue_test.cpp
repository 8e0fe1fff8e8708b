// The metric catalogue generated from the metric data file.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "qel/monitoring/collector/utils/Metric.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"

namespace {

using namespace qel::monitoring::collector::utils;

// Pins the generated catalogue through its singletons: `MonitorMapping`, which finds a metric by
// id, and one table per kind of entity. The tests compare sizes, flags, value types, selected
// records and name accessors with fixed numbers and strings, so a change to the metric data that
// touches them must be repeated here. They only read the shared instances, so they do not depend
// on their order. The last test checks that two threads asking for the map get the same object.
TEST(MetricCatalogue, HoldsEveryRecordWithFourteenFilterExempt)
{
    const auto &mapping = MonitorMapping::instance();
    EXPECT_EQ(mapping.map.size(), 117U);
    std::size_t exempt = 0;
    for (const auto &[id, metric] : mapping.map) {
        EXPECT_EQ(id, metric->id);
        exempt += metric->filter_exempt ? 1 : 0;
        // Minimum, maximum and mean are held as doubles; the remaining kinds, `aggregation_value`
        // among them, must be int64.
        const bool windowed = metric->kind == MetricKind::minimum_value || metric->kind == MetricKind::maximum_value ||
                              metric->kind == MetricKind::mean_value;
        EXPECT_EQ(metric->value_type, windowed ? MetricValueType::double_precision : MetricValueType::int64)
            << metric->name;
    }
    // Made up of the six presence metrics and the eight application records 3 to 10 checked below.
    EXPECT_EQ(exempt, 14U);
    // The six table sizes add up to the size of the map: 11 + 41 + 2 + 1 + 34 + 28 = 117. A new
    // record changes its table's number and the total.
    EXPECT_EQ(ApplicationMetrics::instance().metrics.size(), 11U);
    EXPECT_EQ(ParticipantMetrics::instance().metrics.size(), 41U);
    EXPECT_EQ(TopicMetrics::instance().metrics.size(), 2U);
    EXPECT_EQ(TypeMetrics::instance().metrics.size(), 1U);
    EXPECT_EQ(ReaderMetrics::instance().metrics.size(), 34U);
    EXPECT_EQ(WriterMetrics::instance().metrics.size(), 28U);
    // Record 0 of every table is its presence metric; the application's logging levels follow
    // the two memory metrics.
    for (const auto *table : {&ApplicationMetrics::instance().metrics, &ParticipantMetrics::instance().metrics,
                              &TopicMetrics::instance().metrics, &TypeMetrics::instance().metrics,
                              &ReaderMetrics::instance().metrics, &WriterMetrics::instance().metrics}) {
        EXPECT_TRUE(table->front().filter_exempt);
        EXPECT_EQ(table->front().kind, MetricKind::up_down_counter);
        EXPECT_NE(table->front().name.find("_presence"), std::string::npos);
    }
    // Record 0 is the presence metric and records 1 and 2 are the memory metrics, so 3 to 10 are
    // the rest of the 11 records.
    for (std::size_t i = 3; i <= 10; ++i) {
        EXPECT_TRUE(ApplicationMetrics::instance().metrics[i].filter_exempt) << i;
    }
}

TEST(MetricCatalogue, StrictLookUpOfAnUnknownIdRaisesOutOfRange)
{
    try {
        (void)MonitorMapping::instance().at(0);
        FAIL() << "no exception";
    } catch (const std::out_of_range &e) {
        // This is the text of libstdc++'s `std::map::at`, so the check is tied to that library and
        // to the map's own exception passing through unchanged.
        EXPECT_STREQ(e.what(), "_Map_base::at");
    }
    // `contains` answers for an unknown id without throwing.
    EXPECT_FALSE(MonitorMapping::instance().contains(0));
}

TEST(MetricCatalogue, Rows)
{
    struct Row {
        std::uint32_t id;
        const char *name;
        MetricKind kind;
        MetricValueType type;
    };
    const Row rows[] = {
        {0x899d1b5, "dds_domain_participant_udpv4_usage_in_net_pkts_period_ms", MetricKind::aggregation_value,
         MetricValueType::int64},
        {0x8f805a2, "dds_domain_participant_udpv4_usage_in_net_pkts_mean", MetricKind::mean_value,
         MetricValueType::double_precision},
        {0x5917749, "dds_application_presence", MetricKind::up_down_counter, MetricValueType::int64},
    };
    for (const auto &row : rows) {
        // An id that is gone from the catalogue makes `at` throw, which ends the test here instead
        // of reporting a mismatch.
        const Metric &m = MonitorMapping::instance().at(row.id);
        EXPECT_EQ(m.name, row.name);
        EXPECT_EQ(m.kind, row.kind) << row.name;
        EXPECT_EQ(m.value_type, row.type) << row.name;
    }
    // The ending of a name does not settle the kind: of the three names in "_total", two are
    // up-down counters and one is a counter.
    const struct {
        const char *name;
        MetricKind kind;
    } kinds[] = {
        {"dds_data_writer_reliable_cache_full_total", MetricKind::up_down_counter},
        {"dds_data_writer_reliable_cache_replaced_unack_samples_total", MetricKind::up_down_counter},
        {"dds_data_writer_reliable_cache_high_watermark_total", MetricKind::counter},
        {"dds_data_reader_liveliness_not_alive_count", MetricKind::up_down_counter},
    };
    for (const auto &k : kinds) {
        bool found = false;
        // The map is keyed by id, so a name has to be searched for. `found` is needed because a
        // missing name would otherwise compare nothing and pass.
        for (const auto &[id, metric] : MonitorMapping::instance().map) {
            if (metric->name == k.name) {
                found = true;
                EXPECT_EQ(metric->kind, k.kind) << k.name;
            }
        }
        EXPECT_TRUE(found) << k.name;
    }
}

TEST(MetricCatalogue, NameAndLabelAccessors)
{
    EXPECT_EQ(ReaderMetrics::cache_samples_peak_metric(), "dds_data_reader_cache_samples_peak");
    EXPECT_EQ(ApplicationMetrics::presence_metric(), "dds_application_presence");
    EXPECT_EQ(ApplicationMetrics::logging_forwarding_middleware_level(),
              "dds_application_logging_forwarding_middleware_level");
    // Compares addresses: the accessor must return a reference to one lasting string, not a new
    // string per call.
    EXPECT_EQ(&ApplicationMetrics::presence_metric(), &ApplicationMetrics::presence_metric());
    EXPECT_EQ(EntityMetrics::guid_label(), "guid");
    EXPECT_EQ(EntityMetrics::name_label(), "name");
    EXPECT_EQ(ApplicationMetrics::application_guid_label(), "application_guid");
    EXPECT_EQ(ParticipantMetrics::participant_guid_label(), "participant_guid");
    EXPECT_EQ(TopicMetrics::registered_type_name_label(), "registered_type_name");
}

TEST(MetricCatalogue, ConcurrentFirstCallsGetOneMap)
{
    // Each thread writes its own element and both are joined before the reads, so the array needs
    // no lock.
    const MonitorMapping *seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &MonitorMapping::instance(); });
    std::thread b([&] { seen[1] = &MonitorMapping::instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->map.size(), 117U);
}

}  // namespace
