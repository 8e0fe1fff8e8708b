// The shipped recording example with many topics, as a user who outgrows the examples runs it: the
// launcher with examples/recording/record.xml (every topic of its domain, files of 100 MB in a ring
// of three) records a native Cyclone publisher of 2,000 topics (many_topics_peer, one keyed
// type) in its own process, and the files are read with the sqlite3 tool. Every sample written
// once the topic's reader had matched is stored, in one file; with a file size limit the tables
// alone fill, one error says so and the recording keeps its samples instead of turning the ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTopics = 2000;
constexpr int kRounds = 3;

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The lines the sqlite3 tool prints for the SQL in `script`, run read-only on `file`.
std::vector<std::string> sqlite3_tool(const fs::path &file, const fs::path &script)
{
    const std::string command = "sqlite3 -readonly '" + file.string() + "' < '" + script.string() + "' 2>&1";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return lines_of(out);
}

// The lines of the log holding `text`.
std::vector<std::string> lines_with(const std::string &log, const std::string &text)
{
    std::vector<std::string> found;
    for (const auto &line : lines_of(log))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

class RecordingManyTopics : public ::testing::Test {
protected:
    void SetUp() override
    {
        domain_ = testsupport::next_domain_id();
        prefix_ = testsupport::unique_topic_name("Many") + "_";
    }

    std::string table(int topic) const { return prefix_ + std::to_string(topic) + "@" + std::to_string(domain_); }

    // Records the publisher's 2,000 topics with the configuration `config` (its -cfgName "Record",
    // the domain through DOMAIN_ID), run in the test's directory: the publisher waits until every
    // writer has matched, writes its rounds, and waits for every acknowledgement before the
    // recorder is stopped. Returns the recorder's log.
    std::string record(const fs::path &config)
    {
        const fs::path log = tmp_.file("recorder.log");
        testsupport::ServiceProcess recorder(
                {"/bin/sh", "-c",
                 "cd '" + tmp_.path().string() + "' && exec " + RECORDING_SERVICE_PATH + " record -cfgFile '" +
                         config.string() + "' -cfgName Record -DDOMAIN_ID=" + std::to_string(domain_) +
                         " -verbosity WARN"},
                log.string());
        EXPECT_TRUE(recorder.started());
        testsupport::ChildProcess publisher(std::string(MANY_TOPICS_PEER_PATH) + " pub " + std::to_string(domain_) +
                                            " " + prefix_ + " " + std::to_string(kTopics) + " " +
                                            std::to_string(kRounds) + " 100 200");
        std::string said;
        for (std::string line = publisher.line(); !line.empty(); line = publisher.line()) said += line + "\n";
        EXPECT_EQ(publisher.finish(), 0) << said;
        EXPECT_NE(said.find("matched " + std::to_string(kTopics) + " of " + std::to_string(kTopics)),
                  std::string::npos)
                << said;
        EXPECT_NE(said.find("acknowledged yes"), std::string::npos) << said;
        const std::string written = std::to_string(kTopics * kRounds);
        EXPECT_NE(said.find("written " + written + " after match " + written), std::string::npos) << said;
        // SIGTERM: the recorder stores what its readers hold, then exits.
        EXPECT_EQ(recorder.stop(), 0);
        return read_text(log);
    }

    // The user-data files of the recording (the example's "record_<n>.db").
    std::vector<fs::path> user_data_files() const
    {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(tmp_.path() / "recording")) {
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, std::regex(R"(record_[0-9]+\.db)"))) files.push_back(entry.path());
        }
        return files;
    }

    // The valid samples of each of the publisher's topics over every user-data file, counted with
    // the sqlite3 tool.
    std::map<std::string, long long> samples_per_topic() const
    {
        std::map<std::string, long long> samples;
        const fs::path script = tmp_.file("count.sql");
        for (const fs::path &file : user_data_files()) {
            const fs::path list = tmp_.file("tables.sql");
            std::ofstream(list) << "SELECT name FROM sqlite_master WHERE type = 'table';\n";
            std::ofstream sql(script);
            for (const std::string &name : sqlite3_tool(file, list)) {
                if (name.rfind(prefix_, 0) != 0) continue;
                std::string quoted;
                for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
                sql << "SELECT '" << name << "|' || count(*) FROM \"" << quoted << "\" WHERE SampleInfo_valid_data;\n";
            }
            sql.close();
            for (const std::string &line : sqlite3_tool(file, script)) {
                const auto bar = line.rfind('|');
                if (bar == std::string::npos) {
                    ADD_FAILURE() << file << ": " << line;
                    continue;
                }
                samples[line.substr(0, bar)] += std::stoll(line.substr(bar + 1));
            }
        }
        return samples;
    }

    // Every topic's samples, each exactly once.
    void expect_every_sample() const
    {
        const auto samples = samples_per_topic();
        long long total = 0;
        int wrong = 0;
        for (int topic = 0; topic < kTopics; ++topic) {
            const auto it = samples.find(table(topic));
            const long long n = it == samples.end() ? 0 : it->second;
            total += n;
            if (n != kRounds && ++wrong <= 5) ADD_FAILURE() << table(topic) << ": " << n << " samples";
        }
        EXPECT_EQ(total, static_cast<long long>(kTopics) * kRounds);
        EXPECT_EQ(wrong, 0);
    }

    testsupport::TempDir tmp_{"recording_many_topics"};
    int domain_ = 0;
    std::string prefix_;
};

// The example as shipped: 2,000 tables fit its 100 MB files with room for the data; nothing rolls
// over, nothing is said at the error level.
TEST_F(RecordingManyTopics, TheExampleKeepsEverySampleOfTwoThousandTopics)
{
    const std::string log = record(fs::path(RECORDING_EXAMPLES_DIR) / "record.xml");
    EXPECT_EQ(lines_with(log, "ERROR"), std::vector<std::string>{}) << log;
    EXPECT_EQ(lines_with(log, "removed existing file"), std::vector<std::string>{}) << log;
    EXPECT_EQ(user_data_files(), std::vector<fs::path>{tmp_.path() / "recording" / "record_0.db"});
    expect_every_sample();
}

// The example with only its file size limit lowered to 2 MB, which 2,000 tables do not fit: the
// first rollover makes a file that the tables fill; one error says so and what to change, the ring
// does not turn (no file is removed to make room), and every sample is kept.
TEST_F(RecordingManyTopics, AFileLimitTheTablesFillIsOneClearErrorAndNoSampleIsLost)
{
    std::string config = read_text(fs::path(RECORDING_EXAMPLES_DIR) / "record.xml");
    const std::string limit = "<file_size_limit unit=\"MEGABYTES\">100</file_size_limit>";
    const auto at = config.find(limit);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, limit.size(), "<file_size_limit unit=\"MEGABYTES\">2</file_size_limit>");
    const std::string log = record(tmp_.write_file("small_files.xml", config));

    const auto errors = lines_with(log, "ERROR");
    ASSERT_EQ(errors.size(), 1u) << log;
    const std::regex said(R"(The ([0-9]+) tables of this recording \(one per topic\) fill the user-data file (.*)/)"
                          R"((record_[0-9]+\.db) before it holds a sample: [0-9]+ bytes, at or over file_size_limit )"
                          R"(\(2000000 bytes\)\..* set file_size_limit well above the page size times the number of )"
                          R"(topics to record, or record fewer topics\.)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(errors[0], match, said)) << errors[0];
    EXPECT_EQ(fs::path(match[2].str()), tmp_.path() / "recording");
    EXPECT_TRUE(fs::exists(tmp_.path() / "recording" / match[3].str()));
    EXPECT_EQ(lines_with(log, "removed existing file"), std::vector<std::string>{}) << log;
    EXPECT_LE(user_data_files().size(), 3u);
    expect_every_sample();
}

}  // namespace
