// The monitoring adapter on a real engine built from XML: a monitored program in another process
// publishes its event, periodic and logging samples on domain A; routes take them from an INPUT
// connection on A through a processor written against the class binding to an OUTPUT connection
// on B, where a reader receives them as the processor forwarded them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collectortest/engine_from_xml.hpp"
#include "collectortest/monitoring_listener.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::routing;
using processor::Route;
using qel::monitoring::collector::adapters::MonitoringAdapter;
using collectortest::MonitoringListener;

using Keyed = MonitoringListener::Keyed;

// What the processors forwarded, serialised with the instance's GUID, in order per stream.
struct Forwarded {
    std::mutex mutex;
    std::map<std::string, std::vector<Keyed>> by_stream;
    std::vector<Keyed> of(const std::string &stream)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return by_stream[stream];
    }
};

// The samples of each instance in order: DDS keeps the order within an instance only (a take
// returns a batch instance by instance).
std::map<std::string, std::vector<std::string>> by_instance(const std::vector<Keyed> &samples)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto &[guid, cdr] : samples) out[guid].push_back(cdr);
    return out;
}

const DDS_Monitoring_GUID_t &instance_of(const DDS_Monitoring_Event &s) { return s.resource_guid; }
const DDS_Monitoring_GUID_t &instance_of(const DDS_Monitoring_Periodic &s) { return s.guid; }
const DDS_Monitoring_GUID_t &instance_of(const DDS_Monitoring_Logging &s) { return s.guid; }

// Writes every valid sample of input 0 to every output and keeps its serialised form.
template <typename T>
void forward(Route &route, Forwarded &forwarded, const std::string &stream)
{
    processor::TypedInput<T, DDS_SampleInfo> input(route.input(0));
    auto samples = input.take();
    for (const auto &sample : samples) {
        if (!sample.info().valid_data) continue;
        {
            std::lock_guard<std::mutex> lock(forwarded.mutex);
            forwarded.by_stream[stream].emplace_back(MonitoringListener::guid_of(instance_of(sample.data())),
                                                     MonitoringListener::serialized(&sample.data()));
        }
        for (processor::Output &output : route.outputs()) {
            output.write(sample);
        }
    }
}

class ForwardingProcessor : public processor::Processor {
public:
    explicit ForwardingProcessor(Forwarded &forwarded) : forwarded_(forwarded) {}
    void on_data_available(Route &route) override
    {
        const std::string stream = route.input(0).stream_info().stream_name();
        if (stream == QEL_MONITORING_EVENT_TOPIC_NAME) {
            forward<DDS_Monitoring_Event>(route, forwarded_, stream);
        } else if (stream == QEL_MONITORING_PERIODIC_TOPIC_NAME) {
            forward<DDS_Monitoring_Periodic>(route, forwarded_, stream);
        } else {
            forward<DDS_Monitoring_Logging>(route, forwarded_, stream);
        }
    }

private:
    Forwarded &forwarded_;
};

class ForwardingPlugin : public processor::ProcessorPlugin {
public:
    explicit ForwardingPlugin(Forwarded &forwarded) : forwarded_(forwarded) {}
    processor::Processor *create_processor(Route &, const PropertySet &) override
    {
        return new ForwardingProcessor(forwarded_);
    }
    void delete_processor(Route &, processor::Processor *p) override { delete p; }

private:
    Forwarded &forwarded_;
};

std::string connection(const std::string &name, const char *mode, int domain)
{
    return "<connection name=\"" + name + "\" plugin_name=\"mon\"><property><value><element><name>" +
           MonitoringAdapter::MODE_PROPERTY + "</name><value>" + mode + "</value></element><element><name>" +
           MonitoringAdapter::DOMAIN_ID_PROPERTY + "</name><value>" + std::to_string(domain) +
           "</value></element></value></property></connection>";
}

std::string route(const std::string &name, const std::string &stream, const std::string &type)
{
    auto port = [&](const char *tag, const char *connection) {
        return std::string("<") + tag + " name=\"" + connection + "\" connection=\"" + connection +
               "\"><stream_name>" + stream + "</stream_name><registered_type_name>" + type +
               "</registered_type_name><creation_mode>IMMEDIATE</creation_mode></" + tag + ">";
    };
    return "<route name=\"" + name + "\">" + port("input", "in") + "<processor plugin_name=\"fwd\"/>" +
           port("output", "out") + "</route>";
}

#ifdef QELMONITORING_APP
TEST(MonitoringRoute, EngineFromXmlRoutesAProgramsSamplesUnchangedToAnotherDomain)
{
    testsupport::TempDir tmp;
    const int domain_a = testsupport::next_domain_id();
    const int domain_b = testsupport::next_domain_id();
    // The routes' ports name the monitoring types, which the engine asks the collector's provider for.
    QEL_RoutingService_set_type_provider_function(&qel::monitoring::collector::service::Service::lookup_monitoring_topic_type);
    const std::string xml =
            "<dds><routing_service name=\"svc\"><domain_route name=\"dr\">" + connection("in", "INPUT", domain_a) +
            connection("out", "OUTPUT", domain_b) + "<session name=\"s\">" +
            route("events", QEL_MONITORING_EVENT_TOPIC_NAME, "dds::monitoring::Event") +
            route("periodic", QEL_MONITORING_PERIODIC_TOPIC_NAME, "dds::monitoring::Periodic") +
            route("logs", QEL_MONITORING_LOGGING_TOPIC_NAME, "dds::monitoring::Logging") +
            "</session></domain_route></routing_service></dds>";
    Forwarded forwarded;
    MonitoringListener listener_b(domain_b);
    ASSERT_TRUE(listener_b.ok());
    listener_b.keep_serialized = true;
    MonitoringListener asker_a(domain_a);  // asks the program for its state again (see below)
    ASSERT_TRUE(asker_a.ok());
    {
        RoutingServiceImpl service(collectortest::engine_from_xml(xml));
        ASSERT_NE(service.native(), nullptr);
        service.attach_adapter_plugin(new MonitoringAdapter(0, true, {}), "mon");
        service.attach_processor_plugin(new ForwardingPlugin(forwarded), "fwd");
        ASSERT_TRUE(service.start());
        // The routes exist from the start: the reader on B matches their writers before anything flows.
        ASSERT_TRUE(listener_b.readers_matched());

        const auto signal = [&](const char *name) { std::ofstream(tmp.file(name)) << "x"; };
        testsupport::ChildProcess app(std::string(QELMONITORING_APP) + " " + std::to_string(domain_a) + " " +
                                      std::to_string(testsupport::next_domain_id()) + " " +
                                      testsupport::unique_topic_name("Mon") + " " + tmp.path().string());
        ASSERT_EQ(app.line(), "READY 100");
        // The program's whole state and its warning are volatile: whatever our INPUT readers
        // missed while they were matching is asked for again now and then.
        auto last_ask = std::chrono::steady_clock::now();
        EXPECT_TRUE(testsupport::wait_until([&] {
            listener_b.poll();
            if (listener_b.logging == 0 && !std::filesystem::exists(tmp.file("warn"))) signal("warn");
            if (listener_b.event_guids.size() < 8 && std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
                asker_a.ask_for_state();
                last_ask = std::chrono::steady_clock::now();
            }
            return listener_b.event_guids.size() >= 8 && listener_b.periodic > 0 && listener_b.logging > 0;
        })) << listener_b.event_guids.size() << " resources, " << listener_b.periodic << " periodic, "
            << listener_b.logging << " logs";
        signal("delete-writer");
        EXPECT_EQ(app.line(), "DELETED");
        signal("exit");
        EXPECT_EQ(app.finish(), 0);

        // Everything forwarded arrives on B unchanged, in the order forwarded within each instance.
        const std::vector<Keyed> *received[] = {&listener_b.event_cdr, &listener_b.periodic_cdr,
                                                &listener_b.logging_cdr};
        const char *streams[] = {QEL_MONITORING_EVENT_TOPIC_NAME, QEL_MONITORING_PERIODIC_TOPIC_NAME,
                                 QEL_MONITORING_LOGGING_TOPIC_NAME};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(streams[i]);
            EXPECT_TRUE(testsupport::wait_until([&] {
                listener_b.poll();
                return by_instance(*received[i]) == by_instance(forwarded.of(streams[i]));
            })) << "forwarded " << forwarded.of(streams[i]).size() << ", received " << received[i]->size();
            EXPECT_FALSE(received[i]->empty());
        }
        EXPECT_TRUE(service.stop());
    }
}
#endif

}  // namespace
