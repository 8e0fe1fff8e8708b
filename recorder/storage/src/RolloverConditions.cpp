/*
 * Decides when the recorder has to go on to a new file. One condition compares the size of the
 * current file with a limit, the other the time since the last rollover. Both measure through a
 * callable, which for the time is the high-resolution clock unless another is given. The time
 * condition needs on_rollover after a rollover to begin a new interval, and a held size condition
 * asks for none.
 */
#include "qel/recording/storage/filesets/RolloverConditions.hpp"

#include <exception>
#include <memory>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/clock.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;

namespace {

constexpr QELLogMessageTemplate RECORDER_LOG_FILE_SIZE_FAILED_s = {0x29030004, "Failed to get file size for file: %s\n"};

// The platform's high-resolution clock in nanoseconds.
TimeLimitCondition::Clock high_resolution_clock()
{
    // The returned function shares ownership of the clock, so copies of it keep the clock alive
    // and the last one deletes it.
    std::shared_ptr<QELClock> clock(QELHighResolutionClock_new(), QELHighResolutionClock_delete);
    if (!clock) throw ServiceException("time_now", QEL_LOG_CREATION_FAILURE_s, "high-resolution clock");
    return [clock]() -> int64_t {
        QELNtpTime now{};
        if (!QELClock_getTime(clock.get(), &now)) throw ServiceException("time_now", QEL_LOG_GET_FAILURE_s, "current time");
        return static_cast<int64_t>(now.sec) * 1000000000LL + static_cast<int64_t>(QELNtpTime_fracToNanosec(now.frac));
    };
}

}  // namespace

AbstractRolloverCondition::~AbstractRolloverCondition() = default;

uint64_t FileSizeCondition::max_size_of(const config::SizeProperty &size)
{
    switch (size.unit) {
    case config::SizeProperty::BYTES: return size.value;
    // The units are decimal, and the cast widens the value before the multiplication: 5 GIGABYTES
    // are 5000000000 bytes, more than 32 bits hold.
    case config::SizeProperty::KILOBYTES: return static_cast<uint64_t>(size.value) * 1000u;
    case config::SizeProperty::MEGABYTES: return static_cast<uint64_t>(size.value) * 1000000u;
    case config::SizeProperty::GIGABYTES: return static_cast<uint64_t>(size.value) * 1000000000u;
    }
    throw ServiceException("FileSizeCondition", QEL_LOG_ANY_s,
                           "max_size in FileConditionSize::FileConditionSize has unknown unit");
}

FileSizeCondition::FileSizeCondition(CurrentSize current_size, const config::SizeProperty &size)
    : current_size_(std::move(current_size)), max_size_(max_size_of(size))
{
}

bool FileSizeCondition::must_rollover()
{
    if (held_) return false;
    uint64_t size = 0;
    try {
        size = current_size_();
    } catch (const std::exception &e) {
        // A file that cannot be examined counts as empty: the check runs again at the next tick.
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "must_rollover", RECORDER_LOG_FILE_SIZE_FAILED_s, e.what());
    }
    // After a failed measurement size is still 0, which is below any limit except 0.
    // OutputFileSetInstance creates no size condition for a limit of 0.
    return size >= max_size_;
}

uint64_t TimeLimitCondition::limit_seconds_of(const config::TimeLimitProperty &limit)
{
    // 1 day and 2 hours give 86400 + 7200 = 93600 seconds.
    return static_cast<uint64_t>(limit.days) * 86400u + static_cast<uint64_t>(limit.hours) * 3600u +
           static_cast<uint64_t>(limit.minutes) * 60u + limit.seconds;
}

// last_rollover_ is read from clock_, so clock_ has to be declared before it in the class. The
// first interval begins at construction.
TimeLimitCondition::TimeLimitCondition(const config::TimeLimitProperty &limit, Clock clock)
    : limit_(limit_seconds_of(limit)), clock_(clock ? std::move(clock) : high_resolution_clock()), last_rollover_(clock_())
{
}

bool TimeLimitCondition::must_rollover()
{
    const uint64_t elapsed = static_cast<uint64_t>(clock_() - last_rollover_);
    // The division drops the fraction, so 59.9 s count as 59 and a limit of 60 is not met yet.
    return elapsed / 1000000000u >= limit_;
}

void TimeLimitCondition::on_rollover() { last_rollover_ = clock_(); }

}  // namespace qel::recording::storage::filesets
