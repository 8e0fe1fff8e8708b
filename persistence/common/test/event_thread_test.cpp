// The service event thread and the names of the service's threads.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/core/heap.h"
#include "persistence/common/event_thread.h"
#include "persistence/common/thread_name.h"

namespace {

// Tests the event thread with real time and a real generator, and the name composition as a plain
// function. The fixture starts one thread per test and posts events whose listeners write into a
// Recorder; the test body waits until the Recorder shows the expected runs. Listeners and test
// body are on different threads, so they share the results under the Recorder's mutex. To show
// that something does not run, a test posts a later marker event and checks what was recorded by
// the time it arrives.
QELNtpTime milliseconds(DDS_LongLong ms)
{
    QELNtpTime t;
    QELNtpTime_packFromMillisec(&t, 0, ms);
    return t;
}

// What the listeners saw; the listener data of every event points here.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> runs;  // the text each run found in its storage
    std::string threadName;
    int periodicRuns = 0;
    // Set by the test before it posts the periodic event, then read by the listener.
    int periodicLimit = 0;

    void add(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        runs.push_back(text);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return runs;
    }
};

// Storage of the test's events: the text of the event, copied at posting.
struct Storage {
    char text[24];
};

// Returning false ends the event after a single run.
DDS_Boolean recordOnce(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                       const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long storageSize)
{
    auto *recorder = static_cast<Recorder *>(listener->listenerData);
    char name[32];
    {
        // The block ends the lock before add() takes the same mutex, which is not recursive. The
        // name is stored before the run is added, so a test that sees the run also finds the name.
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->threadName = QELOsapiThread_getCurrentThreadName(name, sizeof(name));
    }
    recorder->add(storageSize == sizeof(Storage) ? static_cast<const Storage *>(storage)->text : "<no storage>");
    return DDS_BOOLEAN_FALSE;
}

// Runs again 50 ms after each run until it has run periodicLimit times.
DDS_Boolean recordPeriodically(const QELEventListener *listener, QELNtpTime *newTime, QELNtpTime *newSnooze,
                               const QELNtpTime *now, const QELNtpTime *, const QELNtpTime *, const void *, DDS_Long)
{
    auto *recorder = static_cast<Recorder *>(listener->listenerData);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    ++recorder->periodicRuns;
    // With a limit of 4, runs 1 to 3 return true and run 4 returns false.
    if (recorder->periodicRuns >= recorder->periodicLimit) {
        return DDS_BOOLEAN_FALSE;
    }
    const QELNtpTime period = milliseconds(50);
    // The next due time counts from this run's time, not from the previous due time, so a late run
    // delays the ones after it.
    QELNtpTime_add(newTime, now, &period);
    *newSnooze = QELNtpTime{0, 0};
    return DDS_BOOLEAN_TRUE;
}

// Each test gets a fresh fixture object, so the recorder starts out empty.
class EventThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
        ASSERT_TRUE(PERSISTENCEThreadName_compose(name, sizeof(name), "MyPersistenceService", "Evt"));
        thread_ = PERSISTENCEServiceEventThread_new(name);
        ASSERT_NE(thread_, nullptr);
    }
    // Stops the thread while recorder_ still exists, as members are destroyed only after TearDown.
    // If finalising fails, the assertion returns before the free, so a thread still running keeps
    // its record.
    void TearDown() override
    {
        if (thread_ != nullptr) {
            ASSERT_TRUE(PERSISTENCEServiceEventThread_finalize(thread_));
            QELOsapiHeap_freeStructure(thread_);
        }
    }
    bool post(const QELNtpTime &delay, const QELEventListener &listener, const char *text, const char *label)
    {
        // Holds up to 23 characters and the terminator; snprintf cuts a longer text.
        Storage storage{};
        std::snprintf(storage.text, sizeof(storage.text), "%s", text);
        const QELEventLabel eventLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, label};
        const bool queued = PERSISTENCEServiceEventThread_postEvent(thread_, &delay, &listener, &storage,
                                                                    sizeof(storage), &eventLabel);
        std::memset(&storage, 'x', sizeof(storage));  // the thread works on its own copy
        return queued;
    }

    PERSISTENCEServiceEventThread *thread_ = nullptr;
    Recorder recorder_;
    QELEventListener once_{recordOnce, &recorder_};
};

TEST_F(EventThread, AZeroDelayPostRunsOnTheNamedThreadWithACopyOfItsStorage)
{
    ASSERT_TRUE(post(milliseconds(0), once_, "START", "START"));
    ASSERT_TRUE(testsupport::wait_until([&] { return recorder_.seen().size() == 1; }));
    // post() has overwritten its own storage with 'x' by now or soon after, so reading "START"
    // here relies on the copy made at posting.
    EXPECT_EQ(recorder_.seen(), std::vector<std::string>{"START"});
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    EXPECT_EQ(recorder_.threadName, "rPsMyPersistEvt");
}

// The events are posted in the reverse of their due order, so running them in posting order would
// give "STOP", "START" and fail.
TEST_F(EventThread, EventsRunOneAfterAnotherInDueTimeOrder)
{
    // different storage: neither replaces the other. The second post comes before the first one's
    // due time however long the test thread is kept from running between the two: a second.
    ASSERT_TRUE(post(QELNtpTime{1, 0}, once_, "STOP", "STOP"));
    ASSERT_TRUE(post(milliseconds(0), once_, "START", "START"));
    ASSERT_TRUE(testsupport::wait_until([&] { return recorder_.seen().size() == 2; }));
    EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"START", "STOP"}));
}

TEST_F(EventThread, AListenerReturningTrueRunsAgainUntilItReturnsFalse)
{
    recorder_.periodicLimit = 4;
    const QELEventListener periodic{recordPeriodically, &recorder_};
    const QELNtpTime now = milliseconds(0);
    // An event needs neither storage nor a label; postEvent checks only the record, the delay and
    // the listener.
    ASSERT_TRUE(PERSISTENCEServiceEventThread_postEvent(thread_, &now, &periodic, nullptr, 0, nullptr));
    ASSERT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::mutex> lock(recorder_.mutex);
        return recorder_.periodicRuns == 4;
    }));
    // a marker posted 200 ms later runs after the periodic event would have run again
    ASSERT_TRUE(post(milliseconds(200), once_, "marker", "STOP"));
    // The marker is the only entry expected, because the periodic listener counts its runs without
    // adding a text.
    ASSERT_TRUE(testsupport::wait_until([&] { return recorder_.seen().size() == 1; }));
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    // A fifth run would have been due about 50 ms after the fourth, well before the marker, and
    // would make this count 5.
    EXPECT_EQ(recorder_.periodicRuns, 4);
}

TEST_F(EventThread, InfiniteAndSaturatingDelaysNeverRun)
{
    const QELNtpTime infinite = QEL_NTP_TIME_MAX;
    // 0xFFFFFFFE is 4294967294 s, so a clock reading of 2 s already takes the sum above
    // 0xFFFFFFFF.
    const QELNtpTime beyondRange = {0xFFFFFFFELL, 0};  // now + this passes the 32-bit seconds range
    // This is 2^32 s, one above the largest 32-bit value even before the clock reading is added.
    const QELNtpTime secondsAboveLimit = {0x100000000LL, 0};
    ASSERT_TRUE(post(infinite, once_, "infinite", "START"));
    ASSERT_TRUE(post(beyondRange, once_, "beyond range", "START"));
    ASSERT_TRUE(post(secondsAboveLimit, once_, "above limit", "START"));
    // If one of the sums above wrapped round to a small time, its event would be due before this
    // marker and its text would show up in the list.
    ASSERT_TRUE(post(milliseconds(100), once_, "marker", "STOP"));
    ASSERT_TRUE(testsupport::wait_until([&] { return !recorder_.seen().empty(); }));
    EXPECT_EQ(recorder_.seen(), std::vector<std::string>{"marker"});
}

TEST_F(EventThread, FinalizingTwiceOrNeverInitialisedIsHarmless)
{
    // This event never falls due, so the next line also shows that finalising does not wait for
    // queued events.
    ASSERT_TRUE(post(QEL_NTP_TIME_MAX, once_, "pending", "START"));
    EXPECT_TRUE(PERSISTENCEServiceEventThread_finalize(thread_));
    EXPECT_EQ(thread_->magic, PERSISTENCE_SERVICE_EVENT_THREAD_FINALIZED);
    EXPECT_TRUE(PERSISTENCEServiceEventThread_finalize(thread_));
    // a finalised record refuses posts
    EXPECT_FALSE(post(milliseconds(0), once_, "late", "START"));

    // A zeroed record lacks the initialised magic, so finalize returns true without touching its
    // null members.
    PERSISTENCEServiceEventThread never{};
    EXPECT_TRUE(PERSISTENCEServiceEventThread_finalize(&never));
    EXPECT_TRUE(PERSISTENCEServiceEventThread_finalize(nullptr));
    // an embedded record can be initialised again after its finalisation
    ASSERT_TRUE(PERSISTENCEServiceEventThread_initialize(thread_, "rPsAgainEvt"));
    // The thread started by the second initialisation is the one TearDown finalises.
    ASSERT_TRUE(post(milliseconds(0), once_, "again", "START"));
    ASSERT_TRUE(testsupport::wait_until([&] { return recorder_.seen().size() == 1; }));
    EXPECT_EQ(recorder_.seen(), std::vector<std::string>{"again"});
}

// The cases cover both sides of the cut: "MyPersis" gives 3 + 8 + 3 = 14 characters and stays
// whole, while the two-letter suffix "Ws" leaves room for 10, which cuts "VeryLongApplicationName"
// to "VeryLongAp". A null and an empty middle both leave just prefix and suffix.
TEST(ThreadName, KeepsThePrefixAndTheRoleAndCutsTheMiddle)
{
    struct Case {
        const char *middle;
        const char *suffix;
        const char *name;
    };
    const Case cases[] = {
        {"MyPs", "Evt", "rPsMyPsEvt"},
        {"MyPersis", "Evt", "rPsMyPersisEvt"},
        {"MyPersistenceService", "Evt", "rPsMyPersistEvt"},
        {"MyPersistenceService", "Dis", "rPsMyPersistDis"},
        {"VeryLongApplicationName", "Ws", "rPsVeryLongApWs"},
        {"syncMngr", "Evt", "rPssyncMngrEvt"},
        {"admin", "RAC", "rPsadminRAC"},
        {nullptr, "Rcv", "rPsRcv"},
        {"", "Pub", "rPsPub"},
    };
    for (const Case &c : cases) {
        char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
        ASSERT_TRUE(PERSISTENCEThreadName_compose(name, sizeof(name), c.middle, c.suffix));
        EXPECT_STREQ(name, c.name);
        EXPECT_LE(std::strlen(name), static_cast<size_t>(QEL_OSAPI_THREAD_NAME_MAX));
    }
    char small[8];
    // The size is checked against the full 16 bytes, whatever the length of the name to be
    // composed.
    EXPECT_FALSE(PERSISTENCEThreadName_compose(small, sizeof(small), "MyPs", "Evt"));
    char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
    // The suffix has 17 characters, and 3 + 17 = 20 exceeds 15 even with no middle part.
    EXPECT_FALSE(PERSISTENCEThreadName_compose(name, sizeof(name), "MyPs", "ASuffixFarTooLong"));
    EXPECT_FALSE(PERSISTENCEThreadName_compose(name, sizeof(name), "MyPs", nullptr));
}

}  // namespace
