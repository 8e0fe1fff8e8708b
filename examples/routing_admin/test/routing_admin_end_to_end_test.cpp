// Changing a running routing service remotely, end to end: tools/routing_service runs a DemoRouter
// without a route for "AlarmReadings"; tools/routing_shell creates the example's route, pauses and
// resumes it, updates its monitoring and deletes it; the demo's native publisher and subscriber
// carry the data and routing_monitor watches the monitoring domain, each in its own process. A
// fresh service loads the saved file, and a delete of the service element ends the launcher.
#include <gtest/gtest.h>


#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Program = testsupport::ServiceProcess;

// The monitor's lines with `"topic":"<topic>"` and the text `what`.
std::vector<std::string> monitorLines(const Program &monitor, const std::string &topic, const std::string &what)
{
    std::vector<std::string> lines;
    std::istringstream in(monitor.output());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"topic\":\"" + topic + "\"") != std::string::npos && line.find(what) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Built with the address or thread sanitizer (so is the service): their quarantine and shadow keep freed memory
// resident on purpose, so resident memory does not come back down after a release.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kHeapQuarantined = true;
#else
constexpr bool kHeapQuarantined = false;
#endif
// Built with the thread sanitizer, the shadow of every byte the service's own code touches is
// resident beside it, so its peak says nothing about copies of the request.
#if defined(__SANITIZE_THREAD__)
constexpr bool kPeakShadowed = true;
#else
constexpr bool kPeakShadowed = false;
#endif

// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long memoryKb(int pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

std::string objectGuid(const std::string &line)
{
    const std::string key = "\"object_guid\":";
    const size_t p = line.find(key);
    if (p == std::string::npos) {
        return "";
    }
    const size_t start = p + key.size();
    const size_t e = line.find_first_of(",}", start);
    return line.substr(start, e - start);
}

class RoutingAdminEndToEnd : public testsupport::TempDirTest {
protected:
    std::string configuration(const std::string &savePath, const std::string &accessControl = "") const
    {
        auto domain = [](const char *name, int id) {
            return std::string("<participant name=\"") + name + "\"><domain_id>" + std::to_string(id) +
                   "</domain_id><register_type name=\"Demo::Reading\" type_ref=\"Demo::Reading\"/></participant>";
        };
        return "<dds><types><module name=\"Demo\"><struct name=\"Reading\" extensibility=\"final\">"
               "<member name=\"sensor_id\" type=\"int32\" key=\"true\"/><member name=\"place\" type=\"string\"/>"
               "<member name=\"serial\" type=\"int32\"/><member name=\"value\" type=\"float64\"/></struct></module>"
               "</types><routing_service name=\"DemoRouter\"><administration><domain_id>" +
               std::to_string(admin_) + "</domain_id><save_path>" + savePath +
               "</save_path><save_on_update>true</save_on_update>" + accessControl + "</administration><monitoring><enabled>true"
               "</enabled><domain_id>" + std::to_string(monitoring_) +
               "</domain_id><status_publication_period><sec>1</sec><nanosec>0</nanosec></status_publication_period>"
               "<statistics_sampling_period><sec>0</sec><nanosec>500000000</nanosec></statistics_sampling_period>"
               "</monitoring><domain_route name=\"DomainZeroToOne\">" + domain("domain0", domainA_) +
               domain("domain1", domainB_) + "<session name=\"Session\"/></domain_route></routing_service></dds>";
    }
    // One shell command; its exit status, its output in *out.
    int shell(std::vector<std::string> args, std::string *out = nullptr)
    {
        std::vector<std::string> all = {ROUTING_SHELL_PATH, "-domainId", std::to_string(admin_), "-appName",
                                        "DemoRouter", "-timeout", "60"};
        all.insert(all.end(), args.begin(), args.end());
        Program program(all, tmp_.file("shell" + std::to_string(shellCount_++) + ".txt").string());
        const int status = program.wait(120);
        if (out != nullptr) {
            *out = program.output();
        }
        return status;
    }
    // The subscriber gets at least `count` samples and the disposal of the publisher on the topic.
    // The publisher starts once the subscriber has seen the route's writer, and sends twice as
    // many: the first ones may still pass before the writer's side of the match is complete.
    bool routes(const std::string &tag, int count)
    {
        Program subscriber({DEMO_SUBSCRIBER_PATH, std::to_string(domainB_), "AlarmReadings", std::to_string(count), "120",
                            "matched"},
                           tmp_.file(tag + "_subscriber.txt").string());
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return subscriber.output().find("a writer matched") != std::string::npos; }, 60000))
            << subscriber.output();
        Program publisher({DEMO_PUBLISHER_PATH, std::to_string(domainA_), "AlarmReadings", std::to_string(2 * count), "20", "90"},
                          tmp_.file(tag + "_publisher.txt").string());
        const int published = publisher.wait(150);
        const int received = subscriber.wait(150);
        EXPECT_EQ(published, 0) << publisher.output();
        EXPECT_EQ(received, 0) << subscriber.output();
        return published == 0 && received == 0;
    }

    int admin_ = testsupport::next_domain_id();
    int monitoring_ = testsupport::next_domain_id();
    int domainA_ = testsupport::next_domain_id();
    int domainB_ = testsupport::next_domain_id();
    int shellCount_ = 0;
};

TEST_F(RoutingAdminEndToEnd, ARouteCreatedPausedUpdatedAndDeletedRemotely)
{
    const std::string saved = tmp_.file("saved.xml").string();
    const std::string file = tmp_.write_file("router.xml", configuration(saved)).string();
    Program monitor({ROUTING_MONITOR_PATH, std::to_string(monitoring_), "240"}, tmp_.file("monitor.txt").string());
    Program service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "DemoRouter", "-skipDefaultFiles", "-verbosity",
                     "EXCEPTIONS"},
                    tmp_.file("service.txt").string());
    ASSERT_TRUE(service.started());
    const std::string session = "/routing_services/DemoRouter/domain_routes/DomainZeroToOne/sessions/Session";
    const std::string route = session + "/routes/Alarms";
    const std::string example = ADMIN_EXAMPLE_DIR;

    std::string out;
    ASSERT_EQ(shell({"create", session, "-file", example + "/alarm_route.xml"}, &out), 0) << out;
    EXPECT_NE(out.find("entity created OK"), std::string::npos) << out;
    ASSERT_TRUE(routes("created", 20));
    const std::string snapshot = readFile(saved);
    EXPECT_NE(snapshot.find("topic_route name=\"Alarms\""), std::string::npos) << "saved on update: " << snapshot;

    EXPECT_EQ(shell({"update", route + "/state", "-state", "PAUSED"}, &out), 0) << out;
    EXPECT_EQ(shell({"update", route + "/state", "-state", "RUNNING"}, &out), 0) << out;
    ASSERT_TRUE(routes("resumed", 10));
    ASSERT_EQ(shell({"get", "/routing_services/DemoRouter"}, &out), 0) << out;
    EXPECT_NE(out.find("topic_route name=\"Alarms\""), std::string::npos) << out;

    // The route's monitoring period follows its update.
    ASSERT_EQ(shell({"update", route, "-file", example + "/alarm_route_monitoring.xml"}, &out), 0) << out;
    EXPECT_TRUE(testsupport::wait_until([&] {
        for (const std::string &line : monitorLines(monitor, "periodic", "\"kind\":10004")) {
            if (line.find("\"period_ms\":2000") != std::string::npos) {
                return true;
            }
        }
        return false;
    }, 90000)) << "no route statistics over 2 s";

    // Deleted: the monitor sees the route's instance disposed.
    std::string guid;
    for (const std::string &line : monitorLines(monitor, "config", "\"kind\":10004")) {
        if (line.find("Alarms") != std::string::npos) {
            guid = objectGuid(line);
        }
    }
    ASSERT_FALSE(guid.empty()) << monitor.output();
    ASSERT_EQ(shell({"delete", route}, &out), 0) << out;
    EXPECT_TRUE(testsupport::wait_until([&] {
        for (const std::string &line : monitorLines(monitor, "config", "\"instance\":\"disposed\"")) {
            if (objectGuid(line) == guid) {
                return true;
            }
        }
        return false;
    }, 90000)) << "route instance not disposed";
    EXPECT_EQ(readFile(saved).find("topic_route name=\"Alarms\""), std::string::npos);

    // A delete of the service element ends the launcher cleanly.
    EXPECT_EQ(shell({"delete", "/routing_services/DemoRouter"}, &out), 0) << out;
    EXPECT_EQ(service.wait(60), 0) << service.output();

    // A fresh service from the configuration saved after the create routes the topic.
    const std::string restored = tmp_.write_file("restored.xml", snapshot).string();
    Program fresh({ROUTING_SERVICE_PATH, "-cfgFile", restored, "-cfgName", "DemoRouter", "-skipDefaultFiles",
                   "-verbosity", "EXCEPTIONS"},
                  tmp_.file("fresh.txt").string());
    ASSERT_TRUE(fresh.started());
    EXPECT_TRUE(routes("restored", 10));
}

// A request far larger than max_request_size (24 MiB against 64 KiB) is dropped where it
// arrives: the service never copies it (its memory peaks at what the wire layer holds while it
// reassembles the request, and comes back down), logs it, sends no reply (the shell reports none),
// and answers the next request as before.
TEST_F(RoutingAdminEndToEnd, AFarOversizedRequestIsDroppedWhereItArrives)
{
    const std::string file =
        tmp_.write_file("router.xml", configuration(tmp_.file("saved.xml").string(),
                                                    "<access_control><max_request_size>65536</max_request_size>"
                                                    "</access_control>"))
            .string();
    Program service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "DemoRouter", "-skipDefaultFiles"},
                    tmp_.file("service.txt").string());
    ASSERT_TRUE(service.started());
    std::string out;
    ASSERT_EQ(shell({"get", "/routing_services/DemoRouter"}, &out), 0) << out;
    ASSERT_EQ(shell({"get", "/routing_services/DemoRouter"}, &out), 0) << out;
    const long baseline = memoryKb(service.pid(), "VmRSS");
    ASSERT_GT(baseline, 0);

    const size_t size = 24u << 20;
    const std::string big = tmp_.write_file("big.xml", "<domain_route name=\"big\"><!--" + std::string(size, 'a') +
                                                           "--></domain_route>")
                                .string();
    Program requester({ROUTING_SHELL_PATH, "-domainId", std::to_string(admin_), "-appName", "DemoRouter", "-timeout",
                       "10", "create", "/routing_services/DemoRouter", "-file", big},
                      tmp_.file("big_shell.txt").string());
    EXPECT_EQ(requester.wait(120), 3) << "no reply: " << requester.output();
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return service.output().find("accept: dropped") != std::string::npos; }, 30000))
        << service.output().substr(0, 2000);
    ASSERT_EQ(shell({"get", "/routing_services/DemoRouter"}, &out), 0) << out;
    EXPECT_EQ(out.find("name=\"big\""), std::string::npos);

    const long sizeKb = static_cast<long>(size >> 10);
    const long peak = memoryKb(service.pid(), "VmHWM");
    if (!kPeakShadowed) {
        EXPECT_LT(peak - baseline, 2 * sizeKb) << "peak " << peak << " KiB, baseline " << baseline << " KiB";
    }
    long now = 0;
    if (!kHeapQuarantined) {
        EXPECT_TRUE(testsupport::wait_until([&] {
            now = memoryKb(service.pid(), "VmRSS");
            return now - baseline < sizeKb / 4;
        }, 20000)) << "resident " << now << " KiB, baseline " << baseline << " KiB, peak " << peak << " KiB";
    }
}

}  // namespace
