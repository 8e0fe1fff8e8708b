/* The platform's QoS records: every policy of the DDS entities and the platform's own knobs.
 *
 * Plain C: plug-ins written in C include it. The DDS layer maps the standard subset onto the wire;
 * the QoS-profile parser fills these records from XML.
 *
 * Memory rules: a record must be initialised (`_initialize`, or the `_INITIALIZER` value followed
 * by a copy or a get-default) before use and finalised after. Sequences are the platform's
 * (vesk/types/sequence.h); `_initialize` and `_copy` leave every sequence member initialised. Strings and sequence buffers inside
 * a record are owned by the record (heap copies made by `_copy`, `_initialize` and the property
 * helpers) except `type_support.plugin_data`, which is a borrowed pointer copied as is. */
#ifndef VESK_XML_QOS_H
#define VESK_XML_QOS_H

#include "vesk/core/basic_types.h"
#include "vesk/types/cdr.h"
#include "vesk/types/sequence.h"
#include "vesk/xml/export.h"

VESK_EXTERN_C_BEGIN

/* ------------------------------------------------------------------------------------------------
 * Shared plain records. DDS_GUID_t is also declared by the DDS layer under the same guard. */

#ifndef VESK_DDS_GUID_DEFINED
#define VESK_DDS_GUID_DEFINED
/* A 16-byte GUID (12-byte prefix and 4-byte entity id). */
typedef struct DDS_GUID_t {
    DDS_Octet value[16];
} DDS_GUID_t;
#endif

DDS_SEQUENCE_DECLARE(DDS_DataRepresentationIdSeq, DDS_DataRepresentationId_t, &DDS_g_seq_ops_2)

/* Special lengths and depths (in addition to DDS_LENGTH_UNLIMITED = -1). */
#define DDS_LENGTH_AUTO (-2)
#define DDS_AUTO_WRITER_DEPTH DDS_LENGTH_AUTO
#define DDS_AUTO_MAX_TOTAL_INSTANCES (0)
#define DDS_AUTO_COUNT (-2)
#define DDS_RTPS_AUTO_ID 0u
#define DDS_ENTITY_NAME_MAX_LENGTH 255

/* ------------------------------------------------------------------------------------------------
 * Standard policies */

typedef enum DDS_DurabilityQosPolicyKind {
    DDS_VOLATILE_DURABILITY_QOS = 0,
    DDS_TRANSIENT_LOCAL_DURABILITY_QOS = 1,
    DDS_TRANSIENT_DURABILITY_QOS = 2,
    DDS_PERSISTENT_DURABILITY_QOS = 3
} DDS_DurabilityQosPolicyKind;

typedef struct DDS_DurabilityQosPolicy {
    DDS_DurabilityQosPolicyKind kind;
    /* Samples per instance kept for late joiners by a durable writer (DDS_AUTO_WRITER_DEPTH). */
    DDS_Long writer_depth;
    /* Readers receive samples from the original writer too, not only from the durable store. */
    DDS_Boolean direct_communication;
} DDS_DurabilityQosPolicy;

typedef enum DDS_HistoryQosPolicyKind {
    DDS_KEEP_LAST_HISTORY_QOS = 0,
    DDS_KEEP_ALL_HISTORY_QOS = 1
} DDS_HistoryQosPolicyKind;

typedef struct DDS_DurabilityServiceQosPolicy {
    DDS_Duration_t service_cleanup_delay;
    DDS_HistoryQosPolicyKind history_kind;
    DDS_Long history_depth;
    DDS_Long max_samples;
    DDS_Long max_instances;
    DDS_Long max_samples_per_instance;
} DDS_DurabilityServiceQosPolicy;

typedef struct DDS_HistoryQosPolicy {
    DDS_HistoryQosPolicyKind kind;
    DDS_Long depth;
} DDS_HistoryQosPolicy;

typedef struct DDS_ResourceLimitsQosPolicy {
    DDS_Long max_samples;
    DDS_Long max_instances;
    DDS_Long max_samples_per_instance;
    DDS_Long initial_samples;
    DDS_Long initial_instances;
    DDS_Long instance_hash_buckets;
} DDS_ResourceLimitsQosPolicy;

typedef enum DDS_ReliabilityQosPolicyKind {
    DDS_BEST_EFFORT_RELIABILITY_QOS = 0,
    DDS_RELIABLE_RELIABILITY_QOS = 1
} DDS_ReliabilityQosPolicyKind;

typedef enum DDS_ReliabilityQosPolicyAcknowledgmentModeKind {
    DDS_PROTOCOL_ACKNOWLEDGMENT_MODE = 0,
    DDS_APPLICATION_AUTO_ACKNOWLEDGMENT_MODE = 1,
    DDS_APPLICATION_ORDERED_ACKNOWLEDGMENT_MODE = 2,
    DDS_APPLICATION_EXPLICIT_ACKNOWLEDGMENT_MODE = 3
} DDS_ReliabilityQosPolicyAcknowledgmentModeKind;

typedef struct DDS_ReliabilityQosPolicy {
    DDS_ReliabilityQosPolicyKind kind;
    DDS_Duration_t max_blocking_time;
    DDS_ReliabilityQosPolicyAcknowledgmentModeKind acknowledgment_kind;
} DDS_ReliabilityQosPolicy;

typedef enum DDS_OwnershipQosPolicyKind {
    DDS_SHARED_OWNERSHIP_QOS = 0,
    DDS_EXCLUSIVE_OWNERSHIP_QOS = 1
} DDS_OwnershipQosPolicyKind;

typedef struct DDS_OwnershipQosPolicy {
    DDS_OwnershipQosPolicyKind kind;
} DDS_OwnershipQosPolicy;

typedef struct DDS_OwnershipStrengthQosPolicy {
    DDS_Long value;
} DDS_OwnershipStrengthQosPolicy;

typedef enum DDS_DestinationOrderQosPolicyKind {
    DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS = 0,
    DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS = 1
} DDS_DestinationOrderQosPolicyKind;

typedef enum DDS_DestinationOrderQosPolicyScopeKind {
    DDS_INSTANCE_SCOPE_DESTINATIONORDER_QOS = 0,
    DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS = 1
} DDS_DestinationOrderQosPolicyScopeKind;

typedef struct DDS_DestinationOrderQosPolicy {
    DDS_DestinationOrderQosPolicyKind kind;
    DDS_DestinationOrderQosPolicyScopeKind scope;
    DDS_Duration_t source_timestamp_tolerance;
} DDS_DestinationOrderQosPolicy;

typedef struct DDS_DeadlineQosPolicy {
    DDS_Duration_t period;
} DDS_DeadlineQosPolicy;

typedef struct DDS_LatencyBudgetQosPolicy {
    DDS_Duration_t duration;
} DDS_LatencyBudgetQosPolicy;

typedef enum DDS_LivelinessQosPolicyKind {
    DDS_AUTOMATIC_LIVELINESS_QOS = 0,
    DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS = 1,
    DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS = 2
} DDS_LivelinessQosPolicyKind;

typedef struct DDS_LivelinessQosPolicy {
    DDS_LivelinessQosPolicyKind kind;
    DDS_Duration_t lease_duration;
    DDS_Long assertions_per_lease_duration;
} DDS_LivelinessQosPolicy;

typedef struct DDS_LifespanQosPolicy {
    DDS_Duration_t duration;
} DDS_LifespanQosPolicy;

typedef struct DDS_TransportPriorityQosPolicy {
    DDS_Long value;
} DDS_TransportPriorityQosPolicy;

typedef struct DDS_TimeBasedFilterQosPolicy {
    DDS_Duration_t minimum_separation;
} DDS_TimeBasedFilterQosPolicy;

typedef enum DDS_PresentationQosPolicyAccessScopeKind {
    DDS_INSTANCE_PRESENTATION_QOS = 0,
    DDS_TOPIC_PRESENTATION_QOS = 1,
    DDS_GROUP_PRESENTATION_QOS = 2,
    DDS_HIGHEST_OFFERED_PRESENTATION_QOS = 3
} DDS_PresentationQosPolicyAccessScopeKind;

typedef struct DDS_PresentationQosPolicy {
    DDS_PresentationQosPolicyAccessScopeKind access_scope;
    DDS_Boolean coherent_access;
    DDS_Boolean ordered_access;
} DDS_PresentationQosPolicy;

typedef struct DDS_PartitionQosPolicy {
    DDS_StringSeq name;
} DDS_PartitionQosPolicy;

typedef struct DDS_UserDataQosPolicy {
    DDS_OctetSeq value;
} DDS_UserDataQosPolicy;

typedef struct DDS_TopicDataQosPolicy {
    DDS_OctetSeq value;
} DDS_TopicDataQosPolicy;

typedef struct DDS_GroupDataQosPolicy {
    DDS_OctetSeq value;
} DDS_GroupDataQosPolicy;

typedef struct DDS_WriterDataLifecycleQosPolicy {
    DDS_Boolean autodispose_unregistered_instances;
    DDS_Duration_t autopurge_unregistered_instances_delay;
    DDS_Duration_t autopurge_disposed_instances_delay;
} DDS_WriterDataLifecycleQosPolicy;

typedef struct DDS_ReaderDataLifecycleQosPolicy {
    DDS_Duration_t autopurge_nowriter_samples_delay;
    DDS_Duration_t autopurge_disposed_samples_delay;
    DDS_Duration_t autopurge_disposed_instances_delay;
} DDS_ReaderDataLifecycleQosPolicy;

typedef struct DDS_EntityFactoryQosPolicy {
    DDS_Boolean autoenable_created_entities;
} DDS_EntityFactoryQosPolicy;

typedef struct DDS_DataRepresentationQosPolicy {
    /* Empty means the default representation (XCDR). */
    DDS_DataRepresentationIdSeq value;
} DDS_DataRepresentationQosPolicy;

/* DDS_TypeConsistencyEnforcementQosPolicy comes with the type codes (vesk/types/typecode.h). */

/* ------------------------------------------------------------------------------------------------
 * Platform policies */

/* Name and role of an entity. Each string is at most DDS_ENTITY_NAME_MAX_LENGTH characters; null
 * means unnamed. */
typedef struct DDS_EntityNameQosPolicy {
    char *name;
    char *role_name;
} DDS_EntityNameQosPolicy;

typedef struct DDS_Property_t {
    char *name;
    char *value;
    DDS_Boolean propagate;
} DDS_Property_t;

/* Element operations of DDS_PropertySeq (strings owned, null until set). */
QELXML2_API extern const DDS_SeqElementOps DDS_g_seq_ops_property;
DDS_SEQUENCE_DECLARE(DDS_PropertySeq, DDS_Property_t, &DDS_g_seq_ops_property)

typedef struct DDS_PropertyQosPolicy {
    DDS_PropertySeq value;
} DDS_PropertyQosPolicy;

typedef enum DDS_ServiceQosPolicyKind {
    DDS_NO_SERVICE_QOS = 0,
    DDS_PERSISTENCE_SERVICE_QOS = 1,
    DDS_QUEUING_SERVICE_QOS = 2,
    DDS_ROUTING_SERVICE_QOS = 3,
    DDS_RECORDING_SERVICE_QOS = 4,
    DDS_REPLAY_SERVICE_QOS = 5,
    DDS_DATABASE_INTEGRATION_SERVICE_QOS = 6,
    DDS_WEB_INTEGRATION_SERVICE_QOS = 7,
    DDS_OBSERVABILITY_COLLECTOR_SERVICE_QOS = 8,
    DDS_ADMIN_CONSOLE_SERVICE_QOS = 9
} DDS_ServiceQosPolicyKind;

typedef struct DDS_ServiceQosPolicy {
    DDS_ServiceQosPolicyKind kind;
} DDS_ServiceQosPolicy;

/* Size and alignment of the user storage attached to one kind of object. */
typedef struct DDS_UserObjectSettings_t {
    DDS_Long size;
    DDS_Long alignment;
} DDS_UserObjectSettings_t;

typedef struct DDS_UserObjectQosPolicy {
    DDS_UserObjectSettings_t participant_user_object;
    DDS_UserObjectSettings_t topic_user_object;
    DDS_UserObjectSettings_t content_filtered_topic_user_object;
    DDS_UserObjectSettings_t publisher_user_object;
    DDS_UserObjectSettings_t subscriber_user_object;
    DDS_UserObjectSettings_t datawriter_user_object;
    DDS_UserObjectSettings_t datareader_user_object;
    DDS_UserObjectSettings_t read_condition_user_object;
    DDS_UserObjectSettings_t query_condition_user_object;
    DDS_UserObjectSettings_t index_condition_user_object;
    DDS_UserObjectSettings_t flow_controller_user_object;
} DDS_UserObjectQosPolicy;

typedef struct DDS_AllocationSettings_t {
    DDS_Long initial_count;
    DDS_Long max_count;
    DDS_Long incremental_count;
} DDS_AllocationSettings_t;

typedef struct DDS_DomainParticipantResourceLimitsQosPolicy {
    DDS_AllocationSettings_t local_writer_allocation;
    DDS_AllocationSettings_t local_reader_allocation;
    DDS_AllocationSettings_t local_publisher_allocation;
    DDS_AllocationSettings_t local_subscriber_allocation;
    DDS_AllocationSettings_t local_topic_allocation;
    DDS_AllocationSettings_t remote_writer_allocation;
    DDS_AllocationSettings_t remote_reader_allocation;
    DDS_AllocationSettings_t remote_participant_allocation;
    DDS_AllocationSettings_t matching_writer_reader_pair_allocation;
    DDS_AllocationSettings_t matching_reader_writer_pair_allocation;
    DDS_AllocationSettings_t ignored_entity_allocation;
    DDS_AllocationSettings_t content_filtered_topic_allocation;
    DDS_AllocationSettings_t content_filter_allocation;
    DDS_AllocationSettings_t read_condition_allocation;
    DDS_AllocationSettings_t query_condition_allocation;
    DDS_AllocationSettings_t outstanding_asynchronous_sample_allocation;
    DDS_AllocationSettings_t flow_controller_allocation;
    DDS_Long local_writer_hash_buckets;
    DDS_Long local_reader_hash_buckets;
    DDS_Long local_publisher_hash_buckets;
    DDS_Long local_subscriber_hash_buckets;
    DDS_Long local_topic_hash_buckets;
    DDS_Long remote_writer_hash_buckets;
    DDS_Long remote_reader_hash_buckets;
    DDS_Long remote_participant_hash_buckets;
    DDS_Long matching_writer_reader_pair_hash_buckets;
    DDS_Long matching_reader_writer_pair_hash_buckets;
    DDS_Long ignored_entity_hash_buckets;
    DDS_Long content_filtered_topic_hash_buckets;
    DDS_Long content_filter_hash_buckets;
    DDS_Long flow_controller_hash_buckets;
    DDS_Long max_gather_destinations;
    DDS_Long participant_user_data_max_length;
    DDS_Long topic_data_max_length;
    DDS_Long publisher_group_data_max_length;
    DDS_Long subscriber_group_data_max_length;
    DDS_Long writer_user_data_max_length;
    DDS_Long reader_user_data_max_length;
    DDS_Long max_partitions;
    DDS_Long max_partition_cumulative_characters;
    DDS_Long type_code_max_serialized_length;
    DDS_Long type_object_max_serialized_length;
    DDS_Long serialized_type_object_dynamic_allocation_threshold;
    DDS_Long type_object_max_deserialized_length;
    DDS_Long deserialized_type_object_dynamic_allocation_threshold;
    DDS_Long contentfilter_property_max_length;
    DDS_Long channel_seq_max_length;
    DDS_Long channel_filter_expression_max_length;
    DDS_Long participant_property_list_max_length;
    DDS_Long participant_property_string_max_length;
    DDS_Long writer_property_list_max_length;
    DDS_Long writer_property_string_max_length;
    DDS_Long reader_property_list_max_length;
    DDS_Long reader_property_string_max_length;
    DDS_Long max_endpoint_groups;
    DDS_Long max_endpoint_group_cumulative_characters;
} DDS_DomainParticipantResourceLimitsQosPolicy;

typedef struct DDS_DiscoveryQosPolicy {
    /* Peer descriptors ("udpv4://127.0.0.1", ...). */
    DDS_StringSeq initial_peers;
    DDS_StringSeq multicast_receive_addresses;
    DDS_Boolean accept_unknown_peers;
} DDS_DiscoveryQosPolicy;

typedef struct DDS_DiscoveryConfigQosPolicy {
    DDS_Duration_t participant_liveliness_lease_duration;
    DDS_Duration_t participant_liveliness_assert_period;
    DDS_Duration_t remote_participant_purge_kind_delay;
    DDS_Duration_t max_liveliness_loss_detection_period;
    DDS_Long initial_participant_announcements;
    DDS_Duration_t min_initial_participant_announcement_period;
    DDS_Duration_t max_initial_participant_announcement_period;
    /* Comma-separated type-name patterns whose types are requested from peers; null = not set. */
    char *request_types_filter;
} DDS_DiscoveryConfigQosPolicy;

typedef struct DDS_WireProtocolQosPolicy {
    DDS_Long participant_id; /* -1: automatic */
    DDS_UnsignedLong rtps_host_id;
    DDS_UnsignedLong rtps_app_id;
    DDS_UnsignedLong rtps_instance_id;
} DDS_WireProtocolQosPolicy;

typedef DDS_Long DDS_TransportBuiltinKindMask;
#define DDS_TRANSPORTBUILTIN_UDPv4 0x01
#define DDS_TRANSPORTBUILTIN_SHMEM 0x02
#define DDS_TRANSPORTBUILTIN_UDPv6 0x08
#define DDS_TRANSPORTBUILTIN_MASK_NONE 0x00
#define DDS_TRANSPORTBUILTIN_MASK_DEFAULT (DDS_TRANSPORTBUILTIN_UDPv4 | DDS_TRANSPORTBUILTIN_SHMEM)
#define DDS_TRANSPORTBUILTIN_MASK_ALL 0xffffffff

typedef struct DDS_TransportBuiltinQosPolicy {
    DDS_TransportBuiltinKindMask mask;
} DDS_TransportBuiltinQosPolicy;

typedef struct DDS_RtpsReliableWriterProtocol_t {
    DDS_Long low_watermark;
    DDS_Long high_watermark;
    DDS_Duration_t heartbeat_period;
    DDS_Duration_t fast_heartbeat_period;
    DDS_Duration_t late_joiner_heartbeat_period;
    DDS_Duration_t virtual_heartbeat_period;
    DDS_Long samples_per_virtual_heartbeat;
    DDS_Long max_heartbeat_retries; /* DDS_LENGTH_UNLIMITED: never give up */
    DDS_Boolean inactivate_nonprogressing_readers;
    DDS_Long heartbeats_per_max_samples;
    DDS_Duration_t min_nack_response_delay;
    DDS_Duration_t max_nack_response_delay;
    DDS_Duration_t nack_suppression_duration;
    DDS_Long max_bytes_per_nack_response;
    DDS_Duration_t disable_positive_acks_min_sample_keep_duration;
    DDS_Duration_t disable_positive_acks_max_sample_keep_duration;
    DDS_Long min_send_window_size;
    DDS_Long max_send_window_size;
    DDS_Long send_window_increase_factor;
    DDS_Long send_window_decrease_factor;
} DDS_RtpsReliableWriterProtocol_t;

typedef struct DDS_RtpsReliableReaderProtocol_t {
    DDS_Duration_t min_heartbeat_response_delay;
    DDS_Duration_t max_heartbeat_response_delay;
    DDS_Duration_t heartbeat_suppression_duration;
    DDS_Duration_t nack_period;
    DDS_Long receive_window_size;
    DDS_Duration_t round_trip_time;
} DDS_RtpsReliableReaderProtocol_t;

typedef struct DDS_DataWriterProtocolQosPolicy {
    DDS_GUID_t virtual_guid; /* all zero: automatic */
    DDS_UnsignedLong rtps_object_id; /* DDS_RTPS_AUTO_ID: automatic */
    DDS_Boolean push_on_write;
    DDS_Boolean disable_positive_acks;
    DDS_Boolean disable_inline_keyhash;
    DDS_Boolean serialize_key_with_dispose;
    DDS_Boolean propagate_app_ack_with_no_response;
    DDS_Boolean propagate_dispose_of_unregistered_instances;
    DDS_Boolean propagate_unregister_of_disposed_instances;
    DDS_RtpsReliableWriterProtocol_t rtps_reliable_writer;
} DDS_DataWriterProtocolQosPolicy;

typedef struct DDS_DataReaderProtocolQosPolicy {
    DDS_GUID_t virtual_guid;
    DDS_UnsignedLong rtps_object_id;
    DDS_Boolean expects_inline_qos;
    DDS_Boolean disable_positive_acks;
    DDS_Boolean propagate_dispose_of_unregistered_instances;
    DDS_Boolean propagate_unregister_of_disposed_instances;
    DDS_RtpsReliableReaderProtocol_t rtps_reliable_reader;
} DDS_DataReaderProtocolQosPolicy;

typedef struct DDS_BatchQosPolicy {
    DDS_Boolean enable;
    DDS_Long max_data_bytes;
    DDS_Long max_meta_data_bytes;
    DDS_Long max_samples;
    DDS_Duration_t max_flush_delay;
    DDS_Duration_t source_timestamp_resolution;
    DDS_Boolean thread_safe_write;
} DDS_BatchQosPolicy;

typedef struct DDS_TopicQueryDispatchQosPolicy {
    DDS_Boolean enable;
    DDS_Duration_t publication_period;
    DDS_Long samples_per_period;
} DDS_TopicQueryDispatchQosPolicy;

typedef enum DDS_TopicQuerySelectionKind {
    DDS_TOPIC_QUERY_SELECTION_KIND_HISTORY_SNAPSHOT = 0,
    DDS_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS = 1
} DDS_TopicQuerySelectionKind;

typedef struct DDS_DataReaderTopicQueryQosPolicy {
    /* Answer topic queries whose selection matches this reader's samples (participation flag). */
    DDS_Boolean replay_on_matched_writers;
    DDS_Long max_topic_queries;
} DDS_DataReaderTopicQueryQosPolicy;

typedef struct DDS_DataWriterResourceLimitsQosPolicy {
    DDS_Long initial_concurrent_blocking_threads;
    DDS_Long max_concurrent_blocking_threads;
    DDS_Long max_remote_reader_filters;
    DDS_Long initial_batches;
    DDS_Long max_batches;
    DDS_Long max_remote_readers;
    DDS_Long max_app_ack_remote_readers;
    DDS_Long initial_virtual_writers;
    DDS_Long max_virtual_writers;
    DDS_Long max_remote_participants_per_virtual_writer;
    DDS_Long max_remote_readers_per_virtual_writer;
    DDS_Long writer_loaned_sample_allocation_initial;
    DDS_Long max_active_topic_queries;
    DDS_Boolean initialize_writer_loaned_sample;
} DDS_DataWriterResourceLimitsQosPolicy;

typedef struct DDS_DataReaderResourceLimitsQosPolicy {
    DDS_Long max_remote_writers;
    DDS_Long max_remote_writers_per_instance;
    DDS_Long max_samples_per_remote_writer;
    DDS_Long max_infos;
    DDS_Long initial_remote_writers;
    DDS_Long initial_remote_writers_per_instance;
    DDS_Long initial_infos;
    DDS_Long initial_outstanding_reads;
    DDS_Long max_outstanding_reads;
    /* Largest number of samples one take or read returns (default 1024). */
    DDS_Long max_samples_per_read;
    DDS_Boolean disable_fragmentation_support;
    DDS_Long max_fragmented_samples;
    DDS_Long initial_fragmented_samples;
    DDS_Long max_fragmented_samples_per_remote_writer;
    DDS_Long max_fragments_per_sample;
    DDS_Boolean dynamically_allocate_fragmented_samples;
    DDS_Long max_total_instances; /* DDS_AUTO_MAX_TOTAL_INSTANCES */
    DDS_Long max_remote_virtual_writers;
    DDS_Long initial_remote_virtual_writers;
    DDS_Long max_remote_virtual_writers_per_instance;
    DDS_Long initial_remote_virtual_writers_per_instance;
    DDS_Long max_remote_writers_per_sample;
    DDS_Long max_query_condition_filters;
    DDS_Long max_app_ack_response_length;
    DDS_Boolean keep_minimum_state_for_instances;
    DDS_Long initial_topic_queries;
    DDS_Long max_topic_queries;
    /* Samples larger than the pool buffers are allocated on demand instead of being dropped. */
    DDS_Boolean allocate_samples_on_demand;
} DDS_DataReaderResourceLimitsQosPolicy;

typedef enum DDS_CdrPaddingKind {
    DDS_ZERO_CDR_PADDING = 0,
    DDS_NOT_SET_CDR_PADDING = 1,
    DDS_AUTO_CDR_PADDING = 2
} DDS_CdrPaddingKind;

typedef struct DDS_TypeSupportQosPolicy {
    /* Borrowed pointer handed to the type plug-in (never copied deeply nor freed). */
    void *plugin_data;
    DDS_CdrPaddingKind cdr_padding_kind;
} DDS_TypeSupportQosPolicy;

typedef struct DDS_EndpointGroup_t {
    char *role_name;
    DDS_Long quorum_count;
} DDS_EndpointGroup_t;

/* Element operations of DDS_EndpointGroupSeq (role name owned, null until set). */
QELXML2_API extern const DDS_SeqElementOps DDS_g_seq_ops_endpoint_group;
DDS_SEQUENCE_DECLARE(DDS_EndpointGroupSeq, DDS_EndpointGroup_t, &DDS_g_seq_ops_endpoint_group)

typedef struct DDS_AvailabilityQosPolicy {
    DDS_Boolean enable_required_subscriptions;
    DDS_Duration_t max_data_availability_waiting_time;
    DDS_Duration_t max_endpoint_availability_waiting_time;
    DDS_EndpointGroupSeq required_matched_endpoint_groups;
} DDS_AvailabilityQosPolicy;

typedef struct DDS_PublishModeQosPolicy {
    DDS_Long kind; /* 0 synchronous, 1 asynchronous */
    char *flow_controller_name;
    DDS_Long priority;
} DDS_PublishModeQosPolicy;

typedef struct DDS_SystemResourceLimitsQosPolicy {
    DDS_Long max_objects_per_thread;
    DDS_Long initial_objects_per_thread;
} DDS_SystemResourceLimitsQosPolicy;

/* Where the participant factory loads QoS profiles from. */
typedef struct DDS_ProfileQosPolicy {
    DDS_StringSeq string_profile;
    DDS_StringSeq url_profile;
    DDS_Boolean ignore_user_profile;
    DDS_Boolean ignore_environment_profile;
    DDS_Boolean ignore_resource_profile;
    /* DTD text pieces used to validate the profile documents (empty: the platform's schema). */
    DDS_StringSeq string_profile_dtd;
    /* A profile marked is_default_qos does not change the factory's defaults when true. */
    DDS_Boolean ignore_is_default_qos_attribute;
} DDS_ProfileQosPolicy;

typedef struct DDS_LoggingQosPolicy {
    DDS_Long verbosity;
    DDS_Long category;
    DDS_Long print_format;
    char *output_file;
    char *output_file_suffix;
    DDS_Long max_bytes_per_file;
    DDS_Long max_files;
} DDS_LoggingQosPolicy;

/* Monitoring of the program's own participants: every participant created while `enable` is
 * true is monitored; the monitoring library publishes its status on domain `domain_id` (2, the
 * collector's default) every `period` (5 s) under `application_name` (null: a generated name). */
typedef struct DDS_MonitoringQosPolicy {
    DDS_Boolean enable;
    char *application_name;
    DDS_Long domain_id;
    DDS_Duration_t period;
} DDS_MonitoringQosPolicy;

typedef struct DDS_DatabaseQosPolicy {
    DDS_Duration_t cleanup_period;
    DDS_Duration_t shutdown_timeout;
    DDS_Long initial_records;
    DDS_Long max_skiplist_level;
    DDS_Long max_weak_references;
    DDS_Long initial_weak_references;
} DDS_DatabaseQosPolicy;

/* ------------------------------------------------------------------------------------------------
 * QoS records */

typedef struct DDS_DomainParticipantFactoryQos {
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_SystemResourceLimitsQosPolicy resource_limits;
    DDS_ProfileQosPolicy profile;
    DDS_LoggingQosPolicy logging;
    DDS_MonitoringQosPolicy monitoring;
    DDS_ServiceQosPolicy service;
} DDS_DomainParticipantFactoryQos;

typedef struct DDS_DomainParticipantQos {
    DDS_UserDataQosPolicy user_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_WireProtocolQosPolicy wire_protocol;
    DDS_TransportBuiltinQosPolicy transport_builtin;
    DDS_DiscoveryQosPolicy discovery;
    DDS_DomainParticipantResourceLimitsQosPolicy resource_limits;
    DDS_DatabaseQosPolicy database;
    DDS_DiscoveryConfigQosPolicy discovery_config;
    DDS_PropertyQosPolicy property;
    DDS_EntityNameQosPolicy participant_name;
    DDS_ServiceQosPolicy service;
    DDS_UserObjectQosPolicy user_object;
    DDS_PartitionQosPolicy partition;
    DDS_TypeSupportQosPolicy type_support;
} DDS_DomainParticipantQos;

typedef struct DDS_TopicQos {
    DDS_TopicDataQosPolicy topic_data;
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_TransportPriorityQosPolicy transport_priority;
    DDS_LifespanQosPolicy lifespan;
    DDS_OwnershipQosPolicy ownership;
    DDS_DataRepresentationQosPolicy representation;
} DDS_TopicQos;

typedef struct DDS_PublisherQos {
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_GroupDataQosPolicy group_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_EntityNameQosPolicy publisher_name;
} DDS_PublisherQos;

typedef struct DDS_SubscriberQos {
    DDS_PresentationQosPolicy presentation;
    DDS_PartitionQosPolicy partition;
    DDS_GroupDataQosPolicy group_data;
    DDS_EntityFactoryQosPolicy entity_factory;
    DDS_EntityNameQosPolicy subscriber_name;
} DDS_SubscriberQos;

typedef struct DDS_DataWriterQos {
    DDS_DurabilityQosPolicy durability;
    DDS_DurabilityServiceQosPolicy durability_service;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_TransportPriorityQosPolicy transport_priority;
    DDS_LifespanQosPolicy lifespan;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_OwnershipStrengthQosPolicy ownership_strength;
    DDS_WriterDataLifecycleQosPolicy writer_data_lifecycle;
    DDS_DataRepresentationQosPolicy representation;
    DDS_DataWriterResourceLimitsQosPolicy writer_resource_limits;
    DDS_DataWriterProtocolQosPolicy protocol;
    DDS_PropertyQosPolicy property;
    DDS_ServiceQosPolicy service;
    DDS_BatchQosPolicy batch;
    DDS_PublishModeQosPolicy publish_mode;
    DDS_AvailabilityQosPolicy availability;
    DDS_EntityNameQosPolicy publication_name;
    DDS_TopicQueryDispatchQosPolicy topic_query_dispatch;
    DDS_TypeSupportQosPolicy type_support;
    DDS_TypeConsistencyEnforcementQosPolicy type_consistency;
} DDS_DataWriterQos;

typedef struct DDS_DataReaderQos {
    DDS_DurabilityQosPolicy durability;
    DDS_DeadlineQosPolicy deadline;
    DDS_LatencyBudgetQosPolicy latency_budget;
    DDS_LivelinessQosPolicy liveliness;
    DDS_ReliabilityQosPolicy reliability;
    DDS_DestinationOrderQosPolicy destination_order;
    DDS_HistoryQosPolicy history;
    DDS_ResourceLimitsQosPolicy resource_limits;
    DDS_UserDataQosPolicy user_data;
    DDS_OwnershipQosPolicy ownership;
    DDS_TimeBasedFilterQosPolicy time_based_filter;
    DDS_ReaderDataLifecycleQosPolicy reader_data_lifecycle;
    DDS_DataRepresentationQosPolicy representation;
    DDS_TypeConsistencyEnforcementQosPolicy type_consistency;
    DDS_DataReaderResourceLimitsQosPolicy reader_resource_limits;
    DDS_DataReaderProtocolQosPolicy protocol;
    DDS_PropertyQosPolicy property;
    DDS_ServiceQosPolicy service;
    DDS_AvailabilityQosPolicy availability;
    DDS_EntityNameQosPolicy subscription_name;
    DDS_DataReaderTopicQueryQosPolicy topic_query;
    DDS_TypeSupportQosPolicy type_support;
} DDS_DataReaderQos;

/* A value for declarations: `struct DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;` gives an
 * empty (all zero) record that is safe to finalise and that `_copy` or a get-default fills. */
#ifdef __cplusplus
#define VESK_QOS_ZERO_INITIALIZER {}
#else
#define VESK_QOS_ZERO_INITIALIZER {0}
#endif
#define DDS_DomainParticipantFactoryQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_DomainParticipantQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_TopicQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_PublisherQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_SubscriberQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_DataWriterQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_DataReaderQos_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_PropertyQosPolicy_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_EntityNameQosPolicy_INITIALIZER VESK_QOS_ZERO_INITIALIZER
#define DDS_PartitionQosPolicy_INITIALIZER VESK_QOS_ZERO_INITIALIZER

/* ------------------------------------------------------------------------------------------------
 * Operations. `_initialize` sets the DDS default values (releasing nothing: the record must be
 * empty or uninitialised); `_finalize` releases owned memory and leaves an empty record;
 * `_copy(dst, src)` replaces dst (initialised or zero) by a deep copy of src; `_equals` compares
 * every field (sequences element by element, strings by content, plugin_data by address).
 * Return codes: DDS_RETCODE_OK, DDS_RETCODE_BAD_PARAMETER (null argument),
 * DDS_RETCODE_OUT_OF_RESOURCES (allocation failure; dst is then left empty). */

#define VESK_QOS_DECLARE_OPERATIONS(T)                                                             \
    QELXML2_API DDS_ReturnCode_t T##_initialize(struct T *self);                                    \
    QELXML2_API DDS_ReturnCode_t T##_finalize(struct T *self);                                      \
    QELXML2_API DDS_ReturnCode_t T##_copy(struct T *dst, const struct T *src);                      \
    QELXML2_API DDS_Boolean T##_equals(const struct T *left, const struct T *right);

VESK_QOS_DECLARE_OPERATIONS(DDS_DomainParticipantFactoryQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_DomainParticipantQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_TopicQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_PublisherQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_SubscriberQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_DataWriterQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_DataReaderQos)
VESK_QOS_DECLARE_OPERATIONS(DDS_PartitionQosPolicy)
VESK_QOS_DECLARE_OPERATIONS(DDS_PropertyQosPolicy)
VESK_QOS_DECLARE_OPERATIONS(DDS_DataRepresentationQosPolicy)
VESK_QOS_DECLARE_OPERATIONS(DDS_EntityNameQosPolicy)

/* Copies into `self` each policy of `settings` that differs from its DDS default value: entity
 * factory, resource limits, logging, monitoring and service. The profile policy (where profiles
 * are loaded from) is never copied. So settings given in XML replace the owner's, and what the
 * XML leaves at its default stays as the owner set it. OK, BAD_PARAMETER (null) or
 * OUT_OF_RESOURCES (self unchanged). */
QELXML2_API DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_overlay(struct DDS_DomainParticipantFactoryQos *self,
                                                                    const struct DDS_DomainParticipantFactoryQos *settings);

/* Setting an entity name or role name (a heap copy; null clears it). A name longer than
 * DDS_ENTITY_NAME_MAX_LENGTH is refused with BAD_PARAMETER. */
QELXML2_API DDS_ReturnCode_t DDS_EntityNameQosPolicy_set_name(struct DDS_EntityNameQosPolicy *self,
                                                             const char *name);
QELXML2_API DDS_ReturnCode_t DDS_EntityNameQosPolicy_set_role_name(
    struct DDS_EntityNameQosPolicy *self, const char *role_name);

/* Partition names: replace the list by `count` names (copies). */
QELXML2_API DDS_ReturnCode_t DDS_PartitionQosPolicy_set_names(struct DDS_PartitionQosPolicy *self,
                                                             const char *const *names,
                                                             DDS_Long count);

/* Octet policies (user_data, topic_data, group_data): replace the value by a copy of the bytes. */
QELXML2_API DDS_ReturnCode_t DDS_QosPolicyHelper_set_octets(DDS_OctetSeq *value, const void *bytes,
                                                           DDS_Long length);

/* Data representation: replace the list by `count` identifiers. */
QELXML2_API DDS_ReturnCode_t DDS_DataRepresentationQosPolicy_set(
    struct DDS_DataRepresentationQosPolicy *self, const DDS_DataRepresentationId_t *ids,
    DDS_Long count);

/* Availability groups: append a (role name, quorum) group. */
QELXML2_API DDS_ReturnCode_t DDS_AvailabilityQosPolicy_add_endpoint_group(
    struct DDS_AvailabilityQosPolicy *self, const char *role_name, DDS_Long quorum_count);

/* ------------------------------------------------------------------------------------------------
 * Properties */

/* Number of properties in the policy. */
QELXML2_API DDS_Long DDS_PropertyQosPolicyHelper_get_number_of_properties(
    const struct DDS_PropertyQosPolicy *policy);

/* The property named `name`, or null. The returned pointer stays valid until the policy changes. */
QELXML2_API struct DDS_Property_t *DDS_PropertyQosPolicyHelper_lookup_property(
    const struct DDS_PropertyQosPolicy *policy, const char *name);

/* Adds a property; PRECONDITION_NOT_MET when one with that name exists. */
QELXML2_API DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_add_property(
    struct DDS_PropertyQosPolicy *policy, const char *name, const char *value,
    DDS_Boolean propagate);

/* Adds the property or replaces the value and propagation flag of an existing one. */
QELXML2_API DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_assert_property(
    struct DDS_PropertyQosPolicy *policy, const char *name, const char *value,
    DDS_Boolean propagate);

/* Removes the property; PRECONDITION_NOT_MET when absent. Order of the others is kept. */
QELXML2_API DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_remove_property(
    struct DDS_PropertyQosPolicy *policy, const char *name);

/* Layout checks of the small records that other modules share. */
#ifdef __cplusplus
#define VESK_QOS_STATIC_ASSERT static_assert
#else
#define VESK_QOS_STATIC_ASSERT _Static_assert
#endif
VESK_QOS_STATIC_ASSERT(sizeof(DDS_GUID_t) == 16, "DDS_GUID_t is 16 bytes");
VESK_QOS_STATIC_ASSERT(sizeof(DDS_Duration_t) == 8, "DDS_Duration_t is 8 bytes");
#if UINTPTR_MAX == 0xffffffffffffffffu
VESK_QOS_STATIC_ASSERT(sizeof(struct DDS_Property_t) == 24, "DDS_Property_t layout");
VESK_QOS_STATIC_ASSERT(sizeof(struct DDS_EndpointGroup_t) == 16, "DDS_EndpointGroup_t layout");
#endif

VESK_EXTERN_C_END

#endif
