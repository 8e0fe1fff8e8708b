// The replay clock: recorded time as a function of the wall clock, shared by all readers of one
// input connection, and the debug-mode breakpoints that stop it.
#ifndef QEL_RECORDING_STORAGE_REPLAY_TIMER_HPP
#define QEL_RECORDING_STORAGE_REPLAY_TIMER_HPP

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/export.hpp"

namespace qel::recording::storage {

enum class ReplayTimerState : int32_t {
    IDLE = 0,        // a timer whose route has not started or has stopped; never a factory state
    WORKING = 1,     // the clock runs
    PAUSED = 2,      // the factory is paused; never a timer state
    BREAKPOINT = 3,  // stopped at a breakpoint
};

// The wall clock the factory reads, in nanoseconds. The factory takes it through this interface
// so that tests drive time; the default reads the platform's high-resolution clock.
class QEL_RECORDING_API WallClock {
public:
    virtual ~WallClock();
    // ServiceException ("time_now") "current time" when the clock cannot be read.
    virtual int64_t now() = 0;
};

QEL_RECORDING_API std::shared_ptr<WallClock> make_high_resolution_wall_clock();

// Label-equality predicate used to find a breakpoint by label.
struct QEL_RECORDING_API BreakpointPredicate {
    std::string label;
    bool operator()(const std::pair<const int64_t, std::string> &entry) const { return entry.second == label; }
};

// An ordered set of breakpoints with a cursor on the one at which the clock stops next and one
// optional virtual (temporary) breakpoint. Takes no lock: the factory serialises its use.
class QEL_RECORDING_API AbstractBreakpointManager {
public:
    using Breakpoints = std::map<int64_t, std::string>;
    static constexpr const char *DEFAULT_LABEL = "default_breakpoint";

    AbstractBreakpointManager(int64_t lower_bound, int64_t upper_bound);
    virtual ~AbstractBreakpointManager();

    virtual void add(const std::vector<std::pair<int64_t, std::string>> &breakpoints) = 0;
    virtual Breakpoints::iterator add(int64_t timestamp, const std::string &label) = 0;
    virtual void remove(int64_t timestamp) = 0;
    virtual void remove(const std::string &label) = 0;
    virtual void reset() = 0;
    virtual void next() = 0;
    virtual void initial_breakpoint(int64_t timestamp) = 0;
    virtual void virtual_breakpoint(int64_t timestamp, const std::string &label) = 0;
    virtual void remove_virtual_breakpoint() = 0;

    // Makes the first breakpoint of that label (in timestamp order), or the one at exactly that
    // timestamp, the current one and returns its timestamp. ServiceException ("goto_breakpoint")
    // "breakpoint not found" otherwise.
    int64_t goto_breakpoint(const std::string &label);
    int64_t goto_breakpoint(int64_t timestamp);

    // Timestamp at which the clock stops next; 0 = none.
    int64_t current() const { return current_; }
    const Breakpoints &breakpoints() const { return breakpoints_; }
    bool virtual_active() const { return virtual_active_; }
    int64_t lower_bound() const { return lower_bound_; }
    int64_t upper_bound() const { return upper_bound_; }

protected:
    Breakpoints breakpoints_;
    Breakpoints::iterator cursor_;
    Breakpoints::iterator virtual_node_;
    bool virtual_active_ = false;
    bool skip_next_ = false;
    bool virtual_owned_ = false;
    int64_t lower_bound_;
    int64_t upper_bound_;
    int64_t current_;
};

// Forward replay: walks the breakpoints in ascending timestamp order; the default breakpoint is
// the first entry. ReverseBreakpointManager walks them the other way; its default is the last.
class QEL_RECORDING_API BreakpointManager : public AbstractBreakpointManager {
public:
    using AbstractBreakpointManager::AbstractBreakpointManager;
    ~BreakpointManager() override;

    void add(const std::vector<std::pair<int64_t, std::string>> &breakpoints) override;
    Breakpoints::iterator add(int64_t timestamp, const std::string &label) override;
    void remove(int64_t timestamp) override;
    void remove(const std::string &label) override;
    void reset() override;
    void next() override;
    void initial_breakpoint(int64_t timestamp) override;
    void virtual_breakpoint(int64_t timestamp, const std::string &label) override;
    void remove_virtual_breakpoint() override;

protected:
    virtual bool reverse() const { return false; }

private:
    // The default breakpoint's entry (end when there is none).
    Breakpoints::iterator home();
    // Moves the cursor off the entry it is on, in walking direction, and erases that entry.
    void erase_cursor_entry();
};

class QEL_RECORDING_API ReverseBreakpointManager : public BreakpointManager {
public:
    using BreakpointManager::BreakpointManager;
    ~ReverseBreakpointManager() override;

protected:
    bool reverse() const override { return true; }
};

class ReplayTimerFactory;

// The per-reader view of the clock. The timer's own members are kept under the factory's lock,
// so the administration may re-anchor a timer while its reader reads it.
class QEL_RECORDING_API ReplayTimer {
public:
    explicit ReplayTimer(ReplayTimerFactory &factory);
    virtual ~ReplayTimer();

    // Wall-clock based playback time.
    virtual int64_t current_playback_timestamp();
    // Recorded time; stops at the current breakpoint in debug mode (and may change the state).
    virtual int64_t current_recorded_timestamp();
    virtual int64_t current_initial_timestamp();

    ReplayTimerState state() const;
    void state(ReplayTimerState state);
    double rate() const;
    // Re-anchors this timer: WORKING from recorded time t (at the given rate).
    void reanchor(int64_t initial_timestamp);
    void reanchor(int64_t initial_timestamp, double rate);

private:
    friend class ReplayTimerFactory;
    ReplayTimerFactory &factory_;
    int64_t initial_timestamp_;
    double rate_;
    ReplayTimerState state_ = ReplayTimerState::IDLE;
};

// The clock of one input connection.
class QEL_RECORDING_API ReplayTimerFactory {
public:
    // S0 and E0: the first and last recorded time of the replay window. Forward replay starts at
    // S0, reverse replay at E0. `rate` must be finite and above 0.
    ReplayTimerFactory(ApplicationRoleKind role, double rate, bool reverse_mode, int64_t s0, int64_t e0,
                       std::shared_ptr<WallClock> clock = make_high_resolution_wall_clock());
    virtual ~ReplayTimerFactory();
    ReplayTimerFactory(const ReplayTimerFactory &) = delete;
    ReplayTimerFactory &operator=(const ReplayTimerFactory &) = delete;

    int64_t time_now() const;
    std::shared_ptr<ReplayTimer> create_timer();
    // The recorded time a fresh working timer reports now.
    int64_t current_recorded_timestamp();

    // Debug mode: BREAKPOINT on the default breakpoint (at E0 in reverse, else S0), then the
    // configured initial breakpoints.
    void enable_debug_mode(const std::vector<std::pair<int64_t, std::string>> &initial_breakpoints);

    // The service has started: the wall clock anchor is now.
    void start();
    // The route pauses (WORKING -> PAUSED) or runs again (PAUSED -> WORKING).
    void pause();
    void resume();
    // Every reader has stopped at the breakpoint / one has moved on.
    void hit_breakpoint();
    void release_breakpoint();
    // Administration: sets the state (go-to-breakpoint, next-breakpoint: BREAKPOINT; next-slice,
    // continue: WORKING) after re-anchoring.
    void state(ReplayTimerState state);
    ReplayTimerState state() const;

    // Re-anchors at recorded time t: new timers start from t, WORKING unless at a breakpoint,
    // the pause bookkeeping is cleared and the wall anchor is now. The given timers are set
    // WORKING from t.
    void reanchor(int64_t t, const std::vector<std::shared_ptr<ReplayTimer>> &timers = {});
    // Continues from the current recorded time at rate r (finite, above 0; refused otherwise
    // with dds::core::InvalidArgumentError before anything changes).
    void change_rate(double r, const std::vector<std::shared_ptr<ReplayTimer>> &timers = {});
    // Looping rewind: the given (stream reader) timers restart from the initial timestamp, the
    // breakpoints are reset in debug mode.
    void rewind(const std::vector<std::shared_ptr<ReplayTimer>> &timers);

    // Runs f on the breakpoint manager under the factory's lock.
    template <typename F>
    auto with_breakpoints(F &&f)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return std::forward<F>(f)(*breakpoint_manager_);
    }

    ApplicationRoleKind role() const { return role_; }
    bool reverse_mode() const { return reverse_mode_; }
    bool debug_mode() const;
    double rate() const;
    int64_t initial_timestamp() const { return initial_timestamp_; }
    int64_t anchor_timestamp() const;
    int64_t start_time() const;

    // Refuses a rate that is not finite or not above 0 (dds::core::InvalidArgumentError).
    static double checked_rate(double rate);

private:
    friend class ReplayTimer;
    // Recorded time of a timer, computed under the lock from one clock reading.
    int64_t recorded_timestamp(ReplayTimer &timer);
    int64_t playback_timestamp_locked(const ReplayTimer &timer, int64_t now) const;
    bool offset_locked(const ReplayTimer &timer, int64_t now, int64_t &offset) const;
    void reanchor_locked(int64_t t, int64_t now);

    const ApplicationRoleKind role_;
    const bool reverse_mode_;
    int64_t initial_timestamp_;
    int64_t anchor_timestamp_;
    int64_t start_time_ = 0;
    int64_t pause_start_ = 0;
    int64_t paused_total_ = 0;
    double rate_;
    ReplayTimerState state_ = ReplayTimerState::WORKING;
    bool debug_mode_ = false;
    std::unique_ptr<AbstractBreakpointManager> breakpoint_manager_;
    mutable std::mutex lock_;
    std::shared_ptr<WallClock> clock_;
};

}  // namespace qel::recording::storage

#endif
