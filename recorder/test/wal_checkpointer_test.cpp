// Checkpoints of a storing connection's write-ahead log by a thread of their own, on real files.
#include <sqlite3.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include <fstream>

#include "qel/recording/sqlite/WalCheckpointer.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "log_capture.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/testsupport.h"
#include "testsupport/wal_header.hpp"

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

// While commits go on, the log is copied into the file and starts over, again and again: its
// header's checkpoint sequence number goes up twice (without the copying it never would, and
// the log would hold every row), and the file holds every row. How many commits a round of
// copying takes is the disk against the CPU: a round still going after 16 MiB of rows gets
// its commits paced (one each 10 ms), so that however busy the disk is, the copying catches up
// with them and the log on disk stays bounded. The deadline only ends a hang.
TEST_F(WalCheckpointerTest, TheLogStartsOverWhileCommitsGoOnAndEveryRowIsInTheFile)
{
    SQLiteConnection writer("");
    open(writer, "WAL");
    const fs::path log = file().string() + "-wal";
    constexpr int PACED_AFTER = 1024;  // rows since the log last started over: 16 MiB
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    int committed = 0;
    int since_restart = 0;
    long long first = -1, last = -1;
    {
        WalCheckpointer checkpointer(writer, file().string(), 1 * MiB, MiB / 4);
        ASSERT_TRUE(checkpointer.active());
        while ((first < 0 || last < first + 2) && std::chrono::steady_clock::now() < deadline) {
            if (since_restart >= PACED_AFTER) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            commit_rows(writer, 1);
            ++committed;
            ++since_restart;
            // Read between commits: nothing else writes the log's header.
            const long long sequence = testsupport::wal_checkpoint_sequence(log);
            if (first < 0) first = sequence;
            if (sequence != last) since_restart = 0;
            last = sequence;
        }
        EXPECT_GE(last, first + 2) << committed << " rows committed, the log holds " << log_size() << " bytes";
    }
    // Given back to the commits: SQLite's own checkpoints go on.
    commit_rows(writer, 16);
    writer.disconnect();
    EXPECT_EQ(rows(file(), "SELECT COUNT(*) FROM t"), std::vector<std::string>{std::to_string(committed + 16)});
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

// A file system of its own, 16 MiB in memory, mounted for the test; the test is skipped where
// mounting is not permitted (the full-disk tests through a VFS cover the rest without one).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path &dir) : dir_(dir)
    {
        fs::create_directories(dir_);
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16m") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

// On a file system with less room than the usual start of copying (64 MiB), the log is copied
// once it takes a quarter of the room left: the file gets the rows, and the log never takes the
// room its copy needs (left to itself it filled the disk and the file stayed empty, for good).
// Failed checkpoints on the full disk are said once, not per round. With room again (a 4 MiB
// filler removed) commits resume: each refused one is tried again until commits succeed, and
// then 512 more succeed, each adding a row and removing the oldest. Their log traffic (over
// 8 MiB) is more than the room, so they succeed only if the log is copied and starts over
// again and again; how many are refused on the way is the disk against the CPU and is not
// counted. The deadline only ends a hang.
TEST_F(WalCheckpointerTest, OnASmallFileSystemTheFileGetsTheRowsAndCommitsGoOnWhenRoomComesBack)
{
    const fs::path dir = tmp_.path() / "small";
    SmallFileSystem small(dir);
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path db = dir / "rows.db";
    {
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string mib(MiB, '\0');
        for (int i = 0; i < 4; ++i) filler << mib;
    }
    RecordingVerbosity warnings(7);
    LogCapture log;
    SQLiteConnection writer("");
    writer.connect(db.string(), true, false, true);
    writer.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE t (v BLOB)");
    int committed = 0;
    {
        WalCheckpointer checkpointer(writer, db.string());
        ASSERT_TRUE(checkpointer.active());
        int refused = 0;
        for (int i = 0; i < 2000 && refused < 50; ++i) {
            try {
                writer.exec("INSERT INTO t VALUES (zeroblob(16384))");
                ++committed;
            } catch (const SQLiteConnection::SQLiteException &e) {
                ASSERT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
                ++refused;
            }
        }
        ASSERT_EQ(refused, 50);
        // The file holds most of what was committed (about 12 MiB of rows fit).
        EXPECT_GT(fs::file_size(db), static_cast<uintmax_t>(committed) * 16384 / 2) << committed << " rows";
        EXPECT_LE(log.count_containing("Checkpoint of"), 1u);

        fs::remove(dir / "filler");
        constexpr int MORE = 512;
        int resumed = 0;
        int refused_after = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (resumed < MORE && std::chrono::steady_clock::now() < deadline) {
            try {
                writer.exec("BEGIN; INSERT INTO t VALUES (zeroblob(16384)); "
                            "DELETE FROM t WHERE rowid = (SELECT MIN(rowid) FROM t); COMMIT");
                ++resumed;
            } catch (const SQLiteConnection::SQLiteException &e) {
                ASSERT_EQ(e.code() & 0xff, SQLITE_FULL) << e.what();
                if (sqlite3_get_autocommit(writer.database()) == 0) writer.exec("ROLLBACK");
                ++refused_after;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(resumed, MORE) << refused_after << " refused since room came back, the log holds "
                                 << fs::file_size(db.string() + "-wal") << " bytes";
        EXPECT_LE(log.count_containing("Checkpoint of"), 1u);
    }
    writer.disconnect();
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM t"), std::vector<std::string>{std::to_string(committed)});
    EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}
