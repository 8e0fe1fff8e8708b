// Throughput and round-trip latency of the platform's writers and readers between two
// processes, measured in the same run as the same transfers between two native Cyclone
// programs built from the same IDL (the reference). Rows "ours" use veskc_perf_peer on both
// sides, rows "native" use veskc_native_peer on both sides. And the discovery of a burst of a
// native program's writers through a publication reader.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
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

// The writers of one topic a publication reader has handed out (by GUID).
struct Announced {
    std::mutex mutex;
    std::string topic, anchor_topic;
    std::set<std::string> writers;
    std::atomic<bool> anchor{false};
    std::atomic<int> count{0};
};

void take_announced(void *data, DDS_DataReader *r)
{
    auto *a = static_cast<Announced *>(data);
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return;
    }
    std::lock_guard<std::mutex> g(a->mutex);
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
        if (d == nullptr || d->topic_name == nullptr) continue;
        if (a->anchor_topic == d->topic_name) a->anchor = true;
        if (a->topic != d->topic_name) continue;
        const std::string key(reinterpret_cast<const char *>(&d->key), sizeof d->key);
        if (a->writers.insert(key).second) a->count++;
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
}

// A native program makes `writers` writers of one topic as fast as it can; the time from the
// start of that burst until a publication reader here has handed out every one of them. Callers:
// 1, the reader's listener takes (as the services' discovery does); 2, the listener and another
// thread taking in a loop at the same time.
void BM_PublicationBurst(benchmark::State &state)
{
    const int writers = (int)state.range(0);
    const int callers = (int)state.range(1);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const int domain = testsupport::next_domain_id();
        Announced a;
        a.topic = testsupport::unique_topic_name("Burst");
        a.anchor_topic = a.topic + "Anchor";
        DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
        DDS_DataReader *r = p != nullptr ? DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p),
                                                                            DDS_PUBLICATION_TOPIC_NAME)
                                         : nullptr;
        if (r == nullptr) {
            state.SkipWithError("no publication reader");
            break;
        }
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = &a;
        l.on_data_available = take_announced;
        DDS_DataReader_set_listener(r, &l, DDS_DATA_AVAILABLE_STATUS);
        std::atomic<bool> stop{false};
        std::thread poller([&] {
            while (callers > 1 && !stop) {
                take_announced(&a, r);
                std::this_thread::yield();
            }
        });
        testsupport::GoFile go;
        FILE *peer = launch(true, "churn " + std::to_string(domain) + " " + a.topic + " " + std::to_string(writers) +
                                      " 0 120 " + go.path() + " 1");
        line_with(peer, "READY");
        // The program's lines are read as they come: a full pipe would stop its burst.
        std::thread lines([peer] { line_with(peer, "END-OF-OUTPUT"); });
        testsupport::wait_until([&] { return a.anchor.load(); });
        const auto start = std::chrono::steady_clock::now();
        go.create();
        const bool all = testsupport::wait_until([&] { return a.count.load() >= writers; }, 120000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop = true;
        poller.join();
        DDS_DataReader_set_listener(r, nullptr, 0);
        lines.join();
        pclose(peer);
        DDS_DomainParticipantFactory_delete_participant(f, p);
        if (!all) {
            state.SkipWithError("not every writer was handed out");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        runs++;
    }
    state.counters["writers_per_s"] = total > 0 ? writers * runs / total : 0;
}
BENCHMARK(BM_PublicationBurst)
    ->ArgNames({"writers", "callers"})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
