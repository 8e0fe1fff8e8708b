// The web integration service (the launcher, as users run it) under slow and stalled clients on
// loopback: twenty hostile clients hold on while every REST request of a normal client is answered
// and every push reaches it, a stalled session is closed once it falls its send queue behind, and
// the service's resident memory stays bounded; and under more websocket sessions than its threads
// can serve: those past the limit are refused at once while REST answers and the sessions open
// work, each on its one thread. The runs are counts of rounds, not times: how fast answers and
// pushes come is for the benchmarks.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "service_fixture.hpp"
#include "testsupport/process_probe.hpp"
#include "testsupport/testsupport.h"
#include "ws_client.hpp"

namespace {

using tamsel_test::RawWsClient;
using tamsel_test::WsClient;

// Built with the address or thread sanitizer (so is the service): their redzones, shadow and quarantine make
// resident memory several times what the service keeps, and say nothing about it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapInstrumented = true;
#else
constexpr bool kHeapInstrumented = false;
#endif

using testsupport::listening_port;
using testsupport::resident_kib;

// A connected plain socket to the port; -1 when refused.
int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The threads of a process.
long thread_count(int pid)
{
    long count = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ++count;
    }
    return count;
}

// The configuration of both tests: a reader and a writer of one topic.
std::string load_configuration(testsupport::TempDir &dir)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string topic = testsupport::unique_topic_name("WebLoad");
    const std::string qos = "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                            "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";
    return dir.write_file("load.xml",
                          std::string("<dds>\n") + tamsel_test::sample_types_xml() +
                              "  <web_integration_service name=\"cfg\">\n    <application name=\"app\">\n"
                              "      <domain_participant name=\"p\" domain_id=\"" + domain + "\">\n"
                              "        <register_type name=\"WebTest::Sample\" type_ref=\"WebTest::Sample\"/>\n"
                              "        <topic name=\"" + topic + "\" register_type_ref=\"WebTest::Sample\"/>\n"
                              "        <publisher name=\"pub\"><data_writer name=\"w\" topic_ref=\"" + topic +
                              "\"><datawriter_qos>" + qos + "</datawriter_qos></data_writer></publisher>\n"
                              "        <subscriber name=\"sub\"><data_reader name=\"r\" topic_ref=\"" + topic +
                              "\"><datareader_qos>" + qos + "</datareader_qos></data_reader></subscriber>\n"
                              "      </domain_participant>\n    </application>\n  </web_integration_service>\n"
                              "</dds>\n")
        .string();
}

const std::string WRITER = "/dds/rest1/applications/app/domain_participants/p/publishers/pub/data_writers/w";
const std::string READER = "/dds/rest1/applications/app/domain_participants/p/subscribers/sub/data_readers/r";

std::string samples(int first, int count, std::size_t size, const std::string &prefix)
{
    std::string body = R"({"samples":[)";
    for (int id = first; id < first + count; ++id) {
        std::string text = prefix + std::to_string(id) + "-";
        text.resize(std::max(size, text.size()), 'x');
        body += (id == first ? "" : ",") + std::string(R"({"data":{"id":)") + std::to_string(id) + R"(,"text":")" +
                text + R"("}})";
    }
    return body + "]}";
}

bool received(const std::vector<std::string> &messages, const std::string &text)
{
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string &m) { return m.find(text) != std::string::npos; });
}

TEST(WebIntegrationLoad, SlowAndStalledClientsHoldUpNeitherRequestsNorPushes)
{
    testsupport::TempDir dir("web_integration_load");
    const std::string cfg = load_configuration(dir);
    // Sessions may fall 1 MiB behind: the stalled ones are closed within the run.
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", cfg, "-cfgName", "cfg",
                                         "-listeningPorts", "127.0.0.1:0", "-enableWebSockets",
                                         "-maxWebSocketSendQueueSize", "1048576"},
                                        dir.file("service.out").string());
    ASSERT_TRUE(service.started());
    const int port = listening_port(service);
    ASSERT_GT(port, 0) << service.output();
    const std::string &writer = WRITER;
    const std::string bind = R"({"kind":"bind","bind":[{"bind_kind":"datareader","uri":")" + READER +
                             R"(","bind_id":"b"}]})";
    const auto post = [&](const std::string &body) {
        return tamsel_test::exchange(port, tamsel_test::request("POST", writer, "Content-Type: application/json\r\n",
                                                                &body))
            .status;
    };
    const std::string endpoint = R"([{"name":"load"}])";
    ASSERT_EQ(tamsel_test::exchange(port, tamsel_test::request("POST", "/dds/v1/websocket_connections",
                                                               "Content-Type: application/json\r\n", &endpoint))
                  .status,
              204);

    // The normal client, and the baseline once a first push went through.
    WsClient normal;
    ASSERT_TRUE(normal.connect(port, "/dds/websocket/load")) << normal.error();
    normal.send(WsClient::hello());
    ASSERT_EQ(normal.message(0), "HELLO OK:Handshake succeeded");
    normal.send(bind);
    normal.send(R"({"kind":"empty"})");
    ASSERT_TRUE(normal.wait([](const auto &m) { return received(m, "not a supported one"); }));
    ASSERT_EQ(post(samples(0, 1, 10, "W")), 204);
    ASSERT_TRUE(normal.wait([](const auto &m) { return received(m, "\"W0-"); }));
    const long baseline = resident_kib(service.pid());
    ASSERT_GT(baseline, 0);

    // Twenty hostile clients: five websocket sessions that never read, five that read a little
    // now and then, five requests whose headers come a byte at a time, five bodies that trickle.
    std::vector<std::unique_ptr<RawWsClient>> stalled;
    std::vector<std::unique_ptr<RawWsClient>> slow_readers;
    for (int i = 0; i < 10; ++i) {
        auto client = std::make_unique<RawWsClient>(port, "/dds/websocket/load", 4096);
        ASSERT_TRUE(client->open());
        client->send_text(WsClient::hello());
        ASSERT_TRUE(client->read_until("HELLO OK"));
        client->send_text(bind);
        client->send_text(R"({"kind":"empty"})");
        ASSERT_TRUE(client->read_until("not a supported one"));
        (i < 5 ? stalled : slow_readers).push_back(std::move(client));
    }
    std::vector<int> trickling;
    for (int i = 0; i < 10; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        const std::string head = i < 5 ? "GET /dds/rest1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       : "POST " + writer + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                         "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        trickling.push_back(fd);
    }
    std::atomic<bool> running{true};
    std::thread hostile([&] {
        char buffer[512];
        while (running) {
            for (const auto &client : slow_readers) {
                ::recv(client->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            }
            for (int fd : trickling) {
                ::send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // A steady flood of samples, pushed to every bound session.
    std::thread flood([&] {
        for (int batch = 0; running; ++batch) {
            post(samples(batch * 10, 10, 2000, "F"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    long peak = baseline;
    constexpr int kRounds = 40;
    std::size_t scanned = 0;
    bool found = false;
    for (int rounds = 0; rounds < kRounds; ++rounds) {
        const tamsel_test::HttpReply listed =
            tamsel_test::exchange(port, tamsel_test::request("GET", "/dds/rest1/applications"));
        EXPECT_EQ(listed.status, 200);
        const std::string marker = "\"M" + std::to_string(rounds) + "-";
        EXPECT_EQ(post(samples(rounds, 1, 10, "M")), 204);
        // Only the messages not looked at yet (the client's thread waits while this runs).
        EXPECT_TRUE(normal.wait(
            [&](const auto &m) {
                for (; scanned < m.size(); ++scanned) {
                    found = found || m[scanned].find(marker) != std::string::npos;
                }
                return found;
            },
            std::chrono::seconds(60)))
            << marker;
        found = false;
        peak = std::max(peak, resident_kib(service.pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The flood goes on until a stalled session has fallen its whole send queue behind and was
    // closed for it (a slow machine floods more slowly, not less).
    EXPECT_TRUE(testsupport::wait_until([&] { return service.output().find("status 1008") != std::string::npos; }))
        << "a stalled session was closed";
    peak = std::max(peak, resident_kib(service.pid()));
    running = false;
    flood.join();
    hostile.join();
    for (int fd : trickling) {
        ::close(fd);
    }

    std::printf("load: %d rounds, resident %ld KiB -> peak %ld KiB\n", kRounds, baseline, peak);
    // Ten sessions that fall behind, each holding at most its send queue (1 MiB), one frame beyond
    // it and the frame being written (frames of 10 samples of 2 KB: some 40 KB): the service's
    // memory grows by less than 64 MiB whatever the clients do.
    if (!kHeapInstrumented) {
        EXPECT_LT(peak - baseline, 64 * 1024) << "KiB";
    }
    EXPECT_FALSE(normal.closed());
    EXPECT_EQ(service.stop(), 0) << service.output().substr(0, 4000);
}

// A websocket session holds the web server thread serving it for its life, and no other thread.
// With 8 threads, 6 sessions are served (a quarter of the threads stay for REST) and every further
// one is refused at once, each with 503 and a text that gives the limit, while the six stay open:
// REST requests are answered meanwhile, pushes reach every session, and five sessions beyond the
// first (bound, pushed to) add no thread of their own. A session that ends frees its place.
TEST(WebIntegrationLoad, SessionsPastTheThreadLimitAreRefusedAtOnceWhileRestAnswers)
{
    testsupport::TempDir dir("web_integration_sessions");
    const std::string cfg = load_configuration(dir);
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", cfg, "-cfgName", "cfg",
                                         "-listeningPorts", "127.0.0.1:0", "-enableWebSockets", "-numThreads", "8"},
                                        dir.file("service.out").string());
    ASSERT_TRUE(service.started());
    const int port = listening_port(service);
    ASSERT_GT(port, 0) << service.output();
    const std::string endpoint = R"([{"name":"limit"}])";
    ASSERT_EQ(tamsel_test::exchange(port, tamsel_test::request("POST", "/dds/v1/websocket_connections",
                                                               "Content-Type: application/json\r\n", &endpoint))
                  .status,
              204);
    const auto post = [&](const std::string &body) {
        return tamsel_test::exchange(port, tamsel_test::request("POST", WRITER, "Content-Type: application/json\r\n",
                                                                &body))
            .status;
    };
    const std::string bind = R"({"kind":"bind","bind":[{"bind_kind":"datareader","uri":")" + READER +
                             R"(","bind_id":"b"}]})";
    const auto open_bound = [&] {
        auto client = std::make_unique<RawWsClient>(port, "/dds/websocket/limit");
        if (!client->open()) {
            ADD_FAILURE() << client->head() << client->body();
            return client;
        }
        client->send_text(WsClient::hello());
        EXPECT_TRUE(client->read_until("HELLO OK"));
        client->send_text(bind);
        client->send_text(R"({"kind":"empty"})");
        EXPECT_TRUE(client->read_until("not a supported one"));
        return client;
    };
    const auto every_session_gets = [&](std::vector<std::unique_ptr<RawWsClient>> &sessions, int id) {
        ASSERT_EQ(post(samples(id, 1, 10, "P")), 204);
        for (auto &session : sessions) {
            EXPECT_TRUE(session->read_until("\"P" + std::to_string(id) + "-"));
        }
    };

    // One session bound and pushed to: the threads of the service from then on.
    std::vector<std::unique_ptr<RawWsClient>> sessions;
    sessions.push_back(open_bound());
    ASSERT_TRUE(sessions.back()->open());
    every_session_gets(sessions, 0);
    const long threads_of_one = thread_count(service.pid());
    for (int i = 1; i < 6; ++i) {
        sessions.push_back(open_bound());
        ASSERT_TRUE(sessions.back()->open()) << "session " << i;
    }
    every_session_gets(sessions, 1);
    const long threads_of_six = thread_count(service.pid());
    EXPECT_LT(threads_of_six - threads_of_one, 5) << "five more sessions started a thread each";

    // Past the limit: each attempt is answered while the six stay open, and kept open itself by
    // its client (an attempt left waiting for a thread would end only at the client's 60 s receive
    // timeout, without an answer, and REST requests would wait behind it).
    std::vector<std::unique_ptr<RawWsClient>> refused;
    for (int i = 0; i < 4; ++i) {
        refused.push_back(std::make_unique<RawWsClient>(port, "/dds/websocket/limit"));
        const RawWsClient &r = *refused.back();
        EXPECT_FALSE(r.open());
        EXPECT_EQ(r.head().substr(0, 12), "HTTP/1.1 503") << r.head();
        EXPECT_NE(r.body().find("6 sessions are open, the most this server takes"), std::string::npos) << r.body();
        EXPECT_NE(r.body().find("8 threads"), std::string::npos) << r.body();
        EXPECT_NE(r.body().find("-numThreads"), std::string::npos) << r.body();
        EXPECT_EQ(tamsel_test::exchange(port, tamsel_test::request("GET", "/dds/rest1/applications")).status, 200);
    }
    every_session_gets(sessions, 2);

    // A session that ends frees its place: a new one is taken once the service has seen the end.
    sessions.pop_back();
    std::unique_ptr<RawWsClient> again;
    EXPECT_TRUE(testsupport::wait_until([&] {
        again = std::make_unique<RawWsClient>(port, "/dds/websocket/limit");
        return again->open();
    })) << again->head() << again->body();
    EXPECT_NE(service.output().find("Websocket session refused: 6 sessions are open"), std::string::npos)
        << service.output().substr(0, 2000);
    sessions.clear();
    refused.clear();
    again.reset();
    EXPECT_EQ(service.stop(), 0) << service.output().substr(0, 4000);
}

} // namespace
