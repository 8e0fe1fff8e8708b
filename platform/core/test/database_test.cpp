/*
 * Tests a keyed in-memory table reached through cursors, with two-GUID keys and a small writable
 * area per record. The fixture builds a worker factory, a per-thread worker registry, two
 * exclusive areas, the database, one table and a cursor for the main thread. Tests insert through
 * that cursor, then look up, walk, remove or follow weak references. Other threads fetch their own
 * cursor on the same table, because a cursor belongs to a worker and the registry picks the worker
 * by calling thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vesk/core/database.h"

namespace {

// Plain bytes have no padding, so two of these can be compared as one 32-byte block.
struct Guid {
    unsigned char bytes[16];
};

// Stores the low 16 bits with the high byte first, so that memcmp order equals numeric order. For
// 299 (0x12B), byte 14 is 1 and byte 15 is 43; with the bytes swapped, 256 would sort before 2.
Guid guid(int n)
{
    Guid g{};
    g.bytes[15] = static_cast<unsigned char>(n);
    g.bytes[14] = static_cast<unsigned char>(n >> 8);
    return g;
}

// key of a "remote provider, source" table
struct PairKey {
    Guid remote;
    Guid source;
};

// The remote GUID comes first and decides the order, which keeps all records of one remote next to
// each other. The partial-key walk depends on this.
int comparePairKeys(const void *l, const void *r)
{
    return memcmp(l, r, sizeof(PairKey));  // GUID by GUID in key order
}

struct ReadWrite {
    long long sequence;
    int distance;
};

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory_ = REDAWorkerFactory_new(2);
        registry_ = REDAWorkerPerThread_new(factory_);
        adminEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 50, "dbAdminEA");
        tableEA_ = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "tableEA");
        db_ = REDADatabase_new(factory_, adminEA_);
        ASSERT_NE(db_, nullptr);
        // The zero means that records carry no read-only data, which is why the inserts pass null
        // for it.
        REDATableDescription d = {sizeof(PairKey), comparePairKeys, 0, sizeof(ReadWrite)};
        table_ = REDADatabase_createTable(db_, "2_syncRemoteProviderSourceTable", &d, tableEA_);
        ASSERT_NE(table_, nullptr);
        cursor_ = REDADatabase_getCursor(db_, "2_syncRemoteProviderSourceTable", REDAWorkerPerThread_getWorker(registry_));
        ASSERT_NE(cursor_, nullptr);
    }
    void TearDown() override
    {
        // Teardown runs against the order of creation: the database uses the exclusive areas and
        // the worker factory, so it must go before them, and the factory goes last.
        REDADatabase_delete(db_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, tableEA_);
        REDAWorkerFactory_destroyExclusiveArea(factory_, adminEA_);
        REDAWorkerPerThread_delete(registry_);
        REDAWorkerFactory_delete(factory_);
    }
    // Inserts a record that must be new. A fatal assertion here leaves just this helper, so the
    // calling test carries on after the failure is recorded.
    void insert(int remote, int source, long long seq, REDAWeakReference *ref = nullptr)
    {
        PairKey k{guid(remote), guid(source)};
        ReadWrite rw{seq, 0};
        DDS_Boolean existed = DDS_BOOLEAN_TRUE;
        ASSERT_TRUE(REDACursor_assertRecord(cursor_, &k, nullptr, &rw, &existed, ref));
        ASSERT_FALSE(existed);
    }
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorkerPerThread *registry_ = nullptr;
    REDAExclusiveArea *adminEA_ = nullptr;
    REDAExclusiveArea *tableEA_ = nullptr;
    REDADatabase *db_ = nullptr;
    REDATable *table_ = nullptr;
    REDACursor *cursor_ = nullptr;
};

TEST_F(DatabaseTest, AssertFindAndAlreadyExistsAreNormalOutcomes)
{
    insert(1, 7, 100);
    PairKey k{guid(1), guid(7)};
    // Offered for a key that already exists. The call still succeeds, sets the flag and puts the
    // cursor on the stored record, whose sequence stays 100.
    ReadWrite other{5, 5};
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(REDACursor_assertRecord(cursor_, &k, nullptr, &other, &existed, nullptr));
    EXPECT_TRUE(existed);
    EXPECT_EQ(static_cast<ReadWrite *>(REDACursor_getReadWriteArea(cursor_))->sequence, 100);  // not overwritten
    // The area is the record's own storage, not a copy: the later lookup by key reads 101.
    static_cast<ReadWrite *>(REDACursor_getReadWriteArea(cursor_))->sequence = 101;
    PairKey missing{guid(2), guid(7)};
    LogCapture capture;
    EXPECT_FALSE(REDACursor_gotoKeyEqual(cursor_, &missing));
    EXPECT_TRUE(capture.lines().empty());  // not found is not an error
    ASSERT_TRUE(REDACursor_gotoKeyEqual(cursor_, &k));
    EXPECT_EQ(static_cast<ReadWrite *>(REDACursor_getReadWriteArea(cursor_))->sequence, 101);
    // The pointer is non-null even though this table's read-only size is zero.
    EXPECT_EQ(REDACursor_getReadOnlyArea(cursor_) != nullptr, true);
    EXPECT_EQ(REDATable_getRecordCount(table_), 1);
    EXPECT_EQ(REDADatabase_createTable(db_, "2_syncRemoteProviderSourceTable", nullptr, nullptr), nullptr);
}

TEST_F(DatabaseTest, WalkFromAPartialKeyInKeyOrder)
{
    insert(2, 9, 1);
    insert(1, 3, 1);
    insert(2, 4, 1);
    insert(3, 1, 1);
    insert(2, 1, 1);
    // every record of remote provider 2, from the key (2, zero)
    PairKey from{guid(2), guid(0)};
    std::vector<int> sources;
    // A zero source is the lowest possible, so the search lands on (2, 1), the first record of
    // remote 2. The walk passes (2, 4) and (2, 9) and stops at (3, 1), where the remote differs.
    for (bool ok = REDACursor_gotoKeyLargerOrEqual(cursor_, &from); ok; ok = REDACursor_gotoNext(cursor_)) {
        const PairKey *key = static_cast<const PairKey *>(REDACursor_getKey(cursor_));
        if (memcmp(&key->remote, &from.remote, sizeof(Guid)) != 0) break;
        sources.push_back(key->source.bytes[15]);
    }
    EXPECT_EQ(sources, (std::vector<int>{1, 4, 9}));
}

TEST_F(DatabaseTest, RemovingWhileWalkingAndWeakReferences)
{
    REDAWeakReference refs[4];
    // Gives sequences 0 to 3 to sources 1 to 4, so refs[i] points at the record with sequence i.
    for (int i = 0; i < 4; ++i) insert(1, i + 1, i, &refs[i]);
    for (const auto &r : refs) EXPECT_FALSE(REDAWeakReference_isInvalid(&r));
    // a second worker's cursor sits on record 2 while the first removes it
    REDACursor *other = nullptr;
    // A separate thread is needed to obtain a second worker, and so a second cursor. It is joined
    // at once, so nothing here runs concurrently.
    std::thread([&] {
        other = REDATable_getCursor(table_, REDAWorkerPerThread_getWorker(registry_));
        ASSERT_TRUE(REDACursor_gotoWeakReference(other, &refs[1]));
    }).join();
    ASSERT_NE(other, cursor_);
    // remove every even sequence while walking
    REDACursor_gotoTop(cursor_);
    while (REDACursor_gotoNext(cursor_)) {
        // Sequences 1 and 3 are removed. Removal leaves the cursor before the following record, so
        // the next gotoNext reaches it instead of skipping it.
        if (static_cast<ReadWrite *>(REDACursor_getReadWriteArea(cursor_))->sequence % 2 == 1) {
            ASSERT_TRUE(REDACursor_removeRecord(cursor_));
        }
    }
    EXPECT_EQ(REDATable_getRecordCount(table_), 2);
    EXPECT_TRUE(REDACursor_gotoWeakReference(cursor_, &refs[0]));
    EXPECT_FALSE(REDACursor_gotoWeakReference(cursor_, &refs[1]));  // removed
    EXPECT_TRUE(REDACursor_gotoWeakReference(cursor_, &refs[2]));
    EXPECT_FALSE(REDACursor_gotoWeakReference(cursor_, &refs[3]));
    // the other cursor moved before the record that followed the removed one
    EXPECT_EQ(REDACursor_getKey(other), nullptr);
    // a new record at a reused address does not revive an old reference
    insert(1, 2, 42);
    // The new record has the same key, (1, 2), as the removed one, but a weak reference names one
    // particular record, not a key.
    EXPECT_FALSE(REDACursor_gotoWeakReference(cursor_, &refs[1]));
    REDAWeakReference invalid = REDA_WEAK_REFERENCE_INVALID;
    EXPECT_TRUE(REDAWeakReference_isInvalid(&invalid));
    EXPECT_FALSE(REDACursor_gotoWeakReference(cursor_, &invalid));
    // Invalid references sort before valid ones.
    EXPECT_LT(REDAWeakReference_compare(&invalid, &refs[0]), 0);
}

TEST_F(DatabaseTest, CursorOperationsSerializeOnTheTableLock)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Fetched inside the thread, so that each thread works with its own cursor.
            REDACursor *c = REDATable_getCursor(table_, REDAWorkerPerThread_getWorker(registry_));
            for (int i = 0; i < kPerThread; ++i) {
                PairKey k{guid(t), guid(i)};
                // The lock covers both the insert and the removal that relies on the cursor
                // position it left, making them one step for other threads.
                ASSERT_TRUE(REDACursor_lockTable(c));
                REDACursor_assertRecord(c, &k, nullptr, nullptr, nullptr, nullptr);
                if (i % 3 == 0) REDACursor_removeRecord(c);
                ASSERT_TRUE(REDACursor_unlockTable(c));
            }
        });
    }
    for (auto &th : threads) th.join();
    // Indexes 0, 3, ... 297 are removed, 100 per thread. Keys differ by thread, so 4 * (300 - 100)
    // = 800 records remain.
    EXPECT_EQ(REDATable_getRecordCount(table_), kThreads * (kPerThread - kPerThread / 3));
    EXPECT_TRUE(REDADatabase_removeTable(db_, "2_syncRemoteProviderSourceTable"));
    EXPECT_EQ(REDADatabase_findTable(db_, "2_syncRemoteProviderSourceTable"), nullptr);
}

}  // namespace
