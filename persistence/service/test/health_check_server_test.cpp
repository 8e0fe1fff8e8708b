// The TCP health check, probed by plain sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "testsupport/testsupport.h"
#include "persistence/service/health_check_server.h"

namespace {

constexpr const char *kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK";

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A connected client socket, -1 when the connection is refused.
int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const timeval timeout = {20, 0};  // generous: a test never hangs on a silent server
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connects, sends `request` (which the server never reads) and reads until the server closes.
std::string probe(int port, const std::string &request = "")
{
    const int fd = connectTo(port);
    if (fd < 0) {
        return "<refused>";
    }
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server answered and closed without reading
        }
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[256];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;  // end of stream (or a reset after the answer)
        }
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

class HealthCheckServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = testsupport::free_tcp_port();
        // Tests listen on loopback only.
        server_ = PERSISTENCEHealthCheckServer_newWithAddress(port_, "127.0.0.1");
        ASSERT_NE(server_, nullptr);
    }
    void TearDown() override { PERSISTENCEHealthCheckServer_delete(server_); }
    void startAndWaitUntilRunning()
    {
        ASSERT_TRUE(PERSISTENCEHealthCheckServer_start(server_));
        ASSERT_TRUE(testsupport::wait_until(
            [&] { return PERSISTENCEHealthCheckServer_getState(server_) == PERSISTENCE_HEALTH_CHECK_STATE_RUNNING; }));
    }

    int port_ = 0;
    PERSISTENCEHealthCheckServer *server_ = nullptr;
};

TEST_F(HealthCheckServer, AnswersEveryConnectionWithTheFixedResponseAndClosesIt)
{
    startAndWaitUntilRunning();
    EXPECT_EQ(std::string(kResponse).size(), 40u);
    struct Case {
        const char *what;
        std::string request;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"a request", "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"a request of another method", "POST /anything HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"},
        {"1 MiB", std::string(1 << 20, 'z')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(probe(port_, c.request), kResponse);
    }
}

TEST_F(HealthCheckServer, ListensOnTheAddressItIsGivenAndOnEveryInterfaceByDefault)
{
    ASSERT_TRUE(PERSISTENCEHealthCheckServer_start(server_));
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(server_->listeningSocket, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), port_);
    ASSERT_TRUE(PERSISTENCEHealthCheckServer_stop(server_));

    // Without an address a probe from another host reaches it (not started here: tests listen on
    // loopback only).
    for (PERSISTENCEHealthCheckServer *everywhere :
         {PERSISTENCEHealthCheckServer_new(port_), PERSISTENCEHealthCheckServer_newWithAddress(port_, nullptr)}) {
        ASSERT_NE(everywhere, nullptr);
        EXPECT_STREQ(everywhere->address, "0.0.0.0");
        PERSISTENCEHealthCheckServer_delete(everywhere);
    }
}

TEST_F(HealthCheckServer, StopWakesTheThreadAtOnceAndAllowsARestart)
{
    startAndWaitUntilRunning();
    ASSERT_EQ(probe(port_), kResponse);  // the thread is back in its wait
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(PERSISTENCEHealthCheckServer_stop(server_));
    const auto elapsed = std::chrono::steady_clock::now() - before;
    // without the wake pipe the thread would notice only at the end of its 5-second wait
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_EQ(PERSISTENCEHealthCheckServer_getState(server_), PERSISTENCE_HEALTH_CHECK_STATE_STOPPED);
    EXPECT_EQ(server_->listeningSocket, -1);
    EXPECT_EQ(server_->wakePipe[0], -1);
    EXPECT_EQ(server_->wakePipe[1], -1);
    EXPECT_EQ(probe(port_), "<refused>");

    // the answered probe left a connection in TIME_WAIT on the port: the restart binds anyway
    startAndWaitUntilRunning();
    EXPECT_EQ(probe(port_), kResponse);
}

TEST_F(HealthCheckServer, APortInUseFailsTheStartAtBind)
{
    const int occupant = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(occupant, 0);
    const sockaddr_in address = loopback(port_);
    ASSERT_EQ(bind(occupant, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(occupant, 1), 0);
    {
        LogCapture log;
        EXPECT_FALSE(PERSISTENCEHealthCheckServer_start(server_));
        EXPECT_TRUE(log.contains("bind health check server socket"));
    }
    EXPECT_EQ(PERSISTENCEHealthCheckServer_getState(server_), PERSISTENCE_HEALTH_CHECK_STATE_STARTING);
    // the caller stops a server whose start failed: that closes what the start opened
    EXPECT_TRUE(PERSISTENCEHealthCheckServer_stop(server_));
    EXPECT_EQ(PERSISTENCEHealthCheckServer_getState(server_), PERSISTENCE_HEALTH_CHECK_STATE_STOPPED);
    EXPECT_EQ(server_->listeningSocket, -1);
    close(occupant);
}

TEST_F(HealthCheckServer, StartingAServerThatIsNotStoppedFails)
{
    startAndWaitUntilRunning();
    LogCapture log;
    EXPECT_FALSE(PERSISTENCEHealthCheckServer_start(server_));
    EXPECT_TRUE(log.contains("health check server is not stopped"));
    EXPECT_EQ(probe(port_), kResponse);  // the running server goes on
}

TEST_F(HealthCheckServer, DeleteStopsARunningServerFirst)
{
    startAndWaitUntilRunning();
    PERSISTENCEHealthCheckServer_delete(server_);
    server_ = nullptr;
    EXPECT_EQ(probe(port_), "<refused>");
}

TEST(HealthCheckServerCreation, RefusesPortsAndAddressesThatCannotBeListenedOn)
{
    LogCapture log;
    for (DDS_Long port : {0, -1, 65536}) {
        EXPECT_EQ(PERSISTENCEHealthCheckServer_new(port), nullptr) << port;
    }
    EXPECT_EQ(PERSISTENCEHealthCheckServer_newWithAddress(5400, "localhost"), nullptr);
    EXPECT_EQ(PERSISTENCEHealthCheckServer_newWithAddress(5400, "256.0.0.1"), nullptr);
    PERSISTENCEHealthCheckServer_delete(nullptr);
}

}  // namespace
