// The monitoring adapter driven through the adapter tables as the engine drives it: property
// rules, and an INPUT connection receiving the samples of a monitored program in another process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "testsupport/testsupport.h"

namespace {

using qel::monitoring::collector::adapters::MonitoringAdapter;
using qel::monitoring::collector::adapters::MonitoringForwarderHolder;
using qel::routing::PropertySet;

using testsupport::failure_of;

TEST(MonitoringAdapterProperties, ModeAndDomainIdRules)
{
    const std::string mode = MonitoringAdapter::MODE_PROPERTY;
    EXPECT_TRUE(MonitoringAdapter::is_input_mode({{mode, "input"}}));
    EXPECT_FALSE(MonitoringAdapter::is_input_mode({{mode, "Output"}}));
    EXPECT_NE(failure_of([&] { MonitoringAdapter::is_input_mode({{mode, "INPUT "}}); })
                      .find("Invalid value provided for property: 'qel.monitoring.collector.mode'"),
              std::string::npos);
    EXPECT_NE(failure_of([&] { MonitoringAdapter::is_input_mode({}); })
                      .find("Required property not provided: 'qel.monitoring.collector.mode'"),
              std::string::npos);

    const MonitoringAdapter adapter(10, true, {});
    const std::string id = MonitoringAdapter::DOMAIN_ID_PROPERTY;
    struct Case {
        const char *value;  // null: property absent
        const char *expected;
    };
    const Case cases[] = {
            {nullptr, "12"},
            {" 7x", "17"},
            {"x7", "stoi"},
            {"", "stoi"},
            {"99999999999", "stoi"},
            {"-1", "Invalid negative value for Domain ID property"},
    };
    for (const Case &c : cases) {
        PropertySet properties;
        if (c.value != nullptr) properties[id] = c.value;
        std::string result;
        try {
            result = std::to_string(adapter.domain_id(properties));
        } catch (const std::exception &e) {
            result = e.what();
        }
        EXPECT_NE(result.find(c.expected), std::string::npos) << (c.value ? c.value : "(absent)") << ": " << result;
    }
}

struct CountingHolder : MonitoringForwarderHolder {
    QEL_MonitoringForwarder *held = nullptr;
    int given = 0;
    int released = 0;
    void monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override
    {
        held = forwarder;
        ++given;
    }
    void release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder) override
    {
        EXPECT_EQ(forwarder, held);
        held = nullptr;
        ++released;
    }
};

QEL_RoutingServiceEnvironment *fresh(QEL_RoutingServiceEnvironment &env)
{
    std::memset(&env, 0, sizeof env);
    return &env;
}

// The adapter's tables, an INPUT connection on a fresh domain and a monitored program on it.
class MonitoringAdapterInput : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        domain_ = testsupport::next_domain_id();
        table_ = qel::routing::adapter::detail::make_adapter_plugin_table(
                new MonitoringAdapter(0, logs_wanted(), {&holder_}));
    }
    void TearDown() override
    {
        if (connection_ != nullptr) {
            table_->delete_connection(table_->user_object, connection_, fresh(env_));
            EXPECT_EQ(holder_.released, 1);
        }
        table_->delete_plugin(table_, fresh(env_));
    }
    virtual bool logs_wanted() const { return true; }
    void connect()
    {
        const std::string domain = std::to_string(domain_);
        QEL_RoutingServiceNameValue pairs[] = {
                {const_cast<char *>(MonitoringAdapter::MODE_PROPERTY), const_cast<char *>("INPUT")},
                {const_cast<char *>(MonitoringAdapter::DOMAIN_ID_PROPERTY), const_cast<char *>(domain.c_str())}};
        QEL_RoutingServiceProperties properties{pairs, 2, DDS_BOOLEAN_FALSE};
        connection_ = table_->create_connection(table_->user_object, "app", "group", nullptr, nullptr, nullptr, 0,
                                                &properties, fresh(env_));
    }
    QEL_RoutingServiceStreamReaderExt *reader(const char *stream)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(stream);
        info.type_info.type_name = const_cast<char *>(stream);
        QEL_RoutingServiceStreamReaderListenerExt listener{this, [](QEL_RoutingServiceStreamReaderExt *r, void *data) {
                                                               EXPECT_NE(r, nullptr);
                                                               ++static_cast<MonitoringAdapterInput *>(data)->wakeups_;
                                                           }};
        return connection_->create_stream_reader(connection_->user_object, nullptr, &info, nullptr, &listener,
                                                 fresh(env_));
    }
    // Takes once; returns the number of samples that hold data, checking each has its info.
    int take_valid(QEL_RoutingServiceStreamReaderExt *r)
    {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        r->take(r->user_object, &samples, &infos, &count, fresh(env_));
        EXPECT_EQ(env_.error_kind, 0) << env_.error_message;
        int valid = 0;
        for (int i = 0; i < count; ++i) {
            const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
            if (info->valid_data) {
                EXPECT_NE(samples[i], nullptr);
                ++valid;
            }
        }
        r->return_loan(r->user_object, samples, infos, count, fresh(env_));
        EXPECT_EQ(env_.error_kind, 0) << env_.error_message;
        return valid;
    }
#ifdef QELMONITORING_APP
    std::string app_command()
    {
        const int app_domain = testsupport::next_domain_id();
        return std::string(QELMONITORING_APP) + " " + std::to_string(domain_) + " " + std::to_string(app_domain) + " " +
               testsupport::unique_topic_name("Mon") + " " + tmp_.path().string();
    }
#endif
    void signal(const char *name) { std::ofstream(tmp_.file(name)) << "x"; }

    int domain_ = 0;
    CountingHolder holder_;
    QEL_RoutingServiceAdapterPluginExt *table_ = nullptr;
    QEL_RoutingServiceConnectionExt *connection_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    std::atomic<int> wakeups_{0};
};

#ifdef QELMONITORING_APP
TEST_F(MonitoringAdapterInput, ReceivesEventPeriodicAndLogSamplesOfAProgramInAnotherProcess)
{
    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    EXPECT_EQ(holder_.given, 1);
    EXPECT_NE(holder_.held, nullptr);

    auto *events = reader(QEL_MONITORING_EVENT_TOPIC_NAME);
    auto *periodic = reader(QEL_MONITORING_PERIODIC_TOPIC_NAME);
    auto *logs = reader(QEL_MONITORING_LOGGING_TOPIC_NAME);
    ASSERT_TRUE(events && periodic && logs) << env_.error_message;
    EXPECT_EQ(reader("SomeOtherTopic"), nullptr);
    EXPECT_NE(std::string(env_.error_message).find("Unsupported topic for create_stream_reader() operation; topic name = SomeOtherTopic"),
              std::string::npos)
            << env_.error_message;
    EXPECT_EQ(take_valid(events), 0);  // nothing yet: an empty loan comes and goes

    {
        testsupport::ChildProcess app(app_command());
        ASSERT_TRUE(app.started());
        ASSERT_EQ(app.line(), "READY 100");
        int event_count = 0, periodic_count = 0, log_count = 0;
        EXPECT_TRUE(testsupport::wait_until([&] {
            event_count += take_valid(events);
            periodic_count += take_valid(periodic);
            log_count += take_valid(logs);
            return event_count >= 8 && periodic_count > 0 && log_count > 0;
        }, 60000)) << event_count << " events, " << periodic_count << " periodic, " << log_count << " logs";
        EXPECT_GT(wakeups_.load(), 0);
        signal("delete-writer");
        EXPECT_EQ(app.line(), "DELETED");
        signal("exit");
        EXPECT_EQ(app.finish(), 0);
    }
    for (auto *r : {events, periodic, logs}) {
        connection_->delete_stream_reader(connection_->user_object, r, fresh(env_));
    }
}

#endif

class MonitoringAdapterInputWithoutLogs : public MonitoringAdapterInput {
protected:
    bool logs_wanted() const override { return false; }
};

TEST_F(MonitoringAdapterInputWithoutLogs, TheLoggingStreamIsDisabled)
{
    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    EXPECT_EQ(reader(QEL_MONITORING_LOGGING_TOPIC_NAME), nullptr);
    EXPECT_NE(std::string(env_.error_message)
                      .find("Disabled topic for create_stream_reader() operation; topic name = DCPSLoggingStatusMonitoring"),
              std::string::npos)
            << env_.error_message;
    auto *events = reader(QEL_MONITORING_EVENT_TOPIC_NAME);
    ASSERT_NE(events, nullptr);
    connection_->delete_stream_reader(connection_->user_object, events, fresh(env_));
}

}  // namespace
