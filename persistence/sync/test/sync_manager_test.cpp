// The synchronisation manager: settings and forms, the posted events (through the posting seam,
// never the wall clock), stop and finalise, the WaitSet thread's wake-ups and its wait failures,
// the size limit on announced paths, and the order in which the selection pass and the WaitSet
// thread take the state's tables and the attachments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceSyncProtoType.h"
#include "ServiceSyncProtoTypeSupport.h"
#include "log_capture.h"
#include "persistence/service/service_topic.h"
#include "persistence/sync/sync_manager.h"
#include "persistence/sync/sync_selection.h"
#include "persistence_test_support.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/heap.h"
#include "vesk/dds/async_waitset.h"

namespace {

using Announcement = QEL_PersistenceService_Sync_Announcement;

// Keeps a copy of the event's bytes, since a test looks at them after the posting call has
// returned.
struct Posted {
    std::string label;
    QELNtpTime delay;
    std::vector<unsigned char> data;
};

// The posting seam is a plain function pointer and cannot carry an object, so the record is
// global. The mutex is there because a manager runs threads of its own beside the test.
std::mutex g_postedMutex;
std::vector<Posted> g_posted;

// Answers as if the event had been scheduled, but nothing will ever fire: the thread and listener
// are ignored, and only delay, bytes and label are kept. A null label is recorded as an empty
// name.
DDS_Boolean recordPost(PERSISTENCEServiceEventThread *, const QELNtpTime *delay, const QELEventListener *,
                       const void *storage, DDS_Long size, const QELEventLabel *label)
{
    std::lock_guard<std::mutex> lock(g_postedMutex);
    const auto *bytes = static_cast<const unsigned char *>(storage);
    g_posted.push_back({label != nullptr ? label->name : "", *delay, std::vector<unsigned char>(bytes, bytes + size)});
    return DDS_BOOLEAN_TRUE;
}

// Returns a copy made under the lock, so a test can walk through it while further posts are added.
std::vector<Posted> posted()
{
    std::lock_guard<std::mutex> lock(g_postedMutex);
    return g_posted;
}

// Records every post instead of scheduling it, for the lifetime of the object.
class PostRecorder {
public:
    PostRecorder()
    {
        // The record is emptied before the seam is switched, so each recorder starts counting from
        // zero.
        std::lock_guard<std::mutex> lock(g_postedMutex);
        g_posted.clear();
        PERSISTENCESyncManager_g_postEvent = recordPost;
    }
    // The tests declare the recorder before the manager. Objects are destroyed in reverse order,
    // so the manager is gone before the real posting function comes back.
    ~PostRecorder() { PERSISTENCESyncManager_g_postEvent = PERSISTENCEServiceEventThread_postEvent; }
    PostRecorder(const PostRecorder &) = delete;
    PostRecorder &operator=(const PostRecorder &) = delete;
};

PERSISTENCESyncManagerSettings settings(bool passive, unsigned stable, unsigned maxChange, unsigned periodMs = 5000,
                                        bool storage = false)
{
    PERSISTENCESyncManagerSettings s;
    // The defaults are filled in first, from no configuration, and the fields that the tests vary
    // are overwritten afterwards; in the other order the defaults would win.
    PERSISTENCESyncManagerSettings_fromConfig(&s, nullptr, storage);
    s.dataSynchronization = DDS_BOOLEAN_TRUE;
    s.passive = passive;
    s.stableProviderPeriodCount = stable;
    s.maxRemoteProviderChangePeriodCount = maxChange;
    s.remoteProviderSelectionPeriod = periodMs;
    return s;
}

// Several tests finalise the manager themselves and still leave it to this deleter, so deleting
// has to cope with a finalised manager. A null manager does not reach the deleter, as unique_ptr
// skips it.
struct ManagerDeleter {
    void operator()(PERSISTENCESyncManager *m) const { PERSISTENCESyncManager_delete(m); }
};
using ManagerPtr = std::unique_ptr<PERSISTENCESyncManager, ManagerDeleter>;

TEST(SyncManager, ChangeCountBelowStableCountFailsOnlyTheActiveForm)
{
    const std::string message =
        "The <max_remote_provider_change_period_count> (1) must be larger or equal than the "
        "<stable_provider_period_count> (2)";
    LogCapture log;
    PostRecorder recorder;
    // data_synchronization/enable: active, refused.
    PERSISTENCESyncManagerSettings active = settings(false, 2, 1);
    EXPECT_EQ(PERSISTENCESyncManager_new(&active), nullptr);
    EXPECT_TRUE(log.contains(message));

    // synchronize_data alone: a passive manager with the same values, holding nothing.
    log.clear();
    PERSISTENCESyncManagerSettings passive = settings(true, 2, 1);
    ManagerPtr m(PERSISTENCESyncManager_new(&passive));
    // The same 2 and 1 are accepted here because a passive manager runs no selection. The null
    // pointers below and the empty list of posts show that it started no threads, built no state
    // and scheduled nothing.
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.contains(message));
    EXPECT_TRUE(m->passive);
    EXPECT_EQ(m->eventThread, nullptr);
    EXPECT_EQ(m->waitSetThread, nullptr);
    EXPECT_EQ(m->waitSet, nullptr);
    EXPECT_EQ(m->state, nullptr);
    EXPECT_EQ(m->hookTable, nullptr);
    EXPECT_TRUE(posted().empty());
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    // Attaching to a real participant is refused and leaves the count at 0, while stop and
    // finalise still succeed although there is nothing to end or release.
    EXPECT_FALSE(PERSISTENCESyncManager_attachToParticipant(m.get(), participant));
    EXPECT_EQ(m->attachmentCount, 0);
    EXPECT_TRUE(PERSISTENCESyncManager_stop(m.get()));
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);

    // Synchronisation off: no manager at all.
    PERSISTENCESyncManagerSettings off = settings(false, 1, 1);
    off.dataSynchronization = DDS_BOOLEAN_FALSE;
    EXPECT_EQ(PERSISTENCESyncManager_new(&off), nullptr);
}

TEST(SyncManager, SelectionPeriodConvertsWith4294912FractionsPerMillisecond)
{
    struct Case {
        DDS_UnsignedLong ms;
        DDS_LongLong sec;
        DDS_UnsignedLong frac;
    };
    // Whole seconds are split off and the remaining milliseconds are multiplied: 1500 gives 1 s
    // and 500 * 4294912 = 2147456000. The largest remainder, 999, gives 4290617088, which still
    // fits the 32-bit fraction.
    const Case cases[] = {{5000, 5, 0}, {1500, 1, 500u * 4294912u}, {999, 0, 999u * 4294912u}, {1, 0, 4294912u}};
    for (const Case &c : cases) {
        QELNtpTime t;
        PERSISTENCESyncManager_periodFromMilliseconds(&t, c.ms);
        EXPECT_EQ(t.sec, c.sec) << c.ms;
        EXPECT_EQ(t.frac, c.frac) << c.ms;
    }
}

TEST(SyncManager, FirstSelectionIsPostedAfterWholeSeconds)
{
    struct Case {
        DDS_UnsignedLong periodMs;
        DDS_LongLong low, high;
    };
    // The delay is drawn in whole seconds from 1 up to the period. 500 ms holds no whole second
    // and still gives 1, and 10000 ms may give anything from 1 to 10.
    const Case cases[] = {{500, 1, 1}, {10000, 1, 10}};
    for (const Case &c : cases) {
        PostRecorder recorder;
        PERSISTENCESyncManagerSettings s = settings(false, 1, 1, c.periodMs);
        ManagerPtr m(PERSISTENCESyncManager_new(&s));
        ASSERT_NE(m, nullptr);
        const std::vector<Posted> events = posted();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].label, "ON PROVIDER SELECTION");
        EXPECT_EQ(events[0].delay.frac, 0u) << c.periodMs;
        EXPECT_GE(events[0].delay.sec, c.low) << c.periodMs;
        EXPECT_LE(events[0].delay.sec, c.high) << c.periodMs;
        PERSISTENCESyncManager *storage = nullptr;
        // The event's data is the manager's pointer itself, copied byte by byte, so its size is
        // that of a pointer and the value must lead back to this manager.
        ASSERT_EQ(events[0].data.size(), sizeof(storage));
        std::memcpy(&storage, events[0].data.data(), sizeof(storage));
        EXPECT_EQ(storage, m.get());
    }
    // The draw covers the range and nothing else.
    QELNtpTime period = {10, 123};
    bool seen[11] = {};
    for (int i = 0; i < 500; ++i) {
        QELNtpTime delay;
        PERSISTENCESyncManager_firstSelectionDelay(&delay, &period);
        // The range is asserted before the value is used as an index; seen has 11 entries, so 10
        // is the last valid one.
        ASSERT_GE(delay.sec, 1);
        ASSERT_LE(delay.sec, 10);
        seen[delay.sec] = true;
    }
    // Both ends have to turn up. With ten equally likely values, 500 draws miss a given one with a
    // probability of about 0.9 to the power of 500, which is practically zero.
    EXPECT_TRUE(seen[1] && seen[10]);
}

TEST(SyncManager, ForcedFilterChangesNeedStorageAndARunningEventThread)
{
    // The first and last bytes differ from the rest, so a GUID copied short or shifted in the
    // event data would be noticed.
    const DDS_GUID_t provider = {{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD}};
    {
        // The inner block ends this recorder before the next one is made. Otherwise its destructor
        // would put the real posting function back while the second half still records.
        PostRecorder recorder;
        PERSISTENCESyncManagerSettings s = settings(false, 1, 1, 5000, false);
        ManagerPtr m(PERSISTENCESyncManager_new(&s));
        ASSERT_NE(m, nullptr);
        PERSISTENCESyncManager_forceFilterChangeForProvider(m.get(), &provider);
        EXPECT_EQ(posted().size(), 1u) << "only the first selection";
    }
    PostRecorder recorder;
    PERSISTENCESyncManagerSettings s = settings(false, 1, 1, 5000, true);
    ManagerPtr m(PERSISTENCESyncManager_new(&s));
    ASSERT_NE(m, nullptr);
    PERSISTENCESyncManager_forceFilterChangeForProvider(m.get(), &provider);
    std::vector<Posted> events = posted();
    // The first selection is event 0, posted when the manager was created, so the forced change is
    // event 1. Its delay of zero asks for it to run at once.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].label, "ON FORCE FILTER CHANGE FOR PROVIDER");
    EXPECT_EQ(events[1].delay.sec, 0);
    EXPECT_EQ(events[1].delay.frac, 0u);
    // The 16 GUID bytes start at offset 8, which makes 8 + 16 = 24 bytes in all.
    ASSERT_EQ(events[1].data.size(), 24u);
    EXPECT_EQ(std::memcmp(events[1].data.data() + 8, provider.value, 16), 0);

    // Stopped: later requests are dropped; a second stop finds nothing to do.
    EXPECT_TRUE(PERSISTENCESyncManager_stop(m.get()));
    // A stopped manager has no event thread to post to. This is why the request below is dropped
    // without a trace and the count stays at 2.
    EXPECT_EQ(m->eventThread, nullptr);
    EXPECT_TRUE(PERSISTENCESyncManager_stop(m.get()));
    PERSISTENCESyncManager_forceFilterChangeForProvider(m.get(), &provider);
    EXPECT_EQ(posted().size(), 2u);
}

// An attachment on a participant of the test's own, served by hand: the WaitSet thread's
// wake-ups are given as condition sequences.
class SyncWakeUp : public ::testing::Test {
protected:
    // Builds by hand just what the wake-up handler needs: an exit guard, the mutex of the
    // attachments, the running flag and a list of one attachment. No thread is started and the
    // state stays null, so a wake-up happens when a test calls for it.
    void SetUp() override
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                      testsupport::next_domain_id(), nullptr, nullptr, 0);
        ASSERT_NE(participant_, nullptr);
        waitSet_ = DDS_WaitSet_new();
        manager_.exitGuardCondition = DDS_GuardCondition_new();
        manager_.attachmentsMutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        manager_.running = 1;
        ASSERT_TRUE(PERSISTENCESyncParticipantAttachment_initialize(
            &attachment_, participant_, waitSet_,
            DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0)));
        // With a single attachment the list's head and tail are the same object, which belongs to
        // the fixture and not to the manager.
        manager_.attachmentsHead = manager_.attachmentsTail = &attachment_;
        manager_.attachmentCount = 1;
    }
    void TearDown() override
    {
        // The attachment was set up with the WaitSet and the participant, so it is finalised
        // before either of them is deleted.
        PERSISTENCESyncParticipantAttachment_finalize(&attachment_);
        DDS_GuardCondition_delete(manager_.exitGuardCondition);
        QELOsapiSemaphore_delete(manager_.attachmentsMutex);
        DDS_WaitSet_delete(waitSet_);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
    }
    // Writes an announcement whose path holds `pathLength` GUIDs and waits until the attachment's
    // own reader has it.
    void announce(unsigned char provider, DDS_Long pathLength)
    {
        Announcement *a = QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data();
        a->provider_virtual_guid.value[0] = provider;
        ASSERT_TRUE(QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&a->path_provider_guids, pathLength, pathLength));
        ASSERT_EQ(DDS_DataWriter_write_untypedI(attachment_.writer, a, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
        QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(a);
        // Waiting here makes the tests repeatable: when wakeUp() is called, the sample is already
        // in the reader.
        ASSERT_TRUE(testsupport::wait_until([&] { return pending() > 0; }));
    }
    // Samples the reader still holds (read, not taken).
    int pending()
    {
        // Reading leaves the samples in the reader, so this can be polled without changing what
        // the manager will find. A count of 0 after a wake-up therefore means that the handler
        // took them.
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(attachment_.reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                         DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) !=
            DDS_RETCODE_OK) {
            // Any result other than OK counts as nothing pending, including the ordinary case of a
            // reader without data.
            return 0;
        }
        // The length is taken before the loan goes back, since the infos belong to the loan.
        const int n = DDS_SampleInfoSeq_get_length(&infos);
        DDS_DataReader_return_loan_untypedI(attachment_.reader, samples, &infos);
        return n;
    }
    bool wakeUp(std::vector<DDS_Condition *> conditions)
    {
        DDS_ConditionSeq seq;
        seq._contiguous_buffer = conditions.data();
        seq._maximum = seq._length = (DDS_UnsignedLong)conditions.size();
        // The result is true as long as the WaitSet thread would go on, and false once the exit
        // guard was among the conditions.
        return PERSISTENCESyncManager_handleConditions(&manager_, &seq, nullptr);
    }
    DDS_Condition *exitCondition() { return DDS_GuardCondition_as_condition(manager_.exitGuardCondition); }
    DDS_Condition *readerCondition() { return DDS_StatusCondition_as_condition(attachment_.readerCondition); }

    DDS_DomainParticipant *participant_ = nullptr;
    DDS_WaitSet *waitSet_ = nullptr;
    PERSISTENCESyncManager manager_{};
    PERSISTENCESyncParticipantAttachment attachment_{};
};

TEST_F(SyncWakeUp, ExitGuardEndsTheWakeUpBeforeTheRemainingConditions)
{
    announce(1, 0);
    // The exit guard stands first, so the handler has to stop there: it clears the running flag
    // and leaves the reader's sample where it is.
    EXPECT_FALSE(wakeUp({exitCondition(), readerCondition()}));
    EXPECT_EQ(manager_.running, 0);
    EXPECT_EQ(pending(), 1) << "the announcement after the exit guard was handled";

    // The handler cleared the flag, so it is set again by hand. The same sample is then taken by a
    // second wake-up without the guard, which shows that it was merely left over.
    manager_.running = 1;
    EXPECT_TRUE(wakeUp({readerCondition()}));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(manager_.running, 1);
}

TEST_F(SyncWakeUp, PathsLongerThan1024GuidsAreRefusedWithOneWarning)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    // Counts the lines instead of asking whether one exists, as the test has to tell one warning
    // from several.
    const auto refusals = [&] {
        int n = 0;
        for (const std::string &l : log.lines()) n += l.find("refused: path of") != std::string::npos;
        return n;
    };
    struct Case {
        DDS_Long length;
        int warnings;
    };
    // 1024 is the last length accepted and 1025 the first refused. The empty path comes last and
    // shows that a refusal does not spoil the announcements after it.
    for (const Case &c : {Case{1024, 0}, Case{1025, 1}, Case{0, 0}}) {
        log.clear();
        // The provider's first byte is the low byte of the length plus one: 1 for 1024, 2 for 1025
        // and 1 again for 0.
        announce((unsigned char)(c.length & 0xFF) + 1, c.length);
        EXPECT_TRUE(wakeUp({readerCondition()}));
        // A refused announcement is taken from the reader too; left there, it would be met again
        // at the next wake-up.
        EXPECT_EQ(pending(), 0) << c.length;
        EXPECT_EQ(refusals(), c.warnings) << c.length;
    }
}

// An announcement disposed before the reader's sample was taken reaches the manager as that one
// sample, valid and of a disposed instance: it is handled as the disposal, not as a new
// announcement (which would keep a withdrawn provider for good). This fixture has no state, so
// the log line tells which way the sample went.
TEST_F(SyncWakeUp, SampleOfAnInstanceDisposedBeforeTheTakeIsHandledAsTheDisposal)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    Announcement *a = QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data();
    a->provider_virtual_guid.value[0] = 7;
    ASSERT_EQ(DDS_DataWriter_write_untypedI(attachment_.writer, a, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The disposal follows the write with no wake-up in between, so the reader has not given the
    // sample away when its instance is disposed.
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(attachment_.writer, a, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(a);
    // Read (not taken) once the disposal is in: one valid sample of a disposed instance.
    ASSERT_TRUE(testsupport::wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(attachment_.reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                         DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return false;
        }
        // The state mask selects disposed instances alone, so nothing is found until the disposal
        // has arrived.
        const bool one = DDS_SampleInfoSeq_get_length(&infos) == 1;
        const bool valid = one && DDS_SampleInfoSeq_get_reference(&infos, 0)->valid_data;
        // Each poll gives its loan back. The valid flag was copied before that, as the infos may
        // not be used afterwards.
        DDS_DataReader_return_loan_untypedI(attachment_.reader, samples, &infos);
        // Polls that find no sample yet pass this check; it says something once exactly one sample
        // is there.
        EXPECT_TRUE(!one || valid) << "the reader keeps the written sample, not a separate disposal";
        return one;
    }));
    EXPECT_TRUE(wakeUp({readerCondition()}));
    EXPECT_EQ(pending(), 0);
    // Both ways end in an error here, since there is no state to update, but with different texts.
    // The second text is not part of the first, because "disposed" stands between "new" and
    // "Sync", so the two checks cannot be confused.
    EXPECT_TRUE(log.contains("cannot update Synchronization State on new disposed Sync Announcement"));
    EXPECT_FALSE(log.contains("cannot update Synchronization State on new Sync Announcement"));
}

TEST(SyncManager, WaitFailuresAreLoggedAndTheThreadGoesOn)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    PostRecorder recorder;
    PERSISTENCESyncManagerSettings s = settings(false, 1, 1);
    ManagerPtr m(PERSISTENCESyncManager_new(&s));
    ASSERT_NE(m, nullptr);
    const auto failures = [&] {
        int n = 0;
        for (const std::string &l : log.lines()) n += l.find("problem waiting on SyncAnnouncement waitset") != std::string::npos;
        return n;
    };
    // The WaitSet thread reads this value while the test changes it, hence the atomic store. As
    // long as it is not OK, the thread's waits count as failed.
    __atomic_store_n(&PERSISTENCESyncManager_g_testWaitResult, DDS_RETCODE_ERROR, __ATOMIC_RELEASE);
    // One line would also come from a thread that gives up after its first failure; three show
    // that it kept going round.
    EXPECT_TRUE(testsupport::wait_until([&] { return failures() >= 3; }));
    // The failures are switched off before finalising, so that the thread really waits again and
    // can be woken by the exit guard.
    __atomic_store_n(&PERSISTENCESyncManager_g_testWaitResult, DDS_RETCODE_OK, __ATOMIC_RELEASE);
    // The WaitSet thread stores the flag atomically (cleared when the exit guard ends it).
    EXPECT_EQ(__atomic_load_n(&m->running, __ATOMIC_ACQUIRE), 1);
    // The thread still serves its WaitSet: the exit guard ends it.
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    EXPECT_EQ(m->waitSetThread, nullptr);
    // The flag is 1 before finalising and 0 after it, so the thread left through the exit guard
    // and not because of the failures.
    EXPECT_EQ(__atomic_load_n(&m->running, __ATOMIC_ACQUIRE), 0);
}

// An active manager attached to two participants releases its threads, attachments, state and
// lists (the address sanitizer's leak check proves the rest in a sanitizer build).
TEST(SyncManager, FinalizeReleasesAttachmentsAndState)
{
    PostRecorder recorder;
    PERSISTENCESyncManagerSettings s = settings(false, 1, 2);
    ManagerPtr m(PERSISTENCESyncManager_new(&s));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->hookTable, nullptr);
    // The hooks find their way back to the manager through listenerData, so it has to be this very
    // manager.
    EXPECT_EQ(m->hookTable->listenerData, m.get());
    const int domain = testsupport::next_domain_id();
    std::vector<DDS_DomainParticipant *> participants;
    for (int i = 0; i < 2; ++i) {
        participants.push_back(DDS_DomainParticipantFactory_create_participant(
            DDS_DomainParticipantFactory_get_instance(), domain, nullptr, nullptr, 0));
        ASSERT_NE(participants.back(), nullptr);
        ASSERT_TRUE(PERSISTENCESyncManager_attachToParticipant(m.get(), participants.back()));
    }
    EXPECT_EQ(m->attachmentCount, 2);
    // Attachments are appended: the second participant is at the tail and the first stays at the
    // head.
    EXPECT_EQ(m->attachmentsTail->participant, participants[1]);
    // Puts a record into the state, so that finalising has more than empty tables to release.
    const DDS_GUID_t provider = {{1}};
    ASSERT_TRUE(PERSISTENCESyncState_assertProvider(m->state, &provider, nullptr, nullptr,
                                                    PERSISTENCESyncManager_getWorker(m.get())));
    // Each participant's writer meets the other's reader.
    EXPECT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus status{};
        // Two matches are expected because a writer also meets the reader of its own participant:
        // one of its own plus one of the other.
        return DDS_DataWriter_get_publication_matched_status(m->attachmentsHead->writer, &status) == DDS_RETCODE_OK &&
               status.current_count >= 2;
    }));
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    EXPECT_EQ(m->attachmentCount, 0);
    EXPECT_EQ(m->state, nullptr);
    EXPECT_EQ(m->hookTable, nullptr);
    for (DDS_DomainParticipant *p : participants) {
        // DDS refuses to delete a participant that still contains entities. An OK here therefore
        // shows that the manager removed the writers and readers it had created.
        EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p),
                  DDS_RETCODE_OK);
    }
}

// ---- lock order: the selection pass writes announcements while it holds the state's tables;
// the WaitSet thread applies received ones to the same tables ----

DDS_GUID_t guidOf(unsigned char first, unsigned char last = 0)
{
    DDS_GUID_t g{};
    g.value[0] = first;
    g.value[15] = last;
    return g;
}

// Whether the state holds the record of remote provider r and source s with the number low.
bool remoteProviderSourceIs(PERSISTENCESyncManager *m, REDAWorker *worker, const DDS_GUID_t &r, const DDS_GUID_t &s,
                            DDS_UnsignedLong low)
{
    // The provider comes first in the key and the source second; swapped, the lookup would find
    // nothing and a polling test would run into its time limit.
    const PERSISTENCESyncRemoteProviderSourceKey key = {r, s};
    REDACursor *c2 = PERSISTENCESyncState_getCursor(m->state, 2, worker);
    // No cursor counts as not found, so a caller that polls simply tries again.
    if (c2 == nullptr) return false;
    // The WaitSet thread may be changing this table at the same moment, so the record is looked up
    // and compared under the table's lock. Both outcomes pass through the unlock below.
    REDACursor_lockTable(c2);
    bool found = REDACursor_gotoKeyEqual(c2, &key);
    if (found) {
        const auto *record = static_cast<const PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(c2));
        // Both halves are compared: the numbers in these tests stay within the low half, so the
        // high half has to be 0.
        found = record->lastPublishedSn.high == 0 && record->lastPublishedSn.low == low;
    }
    REDACursor_unlockTable(c2);
    return found;
}

// The caller owns the result and releases it with the type support's delete_data. The fields not
// set here keep what create_data gave them.
Announcement *announcement(const DDS_GUID_t &source, const DDS_GUID_t &provider, DDS_UnsignedLong low)
{
    Announcement *a = QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data();
    std::memcpy(a->source_virtual_guid.value, source.value, 16);
    std::memcpy(a->provider_virtual_guid.value, provider.value, 16);
    a->distance = 1;
    a->last_published_sn.low = low;
    return a;
}

TEST(SyncManagerLockOrder, AnAnnouncementArrivingWhileTheSelectionPassHoldsTheTablesDoesNotHangItsWrite)
{
    // The selection pass holds "tableEA" and writes announcements through the attachments; the
    // WaitSet thread takes an announcement meanwhile and waits for "tableEA" to apply it. The
    // write must not wait for the WaitSet thread in turn.
    persistence_test::Watchdog dog("a selection pass writing while an announcement waits for the tables",
                                   std::chrono::seconds(90));
    PostRecorder recorder;
    PERSISTENCESyncManagerSettings s = settings(false, 1, 1);
    ManagerPtr m(PERSISTENCESyncManager_new(&s));
    ASSERT_NE(m, nullptr);
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(participant, nullptr);
    ASSERT_TRUE(PERSISTENCESyncManager_attachToParticipant(m.get(), participant));
    // The manager has one attachment, so the head of the list is the one through which both
    // announcements below are written.
    PERSISTENCESyncParticipantAttachment *attachment = m->attachmentsHead;
    REDAWorker *worker = PERSISTENCESyncManager_getWorker(m.get());
    ASSERT_NE(worker, nullptr);

    // This thread plays the selection pass: from here until it leaves the area, no other thread
    // can apply anything to the tables.
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, m->state->tableEA));
    const DDS_GUID_t remote = guidOf(0x21), source = guidOf(0x51);
    Announcement *incoming = announcement(source, remote, 7);
    // The attachment's writer also reaches the reader of the same participant, so this sample can
    // stand for an announcement from a remote provider.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(attachment->writer, incoming, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // Taken by the WaitSet thread, which now waits for the tables this thread holds.
    EXPECT_TRUE(testsupport::wait_until([&] {
        // A known instance shows that the sample arrived, and a cleared data-available status that
        // the reader was accessed since. Together they say that the WaitSet thread is past taking
        // the sample and on its way to the tables.
        return DDS_DataReader_lookup_instance_untypedI(attachment->reader, incoming).isValid &&
               (DDS_Entity_get_status_changes(DDS_DataReader_as_entity(attachment->reader)) & DDS_DATA_AVAILABLE_STATUS) == 0;
    }));
    const DDS_GUID_t own = guidOf(0x31), ownSource = guidOf(0x61);
    const PERSISTENCESyncProviderSourceKey key = {own, ownSource};
    PERSISTENCESyncProviderSourceRecord record{};
    record.lastPublishedSn.low = 5;
    // This is the critical call: it writes while the tables are held and the WaitSet thread wants
    // them. If the write needed anything that thread holds, neither could go on and the watchdog
    // would end the test.
    EXPECT_TRUE(PERSISTENCESyncManager_onSendAnnouncement(m.get(), &ownSource, &key, 0, &record, nullptr, nullptr));
    // From here the WaitSet thread can enter the area and apply what it has taken.
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, m->state->tableEA));
    // Both reach the state once the tables are free: the received one and this participant's own.
    EXPECT_TRUE(testsupport::wait_until([&] {
        // The received announcement carries number 7. The one sent above carries 5 and comes back
        // through the participant's own reader, so both appear as remote records.
        return remoteProviderSourceIs(m.get(), worker, remote, source, 7) &&
               remoteProviderSourceIs(m.get(), worker, own, ownSource, 5);
    }));
    // Released this late because the lookup above still used it as the instance's key.
    QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(incoming);
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
}

TEST(SyncManagerLockOrder, TwoServicesExchangeAnnouncementsWhileTheirSelectionPassesRun)
{
    // Two managers on one domain, each with a provider of eight sources whose numbers move before
    // every selection pass: each pass announces all eight while the other manager's announcements
    // keep its WaitSet thread busy on the same tables.
    persistence_test::Watchdog dog("two managers exchanging announcements during selection passes",
                                   std::chrono::seconds(90));
    PostRecorder recorder;
    // The providers stand for no service topic: their filter changes are accepted as they come.
    struct FilterChanges {
        FilterChanges()
        {
            // A lambda without captures converts to the plain function pointer that the seam
            // expects. Without it, the real handler would be given a topic that is nothing but
            // zeros.
            PERSISTENCESyncManager_g_handleFilterChange = [](PERSISTENCEServiceTopic *,
                                                             const PERSISTENCESyncFilterChangeInfoList *,
                                                             DDS_Boolean) { return DDS_BOOLEAN_TRUE; };
        }
        // The object is declared before the two sides and so outlives them; the real handler
        // returns after the managers are gone.
        ~FilterChanges() { PERSISTENCESyncManager_g_handleFilterChange = PERSISTENCEServiceTopic_handleSyncContentFilterChange; }
    } filterChanges;
    constexpr int kSources = 8;
    constexpr DDS_UnsignedLong kPasses = 150;
    const int domain = testsupport::next_domain_id();
    // The state is given the address of the topic, so a side has to stay in place until its
    // manager is finalised.
    struct Side {
        ManagerPtr manager;
        DDS_DomainParticipant *participant = nullptr;
        DDS_GUID_t provider;
        PERSISTENCEServiceTopic topic{};  // stands for the provider's service topic (no DomainParticipant)
    } sides[2];
    for (int i = 0; i < 2; ++i) {
        PERSISTENCESyncManagerSettings s = settings(false, 1, 1);
        sides[i].manager.reset(PERSISTENCESyncManager_new(&s));
        ASSERT_NE(sides[i].manager, nullptr);
        sides[i].participant = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                               domain, nullptr, nullptr, 0);
        ASSERT_NE(sides[i].participant, nullptr);
        ASSERT_TRUE(PERSISTENCESyncManager_attachToParticipant(sides[i].manager.get(), sides[i].participant));
        // The sides get the providers 0x40 and 0x41, so the records of one cannot be taken for
        // those of the other.
        sides[i].provider = guidOf(0x40 + i);
    }
    for (int i = 0; i < 2; ++i) {
        // Both writers first wait for two readers, their own and the other side's, so that the
        // passes exchange announcements from the start.
        ASSERT_TRUE(testsupport::writer_matched(sides[i].manager->attachmentsHead->writer, 2));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> passes;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        passes.emplace_back([&, i] {
            PERSISTENCESyncManager *m = sides[i].manager.get();
            REDAWorker *worker = PERSISTENCESyncManager_getWorker(m);
            if (!PERSISTENCESyncState_assertProvider(m->state, &sides[i].provider, nullptr, &sides[i].topic, worker)) {
                // Failures are counted atomically and checked after the join. An ASSERT in here
                // would leave the lambda alone, not the test.
                failures++;
                return;
            }
            for (DDS_UnsignedLong pass = 1; pass <= kPasses; ++pass) {
                for (int k = 0; k < kSources; ++k) {
                    const DDS_GUID_t source = guidOf(0x70, (unsigned char)k);
                    // The number is the pass itself, so it grows each time and all eight sources
                    // have news to announce. Over 150 passes that makes 1200 updates on each side.
                    const DDS_SequenceNumber_t sn = {0, pass};
                    if (!PERSISTENCESyncState_assertProviderSource(m->state, &sides[i].provider, &source, DDS_BOOLEAN_TRUE,
                                                                   DDS_BOOLEAN_FALSE, &sn, DDS_BOOLEAN_FALSE, nullptr,
                                                                   nullptr, worker)) {
                        failures++;
                    }
                }
                // Runs the pass that a timer would otherwise start. The recorder swallows posted
                // events, so passes happen just where this loop asks for them.
                if (!PERSISTENCESyncState_onSelectionEvaluationTimer(m->state, worker)) failures++;
            }
        });
    }
    // All passes must be over before the failures are read and before the final numbers can be
    // expected.
    for (std::thread &t : passes) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Each side ends up with the other's last announcement of every source.
    for (int i = 0; i < 2; ++i) {
        PERSISTENCESyncManager *m = sides[i].manager.get();
        REDAWorker *worker = PERSISTENCESyncManager_getWorker(m);
        // 1 - i picks the opposite side: 1 for side 0 and 0 for side 1.
        const DDS_GUID_t &other = sides[1 - i].provider;
        EXPECT_TRUE(testsupport::wait_until([&] {
            for (int k = 0; k < kSources; ++k) {
                // One source that is missing or still at an older number fails this poll, and the
                // next poll starts over. Announcements may still be on their way after the join,
                // but the last number has to be 150 for all eight.
                if (!remoteProviderSourceIs(m, worker, other, guidOf(0x70, (unsigned char)k), kPasses)) return false;
            }
            return true;
        })) << "side " << i;
    }
    for (Side &side : sides) {
        // The manager lets go of its attachment first, since its reader and writer live in the
        // participant deleted next.
        EXPECT_TRUE(PERSISTENCESyncManager_finalize(side.manager.get()));
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), side.participant);
    }
}

}  // namespace
