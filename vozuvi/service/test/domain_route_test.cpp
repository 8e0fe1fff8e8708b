// Domain routes: creation from the configuration (adapter look-up), start and its undoing, pause
// and resume, and removal by the service, including a domain route whose stop fails.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "topology_test_support.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

using engine_test::LogCapture;
using topology_test::ScriptedAdapter;
using topology_test::scriptedConnection;
using topology_test::serviceXml;
using topology_test::ServiceFromXml;

// What `read` returns when the service's discovery thread runs it (between two of its events).
template <typename Read>
auto onDiscoveryThread(VOZUVIService *service, Read read) -> decltype(read())
{
    // One record is shared by the calling thread and the discovery thread: it lives on the
    // caller's stack and reaches the handler as its data pointer. The result is value-initialized
    // and later assigned, so the type that `read` returns must be default constructible and
    // assignable.
    struct Call {
        explicit Call(Read &r) : read(r) {}
        Read &read;
        decltype(read()) result{};
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    } call(read);
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    // The lambda captures nothing, which lets it convert to the plain function pointer the handler
    // record holds; its state arrives through the data pointer instead.
    const DDS_ConditionHandler handler = {&call, [](void *data, DDS_Condition *condition) {
                                              auto *c = static_cast<Call *>(data);
                                              // A guard condition stays triggered until it is
                                              // reset, so without this the thread would be woken
                                              // for it again and run the read more than once.
                                              DDS_GuardCondition_set_trigger_value(condition, DDS_BOOLEAN_FALSE);
                                              // The read runs without the mutex; the lock covers
                                              // just the hand-over of the result and the done flag
                                              // to the waiting thread.
                                              auto result = c->read();
                                              std::lock_guard<std::mutex> lock(c->mutex);
                                              c->result = result;
                                              c->done = true;
                                              c->changed.notify_all();
                                          }};
    EXPECT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(guard), &handler), DDS_RETCODE_OK);
    EXPECT_EQ(VOZUVIServiceDiscoveryThread_attachCondition(&service->discoveryThread,
                                                           DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    // Triggered last, once the handler is set and the condition is attached, so that the discovery
    // thread finds both in place when it wakes.
    DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE);
    {
        std::unique_lock<std::mutex> lock(call.mutex);
        // The predicate is checked before waiting, so a handler that finished earlier is not
        // missed. After ten seconds without an answer the expectation fails.
        EXPECT_TRUE(call.changed.wait_for(lock, std::chrono::seconds(10), [&] { return call.done; }));
    }
    // The condition has to leave the discovery thread before it is deleted below, since a wait set
    // must not hold a deleted condition.
    EXPECT_EQ(VOZUVIServiceDiscoveryThread_detachCondition(&service->discoveryThread,
                                                           DDS_GuardCondition_as_condition(guard)),
              DDS_RETCODE_OK);
    DDS_GuardCondition_delete(guard);
    std::lock_guard<std::mutex> lock(call.mutex);
    return call.result;
}

// Both cases start from a good connection c1 and a bad c2. No connection may have been created at
// the end, which shows that the adapter look-up of all connections comes before the adapter is
// asked for the first one.
TEST(DomainRouteTest, ConnectionToAPluginThatIsNoAdapterFailsCreationAndLeavesNothing)
{
    struct Case {
        const char *plugin;
        const char *text;
    } cases[] = {{"nowhere", "adapter nowhere not found"},
                 {"proc", "invalid adapter plug-in class; expected class=adapter_plugin"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        // Declared before the service and therefore destroyed after it, because the service works
        // with the plug-in this object provides. The other tests keep the same order.
        ScriptedAdapter adapter;
        QEL_RoutingServiceProcessorPlugin *processor = vozuvi_test::new_recording_processor();
        ServiceFromXml service(serviceXml(scriptedConnection("c1") + scriptedConnection("c2", c.plugin)));
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
        // The name matches the plug-in named by the second case, so that look-up finds something,
        // but of the wrong class. In the first case nothing is registered as "nowhere".
        ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), processor, "proc"));
        LogCapture log;
        EXPECT_FALSE(service.start());
        EXPECT_TRUE(log.contains(c.text)) << log.dump();
        EXPECT_FALSE(QEL_RoutingService_is_started(service.handle()));
        EXPECT_EQ(service.object()->domainRouteCount, 0);
        EXPECT_EQ(adapter.connectionsCreated, 0);
        vozuvi_test::delete_plugin_table(processor);
    }
}

// Starting a route enables its connections in order, so c1 is already open when c2 fails and has
// to be closed again. The test checks this undoing first on a route started by hand, then through
// the start of a whole service.
TEST(DomainRouteTest, SecondConnectionFailingToEnableDisablesTheFirstAndLeavesTheRouteStopped)
{
    ScriptedAdapter adapter;
    adapter.failConnection = "c2";
    // With the route disabled, the service itself starts without touching the adapter, and the
    // failing start can then be called directly on a route that still exists afterwards.
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + scriptedConnection("c2") + "<session name=\"s1\"/>",
                                      "", "enabled=\"false\""));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    ASSERT_NE(route, nullptr);
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIService_startDomainRoute(service.object(), route));
        EXPECT_TRUE(log.contains("enable Connection")) << log.dump();
    }
    EXPECT_FALSE(VOZUVIDomainRoute_isStarted(route));
    EXPECT_FALSE(route->attached);
    // One connection created and none open means that c1 was made and closed again, while c2 never
    // came into being.
    EXPECT_EQ(adapter.connectionsCreated, 1);
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
    // The session comes after the connections in the start, so the failure of c2 must leave it
    // untouched.
    EXPECT_FALSE(route->sessionHead->started);
    // Through the service's start the failing route is not kept.
    ASSERT_TRUE(service.stop());
    // This route is enabled, so the service starts it as part of its own start. The adapter still
    // fails c2, which makes the whole start fail and drops the route from the service.
    ServiceFromXml enabled(serviceXml(scriptedConnection("c1") + scriptedConnection("c2")));
    ASSERT_TRUE(enabled.attach(adapter.plugin(), "scripted"));
    EXPECT_FALSE(enabled.start());
    EXPECT_EQ(enabled.object()->domainRouteCount, 0);
    EXPECT_EQ(adapter.openConnections, 0);
}

// Creation and start are separate steps: a disabled route gets its connection and session objects
// from the configuration, but the adapter is not called until someone starts the route.
TEST(DomainRouteTest, DisabledDomainRouteIsCreatedButNotStarted)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>", "", "enabled=\"false\""));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    ASSERT_NE(route, nullptr);
    EXPECT_FALSE(VOZUVIDomainRoute_isStarted(route));
    EXPECT_EQ(route->connectionCount, 1);
    EXPECT_EQ(route->sessionCount, 1);
    // The entity state is already ENABLED here although the route is not started, so this state
    // must not be read as a sign that the route runs.
    EXPECT_EQ(route->listenerContext.state, VOZUVI_ENTITY_STATE_ENABLED);
    EXPECT_EQ(adapter.connectionsCreated, 0);
    // Started by hand it opens its connection and session; stopped it closes them again.
    ASSERT_TRUE(VOZUVIService_startDomainRoute(service.object(), route));
    EXPECT_EQ(adapter.openConnections, 1);
    EXPECT_EQ(adapter.openSessions, 1);
    // The attached flag tells whether the route's conditions are on the discovery thread; start
    // sets it and stop clears it.
    EXPECT_TRUE(route->attached);
    ASSERT_TRUE(VOZUVIService_stopDomainRoute(service.object(), route));
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
    EXPECT_FALSE(route->attached);
}

// A pause needs all sessions of the route to be running. When one is stopped the pause is refused,
// and the route must end up attached to the discovery thread as before, or it would no longer
// react to discovery.
TEST(DomainRouteTest, PauseWithAStoppedSessionFailsAndReattaches)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(
        serviceXml(scriptedConnection("c1") + "<session name=\"on\"/><session name=\"off\" enabled=\"false\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    ASSERT_NE(route, nullptr);
    // Sessions are listed in configuration order, so the head is "on" and the tail is the disabled
    // "off".
    EXPECT_TRUE(route->sessionHead->started);
    EXPECT_FALSE(route->sessionTail->started);
    {
        LogCapture log;
        EXPECT_FALSE(VOZUVIService_pauseDomainRoute(service.object(), route));
        EXPECT_TRUE(log.contains("Session is stopped")) << log.dump();
    }
    EXPECT_TRUE(route->attached);
    // Without the stopped session the pause and resume succeed.
    ASSERT_TRUE(VOZUVIDomainRoute_deleteSession(route, route->sessionTail));
    EXPECT_TRUE(VOZUVIService_pauseDomainRoute(service.object(), route));
    EXPECT_TRUE(VOZUVIService_resumeDomainRoute(service.object(), route));
    EXPECT_TRUE(route->attached);
}

// A failed stop must not lose the route: its session may still have a running thread, so the
// service keeps the same objects and still counts as started until a later stop gets through.
TEST(DomainRouteTest, RouteWhoseStopFailsStaysWithTheServiceUntilAStopSucceeds)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    ASSERT_NE(session, nullptr);
    // The session's thread pool cannot be stopped for a moment.
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    // Only the session's pointer is cleared; the pool itself lives on in the local variable and
    // must be put back before any stop that is meant to succeed.
    session->processingThread.waitset = nullptr;
    {
        LogCapture log;
        EXPECT_FALSE(service.stop());
        EXPECT_TRUE(log.contains("stop SessionProcessingThread")) << log.dump();
    }
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    // Comparing the pointer shows that this is the same session object, neither freed nor rebuilt.
    EXPECT_EQ(service.domainRoute()->sessionHead, session);
    EXPECT_TRUE(QEL_RoutingService_is_started(service.handle()));
    // A start tries to complete the stop: it fails, says so and builds no second route beside
    // the stale one.
    {
        LogCapture log;
        EXPECT_FALSE(service.start());
        EXPECT_TRUE(log.contains("domain routes of the previous stop still cannot be stopped")) << log.dump();
    }
    // Still one route: had the start built its routes before finishing the old stop, there would
    // be two of them on the same configuration.
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    EXPECT_EQ(service.domainRoute()->sessionHead, session);
    session->processingThread.waitset = pool;
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(service.object()->domainRouteCount, 0);
    EXPECT_FALSE(QEL_RoutingService_is_started(service.handle()));
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
    // Started again (the stop removed the attached plug-ins) it builds its routes anew.
    ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
    ASSERT_TRUE(service.start());
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    // One open connection, not two, since the successful stop had closed the old one before the
    // new route opened its own.
    EXPECT_EQ(adapter.openConnections, 1);
}

// A configured loopback adapter (made anew at every start) with one connection on `bus`, and a
// session whose route reads stream "S" once it is published there (discovery creates its reader).
std::string configuredLoopbackXml(const std::string &bus)
{
    // Builds one side of the route, bound to connection "c" and type A. For example, port("input",
    // "S") yields the input element that reads stream S, and port("output", "S2") the output
    // element that writes S2.
    auto port = [](const std::string &tag, const std::string &stream) {
        return "<" + tag + " connection=\"c\"><stream_name>" + stream + "</stream_name>"
               "<registered_type_name>A</registered_type_name></" + tag + ">";
    };
    // The first argument is the content of the domain route, the second holds the types and
    // plug-in library beside it. The plug-in name "L::loop" joins the library name and the adapter
    // name declared there, and the bus property ties the connection to the caller's bus.
    return serviceXml("<connection name=\"c\" plugin_name=\"L::loop\"><property><value><element>"
                      "<name>loopback.bus</name><value>" + bus + "</value></element></value></property>"
                      "<register_type name=\"A\" type_ref=\"A\"/></connection>"
                      "<session name=\"s1\"><route name=\"r\">" + port("input", "S") + port("output", "S2") +
                      "</route></session>",
                      "<types><struct name=\"A\"><member name=\"x\" type=\"int32\"/></struct></types>"
                      "<plugin_library name=\"L\"><adapter_plugin name=\"loop\"><dll>" +
                          std::string(VOZUVI_TEST_PLUGINS_DIR) + "/vozuvi_test_plugins</dll>"
                          "<create_function>VOZUVITestLoopbackAdapter_create</create_function></adapter_plugin>"
                          "</plugin_library>");
}

// Once the route left by a failed stop can be stopped, a start completes that stop and starts
// the service anew from its configuration.
TEST(DomainRouteTest, StartAfterAFailedStopCompletesTheStopAndStartsAnew)
{
    // A name of its own keeps the connection and reader counts of this test apart from those of
    // other buses.
    const std::string bus = testsupport::unique_topic_name("bus");
    ServiceFromXml service(configuredLoopbackXml(bus));
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.start());
    VOZUVISession *session = service.session();
    ASSERT_NE(session, nullptr);
    // The adapter is created by the service from the library, so there is no scripted object to
    // ask; its connections are counted through the bus name instead.
    ASSERT_EQ(vozuvi_test::connection_count(bus), 1);
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    session->processingThread.waitset = nullptr;
    EXPECT_FALSE(service.stop());
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    session->processingThread.waitset = pool;
    // No stop is called in between: with the pool back in place, this one call first completes the
    // pending stop and then builds and starts the new route.
    EXPECT_TRUE(service.start());
    EXPECT_TRUE(QEL_RoutingService_is_started(service.handle()));
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    // Fetched again because the completed stop deleted the old route; the session pointer taken
    // above must not be used from here on.
    ASSERT_NE(service.domainRoute(), nullptr);
    EXPECT_TRUE(VOZUVIDomainRoute_isStarted(service.domainRoute()));
    // A count of two would mean that the old connection survived next to the new one.
    EXPECT_EQ(vozuvi_test::connection_count(bus), 1);
    // The service runs again: a publication is discovered and the route reads it.
    vozuvi_test::announce_publication(bus, "S", "A");
    // Discovery happens on the service's own thread, so the reader appears some time after the
    // announcement and has to be polled for.
    EXPECT_TRUE(testsupport::wait_until([&] { return vozuvi_test::reader_count(bus, "S") == 1; }));
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(vozuvi_test::connection_count(bus), 0);
    vozuvi_test::reset_buses();
}

// Deleting a service whose domain route cannot be stopped keeps the service, with the plug-ins,
// discovery thread and process-wide state that route runs on; once the route can be stopped the
// service can be deleted.
TEST(DomainRouteTest, DeletionKeepsAServiceWhoseRouteStillRuns)
{
    ScriptedAdapter adapter;
    engine_test::Property property;
    property.set_configuration(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    // The service is created by hand, without the ServiceFromXml helper, because the test deletes
    // it itself and goes on looking at it after the refused deletion.
    QEL_RoutingService *handle = QEL_RoutingService_new(&property.value);
    ASSERT_NE(handle, nullptr);
    VOZUVIService *object = VOZUVIService_fromHandle(handle);
    ASSERT_TRUE(VOZUVIService_attachAdapterPlugin(object, adapter.plugin(), "scripted"));
    ASSERT_TRUE(QEL_RoutingService_start(handle));
    // Taken while the service runs, as the reference for both deletions: the refused one must
    // leave the count as it is, the real one must lower it by one.
    const DDS_Long references = QEL_RoutingService_get_globals_reference_countI();
    VOZUVISession *session = object->domainRouteHead->sessionHead;
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    session->processingThread.waitset = nullptr;
    {
        LogCapture log;
        QEL_RoutingService_delete(handle);
        EXPECT_TRUE(log.contains("domain routes that could not be stopped still run; the service is kept"))
            << log.dump();
    }
    // Still there (a freed service would have released the process-wide state).
    ASSERT_EQ(QEL_RoutingService_get_globals_reference_countI(), references);
    // Reading the object is valid here only because the assertion above ends the test if the
    // process-wide reference was given up, that is, if the service is gone.
    EXPECT_EQ(object->domainRouteCount, 1);
    EXPECT_EQ(object->domainRouteHead->sessionHead, session);
    EXPECT_NE(object->discoveryThread.waitset, nullptr);
    ASSERT_NE(object->context.pluginManager, nullptr);
    EXPECT_NE(VOZUVIPluginManager_lookupPluginByName(object->context.pluginManager, "scripted"), nullptr);
    EXPECT_EQ(adapter.openConnections, 1);
    EXPECT_EQ(adapter.openSessions, 1);
    session->processingThread.waitset = pool;
    // With the pool back the route can be stopped, so this deletion goes through; neither the
    // handle nor the object may be used afterwards.
    VOZUVIService_delete(object);
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), references - 1);
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
}

// A detach that fails part-way (here: one discovery condition is no longer attached, then the
// discovery thread cannot be reached) leaves no condition that a later detach trips over: the
// retry succeeds and the domain route can be stopped.
TEST(DomainRouteTest, DetachThatFailedPartWayCanBeRetried)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    ASSERT_NE(route, nullptr);
    ASSERT_TRUE(route->attached);
    VOZUVIConnection *connection = service.connection("c1");
    ASSERT_NE(connection->inputDiscoveryCondition, nullptr);
    VOZUVIServiceDiscoveryThread *discovery = &service.object()->discoveryThread;
    // Removing the condition behind the route's back creates the state a half-finished detach
    // leaves: the route counts as attached while one of its conditions is already off.
    ASSERT_EQ(VOZUVIServiceDiscoveryThread_detachCondition(
                  discovery, DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition)),
              DDS_RETCODE_OK);

    DDS_AsyncWaitSet *waitset = discovery->waitset;
    // Without its wait set the discovery thread cannot take conditions off, so the detach below
    // fails and the attached flag stays set, which is what allows a retry.
    discovery->waitset = nullptr;
    EXPECT_FALSE(VOZUVIService_detachDomainRoute(service.object(), route));
    EXPECT_TRUE(route->attached);
    discovery->waitset = waitset;

    // The input condition is still missing from the thread here; the retry has to accept that and
    // take off the rest.
    EXPECT_TRUE(VOZUVIService_detachDomainRoute(service.object(), route));
    EXPECT_FALSE(route->attached);
    // Attached again so that the service's stop starts from a normally attached route and does its
    // own detach.
    EXPECT_TRUE(VOZUVIService_attachDomainRoute(service.object(), route));
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(service.object()->domainRouteCount, 0);
    EXPECT_EQ(adapter.openConnections, 0);
}

// The stream queued on the adapter must travel through the discovery thread to the connection's
// stream lists. Passing false to the queue call puts it on the output side, so one output stream
// and no input stream are expected.
TEST(DomainRouteTest, DiscoveryThreadRunsTheHandlerOfAStartedRoute)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1")));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIConnection *connection = service.connection("c1");
    adapter.queue("c1", false, {{topology_test::stream("S", "T")}});
    // The stream lists belong to the discovery thread: read there.
    auto counts = [&] {
        // Both counts are taken in one run of the handler, so no discovery event can fall between
        // them.
        return onDiscoveryThread(service.object(), [&] {
            return std::make_pair(REDASkiplist_getNodeCount(connection->outputStreams),
                                  REDASkiplist_getNodeCount(connection->inputStreams));
        });
    };
    // The outcome of the wait is not checked here: after a timeout the comparison below fails and
    // shows the actual counts.
    testsupport::wait_until([&] { return counts().first != 0; });
    EXPECT_EQ(counts(), std::make_pair(1, 0));
}

// The historical windows are fixed while an entity is monitored, but other settings may change.
// The same three edits are applied to the route and to the session, which have separate update
// functions.
TEST(DomainRouteTest, MonitoringUpdateCannotChangeHistoricalWindowsWhileMonitoring)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    VOZUVISession *session = service.session();
    // The update functions receive a configuration and not an entity, so the way back from the
    // configuration to its running entity has to work first.
    ASSERT_EQ(VOZUVIDomainRoute_fromConfiguration(route->configuration), route);
    ASSERT_EQ(VOZUVISession_fromConfiguration(session->configuration), session);
    // The service runs no monitoring provider: the entities are marked monitored by hand.
    route->monitoringOn = 1;
    session->monitoringOn = DDS_BOOLEAN_TRUE;
    // These are references to the live settings, so later reads see whatever an accepted update
    // has stored.
    VOZUVICfgFileEntityMonitoring &routeSettings = route->configuration->entityMonitoring;
    VOZUVICfgFileEntityMonitoring &sessionSettings = session->configuration->entityMonitoring;
    routeSettings.enabled = sessionSettings.enabled = DDS_BOOLEAN_TRUE;

    // Here `accepted` is the expected return value and `changed` the expected output flag. An edit
    // that alters nothing is accepted but reports no change.
    struct Case {
        const char *what;
        void (*edit)(VOZUVICfgFileEntityMonitoring &);
        bool accepted;
        bool changed;
    } cases[] = {
        {"one_hour window", [](VOZUVICfgFileEntityMonitoring &m) {
             m.historicalStatisticsGiven = m.oneHourGiven = DDS_BOOLEAN_TRUE;
             // Negating the current value makes this a real change whatever the setting was
             // before.
             m.oneHour = !m.oneHour;
         }, false, false},
        {"publication period", [](VOZUVICfgFileEntityMonitoring &m) { m.statusPublicationPeriod.sec += 3; }, true, true},
        {"nothing", [](VOZUVICfgFileEntityMonitoring &) {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits a fresh copy of the live settings, so "nothing" compares equal even
        // after the previous case added three seconds to the period.
        VOZUVICfgFileEntityMonitoring next = routeSettings;
        c.edit(next);
        // Starts as true so that an expected false proves that the function wrote the flag, also
        // when it refuses the update.
        DDS_Boolean changed = DDS_BOOLEAN_TRUE;
        EXPECT_EQ(VOZUVIDomainRoute_updateMonitoringCfg(&changed, route->configuration, &next, DDS_BOOLEAN_TRUE,
                                                        DDS_BOOLEAN_TRUE) != 0,
                  c.accepted);
        EXPECT_EQ(changed != 0, c.changed);
        next = sessionSettings;
        c.edit(next);
        changed = DDS_BOOLEAN_TRUE;
        EXPECT_EQ(VOZUVISession_updateMonitoringCfg(&changed, session->configuration, &next, 1, DDS_BOOLEAN_TRUE) != 0,
                  c.accepted);
        EXPECT_EQ(changed != 0, c.changed);
    }
    // Disabling monitoring takes the entity off it.
    VOZUVICfgFileEntityMonitoring off = routeSettings;
    off.enabled = DDS_BOOLEAN_FALSE;
    EXPECT_TRUE(VOZUVIDomainRoute_updateMonitoringCfg(nullptr, route->configuration, &off, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE));
    // The null passed above for the changed flag is allowed. The update both takes the route off
    // monitoring and stores the new setting in its configuration.
    EXPECT_FALSE(route->monitoringOn);
    EXPECT_FALSE(routeSettings.enabled);
}

}  // namespace
