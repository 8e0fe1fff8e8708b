// Sample support functions of the class mapping: create, copy, reset, reserve, destroy, print.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.hpp"
#include "vesk/core/log.h"

namespace {

using namespace QEL::Service;
using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

TEST(ServiceSampleSupport, CreateReservesBoundedStrings)
{
    // The strings must be empty and yet have room for 255 characters, so reading a text up to the
    // bound into them needs no new allocation.
    HostConfig *host = HostConfigPluginSupport_create_data();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->name().empty());
    EXPECT_GE(host->name().capacity(), 255u);
    EXPECT_GE(host->target().capacity(), 255u);
    HostConfigPluginSupport_destroy_data(host);

    // An alias's own create_data reserves nothing, bounded or not.
    BoundedString *alias = BoundedStringPluginSupport_create_data();
    ASSERT_NE(alias, nullptr);
    // A new std::string has a small capacity of its own, so the check is for less than the bound,
    // not for zero.
    EXPECT_LT(alias->capacity(), 255u);
    BoundedStringPluginSupport_destroy_data(alias);

    EntityConfig *config = EntityConfigPluginSupport_create_data();
    ASSERT_NE(config, nullptr);
    EXPECT_GE(config->resource_id().capacity(), 2048u);
    EXPECT_LT(config->configuration().capacity(), 2048u);  // unbounded: nothing reserved
    EntityConfigPluginSupport_destroy_data(config);
}

TEST(ServiceSampleSupport, EveryCreateFormOfCommandRequest)
{
    // The last two forms return an untyped pointer and need the cast; wrapping all four in one
    // signature lets the loop hold them to the same result.
    const std::function<CommandRequest *()> creators[] = {
        [] { return CommandRequestPluginSupport_create_data(); },
        [] { return CommandRequestPluginSupport_create_key(); },
        [] { return static_cast<CommandRequest *>(CommandRequestPluginSupport_create_dataI()); },
        [] { return static_cast<CommandRequest *>(CommandRequestPluginSupport_create_keyI()); },
    };
    for (const auto &create : creators) {
        CommandRequest *r = create();
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->application_name().has_value());
        EXPECT_GE(r->resource_identifier().capacity(), 2048u);
        // Equality looks at values, so the reserved capacity doesn't make the sample differ from a
        // default one.
        EXPECT_EQ(*r, CommandRequest());
        CommandRequestPluginSupport_destroy_data(r);
    }
    // A null sample must be accepted by every destroy form and do nothing.
    CommandRequestPluginSupport_destroy_dataI(nullptr);
    CommandRequestPluginSupport_destroy_keyI(nullptr);
    CommandRequestPluginSupport_destroy_key(nullptr);
    CommandRequestPluginSupport_destroy_data(nullptr);
}

TEST(ServiceSampleSupport, CopyFollowsTheOptionalRules)
{
    // The three optional members cover three cases, in order: set over set, absent over set, and
    // set over absent.
    NetworkPerformance src(StatisticVariable(StatisticMetrics(1, 2, 3, 4, 5, 6)), {}, StatisticVariable());
    NetworkPerformance dst(StatisticVariable(), StatisticVariable(StatisticMetrics(9, 9, 9, 9, 9, 9)), {});
    // Taken before the copy, so that the later comparison can tell an assignment into the existing
    // block from a new allocation.
    const StatisticVariable *kept = dst.samples_per_sec().get_ptr();
    EXPECT_TRUE(NetworkPerformancePluginSupport_copy_data(&dst, &src));
    EXPECT_FALSE(dst.bytes_per_sec().has_value());
    EXPECT_EQ(dst, src);
    EXPECT_EQ(dst.samples_per_sec().get_ptr(), kept);  // set over set: copied into the same block

    // Three threads onto none, then an absent sequence back.
    ThreadPoolPeriodic pool, none;
    pool.threads(std::vector<ThreadPeriodic>{ThreadPeriodic(1, StatisticVariable()), ThreadPeriodic(2, {}),
                                             ThreadPeriodic(3, {})});
    EXPECT_TRUE(ThreadPoolPeriodicPlugin_copy_sample(nullptr, &none, &pool));
    ASSERT_TRUE(none.threads().has_value());
    EXPECT_EQ(none.threads()->size(), 3u);
    EXPECT_EQ(none, pool);
    // Equal contents at different addresses: the copy owns its sequence and does not share the
    // source's.
    EXPECT_NE(none.threads().get_ptr(), pool.threads().get_ptr());
    const ThreadPoolPeriodic absent;
    EXPECT_TRUE(ThreadPoolPeriodicPluginSupport_copy_data(&none, &absent));
    EXPECT_FALSE(none.threads().has_value());

    std::string s = "abc", t;
    EXPECT_TRUE(XmlStringPlugin_copy_sample(nullptr, &t, &s));
    EXPECT_EQ(t, "abc");
    // A null destination is reported as false.
    EXPECT_FALSE(XmlStringPluginSupport_copy_data(nullptr, &s));
}

TEST(ServiceSampleSupport, ResetKeepsCapacityAndReleasesOptionals)
{
    EntityConfig config("/r", "<x/>");
    dds::topic::topic_type_support<EntityConfig>::allocate_sample(config, -5, 123456);  // integers ignored
    EXPECT_GE(config.resource_id().capacity(), 2048u);
    EXPECT_LT(config.configuration().capacity(), 2048u);
    dds::topic::topic_type_support<EntityConfig>::reset_sample(config);
    EXPECT_TRUE(config.resource_id().empty());
    // Reset empties the text but keeps its memory, so a sample can be used again without reserving
    // anew.
    EXPECT_GE(config.resource_id().capacity(), 2048u);
    EXPECT_EQ(config, EntityConfig());

    CommandRequest request(3, std::string("app"), CommandActionKind::DELETE_ACTION, "/x", "body",
                           std::vector<uint8_t>(100, 7));
    // Members are treated by kind: the optional name is released, the enumeration goes back to
    // CREATE_ACTION, and the 100 octets are dropped while their memory stays.
    dds::topic::topic_type_support<CommandRequest>::reset_sample(request);
    EXPECT_FALSE(request.application_name().has_value());
    EXPECT_EQ(request.action(), CommandActionKind::CREATE_ACTION);
    EXPECT_TRUE(request.octet_body().empty());
    EXPECT_GE(request.octet_body().capacity(), 100u);
    EXPECT_EQ(request, CommandRequest());

    HostPeriodic host(StatisticVariable(StatisticMetrics(1, 1, 1, 1, 1, 1)), {}, {}, 5);
    dds::topic::topic_type_support<HostPeriodic>::reset_sample(host);
    EXPECT_EQ(host, HostPeriodic());

    ThreadPoolPeriodic pool;
    pool.threads(std::vector<ThreadPeriodic>(2));
    dds::topic::topic_type_support<ThreadPoolPeriodic>::reset_sample(pool);
    // An optional sequence becomes absent, which is different from present with no elements.
    EXPECT_FALSE(pool.threads().has_value());

    KeyedResource keyed;
    keyed.object_guid().value().fill(9);
    dds::topic::topic_type_support<KeyedResource>::reset_sample(keyed);
    EXPECT_EQ(keyed, KeyedResource());
}

// Collects what the log output receives while alive.
class LogCapture {
public:
    LogCapture()
    {
        // The write callback is a plain function pointer and can't capture, so it finds its object
        // through device_data. The logger is also given the address of device_, so the object has
        // to stay where it is while installed.
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m) {
            static_cast<LogCapture *>(d->device_data)->text_ += m->text;
        };
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }
    // Takes the device away before its memory goes; otherwise the logger would be left with a
    // pointer to a destroyed object.
    ~LogCapture() { VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr); }
    const std::string &text() const { return text_; }

private:
    VESK_Config_LoggerDevice device_{};
    std::string text_;
};

TEST(ServiceSampleSupport, EnumerationPrintData)
{
    struct Case {
        const char *what;
        std::function<void()> print;
        std::string indentation;  // standard output
        std::string lines;        // the log output
    };
    const EntityStateKind running = EntityStateKind::RUNNING;
    // The output is split: spaces go to standard output and text to the log. The widths fit three
    // spaces a level with the value one level below its description: 0 + 3 = 3 at level 0, and 3 +
    // 6 = 9 at level 1.
    const Case cases[] = {
        {"no value", [] { EntityStateKindPluginSupport_print_data(nullptr, "state", 0); }, "   ", "state:\nNULL\n"},
        {"value, indented",
         [&] { EntityStateKindPluginSupport_print_data(&running, "state", 1); }, "         ",
         "state:\nEntityStateKind: 5\n"},
        {"no description", [&] { EntityStateKindPluginSupport_print_data(&running, nullptr, 0); }, "   ",
         "EntityStateKind: 5\n"},
    };
    for (const auto &c : cases) {
        std::string lines;
        testing::internal::CaptureStdout();
        {
            // The inner scope removes the log device before the assertions run, so lines is copied
            // out while the capture still exists.
            LogCapture log;
            c.print();
            // Pushes buffered spaces out to the captured stream before it is read.
            std::fflush(stdout);
            lines = log.text();
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.indentation) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

} // namespace
