// Concurrency support: EA levels, worker naming, entry and exit.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/concurrency.h"

namespace {

// Checks the concurrency support from the outside: the numeric order of the exclusive area levels,
// how workers are named and found again, and how areas are entered and left. The first test needs
// no set-up, while the others share a fixture that gives each test a new concurrency object.
// Several tests capture the log and match message text, so rewording those messages breaks them.
// The level constants are compared one by one with fixed numbers, so a changed level fails here.
TEST(ConcurrencyTest, ExportedLevelsFollowTheLockOrder)
{
    const DDS_Long levels[] = {VOZUVIConcurrency_SERVICE_EA_LEVEL,
                               VOZUVIConcurrency_ADMINISTRATION_WSR_EA_LEVEL,
                               VOZUVIConcurrency_MONITORING_EA_LEVEL,
                               VOZUVIConcurrency_MONITORABLE_EA_LEVEL,
                               VOZUVIConcurrency_DISCOVERY_EA_LEVEL,
                               VOZUVIConcurrency_CONNECTION_EA_LEVEL,
                               VOZUVIConcurrency_SESSION_WSR_EA_LEVEL,
                               VOZUVIConcurrency_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL,
                               VOZUVIConcurrency_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL,
                               VOZUVIConcurrency_DDS_FILTER_EVENT_TRACKER_EA_LEVEL,
                               VOZUVIConcurrency_DDS_ADAPTER_EA_LEVEL};
    const DDS_Long expected[] = {10, 11, 12, 13, 14, 20, 30, 130, 131, 132, 133};
    // The index is printed on failure to show which level differs.
    for (size_t i = 0; i < sizeof(levels) / sizeof(levels[0]); ++i) {
        EXPECT_EQ(levels[i], expected[i]) << i;
    }
}

class ConcurrencyFixture : public ::testing::Test {
protected:
    // The fatal assertion in SetUp keeps the test body from running with a null object.
    void SetUp() override { ASSERT_NE(concurrency_ = VOZUVIConcurrency_new(), nullptr); }
    void TearDown() override { VOZUVIConcurrency_delete(concurrency_); }
    VOZUVIConcurrency *concurrency_ = nullptr;
};

TEST_F(ConcurrencyFixture, WorkerIsNamedAfterPrefixAndThreadId)
{
    REDAWorker *worker = VOZUVIConcurrency_createWorker(concurrency_, "rRsSes##");
    ASSERT_NE(worker, nullptr);
    char expected[64];
    // The name is the prefix, an underscore and the thread id in hex: an id of 0x1f gives
    // rRsSes##_0x1f. The hash signs in the prefix are plain text, not part of a format.
    snprintf(expected, sizeof(expected), "rRsSes##_%#llx", (unsigned long long)QELOsapiThread_getCurrentThreadID());
    EXPECT_STREQ(REDAWorker_getName(worker), expected);
    // The registry hands the same worker back to the thread.
    EXPECT_EQ(VOZUVIConcurrency_getWorker(concurrency_), worker);
}

TEST_F(ConcurrencyFixture, WorkerNameThatDoesNotFitIsRefused)
{
    engine_test::LogCapture log;
    // The test expects an overlong prefix to be refused with a null worker and a log entry, not
    // cut short.
    std::string longPrefix(80, 'x');
    EXPECT_EQ(VOZUVIConcurrency_createWorker(concurrency_, longPrefix.c_str()), nullptr);
    EXPECT_TRUE(log.contains("generate worker name")) << log.dump();
}

TEST_F(ConcurrencyFixture, ExclusiveAreaExcludesOtherThreadsAndIsReentrant)
{
    REDAExclusiveArea *ea = VOZUVIConcurrency_createExclusiveArea(concurrency_, VOZUVI_SERVICE_EA_LEVEL, "RS_SERVICE_EA");
    ASSERT_NE(ea, nullptr);
    EXPECT_EQ(REDAExclusiveArea_getLevel(ea), 10);
    // Two entries by one thread need two leaves. The checks below expect the other thread to be
    // kept out after the first leave and let in only after the second.
    ASSERT_TRUE(VOZUVIConcurrency_enterExclusiveArea(concurrency_, ea));
    ASSERT_TRUE(VOZUVIConcurrency_enterExclusiveArea(concurrency_, ea));  // same worker again
    std::atomic<bool> entered{false};
    std::thread other([&] {
        VOZUVIConcurrency_enterExclusiveArea(concurrency_, ea);
        entered = true;
        VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea);
        // Workers are kept per thread, so this thread deletes its own before it ends.
        VOZUVIConcurrency_deleteWorker(concurrency_);
    });
    // The pause gives the other thread time to reach the area; without it the check could pass
    // just because that thread had not run yet.
    QELOsapiThread_sleepMs(50);
    EXPECT_FALSE(entered.load());
    EXPECT_TRUE(VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea));
    QELOsapiThread_sleepMs(20);
    EXPECT_FALSE(entered.load());  // still held once
    EXPECT_TRUE(VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea));
    // The lambda refers to locals of this test, so the join must come before they go out of scope,
    // and it also makes the final check free of timing.
    other.join();
    EXPECT_TRUE(entered.load());
    VOZUVIConcurrency_destroyExclusiveArea(concurrency_, ea);
}

TEST_F(ConcurrencyFixture, LeavingAnAreaNotHeldFailsWithItsText)
{
    REDAExclusiveArea *ea = VOZUVIConcurrency_createExclusiveArea(concurrency_, VOZUVI_CONNECTION_EA_LEVEL, "RS_CONNECTION_EA");
    ASSERT_NE(ea, nullptr);
    engine_test::LogCapture log;
    EXPECT_FALSE(VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea));
    EXPECT_TRUE(log.contains("REDAWorker_leaveExclusiveArea")) << log.dump();
    // The guard's leave function must also report failure when it is given a null first argument.
    EXPECT_FALSE(VOZUVIExclusiveAreaGuard_leave(nullptr, ea));
    VOZUVIConcurrency_destroyExclusiveArea(concurrency_, ea);
}

TEST_F(ConcurrencyFixture, EntryIsTracedOnlyWithTheTraceBit)
{
    REDAExclusiveArea *ea = VOZUVIConcurrency_createExclusiveArea(concurrency_, VOZUVI_MONITORABLE_EA_LEVEL, "RS_MONITORABLE_EA");
    ASSERT_NE(ea, nullptr);
    // The worker is created explicitly to give the trace lines a known prefix. The match stops at
    // the underscore because the thread id that follows differs from run to run.
    VOZUVIConcurrency_createWorker(concurrency_, "rRsTest");
    engine_test::LogCapture log;  // all levels, trace included
    ASSERT_TRUE(VOZUVIConcurrency_enterExclusiveArea(concurrency_, ea));
    ASSERT_TRUE(VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea));
    EXPECT_TRUE(log.contains("[SERVICE|CONCURRENCY] worker rRsTest_")) << log.dump();
    EXPECT_TRUE(log.contains("entering EA level 13"));
    EXPECT_TRUE(log.contains("leaving EA level 13"));
    // As the test expects, this verbosity leaves the entry and exit trace out, although its name
    // says all.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_ALL);
    // Without the clear, the lines from the first entry would still match and fail the last check.
    log.clear();
    ASSERT_TRUE(VOZUVIConcurrency_enterExclusiveArea(concurrency_, ea));
    ASSERT_TRUE(VOZUVIConcurrency_leaveExclusiveArea(concurrency_, ea));
    EXPECT_FALSE(log.contains("CONCURRENCY"));
    VOZUVIConcurrency_destroyExclusiveArea(concurrency_, ea);
}

}  // namespace
