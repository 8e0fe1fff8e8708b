// The replay clock under a driven wall clock, and the breakpoint managers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qel/recording/storage/ReplayTimer.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/cpp2/core.hpp"

namespace storage = qel::recording::storage;
using storage::ReplayTimerFactory;
using storage::ReplayTimerState;

namespace {

constexpr int64_t SECOND = 1000000000;
// The window runs from 100 s to 200 s and not from 0, because the breakpoint managers return 0
// when no breakpoint is left. A real position can therefore not be mistaken for that answer.
constexpr int64_t S0 = 100 * SECOND;
constexpr int64_t E0 = 200 * SECOND;

class DrivenClock : public storage::WallClock {
public:
    int64_t now() override { return now_.load(); }
    void advance(int64_t ns) { now_ += ns; }

private:
    // Starts at 1000 s, well outside the recorded window, so wall time and recorded time differ
    // from the first reading. It is atomic because the concurrency test advances it while reader
    // threads may be asking for the time.
    std::atomic<int64_t> now_{1000 * SECOND};
};

// A started factory with one working timer. Members are initialised in declaration order, so wall
// has to stay declared before factory, whose constructor takes it.
struct Clock {
    explicit Clock(bool reverse, double rate = 1.0, qel::recording::ApplicationRoleKind role = qel::recording::REPLAY)
        : wall(std::make_shared<DrivenClock>()), factory(role, rate, reverse, S0, E0, wall)
    {
        factory.start();
        timer = factory.create_timer();
        timer->state(ReplayTimerState::WORKING);
    }
    std::shared_ptr<DrivenClock> wall;
    ReplayTimerFactory factory;
    std::shared_ptr<storage::ReplayTimer> timer;
};

// Returns the message of a thrown std::exception so that a test can look for part of it. When
// nothing is thrown the fixed text comes back, which makes such a search fail; exceptions of other
// types pass through.
std::string failure_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no exception";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- the clock ----

TEST(ReplayClock, RecordedTimeTable)
{
    struct Case {
        const char *what;
        bool reverse;
        double rate;
        int64_t run_before_pause;
        int64_t pause;
        int64_t run_after_pause;
        // Signed: forward rows count up from S0 and reverse rows count down from E0. For "paused
        // at rate 2 is frozen" the clock runs 3 s and 1 s around the pause, so the offset is 2 *
        // (3 + 1) = 8 s, and during the pause it is 2 * 3 = 6 s.
        int64_t expected_offset;  // from the initial timestamp
        int64_t expected_while_paused;
    };
    const Case cases[] = {
        {"rate 2 forward", false, 2.0, 3 * SECOND, 0, 0, 6 * SECOND, 0},
        {"rate 2 reverse", true, 2.0, 3 * SECOND, 0, 0, -6 * SECOND, 0},
        {"pause shifts nothing", false, 1.0, 1 * SECOND, 4 * SECOND, 2 * SECOND, 3 * SECOND, 1 * SECOND},
        {"paused at rate 2 is frozen", false, 2.0, 3 * SECOND, 4 * SECOND, 1 * SECOND, 8 * SECOND, 6 * SECOND},
        {"paused in reverse is frozen", true, 2.0, 3 * SECOND, 4 * SECOND, 1 * SECOND, -8 * SECOND, -6 * SECOND},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Clock clock(c.reverse, c.rate);
        const int64_t initial = c.reverse ? E0 : S0;
        clock.wall->advance(c.run_before_pause);
        // Rows with a pause of 0 skip this block, so their expected_while_paused and
        // run_after_pause are not used.
        if (c.pause > 0) {
            clock.factory.pause();
            clock.wall->advance(c.pause);
            EXPECT_EQ(clock.timer->current_recorded_timestamp(), initial + c.expected_while_paused);
            clock.factory.resume();
            // Read again before the wall moves: resuming must take the paused time out of the
            // elapsed time. At rate 2 a 4 s pause left in would show here as a jump of 8 s.
            EXPECT_EQ(clock.timer->current_recorded_timestamp(), initial + c.expected_while_paused);
            clock.wall->advance(c.run_after_pause);
        }
        EXPECT_EQ(clock.timer->current_recorded_timestamp(), initial + c.expected_offset);
        EXPECT_EQ(clock.factory.current_recorded_timestamp(), initial + c.expected_offset);
    }
}

TEST(ReplayClock, ConverterIsAlwaysDueAndHugeRatesSaturate)
{
    Clock converter(false, 1.0, qel::recording::CONVERTER);
    EXPECT_EQ(converter.timer->current_recorded_timestamp(), 9223372036854775807LL);

    // One hour is 3.6e12 ns, and multiplied by 1e300 it is far beyond int64_t. Converting such a
    // double to an integer is undefined in C++, so the clock has to clamp first: to the maximum
    // going forward and to the minimum in reverse.
    Clock forward(false, 1e300), reverse(true, 1e300);
    forward.wall->advance(3600 * SECOND);
    reverse.wall->advance(3600 * SECOND);
    EXPECT_EQ(forward.timer->current_recorded_timestamp(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(reverse.timer->current_recorded_timestamp(), std::numeric_limits<int64_t>::min());
}

TEST(ReplayClock, RatesThatAreNotFiniteAndPositiveAreRefused)
{
    // NaN needs its own row because comparisons such as rate <= 0 are false for it, so a plain
    // range check would let it through.
    const double rates[] = {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(ReplayTimerFactory(qel::recording::REPLAY, rate, false, S0, E0, std::make_shared<DrivenClock>()),
                     dds::core::InvalidArgumentError);
        Clock clock(false);
        // The rate is checked before it takes effect: after the exception the factory still
        // reports the 1.0 it was built with.
        EXPECT_THROW(clock.factory.change_rate(rate, {clock.timer}), dds::core::InvalidArgumentError);
        EXPECT_EQ(clock.factory.rate(), 1.0);
    }
}

TEST(ReplayClock, RateChangeContinuesFromTheCurrentPosition)
{
    Clock clock(false);
    clock.wall->advance(10 * SECOND);
    // The change fixes the current position as the new starting point. After 10 s at rate 1 the
    // clock reads S0 + 10 s, and 2 s at rate 3 add 6 s, which gives S0 + 16 s. Applying the new
    // rate to the whole 12 s would give S0 + 36 s instead.
    clock.factory.change_rate(3.0, {clock.timer});
    EXPECT_EQ(clock.timer->current_recorded_timestamp(), S0 + 10 * SECOND);
    clock.wall->advance(2 * SECOND);
    EXPECT_EQ(clock.timer->current_recorded_timestamp(), S0 + 16 * SECOND);
    // Reanchoring moves the position without any wall time passing, and rewinding afterwards goes
    // back to the start of the window, not to the last anchor.
    clock.factory.reanchor(S0 + 50 * SECOND, {clock.timer});
    EXPECT_EQ(clock.timer->current_recorded_timestamp(), S0 + 50 * SECOND);
    clock.factory.rewind({clock.timer});
    EXPECT_EQ(clock.timer->current_recorded_timestamp(), S0);
}

// ---- breakpoints through the clock ----

TEST(ReplayClock, DebugModeStopsAtBreakpointsUntilNext)
{
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "forward");
        const int64_t sign = reverse ? -1 : 1;
        const int64_t initial = reverse ? E0 : S0;
        // Five seconds into the replay in either direction: 105 s going forward, 195 s in reverse.
        const int64_t b = initial + sign * 5 * SECOND;
        Clock clock(reverse);
        clock.factory.enable_debug_mode({{b, "b"}});
        EXPECT_EQ(clock.factory.state(), ReplayTimerState::BREAKPOINT);
        clock.factory.with_breakpoints([&](storage::AbstractBreakpointManager &m) {
            EXPECT_EQ(m.current(), initial);
            EXPECT_EQ(m.breakpoints().at(initial), "default_breakpoint");
            // Debug mode begins held at the default breakpoint on the initial timestamp, so one
            // next() is needed before the clock can run towards b.
            m.next();
        });
        clock.wall->advance(8 * SECOND);
        EXPECT_EQ(clock.timer->current_recorded_timestamp(), b);
        EXPECT_EQ(clock.timer->state(), ReplayTimerState::BREAKPOINT);
        clock.wall->advance(8 * SECOND);
        EXPECT_EQ(clock.timer->current_recorded_timestamp(), b);
        // Being held at a breakpoint does not stop the time underneath. The wall has advanced 8 +
        // 8 s, so once released the timer reads 16 s from the start and not 5 s, unlike after a
        // pause, which is taken out.
        clock.factory.with_breakpoints([](storage::AbstractBreakpointManager &m) { m.next(); });
        EXPECT_EQ(clock.timer->current_recorded_timestamp(), initial + sign * 16 * SECOND);
        EXPECT_EQ(clock.timer->state(), ReplayTimerState::WORKING);
    }
}

// ---- breakpoint managers ----

std::unique_ptr<storage::AbstractBreakpointManager> manager(bool reverse)
{
    std::unique_ptr<storage::AbstractBreakpointManager> m;
    if (reverse) {
        m = std::make_unique<storage::ReverseBreakpointManager>(S0, E0);
    } else {
        m = std::make_unique<storage::BreakpointManager>(S0, E0);
    }
    // The default breakpoint sits where the walk begins: the upper bound in reverse, the lower
    // bound otherwise.
    m->initial_breakpoint(reverse ? E0 : S0);
    return m;
}

// The parameter is true for the reverse manager. Tests express positions through ahead() and
// home(), so one body covers both directions: ahead(2 * SECOND) is 102 s forward and 198 s in
// reverse.
class Breakpoints : public ::testing::TestWithParam<bool> {
protected:
    bool reverse() const { return GetParam(); }
    // t steps ahead of the start in walking direction.
    int64_t ahead(int64_t t) const { return reverse() ? E0 - t : S0 + t; }
    int64_t home() const { return reverse() ? E0 : S0; }
};

TEST_P(Breakpoints, BoundsDuplicatesAndRemovalErrors)
{
    auto m = manager(reverse());
    // Both bounds are inclusive. One of these two calls hits the default breakpoint and changes
    // nothing, while the other adds an entry; which is which depends on the direction.
    m->add(S0, "at lower");
    m->add(E0, "at upper");
    EXPECT_EQ(m->breakpoints().at(home()), "default_breakpoint");  // the duplicate keeps its label
    const std::string below = failure_of([&] { m->add(S0 - 1, "x"); });
    EXPECT_TRUE(contains(below, "breakpoint timestamp out of bounds= [" + std::to_string(S0) + ", " +
                                    std::to_string(E0) + "]"))
        << below;
    EXPECT_TRUE(contains(failure_of([&] { m->add(E0 + 1, "x"); }), "out of bounds"));
    EXPECT_TRUE(contains(failure_of([&] { m->remove(home()); }), "Default breakpoint can't be deleted"));
    EXPECT_TRUE(contains(failure_of([&] { m->remove(std::string("default_breakpoint")); }),
                         "Default breakpoint can't be deleted"));
    // Seven nanoseconds from the start lies inside the window but holds no entry, so this reaches
    // the "not found" error and not the bounds error.
    EXPECT_TRUE(contains(failure_of([&] { m->remove(ahead(7)); }), "breakpoint not found"));
    EXPECT_TRUE(contains(failure_of([&] { m->remove(std::string("nope")); }), "breakpoint not found"));
    // The default and the entry at the opposite bound: none of the refused calls added or removed
    // anything.
    EXPECT_EQ(m->breakpoints().size(), 2u);
}

TEST_P(Breakpoints, NextWalksInOrderAndEndsAtZero)
{
    auto m = manager(reverse());
    // Given with the farther one first, to show that next() follows the replay direction and not
    // the order of insertion.
    m->add({{ahead(2 * SECOND), "b2"}, {ahead(1 * SECOND), "b1"}});
    EXPECT_EQ(m->current(), home());
    m->next();
    EXPECT_EQ(m->current(), ahead(1 * SECOND));
    m->next();
    EXPECT_EQ(m->current(), ahead(2 * SECOND));
    m->next();
    // Zero means that no breakpoint is left. The entries themselves remain, so reset() can return
    // the cursor to the first one.
    EXPECT_EQ(m->current(), 0);
    m->reset();
    EXPECT_EQ(m->current(), home());
}

TEST_P(Breakpoints, RemovingTheCursorsEntryTakesEffectAtNext)
{
    auto m = manager(reverse());
    m->add({{ahead(1 * SECOND), "b1"}, {ahead(2 * SECOND), "b2"}});
    m->next();
    // Erasing the entry under the cursor must not disturb the current stop: current() keeps giving
    // its time until next() moves on to b2.
    m->remove(ahead(1 * SECOND));
    EXPECT_EQ(m->current(), ahead(1 * SECOND));
    m->next();
    EXPECT_EQ(m->current(), ahead(2 * SECOND));
}

TEST_P(Breakpoints, RemoveAllLeavesTheDefaultCurrentAndClearsTheVirtualBreakpoint)
{
    auto m = manager(reverse());
    m->add({{ahead(3 * SECOND), "b3"}, {ahead(5 * SECOND), "b5"}});
    m->next();
    // The virtual breakpoint lies before b3, where the cursor stands, so removing everything has
    // to drop both the cursor's entry and the virtual one.
    m->virtual_breakpoint(ahead(1 * SECOND), "v");
    ASSERT_TRUE(m->virtual_active());
    m->remove(std::string("*"));
    EXPECT_EQ(m->breakpoints().size(), 1u);
    EXPECT_EQ(m->current(), home());
    EXPECT_FALSE(m->virtual_active());
    m->next();  // must not touch the erased virtual entry
    EXPECT_EQ(m->current(), 0);
    // With no virtual breakpoint active this has to do nothing.
    m->remove_virtual_breakpoint();
}

TEST_P(Breakpoints, VirtualBreakpointAheadOfTheCursorBecomesCurrentAndSwallowsNext)
{
    auto m = manager(reverse());
    m->add(ahead(5 * SECOND), "b5");
    m->next();
    ASSERT_EQ(m->current(), ahead(5 * SECOND));
    m->virtual_breakpoint(ahead(2 * SECOND), "v");
    EXPECT_EQ(m->current(), ahead(2 * SECOND));
    m->next();  // swallowed
    EXPECT_EQ(m->current(), ahead(2 * SECOND));
    m->next();  // leaves the virtual breakpoint, back on the way to b5
    EXPECT_FALSE(m->virtual_active());
    // While active, a virtual breakpoint set on a free time has its own entry among the others,
    // and leaving it must erase that entry.
    EXPECT_EQ(m->breakpoints().count(ahead(2 * SECOND)), 0u);
    EXPECT_EQ(m->current(), ahead(5 * SECOND));
}

TEST_P(Breakpoints, VirtualBreakpointOnAnExistingOneOnlyMarksIt)
{
    auto m = manager(reverse());
    m->add(ahead(5 * SECOND), "b5");
    m->virtual_breakpoint(ahead(5 * SECOND), "v");
    // No entry is added here because b5 already occupies that time. Removing the virtual
    // breakpoint must then clear only the mark, which the final size of 2 (default and b5)
    // confirms.
    EXPECT_TRUE(m->virtual_active());
    EXPECT_EQ(m->current(), home());
    EXPECT_EQ(m->breakpoints().at(ahead(5 * SECOND)), "b5");
    m->remove_virtual_breakpoint();
    EXPECT_EQ(m->breakpoints().size(), 2u);
}

// Runs the fixture's tests once with false and once with true, and the lambda turns the value into
// a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(ForwardAndReverse, Breakpoints, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Reverse" : "Forward"; });

TEST(ReverseBreakpoints, RemovingTheLowestEntryUnderTheCursorLeavesNoneAhead)
{
    auto m = manager(true);
    m->add(S0 + SECOND, "low");
    m->next();
    ASSERT_EQ(m->current(), S0 + SECOND);
    m->remove(S0 + SECOND);
    // With nothing lower to walk to, current() gives 0 at once, without waiting for next() as it
    // does when another breakpoint follows. A further next() has to stay at 0.
    EXPECT_EQ(m->current(), 0);
    m->next();
    EXPECT_EQ(m->current(), 0);
}

// ---- concurrency ----

TEST(ReplayClock, ReadersStayConsistentWhileTheAdministrationChangesTheClock)
{
    auto wall = std::make_shared<DrivenClock>();
    ReplayTimerFactory factory(qel::recording::REPLAY, 1.0, false, S0, E0, wall);
    factory.start();
    factory.enable_debug_mode({});
    std::vector<std::shared_ptr<storage::ReplayTimer>> timers;
    for (int i = 0; i < 4; ++i) {
        timers.push_back(factory.create_timer());
        timers.back()->state(ReplayTimerState::WORKING);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int64_t> bad_value{0};
    std::vector<std::thread> readers;
    for (auto &timer : timers) {
        // The timer is captured by value, so each thread holds its own shared_ptr copy; the loop's
        // reference is gone after the iteration. The other locals are captured by reference and
        // stay valid because the threads are joined before the test ends.
        readers.emplace_back([&, timer] {
            while (!stop) {
                const int64_t t = timer->current_recorded_timestamp();
                // Recorded time never leaves the window (breakpoints lie inside it, anchors too).
                if (t != 0 && (t < S0 || t > E0 + 1000 * SECOND)) {
                    bad++;
                    bad_value = t;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        wall->advance(1000);
        factory.with_breakpoints([&](storage::AbstractBreakpointManager &m) {
            m.add(S0 + (i % 50) * SECOND, "b");
            // The extra nanosecond keeps the virtual breakpoint off the whole-second entries added
            // above it, so it gets an entry of its own. The largest offsets, 49 s and 6 s, stay
            // inside the 100 s window.
            m.virtual_breakpoint(S0 + (i % 7) * SECOND + 1, "v");
            m.next();
            if (i % 10 == 0) {
                m.remove(std::string("*"));
            }
        });
        if (i % 100 == 0) {
            // Across the rounds this mixes anchors of 0, 10 and 20 s with rates 1, 2 and 3: round
            // 100 moves to S0 + 10 s and sets rate 2. Readers run meanwhile and must not combine
            // an old anchor with a new rate.
            factory.reanchor(S0 + (i % 30) * SECOND, timers);
            factory.change_rate(1.0 + (i % 3), timers);
        }
    }
    // Has to come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto &t : readers) {
        t.join();
    }
    EXPECT_EQ(bad.load(), 0) << "for example " << bad_value.load();
}

}  // namespace
