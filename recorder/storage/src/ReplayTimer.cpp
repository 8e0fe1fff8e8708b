// The replay clock.
#include "qel/recording/storage/ReplayTimer.hpp"

#include <cmath>
#include <limits>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/clock.h"
#include "vesk/core/ntp_time.h"
#include "vesk/cpp2/core.hpp"

namespace qel::recording::storage {

namespace {

// The two bounds double as marks for a time beyond the int64 range: the arithmetic below stops at
// them instead of wrapping around.
constexpr int64_t INT64_MAXIMUM = std::numeric_limits<int64_t>::max();
constexpr int64_t INT64_MINIMUM = std::numeric_limits<int64_t>::min();

// A sum can overflow only when both operands have the same sign, so the sign of b tells which
// bound was passed: INT64_MAXIMUM + 1 stays INT64_MAXIMUM.
int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAXIMUM : INT64_MINIMUM;
    }
    return sum;
}

// Here the sign test is the reverse of the one for the sum: subtracting a negative b can only
// overflow upward, subtracting a positive one only downward.
int64_t saturating_sub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? INT64_MAXIMUM : INT64_MINIMUM;
    }
    return difference;
}

// Elapsed wall time times the rate, truncated toward zero, clamped to the int64 range (a double
// beyond it has no defined conversion).
int64_t scaled(int64_t elapsed, double rate)
{
    const double product = static_cast<double>(elapsed) * rate;
    if (!(product < 9223372036854775808.0)) {  // 2^63; also catches NaN
        return std::isnan(product) ? 0 : INT64_MAXIMUM;
    }
    // The bound -2^63 is exact both as a double and as an int64, so it may go through the cast;
    // only values below it are clamped.
    if (product < -9223372036854775808.0) {
        return INT64_MINIMUM;
    }
    return static_cast<int64_t>(product);
}

// Wall time in nanoseconds from the platform's high-resolution clock. The object owns the native
// clock from construction to destruction.
class HighResolutionWallClock : public WallClock {
public:
    HighResolutionWallClock() : clock_(QELHighResolutionClock_new())
    {
        // A constructor that throws does not run the destructor, so the delete there is not
        // reached with a null clock.
        if (clock_ == nullptr) {
            throw qel::rodidave::ServiceException("ReplayTimerFactory", QEL_LOG_CREATION_FAILURE_s,
                                                  "high-resolution clock");
        }
    }
    ~HighResolutionWallClock() override { QELHighResolutionClock_delete(clock_); }

    int64_t now() override
    {
        QELNtpTime ntp{};
        if (!clock_->getTime(clock_, &ntp)) {
            throw qel::rodidave::ServiceException("time_now", QEL_LOG_GET_FAILURE_s, "current time");
        }
        DDS_Duration_t duration{};
        DDS_Duration_from_ntp_time(&duration, &ntp);
        // The cast comes before the multiplication so that it is done in 64 bits: 3 s is
        // 3000000000 ns, already more than a signed 32-bit integer holds.
        return static_cast<int64_t>(duration.sec) * 1000000000 + static_cast<int64_t>(duration.nanosec);
    }

private:
    QELClock *clock_;
};

}  // namespace

WallClock::~WallClock() = default;

std::shared_ptr<WallClock> make_high_resolution_wall_clock() { return std::make_shared<HighResolutionWallClock>(); }

// ---- ReplayTimer ----

ReplayTimer::ReplayTimer(ReplayTimerFactory &factory)
    : factory_(factory), initial_timestamp_(factory.anchor_timestamp_), rate_(factory.rate_)
{
}

ReplayTimer::~ReplayTimer() = default;

// The wall clock is read with lock_ held, so the factory cannot be re-anchored between the reading
// and the calculation. The result is 0 for a timer that is not working, unless the factory is
// paused.
int64_t ReplayTimer::current_playback_timestamp()
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    return factory_.playback_timestamp_locked(*this, factory_.time_now());
}

int64_t ReplayTimer::current_recorded_timestamp()
{
    // A converter gets the largest time without any look at the clock, a pause or a breakpoint.
    // The role is set in the factory's constructor, so it is read here without the lock.
    if (factory_.role_ == CONVERTER) {
        return INT64_MAXIMUM;
    }
    return factory_.recorded_timestamp(*this);
}

int64_t ReplayTimer::current_initial_timestamp()
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    return initial_timestamp_;
}

ReplayTimerState ReplayTimer::state() const
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    return state_;
}

void ReplayTimer::state(ReplayTimerState state)
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    state_ = state;
}

double ReplayTimer::rate() const
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    return rate_;
}

// Moves the origin of this timer alone. The start time and the pause total belong to the factory
// and stay as they are, so ReplayTimerFactory::reanchor is the call that restarts the elapsed time
// as well.
void ReplayTimer::reanchor(int64_t initial_timestamp)
{
    std::lock_guard<std::mutex> guard(factory_.lock_);
    initial_timestamp_ = initial_timestamp;
    state_ = ReplayTimerState::WORKING;
}

void ReplayTimer::reanchor(int64_t initial_timestamp, double rate)
{
    // Checked before the lock and before any assignment, so a rejected rate leaves the timer as it
    // was.
    rate = ReplayTimerFactory::checked_rate(rate);
    std::lock_guard<std::mutex> guard(factory_.lock_);
    initial_timestamp_ = initial_timestamp;
    rate_ = rate;
    state_ = ReplayTimerState::WORKING;
}

// ---- ReplayTimerFactory ----

double ReplayTimerFactory::checked_rate(double rate)
{
    // Zero, negative, infinite and NaN rates are refused. Replaying backwards is a matter of
    // reverse_mode_, not of a negative rate.
    if (!std::isfinite(rate) || !(rate > 0.0)) {
        throw dds::core::InvalidArgumentError("replay rate must be a finite number above 0, not " +
                                              std::to_string(rate));
    }
    return rate;
}

// Replay begins at s0, or at e0 in reverse mode; the breakpoint manager receives both bounds in
// either case. The rate is checked in the initializer list, so a bad one throws before anything is
// logged.
ReplayTimerFactory::ReplayTimerFactory(ApplicationRoleKind role, double rate, bool reverse_mode, int64_t s0,
                                       int64_t e0, std::shared_ptr<WallClock> clock)
    : role_(role),
      reverse_mode_(reverse_mode),
      initial_timestamp_(s0),
      anchor_timestamp_(s0),
      rate_(checked_rate(rate)),
      clock_(std::move(clock))
{
    if (!clock_) {
        throw dds::core::InvalidArgumentError("replay clock without a wall clock");
    }
    QEL_RECORDING_LOG(128, "ReplayTimerFactory", QEL_LOG_ANY_s, "ReplayTimerFactory created:");
    const std::string initial = "    recorded timestamp used initial timestamp = " + std::to_string(s0 / 1000000000) +
                                ":" + std::to_string(s0 % 1000000000);
    QEL_RECORDING_LOG(128, "ReplayTimerFactory", QEL_LOG_ANY_s, initial.c_str());
    if (reverse_mode_) {
        // initial_timestamp_ stays at this value for rewind, while anchor_timestamp_ moves with
        // each re-anchoring.
        initial_timestamp_ = anchor_timestamp_ = e0;
        breakpoint_manager_ = std::make_unique<ReverseBreakpointManager>(s0, e0);
    } else {
        breakpoint_manager_ = std::make_unique<BreakpointManager>(s0, e0);
    }
}

ReplayTimerFactory::~ReplayTimerFactory() = default;

int64_t ReplayTimerFactory::time_now() const { return clock_->now(); }

// The timer's constructor reads the anchor and the rate without locking, so the lock has to be
// held here. A timer made after a re-anchoring or a rate change starts from the new values.
std::shared_ptr<ReplayTimer> ReplayTimerFactory::create_timer()
{
    std::lock_guard<std::mutex> guard(lock_);
    return std::make_shared<ReplayTimer>(*this);
}

// Asks a temporary timer that has the factory's current anchor and rate. It is set to WORKING so
// that elapsed time counts for it. The three calls lock lock_ one after another, so the caller
// must not hold it.
int64_t ReplayTimerFactory::current_recorded_timestamp()
{
    std::shared_ptr<ReplayTimer> timer = create_timer();
    timer->state(ReplayTimerState::WORKING);
    return timer->current_recorded_timestamp();
}

void ReplayTimerFactory::enable_debug_mode(const std::vector<std::pair<int64_t, std::string>> &initial_breakpoints)
{
    std::lock_guard<std::mutex> guard(lock_);
    debug_mode_ = true;
    state_ = ReplayTimerState::BREAKPOINT;
    // The first stop is where replay begins: the upper bound in reverse mode, the lower bound
    // otherwise.
    breakpoint_manager_->initial_breakpoint(reverse_mode_ ? breakpoint_manager_->upper_bound()
                                                          : breakpoint_manager_->lower_bound());
    breakpoint_manager_->add(initial_breakpoints);
}

// The recorded (and playback) time of a timer as an offset from its anchor: plus or minus the
// scaled elapsed wall time. False for a timer that is not running (its playback time is 0).
bool ReplayTimerFactory::offset_locked(const ReplayTimer &timer, int64_t now, int64_t &offset) const
{
    int64_t d = 0;
    // The factory's pause is tested before the timer's own state, so it freezes timers in whatever
    // state they are.
    if (state_ == ReplayTimerState::PAUSED) {
        // Frozen at the running value of the moment the pause began: the resume continues from it.
        d = scaled(saturating_sub(saturating_sub(pause_start_, start_time_), paused_total_), timer.rate_);
    } else if (timer.state_ == ReplayTimerState::WORKING) {
        // With a start at 100, now at 160, 20 spent in pauses and a rate of 2.0, d is (160 - 100 -
        // 20) * 2 = 80.
        d = scaled(saturating_sub(saturating_sub(now, start_time_), paused_total_), timer.rate_);
    } else {
        return false;
    }
    if (reverse_mode_) {
        // The int64 minimum has no positive counterpart, so a plain negation of it would overflow.
        // The two bounds are swapped instead and keep their meaning as marks.
        offset = d == INT64_MAXIMUM ? INT64_MINIMUM : (d == INT64_MINIMUM ? INT64_MAXIMUM : -d);
    } else {
        offset = d;
    }
    return true;
}

int64_t ReplayTimerFactory::playback_timestamp_locked(const ReplayTimer &timer, int64_t now) const
{
    int64_t offset = 0;
    // A start of 100 and an offset of 80 give 180; in reverse mode the offset is -80 and the
    // result 20.
    return offset_locked(timer, now, offset) ? saturating_add(start_time_, offset) : 0;
}

int64_t ReplayTimerFactory::recorded_timestamp(ReplayTimer &timer)
{
    // The clock is read under the lock: a re-anchoring cannot slip in between the reading and
    // its use (which would give a time before the new anchor).
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = time_now();
    // initial + (P - start), taken from the offset itself so that a saturated playback time does
    // not shift the result.
    const auto recorded_now = [&] {
        int64_t offset = 0;
        if (offset_locked(timer, now, offset)) {
            // An offset at the int64 bounds stands for one beyond them: the result saturates.
            if (offset == INT64_MAXIMUM || offset == INT64_MINIMUM) {
                return offset;
            }
            return saturating_add(timer.initial_timestamp_, offset);
        }
        // The same formula with a playback time of 0, which is what a timer that is not running
        // has.
        return saturating_sub(timer.initial_timestamp_, start_time_);
    };
    if (!debug_mode_) {
        return recorded_now();
    }
    // The sign decides: a value above zero is a recorded time to stop at, zero lets the time run
    // on, and a negative value is handed back as it is to a timer that is just leaving a
    // breakpoint.
    const int64_t breakpoint = breakpoint_manager_->current();
    if (timer.state_ == ReplayTimerState::BREAKPOINT) {
        if (breakpoint > 0) {
            return breakpoint;
        }
        // Leaving the breakpoint: the recorded time is that of the running timer (a timer at a
        // breakpoint has no playback time of its own).
        timer.state_ = ReplayTimerState::WORKING;
        return breakpoint < 0 ? breakpoint : recorded_now();
    }
    const int64_t recorded = recorded_now();
    if (breakpoint <= 0) {
        return recorded;
    }
    // Reverse replay reaches a breakpoint from above. The clock may have passed it between two
    // calls, so the breakpoint itself is returned: with one at 500, a forward time of 520 is
    // reported as 500.
    if (reverse_mode_ ? recorded <= breakpoint : recorded >= breakpoint) {
        timer.state_ = ReplayTimerState::BREAKPOINT;
        return breakpoint;
    }
    return recorded;
}

void ReplayTimerFactory::start()
{
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    start_time_ = now;
}

// Only a working factory can be paused. A second pause keeps the first pause_start_, and a factory
// at a breakpoint stays there.
void ReplayTimerFactory::pause()
{
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == ReplayTimerState::WORKING) {
        state_ = ReplayTimerState::PAUSED;
        pause_start_ = now;
    }
}

void ReplayTimerFactory::resume()
{
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    if (state_ == ReplayTimerState::PAUSED) {
        state_ = ReplayTimerState::WORKING;
        // A pause from 200 to 250 adds 50 to the total. That amount is subtracted from the elapsed
        // time from now on, so the recorded time goes on from where it was frozen.
        paused_total_ = saturating_add(paused_total_, saturating_sub(now, pause_start_));
    }
}

void ReplayTimerFactory::hit_breakpoint()
{
    std::lock_guard<std::mutex> guard(lock_);
    state_ = ReplayTimerState::BREAKPOINT;
}

void ReplayTimerFactory::release_breakpoint()
{
    std::lock_guard<std::mutex> guard(lock_);
    // A pause is left alone: resume has to end it, because the paused time must be added up.
    if (state_ == ReplayTimerState::BREAKPOINT) {
        state_ = ReplayTimerState::WORKING;
    }
}

// Sets the state and nothing else. pause and resume also do the accounting of the paused time.
void ReplayTimerFactory::state(ReplayTimerState state)
{
    std::lock_guard<std::mutex> guard(lock_);
    state_ = state;
}

ReplayTimerState ReplayTimerFactory::state() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

// The caller holds lock_. The elapsed time starts again at now, so earlier pauses must no longer
// be subtracted from it. A paused factory runs again, but one at a breakpoint stays there until it
// is released.
void ReplayTimerFactory::reanchor_locked(int64_t t, int64_t now)
{
    anchor_timestamp_ = t;
    if (state_ != ReplayTimerState::BREAKPOINT) {
        state_ = ReplayTimerState::WORKING;
    }
    pause_start_ = 0;
    paused_total_ = 0;
    start_time_ = now;
}

void ReplayTimerFactory::reanchor(int64_t t, const std::vector<std::shared_ptr<ReplayTimer>> &timers)
{
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    // The fields are written directly because ReplayTimer::reanchor would lock the same mutex
    // again. One lock over the loop and the factory's own change keeps readers from seeing some
    // timers moved and others not.
    for (const auto &timer : timers) {
        timer->initial_timestamp_ = t;
        timer->state_ = ReplayTimerState::WORKING;
    }
    reanchor_locked(t, now);
}

void ReplayTimerFactory::change_rate(double r, const std::vector<std::shared_ptr<ReplayTimer>> &timers)
{
    r = checked_rate(r);
    // The time reached at the old rate becomes the new anchor, so the new rate applies to what
    // follows and not to the time already replayed. This has to come before the lock below, which
    // current_recorded_timestamp takes itself.
    const int64_t t = current_recorded_timestamp();
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &timer : timers) {
        timer->initial_timestamp_ = t;
        timer->rate_ = r;
        timer->state_ = ReplayTimerState::WORKING;
    }
    rate_ = r;
    reanchor_locked(t, now);
}

// Goes back to the time replay began with, not to the last anchor. The rates stay as they are, and
// in debug mode the breakpoint manager is reset too.
void ReplayTimerFactory::rewind(const std::vector<std::shared_ptr<ReplayTimer>> &timers)
{
    const int64_t now = time_now();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &timer : timers) {
        timer->initial_timestamp_ = initial_timestamp_;
        timer->state_ = ReplayTimerState::WORKING;
    }
    if (debug_mode_) {
        breakpoint_manager_->reset();
    }
    reanchor_locked(initial_timestamp_, now);
}

bool ReplayTimerFactory::debug_mode() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return debug_mode_;
}

double ReplayTimerFactory::rate() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return rate_;
}

int64_t ReplayTimerFactory::anchor_timestamp() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return anchor_timestamp_;
}

int64_t ReplayTimerFactory::start_time() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return start_time_;
}

}  // namespace qel::recording::storage
