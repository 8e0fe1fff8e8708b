// Asynchronous wait-sets: the stress test (4 threads, 100 guard conditions, 10,000 triggers
// each), triggers at every gap to the last dispatch, suspend/resume with completion, detach under load, handler order, thread callbacks
// and statistics.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/dds/async_waitset.h"

namespace {

using namespace std::chrono_literals;

// The limit only ends a hang: pool threads can be slow to get a core on a busy machine.
bool wait_for(const std::function<bool()> &cond, std::chrono::milliseconds limit = 60s)
{
    // The deadline sits on the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        // The clock is looked at only after cond has failed. A condition that is true on entry
        // succeeds even with a limit of 0, and one that turns true during the last sleep is still
        // seen, because cond runs again before the time is compared.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Bookkeeping for one guard condition of the stress test. Trigger threads add to pending and the
// handler moves that amount to consumed, so raises that merge into one dispatch are still counted
// one by one. The atomics make the struct neither copyable nor movable, so its vector is built at
// full size and the element addresses given to the handlers stay valid.
struct Counted {
    DDS_GuardCondition *gc = nullptr;
    std::atomic<long> pending{0};
    std::atomic<bool> in_handler{false};
    std::atomic<long> dispatches{0};
    std::atomic<long> overlaps{0};
    std::atomic<long> consumed{0};
};

// Handler of the stress test. It brackets its work with in_handler to catch two threads serving
// the same condition, and drains whatever number of raises has piled up since the last dispatch.
void counted_handler(void *data, DDS_Condition *)
{
    auto *c = static_cast<Counted *>(data);
    // exchange returns the previous value, so true means another thread is still between this line
    // and the reset of in_handler below. It is counted here and judged by the test at the end, on
    // the test's own thread.
    if (c->in_handler.exchange(true)) c->overlaps++;
    c->dispatches++;
    // Reset first, then consume: an increment after the consume re-triggers.
    DDS_GuardCondition_set_trigger_value(c->gc, DDS_BOOLEAN_FALSE);
    // Reading and zeroing are one atomic step, so a concurrent increment lands either in this
    // batch or in the next. With pending at 3, three are consumed and a fourth raise leaves 1
    // behind with the trigger set again. If the trigger were reset after this line, a raise
    // falling in between would have its trigger wiped and its count stranded.
    c->consumed += c->pending.exchange(0);
    c->in_handler = false;
}

// Filled by the listener callbacks through listener_data and read by the test thread while the
// pool is running, which is why both counts are atomic.
struct ThreadCounts {
    std::atomic<int> spawned{0};
    std::atomic<int> deleted{0};
};

// Four threads raise 100 conditions 10,000 times each against a pool of four. The test then checks
// that no condition had two handlers at once, that the consumed counts add up to the raises, and
// that thread callbacks and statistics match the pool size.
TEST(AsyncWaitSet, StressOneDispatchAtATimeAndNoLostTrigger)
{
    constexpr int kConditions = 100;
    constexpr int kTriggers = 10000;
    constexpr int kTriggerThreads = 4;
    ThreadCounts tc;
    DDS_AsyncWaitSetListener l = DDS_AsyncWaitSetListener_INITIALIZER;
    l.listener_data = &tc;
    // The listener takes plain function pointers, to which only lambdas without captures convert,
    // so the counters have to come in through the data pointer.
    l.on_thread_spawned = [](void *d, DDS_UnsignedLongLong) { static_cast<ThreadCounts *>(d)->spawned++; };
    l.on_thread_deleted = [](void *d, DDS_UnsignedLongLong) { static_cast<ThreadCounts *>(d)->deleted++; };
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    prop.thread_pool_size = 4;
    prop.thread_name_prefix = DDS_String_dup("stress");
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_newI(nullptr, &prop, &l, DDS_THREAD_FACTORY_USE_DEFAULT, nullptr, nullptr);
    // Finalized before the result is checked, so the duplicated prefix is released even if the
    // assertion leaves the test. The thread names checked further down must therefore hold without
    // prop.
    DDS_AsyncWaitSetProperty_t_finalize(&prop);
    ASSERT_NE(ws, nullptr);

    std::vector<Counted> cs(kConditions);
    for (auto &c : cs) {
        c.gc = DDS_GuardCondition_new();
        ASSERT_NE(c.gc, nullptr);
        DDS_ConditionHandler h = {&c, counted_handler};
        ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(c.gc), &h), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(c.gc)), DDS_RETCODE_OK);
    }
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    // The thread count is polled, not read once, because the pool threads may report themselves
    // after start has returned.
    EXPECT_TRUE(wait_for([&] { return tc.spawned == 4; }));

    std::vector<std::thread> triggers;
    for (int t = 0; t < kTriggerThreads; t++) {
        triggers.emplace_back([&, t] {
            for (int n = 0; n < kTriggers; n++) {
                // The stride gives each condition exactly one raising thread: thread 1 takes 1, 5,
                // 9 up to 97, which makes 25 conditions per thread. The contention under test is
                // thus between a raiser and the handler, and among the pool threads.
                for (int i = t; i < kConditions; i += kTriggerThreads) {
                    // The count goes up before the trigger. In the opposite order a handler could
                    // run on the new trigger, reset it and consume 0, after which the late
                    // increment would wait with no trigger to announce it.
                    cs[(size_t)i].pending++;
                    DDS_GuardCondition_set_trigger_value(cs[(size_t)i].gc, DDS_BOOLEAN_TRUE);
                }
            }
        });
    }
    for (auto &t : triggers) t.join();
    // The raising threads have been joined, so pending can only fall from here on and a 0 once
    // seen stays 0.
    EXPECT_TRUE(wait_for([&] {
        for (auto &c : cs)
            if (c.pending != 0) return false;
        return true;
    }));
    long total = 0;
    for (auto &c : cs) {
        EXPECT_EQ(c.overlaps, 0);
        EXPECT_EQ(c.pending, 0);
        EXPECT_GT(c.dispatches, 0);
        total += c.consumed;
    }
    // The sum to reach is 100 * 10,000 = 1,000,000. Dispatches are not compared with it, because a
    // raise on a condition that is already triggered adds no dispatch of its own.
    EXPECT_EQ(total, (long)kConditions * kTriggers);

    // The array has room for 8 although the pool has 4 threads, so a result of 4 is the real
    // number of threads and not the size of the buffer.
    DDS_AsyncWaitSetThreadInfo info[8];
    ASSERT_EQ(DDS_AsyncWaitSet_get_thread_info(ws, info, 8), 4);
    DDS_UnsignedLongLong dispatched = 0;
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(info[i].thread_id, 0u);
        // rfind with position 0 can match only at the very start, which makes this a prefix test
        // that leaves room for a suffix after the configured name.
        EXPECT_EQ(std::string(info[i].name).rfind("stress", 0), 0u);
        dispatched += info[i].dispatch_count;
    }
    EXPECT_GT(dispatched, 0u);

    ASSERT_EQ(DDS_AsyncWaitSet_stop(ws), DDS_RETCODE_OK);
    // Read without polling: the deleted callbacks of all four threads must have run by the time
    // stop returns.
    EXPECT_EQ(tc.deleted, 4);
    ASSERT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    // The conditions are still attached at this point, so the wait-set is deleted first and the
    // conditions it refers to afterwards.
    for (auto &c : cs) DDS_GuardCondition_delete(c.gc);
}

// After a dispatch, the pool's waiter polls for the next trigger a short while before it sleeps,
// and polls after fewer dispatches once polls in a row found nothing. Whatever the gap between a
// dispatch and the next trigger (none, inside the poll, past it, long after, in the back-off),
// the trigger is dispatched; triggers raised by several threads at once all are, whether one
// pool thread or two take them.
TEST(AsyncWaitSet, EveryTriggerIsDispatchedWhateverItsGapToTheLastDispatch)
{
    constexpr int kConditions = 3;
    struct State {
        // Counting conditions, unlike the guard conditions above, keep one unit for each
        // increment. Raises do not merge, so the number of handler calls can be compared exactly
        // with the number of increments.
        DDS_CountingCondition *c[kConditions] = {};
        std::atomic<int> calls[kConditions] = {};
    };
    // The handler lambda has no captures, so this pair tells it both the shared state and which of
    // the three conditions it serves.
    struct Handler {
        State *st;
        int i;
    };
    // The gaps are least values, since sleep_for may return later than asked. The name goes into
    // the failure trace to show which gap was being tried.
    const struct {
        const char *name;
        std::chrono::microseconds gap;
    } gaps[] = {{"no gap", 0us}, {"inside the poll", 20us}, {"just past the poll", 150us}, {"long after", 3000us}};
    for (int pool : {1, 2}) {
        SCOPED_TRACE("pool of " + std::to_string(pool));
        State st;
        Handler handlers[kConditions];
        DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
        prop.thread_pool_size = pool;
        DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(&prop);
        ASSERT_NE(ws, nullptr);
        for (int i = 0; i < kConditions; i++) {
            st.c[i] = DDS_CountingCondition_new(nullptr);
            ASSERT_NE(st.c[i], nullptr);
            handlers[i] = {&st, i};
            DDS_ConditionHandler h = {&handlers[i], [](void *d, DDS_Condition *) {
                                          auto *hd = static_cast<Handler *>(d);
                                          // The unit is taken back before the call is counted.
                                          // Once the test thread sees the expected count, the
                                          // condition is already back to zero, and the next
                                          // increment is a fresh trigger and not an addition to an
                                          // old one.
                                          DDS_CountingCondition_decrement(hd->st->c[hd->i], 1);
                                          hd->st->calls[hd->i]++;
                                      }};
            ASSERT_EQ(DDS_Condition_set_handler(DDS_CountingCondition_as_condition(st.c[i]), &h), DDS_RETCODE_OK);
            ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_CountingCondition_as_condition(st.c[i])), DDS_RETCODE_OK);
        }
        ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);

        // One trigger at a time, each after the previous one was dispatched and a gap.
        int expected = 0;
        for (const auto &g : gaps) {
            SCOPED_TRACE(g.name);
            for (int k = 0; k < 20; k++) {
                DDS_CountingCondition_increment(st.c[0], 1);
                expected++;
                // Equality is asked for, not at least: two dispatches for a single increment would
                // carry the count past expected. After 4 gaps of 20 rounds expected stands at 80.
                ASSERT_TRUE(testsupport::wait_until([&] { return st.calls[0].load() == expected; }));
                std::this_thread::sleep_for(g.gap);
            }
        }
        // Several threads trigger at once, now and then pausing.
        constexpr int kPerThread = 2000;
        std::vector<std::thread> threads;
        for (int i = 0; i < kConditions; i++) {
            threads.emplace_back([&st, i] {
                for (int k = 0; k < kPerThread; k++) {
                    DDS_CountingCondition_increment(st.c[i], 1);
                    // Every hundredth increment, 20 times per thread, is followed by a pause that
                    // differs by thread: 0, 50 and 100 microseconds. The threads drift apart, and
                    // bursts alternate with moments in which the pool may run idle.
                    if (k % 100 == 99) {
                        std::this_thread::sleep_for(std::chrono::microseconds(50 * i));
                    }
                }
            });
        }
        for (auto &t : threads) {
            t.join();
        }
        ASSERT_TRUE(testsupport::wait_until([&] {
            // Condition 0 has the 80 single triggers behind it and must reach 80 + 2000 = 2080,
            // while the other two start from zero and must reach 2000.
            return st.calls[0].load() == expected + kPerThread && st.calls[1].load() == kPerThread &&
                   st.calls[2].load() == kPerThread;
        }));

        EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
        for (auto *c : st.c) {
            EXPECT_EQ(DDS_CountingCondition_delete(c), DDS_RETCODE_OK);
        }
    }
}

// Shared between a handler that takes noticeable time and the test that suspends or detaches
// around it. running shows that a call is in progress, and ran_after_detach collects calls that
// were active once after_detach was set.
struct Slow {
    DDS_GuardCondition *gc = nullptr;
    std::atomic<bool> running{false};
    std::atomic<int> calls{0};
    std::atomic<bool> after_detach{false};
    std::atomic<int> ran_after_detach{0};
    std::chrono::milliseconds sleep{50};
};

// Holds its thread for s->sleep and looks at after_detach both on entry and on exit. The entry
// check catches a call that begins after the detach, the exit check one that began before it and
// was still running. A call hit by both is counted twice, which does not matter because the test
// accepts only 0.
void slow_handler(void *data, DDS_Condition *)
{
    auto *s = static_cast<Slow *>(data);
    if (s->after_detach) s->ran_after_detach++;
    s->running = true;
    s->calls++;
    std::this_thread::sleep_for(s->sleep);
    // The reset comes after the sleep, so a trigger raised while the handler sleeps is absorbed by
    // this call and brings no further one.
    DDS_GuardCondition_set_trigger_value(s->gc, DDS_BOOLEAN_FALSE);
    s->running = false;
    if (s->after_detach) s->ran_after_detach++;
}

TEST(AsyncWaitSet, SuspendWithCompletionWaitsForRunningHandlers)
{
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    prop.thread_pool_size = 2;
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(&prop);
    ASSERT_NE(ws, nullptr);
    Slow s;
    s.gc = DDS_GuardCondition_new();
    DDS_ConditionHandler h = {&s, slow_handler};
    DDS_Condition_set_handler(s.gc, &h);
    DDS_AsyncWaitSet_attach_condition(ws, s.gc);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);

    DDS_GuardCondition_set_trigger_value(s.gc, DDS_BOOLEAN_TRUE);
    // Waiting for running puts the suspend in the middle of the 50 ms handler. Without this the
    // suspend could come before the dispatch, and the check below would pass without having tested
    // anything.
    ASSERT_TRUE(wait_for([&] { return s.running.load(); }));
    ASSERT_EQ(DDS_AsyncWaitSet_suspend_with_completion_token(ws, DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT),
              DDS_RETCODE_OK);
    EXPECT_FALSE(s.running); // the running handler finished before suspend returned
    const int calls = s.calls;
    // This trigger is left standing on purpose. It must bring no call while suspended, and it is
    // what the pool dispatches after the resume, so no new trigger is needed there.
    DDS_GuardCondition_set_trigger_value(s.gc, DDS_BOOLEAN_TRUE);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.calls, calls); // suspended: no dispatch

    // An explicit token completes once idle.
    DDS_AsyncWaitSetCompletionToken *tok = DDS_AsyncWaitSet_create_completion_token(ws);
    ASSERT_EQ(DDS_AsyncWaitSet_resume_with_completion_token(ws, tok), DDS_RETCODE_OK);
    const DDS_Duration_t hang = {60, 0};  // ends a hang only: the token completes after a 50 ms handler
    EXPECT_EQ(DDS_AsyncWaitSetCompletionToken_wait(tok, &hang), DDS_RETCODE_OK);
    EXPECT_TRUE(wait_for([&] { return s.calls > calls; }));
    ASSERT_TRUE(wait_for([&] { return s.running.load(); }, 2s) || s.calls > calls);
    DDS_GuardCondition_set_trigger_value(s.gc, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_for([&] { return s.running.load(); }));
    // The same token serves a second operation once its first wait is over. This time the wait
    // must last until the handler seen running just above has returned.
    ASSERT_EQ(DDS_AsyncWaitSet_suspend_with_completion_token(ws, tok), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_AsyncWaitSetCompletionToken_wait(tok, &hang), DDS_RETCODE_OK);
    EXPECT_FALSE(s.running);
    DDS_AsyncWaitSet_delete_completion_token(ws, tok);
    DDS_AsyncWaitSet_resume_with_completion_token(ws, DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT);

    EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    DDS_GuardCondition_delete(s.gc);
}

TEST(AsyncWaitSet, DetachUnderLoadRunsNoHandlerAfterItReturns)
{
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    prop.thread_pool_size = 4;
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(&prop);
    std::vector<std::unique_ptr<Slow>> conds;
    for (int i = 0; i < 8; i++) {
        // The vector grows in this loop and Slow cannot be moved, so each object lives on the
        // heap. Growth moves only the pointers, and the address handed to the handler stays the
        // same.
        auto s = std::make_unique<Slow>();
        s->sleep = 2ms;
        s->gc = DDS_GuardCondition_new();
        DDS_ConditionHandler h = {s.get(), slow_handler};
        DDS_Condition_set_handler(s->gc, &h);
        DDS_AsyncWaitSet_attach_condition(ws, s->gc);
        conds.push_back(std::move(s));
    }
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    std::atomic<bool> stop{false};
    // The load goes on raising all eight conditions, including those already detached. That is
    // what gives a late dispatch the chance to happen and be counted.
    std::thread load([&] {
        while (!stop) {
            for (auto &s : conds) DDS_GuardCondition_set_trigger_value(s->gc, DDS_BOOLEAN_TRUE);
            std::this_thread::sleep_for(100us);
        }
    });
    for (auto &s : conds) {
        // One completed or running call proves that the condition is being served, so the detach
        // meets a live condition and not one the pool has not reached yet.
        ASSERT_TRUE(wait_for([&] { return s->calls > 0; }));
        ASSERT_EQ(DDS_AsyncWaitSet_detach_condition(ws, s->gc), DDS_RETCODE_OK);
        // Set only after detach has returned. A handler still in flight at this moment would find
        // the flag on its way out and add to ran_after_detach.
        s->after_detach = true;
    }
    // The load stays on for 25 times the 2 ms length of a handler, so a stray dispatch of the last
    // detached condition would show as well.
    std::this_thread::sleep_for(50ms);
    stop = true;
    load.join();
    for (auto &s : conds) EXPECT_EQ(s->ran_after_detach, 0);
    DDS_ConditionSeq seq = {nullptr, 0, 0};
    EXPECT_EQ(DDS_AsyncWaitSet_get_conditions(ws, &seq), DDS_RETCODE_OK);
    EXPECT_EQ(seq._length, 0u);
    free(seq._contiguous_buffer);
    // A second detach of the same condition has to be reported as an error and not accepted
    // silently.
    EXPECT_EQ(DDS_AsyncWaitSet_detach_condition(ws, conds[0]->gc), DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_AsyncWaitSet_delete(ws);
    for (auto &s : conds) DDS_GuardCondition_delete(s->gc);
}

// Handler data and sort key in one: the wait-set's compare function receives these same pointers.
// log and mutex are shared by the three entries.
struct Ordered {
    DDS_GuardCondition *gc;
    int rank;
    std::vector<int> *log;
    std::mutex *mutex;
};

TEST(AsyncWaitSet, ReadyHandlersRunInCompareOrder)
{
    std::vector<int> log;
    std::mutex mutex;
    // A negative result puts a before b, so ranks 1 and 3 give -2 and rank 1 goes first.
    auto compare = [](void *, void *a, void *b) { return static_cast<Ordered *>(a)->rank - static_cast<Ordered *>(b)->rank; };
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_newI(nullptr, nullptr, nullptr, nullptr, compare, nullptr);
    ASSERT_NE(ws, nullptr);
    std::vector<Ordered> os = {{nullptr, 3, &log, &mutex}, {nullptr, 1, &log, &mutex}, {nullptr, 2, &log, &mutex}};
    for (auto &o : os) {
        o.gc = DDS_GuardCondition_new();
        DDS_ConditionHandler h = {&o, [](void *d, DDS_Condition *) {
                                      auto *o = static_cast<Ordered *>(d);
                                      // The reset comes before the log entry. A condition left
                                      // triggered would be dispatched again and could add a fourth
                                      // entry.
                                      DDS_GuardCondition_set_trigger_value(o->gc, DDS_BOOLEAN_FALSE);
                                      std::lock_guard<std::mutex> g(*o->mutex);
                                      o->log->push_back(o->rank);
                                  }};
        DDS_Condition_set_handler(o.gc, &h);
        DDS_AsyncWaitSet_attach_condition(ws, o.gc);
        // All three are triggered before the pool starts, in the order 3, 1, 2. They are ready
        // together, and a pool that followed the order of attaching or triggering would log
        // something other than 1, 2, 3.
        DDS_GuardCondition_set_trigger_value(o.gc, DDS_BOOLEAN_TRUE);
    }
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(mutex);
        return log.size() == 3;
    }));
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    DDS_AsyncWaitSet_delete(ws);
    for (auto &o : os) DDS_GuardCondition_delete(o.gc);
}

// Many conditions queued while the pool is held: they run in compare order, and conditions that
// compare equal in the order they were triggered.
TEST(AsyncWaitSet, ManyReadyHandlersRunInCompareOrderAndEqualOnesInTriggerOrder)
{
    struct Ranked {
        DDS_GuardCondition *gc;
        int rank;
        int serial;  // trigger order
        std::vector<std::pair<int, int>> *log;
        std::mutex *mutex;
    };
    std::vector<std::pair<int, int>> log;
    std::mutex mutex;
    // Only the rank is compared. Equal ranks give 0, which leaves the order among them to the
    // wait-set, and that order is what the serial numbers reveal.
    auto compare = [](void *, void *a, void *b) { return static_cast<Ranked *>(a)->rank - static_cast<Ranked *>(b)->rank; };
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_newI(nullptr, nullptr, nullptr, nullptr, compare, nullptr);
    ASSERT_NE(ws, nullptr);
    constexpr int kConditions = 300;
    std::vector<Ranked> rs(kConditions);
    for (int i = 0; i < kConditions; ++i) {
        // Multiplying by 7 scatters the ranks: serials 0, 1, 2, 3 get 0, 7, 4, 1. Since 7 and 10
        // share no factor, each run of ten serials covers each rank once, which gives 30
        // conditions per rank.
        rs[i] = {DDS_GuardCondition_new(), (i * 7) % 10, i, &log, &mutex};
        DDS_ConditionHandler h = {&rs[i], [](void *d, DDS_Condition *) {
                                      auto *r = static_cast<Ranked *>(d);
                                      DDS_GuardCondition_set_trigger_value(r->gc, DDS_BOOLEAN_FALSE);
                                      std::lock_guard<std::mutex> g(*r->mutex);
                                      r->log->emplace_back(r->rank, r->serial);
                                  }};
        DDS_Condition_set_handler(rs[i].gc, &h);
        ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, rs[i].gc), DDS_RETCODE_OK);
    }
    // Triggering is a loop of its own, in serial order and before the start, so the whole set is
    // queued by the time the first handler can run.
    for (auto &r : rs) {
        DDS_GuardCondition_set_trigger_value(r.gc, DDS_BOOLEAN_TRUE);
    }
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> g(mutex);
        return log.size() == static_cast<size_t>(kConditions);
    }));
    std::vector<std::pair<int, int>> expected;
    for (const auto &r : rs) {
        expected.emplace_back(r.rank, r.serial);
    }
    // Pairs sort by rank first and then by serial, which is the order asked of the wait-set:
    // (0,0), (0,10), (0,20) and so on, with rank 1 beginning at serial 3.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(log, expected);
    DDS_AsyncWaitSet_delete(ws);
    for (auto &r : rs) DDS_GuardCondition_delete(r.gc);
}

TEST(AsyncWaitSet, DetachedCallbackMayDispatchOnceMoreAndDeletedConditionLeaves)
{
    struct State {
        DDS_AsyncWaitSet *ws;
        std::atomic<int> detached{0};
        std::atomic<int> dispatched{0};
    } st;
    DDS_AsyncWaitSetListener l = DDS_AsyncWaitSetListener_INITIALIZER;
    l.listener_data = &st;
    l.on_condition_detached = [](void *d, DDS_Condition *c) {
        static_cast<State *>(d)->detached++;
        // Dispatching from inside the detached callback runs the handler by hand. The wait-set is
        // not started in this test, so the one dispatch counted below comes from here.
        DDS_Condition_dispatch(c);
    };
    st.ws = DDS_AsyncWaitSet_newI(nullptr, nullptr, &l, nullptr, nullptr, nullptr);
    DDS_GuardCondition *gc = DDS_GuardCondition_new();
    DDS_ConditionHandler h = {&st, [](void *d, DDS_Condition *) { static_cast<State *>(d)->dispatched++; }};
    DDS_Condition_set_handler(gc, &h);
    DDS_AsyncWaitSet_attach_condition(st.ws, gc);
    EXPECT_EQ(DDS_AsyncWaitSet_detach_condition(st.ws, gc), DDS_RETCODE_OK);
    // Both counts are read directly after detach, without polling, so the callback and the
    // dispatch inside it must be finished when detach returns.
    EXPECT_EQ(st.detached, 1);
    EXPECT_EQ(st.dispatched, 1);
    // A condition deleted while attached leaves the wait-set.
    DDS_GuardCondition *gc2 = DDS_GuardCondition_new();
    DDS_AsyncWaitSet_attach_condition(st.ws, gc2);
    DDS_GuardCondition_delete(gc2);
    DDS_ConditionSeq seq = {nullptr, 0, 0};
    DDS_AsyncWaitSet_get_conditions(st.ws, &seq);
    EXPECT_EQ(seq._length, 0u);
    free(seq._contiguous_buffer);
    EXPECT_NE(DDS_GuardCondition_get_exclusive_areaI(gc), nullptr);
    // Two calls must give the same area: it belongs to the condition and is not made anew for each
    // request.
    EXPECT_EQ(DDS_GuardCondition_get_exclusive_areaI(gc), DDS_GuardCondition_get_exclusive_areaI(gc));
    DDS_AsyncWaitSet_delete(st.ws);
    DDS_GuardCondition_delete(gc);
}

// A condition left triggered while its handler runs stays with that handler (no second
// dispatch meanwhile), lets the pool's other thread dispatch another condition, does not make the
// waiting thread spin, and is dispatched again once its handler returns still triggered.
TEST(AsyncWaitSet, ConditionTriggeredThroughItsHandlerNeitherSpinsNorHoldsOthers)
{
    struct State {
        DDS_GuardCondition *a = nullptr;
        DDS_GuardCondition *b = nullptr;
        std::atomic<int> a_calls{0};
        std::atomic<bool> a_running{false};
        std::atomic<int> a_overlaps{0};
        std::atomic<bool> b_dispatched{false};
        std::atomic<bool> b_during_a{false};
        std::atomic<bool> a_second_done{false};
    } st;
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    prop.thread_pool_size = 2;
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(&prop);
    ASSERT_NE(ws, nullptr);
    st.a = DDS_GuardCondition_new();
    st.b = DDS_GuardCondition_new();
    // First call: keeps A triggered, waits for B's dispatch, then holds on a while. Second call:
    // resets A.
    DDS_ConditionHandler ha = {&st, [](void *d, DDS_Condition *) {
                                   auto *s = static_cast<State *>(d);
                                   if (s->a_running.exchange(true)) s->a_overlaps++;
                                   const int call = ++s->a_calls;
                                   if (call == 1) {
                                       // Only the handler of B sets this flag, so the call can go
                                       // on only if another pool thread serves B meanwhile. With a
                                       // single thread it would sit here until the limit of
                                       // wait_for.
                                       wait_for([&] { return s->b_dispatched.load(); });
                                       std::this_thread::sleep_for(200ms);
                                   } else {
                                       DDS_GuardCondition_set_trigger_value(s->a, DDS_BOOLEAN_FALSE);
                                       s->a_second_done = true;
                                   }
                                   s->a_running = false;
                               }};
    DDS_ConditionHandler hb = {&st, [](void *d, DDS_Condition *) {
                                   auto *s = static_cast<State *>(d);
                                   DDS_GuardCondition_set_trigger_value(s->b, DDS_BOOLEAN_FALSE);
                                   // Sampled before b_dispatched is set. The first call of A waits
                                   // for that flag, so it cannot have left its handler between the
                                   // two lines and made the sample wrong.
                                   s->b_during_a = s->a_running.load();
                                   s->b_dispatched = true;
                               }};
    ASSERT_EQ(DDS_Condition_set_handler(st.a, &ha), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Condition_set_handler(st.b, &hb), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, st.a), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, st.b), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    // Adds up the CPU time of both pool threads, because either of them may be the one that waits.
    // The second bound on i keeps the loop inside the array should more threads be reported, and a
    // negative count gives a sum of zero.
    auto pool_cpu = [&] {
        DDS_AsyncWaitSetThreadInfo info[2];
        const DDS_Long n = DDS_AsyncWaitSet_get_thread_info(ws, info, 2);
        std::chrono::nanoseconds t{0};
        for (DDS_Long i = 0; i < n && i < 2; i++) {
            t += std::chrono::seconds(info[i].cpu_time.sec) + std::chrono::nanoseconds(info[i].cpu_time.nanosec);
        }
        return t;
    };
    const auto cpu0 = pool_cpu();

    DDS_GuardCondition_set_trigger_value(st.a, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_for([&] { return st.a_running.load(); }));
    // B is raised only once A's handler is known to be running, so its dispatch has to happen
    // beside a busy condition.
    DDS_GuardCondition_set_trigger_value(st.b, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_for([&] { return st.a_second_done.load(); }));
    const auto cpu1 = pool_cpu();

    EXPECT_TRUE(st.b_dispatched);
    EXPECT_TRUE(st.b_during_a); // the other thread was not held by the busy condition
    EXPECT_EQ(st.a_overlaps, 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(st.a_calls, 2); // dispatched again because still triggered, then no more
    // The first handler of A lasts over 200 ms with A triggered; a waiter spinning on it would
    // burn about that much CPU time.
    EXPECT_LT(cpu1 - cpu0, std::chrono::milliseconds(100));
    EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    DDS_GuardCondition_delete(st.a);
    DDS_GuardCondition_delete(st.b);
}

TEST(AsyncWaitSet, ThreadSettingsAndBadProperties)
{
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    // An empty pool must be refused at creation. The same property object is then corrected and
    // used for the valid case.
    prop.thread_pool_size = 0;
    EXPECT_EQ(DDS_AsyncWaitSet_new(&prop), nullptr);
    prop.thread_pool_size = 2;
    prop.thread_settings.stack_size = 256 * 1024;
    prop.thread_settings.cpu_rotation = DDS_THREAD_SETTINGS_CPU_RR_ROTATION;
    DDS_LongSeq_ensure_length(&prop.thread_settings.cpu_list, 1, 1);
    *DDS_LongSeq_get_reference(&prop.thread_settings.cpu_list, 0) = 0;
    // 20,000,000 ns is 20 ms. No condition is attached in this test, so each wait can end only by
    // this delay, and two timeouts take about 40 ms.
    prop.max_event_delay = {0, 20000000};
    std::atomic<int> timeouts{0};
    DDS_AsyncWaitSetListener l = DDS_AsyncWaitSetListener_INITIALIZER;
    l.listener_data = &timeouts;
    l.on_wait_timeout = [](void *d, DDS_UnsignedLongLong) { (*static_cast<std::atomic<int> *>(d))++; };
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_newI(nullptr, &prop, &l, nullptr, nullptr, nullptr);
    DDS_AsyncWaitSetProperty_t_finalize(&prop);
    ASSERT_NE(ws, nullptr);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    // More than one timeout is required, to show that the waiter goes back to waiting after the
    // first.
    EXPECT_TRUE(wait_for([&] { return timeouts > 1; }));
    EXPECT_EQ(DDS_AsyncWaitSet_stop(ws), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK); // restartable
    // The wait-set is deleted while started, so delete has to end the pool without a stop before
    // it.
    EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
}

} // namespace
