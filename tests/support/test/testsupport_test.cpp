#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "testsupport/testsupport.h"

TEST(DomainIds, StayInCyclonesRangeAndDifferBetweenCalls)
{
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) {
        int id = testsupport::next_domain_id();
        EXPECT_GE(id, testsupport::kFirstDomainId);
        EXPECT_LE(id, testsupport::kLastDomainId);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// Parallel test processes that watch a whole domain must never share one: a forked process gets
// none of the ids this one holds.
TEST(DomainIds, AnotherProcessNeverGetsAnIdThisOneHolds)
{
    std::set<int> mine;
    for (int i = 0; i < 10; ++i) {
        mine.insert(testsupport::next_domain_id());
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        for (int i = 0; i < 20; ++i) {
            const int id = testsupport::next_domain_id();
            if (write(fds[1], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) {
                _exit(2);
            }
        }
        _exit(0);
    }
    close(fds[1]);
    int id = 0;
    int count = 0;
    while (read(fds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
        EXPECT_EQ(mine.count(id), 0u) << "id " << id << " is held by the parent";
        ++count;
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(count, 20);
}

TEST(TopicNames, AreUniqueAndKeepThePrefix)
{
    auto a = testsupport::unique_topic_name("Sq");
    auto b = testsupport::unique_topic_name("Sq");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("Sq_", 0), 0u);
}

TEST(TempDirCleanup, RemovesItsFilesOnDestruction)
{
    std::filesystem::path where;
    {
        testsupport::TempDir dir;
        where = dir.path();
        auto f = dir.write_file("sub/a.txt", "hello");
        std::ifstream in(f);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "hello");
    }
    EXPECT_FALSE(std::filesystem::exists(where));
}

TEST(FreeTcpPort, CanBeBoundOnLoopback)
{
    const int port = testsupport::free_tcp_port();
    ASSERT_GT(port, 0);
    ASSERT_LE(port, 65535);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(fd);
}

TEST(ServiceProcess, WritesItsOutputToTheFileAndStopsOnSigterm)
{
    testsupport::TempDir dir;
    testsupport::ServiceProcess service(
        {"/bin/sh", "-c", "trap 'echo stopping >&2; exit 3' TERM; echo up; while :; do sleep 0.05; done"},
        dir.file("out.txt").string());
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return service.output() == "up\n"; })) << service.output();
    EXPECT_EQ(service.stop(), 3);
    EXPECT_EQ(service.output(), "up\nstopping\n") << "standard error goes to the same file";
    EXPECT_EQ(service.stop(), -1) << "stopped once";
}

// ---- Programs a test starts: none outlives the test, whichever way it ends -----------------------

namespace {

// True while process `pid` runs (not ended, not a zombie).
bool alive(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool ends(int pid) { return testsupport::wait_until([&] { return !alive(pid); }); }

// Runs `body` in a forked copy of this test process and returns what it wrote to the pipe it is
// given; the copy ends when the body returns. A copy's failures stay its own.
std::string in_forked_copy(const std::function<void(int)> &body)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The copy's own failures (made on purpose) are not the test's: its report goes nowhere.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        body(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    testsupport::ProcessGuard guard(child, false);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    guard.wait();
    return text;
}

void say(int fd, const std::string &text) { (void)!write(fd, text.data(), text.size()); }

} // namespace

TEST(ServiceProcess, StopEndsWhatAShellStartedBesideTheProgram)
{
    testsupport::TempDir dir;
    // The shell does not exec: SIGTERM to its pid alone would leave the sleep running.
    testsupport::ServiceProcess service({"/bin/sh", "-c", "sleep 300 & echo $!; wait"}, dir.file("out.txt").string());
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return service.output().find('\n') != std::string::npos; }));
    const int sleeper = std::atoi(service.output().c_str());
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(alive(sleeper));
    service.stop();
    EXPECT_FALSE(alive(sleeper));
}

TEST(ServiceProcess, AProgramThatCannotRunIsNotStarted)
{
    testsupport::TempDir dir;
    testsupport::ServiceProcess service({dir.file("nothere").string()}, dir.file("out.txt").string());
    EXPECT_FALSE(service.started());
    EXPECT_EQ(service.stop(), -1);
}

TEST(ServiceProcess, SeparateErrorFile)
{
    testsupport::TempDir dir;
    testsupport::ServiceProcess service({"/bin/sh", "-c", "echo out; echo err >&2"}, dir.file("out.txt").string(),
                                        dir.file("err.txt").string());
    EXPECT_EQ(service.wait(60), 0);
    EXPECT_EQ(service.output(), "out\n");
    std::ifstream err(dir.file("err.txt"));
    std::string line;
    std::getline(err, line);
    EXPECT_EQ(line, "err");
}

TEST(ChildProcess, FinishEndsTheShellsBackgroundJobs)
{
    // The shell ends at once; the job it left in the background is ended with it.
    testsupport::ChildProcess child("sleep 300 & echo $!");
    const int sleeper = std::atoi(child.line().c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_EQ(child.finish(), 0);
    EXPECT_FALSE(alive(sleeper));
}

// On a test's normal path the destructor waits for the program (a test may count on it having
// ended); once the test has failed, or an exception leaves the scope, it ends a program that would
// never end by itself instead of waiting for it.
TEST(ChildProcess, TheDestructorEndsTheProgramOnceTheTestFailed)
{
    const struct {
        const char *what;
        std::function<void()> fail;  // leaves the scope of the program as the test fails
    } cases[] = {
        {"a failed assertion", [] { ADD_FAILURE() << "failed on purpose in a forked copy"; }},
        {"an exception", [] { throw std::runtime_error("thrown on purpose"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string said = in_forked_copy([&](int fd) {
            int pid = -1;
            try {
                testsupport::ChildProcess child("echo $$; exec sleep 300");
                pid = std::atoi(child.line().c_str());
                c.fail();
            } catch (const std::exception &) {
            }
            say(fd, pid > 0 && !alive(pid) ? "ended" : "still running");
        });
        EXPECT_EQ(said, "ended");
    }
    // And on the normal path the destructor waits for the program's own end.
    std::string done;
    {
        testsupport::ChildProcess child("sleep 0.2; echo done");
        done = child.line();
    }
    EXPECT_EQ(done, "done");
}

// A test process that dies (a crash, a time-out's SIGKILL) takes its programs with it.
TEST(StartedPrograms, EndWhenTheTestProcessDies)
{
    testsupport::TempDir dir;
    const std::string said = in_forked_copy([&](int fd) {
        auto *service = new testsupport::ServiceProcess({"/bin/sleep", "300"}, dir.file("out.txt").string());
        auto *child = new testsupport::ChildProcess("echo $$; exec sleep 300");
        say(fd, std::to_string(service->pid()) + " " + child->line());
        _exit(0);  // no destructor runs
    });
    std::istringstream pids(said);
    int service = 0, child = 0;
    pids >> service >> child;
    ASSERT_GT(service, 0) << said;
    ASSERT_GT(child, 0) << said;
    EXPECT_TRUE(ends(service));
    EXPECT_TRUE(ends(child));
}
