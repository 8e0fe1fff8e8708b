/*
 * Runs the built launcher as a separate process and judges it from outside, by its exit status,
 * its output, the SQLite key file, heap snapshot files, and HTTP, TLS and websocket answers.
 * Commands that end by themselves go through run, which gathers the output and then the status.
 * Long-running services are started with their output in a file; a test waits for the port to
 * appear there before it connects, and stops the service at the end, expecting 0. Those services
 * listen on port 0 of the loopback address, so they do not compete for a fixed port, and their
 * files live in the fixture's temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/AccessController.hpp"
#include "http_client.hpp"
#include "test_support.hpp"
#include "testsupport/process_probe.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "ws_client.hpp"

namespace {

using namespace qel::tamsel;
using tamsel_test::accepted;
using tamsel_test::sqlite3_tool;

// Result of one finished launcher run. The lines are kept apart so that a key can be recognised as
// a line of its own.
struct ToolRun {
    int status;
    std::vector<std::string> out; // standard output and error, line by line
    // Puts a newline after each line, the last included, so a search text ending in "\n" also
    // matches at the end of the output.
    std::string all() const
    {
        std::string text;
        for (const auto &l : out) text += l + "\n";
        return text;
    }
};

// Runs the launcher with the arguments as one shell command line, so a value with blanks needs its
// own quotes inside the string. Meant for runs that end by themselves: it does not return before
// the output ends.
ToolRun run(const std::string &arguments)
{
    testsupport::ChildProcess child(std::string(WEB_INTEGRATION_SERVICE_PATH) + " " + arguments + " 2>&1");
    ToolRun r;
    // An empty line is taken as the end of the output. The output is read before finish asks for
    // the status.
    for (std::string l = child.line(); !l.empty(); l = child.line()) {
        r.out.push_back(l);
    }
    r.status = child.finish();
    return r;
}

// The key a create command printed: the one line of 40 base-64 characters.
std::string printed_key(const ToolRun &r)
{
    // Stays empty when no line fits, so callers compare the size with 40 before they rely on the
    // key.
    std::string key;
    for (const auto &l : r.out) {
        if (l.size() == 40 && l.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
                                  std::string::npos) {
            // A second matching line fails the test but does not stop it, and the later line is
            // then the one returned.
            EXPECT_TRUE(key.empty()) << "printed twice";
            key = l;
        }
    }
    return key;
}

using testsupport::listening_port;

class LauncherTest : public testsupport::TempDirTest {
protected:
    // Only names the path. The file comes into being with the first create command, and
    // CommandErrorsAndHelp counts on it being absent.
    std::string file() const { return tmp_.file("keys.db").string(); }
};

// Takes keys through their whole life: one is created, listed and deleted by its text, a second is
// deleted by its fingerprint. The database is read with the sqlite3 tool in between, so the
// launcher's own listing is not the only witness.
TEST_F(LauncherTest, CreatesListsAndDeletesKeys)
{
    // The shell removes the double quotes and passes ci 'one' on. Single quotes delimit SQL texts,
    // so the description arriving unchanged in the row below shows that they are handled.
    ToolRun created = run("-aclFile " + file() + " -createAPIKey \"ci 'one'\"");
    ASSERT_EQ(created.status, 0) << created.all();
    const std::string key = printed_key(created);
    ASSERT_EQ(key.size(), 40u) << created.all();
    // The first and the last occurrence are the same position only if there is just one.
    EXPECT_EQ(created.all().find(key), created.all().rfind(key)) << "the key is shown once";

    // The stored column holds the digest of the key and not the key. The tool separates columns
    // with '|' and ends the row with a newline.
    EXPECT_EQ(sqlite3_tool(file(), "select api_key, description from acl"), api_key_digest(key) + "|ci 'one'\n");

    ToolRun listed = run("-aclFile " + file() + " -listAPIKeys");
    ASSERT_EQ(listed.status, 0) << listed.all();
    EXPECT_NE(listed.all().find("                                 API Key |       Creation Date | Description\n"),
              std::string::npos)
        << listed.all();
    // Derived from the digest, as the stored row has nothing else to derive it from.
    const std::string fingerprint = api_key_fingerprint(api_key_digest(key));
    // The 32 blanks before the fingerprint check that the column is aligned to the right.
    EXPECT_NE(listed.all().find(std::string(32, ' ') + fingerprint + " | "), std::string::npos) << listed.all();
    EXPECT_NE(listed.all().find(" | ci 'one'\n"), std::string::npos);
    // The listing must identify the key without giving it away; the create command is the one
    // place it is printed.
    EXPECT_EQ(listed.all().find(key), std::string::npos);

    ToolRun deleted = run("-aclFile " + file() + " -deleteAPIKey " + key);
    EXPECT_EQ(deleted.status, 0) << deleted.all();
    EXPECT_EQ(deleted.all().find(key), std::string::npos);
    // The row is already gone, so the same command now has to fail, and the error text must not
    // repeat the key either.
    ToolRun again = run("-aclFile " + file() + " -deleteAPIKey " + key);
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.all().find(" error executing DELETE query on ACL file"), std::string::npos) << again.all();
    EXPECT_EQ(again.all().find(key), std::string::npos);

    // A listed fingerprint designates its row as well.
    const std::string other = printed_key(run("-aclFile " + file() + " -createAPIKey other"));
    const std::string other_fingerprint = api_key_fingerprint(api_key_digest(other));
    ToolRun by_fingerprint = run("-aclFile " + file() + " -deleteAPIKey " + other_fingerprint);
    EXPECT_EQ(by_fingerprint.status, 0) << by_fingerprint.all();
    // The confirmation names the key by its fingerprint.
    EXPECT_NE(by_fingerprint.all().find("Deleted API Key \"" + other_fingerprint + "\""), std::string::npos)
        << by_fingerprint.all();
    // Both rows are gone, one deleted by its key and one by its fingerprint; a delete that matched
    // nothing would leave a count above 0.
    EXPECT_EQ(sqlite3_tool(file(), "select count(*) from acl"), "0\n");
}

TEST_F(LauncherTest, CommandErrorsAndHelp)
{
    // Status 2 marks what the launcher refuses while parsing, status 1 what fails once the service
    // is being built. The cases share one directory and none of them creates the key file, which
    // the first two need to be missing.
    struct Case {
        std::string arguments;
        int status;
        std::string expected;
    } cases[] = {
        {"-aclFile " + file() + " -deleteAPIKey abc", 1,
         "The Access Control List file does not exist. Check the -acFile argument."},
        {"-aclFile " + file() + " -listAPIKeys", 1,
         "The Access Control List file does not exist. Check the -acFile argument."},
        {"-createAPIKey desc", 1, "Missing Access Control List file. Are you missing the -aclFile argument?"},
        {"-aclFile", 2, "Missing value for argument -aclFile"},
        {"-bogus", 2, "Unknown argument -bogus"},
        {"-maxWebSocketEndpoints 0", 2, "Missing or malformed value following argument -maxWebSocketEndpoints"},
        {"-maxWebSocketMessageSize 1k", 2, "Missing or malformed value following argument -maxWebSocketMessageSize"},
        {"-maxWebSocketSendQueueSize 0", 2,
         "Missing or malformed value following argument -maxWebSocketSendQueueSize"},
        {"-heapSnapshotPeriod", 2, "Missing value for argument -heapSnapshotPeriod"},
        {"-heapSnapshotPeriod 5s", 2, "Missing or malformed value following argument -heapSnapshotPeriod"},
        {"-heapSnapshotDir", 2, "Missing value for argument -heapSnapshotDir"},
        {"-help", 0, "-createAPIKey \"<description>\""},
    };
    // The arguments are added to the failure texts because the loop would otherwise not show which
    // case failed.
    for (const auto &c : cases) {
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.all();
        EXPECT_NE(r.all().find(c.expected), std::string::npos) << c.arguments << "\n" << r.all();
    }
}

// Keeps one access controller alive in the test process while launcher processes change its file,
// to check that it notices both added and removed keys without being rebuilt.
TEST_F(LauncherTest, ARunningControllerSeesKeysOfAnotherProcessComeAndGo)
{
    // Makes the file, so the controller below opens one that exists.
    ASSERT_EQ(run("-aclFile " + file() + " -createAPIKey seed").status, 0);
    AccessController controller(file().c_str());
    // Created and deleted by other processes within moments of each other (the same second).
    for (int round = 0; round < 3; ++round) {
        // Each round leaves the table with the same rows after the deletion as before the
        // creation, so the change cannot be told from the number of keys alone.
        ToolRun created = run("-aclFile " + file() + " -createAPIKey \"round " + std::to_string(round) + "\"");
        const std::string key = printed_key(created);
        ASSERT_EQ(key.size(), 40u) << created.all();
        ToolRun deleted = run("-aclFile " + file() + " -deleteAPIKey " + key);
        ASSERT_EQ(deleted.status, 0) << deleted.all();
        // Whatever the poll saw in between, the deletion is seen.
        ASSERT_TRUE(testsupport::wait_until([&] { return !accepted(controller, key); }));
        // A key created right after a deletion must be picked up as well, which shows that the
        // controller goes on following the file. These keys are not deleted, so the table grows by
        // one row per round.
        ToolRun kept = run("-aclFile " + file() + " -createAPIKey kept");
        const std::string kept_key = printed_key(kept);
        // Polled and not checked once, because the controller learns of the change some time after
        // the other process has ended.
        EXPECT_TRUE(testsupport::wait_until([&] { return accepted(controller, kept_key); }));
    }
}

// Follows a service with access control from start to stop: log lines, a heap snapshot, a refused
// request and the exit status.
TEST_F(LauncherTest, RunsTheServiceUntilToldToStop)
{
    // Gives the service a key file to open, so access control is on and a request without a key
    // can be refused below.
    ASSERT_EQ(run("-aclFile " + file() + " -createAPIKey seed").status, 0);
    const std::string output = tmp_.file("service.out").string();
    const auto cfg = tmp_.write_file("cfg.xml", "<dds><web_integration_service name=\"Empty\"/></dds>\n");
    // Verbosity 3 brings the status messages searched for below, and a period of 1 second keeps
    // the wait for the first snapshot short. The snapshots go to the test's own directory, where
    // the search finds them.
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-aclFile", file(), "-verbosity", "3",
                                         "-cfgFile", cfg.string(), "-cfgName", "Empty",
                                         "-heapSnapshotPeriod", "1", "-heapSnapshotDir", tmp_.path().string(),
                                         "-listeningPorts", "127.0.0.1:0"},
                                        output);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return service.output().find("QEL Web Integration Service 7.7.0.0") != std::string::npos; }));
    // Taken once, after the version line was seen, so the two messages looked for below must have
    // been logged by then.
    const std::string log = service.output();
    EXPECT_NE(log.find("[Tamsel|Service] Setup access controller based on ACL file " + file()), std::string::npos)
        << log;
    EXPECT_NE(log.find("[Tamsel|Service] Installed Tamsel's custom logger device"), std::string::npos) << log;
    // The files are recognised by the start of their name alone. The directory also holds the key
    // file, the configuration and the service's output.
    EXPECT_TRUE(testsupport::wait_until([&] {
        for (const auto &entry : std::filesystem::directory_iterator(tmp_.path())) {
            if (entry.path().filename().string().rfind("QEL_heap_", 0) == 0) return true;
        }
        return false;
    }));
    // The REST interface answers on the printed address, and refuses a request without a key.
    const int port = listening_port(service);
    // Stops the test when no port was found, since the request below would have nowhere to go.
    ASSERT_GT(port, 0) << service.output();
    const tamsel_test::HttpReply reply =
        tamsel_test::exchange(port, tamsel_test::request("GET", "/dds/rest1"));
    EXPECT_EQ(reply.status, 401) << reply.raw;
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// Uses limits small enough to reach at once: one endpoint and messages of 200 bytes.
TEST_F(LauncherTest, WebSocketOptionsSetTheEndpointCapAndTheMessageLimit)
{
    const auto cfg = tmp_.write_file("cfg.xml", "<dds><web_integration_service name=\"Empty\"/></dds>\n");
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", cfg.string(), "-cfgName", "Empty",
                                         "-listeningPorts", "127.0.0.1:0", "-enableWebSockets",
                                         "-maxWebSocketEndpoints", "1", "-maxWebSocketMessageSize", "200"},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    const int port = listening_port(service);
    ASSERT_GT(port, 0) << service.output();
    // Reduces a create request to its HTTP status, the one thing the two calls below compare.
    const auto create = [&](const std::string &body) {
        return tamsel_test::exchange(port, tamsel_test::request("POST", "/dds/v1/websocket_connections",
                                                                "Content-Type: application/json\r\n", &body))
            .status;
    };
    // Two endpoints exceed the cap of one, so the list is refused as a whole. The next request
    // shows that nothing of it was kept: had "a" been created here, the cap would already be used
    // up.
    EXPECT_EQ(create(R"([{"name":"a"},{"name":"b"}])"), 422);
    EXPECT_EQ(create(R"([{"name":"a"}])"), 204);
    tamsel_test::WsClient client;
    ASSERT_TRUE(client.connect(port, "/dds/websocket/a")) << client.error();
    // The session has to be greeted first. The accepted hello also shows that ordinary messages
    // fit under the limit, so the close further down is due to the size.
    client.send(tamsel_test::WsClient::hello());
    EXPECT_EQ(client.message(0), "HELLO OK:Handshake succeeded");
    // One byte over the limit of 200.
    client.send(std::string(201, 'x'));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// What a client is told, as the README shows it: an error reply's message is the logged
// explanation without the log line's prefix (module and level); a hello of three lines is
// refused and closed, one of four lines that lacks a header gets "Lost header." and the session
// waits for another hello.
TEST_F(LauncherTest, ErrorRepliesAndRefusedHellosAsTheUserSeesThem)
{
    const auto cfg = tmp_.write_file("cfg.xml", "<dds><web_integration_service name=\"Empty\"/></dds>\n");
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", cfg.string(), "-cfgName", "Empty",
                                         "-listeningPorts", "127.0.0.1:0", "-enableWebSockets"},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    const int port = listening_port(service);
    ASSERT_GT(port, 0) << service.output();

    // A body on a GET of a collection is no operation: the detail that was logged is the message.
    const std::string body = "<x/>";
    // The call passes a body although the method is GET; that combination is what the service has
    // to refuse.
    const tamsel_test::HttpReply invalid = tamsel_test::exchange(
        port, tamsel_test::request("GET", "/dds/rest1/applications", "Content-Type: application/xml\r\n", &body));
    EXPECT_EQ(invalid.status, 422) << invalid.raw;
    const std::string opening = "<message>";
    const std::size_t message = invalid.body.find(opening);
    ASSERT_NE(message, std::string::npos) << invalid.raw;
    // Compares the six characters right after the opening tag, so a log prefix in front of the
    // explanation would make this fail.
    EXPECT_EQ(invalid.body.compare(message + opening.size(), 6, "GET on"), 0) << invalid.raw;
    // The module name and the level belong to the log line and must not reach the client anywhere
    // in the body.
    EXPECT_EQ(invalid.body.find("Tamsel"), std::string::npos) << invalid.raw;
    EXPECT_EQ(invalid.body.find("ERROR"), std::string::npos) << invalid.raw;

    // Two endpoints, one for each client below: the first session ends in a close, the second has
    // to stay open.
    const std::string endpoints = R"([{"name":"a"},{"name":"b"}])";
    ASSERT_EQ(tamsel_test::exchange(port, tamsel_test::request("POST", "/dds/v1/websocket_connections",
                                                               "Content-Type: application/json\r\n", &endpoints))
                  .status,
              204);
    const std::string type = "application/dds-web+json";
    tamsel_test::WsClient short_hello;
    ASSERT_TRUE(short_hello.connect(port, "/dds/websocket/a")) << short_hello.error();
    // Three header lines, without the one for the API key. The number of lines is judged before
    // their content, hence "Malformed message" and not "Lost header.".
    short_hello.send("Content-Type:" + type + "\r\nAccept:" + type + "\r\nVersion:1\r\n");
    EXPECT_EQ(short_hello.message(0), "HELLO FAIL: Malformed message");
    EXPECT_TRUE(short_hello.wait_closed());

    tamsel_test::WsClient lacking;
    ASSERT_TRUE(lacking.connect(port, "/dds/websocket/b")) << lacking.error();
    // Four lines, so the count is right, but X-Other stands where Accept is needed.
    lacking.send("OMG-DDS-API-Key:k\r\nContent-Type:" + type + "\r\nVersion:1\r\nX-Other:y\r\n");
    const std::string lost = lacking.message(0);
    EXPECT_NE(lost.find("<message>Error Lost header.</message>"), std::string::npos) << lost;
    lacking.send(tamsel_test::WsClient::hello());
    // Index 1 is the second message of this session, after the error reply at index 0. The same
    // connection is greeted again, which shows that the first refusal left it usable.
    EXPECT_EQ(lacking.message(1), "HELLO OK:Handshake succeeded");
    EXPECT_FALSE(lacking.closed());
    EXPECT_EQ(service.stop(), 0) << service.output();
}

// The output of a shell command and its exit status.
std::pair<int, std::string> shell(const std::string &command)
{
    // Joins standard error to the output, so that the reason curl gives for a failure shows up in
    // the test's messages.
    const testsupport::CommandResult run = testsupport::run_command(command + " 2>&1");
    return {run.status, run.output};
}

// TLS on a port ending in 's': curl verifies the certificate the test made with openssl (for the
// loopback address) and gets the REST answer; plain HTTP on that port gets none. A TLS port
// without a certificate is a usage error that names the launcher's option.
TEST_F(LauncherTest, ServesTlsWithTheCertificateGiven)
{
    const std::string key = tmp_.file("key.pem").string();
    const std::string pem = tmp_.file("server.pem").string();
    // The certificate is self-signed and its key has no passphrase, so the service can load it
    // unattended. The address stands in subjectAltName because clients check an IP address there
    // and not in the common name. The key is appended to the certificate as -sslCertificate
    // expects both in one file.
    const auto made = shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + pem +
                            " -days 1 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 && cat " + key +
                            " >> " + pem);
    ASSERT_EQ(made.first, 0) << made.second;
    const auto cfg = tmp_.write_file("cfg.xml", "<dds><web_integration_service name=\"Empty\"/></dds>\n");
    // Port 0 works with the TLS suffix too: "0s" takes a free port and serves TLS on it.
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", cfg.string(), "-cfgName", "Empty",
                                         "-listeningPorts", "127.0.0.1:0s", "-sslCertificate", pem},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    const int port = listening_port(service);
    ASSERT_GT(port, 0) << service.output();
    const std::string url = "https://127.0.0.1:" + std::to_string(port);
    // Naming the self-signed certificate as the authority lets curl verify it without the system's
    // list. The -w text puts the status after the body, so one output serves both checks below.
    const auto served = shell("curl -sS --max-time 60 --cacert " + pem + " -w ' status=%{http_code}' " + url +
                              "/dds/rest1/applications");
    EXPECT_EQ(served.first, 0) << served.second << service.output();
    EXPECT_NE(served.second.find("<application_list"), std::string::npos) << served.second;
    EXPECT_NE(served.second.find(" status=200"), std::string::npos) << served.second;
    // A second request on the same server (the TLS set-up holds beyond the first handshake).
    const auto again = shell("curl -sS --max-time 60 --cacert " + pem + " -o /dev/null -w '%{http_code}' " + url +
                             "/dds/rest1");
    EXPECT_EQ(again.second, "200") << again.second;
    const tamsel_test::HttpReply plain = tamsel_test::exchange(port, tamsel_test::request("GET", "/dds/rest1"));
    // Status 0 stands for no HTTP answer: the request goes out unencrypted to a port that expects
    // a TLS handshake.
    EXPECT_EQ(plain.status, 0) << plain.raw;
    EXPECT_EQ(service.stop(), 0) << service.output();

    // Without the certificate: a TLS port, or a port that redirects plain HTTP to one.
    const std::pair<const char *, const char *> uncertified[] = {
        {"127.0.0.1:0s", "-listeningPorts names the TLS port 127.0.0.1:0s, which needs -sslCertificate"},
        {"127.0.0.1:0,127.0.0.1:0s", "-listeningPorts names the TLS port 127.0.0.1:0s, which needs -sslCertificate"},
        {"127.0.0.1:0r,127.0.0.1:0s", "-listeningPorts names the TLS port 127.0.0.1:0s, which needs -sslCertificate"},
        {"127.0.0.1:0r", "-listeningPorts names the port 127.0.0.1:0r, which redirects to HTTPS and needs "
                         "-sslCertificate"},
    };
    // In the third pair the redirecting port comes first, yet the message must name the TLS port;
    // only a list with no TLS port at all is reported by its redirecting one.
    for (const auto &[ports, said] : uncertified) {
        const ToolRun missing = run("-cfgFile " + cfg.string() + " -cfgName Empty -listeningPorts " + ports);
        EXPECT_EQ(missing.status, 2) << ports << "\n" << missing.all();
        EXPECT_NE(missing.all().find(said), std::string::npos) << ports << "\n" << missing.all();
        // The underscore name belongs to the web server. Its absence shows that the launcher's own
        // check spoke before a server was built.
        EXPECT_EQ(missing.all().find("ssl_certificate"), std::string::npos) << ports << "\n" << missing.all();
    }
}

TEST_F(LauncherTest, AnUnknownConfigurationNameListsTheAvailableOnes)
{
    const auto cfg = tmp_.write_file(
        "a.xml", "<dds>\n"
                 "  <web_integration_service name=\"Shapes\">\n"
                 "    <application name=\"App\">\n"
                 "      <domain_participant name=\"P1\" domain_id=\"0\"/>\n"
                 "      <domain_participant name=\"P2\" domain_id=\"0\"/>\n"
                 "    </application>\n"
                 "  </web_integration_service>\n"
                 "  <web_integration_service name=\"Empty\"/>\n"
                 "</dds>\n");
    // The file itself is valid, so only the name is wrong and the error can list what the file
    // offers.
    ToolRun unknown = run("-cfgFile " + cfg.string() + " -cfgName Missing");
    EXPECT_EQ(unknown.status, 1) << unknown.all();
    const std::string all = unknown.all();
    // Empty is listed before Shapes although the file has them the other way round, so the list
    // does not follow the file's order. Participants appear under their configuration with the
    // application's name between, as in Shapes::App::P1.
    EXPECT_NE(all.find("The following configurations are available:\n - Empty\n - Shapes\n"
                       "   * Shapes::App::P1\n   * Shapes::App::P2\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("The configuration 'Missing' was not found"), std::string::npos) << all;
    // The last line comes from the launcher's handler, which puts the return code's name in
    // brackets after the reason.
    EXPECT_NE(all.find("Invalid configuration name (INVALID_INPUT)"), std::string::npos) << all;

    // Leaving out -cfgName is not caught while parsing: the service refuses it, hence status 1 and
    // not 2.
    ToolRun none = run("-cfgFile " + cfg.string());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.all().find("The configuration name is required."), std::string::npos) << none.all();

    // The service element lacks its name attribute. Only the status is checked here, not the
    // wording of the error.
    ToolRun broken = run("-cfgFile " + tmp_.write_file("b.xml", "<dds><web_integration_service/></dds>").string() +
                         " -cfgName x");
    EXPECT_EQ(broken.status, 1) << broken.all();
}

} // namespace
