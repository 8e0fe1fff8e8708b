// The REST front end over real loopback HTTP: operation choice, API-key check, origin check, body
// limits and error bodies of the dispatch, and the civetweb binding's query parsing, response text
// and life cycle.
#include <gtest/gtest.h>
#include <json-parser/json.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "rest_api/civetweb/CivetWeb.hpp"
#include "service/ServiceProperty.hpp"
#include "http_client.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/JsonDocument.hpp"
#include "vesk/cpp/dds.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::exchange;
using tamsel_test::HttpReply;
using tamsel_test::request;
using qel::tamsel::rest::civetweb::CivetWebRequest;
using qel::tamsel::rest::civetweb::CivetWebServerRegistrator;
using qel::tamsel::rest::civetweb::get_current_date;

// A resource for what the shipped handlers cannot show yet: it answers a read without a body,
// echoes the query parameters on a list and counts creates.
class ProbeHandler : public rest::RequestHandler {
public:
    // Atomic because the server's threads count while the test thread reads. It is static since
    // the handler object is built inside CivetWebHandler, out of the tests' reach, and it is not
    // reset between tests, so they compare with a value taken beforehand.
    static std::atomic<int> creates;

    void parse_uri(EntityName &name, std::string &, char *&cursor, const std::string &) override
    {
        parse_groups(name, cursor, nullptr, {7}); // "/probe/"
    }
    int get_entity_level() const override { return 0; }

    // Reached by a GET below the resource, such as "/probe/thing". Body and length stay at their
    // defaults, which lets a test see what the binding sends for a response without a body.
    void read_operation(WebServer &, rest::Connection &connection, const EntityName &) override
    {
        rest::Response response;
        response.status = 204;
        response.reason = "Nothing";
        response.content_type = "text/plain";
        connection.send_http_response(response);
    }
    void list_operation(WebServer &, rest::Connection &connection, const EntityName &) override
    {
        std::map<std::string, std::string> params;
        connection.get_http_request().get_uri_params(params);
        std::string text;
        // The map is ordered by key, so the text does not depend on the order in the query:
        // "b=2&a=1" gives "a=1;b=2;".
        for (const auto &[key, value] : params) {
            text += key + "=" + value + ";";
        }
        rest::Response response;
        response.reason = "Listed";
        response.content_type = "text/plain";
        // text is a local of this function and outlives the send below, so the pointer stays valid
        // while the response is written.
        response.body = text.c_str();
        response.body_length = text.size();
        connection.send_http_response(response);
    }
    // Sends the received body back, up to its first NUL since the length comes from strlen. The
    // count rises before anything is sent, so a client that has its 201 also finds the create
    // counted.
    void create_operation(WebServer &, rest::Connection &connection, const EntityName &,
                          const StringBuffer &body) override
    {
        ++creates;
        rest::Response response;
        response.status = 201;
        response.reason = "Created";
        response.content_type = "text/plain";
        response.body = body.c_str();
        response.body_length = std::strlen(body.c_str());
        connection.send_http_response(response);
    }
};
std::atomic<int> ProbeHandler::creates{0};

// Runs a real server for each test. A test first sets what it needs on property_ (access
// controller, body limit), then calls start(), then talks to the server through send(). Settings
// that the server reads while starting have to be in place before start().
class RestServerTest : public testsupport::TempDirTest {
protected:
    void TearDown() override
    {
        // The registrator goes first, while the probe handler and the property that the server was
        // started with still exist. The logger is uninstalled last so that it is there during the
        // shutdown.
        registrator_.reset();
        property_.uninstall_logger();
    }

    // Starts the server on a free loopback port with the probe resource on "/probe*".
    void start(const std::vector<std::pair<std::string, std::string>> &options = {})
    {
        // Port 0 lets the system choose a free port, so that tests running side by side do not
        // collide. The number chosen is read back below.
        property_.webserver_option("listening_ports", "127.0.0.1:0");
        for (const auto &[key, value] : options) {
            property_.webserver_option(key, value);
        }
        property_.install_logger();
        // A test of the API keys has put its own controller in place by now, and it is kept. The
        // other tests get one that is disabled, so their requests need no key.
        if (property_.acl() == nullptr) {
            property_.acl(std::make_unique<DisabledAccessController>());
        }
        registrator_ = std::make_unique<CivetWebServerRegistrator>();
        registrator_->initialize(property_);
        // The probe can be registered only after initialize(), which creates the server it is
        // attached to.
        probe_ = std::make_unique<rest::civetweb::CivetWebHandler<ProbeHandler>>(*registrator_->server(), property_);
        registrator_->server()->add_handler("/probe*", probe_.get());
        port_ = registrator_->server()->listening_ports().at(0);
        // A fatal assertion in a helper leaves only the helper: the test that called start() goes
        // on.
        ASSERT_GT(port_, 0);
    }

    HttpReply send(const std::string &text) { return exchange(port_, text); }

    ServiceProperty property_;
    std::unique_ptr<CivetWebServerRegistrator> registrator_;
    std::unique_ptr<CivetHandler> probe_;
    int port_ = 0;
};

// The message of an XML error body.
std::string xml_message(const std::string &body)
{
    // The 9 below is the length of "<message>". The text is returned as it stands in the XML, with
    // its escapes, and a body lacking either tag gives a marker that the failing check then
    // prints.
    const std::size_t begin = body.find("<message>");
    const std::size_t end = body.find("</message>");
    return begin == std::string::npos || end == std::string::npos ? std::string("<no message>")
                                                                   : body.substr(begin + 9, end - begin - 9);
}

// The method and the declared length choose the operation, and a pair that fits none is refused
// before a handler sees it. The last two cases do choose an operation, which the applications
// resource then refuses for 'Shapes'.
TEST_F(RestServerTest, OperationChoiceAndItsRefusals)
{
    start();
    const std::string some = "<x/>";
    // An empty body is not the same as no body: given this string, request() writes
    // "Content-Length: 0", while a null pointer leaves the line out. A POST is refused in both
    // cases, but with different reasons.
    const std::string none;
    struct Case {
        std::string text;
        int status;
        std::string reason;
        std::string message_part;
    } cases[] = {
        {request("GET", "/dds/rest1/applications", "", &some), 422, "Invalid URL or operation",
         "GET on '' with content length greater than zero is an invalid operation"},
        {request("POST", "/dds/rest1/applications/Shapes", "", &none), 422, "Invalid URL or operation",
         "POST on 'Shapes' with content length equal to zero is an invalid operation"},
        {request("DELETE", "/dds/rest1/applications/Shapes", "", &some), 422, "Invalid URL or operation",
         "DELETE on 'Shapes' with content length greater than zero"},
        {request("POST", "/dds/rest1/applications"), 422, "Error Content-length of the HTTP request is invalid",
         "Error Content-length of the HTTP request is invalid"},
        {request("GET", "/dds/rest1/applications/Shapes"), 422, "Invalid URL or operation",
         " Invalid READ_OPERATION on 'Shapes'"},
        {request("PUT", "/dds/rest1/applications/Shapes", "", &some), 422, "Invalid URL or operation",
         " Invalid UPDATE_OPERATION on 'Shapes'"},
    };
    for (const Case &c : cases) {
        HttpReply reply = send(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reply.status, c.status);
        // The leading blank and the closing line break pin the whole end of the status line, so a
        // longer reason would not pass.
        EXPECT_NE(reply.raw.find(" " + std::to_string(c.status) + " " + c.reason + "\r\n"), std::string::npos)
            << reply.raw;
        EXPECT_EQ(reply.headers["content-type"], "application/dds-web+xml");
        // Compares the announced length with the bytes that arrived, which would differ if the
        // length were taken before the message is escaped.
        EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
        EXPECT_EQ(reply.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><error><code>INVALID_INPUT</code>", 0), 0u)
            << reply.body;
        EXPECT_NE(xml_message(reply.body).find(c.message_part), std::string::npos) << reply.body;
    }
}

// The request's Content-Type picks the form of the error, without regard to case and with
// parameters such as the charset ignored. Reading 'Shapes' is refused anyway, which makes it a
// simple way to get an error body.
TEST_F(RestServerTest, ErrorBodyFormFollowsTheContentType)
{
    start();
    for (const char *type : {"application/json", "APPLICATION/JSON", "application/dds-web+json", "application/tamsel+json",
                             "application/json; charset=utf-8"}) {
        HttpReply reply = send(request("GET", "/dds/rest1/applications/Shapes", std::string("Content-Type: ") + type + "\r\n"));
        EXPECT_EQ(reply.headers["content-type"], "application/dds-web+json") << type;
        json_document document;
        ASSERT_NO_THROW(document.parse(reply.body.data(), reply.body.size())) << reply.body;
        json_value *code = json_document::find_node(document.root(), "code");
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(code->u.string.ptr, "INVALID_INPUT");
    }
    // "application/jsonp" is here because it starts like the JSON type: a comparison of the
    // beginning alone would take it for JSON.
    for (const char *type : {"text/xml", "application/xml", "text/plain", "application/jsonp"}) {
        HttpReply reply = send(request("GET", "/dds/rest1/applications/Shapes", std::string("Content-Type: ") + type + "\r\n"));
        EXPECT_EQ(reply.headers["content-type"], "application/dds-web+xml") << type;
    }
}

TEST_F(RestServerTest, HostilePathComesBackEscapedInBothForms)
{
    start();
    // '"', '<', '>', '&' and a control character in the application name.
    const std::string path = "/dds/rest1/applications/a%22%3C%3E%26%01b";
    HttpReply xml = send(request("GET", path));
    EXPECT_EQ(xml.status, 422);
    // The path is decoded before it enters the message and then escaped for XML. The byte 01,
    // which XML 1.0 does not allow even as a reference, becomes the four visible characters \x01,
    // and the quotation mark may stay as it is in element text.
    EXPECT_NE(xml.body.find("a\"&lt;&gt;&amp;\\x01b"), std::string::npos) << xml.body;
    EXPECT_EQ(xml.body.find('\x01'), std::string::npos);
    EXPECT_EQ(xml.body.find("<>"), std::string::npos);

    HttpReply json = send(request("GET", path, "Content-Type: application/json\r\n"));
    json_document document;
    ASSERT_NO_THROW(document.parse(json.body.data(), json.body.size())) << json.body;
    json_value *message = json_document::find_node(document.root(), "message");
    ASSERT_NE(message, nullptr);
    // Compared after parsing, so the JSON escapes are already undone: the brackets and the
    // ampersand are plain again, and the control character is still the visible \x01.
    EXPECT_NE(std::string(message->u.string.ptr).find("a\"<>&\\x01b"), std::string::npos) << json.body;
}

// The key is checked before the operation is chosen: the GET with a body gets 401 without a key
// and 422 with one. A right key in the query string does not count, it has to come in the header.
TEST_F(RestServerTest, AccessControlRefusesBeforeAnyOperation)
{
    property_.acl(std::make_unique<AccessController>(tmp_.file("keys.db").string().c_str()));
    const std::string key = property_.acl()->create_api_key("test");
    // A new key may not be accepted at once. check_api_key() throws as long as it is not, so the
    // test polls until a call returns.
    ASSERT_TRUE(testsupport::wait_until([&] {
        try {
            property_.acl()->check_api_key(key.c_str());
            return true;
        } catch (const Exception &) {
            return false;
        }
    }));
    start();
    const std::string body = "<x/>";
    const std::string valid = "OMG-DDS-API-Key: " + key + "\r\n";
    const int creates = ProbeHandler::creates;
    struct Case {
        std::string text;
        int status;
    } cases[] = {
        {request("POST", "/probe", "", &body), 401},
        {request("GET", "/dds/rest1/applications", "", &body), 401}, // an invalid operation too
        {request("POST", "/probe?OMG-DDS-API-Key=" + key, "", &body), 401},
        {request("POST", "/probe", "OMG-DDS-API-Key: wrong\r\n", &body), 401},
        {request("GET", "/dds/rest1/applications", valid, &body), 422},
        {request("POST", "/probe", valid, &body), 201},
    };
    for (const Case &c : cases) {
        HttpReply reply = send(c.text);
        EXPECT_EQ(reply.status, c.status) << c.text;
        if (c.status == 401) {
            EXPECT_EQ(xml_message(reply.body), "Access Denied") << reply.body;
            EXPECT_NE(reply.body.find("<code>ACCESS_DENIED</code>"), std::string::npos);
        }
    }
    // Of the four POSTs to the probe only the one with the valid header may reach the handler,
    // hence exactly one more.
    EXPECT_EQ(ProbeHandler::creates, creates + 1);
}

// Headers that declare a large body, and a first piece of it: the answer must come before the
// client sends the rest. A refused key or origin is answered without the body being read (the
// server waits a minute for a missing body, the client only twenty seconds for the answer).
TEST_F(RestServerTest, RefusalsAreAnsweredBeforeTheBodyIsRead)
{
    property_.acl(std::make_unique<AccessController>(tmp_.file("keys.db").string().c_str()));
    const std::string key = property_.acl()->create_api_key("test");
    ASSERT_TRUE(testsupport::wait_until([&] {
        try {
            property_.acl()->check_api_key(key.c_str());
            return true;
        } catch (const Exception &) {
            return false;
        }
    }));
    // The server's minute is well above the client's twenty seconds. A server that waited for the
    // body would run into the client's timeout and leave answer empty, instead of passing late.
    start({{"request_timeout_ms", "60000"}});
    const int creates = ProbeHandler::creates;
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"", 401},
        {"OMG-DDS-API-Key: wrong\r\n", 401},
        {"OMG-DDS-API-Key: " + key + "\r\nOrigin: http://elsewhere.example\r\n", 403},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        // Announces 15000000 bytes and sends 1000 of them, so 14999000 stay outstanding for as
        // long as the connection lasts.
        const std::string head = "POST /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                 "Content-Length: 15000000\r\n\r\n" + std::string(1000, 'b');
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        std::string answer;
        char buffer[4096];
        // Stops at the closing tag of the error, as the connection might stay open after it. The
        // tag is looked for before recv(), so no further read waits once the answer is complete.
        for (ssize_t n; answer.find("</error>") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << answer;
    }
    EXPECT_EQ(ProbeHandler::creates, creates);
    const std::string body = "<x/>";
    // The same key with a complete body and no foreign origin is accepted, so the refusals above
    // came from the headers and not from the resource.
    EXPECT_EQ(send(request("POST", "/probe", "OMG-DDS-API-Key: " + key + "\r\n", &body)).status, 201);
}

// A failure whose exception logs nothing still says why in the error body when status lines were
// captured before it (a chunked POST has no length the service accepts).
TEST_F(RestServerTest, ErrorBodyHoldsTheReasonBesideTheCapturedLines)
{
    VESKConfigLogger *logger = VESKConfigLogger::get_instance();
    // The verbosity belongs to the logger instance shared by the whole process, so the old value
    // is kept and put back once the reply is there.
    const DDS_UnsignedLong before = logger->get_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION);
    property_.param_verbosity(3).setup_verbosity_level();
    logger->set_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION,
                                     static_cast<DDS_UnsignedLong>(property_.dumrak_verbosity()));
    start();
    // A single chunk of 4 bytes, "<x/>", and the closing chunk of size 0. The body is well formed,
    // only its length is not announced.
    const HttpReply chunked = send("POST /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n4\r\n<x/>\r\n0\r\n\r\n");
    logger->set_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION, before);
    EXPECT_EQ(chunked.status, 422);
    const std::string message = xml_message(chunked.body);
    // The captured status line and the exception's own text must both be there: a message built
    // from the capture alone would show the request but not why it failed.
    EXPECT_NE(message.find("Received request 'POST' on '/probe'"), std::string::npos) << chunked.body;
    EXPECT_NE(message.find("Error Content-length of the HTTP request is invalid"), std::string::npos)
        << chunked.body;
}

TEST_F(RestServerTest, QueryParametersAndBodylessResponses)
{
    start();
    // A repeated key keeps its last value, '+' and "%41" are decoded to a blank and 'A', and a key
    // without '=' gets an empty value. The empty piece between two '&' counts as an empty key,
    // which sorts first and gives "=;".
    const struct {
        const char *query;
        const char *listed;
    } cases[] = {{"a=1&a=2", "a=2;"}, {"x=%41+b", "x=A b;"}, {"a", "a=;"}, {"a=1&&b=2", "=;a=1;b=2;"}};
    for (const auto &c : cases) {
        HttpReply reply = send(request("GET", std::string("/probe?") + c.query));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, c.listed) << c.query;
    }
    std::map<std::string, std::string> params;
    // The query is split before it is decoded, so "%26" ends up as an '&' inside the value and
    // does not start a new parameter.
    CivetWebRequest::parse_query("k=v%26w&k2=", params);
    EXPECT_EQ(params, (std::map<std::string, std::string>{{"k", "v&w"}, {"k2", ""}}));

    HttpReply empty = send(request("GET", "/probe/thing"));
    EXPECT_EQ(empty.status, 204);
    // The length line is present even for a 204, so a client can tell at once that nothing
    // follows.
    EXPECT_EQ(empty.headers["content-length"], "0");
    EXPECT_EQ(empty.headers["cache-control"], "no-cache");
    EXPECT_NE(empty.headers["date"].find(" GMT"), std::string::npos);
    EXPECT_TRUE(empty.body.empty());
}

TEST_F(RestServerTest, CrossOriginRequestsAndCorsLine)
{
    start();
    const std::string body = "<x/>";
    const int creates = ProbeHandler::creates;
    HttpReply foreign = send(request("POST", "/probe", "Origin: http://elsewhere.example\r\n", &body));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_NE(foreign.body.find("<code>PERMISSIONS_ERROR</code>"), std::string::npos);
    // The unchanged count shows that the foreign request was stopped ahead of the handler and not
    // merely answered with an error after the create.
    EXPECT_EQ(ProbeHandler::creates, creates);

    // The page of the service itself may call it; no CORS line is ever added by default.
    HttpReply own = send(request("POST", "/probe", "Origin: http://127.0.0.1\r\n", &body));
    // The Origin names the same host as the Host line that request() writes, both without a port.
    EXPECT_EQ(own.status, 201);
    EXPECT_EQ(own.body, body);
    EXPECT_EQ(own.headers.count("access-control-allow-origin"), 0u);
    EXPECT_EQ(send(request("GET", "/probe")).headers.count("access-control-allow-origin"), 0u);
}

TEST_F(RestServerTest, ConfiguredOriginIsAdmittedAndAnnounced)
{
    start({{"access_control_allow_origin", "http://app.example"}});
    const std::string body = "<x/>";
    HttpReply reply = send(request("POST", "/probe", "Origin: http://app.example\r\n", &body));
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.headers["access-control-allow-origin"], "http://app.example");
    EXPECT_EQ(send(request("POST", "/probe", "Origin: http://other.example\r\n", &body)).status, 403);
    // The configured origin is announced only in answer to a request that carries an Origin line,
    // and this one has none.
    EXPECT_EQ(send(request("GET", "/probe")).headers.count("access-control-allow-origin"), 0u);
}

TEST_F(RestServerTest, OversizedInputIsRefusedAndServingGoesOn)
{
    // The limit is set low so that both sides of it are cheap to test: 1000 bytes are refused, and
    // the 100 bytes further down, exactly at the limit, are accepted.
    property_.max_body_size(100);
    start();
    const std::string large(1000, 'x');
    HttpReply refused = send(request("POST", "/probe", "", &large));
    EXPECT_EQ(refused.status, 413);
    // The length does not fit into 32 bits, so a conversion that cut it off could let it pass as a
    // smaller number. No body follows, and the refusal has to come from the header alone.
    HttpReply declared = send("POST /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Content-Length: 99999999999\r\n\r\n");
    EXPECT_EQ(declared.status, 413);
    const std::string small(100, 'y');
    EXPECT_EQ(send(request("POST", "/probe", "", &small)).status, 201);

    HttpReply headers = send(request("GET", "/probe", "X-Filler: " + std::string(40000, 'h') + "\r\n"));
    // Only success is ruled out. If the server closes without a reply, exchange() leaves the
    // status at 0, which is accepted here as well.
    EXPECT_NE(headers.status, 200);
    EXPECT_EQ(send(request("GET", "/probe")).status, 200);
}

TEST_F(RestServerTest, BuiltinPathsFallToTheParticipantsWhenBuiltinTopicsAreOff)
{
    start();
    HttpReply reply =
        send(request("GET", "/dds/rest1/applications/A/domain_participants/P/builtin_subscribers/Default"));
    EXPECT_EQ(reply.status, 422);
    // The operation's name in the message shows that a resource took the path and refused to be
    // read. A path that nobody takes would not give this message.
    EXPECT_NE(xml_message(reply.body).find("READ_OPERATION"), std::string::npos) << reply.body;
}

// Static files of the document root whose names a browser sends percent-encoded: the path of a
// request no handler takes is decoded once and the file served; a handler added after the start
// still takes its paths first.
TEST_F(RestServerTest, StaticFilesWithEncodedNamesAreServed)
{
    const auto root = tmp_.path() / "root";
    std::filesystem::create_directories(root / "sub dir");
    const struct {
        std::string file;
        std::string path;
    } files[] = {{"plain.html", "/plain.html"},
                 {"my page.html", "/my%20page.html"},
                 {"caf\xC3\xA9.html", "/caf%C3%A9.html"},
                 {"sub dir/x.html", "/sub%20dir/x.html"},
                 {"100%25.html", "/100%2525.html"}, // decoded once: the name holds "%25"
                 {"a+b.html", "/a+b.html"}};         // '+' is no blank in a path
    // Each file holds its own name, so the body of a reply proves which file was served and not
    // just that some file was found.
    for (const auto &f : files) {
        tmp_.write_file("root/" + f.file, "<p>" + f.file + "</p>");
    }
    start({{"document_root", root.string()}});
    for (const auto &f : files) {
        const HttpReply reply = send(request("GET", f.path));
        EXPECT_EQ(reply.status, 200) << f.path;
        EXPECT_EQ(reply.body, "<p>" + f.file + "</p>") << f.path;
    }
    // One letter short of an existing name: the decoded path must match a file exactly.
    EXPECT_EQ(send(request("GET", "/my%20page.htm")).status, 404);
    // A directory is redirected to its path with a slash, written as the request wrote it.
    HttpReply directory = send(request("GET", "/sub%20dir"));
    EXPECT_EQ(directory.status, 301);
    EXPECT_EQ(directory.headers["location"], "/sub%20dir/");
    // The probe was registered after the server had started with a document root, and its path
    // still goes to the handler and not to the files.
    EXPECT_EQ(send(request("GET", "/probe")).status, 200);
}

// Paths whose escapes would lead out of the document root, or past civetweb's removal of dot
// segments, are refused; escapes are decoded once only, so a double encoding names a file whose
// name holds the escape, which the root does not have.
TEST_F(RestServerTest, EscapedTraversalsStayInTheDocumentRoot)
{
    // The root lies one level below the temporary directory and secret.txt beside it, so a single
    // step upwards would reach the file. "/sub%20dir/" needs two steps, which is why its cases
    // repeat the dots.
    const auto root = tmp_.path() / "root";
    std::filesystem::create_directories(root / "sub dir");
    tmp_.write_file("root/sub dir/x.html", "inside");
    tmp_.write_file("secret.txt", "SECRET");
    start({{"document_root", root.string()}});
    // 400 means that the decoded path was refused for its form, even where it would stay inside,
    // as "/sub%20dir/%2E/x.html" would. 404 means that the path was acceptable but names no file
    // under the root: "/%252E%252E/secret.txt" decodes to a directory literally called "%2E%2E".
    const struct {
        const char *path;
        int status;
    } cases[] = {
        // Encoded "..".
        {"/%2E%2E/secret.txt", 400},
        {"/%2e%2e/secret.txt", 400},
        {"/.%2E/secret.txt", 400},
        {"/sub%20dir/%2E%2E/%2E%2E/secret.txt", 400},
        {"/sub%20dir/%2E/x.html", 400},
        // Encoded '/' and '\'.
        {"/..%2Fsecret.txt", 400},
        {"/%2E%2E%2Fsecret.txt", 400},
        {"/sub%20dir%2F..%2F..%2Fsecret.txt", 400},
        {"/..%5Csecret.txt", 400},
        {"/..%5c..%5csecret.txt", 400},
        {"/%2E%2E%5Csecret.txt", 400},
        // Overlong UTF-8 forms of '.', '/' and '\'.
        {"/%C0%AE%C0%AE/secret.txt", 400},
        {"/..%C0%AFsecret.txt", 400},
        {"/..%C1%9Csecret.txt", 400},
        {"/%E0%80%AE%E0%80%AE/secret.txt", 400},
        {"/%F0%80%80%AE%F0%80%80%AE/secret.txt", 400},
        // A NUL byte would cut the name short.
        {"/sub%20dir/x.html%00.txt", 400},
        // Double encodings: decoded once, they name no file.
        {"/%252E%252E/secret.txt", 404},
        {"/..%252Fsecret.txt", 404},
        {"/..%255Csecret.txt", 404},
        {"/%25C0%25AE%25C0%25AE/secret.txt", 404},
        // Plain dot segments and backslashes: removed by civetweb before anything else.
        {"/../secret.txt", 404},
        {"/..\\secret.txt", 404},
        {"/sub%20dir/../../secret.txt", 404},
    };
    for (const auto &c : cases) {
        const HttpReply reply = send(request("GET", c.path));
        EXPECT_EQ(reply.status, c.status) << c.path;
        // The body is checked besides the status, so the file's content may not appear in an error
        // page either.
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos) << c.path;
    }
    // The file inside is still served after the refusals.
    EXPECT_EQ(send(request("GET", "/sub%20dir/x.html")).body, "inside");
}

TEST(RestServerLifecycleTest, PortInUseAndRepeatedFinalize)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0 from the initializer, so the system picks one. getsockname() below tells
    // which, and the server is then pointed at a port that is certainly taken.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);

    ServiceProperty property;
    property.webserver_option("listening_ports", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    CivetWebServerRegistrator registrator;
    try {
        registrator.initialize(property);
        // Records the failure without leaving the test, so the socket is still closed and
        // finalize() still runs.
        ADD_FAILURE() << "a port in use was taken";
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), " Could not start the web server.");
        EXPECT_EQ(e.code(), GENERIC_SERVICE_ERROR);
    }
    // A failed start leaves no server behind. finalize() has to cope with that, and with being
    // called a second time, which the two calls below try by simply returning.
    EXPECT_EQ(registrator.server(), nullptr);
    ::close(fd);
    registrator.finalize();
    registrator.finalize();
}

TEST(RestServerOptionsTest, DefaultsKeepTheServerOnLoopbackWithoutCorsOrListing)
{
    ServiceProperty property;
    auto options = CivetWebServerRegistrator::effective_options(property);
    std::map<std::string, std::string> map;
    // The options are one flat list in which each name is followed by its value, hence the step of
    // 2. The bound leaves out a last entry that has no partner.
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        map[options[i]] = options[i + 1];
    }
    EXPECT_EQ(map["listening_ports"], "127.0.0.1:8080");
    EXPECT_EQ(map["access_control_allow_origin"], "");
    EXPECT_EQ(map["enable_directory_listing"], "no");
    EXPECT_EQ(map["tcp_nodelay"], "1");  // answers on kept-alive connections are not held back
    EXPECT_EQ(map["websocket_timeout_ms"], "1000"); // a session the service ends goes within a second
    // Paths reach the handlers as sent: each name is decoded on its own.
    EXPECT_EQ(map["decode_url"], "no");
    property.webserver_option("enable_directory_listing", "yes");
    property.webserver_option("decode_url", "yes");
    options = CivetWebServerRegistrator::effective_options(property);
    // Counted in the list itself, because the map above would hide a name that occurs twice. A
    // configured value has to replace the default and not be added beside it.
    EXPECT_EQ(std::count(options.begin(), options.end(), "enable_directory_listing"), 1);
    EXPECT_EQ(std::count(options.begin(), options.end(), "decode_url"), 1);
    // The entry after the name is its value. Unlike the directory listing, decode_url cannot be
    // changed by configuration, since handlers rely on receiving paths undecoded.
    EXPECT_EQ(*(std::find(options.begin(), options.end(), "decode_url") + 1), "no");
}

// The Date line of every answer: the current second in GMT, in the form HTTP dates take.
TEST(RestServerOptionsTest, DateIsTheCurrentSecondInGmt)
{
    // The expected text is built from the second read before the calls. If the clock has moved on
    // by the time both are done, the dates may belong to the next second, so the attempt is thrown
    // away and repeated, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const std::string first = get_current_date();
        const std::string again = get_current_date();
        if (std::time(nullptr) != before) {
            continue; // a second boundary passed meanwhile
        }
        std::tm utc{};
        ASSERT_NE(gmtime_r(&before, &utc), nullptr);
        char expected[64];
        ASSERT_GT(std::strftime(expected, sizeof(expected), "%a, %d %b %Y %H:%M:%S GMT", &utc), 0u);
        EXPECT_EQ(first, expected);
        // Two calls within one second must give the same text, so the second call is compared with
        // the same expectation.
        EXPECT_EQ(again, expected);
        return;
    }
    FAIL() << "no second without a boundary";
}

} // namespace
