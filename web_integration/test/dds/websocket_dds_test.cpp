// The websocket interface over loopback with a civetweb websocket client: endpoint creation, the
// hello, JSON and XML sessions that bind readers and writers of the service, samples of a native
// Cyclone publisher pushed to the sessions, bound writes reaching a native subscriber, and the
// teardown of the reader handlers when sessions close.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "service/AccessController.hpp"
#include "service_fixture.hpp"
#include "test_support.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "websocket_api/CivetWebSocket.hpp"
#include "ws_client.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::HttpReply;
using tamsel_test::WsClient;

bool contains(const std::vector<std::string> &messages, const std::string &text)
{
    for (const std::string &m : messages) {
        if (m.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t count_of(const std::vector<std::string> &messages, const std::string &text)
{
    std::size_t n = 0;
    for (const std::string &m : messages) {
        for (std::size_t at = m.find(text); at != std::string::npos; at = m.find(text, at + 1)) {
            ++n;
        }
    }
    return n;
}

class WebSocketDdsTest : public testsupport::TempDirTest {
protected:
    void start(bool caching = false, const std::string &acl_file = "",
               const std::function<void(ServiceProperty &)> &tune = {})
    {
        const std::string rel = "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                                "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
        const std::string file =
            tmp_.write_file(
                    "ws.xml",
                    std::string("<dds>\n") + tamsel_test::sample_types_xml() +
                    "  <web_integration_service name=\"cfg\">\n"
                    "    <application name=\"app\">\n"
                    "      <domain_participant name=\"p\" domain_id=\"" +
                        domain_ + "\">\n        <register_type name=\"WebTest::Sample\" type_ref=\"WebTest::Sample\"/>\n"
                                  "        <topic name=\"" +
                        topic_ + "\" register_type_ref=\"WebTest::Sample\"/>\n"
                                 "        <publisher name=\"pub\"><data_writer name=\"w\" topic_ref=\"" +
                        topic_ + "\"><datawriter_qos>" + rel +
                        "</datawriter_qos></data_writer></publisher>\n"
                        "        <topic name=\"" + topic_ + "Echo\" register_type_ref=\"WebTest::Sample\"/>\n"
                        "        <publisher name=\"echo_pub\"><data_writer name=\"echo\" topic_ref=\"" + topic_ +
                        "Echo\"><datawriter_qos>" + rel + "</datawriter_qos></data_writer></publisher>\n"
                        "        <subscriber name=\"sub\"><data_reader name=\"r\" topic_ref=\"" +
                        topic_ + "\"><datareader_qos>" + rel +
                        "</datareader_qos></data_reader></subscriber>\n"
                        "      </domain_participant>\n"
                        "    </application>\n"
                        "  </web_integration_service>\n"
                        "</dds>\n")
                .string();
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg").enable_websockets(true).enable_resource_caching(caching);
        property.max_websocket_endpoints(8).max_websocket_message_size(8192);
        property.webserver_option("document_root", WEB_EXAMPLES_DIR);
        if (!acl_file.empty()) {
            property.acl_file(acl_file);
        }
        if (tune) {
            tune(property);
        }
        ASSERT_NO_FATAL_FAILURE(tamsel_test::start_service(std::move(property), service_, port_));
    }
    void TearDown() override { service_.reset(); }

    HttpReply create(const std::string &body, const std::string &type = "application/json")
    {
        const std::string key = key_.empty() ? "" : "OMG-DDS-API-Key: " + key_ + "\r\n";
        return tamsel_test::exchange(port_, tamsel_test::request("POST", "/dds/v1/websocket_connections",
                                                                 "Content-Type: " + type + "\r\n" + key, &body));
    }
    // A session on the endpoint after a successful hello.
    std::unique_ptr<WsClient> session(const std::string &endpoint, const std::string &type = "application/dds-web+json")
    {
        auto client = std::make_unique<WsClient>();
        EXPECT_TRUE(client->connect(port_, "/dds/websocket/" + endpoint)) << client->error();
        client->send(WsClient::hello(type));
        EXPECT_EQ(client->message(0), "HELLO OK:Handshake succeeded");
        return client;
    }
    // Sends a message that is always answered (an unsupported kind) and waits for its answer: every
    // message sent before it has been handled.
    void sync(WsClient &client, bool json = true)
    {
        const std::size_t before = count_of(client.messages(), "This kind of message is not a supported one");
        client.send(json ? R"({"kind":"empty"})" : "<empty/>");
        EXPECT_TRUE(client.wait([&](const std::vector<std::string> &m) {
            return count_of(m, "This kind of message is not a supported one") > before;
        }));
    }
    DDSDataReader *service_reader() const
    {
        return DDSDomainParticipantFactory::get_instance()
            ->lookup_participant_by_name("cfg::app::p")
            ->lookup_datareader_by_name("sub::r");
    }
    DDSDataWriter *service_writer() const
    {
        return DDSDomainParticipantFactory::get_instance()
            ->lookup_participant_by_name("cfg::app::p")
            ->lookup_datawriter_by_name("pub::w");
    }
    std::string peer(const std::string &args) const
    {
        return std::string(SAMPLES_PEER_PATH) + " " + args;
    }
    static std::string json_bind(const std::string &kind, const std::string &uri, const std::string &id)
    {
        return R"({"bind_kind":")" + kind + R"(","uri":")" + uri + R"(","bind_id":")" + id + R"("})";
    }
    static std::string json_b_req(const std::string &id, int key, const std::string &text)
    {
        return R"({"kind":"b_req","bind_id":")" + id + R"(","body":{"write_sample_seq":[{"data":{"id":)" +
               std::to_string(key) + R"(,"text":")" + text + R"(","level":"LOW","where":{"x":1,"y":2}}}]}})";
    }

    const std::string writer_ = "/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w";
    const std::string reader_ = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r";
    std::string domain_ = std::to_string(testsupport::next_domain_id());
    std::string topic_ = testsupport::unique_topic_name("WebSockets");
    std::unique_ptr<WebIntegrationServiceImpl> service_;
    int port_ = 0;
    std::string key_;
};

TEST_F(WebSocketDdsTest, EndpointsAreCreatedFromValidBodiesOnly)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char *body;
        const char *type;
        int status;
    } cases[] = {
        {R"([{"name":"ws1"},{"name":"ws2"}])", "application/json", 204},
        {R"([])", "application/json", 422},
        {R"([{"other":"ws9"}])", "application/json", 422},
        {R"([{"name":"ws3","extra":1}])", "application/dds-web+json", 204},
        {R"([{"name":"ws6"}])", "application/json; charset=utf-8", 204},
        {R"([{"name":"ws4"}])", "text/plain", 422},
        {R"(<websocket_connection_list><websocket_connection name="ws5"/></websocket_connection_list>)",
         "application/xml", 204},
        {R"([{"name":"x|/dds/rest1**"}])", "application/json", 422},
        {R"([{"name":""}])", "application/json", 422},
        {R"([{"name":"ok1"},{"name":"a*"}])", "application/json", 422},
        // Eight endpoints at most: five exist, five more are refused as a whole.
        {R"([{"name":"c1"},{"name":"c2"},{"name":"c3"},{"name":"c4"},{"name":"c5"}])", "application/json", 422},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(create(c.body, c.type).status, c.status);
    }
    // The refused names were not registered; REST still answers on its own paths.
    WsClient refused;
    EXPECT_FALSE(refused.connect(port_, "/dds/websocket/ok1"));
    EXPECT_EQ(tamsel_test::exchange(port_, tamsel_test::request("GET", "/dds/rest1")).status, 200);

    std::unique_ptr<WsClient> one = session("ws1");
    std::unique_ptr<WsClient> two = session("ws2");
    std::unique_ptr<WsClient> five = session("ws5", "application/dds-web+xml");
    // Creating an existing endpoint again keeps its handler and the sessions open on it.
    EXPECT_EQ(create(R"([{"name":"ws1"}])").status, 204);
    sync(*one);
    EXPECT_FALSE(one->closed());
    sync(*five, false);

    // A page of another site may not open a session; the service's own page may.
    WsClient foreign;
    EXPECT_FALSE(foreign.connect(port_, "/dds/websocket/ws1", "http://elsewhere.example"));
    WsClient own;
    EXPECT_TRUE(own.connect(port_, "/dds/websocket/ws1", "http://127.0.0.1"));
}

// A refused handshake is read as the bytes the client gets: a status line, header lines each with
// a name and a value, and a body of the length announced.
TEST_F(WebSocketDdsTest, EveryRefusedHandshakeIsAWholeHttpResponse)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(create(R"([{"name":"ws1"}])").status, 204);
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string version = "Sec-WebSocket-Version: 13\r\n";
    const struct {
        const char *what;
        std::string path;
        std::string headers;
        int status;
    } cases[] = {
        {"endpoint never created", "/dds/websocket/nope", key + version, 404},
        {"path of no endpoint", "/dds/rest1", key + version, 404},
        {"foreign origin", "/dds/websocket/ws1", "Origin: http://elsewhere.example\r\n" + key + version, 403},
        {"other protocol version", "/dds/websocket/ws1", key + "Sec-WebSocket-Version: 8\r\n", 400},
        {"no key", "/dds/websocket/ws1", version, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply reply = tamsel_test::exchange(
            port_, "GET " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + c.headers + "\r\n");
        ASSERT_EQ(reply.raw.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << reply.raw;
        const std::size_t head = reply.raw.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << reply.raw;
        for (std::size_t line = reply.raw.find("\r\n") + 2; line < head; line = reply.raw.find("\r\n", line) + 2) {
            const std::string header = reply.raw.substr(line, reply.raw.find("\r\n", line) - line);
            EXPECT_NE(header.find(": "), std::string::npos) << header;
        }
        ASSERT_EQ(reply.headers.count("content-length"), 1u) << reply.raw;
        EXPECT_EQ(std::stoul(reply.headers.at("content-length")), reply.body.size()) << reply.raw;
        if (c.status == 400 && c.headers.find("Version: 8") != std::string::npos) {
            ASSERT_EQ(reply.headers.count("sec-websocket-version"), 1u) << reply.raw;
            EXPECT_EQ(reply.headers.at("sec-websocket-version"), "13") << reply.raw;
        }
    }
}

TEST_F(WebSocketDdsTest, HelloChecksKeyTypesAndVersionAndStartsAfreshEachTime)
{
    const std::string keys = tmp_.file("keys.db").string();
    std::string key;
    {
        AccessController controller(keys.c_str());
        key = controller.create_api_key("ws");
    }
    key_ = key;
    ASSERT_NO_FATAL_FAILURE(start(false, keys));
    ASSERT_EQ(create(R"([{"name":"h"}])").status, 204);
    const std::string json = "application/dds-web+json";
    const struct {
        std::string hello;
        std::string answer;
        bool closes;
    } cases[] = {
        {WsClient::hello(json, key), "HELLO OK:Handshake succeeded", false},
        {WsClient::hello("APPLICATION/DDS-WEB+XML", key), "HELLO OK:Handshake succeeded", false},
        {WsClient::hello(json, "not-a-key"), "HELLO FAIL: Invalid API key", true},
        {WsClient::hello(json, key, " 1"), "HELLO FAIL:The version is not supported.", true},
        {WsClient::hello("text/plain", key), "HELLO FAIL:Unsupported content type.", true},
        {"OMG-DDS-API-Key:" + key + "\r\nContent-Type:" + json + "\r\nAccept:application/dds-web+xml\r\nVersion:1\r\n",
         "HELLO FAIL:Inconsitent Content-Type and Accept, both must be equal.", true},
        {"OMG-DDS-API-Key:" + key + "\r\nVersion:1\r\n", "HELLO FAIL: Malformed message", true},
        {"Version:1\r\nVersion:1\r\nAccept:x\r\nContent-Type:x\r\n", "HELLO FAIL:Handshake header already exists",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        WsClient client;
        ASSERT_TRUE(client.connect(port_, "/dds/websocket/h")) << client.error();
        client.send(c.hello);
        EXPECT_EQ(client.message(0), c.answer);
        if (c.closes) {
            EXPECT_TRUE(client.wait_closed());
        } else {
            EXPECT_FALSE(client.closed());
        }
    }

    // A hello that lacks a header is answered with an error and the session waits for another.
    WsClient client;
    ASSERT_TRUE(client.connect(port_, "/dds/websocket/h"));
    client.send("OMG-DDS-API-Key:" + key + "\r\nContent-Type:" + json + "\r\nAccept:" + json + "\r\nX-Other:1\r\n");
    const std::string lost = client.message(0);
    EXPECT_NE(lost.find("Lost header."), std::string::npos) << lost;
    EXPECT_EQ(lost.find(key), std::string::npos) << "the key is never echoed";
    client.send(WsClient::hello(json, key));
    EXPECT_EQ(client.message(1), "HELLO OK:Handshake succeeded");

    // Binary and ping frames are no hello: the text after them is the one answered.
    {
        WsClient other;
        ASSERT_TRUE(other.connect(port_, "/dds/websocket/h"));
        other.send_binary(WsClient::hello(json, key));
        other.send_ping("p");
        other.send("not a hello");
        EXPECT_EQ(other.message(0), "HELLO FAIL: Malformed message");
    }

    // A text above the limit ends the session.
    client.send(std::string(9000, ' '));
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(WebSocketDdsTest, JsonSessionBindsPushesWritesAndAnswersRequests)
{
    // Collects the debug lines of the session too (a log tap that wants every level).
    tamsel_test::LogCollector log;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(create(R"([{"name":"j"}])").status, 204);
    std::unique_ptr<WsClient> client = session("j");
    client->send(R"({"kind":"bind","bind":[)" + json_bind("datareader", reader_, "r1") + "," +
                 json_bind("datawriter", writer_, "w1") + "]}");
    // Unbinding is not offered: the binding stays.
    client->send(R"({"kind":"unbind","bind_id":"r1"})");
    EXPECT_TRUE(client->wait([](const auto &m) { return contains(m, "\"NOT_IMPLEMENTED\""); }));
    sync(*client);

    // Samples of a native publisher arrive as b_push messages of the bound reader.
    const testsupport::GoFile go;
    testsupport::ChildProcess publisher(peer("pub " + domain_ + " " + topic_ + " 3 2 " + go.path()));
    ASSERT_EQ(publisher.line(), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(service_reader()->get_c_datareaderI()));
    go.create();
    EXPECT_TRUE(client->wait([](const auto &m) {
        return contains(m, "\"text\":\"s1\"") && contains(m, "\"text\":\"s2\"") && contains(m, "\"text\":\"s3\"");
    }));
    EXPECT_TRUE(contains(client->messages(), R"({"b_push":{"kind":"b_push","bind_id":"r1","body":{"read_sample_seq":{)"));
    EXPECT_EQ(publisher.line(), "WRITTEN 3");

    // A bound write reaches a native subscriber, format characters unchanged.
    testsupport::ChildProcess subscriber(peer("sub " + domain_ + " " + topic_ + " 60"));
    ASSERT_EQ(subscriber.line(), "READY");
    ASSERT_TRUE(testsupport::writer_matched(service_writer()->get_c_datawriterI(), 2));
    ASSERT_EQ(subscriber.line(), "MATCHED");
    client->send(json_b_req("w1", 40, "%s%n"));
    client->send(json_b_req("w1", 41, "END"));
    std::vector<std::string> lines;
    for (std::string l = subscriber.line(); !l.empty(); l = subscriber.line()) {
        lines.push_back(l);
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("DATA id=40 text=%s%n"), std::string::npos) << lines[0];

    // Requests answer with their id; failures with request errors or errors.
    const struct {
        std::string message;
        std::string answer;
    } cases[] = {
        {R"({"kind":"request","id":"q1","uri":")" + reader_ + R"(","method":"GET"})",
         R"({"response":{"id":"q1","return_code":"OK","body":{"read_sample_seq":{)"},
        {R"({"kind":"request","id":"q2","uri":")" + writer_ +
             R"(","method":"post","body":{"write_sample_seq":[{"data":{"id":50,"text":"posted"}}]}})",
         R"({"response":{"id":"q2","return_code":"OK"}})"},
        {R"({"kind":"request","id":"q3","uri":")" + writer_ + R"(","method":"PUT"})",
         R"({"response":{"id":"q3","return_code":5,"error":"Invalid REQUEST message METHOD.","method":"operate"}})"},
        {R"({"kind":"request","uri":")" + writer_ + R"(","method":"GET"})", R"("id":"NO-ID")"},
        {R"({"kind":"request","id":"q5","uri":"/dds/rest1/data_readers/","method":"GET"})",
         R"({"response":{"id":"q5","return_code":12,"error":"Invalid URL or operation")"},
        {json_b_req("r1", 1, "x"), R"({"error":{"code":"INVALID_INPUT","message":"Error Unknown bind id.")"},
        {R"({"kind":"bind9"})", R"("message":"Error Unsupported message kind")"},
        {R"({"kind":"request","id":null})", R"("code":"MALFORMED_MESSAGE","message":"Error  Malformed message")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const std::size_t before = client->count();
        client->send(c.message);
        EXPECT_TRUE(client->wait([&](const auto &m) {
            for (std::size_t i = before; i < m.size(); ++i) {
                if (m[i].find(c.answer) != std::string::npos) {
                    return true;
                }
            }
            return false;
        })) << client->messages().back();
    }

    // A bind whose reader lives in a missing participant answers one error; the writer child
    // after it is still bound (a bad sample is refused as a sample, not as an unknown bind id).
    const std::size_t before = client->count();
    client->send(R"({"kind":"bind","bind":[)" +
                 json_bind("datareader", "/dds/rest1/applications/app/domain_participants/nope/subscribers/sub/data_readers/r", "r9") +
                 "," + json_bind("datawriter", writer_, "w2") + "]}");
    client->send(R"({"kind":"b_req","bind_id":"w2","body":{"write_sample_seq":[{"data":{"unknown":1}}]}})");
    EXPECT_TRUE(client->wait([&](const auto &m) { return contains(m, "Invalid data sample"); }));
    std::vector<std::string> after = client->messages();
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    EXPECT_EQ(count_of(after, "Could not find participant with the input name"), 1u);
    EXPECT_EQ(count_of(after, "Unknown bind id."), 0u);
    EXPECT_FALSE(client->closed());

    // The session's course at the debug level, its end included.
    client->disconnect();
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("[Tamsel|WebSocketAPI] Connection closed"); }));
    for (const char *line : {"New connection", "WebSocket handshake has ended succesfully", "New message received",
                             "Unsupported message kind", "Buffer resized"}) {
        EXPECT_TRUE(log.contains(std::string("[Tamsel|WebSocketAPI] ") + line + "\n")) << line;
    }
}

TEST_F(WebSocketDdsTest, JsonAndXmlSessionsShareAReaderUntilTheLastOneCloses)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_EQ(create(R"([{"name":"m"}])").status, 204);
    std::unique_ptr<WsClient> json = session("m");
    std::unique_ptr<WsClient> xml = session("m", "application/dds-web+xml");
    // The JSON session binds the reader twice and the writer; the XML session once, with a "%".
    json->send(R"({"kind":"bind","bind":[)" + json_bind("datareader", reader_, "r1") + "," +
               json_bind("datareader", reader_, "r2") + "," + json_bind("datawriter", writer_, "w1") + "]}");
    xml->send("<bind><datareader><uri>" + reader_ + "</uri><bind_id>x%1</bind_id></datareader></bind>");
    sync(*json);
    sync(*xml, false);
    auto waitset = websocket::civetweb::shared_waitset();
    EXPECT_EQ(waitset->handler_count(), 1u);

    // Our own writer feeds our reader; a long sample makes a push above 1000 characters.
    const std::string long_text(3000, 'L');
    json->send(json_b_req("w1", 1, "%s%n"));
    json->send(json_b_req("w1", 2, long_text));
    EXPECT_TRUE(json->wait([&](const auto &m) { return count_of(m, long_text) >= 2 && count_of(m, "%s%n") >= 2; }));
    EXPECT_TRUE(xml->wait([&](const auto &m) { return contains(m, long_text) && contains(m, "<text>%s%n</text>"); }));
    for (const std::string &m : json->messages()) {
        if (m.rfind("{\"b_push\"", 0) == 0) {
            EXPECT_NE(m.find("\"bind_id\":\"r1\""), std::string::npos) << m.substr(0, 200);
        }
    }
    EXPECT_TRUE(contains(xml->messages(), "<b_push><bind_id>x%1</bind_id><body><read_sample_seq>"));
    EXPECT_TRUE(contains(xml->messages(), long_text));

    // The JSON session goes: pushes reach only the XML session.
    json->disconnect();
    json.reset();
    std::unique_ptr<WsClient> writer = session("m");
    writer->send(R"({"kind":"bind","bind":[)" + json_bind("datawriter", writer_, "w") + "]}");
    writer->send(json_b_req("w", 3, "after-json"));
    EXPECT_TRUE(xml->wait([](const auto &m) { return contains(m, "after-json"); }));
    EXPECT_EQ(waitset->handler_count(), 1u);

    // The last session of the reader goes: its handler with it, and samples stay for REST reads.
    xml->disconnect();
    xml.reset();
    EXPECT_TRUE(testsupport::wait_until([&] { return waitset->handler_count() == 0; }, 60000));
    writer->send(json_b_req("w", 4, "kept"));
    sync(*writer);
    HttpReply read;
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
            read = tamsel_test::exchange(port_, tamsel_test::request("GET", reader_ + "?removeFromReaderCache=false"));
            return read.body.find("kept") != std::string::npos;
        },
        60000))
        << read.body;
    EXPECT_EQ(count_of(writer->messages(), "b_push"), 0u);
    waitset.reset();
}

// The JSON body of `count` samples from id `first` on, each with a text of `size` characters
// that starts with "S<id>-".
std::string sample_batch(int first, int count, std::size_t size)
{
    std::string body = R"({"samples":[)";
    for (int id = first; id < first + count; ++id) {
        std::string text = "S" + std::to_string(id) + "-";
        text.resize(size, 'x');
        body += (id == first ? "" : ",") + std::string(R"({"data":{"id":)") + std::to_string(id) +
                R"(,"text":")" + text + R"("}})";
    }
    return body + "]}";
}

// One client binds the reader and stops reading; another reads every push, the writes kept a few
// MB ahead of it. The other gets every sample meanwhile, although a write to the stalled client
// would wait five minutes for it; the stalled one is closed (1008) once what waits for it passes
// its queue.
TEST_F(WebSocketDdsTest, AClientThatStopsReadingIsClosedAndHoldsUpNoOtherSession)
{
    tamsel_test::LogCollector log;
    ASSERT_NO_FATAL_FAILURE(start(false, "", [](ServiceProperty &property) {
        // Room for the reading client's window (below); the stalled one still passes it (queue + a
        // 4 MB socket send buffer < the 18 MB pushed).
        property.max_websocket_send_queue_size(6 * 1024 * 1024).websocket_send_timeout(300);
        property.webserver_option("request_timeout_ms", "60000");
    }));
    ASSERT_EQ(create(R"([{"name":"s"}])").status, 204);
    const auto bound = [&](tamsel_test::RawWsClient &client, const std::string &id) {
        ASSERT_TRUE(client.open());
        client.send_text(WsClient::hello());
        ASSERT_TRUE(client.read_until("HELLO OK"));
        client.send_text(R"({"kind":"bind","bind":[)" + json_bind("datareader", reader_, id) + "]}");
        client.send_text(R"({"kind":"empty"})");
        ASSERT_TRUE(client.read_until("This kind of message is not a supported one"));
    };
    tamsel_test::RawWsClient reading(port_, "/dds/websocket/s");
    ASSERT_NO_FATAL_FAILURE(bound(reading, "rb"));
    tamsel_test::RawWsClient stalled(port_, "/dds/websocket/s", 4096);
    ASSERT_NO_FATAL_FAILURE(bound(stalled, "ra"));
    EXPECT_EQ(websocket::civetweb::shared_waitset()->handler_count(), 1u);

    // 9000 samples of 2 KB, from now on unread by the stalled client: more than the socket buffers
    // between the service and the client (a few MB on loopback) and its send queue can hold.
    constexpr int SAMPLES = 9000;
    std::atomic<int> received{0};
    std::atomic<int> reading_end{0};
    std::thread reader([&] {
        for (auto frame = reading.read_frame(); frame.first >= 0; frame = reading.read_frame()) {
            if (frame.first == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
                reading_end = 1;
                return;
            }
            received += static_cast<int>(count_of({frame.second}, R"("text":"S)"));
            if (frame.second.find(R"("text":"S8999-)") != std::string::npos) {
                reading_end = 2;
                return;
            }
        }
    });
    // The writes stay at most WINDOW samples (some 4 MB) ahead of what the reading client has read,
    // whatever the speed of the machine, of the client and of the service: only the stalled client
    // falls its whole queue behind.
    constexpr int WINDOW = 1800;
    for (int first = 0; first < SAMPLES; first += 30) {
        ASSERT_TRUE(testsupport::wait_until([&] { return received >= first - WINDOW || reading_end != 0; }, 60000))
            << received;
        const std::string body = sample_batch(first, 30, 2000);
        const HttpReply written = tamsel_test::exchange(
            port_, tamsel_test::request("POST", writer_, "Content-Type: application/json\r\n", &body));
        ASSERT_EQ(written.status, 204) << written.body;
    }
    EXPECT_TRUE(testsupport::wait_until([&] { return reading_end != 0; }, 45000)) << received;
    if (reading_end == 0) {
        ::shutdown(reading.fd(), SHUT_RDWR);
    }
    reader.join();
    EXPECT_EQ(reading_end, 2) << "the reading client was closed";
    EXPECT_EQ(received, SAMPLES);

    // Read at last, the stalled client gets what was in flight, then the close frame with 1008 and
    // the end of the connection.
    std::pair<int, std::string> frame;
    do {
        frame = stalled.read_frame();
    } while (frame.first == MG_WEBSOCKET_OPCODE_TEXT);
    ASSERT_EQ(frame.first, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE);
    EXPECT_EQ(frame.second, std::string("\x03\xf0", 2));
    EXPECT_EQ(stalled.read_frame().first, -1);
    EXPECT_TRUE(log.contains("Closing the websocket session with status 1008: the client does not read")) << log.text();
    EXPECT_EQ(tamsel_test::exchange(port_, tamsel_test::request("GET", "/dds/rest1")).status, 200);
}

// Entities deleted over REST while sessions have them bound: the bound writer is refused, the
// session closes cleanly, and the service goes on.
// Frames are judged by their headers: one whose declared length passes the message limit (8192
// bytes here), alone or added to the fragments of its message already read, closes the session
// with 1009 although the rest of its payload never comes; an unmasked frame closes it with 1002.
// Within the limit, fragments make one message and a ping gets its pong.
TEST_F(WebSocketDdsTest, FramesAreRefusedByTheirHeaderBeforeTheirPayloadIsRead)
{
    using Raw = tamsel_test::RawWsClient;
    tamsel_test::LogCollector log;
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_EQ(create(R"([{"name":"f"}])").status, 204);
    const auto greeted = [&](Raw &client) {
        ASSERT_TRUE(client.open());
        client.send_text(WsClient::hello());
        ASSERT_TRUE(client.read_until("HELLO OK"));
    };
    {
        Raw client(port_, "/dds/websocket/f");
        ASSERT_NO_FATAL_FAILURE(greeted(client));
        client.send_all(Raw::frame(0x89, "p?"));
        EXPECT_EQ(client.read_frame(), std::make_pair(static_cast<int>(MG_WEBSOCKET_OPCODE_PONG), std::string("p?")));
        client.send_all(Raw::frame(0x01, R"({"kind":)") + Raw::frame(0x89, "") +
                        Raw::frame(0x80, std::string(R"("empty")") + std::string(8000, ' ') + "}"));
        EXPECT_EQ(client.read_frame().first, MG_WEBSOCKET_OPCODE_PONG);
        EXPECT_TRUE(client.read_until("This kind of message is not a supported one"));
    }
    struct Case {
        const char *what;
        std::string sent;
        std::string status;
        std::string logged;
    };
    const Case cases[] = {
        {"200 MB declared, 4 KB of it sent", Raw::frame_header(0x81, 200000000) + std::string(4096, 'x'),
         "\x03\xf1", "Websocket message of 200000000 bytes exceeds the limit of 8192 bytes"},
        {"a fragment that passes the limit with the one before",
         Raw::frame(0x01, std::string(5000, 'a')) + Raw::frame_header(0x80, 5000) + "bbbb", "\x03\xf1",
         "Websocket message of 10000 bytes exceeds the limit of 8192 bytes"},
        {"an unmasked frame", std::string("\x81\x05hello", 7), "\x03\xea", "Malformed or unmasked websocket frame"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Raw client(port_, "/dds/websocket/f");
        ASSERT_NO_FATAL_FAILURE(greeted(client));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.send_all(c.sent));
        const auto closing = client.read_frame();
        EXPECT_EQ(closing, std::make_pair(static_cast<int>(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE), c.status));
        // The close frame comes at once, not after a read timeout of the server.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        client.send_all(Raw::frame(0x88, c.status));
        EXPECT_EQ(client.read_frame().first, -1);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    EXPECT_EQ(tamsel_test::exchange(port_, tamsel_test::request("GET", "/dds/rest1")).status, 200);
}

// On a TLS port the service reads and writes its sessions through the connection's TLS session:
// a client of civetweb's over TLS gets its hello answered and the push of the reader it bound,
// a ping its pong, and a message above the limit closes it with 1009.
TEST_F(WebSocketDdsTest, SessionsOnATlsPort)
{
    const std::string key = tmp_.file("key.pem").string();
    const std::string pem = tmp_.file("server.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + pem +
                           " -days 1 -subj /CN=localhost >/dev/null 2>&1 && cat " + key + " >> " + pem)
                              .c_str()),
              0);
    ASSERT_NO_FATAL_FAILURE(start(false, "", [&](ServiceProperty &property) {
        property.webserver_option("listening_ports", "127.0.0.1:0s").webserver_option("ssl_certificate", pem);
        // The client below stops reading while 16 MB are written to the service: however long that
        // takes, the session's writes wait for it, and its queue holds all of it.
        property.websocket_send_timeout(300).max_websocket_send_queue_size(64 * 1024 * 1024);
    }));
    const auto answered = [&](const std::string &method, const std::string &uri, const std::string &body) {
        const std::string url = "https://127.0.0.1:" + std::to_string(port_) + uri;
        const std::string file = tmp_.write_file("body.json", body).string();
        const std::string command = "curl -sS -k --max-time 60 -o /dev/null -w '%{http_code}' -X " + method +
                                    " -H 'Content-Type: application/json' --data-binary @" + file + " " + url;
        std::string out;
        FILE *pipe = popen(command.c_str(), "r");
        char buffer[256];
        for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return out;
    };
    ASSERT_EQ(answered("POST", "/dds/v1/websocket_connections", R"([{"name":"t"}])"), "204");

    WsClient client;
    ASSERT_TRUE(client.connect(port_, "/dds/websocket/t", nullptr, true)) << client.error();
    client.send(WsClient::hello());
    EXPECT_EQ(client.message(0), "HELLO OK:Handshake succeeded");
    client.send(R"({"kind":"bind","bind":[)" + json_bind("datareader", reader_, "rt") + "]}");
    sync(client);
    ASSERT_EQ(answered("POST", writer_, sample_batch(0, 1, 10)), "204");
    EXPECT_TRUE(client.wait([](const auto &m) { return contains(m, R"("text":"S0-)"); }));
    client.send_ping("over tls");
    EXPECT_TRUE(client.wait_control(MG_WEBSOCKET_OPCODE_PONG, "over tls"));
    // Pushes of 16 MB (4000 samples) to a client that stops reading after the first of them: more
    // than the socket buffers between them hold, so the service's TLS writes wait for the socket
    // part way, while the session goes on reading: a ping sent meanwhile is answered after the
    // pushes, and once the client reads again every sample arrives.
    client.pause(true);
    for (int first = 1; first < 4001; first += 1000) {
        ASSERT_EQ(answered("POST", writer_, sample_batch(first, 1000, 4000)), "204");
    }
    client.send_ping("meanwhile");
    client.pause(false);
    EXPECT_TRUE(client.wait([](const auto &m) { return count_of(m, R"("text":"S)") >= 4001; }))
        << count_of(client.messages(), R"("text":"S)");
    EXPECT_TRUE(client.wait_control(MG_WEBSOCKET_OPCODE_PONG, "meanwhile"));
    client.send(std::string(8193, ' '));
    EXPECT_TRUE(client.wait_control(MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "\x03\xf1"));
    EXPECT_TRUE(client.wait_closed());
}

TEST_F(WebSocketDdsTest, DeletingBoundEntitiesOverRestLeavesTheServiceWorking)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(create(R"([{"name":"d"}])").status, 204);
    std::unique_ptr<WsClient> client = session("d");
    client->send(R"({"kind":"bind","bind":[)" + json_bind("datareader", reader_, "r1") + "," +
                 json_bind("datawriter", writer_, "w1") + "]}");
    sync(*client);
    const HttpReply deleted =
        tamsel_test::exchange(port_, tamsel_test::request("DELETE", "/dds/rest1/applications/app"));
    EXPECT_EQ(deleted.status / 100, 2) << deleted.raw;
    client->send(json_b_req("w1", 1, "gone"));
    EXPECT_TRUE(client->wait([](const auto &m) { return contains(m, "Could not find participant with the input name"); }));
    client->disconnect();
    EXPECT_TRUE(testsupport::wait_until([] { return websocket::civetweb::shared_waitset()->handler_count() == 0; }, 60000));
    EXPECT_EQ(tamsel_test::exchange(port_, tamsel_test::request("GET", "/dds/rest1")).status, 200);
}

// A page of the document root in a headless browser greets, binds a reader and a writer, and
// writes every pushed sample back; a native subscriber receives the echoes.
TEST_F(WebSocketDdsTest, BrowserPageEchoesPushedSamplesThroughItsWriter)
{
    ASSERT_TRUE(std::ifstream(CHROMIUM_PATH).good()) << "no browser at " << CHROMIUM_PATH;
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string echo_writer =
        "/dds/rest1/applications/app/domain_participants/p/publishers/echo_pub/data_writers/echo";
    testsupport::ChildProcess subscriber(peer("sub " + domain_ + " " + topic_ + "Echo 120"));
    ASSERT_EQ(subscriber.line(), "READY");
    ASSERT_EQ(subscriber.line(), "MATCHED");
    ASSERT_TRUE(testsupport::writer_matched(DDSDomainParticipantFactory::get_instance()
                                                ->lookup_participant_by_name("cfg::app::p")
                                                ->lookup_datawriter_by_name("echo_pub::echo")
                                                ->get_c_datawriterI()));

    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/websocket.html?endpoint=browser&reader=" +
                            reader_ + "&writer=" + echo_writer + "&echo=1";
    testsupport::ServiceProcess browser({CHROMIUM_PATH, "--headless", "--no-sandbox", "--disable-gpu",
                                         "--no-first-run", "--user-data-dir=" + tmp_.file("profile").string(), url},
                                        tmp_.file("browser.log").string());
    ASSERT_TRUE(browser.started());
    // The page has bound the reader once its handler exists.
    ASSERT_TRUE(testsupport::wait_until(
        [] {
            auto waitset = websocket::civetweb::shared_waitset();
            return waitset->handler_count() > 0;
        },
        60000))
        << browser.output();
    const testsupport::GoFile go;
    testsupport::ChildProcess publisher(peer("pub " + domain_ + " " + topic_ + " 3 2 " + go.path()));
    ASSERT_EQ(publisher.line(), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(service_reader()->get_c_datareaderI()));
    go.create();
    std::vector<std::string> lines;
    for (std::string l = subscriber.line(); !l.empty(); l = subscriber.line()) {
        lines.push_back(l);
        if (lines.size() == 3) {
            break;
        }
    }
    browser.stop();
    // The subscriber stops at a sample "END", written here over REST.
    const std::string end = R"({"data":{"id":99,"text":"END"}})";
    EXPECT_EQ(tamsel_test::exchange(port_, tamsel_test::request("POST", echo_writer,
                                                                "Content-Type: application/json\r\n", &end))
                  .status,
              204);
    ASSERT_EQ(lines.size(), 3u) << browser.output();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(contains(lines, "DATA id=" + std::to_string(i) + " text=s" + std::to_string(i) + " big=1000000000" +
                                        std::to_string(i) + " flag=1 level=2 x=" + std::to_string(i)));
    }
}

} // namespace
