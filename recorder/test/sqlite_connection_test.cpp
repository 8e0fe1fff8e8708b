// The SQLite connection wrapper over real database files.
#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "testsupport/testsupport.h"

using qel::rodidave::sql_identifier;
using qel::rodidave::SQLiteConnection;
using RowIterator = SQLiteConnection::RowIterator;

namespace {

class SQLiteConnectionTest : public testsupport::TempDirTest {
protected:
    std::string db(const std::string &name = "test.db") const { return tmp_.file(name).string(); }
};

TEST(SqlIdentifier, QuotesEveryNameSafely)
{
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
    EXPECT_EQ(connection.database(), nullptr);

    const std::string missing = db("missing.db");
    try {
        connection.connect(missing, false, true);
        FAIL() << "a missing file was opened";
    } catch (const SQLiteConnection::SQLiteOpenException &e) {
        const std::string text = e.what();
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
    EXPECT_FALSE(connection.connected());
    EXPECT_NE(connection.database(), nullptr);  // closed by the destructor
}

TEST_F(SQLiteConnectionTest, InsertIteratorWritesRowAfterRowAndQueriesStartOnTheirFirstRow)
{
    SQLiteConnection connection("PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;");
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE t (n INTEGER, s STRING, b BLOB)");
    {
        RowIterator insert("insert into t VALUES (?, ?, ?)", connection);
        EXPECT_TRUE(insert.write_statement());
        EXPECT_EQ(insert.status(), 0);  // not stepped at construction
        const unsigned char bytes[] = {1, 2, 3};
        for (int64_t n = 1; n <= 3; ++n) {
            insert.bind(1, n);
            insert.bind(2, "row " + std::to_string(n));
            insert.bind(3, qel::rodidave::util::LockedBuffer<unsigned char>(const_cast<unsigned char *>(bytes), n));
            ++insert;
            EXPECT_EQ(insert.status(), SQLITE_DONE);
        }
    }
    RowIterator select("SELECT n, s, b FROM t ORDER BY n", connection);
    EXPECT_FALSE(select.write_statement());
    std::vector<std::string> texts;
    for (; select.status() == SQLITE_ROW; ++select) {
        std::string s;
        select.get(1, s);
        texts.push_back(s);
        EXPECT_EQ(sqlite3_column_bytes(select.statement(), 2), sqlite3_column_int(select.statement(), 0));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"row 1", "row 2", "row 3"}));
    EXPECT_EQ(select.status(), SQLITE_DONE);

    RowIterator empty("SELECT n FROM t WHERE n > 10", connection);
    EXPECT_EQ(empty.status(), SQLITE_DONE);

    connection.exec("INSERT INTO t VALUES (9, NULL, NULL)");
    RowIterator null_column("SELECT s FROM t WHERE n = 9", connection);
    std::string kept = "unchanged";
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
        insert.bind(2, int64_t{1});
        FAIL();
    } catch (const SQLiteConnection::SQLiteBindException &e) {
        EXPECT_EQ(e.index(), 2);
        EXPECT_NE(std::string(e.what()).find("  [SQL statement = INSERT INTO t VALUES (?)]\n  [Column being bound: 2]\n"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(RowIterator("SELEC nothing", connection), SQLiteConnection::SQLiteException);
}

TEST_F(SQLiteConnectionTest, TableExistsQuotesTheName)
{
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    const std::vector<std::string> names = {"plain", "a]b", "x\"]; DROP TABLE plain; --", "with space"};
    for (const std::string &name : names) connection.exec("CREATE TABLE " + sql_identifier(name) + " (n INTEGER)");
    for (const std::string &name : names) EXPECT_TRUE(connection.table_exists(name)) << name;
    EXPECT_FALSE(connection.table_exists("missing"));
    EXPECT_FALSE(connection.table_exists(std::string("pl\0ain", 6)));
}

TEST_F(SQLiteConnectionTest, DestroyedConnectionFinalizesLiveIteratorsBeforeClosing)
{
    auto connection = std::make_unique<SQLiteConnection>();
    connection->connect(db(), true, false);
    connection->exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    auto a = std::make_unique<RowIterator>("SELECT n FROM t", *connection);
    auto b = std::make_unique<RowIterator>("INSERT INTO t VALUES (?)", *connection);
    sqlite3 *raw = connection->database();
    ASSERT_NE(sqlite3_next_stmt(raw, nullptr), nullptr);
    connection->disconnect();
    EXPECT_EQ(a->statement(), nullptr);
    EXPECT_EQ(b->statement(), nullptr);
    connection.reset();
    // The iterators were released by the connection and leave it alone when destroyed.
    a.reset();
    b.reset();
}

TEST_F(SQLiteConnectionTest, RemovingAListenerTwiceWarns)
{
    struct Listener : SQLiteConnection::AbstractSQLiteDisconnectListener {
        int told = 0;
        void on_disconnect() override { ++told; }
    } first, second;
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    connection.add_disconnect_listener(&first);
    connection.add_disconnect_listener(&second);
    connection.remove_disconnect_listener(&first);
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 7);
    {
        LogCapture capture;
        connection.remove_disconnect_listener(&first);
        EXPECT_EQ(capture.count_containing("disconnect listener"), 1u);
    }
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    connection.disconnect();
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
        connection.exec("INSERT INTO child VALUES (42)");
        try {
            token.commit();
            FAIL() << "the violation was committed";
        } catch (const SQLiteConnection::SQLiteException &e) {
            EXPECT_NE(std::string(e.what()).find("FOREIGN KEY constraint failed"), std::string::npos) << e.what();
            EXPECT_EQ(e.statement(), "COMMIT");
        }
        EXPECT_TRUE(token.rollback());
    }
    RowIterator count("SELECT COUNT(*) FROM child", connection);
    EXPECT_EQ(sqlite3_column_int(count.statement(), 0), 0);
    // The failed transaction was rolled back: a new one can begin.
    connection.begin();
    SQLiteConnection::TransactionToken token(connection);
    connection.exec("INSERT INTO parent VALUES (1)");
}

TEST_F(SQLiteConnectionTest, TokensCommitOrRollBackWhenLeavingTheirScope)
{
    SQLiteConnection connection;
    connection.connect(db(), true, false);
    connection.exec("CREATE TABLE t (n INTEGER)");
    {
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
    holder.exec("BEGIN EXCLUSIVE");
    holder.exec("INSERT INTO t VALUES (1)");

    std::atomic<bool> done{false};
    double cpu = 0;
    std::string failure;
    std::thread writer([&] {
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
    EXPECT_FALSE(done.load());
    holder.exec("COMMIT");
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_LT(cpu, 0.5) << "the waiting writer spent " << cpu << " s of CPU time";
    RowIterator count("SELECT COUNT(*) FROM t", holder);
    EXPECT_EQ(sqlite3_column_int(count.statement(), 0), 2);
}

}  // namespace
