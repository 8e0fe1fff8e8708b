// The persistence service launcher: creates the service from the command line, starts it unless
// -noAutoStart is given, and runs until SIGINT or SIGTERM, a fatal error or a failed discovery
// loop; then stops and deletes it.
//
// Exit codes: 0 for -help, -version and a service that ran and was stopped by a signal or by a
// remote SHUTDOWN command; 1 when the
// command line is bad, the service cannot be created or started, or it ended on an error.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "persistence/cfgManager/parameter_manager.h"
#include "persistence/service/service.h"
#include "stop_signals.hpp"
#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"

namespace {

// Set by the service's shutdown callback on a fatal error (it runs on the service's threads),
// before it asks the main thread to stop: the run then ends with status 1.
std::atomic<int> g_failed{0};

// The service's own end (a dead discovery loop), stored atomically by its thread.
bool serviceTerminated() { return __atomic_load_n(&PERSISTENCEMain_g_terminate, __ATOMIC_SEQ_CST) != 0; }

// The service keeps every sample it serves in memory (Cyclone's writer history), so its heap
// grows with each sample received, and every fresh 4 KiB page costs a page fault on first
// touch: on virtual machines that was over half of the reception thread's time. Heaps grown
// 32 MiB at a time on transparent huge pages, where the system allows them in madvise mode, take
// one fault per 2 MiB instead (about 40% less CPU per stored sample). Four arenas, not one: the
// receive thread, the reception thread and a history's store thread all allocate per sample,
// and with a single arena they spent much of their time waiting for each other on its lock.
// glibc reads these settings only when a process starts, so the launcher starts itself again
// once with them; a GLIBC_TUNABLES already set (the user's own choice) is left as it is, and a
// failed restart just goes on with the default heap.
const char *const kHeapTunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4:glibc.malloc.top_pad=33554432";

// The kernel names a process (/proc/PID/comm: what ps, pgrep, ss -p and service managers show)
// after the file name that exec was given, so the restart execs the program's own path, which
// /proc/self/exe leads to, and not that link itself (the process would be called "exe").
// /proc/self/exe remains the fallback when the path cannot be read or run (the file was
// deleted or replaced meanwhile).
void restartWithHeapTunables(char **argv)
{
    if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
    if (setenv("GLIBC_TUNABLES", kHeapTunables, 1) != 0) return;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        execv(path, argv);
    }
    execv("/proc/self/exe", argv);
    unsetenv("GLIBC_TUNABLES");
}

// The service's shutdown callback: a fatal error while started (no context), or a SHUTDOWN
// command of remote administration (the service as context), which ends the process cleanly;
// the command's OK answer then carries the message written here.
void onShutdown(void *context, char *message)
{
    if (context != nullptr) {
        if (message != nullptr) std::strcpy(message, "Shutting down");
    } else {
        g_failed = 1;
    }
    launcher::StopSignals::request_stop();
}

struct LauncherOptions {
    bool help = false;
    bool version = false;
    bool noAutoStart = false;
    DDS_Long heapSnapshotPeriod = 0; // seconds; 0: no snapshots
    std::string heapSnapshotDir = ".";
};

bool flag(const PERSISTENCEParameterManager *pm, DDS_Long index)
{
    DDS_Long present = 0;
    PERSISTENCEParameterManager_getParameter(pm, nullptr, &present, index, PERSISTENCE_PARAMETER_KIND_FLAG);
    return present != 0;
}

// Reads the launcher's own options. False when the command line is bad (already reported).
bool readOptions(int argc, const char *const *argv, LauncherOptions *options)
{
    PERSISTENCEParameterManager *pm = PERSISTENCEParameterManager_new(argc, argv);
    if (pm == nullptr) {
        std::fprintf(stderr, "bad command line: see %s -help\n", argv[0]);
        return false;
    }
    options->help = flag(pm, PERSISTENCE_PARAMETER_HELP);
    options->version = flag(pm, PERSISTENCE_PARAMETER_VERSION);
    options->noAutoStart = flag(pm, PERSISTENCE_PARAMETER_NO_AUTO_START);
    DDS_Long present = 0;
    const char *dir = nullptr;
    bool good = PERSISTENCEParameterManager_getParameter(pm, &options->heapSnapshotPeriod, &present,
                                                         PERSISTENCE_PARAMETER_HEAP_SNAPSHOT_PERIOD,
                                                         PERSISTENCE_PARAMETER_KIND_INTEGER) &&
                PERSISTENCEParameterManager_getParameter(pm, &dir, &present, PERSISTENCE_PARAMETER_HEAP_SNAPSHOT_DIR,
                                                         PERSISTENCE_PARAMETER_KIND_STRING);
    if (present && dir != nullptr) options->heapSnapshotDir = dir;
    PERSISTENCEParameterManager_delete(pm);
    if (!good || options->heapSnapshotPeriod < 0) {
        std::fprintf(stderr, "bad -heapSnapshotPeriod: a number of seconds, 0 or more, is required\n");
        return false;
    }
    return true;
}

void takeHeapSnapshot(const LauncherOptions &options, const char *appName, int index)
{
    std::string path = options.heapSnapshotDir + "/QEL_heap_" + appName + "_" +
                       std::to_string((long long)QELOsapiProcess_getId()) + "_" + std::to_string(index) + ".log";
    if (!VESK_Utility_take_heap_snapshot(path.c_str(), DDS_BOOLEAN_FALSE)) {
        std::fprintf(stderr, "heap snapshot '%s' could not be written\n", path.c_str());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    restartWithHeapTunables(argv);
    // Before anything makes a thread (see stop_signals.hpp): one sent while a service or DDS
    // thread is busy or ending is never left to that thread.
    launcher::StopSignals stop;
    if (!stop.ok()) {
        std::fprintf(stderr, "the stop signals could not be blocked\n");
        return 1;
    }
    const char *const *args = argv;
    LauncherOptions options;
    if (!readOptions(argc, args, &options)) return 1;
    if (options.help) {
        PERSISTENCEParameterManager_printHelp(argv[0]);
        return 0;
    }
    if (options.version) {
        PERSISTENCEParameterManager_printVersion();
        return 0;
    }
    if (options.heapSnapshotPeriod > 0 && !VESK_Utility_enable_heap_monitoring()) {
        std::fprintf(stderr, "heap monitoring could not be enabled\n");
        return 1;
    }

    PERSISTENCEService *service = PERSISTENCEService_new(argc, args, nullptr, onShutdown, DDS_BOOLEAN_TRUE);
    if (service == nullptr) {
        std::fprintf(stderr, "the persistence service could not be created (see the messages above)\n");
        return 1;
    }
    int status = 0;
    if (!options.noAutoStart && !PERSISTENCEService_start(service)) {
        status = 1;
    } else {
        // Heap snapshots every -heapSnapshotPeriod seconds, between the waits for the stop.
        const long long tickMs = 100;
        long long elapsedMs = 0;
        int snapshot = 0;
        auto snapshots = [&] {
            elapsedMs += tickMs;
            if (options.heapSnapshotPeriod > 0 && elapsedMs >= options.heapSnapshotPeriod * 1000LL) {
                elapsedMs = 0;
                takeHeapSnapshot(options, service->applicationName, snapshot++);
            }
        };
        stop.wait(std::chrono::milliseconds(tickMs), snapshots, serviceTerminated);
        if (serviceTerminated() || g_failed) status = 1;
    }
    if (!PERSISTENCEService_delete(service)) {
        std::fprintf(stderr, "the persistence service could not be stopped\n");
        return 1;
    }
    return status;
}
