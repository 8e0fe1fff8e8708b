/* The durable-subscription manager of one service participant.
 *
 * A durable subscription is a named group of readers of one topic (name, topic, quorum). The
 * manager keeps, per durable subscription it knows, its topic, its quorum and, per virtual
 * writer, the ranges of sequence numbers the subscription has acknowledged, merged from what the
 * participant's PRSTDataWriters hold and what other persistence services publish. With
 * `synchronize_durable_subscription` on it reads and writes that state on the topic
 * "QEL::PersistenceService::DurableSubscription" (idl/ServiceSyncType.idl) and, on the service's
 * event thread, refreshes every active durable subscription once per period, publishing it when
 * the refresh changed it.
 *
 * Sequence numbers are compared as (high signed, low unsigned). Names are compared whole; a name
 * or topic over PERSISTENCE_DURSUB_NAME_MAX characters is refused. The manager keeps at most
 * `maxDurableSubscriptions` names (records are never dropped): a new name past it is refused
 * with a warning (the first refusal, then one every PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY). A merge that would leave a
 * durable subscription with more than PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS virtual writers, or a
 * virtual writer with more than PERSISTENCE_DURSUB_MAX_INTERVALS ranges, is refused as a whole
 * (one warning) and the stored state stays as it was.
 *
 * Threads: the discovery thread asserts, activates and reads; the event thread refreshes and
 * publishes; the stopping thread disables and finalises. The records are guarded by the manager's
 * mutex; the refresh function is called without it. Pending events reference the manager: the
 * event thread is finalised before the manager is freed. */
#ifndef PERSISTENCE_SERVICE_DUR_SUB_MANAGER_H
#define PERSISTENCE_SERVICE_DUR_SUB_MANAGER_H

#include "persistence/common/event_thread.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/durable_history.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_DURSUB_MANAGER_INITIALIZED 0x7344
#define PERSISTENCE_DURSUB_MANAGER_FINALIZED 0x7345
#define PERSISTENCE_DURSUB_NAME_MAX 255
#define PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS 1024
#define PERSISTENCE_DURSUB_MAX_INTERVALS 4096
#define PERSISTENCE_DURSUB_TOPIC_NAME "QEL::PersistenceService::DurableSubscription"
#define PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY 1000

struct QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq;
struct PERSISTENCEServiceDurSubManager;

/* One durable subscription (opaque; see the accessors). */
typedef struct PERSISTENCEServiceDurSub PERSISTENCEServiceDurSub;

/* Called on the event thread for every active durable subscription: merges what the writers know
 * into the record and publishes it when that changed it. False (logged) on failure. */
typedef DDS_Boolean (*PERSISTENCEServiceDurSubRefreshFunction)(struct PERSISTENCEServiceDurSubManager *manager,
                                                               PERSISTENCEServiceDurSub *record, void *data);

typedef struct PERSISTENCEServiceDurSubManagerSettings {
    DDS_Boolean synchronize;
    DDS_Long period; /* milliseconds; DDS_LENGTH_UNLIMITED (-1): merged, never published */
    /* durable subscriptions (names) kept at most; 0 or less: PERSISTENCE_DURSUB_DEFAULT_MAX */
    DDS_Long maxDurableSubscriptions;
} PERSISTENCEServiceDurSubManagerSettings;

/* The default of `max_durable_subscriptions`. */
#define PERSISTENCE_DURSUB_DEFAULT_MAX 1024

typedef struct PERSISTENCEServiceDurSubManager {
    DDS_Long mark; /* the creator sets _FINALIZED before initialisation */
    DDS_Boolean synchronize;
    DDS_Long period;
    PERSISTENCEServiceEventThread *eventThread; /* borrowed */
    DDS_DomainParticipant *participant;         /* borrowed */
    DDS_Topic *topic;
    DDS_Publisher *publisher;
    DDS_Subscriber *subscriber;
    DDS_DataWriter *writer;
    DDS_DataReader *reader;
    DDS_StatusCondition *readerCondition;
    PERSISTENCEServiceDurSubRefreshFunction refresh;
    void *refreshData;
    QELNtpTime periodTime;
    QELEventListener listener;
    volatile DDS_Long disabled;
    volatile DDS_Long disableAcknowledged;
    void *state; /* the records, their lists and the mutex */
    /* counters read by tests and diagnostics */
    volatile DDS_Long refreshRuns;   /* periodic events that refreshed */
    volatile DDS_Long publications;  /* samples written */
    DDS_Long maxDurableSubscriptions;
    volatile DDS_Long refusedNames; /* new names refused because the manager was full */
} PERSISTENCEServiceDurSubManager;

/* Initialises a record marked _FINALIZED (true at once for an initialised one). Without
 * synchronize there are no endpoints and no events. With it: the topic, a TRANSIENT_LOCAL
 * KEEP_LAST 1 writer and a TRANSIENT_LOCAL KEEP_ALL reader (data-available status enabled on its
 * condition), all reliable and of the persistence service kind, and the first refresh posted one
 * period ahead (none with period -1, which logs a warning). False (logged, the record finalised)
 * on failure. */
DDS_Boolean PERSISTENCEServiceDurSubManager_initialize(PERSISTENCEServiceDurSubManager *self,
                                                       const PERSISTENCEServiceDurSubManagerSettings *settings,
                                                       PERSISTENCEServiceEventThread *eventThread,
                                                       DDS_DomainParticipant *participant,
                                                       PERSISTENCEServiceDurSubRefreshFunction refresh,
                                                       void *refreshData);

/* Merges one piece of knowledge into the record of `name` (created when unknown): a topic (null
 * keeps the stored one), a quorum (> 0 replaces the stored one, else kept), the virtual writers
 * of a received sample and/or the virtual-writer list of a writer. *changed (may be null) tells
 * whether anything was added or replaced. The record, or null (logged) when the name or topic is
 * too long or the merge goes beyond the limits. */
PERSISTENCEServiceDurSub *PERSISTENCEServiceDurSubManager_assertDurableSubscription(
    PERSISTENCEServiceDurSubManager *self, DDS_Boolean *changed, const char *name, const char *topic, DDS_Long quorum,
    const struct QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq *sampleWriters,
    const VESK_WriterHistory_DurableSubscriptionVirtualWriter *writerList, DDS_UnsignedLong writerCount);

/* True when `name` is known or the manager has room for one more name; otherwise the refusal is
 * counted and warned of (rate-limited) and the answer is false. */
DDS_Boolean PERSISTENCEServiceDurSubManager_canAccept(PERSISTENCEServiceDurSubManager *self, const char *name);
/* The number of durable subscriptions (names) the manager knows. */
DDS_Long PERSISTENCEServiceDurSubManager_count(PERSISTENCEServiceDurSubManager *self);

/* Puts the record of `name` in the active list (refreshed and published); an unknown name is no
 * error and changes nothing. False (logged) for a name over PERSISTENCE_DURSUB_NAME_MAX. */
DDS_Boolean PERSISTENCEServiceDurSubManager_activateDurableSubscription(PERSISTENCEServiceDurSubManager *self,
                                                                        const char *name);
/* Takes the record of `name` out of the active list and clears its activation mark (the record
 * stays known). Unknown names are ignored. */
void PERSISTENCEServiceDurSubManager_deactivateDurableSubscription(PERSISTENCEServiceDurSubManager *self,
                                                                   const char *name);
/* The name and topic of the record whose identity is `identity` (copied into buffers of
 * PERSISTENCE_DURSUB_NAME_MAX + 1 characters); false when there is none. With deactivate the
 * record also leaves the active list and loses its activation mark. */
DDS_Boolean PERSISTENCEServiceDurSubManager_findByIdentity(PERSISTENCEServiceDurSubManager *self,
                                                           const DDS_Octet identity[16], char *name, char *topic,
                                                           DDS_Boolean deactivate);
/* The record of `name`, or null. */
PERSISTENCEServiceDurSub *PERSISTENCEServiceDurSubManager_lookup(PERSISTENCEServiceDurSubManager *self,
                                                                 const char *name);

/* The event thread's listener: refreshes every active record (identity order) and reschedules
 * one period later, or, once disabled, acknowledges and ends. */
DDS_Boolean PERSISTENCEServiceDurSubManager_onGetDurSubInfo(const QELEventListener *listener, QELNtpTime *newTime,
                                                            QELNtpTime *newSnooze, const QELNtpTime *now,
                                                            const QELNtpTime *time, const QELNtpTime *snooze,
                                                            const void *storage, DDS_Long storageSize);

/* Writes the record's name, topic and virtual writers (GUID words most significant byte first,
 * the ranges in order) with the manager's writer. False (logged) on failure. */
DDS_Boolean PERSISTENCEServiceDurSubManager_publishDurSub(PERSISTENCEServiceDurSubManager *self,
                                                          PERSISTENCEServiceDurSub *record);

/* Stops the periodic refresh: returns at once when already disabled; otherwise posts "DISABLE"
 * and waits until the event thread has seen it, at most the event thread's stop time (then
 * logged, and disable goes on). */
void PERSISTENCEServiceDurSubManager_disable(PERSISTENCEServiceDurSubManager *self);
/* Disables, deletes the endpoints and frees every record; marks the record _FINALIZED. True
 * also for a record that is not initialised. */
DDS_Boolean PERSISTENCEServiceDurSubManager_finalize(PERSISTENCEServiceDurSubManager *self);

/* The record's topic, copied under the manager's mutex (a discovery-thread assertion may change
 * it meanwhile) into a buffer of PERSISTENCE_DURSUB_NAME_MAX + 1 characters. */
void PERSISTENCEServiceDurSubManager_copyTopic(PERSISTENCEServiceDurSubManager *self,
                                               const PERSISTENCEServiceDurSub *record, char *topic);

/* Accessors of a record (valid until finalisation; the topic only on the thread that asserts). */
const char *PERSISTENCEServiceDurSub_getName(const PERSISTENCEServiceDurSub *self);
const char *PERSISTENCEServiceDurSub_getTopic(const PERSISTENCEServiceDurSub *self);
DDS_Long PERSISTENCEServiceDurSub_getQuorum(const PERSISTENCEServiceDurSub *self);
DDS_Boolean PERSISTENCEServiceDurSub_isActivated(const PERSISTENCEServiceDurSub *self);
/* The identity: the MD5 digest of the name, most significant byte first. */
const DDS_Octet *PERSISTENCEServiceDurSub_getIdentity(const PERSISTENCEServiceDurSub *self);
/* A copy of the virtual writers and their ranges, in list order (release with
 * VESK_WriterHistory_DurableSubscriptionVirtualWriter_free). Taken under the manager's mutex. */
DDS_Boolean PERSISTENCEServiceDurSubManager_copyVirtualWriters(PERSISTENCEServiceDurSubManager *self,
                                                               const PERSISTENCEServiceDurSub *record,
                                                               VESK_WriterHistory_DurableSubscriptionVirtualWriter **list,
                                                               DDS_UnsignedLong *count);

/* The four 32-bit words of a 16-byte GUID read most significant byte first, and back. */
void PERSISTENCEServiceDurSub_guidToWords(const DDS_Char guid[16], DDS_UnsignedLong words[4]);
void PERSISTENCEServiceDurSub_wordsToGuid(const DDS_UnsignedLong words[4], DDS_Char guid[16]);
/* Order of sequence numbers: high (signed), then low (unsigned); negative, zero or positive. */
int PERSISTENCEServiceDurSub_compareSequenceNumbers(const DDS_SequenceNumber_t *left,
                                                    const DDS_SequenceNumber_t *right);

VESK_EXTERN_C_END

#endif
