// The thread that checks the rollover conditions of an output file set every 100 ms and rolls
// the file set over, first at an optional local time of day.
#ifndef QEL_RECORDING_STORAGE_FILESETS_FILE_ROLLOVER_TIMER_HPP
#define QEL_RECORDING_STORAGE_FILESETS_FILE_ROLLOVER_TIMER_HPP

#include <ctime>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/filesets/RolloverConditions.hpp"

struct QELOsapiJoinableThread;

namespace qel::recording::storage::filesets {

// Stops and deletes a joinable thread, waiting for it without limit.
QEL_RECORDING_API void delete_joinable_thread(QELOsapiJoinableThread *thread);

class QEL_RECORDING_API FileRolloverTimer {
public:
    static constexpr const char *THREAD_NAME = "rRe#########Tim";
    static constexpr long TICK_NANOSECONDS = 100000000;

    // Switches the file set to its next file (under the recording's writer lock); throws on failure.
    using Rollover = std::function<void()>;
    // Told once when the timer gives up after a failure: the file set stops storing.
    using DisableStoring = std::function<void()>;
    // The local time now; false when it cannot be read (the text names what failed).
    using LocalTime = std::function<bool(struct tm &out, const char *&failed)>;

    // Without a local-time function the system's time and local-time conversion are used.
    FileRolloverTimer(const config::StartTimeProperty &start_time, Rollover rollover,
                      DisableStoring disable_storing, LocalTime local_time = LocalTime());
    ~FileRolloverTimer();
    FileRolloverTimer(const FileRolloverTimer &) = delete;
    FileRolloverTimer &operator=(const FileRolloverTimer &) = delete;

    // Conditions are added before start; they are asked in the order added.
    void add_condition(std::shared_ptr<AbstractRolloverCondition> condition);
    const std::vector<std::shared_ptr<AbstractRolloverCondition>> &conditions() const { return conditions_; }

    // Creates the thread; ServiceException ("start") when it cannot be created.
    void start();
    // Tells the thread to end and joins it (within one tick; a rollover in progress completes
    // first). Safe to call more than once and without start.
    void stop();

    bool running() const { return running_.load(); }
    bool failed() const { return failed_.load(); }
    bool keep_running() const { return keep_running_.load(); }

    // The thread body; the argument is the timer.
    static void *run_timer(void *timer);

private:
    void run();
    // One rollover and on_rollover of every condition.
    void roll();
    bool start_time_reached();
    void give_up();

    config::StartTimeProperty start_time_;
    Rollover rollover_;
    DisableStoring disable_storing_;
    LocalTime local_time_;
    std::vector<std::shared_ptr<AbstractRolloverCondition>> conditions_;
    std::shared_ptr<QELOsapiJoinableThread> thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> keep_running_{false};
};

}  // namespace qel::recording::storage::filesets

#endif
