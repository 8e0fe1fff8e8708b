// Remote-provider selection over the synchronisation state: the choice rules, the signatures
// and the pace of filter changes, and the rescheduling of the selection event.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sync_test_guids.h"
#include "log_capture.h"
#include "persistence/service/service_topic.h"
#include "persistence/sync/sync_announcement.h"
#include "persistence/sync/sync_manager.h"
#include "persistence/sync/sync_selection.h"
#include "persistence_test_support.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/domain.h"

namespace {

using synctest::guid;
using synctest::hex;

// One call of the filter-change callback, held by value so a test can read it after the callback
// has returned. The entries keep the order of the list they came from.
struct FilterCall {
    DDS_GUID_t provider;
    bool force;
    struct Entry {
        DDS_GUID_t source, remoteProvider;
        DDS_SequenceNumber_t sn;
    };
    std::vector<Entry> entries;
};

// The callbacks are plain functions, so they record into file-level vectors. The Selection
// constructor empties both vectors, which means the records belong to the Selection built last and
// two fixtures alive together would mix theirs.
std::vector<FilterCall> g_filterCalls;

DDS_Boolean recordFilterChange(void *, const PERSISTENCESyncFilterChangeInfoList *list, DDS_Boolean force)
{
    FilterCall call{list->provider, force != 0, {}};
    // Walks the linked list to its end and copies the fields of each node, so no pointer into the
    // caller's list outlives the call. An empty list still records a call, with no entries.
    for (const PERSISTENCESyncFilterChangeInfo *e = list->head; e != nullptr; e = e->next) {
        call.entries.push_back({e->source, e->remoteProvider, e->lastPublishedSn});
    }
    g_filterCalls.push_back(call);
    // Answers success every time, so a failing period() in these tests has its cause inside the
    // state and not in this callback.
    return DDS_BOOLEAN_TRUE;
}

// What the state asked to announce: a dispose, or the remote distance and path it goes through.
struct Announced {
    // When this is true the other two fields carry nothing: recordDispose leaves distance 0 and an
    // empty path, and an expected value has to be written the same way.
    bool dispose;
    DDS_Long distance;
    std::vector<std::string> path;
};

std::vector<Announced> g_announced;

DDS_Boolean recordAnnouncement(void *, const DDS_GUID_t *, const PERSISTENCESyncProviderSourceKey *, DDS_Long distance,
                               const PERSISTENCESyncProviderSourceRecord *, const PERSISTENCESyncGuidSeq *path, void *)
{
    Announced a{false, distance, {}};
    // A null path is recorded like one of length 0, so the tests can't tell the two apart. The
    // GUIDs are kept as hexadecimal text, which gives comparable vectors and readable failure
    // messages.
    for (DDS_Long i = 0; path != nullptr && i < path->length; ++i) a.path.push_back(hex(path->buffer[i]));
    g_announced.push_back(a);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean recordDispose(void *, const DDS_GUID_t *, const PERSISTENCESyncProviderSourceKey *, void *)
{
    g_announced.push_back({true, 0, {}});
    return DDS_BOOLEAN_TRUE;
}

// A state with one local provider P whose reader D is matched with the remote providers the
// test announces. Announcements and forces go nowhere; filter changes are recorded.
class Selection {
public:
    // The threshold is the T of the choice rules; stable and maxChange set the pace of filter
    // changes. With the defaults of 1 a new selection reaches the filter callback in the first
    // period after it.
    Selection(DDS_Long threshold = 1, DDS_UnsignedLong stable = 1, DDS_UnsignedLong maxChange = 1)
    {
        g_filterCalls.clear();
        g_announced.clear();
        factory_ = DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
        worker_ = REDAWorkerFactory_createWorker(factory_, "syncSelectionTest");
        const PERSISTENCESyncStateSettings settings = {PERSISTENCE_SYNC_GUID_POOL_THRESHOLD, threshold, 1, stable,
                                                       maxChange};
        PERSISTENCESyncStateCallbacks callbacks{};
        callbacks.onFilterChange = recordFilterChange;
        callbacks.onSendAnnouncement = recordAnnouncement;
        callbacks.onSendDisposeAnnouncement = recordDispose;
        state_ = PERSISTENCESyncState_new(&settings, factory_, &callbacks);
        PERSISTENCESyncState_assertProvider(state_, &P, nullptr, nullptr, worker_);
        const PERSISTENCESyncReaderRecord reader = {P, nullptr, nullptr, nullptr};
        // Table 3 holds the readers, keyed by GUID. The record for D is written directly and names
        // P as its provider, which is what lets a match with D count as a match for P. P must have
        // been asserted first, as above.
        REDACursor_assertRecord(PERSISTENCESyncState_getCursor(state_, 3, worker_), &D, &reader, nullptr, nullptr,
                                nullptr);
    }
    ~Selection()
    {
        // The state goes before the worker because deleting it still needs that worker. The
        // factory was fetched from the participant factory instance, not created here, so it is
        // left alone.
        PERSISTENCESyncState_delete(state_, worker_, nullptr);
        REDAWorkerFactory_destroyWorker(factory_, worker_);
    }
    // The destructor releases the state and the worker, so a copy would release them a second
    // time.
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

    // R matched with D, then announcing S with number (0, sn), distance and a path of pathLength
    // GUIDs (the last one P when loop).
    void offer(const DDS_GUID_t &r, DDS_UnsignedLong sn, DDS_Long distance, int pathLength, bool loop = false)
    {
        // The match comes first, as it would for a real remote provider, and it also creates the
        // (r, D) record of table 6 that a filter change looks for. ASSERT_TRUE only leaves this
        // helper on failure; the calling test runs on.
        ASSERT_TRUE(PERSISTENCESyncState_onSubscriptionMatched(state_, &r, &r, &D, DDS_BOOLEAN_FALSE, worker_));
        std::vector<DDS_GUID_t> path;
        for (int i = 0; i < pathLength; ++i) path.push_back(guid(0x70, (unsigned char)i));
        // Overwrites the last GUID instead of adding one, so the path keeps the length the case
        // asked for. With length 0 there is nothing to overwrite and loop has no effect.
        if (loop && pathLength > 0) path.back() = P;
        PERSISTENCESyncAnnouncementInfo a{S, r, distance, {0, sn}, path.data(), (DDS_Long)path.size()};
        // The instance handle is derived from bytes 0 and 15 of r alone. withdraw() builds it the
        // same way, and the two must stay in step, because the handle is all that tells the state
        // which announcement is going. Remote providers that agree in both bytes would share an
        // instance.
        DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
        handle.keyHash.value[0] = r.value[0];
        handle.keyHash.value[1] = r.value[15];
        handle.isValid = 1;
        ASSERT_TRUE(PERSISTENCESyncState_onAliveDataAnnouncement(state_, &a, &handle, nullptr, worker_));
    }
    // R's announcement of S goes (its service is gone or disposed it).
    void withdraw(const DDS_GUID_t &r, DDS_UnsignedLong instanceState)
    {
        DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
        handle.keyHash.value[0] = r.value[0];
        handle.keyHash.value[1] = r.value[15];
        handle.isValid = 1;
        ASSERT_TRUE(PERSISTENCESyncState_onNotAliveDataAnnouncement(state_, &handle, instanceState, worker_));
    }
    // Looks up the (P, S) record in table 1 and returns its writable area, or null when there is
    // none. Tests write through the pointer to set P's own number, which goes past the state's
    // functions and so queues nothing for evaluation.
    PERSISTENCESyncProviderSourceRecord *record()
    {
        const PERSISTENCESyncProviderSourceKey key = {P, S};
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 1, worker_);
        return REDACursor_gotoKeyEqual(c, &key) ? static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c))
                                                : nullptr;
    }
    PERSISTENCESyncProviderRecord *provider()
    {
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 0, worker_);
        return REDACursor_gotoKeyEqual(c, &P) ? static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c))
                                              : nullptr;
    }
    // Finds what r announced about S in table 2, or returns null when r never offered it. When ref
    // is given it receives a weak reference to the same record, which select() needs alongside the
    // GUID.
    PERSISTENCESyncRemoteProviderSourceRecord *remote(const DDS_GUID_t &r, REDAWeakReference *ref = nullptr)
    {
        const PERSISTENCESyncRemoteProviderSourceKey key = {r, S};
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 2, worker_);
        if (!REDACursor_gotoKeyEqual(c, &key)) return nullptr;
        if (ref != nullptr) REDACursor_getWeakReference(c, ref);
        return static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c));
    }
    // Makes r the current selection, with `previous` as its number at the previous evaluation.
    void select(const DDS_GUID_t &r, DDS_UnsignedLong previous)
    {
        REDAWeakReference ref;
        PERSISTENCESyncRemoteProviderSourceRecord *rec = remote(r, &ref);
        ASSERT_NE(rec, nullptr);
        // A selection is fresh when its number is above its previous one and stale otherwise. A
        // provider offered with 6 is fresh after select(r, 5) and stale after select(r, 6).
        rec->previousSn = {0, previous};
        record()->selectedRemoteProvider = r;
        // The GUID and the weak reference describe one selection and are set together; changing
        // only one would leave the record pointing at two different providers.
        record()->selectedRemoteProviderRef = ref;
    }
    // Asserts S for P again so that the next evaluation looks at it, which is needed after direct
    // writes through record() or select(). The zero number must not lower P's own number: the
    // cases with an own number of 7 depend on that.
    void markSource()
    {
        const DDS_SequenceNumber_t zero = {0, 0};
        ASSERT_TRUE(PERSISTENCESyncState_assertProviderSource(state_, &P, &S, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,
                                                              &zero, DDS_BOOLEAN_TRUE, nullptr, nullptr, worker_));
    }
    // Runs one evaluation and returns the resulting choice, DDS_GUID_UNKNOWN standing for none. It
    // uses EXPECT_TRUE because ASSERT_TRUE can't be used in a function that returns a value. The
    // (P, S) record must exist, since record() is dereferenced unchecked.
    DDS_GUID_t evaluate()
    {
        EXPECT_TRUE(PERSISTENCESyncState_evaluateDirtyProviders(state_, worker_));
        return record()->selectedRemoteProvider;
    }
    // One period of the filter side: signatures first, then the filters that depend on them. If
    // the signatures fail, the filters are not tried and the result is false. No choice is made
    // here, so a test calls evaluate() or select() beforehand.
    bool period()
    {
        return PERSISTENCESyncState_updateRemoteProviderSignatures(state_, nullptr, worker_) &&
               PERSISTENCESyncState_updateServiceTopicFilters(state_, nullptr, DDS_BOOLEAN_FALSE, worker_);
    }

    // The value matters for the cases where two providers selected each other: P lies above 0x05
    // and below 0x20, so it is the higher GUID in one case and the lower in the other. The
    // initialisers run before the constructor body, which already uses P and D.
    const DDS_GUID_t P = guid(0x10);
    const DDS_GUID_t D = guid(0x11);
    const DDS_GUID_t S = guid(0x50);
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    PERSISTENCESyncState *state_ = nullptr;
};

// Each case gets its own state, offers S from one or more remote providers, optionally forces a
// current selection, and checks the outcome of a single evaluation.
TEST(SyncSelection, RulesOfTheChoice)
{
    struct Offer {
        unsigned char id;
        DDS_UnsignedLong sn;
        DDS_Long distance;
        int pathLength;
        bool loop;
    };
    struct Case {
        const char *name;
        std::vector<Offer> offers;
        DDS_Long threshold;
        DDS_UnsignedLong own;
        std::optional<std::pair<unsigned char, DDS_UnsignedLong>> current;  // id, previous number
        unsigned char expected;                                           // 0: none
    };
    // In the cases at T=2 the selection was at 4 and now offers 5, so it is fresh and only
    // distance can move it: from 4 to 2 is a gain of 2 and replaces it, from 4 to 3 is a gain of 1
    // and does not. In the lower-number case the selection is stale, yet a candidate at 4 still
    // loses to its 5.
    const Case cases[] = {
        {"no selection: a higher number wins over distance", {{0x20, 5, 1, 1, false}, {0x21, 6, 9, 9, false}}, 1, 0, {}, 0x21},
        {"no selection: equal numbers, smaller distance", {{0x20, 5, 3, 1, false}, {0x21, 5, 2, 4, false}}, 1, 0, {}, 0x21},
        {"no selection: equal numbers and distances, shorter path", {{0x20, 5, 2, 3, false}, {0x21, 5, 2, 2, false}}, 1, 0, {}, 0x21},
        {"no selection: full tie keeps the lowest GUID", {{0x20, 5, 2, 2, false}, {0x21, 5, 2, 2, false}}, 1, 0, {}, 0x20},
        {"T=1: a higher number replaces a stale selection", {{0x20, 5, 2, 2, false}, {0x21, 6, 2, 2, false}}, 1, 0, {{0x20, 5}}, 0x21},
        {"T=1: a higher number does not replace a fresh one", {{0x20, 6, 2, 2, false}, {0x21, 7, 2, 2, false}}, 1, 0, {{0x20, 5}}, 0x20},
        {"equal numbers, closer by T replaces", {{0x20, 5, 4, 2, false}, {0x21, 5, 2, 2, false}}, 2, 0, {{0x20, 4}}, 0x21},
        {"equal numbers, closer by less than T keeps", {{0x20, 5, 4, 2, false}, {0x21, 5, 3, 2, false}}, 2, 0, {{0x20, 4}}, 0x20},
        {"shorter path by T replaces", {{0x20, 5, 2, 4, false}, {0x21, 5, 2, 3, false}}, 1, 0, {{0x20, 4}}, 0x21},
        {"a lower number never replaces", {{0x20, 5, 9, 9, false}, {0x21, 4, 1, 1, false}}, 1, 0, {{0x20, 5}}, 0x20},
        {"a candidate with a loop is never taken", {{0x20, 9, 1, 2, true}, {0x21, 5, 5, 5, false}}, 1, 0, {}, 0x21},
        {"a number below the own one is never taken", {{0x20, 6, 1, 1, false}, {0x21, 8, 5, 5, false}}, 1, 7, {}, 0x21},
        {"nothing at or above the own number: no selection", {{0x20, 6, 1, 1, false}}, 1, 7, {}, 0},
        {"selected each other, higher GUID drops", {{0x05, 5, 1, 2, true}}, 1, 0, {{0x05, 4}}, 0},
        {"selected each other, lower GUID keeps", {{0x20, 5, 1, 2, true}}, 1, 0, {{0x20, 4}}, 0x20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Selection s(c.threshold);
        for (const Offer &o : c.offers) s.offer(guid(o.id), o.sn, o.distance, o.pathLength, o.loop);
        ASSERT_NE(s.record(), nullptr);
        // The order here matters. The offers create the records that the own number and select()
        // are written to, and markSource() comes last so that the evaluation sees all of it.
        s.record()->lastPublishedSn = {0, c.own};
        if (c.current) s.select(guid(c.current->first), c.current->second);
        s.markSource();
        const DDS_GUID_t expected = c.expected != 0 ? guid(c.expected) : DDS_GUID_UNKNOWN;
        EXPECT_EQ(hex(s.evaluate()), hex(expected));
        // Evaluated sources leave the dirty list and are queued for announcement.
        PERSISTENCESyncProviderRecord *provider = s.provider();
        ASSERT_NE(provider, nullptr);
        // Two lists are involved: evaluation takes S off dirtySources and puts it on
        // dirtyProviderSources, from which announcements are sent later. This holds even when the
        // choice did not change or came out as none.
        EXPECT_EQ(REDASkiplist_getNodeCount(provider->dirtySources), 0);
        EXPECT_NE(REDASkiplist_findNode(provider->dirtyProviderSources, &s.S), nullptr);
    }
}

// The candidates' numbers become their previous numbers: a selection that stops advancing turns
// stale and gives way to a candidate with a higher number.
TEST(SyncSelection, ASelectionThatStopsAdvancingGivesWay)
{
    // The previous numbers run 5 for r1 after the first evaluation, then 6 for r1 and 7 for r2
    // after the second. At the third, r1 still has 6 and counts as stale, so the 8 of r2 wins. No
    // markSource() is needed, as an offer gets S evaluated by itself.
    Selection s;
    const DDS_GUID_t r1 = guid(0x20), r2 = guid(0x21);
    s.offer(r1, 5, 2, 2);
    EXPECT_EQ(hex(s.evaluate()), hex(r1));
    s.offer(r1, 6, 2, 2);  // advanced: fresh
    s.offer(r2, 7, 2, 2);
    EXPECT_EQ(hex(s.evaluate()), hex(r1));
    s.offer(r2, 8, 2, 2);  // r1 stays at 6: stale
    EXPECT_EQ(hex(s.evaluate()), hex(r2));
}

// The selected remote provider withdraws its announcement and nobody else offers S: P drops the
// selection and says so, without the remote provider's path (or disposes its announcement when it
// holds nothing). A peer that rejected P because its own provider was in that path must see it.
TEST(SyncSelection, AWithdrawnSelectionIsAnnouncedWithoutItsPath)
{
    struct Case {
        const char *name;
        DDS_UnsignedLong own;
        DDS_UnsignedLong instanceState;
        Announced expected;
    };
    // The own number decides the outcome: at 5 P still has something to offer and announces itself
    // at infinite distance with an empty path, at 0 it disposes. The first two cases show that the
    // reason for the withdrawal makes no difference.
    const Case cases[] = {
        {"disposed, P holds samples", 5, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
         {false, PERSISTENCE_SYNC_DISTANCE_INFINITE, {}}},
        {"no writers, P holds samples", 5, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE,
         {false, PERSISTENCE_SYNC_DISTANCE_INFINITE, {}}},
        {"disposed, P holds nothing", 0, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, {true, 0, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Selection s;
        const DDS_GUID_t r = guid(0x20);
        s.offer(r, 5, 1, 1);
        ASSERT_NE(s.record(), nullptr);
        // The offer carries 5 as well, so with an own number of 5 the remote provider sits exactly
        // on the limit and may still be chosen.
        s.record()->lastPublishedSn = {0, c.own};
        EXPECT_EQ(hex(s.evaluate()), hex(r));
        // Evaluating only queues S; the callbacks run when the queue is sent. g_announced is not
        // emptied in between, so the first announcement stays at index 0 and the one after the
        // withdrawal lands at index 1.
        ASSERT_TRUE(PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(s.state_, s.worker_));
        ASSERT_EQ(g_announced.size(), 1u);
        // The callback gets the distance and path exactly as the remote provider offered them,
        // with neither its GUID nor P's added.
        EXPECT_EQ(g_announced[0].distance, 1);
        EXPECT_EQ(g_announced[0].path, std::vector<std::string>{hex(guid(0x70, 0))});

        s.withdraw(r, c.instanceState);
        EXPECT_EQ(hex(s.evaluate()), hex(DDS_GUID_UNKNOWN));
        ASSERT_TRUE(PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(s.state_, s.worker_));
        ASSERT_EQ(g_announced.size(), 2u);
        EXPECT_EQ(g_announced[1].dispose, c.expected.dispose);
        EXPECT_EQ(g_announced[1].distance, c.expected.distance);
        EXPECT_EQ(g_announced[1].path, c.expected.path);
    }
}

TEST(SyncSelection, FilterChangesFollowTheStableAndMaxChangeCounts)
{
    struct Case {
        DDS_UnsignedLong stable, maxChange;
        bool changeEveryPeriod;
        std::vector<int> expectedPeriods;
    };
    // In the first case the limit of 1 is reached at once. In the second the signature changes
    // every period and never settles, so the limit of 3 lets a change out at 3, 6 and 9. In the
    // third the change comes in period 1 and periods 2 and 3 repeat it, which makes the two stable
    // periods, well before the limit of 5.
    const Case cases[] = {
        {1, 1, false, {1}},
        {2, 3, true, {3, 6, 9}},
        {2, 5, false, {3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stable) + "/" + std::to_string(c.maxChange) + (c.changeEveryPeriod ? " changing" : ""));
        Selection s(1, c.stable, c.maxChange);
        // Four remote providers taken in turn: every period differs from the last three.
        const std::vector<DDS_GUID_t> providers = {guid(0x20), guid(0x21), guid(0x22), guid(0x23)};
        for (const DDS_GUID_t &r : providers) s.offer(r, 5, 2, 2);
        // Five periods cover the largest count in the table. The calls they cause are dropped
        // afterwards, so only changes made in the loop are measured.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.period());  // the first signature settles
        g_filterCalls.clear();
        std::vector<int> periods;
        for (int period = 1; period <= 9; ++period) {
            // Period 1 picks index 1, period 4 index 0, period 5 index 1 again. The previous
            // number passed is irrelevant, because period() does not evaluate the choice.
            if (period == 1 || c.changeEveryPeriod) s.select(providers[(size_t)period % providers.size()], 0);
            const size_t before = g_filterCalls.size();
            ASSERT_TRUE(s.period());
            if (g_filterCalls.size() > before) periods.push_back(period);
        }
        EXPECT_EQ(periods, c.expectedPeriods);
    }
}

TEST(SyncSelection, FilterChangeCarriesTheSelectionAndWaitsForAMatchedReader)
{
    Selection s;
    const DDS_GUID_t r = guid(0x20);
    s.offer(r, 5, 2, 2);
    // P's own number is set to 3 while r offers 5, so the check on the entry below proves that the
    // filter change carries P's number and not the remote provider's.
    s.record()->lastPublishedSn = {0, 3};
    ASSERT_EQ(hex(s.evaluate()), hex(r));
    ASSERT_TRUE(s.period());
    ASSERT_EQ(g_filterCalls.size(), 1u);
    EXPECT_EQ(hex(g_filterCalls[0].provider), hex(s.P));
    EXPECT_FALSE(g_filterCalls[0].force);
    ASSERT_EQ(g_filterCalls[0].entries.size(), 1u);
    EXPECT_EQ(hex(g_filterCalls[0].entries[0].source), hex(s.S));
    EXPECT_EQ(hex(g_filterCalls[0].entries[0].remoteProvider), hex(r));
    EXPECT_EQ(g_filterCalls[0].entries[0].sn.high, 0);
    EXPECT_EQ(g_filterCalls[0].entries[0].sn.low, 3u);

    // A selected provider no reader of P is matched with: the pass is abandoned, and tried again
    // in the next period once the reader is matched.
    const DDS_GUID_t other = guid(0x30);
    s.offer(other, 9, 1, 1);
    // The offer also matched the provider with D, so that record of table 6 is removed by hand to
    // get a selected provider without a matched reader.
    const PERSISTENCESyncRemoteProviderReaderKey key6 = {other, s.D};
    REDACursor *c6 = PERSISTENCESyncState_getCursor(s.state_, 6, s.worker_);
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c6, &key6));
    ASSERT_TRUE(REDACursor_removeRecord(c6));
    s.select(other, 0);
    g_filterCalls.clear();
    // The failed pass must not count as done: the same selection has to produce a call in the next
    // period, once the match is back.
    EXPECT_FALSE(s.period());
    EXPECT_TRUE(g_filterCalls.empty());
    ASSERT_TRUE(PERSISTENCESyncState_onSubscriptionMatched(s.state_, &other, &other, &s.D, DDS_BOOLEAN_FALSE, s.worker_));
    s.select(other, 0);
    EXPECT_TRUE(s.period());
    ASSERT_EQ(g_filterCalls.size(), 1u);
    EXPECT_EQ(hex(g_filterCalls[0].entries.at(0).remoteProvider), hex(other));

    // Forced: the change goes out even with nothing new.
    g_filterCalls.clear();
    // Goes to the callback directly, without period() and without a new selection, and passes the
    // force flag on.
    EXPECT_TRUE(PERSISTENCESyncState_forceFilterChange(s.state_, &s.P, s.worker_));
    ASSERT_EQ(g_filterCalls.size(), 1u);
    EXPECT_TRUE(g_filterCalls[0].force);
}

// Empty provider-source records go; one still waiting for its announcement stays.
TEST(SyncSelection, PurgeKeepsRecordsWithSomethingToSay)
{
    Selection s;
    const DDS_GUID_t lone = guid(0x60);
    const DDS_SequenceNumber_t zero = {0, 0};
    // This record is empty: number zero and no remote provider offering its source. Only the
    // pending announcement can keep it from being purged.
    ASSERT_TRUE(PERSISTENCESyncState_assertProviderSource(s.state_, &s.P, &lone, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE,
                                                          &zero, DDS_BOOLEAN_FALSE, nullptr, nullptr, s.worker_));
    s.offer(guid(0x20), 5, 2, 2);  // S is offered: stays
    ASSERT_EQ(REDATable_getRecordCount(s.state_->tables[1]), 2);
    EXPECT_TRUE(PERSISTENCESyncState_purgeProviderSourceRecords(s.state_, s.worker_));
    EXPECT_EQ(REDATable_getRecordCount(s.state_->tables[1]), 2) << "both still queued for announcement";
    // Sending empties the announcement queue. After that the lone record has no reason left to
    // stay, while S is kept by the remote provider that offers it, so the count falls from 2 to 1.
    ASSERT_TRUE(PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(s.state_, s.worker_));
    EXPECT_TRUE(PERSISTENCESyncState_purgeProviderSourceRecords(s.state_, s.worker_));
    EXPECT_EQ(REDATable_getRecordCount(s.state_->tables[1]), 1);
    EXPECT_NE(s.record(), nullptr);
}

// Every step of the pass fails (no worker): the event still comes back one period after it was
// due, saturating at the infinite time.
TEST(SyncSelection, SelectionEventIsRescheduledEvenWhenEveryStepFailed)
{
    Selection s;
    PERSISTENCESyncManager manager{};
    manager.state = s.state_;
    // The fraction counts units of 1/2^32 second, so this is 5.5 seconds.
    manager.selectionPeriod = {5, 1u << 31};
    QELEventListener listener{PERSISTENCESyncManager_onSelectionEvaluationTimerEvent, &manager};
    struct Case {
        QELNtpTime time, expected;
    };
    // 100.5 plus 5.5 gives 106.0: the two halves overflow the fraction to 0 and carry one second.
    // In the second case the seconds would pass 0xFFFFFFFF, so both fields stay at their maximum
    // instead of wrapping to an early time.
    const Case cases[] = {{{100, 1u << 31}, {106, 0}}, {{0xFFFFFFFELL, 0}, {0xFFFFFFFFLL, 0xFFFFFFFFu}}};
    for (const Case &c : cases) {
        for (PERSISTENCESyncState *state : {s.state_, static_cast<PERSISTENCESyncState *>(nullptr)}) {
            manager.state = state;
            QELNtpTime newTime{}, newSnooze{1, 1};
            // Far from the due time on purpose: counting from now would give 6.5 instead of 106,
            // so the check shows that the period is added to the time the event was due.
            const QELNtpTime now = {1, 0};
            EXPECT_TRUE(listener.onEvent(&listener, &newTime, &newSnooze, &now, &c.time, nullptr, &manager,
                                         sizeof(void *)));
            EXPECT_EQ(newTime.sec, c.expected.sec);
            EXPECT_EQ(newTime.frac, c.expected.frac);
        }
    }
    // The timer function itself reports the failure. The listener above returns true all the same,
    // and that keeps the event scheduled.
    EXPECT_FALSE(PERSISTENCESyncState_onSelectionEvaluationTimer(s.state_, nullptr));
}

// The handler's signature has no parameter for test data, so its answer and its call count pass
// through globals.
DDS_Boolean g_topicAnswer = DDS_BOOLEAN_TRUE;
int g_topicCalls = 0;

DDS_Boolean answerFilterChange(PERSISTENCEServiceTopic *, const PERSISTENCESyncFilterChangeInfoList *, DDS_Boolean)
{
    g_topicCalls++;
    return g_topicAnswer;
}

// The manager hands the list to the service topic it names; a refusal is logged with the topic.
TEST(SyncSelection, FailedFilterChangeIsLoggedWithTheTopic)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    // Swaps the process-wide handler, which has to be put back at the end of the test. The checks
    // in between are EXPECTs, which don't leave the test on failure, so the restoring line is
    // reached.
    PERSISTENCESyncManager_g_handleFilterChange = answerFilterChange;
    PERSISTENCEServiceTopic topic{};
    topic.topicName = "SensorTemperatures";
    PERSISTENCESyncFilterChangeInfoList list = PERSISTENCE_SYNC_FILTER_CHANGE_INFO_LIST_INITIALIZER;
    list.serviceTopic = &topic;
    struct Case {
        DDS_Boolean answer;
        bool logged;
    };
    for (const Case &c : {Case{DDS_BOOLEAN_TRUE, false}, Case{DDS_BOOLEAN_FALSE, true}}) {
        // Without clearing, a message or a call from one case would count in the next.
        log.clear();
        g_topicCalls = 0;
        g_topicAnswer = c.answer;
        // The manager argument is null because the topic is taken from the list. The handler's
        // answer must come back unchanged, whether or not something was logged.
        EXPECT_EQ(PERSISTENCESyncManager_onHandleFilterChangeForProvider(nullptr, &list, DDS_BOOLEAN_FALSE), c.answer);
        EXPECT_EQ(g_topicCalls, 1);
        EXPECT_EQ(log.contains("cannot handle filter change for Service Topic (topic name = SensorTemperatures)"),
                  c.logged);
    }
    PERSISTENCESyncManager_g_handleFilterChange = PERSISTENCEServiceTopic_handleSyncContentFilterChange;
}

}  // namespace
