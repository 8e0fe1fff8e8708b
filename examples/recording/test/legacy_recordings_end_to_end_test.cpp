// Recordings of older recorders, written by make_legacy_recording, replayed with
// legacy/replay.xml into the demo's native subscriber in another process and domain, and converted
// with legacy/convert.xml into the built-in SQLite storage, whose recording the project's replay
// then plays back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Each test runs against a recording that the fixture generates afresh in its own temporary
// directory, in the layout given by the test parameter. Programs are started there through launch,
// and their logs are read back only to explain failures. Two tests compare the serials a
// subscriber prints, grouped by sensor, with a fixed expectation: one replays the legacy recording
// directly, the other replays its converted copy. The third keeps a replay alive and sends it
// administration commands, comparing its state before and after.
std::string read_text(const fs::path &path)
{
    // A file that cannot be opened yields an empty string, so a failure message can include a log
    // that was never written.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relative paths resolve against dir because the shell changes into it first. With exec the
// launched program takes over the shell's process id, so a signal sent to pid() reaches it and not
// a shell in between.
std::unique_ptr<testsupport::ServiceProcess> launch(const fs::path &dir, const std::string &arguments,
                                                    const fs::path &log)
{
    return std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd '" + dir.string() + "' && exec " + RECORDING_SERVICE_PATH + " " + arguments},
        log.string());
}

std::string example(const char *name) { return std::string(RECORDING_EXAMPLES_DIR) + "/legacy/" + name; }

class LegacyRecordings : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        domain_ = testsupport::next_domain_id();
        // Its output goes to a file, shown whole when it fails: a pipe read up to an empty line
        // (a sanitizer report starts with one) would end it with SIGPIPE and hide the report.
        const fs::path output = tmp_.file("make_legacy_recording.log");
        testsupport::ChildProcess make(std::string(MAKE_LEGACY_RECORDING_PATH) + " '" + (tmp_.path() / "legacy").string() +
                                       "' " + GetParam() + " " + std::to_string(COUNT) + " > '" + output.string() +
                                       "' 2>&1");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its recording.
        ASSERT_EQ(make.finish(), 0) << read_text(output);
    }

    // Runs the demo subscriber on the domain while `run` replays; the serials per sensor.
    std::map<int, std::vector<int>> replay_into_subscriber(const std::string &arguments, const char *log)
    {
        testsupport::ChildProcess subscriber(std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(domain_) +
                                             " Readings " + std::to_string(COUNT) + " 60 2>&1");
        // Taking the "waiting" line first ensures the subscriber is up before the replay is
        // launched.
        EXPECT_NE(subscriber.line().find("waiting"), std::string::npos);
        auto replay = launch(tmp_.path(), arguments, tmp_.file(log));
        EXPECT_EQ(replay->wait(90), 0) << read_text(tmp_.file(log));
        std::map<int, std::vector<int>> serials;
        std::string output;
        // Reading stops at the first empty line. All lines are kept in output for the failure
        // message, including those without a reading.
        for (std::string line = subscriber.line(); !line.empty(); line = subscriber.line()) {
            output += line + "\n";
            const auto sensor = line.find("sensor=");
            const auto serial = line.find("serial=");
            // Both labels are 7 characters long, and stoi stops at the first non-digit: "sensor=1
            // serial=3" appends 3 to serials[1].
            if (sensor != std::string::npos && serial != std::string::npos)
                serials[std::stoi(line.substr(sensor + 7))].push_back(std::stoi(line.substr(serial + 7)));
        }
        EXPECT_EQ(subscriber.finish(), 0) << output << read_text(tmp_.file(log));
        return serials;
    }

    // Odd serials belong to sensor 1 and even ones to sensor 2: with 6 samples, {1: 1 3 5, 2: 2 4
    // 6}. The vectors keep arrival order, so a lost, repeated or reordered sample within a sensor
    // makes the comparison fail.
    static std::map<int, std::vector<int>> expected()
    {
        std::map<int, std::vector<int>> serials;
        for (int i = 1; i <= COUNT; ++i) serials[2 - i % 2].push_back(i);
        return serials;
    }

    // The generator, the subscriber and expected() all use this count, so they must change
    // together.
    static constexpr int COUNT = 6;
    testsupport::TempDir tmp_;
    int domain_ = 0;
};

TEST_P(LegacyRecordings, ReplayReachesANativeSubscriber)
{
    const auto serials = replay_into_subscriber("replay -cfgFile " + example("replay.xml") +
                                                        " -cfgName LegacyReplay -DDOMAIN_ID=" + std::to_string(domain_),
                                                "replay.log");
    EXPECT_EQ(serials, expected());
}

TEST_P(LegacyRecordings, ConvertedRecordingReplays)
{
    auto convert = launch(tmp_.path(),
                          "convert -cfgFile " + example("convert.xml") + " -cfgName LegacyConvert -DDOMAIN_ID=" +
                                  std::to_string(domain_),
                          tmp_.file("convert.log"));
    ASSERT_EQ(convert->wait(90), 0) << read_text(tmp_.file("convert.log"));
    const fs::path converted = tmp_.path() / "converted";
    ASSERT_TRUE(fs::exists(converted / "discovery.db")) << read_text(tmp_.file("convert.log"));
    // Reliable delivery with a keep-all history stops the writer from replacing older samples
    // before they are delivered, as the test needs every serial. The domain must be the one
    // replay_into_subscriber listens on.
    const std::string xml =
        tmp_.write_file("replay_converted.xml",
                        "<dds><replay_service name=\"R\"><storage><sqlite><database_dir>" + converted.string() +
                            "</database_dir></sqlite></storage><domain_participant name=\"P\"><domain_id>" +
                            std::to_string(domain_) +
                            "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                            "<topic_group name=\"G\"><allow_topic_name_filter>*</allow_topic_name_filter>"
                            "<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                            "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></topic_group>"
                            "</session></replay_service></dds>")
            .string();
    const auto serials = replay_into_subscriber("replay -cfgFile " + xml + " -cfgName R", "replay.log");
    EXPECT_EQ(serials, expected());
}

// The playback administration of a legacy replay (held at its first breakpoint in debug mode)
// refuses every jump, through recording_shell, with the text that says to convert the recording;
// the replay goes on and its state is still read.
TEST_P(LegacyRecordings, JumpsAreRefusedOnALegacyRecording)
{
    // Administration gets a domain of its own, apart from the replayed data.
    const int admin_domain = testsupport::next_domain_id();
    auto replay = launch(tmp_.path(),
                         "replay -cfgFile " + example("replay.xml") + " -cfgName LegacyReplay -debugMode -DDOMAIN_ID=" +
                                 std::to_string(domain_) + " -remoteAdministrationDomainId " +
                                 std::to_string(admin_domain),
                         tmp_.file("replay.log"));
    ASSERT_TRUE(replay->started());
    // Returns the exit status with the combined standard output and error, so callers can check
    // both.
    const auto shell = [&](const std::string &arguments) {
        std::string out;
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " +
                                        std::to_string(admin_domain) + " -timeout 60 " + arguments + " 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    const std::string playback = "/replay_services/LegacyReplay/playback";
    // The administration may answer before the replay has started ("service is not started").
    std::pair<int, std::string> state;
    // The result of the wait is not used; the assertion below checks the last reply and prints it
    // on failure.
    testsupport::wait_until([&] {
        state = shell("get " + playback + "/state");
        return state.first == 0;
    });
    ASSERT_EQ(state.first, 0) << state.second << read_text(tmp_.file("replay.log"));
    const char *const refused[] = {
            "/current_timestamp -timestamp 3000000000",
            "/current_tag start",
            "/breakpoint:goto_breakpoint -breakpointTimestamp 3000000000",
            "/breakpoint:next_breakpoint",
    };
    for (const char *command : refused) {
        const auto reply = shell("update " + playback + command);
        // A refusal must show in the exit status as well as in the text.
        EXPECT_EQ(reply.first, 1) << command << ": " << reply.second;
        EXPECT_NE(reply.second.find("not allowed on Legacy mode"), std::string::npos) << command << ": " << reply.second;
    }
    // Comparing the whole pair shows that the refused commands left both the status and the
    // reported state as they were.
    EXPECT_EQ(shell("get " + playback + "/state"), state);
    // The replay is still held at its breakpoint, so it is interrupted, and must then exit with
    // status 0.
    ASSERT_EQ(kill(replay->pid(), SIGINT), 0);
    EXPECT_EQ(replay->wait(60), 0) << read_text(tmp_.file("replay.log"));
}

// The parameter is handed to the generator as text and also names the test, as in layout_51.
INSTANTIATE_TEST_SUITE_P(Layouts, LegacyRecordings, ::testing::Values("51", "500"),
                         [](const auto &info) { return std::string("layout_") + info.param; });

}  // namespace
