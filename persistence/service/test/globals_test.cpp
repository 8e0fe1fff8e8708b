// The library's global mutex.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "persistence/service/globals.h"

namespace {

class GlobalMutex : public ::testing::Test {
protected:
    void TearDown() override { PERSISTENCE_finalizeGlobals(); }
};

TEST_F(GlobalMutex, LockCreatesTheMutexAndIsRecursive)
{
    PERSISTENCE_finalizeGlobals();
    ASSERT_TRUE(PERSISTENCE_globalLock());
    ASSERT_TRUE(PERSISTENCE_globalLock());
    EXPECT_TRUE(PERSISTENCE_globalUnlock());
    EXPECT_TRUE(PERSISTENCE_globalUnlock());
}

TEST_F(GlobalMutex, FinalizeDeletesItAndALaterLockCreatesANewOne)
{
    ASSERT_NE(PERSISTENCE_getGlobalMutex(), nullptr);
    PERSISTENCE_finalizeGlobals();
    {
        LogCapture log;
        EXPECT_FALSE(PERSISTENCE_globalUnlock());  // nothing to give
        EXPECT_TRUE(log.contains("getting service mutex"));
    }
    ASSERT_TRUE(PERSISTENCE_globalLock());
    EXPECT_NE(PERSISTENCE_getGlobalMutex(), nullptr);
    EXPECT_TRUE(PERSISTENCE_globalUnlock());
    PERSISTENCE_finalizeGlobals();
    PERSISTENCE_finalizeGlobals();  // nothing left: harmless
}

TEST_F(GlobalMutex, ConcurrentFirstUsersShareOneMutex)
{
    PERSISTENCE_finalizeGlobals();
    std::vector<QELOsapiSemaphore *> seen(8, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = PERSISTENCE_getGlobalMutex();
        });
    }
    go.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (QELOsapiSemaphore *m : seen) {
        EXPECT_EQ(m, seen[0]);
    }
}

TEST_F(GlobalMutex, ExcludesAnotherThreadWhileHeld)
{
    ASSERT_TRUE(PERSISTENCE_globalLock());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        ASSERT_TRUE(PERSISTENCE_globalLock());
        entered.store(true);
        PERSISTENCE_globalUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    EXPECT_TRUE(PERSISTENCE_globalUnlock());
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
