// Samples over REST against a native Cyclone program in another process: writes (XML and JSON,
// source timestamps, dispose) reach its reader; its samples come back from our readers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/Service.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::tamsel;
using tamsel_test::HttpReply;

std::string reason(const HttpReply &reply)
{
    const std::size_t end = reply.raw.find("\r\n");
    return reply.raw.size() > 13 ? reply.raw.substr(13, end - 13) : "";
}

class SamplesDdsTest : public testsupport::TempDirTest {
protected:
    void start(bool caching, bool builtin = false)
    {
        const std::string file =
            tmp_.write_file(
                    "samples.xml",
                    "<dds>\n"
                    "  <types><module name=\"WebTest\">\n"
                    "    <enum name=\"Level\" extensibility=\"final\"><enumerator name=\"LOW\"/><enumerator name=\"MEDIUM\"/>"
                    "<enumerator name=\"HIGH\"/></enum>\n"
                    "    <struct name=\"Point\" extensibility=\"final\"><member name=\"x\" type=\"int32\"/>"
                    "<member name=\"y\" type=\"int32\"/></struct>\n"
                    "    <struct name=\"Sample\" extensibility=\"final\">\n"
                    "      <member name=\"id\" type=\"int32\" key=\"true\"/>\n"
                    "      <member name=\"text\" type=\"string\"/>\n"
                    "      <member name=\"big\" type=\"int64\"/>\n"
                    "      <member name=\"flag\" type=\"boolean\"/>\n"
                    "      <member name=\"level\" type=\"nonBasic\" nonBasicTypeName=\"Level\"/>\n"
                    "      <member name=\"where\" type=\"nonBasic\" nonBasicTypeName=\"Point\"/>\n"
                    "      <member name=\"values\" type=\"int32\" sequenceMaxLength=\"-1\"/>\n"
                    "    </struct>\n"
                    "  </module></types>\n"
                    "  <web_integration_service name=\"cfg\">\n"
                    "    <application name=\"app\">\n"
                    "      <domain_participant name=\"p\" domain_id=\"" +
                        domain_ +
                        "\">\n"
                        "        <register_type name=\"WebTest::Sample\" type_ref=\"WebTest::Sample\"/>\n"
                        "        <topic name=\"" +
                        topic_ +
                        "\" register_type_ref=\"WebTest::Sample\"/>\n"
                        "        <publisher name=\"pub\"><data_writer name=\"w\" topic_ref=\"" +
                        topic_ +
                        "\"><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos>"
                        "</data_writer></publisher>\n"
                        "        <subscriber name=\"sub\"><data_reader name=\"r\" topic_ref=\"" +
                        topic_ +
                        "\"><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datareader_qos>"
                        "</data_reader></subscriber>\n"
                        "      </domain_participant>\n"
                        "    </application>\n"
                        "  </web_integration_service>\n"
                        "</dds>\n")
                .string();
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg").webserver_option("listening_ports", "127.0.0.1:0");
        // One request thread: successive requests meet that thread's cached samples.
        property.webserver_option("num_threads", "1");
        property.enable_resource_caching(caching).enable_builtin_topics(builtin);
        testing::internal::CaptureStdout();
        service_ = std::make_unique<WebIntegrationServiceImpl>(std::move(property));
        testing::internal::GetCapturedStdout();
        service_->start();
        auto *registrator = dynamic_cast<rest::civetweb::CivetWebServerRegistrator *>(
            service_->service().web_server("CivetWebServerRegistrator"));
        ASSERT_NE(registrator, nullptr);
        port_ = registrator->server()->listening_ports().at(0);
    }
    void TearDown() override { service_.reset(); }

    HttpReply send(const std::string &method, const std::string &path, const std::string *body = nullptr,
                   const std::string &headers = "")
    {
        return tamsel_test::exchange(port_, tamsel_test::request(method, path, headers, body));
    }
    HttpReply post(const std::string &path, const std::string &body, const std::string &content_type)
    {
        return send("POST", path, &body, content_type.empty() ? "" : "Content-Type: " + content_type + "\r\n");
    }

    // The native peer's lines up to (and with) the one holding `last`.
    static std::vector<std::string> lines_until(testsupport::ChildProcess &peer, const std::string &last)
    {
        std::vector<std::string> lines;
        for (std::string l = peer.line(); !l.empty(); l = peer.line()) {
            lines.push_back(l);
            if (l.find(last) != std::string::npos) {
                break;
            }
        }
        return lines;
    }
    std::string peer(const std::string &args) const
    {
        return std::string(SAMPLES_PEER_PATH) + " " + args;
    }

    const std::string writer_ = "/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w";
    const std::string reader_ = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r";
    std::string domain_ = std::to_string(testsupport::next_domain_id());
    std::string topic_ = testsupport::unique_topic_name("WebSamples");
    std::unique_ptr<WebIntegrationServiceImpl> service_;
    int port_ = 0;
};

struct Exchange {
    std::string body;
    std::string content_type;
    int status;
    const char *reason;
    std::string path_suffix = "";
};

TEST_F(SamplesDdsTest, WritesReachTheNativeSubscriber)
{
    start(true);
    testsupport::ChildProcess subscriber(peer("sub " + domain_ + " " + topic_ + " 60"));
    ASSERT_EQ(subscriber.line(), "READY");
    ASSERT_EQ(subscriber.line(), "MATCHED");

    const std::string stamped =
        "<data><id>1</id><text>x&lt;1</text><big>12345678901</big><flag>true</flag><level>MEDIUM</level>"
        "<where><x>3</x><y>4</y></where><values><item>7</item><item>8</item></values></data>"
        "<write_sample_info><source_timestamp><sec>10</sec><nanosec>5</nanosec></source_timestamp>"
        "</write_sample_info>";
    const std::string three = "<write_sample_seq><sample><data><id>2</id><text>seq1</text></data></sample>"
                              "<sample><data><id>2</id><text>seq2</text></data></sample>"
                              "<sample><data><id>2</id><text>seq3</text></data><write_sample_info>"
                              "<source_timestamp><sec>x</sec><nanosec>1</nanosec></source_timestamp>"
                              "</write_sample_info></sample></write_sample_seq>";
    const std::string json = R"({"samples": [
        {"data": {"id": 3, "text": "j1", "big": 5}, "write_sample_info": {"source_timestamp": {"sec": 20, "nanosec": 7}}},
        {"data": {"id": 3, "text": "j2"}}]})";
    const std::vector<Exchange> exchanges = {
        {stamped, "", 204, "Sample written"},
        {"<write_sample_seq></write_sample_seq>", "application/dds-web+xml", 204, "Sample written"},
        {"<data><id>9</id></data>", "text/plain", 422, "Invalid Content-Type format"},
        {"<data><id>4</id><text>upper</text></data>", "TEXT/XML", 204, "Sample written"},
        {three, "application/xml", 422, "Invalid source timestamp"},
        {json, "application/json", 204, "Sample written"},
        {R"({"s": [{"data": {"id": 5}}, {"nodata": 1}]})", "application/json", 400, " Malformed message"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 2147483648, "nanosec": 0}}]})",
         "application/json", 422, "Invalid source timestamp"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 1, "nanosec": -1}}]})", "application/json", 422,
         "Invalid source timestamp"},
        {R"({"s": [{"data": {"id": 6}, "source_timestamp": {"sec": 1.5, "nanosec": 0}}]})", "application/json", 422,
         "Invalid source timestamp"},
        {R"({"data": {"id": 6, "level": 70000}})", "application/json", 422, "Invalid data sample"},
        {"<data><id>1</id></data>", "", 422, "Invalid instance method, only 'dispose' and 'unregister' are supported.",
         "/instances/Dispose"},
        {"<data><id>1</id></data>", "", 204, "Instance disposed successfully", "/instances/dispose"},
        {R"({"id": 4})", "application/json", 204, "Instance unregistered successfully", "/instances/unregister"},
    };
    for (const Exchange &e : exchanges) {
        SCOPED_TRACE(e.body);
        const HttpReply reply = post(writer_ + e.path_suffix, e.body, e.content_type);
        EXPECT_EQ(reply.status, e.status) << reply.body;
        EXPECT_EQ(reason(reply), e.reason) << reply.body;
    }

    std::vector<std::string> lines = lines_until(subscriber, "DISPOSED id=4");
    const HttpReply end = post(writer_, R"({"data": {"id": 99, "text": "END"}})", "application/json");
    EXPECT_EQ(end.status, 204) << end.body;
    for (const std::string &l : lines_until(subscriber, "text=END")) {
        lines.push_back(l);
    }
    // Samples in the order written; instance states as they come (a take returns instance by
    // instance, and a disposal can show on the instance's last sample).
    const std::vector<std::string> expected = {
        "DATA id=1 text=x<1 big=12345678901 flag=1 level=1 x=3 y=4 values=7,8, sec=10 nanosec=5",
        "DATA id=4 text=upper big=0 flag=0 level=0 x=0 y=0 values=",
        "DATA id=2 text=seq1 big=0",
        "DATA id=2 text=seq2 big=0",
        "DATA id=3 text=j1 big=5 flag=0 level=0 x=0 y=0 values= sec=20 nanosec=7",
        // The thread's cached sample starts from the defaults again: "big" of the first is gone.
        "DATA id=3 text=j2 big=0",
        "DATA id=5 text= ",  // written before the malformed element that ends its sequence
        "DATA id=99 text=END",
    };
    std::vector<std::string> data;
    std::string states;
    for (const std::string &l : lines) {
        if (l.rfind("DATA", 0) == 0) {
            data.push_back(l);
        } else {
            states += l + "\n";
        }
    }
    ASSERT_EQ(data.size(), expected.size()) << testing::PrintToString(lines);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(data[i].rfind(expected[i], 0), 0u) << data[i];
    }
    EXPECT_NE(states.find("DISPOSED id=1\n"), std::string::npos) << states;
    // Unregistered by a writer that disposes what it unregisters (the default).
    EXPECT_NE(states.find("DISPOSED id=4\n"), std::string::npos) << states;
    EXPECT_EQ(subscriber.finish(), 0);
}

} // namespace
