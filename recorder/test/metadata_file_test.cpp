// The metadata database and its Files table over real SQLite files in a temporary directory.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "sqlite_test_support.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/dds/infrastructure.h"

using namespace qel::recording::sqlite::metadata;
using qel::recording::config::DO_NOT_TOUCH;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::config::OVERWRITE;
using qel::recording::config::RECEPTION_TIMESTAMP;
using qel::recording::config::SOURCE_TIMESTAMP;
using qel::recording::storage::filesets::READ;
using qel::recording::storage::filesets::WRITE;
using qel::rodidave::ServiceException;
using qel::rodidave::SQLiteConnection;
using qel::rodidave::util::ComponentVersion;

namespace {

// Checks the metadata database by driving MetadataFile on a temporary directory and then querying
// the SQLite file directly, so the expectations are about what reached the disk. The base fixture
// opens the file for writing or reading and can plant an older layout and user data files with raw
// SQL; the derived fixtures keep one write-mode file open for the Files table and the index
// tables. An empty time range is stored as minimum INT64_MAX and maximum 0, which recurs in the
// expected rows. Scopes and resets matter, because some rows and indexes are written only on
// destruction.
constexpr int64_t NONE = INT64_MAX;

// The table stores such a pair as nanoseconds: 9 s and 1 ns becomes 9000000001. The source time
// stays 0 where a test only cares about reception.
DDS_SampleInfo info(int64_t reception_sec, uint32_t reception_ns, int64_t source_sec = 0, uint32_t source_ns = 0)
{
    DDS_SampleInfo i{};
    i.reception_timestamp = {reception_sec, reception_ns};
    i.source_timestamp = {source_sec, source_ns};
    return i;
}

class MetadataTest : public testsupport::TempDirTest {
protected:
    std::filesystem::path db() const { return tmp_.file("metadata.db"); }
    std::unique_ptr<MetadataFile> open(qel::recording::storage::filesets::FileAccessMode mode,
                                       qel::recording::config::OverwritePolicyKind policy = OVERWRITE)
    {
        // The constructor only takes the settings. database_path gets the directory, not the file,
        // and does the opening, so errors about the database surface there.
        auto file = std::make_unique<MetadataFile>(mode, policy, InstanceIndexingProperty{});
        file->database_path(tmp_.path().string());
        return file;
    }
    std::set<std::string> tables() const
    {
        auto names = rows(db(), "SELECT name FROM sqlite_master WHERE type = 'table'");
        return {names.begin(), names.end()};
    }
    // A recording of the earlier layout: a "Files" table and no version row.
    void make_layout_1_0(const std::vector<std::string> &insert_rows)
    {
        // Versions is created but left empty, and Files has no source columns; a migration has to
        // take those values from the user data files.
        std::string text = "CREATE TABLE Versions(versioned_module TEXT PRIMARY KEY,version_string TEXT);"
                           "CREATE TABLE SymbolicTimestamps(tag_name TEXT PRIMARY KEY,timestamp_ms INT, "
                           "tag_description TEXT);"
                           "CREATE TABLE Files(file_name TEXT PRIMARY KEY,min_timestamp INT,max_timestamp INT);";
        // A row is spliced in as SQL text, so callers quote it themselves, as in "'it''s.db', 300,
        // 400".
        for (const auto &row : insert_rows) text += "INSERT INTO Files VALUES(" + row + ");";
        sql(db(), text);
    }
    // Writes a user data file with one table that has the source timestamp column and one, other,
    // that lacks it, so a reader of the file has to cope with both.
    void make_user_data(const std::string &name, const std::string &table, const std::vector<int64_t> &source)
    {
        // Quoted as an identifier because a test passes a table name containing brackets, quotes
        // and a space.
        const std::string quoted = qel::rodidave::sql_identifier(table);
        std::string text = "CREATE TABLE " + quoted + "(SampleInfo_source_timestamp INT, x INT);"
                           "CREATE TABLE other(y INT); INSERT INTO other VALUES(1);";
        for (int64_t s : source) text += "INSERT INTO " + quoted + " VALUES(" + std::to_string(s) + ", 0);";
        sql(tmp_.file(name), text);
    }
};

TEST_F(MetadataTest, WriteModeCreatesEveryTableWithAnEmptyVersionsTable)
{
    // The returned object is a temporary destroyed at the end of this statement, so the checks
    // below see the database after it was closed.
    open(WRITE);
    // Comparing whole sets makes an extra table fail the test as well as a missing one.
    EXPECT_EQ(tables(), (std::set<std::string>{"Files_2_0", "SymbolicTimestamps", "Versions", "InstanceDataBlocks",
                                               "InstanceHistoryIndex", "UserDataTables"}));
    // SQLite keeps the text of the CREATE statement, so even the spacing after commas is part of
    // this expectation.
    EXPECT_EQ(rows(db(), "SELECT sql FROM sqlite_master WHERE name = 'Files_2_0'"),
              std::vector<std::string>{"CREATE TABLE Files_2_0(file_name TEXT PRIMARY KEY,min_reception_timestamp "
                                       "INT,max_reception_timestamp INT,min_source_timestamp INT,max_source_timestamp "
                                       "INT)"});
    // Creating the tables does not record a version; that takes a separate store_version call.
    EXPECT_TRUE(rows(db(), "SELECT * FROM Versions").empty());
}

TEST_F(MetadataTest, WriteModeAppliesTheOverwritePolicy)
{
    {
        auto file = open(WRITE);
        // This row is the marker: it must survive the refused open and be gone after the
        // overwriting one.
        file->versions_table().store_version("x", ComponentVersion(1, 0));
    }
    const auto before = std::filesystem::file_size(db());
    const std::string text = message_of([&] { open(WRITE, DO_NOT_TOUCH); });
    EXPECT_NE(text.find("File exists and overwrite policy set to DO_NOT_TOUCH: "), std::string::npos) << text;
    // The refusal has to come before anything is written, so both the size and the marker row are
    // compared.
    EXPECT_EQ(std::filesystem::file_size(db()), before);
    EXPECT_EQ(rows(db(), "SELECT * FROM Versions").size(), 1u);

    open(WRITE, OVERWRITE);
    EXPECT_TRUE(rows(db(), "SELECT * FROM Versions").empty());
}

TEST_F(MetadataTest, DetectFindsEitherName)
{
    struct Case {
        bool old_name, new_name, expected;
    } cases[] = {{true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}};
    for (const auto &c : cases) {
        // A fresh directory for each case keeps files of one case from being detected in the next.
        // The content "x" is no database, so detection cannot depend on opening the file.
        testsupport::TempDir dir;
        if (c.old_name) dir.write_file("metadata", "x");
        if (c.new_name) dir.write_file("metadata.db", "x");
        EXPECT_EQ(MetadataFile::detect(dir.path().string()), c.expected) << c.old_name << c.new_name;
    }
}

TEST_F(MetadataTest, ReadModeOpensMetadataDbWhenBothNamesExist)
{
    // Stores the current version so the read-mode open finds a finished recording. The temporary
    // is closed before the next line.
    open(WRITE)->versions_table().store_version(MetadataFile::FILES_COMPONENT, FilesTable_2_0::VERSION);
    // With this content, choosing the wrong one of the two names would not yield the version
    // expected below.
    tmp_.write_file("metadata", "not a database");
    auto file = open(READ, DO_NOT_TOUCH);
    EXPECT_EQ(file->path().str(), db().string());
    EXPECT_EQ(file->versions_table().get_stored_version(MetadataFile::FILES_COMPONENT), FilesTable_2_0::VERSION);
}

TEST_F(MetadataTest, StoredVersionTexts)
{
    auto file = open(WRITE);
    // A version needs a number, a dot and a second number. Text after the second number is
    // ignored, so "1.5xyz" reads as 1.5, while "1" and "1-5" are refused.
    struct Case {
        const char *text;
        bool valid;
        ComponentVersion version;
    } cases[] = {{"1.5", true, {1, 5}}, {"1.5xyz", true, {1, 5}}, {"1", false, {}}, {"1-5", false, {}},
                 {"x", false, {}}};
    auto &versions = file->versions_table();
    // A component without a row reads as 0.0 instead of throwing, unlike a row whose text cannot
    // be parsed.
    EXPECT_EQ(versions.get_stored_version("none"), ComponentVersion(0, 0));
    int n = 0;
    for (const auto &c : cases) {
        // A component can hold only one row, so each case gets a name of its own: c0, c1 and so
        // on.
        const std::string component = "c" + std::to_string(n++);
        // Written as SQL because store_version takes a ComponentVersion and could not produce the
        // malformed texts.
        sql(db(), "INSERT INTO Versions VALUES('" + component + "','" + c.text + "')");
        if (c.valid) {
            EXPECT_EQ(versions.get_stored_version(component), c.version) << c.text;
        } else {
            EXPECT_EQ(message_of([&] { versions.get_stored_version(component); }),
                      std::string("VersionableComponent: invalid version string: ") + c.text);
        }
    }
}

TEST_F(MetadataTest, StoreVersionTwiceFailsAndKeepsTheRow)
{
    auto file = open(WRITE);
    // The apostrophe would break a statement that pasted the name in unescaped, both on storing
    // and on lookup.
    const std::string name = "it's a component";
    file->versions_table().store_version(name, ComponentVersion(2, 0));
    // The second version differs from the first, so a silent replacement would show as 3.1 in the
    // check below.
    EXPECT_THROW(file->versions_table().store_version(name, ComponentVersion(3, 1)),
                 SQLiteConnection::SQLiteException);
    EXPECT_EQ(file->versions_table().get_stored_version(name), ComponentVersion(2, 0));
}

TEST_F(MetadataTest, SymbolicTimestamps)
{
    auto file = open(WRITE);
    // The first value does not fit in 32 bits, and the second name holds an apostrophe, doubled
    // here only for SQL.
    sql(db(), "INSERT INTO SymbolicTimestamps VALUES('start', 1234567890123, 'd');"
              "INSERT INTO SymbolicTimestamps VALUES('o''clock', 5, '')");
    EXPECT_EQ(file->tags_table().retrieve_symbolic_timestamp("start"), 1234567890123);
    EXPECT_EQ(file->tags_table().retrieve_symbolic_timestamp("o'clock"), 5);
    // A missing tag is an error that names the tag; there is no default timestamp to mistake for a
    // real one.
    EXPECT_NE(message_of([&] { file->tags_table().retrieve_symbolic_timestamp("missing"); })
                  .find("tag not present in the tags table missing"),
              std::string::npos);
}

// ---- Files table ----

class FilesTableTest : public MetadataTest {
protected:
    void SetUp() override
    {
        file_ = open(WRITE);
        // The cast reaches the members of the 2.0 table. It also makes files_ a second owner,
        // which matters to the test that waits for the table's destruction.
        files_ = std::dynamic_pointer_cast<FilesTable_2_0>(file_->files_table());
        // Stops the test here on a failed cast, before a null files_ is used.
        ASSERT_TRUE(files_);
    }
    // SQLite counts the rows changed on this connection since it was opened. An unchanged count
    // shows that nothing was written, which comparing rows could not: rewriting equal values would
    // look the same.
    int changes() { return sqlite3_total_changes(file_->connection().database()); }
    std::vector<std::string> files_rows() { return rows(db(), "SELECT * FROM Files_2_0 ORDER BY RowID"); }
    // The table takes untyped pointers to DDS_SampleInfo. They point into infos, which is complete
    // before the first address is taken and lives until the call returns. An empty list gives an
    // empty batch.
    void store(std::vector<DDS_SampleInfo> infos)
    {
        std::vector<void *> pointers;
        for (auto &i : infos) pointers.push_back(&i);
        files_->update_min_max(pointers);
    }

    std::unique_ptr<MetadataFile> file_;
    std::shared_ptr<FilesTable_2_0> files_;
};

TEST_F(FilesTableTest, CurrentFileWritesTheFirstRowAtOnce)
{
    files_->current_file("f0");
    // The row starts with the empty range, minimum INT64_MAX and maximum 0, so the first sample
    // can lower the one and raise the other.
    EXPECT_EQ(files_rows(), std::vector<std::string>{"f0|9223372036854775807|0|9223372036854775807|0"});
    const int before = changes();
    // Naming the current file again and passing an empty name both leave the database alone.
    files_->current_file("f0");
    files_->current_file("");
    EXPECT_EQ(changes(), before);
}

TEST_F(FilesTableTest, BatchesWriteOnlyWhenTheyWidenARange)
{
    files_->current_file("f0");
    store({info(10, 0, 5, 0), info(20, 0, 6, 0)});
    EXPECT_EQ(files_rows(), std::vector<std::string>{"f0|10000000000|20000000000|5000000000|6000000000"});

    int before = changes();
    // Reception 15 s lies within 10 to 20 s, and source 5000000500 ns lies between 5000000000 and
    // 6000000000, so no bound moves.
    store({info(15, 0, 5, 500)});  // inside both ranges
    store({});
    EXPECT_EQ(changes(), before);

    // Only the reception minimum moves, from 10000000000 to 9000000001, and the row is updated
    // without waiting for a file switch.
    store({info(9, 1, 5, 500)});  // earlier reception
    EXPECT_EQ(files_rows(), std::vector<std::string>{"f0|9000000001|20000000000|5000000000|6000000000"});

    // This many seconds times 10^9 overflows int64_t. The maximum is held at INT64_MAX instead of
    // wrapping, and the minimum stays as it was.
    store({info(INT64_MAX / 2, 0, 5, 500)});  // reception beyond 64-bit nanoseconds
    EXPECT_EQ(files_rows(),
              std::vector<std::string>{"f0|9000000001|9223372036854775807|5000000000|6000000000"});
}

TEST_F(FilesTableTest, SwitchWritesTheClosedFilesRangesAndDestructionTheLastRow)
{
    files_->current_file("f0");
    store({info(1, 0, 1, 0), info(2, 0, 2, 0)});
    files_->current_file("f1");
    // Unlike the very first file, f1 gets no row at the switch; only the row of the closed file is
    // in the table.
    EXPECT_EQ(files_rows(), std::vector<std::string>{"f0|1000000000|2000000000|1000000000|2000000000"});
    bool changed = false;
    // The call reports through changed that 7 lowered the minimum, which was still INT64_MAX.
    files_->current_min_source_timestamp(7, changed);
    EXPECT_TRUE(changed);
    // Both owners have to let go, files_ here and file_ on the next line, before the table is
    // destroyed and writes its last row.
    files_.reset();
    file_->files_table().reset();
    // For f1 only the source minimum was set, so its row shows 7 there and the empty-range values
    // elsewhere.
    EXPECT_EQ(files_rows(), (std::vector<std::string>{"f0|1000000000|2000000000|1000000000|2000000000",
                                                      "f1|9223372036854775807|0|7|0"}));
}

TEST_F(FilesTableTest, FilesInRangeAndByIndex)
{
    // name, reception min/max, source min/max
    sql(db(), "INSERT INTO Files_2_0 VALUES('a', 100, 200, 1000, 2000);"
              "INSERT INTO Files_2_0 VALUES('b', 300, 400, 10, 20);"
              "INSERT INTO Files_2_0 VALUES('c', 9223372036854775807, 0, 9223372036854775807, 0);"
              "INSERT INTO Files_2_0 VALUES('d''s', 50, 60, 1, 2)");
    // Both ends of the search are inclusive: 200..300 finds 'a', which ends at 200, and 'b', which
    // starts at 300. An open end is given as NONE. The order decides which pair of columns is
    // compared: for source times 0..15 that is "d's" with 1..2 and 'b' with 10..20, but not 'a'
    // with 1000..2000.
    struct Case {
        int64_t begin, end;
        qel::recording::config::SampleOrder order;
        bool ordered, reverse;
        std::vector<std::string> expected;
    } cases[] = {
        {200, 300, RECEPTION_TIMESTAMP, true, false, {"a", "b"}},  // touching either end
        {1, 100, RECEPTION_TIMESTAMP, true, false, {"d's", "a"}},  // 'c' (maximum 0) is not returned
        {1, NONE, RECEPTION_TIMESTAMP, true, true, {"b", "a", "d's"}},
        {0, 15, SOURCE_TIMESTAMP, true, false, {"d's", "b"}},
        {401, 500, RECEPTION_TIMESTAMP, false, false, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(files_->files_in_range(c.begin, c.end, c.order, c.ordered, c.reverse), c.expected)
            << c.begin << ".." << c.end;
    // The index is the zero-based position of insertion, whatever the times are; 'c' with its
    // empty range counts too, which puts "d's" at 3.
    EXPECT_EQ(files_->file_name_by_index(0), "a");
    EXPECT_EQ(files_->file_name_by_index(3), "d's");
    // An index past the end gives an empty name, not an exception. UINT32_MAX is the value where
    // adding 1 in 32 bits would wrap to 0.
    EXPECT_EQ(files_->file_name_by_index(4), "");
    EXPECT_EQ(files_->file_name_by_index(UINT32_MAX), "");
}

TEST_F(FilesTableTest, StoredNamesThatAreNotPlainFileNamesAreRefused)
{
    // Covers a way up the tree, an absolute path, a backslash and the two directory names. The
    // check applies when names are read back, since these rows were put in by SQL.
    for (const std::string name : {"../../x.db", "/etc/passwd", "a\\b", ".", ".."}) {
        testsupport::TempDir dir;
        // Emptying the table first leaves the bad name as the sole row, so index 0 hits it, and
        // its range 1..2 falls within the search 0..10.
        sql(db(), "DELETE FROM Files_2_0; INSERT INTO Files_2_0 VALUES('" + name + "', 1, 2, 1, 2)");
        EXPECT_THROW(files_->files_in_range(0, 10, RECEPTION_TIMESTAMP, true, false), ServiceException) << name;
        EXPECT_THROW(files_->file_name_by_index(0), ServiceException) << name;
    }
}

// ---- reading and migration ----

TEST_F(MetadataTest, ReadModeMigratesALayout10RecordingOnce)
{
    make_layout_1_0({"'u0.db', 100, 200", "'it''s.db', 300, 400"});
    // The two samples become the source range 50..70, while the reception range 100..200 is
    // carried over from the Files row.
    make_user_data("u0.db", "Square@0", {50, 70});
    // A single sample makes the source minimum and maximum equal. The file and table names need
    // different kinds of quoting.
    make_user_data("it's.db", "odd ]\" 'name", {5});
    {
        // Opening for reading is what runs the migration, and DO_NOT_TOUCH does not prevent it.
        // The scope closes the file before the rows are checked.
        auto file = open(READ, DO_NOT_TOUCH);
        EXPECT_EQ(file->versions_table().get_stored_version(MetadataFile::FILES_COMPONENT), ComponentVersion(2, 0));
    }
    EXPECT_EQ(rows(db(), "SELECT * FROM Files_2_0 ORDER BY RowID"),
              (std::vector<std::string>{"u0.db|100|200|50|70", "it's.db|300|400|5|5"}));
    // A second open runs no migration: the rows stay as they are.
    sql(db(), "UPDATE Files_2_0 SET min_source_timestamp = 1");
    auto again = open(READ, DO_NOT_TOUCH);
    EXPECT_EQ(rows(db(), "SELECT min_source_timestamp FROM Files_2_0"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(again->files_table()->files_in_range(0, 1000, RECEPTION_TIMESTAMP, true, false),
              (std::vector<std::string>{"u0.db", "it's.db"}));
}

TEST_F(MetadataTest, MigrationWithAMissingFileNamesIt)
{
    // No user data file is made for this row, so there is nowhere to take the source range from.
    make_layout_1_0({"'gone.db', 100, 200"});
    const std::string text = message_of([&] { open(READ, DO_NOT_TOUCH); });
    EXPECT_NE(text.find("File not found: " + tmp_.file("gone.db").string()), std::string::npos) << text;
    // The rows are copied before the user data files are read: the reception values are there and
    // the source range is still 0.
    EXPECT_EQ(rows(db(), "SELECT * FROM Files_2_0"), std::vector<std::string>{"gone.db|100|200|0|0"});
}

TEST_F(MetadataTest, MigrationRefusesANameOutsideTheDirectory)
{
    make_layout_1_0({"'../../x.db', 100, 200"});
    // The name is refused before the file is looked for; otherwise the message would be the one
    // about a file not found.
    const std::string text = message_of([&] { open(READ, DO_NOT_TOUCH); });
    EXPECT_NE(text.find("not a plain file name in Files table: ../../x.db"), std::string::npos) << text;
}

TEST_F(MetadataTest, ReadModeLeavesAFinishedFilesTableOfADeadRecorder)
{
    // Files_2_0 created, the version row never written.
    make_layout_1_0({});
    // The old Files table is empty while Files_2_0 holds a row, so the row can only come through
    // if the existing table is left as it is.
    sql(db(), "CREATE TABLE Files_2_0(file_name TEXT PRIMARY KEY,min_reception_timestamp INT,"
              "max_reception_timestamp INT,min_source_timestamp INT,max_source_timestamp INT);"
              "INSERT INTO Files_2_0 VALUES('u.db', 1, 2, 3, 4)");
    auto file = open(READ, DO_NOT_TOUCH);
    EXPECT_EQ(rows(db(), "SELECT * FROM Files_2_0"), std::vector<std::string>{"u.db|1|2|3|4"});
    // The index tables the earlier recording lacked were added.
    EXPECT_TRUE(tables().count("InstanceDataBlocks"));
    EXPECT_TRUE(tables().count("InstanceHistoryIndex"));
    // The added tables are empty, so no instance index is reported for this recording.
    EXPECT_FALSE(file->instance_history_table().has_index_for(qel::recording::config::RECEPTION));
}

TEST_F(MetadataTest, UnreadableMetadataGivesAClearError)
{
    // The damage is applied to a valid, closed database. The expected text is a part of the
    // message, and an empty one accepts any message. A file of zero length is a valid empty
    // database to SQLite, so that case fails only at the missing Versions table.
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &)> damage;
        const char *expected;
    } cases[] = {
        {"zero length", [](const auto &p) { std::ofstream(p, std::ios::trunc); }, "Versions"},
        {"text file", [](const auto &p) { std::ofstream(p, std::ios::trunc) << "just some text\n"; }, "metadata"},
        {"cut to half",
         [](const auto &p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2); }, ""},
        {"damaged header byte",
         [](const auto &p) {
             // Opening for both input and output keeps the content; output alone would truncate
             // the file.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 3 is within the "SQLite format 3" text at the start of the file, so SQLite
             // no longer recognizes it as a database.
             f.seekp(3);
             f.put('X');
         },
         "metadata"},
        {"version 3.0",
         [](const auto &p) { sql(p, "INSERT INTO Versions VALUES('Metadata Files Table component','3.0')"); }, ""},
        {"version x",
         [](const auto &p) { sql(p, "INSERT INTO Versions VALUES('Metadata Files Table component','x')"); },
         "VersionableComponent: invalid version string: x"},
    };
    for (const auto &c : cases) {
        testsupport::TempDir dir;
        const auto path = dir.file("metadata.db");
        {
            // The writer's scope ends before the damage, so nothing it does on closing can undo or
            // mix with it.
            MetadataFile writer(WRITE, OVERWRITE, InstanceIndexingProperty{});
            writer.database_path(dir.path().string());
        }
        c.damage(path);
        // Constructed outside the lambda, because the error is expected from database_path and not
        // from the constructor.
        MetadataFile reader(READ, DO_NOT_TOUCH, InstanceIndexingProperty{});
        const std::string text = message_of([&] { reader.database_path(dir.path().string()); });
        // Needed beside the next check: an empty expected text is found in any string, even the
        // one that stands for no exception.
        EXPECT_NE(text, "<no exception>") << c.name;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.name << ": " << text;
    }
}

// ---- instance history index tables ----

using qel::recording::config::BOTH;
using qel::recording::config::InstanceIndexingTimestamps;
using qel::recording::config::RECEPTION;
using qel::recording::config::SOURCE;
using Buffer = qel::rodidave::util::LockedBuffer<unsigned char>;

class IndexTablesTest : public MetadataTest {
protected:
    void SetUp() override { file_ = open(WRITE); }
    InstanceHistoryIndexTable &history() { return file_->instance_history_table(); }
    // One row of reception timestamps only, as a writer with RECEPTION indexing stores it.
    void add(const std::string &table, unsigned char handle_byte, uint32_t file, int64_t min, int64_t max)
    {
        // All 16 bytes are the same, so search can name an instance by its first byte alone.
        std::vector<unsigned char> handle(16, handle_byte);
        std::vector<unsigned char> index{1, 2, 3};
        // The source part is left out by passing an empty buffer with the range 0, 0.
        history().store_instance_file_entry(table, Buffer(handle.data(), handle.size()), file, min, max,
                                            Buffer(index.data(), index.size()), 0, 0, Buffer());
    }
    // "handle byte/file index" of every row the search finds.
    std::set<std::string> search(const std::string &table, int64_t start)
    {
        std::set<std::string> found;
        // The search comes back already positioned on its first row, so the loop tests the status
        // before it advances. The blob is read before the next step, as SQLite may free it then.
        auto row = history().search(table, RECEPTION, start);
        for (; row->status() == SQLITE_ROW; ++*row) {
            const auto *handle = static_cast<const unsigned char *>(sqlite3_column_blob(row->statement(), 0));
            found.insert(std::to_string(handle[0]) + "/" + std::to_string(sqlite3_column_int64(row->statement(), 1)));
        }
        return found;
    }
    std::unique_ptr<MetadataFile> file_;
};

TEST_F(IndexTablesTest, BlocksRoundTrip)
{
    auto &blocks = file_->instance_data_blocks_table();
    // Zero bytes and 0xFF show that the block is stored as binary; handled as a C string it would
    // end at the first byte.
    const std::vector<unsigned char> block{0, 1, 0, 0, 2, 0, 0, 0, 0xFF};
    const int64_t id = blocks.store_block(block);
    EXPECT_EQ(blocks.get_block(id), block);
    // An unknown id and a removed one both give an empty block, not an exception.
    EXPECT_TRUE(blocks.get_block(id + 100).empty());
    blocks.remove_block(id);
    EXPECT_TRUE(blocks.get_block(id).empty());
    // Creating the statements again must be harmless, so the block is stored and read once more
    // afterwards.
    blocks.create_statements();
    blocks.create_statements();
    EXPECT_EQ(blocks.get_block(blocks.store_block(block)), block);
}

TEST_F(IndexTablesTest, HasIndexFor)
{
    for (auto kind : {RECEPTION, SOURCE, BOTH}) EXPECT_FALSE(history().has_index_for(kind)) << kind;
    add("T@0", 1, 0, 10, 20);
    EXPECT_TRUE(history().has_index_for(RECEPTION));
    EXPECT_FALSE(history().has_index_for(SOURCE));
    // BOTH needs the two kinds together; a reception index alone does not satisfy it.
    EXPECT_FALSE(history().has_index_for(BOTH));
    // The empty source buffer is stored as NULL, not as an empty blob, which is what tells the
    // kinds apart.
    EXPECT_EQ(rows(db(), "SELECT reception_block_index IS NULL, source_block_index IS NULL FROM InstanceHistoryIndex"),
              std::vector<std::string>{"0|1"});
}

TEST_F(IndexTablesTest, SearchFindsEachInstancesStateBeforeTheStart)
{
    const std::string table = "it's@0";
    add(table, 1, 0, 10, 19);   // instance 1: files 0 and 1
    add(table, 1, 1, 20, 30);
    add(table, 2, 1, 25, 30);   // instance 2 starts at 25
    // Same handle and a range that covers 16 and 27: without the filter on the table name, "1/0"
    // would wrongly turn up for 27.
    add("other@0", 1, 0, 10, 100);
    // An instance yields at most one row, the one that holds its state at the start. For 27 that
    // is file 1 for both instances, with ranges 20..30 and 25..30; for 16 instance 2 is absent
    // because it begins at 25.
    struct Case {
        int64_t start;
        std::set<std::string> expected;
    } cases[] = {
        {5, {}},                     // before every first sample
        {16, {"1/0"}},               // inside file 0; instance 2 not yet begun
        {27, {"1/1", "2/1"}},
        {1000, {"1/1", "2/1"}},      // after the last sample: the row with the greatest maximum
    };
    for (const auto &c : cases) EXPECT_EQ(search(table, c.start), c.expected) << c.start;
}

TEST_F(MetadataTest, DuplicateIndexRowsFailTheUniqueIndexAtDestructionOnly)
{
    {
        InstanceIndexingProperty indexing{true, RECEPTION};
        MetadataFile file(WRITE, OVERWRITE, indexing);
        file.database_path(tmp_.path().string());
        std::vector<unsigned char> handle(16, 7);
        // Two identical rows are accepted while the file is open, since the unique index is not
        // there yet.
        for (int i = 0; i < 2; ++i)
            file.instance_history_table().store_instance_file_entry("T", Buffer(handle.data(), 16), 0, 1, 2, Buffer(),
                                                                   0, 0, Buffer());
    }
    // Closing keeps both rows and leaves no index behind, and the failure does not escape from the
    // destructor.
    EXPECT_EQ(rows(db(), "SELECT count(*) FROM InstanceHistoryIndex"), std::vector<std::string>{"2"});
    EXPECT_TRUE(rows(db(), "SELECT name FROM sqlite_master WHERE name LIKE 'InstanceHistoryIndex%' AND type = 'index'").empty());

    testsupport::TempDir dir;
    {
        // The counterpart without duplicates: indexing for BOTH leaves two indexes after closing,
        // one for each kind of timestamp, even with no rows.
        MetadataFile file(WRITE, OVERWRITE, InstanceIndexingProperty{true, BOTH});
        file.database_path(dir.path().string());
    }
    EXPECT_EQ(rows(dir.file("metadata.db"), "SELECT name FROM sqlite_master WHERE name LIKE 'InstanceHistoryIndex%' AND type = 'index' ORDER BY name"),
              (std::vector<std::string>{"InstanceHistoryIndex_rec_idx", "InstanceHistoryIndex_src_idx"}));
}

}  // namespace
