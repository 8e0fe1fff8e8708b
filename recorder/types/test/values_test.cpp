// Value classes of the shared service types: text form, equality and swap.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "ServiceAdmin.hpp"
#include "ServiceCommon.hpp"

namespace {

using namespace QEL::Service;
using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

// Each call prints into a fresh stream, so flags or precision changed by one value cannot affect
// the next.
template <typename T>
std::string text(const T &value)
{
    std::ostringstream o;
    o << value;
    return o.str();
}

StatisticVariable metrics(uint64_t period, int64_t count, float mean, float minimum, float maximum, float std_dev)
{
    return StatisticVariable(StatisticMetrics(period, count, mean, minimum, maximum, std_dev));
}

// Thread ids start at 1 and each thread's CPU usage is left absent.
ThreadPoolPeriodic pool_of(size_t count)
{
    ThreadPoolPeriodic pool;
    // Assigning an empty sequence makes the optional present. A count of 0 therefore prints as
    // "{}" and not as "null", and the push_back below has a sequence to work on.
    pool.threads(std::vector<ThreadPeriodic>());
    for (size_t i = 0; i < count; i++) pool.threads()->push_back(ThreadPeriodic(i + 1, {}));
    return pool;
}

struct TextCase {
    const char *what;
    std::function<std::string()> print;
    std::string expected;
};

TEST(ServiceValueText, ExactForms)
{
    // The expected texts are exact: an enumerator is followed by a space even before a bracket, a
    // value outside its enumeration prints as nothing, an absent optional prints as null, and a
    // present empty string leaves nothing after its colon.
    const TextCase cases[] = {
        {"command request",
         [] {
             // The {} stands for an absent application name. The octets 0x41 and 0x42 come out as
             // the characters A and B, not as numbers.
             return text(CommandRequest(7, {}, CommandActionKind::GET_ACTION, "/services/s1", "", {0x41, 0x42}));
         },
         "[instance_id: 7, application_name: null, action: CommandActionKind::GET_ACTION , resource_identifier: "
         "/services/s1, string_body: , octet_body: {A, B}]"},
        {"host periodic with one statistic",
         [] { return text(HostPeriodic(metrics(1000, 5, 12.5f, 10, 15, 1.25f), {}, {}, 3600)); },
         "[cpu_usage_percentage: [publication_period_metrics: [period_ms: 1000, count: 5, mean: 12.5, minimum: 10, "
         "maximum: 15, std_dev: 1.25]], free_memory_kb: null, free_swap_memory_kb: null, uptime_sec: 3600]"},
        {"float needing nine digits", [] { return text(StatisticMetrics(0, 0, 0.1f, 0, 0, 0)); },
         "[period_ms: 0, count: 0, mean: 0.100000001, minimum: 0, maximum: 0, std_dev: 0]"},
        {"thread pool without threads", [] { return text(ThreadPoolPeriodic()); }, "[threads: null]"},
        {"thread pool with no thread", [] { return text(pool_of(0)); }, "[threads: {}]"},
        {"thread pool with two threads", [] { return text(pool_of(2)); },
         "[threads: {[id: 1, cpu_usage_percentage: null], [id: 2, cpu_usage_percentage: null]}]"},
        {"default command reply", [] { return text(CommandReply()); },
         "[retcode: CommandReplyRetcode::OK_RETCODE , native_retcode: 0, string_body: , octet_body: {}]"},
        {"builtin topic key", [] { return text(BuiltinTopicKey({1, 2, 3, 4})); }, "[value: {1, 2, 3, 4}]"},
        {"default entity state", [] { return text(EntityState()); }, "[state: EntityStateKind::INVALID ]"},
        {"entity state outside the enumeration", [] { return text(EntityState(static_cast<EntityStateKind>(7))); },
         "[state: ]"},
        {"resource kind", [] { return text(ResourceKind::TORV_SERVICE); }, "ResourceKind::TORV_SERVICE "},
        {"present empty application name",
         [] { return text(CommandRequest(1, std::string(), CommandActionKind::CREATE_ACTION, "", "", {})); },
         "[instance_id: 1, application_name: , action: CommandActionKind::CREATE_ACTION , resource_identifier: , "
         "string_body: , octet_body: {}]"},
        {"unsigned and signed extremes", [] { return text(HostConfig("h", 4294967295u, -1, INT64_MIN, "t")); },
         "[name: h, id: 4294967295, total_memory_kb: -1, total_swap_memory_kb: -9223372036854775808, target: t]"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.print(), c.expected) << c.what;
}

TEST(ServiceValueText, GuidOctetsAreRawCharacters)
{
    std::string zeros;
    // The separator goes before each octet but the first. The zero octet is built with an explicit
    // length, since a string literal would end at it.
    for (int i = 0; i < 16; i++) zeros += std::string(i ? ", " : "") + std::string(1, '\0');
    EXPECT_EQ(text(KeyedResource()),
              "[object_guid: [value: {" + zeros + "}], owner_guid: [value: {" + zeros + "}]]");
}

TEST(ServiceValueText, StreamStateAfterPrinting)
{
    std::ostringstream o;
    // Sets flags that differ from a new stream's, so that a printer which reset them to the
    // defaults would be noticed.
    o << std::hex << std::showbase;
    const auto flags = o.flags();
    o.precision(3);
    o << HostPeriodic();  // no float written: precision left alone
    EXPECT_EQ(o.precision(), 3);
    o << StatisticMetrics(16, 16, 1.5f, 0, 0, 0);
    // Writing a float raises the precision to nine digits, enough to tell any two floats apart,
    // and leaves it there. The 3 set above is not restored.
    EXPECT_EQ(o.precision(), 9);
    EXPECT_EQ(o.flags(), flags);
    // Integers follow the stream's own format (the printer does not reset it).
    EXPECT_NE(o.str().find("period_ms: 0x10"), std::string::npos) << o.str();
}

// A stream whose buffer throws while an enumeration is written: the flags come back anyway.
TEST(ServiceValueText, FlagsRestoredWhenAnExceptionPasses)
{
    // The buffer never sets up a put area, so the first character written already goes to overflow
    // and throws.
    struct ThrowingBuffer : std::streambuf {
        int_type overflow(int_type) override { throw std::runtime_error("disk full"); }
    } buffer;
    std::ostream o(&buffer);
    // Without badbit in this mask the stream would catch the buffer's exception and merely set its
    // state; with it, the exception is passed on to the caller.
    o.exceptions(std::ios::badbit);
    o << std::hex;
    const auto flags = o.flags();
    EXPECT_ANY_THROW(o << CommandReply());
    EXPECT_EQ(o.flags(), flags);
}

struct EqualityCase {
    const char *what;
    std::function<bool()> equal;
    bool expected;
};

TEST(ServiceValueEquality, Table)
{
    // Builds metrics that differ in the mean alone, so a row's result depends on the float
    // comparison.
    auto mean = [](float m) { return StatisticMetrics(1, 1, m, 0, 0, 0); };
    // Near 0.5 the first pair lies about 1.2e-7 apart and counts as equal, while the second, about
    // 1.0e-6 apart, does not. At 1000 the gap is about 1.2e-4, which is too much although it is
    // relatively as small as the first. Every ordered comparison with NaN is false, so a check for
    // a difference above the tolerance finds none.
    const EqualityCase cases[] = {
        {"means within epsilon", [&] { return mean(0.5f) == mean(0.5000001f); }, true},
        {"means beyond epsilon", [&] { return mean(0.5f) == mean(0.500001f); }, false},
        {"tolerance is absolute", [&] { return mean(1000.0f) == mean(1000.0001f); }, false},
        {"not a number counts as equal", [&] { return mean(0.0f) == mean(std::numeric_limits<float>::quiet_NaN()); },
         true},
        {"count one apart", [] { return StatisticMetrics(1, 1, 0, 0, 0, 0) == StatisticMetrics(1, 2, 0, 0, 0, 0); },
         false},
        {"absent against set free memory",
         [] { return HostPeriodic({}, {}, {}, 1) == HostPeriodic({}, StatisticVariable(), {}, 1); }, false},
        {"both absent", [] { return HostPeriodic({}, {}, {}, 1) == HostPeriodic({}, {}, {}, 1); }, true},
        {"absent against empty application name",
         [] {
             // An absent name and a present empty one are different values, just as they are in
             // the text form.
             return CommandRequest(1, {}, CommandActionKind::CREATE_ACTION, "", "", {}) ==
                    CommandRequest(1, std::string(), CommandActionKind::CREATE_ACTION, "", "", {});
         },
         false},
        {"no threads against empty threads", [] { return ThreadPoolPeriodic() == pool_of(0); }, false},
        {"default keyed resources", [] { return KeyedResource() == KeyedResource(); }, true},
        {"octet bodies of different length",
         [] { return CommandReply({}, 0, "", {1}) == CommandReply({}, 0, "", {1, 0}); }, false},
    };
    for (const auto &c : cases) EXPECT_EQ(c.equal(), c.expected) << c.what;
    // != is the exact negation of ==.
    EXPECT_TRUE(mean(0.5f) != mean(0.500001f));
    EXPECT_FALSE(mean(0.5f) != mean(0.5000001f));
}

TEST(ServiceValueSwap, HostPeriodicExchangesTheHeldBlocks)
{
    // Each optional is present in exactly one of the two objects, so the swap has to move both
    // presence and absence.
    HostPeriodic a(metrics(1, 1, 1, 1, 1, 1), {}, metrics(3, 3, 3, 3, 3, 3), 10);
    HostPeriodic b({}, metrics(2, 2, 2, 2, 2, 2), {}, 20);
    // Copies taken before the swap serve as the expected values, because a and b themselves
    // change.
    const HostPeriodic a0 = a, b0 = b;
    // The addresses of the held values are noted as well, since equality alone could not tell a
    // moved block from a copied one.
    const StatisticVariable *a_cpu = a.cpu_usage_percentage().get_ptr();
    const StatisticVariable *b_free = b.free_memory_kb().get_ptr();
    swap(a, b);
    EXPECT_EQ(a, b0);
    EXPECT_EQ(b, a0);
    // The blocks moved, nothing was copied.
    EXPECT_EQ(b.cpu_usage_percentage().get_ptr(), a_cpu);
    EXPECT_EQ(a.free_memory_kb().get_ptr(), b_free);
    // The member function must do the same as the free one: a second exchange brings back the
    // starting values.
    a.swap(b);
    EXPECT_EQ(a, a0);
}

TEST(ServiceValueAccess, AbsentOptionalValueFails)
{
    // A default request has no application name, so asking for its value must throw.
    const CommandRequest request;
    try {
        (void)request.application_name().value();
        // Reached only if value() returned. An exception of another type passes the handler below
        // and is reported by the test framework as a failure.
        FAIL() << "no exception";
    } catch (const dds::core::PreconditionNotMetError &e) {
        EXPECT_STREQ(e.what(), "uninitialized optional value");
    }
}

} // namespace
