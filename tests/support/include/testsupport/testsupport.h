// Helpers shared by the project's tests: DDS domain ids and topic names that keep parallel test
// processes apart, and a temporary directory that cleans itself up.
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// Lowest and highest domain id handed out. Cyclone's port map limits ids to about 0..230.
constexpr int kFirstDomainId = 1;
constexpr int kLastDomainId = 200;

// A domain id for this test process. Consecutive calls give different ids, and no two running
// test processes get the same id (each id is claimed with a file lock under
// /tmp/dds_services_test_domains, held while the process lives). Tests still use
// unique_topic_name(): native peers and tools may join a domain by hand.
int next_domain_id();

// A topic name unique to this process and call: "<prefix>_<pid>_<counter>_<random>".
std::string unique_topic_name(const std::string &prefix = "T");

// A TCP port on 127.0.0.1 that was free a moment ago: the system picks it for a socket bound to
// port 0, which is then closed. Another process may take it in between, rarely; tests that need a
// port of their own for a server they start take it from here rather than from a fixed number.
int free_tcp_port();

// A fresh directory under the system temporary folder, removed (with its contents) on destruction.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "dds_services_test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Path of a file inside the directory (not created).
    std::filesystem::path file(const std::string &name) const { return path_ / name; }
    // Writes text to a file inside the directory and returns its path.
    std::filesystem::path write_file(const std::string &name, const std::string &text) const;

private:
    std::filesystem::path path_;
};

// The message of the exception `action` throws (what()), "" when it throws none.
std::string failure_of(const std::function<void()> &action);

// Calls cond every 10 ms until it holds or `ms` milliseconds have passed; its last answer. The
// default is generous: discovery and delivery between processes take seconds on a loaded machine.
bool wait_until(const std::function<bool()> &cond, int ms = 60000);

// ---- Programs a test starts ----------------------------------------------------------------------
// Every program started through the helpers below runs in a process group of its own (the
// program's pid), so that ending the group ends what the program started with it (the commands
// of a shell, a shell's background jobs), and gets SIGKILL when the test process dies first (a
// crash, or ctest killing a test at its time-out), so that nothing a test started outlives it.
// That signal comes when the thread that started the program ends: start programs that outlive
// a call from the test's own thread, not from a thread that ends before them.

// The process that runs `args` (args[0] a path), started as said above: its standard output and
// error go to the descriptors given (-1: the test's own), the signal mask is emptied. The pid, or
// -1 when it could not be started.
int start_program(const std::vector<std::string> &args, int stdoutFd = -1, int stderrFd = -1);

// Owns a started process and ends it on every way out of a test: unless it was waited for, the
// destructor ends it (SIGTERM, SIGKILL to its process group after kEndSeconds) and reaps it.
// Whatever is left of its group once it has ended (what a shell started) is ended the same way.
class ProcessGuard {
public:
    ProcessGuard() = default;
    // A process this one started; `ownGroup` when it leads a process group of its own (as
    // start_program's do), else only the process itself is signalled.
    explicit ProcessGuard(int pid, bool ownGroup = true) : pid_(pid), ownGroup_(ownGroup) {}
    ~ProcessGuard() { end(); }
    ProcessGuard(ProcessGuard &&other) noexcept { *this = std::move(other); }
    ProcessGuard &operator=(ProcessGuard &&other) noexcept;
    ProcessGuard(const ProcessGuard &) = delete;
    ProcessGuard &operator=(const ProcessGuard &) = delete;

    int pid() const { return pid_; }
    // True until the process has been reaped.
    bool running() const { return pid_ > 0; }
    // True once the process has ended (it is not reaped: wait() gives its status), or never ran.
    bool ended() const;
    // Waits for the process to end by itself, at most `seconds` (< 0: without limit): its exit
    // status, -1 when it did not exit normally or never ran; when it is still running after the
    // time it is ended as by end() and -1 returned.
    int wait(int seconds = -1);
    // Sends `signal` to the process, waits at most `seconds`, then kills it and its group: its
    // exit status as wait() gives it.
    int end(int signal = SIGTERM, int seconds = kEndSeconds);

    // How long end() waits after its first signal before SIGKILL.
    static constexpr int kEndSeconds = 60;

private:
    void signal_all(int signal) const;
    int reap();

    int pid_ = -1;
    bool ownGroup_ = true;
};

// A peer program started through the shell, its standard output read line by line.
//
// finish() waits for it to end by itself. The destructor does the same on a test's normal path
// (where a test may rely on the program having ended after its scope); once the test has failed
// (an ASSERT that returned, an exception on its way), it ends the program at once instead of
// waiting for what will not come.
class ChildProcess {
public:
    explicit ChildProcess(const std::string &command);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // True when the shell could be started.
    bool started() const { return out_ != nullptr; }
    // The shell's pid (the program's when the shell execs it); -1 once finished.
    int pid() const { return process_.pid(); }
    // The next line without its newline; "" at the end of the output.
    std::string line();
    // The next line without its newline in `line`; false at the end of the output.
    bool read_line(std::string &line);
    // The rest of the output, as written.
    std::string rest();
    // Waits for the program to end: its exit status, -1 when it did not exit normally.
    int finish();
    // Ends the program now (SIGTERM, then SIGKILL): its exit status as finish() gives it.
    int stop();

private:
    FILE *out_ = nullptr;
    ProcessGuard process_;
};

// Runs a command line through the shell to its end (as a ChildProcess): its exit status (-1 when
// it did not exit normally) and its standard output ("2>&1" in the command adds its errors).
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string &command);

// A long-running program (a service) started without a shell, its standard output and error
// written to a file (or to two files); stop() (or the destructor) ends it with SIGTERM and waits
// for it.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile);
    ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile, const std::string &errorFile);
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    bool started() const { return process_.pid() > 0; }
    // The process id (-1 when it never ran or was stopped), e.g. to send another signal.
    int pid() const { return process_.pid(); }
    // Sends SIGTERM and waits: the exit status, -1 when it did not exit normally or never ran,
    // or was still running after kStopSeconds (it is then killed).
    int stop();
    // Waits for the program to end by itself: its exit status; -1 when it did not exit normally,
    // never ran, or was still running after `seconds` (it is then killed).
    int wait(int seconds);
    // What the program has written so far (to the output file).
    std::string output() const;

    // How long stop() waits for the program to end after SIGTERM.
    static constexpr int kStopSeconds = ProcessGuard::kEndSeconds;

private:
    std::string outputFile_;
    ProcessGuard process_;
};

// The file a peer program waits for before it writes (the native peers' "go file" argument):
// the test creates it once its own readers have matched the peer's writers. Its directory goes
// with the object.
class GoFile {
public:
    GoFile() : dir_("dds_services_go"), path_(dir_.file("go").string()) {}
    const std::string &path() const { return path_; }
    // Lets the peer go on.
    void create() const;

private:
    TempDir dir_;
    std::string path_;
};

// GoogleTest fixture owning a TempDir.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp_;
};

} // namespace testsupport
