// Routed against direct through the routing service itself: a native Cyclone publisher in domain
// A, a routing service (libosprel, configured by XML: one topic route per topic, reliable, the
// input's backlog bounded) forwarding to domain B, and a native subscriber there, next to the same
// publisher and subscriber in one domain, in the same run (veskc_native_peer src/sink and
// ping/echo).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

// Domains and topic names of this run (benchmarks are built without the test helpers).
int nextDomain()
{
    static int next = 120 + (int)(getpid() % 25) * 4;
    const int d = next++;
    return d <= 230 ? d : 120 + d % 100;
}

std::string topicName(const char *prefix)
{
    static int n = 0;
    return std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(n++);
}

FILE *launch(const std::string &args)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    return popen((std::string(VESKC_NATIVE_PEER) + " " + args).c_str(), "r");
}

std::string lineWith(FILE *f, const char *prefix)
{
    char buf[512];
    while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
        if (strncmp(buf, prefix, strlen(prefix)) == 0) return buf;
    }
    return "";
}


// A routing service with one topic route (VeskTest::Plain) per topic, from A to B or back.
class Service {
public:
    struct Route {
        std::string topic;
        bool fromA;
    };
    bool start(int domainA, int domainB, const std::vector<Route> &routes)
    {
        const std::string qos =
            "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
        xml_ = "<dds><types><module name=\"VeskTest\"><struct name=\"Plain\" extensibility=\"final\">"
               "<member name=\"text\" type=\"string\"/><member name=\"value\" type=\"int32\"/></struct></module></types>"
               "<routing_service name=\"bench\"><domain_route name=\"dr\">";
        for (int i = 0; i < 2; ++i) {
            xml_ += std::string("<participant name=\"") + (i == 0 ? "A" : "B") + "\"><domain_id>" +
                    std::to_string(i == 0 ? domainA : domainB) +
                    "</domain_id><register_type name=\"VeskTest::Plain\" type_ref=\"VeskTest::Plain\"/></participant>";
        }
        xml_ += "<session name=\"s\">";
        for (size_t i = 0; i < routes.size(); ++i) {
            const char *in = routes[i].fromA ? "A" : "B";
            const char *out = routes[i].fromA ? "B" : "A";
            xml_ += "<topic_route name=\"r" + std::to_string(i) + "\"><input participant=\"" + in + "\"><topic_name>" +
                    routes[i].topic + "</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datareader_qos>" +
                    qos + "<resource_limits><max_samples>4096</max_samples></resource_limits></datareader_qos></input>"
                    "<output participant=\"" + out + "\"><topic_name>" + routes[i].topic +
                    "</topic_name><registered_type_name>VeskTest::Plain</registered_type_name><datawriter_qos>" + qos +
                    "</datawriter_qos></output></topic_route>";
        }
        xml_ += "</session></domain_route></routing_service></dds>";
        QEL_RoutingServiceProperty_initialize(&property_);
        strings_[0] = xml_.c_str();
        property_.cfg_strings = strings_;
        property_.cfg_strings_count = 1;
        property_.service_name = DDS_String_dup("bench");
        property_.skip_default_files = DDS_BOOLEAN_TRUE;
        service_ = QEL_RoutingService_new(&property_);
        if (service_ == nullptr || !QEL_RoutingService_start(service_)) {
            return false;
        }
        // The routes' writers find the subscribers before the publishers start.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
    ~Service()
    {
        if (service_ != nullptr) {
            QEL_RoutingService_stop(service_);
            QEL_RoutingService_delete(service_);
        }
        property_.cfg_strings = nullptr;
        property_.cfg_strings_count = 0;
        QEL_RoutingServiceProperty_finalize(&property_);
    }

private:
    std::string xml_;
    const char *strings_[1] = {nullptr};
    QEL_RoutingServiceProperty property_{};
    QEL_RoutingService *service_ = nullptr;
};

void BM_ServiceThroughput(benchmark::State &state)
{
    const bool routed = state.range(0) != 0;
    const int count = 200000;
    double rate = 0;
    for (auto _ : state) {
        const int a = nextDomain(), b = routed ? nextDomain() : a;
        const std::string topic = topicName("ST");
        Service service;
        // The sink starts first: the route's writer finds it before the source writes.
        FILE *sink = launch("sink " + std::to_string(b) + " " + topic + " " + std::to_string(count) + " 120");
        lineWith(sink, "READY");
        if (routed && !service.start(a, b, {{topic, true}})) {
            state.SkipWithError("service did not start");
            pclose(sink);
            break;
        }
        FILE *src = launch("src " + std::to_string(a) + " " + topic + " " + std::to_string(count) + " 64 120");
        const std::string got = lineWith(sink, "RECEIVED");
        lineWith(src, "DONE");
        pclose(src);
        pclose(sink);
        int n = 0;
        long long ns = 0;
        if (sscanf(got.c_str(), "RECEIVED %d %lld", &n, &ns) != 2 || ns <= 0 || n < count) {
            state.SkipWithError("transfer did not complete");
            break;
        }
        rate = n / (ns / 1e9);
        state.SetIterationTime(ns / 1e9);
    }
    state.counters["samples_per_s"] = rate;
    state.SetLabel(routed ? "routing service" : "direct");
}
BENCHMARK(BM_ServiceThroughput)->ArgNames({"routed"})->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServiceRoundTrip(benchmark::State &state)
{
    const bool routed = state.range(0) != 0;
    long long median = 0, p99 = 0;
    for (auto _ : state) {
        const int a = nextDomain(), b = routed ? nextDomain() : a;
        const std::string ping = topicName("PI"), pong = topicName("PO");
        Service service;
        FILE *echo = launch("echo " + std::to_string(b) + " " + ping + " " + pong + " 60");
        lineWith(echo, "READY");
        if (routed && !service.start(a, b, {{ping, true}, {pong, false}})) {
            state.SkipWithError("service did not start");
            pclose(echo);
            break;
        }
        FILE *pinger = launch("ping " + std::to_string(a) + " " + ping + " " + pong + " 2000 64 60");
        const std::string got = lineWith(pinger, "RTT");
        pclose(pinger);
        pclose(echo);
        if (sscanf(got.c_str(), "RTT %lld %lld", &median, &p99) != 2 || median <= 0) {
            state.SkipWithError("ping-pong did not complete");
            break;
        }
        state.SetIterationTime(median / 1e9);
    }
    state.counters["rtt_median_us"] = median / 1e3;
    state.counters["rtt_p99_us"] = p99 / 1e3;
    state.SetLabel(routed ? "routing service" : "direct");
}
BENCHMARK(BM_ServiceRoundTrip)->ArgNames({"routed"})->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
