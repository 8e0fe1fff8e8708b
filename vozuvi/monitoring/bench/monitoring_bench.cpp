// Cost of monitoring a routing service.
//
// Throughput: `ddsperf pub` (64-byte samples) on domain A, tools/routing_service routing every
// "DDSPerf*" topic to domain B with an auto route, `ddsperf sub` on domain B; once without
// monitoring and once with every entity monitored (sampling 100 ms, publication 1 s), and, in the
// same run, `ddsperf pub`/`ddsperf sub` directly on one domain. Reported in thousands of samples
// per second (the subscriber's rate lines after a warm-up), with the monitored/unmonitored ratio.
//
// Allocations: a service in this process (loopback connections, one route, monitoring on) whose
// observables are sampled and published by hand after a warm-up; every heap allocation of the
// process is counted (the malloc family is wrapped) and reported per sampling and per publication
// cycle of all observables.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/routing/test_plugins.h"
#include "vozuvi/monitoring/provider.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_port.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/serviceLib/routing_service.h"

// Handed to posix_spawnp, so the child processes inherit variables set here with setenv, above all
// CYCLONEDDS_URI.
extern char **environ;

// ---- Allocation counting -------------------------------------------------------------------------

extern "C" {
// The glibc allocators behind the public names. The wrappers below call these directly, since
// calling malloc from within malloc would recurse.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {
// Constant-initialised, so it is usable even for allocations made before the dynamic initialisers
// of the program run. It counts calls and is not lowered when memory is freed.
std::atomic<long long> g_allocations{0};
}

extern "C" {
void *malloc(size_t size)
{
    // Relaxed order is enough, because the counter guards no other data. Allocations through the
    // default operator new arrive here as well, since libstdc++ implements it with malloc.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *ptr, size_t size)
{
    // Counts as one allocation whether the block moves or is resized in place.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(ptr, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    // The aligned variants go straight to the glibc function and so are counted once, not a second
    // time through malloc.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
}

namespace {

// Keeps the traffic on the loopback interface. With multicast off, participants find each other
// through the listed peer address, which relies on participant indexes to give predictable ports;
// the raised maximum leaves room for many processes on one host.
const char *kLoopbackConfig =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

// Used both as the duration given to ddsperf and as the base of the wait in run().
const int kSeconds = 8;   // each run
// If a run yields 8 rate lines, the first 3 are dropped and the mean covers the remaining 5.
const int kWarmUp = 3;    // rate lines skipped

// One child process with its standard output sent to a file. It is started by the constructor and
// ended by stop() or, at the latest, by the destructor.
struct Process {
    pid_t pid = -1;
    std::string out;
    Process(const std::vector<std::string> &args, const std::string &outFile) : out(outFile)
    {
        // A local copy is needed because argv takes writable char pointers. The strings must not
        // be changed once their addresses have been collected.
        std::vector<std::string> all = args;
        std::vector<char *> argv;
        for (std::string &a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating matters because successive runs reuse the same file names; rate lines from an
        // earlier run would otherwise enter the mean.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            // Marks the process as not started, which turns stop() into a no-op.
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            // waitpid returns 0 while the child is still running, so this polls for at most 500
            // times 20 ms, about 10 seconds, for an orderly exit.
            for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            // Makes a second call harmless, such as the one from the destructor after an explicit
            // stop().
            pid = -1;
        }
    }
    ~Process() { stop(); }
};

// Mean of the subscriber's "rate <x> kS/s" figures after the warm-up, or 0.
double subscriberRate(const std::string &file)
{
    std::ifstream in(file);
    std::string line;
    std::vector<double> rates;
    while (std::getline(in, line)) {
        const size_t p = line.find(" rate ");
        if (p != std::string::npos && line.find("kS/s", p) != std::string::npos) {
            // The offset 6 is the length of " rate ", so parsing starts at the number: " rate
            // 512.5 kS/s" gives 512.5.
            rates.push_back(std::strtod(line.c_str() + p + 6, nullptr));
        }
    }
    // At least one line must remain after the warm-up. Three lines give 0, while four give the
    // value of the fourth alone.
    if (static_cast<int>(rates.size()) <= kWarmUp) {
        return 0.0;
    }
    double sum = 0;
    for (size_t i = kWarmUp; i < rates.size(); ++i) {
        sum += rates[i];
    }
    return sum / static_cast<double>(rates.size() - kWarmUp);
}

std::string routerXml(int a, int b, int monitoringDomain)
{
    std::string monitoring;
    // A negative domain leaves out the monitoring element altogether, which is the unmonitored
    // case.
    if (monitoringDomain >= 0) {
        monitoring = "<monitoring><enabled>true</enabled><domain_id>" + std::to_string(monitoringDomain) +
                     "</domain_id><status_publication_period><sec>1</sec><nanosec>0</nanosec></status_publication_period>"
                     "<statistics_sampling_period><sec>0</sec><nanosec>100000000</nanosec></statistics_sampling_period>"
                     "</monitoring>";
    }
    return "<dds><routing_service name=\"PerfRouter\">" + monitoring +
           "<domain_route name=\"dr\"><participant name=\"a\"><domain_id>" + std::to_string(a) +
           "</domain_id></participant><participant name=\"b\"><domain_id>" + std::to_string(b) +
           "</domain_id></participant><session name=\"s\"><auto_topic_route name=\"perf\"><input participant=\"a\">"
           "<allow_topic_name_filter>DDSPerf*</allow_topic_name_filter>"
           "</input><output participant=\"b\">"
           "<allow_topic_name_filter>DDSPerf*</allow_topic_name_filter></output></auto_topic_route></session>"
           "</domain_route></routing_service></dds>";
}

// kS/s of one run: direct (no router) when router is false.
double run(bool router, int monitoringDomain, int base)
{
    // Without a router both ends share one domain. With one they use neighbouring domains, for
    // example 172 and 173 for base 172, so samples can reach the subscriber only through the
    // route.
    const int a = base, b = router ? base + 1 : base;
    const std::string dir = "/tmp/vozuvi_monitoring_bench_" + std::to_string(getpid());
    std::string cmd = "mkdir -p " + dir;
    if (system(cmd.c_str()) != 0) {
        return 0.0;
    }
    std::unique_ptr<Process> service;
    if (router) {
        const std::string file = dir + "/router.xml";
        std::ofstream(file) << routerXml(a, b, monitoringDomain);
        service = std::make_unique<Process>(
            std::vector<std::string>{ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "PerfRouter", "-skipDefaultFiles"},
            dir + "/router.txt");
        // Gives the router a second to come up before the endpoints start.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string subOut = dir + "/sub.txt";
    Process sub({"ddsperf", "-D", std::to_string(kSeconds), "-i", std::to_string(b), "sub"}, subOut);
    Process pub({"ddsperf", "-D", std::to_string(kSeconds), "-i", std::to_string(a), "pub", "size", "64"}, dir + "/pub.txt");
    // One second longer than the tools' own duration, 9 seconds in all, so they can finish by
    // themselves before being stopped.
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds + 1));
    pub.stop();
    sub.stop();
    if (service) {
        service->stop();
    }
    // Read only after the subscriber has been stopped, when its output is complete.
    return subscriberRate(subOut);
}

void BM_RoutedThroughputWithAndWithoutMonitoring(benchmark::State &state)
{
    // Must come before the first run, since children take their environment at the moment they are
    // spawned.
    setenv("CYCLONEDDS_URI", kLoopbackConfig, 1);
    double direct = 0, unmonitored = 0, monitored = 0;
    for (auto _ : state) {
        // The bases keep the runs apart: 170 for the direct one, 172 and 173 unmonitored, 174 and
        // 175 monitored, with monitoring data on 176.
        direct = run(false, -1, 170);
        unmonitored = run(true, -1, 172);
        monitored = run(true, 176, 174);
    }
    state.counters["direct_kS_per_s"] = direct;
    state.counters["unmonitored_kS_per_s"] = unmonitored;
    state.counters["monitored_kS_per_s"] = monitored;
    // A run that delivered no rate yields 0, so the ratios are guarded against division by zero.
    state.counters["monitored_over_unmonitored"] = unmonitored > 0 ? monitored / unmonitored : 0.0;
    state.counters["unmonitored_over_direct"] = direct > 0 ? unmonitored / direct : 0.0;
}
// A single iteration already takes about half a minute: three waits of 9 seconds plus a second of
// start-up for each of the two routers.
BENCHMARK(BM_RoutedThroughputWithAndWithoutMonitoring)->Iterations(1)->Unit(benchmark::kSecond);

// ---- Allocations per monitoring cycle ---------------------------------------------------------

struct Property {
    QEL_RoutingServiceProperty value{};
    std::string xml;
    // Points into xml, so the text must not be modified while the service property refers to it.
    const char *strings[1] = {nullptr};
};

void BM_MonitoringCycleAllocations(benchmark::State &state)
{
    Property property;
    QEL_RoutingServiceProperty_initialize(&property.value);
    // The sampling period of 1000 seconds keeps the service's own periodic sampling out of a run
    // this short, so the counted sampling is the one done by hand.
    property.xml =
        "<dds><types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>"
        "<routing_service name=\"svc\"><monitoring><enabled>true</enabled><domain_id>178</domain_id>"
        "<statistics_sampling_period><sec>1000</sec><nanosec>0</nanosec></statistics_sampling_period></monitoring>"
        "<domain_route name=\"dr\">"
        "<connection name=\"in\" plugin_name=\"loopback\"><property><value><element><name>loopback.bus</name>"
        "<value>bench_in</value></element></value></property><register_type name=\"A\" type_ref=\"A\"/></connection>"
        "<connection name=\"out\" plugin_name=\"loopback\"><property><value><element><name>loopback.bus</name>"
        "<value>bench_out</value></element></value></property><register_type name=\"A\" type_ref=\"A\"/></connection>"
        "<session name=\"s\"><route name=\"r\"><input name=\"i\" connection=\"in\"><stream_name>S</stream_name>"
        "<registered_type_name>A</registered_type_name></input><output name=\"o\" connection=\"out\"><stream_name>S"
        "</stream_name><registered_type_name>A</registered_type_name></output></route></session></domain_route>"
        "</routing_service></dds>";
    property.strings[0] = property.xml.c_str();
    property.value.cfg_strings = property.strings;
    property.value.cfg_strings_count = 1;
    property.value.service_name = const_cast<char *>("svc");
    property.value.skip_default_files = DDS_BOOLEAN_TRUE;
    QEL_RoutingService *handle = QEL_RoutingService_new(&property.value);
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    // The plug-in has to be attached under the name "loopback" before the start, because both
    // connections in the configuration refer to it by that name.
    if (handle == nullptr || !QEL_RoutingService_attach_adapter_plugin(handle, adapter, "loopback") ||
        !QEL_RoutingService_start(handle)) {
        state.SkipWithError("service");
        return;
    }
    VOZUVIService *service = VOZUVIService_fromHandle(handle);
    vozuvi_test::announce_publication("bench_in", "S", "A");
    std::vector<VOZUVIObservable *> observables;
    // Polls for up to 5 seconds, 500 times 10 ms, and ends as soon as the list has been filled.
    for (int i = 0; i < 500 && observables.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        VOZUVISession *session = service->domainRouteHead->sessionHead;
        VOZUVITopicRoute *route = session->topicRouteHead;
        // The observables are collected only once the route is running, so that its ports are in
        // place and cycles cover the whole tree.
        if (route == nullptr || route->listenerContext.state != VOZUVI_ENTITY_STATE_RUNNING) {
            continue;
        }
        observables.push_back(static_cast<VOZUVIObservable *>(service->monitoringHandle));
        observables.push_back(static_cast<VOZUVIObservable *>(service->domainRouteHead->monitoringHandle));
        observables.push_back(static_cast<VOZUVIObservable *>(session->monitoringHandle));
        observables.push_back(static_cast<VOZUVIObservable *>(route->monitoringHandle));
        // With one input and one output, as configured, the ports add two entries to the four
        // above, making six.
        for (auto *list : {&route->inputs, &route->outputs}) {
            for (VOZUVITopicRouteStreamPortInfo *info = list->head; info != nullptr; info = info->next) {
                observables.push_back(static_cast<VOZUVIObservable *>(static_cast<VOZUVIStreamPort *>(info->port)->monitoringHandle));
            }
        }
    }
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    service->context.clock->getTime(service->context.clock, &now);
    auto cycle = [&](bool publish) {
        // Time is advanced by hand, one second per call, so consecutive cycles see increasing
        // times without waiting. A sampling followed by a publication moves it by two seconds.
        now.sec += 1;
        for (VOZUVIObservable *o : observables) {
            if (publish) {
                VOZUVIObservable_publishPeriodic(o, &now);
            } else {
                VOZUVIObservable_samplePeriodic(o, &now);
            }
        }
    };
    // One routed sample per cycle, outside the counted part (the loopback bus allocates).
    auto traffic = [] {
        vozuvi_test::publish("bench_in", "S", "x");
        // Leaves the service's threads time to forward the sample before the output is taken and
        // counting begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        vozuvi_test::take_written("bench_out", "S");
    };
    // First-time allocations, such as buffers growing to their working size, fall into these
    // rounds and do not distort the averages.
    for (int i = 0; i < 20; ++i) { // warm-up
        traffic();
        cycle(false);
        cycle(true);
    }
    long long sampling = 0, publication = 0, cycles = 0;
    for (auto _ : state) {
        traffic();
        // The counter covers the whole process, so the difference includes what other threads
        // allocate during the cycle.
        long long before = g_allocations.load();
        cycle(false);
        sampling += g_allocations.load() - before;
        before = g_allocations.load();
        cycle(true);
        publication += g_allocations.load() - before;
        ++cycles;
    }
    // Zero here means that the route did not reach the running state in time and the cycles had
    // nothing to work on.
    state.counters["observables"] = static_cast<double>(observables.size());
    state.counters["allocations_per_sampling_cycle"] = cycles > 0 ? static_cast<double>(sampling) / cycles : 0;
    state.counters["allocations_per_publication_cycle"] = cycles > 0 ? static_cast<double>(publication) / cycles : 0;
    // The adapter table is deleted last, because the service uses it until it has been deleted
    // itself.
    QEL_RoutingService_stop(handle);
    QEL_RoutingService_delete(handle);
    vozuvi_test::delete_plugin_table(adapter);
}
// A fixed count makes the averages comparable between runs and bounds the time: 200 rounds wait 5
// ms each, about one second in total.
BENCHMARK(BM_MonitoringCycleAllocations)->Iterations(200);

}  // namespace
