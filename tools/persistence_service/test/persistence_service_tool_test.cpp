// The persistence service launcher in processes of its own: options, the PID file, the database
// lock between two launchers, a kill -9 and the health check.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "persistence_files.h"
#include "testsupport/testsupport.h"

namespace {

// Runs the launcher as a real child process and judges it from outside: by its output, exit
// status, files, database rows, TCP port and /proc entries. The fixture supplies one configuration
// and command line; launchers meant to come up run as a ServiceProcess and are awaited with
// started(), while those meant to fail go through a shell in refused(). Launchers built from
// command() share the database in the test's temporary directory, so a test picks which guard it
// meets, PID file or database row, by its choice of -infoDir. Whatever exists only in a live
// process is read before stop().
const std::string kTool = PERSISTENCE_SERVICE_TOOL_PATH;

using persistence_test::healthAnswers;
using persistence_test::readFile;
using persistence_test::run;
using persistence_test::sqlite;

// The temporary directory serves as the service's storage directory too, which is why db() looks
// for the database directly under it. The commands differ only in what a test passes as extra.
class Launcher : public testsupport::TempDirTest {
protected:
    // Writes the file anew on each call. The content depends only on the temporary directory, so a
    // second call while a launcher runs leaves the same text in place.
    std::string config() const
    {
        return tmp_
            .write_file("ps.xml", "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                                      tmp_.path().string() +
                                      "</directory></filesystem></persistent_storage></persistence_service></dds>")
            .string();
    }
    // Database locking is on in every command built here, so two launchers from the same test
    // always compete for the same lock row.
    std::vector<std::string> command(const std::vector<std::string> &extra) const
    {
        std::vector<std::string> args = {kTool, "-cfgFile", config(), "-cfgName", "ps", "-enableDatabaseLocking"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Creates the directory up front and may be called again for the same name, since
    // create_directories accepts an existing directory.
    std::filesystem::path infoDir(const std::string &name) const
    {
        std::filesystem::create_directories(tmp_.file(name));
        return tmp_.file(name);
    }
    std::filesystem::path db() const { return tmp_.file("PSGroupInfo.db"); }
    // Polls the captured output for the start message and returns false if it does not appear in
    // time. Assert on the result before reading the PID file, the lock row or the port.
    static bool started(const testsupport::ServiceProcess &p)
    {
        return testsupport::wait_until(
            [&] { return p.output().find("QEL Persistence Service started") != std::string::npos; });
    }
    // Runs a launcher that is expected to refuse to start: its output and exit status.
    std::pair<std::string, int> refused(const std::vector<std::string> &extra)
    {
        // Each argument is wrapped in single quotes for the shell, so paths with spaces survive,
        // but an argument must not contain a single quote itself.
        std::string line;
        for (const auto &a : command(extra)) line += "'" + a + "' ";
        return run(line);
    }
};

TEST_F(Launcher, HelpAndVersion)
{
    auto [help, helpStatus] = run("'" + kTool + "' -help");
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("-noAutoStart"), std::string::npos) << help;
    EXPECT_NE(help.find("-healthCheckPort"), std::string::npos);
    auto [version, versionStatus] = run("'" + kTool + "' -version");
    EXPECT_EQ(versionStatus, 0);
    // rfind with position 0 can match only at the very beginning, so this demands that the output
    // starts with the text, not merely contains it.
    EXPECT_EQ(version.rfind("QEL Persistence Service v", 0), 0u) << version;
    // The option is given without its value: that has to fail and point the user to -help.
    auto [bad, badStatus] = run("'" + kTool + "' -cfgFile");
    EXPECT_NE(badStatus, 0);
    EXPECT_NE(bad.find("-help"), std::string::npos) << bad;
}

TEST_F(Launcher, TwoLaunchersOnOneDirectory)
{
    int port = testsupport::free_tcp_port();
    auto dirA = infoDir("a");
    testsupport::ServiceProcess first(command({"-infoDir", dirA.string(), "-healthCheckPort", std::to_string(port),
                                               "-healthCheckAddress", "127.0.0.1"}),
                                      tmp_.file("first.log").string());
    ASSERT_TRUE(started(first)) << first.output();
    EXPECT_EQ(readFile(dirA / "ps.pid"), std::to_string(first.pid()) + "\n");
    EXPECT_TRUE(healthAnswers(port));

    // A different -infoDir keeps the first launcher's PID file out of the way, so the refusal can
    // come only from the shared database.
    auto [out, status] = refused({"-infoDir", infoDir("b").string()});
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Database is already in use by another QEL Persistence Service"), std::string::npos) << out;
    // The refused launcher's stop left the first one's row.
    EXPECT_EQ(sqlite(db(), "SELECT pid FROM PERSISTENCE_SERVICE_LOCK"), std::to_string(first.pid()) + "\n");

    // A clean stop has to undo all three traces of the running service: the lock row, the PID file
    // and the health check port.
    EXPECT_EQ(first.stop(), 0) << first.output();
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK"), "0\n");
    EXPECT_FALSE(std::filesystem::exists(dirA / "ps.pid"));
    EXPECT_FALSE(healthAnswers(port));
}

TEST_F(Launcher, KillNineLeavesTheLockAndThePidFileUntilCleared)
{
    auto dir = infoDir("a");
    // Declared outside the block because the process object is gone by the time the leftovers are
    // compared with its pid.
    int pid = -1;
    {
        testsupport::ServiceProcess first(command({"-infoDir", dir.string()}), tmp_.file("first.log").string());
        ASSERT_TRUE(started(first)) << first.output();
        pid = first.pid();
        // SIGKILL cannot be caught, so none of the launcher's own cleanup runs. The result of
        // stop() is not checked, as a killed process has no clean exit status.
        kill(pid, SIGKILL);
        first.stop();
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "ps.pid"));
    EXPECT_EQ(sqlite(db(), "SELECT pid FROM PERSISTENCE_SERVICE_LOCK"), std::to_string(pid) + "\n");

    // The PID file refuses first.
    auto [pidOut, pidStatus] = refused({"-infoDir", dir.string()});
    EXPECT_NE(pidStatus, 0);
    EXPECT_NE(pidOut.find("The service was not stopped gracefully"), std::string::npos) << pidOut;
    EXPECT_TRUE(std::filesystem::exists(dir / "ps.pid"));

    // Without it, the row refuses, naming itself and how to clear it.
    auto [out, status] = refused({});
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("pid " + std::to_string(pid) + " on host '"), std::string::npos) << out;
    std::string marker = "delete its row with: ";
    size_t at = out.find(marker);
    // Must stop the test here: npos plus the marker's 21 characters would wrap around to 20, and
    // the text from there on would be run as a shell command.
    ASSERT_NE(at, std::string::npos) << out;
    std::string clear = out.substr(at + marker.size());
    // Keeps the rest of that one line only. The message's command is then run exactly as printed,
    // which proves that a user can paste it.
    clear = clear.substr(0, clear.find('\n'));
    EXPECT_EQ(run(clear).second, 0) << clear;
    EXPECT_EQ(sqlite(db(), "SELECT count(*) FROM PERSISTENCE_SERVICE_LOCK"), "0\n");

    // Deleting the row does not touch the PID file. Both have to go before a launcher can start
    // again with the same -infoDir.
    std::filesystem::remove(dir / "ps.pid");
    testsupport::ServiceProcess next(command({"-infoDir", dir.string()}), tmp_.file("next.log").string());
    ASSERT_TRUE(started(next)) << next.output();
    EXPECT_EQ(next.stop(), 0);
}

TEST_F(Launcher, NoAutoStartCreatesWithoutStarting)
{
    auto dir = infoDir("a");
    testsupport::ServiceProcess p(command({"-infoDir", dir.string(), "-noAutoStart"}), tmp_.file("p.log").string());
    // The database file is the sign of creation here, since the start message that started() waits
    // for must not appear.
    ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::exists(db()); }));
    EXPECT_FALSE(std::filesystem::exists(dir / "ps.pid"));
    EXPECT_EQ(p.stop(), 0) << p.output();
    // Searched after the stop, so it covers the whole run, and for the bare word, which is broader
    // than the message in started().
    EXPECT_EQ(p.output().find("started"), std::string::npos) << p.output();
}

TEST_F(Launcher, RunsTheExampleConfiguration)
{
    // The example keeps its files in ./persistence_data of the working directory; the domain is
    // the test's own.
    std::filesystem::create_directories(tmp_.file("persistence_data"));
    // The cd belongs to the background job alone, so the loop names the database by its absolute
    // path. It waits at most 200 times 0.1 s, about 20 s, then sends SIGTERM. The script's own
    // status is that of the final echo, so the service's status is printed as exit=N and checked
    // in the output.
    std::string script = "cd '" + tmp_.path().string() + "' && '" + kTool + "' -cfgFile '" PERSISTENCE_EXAMPLE_CONFIG +
                         "' -cfgName default -domainId " +
                         std::to_string(testsupport::next_domain_id()) + " & p=$!; i=0; "
                         "while [ $i -lt 200 ] && [ ! -f '" + tmp_.path().string() +
                         "/persistence_data/PSGroupInfo.db' ]; do sleep 0.1; i=$((i+1)); done; "
                         "kill -TERM $p; wait $p; echo exit=$?";
    auto [out, status] = run(script);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("QEL Persistence Service started"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(tmp_.file("persistence_data/PSGroupInfo.db")));
}

// A monitored service (the monitoring profile as USER_QOS_PROFILES.xml in its working directory)
// stops as cleanly as an unmonitored one: the monitoring agent's participant goes with the
// service's own, and the participant factory is finalized without an error.
TEST_F(Launcher, MonitoredServiceStopsWithoutLeavingParticipants)
{
    const std::string data = tmp_.file("data").string();
    std::filesystem::create_directories(data);
    tmp_.write_file("ps.xml", "<dds><persistence_service name=\"ps\"><persistent_storage><filesystem><directory>" +
                                  data + "</directory></filesystem></persistent_storage><participant name=\"p\">"
                                  "<domain_id>" + std::to_string(testsupport::next_domain_id()) +
                                  "</domain_id><persistence_group name=\"all\" filter=\"*\"/></participant>"
                                  "</persistence_service></dds>");
    // The unmonitored pass comes first as the baseline. Both passes use the same data directory,
    // so the monitored service starts on what the first one left.
    for (const bool monitored : {false, true}) {
        SCOPED_TRACE(monitored ? "monitored" : "unmonitored");
        const std::filesystem::path profile = tmp_.file("USER_QOS_PROFILES.xml");
        // Removing a file that does not exist is no error, so this also works on the first pass.
        std::filesystem::remove(profile);
        if (monitored) {
            tmp_.write_file("USER_QOS_PROFILES.xml",
                            "<dds><qos_library name=\"Monitoring\"><qos_profile name=\"Monitored\" "
                            "is_default_participant_factory_profile=\"true\"><participant_factory_qos><monitoring>"
                            "<enable>true</enable><domain_id>" + std::to_string(testsupport::next_domain_id()) +
                            "</domain_id><period><sec>1</sec><nanosec>0</nanosec></period></monitoring>"
                            "</participant_factory_qos></qos_profile></qos_library></dds>");
        }
        // exec replaces the shell with the launcher, so the pid, the stop signal and the exit
        // status belong to the service itself. The cd makes the relative ps.xml resolve and puts
        // the profile file in the working directory.
        testsupport::ServiceProcess p({"/bin/sh", "-c", "cd '" + tmp_.path().string() + "' && exec '" + kTool +
                                                            "' -cfgFile ps.xml -cfgName ps"},
                                      tmp_.file(monitored ? "monitored.log" : "unmonitored.log").string());
        ASSERT_TRUE(started(p)) << p.output();
        EXPECT_EQ(p.stop(), 0) << p.output();
        EXPECT_NE(p.output().find("QEL Persistence Service stopped"), std::string::npos) << p.output();
        EXPECT_EQ(p.output().find("ERROR"), std::string::npos) << p.output();
    }
}

// The launcher starts itself again once with its heap settings, unless the environment already
// names glibc settings (an empty value included): those stay what they were.
TEST_F(Launcher, HeapSettingsUnlessTheEnvironmentHasItsOwn)
{
    const char *before = std::getenv("GLIBC_TUNABLES");
    // Copied because setenv may invalidate the pointer from getenv. The pointer's nullness is
    // still needed later to tell an unset variable from an empty one.
    const std::string saved = before != nullptr ? before : "";
    struct Case {
        const char *given; // null: not set
        const char *expected;
    };
    // The first case expects the launcher's own settings, with a top_pad of 33554432 bytes, or 32
    // MiB. In the other two the given value must come through unchanged.
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4:glibc.malloc.top_pad=33554432"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
        {"", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given != nullptr ? c.given : "(not set)");
        // Set in the test's own environment before the launch, because the child inherits it from
        // there.
        if (c.given != nullptr) {
            setenv("GLIBC_TUNABLES", c.given, 1);
        } else {
            unsetenv("GLIBC_TUNABLES");
        }
        // n grows here, so the first case uses directory heap0 and log heap1.log.
        auto dir = infoDir("heap" + std::to_string(n++));
        testsupport::ServiceProcess p(command({"-infoDir", dir.string()}), tmp_.file("heap" + std::to_string(n) + ".log").string());
        const bool up = started(p);
        // Has to be read before stop(), as the /proc entry goes away with the process. It shows
        // the environment given at the last exec, under the pid first launched, so the restart
        // must keep that pid.
        std::string environ = readFile("/proc/" + std::to_string(p.pid()) + "/environ");
        // glibc may cut the variable's text at each ':' in place: entries joined by ':'.
        std::replace(environ.begin(), environ.end(), '\0', ':');
        EXPECT_EQ(p.stop(), 0) << p.output();
        ASSERT_TRUE(up) << p.output();
        // The added colons let the first and last entries match like the others. For the empty
        // case the search is for ":GLIBC_TUNABLES=:", which a non-empty value does not satisfy.
        EXPECT_NE((":" + environ + ":").find(":GLIBC_TUNABLES=" + std::string(c.expected) + ":"), std::string::npos)
            << environ;
    }
    if (before != nullptr) {
        setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    } else {
        unsetenv("GLIBC_TUNABLES");
    }
}

// The restart keeps the program's name: the kernel's name of the process (what ps, pgrep -x and
// ss -p show, cut to 15 characters) is the launcher's file name, not "exe" of /proc/self/exe.
TEST_F(Launcher, KeepsItsNameAcrossTheHeapRestart)
{
    const char *before = std::getenv("GLIBC_TUNABLES");
    const std::string saved = before != nullptr ? before : "";
    // With the variable unset the launcher has to restart itself, which is the situation this test
    // needs.
    unsetenv("GLIBC_TUNABLES");
    testsupport::ServiceProcess p(command({"-infoDir", infoDir("name").string()}), tmp_.file("name.log").string());
    const bool up = started(p);
    const std::string pid = std::to_string(p.pid());
    const std::string comm = readFile("/proc/" + pid + "/comm");
    std::string environ = readFile("/proc/" + pid + "/environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_EQ(p.stop(), 0) << p.output();
    // Restored before the assertion below, because a failed ASSERT returns from the test at once.
    // If the variable was not set before, the unsetenv above already left it right.
    if (before != nullptr) setenv("GLIBC_TUNABLES", saved.c_str(), 1);
    ASSERT_TRUE(up) << p.output();
    // It did restart itself (the heap settings are in its environment).
    EXPECT_NE(environ.find("GLIBC_TUNABLES="), std::string::npos) << environ;
    // The kernel keeps 15 characters of a process name, so the expected name is cut the same way;
    // a shorter file name stays whole. The comm file ends with a newline.
    const std::string name = std::filesystem::path(kTool).filename().string().substr(0, 15);
    EXPECT_EQ(comm, name + "\n");
}

}  // namespace
