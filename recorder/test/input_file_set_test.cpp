// Input file sets over recordings made by the SQLite storage writer: finding and checking a
// recording's metadata, the files a time window selects, building the instance history index of a
// recording made without one, and timestamp indexes on the user-data tables. Files are read back
// with the sqlite3 tool and compared byte for byte where they must stay untouched.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "recording_fixtures.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/testsupport.h"

using namespace recording_fixtures;
using qel::recording::config::InstanceIndexingTimestamps;
using qel::recording::config::SampleOrder;
using qel::recording::config::SqliteInputFileSetProperty;
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::config::TimeRangeProperty;
using qel::recording::sqlite::metadata::block_index_from_blob;
using qel::recording::sqlite::metadata::instance_data_block_from_blob;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::filesets::InputFileSetInstance;
using qel::recording::storage::filesets::InputFileSetModel;
using qel::recording::storage::filesets::OutputFileSetModel;
using qel::rodidave::util::ComponentVersion;
namespace fs = std::filesystem;

namespace {

constexpr int64_t S = 1000000000LL;  // one second in nanoseconds
// A stream name that would run SQL of its own if it were pasted into a statement unquoted.
const std::string HOSTILE = "x] (\"a\" BLOB); DROP TABLE [Y@0]; --";
// The table of a stream carries the stream's name followed by "@0". This constant must stay below
// HOSTILE, as both are initialised in order of definition.
const std::string HOSTILE_TABLE = HOSTILE + "@0";
// Listed in recording order, so a position here is also the file_index that the index tests query.
const std::vector<std::string> FILES = {"qel_recorder_default_0.db", "qel_recorder_default_1.db",
                                        "qel_recorder_default_2.db"};

// Returns the raw content for byte comparison. A file that cannot be opened gives an empty string
// and no error.
std::string bytes_of(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a range in whole seconds. A negative end leaves the end time unset, so window(0, -1)
// covers the whole recording.
TimeRangeProperty window(int64_t begin_seconds, int64_t end_seconds)
{
    TimeRangeProperty range;
    range.begin_time(dds::core::Duration(static_cast<int32_t>(begin_seconds), 0));
    if (end_seconds >= 0) range.end_time(dds::core::Duration(static_cast<int32_t>(end_seconds), 0));
    return range;
}

// A recording of three files made by the storage writer, rolled over by hand:
// - "T@0", keyed, in every file: instances 0 and 1 alternate, four samples per file received at
//   1000 + i, 2000 + i and 3000 + i seconds;
// - "U@0", rows without valid instance handles in the first file (its writer lives on, so the
//   table is in every file);
// - the hostile stream's table in the second and third files, "Y@0" in the second only;
// - three publications in discovery.db.
class RecordingTest : public testsupport::TempDirTest {
protected:
    RecordingTest() : tc_(column_fixtures::make_reading_type()) {}

    fs::path dir() const { return tmp_.path() / "run"; }
    // The index must be 0 to 2; it is not checked.
    fs::path file(size_t index) const { return dir() / FILES[index]; }

    // `first_file_samples` of "T@0" in the first file (4 unless a test needs many).
    void record(int first_file_samples = 4)
    {
        SqliteOutputFileSetProperty settings;
        settings.workspace_dir = tmp_.path().string();
        // Together with the workspace directory this must name the directory that dir() returns.
        settings.execution_dir_expression = "run";
        OutputFileSetModel model(settings, {});
        // The writer works on the model and its guard, so the model is declared first and
        // destroyed after it.
        SQLiteStorageWriter writer(EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        const PropertyMap domain{{"qel.recording_service.domain_id", "0"}};
        const auto t_info = stream("T");
        const auto u_info = stream("U");
        const auto h_info = stream(HOSTILE);
        const auto y_info = stream("Y");
        // The pointer is built with the writer's address, so a stream writer has to be released
        // before the storage writer. Declaring it later takes care of that, also when an exception
        // leaves the function.
        StreamWriterPtr t(writer.create_stream_writer(t_info, domain), {&writer});
        StreamWriterPtr u(writer.create_stream_writer(u_info, domain), {&writer});
        StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
        // Puts the parity of the sample number into the first byte of the key hash. The queries
        // below therefore find instance 0 by handles whose hex text starts with 00, and instance 1
        // by those starting with 01.
        const auto two_instances = [](DDS_SampleInfo &info, int i) {
            info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i % 2);
        };
        // Clears both the handle and its validity flag, which makes the table one that the
        // instance index has to skip.
        const auto no_instance = [](DDS_SampleInfo &info, int) {
            info.instance_handle = DDS_HANDLE_NIL;
            info.instance_handle_valid = DDS_BOOLEAN_FALSE;
        };
        // Sample i is received at 1000 + i seconds, so instance 0 gets the even seconds and
        // instance 1 the odd ones.
        store(*t, Batch(tc_.get(), first_file_samples, 1000, true, two_instances));
        store(*u, Batch(tc_.get(), 2, 1000, true, no_instance));
        DiscoverySamples discovery(3);
        publications->store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers);
        // Streams created after this call have no table in the first file, which is why the
        // writers for the hostile stream and "Y" are created below it.
        writer.file_set().rollover();
        StreamWriterPtr h(writer.create_stream_writer(h_info, domain), {&writer});
        StreamWriterPtr y(writer.create_stream_writer(y_info, domain), {&writer});
        store(*t, Batch(tc_.get(), 4, 2000, true, two_instances));
        store(*h, Batch(tc_.get(), 2, 2000));
        store(*y, Batch(tc_.get(), 1, 2000));
        // Released before the second rollover, so that the third file gets no table for this
        // stream.
        y.reset();
        writer.file_set().rollover();
        store(*t, Batch(tc_.get(), 4, 3000, true, two_instances));
        store(*h, Batch(tc_.get(), 2, 3000));
    }

    SqliteInputFileSetProperty input() const
    {
        SqliteInputFileSetProperty settings;
        settings.database_dir(dir().string());
        return settings;
    }

    // Opens the recording as a reader would. The range is taken by value because set_properties
    // resolves it in place: the resolved copy goes on to instantiate, and the caller's range stays
    // as it was.
    std::shared_ptr<InputFileSetInstance> open(TimeRangeProperty range = window(0, -1), bool from_first_file = false,
                                               bool reverse = false,
                                               SampleOrder order = qel::recording::config::RECEPTION_TIMESTAMP)
    {
        // Kept in the fixture so that the model outlives this call; the next open() replaces it.
        model_ = std::make_unique<InputFileSetModel>();
        model_->set_properties(input(), range, from_first_file);
        // The version can be looked up only after set_properties has located the metadata file.
        return model_->instantiate(model_->find_file_set_version(), range, order, reverse);
    }

    // Every file but metadata.db, with its bytes.
    std::map<std::string, std::string> recorded_files() const
    {
        std::map<std::string, std::string> result;
        // The directory's own order does not matter, since the map sorts by file name and two
        // snapshots compare directly.
        for (const auto &entry : fs::directory_iterator(dir()))
            if (entry.path().filename() != "metadata.db") result[entry.path().filename()] = bytes_of(entry.path());
        return result;
    }

    TypeCodePtr tc_;
    // The model behind the most recent open().
    std::unique_ptr<InputFileSetModel> model_;

private:
    qel::routing::StreamInfo stream(const std::string &name) const
    {
        qel::routing::StreamInfo info(name, "Rec::Reading");
        // Points at the type code the fixture holds, so stream infos must not outlive the fixture.
        // The cast is needed because the field is not const.
        info.type_info().type_representation = const_cast<DDS_TypeCode *>(tc_.get());
        return info;
    }
    static void store(StorageStreamWriter &writer, const Batch &batch) { writer.store(batch.samples, batch.info_pointers); }
};

}  // namespace

// Alters the metadata file in one way per case and checks the version found, the failure and the
// log. A missing version row reads as 0.0 and a malformed one falls back to 1.0, and both still
// open. A newer version is refused even when only its minor number is higher.
TEST_F(RecordingTest, TheModelFindsChecksAndResolvesTheRecording)
{
    record();
    const fs::path metadata = dir() / "metadata.db";
    // Holds a %s where the version found in the file belongs; the loop fills it in by hand.
    const std::string newer =
        "instantiate:File Set component: detected newer version. The current version of the component in this "
        "tool (1.0) is unable to read the newer File Set component version (%s) found in the DB and that was used "
        "for recording.";
    const std::string no_metadata = "set_properties:No valid metadata file found in directory: ";
    const struct {
        const char *name;
        std::function<void(const fs::path &)> prepare;  // given the directory to read
        const char *stored;                             // the version the model finds
        // For the version cases this is just the version number, and for the metadata cases a text
        // without its directory. The loop completes both.
        std::string failure;                            // of set_properties or instantiate, "" for none
        const char *logged;                             // at local level, nullptr for nothing
    } cases[] = {
        {"the recording as made", [](const fs::path &) {}, "1.0", "", nullptr},
        {"no metadata file", [](const fs::path &d) { fs::remove(d / "metadata.db"); }, "1.0", no_metadata, nullptr},
        {"a text file named metadata.db",
         [](const fs::path &d) { std::ofstream(d / "metadata.db") << "not a database\n"; }, "1.0", no_metadata,
         "Unable to find metadata file (v 1.0): "},
        {"no File Set row", [&](const fs::path &) { sql(metadata, "DELETE FROM Versions WHERE versioned_module = 'File Set component'"); },
         "0.0", "", nullptr},
        {"a malformed version", [&](const fs::path &) { sql(metadata, "UPDATE Versions SET version_string = 'one' WHERE versioned_module = 'File Set component'"); },
         "1.0", "", "Could not find stored File Sets component version: "},
        {"version 1.1", [&](const fs::path &) { sql(metadata, "UPDATE Versions SET version_string = '1.1' WHERE versioned_module = 'File Set component'"); },
         "1.1", "1.1", nullptr},
        {"version 2.0", [&](const fs::path &) { sql(metadata, "UPDATE Versions SET version_string = '2.0' WHERE versioned_module = 'File Set component'"); },
         "2.0", "2.0", nullptr},
    };
    // Taken once after recording and written back before each case, so the changes of one case do
    // not reach the next.
    const std::string original = bytes_of(metadata);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The extra block closes the stream, and so flushes the file, before the case edits it
            // with SQL.
            std::ofstream(metadata, std::ios::binary) << original;
        }
        c.prepare(dir());
        // Raises the level so that local messages such as the version fallback can be captured.
        RecordingVerbosity local(15);
        LogCapture log;
        InputFileSetModel model;
        TimeRangeProperty range;
        std::string failure = message_of([&] { model.set_properties(input(), range, false); });
        // The version is looked up and instantiated only when set_properties succeeded; otherwise
        // its failure is what gets compared below.
        if (failure == "<no exception>") {
            const ComponentVersion stored = model.find_file_set_version();
            EXPECT_EQ(stored.to_string(), c.stored);
            failure = message_of([&] {
                EXPECT_NE(model.instantiate(stored, range, qel::recording::config::RECEPTION_TIMESTAMP, false), nullptr);
            });
        }
        std::string expected = c.failure;
        if (expected == no_metadata) expected += dir().string();
        // Replaces the two characters of %s with the version: for "1.1" the text becomes "...
        // component version (1.1) found in the DB ...".
        if (expected == "1.1" || expected == "2.0") expected = newer.substr(0, newer.find("%s")) + c.failure + newer.substr(newer.find("%s") + 2);
        EXPECT_EQ(failure, expected.empty() ? "<no exception>" : expected);
        if (c.logged) {
            EXPECT_EQ(log.count_containing(c.logged), 1u);
        }
    }
}

// Tags are looked up by set_properties, which writes the times into the caller's range and marks
// it resolved.
TEST_F(RecordingTest, SymbolicTimesResolveOnceFromTheTagsTable)
{
    record();
    // The table holds milliseconds: 2000500 becomes 2000.5 seconds, and 2001250 becomes 2001.25
    // seconds.
    sql(dir() / "metadata.db",
        "INSERT INTO SymbolicTimestamps VALUES('start', 2000500, 'the second file'), ('stop', 2001250, '')");
    TimeRangeProperty range;
    range.begin_tag("start");
    range.end_tag("stop");
    // The names alone are not enough here; these flags mark them as given.
    range.begin_tag_given = range.end_tag_given = true;
    InputFileSetModel model;
    model.set_properties(input(), range, false);
    EXPECT_TRUE(range.resolved);
    EXPECT_EQ(range.begin_timestamp(), 2000 * S + 500000000);
    EXPECT_EQ(range.end_timestamp(), 2001 * S + 250000000);
    const auto instance = model.instantiate(model.find_file_set_version(), range,
                                            qel::recording::config::RECEPTION_TIMESTAMP, false);
    // The second file holds samples from 2000 to 2003 seconds, and neither neighbour reaches into
    // the window from 2000.5 to 2001.25.
    EXPECT_EQ(instance->user_data_fileset().connection_set().file_names(), std::vector<std::string>{FILES[1]});

    // A resolved range is left as it is; an unknown tag fails.
    range.begin_time(dds::core::Duration(7, 0));
    // The tags are still set in this range, so only the resolved mark keeps the begin at 7 seconds
    // instead of 2000.5.
    model.set_properties(input(), range, false);
    EXPECT_EQ(range.begin_timestamp(), 7 * S);
    TimeRangeProperty unknown;
    unknown.begin_tag("nowhere");
    unknown.begin_tag_given = true;
    EXPECT_NE(message_of([&] { model.set_properties(input(), unknown, false); }).find("tag not present in the tags table nowhere"),
              std::string::npos);
}

// The files cover 1000 to 1003, 2000 to 2003 and 3000 to 3003 seconds of reception time, and a
// file is selected when its span meets the window.
TEST_F(RecordingTest, AWindowSelectsTheFilesItOverlapsInTimeOrder)
{
    record();
    const std::string empty = "set_files:Empty file set passed to input connection set, nothing to replay";
    // The source-time row depends on samples being sent one second before reception. The third
    // file then starts at 2999 and just meets the window, while its reception times would leave it
    // out. Starting from the first file moves only the beginning: the third file stays excluded by
    // the window's end.
    const struct {
        const char *name;
        TimeRangeProperty range;
        bool from_first_file;
        bool reverse;
        SampleOrder order;
        std::vector<std::string> files;
        std::string failure;
    } cases[] = {
        {"the second file's span", window(2000, 2500), false, false, qel::recording::config::RECEPTION_TIMESTAMP, {FILES[1]}, ""},
        {"everything", window(0, -1), false, false, qel::recording::config::RECEPTION_TIMESTAMP, FILES, ""},
        {"everything in reverse", window(0, -1), false, true, qel::recording::config::RECEPTION_TIMESTAMP,
         {FILES[2], FILES[1], FILES[0]}, ""},
        {"source times: sent one second earlier", window(2002, 2999), false, false, qel::recording::config::SOURCE_TIMESTAMP,
         {FILES[1], FILES[2]}, ""},
        {"before the first sample", window(1, 999), false, false, qel::recording::config::RECEPTION_TIMESTAMP, {}, empty},
        {"from the first file", window(2000, 2500), true, false, qel::recording::config::RECEPTION_TIMESTAMP,
         {FILES[0], FILES[1]}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<InputFileSetInstance> instance;
        EXPECT_EQ(message_of([&] { instance = open(c.range, c.from_first_file, c.reverse, c.order); }),
                  c.failure.empty() ? "<no exception>" : c.failure);
        // The pointer stays null when open() threw, which the comparison above has already judged.
        if (!instance) continue;
        EXPECT_EQ(instance->user_data_fileset().connection_set().file_names(), c.files);
        EXPECT_TRUE(instance->discovery_file().connection().connected());
    }
}

// Each damage must make opening fail with a text that names the file or part concerned.
TEST_F(RecordingTest, DamagedRecordingsFailNamingWhatIsWrong)
{
    record();
    const std::string original = bytes_of(file(1));
    const struct {
        const char *name;
        std::function<void()> damage;
        // Undoes the damage, so that the next case again starts from an intact recording.
        std::function<void()> repair;
        // A fragment the failure must contain; the rest of the message is left open.
        std::string text;
    } cases[] = {
        {"a listed file missing", [&] { fs::remove(file(1)); }, [&] { std::ofstream(file(1), std::ios::binary) << original; },
         "File not found in directory: " + file(1).string()},
        {"a listed file that is not a database", [&] { std::ofstream(file(1)) << std::string(4096, 'x'); },
         [&] { std::ofstream(file(1), std::ios::binary) << original; }, file(1).string()},
        {"a file name leaving the directory",
         [&] { sql(dir() / "metadata.db", "UPDATE Files_2_0 SET file_name = '../elsewhere.db' WHERE rowid = 2"); },
         [&] { sql(dir() / "metadata.db", "UPDATE Files_2_0 SET file_name = '" + FILES[1] + "' WHERE rowid = 2"); },
         "../elsewhere.db"},
        {"no discovery database", [&] { fs::rename(dir() / "discovery.db", dir() / "kept"); },
         [&] { fs::rename(dir() / "kept", dir() / "discovery.db"); }, "discovery"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const std::string failure = message_of([&] { open(); });
        EXPECT_NE(failure.find(c.text), std::string::npos) << failure;
        c.repair();
        // Shows that the repair worked, and so that the failure came from this damage and not from
        // an earlier case.
        EXPECT_EQ(message_of([&] { open(); }), "<no exception>");
    }
    // From the run directory, "../elsewhere.db" would lead here. Opening a database can create a
    // missing file, so its absence shows that the name was refused first.
    EXPECT_FALSE(fs::exists(tmp_.path() / "elsewhere.db"));
}

// Builds an index over reception times and follows it from the summary rows through the block
// references down to single row ids.
TEST_F(RecordingTest, TheInstanceIndexOfARecordingCoversItsKeyedTablesAndPublications)
{
    record();
    // Makes sure that what is found later was built here and not left by the recording.
    ASSERT_FALSE(open()->metadata_file()->instance_history_table().has_index_for(qel::recording::config::RECEPTION));
    // Taken before the build, to show afterwards that the data files kept their bytes.
    const auto before = recorded_files();
    {
        RecordingVerbosity local(15);
        LogCapture log;
        open()->build_instance_index(qel::recording::config::RECEPTION);
        // Reported once for the table, although it exists in all three files.
        EXPECT_EQ(log.count_containing("Table unkeyed or empty, it won't be indexed: U@0"), 1u);
        EXPECT_EQ(log.count_containing("Indexing table: T@0"), 1u);
        EXPECT_EQ(log.count_containing("building the instance history index in " + (dir() / "metadata.db").string()), 1u);
    }
    // Nothing but metadata.db was written, and the hostile name ran nothing.
    EXPECT_EQ(recorded_files(), before);
    // The stream's name contains a statement that would drop this table; the row is still there.
    EXPECT_EQ(sqlite_cli(file(1), "SELECT COUNT(*) FROM [Y@0]"), std::vector<std::string>{"1"});

    const fs::path metadata = dir() / "metadata.db";
    // There is one row per instance and file: two instances in three files make 6 for "T@0", and
    // one instance in two files makes 2 for the hostile table. "U@0" is missing, as it has no
    // valid handles.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT topic_user_data_table, COUNT(*), COUNT(DISTINCT instance_handle) FROM "
                                   "InstanceHistoryIndex GROUP BY topic_user_data_table ORDER BY 1"),
              (std::vector<std::string>{"DCPSPublication|1|1", "T@0|6|2", "Y@0|1|1", HOSTILE_TABLE + "|2|1"}));
    // Each row's range runs to just before the instance's next file; the last file's is its own.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT file_index, min_reception_timestamp, max_reception_timestamp, "
                                   "min_source_timestamp, source_block_index IS NULL FROM InstanceHistoryIndex "
                                   "WHERE topic_user_data_table = 'T@0' AND hex(instance_handle) LIKE '00%' "
                                   "ORDER BY file_index"),
              (std::vector<std::string>{"0|" + std::to_string(1000 * S) + "|" + std::to_string(2000 * S - 1) + "|0|1",
                                        "1|" + std::to_string(2000 * S) + "|" + std::to_string(3000 * S - 1) + "|0|1",
                                        "2|" + std::to_string(3000 * S) + "|" + std::to_string(3002 * S) + "|0|1"}));
    // The block of instance 0 in the second file references its rows there (row ids 1 and 3).
    const auto index_blob = blob(metadata, "SELECT reception_block_index FROM InstanceHistoryIndex WHERE "
                                           "topic_user_data_table = 'T@0' AND hex(instance_handle) LIKE '00%' AND "
                                           "file_index = 1");
    const auto index = block_index_from_blob(index_blob.data(), index_blob.size());
    // Checked with ASSERT because the lines below index the first element.
    ASSERT_EQ(index.block_refs().size(), 1u);
    EXPECT_EQ(index.block_refs()[0].min_timestamp(), 2000 * S);
    // A block keeps the time of its last real sample, 2002 seconds, whereas the row's range above
    // is stretched to just before the next file.
    EXPECT_EQ(index.block_refs()[0].max_timestamp(), 2002 * S);
    // The reference leads to the block by its row id in InstanceDataBlocks.
    const auto block_blob = blob(metadata, "SELECT instance_values FROM InstanceDataBlocks WHERE rowid = " +
                                               std::to_string(index.block_refs()[0].block_row_id()));
    const auto block = instance_data_block_from_blob(block_blob.data(), block_blob.size());
    ASSERT_EQ(block.instance_values().size(), 2u);
    // Samples alternate between the instances, so instance 0 has samples 0 and 2, stored as rows 1
    // and 3.
    EXPECT_EQ(block.instance_values()[0].row_id(), 1);
    EXPECT_EQ(block.instance_values()[0].timestamp(), 2000 * S);
    EXPECT_EQ(block.instance_values()[1].row_id(), 3);

    // A reader opening the recording afterwards finds the index for reception times only.
    auto reopened = open();
    EXPECT_TRUE(reopened->metadata_file()->instance_history_table().has_index_for(qel::recording::config::RECEPTION));
    EXPECT_FALSE(reopened->metadata_file()->instance_history_table().has_index_for(qel::recording::config::SOURCE));
    EXPECT_EQ(sqlite_cli(metadata, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Covers the limit of 2048 references per block with an instance that has exactly one more.
TEST_F(RecordingTest, AFullBlockIsStoredAndTheNextReferenceStartsAnother)
{
    // 2049 samples of instance 0 in the first file: one full block and one of a single reference.
    record(2 * 2049);
    open()->build_instance_index(qel::recording::config::RECEPTION);
    const fs::path metadata = dir() / "metadata.db";
    const auto index_blob = blob(metadata, "SELECT reception_block_index FROM InstanceHistoryIndex WHERE "
                                           "topic_user_data_table = 'T@0' AND hex(instance_handle) LIKE '00%' AND "
                                           "file_index = 0");
    const auto index = block_index_from_blob(index_blob.data(), index_blob.size());
    ASSERT_EQ(index.block_refs().size(), 2u);
    // Sample times of instance 0 go up by 2 seconds. The first block ends with its reference 2047
    // at 1000 + 4094 = 5094 seconds, and the second holds the sample at 5096 seconds alone.
    const struct {
        int64_t min;
        int64_t max;
        size_t references;
    } expected[] = {{1000 * S, (1000 + 2 * 2047) * S, 2048}, {(1000 + 2 * 2048) * S, (1000 + 2 * 2048) * S, 1}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto &ref = index.block_refs()[i];
        EXPECT_EQ(ref.min_timestamp(), expected[i].min);
        EXPECT_EQ(ref.max_timestamp(), expected[i].max);
        const auto block_blob =
            blob(metadata, "SELECT instance_values FROM InstanceDataBlocks WHERE rowid = " + std::to_string(ref.block_row_id()));
        const auto block = instance_data_block_from_blob(block_blob.data(), block_blob.size());
        ASSERT_EQ(block.instance_values().size(), expected[i].references);
        EXPECT_EQ(block.instance_values().back().timestamp(), expected[i].max);
        // For the full block this is 5094 - 1000 + 1 = 4095, and for the second block 4097.
        EXPECT_EQ(block.instance_values().back().row_id(), expected[i].max / S - 1000 + 1);  // sample i is row i + 1
    }
}

TEST_F(RecordingTest, BothTimestampKindsAreIndexedEachFromItsOwnColumn)
{
    record();
    open()->build_instance_index(qel::recording::config::BOTH);
    // In the third file, instance 1 starts with sample 1, received at 3001 seconds and sent at
    // 3000. The two columns differ, so an index that took both from one timestamp would show.
    EXPECT_EQ(sqlite_cli(dir() / "metadata.db",
                         "SELECT min_reception_timestamp, min_source_timestamp FROM InstanceHistoryIndex "
                         "WHERE topic_user_data_table = 'T@0' AND hex(instance_handle) LIKE '01%' AND file_index = 2"),
              std::vector<std::string>{std::to_string(3001 * S) + "|" + std::to_string(3000 * S)});
    EXPECT_TRUE(open()->metadata_file()->instance_history_table().has_index_for(qel::recording::config::BOTH));
}

// An index is written completely or not at all, so a failed build must also take back the rows
// written before the error.
TEST_F(RecordingTest, AnIndexThatCannotBeFinishedLeavesNoRows)
{
    record();
    // The third index row fails to be written, as a full disk would make it fail.
    sql(dir() / "metadata.db", "CREATE TRIGGER full AFTER INSERT ON InstanceHistoryIndex WHEN (SELECT COUNT(*) FROM "
                               "InstanceHistoryIndex) >= 3 BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const std::string failure = message_of([&] { open()->build_instance_index(qel::recording::config::RECEPTION); });
    EXPECT_NE(failure.find("disk is full"), std::string::npos) << failure;
    // UNION ALL is needed because a plain UNION would merge the two equal zeros into one row. The
    // first two index rows had been inserted before the trigger fired, so zeros mean that they
    // were rolled back.
    EXPECT_EQ(sqlite_cli(dir() / "metadata.db", "SELECT COUNT(*) FROM InstanceHistoryIndex UNION ALL SELECT COUNT(*) FROM "
                                                "InstanceDataBlocks"),
              (std::vector<std::string>{"0", "0"}));
    // The recording stays readable.
    EXPECT_FALSE(open()->metadata_file()->instance_history_table().has_index_for(qel::recording::config::RECEPTION));
}

// Adds two indexes per user-data table in the data files. Tables without instance handles are
// included, unlike in the instance history index.
TEST_F(RecordingTest, TimestampIndexesGoIntoEveryFileThatHasTheTable)
{
    record();
    const auto metadata_before = bytes_of(dir() / "metadata.db");
    open()->add_sqlite_indexes();
    // Lists a file's indexes with their tables. Sorting by name puts the hostile table last, since
    // its lower-case x sorts after the capitals.
    const auto indexes = [&](size_t index) {
        return sqlite_cli(file(index), "SELECT name || ' on ' || tbl_name FROM sqlite_master WHERE type = 'index' ORDER BY name");
    };
    // The first file has neither "Y@0" nor the hostile table, and their absence must not make the
    // run fail.
    EXPECT_EQ(indexes(0), (std::vector<std::string>{"T@0_rt_idx on T@0", "T@0_st_idx on T@0", "U@0_rt_idx on U@0",
                                                    "U@0_st_idx on U@0"}));
    EXPECT_EQ(indexes(1), (std::vector<std::string>{"T@0_rt_idx on T@0", "T@0_st_idx on T@0", "U@0_rt_idx on U@0",
                                                    "U@0_st_idx on U@0", "Y@0_rt_idx on Y@0", "Y@0_st_idx on Y@0", HOSTILE_TABLE + "_rt_idx on " + HOSTILE_TABLE,
                                                    HOSTILE_TABLE + "_st_idx on " + HOSTILE_TABLE}));
    // "U@0" got no new rows in this file, yet its table exists and is indexed like the others.
    EXPECT_EQ(indexes(2), (std::vector<std::string>{"T@0_rt_idx on T@0", "T@0_st_idx on T@0", "U@0_rt_idx on U@0",
                                                    "U@0_st_idx on U@0",
                                                    HOSTILE_TABLE + "_rt_idx on " + HOSTILE_TABLE,
                                                    HOSTILE_TABLE + "_st_idx on " + HOSTILE_TABLE}));
    EXPECT_EQ(sqlite_cli(file(1), "SELECT COUNT(*) FROM [Y@0]"), std::vector<std::string>{"1"});
    // These indexes belong to the data files alone, so the metadata must keep its bytes.
    EXPECT_EQ(bytes_of(dir() / "metadata.db"), metadata_before);
    // A second run changes nothing.
    const auto after_first = recorded_files();
    // Existing indexes must be accepted without error, and byte equality shows that nothing is
    // rebuilt.
    open()->add_sqlite_indexes();
    EXPECT_EQ(recorded_files(), after_first);
    for (size_t i = 0; i < FILES.size(); ++i)
        EXPECT_EQ(sqlite_cli(file(i), "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << FILES[i];
}
