// Create, delete, state and update commands on a running service with loopback connections,
// driven through the engine's in-process command function (the dispatch remote requests use).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ServiceAdmin.h"
#include "testsupport/testsupport.h"
#include "route_service_test_support.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/service/auto_topic_route.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/service.h"
#include "vozuvi/service/session.h"
#include "vozuvi/service/stream_writer.h"
#include "vozuvi/service/topic_route.h"
#include "vozuvi/service/topic_route_update.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace {

using engine_test::LogCapture;
using route_service_test::waitFor;

// The action kinds are kept as plain int so the tests can hand them to run(), which casts them
// back to the engine's enum when it fills a request.
constexpr int CREATE = QEL_Service_Admin_CREATE_ACTION;
constexpr int UPDATE = QEL_Service_Admin_UPDATE_ACTION;
constexpr int DELETE = QEL_Service_Admin_DELETE_ACTION;

// Resource paths of the fixture's domain route and session, to which the tests append parts such
// as "/routes/r". The tree lookups in find() name the same entities differently, without the
// service: "dr" and "dr::s".
const std::string DR = "/routing_services/svc/domain_routes/dr";
const std::string SESSION = DR + "/sessions/s";

std::string port(const char *tag, const char *connection, const std::string &stream = "S")
{
    // The connection name doubles as the port name, so the ports of a route built here are
    // addressed as "inputs/in" and "outputs/out".
    return std::string("<") + tag + " name=\"" + connection + "\" connection=\"" + connection + "\"><stream_name>" + stream +
           "</stream_name><registered_type_name>A</registered_type_name></" + tag + ">";
}

// Builds a route that carries one stream from connection "in" to connection "out" under the same
// name. The attributes are pasted straight after the closing quote of the name, so a non-empty
// value must begin with a space, as in " enabled=\"false\"". The body lands before the ports.
std::string route(const std::string &name, const std::string &stream, const std::string &attributes = "",
                  const std::string &body = "")
{
    return "<route name=\"" + name + "\"" + attributes + ">" + body + port("input", "in", stream) +
           port("output", "out", stream) + "</route>";
}

// What a command returned, with the reply text copied out, because the reply itself has been given
// back to the service by the time a test looks at it.
struct Outcome {
    bool ok;
    std::string body;
};

class EntityCommandTest : public route_service_test::RouteServiceTest {
protected:
    // Sends one command through the engine and reduces the reply to an Outcome. The body is a
    // state name for state changes, XML for create and update, and empty for delete.
    Outcome run(int action, const std::string &resource, const std::string &body = "")
    {
        QEL_Service_Admin_CommandRequest request{};
        request.action = static_cast<QEL_Service_Admin_CommandActionKind>(action);
        // The request takes pointers to writable characters, which a const string does not give.
        // The local copies provide them and must live until the command has returned.
        std::string id = resource;
        std::string text = body;
        request.resource_identifier = id.data();
        request.string_body = text.data();
        QEL_Service_Admin_CommandReply *reply = nullptr;
        const bool ok = QEL_RoutingService_execute_command(service_, &reply, &request) != 0;
        // The text has to be copied before the reply is returned below, as the pointer belongs to
        // the reply. A missing reply or body becomes an empty string, so the tests can search it
        // without a null check.
        Outcome outcome{ok, reply != nullptr && reply->string_body != nullptr ? reply->string_body : ""};
        if (reply != nullptr) {
            EXPECT_TRUE(QEL_RoutingService_return_reply(service_, reply));
        }
        return outcome;
    }
    // A state change is an update whose resource ends in "/state" and whose body is the bare state
    // name instead of XML.
    Outcome state(const std::string &resource, const std::string &name) { return run(UPDATE, resource + "/state", name); }

    VOZUVIService *service() const { return VOZUVIService_fromHandle(service_); }
    // A stop unloads the plug-ins: the loopback adapter comes back before the next start.
    void stop()
    {
        ASSERT_TRUE(QEL_RoutingService_stop(service_));
        ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service_, adapter_, "loopback"));
    }
    // The element of a name below the service element, or null.
    QELXMLUTILSObject *find(const std::string &name) const
    {
        // The lookup reports the entity's kind through this variable. The tests know what they
        // asked for, so the kind is dropped.
        VOZUVIXmlEntityKind kind = 0;
        return VOZUVICfgFileParser_findEntity(static_cast<VOZUVICfgFileService *>(service()->configuration)->element,
                                              &kind, name.c_str());
    }
    // Goes from a name to the engine's route by way of the element's user data, the parsed
    // configuration. The cast is unchecked, so the name must be that of a route and not of a
    // session or an auto route. A missing element gives null.
    VOZUVITopicRoute *topicRoute(const std::string &name) const
    {
        QELXMLUTILSObject *e = find(name);
        return e != nullptr ? VOZUVITopicRoute_fromConfiguration(
                                  static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(e)))
                            : nullptr;
    }
    // The whole configuration as text. Tests take it before and after a command to show that a
    // refused command left nothing behind. The engine's string must be released with
    // DDS_String_free, hence the copy.
    std::string configurationText()
    {
        char *text = QEL_RoutingService_get_configuration(service_);
        std::string copy = text != nullptr ? text : "";
        DDS_String_free(text);
        return copy;
    }
    // A second domain route with its own loopback connection.
    std::string domainRoute(const std::string &name, const std::string &attributes, const std::string &plugin = "loopback")
    {
        // The bus name is the fixture's input bus plus the domain route's name, so "dr2" gets its
        // own bus and sees none of the streams announced on the first one. Another plugin name
        // lets a test ask for an adapter that was not attached.
        return "<domain_route name=\"" + name + "\"" + attributes + "><connection name=\"c\" plugin_name=\"" + plugin +
               "\"><property><value><element><name>loopback.bus</name><value>" + in_ + "_" + name +
               "</value></element></value></property><register_type name=\"A\" type_ref=\"A\"/></connection>"
               "<session name=\"s2\"/></domain_route>";
    }
};

TEST_F(EntityCommandTest, StateChanges)
{
    // Route "off" starts disabled so that a later row of the table can enable it by a state
    // command.
    start(route("r", "S") + route("off", "T", " enabled=\"false\""));
    vozuvi_test::announce_publication(in_, "S", "A");
    // The states below are meant to act on a route that is already carrying data, so the test
    // waits for discovery to finish first.
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    struct Case {
        std::string resource;
        const char *state;
        bool ok;
        const char *text;  // in the reply
    };
    // The rows run in order on one service and depend on each other. Disabling the session twice
    // is accepted, RUNNING is then refused because the session is stopped, and ENABLED has to
    // follow before the route rows can work. An empty reply text matches any reply, since
    // searching for an empty string succeeds at position 0.
    const Case cases[] = {
        {"/routing_services//state", "paused", true, "entity updated OK"},
        {"/routing_services/svc", "RUNNING", true, "entity updated OK"},
        {SESSION, "DISABLED", true, "entity updated OK"},
        {SESSION, "DISABLED", true, "entity updated OK"},
        {SESSION, "RUNNING", false, "Session is stopped"},
        {SESSION, "ENABLED", true, "entity updated OK"},
        {"/routing_services/svc", "STARTED", false, "unsupported state=STARTED"},
        {DR, "STOPPED", false, "unsupported state=STOPPED"},
        {DR + "/connections/in", "PAUSED", false, "unsupported resource"},
        {SESSION + "/routes/r/inputs/in", "PAUSED", false, ""},
        {SESSION + "/routes/nope", "PAUSED", false, "find XML entity"},
        {SESSION + "/routes/off", "ENABLED", true, "entity updated OK"},
        {SESSION + "/routes/r", "PAUSED", true, "entity updated OK"},
        {DR, "RUNNING", true, "entity updated OK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource + " " + c.state);
        // The first row already ends in "/state" and leaves the service name empty, so it is sent
        // as it stands. The others get the suffix here: "/routing_services/svc" becomes
        // "/routing_services/svc/state".
        const std::string resource = c.resource == "/routing_services//state" ? c.resource : c.resource + "/state";
        const Outcome outcome = run(UPDATE, resource, c.state);
        EXPECT_EQ(outcome.ok, c.ok) << outcome.body;
        EXPECT_NE(outcome.body.find(c.text), std::string::npos) << outcome.body;
        // Singles out the first row, the one written in lower case. A pause on the service must
        // have come down to the route as its requested state.
        if (std::string(c.state) == "paused") {
            EXPECT_EQ(topicRoute("dr::s::r")->requested.run, VOZUVI_TOPIC_ROUTE_STATE_PAUSED);
        }
    }
    // The route enabled by state keeps its configured `enabled`, and runs.
    EXPECT_FALSE(static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(find("dr::s::off")))->parent.enabled);
    EXPECT_TRUE(VOZUVITopicRoute_isEnabled(topicRoute("dr::s::off")));
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    // Route "r" was paused by the row before last, so a sample getting through shows that RUNNING
    // on the domain route resumed the routes below it.
    EXPECT_TRUE(travels("S", "after"));
}

// The application stops the service while an administration command disables it: the two stops
// run one after the other, whichever comes first, and the second finds the service stopped. A
// thread that asks whether the service runs meanwhile reads the flag whole.
TEST_F(EntityCommandTest, TheApplicationAndAnAdministrationCommandStopTheServiceAtOnce)
{
    start(route("r", "S"));
    // The order in which the two stops arrive is up to the scheduler, so the race is repeated. A
    // round ends with the service started again, which gives the next one the same starting point.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> applicationStopped{false};
        std::thread application([&] { applicationStopped = QEL_RoutingService_stop(service_) != 0; });
        // Polls until the application's stop has returned or the service reports that it is
        // stopped. Either condition ends the loop, so the join below cannot hang once the stop has
        // gone through.
        std::thread observer([&] {
            while (!applicationStopped.load() && QEL_RoutingService_is_started(service_)) {
            }
        });
        // The administration command runs on the test's own thread, beside the application's stop.
        const Outcome outcome = state("/routing_services/svc", "DISABLED");
        // Both threads are joined before the first ASSERT. A failing ASSERT returns from the test,
        // and destroying a thread that is still joinable would terminate the program.
        application.join();
        observer.join();
        EXPECT_TRUE(outcome.ok) << outcome.body;
        EXPECT_TRUE(applicationStopped.load());
        EXPECT_FALSE(QEL_RoutingService_is_started(service_));
        // Whichever stop came first has unloaded the plug-ins, and ENABLED starts the service
        // again, so the adapter must be attached before that command.
        ASSERT_TRUE(QEL_RoutingService_attach_adapter_plugin(service_, adapter_, "loopback"));
        const Outcome enabled = state("/routing_services/svc", "ENABLED");
        ASSERT_TRUE(enabled.ok) << enabled.body;
        ASSERT_TRUE(QEL_RoutingService_is_started(service_));
    }
}

TEST_F(EntityCommandTest, PauseStopsAtADomainRouteThatIsNotStartedAndKeepsEarlierOnesPaused)
{
    start(route("r", "S"));
    ASSERT_TRUE(run(CREATE, "/routing_services/svc", domainRoute("dr2", " enabled=\"false\"")).ok);
    // The created domain route is linked in behind the fixture's one. That order matters to this
    // test, because the pause has to reach "dr" before it meets "dr2".
    VOZUVIDomainRoute *second = service()->domainRouteHead->next;
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(VOZUVIDomainRoute_isStarted(second));
    // The pause takes "dr" first and then fails at "dr2", which is not started. The command
    // reports failure, yet nothing is undone: route "r" keeps the requested state PAUSED.
    const Outcome outcome = state("/routing_services/svc", "PAUSED");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("DomainRoute not enabled"), std::string::npos) << outcome.body;
    EXPECT_EQ(topicRoute("dr::s::r")->requested.run, VOZUVI_TOPIC_ROUTE_STATE_PAUSED);
    ASSERT_TRUE(state("/routing_services/svc/domain_routes/dr2", "ENABLED").ok);
    EXPECT_TRUE(VOZUVIDomainRoute_isStarted(second));
}

// A domain route whose engine object could not be built answers every state change with "entity
// not created" and is deleted by removing its element.
TEST_F(EntityCommandTest, DomainRouteWithoutEngineObject)
{
    start(route("r", "S"));
    // The plugin name matches no attached adapter, so the element loads but the engine object
    // cannot be built.
    const Outcome created = run(CREATE, "/routing_services/svc", domainRoute("broken", "", "no_such_adapter"));
    EXPECT_FALSE(created.ok);
    EXPECT_NE(created.body.find("DomainRoute"), std::string::npos) << created.body;
    ASSERT_NE(find("broken"), nullptr) << "the element stays";
    for (const char *name : {"ENABLED", "DISABLED", "PAUSED", "RUNNING"}) {
        const Outcome outcome = state("/routing_services/svc/domain_routes/broken", name);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.body.find("entity not created"), std::string::npos) << name << ": " << outcome.body;
    }
    // Deletion has to work without an engine object, as it is the way to get rid of the element
    // that the failed create left behind.
    EXPECT_TRUE(run(DELETE, "/routing_services/svc/domain_routes/broken").ok);
    EXPECT_EQ(find("broken"), nullptr);
}

TEST_F(EntityCommandTest, CreateRefusalsAndRollBack)
{
    // Declares a processor plug-in whose create function comes from the test plug-in library. The
    // route further down refers to it as "lib::bad".
    const std::string library = std::string("<plugin_library name=\"lib\"><processor_plugin name=\"bad\"><dll>") +
                                VOZUVI_TEST_PLUGINS_PATH +
                                "</dll><create_function>VOZUVITestFailingPlugin_create</create_function>"
                                "</processor_plugin></plugin_library>";
    start(route("r", "S"), library);
    // Taken once and compared after the refused commands, so the snapshot also catches a leftover
    // from an earlier one of them.
    const std::string before = configurationText();
    // A session directly under the service does not fit its parent: nothing is loaded.
    Outcome outcome = run(CREATE, "/routing_services/svc", "<session name=\"loose\"/>");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("unsupported parent entity"), std::string::npos) << outcome.body;
    // Two more misfits: a domain route inside a session, and below it a route inside a route.
    outcome = run(CREATE, SESSION, "<domain_route name=\"x\"/>");
    EXPECT_NE(outcome.body.find("unsupported parent entity"), std::string::npos) << outcome.body;
    outcome = run(CREATE, SESSION + "/routes/r", route("deep", "D"));
    EXPECT_NE(outcome.body.find("unsupported parent entity"), std::string::npos) << outcome.body;
    // The route tag is never closed, so this fails while the XML is being loaded, before the
    // question of a fitting parent.
    outcome = run(CREATE, SESSION, "<route name=\"broken\">");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("load entity"), std::string::npos) << outcome.body;
    EXPECT_EQ(configurationText(), before);

    // A route whose session cannot enable it (its processor fails) goes again, element and all.
    vozuvi_test::announce_publication(in_, "F", "A");
    outcome = run(CREATE, SESSION,
                  route("failing", "F", "", "<processor plugin_name=\"lib::bad\"/>"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(find("dr::s::failing"), nullptr);
    // The element being gone says nothing about the engine, so the session's own list of routes is
    // walked as well.
    for (VOZUVITopicRoute *r = session_->topicRouteHead; r != nullptr; r = r->next) {
        EXPECT_NE(std::string(r->configuration->parent.name), "failing");
    }
    EXPECT_EQ(configurationText(), before);
    EXPECT_TRUE(service()->domainRouteHead->attached) << "the domain route is back on the discovery thread";

    // A participant under a domain route of a started service stays as an element only.
    outcome = run(CREATE, DR, "<participant name=\"p9\"><domain_id>0</domain_id></participant>");
    // The command fails and still leaves its element, unlike the failing route above, whose
    // element is removed. On a stopped service the same command succeeds.
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("unsupported resource"), std::string::npos) << outcome.body;
    EXPECT_NE(find("dr::p9"), nullptr);
}

TEST_F(EntityCommandTest, CreateSessionAndRouteOnAStartedService)
{
    start(route("r", "S"));
    // A disabled session is created without being started; its domain route goes back to the
    // discovery thread.
    ASSERT_TRUE(run(CREATE, DR, "<session name=\"idle\" enabled=\"false\"/>").ok);
    // The new session is linked in behind the fixture's session.
    VOZUVISession *idle = session_->next;
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(VOZUVISession_isStarted(idle));
    EXPECT_TRUE(service()->domainRouteHead->attached);

    // A new route routes a stream that was discovered before it.
    vozuvi_test::announce_publication(in_, "N", "A");
    const Outcome outcome = run(CREATE, SESSION, route("new", "N"));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    EXPECT_NE(outcome.body.find("entity created OK"), std::string::npos);
    // Stream "N" was announced before the route existed and is not announced again, so the route
    // can pick it up only from what discovery already knows.
    ASSERT_TRUE(waitFor([&] { return routed("N"); }));
    EXPECT_TRUE(travels("N", "created"));
    EXPECT_NE(configurationText().find("name=\"new\""), std::string::npos);

    // Deleted again: the route stops and its element goes.
    ASSERT_TRUE(run(DELETE, SESSION + "/routes/new").ok);
    EXPECT_EQ(find("dr::s::new"), nullptr);
    EXPECT_EQ(topicRoute("dr::s::new"), nullptr);
    // The writer on the output side may go a little after the delete command has returned, so the
    // count is waited for and not read once.
    EXPECT_TRUE(waitFor([&] { return vozuvi_test::writer_count(out_, "N") == 0; }));
    EXPECT_TRUE(service()->domainRouteHead->attached);
}

// With an internal clock, a created DDS participant without a clock of its own takes the
// service's; one with another clock keeps it, and that is logged.
TEST_F(EntityCommandTest, CreatedParticipantsTakeTheServiceClock)
{
    // The callback sets the service's internal clock to "realtime", the value that the created
    // participants are compared with below.
    start(route("r", "S"), "", [](VOZUVIService *s) { DDS_String_replace(&s->property.internal_clock, "realtime"); });
    const std::string domain = std::to_string(testsupport::next_domain_id());
    // The QoS text goes inside the participant after its domain id. An empty text gives a
    // participant that names no clock.
    auto domainRouteWith = [&](const std::string &name, const std::string &qos) {
        return "<domain_route name=\"" + name + "\"><participant name=\"p\"><domain_id>" + domain + "</domain_id>" +
               qos + "</participant></domain_route>";
    };
    // Reads the clock from the participant's parsed QoS and not from the XML text, because that is
    // where the service's value is filled in. The element must exist, so the tests assert that the
    // create succeeded before calling this. A missing property or value reads as "(none)".
    auto clockOf = [&](const std::string &name) {
        auto *participant = static_cast<VOZUVICfgFileParticipant *>(QELXMLUTILSObject_getUserData(find(name + "::p")));
        const DDS_Property_t *set =
            DDS_PropertyQosPolicyHelper_lookup_property(&participant->participantQos.property, "dds.clock.internal_clock");
        return std::string(set != nullptr && set->value != nullptr ? set->value : "(none)");
    };
    // One capture covers both creates, so the participant without a clock has to come first. After
    // the second create the message is in the log, and its absence could no longer be checked.
    LogCapture log;
    Outcome outcome = run(CREATE, "/routing_services/svc", domainRouteWith("plain", ""));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    EXPECT_EQ(clockOf("plain"), "realtime");
    EXPECT_FALSE(log.contains("set to a different value")) << log.dump();
    // This participant names "monotonic" against the service's "realtime". The create succeeds all
    // the same, and the difference is only logged.
    outcome = run(CREATE, "/routing_services/svc",
                  domainRouteWith("own", "<domain_participant_qos><property><value><element><name>"
                                         "dds.clock.internal_clock</name><value>monotonic</value></element></value>"
                                         "</property></domain_participant_qos>"));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    EXPECT_EQ(clockOf("own"), "monotonic");
    EXPECT_TRUE(log.contains("Connection Participant internal clock set to a different value")) << log.dump();
}

TEST_F(EntityCommandTest, CreateOnAStoppedServiceOnlyChangesTheTreeUntilStart)
{
    start(route("r", "S"));
    stop();
    ASSERT_TRUE(run(CREATE, "/routing_services/svc", domainRoute("later", "")).ok);
    EXPECT_EQ(service()->domainRouteHead, nullptr) << "no engine object while stopped";
    ASSERT_TRUE(run(CREATE, DR, "<participant name=\"p9\"><domain_id>0</domain_id></participant>").ok)
        << "a connection is only an element while stopped";
    // The connection was written as a participant element but is addressed under "connections". It
    // is removed again before the start, so the tree gains just the domain route "later".
    ASSERT_TRUE(run(DELETE, DR + "/connections/p9").ok);
    ASSERT_TRUE(QEL_RoutingService_start(service_));
    ASSERT_NE(service()->domainRouteHead, nullptr);
    // Two domain routes after the start: the fixture's "dr" at the head and "later" behind it.
    EXPECT_NE(service()->domainRouteHead->next, nullptr) << "the created domain route is built at start";
}

TEST_F(EntityCommandTest, DeleteServiceCallsTheShutdownHook)
{
    start(route("r", "S"));
    // Deleting the service means asking the application to shut down. Without a hook there is
    // nobody to ask, so the command is refused.
    Outcome outcome = run(DELETE, "/routing_services/svc");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("shutdown hook not installed"), std::string::npos) << outcome.body;
    stop();
    // The hook receives the counter's address as its data. A static keeps that address valid after
    // the test body has ended, for as long as the service may hold it.
    static std::atomic<int> calls{0};
    calls = 0;  // a repeated run (--gtest_repeat) counts afresh
    QEL_RoutingServiceRemoteShutdownHook hook = {&calls, [](void *data) { ++*static_cast<std::atomic<int> *>(data); }};
    ASSERT_TRUE(QEL_RoutingService_set_remote_shutdown_hook(service_, &hook));
    ASSERT_TRUE(QEL_RoutingService_start(service_));
    const std::string before = configurationText();
    // With a hook installed the command succeeds by calling it once. The service element is not
    // removed, so the configuration text stays the same.
    outcome = run(DELETE, "/routing_services/svc");
    EXPECT_TRUE(outcome.ok) << outcome.body;
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(configurationText(), before) << "the tree stays";
}

TEST_F(EntityCommandTest, DeleteGeneratedRouteAndAutoRouteOfADisabledSession)
{
    // The filters accept any stream name, so announcing "G" makes the auto route generate a route
    // of its own, which has an element and can be deleted like a written one.
    start("<auto_route name=\"auto\"><input connection=\"in\"><allow_stream_name_filter>*</allow_stream_name_filter>"
          "</input><output connection=\"out\"><allow_stream_name_filter>*</allow_stream_name_filter></output>"
          "</auto_route>");
    vozuvi_test::announce_publication(in_, "G", "A");
    ASSERT_TRUE(waitFor([&] { return routed("G"); }));
    VOZUVITopicRoute *generated = VOZUVIAutoTopicRoute_getFirstTopicRoute(autoRoute());
    ASSERT_NE(generated, nullptr);
    char *name = QELXMLUTILSObject_getFullyQualifiedName(generated->configuration->parent.element);
    std::string generatedName = name;
    DDS_String_free(name);
    // Cuts off the service's name, since find() looks below the service element: "svc::dr::s::x"
    // becomes "dr::s::x". The search gives the first "::", and the 2 skips its two characters.
    const std::string relative = generatedName.substr(generatedName.find("::") + 2);
    ASSERT_NE(find(relative), nullptr);
    // The resource is given here as a qualified name with "::" and not as a path, and the command
    // accepts that form too.
    ASSERT_TRUE(run(DELETE, "svc::" + relative).ok);
    EXPECT_EQ(find(relative), nullptr) << "the element goes with the engine route";
    EXPECT_EQ(VOZUVIAutoTopicRoute_getTopicRouteCount(autoRoute()), 0);

    // With the session disabled, the auto route must still be removable from both the tree and the
    // session's list. The command succeeds and logs that the session is disabled.
    ASSERT_TRUE(state(SESSION, "DISABLED").ok);
    LogCapture log;
    const Outcome outcome = run(DELETE, SESSION + "/auto_routes/auto");
    EXPECT_TRUE(outcome.ok) << outcome.body;
    EXPECT_TRUE(log.contains("session is disabled")) << log.dump();
    EXPECT_EQ(find("dr::s::auto"), nullptr);
    EXPECT_EQ(session_->autoRouteHead, nullptr);
}

TEST_F(EntityCommandTest, UpdateFrame)
{
    start(route("r", "S"));
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    const std::string before = configurationText();
    // Another root tag changes nothing.
    Outcome outcome = run(UPDATE, SESSION, "<domain_route name=\"s\"/>");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(configurationText(), before);
    // The thread pool of a running session is fixed.
    outcome = run(UPDATE, SESSION, "<session name=\"s\"><thread_pool><size>3</size></thread_pool></session>");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("thread pool settings cannot be changed while enabled"), std::string::npos)
        << outcome.body;
    EXPECT_EQ(configurationText(), before);

    // Over every kind of element, no update snippet stays in the tree, whether the update worked
    // or not (the loopback adapter's connections and sessions have no update operation).
    struct Case {
        std::string resource;
        std::string xml;
        bool ok;
    };
    // The rows cover a domain route, connection, session, route, input and output, the last two
    // addressed by their port names. The rows marked false reach an adapter object that has no
    // update operation.
    const Case cases[] = {
        {DR, "<domain_route name=\"dr\"><entity_monitoring><enabled>false</enabled></entity_monitoring></domain_route>", true},
        {DR + "/connections/in", "<connection name=\"in\"/>", false},
        {SESSION, "<session name=\"s\"><periodic_action><sec>1</sec><nanosec>0</nanosec></periodic_action></session>", false},
        {SESSION + "/routes/r", "<route name=\"r\"><publish_with_original_info>false</publish_with_original_info></route>", true},
        {SESSION + "/routes/r/inputs/in", "<input name=\"in\" connection=\"in\"><stream_name>S</stream_name></input>", true},
        {SESSION + "/routes/r/outputs/out", "<output name=\"out\" connection=\"out\"><stream_name>S</stream_name></output>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        const Outcome updated = run(UPDATE, c.resource, c.xml);
        EXPECT_EQ(updated.ok, c.ok) << updated.body;
        if (!c.ok) {
            EXPECT_NE(updated.body.find("update not defined"), std::string::npos) << updated.body;
        }
        const std::string text = configurationText();
        size_t count = 0;
        // Counts the opening tags of session "s". The update merges a snippet with the same name,
        // so one left in the tree would make the count 2. Continuing at one past the last match
        // keeps the loop from finding the same tag again.
        for (size_t at = text.find("<session name=\"s\""); at != std::string::npos; at = text.find("<session name=\"s\"", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << text;
        // Starts the search one character after the first route "r", so a hit would be a second
        // copy left by the route's update.
        EXPECT_EQ(text.find("<route name=\"r\"", text.find("<route name=\"r\"") + 1), std::string::npos)
            << text;
    }
    // Data still passes after the whole series, including the two updates that the adapter
    // refused.
    EXPECT_TRUE(travels("S", "still"));
}

// A session update walks the connections' stream lists and its routes, which the discovery
// thread changes: it runs with the domain route held away from that thread, as the other updates
// do, and gives it back afterwards.
std::atomic<int> g_attachedDuringSessionUpdate{-1};
// These two are globals because the update callback is a plain function pointer and its lambda can
// capture nothing. In the flag, -1 means the callback never ran, 0 that the domain route was held
// away from discovery, and 1 that it was still attached.
VOZUVIDomainRoute *g_updatedDomainRoute = nullptr;

TEST_F(EntityCommandTest, SessionUpdateHoldsDiscoveryBack)
{
    start(route("r", "S"));
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    // The loopback adapter's sessions take updates here, and tell whether discovery was held.
    g_updatedDomainRoute = session_->domainRoute;
    g_attachedDuringSessionUpdate = -1;
    // Puts an update operation into the live adapter sessions, which have none by themselves. It
    // sets no error, so the session update that UpdateFrame sees refused succeeds here.
    for (VOZUVISessionAdapterInfo *info = session_->adapterHead; info != nullptr; info = info->next) {
        ASSERT_NE(info->adapterSession, nullptr);
        info->adapterSession->update = [](void *, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *) {
            g_attachedDuringSessionUpdate = g_updatedDomainRoute->attached ? 1 : 0;
        };
    }
    const Outcome outcome =
        run(UPDATE, SESSION, "<session name=\"s\"><periodic_action><sec>1</sec><nanosec>0</nanosec></periodic_action></session>");
    EXPECT_TRUE(outcome.ok) << outcome.body;
    // Expecting exactly 0 checks two things at once: the callback was called, and the domain route
    // was detached at that moment. A callback that never ran would leave -1 and fail as well.
    EXPECT_EQ(g_attachedDuringSessionUpdate.load(), 0) << "the session was updated beside the discovery thread";
    EXPECT_TRUE(session_->domainRoute->attached);
    // Discovery goes on after the update.
    ASSERT_NE(find("dr::s::r"), nullptr);
    // A route and a stream that are both new after the update need a working discovery thread, so
    // routing "T" shows that it got the domain route back.
    EXPECT_TRUE(run(CREATE, SESSION, route("r2", "T")).ok);
    vozuvi_test::announce_publication(in_, "T", "A");
    EXPECT_TRUE(waitFor([&] { return routed("T"); }));
    EXPECT_TRUE(travels("S", "after session update"));
}

TEST_F(EntityCommandTest, SessionThreadPoolChangesWhileStopped)
{
    start(route("r", "S"));
    // The engine is called directly, without the fixture's stop(), because this test does not
    // start the service again and so needs no adapter.
    ASSERT_TRUE(QEL_RoutingService_stop(service_));
    const Outcome outcome = run(UPDATE, SESSION, "<session name=\"s\"><thread_pool><size>3</size></thread_pool></session>");
    EXPECT_TRUE(outcome.ok) << outcome.body;
    // Reads the size from the parsed configuration, not from the text, as that is what the engine
    // works with.
    EXPECT_EQ(static_cast<VOZUVICfgFileSession *>(QELXMLUTILSObject_getUserData(find("dr::s")))->threadPool.thread_pool_size,
              3);
}

// An output whose writer update fails: the route is taken off its session's processing and put
// back all the same.
// The configuration keeps pointing at its routes' names through updates that name no entity
// (they take their target's name) and through stop and start, which build the routes again from
// those names.
TEST_F(EntityCommandTest, RouteNamesOutliveUpdatesAndRestart)
{
    // The auto route takes only names beginning with "G", so stream "S" belongs to the written
    // route alone.
    start(route("r", "S") +
          "<auto_route name=\"auto\"><input connection=\"in\"><allow_stream_name_filter>G*</allow_stream_name_filter>"
          "</input><output connection=\"out\"><allow_stream_name_filter>G*</allow_stream_name_filter></output>"
          "</auto_route>");
    // Returns the name pointer held by the configuration itself, not a copy, because the test
    // compares addresses. Routes and auto routes share the part that the cast reads, so one helper
    // serves both. A missing element gives null.
    auto configuredName = [&](const std::string &name) {
        QELXMLUTILSObject *element = find(name);
        return element != nullptr ? static_cast<VOZUVICfgFileAbstractRoute *>(QELXMLUTILSObject_getUserData(element))->name
                                  : nullptr;
    };
    struct Case {
        std::string resource;
        std::string name;
        const char *tag;
    };
    const Case cases[] = {{SESSION + "/routes/r", "dr::s::r", "route"}, {SESSION + "/auto_routes/auto", "dr::s::auto", "auto_route"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        // Three updates in a row on the same target, with the value changing between them. A name
        // pointer damaged by one update would show in the check after it.
        for (const char *value : {"true", "false", "true"}) {
            // The root element carries no name, so the update has to take it from the entity that
            // the resource addresses.
            const std::string xml = std::string("<") + c.tag + "><publish_with_original_info>" + value +
                                    "</publish_with_original_info></" + c.tag + ">";
            const Outcome updated = run(UPDATE, c.resource, xml);
            ASSERT_TRUE(updated.ok) << updated.body;
            // The same string as the element's: an update with the same name leaves it in place.
            EXPECT_EQ(configuredName(c.name), QELXMLUTILSObject_getName(find(c.name))) << value;
        }
    }
    stop();
    ASSERT_TRUE(QEL_RoutingService_start(service_));
    ASSERT_NE(topicRoute("dr::s::r"), nullptr);
    ASSERT_NE(service()->domainRouteHead, nullptr);
    ASSERT_NE(service()->domainRouteHead->sessionHead, nullptr);
    EXPECT_NE(service()->domainRouteHead->sessionHead->autoRouteHead, nullptr);
    // After the restart the text is compared, since here it matters that the name is intact and
    // not where it is stored.
    EXPECT_STREQ(configuredName("dr::s::auto"), "auto");
    // The stream is announced only after the restart, so it must be routed by the route that was
    // built again.
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    EXPECT_TRUE(travels("S", "after the restart"));
}

TEST_F(EntityCommandTest, FailedOutputUpdateGivesTheRouteBack)
{
    start(route("r", "S"));
    vozuvi_test::announce_publication(in_, "S", "A");
    ASSERT_TRUE(waitFor([&] { return routed("S"); }));
    VOZUVITopicRoute *r = topicRoute("dr::s::r");
    ASSERT_NE(r, nullptr);
    // The writer refuses every update.
    struct Failing {
        // A static member function can be stored in the adapter's function table. It returns
        // nothing, so the refusal is reported by setting an error in the environment.
        static void update(void *, const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
        {
            QEL_RoutingServiceEnvironment_set_error(env, "writer update refused");
        }
    };
    // Apart from the stream name it already has, the output gets a property "k" that it did not
    // have before.
    const std::string xml = "<output name=\"out\" connection=\"out\"><stream_name>S</stream_name><property><value><element><name>k"
                            "</name><value>v</value></element></value></property></output>";
    // The route's thread stores the adapter writer after the adapter made it: a sample routed
    // through it shows that it is stored.
    ASSERT_TRUE(travels("S", "before the update"));
    // The route has a single output, "out", so the head of the list is the port that the command
    // updates. The cast is right because an output's port is a stream writer.
    QEL_RoutingServiceStreamWriterExt *table = static_cast<VOZUVIStreamWriter *>(r->outputs.head->port)->adapterWriter;
    ASSERT_NE(table, nullptr);
    table->update = &Failing::update;
    const Outcome outcome = run(UPDATE, SESSION + "/routes/r/outputs/out", xml);
    EXPECT_FALSE(outcome.ok);
    // The refused writer update must surface in the reply. The checks below show the other half:
    // discovery has its domain route back, and the route still carries samples after the failure.
    EXPECT_NE(outcome.body.find("update Output"), std::string::npos) << outcome.body;
    EXPECT_TRUE(service()->domainRouteHead->attached);
    EXPECT_TRUE(travels("S", "after the failed update"));
}

}  // namespace

namespace {

// Wraps monitoring settings in a service element named like the running service, as an update
// snippet for it.
std::string monitoring(const std::string &settings)
{
    return "<routing_service name=\"svc\"><monitoring>" + settings + "</monitoring></routing_service>";
}

// A duration of whole seconds under the given tag: 2 becomes sec 2 and nanosec 0.
std::string seconds(const char *tag, int sec)
{
    return std::string("<") + tag + "><sec>" + std::to_string(sec) + "</sec><nanosec>0</nanosec></" + tag + ">";
}

TEST_F(EntityCommandTest, ServiceMonitoringCascade)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    // Route "own" asks for monitoring itself and "plain" says nothing about it. The request of
    // "own" alone does not start the service's instrumentation, as the check below shows.
    start(route("own", "S", "", "<entity_monitoring><enabled>true</enabled></entity_monitoring>") + route("plain", "P"));
    VOZUVIDomainRoute *dr = service()->domainRouteHead;
    ASSERT_FALSE(service()->instrumentationStarted);
    // A lambda and not a stored pointer, so each use reads the configuration the service holds at
    // that moment, after any update.
    auto configuration = [&] { return static_cast<VOZUVICfgFileService *>(service()->configuration); };

    // On: the instrumentation starts and every entity is monitored, the one asking for it too.
    Outcome outcome = run(UPDATE, "/routing_services/svc",
                          monitoring("<enabled>true</enabled><domain_id>" + domain + "</domain_id>" +
                                     seconds("status_publication_period", 1)));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    EXPECT_TRUE(service()->instrumentationStarted);
    EXPECT_TRUE(dr->monitoringOn);
    EXPECT_TRUE(session_->monitoringOn);
    EXPECT_TRUE(topicRoute("dr::s::plain")->monitoringEnabled);
    EXPECT_TRUE(topicRoute("dr::s::own")->monitoringEnabled);

    // The domain cannot move while monitoring runs; nothing changes.
    const std::string before = configurationText();
    // Adding 1 just yields an id that differs from the running one.
    outcome = run(UPDATE, "/routing_services/svc", monitoring("<domain_id>" + std::to_string(std::stoi(domain) + 1) + "</domain_id>"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("monitoring domain id can't be changed while enabled"), std::string::npos) << outcome.body;
    EXPECT_EQ(configuration()->monitoring.domainId, std::stoi(domain));
    EXPECT_EQ(configurationText(), before);

    // The historical windows of a monitored domain route are fixed unless its `enabled` changes.
    const std::string oneHour = "<historical_statistics><one_hour>true</one_hour></historical_statistics>";
    // The first try gives the window without "enabled" and is refused because the domain route is
    // monitored. The second sends the same window together with "enabled" false and is accepted,
    // which also ends the monitoring of "dr".
    outcome = run(UPDATE, DR, "<domain_route name=\"dr\"><entity_monitoring>" + oneHour + "</entity_monitoring></domain_route>");
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.body.find("status publication configuration cannot be changed while enabled"), std::string::npos)
        << outcome.body;
    outcome = run(UPDATE, DR, "<domain_route name=\"dr\"><entity_monitoring><enabled>false</enabled>" + oneHour +
                                  "</entity_monitoring></domain_route>");
    EXPECT_TRUE(outcome.ok) << outcome.body;
    EXPECT_FALSE(dr->monitoringOn);

    // A publication period reaches the entities without one of their own.
    outcome = run(UPDATE, "/routing_services/svc", monitoring(seconds("status_publication_period", 2)));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    // The period goes from 1 to 2 seconds. It reaches the domain route's configuration although
    // its monitoring was switched off just before.
    EXPECT_EQ(dr->configuration->entityMonitoring.statusPublicationPeriod.sec, 2);
    EXPECT_EQ(session_->configuration->entityMonitoring.statusPublicationPeriod.sec, 2);

    // Off: every entity stops, then the instrumentation; an explicit `true` stays configured.
    outcome = run(UPDATE, "/routing_services/svc", monitoring("<enabled>false</enabled>"));
    ASSERT_TRUE(outcome.ok) << outcome.body;
    EXPECT_FALSE(service()->instrumentationStarted);
    EXPECT_FALSE(dr->monitoringOn);
    EXPECT_FALSE(session_->monitoringOn);
    EXPECT_FALSE(topicRoute("dr::s::plain")->monitoringEnabled);
    EXPECT_FALSE(topicRoute("dr::s::own")->monitoringEnabled);
    // Monitoring has stopped for "own", but the configured wish stays true. What is configured and
    // what is running are kept apart.
    EXPECT_TRUE(topicRoute("dr::s::own")->configuration->parent.entityMonitoring.enabled);
    const std::string text = configurationText();
    // The first and the last occurrence being the same position means that there is exactly one
    // service element.
    EXPECT_EQ(text.find("<routing_service name=\"svc\""), text.rfind("<routing_service name=\"svc\"")) << "no snippet stays";
}

// Remote updates cannot move the save target or the administration; in process they can.
TEST_F(EntityCommandTest, RemoteServiceUpdatesKeepTheAdministration)
{
    start(route("r", "S"));
    VOZUVIRemoteService *remote = service()->remoteService;
    // Does what run() does, but passes true to the remote service's execute function, so the
    // command counts as remote. The reply is the remote service's own: it is fetched first, its
    // text is copied, and then it is rewound for the next command.
    auto runRemote = [&](const std::string &xml) {
        QEL_Service_Admin_CommandRequest request{};
        request.action = QEL_Service_Admin_UPDATE_ACTION;
        std::string id = "/routing_services/svc";
        std::string text = xml;
        request.resource_identifier = id.data();
        request.string_body = text.data();
        QEL_Service_Admin_CommandReply *reply = VOZUVIRemoteService_getAdminReply(remote);
        const bool ok = VOZUVIRemoteService_execute(remote, DDS_BOOLEAN_TRUE, reply, nullptr, &request) != 0;
        Outcome outcome{ok, reply->string_body != nullptr ? reply->string_body : ""};
        VOZUVIRemoteService_rewindReply(remote, reply);
        return outcome;
    };
    auto administration = [](const std::string &settings) {
        return "<routing_service name=\"svc\"><administration>" + settings + "</administration></routing_service>";
    };
    // An unset path reads as an empty string, since building a string from null is not allowed.
    auto savePath = [&] {
        const char *path = static_cast<VOZUVICfgFileService *>(service()->configuration)->administration.savePath;
        return std::string(path != nullptr ? path : "");
    };
    const std::string before = configurationText();
    struct Case {
        std::string settings;
        const char *refusal;
    };
    // In the last row save_on_update would be accepted alone, but the domain id beside it is
    // refused. The whole update is then dropped, and the configuration text stays as it was.
    const Case refused[] = {
        {"<save_path>/tmp/elsewhere.xml</save_path>", "save_path cannot be changed remotely"},
        {"<domain_id>7</domain_id>", "administration settings cannot be changed remotely"},
        {"<save_on_update>false</save_on_update><domain_id>7</domain_id>", "administration settings cannot be changed remotely"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.settings);
        const Outcome outcome = runRemote(administration(c.settings));
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.body.find(c.refusal), std::string::npos) << outcome.body;
        EXPECT_EQ(configurationText(), before);
    }
    EXPECT_TRUE(runRemote(administration("<save_on_update>false</save_on_update>")).ok);
    // The in-process command may set the path that was refused remotely above. It has to come
    // before the last check, which sends that same path remotely and is accepted because it is
    // already in place.
    const Outcome local = run(UPDATE, "/routing_services/svc", administration("<save_path>/tmp/elsewhere.xml</save_path>"));
    EXPECT_TRUE(local.ok) << local.body;
    EXPECT_EQ(savePath(), "/tmp/elsewhere.xml");
    EXPECT_TRUE(runRemote(administration("<save_path>/tmp/elsewhere.xml</save_path>")).ok) << "the same path changes nothing";
}

}  // namespace
