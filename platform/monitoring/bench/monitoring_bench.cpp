// What monitoring costs a program: 64-byte throughput between two platform processes
// (veskc_perf_peer) with monitoring on (1 s period, warnings forwarded, a forwarder reading the
// monitoring domain) against off, in the same run, and `ddsperf pub`/`sub`'s figure of the same
// run beside them as the reference for the wire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport/testsupport.h"
#include "vesk/monitoring/monitoring.h"

namespace {

// popen runs the command through a shell, which is why callers can put NAME=value settings in
// front of the program. The stream reads the child's standard output and has to be closed with
// pclose, which also waits for the child.
FILE *launch(const std::string &command) { return popen(command.c_str(), "r"); }

// Reads and drops lines until one starts with the prefix, so it also serves as a wait for the
// child to reach that point. A null stream or the end of output gives an empty string.
std::string line_with(FILE *f, const char *prefix)
{
    char buf[512];
    while (f != nullptr && fgets(buf, sizeof buf, f) != nullptr) {
        if (std::strncmp(buf, prefix, std::strlen(prefix)) == 0) return buf;
    }
    return "";
}

// A forwarder on the monitoring domain that takes and drops everything, on its own thread.
class Drain {
public:
    // The forwarder must exist before the thread starts, because the loop reads forwarder_ without
    // a lock.
    explicit Drain(int domain)
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                       domain, nullptr, nullptr, 0);
        QEL_MonitoringForwarderProperty p = QEL_MonitoringForwarderProperty_INITIALIZER;
        p.domain_id = domain;
        p.logging_enabled = DDS_BOOLEAN_TRUE;
        forwarder_ = QEL_MonitoringForwarder_new_w_participant(participant_, &p);
        thread_ = std::thread([this] {
            while (!stop_) {
                for (DDS_DataReader *r : {QEL_MonitoringForwarder_get_event_reader(forwarder_),
                                          QEL_MonitoringForwarder_get_periodic_reader(forwarder_),
                                          QEL_MonitoringForwarder_get_logging_reader(forwarder_)}) {
                    void **samples = nullptr;
                    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
                    // The true flag asks for a take, which removes the samples from the reader.
                    // Each successful take lends out buffers, so the loan is returned before the
                    // next round.
                    if (r != nullptr &&
                        DDS_DataReader_read_or_take_untypedI(r, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                             DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr,
                                                             nullptr) == DDS_RETCODE_OK) {
                        DDS_DataReader_return_loan_untypedI(r, samples, &infos);
                    }
                }
                // The stop flag is looked at once per round, so destruction can wait for about
                // this long.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    // The order is fixed: the thread is joined before the forwarder it reads from goes away, and
    // the forwarder before the participant it was created on. The participant's remaining entities
    // are deleted before the participant itself.
    ~Drain()
    {
        stop_ = true;
        thread_.join();
        QEL_MonitoringForwarder_delete(forwarder_);
        DDS_DomainParticipant_delete_contained_entities(participant_);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
    }

private:
    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringForwarder *forwarder_ = nullptr;
    // Atomic because the destructor sets it while the drain thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_Throughput64(benchmark::State &state)
{
    const bool monitored = state.range(0) != 0;
    const int count = 200000;
    // The peers are child processes and inherit this environment, so they start with the same DDS
    // configuration text as this process.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    double rate = 0;
    for (auto _ : state) {
        // Fresh domains in each iteration keep its traffic apart from that of the iteration
        // before.
        const int domain = testsupport::next_domain_id();
        const int monitoring_domain = testsupport::next_domain_id();
        // Created in the unmonitored case too, so both cases carry the cost of the draining
        // thread.
        Drain drain(monitoring_domain);
        const std::string env =
            monitored ? "VESKC_PERF_MONITORING_DOMAIN=" + std::to_string(monitoring_domain) + " " : std::string();
        const std::string topic = testsupport::unique_topic_name("MB");
        FILE *sink = launch(env + VESKC_PERF_PEER + " sink " + std::to_string(domain) + " " + topic + " " +
                            std::to_string(count) + " 60");
        // Waits until the sink reports that it is ready before the source is started.
        line_with(sink, "READY");
        FILE *src = launch(env + VESKC_PERF_PEER + " src " + std::to_string(domain) + " " + topic + " " +
                           std::to_string(count) + " 64 60");
        // The sink's result line marks the end of the transfer. Only after the source reports DONE
        // are both children closed and waited for.
        const std::string got = line_with(sink, "RECEIVED");
        line_with(src, "DONE");
        pclose(src);
        pclose(sink);
        int n = 0;
        long long ns = 0;
        // An ended or failed sink gives an empty string, which yields no two numbers and so lands
        // here. Refusing a time of zero or less also protects the division below.
        if (std::sscanf(got.c_str(), "RECEIVED %d %lld", &n, &ns) != 2 || ns <= 0) {
            state.SkipWithError("transfer did not complete");
            break;
        }
        // Uses the sink's own count and nanoseconds: 200000 samples in 500000000 ns make 400000
        // per second. The counter shows the last iteration's rate, not a mean.
        rate = n / (ns / 1e9);
        // Reports only the transfer time, so process start and discovery stay out of the result;
        // UseManualTime at the registration makes this value count.
        state.SetIterationTime(ns / 1e9);
    }
    state.counters["samples_per_s"] = rate;
    state.SetLabel(monitored ? "ours, monitoring on" : "ours, monitoring off");
}
BENCHMARK(BM_Throughput64)->ArgNames({"monitored"})->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ddsperf's 64-byte figure on loopback: the rate its subscriber reports in its last full second.
void BM_DdsperfThroughput64(benchmark::State &state)
{
    double rate = 0;
    for (auto _ : state) {
        const int domain = testsupport::next_domain_id();
        // The single quotes keep the XML one shell word, and the closing space separates the
        // setting from the command. Multicast is off, so the loopback peer has to be named for
        // discovery.
        const std::string uri =
            "CYCLONEDDS_URI='<General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces><AllowMulticast>false"
            "</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex><Peers><Peer "
            "address=\"127.0.0.1\"/></Peers></Discovery>' ";
        // timeout ends a run that outlives its own four-second limit, so the read loop below
        // cannot wait for it forever. Error output is merged into the stream being parsed.
        FILE *sub = launch(uri + "timeout 10 ddsperf -i " + std::to_string(domain) + " -D 4 sub 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        FILE *pub = launch(uri + "timeout 10 ddsperf -i " + std::to_string(domain) + " -D 4 pub size 64 2>&1");
        char buf[512];
        double last = 0;
        while (sub != nullptr && std::fgets(buf, sizeof buf, sub) != nullptr) {
            const char *r = std::strstr(buf, " rate ");
            double v = 0;
            // Each matching line overwrites the one before, so the last report wins. The figure is
            // in thousands: " rate 512.5 kS/s" becomes 512500.
            if (r != nullptr && std::sscanf(r, " rate %lf kS/s", &v) == 1) last = v * 1000.0;
        }
        pclose(pub);
        pclose(sub);
        if (last <= 0) {
            state.SkipWithError("ddsperf reported no rate (is ddsperf installed?)");
            break;
        }
        rate = last;
        // A fixed placeholder, since the run time is set by the command line; the result to read
        // is the samples_per_s counter.
        state.SetIterationTime(1.0);
    }
    state.counters["samples_per_s"] = rate;
    state.SetLabel("ddsperf pub/sub");
}
BENCHMARK(BM_DdsperfThroughput64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
