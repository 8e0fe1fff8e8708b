// Tables of the QoS policies as XML elements and the reader that applies an element to a record.
#include "qos_fields.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "dom_internal.h"
#include "log.h"
#include "qos_internal.h"
#include "vesk/xml/qos_profile.h"

namespace qelxml {

namespace {

// Applies a parsed QoS XML element to the matching C record by walking tables rather than code
// written per policy. A table row ties a child tag to a byte offset and a kind. apply_fields looks
// up the row for a child tag, apply_field picks the value reader for its kind, and a record row
// leads back into apply_fields with a deeper table and base address. The record must already be
// initialized, because strings and lists it holds are released when replaced. Fields without an
// element keep their value, so a copied record serves as the inherited base.
enum class FieldKind {
    long_value,
    ulong_value,
    boolean,
    duration,
    enumeration,
    transport_mask,
    string,
    entity_name, // string of at most DDS_ENTITY_NAME_MAX_LENGTH characters
    string_seq,
    octets,
    properties,
    endpoint_groups,
    representation_ids,
    guid,
    // A nested struct: the row's sub table describes it, and its offset becomes the base for the
    // rows below it.
    record,
};

// One accepted spelling and the number it stands for. A list ends with a null name, which is what
// stops the loops in read_enum. Two entries may share a value, which gives an alias at no further
// cost.
struct EnumEntry {
    const char *name;
    DDS_Long value;
};

// One row of a table: where a child element's value lands inside its parent struct and how its
// text is read. A table ends with a null tag, and the search in apply_fields relies on that row
// because no length is stored anywhere.
struct Field {
    const char *tag;
    FieldKind kind;
    // Counted from the start of the directly enclosing struct, not of the whole QoS record. For
    // history/depth the address is record + offset of history in the record + offset of depth in
    // the history policy.
    size_t offset;
    // Set for record rows, null for the others. apply_fields reads through it without a null test,
    // so a record row must be made with one of the FR macros.
    const Field *sub;
    // Set for enumeration rows, null for the others. read_enum walks it without a null test, so an
    // enumeration row must be made with FE.
    const EnumEntry *enums;
};

// The tag is the member name turned into a string, so renaming a struct member also changes the
// XML tag that is accepted. The kind is not checked against the member's real type: apply_field
// casts the address by kind alone, and a wrong kind here compiles and then writes the wrong number
// of bytes.
#define F(T, m, k) {#m, FieldKind::k, offsetof(T, m), nullptr, nullptr}
#define FE(T, m, e) {#m, FieldKind::enumeration, offsetof(T, m), nullptr, e}
#define FR(T, m, s) {#m, FieldKind::record, offsetof(T, m), s, nullptr}
#define FR_TAG(tag, T, m, s) {tag, FieldKind::record, offsetof(T, m), s, nullptr}
// Closing row for a Field table. The null tag is what counts; the kind is there just to fill the
// slot and is not looked at. A table without it would send the search past the end of the array
// for a tag that is not found.
#define END {nullptr, FieldKind::long_value, 0, nullptr, nullptr}

// ---- enumerations (names without the "DDS_" prefix) ----
const EnumEntry kDurabilityKinds[] = {{"VOLATILE_DURABILITY_QOS", DDS_VOLATILE_DURABILITY_QOS},
                                      {"TRANSIENT_LOCAL_DURABILITY_QOS", DDS_TRANSIENT_LOCAL_DURABILITY_QOS},
                                      {"TRANSIENT_DURABILITY_QOS", DDS_TRANSIENT_DURABILITY_QOS},
                                      {"PERSISTENT_DURABILITY_QOS", DDS_PERSISTENT_DURABILITY_QOS},
                                      {nullptr, 0}};
// Shared by the history policy and by history_kind of the durability service, so a name added here
// becomes valid in both places.
const EnumEntry kHistoryKinds[] = {{"KEEP_LAST_HISTORY_QOS", DDS_KEEP_LAST_HISTORY_QOS},
                                   {"KEEP_ALL_HISTORY_QOS", DDS_KEEP_ALL_HISTORY_QOS},
                                   {nullptr, 0}};
const EnumEntry kReliabilityKinds[] = {{"BEST_EFFORT_RELIABILITY_QOS", DDS_BEST_EFFORT_RELIABILITY_QOS},
                                       {"RELIABLE_RELIABILITY_QOS", DDS_RELIABLE_RELIABILITY_QOS},
                                       {nullptr, 0}};
const EnumEntry kAcknowledgmentKinds[] = {
    {"PROTOCOL_ACKNOWLEDGMENT_MODE", DDS_PROTOCOL_ACKNOWLEDGMENT_MODE},
    {"APPLICATION_AUTO_ACKNOWLEDGMENT_MODE", DDS_APPLICATION_AUTO_ACKNOWLEDGMENT_MODE},
    {"APPLICATION_ORDERED_ACKNOWLEDGMENT_MODE", DDS_APPLICATION_ORDERED_ACKNOWLEDGMENT_MODE},
    {"APPLICATION_EXPLICIT_ACKNOWLEDGMENT_MODE", DDS_APPLICATION_EXPLICIT_ACKNOWLEDGMENT_MODE},
    {nullptr, 0}};
const EnumEntry kLivelinessKinds[] = {
    {"AUTOMATIC_LIVELINESS_QOS", DDS_AUTOMATIC_LIVELINESS_QOS},
    {"MANUAL_BY_PARTICIPANT_LIVELINESS_QOS", DDS_MANUAL_BY_PARTICIPANT_LIVELINESS_QOS},
    {"MANUAL_BY_TOPIC_LIVELINESS_QOS", DDS_MANUAL_BY_TOPIC_LIVELINESS_QOS},
    {nullptr, 0}};
const EnumEntry kOwnershipKinds[] = {{"SHARED_OWNERSHIP_QOS", DDS_SHARED_OWNERSHIP_QOS},
                                     {"EXCLUSIVE_OWNERSHIP_QOS", DDS_EXCLUSIVE_OWNERSHIP_QOS},
                                     {nullptr, 0}};
const EnumEntry kDestinationOrderKinds[] = {
    {"BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS", DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS},
    {"BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS", DDS_BY_SOURCE_TIMESTAMP_DESTINATIONORDER_QOS},
    {nullptr, 0}};
// Each scope has two spellings that differ in word order and give the same value.
// INSTANCE_SCOPE_DESTINATIONORDER_QOS and INSTANCE_DESTINATIONORDER_SCOPE_QOS both store
// DDS_INSTANCE_SCOPE_DESTINATIONORDER_QOS. All four names appear in the message for a bad value.
const EnumEntry kDestinationOrderScopes[] = {
    {"INSTANCE_SCOPE_DESTINATIONORDER_QOS", DDS_INSTANCE_SCOPE_DESTINATIONORDER_QOS},
    {"TOPIC_SCOPE_DESTINATIONORDER_QOS", DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS},
    {"INSTANCE_DESTINATIONORDER_SCOPE_QOS", DDS_INSTANCE_SCOPE_DESTINATIONORDER_QOS},
    {"TOPIC_DESTINATIONORDER_SCOPE_QOS", DDS_TOPIC_SCOPE_DESTINATIONORDER_QOS},
    {nullptr, 0}};
const EnumEntry kPresentationScopes[] = {{"INSTANCE_PRESENTATION_QOS", DDS_INSTANCE_PRESENTATION_QOS},
                                         {"TOPIC_PRESENTATION_QOS", DDS_TOPIC_PRESENTATION_QOS},
                                         {"GROUP_PRESENTATION_QOS", DDS_GROUP_PRESENTATION_QOS},
                                         {"HIGHEST_OFFERED_PRESENTATION_QOS", DDS_HIGHEST_OFFERED_PRESENTATION_QOS},
                                         {nullptr, 0}};
const EnumEntry kTypeConsistencyKinds[] = {{"DISALLOW_TYPE_COERCION", DDS_DISALLOW_TYPE_COERCION},
                                           {"ALLOW_TYPE_COERCION", DDS_ALLOW_TYPE_COERCION},
                                           {"AUTO_TYPE_COERCION", DDS_AUTO_TYPE_COERCION},
                                           {nullptr, 0}};
const EnumEntry kServiceKinds[] = {{"NO_SERVICE_QOS", DDS_NO_SERVICE_QOS},
                                   {"PERSISTENCE_SERVICE_QOS", DDS_PERSISTENCE_SERVICE_QOS},
                                   {"QUEUING_SERVICE_QOS", DDS_QUEUING_SERVICE_QOS},
                                   {"ROUTING_SERVICE_QOS", DDS_ROUTING_SERVICE_QOS},
                                   {"RECORDING_SERVICE_QOS", DDS_RECORDING_SERVICE_QOS},
                                   {"REPLAY_SERVICE_QOS", DDS_REPLAY_SERVICE_QOS},
                                   {"DATABASE_INTEGRATION_SERVICE_QOS", DDS_DATABASE_INTEGRATION_SERVICE_QOS},
                                   {"WEB_INTEGRATION_SERVICE_QOS", DDS_WEB_INTEGRATION_SERVICE_QOS},
                                   {"OBSERVABILITY_COLLECTOR_SERVICE_QOS", DDS_OBSERVABILITY_COLLECTOR_SERVICE_QOS},
                                   {"ADMIN_CONSOLE_SERVICE_QOS", DDS_ADMIN_CONSOLE_SERVICE_QOS},
                                   {nullptr, 0}};
// The values are plain numbers here, not named constants as in most of the lists above, so they
// have to be kept in step with the policy's kind by hand. A document may write the name or the
// number: "1" gives the same result as ASYNCHRONOUS_PUBLISH_MODE_QOS.
const EnumEntry kPublishModeKinds[] = {{"SYNCHRONOUS_PUBLISH_MODE_QOS", 0}, {"ASYNCHRONOUS_PUBLISH_MODE_QOS", 1}, {nullptr, 0}};
const EnumEntry kCdrPaddingKinds[] = {{"ZERO_CDR_PADDING", DDS_ZERO_CDR_PADDING},
                                      {"NOT_SET_CDR_PADDING", DDS_NOT_SET_CDR_PADDING},
                                      {"AUTO_CDR_PADDING", DDS_AUTO_CDR_PADDING},
                                      {nullptr, 0}};
// Several names share a number, so WARN and WARNING both store 7. Because read_enum also takes a
// number that occurs in the list, "7" is accepted while "5" is refused.
const EnumEntry kVerbosities[] = {{"SILENT", 0},   {"ERROR", 3},          {"WARNING", 7},         {"WARN", 7},
                                  {"LOCAL", 15},   {"STATUS_LOCAL", 15},  {"REMOTE", 31},         {"STATUS_REMOTE", 31},
                                  {"ALL", 63},     {"STATUS_ALL", 63},    {nullptr, 0}};
// Not reached through a Field row: read_representations passes this list to read_enum itself, once
// per list element.
const EnumEntry kRepresentations[] = {{"XCDR_DATA_REPRESENTATION", DDS_XCDR_DATA_REPRESENTATION},
                                      {"XML_DATA_REPRESENTATION", DDS_XML_DATA_REPRESENTATION},
                                      {"XCDR2_DATA_REPRESENTATION", DDS_XCDR2_DATA_REPRESENTATION},
                                      {"AUTO_DATA_REPRESENTATION", DDS_AUTO_DATA_REPRESENTATION},
                                      {nullptr, 0}};

// ---- standard policies ----
const Field kDurability[] = {FE(DDS_DurabilityQosPolicy, kind, kDurabilityKinds),
                             F(DDS_DurabilityQosPolicy, writer_depth, long_value),
                             F(DDS_DurabilityQosPolicy, direct_communication, boolean), END};
// The member is called history_kind, and so is the tag, unlike the plain kind tag of the history
// policy, though both use the same list of names.
const Field kDurabilityService[] = {F(DDS_DurabilityServiceQosPolicy, service_cleanup_delay, duration),
                                    FE(DDS_DurabilityServiceQosPolicy, history_kind, kHistoryKinds),
                                    F(DDS_DurabilityServiceQosPolicy, history_depth, long_value),
                                    F(DDS_DurabilityServiceQosPolicy, max_samples, long_value),
                                    F(DDS_DurabilityServiceQosPolicy, max_instances, long_value),
                                    F(DDS_DurabilityServiceQosPolicy, max_samples_per_instance, long_value), END};
const Field kDeadline[] = {F(DDS_DeadlineQosPolicy, period, duration), END};
// The first "duration" names the member and the second the FieldKind. In the document this gives
// two levels inside the policy: <latency_budget>, then <duration>, then <sec> and <nanosec>.
const Field kLatencyBudget[] = {F(DDS_LatencyBudgetQosPolicy, duration, duration), END};
const Field kLifespan[] = {F(DDS_LifespanQosPolicy, duration, duration), END};
const Field kLiveliness[] = {FE(DDS_LivelinessQosPolicy, kind, kLivelinessKinds),
                             F(DDS_LivelinessQosPolicy, lease_duration, duration),
                             F(DDS_LivelinessQosPolicy, assertions_per_lease_duration, long_value), END};
const Field kReliability[] = {FE(DDS_ReliabilityQosPolicy, kind, kReliabilityKinds),
                              F(DDS_ReliabilityQosPolicy, max_blocking_time, duration),
                              FE(DDS_ReliabilityQosPolicy, acknowledgment_kind, kAcknowledgmentKinds), END};
const Field kDestinationOrder[] = {FE(DDS_DestinationOrderQosPolicy, kind, kDestinationOrderKinds),
                                   FE(DDS_DestinationOrderQosPolicy, scope, kDestinationOrderScopes),
                                   F(DDS_DestinationOrderQosPolicy, source_timestamp_tolerance, duration), END};
const Field kHistory[] = {FE(DDS_HistoryQosPolicy, kind, kHistoryKinds), F(DDS_HistoryQosPolicy, depth, long_value), END};
// Serves the resource_limits element of topics, data writers and data readers. The participant and
// the factory use the same tag for different structs, with tables of their own.
const Field kResourceLimits[] = {F(DDS_ResourceLimitsQosPolicy, max_samples, long_value),
                                 F(DDS_ResourceLimitsQosPolicy, max_instances, long_value),
                                 F(DDS_ResourceLimitsQosPolicy, max_samples_per_instance, long_value),
                                 F(DDS_ResourceLimitsQosPolicy, initial_samples, long_value),
                                 F(DDS_ResourceLimitsQosPolicy, initial_instances, long_value),
                                 F(DDS_ResourceLimitsQosPolicy, instance_hash_buckets, long_value), END};
const Field kTransportPriority[] = {F(DDS_TransportPriorityQosPolicy, value, long_value), END};
const Field kOwnership[] = {FE(DDS_OwnershipQosPolicy, kind, kOwnershipKinds), END};
const Field kOwnershipStrength[] = {F(DDS_OwnershipStrengthQosPolicy, value, long_value), END};
const Field kTimeBasedFilter[] = {F(DDS_TimeBasedFilterQosPolicy, minimum_separation, duration), END};
const Field kPresentation[] = {FE(DDS_PresentationQosPolicy, access_scope, kPresentationScopes),
                               F(DDS_PresentationQosPolicy, coherent_access, boolean),
                               F(DDS_PresentationQosPolicy, ordered_access, boolean), END};
// The list is replaced as a whole, so names inherited from a base record are gone once a <name>
// element appears, even an empty one.
const Field kPartition[] = {F(DDS_PartitionQosPolicy, name, string_seq), END};
// The element's text goes in as it stands, without trimming, so blanks and line breaks inside the
// tags become part of the octets. The same holds for the topic and group data tables that follow.
const Field kUserData[] = {F(DDS_UserDataQosPolicy, value, octets), END};
const Field kTopicData[] = {F(DDS_TopicDataQosPolicy, value, octets), END};
const Field kGroupData[] = {F(DDS_GroupDataQosPolicy, value, octets), END};
const Field kWriterDataLifecycle[] = {
    F(DDS_WriterDataLifecycleQosPolicy, autodispose_unregistered_instances, boolean),
    F(DDS_WriterDataLifecycleQosPolicy, autopurge_unregistered_instances_delay, duration),
    F(DDS_WriterDataLifecycleQosPolicy, autopurge_disposed_instances_delay, duration), END};
const Field kReaderDataLifecycle[] = {
    F(DDS_ReaderDataLifecycleQosPolicy, autopurge_nowriter_samples_delay, duration),
    F(DDS_ReaderDataLifecycleQosPolicy, autopurge_disposed_samples_delay, duration),
    F(DDS_ReaderDataLifecycleQosPolicy, autopurge_disposed_instances_delay, duration), END};
const Field kEntityFactory[] = {F(DDS_EntityFactoryQosPolicy, autoenable_created_entities, boolean), END};
// The row's kind leads to read_representations, which expects <element> children under <value> and
// not a single word.
const Field kRepresentation[] = {F(DDS_DataRepresentationQosPolicy, value, representation_ids), END};
const Field kTypeConsistency[] = {FE(DDS_TypeConsistencyEnforcementQosPolicy, kind, kTypeConsistencyKinds),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, ignore_sequence_bounds, boolean),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, ignore_string_bounds, boolean),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, ignore_member_names, boolean),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, prevent_type_widening, boolean),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, force_type_validation, boolean),
                                  F(DDS_TypeConsistencyEnforcementQosPolicy, ignore_enum_literal_names, boolean), END};

// ---- platform policies ----
const Field kEntityName[] = {F(DDS_EntityNameQosPolicy, name, entity_name),
                             F(DDS_EntityNameQosPolicy, role_name, entity_name), END};
// Unlike the other lists, this one is merged: read_properties starts from the properties already
// in the record and adds to them.
const Field kProperty[] = {F(DDS_PropertyQosPolicy, value, properties), END};
const Field kService[] = {FE(DDS_ServiceQosPolicy, kind, kServiceKinds), END};
const Field kUserObjectSettings[] = {F(DDS_UserObjectSettings_t, size, long_value),
                                     F(DDS_UserObjectSettings_t, alignment, long_value), END};
// Saves repeating the struct and the sub table: the user object members share one settings type,
// so one table describes them all.
#define UO(m) FR(DDS_UserObjectQosPolicy, m, kUserObjectSettings)
const Field kUserObject[] = {UO(participant_user_object), UO(topic_user_object),
                             UO(content_filtered_topic_user_object), UO(publisher_user_object),
                             UO(subscriber_user_object), UO(datawriter_user_object), UO(datareader_user_object),
                             UO(read_condition_user_object), UO(query_condition_user_object),
                             UO(index_condition_user_object), UO(flow_controller_user_object), END};
const Field kAllocation[] = {F(DDS_AllocationSettings_t, initial_count, long_value),
                             F(DDS_AllocationSettings_t, max_count, long_value),
                             F(DDS_AllocationSettings_t, incremental_count, long_value), END};
// PA rows are nested allocation settings and PL rows plain integers of the same struct. The
// document form of a PA row has one more level, for example
// <local_writer_allocation><max_count>10</max_count></local_writer_allocation>, where max_count is
// found in kAllocation and its offset is added to that of local_writer_allocation.
#define PA(m) FR(DDS_DomainParticipantResourceLimitsQosPolicy, m, kAllocation)
#define PL(m) F(DDS_DomainParticipantResourceLimitsQosPolicy, m, long_value)
const Field kParticipantResourceLimits[] = {
    PA(local_writer_allocation), PA(local_reader_allocation), PA(local_publisher_allocation),
    PA(local_subscriber_allocation), PA(local_topic_allocation), PA(remote_writer_allocation),
    PA(remote_reader_allocation), PA(remote_participant_allocation), PA(matching_writer_reader_pair_allocation),
    PA(matching_reader_writer_pair_allocation), PA(ignored_entity_allocation),
    PA(content_filtered_topic_allocation), PA(content_filter_allocation), PA(read_condition_allocation),
    PA(query_condition_allocation), PA(outstanding_asynchronous_sample_allocation), PA(flow_controller_allocation),
    PL(local_writer_hash_buckets), PL(local_reader_hash_buckets), PL(local_publisher_hash_buckets),
    PL(local_subscriber_hash_buckets), PL(local_topic_hash_buckets), PL(remote_writer_hash_buckets),
    PL(remote_reader_hash_buckets), PL(remote_participant_hash_buckets), PL(matching_writer_reader_pair_hash_buckets),
    PL(matching_reader_writer_pair_hash_buckets), PL(ignored_entity_hash_buckets),
    PL(content_filtered_topic_hash_buckets), PL(content_filter_hash_buckets), PL(flow_controller_hash_buckets),
    PL(max_gather_destinations), PL(participant_user_data_max_length), PL(topic_data_max_length),
    PL(publisher_group_data_max_length), PL(subscriber_group_data_max_length), PL(writer_user_data_max_length),
    PL(reader_user_data_max_length), PL(max_partitions), PL(max_partition_cumulative_characters),
    PL(type_code_max_serialized_length), PL(type_object_max_serialized_length),
    PL(serialized_type_object_dynamic_allocation_threshold), PL(type_object_max_deserialized_length),
    PL(deserialized_type_object_dynamic_allocation_threshold), PL(contentfilter_property_max_length),
    PL(channel_seq_max_length), PL(channel_filter_expression_max_length), PL(participant_property_list_max_length),
    PL(participant_property_string_max_length), PL(writer_property_list_max_length),
    PL(writer_property_string_max_length), PL(reader_property_list_max_length), PL(reader_property_string_max_length),
    PL(max_endpoint_groups), PL(max_endpoint_group_cumulative_characters), END};
// Both address lists are replaced, not extended. A profile that gives one <element> under
// <initial_peers> drops the peers it inherited, but leaves multicast_receive_addresses as it was
// because that is a separate row.
const Field kDiscovery[] = {F(DDS_DiscoveryQosPolicy, initial_peers, string_seq),
                            F(DDS_DiscoveryQosPolicy, multicast_receive_addresses, string_seq),
                            F(DDS_DiscoveryQosPolicy, accept_unknown_peers, boolean), END};
const Field kDiscoveryConfig[] = {
    F(DDS_DiscoveryConfigQosPolicy, participant_liveliness_lease_duration, duration),
    F(DDS_DiscoveryConfigQosPolicy, participant_liveliness_assert_period, duration),
    F(DDS_DiscoveryConfigQosPolicy, remote_participant_purge_kind_delay, duration),
    F(DDS_DiscoveryConfigQosPolicy, max_liveliness_loss_detection_period, duration),
    F(DDS_DiscoveryConfigQosPolicy, initial_participant_announcements, long_value),
    F(DDS_DiscoveryConfigQosPolicy, min_initial_participant_announcement_period, duration),
    F(DDS_DiscoveryConfigQosPolicy, max_initial_participant_announcement_period, duration),
    F(DDS_DiscoveryConfigQosPolicy, request_types_filter, string), END};
// The three rtps ids are read as unsigned, so values above 2147483647 fit; participant_id is
// signed.
const Field kWireProtocol[] = {F(DDS_WireProtocolQosPolicy, participant_id, long_value),
                               F(DDS_WireProtocolQosPolicy, rtps_host_id, ulong_value),
                               F(DDS_WireProtocolQosPolicy, rtps_app_id, ulong_value),
                               F(DDS_WireProtocolQosPolicy, rtps_instance_id, ulong_value), END};
// The mask is text made of transport words, parsed by read_mask, and replaces the earlier mask
// rather than adding bits to it.
const Field kTransportBuiltin[] = {F(DDS_TransportBuiltinQosPolicy, mask, transport_mask), END};
const Field kDatabase[] = {F(DDS_DatabaseQosPolicy, cleanup_period, duration),
                           F(DDS_DatabaseQosPolicy, shutdown_timeout, duration),
                           F(DDS_DatabaseQosPolicy, initial_records, long_value),
                           F(DDS_DatabaseQosPolicy, max_skiplist_level, long_value),
                           F(DDS_DatabaseQosPolicy, max_weak_references, long_value),
                           F(DDS_DatabaseQosPolicy, initial_weak_references, long_value), END};
// First argument is the member, second its kind. RW, and WL and RL further down, differ from PL in
// taking a kind because their structs mix integers with booleans or durations.
#define RW(m, k) F(DDS_RtpsReliableWriterProtocol_t, m, k)
const Field kReliableWriter[] = {
    RW(low_watermark, long_value), RW(high_watermark, long_value), RW(heartbeat_period, duration),
    RW(fast_heartbeat_period, duration), RW(late_joiner_heartbeat_period, duration),
    RW(virtual_heartbeat_period, duration), RW(samples_per_virtual_heartbeat, long_value),
    RW(max_heartbeat_retries, long_value), RW(inactivate_nonprogressing_readers, boolean),
    RW(heartbeats_per_max_samples, long_value), RW(min_nack_response_delay, duration),
    RW(max_nack_response_delay, duration), RW(nack_suppression_duration, duration),
    RW(max_bytes_per_nack_response, long_value), RW(disable_positive_acks_min_sample_keep_duration, duration),
    RW(disable_positive_acks_max_sample_keep_duration, duration), RW(min_send_window_size, long_value),
    RW(max_send_window_size, long_value), RW(send_window_increase_factor, long_value),
    RW(send_window_decrease_factor, long_value), END};
const Field kReliableReader[] = {F(DDS_RtpsReliableReaderProtocol_t, min_heartbeat_response_delay, duration),
                                 F(DDS_RtpsReliableReaderProtocol_t, max_heartbeat_response_delay, duration),
                                 F(DDS_RtpsReliableReaderProtocol_t, heartbeat_suppression_duration, duration),
                                 F(DDS_RtpsReliableReaderProtocol_t, nack_period, duration),
                                 F(DDS_RtpsReliableReaderProtocol_t, receive_window_size, long_value),
                                 F(DDS_RtpsReliableReaderProtocol_t, round_trip_time, duration), END};
// The last row nests a further struct, so a heartbeat period is reached through three tables:
// protocol in kDataWriterQos, rtps_reliable_writer here, heartbeat_period in kReliableWriter.
// Their offsets add up on the way down.
const Field kWriterProtocol[] = {
    F(DDS_DataWriterProtocolQosPolicy, virtual_guid, guid), F(DDS_DataWriterProtocolQosPolicy, rtps_object_id, ulong_value),
    F(DDS_DataWriterProtocolQosPolicy, push_on_write, boolean),
    F(DDS_DataWriterProtocolQosPolicy, disable_positive_acks, boolean),
    F(DDS_DataWriterProtocolQosPolicy, disable_inline_keyhash, boolean),
    F(DDS_DataWriterProtocolQosPolicy, serialize_key_with_dispose, boolean),
    F(DDS_DataWriterProtocolQosPolicy, propagate_app_ack_with_no_response, boolean),
    F(DDS_DataWriterProtocolQosPolicy, propagate_dispose_of_unregistered_instances, boolean),
    F(DDS_DataWriterProtocolQosPolicy, propagate_unregister_of_disposed_instances, boolean),
    FR(DDS_DataWriterProtocolQosPolicy, rtps_reliable_writer, kReliableWriter), END};
const Field kReaderProtocol[] = {
    F(DDS_DataReaderProtocolQosPolicy, virtual_guid, guid), F(DDS_DataReaderProtocolQosPolicy, rtps_object_id, ulong_value),
    F(DDS_DataReaderProtocolQosPolicy, expects_inline_qos, boolean),
    F(DDS_DataReaderProtocolQosPolicy, disable_positive_acks, boolean),
    F(DDS_DataReaderProtocolQosPolicy, propagate_dispose_of_unregistered_instances, boolean),
    F(DDS_DataReaderProtocolQosPolicy, propagate_unregister_of_disposed_instances, boolean),
    FR(DDS_DataReaderProtocolQosPolicy, rtps_reliable_reader, kReliableReader), END};
const Field kBatch[] = {F(DDS_BatchQosPolicy, enable, boolean), F(DDS_BatchQosPolicy, max_data_bytes, long_value),
                        F(DDS_BatchQosPolicy, max_meta_data_bytes, long_value),
                        F(DDS_BatchQosPolicy, max_samples, long_value), F(DDS_BatchQosPolicy, max_flush_delay, duration),
                        F(DDS_BatchQosPolicy, source_timestamp_resolution, duration),
                        F(DDS_BatchQosPolicy, thread_safe_write, boolean), END};
const Field kTopicQueryDispatch[] = {F(DDS_TopicQueryDispatchQosPolicy, enable, boolean),
                                     F(DDS_TopicQueryDispatchQosPolicy, publication_period, duration),
                                     F(DDS_TopicQueryDispatchQosPolicy, samples_per_period, long_value), END};
const Field kReaderTopicQuery[] = {F(DDS_DataReaderTopicQueryQosPolicy, replay_on_matched_writers, boolean),
                                   F(DDS_DataReaderTopicQueryQosPolicy, max_topic_queries, long_value), END};
#define WL(m, k) F(DDS_DataWriterResourceLimitsQosPolicy, m, k)
const Field kWriterResourceLimits[] = {
    WL(initial_concurrent_blocking_threads, long_value), WL(max_concurrent_blocking_threads, long_value),
    WL(max_remote_reader_filters, long_value), WL(initial_batches, long_value), WL(max_batches, long_value),
    WL(max_remote_readers, long_value), WL(max_app_ack_remote_readers, long_value),
    WL(initial_virtual_writers, long_value), WL(max_virtual_writers, long_value),
    WL(max_remote_participants_per_virtual_writer, long_value), WL(max_remote_readers_per_virtual_writer, long_value),
    WL(writer_loaned_sample_allocation_initial, long_value), WL(max_active_topic_queries, long_value),
    WL(initialize_writer_loaned_sample, boolean), END};
#define RL(m, k) F(DDS_DataReaderResourceLimitsQosPolicy, m, k)
const Field kReaderResourceLimits[] = {
    RL(max_remote_writers, long_value), RL(max_remote_writers_per_instance, long_value),
    RL(max_samples_per_remote_writer, long_value), RL(max_infos, long_value), RL(initial_remote_writers, long_value),
    RL(initial_remote_writers_per_instance, long_value), RL(initial_infos, long_value),
    RL(initial_outstanding_reads, long_value), RL(max_outstanding_reads, long_value),
    RL(max_samples_per_read, long_value), RL(disable_fragmentation_support, boolean),
    RL(max_fragmented_samples, long_value), RL(initial_fragmented_samples, long_value),
    RL(max_fragmented_samples_per_remote_writer, long_value), RL(max_fragments_per_sample, long_value),
    RL(dynamically_allocate_fragmented_samples, boolean), RL(max_total_instances, long_value),
    RL(max_remote_virtual_writers, long_value), RL(initial_remote_virtual_writers, long_value),
    RL(max_remote_virtual_writers_per_instance, long_value), RL(initial_remote_virtual_writers_per_instance, long_value),
    RL(max_remote_writers_per_sample, long_value), RL(max_query_condition_filters, long_value),
    RL(max_app_ack_response_length, long_value), RL(keep_minimum_state_for_instances, boolean),
    RL(initial_topic_queries, long_value), RL(max_topic_queries, long_value), RL(allocate_samples_on_demand, boolean),
    END};
const Field kTypeSupport[] = {FE(DDS_TypeSupportQosPolicy, cdr_padding_kind, kCdrPaddingKinds), END};
// required_matched_endpoint_groups is replaced as a whole by read_groups; the two waiting times
// and the flag are set one by one.
const Field kAvailability[] = {F(DDS_AvailabilityQosPolicy, enable_required_subscriptions, boolean),
                               F(DDS_AvailabilityQosPolicy, max_data_availability_waiting_time, duration),
                               F(DDS_AvailabilityQosPolicy, max_endpoint_availability_waiting_time, duration),
                               F(DDS_AvailabilityQosPolicy, required_matched_endpoint_groups, endpoint_groups), END};
const Field kPublishMode[] = {FE(DDS_PublishModeQosPolicy, kind, kPublishModeKinds),
                              F(DDS_PublishModeQosPolicy, flow_controller_name, string),
                              F(DDS_PublishModeQosPolicy, priority, long_value), END};
const Field kSystemResourceLimits[] = {F(DDS_SystemResourceLimitsQosPolicy, max_objects_per_thread, long_value),
                                       F(DDS_SystemResourceLimitsQosPolicy, initial_objects_per_thread, long_value), END};
// The string lists here hold their elements untrimmed, which matters for string_profile, where
// layout around the text stays part of the stored string.
const Field kProfile[] = {F(DDS_ProfileQosPolicy, string_profile, string_seq),
                          F(DDS_ProfileQosPolicy, url_profile, string_seq),
                          F(DDS_ProfileQosPolicy, ignore_user_profile, boolean),
                          F(DDS_ProfileQosPolicy, ignore_environment_profile, boolean),
                          F(DDS_ProfileQosPolicy, ignore_resource_profile, boolean),
                          F(DDS_ProfileQosPolicy, string_profile_dtd, string_seq),
                          F(DDS_ProfileQosPolicy, ignore_is_default_qos_attribute, boolean), END};
// Only verbosity is matched against a list of names; category and print_format go through
// read_long. The two file strings are owned by the record, so setting them frees the former text.
const Field kLogging[] = {FE(DDS_LoggingQosPolicy, verbosity, kVerbosities), F(DDS_LoggingQosPolicy, category, long_value),
                          F(DDS_LoggingQosPolicy, print_format, long_value), F(DDS_LoggingQosPolicy, output_file, string),
                          F(DDS_LoggingQosPolicy, output_file_suffix, string),
                          F(DDS_LoggingQosPolicy, max_bytes_per_file, long_value),
                          F(DDS_LoggingQosPolicy, max_files, long_value), END};
const Field kMonitoring[] = {F(DDS_MonitoringQosPolicy, enable, boolean),
                             F(DDS_MonitoringQosPolicy, application_name, string),
                             F(DDS_MonitoringQosPolicy, domain_id, long_value),
                             F(DDS_MonitoringQosPolicy, period, duration), END};

// ---- records ----
#define P(T, m, s) FR(T, m, s)
// Rows at this level are all records: a direct child of the QoS element names a policy and the
// values sit one level further down. A value placed directly under the QoS element finds no row
// and is skipped with a warning.
const Field kFactoryQos[] = {P(DDS_DomainParticipantFactoryQos, entity_factory, kEntityFactory),
                             P(DDS_DomainParticipantFactoryQos, resource_limits, kSystemResourceLimits),
                             P(DDS_DomainParticipantFactoryQos, profile, kProfile),
                             P(DDS_DomainParticipantFactoryQos, logging, kLogging),
                             P(DDS_DomainParticipantFactoryQos, monitoring, kMonitoring),
                             P(DDS_DomainParticipantFactoryQos, service, kService), END};
// resource_limits means the participant's allocation settings here, not the sample limits that
// topics, writers and readers have under the same tag. The table chosen by fields_of is what tells
// them apart.
const Field kParticipantQos[] = {P(DDS_DomainParticipantQos, user_data, kUserData),
                                 P(DDS_DomainParticipantQos, entity_factory, kEntityFactory),
                                 P(DDS_DomainParticipantQos, wire_protocol, kWireProtocol),
                                 P(DDS_DomainParticipantQos, transport_builtin, kTransportBuiltin),
                                 P(DDS_DomainParticipantQos, discovery, kDiscovery),
                                 P(DDS_DomainParticipantQos, resource_limits, kParticipantResourceLimits),
                                 P(DDS_DomainParticipantQos, database, kDatabase),
                                 P(DDS_DomainParticipantQos, discovery_config, kDiscoveryConfig),
                                 P(DDS_DomainParticipantQos, property, kProperty),
                                 P(DDS_DomainParticipantQos, participant_name, kEntityName),
                                 P(DDS_DomainParticipantQos, service, kService),
                                 P(DDS_DomainParticipantQos, user_object, kUserObject),
                                 P(DDS_DomainParticipantQos, partition, kPartition),
                                 P(DDS_DomainParticipantQos, type_support, kTypeSupport), END};
const Field kTopicQos[] = {P(DDS_TopicQos, topic_data, kTopicData), P(DDS_TopicQos, durability, kDurability),
                           P(DDS_TopicQos, durability_service, kDurabilityService),
                           P(DDS_TopicQos, deadline, kDeadline), P(DDS_TopicQos, latency_budget, kLatencyBudget),
                           P(DDS_TopicQos, liveliness, kLiveliness), P(DDS_TopicQos, reliability, kReliability),
                           P(DDS_TopicQos, destination_order, kDestinationOrder), P(DDS_TopicQos, history, kHistory),
                           P(DDS_TopicQos, resource_limits, kResourceLimits),
                           P(DDS_TopicQos, transport_priority, kTransportPriority),
                           P(DDS_TopicQos, lifespan, kLifespan), P(DDS_TopicQos, ownership, kOwnership),
                           P(DDS_TopicQos, representation, kRepresentation), END};
// The name of the entity sits two levels deep, as <publisher_name><name>, because kEntityName
// describes a policy holding both a name and a role name.
const Field kPublisherQos[] = {P(DDS_PublisherQos, presentation, kPresentation),
                               P(DDS_PublisherQos, partition, kPartition), P(DDS_PublisherQos, group_data, kGroupData),
                               P(DDS_PublisherQos, entity_factory, kEntityFactory),
                               P(DDS_PublisherQos, publisher_name, kEntityName), END};
const Field kSubscriberQos[] = {P(DDS_SubscriberQos, presentation, kPresentation),
                                P(DDS_SubscriberQos, partition, kPartition), P(DDS_SubscriberQos, group_data, kGroupData),
                                P(DDS_SubscriberQos, entity_factory, kEntityFactory),
                                P(DDS_SubscriberQos, subscriber_name, kEntityName), END};
// A policy added to the writer struct is not picked up until it has a row here; its element would
// be skipped with a warning and the record keep its initial value.
const Field kDataWriterQos[] = {
    P(DDS_DataWriterQos, durability, kDurability), P(DDS_DataWriterQos, durability_service, kDurabilityService),
    P(DDS_DataWriterQos, deadline, kDeadline), P(DDS_DataWriterQos, latency_budget, kLatencyBudget),
    P(DDS_DataWriterQos, liveliness, kLiveliness), P(DDS_DataWriterQos, reliability, kReliability),
    P(DDS_DataWriterQos, destination_order, kDestinationOrder), P(DDS_DataWriterQos, history, kHistory),
    P(DDS_DataWriterQos, resource_limits, kResourceLimits), P(DDS_DataWriterQos, transport_priority, kTransportPriority),
    P(DDS_DataWriterQos, lifespan, kLifespan), P(DDS_DataWriterQos, user_data, kUserData),
    P(DDS_DataWriterQos, ownership, kOwnership), P(DDS_DataWriterQos, ownership_strength, kOwnershipStrength),
    P(DDS_DataWriterQos, writer_data_lifecycle, kWriterDataLifecycle),
    P(DDS_DataWriterQos, representation, kRepresentation),
    P(DDS_DataWriterQos, writer_resource_limits, kWriterResourceLimits), P(DDS_DataWriterQos, protocol, kWriterProtocol),
    P(DDS_DataWriterQos, property, kProperty), P(DDS_DataWriterQos, service, kService),
    P(DDS_DataWriterQos, batch, kBatch), P(DDS_DataWriterQos, publish_mode, kPublishMode),
    P(DDS_DataWriterQos, availability, kAvailability), P(DDS_DataWriterQos, publication_name, kEntityName),
    P(DDS_DataWriterQos, topic_query_dispatch, kTopicQueryDispatch), P(DDS_DataWriterQos, type_support, kTypeSupport),
    P(DDS_DataWriterQos, type_consistency, kTypeConsistency), END};
// Policies that a writer has and a reader lacks are simply absent. <lifespan> inside
// <datareader_qos>, for instance, is logged as not used and does not make the element fail.
const Field kDataReaderQos[] = {
    P(DDS_DataReaderQos, durability, kDurability), P(DDS_DataReaderQos, deadline, kDeadline),
    P(DDS_DataReaderQos, latency_budget, kLatencyBudget), P(DDS_DataReaderQos, liveliness, kLiveliness),
    P(DDS_DataReaderQos, reliability, kReliability), P(DDS_DataReaderQos, destination_order, kDestinationOrder),
    P(DDS_DataReaderQos, history, kHistory), P(DDS_DataReaderQos, resource_limits, kResourceLimits),
    P(DDS_DataReaderQos, user_data, kUserData), P(DDS_DataReaderQos, ownership, kOwnership),
    P(DDS_DataReaderQos, time_based_filter, kTimeBasedFilter),
    P(DDS_DataReaderQos, reader_data_lifecycle, kReaderDataLifecycle),
    P(DDS_DataReaderQos, representation, kRepresentation), P(DDS_DataReaderQos, type_consistency, kTypeConsistency),
    P(DDS_DataReaderQos, reader_resource_limits, kReaderResourceLimits), P(DDS_DataReaderQos, protocol, kReaderProtocol),
    P(DDS_DataReaderQos, property, kProperty), P(DDS_DataReaderQos, service, kService),
    P(DDS_DataReaderQos, availability, kAvailability), P(DDS_DataReaderQos, subscription_name, kEntityName),
    P(DDS_DataReaderQos, topic_query, kReaderTopicQuery), P(DDS_DataReaderQos, type_support, kTypeSupport), END};

// ---- reading values ----

std::string text_of(const xmlNode *n) {
    // Cuts blanks and line breaks from both ends so that values may be laid out freely in the
    // document. For "  5\n" the first and last kept positions are both 2, the length is 2 - 2 + 1
    // = 1, and the result is "5".
    std::string s = element_text(n);
    size_t b = s.find_first_not_of(" \t\r\n");
    // Text that is empty or blank throughout has no first character to keep. Returning here keeps
    // npos out of the length calculation below.
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Gives the DDS_XMLHelper parsers the source position of the node and a fresh error flag. Build a
// new one for each value: the callers test the flag right after parsing, and one left set by an
// earlier value would condemn a good one.
DDS_XMLContext context_for(const xmlNode *n) {
    DDS_XMLContext c = DDS_XMLContext_INITIALIZER;
    c.currentLine = static_cast<DDS_Long>(line_of(n));
    c.filePath = file_of(n);
    return c;
}

// Logs the position, the tag and at most 100 characters of the text, then returns false in every
// case. That lets a reader finish with "return illegal(...)" and report and fail in one step.
bool illegal(const xmlNode *n, const std::string &text, const char *expected) {
    QELXML_LOG_ERROR("%s:%ld: <%s>: illegal value \"%.100s\" (%s expected)", file_of(n), line_of(n),
                     reinterpret_cast<const char *>(n->name), text.c_str(), expected);
    return false;
}

// libxml2 keeps text, comments and blank space as sibling nodes among the elements. Skipping
// everything but elements lets the callers loop over children without caring about layout; null
// means there is no child element.
const xmlNode *first_child_element(const xmlNode *n) {
    for (const xmlNode *c = n->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            return c;
        }
    }
    return nullptr;
}

// Companion of first_child_element for the loops below. It starts at the sibling after n, so n
// itself is not returned again.
const xmlNode *next_element(const xmlNode *n) {
    for (const xmlNode *c = n->next; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            return c;
        }
    }
    return nullptr;
}

// Finds the first direct child with that tag; later children with the same tag are ignored. The
// comparison is case-sensitive, as XML names are. Null means the child is absent, which callers
// treat as a default or as an error.
const xmlNode *child_named(const xmlNode *n, const char *tag) {
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        if (std::strcmp(reinterpret_cast<const char *>(c->name), tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

// Accepts a name with or without "DDS_", in upper or lower case, or a number from the list.
// "dds_keep_last_history_qos" loses its first four characters and then matches
// KEEP_LAST_HISTORY_QOS. out is written on success only.
bool read_enum(const xmlNode *n, const EnumEntry *entries, DDS_Long &out) {
    std::string text = text_of(n);
    const char *t = text.c_str();
    if (strncasecmp(t, "DDS_", 4) == 0) {
        t += 4;
    }
    for (const EnumEntry *e = entries; e->name != nullptr; ++e) {
        if (strcasecmp(t, e->name) == 0) {
            out = e->value;
            return true;
        }
    }
    DDS_XMLContext c = context_for(n);
    // Collects the accepted names for the error message. It is built before the number is tried
    // because both a bad word and a number outside the list end in the same message.
    std::string expected = "one of";
    for (const EnumEntry *e = entries; e->name != nullptr; ++e) {
        expected += std::string(" ") + e->name;
    }
    // A number is accepted too when it is one of the values.
    if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) {
        DDS_Long v = DDS_XMLHelper_str_to_int(text.c_str(), &c);
        if (!c.error) {
            // A number counts only if some entry has it, so a well-formed integer that stands for
            // no entry still ends as illegal.
            for (const EnumEntry *e = entries; e->name != nullptr; ++e) {
                if (e->value == v) {
                    out = v;
                    return true;
                }
            }
        }
    }
    return illegal(n, text, expected.c_str());
}

// Parses into a local first, so a bad number leaves the field with its previous, possibly
// inherited, value. read_ulong follows the same pattern.
bool read_long(const xmlNode *n, DDS_Long &out) {
    DDS_XMLContext c = context_for(n);
    std::string text = text_of(n);
    DDS_Long v = DDS_XMLHelper_str_to_int(text.c_str(), &c);
    if (c.error) {
        return illegal(n, text, "integer");
    }
    out = v;
    return true;
}

bool read_ulong(const xmlNode *n, DDS_UnsignedLong &out) {
    DDS_XMLContext c = context_for(n);
    std::string text = text_of(n);
    DDS_UnsignedLong v = DDS_XMLHelper_str_to_unsigned_int(text.c_str(), &c);
    if (c.error) {
        return illegal(n, text, "unsigned integer");
    }
    out = v;
    return true;
}

bool read_bool(const xmlNode *n, DDS_Boolean &out) {
    DDS_XMLContext c = context_for(n);
    std::string text = text_of(n);
    DDS_Long v = DDS_XMLHelper_str_to_boolean(text.c_str(), &c);
    // Failure is signalled by a negative return value here, so the result is tested instead of the
    // context's error flag as the integer readers do. Of the remaining results, 1 means true and
    // the others false.
    if (v < 0) {
        return illegal(n, text, "boolean");
    }
    out = v == 1 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return true;
}

// sec and nanosec children; a missing or empty part is 0.
bool read_duration(const xmlNode *n, DDS_Duration_t &out) {
    // Starts from zero and not from the value in the record. An element with just <sec>5</sec>
    // therefore gives 5 s and 0 ns, even if the inherited duration had a nanosecond part.
    DDS_Duration_t d{0, 0};
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        const char *tag = reinterpret_cast<const char *>(c->name);
        std::string text = text_of(c);
        DDS_XMLContext ctx = context_for(c);
        if (std::strcmp(tag, "sec") == 0) {
            if (!text.empty()) {
                d.sec = DDS_XMLHelper_str_to_int(text.c_str(), &ctx);
            }
        } else if (std::strcmp(tag, "nanosec") == 0) {
            if (!text.empty()) {
                d.nanosec = DDS_XMLHelper_str_to_unsigned_int(text.c_str(), &ctx);
            }
        } else {
            // An unknown tag is an error here, while apply_fields merely warns about one. Nothing
            // is written to out, so the former duration stays.
            QELXML_LOG_ERROR("%s:%ld: unexpected tag <%s> in a duration", file_of(c), line_of(c), tag);
            return false;
        }
        // One check serves both parts. With empty text no parser ran and the flag is still clear,
        // which leaves that part at 0.
        if (ctx.error) {
            return illegal(c, text, "duration part");
        }
    }
    // A normal nanosecond part runs from 0 to 999999999. 1500000000 is refused rather than carried
    // into the seconds, while the constant for an infinite duration lies outside the range and is
    // let through by name.
    if (d.nanosec >= 1000000000u && d.nanosec != DDS_DURATION_INFINITE_NSEC) {
        return illegal(n, std::to_string(d.nanosec), "nanosec below 1000000000");
    }
    out = d;
    return true;
}

// Splits the text at "|" or "," and joins the bits of the words. "UDPv4 |
// DDS_TRANSPORTBUILTIN_SHMEM" gives the UDPv4 and SHMEM bits: each word is trimmed, loses the
// prefix if it has one, and is compared without regard to case. One unknown word rejects the whole
// mask.
bool read_mask(const xmlNode *n, DDS_Long &out) {
    std::string text = text_of(n);
    DDS_Long mask = 0;
    size_t i = 0;
    // The bound is <= so that empty text still makes one pass, with an empty word. The loop ends
    // because i moves past the separator: with the text "SHMEM", sep is set to 5, i becomes 6, and
    // 6 <= 5 is false.
    while (i <= text.size()) {
        size_t sep = text.find_first_of("|,", i);
        if (sep == std::string::npos) {
            sep = text.size();
        }
        std::string word = text.substr(i, sep - i);
        size_t b = word.find_first_not_of(" \t\r\n");
        size_t e = word.find_last_not_of(" \t\r\n");
        // A part made of blanks has no first character, so it becomes an empty word, which is
        // skipped below. This is why a trailing separator as in "UDPv4|" does no harm.
        word = b == std::string::npos ? std::string() : word.substr(b, e - b + 1);
        const char *w = word.c_str();
        // 21 is the length of "DDS_TRANSPORTBUILTIN_"; the two numbers must change together with
        // the literal.
        if (strncasecmp(w, "DDS_TRANSPORTBUILTIN_", 21) == 0) {
            w += 21;
        }
        if (strcasecmp(w, "UDPv4") == 0) {
            mask |= DDS_TRANSPORTBUILTIN_UDPv4;
        } else if (strcasecmp(w, "UDPv6") == 0) {
            mask |= DDS_TRANSPORTBUILTIN_UDPv6;
        } else if (strcasecmp(w, "SHMEM") == 0) {
            mask |= DDS_TRANSPORTBUILTIN_SHMEM;
        } else if (strcasecmp(w, "MASK_DEFAULT") == 0) {
            mask |= DDS_TRANSPORTBUILTIN_MASK_DEFAULT;
        } else if (strcasecmp(w, "MASK_ALL") == 0) {
            mask |= static_cast<DDS_Long>(DDS_TRANSPORTBUILTIN_MASK_ALL);
        } else if (strcasecmp(w, "MASK_NONE") == 0 || word.empty()) {
            // nothing
        } else {
            return illegal(n, text, "transport words UDPv4, UDPv6, SHMEM, MASK_DEFAULT, MASK_ALL, MASK_NONE");
        }
        i = sep + 1;
    }
    out = mask;
    return true;
}

// Builds a complete new list before touching the old one, so a wrong tag or a failed append leaves
// out as it was. An element without children gives an empty list, which is the way to clear an
// inherited one.
bool read_string_seq(const xmlNode *n, DDS_StringSeq &out) {
    DDS_StringSeq fresh = DDS_SEQUENCE_INITIALIZER;
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        if (std::strcmp(reinterpret_cast<const char *>(c->name), "element") != 0) {
            QELXML_LOG_ERROR("%s:%ld: unexpected tag <%s> in a list (<element> expected)", file_of(c), line_of(c),
                             reinterpret_cast<const char *>(c->name));
            strings_finalize(fresh);
            return false;
        }
        // Uses element_text and not text_of, so blanks around a list entry are kept as part of the
        // string.
        if (!strings_append(fresh, element_text(c).c_str())) {
            strings_finalize(fresh);
            return false;
        }
    }
    // The old strings have to be released before the header is overwritten, as their addresses
    // would be lost. The assignment then copies just the struct, which hands the buffer of fresh
    // to out; fresh must not be finalized after this point.
    strings_finalize(out);
    out = fresh;
    return true;
}

// Gathers the identifiers in a vector first, so a bad entry is found before the record's sequence
// is touched. Each entry is read by read_enum and may be a name or a listed number.
bool read_representations(const xmlNode *n, DDS_DataRepresentationIdSeq &out) {
    // The value element holds one <element> per identifier.
    std::vector<DDS_DataRepresentationId_t> ids;
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        if (std::strcmp(reinterpret_cast<const char *>(c->name), "element") != 0) {
            QELXML_LOG_ERROR("%s:%ld: unexpected tag <%s> in a list (<element> expected)", file_of(c), line_of(c),
                             reinterpret_cast<const char *>(c->name));
            return false;
        }
        DDS_Long v = 0;
        if (!read_enum(c, kRepresentations, v)) {
            return false;
        }
        ids.push_back(static_cast<DDS_DataRepresentationId_t>(v));
    }
    // The setter works on a policy struct, so the sequence header is wrapped in one. holder refers
    // to the same buffer as out; the header must be copied back afterwards, because the setter's
    // changes to it would otherwise stay in this local.
    DDS_DataRepresentationQosPolicy holder{out};
    if (DDS_DataRepresentationQosPolicy_set(&holder, ids.data(), static_cast<DDS_Long>(ids.size())) != DDS_RETCODE_OK) {
        return false;
    }
    out = holder.value;
    return true;
}

// Works on a deep copy of the properties and swaps it in at the end, so a faulty entry leaves the
// record's own list intact. The order of steps is copy, add, release the old list, store the new
// one.
bool read_properties(const xmlNode *n, DDS_PropertySeq &out) {
    DDS_PropertyQosPolicy fresh = DDS_PropertyQosPolicy_INITIALIZER;
    DDS_PropertyQosPolicy_initialize(&fresh);
    // Properties given here add to (or replace the values of) the inherited ones.
    DDS_PropertyQosPolicy current{out};
    // current is just a second header over the buffer of out, made because the copy function takes
    // a policy and not a bare sequence. It must not be finalized on the error paths, since that
    // would free properties the record still owns.
    if (DDS_PropertyQosPolicy_copy(&fresh, &current) != DDS_RETCODE_OK) {
        return false;
    }
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        const xmlNode *name = child_named(c, "name");
        const xmlNode *value = child_named(c, "value");
        const xmlNode *propagate = child_named(c, "propagate");
        // The child lookups above are harmless for a wrongly named tag, so name and tag can be
        // checked together here. A missing <value> is accepted and stored as an empty string; a
        // missing <name> is not.
        if (std::strcmp(reinterpret_cast<const char *>(c->name), "element") != 0 || name == nullptr) {
            QELXML_LOG_ERROR("%s:%ld: a property <element> with a <name> expected", file_of(c), line_of(c));
            DDS_PropertyQosPolicy_finalize(&fresh);
            return false;
        }
        // Propagation is off unless the document asks for it. The flag goes to the helper with
        // every property listed here.
        DDS_Boolean prop = DDS_BOOLEAN_FALSE;
        if (propagate != nullptr && !read_bool(propagate, prop)) {
            DDS_PropertyQosPolicy_finalize(&fresh);
            return false;
        }
        // The value is taken untrimmed while the name is trimmed, so blanks inside <value> are
        // significant but those around a name are not.
        std::string v = value != nullptr ? element_text(value) : std::string();
        if (DDS_PropertyQosPolicyHelper_assert_property(&fresh, text_of(name).c_str(), v.c_str(), prop) !=
            DDS_RETCODE_OK) {
            DDS_PropertyQosPolicy_finalize(&fresh);
            return false;
        }
    }
    // Success: releasing current frees the old properties through the shared buffer, and out then
    // takes over the buffer of fresh. Finalizing fresh as well would leave the record pointing at
    // freed memory.
    DDS_PropertyQosPolicy_finalize(&current);
    out = fresh.value;
    return true;
}

// Replaces the groups as a whole. They are collected in a temporary policy because the adding
// function takes a policy, and that policy's other members stay zero and unused.
bool read_groups(const xmlNode *n, DDS_EndpointGroupSeq &out) {
    DDS_AvailabilityQosPolicy holder{};
    for (const xmlNode *c = first_child_element(n); c != nullptr; c = next_element(c)) {
        const xmlNode *role = child_named(c, "role_name");
        const xmlNode *quorum = child_named(c, "quorum_count");
        // Quorum used when <quorum_count> is absent. An absent <role_name> becomes an empty string
        // in the call below.
        DDS_Long q = 1;
        if (std::strcmp(reinterpret_cast<const char *>(c->name), "element") != 0 ||
            (quorum != nullptr && !read_long(quorum, q))) {
            // A bad quorum count gets here too, after read_long has logged its own message, so one
            // fault can give two log lines.
            QELXML_LOG_ERROR("%s:%ld: an endpoint group <element> expected", file_of(c), line_of(c));
            DDS_Seq_finalize(reinterpret_cast<DDS_SeqHeader *>(&holder.required_matched_endpoint_groups),
                             &DDS_g_seq_ops_endpoint_group);
            return false;
        }
        if (DDS_AvailabilityQosPolicy_add_endpoint_group(&holder, role != nullptr ? text_of(role).c_str() : "", q) !=
            DDS_RETCODE_OK) {
            DDS_Seq_finalize(reinterpret_cast<DDS_SeqHeader *>(&holder.required_matched_endpoint_groups),
                             &DDS_g_seq_ops_endpoint_group);
            return false;
        }
    }
    // The old groups are freed once the new list is complete; after the assignment the buffer
    // belongs to out, which is why holder is not finalized on this path.
    DDS_Seq_finalize(reinterpret_cast<DDS_SeqHeader *>(&out), &DDS_g_seq_ops_endpoint_group);
    out = holder.required_matched_endpoint_groups;
    // With no <element> child the temporary was not added to and is still zeroed. Initializing it
    // here leaves the record with a proper empty sequence instead of a blank header.
    if (!out._initialized && out._contiguous_buffer == nullptr) {
        DDS_Seq_initialize(reinterpret_cast<DDS_SeqHeader *>(&out));
    }
    return true;
}

// <value> with 16 octets separated by commas or blanks, or AUTO / UNKNOWN (all zero).
bool read_guid(const xmlNode *n, DDS_GUID_t &out) {
    const xmlNode *value = child_named(n, "value");
    // The octets may stand in a <value> child or directly in the element itself.
    std::string text = text_of(value != nullptr ? value : n);
    const char *t = text.c_str();
    // The prefix is skipped just for the two words compared next; the number loop below reads text
    // from its start.
    if (strncasecmp(t, "DDS_GUID_", 9) == 0) {
        t += 9;
    }
    if (strcasecmp(t, "AUTO") == 0 || strcasecmp(t, "UNKNOWN") == 0) {
        std::memset(out.value, 0, sizeof out.value);
        return true;
    }
    DDS_GUID_t g{};
    int count = 0;
    size_t i = 0;
    // Walks the text from one octet to the next. For "1, 2": b = 0 and e = 1 give "1"; then i = 1,
    // b = 3 and e = npos give "2", and i jumps to the end. Runs of separators count as one, so
    // empty parts cannot arise.
    while (i < text.size()) {
        size_t b = text.find_first_not_of(" ,\t\r\n", i);
        if (b == std::string::npos) {
            break;
        }
        size_t e = text.find_first_of(" ,\t\r\n", b);
        std::string part = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
        DDS_XMLContext c = context_for(n);
        DDS_Long v = DDS_XMLHelper_str_to_int_with_interval(part.c_str(), 0, 255, &c);
        // The count test must come before the store below: a 17th number would otherwise be
        // written past the end of the 16-octet array. A number outside 0 to 255 fails through the
        // error flag.
        if (c.error || count >= 16) {
            return illegal(n, text, "16 octets");
        }
        g.value[count++] = static_cast<DDS_Octet>(v);
        i = e == std::string::npos ? text.size() : e;
    }
    if (count != 16) {
        return illegal(n, text, "16 octets");
    }
    out = g;
    return true;
}

// Declared ahead because apply_field and apply_fields call each other for nested records.
bool apply_fields(const Field *fields, void *base, const xmlNode *element);

// Adds the row's offset to the base and hands the typed address to the reader for the kind. base
// must point to the struct that the row's table was written for; with void pointers the compiler
// cannot check this.
bool apply_field(const Field &f, void *base, const xmlNode *n) {
    char *at = static_cast<char *>(base) + f.offset;
    switch (f.kind) {
    case FieldKind::long_value:
        return read_long(n, *reinterpret_cast<DDS_Long *>(at));
    case FieldKind::ulong_value:
        return read_ulong(n, *reinterpret_cast<DDS_UnsignedLong *>(at));
    case FieldKind::boolean:
        return read_bool(n, *reinterpret_cast<DDS_Boolean *>(at));
    case FieldKind::duration:
        return read_duration(n, *reinterpret_cast<DDS_Duration_t *>(at));
    case FieldKind::enumeration: {
        DDS_Long v = 0;
        if (!read_enum(n, f.enums, v)) {
            return false;
        }
        // The value is copied as bytes because the row does not know which enumeration type the
        // member has.
        std::memcpy(at, &v, sizeof v); // every enumeration member is int-sized
        return true;
    }
    case FieldKind::transport_mask:
        return read_mask(n, *reinterpret_cast<DDS_Long *>(at));
    case FieldKind::string:
    case FieldKind::entity_name: {
        // Names and strings are kept exactly as written, blanks included. size() counts bytes, so
        // a character that takes several bytes uses up more than one of the allowed length.
        std::string text = element_text(n);
        if (f.kind == FieldKind::entity_name && text.size() > DDS_ENTITY_NAME_MAX_LENGTH) {
            return illegal(n, text, "a name of at most 255 characters");
        }
        char *copy = nullptr;
        // The copy is made before the old string is freed, so a failed allocation leaves the field
        // with its old text. The slot has to hold null or a string that free_string may release,
        // which is why the record must be initialized beforehand.
        if (!dup_string(&copy, text.c_str())) {
            return false;
        }
        char **slot = reinterpret_cast<char **>(at);
        free_string(slot);
        *slot = copy;
        return true;
    }
    case FieldKind::string_seq:
        return read_string_seq(n, *reinterpret_cast<DDS_StringSeq *>(at));
    case FieldKind::octets: {
        std::string text = element_text(n);
        return DDS_QosPolicyHelper_set_octets(reinterpret_cast<DDS_OctetSeq *>(at), text.data(),
                                              static_cast<DDS_Long>(text.size())) == DDS_RETCODE_OK;
    }
    case FieldKind::properties:
        return read_properties(n, *reinterpret_cast<DDS_PropertySeq *>(at));
    case FieldKind::endpoint_groups:
        return read_groups(n, *reinterpret_cast<DDS_EndpointGroupSeq *>(at));
    case FieldKind::representation_ids:
        return read_representations(n, *reinterpret_cast<DDS_DataRepresentationIdSeq *>(at));
    case FieldKind::guid:
        return read_guid(n, *reinterpret_cast<DDS_GUID_t *>(at));
    case FieldKind::record:
        // The address of the nested struct becomes the new base, in line with the offsets in the
        // sub table, which start again from 0. Members not mentioned in the nested element keep
        // their values.
        return apply_fields(f.sub, at, n);
    }
    // Reached only for a kind without a case above, and treated as a failure.
    return false;
}

// Goes through the document's children, not the table, so values are applied in document order. If
// a scalar tag occurs twice, the later one wins; a repeated record is merged member by member.
bool apply_fields(const Field *fields, void *base, const xmlNode *element) {
    bool ok = true;
    for (const xmlNode *c = first_child_element(element); c != nullptr; c = next_element(c)) {
        const char *tag = reinterpret_cast<const char *>(c->name);
        const Field *found = nullptr;
        for (const Field *f = fields; f->tag != nullptr; ++f) {
            if (std::strcmp(f->tag, tag) == 0) {
                found = f;
                break;
            }
        }
        // An unknown tag is skipped with a warning and does not change the result, so a document
        // with policies this table lacks can still be loaded.
        if (found == nullptr) {
            QELXML_LOG_WARN("%s:%ld: <%s> inside <%s> is not used by this platform; ignored", file_of(c), line_of(c),
                            tag, reinterpret_cast<const char *>(element->name));
            continue;
        }
        // A failed field does not stop the loop. The rest is still read, so one run logs the
        // faults of all the fields, and good values are stored even though the result is false.
        if (!apply_field(*found, base, c)) {
            ok = false;
        }
    }
    return ok;
}

// Picks the top table for a kind. The table and the struct type used for the same kind in the
// qos_record functions must match, since the offsets are applied to that record unchecked.
const Field *fields_of(QosKind kind) {
    switch (kind) {
    case QosKind::participant_factory: return kFactoryQos;
    case QosKind::participant: return kParticipantQos;
    case QosKind::topic: return kTopicQos;
    case QosKind::publisher: return kPublisherQos;
    case QosKind::subscriber: return kSubscriberQos;
    case QosKind::datareader: return kDataReaderQos;
    case QosKind::datawriter: return kDataWriterQos;
    case QosKind::none: break;
    }
    return nullptr;
}

} // namespace

// Two spellings are accepted for participants, readers and writers, such as "datareader_qos" and
// "reader_qos". Null or an unknown tag gives QosKind::none, so a caller can use this to test
// whether an element is a QoS element at all. The comparison is case-sensitive.
QosKind qos_kind_of_tag(const char *tag) {
    if (tag == nullptr) {
        return QosKind::none;
    }
    struct Entry {
        const char *tag;
        QosKind kind;
    };
    static const Entry entries[] = {{"participant_factory_qos", QosKind::participant_factory},
                                    {"domain_participant_qos", QosKind::participant},
                                    {"participant_qos", QosKind::participant},
                                    {"topic_qos", QosKind::topic},
                                    {"publisher_qos", QosKind::publisher},
                                    {"subscriber_qos", QosKind::subscriber},
                                    {"datareader_qos", QosKind::datareader},
                                    {"reader_qos", QosKind::datareader},
                                    {"datawriter_qos", QosKind::datawriter},
                                    {"writer_qos", QosKind::datawriter}};
    for (const Entry &e : entries) {
        if (std::strcmp(e.tag, tag) == 0) {
            return e.kind;
        }
    }
    return QosKind::none;
}

// Gives one fixed tag per kind, so an alias is not given back: "writer_qos" becomes
// QosKind::datawriter and then "datawriter_qos". Feeding the result to qos_kind_of_tag returns the
// same kind, and "?" for none leads back to none. The strings are literals and must not be freed.
const char *qos_kind_name(QosKind kind) {
    switch (kind) {
    case QosKind::participant_factory: return "participant_factory_qos";
    case QosKind::participant: return "domain_participant_qos";
    case QosKind::topic: return "topic_qos";
    case QosKind::publisher: return "publisher_qos";
    case QosKind::subscriber: return "subscriber_qos";
    case QosKind::datareader: return "datareader_qos";
    case QosKind::datawriter: return "datawriter_qos";
    case QosKind::none: break;
    }
    return "?";
}

// Tells a caller that handles records as untyped memory how many bytes to set aside before
// qos_record_initialize. 0 means the kind has no record.
size_t qos_record_size(QosKind kind) {
    switch (kind) {
    case QosKind::participant_factory: return sizeof(DDS_DomainParticipantFactoryQos);
    case QosKind::participant: return sizeof(DDS_DomainParticipantQos);
    case QosKind::topic: return sizeof(DDS_TopicQos);
    case QosKind::publisher: return sizeof(DDS_PublisherQos);
    case QosKind::subscriber: return sizeof(DDS_SubscriberQos);
    case QosKind::datareader: return sizeof(DDS_DataReaderQos);
    case QosKind::datawriter: return sizeof(DDS_DataWriterQos);
    case QosKind::none: break;
    }
    return 0;
}

// Must run on new memory before qos_record_copy, apply_qos_element or qos_record_finalize, since
// these may release strings and lists found in the record. The kind must be the one used for the
// size; the cast cannot detect a mismatch.
bool qos_record_initialize(QosKind kind, void *record) {
    switch (kind) {
    case QosKind::participant_factory: return DDS_DomainParticipantFactoryQos_initialize(static_cast<DDS_DomainParticipantFactoryQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::participant: return DDS_DomainParticipantQos_initialize(static_cast<DDS_DomainParticipantQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::topic: return DDS_TopicQos_initialize(static_cast<DDS_TopicQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::publisher: return DDS_PublisherQos_initialize(static_cast<DDS_PublisherQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::subscriber: return DDS_SubscriberQos_initialize(static_cast<DDS_SubscriberQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::datareader: return DDS_DataReaderQos_initialize(static_cast<DDS_DataReaderQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::datawriter: return DDS_DataWriterQos_initialize(static_cast<DDS_DataWriterQos *>(record)) == DDS_RETCODE_OK;
    case QosKind::none: break;
    }
    return false;
}

// Releases what the record holds, not the memory of the record itself, which stays with the
// caller. For QosKind::none it does nothing.
void qos_record_finalize(QosKind kind, void *record) {
    switch (kind) {
    case QosKind::participant_factory: DDS_DomainParticipantFactoryQos_finalize(static_cast<DDS_DomainParticipantFactoryQos *>(record)); break;
    case QosKind::participant: DDS_DomainParticipantQos_finalize(static_cast<DDS_DomainParticipantQos *>(record)); break;
    case QosKind::topic: DDS_TopicQos_finalize(static_cast<DDS_TopicQos *>(record)); break;
    case QosKind::publisher: DDS_PublisherQos_finalize(static_cast<DDS_PublisherQos *>(record)); break;
    case QosKind::subscriber: DDS_SubscriberQos_finalize(static_cast<DDS_SubscriberQos *>(record)); break;
    case QosKind::datareader: DDS_DataReaderQos_finalize(static_cast<DDS_DataReaderQos *>(record)); break;
    case QosKind::datawriter: DDS_DataWriterQos_finalize(static_cast<DDS_DataWriterQos *>(record)); break;
    case QosKind::none: break;
    }
}

// Both records must be of the given kind, and dst already initialized. Copying a base record and
// then calling apply_qos_element on the copy is how inherited values carry over. False means the
// copy failed or the kind is none.
bool qos_record_copy(QosKind kind, void *dst, const void *src) {
    switch (kind) {
    case QosKind::participant_factory: return DDS_DomainParticipantFactoryQos_copy(static_cast<DDS_DomainParticipantFactoryQos *>(dst), static_cast<const DDS_DomainParticipantFactoryQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::participant: return DDS_DomainParticipantQos_copy(static_cast<DDS_DomainParticipantQos *>(dst), static_cast<const DDS_DomainParticipantQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::topic: return DDS_TopicQos_copy(static_cast<DDS_TopicQos *>(dst), static_cast<const DDS_TopicQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::publisher: return DDS_PublisherQos_copy(static_cast<DDS_PublisherQos *>(dst), static_cast<const DDS_PublisherQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::subscriber: return DDS_SubscriberQos_copy(static_cast<DDS_SubscriberQos *>(dst), static_cast<const DDS_SubscriberQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::datareader: return DDS_DataReaderQos_copy(static_cast<DDS_DataReaderQos *>(dst), static_cast<const DDS_DataReaderQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::datawriter: return DDS_DataWriterQos_copy(static_cast<DDS_DataWriterQos *>(dst), static_cast<const DDS_DataWriterQos *>(src)) == DDS_RETCODE_OK;
    case QosKind::none: break;
    }
    return false;
}

// Entry point for applying a whole QoS element. It returns false for a kind without a table or a
// null argument, without touching the record. After a false result from apply_fields the record
// may be partly updated, so a caller that needs all or nothing should work on a copy.
bool apply_qos_element(QosKind kind, void *record, const xmlNode *element) {
    const Field *fields = fields_of(kind);
    if (fields == nullptr || record == nullptr || element == nullptr) {
        return false;
    }
    return apply_fields(fields, record, element);
}

} // namespace qelxml
