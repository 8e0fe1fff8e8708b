// Cost of a log call with the distributed logger publishing, against the same calls written to a
// file with the logger stopped: 4 threads, 100,000 messages each. The logger run also reports what
// a native Cyclone subscriber in another process received (messages per second), the drops, and
// the heap allocations per message on the logging threads once warmed up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "vesk/core/log.h"
#include "vesk/dlog/dlog.h"

// These entry points are declared by hand because no standard header offers them; the wrappers
// below forward to them, since calling malloc inside malloc would recurse without end. free is
// left alone: the blocks still come from the C library's own heap.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);

namespace {
// Both are constant-initialized, so reading them inside malloc runs no constructor that could
// itself allocate. Being per thread, they leave out whatever the publisher thread and the DDS
// layer's threads allocate.
thread_local bool t_counting = false;
thread_local unsigned long long t_allocations = 0;
}  // namespace

// Counts the allocations of the threads that ask for it.
extern "C" void *malloc(size_t size)
{
    if (t_counting) ++t_allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size)
{
    if (t_counting) ++t_allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *p, size_t size)
{
    // Each call counts as one allocation, whether the block grows, shrinks or stays in place.
    if (t_counting) ++t_allocations;
    return __libc_realloc(p, size);
}

QEL_LOG_MODULE_DEFINE(DLBENCH_g_module, "DLBENCH", 0x7E0000, QEL_LOG_SERVICE_KIND_PERSISTENCE)

namespace {

constexpr int kThreads = 4;
constexpr int kMessagesPerThread = 100000;
// Messages a thread logs before its allocations are counted, so that one-time setup such as lazily
// created buffers does not weigh on the average.
constexpr int kWarmUp = 1000;
const QELLogMessageTemplate kMessage = {0x7E00001, "benchmark message %d of thread %d: %s"};

std::atomic<unsigned long long> g_allocations{0};
std::string g_file;

struct Subscriber {
    FILE *out = nullptr;
    std::string line()
    {
        // A line longer than 511 characters comes back in pieces, and only the last piece has a
        // newline to strip.
        char buf[512];
        if (out == nullptr || fgets(buf, sizeof buf, out) == nullptr) return "";
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
};

// Only thread 0 touches this record, before and after the timed loop, so it needs no lock.
struct LoggerRun {
    DDS_DomainParticipant *participant = nullptr;
    Subscriber subscriber;
    std::string instance;
    std::chrono::steady_clock::time_point start;
} g_run;

void logMessages(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        // The switch comes just before message 1000 (counting from 0), so each thread counts over
        // 100,000 - 1,000 = 99,000 messages. The divisor of allocations_per_message has to keep
        // matching this.
        if (i == kWarmUp) t_counting = true;
        QELLog_error(&DLBENCH_g_module, 0x1, &kMessage, i, state.thread_index(), "a text of moderate length");
        ++i;
    }
    t_counting = false;
    g_allocations += t_allocations;
    // Cleared because a thread may run another benchmark afterwards and must not carry this total
    // into it.
    t_allocations = 0;
}

void BM_LogCallWithLinesToAFile(benchmark::State &state)
{
    // Setup belongs to thread 0 alone. The benchmark library holds the threads at the start of the
    // loop until all have arrived, so the others log nothing before the setup is done.
    if (state.thread_index() == 0) {
        g_allocations = 0;
        g_file = "/tmp/qeldlc_bench_" + std::to_string(getpid()) + ".log";
        VESK_Config_Logger_set_output_file(VESK_Config_Logger_get_instance(), g_file.c_str());
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    QEL_LOG_VERBOSITY_ERROR);
    }
    logMessages(state);
    if (state.thread_index() == 0) {
        VESK_Config_Logger_set_output_file(VESK_Config_Logger_get_instance(), nullptr);
        std::remove(g_file.c_str());
        // The divisor is 4 * 99,000 = 396,000 messages, so a result of 1.0 means one allocation
        // per log call.
        state.counters["allocations_per_message"] =
            static_cast<double>(g_allocations) / (kThreads * static_cast<double>(kMessagesPerThread - kWarmUp));
    }
}

void BM_LogCallWithTheDistributedLoggerPublishing(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        g_allocations = 0;
        // The console stays silent for the module: the logger alone takes the messages.
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    QEL_LOG_VERBOSITY_SILENT);
        // Gives a domain from 150 to 189; process 4321 gets 150 + 1 = 151. Process 4361 gets the
        // same one, which is why the topic and instance names carry the whole process id.
        const int domain = 150 + getpid() % 40;
        const std::string topic = "qeldlc_bench_" + std::to_string(getpid());
        g_run.instance = "bench_" + std::to_string(getpid());
        // Must come before the start, which copies the name once; a later change would not reach
        // the running logger.
        QEL_DL_DistLogger_setTopicNameI(topic.c_str());
        g_run.participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                            domain, nullptr, nullptr, 0);
        QEL_DL_Options options;
        QEL_DL_Options_initialize(&options);
        options.filterLevel = QEL_DL_LEVEL_ERROR;
        options.queueSize = static_cast<DDS_Long>(state.range(0));
        // Duplicated because the options own this string and finalizing them releases it. The
        // start makes a deep copy, so they can be finalized right after it.
        options.instanceName = DDS_String_dup(g_run.instance.c_str());
        if (g_run.participant == nullptr ||
            !QEL_DL_XMLConfig_startWithXMLConfiguration(g_run.participant, &options, "PersistenceService")) {
            state.SkipWithError("cannot start the distributed logger");
        }
        QEL_DL_Options_finalize(&options);
        // The last argument 0 keeps a value the user has already set. This has to precede popen,
        // because the child inherits the environment as it is at that moment.
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
        const std::string cmd = std::string(QELDLC_NATIVE_SUBSCRIBER) + " " + std::to_string(domain) + " " + topic +
                                " " + g_run.instance + " END 300 quiet";
        g_run.subscriber.out = popen(cmd.c_str(), "r");
        // Blocks until the subscriber prints its first line or closes the pipe.
        if (g_run.subscriber.line() != "READY") {
            state.SkipWithError("no native subscriber");
        }
        // Waits up to 3000 * 10 ms = 30 s for the match. The logger's writer is volatile, so
        // samples written before the reader is matched would not be delivered to it later. The run
        // goes on even if no match appears in that time.
        for (int i = 0; i < 3000; ++i) {
            QEL_DL_Statistics s;
            QEL_DL_DistLogger_getStatisticsI(&s);
            if (s.matchedSubscriptions > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    logMessages(state);
    if (state.thread_index() == 0) {
        QEL_DL_Statistics s;
        for (int i = 0; i < 12000; ++i) {  // the publisher empties the ring
            QEL_DL_DistLogger_getStatisticsI(&s);
            // pending falls to 0 when the last entry is taken out of the ring, which can be
            // shortly before its write returns. The wait is bounded at 12000 * 10 ms = 120 s.
            if (s.pending == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        QELLog_error(&DLBENCH_g_module, 0x1, &kMessage, -1, -1, "");
        const QELLogMessageTemplate end = {0x7E00002, "END"};
        // The text equals the END argument on the subscriber's command line. One publisher thread
        // writes in queue order, so this sample follows everything logged above.
        QELLog_error(&DLBENCH_g_module, 0x1, &end);
        std::string summary = g_run.subscriber.line();
        // Read before the logger is finalized, since the statistics are all zero once none runs.
        QEL_DL_DistLogger_getStatisticsI(&s);
        unsigned long long received = 0, dropped = 0;
        double seconds = 0;
        // A summary such as "RECEIVED 400000 DROPPED 0 SECONDS 2.0" gives 200,000 messages per
        // second. If it does not parse in full, or the time is not positive, the rate is left out
        // rather than divided by zero.
        if (sscanf(summary.c_str(), "RECEIVED %llu DROPPED %llu SECONDS %lf", &received, &dropped, &seconds) == 3 &&
            seconds > 0) {
            state.counters["subscriber_messages_per_second"] = static_cast<double>(received) / seconds;
        }
        state.counters["subscriber_received"] = static_cast<double>(received);
        state.counters["dropped"] = static_cast<double>(s.dropped);
        state.counters["allocations_per_message"] =
            static_cast<double>(g_allocations) / (kThreads * static_cast<double>(kMessagesPerThread - kWarmUp));
        pclose(g_run.subscriber.out);
        g_run.subscriber.out = nullptr;
        // The logger goes first: its writer, topic and publisher live on this participant, which
        // it does not own, and its thread may still be writing through them.
        QEL_DL_DistLogger_finalizeInstance();
        QEL_DL_DistLogger_setTopicNameI(nullptr);
        DDS_DomainParticipant_delete_contained_entities(g_run.participant);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), g_run.participant);
        g_run.participant = nullptr;
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    QEL_LOG_VERBOSITY_ERROR);
    }
}

}  // namespace

// Iterations are per thread, so this fixes the 100,000 messages that the allocation divisors
// assume. Real time is used because the work is spread over several threads.
BENCHMARK(BM_LogCallWithLinesToAFile)->Threads(kThreads)->Iterations(kMessagesPerThread)->UseRealTime();
// Queue of the default size (the publisher falls behind 4 threads logging flat out: drops), and
// one large enough for every message (the subscriber's rate is the publisher's sustained rate).
BENCHMARK(BM_LogCallWithTheDistributedLoggerPublishing)
    ->ArgName("queue_size")
    ->Arg(QEL_DL_QUEUE_SIZE_DEFAULT)
    ->Arg(kThreads * kMessagesPerThread)
    ->Threads(kThreads)
    ->Iterations(kMessagesPerThread)
    ->UseRealTime();
