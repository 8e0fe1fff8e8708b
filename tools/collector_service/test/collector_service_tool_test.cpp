// The collector's launcher run as a user runs it: help and version, usage and configuration
// errors with their exit codes, and a collector that republishes a monitored program's samples
// on another domain until SIGTERM ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collectortest/monitoring_listener.hpp"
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
    } cases[] = {
            {"-help", 0, {"kalvic usage:"}},
            {"-version", 0, {"QEL Monitoring Collector, build "}},
            {"-version -bogus x", 0, {"unrecognised argument '-bogus'", "-bogus x"}},
            {"-domainIdBase", 2, {"-domainIdBase"}},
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
    }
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
#endif

}  // namespace
