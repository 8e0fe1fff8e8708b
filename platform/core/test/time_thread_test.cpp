/*
 * Covers time arithmetic and conversion, clocks, semaphores, threads, thread storage, the global
 * lock and the monitored heap. The time tests are pure calculation with exact results, while the
 * thread tests lead each interleaving with atomic flags or semaphores and use short sleeps and
 * time-outs as bounds. An object shared with a thread has to outlive it, which decides the order
 * of release, join and delete in these tests. Heap figures are counted per type name while
 * monitoring is on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "log_capture.h"
#include "vesk/core/clock.h"
#include "vesk/core/heap.h"
#include "vesk/core/thread.h"
#include "testsupport/testsupport.h"

namespace {

TEST(NtpTime, AdditionSaturatesAtTheLargestTime)
{
    const QELNtpTime max = QEL_NTP_TIME_MAX;
    // The fraction counts units of 1/2^32 second, so the first row adds 1.5 and 2.5 to get 4. A
    // sum that reaches 0xFFFFFFFF seconds is stored with a full fraction: 0xFFFFFFF0 + 0x20 is
    // beyond it and saturates. An infinite second operand comes back as it is, fraction included.
    const struct {
        QELNtpTime a;
        QELNtpTime b;
        QELNtpTime expected;
    } cases[] = {
        {{1, 0x80000000u}, {2, 0x80000000u}, {4, 0}},                            // carry from the fraction
        {{10, 5}, {0, 0}, {10, 5}},                                              // zero delay
        {{10, 5}, {0xFFFFFFFFLL, 0}, {0xFFFFFFFFLL, 0}},                         // infinite delay unchanged
        {{10, 5}, {0x1FFFFFFFFLL, 7}, {0x1FFFFFFFFLL, 7}},                       // beyond infinite: unchanged
        {{0xFFFFFFFFLL, 0}, {1, 0}, {0xFFFFFFFFLL, 0xFFFFFFFFu}},               // infinite now
        {{0xFFFFFFF0LL, 0}, {0x20, 0}, {0xFFFFFFFFLL, 0xFFFFFFFFu}},            // sum beyond the range
        {{-0xFFFFFFF0LL, 0}, {-0x20, 0}, {-0xFFFFFFFFLL, 0xFFFFFFFFu}},         // negative saturation
        {{0xFFFFFFFELL, 0xFFFFFFFFu}, {0, 1}, {0xFFFFFFFFLL, 0xFFFFFFFFu}},     // carry into infinite
    };
    for (const auto &c : cases) {
        QELNtpTime r;
        QELNtpTime_add(&r, &c.a, &c.b);
        EXPECT_EQ(r.sec, c.expected.sec) << c.a.sec << " + " << c.b.sec;
        EXPECT_EQ(r.frac, c.expected.frac) << c.a.sec << " + " << c.b.sec;
    }
    EXPECT_TRUE(QELNtpTime_isInfinite(&max));
    // Even a full fraction does not make a time infinite while its seconds are one short.
    QELNtpTime almost = {0xFFFFFFFELL, 0xFFFFFFFFu};
    EXPECT_FALSE(QELNtpTime_isInfinite(&almost));
}

TEST(NtpTime, ConversionsFollowTheFixedFormulas)
{
    QELNtpTime t;
    QELNtpTime_packFromMillisec(&t, 1, 500);
    EXPECT_EQ(t.sec, 1);
    EXPECT_EQ(t.frac, 0x80000000u);
    // The divisor 4295 is 2^32 / 1000000 rounded up, so half a second gives 499996 microseconds,
    // not 500000. The expected value keeps that rounding, while the millisecond conversion below
    // gives exactly 1500.
    EXPECT_EQ(QELNtpTime_unpackToMicrosec(&t), 1000000 + 0x80000000u / 4295);
    EXPECT_EQ(QELNtpTime_unpackToMillisec(&t), 1500);
    // One fraction unit is about 0.23 ns, finer than a nanosecond, so the round trip can return
    // the same number, provided that the rounding is right at both ends of the range.
    for (DDS_UnsignedLong ns : {0u, 1u, 999u, 500000000u, 999999999u}) {
        QELNtpTime x;
        QELNtpTime_packFromNanosec(&x, 0, ns);
        EXPECT_EQ(QELNtpTime_fracToNanosec(x.frac), ns) << ns;
    }
    DDS_Duration_t inf = DDS_DURATION_INFINITE, back;
    QELNtpTime n;
    DDS_Duration_to_ntp_time(&inf, &n);
    EXPECT_TRUE(QELNtpTime_isInfinite(&n));
    DDS_Duration_from_ntp_time(&back, &n);
    EXPECT_TRUE(DDS_Duration_is_infinite(&back));
    // A quarter of a second is exactly 0x40000000 fraction units, so no rounding enters this round
    // trip.
    DDS_Duration_t d = {3, 250000000}, d2;
    DDS_Duration_to_ntp_time(&d, &n);
    DDS_Duration_from_ntp_time(&d2, &n);
    EXPECT_EQ(d2.sec, 3);
    EXPECT_EQ(d2.nanosec, 250000000u);
    DDS_Time_t tm = {2, 5};
    EXPECT_EQ(DDS_Time_to_nanosecs(&tm), 2000000005LL);
    // The 5 ns are dropped, not rounded up.
    EXPECT_EQ(DDS_Time_to_millisecs(&tm), 2000);
    // The LL suffixes make the product 64 bits wide; it would overflow a 32-bit int.
    EXPECT_EQ(DDS_Time_to_nanosecs(&DDS_TIME_MAX), 0x7fffffffLL * 1000000000LL + 999999999LL);
}

TEST(Clocks, MonotonicAndSystemClocksAdvance)
{
    ASSERT_TRUE(QELMonotonicClock_isSupported());
    QELClock *mono = QELMonotonicClock_new();
    QELClock *sys = QELSystemClock_new();
    QELNtpTime a, b, s;
    // Reads through the clock's own function pointer, and the later read goes through the wrapper,
    // so both ways in are covered.
    ASSERT_TRUE(mono->getTime(mono, &a));
    QELOsapiThread_sleepMs(5);
    ASSERT_TRUE(QELClock_getTime(mono, &b));
    // Strictly less is a fair demand only because of the sleep between the two reads.
    EXPECT_LT(QELNtpTime_compare(&a, &b), 0);
    ASSERT_TRUE(sys->getTime(sys, &s));
    EXPECT_GT(s.sec, 1600000000);  // a plausible wall time
    QELMonotonicClock_delete(mono);
    QELSystemClock_delete(sys);
    LogCapture capture;
    EXPECT_FALSE(QELClock_getTime(nullptr, &a));
}

TEST(Semaphores, BinaryMutexAndCountingKinds)
{
    QELOsapiSemaphore *bin = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    ASSERT_NE(bin, nullptr);
    // A zero time-out makes a take poll: it reports at once whether the semaphore was free.
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    // Created without properties, a binary semaphore starts empty.
    EXPECT_EQ(QELOsapiSemaphore_take(bin, &zero), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    EXPECT_TRUE(QELOsapiSemaphore_give(bin));
    EXPECT_TRUE(QELOsapiSemaphore_give(bin));  // stays at one
    EXPECT_EQ(QELOsapiSemaphore_take(bin, &zero), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(QELOsapiSemaphore_take(bin, &zero), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    // A timed take returns as soon as another thread gives (the time-out is only a bound).
    QELNtpTime timeout;
    QELNtpTime_packFromMillisec(&timeout, 10, 0);
    std::thread giver([&] {
        QELOsapiThread_sleepMs(10);
        QELOsapiSemaphore_give(bin);
    });
    EXPECT_EQ(QELOsapiSemaphore_take(bin, &timeout), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    // The lambda refers to bin, so the thread must have ended before the semaphore is deleted
    // below.
    giver.join();
    // The take above used up the single give, so this one has to time out.
    EXPECT_EQ(QELOsapiSemaphore_takeMs(bin, 20), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    QELOsapiSemaphore_delete(bin);

    QELOsapiSemaphore *mutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    EXPECT_EQ(QELOsapiSemaphore_take(mutex, nullptr), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(QELOsapiSemaphore_take(mutex, nullptr), QEL_OSAPI_SEMAPHORE_STATUS_OK);  // recursive
    std::atomic<int> otherStatus{-1};
    std::thread([&] {
        // Polls, because this thread holds the mutex until after the join; waiting without a bound
        // would hang both threads.
        otherStatus = QELOsapiSemaphore_take(mutex, &zero);
        LogCapture capture;
        EXPECT_FALSE(QELOsapiSemaphore_give(mutex));  // not the owner
    }).join();
    EXPECT_EQ(otherStatus.load(), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    // Two takes need two gives before another thread can get the mutex.
    EXPECT_TRUE(QELOsapiSemaphore_give(mutex));
    EXPECT_TRUE(QELOsapiSemaphore_give(mutex));
    // Take and give stay in one thread, since only the owner may give the mutex back.
    std::thread([&] { otherStatus = QELOsapiSemaphore_take(mutex, &zero); QELOsapiSemaphore_give(mutex); }).join();
    EXPECT_EQ(otherStatus.load(), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    QELOsapiSemaphore_delete(mutex);

    // The first count of 2 lets two takes through with no give, and the third finds nothing left.
    QELOsapiSemaphoreProperty p = {2, 0};
    QELOsapiSemaphore *counting = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_COUNTING, &p);
    EXPECT_EQ(QELOsapiSemaphore_take(counting, &zero), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(QELOsapiSemaphore_take(counting, &zero), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    EXPECT_EQ(QELOsapiSemaphore_take(counting, &zero), QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT);
    QELOsapiSemaphore_delete(counting);
    LogCapture capture;
    // A binary semaphore never holds more than one, so a first count of two is refused.
    QELOsapiSemaphoreProperty bad = {2, 0};
    EXPECT_EQ(QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, &bad), nullptr);
    EXPECT_EQ(QELOsapiSemaphore_take(nullptr, nullptr), QEL_OSAPI_SEMAPHORE_STATUS_ERROR);
}

// A thread's last act gives the semaphore its joiner takes; the joiner deletes the semaphore as
// soon as the take returns, while the giving thread may still be inside the give. Under the thread
// sanitizer a give that touches the semaphore after its taker can return is reported.
TEST(Semaphores, ATakerMayDeleteTheSemaphoreAsSoonAsItsTakeReturns)
{
    // Each round is one chance to catch the giver still inside its give, so the test repeats with
    // a new semaphore and thread.
    for (int round = 0; round < 200; ++round) {
        QELOsapiSemaphore *finished = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
        ASSERT_NE(finished, nullptr);
        std::thread giver([finished] { QELOsapiSemaphore_give(finished); });
        ASSERT_EQ(QELOsapiSemaphore_take(finished, nullptr), QEL_OSAPI_SEMAPHORE_STATUS_OK);
        // Deleting before the join is the point of the test: joined first, the giver would be
        // finished and nothing could overlap.
        QELOsapiSemaphore_delete(finished);
        giver.join();
    }
}

TEST(Threads, JoinableThreadRunsNamedAndJoinsWithTimeOut)
{
    // Shared by the test and its thread. The thread fills name before it sets named, and the test
    // reads name only after seeing named, so the text is complete without a lock. It lives on the
    // stack, so the thread must be joined before the test returns.
    struct Arg {
        char name[32];
        std::atomic<bool> named{false};
        std::atomic<bool> release{false};
    } arg;
    auto fn = [](void *p) -> void * {
        auto *a = static_cast<Arg *>(p);
        QELOsapiThread_getCurrentThreadName(a->name, sizeof a->name);
        a->named = true;
        while (!a->release) QELOsapiThread_sleepMs(1);
        return p;
    };
    QELOsapiJoinableThread *t =
        QELOsapiJoinableThread_new("rRsDisc#####Evt-too-long", DDS_THREAD_PRIORITY_DEFAULT, 0,
                                   DDS_THREAD_STACK_SIZE_DEFAULT, nullptr, fn, &arg);
    ASSERT_NE(t, nullptr);
    while (!arg.named) QELOsapiThread_sleepMs(1);
    // Linux keeps at most 15 characters of a thread name, so the text is cut after "Evt".
    EXPECT_STREQ(arg.name, "rRsDisc#####Evt");
    // Must come before the join, otherwise the thread would keep polling until the 5000 ms run
    // out.
    arg.release = true;
    EXPECT_TRUE(QELOsapiJoinableThread_stopAndDelete(t, 5000));
    std::atomic<int> ran{0};
    ASSERT_NE(QELOsapiThread_new("rDetached", DDS_THREAD_PRIORITY_DEFAULT, 0, 1 << 20, nullptr,
                                 [](void *p) -> void * { static_cast<std::atomic<int> *>(p)->store(1); return nullptr; },
                                 &ran),
              nullptr);
    // A detached thread cannot be joined, so the test polls for its effect. It also must not
    // return before the store, because ran is on its stack.
    EXPECT_TRUE(testsupport::wait_until([&] { return ran.load() != 0; }));
    EXPECT_EQ(ran.load(), 1);
    LogCapture capture;
    EXPECT_EQ(QELOsapiThread_new("x", 0, 0, -1, nullptr, nullptr, nullptr), nullptr);
}

TEST(Threads, JoinTimeOutLeavesTheRunningThreadSafe)
{
    // Static because the thread outlives the failed join and still reads these flags; locals could
    // be gone by the time it does.
    static std::atomic<bool> release{false};
    static std::atomic<bool> finished{false};
    release = false;  // again on a repeated run (--gtest_repeat)
    finished = false;
    QELOsapiJoinableThread *t = QELOsapiJoinableThread_new(
        "rSlow", DDS_THREAD_PRIORITY_DEFAULT, 0, DDS_THREAD_STACK_SIZE_DEFAULT, nullptr,
        [](void *) -> void * {
            while (!release) QELOsapiThread_sleepMs(1);
            finished = true;
            return reinterpret_cast<void *>(0x1);  // written into the thread record after the time-out
        },
        nullptr);
    ASSERT_NE(t, nullptr);
    LogCapture capture;
    // The thread spins until release is set, so the 20 ms have to expire and the call returns
    // false with the thread still running.
    EXPECT_FALSE(QELOsapiJoinableThread_stopAndDelete(t, 20));
    EXPECT_TRUE(capture.contains("timeout expired"));
    release = true;
    // finished is set just before the thread function returns, so seeing it does not prove that
    // the thread has ended. The pause below covers the rest.
    EXPECT_TRUE(testsupport::wait_until([&] { return finished.load(); }));
    QELOsapiThread_sleepMs(5);  // the thread stores its result and ends without touching freed memory
}

TEST(Threads, ThreadSpecificStorageAndGlobalLock)
{
    QELOsapiThreadTssKey key;
    ASSERT_TRUE(QELOsapiThread_createKey(&key, nullptr));
    int mine = 1;
    ASSERT_TRUE(QELOsapiThread_setTss(key, &mine));
    // Starts out non-null, so the null expected below can come only from the lookup in the other
    // thread.
    void *seenByOther = &mine;
    std::thread([&] { seenByOther = QELOsapiThread_getTss(key); }).join();
    EXPECT_EQ(QELOsapiThread_getTss(key), &mine);
    EXPECT_EQ(seenByOther, nullptr);
    QELOsapiThread_deleteKey(key);
    // The global lock reports success as 0, unlike the Boolean calls around it. Each lock needs
    // its own unlock, or other threads would stay shut out.
    EXPECT_EQ(QELOsapi_global_lock(), 0);
    EXPECT_EQ(QELOsapi_global_lock(), 0);  // recursive
    EXPECT_EQ(QELOsapi_global_unlock(), 0);
    EXPECT_EQ(QELOsapi_global_unlock(), 0);
}

class HeapTest : public testsupport::TempDirTest {};

// The written type name, struct included, is the tag under which the heap counts. A type used
// nowhere else in this file keeps its count at exactly 1, and renaming it means changing the tag
// strings in the test as well.
struct HeapProbe {
    int a;
    double b;
};

TEST_F(HeapTest, TaggedAllocationsAreZeroedCountedAndSnapshotted)
{
    // Comes before the allocations, so that they are counted.
    ASSERT_TRUE(VESK_Utility_enable_heap_monitoring());
    HeapProbe *p = nullptr;
    ASSERT_TRUE(QELOsapiHeap_allocateStructure(&p, struct HeapProbe));
    EXPECT_EQ(p->a, 0);
    int *arr = nullptr;
    ASSERT_TRUE(QELOsapiHeap_allocateArray(&arr, 10, int));
    // Growing from 10 to 1000 elements must also zero the new tail, which the last element shows.
    ASSERT_TRUE(QELOsapiHeap_reallocateArray(&arr, 1000, int));
    EXPECT_EQ(arr[999], 0);
    DDS_LongLong bytes = 0;
    EXPECT_EQ(QELOsapiHeap_getLiveCount("struct HeapProbe", &bytes), 1);
    EXPECT_EQ(bytes, static_cast<DDS_LongLong>(sizeof(HeapProbe)));
    // The regrown array counts as one live allocation with its new size: 1000 elements of 4 bytes.
    EXPECT_EQ(QELOsapiHeap_getLiveCount("int", &bytes), 1);
    EXPECT_EQ(bytes, 4000);
    unsigned char *aligned = nullptr;
    ASSERT_TRUE(QELOsapiHeap_allocateBufferAligned(&aligned, 100, 64));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    auto file = tmp_.file("QEL_heap_test_1_0.log");
    ASSERT_TRUE(VESK_Utility_take_heap_snapshot(file.c_str(), DDS_BOOLEAN_TRUE));
    FILE *f = fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[4096] = {};
    // Reads one byte less than the buffer holds, which leaves room for the terminator that strstr
    // needs.
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    // A snapshot line starts with the tag and its live count, separated by tabs.
    EXPECT_NE(strstr(text, "struct HeapProbe\t1\t"), nullptr) << text;
    // Each block goes back through the call that matches its allocation, and monitoring is still
    // on, so the count can fall to 0.
    QELOsapiHeap_freeStructure(p);
    QELOsapiHeap_freeArray(arr);
    QELOsapiHeap_freeBufferAligned(aligned);
    EXPECT_EQ(QELOsapiHeap_getLiveCount("struct HeapProbe", nullptr), 0);
    LogCapture capture;
    EXPECT_FALSE(VESK_Utility_take_heap_snapshot("/nonexistent-dir/x.log", DDS_BOOLEAN_FALSE));
    EXPECT_FALSE(VESK_Utility_take_heap_snapshot(nullptr, DDS_BOOLEAN_FALSE));
    void *huge = nullptr;
    // Half the address range cannot be provided, so the request has to fail with a logged message.
    EXPECT_FALSE(QELOsapiHeap_allocateBufferNotAligned(&huge, SIZE_MAX / 2));
    EXPECT_TRUE(capture.contains("out of heap"));
    VESK_Utility_disable_heap_monitoring();
    // The same path worked above; with monitoring off no snapshot is taken.
    EXPECT_FALSE(VESK_Utility_take_heap_snapshot(file.c_str(), DDS_BOOLEAN_FALSE));
}

}  // namespace
