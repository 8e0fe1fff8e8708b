// Every launcher stops alike, run as a user runs it: SIGINT or SIGTERM once the service runs
// stops it with exit status 0, and a second signal that comes while it stops leaves the stop to
// end as it would. Under the thread sanitizer, a report of a launcher fails the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

// Runs the launcher binaries that this build has as real processes and checks how they end on stop
// signals. The fixture writes a small configuration per launcher into the test's temporary
// directory and pairs it with a command line and a text that the launcher prints when it is up.
// The test starts a launcher through a shell, waits for that text in its output file, sends the
// signals of the run, then checks the exit status and the output. The order matters: a signal sent
// before the launcher blocks it would kill the process by its default action.
struct LauncherCase {
    const char *name;
    std::string path;                // empty when the launcher is not built
    std::vector<std::string> args;   // after the path, run in the test's directory
    std::string running;             // what it prints once the stop signals wait for it
};

class LaunchersStop : public testsupport::TempDirTest {
protected:
    // Writes the configuration files as a side effect, so the commands work only while this
    // fixture's directory exists. The runs of a launcher share its file and its domain, one run
    // after the other.
    std::vector<LauncherCase> launchers()
    {
        const std::string dir = tmp_.path().string();
        const std::string domain = std::to_string(testsupport::next_domain_id());
        // A second domain for the collector's exporter, so that what it writes does not come back
        // through its own receiver.
        const std::string other = std::to_string(testsupport::next_domain_id());
        std::vector<LauncherCase> all;
#ifdef ROUTING_SERVICE_PATH
        tmp_.write_file("routing.xml", "<dds><routing_service name=\"svc\"/></dds>");
        all.push_back({"routing_service", ROUTING_SERVICE_PATH,
                       {"-cfgFile", "routing.xml", "-cfgName", "svc", "-skipDefaultFiles", "-verbosity", "WARNINGS"},
                       "product='"});
#endif
#ifdef RECORDING_SERVICE_PATH
        // The topic filter accepts only names that begin with "Nothing", so the recorder runs
        // without topics of other programs to store.
        tmp_.write_file("record.xml",
                        "<dds><recording_service name=\"Record\"><storage><sqlite><storage_format>XCDR_AUTO"
                        "</storage_format><fileset><workspace_dir>.</workspace_dir><execution_dir_expression>"
                        "recording</execution_dir_expression><filename_expression>record.db</filename_expression>"
                        "</fileset></sqlite></storage><domain_participant name=\"P\"><domain_id>" + domain +
                                "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                                "<topic_group name=\"All\"><allow_topic_name_filter>Nothing*</allow_topic_name_filter>"
                                "</topic_group></session></recording_service></dds>");
        all.push_back({"recording_service", RECORDING_SERVICE_PATH,
                       {"record", "-cfgFile", "record.xml", "-cfgName", "Record", "-verbosity", "WARN"},
                       "configuration detected as version="});
#endif
#ifdef COLLECTOR_SERVICE_PATH
        tmp_.write_file("collector.xml", "<dds><collector_service name=\"C\"><receivers><dds_receiver><domain_id>" +
                                                 domain + "</domain_id></dds_receiver></receivers><exporters>"
                                                          "<dds_exporter><domain_id>" + other +
                                                 "</domain_id></dds_exporter></exporters></collector_service></dds>");
        all.push_back({"collector_service", COLLECTOR_SERVICE_PATH, {"-cfgFile", "collector.xml", "-cfgName", "C"},
                       "collector 'C' running"});
#endif
#ifdef PERSISTENCE_SERVICE_PATH
        tmp_.write_file("persistence.xml",
                        "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" + dir +
                                "</directory></filesystem></persistent_storage></persistence_service></dds>");
        all.push_back({"persistence_service", PERSISTENCE_SERVICE_PATH,
                       {"-cfgFile", "persistence.xml", "-cfgName", "ps", "-domainId", domain},
                       "QEL Persistence Service started"});
#endif
#ifdef WEB_INTEGRATION_SERVICE_PATH
        tmp_.write_file("web.xml", "<dds><web_integration_service name=\"Empty\"/></dds>");
        // Port 0 lets the system pick a free port, so the awaited text ends before the port
        // number.
        all.push_back({"web_integration_service", WEB_INTEGRATION_SERVICE_PATH,
                       {"-cfgFile", "web.xml", "-cfgName", "Empty", "-listeningPorts", "127.0.0.1:0"},
                       "Listening on 127.0.0.1:"});
#endif
        return all;
    }

    // The launcher started in the test's directory, its output in a file of its own.
    std::unique_ptr<testsupport::ServiceProcess> start(const LauncherCase &c, const std::string &run)
    {
        // With exec the launcher takes over the shell's process, so a signal sent to that pid
        // reaches the launcher and the exit status is its own. The single quotes keep spaces in a
        // path or argument; neither may hold a single quote itself.
        std::string command = "cd '" + tmp_.path().string() + "' && exec '" + c.path + "'";
        for (const std::string &a : c.args) command += " '" + a + "'";
        return std::make_unique<testsupport::ServiceProcess>(std::vector<std::string>{"/bin/sh", "-c", command},
                                                             tmp_.file(std::string(c.name) + "." + run + ".out").string());
    }
};

TEST_F(LaunchersStop, EachLauncherStopsOnEitherSignalAndASecondOneWhileStopping)
{
    const struct {
        const char *what;
        std::vector<int> signals;
    } runs[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGINT", {SIGINT}},
        {"SIGINT, then SIGTERM while stopping", {SIGINT, SIGTERM}},
    };
    const std::vector<LauncherCase> cases = launchers();
    // A build that defines none of the path macros fails here instead of passing with nothing
    // checked.
    ASSERT_FALSE(cases.empty());
    for (const LauncherCase &c : cases) {
        for (const auto &r : runs) {
            SCOPED_TRACE(std::string(c.name) + ": " + r.what);
            // The index of the run (0, 1 or 2) names the output file, as in routing_service.2.out,
            // so a run never finds the running text of an earlier one. It needs r to be a
            // reference into runs.
            auto service = start(c, std::to_string(&r - runs));
            ASSERT_TRUE(service->started());
            ASSERT_TRUE(testsupport::wait_until([&] { return service->output().find(c.running) != std::string::npos; }))
                << service->output();
            for (int signal : r.signals) {
                // No pause separates two signals, so the second may come before the stop has
                // begun; being a different signal, it stays pending beside the first instead of
                // merging with it.
                ASSERT_EQ(kill(service->pid(), signal), 0);
            }
            EXPECT_EQ(service->wait(120), 0) << service->output();
            // Read after the process has ended, so that reports printed during the shutdown are
            // included.
            EXPECT_EQ(service->output().find("ThreadSanitizer"), std::string::npos) << service->output();
        }
    }
}

}  // namespace
