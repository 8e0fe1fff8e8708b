// The HTTP and websocket layer under the control server: the answer's wire form, status texts,
// Base64, the option list, dispatch failures, request limits, CORS and binding, and the websocket
// adapter with a test handler, all over real loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_test_support.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::rodidave;
using namespace qel::rodidave::http;
using server::Connection;
using server::Server;
using server::ServerProperty;

TEST(HttpLayer, WireFormOfAnAnswer)
{
    Response ok;
    ok.code = 200;
    ok.reason = "OK";
    ok.content_type = "application/json";
    ok.body = "[]";
    ok.headers["X-Never"] = "written";
    EXPECT_EQ(server::format_http_response(ok, "", "D"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\nContent-Length: 2\r\n"
              "Date: D\r\n\r\n[]");
    EXPECT_EQ(server::format_http_response(ok, "https://ops.example", "D"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\nContent-Length: 2\r\n"
              "Access-Control-Allow-Origin: https://ops.example\r\nDate: D\r\n\r\n[]");
    Response teapot;
    teapot.code = 418;
    teapot.reason = status_code_to_string(418);
    EXPECT_EQ(server::format_http_response(teapot, "", "D").substr(0, 15), "HTTP/1.1 418 \r\n");
    // A reason or origin cannot add header lines.
    ok.reason = "OK\r\nX-Forged: 1";
    EXPECT_EQ(server::format_http_response(ok, "", "D").find("\r\nX-Forged"), std::string::npos);

    const std::string date = HttpSettings::get_current_date();
    EXPECT_EQ(date.size(), 29U) << date;
    EXPECT_EQ(date.substr(25), " GMT");
}

TEST(HttpLayer, StatusTextsAndBase64)
{
    const std::vector<std::pair<int, std::string>> statuses = {
        {200, "OK"}, {204, "No Content"}, {405, "Not Allowed"}, {413, "Payload Too Large"},
        {418, ""},   {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    for (const auto &[code, text] : statuses) {
        EXPECT_EQ(status_code_to_string(code), text) << code;
    }
    const std::vector<std::pair<std::string, std::string>> base64 = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
    for (const auto &[in, out] : base64) {
        EXPECT_EQ(base64_encode(in), out) << out;
    }
    EXPECT_STREQ(client::method_to_string(client::Method::PATCH), "PATCH");
    EXPECT_THROW(client::method_to_string(static_cast<client::Method>(9)), std::invalid_argument);
}

TEST(HttpLayer, OptionListReplacesInPlaceOrAppends)
{
    ServerProperty p;
    p.set_webserver_option("listening_ports", "1").set_webserver_option("num_threads", "2");
    p.set_webserver_option("listening_ports", "3");
    EXPECT_EQ(p.options, (std::vector<std::string>{"listening_ports", "3", "num_threads", "2"}));
}

// A connection that keeps what is written to it.
class MemoryConnection : public Connection {
public:
    server::Request &request() override { throw std::logic_error("no request"); }
    std::string read_content(std::size_t) override { return ""; }
    void send_http_response(const Response &r) override { sent = r; }
    Response sent;
};

TEST(HttpLayer, ErrorAnswerIsCompactJsonWithTheReasonAsCode)
{
    MemoryConnection c;
    c.send_error_exception_response(HttpException(404, "find", "No applications found"));
    EXPECT_EQ(c.sent.code, 404);
    EXPECT_EQ(c.sent.reason, "Not Found");
    EXPECT_EQ(c.sent.content_type, "application/json");
    EXPECT_EQ(c.sent.body, R"({"code":"Not Found","message":"find:No applications found"})");
    // Quotes are escaped and bytes that are not UTF-8 replaced.
    c.send_error_exception_response(HttpException(400, "parse", "bad \"\xff\" byte"));
    EXPECT_EQ(c.sent.body, "{\"code\":\"Bad Request\",\"message\":\"parse:bad \\\"\xEF\xBF\xBD\\\" byte\"}");
}

// A handler whose operations do what the test asks, counting and blocking on demand.
class ProbeHandler : public server::RequestHandler {
public:
    void handle_post(Server &, Connection &c, const ServerProperty &) override
    {
        const std::string body = c.read_content(512);
        c.send_http_ok("{\"length\":" + std::to_string(body.size()) + "}");
    }
    void handle_put(Server &, Connection &, const ServerProperty &) override { throw std::runtime_error("/src/x.cpp:12 broke"); }
    void handle_get(Server &, Connection &c, const ServerProperty &) override
    {
        std::string value = "untouched";
        const bool found = c.request().uri_param(value, "q");
        c.send_http_ok(std::string(found ? "found:" : "none:") + value);
    }
    void handle_delete(Server &, Connection &c, const ServerProperty &) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
        c.send_http_ok_no_content();
    }
    void handle_head(Server &, Connection &c, const ServerProperty &) override { c.send_http_status(405); }
    void handle_options(Server &, Connection &c, const ServerProperty &) override
    {
        options_called = true;
        c.send_http_status(501);
    }
    void handle_patch(Server &, Connection &c, const ServerProperty &) override { c.send_http_status(405); }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> options_called{false};
};

class HttpServerTest : public ::testing::Test {
protected:
    void start(const std::string &ports = "127.0.0.1:0")
    {
        property.options = {"listening_ports", ports};
        server = std::make_unique<Server>(property);
        auto handler = std::make_unique<ProbeHandler>();
        probe = handler.get();
        server->add_handler("/probe*", std::move(handler));
        port = server->listening_ports().at(0);
    }
    ServerProperty property;
    std::unique_ptr<Server> server;
    ProbeHandler *probe = nullptr;
    int port = 0;
};

TEST_F(HttpServerTest, LimitsFailuresAndQueries)
{
    start();
    // A handler that throws: a generic 500 without the exception's text, and the next request is served.
    const auto failed = httptest::request(port, "PUT", "/probe", "{}");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "{\"code\":\"Internal Server Error\",\"message\":\"dispatch:The request could not be processed.\"}");
    EXPECT_EQ(httptest::request(port, "GET", "/probe?q=a%20b&q=c").body, "found:a b");
    EXPECT_EQ(httptest::request(port, "GET", "/probe").body, "none:untouched");

    // Body limits: above 1 MiB is refused before it is read; shorter than declared is 400.
    httptest::Socket big_request("127.0.0.1", port);
    big_request.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(MAX_REQUEST_BODY_SIZE + 1) + "\r\n\r\n");
    // Read the answer and hang up, as a client does that is refused (the body was never sent).
    const auto big = httptest::parse_reply(big_request.read_answer());
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.head.substr(0, 31), "HTTP/1.1 413 Payload Too Large\r");
    EXPECT_EQ(httptest::request(port, "POST", "/probe", std::string(MAX_REQUEST_BODY_SIZE, 'x')).body,
              "{\"length\":1048576}");
    {
        httptest::Socket s("127.0.0.1", port);
        s.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10\r\n\r\nabcde");
        s.shutdown_write();
        EXPECT_EQ(httptest::parse_reply(s.read_to_end()).status, 400);
    }
    // OPTIONS stays with civetweb: the handler is not called.
    httptest::request(port, "OPTIONS", "/probe");
    EXPECT_FALSE(probe->options_called);
}

TEST_F(HttpServerTest, CorsHeaderFollowsTheConfiguration)
{
    for (const std::string origin : {"", "https://ops.example"}) {
        property.access_control_allow_origin = origin;
        start();
        const auto r = httptest::request(port, "GET", "/probe", "", "", "Origin: https://evil.example\r\n");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin.empty() ? "<none>" : origin);
        EXPECT_EQ(r.head.find("*"), std::string::npos) << r.head;
        server.reset();
    }
}

TEST_F(HttpServerTest, PortsWithoutAddressBindLoopbackOnly)
{
    const int free_port = testsupport::free_tcp_port();
    start(qel::monitoring::collector::config::ports_with_bind_address(std::to_string(free_port)));
    EXPECT_EQ(port, free_port);
    EXPECT_GE(httptest::Socket("127.0.0.1", port).fd(), 0);
    EXPECT_LT(httptest::Socket("127.0.0.2", port).fd(), 0);
    server.reset();
    start("127.0.0.2:0");
    EXPECT_GE(httptest::Socket("127.0.0.2", port).fd(), 0);
    EXPECT_LT(httptest::Socket("127.0.0.1", port).fd(), 0);
}

TEST_F(HttpServerTest, CanCloseOnlyWhenNoCallIsInProgress)
{
    start();
    EXPECT_TRUE(server->can_close());
    std::thread client([&] { EXPECT_EQ(httptest::request(port, "DELETE", "/probe").status, 204); });
    {
        std::unique_lock<std::mutex> lock(probe->mutex);
        ASSERT_TRUE(probe->changed.wait_for(lock, std::chrono::seconds(60), [&] { return probe->entered; }));
    }
    EXPECT_FALSE(server->can_close());
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->released = true;
        probe->changed.notify_all();
    }
    client.join();
    EXPECT_TRUE(testsupport::wait_until([&] { return server->can_close(); }, 60000));
}

// ---- Websocket ----

class RecordingHandler : public websocket::WebSocketHandler {
public:
    void handle_connection(websocket::WebSocketConnection &) override { ++connections; }
    bool handle_ready_state(websocket::WebSocketConnection &) override { return true; }
    void handle_data(websocket::WebSocketConnection &, const GenericStringBuffer<1000> &buffer) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.emplace_back(buffer.c_str());
        capacities.push_back(buffer.capacity);
        const std::string text = buffer.c_str();
        if (text == "http") throw HttpException(400, "handle_data", "bad <request>");
        if (text == "other") throw std::runtime_error("surprise");
    }
    void handle_close(websocket::WebSocketConnection &) override { ++closes; }

    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> capacities;
    std::atomic<int> connections{0};
    std::atomic<int> closes{0};
};

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        property.options = {"listening_ports", "127.0.0.1:0"};
        server = std::make_unique<Server>(property);
        server->add_websocket_handler("/ws", adapter);
        port = server->listening_ports().at(0);
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.texts;
    }
    RecordingHandler handler;
    websocket::civetweb::CivetWebSocketHandlerImpl adapter{handler};
    ServerProperty property;
    std::unique_ptr<Server> server;
    int port = 0;
};

// A websocket connection that keeps the texts sent on it.
class MemoryWebSocket : public websocket::WebSocketConnection {
public:
    bool operator==(websocket::WebSocketConnection *other) override { return other == this; }
    void send(const GenericStringBuffer<1000> &buffer) override { sent.emplace_back(buffer.c_str()); }
    void send_pong(const GenericStringBuffer<1000> &) override {}
    void close() override {}
    std::vector<std::string> sent;
};

TEST(WebSocketErrors, DocumentsInBothFormsAndAnyLength)
{
    MemoryWebSocket ws;
    ws.send_request_error(websocket::RequestException(404, "subscribe", "no <such> thing", "subscribe"));
    ASSERT_EQ(ws.sent.size(), 1U);
    EXPECT_NE(ws.sent[0].find("<response>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<return_code>404</return_code>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<error>subscribe:no &lt;such&gt; thing</error>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<method>subscribe</method>"), std::string::npos) << ws.sent[0];

    // JSON form, and a document longer than the inline buffer (the exception's message holds up to
    // 1023 characters): written whole after one growth, quotes escaped.
    ws.content_type = 1;
    ws.send_error(HttpException(500, "f", "\"" + std::string(3000, 'q')));
    ASSERT_EQ(ws.sent.size(), 2U);
    EXPECT_GT(ws.sent[1].size(), 1000U);
    EXPECT_NE(ws.sent[1].find("\"code\": 500"), std::string::npos) << ws.sent[1].substr(0, 100);
    EXPECT_NE(ws.sent[1].find("\"Error f:\\\"qqq"), std::string::npos) << ws.sent[1].substr(0, 100);
    EXPECT_NE(ws.sent[1].find("\"create_error\""), std::string::npos);
    EXPECT_EQ(ws.sent[1].back(), '}');

    GenericStringBuffer<1000> buffer(std::string(999, 'a'));
    EXPECT_EQ(buffer.capacity, 1000U);
    buffer.ensure_capacity(500);
    EXPECT_EQ(std::string(buffer.c_str()), std::string(999, 'a'));
}

TEST_F(WebSocketTest, FramesReachTheHandler)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.send_frame(0x89, "are you there"));  // ping
    EXPECT_EQ(ws.read_frame(), (std::pair<int, std::string>{10, "are you there"}));

    ASSERT_TRUE(ws.send_text(std::string(999, 'a')));
    ASSERT_TRUE(ws.send_text(std::string(1000, 'b')));
    ASSERT_TRUE(ws.send_frame(0x01, "first half, "));  // text, not final
    ASSERT_TRUE(ws.send_frame(0x82, "binary"));        // ignored
    ASSERT_TRUE(ws.send_frame(0x80, "second half"));   // final continuation
    ASSERT_TRUE(ws.send_text(std::string("cut\0here", 8)));
    ASSERT_TRUE(testsupport::wait_until([&] { return texts().size() == 4; }, 60000));
    EXPECT_EQ(texts()[2], "first half, second half");
    EXPECT_EQ(texts()[3], "cut");
    std::lock_guard<std::mutex> lock(handler.mutex);
    EXPECT_EQ(handler.capacities[0], 1000U);
    EXPECT_EQ(handler.capacities[1], 1001U);
}

TEST_F(WebSocketTest, HandlerFailuresAnswerOrClose)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    ASSERT_TRUE(ws.send_text("http"));
    const auto error = ws.read_frame();
    EXPECT_EQ(error.first, 1);
    EXPECT_NE(error.second.find("<error>"), std::string::npos) << error.second;
    EXPECT_NE(error.second.find("<code>400</code>"), std::string::npos) << error.second;
    // The text is escaped for the document.
    EXPECT_NE(error.second.find("<message>Error handle_data:bad &lt;request&gt;</message>"), std::string::npos)
        << error.second;
    EXPECT_NE(error.second.find("<method>create_error</method>"), std::string::npos) << error.second;

    ASSERT_TRUE(ws.send_text("other"));
    EXPECT_EQ(ws.read_frame(),
              (std::pair<int, std::string>{1, "Unexpected exception. The connection will be closed.: handleData"}));
    EXPECT_EQ(ws.read_frame().first, 8);  // close
    ASSERT_TRUE(testsupport::wait_until([&] { return handler.connections == 1; }, 60000));
    server.reset();
    // Closed by the layer: the handler is still told once, so that it drops what it holds of the
    // connection before the layer destroys it.
    EXPECT_EQ(handler.closes, 1);
}

TEST_F(WebSocketTest, OversizedMessageClosesWith1009)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    const std::string half(websocket::MAX_MESSAGE_SIZE / 2 + 1, 'x');
    ASSERT_TRUE(ws.send_frame(0x01, half));
    ASSERT_TRUE(ws.send_frame(0x80, half));
    const auto frame = ws.read_frame();
    EXPECT_EQ(frame.first, 8);
    EXPECT_EQ(frame.second, std::string("\x03\xf1", 2));
    EXPECT_TRUE(texts().empty());
}

}  // namespace
