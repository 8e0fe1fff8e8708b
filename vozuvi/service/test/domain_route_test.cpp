// Domain routes: creation from the configuration (adapter look-up), start and its undoing, pause
// and resume, and removal by the service, including a domain route whose stop fails.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/routing/test_plugins.h"
#include "topology_test_support.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

using engine_test::LogCapture;
using topology_test::ScriptedAdapter;
using topology_test::scriptedConnection;
using topology_test::serviceXml;
using topology_test::ServiceFromXml;

TEST(DomainRouteTest, ConnectionToAPluginThatIsNoAdapterFailsCreationAndLeavesNothing)
{
    struct Case {
        const char *plugin;
        const char *text;
    } cases[] = {{"nowhere", "adapter nowhere not found"},
                 {"proc", "invalid adapter plug-in class; expected class=adapter_plugin"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        ScriptedAdapter adapter;
        QEL_RoutingServiceProcessorPlugin *processor = vozuvi_test::new_recording_processor();
        ServiceFromXml service(serviceXml(scriptedConnection("c1") + scriptedConnection("c2", c.plugin)));
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.attach(adapter.plugin(), "scripted"));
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

TEST(DomainRouteTest, SecondConnectionFailingToEnableDisablesTheFirstAndLeavesTheRouteStopped)
{
    ScriptedAdapter adapter;
    adapter.failConnection = "c2";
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
    EXPECT_EQ(adapter.connectionsCreated, 1);
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
    EXPECT_FALSE(route->sessionHead->started);
    // Through the service's start the failing route is not kept.
    ASSERT_TRUE(service.stop());
    ServiceFromXml enabled(serviceXml(scriptedConnection("c1") + scriptedConnection("c2")));
    ASSERT_TRUE(enabled.attach(adapter.plugin(), "scripted"));
    EXPECT_FALSE(enabled.start());
    EXPECT_EQ(enabled.object()->domainRouteCount, 0);
    EXPECT_EQ(adapter.openConnections, 0);
}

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
    EXPECT_EQ(route->listenerContext.state, VOZUVI_ENTITY_STATE_ENABLED);
    EXPECT_EQ(adapter.connectionsCreated, 0);
    // Started by hand it opens its connection and session; stopped it closes them again.
    ASSERT_TRUE(VOZUVIService_startDomainRoute(service.object(), route));
    EXPECT_EQ(adapter.openConnections, 1);
    EXPECT_EQ(adapter.openSessions, 1);
    EXPECT_TRUE(route->attached);
    ASSERT_TRUE(VOZUVIService_stopDomainRoute(service.object(), route));
    EXPECT_EQ(adapter.openConnections, 0);
    EXPECT_EQ(adapter.openSessions, 0);
    EXPECT_FALSE(route->attached);
}

TEST(DomainRouteTest, PauseWithAStoppedSessionFailsAndReattaches)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(
        serviceXml(scriptedConnection("c1") + "<session name=\"on\"/><session name=\"off\" enabled=\"false\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    ASSERT_NE(route, nullptr);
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

TEST(DomainRouteTest, RouteWhoseStopFailsStaysWithTheServiceUntilAStopSucceeds)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVISession *session = service.session();
    ASSERT_NE(session, nullptr);
    // The session's thread pool cannot be stopped for a moment.
    DDS_AsyncWaitSet *pool = session->processingThread.waitset;
    session->processingThread.waitset = nullptr;
    {
        LogCapture log;
        EXPECT_FALSE(service.stop());
        EXPECT_TRUE(log.contains("stop SessionProcessingThread")) << log.dump();
    }
    EXPECT_EQ(service.object()->domainRouteCount, 1);
    EXPECT_EQ(service.domainRoute()->sessionHead, session);
    EXPECT_TRUE(QEL_RoutingService_is_started(service.handle()));
    // A start neither fails nor builds a second route beside the stale one.
    EXPECT_TRUE(service.start());
    EXPECT_EQ(service.object()->domainRouteCount, 1);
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
    EXPECT_EQ(adapter.openConnections, 1);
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
    ASSERT_EQ(VOZUVIServiceDiscoveryThread_detachCondition(
                  discovery, DDS_CountingCondition_as_condition(connection->inputDiscoveryCondition)),
              DDS_RETCODE_OK);

    DDS_AsyncWaitSet *waitset = discovery->waitset;
    discovery->waitset = nullptr;
    EXPECT_FALSE(VOZUVIService_detachDomainRoute(service.object(), route));
    EXPECT_TRUE(route->attached);
    discovery->waitset = waitset;

    EXPECT_TRUE(VOZUVIService_detachDomainRoute(service.object(), route));
    EXPECT_FALSE(route->attached);
    EXPECT_TRUE(VOZUVIService_attachDomainRoute(service.object(), route));
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(service.object()->domainRouteCount, 0);
    EXPECT_EQ(adapter.openConnections, 0);
}

TEST(DomainRouteTest, DiscoveryThreadRunsTheHandlerOfAStartedRoute)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1")));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIConnection *connection = service.connection("c1");
    adapter.queue("c1", false, {{topology_test::stream("S", "T")}});
    for (int i = 0; i < 300 && REDASkiplist_getNodeCount(connection->outputStreams) == 0; ++i) {
        QELOsapiThread_sleepMs(10);
    }
    EXPECT_EQ(REDASkiplist_getNodeCount(connection->outputStreams), 1);
    EXPECT_EQ(REDASkiplist_getNodeCount(connection->inputStreams), 0);
}

TEST(DomainRouteTest, MonitoringUpdateCannotChangeHistoricalWindowsWhileMonitoring)
{
    ScriptedAdapter adapter;
    ServiceFromXml service(serviceXml(scriptedConnection("c1") + "<session name=\"s1\"/>"));
    ASSERT_TRUE(service.attachAndStart(adapter.plugin()));
    VOZUVIDomainRoute *route = service.domainRoute();
    VOZUVISession *session = service.session();
    ASSERT_EQ(VOZUVIDomainRoute_fromConfiguration(route->configuration), route);
    ASSERT_EQ(VOZUVISession_fromConfiguration(session->configuration), session);
    // The service runs no monitoring provider: the entities are marked monitored by hand.
    route->monitoringOn = 1;
    session->monitoringOn = DDS_BOOLEAN_TRUE;
    VOZUVICfgFileEntityMonitoring &routeSettings = route->configuration->entityMonitoring;
    VOZUVICfgFileEntityMonitoring &sessionSettings = session->configuration->entityMonitoring;
    routeSettings.enabled = sessionSettings.enabled = DDS_BOOLEAN_TRUE;

    struct Case {
        const char *what;
        void (*edit)(VOZUVICfgFileEntityMonitoring &);
        bool accepted;
        bool changed;
    } cases[] = {
        {"one_hour window", [](VOZUVICfgFileEntityMonitoring &m) {
             m.historicalStatisticsGiven = m.oneHourGiven = DDS_BOOLEAN_TRUE;
             m.oneHour = !m.oneHour;
         }, false, false},
        {"publication period", [](VOZUVICfgFileEntityMonitoring &m) { m.statusPublicationPeriod.sec += 3; }, true, true},
        {"nothing", [](VOZUVICfgFileEntityMonitoring &) {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOZUVICfgFileEntityMonitoring next = routeSettings;
        c.edit(next);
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
    EXPECT_FALSE(route->monitoringOn);
    EXPECT_FALSE(routeSettings.enabled);
}

}  // namespace
