/*
 * Exercises per-thread workers and the re-entrant exclusive areas they enter and leave. Each
 * fixture test gets its own factory, a registry made from it and two areas, at levels 10 and 130.
 * A thread asks the registry for its worker and then passes that worker to every enter and leave,
 * which must pair up. The tests check nesting depth, exclusion between threads, reporting of areas
 * entered against ascending level, worker naming and lifetime, log categories and null arguments.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vesk/core/thread.h"
#include "vesk/core/worker.h"

namespace {

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests use the
        // factory and registry without checking them again.
        factory_ = REDAWorkerFactory_new(2);
        ASSERT_NE(factory_, nullptr);
        registry_ = REDAWorkerPerThread_new(factory_);
        ASSERT_NE(registry_, nullptr);
        low_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "RS_SERVICE_EA");
        high_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 130, "RS_INPUT_EA");
    }
    void TearDown() override
    {
        // Teardown runs from the dependents to their source: the areas and the registry were made
        // from the factory, so the factory goes last.
        REDAWorkerFactory_destroyExclusiveArea(factory_, low_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, high_);
        REDAWorkerPerThread_delete(registry_);
        REDAWorkerFactory_delete(factory_);
    }
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorkerPerThread *registry_ = nullptr;
    REDAExclusiveArea *low_ = nullptr;
    REDAExclusiveArea *high_ = nullptr;
};

TEST_F(WorkerTest, SameWorkerReentersAndMustLeaveAsOftenAsItEntered)
{
    REDAWorker *w = REDAWorkerPerThread_getWorker(registry_);
    ASSERT_NE(w, nullptr);
    // Starts as the opposite of the expected result, so the check below passes only if the call
    // really writes the flag.
    DDS_Boolean already = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, &already, low_));
    EXPECT_FALSE(already);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, &already, low_));
    EXPECT_TRUE(already);
    DDS_Boolean still = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, &still, low_));
    EXPECT_TRUE(still);

    // another thread cannot get in while the first level is still held
    std::atomic<bool> entered{false};
    std::thread other([&] {
        REDAWorker *w2 = REDAWorkerPerThread_getWorker(registry_);
        REDAWorker_enterExclusiveArea(w2, nullptr, low_);
        entered = true;
        REDAWorker_leaveExclusiveArea(w2, nullptr, low_);
    });
    // Gives the other thread time to reach its enter. Two enters and one leave keep w one level
    // deep, so the flag must still be false.
    QELOsapiThread_sleepMs(50);
    EXPECT_FALSE(entered.load());
    // This second leave brings the depth from 1 to 0 and lets the other thread in. It has to come
    // before the join, which would otherwise wait forever on a blocked thread.
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, &still, low_));
    EXPECT_FALSE(still);
    other.join();
    EXPECT_TRUE(entered.load());

    LogCapture capture;
    EXPECT_FALSE(REDAWorker_leaveExclusiveArea(w, nullptr, low_));  // not held any more
    EXPECT_TRUE(capture.contains("not held"));
}

TEST_F(WorkerTest, EnteringALowerLevelWhileHoldingAHigherOneIsReported)
{
    // Set explicitly because the default differs between debug and release builds.
    REDAWorkerFactory_setOrderCheck(factory_, DDS_BOOLEAN_TRUE);
    LogCapture capture;
    REDAWorker *w = REDAWorkerPerThread_createNamedWorker(registry_, "rRsSes##");
    ASSERT_NE(w, nullptr);
    // right order: no report
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, low_));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, high_));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, high_));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, low_));
    EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(factory_), 0);
    // re-entering a held higher EA is not an order violation
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, low_));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, high_));
    // Level 10 is entered while 130 is held, but w already holds low_, so this only deepens the
    // nesting and the count stays 0.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, low_));
    EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(factory_), 0);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, low_));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, high_));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, low_));
    // wrong order: reported with both names and levels
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, high_));
    // Here low_ is not yet held, so going from 130 down to 10 counts as one violation. The enter
    // still succeeds: the check reports and does not refuse, so both areas must be left as usual.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, low_));
    EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(factory_), 1);
    // The highest level held, not the latest one entered: low_ came last, yet the result is 130.
    // With nothing held it is -1.
    EXPECT_EQ(REDAWorker_getHighestHeldLevel(w), 130);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, low_));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(w, nullptr, high_));
    EXPECT_EQ(REDAWorker_getHighestHeldLevel(w), -1);
    bool found = false;
    for (const auto &l : capture.lines()) {
        // All five fragments must occur in the same line, so pieces scattered over several
        // messages do not count.
        if (l.find("RS_SERVICE_EA") != std::string::npos && l.find("(level 10)") != std::string::npos &&
            l.find("RS_INPUT_EA") != std::string::npos && l.find("(level 130)") != std::string::npos &&
            l.find("rRsSes##_0x") != std::string::npos) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(WorkerTest, OrderCheckOffReportsNothing)
{
#ifdef NDEBUG
    EXPECT_FALSE(REDAWorkerFactory_getOrderCheck(factory_));  // release builds: off unless asked
#else
    EXPECT_TRUE(REDAWorkerFactory_getOrderCheck(factory_));  // debug builds: on by default
#endif
    REDAWorkerFactory_setOrderCheck(factory_, DDS_BOOLEAN_FALSE);
    REDAWorker *w = REDAWorkerPerThread_getWorker(registry_);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, high_));
    // The same descending order that the previous test counts as a violation; with the check off
    // the count must stay 0.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(w, nullptr, low_));
    REDAWorker_leaveExclusiveArea(w, nullptr, low_);
    REDAWorker_leaveExclusiveArea(w, nullptr, high_);
    EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(factory_), 0);
}

TEST_F(WorkerTest, ContendingThreadsSerializeTheirUpdates)
{
    constexpr int kThreads = 4;
    constexpr int kIterations = 20000;
    long long counter = 0;  // guarded by the EAs only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            REDAWorker *w = REDAWorkerPerThread_getWorker(registry_);
            for (int i = 0; i < kIterations; ++i) {
                REDAWorker_enterExclusiveArea(w, nullptr, low_);
                REDAWorker_enterExclusiveArea(w, nullptr, high_);
                REDAWorker_enterExclusiveArea(w, nullptr, low_);  // nested re-entry on the way
                // Read and write are separate steps on a plain variable, so overlapping threads
                // would lose increments and the total would fall short of 4 * 20000 = 80000.
                long long v = counter;
                counter = v + 1;
                // Undoes only the nested entry; low_ stays held until the last leave, so the areas
                // are released in reverse order of entry.
                REDAWorker_leaveExclusiveArea(w, nullptr, low_);
                REDAWorker_leaveExclusiveArea(w, nullptr, high_);
                REDAWorker_leaveExclusiveArea(w, nullptr, low_);
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kIterations);
    EXPECT_EQ(REDAWorkerFactory_getOrderViolationCount(factory_), 0);
}

TEST_F(WorkerTest, WorkersArePerThreadAndNamedFromPrefixAndThreadId)
{
    REDAWorker *mine = REDAWorkerPerThread_createNamedWorker(registry_, "rRsAdmin");
    ASSERT_NE(mine, nullptr);
    // The lookup returns the worker already created for this thread, keeping its name, instead of
    // making another.
    EXPECT_EQ(REDAWorkerPerThread_getWorker(registry_), mine);
    char expected[64];
    snprintf(expected, sizeof expected, "rRsAdmin_%#llx",
             static_cast<unsigned long long>(QELOsapiThread_getCurrentThreadID()));
    EXPECT_STREQ(REDAWorker_getName(mine), expected);
    REDAWorker *theirs = nullptr;
    // Joined at once, so the pointer is written before it is read. It is only compared afterwards,
    // never dereferenced.
    std::thread([&] { theirs = REDAWorkerPerThread_getWorker(registry_); }).join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    // a second registry gives the same thread a different worker
    REDAWorkerPerThread *other = REDAWorkerPerThread_new(factory_);
    REDAWorker *otherWorker = REDAWorkerPerThread_getWorker(other);
    EXPECT_NE(otherWorker, mine);
    REDAWorkerPerThread_delete(other);
    EXPECT_EQ(REDAWorkerPerThread_getWorker(registry_), mine);
    // From here mine is no longer used. The replacement is recognised by its default name prefix,
    // since a new worker could reuse the old address.
    REDAWorkerPerThread_deleteWorker(registry_);
    REDAWorker *fresh = REDAWorkerPerThread_getWorker(registry_);
    ASSERT_NE(fresh, nullptr);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(REDAWorker_getName(fresh)).rfind("worker_0x", 0), 0u);
}

TEST_F(WorkerTest, ThreadEndingAfterItsRegistryWasDeletedIsSafe)
{
    REDAWorkerPerThread *temp = REDAWorkerPerThread_new(factory_);
    std::atomic<bool> go{false};
    std::atomic<bool> has_worker{false};
    std::thread t([&] {
        REDAWorkerPerThread_getWorker(temp);
        has_worker = true;
        while (!go) QELOsapiThread_sleepMs(1);
    });
    // The registry is deleted only once the thread holds its worker (not after a guessed delay).
    while (!has_worker) QELOsapiThread_sleepMs(1);
    REDAWorkerPerThread_delete(temp);
    // Set only after the deletion, so the thread is certain to exit when the registry is already
    // gone.
    go = true;
    t.join();  // the thread's exit must not touch the deleted registry
    SUCCEED();
}

TEST_F(WorkerTest, LogCategoryOfAWorkerSelectsExtraMessages)
{
    REDAWorker *w = REDAWorkerPerThread_getWorker(registry_);
    EXPECT_FALSE(REDAWorker_isLogCategoryActive(w));
    REDAWorker_setLogCategoryMask(w, 0x4);
    EXPECT_FALSE(REDAWorker_isLogCategoryActive(w));  // no category active yet
    // The worker's mask and the global mask must share a bit: 0x4 & 0x6 is 0x4, so active, while
    // 0x4 & 0x1 below is 0.
    QELLog_setCategoryMask(0x6);
    EXPECT_TRUE(REDAWorker_isLogCategoryActive(w));
    QELLog_setCategoryMask(0x1);
    EXPECT_FALSE(REDAWorker_isLogCategoryActive(w));
    // This mask is not tied to the fixture's factory, so it is cleared here rather than left set
    // for later tests.
    QELLog_setCategoryMask(0);
    EXPECT_FALSE(REDAWorker_isLogCategoryActive(nullptr));
}

// Needs no fixture, as each call gets a null where its object belongs and must return its failure
// value: false, null or -1.
TEST(WorkerBadInput, NullArgumentsFailWithALogLine)
{
    LogCapture capture;
    EXPECT_FALSE(REDAWorker_enterExclusiveArea(nullptr, nullptr, nullptr));
    EXPECT_EQ(REDAWorkerPerThread_getWorker(nullptr), nullptr);
    EXPECT_EQ(REDAWorkerFactory_createExclusiveAreaEx(nullptr, 1, "x"), nullptr);
    EXPECT_EQ(REDAExclusiveArea_getLevel(nullptr), -1);
    EXPECT_TRUE(capture.contains("bad parameter"));
}

}  // namespace
