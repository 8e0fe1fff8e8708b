// Service event threads: set-up, posting, replacement of pending events, finalisation.
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "vozuvi/common/event_thread.h"

namespace {

// Names of the process's threads, from /proc.
std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    DIR *dir = opendir("/proc/self/task");
    // An unreadable directory yields an empty list, which thread_exists reports as the thread
    // being absent.
    if (dir == nullptr) {
        return names;
    }
    while (dirent *entry = readdir(dir)) {
        // Skips the entries for the directory itself and its parent.
        if (entry->d_name[0] == '.') {
            continue;
        }
        // Linux keeps at most 15 characters of a thread name here, so names to be looked up must
        // be no longer. A thread that ends before its file is read adds an empty name.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool thread_exists(const std::string &name)
{
    for (const std::string &n : thread_names()) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// Filled in by the event thread and read by the test. The string is not atomic, so the test must
// take the semaphore before reading it.
struct Counter {
    std::atomic<int> runs{0};
    std::atomic<long long> lastValue{-1};
    std::string workerName;
    VOZUVIConcurrency *concurrency = nullptr;
    QELOsapiSemaphore *done = nullptr;
};

DDS_Boolean count_event(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                        const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long storageSize)
{
    auto *counter = static_cast<Counter *>(listener->listenerData);
    long long value = 0;
    // Storage that is too short is reported as 0, which differs from the initial -1 that means no
    // event has run.
    if (storageSize >= (DDS_Long)sizeof(value)) {
        std::memcpy(&value, storage, sizeof(value));
    }
    counter->lastValue = value;
    if (counter->concurrency != nullptr) {
        REDAWorker *worker = VOZUVIConcurrency_getWorker(counter->concurrency);
        counter->workerName = worker != nullptr ? REDAWorker_getName(worker) : "";
    }
    ++counter->runs;
    if (counter->done != nullptr) {
        // Given last, so that a test which has taken the semaphore sees the value, worker name and
        // run count of this event.
        QELOsapiSemaphore_give(counter->done);
    }
    return DDS_BOOLEAN_FALSE;
}

class EventThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(concurrency_ = VOZUVIConcurrency_new(), nullptr);
        clock_ = QELMonotonicClock_new();
        ASSERT_NE(clock_, nullptr);
        counter_.concurrency = concurrency_;
        // A counting semaphore keeps one signal per event; a binary one could merge two events
        // that run before the test takes the first.
        counter_.done = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_COUNTING, nullptr);
        listener_.onEvent = count_event;
        listener_.listenerData = &counter_;
    }
    // The event thread uses all three objects, so each test deletes or finalizes its thread before
    // returning.
    void TearDown() override
    {
        QELOsapiSemaphore_delete(counter_.done);
        QELMonotonicClock_delete(clock_);
        VOZUVIConcurrency_delete(concurrency_);
    }
    // Builds a 16-byte event payload with the value at the start, where count_event reads it, and
    // the tag in the last byte. Two payloads can thus carry the same value and still differ.
    static void storage(unsigned char out[16], long long value, unsigned char tag = 0)
    {
        std::memset(out, 0, 16);
        std::memcpy(out, &value, sizeof(value));
        out[15] = tag;
    }

    VOZUVIConcurrency *concurrency_ = nullptr;
    QELClock *clock_ = nullptr;
    Counter counter_;
    QELEventListener listener_{};
};

TEST_F(EventThreadTest, InitializeWithoutClockFailsAndLeavesTheThreadFinalized)
{
    engine_test::LogCapture log;
    // Zeroed because initialize reads the state before it sets it.
    VOZUVIServiceEventThread thread{};
    EXPECT_FALSE(VOZUVIServiceEventThread_initialize(&thread, concurrency_, nullptr, "rTstNoClk"));
    EXPECT_TRUE(log.contains("!create clock")) << log.dump();
    EXPECT_EQ(thread.state, VOZUVI_SERVICE_EVENT_THREAD_FINALIZED);
    EXPECT_EQ(thread.generator, nullptr);
    // The same failure through new must free the structure and return null.
    EXPECT_EQ(VOZUVIServiceEventThread_new(concurrency_, nullptr, "rTstNoClk"), nullptr);
    EXPECT_TRUE(log.contains("!init service event thread"));
}

TEST_F(EventThreadTest, ZeroDelayPostRunsAtOnceOnTheThreadWithItsWorker)
{
    VOZUVIServiceEventThread *thread = VOZUVIServiceEventThread_new(concurrency_, clock_, "rTstEvt");
    ASSERT_NE(thread, nullptr);
    unsigned char bytes[16];
    storage(bytes, 7);
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(thread, &zero, &listener_, bytes));
    ASSERT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 2000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(counter_.runs.load(), 1);
    EXPECT_EQ(counter_.lastValue.load(), 7);
    // Only the prefix and the start of the hex thread id are compared, as the id itself varies. A
    // match at position 0 shows that the event ran with the worker made by the start callback.
    EXPECT_EQ(counter_.workerName.rfind("rTstEvt_0x", 0), 0u) << counter_.workerName;
    VOZUVIServiceEventThread_delete(thread);
}

TEST_F(EventThreadTest, LaterPostWithTheSameIdentityReplacesThePendingEvent)
{
    VOZUVIServiceEventThread *thread = VOZUVIServiceEventThread_new(concurrency_, clock_, "rTstRepl");
    ASSERT_NE(thread, nullptr);
    QELNtpTime delay;
    // The 300 ms leave time to post all three events and check the pending count before the first
    // one is due.
    QELNtpTime_packFromMillisec(&delay, 0, 300);
    unsigned char first[16], again[16], other[16];
    storage(first, 1);
    storage(again, 1);
    storage(other, 1, 9);  // differs in the 16th byte: a different event
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(thread, &delay, &listener_, first));
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(thread, &delay, &listener_, again));
    // Both posts have the same listener and the same 16 bytes, so the second replaces the first
    // and one event is pending. The tagged payload then brings the count to 2.
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(thread->generator), 1);
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(thread, &delay, &listener_, other));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(thread->generator), 2);
    ASSERT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 2000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    ASSERT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 2000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    // Two events have run, so a third signal would mean that the replaced post had run as well.
    EXPECT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 200), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    EXPECT_EQ(counter_.runs.load(), 2);
    VOZUVIServiceEventThread_delete(thread);
}

TEST_F(EventThreadTest, InfiniteDelayStaysPending)
{
    VOZUVIServiceEventThread *thread = VOZUVIServiceEventThread_new(concurrency_, clock_, "rTstInf");
    ASSERT_NE(thread, nullptr);
    const QELNtpTime infinite = QEL_NTP_TIME_MAX;
    unsigned char bytes[16];
    storage(bytes, 3);
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(thread, &infinite, &listener_, bytes));
    // The timeout shows that the event did not run; the pending count below shows that it was kept
    // and not dropped.
    EXPECT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 100), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(thread->generator), 1);
    // Deleting the thread with an event pending must not run that event, which the final count
    // checks.
    VOZUVIServiceEventThread_delete(thread);
    EXPECT_EQ(counter_.runs.load(), 0);
}

TEST_F(EventThreadTest, FinalizeReturnsOnlyAfterTheThreadHasStopped)
{
    VOZUVIServiceEventThread thread{};
    ASSERT_TRUE(VOZUVIServiceEventThread_initialize(&thread, concurrency_, clock_, "rTstFin"));
    // The repeated call returns true without building a second generator, so one finalize is
    // enough.
    EXPECT_TRUE(VOZUVIServiceEventThread_initialize(&thread, concurrency_, clock_, "rTstFin"));  // already set up
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    unsigned char bytes[16];
    storage(bytes, 5);
    ASSERT_TRUE(VOZUVIServiceEventThread_postEvent(&thread, &zero, &listener_, bytes));
    ASSERT_EQ(QELOsapiSemaphore_takeMs(counter_.done, 2000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    // Proves that the lookup can see this thread, which gives the later absence check its meaning.
    EXPECT_TRUE(thread_exists("rTstFin"));
    // A signal nobody consumed must not let finalize return early.
    QELOsapiSemaphore_give(thread.semaphore);
    ASSERT_TRUE(VOZUVIServiceEventThread_finalize(&thread));
    EXPECT_FALSE(thread_exists("rTstFin"));
    EXPECT_EQ(thread.state, VOZUVI_SERVICE_EVENT_THREAD_FINALIZED);
    EXPECT_EQ(thread.generator, nullptr);
    EXPECT_TRUE(VOZUVIServiceEventThread_finalize(&thread));  // nothing more to do
    // The state is now finalized, so the post is refused before the null generator is used.
    EXPECT_FALSE(VOZUVIServiceEventThread_postEvent(&thread, &zero, &listener_, bytes));
}

}  // namespace
