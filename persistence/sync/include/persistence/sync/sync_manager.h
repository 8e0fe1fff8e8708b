/* The synchronisation manager: the machinery of one persistence service that lets redundant
 * persistence services synchronise.
 *
 * With data synchronisation on, each service announces on the topic "SyncAnnouncement", per
 * source (original writer) and per local provider (service topic writer), how far it has got,
 * listens to the announcements of the others, chooses per source one remote provider to read
 * from and narrows its service topics' reader filters to that choice. The manager owns:
 *  - the synchronisation state (persistence/sync/sync_state.h);
 *  - an event thread "rPssyncMngrEvt" for the periodic remote-provider selection ("ON PROVIDER
 *    SELECTION"), forced filter changes and subscription-matched events;
 *  - a WaitSet thread "rPssyncMngrWs" that takes the announcements of every attachment;
 *  - one attachment per service participant: the "SyncAnnouncement" topic, a reader and a writer
 *    with the QoS of "BuiltinQosLib::Generic.KeepLastReliable.TransientLocal";
 *  - the hook table through which the service topics report what they write and receive.
 *
 * Passive form (synchronisation on through `synchronize` or `synchronize_data` alone): only the
 * settings, no thread, state, hook table or attachment; stop and finalise succeed at once.
 *
 * Locks: the manager mutex guards the event thread pointer (posting and stop), so that nothing is
 * posted to a thread being finalised; the attachment mutex guards the attachment list against the
 * WaitSet thread. Order: the state's table lock "tableEA", then the attachment mutex (the
 * selection pass writes its announcements through the attachments while it holds the tables),
 * then the manager mutex. The WaitSet thread therefore takes the samples under the attachment
 * mutex and applies them to the state only after giving it back. */
#ifndef PERSISTENCE_SYNC_SYNC_MANAGER_H
#define PERSISTENCE_SYNC_SYNC_MANAGER_H

#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/common/event_thread.h"
#include "persistence/sync/sync_state.h"
#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_SYNC_ANNOUNCEMENT_TOPIC_NAME "SyncAnnouncement"
#define PERSISTENCE_SYNC_QOS_LIBRARY "BuiltinQosLib"
#define PERSISTENCE_SYNC_QOS_PROFILE "Generic.KeepLastReliable.TransientLocal"
/* Longest announced path accepted from the domain; longer ones are refused with a warning. */
#define PERSISTENCE_SYNC_MAX_ACCEPTED_PATH_LENGTH 1024
/* Fractions of a second (2^-32 s) per millisecond of the selection period. */
#define PERSISTENCE_SYNC_FRACTIONS_PER_MILLISECOND 4294912u
/* Wait of the WaitSet thread per round, and its pause after a failed wait, in milliseconds. */
#define PERSISTENCE_SYNC_WAITSET_TIMEOUT_MS 100
#define PERSISTENCE_SYNC_WAITSET_RETRY_MS 100
/* Longest wait of finalise for the WaitSet thread, in milliseconds. */
#define PERSISTENCE_SYNC_THREAD_JOIN_TIMEOUT_MS 20000
/* Entries the handle-to-virtual-GUID list is sized for. */
#define PERSISTENCE_SYNC_HANDLE_LIST_SIZE 1024

struct PERSISTENCEServiceTopic;

/* The hook table handed to every service topic; each hook gets the listener data (the manager)
 * first. A service topic without a table skips every hook. */
typedef struct PERSISTENCEServiceTopicSyncListener {
    void *listenerData;
    /* once at the end of the service topic's set-up, before its endpoints are enabled */
    DDS_Boolean (*onServiceTopicCreation)(void *listenerData, struct PERSISTENCEServiceTopic *topic,
                                          const DDS_GUID_t *readerVirtualGuid);
    /* before a received sample is republished; false: do not write it */
    DDS_Boolean (*onBeforeSampleWritten)(void *listenerData, struct PERSISTENCEServiceTopic *topic,
                                         const struct DDS_SampleInfo *info);
    /* after a sample with valid data was written */
    DDS_Boolean (*onAfterSampleWritten)(void *listenerData, struct PERSISTENCEServiceTopic *topic,
                                        const struct DDS_SampleInfo *info);
    /* the writer's history holds no sample of a virtual writer any more */
    DDS_Boolean (*onEmptyVirtualWriter)(void *listenerData, struct PERSISTENCEServiceTopic *topic,
                                        const void *virtualWriterInfo);
    /* a remote writer was matched (matched true) or unmatched with the service topic's reader */
    DDS_Boolean (*onSubscriptionMatched)(void *listenerData, DDS_DataReader *reader,
                                         struct PERSISTENCEServiceTopic *topic,
                                         const DDS_InstanceHandle_t *publicationHandle, DDS_Boolean matched);
    /* every sample taken on the service topic's regular read path */
    DDS_Boolean (*onAfterSampleReceivedFromSource)(void *listenerData, struct PERSISTENCEServiceTopic *topic,
                                                   const struct DDS_SampleInfo *info);
} PERSISTENCEServiceTopicSyncListener;

/* The settings of the `persistence_service` element that the manager reads. */
typedef struct PERSISTENCESyncManagerSettings {
    DDS_Boolean dataSynchronization;
    DDS_Boolean passive;
    DDS_UnsignedLong remoteProviderSelectionPeriod; /* ms */
    DDS_UnsignedLong stableProviderPeriodCount;
    DDS_UnsignedLong maxRemoteProviderChangePeriodCount;
    DDS_UnsignedLong providerDistanceThreshold;
    DDS_Boolean enableSyncBuiltinFilter;
    DDS_Boolean persistentStorage; /* the service has a persistent-storage database */
} PERSISTENCESyncManagerSettings;

/* Reads the settings from the configuration object (null: synchronisation off). */
void PERSISTENCESyncManagerSettings_fromConfig(PERSISTENCESyncManagerSettings *settings,
                                               const PERSISTENCECfgFileApplication *cfg,
                                               DDS_Boolean persistentStorage);

/* One service participant's announcement endpoints. */
typedef struct PERSISTENCESyncParticipantAttachment {
    struct PERSISTENCESyncParticipantAttachment *next;
    struct PERSISTENCESyncParticipantAttachment *prev;
    DDS_StatusCondition *readerCondition;
    DDS_DomainParticipant *participant;
    DDS_Topic *topic;
    DDS_DataReader *reader;
    DDS_DataWriter *writer;
    /* own: the WaitSet the reader's condition is attached to (borrowed) and the reader's
     * exclusive area, on the manager's worker factory */
    DDS_WaitSet *waitSet;
    REDAWorkerFactory *workerFactory;
    REDAExclusiveArea *readerEA;
} PERSISTENCESyncParticipantAttachment;

typedef struct PERSISTENCESyncManager {
    DDS_Long passive;
    QELNtpTime selectionPeriod;
    DDS_Long guidPoolSetting;
    DDS_Long distanceThreshold;
    DDS_Long persistentStorage;
    DDS_UnsignedLong stableCount;
    DDS_UnsignedLong maxChangeCount;
    PERSISTENCEServiceEventThread *eventThread; /* null once stopped */
    QELEventListener subscriptionMatchedListener;
    REDASkiplistDescription *handleToVirtualGuidAllocator;
    REDASkiplist *handleToVirtualGuidList;
    QELEventListener selectionListener;
    QELEventListener forceListener;
    DDS_WaitSet *waitSet;
    QELOsapiJoinableThread *waitSetThread;
    volatile DDS_Long running;
    DDS_GuardCondition *exitGuardCondition;
    PERSISTENCESyncParticipantAttachment *attachmentsHead;
    PERSISTENCESyncParticipantAttachment *attachmentsTail;
    DDS_Long attachmentCount;
    PERSISTENCEServiceTopicSyncListener *hookTable;
    PERSISTENCESyncState *state;
    QELOsapiSemaphore *mutex;
    /* own */
    DDS_Boolean enableSyncBuiltinFilter;
    REDAWorkerFactory *workerFactory; /* the participant factory's, borrowed */
    REDAWorkerPerThread *workers;     /* the workers of the threads that use the state */
    QELOsapiSemaphore *attachmentsMutex;
} PERSISTENCESyncManager;

/* Creates the manager for enabled data synchronisation (null, logged, otherwise or on failure,
 * with what was made released). The passive form holds the settings only. The active form fails
 * when max_remote_provider_change_period_count is below stable_provider_period_count. */
PERSISTENCESyncManager *PERSISTENCESyncManager_new(const PERSISTENCESyncManagerSettings *settings);
/* Fills a zeroed record as PERSISTENCESyncManager_new does; on failure the record is finalised. */
DDS_Boolean PERSISTENCESyncManager_initialize(PERSISTENCESyncManager *self,
                                              const PERSISTENCESyncManagerSettings *settings);
/* Ends the event thread; later posts are dropped. True at once for a passive or stopped manager. */
DDS_Boolean PERSISTENCESyncManager_stop(PERSISTENCESyncManager *self);
/* Stops the manager, ends the WaitSet thread, detaches every participant and releases the state
 * and everything else the manager holds; every failed step is logged and the rest still runs.
 * The caller frees the record (QELOsapiHeap_freeStructure). */
DDS_Boolean PERSISTENCESyncManager_finalize(PERSISTENCESyncManager *self);
/* Finalises and frees (null ignored). */
void PERSISTENCESyncManager_delete(PERSISTENCESyncManager *self);

/* Creates an attachment on the DDS participant and links it at the tail of the list. Not for a
 * passive manager (false). */
DDS_Boolean PERSISTENCESyncManager_attachToParticipant(PERSISTENCESyncManager *self,
                                                       DDS_DomainParticipant *participant);
/* Finalises and frees every attachment. */
void PERSISTENCESyncManager_detachFromAllParticipants(PERSISTENCESyncManager *self);
DDS_Boolean PERSISTENCESyncParticipantAttachment_initialize(PERSISTENCESyncParticipantAttachment *self,
                                                            DDS_DomainParticipant *participant,
                                                            DDS_WaitSet *waitSet, REDAWorkerFactory *workerFactory);
/* Deletes what exists; false when a deletion failed (the others are still done). */
DDS_Boolean PERSISTENCESyncParticipantAttachment_finalize(PERSISTENCESyncParticipantAttachment *self);

/* Posts "ON FORCE FILTER CHANGE FOR PROVIDER" with delay 0: only with persistent storage and
 * while the event thread runs. The state's force callback. */
DDS_Boolean PERSISTENCESyncManager_forceFilterChangeForProvider(void *manager, const DDS_GUID_t *provider);

/* ---- events, announcements and filter changes (sync_manager_events.cpp) ---- */

/* The event data of "ON SUBSCRIPTION MATCHED" (64 bytes). */
typedef struct PERSISTENCESyncSubscriptionMatchedEventData {
    struct PERSISTENCESyncManager *manager;
    struct PERSISTENCEServiceTopic *serviceTopic;
    DDS_UnsignedLongLong matched;
    DDS_UnsignedLongLong isSource;
    DDS_GUID_t remoteVirtualGuid;
    DDS_GUID_t remotePhysicalGuid;
} PERSISTENCESyncSubscriptionMatchedEventData;

/* One matched remote writer in the manager's handle-to-virtual-GUID list. */
typedef struct PERSISTENCEPubHandleVirtualGuidData {
    DDS_InstanceHandle_t handle;
    DDS_GUID_t virtualGuid;
    DDS_Long isSource; /* 1 when the writer is not a persistence service's */
    DDS_Long refCount; /* the readers it is matched with */
} PERSISTENCEPubHandleVirtualGuidData;

/* "ON PROVIDER SELECTION": the selection pass of the state; always rescheduled at the event's
 * time plus the selection period, whatever failed. */
DDS_Boolean PERSISTENCESyncManager_onSelectionEvaluationTimerEvent(const QELEventListener *listener,
                                                                   QELNtpTime *newTime, QELNtpTime *newSnooze,
                                                                   const QELNtpTime *now, const QELNtpTime *time,
                                                                   const QELNtpTime *snooze, const void *storage,
                                                                   DDS_Long storageSize);
/* "ON FORCE FILTER CHANGE FOR PROVIDER" ({manager, provider GUID}); never rescheduled. */
DDS_Boolean PERSISTENCESyncManager_onForceFilterChangeForProviderEvent(const QELEventListener *listener,
                                                                       QELNtpTime *newTime, QELNtpTime *newSnooze,
                                                                       const QELNtpTime *now, const QELNtpTime *time,
                                                                       const QELNtpTime *snooze, const void *storage,
                                                                       DDS_Long storageSize);
/* "ON SUBSCRIPTION MATCHED" (PERSISTENCESyncSubscriptionMatchedEventData); never rescheduled. */
DDS_Boolean PERSISTENCESyncManager_handleOnSubscriptionMatchEvent(const QELEventListener *listener,
                                                                  QELNtpTime *newTime, QELNtpTime *newSnooze,
                                                                  const QELNtpTime *now, const QELNtpTime *time,
                                                                  const QELNtpTime *snooze, const void *storage,
                                                                  DDS_Long storageSize);
/* A remote writer (publicationHandle) matched (or unmatched) with a service topic's reader:
 * counted in the handle-to-virtual-GUID list and posted as "ON SUBSCRIPTION MATCHED". True when
 * posted or when nothing is to be done (event thread gone). */
DDS_Boolean PERSISTENCESyncManager_postSubscriptionMatchedEvent(void *manager, DDS_DataReader *reader,
                                                                struct PERSISTENCEServiceTopic *serviceTopic,
                                                                const DDS_InstanceHandle_t *publicationHandle,
                                                                DDS_Boolean matched);
/* The matched count of a remote writer in the handle-to-virtual-GUID list (0 when absent). */
DDS_Long PERSISTENCESyncManager_getMatchedCount(PERSISTENCESyncManager *self, const DDS_InstanceHandle_t *handle);

/* The state's filter-change callback: hands the list to its service topic; a failure is logged
 * with the topic name. */
DDS_Boolean PERSISTENCESyncManager_onHandleFilterChangeForProvider(void *manager,
                                                                   const PERSISTENCESyncFilterChangeInfoList *list,
                                                                   DDS_Boolean force);
/* The state's announcement callbacks: write (or dispose) the announcement of (source, provider)
 * on every attachment in the domain of the service topic's participant (every attachment without
 * a service topic). False when every attempted write failed. */
DDS_Boolean PERSISTENCESyncManager_onSendAnnouncement(void *manager, const DDS_GUID_t *source,
                                                      const PERSISTENCESyncProviderSourceKey *key,
                                                      DDS_Long remoteDistance,
                                                      const PERSISTENCESyncProviderSourceRecord *record,
                                                      const PERSISTENCESyncGuidSeq *remotePath, void *serviceTopic);
DDS_Boolean PERSISTENCESyncManager_onSendDisposeAnnouncement(void *manager, const DDS_GUID_t *source,
                                                             const PERSISTENCESyncProviderSourceKey *key,
                                                             void *serviceTopic);
/* One received announcement sample (sample null or info without valid data: its instance is not
 * alive any more) applied to the state; failures are logged. */
void PERSISTENCESyncManager_onAnnouncementSample(PERSISTENCESyncManager *self, const void *sample,
                                                 const struct DDS_SampleInfo *info,
                                                 PERSISTENCESyncParticipantAttachment *attachment, REDAWorker *worker);

/* The service topic's filter change, replaceable by tests (default
 * PERSISTENCEServiceTopic_handleSyncContentFilterChange). */
typedef DDS_Boolean (*PERSISTENCESyncManager_HandleFilterChangeFunction)(
    struct PERSISTENCEServiceTopic *serviceTopic, const PERSISTENCESyncFilterChangeInfoList *changes,
    DDS_Boolean force);
extern PERSISTENCESyncManager_HandleFilterChangeFunction PERSISTENCESyncManager_g_handleFilterChange;

/* The calling thread's worker on the manager's worker factory (created on first use). */
REDAWorker *PERSISTENCESyncManager_getWorker(PERSISTENCESyncManager *self);

/* The selection period of `milliseconds`: seconds = ms / 1000, fraction = (ms mod 1000) x
 * PERSISTENCE_SYNC_FRACTIONS_PER_MILLISECOND. */
void PERSISTENCESyncManager_periodFromMilliseconds(QELNtpTime *period, DDS_UnsignedLong milliseconds);
/* The first delay of the selection event: a random whole number of seconds in [1, the period's
 * whole seconds], 1 s when the period is under a second. */
void PERSISTENCESyncManager_firstSelectionDelay(QELNtpTime *delay, const QELNtpTime *period);

/* One wake-up of the WaitSet thread: handles the active conditions in order; the exit guard
 * condition clears running and ends the handling at once (false: the thread is to end). */
DDS_Boolean PERSISTENCESyncManager_handleConditions(PERSISTENCESyncManager *self, const DDS_ConditionSeq *active,
                                                    REDAWorker *worker);
/* The WaitSet thread's body. */
void *PERSISTENCESyncManager_runAnnouncementWaitsetThread(void *manager);

/* Event posting, replaceable by tests (default PERSISTENCEServiceEventThread_postEvent). */
typedef DDS_Boolean (*PERSISTENCESyncManager_PostEventFunction)(PERSISTENCEServiceEventThread *thread,
                                                                const QELNtpTime *delay,
                                                                const QELEventListener *listener,
                                                                const void *storage, DDS_Long storageSize,
                                                                const QELEventLabel *label);
extern PERSISTENCESyncManager_PostEventFunction PERSISTENCESyncManager_g_postEvent;
/* Test hook: when not OK, the WaitSet thread's wait answers this code instead of waiting. */
extern volatile DDS_ReturnCode_t PERSISTENCESyncManager_g_testWaitResult;

VESK_EXTERN_C_END

#endif
