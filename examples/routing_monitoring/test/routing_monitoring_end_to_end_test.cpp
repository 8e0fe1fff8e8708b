// The routing service with monitoring, end to end: tools/routing_service runs the example's
// DemoRouter (domain A to domain B, monitoring on domain M) between the demo's native publisher and
// subscriber, and routing_monitor, each in its own process, prints what the monitoring domain
// carries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ddsperf_rate.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"

namespace {

bool waitFor(const std::function<bool()> &done, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A child process whose standard output goes to a file (its standard error to "<file>.err");
// stopped on every way out of a test.
struct Child {
    testsupport::ProcessGuard process;
    pid_t pid = -1;  // the program's, -1 when it could not be started
    int status = -1; // the exit code once it has ended, -1 while it runs or when it was killed
    std::string out;
    Child(const std::vector<std::string> &args, const std::string &outFile) : out(outFile)
    {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int e = open((out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (o >= 0 && e >= 0) {
            pid = testsupport::start_program(args, o, e);
            if (pid > 0) {
                process = testsupport::ProcessGuard(pid);
            }
        }
        if (o >= 0) {
            close(o);
        }
        if (e >= 0) {
            close(e);
        }
    }
    // Exit code, or -1 after killing it at the time limit.
    int wait(int seconds)
    {
        if (process.running()) {
            status = process.wait(seconds);
        }
        return status;
    }
    // Whether it still runs.
    bool running()
    {
        if (process.running() && process.ended()) {
            status = process.wait();
        }
        return process.running();
    }
    static std::string textOf(const std::string &file)
    {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string text() const { return textOf(out); }
    int stop(int seconds = 30)
    {
        if (process.running()) {
            status = process.end(SIGTERM, seconds);
        }
        return status;
    }
    std::vector<std::string> lines() const
    {
        std::ifstream in(out);
        std::vector<std::string> result;
        std::string line;
        while (std::getline(in, line)) {
            result.push_back(line);
        }
        return result;
    }
    ~Child() { stop(5); }
};

// The raw value after "name": in a JSON line, starting the search at `from`.
std::string field(const std::string &line, const std::string &name, size_t from = 0)
{
    const std::string key = "\"" + name + "\":";
    size_t p = line.find(key, from);
    if (p == std::string::npos) {
        return "";
    }
    p += key.size();
    if (line[p] == '"') {
        // The text as written, escapes kept.
        size_t e = p + 1;
        while (e < line.size() && line[e] != '"') {
            e += line[e] == '\\' ? 2 : 1;
        }
        return line.substr(p + 1, e - p - 1);
    }
    size_t e = p;
    int depth = 0;
    while (e < line.size() && (depth > 0 || (line[e] != ',' && line[e] != '}'))) {
        depth += line[e] == '{' || line[e] == '[' ? 1 : line[e] == '}' || line[e] == ']' ? -1 : 0;
        ++e;
    }
    return line.substr(p, e - p);
}

// The value `name` inside the object member `member`.
std::string nested(const std::string &line, const std::string &member, const std::string &name)
{
    const size_t p = line.find("\"" + member + "\":{");
    return p == std::string::npos ? "" : field(line, name, p);
}

std::vector<std::string> select(const std::vector<std::string> &lines, const std::string &topic, int kind)
{
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        if (field(l, "topic") == topic && (kind == 0 || field(l, "kind") == std::to_string(kind))) {
            out.push_back(l);
        }
    }
    return out;
}

// The example's configuration with the test's domains: `a` for the participant "domain0", `b` for
// "domain1" and `m` for monitoring (the example has 0, 1 and 2). Each element is first marked
// apart, so that a drawn id that equals one of the example's own (1 or 2) cannot be taken for
// another element's. "" when the example lacks one of them.
std::string withDomains(std::string xml, int a, int b, int m)
{
    const std::pair<std::string, std::string> steps[] = {
        {"<domain_id>2</domain_id>", "<domain_id>@M</domain_id>"},
        {"<domain_id>0</domain_id>", "<domain_id>@A</domain_id>"},
        {"<domain_id>1</domain_id>", "<domain_id>@B</domain_id>"},
        {"@M", std::to_string(m)},
        {"@A", std::to_string(a)},
        {"@B", std::to_string(b)},
    };
    for (const auto &[from, to] : steps) {
        const size_t p = xml.find(from);
        if (p == std::string::npos || xml.find(from, p + 1) != std::string::npos) {
            return "";
        }
        xml.replace(p, from.size(), to);
    }
    return xml;
}

// The domain id inside the element that starts with `opening`, "" without one.
std::string domainOf(const std::string &xml, const std::string &opening)
{
    const size_t p = xml.find(opening);
    const size_t d = p == std::string::npos ? p : xml.find("<domain_id>", p);
    if (d == std::string::npos) {
        return "";
    }
    const size_t from = d + std::string("<domain_id>").size();
    return xml.substr(from, xml.find('<', from) - from);
}

// The keys that the builtin readers of a participant on `domain` report, as the monitor prints
// them ("[w0,w1,w2,w3]").
class BuiltinKeys {
public:
    explicit BuiltinKeys(int domain)
    {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos);
        participant_ = DDS_DomainParticipantFactory_create_participant(factory, domain, &qos, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&qos);
    }
    ~BuiltinKeys()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
    }
    std::set<std::string> participants() { return keys<DDS_ParticipantBuiltinTopicData>(DDS_PARTICIPANT_TOPIC_NAME); }

private:
    template <typename T>
    std::set<std::string> keys(const char *topic)
    {
        std::set<std::string> out;
        if (participant_ == nullptr) {
            return out;
        }
        DDS_DataReader *reader =
            DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(participant_), topic);
        void **data = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (reader == nullptr || DDS_DataReader_read_untypedI(reader, &data, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                              DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return out;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            if (data[i] != nullptr && DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                const auto &k = static_cast<const T *>(data[i])->key;
                out.insert("[" + std::to_string(k.value[0]) + "," + std::to_string(k.value[1]) + "," +
                           std::to_string(k.value[2]) + "," + std::to_string(k.value[3]) + "]");
            }
        }
        DDS_DataReader_return_loan_untypedI(reader, data, &infos);
        return out;
    }
    DDS_DomainParticipant *participant_ = nullptr;
};

// The test's domain ids are drawn from a range that holds the example's own 1 and 2: whatever is
// drawn, each element gets its own id (a drawn 1 once moved the route's output to domain 1).
TEST(RoutingMonitoringEndToEnd, EveryDomainOfTheExampleGetsTheTestsId)
{
    std::ifstream example(MONITORING_EXAMPLE_XML);
    std::stringstream text;
    text << example.rdbuf();
    const struct {
        int a, b, m;
    } cases[] = {{5, 6, 7}, {1, 2, 3}, {199, 200, 1}, {2, 1, 3}, {200, 1, 2}, {3, 4, 0}};
    for (const auto &c : cases) {
        const std::string xml = withDomains(text.str(), c.a, c.b, c.m);
        EXPECT_EQ(domainOf(xml, "<participant name=\"domain0\">"), std::to_string(c.a)) << "domains " << c.a << ", " << c.b << ", " << c.m;
        EXPECT_EQ(domainOf(xml, "<participant name=\"domain1\">"), std::to_string(c.b)) << "domains " << c.a << ", " << c.b << ", " << c.m;
        EXPECT_EQ(domainOf(xml, "<monitoring>"), std::to_string(c.m)) << "domains " << c.a << ", " << c.b << ", " << c.m;
    }
}

TEST(RoutingMonitoringEndToEnd, TheMonitorSeesEveryEntityItsStatesStatisticsAndDisposals)
{
    testsupport::TempDir tmp("routing_monitoring");
    const int domainA = testsupport::next_domain_id();
    const int domainB = testsupport::next_domain_id();
    const int domainM = testsupport::next_domain_id();
    std::ifstream example(MONITORING_EXAMPLE_XML);
    std::stringstream text;
    text << example.rdbuf();
    const std::string xml = withDomains(text.str(), domainA, domainB, domainM);
    ASSERT_FALSE(xml.empty()) << "the example names domains 0, 1 and 2 once each";
    const std::string file = tmp.write_file("route_with_monitoring.xml", xml).string();

    BuiltinKeys builtinA(domainA);
    Child monitor({ROUTING_MONITOR_PATH, std::to_string(domainM), "120"}, tmp.file("monitor.txt").string());
    ASSERT_GT(monitor.pid, 0);
    Child service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "DemoRouter", "-skipDefaultFiles"},
                  tmp.file("service.txt").string());
    ASSERT_GT(service.pid, 0);

    // The example's topic route names the topic; the domains are the test's own.
    // Generous limits: on a loaded machine discovery across three processes and two domains
    // can take a good part of a minute before the first sample passes.
    Child subscriber({DEMO_SUBSCRIBER_PATH, std::to_string(domainB), "DemoReadings", "200", "150", "matched"},
                     tmp.file("subscriber.txt").string());
    // The route's writer is volatile: samples it writes before it has matched the subscriber are
    // gone, so the publisher starts only once that match is there.
    bool matched = false;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string &l : subscriber.lines()) {
                matched = matched || l.rfind("subscriber: a writer matched", 0) == 0;
            }
            return matched || !service.running() || !subscriber.running();
        },
        150) && matched)
        << "the route's writer never matched the subscriber on domain " << domainB << " (domains A " << domainA
        << ", M " << domainM << ")\nservice " << (service.running() ? "running" : "ended with " + std::to_string(service.status))
        << ":\n" << service.text() << "\n" << Child::textOf(service.out + ".err") << "\nsubscriber:\n" << subscriber.text();
    // 200 samples, one every 25 ms: 40 samples per second for 5 seconds.
    Child publisher({DEMO_PUBLISHER_PATH, std::to_string(domainA), "DemoReadings", "200", "25", "60"},
                    tmp.file("publisher.txt").string());
    // How long the publisher took for its 200 samples: on a loaded machine its 25 ms sleeps last
    // longer, and the input's rate follows what it really published.
    std::chrono::steady_clock::time_point first, last;
    waitFor(
        [&] {
            for (const std::string &l : publisher.lines()) {
                if (first == std::chrono::steady_clock::time_point() && l.rfind("publisher: a reader matched", 0) == 0) {
                    first = std::chrono::steady_clock::now();
                }
                if (l.rfind("publisher: disposed", 0) == 0) {
                    last = std::chrono::steady_clock::now();
                    return true;
                }
            }
            return !publisher.running();
        },
        90);
    EXPECT_EQ(publisher.wait(90), 0);
    EXPECT_EQ(subscriber.wait(150), 0);

    // Periodic samples: every record carries the 2.5 s period; the input's rate follows the
    // publisher's.
    ASSERT_TRUE(waitFor([&] {
        for (const std::string &l : select(monitor.lines(), "periodic", 10005)) {
            if (std::stod("0" + nested(l, "samples_per_sec", "mean")) > 0) {
                return true;
            }
        }
        return false;
    })) << "no input rate";
    const std::vector<std::string> lines = monitor.lines();
    double best = 0;
    for (const std::string &l : select(lines, "periodic", 10005)) {
        EXPECT_EQ(nested(l, "samples_per_sec", "period_ms"), "2500") << l;
        best = std::max(best, std::stod("0" + nested(l, "samples_per_sec", "mean")));
    }
    // No faster than the publisher's 40 per second, and within 20% of the rate it really kept.
    // (200 sleeps of 25 ms take 5 s at least; a stalled test thread may have seen both lines late.)
    const double seconds = std::max(5.0, std::chrono::duration<double>(last - first).count());
    EXPECT_LE(best, 40.0 * 1.2) << "input samples_per_sec above the publisher's 40 per second";
    EXPECT_GE(best, 0.8 * std::min(40.0, 200 / seconds))
        << "input samples_per_sec below the publisher's " << 200 / seconds << " per second";

    // The service itself: started, and its periodic host and process figures published at the
    // service's period like every other entity's.
    ASSERT_TRUE(waitFor([&] { return !select(monitor.lines(), "periodic", 10000).empty(); }))
        << "no periodic sample of the service\n" << monitor.text();
    const auto serviceEvents = select(lines, "event", 10000);
    ASSERT_FALSE(serviceEvents.empty());
    EXPECT_EQ(field(serviceEvents.back(), "state"), "STARTED") << serviceEvents.back();
    for (const std::string &l : select(monitor.lines(), "periodic", 10000)) {
        EXPECT_EQ(nested(l, "cpu_usage_percentage", "period_ms"), "2500") << l;
        EXPECT_NE(nested(l, "process", "uptime_sec"), "") << l;
        EXPECT_GT(std::stod("0" + nested(l, "physical_memory_kb", "mean")), 0) << l;
        EXPECT_NE(nested(l, "host", "uptime_sec"), "") << l;
    }

    // Configuration of every entity with its XML.
    const auto svc = select(lines, "config", 10000);
    ASSERT_FALSE(svc.empty());
    EXPECT_EQ(field(svc[0], "application_name"), "DemoRouter");
    EXPECT_EQ(nested(svc[0], "process", "id"), std::to_string(service.pid));
    EXPECT_NE(nested(svc[0], "host", "name"), "");
    const auto dr = select(lines, "config", 10001);
    ASSERT_FALSE(dr.empty());
    const std::string connections = field(dr[0], "connections");
    EXPECT_NE(connections.find("\"name\":\"domain0\",\"class\":\"DDS\""), std::string::npos) << connections;
    EXPECT_NE(connections.find("\"name\":\"domain1\",\"class\":\"DDS\""), std::string::npos) << connections;
    for (int kind : {10002, 10004, 10005, 10006}) {
        const auto c = select(lines, "config", kind);
        ASSERT_FALSE(c.empty()) << kind;
        EXPECT_EQ(field(c[0], "configuration").rfind("<", 0), 0u) << c[0];
    }
    EXPECT_NE(field(select(lines, "config", 10004)[0], "configuration").find("topic_route name=\\\"Readings\\\""),
              std::string::npos);

    // Events: the states of a route that comes up (the writers keep the last event of each
    // entity, so a monitor that matched late starts from a later one); keys of the DDS entities.
    const auto routeEvents = select(lines, "event", 10004);
    ASSERT_FALSE(routeEvents.empty());
    for (const std::string &l : routeEvents) {
        const std::string state = field(l, "state");
        EXPECT_TRUE(state == "DISABLED" || state == "ENABLED" || state == "STARTED" || state == "RUNNING") << l;
    }
    EXPECT_EQ(field(routeEvents.back(), "state"), "RUNNING");
    // Keys as the builtin readers of domain A report them: the domain route's participant there;
    // the input's reader is an endpoint of that participant (same GUID prefix, a reader's entity
    // kind).
    const std::set<std::string> participantsA = builtinA.participants();
    std::string participantKey;
    for (const std::string &l : select(lines, "event", 10001)) {
        const size_t p = l.find("\"name\":\"domain0\",\"participant_key\":");
        if (field(l, "state") == "STARTED" && p != std::string::npos) {
            participantKey = field(l, "participant_key", p);
        }
    }
    ASSERT_FALSE(participantKey.empty()) << "the domain route's STARTED event carries its participants' keys";
    EXPECT_EQ(participantsA.count(participantKey), 1u) << participantKey << " among " << participantsA.size();
    const std::string prefix = participantKey.substr(0, participantKey.rfind(','));
    bool endpointKey = false;
    for (const std::string &l : select(lines, "event", 10005)) {
        const std::string key = field(l, "endpoint_key");
        if (field(l, "state") == "ENABLED" && key.rfind(prefix, 0) == 0) {
            const unsigned long entity = std::stoul(key.substr(key.rfind(',') + 1));
            endpointKey = (entity & 0xffu) == 0x07u || (entity & 0xffu) == 0x04u;
        }
    }
    EXPECT_TRUE(endpointKey) << "the input's ENABLED event carries its reader's key";

    // A monitor started late still gets every configuration sample.
    Child late({ROUTING_MONITOR_PATH, std::to_string(domainM), "60"}, tmp.file("late.txt").string());
    EXPECT_TRUE(waitFor([&] {
        const auto l = late.lines();
        for (int kind : {10000, 10001, 10002, 10004, 10005, 10006}) {
            if (select(l, "config", kind).empty()) {
                return false;
            }
        }
        return true;
    })) << "late monitor";

    // Stopping the service disposes its own, the domain route's, session's, route's and ports'
    // instances.
    std::set<std::string> guids;
    for (int kind : {10000, 10001, 10002, 10004, 10005, 10006}) {
        guids.insert(field(select(lines, "config", kind)[0], "object_guid"));
    }
    EXPECT_EQ(service.stop(60), 0);
    EXPECT_TRUE(waitFor([&] {
        std::map<std::string, std::set<std::string>> disposed; // guid -> topics
        for (const std::string &l : monitor.lines()) {
            if (field(l, "instance") == "disposed") {
                disposed[field(l, "object_guid")].insert(field(l, "topic"));
            }
        }
        for (const std::string &g : guids) {
            if (disposed[g].count("config") == 0 || disposed[g].count("event") == 0) {
                return false;
            }
        }
        return true;
    }, 30)) << "disposals of every entity below the service";
}

// A routing service with an automatic route for ddsperf's data topic from domain `in` to domain
// `out`, monitored on domain `m` with statistics sampled and published every second.
std::string ddsperfRouteWithMonitoring(int in, int out, int m)
{
    return "<dds><routing_service name=\"Router\"><monitoring><enabled>true</enabled><domain_id>" + std::to_string(m) +
           "</domain_id><status_publication_period><sec>1</sec><nanosec>0</nanosec></status_publication_period>"
           "<statistics_sampling_period><sec>1</sec><nanosec>0</nanosec></statistics_sampling_period></monitoring>"
           "<domain_route name=\"d\"><participant name=\"A\"><domain_id>" + std::to_string(in) +
           "</domain_id></participant><participant name=\"B\"><domain_id>" + std::to_string(out) +
           "</domain_id></participant><session name=\"s\"><auto_topic_route name=\"perf\">"
           "<input participant=\"A\"><allow_topic_name_filter>DDSPerfRData*</allow_topic_name_filter>"
           "<creation_mode>ON_DOMAIN_MATCH</creation_mode><datareader_qos><reliability>"
           "<kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
           "</datareader_qos></input>"
           "<output participant=\"B\"><allow_topic_name_filter>DDSPerfRData*</allow_topic_name_filter>"
           "<creation_mode>ON_DOMAIN_MATCH</creation_mode><datawriter_qos><reliability>"
           "<kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
           "</datawriter_qos></output></auto_topic_route></session></domain_route></routing_service></dds>";
}

// The counts of the five rate records of a domain route, session or auto route periodic line.
std::vector<long long> rateCounts(const std::string &line)
{
    std::vector<long long> counts;
    for (const char *record :
         {"in_samples_per_sec", "in_bytes_per_sec", "out_samples_per_sec", "out_bytes_per_sec", "latency_millisec"}) {
        const std::string count = nested(line, record, "count");
        counts.push_back(count.empty() ? -1 : std::stoll(count));
    }
    return counts;
}

// ddsperf pub at 1000 Hz through a route generated by an automatic route, monitored every second.
// When ddsperf pub leaves, the route goes PAUSED and STOPPED and leaves monitoring: from then on
// its domain route, session and auto route count nothing from it. Their periodic samples after
// the STOPPED event come to hold no samples, bytes or latency and stay so, rather than the
// route's last period repeated period after period.
TEST(RoutingMonitoringEndToEnd, AStoppedRouteNoLongerCountsInItsParents)
{
    if (!benchsupport::ddsperf_installed()) {
        GTEST_SKIP() << "ddsperf is not installed";
    }
    testsupport::TempDir tmp("routing_monitoring");
    const int domainA = testsupport::next_domain_id();
    const int domainB = testsupport::next_domain_id();
    const int domainM = testsupport::next_domain_id();
    const std::string file = tmp.write_file("route.xml", ddsperfRouteWithMonitoring(domainA, domainB, domainM)).string();
    const std::string uri = std::string("CYCLONEDDS_URI=") + DDS_DomainParticipantFactory_get_default_dds_configI();

    Child monitor({ROUTING_MONITOR_PATH, std::to_string(domainM), "300"}, tmp.file("monitor.txt").string());
    ASSERT_GT(monitor.pid, 0);
    Child service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "Router", "-skipDefaultFiles"},
                  tmp.file("service.txt").string());
    ASSERT_GT(service.pid, 0);
    Child subscriber({"/usr/bin/env", uri, "ddsperf", "-D", "300", "-i", std::to_string(domainB), "sub"},
                     tmp.file("sub.txt").string());
    Child publisher({"/usr/bin/env", uri, "ddsperf", "-D", "300", "-i", std::to_string(domainA), "pub", "1000Hz", "size", "64"},
                    tmp.file("pub.txt").string());
    const auto report = [&] {
        return "\n--- monitor:\n" + monitor.text() + "\n--- service:\n" + service.text() + Child::textOf(service.out + ".err");
    };

    // The route's samples reach its session's records while ddsperf pub runs.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const std::string &l : select(monitor.lines(), "periodic", 10002)) {
                if (rateCounts(l)[0] > 0) {
                    return true;
                }
            }
            return false;
        },
        120))
        << "the session never counted the route's samples" << report();

    // ddsperf pub leaves (SIGTERM ends it cleanly): its topic goes, and the route stops.
    EXPECT_EQ(publisher.stop(60), 0);
    size_t stoppedAt = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> lines = monitor.lines();
            for (size_t i = 0; i < lines.size(); ++i) {
                if (field(lines[i], "topic") == "event" && field(lines[i], "kind") == "10004" &&
                    field(lines[i], "state") == "STOPPED") {
                    stoppedAt = i;
                    return true;
                }
            }
            return false;
        },
        120))
        << "the route never stopped" << report();

    // The periodic samples of each parent after the STOPPED event: those combined before the stop
    // (delivered beside the event) may still hold the route's last period; from the first one
    // without data on, every sample holds none, and three of them come in turn.
    const int parents[] = {10001, 10002, 10003};
    std::map<int, std::vector<std::vector<long long>>> after;
    const std::vector<long long> none(5, 0);
    const auto settled = [&](int kind) {
        const auto &counts = after[kind];
        size_t first = 0;
        while (first < counts.size() && counts[first] != none) {
            ++first;
        }
        return counts.size() >= first + 3;
    };
    const bool quiet = waitFor(
        [&] {
            const std::vector<std::string> lines = monitor.lines();
            after.clear();
            for (size_t i = stoppedAt + 1; i < lines.size(); ++i) {
                if (field(lines[i], "topic") == "periodic") {
                    after[std::stoi("0" + field(lines[i], "kind"))].push_back(rateCounts(lines[i]));
                }
            }
            for (int kind : parents) {
                if (!settled(kind)) {
                    return false;
                }
            }
            return true;
        },
        60);
    std::string figures;
    for (int kind : parents) {
        figures += "\nkind " + std::to_string(kind) + ", samples counted per period after the stop:";
        for (size_t i = 0; i < after[kind].size() && i < 10; ++i) {
            figures += " " + std::to_string(after[kind][i][0]);
        }
        figures += after[kind].size() > 10 ? " ..." : "";
    }
    std::printf("%s\n", figures.c_str());
    EXPECT_TRUE(quiet) << "a parent of the stopped route goes on counting its samples" << figures;
    for (int kind : parents) {
        const auto &counts = after[kind];
        size_t first = 0;
        while (first < counts.size() && counts[first] != none) {
            ++first;
        }
        for (size_t i = first; i < counts.size(); ++i) {
            EXPECT_EQ(counts[i], none) << "kind " << kind << ", period " << i << " after the route stopped";
        }
    }
    EXPECT_EQ(service.stop(60), 0);
    subscriber.stop();
    monitor.stop();
}

#ifdef RECORDING_SERVICE_PATH
// A recorder (the recording tools' classes) and a routing service (its own) publish on one
// monitoring domain: the monitor prints both, each with its own content.
TEST(RoutingMonitoringEndToEnd, ARecorderAndARoutingServiceOnOneDomainBothReachTheMonitor)
{
    testsupport::TempDir tmp("routing_monitoring");
    const int domainA = testsupport::next_domain_id();
    const int domainB = testsupport::next_domain_id();
    const int domainM = testsupport::next_domain_id();
    std::ifstream example(MONITORING_EXAMPLE_XML);
    std::stringstream text;
    text << example.rdbuf();
    const std::string xml = withDomains(text.str(), domainA, domainB, domainM);
    ASSERT_FALSE(xml.empty());
    const std::string routing = tmp.write_file("route_with_monitoring.xml", xml).string();
    std::ifstream recording_example(RECORDING_MONITORING_EXAMPLE_XML);
    std::stringstream recording_text;
    recording_text << recording_example.rdbuf();
    std::string recorder_xml = recording_text.str();
    const std::string workspace = "<workspace_dir>.</workspace_dir>";
    const size_t at = recorder_xml.find(workspace);
    ASSERT_NE(at, std::string::npos);
    recorder_xml.replace(at, workspace.size(), "<workspace_dir>" + tmp.path().string() + "</workspace_dir>");
    const std::string recording = tmp.write_file("record_with_monitoring.xml", recorder_xml).string();

    Child monitor({ROUTING_MONITOR_PATH, std::to_string(domainM), "120"}, tmp.file("monitor.txt").string());
    ASSERT_GT(monitor.pid, 0);
    Child service({ROUTING_SERVICE_PATH, "-cfgFile", routing, "-cfgName", "DemoRouter", "-skipDefaultFiles"},
                  tmp.file("service.txt").string());
    Child recorder({RECORDING_SERVICE_PATH, "record", "-cfgFile", recording, "-cfgName", "MonitoredRecord",
                    "-DDOMAIN_ID=" + std::to_string(domainA), "-DMONITORING_DOMAIN_ID=" + std::to_string(domainM)},
                   tmp.file("recorder.txt").string());
    ASSERT_GT(service.pid, 0);
    ASSERT_GT(recorder.pid, 0);
    const auto seen = [&] {
        const auto lines = monitor.lines();
        return !select(lines, "config", 10000).empty() && !select(lines, "periodic", 10000).empty() &&
               !select(lines, "config", 20000).empty() && !select(lines, "config", 20001).empty() &&
               !select(lines, "periodic", 20000).empty();
    };
    EXPECT_TRUE(waitFor(seen, 120)) << "monitor:\n" << monitor.text() << "\nrecorder:\n" << recorder.text()
                                    << Child::textOf(recorder.out + ".err");
    const auto lines = monitor.lines();
    const auto recording_service = select(lines, "config", 20000);
    if (!recording_service.empty()) {
        EXPECT_EQ(field(recording_service[0], "resource_id"), "/recording_services/MonitoredRecord");
    }
    const auto routing_service = select(lines, "config", 10000);
    ASSERT_FALSE(routing_service.empty());
    EXPECT_EQ(field(routing_service[0], "resource_id").rfind("/routing_services/", 0), 0u);
    EXPECT_FALSE(select(lines, "periodic", 10000).empty()) << "the routing service's own periodic sample";
    EXPECT_EQ(recorder.stop(60), 0);
    EXPECT_EQ(service.stop(60), 0);
    monitor.stop();
}
#endif

}  // namespace
