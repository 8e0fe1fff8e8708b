// Checkpoints of a storing connection's write-ahead log by a thread of their own, on real files.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "qel/recording/sqlite/WalCheckpointer.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/testsupport.h"

using qel::recording::sqlite::WalCheckpointer;
using qel::rodidave::SQLiteConnection;
namespace fs = std::filesystem;

namespace {

constexpr long long MiB = 1 << 20;

class WalCheckpointerTest : public testsupport::TempDirTest {
protected:
    fs::path file() const { return tmp_.path() / "rows.db"; }
    uintmax_t log_size() const
    {
        std::error_code ec;
        const uintmax_t size = fs::file_size(file().string() + "-wal", ec);
        return ec ? 0 : size;
    }
    // As the recorder opens a user-data file: one thread, the journal given, a table of rows.
    void open(SQLiteConnection &connection, const std::string &journal) const
    {
        connection.connect(file().string(), true, false, true);
        connection.exec("PRAGMA journal_mode = " + journal + "; PRAGMA synchronous = NORMAL;");
        connection.exec("CREATE TABLE IF NOT EXISTS t (v BLOB)");
    }
    // `count` transactions of one 16 KiB row each.
    static void commit_rows(SQLiteConnection &connection, int count)
    {
        for (int i = 0; i < count; ++i) connection.exec("INSERT INTO t VALUES (zeroblob(16384))");
    }
};

TEST_F(WalCheckpointerTest, TheLogStartsOverWhileCommitsGoOnAndEveryRowIsInTheFile)
{
    SQLiteConnection writer("");
    open(writer, "WAL");
    constexpr int ROWS = 4096;  // 64 MiB
    {
        WalCheckpointer checkpointer(writer, file().string(), 1 * MiB, MiB / 4);
        ASSERT_TRUE(checkpointer.active());
        commit_rows(writer, ROWS);
        // Without checkpoints the log would hold every row; with them it starts over after each
        // round of copying, so it never comes near that.
        EXPECT_LT(log_size(), static_cast<uintmax_t>(ROWS) * 16384 / 2);
    }
    // Given back to the commits: SQLite's own checkpoints go on.
    commit_rows(writer, 16);
    writer.disconnect();
    EXPECT_EQ(rows(file(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{std::to_string(ROWS + 16)});
    EXPECT_EQ(rows(file(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(WalCheckpointerTest, AFileWithoutWriteAheadLogIsLeftToItsCommits)
{
    SQLiteConnection writer("");
    open(writer, "DELETE");
    WalCheckpointer checkpointer(writer, file().string(), 1 * MiB, MiB / 4);
    EXPECT_FALSE(checkpointer.active());
    commit_rows(writer, 4);
    EXPECT_EQ(rows(file(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{"4"});
}

TEST_F(WalCheckpointerTest, AWriterClosedUnderItStopsTheCopyingAndCanBeOpenedAgain)
{
    SQLiteConnection writer("");
    open(writer, "WAL");
    WalCheckpointer checkpointer(writer, file().string(), 1 * MiB, MiB / 4);
    ASSERT_TRUE(checkpointer.active());
    commit_rows(writer, 256);
    writer.disconnect();
    EXPECT_FALSE(checkpointer.active());
    open(writer, "WAL");
    commit_rows(writer, 1);
    writer.disconnect();
    EXPECT_EQ(rows(file(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{"257"});
}

}  // namespace
