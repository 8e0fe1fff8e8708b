/* What the service topics report to the synchronisation state through the hook table
 * (PERSISTENCEServiceTopicSyncListener, persistence/sync/sync_manager.h): their creation, the
 * samples they write, the sources their writer's history no longer holds, and the samples they
 * receive straight from their source.
 *
 * Sequence numbers are stamps over this platform: DDS_SampleInfo_get_stampI of a sample (its
 * source timestamp, seconds high and nanoseconds low, where the wire carries no sequence number).
 *
 * Without persistent storage each reader record of "3_syncReaderTable" holds a
 * PERSISTENCESyncReaderState: per (source, instance) the stamp of the last sample written, so the
 * same sample received from two providers is written once. With persistent storage the service
 * topic's reader filters such samples itself and no reader state exists. */
#ifndef PERSISTENCE_SYNC_SYNC_HOOKS_H
#define PERSISTENCE_SYNC_SYNC_HOOKS_H

#include "persistence/sync/sync_state.h"
#include "vesk/dds/durable_history.h"

VESK_EXTERN_C_BEGIN

/* The duplicate filter of one reader: (source GUID, instance handle) -> last written stamp. */
typedef struct PERSISTENCESyncReaderState PERSISTENCESyncReaderState;

PERSISTENCESyncReaderState *PERSISTENCESyncReaderState_new(void);
/* Frees the state and every node (null ignored); the form the state's delete takes. */
void PERSISTENCESyncReaderState_delete(void *readerState);
/* Sets the node of (source, instance) to sn, creating it when absent. */
DDS_Boolean PERSISTENCESyncReaderState_assertSourceInstanceState(PERSISTENCESyncReaderState *self,
                                                                 const DDS_GUID_t *source,
                                                                 const DDS_InstanceHandle_t *instance,
                                                                 const DDS_SequenceNumber_t *sn);
/* The stamp of (source, instance) in *sn; false when there is no node. */
DDS_Boolean PERSISTENCESyncReaderState_findSourceInstanceState(const PERSISTENCESyncReaderState *self,
                                                               const DDS_GUID_t *source,
                                                               const DDS_InstanceHandle_t *instance,
                                                               DDS_SequenceNumber_t *sn);

/* A stamp as a sequence number: seconds in the high half, nanoseconds in the low half. */
void PERSISTENCESyncSequenceNumber_fromStamp(DDS_SequenceNumber_t *sn, DDS_UnsignedLongLong stamp);

/* A service topic whose writer is `provider` and whose reader is `reader` was set up. The reader
 * record is inserted (with a reader state without persistent storage) unless it exists, the
 * provider record made or reused, and every source of the writer's virtual-writer info list other
 * than the provider itself gets a provider-source record with its last stamp, queued for
 * announcement and evaluation. */
DDS_Boolean PERSISTENCESyncState_onServiceTopicCreation(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                        const DDS_GUID_t *reader, REDAExclusiveArea *writerEA,
                                                        REDAExclusiveArea *readerEA, void *serviceTopic,
                                                        const DDS_VirtualWriterInfo *virtualWriters,
                                                        DDS_Long virtualWriterCount, REDAWorker *worker);
/* Whether the sample (source, instance, sn) received by `reader` is to be written: always with
 * persistent storage; otherwise unless the reader state holds that source and instance at sn or
 * above. False also when the reader is unknown (logged: the sample is then not written). */
DDS_Boolean PERSISTENCESyncState_onBeforeSampleWritten(PERSISTENCESyncState *self, const DDS_GUID_t *reader,
                                                       const DDS_GUID_t *source, const DDS_InstanceHandle_t *instance,
                                                       const DDS_SequenceNumber_t *sn, REDAWorker *worker);
/* The provider wrote (source, instance, sn) received by `reader`: its last published number for
 * the source advances (queued for announcement) and, without persistent storage, the reader state
 * records the sample. */
DDS_Boolean PERSISTENCESyncState_onAfterSampleWritten(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *reader, const DDS_GUID_t *source,
                                                      const DDS_InstanceHandle_t *instance,
                                                      const DDS_SequenceNumber_t *sn, REDAWorker *worker);
/* The provider's history holds no sample of `source` any more: a recorded provider-source record
 * whose number is not above sn drops to 0, which disposes its announcement in the next pass; an
 * unrecorded source changes nothing. */
DDS_Boolean PERSISTENCESyncState_onEmptyVirtualWriter(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *source, const DDS_SequenceNumber_t *sn,
                                                      REDAWorker *worker);
/* Whether a sample came straight from its source: its source GUID is the GUID of the writer that
 * sent it (the writer of its sample identity). A sample relayed by another persistence service
 * carries that service's writer as source GUID. */
DDS_Boolean PERSISTENCESyncState_isFromSource(const DDS_SampleInfo *info);

VESK_EXTERN_C_END

#endif
