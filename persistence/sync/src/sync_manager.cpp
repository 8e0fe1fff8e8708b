// The synchronisation manager: settings, the passive and active forms, the event thread, the
// announcement WaitSet thread, the participant attachments and the hook table.
#include "persistence/sync/sync_manager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ServiceSyncProtoType.h"
#include "ServiceSyncProtoTypeSupport.h"
#include "persistence/common/thread_name.h"
#include "persistence/service/service_topic.h"
#include "persistence/sync/sync_hooks.h"
#include "persistence/sync/sync_announcement.h"
#include "persistence/sync/sync_log.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/builtin.h"
#include "vesk/xml/qos.h"

namespace {

// Runs the synchronisation of one service: hooks called for the service topics and announcements
// received over DDS both feed one shared state object. Provider selection and forced filter
// changes are events posted to an event thread, while a second thread waits on a WaitSet, takes
// announcements from the attached participants' readers and applies them. The manager mutex guards
// the event thread pointer, the attachment mutex the list of participants. Participants are
// attached after initialisation, and finalising ends both threads before it frees what they use. A
// passive manager holds settings only.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SYNC;

const QELEventLabel kSelectionLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "ON PROVIDER SELECTION"};
const QELEventLabel kForceLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "ON FORCE FILTER CHANGE FOR PROVIDER"};

using Announcement = QEL_PersistenceService_Sync_Announcement;

void logFailure(const QELLogMessageTemplate *tmpl, const std::string &what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what.c_str());
}

// Scoped holder of a semaphore. A null mutex or a failed take leaves it untaken, which is logged
// under the given name, and the destructor then gives nothing back; code that needs the protection
// has to ask taken(). Copying is barred because two holders would give one take back twice.
class Mutex {
public:
    explicit Mutex(QELOsapiSemaphore *mutex, const char *name) : mutex_(mutex), name_(name)
    {
        taken_ = mutex_ != nullptr && QELOsapiSemaphore_take(mutex_, nullptr) == QEL_OSAPI_SEMAPHORE_STATUS_OK;
        if (!taken_) PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_TAKE_FAILURE_s, name_);
    }
    ~Mutex()
    {
        if (taken_ && !QELOsapiSemaphore_give(mutex_)) PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_GIVE_FAILURE_s, name_);
    }
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;
    bool taken() const { return taken_; }

private:
    QELOsapiSemaphore *mutex_;
    const char *name_;
    bool taken_;
};

// Posts to the event thread under the manager mutex; dropped (false, not logged) once the event
// thread is gone.
bool postEvent(PERSISTENCESyncManager *self, const QELNtpTime *delay, const QELEventListener *listener,
               const void *storage, DDS_Long size, const QELEventLabel *label, bool *dropped)
{
    // The mutex joins the null test and the post into one step. PERSISTENCESyncManager_stop clears
    // eventThread under the same mutex, so a post either reaches a thread that is not yet being
    // finalised or finds null.
    Mutex lock(self->mutex, "manager mutex");
    if (!lock.taken()) return false;
    if (self->eventThread == nullptr) {
        // Tells shutdown apart from a real failure, since both return false. When the mutex cannot
        // be taken, `dropped` is left untouched, so the caller has to set it before the call.
        if (dropped != nullptr) *dropped = true;
        return false;
    }
    if (dropped != nullptr) *dropped = false;
    return PERSISTENCESyncManager_g_postEvent(self->eventThread, delay, listener, storage, size, label) == DDS_BOOLEAN_TRUE;
}

// ---- hooks: what the service topics report ----

bool isUnknown(const DDS_GUID_t &guid)
{
    // The AUTO value counts as unknown as well as UNKNOWN: neither identifies a particular writer,
    // so neither can serve as a source key in the state.
    return std::memcmp(guid.value, DDS_GUID_UNKNOWN.value, 16) == 0 || std::memcmp(guid.value, DDS_GUID_AUTO.value, 16) == 0;
}

void logHookFailure(const char *text) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text); }

// The sample hooks share this conversion, so the number given to the state before a write and the
// one given after it agree for the same sample.
DDS_SequenceNumber_t stampOf(const DDS_SampleInfo *info)
{
    DDS_SequenceNumber_t sn;
    PERSISTENCESyncSequenceNumber_fromStamp(&sn, DDS_SampleInfo_get_stampI(info));
    return sn;
}

// Tells the state about a new service topic together with the virtual writers its DataWriter
// already knows, so that the state starts from what was written earlier instead of from nothing. A
// failed update is logged and not passed on through the result.
DDS_Boolean onServiceTopicCreation(void *listenerData, PERSISTENCEServiceTopic *topic, const DDS_GUID_t *readerVirtualGuid)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listenerData);
    DDS_VirtualWriterInfo *list = nullptr;
    DDS_Long count = 0;
    if (DDS_DataWriter_get_virtual_writer_info_listI(PERSISTENCEServiceTopic_getWriter(topic), &list, &count) !=
        DDS_RETCODE_OK) {
        logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "DataWriter's virtual_writer_info_list");
        // After a failed read the list is treated as empty: the topic is still registered, only
        // without virtual writers, and the free below gets a null pointer, which does nothing.
        list = nullptr;
        count = 0;
    }
    if (!PERSISTENCESyncState_onServiceTopicCreation(self->state, PERSISTENCEServiceTopic_getWriterVirtualGuid(topic),
                                                     readerVirtualGuid, nullptr, nullptr, topic, list, count,
                                                     PERSISTENCESyncManager_getWorker(self))) {
        logHookFailure("cannot update Synchronization State on Service Topic creation");
    }
    // The list was allocated for this call and is freed here, after the state has finished reading
    // it.
    std::free(list);
    return DDS_BOOLEAN_TRUE;
}

// Unlike the other sample hooks here, this one returns the state's answer, so the state can decide
// whether the sample is to be written.
DDS_Boolean onBeforeSampleWritten(void *listenerData, PERSISTENCEServiceTopic *topic, const DDS_SampleInfo *info)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listenerData);
    // With persistent storage, or for a sample without a source identity, the state is not asked
    // and the answer is true.
    if (self->persistentStorage || isUnknown(info->original_publication_virtual_guid)) return DDS_BOOLEAN_TRUE;
    const DDS_SequenceNumber_t sn = stampOf(info);
    const DDS_Boolean write = PERSISTENCESyncState_onBeforeSampleWritten(
        self->state, PERSISTENCEServiceTopic_getReaderVirtualGuid(topic), &info->original_publication_virtual_guid,
        &info->instance_handle, &sn, PERSISTENCESyncManager_getWorker(self));
    return write;
}

// Records in the state that the sample has been written. It does so with and without persistent
// storage, although onBeforeSampleWritten skips the state when storage is persistent.
DDS_Boolean onAfterSampleWritten(void *listenerData, PERSISTENCEServiceTopic *topic, const DDS_SampleInfo *info)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listenerData);
    // A sample without a source identity is the service writer's own: no source to announce.
    if (isUnknown(info->original_publication_virtual_guid)) return DDS_BOOLEAN_TRUE;
    const DDS_SequenceNumber_t sn = stampOf(info);
    if (!PERSISTENCESyncState_onAfterSampleWritten(self->state, PERSISTENCEServiceTopic_getWriterVirtualGuid(topic),
                                                   PERSISTENCEServiceTopic_getReaderVirtualGuid(topic),
                                                   &info->original_publication_virtual_guid, &info->instance_handle,
                                                   &sn, PERSISTENCESyncManager_getWorker(self))) {
        logHookFailure("cannot update Synchronization State after sample written");
    }
    return DDS_BOOLEAN_TRUE;
}

// The untyped pointer must refer to a DDS_VirtualWriterInfo, as the cast is unchecked. The
// writer's last stamp goes to the state as a sequence number; a null pointer is accepted and
// changes nothing.
DDS_Boolean onEmptyVirtualWriter(void *listenerData, PERSISTENCEServiceTopic *topic, const void *virtualWriterInfo)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listenerData);
    const auto *v = static_cast<const DDS_VirtualWriterInfo *>(virtualWriterInfo);
    if (v == nullptr) return DDS_BOOLEAN_TRUE;
    DDS_SequenceNumber_t sn;
    PERSISTENCESyncSequenceNumber_fromStamp(&sn, v->last_stamp);
    if (!PERSISTENCESyncState_onEmptyVirtualWriter(self->state, PERSISTENCEServiceTopic_getWriterVirtualGuid(topic),
                                                   &v->virtual_guid, &sn, PERSISTENCESyncManager_getWorker(self))) {
        logHookFailure("cannot update Synchronization State on empty virtual writer");
    }
    return DDS_BOOLEAN_TRUE;
}

// A sample straight from its source makes the source a remote provider of itself, announced at
// distance 0 with the sample's stamp; a sample relayed by another service changes nothing here.
DDS_Boolean onAfterSampleReceivedFromSource(void *listenerData, PERSISTENCEServiceTopic *topic, const DDS_SampleInfo *info)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listenerData);
    (void)topic;
    // The null test has to stay first, as the other tests read through info. Samples without data
    // are skipped too.
    if (info == nullptr || !info->valid_data || isUnknown(info->original_publication_virtual_guid) ||
        !PERSISTENCESyncState_isFromSource(info)) {
        return DDS_BOOLEAN_TRUE;
    }
    PERSISTENCESyncAnnouncementInfo announcement;
    // Zeroes whatever is not assigned below, so that the state does not read stack leftovers from
    // this hand-made announcement.
    std::memset(&announcement, 0, sizeof(announcement));
    announcement.source = info->original_publication_virtual_guid;
    // Source and provider are the same GUID, which together with distance 0 says that the data
    // comes directly from its origin.
    announcement.provider = info->original_publication_virtual_guid;
    announcement.distance = 0;
    announcement.lastPublishedSn = stampOf(info);
    DDS_InstanceHandle_t handle;
    // No announcement sample supplies an instance handle here, so one is derived from the source
    // GUID. The same source gives the same handle each time, which lets repeated samples meet the
    // same entry.
    PERSISTENCESyncState_handleFromGuid(&handle, &announcement.source);
    if (!PERSISTENCESyncState_onAliveDataAnnouncement(self->state, &announcement, &handle, nullptr,
                                                      PERSISTENCESyncManager_getWorker(self))) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "remote provider source");
        logHookFailure("cannot update Synchronization State after sample received from source");
    }
    return DDS_BOOLEAN_TRUE;
}

// Gives two lower-case digits per byte, each terminator overwritten by the next pair. Sixteen
// bytes make 32 characters and one final terminator, which fits the 40 of the buffer.
std::string guidText(const QEL_PersistenceService_Sync_GUID &guid)
{
    char text[40];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", guid.value[i]);
    return text;
}

// One announcement taken from an attachment's reader, kept after the reader's loan went back.
struct TakenAnnouncement {
    // Copied from the loaned info, with valid_data cleared when the entry stands for a disposal.
    DDS_SampleInfo info;
    Announcement *sample; // a copy; null for a sample without data
};

// The vector's entries own their sample copies, and this is where they are freed once applied.
// Clearing the vector keeps a second call from deleting the same samples again.
void releaseTaken(std::vector<TakenAnnouncement> *taken)
{
    for (TakenAnnouncement &t : *taken) {
        if (t.sample != nullptr) QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(t.sample);
    }
    taken->clear();
}

// Takes every sample of the attachment's reader and copies them into `taken`; an announcement
// whose path is longer than PERSISTENCE_SYNC_MAX_ACCEPTED_PATH_LENGTH is refused with one
// warning. Called under the attachment mutex, which keeps the reader alive; the samples are
// applied to the state after it is given back.
void takeSyncAnnouncements(PERSISTENCESyncParticipantAttachment *attachment, std::vector<TakenAnnouncement> *taken)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Takes whatever the reader holds in one call, whatever its state. Taking also resets the
    // data-available status; otherwise the reader's condition would stay triggered and the next
    // wait would return at once.
    DDS_ReturnCode_t rc = DDS_DataReader_take_untypedI(attachment->reader, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                                       DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    // An empty reader is no error. Nothing was lent in this case, so there is no loan to return.
    if (rc == DDS_RETCODE_NO_DATA) return;
    if (rc != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "cannot take Sync Announcement samples");
        return;
    }
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    // The loop skips a bad sample with continue and does not return, because the loan has to be
    // given back after it.
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
        if (info == nullptr) continue;
        // Starts as an entry without data; the sample pointer is filled only when a full copy
        // succeeds.
        TakenAnnouncement t = {*info, nullptr};
        // Only a sample that has data and belongs to a live instance is copied. A disposed
        // instance can still come with data, which is why the instance state is tested as well.
        if (info->valid_data && samples[i] != nullptr && info->instance_state == DDS_ALIVE_INSTANCE_STATE) {
            const auto *announcement = static_cast<const Announcement *>(samples[i]);
            const DDS_Long length = QEL_PersistenceService_Sync_GUIDSeq_get_length(&announcement->path_provider_guids);
            // A path exactly at the limit is accepted and one GUID more is refused. The test comes
            // before the copy, so an overlong path costs no allocation.
            if (length > PERSISTENCE_SYNC_MAX_ACCEPTED_PATH_LENGTH) {
                char text[256];
                std::snprintf(text, sizeof(text),
                              "Sync Announcement of provider %s refused: path of %d provider GUIDs (at most %d)",
                              guidText(announcement->provider_virtual_guid).c_str(), (int)length,
                              PERSISTENCE_SYNC_MAX_ACCEPTED_PATH_LENGTH);
                PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, text);
                continue;
            }
            t.sample = QEL_PersistenceService_Sync_AnnouncementTypeSupport_create_data();
            if (t.sample == nullptr || !QEL_PersistenceService_Sync_Announcement_copy(t.sample, announcement)) {
                // A sample whose copy failed never reaches the vector, so releaseTaken would not
                // see it and it has to be deleted here.
                if (t.sample != nullptr) QEL_PersistenceService_Sync_AnnouncementTypeSupport_delete_data(t.sample);
                PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "cannot copy Sync Announcement sample");
                continue;
            }
        } else {
            // Without data, or of an instance no longer alive: handed on as the disposal.
            t.info.valid_data = DDS_BOOLEAN_FALSE;
        }
        taken->push_back(t);
    }
    // The loan can go back now because the entries hold copies of their own. If returning it
    // fails, that is logged and the copies are still applied by the caller.
    if (DDS_DataReader_return_loan_untypedI(attachment->reader, samples, &infos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "cannot return loan of Sync Announcement samples");
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "problem processing SyncAnnouncement samples");
    }
}

DDS_ReturnCode_t waitOnce(PERSISTENCESyncManager *self, DDS_ConditionSeq *active)
{
    // Any value other than OK stands in for the wait and is returned without touching the WaitSet.
    // The atomic load lets another thread change it while the loop is running.
    const DDS_ReturnCode_t injected = __atomic_load_n(&PERSISTENCESyncManager_g_testWaitResult, __ATOMIC_ACQUIRE);
    if (injected != DDS_RETCODE_OK) return injected;
    // The whole timeout sits in the nanosecond field with seconds at 0, so the constant has to
    // stay below 1000: 500 ms would give 500000000 ns, while 1000 ms would already be a full
    // second.
    const DDS_Duration_t timeout = {0, PERSISTENCE_SYNC_WAITSET_TIMEOUT_MS * 1000000u};
    return DDS_WaitSet_wait(self->waitSet, active, &timeout);
}

// Orders the skiplist entries by the bytes of the handle alone. The order has no meaning beyond
// being consistent, and two entries with the same handle compare equal whatever GUID follows it.
int compareHandleToVirtualGuid(const void *l, const void *r)
{
    // PERSISTENCEPubHandleVirtualGuidData begins with the publication instance handle.
    return std::memcmp(l, r, sizeof(DDS_InstanceHandle_t));
}

bool setXcdr2(DDS_DataRepresentationIdSeq *ids)
{
    // Length and maximum both become 1, so XCDR2 replaces whatever list the profile supplied
    // instead of being added to it.
    if (!DDS_DataRepresentationIdSeq_ensure_length(ids, 1, 1)) return false;
    *DDS_DataRepresentationIdSeq_get_reference(ids, 0) = DDS_XCDR2_DATA_REPRESENTATION;
    return true;
}

}  // namespace

extern "C" {

// The posts made through postEvent go through this pointer, so replacing it redirects both the
// selection event and the forced filter changes.
PERSISTENCESyncManager_PostEventFunction PERSISTENCESyncManager_g_postEvent = PERSISTENCEServiceEventThread_postEvent;
// While this is OK, waitOnce really waits; any other value becomes the result of the wait.
volatile DDS_ReturnCode_t PERSISTENCESyncManager_g_testWaitResult = DDS_RETCODE_OK;

// Fills the settings with defaults and then, when a configuration is given, overwrites them from
// it. Only persistentStorage always comes from the argument.
void PERSISTENCESyncManagerSettings_fromConfig(PERSISTENCESyncManagerSettings *settings,
                                               const PERSISTENCECfgFileApplication *cfg,
                                               DDS_Boolean persistentStorage)
{
    // Zeroing leaves dataSynchronization false. Without a configuration it stays so, and
    // PERSISTENCESyncManager_initialize refuses such settings, which means that the defaults alone
    // do not start a manager.
    std::memset(settings, 0, sizeof(*settings));
    settings->passive = DDS_BOOLEAN_TRUE;
    settings->remoteProviderSelectionPeriod = 5000;
    settings->stableProviderPeriodCount = 1;
    settings->maxRemoteProviderChangePeriodCount = 1;
    settings->providerDistanceThreshold = 1;
    settings->enableSyncBuiltinFilter = DDS_BOOLEAN_TRUE;
    settings->persistentStorage = persistentStorage;
    if (cfg == nullptr) return;
    settings->dataSynchronization = cfg->synchronize_data;
    settings->passive = cfg->legacy_data_synchronization;
    settings->remoteProviderSelectionPeriod = cfg->remote_provider_selection_period;
    settings->stableProviderPeriodCount = cfg->stable_provider_period_count;
    settings->maxRemoteProviderChangePeriodCount = cfg->max_remote_provider_change_period_count;
    settings->providerDistanceThreshold = cfg->provider_distance_threshold;
    // Any non-zero configuration value is reduced to the one true value, so later code can compare
    // against DDS_BOOLEAN_TRUE.
    settings->enableSyncBuiltinFilter = cfg->enable_sync_builtin_filter != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Splits milliseconds into whole seconds and a fraction: 5250 gives sec 5 and frac 250 times
// PERSISTENCE_SYNC_FRACTIONS_PER_MILLISECOND. The remainder is at most 999, so the fraction stays
// below one second.
void PERSISTENCESyncManager_periodFromMilliseconds(QELNtpTime *period, DDS_UnsignedLong milliseconds)
{
    period->sec = milliseconds / 1000;
    period->frac = (milliseconds % 1000) * PERSISTENCE_SYNC_FRACTIONS_PER_MILLISECOND;
}

// Chooses a random delay in whole seconds for the first provider selection, so that services
// started together with the same period need not all select at the same moment. A period of 5000
// ms draws from the range 1 to 5.
void PERSISTENCESyncManager_firstSelectionDelay(QELNtpTime *delay, const QELNtpTime *period)
{
    delay->frac = 0;
    // A period below one second, such as 500 ms, has sec 0 and would give an empty range from 1 to
    // 0, so a fixed delay of one second is used.
    if (period->sec < 1) {
        delay->sec = 1;
        return;
    }
    // The random function takes signed bounds. The period is capped at the largest signed 32-bit
    // value, because a larger one would turn negative in the cast.
    const DDS_Long high = period->sec > 0x7FFFFFFF ? 0x7FFFFFFF : (DDS_Long)period->sec;
    delay->sec = QELOsapiUtility_randRange(1, high);
}

// Returns the worker of the calling thread, so the result must not be handed to another thread. It
// is null for a null manager and for one without workers, which includes the passive form.
REDAWorker *PERSISTENCESyncManager_getWorker(PERSISTENCESyncManager *self)
{
    return self != nullptr && self->workers != nullptr ? REDAWorkerPerThread_getWorker(self->workers) : nullptr;
}

// Allocates and initialises in one step. After a failed initialisation only the structure itself
// is left to free, because PERSISTENCESyncManager_initialize undoes its own partial work.
PERSISTENCESyncManager *PERSISTENCESyncManager_new(const PERSISTENCESyncManagerSettings *settings)
{
    PERSISTENCESyncManager *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCESyncManager)) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct PERSISTENCESyncManager");
        return nullptr;
    }
    if (!PERSISTENCESyncManager_initialize(self, settings)) {
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Builds the manager in dependency order: mutexes, event thread, WaitSet with its exit condition,
// workers, WaitSet thread, state, hook table, and last the first selection event. A failure on the
// way undoes what has been built. The parameters are checked before the structure is touched, so a
// call refused for them leaves it as it was.
DDS_Boolean PERSISTENCESyncManager_initialize(PERSISTENCESyncManager *self, const PERSISTENCESyncManagerSettings *settings)
{
    if (self == nullptr || settings == nullptr || !settings->dataSynchronization) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s,
                             self == nullptr || settings == nullptr ? "manager" : "data synchronization is off");
        return DDS_BOOLEAN_FALSE;
    }
    // The cleanup depends on this: PERSISTENCESyncManager_finalize tests each member for null to
    // find out how far the construction got.
    std::memset(self, 0, sizeof(*self));
    // The limit may equal the stable count but not be lower: stable 3 with maximum 3 passes,
    // stable 3 with maximum 2 is refused. The passive form uses neither value and skips the test.
    if (!settings->passive && settings->maxRemoteProviderChangePeriodCount < settings->stableProviderPeriodCount) {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "The <max_remote_provider_change_period_count> (%u) must be larger or equal than the "
                      "<stable_provider_period_count> (%u)\n",
                      (unsigned)settings->maxRemoteProviderChangePeriodCount,
                      (unsigned)settings->stableProviderPeriodCount);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, text);
        return DDS_BOOLEAN_FALSE;
    }
    self->passive = settings->passive ? 1 : 0;
    PERSISTENCESyncManager_periodFromMilliseconds(&self->selectionPeriod, settings->remoteProviderSelectionPeriod);
    self->guidPoolSetting = PERSISTENCE_SYNC_GUID_POOL_THRESHOLD;
    self->distanceThreshold = (DDS_Long)settings->providerDistanceThreshold;
    self->persistentStorage = settings->persistentStorage ? 1 : 0;
    self->stableCount = settings->stableProviderPeriodCount;
    self->maxChangeCount = settings->maxRemoteProviderChangePeriodCount;
    self->enableSyncBuiltinFilter = settings->enableSyncBuiltinFilter;
    // The passive form ends here without mutexes, threads, state or hook table. The other methods
    // test the passive flag or those null members before they do any work.
    if (self->passive) return DDS_BOOLEAN_TRUE;

    // Shared failure path for the steps below. It names the part that could not be created, tears
    // down whatever exists and returns false, so each step can end with a single return.
    auto fail = [&](const std::string &what) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what);
        PERSISTENCESyncManager_finalize(self);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "PERSISTENCESyncManager");
        return DDS_BOOLEAN_FALSE;
    };
    // 4
    self->mutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) return fail("mutex for PERSISTENCESyncManager");
    self->attachmentsMutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->attachmentsMutex == nullptr) return fail("attachment mutex for PERSISTENCESyncManager");
    // 5
    char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
    // The thread is created only if composing its name worked; either failure takes the same path.
    // The buffer is used again for the second thread's name below.
    if (!PERSISTENCEThreadName_compose(name, sizeof(name), "syncMngr", "Evt") ||
        (self->eventThread = PERSISTENCEServiceEventThread_new(name)) == nullptr) {
        return fail("event thread for PERSISTENCESyncManager");
    }
    // 6
    self->subscriptionMatchedListener.onEvent = PERSISTENCESyncManager_handleOnSubscriptionMatchEvent;
    self->subscriptionMatchedListener.listenerData = self;
    // 2^10 = 1024 entries.
    self->handleToVirtualGuidAllocator = REDASkiplist_newDefaultAllocator(10, PERSISTENCE_SYNC_HANDLE_LIST_SIZE / 64);
    if (self->handleToVirtualGuidAllocator == nullptr) return fail("handle-to-virtual-guid skiplist allocator");
    // The list uses the allocator created just above, so the allocator has to outlive it;
    // finalising deletes the two in the reverse order.
    self->handleToVirtualGuidList = REDASkiplist_new(self->handleToVirtualGuidAllocator, compareHandleToVirtualGuid);
    if (self->handleToVirtualGuidList == nullptr) return fail("handle-to-virtual-guid skiplist");
    // 7
    self->selectionListener.onEvent = PERSISTENCESyncManager_onSelectionEvaluationTimerEvent;
    self->selectionListener.listenerData = self;
    self->forceListener.onEvent = PERSISTENCESyncManager_onForceFilterChangeForProviderEvent;
    self->forceListener.listenerData = self;
    self->waitSet = DDS_WaitSet_new();
    if (self->waitSet == nullptr) return fail("waitset for PERSISTENCESyncManager");
    // Must be set before the WaitSet thread starts, because its loop tests the flag first and
    // would otherwise end at once.
    self->running = 1;
    self->exitGuardCondition = DDS_GuardCondition_new();
    if (self->exitGuardCondition == nullptr) return fail("exit guard condition for PERSISTENCESyncManager");
    // Attached before the thread exists, so that finalising can wake the thread even when a later
    // step of this initialisation fails.
    if (DDS_WaitSet_attach_condition(self->waitSet, DDS_GuardCondition_as_condition(self->exitGuardCondition)) !=
        DDS_RETCODE_OK) {
        return fail("exit guard condition to waitset for PERSISTENCESyncManager");
    }
    // 9 (before the thread, which uses the workers)
    self->workerFactory =
        DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory_get_instance(), 0);
    if (self->workerFactory == nullptr) return fail("worker factory for PERSISTENCESyncManager");
    self->workers = REDAWorkerPerThread_new(self->workerFactory);
    if (self->workers == nullptr) return fail("workers for PERSISTENCESyncManager");
    // 8
    if (!PERSISTENCEThreadName_compose(name, sizeof(name), "syncMngr", "Ws") ||
        (self->waitSetThread = QELOsapiJoinableThread_new(name, QEL_OSAPI_THREAD_PRIORITY_DEFAULT,
                                                          QEL_OSAPI_THREAD_OPTION_DEFAULT,
                                                          QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr,
                                                          PERSISTENCESyncManager_runAnnouncementWaitsetThread, self)) ==
            nullptr) {
        return fail("sync announcement waitset thread for PERSISTENCESyncManager");
    }
    // Both initialisers are positional, so their order has to follow the member order of the
    // structures. The manager comes first in the callbacks so that they can find their way back to
    // it.
    const PERSISTENCESyncStateSettings stateSettings = {self->guidPoolSetting, self->distanceThreshold,
                                                        self->persistentStorage, self->stableCount, self->maxChangeCount};
    const PERSISTENCESyncStateCallbacks callbacks = {self, PERSISTENCESyncManager_onHandleFilterChangeForProvider,
                                                     PERSISTENCESyncManager_onSendAnnouncement,
                                                     PERSISTENCESyncManager_onSendDisposeAnnouncement,
                                                     PERSISTENCESyncManager_forceFilterChangeForProvider};
    self->state = PERSISTENCESyncState_new(&stateSettings, self->workerFactory, &callbacks);
    if (self->state == nullptr) return fail("PERSISTENCESyncState");
    // 10
    if (!QELOsapiHeap_allocateStructure(&self->hookTable, PERSISTENCEServiceTopicSyncListener)) {
        return fail("PERSISTENCEServiceTopicSyncListener object");
    }
    // The hooks receive this pointer as listenerData and cast it back to the manager, so it must
    // not point to anything else.
    self->hookTable->listenerData = self;
    self->hookTable->onServiceTopicCreation = onServiceTopicCreation;
    self->hookTable->onBeforeSampleWritten = onBeforeSampleWritten;
    self->hookTable->onAfterSampleWritten = onAfterSampleWritten;
    self->hookTable->onEmptyVirtualWriter = onEmptyVirtualWriter;
    self->hookTable->onSubscriptionMatched = PERSISTENCESyncManager_postSubscriptionMatchedEvent;
    self->hookTable->onAfterSampleReceivedFromSource = onAfterSampleReceivedFromSource;
    // 11
    QELNtpTime delay;
    // Only the first selection gets a random delay; the period itself is not altered.
    PERSISTENCESyncManager_firstSelectionDelay(&delay, &self->selectionPeriod);
    PERSISTENCESyncManager *storage = self;
    // Posted last, so that the handler finds the state and the other members complete whenever it
    // runs. The event data is the manager pointer, passed by address. No `dropped` flag is needed,
    // since any failure here ends the initialisation.
    if (!postEvent(self, &delay, &self->selectionListener, &storage, sizeof(storage), &kSelectionLabel, nullptr)) {
        return fail("provider selection event");
    }
    return DDS_BOOLEAN_TRUE;
}

// Ends the event thread and with it the delivery of events, while the state and the WaitSet thread
// stay. A passive manager or one already stopped gives true, so the call can be repeated.
DDS_Boolean PERSISTENCESyncManager_stop(PERSISTENCESyncManager *self)
{
    if (self == nullptr || self->passive || self->mutex == nullptr) return DDS_BOOLEAN_TRUE;
    PERSISTENCEServiceEventThread *thread = nullptr;
    {
        Mutex lock(self->mutex, "manager mutex");
        if (!lock.taken()) return DDS_BOOLEAN_FALSE;
        thread = self->eventThread;
        // From here on postEvent finds null and reports its events as dropped.
        self->eventThread = nullptr;
    }
    if (thread == nullptr) return DDS_BOOLEAN_TRUE;
    // Done after the mutex has been released: a handler still running may post an event and needs
    // that mutex, and would be blocked if it were held while the thread is being ended.
    if (!PERSISTENCEServiceEventThread_finalize(thread)) {
        logFailure(&QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "PERSISTENCESyncManager Event Thread");
        return DDS_BOOLEAN_FALSE;
    }
    // Freed only after the thread was finalised successfully, since a thread that may still be
    // running could use the structure.
    QELOsapiHeap_freeStructure(thread);
    return DDS_BOOLEAN_TRUE;
}

// Takes the manager apart, users before the things they use, and also serves a half-built manager,
// as each member is tested first and nulled afterwards. A failed step is logged and remembered in
// `good`, but the later steps still run.
DDS_Boolean PERSISTENCESyncManager_finalize(PERSISTENCESyncManager *self)
{
    if (self == nullptr || self->passive) return DDS_BOOLEAN_TRUE;
    bool good = true;
    // The event thread goes first because its handlers work on the state and the attachments. The
    // mutex is null only if the initialisation failed before creating it, and then there is no
    // event thread either.
    if (self->mutex != nullptr && !PERSISTENCESyncManager_stop(self)) {
        logFailure(&QEL_LOG_ANY_FAILURE_s, "stop PERSISTENCESyncManager");
        good = false;
    }
    // Service topics must have stopped calling the hooks by now, because both this table and the
    // state behind it are about to go.
    if (self->hookTable != nullptr) {
        QELOsapiHeap_freeStructure(self->hookTable);
        self->hookTable = nullptr;
    }
    if (self->waitSetThread != nullptr) {
        // Wakes the thread from its wait. PERSISTENCESyncManager_handleConditions recognises this
        // condition and ends the loop, so the join below need not sit out a wait timeout.
        if (DDS_GuardCondition_set_trigger_value(self->exitGuardCondition, DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "trigger value for exit guard condition");
            good = false;
        }
        if (!QELOsapiJoinableThread_stopAndDelete(self->waitSetThread, PERSISTENCE_SYNC_THREAD_JOIN_TIMEOUT_MS)) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "PERSISTENCESyncManager thread");
            good = false;
        }
        self->waitSetThread = nullptr;
    }
    // The attachments detach their readers' conditions from the WaitSet before it goes.
    PERSISTENCESyncManager_detachFromAllParticipants(self);
    if (self->waitSet != nullptr) {
        if (self->exitGuardCondition != nullptr) {
            // The exit condition leaves the WaitSet before either of them is deleted; the readers'
            // conditions have already been detached with their attachments.
            DDS_WaitSet_detach_condition(self->waitSet, DDS_GuardCondition_as_condition(self->exitGuardCondition));
        }
        if (DDS_WaitSet_delete(self->waitSet) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "PERSISTENCESyncManager waitset");
            good = false;
        }
        self->waitSet = nullptr;
    }
    if (self->exitGuardCondition != nullptr) {
        if (DDS_GuardCondition_delete(self->exitGuardCondition) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "exit guard condition");
            good = false;
        }
        self->exitGuardCondition = nullptr;
    }
    if (self->state != nullptr) {
        // Deleting the state needs a worker of this thread, so the workers may be deleted only
        // further down.
        PERSISTENCESyncState_delete(self->state, PERSISTENCESyncManager_getWorker(self), PERSISTENCESyncReaderState_delete);
        self->state = nullptr;
    }
    if (self->handleToVirtualGuidList != nullptr) {
        // The entries belong to the matching of remote writers; none is left by then.
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(self->handleToVirtualGuidList); n != nullptr;) {
            // The successor is read before the removal, because the node must not be used once it
            // has been taken out of the list.
            REDASkiplistNode *next = REDASkiplistNode_getNext(n);
            // The removal hands back the entry stored in the node, which is a heap buffer of its
            // own and is freed separately.
            QELOsapiHeap_freeBuffer(REDASkiplist_removeNode(self->handleToVirtualGuidList, n));
            n = next;
        }
        REDASkiplist_delete(self->handleToVirtualGuidList);
        self->handleToVirtualGuidList = nullptr;
    }
    if (self->handleToVirtualGuidAllocator != nullptr) {
        REDASkiplist_deleteDefaultAllocator(self->handleToVirtualGuidAllocator);
        self->handleToVirtualGuidAllocator = nullptr;
    }
    if (self->workers != nullptr) {
        REDAWorkerPerThread_delete(self->workers);
        self->workers = nullptr;
    }
    if (self->attachmentsMutex != nullptr) {
        QELOsapiSemaphore_delete(self->attachmentsMutex);
        self->attachmentsMutex = nullptr;
    }
    if (self->mutex != nullptr) {
        // The manager mutex goes last, after the event thread and its posts have ended. The worker
        // factory was obtained from the participant factory and is not released here.
        QELOsapiSemaphore_delete(self->mutex);
        self->mutex = nullptr;
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Counterpart of PERSISTENCESyncManager_new, and only for managers allocated by it, as it frees
// the structure itself. A null pointer is accepted.
void PERSISTENCESyncManager_delete(PERSISTENCESyncManager *self)
{
    if (self == nullptr) return;
    PERSISTENCESyncManager_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// Gives the participant its own announcement topic, reader and writer and adds them to the
// manager's list. Needs an active, initialised manager; the participant must outlive the
// attachment, whose cleanup deletes these entities through it.
DDS_Boolean PERSISTENCESyncManager_attachToParticipant(PERSISTENCESyncManager *self, DDS_DomainParticipant *participant)
{
    if (self == nullptr || self->passive || participant == nullptr || self->waitSet == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "attach to Domain Participants");
        return DDS_BOOLEAN_FALSE;
    }
    PERSISTENCESyncParticipantAttachment *attachment = nullptr;
    if (!QELOsapiHeap_allocateStructure(&attachment, PERSISTENCESyncParticipantAttachment)) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct PERSISTENCESyncParticipantAttachment");
        return DDS_BOOLEAN_FALSE;
    }
    // The entities are created before the lock is taken. If the reader's condition triggers before
    // the attachment is listed, the WaitSet thread finds no match and takes nothing, so the
    // condition stays triggered and a later wait reports it again.
    if (!PERSISTENCESyncParticipantAttachment_initialize(attachment, participant, self->waitSet, self->workerFactory)) {
        QELOsapiHeap_freeStructure(attachment);
        logFailure(&QEL_LOG_ANY_FAILURE_s, "attach Sync Manager to PERSISTENCEServiceParticipantNode");
        return DDS_BOOLEAN_FALSE;
    }
    Mutex lock(self->attachmentsMutex, "attachment mutex");
    // Appends at the tail, so attachments are kept and later released in the order they were
    // added.
    attachment->prev = self->attachmentsTail;
    if (self->attachmentsTail != nullptr) {
        self->attachmentsTail->next = attachment;
    } else {
        self->attachmentsHead = attachment;
    }
    self->attachmentsTail = attachment;
    self->attachmentCount++;
    return DDS_BOOLEAN_TRUE;
}

// Finalises and frees every attachment under the attachment mutex, so that no other holder of that
// mutex walks the list meanwhile. A manager without this mutex, such as a passive one, has no
// attachments and is left alone.
void PERSISTENCESyncManager_detachFromAllParticipants(PERSISTENCESyncManager *self)
{
    if (self == nullptr || self->attachmentsMutex == nullptr) return;
    Mutex lock(self->attachmentsMutex, "attachment mutex");
    while (self->attachmentsHead != nullptr) {
        PERSISTENCESyncParticipantAttachment *attachment = self->attachmentsHead;
        // The head moves on before the attachment is freed, because its next pointer is gone
        // afterwards.
        self->attachmentsHead = attachment->next;
        // A failure here is only logged; the loop goes on so that one bad participant does not
        // keep the others attached.
        if (!PERSISTENCESyncParticipantAttachment_finalize(attachment)) {
            logFailure(&QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "PERSISTENCESyncParticipantAttachment");
        }
        QELOsapiHeap_freeStructure(attachment);
    }
    self->attachmentsTail = nullptr;
    self->attachmentCount = 0;
}

// Creates one participant's topic, reader, WaitSet condition, exclusive area and writer. The
// entity members must be null on entry, because after a failure the cleanup uses them to tell what
// was created. The block runs once, and each break leads to the same cleanup after it.
DDS_Boolean PERSISTENCESyncParticipantAttachment_initialize(PERSISTENCESyncParticipantAttachment *self,
                                                            DDS_DomainParticipant *participant, DDS_WaitSet *waitSet,
                                                            REDAWorkerFactory *workerFactory)
{
    self->participant = participant;
    self->waitSet = waitSet;
    self->workerFactory = workerFactory;
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    // Both QoS values are initialised before the first possible break, so they can be finalised on
    // every path, even if the profile was never loaded.
    DDS_DataReaderQos readerQos = DDS_DataReaderQos_INITIALIZER;
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    bool good = false;
    do {
        // 1, 2
        if (QEL_PersistenceService_Sync_AnnouncementTypeSupport_register_type(participant, nullptr) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "Sync Announcement type with sub participant");
            break;
        }
        self->topic = DDS_DomainParticipant_create_topic(participant, PERSISTENCE_SYNC_ANNOUNCEMENT_TOPIC_NAME,
                                                         QEL_PersistenceService_Sync_AnnouncementTypeSupport_get_type_name(),
                                                         nullptr, nullptr, DDS_STATUS_MASK_NONE);
        if (self->topic == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Announcement topic with pub participant");
            break;
        }
        // 3: the profile's values; the service's own protocol endpoints carry its service kind.
        if (DDS_DomainParticipantFactory_get_datareader_qos_from_profile_w_topic_name(
                factory, &readerQos, PERSISTENCE_SYNC_QOS_LIBRARY, PERSISTENCE_SYNC_QOS_PROFILE,
                PERSISTENCE_SYNC_ANNOUNCEMENT_TOPIC_NAME) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "DataReader QoS (default)");
            break;
        }
        readerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // Set on the QoS before the reader is created from it, and on top of the profile's values,
        // so the profile cannot override it.
        if (DDS_PropertyQosPolicyHelper_assert_property(&readerQos.property,
                                                        "dds.data_reader.state.filter_redundant_samples", "0",
                                                        DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "DataReader QoS (default)");
            break;
        }
        // 4
        self->reader = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                        DDS_Topic_as_topicdescription(self->topic), &readerQos,
                                                        nullptr, DDS_STATUS_MASK_NONE);
        if (self->reader == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Announcement reader with sub participant");
            break;
        }
        // The condition belongs to the reader and is not deleted separately, but it must leave the
        // WaitSet before the reader goes.
        self->readerCondition = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(self->reader));
        if (self->readerCondition == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "Status Condition from Sync Announcement reader");
            break;
        }
        // A new status condition reacts to all statuses. Limiting it to available data matters
        // because the thread answers only by taking samples, which would not reset other statuses,
        // and the wait would then return again and again.
        if (DDS_StatusCondition_set_enabled_statuses(self->readerCondition, DDS_DATA_AVAILABLE_STATUS) !=
            DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "enabled status (data available) for Sync Announcement reader");
            break;
        }
        if (DDS_WaitSet_attach_condition(waitSet, DDS_StatusCondition_as_condition(self->readerCondition)) !=
            DDS_RETCODE_OK) {
            // The condition never joined the WaitSet, so it is forgotten here and the cleanup does
            // not try to detach it.
            self->readerCondition = nullptr;
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "Status Condition to WaitSet");
            break;
        }
        // The level is derived from the one of the tables, one below it, so the two keep their
        // order if the constant changes.
        self->readerEA = REDAWorkerFactory_createExclusiveAreaEx(workerFactory, PERSISTENCE_SYNC_TABLE_EA_LEVEL - 1,
                                                                 "syncAnnouncementReaderEA");
        if (self->readerEA == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Announcement reader EA");
            break;
        }
        // 5: the profile's values, written in XCDR2.
        if (DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_w_topic_name(
                factory, &writerQos, PERSISTENCE_SYNC_QOS_LIBRARY, PERSISTENCE_SYNC_QOS_PROFILE,
                PERSISTENCE_SYNC_ANNOUNCEMENT_TOPIC_NAME) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "DataWriter QoS (default)");
            break;
        }
        writerQos.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        // Only the writer's representation is replaced; the reader keeps what the profile gives
        // it.
        if (!setXcdr2(&writerQos.representation.value)) {
            logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "DataWriter QoS (default)");
            break;
        }
        self->writer = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant),
                                                       self->topic, &writerQos, nullptr, DDS_STATUS_MASK_NONE);
        if (self->writer == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Announcement writer with pub participant");
            break;
        }
        good = true;
    } while (false);
    // The entities have been created by now or never will be, so the QoS values can release their
    // memory. A failure here is logged but does not change the outcome.
    if (DDS_DataReaderQos_finalize(&readerQos) != DDS_RETCODE_OK) logFailure(&QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "DataReaderQos");
    if (DDS_DataWriterQos_finalize(&writerQos) != DDS_RETCODE_OK) logFailure(&QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "DataWriterQos");
    if (!good) {
        // Removes the entities that were created before the failing step; the caller then has only
        // the structure to free.
        PERSISTENCESyncParticipantAttachment_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Undoes the initialisation, whether complete or partial, and carries on after a failed step.
// Members are nulled as they go, so a second call finds nothing to do and returns true.
DDS_Boolean PERSISTENCESyncParticipantAttachment_finalize(PERSISTENCESyncParticipantAttachment *self)
{
    bool good = true;
    if (self->readerCondition != nullptr && self->waitSet != nullptr) {
        // Has to come before the reader is deleted, as the condition goes with the reader and the
        // WaitSet would be left with a dangling one.
        DDS_WaitSet_detach_condition(self->waitSet, DDS_StatusCondition_as_condition(self->readerCondition));
    }
    self->readerCondition = nullptr;
    if (self->reader != nullptr) {
        if (DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(self->participant),
                                             self->reader) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "Sync Announcement reader");
            good = false;
        }
        self->reader = nullptr;
    }
    if (self->writer != nullptr) {
        if (DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(self->participant),
                                           self->writer) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "Sync Announcement writer");
            good = false;
        }
        self->writer = nullptr;
    }
    if (self->topic != nullptr) {
        // The topic goes after the reader and the writer: DDS refuses to delete a topic that still
        // has endpoints in the same participant.
        if (DDS_DomainParticipant_delete_topic(self->participant, self->topic) != DDS_RETCODE_OK) {
            logFailure(&QEL_LOG_FAILED_TO_DELETE_TEMPLATE, "Sync Announcement topic (pub participant)");
            good = false;
        }
        self->topic = nullptr;
    }
    if (self->readerEA != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(self->workerFactory, self->readerEA);
        self->readerEA = nullptr;
    }
    // Cleared last, because the deletions above reach the subscriber, the publisher and the topic
    // through it.
    self->participant = nullptr;
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Asks for a provider's filters to be changed on the event thread instead of in the calling
// thread; the state receives this function as one of its callbacks. False means unusable arguments
// or a passive manager, while a failed post is logged and still gives true.
DDS_Boolean PERSISTENCESyncManager_forceFilterChangeForProvider(void *manager, const DDS_GUID_t *provider)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(manager);
    if (self == nullptr || provider == nullptr || self->passive) return DDS_BOOLEAN_FALSE;
    // Without persistent storage the filters follow the selection alone: the request is dropped.
    if (!self->persistentStorage) return DDS_BOOLEAN_TRUE;
    // The layout is shared with the handler of the event, which gets these bytes back: manager
    // pointer first, then the provider's GUID.
    struct {
        PERSISTENCESyncManager *manager;
        DDS_GUID_t provider;
    } data = {self, *provider};
    // An 8-byte pointer and a 16-byte GUID make 24 without padding. The build stops if a change of
    // layout, or a platform with pointers of another size, would break the event data.
    static_assert(sizeof(data) == 24, "event data of ON FORCE FILTER CHANGE FOR PROVIDER");
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    bool dropped = false;
    // The event is due at once. A post dropped because the manager is stopping is expected and
    // stays silent; other failures are logged.
    if (!postEvent(self, &zero, &self->forceListener, &data, sizeof(data), &kForceLabel, &dropped) && !dropped) {
        logFailure(&QEL_LOG_FAILED_TO_POST_TEMPLATE, "ON FORCE FILTER CHANGE FOR PROVIDER event");
    }
    return DDS_BOOLEAN_TRUE;
}

// Handles one round of triggered conditions and returns false only when the exit condition is
// among them, which tells the thread to end. Conditions that come after it in the sequence are
// then left unhandled.
DDS_Boolean PERSISTENCESyncManager_handleConditions(PERSISTENCESyncManager *self, const DDS_ConditionSeq *active,
                                                    REDAWorker *worker)
{
    DDS_Condition *exit = DDS_GuardCondition_as_condition(self->exitGuardCondition);
    const DDS_Long n = DDS_ConditionSeq_get_length(active);
    for (DDS_Long i = 0; i < n; ++i) {
        DDS_Condition *condition = DDS_ConditionSeq_get(active, i);
        if (condition == exit) {
            // The release store pairs with the acquire load in the thread's loop, so the loop
            // would also end through its own test.
            __atomic_store_n(&self->running, 0, __ATOMIC_RELEASE);
            return DDS_BOOLEAN_FALSE;
        }
        // The samples are taken under the attachment mutex and applied to the state after it:
        // the state's table lock is held by the selection pass while it writes announcements
        // through the attachments, so the attachment mutex is never held while waiting for it.
        std::vector<TakenAnnouncement> taken;
        {
            Mutex lock(self->attachmentsMutex, "attachment mutex");
            if (!lock.taken()) continue;
            for (PERSISTENCESyncParticipantAttachment *a = self->attachmentsHead; a != nullptr; a = a->next) {
                // Each condition belongs to at most one attachment, so the search stops at the
                // first match. If its attachment has been removed meanwhile, nothing matches and
                // `taken` stays empty.
                if (a->readerCondition != nullptr && DDS_StatusCondition_as_condition(a->readerCondition) == condition) {
                    takeSyncAnnouncements(a, &taken);
                    break;
                }
            }
        }
        for (const TakenAnnouncement &t : taken) {
            // The samples are applied in the order they were taken, so an announcement and its
            // later disposal keep their sequence. A null sample goes along with an info whose
            // valid_data is false.
            PERSISTENCESyncManager_onAnnouncementSample(self, t.sample, &t.info, nullptr, worker);
        }
        // The copies live until every sample of this condition has been applied, and are then
        // freed before the next condition is handled.
        releaseTaken(&taken);
    }
    return DDS_BOOLEAN_TRUE;
}

// Body of the WaitSet thread: waits, hands the triggered conditions to
// PERSISTENCESyncManager_handleConditions and repeats. One condition sequence serves all rounds
// and is finalised when the loop ends.
void *PERSISTENCESyncManager_runAnnouncementWaitsetThread(void *manager)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(manager);
    // Workers belong to threads, so it is fetched here, inside the new thread, and kept for all
    // its rounds. The manager therefore creates the workers before it starts the thread.
    REDAWorker *worker = PERSISTENCESyncManager_getWorker(self);
    DDS_ConditionSeq active;
    if (!DDS_ConditionSeq_initialize(&active)) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "active Wait-set conditions sequence");
        return nullptr;
    }
    // Only the exit guard condition ends the thread: a failed wait is logged and waited again, so
    // that a passing failure does not end the synchronisation for good.
    while (__atomic_load_n(&self->running, __ATOMIC_ACQUIRE)) {
        const DDS_ReturnCode_t rc = waitOnce(self, &active);
        // A timeout is the normal idle case. It leads back to the loop test without a log entry,
        // so the running flag is looked at regularly even when no announcement arrives.
        if (rc == DDS_RETCODE_TIMEOUT) continue;
        if (rc != DDS_RETCODE_OK) {
            char text[96];
            std::snprintf(text, sizeof(text), "problem waiting on SyncAnnouncement waitset (return code %d)", (int)rc);
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, text);
            // A lasting failure would return immediately each time; the pause keeps the loop from
            // using a whole processor and flooding the log.
            QELOsapiThread_sleepMs(PERSISTENCE_SYNC_WAITSET_RETRY_MS);
            continue;
        }
        if (!PERSISTENCESyncManager_handleConditions(self, &active, worker)) break;
    }
    DDS_ConditionSeq_finalize(&active);
    return nullptr;
}

}  // extern "C"
