// The service object: construction errors, the type provider, the plug-ins start attaches and
// their order, stop and start again, the inline QoS, and the collector on a real route fed by a
// monitored program in another process, republishing on another domain.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_listener.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "qel/monitoring/collector/utils/Metric.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/domain.hpp"

namespace {

using namespace qel::monitoring::collector;
using service::Service;

// The tests compare these names with attached_plugins() element by element, so spelling and order
// both count. The route port test also registers its plug-ins under three of them.
const std::string EVENT = "qel.monitoring.collector.EventProcessor";
const std::string PERIODIC = "qel.monitoring.collector.PeriodicProcessor";
const std::string LOG = "qel.monitoring.collector.LogProcessor";
const std::string LOKI = "qel.monitoring.collector.LokiAdapter";
const std::string OTLP = "qel.monitoring.collector.OtlpAdapter";
const std::string PROMETHEUS = "qel.monitoring.collector.PrometheusAdapter";
const std::string WEBSOCKET = "qel.monitoring.collector.WebSocketAdapter";
const std::string MONITORING = "qel.monitoring.collector.MonitoringAdapter";

// Port 0 lets the operating system choose a free port, so the services started one after another
// in these tests do not depend on a fixed one.
const std::string PROMETHEUS_XML = "<prometheus_exporter><telemetry_mask>METRICS</telemetry_mask><http_server>"
                                   "<listening_port>0</listening_port></http_server></prometheus_exporter>";
// The mask is LOGS, so this exporter alone does not make a valid service: the settings demand a
// metric exporter beside it. That is why it appears below together with Prometheus and OTLP.
const std::string LOKI_XML = "<loki_exporter><telemetry_mask>LOGS</telemetry_mask><http_log_client><hostname>"
                             "localhost</hostname><port>3100</port></http_log_client><export_period>5</export_period>"
                             "</loki_exporter>";

// Mask and clients must change together, because the settings reject an OTLP exporter whose
// clients do not match its mask. Without logs that means METRICS and one metric client, with logs
// both masks and both clients.
std::string otlp_xml(bool logs)
{
    const std::string client = "<hostname>localhost</hostname><port>4318</port>";
    return std::string("<otlp_exporter><telemetry_mask>") + (logs ? "METRICS|LOGS" : "METRICS") +
           "</telemetry_mask><http_metric_client>" + client + "</http_metric_client>" +
           (logs ? "<http_log_client>" + client + "</http_log_client>" : "") + "</otlp_exporter>";
}

// The enable_logs attribute is what the start test varies: with "true" the log processor is
// attached, with "false" it is not.
std::string dds_exporter_xml(int domain, bool logs)
{
    return std::string("<dds_exporter enable_logs=\"") + (logs ? "true" : "false") + "\"><domain_id>" +
           std::to_string(domain) + "</domain_id></dds_exporter>";
}

// A property for one collector_service "C" receiving on `receiver`, given as a string.
ServiceProperty property(int receiver, const std::string &exporters, const std::string &extra = "")
{
    ServiceProperty p;
    p.cfg_name = "C";
    // Only the string below is to be loaded, so that configuration files found on the machine
    // cannot change a result.
    p.skip_default_files = true;
    p.cfg_file = "str://<dds><collector_service name=\"C\"><receivers><dds_receiver><domain_id>" +
                 std::to_string(receiver) + "</domain_id></dds_receiver></receivers><exporters>" + exporters +
                 "</exporters>" + extra + "</collector_service></dds>";
    return p;
}

TEST(CollectorService, ConstructionErrors)
{
    // This has a name to look for but no document to find it in. The routing case starts from a
    // copy of it.
    ServiceProperty none;
    none.cfg_name = "C";
    none.skip_default_files = true;
    ServiceProperty routing = none;
    routing.cfg_name = "rs";
    // With schema validation off, the expected failure concerns the kind of element: "rs" does
    // exist in the document, but as a routing_service where a collector_service is wanted.
    routing.enforce_xsd_validation = false;
    routing.cfg_file = "str://<dds><routing_service name=\"rs\"/></dds>";
    // The document is complete and holds "C"; only the name asked for is changed, so nothing but
    // the lookup can fail.
    ServiceProperty missing = property(testsupport::next_domain_id(), PROMETHEUS_XML);
    missing.cfg_name = "Other";
    struct Case {
        const char *what;
        ServiceProperty property;
        std::vector<std::string> expected;
    } cases[] = {
            {"no configuration", none,
             {"No configurations loaded. See section 'How to Load the XML Configuration' in the User's Manual"}},
            {"a routing_service", routing, {"rs", "collector_service"}},
            {"no such name", missing, {"Other", "collector_service"}},
    };
    for (const Case &c : cases) {
        // The errors must come from the constructor, as start() is not called here. Only fragments
        // of the text are compared, which leaves the rest of the wording free.
        const std::string failure = testsupport::failure_of([&] { Service service(c.property, nullptr, true); });
        for (const std::string &text : c.expected) {
            EXPECT_NE(failure.find(text), std::string::npos) << c.what << ": " << failure;
        }
    }
}

TEST(CollectorService, TypeProviderComparesStreamNamesExactly)
{
    // The lookup must return the very type code object of the type support, so pointers are
    // compared. A name in another case, an unknown name and a null name all give null and do not
    // throw.
    struct Case {
        const char *stream;
        DDS_TypeCode *expected;
    } cases[] = {{"DCPSEventStatusMonitoring", DDS_Monitoring_Event_get_typecode()},
                 {"DCPSPeriodicStatusMonitoring", DDS_Monitoring_Periodic_get_typecode()},
                 {"DCPSLoggingStatusMonitoring", DDS_Monitoring_Logging_get_typecode()},
                 {"dcpseventstatusmonitoring", nullptr},
                 {"Other", nullptr},
                 {nullptr, nullptr}};
    for (const Case &c : cases) {
        // A null stream name is replaced before it is printed, because a null character pointer
        // must not be written to an output stream.
        EXPECT_EQ(Service::lookup_monitoring_topic_type(c.stream), c.expected) << (c.stream ? c.stream : "null");
    }
}

TEST(CollectorService, StartAttachesThePluginsInOrder)
{
    const int out = testsupport::next_domain_id();
    // The two processors come first, the log processor follows only if some exporter wants logs,
    // and the monitoring adapter is last. Exporters that take logs go before those that take
    // metrics only, whatever their order in the XML: OTLP with a log client precedes Prometheus
    // though it is written after it, while metrics-only OTLP follows it. The DDS exporter adds no
    // name of its own, but with logs enabled it brings in the log processor.
    struct Case {
        const char *what;
        std::string exporters;
        std::vector<std::string> expected;
        bool logs;
    } cases[] = {
            {"no log exporter", dds_exporter_xml(out, false) + PROMETHEUS_XML, {EVENT, PERIODIC, PROMETHEUS, MONITORING},
             false},
            {"loki with metrics-only otlp", LOKI_XML + PROMETHEUS_XML + otlp_xml(false),
             {EVENT, PERIODIC, LOG, LOKI, PROMETHEUS, OTLP, MONITORING}, true},
            {"otlp with a log client", PROMETHEUS_XML + otlp_xml(true), {EVENT, PERIODIC, LOG, OTLP, PROMETHEUS, MONITORING},
             true},
            {"dds exporter with prometheus", dds_exporter_xml(out, true) + PROMETHEUS_XML,
             {EVENT, PERIODIC, LOG, PROMETHEUS, MONITORING}, true},
    };
    for (const Case &c : cases) {
        // Each case gets its own receiver domain and its own service, which is destroyed at the
        // end of the pass, so no plug-in list carries over to the next case.
        Service service(property(testsupport::next_domain_id(), c.exporters), nullptr, true);
        service.start();
        EXPECT_EQ(service.attached_plugins(), c.expected) << c.what;
        EXPECT_EQ(service.logs_wanted(), c.logs) << c.what;
        // A second start on a running service must not attach anything again; the list would
        // otherwise grow or hold names twice.
        service.start();  // returns at once
        EXPECT_EQ(service.attached_plugins(), c.expected) << c.what;
    }
}

TEST(CollectorService, StopDropsTheForwarderAndStartsAgain)
{
    const int port = testsupport::free_tcp_port();
    // The WebSocket exporter is refused without a control element, so the control server is part
    // of the smallest configuration that can be used here.
    const std::string control = "<control><http_server><listening_ports><port>" + std::to_string(port) +
                                "</port></listening_ports></http_server></control>";
    const std::string websocket = "<websocket_exporter><telemetry_mask>OBSERVABLE</telemetry_mask></websocket_exporter>";
    ServiceImpl impl(property(testsupport::next_domain_id(), websocket, control));
    // The reference is taken once and used through both rounds, so stop() must leave the Service
    // object itself alive and drop only what start() made.
    Service &service = impl.service();
    // The second round shows that stop() gives everything back, the fixed control port included,
    // since the same port has to be opened again.
    for (int round = 0; round < 2; ++round) {
        impl.start();
        // These are ASSERTs because the lines after them go through the pointers.
        ASSERT_NE(service.forwarder(), nullptr) << round;
        ASSERT_NE(service.control_server(), nullptr) << round;
        EXPECT_EQ(service.control_server()->property().options,
                  (std::vector<std::string>{"listening_ports", "127.0.0.1:" + std::to_string(port), "request_timeout_ms",
                                            "10000"}));
        // The control server must be given the same forwarder the service owns, not a second one,
        // or its clients would be served by an object that receives no data.
        EXPECT_EQ(service.control_server_property().forwarder, service.forwarder());
        impl.stop();
        EXPECT_EQ(service.forwarder(), nullptr) << round;
        EXPECT_EQ(service.control_server(), nullptr) << round;
    }
    // After two starts each plug-in is still listed once, and the list stays readable when the
    // service has stopped.
    EXPECT_EQ(service.attached_plugins(), (std::vector<std::string>{EVENT, PERIODIC, WEBSOCKET, MONITORING}));
}

TEST(CollectorService, InlineQosLibrariesAndMaskedSecrets)
{
    // A null text and a document without libraries both mean "no inline QoS" and give an empty
    // list, not an error.
    EXPECT_TRUE(service::extract_qos_libraries(nullptr).empty());
    EXPECT_TRUE(service::extract_qos_libraries("<dds><routing_service/></dds>").empty());
    // Only the qos_library elements are kept, in their order, and the <x/> between them is
    // dropped. Both libraries end up in one string wrapped in a single dds element, so the list
    // has one entry and not two.
    EXPECT_EQ(service::extract_qos_libraries("<dds><qos_library name=\"A\">a</qos_library><x/>"
                                             "<qos_library name=\"B\">b</qos_library></dds>"),
              (std::vector<std::string>{
                      "<dds><qos_library name=\"A\">a</qos_library><qos_library name=\"B\">b</qos_library></dds>"}));
    // An empty library, as the engine writes it, is one element.
    EXPECT_EQ(service::extract_qos_libraries("<dds><qos_library name=\"E\"/><qos_library name=\"A\">a</qos_library>"),
              (std::vector<std::string>{"<dds><qos_library name=\"E\"/><qos_library name=\"A\">a</qos_library></dds>"}));
    // An opening tag that is neither closed nor self-closing is an error, as the end of the
    // library cannot be found.
    EXPECT_NE(testsupport::failure_of([] { service::extract_qos_libraries("<qos_library name=\"A\">a"); })
                      .find("no matching </qos_library> closing tag for inline QoS"),
              std::string::npos);

    // Three names count as secret, by a part of the name: Password, private_key and client_secret.
    // The last has no value, so the masking must stop at the end of its element and must not reach
    // on to the value of "x".
    const std::string xml = "<element><name>dds.sec.auth.Password</name><value>hunter2</value></element>"
                            "<element><name>plain</name><value>visible</value></element>"
                            "<element><name>my_private_key_file</name><value>k</value></element>"
                            "<element><name>client_secret</name></element><element><name>x</name><value>v</value>"
                            "</element>";
    const std::string masked = service::mask_secret_properties(xml);
    EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
    // The whole value element is searched for, because a bare "k" also occurs in the name
    // my_private_key_file, which stays in the text.
    EXPECT_EQ(masked.find("<value>k</value>"), std::string::npos) << masked;
    EXPECT_NE(masked.find("<value>visible</value>"), std::string::npos) << masked;
    EXPECT_NE(masked.find("<value>v</value>"), std::string::npos) << masked;  // not taken for the secret's
}

// A spy in place of the event processor: the type its route's input carries.
class TypeSpy : public qel::routing::processor::ProcessorPlugin {
public:
    struct Spy : qel::routing::processor::Processor {
        explicit Spy(TypeSpy &owner) : owner(owner) {}
        void on_input_enabled(qel::routing::processor::Route &, qel::routing::processor::Input &input) override
        {
            // The type is known once the input is enabled, so this callback is the earliest place
            // to read it. It is stored in the plug-in and not in the processor, since the plug-in
            // is what the test holds.
            owner.type = input.stream_info().type_info().type_representation;
        }
        TypeSpy &owner;
    };
    static std::string plugin_name() { return EVENT; }
    qel::routing::processor::Processor *create_processor(qel::routing::processor::Route &,
                                                         const qel::routing::PropertySet &) override
    {
        return new Spy(*this);
    }
    void delete_processor(qel::routing::processor::Route &, qel::routing::processor::Processor *p) override { delete p; }
    // It is atomic because the route may enable its input on another thread while the test polls
    // the value. Null means that no input has been enabled yet.
    std::atomic<void *> type{nullptr};
};

TEST(CollectorService, RoutePortsCarryTheMonitoringTypes)
{
    Service service(property(testsupport::next_domain_id(), dds_exporter_xml(testsupport::next_domain_id(), false)),
                    nullptr, true);
    // The pointer is kept so that the recorded type can be read after the plug-in has been
    // attached; it is used only while the service exists.
    auto *spy = new TypeSpy();
    // The plug-ins are attached by hand and service.start() is not called, as that would attach
    // the real event processor under this name. All three must be in place before the routing
    // service starts, because its routes find them by name. No log processor is needed, since the
    // exporter has logs off.
    service.routing_service().attach_processor_plugin(spy, EVENT);
    service.routing_service().attach_processor_plugin(new processors::PeriodicProcessorPlugin(service.resource_map()),
                                                      PERIODIC);
    service.routing_service().attach_adapter_plugin(new adapters::MonitoringAdapter(0, false, {&service}), MONITORING);
    ASSERT_TRUE(service.routing_service().start());
    // The input may be enabled some time after start() has returned, hence the wait. The
    // comparison then asks for the type code object itself, not merely for an equal type.
    EXPECT_TRUE(testsupport::wait_until([&] { return spy->type.load() != nullptr; }));
    EXPECT_EQ(spy->type.load(), static_cast<void *>(DDS_Monitoring_Event_get_typecode()));
}

#ifdef QELMONITORING_APP
// The monitored program publishes on the receiver domain; the collector fills its registry and
// publishes the samples again on the exporter's domain. Its own participants are not monitored
// although the factory's monitoring was on when it started.
TEST(CollectorService, RegistryFilledAndSamplesRepublishedOnAnotherDomain)
{
    const int receiver = testsupport::next_domain_id();
    const int exporter = testsupport::next_domain_id();
    // The directory is the channel to the monitored program: files created in it later tell the
    // program what to do next.
    testsupport::TempDir dir;
    // Made before the factory's monitoring is switched on, so that this process is not monitored.
    collectortest::MonitoringListener listener(exporter);
    ASSERT_TRUE(listener.ok());
    // Asks the program for its whole state again (see below); made now for the same reason.
    collectortest::MonitoringListener asker(receiver);
    ASSERT_TRUE(asker.ok());
    // The factory QoS belongs to the whole process, so it is saved here and put back at the end,
    // or tests that run later would create monitored participants.
    const auto factory_before = qel::domain::DomainParticipantImpl::participant_factory_qos();
    {
        auto on = factory_before;
        DDS_MonitoringQosPolicy &m = on.native().monitoring;
        m.enable = DDS_BOOLEAN_TRUE;
        m.domain_id = receiver;
        qel::domain::DomainParticipantImpl::participant_factory_qos(on);
    }
    {
        // The service is built and started while the factory's monitoring is on, and start() must
        // have turned it off. Otherwise the collector's own participants would report themselves
        // on the receiver domain.
        Service service(property(receiver, dds_exporter_xml(exporter, true)), nullptr, false);
        service.start();
        EXPECT_FALSE(
                qel::domain::DomainParticipantImpl::participant_factory_qos().native().monitoring.enable);
        // The listener's volatile readers must know the exporter's writers before anything is republished.
        EXPECT_TRUE(listener.readers_matched());

        // The program gets the receiver domain for its monitoring data, a domain of its own for
        // its traffic, a unique topic name and the directory. The collector is already running, so
        // it can see the program from its beginning.
        testsupport::ChildProcess app(std::string(QELMONITORING_APP) + " " + std::to_string(receiver) + " " +
                                      std::to_string(testsupport::next_domain_id()) + " " +
                                      testsupport::unique_topic_name("Mon") + " " + dir.path().string());
        ASSERT_TRUE(app.started());
        ASSERT_EQ(app.line(), "READY 100");
        service::ResourceMap &map = service.resource_map();
        const std::uint32_t presence = utils::MonitorMapping::instance().id_of("dds_application_presence");
        std::string app_guid;
        // The program's events are volatile: it sends its whole state again to every reader when a
        // new one matches its event writer, but the collector's reader lost that copy if it learnt
        // of the writer only after the writer learnt of it. Until the program shows, it is asked
        // now and then to send its state once more.
        auto last_ask = std::chrono::steady_clock::now();
        EXPECT_TRUE(testsupport::wait_until([&] {
            if (std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
                asker.ask_for_state();
                last_ask = std::chrono::steady_clock::now();
            }
            // The collector's threads change the registry while the test reads it, so the lock is
            // held for the whole search. It is released between polls, which lets the collector go
            // on.
            std::lock_guard<std::recursive_mutex> lock(map.mutex);
            for (const auto &guid : map.applications) {
                auto *entry = map.find_resource(guid);
                // An application may be listed before its resource can be found or its metrics are
                // ready, so such entries are passed over until a later poll.
                if (entry == nullptr || !entry->second.metrics.export_ready) continue;
                auto found = entry->second.metrics.int64_instruments.find(presence);
                // Being listed is not enough: the presence metric must exist and read 1, which
                // shows that data has reached the instrument.
                if (found != entry->second.metrics.int64_instruments.end() && found->second.value->collect() == 1) {
                    // The GUID is 16 raw bytes that may include zeros, so the length is given
                    // explicitly. The listener is later searched with the same bytes.
                    app_guid.assign(reinterpret_cast<const char *>(guid.octets()), 16);
                    return true;
                }
            }
            return false;
        }, 60000));
        {
            // The extra block ends the lock before the next wait, which needs the collector to
            // keep working.
            std::lock_guard<std::recursive_mutex> lock(map.mutex);
            EXPECT_EQ(map.applications.size(), 1U);  // the monitored program only, not the collector
        }
        // Here the samples have travelled the whole way, from the program through the collector to
        // the exporter's domain. The event must carry the GUID found in the registry, so
        // republishing must not replace it with one of the collector's own.
        EXPECT_TRUE(testsupport::wait_until([&] {
            listener.poll();
            return listener.event_guids.count(app_guid) == 1 && listener.periodic > 0;
        }, 60000)) << listener.event_guids.size() << " event GUIDs, " << listener.periodic << " periodic";
        // The temporary stream closes the file at the end of the statement. The reply is read
        // before the exit file is written, so the program has deleted its writer before it is told
        // to leave.
        std::ofstream(dir.file("delete-writer")) << "x";
        EXPECT_EQ(app.line(), "DELETED");
        std::ofstream(dir.file("exit")) << "x";
        EXPECT_EQ(app.finish(), 0);
    }
    qel::domain::DomainParticipantImpl::participant_factory_qos(factory_before);
}
#endif

}  // namespace
