// Fixture of the topic route, route API and routing processor tests: the ports fixture's
// configuration, connections and session (not started: the test plays the session thread by
// running the route's condition handler), the built-in routing processor and a scripted
// processor registered as "L::P".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ports_test_support.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/route_api.h"
#include "vozuvi/service/topic_route.h"

namespace route_test {

using ports_test::PortsTest;

// A processor plug-in whose behaviour the test sets. It records every event as its kind name
// (port events with the port's name, read through the route API during the call).
struct ScriptedProcessor {
    QEL_RoutingServiceProcessorPlugin plugin{};
    QEL_RoutingServiceProcessor processor{};
    std::vector<std::string> events;
    int failKind = -1;      // reports an error for this kind
    int failCount = 1 << 30; // ... this many times
    bool fatal = false;     // the error is fatal
    int samplesTaken = 0;
    bool createNull = false; // create_processor returns null without an error
    int wakeOn = -1;         // fires a WAKEUP from inside the event of this kind
    std::function<void()> onData; // called inside each DATA_ON_INPUTS event, after the take

    ScriptedProcessor()
    {
        plugin.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
        plugin.create_processor = [](void *user, QEL_RoutingServiceRouteImpl *, const QEL_RoutingServiceProperties *,
                                     QEL_RoutingServiceEnvironment *) -> QEL_RoutingServiceProcessor * {
            auto *self = static_cast<ScriptedProcessor *>(user);
            return self->createNull ? nullptr : &self->processor;
        };
        plugin.delete_processor = [](void *, QEL_RoutingServiceProcessor *, QEL_RoutingServiceRouteImpl *,
                                     QEL_RoutingServiceEnvironment *) {};
        plugin.user_object = this;
        processor.on_route_event = &ScriptedProcessor::onEvent;
        processor.user_object = this;
    }

    static void onEvent(void *user, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *env)
    {
        auto *self = static_cast<ScriptedProcessor *>(user);
        QEL_RoutingServiceRouteEventKind kind = QEL_RoutingServiceRouteEvent_get_kind(event);
        std::string record = QEL_RoutingServiceRouteEventKind_to_string(kind);
        void *entity = QEL_RoutingServiceRouteEvent_get_affected_entity(event);
        if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED || kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED) {
            const char *name = QEL_RoutingServiceInput_get_name(static_cast<QEL_RoutingServiceInputImpl *>(entity));
            record += std::string(" ") + (name != nullptr ? name : "?") + " " +
                      std::to_string(*static_cast<DDS_Long *>(QEL_RoutingServiceRouteEvent_get_event_data(event)));
        } else if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED ||
                   kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED) {
            const char *name = QEL_RoutingServiceOutput_get_name(static_cast<QEL_RoutingServiceOutputImpl *>(entity));
            record += std::string(" ") + (name != nullptr ? name : "?");
        }
        self->events.push_back(record);
        if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS) {
            QEL_RoutingServiceRouteImpl *route = QEL_RoutingServiceRouteEvent_get_route(event);
            QEL_RoutingServiceInputImpl *input = QEL_RoutingServiceRoute_get_input_at(route, 0);
            QEL_RoutingServiceLoanedSamples loan{};
            if (input != nullptr && QEL_RoutingServiceInput_take(input, &loan)) {
                self->samplesTaken += loan.length;
                QEL_RoutingServiceInput_return_loan(input, &loan);
            }
            if (self->onData) {
                self->onData();
            }
        }
        if ((int)kind == self->wakeOn) {
            QEL_RoutingServiceRoute_wakeup_route(QEL_RoutingServiceRouteEvent_get_route(event));
        }
        if ((int)kind == self->failKind && self->failCount > 0) {
            --self->failCount;
            if (self->fatal) {
                QEL_RoutingServiceEnvironment_fatal_error(env, "processor broke");
            } else {
                QEL_RoutingServiceEnvironment_set_error(env, "processor refused");
            }
        }
    }
};

class TopicRouteTest : public PortsTest {
protected:
    void SetUp() override
    {
        PortsTest::SetUp();
        VOZUVIPlugin *builtin = VOZUVIPlugin_newStatic(VOZUVIRoutingProcessorPlugin_new, nullptr,
                                                       VOZUVI_ROUTING_PROCESSOR_PLUGIN_NAME, &context_);
        ASSERT_NE(builtin, nullptr);
        ASSERT_TRUE(VOZUVIPluginManager_addPlugin(context_.pluginManager, builtin));
        VOZUVIPlugin *scripted = VOZUVIPlugin_newStatic(nullptr, &processor_.plugin, "L::P", &context_);
        ASSERT_NE(scripted, nullptr);
        ASSERT_TRUE(VOZUVIPluginManager_addPlugin(context_.pluginManager, scripted));
    }
    void TearDown() override
    {
        if (route_ != nullptr) {
            EXPECT_TRUE(VOZUVITopicRoute_delete(route_));
            route_ = nullptr;
        }
        PortsTest::TearDown();
    }

    // Loads one route "r" (its XML body given) with types A registered on both connections.
    void makeRoute(const std::string &body, const std::string &attributes = "")
    {
        VOZUVICfgFileTopicRoute *cfg = loadRoute(body, attributes);
        ASSERT_NE(cfg, nullptr);
        route_ = VOZUVITopicRoute_new(&session_, cfg, &context_);
        ASSERT_NE(route_, nullptr);
    }
    // Loads the configuration only; the route's configuration object, or null.
    VOZUVICfgFileTopicRoute *loadRoute(const std::string &body, const std::string &attributes = "")
    {
        if (!load("<route name=\"r\"" + attributes + ">" + body + "</route>\n", ports_test::kTypes,
                  ports_test::kRegisterA)) {
            return nullptr;
        }
        return object<VOZUVICfgFileTopicRoute>("rs::dr::s::r");
    }

    static std::string port(const char *tag, const char *name, const char *connection, const char *stream,
                            const char *mode = "IMMEDIATE")
    {
        return std::string("<") + tag + " name=\"" + name + "\" connection=\"" + connection + "\"><stream_name>" + stream +
               "</stream_name><registered_type_name>A</registered_type_name><creation_mode>" + mode +
               "</creation_mode></" + tag + ">";
    }

    // Runs the route's handler until nothing is pending, as the session's pool would.
    void process()
    {
        for (int i = 0; i < 100 && VOZUVIProcessorEventScheduler_getPendingCount(&route_->scheduler) > 0; ++i) {
            VOZUVITopicRoute_onConditionTriggered(route_, nullptr);
        }
    }

    void announce(const char *connection, const char *stream, bool disposed)
    {
        QEL_RoutingServiceStreamInfo *info = disposed ? QEL_RoutingServiceStreamInfo_new_disposed(stream)
                                                      : QEL_RoutingServiceStreamInfo_new_discovered(stream, "A", 0, nullptr);
        ASSERT_NE(info, nullptr);
        VOZUVITopicRoute_onInputStreamUpdate(route_, info, connection);
        QEL_RoutingServiceStreamInfo_delete(info);
        ASSERT_TRUE(VOZUVITopicRoute_updateStateI(route_, DDS_BOOLEAN_FALSE));
    }

    ScriptedProcessor processor_;
    VOZUVITopicRoute *route_ = nullptr;
};

inline const char *const kScripted = "<processor plugin_name=\"L::P\"/>";

}  // namespace route_test
