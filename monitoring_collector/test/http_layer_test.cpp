// The HTTP and websocket layer under the control server: the answer's wire form, status texts,
// Base64, the option list, dispatch failures, request limits, CORS and binding, and the websocket
// adapter with a test handler, all over real loopback connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../rodidave/http/src/ConnectionSocket.hpp"
#include "http_test_support.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "qel/rodidave/websocket/Frame.hpp"
#include "qel/rodidave/websocket/WebSocket.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::rodidave;
using namespace qel::rodidave::http;
using server::Connection;
using server::Server;
using server::ServerProperty;

// The date is passed in as "D" rather than taken from the clock, so the whole answer can be
// compared byte for byte.
TEST(HttpLayer, WireFormOfAnAnswer)
{
    Response ok;
    ok.code = 200;
    ok.reason = "OK";
    ok.content_type = "application/json";
    ok.body = "[]";
    // Entries in headers are not written by format_http_response. The comparison with the complete
    // text proves it, since neither expected answer has an X-Never line.
    ok.headers["X-Never"] = "written";
    EXPECT_EQ(server::format_http_response(ok, "", "D"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\nContent-Length: 2\r\n"
              "Date: D\r\n\r\n[]");
    // The second argument is the allowed origin: an empty one leaves the
    // Access-Control-Allow-Origin line out, a set one puts it between Content-Length and Date.
    EXPECT_EQ(server::format_http_response(ok, "https://ops.example", "D"),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\nContent-Length: 2\r\n"
              "Access-Control-Allow-Origin: https://ops.example\r\nDate: D\r\n\r\n[]");
    // 418 has no text in status_code_to_string, so the reason is empty, but the space after the
    // code must stay: "HTTP/1.1 418 " and the line break make the 15 characters compared.
    Response teapot;
    teapot.code = 418;
    teapot.reason = status_code_to_string(418);
    EXPECT_EQ(server::format_http_response(teapot, "", "D").substr(0, 15), "HTTP/1.1 418 \r\n");
    // A reason or origin cannot add header lines.
    ok.reason = "OK\r\nX-Forged: 1";
    // The search includes the line break before the name. The forged text may survive inside the
    // status line, where it is harmless; it must not start a line of its own.
    EXPECT_EQ(server::format_http_response(ok, "", "D").find("\r\nX-Forged"), std::string::npos);

    const std::string date = HttpSettings::get_current_date();
    // The fixed-width HTTP date takes 5 characters for the weekday with comma and space, 11 for
    // day, month and year, a space and 8 for the time. That makes 25, and " GMT" brings it to 29.
    EXPECT_EQ(date.size(), 29U) << date;
    EXPECT_EQ(date.substr(25), " GMT");
}

TEST(HttpLayer, StatusTextsAndBase64)
{
    // The texts matter beyond the status line, because send_error_exception_response also puts
    // them into the JSON body as the code. A code without a text gives an empty string, not an
    // exception.
    const std::vector<std::pair<int, std::string>> statuses = {
        {200, "OK"}, {204, "No Content"}, {405, "Not Allowed"}, {413, "Payload Too Large"},
        {418, ""},   {500, "Internal Server Error"}, {503, "Service Unavailable"}};
    for (const auto &[code, text] : statuses) {
        EXPECT_EQ(status_code_to_string(code), text) << code;
    }
    // Lengths 0 to 3 cover both paddings and the unpadded case. The bytes ff 00 10 need an
    // explicit length because of the zero, and check that a byte above 7f is treated as unsigned:
    // the 6-bit groups 63, 48, 0, 16 give "/wAQ".
    const std::vector<std::pair<std::string, std::string>> base64 = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
    for (const auto &[in, out] : base64) {
        EXPECT_EQ(base64_encode(in), out) << out;
    }
    EXPECT_STREQ(client::method_to_string(client::Method::PATCH), "PATCH");
    // 9 is forced in by a cast to reach the path for a value without a name, which must throw
    // instead of returning a null or invented string.
    EXPECT_THROW(client::method_to_string(static_cast<client::Method>(9)), std::invalid_argument);
}

TEST(HttpLayer, OptionListReplacesInPlaceOrAppends)
{
    ServerProperty p;
    // The options are one flat list in which names and values alternate, as civetweb expects them.
    // Setting listening_ports again overwrites the value after the existing name, so the name does
    // not appear twice and the order of the others stays.
    p.set_webserver_option("listening_ports", "1").set_webserver_option("num_threads", "2");
    p.set_webserver_option("listening_ports", "3");
    EXPECT_EQ(p.options, (std::vector<std::string>{"listening_ports", "3", "num_threads", "2"}));
}

// A connection that keeps what is written to it.
class MemoryConnection : public Connection {
public:
    // Throwing here proves that building an error answer does not need the request, so it also
    // works where none is at hand.
    server::Request &request() override { throw std::logic_error("no request"); }
    std::string read_content(std::size_t) override { return ""; }
    // Keeps just the last answer. The base class builds the error document and hands it to this
    // override, so no socket is involved.
    void send_http_response(const Response &r) override { sent = r; }
    Response sent;
};

TEST(HttpLayer, ErrorAnswerIsCompactJsonWithTheReasonAsCode)
{
    MemoryConnection c;
    // The body is built from the exception's three parts: 404 becomes the code "Not Found", and
    // "find" and the text are joined by a colon into the message.
    c.send_error_exception_response(HttpException(404, "find", "No applications found"));
    EXPECT_EQ(c.sent.code, 404);
    EXPECT_EQ(c.sent.reason, "Not Found");
    EXPECT_EQ(c.sent.content_type, "application/json");
    EXPECT_EQ(c.sent.body, R"({"code":"Not Found","message":"find:No applications found"})");
    // Quotes are escaped and bytes that are not UTF-8 replaced.
    c.send_error_exception_response(HttpException(400, "parse", "bad \"\xff\" byte"));
    // The single byte ff becomes the three bytes ef bf bd, the UTF-8 form of the replacement
    // character U+FFFD. Without that, the answer would not be valid JSON.
    EXPECT_EQ(c.sent.body, "{\"code\":\"Bad Request\",\"message\":\"parse:bad \\\"\xEF\xBF\xBD\\\" byte\"}");
}

// A handler whose operations do what the test asks, counting and blocking on demand.
class ProbeHandler : public server::RequestHandler {
public:
    void handle_post(Server &, Connection &c, const ServerProperty &) override
    {
        // The 512 does not bound the result: LimitsFailuresAndQueries posts 1 MiB to this handler
        // and gets 1048576 back as the length.
        const std::string body = c.read_content(512);
        c.send_http_ok("{\"length\":" + std::to_string(body.size()) + "}");
    }
    // The text looks like a source location, so that any leak of exception details into the answer
    // would show in the exact comparison of the 500 body.
    void handle_put(Server &, Connection &, const ServerProperty &) override { throw std::runtime_error("/src/x.cpp:12 broke"); }
    void handle_get(Server &, Connection &c, const ServerProperty &) override
    {
        // The preset value reveals whether uri_param writes to its argument when the parameter is
        // absent. It must not, so a GET without a query answers "none:untouched".
        std::string value = "untouched";
        const bool found = c.request().uri_param(value, "q");
        c.send_http_ok(std::string(found ? "found:" : "none:") + value);
    }
    void handle_delete(Server &, Connection &c, const ServerProperty &) override
    {
        {
            // Parks the request in the handler until the test sets released. The wait gives the
            // mutex up meanwhile, so the test can take it to read entered and set released. The 60
            // seconds keep a failed test from hanging for ever, and the block ends before the
            // answer is sent, so the lock is not held during network output.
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
        // Recorded before answering, so that even a call whose answer got lost would be noticed.
        options_called = true;
        c.send_http_status(501);
    }
    void handle_patch(Server &, Connection &c, const ServerProperty &) override { c.send_http_status(405); }

    // Guards entered and released. The one condition variable signals in both directions, handler
    // to test and test to handler, which is why both sides wait with a predicate.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Atomic because the test reads it without taking the mutex, while a server thread may write
    // it.
    std::atomic<bool> options_called{false};
};

// Tests fill property and extra first and then call start(), because the options are handed over
// when the Server is constructed. Port 0 lets the system pick a free port, and the one really
// bound is read back into port.
class HttpServerTest : public ::testing::Test {
protected:
    void start(const std::string &ports = "127.0.0.1:0")
    {
        // The list is assigned anew and not appended to, so a second start() in the same test does
        // not inherit the earlier ports.
        property.options = {"listening_ports", ports};
        property.options.insert(property.options.end(), extra.begin(), extra.end());
        // The new Server is constructed before the assignment destroys an old one. Tests that
        // start twice therefore call server.reset() first, so that the two do not exist side by
        // side.
        server = std::make_unique<Server>(property);
        auto handler = std::make_unique<ProbeHandler>();
        // The pointer has to be taken before the move, which hands the handler over to the server
        // and leaves the local pointer empty.
        probe = handler.get();
        server->add_handler("/probe*", std::move(handler));
        port = server->listening_ports().at(0);
    }
    ServerProperty property;
    // More options (names and values) for start().
    std::vector<std::string> extra;
    std::unique_ptr<Server> server;
    // Borrowed from the server, which owns the handler: it dangles once server is reset, until
    // start() sets it again.
    ProbeHandler *probe = nullptr;
    int port = 0;
};

// Whether the socket has something to read (or was closed by the peer) within `ms`.
bool readable(const httptest::Socket &s, int ms)
{
    // poll reports a hang-up or an error even though just POLLIN is asked for, hence a closed
    // connection counts as readable. Nothing is consumed, so the same socket can be asked
    // repeatedly; 0 ms merely looks without waiting.
    pollfd p{s.fd(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}


// The cases share one server on purpose: each request after a failure also shows that the failure
// left the server able to answer.
TEST_F(HttpServerTest, LimitsFailuresAndQueries)
{
    start();
    // A handler that throws: a generic 500 without the exception's text, and the next request is served.
    const auto failed = httptest::request(port, "PUT", "/probe", "{}");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "{\"code\":\"Internal Server Error\",\"message\":\"dispatch:The request could not be processed.\"}");
    // The value comes back decoded, %20 as a space, and of two parameters with the same name the
    // first one wins.
    EXPECT_EQ(httptest::request(port, "GET", "/probe?q=a%20b&q=c").body, "found:a b");
    EXPECT_EQ(httptest::request(port, "GET", "/probe").body, "none:untouched");

    // Body limits: above 1 MiB is refused before it is read; shorter than declared is 400.
    httptest::Socket big_request("127.0.0.1", port);
    // Declares 1048577 bytes, one more than allowed, and sends none. An answer can come quickly
    // only if the server decides from the header alone.
    big_request.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                         std::to_string(MAX_REQUEST_BODY_SIZE + 1) + "\r\n\r\n");
    // Read the answer and hang up, as a client does that is refused (the body was never sent).
    const auto big = httptest::parse_reply(big_request.read_answer());
    EXPECT_EQ(big.status, 413);
    // The 31 characters include the carriage return, which shows that nothing follows the reason
    // text.
    EXPECT_EQ(big.head.substr(0, 31), "HTTP/1.1 413 Payload Too Large\r");
    // The limit itself is still allowed: exactly 1 MiB reaches the handler and is counted in full.
    EXPECT_EQ(httptest::request(port, "POST", "/probe", std::string(MAX_REQUEST_BODY_SIZE, 'x')).body,
              "{\"length\":1048576}");
    {
        httptest::Socket s("127.0.0.1", port);
        s.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10\r\n\r\nabcde");
        // Ends the sending direction after 5 of the 10 declared bytes. The server sees the end of
        // the stream at once instead of waiting for a timeout, and the answer can still be read
        // because the receiving direction stays open.
        s.shutdown_write();
        EXPECT_EQ(httptest::parse_reply(s.read_to_end()).status, 400);
    }
    // OPTIONS stays with civetweb: the handler is not called.
    httptest::request(port, "OPTIONS", "/probe");
    EXPECT_FALSE(probe->options_called);
}

// 60 clients that declare a body and send two bytes of it: they hold at most the threads of long
// requests (6 of 8), the others are answered 503 at once, and a plain GET is served meanwhile.
// A body refused as too large is not waited for either.
TEST_F(HttpServerTest, SlowBodiesLeaveThreadsForOtherRequests)
{
    // The long timeout keeps the six held requests waiting while the checks run. With a short one
    // they would be answered with 408 and be counted among the refused.
    extra = {"num_threads", "8", "request_timeout_ms", "30000"};
    start();
    ASSERT_EQ(server->threads(), 8);
    // The other two of the 8 threads remain for short requests. The figures below, 6 held and 54
    // refused, rest on this limit.
    ASSERT_EQ(server->long_request_limit(), 6);
    // Owns the clients and so keeps their connections open. A client that went away would end its
    // body and free the thread it holds.
    std::vector<std::unique_ptr<httptest::Socket>> slow;
    for (int i = 0; i < 60; ++i) {
        slow.push_back(std::make_unique<httptest::Socket>("127.0.0.1", port));
        ASSERT_TRUE(slow.back()->send_all("POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"));
    }
    // Sent one after the other while the slow clients are connected, so that one lucky free thread
    // is not enough to pass.
    for (int i = 0; i < 3; ++i) {
        const auto r = httptest::request(port, "GET", "/probe?q=normal");
        EXPECT_EQ(r.body, "found:normal");
    }
    // A GET that had waited behind the slow bodies would have been served only once the held ones
    // were answered at the request timeout: they must still be waiting for their bodies now.
    std::size_t refused = 0;
    EXPECT_TRUE(testsupport::wait_until([&] {
        // Counted from zero on every poll: looking at a socket does not consume its answer, so
        // adding up over several polls would count the same refusal again.
        refused = 0;
        for (auto &s : slow) refused += readable(*s, 0) ? 1 : 0;
        return refused >= 54;
    }, 30000)) << refused;
    // 60 clients less 6 held ones leave exactly 54. The wait accepts more than that so that this
    // line can report it: 55 would mean a held request had been answered too.
    EXPECT_EQ(refused, 54U) << "the six held ones wait for their bodies";
    for (auto &s : slow) {
        // The held clients are skipped, since reading from them would block until the request
        // timeout answered them.
        if (!readable(*s, 0)) continue;
        const auto r = httptest::parse_reply(s->read_to_end());
        EXPECT_EQ(r.status, 503);
        EXPECT_NE(r.body.find("Too many requests are sending their body"), std::string::npos) << r.body;
    }
    // Closing the clients ends the bodies still awaited, so their threads need not run into the 30
    // second timeout.
    slow.clear();

    // The head of a body above the limit, and then nothing: answered and closed at once.
    // (A server that waited for that body would answer 408 at the request timeout instead.)
    httptest::Socket big("127.0.0.1", port);
    big.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n");
    EXPECT_EQ(httptest::parse_reply(big.read_to_end()).status, 413) << "the refused body was waited for";
}

// A body must arrive whole within the request timeout, also one sent a byte now and then.
TEST_F(HttpServerTest, ABodyMustArriveWithinTheRequestTimeout)
{
    extra = {"request_timeout_ms", "1000"};
    start();
    // The trickle sends a byte per 200 ms at most, so the body stays short of whole for 19 s: a
    // timeout that each byte restarted would let it complete and be answered, not 408.
    for (const bool trickle : {true, false}) {
        // A new connection for each way of being slow, since the 408 ends the previous one.
        httptest::Socket s("127.0.0.1", port);
        ASSERT_TRUE(s.send_all("POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"));
        // readable() does two jobs here: it paces the bytes, waiting up to 200 ms before each, and
        // it stops the loop as soon as the server answers. The 98 bytes would complete the 100
        // declared, 2 having gone out with the head. Without trickle the loop does not run and the
        // client just stalls.
        for (int sent = 0; trickle && sent < 98 && !readable(s, 200); ++sent) {
            // The result is not checked, because the server may answer and close between the look
            // at the socket and the sending.
            s.send_all("c");
        }
        const auto r = httptest::parse_reply(s.read_to_end());
        EXPECT_EQ(r.status, 408) << (trickle ? "trickling" : "stalled") << " " << r.body;
    }
    // A complete body is still accepted after both timeouts, so the threads that waited have been
    // given back.
    EXPECT_EQ(httptest::request(port, "POST", "/probe", "{}").body, "{\"length\":2}");
}

TEST_F(HttpServerTest, CorsHeaderFollowsTheConfiguration)
{
    for (const std::string origin : {"", "https://ops.example"}) {
        // Must be set before start(), which constructs the Server from property.
        property.access_control_allow_origin = origin;
        start();
        // The request names a foreign origin, so a server that echoed it instead of using the
        // configured one would be noticed.
        const auto r = httptest::request(port, "GET", "/probe", "", "", "Origin: https://evil.example\r\n");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin.empty() ? "<none>" : origin);
        EXPECT_EQ(r.head.find("*"), std::string::npos) << r.head;
        // Destroys the server before the next pass starts one from the changed property.
        server.reset();
    }
}

TEST_F(HttpServerTest, PortsWithoutAddressBindLoopbackOnly)
{
    // A real number is needed instead of port 0, because the function under test is given a bare
    // port and has to add the address itself.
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
    // The request needs a thread of its own, because the handler does not answer before released
    // is set further down.
    std::thread client([&] { EXPECT_EQ(httptest::request(port, "DELETE", "/probe").status, 204); });
    {
        std::unique_lock<std::mutex> lock(probe->mutex);
        // Waiting for entered makes sure that the call is inside the handler before can_close() is
        // asked. The predicate also covers a handler that signalled before this wait began.
        ASSERT_TRUE(probe->changed.wait_for(lock, std::chrono::seconds(60), [&] { return probe->entered; }));
    }
    EXPECT_FALSE(server->can_close());
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        // Set under the mutex, so the handler cannot miss the change between testing its predicate
        // and going to sleep.
        probe->released = true;
        probe->changed.notify_all();
    }
    client.join();
    // Polled and not asked once: the client can have its 204 a moment before the server has
    // finished with the call.
    EXPECT_TRUE(testsupport::wait_until([&] { return server->can_close(); }, 60000));
}

// ---- The socket under a connection ----

// The socket a handler finds for its connection, on connections held open at once among some
// hundred other TCP sockets of the process, plain and over TLS: the one the kernel's socket tables
// name for it, whose peer is the client's end, and every look-up read it from civetweb's record
// of the connection (none fell back to the tables, whose cost grows with the sockets of the host).
TEST(ConnectionSocket, EachConnectionFindsItsOwnSocketInCivetwebsRecord)
{
    testsupport::TempDir dir;
    const std::string key = dir.file("key.pem").string();
    const std::string pem = dir.file("server.pem").string();
    // Makes a throw-away self-signed certificate and appends the key to it, because civetweb reads
    // certificate and private key from the one file named by ssl_certificate.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + pem +
                           " -days 1 -subj /CN=localhost >/dev/null 2>&1 && cat " + key + " >> " + pem)
                                  .c_str()),
              0);
    // Held for the whole test, because civetweb is also started directly with mg_start below and
    // not through a Server alone. Being declared first, it is destroyed last.
    server::CivetLibrary library;
    ASSERT_TRUE(server::CivetLibrary::tls_available());

    // Other connected sockets of the process, each end held.
    ServerProperty other_property;
    // This server handles no requests here. It just accepts the connections, so that both ends of
    // them are sockets of this process and crowd the tables searched.
    other_property.options = {"listening_ports", "127.0.0.1:0"};
    Server other(other_property);
    std::vector<std::unique_ptr<httptest::Socket>> others;
    for (int i = 0; i < 100; ++i) {
        others.push_back(std::make_unique<httptest::Socket>("127.0.0.1", other.listening_ports().at(0)));
    }

    // The handler answers "<socket found> <socket of the tables> <peer port of the socket found>
    // <client port of the request>".
    auto handler = [](mg_connection *c, void *) -> int {
        const int found = server::connection_socket(c);
        const int tables = server::connection_socket_from_tables(c);
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        // The peer is asked for only with a descriptor that is not negative, and -1 stands for no
        // peer. The port comes in network byte order and must be converted before it is compared
        // with civetweb's remote_port.
        const int peer_port = found >= 0 && getpeername(found, reinterpret_cast<sockaddr *>(&peer), &size) == 0
                                      ? ntohs(peer.sin_port)
                                      : -1;
        const std::string body = std::to_string(found) + " " + std::to_string(tables) + " " +
                                 std::to_string(peer_port) + " " + std::to_string(mg_get_request_info(c)->remote_port);
        mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\n\r\n%s", body.size(), body.c_str());
        // A value other than 0 tells civetweb that the request has been answered; with 0 it would
        // go on to handle the request itself.
        return 200;
    };
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // The "s" after the port turns TLS on for it. A kept-alive connection occupies its worker
        // thread, so the 16 threads must exceed the 8 clients, and the long keep-alive time stops
        // civetweb from closing idle ones between the rounds.
        const char *options[] = {"listening_ports", tls ? "127.0.0.1:0s" : "127.0.0.1:0", "ssl_certificate",
                                 pem.c_str(), "num_threads", "16", "enable_keep_alive", "yes",
                                 "keep_alive_timeout_ms", "120000", nullptr};
        mg_callbacks callbacks{};
        mg_context *context = mg_start(&callbacks, nullptr, options);
        ASSERT_NE(context, nullptr);
        mg_set_request_handler(context, "/socket", handler, nullptr);
        // Port 0 was requested, so the port to connect to is known only after civetweb reports it.
        mg_server_port ports[1] = {};
        ASSERT_EQ(mg_get_server_ports(context, 1, ports), 1);

        // The counters run on from the plain pass into the TLS pass, so just the difference from
        // here counts.
        const auto before = server::connection_socket_counts();
        std::vector<mg_connection *> clients;
        char error[256] = {};
        for (int i = 0; i < 8; ++i) {
            mg_connection *client = mg_connect_client("127.0.0.1", ports[0].port, tls ? 1 : 0, error, sizeof(error));
            ASSERT_NE(client, nullptr) << error;
            clients.push_back(client);
        }
        // Two requests on each connection, all of them kept open meanwhile: each finds another
        // socket, the same both times.
        std::vector<std::vector<int>> sockets(clients.size());
        // The rounds are the outer loop, so a connection is asked again only after the others have
        // been used. A look-up that remembered the last socket would then fail.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                mg_connection *client = clients[i];
                mg_printf(client, "GET /socket HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_GE(mg_get_response(client, error, sizeof(error), 30000), 0) << error;
                char body[128] = {};
                int length = 0;
                // Reads up to the end of this answer so that nothing is left over for the next
                // request on the connection. One byte of the zeroed buffer stays unused and ends
                // the text for sscanf.
                for (int n; length < static_cast<int>(sizeof(body)) - 1 &&
                            (n = mg_read(client, body + length, sizeof(body) - 1 - length)) > 0;) {
                    length += n;
                }
                // -2 differs from the -1 the handler may send, so a value that was not parsed
                // cannot pass for an answer.
                int found = -2, tables = -2, peer_port = -2, remote_port = -2;
                ASSERT_EQ(std::sscanf(body, "%d %d %d %d", &found, &tables, &peer_port, &remote_port), 4) << body;
                EXPECT_GE(found, 0);
                EXPECT_EQ(found, tables);
                // Agreement with the tables is not enough, as both look-ups could err alike. The
                // client's port identifies the connection independently of them.
                EXPECT_EQ(peer_port, remote_port) << "the socket found is not this request's connection";
                sockets[i].push_back(found);
            }
        }
        std::set<int> distinct;
        for (const auto &pair : sockets) {
            EXPECT_EQ(pair.at(0), pair.at(1));
            distinct.insert(pair.at(0));
        }
        // Eight connections open at once must give eight different descriptors; fewer would mean
        // that two requests were given the same socket.
        EXPECT_EQ(distinct.size(), clients.size());
        const auto after = server::connection_socket_counts();
        // 8 clients times 2 rounds make 16 look-ups. The handler's own direct call of
        // connection_socket_from_tables must not show in from_tables, which counts the fallbacks.
        EXPECT_EQ(after.from_record - before.from_record, 16U);
        EXPECT_EQ(after.from_tables, before.from_tables) << "a look-up fell back to the kernel's tables";
        for (mg_connection *client : clients) {
            mg_close_connection(client);
        }
        mg_stop(context);
    }
}

// ---- Websocket ----

class RecordingHandler : public websocket::WebSocketHandler {
public:
    void handle_connection(websocket::WebSocketConnection &) override { ++connections; }
    bool handle_ready_state(websocket::WebSocketConnection &) override { return true; }
    void handle_data(websocket::WebSocketConnection &, const GenericStringBuffer<1000> &buffer) override
    {
        // The text is recorded before a possible throw, so failing messages appear in texts too,
        // and the guard releases the mutex when the exception leaves. texts and capacities grow
        // together, so one index serves both.
        std::lock_guard<std::mutex> lock(mutex);
        texts.emplace_back(buffer.c_str());
        capacities.push_back(buffer.capacity);
        const std::string text = buffer.c_str();
        // Two kinds of failure: after an HttpException the client gets an error document and the
        // session goes on, after another exception the adapter closes the connection.
        if (text == "http") throw HttpException(400, "handle_data", "bad <request>");
        if (text == "other") throw std::runtime_error("surprise");
    }
    void handle_close(websocket::WebSocketConnection &) override { ++closes; }

    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::uint64_t> capacities;
    // Atomic, because the server's threads count here while the test polls without the mutex.
    std::atomic<int> connections{0};
    std::atomic<int> closes{0};
};

class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        property.options = {"listening_ports", "127.0.0.1:0"};
        server = std::make_unique<Server>(property);
        // The adapter goes in by reference and stays the fixture's property, unlike the handler
        // that HttpServerTest moves into its server.
        server->add_websocket_handler("/ws", adapter);
        port = server->listening_ports().at(0);
    }
    std::vector<std::string> texts()
    {
        // Returns a copy made under the lock, so that a test can poll it while server threads add
        // messages.
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.texts;
    }
    // The order of these members matters: handler and adapter are declared before server and so
    // outlive it. Destroying the server can still call handle_close on them.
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
    // content_type has not been touched, and the document comes out as XML. Function and text are
    // joined as "subscribe:no <such> thing", with the angle brackets escaped so that they cannot
    // open an element.
    ws.send_request_error(websocket::RequestException(404, "subscribe", "no <such> thing", "subscribe"));
    ASSERT_EQ(ws.sent.size(), 1U);
    EXPECT_NE(ws.sent[0].find("<response>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<return_code>404</return_code>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<error>subscribe:no &lt;such&gt; thing</error>"), std::string::npos) << ws.sent[0];
    EXPECT_NE(ws.sent[0].find("<method>subscribe</method>"), std::string::npos) << ws.sent[0];

    // JSON form, and a document longer than the inline buffer (the exception's message holds up to
    // 1023 characters): written whole after one growth, quotes escaped.
    ws.content_type = 1;
    // The leading quote sits at the start of the text, so its escaped form is still visible
    // however much of the 3000 characters the exception keeps.
    ws.send_error(HttpException(500, "f", "\"" + std::string(3000, 'q')));
    ASSERT_EQ(ws.sent.size(), 2U);
    EXPECT_GT(ws.sent[1].size(), 1000U);
    EXPECT_NE(ws.sent[1].find("\"code\": 500"), std::string::npos) << ws.sent[1].substr(0, 100);
    EXPECT_NE(ws.sent[1].find("\"Error f:\\\"qqq"), std::string::npos) << ws.sent[1].substr(0, 100);
    EXPECT_NE(ws.sent[1].find("\"create_error\""), std::string::npos);
    // The closing brace shows that the document was not cut off when it outgrew the inline buffer.
    EXPECT_EQ(ws.sent[1].back(), '}');

    // 999 characters and the terminating zero fill the inline 1000 exactly, so no growth is
    // needed. Asking for less than is there must then neither shrink the buffer nor lose its
    // content.
    GenericStringBuffer<1000> buffer(std::string(999, 'a'));
    EXPECT_EQ(buffer.capacity, 1000U);
    buffer.ensure_capacity(500);
    EXPECT_EQ(std::string(buffer.c_str()), std::string(999, 'a'));
}

TEST_F(WebSocketTest, FramesReachTheHandler)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    // 0x89 is the final bit 0x80 plus opcode 9. The answer must be a pong, opcode 10, with the
    // same payload.
    ASSERT_TRUE(ws.send_frame(0x89, "are you there"));  // ping
    EXPECT_EQ(ws.read_frame(), (std::pair<int, std::string>{10, "are you there"}));

    // The two lengths lie on either side of the inline capacity: 999 characters and the terminator
    // need 1000, while 1000 characters need 1001 and make the buffer grow.
    ASSERT_TRUE(ws.send_text(std::string(999, 'a')));
    ASSERT_TRUE(ws.send_text(std::string(1000, 'b')));
    ASSERT_TRUE(ws.send_frame(0x01, "first half, "));  // text, not final
    ASSERT_TRUE(ws.send_frame(0x82, "binary"));        // ignored
    ASSERT_TRUE(ws.send_frame(0x80, "second half"));   // final continuation
    // Sent with its length of 8, zero byte included. The handler reads the buffer as a C string,
    // so "cut" is what it records.
    ASSERT_TRUE(ws.send_text(std::string("cut\0here", 8)));
    // Five messages were sent but four are expected, because the binary one is not passed on. Its
    // place between the two fragments must not disturb their joining either.
    ASSERT_TRUE(testsupport::wait_until([&] { return texts().size() == 4; }, 60000));
    EXPECT_EQ(texts()[2], "first half, second half");
    EXPECT_EQ(texts()[3], "cut");
    // Taken only after the calls of texts() above, which lock the same mutex; it is not recursive,
    // so holding it earlier would deadlock.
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

    // Can be sent on the same connection because the HttpException before it did not end the
    // session.
    ASSERT_TRUE(ws.send_text("other"));
    // The client gets a fixed text that does not contain "surprise", the exception's own message.
    EXPECT_EQ(ws.read_frame(),
              (std::pair<int, std::string>{1, "Unexpected exception. The connection will be closed.: handleData"}));
    EXPECT_EQ(ws.read_frame().first, 8);  // close
    ASSERT_TRUE(testsupport::wait_until([&] { return handler.connections == 1; }, 60000));
    // Destroying the server brings the closing to its end, so the count below is final and a
    // second call of handle_close would show.
    server.reset();
    // Closed by the layer: the handler is still told once, so that it drops what it holds of the
    // connection before the layer destroys it.
    EXPECT_EQ(handler.closes, 1);
}

TEST_F(WebSocketTest, OversizedMessageClosesWith1009)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    // Each half is within the limit, but the two together exceed it by at least one byte. The
    // refusal therefore has to come from adding up the fragments, not from a single header.
    const std::string half(websocket::MAX_MESSAGE_SIZE / 2 + 1, 'x');
    ASSERT_TRUE(ws.send_frame(0x01, half));
    ASSERT_TRUE(ws.send_frame(0x80, half));
    const auto frame = ws.read_frame();
    EXPECT_EQ(frame.first, 8);
    // The payload of a close frame starts with the status in network byte order: 0x03f1 is 3 * 256
    // + 241 = 1009.
    EXPECT_EQ(frame.second, std::string("\x03\xf1", 2));
    EXPECT_TRUE(texts().empty());
}


// One frame declaring 200 MB while its client pushes payload: refused by its header with 1009;
// nothing of it is read into memory.
TEST_F(WebSocketTest, AFrameDeclaringTooMuchIsRefusedBeforeItIsRead)
{
    httptest::WebSocketClient ws(port, "/ws");
    ASSERT_TRUE(ws.open());
    const long before = httptest::resident_kib();
    // 0x81 is a final text frame. In 0xFF the top bit announces a mask and the remaining 127 an
    // 8-byte length, here 0x0BEBC200 = 200,000,000; the last 4 bytes are the mask. The explicit
    // lengths are needed because the literals contain zero bytes.
    const std::string header = std::string("\x81\xFF", 2) + std::string("\x00\x00\x00\x00\x0B\xEB\xC2\x00", 8) +
                               std::string("\x12\x34\x56\x78", 4);
    ASSERT_TRUE(ws.socket().send_all(header));
    std::atomic<bool> stop{false};
    // Pushing needs a thread of its own: once the server stops reading, sending blocks, and the
    // close frame has to be read at the same time.
    std::thread pusher([&] {
        timeval timeout{2, 0};
        // Limits a blocked send to 2 seconds, so that the thread ends and join() returns even if
        // the server takes nothing more.
        setsockopt(ws.socket().fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 1024 && !stop.load(); ++i) {  // at most 64 MiB
            if (!ws.socket().send_all(chunk)) break;
        }
    });
    const auto frame = ws.read_frame();
    stop.store(true);
    pusher.join();
    EXPECT_EQ(frame.first, 8);
    EXPECT_EQ(frame.second, std::string("\x03\xf1", 2));
    // Up to 64 MiB are pushed, so a server that stored the payload would go clearly beyond the 16
    // MiB allowed for ordinary fluctuation.
    EXPECT_LT(httptest::resident_kib() - before, 16 * 1024) << "KiB of resident memory grew";
    EXPECT_TRUE(texts().empty());
    server.reset();
    EXPECT_EQ(handler.closes, 1);
}

// A session on a TLS port with civetweb's own websocket client: frames both ways go through the
// connection's TLS session, and the size limit holds there too.
TEST(WebSocketTls, SessionsOnATlsPort)
{
    testsupport::TempDir dir;
    const std::string key = dir.file("key.pem").string();
    const std::string pem = dir.file("server.pem").string();
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + pem +
                           " -days 1 -subj /CN=localhost >/dev/null 2>&1 && cat " + key + " >> " + pem)
                                  .c_str()),
              0);
    server::CivetLibrary library;
    ASSERT_TRUE(server::CivetLibrary::tls_available());
    RecordingHandler handler;
    websocket::civetweb::CivetWebSocketHandlerImpl adapter{handler};
    ServerProperty property;
    property.options = {"listening_ports", "127.0.0.1:0s", "ssl_certificate", pem};
    // Held by pointer so that it can be destroyed before the last check, while handler and
    // adapter, declared above, are still alive.
    auto tls_server = std::make_unique<Server>(property);
    tls_server->add_websocket_handler("/ws", adapter);
    // Filled by civetweb's client thread through the user pointer and read by the test, hence the
    // mutex and the atomic flag.
    struct Received {
        std::mutex mutex;
        std::vector<std::pair<int, std::string>> frames;
        std::atomic<bool> closed{false};
    } received;
    auto on_data = [](mg_connection *, int bits, char *data, size_t length, void *user) -> int {
        auto *r = static_cast<Received *>(user);
        std::lock_guard<std::mutex> lock(r->mutex);
        // The low four bits of the first frame byte are the opcode; the final bit and the reserved
        // bits are masked off.
        r->frames.emplace_back(bits & 0x0f, std::string(data, length));
        // Keeps the client connection open; 0 would tell civetweb to close it.
        return 1;
    };
    auto on_close = [](const mg_connection *, void *user) { static_cast<Received *>(user)->closed.store(true); };
    char error[256] = {};
    mg_connection *c = mg_connect_websocket_client("127.0.0.1", tls_server->listening_ports().at(0), 1, error,
                                                   sizeof(error), "/ws", nullptr, on_data, on_close, &received);
    ASSERT_NE(c, nullptr) << error;
    ASSERT_GT(mg_websocket_client_write(c, MG_WEBSOCKET_OPCODE_TEXT, "over tls", 8), 0);
    ASSERT_GT(mg_websocket_client_write(c, MG_WEBSOCKET_OPCODE_PING, "p", 1), 0);
    EXPECT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::mutex> lock(received.mutex);
        return !received.frames.empty();
    }, 60000));
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        // The text sent first gets no reply from RecordingHandler, so the first frame to arrive is
        // the pong, opcode 10, for the ping.
        EXPECT_EQ(received.frames.at(0), (std::pair<int, std::string>{10, "p"}));
    }
    EXPECT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return handler.texts == std::vector<std::string>{"over tls"};
    }, 60000));
    const std::string big(websocket::MAX_MESSAGE_SIZE + 1, 'b');
    // The result is not checked, since the server may refuse the message and close while its
    // payload is still being written.
    mg_websocket_client_write(c, MG_WEBSOCKET_OPCODE_TEXT, big.data(), big.size());
    EXPECT_TRUE(testsupport::wait_until([&] { return received.closed.load(); }, 60000));
    {
        std::lock_guard<std::mutex> lock(received.mutex);
        // The closing itself is what the wait above requires. If a close frame was recorded as
        // well, it has to carry 1009.
        for (const auto &f : received.frames) {
            if (f.first == 8) {
                EXPECT_EQ(f.second, std::string("\x03\xf1", 2));
            }
        }
    }
    // Closed while received still exists, because the client's callbacks write to it.
    mg_close_connection(c);
    // The oversized message must not have been delivered, not even in part, so the first text
    // stays the only one.
    EXPECT_EQ(handler.texts.size(), 1U);
    tls_server.reset();
    EXPECT_EQ(handler.closes, 1);
}

// With a password file, an upgrade needs its credentials as every other request does.
TEST(WebSocketAuthentication, AnUpgradeNeedsTheCredentials)
{
    testsupport::TempDir dir;
    const std::string auth = dir.file("passwords").string();
    // The realm is part of the hash stored in the password file, so "ops" here must be the same as
    // authentication_domain in the options and the realm in the digest below.
    ASSERT_EQ(mg_modify_passwords_file(auth.c_str(), "ops", "operator", "pw"), 1);
    RecordingHandler handler;
    websocket::civetweb::CivetWebSocketHandlerImpl adapter{handler};
    ServerProperty property;
    property.options = {"listening_ports", "127.0.0.1:0", "authentication_domain", "ops", "global_auth_file", auth};
    Server server(property);
    server.add_websocket_handler("/ws", adapter);
    const int port = server.listening_ports().at(0);

    httptest::WebSocketClient anonymous(port, "/ws");
    EXPECT_FALSE(anonymous.open());
    EXPECT_EQ(anonymous.head().substr(0, 12), "HTTP/1.1 401") << anonymous.head();
    // The challenge (its nonce) comes with the 401 of a plain request.
    const auto challenge = httptest::request(port, "GET", "/ws");
    ASSERT_EQ(challenge.status, 401);
    const std::string head = challenge.head;
    // Cuts a quoted value out of the challenge. For nonce="77" the value starts at the name's
    // position plus 5 for the name and 2 for the equals sign and quote, and runs to the next
    // quote. A missing name gives an empty string.
    auto quoted = [&](const std::string &name) {
        const std::size_t at = head.find(name + "=\"");
        if (at == std::string::npos) return std::string();
        const std::size_t start = at + name.size() + 2;
        return head.substr(start, head.find('"', start) - start);
    };
    const std::string nonce = quoted("nonce");
    ASSERT_FALSE(nonce.empty()) << head;
    // An MD5 in hexadecimal takes 32 characters and a terminating zero.
    char ha1[33], ha2[33], response[33];
    // Digest authentication with qop=auth: one hash covers user, realm and password, a second the
    // method and path, and the response joins both with the nonce, counter and client nonce.
    // mg_md5 hashes its strings as one text up to the nullptr, so the colons must be passed too.
    mg_md5(ha1, "operator", ":", "ops", ":", "pw", nullptr);
    mg_md5(ha2, "GET", ":", "/ws", nullptr);
    mg_md5(response, ha1, ":", nonce.c_str(), ":", "00000001", ":", "0a4f113b", ":", "auth", ":", ha2, nullptr);
    // The realm, nonce, uri, nc and cnonce must be the ones hashed above, because the server
    // recomputes the response from them.
    httptest::WebSocketClient known(port, "/ws",
                                    "Authorization: Digest username=\"operator\", realm=\"ops\", nonce=\"" + nonce +
                                            "\", uri=\"/ws\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" +
                                            response + "\"\r\n");
    EXPECT_TRUE(known.open()) << known.head();
    // One connection and not two: the anonymous upgrade was refused before the handler heard of
    // it.
    EXPECT_EQ(handler.connections, 1);
}

// ---- Websocket frames

TEST(WebSocketFrames, TheDeclaredLengthIsCheckedBeforeTheRestOfTheHeader)
{
    using websocket::HeaderStatus;
    const std::string huge = std::string("\x81\xFF", 2) + std::string("\x00\x00\x00\x00\x0B\xEB\xC2\x00", 8);  // 200,000,000
    struct Case {
        std::string bytes;
        std::uint64_t max;
        HeaderStatus status;
        std::uint64_t length;
        // The size the header will have once complete, known even while bytes are missing: 2 to
        // begin with, 2 + 4 = 6 with a mask, 2 + 2 + 4 = 8 with a 16-bit length and 2 + 8 + 4 = 14
        // with a 64-bit one.
        std::size_t header_size;
    } cases[] = {
            {"\x81", 100, HeaderStatus::INCOMPLETE, 0, 2},
            {"\x81\x85", 100, HeaderStatus::INCOMPLETE, 5, 6},  // the mask is still missing
            {"\x81\x85mask", 100, HeaderStatus::OK, 5, 6},
            {std::string("\x81\xFE\x00", 3), 1000, HeaderStatus::INCOMPLETE, 0, 8},
            {std::string("\x81\xFE\x01\x00", 4), 100, HeaderStatus::TOO_LARGE, 256, 8},  // before its mask arrived
            {huge, 1024 * 1024, HeaderStatus::TOO_LARGE, 200000000, 14},
            {huge + "mask", 300000000, HeaderStatus::OK, 200000000, 14},
            {std::string("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x01", 10), ~0ULL, HeaderStatus::MALFORMED, 0, 14},
            {std::string("\xC1\x80", 2), 100, HeaderStatus::MALFORMED, 0, 2},  // a reserved bit
            {std::string("\x09\x80", 2), 100, HeaderStatus::MALFORMED, 0, 2},  // a ping cut in fragments
            {std::string("\x89\xFE\x00\x7E", 4), 1000, HeaderStatus::MALFORMED, 0, 2},  // a ping longer than 125
    };
    for (const Case &c : cases) {
        websocket::FrameHeader header;
        const auto status = websocket::parse_frame_header(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                                          c.bytes.size(), c.max, header);
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.bytes);
        // For an incomplete or malformed header the length is not compared, so the figures given
        // for those cases are not a promise.
        if (status == HeaderStatus::OK || status == HeaderStatus::TOO_LARGE) {
            EXPECT_EQ(header.length, c.length) << testing::PrintToString(c.bytes);
        }
        // A malformed header has no size to rely on, as the connection cannot be read any further
        // after it.
        if (status != HeaderStatus::MALFORMED) {
            EXPECT_EQ(header.header_size, c.header_size) << testing::PrintToString(c.bytes);
        }
    }
    // Frames from the server carry no mask, so two bytes of header precede the text: 0x81 and the
    // length 2.
    EXPECT_EQ(websocket::encode_frame(websocket::OPCODE_TEXT, "hi", 2), "\x81\x02hi");
    // Above 125 the length byte is 126 (0x7E) and two bytes follow: 300 is 0x012C.
    EXPECT_EQ(websocket::encode_frame(websocket::OPCODE_TEXT, std::string(300, 'a').data(), 300).substr(0, 4),
              std::string("\x81\x7E\x01\x2C", 4));
    // 70000 does not fit into 16 bits, so the length byte is 127 (0x7F) and eight bytes follow:
    // 0x11170.
    EXPECT_EQ(websocket::encode_frame(websocket::OPCODE_BINARY, std::string(70000, 'a').data(), 70000).substr(0, 10),
              std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x11\x70", 10));
}

// A stream of bytes handed out a few at a time, counting what was taken.
class PieceSource : public websocket::ByteSource {
public:
    explicit PieceSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read_some(char *buffer, std::size_t size) override
    {
        // At most 3 bytes per call, so headers and payloads arrive split and the reader has to put
        // them together. At the end of the data the result is 0, which the reader takes as the end
        // of the stream.
        const std::size_t n = std::min({size, std::size_t{3}, bytes_.size() - taken});
        std::memcpy(buffer, bytes_.data() + taken, n);
        taken += n;
        return n;
    }
    std::size_t taken = 0;

private:
    std::string bytes_;
};

TEST(WebSocketFrames, MessagesAreJoinedAndRefusedByTheirHeaders)
{
    using httptest::client_frame;
    using websocket::ReadResult;
    // Holds 6 of the 10 bytes allowed below, so the 5 of the next fragment pass the limit and the
    // reported length is the sum, 11. Just the 2 header bytes of that fragment may be read.
    const std::string first = client_frame(0x01, "123456");
    // The 5000 bytes of payload are there to be left alone: the reader must stop after the 10
    // bytes that declare the length, before even the mask.
    const std::string huge = std::string("\x82\xFF", 2) + std::string("\x00\x00\x00\x00\x0B\xEB\xC2\x00", 8) + "mask" +
                             std::string(5000, 'x');
    // Single-frame messages that arrive between fragments are delivered first, and the fragments
    // are still joined afterwards. A stream cut in a payload ends without handing out the part
    // received.
    struct Case {
        const char *what;
        std::string bytes;
        // "<opcode>:<payload>" per message, then the result that ended the reading.
        std::vector<std::string> expected;
        std::size_t taken_at_most;  // bytes read in all (0: no limit checked)
    } cases[] = {
            {"fragments", client_frame(0x01, "ab") + client_frame(0x00, "cd") + client_frame(0x80, "ef"),
             {"1:abcdef", "ENDED"}, 0},
            {"ping between fragments", client_frame(0x01, "ab") + client_frame(0x89, "p") + client_frame(0x80, "cd"),
             {"9:p", "1:abcd", "ENDED"}, 0},
            {"binary between fragments", client_frame(0x01, "a") + client_frame(0x82, "bin") + client_frame(0x80, "b"),
             {"2:bin", "1:ab", "ENDED"}, 0},
            {"continuation passing the limit", first + client_frame(0x80, "78901"), {"TOO_BIG:11"},
             first.size() + 2},
            {"200 MB declared", huge, {"TOO_BIG:200000000"}, 10},
            {"unmasked", client_frame(0x81, "hi", false), {"PROTOCOL_ERROR"}, 0},
            {"reserved opcode and lone continuation dropped",
             client_frame(0x83, "zz") + client_frame(0x80, "yy") + client_frame(0x81, "ok"), {"1:ok", "ENDED"}, 0},
            {"cut in the payload", client_frame(0x81, "hello").substr(0, 8), {"ENDED"}, 0},
            {"close", client_frame(0x88, "\x03\xe8"), {"8:\x03\xe8", "ENDED"}, 0},
    };
    for (const Case &c : cases) {
        PieceSource source(c.bytes);
        websocket::MessageReader reader(10);
        // The small limit of 10 would also refuse the huge frame; 1 MiB checks it against a limit
        // of realistic size.
        if (std::string(c.what) == "200 MB declared") reader = websocket::MessageReader(1024 * 1024);
        std::vector<std::string> got;
        // Reads on until a result other than MESSAGE, which is recorded as the last entry. The
        // comparison below thus covers the messages, their order and the way the reading ended.
        for (;;) {
            websocket::Message m;
            const ReadResult r = reader.next(source, m);
            if (r == ReadResult::MESSAGE) {
                got.push_back(std::to_string(m.opcode) + ":" + m.payload);
                continue;
            }
            got.push_back(r == ReadResult::ENDED         ? "ENDED"
                          : r == ReadResult::TOO_BIG     ? "TOO_BIG:" + std::to_string(reader.refused_length())
                                                         : "PROTOCOL_ERROR");
            break;
        }
        EXPECT_EQ(got, c.expected) << c.what;
        if (c.taken_at_most != 0) {
            // The source counts what it handed out, so a reader that asks for more than the header
            // bytes it needs next is found out even if its result is right.
            EXPECT_LE(source.taken, c.taken_at_most) << c.what << ": payload read before the refusal";
        }
    }
}

}  // namespace
