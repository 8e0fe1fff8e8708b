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

#include "route_bench_support.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

using routebench::launch;
using routebench::lineWith;
using routebench::nextDomain;
using routebench::topicName;

// A routing service with one topic route (VeskTest::Plain) per topic, from A to B or back.
class Service {
public:
    using Route = routebench::Route;
    bool start(int domainA, int domainB, const std::vector<Route> &routes)
    {
        xml_ = routebench::routesXml("bench", domainA, domainB, routes,
                                     "<resource_limits><max_samples>4096</max_samples></resource_limits>");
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
