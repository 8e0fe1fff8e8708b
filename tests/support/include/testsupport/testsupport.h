// Helpers shared by the project's tests: DDS domain ids and topic names that keep parallel test
// processes apart, and a temporary directory that cleans itself up.
#pragma once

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

// A peer program started through the shell, its standard output read line by line.
class ChildProcess {
public:
    explicit ChildProcess(const std::string &command);
    ~ChildProcess() { finish(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // True when the shell could be started.
    bool started() const { return out_ != nullptr; }
    // The next line without its newline; "" at the end of the output.
    std::string line();
    // Waits for the program to end: its exit status, -1 when it did not exit normally.
    int finish();

private:
    FILE *out_ = nullptr;
};

// A long-running program (a service) started without a shell, its standard output and error
// written to a file; stop() (or the destructor) ends it with SIGTERM and waits for it.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string> &args, const std::string &outputFile);
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    bool started() const { return pid_ > 0; }
    // The process id (-1 when it never ran or was stopped), e.g. to send another signal.
    int pid() const { return pid_; }
    // Sends SIGTERM and waits: the exit status, -1 when it did not exit normally or never ran,
    // or was still running after kStopSeconds (it is then killed).
    int stop();
    // Waits for the program to end by itself: its exit status; -1 when it did not exit normally,
    // never ran, or was still running after `seconds` (it is then killed).
    int wait(int seconds);
    // What the program has written so far.
    std::string output() const;

    // How long stop() waits for the program to end after SIGTERM.
    static constexpr int kStopSeconds = 60;

private:
    int pid_ = -1;
    std::string outputFile_;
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
