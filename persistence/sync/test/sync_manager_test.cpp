// The synchronisation manager: settings and forms, the posted events (through the posting seam,
// never the wall clock), stop and finalise, the WaitSet thread's wake-ups and its wait failures,
// and the size limit on announced paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceSyncProtoType.h"
#include "ServiceSyncProtoTypeSupport.h"
#include "log_capture.h"
#include "persistence/sync/sync_manager.h"
#include "persistence_test_support.h"
#include "testsupport/testsupport.h"
#include "vesk/core/heap.h"
#include "vesk/dds/async_waitset.h"

namespace {

using Announcement = QEL_PersistenceService_Sync_Announcement;

struct Posted {
    std::string label;
    QELNtpTime delay;
    std::vector<unsigned char> data;
};

std::mutex g_postedMutex;
std::vector<Posted> g_posted;

DDS_Boolean recordPost(PERSISTENCEServiceEventThread *, const QELNtpTime *delay, const QELEventListener *,
                       const void *storage, DDS_Long size, const QELEventLabel *label)
{
    std::lock_guard<std::mutex> lock(g_postedMutex);
    const auto *bytes = static_cast<const unsigned char *>(storage);
    g_posted.push_back({label != nullptr ? label->name : "", *delay, std::vector<unsigned char>(bytes, bytes + size)});
    return DDS_BOOLEAN_TRUE;
}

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
        std::lock_guard<std::mutex> lock(g_postedMutex);
        g_posted.clear();
        PERSISTENCESyncManager_g_postEvent = recordPost;
    }
    ~PostRecorder() { PERSISTENCESyncManager_g_postEvent = PERSISTENCEServiceEventThread_postEvent; }
    PostRecorder(const PostRecorder &) = delete;
    PostRecorder &operator=(const PostRecorder &) = delete;
};

PERSISTENCESyncManagerSettings settings(bool passive, unsigned stable, unsigned maxChange, unsigned periodMs = 5000,
                                        bool storage = false)
{
    PERSISTENCESyncManagerSettings s;
    PERSISTENCESyncManagerSettings_fromConfig(&s, nullptr, storage);
    s.dataSynchronization = DDS_BOOLEAN_TRUE;
    s.passive = passive;
    s.stableProviderPeriodCount = stable;
    s.maxRemoteProviderChangePeriodCount = maxChange;
    s.remoteProviderSelectionPeriod = periodMs;
    return s;
}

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
        ASSERT_GE(delay.sec, 1);
        ASSERT_LE(delay.sec, 10);
        seen[delay.sec] = true;
    }
    EXPECT_TRUE(seen[1] && seen[10]);
}

TEST(SyncManager, ForcedFilterChangesNeedStorageAndARunningEventThread)
{
    const DDS_GUID_t provider = {{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD}};
    {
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
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].label, "ON FORCE FILTER CHANGE FOR PROVIDER");
    EXPECT_EQ(events[1].delay.sec, 0);
    EXPECT_EQ(events[1].delay.frac, 0u);
    ASSERT_EQ(events[1].data.size(), 24u);
    EXPECT_EQ(std::memcmp(events[1].data.data() + 8, provider.value, 16), 0);

    // Stopped: later requests are dropped; a second stop finds nothing to do.
    EXPECT_TRUE(PERSISTENCESyncManager_stop(m.get()));
    EXPECT_EQ(m->eventThread, nullptr);
    EXPECT_TRUE(PERSISTENCESyncManager_stop(m.get()));
    PERSISTENCESyncManager_forceFilterChangeForProvider(m.get(), &provider);
    EXPECT_EQ(posted().size(), 2u);
}

// An attachment on a participant of the test's own, served by hand: the WaitSet thread's
// wake-ups are given as condition sequences.
class SyncWakeUp : public ::testing::Test {
protected:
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
        manager_.attachmentsHead = manager_.attachmentsTail = &attachment_;
        manager_.attachmentCount = 1;
    }
    void TearDown() override
    {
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
        ASSERT_TRUE(testsupport::wait_until([&] { return pending() > 0; }));
    }
    // Samples the reader still holds (read, not taken).
    int pending()
    {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(attachment_.reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                         DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) !=
            DDS_RETCODE_OK) {
            return 0;
        }
        const int n = DDS_SampleInfoSeq_get_length(&infos);
        DDS_DataReader_return_loan_untypedI(attachment_.reader, samples, &infos);
        return n;
    }
    bool wakeUp(std::vector<DDS_Condition *> conditions)
    {
        DDS_ConditionSeq seq;
        seq._contiguous_buffer = conditions.data();
        seq._maximum = seq._length = (DDS_UnsignedLong)conditions.size();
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
    EXPECT_FALSE(wakeUp({exitCondition(), readerCondition()}));
    EXPECT_EQ(manager_.running, 0);
    EXPECT_EQ(pending(), 1) << "the announcement after the exit guard was handled";

    manager_.running = 1;
    EXPECT_TRUE(wakeUp({readerCondition()}));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(manager_.running, 1);
}

TEST_F(SyncWakeUp, PathsLongerThan1024GuidsAreRefusedWithOneWarning)
{
    persistence_test::ServiceVerbosity verbosity(31);
    LogCapture log;
    const auto refusals = [&] {
        int n = 0;
        for (const std::string &l : log.lines()) n += l.find("refused: path of") != std::string::npos;
        return n;
    };
    struct Case {
        DDS_Long length;
        int warnings;
    };
    for (const Case &c : {Case{1024, 0}, Case{1025, 1}, Case{0, 0}}) {
        log.clear();
        announce((unsigned char)(c.length & 0xFF) + 1, c.length);
        EXPECT_TRUE(wakeUp({readerCondition()}));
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
        const bool one = DDS_SampleInfoSeq_get_length(&infos) == 1;
        const bool valid = one && DDS_SampleInfoSeq_get_reference(&infos, 0)->valid_data;
        DDS_DataReader_return_loan_untypedI(attachment_.reader, samples, &infos);
        EXPECT_TRUE(!one || valid) << "the reader keeps the written sample, not a separate disposal";
        return one;
    }));
    EXPECT_TRUE(wakeUp({readerCondition()}));
    EXPECT_EQ(pending(), 0);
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
    __atomic_store_n(&PERSISTENCESyncManager_g_testWaitResult, DDS_RETCODE_ERROR, __ATOMIC_RELEASE);
    EXPECT_TRUE(testsupport::wait_until([&] { return failures() >= 3; }));
    __atomic_store_n(&PERSISTENCESyncManager_g_testWaitResult, DDS_RETCODE_OK, __ATOMIC_RELEASE);
    EXPECT_EQ(m->running, 1);
    // The thread still serves its WaitSet: the exit guard ends it.
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    EXPECT_EQ(m->waitSetThread, nullptr);
    EXPECT_EQ(m->running, 0);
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
    EXPECT_EQ(m->attachmentsTail->participant, participants[1]);
    const DDS_GUID_t provider = {{1}};
    ASSERT_TRUE(PERSISTENCESyncState_assertProvider(m->state, &provider, nullptr, nullptr,
                                                    PERSISTENCESyncManager_getWorker(m.get())));
    // Each participant's writer meets the other's reader.
    EXPECT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus status{};
        return DDS_DataWriter_get_publication_matched_status(m->attachmentsHead->writer, &status) == DDS_RETCODE_OK &&
               status.current_count >= 2;
    }));
    EXPECT_TRUE(PERSISTENCESyncManager_finalize(m.get()));
    EXPECT_EQ(m->attachmentCount, 0);
    EXPECT_EQ(m->state, nullptr);
    EXPECT_EQ(m->hookTable, nullptr);
    for (DDS_DomainParticipant *p : participants) {
        EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), p),
                  DDS_RETCODE_OK);
    }
}

}  // namespace
