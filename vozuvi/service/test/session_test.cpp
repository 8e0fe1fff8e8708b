// Sessions: start refusals, session adapters, stop and deletion, and the session's thread pool
// (worker names, handler order, periodic-action refusals).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "topology_test_support.h"
#include "vesk/core/osapi.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/session_processing_thread.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/serviceLib/routing_service.h"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace {

using engine_test::LogCapture;
using topology_test::ScriptedAdapter;
using topology_test::scriptedConnection;
using topology_test::serviceXml;
using topology_test::ServiceFromXml;

// Refuses a start from two states: first the service runs but its domain route is disabled, then
// the route runs but the session's connection has been disabled. Neither refusal may leave an
// adapter session open.
TEST(SessionTest, StartIsRefusedUntilTheDomainRouteAndItsConnectionsRun)
{
    ScriptedAdapter adapter;
    // The enabled="false" attribute keeps the domain route from starting with the service, so
    // attachAndStart succeeds and the session exists without having started.
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>", "", "enabled=\"false\""));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    ASSERT_NE(session, nullptr);
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVISession_start(session));
        // Both texts have to be in the log: the cause, and the operation that was refused because
        // of it.
        EXPECT_TRUE(log.contains("parent Domain Route not started")) << log.dump();
        EXPECT_TRUE(log.contains("enable, operation not allowed")) << log.dump();
    }
    // A refused start must not leave the session half enabled. With no adapter session opened,
    // there is nothing for a later stop to clean up.
    EXPECT_FALSE(session->enabled);
    EXPECT_EQ(adapter.openSessions, 0);

    // A started domain route whose connection lost its adapter connection.
    ASSERT_TRUE(VOZUVIService_startDomainRoute(service.object(), service.domainRoute()));
    // Starting the domain route has also started the session. It is stopped first, which closes
    // its adapter session, so the connection is disabled with no session left on it and the next
    // start begins from a stopped session.
    ASSERT_TRUE(VOZUVISession_stop(session));
    VOZUVIConnection_disable(service.connection("c1"));
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVISession_start(session));
        EXPECT_TRUE(log.contains("no connection adapter attached to session")) << log.dump();
    }
    EXPECT_EQ(adapter.openSessions, 0);
}

// Runs once with an adapter that creates sessions and once with one that does not. The session's
// own bookkeeping must be the same in both; only what adapterSession points at and the adapter's
// count of open sessions differ.
TEST(SessionTest, OneSessionAdapterPerConnectionWhileStarted)
{
    for (bool withSessions : {true, false}) {
        SCOPED_TRACE(withSessions ? "create_session" : "no create_session");
        ScriptedAdapter adapter;
        adapter.withSessions = withSessions;
        ServiceFromXml service(serviceXml(scriptedConnection("c1") + scriptedConnection("c2") + "<session name=\"s1\"/>"));
        ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
        VOZUVISession *session = service.session();
        ASSERT_TRUE(session->started);
        // One entry per connection of the domain route: c1 and c2 give 2, although the session
        // element names neither of them.
        ASSERT_EQ(session->adapterCount, 2);
        VOZUVISessionAdapterInfo *c2 = VOZUVISession_findAdapterInfo(session, "c2");
        ASSERT_NE(c2, nullptr);
        EXPECT_EQ(c2->connection, service.connection("c2"));
        // Without create_session the connection's placeholder stands for the adapter session.
        EXPECT_EQ(c2->adapterSession == reinterpret_cast<QEL_RoutingServiceSessionExt *>(
                                            &service.connection("c2")->sessionPlaceholder),
                  !withSessions);
        // The adapter counts only sessions it created itself, so the placeholder variant stays at
        // 0 although the session still has two adapter entries.
        EXPECT_EQ(adapter.openSessions, withSessions ? 2 : 0);
        EXPECT_TRUE(VOZUVISession_start(session));  // again: nothing changes
        EXPECT_EQ(session->adapterCount, 2);
        ASSERT_TRUE(VOZUVISession_stop(session));
        // A second stop succeeds as well. Start and stop both accept a session that is already in
        // the wanted state, and the counts below must not drop under zero.
        EXPECT_TRUE(VOZUVISession_stop(session));
        EXPECT_FALSE(session->enabled);
        EXPECT_EQ(session->adapterCount, 0);
        EXPECT_EQ(adapter.openSessions, 0);
    }
}

// Makes the session fail at its last step, after its adapter sessions exist, and checks that the
// route's start undoes both the sessions and the connections. A second start must then work from
// that state.
TEST(SessionTest, SessionAdaptersOfAFailedStartGoBeforeTheConnections)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>", "", "enabled=\"false\""));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    // The pool cannot start: the session is enabled (adapters made) but not started.
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    // A null wait set stands for a pool that cannot start. The real pointer is kept in a local
    // because the pool itself still exists and is needed again below.
    session->processingThread.waitset = nullptr;
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIService_startDomainRoute(service.object(), service.domainRoute()));
        EXPECT_TRUE(log.contains("start SessionProcessingThread")) << log.dump();
    }
    // Put back before anything else uses the session; the second start, and the stop when the
    // service goes away, need the real pool.
    session->processingThread.waitset = pool;
    EXPECT_FALSE(session->started);
    EXPECT_FALSE(session->enabled);
    // Both counters back at 0 show that the failed start kept no adapter object, even though the
    // session had already got as far as being enabled.
    EXPECT_EQ(adapter.openSessions, 0);
    EXPECT_EQ(adapter.openConnections, 0);
    // The same call that just failed now succeeds, with exactly one open adapter session. A
    // leftover from the first attempt would make it 2.
    EXPECT_TRUE(VOZUVIService_startDomainRoute(service.object(), service.domainRoute()));
    EXPECT_EQ(adapter.openSessions, 1);
}

// Deleting a started session stops it first. If the stop fails, the session has to stay in the
// route's list and stay started, or its running pool would be left working on freed memory.
TEST(SessionTest, SessionThatCannotStopIsNotDeleted)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    VOZUVISession *session = service.session();
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    // Without its wait set the session cannot stop its processing thread, which makes the deletion
    // below fail.
    session->processingThread.waitset = nullptr;
    EXPECT_FALSE(VOZUVIDomainRoute_deleteSession(route, session));
    // The failed deletion left the session linked and usable, so the same pointer can be handed to
    // the second attempt.
    EXPECT_EQ(route->sessionHead, session);
    EXPECT_TRUE(session->started);
    session->processingThread.waitset = pool;
    // With the pool back, the same deletion goes through. The session pointer must not be used
    // after this line.
    EXPECT_TRUE(VOZUVIDomainRoute_deleteSession(route, session));
    EXPECT_EQ(route->sessionCount, 0);
    EXPECT_EQ(adapter.openSessions, 0);
}

// Attaches a guard condition to the session's pool and lets its handler report which worker it ran
// under. This shows that pool threads carry a worker of their own with the session's name prefix.
TEST(SessionTest, PoolThreadsRunHandlersUnderTheirOwnWorkers)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(
        serviceXml(scriptedConnection("c1") + "<session name=\"s1\"><thread_pool><size>2</size></thread_pool></session>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    // Read from the live wait set and not from the configuration, so it proves that the configured
    // pool size of 2 reached the pool.
    const DDS_AsyncWaitSetProperty_t *property = DDS_AsyncWaitSet_get_property(session->processingThread.waitset);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->thread_pool_size, 2);
    EXPECT_EQ(property->level, 30);
    // Carries data between the two threads. The handler fills in worker and then gives the
    // semaphore; the test reads worker only after taking it, so the string needs no lock.
    struct Seen {
        std::string worker;
        VOZUVIConcurrency *concurrency;
        QELOsapiSemaphore *done;
    } seen{"", service.object()->context.concurrency, QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr)};
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    // The lambda captures nothing, so that it converts to the plain function pointer of the
    // handler struct. What it needs comes in through the data pointer.
    DDS_ConditionHandler handler = {&seen, [](void *data, DDS_Condition *condition) {
                                        auto *s = static_cast<Seen *>(data);
                                        // A guard condition stays triggered until it is reset.
                                        // Left at true, it would make the wait set dispatch this
                                        // handler again and again.
                                        DDS_GuardCondition_set_trigger_value(condition, DDS_BOOLEAN_FALSE);
                                        s->worker = REDAWorker_getName(VOZUVIConcurrency_getWorker(s->concurrency));
                                        // Given last: once the test thread wakes up it reads
                                        // worker and goes on to tear everything down.
                                        QELOsapiSemaphore_give(s->done);
                                    }};
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(guard), &handler), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(session->processingThread.waitset, DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    // Triggered only after the handler is set and the condition is attached, so the pool has a
    // complete handler to run when it wakes.
    DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE);
    // The time limit of 3000 ms turns a handler that never runs into a failed test instead of a
    // hang.
    ASSERT_EQ(QELOsapiSemaphore_takeMs(seen.done, 3000), QEL_OSAPI_SEMAPHORE_STATUS_OK);
    // rfind with position 0 can match only at the start of the string, so this tests for a prefix;
    // the rest of the name varies.
    EXPECT_EQ(seen.worker.rfind("rRsSes##_0x", 0), 0u) << seen.worker;
    // Detached before the guard and the semaphore are deleted, since until then the wait set still
    // refers to the condition and through its handler to seen.
    EXPECT_EQ(DDS_AsyncWaitSet_detach_condition(session->processingThread.waitset, DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    DDS_GuardCondition_delete(guard);
    QELOsapiSemaphore_delete(seen.done);
}

// Calls the comparison directly on zeroed routes that have only a configuration with a slot and an
// index, so no service or thread is needed.
TEST(SessionProcessingThreadTest, HandlersRunInTheRoutesConfiguredOrderAfterTheThreadsOwn)
{
    VOZUVICfgFileTopicRoute configurations[3] = {};
    VOZUVITopicRoute routes[3] = {};
    // The values are chosen so that slot and index disagree: route 2 has the lowest slot, 0, but
    // the highest index, 9.
    const DDS_Long order[3][2] = {{1, 5}, {1, 7}, {0, 9}};  // slot, index among the session's routes
    for (int i = 0; i < 3; ++i) {
        configurations[i].parent.slot = order[i][0];
        configurations[i].parent.routeIndex = order[i][1];
        routes[i].configuration = &configurations[i];
    }
    int own = 0;
    // Binds the thread argument, so each check below reads as a plain comparison of two handler
    // data pointers.
    auto compare = [&](void *a, void *b) { return VOZUVISessionProcessingThread_compareHandlers(&own, a, b); };
    EXPECT_GT(compare(&own, &routes[0]), 0);
    EXPECT_LT(compare(&routes[0], &own), 0);
    EXPECT_LT(compare(&routes[0], &routes[1]), 0);  // same slot: the earlier route first
    EXPECT_GT(compare(&routes[0], &routes[2]), 0);  // lower slot first, whatever the position
    // A handler compared with itself must give 0, as a sort or an ordered list needs a consistent
    // order.
    EXPECT_EQ(compare(&routes[1], &routes[1]), 0);
}

// The service is loaded but not started, and the thread object is zeroed except for its context.
// The period therefore has to be refused before anything else of the thread is needed.
TEST(SessionProcessingThreadTest, ZeroAndInfinitePeriodsAreRefused)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.ok());
    VOZUVITopicRoute route = {};
    VOZUVISessionProcessingThread thread = {};
    thread.context = &service.object()->context;
    // The second and third cases show that one infinite field is enough: {1,
    // DDS_DURATION_INFINITE_NSEC} is refused although its seconds are finite.
    struct Case {
        DDS_Duration_t period;
        const char *text;
    } cases[] = {{{0, 0}, "bad parameter=period. It cannot be zero."},
                 {{DDS_DURATION_INFINITE_SEC, 0}, "bad parameter=period. It cannot be infinite."},
                 {{1, DDS_DURATION_INFINITE_NSEC}, "bad parameter=period. It cannot be infinite."}};
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(VOZUVISessionProcessingThread_setPeriodicEvent(&thread, &route, &c.period));
        EXPECT_TRUE(log.contains(c.text)) << log.dump();
        // The flag marks a route with a periodic event installed; a refused period must not set
        // it.
        EXPECT_FALSE(route.periodic.periodicEventSet);
    }
}

// Covers both operations before the start, in the normal case, and with one session whose pool is
// unusable.
TEST(SessionTest, SuspendAndResumeOfAllSessionsNeedAStartedService)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/><session name=\"s2\"/>"));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    // Both functions have the same signature, so one loop can check that each refuses with the
    // same message.
    for (auto operation : {QEL_RoutingService_suspend_sessions, QEL_RoutingService_resume_sessions}) {
        LogCapture log;
        EXPECT_FALSE(operation(service.handle()));
        EXPECT_TRUE(log.contains("Service not started")) << log.dump();
    }
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(QEL_RoutingService_suspend_sessions(service.handle()));
    EXPECT_TRUE(QEL_RoutingService_resume_sessions(service.handle()));
    // One pool that cannot be suspended does not keep the others from it.
    VOZUVISession *first = service.session();
    DDS_AsyncWaitSet *pool = first->processingThread.waitset;
    // Breaks only the first of the two sessions, s1; s2 keeps its pool.
    first->processingThread.waitset = nullptr;
    {
        LogCapture log;
        // The call as a whole still reports success. The session that failed shows up in the log
        // only, so callers cannot learn of it from the return value.
        EXPECT_TRUE(QEL_RoutingService_suspend_sessions(service.handle()));
        EXPECT_TRUE(log.contains("suspend processing thread")) << log.dump();
    }
    // Restored before the resume, so that both sessions can be resumed and later stopped with
    // their own pools.
    first->processingThread.waitset = pool;
    EXPECT_TRUE(QEL_RoutingService_resume_sessions(service.handle()));
}

// A processor that counts the periodic actions of its route.
struct PeriodicCounter {
    // Plugin and processor live inside the counter and point back to it, so the counter must
    // outlive the service that uses it. The atomic member makes the struct non-copyable, which
    // keeps those pointers right.
    QEL_RoutingServiceProcessorPlugin plugin{};
    QEL_RoutingServiceProcessor processor{};
    // Atomic because the session's threads increment it while the test thread reads it.
    std::atomic<int> periodic{0};

    PeriodicCounter()
    {
        plugin.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
        plugin.built_with_version = {QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR,
                                     QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR, 0, 0};
        // Hands out the address of the member processor and allocates nothing. Routes using the
        // same counter would therefore share one processor and one count.
        plugin.create_processor = [](void *user, QEL_RoutingServiceRouteImpl *, const QEL_RoutingServiceProperties *,
                                     QEL_RoutingServiceEnvironment *) -> QEL_RoutingServiceProcessor * {
            return &static_cast<PeriodicCounter *>(user)->processor;
        };
        // Empty because the processor is a member of the counter; there is nothing to free.
        plugin.delete_processor = [](void *, QEL_RoutingServiceProcessor *, QEL_RoutingServiceRouteImpl *,
                                     QEL_RoutingServiceEnvironment *) {};
        plugin.user_object = this;
        // The route also receives events of other kinds. Only periodic actions are counted, so
        // data or state events cannot satisfy the waits in the tests.
        processor.on_route_event = [](void *user, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *) {
            if (QEL_RoutingServiceRouteEvent_get_kind(event) == QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION) {
                ++static_cast<PeriodicCounter *>(user)->periodic;
            }
        };
        // Set in both structs, as create_processor and on_route_event each cast their own user
        // argument to PeriodicCounter.
        processor.user_object = this;
    }
};

// The route has a period of 20 ms and no inputs or outputs, so its periodic actions are what
// drives the count. The count must rise while attached, and stand still after a detach and after
// the service stops.
TEST(SessionProcessingThreadTest, PeriodicActionsRunWhileTheRouteIsAttachedOnly)
{
    ScriptedAdapter adapter;
    PeriodicCounter counter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") +
                                      "<session name=\"s1\"><route name=\"r\"><periodic_action><sec>0</sec>"
                                      "<nanosec>20000000</nanosec></periodic_action><processor plugin_name=\"counter\"/>"
                                      "</route></session>"));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    // The name has to equal plugin_name in the XML, and it is attached before the start, which
    // creates the route's processor.
    ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), &counter.plugin, "counter"));
    ASSERT_TRUE(service.start());
    VOZUVITopicRoute *route = service.session()->topicRouteHead;
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(route->periodic.periodicEventSet);
    EXPECT_TRUE(testsupport::wait_until([&] { return counter.periodic >= 3; })) << counter.periodic.load();
    // Detached, the route gets no more periodic actions.
    ASSERT_TRUE(VOZUVISession_detachTopicRoute(service.session(), route));
    EXPECT_FALSE(route->periodic.periodicEventSet);
    // Taken after the detach has returned: from here on even a single further action is an error.
    const int afterDetach = counter.periodic;
    // 100 ms are five periods of 20 ms, long enough for an event that was left installed to show
    // itself.
    QELOsapiThread_sleepMs(100);
    EXPECT_EQ(counter.periodic, afterDetach);
    // Attached again, they come back.
    ASSERT_TRUE(VOZUVISession_attachTopicRoute(service.session(), route));
    EXPECT_TRUE(testsupport::wait_until([&] { return counter.periodic >= afterDetach + 2; })) << counter.periodic.load();
    ASSERT_TRUE(service.stop());
    const int afterStop = counter.periodic;
    // Three periods of 20 ms without a new action show that the stop ended the periodic events
    // too.
    QELOsapiThread_sleepMs(60);
    EXPECT_EQ(counter.periodic, afterStop);
}


// Periods set again and again from another thread while the periodic event thread installs them
// and fires the actions: the last one set is the one that holds and the actions go on.
TEST(SessionProcessingThreadTest, PeriodSetWhileActionsRunEndsOnTheLastOne)
{
    ScriptedAdapter adapter;
    PeriodicCounter counter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") +
                                      "<session name=\"s1\"><route name=\"r\"><periodic_action><sec>0</sec>"
                                      "<nanosec>1000000</nanosec></periodic_action><processor plugin_name=\"counter\"/>"
                                      "</route></session>"));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), &counter.plugin, "counter"));
    ASSERT_TRUE(service.start());
    VOZUVISession *session = service.session();
    VOZUVITopicRoute *route = session->topicRouteHead;
    ASSERT_NE(route, nullptr);
    std::thread setter([&] {
        for (int i = 0; i < 2000; ++i) {
            // The period cycles through 1.000, 1.001 and 1.002 ms, so each call differs from the
            // one before and cannot be passed over as unchanged.
            const DDS_Duration_t period = {0, (DDS_UnsignedLong)(1000000 + 1000 * (i % 3))};
            VOZUVISessionProcessingThread_setPeriodicEvent(&session->processingThread, route, &period);
        }
    });
    // Joined before the final period is set; otherwise a late call of the setter could replace it
    // and the test would wait for the wrong value.
    setter.join();
    const DDS_Duration_t last = {0, 3000000};
    ASSERT_TRUE(VOZUVISessionProcessingThread_setPeriodicEvent(&session->processingThread, route, &last));
    QELNtpTime expected;
    // getPeriod reports NTP time, so the expected value goes through a conversion too and the two
    // can be compared exactly.
    QELNtpTime_packFromNanosec(&expected, last.sec, last.nanosec);
    QELNtpTime current{};
    // The period is installed by another thread, so an older value may be seen for a while. The
    // result of the wait is ignored because the comparison below decides.
    testsupport::wait_until([&] {
        VOZUVISessionProcessingThread_getPeriod(route, &current);
        return QELNtpTime_compare(&current, &expected) == 0;
    });
    EXPECT_EQ(QELNtpTime_compare(&current, &expected), 0);
    // Counted from after the last period was seen in force, so three more actions prove that it
    // really fires.
    const int before = counter.periodic;
    EXPECT_TRUE(testsupport::wait_until([&] { return counter.periodic >= before + 3; })) << counter.periodic.load();
    ASSERT_TRUE(service.stop());
}


// A processor that detaches its own route from inside on_route_event: the route's handler is not
// run again on the same thread while it is still handling the event (nested, it would handle
// the same event twice and recycle it under the outer pass).
TEST(SessionProcessingThreadTest, RouteDetachedByItsOwnProcessorIsNotHandledAgainInside)
{
    // depth counts handler calls now in progress and deepest keeps its highest value. A nested
    // call would raise deepest to 2 before the outer call had returned.
    struct SelfDetacher {
        PeriodicCounter counter;
        std::atomic<int> depth{0};
        std::atomic<int> deepest{0};
        std::atomic<bool> detached{false};
    };
    // Static, so that the captureless lambda below can reach it; a capture would prevent the
    // conversion to a function pointer.
    static SelfDetacher *current = nullptr;
    SelfDetacher detacher;
    current = &detacher;
    // Replaces only the event callback. The plugin, its creation and its user objects stay those
    // of PeriodicCounter.
    detacher.counter.processor.on_route_event = [](void *, QEL_RoutingServiceRouteEventImpl *event,
                                                   QEL_RoutingServiceEnvironment *) {
        if (QEL_RoutingServiceRouteEvent_get_kind(event) != QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION) {
            return;
        }
        const int depth = ++current->depth;
        if (depth > current->deepest) current->deepest = depth;
        ++current->counter.periodic;
        // exchange returns the old value, so only the first periodic action detaches the route.
        // Without this the route would detach itself again right after being attached below.
        if (!current->detached.exchange(true)) {
            QEL_RoutingService_detach_route(nullptr, QEL_RoutingServiceRouteEvent_get_route(event));
        }
        // Lowered only after the detach has returned, so a handler run from inside the detach
        // would find depth already at 1.
        --current->depth;
    };
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") +
                                      "<session name=\"s1\"><route name=\"r\"><periodic_action><sec>0</sec>"
                                      "<nanosec>10000000</nanosec></periodic_action><processor plugin_name=\"counter\"/>"
                                      "</route></session>"));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), &detacher.counter.plugin, "counter"));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(testsupport::wait_until([&] { return detacher.detached.load(); }));
    // Ten periods of 10 ms, to give a repeated or nested call time to show up.
    QELOsapiThread_sleepMs(100);
    // Exactly 1: the handler did run, and never inside itself.
    EXPECT_EQ(detacher.deepest, 1);
    const int whileDetached = detacher.counter.periodic;
    // Attached again, the route runs its periodic actions as before.
    VOZUVITopicRoute *route = service.session()->topicRouteHead;
    // Detaching leaves the route in the session's list, so topicRouteHead still finds it and it
    // can be attached again.
    ASSERT_TRUE(VOZUVISession_attachTopicRoute(service.session(), route));
    EXPECT_TRUE(testsupport::wait_until([&] { return detacher.counter.periodic >= whileDetached + 3; }))
        << detacher.counter.periodic.load();
    EXPECT_EQ(detacher.deepest, 1);
    ASSERT_TRUE(service.stop());
    // Cleared only after the service has stopped, because the callback dereferences the pointer
    // without a check.
    current = nullptr;
}

}  // namespace
