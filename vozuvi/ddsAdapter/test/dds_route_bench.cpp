// Routed against direct: a native Cyclone publisher in domain A, the DDS adapter's stream reader
// and writer forwarding to domain B (a forwarding thread per route does what the engine's routing
// processor does: take, write with the infos, return the loan), and a native subscriber in domain
// B, next to the same publisher and subscriber in one domain, in the same run. The native
// programs are veskc_native_peer (src/sink for throughput, ping/echo for the round trip).
//
// Rows: throughput of 64-byte samples (routed, direct), round trip (routed both ways, direct),
// and a soak run reporting the heap allocations per routed sample made on the forwarding thread
// (over the counted samples and over their second half) and the resident memory before and after
// (VOZUVI_ROUTE_BENCH_SOAK samples, default 2,000,000).
// VOZUVI_ROUTE_BENCH_TRACE_ALLOCATIONS=N prints the call stacks of the first N allocations counted
// after the soak's warm-up to standard error, to see where a steady-state allocation comes from.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>


#include "dds_streams_internal.h"
#include "testsupport/allocation_counters.hpp"
#include "route_bench_support.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/serviceLib/routing_service.h"

// ---- Heap allocations of the forwarding threads ----------------------------------------------------
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
// Off by default and switched on by Forwarder::run for its own thread, so allocations made on the
// benchmark's main thread and on the sampler are left out of the count.
thread_local bool t_countAllocations = false;
// Grows for the life of the process and is never reset; a measurement has to take the difference
// of two readings, as BM_RoutedSoak does.
std::atomic<long long> g_allocations{0};
// Call stacks still to print (VOZUVI_ROUTE_BENCH_TRACE_ALLOCATIONS); the printing itself may
// allocate, which is neither counted nor traced.
std::atomic<int> g_traceLeft{0};
// Set per thread around the printing. Without it an allocation made while printing would re-enter
// countAllocation and recurse; other forwarding threads keep counting meanwhile.
thread_local bool t_tracing = false;

inline void countAllocation()
{
    if (!t_countAllocations || t_tracing) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // The plain load stops the budget from being decremented without end once it is used up. When
    // two threads pass it together, the fetch_sub decides: with 1 left, the first gets 1 and
    // prints, the second gets 0 and does not, and the resulting -1 fails the load from then on.
    if (g_traceLeft.load(std::memory_order_relaxed) > 0 && g_traceLeft.fetch_sub(1) > 0) {
        t_tracing = true;
        testsupport::print_call_stack();
        t_tracing = false;
    }
}
}  // namespace
// These are glibc's own entry points. The replacements below must call them, since calling malloc
// from within malloc would recurse forever.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
// A definition in the executable takes precedence over the one in the shared C library, so calls
// from other shared libraries are seen too. free needs no replacement because the memory still
// comes from glibc's allocator. It runs for the whole process, so the uncounted path has to stay
// cheap and must not allocate.
extern "C" void *malloc(size_t n)
{
    countAllocation();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
    countAllocation();
    return __libc_calloc(n, m);
}
// Counts one per call, whether the block moves, grows in place or shrinks.
extern "C" void *realloc(void *p, size_t n)
{
    countAllocation();
    return __libc_realloc(p, n);
}
// Tells BM_RoutedSoak that g_allocations carries real figures. Sanitizer builds leave it
// undefined, because the sanitizers bring their own malloc, and the allocation counters are then
// not reported.
#define VOZUVI_BENCH_COUNTS_ALLOCATIONS 1
#else
namespace {
thread_local bool t_countAllocations = false;
std::atomic<long long> g_allocations{0};
}  // namespace
#endif

namespace {

using routebench::launch;
using routebench::lineWith;
using routebench::nextDomain;
using routebench::topicName;

// Uses the second field of statm, the resident pages, and gives 0 when the file cannot be opened
// or parsed.
long residentKiB()
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    // Pages times the page size in KiB: with 4096-byte pages, 2500 resident pages give 2500 * 4 =
    // 10000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Two connections (domains A and B) of the adapter with topic routes between them.
class Router {
public:
    using Route = routebench::Route;

    // The input's backlog is bounded (reliable flow control holds the publisher back when the
    // route falls behind), so the router's memory does not follow the publisher's burst.
    bool start(int domainA, int domainB, const std::vector<Route> &routes,
               const std::string &inputLimits = "<resource_limits><max_samples>4096</max_samples></resource_limits>")
    {
        if (!VOZUVICfgFileParser_initializeGlobals()) return false;
        // The registry is built from the factory and the adapter receives both through
        // concurrency_, so they are created first and the destructor deletes them after the
        // plug-in, registry before factory.
        concurrency_.workerFactory = REDAWorkerFactory_new(0);
        concurrency_.workerRegistry = REDAWorkerPerThread_new(concurrency_.workerFactory);
        adapter_ = VOZUVIDdsAdapter_new(DDS_ROUTING_SERVICE_QOS, &concurrency_);
        if (adapter_ == nullptr) return false;
        plugin_ = VOZUVIDdsAdapter_getPlugin(adapter_);
        const std::string xml = routebench::routesXml("rs", domainA, domainB, routes, inputLimits);
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &service_;
        // Kept in a member for the router's whole life: the session, port and type objects looked
        // up below live in this parser's tree and are passed to the adapter by pointer. The
        // destructor deletes it after the streams, sessions and connections.
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        const char *strings[] = {xml.c_str()};
        if (parser_ == nullptr || !VOZUVICfgFileParser_loadString(parser_, strings, 1) ||
            VOZUVICfgFileParser_loadService(parser_, "rs") == nullptr) {
            return false;
        }
        QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(parser_->root);
        auto *sessionConfig = static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(QELXMLUTILSObject_lookUp(root, "rs::dr::s")));
        // The order fixes the indices: connections_[0] and sessions_[0] belong to domain A, [1] to
        // domain B. The route loop below picks its ends by these indices.
        for (const char *name : {"rs::dr::A", "rs::dr::B"}) {
            auto *config = static_cast<VOZUVICfgFileAbstractConnection *>(QELXMLUTILSObject_getUserData(QELXMLUTILSObject_lookUp(root, name)));
            QEL_RoutingServiceConnectionExt *c =
                plugin_->create_connection(plugin_->user_object, "bench", "G", nullptr, nullptr, nullptr, 0, &config->properties, &env_);
            if (c == nullptr) return false;
            // Stored before the session is created, so that the destructor still deletes the
            // connection when create_session fails and start returns false.
            connections_.push_back(c);
            QEL_RoutingServiceSessionExt *s = c->create_session(c->user_object, &sessionConfig->ddsProperties, &env_);
            if (s == nullptr) return false;
            sessions_.push_back(s);
        }
        for (size_t i = 0; i < routes.size(); ++i) {
            // Held by pointer because the listener and the thread both keep the Forwarder's
            // address; moving the pointer into forwarders_ later leaves the object where it is.
            auto f = std::make_unique<Forwarder>();
            auto *route = static_cast<VOZUVICfgFileAbstractRoute *>(
                QELXMLUTILSObject_getUserData(QELXMLUTILSObject_lookUp(root, ("rs::dr::s::r" + std::to_string(i)).c_str())));
            auto *in = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route));
            auto *out = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(route));
            // A route from A gives ci = 0 and co = 1; one from B gives ci = 1 and co = 0. The
            // input is always on the opposite side of the output.
            const int ci = routes[i].fromA ? 0 : 1, co = 1 - ci;
            QEL_RoutingServiceStreamInfo info{};
            info.stream_name = const_cast<char *>(routes[i].topic.c_str());
            info.type_info.type_name = const_cast<char *>("VeskTest::Plain");
            info.type_info.type_info_flag = DDS_BOOLEAN_TRUE;
            info.type_info.type_representation = in->type;
            // The lambda captures nothing, so it converts to the plain function pointer the
            // listener needs, and the Forwarder travels as listener data. It only raises a flag;
            // taking and writing happen on the forwarding thread.
            QEL_RoutingServiceStreamReaderListenerExt listener{f.get(), [](QEL_RoutingServiceStreamReaderExt *, void *data) {
                                                                   static_cast<Forwarder *>(data)->wake();
                                                               }};
            f->output = connections_[co]->create_stream_writer(connections_[co]->user_object, sessions_[co], &info,
                                                               &out->parent.properties, nullptr, &env_);
            f->input = connections_[ci]->create_stream_reader(connections_[ci]->user_object, sessions_[ci], &info,
                                                              &in->parent.properties, &listener, &env_);
            if (f->input == nullptr || f->output == nullptr) return false;
            f->inConnection = connections_[ci];
            f->outConnection = connections_[co];
            // Started last, when both streams and both connections are set, so run() can read
            // those fields without a lock. A data notification that came earlier is not lost,
            // because wake() has left pending set.
            f->thread = std::thread([p = f.get()] { p->run(); });
            forwarders_.push_back(std::move(f));
        }
        return true;
    }

    // Looks into the adapter's own reader objects: a single route that has to deserialize makes
    // the result false. With no routes it is true.
    bool passThrough() const
    {
        for (const auto &f : forwarders_) {
            if (!static_cast<VOZUVIDdsStreamReader *>(f->input->user_object)->passThrough) return false;
        }
        return true;
    }
    // Adds up what each thread last published. A thread publishes after draining its input, so a
    // drain still in progress is not included.
    double forwardingCpuSeconds() const
    {
        double t = 0;
        for (const auto &f : forwarders_) t += f->cpuSeconds.load();
        return t;
    }
    // Can be called while the routes run, since each count is atomic; the sum over several routes
    // is then not one consistent snapshot.
    long long forwarded() const
    {
        long long n = 0;
        for (const auto &f : forwarders_) n += f->forwarded.load();
        return n;
    }

    ~Router()
    {
        for (auto &f : forwarders_) {
            // Joins the thread before its streams are deleted, so no take or write can be running
            // on them. The Forwarder itself lives until forwarders_ is destroyed after this body,
            // so a late listener call still finds a valid object.
            f->stop();
            f->inConnection->delete_stream_reader(f->inConnection->user_object, f->input, &env_);
            f->outConnection->delete_stream_writer(f->outConnection->user_object, f->output, &env_);
        }
        // Bounded by sessions_, which is one shorter than connections_ when start failed between
        // creating the two. Session i was made by connection i and has to go before it.
        for (size_t i = 0; i < sessions_.size(); ++i) connections_[i]->delete_session(connections_[i]->user_object, sessions_[i], &env_);
        for (auto *c : connections_) plugin_->delete_connection(plugin_->user_object, c, &env_);
        if (plugin_ != nullptr) plugin_->delete_plugin(plugin_, &env_);
        VOZUVICfgFileParser_delete(parser_);
        if (concurrency_.workerRegistry != nullptr) REDAWorkerPerThread_delete(concurrency_.workerRegistry);
        if (concurrency_.workerFactory != nullptr) REDAWorkerFactory_delete(concurrency_.workerFactory);
        VOZUVICfgFileParser_finalizeGlobals();
    }

private:
    // One route's streams, thread and wake-up state. The mutex guards pending and stopping;
    // forwarded and cpuSeconds are atomic because the benchmark thread reads them while the route
    // runs.
    struct Forwarder {
        QEL_RoutingServiceStreamReaderExt *input = nullptr;
        QEL_RoutingServiceStreamWriterExt *output = nullptr;
        QEL_RoutingServiceConnectionExt *inConnection = nullptr;
        QEL_RoutingServiceConnectionExt *outConnection = nullptr;
        std::thread thread;
        std::mutex mutex;
        std::condition_variable cv;
        // One flag for any number of notifications: run() drains the input completely for each one
        // it sees, so wake-ups that fall together lose nothing.
        bool pending = false;
        bool stopping = false;
        std::atomic<long long> forwarded{0};
        std::atomic<double> cpuSeconds{0};

        void wake()
        {
            {
                // Setting the flag under the mutex keeps it from slipping in between the waiter's
                // check of the predicate and its going to sleep, which would lose the wake-up.
                std::lock_guard<std::mutex> lock(mutex);
                pending = true;
            }
            cv.notify_one();
        }
        // Takes effect the next time run() reaches its wait, so a drain in progress finishes
        // first. The joinable test makes a second call harmless, as well as a call for a thread
        // that was never started.
        void stop()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            cv.notify_one();
            if (thread.joinable()) thread.join();
        }
        void run()
        {
            // Set on the thread itself, as the flag is thread-local. From here on, allocations
            // inside take, write and return_loan count as well, whichever library makes them.
            t_countAllocations = true;
            // The thread has its own environment; env_ is used by the thread that creates and
            // deletes the streams.
            QEL_RoutingServiceEnvironment env{};
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    cv.wait(lock, [&] { return pending || stopping; });
                    if (stopping) return;
                    // Cleared before the drain, not after it: a notification during the drain sets
                    // it again and leads to another round, which may find nothing, while clearing
                    // it afterwards could discard that notification.
                    pending = false;
                }
                for (;;) {
                    QEL_RoutingServiceSample *samples = nullptr;
                    QEL_RoutingServiceSampleInfo *infos = nullptr;
                    int count = 0;
                    input->take(input->user_object, &samples, &infos, &count, &env);
                    if (count <= 0) break;
                    // Counts what the writer reports as written, not what was taken. The infos go
                    // along so that the output can reproduce state changes such as a dispose.
                    forwarded += output->write(output->user_object, samples, infos, count, &env);
                    // The samples are on loan from the reader, so they go back only when write has
                    // finished with them.
                    input->return_loan(input->user_object, samples, infos, count, &env);
                }
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                // Assigned, not added, because the thread clock already runs from the thread's
                // start: 2 s and 500000000 ns give 2.5.
                cpuSeconds = ts.tv_sec + ts.tv_nsec / 1e9;
            }
        }
    };

    VOZUVIConcurrency concurrency_{};
    VOZUVIDdsAdapter *adapter_ = nullptr;
    QEL_RoutingServiceAdapterPluginExt *plugin_ = nullptr;
    QEL_RoutingServiceEnvironment env_{};
    QEL_RoutingServiceProperty service_{};
    VOZUVICfgFileParser *parser_ = nullptr;
    std::vector<QEL_RoutingServiceConnectionExt *> connections_;
    std::vector<QEL_RoutingServiceSessionExt *> sessions_;
    std::vector<std::unique_ptr<Forwarder>> forwarders_;
};

// One src -> sink transfer of `count` samples of `size` bytes; samples per second, 0 on failure.
double transfer(int srcDomain, int sinkDomain, const std::string &topic, int count, int size)
{
    // The peers' time limit grows with the count (a soak of ten million samples takes minutes).
    const std::string limit = std::to_string(120 + count / 20000);
    // The source writes probes until the sink received one (it then creates the go file): every
    // reader on the way, the route's included, has matched its writer before the counted samples.
    char go[] = "/tmp/route_bench_go_XXXXXX";
    const int fd = mkstemp(go);
    if (fd < 0) return 0;
    close(fd);
    // mkstemp is used for a unique name only. The file must not exist when the peers start,
    // because its appearance is the sink's signal to the source.
    unlink(go);
    FILE *sink = launch("sink " + std::to_string(sinkDomain) + " " + topic + " " + std::to_string(count) + " " + limit +
                        " " + go);
    // Waits for the sink to be up before the source is launched.
    lineWith(sink, "READY");
    FILE *src = launch("src " + std::to_string(srcDomain) + " " + topic + " " + std::to_string(count) + " " +
                       std::to_string(size) + " " + limit + " " + go);
    const std::string got = lineWith(sink, "RECEIVED");
    lineWith(src, "DONE");
    // pclose waits for the process to end, so no peer of this transfer is left running into the
    // next one.
    pclose(src);
    pclose(sink);
    unlink(go);
    int n = 0;
    long long ns = 0;
    // A partial transfer counts as failed, since its rate could not be compared. The division
    // below turns nanoseconds into a rate: 200000 samples in 500000000 ns are 400000 per second.
    if (sscanf(got.c_str(), "RECEIVED %d %lld", &n, &ns) != 2 || ns <= 0 || n < count) return 0;
    return n / (ns / 1e9);
}

void BM_RoutedThroughput(benchmark::State &state)
{
    const bool routed = state.range(0) != 0;
    const int count = 200000;
    double rate = 0;
    for (auto _ : state) {
        // The direct case uses one domain for both ends, so the source and the sink find each
        // other without a router.
        const int a = nextDomain(), b = routed ? nextDomain() : a;
        const std::string topic = topicName("RT");
        Router router;
        if (routed && !router.start(a, b, {{topic, true}})) {
            state.SkipWithError("router did not start");
            break;
        }
        rate = transfer(a, b, topic, count, 64);
        if (rate <= 0) {
            state.SkipWithError("transfer did not complete");
            break;
        }
        // The time is recovered from the sink's rate, which leaves out process start and
        // discovery: 200000 samples at 400000 per second are 0.5 s.
        state.SetIterationTime(count / rate);
        if (routed) {
            state.counters["pass_through"] = router.passThrough() ? 1 : 0;
            // Share of the transfer the forwarding thread spent on the processor.
            state.counters["forwarding_cpu"] = router.forwardingCpuSeconds() / (count / rate);
        }
    }
    state.counters["samples_per_s"] = rate;
    state.SetLabel(routed ? "routed" : "direct");
}
// Each iteration launches processes and builds a router, so it runs once and reports the time set
// by hand.
BENCHMARK(BM_RoutedThroughput)->ArgNames({"routed"})->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RoutedRoundTrip(benchmark::State &state)
{
    const bool routed = state.range(0) != 0;
    long long median = 0, p99 = 0;
    for (auto _ : state) {
        const int a = nextDomain(), b = routed ? nextDomain() : a;
        const std::string ping = topicName("PI"), pong = topicName("PO");
        Router router;
        // The pings go from A to B and the pongs from B to A, so a round trip crosses the router
        // twice, on two forwarding threads.
        if (routed && !router.start(a, b, {{ping, true}, {pong, false}})) {
            state.SkipWithError("router did not start");
            break;
        }
        FILE *echo = launch("echo " + std::to_string(b) + " " + ping + " " + pong + " 60");
        lineWith(echo, "READY");
        FILE *pinger = launch("ping " + std::to_string(a) + " " + ping + " " + pong + " 2000 64 60");
        const std::string got = lineWith(pinger, "RTT");
        pclose(pinger);
        pclose(echo);
        // Both figures are in nanoseconds. The median serves as the iteration time, which a few
        // slow round trips do not distort.
        if (sscanf(got.c_str(), "RTT %lld %lld", &median, &p99) != 2 || median <= 0) {
            state.SkipWithError("ping-pong did not complete");
            break;
        }
        state.SetIterationTime(median / 1e9);
    }
    state.counters["rtt_median_us"] = median / 1e3;
    state.counters["rtt_p99_us"] = p99 / 1e3;
    state.SetLabel(routed ? "routed" : "direct");
}
BENCHMARK(BM_RoutedRoundTrip)->ArgNames({"routed"})->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RoutedSoak(benchmark::State &state)
{
    const char *env = getenv("VOZUVI_ROUTE_BENCH_SOAK");
    const int total = env != nullptr && atoi(env) > 0 ? atoi(env) : 2000000;
    // With the default of 2,000,000 samples, 200,000 warm up the route and 1,800,000 are counted.
    // A value that is not a positive number falls back to the default.
    const int warmUp = total / 10;
    for (auto _ : state) {
        const int a = nextDomain(), b = nextDomain();
        const std::string topic = topicName("SK");
        Router router;
        if (!router.start(a, b, {{topic, true}})) {
            state.SkipWithError("router did not start");
            break;
        }
        // Runs through the same router and topic as the counted transfer, so buffers that grow at
        // first have done so before the baselines are read. The native peers are new processes in
        // each transfer.
        if (transfer(a, b, topic, warmUp, 64) <= 0) {
            state.SkipWithError("warm-up did not complete");
            break;
        }
        const long rssBefore = residentKiB();
#ifdef VOZUVI_BENCH_COUNTS_ALLOCATIONS
        if (const char *trace = getenv("VOZUVI_ROUTE_BENCH_TRACE_ALLOCATIONS")) {
            void *frames[4];
            backtrace(frames, 4);  // loads the unwinder before tracing starts
            g_traceLeft = atoi(trace);
        }
#endif
        // Baselines for counters that already include the warm-up; the results below are
        // differences from them.
        const long long allocationsBefore = g_allocations.load();
        const long long forwardedBefore = router.forwarded();
        std::atomic<bool> sampling{true};
        std::atomic<long> rssPeak{rssBefore};
        // Allocations and routed samples when half of the samples were routed: the second half's
        // figure tells pools still growing to their peak (fewer in the second half) from a cost
        // per sample (as many).
        const long long half = (total - warmUp) / 2;
        // -1 means that the half-way mark has not been seen yet. The two values belong together:
        // the second half's quotient subtracts each from its own total.
        std::atomic<long long> allocationsAtHalf{-1}, forwardedAtHalf{0};
        // Polls every 100 ms, so the mark may be taken a little after the half. That does no harm,
        // because the sample count at that moment is stored with it. The thread does not opt in to
        // counting, so its own allocations do not show.
        std::thread sampler([&] {
            while (sampling) {
                const long now = residentKiB();
                // A separate check and store suffice because no other thread writes rssPeak while
                // the sampler runs.
                if (now > rssPeak) rssPeak = now;
                const long long forwarded = router.forwarded() - forwardedBefore;
                if (allocationsAtHalf < 0 && forwarded >= half) {
                    allocationsAtHalf = g_allocations.load();
                    forwardedAtHalf = forwarded;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const double rate = transfer(a, b, topic, total - warmUp, 64);
        sampling = false;
        // Joined before the failure check below: the sampler refers to locals of this iteration,
        // and destroying a joinable std::thread ends the program.
        sampler.join();
        state.counters["rss_peak_KiB"] = (double)rssPeak.load();
        if (rate <= 0) {
            state.SkipWithError("transfer did not complete");
            break;
        }
        // Can exceed total - warmUp, because the source's probes are forwarded too. The
        // allocations are divided by this number, since the probes can cause some as well.
        const long long routedSamples = router.forwarded() - forwardedBefore;
        state.SetIterationTime((total - warmUp) / rate);
        state.counters["samples"] = (double)routedSamples;
        state.counters["rss_before_KiB"] = (double)rssBefore;
        state.counters["rss_after_KiB"] = (double)residentKiB();
#ifdef VOZUVI_BENCH_COUNTS_ALLOCATIONS
        // For example, 3600 allocations over 1,800,000 routed samples give 0.002.
        state.counters["allocations_per_sample"] =
            routedSamples > 0 ? (double)(g_allocations.load() - allocationsBefore) / (double)routedSamples : 0;
        // Left out when a short run ended before the sampler saw the half-way mark, or when no
        // sample followed it, which would divide by zero.
        if (allocationsAtHalf >= 0 && routedSamples > forwardedAtHalf) {
            state.counters["allocations_per_sample_second_half"] =
                (double)(g_allocations.load() - allocationsAtHalf) / (double)(routedSamples - forwardedAtHalf);
        }
#else
        (void)allocationsBefore;
#endif
    }
}
BENCHMARK(BM_RoutedSoak)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
