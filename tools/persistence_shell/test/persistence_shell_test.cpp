// persistence_shell against the persistence service launcher, each in its own process, over
// loopback DDS: usage, an answer, a service without remote administration, and SHUTDOWN.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <utility>

#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

const std::string kShell = PERSISTENCE_SHELL_PATH;
const std::string kService = PERSISTENCE_SERVICE_TOOL_PATH;

// Runs a command line through the shell: its standard output and error, and its exit status.
std::pair<std::string, int> run(const std::string &command)
{
    const testsupport::CommandResult run = testsupport::run_command(command + " 2>&1");
    return {run.output, run.status};
}

class PersistenceShell : public testsupport::TempDirTest {
protected:
    PersistenceShell() : domain_(std::to_string(testsupport::next_domain_id())) {}
    std::string shell(const std::string &args, int timeoutSec = 30) const
    {
        return "'" + kShell + "' -domainId " + domain_ + " -timeout " + std::to_string(timeoutSec) + " " + args;
    }
    // The launcher with the example configuration, its administration moved to this test's
    // domain, and its PID file in the temporary directory.
    std::vector<std::string> service(bool administration) const
    {
        std::vector<std::string> args = {kService, "-cfgFile", PERSISTENCE_ADMIN_EXAMPLE, "-cfgName", "administered",
                                         "-infoDir", tmp_.path().string(), "-domainId", domain_,
                                         "-serviceVerbosity", "4"};
        if (administration) {
            args.push_back("-remoteAdministrationDomainId");
            args.push_back(domain_);
        } else {
            // Without remote administration: a configuration without the element.
            args[2] = tmp_.write_file("plain.xml", "<dds><persistence_service name=\"administered\"/></dds>").string();
        }
        return args;
    }
    std::string domain_;
};

TEST_F(PersistenceShell, Usage)
{
    struct Case {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"-help", 0, "Exit status: 0 OK, 1 ERROR, 2 usage, 3 no answer in time."},
        {"", 2, "-domainId is needed"},
        {"-domainId 1 status", 2, "a command and a target are needed"},
        {"-domainId 1 restart ps", 2, "unknown command restart"},
        {"-domainId x status ps", 2, "-domainId needs a number"},
        {"-domainId 1 status " + std::string(255, 'p'), 2, "target persistence service name too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        auto [out, status] = run("'" + kShell + "' " + c.args);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

TEST_F(PersistenceShell, AdministrationOffGivesNoAnswer)
{
    testsupport::ServiceProcess ps(service(false), tmp_.file("ps.log").string());
    ASSERT_TRUE(ps.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return ps.output().find("started") != std::string::npos; }, 60000));
    auto [out, status] = run(shell("status administered", 3));
    EXPECT_EQ(status, 3) << out;
    EXPECT_NE(out.find("No response received"), std::string::npos) << out;
}

TEST_F(PersistenceShell, StatusStartAndShutdownThroughTheLauncher)
{
    const auto pidFile = tmp_.file("ps.pid");
    testsupport::ServiceProcess ps(service(true), tmp_.file("ps.log").string());
    ASSERT_TRUE(ps.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::exists(pidFile); }, 60000)) << ps.output();
    // One shell per command, each a new participant that the service answers once it knows it:
    // every command is answered the first time it is asked.
    auto [out, status] = run(shell("status 'admin*'"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK: STARTED\n");
    // An ERROR answer exits 1.
    std::tie(out, status) = run(shell("start administered"));
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out, "ERROR: Already started\n");

    // SHUTDOWN is answered with what it does and ends the launcher cleanly; it removes its PID file.
    std::tie(out, status) = run(shell("shutdown administered"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK: Shutting down\n");
    EXPECT_EQ(ps.wait(60), 0) << ps.output();
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    EXPECT_NE(ps.output().find("Remote administration target name: administered"), std::string::npos) << ps.output();
}

// A requester whose response reader the service learns of only after its request (a native
// program built by idlc from the administration IDL makes its reader a second after the service
// acknowledged the request): each command is still answered, SHUTDOWN too, before the launcher
// ends.
TEST_F(PersistenceShell, AnswersReachARequesterWhoseReaderIsDiscoveredAfterItsRequest)
{
    const auto pidFile = tmp_.file("ps.pid");
    // Administration without an allow-list: the native program announces no shell's name.
    auto args = service(true);
    args[2] = tmp_.write_file("open.xml", "<dds><persistence_service name=\"administered\"><administration>"
                                          "<domain_id>0</domain_id></administration></persistence_service></dds>")
                      .string();
    testsupport::ServiceProcess ps(args, tmp_.file("ps.log").string());
    ASSERT_TRUE(ps.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::exists(pidFile); }, 60000)) << ps.output();
    // The native program binds to loopback with the platform's configuration.
    const std::string config = DDS_DomainParticipantFactory_get_default_dds_configI();
    struct Case {
        const char *command;
        const char *answer;
    } cases[] = {{"4", "ANSWER 0 STARTED"}, {"1", "ANSWER 0 Shutting down"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        testsupport::ChildProcess peer("VESK_DDS_CONFIG='" + config + "' '" PERSISTENCE_ADMIN_NATIVE_PEER "' " +
                                       domain_ + " administered " + c.command + " 30 late-reader");
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(peer.line(), c.answer) << ps.output();
        EXPECT_EQ(peer.finish(), 0);
    }
    EXPECT_EQ(ps.wait(60), 0) << ps.output();
    EXPECT_FALSE(std::filesystem::exists(pidFile));
}

// The administration without an allow-list (native programs announce no shell's name), with the
// log line of every command taken, and the native programs bound to loopback as the service is.
class PersistenceShellBesidePeers : public PersistenceShell {
protected:
    void SetUp() override
    {
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
        auto args = service(true);
        args[2] = tmp_.write_file("open.xml", "<dds><persistence_service name=\"administered\"><administration>"
                                              "<domain_id>0</domain_id></administration></persistence_service></dds>")
                          .string();
        ps_ = std::make_unique<testsupport::ServiceProcess>(args, tmp_.file("ps.log").string());
        ASSERT_TRUE(ps_->started());
        ASSERT_TRUE(testsupport::wait_until([&] { return std::filesystem::exists(tmp_.file("ps.pid")); }, 60000))
            << ps_->output();
    }
    // A native requester sending one STATUS in that mode, its output in a file of the test.
    std::unique_ptr<testsupport::ServiceProcess> peer(const std::string &mode, const std::string &name)
    {
        return std::make_unique<testsupport::ServiceProcess>(
            std::vector<std::string>{PERSISTENCE_ADMIN_NATIVE_PEER, domain_, "administered", "4", "120", mode},
            tmp_.file(name).string());
    }
    // The peer's request was acknowledged and the service has taken `commands` requests in all.
    bool taken(const testsupport::ServiceProcess &peer, size_t commands) const
    {
        return testsupport::wait_until([&] {
            if (peer.output().find("SENT") == std::string::npos) return false;
            const std::string log = ps_->output();
            size_t n = 0;
            for (size_t at = log.find("Remote command received"); at != std::string::npos;
                 at = log.find("Remote command received", at + 1)) {
                ++n;
            }
            return n >= commands;
        });
    }
    std::unique_ptr<testsupport::ServiceProcess> ps_;
};

// Requesters whose response reader never matches hold no other requester: a native program that
// makes no reader, one killed with SIGKILL once its request was taken (its writer stays matched
// until its lease ends), and one that makes its reader only when the test lets it. The shell is
// answered while the last one's answer is still held: that program reads it once it makes its
// reader afterwards.
TEST_F(PersistenceShellBesidePeers, AnsweredBesideRequestersWhoseResponseReaderNeverMatches)
{
    auto [out, status] = run(shell("status administered"));
    ASSERT_EQ(status, 0) << out;
    auto noReader = peer("no-reader", "never.txt");
    ASSERT_TRUE(taken(*noReader, 2)) << ps_->output();
    auto killed = peer("no-reader", "killed.txt");
    ASSERT_TRUE(taken(*killed, 3)) << ps_->output();
    kill(killed->pid(), SIGKILL);
    killed->wait(60);
    testsupport::GoFile go;
    auto late = peer("reader-on:" + go.path(), "late.txt");
    ASSERT_TRUE(taken(*late, 4)) << ps_->output();

    std::tie(out, status) = run(shell("status administered"));
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK: STARTED\n");
    go.create();
    EXPECT_EQ(late->wait(60), 0) << late->output() << ps_->output();
    EXPECT_EQ(late->output(), "SENT\nANSWER 0 STARTED\n");
}

// Two requesters in one participant: the first one's reader is matched before the second sends,
// and the second makes its own reader a second after its request was acknowledged. The answer
// reaches the second one's reader, not only the reader of the participant that was matched.
TEST_F(PersistenceShellBesidePeers, AnswerReachesASecondRequesterOfAParticipantWithAMatchedReader)
{
    auto beside = peer("beside-reader", "beside.txt");
    EXPECT_EQ(beside->wait(60), 0) << beside->output() << ps_->output();
    EXPECT_EQ(beside->output(), "SENT\nANSWER 0 STARTED\n");
}

}  // namespace
