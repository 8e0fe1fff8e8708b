// Steady-state data path of the routing service: samples published on a loopback bus go through a
// running service (stream reader, DATA_ON_INPUTS event on the session's pool, built-in routing
// processor, stream writer) to another loopback stream.
//
// Every heap allocation of the process is counted (the malloc family is replaced by counting
// wrappers around the C library's allocator; operator new ends there too). After a warm-up the
// benchmark reports the allocations per routed sample (target 0), routed samples per second and,
// one sample at a time, DATA_ON_INPUTS events per second.
// The loopback connections run in their pooled mode, so the adapter itself allocates nothing per
// sample. ROUTE_BENCH_TRACE_ALLOCATIONS=N prints where the first N counted allocations come from.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "testsupport/allocation_counters.hpp"
#include "testsupport/routing/test_plugins.h"
#include "vozuvi/serviceLib/routing_service.h"

// ---- Allocation counting -------------------------------------------------------------------------

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long long> g_allocations{0};
// ROUTE_BENCH_TRACE_ALLOCATIONS=N prints the call stacks of the first N counted allocations to
// standard error, to see where a steady-state allocation comes from.
std::atomic<int> g_traceLeft{0};
thread_local bool t_tracing = false;

inline void count()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        if (!t_tracing && g_traceLeft.load(std::memory_order_relaxed) > 0 && g_traceLeft.fetch_sub(1) > 0) {
            t_tracing = true;
            testsupport::print_call_stack();
            t_tracing = false;
        }
    }
}
}  // namespace

extern "C" {
void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *ptr, size_t size)
{
    count();
    return __libc_realloc(ptr, size);
}
void free(void *ptr) { __libc_free(ptr); }
void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return 22; // EINVAL
    }
    count();
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr && size != 0) {
        return 12; // ENOMEM
    }
    *out = p;
    return 0;
}
}

// ---- The routed service --------------------------------------------------------------------------

namespace {

std::string configuration(const std::string &bus)
{
    const std::string connectionBody =
        "<property><value><element><name>loopback.bus</name><value>" + bus +
        "</value></element><element><name>loopback.pooled</name><value>true</value></element></value></property>"
        "<register_type name=\"A\" type_ref=\"M::A\"/>";
    return "<dds><types><module name=\"M\"><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></module>"
           "</types><routing_service name=\"bench\"><domain_route name=\"dr\">"
           "<connection name=\"c1\" plugin_name=\"loopback\">" +
           connectionBody +
           "</connection><connection name=\"c2\" plugin_name=\"loopback\">" + connectionBody +
           "</connection><session name=\"s\"><route name=\"r\">"
           "<input name=\"in\" connection=\"c1\"><stream_name>In</stream_name><registered_type_name>A</registered_type_name>"
           "<creation_mode>IMMEDIATE</creation_mode></input>"
           "<output name=\"out\" connection=\"c2\"><stream_name>Out</stream_name><registered_type_name>A"
           "</registered_type_name><creation_mode>IMMEDIATE</creation_mode></output>"
           "</route></session></domain_route></routing_service></dds>";
}

class RoutedService {
public:
    explicit RoutedService(const std::string &bus) : bus_(bus), xml_(configuration(bus))
    {
        QEL_RoutingServiceProperty_initialize(&property_);
        property_.service_name = strdup("bench");
        property_.skip_default_files = DDS_BOOLEAN_TRUE;
        property_.service_verbosity = -1;
        property_.dds_verbosity = -1;
        strings_[0] = xml_.c_str();
        property_.cfg_strings = strings_;
        property_.cfg_strings_count = 1;
        adapter_ = vozuvi_test::new_loopback_adapter();
        service_ = QEL_RoutingService_new(&property_);
        ok_ = service_ != nullptr && QEL_RoutingService_attach_adapter_plugin(service_, adapter_, "loopback") &&
              QEL_RoutingService_start(service_);
    }
    ~RoutedService()
    {
        if (service_ != nullptr) {
            QEL_RoutingService_stop(service_);
            QEL_RoutingService_delete(service_);
        }
        vozuvi_test::delete_plugin_table(adapter_);
        QEL_RoutingServiceProperty_finalize(&property_);
    }
    RoutedService(const RoutedService &) = delete;
    RoutedService &operator=(const RoutedService &) = delete;

    bool ok() const { return ok_; }

    // Waits until the route's input and output exist (the route runs).
    bool waitUntilRouting()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (vozuvi_test::reader_count(bus_, "In") == 0 || vozuvi_test::writer_count(bus_, "Out") == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One sample through proves the route runs.
        return route(1);
    }

    // Publishes `n` samples and waits until all have been written on the output stream.
    bool route(int n)
    {
        const long long target = vozuvi_test::written_count(bus_, "Out") + n;
        for (int i = 0; i < n; ++i) {
            vozuvi_test::publish(bus_, "In", sample_);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (vozuvi_test::written_count(bus_, "Out") < target) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::string bus_;
    std::string xml_;
    std::string sample_ = "sample-of-the-benchmark";
    const char *strings_[1] = {nullptr};
    QEL_RoutingServiceProperty property_{};
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    QEL_RoutingService *service_ = nullptr;
    bool ok_ = false;
};

// Routes batches of `range(0)` samples: one DATA_ON_INPUTS event may carry several samples when
// they arrive faster than the session thread handles them.
void BM_RouteThroughSession(benchmark::State &state)
{
    static std::atomic<int> serial{0};
    RoutedService service("route_bench_" + std::to_string(serial++));
    if (!service.ok() || !service.waitUntilRouting()) {
        state.SkipWithError("the routing service did not start routing");
        return;
    }
    const int batch = (int)state.range(0);
    // Warm-up: pools, event records and thread-local buffers reach their steady size.
    for (int i = 0; i < 200; ++i) {
        if (!service.route(batch)) {
            state.SkipWithError("warm-up samples were not routed");
            return;
        }
    }
    long long samples = 0;
    if (const char *trace = std::getenv("ROUTE_BENCH_TRACE_ALLOCATIONS")) {
        void *frames[4];
        backtrace(frames, 4); // loads the unwinder before counting starts
        g_traceLeft.store(std::atoi(trace));
    }
    g_allocations.store(0);
    g_counting.store(true);
    for (auto _ : state) {
        if (!service.route(batch)) {
            g_counting.store(false);
            state.SkipWithError("samples were not routed");
            return;
        }
        samples += batch;
    }
    g_counting.store(false);
    state.SetItemsProcessed(samples);
    state.counters["allocs_per_sample"] =
        benchmark::Counter(samples > 0 ? (double)g_allocations.load() / (double)samples : 0.0);
    state.counters["samples_per_second"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
    if (batch == 1) {
        // One sample at a time, each written before the next is published: every sample is one
        // DATA_ON_INPUTS event handled on the session's pool.
        state.counters["events_per_second"] = benchmark::Counter((double)samples, benchmark::Counter::kIsRate);
    }
}
BENCHMARK(BM_RouteThroughSession)->Arg(1)->Arg(32)->UseRealTime()->MinTime(1.0);

}  // namespace
