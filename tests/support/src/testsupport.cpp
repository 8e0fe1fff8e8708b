#include "testsupport/testsupport.h"

#include <exception>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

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

namespace {

// The processes of group `group` other than `except` that have not ended (zombies excluded), from
// /proc: a group outlives its leader while any of them runs.
bool group_has_others(int group, int except)
{
    if (::kill(-group, 0) != 0) return false;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atoi(name.c_str()) == except) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (!(fields >> state >> ppid >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}

// Waits for process `pid` (a child of this process) to have ended, without reaping it (its pid,
// and so its group id, stays taken meanwhile), for at most `ms` milliseconds (< 0: without limit).
bool wait_ended(int pid, long ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (ms < 0 ? 0 : WNOHANG);
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, options);
        if (rc != 0) {
            if (errno == EINTR) continue;
            return true;  // not a child (any more): nothing to wait for
        }
        if (info.si_pid == pid) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int start_program(const std::vector<std::string> &args, int stdoutFd, int stderrFd)
{
    if (args.empty()) return -1;
    // Everything the child needs is made before fork: between fork and exec only system calls.
    std::vector<std::string> all = args;
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    // The child reports a failed exec through this pipe, which a successful one closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(127);  // the test process died before the line above
        if (stdoutFd >= 0 && ::dup2(stdoutFd, 1) < 0) _exit(127);
        if (stderrFd >= 0 && ::dup2(stderrFd, 2) < 0) _exit(127);
        // A test may block signals for its own thread (a launcher's stop signals): the program
        // starts as it would from a shell.
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        _exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    ::setpgid(pid, pid);  // also here, so that the group exists when this returns (fails once exec'd)
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n > 0) {
        // The program could not be started (a wrong path): nothing runs.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return pid;
}

ProcessGuard &ProcessGuard::operator=(ProcessGuard &&other) noexcept
{
    if (this != &other) {
        end();
        pid_ = other.pid_;
        ownGroup_ = other.ownGroup_;
        other.pid_ = -1;
    }
    return *this;
}

void ProcessGuard::signal_all(int signal) const
{
    if (pid_ <= 0) return;
    if (!ownGroup_ || ::kill(-pid_, signal) != 0) ::kill(pid_, signal);
}

// Reaps the process, which has ended; what is left of its group (what a shell started and left
// behind) gets SIGTERM, then SIGKILL after kEndSeconds, first, while the unreaped process keeps
// the group's id from being reused.
int ProcessGuard::reap()
{
    if (ownGroup_ && group_has_others(pid_, pid_)) {
        ::kill(-pid_, SIGTERM);
        ::kill(-pid_, SIGCONT);  // a stopped one takes it once running
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kEndSeconds);
        while (group_has_others(pid_, pid_) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(-pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProcessGuard::ended() const { return pid_ <= 0 || wait_ended(pid_, 0); }

int ProcessGuard::wait(int seconds)
{
    if (pid_ <= 0) return -1;
    if (!wait_ended(pid_, seconds < 0 ? -1 : seconds * 1000L)) {
        // Still running after its time: killed, and the caller sees -1.
        end(SIGKILL);
        return -1;
    }
    return reap();
}

int ProcessGuard::end(int signal, int seconds)
{
    if (pid_ <= 0) return -1;
    // The process alone first, as a user stops a program: a shell that does not exec its command
    // ends on it, and its commands are ended as the rest of its group once it has.
    ::kill(pid_, signal);
    if (signal != SIGKILL) ::kill(pid_, SIGCONT);  // a stopped program takes it once running
    if (!wait_ended(pid_, seconds * 1000L)) {
        signal_all(SIGKILL);
        wait_ended(pid_, -1);
    }
    return reap();
}

ChildProcess::ChildProcess(const std::string &command)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int pid = start_program({"/bin/sh", "-c", command}, fds[1], -1);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    process_ = ProcessGuard(pid);
    out_ = ::fdopen(fds[0], "r");
    if (out_ == nullptr) ::close(fds[0]);
}

ChildProcess::~ChildProcess()
{
    if (std::uncaught_exceptions() > 0 || ::testing::Test::HasFailure()) {
        stop();
    } else {
        finish();
    }
}

bool ChildProcess::read_line(std::string &line)
{
    line.clear();
    if (out_ == nullptr) return false;
    char buf[4096];
    bool any = false;
    while (fgets(buf, sizeof buf, out_) != nullptr) {
        any = true;
        line += buf;
        if (line.back() == '\n') {
            line.pop_back();
            break;
        }
    }
    return any;
}

std::string ChildProcess::line()
{
    std::string s;
    read_line(s);
    return s;
}

std::string ChildProcess::rest()
{
    std::string text;
    if (out_ == nullptr) return text;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, out_)) > 0;) text.append(buf, n);
    return text;
}

CommandResult run_command(const std::string &command)
{
    ChildProcess child(command);
    CommandResult result;
    result.output = child.rest();
    result.status = child.finish();
    return result;
}

int ChildProcess::finish()
{
    if (out_ != nullptr) {
        fclose(out_);
        out_ = nullptr;
    }
    return process_.wait();
}

int ChildProcess::stop()
{
    if (out_ != nullptr) {
        fclose(out_);
        out_ = nullptr;
    }
    return process_.end();
}

namespace {
int open_output(const std::string &file)
{
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
} // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile)
    : outputFile_(outputFile)
{
    const int out = open_output(outputFile);
    if (out < 0) return;
    const int pid = start_program(args, out, out);
    ::close(out);
    if (pid > 0) process_ = ProcessGuard(pid);
}

ServiceProcess::ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile,
                               const std::string &errorFile)
    : outputFile_(outputFile)
{
    const int out = open_output(outputFile);
    const int err = open_output(errorFile);
    if (out >= 0 && err >= 0) {
        const int pid = start_program(args, out, err);
        if (pid > 0) process_ = ProcessGuard(pid);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
}

int ServiceProcess::stop()
{
    // A service that does not end on SIGTERM (a deadlock in its shutdown) is killed, and the
    // test fails on the status instead of hanging until ctest's timeout.
    return process_.end(SIGTERM, kStopSeconds);
}

int ServiceProcess::wait(int seconds) { return process_.wait(seconds); }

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
