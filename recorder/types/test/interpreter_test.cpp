// The generated type codes drive the platform's interpreter over the classes: their member tables
// and accessors are what it reads and writes. Values survive a round trip through CDR, and the
// bytes equal those of the procedural mapping.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "GeneratorCoveragePlugin.hpp"
#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.h"
#include "ServiceCommonPlugin.hpp"

namespace {

using namespace QEL::Service;
using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

template <typename T>
T round_trip(const T &value)
{
    std::vector<char> bytes;
    dds::topic::topic_type_support<T>::to_cdr_buffer(bytes, value);
    T back;
    dds::topic::topic_type_support<T>::from_cdr_buffer(back, bytes);
    return back;
}

StatisticVariable metrics(float mean) { return StatisticVariable(StatisticMetrics(1000, 5, mean, 10, 15, 1.25f)); }

TEST(ServiceTypesInterpreter, RoundTrips)
{
    const CommandRequest request(7, std::string("app"), CommandActionKind::GET_ACTION, "/services/s1", "body",
                                 {0x41, 0x00, 0x42});
    EXPECT_EQ(round_trip(request), request);
    const CommandRequest bare(8, {}, CommandActionKind::DELETE_ACTION, "", "", {});
    EXPECT_EQ(round_trip(bare), bare);

    const HostPeriodic host(metrics(12.5f), {}, metrics(3), 3600);
    EXPECT_EQ(round_trip(host), host);

    ThreadPoolPeriodic pool;
    pool.threads(std::vector<ThreadPeriodic>{ThreadPeriodic(1, metrics(1)), ThreadPeriodic(2, {})});
    EXPECT_EQ(round_trip(pool), pool);
    EXPECT_EQ(round_trip(ThreadPoolPeriodic()), ThreadPoolPeriodic());

    KeyedResource keyed;
    keyed.object_guid().value().fill(0xAB);
    keyed.owner_guid().value()[15] = 1;
    EXPECT_EQ(round_trip(keyed), keyed);

    const HostConfig config("host", 3, 1 << 20, -1, "x86_64");
    EXPECT_EQ(round_trip(config), config);
    EXPECT_EQ(round_trip(BuiltinTopicKey({1, 2, 3, 4})), BuiltinTopicKey({1, 2, 3, 4}));
}

// The constructs the service types do not use: bases, value types, arrays of strings and
// classes, sequences of bounded strings, optional numbers, strings and sequences.
TEST(ServiceTypesInterpreter, GeneratorCoverageRoundTrips)
{
    GenCov::Outer outer(42, GenCov::Inner(1, "in"), std::vector<GenCov::Inner>{GenCov::Inner(2, "a")}, 7,
                        std::string("text"), {"n1", "n2"}, {GenCov::Inner(3, "b"), GenCov::Inner(4, "c")},
                        {"abcd", ""}, {GenCov::Inner(5, "d")}, Monitoring::ResourceKindIndex::TORV_INDEX,
                        {Monitoring::ResourceKindIndex::ROUTING_INDEX, Monitoring::ResourceKindIndex::DDS_INDEX},
                        {GenCov::Inner(6, "e")}, 2.5, true, 1ULL << 40);
    EXPECT_EQ(round_trip(outer), outer);
    EXPECT_EQ(round_trip(GenCov::Outer()), GenCov::Outer());
    // Value types compile and compare, but the platform's interpreter has no class binding of
    // value types yet; a derived class writes its base part first, in the base's brackets.
    const GenCov::Derived derived(9, GenCov::Inner(1, "x"), "label");
    std::ostringstream text;
    text << derived;
    EXPECT_EQ(text.str(), "[[id: 9]extra: [a: 1, s: x], label: label]");
    EXPECT_NE(derived, GenCov::Derived(8, GenCov::Inner(1, "x"), "label"));
    EXPECT_EQ(GenCov::Derived(derived), derived);

    // Reset and default construction agree, also for arrays of an enumeration starting at 1.
    dds::topic::topic_type_support<GenCov::Outer>::reset_sample(outer);
    EXPECT_EQ(outer, GenCov::Outer());
    EXPECT_EQ(outer.idx_array()[1], Monitoring::ResourceKindIndex::DDS_INDEX);
}

TEST(ServiceTypesInterpreter, BytesEqualTheProceduralMapping)
{
    const HostPeriodic host(metrics(12.5f), {}, metrics(0.1f), 3600);
    std::vector<char> ours;
    dds::topic::topic_type_support<HostPeriodic>::to_cdr_buffer(ours, host);

    QEL_Service_Monitoring_StatisticVariable cpu{}, swap{};
    cpu.publication_period_metrics = {1000, 5, 12.5f, 10, 15, 1.25f};
    swap.publication_period_metrics = {1000, 5, 0.1f, 10, 15, 1.25f};
    QEL_Service_Monitoring_HostPeriodic c{};
    c.cpu_usage_percentage = &cpu;
    c.free_swap_memory_kb = &swap;
    c.uptime_sec = 3600;
    DDS_UnsignedLong size = 0;
    ASSERT_TRUE(QEL_Service_Monitoring_HostPeriodicPlugin_serialize_to_cdr_buffer(nullptr, &size, &c));
    std::vector<char> theirs(size);
    ASSERT_TRUE(QEL_Service_Monitoring_HostPeriodicPlugin_serialize_to_cdr_buffer(theirs.data(), &size, &c));
    theirs.resize(size);
    EXPECT_EQ(ours, theirs);
}

} // namespace
