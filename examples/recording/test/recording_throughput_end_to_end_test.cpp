// The recorder keeps up with the wire, run as a user runs it: the launcher records Cyclone's own
// `ddsperf pub` (reliable, 64-byte samples) with each shipped example and with the recorder's
// defaults, while a `ddsperf sub` counts the same publisher. The publisher waits for that sub
// before it writes, and numbers its samples from 0: the recording must hold every number from
// the first one it stored up to the last one published, once, with no gap.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

const char *const DATA_TOPIC = "DDSPerfRDataKS";  // ddsperf's keyed data topic

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `query` on every user-data file of a recording (read-only; a file the recorder is writing
// may be locked for a moment) and hands each row to `row`.
void each_stored_row(const fs::path &recording, const std::string &query, const std::function<void(sqlite3_stmt *)> &row)
{
    if (!fs::is_directory(recording)) {
        return;
    }
    for (const auto &entry : fs::directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".db" || name == "metadata.db" || name == "discovery.db") {
            continue;
        }
        sqlite3 *db = nullptr;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}

// The ddsperf data table of `domain` in a user-data file.
std::string data_table(int domain) { return "[" + std::string(DATA_TOPIC) + "@" + std::to_string(domain) + "]"; }

// The sample numbers of every stored ddsperf data sample, over the user-data files of a recording.
// A sample's bytes are the encapsulation header, then the number (32 bits, in the header's byte
// order).
std::vector<uint32_t> stored_numbers(const fs::path &recording, int domain)
{
    std::vector<uint32_t> numbers;
    each_stored_row(recording, "SELECT qel_cdr_sample FROM " + data_table(domain) + " WHERE SampleInfo_valid_data",
                    [&](sqlite3_stmt *statement) {
                        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 0));
                        if (sqlite3_column_bytes(statement, 0) < 8) {
                            return;
                        }
                        const bool little = (bytes[1] & 1) != 0;
                        numbers.push_back(little ? bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24
                                                 : uint32_t(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7]);
                    });
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The stored ddsperf data samples, over the user-data files of a recording, counted as they are
// stored.
long long stored_count(const fs::path &recording, int domain)
{
    long long count = 0;
    each_stored_row(recording, "SELECT count(*) FROM " + data_table(domain) + " WHERE SampleInfo_valid_data",
                    [&](sqlite3_stmt *statement) { count += sqlite3_column_int64(statement, 0); });
    return count;
}

// True once the recording's metadata lists the table of ddsperf's data topic: the recorder has
// made its stream (the stream's reader and its table).
bool stream_made(const fs::path &recording)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    bool made = false;
    if (sqlite3_open_v2((recording / "metadata.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        const std::string query =
                "SELECT count(*) FROM UserDataTables WHERE topic_name = '" + std::string(DATA_TOPIC) + "'";
        made = sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
               sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) > 0;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return made;
}

struct Case {
    std::string name;
    std::string config;     // an example under examples/recording, or "" for the plain document
    std::string cfg_name;
    std::string recording;  // the directory the configuration records into
    std::string storage;    // plain document: extra storage settings
    std::string qos;        // plain document: the topic group's datareader_qos
    std::string rate;       // ddsperf pub's rate ("" full speed)
    bool lossless;          // every sample after the first stored one is stored, and no loss is logged
    bool paused = false;    // paused while the publisher writes (admin example only)
    long long held = 0;     // nothing stored during the run: the reader's bound of samples, which
                            // holds the publisher back once reached
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class RecordingThroughput : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (std::system("command -v ddsperf > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ddsperf is not installed (Debian package cyclonedds-tools)";
        }
        domain_ = testsupport::next_domain_id();
        admin_domain_ = testsupport::next_domain_id();
        // ddsperf on loopback, as the launcher's participants are.
        tmp_.write_file("cyclone.xml",
                        "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/>"
                        "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery>"
                        "<ParticipantIndex>auto</ParticipantIndex><MaxAutoParticipantIndex>119"
                        "</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers></Discovery>"
                        "</Domain></CycloneDDS>");
    }

    // A ddsperf command line on the test's domain; run through ddsperf_process.
    std::string ddsperf(const std::string &args) const { return "ddsperf -i " + std::to_string(domain_) + " " + args; }

    // `command` run in the test's directory with the loopback configuration, its output in `log`.
    testsupport::ServiceProcess *ddsperf_process(const std::string &command, const std::string &log)
    {
        processes_.push_back(std::make_unique<testsupport::ServiceProcess>(
                std::vector<std::string>{"/bin/sh", "-c",
                                         "cd '" + tmp_.path().string() + "' && export CYCLONEDDS_URI=file://" +
                                                 tmp_.file("cyclone.xml").string() + " && exec " + command},
                tmp_.file(log).string()));
        return processes_.back().get();
    }

    // The launcher's arguments for the case's configuration.
    std::string arguments(const Case &c) const
    {
        if (c.config.empty()) {
            const fs::path file = tmp_.write_file(
                "plain.xml", "<dds><recording_service name=\"Record\"><storage><sqlite><storage_format>XCDR_AUTO"
                             "</storage_format><fileset><workspace_dir>.</workspace_dir><execution_dir_expression>" +
                                 c.recording + "</execution_dir_expression></fileset></sqlite>" + c.storage +
                                 "</storage><domain_participant name=\"P\"><domain_id>" + std::to_string(domain_) +
                                 "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
                                 "<topic_group name=\"Perf\"><allow_topic_name_filter>DDSPerf*"
                                 "</allow_topic_name_filter>" +
                                 c.qos + "</topic_group></session></recording_service></dds>");
            return "-cfgFile " + file.string() + " -cfgName " + c.cfg_name;
        }
        // The examples' domains are variables: the test's own ids, each used by this test alone.
        return "-cfgFile " + (fs::path(RECORDING_EXAMPLES_DIR) / c.config).string() + " -cfgName " + c.cfg_name +
               " -DDOMAIN_ID=" + std::to_string(domain_) + " -DADMIN_DOMAIN_ID=" + std::to_string(admin_domain_) +
               " -DMONITORING_DOMAIN_ID=" + std::to_string(testsupport::next_domain_id());
    }

    testsupport::TempDir tmp_{"recording_throughput"};
    std::vector<std::unique_ptr<testsupport::ServiceProcess>> processes_;
    int domain_ = 0;
    int admin_domain_ = 0;
};

TEST_P(RecordingThroughput, TheRecordingHoldsWhatThePublisherWrote)
{
    const Case &c = GetParam();
    const fs::path log = tmp_.file("record.log");
    testsupport::ServiceProcess recorder({"/bin/sh", "-c",
                                          "cd '" + tmp_.path().string() + "' && exec " RECORDING_SERVICE_PATH
                                          " record " + arguments(c) + " -verbosity WARN"},
                                         log.string());
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(tmp_.path() / c.recording / "metadata.db"); }))
        << read_text(log);

    // The publisher waits for the sub and writes for 3 s, then waits for the sub's
    // acknowledgements as it ends; the sub reports its total every second, and the first report
    // after the publisher ended counts everything published. The sub is started once the
    // recorder has made its stream of the publisher's topic (its reader, which discovered the
    // writer, and the table it is stored into): the publisher, waiting for the sub, then writes
    // when the recorder reads too, however long the recorder took to discover it. A pause is
    // asked for by the shell, as the admin example's comment shows, once the recorder stores the
    // publisher's samples. It is lifted once the sub, counting from its first report after the
    // pause, has received 2048 more (published while the recorder was paused), or once the sub
    // reports a second without samples: the paused recorder's reader, which nobody takes from,
    // has filled and holds the reliable publisher back. The publisher, then started for at most 60 s, is
    // stopped once the recorder stores again.
    testsupport::ServiceProcess &pub = *ddsperf_process(
            ddsperf("-D " + std::string(c.paused ? "60" : "3") + " -Qminmatch:1 -Qinitwait:120 pub " + c.rate + " size 64"),
            "pub.log");
    ASSERT_TRUE(pub.started());
    ASSERT_TRUE(testsupport::wait_until([&] { return stream_made(tmp_.path() / c.recording); }))
        << read_text(log) << pub.output();
    testsupport::ServiceProcess &sub = *ddsperf_process("stdbuf -oL " + ddsperf("-1 sub"), "sub.log");
    ASSERT_TRUE(sub.started());
    const std::regex total(R"(total ([0-9]+) lost ([0-9]+))");
    // The last total the sub reported after `from` (an offset in its output): {-1, -1} for none.
    const auto last_total = [&](std::size_t from = 0) {
        const std::string text = sub.output();
        std::pair<long long, long long> last{-1, -1};
        if (from >= text.size()) return last;
        for (std::sregex_iterator i(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), total), end; i != end;
             ++i) {
            last = {std::stoll((*i)[1]), std::stoll((*i)[2])};
        }
        return last;
    };
    if (c.paused) {
        const std::string shell = std::string(RECORDING_SHELL_PATH) + " -domainId " + std::to_string(admin_domain_) +
                                  " -participantName 'ops shell' update /recording_services/Record/state ";
        const auto state = [&](const char *which) {
            testsupport::ChildProcess child(shell + which + " 2>&1");
            std::string out;
            for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
            return std::make_pair(child.finish(), out);
        };
        ASSERT_TRUE(testsupport::wait_until([&] { return stored_count(tmp_.path() / c.recording, domain_) > 0; }))
            << read_text(log) << sub.output();
        const auto paused = state("paused");
        ASSERT_EQ(paused.first, 0) << paused.second;
        const std::size_t after_pause = sub.output().size();
        ASSERT_TRUE(testsupport::wait_until([&] { return last_total(after_pause).first >= 0; })) << sub.output();
        const long long at_pause = last_total(after_pause).first;
        const std::regex held_back(R"(total [0-9]+ lost [0-9]+ delta 0 )");
        ASSERT_TRUE(testsupport::wait_until([&] {
            if (last_total(after_pause).first >= at_pause + 2048) return true;
            const std::string text = sub.output();
            const std::size_t from = text.find('\n', after_pause);
            return from != std::string::npos &&
                   std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), held_back);
        })) << "at pause " << at_pause << "\n" << sub.output();
        const auto running = state("running");
        ASSERT_EQ(running.first, 0) << running.second;
        const long long before = stored_count(tmp_.path() / c.recording, domain_);
        ASSERT_TRUE(testsupport::wait_until([&] { return stored_count(tmp_.path() / c.recording, domain_) > before; }))
            << read_text(log);
        ASSERT_EQ(kill(pub.pid(), SIGINT), 0);
    }
    ASSERT_EQ(pub.wait(120), 0) << "ddsperf pub found no subscriber: " << pub.output();
    const std::size_t ended = sub.output().size();
    ASSERT_TRUE(testsupport::wait_until([&] { return last_total(ended).first >= 0; })) << sub.output();
    const long long published = last_total(ended).first;
    const long long sub_lost = last_total(ended).second;
    sub.stop();
    ASSERT_GT(published, 0);
    ASSERT_EQ(sub_lost, 0) << "the reference subscriber lost samples";

    // SIGTERM: the recorder stores what its readers still hold, then exits.
    ASSERT_EQ(kill(recorder.pid(), SIGTERM), 0);
    EXPECT_EQ(recorder.wait(60), 0) << read_text(log);
    const std::vector<uint32_t> numbers = stored_numbers(tmp_.path() / c.recording, domain_);
    ASSERT_FALSE(numbers.empty()) << read_text(log);
    const bool unique = std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
    const long long first = numbers.front();
    const long long last = numbers.back();
    const long long gaps = (last - first + 1) - static_cast<long long>(numbers.size());
    const std::string text = read_text(log);
    const bool loss_logged = text.find("lost before they were stored") != std::string::npos;
    SCOPED_TRACE("published " + std::to_string(published) + ", stored " + std::to_string(numbers.size()) +
                 " from " + std::to_string(first) + " to " + std::to_string(last) + "\n" + text);
    EXPECT_TRUE(unique);
    if (c.paused) {
        // One gap: what arrived while the route was paused, all of it dropped when the route ran
        // again (more than one take of the reader's 1024 samples).
        std::vector<long long> holes;
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            if (numbers[i] != numbers[i - 1] + 1) holes.push_back(static_cast<long long>(numbers[i]) - numbers[i - 1] - 1);
        }
        ASSERT_EQ(holes.size(), 1u);
        EXPECT_GT(holes[0], 1024);
        EXPECT_EQ(last, published - 1);
        EXPECT_FALSE(loss_logged);
    } else if (c.held > 0) {
        // The reader took the first samples up to its bound and then held the reliable writer
        // back (3 s at 20 kHz would be 60000 samples); what it held was stored at the stop, with
        // no gap and no loss reported. The samples the writer still had when it ended were
        // never accepted by the recorder.
        EXPECT_EQ(gaps, 0);
        EXPECT_EQ(static_cast<long long>(numbers.size()), std::min(published - first, c.held));
        EXPECT_LT(published, 30000);
        EXPECT_FALSE(loss_logged);
    } else if (c.lossless) {
        // Every sample from the first one the recorder's reader got (how soon it matched the
        // publisher is a matter of discovery, so of speed) to the last one published.
        EXPECT_EQ(gaps, 0);
        EXPECT_EQ(last, published - 1);
        EXPECT_FALSE(loss_logged);
    } else {
        // Samples overwritten in the history are missing, and the recorder said so.
        EXPECT_GT(gaps, 0);
        EXPECT_TRUE(loss_logged);
        EXPECT_NE(text.find("instance histories found full"), std::string::npos);
    }
}

const std::string FULL_SPEED;
const std::string RATE_20K = "20kHz";

INSTANTIATE_TEST_SUITE_P(
    ExamplesAndDefaults, RecordingThroughput,
    ::testing::Values(
        // The shipped examples at 20 kHz.
        Case{"RecordExample", "record.xml", "Record", "recording", "", "", RATE_20K, true},
        Case{"AdminExample", "admin/record_admin.xml", "Record", "recording", "", "", RATE_20K, true},
        Case{"AdminExamplePausedAndResumed", "admin/record_admin.xml", "Record", "recording", "", "", RATE_20K, true,
             true},
        Case{"MonitoringExample", "monitoring/record_with_monitoring.xml", "MonitoredRecord", "monitored_recording",
             "", "", RATE_20K, true},
        // No datareader_qos and no flush period: the recorder's own reader settings, at full speed.
        Case{"DefaultsAtFullSpeed", "", "Record", "recording", "", "", FULL_SPEED, true},
        // Storing only at a periodic action that never comes during the run: the default bound of
        // the reader's history holds the publisher back, and what it holds is stored at the stop.
        Case{"AFlushPeriodLongerThanTheRun", "", "Record", "recording",
             "<flush_period><sec>60</sec><nanosec>0</nanosec></flush_period>", "", RATE_20K, true, false, 8192},
        // A history of 100 samples stored once a second overflows at 20 kHz: a warning with counts.
        Case{"AKeepLastHistoryThatOverflows", "", "Record", "recording",
             "<flush_period><sec>1</sec><nanosec>0</nanosec></flush_period>",
             "<datareader_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>100</depth></history>"
             "</datareader_qos>",
             RATE_20K, false}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
