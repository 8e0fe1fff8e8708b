/* Facilities of durable-history writers (writers of the persistence service kind with TRANSIENT
 * or PERSISTENT durability): durable-subscription acknowledgement state kept per subscription
 * name, and the virtual-writer info list (one entry per source whose samples the writer's
 * history holds). See platform/README.md, "Durable writer history and reader state". */
#ifndef VESK_DDS_DURABLE_HISTORY_H
#define VESK_DDS_DURABLE_HISTORY_H

#include "vesk/dds/domain.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status bit of a writer whose history no longer holds any sample of some source; cleared by
 * DDS_DataWriter_get_virtual_writer_info_listI. */
#define DDS_EMPTY_VIRTUAL_WRITER_STATUS 0x80000u

/* An inclusive range of acknowledged sequence numbers. */
typedef struct VESK_SequenceNumberInterval {
    DDS_SequenceNumber_t first;
    DDS_SequenceNumber_t last;
} VESK_SequenceNumberInterval;

/* A virtual writer of a durable subscription: its GUID as four 32-bit words (network order of
 * the 16 bytes) and the acknowledged ranges. */
typedef struct VESK_WriterHistory_DurableSubscriptionVirtualWriter {
    DDS_UnsignedLong guid[4];
    DDS_UnsignedLong interval_count;
    VESK_SequenceNumberInterval *intervals;
} VESK_WriterHistory_DurableSubscriptionVirtualWriter;

/* Replaces the acknowledgement state of the durable subscription `name` (copied; overlapping and
 * adjacent intervals of one virtual writer are merged). count 0 removes the name. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_set_durable_subscription_infoI(
    DDS_DataWriter *writer, const char *name, const VESK_WriterHistory_DurableSubscriptionVirtualWriter *virtual_writers,
    DDS_UnsignedLong count);
/* The state of `name` as a heap array (null and 0 when the name is unknown); release it with
 * VESK_WriterHistory_DurableSubscriptionVirtualWriter_free. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_durable_subscription_infoI(
    DDS_DataWriter *writer, const char *name, VESK_WriterHistory_DurableSubscriptionVirtualWriter **virtual_writers,
    DDS_UnsignedLong *count);
VESKC_API void VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(
    VESK_WriterHistory_DurableSubscriptionVirtualWriter *virtual_writers, DDS_UnsignedLong count);

/* One source of the writer's history: its virtual GUID (the write's identity, else the writer's
 * virtual GUID, else its GUID), the stamp of its latest sample (DDS_SampleInfo_get_stampI rules:
 * the identity's sequence number when given, else the source timestamp) and how many of its
 * samples the history holds (KEEP_LAST depth per instance; an unregister empties the instance). */
typedef struct DDS_VirtualWriterInfo {
    DDS_GUID_t virtual_guid;
    DDS_UnsignedLongLong last_stamp;
    DDS_Long sample_count;
} DDS_VirtualWriterInfo;

typedef void (*DDS_EmptyVirtualWriterCallback)(void *data, DDS_DataWriter *writer, const DDS_VirtualWriterInfo *info);

/* Tracked for durable-history writers with "dds.data_writer.history.enable_virtual_writer_info_tracking"
 * = "1". The list is a malloc'ed array (free it with free); sources whose count fell to 0 stay
 * listed with count 0 until they write again. PRECONDITION_NOT_MET for other writers. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_get_virtual_writer_info_listI(DDS_DataWriter *writer,
                                                                       DDS_VirtualWriterInfo **list, DDS_Long *count);
/* Called (on the writing thread, no platform lock held) each time a source's count falls to 0. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_set_empty_virtual_writer_callbackI(DDS_DataWriter *writer,
                                                                            DDS_EmptyVirtualWriterCallback callback,
                                                                            void *data);

/* Whether the writer's last write, dispose or unregister of the instance was a dispose (answered
 * false for an instance the writer does not know or no longer holds after an unregister). A
 * durable-history writer restored from its WH file answers what the instance's last stored row
 * says. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_is_instance_disposedI(DDS_DataWriter *writer,
                                                               const DDS_InstanceHandle_t *handle,
                                                               DDS_Boolean *disposed);

/* Whether the writer holds the instance: it wrote or disposed it (or restored it from its WH
 * file) and has not unregistered it since. Only such an instance can be disposed or unregistered
 * by handle alone: the writer keeps its key. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_holds_instanceI(DDS_DataWriter *writer, const DDS_InstanceHandle_t *handle,
                                                         DDS_Boolean *held);

/* Whether the writer can dispose the instance by handle alone: it holds the instance, or the
 * instance's key is known in the domain, as it is while a reader of the process has a received
 * dispose of the instance on loan (taken and not returned). Such a dispose registers the
 * instance with the writer again. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_can_dispose_instanceI(DDS_DataWriter *writer,
                                                               const DDS_InstanceHandle_t *handle, DDS_Boolean *can);

/* Readers that filter redundant samples and keep their marks in an RS file with
 * "dds.data_reader.state.hold_until_stored" = "1" write a mark only once the sample that set it
 * is committed by the durable-history writer that stores the reader's samples.
 * DDS_DataReader_get_state_positionI answers the number of mark changes so far (0 for readers
 * without a state); every sample counted in it is in the reader's history or gone from it.
 * DDS_DataWriter_cover_reader_stateI, called once the samples of takes that began after that
 * position was read and ended with an empty reader have been written (or dropped), releases the
 * marks up to `position` with the writer's next commit, at once when no row waits for one. It
 * does nothing for readers that do not hold their marks. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_get_state_positionI(DDS_DataReader *reader, DDS_UnsignedLongLong *position);
VESKC_API DDS_ReturnCode_t DDS_DataWriter_cover_reader_stateI(DDS_DataWriter *writer, DDS_DataReader *reader,
                                                             DDS_UnsignedLongLong position);

#ifdef __cplusplus
}
#endif

#endif
