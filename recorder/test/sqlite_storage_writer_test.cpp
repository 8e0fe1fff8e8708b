// The SQLite storage writer and its stream writers on real recordings in a temporary directory:
// the component versions, stream tables, batches stored in one transaction, the Files ranges,
// rollover by size with several streams, storing switched off, and the journal of a finished
// recording. Files are read back with the sqlite3 tool.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
#include "qel/recording/storage/FieldValueProvider.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"

using namespace qel::recording::sqlite;
using namespace recording_fixtures;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::sqlite::metadata::block_index_from_blob;
using qel::recording::sqlite::metadata::instance_data_block_from_blob;
using qel::recording::config::SizeProperty;
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::PropertyMap;
using qel::recording::storage::StorageStreamWriter;
using qel::recording::storage::filesets::OutputFileSetModel;
namespace fs = std::filesystem;

namespace {

// The rest of a Files row for a file without samples: minimum and maximum of the reception time,
// then of the source time. With INT64_MAX and 0 as starting values, the first positive timestamp
// replaces both ends.
const std::string EMPTY_RANGE = "|9223372036854775807|0|9223372036854775807|0";
// Switches the instance index on, ordered by reception time. A test passes it both to the file set
// model and to the storage writer.
const InstanceIndexingProperty INDEXED{true, qel::recording::config::RECEPTION};

// The references that the index row chosen by `where` lists, block after block, each as
// "<row id>@<reception time in seconds>".
std::vector<std::string> indexed_samples(const fs::path &metadata, const std::string &where)
{
    // Follows the index the way it is stored: the chosen index row holds a blob with the row ids
    // of blocks, and each block in InstanceDataBlocks holds row ids and timestamps of samples. The
    // result keeps that order, so a test can check order as well as content.
    std::vector<std::string> result;
    const auto index_blob = blob(metadata, "SELECT reception_block_index FROM InstanceHistoryIndex WHERE " + where);
    const auto index = block_index_from_blob(index_blob.data(), index_blob.size());
    for (const auto &ref : index.block_refs()) {
        const auto block_blob = blob(metadata, "SELECT instance_values FROM InstanceDataBlocks WHERE rowid = " +
                                                       std::to_string(ref.block_row_id()));
        const auto block = instance_data_block_from_blob(block_blob.data(), block_blob.size());
        // The division drops fractions of a second, so 1000000000000 ns at row 1 reads "1@1000".
        for (const auto &sample : block.instance_values())
            result.push_back(std::to_string(sample.row_id()) + "@" + std::to_string(sample.timestamp() / 1000000000));
    }
    return result;
}

// Records into the directory "run" below a fresh temporary directory, with one type code shared by
// the streams of a test. The helpers give the settings, the paths to look at and the stream
// descriptions.
class SQLiteStorageWriterTest : public testsupport::TempDirTest {
protected:
    SQLiteStorageWriterTest() : tc_(column_fixtures::make_reading_type()) {}

    // The execution directory can be chosen so that one test can make several recordings side by
    // side and compare them.
    SqliteOutputFileSetProperty settings(const std::string &execution_dir = "run") const
    {
        SqliteOutputFileSetProperty s;
        s.workspace_dir = tmp_.path().string();
        s.execution_dir_expression = execution_dir;
        return s;
    }
    fs::path run_dir() const { return tmp_.path() / "run"; }
    fs::path first_file() const { return run_dir() / "qel_recorder_default_0.db"; }

    // The info holds the bare pointer, so the type code must live as long as the stream is in use;
    // tc_ does, as a member of the fixture. The cast is needed because the field is not const. A
    // null tc describes a stream of unknown type.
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
        // The inner block ends the recording before the command-line tool reads it. The stream
        // writers are declared after the storage writer and so go first, which matters because
        // their deleter uses it.
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        const auto t7 = stream("T", tc_.get());
        // The same topic in another domain gets a table of its own: the domain property "7" gives
        // T@7 beside T@0.
        StreamWriterPtr w7(writer.create_stream_writer(t7, {{"qel.recording_service.domain_id", "7"}}), {&writer});
    }
    // Row ids follow the order of insertion, so this checks the order in which the components
    // wrote their versions, not just the values.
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
    // The domain is needed for the table name. A missing property and one that is not a number,
    // "x" below, are reported with different messages that both name the property.
    EXPECT_NE(message_of([&] { writer.create_stream_writer(t, {}); })
                      .find("!found property with name=qel.recording_service.domain_id"),
              std::string::npos);
    EXPECT_NE(message_of([&] { writer.create_stream_writer(t, {{"qel.recording_service.domain_id", "x"}}); })
                      .find("!parse value from property with name=qel.recording_service.domain_id"),
              std::string::npos);
    EXPECT_TRUE(rows(first_file(), "SELECT name FROM sqlite_master").empty());
    // A failed creation must not leave a listener registered: the set holds plain pointers, and
    // the next rollover would call an object that no longer exists.
    EXPECT_TRUE(writer.file_set().user_data_file_set().rollover_listeners().empty());
    // Deleting a null stream writer is accepted and does nothing.
    writer.delete_stream_writer(nullptr);
}

TEST_F(SQLiteStorageWriterTest, ASecondWriterOnALiveRecordingFailsAndTheFirstGoesOn)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    // A second model with the same settings leads to the same directory, where the first writer
    // still has its files open.
    OutputFileSetModel second_model(settings(), {});
    EXPECT_NE(message_of([&] { SQLiteStorageWriter second(EStorageFormat::XCDR_AUTO(), second_model.guard(), second_model, {}); }),
              "");
    Batch batch(tc_.get(), 3);
    w->store(batch.samples, batch.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"3"});
    // The four version rows are those of the first writer; the second attempt added none.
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
    // The batch of five starts at second 1000, so reception runs from 1000 to 1004 s. The
    // fixture's source times lie one second earlier, 999 to 1003 s. The table holds nanoseconds.
    EXPECT_EQ(rows(metadata, files),
              std::vector<std::string>{"qel_recorder_default_0.db|1000000000000|1004000000000|999000000000|1003000000000"});

    // A batch that fails at its second sample leaves none of its rows, and the ranges unchanged.
    struct Case {
        // infos is how many sample infos go with the three samples. With 3 the second one is set
        // to null, with 1 the vector ends before the second sample. Both must fail at the same
        // place.
        const char *name;
        size_t infos;
        const char *reason;
    } cases[] = {{"second info null", 3, "missing sample info"}, {"info vector too short", 1, "missing sample info"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Batch failing(tc_.get(), 3, 5000);
        std::vector<void *> infos(failing.info_pointers.begin(), failing.info_pointers.begin() + c.infos);
        // The short vector has no second entry to clear; touching it would be out of bounds.
        if (c.infos > 1) infos[1] = nullptr;
        const std::string message = message_of([&] { w->store(failing.samples, infos); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // The first sample of the failing batch was good and had been inserted, so staying at 5
        // shows that its row was rolled back.
        EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"5"});
    }
    // The failing batches began at second 5000. Had they reached the Files table, the maximum
    // would have moved past 1004 s.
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
    // The last argument makes the sample one without valid data, as the disposal of an instance
    // arrives.
    Batch dispose(tc_.get(), 1, 1000, false);
    w->store(dispose.samples, dispose.info_pointers);
    // The row is there with a NULL sample, its two times, a valid flag of 0 and the 16 bytes of
    // the instance handle, so a replay can still tell which instance was meant.
    EXPECT_EQ(rows(first_file(), "SELECT qel_cdr_sample IS NULL, SampleInfo_reception_timestamp, SampleInfo_source_timestamp,"
                                 " SampleInfo_valid_data, length(SampleInfo_instance_handle) FROM [T@0]"),
              std::vector<std::string>{"1|1000000000000|999000000000|0|16"});
    // Every column but the sample holds a value.
    const auto columns = rows(first_file(), "SELECT name FROM pragma_table_info('T@0') WHERE name <> 'qel_cdr_sample'");
    // Fixes the number of columns beside the sample, so the loop below cannot pass by running over
    // an empty list. A change of the column set has to be made here too.
    ASSERT_EQ(columns.size(), 27u);
    for (const std::string &column : columns) {
        EXPECT_EQ(rows(first_file(), "SELECT \"" + column + "\" IS NOT NULL FROM [T@0]"), std::vector<std::string>{"1"})
                << column;
    }
}

// Rows with and without data in one batch: a row without data never keeps the sample of the row
// before it.
TEST_F(SQLiteStorageWriterTest, RowsWithAndWithoutDataAlternateInOneBatch)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    // Samples 0, 2 and 4 have data, 1 and 3 have none. The insert statement is used again for each
    // row and SQLite keeps bindings across a reset, so a sample that is not bound to NULL would
    // turn up in the next row.
    Batch mixed(tc_.get(), 5, 1000, true, [](DDS_SampleInfo &info, int i) { info.valid_data = i % 2 == 0; });
    w->store(mixed.samples, mixed.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT qel_cdr_sample IS NULL, SampleInfo_valid_data FROM [T@0] ORDER BY rowid"),
              (std::vector<std::string>{"0|1", "1|0", "0|1", "1|0", "0|1"}));
    // The next batch starts from fresh bindings too.
    Batch dispose(tc_.get(), 1, 2000, false);
    w->store(dispose.samples, dispose.info_pointers);
    EXPECT_EQ(rows(first_file(), "SELECT qel_cdr_sample IS NULL FROM [T@0] ORDER BY rowid DESC LIMIT 1"),
              std::vector<std::string>{"1"});
}

// Through the store pipeline, the rows are those that stores on the caller's thread leave, in the
// same order, also for a batch longer than one transaction of the pipeline; the samples may go
// away as soon as `store` returns; a stream writer being deleted waits for its rows.
TEST_F(SQLiteStorageWriterTest, PipelinedStoresLeaveTheRowsOfDirectStores)
{
    // Makes the same recording twice, once on the caller's thread and once through the pipeline,
    // and returns the path of the user-data file. Both runs use the same batches and times, so
    // their files can be compared row by row.
    const auto record = [&](const std::string &dir, bool pipelined) {
        OutputFileSetModel model(settings(dir), {});
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        // Switched on before the stream writer is made, so all of its stores go through the
        // pipeline.
        if (pipelined) writer.pipeline_stores();
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        const auto every_third_without_data = [](DDS_SampleInfo &info, int i) { info.valid_data = i % 3 != 0; };
        int base = 1000;
        // One sample, a few, none, and a batch long enough to need several transactions: together
        // 1 + 7 + 0 + 30000 + 3 = 30011 rows. The two rows stored afterwards make 30013.
        for (int count : {1, 7, 0, 30000, 3}) {
            // Freed (and its memory reused) right after the store returns.
            auto batch = std::make_unique<Batch>(tc_.get(), count, base, true, every_third_without_data);
            // In the pipelined run the rows may not be written yet when this returns. The batch is
            // freed right after it, so the pipeline must not depend on the caller's memory any
            // longer.
            w->store(batch->samples, batch->info_pointers);
            batch.reset();
            base += count + 1;
        }
        if (pipelined) {
            // Without this the count could be taken while rows are still on their way.
            writer.wait_stored();
            EXPECT_EQ(rows(tmp_.path() / dir / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [T@0]"),
                      std::vector<std::string>{"30011"});
            Batch last(tc_.get(), 2, base, true, every_third_without_data);
            w->store(last.samples, last.info_pointers);
            w.reset();  // waits for the two rows
        } else {
            Batch last(tc_.get(), 2, base, true, every_third_without_data);
            w->store(last.samples, last.info_pointers);
        }
        return tmp_.path() / dir / "qel_recorder_default_0.db";
    };
    const fs::path direct = record("direct", false);
    const fs::path pipelined = record("pipelined", true);
    // The row id is part of the comparison, so equal rows in a different order would be noticed.
    const std::string all = "SELECT rowid, * FROM [T@0] ORDER BY rowid";
    const auto expected = rows(direct, all);
    ASSERT_EQ(expected.size(), 30013u);
    EXPECT_EQ(rows(pipelined, all), expected);
    const std::string files = "SELECT * FROM Files_2_0";
    // The Files table must agree as well: the pipeline keeps the same ranges of times as direct
    // stores.
    EXPECT_EQ(rows(tmp_.path() / "pipelined" / "metadata.db", files), rows(tmp_.path() / "direct" / "metadata.db", files));
    // A batch without a sample info is refused whole, before anything of it is handed over.
    OutputFileSetModel model(settings("refused"), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    writer.pipeline_stores();
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    Batch failing(tc_.get(), 3);
    failing.info_pointers[1] = nullptr;
    // The caller itself gets the exception. With the pipeline a failure found later would come
    // after store had returned, so the infos are checked before the batch is handed over.
    EXPECT_NE(message_of([&] { w->store(failing.samples, failing.info_pointers); }).find("missing sample info"),
              std::string::npos);
    // Waits first, so that a row handed over by mistake would be in the file before it is counted.
    writer.wait_stored();
    EXPECT_EQ(rows(tmp_.path() / "refused" / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [T@0]"),
              std::vector<std::string>{"0"});
}

TEST_F(SQLiteStorageWriterTest, StreamsFollowSizeRolloverUntilDeletedAndTheFinishedRecordingIsPlainSQLite)
{
    auto s = settings();
    s.file_size_limit.unit = SizeProperty::KILOBYTES;
    // A limit of 40 kilobytes is passed after a modest number of small batches, which brings the
    // rollover about by size alone.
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
            // Three batches of four give U rows in the first file, so the range check below has a
            // file with two tables to combine.
            Batch batch(tc_.get(), 4, base);
            uw->store(batch.samples, batch.info_pointers);
            base += 4;
        }
        // Ends U's part in the recording. If it stayed a listener, the next file would get a table
        // U@0, which the table list of the second file rules out.
        uw.reset();
        // Each check stores another 16 samples and then asks for the rollover count, so the file
        // keeps growing until the limit takes effect, however many rows that needs.
        ASSERT_TRUE(testsupport::wait_until([&] {
            Batch batch(tc_.get(), 16, base);
            tw->store(batch.samples, batch.info_pointers);
            base += 16;
            return writer.file_set().state().rollover_count >= 1;
        }));
        // Two more rows after the rollover make sure that T really writes into the new file.
        Batch last(tc_.get(), 2, base);
        tw->store(last.samples, last.info_pointers);
    }
    const fs::path second = run_dir() / "qel_recorder_default_1.db";
    ASSERT_TRUE(fs::exists(second));
    EXPECT_EQ(sqlite_cli(second, "SELECT name FROM sqlite_master ORDER BY name"), std::vector<std::string>{"T@0"});
    // One Files row per file, each with the ranges of its own rows.
    const auto files = sqlite_cli(run_dir() / "metadata.db", "SELECT file_name FROM Files_2_0 ORDER BY rowid");
    // At least two, not exactly two, because the loop may have gone past the limit more than once.
    ASSERT_GE(files.size(), 2u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        // Joins the times of all tables in the file into one query. The first file has T@0 and
        // U@0, a later one T@0 alone.
        std::string union_query;
        for (const std::string &table : sqlite_cli(run_dir() / file, "SELECT name FROM sqlite_master WHERE type='table'")) {
            if (!union_query.empty()) union_query += " UNION ALL ";
            union_query += "SELECT SampleInfo_reception_timestamp r, SampleInfo_source_timestamp s FROM [" + table + "]";
        }
        const auto range = sqlite_cli(run_dir() / file, "SELECT MIN(r), MAX(r), MIN(s), MAX(s) FROM (" + union_query + ")");
        // Both queries give one line of four numbers in the same order, so the range computed from
        // the rows can be compared directly with the stored one.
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
    // Lets warnings through to the capture that follows; both are in place before the first store,
    // the moment at which the message is due.
    RecordingVerbosity warnings(7);
    LogCapture log;
    // Three rounds on two streams make six refused stores. They do not throw, and one message
    // covers both streams.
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
    // Replaces the default initialisation SQL, which would have chosen the write-ahead log.
    s.sql_initialization_string = "PRAGMA journal_mode = MEMORY;";
    OutputFileSetModel model(s, {});
    RecordingVerbosity warnings(7);
    // Must exist before the storage writer, because the warning is given while the writer is being
    // constructed.
    LogCapture log;
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        EXPECT_EQ(log.count_containing("Journal mode 'memory'"), 1u);
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        Batch batch(tc_.get(), 2);
        w->store(batch.samples, batch.info_pointers);
    }
    // Read after the recording has ended: the mode brings a warning, not a loss of rows.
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
        // One row without data after the three with data. Its JSON column is NULL, which is why
        // the query for jq leaves such rows out and the last count reads 4 rows but 3 samples.
        Batch dispose(tc_.get(), 1, 2000, false);
        w->store(dispose.samples, dispose.info_pointers);
    }
    // Runs the stored text through a separate JSON parser and takes two members out of it. The
    // error output is joined to the normal one, so a missing tool or a parse error shows up in the
    // compared lines.
    testsupport::ChildProcess tool("sqlite3 -readonly " + shell_quote(first_file().string()) +
                                   " 'SELECT qel_json_sample FROM [T@0] WHERE qel_json_sample IS NOT NULL ORDER BY rowid'"
                                   " | jq -c '[.id, .name]' 2>&1");
    std::vector<std::string> lines;
    // Reading stops at the first empty line, which also stands for the end of the output. The exit
    // status is checked afterwards.
    for (std::string line = tool.line(); !line.empty(); line = tool.line()) lines.push_back(line);
    EXPECT_EQ(tool.finish(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"[0,\"sensor-7\"]", "[1,\"sensor-7\"]", "[2,\"sensor-7\"]"}));
    EXPECT_EQ(sqlite_cli(first_file(), "SELECT COUNT(*), COUNT(qel_json_sample) FROM [T@0]"), std::vector<std::string>{"4|3"});
}

// A JSON sample column whose text is the sample itself (a C string), as a faulty conversion could
// hand it over; the other columns are the format's own.
class TextJsonValues : public qel::recording::storage::FieldValueProvider {
public:
    using FieldValueProvider::FieldValueProvider;
    // The sample must be a string ending in a zero byte. The returned reference leads to text_, so
    // its content lasts until the next call on this object.
    std::string &text_sample(const DDS_SampleInfo &, void *sample)
    {
        text_ = static_cast<const char *>(sample);
        return text_;
    }

private:
    std::string text_;
};

// Takes the field list that the factory makes for the JSON format and exchanges one field,
// qel_json_sample, for one that uses text_sample. Names, order and number of columns stay the
// same, so the table looks like an ordinary one.
class TextJsonFields : public qel::recording::storage::FieldProvider {
public:
    TextJsonFields(const qel::routing::StreamInfo &stream, const DDS_TypeCode *tc)
        : FieldProvider(EStorageFormat::JSON_SQLITE(), true, new TextJsonValues(tc, EStorageFormat::JSON_SQLITE())),
          format_fields_(qel::recording::storage::FieldProviderFactory().create(stream, EStorageFormat::JSON_SQLITE()))
    {
        using qel::recording::storage::FieldModel;
        for (const auto &field : format_fields_->fields()) {
            if (field->name() != "qel_json_sample") {
                // The other fields are shared with format_fields_, not rebuilt, and go on using
                // that provider's values.
                fields_.push_back(field);
                continue;
            }
            // The cast turns a member function of TextJsonValues into the getter type of its base
            // class. That holds only because the value provider given to the base constructor is a
            // TextJsonValues. There is no setter, as nothing is read back through this field.
            fields_.push_back(std::make_shared<FieldModel>(
                    field->name(), static_cast<FieldModel::StringGetter>(&TextJsonValues::text_sample), nullptr,
                    *value_provider_, true));
        }
    }

private:
    // Kept as a member because the fields taken over from it were made with its own value
    // provider, which has to live as long as they do.
    std::shared_ptr<FieldProvider> format_fields_;
};

TEST_F(SQLiteStorageWriterTest, MalformedJsonFailsItsBatch)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::JSON_SQLITE(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    TableNameBuilderFactory names;
    // Made directly and not through the storage writer, since that would choose the fields itself.
    // The names, the fields and the file sets are passed in, so this object has to go before the
    // storage writer does; the order of declaration sees to that.
    SQLiteStorageStreamWriter w(t, 0, {}, model.guard(), writer.file_set().user_data_file_set(),
                                writer.file_set().metadata_file(), std::make_shared<TextJsonFields>(t, tc_.get()), names);
    // One info serves all three samples; the test is about the text alone.
    DDS_SampleInfo info = column_fixtures::make_info();
    char first[] = "{\"id\":1}";
    char malformed[] = "{\"id\":";
    char last[] = "{\"id\":3}";
    // The text in the middle is cut off, so json() fails at the second insert. The first row was
    // good and is rolled back with the rest, hence the count of 0.
    const std::string message = message_of([&] { w.store({first, malformed, last}, std::vector<void *>(3, &info)); });
    EXPECT_NE(message.find("malformed JSON"), std::string::npos) << message;
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"0"});
    // The failed step must not spoil the prepared statement: the same stream writer stores the two
    // good texts afterwards.
    w.store({first, last}, std::vector<void *>(2, &info));
    EXPECT_EQ(rows(first_file(), "SELECT qel_json_sample FROM [T@0] ORDER BY rowid"),
              (std::vector<std::string>{"{\"id\":1}", "{\"id\":3}"}));
}

TEST_F(SQLiteStorageWriterTest, AnIndexedStreamWritesFullBlocksAsItStoresAndItsRowsWhenDeleted)
{
    OutputFileSetModel model(settings(), INDEXED);
    const fs::path metadata = run_dir() / "metadata.db";
    // Reads blocks and index rows in one line, so "1|0" means one block written and no index row
    // yet.
    const char *counts = "SELECT (SELECT COUNT(*) FROM InstanceDataBlocks), (SELECT COUNT(*) FROM InstanceHistoryIndex)";
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        const auto t = stream("T", tc_.get());
        // The second argument leaves the type without a key. Without a key there are no instances
        // to tell apart, so stream U is not indexed although indexing is on for the recording.
        TypeCodePtr unkeyed(column_fixtures::make_reading_type(DDS_FINAL_EXTENSIBILITY, false));
        const auto u = stream("U", unkeyed.get());
        StreamWriterPtr tw(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        StreamWriterPtr uw(writer.create_stream_writer(u, DOMAIN_0), {&writer});
        EXPECT_TRUE(static_cast<SQLiteStorageStreamWriter &>(*tw).indexing());
        EXPECT_FALSE(static_cast<SQLiteStorageStreamWriter &>(*uw).indexing());
        // The 2048th sample of the instance fills a block, which is written at once.
        Batch full(tc_.get(), 2048, 1000);
        tw->store(full.samples, full.info_pointers);
        // The full block is on disk while the index row that will point to it is still to come.
        EXPECT_EQ(rows(metadata, counts), std::vector<std::string>{"1|0"});
        Batch one(tc_.get(), 1, 5000);
        // Sample 2049 starts a second block, which stays in memory: the counts below do not
        // change.
        tw->store(one.samples, one.info_pointers);
        Batch unindexed(unkeyed.get(), 3, 6000);
        uw->store(unindexed.samples, unindexed.info_pointers);
        EXPECT_EQ(rows(metadata, counts), std::vector<std::string>{"1|0"});
        // The rest of the index is written when the stream writers go.
        tw.reset();
        uw.reset();
        // Deleting T's writer wrote the block with one sample and the index row for the instance,
        // so 1|0 became 2|1. U added nothing.
        EXPECT_EQ(rows(metadata, counts), std::vector<std::string>{"2|1"});
    }
    EXPECT_EQ(sqlite_cli(metadata, "SELECT topic_user_data_table, file_index, min_reception_timestamp,"
                                   " max_reception_timestamp FROM InstanceHistoryIndex"),
              std::vector<std::string>{"T@0|0|1000000000000|5000000000000"});
    // 2048 samples from the full block and one from the second. Entry 2047 is row 2048, received
    // at 1000 + 2047 = 3047 s, and the last is row 2049 at 5000 s.
    const auto samples = indexed_samples(metadata, "topic_user_data_table = 'T@0'");
    ASSERT_EQ(samples.size(), 2049u);
    EXPECT_EQ(samples.front(), "1@1000");
    EXPECT_EQ(samples[2047], "2048@3047");
    EXPECT_EQ(samples.back(), "2049@5000");
    // A finished recording has the unique index that a replay searches by.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'InstanceHistoryIndex'"),
              std::vector<std::string>{"InstanceHistoryIndex_rec_idx"});
}

TEST_F(SQLiteStorageWriterTest, AFailedIndexedBatchLeavesNoReference)
{
    OutputFileSetModel model(settings(), INDEXED);
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        const auto t = stream("T", tc_.get());
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        Batch first(tc_.get(), 3, 1000);
        w->store(first.samples, first.info_pointers);
        // Its first row takes row id 4, which SQLite hands out again after the rollback.
        Batch failing(tc_.get(), 3, 5000);
        std::vector<void *> infos = failing.info_pointers;
        // The first sample of the batch has been inserted as row 4 by the time the second one
        // fails.
        infos[1] = nullptr;
        const std::string message = message_of([&] { w->store(failing.samples, infos); });
        EXPECT_NE(message.find("missing sample info"), std::string::npos) << message;
        Batch after(tc_.get(), 2, 2000);
        w->store(after.samples, after.info_pointers);
    }
    // Row 4 belongs to the batch at 2000 s. A reference left by the failed batch would appear as
    // "4@5000" and would point a replay at a different sample.
    EXPECT_EQ(indexed_samples(run_dir() / "metadata.db", "topic_user_data_table = 'T@0'"),
              (std::vector<std::string>{"1@1000", "2@1001", "3@1002", "4@2000", "5@2001"}));
}

TEST_F(SQLiteStorageWriterTest, AnIndexThatCannotBeWrittenNeverStopsTheRecording)
{
    OutputFileSetModel model(settings(), INDEXED);
    const fs::path metadata = run_dir() / "metadata.db";
    RecordingVerbosity errors(7);
    LogCapture log;
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        const auto t = stream("T", tc_.get());
        const auto u = stream("U", tc_.get());
        StreamWriterPtr tw(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        StreamWriterPtr uw(writer.create_stream_writer(u, DOMAIN_0), {&writer});
        Batch first(tc_.get(), 3, 1000);
        // Three samples do not fill a block, so T's references are still in memory when the table
        // is dropped and have to be written at the rollover.
        tw->store(first.samples, first.info_pointers);
        // The block table disappears: T's partial block cannot be written at the next file.
        sql(metadata, "DROP TABLE InstanceDataBlocks");
        // Writing T's partial block fails inside this call. The failure is logged, the call
        // returns normally, and the next file is opened all the same.
        writer.file_set().rollover();
        EXPECT_EQ(log.count_containing("instance history index of table T@0"), 1u);
        // Both streams go on in the next file.
        Batch next(tc_.get(), 2, 2000);
        tw->store(next.samples, next.info_pointers);
        uw->store(next.samples, next.info_pointers);
        // Both tables exist in the second file with two rows each, so the failure in the index did
        // not reach the user data, neither of T nor of U.
        EXPECT_EQ(rows(run_dir() / "qel_recorder_default_1.db",
                       "SELECT (SELECT COUNT(*) FROM [T@0]), (SELECT COUNT(*) FROM [U@0])"),
                  std::vector<std::string>{"2|2"});
    }
    // T is left without index rows rather than with an index that misses samples; U's last
    // block fails when it is stored, before any row.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT DISTINCT topic_user_data_table FROM InstanceHistoryIndex"),
              std::vector<std::string>{});
    // Still one message at the end: after the failure T's index was given up, so deleting its
    // writer does not try and complain again.
    EXPECT_EQ(log.count_containing("instance history index of table T@0 not stored"), 1u);
}

TEST_F(SQLiteStorageWriterTest, IndexRowsNameTheirFilesAsTheFilesTableDoes)
{
    OutputFileSetModel model(settings(), INDEXED);
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        const auto t = stream("T", tc_.get());
        const auto u = stream("U", tc_.get());
        StreamWriterPtr tw(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        // Two instances: the first byte of the key hash is 1 or 2.
        const auto two_instances = [](DDS_SampleInfo &info, int i) {
            // Changes one byte of the handle, which is enough for two instances: sample 0 gets 1
            // and sample 1 gets 2.
            info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(1 + i % 2);
        };
        Batch a(tc_.get(), 2, 1000, true, two_instances);
        tw->store(a.samples, a.info_pointers);
        // Closes the index of the first file: from here on the instances of T get new index rows
        // for the second file.
        writer.file_set().rollover();
        // U is first seen in the second file.
        StreamWriterPtr uw(writer.create_stream_writer(u, DOMAIN_0), {&writer});
        Batch b(tc_.get(), 2, 2000, true, two_instances);
        tw->store(b.samples, b.info_pointers);
        uw->store(b.samples, b.info_pointers);
    }
    // file_index counts from 0 and the row ids of Files_2_0 from 1, hence the + 1. U was first
    // seen in the second file and must have index 1 there, not 0.
    EXPECT_EQ(sqlite_cli(run_dir() / "metadata.db",
                         "SELECT i.topic_user_data_table, hex(substr(i.instance_handle, 1, 1)), f.file_name,"
                         " i.max_reception_timestamp FROM InstanceHistoryIndex i JOIN Files_2_0 f"
                         " ON f.rowid = i.file_index + 1 ORDER BY 1, 2, 3"),
              (std::vector<std::string>{"T@0|01|qel_recorder_default_0.db|1999999999999",
                                        "T@0|01|qel_recorder_default_1.db|2000000000000",
                                        "T@0|02|qel_recorder_default_0.db|2000999999999",
                                        "T@0|02|qel_recorder_default_1.db|2001000000000",
                                        "U@0|01|qel_recorder_default_1.db|2000000000000",
                                        "U@0|02|qel_recorder_default_1.db|2001000000000"}));
}

#ifdef VESKC_NATIVE_PEER
// struct VeskTest::Keyed { long id (key); string text; long value; } and VeskTest::Plain
// { string text; long value; }, as the native peer program has them from its IDL.
TypeCodePtr native_peer_type(bool keyed)
{
    // The name, the extensibility and the order of the members have to agree with the peer's type.
    // With keyed set, the key "id" comes in front; the other two members are the same in both
    // types.
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, keyed ? "VeskTest::Keyed" : "VeskTest::Plain",
                                                            DDS_FINAL_EXTENSIBILITY, nullptr);
    DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(f, 0, nullptr);
    if (keyed)
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCodeFactory_delete_tc(f, text, nullptr);
    return TypeCodePtr(tc);
}

TEST_F(SQLiteStorageWriterTest, SamplesOfANativePublisherKeepTheirTimestampsAndKeyHashes)
{
    // A domain and topic names of its own keep this test apart from others that run at the same
    // time on the same machine.
    const int domain = testsupport::next_domain_id();
    const std::string keyed_topic = testsupport::unique_topic_name("RecK");
    const std::string plain_topic = testsupport::unique_topic_name("RecP");
    const TypeCodePtr keyed_tc = native_peer_type(true);
    const TypeCodePtr plain_tc = native_peer_type(false);
    DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
    DDS_DynamicDataTypeSupport *keyed_ts = DDS_DynamicDataTypeSupport_new(keyed_tc.get(), &props);
    DDS_DynamicDataTypeSupport *plain_ts = DDS_DynamicDataTypeSupport_new(plain_tc.get(), &props);
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(factory, domain, nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(keyed_ts, participant, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(plain_ts, participant, nullptr), DDS_RETCODE_OK);
    auto reader = [&](const std::string &topic, const char *type) {
        return testsupport::reliable_reader(
                participant, DDS_DomainParticipant_create_topic(participant, topic.c_str(), type, nullptr, nullptr, 0));
    };
    DDS_DataReader *keyed_reader = reader(keyed_topic, "VeskTest::Keyed");
    // Nothing is recorded from the plain topic. The reader is there because the peer publishes on
    // both topics and waits until both writers are matched.
    DDS_DataReader *plain_reader = reader(plain_topic, "VeskTest::Plain");
    ASSERT_NE(plain_reader, nullptr);
    ASSERT_NE(keyed_reader, nullptr);

    OutputFileSetModel model(settings(), INDEXED);
    const std::string table = keyed_topic + "@" + std::to_string(domain);
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        qel::routing::StreamInfo info(keyed_topic, "VeskTest::Keyed");
        info.type_info().type_representation = keyed_tc.get();
        StreamWriterPtr w(writer.create_stream_writer(info, {{"qel.recording_service.domain_id", std::to_string(domain)}}),
                          {&writer});
        // Every take is stored as one batch while the loan is held, as the recorder's routes do.
        int valid = 0;
        // Takes whatever the reader has, stores it as one batch and gives the loan back. It can be
        // called at any time: when there is nothing to take, it returns without storing.
        auto take_and_store = [&] {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            if (DDS_DataReader_take_untypedI(keyed_reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
                return;
            std::vector<void *> batch;
            std::vector<void *> batch_infos;
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
                DDS_SampleInfo *sample_info = DDS_SampleInfoSeq_get_reference(&infos, i);
                // Counts samples with data apart from the rest. Entries without data, such as
                // disposals, are stored too but do not bring the wait below any nearer to its end.
                if (sample_info->valid_data) ++valid;
                batch.push_back(samples[i]);
                batch_infos.push_back(sample_info);
            }
            w->store(batch, batch_infos);
            // The vectors point into the reader's memory, so the loan is returned after store has
            // finished with them.
            DDS_DataReader_return_loan_untypedI(keyed_reader, samples, &infos);
        };
        // Set before the peer is started, because a child process inherits the environment as it
        // is at that moment.
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
        const testsupport::GoFile go;
        testsupport::ChildProcess peer(std::string(VESKC_NATIVE_PEER) + " pub " + std::to_string(domain) + " " +
                                       keyed_topic + " " + plain_topic + " 3 20 " + go.path());
        // The readers are volatile: the peer writes only once they have matched its writers.
        ASSERT_EQ(peer.line(), "MATCHED");
        // "MATCHED" is the peer's view. Discovery is not complete on both sides at the same
        // moment, so the readers are asked as well before the peer gets its signal.
        ASSERT_TRUE(testsupport::reader_matched(keyed_reader));
        ASSERT_TRUE(testsupport::reader_matched(plain_reader));
        go.create();
        // Taking is part of the check, so samples are recorded as they come in until three with
        // data have arrived.
        ASSERT_TRUE(testsupport::wait_until([&] {
            take_and_store();
            return valid >= 3;
        }));
        EXPECT_EQ(peer.line(), "DONE");
        EXPECT_EQ(peer.finish(), 0);
        // Fetches what came in after the third sample, while the stream writer still exists.
        take_and_store();
    }
    // The recording is finished by now and needs the reader no more. The type supports are deleted
    // last, after the participant they were registered with.
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participant), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
    DDS_DynamicDataTypeSupport_delete(keyed_ts);
    DDS_DynamicDataTypeSupport_delete(plain_ts);

    // Source timestamps come from the publisher, reception timestamps from the reader; the key
    // hash is the key's big-endian encoding in 16 bytes.
    const std::string quoted = "[" + table + "]";
    // 1600000000000000000 ns is a time in the year 2020, so the comparison tells a real clock from
    // a zero or a wrong unit. The reception time may lie up to one second before the source time.
    // The keys 1, 2 and 3 fill four bytes, the rest is zero.
    EXPECT_EQ(sqlite_cli(first_file(), "SELECT hex(SampleInfo_instance_handle), SampleInfo_source_timestamp > 1600000000000000000,"
                                       " SampleInfo_reception_timestamp >= SampleInfo_source_timestamp - 1000000000"
                                       " FROM " + quoted + " WHERE SampleInfo_valid_data = 1 ORDER BY 1"),
              (std::vector<std::string>{"00000001000000000000000000000000|1|1", "00000002000000000000000000000000|1|1",
                                        "00000003000000000000000000000000|1|1"}));
    // The three instances are in the index.
    EXPECT_EQ(sqlite_cli(run_dir() / "metadata.db", "SELECT COUNT(*) FROM InstanceHistoryIndex WHERE topic_user_data_table = '" +
                                                        table + "'"),
              std::vector<std::string>{"3"});
}
#endif

TEST_F(SQLiteStorageWriterTest, DiscoveryWritersFillTheirTablesBatchByBatch)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    StreamWriterPtr participants(writer.create_participant_writer(), {&writer});
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    StreamWriterPtr subscriptions(writer.create_subscription_writer(), {&writer});
    // The recording is made without an index, and the publication writer follows that setting.
    EXPECT_FALSE(static_cast<const SQLitePublicationStorageWriter &>(*publications).indexing_enabled());
    const fs::path discovery = run_dir() / "discovery.db";
    // The tables exist as soon as the writers do, before anything is stored, and their names carry
    // no domain.
    EXPECT_EQ(rows(discovery, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}));

    DiscoverySamples five(5);
    participants->store(DiscoverySamples::pointers(five.participants), five.info_pointers);
    publications->store(DiscoverySamples::pointers(five.publications), five.info_pointers);
    subscriptions->store(DiscoverySamples::pointers(five.subscriptions), five.info_pointers);
    // An empty batch is accepted and adds no row; the count for subscriptions below stays at 5.
    subscriptions->store({}, {});
    for (const char *table : {"DCPSParticipant", "DCPSPublication", "DCPSSubscription"}) {
        // The fixture's samples are received from second 100 on, which makes 100000000000 ns the
        // smallest time in each table.
        EXPECT_EQ(rows(discovery, std::string("SELECT COUNT(*), MIN(SampleInfo_reception_timestamp) FROM ") + table),
                  std::vector<std::string>{"5|100000000000"})
                << table;
    }
    // A failure at the third sample of five leaves none of them.
    DiscoverySamples failing(5);
    std::vector<void *> infos = failing.info_pointers;
    // A missing info is a failure for the whole batch, unlike a missing sample, which the last
    // part of this test stores as a row.
    infos[2] = nullptr;
    const std::string message =
            message_of([&] { participants->store(DiscoverySamples::pointers(failing.participants), infos); });
    EXPECT_NE(message.find("missing sample info"), std::string::npos) << message;
    EXPECT_EQ(rows(discovery, "SELECT COUNT(*) FROM DCPSParticipant"), std::vector<std::string>{"5"});
    // The disposal of a discovered entity comes without a sample: it is a row too, no failure.
    DiscoverySamples gone(2);
    std::vector<void *> samples = DiscoverySamples::pointers(gone.participants);
    samples[0] = nullptr;
    EXPECT_EQ(message_of([&] { participants->store(samples, gone.info_pointers); }), "<no exception>");
    // Five rows from the first batch plus two from this one, one of them without a sample; the
    // failed batch added none.
    EXPECT_EQ(rows(discovery, "SELECT COUNT(*) FROM DCPSParticipant"), std::vector<std::string>{"7"});
}

// A discovered entity that ends (its writer deleted, its participant gone) comes as an entry
// without a sample whose info carries its key as the instance handle: it is stored as a row of its
// key, its times and instance state, with no valid data, after the rows of the entity's life, so
// that a reader of the recording learns when the entity ended. Several in one batch each keep their
// own key; the records they use are reused by the next batch.
TEST_F(SQLiteStorageWriterTest, DiscoveredEntitiesThatEndAreStoredWithTheirKeyAndTime)
{
    OutputFileSetModel model(settings(), INDEXED);
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
    // What differs between the three kinds of discovered entity: the table, its key column, how
    // the writer is made and which samples of the fixture it takes. The loop runs the same steps
    // for each.
    struct Case {
        const char *table;
        const char *key_column;
        std::function<qel::recording::storage::StorageStreamWriter *()> create;
        std::function<std::vector<void *>(DiscoverySamples &)> samples;
    };
    const Case cases[] = {
        {"DCPSParticipant", "ParticipantData_key", [&] { return writer.create_participant_writer(); },
         [](DiscoverySamples &d) { return DiscoverySamples::pointers(d.participants); }},
        {"DCPSPublication", "PublicationData_key", [&] { return writer.create_publication_writer(); },
         [](DiscoverySamples &d) { return DiscoverySamples::pointers(d.publications); }},
        {"DCPSSubscription", "SubscriptionData_key", [&] { return writer.create_subscription_writer(); },
         [](DiscoverySamples &d) { return DiscoverySamples::pointers(d.subscriptions); }},
    };
    const fs::path discovery = run_dir() / "discovery.db";
    for (const Case &c : cases) {
        StreamWriterPtr entities(c.create(), {&writer});
        // Two batches of three: alive (the fixture's sample, key zero), disposed, without writers;
        // the handles 0x20.. and 0x30.. (shifted by 3 in the second batch).
        for (int batch = 0; batch < 2; ++batch) {
            DiscoverySamples three(3);
            std::vector<void *> samples = c.samples(three);
            for (int i = 0; i < 3; ++i) {
                DDS_SampleInfo &info = three.infos[static_cast<size_t>(i)];
                // Gives each entry a handle of consecutive bytes. The third entry of the first
                // batch starts at 0x30; the second entry of the second batch at 0x20 + 3 = 0x23.
                for (int k = 0; k < 16; ++k)
                    info.instance_handle.keyHash.value[k] = static_cast<DDS_Octet>(0x10 * (i + 1) + batch * 3 + k);
                info.reception_timestamp = {200 + batch * 10 + i, 0};
                // The first entry keeps its sample. Its handle is filled in as well, but the key
                // column shows zeros, because with a sample present the key comes from the sample.
                if (i == 0) {
                    info.instance_state = DDS_ALIVE_INSTANCE_STATE;
                    continue;
                }
                samples[static_cast<size_t>(i)] = nullptr;
                info.valid_data = DDS_BOOLEAN_FALSE;
                // In the expected rows these states read 2 for disposed and 4 for no writers; an
                // alive instance reads 1.
                info.instance_state = i == 1 ? DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE : DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
            }
            entities->store(samples, three.info_pointers);
        }
        // The second batch must show its own handles. A record used again without being filled
        // anew would repeat the bytes of the first batch or give both ended entities the same key.
        EXPECT_EQ(rows(discovery, std::string("SELECT hex(") + c.key_column +
                                          "), SampleInfo_valid_data, SampleInfo_instance_state, "
                                          "SampleInfo_reception_timestamp / 1000000000 FROM " +
                                          c.table + " WHERE SampleInfo_reception_timestamp >= 200000000000 ORDER BY rowid"),
                  (std::vector<std::string>{
                          "00000000000000000000000000000000|1|1|200",
                          "202122232425262728292A2B2C2D2E2F|0|2|201",
                          "303132333435363738393A3B3C3D3E3F|0|4|202",
                          "00000000000000000000000000000000|1|1|210",
                          "232425262728292A2B2C2D2E2F303132|0|2|211",
                          "333435363738393A3B3C3D3E3F404142|0|4|212",
                  }))
                << c.table;
    }
}

TEST_F(SQLiteStorageWriterTest, PublicationsAreIndexedUnderTheFileNameDiscovery)
{
    OutputFileSetModel model(settings(), INDEXED);
    {
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, INDEXED);
        StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
        const auto &indexed = static_cast<const SQLitePublicationStorageWriter &>(*publications);
        ASSERT_TRUE(indexed.indexing_enabled());
        // The index names the file as "discovery", without the extension, and it is the one file
        // in the list, which is why the file_index checked below is 0.
        EXPECT_EQ(indexed.index_view()->files, std::vector<std::string>{"discovery"});
        DiscoverySamples five(5);
        publications->store(DiscoverySamples::pointers(five.publications), five.info_pointers);
    }
    const fs::path metadata = run_dir() / "metadata.db";
    EXPECT_EQ(sqlite_cli(metadata, "SELECT topic_user_data_table, file_index, min_reception_timestamp,"
                                   " max_reception_timestamp FROM InstanceHistoryIndex"),
              std::vector<std::string>{"DCPSPublication|0|100000000000|104000000000"});
    // The condition "1" is true for each row, and there is a single one here, since the five
    // samples share one instance. They are received at seconds 100 to 104.
    EXPECT_EQ(indexed_samples(metadata, "1"), (std::vector<std::string>{"1@100", "2@101", "3@102", "4@103", "5@104"}));
}

TEST_F(SQLiteStorageWriterTest, DiscoveryAndUserDataStoresFromSeveralThreadsAllSucceed)
{
    // Indexed, so that the publication and user-data stores also share "metadata.db".
    const InstanceIndexingProperty both{true, qel::recording::config::BOTH};
    OutputFileSetModel model(settings(), both);
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, both);
    StreamWriterPtr participants(writer.create_participant_writer(), {&writer});
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr user_data(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    constexpr int ROUNDS = 50;
    std::atomic<int> failures{0};
    // Starts a thread that repeats one store. The function is copied into the thread, because the
    // temporary it is passed as is gone when run returns. The exceptions are caught and counted
    // inside, as one leaving a thread would end the process.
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
    // The samples are shared by the threads and not changed by the test, so concurrent stores read
    // the same memory.
    DiscoverySamples discovery(3);
    Batch batch(tc_.get(), 3);
    std::vector<std::thread> threads;
    threads.push_back(run([&] { participants->store(DiscoverySamples::pointers(discovery.participants), discovery.info_pointers); }));
    threads.push_back(run([&] { publications->store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers); }));
    threads.push_back(run([&] { user_data->store(batch.samples, batch.info_pointers); }));
    // All threads have to finish before the counts are read.
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Two discovery streams with 3 samples in 50 rounds make 300 rows, the user data 150. A store
    // that failed because another thread held the file would show up in the counter above.
    EXPECT_EQ(rows(run_dir() / "discovery.db", "SELECT (SELECT COUNT(*) FROM DCPSParticipant) + (SELECT COUNT(*) FROM DCPSPublication)"),
              std::vector<std::string>{std::to_string(2 * 3 * ROUNDS)});
    EXPECT_EQ(rows(first_file(), "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{std::to_string(3 * ROUNDS)});
}

// A batch is inside its file's range in the Files table before it is committed: a recorder killed
// between the two writes leaves no committed row that replay would not look for. Here the Files
// table's write is held up by another writer of "metadata.db": meanwhile none of the batch is in
// the user-data file.
TEST_F(SQLiteStorageWriterTest, TheFilesTableCoversABatchBeforeTheBatchIsCommitted)
{
    OutputFileSetModel model(settings(), {});
    SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    const auto t = stream("T", tc_.get());
    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
    writer.file_set().rollover();  // also for a file that a rollover opened
    const fs::path current = run_dir() / "qel_recorder_default_1.db";
    Batch batch(tc_.get(), 3, 5000);

    sqlite3 *blocker = nullptr;
    ASSERT_EQ(sqlite3_open((run_dir() / "metadata.db").c_str(), &blocker), SQLITE_OK);
    // Takes the write lock of "metadata.db" at once, without writing anything. The store's update
    // of the Files table has to wait for it, which holds the store at the very step under test.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The store runs on a second thread, since it cannot finish until this one releases the lock.
    std::thread storing([&] { w->store(batch.samples, batch.info_pointers); });
    // Time for the store to reach the Files table (or, in the wrong order, to commit first).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A separate reader sees committed rows alone. Zero means that the batch was not committed
    // while its range was still missing from the Files table.
    EXPECT_EQ(rows(current, "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"0"});
    // Releases the lock, so the store can write the range and then commit its batch.
    sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    storing.join();
    EXPECT_EQ(rows(current, "SELECT COUNT(*) FROM [T@0]"), std::vector<std::string>{"3"});
    // Three samples from second 5000 on, in the row of the file that the rollover opened.
    EXPECT_EQ(rows(run_dir() / "metadata.db",
                   "SELECT min_reception_timestamp, max_reception_timestamp FROM Files_2_0 WHERE file_name = "
                   "'qel_recorder_default_1.db'"),
              std::vector<std::string>{"5000000000000|5002000000000"});
}

TEST_F(SQLiteStorageWriterTest, ARecorderKilledWhileStoringLeavesSoundFilesWithEveryCommittedBatch)
{
    // Carries the number of each finished round from the child to this process, so the test knows
    // how much was committed before the kill.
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
            // Plain pointers that are not given back: this process ends by the signal or by _exit,
            // and an orderly end of the recording is just what must not happen here.
            StorageStreamWriter *w = writer.create_stream_writer(t, DOMAIN_0);
            StorageStreamWriter *p = writer.create_participant_writer();
            DiscoverySamples discovery(1);
            Batch batch(tc_.get(), 8);
            for (uint32_t n = 1;; ++n) {
                w->store(batch.samples, batch.info_pointers);
                p->store(DiscoverySamples::pointers(discovery.participants), discovery.info_pointers);
                // Sent after both stores have returned, so a number that arrives stands for rounds
                // that are complete. The exit skips the cleanup of the test program, which belongs
                // to the parent.
                if (write(pipe_fds[1], &n, sizeof n) != sizeof n) _exit(3);
            }
        } catch (...) {
            _exit(2);
        }
    }
    // With the parent's copy closed, the child holds the last writing end, and reading comes to an
    // end once the child is dead.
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
    // Exit codes 2 and 3 tell of an exception or a failed write in the child. Then it was not
    // killed while storing, and the rest of the test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording process ended by itself: " << status;
    ASSERT_GE(committed, 200u);
    for (const char *file : {"metadata.db", "discovery.db", "qel_recorder_default_0.db"}) {
        // Opening a file after the kill makes SQLite recover it from what lies beside it; the
        // check then looks at the recovered database.
        EXPECT_EQ(sqlite_cli(run_dir() / file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << file;
    }
    const auto stored = sqlite_cli(first_file(), "SELECT COUNT(*) FROM [T@0]");
    ASSERT_EQ(stored.size(), 1u);
    // Eight rows per round, so 200 rounds ask for at least 1600. More is allowed, because the kill
    // can fall between a commit and the message about it.
    EXPECT_GE(std::stoul(stored[0]), 8u * committed);
    const auto discovered = sqlite_cli(run_dir() / "discovery.db", "SELECT COUNT(*) FROM DCPSParticipant");
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_GE(std::stoul(discovered[0]), committed);
}

}  // namespace
