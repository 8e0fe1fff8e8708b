// The SQLite storage writer and its stream writers on real recordings in a temporary directory:
// the component versions, stream tables, batches stored in one transaction, the Files ranges,
// rollover by size with several streams, storing switched off, and the journal of a finished
// recording. Files are read back with the sqlite3 tool.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_fixtures.hpp"
#include "log_capture.hpp"
#include "sqlite_test_support.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "vesk/dds/builtin.h"
#include "testsupport/testsupport.h"

using namespace qel::recording::sqlite;
using namespace recording_fixtures;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::config::SizeProperty;
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::PropertyMap;
using qel::recording::storage::StorageStreamWriter;
using qel::recording::storage::filesets::OutputFileSetModel;
namespace fs = std::filesystem;

namespace {

const std::string EMPTY_RANGE = "|9223372036854775807|0|9223372036854775807|0";

class SQLiteStorageWriterTest : public testsupport::TempDirTest {
protected:
    SQLiteStorageWriterTest() : tc_(column_fixtures::make_reading_type()) {}

    SqliteOutputFileSetProperty settings(const std::string &execution_dir = "run") const
    {
        SqliteOutputFileSetProperty s;
        s.workspace_dir = tmp_.path().string();
        s.execution_dir_expression = execution_dir;
        return s;
    }
    fs::path run_dir() const { return tmp_.path() / "run"; }
    fs::path first_file() const { return run_dir() / "qel_recorder_default_0.db"; }

    qel::routing::StreamInfo stream(const std::string &name, const DDS_TypeCode *tc) const
    {
        qel::routing::StreamInfo info(name, "Rec::Reading");
        info.type_info().type_representation = const_cast<DDS_TypeCode *>(tc);
        return info;
    }

    TypeCodePtr tc_;
};

TEST_F(SQLiteStorageWriterTest, VersionsAreWrittenInOrderAndStreamsGetTheirTables)
{
    OutputFileSetModel model(settings(), {});
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        const auto t7 = stream("T", tc_.get());
        StreamWriterPtr w7(writer.create_stream_writer(t7, {{"qel.recording_service.domain_id", "7"}}), {&writer});
    }
    EXPECT_EQ(sqlite_cli(run_dir() / "metadata.db", "SELECT * FROM Versions ORDER BY rowid"),
              (std::vector<std::string>{"Field Provider component|2.0", "Table Name Builder component|1.0",
                                        "File Set component|1.0", "Metadata Files Table component|2.0"}));
    EXPECT_EQ(sqlite_cli(first_file(), "SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"T@0", "T@7"}));
}

TEST_F(SQLiteStorageWriterTest, StreamWritersThatCannotBeMadeTouchNoTable)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto untyped = stream("NoType", nullptr);
    EXPECT_NE(message_of([&] { writer.create_stream_writer(untyped, DOMAIN_0); }).find("Rec::Reading"), std::string::npos);
    const auto t = stream("T", tc_.get());
    EXPECT_NE(message_of([&] { writer.create_stream_writer(t, {}); })
                      .find("!found property with name=qel.recording_service.domain_id"),
              std::string::npos);
    EXPECT_NE(message_of([&] { writer.create_stream_writer(t, {{"qel.recording_service.domain_id", "x"}}); })
                      .find("!parse value from property with name=qel.recording_service.domain_id"),
              std::string::npos);
    EXPECT_TRUE(rows(first_file(), "SELECT name FROM sqlite_master").empty());
    EXPECT_TRUE(writer.file_set().user_data_file_set().rollover_listeners().empty());
    writer.delete_stream_writer(nullptr);
}

TEST_F(SQLiteStorageWriterTest, ASecondWriterOnALiveRecordingFailsAndTheFirstGoesOn)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    OutputFileSetModel second_model(settings(), {});
    EXPECT_NE(message_of([&] { SQLiteStorageWriter second(EStorageFormat::XCDR_AUTO(), second_model.guard(), second_model, {}); }),
              "");
    Batch batch(tc_.get(), 3);
    w->store(batch.samples, batch.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"3"});
    EXPECT_EQ(rows(run_dir() / "metadata.db", "SELECT COUNT(*) FROM Versions"), std::vector<std::string>{"4"});
}

TEST_F(SQLiteStorageWriterTest, BatchesAreStoredWholeOrNotAtAll)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    const fs::path metadata = run_dir() / "metadata.db";
    const char *files = "SELECT * FROM Files_2_0 ORDER BY rowid";

    // An empty batch writes nothing.
    w->store({}, {});
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows(metadata, files), std::vector<std::string>{"qel_recorder_default_0.db" + EMPTY_RANGE});

    // Five samples: five rows, the batch's ranges in the Files table.
    Batch five(tc_.get(), 5, 1000);
    w->store(five.samples, five.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*), COUNT(qel_cdr_sample) FROM [T@0]"), std::vector<std::string>{"5|5"});
    EXPECT_EQ(rows(metadata, files),
              std::vector<std::string>{"qel_recorder_default_0.db|1000000000000|1004000000000|999000000000|1003000000000"});

    // A batch that fails at its second sample leaves none of its rows, and the ranges unchanged.
    struct Case {
        const char *name;
        size_t infos;
        const char *reason;
    } cases[] = {{"second info null", 3, "missing sample info"}, {"info vector too short", 1, "missing sample info"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Batch failing(tc_.get(), 3, 5000);
        std::vector<void *> infos(failing.info_pointers.begin(), failing.info_pointers.begin() + c.infos);
        if (c.infos > 1) infos[1] = nullptr;
        const std::string message = message_of([&] { w->store(failing.samples, infos); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"5"});
    }
    EXPECT_EQ(rows(metadata, files),
              std::vector<std::string>{"qel_recorder_default_0.db|1000000000000|1004000000000|999000000000|1003000000000"});

    // The writer stays usable after a failed batch.
    Batch more(tc_.get(), 2, 2000);
    w->store(more.samples, more.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"7"});
}

TEST_F(SQLiteStorageWriterTest, ASampleWithoutValidDataStoresNullDataAndItsInfo)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    Batch dispose(tc_.get(), 1, 1000, false);
    w->store(dispose.samples, dispose.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT qel_cdr_sample IS NULL, SampleInfo_reception_timestamp, SampleInfo_source_timestamp,"
                                 " SampleInfo_valid_data, length(SampleInfo_instance_handle) FROM [T@0]"),
              std::vector<std::string>{"1|1000000000000|999000000000|0|16"});
    // Every column but the sample holds a value.
    const auto columns = rows(first_file(), "SELECT name FROM pragma_table_info('T@0') WHERE name <> 'qel_cdr_sample'");
    ASSERT_EQ(columns.size(), 27u);
    for (const std::string &column : columns) {
        EXPECT_EQ(rows(first_file(), "SELECT \"" + column + "\" IS NOT NULL FROM [T@0]"), std::vector<std::string>{"1"})
                << column;
    }
}

TEST_F(SQLiteStorageWriterTest, StreamsFollowSizeRolloverUntilDeletedAndTheFinishedRecordingIsPlainSQLite)
{
    auto s = settings();
    s.file_size_limit.unit = SizeProperty::KILOBYTES;
    s.file_size_limit.value = 40;
    OutputFileSetModel model(s, {});
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        const auto t = stream("T", tc_.get());
        const auto u = stream("U", tc_.get());
        StreamWriterPtr tw(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        StreamWriterPtr uw(writer.create_stream_writer(u, DOMAIN_0), {&writer});
        int base = 1000;
        // U is deleted while the recording is in its first file; T goes on into the next one.
        for (int i = 0; i < 3; ++i) {
            Batch batch(tc_.get(), 4, base);
            uw->store(batch.samples, batch.info_pointers);
            base += 4;
        }
        uw.reset();
        ASSERT_TRUE(testsupport::wait_until([&] {
            Batch batch(tc_.get(), 16, base);
            tw->store(batch.samples, batch.info_pointers);
            base += 16;
            return writer.file_set().state().rollover_count >= 1;
        }));
        Batch last(tc_.get(), 2, base);
        tw->store(last.samples, last.info_pointers);
    }
    const fs::path second = run_dir() / "qel_recorder_default_1.db";
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(sqlite_cli(second, "SELECT name FROM sqlite_master ORDER BY name"), std::vector<std::string>{"T@0"});
    // One Files row per file, each with the ranges of its own rows.
    const auto files = sqlite_cli(run_dir() / "metadata.db", "SELECT file_name FROM Files_2_0 ORDER BY rowid");
    ASSERT_GE(files.size(), 2u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        std::string union_query;
        for (const std::string &table : sqlite_cli(run_dir() / file, "SELECT name FROM sqlite_master WHERE type='table'")) {
            if (!union_query.empty()) union_query += " UNION ALL ";
            union_query += "SELECT SampleInfo_reception_timestamp r, SampleInfo_source_timestamp s FROM [" + table + "]";
        }
        const auto range = sqlite_cli(run_dir() / file, "SELECT MIN(r), MAX(r), MIN(s), MAX(s) FROM (" + union_query + ")");
        EXPECT_EQ(sqlite_cli(run_dir() / "metadata.db",
                             "SELECT min_reception_timestamp, max_reception_timestamp, min_source_timestamp,"
                             " max_source_timestamp FROM Files_2_0 WHERE file_name = '" + file + "'"),
                  range);
    }
    // Every file is back in a rollback journal, with no write-ahead log beside it.
    for (const auto &entry : fs::directory_iterator(run_dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("-wal"), std::string::npos) << name;
        EXPECT_EQ(name.find("-shm"), std::string::npos) << name;
        if (entry.path().extension() != ".db") continue;
        EXPECT_EQ(sqlite_cli(entry.path(), "PRAGMA journal_mode"), std::vector<std::string>{"delete"}) << name;
        EXPECT_EQ(sqlite_cli(entry.path(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << name;
    }
}

TEST_F(SQLiteStorageWriterTest, StoringSwitchedOffIsSaidOnceForAllStreams)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    const auto u = stream("U", tc_.get());
    StreamWriterPtr tw(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    StreamWriterPtr uw(writer.create_stream_writer(u, DOMAIN_0), {&writer});
    // What the rollover timer does when it gives up.
    writer.file_set().user_data_file_set().store_enabled(false);
    RecordingVerbosity warnings(7);
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
        Batch batch(tc_.get(), 2);
        tw->store(batch.samples, batch.info_pointers);
        uw->store(batch.samples, batch.info_pointers);
    }
    EXPECT_EQ(log.count_containing("Recording user data is disabled."), 1u);
    EXPECT_EQ(rows(first_file(), "SELECT (SELECT COUNT(*) FROM [T@0]) + (SELECT COUNT(*) FROM [U@0])"),
              std::vector<std::string>{"0"});
}

TEST_F(SQLiteStorageWriterTest, AConfiguredMemoryJournalIsHonouredWithAWarning)
{
    auto s = settings();
    s.sql_initialization_string = "PRAGMA journal_mode = MEMORY;";
    OutputFileSetModel model(s, {});
    RecordingVerbosity warnings(7);
    LogCapture log;
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        EXPECT_EQ(log.count_containing("Journal mode 'memory'"), 1u);
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        Batch batch(tc_.get(), 2);
        w->store(batch.samples, batch.info_pointers);
    }
    EXPECT_EQ(sqlite_cli(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"2"});
}

TEST_F(SQLiteStorageWriterTest, JsonSamplesAreStoredAsJsonThatJqReads)
{
    OutputFileSetModel model(settings(), {});
    {
        SQLiteStorageWriter writer(EStorageFormat::JSON_SQLITE(), model.guard(), model, {});
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        Batch batch(tc_.get(), 3);
        w->store(batch.samples, batch.info_pointers);
        Batch dispose(tc_.get(), 1, 2000, false);
        w->store(dispose.samples, dispose.info_pointers);
    }
    testsupport::ChildProcess tool("sqlite3 -readonly " + shell_quote(first_file().string()) +
                                   " 'SELECT qel_json_sample FROM [T@0] WHERE qel_json_sample IS NOT NULL ORDER BY rowid'"
                                   " | jq -c '[.id, .name]' 2>&1");
    std::vector<std::string> lines;
    for (std::string line = tool.line(); !line.empty(); line = tool.line()) lines.push_back(line);
    EXPECT_EQ(tool.finish(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"[0,\"sensor-7\"]", "[1,\"sensor-7\"]", "[2,\"sensor-7\"]"}));
    EXPECT_EQ(sqlite_cli(first_file(), "SELECT COUNT(*), COUNT(qel_json_sample) FROM [T@0]"), std::vector<std::string>{"4|3"});
}

TEST_F(SQLiteStorageWriterTest, DiscoveryWritersFillTheirTablesBatchByBatch)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    StreamWriterPtr participants(writer.create_participant_writer(), {&writer});
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    StreamWriterPtr subscriptions(writer.create_subscription_writer(), {&writer});
    const fs::path discovery = run_dir() / "discovery.db";
    EXPECT_EQ(rows(discovery, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}));

    DiscoverySamples five(5);
    participants->store(DiscoverySamples::pointers(five.participants), five.info_pointers);
    publications->store(DiscoverySamples::pointers(five.publications), five.info_pointers);
    subscriptions->store(DiscoverySamples::pointers(five.subscriptions), five.info_pointers);
    subscriptions->store({}, {});
    for (const char *table : {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}) {
        EXPECT_EQ(rows(discovery, std::string("SELECT COUNT(*), MIN(SampleInfo_reception_timestamp) FROM ") + table),
                  std::vector<std::string>{"5|100000000000"})
                << table;
    }
    // A failure at the third sample of five leaves none of them.
    DiscoverySamples failing(5);
    std::vector<void *> infos = failing.info_pointers;
    infos[2] = nullptr;
    const std::string message =
            message_of([&] { participants->store(DiscoverySamples::pointers(failing.participants), infos); });
    EXPECT_NE(message.find("missing sample info"), std::string::npos) << message;
    EXPECT_EQ(rows(discovery, "SELECT COUNT(*) FROM DCPSParticipant"), std::vector<std::string>{"5"});
}

TEST_F(SQLiteStorageWriterTest, DiscoveryAndUserDataStoresFromSeveralThreadsAllSucceed)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    StreamWriterPtr participants(writer.create_participant_writer(), {&writer});
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr user_data(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    constexpr int ROUNDS = 50;
    std::atomic<int> failures{0};
    auto run = [&](const std::function<void()> &one_store) {
        return std::thread([&failures, one_store] {
            for (int i = 0; i < ROUNDS; ++i) {
                try {
                    one_store();
                } catch (const std::exception &) {
                    ++failures;
                }
            }
        });
    };
    DiscoverySamples discovery(3);
    Batch batch(tc_.get(), 3);
    std::vector<std::thread> threads;
    threads.push_back(run([&] { participants->store(DiscoverySamples::pointers(discovery.participants), discovery.info_pointers); }));
    threads.push_back(run([&] { publications->store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers); }));
    threads.push_back(run([&] { user_data->store(batch.samples, batch.info_pointers); }));
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rows(run_dir() / "discovery.db", "SELECT (SELECT COUNT(*) FROM DCPSParticipant) + (SELECT COUNT(*) FROM DCPSPublication)"),
              std::vector<std::string>{std::to_string(2 * 3 * ROUNDS)});
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{std::to_string(3 * ROUNDS)});
}

TEST_F(SQLiteStorageWriterTest, ARecorderKilledWhileStoringLeavesSoundFilesWithEveryCommittedBatch)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The recording process: stores batches of 8 for ever, telling after each commit.
        close(pipe_fds[0]);
        try {
            OutputFileSetModel model(settings(), {});
            SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
            const auto t = stream("T", tc_.get());
            StorageStreamWriter *w = writer.create_stream_writer(t, DOMAIN_0);
            StorageStreamWriter *p = writer.create_participant_writer();
            DiscoverySamples discovery(1);
            Batch batch(tc_.get(), 8);
            for (uint32_t n = 1;; ++n) {
                w->store(batch.samples, batch.info_pointers);
                p->store(DiscoverySamples::pointers(discovery.participants), discovery.info_pointers);
                if (write(pipe_fds[1], &n, sizeof n) != sizeof n) _exit(3);
            }
        } catch (...) {
            _exit(2);
        }
    }
    close(pipe_fds[1]);
    uint32_t committed = 0;
    uint32_t n = 0;
    while (committed < 200 && read(pipe_fds[0], &n, sizeof n) == sizeof n) committed = n;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Whatever the child told after the kill was sent was committed too.
    while (read(pipe_fds[0], &n, sizeof n) == sizeof n) committed = n;
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording process ended by itself: " << status;
    ASSERT_GE(committed, 200u);
    for (const char *file : {"metadata.db", "discovery.db", "qel_recorder_default_0.db"}) {
        EXPECT_EQ(sqlite_cli(run_dir() / file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << file;
    }
    const auto stored = sqlite_cli(first_file(), "SELECT COUNT(*) FROM [T@0]");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_GE(std::stoul(stored[0]), 8u * committed);
    const auto discovered = sqlite_cli(run_dir() / "discovery.db", "SELECT COUNT(*) FROM DCPSParticipant");
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_GE(std::stoul(discovered[0]), committed);
}

}  // namespace
