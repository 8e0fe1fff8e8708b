/* The synchronisation state: the in-memory model of which local providers (service topic
 * writers) hold which sources (original writers), which remote providers (the service topic
 * writers of other persistence services, or sources matched directly) announce which sources with
 * what progress, which remote providers are matched with which local readers, which remote
 * provider is selected for each local provider and source, and what must be re-evaluated or
 * re-announced.
 *
 * Seven tables of one in-memory database, keyed by GUIDs and guarded by one exclusive area
 * "tableEA" (level 10); table creation and removal by "dbAdminEA" (level 50):
 *
 *   0 "0_syncProviderTable"                      P       -> provider record (dirty lists)
 *   1 "1_syncProviderSourceTable"                P, S    -> provider-source record
 *   2 "2_syncRemoteProviderSourceTable"          R, S    -> remote-provider-source record
 *   3 "3_syncReaderTable"                        D       -> reader record (read-only area)
 *   4 "4_syncRemoteProviderSourceProviderTable"  R, S, P -> weak reference to its table-5 record
 *   5 "5_syncSourceProviderRemoteProviderTable"  S, P, R -> weak reference to the (P, S) record
 *   6 "6_syncRemoteProviderReaderTable"          R, D    -> local provider; physical GUIDs
 *
 * Tables 4 and 5 are two indexes of one relation: remote provider R offers source S to local
 * provider P. Every operation takes the calling thread's worker and returns true on success.
 *
 * Every GUID sequence a record holds (announced paths, banned physical GUIDs) takes its buffer
 * from the state's GUID buffer pool under the state mutex: buffers of up to
 * PERSISTENCE_SYNC_GUID_POOL_THRESHOLD GUIDs are pooled, longer ones are sized exactly. */
#ifndef PERSISTENCE_SYNC_SYNC_STATE_H
#define PERSISTENCE_SYNC_SYNC_STATE_H

#include "vesk/core/collections.h"
#include "vesk/core/database.h"
#include "vesk/core/thread.h"
#include "vesk/core/worker.h"
#include "vesk/dds/infrastructure.h"
#include "persistence/sync/sync_filter_change.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_SYNC_PROVIDER_TABLE "0_syncProviderTable"
#define PERSISTENCE_SYNC_PROVIDER_SOURCE_TABLE "1_syncProviderSourceTable"
#define PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_TABLE "2_syncRemoteProviderSourceTable"
#define PERSISTENCE_SYNC_READER_TABLE "3_syncReaderTable"
#define PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_PROVIDER_TABLE "4_syncRemoteProviderSourceProviderTable"
#define PERSISTENCE_SYNC_SOURCE_PROVIDER_REMOTE_PROVIDER_TABLE "5_syncSourceProviderRemoteProviderTable"
#define PERSISTENCE_SYNC_REMOTE_PROVIDER_READER_TABLE "6_syncRemoteProviderReaderTable"
#define PERSISTENCE_SYNC_TABLE_COUNT 7

#define PERSISTENCE_SYNC_TABLE_EA_LEVEL 10
#define PERSISTENCE_SYNC_DB_ADMIN_EA_LEVEL 50
/* The manager's first setting of the GUID buffer pool: buffers of up to this many GUIDs. */
#define PERSISTENCE_SYNC_GUID_POOL_THRESHOLD 4
/* Entries the dirty lists and the handle-to-announcement list are sized for. */
#define PERSISTENCE_SYNC_LIST_SIZE 8192
/* Most entries of a banned list of physical GUIDs. */
#define PERSISTENCE_SYNC_MAX_GUID_SEQ_LENGTH 2147483647
/* List selectors of the dirty lists. */
#define PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST 0
#define PERSISTENCE_SYNC_DIRTY_SOURCE_LIST 1

/* A sequence of GUIDs owned by a record; buffer from the state's GUID buffer pool (null when
 * empty). */
typedef struct PERSISTENCESyncGuidSeq {
    DDS_GUID_t *buffer;
    DDS_Long length;
    DDS_Long maximum;
} PERSISTENCESyncGuidSeq;
#define PERSISTENCE_SYNC_GUID_SEQ_INITIALIZER {NULL, 0, 0}

/* A hash of the selected remote providers: up to 32 bytes, its length and a validity flag. */
typedef struct PERSISTENCESyncSignature {
    DDS_Octet value[32];
    DDS_Octet length;
    DDS_Octet valid;
} PERSISTENCESyncSignature;

/* ---- keys ---- */
typedef struct PERSISTENCESyncProviderKey {
    DDS_GUID_t provider;
} PERSISTENCESyncProviderKey;
typedef struct PERSISTENCESyncProviderSourceKey {
    DDS_GUID_t provider;
    DDS_GUID_t source;
} PERSISTENCESyncProviderSourceKey;
typedef struct PERSISTENCESyncRemoteProviderSourceKey {
    DDS_GUID_t remoteProvider;
    DDS_GUID_t source;
} PERSISTENCESyncRemoteProviderSourceKey;
typedef struct PERSISTENCESyncReaderKey {
    DDS_GUID_t reader;
} PERSISTENCESyncReaderKey;
typedef struct PERSISTENCESyncRemoteProviderSourceProviderKey {
    DDS_GUID_t remoteProvider;
    DDS_GUID_t source;
    DDS_GUID_t provider;
} PERSISTENCESyncRemoteProviderSourceProviderKey;
typedef struct PERSISTENCESyncSourceProviderRemoteProviderKey {
    DDS_GUID_t source;
    DDS_GUID_t provider;
    DDS_GUID_t remoteProvider;
} PERSISTENCESyncSourceProviderRemoteProviderKey;
typedef struct PERSISTENCESyncRemoteProviderReaderKey {
    DDS_GUID_t remoteProvider;
    DDS_GUID_t reader;
} PERSISTENCESyncRemoteProviderReaderKey;

/* ---- records ---- */

/* Table 0, read-write area. The dirty provider-source list holds the records to announce, the
 * dirty source list the sources whose remote provider is to be chosen again. */
typedef struct PERSISTENCESyncProviderRecord {
    REDASkiplist *dirtyProviderSources; /* of PERSISTENCESyncDirtyProviderSourceData */
    REDAFastBufferPool *dirtyProviderSourcePool;
    REDASkiplist *dirtySources; /* of PERSISTENCESyncDirtySourceData */
    REDAFastBufferPool *dirtySourcePool;
    REDASkiplistDescription *dirtyProviderSourceAllocator;
    REDASkiplistDescription *dirtySourceAllocator;
    REDAExclusiveArea *writerEA;
    void *serviceTopic;
    PERSISTENCESyncSignature currentSignature;
    PERSISTENCESyncSignature appliedSignature;
    DDS_Long stablePeriodCount;
    DDS_Long pendingChangeCount;
} PERSISTENCESyncProviderRecord;

/* Table 1, read-write area. */
typedef struct PERSISTENCESyncProviderSourceRecord {
    DDS_SequenceNumber_t lastPublishedSn;
    DDS_GUID_t selectedRemoteProvider;          /* DDS_GUID_UNKNOWN when none */
    REDAWeakReference selectedRemoteProviderRef; /* its table-2 record; invalid when none */
    DDS_Long announced;
    DDS_Long disposed;
    DDS_SequenceNumber_t lastAnnouncedSn; /* all bits set at first */
    DDS_Long lastAnnouncedDistance;
    PERSISTENCESyncGuidSeq lastAnnouncedPath;
} PERSISTENCESyncProviderSourceRecord;

/* Table 2, read-write area. */
typedef struct PERSISTENCESyncRemoteProviderSourceRecord {
    DDS_SequenceNumber_t previousSn; /* seen at the previous evaluation */
    DDS_SequenceNumber_t lastPublishedSn;
    DDS_Long distance;
    PERSISTENCESyncGuidSeq pathRemoteProviderGuids;
} PERSISTENCESyncRemoteProviderSourceRecord;

/* Table 3, read-only area. readerState: only without persistent storage. */
typedef struct PERSISTENCESyncReaderRecord {
    DDS_GUID_t provider;
    REDAExclusiveArea *readerEA;
    void *serviceTopic;
    void *readerState;
} PERSISTENCESyncReaderRecord;

/* Table 6: read-only area the local provider, read-write area this record. */
typedef struct PERSISTENCESyncRemoteProviderReaderRecord {
    DDS_GUID_t currentPhysicalGuid;
    PERSISTENCESyncGuidSeq bannedPhysicalGuids;
} PERSISTENCESyncRemoteProviderReaderRecord;

/* ---- list nodes ---- */
typedef struct PERSISTENCESyncDirtyProviderSourceData {
    DDS_GUID_t source;
    REDAWeakReference providerSourceRef;
    DDS_Long marker;
} PERSISTENCESyncDirtyProviderSourceData;
typedef struct PERSISTENCESyncDirtySourceData {
    DDS_GUID_t source;
    DDS_Long marker;
} PERSISTENCESyncDirtySourceData;
typedef struct PERSISTENCESyncHandleToAnnouncementData {
    DDS_InstanceHandle_t handle;
    DDS_GUID_t remoteProvider;
    DDS_GUID_t source;
} PERSISTENCESyncHandleToAnnouncementData;

/* ---- callbacks, all with the manager as first argument ---- */
typedef DDS_Boolean (*PERSISTENCESyncState_OnFilterChange)(void *manager,
                                                           const PERSISTENCESyncFilterChangeInfoList *list,
                                                           DDS_Boolean force);
typedef DDS_Boolean (*PERSISTENCESyncState_OnSendAnnouncement)(
    void *manager, const DDS_GUID_t *source, const PERSISTENCESyncProviderSourceKey *key, DDS_Long remoteDistance,
    const PERSISTENCESyncProviderSourceRecord *record, const PERSISTENCESyncGuidSeq *remotePath, void *serviceTopic);
typedef DDS_Boolean (*PERSISTENCESyncState_OnSendDisposeAnnouncement)(void *manager, const DDS_GUID_t *source,
                                                                      const PERSISTENCESyncProviderSourceKey *key,
                                                                      void *serviceTopic);
typedef DDS_Boolean (*PERSISTENCESyncState_OnForceFilterChange)(void *manager, const DDS_GUID_t *provider);

typedef struct PERSISTENCESyncStateCallbacks {
    void *manager;
    PERSISTENCESyncState_OnFilterChange onFilterChange;
    PERSISTENCESyncState_OnSendAnnouncement onSendAnnouncement;
    PERSISTENCESyncState_OnSendDisposeAnnouncement onSendDisposeAnnouncement;
    PERSISTENCESyncState_OnForceFilterChange onForceFilterChange;
} PERSISTENCESyncStateCallbacks;

/* The manager's settings, copied into the state. */
typedef struct PERSISTENCESyncStateSettings {
    DDS_Long guidPoolSetting;
    DDS_Long distanceThreshold;
    DDS_Long persistentStorage;
    DDS_UnsignedLong stableCount;
    DDS_UnsignedLong maxChangeCount;
} PERSISTENCESyncStateSettings;

/* The GUID buffer pool: pooled buffers of `threshold` GUIDs, exact heap buffers above. */
typedef struct PERSISTENCESyncGuidBufferPool {
    DDS_Long threshold;
    REDAFastBufferPool *pool;
    DDS_Long largeOutstanding; /* heap buffers handed out */
} PERSISTENCESyncGuidBufferPool;

typedef struct PERSISTENCESyncState {
    PERSISTENCESyncStateSettings settings;
    REDAWorkerFactory *workerFactory; /* borrowed */
    REDADatabase *database;
    REDAExclusiveArea *dbAdminEA;
    REDAExclusiveArea *tableEA;
    QELOsapiSemaphore *mutex; /* the GUID buffer pool and the handle-to-announcement list */
    REDATable *tables[PERSISTENCE_SYNC_TABLE_COUNT];
    PERSISTENCESyncGuidBufferPool guidPool;
    REDASkiplistDescription *handleToAnnouncementAllocator;
    REDASkiplist *handleToAnnouncementList;
    REDAFastBufferPool *handleToAnnouncementPool;
    PERSISTENCESyncStateCallbacks callbacks;
} PERSISTENCESyncState;

/* Sequence numbers: high half signed first, then low half unsigned. -1, 0 or 1. */
int PERSISTENCESyncSequenceNumber_compare(const DDS_SequenceNumber_t *left, const DDS_SequenceNumber_t *right);
/* GUIDs byte-wise (the middleware's GUID order). */
int PERSISTENCESyncGUID_compare(const DDS_GUID_t *left, const DDS_GUID_t *right);

/* Creates the state on the worker factory (logged and null on failure; what was made is
 * released). callbacks may be null (none). */
PERSISTENCESyncState *PERSISTENCESyncState_new(const PERSISTENCESyncStateSettings *settings,
                                               REDAWorkerFactory *workerFactory,
                                               const PERSISTENCESyncStateCallbacks *callbacks);
/* Releases every record and what it owns (dirty lists, GUID buffers, reader states through
 * readerStateDelete when given), every table, pool and list, and the state. Null ignored. */
void PERSISTENCESyncState_delete(PERSISTENCESyncState *self, REDAWorker *worker,
                                 void (*readerStateDelete)(void *readerState));

/* The worker's cursor on table `index` (0 to 6), or null (logged). */
REDACursor *PERSISTENCESyncState_getCursor(PERSISTENCESyncState *self, int index, REDAWorker *worker);

/* A skip list ordered by `compare` with a new allocator sized for PERSISTENCE_SYNC_LIST_SIZE
 * entries stored in *allocator; null (logged, nothing left) on failure. */
REDASkiplist *PERSISTENCESyncState_newSkipList(REDASkiplistDescription **allocator,
                                               REDAOrderedDataType_compareFunction compare);

/* Creates or finds provider P's record (table 0) with empty dirty lists, the writer's exclusive
 * area and the service topic. */
DDS_Boolean PERSISTENCESyncState_assertProvider(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                REDAExclusiveArea *writerEA, void *serviceTopic,
                                                REDAWorker *worker);

/* Makes sure (P, S) has a provider-source record. New: last published number reset ? 0 : sn,
 * queued in both dirty lists, P's current signature emptied and its stable count cleared.
 * Existing, with update: a larger sn is stored (0 with reset) and the record queued for
 * announcement; an equal sn with reset stores 0 and queues it; otherwise nothing changes.
 * markSource queues S in the dirty source list in every case. ref and writerEA (may be null)
 * receive the record's weak reference and P's writer exclusive area. False when P has no
 * provider record. */
DDS_Boolean PERSISTENCESyncState_assertProviderSource(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *source, DDS_Boolean update,
                                                      DDS_Boolean reset, const DDS_SequenceNumber_t *sn,
                                                      DDS_Boolean markSource, REDAWeakReference *ref,
                                                      REDAExclusiveArea **writerEA, REDAWorker *worker);

/* Queues the provider-source record (ref, key) in one dirty list of its provider (list
 * PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST or PERSISTENCE_SYNC_DIRTY_SOURCE_LIST), unless a
 * node for the source is there. providerRecord may be null: it is then looked up. */
DDS_Boolean PERSISTENCESyncState_markProviderSourceRecordAsDirty(PERSISTENCESyncState *self,
                                                                 const REDAWeakReference *ref,
                                                                 const PERSISTENCESyncProviderSourceKey *key,
                                                                 PERSISTENCESyncProviderRecord *providerRecord,
                                                                 int list, REDAWorker *worker);
/* Removes the source's node from one dirty list and returns its data to the list's pool. */
DDS_Boolean PERSISTENCESyncState_deleteNodeFromDirtyList(PERSISTENCESyncState *self,
                                                         PERSISTENCESyncProviderRecord *providerRecord,
                                                         REDASkiplistNode *node, int list, const DDS_GUID_t *source);

/* Links remote provider R, source S and local provider P (tables 5 and 4), making sure the (P, S)
 * record exists and queueing S for re-evaluation. */
DDS_Boolean PERSISTENCESyncState_associateRemoteProviderSourceToProvider(PERSISTENCESyncState *self,
                                                                         const DDS_GUID_t *remoteProvider,
                                                                         const DDS_GUID_t *source,
                                                                         const DDS_GUID_t *provider,
                                                                         REDAWorker *worker);
/* Removes every link of R (for source S and local provider P when given). Where R was the
 * selected remote provider, the selection is cleared and the source queued for re-evaluation;
 * with force, the force callback runs once for P at the end (P given) or once per cleared
 * selection (P not given). */
DDS_Boolean PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(PERSISTENCESyncState *self,
                                                                           const DDS_GUID_t *remoteProvider,
                                                                           const DDS_GUID_t *source,
                                                                           const DDS_GUID_t *provider,
                                                                           DDS_Boolean force, REDAWorker *worker);
/* Positions the table-5 cursor on the first (first true) or next record and tells whether its
 * source and provider are S and P. */
DDS_Boolean PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(REDACursor *cursor, DDS_Boolean first,
                                                                            const DDS_GUID_t *source,
                                                                            const DDS_GUID_t *provider);

/* Copies `count` GUIDs from `source` (null: empties the destination) into `destination`: in
 * place when the lengths are equal, else into a buffer from the pool (the old one returned). */
DDS_Boolean PERSISTENCESyncState_copyGuidSeq(PERSISTENCESyncState *self, PERSISTENCESyncGuidSeq *destination,
                                             const DDS_GUID_t *source, DDS_Long count);
/* Copies into the destination's buffer, which must be large enough. */
DDS_Boolean PERSISTENCESyncState_copyGuidSeqNoAlloc(PERSISTENCESyncGuidSeq *destination, const DDS_GUID_t *source,
                                                    DDS_Long count);
/* Returns the sequence's buffer to the pool and empties it. */
void PERSISTENCESyncState_releaseGuidSeq(PERSISTENCESyncState *self, PERSISTENCESyncGuidSeq *seq);

/* Records which (R, S) the announcement instance `handle` stands for (an existing entry stays). */
DDS_Boolean PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(PERSISTENCESyncState *self,
                                                                       const DDS_InstanceHandle_t *handle,
                                                                       const DDS_GUID_t *remoteProvider,
                                                                       const DDS_GUID_t *source);
/* The entry of `handle` copied into *out; false when there is none. */
DDS_Boolean PERSISTENCESyncState_findHandleToAnnouncement(PERSISTENCESyncState *self,
                                                          const DDS_InstanceHandle_t *handle,
                                                          PERSISTENCESyncHandleToAnnouncementData *out);
/* Removes the entry of `handle` and returns it to its pool. */
DDS_Boolean PERSISTENCESyncState_removeHandleToAnnouncement(PERSISTENCESyncState *self,
                                                            const DDS_InstanceHandle_t *handle);

VESK_EXTERN_C_END

#endif
