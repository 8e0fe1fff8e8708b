// The monitoring adapter driven through the adapter tables as the engine drives it: property
// rules, and an INPUT connection receiving the samples of a monitored program in another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "collectortest/monitoring_listener.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "testsupport/testsupport.h"

namespace {

using qel::monitoring::collector::adapters::MatchWait;
using qel::monitoring::collector::adapters::MonitoringAdapter;
using qel::monitoring::collector::adapters::MonitoringForwarderHolder;
using qel::monitoring::collector::adapters::OutputMonitoringConnection;
using qel::monitoring::collector::adapters::TakePacer;
using qel::routing::PropertySet;

using testsupport::failure_of;

// The rule under test is that a take begins at the later of the time asked for and the last take
// plus the interval, but the second part counts only if that last take returned samples. With an
// interval of 200, asking at 50 after samples gives 200, while asking at 5000 gives 5000.
TEST(TakePacer, DelaysOnlyATakeSoonAfterOneThatReturnedSamples)
{
    using std::chrono::microseconds;
    struct Case {
        const char *name;
        int interval_us;
        int previous;  // -1: no take before; 0: an empty take; 1: a take with samples, at time 0
        int asked_us;  // when the take is asked for
        int begins_us;
    };
    const Case cases[] = {
            {"first take", 200, -1, 0, 0},
            {"soon after samples", 200, 1, 50, 200},
            {"right after samples", 200, 1, 0, 200},
            {"interval passed", 200, 1, 200, 200},
            {"long after samples", 200, 1, 5000, 5000},
            {"soon after an empty take", 200, 0, 50, 50},
            {"no interval", 0, 1, 0, 0},
    };
    // All instants are offsets from this single reading and are passed in as arguments, so the
    // test needs no sleep and can compare times exactly.
    const TakePacer::Clock::time_point t0 = TakePacer::Clock::now();
    for (const Case &c : cases) {
        TakePacer pacer(microseconds(c.interval_us));
        // A value of -1 skips this call, so the new pacer has no take on record. That is a
        // different state from 0, which records an empty take.
        if (c.previous >= 0) pacer.taken(t0, c.previous == 1);
        EXPECT_EQ(pacer.start(t0 + microseconds(c.asked_us)) - t0, microseconds(c.begins_us)) << c.name;
    }
    // An empty take ends a busy spell: the next take begins at once.
    TakePacer pacer(microseconds(200));
    pacer.taken(t0, true);
    // This later, empty take replaces the one with samples. If it still counted as busy, the take
    // asked for at 250 would be held until 400, which is 200 + 200; it begins at 250 instead.
    pacer.taken(t0 + microseconds(200), false);
    EXPECT_EQ(pacer.start(t0 + microseconds(250)) - t0, microseconds(250));
}

TEST(MonitoringAdapterProperties, ModeAndDomainIdRules)
{
    const std::string mode = MonitoringAdapter::MODE_PROPERTY;
    // The mode is matched without regard to case, so "input" and "Output" are both accepted, but
    // it is not trimmed: the trailing space in "INPUT " makes the value invalid. A missing
    // property is an error of its own, not a default mode.
    EXPECT_TRUE(MonitoringAdapter::is_input_mode({{mode, "input"}}));
    EXPECT_FALSE(MonitoringAdapter::is_input_mode({{mode, "Output"}}));
    EXPECT_NE(failure_of([&] { MonitoringAdapter::is_input_mode({{mode, "INPUT "}}); })
                      .find("Invalid value provided for property: 'qel.monitoring.collector.mode'"),
              std::string::npos);
    EXPECT_NE(failure_of([&] { MonitoringAdapter::is_input_mode({}); })
                      .find("Required property not provided: 'qel.monitoring.collector.mode'"),
              std::string::npos);

    // The first argument, 10, is added to the domain id from the property: " 7x" gives 7 + 10 =
    // 17. With no property the result is 12, so the default before the addition is 2.
    const MonitoringAdapter adapter(10, true, {});
    const std::string id = MonitoringAdapter::DOMAIN_ID_PROPERTY;
    struct Case {
        const char *value;  // null: property absent
        const char *expected;
    };
    // Parsing follows std::stoi: leading blanks are skipped and text after the digits is ignored,
    // while no digits or a value too large for an int throws. The negative check applies to the
    // property's own value: -1 is refused even though 10 - 1 would be a usable 9.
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
        // Absent and empty are different cases: a missing property falls back to the default,
        // whereas an empty string is parsed and fails.
        if (c.value != nullptr) properties[id] = c.value;
        std::string result;
        try {
            result = std::to_string(adapter.domain_id(properties));
        } catch (const std::exception &e) {
            // The error text takes the place of the number, so a single table can hold both the
            // rows that succeed and the rows that throw.
            result = e.what();
        }
        EXPECT_NE(result.find(c.expected), std::string::npos) << (c.value ? c.value : "(absent)") << ": " << result;
    }
}

// Receives the forwarder when an INPUT connection is made and loses it when that connection goes.
// The pointer is borrowed: tests use it to query the forwarder, and it is null outside that span.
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

// Clears the environment and returns its address, so it can stand as the last argument of a table
// call. Afterwards env_ describes that one call, which means an error must be read before the next
// call that passes fresh(env_).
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
        MatchWait wait;
        // The replacement pause counts and returns at once. A wait for a reader therefore runs
        // through its polls without taking real time, and pauses_ tells how many there were.
        wait.pause = [this](std::chrono::milliseconds) { ++pauses_; };
        // The adapter gets 0 as its first argument, so the domain in the connection's property is
        // used as it is. It also keeps a pointer to holder_, a fixture member that is still alive
        // when TearDown deletes the plugin.
        table_ = qel::routing::adapter::detail::make_adapter_plugin_table(
                new MonitoringAdapter(0, logs_wanted(), {&holder_}, nullptr, wait));
    }
    // The connection goes before the plugin, because delete_connection is reached through the
    // plugin's table. A test that deletes the INPUT connection itself must set connection_ to
    // null, or it would be deleted twice here.
    void TearDown() override
    {
        if (connection_ != nullptr) {
            table_->delete_connection(table_->user_object, connection_, fresh(env_));
            EXPECT_EQ(holder_.released, 1);
        }
        table_->delete_plugin(table_, fresh(env_));
    }
    // Called from SetUp rather than from a constructor, so an override in a derived fixture takes
    // effect before the adapter is built.
    virtual bool logs_wanted() const { return true; }
    // Creates a connection through the table as the engine would, returning null on failure with
    // the reason in env_. The name and value strings and the pairs array are locals, so the
    // pointers in the property list are good only until this method returns.
    QEL_RoutingServiceConnectionExt *open(const char *mode, int domain_id)
    {
        const std::string domain = std::to_string(domain_id);
        QEL_RoutingServiceNameValue pairs[] = {
                {const_cast<char *>(MonitoringAdapter::MODE_PROPERTY), const_cast<char *>(mode)},
                {const_cast<char *>(MonitoringAdapter::DOMAIN_ID_PROPERTY), const_cast<char *>(domain.c_str())}};
        QEL_RoutingServiceProperties properties{pairs, 2, DDS_BOOLEAN_FALSE};
        return table_->create_connection(table_->user_object, "app", "group", nullptr, nullptr, nullptr, 0, &properties,
                                         fresh(env_));
    }
    void connect() { connection_ = open("INPUT", domain_); }
    // The table holds the adapter as a void pointer, so this cast is unchecked. It relies on SetUp
    // having built the table around a MonitoringAdapter.
    MonitoringAdapter &adapter() { return *static_cast<MonitoringAdapter *>(table_->user_object); }
    QEL_RoutingServiceStreamWriterExt *writer(QEL_RoutingServiceConnectionExt *connection, const char *stream)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(stream);
        info.type_info.type_name = const_cast<char *>(stream);
        return connection->create_stream_writer(connection->user_object, nullptr, &info, nullptr, nullptr, fresh(env_));
    }
    // Unlike writer(), this works on connection_ alone, so connect() must have succeeded first.
    // The stream name doubles as the type name.
    QEL_RoutingServiceStreamReaderExt *reader(const char *stream)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(stream);
        info.type_info.type_name = const_cast<char *>(stream);
        // The listener is a plain C callback and its lambda can capture nothing, so the fixture
        // travels as the data pointer. The callback may run on a middleware thread, which is why
        // wakeups_ is atomic.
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
        // The arrays are lent, not copied to the caller, and must go back through return_loan with
        // the same pointers and count, even when the count is 0. The error is checked between the
        // two calls because the second one clears env_.
        r->take(r->user_object, &samples, &infos, &count, fresh(env_));
        EXPECT_EQ(env_.error_kind, 0) << env_.error_message;
        int valid = 0;
        for (int i = 0; i < count; ++i) {
            const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
            // DDS can deliver an info without data, for instance when an instance is disposed.
            // Such entries are skipped, so the result may be lower than count.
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
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    // The directory is the one passed to the program on its command line.
    void signal(const char *name) { std::ofstream(tmp_.file(name)) << "x"; }

    int domain_ = 0;
    CountingHolder holder_;
    QEL_RoutingServiceAdapterPluginExt *table_ = nullptr;
    QEL_RoutingServiceConnectionExt *connection_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    std::atomic<int> wakeups_{0};
    int pauses_ = 0;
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
        // The program sends its whole state (volatile events) again to every reader when a new one
        // matches its event writer; our reader lost the first copy if it learnt of that writer
        // only after the writer learnt of it. While the events are short, the program is asked
        // now and then to send them once more.
        collectortest::MonitoringListener asker(domain_);
        auto last_ask = std::chrono::steady_clock::now();
        EXPECT_TRUE(testsupport::wait_until([&] {
            // The program logged its warning once, before our logging reader may have matched
            // its volatile logging writer: it is asked for again until one arrives.
            if (log_count == 0 && !std::filesystem::exists(tmp_.file("warn"))) signal("warn");
            if (event_count < 8 && std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
                // Asking restarts the five-second clock, so requests are at least that far apart
                // and the program has time to answer. The clock starts before the first poll, so
                // no request goes out in the first five seconds.
                asker.ask_for_state();
                last_ask = std::chrono::steady_clock::now();
            }
            // The totals build up over many polls, since a take removes what it returns and the
            // samples need not arrive together.
            event_count += take_valid(events);
            periodic_count += take_valid(periodic);
            log_count += take_valid(logs);
            return event_count >= 8 && periodic_count > 0 && log_count > 0;
        }, 60000)) << event_count << " events, " << periodic_count << " periodic, " << log_count << " logs";
        // The listener runs on the middleware's thread, possibly after the samples were taken.
        EXPECT_TRUE(testsupport::wait_until([&] { return wakeups_.load() > 0; }));
        signal("delete-writer");
        EXPECT_EQ(app.line(), "DELETED");
        signal("exit");
        EXPECT_EQ(app.finish(), 0);
    }
    // TearDown deletes the connection, so the readers made on it have to be deleted here first.
    for (auto *r : {events, periodic, logs}) {
        connection_->delete_stream_reader(connection_->user_object, r, fresh(env_));
    }
}

#endif

using MonitoringAdapterOutput = MonitoringAdapterInput;

TEST_F(MonitoringAdapterOutput, NeedsAnInputConnectionAndGivesItsServiceRequestPairBackBeforeItGoes)
{
    const int out_domain = testsupport::next_domain_id();
    // No INPUT connection yet: no forwarder to hand the service-request pair to.
    EXPECT_EQ(open("OUTPUT", out_domain), nullptr);
    EXPECT_NE(std::string(env_.error_message).find("invalid return of NULL"), std::string::npos) << env_.error_message;

    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    QEL_RoutingServiceConnectionExt *output = open("OUTPUT", out_domain);
    ASSERT_NE(output, nullptr) << env_.error_message;
    ASSERT_NE(adapter().last_output_connection(), nullptr);
    DDS_DomainParticipant *participant = adapter().last_output_connection()->participant();
    // Opening the OUTPUT connection has reached across to the INPUT connection's forwarder, which
    // now holds the service-request reader of the OUTPUT participant. The pointer is borrowed from
    // that participant.
    EXPECT_EQ(QEL_MonitoringForwarder_get_output_service_request_reader(holder_.held),
              DDS_DomainParticipant_lookup_builtin_service_request_readerI(participant));

    // The streams an OUTPUT connection serves, and those it refuses.
    for (const char *stream : {QEL_MONITORING_EVENT_TOPIC_NAME, QEL_MONITORING_PERIODIC_TOPIC_NAME,
                               QEL_MONITORING_LOGGING_TOPIC_NAME, QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME}) {
        auto *w = writer(output, stream);
        EXPECT_NE(w, nullptr) << stream << ": " << env_.error_message;
        output->delete_stream_writer(output->user_object, w, fresh(env_));
    }
    EXPECT_EQ(writer(output, "SomeOtherTopic"), nullptr);
    EXPECT_NE(std::string(env_.error_message).find("Unsupported topic for create_stream_writer() operation; topic name = SomeOtherTopic"),
              std::string::npos)
            << env_.error_message;
    // The service-request stream is accepted in both directions: as a writer on the OUTPUT
    // connection above and as a reader on the INPUT connection here.
    auto *request_reader = reader(QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    EXPECT_NE(request_reader, nullptr) << env_.error_message;
    if (request_reader != nullptr) {
        // The engine deletes a connection's stream readers before the connection.
        connection_->delete_stream_reader(connection_->user_object, request_reader, fresh(env_));
    }

    // The participant's builtin data carry the collector's service kind.
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_qos(participant, &qos), DDS_RETCODE_OK);
    EXPECT_EQ(static_cast<int>(qos.service.kind), 8);
    DDS_DomainParticipantQos_finalize(&qos);

    table_->delete_connection(table_->user_object, output, fresh(env_));
    // The forwarder outlives this OUTPUT connection, since the INPUT connection is still open. It
    // must have dropped the reader by now, or it would be left pointing into a connection that is
    // gone.
    EXPECT_EQ(QEL_MonitoringForwarder_get_output_service_request_reader(holder_.held), nullptr);
    EXPECT_EQ(adapter().last_output_connection(), nullptr);
}

TEST_F(MonitoringAdapterOutput, TheInputConnectionMayGoFirst)
{
    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    QEL_RoutingServiceConnectionExt *output = open("OUTPUT", testsupport::next_domain_id());
    ASSERT_NE(output, nullptr) << env_.error_message;
    table_->delete_connection(table_->user_object, connection_, fresh(env_));
    // Tells TearDown that the connection is already deleted. That also skips its check of the
    // release count, so the count is checked here instead.
    connection_ = nullptr;
    EXPECT_EQ(holder_.released, 1);
    EXPECT_EQ(adapter().last_input_connection(), nullptr);
    // The forwarder is gone: the OUTPUT connection must not give anything back to it.
    table_->delete_connection(table_->user_object, output, fresh(env_));
}

TEST_F(MonitoringAdapterOutput, TheEventWriterWaitsForAReaderOncePerWriteAndNotAgainUntilTheCountChanges)
{
    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    QEL_RoutingServiceConnectionExt *output = open("OUTPUT", testsupport::next_domain_id());
    ASSERT_NE(output, nullptr) << env_.error_message;
    auto *events = writer(output, QEL_MONITORING_EVENT_TOPIC_NAME);
    auto *periodic = writer(output, QEL_MONITORING_PERIODIC_TOPIC_NAME);
    ASSERT_TRUE(events && periodic) << env_.error_message;
    // The accessor returns a const reference. Casting it away lets the test feed match changes
    // straight into the writer's state, so no real reader has to come and go.
    auto &match = const_cast<qel::monitoring::collector::adapters::ReaderMatch &>(
            adapter().last_output_connection()->reader_match());
    DDS_Monitoring_Event *sample = DDS_Monitoring_EventPluginSupport_create_data();
    ASSERT_NE(sample, nullptr);
    // Both entries point to one sample, so it is destroyed once. Two samples in one write show
    // that the wait is per write: 50 polls in the first step, not 100.
    const QEL_RoutingServiceSample samples[] = {sample, sample};
    auto matched = [&](int count, int change) {
        DDS_PublicationMatchedStatus status{};
        status.current_count = count;
        status.current_count_change = change;
        qel::monitoring::collector::adapters::MonitorEventWriter_on_publication_matched(&match, nullptr, &status);
    };
    struct Step {
        const char *what;
        std::function<void()> before;
        int pauses;  // polls of the write that follows
    };
    // The rows depend on their order, as each starts from the state the previous one left. The
    // first write polls 50 times and gives up, so the second does not wait. Counts 1, 2 and 1 mean
    // a reader is there. Falling to 0 is a change, so the next write waits its 50 polls again.
    const Step steps[] = {
            {"no reader ever: one wait for both samples", [] {}, 50},
            {"timed out, nothing changed: no wait", [] {}, 0},
            {"a reader matched", [&] { matched(1, 1); }, 0},
            {"a second reader", [&] { matched(2, 1); }, 0},
            {"one of two left: still matched", [&] { matched(1, -1); }, 0},
            {"the last one left: wait again", [&] { matched(0, -1); }, 50},
            {"listener without data changes nothing", [&] {
                 DDS_PublicationMatchedStatus status{};
                 status.current_count = 1;
                 status.current_count_change = 1;
                 qel::monitoring::collector::adapters::MonitorEventWriter_on_publication_matched(nullptr, nullptr, &status);
             }, 0},
    };
    for (const Step &step : steps) {
        step.before();
        pauses_ = 0;
        // Both samples count as written even when the wait ran out: a missing reader delays the
        // write but does not make it fail.
        EXPECT_EQ(events->write(events->user_object, samples, nullptr, 2, fresh(env_)), 2) << step.what << ": " << env_.error_message;
        EXPECT_EQ(pauses_, step.pauses) << step.what;
    }
    // Other streams never wait.
    matched(0, -1);
    pauses_ = 0;
    // The array holds Event samples while this writer serves the periodic stream, so the length
    // passed must stay 0.
    EXPECT_EQ(periodic->write(periodic->user_object, samples, nullptr, 0, fresh(env_)), 0);
    EXPECT_EQ(pauses_, 0);
    DDS_Monitoring_EventPluginSupport_destroy_data(sample);
    output->delete_stream_writer(output->user_object, events, fresh(env_));
    output->delete_stream_writer(output->user_object, periodic, fresh(env_));
    table_->delete_connection(table_->user_object, output, fresh(env_));
}

#ifdef QELMONITORING_NATIVE_SUBSCRIBER
// The OUTPUT connection's writers pack a write's samples into shared packets and send them when
// the write returns. Its domain here allows write batching and sends heartbeats a minute apart, so
// a sample left in a packet would not reach the reader in another process through a repair either:
// a lone sample and the last of a burst must go out with their write.
TEST_F(MonitoringAdapterOutput, BatchingWritersSendEachWriteAsItReturns)
{
    connect();
    ASSERT_NE(connection_, nullptr) << env_.error_message;
    const int out_domain = testsupport::next_domain_id();
    std::string batching = DDS_DomainParticipantFactory_get_default_dds_configI();
    // The extra settings go inside the last Domain element. The default text must contain that
    // closing tag: rfind would otherwise return npos, and insert would throw.
    batching.insert(batching.rfind("</Domain>"),
                    "<Internal><WriteBatch>true</WriteBatch><HeartbeatInterval>60 s</HeartbeatInterval></Internal>");
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    ASSERT_EQ(DDS_DomainParticipantFactory_set_dds_configI(factory, batching.c_str()), DDS_RETCODE_OK);
    QEL_RoutingServiceConnectionExt *output = open("OUTPUT", out_domain);
    // The setting belongs to the factory, which the whole process shares, so it is replaced as
    // soon as the connection exists. This comes before the ASSERT, which could otherwise leave the
    // test with the batching text still set.
    DDS_DomainParticipantFactory_set_dds_configI(factory, nullptr);
    ASSERT_NE(output, nullptr) << env_.error_message;
    auto *events = writer(output, QEL_MONITORING_EVENT_TOPIC_NAME);
    ASSERT_NE(events, nullptr) << env_.error_message;

    // The native reader takes 1 + 5 events; it exits 1 when they have not all come within 30 s.
    testsupport::ChildProcess reader(std::string("VESK_DDS_CONFIG='") + DDS_DomainParticipantFactory_get_default_dds_configI() +
                                     "' " + QELMONITORING_NATIVE_SUBSCRIBER + " " + std::to_string(out_domain) +
                                     " vesk/" + QEL_MONITORING_EVENT_TOPIC_NAME + " 6 30 2>&1");
    ASSERT_EQ(reader.line(), "READY");
    // The fixture's pause does not sleep, so the event writer's own wait cannot cover the time
    // discovery takes. The match is awaited here, before the first write.
    ASSERT_TRUE(testsupport::writer_matched(
            QEL_MonitoringWriterEntities_get_event_writer(adapter().last_output_connection()->writers())));
    DDS_Monitoring_Event *sample = DDS_Monitoring_EventPluginSupport_create_data();
    ASSERT_NE(sample, nullptr);
    // The discriminator says which member of the union is valid, and serialisation follows it, so
    // it is set before the sample is written.
    sample->value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    const QEL_RoutingServiceSample lone[] = {sample};
    EXPECT_EQ(events->write(events->user_object, lone, nullptr, 1, fresh(env_)), 1) << env_.error_message;
    // The lone event must arrive before the burst is written. Otherwise the later samples could
    // push it out of its packet and hide that it had been held back.
    ASSERT_EQ(reader.line().rfind("EVENT ", 0), 0u);
    const QEL_RoutingServiceSample burst[] = {sample, sample, sample, sample, sample};
    EXPECT_EQ(events->write(events->user_object, burst, nullptr, 5, fresh(env_)), 5) << env_.error_message;
    // The lone sample was event 1, so the labels run from 2 to 6. Event 6 matters most, as no
    // later write follows that could flush it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.line().rfind("EVENT ", 0), 0u) << "event " << i + 2;
    EXPECT_EQ(reader.finish(), 0);
    DDS_Monitoring_EventPluginSupport_destroy_data(sample);
    output->delete_stream_writer(output->user_object, events, fresh(env_));
    table_->delete_connection(table_->user_object, output, fresh(env_));
}
#endif

class MonitoringAdapterInputWithoutLogs : public MonitoringAdapterInput {
protected:
    bool logs_wanted() const override { return false; }
};

// A stream that is switched off is refused with "Disabled topic", while an unknown one gets
// "Unsupported topic", so the two cases can be told apart. The event stream still opens, which
// shows that the switch affects logging and not the whole connection.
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
