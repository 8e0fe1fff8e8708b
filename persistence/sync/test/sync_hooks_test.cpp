// What the service topics report to the synchronisation state: creation with a history already
// holding sources, writes with and without persistent storage, emptied sources, and whether a
// sample came straight from its source.
#include <gtest/gtest.h>

#include <cstring>

#include "sync_test_guids.h"
#include "persistence/sync/sync_hooks.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/domain.h"

namespace {

using synctest::guid;

// Two handles built here differ in the first key-hash byte alone, so k by itself tells one
// instance from another. Length 16 and isValid 1 mark the handle as complete; the other bytes stay
// as in DDS_HANDLE_NIL.
DDS_InstanceHandle_t instance(unsigned char k)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    h.keyHash.value[0] = k;
    h.keyHash.length = 16;
    h.isValid = 1;
    return h;
}

// Calls the state's hooks directly, without any DDS participant. A test has to run make() first,
// since the factory, worker and state pointers are null until then.
class HookFixture : public ::testing::Test {
protected:
    void make(bool persistentStorage)
    {
        factory_ = DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
        ASSERT_NE(factory_, nullptr);
        worker_ = REDAWorkerFactory_createWorker(factory_, "syncHooksTest");
        // The fields are filled by position, and the third is the one that varies: 1 with
        // persistent storage, 0 without. It decides whether the before-write hook has a reader
        // state to compare with.
        const PERSISTENCESyncStateSettings settings = {PERSISTENCE_SYNC_GUID_POOL_THRESHOLD, 1,
                                                       persistentStorage ? 1 : 0, 1, 1};
        state_ = PERSISTENCESyncState_new(&settings, factory_, nullptr);
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override
    {
        if (state_ == nullptr) return;
        // The state goes before its worker because deleting it still uses that worker. The last
        // argument is the function for deleting reader states.
        PERSISTENCESyncState_delete(state_, worker_, PERSISTENCESyncReaderState_delete);
        REDAWorkerFactory_destroyWorker(factory_, worker_);
    }
    bool create(const DDS_VirtualWriterInfo *list = nullptr, DDS_Long count = 0)
    {
        // With the default arguments the writer's history holds no sources. A list gives the
        // sources and their last numbers that the provider starts with.
        return PERSISTENCESyncState_onServiceTopicCreation(state_, &P, &D, nullptr, nullptr, this, list, count, worker_);
    }
    PERSISTENCESyncProviderSourceRecord *record(const DDS_GUID_t &s)
    {
        // The key is the pair of provider P and source, so null means that P holds no record for
        // s. A non-null result points into the table itself, so a test sees the live values.
        const PERSISTENCESyncProviderSourceKey key = {P, s};
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 1, worker_);
        return REDACursor_gotoKeyEqual(c, &key)
                   ? static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c))
                   : nullptr;
    }
    PERSISTENCESyncProviderRecord *provider()
    {
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 0, worker_);
        return REDACursor_gotoKeyEqual(c, &P) ? static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c))
                                              : nullptr;
    }
    bool queuedForAnnouncement(const DDS_GUID_t &s)
    {
        // Needs the provider's record to exist, so create() has to come first: the result of
        // provider() is dereferenced unchecked.
        return REDASkiplist_findNode(provider()->dirtyProviderSources, &s) != nullptr;
    }
    void clearQueues()
    {
        PERSISTENCESyncProviderRecord *r = provider();
        for (int list : {PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, PERSISTENCE_SYNC_DIRTY_SOURCE_LIST}) {
            REDASkiplist *l = list == PERSISTENCE_SYNC_DIRTY_SOURCE_LIST ? r->dirtySources : r->dirtyProviderSources;
            // The first node is fetched again on each turn because the previous one has just been
            // deleted; the loop ends when the list is empty.
            while (REDASkiplistNode *n = REDASkiplist_getFirstNode(l)) {
                // A failed assertion returns from this function, which keeps a deletion that fails
                // from looping forever on the same node.
                ASSERT_TRUE(PERSISTENCESyncState_deleteNodeFromDirtyList(state_, r, n, list, nullptr));
            }
        }
    }
    bool before(const DDS_GUID_t &s, unsigned char k, DDS_SequenceNumber_t sn)
    {
        const DDS_InstanceHandle_t h = instance(k);
        // The decision before a write is asked for reader D alone; provider P comes in with the
        // after-write hook, whose record belongs to a provider and source.
        return PERSISTENCESyncState_onBeforeSampleWritten(state_, &D, &s, &h, &sn, worker_);
    }
    bool after(const DDS_GUID_t &s, unsigned char k, DDS_SequenceNumber_t sn)
    {
        const DDS_InstanceHandle_t h = instance(k);
        return PERSISTENCESyncState_onAfterSampleWritten(state_, &P, &D, &s, &h, &sn, worker_);
    }
    // Writes as the service topic does: only when the before-write hook allows it.
    bool deliver(const DDS_GUID_t &s, unsigned char k, DDS_SequenceNumber_t sn)
    {
        if (!before(s, k, sn)) return false;
        // EXPECT is used because ASSERT needs a function returning void, and the callers want the
        // hook's decision as the result.
        EXPECT_TRUE(after(s, k, sn));
        return true;
    }

    const DDS_GUID_t P = guid(0x10);  // the service topic's writer
    const DDS_GUID_t D = guid(0x11);  // its reader
    const DDS_GUID_t S1 = guid(0x51);
    const DDS_GUID_t S2 = guid(0x52);
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    PERSISTENCESyncState *state_ = nullptr;
};

class SyncHooks : public HookFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { make(GetParam()); }
};

TEST_P(SyncHooks, WriterHoldingTwoSourcesStartsWithTwoQueuedRecords)
{
    // The writer's own samples are listed too and are no source.
    const DDS_VirtualWriterInfo list[] = {{S1, (3ull << 32) | 7u, 2}, {P, 9, 1}, {S2, 5ull << 32, 1}};
    ASSERT_TRUE(create(list, 3));
    ASSERT_NE(record(S1), nullptr);
    ASSERT_NE(record(S2), nullptr);
    EXPECT_EQ(record(P), nullptr);
    // The list gives 64-bit numbers that the record splits into halves: (3 << 32) | 7 becomes high
    // 3 and low 7, and 5 << 32 becomes high 5 and low 0.
    EXPECT_EQ(record(S1)->lastPublishedSn.high, 3);
    EXPECT_EQ(record(S1)->lastPublishedSn.low, 7u);
    EXPECT_EQ(record(S2)->lastPublishedSn.high, 5);
    EXPECT_TRUE(queuedForAnnouncement(S1));
    EXPECT_TRUE(queuedForAnnouncement(S2));
    // Table 3 counts readers, not sources: two sources behind reader D still make one record.
    EXPECT_EQ(REDATable_getRecordCount(state_->tables[3]), 1);
    // A second creation of the same reader keeps its record.
    ASSERT_TRUE(create());
    EXPECT_EQ(REDATable_getRecordCount(state_->tables[3]), 1);
}

TEST_P(SyncHooks, EmptyVirtualWriterDropsARecordedSourceToZeroOnly)
{
    ASSERT_TRUE(create());
    ASSERT_TRUE(after(S1, 1, {4, 0}));
    // Empties the queues after the write, so that finding S1 queued further down can be due to the
    // emptied source alone.
    clearQueues();
    const DDS_SequenceNumber_t last = {4, 0};
    ASSERT_TRUE(PERSISTENCESyncState_onEmptyVirtualWriter(state_, &P, &S1, &last, worker_));
    // The record stays and its number drops from {4, 0} to {0, 0}. S1 is queued again so that the
    // drop gets announced.
    ASSERT_NE(record(S1), nullptr);
    EXPECT_EQ(record(S1)->lastPublishedSn.high, 0);
    EXPECT_EQ(record(S1)->lastPublishedSn.low, 0u);
    EXPECT_TRUE(queuedForAnnouncement(S1));
    // A source the provider never held changes nothing.
    ASSERT_TRUE(PERSISTENCESyncState_onEmptyVirtualWriter(state_, &P, &S2, &last, worker_));
    EXPECT_EQ(record(S2), nullptr);
}

TEST_P(SyncHooks, AfterWriteAdvancesTheProvidersNumber)
{
    ASSERT_TRUE(create());
    ASSERT_TRUE(after(S1, 1, {2, 5}));
    ASSERT_TRUE(after(S1, 2, {1, 0}));  // an older stamp of another instance
    // The provider's number belongs to the source, not to the instance, and does not go back: {1,
    // 0} on instance 2 leaves {2, 5} from instance 1, the high half deciding first.
    EXPECT_EQ(record(S1)->lastPublishedSn.high, 2);
    EXPECT_EQ(record(S1)->lastPublishedSn.low, 5u);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutStorage, SyncHooks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("PersistentStorage") : std::string("InMemory");
                         });

using SyncHooksInMemory = HookFixture;

TEST_F(SyncHooksInMemory, SameSampleFromTwoProvidersIsWrittenOnce)
{
    make(false);
    ASSERT_TRUE(create());
    struct Step {
        const char *what;
        DDS_GUID_t source;
        unsigned char instance;
        DDS_SequenceNumber_t sn;
        bool written;
    } steps[] = {
        {"first copy", S1, 1, {10, 1}, true},
        {"the same sample through another provider", S1, 1, {10, 1}, false},
        {"an older sample of the instance", S1, 1, {9, 0}, false},
        {"a later sample", S1, 1, {10, 2}, true},
        {"the same stamp on another instance", S1, 2, {10, 2}, true},
        {"the same stamp from another source", S2, 1, {10, 2}, true},
    };
    // The steps share one state and build on each other. After {10, 1} is written, its repeat and
    // {9, 0} are refused for that instance and {10, 2} passes. The same {10, 2} passes again for
    // instance 2 and for S2, so the comparison is made per source and instance.
    for (const Step &s : steps) {
        EXPECT_EQ(deliver(s.source, s.instance, s.sn), s.written) << s.what;
    }
    // An unknown reader lets nothing through.
    const DDS_GUID_t unknown = guid(0x99);
    const DDS_InstanceHandle_t h = instance(1);
    const DDS_SequenceNumber_t sn = {99, 0};
    // {99, 0} is later than anything written for S1, so the refusal can come from the unknown
    // reader alone.
    EXPECT_FALSE(PERSISTENCESyncState_onBeforeSampleWritten(state_, &unknown, &S1, &h, &sn, worker_));
}

TEST_F(SyncHooksInMemory, WithStorageBeforeWriteAlwaysPassesAndNoReaderStateExists)
{
    // Storage is switched on here in spite of the suite's name, which is an alias of the plain
    // fixture.
    make(true);
    ASSERT_TRUE(create());
    REDACursor *c3 = PERSISTENCESyncState_getCursor(state_, 3, worker_);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c3, &D));
    // The reader's record exists but carries no reader state, so there is no earlier number to
    // compare with. That is why the repeated {10, 1} and even the older {1, 0} pass below.
    EXPECT_EQ(static_cast<const PERSISTENCESyncReaderRecord *>(REDACursor_getReadOnlyArea(c3))->readerState, nullptr);
    EXPECT_TRUE(deliver(S1, 1, {10, 1}));
    EXPECT_TRUE(deliver(S1, 1, {10, 1}));
    EXPECT_TRUE(before(S1, 1, {1, 0}));
}

// Needs no synchronisation state, as the answer comes from the sample info alone. The original
// writer is the same in all cases; the sender and the source GUID are what vary.
TEST(SyncHooksSource, OnlySamplesStraightFromTheirSourceCount)
{
    const DDS_GUID_t writer = guid(0x51, 1);
    const DDS_GUID_t service = guid(0x60, 2);
    struct Case {
        const char *what;
        DDS_GUID_t sender;
        DDS_GUID_t sourceGuid;
        bool fromSource;
    } cases[] = {
        {"straight from the application writer", writer, writer, true},
        {"relayed by another service (its writer as source GUID)", guid(0x70, 3), service, false},
        {"queued by the service itself with the relaying service as source", guid(0x71, 4), service, false},
    };
    for (const Case &c : cases) {
        DDS_SampleInfo info;
        std::memset(&info, 0, sizeof(info));
        // The sender's GUID travels as the 16-byte key hash of the publication handle.
        std::memcpy(info.publication_handle.keyHash.value, c.sender.value, 16);
        info.publication_handle.keyHash.length = 16;
        info.publication_handle.isValid = 1;
        info.source_guid = c.sourceGuid;
        info.original_publication_virtual_guid = writer;
        EXPECT_EQ(PERSISTENCESyncState_isFromSource(&info) != 0, c.fromSource) << c.what;
    }
}

}  // namespace
