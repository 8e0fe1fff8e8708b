// The SQLite connection wrapper over real database files.
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/full_disk_vfs.hpp"
#include "log_capture.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "testsupport/testsupport.h"

using qel::rodidave::sql_identifier;
using qel::rodidave::SQLiteConnection;
using RowIterator = SQLiteConnection::RowIterator;

namespace {

class SQLiteConnectionTest : public testsupport::TempDirTest {
protected:
    // Only builds a path in the temporary directory. The test for a missing file relies on no file
    // being created here.
    std::string db(const std::string &name = "test.db") const { return tmp_.file(name).string(); }
};

TEST(SqlIdentifier, QuotesEveryNameSafely)
{
    // Names go into square brackets unless they contain "]", which cannot be escaped inside
    // brackets. Those use double quotes, with inner quotes doubled, so a"]b would become "a""]b".
    // Either way the text stays one identifier.
    struct Case {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"Square", "[Square]"},
        {"qel/topic with spaces", "[qel/topic with spaces]"},
        {"a]b", "\"a]b\""},
        {"x\"]; DROP TABLE t; --", "\"x\"\"]; DROP TABLE t; --\""},
        {"", "[]"},
    };
    for (const Case &c : cases) EXPECT_EQ(sql_identifier(c.name), c.quoted) << c.name;
    // The explicit length keeps the NUL inside the string. SQLite reads SQL text up to the first
    // NUL, so such a name would cut the statement short and is refused.
    EXPECT_THROW(sql_identifier(std::string("a\0b", 3)), std::invalid_argument);
}

TEST_F(SQLiteConnectionTest, OpenFailuresDescribeTheFileAndMode)
{
    SQLiteConnection connection;
    try {
        connection.connect(db(), true, true);
        FAIL() << "create and read-only together were accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "precondition not met: not (create_on_open and readonly)");
    }
    // The contradictory flags are rejected before SQLite is called, so there is no handle yet and
    // the same object can be used for the next attempt.
    EXPECT_EQ(connection.database(), nullptr);

    const std::string missing = db("missing.db");
    try {
        connection.connect(missing, false, true);
        FAIL() << "a missing file was opened";
    } catch (const SQLiteConnection::SQLiteOpenException &e) {
        const std::string text = e.what();
        // rfind with position 0 tests whether the message starts with this text.
        EXPECT_EQ(text.rfind("SQLite - failed to open DB file; sqlite returned error: ", 0), 0u) << text;
        EXPECT_NE(text.find("  [SQLite return code = " + std::to_string(e.code()) + "]\n"), std::string::npos);
        EXPECT_NE(text.find("  [File = " + missing + " from working directory "), std::string::npos) << text;
        EXPECT_NE(text.find(" for readonly ]\n"), std::string::npos) << text;
    }
    EXPECT_FALSE(connection.connected());
}

TEST_F(SQLiteConnectionTest, FailedInitializationSqlLeavesTheConnectionUnconnected)
{
    SQLiteConnection connection("THIS IS NOT SQL;");
    EXPECT_THROW(connection.connect(db(), true, false), SQLiteConnection::SQLiteException);
    // A connection counts as connected only once its initialization SQL has run. The handle opened
    // before that is still held, so database() and connected() can disagree after a failure.
    EXPECT_FALSE(connection.connected());
    EXPECT_NE(connection.database(), nullptr);  // closed by the destructor
}

TEST_F(SQLiteConnectionTest, InsertIteratorWritesRowAfterRowAndQueriesStartOnTheirFirstRow)
{
    SQLiteConnection connection("PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;");
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE t (n INTEGER, s STRING, b BLOB)");
    {
        // An iterator over a writing statement waits for its values: bind fills the row and ++
        // executes it. The same iterator is bound again for the next row, so the statement must be
        // reset between rows, as SQLite refuses to bind one that has been stepped and not reset.
        RowIterator insert("insert into t VALUES (?, ?, ?)", connection);
        EXPECT_TRUE(insert.write_statement());
        EXPECT_EQ(insert.status(), 0);  // not stepped at construction
        const unsigned char bytes[] = {1, 2, 3};
        for (int64_t n = 1; n <= 3; ++n) {
            insert.bind(1, n);
            insert.bind(2, "row " + std::to_string(n));
            // The blob's length is n, giving 1, 2 and 3 bytes, so the read loop can check the size
            // of each blob against the number in its row.
            insert.bind(3, qel::rodidave::util::LockedBuffer<unsigned char>(const_cast<unsigned char *>(bytes), n));
            ++insert;
            EXPECT_EQ(insert.status(), SQLITE_DONE);
        }
    }
    RowIterator select("SELECT n, s, b FROM t ORDER BY n", connection);
    EXPECT_FALSE(select.write_statement());
    std::vector<std::string> texts;
    // A query has already been stepped to its first row by the constructor, so the loop looks at
    // the status before its first ++. Advancing first would lose "row 1".
    for (; select.status() == SQLITE_ROW; ++select) {
        std::string s;
        select.get(1, s);
        texts.push_back(s);
        EXPECT_EQ(sqlite3_column_bytes(select.statement(), 2), sqlite3_column_int(select.statement(), 0));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"row 1", "row 2", "row 3"}));
    EXPECT_EQ(select.status(), SQLITE_DONE);

    RowIterator empty("SELECT n FROM t WHERE n > 10", connection);
    // With no matching row the first step already ends the query, so callers must check the status
    // before reading columns.
    EXPECT_EQ(empty.status(), SQLITE_DONE);

    connection.exec("INSERT INTO t VALUES (9, NULL, NULL)");
    RowIterator null_column("SELECT s FROM t WHERE n = 9", connection);
    std::string kept = "unchanged";
    // A NULL column leaves the target as it was, so a caller that reuses one variable across rows
    // would keep the previous row's text unless it clears it.
    null_column.get(0, kept);
    EXPECT_EQ(kept, "unchanged");
}

TEST_F(SQLiteConnectionTest, FailuresCarryTheSqliteTextCodeAndStatement)
{
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    try {
        connection.exec("SELECT * FROM nowhere");
        FAIL();
    } catch (const SQLiteConnection::SQLiteException &e) {
        EXPECT_STREQ(e.what(), "SQLite error: no such table: nowhere\n  [SQLite return code = 1]\n"
                               "  [SQL statement = SELECT * FROM nowhere]\n");
    }
    connection.exec("CREATE TABLE t (n INTEGER)");
    RowIterator insert("INSERT INTO t VALUES (?)", connection);
    try {
        // Parameters are numbered from 1 and this statement has one, so index 2 is out of range.
        // The exception carries the index as well as the statement.
        insert.bind(2, int64_t{1});
        FAIL();
    } catch (const SQLiteConnection::SQLiteBindException &e) {
        EXPECT_EQ(e.index(), 2);
        EXPECT_NE(std::string(e.what()).find("  [SQL statement = INSERT INTO t VALUES (?)]\n  [Column being bound: 2]\n"),
                  std::string::npos)
            << e.what();
    }
    // Syntax errors appear when the iterator is constructed, because the statement is prepared
    // there.
    EXPECT_THROW(RowIterator("SELEC nothing", connection), SQLiteConnection::SQLiteException);
}

TEST_F(SQLiteConnectionTest, TableExistsQuotesTheName)
{
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    const std::vector<std::string> names = {"plain", "a]b", "x\"]; DROP TABLE plain; --", "with space"};
    for (const std::string &name : names) connection.exec("CREATE TABLE " + sql_identifier(name) + " (n INTEGER)");
    // Checked after all four tables exist, so "plain" would be missing here if the name containing
    // DROP TABLE had been run as SQL.
    for (const std::string &name : names) EXPECT_TRUE(connection.table_exists(name)) << name;
    EXPECT_FALSE(connection.table_exists("missing"));
    // A name with a NUL inside simply does not exist as a table: the lookup answers false, whereas
    // sql_identifier throws for such a name.
    EXPECT_FALSE(connection.table_exists(std::string("pl\0ain", 6)));
    // Names are compared as stored: SQLite would read "Plain" for "plain", another stream's table.
    EXPECT_FALSE(connection.table_exists("Plain"));
    EXPECT_FALSE(connection.table_exists("WITH SPACE"));
    // An index or a view of that name is no table.
    connection.exec("CREATE INDEX an_index ON plain (n); CREATE VIEW a_view AS SELECT n FROM plain");
    EXPECT_FALSE(connection.table_exists("an_index"));
    EXPECT_FALSE(connection.table_exists("a_view"));
}

// The bytes of a file, "" when it does not exist.
std::string file_bytes(const std::string &path)
{
    // If the file cannot be opened the stream is in a failed state, the iterators yield nothing
    // and the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A writer killed while its database is in write-ahead-log mode leaves committed rows in
// "<file>-wal". A read-only connection with the readers' initialization SQL (which asks for a
// memory journal) opens it, reads every committed row, and leaves the file and its log as they
// were.
TEST_F(SQLiteConnectionTest, ReadOnlyOpenOfAFileLeftInWriteAheadLogModeReadsTheLogAndWritesNothing)
{
    // The writer is a separate process so that it can end without closing its connection. Closing
    // the last connection would normally move the log into the database and delete it, leaving
    // nothing to test.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3 *handle = nullptr;
        sqlite3_open(db().c_str(), &handle);
        sqlite3_exec(handle,
                     "PRAGMA JOURNAL_MODE = WAL; PRAGMA SYNCHRONOUS = NORMAL; CREATE TABLE t (n INTEGER);"
                     "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT;"
                     "BEGIN; INSERT INTO t VALUES (3);",
                     nullptr, nullptr, nullptr);
        _exit(0);  // no close: the log stays, the last transaction is not committed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(std::filesystem::exists(db() + "-wal"));
    // Copies taken after the writer has ended and before any reader opens the file; the comparison
    // after the loop is made against these bytes.
    const std::string file = file_bytes(db());
    const std::string log = file_bytes(db() + "-wal");

    // The journal mode is requested with "=", with a schema name in lower case, in parentheses,
    // and not at all. A read-only connection has to leave out the request in each spelling.
    for (const char *initialization : {"PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;",
                                       "pragma main.journal_mode=delete; PRAGMA synchronous = OFF",
                                       "PRAGMA journal_mode ( TRUNCATE )", ""}) {
        SCOPED_TRACE(initialization);
        SQLiteConnection connection(initialization);
        ASSERT_NO_THROW(connection.connect(db(), false, true));
        RowIterator row("SELECT COUNT(*), SUM(n) FROM t", connection, true, true);
        // Two committed rows, 1 and 2, give a count of 2 and a sum of 3. Ignoring the log would
        // lose the table, and including the open transaction would give 3 and 6.
        EXPECT_EQ(sqlite3_column_int64(row.statement(), 0), 2);
        EXPECT_EQ(sqlite3_column_int64(row.statement(), 1), 3);
        RowIterator mode("PRAGMA journal_mode", connection, true, true);
        std::string text;
        mode.get(0, text);
        EXPECT_EQ(text, "wal");
    }
    EXPECT_EQ(file_bytes(db()), file);
    EXPECT_EQ(file_bytes(db() + "-wal"), log);

    // Statements of the initialization SQL that fail still fail; a read-write connection applies
    // the journal mode as before.
    EXPECT_THROW(SQLiteConnection("PRAGMA JOURNAL_MODE = MEMORY; NOT SQL").connect(db(), false, true),
                 SQLiteConnection::SQLiteException);
    // This connection changes the file's journal mode, so it has to come after the byte
    // comparisons above.
    SQLiteConnection writer("PRAGMA JOURNAL_MODE = DELETE;");
    writer.connect(db(), false, false);
    RowIterator mode("PRAGMA journal_mode", writer, true, true);
    std::string text;
    mode.get(0, text);
    EXPECT_EQ(text, "delete");
}

TEST(SQLiteConnection, StatementsThatSetTheJournalModeAreRecognised)
{
    const struct {
        const char *statement;
        bool sets;
    } cases[] = {
        {"PRAGMA JOURNAL_MODE = MEMORY;", true},
        {"  pragma journal_mode=wal", true},
        {"PRAGMA main . journal_mode = DELETE", true},
        {"PRAGMA journal_mode(OFF)", true},
        {"PRAGMA journal_mode", false},  // a query
        {"PRAGMA journal_size_limit = 100", false},
        {"PRAGMA SYNCHRONOUS = OFF", false},
        {"SELECT 'PRAGMA journal_mode = x'", false},
    };
    for (const auto &c : cases) EXPECT_EQ(SQLiteConnection::sets_journal_mode(c.statement), c.sets) << c.statement;
}

TEST_F(SQLiteConnectionTest, DestroyedConnectionFinalizesLiveIteratorsBeforeClosing)
{
    auto connection = std::make_unique<SQLiteConnection>();
    connection->connect(db(), true, false);
    connection->exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    auto a = std::make_unique<RowIterator>("SELECT n FROM t", *connection);
    auto b = std::make_unique<RowIterator>("INSERT INTO t VALUES (?)", *connection);
    sqlite3 *raw = connection->database();
    // Confirms that statements are still open on the handle. sqlite3_close refuses to close while
    // any are unfinalized, so disconnect() has to finalize the iterators' statements first.
    ASSERT_NE(sqlite3_next_stmt(raw, nullptr), nullptr);
    connection->disconnect();
    EXPECT_EQ(a->statement(), nullptr);
    EXPECT_EQ(b->statement(), nullptr);
    // The connection is destroyed before its iterators on purpose: from here on they must not
    // reach back into it.
    connection.reset();
    // The iterators were released by the connection and leave it alone when destroyed.
    a.reset();
    b.reset();
}

TEST_F(SQLiteConnectionTest, RemovingAListenerTwiceWarns)
{
    // The connection is given plain pointers to the listeners. They are declared before it and so
    // outlive it, as locals are destroyed in reverse order.
    struct Listener : SQLiteConnection::AbstractSQLiteDisconnectListener {
        int told = 0;
        void on_disconnect() override { ++told; }
    } first, second;
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    connection.add_disconnect_listener(&first);
    connection.add_disconnect_listener(&second);
    connection.remove_disconnect_listener(&first);
    // The level is raised so that the warning reaches the capture, and set to 3 afterwards so that
    // later tests do not inherit it.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 7);
    {
        LogCapture capture;
        connection.remove_disconnect_listener(&first);
        EXPECT_EQ(capture.count_containing("disconnect listener"), 1u);
    }
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    connection.disconnect();
    // The removed listener hears nothing, and the repeated removal has not affected the other one,
    // which is told exactly once.
    EXPECT_EQ(first.told, 0);
    EXPECT_EQ(second.told, 1);
}

TEST_F(SQLiteConnectionTest, CommitReportsADeferredForeignKeyViolation)
{
    SQLiteConnection connection("PRAGMA foreign_keys = ON;");
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                    "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    {
        connection.begin();
        SQLiteConnection::TransactionToken token(connection);
        // Succeeds although there is no parent 42: the constraint is deferred, so SQLite checks it
        // at COMMIT.
        connection.exec("INSERT INTO child VALUES (42)");
        try {
            token.commit();
            FAIL() << "the violation was committed";
        } catch (const SQLiteConnection::SQLiteException &e) {
            EXPECT_NE(std::string(e.what()).find("FOREIGN KEY constraint failed"), std::string::npos) << e.what();
            EXPECT_EQ(e.statement(), "COMMIT");
        }
        // A COMMIT refused for a foreign key leaves the transaction open, so there is still
        // something to roll back and the token reports success. A full disk is different: there
        // SQLite may have ended the transaction itself.
        EXPECT_TRUE(token.rollback());
    }
    RowIterator count("SELECT COUNT(*) FROM child", connection);
    EXPECT_EQ(sqlite3_column_int(count.statement(), 0), 0);
    // The failed transaction was rolled back: a new one can begin.
    connection.begin();
    SQLiteConnection::TransactionToken token(connection);
    connection.exec("INSERT INTO parent VALUES (1)");
}

// A full disk makes SQLite roll a transaction back itself, on the COMMIT or on the statement that
// needed room: the token then has nothing left to roll back, and says nothing about it (a
// "cannot rollback - no transaction is active" per failed batch flooded the log). Once there is
// room again, the connection commits as before.
TEST_F(SQLiteConnectionTest, ATransactionSQLiteEndedOnAFullDiskIsNotRolledBackAgain)
{
    // Declared before the connection so that it is in place when the database is opened and is
    // destroyed after the connection.
    FullDiskVfs disk;
    SQLiteConnection connection("PRAGMA journal_mode = WAL;");
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE t (n INTEGER, b BLOB)");
    struct Case {
        const char *name;
        bool commit;  // the token commits (else it leaves its scope after a failed statement)
    };
    for (const Case &c : {Case{"COMMIT refused", true}, Case{"statement refused", false}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        disk.fill(std::filesystem::path(db()).parent_path().string());
        int code = 0;
        {
            connection.begin();
            SQLiteConnection::TransactionToken token(connection);
            // In the first case a 1000-byte row fits in the page cache, so the lack of room shows
            // at COMMIT. In the second, 200 rows of 100000 bytes make about 20 MB, more than the
            // cache holds, so the INSERT itself has to write and fails.
            try {
                // Larger than SQLite's page cache when a statement has to spill it.
                connection.exec(c.commit ? "INSERT INTO t VALUES (1, zeroblob(1000))"
                                         : "WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 200) "
                                           "INSERT INTO t SELECT v, zeroblob(100000) FROM s");
                token.commit();
            } catch (const SQLiteConnection::SQLiteException &e) {
                // Keeps the low byte, the primary result code, in case SQLite reports an extended
                // one.
                code = e.code() & 0xff;
                // Tells the token not to commit when it leaves the scope. Its destructor runs at
                // the end of this block, so the checks below also cover what it logs.
                token.set_rollback();
            }
        }
        EXPECT_EQ(code, SQLITE_FULL);
        // Nonzero means that no transaction is open: SQLite has already rolled it back.
        EXPECT_NE(sqlite3_get_autocommit(connection.database()), 0);
        EXPECT_EQ(log.count_containing("cannot rollback"), 0u);
        EXPECT_EQ(log.count_containing("~TransactionToken"), 0u);
        disk.clear();
        connection.begin();
        SQLiteConnection::TransactionToken token(connection);
        connection.exec("INSERT INTO t VALUES (2, NULL)");
        token.commit();
    }
    RowIterator rows("SELECT group_concat(n) FROM t", connection);
    std::string all;
    rows.get(0, all);
    // One row with 2 from each of the two rounds. Neither the refused row 1 nor any of the 200
    // generated rows has survived.
    EXPECT_EQ(all, "2,2");
}

TEST_F(SQLiteConnectionTest, TokensCommitOrRollBackWhenLeavingTheirScope)
{
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE t (n INTEGER)");
    {
        // The token does not begin the transaction; begin() has to be called before it. Left alone
        // it commits when it is destroyed, and set_rollback() turns that into a rollback, so only
        // the first row remains.
        connection.begin();
        SQLiteConnection::TransactionToken token(connection);
        connection.exec("INSERT INTO t VALUES (1)");
    }
    {
        connection.begin();
        SQLiteConnection::TransactionToken token(connection);
        connection.exec("INSERT INTO t VALUES (2)");
        token.set_rollback();
    }
    RowIterator rows("SELECT group_concat(n) FROM t", connection);
    std::string all;
    rows.get(0, all);
    EXPECT_EQ(all, "1");
}

// Counts the calling thread's processor time only, so it must be called on the thread being
// measured. Time spent asleep adds next to nothing, which is how a sleeping wait is told from a
// busy one.
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(SQLiteConnectionTest, WritersWaitForAnotherConnectionsLockWithoutSpinning)
{
    SQLiteConnection holder;
    holder.connect(db(), true, false);
    holder.exec("CREATE TABLE t (n INTEGER)");
    // Holds the lock until the COMMIT below, so the writer cannot get its transaction through in
    // the meantime.
    holder.exec("BEGIN EXCLUSIVE");
    holder.exec("INSERT INTO t VALUES (1)");

    // Atomic because it is read while the writer runs. cpu and failure are read only after join(),
    // which orders the accesses, so they can be plain variables.
    std::atomic<bool> done{false};
    double cpu = 0;
    std::string failure;
    std::thread writer([&] {
        // An exception leaving the thread function would end the whole process, so its text is
        // kept and checked after the join.
        try {
            SQLiteConnection connection;
            connection.connect(db(), false, false);
            const double start = thread_cpu_seconds();
            connection.begin();
            SQLiteConnection::TransactionToken token(connection);
            connection.exec("INSERT INTO t VALUES (2)");
            token.commit();
            cpu = thread_cpu_seconds() - start;
        } catch (const std::exception &e) {
            failure = e.what();
        }
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // After 1.5 s the writer must still be waiting: it has neither slipped past the lock nor given
    // up with a busy error.
    EXPECT_FALSE(done.load());
    holder.exec("COMMIT");
    writer.join();
    EXPECT_EQ(failure, "");
    // A busy loop would burn about as much CPU time as the wait lasts, roughly 1.5 s, so a limit
    // of 0.5 s separates it from a wait that sleeps between attempts.
    EXPECT_LT(cpu, 0.5) << "the waiting writer spent " << cpu << " s of CPU time";
    RowIterator count("SELECT COUNT(*) FROM t", holder);
    EXPECT_EQ(sqlite3_column_int(count.statement(), 0), 2);
}

}  // namespace
