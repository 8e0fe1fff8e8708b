/*
 * Exercises three containers through their C interface: an ordered skiplist, a growing buffer pool
 * and a dynamic array. The skiplist tests share a fixture that builds a description and then a
 * list from it, and the list holds pointers to records owned by each test. The pool tests count
 * callback runs to tell created buffers from handed-out ones. Refused calls are checked by their
 * null result, and in places by the captured log text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "vesk/core/collections.h"

namespace {

struct Record {
    char name[16];
    int value;
};

// Orders by name alone, so value plays no part in identity: {"charlie", 99} matches the stored
// {"charlie", 3}, and a key record needs just its name filled in.
int compareRecords(const void *l, const void *r)
{
    return strcmp(static_cast<const Record *>(l)->name, static_cast<const Record *>(r)->name);
}

// The list keeps the address of each record it is given, so a test's records must stay alive and
// unmoved while they are in it.
class SkiplistTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 31 is the largest first argument these tests see accepted; SkiplistBadInput has 32 and 0
        // refused.
        desc_ = REDASkiplist_newDefaultAllocator(31, 6);
        ASSERT_NE(desc_, nullptr);
        list_ = REDASkiplist_new(desc_, compareRecords);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override
    {
        // The list was made from the description, so it is deleted first.
        REDASkiplist_delete(list_);
        REDASkiplist_deleteDefaultAllocator(desc_);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(list_); n != nullptr; n = REDASkiplistNode_getNext(n)) {
            out.emplace_back(static_cast<Record *>(REDASkiplistNode_getUserData(n))->name);
        }
        return out;
    }
    REDASkiplistDescription *desc_ = nullptr;
    REDASkiplist *list_ = nullptr;
};

TEST_F(SkiplistTest, AssertFindIterateAndRemoveInOrder)
{
    Record recs[] = {{"delta", 4}, {"alpha", 1}, {"charlie", 3}, {"bravo", 2}};
    for (auto &r : recs) {
        // Starts as the opposite of the expected answer, so a call that failed to write the flag
        // would be noticed.
        DDS_Boolean existed = DDS_BOOLEAN_TRUE;
        ASSERT_NE(REDASkiplist_assertNodeEA(list_, &existed, &r), nullptr);
        EXPECT_FALSE(existed);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
    Record dup = {"charlie", 99};
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    REDASkiplistNode *n = REDASkiplist_assertNodeEA(list_, &existed, &dup);
    EXPECT_TRUE(existed);
    EXPECT_EQ(static_cast<Record *>(REDASkiplistNode_getUserData(n))->value, 3);  // the original stays
    EXPECT_EQ(REDASkiplist_getNodeCount(list_), 4);

    Record key = {"bravo", 0};
    EXPECT_EQ(static_cast<Record *>(REDASkiplist_find(list_, &key))->value, 2);
    // "bz" sorts between "bravo" and "charlie" because 'z' is greater than 'r'. The exact search
    // must miss, while the not-less search lands on "charlie", whose predecessor is "bravo".
    Record between = {"bz", 0};
    EXPECT_EQ(REDASkiplist_findNode(list_, &between), nullptr);
    REDASkiplistNode *ge = REDASkiplist_findFirstNotLess(list_, &between);
    ASSERT_NE(ge, nullptr);
    EXPECT_STREQ(static_cast<Record *>(REDASkiplistNode_getUserData(ge))->name, "charlie");
    EXPECT_STREQ(static_cast<Record *>(REDASkiplistNode_getUserData(REDASkiplistNode_getPrev(ge)))->name, "bravo");
    Record past = {"zulu", 0};
    EXPECT_EQ(REDASkiplist_findFirstNotLess(list_, &past), nullptr);

    // The key is a separate record, yet the result is the address of the stored one, recs[3]. This
    // is how a caller gets its own record back to release it. A second removal finds nothing and
    // returns null.
    EXPECT_EQ(REDASkiplist_removeNodeEA(list_, &key), &recs[3]);
    EXPECT_EQ(REDASkiplist_removeNodeEA(list_, &key), nullptr);
    EXPECT_EQ(REDASkiplist_removeNode(list_, REDASkiplist_getFirstNode(list_)), &recs[1]);
    EXPECT_EQ(names(), (std::vector<std::string>{"charlie", "delta"}));
    EXPECT_STREQ(static_cast<Record *>(REDASkiplistNode_getUserData(REDASkiplist_getLastNode(list_)))->name, "delta");
}

TEST_F(SkiplistTest, RandomInsertsAndRemovalsKeepTheOrder)
{
    std::vector<Record> recs(500);
    for (size_t i = 0; i < recs.size(); ++i) {
        // 7919 shares no factor with 1000, so 500 consecutive values of i give 500 different
        // names: i = 1 gives k00919 and i = 2 gives k00838. A duplicate would not be inserted and
        // would upset the count below.
        snprintf(recs[i].name, sizeof recs[i].name, "k%05zu", (i * 7919) % 1000);
        recs[i].value = static_cast<int>(i);
    }
    // The fixed seed makes a failure repeatable with the same library.
    std::mt19937 gen(42);
    std::shuffle(recs.begin(), recs.end(), gen);
    for (auto &r : recs) ASSERT_NE(REDASkiplist_assertNodeEA(list_, nullptr, &r), nullptr);
    // After the shuffle, every second element is an arbitrary choice in key order, so nodes leave
    // from all over the list and 250 remain.
    for (size_t i = 0; i < recs.size(); i += 2) ASSERT_NE(REDASkiplist_removeNodeEA(list_, &recs[i]), nullptr);
    auto got = names();
    EXPECT_EQ(got.size(), recs.size() / 2);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(SkiplistBadInput, RefusedWithALogLine)
{
    LogCapture capture;
    EXPECT_EQ(REDASkiplist_newDefaultAllocator(32, 6), nullptr);
    EXPECT_EQ(REDASkiplist_newDefaultAllocator(0, 6), nullptr);
    EXPECT_EQ(REDASkiplist_new(nullptr, compareRecords), nullptr);
    EXPECT_EQ(REDASkiplist_assertNodeEA(nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(capture.contains("bad parameter"));
    EXPECT_EQ(REDASkiplist_getFirstNode(nullptr), nullptr);
    EXPECT_EQ(REDASkiplistNode_getNext(nullptr), nullptr);
}

struct InitCounter {
    int initialized = 0;
    int finalized = 0;
};

TEST(FastBufferPool, GrowsByItsRulesAndReusesReturnedBuffers)
{
    const struct {
        // An increment of -1 doubles the pool, and a positive one adds that many buffers. With 2
        // to start and steps of 3, the sixth get needs a third batch, hence 8 created. With a
        // maximum of 3, the fourth get returns null.
        DDS_Long initial, maximal, increment;
        int gets;
        DDS_Long expectedCreated;
        bool lastGetFails;
    } cases[] = {
        {2, REDA_FAST_BUFFER_POOL_UNLIMITED, -1, 5, 8, false},  // doubling: 2 -> 4 -> 8
        {2, REDA_FAST_BUFFER_POOL_UNLIMITED, 3, 6, 8, false},   // steps of 3: 2 -> 5 -> 8
        {1, 3, 1, 4, 3, true},                                   // capped at 3
        {0, REDA_FAST_BUFFER_POOL_UNLIMITED, -1, 1, 1, false},  // empty start grows to one
    };
    for (const auto &c : cases) {
        InitCounter counter;
        REDAFastBufferPoolProperty p = {c.initial, c.maximal, c.increment, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE};
        LogCapture capture;
        // Buffers are 56 bytes, aligned to 8. Both callbacks receive the same counter as their
        // parameter; the initializer must return true to accept a buffer.
        REDAFastBufferPool *pool = REDAFastBufferPool_new(
            56, 8, &p,
            [](void *param, void *) -> DDS_Boolean {
                static_cast<InitCounter *>(param)->initialized++;
                return DDS_BOOLEAN_TRUE;
            },
            &counter, [](void *param, void *) { static_cast<InitCounter *>(param)->finalized++; }, &counter);
        ASSERT_NE(pool, nullptr);
        std::vector<void *> got;
        void *last = nullptr;
        for (int i = 0; i < c.gets; ++i) {
            last = REDAFastBufferPool_getBuffer(pool);
            if (last != nullptr) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(last) % 8, 0u);
                // Overwrites the whole buffer, so bookkeeping kept inside a handed-out buffer, or
                // an overlap with a neighbour, could disturb the later calls.
                memset(last, 0xAB, 56);
                got.push_back(last);
            }
        }
        EXPECT_EQ(last == nullptr, c.lastGetFails) << c.initial << "/" << c.maximal << "/" << c.increment;
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), c.expectedCreated);
        // Initialization follows creation, not use: in the first case five gets leave eight
        // initialized buffers.
        EXPECT_EQ(counter.initialized, c.expectedCreated);
        // returned buffers are handed out again without growing
        REDAFastBufferPool_returnBuffer(pool, got.front());
        // The buffer returned last comes out first, even when other free ones exist. In the capped
        // case it is the only free one, so this get succeeds at the limit.
        EXPECT_EQ(REDAFastBufferPool_getBuffer(pool), got.front());
        // The front buffer was taken out again above, so each entry is outstanding and goes back
        // exactly once.
        for (void *b : got) REDAFastBufferPool_returnBuffer(pool, b);
        EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(pool), 0);
        REDAFastBufferPool_delete(pool);
        // Deleting must have finalized every created buffer, including those that were never
        // handed out.
        EXPECT_EQ(counter.finalized, c.expectedCreated);
    }
}

TEST(FastBufferPool, AlignmentAndBadInput)
{
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.zeroOnGet = DDS_BOOLEAN_TRUE;
    // 2049 is one more than a multiple of 16, so buffers packed end to end would lose their
    // alignment; the next usable distance is 2064.
    REDAFastBufferPool *pool = REDAFastBufferPool_new(2049, 16, &p, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(pool, nullptr);
    for (int i = 0; i < 5; ++i) {
        unsigned char *b = static_cast<unsigned char *>(REDAFastBufferPool_getBuffer(pool));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        // Index 2048 is the last byte, which shows that the zeroing reaches the full requested
        // size.
        EXPECT_EQ(b[2048], 0);
    }
    REDAFastBufferPool_delete(pool);
    LogCapture capture;
    EXPECT_EQ(REDAFastBufferPool_new(0, 8, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(REDAFastBufferPool_new(8, 12, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(REDAFastBufferPool_getBuffer(nullptr), nullptr);
}

TEST(DynamicArray, AppendGetRemoveAndBounds)
{
    REDADynamicArray a;
    ASSERT_TRUE(REDADynamicArray_initialize(&a, sizeof(int), 0));
    // The address of the loop variable is passed each time, yet the values read later differ, so
    // append copies the element.
    for (int i = 0; i < 100; ++i) ASSERT_NE(REDADynamicArray_append(&a, &i), nullptr);
    EXPECT_EQ(a.length, 100);
    ASSERT_TRUE(REDADynamicArray_remove(&a, 0));
    // Removing index 0 moves the rest down by one: value 1 is now at 0 and value 99 at 98, leaving
    // a length of 99.
    EXPECT_EQ(*static_cast<int *>(REDADynamicArray_get(&a, 0)), 1);
    EXPECT_EQ(*static_cast<int *>(REDADynamicArray_get(&a, 98)), 99);
    LogCapture capture;
    // 99 equals the length after the removal, so it is the first index past the end.
    EXPECT_EQ(REDADynamicArray_get(&a, 99), nullptr);
    EXPECT_EQ(REDADynamicArray_get(&a, -1), nullptr);
    EXPECT_TRUE(capture.contains("out of bounds"));
    // Lengthening from 99 to 120 must clear the added elements; the last of them is checked.
    ASSERT_TRUE(REDADynamicArray_setLength(&a, 120));
    EXPECT_EQ(*static_cast<int *>(REDADynamicArray_get(&a, 119)), 0);
    REDADynamicArray_finalize(&a);
    EXPECT_EQ(a.length, 0);
}

}  // namespace
