// Entity names as real DDS systems use them, against a native Cyclone program built with idlc: a
// type declared in an IDL module ("WebTest::Sample") and a topic name holding '/' (the "rt/"
// prefix of ROS 2 topics) created over REST, samples flowing both ways, then each entity reached
// by the path that encodes its name.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp/dds.hpp"
#include "ws_client.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::HttpReply;
using tamsel_test::WsClient;

std::string reason(const HttpReply &reply)
{
    const std::size_t end = reply.raw.find("\r\n");
    return reply.raw.size() > 13 ? reply.raw.substr(13, end - 13) : "";
}

bool contains(const std::vector<std::string> &messages, const std::string &text)
{
    for (const std::string &m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class NamesDdsTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // Only the types and an empty participant, of an application whose name holds "::" too:
        // everything else is created over REST.
        const std::string file = tmp_.write_file("names.xml", std::string("<dds>\n") +
                                                                  tamsel_test::sample_types_xml() +
                                                                  "  <web_integration_service name=\"cfg\">\n"
                                                                  "    <application name=\"ros::app\">\n"
                                                                  "      <domain_participant name=\"p\" domain_id=\"" +
                                                                  domain_ +
                                                                  "\"/>\n"
                                                                  "    </application>\n"
                                                                  "  </web_integration_service>\n"
                                                                  "</dds>\n")
                                     .string();
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg").enable_websockets(true);
        ASSERT_NO_FATAL_FAILURE(tamsel_test::start_service(std::move(property), service_, port_));
    }
    void TearDown() override { service_.reset(); }

    HttpReply send(const std::string &method, const std::string &path, const std::string *body = nullptr,
                   const std::string &headers = "")
    {
        return tamsel_test::exchange(port_, tamsel_test::request(method, path, headers, body));
    }
    HttpReply post(const std::string &path, const std::string &body, const std::string &content_type = "")
    {
        return send("POST", path, &body, content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n");
    }
    void expect(const HttpReply &reply, int status, const std::string &why)
    {
        EXPECT_EQ(reply.status, status) << reply.raw;
        EXPECT_EQ(reason(reply), why) << reply.raw;
    }
    std::string peer(const std::string &args) const { return std::string(SAMPLES_PEER_PATH) + " " + args; }
    DDSDomainParticipant *participant() const
    {
        return DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name("cfg::ros\\:\\:app::p");
    }

    const std::string p_ = "/dds/rest1/applications/ros%3A%3Aapp/domain_participants/p";
    std::string domain_ = std::to_string(testsupport::next_domain_id());
    // A ROS 2 style topic name: "rt/" and the test's own name.
    std::string topic_ = "rt/" + testsupport::unique_topic_name("chatter");
    std::unique_ptr<WebIntegrationServiceImpl> service_;
    int port_ = 0;
};

TEST_F(NamesDdsTest, AModuleTypeAndASlashTopicCarrySamplesBothWaysAndAreReachedByTheirPaths)
{
    const std::string reliable = "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                                 "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
    expect(post(p_ + "/registered_types", R"(<register_type name="WebTest::Sample" type_ref="WebTest::Sample"/>)"),
           204, "Registered Type");
    expect(post(p_ + "/topics", "<topic name=\"" + topic_ + "\" register_type_ref=\"WebTest::Sample\"/>"), 204,
           "Created Topic");
    // The publisher's and the reader's names hold the separators too: "::" and '/'.
    expect(post(p_ + "/publishers", "<publisher name=\"pub::1\"><data_writer name=\"w/1\" topic_ref=\"" + topic_ +
                                        "\"><datawriter_qos>" + reliable + "</datawriter_qos></data_writer></publisher>"),
           204, "Created Publisher");
    expect(post(p_ + "/subscribers", "<subscriber name=\"sub/1\"><data_reader name=\"r::1\" topic_ref=\"" + topic_ +
                                         "\"><datareader_qos>" + reliable + "</datareader_qos></data_reader></subscriber>"),
           204, "Created Subscriber");
    // The lists name them as they are.
    EXPECT_NE(send("GET", p_ + "/registered_types").body.find(R"(<register_type name="WebTest::Sample"/>)"),
              std::string::npos);
    EXPECT_NE(send("GET", p_ + "/topics").body.find("<topic name=\"" + topic_ + "\"/>"), std::string::npos);

    // Each name is one segment of its path: '/' percent-encoded, "::" as it is or encoded.
    const std::string slash_topic = "rt%2F" + topic_.substr(3);
    const std::string writer = p_ + "/publishers/pub::1/data_writers/w%2F1";
    const std::string reader = p_ + "/subscribers/sub%2F1/data_readers/r%3A%3A1";
    expect(send("PUT", p_ + "/topics/" + slash_topic), 204, "Enabled Topic");
    expect(send("PUT", p_ + "/publishers/pub%3A%3A1"), 204, "Enabled Publisher");

    // REST writes (a JSON and an XML body) reach the native subscriber of the type.
    testsupport::ChildProcess subscriber(peer("sub " + domain_ + " " + topic_ + " 60"));
    ASSERT_EQ(subscriber.line(), "READY");
    ASSERT_EQ(subscriber.line(), "MATCHED");
    DDSDataWriter *service_writer = participant()->lookup_datawriter_by_name("pub\\:\\:1::w/1");
    ASSERT_NE(service_writer, nullptr);
    ASSERT_TRUE(testsupport::writer_matched(service_writer->get_c_datawriterI()));
    // A volatile reader takes the writer's samples only from its first heartbeat on: a warm-up
    // sample is sent again until one arrives.
    std::atomic<bool> warm{false};
    std::thread warm_up([&] {
        while (!warm) {
            post(writer, R"({"data": {"id": 100, "text": "WARM"}})", "application/json");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (std::string l = subscriber.line(); !l.empty() && l.find("text=WARM") == std::string::npos;
         l = subscriber.line()) {
    }
    warm = true;
    warm_up.join();
    expect(post(writer, R"({"data": {"id": 1, "text": "json", "where": {"x": 3, "y": 4}}})", "application/json"),
           204, "Sample written");
    expect(post(writer, "<data><id>2</id><text>END</text></data>", "application/dds-web+xml"), 204,
           "Sample written");
    std::vector<std::string> lines;
    for (std::string l = subscriber.line(); !l.empty(); l = subscriber.line()) {
        if (l.find("WARM") == std::string::npos) {
            lines.push_back(l);
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("DATA id=1 text=json big=0 flag=0 level=0 x=3 y=4", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("DATA id=2 text=END", 0), 0u) << lines[1];

    // The native publisher's samples are pushed to a websocket session bound to the reader by its
    // path, and read over REST from the same path.
    ASSERT_EQ(post("/dds/v1/websocket_connections", R"([{"name":"names"}])", "application/json").status, 204);
    WsClient client;
    ASSERT_TRUE(client.connect(port_, "/dds/websocket/names")) << client.error();
    client.send(WsClient::hello("application/dds-web+json"));
    EXPECT_EQ(client.message(0), "HELLO OK:Handshake succeeded");
    client.send(R"({"kind":"bind","bind":[{"bind_kind":"datareader","uri":")" + reader +
                R"(","bind_id":"r1"}]})");
    DDSDataReader *service_reader = participant()->lookup_datareader_by_name("sub/1::r\\:\\:1");
    ASSERT_NE(service_reader, nullptr);
    const testsupport::GoFile go;
    testsupport::ChildProcess publisher(peer("pub " + domain_ + " " + topic_ + " 3 2 " + go.path()));
    ASSERT_EQ(publisher.line(), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(service_reader->get_c_datareaderI()));
    // The bind is answered by nothing: an unsupported kind after it is, once the bind was handled.
    client.send(R"({"kind":"empty"})");
    EXPECT_TRUE(client.wait([](const auto &m) { return contains(m, "This kind of message is not a supported one"); }));
    go.create();
    EXPECT_TRUE(client.wait([](const auto &m) {
        return contains(m, "\"text\":\"s1\"") && contains(m, "\"text\":\"s2\"") && contains(m, "\"text\":\"s3\"");
    }));
    EXPECT_TRUE(contains(client.messages(), R"({"b_push":{"kind":"b_push","bind_id":"r1","body":{"read_sample_seq":{)"));
    EXPECT_EQ(publisher.line(), "WRITTEN 3");
    const HttpReply read = send("GET", reader);
    expect(read, 200, "Samples read");
    EXPECT_NE(read.body.find("<read_sample_seq>"), std::string::npos) << read.body;
    client.disconnect();

    // Deleted by the same paths, the groups first, the type last.
    expect(send("DELETE", p_ + "/publishers/pub%3A%3A1"), 204, "Deleted Publisher");
    expect(send("DELETE", p_ + "/subscribers/sub%2F1"), 204, "Deleted Subscriber");
    expect(send("DELETE", p_ + "/topics/" + slash_topic), 204, "Deleted Topic");
    expect(send("DELETE", p_ + "/registered_types/WebTest::Sample"), 204, "Unregistered Type");
    expect(send("DELETE", p_ + "/registered_types/WebTest::Sample"), 422, "Could not get registered type");
    EXPECT_EQ(send("GET", p_ + "/topics").body, "<topic_list></topic_list>");
    EXPECT_EQ(send("GET", p_ + "/registered_types").body, "<register_type_list></register_type_list>");
    EXPECT_EQ(participant()->lookup_topicdescription(topic_.c_str()), nullptr);
}

} // namespace
