#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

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
