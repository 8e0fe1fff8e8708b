// The conditions that make an output file set move on to its next user-data file: the current
// file reached a size, or a time limit passed since the last rollover.
#ifndef QEL_RECORDING_STORAGE_FILESETS_ROLLOVER_CONDITIONS_HPP
#define QEL_RECORDING_STORAGE_FILESETS_ROLLOVER_CONDITIONS_HPP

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
};

// Rolls over once the current user-data file holds max_size bytes or more, counting its
// write-ahead log ("<file>-wal") with it. Units are decimal: 1 KILOBYTES is 1000 bytes,
// 1 MEGABYTES 1000000.
class QEL_RECORDING_API FileSizeCondition : public AbstractRolloverCondition {
public:
    // The path of the file set's current file, asked at every check (it changes at rollover).
    using CurrentFile = std::function<rodidave::util::Path()>;

    // ServiceException ("FileSizeCondition") for an unknown unit.
    FileSizeCondition(CurrentFile current_file, const config::SizeProperty &size);

    bool must_rollover() override;
    void on_rollover() override {}

    uint64_t max_size() const { return max_size_; }
    // The limit in bytes of a size setting.
    static uint64_t max_size_of(const config::SizeProperty &size);

private:
    CurrentFile current_file_;
    uint64_t max_size_;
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
