// Throughput and round-trip latency of the platform's writers and readers between two
// processes, measured in the same run as the same transfers between two native Cyclone
// programs built from the same IDL (the reference). Rows "ours" use veskc_perf_peer on both
// sides, rows "native" use veskc_native_peer on both sides.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

FILE *launch(bool native, const std::string &args)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    const std::string cmd = std::string(native ? VESKC_NATIVE_PEER : VESKC_PERF_PEER) + " " + args;
    return popen(cmd.c_str(), "r");
}

// Reads lines until one starts with prefix; returns it ("" at the end).
std::string line_with(FILE *f, const char *prefix)
{
    char buf[512];
    while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
        if (strncmp(buf, prefix, strlen(prefix)) == 0) return buf;
    }
    return "";
}

void BM_Throughput(benchmark::State &state)
{
    const int size = (int)state.range(0);
    const bool native = state.range(1) != 0;
    const int count = size <= 64 ? 200000 : 20000;
    double rate = 0;
    for (auto _ : state) {
        const int domain = testsupport::next_domain_id();
        const std::string topic = testsupport::unique_topic_name("TP");
        FILE *sink = launch(native, "sink " + std::to_string(domain) + " " + topic + " " + std::to_string(count) + " 60");
        line_with(sink, "READY");
        FILE *src = launch(native, "src " + std::to_string(domain) + " " + topic + " " + std::to_string(count) + " " +
                                       std::to_string(size) + " 60");
        const std::string got = line_with(sink, "RECEIVED");
        line_with(src, "DONE");
        pclose(src);
        pclose(sink);
        int n = 0;
        long long ns = 0;
        if (sscanf(got.c_str(), "RECEIVED %d %lld", &n, &ns) != 2 || ns <= 0) {
            state.SkipWithError("transfer did not complete");
            break;
        }
        rate = n / (ns / 1e9);
        state.SetIterationTime(ns / 1e9);
    }
    state.counters["samples_per_s"] = rate;
    state.counters["MB_per_s"] = rate * size / 1e6;
    state.SetLabel(native ? "native" : "ours");
}
BENCHMARK(BM_Throughput)
    ->ArgNames({"size", "native"})
    ->Args({64, 1})
    ->Args({64, 0})
    ->Args({8192, 1})
    ->Args({8192, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RoundTrip(benchmark::State &state)
{
    const bool native = state.range(0) != 0;
    const int count = 2000;
    long long median = 0, p99 = 0;
    for (auto _ : state) {
        const int domain = testsupport::next_domain_id();
        const std::string ping = testsupport::unique_topic_name("PI"), pong = testsupport::unique_topic_name("PO");
        FILE *echo = launch(native, "echo " + std::to_string(domain) + " " + ping + " " + pong + " 60");
        line_with(echo, "READY");
        FILE *pinger = launch(native, "ping " + std::to_string(domain) + " " + ping + " " + pong + " " +
                                          std::to_string(count) + " 64 60");
        const std::string got = line_with(pinger, "RTT");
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
    state.SetLabel(native ? "native" : "ours");
}
BENCHMARK(BM_RoundTrip)->ArgNames({"native"})->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
