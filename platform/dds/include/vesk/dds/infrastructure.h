/* Records of the DDS entity layer that every entity shares: instance handles, GUIDs, sample
 * identities, sample, view and instance states, the sample information, write parameters,
 * status kinds and status records.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_INFRASTRUCTURE_H
#define VESK_DDS_INFRASTRUCTURE_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/export.h"
#include "vesk/types/cdr.h" /* DDS_KeyHash_t */

VESK_EXTERN_C_BEGIN

typedef DDS_Long DDS_DomainId_t;

/* ---- Instance handles -------------------------------------------------------------------
 * A handle is the 16-byte key hash of an instance, computed by the platform's CDR (the same
 * value in every participant and process), or the 16-byte GUID of a participant or endpoint.
 * It is 24 bytes: the hash, its length (16, or 0 for the nil handle) and a validity flag. */
typedef struct DDS_InstanceHandle_t {
    DDS_KeyHash_t keyHash;
    DDS_Long isValid;
} DDS_InstanceHandle_t;

#define DDS_HANDLE_NIL_INITIALIZER {{{0}, 16}, 0}
VESKC_API extern const DDS_InstanceHandle_t DDS_HANDLE_NIL;

VESKC_API DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t *a, const DDS_InstanceHandle_t *b);
VESKC_API DDS_Boolean DDS_InstanceHandle_is_nil(const DDS_InstanceHandle_t *h);

typedef struct DDS_InstanceHandleSeq {
    DDS_InstanceHandle_t *_contiguous_buffer;
    DDS_UnsignedLong _maximum;
    DDS_UnsignedLong _length;
} DDS_InstanceHandleSeq;

VESKC_API DDS_Boolean DDS_InstanceHandleSeq_initialize(DDS_InstanceHandleSeq *seq);
VESKC_API DDS_Boolean DDS_InstanceHandleSeq_finalize(DDS_InstanceHandleSeq *seq);
VESKC_API DDS_Long DDS_InstanceHandleSeq_get_length(const DDS_InstanceHandleSeq *seq);
VESKC_API DDS_InstanceHandle_t *DDS_InstanceHandleSeq_get_reference(DDS_InstanceHandleSeq *seq, DDS_Long i);

/* ---- GUIDs, sequence numbers, identities ------------------------------------------------- */
#ifndef VESK_DDS_GUID_DEFINED
#define VESK_DDS_GUID_DEFINED
typedef struct DDS_GUID_t {
    DDS_Octet value[16];
} DDS_GUID_t;
#endif

VESKC_API extern const DDS_GUID_t DDS_GUID_UNKNOWN; /* all zero */
VESKC_API extern const DDS_GUID_t DDS_GUID_AUTO;    /* all zero but the last byte, 1 */

VESKC_API DDS_Boolean DDS_GUID_equals(const DDS_GUID_t *a, const DDS_GUID_t *b);
VESKC_API void DDS_GUID_copy(DDS_GUID_t *dst, const DDS_GUID_t *src);
/* A GUID as an instance handle (valid, length 16) and back. */
VESKC_API void DDS_GUID_to_instance_handle(const DDS_GUID_t *guid, DDS_InstanceHandle_t *handle);
VESKC_API void DDS_GUID_from_instance_handle(DDS_GUID_t *guid, const DDS_InstanceHandle_t *handle);

typedef struct DDS_SequenceNumber_t {
    DDS_Long high;
    DDS_UnsignedLong low;
} DDS_SequenceNumber_t;

/* Unknown sequence number: all bits set (read as the 64-bit value -1). */
VESKC_API extern const DDS_SequenceNumber_t DDS_SEQUENCE_NUMBER_UNKNOWN;
VESKC_API extern const DDS_SequenceNumber_t DDS_SEQUENCE_NUMBER_ZERO;
VESKC_API extern const DDS_SequenceNumber_t DDS_AUTO_SEQUENCE_NUMBER;

typedef struct DDS_SampleIdentity_t {
    DDS_GUID_t writer_guid;
    DDS_SequenceNumber_t sequence_number;
} DDS_SampleIdentity_t;

VESKC_API extern const DDS_SampleIdentity_t DDS_UNKNOWN_SAMPLE_IDENTITY;
VESKC_API extern const DDS_SampleIdentity_t DDS_AUTO_SAMPLE_IDENTITY;

/* Key of a builtin-topic sample: the GUID as four 32-bit words in network order. */
typedef struct DDS_BuiltinTopicKey_t {
    DDS_UnsignedLong value[4];
} DDS_BuiltinTopicKey_t;

VESKC_API void DDS_BuiltinTopicKey_to_guid(const DDS_BuiltinTopicKey_t *key, DDS_GUID_t *guid);
VESKC_API void DDS_BuiltinTopicKey_from_guid(DDS_BuiltinTopicKey_t *key, const DDS_GUID_t *guid);

/* ---- Sample, view and instance states ---------------------------------------------------- */
typedef DDS_UnsignedLong DDS_SampleStateKind;
typedef DDS_UnsignedLong DDS_SampleStateMask;
#define DDS_READ_SAMPLE_STATE 0x0001u
#define DDS_NOT_READ_SAMPLE_STATE 0x0002u
#define DDS_ANY_SAMPLE_STATE 0xFFFFu

typedef DDS_UnsignedLong DDS_ViewStateKind;
typedef DDS_UnsignedLong DDS_ViewStateMask;
#define DDS_NEW_VIEW_STATE 0x0001u
#define DDS_NOT_NEW_VIEW_STATE 0x0002u
#define DDS_ANY_VIEW_STATE 0xFFFFu

typedef DDS_UnsignedLong DDS_InstanceStateKind;
typedef DDS_UnsignedLong DDS_InstanceStateMask;
#define DDS_ALIVE_INSTANCE_STATE 0x0001u
#define DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE 0x0002u
#define DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE 0x0004u
#define DDS_NOT_ALIVE_INSTANCE_STATE 0x0006u
#define DDS_ANY_INSTANCE_STATE 0xFFFFu

/* ---- Sample information -------------------------------------------------------------------
 * Filled by the platform reader. What the wire does not carry takes its "unknown" value:
 * sequence numbers DDS_SEQUENCE_NUMBER_UNKNOWN, virtual and related GUIDs zero, flag 0. The
 * reception timestamp is stamped by the layer when the sample is taken from the wire layer's
 * cache (at most the time between arrival and read later than the true arrival). The
 * publication handle holds the writer's GUID; source_guid the writer's GUID too. */
typedef struct DDS_SampleInfo {
    DDS_SampleStateKind sample_state;
    DDS_ViewStateKind view_state;
    DDS_InstanceStateKind instance_state;
    DDS_Time_t source_timestamp;
    DDS_InstanceHandle_t instance_handle;
    DDS_InstanceHandle_t publication_handle;
    DDS_Long disposed_generation_count;
    DDS_Long no_writers_generation_count;
    DDS_Long sample_rank;
    DDS_Long generation_rank;
    DDS_Long absolute_generation_rank;
    DDS_Boolean valid_data;
    DDS_Time_t reception_timestamp;
    DDS_SequenceNumber_t publication_sequence_number;
    DDS_SequenceNumber_t reception_sequence_number;
    DDS_GUID_t publication_virtual_guid;
    DDS_SequenceNumber_t publication_virtual_sequence_number;
    DDS_GUID_t original_publication_virtual_guid;
    DDS_SequenceNumber_t original_publication_virtual_sequence_number;
    DDS_GUID_t related_original_publication_virtual_guid;
    DDS_SequenceNumber_t related_original_publication_virtual_sequence_number;
    DDS_Long flag;
    DDS_GUID_t source_guid;
    DDS_GUID_t related_source_guid;
    DDS_GUID_t related_subscription_guid;
    DDS_GUID_t topic_query_guid;
    /* Whether instance_handle is set (a copy of instance_handle.isValid for convenience). */
    DDS_Boolean instance_handle_valid;
} DDS_SampleInfo;

#define DDS_SAMPLEINFO_DEFAULT_TIME_ {DDS_TIME_INVALID_SEC, DDS_TIME_INVALID_NSEC}
#define DDS_SAMPLEINFO_DEFAULT_SN_ {-1, 0xFFFFFFFFu}
#define DDS_SAMPLEINFO_DEFAULT                                                                              \
    {0, 0, 0, DDS_SAMPLEINFO_DEFAULT_TIME_, DDS_HANDLE_NIL_INITIALIZER, DDS_HANDLE_NIL_INITIALIZER, 0, 0, 0, 0, 0, \
     DDS_BOOLEAN_FALSE, DDS_SAMPLEINFO_DEFAULT_TIME_, DDS_SAMPLEINFO_DEFAULT_SN_, DDS_SAMPLEINFO_DEFAULT_SN_,     \
     {{0}}, DDS_SAMPLEINFO_DEFAULT_SN_, {{0}}, DDS_SAMPLEINFO_DEFAULT_SN_, {{0}}, DDS_SAMPLEINFO_DEFAULT_SN_, 0,   \
     {{0}}, {{0}}, {{0}}, {{0}}, DDS_BOOLEAN_FALSE}

VESKC_API void DDS_SampleInfo_initialize(DDS_SampleInfo *info);
VESKC_API void DDS_SampleInfo_copy(DDS_SampleInfo *dst, const DDS_SampleInfo *src);
/* Identity of the sample: the publication GUID and the publication sequence number. */
VESKC_API void DDS_SampleInfo_get_sample_identity(const DDS_SampleInfo *info, DDS_SampleIdentity_t *identity);
/* Related identity: the related original publication virtual GUID and sequence number. */
VESKC_API void DDS_SampleInfo_get_related_sample_identity(const DDS_SampleInfo *info, DDS_SampleIdentity_t *identity);
/* The sample's stamp: the original publication virtual sequence number when it is known,
 * otherwise the source timestamp with the seconds in the high 32 bits and the nanoseconds in the
 * low 32 bits. Stamps of one source grow with its samples; the platform's redundant-sample
 * filter and the persistence service compare them wherever a virtual sequence number is read. */
VESKC_API DDS_UnsignedLongLong DDS_SampleInfo_get_stampI(const DDS_SampleInfo *info);

/* Sequence of sample infos. A loaned sequence (from a read or take) holds pointers to infos in
 * _discontiguous_buffer; the read tokens tie it to the reader's loan. */
typedef struct DDS_SampleInfoSeq {
    DDS_SampleInfo *_contiguous_buffer;
    DDS_SampleInfo **_discontiguous_buffer;
    DDS_UnsignedLong _maximum;
    DDS_UnsignedLong _length;
    DDS_Boolean _owned;
    void *_read_token1;
    void *_read_token2;
} DDS_SampleInfoSeq;

#define DDS_SEQUENCE_INITIALIZER_SAMPLEINFO {NULL, NULL, 0, 0, DDS_BOOLEAN_TRUE, NULL, NULL}

VESKC_API DDS_Boolean DDS_SampleInfoSeq_initialize(DDS_SampleInfoSeq *seq);
VESKC_API DDS_Boolean DDS_SampleInfoSeq_finalize(DDS_SampleInfoSeq *seq);
VESKC_API DDS_Long DDS_SampleInfoSeq_get_length(const DDS_SampleInfoSeq *seq);
VESKC_API DDS_Long DDS_SampleInfoSeq_get_maximum(const DDS_SampleInfoSeq *seq);
VESKC_API DDS_SampleInfo *DDS_SampleInfoSeq_get_reference(DDS_SampleInfoSeq *seq, DDS_Long i);
VESKC_API DDS_SampleInfo **DDS_SampleInfoSeq_get_discontiguous_buffer(DDS_SampleInfoSeq *seq);
VESKC_API DDS_Boolean DDS_SampleInfoSeq_loan_discontiguous(DDS_SampleInfoSeq *seq, DDS_SampleInfo **buffer,
                                                           DDS_Long length, DDS_Long maximum);
VESKC_API DDS_Boolean DDS_SampleInfoSeq_unloan(DDS_SampleInfoSeq *seq);
VESKC_API DDS_Boolean DDS_SampleInfoSeq_has_ownership(const DDS_SampleInfoSeq *seq);
VESKC_API void DDS_SampleInfoSeq_set_read_tokenI(DDS_SampleInfoSeq *seq, void *token1, void *token2);
VESKC_API void DDS_SampleInfoSeq_get_read_tokenI(const DDS_SampleInfoSeq *seq, void **token1, void **token2);

/* ---- Write parameters ---------------------------------------------------------------------
 * The wire carries the source timestamp and the instance handle. identity,
 * related_sample_identity, flag, source_guid and related_source_guid are kept in the record and
 * copied by DDS_WriteParams_from_sample_info, but are not sent: readers see them unknown. */
typedef struct DDS_WriteParams_t {
    DDS_Boolean replace_auto;
    DDS_SampleIdentity_t identity;
    DDS_SampleIdentity_t related_sample_identity;
    DDS_Time_t source_timestamp;
    DDS_InstanceHandle_t handle;
    DDS_Long priority;
    DDS_Long flag;
    DDS_GUID_t source_guid;
    DDS_GUID_t related_source_guid;
    DDS_GUID_t related_reader_guid;
} DDS_WriteParams_t;

#define DDS_WRITEPARAMS_DEFAULT                                                                            \
    {DDS_BOOLEAN_FALSE, {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, {-1, 0xFFFFFFFFu}},             \
     {{{0}}, {-1, 0xFFFFFFFFu}}, {DDS_TIME_INVALID_SEC, DDS_TIME_INVALID_NSEC}, DDS_HANDLE_NIL_INITIALIZER, 0, 0, \
     {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},  \
     {{0}}}

VESKC_API extern const DDS_WriteParams_t DDS_WRITEPARAMS_DEFAULT_VALUE;
VESKC_API void DDS_WriteParams_initialize(DDS_WriteParams_t *params);
/* Write parameters that carry a received sample on: its source timestamp, instance handle,
 * identity (publication GUID and sequence number), related identity, flag and source GUIDs. */
VESKC_API void DDS_WriteParams_from_sample_info(DDS_WriteParams_t *params, const DDS_SampleInfo *info);

/* ---- Status kinds (standard numbering) --------------------------------------------------- */
typedef DDS_UnsignedLong DDS_StatusKind;
typedef DDS_UnsignedLong DDS_StatusMask;
#define DDS_INCONSISTENT_TOPIC_STATUS (0x00000001u << 0)
#define DDS_OFFERED_DEADLINE_MISSED_STATUS (0x00000001u << 1)
#define DDS_REQUESTED_DEADLINE_MISSED_STATUS (0x00000001u << 2)
#define DDS_OFFERED_INCOMPATIBLE_QOS_STATUS (0x00000001u << 5)
#define DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS (0x00000001u << 6)
#define DDS_SAMPLE_LOST_STATUS (0x00000001u << 7)
#define DDS_SAMPLE_REJECTED_STATUS (0x00000001u << 8)
#define DDS_DATA_ON_READERS_STATUS (0x00000001u << 9)
#define DDS_DATA_AVAILABLE_STATUS (0x00000001u << 10)
#define DDS_LIVELINESS_LOST_STATUS (0x00000001u << 11)
#define DDS_LIVELINESS_CHANGED_STATUS (0x00000001u << 12)
#define DDS_PUBLICATION_MATCHED_STATUS (0x00000001u << 13)
#define DDS_SUBSCRIPTION_MATCHED_STATUS (0x00000001u << 14)
/* Never raised on this platform (no service requests on the wire). */
#define DDS_SERVICE_REQUEST_ACCEPTED_STATUS (0x00000001u << 25)
#define DDS_STATUS_MASK_NONE ((DDS_StatusMask)0)
#define DDS_STATUS_MASK_ALL ((DDS_StatusMask)0xFFFFFFFFu)

/* ---- QoS policy ids ----------------------------------------------------------------------- */
typedef DDS_Long DDS_QosPolicyId_t;
#define DDS_INVALID_QOS_POLICY_ID 0
#define DDS_USERDATA_QOS_POLICY_ID 1
#define DDS_DURABILITY_QOS_POLICY_ID 2
#define DDS_PRESENTATION_QOS_POLICY_ID 3
#define DDS_DEADLINE_QOS_POLICY_ID 4
#define DDS_LATENCYBUDGET_QOS_POLICY_ID 5
#define DDS_OWNERSHIP_QOS_POLICY_ID 6
#define DDS_OWNERSHIPSTRENGTH_QOS_POLICY_ID 7
#define DDS_LIVELINESS_QOS_POLICY_ID 8
#define DDS_TIMEBASEDFILTER_QOS_POLICY_ID 9
#define DDS_PARTITION_QOS_POLICY_ID 10
#define DDS_RELIABILITY_QOS_POLICY_ID 11
#define DDS_DESTINATIONORDER_QOS_POLICY_ID 12
#define DDS_HISTORY_QOS_POLICY_ID 13
#define DDS_RESOURCELIMITS_QOS_POLICY_ID 14
#define DDS_ENTITYFACTORY_QOS_POLICY_ID 15
#define DDS_WRITERDATALIFECYCLE_QOS_POLICY_ID 16
#define DDS_READERDATALIFECYCLE_QOS_POLICY_ID 17
#define DDS_TOPICDATA_QOS_POLICY_ID 18
#define DDS_GROUPDATA_QOS_POLICY_ID 19
#define DDS_TRANSPORTPRIORITY_QOS_POLICY_ID 20
#define DDS_LIFESPAN_QOS_POLICY_ID 21
#define DDS_DURABILITYSERVICE_QOS_POLICY_ID 22
#define DDS_DATA_REPRESENTATION_QOS_POLICY_ID 23
#define DDS_TYPE_CONSISTENCY_ENFORCEMENT_QOS_POLICY_ID 24

/* Name of a policy id ("DURABILITY", ...), "UNKNOWN" for other values. */
VESKC_API const char *DDS_QosPolicyId_to_string(DDS_QosPolicyId_t id);

/* ---- Status records ----------------------------------------------------------------------- */
typedef struct DDS_InconsistentTopicStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
} DDS_InconsistentTopicStatus;

typedef struct DDS_OfferedDeadlineMissedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_OfferedDeadlineMissedStatus;

typedef struct DDS_RequestedDeadlineMissedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_RequestedDeadlineMissedStatus;

typedef struct DDS_OfferedIncompatibleQosStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_QosPolicyId_t last_policy_id;
} DDS_OfferedIncompatibleQosStatus;

typedef struct DDS_RequestedIncompatibleQosStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_QosPolicyId_t last_policy_id;
} DDS_RequestedIncompatibleQosStatus;

typedef DDS_Long DDS_SampleLostStatusKind;
#define DDS_NOT_LOST 0
#define DDS_LOST_BY_WRITER 1

typedef struct DDS_SampleLostStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_SampleLostStatusKind last_reason;
} DDS_SampleLostStatus;

typedef DDS_Long DDS_SampleRejectedStatusKind;
#define DDS_NOT_REJECTED 0
#define DDS_REJECTED_BY_INSTANCES_LIMIT 1
#define DDS_REJECTED_BY_SAMPLES_LIMIT 2
#define DDS_REJECTED_BY_SAMPLES_PER_INSTANCE_LIMIT 3

typedef struct DDS_SampleRejectedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_SampleRejectedStatusKind last_reason;
    DDS_InstanceHandle_t last_instance_handle;
} DDS_SampleRejectedStatus;

typedef struct DDS_LivelinessLostStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
} DDS_LivelinessLostStatus;

typedef struct DDS_LivelinessChangedStatus {
    DDS_Long alive_count;
    DDS_Long not_alive_count;
    DDS_Long alive_count_change;
    DDS_Long not_alive_count_change;
    DDS_InstanceHandle_t last_publication_handle;
} DDS_LivelinessChangedStatus;

/* current_count_peak is tracked by the platform (the wire does not report it). */
typedef struct DDS_PublicationMatchedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_Long current_count;
    DDS_Long current_count_change;
    DDS_Long current_count_peak;
    DDS_InstanceHandle_t last_subscription_handle;
} DDS_PublicationMatchedStatus;

typedef struct DDS_SubscriptionMatchedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_Long current_count;
    DDS_Long current_count_change;
    DDS_Long current_count_peak;
    DDS_InstanceHandle_t last_publication_handle;
} DDS_SubscriptionMatchedStatus;

typedef struct DDS_ServiceRequestAcceptedStatus {
    DDS_Long total_count;
    DDS_Long total_count_change;
    DDS_Long current_count;
    DDS_Long current_count_change;
    DDS_InstanceHandle_t last_request_handle;
    DDS_Long service_id;
} DDS_ServiceRequestAcceptedStatus;

VESK_EXTERN_C_END

#endif
