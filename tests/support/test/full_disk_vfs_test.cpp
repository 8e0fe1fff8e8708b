// The full-disk VFS of the test support: a connection opened while it is in place keeps working
// after the object is gone, as a service that a failed assertion left running closes its files
// after the test body (and the VFS on its stack) has ended.
#include <sqlite3.h>

#include <cstring>
#include <new>
#include <string>

#include "testsupport/full_disk_vfs.hpp"
#include "testsupport/testsupport.h"

namespace {

std::string exec(sqlite3 *db, const std::string &sql)
{
    char *msg = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
    std::string text = rc == SQLITE_OK ? std::string() : std::string(msg != nullptr ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return text;
}

class FullDiskVfsTest : public testsupport::TempDirTest {};

// A file of the full directory cannot grow; once there is room again it can.
TEST_F(FullDiskVfsTest, RefusesGrowthWhileFullOnly)
{
    FullDiskVfs disk;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(tmp_.file("a.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t (b BLOB)"), "");
    disk.fill(tmp_.path().string());
    EXPECT_NE(exec(db, "INSERT INTO t VALUES (zeroblob(100000))"), "");
    EXPECT_GT(disk.refused(), 0);
    disk.clear();
    EXPECT_EQ(exec(db, "INSERT INTO t VALUES (zeroblob(100000))"), "");
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// The connection's pager reaches its VFS again at the end of each transaction (the rollback
// journal is deleted through it) and when it closes: the VFS must outlive the object, whose
// memory here is overwritten as a reused stack frame would be. Every write then goes through,
// also to the directory that was full.
TEST_F(FullDiskVfsTest, AConnectionOpenedThroughItOutlivesIt)
{
    for (const char *mode : {"DELETE", "WAL"}) {
        SCOPED_TRACE(mode);
        alignas(FullDiskVfs) unsigned char storage[sizeof(FullDiskVfs)];
        auto *disk = new (storage) FullDiskVfs;
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(tmp_.file(std::string(mode) + ".db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(exec(db, std::string("PRAGMA journal_mode = ") + mode), "");
        EXPECT_EQ(exec(db, "CREATE TABLE t (b BLOB); BEGIN; INSERT INTO t VALUES (zeroblob(100))"), "");
        disk->fill(tmp_.path().string());
        disk->~FullDiskVfs();
        std::memset(storage, 0xa5, sizeof storage);
        EXPECT_EQ(exec(db, "INSERT INTO t VALUES (zeroblob(100000)); COMMIT"), "");
        EXPECT_EQ(exec(db, "BEGIN; INSERT INTO t VALUES (1); ROLLBACK"), "");
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    // And the next one works as the first did.
    FullDiskVfs again;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(tmp_.file("again.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(exec(db, "CREATE TABLE t (b BLOB)"), "");
    again.fill(tmp_.path().string());
    EXPECT_NE(exec(db, "INSERT INTO t VALUES (zeroblob(100000))"), "");
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
