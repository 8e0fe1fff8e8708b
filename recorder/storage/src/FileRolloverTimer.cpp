/*
 * Runs a background thread that wakes once per tick and calls a rollover callback when a given
 * start time of day has come or a registered condition asks for it. start() launches the thread,
 * run() loops on it, and stop() clears keep_running_ and joins. A failure inside the loop goes
 * through give_up(), which ends the ticking and calls the disable-storing callback. The timer
 * thread walks the conditions without a lock, so they belong in place before start().
 */
#include "qel/recording/storage/filesets/FileRolloverTimer.hpp"

#include <cerrno>
#include <exception>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/thread.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;

namespace {

// The local time could not be read; names what failed.
struct LocalTimeFailure {
    // Only the pointer is kept, so it must refer to text that outlives the throw, such as a string
    // literal.
    const char *what;
};

constexpr QELLogMessageTemplate RECORDER_LOG_ROLLOVER_FAILED_s = {0x29030005, "Rollover operation failed: %s\n"};

// Default clock when the constructor gets no LocalTime. On failure it points failed at the name of
// the call that went wrong; on success failed stays untouched.
bool system_local_time(struct tm &out, const char *&failed)
{
    const time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        failed = "std::time";
        return false;
    }
    if (!QELOsapiUtility_localtime(&now, &out)) {
        failed = "QELOsapiUtility_localtime";
        return false;
    }
    return true;
}

// One tick, resumed with the remaining time when a signal interrupts it.
void sleep_one_tick()
{
    // The tick must stay below one second: nanosleep rejects a tv_nsec of 1,000,000,000 or more
    // with EINVAL, and the loop would then end without sleeping.
    struct timespec request{0, FileRolloverTimer::TICK_NANOSECONDS};
    struct timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace

void delete_joinable_thread(QELOsapiJoinableThread *thread)
{
    if (thread != nullptr) QELOsapiJoinableThread_stopAndDelete(thread, -1);
}

FileRolloverTimer::FileRolloverTimer(const config::StartTimeProperty &start_time, Rollover rollover,
                                     DisableStoring disable_storing, LocalTime local_time)
    : start_time_(start_time),
      rollover_(std::move(rollover)),
      disable_storing_(std::move(disable_storing)),
      local_time_(local_time ? std::move(local_time) : LocalTime(system_local_time))
{
}

// The thread holds a raw pointer to this object, so it has to be joined before the members go
// away.
FileRolloverTimer::~FileRolloverTimer() { stop(); }

void FileRolloverTimer::add_condition(std::shared_ptr<AbstractRolloverCondition> condition)
{
    conditions_.push_back(std::move(condition));
}

void FileRolloverTimer::start()
{
    // Both flags are set before the thread exists: run() leaves its loop when keep_running_ is
    // false, and setting running_ later could overwrite the false that run() stores on its way
    // out.
    keep_running_ = true;
    running_ = true;
    QELOsapiJoinableThread *thread = QELOsapiJoinableThread_new(THREAD_NAME, QEL_OSAPI_THREAD_PRIORITY_DEFAULT, 0,
                                                                QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr,
                                                                &FileRolloverTimer::run_timer, this);
    if (thread == nullptr) {
        keep_running_ = false;
        running_ = false;
        throw ServiceException("start", QEL_LOG_ANY_FAILURE_s, "Failed to create rollover timer thread");
    }
    thread_.reset(thread, delete_joinable_thread);
}

void FileRolloverTimer::stop()
{
    // Cleared before the join, which waits for run() to notice it; a sleeping thread finishes its
    // tick first.
    keep_running_ = false;
    // The deleter joins: a rollover in progress completes before this returns.
    thread_.reset();
    // run() clears running_ as its last step, so a flag still set here means the thread did not
    // get that far.
    if (running_) QEL_RECORDING_LOG(QEL_LOG_BIT_REMOTE, "stop", QEL_LOG_TIMEOUT_EXPIRED_s, "thread destruction");
}

void *FileRolloverTimer::run_timer(void *timer)
{
    static_cast<FileRolloverTimer *>(timer)->run();
    return nullptr;
}

// Compares the time of day only, from hour down to second. With a start time of 10:30:00, 10:29:59
// is decided by the minute and is too early, while 11:00:00 is decided by the hour and counts as
// reached. The date plays no part: at 23:00 a start time of 01:00 counts as reached.
bool FileRolloverTimer::start_time_reached()
{
    struct tm now{};
    const char *failed = "";
    if (!local_time_(now, failed)) throw LocalTimeFailure{failed};
    if (now.tm_hour != start_time_.hour) return now.tm_hour > start_time_.hour;
    if (now.tm_min != start_time_.minute) return now.tm_min > start_time_.minute;
    return now.tm_sec >= start_time_.second;
}

// The callback comes first, so conditions hear only of a rollover that did not throw. Each one is
// told, whichever of them asked.
void FileRolloverTimer::roll()
{
    rollover_();
    for (const auto &condition : conditions_) condition->on_rollover();
}

void FileRolloverTimer::give_up()
{
    keep_running_ = false;
    failed_ = true;
    if (disable_storing_) disable_storing_();
}

void FileRolloverTimer::run()
{
    try {
        bool waiting_for_start = start_time_.given;
        // Read before the first tick, so a start time already past leads to a rollover after one
        // tick without asking the clock again.
        bool reached = waiting_for_start && start_time_reached();
        while (keep_running_) {
            sleep_one_tick();
            // Checked again after the sleep so that a stop() during the tick does not set off
            // another rollover.
            if (!keep_running_) break;
            if (waiting_for_start) {
                if (!reached) reached = start_time_reached();
                if (reached) {
                    waiting_for_start = false;
                    roll();
                    // Skips the conditions for this tick, which has already had its rollover.
                    continue;
                }
            }
            // While the start time is still ahead, the size limit still holds.
            for (const auto &condition : conditions_) {
                if (waiting_for_start && condition->counts_from_start_time()) continue;
                if (condition->must_rollover()) {
                    roll();
                    // One rollover per tick is enough even if several conditions are due, since
                    // roll() informs them all.
                    break;
                }
            }
        }
    } catch (const LocalTimeFailure &failure) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "run_timer", QEL_LOG_FAILED_TO_GET_TEMPLATE, failure.what);
        give_up();
    } catch (const std::exception &e) {
        // Storing stops for the rest of the run: logged as an error so that the default verbosity
        // shows why the recording stopped.
        QEL_RECORDING_LOG(QEL_LOG_BIT_ERROR, "run_timer", RECORDER_LOG_ROLLOVER_FAILED_s, e.what());
        give_up();
    }
    running_ = false;
}

}  // namespace qel::recording::storage::filesets
