#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/core/event.h"
#include "vesk/core/log.h"
#include "vesk/core/thread.h"
#include "testsupport/testsupport.h"

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<int> fired;
    std::vector<QELNtpTime> firedAt;  // the generator's "now" of each run
    std::atomic<int> running{0};
    std::atomic<int> afterRemoval{0};
    std::atomic<bool> removed{false};
    int reschedules = 0;
};

DDS_Boolean recordEvent(const QELEventListener *listener, QELNtpTime *newTime, QELNtpTime *, const QELNtpTime *now,
                        const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long size)
{
    auto *r = static_cast<Recorder *>(listener->listenerData);
    int id = 0;
    if (size >= static_cast<DDS_Long>(sizeof id)) memcpy(&id, storage, sizeof id);
    r->running++;
    if (r->removed) r->afterRemoval++;
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->fired.push_back(id);
        r->firedAt.push_back(*now);
    }
    QELOsapiThread_sleepMs(id < 0 ? 5 : 0);
    r->running--;
    if (r->reschedules > 0) {
        r->reschedules--;
        QELNtpTime delay;
        QELNtpTime_packFromMillisec(&delay, 0, 1);
        QELNtpTime_add(newTime, now, &delay);
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

// Holds the generator's thread in its callback until released, so that events posted meanwhile are
// ordered by the queue alone, however long the posting takes.
struct Gate {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

DDS_Boolean holdGate(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                     const QELNtpTime *, const QELNtpTime *, const void *, DDS_Long)
{
    auto *g = static_cast<Gate *>(listener->listenerData);
    g->entered = true;
    while (!g->release) QELOsapiThread_sleepMs(1);
    return DDS_BOOLEAN_FALSE;
}

struct GeneratorHooks {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
};

class EventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock_ = QELMonotonicClock_new();
        timer_ = QELEventSmartTimer_new();
        QELEventGeneratorListener gl{};
        gl.onStart = [](const QELEventGeneratorListener *, void *d) { static_cast<GeneratorHooks *>(d)->started++; };
        gl.onStartData = &hooks_;
        gl.onStop = [](const QELEventGeneratorListener *, void *d) { static_cast<GeneratorHooks *>(d)->stopped++; };
        gl.onStopData = &hooks_;
        gen_ = QELEventActiveGenerator_new("rTestEvt", nullptr, clock_, timer_, &gl, nullptr, nullptr);
        ASSERT_NE(gen_, nullptr);
        listener_.onEvent = recordEvent;
        listener_.listenerData = &rec_;
    }
    void TearDown() override
    {
        gate_.release = true;  // a test that stopped early may have left the generator's thread in it
        QELEventActiveGenerator_delete(gen_);
        QELEventSmartTimer_delete(timer_);
        QELMonotonicClock_delete(clock_);
    }
    QELNtpTime in(int ms)
    {
        QELNtpTime now, d, t;
        QELClock_getTime(clock_, &now);
        QELNtpTime_packFromMillisec(&d, 0, ms);
        QELNtpTime_add(&t, &now, &d);
        return t;
    }
    bool post(int id, int ms, const QELEventListener *l = nullptr) { return post_at(id, in(ms), l); }
    bool post_at(int id, QELNtpTime t, const QELEventListener *l = nullptr)
    {
        unsigned char storage[16] = {};
        memcpy(storage, &id, sizeof id);
        return QELEventActiveGenerator_postEvent(gen_, &t, nullptr, l ? l : &listener_, storage, sizeof storage,
                                                 nullptr);
    }
    std::vector<int> fired()
    {
        std::lock_guard<std::mutex> lock(rec_.mutex);
        return rec_.fired;
    }
    // The deadline only ends a hang: the generator's thread can be slow to get a core on a busy machine.
    bool waitFor(size_t count) { return testsupport::wait_until([&] { return fired().size() >= count; }); }
    QELClock *clock_ = nullptr;
    QELEventSmartTimer *timer_ = nullptr;
    QELEventActiveGenerator *gen_ = nullptr;
    GeneratorHooks hooks_;
    Recorder rec_;
    QELEventListener listener_{};
    Gate gate_;  // outlives the generator's thread
    QELEventListener gateListener_{holdGate, &gate_};
};

TEST_F(EventTest, EventsFireInTimeOrderNotPostingOrder)
{
    ASSERT_TRUE(post(0, 0, &gateListener_));
    ASSERT_TRUE(testsupport::wait_until([&] { return gate_.entered.load(); }));
    // Due times from one base: a pause between two posts does not change their order.
    const QELNtpTime base = in(0);
    auto at = [&](int ms) {
        QELNtpTime d, t;
        QELNtpTime_packFromMillisec(&d, 0, ms);
        QELNtpTime_add(&t, &base, &d);
        return t;
    };
    ASSERT_TRUE(post_at(3, at(60)));
    ASSERT_TRUE(post_at(1, at(20)));
    ASSERT_TRUE(post_at(2, at(40)));
    ASSERT_TRUE(post_at(4, at(40)));  // same due time as 2: posting order
    gate_.release = true;
    ASSERT_TRUE(waitFor(4));
    EXPECT_EQ(fired(), (std::vector<int>{1, 2, 4, 3}));
    EXPECT_EQ(hooks_.started.load(), 1);
}

TEST_F(EventTest, EventDoesNotFireBeforeItsTime)
{
    QELNtpTime before;
    QELClock_getTime(clock_, &before);
    ASSERT_TRUE(post(1, 50));
    ASSERT_TRUE(waitFor(1));
    QELNtpTime after, elapsed;
    QELClock_getTime(clock_, &after);
    QELNtpTime_subtract(&elapsed, &after, &before);
    EXPECT_GE(QELNtpTime_unpackToMillisec(&elapsed), 49);
}

TEST_F(EventTest, LaterPostWithSameListenerAndStorageReplacesThePendingOne)
{
    ASSERT_TRUE(post(7, 10000));
    ASSERT_TRUE(post(7, 10000));
    ASSERT_TRUE(post(8, 10000));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2);
    // the replacement takes the new time
    ASSERT_TRUE(post(7, 10));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2);
    ASSERT_TRUE(waitFor(1));
    QELOsapiThread_sleepMs(30);
    EXPECT_EQ(fired(), (std::vector<int>{7}));
    // a different listener with the same storage is a different event
    Recorder other;
    QELEventListener otherListener{recordEvent, &other};
    ASSERT_TRUE(post(8, 10000, &otherListener));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2);
    QELEventActiveGenerator_cancelEvents(gen_, &otherListener, nullptr, 0);
}

// Thousands of pending events, as a service with a periodic event per route holds them: a post,
// a cancel and a reschedule find the one event they are about among them.
TEST_F(EventTest, AnEventAmongThousandsIsReplacedCancelledAndFiredOnce)
{
    constexpr int kPending = 5000;
    Recorder other;
    QELEventListener otherListener{recordEvent, &other};
    for (int id = 1; id <= kPending; ++id) {
        ASSERT_TRUE(post(id, 60000));
        ASSERT_TRUE(post(id, 60000, &otherListener));
    }
    ASSERT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2 * kPending);

    // A repost replaces the pending event of that identity only, and takes its new time.
    const QELNtpTime due = in(30);
    ASSERT_TRUE(post_at(2500, due));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2 * kPending);
    // Cancelling with a storage removes that event alone; a listener's cancel all of its own.
    unsigned char storage[16] = {};
    const int cancelled = 4000;
    memcpy(storage, &cancelled, sizeof cancelled);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener_, storage, sizeof storage), 1);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener_, storage, sizeof storage), 0);
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 2 * kPending - 1);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &otherListener, nullptr, 0), kPending);
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), kPending - 1);

    // The replaced event fires once, not before its time: a sentinel due after it has fired too,
    // and events fire in due-time order.
    const QELNtpTime sentinelDue = in(40);
    ASSERT_TRUE(post_at(-2, sentinelDue));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(fired(), (std::vector<int>{2500, -2}));
    {
        std::lock_guard<std::mutex> lock(rec_.mutex);
        EXPECT_GE(QELNtpTime_compare(&rec_.firedAt[0], &due), 0);
    }
    EXPECT_TRUE(other.fired.empty());
    // The one that fired and the cancelled one are gone; posting them again adds one event each.
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), kPending - 2);
    ASSERT_TRUE(post(2500, 60000));
    ASSERT_TRUE(post(4000, 60000));
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), kPending);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener_, nullptr, 0), kPending);
}

// The identity is the listener and the first 16 storage bytes; shorter storages are compared
// whole, so their sizes must be equal too.
TEST_F(EventTest, IdentityIsTheListenerAndTheFirstSixteenStorageBytes)
{
    struct Case {
        DDS_Long firstSize;
        DDS_Long secondSize;
        bool sameEvent;
    } cases[] = {
        {16, 16, true},  {20, 32, true},  {16, 64, true}, {4, 4, true},   {0, 0, true},
        {4, 8, false},   {4, 16, false},  {0, 4, false},  {15, 16, false},
    };
    unsigned char storage[QEL_EVENT_STORAGE_MAX_SIZE];
    for (size_t i = 0; i < QEL_EVENT_STORAGE_MAX_SIZE; ++i) {
        storage[i] = static_cast<unsigned char>(i + 1);
    }
    const QELNtpTime later = in(60000);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.firstSize) + " and " + std::to_string(c.secondSize) + " bytes");
        ASSERT_TRUE(QELEventActiveGenerator_postEvent(gen_, &later, nullptr, &listener_, storage, c.firstSize, nullptr));
        ASSERT_TRUE(QELEventActiveGenerator_postEvent(gen_, &later, nullptr, &listener_, storage, c.secondSize, nullptr));
        EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), c.sameEvent ? 1 : 2);
        // A cancel with the first storage removes that event (and the second when it is the same).
        EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener_, storage, c.firstSize), 1);
        EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 0 + (c.sameEvent ? 0 : 1));
        QELEventActiveGenerator_cancelEvents(gen_, &listener_, nullptr, 0);
    }
}

// Periodic events: each of a thousand reschedules itself a few times, the others keep running
// meanwhile; afterwards none is pending, and each can be posted again as one new event.
struct Periodic {
    std::mutex mutex;
    std::vector<int> runs;  // per id
    int times = 0;          // runs of each id
    std::atomic<int> total{0};
    // A repost made from the callback of this id (its first run): it wins over the reschedule.
    int repostedId = -1;
    QELEventActiveGenerator *generator = nullptr;
    QELNtpTime repostAt{};
};

DDS_Boolean periodicEvent(const QELEventListener *listener, QELNtpTime *newTime, QELNtpTime *, const QELNtpTime *now,
                          const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long)
{
    auto *p = static_cast<Periodic *>(listener->listenerData);
    int id = 0;
    memcpy(&id, storage, sizeof id);
    int run = 0;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        run = ++p->runs[static_cast<size_t>(id)];
    }
    p->total++;
    if (id == p->repostedId && run == 1) {
        EXPECT_TRUE(QELEventActiveGenerator_postEvent(p->generator, &p->repostAt, nullptr, listener, storage, 16, nullptr));
    }
    QELNtpTime delay;
    QELNtpTime_packFromMillisec(&delay, 0, 1);
    QELNtpTime_add(newTime, now, &delay);
    return run < p->times ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

TEST_F(EventTest, RescheduledEventsAmongThousandsRunTheirCountAndLeaveNothingPending)
{
    constexpr int kEvents = 1000;
    Periodic periodic;
    periodic.runs.assign(kEvents, 0);
    periodic.times = 3;
    periodic.generator = gen_;
    periodic.repostedId = 10;
    periodic.repostAt = in(60000);
    QELEventListener listener{periodicEvent, &periodic};
    for (int id = 0; id < kEvents; ++id) {
        ASSERT_TRUE(post(id, 0, &listener));
    }
    // Every id but the reposted one runs its three times; that one ran once and waits for its
    // repost's time, the reschedule of its first run dropped.
    ASSERT_TRUE(testsupport::wait_until([&] { return periodic.total.load() >= (kEvents - 1) * 3 + 1; }));
    ASSERT_TRUE(testsupport::wait_until([&] { return QELEventActiveGenerator_getPendingCount(gen_) == 1; }));
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener, nullptr, 0), 1);
    {
        std::lock_guard<std::mutex> lock(periodic.mutex);
        for (int id = 0; id < kEvents; ++id) {
            EXPECT_EQ(periodic.runs[static_cast<size_t>(id)], id == periodic.repostedId ? 1 : 3) << "id " << id;
        }
    }
    periodic.times = 0;
    for (int id = 0; id < kEvents; ++id) {
        ASSERT_TRUE(post(id, 60000, &listener));
    }
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), kEvents);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener, nullptr, 0), kEvents);
}

TEST_F(EventTest, ListenerReturningTrueIsRunAgainAtItsNewTime)
{
    rec_.reschedules = 3;
    ASSERT_TRUE(post(5, 0));
    ASSERT_TRUE(waitFor(4));
    QELOsapiThread_sleepMs(20);
    EXPECT_EQ(fired().size(), 4u);
}

TEST_F(EventTest, CancelRemovesPendingAndWaitsForARunningCallback)
{
    ASSERT_TRUE(post(-1, 0));  // negative id: the callback sleeps 5 ms
    ASSERT_TRUE(post(2, 5000));
    while (rec_.running.load() == 0 && fired().empty()) QELOsapiThread_sleepMs(1);
    EXPECT_EQ(QELEventActiveGenerator_cancelEvents(gen_, &listener_, nullptr, 0), 1);
    EXPECT_EQ(rec_.running.load(), 0);  // cancel returned only after the running callback
    rec_.removed = true;
    QELOsapiThread_sleepMs(20);
    EXPECT_EQ(rec_.afterRemoval.load(), 0);
    EXPECT_EQ(QELEventActiveGenerator_getPendingCount(gen_), 0);
}

TEST_F(EventTest, NoEventRunsAfterItsOwnerCancelledUnderLoad)
{
    // several posting threads keep the generator busy while the owner cancels
    rec_.reschedules = 1000000;  // the owner's events keep rescheduling themselves
    std::atomic<bool> stop{false};
    Recorder noise;
    QELEventListener noiseListener{recordEvent, &noise};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; !stop && i < 3000; ++i) {
                post(1000 * t + (i % 50), i % 3, &noiseListener);
            }
        });
    }
    for (int id = 1; id <= 5; ++id) {
        ASSERT_TRUE(post(id, 0));
    }
    ASSERT_TRUE(waitFor(6));  // the owner's events run (and reschedule) among the noise
    QELEventActiveGenerator_cancelEvents(gen_, &listener_, nullptr, 0);
    rec_.removed = true;
    QELOsapiThread_sleepMs(30);
    stop = true;
    for (auto &p : posters) p.join();
    QELEventActiveGenerator_cancelEvents(gen_, &noiseListener, nullptr, 0);  // before `noise` goes away
    EXPECT_EQ(rec_.afterRemoval.load(), 0);
    EXPECT_GT(fired().size(), 5u);
}

TEST_F(EventTest, ShutdownRunsStopHookAndRefusesNewPosts)
{
    ASSERT_TRUE(post(1, 5000));
    ASSERT_TRUE(QELEventActiveGenerator_shutdown(gen_));
    EXPECT_TRUE(testsupport::wait_until([&] { return hooks_.stopped.load() > 0; }));
    EXPECT_EQ(hooks_.stopped.load(), 1);
    EXPECT_FALSE(post(2, 0));
    EXPECT_TRUE(fired().empty());
}

TEST_F(EventTest, ShutdownUnderLoadStopsOnceAndRefusesLaterPosts)
{
    rec_.reschedules = 1000000;
    for (int id = 1; id <= 20; ++id) ASSERT_TRUE(post(id, id % 3));
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                if (!post(100 * t + i % 50, 0)) {
                    refused++;
                    QELOsapiThread_sleepMs(1);
                }
            }
        });
    }
    QELOsapiThread_sleepMs(20);
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
    ASSERT_TRUE(QELEventActiveGenerator_shutdown(gen_));
    EXPECT_TRUE(testsupport::wait_until([&] { return hooks_.stopped.load() > 0; }));
    // The posters go on until one of their posts was refused (they may not have had a core since).
    EXPECT_TRUE(testsupport::wait_until([&] { return refused.load() > 0; }));
    stop = true;
    for (auto &p : posters) p.join();
    EXPECT_EQ(hooks_.stopped.load(), 1);
    EXPECT_GT(refused.load(), 0);
    const size_t firedAtStop = fired().size();
    QELOsapiThread_sleepMs(10);
    EXPECT_EQ(fired().size(), firedAtStop);  // nothing runs after the stop
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_ERROR);
}

struct SelfDeleting {
    QELEventActiveGenerator *generator = nullptr;
    std::atomic<int> stopped{0};
};

TEST(EventGeneratorSelfDelete, DeletedFromItsOwnEventFreesItselfWhenItEnds)
{
    SelfDeleting ctx;
    QELEventGeneratorListener gl{};
    gl.onStop = [](const QELEventGeneratorListener *, void *d) { static_cast<SelfDeleting *>(d)->stopped++; };
    gl.onStopData = &ctx;
    QELClock *clock = QELMonotonicClock_new();
    ctx.generator = QELEventActiveGenerator_new("rSelfDel", nullptr, clock, nullptr, &gl, nullptr, nullptr);
    ASSERT_NE(ctx.generator, nullptr);
    QELEventListener listener{[](const QELEventListener *l, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                                 const QELNtpTime *, const QELNtpTime *, const void *, DDS_Long) -> DDS_Boolean {
                                  QELEventActiveGenerator_delete(static_cast<SelfDeleting *>(l->listenerData)->generator);
                                  return DDS_BOOLEAN_TRUE;  // not rescheduled: the generator is shutting down
                              },
                              &ctx};
    QELNtpTime now;
    QELClock_getTime(clock, &now);
    ASSERT_TRUE(QELEventActiveGenerator_postEvent(ctx.generator, &now, nullptr, &listener, nullptr, 0, nullptr));
    EXPECT_TRUE(testsupport::wait_until([&] { return ctx.stopped.load() > 0; }));
    EXPECT_EQ(ctx.stopped.load(), 1);
    QELOsapiThread_sleepMs(10);  // the thread frees the generator after its stop hook
    QELMonotonicClock_delete(clock);
}

TEST_F(EventTest, InfiniteTimeNeverFiresAndBadPostsFail)
{
    QELNtpTime never = QEL_NTP_TIME_MAX;
    int id = 1;
    ASSERT_TRUE(QELEventActiveGenerator_postEvent(gen_, &never, nullptr, &listener_, &id, sizeof id, nullptr));
    unsigned char big[QEL_EVENT_STORAGE_MAX_SIZE + 1] = {};
    QELNtpTime now = in(0);
    EXPECT_FALSE(QELEventActiveGenerator_postEvent(gen_, &now, nullptr, &listener_, big, sizeof big, nullptr));
    EXPECT_FALSE(QELEventActiveGenerator_postEvent(gen_, &now, nullptr, nullptr, &id, sizeof id, nullptr));
    EXPECT_FALSE(QELEventActiveGenerator_postEvent(nullptr, &now, nullptr, &listener_, &id, sizeof id, nullptr));
    QELOsapiThread_sleepMs(20);
    EXPECT_TRUE(fired().empty());
}

}  // namespace
