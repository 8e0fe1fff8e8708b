// Routing between two DDS domains end to end, through the routing service library alone: the
// demo's native Cyclone publisher in domain A (Demo::Reading samples, serial 1..N alternating
// between sensors 2 and 1, then a disposal of sensor 1), the service configured by XML, and the
// demo's native subscriber in domain B, which prints one line per sample and per disposal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace {

using namespace std::chrono_literals;

// The participants' configuration of the programs a test starts.
void setProgramEnvironment()
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
}

// The program started with the participants' configuration, its output read line by line; ended
// on every way out of a test.
std::unique_ptr<testsupport::ChildProcess> launch(const char *program, const std::string &args)
{
    setProgramEnvironment();
    return std::make_unique<testsupport::ChildProcess>(std::string(program) + " " + args);
}

// The rest of the program's output, each line without its line end.
std::vector<std::string> readLines(testsupport::ChildProcess &p)
{
    std::vector<std::string> lines;
    for (std::string line; p.read_line(line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

const char *const kQos =
    "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";

const char *const kTypes =
    "<types><module name=\"Demo\"><struct name=\"Reading\" extensibility=\"final\">"
    "<member name=\"sensor_id\" type=\"int32\" key=\"true\"/><member name=\"place\" type=\"string\"/>"
    "<member name=\"serial\" type=\"int32\"/><member name=\"value\" type=\"float64\"/></struct></module></types>";

const char *const kRegistration = "<register_type name=\"Demo::Reading\" type_ref=\"Demo::Reading\"/>";

struct Received {
    std::map<int, std::vector<int>> serialsBySensor; // in arrival order
    std::vector<int> disposed;
    std::vector<std::pair<int, int>> arrivals;       // (sensor, serial), a disposal as (-sensor, 0)
    std::string transcript;
};

class EndToEndRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        domainA_ = testsupport::next_domain_id();
        domainB_ = testsupport::next_domain_id();
        topic_ = testsupport::unique_topic_name("DemoE2E");
    }

    std::string config(const std::string &types, const std::string &registration, const std::string &routes) const
    {
        std::string xml = "<dds>" + types + "<routing_service name=\"rs\"><domain_route name=\"dr\">";
        for (int i = 0; i < 2; ++i) {
            xml += std::string("<participant name=\"") + (i == 0 ? "A" : "B") + "\"><domain_id>" +
                   std::to_string(i == 0 ? domainA_ : domainB_) + "</domain_id>" + registration + "</participant>";
        }
        return xml + "<session name=\"s\">" + routes + "</session></domain_route></routing_service></dds>";
    }

    std::string topicRoute(const std::string &inputExtra = "") const
    {
        return "<topic_route name=\"readings\"><input participant=\"A\"><topic_name>" + topic_ +
               "</topic_name><registered_type_name>Demo::Reading</registered_type_name><datareader_qos>" + kQos +
               "</datareader_qos>" + inputExtra + "</input><output participant=\"B\"><topic_name>" + topic_ +
               "</topic_name><registered_type_name>Demo::Reading</registered_type_name><datawriter_qos>" + kQos +
               "</datawriter_qos></output></topic_route>";
    }

    // The service of the configuration, started; stopped and deleted with the object.
    class StartedService {
    public:
        explicit StartedService(const std::string &xml) : xml_(xml)
        {
            QEL_RoutingServiceProperty_initialize(&property_);
            strings_[0] = xml_.c_str();
            property_.cfg_strings = strings_;
            property_.cfg_strings_count = 1;
            property_.service_name = DDS_String_dup("rs");
            property_.skip_default_files = DDS_BOOLEAN_TRUE;
            service_ = QEL_RoutingService_new(&property_);
            EXPECT_NE(service_, nullptr);
            EXPECT_TRUE(started());
        }
        ~StartedService()
        {
            if (service_ != nullptr) {
                EXPECT_TRUE(QEL_RoutingService_stop(service_));
                QEL_RoutingService_delete(service_);
            }
            property_.cfg_strings = nullptr;
            property_.cfg_strings_count = 0;
            QEL_RoutingServiceProperty_finalize(&property_);
        }
        StartedService(const StartedService &) = delete;
        StartedService &operator=(const StartedService &) = delete;
        bool started()
        {
            if (!startTried_) {
                startTried_ = true;
                startOk_ = service_ != nullptr && QEL_RoutingService_start(service_);
            }
            return startOk_;
        }

    private:
        std::string xml_;
        const char *strings_[1] = {nullptr};
        QEL_RoutingServiceProperty property_;
        QEL_RoutingService *service_ = nullptr;
        bool startTried_ = false;
        bool startOk_ = false;
    };

    // Adds one line of the subscriber's output to what it received.
    static void parseSubscriberLine(Received &out, const std::string &l)
    {
        out.transcript += "  " + l + "\n";
        int sensor = 0, serial = 0;
        char place[64];
        double value = 0;
        if (sscanf(l.c_str(), "subscriber: sensor=%d place=%63s serial=%d value=%lf", &sensor, place, &serial, &value) == 4) {
            out.serialsBySensor[sensor].push_back(serial);
            out.arrivals.emplace_back(sensor, serial);
        } else if (sscanf(l.c_str(), "subscriber: disposed sensor=%d", &sensor) == 1) {
            out.disposed.push_back(sensor);
            out.arrivals.emplace_back(-sensor, 0);
        }
    }

    // Runs the publisher to its end (one sample every `interval` ms): what it printed.
    std::string publish(int count, int interval) const
    {
        std::string transcript;
        auto pub = launch(DEMO_PUBLISHER, std::to_string(domainA_) + " " + topic_ + " " + std::to_string(count) + " " +
                                              std::to_string(interval) + " 20");
        for (const std::string &l : readLines(*pub)) transcript += "  " + l + "\n";
        pub->finish();
        return transcript;
    }

    // Runs the subscriber (waiting up to `wait` seconds), the service and the publisher (one
    // sample every `interval` ms).
    Received run(const std::string &xml, int count, int wait, int interval = 1)
    {
        Received out;
        auto sub = launch(DEMO_SUBSCRIBER, std::to_string(domainB_) + " " + topic_ + " " + std::to_string(count) + " " +
                                               std::to_string(wait) + " matched");
        std::string first;
        if (!sub->read_line(first)) {
            ADD_FAILURE() << "the subscriber did not start";
            return out;
        }
        StartedService service(xml);
        // The route's writer is volatile: the publisher starts writing once the subscriber has
        // matched it (or has given up waiting).
        std::string matched;
        EXPECT_TRUE(sub->read_line(matched) && matched.rfind("subscriber: a writer matched", 0) == 0)
                << "the route's writer never matched the subscriber: " << matched;
        out.transcript += publish(count, interval);
        for (const std::string &l : readLines(*sub)) {
            parseSubscriberLine(out, l);
        }
        sub->finish();
        return out;
    }

    // Every serial 1..count arrived once, in publication order within its sensor.
    static void expectAllInOrder(const Received &r, int count)
    {
        int total = 0;
        for (const auto &entry : r.serialsBySensor) {
            const std::vector<int> &serials = entry.second;
            total += (int)serials.size();
            for (size_t i = 0; i < serials.size(); ++i) {
                EXPECT_EQ(serials[i] % 2 + 1, entry.first) << r.transcript;
                if (i > 0) {
                    EXPECT_LT(serials[i - 1], serials[i]) << "sensor " << entry.first << "\n" << r.transcript;
                }
            }
        }
        EXPECT_EQ(total, count) << r.transcript;
    }

    static bool disposedOne(const Received &r)
    {
        for (int s : r.disposed) {
            if (s == 1) return true;
        }
        return false;
    }

    int domainA_ = 0;
    int domainB_ = 0;
    std::string topic_;
};

TEST_F(EndToEndRoutingTest, ATopicRouteCarriesSamplesInOrderAndTheDisposal)
{
    const int count = 40;
    const Received r = run(config(kTypes, kRegistration, topicRoute()), count, 20);
    expectAllInOrder(r, count);
    EXPECT_TRUE(disposedOne(r)) << r.transcript;
}

// With write batching allowed in the service's domains, a route's DataWriter packs its writes
// and the route flushes at the end of every burst: samples published one by one, far apart, each
// arrive (and the disposal after them) without a later write to push them out. Heartbeats are
// rare there, so that a sample left in a packet is not repaired by a retransmission either.
TEST_F(EndToEndRoutingTest, WithWriteBatchingSamplesWrittenAloneArrive)
{
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    std::string batching = DDS_DomainParticipantFactory_get_default_dds_configI();
    batching.insert(batching.rfind("</Domain>"),
                    "<Internal><WriteBatch>true</WriteBatch><HeartbeatInterval>60 s</HeartbeatInterval></Internal>");
    ASSERT_EQ(DDS_DomainParticipantFactory_set_dds_configI(factory, batching.c_str()), DDS_RETCODE_OK);
    const int count = 3;
    const Received r = run(config(kTypes, kRegistration, topicRoute()), count, 20, 300);
    DDS_DomainParticipantFactory_set_dds_configI(factory, nullptr);
    expectAllInOrder(r, count);
    EXPECT_TRUE(disposedOne(r)) << r.transcript;
}

// Samples written back to back reach the route's input faster than one at a time, so its takes
// find several samples each while the receive thread keeps storing. Every sample still arrives
// once and in order, the last ones and the disposal too.
TEST_F(EndToEndRoutingTest, AStreamWrittenBackToBackArrivesWholeAndInOrder)
{
    const int count = 2000;
    const Received r = run(config(kTypes, kRegistration, topicRoute()), count, 60, 0);
    expectAllInOrder(r, count);
    EXPECT_TRUE(disposedOne(r)) << r.transcript.substr(r.transcript.size() > 4000 ? r.transcript.size() - 4000 : 0);
}

// That the disposal is not forwarded shows in what comes after it: once every sample has arrived,
// a second publisher run writes one more sample (sensor 2, serial 1). The route has taken the
// first run's disposal (acknowledged before that run ended) before this sample, so a forwarded
// disposal would reach the subscriber first. No wait depends on the machine's speed: the
// subscriber, given a long time-out, is stopped once the sample after the disposal has arrived.
TEST_F(EndToEndRoutingTest, WithoutDisposePropagationTheDisposalIsNotForwarded)
{
    const int count = 10;
    testsupport::TempDir dir;
    setProgramEnvironment();
    testsupport::ServiceProcess sub({DEMO_SUBSCRIBER, std::to_string(domainB_), topic_, std::to_string(count + 1), "600",
                                     "matched"},
                                    dir.file("subscriber.out").string());
    ASSERT_TRUE(sub.started());
    const auto printed = [&](const char *text) {
        return testsupport::wait_until([&] { return sub.output().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(printed("subscriber: waiting")) << sub.output();
    StartedService service(config(kTypes, kRegistration, topicRoute("<propagate_dispose>false</propagate_dispose>")));
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(printed("subscriber: a writer matched")) << sub.output();
    const auto received = [&] {
        Received r;
        std::string out = sub.output();
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            parseSubscriberLine(r, out.substr(at, end - at));
        }
        return r;
    };
    const auto samplesArrived = [&](int n) {
        return testsupport::wait_until([&] {
            int total = 0;
            for (const auto &entry : received().serialsBySensor) total += (int)entry.second.size();
            return total >= n;
        });
    };
    std::string transcript = publish(count, 1);
    EXPECT_TRUE(samplesArrived(count)) << transcript << sub.output();
    transcript += publish(1, 1);
    EXPECT_TRUE(samplesArrived(count + 1)) << transcript << sub.output();
    sub.stop();

    Received r = received();
    r.transcript = transcript + r.transcript;
    ASSERT_EQ(r.arrivals.size(), (size_t)count + 1) << "no disposal before the sample after it\n" << r.transcript;
    EXPECT_EQ(r.arrivals.back(), std::make_pair(2, 1)) << r.transcript;
    r.serialsBySensor[2].pop_back();
    expectAllInOrder(r, count);
    EXPECT_FALSE(disposedOne(r)) << r.transcript;
}

TEST_F(EndToEndRoutingTest, AnAutoRouteRoutesATypeLearnedFromDiscovery)
{
    // No type in the configuration: the route takes it from the publication it discovers.
    const int count = 20;
    const std::string filter = "<allow_topic_name_filter>DemoE2E*</allow_topic_name_filter>";
    const std::string routes = "<auto_topic_route name=\"all\"><input participant=\"A\">" + filter + "<datareader_qos>" + kQos +
                               "</datareader_qos></input><output participant=\"B\">" + filter + "<datawriter_qos>" + kQos +
                               "</datawriter_qos></output></auto_topic_route>";
    const Received r = run(config("", "", routes), count, 20);
    expectAllInOrder(r, count);
    EXPECT_TRUE(disposedOne(r)) << r.transcript;
}

// A processor that asks each enabled port for its DataReader or DataWriter and keeps the topic
// name the entity was created with.
struct PortProbe {
    std::mutex mutex;
    std::string readerTopic;
    std::string writerTopic;
    int enabled = 0;
};

void probeEvent(void *user, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *)
{
    auto *probe = static_cast<PortProbe *>(user);
    const QEL_RoutingServiceRouteEventKind kind = QEL_RoutingServiceRouteEvent_get_kind(event);
    void *entity = QEL_RoutingServiceRouteEvent_get_affected_entity(event);
    std::lock_guard<std::mutex> lock(probe->mutex);
    if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED) {
        DDS_DataReader *reader = QEL_RoutingServiceInput_get_dds_reader(static_cast<QEL_RoutingServiceInputImpl *>(entity));
        const char *name = reader != nullptr ? DDS_TopicDescription_get_name(DDS_DataReader_get_topicdescription(reader)) : nullptr;
        probe->readerTopic = name != nullptr ? name : "(none)";
        ++probe->enabled;
    } else if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED) {
        DDS_DataWriter *writer = QEL_RoutingServiceOutput_get_dds_writer(static_cast<QEL_RoutingServiceOutputImpl *>(entity));
        const char *name = writer != nullptr ? DDS_TopicDescription_get_name(DDS_Topic_as_topicdescription(DDS_DataWriter_get_topic(writer)))
                                             : nullptr;
        probe->writerTopic = name != nullptr ? name : "(none)";
        ++probe->enabled;
    }
}

QEL_RoutingServiceProcessor *probeCreate(void *user, QEL_RoutingServiceRouteImpl *, const QEL_RoutingServiceProperties *,
                                         QEL_RoutingServiceEnvironment *)
{
    auto *processor = new QEL_RoutingServiceProcessor{};
    processor->on_route_event = probeEvent;
    processor->user_object = user;
    return processor;
}

void probeDelete(void *, QEL_RoutingServiceProcessor *processor, QEL_RoutingServiceRouteImpl *, QEL_RoutingServiceEnvironment *)
{
    delete processor;
}

TEST_F(EndToEndRoutingTest, AProcessorReachesTheDataReaderAndDataWriterOfDdsPorts)
{
    // Input and output on different topics, so that each entity shows it is the port's own.
    const std::string outTopic = topic_ + "Out";
    const std::string routes =
            "<topic_route name=\"probed\"><processor plugin_name=\"probe\"/><input participant=\"A\"><topic_name>" + topic_ +
            "</topic_name><registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
            "</input><output participant=\"B\"><topic_name>" + outTopic +
            "</topic_name><registered_type_name>Demo::Reading</registered_type_name><creation_mode>IMMEDIATE</creation_mode>"
            "</output></topic_route>";
    const std::string xml = config(kTypes, kRegistration, routes);
    PortProbe probe;
    QEL_RoutingServiceProcessorPlugin plugin{};
    plugin.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
    plugin.built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR, QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR,
                                 QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE, QEL_ROUTING_SERVICE_INTERFACE_VERSION_REVISION};
    plugin.plugin_version = plugin.built_with_version;
    plugin.create_processor = probeCreate;
    plugin.delete_processor = probeDelete;
    plugin.user_object = &probe;

    QEL_RoutingServiceProperty property;
    QEL_RoutingServiceProperty_initialize(&property);
    const char *strings[] = {xml.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    property.service_name = DDS_String_dup("rs");
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *service = QEL_RoutingService_new(&property);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(QEL_RoutingService_attach_processor_plugin(service, &plugin, "probe"));
    EXPECT_TRUE(QEL_RoutingService_start(service));
    // Both routes come up quickly, or within half a minute on a loaded machine.
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard<std::mutex> lock(probe.mutex);
            if (probe.enabled >= 2) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(QEL_RoutingService_stop(service));
    QEL_RoutingService_delete(service);
    property.cfg_strings = nullptr;
    property.cfg_strings_count = 0;
    QEL_RoutingServiceProperty_finalize(&property);
    EXPECT_EQ(probe.readerTopic, topic_);
    EXPECT_EQ(probe.writerTopic, outTopic);
}

}  // namespace
