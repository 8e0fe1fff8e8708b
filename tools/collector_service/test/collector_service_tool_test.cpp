// The collector's launcher run as a user runs it: help and version, usage and configuration
// errors with their exit codes, a collector that republishes a monitored program's samples
// on another domain until SIGTERM ends it, and one with every exporter that monitored programs
// come to and leave, in order or killed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collectortest/monitoring_listener.hpp"
#include "http_receiver.hpp"
#include "http_test_support.hpp"
#include "testsupport/process_probe.hpp"
#include "testsupport/testsupport.h"

namespace {

struct ToolRun {
    int status;
    std::string out;  // standard output and error
};

ToolRun run(const std::string &arguments)
{
    testsupport::ChildProcess child(std::string(COLLECTOR_SERVICE_PATH) + " " + arguments + " 2>&1");
    ToolRun r;
    for (std::string l = child.line(); !l.empty(); l = child.line()) {
        r.out += l + "\n";
    }
    r.status = child.finish();
    return r;
}

class CollectorLauncher : public testsupport::TempDirTest {};

TEST_F(CollectorLauncher, ExitCodesAndMessages)
{
    const std::string missing = tmp_.file("missing.xml").string();
    const std::string other = tmp_.write_file("other.xml", "<dds><collector_service name=\"C\"><receivers>"
                                                           "<dds_receiver/></receivers><exporters><dds_exporter/>"
                                                           "</exporters></collector_service></dds>")
                                      .string();
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> expected;
        std::vector<std::string> absent = {};
    } cases[] = {
            {"-help", 0, {"kalvic usage:\n-appName <string>              Application name"}},
            {"-version", 0, {"QEL Monitoring Collector, build "}},
            {"-version -bogus x", 0, {"unrecognised argument '-bogus'", "-bogus x"}},
            {"-domainIdBase", 2, {"-domainIdBase"}},
            // A bad value: the parser's message, then the option and value as typed, not the usage.
            {"-cfgName C -domainIdBase x", 2,
             {"numeric conversion of '-domainIdBase'", "bad argument '-domainIdBase x' (collector_service -help"},
             {"usage:"}},
            {"-verbosity loud -cfgName C", 2, {"Unrecognized service verbosity value", "bad argument '-verbosity loud'"},
             {"usage:"}},
            {"-Dnothing -cfgName C", 2, {"expected '='", "bad argument '-Dnothing' ("}, {"usage:"}},
            {"-cfgFile " + other, 2, {"-cfgName is required"}},
            {"-cfgFile " + other + " -cfgName Absent", 1, {"Absent", "collector_service"}},
            {"-cfgFile " + missing + " -cfgName C", 1, {"missing.xml"}},
    };
    for (const Case &c : cases) {
        const ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
        for (const std::string &text : c.expected) {
            EXPECT_NE(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out;
        }
        for (const std::string &text : c.absent) {
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out;
        }
    }
}

// A port that another socket listens on: the collector does not start, and what it says at its
// default verbosity names the port, for the Prometheus exporter's server and the control server.
TEST_F(CollectorLauncher, APortInUseIsNamed)
{
    const int port = testsupport::free_tcp_port();
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(listen(holder, 1), 0);
    const std::string receiver = "<receivers><dds_receiver><domain_id>" +
                                 std::to_string(testsupport::next_domain_id()) + "</domain_id></dds_receiver></receivers>";
    const std::string taken = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char *name;
        std::string inside;  // the collector_service element's content after the receivers
    } cases[] = {
            {"prometheus", "<exporters><prometheus_exporter><telemetry_mask>METRICS</telemetry_mask><http_server>"
                           "<listening_port>" + std::to_string(port) +
                                   "</listening_port></http_server></prometheus_exporter></exporters>"},
            {"control", "<exporters><dds_exporter><domain_id>" + std::to_string(testsupport::next_domain_id()) +
                                "</domain_id></dds_exporter></exporters><control><http_server><listening_ports><port>" +
                                taken + "</port></listening_ports></http_server></control>"},
    };
    for (const Case &c : cases) {
        const std::string config =
                tmp_.write_file(std::string(c.name) + ".xml",
                                "<dds><collector_service name=\"C\">" + receiver + c.inside + "</collector_service></dds>")
                        .string();
        const ToolRun r = run("-cfgFile " + config + " -cfgName C");
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(taken), std::string::npos) << c.name << "\n" << r.out;
    }
    close(holder);
}

#ifdef QELMONITORING_APP
TEST_F(CollectorLauncher, RepublishesAMonitoredProgramOnAnotherDomainUntilSigterm)
{
    const int receiver = testsupport::next_domain_id();
    const int exporter = testsupport::next_domain_id();
    const std::string config = tmp_.write_file(
            "collector.xml",
            "<dds><collector_service name=\"Collector\"><receivers><dds_receiver><domain_id>" +
                    std::to_string(receiver) + "</domain_id></dds_receiver></receivers><exporters><dds_exporter>"
                    "<domain_id>" + std::to_string(exporter) + "</domain_id></dds_exporter></exporters>"
                    "</collector_service></dds>").string();
    collectortest::MonitoringListener listener(exporter);
    ASSERT_TRUE(listener.ok());
    collectortest::MonitoringListener on_receiver(receiver);
    ASSERT_TRUE(on_receiver.ok());

    testsupport::ServiceProcess collector({COLLECTOR_SERVICE_PATH, "-cfgFile", config, "-cfgName", "Collector"},
                                          tmp_.file("collector.out").string());
    ASSERT_TRUE(collector.started());
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return collector.output().find("collector 'Collector' running") != std::string::npos; }))
            << collector.output();
    // The collector's exporter writers exist once it runs; the listener's volatile readers must know
    // them before the first sample is republished.
    ASSERT_TRUE(listener.readers_matched()) << collector.output();

    const std::string control = (tmp_.path() / "app").string();
    std::filesystem::create_directory(control);
    testsupport::ChildProcess app(std::string(QELMONITORING_APP) + " " + std::to_string(receiver) + " " +
                                  std::to_string(testsupport::next_domain_id()) + " " +
                                  testsupport::unique_topic_name("Mon") + " " + control);
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.line(), "READY 100");
    // The program's samples as the receiver domain carries them, and as the collector republishes them.
    // Log samples are volatile: while none has come through, the program is asked to warn again, as
    // its first warning may have gone out before the collector's reader matched.
    // Its events are volatile too: the program sends its whole state again to every reader when a new
    // one matches its event writer, but a reader that learnt of that writer only after the writer
    // learnt of it (the collector's, or ours) lost that copy. While the two sides differ, the
    // program is asked now and then to send its state once more.
    const std::filesystem::path warn = std::filesystem::path(control) / "warn";
    auto last_ask = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::wait_until([&] {
        listener.poll();
        on_receiver.poll();
        if (listener.logging == 0 && !std::filesystem::exists(warn)) std::ofstream(warn) << "x";
        if ((on_receiver.event_guids.empty() || listener.event_guids != on_receiver.event_guids) &&
            std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
            on_receiver.ask_for_state();
            last_ask = std::chrono::steady_clock::now();
        }
        return !on_receiver.event_guids.empty() && listener.event_guids == on_receiver.event_guids &&
               listener.periodic > 0 && listener.logging > 0;
    }, 60000)) << listener.event_guids.size() << " of " << on_receiver.event_guids.size() << " resources, "
               << listener.periodic << " periodic, " << listener.logging << " logs\n"
               << collector.output();
    std::ofstream(std::filesystem::path(control) / "delete-writer") << "x";
    EXPECT_EQ(app.line(), "DELETED");
    std::ofstream(std::filesystem::path(control) / "exit") << "x";
    EXPECT_EQ(app.finish(), 0);
    // Only the program announced itself on the receiver domain: the collector's participants are
    // not monitored.
    EXPECT_EQ(on_receiver.application_guids.size(), 1U);
    EXPECT_EQ(collector.stop(), 0) << collector.output();
}


// The collector's "/metrics": its series (lines that are not comments) and the GUIDs of the
// applications it exports.
struct Scrape {
    std::size_t series = 0;
    std::set<std::string> applications;
};

Scrape scrape(int port)
{
    // At most five scrapes a second, a busy scraper rather than a loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testsupport::ChildProcess curl("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/metrics");
    static const std::regex application(R"re(^dds_application_presence\{guid="([^"]+)")re");
    Scrape s;
    for (std::string l = curl.line(); !l.empty(); l = curl.line()) {
        if (l[0] == '#') continue;
        ++s.series;
        std::smatch m;
        if (std::regex_search(l, m, application)) s.applications.insert(m[1]);
    }
    curl.finish();
    return s;
}

// A hundred monitored programs, five at a time, every other one killed with SIGKILL, come to a
// collector with every exporter: Prometheus scraped, OTLP metrics and logs and Loki pushed every
// second to a receiver, and a websocket client subscribed to the registry and every observable.
// They come in two equal waves of fifty; after each wave, once the last killed program's lease
// has ended, the collector exports what it exported before the first program.
// Its resident memory is compared between those two quiet points. While a wave runs, the
// collector holds every program not yet gone (a killed one until its lease ends) and the
// websocket events queued for them: about 220 KiB of heap a program present. The allocator keeps
// the pages of that high water once they are freed, so the resident size climbs with the number
// of programs present at once, not with the number that came and went. The first wave brings it
// near that mark and the second reaches the same mark again: over the second wave it grew by 2
// to 4 MiB here (over a third wave by 1 MiB, over a fourth not at all), where fifty programs whose
// state was kept would add about 11 MiB.
TEST_F(CollectorLauncher, HundredProgramsEndingOrKilledLeaveNoSeriesAndBoundedMemory)
{
    const int receiver = testsupport::next_domain_id();
    const int prometheus_port = testsupport::free_tcp_port();
    const int control_port = testsupport::free_tcp_port();
    collectortest::HttpReceiver sink(204);
    const std::string push = "<hostname>127.0.0.1</hostname><port>" + std::to_string(sink.port()) + "</port>";
    const std::string config = tmp_.write_file(
            "collector.xml",
            "<dds><collector_service name=\"Collector\"><receivers><dds_receiver><domain_id>" +
                    std::to_string(receiver) +
                    "</domain_id></dds_receiver></receivers><exporters><prometheus_exporter><telemetry_mask>METRICS"
                    "</telemetry_mask><http_server><listening_port>" + std::to_string(prometheus_port) +
                    "</listening_port></http_server></prometheus_exporter><websocket_exporter><telemetry_mask>"
                    "OBSERVABLE</telemetry_mask></websocket_exporter><otlp_exporter><telemetry_mask>METRICS|LOGS"
                    "</telemetry_mask><http_metric_client>" + push + "</http_metric_client><metric_export_period>1"
                    "</metric_export_period><http_log_client>" + push + "</http_log_client><log_export_period>1"
                    "</log_export_period></otlp_exporter><loki_exporter><telemetry_mask>LOGS</telemetry_mask>"
                    "<http_log_client>" + push + "</http_log_client><export_period>1</export_period></loki_exporter>"
                    "</exporters><control><http_server><listening_ports><port>127.0.0.1:" +
                    std::to_string(control_port) +
                    "</port></listening_ports></http_server></control></collector_service></dds>")
                                       .string();
    testsupport::ServiceProcess collector({COLLECTOR_SERVICE_PATH, "-cfgFile", config, "-cfgName", "Collector"},
                                          tmp_.file("collector.out").string());
    ASSERT_TRUE(collector.started());
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return collector.output().find("collector 'Collector' running") != std::string::npos; }))
            << collector.output();

    // A websocket client that wants everything, read on a thread of its own.
    httptest::WebSocketClient client(control_port, "/qel/collector_service/v1/observables");
    ASSERT_TRUE(client.open()) << client.head();
    std::string observables;
    for (const char *c : {"applications", "domain_participants", "registered_types", "topics", "subscribers",
                          "publishers", "data_readers", "data_writers"}) {
        observables += std::string(observables.empty() ? "" : ",") + "{\"resource_selector\":\"//" + c +
                       "/*\",\"subscribe_observable_selectors\":[\"*\"]}";
    }
    ASSERT_TRUE(client.send_text(R"({"kind":"RESOURCE_REGISTRY_SUBSCRIBE_REQUEST","request_id":1,"body":{}})"));
    ASSERT_TRUE(client.send_text(R"({"kind":"OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST","request_id":2,)"
                                 R"("body":{"observables":[)" + observables + "]}}"));
    std::atomic<std::size_t> frames{0};
    std::thread reading([&] {
        while (client.read_frame().first > 0) ++frames;
    });
    struct Join {
        httptest::WebSocketClient &client;
        std::thread &reading;
        ~Join()
        {
            ::shutdown(client.socket().fd(), SHUT_RDWR);
            if (reading.joinable()) reading.join();
        }
    } join{client, reading};

    const std::size_t idle_series = scrape(prometheus_port).series;
    std::set<std::string> seen;  // every application GUID the collector exported
    // The programs' own participants share one domain (each on a topic of its own): a domain id
    // per program would hold a hundred of the ids that parallel tests share.
    const std::string programs_domain = std::to_string(testsupport::next_domain_id());
    constexpr int rounds_per_wave = 10, at_once = 5;
    // One wave: each round's programs are in the collector's registry before they go.
    auto wave = [&](int first_round) {
        for (int round = first_round; round < first_round + rounds_per_wave; ++round) {
            std::vector<std::unique_ptr<testsupport::ServiceProcess>> programs;
            std::vector<std::filesystem::path> controls;
            for (int i = 0; i < at_once; ++i) {
                const std::string name = "p" + std::to_string(round) + "_" + std::to_string(i);
                controls.push_back(tmp_.path() / name);
                std::filesystem::create_directory(controls.back());
                programs.push_back(std::make_unique<testsupport::ServiceProcess>(
                        std::vector<std::string>{QELMONITORING_APP, std::to_string(receiver), programs_domain,
                                                 testsupport::unique_topic_name("Cycle"), controls.back().string()},
                        tmp_.file(name + ".out").string()));
                ASSERT_TRUE(programs.back()->started());
            }
            const std::size_t expected = seen.size() + at_once;
            ASSERT_TRUE(testsupport::wait_until(
                    [&] {
                        for (const std::string &guid : scrape(prometheus_port).applications) seen.insert(guid);
                        return seen.size() >= expected;
                    },
                    90000))
                    << "round " << round << ": " << seen.size() << " of " << expected << " applications seen\n"
                    << collector.output();
            for (int i = 0; i < at_once; ++i) {
                if (i % 2 == round % 2) {
                    ::kill(programs[i]->pid(), SIGKILL);
                    programs[i]->wait(30);
                } else {
                    std::ofstream(controls[i] / "delete-writer") << "x";
                    std::ofstream(controls[i] / "exit") << "x";
                }
            }
            for (int i = 0; i < at_once; ++i) {
                if (i % 2 != round % 2) {
                    EXPECT_EQ(programs[i]->wait(60), 0) << programs[i]->output();
                }
            }
        }
    };
    // The killed programs' applications go when their leases end: the collector is idle again.
    auto quiet = [&](const char *when) {
        Scrape last;
        EXPECT_TRUE(testsupport::wait_until(
                [&] {
                    last = scrape(prometheus_port);
                    return last.applications.empty() && last.series == idle_series;
                },
                120000))
                << when << ": " << last.applications.size() << " applications, " << last.series << " series ("
                << idle_series << " before the first program)\n"
                << collector.output();
    };

    wave(0);
    if (HasFatalFailure()) return;
    quiet("after the first wave");
    const long resident_after_first = testsupport::resident_kib(collector.pid());
    wave(rounds_per_wave);
    if (HasFatalFailure()) return;
    quiet("after the second wave");
    const long resident_after_second = testsupport::resident_kib(collector.pid());
    std::printf("collector resident memory after 50 programs %ld KiB, after 100 %ld KiB; %zu websocket frames, "
                "%zu pushes\n",
                resident_after_first, resident_after_second, frames.load(), sink.requests().size());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * rounds_per_wave * at_once));
    EXPECT_GT(frames.load(), 0U);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // the sanitizers hold freed memory on purpose
    EXPECT_LT(resident_after_second - resident_after_first, 8 * 1024)
            << "KiB: " << resident_after_first << " after 50 programs, " << resident_after_second << " after 100";
#endif
    EXPECT_EQ(collector.stop(), 0) << collector.output();
}
#endif

}  // namespace
