// The REST resources of a running service over loopback HTTP: the configuration, QoS libraries
// and profiles, types and applications.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp/dds.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::HttpReply;
using tamsel_test::request;

// Two rows of the participant test share this reason text but expect different statuses: 500 when
// a publisher is posted to the unknown participant, 422 when a subscriber is.
constexpr const char *NO_PARTICIPANT_TEXT = "Could not find participant with the input name";

// Cuts the reason phrase out of the status line. In "HTTP/1.1 204 Created Topic" the version takes
// 8 characters, the code 3 and the two spaces one each, so the phrase starts at offset 13 and runs
// to the first CRLF. A reply of 13 characters or fewer, such as an empty one from a closed
// connection, gives an empty string instead of an out-of-range substr.
std::string reason(const HttpReply &reply)
{
    const std::size_t end = reply.raw.find("\r\n");
    return reply.raw.size() > 13 ? reply.raw.substr(13, end - 13) : "";
}

class RestDdsTest : public testsupport::TempDirTest {
protected:
    // Starts a fresh service for each test, so no test sees resources posted by another. The type
    // Point, the application "app" and its participant "p" written here are the fixed points that
    // the request paths and type_ref attributes of the tests rely on; renaming one breaks them.
    void SetUp() override
    {
        const std::string file = tmp_.write_file("rest.xml",
                                                 "<dds>\n"
                                                 "  <types><struct name=\"Point\"><member name=\"x\" type=\"int32\"/>"
                                                 "</struct></types>\n"
                                                 "  <web_integration_service name=\"cfg\">\n"
                                                 "    <application name=\"app\">\n"
                                                 "      <domain_participant name=\"p\" domain_id=\"" +
                                                     domain_ + "\">\n"
                                                 "        <register_type name=\"Point\" type_ref=\"Point\"/>\n"
                                                 "      </domain_participant>\n"
                                                 "    </application>\n"
                                                 "  </web_integration_service>\n"
                                                 "</dds>\n")
                                     .string();
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg");
        // start_service fills service_ and port_. If it fails fatally, SetUp returns with a fatal
        // failure and GoogleTest skips the test body, which would otherwise send requests to port
        // 0.
        ASSERT_NO_FATAL_FAILURE(tamsel_test::start_service(std::move(property), service_, port_));
    }
    // Also correct for a service that the test has stopped already, and for one that was never
    // created, since resetting an empty unique_ptr does nothing.
    void TearDown() override { service_.reset(); }

    // The body is passed by pointer so that a request without one (nullptr) stays distinct from a
    // request whose body is an empty string.
    HttpReply send(const std::string &method, const std::string &path, const std::string *body = nullptr,
                   const std::string &headers = "")
    {
        return tamsel_test::exchange(port_, request(method, path, headers, body));
    }

    // One request per case: status, reason text and a part of the body; bodiless successes
    // announce a length of 0.
    struct Case {
        const char *method;
        std::string path;
        // Points at a string local to the test, which must outlive the call to check().
        const std::string *body;
        int status;
        // Compared with the whole reason phrase, not a part of it; the comparison is by content
        // because reason() returns a std::string.
        const char *reason;
        // An empty string is found at position 0 of any body, so "" means that the body is not
        // examined.
        std::string body_part;
    };
    // Sends the cases one after the other to the same service, so a table is a script: a row may
    // depend on what earlier rows created or deleted, and moving it can change its expected
    // status. Expectations are non-fatal, so one wrong row does not hide the rows after it; the
    // trace names the method and path of the row that failed.
    void check(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.method) + " " + c.path);
            HttpReply reply = send(c.method, c.path, c.body);
            EXPECT_EQ(reply.status, c.status) << reply.body;
            EXPECT_EQ(reason(reply), c.reason);
            EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
            if (c.status == 204) {
                // operator[] yields an empty string for a header that was not sent, so a missing
                // length fails this comparison rather than throwing.
                EXPECT_EQ(reply.headers["content-length"], "0");
            }
        }
    }

    // Kept as text because it is spliced into XML and command lines. The initializer runs when the
    // fixture is constructed, so the value is ready before SetUp writes the configuration.
    std::string domain_ = std::to_string(testsupport::next_domain_id());
    std::unique_ptr<WebIntegrationServiceImpl> service_;
    int port_ = 0;
};

// Posts, lists and deletes libraries, a profile and types, then checks that the configuration
// document reflects the result. The same QoS library is posted twice and the same profile deleted
// twice, to show that a duplicate and an unknown name are refused with 422 rather than ignored.
TEST_F(RestDdsTest, ConfigurationAndLibrariesAreManaged)
{
    // The value of 1200 characters makes the configuration document long. The row that gets
    // "/dds/rest1" looks for all 1200 in one piece, so a truncated document or a split value
    // fails; that row must stay ahead of the deletion of "Big".
    const std::string big_library = "<qos_library name=\"Big\"><qos_profile name=\"P\"><participant_qos>"
                                    "<property><value><element><name>n</name><value>" +
                                    std::string(1200, 'v') +
                                    "</value></element></value></property></participant_qos></qos_profile></qos_library>";
    const std::string library = "<qos_library name=\"L\"/>";
    // Text in front of the element is tolerated: this body is expected to create the profile "Q"
    // all the same.
    const std::string profile = "not XML at all <qos_profile name=\"Q\"/>";
    // Has the opening tag but not the closing one, and no_tag below has neither. The two refusals
    // therefore name different tags. The expected texts hold "&amp;lt;" because the message is
    // escaped twice on its way into the body: "<" becomes "&lt;", and that becomes "&amp;lt;".
    const std::string no_close = "<types><struct name=\"S\"><member name=\"a\" type=\"int32\"/></struct>";
    const std::string no_tag = "<struct name=\"S\"/>";
    const std::string domain_library = "<domain_library name=\"D\"/>";
    check({
        {"POST", "/dds/rest1/qos_libraries", &big_library, 204, "Created QoS Library", ""},
        {"POST", "/dds/rest1/qos_libraries", &library, 204, "Created QoS Library", ""},
        {"POST", "/dds/rest1/qos_libraries", &library, 422, "Could not create QoS library from XML definition", ""},
        {"GET", "/dds/rest1/qos_libraries", nullptr, 200, "Retrieved QoS Library list", "<qos_library_list>"},
        {"POST", "/dds/rest1/qos_libraries/L/qos_profiles", &profile, 204, "Created QoS Profile", ""},
        {"GET", "/dds/rest1/qos_libraries/L/qos_profiles", nullptr, 200, "Retrieved QoS Profile List", "\"Q\""},
        {"DELETE", "/dds/rest1/qos_libraries/L/qos_profiles/Q", nullptr, 204, "Deleted QoS Profile", ""},
        {"DELETE", "/dds/rest1/qos_libraries/L/qos_profiles/Q", nullptr, 422, "Could not unload QoS profile", ""},
        {"GET", "/dds/rest1", nullptr, 200, "Retrieved System Configuration", std::string(1200, 'v')},
        {"DELETE", "/dds/rest1/qos_libraries/L", nullptr, 204, "Deleted QoS Library", ""},
        {"DELETE", "/dds/rest1/qos_libraries/Big", nullptr, 204, "Deleted QoS Library", ""},
        {"POST", "/dds/rest1/types", &no_close, 422, "Could not load types from XML definition",
         "could not find &amp;lt;/types&amp;gt; tag."},
        {"POST", "/dds/rest1/types", &no_tag, 422, "Could not load types from XML definition",
         "could not find &amp;lt;types&amp;gt; tag."},
        {"GET", "/dds/rest1/types", nullptr, 200, "Retreived Types", "Point"},
        {"POST", "/dds/rest1/types/Point", &no_tag, 422, "Invalid URL or operation", "WRITE_OPERATION"},
        {"POST", "/dds/rest1/domain_libraries", &domain_library, 204, "Created Domain Library", ""},
        {"GET", "/dds/rest1/domain_libraries", nullptr, 200, "Retrieved Domain Library List",
         "<domain_library name=\"D\"/>"},
        {"DELETE", "/dds/rest1/domain_libraries/D", nullptr, 204, "Deleted Domain Library", ""},
    });
    // The quotes belong to the search text: a bare L would also match inside other names or words
    // of the list.
    HttpReply list = send("GET", "/dds/rest1/qos_libraries");
    EXPECT_EQ(list.body.find("\"L\""), std::string::npos) << list.body;
    // After the deletions the document must still be complete up to its closing tag, and its
    // announced length must equal the number of bytes received.
    HttpReply whole = send("GET", "/dds/rest1");
    EXPECT_GT(whole.body.size(), 200u);
    EXPECT_NE(whole.body.find("</dds>"), std::string::npos) << whole.body;
    EXPECT_EQ(whole.headers["content-length"], std::to_string(whole.body.size()));
}

// Follows one application from its creation to a second deletion. The service runs inside the test
// process, so the participant factory here is the one the service uses, and a lookup shows whether
// a request really created or destroyed the DDS entity behind the resource.
TEST_F(RestDdsTest, ApplicationsAreCreatedListedAndDeleted)
{
    const std::string application = "<application name=\"shapes\"><domain_participant name=\"sp\" domain_id=\"" +
                                    domain_ +
                                    "\"><register_type name=\"Point\" type_ref=\"Point\"/></domain_participant>"
                                    "</application>";
    HttpReply created = send("POST", "/dds/rest1/applications", &application);
    EXPECT_EQ(created.status, 204) << created.body;
    EXPECT_EQ(reason(created), "Created Application");
    // An entity name joins the configuration name, the application and the participant with "::",
    // here "cfg", "shapes" and "sp".
    EXPECT_NE(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::shapes::sp"), nullptr);

    HttpReply list = send("GET", "/dds/rest1/applications");
    EXPECT_EQ(list.status, 200);
    // The whole body is compared: the configured application comes first, the posted one after it,
    // with no whitespace between the elements.
    EXPECT_EQ(list.body, "<application_list><application name=\"app\"/><application name=\"shapes\"/>"
                         "</application_list>");
    // An application can be deleted by its own path but not read by it; the list above is what
    // shows that it exists.
    EXPECT_EQ(send("GET", "/dds/rest1/applications/shapes").status, 422);

    HttpReply deleted = send("DELETE", "/dds/rest1/applications/shapes");
    EXPECT_EQ(deleted.status, 204) << deleted.body;
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::shapes::sp"), nullptr);
    // The request has no body, yet its Content-Type matters: it makes the error come back as JSON,
    // which the search for "code" below depends on.
    HttpReply again = send("DELETE", "/dds/rest1/applications/shapes", nullptr, "Content-Type: application/json\r\n");
    EXPECT_EQ(again.status, 422);
    EXPECT_NE(again.body.find("\"code\": \"INVALID_INPUT\""), std::string::npos) << again.body;
}

// Takes each kind of entity below a participant through creation, listing, enabling and deletion,
// then does the same for a participant created over REST, whose existence is checked in the
// factory.
TEST_F(RestDdsTest, ParticipantEntitiesAreManaged)
{
    const std::string p = "/dds/rest1/applications/app/domain_participants/p";
    const std::string missing = "/dds/rest1/applications/app/domain_participants/nobody";
    const std::string participant = "<domain_participant name=\"q\" domain_id=\"" + domain_ +
                                    "\"><register_type name=\"Point\" type_ref=\"Point\"/></domain_participant>";
    const std::string publisher = "<publisher name=\"Pub\"/>";
    const std::string subscriber = "<subscriber name=\"Sub\"/>";
    const std::string topic = "<topic name=\"T\" register_type_ref=\"Point\"/>";
    // No type is registered as "Nowhere", so this topic is refused with 500. The later list must
    // have the topic "T" directly before its closing tag, which would not hold if "Bad" had been
    // left behind it.
    const std::string bad_topic = "<topic name=\"Bad\" register_type_ref=\"Nowhere\"/>";
    // Registers the existing type under a second name, so that this name can be unregistered
    // without touching "Point", which the topic "T" uses.
    const std::string type = "<register_type name=\"Point2\" type_ref=\"Point\"/>";
    check({
        {"GET", p + "/publishers", nullptr, 200, "Retrieved Publisher list", "<publisher_list"},
        {"POST", p + "/publishers", &publisher, 204, "Created Publisher", ""},
        {"GET", p + "/publishers", nullptr, 200, "Retrieved Publisher list", "<publisher name=\"Pub\"/>"},
        {"PUT", p + "/publishers/Pub", nullptr, 204, "Enabled Publisher", ""},
        {"DELETE", p + "/publishers/Pub", nullptr, 204, "Deleted Publisher", ""},
        {"DELETE", p + "/publishers/Pub", nullptr, 422, "Could not retrieve publisher", ""},
        {"POST", missing + "/publishers", &publisher, 500, NO_PARTICIPANT_TEXT, ""},
        {"POST", missing + "/subscribers", &subscriber, 422, NO_PARTICIPANT_TEXT, ""},
        {"POST", p + "/subscribers", &subscriber, 204, "Created Subscriber", ""},
        {"PUT", p + "/subscribers/Sub", nullptr, 204, "Enabled Subscriber", ""},
        {"DELETE", p + "/subscribers/Sub", nullptr, 204, "Deleted Subscriber", ""},
        {"POST", p + "/topics", &topic, 204, "Created Topic", ""},
        {"POST", p + "/topics", &bad_topic, 500, "Could not create topic from XML definition", ""},
        {"GET", p + "/topics", nullptr, 200, "Retrieved Topic list", "<topic name=\"T\"/></topic_list>"},
        {"PUT", p + "/topics/T", nullptr, 204, "Enabled Topic", ""},
        {"DELETE", p + "/topics/T", nullptr, 204, "Deleted Topic", ""},
        {"POST", p + "/registered_types", &type, 204, "Registered Type", ""},
        {"GET", p + "/registered_types", nullptr, 200, "Retrieved Registered Type list", "\"Point2\""},
        {"DELETE", p + "/registered_types/Point2", nullptr, 204, "Unregistered Type", ""},
        {"DELETE", p + "/registered_types/Never", nullptr, 422, "Could not get registered type", ""},
        {"PUT", p, nullptr, 204, "Enabled DomainParticipant", ""},
        {"POST", "/dds/rest1/applications/app/domain_participants", &participant, 204, "Created DomainParticipant", ""},
        {"GET", "/dds/rest1/applications/app/domain_participants", nullptr, 200, "Retrieved DomainParticipant list",
         "<domain_participant name=\"q\"/>"},
    });
    // The participant "q" must be looked up before the DELETE below, because the second lookup
    // proves something only if the first one found it.
    EXPECT_NE(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::app::q"), nullptr);
    HttpReply removed = send("DELETE", "/dds/rest1/applications/app/domain_participants/q");
    EXPECT_EQ(removed.status, 204) << removed.body;
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::app::q"), nullptr);
}

// Names hold what DDS systems put in them ("::" of IDL modules, '/' of ROS 2 topics, dots): each
// is one segment of its resource's path, percent-decoded once, and a "::" inside a name never
// becomes a level of the entity name. Only an empty name, which no path can address, is refused.
TEST_F(RestDdsTest, NamesAreAddressedByTheirEncodedPathSegments)
{
    const std::string p = "/dds/rest1/applications/app/domain_participants/p";
    // An application named "a::b" holding a participant "c", next to an application "a" holding a
    // participant "b::c": joined naively, both participants would be "cfg::a::b::c".
    const std::string app_ab = "<application name=\"a::b\"><domain_participant name=\"c\" domain_id=\"" + domain_ +
                               "\"><register_type name=\"Point\" type_ref=\"Point\"/></domain_participant></application>";
    const std::string app_a = "<application name=\"a\"><domain_participant name=\"b::c\" domain_id=\"" + domain_ +
                              "\"/></application>";
    // The slash would split the path if sent as it is, so the rows address this topic as
    // "rt%2Fchatter". Colons need no such care: the rows use both "a%3A%3Ab" and "a::b" for the
    // same application.
    const std::string topic = "<topic name=\"rt/chatter\" register_type_ref=\"Point\"/>";
    const std::string type = "<register_type name=\"Geo::Point\" type_ref=\"Point\"/>";
    // Sent as "%2E%2E" in the paths, since plain dot segments may be collapsed as path navigation
    // before the name is looked up. The hexadecimal digits may be in either case: the subscriber
    // "." is enabled as "%2e" and deleted as "%2E".
    const std::string dots = "<publisher name=\"..\"/>";
    const std::string dot = "<subscriber name=\".\"/>";
    const std::string library = "<qos_library name=\"Lib/1::x\"/>";
    check({
        {"POST", "/dds/rest1/applications", &app_ab, 204, "Created Application", ""},
        {"POST", "/dds/rest1/applications", &app_a, 204, "Created Application", ""},
        {"POST", p + "/topics", &topic, 204, "Created Topic", ""},
        {"POST", p + "/registered_types", &type, 204, "Registered Type", ""},
        {"POST", p + "/publishers", &dots, 204, "Created Publisher", ""},
        {"POST", p + "/subscribers", &dot, 204, "Created Subscriber", ""},
        {"POST", "/dds/rest1/qos_libraries", &library, 204, "Created QoS Library", ""},
        {"GET", "/dds/rest1/applications/a%3A%3Ab/domain_participants", nullptr, 200,
         "Retrieved DomainParticipant list", "<domain_participant name=\"c\"/>"},
        {"GET", "/dds/rest1/applications/a/domain_participants", nullptr, 200, "Retrieved DomainParticipant list",
         "<domain_participant name=\"b::c\"/>"},
        {"GET", "/dds/rest1/applications/a::b/domain_participants/c/registered_types", nullptr, 200,
         "Retrieved Registered Type list", "<register_type name=\"Point\"/>"},
        {"PUT", p + "/topics/rt%2Fchatter", nullptr, 204, "Enabled Topic", ""},
        {"PUT", p + "/publishers/%2E%2E", nullptr, 204, "Enabled Publisher", ""},
        {"PUT", p + "/subscribers/%2e", nullptr, 204, "Enabled Subscriber", ""},
        {"DELETE", p + "/topics/rt%2Fchatter", nullptr, 204, "Deleted Topic", ""},
        {"DELETE", p + "/registered_types/Geo::Point", nullptr, 204, "Unregistered Type", ""},
        // ".." is a name, not the way up: the publisher goes, its participant stays.
        {"DELETE", p + "/publishers/%2E%2E", nullptr, 204, "Deleted Publisher", ""},
        {"DELETE", p + "/subscribers/%2E", nullptr, 204, "Deleted Subscriber", ""},
        {"DELETE", "/dds/rest1/qos_libraries/Lib%2F1%3A%3Ax", nullptr, 204, "Deleted QoS Library", ""},
        {"DELETE", "/dds/rest1/applications/a/domain_participants/b%3A%3Ac", nullptr, 204,
         "Deleted DomainParticipant", ""},
        {"DELETE", "/dds/rest1/applications/a::b", nullptr, 204, "Deleted Application", ""},
    });
    // Empty lists compared as a whole show that the encoded names reached the entities created
    // under the decoded ones, and that nothing was stored under a second spelling.
    EXPECT_EQ(send("GET", p + "/topics").body, "<topic_list></topic_list>");
    EXPECT_EQ(send("GET", p + "/publishers").body, "<publisher_list></publisher_list>");
    EXPECT_EQ(send("GET", "/dds/rest1/qos_libraries").body.find("Lib/1"), std::string::npos);
    EXPECT_NE(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::app::p"), nullptr);
    // The name asked for has a backslash before each colon that belongs to "a::b", which keeps
    // those colons apart from the "::" between levels. It is gone along with its application.
    EXPECT_EQ(DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::a\\:\\:b::c"), nullptr);
    // The other application is left with its own (empty) participant list.
    EXPECT_EQ(send("GET", "/dds/rest1/applications/a/domain_participants").body,
              "<domain_participant_list></domain_participant_list>");

    // An empty name, wherever it sits in the body: 422 with the reason, nothing left behind.
    const std::string unnamed_app = "<application name=\"\"/>";
    // The subscriber itself has a name; it is the reader nested in it that has none. The list
    // checked after the table must be empty, so the whole subscriber is refused and not just its
    // reader.
    const std::string unnamed_reader = "<subscriber name=\"s\"><data_reader name=\"\" topic_ref=\"T\"/></subscriber>";
    check({
        {"POST", "/dds/rest1/applications", &unnamed_app, 422, "Could not create application from XML definition",
         "an empty name cannot be addressed by a resource path"},
        {"POST", p + "/subscribers", &unnamed_reader, 422, "Could not create subscriber from XML definition", ""},
    });
    EXPECT_EQ(send("GET", p + "/subscribers").body, "<subscriber_list></subscriber_list>");
}

// Proves that an application built purely from posted XML communicates with a separate DDS
// program: the type is posted first, then an application whose writer uses it, and the peer
// reports when it has matched that writer.
TEST_F(RestDdsTest, AWriterPostedInAnApplicationMatchesANativeSubscriber)
{
    // Two names are in play: "Square" is what the writer's topic_ref refers to inside the XML,
    // while registered_name carries this unique name, which the peer subscribes to. The match
    // therefore also shows that registered_name is the name used on the network.
    const std::string topic = testsupport::unique_topic_name("RestShapes");
    const std::string types = "<types><struct name=\"ShapeType\" extensibility=\"final\">"
                              "<member name=\"color\" type=\"string\" stringMaxLength=\"128\" key=\"true\"/>"
                              "<member name=\"x\" type=\"int32\"/><member name=\"y\" type=\"int32\"/>"
                              "<member name=\"shapesize\" type=\"int32\"/></struct></types>";
    const std::string application =
        "<application name=\"shapes\"><domain_participant name=\"sp\" domain_id=\"" + domain_ +
        "\"><register_type name=\"ShapeType\" type_ref=\"ShapeType\"/>"
        "<topic name=\"Square\" register_type_ref=\"ShapeType\"><registered_name>" + topic +
        "</registered_name></topic><publisher name=\"Pub\"><data_writer name=\"W\" topic_ref=\"Square\">"
        "<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability></datawriter_qos>"
        "</data_writer></publisher></domain_participant></application>";
    // Must precede the application, whose type_ref needs the type to exist. These checks are fatal
    // because the peer could only wait in vain without the writer.
    ASSERT_EQ(send("POST", "/dds/rest1/types", &types).status, 204);
    HttpReply created = send("POST", "/dds/rest1/applications", &application);
    ASSERT_EQ(created.status, 204) << created.body;
    testsupport::ChildProcess subscriber(std::string(SHAPES_PEER_PATH) + " sub " + domain_ + " " + topic + " 0 60");
    EXPECT_EQ(subscriber.line(), "matched");
    // Waits for the peer to exit and takes its exit code, so a peer that matched but then failed
    // is noticed too.
    EXPECT_EQ(subscriber.finish(), 0);
}

// A stopped service cannot be revived: start() after stop() returns without bringing a web server
// back, and TearDown then destroys a service that is already stopped.
TEST_F(RestDdsTest, StopFinalizesTheServerAndStartAfterwardsStartsNothing)
{
    service_->stop();
    // Status 0 stands for no HTTP answer at all, which is what a port without a listening server
    // gives.
    EXPECT_EQ(send("GET", "/dds/rest1").status, 0);
    service_->start();
    EXPECT_EQ(service_->service().web_server("CivetWebServerRegistrator"), nullptr);
}

} // namespace
