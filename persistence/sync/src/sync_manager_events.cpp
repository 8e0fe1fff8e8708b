// The synchronisation manager's events and the state's callbacks: the selection and forced
// filter-change events, the matching of remote writers, the announcements written on the
// attachments and the received ones handed to the state.
#include <cstring>
#include <vector>

#include "ServiceSyncProtoType.h"
#include "persistence/service/service_topic.h"
#include "persistence/sync/sync_announcement.h"
#include "persistence/sync/sync_manager.h"
#include "persistence/sync/sync_selection.h"
#include "sync_internal.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/builtin.h"

using namespace persistence_sync;

namespace {

using Announcement = QEL_PersistenceService_Sync_Announcement;

// Label passed with both posts of the matched event below, for matches and unmatches alike; the
// direction travels in the event data, not in the label.
const QELEventLabel kMatchedLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "ON SUBSCRIPTION MATCHED"};

// The data is posted as a raw block, and the handler accepts it only when the stored size equals
// this structure's size. Two 16-byte GUIDs leave 32 bytes for the manager, the topic and the two
// flags, so a change of field or alignment stops the build here.
static_assert(sizeof(PERSISTENCESyncSubscriptionMatchedEventData) == 64, "event data of ON SUBSCRIPTION MATCHED");
// copyGuid takes its byte count from the announced type and reads that many from a DDS_GUID_t, and
// onAnnouncementSample copies 16 bytes the other way. Both rely on the two types having the same
// size.
static_assert(sizeof(QEL_PersistenceService_Sync_GUID) == sizeof(DDS_GUID_t), "announced GUIDs are 16 bytes");

// Scoped lock that can fail: the constructor does not throw, so the user has to test taken()
// before touching the guarded data. The destructor gives the mutex back on every return path,
// which the functions below with many early returns depend on.
class ManagerMutex {
public:
    explicit ManagerMutex(QELOsapiSemaphore *mutex, const char *name) : mutex_(mutex), name_(name)
    {
        // A null mutex counts as not taken and is logged like a failed take. The null timeout
        // pointer is handed to the take call as it is.
        taken_ = mutex_ != nullptr && QELOsapiSemaphore_take(mutex_, nullptr) == QEL_OSAPI_SEMAPHORE_STATUS_OK;
        if (!taken_) PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_TAKE_FAILURE_s, name_);
    }
    ~ManagerMutex()
    {
        // Gives only what was really taken, so a failed constructor is not followed by a give on a
        // mutex this thread does not hold.
        if (taken_ && !QELOsapiSemaphore_give(mutex_)) PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_GIVE_FAILURE_s, name_);
    }
    // A copied guard would give the same mutex a second time when it is destroyed.
    ManagerMutex(const ManagerMutex &) = delete;
    ManagerMutex &operator=(const ManagerMutex &) = delete;
    bool taken() const { return taken_; }

private:
    QELOsapiSemaphore *mutex_;
    // The pointer is kept without a copy and read again in the destructor, so the name must
    // outlive the guard; the callers here pass string literals.
    const char *name_;
    bool taken_;
};

// The count is the size of the destination array, and the static assertion above keeps the source
// from being shorter.
void copyGuid(QEL_PersistenceService_Sync_GUID *to, const DDS_GUID_t &from)
{
    std::memcpy(to->value, from.value, sizeof(to->value));
}

// Writes (or disposes) the sample on every attachment in the domain of the service topic's
// participant; false when every attempted write failed.
bool writeOnAttachments(PERSISTENCESyncManager *self, const Announcement *sample, void *serviceTopic, bool dispose)
{
    // The topic arrives as void * because the state's callbacks carry it untyped; it has to be a
    // PERSISTENCEServiceTopic or null.
    const auto *topic = static_cast<const PERSISTENCEServiceTopic *>(serviceTopic);
    // Without a topic or its participant there is no domain to compare with, so the sample goes to
    // the attachments of all domains.
    const bool anyDomain = topic == nullptr || topic->participant == nullptr;
    // Domain 0 is a valid DDS domain, so the 0 here does not mean "any"; the anyDomain flag
    // carries that, and the filter below must test it first.
    const DDS_DomainId_t domain = anyDomain ? 0 : DDS_DomainParticipant_get_domain_id(topic->participant);
    // Held over the whole walk, writes included, so code that takes the same mutex cannot change
    // the list or a writer in the middle. The writes therefore lengthen the time others wait for
    // it.
    ManagerMutex lock(self->attachmentsMutex, "attachment mutex");
    if (!lock.taken()) return false;
    int attempted = 0;
    int failed = 0;
    for (PERSISTENCESyncParticipantAttachment *a = self->attachmentsHead; a != nullptr; a = a->next) {
        // An attachment without a writer is left out of the attempted count, so it cannot turn the
        // result into a failure.
        if (a->writer == nullptr) continue;
        const DDS_DomainId_t own = DDS_DomainParticipant_get_domain_id(a->participant);
        if (!anyDomain && own != domain) continue;
        attempted++;
        // With a nil handle DDS finds the instance from the key fields of the sample, so the
        // caller must have filled these before either a write or a dispose.
        const DDS_ReturnCode_t rc = dispose ? DDS_DataWriter_dispose_untypedI(a->writer, sample, &DDS_HANDLE_NIL)
                                            : DDS_DataWriter_write_untypedI(a->writer, sample, &DDS_HANDLE_NIL);
        // A failed write is logged and the walk goes on, so one bad participant does not keep the
        // announcement from the others.
        if (rc != DDS_RETCODE_OK) {
            failed++;
            logFailure(&QEL_LOG_ANY_FAILURE_s,
                       "write Sync Announcement sample (domain Id: " + std::to_string((int)own) + ")");
        }
    }
    // No matching attachment counts as success. With 3 attempts and 2 failures the result is true,
    // with 2 attempts and 2 failures it is false.
    return attempted == 0 || failed < attempted;
}

}  // namespace

extern "C" {

// Filter changes go through this pointer rather than a direct call, so the handler can be
// exchanged at run time without touching onHandleFilterChangeForProvider. It must not be null,
// since the caller does not test it.
PERSISTENCESyncManager_HandleFilterChangeFunction PERSISTENCESyncManager_g_handleFilterChange =
    PERSISTENCEServiceTopic_handleSyncContentFilterChange;

// Periodic handler: it fills in the next time and returns true, unlike the one-shot handlers
// below, which leave the times alone and return false. Counting from the due time avoids drift:
// with a period of 5 s, a pass due at 10 s that runs at 12 s is followed by one at 15 s, not 17 s.
// The current time is used only when no due time is given.
DDS_Boolean PERSISTENCESyncManager_onSelectionEvaluationTimerEvent(const QELEventListener *listener,
                                                                   QELNtpTime *newTime, QELNtpTime *newSnooze,
                                                                   const QELNtpTime *now, const QELNtpTime *time,
                                                                   const QELNtpTime *, const void *, DDS_Long)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(listener->listenerData);
    // A missing state and a failed evaluation end in the same log entry; neither stops the timer.
    if (self->state == nullptr ||
        !PERSISTENCESyncState_onSelectionEvaluationTimer(self->state, PERSISTENCESyncManager_getWorker(self))) {
        logFailure(&QEL_LOG_ANY_FAILURE_s, "on selection evaluation timer event");
    }
    // The next pass follows one period after this one was due, whatever failed.
    QELNtpTime_add(newTime, time != nullptr ? time : now, &self->selectionPeriod);
    *newSnooze = QELNtpTime(QEL_NTP_TIME_ZERO);
    return DDS_BOOLEAN_TRUE;
}

// One-shot handler that takes its arguments from the event's storage and makes the state redo the
// filter of one provider. A failure is only logged, with the provider's GUID, and the event is not
// repeated.
DDS_Boolean PERSISTENCESyncManager_onForceFilterChangeForProviderEvent(const QELEventListener *listener, QELNtpTime *,
                                                                       QELNtpTime *, const QELNtpTime *,
                                                                       const QELNtpTime *, const QELNtpTime *,
                                                                       const void *storage, DDS_Long storageSize)
{
    // This layout is a contract with whoever posts the event: the manager pointer first, then the
    // provider's GUID. A change here has to be made at the posting side as well.
    struct Data {
        PERSISTENCESyncManager *manager;
        DDS_GUID_t provider;
    } data;
    // The exact size is required before the copy, so a block of another layout is dropped instead
    // of being read past its end or only half filled.
    if (storage == nullptr || storageSize != (DDS_Long)sizeof(data)) return DDS_BOOLEAN_FALSE;
    // Copying into a local structure avoids relying on the alignment of the event storage.
    std::memcpy(&data, storage, sizeof(data));
    // The manager in the data wins; the one registered with the listener stands in when the data
    // carries none.
    auto *self = data.manager != nullptr ? data.manager : static_cast<PERSISTENCESyncManager *>(listener->listenerData);
    if (self->state == nullptr ||
        !PERSISTENCESyncState_forceFilterChange(self->state, &data.provider, PERSISTENCESyncManager_getWorker(self))) {
        logFailure(&QEL_LOG_ANY_FAILURE_s, "cannot force filter change for provider " + guidHex(data.provider));
    }
    return DDS_BOOLEAN_FALSE;
}

// Second half of the path begun by postSubscriptionMatchedEvent: it passes the match or unmatch to
// the state on the event thread, without taking the manager mutex itself. Failures are logged and
// the event is not repeated.
DDS_Boolean PERSISTENCESyncManager_handleOnSubscriptionMatchEvent(const QELEventListener *, QELNtpTime *, QELNtpTime *,
                                                                  const QELNtpTime *, const QELNtpTime *,
                                                                  const QELNtpTime *, const void *storage,
                                                                  DDS_Long storageSize)
{
    PERSISTENCESyncSubscriptionMatchedEventData data;
    if (storage == nullptr || storageSize != (DDS_Long)sizeof(data)) return DDS_BOOLEAN_FALSE;
    std::memcpy(&data, storage, sizeof(data));
    PERSISTENCESyncManager *self = data.manager;
    // The service topic is a plain pointer carried in the event and is dereferenced just below, so
    // the topic has to outlive events posted for it.
    if (self == nullptr || self->state == nullptr || data.serviceTopic == nullptr) return DDS_BOOLEAN_FALSE;
    REDAWorker *worker = PERSISTENCESyncManager_getWorker(self);
    const DDS_Boolean isSource = data.isSource != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The reader's GUID is read from the topic when the event runs, not when it was posted.
    const DDS_GUID_t reader = data.serviceTopic->readerVirtualGuid;
    if (data.matched != 0) {
        if (!PERSISTENCESyncState_onSubscriptionMatched(self->state, &data.remotePhysicalGuid, &data.remoteVirtualGuid,
                                                        &reader, isSource, worker)) {
            logText("cannot update Synchronization State on Service Topic subscription matched");
        }
    } else if (!PERSISTENCESyncState_onSubscriptionUnmatchedI(self->state, &data.remotePhysicalGuid,
                                                               &data.remoteVirtualGuid, &reader, isSource,
                                                               DDS_BOOLEAN_FALSE, worker)) {
        logText("cannot update Synchronization State on Service Topic subscription unmatched");
    }
    return DDS_BOOLEAN_FALSE;
}

// Turns a reader's match callback into an event, keeping a reference-counted node per remote
// writer handle. The match stores the writer's virtual GUID and source flag in the node, so the
// unmatch can report the same values without asking the reader for publication data again. A
// passive manager, a null manager or a null handle gives false.
DDS_Boolean PERSISTENCESyncManager_postSubscriptionMatchedEvent(void *manager, DDS_DataReader *reader,
                                                                PERSISTENCEServiceTopic *serviceTopic,
                                                                const DDS_InstanceHandle_t *publicationHandle,
                                                                DDS_Boolean matched)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(manager);
    if (self == nullptr || self->passive || publicationHandle == nullptr) return DDS_BOOLEAN_FALSE;
    // Covers the event thread pointer, the handle list and the counts until return, so a match and
    // an unmatch of the same writer cannot interleave between the lookup and the update.
    ManagerMutex lock(self->mutex, "manager mutex");
    if (!lock.taken()) return DDS_BOOLEAN_FALSE;
    // With no event thread there is nobody to notify, and this is reported as success; the list
    // and its counts stay as they were.
    if (self->eventThread == nullptr) return DDS_BOOLEAN_TRUE;
    PERSISTENCESyncSubscriptionMatchedEventData data;
    // Clears any padding too, because the whole structure is handed over as raw bytes.
    std::memset(&data, 0, sizeof(data));
    data.manager = self;
    data.serviceTopic = serviceTopic;
    data.matched = matched ? 1 : 0;
    // The physical GUID comes straight from the handle; the virtual one has to be looked up, from
    // the publication data or the stored node.
    DDS_GUID_from_instance_handle(&data.remotePhysicalGuid, publicationHandle);
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    // One lookup serves both branches: null means a first match in one and an unknown writer in
    // the other.
    auto *node = static_cast<PERSISTENCEPubHandleVirtualGuidData *>(
        REDASkiplist_find(self->handleToVirtualGuidList, publicationHandle));
    if (matched) {
        // Each path after the initialize has to finalize this structure, so the needed fields are
        // copied out first and it is released before the node is handled.
        DDS_PublicationBuiltinTopicData publication;
        DDS_PublicationBuiltinTopicData_initialize(&publication);
        if (DDS_DataReader_get_matched_publication_data(reader, &publication, publicationHandle) != DDS_RETCODE_OK) {
            DDS_PublicationBuiltinTopicData_finalize(&publication);
            logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "Publication Data info for subscription matched event");
            return DDS_BOOLEAN_FALSE;
        }
        // A writer whose service kind is not the persistence service is an original source (1); a
        // writer owned by a persistence service gets 0.
        const DDS_Long isSource = publication.service.kind != DDS_PERSISTENCE_SERVICE_QOS ? 1 : 0;
        const DDS_GUID_t virtualGuid = publication.virtual_guid;
        DDS_PublicationBuiltinTopicData_finalize(&publication);
        // The same writer can match several readers. Two matches give a count of 2; the first
        // unmatch lowers it to 1 and the second removes the node. The values stored by the first
        // match are kept.
        if (node != nullptr) {
            node->refCount++;
        } else {
            if (!QELOsapiHeap_allocateStructure(&node, PERSISTENCEPubHandleVirtualGuidData)) {
                logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "PERSISTENCEPubHandleVirtualGuidData instance");
                return DDS_BOOLEAN_FALSE;
            }
            // The handle is the key the list is searched by, so it is set before the node is
            // inserted.
            node->handle = *publicationHandle;
            node->virtualGuid = virtualGuid;
            node->isSource = isSource;
            node->refCount = 1;
            // A node the list did not accept still belongs to this function and is freed here;
            // after a successful insert it stays allocated until the last unmatch.
            if (REDASkiplist_assertNodeEA(self->handleToVirtualGuidList, nullptr, node) == nullptr) {
                QELOsapiHeap_freeStructure(node);
                logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "PERSISTENCEPubHandleVirtualGuidData instance into list");
                return DDS_BOOLEAN_FALSE;
            }
        }
        // Taken from the node rather than from the fresh publication data, so later matches of a
        // writer report what its first match stored.
        data.isSource = (DDS_UnsignedLongLong)node->isSource;
        data.remoteVirtualGuid = node->virtualGuid;
        // The zero time asks for the event without delay. The data is a local variable, so its
        // size goes along for the event to carry it as storage.
        if (!PERSISTENCESyncManager_g_postEvent(self->eventThread, &zero, &self->subscriptionMatchedListener, &data,
                                                sizeof(data), &kMatchedLabel)) {
            logFailure(&QEL_LOG_FAILED_TO_POST_TEMPLATE, "subscription matched event");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // An unmatch for a writer with no recorded match has no virtual GUID to report, so no event is
    // posted.
    if (node == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "PERSISTENCEPubHandleVirtualGuidData instance (already discovered before)");
        return DDS_BOOLEAN_FALSE;
    }
    // Both values are copied out of the node before the count is lowered, since the node may be
    // freed below.
    data.isSource = (DDS_UnsignedLongLong)node->isSource;
    data.remoteVirtualGuid = node->virtualGuid;
    if (!PERSISTENCESyncManager_g_postEvent(self->eventThread, &zero, &self->subscriptionMatchedListener, &data,
                                            sizeof(data), &kMatchedLabel)) {
        logFailure(&QEL_LOG_FAILED_TO_POST_TEMPLATE, "subscription matched event");
        return DDS_BOOLEAN_FALSE;
    }
    // At a count of 1 this is the last match: the node leaves the list first and is freed after
    // that, so the list never holds a pointer to freed memory.
    if (--node->refCount <= 0) {
        REDASkiplist_removeNodeEA(self->handleToVirtualGuidList, publicationHandle);
        QELOsapiHeap_freeStructure(node);
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns how many matches are currently counted for a remote writer handle. Zero also stands for
// null arguments, a missing list and a mutex that could not be taken, so it does not prove that
// the writer is unmatched.
DDS_Long PERSISTENCESyncManager_getMatchedCount(PERSISTENCESyncManager *self, const DDS_InstanceHandle_t *handle)
{
    if (self == nullptr || self->handleToVirtualGuidList == nullptr || handle == nullptr) return 0;
    ManagerMutex lock(self->mutex, "manager mutex");
    if (!lock.taken()) return 0;
    const auto *node = static_cast<const PERSISTENCEPubHandleVirtualGuidData *>(
        REDASkiplist_find(self->handleToVirtualGuidList, handle));
    // The count is read into the return value before the guard's destructor gives the mutex back.
    return node != nullptr ? node->refCount : 0;
}

// State callback that passes a provider's filter change to the service topic named in the list.
// The first argument is not used; the topic alone decides where the change goes.
DDS_Boolean PERSISTENCESyncManager_onHandleFilterChangeForProvider(void *, const PERSISTENCESyncFilterChangeInfoList *list,
                                                                   DDS_Boolean force)
{
    PERSISTENCEServiceTopic *topic = list != nullptr ? list->serviceTopic : nullptr;
    // The test for a null topic comes first and keeps the handler from being called with one; the
    // log text below handles both cases.
    if (topic == nullptr || !PERSISTENCESyncManager_g_handleFilterChange(topic, list, force)) {
        // The service topic keeps reading its sources directly until the next change.
        logText(std::string("cannot handle filter change for Service Topic (topic name = ") +
                (topic != nullptr && topic->topicName != nullptr ? topic->topicName : "(none)") + ")");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// State callback that builds an announcement for one source and provider and writes it on the
// attachments of the topic's domain. The result is false if the sample could not be built or if no
// attempted write succeeded.
DDS_Boolean PERSISTENCESyncManager_onSendAnnouncement(void *manager, const DDS_GUID_t *source,
                                                      const PERSISTENCESyncProviderSourceKey *key,
                                                      DDS_Long remoteDistance,
                                                      const PERSISTENCESyncProviderSourceRecord *record,
                                                      const PERSISTENCESyncGuidSeq *remotePath, void *serviceTopic)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(manager);
    if (self == nullptr || source == nullptr || key == nullptr || record == nullptr) return DDS_BOOLEAN_FALSE;
    // The sample owns a sequence that grows on the heap, so after a successful initialize both
    // outcomes run on to the single finalize at the end.
    Announcement sample;
    if (!QEL_PersistenceService_Sync_Announcement_initialize(&sample)) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Announcement sample");
        return DDS_BOOLEAN_FALSE;
    }
    copyGuid(&sample.source_virtual_guid, *source);
    copyGuid(&sample.provider_virtual_guid, key->provider);
    // This provider is one step further from the source than the remote one: a remote distance of
    // 1 is announced as 2.
    sample.distance = QELOsapiUtility_int32PlusN(remoteDistance, 1);
    sample.last_published_sn.high = record->lastPublishedSn.high;
    sample.last_published_sn.low = record->lastPublishedSn.low;
    // The path the data came through, ending with this provider.
    const DDS_Long remoteLength = remotePath != nullptr ? remotePath->length : 0;
    // One slot more than the remote path, for this provider. A null remote path has length 0 and
    // gives a path of one entry.
    bool good = QEL_PersistenceService_Sync_GUIDSeq_ensure_length(&sample.path_provider_guids, remoteLength + 1,
                                                                  remoteLength + 1);
    if (!good) {
        logFailure(&QEL_LOG_FAILED_TO_SET_TEMPLATE, "ensure path provider GUIDs sequence length");
    } else {
        // The order of the remote path is kept: a path A, B announced by provider P becomes A, B,
        // P.
        for (DDS_Long i = 0; i < remoteLength; ++i) {
            copyGuid(QEL_PersistenceService_Sync_GUIDSeq_get_reference(&sample.path_provider_guids, i),
                     remotePath->buffer[i]);
        }
        copyGuid(QEL_PersistenceService_Sync_GUIDSeq_get_reference(&sample.path_provider_guids, remoteLength),
                 key->provider);
        good = writeOnAttachments(self, &sample, serviceTopic, false);
    }
    QEL_PersistenceService_Sync_Announcement_finalize(&sample);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Withdraws what onSendAnnouncement published for the same source and provider. DDS disposes an
// instance by its key, so only the two GUIDs are filled in and the distance, sequence number and
// path stay as initialized.
DDS_Boolean PERSISTENCESyncManager_onSendDisposeAnnouncement(void *manager, const DDS_GUID_t *source,
                                                             const PERSISTENCESyncProviderSourceKey *key,
                                                             void *serviceTopic)
{
    auto *self = static_cast<PERSISTENCESyncManager *>(manager);
    if (self == nullptr || source == nullptr || key == nullptr) return DDS_BOOLEAN_FALSE;
    Announcement sample;
    if (!QEL_PersistenceService_Sync_Announcement_initialize(&sample)) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "Sync Dispose Announcement sample");
        return DDS_BOOLEAN_FALSE;
    }
    copyGuid(&sample.source_virtual_guid, *source);
    copyGuid(&sample.provider_virtual_guid, key->provider);
    const bool good = writeOnAttachments(self, &sample, serviceTopic, true);
    QEL_PersistenceService_Sync_Announcement_finalize(&sample);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Receiving side of the two send callbacks: a live sample is unpacked into a
// PERSISTENCESyncAnnouncementInfo for the state, and anything else is treated as a withdrawal
// identified by the instance handle. Nothing is returned, so failures show only in the log.
void PERSISTENCESyncManager_onAnnouncementSample(PERSISTENCESyncManager *self, const void *sample,
                                                 const DDS_SampleInfo *info,
                                                 PERSISTENCESyncParticipantAttachment *attachment, REDAWorker *worker)
{
    if (self == nullptr || info == nullptr) return;
    // A sample of an instance disposed before it was taken is a withdrawn announcement: the reader
    // keeps that last sample in place of a separate not-alive one, so it is taken as the disposal.
    const bool alive = info->valid_data && sample != nullptr && info->instance_state == DDS_ALIVE_INSTANCE_STATE;
    if (self->state == nullptr) {
        logText(alive ? "cannot update Synchronization State on new Sync Announcement"
                      : "cannot update Synchronization State on new disposed Sync Announcement");
        return;
    }
    if (alive) {
        const auto *announcement = static_cast<const Announcement *>(sample);
        const DDS_Long length = QEL_PersistenceService_Sync_GUIDSeq_get_length(&announcement->path_provider_guids);
        // A negative length is treated as 0, and the loop below then does not run either.
        std::vector<DDS_GUID_t> path((size_t)(length > 0 ? length : 0));
        for (DDS_Long i = 0; i < length; ++i) {
            std::memcpy(path[(size_t)i].value,
                        QEL_PersistenceService_Sync_GUIDSeq_get_reference(
                            const_cast<QEL_PersistenceService_Sync_GUIDSeq *>(&announcement->path_provider_guids), i)
                            ->value,
                        16);
        }
        // Cleared first so that fields not set below reach the state as zero.
        PERSISTENCESyncAnnouncementInfo parsed;
        std::memset(&parsed, 0, sizeof(parsed));
        std::memcpy(parsed.source.value, announcement->source_virtual_guid.value, 16);
        std::memcpy(parsed.provider.value, announcement->provider_virtual_guid.value, 16);
        parsed.distance = announcement->distance;
        parsed.lastPublishedSn.high = announcement->last_published_sn.high;
        parsed.lastPublishedSn.low = announcement->last_published_sn.low;
        // Borrowed from the local vector, so the pointer is good only during the call to the
        // state. For an empty path the length of 0 is what counts, as data() may then be null.
        parsed.path = path.data();
        parsed.pathLength = (DDS_Long)path.size();
        // The instance handle goes along because a later withdrawal is matched by handle alone.
        // Without an attachment the reader is passed as null.
        if (!PERSISTENCESyncState_onAliveDataAnnouncement(self->state, &parsed, &info->instance_handle,
                                                          attachment != nullptr ? attachment->readerEA : nullptr,
                                                          worker)) {
            logText("cannot update Synchronization State on new Sync Announcement");
        }
        return;
    }
    // Every participant of the service in the domain reads the same instance: the first one's
    // not-alive sample takes it away, the others find nothing left to do.
    if (!PERSISTENCESyncState_findHandleToAnnouncement(self->state, &info->instance_handle, nullptr)) {
        PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s,
                             "Sync Announcement instance no longer alive is not known (already removed)");
        return;
    }
    // The instance state is passed on as received, leaving the state able to tell a disposed
    // instance from one that has lost its writers.
    if (!PERSISTENCESyncState_onNotAliveDataAnnouncement(self->state, &info->instance_handle, info->instance_state,
                                                         worker)) {
        logText("cannot update Synchronization State on new disposed Sync Announcement");
    }
}

}  // extern "C"
