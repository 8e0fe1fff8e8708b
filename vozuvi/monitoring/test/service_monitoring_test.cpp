// Monitoring of a running service over loopback connections: the samples on the monitoring
// domain (configuration, events, periodic statistics, disposals), the start-up settings, and the
// exported monitoring functions of an embedding service kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <map>
#include <set>
#include <string>

#include "engine_test_support.h"
#include "monitoring_reader.h"
#include "route_service_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "vozuvi/monitoring/monitoring_service.h"
#include "vozuvi/monitoring/provider.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_port.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "vozuvi/service/service.h"

namespace {

using monitoring_test::MonitoringReader;
using monitoring_test::waitFor;

std::string period(const char *tag, int sec, int nanosec)
{
    return std::string("<") + tag + "><sec>" + std::to_string(sec) + "</sec><nanosec>" + std::to_string(nanosec) +
           "</nanosec></" + tag + ">";
}

// The port's name is the tag with a 1 added, so "input" gives a port named input1. Stream S and
// type A are fixed: tests that use this port announce and publish on "S" with type "A", the type
// name that connection() registers.
std::string port(const char *tag, const char *connection)
{
    return std::string("<") + tag + " name=\"" + tag + "1\" connection=\"" + connection +
           "\"><stream_name>S</stream_name><registered_type_name>A</registered_type_name></" + tag + ">";
}

// Describes a connection through the plugin named "loopback", the same name create() attaches the
// adapter under. The loopback.bus property selects the bus, and tests reach the service's traffic
// by passing that bus name to the vozuvi_test helpers.
std::string connection(const std::string &name, const std::string &bus)
{
    return "<connection name=\"" + name + "\" plugin_name=\"loopback\"><property><value><element><name>"
           "loopback.bus</name><value>" + bus + "</value></element></value></property>"
           "<register_type name=\"A\" type_ref=\"A\"/></connection>";
}

// Owns one service and its loopback adapter per test. A test builds a configuration with xml() or
// by hand, passes it to create() or start(), and may call deleteService() and create() again
// within the same test. Whatever is left at the end goes in TearDown().
class ServiceMonitoringTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The service goes first, so that no connection still uses a bus when the buses are reset.
        deleteService();
        vozuvi_test::reset_buses();
    }

    // Can be called more than once, and after a create() that failed: both pointers are checked
    // and cleared, so a second call does nothing. Tests that loop over cases call it at the end of
    // each round because create() overwrites service_ and adapter_.
    void deleteService()
    {
        // Stop is expected to succeed also for a service that was created but not started, or that
        // the test has already stopped. The checks are expectations rather than assertions, so a
        // failure here still lets the deletion go on.
        if (service_ != nullptr) {
            EXPECT_TRUE(QEL_RoutingService_stop(service_));
            // Engine threads, monitoring threads and this one took their areas in order.
            EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(service()->context.concurrency->workerFactory), 0);
            // The violation count above is read through the service's own worker factory, so it
            // has to come before this deletion.
            QEL_RoutingService_delete(service_);
            service_ = nullptr;
        }
        // The plugin table was attached to the service and is freed after it, so the service can
        // still call into the adapter while it is being deleted.
        if (adapter_ != nullptr) {
            vozuvi_test::delete_plugin_table(adapter_);
            adapter_ = nullptr;
        }
    }

    // The service "svc" with monitoring on domain_ (`monitoring` adds to the monitoring element)
    // and the route "r" from "in" to "out"; `session` replaces the session's body.
    std::string xml(const std::string &monitoring = "", const std::string &session = "",
                    const std::string &entityMonitoring = "")
    {
        // Each call gets a fresh prefix, such as "mon0_" and then "mon1_", so two services in one
        // process do not share a bus. As a side effect in_ and out_ name the buses of the latest
        // text, and a test must call this before using them.
        static std::atomic<int> counter{0};
        const std::string prefix = "mon" + std::to_string(counter++) + "_";
        in_ = prefix + "in";
        out_ = prefix + "out";
        // Publication runs every 200 ms and sampling every 100 ms, short enough for tests to wait
        // for statistics. The `monitoring` text follows the two periods inside the monitoring
        // element, while `entityMonitoring` stands beside that element, at the level of the whole
        // service.
        return "<dds><types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>"
               "<routing_service name=\"svc\"><monitoring><enabled>true</enabled><domain_id>" +
               std::to_string(domain_) + "</domain_id>" + period("status_publication_period", 0, 200000000) +
               period("statistics_sampling_period", 0, 100000000) + monitoring + "</monitoring>" + entityMonitoring +
               "<domain_route name=\"dr\">" + connection("in", in_) + connection("out", out_) + "<session name=\"s\">" +
               (session.empty() ? "<route name=\"r\">" + port("input", "in") + port("output", "out") + "</route>" : session) +
               "</session></domain_route></routing_service></dds>";
    }

    // Creates the service without starting it. Kind 3 is the default, and the tests of an
    // embedding kind pass 4, for which no built-in monitoring provider is expected. When the
    // configuration fails to load, service_ and adapter_ stay null and the result is false, which
    // a test may be waiting for.
    bool create(const std::string &text, DDS_Long serviceKind = 3)
    {
        // Only the configuration text is replaced, so other start-up settings that a test has put
        // into property_ beforehand take effect in this creation.
        property_.set_configuration(text);
        QEL_RoutingServiceDescription description{};
        description.property = &property_.value;
        description.service_kind = serviceKind;
        service_ = QEL_RoutingService_new_from_description(&description);
        if (service_ == nullptr) {
            return false;
        }
        // Turned on before the adapter is attached and the service started, so the areas taken
        // from here on are checked. deleteService() expects the count of violations to be zero.
        REDAWorkerFactory_setOrderCheck(service()->context.concurrency->workerFactory, DDS_BOOLEAN_TRUE);
        adapter_ = vozuvi_test::new_loopback_adapter();
        return QEL_RoutingService_attach_adapter_plugin(service_, adapter_, "loopback") != 0;
    }

    // Creates the service and starts it once the monitoring writers matched `reader` (when given),
    // so the reader sees every event from the entities' creation on.
    bool start(const std::string &text, MonitoringReader *reader = nullptr)
    {
        if (!create(text)) {
            return false;
        }
        // Polls the publication match of each topic's writer and gives up with false, leaving the
        // service unstarted, if one of them stays without a reader. Without this wait an early
        // event could be written before the reader is matched, and a test that expects DISABLED as
        // the first state could miss it.
        if (reader != nullptr && !waitFor([&] {
                auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(service()->context.monitoringProvider->providerData);
                for (auto *topic : provider->topics) {
                    DDS_PublicationMatchedStatus st{};
                    DDS_DataWriter_get_publication_matched_status(topic->writer, &st);
                    if (st.current_count == 0) {
                        return false;
                    }
                }
                return true;
            })) {
            return false;
        }
        return QEL_RoutingService_start(service_) != 0;
    }

    VOZUVIService *service() const { return VOZUVIService_fromHandle(service_); }
    // Looks at the session's routes with the domain route held away from the discovery thread
    // (which adds the generated routes), as administration does.
    bool heldFromDiscovery(const std::function<bool()> &look) const
    {
        // Expectations are used because this function returns a value, and gtest's fatal
        // assertions need a void function. They also let the matching end_update run whatever the
        // check said. Used inside waitFor, the hold is released between polls, which gives
        // discovery the chance to add the routes being waited for.
        EXPECT_TRUE(QEL_RoutingService_begin_update(service_));
        const bool seen = look();
        EXPECT_TRUE(QEL_RoutingService_end_update(service_));
        return seen;
    }
    // A route's state, which its session's thread sets.
    static DDS_Long stateOf(VOZUVITopicRoute *route)
    {
        // The state is written by another thread, so a plain read would be a data race. The
        // acquire order also makes visible what that thread wrote before a release store of the
        // state.
        return __atomic_load_n(&route->listenerContext.state, __ATOMIC_ACQUIRE);
    }

    // Taken once per test object. xml() reads it while building the text, so a test that wants
    // another domain must assign it before calling xml().
    int domain_ = testsupport::next_domain_id();
    engine_test::Property property_;
    QEL_RoutingService *service_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    // Bus names of the "in" and "out" connections. They are empty until xml() has run, and stay so
    // in tests that write their configuration by hand.
    std::string in_;
    std::string out_;
};

// Returns the first configuration sample of the given kind that the reader has collected, or null
// when none has arrived. It does not poll, so callers poll first. Null entries in the data list
// are skipped; they carry no value to look at.
const QEL_RoutingService_Monitoring_Config *configOf(MonitoringReader &r, DDS_Long kind)
{
    for (auto *c : r.configs.data) {
        if (c != nullptr && c->value._d == kind) {
            return c;
        }
    }
    return nullptr;
}

// The monitoring service's count of registered monitorables, read under its area: routes'
// session threads register and unregister their observables while the test looks.
DDS_Long entryCount(VOZUVIMonitoringService *monitoring)
{
    EXPECT_TRUE(VOZUVIConcurrency_enterExclusiveArea(monitoring->concurrency, monitoring->ea));
    // Copied into a local, so the value returned is the one read inside the area, although another
    // thread may change the count right after leaving it.
    const DDS_Long count = monitoring->count;
    EXPECT_TRUE(VOZUVIConcurrency_leaveExclusiveArea(monitoring->concurrency, monitoring->ea));
    return count;
}

// Lists the states in the order the events were collected, so front() is the oldest and back() the
// newest. The value is a union, and the matching member is chosen by kind. The last branch reads
// the service's member, so the function is meant for service, domain route, session, route and
// input; another kind needs its own branch first.
std::vector<DDS_Long> statesOf(MonitoringReader &r, DDS_Long kind)
{
    std::vector<DDS_Long> states;
    for (auto *e : r.events.data) {
        if (e == nullptr || e->value._d != kind) {
            continue;
        }
        // Every member begins with its state.
        states.push_back(kind == QEL_Service_Monitoring_ROUTING_ROUTE ? e->value._u.routing_route.state
                         : kind == QEL_Service_Monitoring_ROUTING_SESSION ? e->value._u.routing_session.state
                         : kind == QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE ? e->value._u.routing_domain_route.state
                         : kind == QEL_Service_Monitoring_ROUTING_INPUT ? e->value._u.routing_input.state
                                                                         : e->value._u.routing_service.state);
    }
    return states;
}

// Follows one service through its whole monitored life: a configuration sample for each kind of
// entity, the order of the route's states, statistics under traffic, and disposals at stop. The
// reader exists before the service and is matched before the start, which lets the state check
// rely on having the very first event.
TEST_F(ServiceMonitoringTest, EveryEntityPublishesConfigurationEventsStatisticsAndIsDisposedAtStop)
{
    MonitoringReader reader(domain_);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(start(xml(), &reader));
    // The route needs a stream on the input side. Announcing S with type A provides it, and the
    // writer that appears on the output bus shows the route has set up its output.
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return vozuvi_test::writer_count(out_, "S") == 1; }));

    const std::vector<DDS_Long> kinds = {QEL_Service_Monitoring_ROUTING_SERVICE, QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE,
                                         QEL_Service_Monitoring_ROUTING_SESSION, QEL_Service_Monitoring_ROUTING_ROUTE,
                                         QEL_Service_Monitoring_ROUTING_INPUT,   QEL_Service_Monitoring_ROUTING_OUTPUT};
    // Each round polls and then searches everything collected so far, so the samples may arrive in
    // any order and over several rounds.
    ASSERT_TRUE(waitFor([&] {
        reader.poll();
        for (DDS_Long k : kinds) {
            if (configOf(reader, k) == nullptr) {
                return false;
            }
        }
        return true;
    })) << "a configuration sample of every entity";

    const auto *svc = configOf(reader, QEL_Service_Monitoring_ROUTING_SERVICE);
    EXPECT_NE(std::string(svc->value._u.routing_service.application_name), "");
    ASSERT_NE(svc->value._u.routing_service.process, nullptr);
    // The service runs inside the test process, so the process id it reports must be this
    // process's own.
    EXPECT_EQ(svc->value._u.routing_service.process->id, QELOsapiProcess_getId());
    const auto *dr = configOf(reader, QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE);
    ASSERT_NE(dr->value._u.routing_domain_route.connections, nullptr);
    // The two connections of xml(), in the order of the text: index 0 is "in" and index 1 is
    // "out". They are reported as GENERIC, being connections of an adapter plugin.
    ASSERT_EQ(dr->value._u.routing_domain_route.connections->_length, 2u);
    EXPECT_EQ(dr->value._u.routing_domain_route.connections->_contiguous_buffer[0].class_, QEL_RoutingService_Monitoring_GENERIC);
    EXPECT_STREQ(dr->value._u.routing_domain_route.connections->_contiguous_buffer[1].name, "out");
    EXPECT_EQ(memcmp(dr->owner_guid.value, svc->object_guid.value, 16), 0) << "the domain route's owner is the service";
    const auto *route = configOf(reader, QEL_Service_Monitoring_ROUTING_ROUTE);
    // The route's sample carries its own part of the XML. The route element must be in it and the
    // nested input must not, since inputs and outputs publish configuration samples themselves.
    const std::string routeXml = route->value._u.routing_route.configuration;
    EXPECT_NE(routeXml.find("<route name=\"r\""), std::string::npos) << routeXml;
    EXPECT_EQ(routeXml.find("<input"), std::string::npos) << "ports are entities of their own: " << routeXml;
    EXPECT_NE(std::string(route->value._u.routing_route.resource_id).find("/routes/r"), std::string::npos);
    const auto *input = configOf(reader, QEL_Service_Monitoring_ROUTING_INPUT);
    EXPECT_STREQ(input->value._u.routing_input.stream_name, "S");
    EXPECT_STREQ(input->value._u.routing_input.connection_name, "in");
    EXPECT_EQ(input->value._u.routing_input.transformation, nullptr);

    // Created DISABLED, then the states that follow.
    ASSERT_TRUE(waitFor([&] {
        // Two events are the least that can show a change: DISABLED at creation and RUNNING at the
        // end. States in between may or may not have been collected, so only the first and the
        // last are checked.
        reader.poll();
        auto s = statesOf(reader, QEL_Service_Monitoring_ROUTING_ROUTE);
        return s.size() >= 2 && s.back() == QEL_Service_RUNNING;
    }));
    auto routeStates = statesOf(reader, QEL_Service_Monitoring_ROUTING_ROUTE);
    EXPECT_EQ(routeStates.front(), QEL_Service_DISABLED);

    // Traffic: the input's rate and the route's sums follow.
    for (int i = 0; i < 20; ++i) {
        vozuvi_test::publish(in_, "S", "x" + std::to_string(i));
    }
    // Waits for a period whose count is above zero. Periods that ended before the traffic also
    // publish samples, so the first route statistics to arrive prove nothing.
    ASSERT_TRUE(waitFor([&] {
        reader.poll();
        for (auto *p : reader.periodics.data) {
            if (p != nullptr && p->value._d == QEL_Service_Monitoring_ROUTING_ROUTE && p->value._u.routing_route.out_samples_per_sec &&
                p->value._u.routing_route.out_samples_per_sec->publication_period_metrics.count > 0) {
                return true;
            }
        }
        return false;
    })) << "the route's output rate shows the samples written";
    for (auto *p : reader.periodics.data) {
        if (p == nullptr) {
            continue;
        }
        if (p->value._d == QEL_Service_Monitoring_ROUTING_ROUTE) {
            // 200 ms is the status_publication_period of 200000000 ns that xml() sets. The metrics
            // cover the publication period, not the 100 ms sampling period.
            EXPECT_EQ(p->value._u.routing_route.in_samples_per_sec->publication_period_metrics.period_ms, 200u);
        }
        if (p->value._d == QEL_Service_Monitoring_ROUTING_SERVICE) {
            ASSERT_NE(p->value._u.routing_service.process, nullptr);
            EXPECT_EQ(p->value._u.routing_service.process->physical_memory_kb->publication_period_metrics.count, -1);
            // The limit is the largest signed 32-bit number, so the uptime must be a plausible
            // count of seconds that also fits that type.
            EXPECT_LE(p->value._u.routing_service.host->uptime_sec, 2147483647);
        }
    }

    // Stopping the service disposes the instances of the domain route and everything below.
    const std::size_t before = reader.configs.infos.size();
    // `before` was taken just ahead of this call, so the loop below looks at disposals that were
    // collected from the stop on.
    ASSERT_TRUE(QEL_RoutingService_stop(service_));
    ASSERT_TRUE(waitFor([&] {
        reader.poll();
        std::set<std::string> disposed;
        for (std::size_t i = before; i < reader.configs.infos.size(); ++i) {
            if (reader.configs.infos[i].instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
                // Collects the 16-byte key hashes in a set, so a repeated disposal of one instance
                // counts once. The length is passed explicitly because a hash may contain zero
                // bytes, which would cut a C string short.
                disposed.insert(std::string(reinterpret_cast<const char *>(reader.configs.infos[i].instance_handle.keyHash.value), 16));
            }
        }
        // Five instances are due: domain route, session, route, input and output. The bound is a
        // minimum, so further disposals do no harm.
        return disposed.size() >= 5;
    })) << "domain route, session, route, input and output disposed";
}

// The instances of one topic whose disposals a reader saw from sample `from` on.
template <typename T>
std::set<std::string> disposedInstances(const monitoring_test::Samples<T> &samples, std::size_t from)
{
    // The same counting as in the previous test, for any of the reader's topics: distinct key
    // hashes of the samples whose state is disposed. Starting at `from` leaves out what was
    // collected before the caller took its size.
    std::set<std::string> disposed;
    for (std::size_t i = from; i < samples.infos.size(); ++i) {
        if (samples.infos[i].instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
            disposed.insert(std::string(reinterpret_cast<const char *>(samples.infos[i].instance_handle.keyHash.value), 16));
        }
    }
    return disposed;
}

// A disposal that fails keeps neither the entity's other disposals nor those of the entities
// after it from going out: with the configuration writer unable to write (a writer that was
// never enabled stands in for it), stopping still disposes the event and statistics instances of
// the domain route and everything below, and each failure is logged.
TEST_F(ServiceMonitoringTest, EveryDisposeIsPublishedEvenWhenOneFails)
{
    // The steps depend on their order: let each entity publish an event and statistics, swap the
    // configuration writer for one that cannot write, stop, compare the disposals, and put the
    // writer back.
    MonitoringReader reader(domain_);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(start(xml(), &reader));
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return vozuvi_test::writer_count(out_, "S") == 1; }));
    vozuvi_test::publish(in_, "S", "x");
    // Every entity has its event and statistics instances before the stop.
    const std::vector<DDS_Long> kinds = {QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE, QEL_Service_Monitoring_ROUTING_SESSION,
                                         QEL_Service_Monitoring_ROUTING_ROUTE, QEL_Service_Monitoring_ROUTING_INPUT,
                                         QEL_Service_Monitoring_ROUTING_OUTPUT};
    // An instance that was never written would have nothing to dispose, so the test waits until
    // each of the five kinds has been seen on both topics. The service itself is not in the list
    // because stopping is expected to dispose the domain route and what lies below it.
    ASSERT_TRUE(waitFor([&] {
        reader.poll();
        for (DDS_Long k : kinds) {
            const bool event = std::any_of(reader.events.data.begin(), reader.events.data.end(),
                                           [k](auto *e) { return e != nullptr && e->value._d == k; });
            const bool periodic = std::any_of(reader.periodics.data.begin(), reader.periodics.data.end(),
                                              [k](auto *p) { return p != nullptr && p->value._d == k; });
            if (!event || !periodic) {
                return false;
            }
        }
        return true;
    })) << "event and statistics samples of every entity";

    auto *provider = static_cast<VOZUVIMonitoringProviderImpl *>(service()->context.monitoringProvider->providerData);
    QEL_RoutingServiceMonitoringTopicHandle *configTopic = provider->topics[0];
    DDS_DataWriter *configWriter = configTopic->writer;
    // The substitute writer needs the same topic as the real one, and a DDS topic can be used only
    // within its own participant, so the publisher is created in the provider's participant.
    DDS_DomainParticipant *participant = DDS_Publisher_get_participant(DDS_DataWriter_get_publisher(configWriter));
    DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_default_publisher_qos(participant, &publisherQos), DDS_RETCODE_OK);
    // With automatic enabling off, writers created by this publisher stay disabled. DDS answers
    // data operations on a disabled writer with a "not enabled" error, which gives a failing
    // disposal without damaging the real writer.
    publisherQos.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    DDS_Publisher *publisher = DDS_DomainParticipant_create_publisher(participant, &publisherQos, nullptr, 0);
    DDS_PublisherQos_finalize(&publisherQos);
    ASSERT_NE(publisher, nullptr);
    DDS_DataWriter *neverEnabled =
        DDS_Publisher_create_datawriter(publisher, DDS_DataWriter_get_topic(configWriter), nullptr, nullptr, 0);
    ASSERT_NE(neverEnabled, nullptr);

    // Drains what has already arrived and then records the three sizes, so the comparisons after
    // the stop concern new samples.
    reader.poll();
    const std::size_t configs = reader.configs.infos.size();
    const std::size_t events = reader.events.infos.size();
    const std::size_t periodics = reader.periodics.infos.size();
    // From here the provider uses the disabled writer for the configuration topic, while topics
    // for events and statistics keep theirs.
    configTopic->writer = neverEnabled;
    {
        engine_test::LogCapture log;
        ASSERT_TRUE(QEL_RoutingService_stop(service_));
        // Both sets must reach five distinct instances. If the first failing configuration
        // disposal ended the work, one or both sets would stay short, and the message shows how
        // far each one got.
        EXPECT_TRUE(waitFor([&] {
            reader.poll();
            return disposedInstances(reader.events, events).size() >= kinds.size() &&
                   disposedInstances(reader.periodics, periodics).size() >= kinds.size();
        })) << "events " << disposedInstances(reader.events, events).size() << ", statistics "
            << disposedInstances(reader.periodics, periodics).size();
        EXPECT_TRUE(log.contains("dispose monitoring data")) << log.dump();
    }
    // Confirms that the substitute really blocked the configuration disposals, without which the
    // test would not have exercised a failure.
    EXPECT_TRUE(disposedInstances(reader.configs, configs).empty());
    // The provider gets its own writer back before the substitute is deleted, so it does not keep
    // a pointer to a deleted writer when the service is torn down.
    configTopic->writer = configWriter;
    // The writer has to go first: DDS refuses to delete a publisher that still contains writers.
    EXPECT_EQ(DDS_Publisher_delete_datawriter(publisher, neverEnabled), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_publisher(participant, publisher), DDS_RETCODE_OK);
}

// Switches monitoring off at the session and checks that the setting stops there: the route inside
// the session still publishes its configuration.
TEST_F(ServiceMonitoringTest, DisabledEntityMonitoringPublishesNothingForThatEntity)
{
    MonitoringReader reader(domain_);
    ASSERT_TRUE(reader.ok());
    const std::string session = "<entity_monitoring><enabled>false</enabled></entity_monitoring><route name=\"r\">" +
                                port("input", "in") + port("output", "out") + "</route>";
    // The session alone is not monitored (its routes inherit from the service).
    ASSERT_TRUE(start(xml("", session)));
    // The absence of a sample can only be checked once others have had time to arrive. The route's
    // configuration serves as that signal, and then the session's must still be missing.
    ASSERT_TRUE(waitFor([&] {
        reader.poll();
        return configOf(reader, QEL_Service_Monitoring_ROUTING_ROUTE) != nullptr;
    }));
    EXPECT_EQ(configOf(reader, QEL_Service_Monitoring_ROUTING_SESSION), nullptr);
}

// The same failing participant is tried with and without the strict setting. By default the
// service loads without monitoring; with ignore_initialization_failure set to false, creation
// returns no service.
TEST_F(ServiceMonitoringTest, UnusableMonitoringParticipantFailsTheLoadOnlyWhenAsked)
{
    struct Case {
        const char *name;
        std::string monitoring;
        bool loads;
    };
    // Domain 300 is beyond what the middleware accepts: the monitoring participant fails.
    const std::vector<Case> cases = {
        {"default ignores the failure", "", true},
        {"ignore_initialization_failure false fails the load", "<ignore_initialization_failure>false</ignore_initialization_failure>",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message from the first case cannot affect the check in
        // the second.
        engine_test::LogCapture log;
        // Must come before xml(), which copies domain_ into the text.
        domain_ = 300;
        const bool created = create(xml(c.monitoring));
        EXPECT_EQ(created, c.loads) << log.dump();
        // Holds for both cases: even when the service loads, it must not report monitoring as
        // enabled.
        EXPECT_FALSE(log.contains("monitoring enabled on domain")) << log.dump();
        deleteService();
    }
}

// The XML here has no monitoring element, so the settings can only come from the property. The
// service is created and not started, which also shows that the service's configuration is
// published as early as creation.
TEST_F(ServiceMonitoringTest, TheStartUpPropertyTurnsMonitoringOnWithoutXml)
{
    MonitoringReader reader(domain_);
    ASSERT_TRUE(reader.ok());
    // What -remoteMonitoringDomainId of the launcher sets.
    property_.value.enable_monitoring = DDS_BOOLEAN_TRUE;
    property_.value.monitoring_domain_id = domain_;
    ASSERT_TRUE(create("<dds><routing_service name=\"svc\"/></dds>"));
    EXPECT_TRUE(service()->instrumentationStarted);
    EXPECT_TRUE(waitFor([&] {
        reader.poll();
        return configOf(reader, QEL_Service_Monitoring_ROUTING_SERVICE) != nullptr;
    }));
}

// The participant's name ends in ": svc" when the QoS gives no name or gives [ENTITY], and an
// explicit name is taken as it is. Only the end is compared, because the part in front of the
// default is not fixed by the test.
TEST_F(ServiceMonitoringTest, MonitoringParticipantNameDefaultsUnlessTheQosNamesIt)
{
    struct Case {
        const char *name;
        std::string qos;
        std::string expectedSuffix;
    };
    const std::vector<Case> cases = {
        {"no name", "", ": svc"},
        {"[ENTITY]", "<participant_qos><participant_name><name>[ENTITY]</name></participant_name></participant_qos>",
         ": svc"},
        {"explicit name", "<participant_qos><participant_name><name>Watcher</name></participant_name></participant_qos>",
         "Watcher"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The QoS text is passed as the `monitoring` argument, which places it inside the
        // monitoring element.
        ASSERT_TRUE(create(xml(c.qos)));
        DDS_DomainParticipant *participant = service()->context.statusPublisher->participant;
        ASSERT_NE(participant, nullptr);
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        ASSERT_EQ(DDS_DomainParticipant_get_qos(participant, &qos), DDS_RETCODE_OK);
        // Copied into a string before the QoS is finalized, since finalizing frees the name it
        // points to. A null name becomes an empty string.
        const std::string name = qos.participant_name.name != nullptr ? qos.participant_name.name : "";
        DDS_DomainParticipantQos_finalize(&qos);
        EXPECT_GE(name.size(), c.expectedSuffix.size());
        // Taking the smaller of the two lengths keeps the subtraction from going below zero. With
        // a name of 3 characters and a suffix of 5 the start is 3 - 3 = 0, so the whole name is
        // compared and the check fails normally, where 3 - 5 would wrap around and make substr
        // throw.
        EXPECT_EQ(name.substr(name.size() - std::min(name.size(), c.expectedSuffix.size())), c.expectedSuffix) << name;
        deleteService();
    }
}

// ---- Exported functions of an embedding service kind --------------------------------------------

struct Counter {
    // The callbacks run on the monitoring threads while the test reads the counts, hence the
    // atomics.
    std::atomic<int> samples{0};
    std::atomic<int> publications{0};
    // Static, so that the callback table can hold a plain function pointer. The object arrives
    // through the table's third field, which the tests set to the address of their counter.
    static void sample(void *self, const QELNtpTime *) { ++static_cast<Counter *>(self)->samples; }
    static void publish(void *self, const QELNtpTime *) { ++static_cast<Counter *>(self)->publications; }
};

// Goes through the exported functions in the order a host program would use them: a refused
// registration with monitoring off, registration and period changes with it on, unregistering, a
// topic of its own, and finalization. The two services are created one after the other and share
// the log capture and the counter.
TEST_F(ServiceMonitoringTest, EmbeddingServiceKindGetsThreadsButNoProvider)
{
    engine_test::LogCapture log;
    Counter counter;
    const QEL_RoutingServiceMonitorable monitorable = {&Counter::sample, &Counter::publish, &counter};
    // 20 ms for sampling and publication, so the three runs of each that are waited for below take
    // only a moment.
    const DDS_Duration_t fast = {0, 20000000};
    const DDS_Duration_t infinite = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};

    // Monitoring off: nothing started, registering a monitorable is refused.
    ASSERT_TRUE(create("<dds><routing_service name=\"svc\"/></dds>", 4));
    EXPECT_EQ(QEL_RoutingService_register_monitorable(service_, &monitorable, &fast, &fast), -1);
    EXPECT_TRUE(log.contains("adding monitored entity")) << log.dump();
    deleteService();

    ASSERT_TRUE(create("<dds><routing_service name=\"svc\"><monitoring><enabled>true</enabled><domain_id>" +
                           std::to_string(domain_) + "</domain_id></monitoring></routing_service></dds>",
                       4));
    EXPECT_EQ(service()->context.monitoringProvider, nullptr) << "no built-in provider for another service kind";
    EXPECT_FALSE(log.contains("Observable object")) << log.dump();
    EXPECT_TRUE(service()->instrumentationStarted);
    // The exported function returns 0 for success and -1 for refusal. Registering the same
    // monitorable twice is a success too, but it leaves one entry, so one unregister call further
    // down is enough to remove it.
    ASSERT_EQ(QEL_RoutingService_register_monitorable(service_, &monitorable, &fast, &fast), 0);
    EXPECT_EQ(QEL_RoutingService_register_monitorable(service_, &monitorable, &fast, &fast), 0) << "no second entry";
    EXPECT_EQ(entryCount(service()->context.monitoringService), 1);
    ASSERT_TRUE(waitFor([&] { return counter.samples >= 3 && counter.publications >= 3; }));

    // An infinite period stops the callbacks from the next firing: the one already due may still
    // run, no other. Unregistering waits for a run in progress, so the count it leaves is final;
    // the pause before it gives a period that was not taken (20 ms) room to fire again and again.
    ASSERT_TRUE(VOZUVIMonitoringService_updatePublicationPeriod(service()->context.monitoringService, &monitorable, &infinite));
    // Read after the period was changed. A run already due may come on top of this number, which
    // is why the later check allows one more.
    const int publications = counter.publications;
    // At the old period of 20 ms, 300 ms would hold about 15 firings, far above the single one
    // allowed.
    QELOsapiThread_sleepMs(300);

    // Finalization refuses while a foreign monitorable is registered and keeps the publisher.
    EXPECT_FALSE(VOZUVIService_finalizeInstrumentation(service()));
    EXPECT_NE(service()->context.statusPublisher, nullptr);
    // Sampling kept its 20 ms period up to this point, since only publication was made infinite.
    // The samples counter is therefore the one that shows whether unregistering stops the
    // callbacks: the 100 ms pause below would hold about five more runs.
    QEL_RoutingService_unregister_monitorable(service_, &monitorable);
    EXPECT_LE(counter.publications, publications + 1) << "publications went on after the infinite period";
    const int samples = counter.samples;
    QELOsapiThread_sleepMs(100);
    EXPECT_EQ(counter.samples, samples) << "no callback after unregistering";

    // Topics of the embedding program: a null sample is refused, a sample is read elsewhere.
    QEL_RoutingServiceMonitoringTopicHandle *topic = QEL_RoutingService_register_monitoring_topic(
        service_, QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME,
        QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type);
    ASSERT_NE(topic, nullptr);
    // A null sample is refused with -1 and a log message, and the topic stays usable for the real
    // sample below.
    EXPECT_EQ(QEL_RoutingService_publish_monitoring_data(service_, topic, nullptr), -1);
    EXPECT_TRUE(log.contains("bad parameter: data")) << log.dump();
    MonitoringReader reader(domain_);
    QEL_RoutingService_Monitoring_Config *sample = QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data();
    memset(sample->object_guid.value, 0x42, 16);
    sample->value._d = QEL_Service_Monitoring_ROUTING_SESSION;
    EXPECT_EQ(QEL_RoutingService_publish_monitoring_data(service_, topic, sample), 0);
    EXPECT_TRUE(waitFor([&] {
        reader.poll();
        return configOf(reader, QEL_Service_Monitoring_ROUTING_SESSION) != nullptr;
    }));
    // Destroyed after the reader has seen the sample. The program that created it also destroys
    // it; publishing does not take it over.
    QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data(sample);
    QEL_RoutingService_unregister_monitoring_topic(service_, topic);

    // The same call was refused earlier while the monitorable was registered. With the monitorable
    // and the topic gone it succeeds, and the status publisher is released.
    EXPECT_TRUE(VOZUVIService_finalizeInstrumentation(service()));
    EXPECT_EQ(service()->context.statusPublisher, nullptr);
}

// The publish callback reads its entry's period to post its next run while an administration
// thread changes the period: every change applies (the callback goes on at the new period, stops
// at an infinite one), and under the thread sanitizer the period is never read while written.
TEST_F(ServiceMonitoringTest, PublicationPeriodChangesWhileTheMonitorablePublishes)
{
    Counter counter;
    const QEL_RoutingServiceMonitorable monitorable = {&Counter::sample, &Counter::publish, &counter};
    // Sampling once a minute stays out of the way, so the test concerns the publication callback.
    const DDS_Duration_t slowSampling = {60, 0};
    // 1 ms and 2 ms, short enough for callbacks to run in the middle of the changes.
    const DDS_Duration_t periods[] = {{0, 1000000}, {0, 2000000}};
    const DDS_Duration_t infinite = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    ASSERT_TRUE(create("<dds><routing_service name=\"svc\"><monitoring><enabled>true</enabled><domain_id>" +
                           std::to_string(domain_) + "</domain_id></monitoring></routing_service></dds>",
                       4));
    VOZUVIMonitoringService *monitoring = service()->context.monitoringService;
    ASSERT_EQ(QEL_RoutingService_register_monitorable(service_, &monitorable, &slowSampling, &periods[0]), 0);
    // Even rounds set 1 ms and odd rounds 2 ms. Progress is checked at 0, 50, 100 and 150, all of
    // them 1 ms rounds; the last round, 199, leaves 2 ms in force, which the wait after the loop
    // covers.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(VOZUVIMonitoringService_updatePublicationPeriod(monitoring, &monitorable, &periods[i % 2]));
        if (i % 50 == 0) {
            const int before = counter.publications;
            // Two more runs are required because the first may have been posted before the change.
            // The second shows that the callback posted itself again.
            ASSERT_TRUE(waitFor([&] { return counter.publications >= before + 2; })) << "change " << i;
        }
    }
    const int before = counter.publications;
    ASSERT_TRUE(waitFor([&] { return counter.publications >= before + 2; }));
    // Once the infinite period is set, at most the run already posted may come.
    ASSERT_TRUE(VOZUVIMonitoringService_updatePublicationPeriod(monitoring, &monitorable, &infinite));
    const int stopped = counter.publications;
    // Unregistering waits for a callback in progress, so the count compared afterwards no longer
    // moves.
    QEL_RoutingService_unregister_monitorable(service_, &monitorable);
    EXPECT_LE(counter.publications, stopped + 1);
}

}  // namespace

// ---- Observables driven by hand ----------------------------------------------------------------
// The publication period is left infinite and the sampling period long, so the monitoring threads
// stay quiet and the test runs sampling and publication itself.

namespace {

VOZUVIObservable *observableOf(void *handle) { return static_cast<VOZUVIObservable *>(handle); }

// The 2 selects the observable's statistics sample, whose type the cast must match. Callers
// publish through the observable first and read the result here, without a reader on the
// monitoring domain.
const QEL_RoutingService_Monitoring_Periodic *periodicOf(void *handle)
{
    return static_cast<const QEL_RoutingService_Monitoring_Periodic *>(VOZUVIObservable_getSample(observableOf(handle), 2));
}

// The service's clock plus some seconds. Sampling with such a time gives the statistics an
// interval of at least that length since registration, so a rate can be computed without waiting
// for it.
QELNtpTime later(VOZUVIService *service, int seconds)
{
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    service->context.clock->getTime(service->context.clock, &now);
    now.sec += seconds;
    return now;
}

// Three streams give the auto route three routes, whose statistics the test drives by hand from
// the bottom up. A domain route published before any measurement shows the values of an empty
// period.
TEST_F(ServiceMonitoringTest, AutoRouteSumsItsRoutesAndAnIdleDomainRouteHasNoData)
{
    // With 1000 s between samplings, no run of the monitoring threads falls into the test and uses
    // up the counts it checks.
    const std::string quiet = period("statistics_sampling_period", 1000, 0);
    std::string text = xml("", "<auto_route name=\"ar\"><input connection=\"in\"/><output connection=\"out\"/></auto_route>");
    // The test's own sampling period replaces the fixture's; publication stays infinite.
    const std::string fixtureSampling = period("statistics_sampling_period", 0, 100000000);
    // Finds the fixture's element by building the same text again. If the values in xml() change
    // and these do not, find() returns npos and replace() throws.
    text.replace(text.find(fixtureSampling), fixtureSampling.size(), quiet);
    const std::string fixturePublication = period("status_publication_period", 0, 200000000);
    text.erase(text.find(fixturePublication), fixturePublication.size());
    ASSERT_TRUE(start(text));
    VOZUVISession *session = service()->domainRouteHead->sessionHead;
    for (const char *stream : {"S1", "S2", "S3"}) {
        vozuvi_test::announce_publication(in_, stream, "A");
    }
    ASSERT_TRUE(waitFor([&] { return heldFromDiscovery([&] { return session->topicRouteCount == 3; }); }));
    // Waits for the handle as well as the state, because the steps below use each route's
    // monitoringHandle without checking it again.
    ASSERT_TRUE(waitFor([&] {
        return heldFromDiscovery([&] {
            for (VOZUVITopicRoute *r = session->topicRouteHead; r != nullptr; r = r->next) {
                if (stateOf(r) != VOZUVI_ENTITY_STATE_RUNNING || r->monitoringHandle == nullptr) {
                    return false;
                }
            }
            return true;
        });
    }));

    // Nothing measured yet: the domain route publishes its records at their reset values.
    void *domainRoute = service()->domainRouteHead->monitoringHandle;
    ASSERT_NE(domainRoute, nullptr);
    VOZUVIObservable_publishPeriodic(observableOf(domainRoute), nullptr);
    const auto &idle = periodicOf(domainRoute)->value._u.routing_domain_route;
    // Count 0 with a minimum of FLT_MAX and a maximum of -FLT_MAX is the starting point from which
    // a first measured value replaces both limits.
    for (auto *v : {idle.in_samples_per_sec, idle.out_samples_per_sec, idle.latency_millisec}) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->publication_period_metrics.count, 0);
        EXPECT_EQ(v->publication_period_metrics.minimum, FLT_MAX);
        EXPECT_EQ(v->publication_period_metrics.maximum, -FLT_MAX);
    }

    // 1, 2 and 3 samples on the three streams, sampled one second after the registration.
    int expected = 0;
    int n = 1;
    for (const char *stream : {"S1", "S2", "S3"}) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(vozuvi_test::publish(in_, stream, "v"), 1);
        }
        // Adds 1, then 2, then 3, so six samples are expected over the three streams.
        expected += n++;
    }
    int written = 0;
    ASSERT_TRUE(waitFor([&] {
        for (const char *stream : {"S1", "S2", "S3"}) {
            // `written` keeps growing over the polls, so samples that arrive in different rounds
            // add up to the expected six.
            written += static_cast<int>(vozuvi_test::take_written(out_, stream).size());
        }
        return written == expected;
    }));
    // One time for all the observables below, so their rates refer to the same moment.
    const QELNtpTime now = later(service(), 1);
    // The order follows the sums: each port is sampled and published, then its route, and the auto
    // route comes last. Publishing an owner before what it sums would leave the new counts out.
    for (VOZUVITopicRoute *r = session->topicRouteHead; r != nullptr; r = r->next) {
        for (auto *list : {&r->inputs, &r->outputs}) {
            for (VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
                void *port = static_cast<VOZUVIStreamPort *>(info->port)->monitoringHandle;
                VOZUVIObservable_samplePeriodic(observableOf(port), &now);
                VOZUVIObservable_publishPeriodic(observableOf(port), &now);
            }
        }
        VOZUVIObservable_samplePeriodic(observableOf(r->monitoringHandle), &now);
        VOZUVIObservable_publishPeriodic(observableOf(r->monitoringHandle), &now);
    }
    void *autoRoute = session->autoRouteHead->monitoringHandle;
    // Published without a sampling of its own: its figures are made from those of its routes. With
    // one, two and three samples on the routes, both counts must be 6 and route_count 3.
    VOZUVIObservable_publishPeriodic(observableOf(autoRoute), &now);
    const auto &sums = periodicOf(autoRoute)->value._u.routing_auto_route;
    EXPECT_EQ(sums.route_count, 3);
    EXPECT_EQ(sums.in_samples_per_sec->publication_period_metrics.count, expected);
    EXPECT_EQ(sums.out_samples_per_sec->publication_period_metrics.count, expected);
    EXPECT_GT(sums.in_bytes_per_sec->publication_period_metrics.count, 0);
    EXPECT_GT(sums.in_samples_per_sec->publication_period_metrics.mean, 0.0f);
    // Route latency: counted per written sample, in milliseconds.
    const auto &route = periodicOf(session->topicRouteHead->monitoringHandle)->value._u.routing_route;
    // The head of the list is taken to be the route of S1, the stream announced first and given a
    // single sample.
    EXPECT_EQ(route.latency_millisec->publication_period_metrics.count, 1) << "one sample written on S1";
    EXPECT_GE(route.latency_millisec->publication_period_metrics.std_dev, 0.0f);
}

// Watches the number of registered entries and the route observable's owner through three changes:
// pause and resume, replacement of the session's observable, and disable and enable.
TEST_F(ServiceMonitoringTest, PauseKeepsTheRegistrationStopResetsItAndOrphansAreAdopted)
{
    std::string text = xml();
    ASSERT_TRUE(start(text));
    VOZUVISession *session = service()->domainRouteHead->sessionHead;
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] {
        return heldFromDiscovery([&] {
            return session->topicRouteHead != nullptr && stateOf(session->topicRouteHead) == VOZUVI_ENTITY_STATE_RUNNING;
        });
    }));
    VOZUVITopicRoute *route = session->topicRouteHead;
    VOZUVIMonitoringService *monitoring = service()->context.monitoringService;
    // Taken once the route is running, so it is the full count that the pause must leave alone and
    // the disabling must lower.
    const DDS_Long entries = entryCount(monitoring);

    // RUNNING after PAUSED registers nothing new.
    ASSERT_TRUE(VOZUVISession_pauseTopicRoute(session, route));
    // Waits on the observable's state, since the change may not have reached it when the pause
    // call returns. Comparing the count earlier would prove nothing.
    ASSERT_TRUE(waitFor([&] { return VOZUVIObservable_getState(observableOf(route->monitoringHandle)) == VOZUVI_ENTITY_STATE_PAUSED; }));
    EXPECT_EQ(entryCount(monitoring), entries);
    ASSERT_TRUE(VOZUVISession_resumeTopicRoute(session, route));
    ASSERT_TRUE(waitFor([&] { return VOZUVIObservable_getState(observableOf(route->monitoringHandle)) == VOZUVI_ENTITY_STATE_RUNNING; }));
    EXPECT_EQ(entryCount(monitoring), entries);

    // A session observable made again adopts the route observable that lost its owner.
    void *oldSession = session->monitoringHandle;
    VOZUVIMonitoringProvider *provider = service()->context.monitoringProvider;
    // Deletes the session's observable through the provider while the session lives on. The
    // route's observable must survive with its owner cleared, not left pointing at the deleted
    // one.
    ASSERT_TRUE(provider->deleteResource(provider->providerData, oldSession));
    EXPECT_EQ(VOZUVIObservable_getOwner(observableOf(route->monitoringHandle)), nullptr);
    // Uses the live session's own resource id, monitoring settings and configuration, so the
    // provider can recognise the new observable as the owner of the route. The handle goes back
    // into the session, which uses it from then on.
    session->monitoringHandle = provider->createResource(provider->providerData, &session->resourceId,
                                                         &session->configuration->entityMonitoring, &service()->context,
                                                         session->configuration);
    ASSERT_NE(session->monitoringHandle, nullptr);
    EXPECT_EQ(VOZUVIObservable_getOwner(observableOf(route->monitoringHandle)), observableOf(session->monitoringHandle));
    // The new observable has not seen the session's start, so the test reports that state to it by
    // hand.
    provider->resourceStateChange(provider->providerData, VOZUVI_ENTITY_STATE_STARTED, session->monitoringHandle);

    // Disabling the route (STOPPED) unregisters it; enabling it again registers it afresh. Both
    // look at the connection's discovered streams: held from discovery, as administration does.
    ASSERT_TRUE(heldFromDiscovery([&] { return VOZUVISession_disableTopicRoute(session, route) != 0; }));
    // Both conditions are needed: the count must have fallen and the observable must have left
    // RUNNING. The count after disabling then becomes the base for the last check, where enabling
    // the route has to raise it again.
    ASSERT_TRUE(waitFor([&] { return entryCount(monitoring) < entries && VOZUVIObservable_getState(observableOf(route->monitoringHandle)) != VOZUVI_ENTITY_STATE_RUNNING; }));
    const DDS_Long stopped = entryCount(monitoring);
    ASSERT_TRUE(heldFromDiscovery([&] { return VOZUVISession_enableTopicRoute(session, route) != 0; }));
    ASSERT_TRUE(waitFor([&] { return entryCount(monitoring) > stopped; }));
}

}  // namespace
