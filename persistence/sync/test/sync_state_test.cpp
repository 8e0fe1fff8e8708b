// The synchronisation state: provider-source records, dirty lists, links between remote
// providers, sources and local providers, GUID sequences and their pool, and its release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sync_test_guids.h"
#include "persistence/sync/sync_state.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/domain.h"

namespace {

using synctest::guid;

// Drives the synchronisation state through its own calls and then reads its tables, dirty lists
// and buffer pools directly to see what each call left behind. The fixture gives each test a new
// state holding one provider, P, and helpers that look up records through the worker's cursors.
// Tests that expect a list entry to appear first empty the lists, because creating a record queues
// it too. The state's force callback appends to this file-level vector, which outlives a single
// test and is therefore cleared during set-up. The comparison and the saturating addition are
// checked without a state.
std::vector<DDS_GUID_t> g_forced;

// Stands in the onForceFilterChange slot and copies the GUID by value, so a test can count the
// forced changes and see which provider each one named. Returning true reports success to the
// state.
DDS_Boolean recordForce(void *, const DDS_GUID_t *provider)
{
    g_forced.push_back(*provider);
    return DDS_BOOLEAN_TRUE;
}

// The worker made here is passed to every state call and cursor lookup. Records are reached by
// table number: 0 holds providers, 1 provider-source pairs, 2 remote provider-source pairs, 4 and
// 5 the links in two key orders, 6 remote provider-reader pairs.
class SyncState : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_forced.clear();
        // The factory is obtained from the participant factory singleton, so the fixture only
        // borrows it; TearDown destroys the worker, not the factory.
        factory_ = DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "syncStateTest");
        const PERSISTENCESyncStateSettings settings = {PERSISTENCE_SYNC_GUID_POOL_THRESHOLD, 1, 1, 1, 1};
        // Value initialisation leaves every callback null except the one set below.
        PERSISTENCESyncStateCallbacks callbacks{};
        callbacks.onForceFilterChange = recordForce;
        state_ = PERSISTENCESyncState_new(&settings, factory_, &callbacks);
        ASSERT_NE(state_, nullptr);
        // P has to exist before any source is added, because assertProviderSource refuses a
        // provider it has no record for.
        ASSERT_TRUE(PERSISTENCESyncState_assertProvider(state_, &P, nullptr, nullptr, worker_));
    }
    void TearDown() override
    {
        // The state goes first: its deletion still takes the worker, which may be destroyed only
        // afterwards.
        PERSISTENCESyncState_delete(state_, worker_, nullptr);
        REDAWorkerFactory_destroyWorker(factory_, worker_);
    }

    // Returns the stored record itself, not a copy, so a test can change fields in place and later
    // see what the state did to them. Null means that the table has no such provider.
    PERSISTENCESyncProviderRecord *provider(const DDS_GUID_t &p)
    {
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 0, worker_);
        return REDACursor_gotoKeyEqual(c, &p)
                   ? static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c))
                   : nullptr;
    }
    PERSISTENCESyncProviderSourceRecord *record(const DDS_GUID_t &p, const DDS_GUID_t &s)
    {
        // The key is provider first, then source. Both are GUIDs of the same type, so swapped
        // arguments would compile and simply find nothing.
        const PERSISTENCESyncProviderSourceKey key = {p, s};
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 1, worker_);
        return REDACursor_gotoKeyEqual(c, &key)
                   ? static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c))
                   : nullptr;
    }
    // Fixes the provider to P and takes the number by value, which lets a test write {0, 5} in the
    // call.
    bool assertPS(const DDS_GUID_t &s, bool update, bool reset, DDS_SequenceNumber_t sn, bool markSource)
    {
        return PERSISTENCESyncState_assertProviderSource(state_, &P, &s, update, reset, &sn, markSource, nullptr,
                                                         nullptr, worker_);
    }
    // Needs P's record, which SetUp creates; the result of provider(P) is used without a null
    // check. Any list value other than the source list selects dirtyProviderSources.
    bool dirty(int list, const DDS_GUID_t &s)
    {
        PERSISTENCESyncProviderRecord *r = provider(P);
        REDASkiplist *l = list == PERSISTENCE_SYNC_DIRTY_SOURCE_LIST ? r->dirtySources : r->dirtyProviderSources;
        return REDASkiplist_findNode(l, &s) != nullptr;
    }
    // Empties both of P's lists, so that entries found later can only come from the call under
    // test.
    void clearDirty()
    {
        PERSISTENCESyncProviderRecord *r = provider(P);
        for (int list : {PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, PERSISTENCE_SYNC_DIRTY_SOURCE_LIST}) {
            REDASkiplist *l = list == PERSISTENCE_SYNC_DIRTY_SOURCE_LIST ? r->dirtySources : r->dirtyProviderSources;
            // The first node is fetched afresh on each turn because the previous one has just been
            // deleted. An empty list yields null and ends the loop.
            while (REDASkiplistNode *n = REDASkiplist_getFirstNode(l)) {
                // A failed deletion must leave the helper here: the same node would otherwise stay
                // first and the loop would not end.
                ASSERT_TRUE(PERSISTENCESyncState_deleteNodeFromDirtyList(state_, r, n, list, nullptr));
            }
        }
    }
    // Makes r the selected remote provider of (P, s), as the provider selection does.
    void select(const DDS_GUID_t &s, const DDS_GUID_t &r)
    {
        PERSISTENCESyncProviderSourceRecord *rec = record(P, s);
        ASSERT_NE(rec, nullptr);
        rec->selectedRemoteProvider = r;
        // Gives the reference a non-null pointer, so that the later check for an invalid reference
        // shows that removing the link reset it.
        rec->selectedRemoteProviderRef.pointer = rec;
        rec->selectedRemoteProviderRef.epoch = 0;
    }
    long count(int table) { return REDATable_getRecordCount(state_->tables[table]); }

    const DDS_GUID_t P = guid(0x10);
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    PERSISTENCESyncState *state_ = nullptr;
};

// The high half is signed and decides first; the unsigned low half counts only between equal high
// halves. So {-1, 4294967295} sorts before {0, 0} although its low half is the largest possible.
TEST(SyncSequenceNumbers, CompareWithASignedHighHalf)
{
    struct Case {
        DDS_SequenceNumber_t left, right;
        int expected;
    };
    // The last row sets the largest high half against the smallest. Subtracting them would
    // overflow an int, so a comparison built on the difference could return the wrong sign.
    const Case cases[] = {
        {{-1, 4294967295u}, {0, 0}, -1},
        {{0, 4294967295u}, {1, 0}, -1},
        {{2, 3}, {2, 3}, 0},
        {{0, 1}, {0, 0}, 1},
        {{2147483647, 0}, {-2147483647 - 1, 4294967295u}, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PERSISTENCESyncSequenceNumber_compare(&c.left, &c.right), c.expected)
            << c.left.high << "," << c.left.low << " vs " << c.right.high << "," << c.right.low;
    }
}

// A provider without a selection announces the largest distance; adding one to it must stay the
// largest, or that provider would look closest of all.
TEST(SyncDistances, AdditionSaturates)
{
    EXPECT_EQ(QELOsapiUtility_int32PlusN(2147483647, 1), 2147483647);
    // The lower end is clamped in the same way. The minimum is written as -2147483647 - 1 because
    // 2147483648 does not fit in an int literal.
    EXPECT_EQ(QELOsapiUtility_int32PlusN(-2147483647 - 1, -1), -2147483647 - 1);
    EXPECT_EQ(QELOsapiUtility_int32PlusN(4, 1), 5);
}

TEST_F(SyncState, NewProviderSourceIsQueuedTwiceAndEmptiesTheSignature)
{
    PERSISTENCESyncProviderRecord *p = provider(P);
    // Non-zero values are planted in the signature and the period count so that the reset to 0 can
    // be observed. The pointer p stays in use after the call and reads the same record.
    p->currentSignature.length = 4;
    p->currentSignature.value[0] = 7;
    p->stablePeriodCount = 3;
    const DDS_GUID_t S = guid(0x20);
    // The update flag is false, yet 5 is stored: the flag matters only for a record that already
    // exists.
    ASSERT_TRUE(assertPS(S, false, false, {0, 5}, false));
    PERSISTENCESyncProviderSourceRecord *r = record(P, S);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lastPublishedSn.low, 5u);
    // The announced number starts at {-1, 4294967295}, directly below {0, 0}, so even a published
    // number of 0 compares as larger than what was announced.
    EXPECT_EQ(r->lastAnnouncedSn.high, -1);
    EXPECT_EQ(r->lastAnnouncedSn.low, 4294967295u);
    EXPECT_TRUE(DDS_GUID_equals(&r->selectedRemoteProvider, &DDS_GUID_UNKNOWN));
    EXPECT_TRUE(dirty(PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, S));
    EXPECT_TRUE(dirty(PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, S));
    // Adding a source to the provider empties its signature and restarts the stable period count.
    // A change to a source it already has leaves both alone, as the next test shows.
    EXPECT_EQ(p->currentSignature.length, 0);
    EXPECT_EQ(p->stablePeriodCount, 0);

    // With reset, a new record starts at 0 whatever the number.
    const DDS_GUID_t S2 = guid(0x21);
    ASSERT_TRUE(assertPS(S2, true, true, {0, 9}, false));
    EXPECT_EQ(record(P, S2)->lastPublishedSn.low, 0u);

    // Unknown provider: refused, nothing created.
    const DDS_GUID_t unknown = guid(0x99);
    const DDS_SequenceNumber_t sn = {0, 1};
    EXPECT_FALSE(PERSISTENCESyncState_assertProviderSource(state_, &unknown, &S, false, false, &sn, false, nullptr,
                                                           nullptr, worker_));
    // The two records are S and S2; the refused call added none.
    EXPECT_EQ(count(1), 2);
}

// Three flags act separately on an existing record. Without update the number is ignored. With
// update, a larger number is stored, or 0 if reset is set, and reset also acts on an equal number.
// The source list is filled by markSource alone, whatever happens to the number.
TEST_F(SyncState, ExistingProviderSourceFollowsUpdateAndReset)
{
    struct Case {
        const char *name;
        bool update, reset;
        DDS_SequenceNumber_t sn;
        bool markSource;
        // Only the low half is listed, since the high half is expected to be 0 in each row.
        DDS_UnsignedLong stored;
        bool announce, reevaluate;
    };
    // Each row starts from a stored {0, 5}. With reset, 6 and 5 both give 0 and queue an
    // announcement, while 4 leaves 5 in place and queues nothing. In the last row the low half 9
    // exceeds 5, but the high half -1 makes the whole number smaller, so 5 stays.
    const Case cases[] = {
        {"no update", false, false, {0, 9}, false, 5, false, false},
        {"no update, mark source", false, false, {0, 9}, true, 5, false, true},
        {"larger", true, false, {0, 6}, false, 6, true, false},
        {"larger with reset", true, true, {0, 6}, false, 0, true, false},
        {"equal with reset", true, true, {0, 5}, false, 0, true, false},
        {"equal", true, false, {0, 5}, false, 5, false, false},
        {"smaller", true, false, {0, 4}, false, 5, false, false},
        {"smaller with reset", true, true, {0, 4}, false, 5, false, false},
        {"smaller, negative high half", true, false, {-1, 9}, true, 5, false, true},
    };
    const DDS_GUID_t S = guid(0x20);
    for (const Case &c : cases) {
        // Creates the record in the first round only. In later rounds it exists already and, with
        // update false, keeps the number left by the row before, which is why 5 is then written by
        // hand.
        ASSERT_TRUE(assertPS(S, false, false, {0, 5}, false));
        record(P, S)->lastPublishedSn = {0, 5};
        clearDirty();
        PERSISTENCESyncProviderRecord *p = provider(P);
        // Planted values again, this time to show that they survive: no row may disturb the
        // signature or the period count.
        p->currentSignature.length = 4;
        p->stablePeriodCount = 2;

        ASSERT_TRUE(assertPS(S, c.update, c.reset, c.sn, c.markSource)) << c.name;
        EXPECT_EQ(record(P, S)->lastPublishedSn.high, 0) << c.name;
        EXPECT_EQ(record(P, S)->lastPublishedSn.low, c.stored) << c.name;
        EXPECT_EQ(dirty(PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, S), c.announce) << c.name;
        EXPECT_EQ(dirty(PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, S), c.reevaluate) << c.name;
        EXPECT_EQ(p->currentSignature.length, 4) << c.name;
        EXPECT_EQ(p->stablePeriodCount, 2) << c.name;
    }
}

// Marking must be idempotent, because several events can concern one source before the lists are
// worked off.
TEST_F(SyncState, MarkingASourceTwiceLeavesOneNode)
{
    const DDS_GUID_t S = guid(0x20);
    ASSERT_TRUE(assertPS(S, false, false, {0, 1}, false));
    clearDirty();
    const PERSISTENCESyncProviderSourceKey key = {P, S};
    for (int list : {PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, PERSISTENCE_SYNC_DIRTY_SOURCE_LIST}) {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(PERSISTENCESyncState_markProviderSourceRecordAsDirty(state_, nullptr, &key, nullptr, list, worker_));
        }
    }
    PERSISTENCESyncProviderRecord *p = provider(P);
    EXPECT_EQ(REDASkiplist_getNodeCount(p->dirtyProviderSources), 1);
    EXPECT_EQ(REDASkiplist_getNodeCount(p->dirtySources), 1);
    // The pool counts must agree with the node counts. A second mark that took a buffer and did
    // not return it would still show one node but two outstanding buffers.
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(p->dirtySourcePool), 1);
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(p->dirtyProviderSourcePool), 1);
}

// Remote provider R is selected for two sources of P; R2 offers one of them too, unselected.
TEST_F(SyncState, RemovingTheLinksOfASelectedRemoteProvider)
{
    // The number of callbacks depends on how the provider is passed. With P given, one forced
    // change covers both sources; with null, each cleared selection forces its own, giving 2 for
    // S1 and S2. Without force there are none, though the selections are still cleared.
    struct Case {
        const char *name;
        bool givenProvider;
        bool force;
        size_t forced;
    };
    const Case cases[] = {
        {"provider given, forced", true, true, 1},
        {"provider given, not forced", true, false, 0},
        {"any provider, forced per selection", false, true, 2},
    };
    const DDS_GUID_t R = guid(0x30), R2 = guid(0x31), S1 = guid(0x20, 1), S2 = guid(0x20, 2);
    for (const Case &c : cases) {
        g_forced.clear();
        for (const DDS_GUID_t &s : {S1, S2}) {
            // Associating also creates the (P, s) record when it is absent, and select needs that
            // record, so this order matters.
            ASSERT_TRUE(PERSISTENCESyncState_associateRemoteProviderSourceToProvider(state_, &R, &s, &P, worker_));
            select(s, R);
        }
        ASSERT_TRUE(PERSISTENCESyncState_associateRemoteProviderSourceToProvider(state_, &R2, &S1, &P, worker_));
        // The three links are R with S1, R with S2, and R2 with S1. Each is stored once in table 4
        // and once in table 5.
        EXPECT_EQ(count(4), 3);
        EXPECT_EQ(count(5), 3);
        // Associating may have queued the sources already; clearing here makes the removal
        // responsible for the entries checked below.
        clearDirty();

        // A null source means every source of R.
        ASSERT_TRUE(PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(
            state_, &R, nullptr, c.givenProvider ? &P : nullptr, c.force, worker_))
            << c.name;
        for (const DDS_GUID_t &s : {S1, S2}) {
            // A cleared selection needs all three effects: the GUID becomes unknown, the reference
            // becomes invalid, and the source is queued so that a provider can be selected for it
            // again.
            EXPECT_TRUE(DDS_GUID_equals(&record(P, s)->selectedRemoteProvider, &DDS_GUID_UNKNOWN)) << c.name;
            EXPECT_TRUE(REDAWeakReference_isInvalid(&record(P, s)->selectedRemoteProviderRef)) << c.name;
            EXPECT_TRUE(dirty(PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, s)) << c.name;
        }
        ASSERT_EQ(g_forced.size(), c.forced) << c.name;
        for (const DDS_GUID_t &f : g_forced) EXPECT_TRUE(DDS_GUID_equals(&f, &P)) << c.name;
        // Only R2's link is left, in both indexes.
        EXPECT_EQ(count(4), 1) << c.name;
        REDACursor *c5 = PERSISTENCESyncState_getCursor(state_, 5, worker_);
        // Passing true starts at the first link for this source and provider; passing false moves
        // on from the cursor's position. R2 is therefore found first and nothing follows it.
        ASSERT_TRUE(PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, true, &S1, &P)) << c.name;
        const auto *key = static_cast<const PERSISTENCESyncSourceProviderRemoteProviderKey *>(REDACursor_getKey(c5));
        EXPECT_TRUE(DDS_GUID_equals(&key->remoteProvider, &R2)) << c.name;
        EXPECT_FALSE(PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, false, &S1, &P)) << c.name;
        EXPECT_FALSE(PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(c5, true, &S2, &P)) << c.name;
        // Removes the unselected link as well, so the next round starts without links and its
        // counts of 3 hold again.
        ASSERT_TRUE(PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(state_, &R2, nullptr, nullptr,
                                                                                   DDS_BOOLEAN_FALSE, worker_));
        EXPECT_EQ(count(4) + count(5), 0) << c.name;
    }
}

// One sequence is taken through each change of length in turn, so every step relies on the buffer
// left by the step before. Pooled and large buffers are counted separately, and the sequence may
// hold only one of them at a time.
TEST_F(SyncState, GuidSequencesReuseAndReturnPoolBuffers)
{
    REDAFastBufferPool *pool = state_->guidPool.pool;
    const std::vector<DDS_GUID_t> guids = {guid(1), guid(2), guid(3), guid(4), guid(5), guid(6)};
    PERSISTENCESyncGuidSeq seq = PERSISTENCE_SYNC_GUID_SEQ_INITIALIZER;

    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &seq, guids.data(), 2));
    // Kept to tell copying in place from replacing the buffer, which the contents alone would not
    // show.
    DDS_GUID_t *first = seq.buffer;
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(pool), 1);
    // Same length: copied in place.
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &seq, guids.data() + 2, 2));
    EXPECT_EQ(seq.buffer, first);
    EXPECT_EQ(seq.buffer[1].value[0], 4);
    // Another length: the old buffer goes back to the pool, which hands it out again.
    const DDS_Long created = REDAFastBufferPool_getBufferCount(pool);
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &seq, guids.data(), 3));
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(pool), 1);
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), created);
    EXPECT_EQ(seq.length, 3);
    // Longer than the pooled size: a buffer of its own; the pooled one is returned.
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &seq, guids.data(), 6));
    // Both counters are needed: the pool at 0 shows the old buffer went back, and largeOutstanding
    // at 1 shows that the six GUIDs lie outside the pool.
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(pool), 0);
    EXPECT_EQ(state_->guidPool.largeOutstanding, 1);
    EXPECT_EQ(seq.buffer[5].value[0], 6);
    // No source: emptied, and the buffer returned.
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &seq, nullptr, 0));
    EXPECT_EQ(seq.length, 0);
    EXPECT_EQ(seq.buffer, nullptr);
    EXPECT_EQ(state_->guidPool.largeOutstanding, 0);
    // Without allocation, a copy must fit.
    EXPECT_FALSE(PERSISTENCESyncState_copyGuidSeqNoAlloc(&seq, guids.data(), 1));
}

TEST_F(SyncState, HandleToAnnouncementKeepsTheFirstEntry)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    const DDS_GUID_t R = guid(0x30), S = guid(0x20), other = guid(0x40);
    DDS_GUID_to_instance_handle(&R, &h);
    ASSERT_TRUE(PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(state_, &h, &R, &S));
    // The same handle with other GUIDs is accepted without error, but the stored entry keeps S. A
    // caller cannot use this call to replace an entry.
    ASSERT_TRUE(PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(state_, &h, &other, &other));
    PERSISTENCESyncHandleToAnnouncementData found{};
    ASSERT_TRUE(PERSISTENCESyncState_findHandleToAnnouncement(state_, &h, &found));
    EXPECT_TRUE(DDS_GUID_equals(&found.source, &S));
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(state_->handleToAnnouncementPool), 1);
    ASSERT_TRUE(PERSISTENCESyncState_removeHandleToAnnouncement(state_, &h));
    // The second removal finds nothing and reports false, and the pool count shows that the buffer
    // was returned by the first.
    EXPECT_FALSE(PERSISTENCESyncState_removeHandleToAnnouncement(state_, &h));
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(state_->handleToAnnouncementPool), 0);
}

// Every table holds records that own memory when the state goes; the address sanitizer's leak
// check (a sanitizer build) proves that nothing stays behind.
TEST_F(SyncState, DeleteReleasesEveryRecordAndBuffer)
{
    const DDS_GUID_t R = guid(0x30), S = guid(0x20), D = guid(0x50);
    const std::vector<DDS_GUID_t> path = {guid(1), guid(2), guid(3), guid(4), guid(5)};
    // This also creates the (P, S) record, whose lastAnnouncedPath then takes a pooled buffer for
    // two GUIDs.
    ASSERT_TRUE(PERSISTENCESyncState_associateRemoteProviderSourceToProvider(state_, &R, &S, &P, worker_));
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &record(P, S)->lastAnnouncedPath, path.data(), 2));

    // Zeroed, so the inserted record starts with empty sequences that own no buffer.
    PERSISTENCESyncRemoteProviderSourceRecord remote{};
    const PERSISTENCESyncRemoteProviderSourceKey remoteKey = {R, S};
    REDACursor *c2 = PERSISTENCESyncState_getCursor(state_, 2, worker_);
    ASSERT_TRUE(REDACursor_assertRecord(c2, &remoteKey, nullptr, &remote, nullptr, nullptr));
    // The sequence is filled in the stored record after insertion, so the buffer belongs to the
    // table's record and not to the local variable.
    auto *stored = static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &stored->pathRemoteProviderGuids, path.data(), 5));

    PERSISTENCESyncRemoteProviderReaderRecord matched{};
    const PERSISTENCESyncRemoteProviderReaderKey matchedKey = {R, D};
    REDACursor *c6 = PERSISTENCESyncState_getCursor(state_, 6, worker_);
    ASSERT_TRUE(REDACursor_assertRecord(c6, &matchedKey, &P, &matched, nullptr, nullptr));
    auto *banned = static_cast<PERSISTENCESyncRemoteProviderReaderRecord *>(REDACursor_getReadWriteArea(c6));
    ASSERT_TRUE(PERSISTENCESyncState_copyGuidSeq(state_, &banned->bannedPhysicalGuids, path.data(), 1));

    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    DDS_GUID_to_instance_handle(&R, &h);
    ASSERT_TRUE(PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(state_, &h, &R, &S));
    // The path of five GUIDs is above the pooled size and accounts for the large buffer. The two
    // pooled ones are the announced path of 2 and the banned list of 1. Checking this first
    // ensures that the deletion meets both kinds.
    EXPECT_EQ(state_->guidPool.largeOutstanding, 1);
    EXPECT_EQ(REDAFastBufferPool_getOutstandingCount(state_->guidPool.pool), 2);
    // TearDown deletes the state with all of it.
}

}  // namespace
