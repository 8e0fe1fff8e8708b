/* Pass-through: readers that hand out samples still serialized (no decoding) and writers that
 * publish such samples unchanged (same bytes, same representation; no encoding, the key hash
 * travels with the sample). Used by routes whose input and output types are the same.
 *
 * The "deserialize" switch: when a reader's QoS type_support.plugin_data is not null it points
 * to a byte read at every read or take: 1 deserialize (samples are the type's samples), 0 keep
 * serialized (each loaned sample is a VESK_SerializedSample). The byte may change at any time;
 * it applies from the next read. Readers of registered type plug-ins that read per-endpoint
 * plug-in data (codecs with deserialize_for) have no switch: their plugin_data is the plug-in's
 * own record, and they always deserialize.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_PASSTHROUGH_H
#define VESK_DDS_PASSTHROUGH_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"

VESK_EXTERN_C_BEGIN

/* A serialized sample on loan: encapsulation header then XCDR1 or XCDR2 as the writer sent it.
 * bytes is null for samples without data (dispose / unregister); key_hash is set for keyed
 * types. For a sample without data, key_bytes (when not null) is the payload that came with it:
 * the key members only when key_only is set, else a whole sample; decode it with the codec's
 * deserialize (key_only as given). It stays available after the instance itself is gone from
 * the reader. Valid until the loan is returned. */
typedef struct VESK_SerializedSample {
    const DDS_Octet *bytes;
    DDS_UnsignedLong length;
    DDS_Boolean keyed;
    DDS_Octet key_hash[16];
    void *_serdata; /* the middleware's reference */
    const DDS_Octet *key_bytes;
    DDS_UnsignedLong key_length;
    DDS_Boolean key_only;
} VESK_SerializedSample;

/* Loaned read or take of serialized samples (all instances; state masks, or the masks of a read
 * condition of this reader). Return the loan with DDS_DataReader_return_loan_untypedI. */
VESKC_API DDS_ReturnCode_t DDS_DataReader_read_or_take_serializedI(DDS_DataReader *reader, DDS_Boolean take,
                                                                   VESK_SerializedSample ***samples,
                                                                   DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                                   DDS_SampleStateMask sample_states,
                                                                   DDS_ViewStateMask view_states,
                                                                   DDS_InstanceStateMask instance_states,
                                                                   DDS_ReadCondition *condition);
/* Whether the reader's reads decode samples (the switch above; true without one). */
VESKC_API DDS_Boolean DDS_DataReader_get_deserialize_flagI(DDS_DataReader *reader);

/* Publishes a serialized sample unchanged (write; params may be null: its source timestamp is
 * used when valid). The writer's type must be the reader's. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_write_serialized_sampleI(DDS_DataWriter *writer,
                                                                  const VESK_SerializedSample *sample,
                                                                  const DDS_WriteParams_t *params);

/* Write batching: a writer created with this property set to "true" (or "1") packs its writes
 * into as few network packets as it can and sends them at DDS_DataWriter_flushI (or when a packet
 * is full). Meant for writers that publish bursts, such as a route's outputs, which flush at the
 * end of every burst; every other writer sends each write at once. Batching needs the domain's
 * configuration to allow it (<Internal><WriteBatch>true</WriteBatch></Internal> in a configuration
 * given with VESK_DDS_CONFIG); without it (the default) batching writers send at once too. */
#define DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY "dds.data_writer.write_batching"

/* Sends what a batching writer holds (nothing to do for other writers, or when nothing waits). */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_flushI(DDS_DataWriter *writer);

/* The end of a burst of writes by a handler that an asynchronous wait-set's thread runs: what
 * the batching writer holds is sent when that thread has no other condition ready, before it
 * runs the handler of another condition, or at the latest half a millisecond later (checked
 * after every handler). Consecutive bursts of a busy thread then share packets. Called on any
 * other thread, or outside a handler, it is DDS_DataWriter_flushI. */
VESKC_API DDS_ReturnCode_t DDS_DataWriter_flush_at_burst_endI(DDS_DataWriter *writer);

VESK_EXTERN_C_END

#endif
