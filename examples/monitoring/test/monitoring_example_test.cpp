// The monitoring example as the README runs it: monitored_publisher beside
// monitoring_listener <domain> <seconds> MonitoredPublisher, both as processes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The listener raises the application's collection and forwarding levels, after which the
// application's debug lines arrive (before, both levels are WARNING and nothing below a warning is
// forwarded); it prints what it takes in the order it was written, so nothing of the application
// shows after its deletion.
TEST(MonitoringExample, ListenerRaisesTheLogLevelsAndPrintsInTheOrderWritten)
{
    testsupport::TempDir tmp;
    const std::string monitoring = std::to_string(testsupport::next_domain_id());
    const std::string data = std::to_string(testsupport::next_domain_id());
    testsupport::ServiceProcess listener({MONITORING_LISTENER_PATH, monitoring, "300", "MonitoredPublisher"},
                                         tmp.file("listener.txt").string());
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return listener.output().find("listening on monitoring domain " + monitoring) != std::string::npos; }));
    // The publisher ends by itself after 15 s, deleting its entities and then its application.
    testsupport::ServiceProcess publisher({MONITORED_PUBLISHER_PATH, data, monitoring, "15"},
                                          tmp.file("publisher.txt").string());
    EXPECT_EQ(publisher.wait(120), 0) << publisher.output();

    // The application's GUID, from the first registry the listener printed.
    std::string app;
    const auto registry_of = [&]() {
        for (const std::string &line : lines_of(listener.output())) {
            if (starts_with(line, "REGISTRY ")) return line.substr(9, 35);
        }
        return std::string();
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return !(app = registry_of()).empty(); })) << listener.output();
    // Its deletion is the last thing the application sends.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return listener.output().find("DELETED " + app) != std::string::npos; }))
        << listener.output();
    listener.stop();

    const std::vector<std::string> lines = lines_of(listener.output());
    std::size_t forwarding = lines.size(), deleted = lines.size();
    std::size_t debug_lines_after_forwarding = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l == "FORWARDING LEVEL of MonitoredPublisher: DEBUG") forwarding = i;
        if (l == "DELETED " + app) deleted = i;
        if (i > forwarding && starts_with(l, "LOG " + app) &&
            l.find("USER DEBUG [MonitoredPublisher]") != std::string::npos && l.find("samples written") != std::string::npos) {
            ++debug_lines_after_forwarding;
        }
    }
    const std::string all = listener.output();
    EXPECT_NE(all.find("COLLECTION LEVEL of MonitoredPublisher: DEBUG"), std::string::npos) << all;
    ASSERT_LT(forwarding, lines.size()) << all;
    EXPECT_GE(debug_lines_after_forwarding, 1u) << all;
    ASSERT_LT(deleted, lines.size());
    for (std::size_t i = deleted + 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find(app), std::string::npos) << "after the application's deletion: " << lines[i];
    }
}

}  // namespace
