// The suite's own services as monitored applications, seen as an operator sees them: a
// collector_service with a Prometheus exporter, and each launcher started with a participant-factory
// profile that switches monitoring on. The profile sits where users put it: in the service's own
// configuration file, in USER_QOS_PROFILES.xml in the working directory, or in the file that
// VESK_QOS_PROFILES names. Every launcher (and every role of the recording service) shows up in
// the collector's scrape with its participants, readers and writers, and the routing service's
// writer counts every sample it routes from `ddsperf pub` to `ddsperf sub`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ddsperf_rate.hpp"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string shell_quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// The QoS library whose default participant-factory profile makes a program a monitored
// application named `application`, publishing on `domain` every second.
std::string monitoring_library(int domain, const std::string &application)
{
    return "<qos_library name=\"MonitoringLib\">"
           "<qos_profile name=\"Monitored\" is_default_participant_factory_profile=\"true\">"
           "<participant_factory_qos><monitoring><enable>true</enable><domain_id>" +
           std::to_string(domain) + "</domain_id><application_name>" + application +
           "</application_name><period><sec>1</sec><nanosec>0</nanosec></period></monitoring>"
           "</participant_factory_qos></qos_profile></qos_library>";
}

// One series of a scrape.
struct Series {
    std::string family;
    std::map<std::string, std::string> labels;
    double value = 0;
};

std::vector<Series> parse_exposition(const std::string &text)
{
    static const std::regex line(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)\{(.*)\} (\S+)( \d+)?$)");
    static const std::regex label(R"re(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)")re");
    std::vector<Series> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (l.empty() || l[0] == '#' || !std::regex_match(l, m, line)) continue;
        Series s;
        s.family = m[1];
        s.value = std::strtod(m[3].str().c_str(), nullptr);
        const std::string labels = m[2];
        for (auto it = std::sregex_iterator(labels.begin(), labels.end(), label); it != std::sregex_iterator(); ++it) {
            s.labels[(*it)[1]] = (*it)[2];
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The body curl gets for `url` ("" when it gets none).
std::string fetch(const std::string &url)
{
    testsupport::ChildProcess curl("curl -s --max-time 10 " + shell_quoted(url));
    std::string text;
    for (std::string l = curl.line(); !l.empty(); l = curl.line()) {
        text += l + "\n";
    }
    curl.finish();
    return text;
}

// The rows of ddsperf's data tables in the recording `db` (read by the sqlite3 tool while the
// recorder writes it); with `data_only`, the rows of samples with data (not the rows of instance
// state changes, such as the publisher's end).
long stored_ddsperf_rows(const std::string &db, bool data_only = false)
{
    const std::string q = shell_quoted(db);
    const std::string where = data_only ? " where SampleInfo_valid_data" : "";
    testsupport::ChildProcess count("for t in $(sqlite3 -readonly " + q +
                                    " \"select name from sqlite_master where type='table' and name like 'DDSPerfRData%'\" "
                                    "2>/dev/null); do sqlite3 -readonly -cmd '.timeout 10000' " + q +
                                    " \"select count(*) from [$t]" + where + "\" 2>/dev/null; done");
    long rows = 0;
    for (std::string l = count.line(); !l.empty(); l = count.line()) rows += std::atol(l.c_str());
    count.finish();
    return rows;
}

// The collector's "/metrics".
std::vector<Series> scrape(int port)
{
    return parse_exposition(fetch("http://127.0.0.1:" + std::to_string(port) + "/metrics"));
}

// What the collector knows of one application: its GUID and its resources per family.
struct Application {
    std::string guid;
    std::map<std::string, std::vector<Series>> resources;  // by presence family
    std::size_t count(const std::string &family) const
    {
        auto found = resources.find(family);
        return found == resources.end() ? 0 : found->second.size();
    }
};

Application application_of(const std::vector<Series> &series, const std::string &name)
{
    Application app;
    const std::string path = "/applications/" + name;
    for (const Series &s : series) {
        auto n = s.labels.find("name");
        if (n == s.labels.end() || s.family.find("_presence") == std::string::npos) continue;
        if (s.family == "dds_application_presence" && n->second == path) {
            app.guid = s.labels.at("guid");
        } else if (n->second.rfind(path + "/", 0) == 0) {
            app.resources[s.family].push_back(s);
        }
    }
    return app;
}

// The largest value of the counter `family` among the application's endpoints whose presence
// family is `presence` (-1 when none has one). The endpoint of ddsperf's data topic counts most;
// the application's other endpoints carry a few samples at most.
long long largest_counter(const std::vector<Series> &scraped, const std::string &application,
                          const std::string &presence, const std::string &family)
{
    const Application app = application_of(scraped, application);
    std::set<std::string> guids;
    auto endpoints = app.resources.find(presence);
    if (endpoints != app.resources.end()) {
        for (const Series &e : endpoints->second) guids.insert(e.labels.at("guid"));
    }
    long long largest = -1;
    for (const Series &s : scraped) {
        auto guid = s.labels.find("guid");
        if (s.family == family && guid != s.labels.end() && guids.count(guid->second) != 0) {
            largest = std::max(largest, static_cast<long long>(s.value));
        }
    }
    return largest;
}

// A collector_service with a Prometheus exporter, reading telemetry on its own domain.
class MonitoredServices : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        monitoring_domain_ = testsupport::next_domain_id();
        prometheus_port_ = testsupport::free_tcp_port();
        const std::string config = tmp_.write_file(
                "collector.xml",
                "<dds><collector_service name=\"Collector\"><receivers><dds_receiver><domain_id>" +
                        std::to_string(monitoring_domain_) +
                        "</domain_id></dds_receiver></receivers><exporters><prometheus_exporter>"
                        "<telemetry_mask>METRICS</telemetry_mask><http_server><listening_port>" +
                        std::to_string(prometheus_port_) +
                        "</listening_port></http_server></prometheus_exporter></exporters></collector_service></dds>")
                                           .string();
        collector_ = std::make_unique<testsupport::ServiceProcess>(
                std::vector<std::string>{COLLECTOR_SERVICE_PATH, "-cfgFile", config, "-cfgName", "Collector"},
                tmp_.file("collector.out").string());
        ASSERT_TRUE(collector_->started());
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return collector_->output().find("collector 'Collector' running") != std::string::npos; }))
                << collector_->output();
    }

    // A launcher started through the shell in `directory` with `environment` ("NAME=value ..."),
    // as a user starts it; its output goes to <name>.out.
    std::unique_ptr<testsupport::ServiceProcess> launch(const std::string &name, const std::string &command,
                                                        const std::string &directory = "",
                                                        const std::string &environment = "")
    {
        const std::string cwd = directory.empty() ? tmp_.path().string() : directory;
        std::filesystem::create_directories(cwd);
        auto process = std::make_unique<testsupport::ServiceProcess>(
                std::vector<std::string>{"/bin/sh", "-c",
                                         "cd " + shell_quoted(cwd) + " && exec env " + environment + " " + command},
                tmp_.file(name + ".out").string());
        EXPECT_TRUE(process->started());
        return process;
    }

    // Waits until the application is in the collector's scrape with at least the given number of
    // participants, readers and writers.
    Application wait_for(const std::string &name, std::size_t participants, std::size_t readers, std::size_t writers,
                         const testsupport::ServiceProcess &service)
    {
        Application app;
        const bool seen = testsupport::wait_until(
                [&] {
                    app = application_of(scrape(prometheus_port_), name);
                    return !app.guid.empty() && app.count("dds_domain_participant_presence") >= participants &&
                           app.count("dds_data_reader_presence") >= readers &&
                           app.count("dds_data_writer_presence") >= writers;
                },
                90000);
        EXPECT_TRUE(seen) << name << ": application " << (app.guid.empty() ? "absent" : app.guid) << ", "
                          << app.count("dds_domain_participant_presence") << " participants, "
                          << app.count("dds_data_reader_presence") << " readers, "
                          << app.count("dds_data_writer_presence") << " writers\n--- service:\n"
                          << service.output() << "\n--- collector:\n"
                          << collector_->output();
        return app;
    }

    int monitoring_domain_ = 0;
    int prometheus_port_ = 0;
    std::unique_ptr<testsupport::ServiceProcess> collector_;
};

// A routing service with an automatic route for ddsperf's topics from domain `in` to domain `out`,
// reliable both ways; `library` is put in the file as it is.
std::string routing_configuration(int in, int out, const std::string &library)
{
    return "<dds>" + library +
           "<routing_service name=\"Router\"><domain_route name=\"d\"><participant name=\"A\"><domain_id>" +
           std::to_string(in) + "</domain_id></participant><participant name=\"B\"><domain_id>" +
           std::to_string(out) +
           "</domain_id></participant><session name=\"s\"><auto_topic_route name=\"perf\">"
           "<input participant=\"A\"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter>"
           "<creation_mode>ON_DOMAIN_MATCH</creation_mode><datareader_qos><reliability>"
           "<kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
           "<resource_limits><max_samples>4096</max_samples></resource_limits></datareader_qos></input>"
           "<output participant=\"B\"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter>"
           "<creation_mode>ON_DOMAIN_MATCH</creation_mode><datawriter_qos><reliability>"
           "<kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
           "</datawriter_qos></output></auto_topic_route></session></domain_route></routing_service></dds>";
}

TEST_F(MonitoredServices, RoutingServiceIsMonitoredWhereverItsProfileIs)
{
    const struct {
        const char *where;
        bool in_configuration;
        const char *file;  // the profile's own file in the working directory, when not in the configuration
        bool by_environment;
    } cases[] = {
            {"its configuration file", true, nullptr, false},
            {"USER_QOS_PROFILES.xml in the working directory", false, "USER_QOS_PROFILES.xml", false},
            {"the file VESK_QOS_PROFILES names", false, "monitoring_profiles.xml", true},
    };
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const std::string name = "Router" + std::to_string(++run);
        const std::string dir = (tmp_.path() / name).string();
        std::filesystem::create_directories(dir);
        const std::string library = monitoring_library(monitoring_domain_, name);
        const std::string config = tmp_.write_file(name + "/route.xml",
                                                   routing_configuration(testsupport::next_domain_id(),
                                                                         testsupport::next_domain_id(),
                                                                         c.in_configuration ? library : ""))
                                           .string();
        std::string environment;
        if (c.file != nullptr) {
            const std::string profiles = tmp_.write_file(name + "/" + c.file, "<dds>" + library + "</dds>").string();
            if (c.by_environment) environment = "VESK_QOS_PROFILES=" + shell_quoted(profiles);
        }
        auto service = launch(name, std::string(ROUTING_SERVICE_PATH) + " -cfgFile route.xml -cfgName Router", dir,
                              environment);
        // Both participants of the route, named after the application.
        const Application app = wait_for(name, 2, 0, 0, *service);
        EXPECT_FALSE(app.guid.empty());
        EXPECT_EQ(service->stop(), 0) << service->output();
    }
}

// The last statistics line of `ddsperf -1 sub` (one each second, also without data): samples
// received since it started, and within that second. -1 before the first line.
struct SubTotal {
    long long total = -1;
    long long delta = -1;
};
SubTotal ddsperf_sub_total(const std::string &output)
{
    static const std::regex line(R"( total ([0-9]+) lost [0-9]+ delta ([0-9]+) )");
    SubTotal last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
        last.total = std::stoll((*it)[1]);
        last.delta = std::stoll((*it)[2]);
    }
    return last;
}

// The route counts at both ends: once `ddsperf pub` has stopped and the route has drained, its
// reader's counter (the samples the route took from ddsperf pub, through the serialized take
// that routing uses) and its writer's counter in the collector's scrape both equal the total
// ddsperf sub received (the route's only reader, reliable and keeping all). Totals after the
// drain hold at any speed; how fast the samples flow meanwhile does not matter.
TEST_F(MonitoredServices, RoutingServiceReaderAndWriterCountWhatDdsperfSubReceivedOnceDrained)
{
    if (!benchsupport::ddsperf_installed()) GTEST_SKIP() << "ddsperf is not installed";
    const int in = testsupport::next_domain_id();
    const int out = testsupport::next_domain_id();
    const std::string config =
            tmp_.write_file("route.xml", routing_configuration(in, out, monitoring_library(monitoring_domain_, "Router")))
                    .string();
    auto service = launch("router", std::string(ROUTING_SERVICE_PATH) + " -cfgFile route.xml -cfgName Router");
    const std::string uri = "CYCLONEDDS_URI=" + shell_quoted(DDS_DomainParticipantFactory_get_default_dds_configI());
    // They run until stopped (their duration only ends a hang). The publisher at 0 Hz writes
    // nothing: it keeps ddsperf's topic in the route's input domain once the other one stopped,
    // and with it the route's reader, its writer and their counters.
    auto sub = launch("sub", uri + " ddsperf -1 -D 250 -i " + std::to_string(out) + " sub");
    auto idle = launch("idle", uri + " ddsperf -D 250 -i " + std::to_string(in) + " pub 0Hz size 64");
    auto pub = launch("pub", uri + " ddsperf -D 250 -i " + std::to_string(in) + " pub 500Hz size 64");

    // The route's readers and writers appear once ddsperf's topics are discovered.
    const Application app = wait_for("Router", 2, 1, 1, *service);
    ASSERT_FALSE(app.guid.empty());
    // The route flows end to end, then the publisher stops.
    ASSERT_TRUE(testsupport::wait_until([&] { return ddsperf_sub_total(sub->output()).total >= 1000; }, 120000))
            << "ddsperf sub:\n" << sub->output() << "\n--- service:\n" << service->output();
    pub->stop();

    // Drained: ddsperf sub received nothing for a second, and both counters (published by the
    // application each second) have come to its total.
    long long read = -1, written = -1, received = -1;
    const bool drained = testsupport::wait_until(
            [&] {
                const SubTotal sub_total = ddsperf_sub_total(sub->output());
                received = sub_total.total;
                if (sub_total.delta != 0) return false;
                const std::vector<Series> scraped = scrape(prometheus_port_);
                read = largest_counter(scraped, "Router", "dds_data_reader_presence",
                                       "dds_data_reader_protocol_received_samples_total");
                written = largest_counter(scraped, "Router", "dds_data_writer_presence",
                                          "dds_data_writer_protocol_pushed_samples_total");
                return received > 0 && read == received && written == received;
            },
            90000);
    std::printf("route's reader counter %lld, writer counter %lld, ddsperf sub received %lld\n", read, written,
                received);
    EXPECT_TRUE(drained) << "reader counter " << read << ", writer counter " << written << ", ddsperf sub received "
                         << received << "\n--- ddsperf sub:\n" << sub->output() << "\n--- service:\n"
                         << service->output();
    sub->stop();
    idle->stop();
    EXPECT_EQ(service->stop(), 0) << service->output();
}

// The operator's run: a Prometheus server scrapes the collector every second, and its query
// language joins the routed writer's counter with the writer's presence series (for the
// application's name). While ddsperf pub runs, Prometheus computes a rate for that writer; once
// the publisher has stopped and the route has drained, the joined counter Prometheus holds equals
// the total `ddsperf sub` received on the routed domain. Totals after the drain hold at any speed.
TEST_F(MonitoredServices, PrometheusJoinsTheRoutedWritersCounterWithItsPresenceAndHoldsWhatDdsperfSubReceived)
{
    if (!benchsupport::ddsperf_installed()) GTEST_SKIP() << "ddsperf is not installed";
    if (std::system("command -v prometheus > /dev/null 2>&1") != 0) GTEST_SKIP() << "prometheus is not installed";
    const int in = testsupport::next_domain_id();
    const int out = testsupport::next_domain_id();
    tmp_.write_file("route.xml", routing_configuration(in, out, monitoring_library(monitoring_domain_, "Router")));
    auto service = launch("router", std::string(ROUTING_SERVICE_PATH) + " -cfgFile route.xml -cfgName Router");
    const std::string uri = "CYCLONEDDS_URI=" + shell_quoted(DDS_DomainParticipantFactory_get_default_dds_configI());
    // They run until stopped (their duration only ends a hang). The publisher at 0 Hz keeps
    // ddsperf's topic in the route's input domain once the other one stopped, and with it the
    // route's writer and its counter.
    auto sub = launch("sub", uri + " ddsperf -1 -D 250 -i " + std::to_string(out) + " sub");
    auto idle = launch("idle", uri + " ddsperf -D 250 -i " + std::to_string(in) + " pub 0Hz size 64");
    auto pub = launch("pub", uri + " ddsperf -D 250 -i " + std::to_string(in) + " pub 500Hz size 64");
    ASSERT_FALSE(wait_for("Router", 2, 1, 1, *service).guid.empty());

    const int web_port = testsupport::free_tcp_port();
    const std::string config = tmp_.write_file("prometheus.yml",
                                               "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                               "scrape_configs:\n  - job_name: dds_collector\n"
                                               "    static_configs:\n      - targets: ['127.0.0.1:" +
                                                       std::to_string(prometheus_port_) + "']\n")
                                       .string();
    testsupport::ServiceProcess prometheus(
            {"/bin/sh", "-c",
             "exec prometheus --config.file=" + shell_quoted(config) +
                     " --storage.tsdb.path=" + shell_quoted((tmp_.path() / "prometheus-data").string()) +
                     " --web.listen-address=127.0.0.1:" + std::to_string(web_port)},
            tmp_.file("prometheus.out").string());
    ASSERT_TRUE(prometheus.started());

    const auto query_url = [&](const std::string &query) {
        std::string url = "http://127.0.0.1:" + std::to_string(web_port) + "/api/v1/query?query=";
        for (unsigned char c : query) {
            static const char hex[] = "0123456789ABCDEF";
            if (std::isalnum(c) != 0 || c == '_' || c == '.' || c == '-') {
                url += static_cast<char>(c);
            } else {
                url += '%';
                url += hex[c >> 4];
                url += hex[c & 15];
            }
        }
        return url;
    };
    const std::regex value(R"re("value":\[[0-9.]+,"([0-9.eE+-]+)"\])re");
    const auto queried = [&](const std::string &query) -> double {
        const std::string answer = fetch(query_url(query));
        std::smatch m;
        return std::regex_search(answer, m, value) ? std::stod(m[1]) : -1;
    };
    // The routed writer is the application's writer that counts most (its other topics carry a
    // few samples at most).
    const std::string joined = " * on(guid) group_left(name) dds_data_writer_presence{name=~\"/applications/Router/.*\"})";
    const std::string rate_query = "max(rate(dds_data_writer_protocol_pushed_samples_total[10s])" + joined;
    const std::string total_query = "max(dds_data_writer_protocol_pushed_samples_total" + joined;

    // While the publisher runs, Prometheus has scraped the collector and computes a rate.
    double rate = -1;
    ASSERT_TRUE(testsupport::wait_until([&] { return (rate = queried(rate_query)) > 0; }, 120000))
            << "rate " << rate << "\n--- prometheus:\n"
            << prometheus.output() << "\n--- collector:\n"
            << collector_->output();
    ASSERT_TRUE(testsupport::wait_until([&] { return ddsperf_sub_total(sub->output()).total >= 1000; }, 120000))
            << "ddsperf sub:\n" << sub->output() << "\n--- service:\n" << service->output();
    pub->stop();

    // Drained: ddsperf sub received nothing for a second, and Prometheus's last scrape of the
    // joined counter has come to that total.
    long long received = -1;
    double total = -1;
    const bool drained = testsupport::wait_until(
            [&] {
                const SubTotal sub_total = ddsperf_sub_total(sub->output());
                received = sub_total.total;
                if (sub_total.delta != 0) return false;
                total = queried(total_query);
                return received > 0 && total == static_cast<double>(received);
            },
            90000);
    std::printf("Prometheus holds %.0f for the routed writer, ddsperf sub received %lld\n", total, received);
    EXPECT_TRUE(drained) << "Prometheus holds " << total << ", ddsperf sub received " << received
                         << "\n--- ddsperf sub:\n" << sub->output() << "\n--- prometheus:\n" << prometheus.output();
    sub->stop();
    idle->stop();
    EXPECT_EQ(service->stop(), 0) << service->output();
}

TEST_F(MonitoredServices, RecordingServiceIsMonitoredRecordingAndReplaying)
{
    if (!benchsupport::ddsperf_installed()) GTEST_SKIP() << "ddsperf is not installed";
    const int domain = testsupport::next_domain_id();
    const std::string d = std::to_string(domain);
    const std::string library = monitoring_library(monitoring_domain_, "Recorder");
    tmp_.write_file("record.xml",
                    "<dds>" + library +
                            "<recording_service name=\"Record\"><storage><sqlite><storage_format>XCDR_AUTO"
                            "</storage_format><fileset><workspace_dir>.</workspace_dir><execution_dir_expression>"
                            "recording</execution_dir_expression><filename_expression>record.db</filename_expression>"
                            "</fileset></sqlite></storage><domain_participant name=\"P\"><domain_id>" +
                            d +
                            "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                            "<topic_group name=\"All\"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter>"
                            "</topic_group></session></recording_service></dds>");
    {
        auto pub = launch("pub", "CYCLONEDDS_URI=" + shell_quoted(DDS_DomainParticipantFactory_get_default_dds_configI()) +
                                         " ddsperf -D 120 -i " + d + " pub 100Hz size 32");
        auto recorder = launch("record", std::string(RECORDING_SERVICE_PATH) + " record -cfgFile record.xml -cfgName Record");
        wait_for("Recorder", 1, 1, 0, *recorder);
        // The recorder makes a topic's reader when it discovers the topic's writer; a recording
        // stopped before it stored any sample holds nothing to replay.
        const std::string db = (tmp_.path() / "recording" / "record.db").string();
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (stored_ddsperf_rows(db) == 0 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_GT(stored_ddsperf_rows(db), 0) << recorder->output();
        EXPECT_EQ(recorder->stop(), 0) << recorder->output();
        pub->stop();
    }

    tmp_.write_file("replay.xml",
                    "<dds>" + monitoring_library(monitoring_domain_, "Replayer") +
                            "<replay_service name=\"Replay\"><storage><sqlite><storage_format>XCDR_AUTO</storage_format>"
                            "<database_dir>recording</database_dir></sqlite></storage><playback>"
                            "<enable_looping>true</enable_looping></playback><domain_participant name=\"P\"><domain_id>" +
                            std::to_string(testsupport::next_domain_id()) +
                            "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                            "<topic_group name=\"All\"><allow_topic_name_filter>*</allow_topic_name_filter>"
                            "</topic_group></session></replay_service></dds>");
    auto replayer = launch("replay", std::string(RECORDING_SERVICE_PATH) + " replay -cfgFile replay.xml -cfgName Replay");
    // Its participant; its writers come with the recorded streams whose types it can make.
    wait_for("Replayer", 1, 0, 0, *replayer);
    replayer->stop();

}

// The recorder's reader counts what it takes: once `ddsperf pub` has stopped and the recorder
// has stored what it took, the reader's counter in the collector's scrape equals the rows of
// samples with data in the recording (the recorder stores every sample it takes). Totals after
// the drain hold at any speed.
TEST_F(MonitoredServices, RecordingServiceReaderCountsWhatItStoredOnceDrained)
{
    if (!benchsupport::ddsperf_installed()) GTEST_SKIP() << "ddsperf is not installed";
    const std::string d = std::to_string(testsupport::next_domain_id());
    tmp_.write_file("record.xml",
                    "<dds>" + monitoring_library(monitoring_domain_, "Recorder") +
                            "<recording_service name=\"Record\"><storage><sqlite><storage_format>XCDR_AUTO"
                            "</storage_format><fileset><workspace_dir>.</workspace_dir><execution_dir_expression>"
                            "recording</execution_dir_expression><filename_expression>record.db</filename_expression>"
                            "</fileset></sqlite></storage><domain_participant name=\"P\"><domain_id>" +
                            d +
                            "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                            "<topic_group name=\"All\"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter>"
                            "</topic_group></session></recording_service></dds>");
    auto recorder = launch("record", std::string(RECORDING_SERVICE_PATH) + " record -cfgFile record.xml -cfgName Record");
    wait_for("Recorder", 1, 0, 0, *recorder);
    // They run until stopped (their duration only ends a hang). The publisher at 0 Hz writes
    // nothing: it keeps ddsperf's topic in the domain once the other one stopped, and with it the
    // recorder's reader and its counter.
    const std::string uri = "CYCLONEDDS_URI=" + shell_quoted(DDS_DomainParticipantFactory_get_default_dds_configI());
    auto idle = launch("idle", uri + " ddsperf -D 250 -i " + d + " pub 0Hz size 32");
    auto pub = launch("pub", uri + " ddsperf -D 250 -i " + d + " pub 500Hz size 32");
    const std::string db = (tmp_.path() / "recording" / "record.db").string();
    ASSERT_TRUE(testsupport::wait_until([&] { return stored_ddsperf_rows(db, true) >= 1000; }, 120000))
            << stored_ddsperf_rows(db, true) << " rows\n--- recorder:\n" << recorder->output();
    pub->stop();

    // Drained: the reader's counter (published by the application each second) has come to the
    // rows stored, which stay once the recorder has stored what it took.
    long long read = -1, stored = -1;
    const bool drained = testsupport::wait_until(
            [&] {
                stored = stored_ddsperf_rows(db, true);
                read = largest_counter(scrape(prometheus_port_), "Recorder", "dds_data_reader_presence",
                                       "dds_data_reader_protocol_received_samples_total");
                return stored > 0 && read == stored;
            },
            90000);
    std::printf("recorder's reader counter %lld, rows stored %lld\n", read, stored);
    EXPECT_TRUE(drained) << "reader counter " << read << ", rows stored " << stored << "\n--- recorder:\n"
                         << recorder->output();
    idle->stop();
    EXPECT_EQ(recorder->stop(), 0) << recorder->output();
}

TEST_F(MonitoredServices, PersistenceServiceIsMonitored)
{
    const std::string config = tmp_.write_file(
            "persistence.xml",
            "<dds>" + monitoring_library(monitoring_domain_, "Persistence") +
                    "<persistence_service name=\"ps\"><persistent_storage><filesystem><directory>data</directory>"
                    "<file_prefix>PS</file_prefix></filesystem></persistent_storage><participant name=\"p\"><domain_id>" +
                    std::to_string(testsupport::next_domain_id()) +
                    "</domain_id><persistence_group name=\"all\" filter=\"*\"/></participant>"
                    "</persistence_service></dds>")
                                       .string();
    std::filesystem::create_directories(tmp_.path() / "data");
    auto service = launch("persistence", std::string(PERSISTENCE_SERVICE_PATH) + " -cfgFile persistence.xml -cfgName ps");
    wait_for("Persistence", 1, 0, 0, *service);
    EXPECT_EQ(service->stop(), 0) << service->output();
    // The monitoring agent's participant went with the service's own: the factory was finalized.
    EXPECT_EQ(service->output().find("participants still exist"), std::string::npos) << service->output();
}

TEST_F(MonitoredServices, WebIntegrationServiceIsMonitored)
{
    const std::string config = tmp_.write_file(
            "web.xml",
            "<dds>" + monitoring_library(monitoring_domain_, "Web") +
                    "<types><struct name=\"ShapeType\" extensibility=\"final\"><member name=\"color\" type=\"string\" "
                    "stringMaxLength=\"128\" key=\"true\"/><member name=\"x\" type=\"int32\"/></struct></types>"
                    "<web_integration_service name=\"W\"><application name=\"App\"><domain_participant name=\"P\" "
                    "domain_id=\"" +
                    std::to_string(testsupport::next_domain_id()) +
                    "\"><register_type name=\"ShapeType\" type_ref=\"ShapeType\"/><topic name=\"Square\" "
                    "register_type_ref=\"ShapeType\"/><publisher name=\"Pub\"><data_writer name=\"W\" "
                    "topic_ref=\"Square\"/></publisher><subscriber name=\"Sub\"><data_reader name=\"R\" "
                    "topic_ref=\"Square\"/></subscriber></domain_participant></application>"
                    "</web_integration_service></dds>")
                                       .string();
    auto service = launch("web", std::string(WEB_INTEGRATION_SERVICE_PATH) + " -cfgFile web.xml -cfgName W " +
                                         "-listeningPorts 127.0.0.1:" + std::to_string(testsupport::free_tcp_port()));
    wait_for("Web", 1, 1, 1, *service);
    EXPECT_EQ(service->stop(), 0) << service->output();
}

}  // namespace
