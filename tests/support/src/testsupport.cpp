#include "testsupport/testsupport.h"

#include <exception>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char **environ;

namespace testsupport {

namespace {
std::atomic<int> g_domain_counter{0};
std::atomic<unsigned> g_topic_counter{0};

unsigned random_word()
{
    static thread_local std::mt19937 rng{std::random_device{}()};
    return rng();
}
} // namespace

int next_domain_id()
{
    // Test processes run in parallel and many of them watch a whole domain (discovery, monitoring,
    // automatic routes), so two processes must never share a domain id. Each id is claimed with an
    // exclusive lock on a file of its own, held until the process ends (the kernel drops it then,
    // also after a crash). The search starts at a place spread by the pid.
    static std::mutex mutex;
    static std::vector<int> held;  // descriptors kept open for the process's life
    std::lock_guard<std::mutex> lock(mutex);
    // A binary run by hand runs all its tests in one process: past 64 ids its oldest claim (of a
    // test long finished) is given back, so such a run never exhausts the range.
    if (held.size() >= 64) {
        ::close(held.front());
        held.erase(held.begin());
    }
    const int span = kLastDomainId - kFirstDomainId + 1;
    const std::string dir = "/tmp/dds_services_test_domains";
    ::mkdir(dir.c_str(), 0777);
    const long start = static_cast<long>(getpid()) * 37 + g_domain_counter.fetch_add(1);
    for (int i = 0; i < span; ++i) {
        const int id = kFirstDomainId + static_cast<int>((start + i) % span);
        const std::string file = dir + "/" + std::to_string(id);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            held.push_back(fd);
            return id;
        }
        ::close(fd);
    }
    throw std::runtime_error("no free test domain id: every id from " + std::to_string(kFirstDomainId) + " to " +
                             std::to_string(kLastDomainId) + " is held by a running test");
}

std::string unique_topic_name(const std::string &prefix)
{
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(g_topic_counter.fetch_add(1)) + "_" +
           std::to_string(random_word() % 100000);
}

int free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("cannot create a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot bind a socket to a free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

TempDir::TempDir(const std::string &prefix)
{
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory from " + templ);
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void GoFile::create() const { std::ofstream(path_) << "go"; }

std::filesystem::path TempDir::write_file(const std::string &name, const std::string &text) const
{
    auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
    return p;
}

bool wait_until(const std::function<bool()> &cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

ChildProcess::ChildProcess(const std::string &command) : out_(popen(command.c_str(), "r")) {}

std::string ChildProcess::line()
{
    char buf[4096];
    if (out_ == nullptr || fgets(buf, sizeof buf, out_) == nullptr) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

int ChildProcess::finish()
{
    if (out_ == nullptr) return -1;
    const int status = pclose(out_);
    out_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServiceProcess::ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile)
    : outputFile_(outputFile)
{
    std::vector<std::string> all = args;
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (!all.empty() && posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

int ServiceProcess::stop()
{
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    // A service that does not end on SIGTERM (a deadlock in its shutdown) is killed, and the
    // test fails on the status instead of hanging until ctest's timeout.
    return wait(kStopSeconds);
}

int ServiceProcess::wait(int seconds)
{
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServiceProcess::output() const
{
    std::ifstream in(outputFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string failure_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

} // namespace testsupport
