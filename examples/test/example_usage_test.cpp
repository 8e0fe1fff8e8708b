// The example programs' command lines as a user types them: -h (or -help, --help) prints the
// program's usage line on standard output and ends with 0, without joining any domain; a number
// argument that is not one (a domain "x") is answered with the usage line on standard error and
// exit status 2, instead of being read as 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Every example program built here: their paths, each followed by '|'.
std::vector<std::string> programs()
{
    std::vector<std::string> paths;
    std::stringstream list(EXAMPLE_PROGRAM_PATHS);
    for (std::string path; std::getline(list, path, '|');) {
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

// A command line of each program whose first number is mistyped.
const std::map<std::string, std::string> kMistyped = {
    {"demo_publisher", "x T 1 1"},
    {"demo_subscriber", "x T 1"},
    {"demo_transformed_subscriber", "x T summary 1"},
    {"demo_rate", "pub x T 1"},
    {"persistence_publisher", "x T 1 1"},
    {"persistence_subscriber", "x T 1"},
    {"dlog_subscriber", "x"},
    {"dlog_demo_logger", "x"},
    {"make_legacy_recording", "never_written 51 x"},
    {"web_integration_shapes_peer", "pub x T"},
    {"routing_monitor", "x"},
    {"monitored_publisher", "x"},
    {"monitoring_listener", "x"},
    {"many_topics_peer", "pub x T 10 1"},
};

struct Outcome {
    int status;
    std::string output;
};

// Runs `program arguments` through the shell with `redirection`; one that is still running after
// 20 s (it went on to do its work) is ended and reported as -1.
Outcome run(const testsupport::TempDir &dir, const std::string &program, const std::string &arguments,
        const std::string &redirection)
{
    static int n = 0;
    testsupport::ServiceProcess p({"/bin/sh", "-c", "cd '" + dir.path().string() + "' && exec '" + program + "' " +
                                                        arguments + " " + redirection},
                                  dir.file("run" + std::to_string(n++) + ".out").string());
    const int status = p.wait(20);
    return {status, p.output()};
}

TEST(ExampleUsage, HelpPrintsTheUsageLineAndAMistypedNumberIsRefused)
{
    testsupport::TempDir dir("example_usage");
    const std::vector<std::string> paths = programs();
    ASSERT_FALSE(paths.empty());
    for (const std::string &path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        const std::string usage = "usage: " + name;
        for (const char *help : {"-h", "-help", "--help"}) {
            const Outcome r = run(dir, path, help, "2>/dev/null");
            EXPECT_EQ(r.status, 0) << help << "\n" << r.output;
            EXPECT_EQ(r.output.rfind(usage, 0), 0u) << help << "\n" << r.output;
        }
        const auto mistyped = kMistyped.find(name);
        ASSERT_NE(mistyped, kMistyped.end()) << "no mistyped command line for " << name;
        const Outcome r = run(dir, path, mistyped->second, "2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << mistyped->second << "\n" << r.output;
        EXPECT_EQ(r.output.rfind(usage, 0), 0u) << mistyped->second << "\n" << r.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("never_written")));
}

// The path of the example program of that name, or an empty text.
std::string program(const std::string &name)
{
    for (const std::string &path : programs()) {
        if (std::filesystem::path(path).filename() == name) return path;
    }
    return std::string();
}

// demo_publisher waiting for two readers of which one is there says that one matched, not that
// there was no reader (a route to the other reader may be missing), and fails.
TEST(ExampleUsage, TheDemoPublisherSaysHowManyOfTheReadersItWaitsForMatched)
{
    const std::string publisher = program("demo_publisher");
    const std::string subscriber = program("demo_subscriber");
    if (publisher.empty() || subscriber.empty()) GTEST_SKIP() << "the routing demo's programs are not built";
    testsupport::TempDir dir("demo_publisher_readers");
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string topic = testsupport::unique_topic_name("DemoReadings");
    testsupport::ServiceProcess reader({subscriber, domain, topic, "1", "120"}, dir.file("subscriber.out").string());
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return reader.output().find("subscriber: waiting on domain " + domain) != std::string::npos; }))
        << reader.output();
    // Twenty seconds for the reader that is there to match (on loopback, at once).
    testsupport::ServiceProcess writer({publisher, domain, topic, "1", "1", "20", "2"},
                                       dir.file("publisher.out").string());
    EXPECT_EQ(writer.wait(120), 1) << writer.output();
    EXPECT_NE(writer.output().find("publisher: 1 of the 2 readers waited for matched on domain " + domain +
                                   " within 20 s"),
              std::string::npos)
        << writer.output();
    EXPECT_EQ(writer.output().find("no reader"), std::string::npos) << writer.output();
}

}  // namespace
