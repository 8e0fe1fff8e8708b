// The control server's REST handlers over real HTTP, with the forwarder's operations replaced by
// recording ones: the answers of the metrics and logging endpoints, and the control server's
// start, replacement and closing through the service object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

#include <civetweb.h>

#include <cstdlib>

#include "collector_test_support.hpp"
#include "http_test_support.hpp"
#include "qel/monitoring/collector/http/ControlServer.hpp"
#include "qel/monitoring/collector/http/RestHandlers.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::monitoring::collector;

// What the replaced forwarder operations saw, and what they answer.
struct Fake {
    // The -1 of the two sequence lengths means "not called yet" and differs from the 0 of a call
    // with an empty sequence. `code` is the answer the next call gives, and `applications` is what
    // a matching selector finds.
    int calls = 0;
    int metric_selectors = -1;
    int logging_groups = -1;
    DDS_Long code = QEL_MONITORING_COMMAND_OK;
    int locks = 0;
    int unlocks = 0;
    std::vector<QEL_MonitoringForwarderApplicationResource *> applications;
};
// Global because the replaced operations are plain functions without a state of their own. Tests
// assign a new Fake before use, or counts from an earlier test would remain.
Fake fake;

// Stands in for both setting and updating a subscription. The message is filled in on success too,
// so the empty body expected of a 204 answer also shows that the handler does not pass it on. Any
// code other than 0 makes the result false.
DDS_Boolean fake_metrics(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                         const DDS_Monitoring_MetricSelectorSeq *selectors)
{
    ++fake.calls;
    fake.metric_selectors = DDS_Monitoring_MetricSelectorSeq_get_length(selectors);
    error->code = fake.code;
    DDS_String_replace(&error->message, "forwarder says no");
    return error->code == 0;
}

// Sets no message, unlike the metrics operation, so the logging cases with a failing forwarder
// check the status and expect no particular text.
DDS_Boolean fake_logging(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                         const DDS_Monitoring_LoggingGroupSeq *groups)
{
    ++fake.calls;
    fake.logging_groups = DDS_Monitoring_LoggingGroupSeq_get_length(groups);
    error->code = fake.code;
    return error->code == 0;
}

// The counter is at least 1 after the increment, so the call reports success while it counts.
// Comparing the two counters later shows whether each lock was released.
DDS_Boolean fake_lock(QEL_MonitoringForwarder *) { return ++fake.locks > 0; }
DDS_Boolean fake_unlock(QEL_MonitoringForwarder *) { return ++fake.unlocks > 0; }

DDS_Boolean fake_find(QEL_MonitoringForwarder *, QEL_MonitoringForwarderApplicationResourcePtrSeq *result,
                      const char *selector)
{
    const bool all = std::string(selector) == "//applications/*";
    const auto n = static_cast<DDS_Long>(all ? fake.applications.size() : 0);
    QEL_MonitoringForwarderApplicationResourcePtrSeq_ensure_length(result, n, n);
    for (DDS_Long i = 0; i < n; ++i) {
        *QEL_MonitoringForwarderApplicationResourcePtrSeq_get_reference(result, i) = fake.applications[i];
    }
    return DDS_BOOLEAN_TRUE;
}

// Starts a real server on a loopback port chosen by the kernel, with the forwarder's operations
// replaced. The handlers look at `property` while they serve a request, so a test may still change
// the forwarder or an operation after SetUp.
class RestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = Fake{};
        // Option names and values alternate in this list.
        property.options = {"listening_ports", "127.0.0.1:0"};
        // The address merely has to be non-null: the replaced operations ignore their forwarder
        // argument and use the global.
        property.forwarder = reinterpret_cast<QEL_MonitoringForwarder *>(&fake);
        // Set and update share one fake, as the tests compare the number of calls and of
        // selectors, which works the same for both.
        property.calls.set_metric_subscription_state = &fake_metrics;
        property.calls.update_metric_subscription_state = &fake_metrics;
        property.calls.set_logging_collection_level = &fake_logging;
        property.calls.set_logging_forwarding_level = &fake_logging;
        property.calls.lock_application_registry = &fake_lock;
        property.calls.unlock_application_registry = &fake_unlock;
        property.calls.find_matching_applications = &fake_find;
        server = http::create_server(std::make_unique<http::MetricsHandler>(map), std::make_unique<http::LoggingHandler>(),
                                     property);
        port = server->listening_ports().at(0);
    }
    httptest::Reply post(const std::string &target, const std::string &body,
                         const std::string &type = "application/json")
    {
        return httptest::request(port, "POST", target, body, type);
    }
    httptest::Reply get(const std::string &target) { return httptest::request(port, "GET", target, "", ""); }

    // The map and the property are declared before the server and so destroyed after it; its
    // handlers use both.
    service::ResourceMap map;
    http::CollectorServerProperty property;
    std::unique_ptr<http::Server> server;
    int port = 0;
};

// The prefixes end at the colon and the operation name is appended. Used as it stands, a prefix is
// the case of a URI without an operation.
const std::string METRICS = "/qel/collector_service/rest1/metrics:";
const std::string LOGGING = "/qel/collector_service/rest1/logging:";

// One request with the expected answer. `forwarder_code` is what the fake forwarder returns,
// `body_contains` a piece of the body, where the empty string matches any body, and
// `forwarder_calls` tells a request refused by the handler (0) from one that reached the forwarder
// (1).
struct Case {
    std::string what;
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    DDS_Long forwarder_code;
    int status;
    std::string body_contains;
    int forwarder_calls;
};

// Goes through the answers of the metrics endpoint: requests refused for their content type, JSON
// or selector, results of the forwarder, and operations or methods that are not served.
TEST_F(RestTest, MetricsEndpoint)
{
    const std::string set = METRICS + "set_subscription_state";
    // With a call count of 1 the status follows the forwarder's code: 0 gives 204, 1 gives 501 and
    // 3 gives 404. With a count of 0 the handler decided by itself. An operation it does not serve
    // is answered differently by method: pause gives 501 to a POST and 404 to a GET.
    const std::vector<Case> cases = {
        {"charset parameter", "POST", set, "[]", "application/json; charset=utf-8", 0, 400,
         "Content-Type must be \"application/json\".", 0},
        {"empty array", "POST", set, "[]", "application/json", 0, 204, "", 1},
        {"single object", "POST", set, R"({"resource_selector":"//applications/x","subscribe_metrics_selectors":[]})",
         "application/json", 0, 400, "Invalid JSON. Please check the format of the request body.", 0},
        {"number in the subscribe list", "POST", set,
         R"([{"resource_selector":"//applications/x","subscribe_metrics_selectors":[1]}])", "application/json", 0, 400,
         "Invalid JSON", 0},
        {"not JSON", "POST", set, "[{", "application/json", 0, 400, "set_subscription_state_operation:", 0},
        {"update without unsubscribe list", "POST", METRICS + "update_subscription_state",
         R"([{"resource_selector":"//applications/x","subscribe_metrics_selectors":[]}])", "application/json", 0, 400, "Invalid JSON", 0},
        {"forwarder not supported", "POST", set,
         R"([{"resource_selector":"//applications/x","subscribe_metrics_selectors":["*"]}])", "application/json", 1, 501,
         "forwarder says no", 1},
        // A malformed selector is the request's fault, answered before the forwarder is asked.
        {"malformed selector in the body", "POST", set,
         R"([{"resource_selector":"//applications/GUID(zz","subscribe_metrics_selectors":["*"]}])", "application/json",
         0, 400, "Malformed resource_selector \\\"//applications/GUID(zz\\\"", 0},
        {"selector without a leading slash", "POST", METRICS + "update_subscription_state",
         R"([{"resource_selector":"x","subscribe_metrics_selectors":[],"unsubscribe_metrics_selectors":[]}])",
         "application/json", 0, 400, "Malformed resource_selector", 0},
        {"GET malformed selector", "GET", METRICS + "get_subscription_state?resource_selector=////", "", "", 0, 400,
         "Malformed resource_selector", 0},
        {"GET unknown collection", "GET", METRICS + "get_subscription_state?resource_selector=//things/*", "", "", 0,
         400, "Malformed resource_selector", 0},
        {"GET NUL and a byte that is no text", "GET", METRICS + "get_subscription_state?resource_selector=%00%ff", "",
         "", 0, 400, "Malformed resource_selector", 0},
        {"forwarder found nothing", "POST", set, "[]", "application/json", 3, 404, "forwarder says no", 1},
        {"pause", "POST", METRICS + "pause", "[]", "application/json", 0, 501, "", 0},
        {"get operation by POST", "POST", METRICS + "get_subscription_state", "[]", "application/json", 0, 501,
         "{\"code\":\"Not Implemented\",\"message\":\"handle_post:Invalid operation\"}", 0},
        {"GET without query", "GET", METRICS + "get_subscription_state", "", "", 0, 400,
         "resource_selector URI parameter is required", 0},
        {"GET matching nothing", "GET", METRICS + "get_subscription_state?resource_selector=//applications/*", "", "", 0,
         404, "\"code\":\"Not Found\"", 0},
        {"GET of another operation", "GET", METRICS + "pause", "", "", 0, 404, "Unknown operation", 0},
        {"URI ending at the colon", "GET", METRICS, "", "", 0, 404, "Unknown operation", 0},
        {"DELETE", "DELETE", set, "", "", 0, 405, "", 0},
    };
    for (const Case &c : cases) {
        // The count starts at zero for each case, so a call in one case cannot hide a missing call
        // in another.
        fake.calls = 0;
        fake.code = c.forwarder_code;
        const auto r = httptest::request(port, c.method, c.target, c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.raw;
        EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(fake.calls, c.forwarder_calls) << c.what;
        // An answer without a body must still say Content-Length: 0, or a client on a kept
        // connection could wait for more.
        if (c.status == 204 || c.status == 405) {
            EXPECT_EQ(r.header("Content-Length"), "0") << c.what;
            EXPECT_EQ(r.body, "") << c.what;
        }
    }
    fake.code = 0;
    post(set, "[]");
    // The empty array is not short-circuited: the forwarder is called with a sequence of length 0,
    // not left at the initial -1.
    EXPECT_EQ(fake.metric_selectors, 0);
    post(set, R"([{"resource_selector":"//applications/a","subscribe_metrics_selectors":[]},{"resource_selector":"//applications/b","subscribe_metrics_selectors":["x"]}])");
    // One selector element per object in the array, whether its subscribe list is empty or not.
    EXPECT_EQ(fake.metric_selectors, 2);
}

// Uses one application with a forwarding setting and no collection settings, so that a handler
// reading the wrong one of the two lists would give a different body.
TEST_F(RestTest, LoggingEndpoint)
{
    QEL_MonitoringForwarderApplicationResource app{};
    DDS_Monitoring_LoggingSettingSeq_initialize(&app.collection_settings);
    DDS_Monitoring_LoggingSettingSeq_initialize(&app.forwarding_settings);
    DDS_Monitoring_LoggingSettingSeq_ensure_length(&app.forwarding_settings, 1, 1);
    // The answer is expected to show this pair of numbers as the names "SERVICE" and "WARNING".
    DDS_Monitoring_LoggingSettingSeq_get_reference(&app.forwarding_settings, 0)->facility = 22;
    DDS_Monitoring_LoggingSettingSeq_get_reference(&app.forwarding_settings, 0)->verbosity = 31;
    // The quote has to come back escaped in the JSON answer. The array is writable because the
    // resource's name field takes a non-const pointer, and it belongs to the test, so nothing has
    // to free it.
    char name[] = "app\"1";
    app.name = name;
    // The registry holds the address of a local variable, valid as long as this test runs; the
    // next SetUp replaces the whole Fake.
    fake.applications = {&app};

    const std::string set = LOGGING + "set_forwarding_level";
    const std::string get_level = LOGGING + "get_forwarding_level?application_selector=";
    // Differs from the accepted request below in the verbosity: names are matched with their case,
    // so "debug" is refused where "ERROR" passes.
    const std::string debug = R"([{"application_selector":"//applications/*","logging_settings":[{"facility":"USER","verbosity":"debug"}]}])";
    const std::string error = R"([{"application_selector":"//applications/*","logging_settings":[{"facility":"USER","verbosity":"ERROR"}]}])";
    // The mapping of forwarder codes is as for metrics, with code 2 giving 500. The GET cases
    // expect 0 calls even when they succeed, because finding applications does not go through the
    // counted operations.
    const std::vector<Case> cases = {
        {"lower-case verbosity", "POST", set, debug, "application/json", 0, 400, "Invalid verbosity", 0},
        {"empty array", "POST", LOGGING + "set_collection_level", "[]", "application/json", 0, 204, "", 1},
        {"accepted", "POST", set, error, "application/json", 0, 204, "", 1},
        {"forwarder not supported", "POST", set, error, "application/json", 1, 501, "", 1},
        {"forwarder failure", "POST", set, error, "application/json", 2, 500, "", 1},
        {"setting without verbosity", "POST", set,
         R"([{"application_selector":"//applications/a","logging_settings":[{"facility":"USER"}]}])",
         "application/json", 0, 400, "Invalid JSON", 0},
        {"malformed application selector", "POST", set,
         R"([{"application_selector":"applications","logging_settings":[{"facility":"USER","verbosity":"ERROR"}]}])",
         "application/json", 0, 400, "Malformed application_selector", 0},
        {"GET malformed selector", "GET", get_level + "%00%ff", "", "", 0, 400, "Malformed application_selector", 0},
        {"request_snapshot by POST", "POST", LOGGING + "request_snapshot", "[]", "application/json", 0, 501, "", 0},
        {"request_snapshot by GET", "GET", LOGGING + "request_snapshot", "", "", 0, 404, "Unknown operation", 0},
        {"GET", "GET", get_level + "//applications/*", "", "", 0, 200,
         R"([{"application":"app\"1","logging_settings":[{"facility":"SERVICE","verbosity":"WARNING"}]}])", 0},
        {"GET without selector", "GET", LOGGING + "get_collection_level", "", "", 0, 400,
         "application_selector URI parameter is required", 0},
        {"no application matches", "GET", get_level + "//applications/none", "", "", 0, 404, "No applications found", 0},
        {"PATCH", "PATCH", set, "", "", 0, 405, "", 0},
    };
    for (const Case &c : cases) {
        fake.calls = 0;
        fake.code = c.forwarder_code;
        const auto r = httptest::request(port, c.method, c.target, c.body, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.raw;
        EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(fake.calls, c.forwarder_calls) << c.what;
        // The counters run on over the cases, and they must agree after each one, also when no
        // application matched and the answer was 404.
        EXPECT_EQ(fake.locks, fake.unlocks) << c.what;
    }
    // Compares the whole body, where the table looked for a part of it.
    EXPECT_EQ(get(get_level + "//applications/*").body,
              R"([{"application":"app\"1","logging_settings":[{"facility":"SERVICE","verbosity":"WARNING"}]}])");
    // Collection settings are read for get_collection_level: none stored.
    EXPECT_EQ(get(LOGGING + "get_collection_level?application_selector=//applications/*").body,
              R"([{"application":"app\"1","logging_settings":[]}])");
    // The sequences belong to a plain C structure without a destructor, so the test releases them
    // itself.
    DDS_Monitoring_LoggingSettingSeq_finalize(&app.collection_settings);
    DDS_Monitoring_LoggingSettingSeq_finalize(&app.forwarding_settings);
}

TEST_F(RestTest, WithoutForwarderRequestsGet503)
{
    // Changed after the server was created: the forwarder is looked up when a request comes in,
    // not remembered at the start.
    property.forwarder = nullptr;
    EXPECT_EQ(post(METRICS + "set_subscription_state", "[]").status, 503);
    EXPECT_EQ(post(LOGGING + "set_collection_level", "[]").status, 503);
    const auto r = get(LOGGING + "get_collection_level?application_selector=//applications/*");
    EXPECT_EQ(r.status, 503);
    // The status line up to and including its line end is 34 characters: 32 of text, then CR and
    // LF.
    EXPECT_EQ(r.head.substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n");
    // Neither counter goes below zero, so a sum of 0 means that no setting was changed and no lock
    // was taken.
    EXPECT_EQ(fake.calls + fake.locks, 0);
}

TEST_F(RestTest, ClosingWaitsForCallsInProgress)
{
    // A call blocks in the forwarder; the server closes only after it returned its answer.
    static std::atomic<bool> entered{false};
    // Static, because the lambda below becomes a plain function pointer and so cannot capture
    // anything.
    static std::atomic<bool> release{false};
    static std::atomic<bool> returned{false};
    entered = release = returned = false;  // a repeated run starts afresh
    property.calls.set_metric_subscription_state = [](QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *,
                                                      const DDS_Monitoring_MetricSelectorSeq *) -> DDS_Boolean {
        entered = true;
        // The wait has a limit, so a test that goes wrong does not hold the server's thread for
        // good.
        testsupport::wait_until([] { return release.load(); }, 60000);
        returned = true;
        return DDS_BOOLEAN_TRUE;
    };
    httptest::Reply reply;
    // Sent from a thread of its own, since post returns with the answer and the answer is held
    // back until `release` is set.
    std::thread client([&] { reply = post(METRICS + "set_subscription_state", "[]"); });
    // The close must not begin before the call is inside the forwarder, or there would be nothing
    // to wait for.
    ASSERT_TRUE(testsupport::wait_until([] { return entered.load(); }, 60000));
    std::atomic<bool> closed{false};
    std::atomic<bool> closed_under_the_call{false};
    std::thread closer([&] {
        http::close_server(server, std::chrono::milliseconds(100), 100);
        // Read directly after the close has returned. If the blocked call had not finished by
        // then, the server was closed underneath it.
        closed_under_the_call = !returned.load();
        closed = true;
    });
    // The call is held a moment while the close goes on; a close that did not wait is seen by
    // the order of the two, whenever it ends.
    testsupport::wait_until([&] { return closed.load(); }, 300);
    release = true;
    // Both threads are joined before their results are read; `reply` is an ordinary variable
    // written by the client thread.
    closer.join();
    client.join();
    EXPECT_FALSE(closed_under_the_call.load()) << "the server closed before the call in progress returned";
    // The client still gets its regular answer, although the close was requested while its call
    // was running.
    EXPECT_EQ(reply.status, 204);
    // close_server also clears the pointer it is given, so the fixture has nothing left to
    // destroy.
    EXPECT_EQ(server, nullptr);
}

// ---- The control server of the service object ----

ServiceProperty collector(const std::string &control)
{
    ServiceProperty p;
    p.cfg_name = "C";
    p.skip_default_files = true;
    p.cfg_file = "str://<dds><collector_service name=\"C\"><receivers><dds_receiver><domain_id>" +
                 std::to_string(testsupport::next_domain_id()) +
                 "</domain_id></dds_receiver></receivers><exporters><dds_exporter><domain_id>" +
                 std::to_string(testsupport::next_domain_id()) + "</domain_id></dds_exporter></exporters>" + control +
                 "</collector_service></dds>";
    return p;
}

TEST(ControlServer, ListeningPortsOnLoopbackOnly)
{
    const std::vector<std::pair<std::string, bool>> ports = {
        {"127.0.0.1:8080", true},       {"127.0.0.2:80,localhost:81", true}, {"0.0.0.0:8080", false},
        {"127.0.0.1:1,192.0.2.7:2", false}, {"8080", false}};
    for (const auto &[text, loopback] : ports) {
        EXPECT_EQ(http::listens_on_loopback_only(text), loopback) << text;
    }
}

// The control server takes its thread count from the settings and reads requests within its own
// request timeout; a thread count that is not a positive integer is refused.
TEST(ControlServer, ThreadsAndRequestTimeoutFromTheSettings)
{
    // Supplies a non-null address to act as the forwarder. The test sends no requests, so nothing
    // is called through it.
    int dummy = 0;
    auto *forwarder = reinterpret_cast<QEL_MonitoringForwarder *>(&dummy);
    struct Case {
        std::string threads_element;
        int threads;
    } cases[] = {{"<num_threads>6</num_threads>", 6}, {"", http::Server::DEFAULT_THREADS}};
    for (const Case &c : cases) {
        service::Service s(collector("<control><http_server><listening_ports><port>" +
                                     std::to_string(testsupport::free_tcp_port()) + "</port></listening_ports>" +
                                     c.threads_element + "</http_server></control>"),
                           nullptr, false);
        // The control server comes into being when the service is given a forwarder, so this has
        // to precede the checks.
        s.monitoring_forwarder(forwarder);
        ASSERT_NE(s.control_server(), nullptr);
        EXPECT_EQ(s.control_server()->threads(), c.threads) << c.threads_element;
        EXPECT_EQ(s.control_server()->request_timeout(), std::chrono::milliseconds(10000));
        // Long requests may take fewer threads than there are, which leaves at least one for short
        // ones.
        EXPECT_LT(s.control_server()->long_request_limit(), c.threads);
        s.release_monitoring_forwarder(forwarder);
    }
    for (const std::string bad : {"0", "x", "-3"}) {
        // Just the construction is inside the lambda: a wrong thread count has to be refused
        // there, before a forwarder or a port comes into play.
        const std::string failure = testsupport::failure_of([&] {
            service::Service s(collector("<control><http_server><num_threads>" + bad +
                                         "</num_threads></http_server></control>"),
                               nullptr, false);
        });
        EXPECT_FALSE(failure.empty()) << bad;
    }
}

// Follows the control server through the life of the service: absent without a listening port,
// started with a forwarder, replaced when the forwarder is given again, and gone after the
// release.
TEST(ControlServer, StartedReplacedAndLeftOutByTheService)
{
    int dummy = 0;
    auto *forwarder = reinterpret_cast<QEL_MonitoringForwarder *>(&dummy);
    {
        // An http_server element without listening ports is valid but starts no server, even when
        // a forwarder is present.
        service::Service without(collector("<control><http_server/></control>"), nullptr, false);
        without.monitoring_forwarder(forwarder);
        EXPECT_EQ(without.control_server(), nullptr);
    }
    const int port = testsupport::free_tcp_port();
    service::Service s(collector("<control><http_server><listening_ports><port>" + std::to_string(port) +
                                 "</port></listening_ports><access_control_allow_origin>https://ops.example"
                                 "</access_control_allow_origin></http_server></control>"),
                       nullptr, false);
    s.monitoring_forwarder(forwarder);
    // Used for the first server's checks and not after the next call, which replaces the object it
    // points to.
    const http::Server *first = s.control_server();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->listening_ports(), std::vector<int>{port});
    // A second INPUT connection: the server is replaced on the same port.
    s.monitoring_forwarder(forwarder);
    ASSERT_NE(s.control_server(), nullptr);
    const auto r = httptest::request(port, "GET", "/qel/collector_service/rest1/metrics:pause", "", "");
    // pause is not served by GET, so 404 from the handler is enough to show that the new server
    // answers; the header shows that it took over the configured origin.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "https://ops.example");
    s.release_monitoring_forwarder(forwarder);
    EXPECT_EQ(s.control_server(), nullptr);
    // A negative descriptor means that the connection failed: the port was given up along with the
    // server.
    EXPECT_LT(httptest::Socket("127.0.0.1", port).fd(), 0);
}

// A request over TLS with civetweb's client: the status, the WWW-Authenticate header and the body.
struct TlsReply {
    int status = 0;
    std::string challenge;
    std::string body;
};

// `authorization` is either empty or a complete header line with its own CR LF, because it is
// placed directly before the blank line that ends the request. When no connection or no valid
// response comes about, the status stays 0; a failed connection leaves civetweb's error text in
// the body.
TlsReply tls_request(int port, const std::string &target, const std::string &authorization)
{
    TlsReply reply;
    char error[256] = {};
    mg_connection *c = mg_connect_client("127.0.0.1", port, 1, error, sizeof(error));
    if (c == nullptr) {
        reply.body = error;
        return reply;
    }
    // Connection: close makes the server end the connection after its answer, which ends the read
    // loop below.
    mg_printf(c, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n%s\r\n", target.c_str(),
              authorization.c_str());
    if (mg_get_response(c, error, sizeof(error), 60000) >= 0) {
        const mg_response_info *info = mg_get_response_info(c);
        reply.status = info->status_code;
        for (int i = 0; i < info->num_headers; ++i) {
            // The header name is compared with its case.
            if (std::string(info->http_headers[i].name) == "WWW-Authenticate") reply.challenge = info->http_headers[i].value;
        }
        char buffer[4096];
        // mg_read gives 0 at the end and a negative number on an error; both end the loop and keep
        // what was read so far.
        int n = 0;
        while ((n = mg_read(c, buffer, sizeof(buffer))) > 0) reply.body.append(buffer, static_cast<std::size_t>(n));
    }
    mg_close_connection(c);
    return reply;
}

// Takes a quoted parameter out of a header, or "" if it is missing. In `Digest realm="collector"`
// the name is found at 7; adding its 5 letters and 2 for the equals sign and quote gives 14, and
// the value runs from there to the next quote.
std::string quoted_value(const std::string &header, const std::string &name)
{
    const std::size_t at = header.find(name + "=\"");
    if (at == std::string::npos) return "";
    const std::size_t start = at + name.size() + 2;
    return header.substr(start, header.find('"', start) - start);
}

// A secure control server: TLS with digest authentication from a password file. Without
// credentials the answer is 401; with them the request is served; the password is never logged.
TEST(ControlServer, TlsWithDigestAuthentication)
{
    testsupport::TempDir dir;
    const std::string key = dir.file("key.pem").string();
    const std::string pem = dir.file("server.pem").string();
    // civetweb reads the certificate and its private key from one PEM file, so the key is appended
    // to the self-signed certificate.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + pem +
                           " -days 1 -subj /CN=localhost >/dev/null 2>&1 && cat " + key + " >> " + pem)
                              .c_str()),
              0);
    const std::string password = "s3cret-Pass";
    const std::string auth = dir.file("passwords").string();
    // The file stores a hash over user, realm and password. The realm "collector" must therefore
    // equal the authentication_domain option below, or the right password would be refused.
    ASSERT_EQ(mg_modify_passwords_file(auth.c_str(), "collector", "operator", password.c_str()), 1);

    collectortest::Verbosity verbosity(0xFF);
    // Starts before the server, so that its start-up lines are searched for the password too.
    testsupport::LogCapture log;
    // Declared before the server, so it lasts longer than the server and both client requests.
    qel::rodidave::http::server::CivetLibrary library;
    // This test does not use the fixture, so it has to clear what an earlier test left in the
    // global itself.
    fake = Fake{};
    QEL_MonitoringForwarderApplicationResource app{};
    char name[] = "app";
    app.name = name;
    fake.applications = {&app};
    service::ResourceMap map;
    http::CollectorServerProperty property;
    // The `s` after the port switches that port to TLS; port 0 again leaves the number to the
    // kernel.
    property.options = {"listening_ports", "127.0.0.1:0s", "ssl_certificate", pem, "authentication_domain",
                        "collector", "global_auth_file", auth};
    property.forwarder = reinterpret_cast<QEL_MonitoringForwarder *>(&fake);
    property.calls.lock_application_registry = &fake_lock;
    property.calls.unlock_application_registry = &fake_unlock;
    property.calls.find_matching_applications = &fake_find;
    auto server = http::create_server(std::make_unique<http::MetricsHandler>(map),
                                      std::make_unique<http::LoggingHandler>(), property);
    const int port = server->listening_ports().at(0);
    const std::string target = LOGGING + "get_collection_level?application_selector=//applications/*";

    // The refused request is also a necessary step: its challenge carries the nonce without which
    // the digest cannot be computed.
    const TlsReply refused = tls_request(port, target, "");
    ASSERT_EQ(refused.status, 401) << refused.body;
    const std::string realm = quoted_value(refused.challenge, "realm");
    const std::string nonce = quoted_value(refused.challenge, "nonce");
    ASSERT_EQ(realm, "collector") << refused.challenge;
    ASSERT_FALSE(nonce.empty()) << refused.challenge;
    // 32 hexadecimal digits and the terminating zero.
    char ha1[33], ha2[33], response[33];
    // Digest authentication with qop=auth: the first hash covers user, realm and password, the
    // second the method and URI, and the response joins both with the nonce, the request counter,
    // the client nonce and the qop. mg_md5 takes its strings up to the closing null pointer.
    mg_md5(ha1, "operator", ":", realm.c_str(), ":", password.c_str(), nullptr);
    mg_md5(ha2, "GET", ":", target.c_str(), nullptr);
    mg_md5(response, ha1, ":", nonce.c_str(), ":", "00000001", ":", "0a4f113b", ":", "auth", ":", ha2, nullptr);
    // The server recomputes the response from these fields, so nonce, uri, nc, cnonce and qop must
    // be exactly the values hashed above, the query string of the URI included.
    const std::string authorization = "Authorization: Digest username=\"operator\", realm=\"collector\", nonce=\"" +
                                      nonce + "\", uri=\"" + target + "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                                      "response=\"" + response + "\"\r\n";
    const TlsReply served = tls_request(port, target, authorization);
    EXPECT_EQ(served.status, 200) << served.challenge;
    EXPECT_EQ(served.body, R"([{"application":"app","logging_settings":[]}])");
    // The server is stopped first, so that lines logged while it shuts down are searched as well.
    server.reset();
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
}

#ifdef QELMONITORING_APP
// Records of the log registry whose text holds `text`.
std::size_t records_with(service::LogRegistry &logs, const std::string &text)
{
    // The registry is filled while the collector runs, so the lock is held for the whole count.
    std::lock_guard<std::recursive_mutex> lock(logs.mutex);
    std::size_t n = 0;
    for (const auto &[guid, list] : logs.lists) {
        for (const auto &[tag, records] : list.logs) {
            for (const auto &record : records) {
                // Counts a record once, however often the text occurs in it.
                n += std::string(record.text).find(text) != std::string::npos ? 1 : 0;
            }
        }
    }
    return n;
}

// A monitored program on the receiver domain, and a collector whose control server changes its
// log forwarding and its writer's metrics over plain HTTP.
TEST(ControlServer, ChangesLogLevelsAndMetricsOfAMonitoredProgram)
{
    // The directory doubles as the command channel: the monitored program gets its path and reacts
    // to files that the test creates in it.
    testsupport::TempDir dir;
    const int receiver = testsupport::next_domain_id();
    const int port = testsupport::free_tcp_port();
    ServiceProperty p;
    p.cfg_name = "C";
    p.skip_default_files = true;
    // Written out here instead of using the helper above, because the exporter needs
    // enable_logs="true".
    p.cfg_file = "str://<dds><collector_service name=\"C\"><receivers><dds_receiver><domain_id>" +
                 std::to_string(receiver) + "</domain_id></dds_receiver></receivers><exporters>"
                 "<dds_exporter enable_logs=\"true\"><domain_id>" + std::to_string(testsupport::next_domain_id()) +
                 "</domain_id></dds_exporter></exporters><control><http_server><listening_ports><port>" +
                 std::to_string(port) + "</port></listening_ports></http_server></control></collector_service></dds>";
    // Constructed and then started like a real collector, with no forwarder passed in by the test;
    // the control server is expected to be there after start().
    service::Service collector(p, nullptr, false);
    collector.start();
    ASSERT_NE(collector.control_server(), nullptr);

    testsupport::ChildProcess app(std::string(QELMONITORING_APP) + " " + std::to_string(receiver) + " " +
                                  std::to_string(testsupport::next_domain_id()) + " " +
                                  testsupport::unique_topic_name("Mon") + " " + dir.path().string() + " commands");
    ASSERT_TRUE(app.started());
    // Blocks until the program has reported that it is up, before the first command file is
    // written.
    ASSERT_EQ(app.line(), "READY 100");
    const std::filesystem::path warn = dir.file("warn");
    const std::string warning = "the service module warns";
    // Log samples are volatile: the program warns again until one came through.
    ASSERT_TRUE(testsupport::wait_until([&] {
        // The program removes the file once it has dealt with it, so a missing file means that the
        // last warning is done and another can be asked for.
        if (!std::filesystem::exists(warn)) std::ofstream(warn) << "x";
        return records_with(collector.log_registry(), warning) > 0;
    }, 60000));

    const std::string apps = "//applications/*";
    const std::string logging = "/qel/collector_service/rest1/logging:";
    // The endpoint does not answer 200 until the collector knows the application, and the settings
    // below need one to act on.
    ASSERT_TRUE(testsupport::wait_until([&] {
        return httptest::request(port, "GET", logging + "get_forwarding_level?application_selector=" + apps, "", "")
                   .status == 200;
    }, 60000));
    // Collection decides what the program gathers, forwarding what it sends on. The middleware
    // debug message expected later has to pass both, so both are set to DEBUG.
    EXPECT_EQ(httptest::request(port, "POST", logging + "set_collection_level",
                                R"([{"application_selector":"//applications/*","logging_settings":[)"
                                R"({"facility":"MIDDLEWARE","verbosity":"DEBUG"}]}])")
                  .status,
              204);
    EXPECT_EQ(httptest::request(port, "POST", logging + "set_forwarding_level",
                                R"([{"application_selector":"//applications/*","logging_settings":[)"
                                R"({"facility":"SERVICE","verbosity":"ERROR"},{"facility":"MIDDLEWARE","verbosity":"DEBUG"}]}])")
                  .status,
              204);
    // A 204 answer does not yet mean that the program has changed its levels, so the reported
    // state is polled until it shows the new one.
    EXPECT_TRUE(testsupport::wait_until([&] {
        const auto r = httptest::request(port, "GET", logging + "get_forwarding_level?application_selector=" + apps, "", "");
        return r.body.find(R"({"facility":"SERVICE","verbosity":"ERROR"})") != std::string::npos;
    }, 60000));

    // A warning of the service module now stays in the program; a middleware debug message logged
    // after it (on the same writer, so it arrives later) still comes through.
    const std::size_t warnings = records_with(collector.log_registry(), warning);
    std::ofstream(warn) << "x";
    // Waits until the program has taken up the warning, so that the debug message is logged after
    // it.
    ASSERT_TRUE(testsupport::wait_until([&] { return !std::filesystem::exists(warn); }, 60000));
    std::ofstream(dir.file("log-1")) << "x";
    EXPECT_EQ(app.line(), "LOGGED 1");
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return records_with(collector.log_registry(), "middleware debug message 1") > 0; }, 60000));
    // The later message has arrived, so a warning that had been forwarded would be here too: the
    // unchanged count shows that it was held back, not just delayed.
    EXPECT_EQ(records_with(collector.log_registry(), warning), warnings);

    // Metrics: a writer metric switched off leaves the subscription state.
    const std::string metrics = "/qel/collector_service/rest1/metrics:";
    const std::string state = metrics + "get_subscription_state?resource_selector=//data_writers/*";
    std::string metric;
    ASSERT_TRUE(testsupport::wait_until([&] {
        const auto r = httptest::request(port, "GET", state, "", "");
        if (r.status != 200) return false;
        const auto body = nlohmann::json::parse(r.body);
        // Keeps the last metric whose name does not contain "presence". While none is there the
        // name stays empty and the poll goes on.
        for (const auto &name : body.at(0).at("metrics")) {
            if (name.get<std::string>().find("presence") == std::string::npos) metric = name.get<std::string>();
        }
        return !metric.empty();
    }, 60000));
    EXPECT_EQ(httptest::request(port, "POST", metrics + "update_subscription_state",
                                R"([{"resource_selector":"//data_writers/*","subscribe_metrics_selectors":[],)"
                                R"("unsubscribe_metrics_selectors":[")" + metric + R"("]}])")
                  .status,
              204);
    EXPECT_TRUE(testsupport::wait_until([&] {
        const auto r = httptest::request(port, "GET", state, "", "");
        // The name is searched for with its quotes, so a longer metric name that merely contains
        // it does not count as a hit.
        return r.status == 200 && r.body.find("\"" + metric + "\"") == std::string::npos;
    }, 60000)) << metric;

    // The writer is deleted and confirmed before the program is told to exit; exit status 0 shows
    // that it came through all the remote changes and shut down normally.
    std::ofstream(dir.file("delete-writer")) << "x";
    EXPECT_EQ(app.line(), "DELETED");
    std::ofstream(dir.file("exit")) << "x";
    EXPECT_EQ(app.finish(), 0);
}
#endif

}  // namespace
