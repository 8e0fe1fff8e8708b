// The conditions that make an output file set move on to its next user-data file: the current
// file reached a size, or a time limit passed since the last rollover.
#ifndef QEL_RECORDING_STORAGE_FILESETS_ROLLOVER_CONDITIONS_HPP
#define QEL_RECORDING_STORAGE_FILESETS_ROLLOVER_CONDITIONS_HPP

#include <atomic>
#include <cstdint>
#include <functional>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::storage::filesets {

class QEL_RECORDING_API AbstractRolloverCondition {
public:
    virtual ~AbstractRolloverCondition();
    // Whether the file set must roll over now.
    virtual bool must_rollover() = 0;
    // Told after every rollover, whichever condition caused it.
    virtual void on_rollover() = 0;
    // Whether the condition waits for the start time of the first rollover (a time limit counts
    // from it); the others are checked also while the timer waits for it.
    virtual bool counts_from_start_time() const { return false; }
};

// Rolls over once the current user-data file holds max_size bytes of data or more. Units are
// decimal: 1 KILOBYTES is 1000 bytes, 1 MEGABYTES 1000000.
class QEL_RECORDING_API FileSizeCondition : public AbstractRolloverCondition {
public:
    // The bytes of data in the file set's current file, asked at every check (the file changes at
    // rollover). The output file set gives the size of the database as its connection sees it,
    // rows still in the write-ahead log included: the size the file has once the log is written
    // back. The log file itself keeps its largest size after that and is not counted. A failure
    // (an exception) counts as 0 and is logged.
    using CurrentSize = std::function<uint64_t()>;

    // ServiceException ("FileSizeCondition") for an unknown unit.
    FileSizeCondition(CurrentSize current_size, const config::SizeProperty &size);

    // False once held.
    bool must_rollover() override;
    void on_rollover() override {}

    // Stops the condition for good: the output file set holds it when a file fresh from a
    // rollover, with nothing in it but the recording's tables, already reaches the limit (each
    // further rollover would make such a file again). Safe from any thread.
    void hold() { held_ = true; }
    bool held() const { return held_; }

    uint64_t max_size() const { return max_size_; }
    // The limit in bytes of a size setting.
    static uint64_t max_size_of(const config::SizeProperty &size);

private:
    CurrentSize current_size_;
    uint64_t max_size_;
    std::atomic<bool> held_{false};
};

// Rolls over once the limit has passed since the last rollover (or since construction).
class QEL_RECORDING_API TimeLimitCondition : public AbstractRolloverCondition {
public:
    // Nanoseconds of a monotonic clock; throws on failure.
    using Clock = std::function<int64_t()>;

    // Without a clock the platform's high-resolution clock is used.
    explicit TimeLimitCondition(const config::TimeLimitProperty &limit, Clock clock = Clock());

    bool must_rollover() override;
    void on_rollover() override;
    bool counts_from_start_time() const override { return true; }

    uint64_t limit_seconds() const { return limit_; }
    // days x 86400 + hours x 3600 + minutes x 60 + seconds.
    static uint64_t limit_seconds_of(const config::TimeLimitProperty &limit);

private:
    uint64_t limit_;
    Clock clock_;
    int64_t last_rollover_;
};

}  // namespace qel::recording::storage::filesets

#endif
