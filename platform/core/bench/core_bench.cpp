// Benchmarks of the hot paths of the core runtime: exclusive-area entry, a log call below the
// mask, and the latency from posting an event to its callback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "vesk/core/event.h"
#include "vesk/core/log.h"
#include "vesk/core/worker.h"

// The service kind must match the one whose verbosity the log benchmark lowers, or that setting
// would not apply to this module.
QEL_LOG_MODULE_DEFINE(BENCH_g_logModule, "BENCH", 0x7B0000, QEL_LOG_SERVICE_KIND_ROUTING)

namespace {

// Looks the worker up once before the loop, so the timed part is just one enter and leave with no
// other thread competing.
void BM_ExclusiveAreaEnterLeaveUncontended(benchmark::State &state)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    REDAWorkerPerThread *registry = REDAWorkerPerThread_new(factory);
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "BENCH_EA");
    REDAWorker *worker = REDAWorkerPerThread_getWorker(registry);
    for (auto _ : state) {
        REDAWorker_enterExclusiveArea(worker, nullptr, ea);
        REDAWorker_leaveExclusiveArea(worker, nullptr, ea);
    }
    // The area goes back to its factory while the factory still exists; teardown runs in the
    // reverse order of creation.
    REDAWorkerFactory_destroyExclusiveArea(factory, ea);
    REDAWorkerPerThread_delete(registry);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_ExclusiveAreaEnterLeaveUncontended);

// Repeats the pair above with the worker lookup inside the loop, so the difference between the two
// results is the cost of the lookup.
void BM_ExclusiveAreaEnterLeaveWithWorkerLookup(benchmark::State &state)
{
    REDAWorkerFactory *factory = REDAWorkerFactory_new(2);
    REDAWorkerPerThread *registry = REDAWorkerPerThread_new(factory);
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(factory, 10, "BENCH_EA");
    for (auto _ : state) {
        REDAWorker *worker = REDAWorkerPerThread_getWorker(registry);
        REDAWorker_enterExclusiveArea(worker, nullptr, ea);
        REDAWorker_leaveExclusiveArea(worker, nullptr, ea);
    }
    REDAWorkerFactory_destroyExclusiveArea(factory, ea);
    REDAWorkerPerThread_delete(registry);
    REDAWorkerFactory_delete(factory);
}
BENCHMARK(BM_ExclusiveAreaEnterLeaveWithWorkerLookup);

void BM_LogCallBelowTheMask(benchmark::State &state)
{
    // Leaves only errors enabled for this service, so the trace call below is filtered out and the
    // loop measures the cost of a suppressed message.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_ERROR);
    int value = 0;
    for (auto _ : state) {
        QELLog_trace(&BENCH_g_logModule, 0x1000, &QEL_LOG_ANY_sssd, "a", "b", "c", value);
        // Keeps the compiler from optimizing value away, so the changing argument remains part of
        // the measured work.
        benchmark::DoNotOptimize(value);
        ++value;
    }
}
BENCHMARK(BM_LogCallBelowTheMask);

struct Latency {
    std::atomic<bool> fired{false};
};

// The release store pairs with the acquire load in the benchmark's wait loop.
DDS_Boolean onEvent(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                    const QELNtpTime *, const QELNtpTime *, const void *, DDS_Long)
{
    static_cast<Latency *>(listener->listenerData)->fired.store(true, std::memory_order_release);
    return DDS_BOOLEAN_FALSE;
}

void BM_EventPostToFireLatency(benchmark::State &state)
{
    QELClock *clock = QELMonotonicClock_new();
    QELEventSmartTimer *timer = QELEventSmartTimer_new();
    QELEventActiveGenerator *gen = QELEventActiveGenerator_new("rBenchEvt", nullptr, clock, timer, nullptr,
                                                               nullptr, nullptr);
    Latency latency;
    QELEventListener listener{onEvent, &latency};
    unsigned char storage[16] = {};
    for (auto _ : state) {
        // Must come before the post. Cleared afterwards, it could erase the callback's store and
        // the wait would never end.
        latency.fired.store(false, std::memory_order_relaxed);
        QELNtpTime now;
        // Reads the clock the generator was given, so the event is due at once and no intended
        // delay enters the result.
        clock->getTime(clock, &now);
        QELEventActiveGenerator_postEvent(gen, &now, nullptr, &listener, storage, sizeof storage, nullptr);
        while (!latency.fired.load(std::memory_order_acquire)) {
        }
    }
    // The generator goes first, since it was given the timer and the clock.
    QELEventActiveGenerator_delete(gen);
    QELEventSmartTimer_delete(timer);
    QELMonotonicClock_delete(clock);
}
// Bases the measurement on elapsed time instead of the CPU time of the benchmark thread.
BENCHMARK(BM_EventPostToFireLatency)->UseRealTime();

}  // namespace
