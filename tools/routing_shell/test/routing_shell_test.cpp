// The shell against the routing service launcher, each in its own process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "late_reply_reader.hpp"
#include "testsupport/testsupport.h"

namespace {

struct Result {
    int status;
    std::string out;
};

// Runs the shell with the arguments; its standard output and exit status.
Result shell(const std::vector<std::string> &args)
{
    std::string command = ROUTING_SHELL_PATH;
    for (const std::string &arg : args) {
        std::string quoted = "'";
        for (char c : arg) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += " " + quoted + "'";
    }
    command += " 2>&1";
    const testsupport::CommandResult run = testsupport::run_command(command);
    return Result{run.status, run.output};
}

class RoutingShellTest : public testsupport::TempDirTest {
protected:
    // The service, ended (SIGTERM) when the test ends, whichever way.
    void startService(const std::vector<std::string> &extra, const std::string &configuration = kConfiguration)
    {
        const std::string file = tmp_.write_file("config.xml", configuration).string();
        std::vector<std::string> all = {ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "svc", "-skipDefaultFiles",
                                        "-verbosity", "EXCEPTIONS"};
        all.insert(all.end(), extra.begin(), extra.end());
        const int pid = testsupport::start_program(all);
        ASSERT_GT(pid, 0);
        service_ = testsupport::ProcessGuard(pid);
    }
    static constexpr const char *kConfiguration =
        "<dds><routing_service name=\"svc\"><domain_route name=\"first\"/></routing_service></dds>";
    testsupport::ProcessGuard service_;
};

// A remote delete of the service itself is a shutdown the service asks its launcher for: the
// launcher stops it as after SIGTERM and exits 0.
TEST_F(RoutingShellTest, DeletingTheServiceEndsTheLauncher)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    startService({"-remoteAdministrationDomainId", domain});
    const Result r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "delete", "/routing_services/svc"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(testsupport::wait_until([&] { return service_.ended(); }));
    EXPECT_EQ(service_.wait(), 0);
}

TEST_F(RoutingShellTest, GetUnloadAndLoadFromALocalFile)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    startService({"-remoteAdministrationDomainId", domain});
    Result r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "get", "/routing_services/svc"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("<domain_route name=\"first\""), std::string::npos) << r.out;

    r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "delete", "/routing_services/svc/config"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "get", "/routing_services/svc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("service is unloaded"), std::string::npos) << r.out;

    // -file is read by the shell and sent as text: the service loads it without opening a path.
    const std::string next = tmp_.write_file("next.xml",
                                             "<dds><routing_service name=\"svc\"><domain_route name=\"second\"/>"
                                             "</routing_service></dds>")
                                 .string();
    r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "create", "/routing_services/svc/config",
               "-file", next});
    EXPECT_EQ(r.status, 0) << r.out;
    r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "get", "/routing_services/svc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("<domain_route name=\"second\""), std::string::npos) << r.out;
    // A path is refused from a remote client.
    r = shell({"-domainId", domain, "-appName", "svc", "-timeout", "30", "create", "/routing_services/svc/config", next});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("file paths are not accepted in remote commands"), std::string::npos) << r.out;
}

// The shell's own options against a service whose administration moves its topics and admits
// only requesters whose participant is named "ops*".
TEST_F(RoutingShellTest, ParticipantNameTopicsAndStateReachTheService)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    const std::string requestTopic = testsupport::unique_topic_name("ops_req");
    const std::string replyTopic = testsupport::unique_topic_name("ops_rep");
    startService({"-ignoreXsdValidation"},
                 "<dds><routing_service name=\"svc\"><administration><domain_id>" + domain +
                     "</domain_id><request_topic>" + requestTopic + "</request_topic><reply_topic>" + replyTopic +
                     "</reply_topic><access_control><allowed_requesters><element>ops*</element>"
                     "</allowed_requesters></access_control></administration>"
                     "<domain_route name=\"first\"/></routing_service></dds>");
    const std::vector<std::string> common = {"-domainId", domain, "-appName", "svc", "-requestTopic", requestTopic,
                                             "-replyTopic", replyTopic};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), common.begin(), common.end());
        return shell(args);
    };
    Result r = with({"-participantName", "ops console", "-timeout", "30", "get", "/routing_services/svc"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("<domain_route name=\"first\""), std::string::npos) << r.out;

    // The state travels in the octet body and pauses the domain route.
    r = with({"-participantName", "ops console", "-timeout", "30", "update",
              "/routing_services/svc/domain_routes/first/state", "-state", "paused"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("entity updated OK"), std::string::npos) << r.out;

    // The shell's default participant name is not on the allow-list: no reply.
    r = with({"-timeout", "3", "get", "/routing_services/svc"});
    EXPECT_EQ(r.status, 3) << r.out;
}

// Requesters whose reply reader never matches hold no other requester: the example's DemoRouter
// (its domains moved to this test's), a shell whose reply topic nobody answers on, one killed
// with SIGKILL once its request was taken (its writer stays matched until its lease ends), and
// a requester of this process without a reply reader yet. A normal shell is answered while the
// last one's reply is still held: that requester reads it once it makes its reader afterwards.
TEST_F(RoutingShellTest, AnsweredBesideRequestersWhoseReplyReaderNeverMatches)
{
    const int admin = testsupport::next_domain_id();
    std::ifstream in(ROUTING_ADMIN_EXAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = std::regex_replace(text.str(), std::regex("<domain_id>3</domain_id>"),
                                         "<domain_id>" + std::to_string(admin) + "</domain_id>");
    xml = std::regex_replace(xml, std::regex("<domain_id>0</domain_id>"),
                             "<domain_id>" + std::to_string(testsupport::next_domain_id()) + "</domain_id>");
    xml = std::regex_replace(xml, std::regex("<domain_id>1</domain_id>"),
                             "<domain_id>" + std::to_string(testsupport::next_domain_id()) + "</domain_id>");
    ASSERT_NE(xml.find("<domain_id>" + std::to_string(admin) + "</domain_id>"), std::string::npos);
    const std::string file = tmp_.write_file("route_with_administration.xml", xml).string();
    testsupport::ServiceProcess service({ROUTING_SERVICE_PATH, "-cfgFile", file, "-cfgName", "DemoRouter",
                                         "-skipDefaultFiles", "-verbosity", "INFO"},
                                        tmp_.file("service.txt").string());
    ASSERT_TRUE(service.started());
    const std::string domain = std::to_string(admin);
    const std::string root = "/routing_services/DemoRouter";
    // The service executes a command once it has taken its request (the line is written before
    // the reply is sent).
    auto taken = [&](const std::string &resource) {
        return testsupport::wait_until(
            [&] { return service.output().find("resource_id=" + resource + "\n") != std::string::npos; });
    };
    auto stuckShell = [&](const std::string &resource, const std::string &output) {
        return std::make_unique<testsupport::ServiceProcess>(
            std::vector<std::string>{ROUTING_SHELL_PATH, "-domainId", domain, "-appName", "DemoRouter", "-timeout", "120",
                                     "-requestTopic", shelltest::LateReplyReader::kRequestTopic, "-replyTopic",
                                     testsupport::unique_topic_name("nobody_answers"), "get", resource},
            tmp_.file(output).string());
    };
    Result r = shell({"-domainId", domain, "-appName", "DemoRouter", "-timeout", "60", "get", root});
    ASSERT_EQ(r.status, 0) << r.out;

    const std::string routes = root + "/domain_routes/DomainZeroToOne";
    auto neverMatched = stuckShell(routes, "never.txt");
    ASSERT_TRUE(taken(routes)) << service.output();
    const std::string session = routes + "/sessions/Session";
    auto killed = stuckShell(session, "killed.txt");
    ASSERT_TRUE(taken(session)) << service.output();
    kill(killed->pid(), SIGKILL);
    killed->wait(60);
    shelltest::LateReplyReader late(admin, nullptr);
    ASSERT_TRUE(late.matched());
    const std::string readings = session + "/routes/Readings";
    ASSERT_TRUE(late.send(QEL_Service_Admin_GET_ACTION, readings));
    ASSERT_TRUE(taken(readings)) << service.output();

    r = shell({"-domainId", domain, "-appName", "DemoRouter", "-timeout", "60", "get", root});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("<domain_route name=\"DomainZeroToOne\""), std::string::npos) << r.out;
    // The reply to the requester without a reader was held meanwhile, not given up.
    ASSERT_TRUE(late.open_reply_reader());
    EXPECT_TRUE(late.reply_text(30000).has_value()) << service.output();
}

TEST_F(RoutingShellTest, AdministrationOffMeansNoReply)
{
    const std::string domain = std::to_string(testsupport::next_domain_id());
    startService({});
    const Result r = shell({"-domainId", domain, "-timeout", "2", "get", "/routing_services/svc"});
    EXPECT_EQ(r.status, 3) << r.out;
}

// Each refused with status 2; where the mistake is in a value, the message says what is accepted.
TEST_F(RoutingShellTest, UsageErrors)
{
    const std::string states = "ENABLED, DISABLED, STARTED, STOPPED, RUNNING or PAUSED";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, ""},
        {{"-domainId", "1"}, ""},
        {{"-domainId", "x", "get", "/"}, "-domainId needs a number from 0 to 232"},
        {{"get", "/"}, ""},
        {{"-domainId", "1", "frobnicate", "/"}, ""},
        {{"-domainId", "1", "-bogus", "get", "/"}, ""},
        {{"-domainId", "1", "get", "/", "-state", "asleep"}, "unknown state 'asleep': -state takes " + states},
        {{"-domainId", "1", "get", "/", "-state"}, "-state needs a state name: " + states},
        {{"-domainId", "1", "get", "/", "text", "-state", "PAUSED"}, "-state takes no other body"},
        {{"-domainId", "1", "-requestTopic", "a", "get", "/"}, ""},
    };
    for (const auto &c : cases) {
        const Result r = shell(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    EXPECT_EQ(shell({"-help"}).status, 0);
}

}  // namespace
