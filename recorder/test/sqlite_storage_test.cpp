// The file layer of a recording over real SQLite files: stream tables and their statements, the
// recorder's user-data files, reading one SQL over several files, and the discovery database. What
// a user sees is checked with the sqlite3 command-line tool.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "sqlite_test_support.hpp"
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"
#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"
#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/sqlite/SQLiteUserDataFileSet.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/cpp2/core.hpp"

using namespace qel::recording::sqlite;
using qel::recording::config::DO_NOT_TOUCH;
using qel::recording::config::OVERWRITE;
using qel::recording::config::RECEPTION;
using qel::recording::config::SqliteInputFileSetProperty;
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::FieldModel;
using qel::recording::storage::FieldProvider;
using qel::recording::storage::FieldValueKind;
using qel::recording::storage::FieldValueProvider;
using qel::recording::storage::filesets::READ;
using qel::recording::storage::filesets::WRITE;
using qel::rodidave::AbstractSQLiteObject;
using qel::rodidave::ServiceException;
using qel::rodidave::SQLiteConnection;
using qel::rodidave::util::ComponentVersion;
namespace fs = std::filesystem;

namespace {

// One column as a test describes it. The name goes into the SQL text, the kind selects the
// FieldModel that Columns builds, and sample marks the column that holds the serialized sample. As
// sample defaults to false, a pair such as {"c1", INT64} declares an ordinary column.
struct Column {
    std::string name;
    FieldValueKind kind;
    bool sample = false;
};

// A column list of the test's own; the accessors are never called here.
class Columns : public FieldProvider {
public:
    // The base is handed a value provider with a null type code. That is enough here because the
    // tests format statements and create tables from the columns but convert no sample through
    // them.
    Columns(const std::vector<Column> &columns, const EStorageFormat &format = EStorageFormat::XCDR_AUTO())
        : FieldProvider(format, false, new FieldValueProvider(nullptr, format))
    {
        FieldValueProvider &p = *value_provider_;
        // The order of the list is kept: it becomes the column order of CREATE TABLE and the order
        // of the placeholders in the INSERT, so parameter 1 belongs to the first entry.
        for (const Column &c : columns) {
            // m stays null for a kind without a case, so a kind that a test starts to use needs
            // its own case before the push at the end of the loop.
            std::shared_ptr<FieldModel> m;
            switch (c.kind) {
            // The empty getter and setter hold no function. Their types alone choose the
            // FieldModel constructor, and with it the kind of the column; INT64 comes out as
            // INTEGER in the CREATE text.
            case qel::recording::storage::INT64:
                m = std::make_shared<FieldModel>(c.name, FieldModel::Int64Getter{}, FieldModel::Int64Setter{}, p, c.sample);
                break;
            case qel::recording::storage::DOUBLE:
                m = std::make_shared<FieldModel>(c.name, FieldModel::DoubleGetter{}, FieldModel::DoubleSetter{}, p, c.sample);
                break;
            case qel::recording::storage::BLOB:
                m = std::make_shared<FieldModel>(c.name, FieldModel::BlobGetter{}, FieldModel::BlobSetter{}, p, c.sample);
                break;
            // A kind of its own with its own accessor types, yet the table formatter declares it
            // as BLOB, just like the plain BLOB kind above.
            case qel::recording::storage::LOCKED_BLOB:
                m = std::make_shared<FieldModel>(c.name, FieldModel::LockedBlobGetter{}, FieldModel::LockedBlobSetter{},
                                                 p, c.sample);
                break;
            case qel::recording::storage::STRING:
                m = std::make_shared<FieldModel>(c.name, FieldModel::StringGetter{}, FieldModel::StringSetter{}, p, c.sample);
                break;
            case qel::recording::storage::WSTRING:
                m = std::make_shared<FieldModel>(c.name, FieldModel::WStringGetter{}, FieldModel::WStringSetter{}, p,
                                                 c.sample);
                break;
            }
            fields_.push_back(m);
        }
    }
};

// Builds the three columns c1, c2 and a sample column. The format decides the last one:
// JSON_SQLITE gives qel_json_sample as a string, any other format gives qel_cdr_sample as a locked
// blob. It stands last, so it is the third placeholder, the one that reads json(?) in the JSON
// insert.
std::shared_ptr<FieldProvider> square_columns(const EStorageFormat &format = EStorageFormat::XCDR_AUTO())
{
    if (format == EStorageFormat::JSON_SQLITE())
        return std::make_shared<Columns>(std::vector<Column>{{"c1", qel::recording::storage::INT64},
                                                             {"c2", qel::recording::storage::BLOB},
                                                             {"qel_json_sample", qel::recording::storage::STRING, true}},
                                         format);
    return std::make_shared<Columns>(std::vector<Column>{{"c1", qel::recording::storage::INT64},
                                                         {"c2", qel::recording::storage::BLOB},
                                                         {"qel_cdr_sample", qel::recording::storage::LOCKED_BLOB, true}},
                                     format);
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The contents of every file of the directory, by name.
std::map<std::string, std::string> snapshot(const fs::path &dir)
{
    // Besides comparing contents byte for byte, tests use the number of entries: a size of 1 after
    // a recording shows that no -wal, -shm or -journal file is left beside the database.
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        // A directory is entered under its name with a fixed marker and is not descended into, so
        // a change inside it does not show in a comparison.
        if (entry.is_directory()) {
            files[entry.path().filename().string()] = "<directory>";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// How many of this process's open descriptors refer to the file.
int open_descriptors(const fs::path &file)
{
    int count = 0;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        // The error-code overloads keep the count going when a descriptor does not lead to a file,
        // such as a pipe or a socket, or is gone by the time it is read. Such an entry is not
        // counted.
        std::error_code ec;
        const fs::path target = fs::read_symlink(fd.path(), ec);
        // Compares the files themselves rather than the text of their paths, so a path spelled
        // differently or reached through a link still counts as the same file.
        if (!ec && fs::equivalent(target, file, ec) && !ec) ++count;
    }
    return count;
}

// A database file opened as a table's database, as the user-data file set and the discovery
// database are.
struct Database : AbstractSQLiteObject {
    // Connects during construction, so a SQLiteTable made over this object can create its table
    // and prepare its insert straight away. Tests that read the file with the command-line tool
    // let the object go out of scope first.
    explicit Database(const fs::path &file) { connection().connect(file.string(), true, false); }
};

// Gives each storage test paths inside the temporary directory tmp_ and a short way to make an
// output file set. Files that a test expects or forbids are looked up through file().
class SQLiteStorageTest : public testsupport::TempDirTest {
protected:
    fs::path dir() const { return tmp_.path(); }
    fs::path file(const std::string &name) const { return tmp_.file(name); }

    // Makes a file set that has no file yet: the first one is opened when the test calls
    // database_path, which is also where the overwrite policy and the expanded name are checked.
    // An empty expression keeps the property's default, which leads to qel_recorder_default_0.db.
    std::unique_ptr<OutputSQLiteUserDataFileSet> output_set(const std::string &expression = "",
                                                            qel::recording::config::OverwritePolicyKind policy = OVERWRITE)
    {
        SqliteOutputFileSetProperty property;
        if (!expression.empty()) property.filename_expression = expression;
        return std::make_unique<OutputSQLiteUserDataFileSet>(property.sql_initialization_string, property, policy, true);
    }
};

// ---- names and statements ----

TEST(TableNames, UserDataTablesCarryTheDomainAndDiscoveryTablesTheTopic)
{
    // The user-data builder appends "@" and the domain in decimal without checking its range, so
    // -1 gives "Square@-1". The discovery builder ignores the domain: 7 leaves the topic name as
    // it is.
    TableNameBuilderFactory factory;
    EXPECT_EQ(factory.create().build("Square", 0), "Square@0");
    EXPECT_EQ(factory.create().build("Square", 12), "Square@12");
    EXPECT_EQ(factory.create().build("Square", -1), "Square@-1");
    EXPECT_EQ(factory.create_discovery().build("DCPSPublication", 7), "DCPSPublication");
    // A differing minor version is refused just like a differing major one: 1.1 fails in the
    // constructor and 2.0 in create, while 1.0 is accepted.
    EXPECT_THROW(TableNameBuilderFactory(ComponentVersion(1, 1)), dds::core::IllegalOperationError);
    EXPECT_THROW(factory.create(ComponentVersion(2, 0)), dds::core::IllegalOperationError);
    EXPECT_NO_THROW(TableNameBuilderFactory(ComponentVersion(1, 0)).create_discovery());
}

// Pins the exact SQL text. The table name stands in square brackets, the column names in double
// quotes, and the insert has one placeholder per column without naming the columns, so it depends
// on the table having the same number of them.
TEST(TableStatements, CreateAndInsertTexts)
{
    const std::string name = "Square@0";
    SQLiteTableFormatter plain(name, square_columns());
    EXPECT_EQ(plain.format_create_stmt(), "CREATE TABLE [Square@0] (\"c1\" INTEGER,\"c2\" BLOB,\"qel_cdr_sample\" BLOB)");
    EXPECT_EQ(plain.format_insert_stmt(), "INSERT INTO [Square@0] VALUES (?,?,?)");
    // Wrapping the sample's placeholder in json() makes SQLite parse the text while inserting, so
    // text that is not JSON fails at the step instead of being stored.
    JSonSQLiteTableFormatter json(name, square_columns(EStorageFormat::JSON_SQLITE()));
    EXPECT_EQ(json.format_insert_stmt(), "INSERT INTO [Square@0] VALUES (?,?,json(?))");
    // An empty column list still gives one placeholder, not an empty VALUES list.
    SQLiteTableFormatter none(name, std::make_shared<Columns>(std::vector<Column>{}));
    EXPECT_EQ(none.format_insert_stmt(), "INSERT INTO [Square@0] VALUES (?)");
    // The reason comes first and the table name on a line of its own. The writer tests search for
    // the same reason text when a batch lacks a sample info.
    EXPECT_EQ(std::string(SQLiteTable::SQLiteTableException("t", "missing sample info").what()),
              "SQLite table error: missing sample info\n  [table name = t]\n");
}

// A topic name chosen by a remote peer cannot add statements, attach files or spill into the
// column list: it names exactly one table.
TEST_F(SQLiteStorageTest, HostileTopicNameMakesOneTableOfThatName)
{
    // The name holds "]", which would end a bracketed identifier, followed by text that is valid
    // SQL and a "--" that would turn the rest into a comment. Pasted in unchanged, it would name a
    // table x and run the remaining statements.
    const std::string topic = "x] (\"a\" BLOB); ATTACH DATABASE 'evil.db' AS e; CREATE TABLE e.t(b); --";
    const std::string name = TableNameBuilderFactory().create().build(topic, 0);
    {
        Database db(file("user.db"));
        SQLiteTable first(name, db, square_columns());
        // The second object finds the table that the first one made. If the lookup and the CREATE
        // statement treated the name differently, this would fail or leave a second table, and the
        // count below would not be 1.
        SQLiteTable second(name, db, square_columns());
        sqlite3_stmt *insert = second.insert_statement().get();
        ASSERT_NE(insert, nullptr);
        // Binds c1 alone. SQLite takes parameters without a binding as NULL, so the row is
        // complete without a blob or a sample.
        sqlite3_bind_int64(insert, 1, 42);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    EXPECT_EQ(sqlite_cli(file("user.db"), ".tables"), std::vector<std::string>{name});
    // The table name is fetched from sqlite_master inside the query, which spares the test from
    // quoting the awkward name itself.
    EXPECT_EQ(sqlite_cli(file("user.db"), "SELECT name FROM pragma_table_info(" +
                                                  std::string("(SELECT name FROM sqlite_master))")),
              (std::vector<std::string>{"c1", "c2", "qel_cdr_sample"}));
    EXPECT_EQ(sqlite_cli(file("user.db"), "SELECT count(*) FROM sqlite_master"), std::vector<std::string>{"1"});
    EXPECT_FALSE(fs::exists(file("evil.db")));
    // The name in the ATTACH text is relative and would resolve against the working directory, so
    // that place is checked besides the temporary directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "evil.db"));
}

// ---- tables ----

TEST_F(SQLiteStorageTest, ExistingTableIsCheckedForTheExpectedColumns)
{
    LogCapture log;
    RecordingVerbosity verbosity(3);
    // The first table lacks qel_cdr_sample, the second has all three expected columns and one
    // more. The two fail at different steps: the column check and the preparation of the insert.
    sql(file("user.db"), "CREATE TABLE [lacking@0] (c1 INTEGER, c2 BLOB);"
                         "CREATE TABLE [extra@0] (c1 INTEGER, c2 BLOB, qel_cdr_sample BLOB, more INTEGER)");
    Database db(file("user.db"));
    // The exception gives the general reason, while the name of the missing column is found in the
    // log, reported once.
    const std::string lacking = message_of([&] { SQLiteTable t("lacking@0", db, square_columns()); });
    EXPECT_TRUE(contains(lacking, "Existing table columns do not match expected columns")) << lacking;
    EXPECT_EQ(log.count_containing("Missing column : qel_cdr_sample"), 1u);

    // Every expected column is there, so the check passes; the insert has one value too few.
    try {
        SQLiteTable t("extra@0", db, square_columns());
        FAIL() << "the insert statement was prepared";
    } catch (const SQLiteConnection::SQLiteException &e) {
        // The insert offers three values to a table of four columns, which SQLite refuses when
        // preparing. The exception carries the statement, so the message leads to the table.
        EXPECT_TRUE(contains(e.statement(), "INSERT INTO [extra@0]")) << e.what();
    }
}

TEST_F(SQLiteStorageTest, TableFollowsTheRecordingIntoTheNextFileAndReleasesItsStatementOnDisconnect)
{
    // The counter in the expression starts at 0, so database_path below opens rec_0.db and the
    // later open_next_file moves on to rec_1.db.
    auto set = output_set("rec_%auto:0%.db");
    set->database_path(dir().string());
    SQLiteTable table("Square@0", *set, square_columns());
    // The set keeps plain pointers to its listeners. The table is therefore removed by hand at the
    // end, while both objects still exist.
    set->add_rollover_listener(&table);
    EXPECT_EQ(set->open_next_file(), "rec_1.db");
    // Before anything is inserted.
    EXPECT_EQ(sqlite_cli(file("rec_1.db"), ".tables"), std::vector<std::string>{"Square@0"});
    EXPECT_NE(table.insert_statement(), nullptr);

    set->connection().disconnect();
    // SQLite does not close a file while a prepared statement of the connection is alive. The
    // table must give up its insert when the connection goes, and the descriptor count of 0 shows
    // that the file was really closed.
    EXPECT_EQ(table.insert_statement(), nullptr);
    EXPECT_EQ(open_descriptors(file("rec_1.db")), 0);
    set->remove_rollover_listener(table);
}

// ---- output file set ----

TEST_F(SQLiteStorageTest, FirstFileOfTheDefaultExpressionRunsTheInitialisationSQL)
{
    {
        auto set = output_set();
        set->database_path(dir().string());
        EXPECT_EQ(set->current_file_name(), "qel_recorder_default_0.db");
        // Asks through the set's own connection, because the question is what the default
        // initialisation SQL did to the connection that records.
        SQLiteConnection::RowIterator mode("PRAGMA journal_mode", set->connection(), true, true);
        std::string text;
        mode.get(0, text);
        EXPECT_EQ(text, "wal");
    }
    // Closed cleanly: a plain rollback-journal file that a reader opens without leaving files.
    EXPECT_EQ(sqlite_cli(file("qel_recorder_default_0.db"), "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(snapshot(dir()).size(), 1u);
}

TEST_F(SQLiteStorageTest, OverwritePolicyDecidesAboutAnExistingFirstFile)
{
    sql(file("rec_0.db"), "CREATE TABLE old (x)");
    // The set is a temporary that is destroyed with the statement, so the file is closed again
    // before the command-line tool looks at it.
    const std::string refused = message_of([&] { output_set("rec_%auto:0%.db", DO_NOT_TOUCH)->database_path(dir().string()); });
    EXPECT_TRUE(contains(refused, "File exists and overwrite policy set to DO_NOT_TOUCH: " + file("rec_0.db").string()))
            << refused;
    EXPECT_EQ(sqlite_cli(file("rec_0.db"), ".tables"), std::vector<std::string>{"old"});

    output_set("rec_%auto:0%.db", OVERWRITE)->database_path(dir().string());
    // An empty table list shows that the old file was replaced, not opened and extended.
    EXPECT_EQ(sqlite_cli(file("rec_0.db"), ".tables"), std::vector<std::string>{});
}

// A journal or log left beside a missing database belongs to that old file: DO_NOT_TOUCH refuses
// it like the database itself (SQLite would apply it to the new file), OVERWRITE removes it.
TEST_F(SQLiteStorageTest, OverwritePolicyTreatsLeftoverJournalFilesLikeTheDatabase)
{
    // These are the names SQLite gives to the files beside a database: write-ahead log, rollback
    // journal and shared memory. Each round starts with just one of them and no database, so the
    // refusal must come from that file.
    for (const std::string suffix : {"-wal", "-journal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const fs::path leftover = file("rec_0.db" + suffix);
        { std::ofstream(leftover) << "left by an earlier file"; }
        const std::string refused =
                message_of([&] { output_set("rec_%auto:0%.db", DO_NOT_TOUCH)->database_path(dir().string()); });
        EXPECT_TRUE(contains(refused, "File exists and overwrite policy set to DO_NOT_TOUCH: " + leftover.string()))
                << refused;
        // The check comes before the database is opened; a refusal that left an empty rec_0.db
        // behind would be wrong.
        EXPECT_FALSE(fs::exists(file("rec_0.db")));
        EXPECT_TRUE(fs::exists(leftover));

        output_set("rec_%auto:0%.db", OVERWRITE)->database_path(dir().string());
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_EQ(sqlite_cli(file("rec_0.db"), ".tables"), std::vector<std::string>{});
        // Without this the next round would be refused because of rec_0.db, and its message would
        // name the wrong file.
        fs::remove(file("rec_0.db"));
    }
}

TEST_F(SQLiteStorageTest, ExpressionThatDoesNotExpandToAPlainFileNameIsRefused)
{
    // The recording goes into a subdirectory, so that a name such as "../x.db" would land in the
    // directory the test watches. One entry at the end means that just "rec" itself is there.
    fs::create_directory(file("rec"));
    for (const std::string expression : {"../x.db", "sub/x.db", "a\\b.db", ".", ".."}) {
        const std::string text = message_of([&] { output_set(expression)->database_path(file("rec").string()); });
        EXPECT_TRUE(contains(text, "'" + expression + "'")) << text;
        EXPECT_TRUE(contains(text, "not a plain file name")) << text;
    }
    EXPECT_EQ(snapshot(dir()).size(), 1u);
    EXPECT_TRUE(fs::is_empty(file("rec")));
}

TEST_F(SQLiteStorageTest, TimestampRangeOfTheCurrentFile)
{
    auto set = output_set();
    set->database_path(dir().string());
    SQLiteConnection &c = set->connection();
    // The tables cover the cases of the range: a value of 0, two positive values and no row at
    // all. Zero counts as no timestamp, so the minimum of 0, 5 and 7 is 5, and the empty table
    // contributes nothing.
    for (const std::string table : {"a@0", "b@0", "c@0", "empty@0"})
        c.exec("CREATE TABLE [" + table + "] (SampleInfo_reception_timestamp INTEGER)");
    c.exec("INSERT INTO [a@0] VALUES (0); INSERT INTO [b@0] VALUES (5); INSERT INTO [c@0] VALUES (7)");
    EXPECT_EQ(set->calculate_min_timestamp("SampleInfo_reception_timestamp"), 5);
    EXPECT_EQ(set->calculate_max_timestamp("SampleInfo_reception_timestamp"), 7);
    // A zero beside positive values in one table hides none of them.
    c.exec("CREATE TABLE [f@0] (SampleInfo_reception_timestamp INTEGER); INSERT INTO [f@0] VALUES (0), (3)");
    // The values are now 0, 5, 7, 0 and 3. Taking the minimum of f@0 first and dropping it for
    // being 0 would lose the 3 and give 5.
    EXPECT_EQ(set->calculate_min_timestamp("SampleInfo_reception_timestamp"), 3);

    LogCapture log;
    RecordingVerbosity verbosity(3);
    // One table without the column is enough to make both calculations fail. Each logs the
    // exception and returns the value of an empty range, INT64_MAX for the minimum and 0 for the
    // maximum, instead of throwing.
    c.exec("CREATE TABLE [d@0] (other INTEGER); INSERT INTO [d@0] VALUES (9)");
    EXPECT_EQ(set->calculate_min_timestamp("SampleInfo_reception_timestamp"), INT64_MAX);
    EXPECT_EQ(set->calculate_max_timestamp("SampleInfo_reception_timestamp"), 0);
    EXPECT_EQ(log.count_containing("Caught exception"), 2u);
}

// Collects the names it is told. The set passes the bare file name, and a listener added after
// database_path hears nothing about the first file.
struct Listener : IRolloverListener {
    std::vector<std::string> files;
    void on_rollover(const std::string &name) override { files.push_back(name); }
};

// Removing one stream's listener (one route removed) must not freeze the recording in its
// current file.
TEST_F(SQLiteStorageTest, RemovingAListenerKeepsRollingOver)
{
    auto set = output_set("rec_%auto:0%.db");
    set->database_path(dir().string());
    Listener a, b, unknown;
    set->add_rollover_listener(&a);
    set->add_rollover_listener(&b);
    set->remove_rollover_listener(a);
    EXPECT_FALSE(set->listener_removed());
    // Removing a listener again, or one that was never added, changes nothing: b stays registered
    // and the flag stays false.
    set->remove_rollover_listener(a);
    set->remove_rollover_listener(unknown);
    EXPECT_EQ(set->rollover_listeners(), std::vector<IRolloverListener *>{&b});
    EXPECT_FALSE(set->listener_removed());
    set->open_next_file();
    EXPECT_EQ(b.files, std::vector<std::string>{"rec_1.db"});
    EXPECT_TRUE(a.files.empty());
}

// ---- reading across files ----

class ConnectionSetTest : public SQLiteStorageTest {
protected:
    // rec_0 and rec_2 hold [t] with rows 1,2 and 3; rec_1 has no such table.
    void SetUp() override
    {
        // The rows of rec_0 and rec_2 are built for the column tests: row 1 has bytes in each
        // column, row 2 is NULL after v, and row 3 has empty values, which are not NULL.
        sql(file("rec_0.db"), "CREATE TABLE t (v INTEGER, b BLOB, s STRING, w WSTRING); INSERT INTO t VALUES (1, x'0102', 'one', 'uno'), (2, NULL, NULL, NULL)");
        sql(file("rec_1.db"), "CREATE TABLE other (v INTEGER); INSERT INTO other VALUES (9)");
        sql(file("rec_2.db"), "CREATE TABLE t (v INTEGER, b BLOB, s STRING, w WSTRING); INSERT INTO t VALUES (3, x'', '', '')");
        // Taken after the files are complete and before the input set is told the directory, so it
        // can prove later that reading changed nothing.
        before_ = snapshot(dir());
        input_.database_path(dir().string());
    }

    SqliteInputFileSetProperty property_;
    // Built from property_, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    InputSQLiteUserDataFileSet input_{property_};
    std::map<std::string, std::string> before_;
};

TEST_F(ConnectionSetTest, OneStatementReadsTheFilesInOrderAndSkipsAFileWithoutTheTable)
{
    LogCapture log;
    RecordingVerbosity verbosity(3);
    input_.set_files({"rec_0.db", "rec_1.db", "rec_2.db"}, property_.sqlite_init_string());
    SQLiteConnectionSet::SQLiteRowIteratorSet rows(input_.connection_set().connections());
    // The ORDER BY sorts within one file. Across files the order is that of the list given to
    // set_files, which is why 3 from rec_2.db follows 1 and 2 from rec_0.db.
    rows.set_statement("SELECT v FROM t ORDER BY v", true, false);
    std::vector<int64_t> values;
    for (; !rows.at_end(); ++rows) {
        int64_t v = 0;
        rows.get(0, v);
        values.push_back(v);
    }
    EXPECT_EQ(values, (std::vector<int64_t>{1, 2, 3}));
    // The file without the table costs one log entry with its path and is skipped. When no file at
    // all accepts the statement, as with the table "missing" below, set_statement throws instead.
    EXPECT_EQ(log.count_containing("Exception caught while preparing SQLite statement"), 1u);
    EXPECT_EQ(log.count_containing("    File : " + file("rec_1.db").string()), 1u);

    SQLiteConnectionSet::SQLiteRowIteratorSet none(input_.connection_set().connections());
    const std::string text = message_of([&] { none.set_statement("SELECT v FROM missing", true, false); });
    EXPECT_TRUE(contains(text, "SQLite statement could not be prepared in any of the connections")) << text;
}

TEST_F(ConnectionSetTest, ColumnsWithoutBytesLeaveTheOutputUnchanged)
{
    input_.set_files({"rec_0.db", "rec_2.db"}, property_.sqlite_init_string());
    SQLiteConnectionSet::SQLiteRowIteratorSet rows(input_.connection_set().connections());
    rows.set_statement("SELECT v, b, s, w FROM t ORDER BY v", true, false);
    std::vector<unsigned char> blob;
    std::string text;
    std::u16string wide;
    // The first row fills them; NULL, then empty values in the next file leave them as they are.
    for (int row = 1; row <= 3; ++row, ++rows) {
        ASSERT_FALSE(rows.at_end());
        rows.get(1, blob);
        rows.get(2, text);
        rows.get(3, wide);
        EXPECT_EQ(blob, (std::vector<unsigned char>{1, 2}));
        EXPECT_EQ(text, "one");
        EXPECT_EQ(wide, u"uno");
        // has_no_data is true for NULL and for a value of no bytes, is_null for NULL alone. So row
        // 2 gives true and true, row 3 true and false.
        EXPECT_EQ(rows.has_no_data(1), row > 1);
        EXPECT_EQ(rows.is_null(1), row == 2);
    }
    EXPECT_TRUE(rows.at_end());
}

TEST_F(ConnectionSetTest, CursorOfAnUnpreparedSetFailsForEveryOperation)
{
    SQLiteConnectionSet::SQLiteRowIteratorSet rows(input_.connection_set().connections());
    int64_t value = 0;
    // The name is the function that the message must carry. The increment checks at_end first, so
    // its message carries that name too.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
            {"at_end", [&] { (void)rows.at_end(); }},
            {"at_end", [&] { ++rows; }},
            {"get", [&] { rows.get(0, value); }},
            {"is_null", [&] { (void)rows.is_null(0); }},
            {"has_no_data", [&] { (void)rows.has_no_data(0); }}};
    for (const auto &[function, action] : cases) {
        const std::string text = message_of(action);
        EXPECT_TRUE(contains(text, function + ":")) << text;
        EXPECT_TRUE(contains(text, "SQLite statement was not be prepared in any of the connections")) << text;
    }
}

TEST_F(ConnectionSetTest, LocateDataFindsOneRowOrNamesTheSetsFiles)
{
    input_.set_files({"rec_0.db", "rec_2.db"}, property_.sqlite_init_string());
    // Gives the rows the reception times 100 and 200 while the set already has the file open. The
    // file has changed, so the snapshot is taken anew below.
    sql(file("rec_0.db"), "ALTER TABLE t ADD COLUMN SampleInfo_reception_timestamp INTEGER; UPDATE t SET SampleInfo_reception_timestamp = 100 * v");
    before_ = snapshot(dir());
    // The SQL has no condition of its own; the row is found by the 2 and the 200 that are passed
    // along. With 201 the same call finds nothing and reports the file name.
    auto row = input_.connection_set().locate_data("rec_0.db", 2, 200, RECEPTION, "SELECT v FROM [t] ");
    EXPECT_EQ(sqlite3_column_int64(row->statement(), 0), 2);
    // Lets go of the row and its statement before the failing lookups and the final comparison of
    // the files.
    row.reset();

    const std::string unknown = message_of([&] {
        input_.connection_set().locate_data("rec_9.db", 2, 200, RECEPTION, "SELECT v FROM [t] ");
    });
    EXPECT_TRUE(contains(unknown, "Failed to locate instance data: file not found")) << unknown;
    EXPECT_TRUE(contains(unknown, "# files in connection set = 2        rec_0.db\n        rec_2.db\n")) << unknown;
    const std::string no_row = message_of([&] {
        input_.connection_set().locate_data("rec_0.db", 2, 201, RECEPTION, "SELECT v FROM [t] ");
    });
    EXPECT_TRUE(contains(no_row, "Failed to locate instance data:\n    file name = rec_0.db")) << no_row;
    EXPECT_TRUE(contains(message_of([&] {
                             input_.connection_set().locate_data("../rec_0.db", 1, 100, RECEPTION, "SELECT v FROM [t] ");
                         }),
                         "not a plain file name"));
    EXPECT_EQ(snapshot(dir()), before_);
}

// Reading never writes: no file changes, none is created, and a damaged file is an error that
// names it rather than a file without the table.
TEST_F(ConnectionSetTest, ReadingLeavesEveryFileAsItWasAndRefusesBadFiles)
{
    {
        input_.set_files({"rec_0.db", "rec_1.db", "rec_2.db"}, property_.sqlite_init_string());
        SQLiteConnectionSet::SQLiteRowIteratorSet rows(input_.connection_set().connections());
        rows.set_statement("SELECT v FROM t", true, false);
        while (!rows.at_end()) ++rows;
    }
    EXPECT_EQ(snapshot(dir()), before_);

    EXPECT_TRUE(contains(message_of([&] { input_.set_files({}, ""); }),
                         "Empty file set passed to input connection set, nothing to replay"));
    // A missing second file makes the whole list fail. SQLite can create a database when it opens
    // a path, so the test also checks that gone.db did not appear.
    const std::string missing = message_of([&] { input_.set_files({"rec_0.db", "gone.db"}, ""); });
    EXPECT_TRUE(contains(missing, "File not found in directory: " + file("gone.db").string())) << missing;
    EXPECT_TRUE(contains(message_of([&] { input_.set_files({"../x.db"}, ""); }), "not a plain file name"));
    EXPECT_FALSE(fs::exists(file("gone.db")));

    std::ofstream(file("text.db")) << "not a database, just some text that is long enough to have a header...";
    std::string big = "CREATE TABLE t (v INTEGER, b BLOB);";
    // Forty rows with blobs of 2000 bytes make about 80,000 bytes, many pages. Cutting the file in
    // half below leaves an intact header that speaks of more pages than there are, whereas text.db
    // fails at the header itself.
    for (int i = 0; i < 40; ++i) big += "INSERT INTO t VALUES (" + std::to_string(i) + ", randomblob(2000));";
    sql(file("cut.db"), big);
    fs::resize_file(file("cut.db"), fs::file_size(file("cut.db")) / 2);
    const auto damaged = snapshot(dir());
    for (const std::string name : {"text.db", "cut.db"}) {
        try {
            // The intact rec_0.db stands first, so the file named in the exception has to be the
            // damaged one and not simply the first of the list.
            input_.set_files({"rec_0.db", name}, property_.sqlite_init_string());
            FAIL() << name << " was accepted";
        } catch (const SQLiteConnection::SQLiteOpenException &e) {
            EXPECT_TRUE(contains(e.file(), file(name).string())) << e.what();
        }
    }
    EXPECT_EQ(snapshot(dir()), damaged);
}

// ---- discovery database ----

TEST_F(SQLiteStorageTest, DiscoveryFileReadModePrefersDiscoveryDbAndNeverCreatesOne)
{
    const std::string missing = message_of([&] { SQLiteDiscoveryFile(READ, OVERWRITE).database_path(dir().string()); });
    EXPECT_TRUE(contains(missing, "File not found in directory: " + file("discovery").string())) << missing;
    // "discovery" is also the beginning of "discovery.db", so the search above would match either
    // name. Comparing the last nine characters shows that the message ends in the name without the
    // extension.
    EXPECT_EQ(missing.substr(missing.size() - 9), "discovery");
    EXPECT_TRUE(fs::is_empty(dir()));

    sql(file("discovery"), "CREATE TABLE old (x)");
    {
        SQLiteDiscoveryFile d(READ, OVERWRITE);
        d.database_path(dir().string());
        EXPECT_EQ(d.path().str(), file("discovery").string());
        EXPECT_TRUE(SQLiteTable::table_exists(d.connection(), "old"));
    }
    // Both names now exist. The file with the extension wins, and the table list confirms that it
    // is the one opened.
    sql(file("discovery.db"), "CREATE TABLE DCPSPublication (x)");
    const auto before = snapshot(dir());
    {
        SQLiteDiscoveryFile d(READ, OVERWRITE);
        d.database_path(dir().string());
        EXPECT_EQ(d.path().str(), file("discovery.db").string());
        EXPECT_TRUE(SQLiteTable::table_exists(d.connection(), "DCPSPublication"));
        // The connection is read-only, so even a statement given to it directly fails and the
        // snapshot below still matches.
        EXPECT_THROW(d.connection().exec("CREATE TABLE x (y)"), SQLiteConnection::SQLiteException);
    }
    EXPECT_EQ(snapshot(dir()), before);
}

TEST_F(SQLiteStorageTest, DiscoveryFileWriteModeAppliesTheOverwritePolicy)
{
    sql(file("discovery.db"), "CREATE TABLE DCPSPublication (x)");
    const std::string refused = message_of([&] { SQLiteDiscoveryFile(WRITE, DO_NOT_TOUCH).database_path(dir().string()); });
    EXPECT_TRUE(contains(refused, "File exists and overwrite policy set to DO_NOT_TOUCH: " + file("discovery.db").string()))
            << refused;
    EXPECT_EQ(sqlite_cli(file("discovery.db"), ".tables"), std::vector<std::string>{"DCPSPublication"});
    {
        SQLiteDiscoveryFile d(WRITE, OVERWRITE);
        d.database_path(dir().string());
        EXPECT_FALSE(SQLiteTable::table_exists(d.connection(), "DCPSPublication"));
        SQLiteTable table(TableNameBuilderFactory().create_discovery().build("DCPSPublication", 0), d, square_columns());
    }
    // SQLite keeps the text of the CREATE statement, so this compares the table in the file with
    // the formatter's exact output, here without a domain in the name.
    EXPECT_EQ(sqlite_cli(file("discovery.db"), ".schema"),
              std::vector<std::string>{"CREATE TABLE [DCPSPublication] (\"c1\" INTEGER,\"c2\" BLOB,\"qel_cdr_sample\" BLOB);"});
    EXPECT_EQ(sqlite_cli(file("discovery.db"), "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(snapshot(dir()).size(), 1u);
}

}  // namespace
