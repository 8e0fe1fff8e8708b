// Route event scheduler: coalescing, per-fire events with copied data, suspension, the
// condition's trigger, recycling, and firing from several threads.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

#include "vesk/dds/async_waitset.h"
#include "vozuvi/service/processor_event_scheduler.h"

namespace {

constexpr DDS_Long kData = QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS;
constexpr DDS_Long kPeriodic = QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION;
constexpr DDS_Long kRequest = QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_STREAM_REQUEST;
constexpr DDS_Long kWakeup = QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP;

DDS_Boolean initStatus(void *data)
{
    QEL_RoutingServiceOutputStreamRequestStatus_initialize(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(data));
    return DDS_BOOLEAN_TRUE;
}
void *copyStatus(void *dst, const void *src)
{
    return QEL_RoutingServiceOutputStreamRequestStatus_copy(
            static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(dst),
            static_cast<const QEL_RoutingServiceOutputStreamRequestStatus *>(src));
}
void finalizeStatus(void *data)
{
    QEL_RoutingServiceOutputStreamRequestStatus_finalize(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(data));
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_initialize(&s_));
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_registerEventDataTypePlugin(
                &s_, kRequest, sizeof(QEL_RoutingServiceOutputStreamRequestStatus), initStatus, copyStatus,
                finalizeStatus));
    }
    void TearDown() override { VOZUVIProcessorEventScheduler_finalize(&s_); }

    bool triggered() { return DDS_Condition_get_trigger_value(VOZUVIProcessorEventScheduler_getCondition(&s_)) != 0; }

    // Begins and removes the events pending now as the route's handler does, calling `on_event`
    // with each once it has begun.
    template <typename F>
    void handle_pending(F &&on_event)
    {
        DDS_Long n = VOZUVIProcessorEventScheduler_getPendingCount(&s_);
        VOZUVIProcessorEvent *event = VOZUVIProcessorEventScheduler_beginFirstEvent(&s_);
        for (DDS_Long i = 0; i < n && event != nullptr; ++i) {
            VOZUVIProcessorEventScheduler_beginEvent(&s_, event);
            on_event(event);
            VOZUVIProcessorEvent *next = nullptr;
            ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEvent(&s_, event, &next));
            event = next;
        }
    }

    // As handle_pending, but ending each event and beginning the following one in one pass, and
    // taking on the data event again (up to `extra` times) when it fired meanwhile.
    template <typename F>
    void handle_pending_and_refired(F &&on_event, DDS_Long extra = 64)
    {
        DDS_Long n = 0;
        VOZUVIProcessorEvent *event = VOZUVIProcessorEventScheduler_beginPendingEvents(&s_, &n);
        for (DDS_Long i = 0; i < n + extra && event != nullptr; ++i) {
            if (i >= n && event->kind != kData) {
                break;
            }
            on_event(event);
            VOZUVIProcessorEvent *next = nullptr;
            ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, event, &next));
            event = next;
        }
    }

    // Takes every pending event as the route's handler does: kinds in queue order.
    std::vector<DDS_Long> drain()
    {
        std::vector<DDS_Long> kinds;
        handle_pending([&](VOZUVIProcessorEvent *event) { kinds.push_back(event->kind); });
        return kinds;
    }

    VOZUVIProcessorEventScheduler s_{};
};

TEST_F(SchedulerTest, CoalescedKindsQueueOneEventWithTheirFireCount)
{
    for (DDS_Long kind : {kData, kPeriodic, kWakeup}) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kind, nullptr, nullptr));
        }
    }
    ASSERT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 3);
    VOZUVIProcessorEvent *event = VOZUVIProcessorEventScheduler_beginFirstEvent(&s_);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->kind, kData);
    EXPECT_EQ(event->firedCount, 10);
    EXPECT_EQ(event->handledCount, 10);

    // Three fires while the event is handled keep it queued, in place, with count 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    }
    VOZUVIProcessorEvent *next = nullptr;
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEvent(&s_, event, &next));
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 3);
    EXPECT_EQ(event->firedCount, 3);
    EXPECT_EQ(s_.pending.head, event);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->kind, kPeriodic);

    EXPECT_EQ(drain(), (std::vector<DDS_Long>{kData, kPeriodic, kWakeup}));
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 0);
    EXPECT_FALSE(triggered());
}

TEST_F(SchedulerTest, StreamRequestsAreQueuedOneEachWithTheirOwnCopy)
{
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    int output = 0;
    request.service_id = 1;
    request.instance_handle = 11;
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kRequest, &output, &request));
    request.service_id = 2;
    request.instance_handle = 22;
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kRequest, &output, &request));
    // The caller's record may be reused once the fire returns.
    request.service_id = 99;

    ASSERT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 2);
    VOZUVIProcessorEvent *first = s_.pending.head;
    VOZUVIProcessorEvent *second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->element, &output);
    EXPECT_NE(first->data, &request);
    EXPECT_NE(first->data, second->data);
    EXPECT_EQ(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(first->data)->service_id, 1);
    EXPECT_EQ(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(first->data)->instance_handle, 11u);
    EXPECT_EQ(static_cast<QEL_RoutingServiceOutputStreamRequestStatus *>(second->data)->service_id, 2);

    EXPECT_EQ(drain().size(), 2u);
    // Every event and data object went back to its pool (the three preallocated events stay out).
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.eventPool), 3);
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.dataTypes[kRequest].pool), 0);
}

TEST_F(SchedulerTest, SuspendedKindsWaitAsideAndComeBackInOrderOnResume)
{
    for (DDS_Long kind = kData; kind <= kWakeup; ++kind) {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_suspendEvent(&s_, kind));
    }
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kWakeup, nullptr, nullptr));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kRequest, nullptr, &request));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr)); // coalesced aside
    // State events are never held back.
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED, nullptr,
                                                        nullptr));
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 1);
    EXPECT_EQ(s_.suspendedEvents.count, 3);
    EXPECT_EQ(s_.preallocated[kData]->firedCount, 2);
    EXPECT_EQ(drain(), std::vector<DDS_Long>{QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED});
    EXPECT_FALSE(triggered());

    // Resumed in increasing kind order, as a running route does.
    for (DDS_Long kind = kData; kind <= kWakeup; ++kind) {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_resumeEvent(&s_, kind));
    }
    EXPECT_TRUE(triggered());
    EXPECT_EQ(s_.suspendedEvents.count, 0);
    EXPECT_EQ(drain(), (std::vector<DDS_Long>{kData, kRequest, kWakeup}));
}

TEST_F(SchedulerTest, SuspendingTheOnlyPendingKindResetsTheTrigger)
{
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    ASSERT_TRUE(triggered());
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_suspendEvent(&s_, kData));
    EXPECT_FALSE(triggered());
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 0);
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_resumeEvent(&s_, kData));
    EXPECT_TRUE(triggered());
}

// A fire raises the trigger after leaving the exclusive area, so a handler may already have
// taken its event: the trigger is then up with nothing pending. The next begin finds nothing and
// lowers it (left up, the route's condition would be dispatched over and over).
TEST_F(SchedulerTest, ATriggerLeftUpWithNothingPendingComesDownAtTheNextBegin)
{
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    handle_pending([](VOZUVIProcessorEvent *) {});
    EXPECT_FALSE(triggered());
    // The late raise of a fire whose event was handled already.
    DDS_GuardCondition_set_trigger_value(s_.condition, DDS_BOOLEAN_TRUE);
    DDS_Long pending = -1;
    EXPECT_EQ(VOZUVIProcessorEventScheduler_beginPendingEvents(&s_, &pending), nullptr);
    EXPECT_EQ(pending, 0);
    EXPECT_FALSE(triggered());
    // A fire after that raises it again.
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    EXPECT_TRUE(triggered());
}

TEST_F(SchedulerTest, ClearingAndFinalizingRecycleQueuedAndSuspendedEvents)
{
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_suspendEvent(&s_, kRequest));
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED, nullptr,
                                                            nullptr));
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kRequest, nullptr, &request));
    }
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.dataTypes[kRequest].pool), 5);

    ASSERT_TRUE(VOZUVIProcessorEventScheduler_clearPendingQueue(&s_));
    EXPECT_FALSE(triggered());
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_clearSuspendedQueue(&s_));
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.eventPool), 3);
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.dataTypes[kRequest].pool), 0);
    // A cleared coalesced event counts from zero again.
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    EXPECT_EQ(s_.preallocated[kData]->firedCount, 1);
    // Finalising with queued events (TearDown) must not leak or report outstanding buffers.
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED, nullptr,
                                                        nullptr));
}

TEST_F(SchedulerTest, RefusesBadKindsAndASecondDataType)
{
    EXPECT_FALSE(VOZUVIProcessorEventScheduler_fireEvent(&s_, 0, nullptr, nullptr));
    EXPECT_FALSE(VOZUVIProcessorEventScheduler_fireEvent(&s_, 13, nullptr, nullptr));
    EXPECT_FALSE(VOZUVIProcessorEventScheduler_suspendEvent(&s_, -1));
    EXPECT_FALSE(VOZUVIProcessorEventScheduler_registerEventDataTypePlugin(
            &s_, kRequest, sizeof(QEL_RoutingServiceOutputStreamRequestStatus), initStatus, copyStatus, finalizeStatus));
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 0);
}

// Fires from several threads while a consumer handles: every fire is accounted for exactly once
// and no pooled event is lost.
TEST_F(SchedulerTest, ConcurrentFiresAreNeitherLostNorDoubled)
{
    constexpr int kThreads = 4;
    constexpr int kFires = 2000;
    std::atomic<int> producersDone{0};
    std::vector<std::thread> producers;
    QEL_RoutingServiceOutputStreamRequestStatus request{};
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kFires; ++i) {
                EXPECT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
                EXPECT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kRequest, nullptr, &request));
            }
            ++producersDone;
        });
    }
    long dataFires = 0;
    long requests = 0;
    auto consume = [&] {
        handle_pending([&](VOZUVIProcessorEvent *event) {
            if (event->kind == kData) {
                dataFires += event->handledCount;
            } else {
                requests += event->handledCount;
            }
        });
    };
    while (producersDone.load() < kThreads) {
        consume();
    }
    for (auto &p : producers) {
        p.join();
    }
    while (VOZUVIProcessorEventScheduler_getPendingCount(&s_) > 0) {
        consume();
    }
    EXPECT_EQ(dataFires, (long)kThreads * kFires);
    EXPECT_EQ(requests, (long)kThreads * kFires);
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(s_.eventPool), 3);
    EXPECT_FALSE(triggered());
}

// An input announces each new sample with a data fire; the handler, once it began, sees every
// sample announced before. Whatever the interleaving, the last sample is seen by a handler: no
// announced sample is left without a queued event (most fires find the event queued and skip
// the exclusive area).
TEST_F(SchedulerTest, EverySampleAnnouncedByADataFireReachesAHandler)
{
    constexpr int kSamples = 200000;
    for (bool refired : {false, true}) {
        SCOPED_TRACE(refired ? "data event taken on again within a handler call" : "pending events only");
        std::atomic<int> published{0};
        std::atomic<bool> done{false};
        std::thread input([&] {
            for (int i = 1; i <= kSamples; ++i) {
                published.store(i, std::memory_order_relaxed);
                EXPECT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
            }
            done = true;
        });
        int seen = 0;
        long handled = 0;
        auto on_event = [&](VOZUVIProcessorEvent *event) {
            handled += event->handledCount;
            seen = published.load(std::memory_order_relaxed);
        };
        auto handle = [&] {
            if (refired) {
                handle_pending_and_refired(on_event);
            } else {
                handle_pending(on_event);
            }
        };
        while (!done.load()) {
            handle();
        }
        input.join();
        while (VOZUVIProcessorEventScheduler_getPendingCount(&s_) > 0) {
            handle();
        }
        EXPECT_EQ(seen, kSamples);
        EXPECT_EQ(handled, (long)kSamples);
        EXPECT_FALSE(triggered());
        // Quiet again: the next fire queues the event and raises the trigger.
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
        EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 1);
        EXPECT_TRUE(triggered());
        drain();
    }
}

// Ending an event begins the one that follows it, else the queue's head: the data event fired
// again while it was handled comes back begun with only the new fires, after events queued
// behind it.
TEST_F(SchedulerTest, EndingAnEventBeginsTheNextAndTheDataEventFiredAgainComesBack)
{
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    DDS_Long n = 0;
    VOZUVIProcessorEvent *data = VOZUVIProcessorEventScheduler_beginPendingEvents(&s_, &n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(data->handledCount, 2);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    }
    VOZUVIProcessorEvent *next = nullptr;
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, data, &next));
    ASSERT_EQ(next, data);
    EXPECT_EQ(data->handledCount, 3);

    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kWakeup, nullptr, nullptr));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, data, &next));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->kind, kWakeup);
    EXPECT_EQ(next->handledCount, 1);
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, next, &next));
    ASSERT_EQ(next, data);
    EXPECT_EQ(data->handledCount, 1);
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, data, &next));
    EXPECT_EQ(next, nullptr);
    EXPECT_EQ(VOZUVIProcessorEventScheduler_getPendingCount(&s_), 0);
    EXPECT_FALSE(triggered());
}

// While the data event is queued, whether its handler has begun or not, a data fire only counts:
// it returns while another thread holds the scheduler's exclusive area, and what it counted is
// handled (the event stays queued when its handling ends). Once the handling ended with nothing
// new, the next fire queues the event again under the exclusive area.
TEST_F(SchedulerTest, DataFiresWhileTheEventIsQueuedOrHandledNeedNoExclusiveArea)
{
    REDAWorkerPerThread *workers = REDAWorkerPerThread_new(
            DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0));
    ASSERT_NE(workers, nullptr);
    auto fireWhileHeld = [&] {
        REDAWorker *worker = REDAWorkerPerThread_getWorker(workers);
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, s_.ea));
        auto fire = std::async(std::launch::async,
                               [&] { return VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr); });
        // A fire that needed the exclusive area would wait here until the time-out.
        const bool returned = testsupport::wait_until(
                [&] { return fire.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, s_.ea));
        EXPECT_TRUE(returned);
        EXPECT_TRUE(fire.get());
    };

    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    fireWhileHeld(); // queued, handler not begun
    DDS_Long n = 0;
    VOZUVIProcessorEvent *data = VOZUVIProcessorEventScheduler_beginPendingEvents(&s_, &n);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->handledCount, 2);
    fireWhileHeld(); // being handled
    fireWhileHeld();
    VOZUVIProcessorEvent *next = nullptr;
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, data, &next));
    ASSERT_EQ(next, data);
    EXPECT_EQ(data->handledCount, 2);
    ASSERT_TRUE(VOZUVIProcessorEventScheduler_removeEventAndBeginNext(&s_, data, &next));
    EXPECT_EQ(next, nullptr);
    EXPECT_FALSE(triggered());
    EXPECT_EQ(__atomic_load_n(&s_.queuedForHandler[kData], __ATOMIC_SEQ_CST), 0);

    ASSERT_TRUE(VOZUVIProcessorEventScheduler_fireEvent(&s_, kData, nullptr, nullptr));
    EXPECT_TRUE(triggered());
    EXPECT_EQ(drain(), std::vector<DDS_Long>{kData});
    REDAWorkerPerThread_delete(workers);
}

}  // namespace
