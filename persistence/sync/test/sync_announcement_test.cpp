// Announcements and remote-provider matching: received and disposed announcements, the
// announcements of the local providers, matched remote writers and their bans, and the
// manager's side (matched-writer counts, announcements written in the service topic's domain).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync_test_guids.h"
#include "ServiceSyncProtoType.h"
#include "ServiceSyncProtoTypeSupport.h"
#include "log_capture.h"
#include "persistence/service/service_topic.h"
#include "persistence/sync/sync_announcement.h"
#include "persistence/sync/sync_manager.h"
#include "persistence_test_support.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/domain.h"

namespace {

using synctest::guid;
using synctest::hex;

// One recorded callback, or one sample read back from a reader. A disposal carries no distance,
// number or path, so those fields stay zero or empty. The distance is the one handed to the
// callback, before the manager adds its own hop.
struct Sent {
    bool dispose;
    DDS_GUID_t source, provider;
    DDS_Long remoteDistance;
    DDS_SequenceNumber_t sn;
    std::vector<DDS_GUID_t> remotePath;
};

// Globals because the callbacks here ignore their context arguments. They outlive a test, so SetUp
// empties them, and tests clear them again before each step whose calls they count.
std::vector<Sent> g_sent;
std::vector<DDS_GUID_t> g_forced;

DDS_Boolean recordSend(void *, const DDS_GUID_t *source, const PERSISTENCESyncProviderSourceKey *key, DDS_Long distance,
                       const PERSISTENCESyncProviderSourceRecord *record, const PERSISTENCESyncGuidSeq *path, void *)
{
    // The path is copied element by element into the vector, so the recorded entry does not depend
    // on the sequence after the callback returns.
    g_sent.push_back({false, *source, key->provider, distance, record->lastPublishedSn,
                      std::vector<DDS_GUID_t>(path->buffer, path->buffer + path->length)});
    // Reports success, so the state treats the announcement as sent. The tests of repeated
    // announcements build on that.
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean recordDispose(void *, const DDS_GUID_t *source, const PERSISTENCESyncProviderSourceKey *key, void *)
{
    g_sent.push_back({true, *source, key->provider, 0, {0, 0}, {}});
    return DDS_BOOLEAN_TRUE;
}

// Records which local provider was told to change its filter; the tests check both the number of
// calls and the GUID.
DDS_Boolean recordForce(void *, const DDS_GUID_t *provider)
{
    g_forced.push_back(*provider);
    return DDS_BOOLEAN_TRUE;
}

// Builds a distinct handle from the first bytes of both GUIDs: R (0x20) and S (0x50) give 20 50.
// Pairs that agree in both first bytes would share a handle, so test GUIDs must differ there.
DDS_InstanceHandle_t handleOf(const DDS_GUID_t &r, const DDS_GUID_t &s)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    h.keyHash.value[0] = r.value[0];
    h.keyHash.value[1] = s.value[0];
    h.isValid = 1;
    return h;
}

// A state with local provider P and its reader D; announcements, disposals and forces are
// recorded.
class SyncAnnouncements : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_forced.clear();
        factory_ = DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
        worker_ = REDAWorkerFactory_createWorker(factory_, "syncAnnouncementTest");
        const PERSISTENCESyncStateSettings settings = {PERSISTENCE_SYNC_GUID_POOL_THRESHOLD, 1, 1, 1, 1};
        PERSISTENCESyncStateCallbacks callbacks{};
        callbacks.onSendAnnouncement = recordSend;
        callbacks.onSendDisposeAnnouncement = recordDispose;
        callbacks.onForceFilterChange = recordForce;
        state_ = PERSISTENCESyncState_new(&settings, factory_, &callbacks);
        ASSERT_NE(state_, nullptr);
        // The provider goes in before the reader, whose record names P as its provider. Matches
        // made against D are thereby matches for P.
        ASSERT_TRUE(PERSISTENCESyncState_assertProvider(state_, &P, nullptr, nullptr, worker_));
        const PERSISTENCESyncReaderRecord reader = {P, nullptr, nullptr, nullptr};
        // Tables are addressed by number throughout: 1 holds provider and source pairs, 2 remote
        // provider and source pairs, 3 the local readers, 5 the links between source, provider and
        // remote provider, and 6 the matched remote providers per reader.
        ASSERT_TRUE(REDACursor_assertRecord(PERSISTENCESyncState_getCursor(state_, 3, worker_), &D, &reader, nullptr,
                                            nullptr, nullptr));
    }
    void TearDown() override
    {
        // The state is deleted first because its deletion still needs the worker.
        PERSISTENCESyncState_delete(state_, worker_, nullptr);
        REDAWorkerFactory_destroyWorker(factory_, worker_);
    }
    // The path is taken by value, so the buffer that the announcement points to lives until the
    // call returns. Mind the order: the helper takes provider then source, the announcement
    // structure source then provider.
    bool announce(const DDS_GUID_t &r, const DDS_GUID_t &s, DDS_SequenceNumber_t sn, DDS_Long distance,
                  std::vector<DDS_GUID_t> path)
    {
        const PERSISTENCESyncAnnouncementInfo a{s, r, distance, sn, path.data(), (DDS_Long)path.size()};
        // Derived from the same pair as the announcement, so that a test can call handleOf(r, s)
        // again later to withdraw exactly this one.
        const DDS_InstanceHandle_t h = handleOf(r, s);
        return PERSISTENCESyncState_onAliveDataAnnouncement(state_, &a, &h, nullptr, worker_);
    }
    // The physical GUID names the writer, r the provider behind it. Several writers may stand for
    // one provider, which the ban tests use; the local side is always reader D.
    bool match(const DDS_GUID_t &physical, const DDS_GUID_t &r, bool isSource = false)
    {
        return PERSISTENCESyncState_onSubscriptionMatched(state_, &physical, &r, &D, isSource, worker_);
    }
    bool unmatch(const DDS_GUID_t &physical, const DDS_GUID_t &r, bool isSource = false)
    {
        return PERSISTENCESyncState_onSubscriptionUnmatchedI(state_, &physical, &r, &D, isSource, DDS_BOOLEAN_FALSE,
                                                             worker_);
    }
    template <typename T>
    T *find(int table, const void *key)
    {
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, table, worker_);
        // Returns the record inside the table, not a copy, so tests can write to it, for instance
        // to set a selection. After a step that may remove or replace the record it has to be
        // looked up again.
        return REDACursor_gotoKeyEqual(c, key) ? static_cast<T *>(REDACursor_getReadWriteArea(c)) : nullptr;
    }
    PERSISTENCESyncRemoteProviderSourceRecord *remote(const DDS_GUID_t &r, const DDS_GUID_t &s)
    {
        const PERSISTENCESyncRemoteProviderSourceKey key = {r, s};
        return find<PERSISTENCESyncRemoteProviderSourceRecord>(2, &key);
    }
    PERSISTENCESyncProviderSourceRecord *record(const DDS_GUID_t &s)
    {
        const PERSISTENCESyncProviderSourceKey key = {P, s};
        return find<PERSISTENCESyncProviderSourceRecord>(1, &key);
    }
    PERSISTENCESyncRemoteProviderReaderRecord *matched(const DDS_GUID_t &r)
    {
        const PERSISTENCESyncRemoteProviderReaderKey key = {r, D};
        return find<PERSISTENCESyncRemoteProviderReaderRecord>(6, &key);
    }
    bool linked(const DDS_GUID_t &r, const DDS_GUID_t &s)
    {
        // True when source s is offered to P by r. A remote record can exist without such a link,
        // which is why remote() and linked() are checked separately.
        const PERSISTENCESyncSourceProviderRemoteProviderKey key = {s, P, r};
        return REDACursor_gotoKeyEqual(PERSISTENCESyncState_getCursor(state_, 5, worker_), &key);
    }
    // One count per table. Comparing two results shows that no table gained or lost records; it
    // does not show changes inside a record.
    std::vector<long> counts()
    {
        std::vector<long> n;
        for (REDATable *t : state_->tables) n.push_back(REDATable_getRecordCount(t));
        return n;
    }
    bool send() { return PERSISTENCESyncState_sendAnnouncementsForDirtyProviderSources(state_, worker_); }
    // The number is taken by value so that its address can be passed on, and the provider is
    // always P. The update and reset flags go through unchanged.
    bool assertPS(const DDS_GUID_t &s, bool update, bool reset, DDS_SequenceNumber_t sn, bool markSource = false)
    {
        return PERSISTENCESyncState_assertProviderSource(state_, &P, &s, update, reset, &sn, markSource, nullptr,
                                                         nullptr, worker_);
    }
    // Queues (P, s) for announcement again.
    void requeue(const DDS_GUID_t &s)
    {
        const PERSISTENCESyncProviderSourceKey key = {P, s};
        REDACursor *c = PERSISTENCESyncState_getCursor(state_, 1, worker_);
        // The pair must already have a record. A failed assertion in this helper returns from the
        // helper only, and the calling test runs on with the failure recorded.
        ASSERT_TRUE(REDACursor_gotoKeyEqual(c, &key));
        REDAWeakReference ref;
        // The dirty list is given a weak reference besides the key, so the cursor must stand on
        // the record before the reference is taken.
        REDACursor_getWeakReference(c, &ref);
        ASSERT_TRUE(PERSISTENCESyncState_markProviderSourceRecordAsDirty(state_, &ref, &key, nullptr,
                                                                         PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST,
                                                                         worker_));
    }

    const DDS_GUID_t P = guid(0x10);
    const DDS_GUID_t D = guid(0x11);
    const DDS_GUID_t S = guid(0x50);
    const DDS_GUID_t R = guid(0x20);
    // Borrowed from the participant factory and not destroyed here; the worker and the state
    // belong to the fixture and are released in TearDown.
    REDAWorkerFactory *factory_ = nullptr;
    REDAWorker *worker_ = nullptr;
    PERSISTENCESyncState *state_ = nullptr;
};

TEST_F(SyncAnnouncements, UnknownNumberKeepsTheStoredOneAndLinksMatchedProviders)
{
    // The match comes first so that the following announcement finds R already connected to P's
    // reader and can be linked at once.
    ASSERT_TRUE(match(R, R));
    ASSERT_TRUE(announce(R, S, {0, 5}, 3, {guid(0x70)}));
    EXPECT_TRUE(linked(R, S)) << "R is matched with P's reader";
    // High -1 with low 0 is the unknown number. The stored {0, 5} must survive it, while the
    // distance goes from 3 to 4 and the path from one GUID to two: the rest of the announcement
    // still counts.
    ASSERT_TRUE(announce(R, S, {-1, 0}, 4, {guid(0x70), guid(0x71)}));
    const PERSISTENCESyncRemoteProviderSourceRecord *rec = remote(R, S);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->lastPublishedSn.high, 0);
    EXPECT_EQ(rec->lastPublishedSn.low, 5u);
    EXPECT_EQ(rec->distance, 4);
    ASSERT_EQ(rec->pathRemoteProviderGuids.length, 2);
    EXPECT_EQ(hex(rec->pathRemoteProviderGuids.buffer[1]), hex(guid(0x71)));

    // An unmatched provider's announcement is kept but offers nothing to P.
    const DDS_GUID_t other = guid(0x30);
    // This provider was never matched with D. Its record is stored, but no link to P may arise
    // from it.
    ASSERT_TRUE(announce(other, S, {0, 9}, 1, {}));
    EXPECT_NE(remote(other, S), nullptr);
    EXPECT_FALSE(linked(other, S));
}

TEST_F(SyncAnnouncements, DisposalRemovesTheRecordLinksAndSelection)
{
    ASSERT_TRUE(match(R, R));
    ASSERT_TRUE(announce(R, S, {0, 5}, 3, {}));
    // Taken after the match and the announcement, so the failed call that follows is compared with
    // filled tables rather than empty ones.
    const std::vector<long> before = counts();
    // A handle never seen fails and changes nothing.
    const DDS_InstanceHandle_t unseen = handleOf(guid(0x31), S);
    EXPECT_FALSE(PERSISTENCESyncState_onNotAliveDataAnnouncement(state_, &unseen, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE,
                                                                 worker_));
    EXPECT_EQ(counts(), before);
    EXPECT_TRUE(g_forced.empty());

    struct Case {
        DDS_UnsignedLong instanceState;
        size_t forces;
    };
    // The two ways an instance can end differ in one point: an explicit disposal forces no filter
    // change, whereas losing the last writer forces one. The removal of record, link and selection
    // is the same for both.
    for (const Case &c : {Case{DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, 0}, Case{DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE, 1}}) {
        g_forced.clear();
        // Brings back what the previous round removed, so the second case starts from the same
        // state as the first.
        ASSERT_TRUE(announce(R, S, {0, 5}, 3, {}));
        // No call here created the pair (P, S) directly; it exists because the announcement of a
        // matched provider was linked to P.
        PERSISTENCESyncProviderSourceRecord *rec = record(S);
        ASSERT_NE(rec, nullptr);
        rec->selectedRemoteProvider = R;  // as the selection left it
        const DDS_InstanceHandle_t h = handleOf(R, S);
        EXPECT_TRUE(PERSISTENCESyncState_onNotAliveDataAnnouncement(state_, &h, c.instanceState, worker_));
        EXPECT_EQ(remote(R, S), nullptr);
        EXPECT_FALSE(linked(R, S));
        // P's own record for S outlives the withdrawal; only its selection falls back to the
        // unknown GUID. It is looked up again rather than read through the earlier pointer.
        EXPECT_EQ(hex(record(S)->selectedRemoteProvider), hex(DDS_GUID_UNKNOWN));
        EXPECT_EQ(g_forced.size(), c.forces) << "forced unless disposed";
        // The handle's entry must go as well, otherwise a second disposal would still resolve to a
        // pair that no longer exists.
        EXPECT_FALSE(PERSISTENCESyncState_findHandleToAnnouncement(state_, &h, nullptr));
    }
}

TEST_F(SyncAnnouncements, UnchangedRecordIsNotAnnouncedAgainAPathChangeIs)
{
    ASSERT_TRUE(match(R, R));
    ASSERT_TRUE(announce(R, S, {0, 5}, 3, {guid(0x70)}));
    ASSERT_TRUE(assertPS(S, true, false, {0, 4}));
    PERSISTENCESyncProviderSourceRecord *rec = record(S);
    const PERSISTENCESyncRemoteProviderSourceKey key2 = {R, S};
    REDACursor *c2 = PERSISTENCESyncState_getCursor(state_, 2, worker_);
    // The cursor must be on the remote record (R, S), because the weak reference taken from it two
    // lines below is what ties the selection to that record.
    ASSERT_TRUE(REDACursor_gotoKeyEqual(c2, &key2));
    // The selection is made by hand, GUID and reference together, since no selection step runs in
    // this test. The announcement then takes its distance and path from the selected remote
    // record.
    rec->selectedRemoteProvider = R;
    REDACursor_getWeakReference(c2, &rec->selectedRemoteProviderRef);

    ASSERT_TRUE(send());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_FALSE(g_sent[0].dispose);
    EXPECT_EQ(g_sent[0].remoteDistance, 3);
    // The number is P's own, 4, and not the 5 that R announced, while distance and path come from
    // R.
    EXPECT_EQ(g_sent[0].sn.low, 4u);
    ASSERT_EQ(g_sent[0].remotePath.size(), 1u);
    EXPECT_EQ(hex(g_sent[0].remotePath[0]), hex(guid(0x70)));

    struct Step {
        const char *name;
        std::vector<DDS_GUID_t> path;
        DDS_Long distance;
        size_t sent;
    };
    // Each step is compared with what was last sent. From distance 3 and path 70, the same values
    // send nothing, path 71 sends one, distance 2 sends one, and repeating those values sends
    // nothing.
    const Step steps[] = {
        {"unchanged", {guid(0x70)}, 3, 0},
        {"path alone changed", {guid(0x71)}, 3, 1},
        {"distance alone changed", {guid(0x71)}, 2, 1},
        {"unchanged again", {guid(0x71)}, 2, 0},
    };
    for (const Step &s : steps) {
        g_sent.clear();
        ASSERT_TRUE(announce(R, S, {0, 5}, s.distance, s.path));
        // Queues the pair in every step, so a count of zero means that the announcement was
        // considered and held back as unchanged, not that the pair was never looked at.
        requeue(S);
        ASSERT_TRUE(send());
        EXPECT_EQ(g_sent.size(), s.sent) << s.name;
    }
    // A new own number is announced.
    g_sent.clear();
    // Distance and path are as in the last step, so the own number moving from 4 to 6 is enough
    // for a new announcement.
    ASSERT_TRUE(assertPS(S, true, false, {0, 6}));
    ASSERT_TRUE(send());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].sn.low, 6u);
}

TEST_F(SyncAnnouncements, ProviderWithNothingLeftIsDisposedOnce)
{
    // No remote provider is matched or selected, so the announcement has only P's own number to
    // offer: its distance is infinite and its path empty.
    ASSERT_TRUE(assertPS(S, false, false, {0, 5}));
    ASSERT_TRUE(send());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_FALSE(g_sent[0].dispose);
    EXPECT_EQ(g_sent[0].remoteDistance, PERSISTENCE_SYNC_DISTANCE_INFINITE);
    EXPECT_TRUE(g_sent[0].remotePath.empty());

    g_sent.clear();
    // With the reset and no remote provider to fall back on, P has nothing left to offer for S,
    // and the next pass sends a disposal instead of an announcement.
    ASSERT_TRUE(assertPS(S, true, true, {0, 5}));  // its virtual writer became empty
    ASSERT_TRUE(send());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_sent[0].dispose);
    EXPECT_EQ(hex(g_sent[0].source), hex(S));
    EXPECT_EQ(hex(g_sent[0].provider), hex(P));

    g_sent.clear();
    // Works because the record itself remains after the disposal was sent. Queued again, it must
    // stay silent: the disposal is not repeated.
    requeue(S);
    ASSERT_TRUE(send());
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(SyncAnnouncements, MatchedSourceIsItsOwnRemoteProviderUntilUnmatched)
{
    const DDS_GUID_t source = guid(0x40);
    // Physical and virtual GUID are the same and the writer is flagged as a source. No
    // announcement is needed: the match alone creates the remote record at distance 0, the link,
    // and P's record for that source.
    ASSERT_TRUE(match(source, source, true));
    const PERSISTENCESyncRemoteProviderSourceRecord *rec = remote(source, source);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->distance, 0);
    EXPECT_TRUE(linked(source, source));
    ASSERT_NE(record(source), nullptr);

    // Selected by hand, so that the unmatch takes away a provider in use. That is the condition
    // under which a forced filter change is expected.
    record(source)->selectedRemoteProvider = source;
    ASSERT_TRUE(unmatch(source, source, true));
    EXPECT_EQ(remote(source, source), nullptr);
    EXPECT_FALSE(linked(source, source));
    EXPECT_EQ(matched(source), nullptr);
    EXPECT_EQ(hex(record(source)->selectedRemoteProvider), hex(DDS_GUID_UNKNOWN));
    ASSERT_EQ(g_forced.size(), 1u) << "one forced filter change for P";
    EXPECT_EQ(hex(g_forced[0]), hex(P));
}

TEST_F(SyncAnnouncements, SecondPhysicalWriterBansTheFirst)
{
    // Two writers with different physical GUIDs that both present themselves as provider R.
    const DDS_GUID_t g1 = guid(0x90, 1), g2 = guid(0x90, 2);
    ASSERT_TRUE(match(g1, R));
    ASSERT_TRUE(announce(R, S, {0, 5}, 1, {}));
    ASSERT_TRUE(linked(R, S));

    // R already has a current writer, g1. The newer match takes over: g2 becomes current and g1
    // moves to the banned list.
    ASSERT_TRUE(match(g2, R));
    PERSISTENCESyncRemoteProviderReaderRecord *rec = matched(R);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(hex(rec->currentPhysicalGuid), hex(g2));
    ASSERT_EQ(rec->bannedPhysicalGuids.length, 1);
    EXPECT_EQ(hex(rec->bannedPhysicalGuids.buffer[0]), hex(g1));
    EXPECT_TRUE(linked(R, S)) << "linked again through the new writer";

    // The banned writer is ignored: matching or unmatching it changes nothing.
    ASSERT_TRUE(match(g1, R));
    // Both calls still report success. Being ignored is no error, and above all the unmatch of g1
    // must not tear down what now runs through g2.
    ASSERT_TRUE(unmatch(g1, R));
    rec = matched(R);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(hex(rec->currentPhysicalGuid), hex(g2));
    EXPECT_TRUE(linked(R, S));

    // The current writer's unmatch removes the record and its bans.
    ASSERT_TRUE(unmatch(g2, R));
    EXPECT_EQ(matched(R), nullptr);
    EXPECT_FALSE(linked(R, S));
}

TEST_F(SyncAnnouncements, BannedListKeepsThe1024NewestWithAWarning)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    // Three more than the limit. Each match after the first bans its predecessor, so with a limit
    // of 1024 there are 1027 matches and 1026 bans, two too many.
    const int writers = PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS + 3;
    const auto physical = [](int i) {
        DDS_GUID_t g = guid(0x90);
        // The index needs two bytes because it runs past 255. Index 1026 becomes 04 in byte 14 and
        // 02 in byte 15; one byte alone would repeat GUIDs.
        g.value[14] = (unsigned char)(i >> 8);
        g.value[15] = (unsigned char)i;
        return g;
    };
    for (int i = 0; i < writers; ++i) ASSERT_TRUE(match(physical(i), R)) << i;
    const PERSISTENCESyncRemoteProviderReaderRecord *rec = matched(R);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->bannedPhysicalGuids.length, PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS);
    // Bans are kept oldest first. Writers 0 and 1 fell out, so the list runs from writer 2 to
    // writer 1025, and writer 1026, the last one matched, is current and not banned.
    EXPECT_EQ(hex(rec->bannedPhysicalGuids.buffer[0]), hex(physical(2))) << "the two oldest dropped";
    EXPECT_EQ(hex(rec->bannedPhysicalGuids.buffer[PERSISTENCE_SYNC_MAX_BANNED_PHYSICAL_GUIDS - 1]),
              hex(physical(writers - 2)));
    EXPECT_EQ(hex(rec->currentPhysicalGuid), hex(physical(writers - 1)));
    int warnings = 0;
    // Adds one for each captured line that contains the text, which must agree with the two
    // dropped entries.
    for (const std::string &l : log.lines()) warnings += l.find("the oldest is dropped") != std::string::npos;
    EXPECT_EQ(warnings, 2);
}

// ---- the manager's side ----

std::mutex g_postedMutex;
// Guarded by the mutex above; tests read it through posts(), which hands out a copy.
std::vector<PERSISTENCESyncSubscriptionMatchedEventData> g_matchedPosts;

// Takes the place of the function that would queue the event, so the manager's decisions can be
// inspected without the event being carried out.
DDS_Boolean recordMatchedPost(PERSISTENCEServiceEventThread *, const QELNtpTime *, const QELEventListener *,
                              const void *storage, DDS_Long size, const QELEventLabel *label)
{
    std::lock_guard<std::mutex> lock(g_postedMutex);
    // Other kinds of event pass through here too. Label and size are both checked before the
    // untyped storage is copied into the event structure.
    if (label != nullptr && std::string(label->name) == "ON SUBSCRIPTION MATCHED" &&
        size == (DDS_Long)sizeof(PERSISTENCESyncSubscriptionMatchedEventData)) {
        PERSISTENCESyncSubscriptionMatchedEventData d;
        std::memcpy(&d, storage, sizeof(d));
        g_matchedPosts.push_back(d);
    }
    // Events that are not recorded are reported as posted as well, so the manager goes on as if
    // its event thread had accepted them.
    return DDS_BOOLEAN_TRUE;
}

// Lets a unique_ptr release the manager through its own delete function.
struct ManagerDeleter {
    void operator()(PERSISTENCESyncManager *m) const { PERSISTENCESyncManager_delete(m); }
};
using ManagerPtr = std::unique_ptr<PERSISTENCESyncManager, ManagerDeleter>;

// An active manager whose posts are recorded instead of run.
class SyncManagerSide : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_postedMutex);
            g_matchedPosts.clear();
        }
        // Set before the manager is created, so that none of its posts can reach the real event
        // thread function.
        PERSISTENCESyncManager_g_postEvent = recordMatchedPost;
        PERSISTENCESyncManagerSettings s;
        // Fills the settings without a configuration; the two fields the tests rely on,
        // synchronisation on and passive off, are then set explicitly.
        PERSISTENCESyncManagerSettings_fromConfig(&s, nullptr, DDS_BOOLEAN_TRUE);
        s.dataSynchronization = DDS_BOOLEAN_TRUE;
        s.passive = DDS_BOOLEAN_FALSE;
        manager_.reset(PERSISTENCESyncManager_new(&s));
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override
    {
        // The manager goes before the participants because its attachments hold a topic, a writer
        // and a reader inside them. Leaving this to the member's destructor would be too late, as
        // that runs after TearDown.
        manager_.reset();
        for (DDS_DomainParticipant *p : participants_) {
            // DDS refuses to delete a participant that still contains entities, so these are
            // removed first.
            DDS_DomainParticipant_delete_contained_entities(p);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p);
        }
        // The hook is global and must be put back, or later tests in the same program would go on
        // recording instead of posting.
        PERSISTENCESyncManager_g_postEvent = PERSISTENCEServiceEventThread_postEvent;
    }
    // Participants are kept in creation order. Tests index participants_ by that order, and
    // TearDown deletes them.
    DDS_DomainParticipant *participant(int domain)
    {
        participants_.push_back(DDS_DomainParticipantFactory_create_participant(
            DDS_DomainParticipantFactory_get_instance(), domain, nullptr, nullptr, 0));
        return participants_.back();
    }
    std::vector<PERSISTENCESyncSubscriptionMatchedEventData> posts()
    {
        std::lock_guard<std::mutex> lock(g_postedMutex);
        return g_matchedPosts;
    }

    ManagerPtr manager_;
    std::vector<DDS_DomainParticipant *> participants_;
};

TEST_F(SyncManagerSide, RemoteWriterMatchedByTwoReadersCountsTwo)
{
    DDS_DomainParticipant *p = participant(testsupport::next_domain_id());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_register_type(p, nullptr), DDS_RETCODE_OK);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("syncMatch").c_str(),
                                                          QEL_PersistenceService_Sync_AnnouncementTypeSupport_get_type_name(),
                                                          nullptr, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic, nullptr);
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), topic,
                                                             nullptr, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(writer, nullptr);
    DDS_DataReader *readers[2];
    for (DDS_DataReader *&r : readers) {
        r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                             DDS_Topic_as_topicdescription(topic), nullptr, nullptr,
                                             DDS_STATUS_MASK_NONE);
        ASSERT_NE(r, nullptr);
    }
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    for (DDS_DataReader *r : readers) {
        // Discovery is asynchronous, so each reader is polled until it reports exactly one matched
        // writer. Both see the same writer, and the handle left by the second reader is used for
        // all calls below.
        ASSERT_TRUE(testsupport::wait_until([&] {
            DDS_InstanceHandleSeq handles;
            DDS_InstanceHandleSeq_initialize(&handles);
            const bool found = DDS_DataReader_get_matched_publications(r, &handles) == DDS_RETCODE_OK &&
                               DDS_InstanceHandleSeq_get_length(&handles) == 1;
            if (found) handle = *DDS_InstanceHandleSeq_get_reference(&handles, 0);
            DDS_InstanceHandleSeq_finalize(&handles);
            return found;
        }));
    }
    PERSISTENCEServiceTopic serviceTopic{};
    // The only field set; the rest of the service topic stays zero. The same object's address is
    // expected back in each event.
    serviceTopic.readerVirtualGuid = guid(0x11);
    for (DDS_DataReader *r : readers) {
        // The matches are reported by hand, once per reader. One remote writer seen by two readers
        // must count two, or the first unmatch would already drop it.
        EXPECT_TRUE(PERSISTENCESyncManager_postSubscriptionMatchedEvent(manager_.get(), r, &serviceTopic, &handle,
                                                                        DDS_BOOLEAN_TRUE));
    }
    EXPECT_EQ(PERSISTENCESyncManager_getMatchedCount(manager_.get(), &handle), 2);
    // Passes the first reader both times: the count is kept for the writer's handle, going from 2
    // to 1 to 0, and does not ask which reader lost it.
    for (int remaining : {1, 0}) {
        EXPECT_TRUE(PERSISTENCESyncManager_postSubscriptionMatchedEvent(manager_.get(), readers[0], &serviceTopic,
                                                                        &handle, DDS_BOOLEAN_FALSE));
        EXPECT_EQ(PERSISTENCESyncManager_getMatchedCount(manager_.get(), &handle), remaining);
    }
    // Gone: a further unmatch posts nothing.
    EXPECT_FALSE(PERSISTENCESyncManager_postSubscriptionMatchedEvent(manager_.get(), readers[0], &serviceTopic, &handle,
                                                                     DDS_BOOLEAN_FALSE));
    const auto events = posts();
    // Two matches and two unmatches. The refused fifth call left no event behind.
    ASSERT_EQ(events.size(), 4u);
    DDS_GUID_t physical;
    // Gives the writer's GUID as carried in its handle. Having no virtual GUID of its own, the
    // writer must appear with this value in both the physical and the virtual field.
    DDS_GUID_from_instance_handle(&physical, &handle);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].matched, i < 2 ? 1u : 0u) << i;
        EXPECT_EQ(events[i].isSource, 1u) << "an application writer is a source";
        EXPECT_EQ(events[i].serviceTopic, &serviceTopic);
        EXPECT_EQ(hex(events[i].remotePhysicalGuid), hex(physical));
        EXPECT_EQ(hex(events[i].remoteVirtualGuid), hex(physical)) << "no virtual GUID of its own";
    }
}

// The announcement says distance D + 1 and the path ending with P, and goes out on the
// attachments in the service topic's domain only.
TEST_F(SyncManagerSide, AnnouncementIsWrittenInTheServiceTopicsDomainOnly)
{
    const int domains[2] = {testsupport::next_domain_id(), testsupport::next_domain_id()};
    for (int d : domains) ASSERT_TRUE(PERSISTENCESyncManager_attachToParticipant(manager_.get(), participant(d)));
    // Relies on attachments being listed in the order they were made, so that attachments[i]
    // belongs to participants_[i]; the loop below creates each reader from one and its topic from
    // the other.
    PERSISTENCESyncParticipantAttachment *attachments[2] = {manager_->attachmentsHead, manager_->attachmentsHead->next};
    // The state's readers are served by the WaitSet thread; these readers see what each writer sends.
    DDS_DataReader *readers[2];
    for (int i = 0; i < 2; ++i) {
        DDS_Subscriber *subscriber = DDS_DomainParticipant_get_implicit_subscriber(participants_[(size_t)i]);
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        ASSERT_EQ(DDS_Subscriber_get_default_datareader_qos(subscriber, &qos), DDS_RETCODE_OK);
        // Reliable and transient local, so that a sample can neither be lost nor missed by timing,
        // and arrives in the order written. The conclusion about the second domain further down
        // rests on this order.
        qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        readers[i] = DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(attachments[i]->topic),
                                                      &qos, nullptr, DDS_STATUS_MASK_NONE);
        DDS_DataReaderQos_finalize(&qos);
        ASSERT_NE(readers[i], nullptr);
        ASSERT_TRUE(testsupport::wait_until([&] {
            DDS_SubscriptionMatchedStatus st{};
            DDS_PublicationMatchedStatus pt{};
            // At least two readers on the writer's side: the attachment's own and the one created
            // here. Waiting on both sides avoids writing before the match is complete.
            return DDS_DataReader_get_subscription_matched_status(readers[i], &st) == DDS_RETCODE_OK &&
                   st.current_count >= 1 &&
                   DDS_DataWriter_get_publication_matched_status(attachments[i]->writer, &pt) == DDS_RETCODE_OK &&
                   pt.current_count >= 2;
        }));
    }
    // Takes whatever is there and copies it out. A failure, which includes having no data yet,
    // gives an empty result, so callers can poll with it.
    const auto take = [](DDS_DataReader *r) {
        std::vector<std::pair<Sent, DDS_Long>> out;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return out;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
            // Samples without valid data, such as disposals, carry no announcement to read.
            if (!DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) continue;
            const auto *a = static_cast<const QEL_PersistenceService_Sync_Announcement *>(samples[i]);
            // Only source, provider, number and path are filled. The distance on the wire travels
            // beside the structure in the pair, since its own field means the distance before the
            // manager's step.
            Sent s{};
            std::memcpy(s.source.value, a->source_virtual_guid.value, 16);
            std::memcpy(s.provider.value, a->provider_virtual_guid.value, 16);
            s.sn = {a->last_published_sn.high, a->last_published_sn.low};
            for (DDS_Long k = 0; k < QEL_PersistenceService_Sync_GUIDSeq_get_length(&a->path_provider_guids); ++k) {
                DDS_GUID_t g;
                std::memcpy(g.value,
                            QEL_PersistenceService_Sync_GUIDSeq_get_reference(
                                const_cast<QEL_PersistenceService_Sync_GUIDSeq *>(&a->path_provider_guids), k)
                                ->value,
                            16);
                s.remotePath.push_back(g);
            }
            out.push_back({s, a->distance});
        }
        // The samples are on loan from the reader and must be given back; by now everything needed
        // has been copied.
        DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        return out;
    };
    const DDS_GUID_t p = guid(0x10), first = guid(0x51), second = guid(0x52);
    PERSISTENCESyncProviderSourceRecord record{};
    record.lastPublishedSn = {2, 7};
    const DDS_GUID_t remotePathGuids[2] = {guid(0x70), guid(0x71)};
    PERSISTENCESyncGuidSeq remotePath = {const_cast<DDS_GUID_t *>(remotePathGuids), 2, 2};
    PERSISTENCEServiceTopic topic{};
    // The participant is what leads the manager to the right attachment; the other fields of the
    // topic stay zero.
    topic.participant = participants_[0];
    PERSISTENCESyncProviderSourceKey key = {p, first};
    // Called directly, as the state's callback would be. Distance 4 goes out as 5, and the path
    // 70, 71 goes out as 70, 71, 10 with the provider appended.
    ASSERT_TRUE(PERSISTENCESyncManager_onSendAnnouncement(manager_.get(), &first, &key, 4, &record, &remotePath, &topic));
    std::vector<std::pair<Sent, DDS_Long>> got;
    ASSERT_TRUE(testsupport::wait_until([&] {
        // Collects over several polls, because one take may come too early. The count is checked
        // afterwards, so a duplicate that has already arrived would show.
        for (auto &s : take(readers[0])) got.push_back(s);
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].first.source), hex(first));
    EXPECT_EQ(hex(got[0].first.provider), hex(p));
    EXPECT_EQ(got[0].second, 5) << "distance D + 1";
    EXPECT_EQ(got[0].first.sn.high, 2);
    EXPECT_EQ(got[0].first.sn.low, 7u);
    ASSERT_EQ(got[0].first.remotePath.size(), 3u);
    EXPECT_EQ(hex(got[0].first.remotePath[1]), hex(guid(0x71)));
    EXPECT_EQ(hex(got[0].first.remotePath[2]), hex(p)) << "the path ends with the provider";

    // The second domain's writer wrote only what came after: reliable, in order, it would have
    // delivered the first announcement before this one.
    topic.participant = participants_[1];
    key.source = second;
    // 2147483647 is the largest 32-bit distance and means infinite: adding one would overflow, so
    // it must go out unchanged. The null path stands for no remote path, which leaves P as the
    // single entry.
    ASSERT_TRUE(PERSISTENCESyncManager_onSendAnnouncement(manager_.get(), &second, &key, 2147483647, &record, nullptr,
                                                          &topic));
    got.clear();
    ASSERT_TRUE(testsupport::wait_until([&] {
        for (auto &s : take(readers[1])) got.push_back(s);
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0].first.source), hex(second));
    EXPECT_EQ(got[0].second, 2147483647) << "an infinite distance stays infinite";
    ASSERT_EQ(got[0].first.remotePath.size(), 1u);
    EXPECT_EQ(hex(got[0].first.remotePath[0]), hex(p));
    for (int i = 0; i < 2; ++i) {
        // These readers use the attachments' topics, and DDS does not delete a topic that still
        // has readers. They must be gone before TearDown deletes the manager.
        EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(participants_[(size_t)i]),
                                                   readers[i]),
                  DDS_RETCODE_OK);
    }
}

// An announcement of another service reaches the state through the WaitSet thread, and its
// disposal takes the record away again. The service has two participants in the domain: both
// read the disposal, and the second finds nothing left to do without an error.
TEST_F(SyncManagerSide, ReceivedAnnouncementAndItsDisposalReachTheState)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    const int domain = testsupport::next_domain_id();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PERSISTENCESyncManager_attachToParticipant(manager_.get(), participant(domain)));
    }
    // A third participant in the same domain plays the other service. It is not attached to the
    // manager and writes with a plain writer on the announcement topic.
    DDS_DomainParticipant *peer = participant(domain);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(QEL_PersistenceService_Sync_AnnouncementTypeSupport_register_type(peer, nullptr), DDS_RETCODE_OK);
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(peer, PERSISTENCE_SYNC_ANNOUNCEMENT_TOPIC_NAME,
                                                          QEL_PersistenceService_Sync_AnnouncementTypeSupport_get_type_name(),
                                                          nullptr, nullptr, DDS_STATUS_MASK_NONE);
    ASSERT_NE(topic, nullptr);
    DDS_Publisher *publisher = DDS_DomainParticipant_get_implicit_publisher(peer);
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_Publisher_get_default_datawriter_qos(publisher, &qos), DDS_RETCODE_OK);
    qos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, DDS_STATUS_MASK_NONE);
    DDS_DataWriterQos_finalize(&qos);
    ASSERT_NE(writer, nullptr);
    // Both participants' readers know the writer before it writes, so each reads the announcement
    // live and then its disposal.
    DDS_DataReader *readers[2] = {manager_->attachmentsHead->reader, manager_->attachmentsHead->next->reader};
    // Checked from both ends. Had one reader joined only after the disposal, it might never have
    // seen the instance alive and the second disposal awaited below could fail to come.
    ASSERT_TRUE(testsupport::writer_matched(writer, 2));
    for (DDS_DataReader *reader : readers) ASSERT_TRUE(testsupport::reader_matched(reader, 1));

    const DDS_GUID_t r = guid(0x20), s = guid(0x50), via = guid(0x70);
    QEL_PersistenceService_Sync_Announcement *a = QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data();
    std::memcpy(a->source_virtual_guid.value, s.value, 16);
    std::memcpy(a->provider_virtual_guid.value, r.value, 16);
    a->distance = 3;
    a->last_published_sn.high = 1;
    a->last_published_sn.low = 9;
    // The sequence needs its length before its elements can be written through references. As with
    // real announcements, the path ends with the provider r.
    ASSERT_TRUE(QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&a->path_provider_guids, 2, 2));
    std::memcpy(QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 0)->value, via.value, 16);
    std::memcpy(QEL_PersistenceService_Sync_GUIDSeq_get_reference(&a->path_provider_guids, 1)->value, r.value, 16);
    // The nil handle lets the writer find the instance from the key in the sample; the disposal
    // later uses the same sample in the same way.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(writer, a, &DDS_HANDLE_NIL), DDS_RETCODE_OK);

    // The test needs a worker and cursor of its own, because the WaitSet thread works on the same
    // state at the same time.
    REDAWorker *worker = REDAWorkerFactory_createWorker(
        DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0), "syncPeerTest");
    const PERSISTENCESyncRemoteProviderSourceKey key = {r, s};
    REDACursor *c2 = PERSISTENCESyncState_getCursor(manager_->state, 2, worker);
    PERSISTENCESyncRemoteProviderSourceRecord seen{};
    EXPECT_TRUE(testsupport::wait_until([&] {
        // Held from the search to the copy, so the WaitSet thread cannot change or remove the
        // record in between.
        REDACursor_lockTable(c2);
        const bool found = REDACursor_gotoKeyEqual(c2, &key);
        if (found) {
            // A flat copy: the path's buffer still belongs to the record. After the unlock only
            // the plain fields and the path length may be used, not the buffer.
            seen = *static_cast<const PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
        }
        REDACursor_unlockTable(c2);
        return found && seen.pathRemoteProviderGuids.length == 2;
    }));
    EXPECT_EQ(seen.distance, 3);
    EXPECT_EQ(seen.lastPublishedSn.high, 1);
    EXPECT_EQ(seen.lastPublishedSn.low, 9u);
    // The record shows that one participant took the announcement; the other may not have yet. Had
    // it taken it only after the first one removed the disposed record, it would bring it back
    // until its own disposal came, and neither would find it already removed. Each reader holds
    // the instance and has nothing left to take once the WaitSet thread has taken its sample.
    ASSERT_TRUE(testsupport::wait_until([&] {
        for (DDS_DataReader *reader : readers) {
            if (!DDS_DataReader_lookup_instance_untypedI(reader, a).isValid ||
                (DDS_Entity_get_status_changes(DDS_DataReader_as_entity(reader)) & DDS_DATA_AVAILABLE_STATUS) != 0) {
                return false;
            }
        }
        return true;
    }));

    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(writer, a, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    EXPECT_TRUE(testsupport::wait_until([&] {
        REDACursor_lockTable(c2);
        const bool found = REDACursor_gotoKeyEqual(c2, &key);
        REDACursor_unlockTable(c2);
        return !found;
    }));
    // The first disposal removes the record and the handle's entry; the second participant's
    // disposal then finds nothing and logs this line. Waiting for it shows that both disposals
    // were handled before the absence of the error is checked.
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("is not known (already removed)"); }));
    EXPECT_FALSE(log.contains("cannot update Synchronization State"));
    QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(a);
    REDAWorkerFactory_destroyWorker(
        DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0), worker);
}

}  // namespace
