// Auto topic routes: lifecycle with the entity listener and the monitoring provider, stream
// matching by connection and allow/deny filters, the checks of a configuration update; in a
// running service with loopback connections: routes made for discovered streams, no second route
// for a stream, updates pushed to the generated routes, generated routes deleted with their auto
// route.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceAdmin.h"
#include "engine_test_support.h"
#include "route_service_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "vesk/core/thread.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/topic_route.h"

namespace {

using engine_test::LogCapture;

// Rules filters names and types on both sides, Open has no filters, InputOnly lacks an output and
// Off is disabled. The match table and the update tests repeat these filter texts, so a change
// here has to be carried over to them.
const char *const kSession =
    "<auto_route name=\"Rules\">"
    "<input connection=\"A\"><allow_stream_name_filter>Sensor*,Alarm</allow_stream_name_filter>"
    "<deny_stream_name_filter>SensorSecret*</deny_stream_name_filter>"
    "<deny_registered_type_name_filter>Private*</deny_registered_type_name_filter></input>"
    "<output connection=\"B\"><allow_stream_name_filter>Out*</allow_stream_name_filter>"
    "<allow_registered_type_name_filter>Pub*</allow_registered_type_name_filter></output></auto_route>\n"
    "<auto_route name=\"Open\"><input connection=\"A\"/><output connection=\"B\"/></auto_route>\n"
    "<auto_route name=\"InputOnly\"><input connection=\"A\"/></auto_route>\n"
    "<auto_route name=\"Off\" enabled=\"false\"><input connection=\"A\">"
    "<allow_stream_name_filter>Sensor*</allow_stream_name_filter></input></auto_route>\n";

// Wraps the given rules in service "rs", domain route "dr" and session "s". The same names are
// fixed in load, in the path used by find and in the resource identifier built by SetUp, so they
// must change together.
std::string configuration(const std::string &session)
{
    return "<dds>\n<routing_service name=\"rs\"><domain_route name=\"dr\">\n"
           "<connection name=\"A\" plugin_name=\"adapter\"/>\n"
           "<connection name=\"B\" plugin_name=\"adapter\"/>\n"
           "<session name=\"s\">\n" +
           session + "</session>\n</domain_route></routing_service>\n</dds>";
}

// Records every entity-listener call as "<callback>:<state>:<result>".
struct ListenerRecord {
    std::vector<std::string> calls;
    // Takes the listener's untyped data pointer so that lambdas without captures can call it. A
    // call before a change to state 3 with result 1 is noted as "before_state:3:1".
    static void add(void *data, const char *what, const QEL_RoutingServiceEntityListenerContext *c)
    {
        static_cast<ListenerRecord *>(data)->calls.push_back(std::string(what) + ":" + std::to_string(c->state) + ":" +
                                                             std::to_string((int)c->result));
    }
};

// A monitoring provider that records its calls ("create", "state:<n>", "update", "delete").
struct ProviderRecord {
    std::vector<std::string> calls;
    // Makes providerCreate return null, which stands for an observable that could not be created.
    bool refuseCreate = false;
    // Its value is not used; its address serves as the non-null handle of the observable.
    int handle = 0;
};

// The call is noted before the refusal is decided, so a refused creation shows up in the record as
// well.
void *providerCreate(void *data, const void *, const void *, VOZUVIServiceContext *, void *)
{
    auto *p = static_cast<ProviderRecord *>(data);
    p->calls.push_back("create");
    return p->refuseCreate ? nullptr : &p->handle;
}
DDS_Boolean providerState(void *data, DDS_Long state, void *)
{
    // States are noted by number. The tests see 1 and then 3 while an auto route is enabled, and 4
    // and then 2 while it is disabled.
    static_cast<ProviderRecord *>(data)->calls.push_back("state:" + std::to_string(state));
    return DDS_BOOLEAN_TRUE;
}
DDS_Boolean providerUpdate(void *data, void *)
{
    static_cast<ProviderRecord *>(data)->calls.push_back("update");
    return DDS_BOOLEAN_TRUE;
}
DDS_Boolean providerDelete(void *data, void *)
{
    static_cast<ProviderRecord *>(data)->calls.push_back("delete");
    return DDS_BOOLEAN_TRUE;
}

// Tests auto routes on their own, with a parsed configuration, a hand-filled service context and a
// session identifier but no running service. The listener and the provider write into records that
// the tests compare as whole lists, so a missing, extra or reordered call fails. GoogleTest builds
// a new fixture for each test, which starts them with empty records.
class AutoTopicRouteTest : public ::testing::Test {
protected:
    // The parser's global state is set up once, before the first SetUp loads a configuration, and
    // released after the last test.
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    void SetUp() override
    {
        QEL_RoutingServiceEntityListener &l = context_.entityListener;
        l.listener_data = &listener_;
        // Lambdas without captures convert to the plain function pointers the listener needs; they
        // reach the record through listener_data, set just above.
        l.on_before_create = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "before_create", c); };
        l.on_after_create = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "after_create", c); };
        l.on_before_state_change = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "before_state", c); };
        l.on_after_state_change = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "after_state", c); };
        l.on_before_delete = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "before_delete", c); };
        l.on_after_delete = [](void *d, const QEL_RoutingServiceEntityListenerContext *c) { ListenerRecord::add(d, "after_delete", c); };
        // The entries follow the field order of the provider structure: create, state, update,
        // delete, then the data pointer. The table has no effect until monitor puts it into the
        // context.
        provider_table_ = {providerCreate, providerState, providerUpdate, providerDelete, &provider_};
        // Builds the identifier of the session step by step, ending in
        // "/routing_services/rs/domain_routes/dr/sessions/s". An auto route adds "/auto_routes/"
        // and its own name to it.
        ASSERT_TRUE(RODIDAVEResourceIdentifier_initialize(&session_id_, nullptr));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&session_id_, "routing_services", "rs"));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&session_id_, "domain_routes", "dr"));
        ASSERT_TRUE(RODIDAVEResourceIdentifier_add_relative_resource(&session_id_, "sessions", "s"));
        ASSERT_NE(load(configuration(kSession)), nullptr);
    }
    void TearDown() override
    {
        // The auto routes go before the parser, because they refer to configurations that the
        // parser owns. Those a test deleted itself must have been taken out with forget.
        for (VOZUVIAutoTopicRoute *a : made_) {
            VOZUVIAutoTopicRoute_delete(a);
        }
        RODIDAVEResourceIdentifier_finalize(&session_id_);
        VOZUVICfgFileParser_delete(parser_);
    }

    VOZUVICfgFileService *load(const std::string &xml)
    {
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        // Keeps the default configuration files out, so that the result depends on the given text
        // alone.
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        // The property refers to a fixture member rather than a local variable, so it stays valid
        // as long as the parser.
        property.service_property = &service_property_;
        // Stored in the member at once, so that tear-down releases the parser even when loading
        // the text fails afterwards.
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        if (parser_ == nullptr) {
            return nullptr;
        }
        const char *strings[] = {xml.c_str()};
        if (!VOZUVICfgFileParser_loadString(parser_, strings, 1)) {
            return nullptr;
        }
        return static_cast<VOZUVICfgFileService *>(VOZUVICfgFileParser_loadService(parser_, "rs"));
    }

    // Looks an element up by its name within session "s" and gives null when there is none.
    // Generated names such as "Rules@" work too, which the tests use to show that nothing was left
    // behind.
    QELXMLUTILSObject *find(const std::string &name) const
    {
        return QELXMLUTILSObject_lookUp(QELXMLUTILSObject_getRootElement(parser_->root), ("rs::dr::s::" + name).c_str());
    }
    VOZUVICfgFileAutoTopicRoute *rule(const std::string &name) const
    {
        QELXMLUTILSObject *e = find(name);
        return e != nullptr ? static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    }
    static VOZUVICfgFileAutoRouteStreamPort *firstInput(VOZUVICfgFileAutoTopicRoute *r)
    {
        // The cast is right for the ports of an auto route only. The same accessor yields ports of
        // type VOZUVICfgFileRouteStreamPort for an ordinary route.
        return reinterpret_cast<VOZUVICfgFileAutoRouteStreamPort *>(VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&r->parent));
    }

    // An auto route of the named rule, deleted at tear-down.
    VOZUVIAutoTopicRoute *make(const std::string &name)
    {
        VOZUVICfgFileAutoTopicRoute *cfg = rule(name);
        if (cfg == nullptr) {
            return nullptr;
        }
        VOZUVIAutoTopicRoute *a = VOZUVIAutoTopicRoute_new(nullptr, cfg, &session_id_, &context_);
        // A failed creation is not recorded, so tear-down has no null to delete and tests can
        // expect null from make.
        if (a != nullptr) {
            made_.push_back(a);
        }
        return a;
    }
    // Must be called before a test deletes an auto route itself; otherwise tear-down would delete
    // it a second time.
    void forget(VOZUVIAutoTopicRoute *a) { std::erase(made_, a); }

    // Turns monitoring on for the service and the rule.
    void monitor(const std::string &name)
    {
        // Both the context and the rule's own flag are needed. Call it before make to have the
        // observable created along with the auto route, or follow it with an enable of monitoring
        // on an existing one. The service pointer is opaque here: the recorders never use it as a
        // monitoring service.
        context_.monitoringService = reinterpret_cast<VOZUVIMonitoringService *>(&provider_);
        context_.monitoringProvider = &provider_table_;
        rule(name)->parent.entityMonitoring.enabled = DDS_BOOLEAN_TRUE;
    }

    QEL_RoutingServiceProperty service_property_{};
    VOZUVICfgFileParser *parser_ = nullptr;
    VOZUVIServiceContext context_{};
    RODIDAVEResourceIdentifier session_id_ = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    ListenerRecord listener_;
    ProviderRecord provider_;
    VOZUVIMonitoringProvider provider_table_{};
    std::vector<VOZUVIAutoTopicRoute *> made_;
};

// ---- Lifecycle --------------------------------------------------------------------------------

TEST_F(AutoTopicRouteTest, LifecycleBracketsEveryStepForListenerAndMonitoring)
{
    // Switched on before the auto route is made, so that the creation itself reaches the provider.
    monitor("Rules");
    VOZUVIAutoTopicRoute *a = make("Rules");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->listenerContext.entity_kind, 4);
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&a->resourceId), "/routing_services/rs/domain_routes/dr/sessions/s/auto_routes/Rules");
    EXPECT_EQ(VOZUVIAutoTopicRoute_fromConfiguration(rule("Rules")), a);
    // The result is still 0 before the creation and 1 after it has succeeded; a failed creation
    // leaves 0 in the second call too.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_create:0:0", "after_create:0:1"}));
    EXPECT_EQ(provider_.calls, std::vector<std::string>{"create"}) << "a disabled auto route reports no state";

    // Both records are emptied before the next step, so each comparison lists the calls of that
    // step alone.
    listener_.calls.clear();
    provider_.calls.clear();
    ASSERT_TRUE(VOZUVIAutoTopicRoute_enable(a));
    EXPECT_TRUE(VOZUVIAutoTopicRoute_isEnabled(a));
    // Enabling passes through two states, and the listener hears of each before and after it. The
    // provider is told once per state.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state:1:1", "after_state:1:1", "before_state:3:1",
                                                         "after_state:3:1"}));
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"state:1", "state:3"}));
    listener_.calls.clear();
    EXPECT_TRUE(VOZUVIAutoTopicRoute_enable(a));
    EXPECT_TRUE(listener_.calls.empty()) << "enabling twice reports nothing";

    provider_.calls.clear();
    ASSERT_TRUE(VOZUVIAutoTopicRoute_disable(a));
    EXPECT_FALSE(VOZUVIAutoTopicRoute_isEnabled(a));
    // Disabling mirrors this with states 4 and 2, so the auto route rests in state 2 and not in
    // the 0 it had after creation.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state:4:1", "after_state:4:1", "before_state:2:1",
                                                         "after_state:2:1"}));
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"state:4", "state:2"}));

    // Finalising an enabled auto route disables it first.
    ASSERT_TRUE(VOZUVIAutoTopicRoute_enable(a));
    listener_.calls.clear();
    provider_.calls.clear();
    // The test deletes the auto route itself, so it must leave the tear-down list first.
    forget(a);
    VOZUVIAutoTopicRoute_delete(a);
    // The delete pair carries state 2, which shows that disabling was complete before the deletion
    // was announced.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_state:4:1", "after_state:4:1", "before_state:2:1",
                                                         "after_state:2:1", "before_delete:2:1", "after_delete:2:1"}));
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"state:4", "state:2", "delete"}));
    // The configuration outlives the auto route and must no longer lead to it.
    EXPECT_EQ(VOZUVIAutoTopicRoute_fromConfiguration(rule("Rules")), nullptr);
}

TEST_F(AutoTopicRouteTest, MonitoringOfAnEnabledAutoRouteStartsInStarted)
{
    // Made and enabled while the context has no provider, so neither step leaves anything in the
    // provider's record.
    VOZUVIAutoTopicRoute *a = make("Rules");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(VOZUVIAutoTopicRoute_enable(a));
    monitor("Rules");
    ASSERT_TRUE(VOZUVIAutoTopicRoute_enableMonitoring(a));
    // The new observable is told the present state alone. The earlier state 1 is not replayed,
    // unlike when a monitored auto route is enabled.
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"create", "state:3"}));
    EXPECT_TRUE(a->monitoringEnabled);
}

TEST_F(AutoTopicRouteTest, ObservableThatCannotBeCreatedFailsCreationUnlessIgnored)
{
    monitor("Rules");
    provider_.refuseCreate = true;
    // The flag is set explicitly in both halves of the test, so the outcome does not hang on its
    // default.
    rule("Rules")->parent.entityMonitoring.ignoreInitializationFailure = DDS_BOOLEAN_FALSE;
    // Has to exist before the creation is tried, or the message would be missed.
    LogCapture log;
    EXPECT_EQ(make("Rules"), nullptr);
    EXPECT_TRUE(log.contains("!create auto topic route")) << log.dump();
    // The after_create call comes even when the creation fails, with result 0, and no delete pair
    // follows for the auto route that never existed.
    EXPECT_EQ(listener_.calls, (std::vector<std::string>{"before_create:0:0", "after_create:0:0"}));
    EXPECT_EQ(VOZUVIAutoTopicRoute_fromConfiguration(rule("Rules")), nullptr) << "nothing is left behind";

    // The same rule is tried again, which also shows that the failed attempt did not block its
    // configuration. The provider still refuses, so the auto route exists this time but is not
    // monitored.
    rule("Rules")->parent.entityMonitoring.ignoreInitializationFailure = DDS_BOOLEAN_TRUE;
    VOZUVIAutoTopicRoute *a = make("Rules");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->monitoringEnabled);
}

TEST_F(AutoTopicRouteTest, MonitoringSettingsUpdate)
{
    monitor("Rules");
    VOZUVIAutoTopicRoute *a = make("Rules");
    ASSERT_NE(a, nullptr);
    // A copy of the current settings, so that each step below differs from them in one respect
    // only. It is taken anew before the next steps to drop the refused change.
    VOZUVICfgFileEntityMonitoring next = rule("Rules")->parent.entityMonitoring;
    DDS_Boolean changed = DDS_BOOLEAN_TRUE;

    // The sampling period of a monitored auto route cannot change while it stays monitored...
    next.statisticsSamplingPeriodGiven = DDS_BOOLEAN_TRUE;
    // Adding to the present value makes the period different whatever it was; the flag above marks
    // it as part of the update.
    next.statisticsSamplingPeriod.sec += 7;
    EXPECT_FALSE(VOZUVIAutoTopicRoute_updateMonitoringCfg(&changed, rule("Rules"), &next,
                                                          VOZUVI_AUTO_TOPIC_ROUTE_MONITORING_CHECK, DDS_BOOLEAN_TRUE));
    // A refused update must leave the stored period alone, so it still differs from the requested
    // one.
    EXPECT_NE(rule("Rules")->parent.entityMonitoring.statisticsSamplingPeriod.sec, next.statisticsSamplingPeriod.sec);
    // ...nor a historical window.
    next = rule("Rules")->parent.entityMonitoring;
    next.historicalStatisticsGiven = DDS_BOOLEAN_TRUE;
    next.oneHourGiven = DDS_BOOLEAN_TRUE;
    // Negating the present value makes this a real change whatever the default is.
    next.oneHour = !rule("Rules")->parent.entityMonitoring.oneHour;
    EXPECT_FALSE(VOZUVIAutoTopicRoute_updateMonitoringCfg(&changed, rule("Rules"), &next,
                                                          VOZUVI_AUTO_TOPIC_ROUTE_MONITORING_CHECK, DDS_BOOLEAN_FALSE));

    // The status publication period may change and counts as a change.
    next = rule("Rules")->parent.entityMonitoring;
    // The copy was renewed just above, so this period is the sole difference and neither refused
    // change is tried again.
    next.statusPublicationPeriod.sec = 3;
    next.statusPublicationPeriod.nanosec = 0;
    ASSERT_TRUE(VOZUVIAutoTopicRoute_updateMonitoringCfg(&changed, rule("Rules"), &next,
                                                         VOZUVI_AUTO_TOPIC_ROUTE_MONITORING_CHECK, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(changed);
    EXPECT_EQ(rule("Rules")->parent.entityMonitoring.statusPublicationPeriod.sec, 3);

    // Disabling deletes the observable; enabling creates a new one.
    provider_.calls.clear();
    // The copy still holds the period accepted above, so the switch itself is the only difference
    // from the stored settings.
    next.enabled = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(VOZUVIAutoTopicRoute_updateMonitoringCfg(&changed, rule("Rules"), &next, 0, DDS_BOOLEAN_TRUE));
    EXPECT_FALSE(a->monitoringEnabled);
    EXPECT_EQ(a->monitoringHandle, nullptr);
    next.enabled = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(VOZUVIAutoTopicRoute_updateMonitoringCfg(&changed, rule("Rules"), &next, 0, DDS_BOOLEAN_TRUE));
    EXPECT_TRUE(a->monitoringEnabled);
    // No state follows the second create, because this auto route was never enabled and a disabled
    // one reports none.
    EXPECT_EQ(provider_.calls, (std::vector<std::string>{"delete", "create"}));
}

// ---- Matching -----------------------------------------------------------------------------------

TEST_F(AutoTopicRouteTest, StreamsPassConnectionAndFiltersOfTheirSide)
{
    // One row gives a rule, a discovered stream and the expected answer. With input true the
    // stream is a publication and is held against the input's connection and filters; with false
    // it is a subscription and is held against the output's. A deny filter wins over an allow
    // filter, as SensorSecretPlan shows: Sensor* admits it and SensorSecret* rejects it.
    struct Case {
        const char *rule;
        const char *connection;
        const char *stream;
        const char *type; // null: the stream carries no type name
        bool input;
        bool matches;
    } cases[] = {
        {"Rules", "A", "SensorTemp", "T", true, true},
        {"Rules", "B", "SensorTemp", "T", true, false},        // the input's connection is A
        {"Rules", "A", "Alarm", "T", true, true},
        {"Rules", "A", "Alarms", "T", true, false},            // elements match whole names
        {"Rules", "A", "Other", "T", true, false},             // not allowed
        {"Rules", "A", "SensorSecretPlan", "T", true, false},  // allowed but denied by name
        {"Rules", "A", "SensorTemp", "PrivateT", true, false}, // allowed but denied by type
        {"Rules", "B", "OutX", "PubT", false, true},           // subscriptions meet the output's filters
        {"Rules", "B", "OutX", "T", false, false},             // type not allowed on the output
        {"Rules", "B", "SensorTemp", "PubT", false, false},    // the input's filter does not apply
        {"Rules", "A", "OutX", "PubT", false, false},          // the output's connection is B
        {"Open", "A", "Anything", "Any", true, true},          // no filters: everything of the connection
        {"Open", "A", "Anything", nullptr, true, true},
        {"Open", "B", "Anything", "Any", false, true},
        {"Open", "B", "Anything", "Any", true, false},
        {"InputOnly", "B", "Anything", "Any", false, false}, // no output: no subscription matches
        {"Rules", nullptr, "SensorTemp", "T", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " " + (c.connection ? c.connection : "(null)") + " " + c.stream + " " +
                     (c.input ? "publication" : "subscription"));
        // Several rows share a rule, so the auto route made for the first of them is found again
        // and reused. Tear-down deletes them together.
        VOZUVIAutoTopicRoute *a = VOZUVIAutoTopicRoute_fromConfiguration(rule(c.rule));
        if (a == nullptr) {
            a = make(c.rule);
        }
        ASSERT_NE(a, nullptr);
        // Zeroed first, so the members that a row does not set are null or 0. The casts are needed
        // because the structure's names are not const.
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(c.stream);
        info.type_info.type_name = const_cast<char *>(c.type);
        // None of these auto routes has been enabled: this function compares connection and
        // filters alone and leaves the enabled state to matchStream.
        EXPECT_EQ(VOZUVIAutoTopicRoute_matchesStreamI(a, c.connection, &info, c.input ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE) != 0,
                  c.matches);
    }
}

TEST_F(AutoTopicRouteTest, DisabledAutoRouteMatchesNothing)
{
    VOZUVIAutoTopicRoute *a = make("Open");
    ASSERT_NE(a, nullptr);
    QEL_RoutingServiceStreamInfo info{};
    info.stream_name = const_cast<char *>("Anything");
    info.type_info.type_name = const_cast<char *>("Any");
    // Shows that the stream would pass the filters, so the null from matchStream below can only
    // come from the auto route not being enabled.
    ASSERT_TRUE(VOZUVIAutoTopicRoute_matchesStreamI(a, "A", &info, DDS_BOOLEAN_TRUE));
    EXPECT_EQ(VOZUVIAutoTopicRoute_matchStream(a, "A", &info, DDS_BOOLEAN_TRUE), nullptr);
    EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(a), 0);
}

// ---- Update checks --------------------------------------------------------------------------------

TEST_F(AutoTopicRouteTest, PortChangesRefusedWhileEnabled)
{
    // Compares two parsed ports directly, without making an auto route. The first two rows are
    // accepted because a filter left out of an update is no change, and neither is one with the
    // same text as in Rules. Each of the other rows changes one setting and names the message
    // expected for it.
    struct Case {
        const char *input; // the new input element's children
        const char *refusal; // null: accepted
    } cases[] = {
        {"", nullptr},
        {"<allow_stream_name_filter>Sensor*,Alarm</allow_stream_name_filter>", nullptr},
        {"<allow_stream_name_filter>Sensor*</allow_stream_name_filter>", "Filters can only be changed when disabled"},
        {"<allow_registered_type_name_filter>T*</allow_registered_type_name_filter>", "Filters can only be changed when disabled"},
        {"<deny_stream_name_filter>Other</deny_stream_name_filter>", "Filters can only be changed when disabled"},
        {"<deny_registered_type_name_filter>Secret*</deny_registered_type_name_filter>", "Filters can only be changed when disabled"},
        {"<creation_mode>ON_ROUTE_MATCH</creation_mode>", "creation mode cannot be updated while enabled"},
        {"<content_filter><expression>x &gt; 1</expression></content_filter>", "content filter cannot be updated while enabled"},
    };
    VOZUVICfgFileAutoRouteStreamPort *current = firstInput(rule("Rules"));
    ASSERT_NE(current, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // A new capture for each row, so that the message of one row cannot satisfy the next,
        // which often expects the same text.
        LogCapture log;
        // The update is parsed into an element of its own beside the current one. It has to be
        // removed after the check, before the next row parses another update for the same rule.
        QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
            parser_, find("Rules"), (std::string("<auto_route name=\"Rules\"><input connection=\"A\">") + c.input + "</input></auto_route>").c_str());
        ASSERT_NE(update, nullptr) << log.dump();
        auto *next = firstInput(static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update)));
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(VOZUVIAutoTopicRoute_checkValidAutoRouteStreamPortConfigurationUpdate(current, next) != 0, c.refusal == nullptr);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(log.contains(c.refusal)) << log.dump();
        }
        VOZUVICfgFileParser_removeElement(parser_, update);
    }
}

TEST_F(AutoTopicRouteTest, UpdateOfFilterRefusedWhenMarkedEnabledAcceptedOtherwise)
{
    // Neither auto route is enabled by a call. What separates them is their configuration: Off is
    // marked enabled="false" and Rules is not, and the update goes by that mark.
    ASSERT_NE(make("Rules"), nullptr);
    ASSERT_NE(make("Off"), nullptr);
    struct Case {
        const char *rule;
        bool accepted;
    } cases[] = {{"Rules", false}, {"Off", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        LogCapture log;
        std::string xml = std::string("<auto_route name=\"") + c.rule +
                          "\"><input connection=\"A\"><allow_stream_name_filter>Changed*</allow_stream_name_filter></input></auto_route>";
        QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(parser_, find(c.rule), xml.c_str());
        ASSERT_NE(update, nullptr) << log.dump();
        EXPECT_EQ(VOZUVIAutoTopicRoute_update(rule(c.rule),
                                              static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update))) != 0,
                  c.accepted)
            << log.dump();
        VOZUVICfgFileParser_removeElement(parser_, update);
        if (c.accepted) {
            // An accepted update is copied into the current configuration, so the new text is
            // still there after the update element has been removed.
            EXPECT_STREQ(firstInput(rule(c.rule))->allowStreamNameFilter, "Changed*");
        } else {
            EXPECT_TRUE(log.contains("Filters can only be changed when disabled")) << log.dump();
            // The general message follows the specific one and says which side of the auto route
            // was refused.
            EXPECT_TRUE(log.contains("invalid AutoRoute input configuration update")) << log.dump();
            EXPECT_STREQ(firstInput(rule(c.rule))->allowStreamNameFilter, "Sensor*,Alarm");
        }
        // No template route is left behind in the session.
        EXPECT_EQ(find(std::string(c.rule) + "@"), nullptr);
    }
}

// ---- In a running service -------------------------------------------------------------------------

using route_service_test::AutoRouteServiceTest;
using route_service_test::UpdatableLoopback;
using route_service_test::waitFor;

// S* admits Sensor and Speed, the streams used below; it also admits SecretPlan, which the deny
// filter then takes out. The output has no filters, and the connection names in and out are those
// of the fixture's service.
const char *const kRoutedRule =
    "<auto_route name=\"AR\"><input connection=\"in\"><allow_stream_name_filter>S*</allow_stream_name_filter>"
    "<deny_stream_name_filter>Secret*</deny_stream_name_filter></input><output connection=\"out\"/></auto_route>";

TEST_F(AutoRouteServiceTest, DiscoveredStreamsGetOneRouteEachUntilTheAutoRouteIsDeleted)
{
    start(kRoutedRule);
    ASSERT_NE(autoRoute(), nullptr);
    // Both refused streams are announced ahead of Sensor. Waiting for the route of Sensor thus
    // gives them time to be routed by mistake before their readers are counted.
    vozuvi_test::announce_publication(in_, "SecretPlan", "A"); // allowed by S*, denied by Secret*
    vozuvi_test::announce_publication(in_, "Other", "A");      // not allowed
    vozuvi_test::announce_publication(in_, "Sensor", "A");
    ASSERT_TRUE(waitFor([&] { return routed("Sensor"); }));
    EXPECT_TRUE(travels("Sensor", "reading"));
    EXPECT_EQ(vozuvi_test::reader_count(in_, "SecretPlan"), 0);
    EXPECT_EQ(vozuvi_test::reader_count(in_, "Other"), 0);
    heldFromDiscovery([&] {
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 1);
        EXPECT_EQ(session_->topicRouteCount, 1);
        VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "Sensor");
        // An ASSERT inside the lambda leaves the lambda only, not the test. The code after the
        // lambda must therefore not depend on what was asserted in it.
        ASSERT_NE(route, nullptr);
        // The route's configuration is a real element of the tree, reachable under the auto
        // route's name, an @ and the stream name.
        EXPECT_EQ(element("AR@Sensor"), route->configuration->parent.element);

        // The same stream seen again (another publication of it) makes no second route.
        QEL_RoutingServiceStreamInfo again{};
        again.stream_name = const_cast<char *>("Sensor");
        again.type_info.type_name = const_cast<char *>("A");
        // Null means here that no new route came out of the match, so the count is checked as well
        // to show that the existing one is still in place.
        EXPECT_EQ(VOZUVIAutoTopicRoute_matchStream(autoRoute(), "in", &again, DDS_BOOLEAN_TRUE), nullptr);
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 1);
    });

    // A second stream gets a route of its own.
    vozuvi_test::announce_publication(in_, "Speed", "A");
    ASSERT_TRUE(waitFor([&] { return routed("Speed"); }));
    heldFromDiscovery([&] {
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 2);

        // Deleting the auto route deletes its routes and their generated configurations.
        ASSERT_TRUE(VOZUVISession_deleteAutoTopicRoute(session_, autoRoute()));
        EXPECT_EQ(session_->autoRouteHead, nullptr);
        EXPECT_EQ(session_->topicRouteCount, 0);
    });
    // One check looks at the reader of one stream and the other at the writer of the other stream,
    // so both ends are shown to be gone.
    EXPECT_EQ(vozuvi_test::reader_count(in_, "Sensor"), 0);
    EXPECT_EQ(vozuvi_test::writer_count(out_, "Speed"), 0);
    EXPECT_EQ(element("AR@Sensor"), nullptr);
    EXPECT_EQ(element("AR@Speed"), nullptr);
}

TEST_F(AutoRouteServiceTest, AutoRouteEnabledLaterRoutesStreamsAlreadyDiscovered)
{
    start("<auto_route name=\"AR\" enabled=\"false\"><input connection=\"in\"/><output connection=\"out\"/></auto_route>");
    vozuvi_test::announce_publication(in_, "Sensor", "A");
    // Nothing is supposed to happen here, so there is no event to wait for; a fixed pause gives
    // discovery the time to route the stream by mistake.
    QELOsapiThread_sleepMs(200);
    EXPECT_EQ(vozuvi_test::reader_count(in_, "Sensor"), 0) << "a disabled auto route routes nothing";
    heldFromDiscovery([&] {
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 0);
        // Sensor is not announced again after this, so the route awaited below must come from the
        // streams the service already knew.
        ASSERT_TRUE(VOZUVISession_enableAutoTopicRoute(session_, autoRoute()));
    });
    ASSERT_TRUE(waitFor([&] { return routed("Sensor"); }));
    EXPECT_TRUE(travels("Sensor", "late"));

    // Disabling removes the routes again.
    heldFromDiscovery([&] {
        // Disabling keeps the auto route itself but removes its generated routes, so their count
        // falls back to 0.
        ASSERT_TRUE(VOZUVISession_disableAutoTopicRoute(session_, autoRoute()));
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 0);
    });
    EXPECT_EQ(vozuvi_test::reader_count(in_, "Sensor"), 0);
}

TEST_F(AutoRouteServiceTest, UpdateReachesEveryGeneratedRouteAndKeepsItsIdentity)
{
    start(kRoutedRule);
    vozuvi_test::announce_publication(in_, "Sensor", "A");
    vozuvi_test::announce_publication(in_, "Speed", "A");
    ASSERT_TRUE(waitFor([&] { return routed("Sensor") && routed("Speed"); }));

    VOZUVIService *service = VOZUVIService_fromHandle(service_);
    // The update is copied into this configuration rather than replacing it, so the pointer stays
    // good throughout the test.
    auto *current = static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(element("AR")));
    LogCapture log;
    // Names neither input nor output, so the flag for original info is the one setting that
    // changes; the filters count as unchanged and do not cause a refusal.
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        service->parser, element("AR"),
        "<auto_route name=\"AR\"><publish_with_original_info>true</publish_with_original_info></auto_route>");
    ASSERT_NE(update, nullptr) << log.dump();
    // The counter is static and shared by the adapter's ports. It is reset right before the
    // update, so that it counts this push alone: two routes with two ports each make 4.
    UpdatableLoopback::updates = 0;
    heldFromDiscovery([&] {
        EXPECT_TRUE(VOZUVIAutoTopicRoute_update(current, static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update))))
            << log.dump();
        // The update element goes before the results are checked, so the values seen below are
        // held by the configurations themselves and not borrowed from the update.
        VOZUVICfgFileParser_removeElement(service->parser, update);
        EXPECT_TRUE(current->parent.publishWithOriginalInfo);
        EXPECT_EQ(UpdatableLoopback::updates, 4) << "the input and output of both routes";
        for (const char *stream : {"Sensor", "Speed"}) {
            SCOPED_TRACE(stream);
            VOZUVITopicRoute *route = VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), stream);
            ASSERT_NE(route, nullptr);
            EXPECT_TRUE(route->configuration->parent.publishWithOriginalInfo);
            // The generated configuration must still be the element found under its own name, not
            // one that the push put in its place.
            EXPECT_EQ(element(std::string("AR@") + stream), route->configuration->parent.element);
            auto *input = reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(
                VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(&route->configuration->parent));
            // The auto route's input names no stream. Pushing its settings down must not wipe out
            // the stream name that makes this route what it is.
            EXPECT_STREQ(input->streamName, stream);
        }
    });
    // Beyond the stored settings, the routes must still carry data after the push.
    for (const char *stream : {"Sensor", "Speed"}) {
        EXPECT_TRUE(travels(stream, "after update")) << stream;
    }

    // A filter change of the enabled auto route is refused and changes nothing.
    update = VOZUVICfgFileParser_parseUpdate(
        service->parser, element("AR"),
        "<auto_route name=\"AR\"><input connection=\"in\"><deny_stream_name_filter>Speed</deny_stream_name_filter></input></auto_route>");
    ASSERT_NE(update, nullptr) << log.dump();
    heldFromDiscovery([&] {
        EXPECT_FALSE(VOZUVIAutoTopicRoute_update(current, static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update))));
        VOZUVICfgFileParser_removeElement(service->parser, update);
        EXPECT_TRUE(log.contains("Filters can only be changed when disabled")) << log.dump();
        // The refusal comes before the generated routes are touched, so both are still there,
        // including the one for Speed that the new filter would have denied.
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 2);
    });
}

TEST_F(AutoRouteServiceTest, UpdatePushStopsAtTheFirstRouteThatFails)
{
    updatableAdapter_ = false; // an enabled port cannot take an update
    start(kRoutedRule);
    vozuvi_test::announce_publication(in_, "Sensor", "A");
    vozuvi_test::announce_publication(in_, "Speed", "A");
    ASSERT_TRUE(waitFor([&] { return routed("Sensor") && routed("Speed"); }));

    VOZUVIService *service = VOZUVIService_fromHandle(service_);
    auto *current = static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(element("AR")));
    LogCapture log;
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        service->parser, element("AR"),
        "<auto_route name=\"AR\"><publish_with_original_info>true</publish_with_original_info></auto_route>");
    ASSERT_NE(update, nullptr) << log.dump();
    heldFromDiscovery([&] {
        EXPECT_FALSE(VOZUVIAutoTopicRoute_update(current, static_cast<VOZUVICfgFileAutoTopicRoute *>(QELXMLUTILSObject_getUserData(update))));
        VOZUVICfgFileParser_removeElement(service->parser, update);
        // One message exactly: a second would mean that the push went on to the next route after
        // the failure.
        EXPECT_EQ(log.count("!update route"), 1) << log.dump();
        // Routes go in stream-name order: the first took what it could, the second was not
        // reached, and the auto route's own configuration stays as it was.
        EXPECT_TRUE(VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "Sensor")->configuration->parent.publishWithOriginalInfo);
        // Sensor sorts before Speed because e comes before p. Other stream names could reverse
        // which route is reached, and with it this line and the one above.
        EXPECT_FALSE(VOZUVIAutoTopicRoute_findTopicRoute(autoRoute(), "Speed")->configuration->parent.publishWithOriginalInfo);
        EXPECT_FALSE(current->parent.publishWithOriginalInfo);
    });
}

TEST_F(AutoRouteServiceTest, RouteThatCannotBeBuiltLeavesNoTraceAndIsTriedAgain)
{
    // No plug-in of this name exists, so the auto route itself starts normally and the failure
    // comes when a route for a discovered stream is built.
    start("<auto_route name=\"AR\"><processor plugin_name=\"no.such.processor\"/><input connection=\"in\"/>"
          "<output connection=\"out\"/></auto_route>");
    LogCapture log;
    vozuvi_test::announce_publication(in_, "Sensor", "A");
    // No route will ever appear, so the test waits for the failure message instead.
    ASSERT_TRUE(waitFor([&] { return log.contains("!create route"); })) << log.dump();
    EXPECT_TRUE(log.contains("!create topic route")) << log.dump();
    heldFromDiscovery([&] {
        EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 0);
        EXPECT_EQ(session_->topicRouteCount, 0);
        EXPECT_EQ(element("AR@Sensor"), nullptr) << "the generated configuration is deleted again";

        // The same stream is matched again at its next discovery.
        log.clear();
        // The log was emptied just before, so a message found below proves a new attempt and is
        // not left over from the first one.
        QEL_RoutingServiceStreamInfo again{};
        again.stream_name = const_cast<char *>("Sensor");
        again.type_info.type_name = const_cast<char *>("A");
        // Null is also what a stream with an existing route gives, so it takes the log message
        // below to show that a creation was really tried and failed again.
        EXPECT_EQ(VOZUVIAutoTopicRoute_matchStream(autoRoute(), "in", &again, DDS_BOOLEAN_TRUE), nullptr);
        EXPECT_TRUE(log.contains("!create route")) << log.dump();
        EXPECT_EQ(element("AR@Sensor"), nullptr);
    });
}

}  // namespace

namespace {

using route_service_test::RouteServiceTest;
using route_service_test::waitFor;

// A processor plug-in whose processors note, by route, the events they receive (route-level kinds
// and DATA_ON_INPUTS, which takes what the input holds). Its processors run on the session's threads.
class NotingProcessors {
public:
    // Fills the C table of the plug-in with lambdas that have no captures; user_object carries
    // this object to them instead. The table therefore holds the address of the object, which must
    // stay in place and outlive the service that uses the plug-in.
    NotingProcessors()
    {
        plugin_.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
        plugin_.user_object = this;
        plugin_.create_processor = [](void *user, QEL_RoutingServiceRouteImpl *route, const QEL_RoutingServiceProperties *,
                                      QEL_RoutingServiceEnvironment *) -> QEL_RoutingServiceProcessor * {
            // Each route gets a processor of its own, with the C record embedded in it. The
            // service is given the address of the record, and the record's user_object leads back
            // to the processor around it.
            auto *processor = new Processor{};
            processor->owner = static_cast<NotingProcessors *>(user);
            // The name is copied while the route is at hand, so that onEvent can use it as a key
            // without asking again; a null name becomes an empty one.
            const char *name = QEL_RoutingServiceRoute_get_full_name(route);
            processor->route = name != nullptr ? name : "";
            processor->record.on_route_event = &NotingProcessors::onEvent;
            processor->record.user_object = processor;
            return &processor->record;
        };
        // Deletes the whole processor through user_object. The record is just a member of it and
        // must not be deleted by its own address.
        plugin_.delete_processor = [](void *, QEL_RoutingServiceProcessor *record, QEL_RoutingServiceRouteImpl *,
                                      QEL_RoutingServiceEnvironment *) { delete static_cast<Processor *>(record->user_object); };
    }
    QEL_RoutingServiceProcessorPlugin *plugin() { return &plugin_; }

    // The events noted for the route whose full name ends with "::<name>".
    std::vector<std::string> events(const std::string &name)
    {
        // Events arrive on the session's threads while the test reads, so the list is copied out
        // under the lock and the caller works on its own copy.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &[route, noted] : events_) {
            const std::string suffix = "::" + name;
            // The length is tested first, since the subtraction would wrap around for a shorter
            // name. The leading colons keep similar names apart: "::R" fits a route ending in
            // "s::R" but not one ending in "s::AR".
            if (route.size() >= suffix.size() && route.compare(route.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return noted;
            }
        }
        // A route that has not noted anything yet gives an empty list, so waitFor can simply ask
        // again.
        return {};
    }
    bool received(const std::string &name, const std::string &kind)
    {
        // Copied once, because the iterators below have to belong to the same list, and each call
        // of events returns a new one.
        const std::vector<std::string> noted = events(name);
        return std::find(noted.begin(), noted.end(), kind) != noted.end();
    }

private:
    struct Processor {
        QEL_RoutingServiceProcessor record{};
        NotingProcessors *owner = nullptr;
        std::string route;
    };

    static void onEvent(void *user, QEL_RoutingServiceRouteEventImpl *event, QEL_RoutingServiceEnvironment *)
    {
        auto *self = static_cast<Processor *>(user);
        const QEL_RoutingServiceRouteEventKind kind = QEL_RoutingServiceRouteEvent_get_kind(event);
        // Relies on the enumeration's order: kinds from ROUTE_STARTED up to DATA_ON_INPUTS are
        // noted and those outside that range are dropped. Expected lists in the tests would change
        // with these limits.
        if (kind < QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED || kind > QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS) {
            return;
        }
        // The samples are taken and returned without a look at them. Merely noting the event would
        // leave them in the input.
        if (kind == QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS) {
            // The routes in this test have a single input, so index 0 covers them.
            QEL_RoutingServiceInputImpl *input = QEL_RoutingServiceRoute_get_input_at(QEL_RoutingServiceRouteEvent_get_route(event), 0);
            QEL_RoutingServiceLoanedSamples loan{};
            if (input != nullptr && QEL_RoutingServiceInput_take(input, &loan)) {
                QEL_RoutingServiceInput_return_loan(input, &loan);
            }
        }
        // Locked after the samples have been handled, so the mutex is held for the note alone and
        // not during calls into the service.
        std::lock_guard<std::mutex> lock(self->owner->mutex_);
        self->owner->events_[self->route].push_back(QEL_RoutingServiceRouteEventKind_to_string(kind));
    }

    QEL_RoutingServiceProcessorPlugin plugin_{};
    // Guards events_, which the session's threads extend and the test thread reads.
    std::mutex mutex_;
    // Keyed by the full route name; the events of a route stand in the order in which they
    // arrived.
    std::map<std::string, std::vector<std::string>> events_;
};

// Adds two things to the route service fixture: a way to set the state of the whole service, and
// the processors that note what the routes are told.
class PausedSessionTest : public RouteServiceTest {
protected:
    bool setState(const char *state)
    {
        // Sends an administration command to the service's own state resource and returns true
        // when it was answered with OK. The request must not outlive the call, since it points
        // into local strings; these are not const because the fields take mutable text.
        QEL_Service_Admin_CommandRequest request{};
        request.action = QEL_Service_Admin_UPDATE_ACTION;
        std::string resource = "/routing_services/svc/state";
        std::string body = state;
        request.resource_identifier = resource.data();
        request.string_body = body.data();
        QEL_Service_Admin_CommandReply *reply = nullptr;
        const bool ok = QEL_RoutingService_execute_command(service_, &reply, &request) != 0 && reply != nullptr &&
                        reply->retcode == QEL_Service_Admin_OK_RETCODE;
        // Returned to the service whatever its code, and only after ok has been worked out, since
        // the reply must not be read any more from here on.
        if (reply != nullptr) {
            QEL_RoutingService_return_reply(service_, reply);
        }
        return ok;
    }

    // Declared after the fixture's service: it outlives the service's stop in TearDown.
    NotingProcessors processors_;
};

// A route whose ports become ready while its session is paused (a stream of an auto route, or the
// stream a configured route waits for, discovered meanwhile) starts paused, and its processor is
// told so (ROUTE_PAUSED after ROUTE_STARTED): until the session runs it gets no data, and then
// ROUTE_RUNNING before the data it received meanwhile. A route that ran before the pause is paused
// as it ran.
TEST_F(PausedSessionTest, ARouteThatStartsWhileItsSessionIsPausedIsToldItIsPaused)
{
    start("<auto_route name=\"AR\"><processor plugin_name=\"noting\"/><input connection=\"in\">"
          "<allow_stream_name_filter>Auto*</allow_stream_name_filter></input><output connection=\"out\"/></auto_route>"
          "<route name=\"R\"><processor plugin_name=\"noting\"/><input connection=\"in\"><stream_name>Fixed</stream_name>"
          "<registered_type_name>A</registered_type_name><creation_mode>ON_DOMAIN_MATCH</creation_mode></input>"
          "<output connection=\"out\"><stream_name>Fixed</stream_name><registered_type_name>A</registered_type_name>"
          "</output></route>",
          "", [&](VOZUVIService *) {
              // The plug-in has to be attached under the very name that both processor elements
              // use, before a route that names it is built.
              ASSERT_TRUE(QEL_RoutingService_attach_processor_plugin(service_, processors_.plugin(), "noting"));
          });
    struct Case {
        const char *route;
        const char *stream;
        bool discoveredBeforePause;
        std::vector<std::string> stateEvents;  // the route-level events, in order, once it runs again
    };
    // AutoEarly runs before the pause and so hears ROUTE_RUNNING twice. The other two streams are
    // announced during the pause, one for the auto route and one for the configured route R, so
    // their processors hear ROUTE_PAUSED directly after ROUTE_STARTED.
    const std::vector<Case> cases = {
        {"AR@AutoEarly", "AutoEarly", true, {"ROUTE_STARTED", "ROUTE_RUNNING", "ROUTE_PAUSED", "ROUTE_RUNNING"}},
        {"AR@AutoLate", "AutoLate", false, {"ROUTE_STARTED", "ROUTE_PAUSED", "ROUTE_RUNNING"}},
        {"R", "Fixed", false, {"ROUTE_STARTED", "ROUTE_PAUSED", "ROUTE_RUNNING"}},
    };
    for (const Case &c : cases) {
        if (c.discoveredBeforePause) {
            vozuvi_test::announce_publication(in_, c.stream, "A");
            // Without this wait the pause could overtake the start of the route, and its first
            // ROUTE_RUNNING would be missing from the expected list.
            ASSERT_TRUE(waitFor([&] { return processors_.received(c.route, "ROUTE_RUNNING"); })) << c.route;
        }
    }
    ASSERT_TRUE(setState("paused"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        if (!c.discoveredBeforePause) {
            vozuvi_test::announce_publication(in_, c.stream, "A");
        }
        // The OK for the command is not taken as proof that the processors have been told, so the
        // event itself is awaited for each route.
        ASSERT_TRUE(waitFor([&] { return processors_.received(c.route, "ROUTE_PAUSED"); }))
            << ::testing::PrintToString(processors_.events(c.route));
        // The reader must exist before the sample is published, or it would have nobody to go to;
        // the count of 1 expected from publish rests on this wait.
        ASSERT_TRUE(waitFor([&] { return vozuvi_test::reader_count(in_, c.stream) == 1; }));
        ASSERT_EQ(vozuvi_test::publish(in_, c.stream, "while paused"), 1);
    }
    ASSERT_TRUE(setState("running"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.route);
        // The sample published during the pause is still waiting in the input, so no new one is
        // needed to bring this event about.
        ASSERT_TRUE(waitFor([&] { return processors_.received(c.route, "DATA_ON_INPUTS"); }))
            << ::testing::PrintToString(processors_.events(c.route));
        std::vector<std::string> noted = processors_.events(c.route);
        // The data comes after the last ROUTE_RUNNING, never while the route is paused.
        const auto data = std::find(noted.begin(), noted.end(), "DATA_ON_INPUTS");
        // Compares all that was noted before the first data event. Had the data been delivered
        // during the pause, the part before it would lack the final ROUTE_RUNNING and the lists
        // would differ.
        EXPECT_EQ(std::vector<std::string>(noted.begin(), data), c.stateEvents);
    }
}

}  // namespace
