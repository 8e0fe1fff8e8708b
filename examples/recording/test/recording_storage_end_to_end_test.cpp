// The recording tools' launcher run as a user runs it, against native Cyclone programs built by
// idlc in their own processes: a recorder killed (SIGKILL) while it stores a publisher's full-speed
// traffic and rolls over to new files leaves a recording that replays, converts and indexes with
// every committed row, untouched by the reading tools; topics whose names SQLite cannot take as
// table names as they are (a "/", names that differ only in letter case, SQLite's reserved
// "sqlite_" prefix) are recorded and replayed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<testsupport::ServiceProcess> launch(const fs::path &dir, const std::string &arguments,
                                                    const fs::path &log)
{
    return std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "cd '" + dir.string() + "' && exec " + RECORDING_SERVICE_PATH + " " + arguments},
        log.string());
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first column of the first row of a query on a file opened read-only, as another program
// reads a recording; -1 when the query cannot run (no such table, say).
long long query_number(const fs::path &file, const std::string &query)
{
    sqlite3 *db = nullptr;
    long long value = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

std::string quoted_table(const std::string &table)
{
    std::string out = "\"";
    for (char c : table) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Whether a file name is one of SQLite's companion files of a database.
bool companion(const std::string &name)
{
    for (const std::string suffix : {"-wal", "-shm", "-journal"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// Valid samples of the table over every user-data file ("rec_<n>.db") of the recording; files that
// a rollover opened just before a kill may not hold the table yet.
long long valid_rows(const fs::path &recording, const std::string &table)
{
    long long total = 0;
    std::error_code missing;
    for (const auto &entry : fs::directory_iterator(recording, missing)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rec_", 0) != 0 || companion(name)) continue;
        const long long n =
            query_number(entry.path(), "SELECT COUNT(*) FROM " + quoted_table(table) + " WHERE SampleInfo_valid_data");
        if (n > 0) total += n;
    }
    return total;
}

// The bytes of every file of the recording but SQLite's shared-memory index ("-shm"), which
// readers of a write-ahead log use.
std::map<std::string, std::string> contents(const fs::path &recording)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(recording)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
        files[name] = read_text(entry.path());
    }
    return files;
}

// What the demo's native programs print, up to their end.
std::string drain(testsupport::ChildProcess &child)
{
    std::string out;
    for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
    return out;
}

class RecordingStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_domain_ = testsupport::next_domain_id();
        target_domain_ = testsupport::next_domain_id();
    }

    // The recorder's document: every topic of the source domain into "rec", files "rec_<n>.db"
    // rolling over at `file_size_kb` kilobytes of data.
    fs::path recorder_xml(int file_size_kb) const
    {
        return tmp_.write_file(
            "record.xml",
            "<dds><recording_service name=\"Rec\"><storage><sqlite><storage_format>XCDR_AUTO</storage_format>"
            "<fileset><workspace_dir>" + tmp_.path().string() +
                "</workspace_dir><execution_dir_expression>rec</execution_dir_expression>"
                "<filename_expression>rec_%auto:0%.db</filename_expression><rollover><file_size_limit "
                "unit=\"KILOBYTES\">" + std::to_string(file_size_kb) +
                "</file_size_limit></rollover></fileset></sqlite></storage><domain_participant name=\"P\"><domain_id>" +
                std::to_string(source_domain_) +
                "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\"><topic_group "
                "name=\"All\"><allow_topic_name_filter>*</allow_topic_name_filter><datareader_qos><reliability><kind>"
                "RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                "</datareader_qos></topic_group></session></recording_service></dds>");
    }

    // The replay's document: "rec" into the same domain ids (shifted by -domainIdBase), reliable.
    fs::path replay_xml() const
    {
        return tmp_.write_file(
            "replay.xml",
            "<dds><replay_service name=\"Rep\"><storage><sqlite><database_dir>" + (tmp_.path() / "rec").string() +
                "</database_dir></sqlite></storage><domain_participant name=\"P\"><domain_id>" +
                std::to_string(source_domain_) +
                "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\"><topic_group "
                "name=\"All\"><allow_topic_name_filter>*</allow_topic_name_filter><datawriter_qos><reliability><kind>"
                "RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
                "</datawriter_qos></topic_group></session></replay_service></dds>");
    }

    std::unique_ptr<testsupport::ServiceProcess> replay()
    {
        return launch(tmp_.path(),
                      "replay -cfgFile " + replay_xml().string() + " -cfgName Rep -domainIdBase " +
                          std::to_string(target_domain_ - source_domain_),
                      tmp_.file("replay.log"));
    }

    fs::path recording() const { return tmp_.path() / "rec"; }

    testsupport::TempDir tmp_;
    int source_domain_ = 0;
    int target_domain_ = 0;
};

TEST_F(RecordingStorage, ARecorderKilledAtFullSpeedLeavesARecordingThatReplaysConvertsAndIndexesWhole)
{
    const std::string topic = testsupport::unique_topic_name("Killed");
    auto recorder = launch(tmp_.path(), "record -cfgFile " + recorder_xml(300).string() + " -cfgName Rec",
                           tmp_.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    // A first publication that stays: the replay's writer of the topic exists two seconds before the
    // traffic, time enough for the subscriber to match it.
    auto lead_in = std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{DEMO_PUBLISHER_PATH, std::to_string(source_domain_), topic, "1", "120000", "150"},
        tmp_.file("lead_in.log").string());
    ASSERT_TRUE(testsupport::wait_until([&] { return valid_rows(recording(), topic + "@" + std::to_string(source_domain_)) == 1; }))
        << read_text(tmp_.file("rec.log")) << read_text(tmp_.file("lead_in.log"));
    testsupport::wait_until([] { return false; }, 2000);
    auto publisher = std::make_unique<testsupport::ServiceProcess>(
        std::vector<std::string>{DEMO_RATE_PATH, "pub", std::to_string(source_domain_), topic, "60"},
        tmp_.file("pub.log").string());
    // Killed at full speed, after the files rolled over a few times.
    const std::string table = topic + "@" + std::to_string(source_domain_);
    ASSERT_TRUE(testsupport::wait_until([&] {
        return fs::exists(recording() / "rec_2.db") && valid_rows(recording(), table) > 10000;
    })) << valid_rows(recording(), table) << "\n" << read_text(tmp_.file("rec.log"));
    ASSERT_EQ(kill(recorder->pid(), SIGKILL), 0);
    EXPECT_EQ(recorder->wait(30), -1);
    publisher->stop();
    lead_in->stop();

    const long long committed = valid_rows(recording(), table);
    ASSERT_GT(committed, 10000);
    ASSERT_TRUE(fs::exists(recording() / "metadata.db-wal")) << "the recorder closed its files";
    const auto before = contents(recording());

    // Replay into a native subscriber that counts every valid sample.
    testsupport::ChildProcess subscriber(std::string(DEMO_RATE_PATH) + " sub " + std::to_string(target_domain_) + " " +
                                         topic + " reading 30 2>&1");
    auto player = replay();
    EXPECT_EQ(player->wait(120), 0) << read_text(tmp_.file("replay.log"));
    const std::string counted = drain(subscriber);
    EXPECT_EQ(subscriber.finish(), 0) << counted;
    EXPECT_NE(counted.find("total " + std::to_string(committed) + "\n"), std::string::npos)
        << "committed " << committed << "\n" << counted << read_text(tmp_.file("replay.log"));
    EXPECT_TRUE(contents(recording()) == before) << "the replay changed the recording";

    // Convert to JSON: every committed sample, as a JSON text.
    const fs::path convert_xml = tmp_.write_file(
        "convert.xml", "<dds><converter name=\"Conv\"><input_storage><sqlite><database_dir>" + recording().string() +
                           "</database_dir></sqlite></input_storage><output_storage><sqlite><storage_format>"
                           "JSON_SQLITE</storage_format><file>" + (tmp_.path() / "json" / "out").string() +
                           "</file><file_suffix>db</file_suffix></sqlite></output_storage><domain_participant "
                           "name=\"P\"><domain_id>" + std::to_string(source_domain_) +
                           "</domain_id></domain_participant></converter></dds>");
    auto convert = launch(tmp_.path(), "convert -cfgFile " + convert_xml.string() + " -cfgName Conv",
                          tmp_.file("convert.log"));
    ASSERT_EQ(convert->wait(180), 0) << read_text(tmp_.file("convert.log"));
    EXPECT_EQ(query_number(tmp_.path() / "json" / "out.db",
                           "SELECT COUNT(*) FROM " + quoted_table(table) +
                               " WHERE SampleInfo_valid_data AND json_valid(qel_json_sample)"),
              committed)
        << read_text(tmp_.file("convert.log"));
    EXPECT_TRUE(contents(recording()) == before) << "the conversion changed the recording";

    // Index: the instance index covers the table (it writes into "metadata.db" only), and the
    // timestamp indexes go into every file that has the table.
    auto index = launch(tmp_.path(), "index instances -dbDirectory " + recording().string(), tmp_.file("index.log"));
    ASSERT_EQ(index->wait(120), 0) << read_text(tmp_.file("index.log"));
    EXPECT_EQ(query_number(recording() / "metadata.db",
                           "SELECT COUNT(DISTINCT instance_handle) FROM InstanceHistoryIndex WHERE topic_user_data_table = '" +
                               table + "'"),
              4)
        << read_text(tmp_.file("index.log"));
    auto tables = launch(tmp_.path(), "index tables -dbDirectory " + recording().string(), tmp_.file("tables.log"));
    ASSERT_EQ(tables->wait(120), 0) << read_text(tmp_.file("tables.log"));
    EXPECT_EQ(valid_rows(recording(), table), committed);
}

TEST_F(RecordingStorage, TopicNamesSQLiteCannotTakeAsTableNamesAreRecordedAndReplayed)
{
    const std::string base = testsupport::unique_topic_name("Names");
    // Cyclone takes letters, digits, '_' and '/': a path-like name, two names that SQLite takes for
    // one table name, and a name with SQLite's reserved prefix.
    const std::vector<std::string> topics = {base + "/a/b", base + "_Case", base + "_case", "sqlite_" + base};
    const int count = 4;
    auto recorder = launch(tmp_.path(), "record -cfgFile " + recorder_xml(100000).string() + " -cfgName Rec",
                           tmp_.file("rec.log"));
    ASSERT_TRUE(recorder->started());
    // A lead-in publication, two seconds before the data, so that the replay's writers are matched
    // before the first sample.
    const std::string lead_in = base + "_lead";
    for (const std::string &topic : std::vector<std::string>{lead_in}) {
        testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + std::to_string(source_domain_) +
                                            " " + topic + " 1 10 30 2>&1");
        const std::string output = drain(publisher);
        ASSERT_EQ(publisher.finish(), 0) << output << read_text(tmp_.file("rec.log"));
    }
    testsupport::wait_until([] { return false; }, 2000);
    for (const std::string &topic : topics) {
        testsupport::ChildProcess publisher(std::string(DEMO_PUBLISHER_PATH) + " " + std::to_string(source_domain_) +
                                            " " + topic + " " + std::to_string(count) + " 10 30 2>&1");
        const std::string output = drain(publisher);
        ASSERT_EQ(publisher.finish(), 0) << output << read_text(tmp_.file("rec.log"));
    }
    // Each topic in a table of its own, listed in "metadata.db".
    const fs::path metadata = recording() / "metadata.db";
    std::map<std::string, std::string> table_of;
    ASSERT_TRUE(testsupport::wait_until([&] {
        for (const std::string &topic : topics) {
            sqlite3 *db = nullptr;
            std::string table;
            if (sqlite3_open_v2(metadata.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
                sqlite3_stmt *statement = nullptr;
                if (sqlite3_prepare_v2(db, "SELECT table_name FROM UserDataTables WHERE topic_name = ?1", -1,
                                       &statement, nullptr) == SQLITE_OK) {
                    sqlite3_bind_text(statement, 1, topic.c_str(), -1, SQLITE_TRANSIENT);
                    if (sqlite3_step(statement) == SQLITE_ROW)
                        table = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
                }
                sqlite3_finalize(statement);
            }
            sqlite3_close(db);
            if (table.empty() || valid_rows(recording(), table) != count) return false;
            table_of[topic] = table;
        }
        return true;
    })) << read_text(tmp_.file("rec.log"));
    EXPECT_EQ(table_of[topics[0]], topics[0] + "@" + std::to_string(source_domain_));
    EXPECT_NE(table_of[topics[1]], table_of[topics[2]]);
    EXPECT_EQ(table_of[topics[3]].rfind("sqlite_", 0), std::string::npos);
    ASSERT_EQ(kill(recorder->pid(), SIGINT), 0);
    EXPECT_EQ(recorder->wait(30), 0) << read_text(tmp_.file("rec.log"));
    const std::string log = read_text(tmp_.file("rec.log"));
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    std::vector<std::unique_ptr<testsupport::ChildProcess>> subscribers;
    for (const std::string &topic : topics) {
        subscribers.push_back(std::make_unique<testsupport::ChildProcess>(
            std::string(DEMO_SUBSCRIBER_PATH) + " " + std::to_string(target_domain_) + " " + topic + " " +
            std::to_string(count) + " 60 2>&1"));
        EXPECT_NE(subscribers.back()->line().find("waiting"), std::string::npos);
    }
    auto player = replay();
    EXPECT_EQ(player->wait(90), 0) << read_text(tmp_.file("replay.log"));
    for (size_t i = 0; i < topics.size(); ++i) {
        const std::string output = drain(*subscribers[i]);
        EXPECT_EQ(subscribers[i]->finish(), 0) << topics[i] << "\n" << output << read_text(tmp_.file("replay.log"));
        for (int serial = 1; serial <= count; ++serial)
            EXPECT_NE(output.find("serial=" + std::to_string(serial) + " "), std::string::npos) << topics[i] << "\n" << output;
    }
}

}  // namespace
