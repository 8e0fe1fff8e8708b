/*
 * Turns two command-line options into a snapshot period and directory, and writes numbered heap
 * snapshots while the caller waits. The constructor switches monitoring on only for a non-zero
 * period and writes the first snapshot at once; execute_loop then adds up its sleeps and calls
 * take_heap_snapshot when they reach the period. The enabled_ flag ties the destructor's
 * switch-off to a successful switch-on.
 */
#include "service/HeapMonitoring.hpp"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/core/heap.h"
#include "vesk/core/thread.h"

namespace qel::tamsel {

namespace {

constexpr const char *PERIOD_OPTION = "-heapSnapshotPeriod";
constexpr const char *DIR_OPTION = "-heapSnapshotDir";
constexpr const char *PARSE_ERROR = " Error parsing command line arguments.";

[[noreturn]] void argument_error(const char *text, const char *option)
{
    throw Exception(INVALID_INPUT, PARSE_ERROR, text, log_escape(option), "HeapMonitoring");
}

} // namespace

HeapMonitoring::HeapMonitoring(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg == nullptr) {
            continue;
        }
        // The 19 is the length of the option, compared without regard to case, so a longer
        // argument that begins with it matches too.
        if (strncasecmp(arg, PERIOD_OPTION, 19) == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                argument_error(" Missing value for argument ", arg);
            }
            const char *value = argv[++i];
            errno = 0;
            char *end = nullptr;
            long long seconds = std::strtoll(value, &end, 10);
            // Rejects a value with no digits, trailing text such as "30s", and numbers whose
            // product with 1000 would not fit 64 bits. "30" becomes 30000 ms; "-5" becomes 0,
            // which leaves monitoring off.
            if (end == value || *end != '\0' || errno == ERANGE ||
                (seconds > 0 && static_cast<unsigned long long>(seconds) > UINT64_MAX / 1000u)) {
                argument_error(" Missing or malformed value following argument ", arg);
            }
            snapshot_period_ms_ = seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1000u;
        } else if (strncasecmp(arg, DIR_OPTION, 16) == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                argument_error(" Missing value for argument ", arg);
            }
            snapshot_dir_ = argv[++i];
        }
    }
    if (snapshot_period_ms_ != 0) {
        if (!VESK_Utility_enable_heap_monitoring()) {
            throw Exception(DDS_ERROR, " Error enabling heap monitoring", "HeapMonitoring");
        }
        enabled_ = true;
        try {
            take_heap_snapshot();
        } catch (...) {
            // No destructor runs for a failed construction: monitoring is switched off here.
            VESK_Utility_disable_heap_monitoring();
            throw;
        }
    }
}

HeapMonitoring::~HeapMonitoring()
{
    if (enabled_) {
        VESK_Utility_disable_heap_monitoring();
    }
}

std::string HeapMonitoring::snapshot_filename() const
{
    return snapshot_dir_ + "/QEL_heap_" + std::to_string(static_cast<long long>(::getpid())) + "_" +
           std::to_string(snapshot_count_) + ".log";
}

void HeapMonitoring::take_heap_snapshot()
{
    const std::string name = snapshot_filename();
    if (!VESK_Utility_take_heap_snapshot(name.c_str(), DDS_BOOLEAN_TRUE)) {
        throw Exception(INVALID_INPUT, PARSE_ERROR, " Error writing snapshot in ", log_escape(name),
                        "take_heap_snapshot");
    }
    // Counted only after success, so a failed snapshot leaves its number, and file name, to the
    // next attempt.
    ++snapshot_count_;
}

void HeapMonitoring::execute_loop(const DDS_Duration_t &step, const volatile bool *stop, int steps)
{
    const uint64_t step_ms = static_cast<uint64_t>(step.sec) * 1000u + step.nanosec / 1000000u;
    if (stop != nullptr && *stop) {
        return;
    }
    uint64_t elapsed_ms = 0;
    for (int pass = 0; steps < 0 || pass < steps; ++pass) {
        // Time is the sum of the nominal steps, not a clock reading. With 1 s steps and a 3000 ms
        // period, the snapshot comes at the start of the fourth pass; with steps = 3 the loop ends
        // before it.
        if (snapshot_period_ms_ != 0 && elapsed_ms >= snapshot_period_ms_) {
            take_heap_snapshot();
            elapsed_ms = 0;
        }
        VESK_Utility_sleep(&step);
        elapsed_ms += step_ms;
        if (stop != nullptr && *stop) {
            break;
        }
    }
}

} // namespace qel::tamsel
