// Topic routes run by a started service: the session's pool processes their events and the
// session periodic event thread fires their periodic actions.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "topology_test_support.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/topic_route.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records the kinds and times of the events it receives; thread-safe.
struct TimedProcessor {
    QEL_RoutingServiceProcessorPlugin plugin{};
    QEL_RoutingServiceProcessor processor{};
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> events;
    DDS_Duration_t newPeriod{0, 0}; // set at the first periodic action when not zero

    TimedProcessor()
    {
        plugin.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
        plugin.create_processor = [](void *user, QEL_RoutingServiceRouteImpl *, const QEL_RoutingServiceProperties *,
                                     QEL_RoutingServiceEnvironment *) {
            return &static_cast<TimedProcessor *>(user)->processor;
        };
        plugin.delete_processor = [](void *, QEL_RoutingServiceProcessor *, QEL_RoutingServiceRouteImpl *,
                                     QEL_RoutingServiceEnvironment *) {};
        plugin.user_object = this;
        processor.user_object = this;
        processor.on_route_event = [](void *user, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *) {
            auto *self = static_cast<TimedProcessor *>(user);
            int kind = QEL_RoutingServiceRouteEvent_get_kind(event);
            std::lock_guard<std::mutex> g(self->mutex);
            if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION && self->newPeriod.nanosec != 0) {
                QEL_RoutingServiceRoute_set_period(QEL_RoutingServiceRouteEvent_get_route(event), &self->newPeriod);
                self->newPeriod = DDS_Duration_t{0, 0};
            }
            self->events.emplace_back(kind, Clock::now());
        };
    }
    std::vector<Clock::time_point> times(int kind)
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<Clock::time_point> out;
        for (auto &e : events) {
            if (e.first == kind) {
                out.push_back(e.second);
            }
        }
        return out;
    }
};

std::string serviceWithRoute(const std::string &bus, const std::string &routeBody)
{
    return topology_test::serviceXml(
            "<connection name=\"c1\" plugin_name=\"loopback\"><property><value><element><name>loopback.bus</name><value>" +
                    bus + "</value></element></value></property></connection><session name=\"s\"><route name=\"r\">" +
                    routeBody + "<processor plugin_name=\"L::P\"/></route></session>",
            "<plugin_library name=\"L\"><processor_plugin name=\"P\"><dll>p</dll><create_function>f</create_function>"
            "</processor_plugin></plugin_library>");
}

long long millis(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(RouteInSessionTest, PeriodicActionFiresEveryPeriodAfterTheRouteRunsAndNeverAfterDetach)
{
    const std::string bus = testsupport::unique_topic_name("bus");
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    TimedProcessor processor;
    {
        topology_test::ServiceFromXml service(serviceWithRoute(
                bus, "<periodic_action><sec>0</sec><nanosec>100000000</nanosec></periodic_action>"));
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.attach(adapter, "loopback"));
        ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), &processor.plugin, "L::P"));
        const Clock::time_point started = Clock::now();
        ASSERT_TRUE(service.start());
        // Wait for three periodic actions (a loaded machine may take longer than three periods).
        const Clock::time_point deadline = started + std::chrono::seconds(30);
        while (processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION).size() < 3 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        VOZUVISession *session = service.session();
        ASSERT_NE(session, nullptr);
        VOZUVITopicRoute *route = session->topicRouteHead;
        ASSERT_NE(route, nullptr);
        ASSERT_TRUE(VOZUVISession_disableTopicRoute(session, route));
        const long long elapsed = millis(Clock::now() - started);
        const size_t atDetach = processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        std::vector<Clock::time_point> running = processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING);
        std::vector<Clock::time_point> periodic = processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION);
        ASSERT_EQ(running.size(), 1u);
        // The actions start after the route ran and come once per period: never more than the
        // elapsed periods. (The times recorded are when the session's pool handled the events, so a
        // loaded machine can bunch two of them together; only their count is bounded.)
        ASSERT_GE(periodic.size(), 3u);
        EXPECT_LE(periodic.size(), static_cast<size_t>(elapsed / 100 + 1));
        EXPECT_GE(periodic[0], running[0]);
        EXPECT_EQ(periodic.size(), atDetach);
        EXPECT_TRUE(service.stop());
    }
    vozuvi_test::delete_plugin_table(adapter);
}

TEST(RouteInSessionTest, SetPeriodFromTheProcessorChangesTheRate)
{
    const std::string bus = testsupport::unique_topic_name("bus");
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    TimedProcessor processor;
    processor.newPeriod = DDS_Duration_t{0, 20000000};
    {
        topology_test::ServiceFromXml service(
                serviceWithRoute(bus, "<periodic_action><sec>3</sec><nanosec>0</nanosec></periodic_action>"));
        ASSERT_TRUE(service.ok());
        ASSERT_TRUE(service.attach(adapter, "loopback"));
        ASSERT_TRUE(VOZUVIService_attachProcessorPlugin(service.object(), &processor.plugin, "L::P"));
        ASSERT_TRUE(service.start());
        // Waits for the first action and seven more (a loaded machine may start the route late).
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION).size() < 8 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(service.stop());
    }
    // At the first 3 s period the processor asks for 20 ms. Seven periods of 3 s cannot pass in
    // less than 21 s at any speed, so the seven actions after the first coming sooner shows the
    // new period in force (their 140 ms of periods leave a loaded machine 20 s to spare).
    const std::vector<Clock::time_point> periodic = processor.times(QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION);
    ASSERT_GE(periodic.size(), 8u);
    EXPECT_LT(millis(periodic[7] - periodic[0]), 7 * 3000);
    vozuvi_test::delete_plugin_table(adapter);
}

}  // namespace
