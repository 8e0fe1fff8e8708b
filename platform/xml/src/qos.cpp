// The platform's QoS records: default values, deep copy, comparison and release.
#include "vesk/xml/qos.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <new>

#include "log.h"
#include "qos_internal.h"

namespace qelxml {

// ---------------------------------------------------------------------------------------------
// Strings and sequences

bool dup_string(char **dst, const char *src) {
    *dst = nullptr;
    // A null source succeeds with a null copy, so optional strings need no check in the callers.
    // False therefore means one thing only: malloc failed.
    if (src == nullptr) {
        return true;
    }
    size_t n = std::strlen(src);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr) {
        QELXML_LOG_ERROR("out of memory for a string of length %zu", n);
        return false;
    }
    // The n + 1 bytes include the terminator; "abc" copies 4 bytes.
    std::memcpy(copy, src, n + 1);
    *dst = copy;
    return true;
}

// Takes the address of the pointer so that it can be nulled. A second call then frees null, which
// does nothing. The string must come from malloc, as those of dup_string do.
void free_string(char **s) {
    std::free(*s);
    *s = nullptr;
}

// Null equals only null: a null string and an empty one count as different, which matters to every
// record comparison built on this.
static bool string_equal(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

// Lets one set of helpers serve every sequence type. The cast relies on each sequence struct
// having the same field layout as DDS_SeqHeader.
template <class Seq> static DDS_SeqHeader *header(Seq &s) { return reinterpret_cast<DDS_SeqHeader *>(&s); }
template <class Seq> static const DDS_SeqHeader *header(const Seq &s) {
    return reinterpret_cast<const DDS_SeqHeader *>(&s);
}

// A sequence member left all zero (a record made with an _INITIALIZER value) is set up first.
static void ensure_initialized(DDS_SeqHeader *h) {
    // All three conditions must hold, so a sequence that already has a buffer or a capacity is
    // left alone. The set-up matters to seq_push: with _absolute_maximum still zero, its first
    // growth to 4 would be clamped to 0 and refused.
    if (!h->_initialized && h->_contiguous_buffer == nullptr && h->_maximum == 0) {
        DDS_Seq_initialize(h);
    }
}

// Initializing again after the release leaves an empty sequence that can be filled or finalized
// once more, rather than a header describing a released buffer.
static void seq_finalize(DDS_SeqHeader *h, const DDS_SeqElementOps *ops) {
    DDS_Seq_finalize(h, ops);
    DDS_Seq_initialize(h);
}

// Overwrites the header of dst without releasing anything, so dst must not own a buffer on entry.
// Callers finalize it first or pass a fresh sequence.
static bool seq_copy(DDS_SeqHeader *dst, const DDS_SeqHeader *src, const DDS_SeqElementOps *ops) {
    DDS_Seq_initialize(dst);
    // An empty source leaves dst empty and allocates nothing, even when the source has spare
    // capacity.
    if (src->_length == 0) {
        return true;
    }
    if (!DDS_Seq_copy(dst, src, ops)) {
        QELXML_LOG_ERROR("failed to copy a sequence of %u elements", src->_length);
        // Drops the elements copied before the failure, so the caller gets an empty sequence and
        // has nothing to clean up.
        seq_finalize(dst, ops);
        return false;
    }
    return true;
}

// Adds one element at the end, growing the buffer by doubling; null when it cannot grow.
static void *seq_push(DDS_SeqHeader *h, const DDS_SeqElementOps *ops) {
    // Needed before the capacity test, because the limit read below is only meaningful once the
    // header has been set up.
    ensure_initialized(h);
    // Capacities run 0, 4, 8, 16 and so on, cut to the absolute maximum. With a limit of 6, a full
    // buffer of 4 asks for 8 and gets 6; when those 6 are used, the next request is cut to 6 again
    // and fails the test below.
    if (h->_length == h->_maximum) {
        DDS_UnsignedLong m = h->_maximum < 4 ? 4 : h->_maximum * 2;
        if (m > h->_absolute_maximum) {
            m = h->_absolute_maximum;
        }
        // The first test catches a sequence already at its limit and also a doubling that wraps
        // around: 0x80000000 times 2 is 0 in 32 bits, which is not above the length.
        if (m <= h->_length || !DDS_Seq_set_maximum(h, m, ops)) {
            QELXML_LOG_ERROR("cannot grow a sequence of %u elements", h->_length);
            return nullptr;
        }
    }
    // The new element counts as part of the sequence before it is filled. A caller that then fails
    // to fill it must lower _length again, as the append functions do.
    ++h->_length;
    // The buffer is addressed in bytes, since the element type is unknown here. With a new length
    // of 3 and 16-byte elements, the slot starts at byte 32.
    return static_cast<char *>(h->_contiguous_buffer) + (h->_length - 1) * ops->element_size;
}

void octets_finalize(DDS_OctetSeq &s) { seq_finalize(header(s), &DDS_g_seq_ops_1); }

bool octets_copy(DDS_OctetSeq &dst, const DDS_OctetSeq &src) { return seq_copy(header(dst), header(src), &DDS_g_seq_ops_1); }

// Only the used length is compared, so a difference in capacity does not matter. The zero-length
// test keeps memcmp away from buffers that may be null.
static bool octets_equal(const DDS_OctetSeq &a, const DDS_OctetSeq &b) {
    return a._length == b._length &&
           (a._length == 0 || std::memcmp(a._contiguous_buffer, b._contiguous_buffer, a._length) == 0);
}

void strings_finalize(DDS_StringSeq &s) { seq_finalize(header(s), &DDS_g_seq_ops_string); }

// Stores a copy of the value, with null stored as an empty string. On failure the sequence keeps
// its former length.
bool strings_append(DDS_StringSeq &s, const char *value) {
    auto *slot = static_cast<char **>(seq_push(header(s), &DDS_g_seq_ops_string));
    if (slot == nullptr) {
        return false;
    }
    if (DDS_String_replace(slot, value != nullptr ? value : "") == nullptr) {
        QELXML_LOG_ERROR("out of memory for a string");
        // Takes back the slot that seq_push had already counted.
        --s._length;
        return false;
    }
    return true;
}

bool strings_copy(DDS_StringSeq &dst, const DDS_StringSeq &src) {
    return seq_copy(header(dst), header(src), &DDS_g_seq_ops_string);
}

// Position matters: the same strings in another order are unequal.
static bool strings_equal(const DDS_StringSeq &a, const DDS_StringSeq &b) {
    if (a._length != b._length) {
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < a._length; ++i) {
        if (!string_equal(a._contiguous_buffer[i], b._contiguous_buffer[i])) {
            return false;
        }
    }
    return true;
}

// Releases the strings an element owns but not the element itself, whose memory belongs to the
// sequence buffer. Both pointers become null, so the slot can be filled again.
static void property_fini(void *e, const DDS_TypeDeallocationParams_t *) {
    auto *p = static_cast<DDS_Property_t *>(e);
    free_string(&p->name);
    free_string(&p->value);
}

// An element callback for sequence copies that properties_append also calls directly. The
// destination must hold null or owned strings, because they are freed before the new ones go in.
static DDS_Boolean property_copy(void *d, const void *s) {
    auto *dst = static_cast<DDS_Property_t *>(d);
    const auto *src = static_cast<const DDS_Property_t *>(s);
    char *name = nullptr;
    char *value = nullptr;
    // Both copies are made before dst is touched, so a failure leaves the old property whole. If
    // the first copy fails, name is null and the free does nothing; if the second fails, it
    // releases the first.
    if (!dup_string(&name, src->name) || !dup_string(&value, src->value)) {
        std::free(name);
        return DDS_BOOLEAN_FALSE;
    }
    property_fini(dst, nullptr);
    dst->name = name;
    dst->value = value;
    dst->propagate = src->propagate;
    return DDS_BOOLEAN_TRUE;
}

// The role name is the one thing an endpoint group owns; the quorum count needs no release.
static void group_fini(void *e, const DDS_TypeDeallocationParams_t *) {
    free_string(&static_cast<DDS_EndpointGroup_t *>(e)->role_name);
}

// Follows the same order as property_copy: duplicate first, release the old role name next, assign
// last. A failed duplicate leaves the destination as it was.
static DDS_Boolean group_copy(void *d, const void *s) {
    auto *dst = static_cast<DDS_EndpointGroup_t *>(d);
    const auto *src = static_cast<const DDS_EndpointGroup_t *>(s);
    char *role = nullptr;
    if (!dup_string(&role, src->role_name)) {
        return DDS_BOOLEAN_FALSE;
    }
    group_fini(dst, nullptr);
    dst->role_name = role;
    dst->quorum_count = src->quorum_count;
    return DDS_BOOLEAN_TRUE;
}

} // namespace qelxml

extern "C" {
// Ties the element callbacks to the generic sequence code. The size entry also gives seq_push its
// stride, so it must be the size of the real element type.
const DDS_SeqElementOps DDS_g_seq_ops_property = {sizeof(DDS_Property_t), nullptr, qelxml::property_fini,
                                                  qelxml::property_copy};
const DDS_SeqElementOps DDS_g_seq_ops_endpoint_group = {sizeof(DDS_EndpointGroup_t), nullptr, qelxml::group_fini,
                                                        qelxml::group_copy};
}

namespace qelxml {

static void properties_finalize(DDS_PropertySeq &s) { seq_finalize(header(s), &DDS_g_seq_ops_property); }

// Appends without looking for an existing property of that name; the public add and assert
// functions make that check first. A null value is stored as an empty string.
static bool properties_append(DDS_PropertySeq &s, const char *name, const char *value, DDS_Boolean propagate) {
    // This temporary only borrows the caller's strings. The const_casts fit the struct's field
    // types, property_copy reads the strings without changing them, and nothing here may finalize
    // src.
    DDS_Property_t src{const_cast<char *>(name), const_cast<char *>(value != nullptr ? value : ""), propagate};
    auto *slot = static_cast<DDS_Property_t *>(seq_push(header(s), &DDS_g_seq_ops_property));
    if (slot == nullptr) {
        return false;
    }
    if (!property_copy(slot, &src)) {
        QELXML_LOG_ERROR("out of memory for property \"%s\"", name);
        // Undoes the count made by seq_push, so a half-made property is never visible.
        --s._length;
        return false;
    }
    return true;
}

static bool properties_copy(DDS_PropertySeq &dst, const DDS_PropertySeq &src) {
    return seq_copy(header(dst), header(src), &DDS_g_seq_ops_property);
}

// Compares by position, so two policies with the same properties added in a different order are
// unequal.
static bool properties_equal(const DDS_PropertySeq &a, const DDS_PropertySeq &b) {
    if (a._length != b._length) {
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < a._length; ++i) {
        const DDS_Property_t &x = a._contiguous_buffer[i];
        const DDS_Property_t &y = b._contiguous_buffer[i];
        // The propagate flags are compared as truth values: 1 and 2 both mean set.
        if (!string_equal(x.name, y.name) || !string_equal(x.value, y.value) || (x.propagate != 0) != (y.propagate != 0)) {
            return false;
        }
    }
    return true;
}

static void groups_finalize(DDS_EndpointGroupSeq &s) { seq_finalize(header(s), &DDS_g_seq_ops_endpoint_group); }

// The role is borrowed for the temporary and duplicated by group_copy. The count is lowered again
// if that fails, so the list holds only complete groups.
static bool groups_append(DDS_EndpointGroupSeq &s, const char *role, DDS_Long quorum) {
    DDS_EndpointGroup_t src{const_cast<char *>(role), quorum};
    auto *slot = static_cast<DDS_EndpointGroup_t *>(seq_push(header(s), &DDS_g_seq_ops_endpoint_group));
    if (slot == nullptr) {
        return false;
    }
    if (!group_copy(slot, &src)) {
        --s._length;
        return false;
    }
    return true;
}

static bool groups_copy(DDS_EndpointGroupSeq &dst, const DDS_EndpointGroupSeq &src) {
    return seq_copy(header(dst), header(src), &DDS_g_seq_ops_endpoint_group);
}

// Role names are compared by content, quorum counts by value, and both by position in the list.
static bool groups_equal(const DDS_EndpointGroupSeq &a, const DDS_EndpointGroupSeq &b) {
    if (a._length != b._length) {
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < a._length; ++i) {
        if (!string_equal(a._contiguous_buffer[i].role_name, b._contiguous_buffer[i].role_name) ||
            a._contiguous_buffer[i].quorum_count != b._contiguous_buffer[i].quorum_count) {
            return false;
        }
    }
    return true;
}

static void ids_finalize(DDS_DataRepresentationIdSeq &s) { seq_finalize(header(s), &DDS_g_seq_ops_2); }

static bool ids_copy(DDS_DataRepresentationIdSeq &dst, const DDS_DataRepresentationIdSeq &src) {
    return seq_copy(header(dst), header(src), &DDS_g_seq_ops_2);
}

// The order of the ids is significant: {0, 2} and {2, 0} differ.
static bool ids_equal(const DDS_DataRepresentationIdSeq &a, const DDS_DataRepresentationIdSeq &b) {
    if (a._length != b._length) {
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < a._length; ++i) {
        if (a._contiguous_buffer[i] != b._contiguous_buffer[i]) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Field-by-field equality. `eq` overloads cover every member type; a record's equality lists its
// members once with QELXML_EQ.

static bool eq(DDS_Long a, DDS_Long b) { return a == b; }
static bool eq(DDS_UnsignedLong a, DDS_UnsignedLong b) { return a == b; }
// Any non-zero value counts as true, so flags stored as 1 and as 255 are equal.
static bool eq(DDS_Boolean a, DDS_Boolean b) { return (a != 0) == (b != 0); }
// Compares the two fields as stored, without normalizing: {1, 0} and {0, 1000000000} are unequal.
static bool eq(const DDS_Duration_t &a, const DDS_Duration_t &b) { return a.sec == b.sec && a.nanosec == b.nanosec; }
// A char* member selects this overload rather than the void pointer one below, because adding
// const ranks above a conversion to void*. Strings are thus compared by content.
static bool eq(const char *a, const char *b) { return string_equal(a, b); }
// Compares addresses, not what they point to. It serves opaque members such as plugin_data, whose
// size and type are unknown here.
static bool eq(const void *a, const void *b) { return a == b; }
// A GUID is compared as its 16 raw bytes.
static bool eq(const DDS_GUID_t &a, const DDS_GUID_t &b) { return std::memcmp(a.value, b.value, 16) == 0; }
static bool eq(const DDS_OctetSeq &a, const DDS_OctetSeq &b) { return octets_equal(a, b); }
static bool eq(const DDS_StringSeq &a, const DDS_StringSeq &b) { return strings_equal(a, b); }
static bool eq(const DDS_PropertySeq &a, const DDS_PropertySeq &b) { return properties_equal(a, b); }
static bool eq(const DDS_EndpointGroupSeq &a, const DDS_EndpointGroupSeq &b) { return groups_equal(a, b); }
static bool eq(const DDS_DataRepresentationIdSeq &a, const DDS_DataRepresentationIdSeq &b) { return ids_equal(a, b); }
// Restricted to enum types, and both arguments must have the same enum type. As an exact match, it
// is chosen over the integer overloads, which would need a conversion.
template <class E, class = std::enable_if_t<std::is_enum_v<E>>> static bool eq(E a, E b) { return a == b; }

// The names a and b are the parameters of the function that QELXML_EQ_RECORD generates, so this
// macro only works inside it.
#define QELXML_EQ_1(m) eq(a.m, b.m)
// Generates an eq overload from a list of member names. Nothing checks that the list is complete:
// a member left out is ignored, and two records that differ only there compare equal. A field
// added to a record must be added to its list too.
#define QELXML_EQ_RECORD(T, ...)                                                                            \
    static bool eq(const T &a, const T &b) { return QELXML_FOR_EACH_AND(QELXML_EQ_1, __VA_ARGS__); }

// Records made of DDS_Long and DDS_UnsignedLong only: no padding, bytes compare exactly.
#define QELXML_EQ_BYTES(T)                                                                                  \
    static bool eq(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// The order from here on matters. Each generated eq calls the overloads of its members' types, and
// these must already be declared, so policies come before the entity records and the RTPS protocol
// records before the protocol policies that contain them. A type that gains a pointer, a flag
// narrower than its neighbours or any padding must leave this byte-compared group.
QELXML_EQ_BYTES(DDS_UserObjectQosPolicy)
QELXML_EQ_BYTES(DDS_DomainParticipantResourceLimitsQosPolicy)
QELXML_EQ_BYTES(DDS_WireProtocolQosPolicy)
QELXML_EQ_BYTES(DDS_SystemResourceLimitsQosPolicy)
QELXML_EQ_BYTES(DDS_ResourceLimitsQosPolicy)

QELXML_EQ_RECORD(DDS_DurabilityQosPolicy, kind, writer_depth, direct_communication)
QELXML_EQ_RECORD(DDS_DurabilityServiceQosPolicy, service_cleanup_delay, history_kind, history_depth, max_samples,
                 max_instances, max_samples_per_instance)
QELXML_EQ_RECORD(DDS_HistoryQosPolicy, kind, depth)
QELXML_EQ_RECORD(DDS_ReliabilityQosPolicy, kind, max_blocking_time, acknowledgment_kind)
QELXML_EQ_RECORD(DDS_OwnershipQosPolicy, kind)
QELXML_EQ_RECORD(DDS_OwnershipStrengthQosPolicy, value)
QELXML_EQ_RECORD(DDS_DestinationOrderQosPolicy, kind, scope, source_timestamp_tolerance)
QELXML_EQ_RECORD(DDS_DeadlineQosPolicy, period)
QELXML_EQ_RECORD(DDS_LatencyBudgetQosPolicy, duration)
QELXML_EQ_RECORD(DDS_LivelinessQosPolicy, kind, lease_duration, assertions_per_lease_duration)
QELXML_EQ_RECORD(DDS_LifespanQosPolicy, duration)
QELXML_EQ_RECORD(DDS_TransportPriorityQosPolicy, value)
QELXML_EQ_RECORD(DDS_TimeBasedFilterQosPolicy, minimum_separation)
QELXML_EQ_RECORD(DDS_PresentationQosPolicy, access_scope, coherent_access, ordered_access)
QELXML_EQ_RECORD(DDS_PartitionQosPolicy, name)
QELXML_EQ_RECORD(DDS_UserDataQosPolicy, value)
QELXML_EQ_RECORD(DDS_TopicDataQosPolicy, value)
QELXML_EQ_RECORD(DDS_GroupDataQosPolicy, value)
QELXML_EQ_RECORD(DDS_WriterDataLifecycleQosPolicy, autodispose_unregistered_instances,
                 autopurge_unregistered_instances_delay, autopurge_disposed_instances_delay)
QELXML_EQ_RECORD(DDS_ReaderDataLifecycleQosPolicy, autopurge_nowriter_samples_delay, autopurge_disposed_samples_delay,
                 autopurge_disposed_instances_delay)
QELXML_EQ_RECORD(DDS_EntityFactoryQosPolicy, autoenable_created_entities)
QELXML_EQ_RECORD(DDS_DataRepresentationQosPolicy, value)
QELXML_EQ_RECORD(DDS_TypeConsistencyEnforcementQosPolicy, kind, ignore_sequence_bounds, ignore_string_bounds,
                 ignore_member_names, prevent_type_widening, force_type_validation, ignore_enum_literal_names)
QELXML_EQ_RECORD(DDS_EntityNameQosPolicy, name, role_name)
QELXML_EQ_RECORD(DDS_PropertyQosPolicy, value)
QELXML_EQ_RECORD(DDS_ServiceQosPolicy, kind)
QELXML_EQ_RECORD(DDS_DiscoveryQosPolicy, initial_peers, multicast_receive_addresses, accept_unknown_peers)
QELXML_EQ_RECORD(DDS_DiscoveryConfigQosPolicy, participant_liveliness_lease_duration,
                 participant_liveliness_assert_period, remote_participant_purge_kind_delay,
                 max_liveliness_loss_detection_period, initial_participant_announcements,
                 min_initial_participant_announcement_period, max_initial_participant_announcement_period,
                 request_types_filter)
QELXML_EQ_RECORD(DDS_TransportBuiltinQosPolicy, mask)
QELXML_EQ_RECORD(DDS_RtpsReliableWriterProtocol_t, low_watermark, high_watermark, heartbeat_period,
                 fast_heartbeat_period, late_joiner_heartbeat_period, virtual_heartbeat_period,
                 samples_per_virtual_heartbeat, max_heartbeat_retries, inactivate_nonprogressing_readers,
                 heartbeats_per_max_samples, min_nack_response_delay, max_nack_response_delay,
                 nack_suppression_duration, max_bytes_per_nack_response,
                 disable_positive_acks_min_sample_keep_duration, disable_positive_acks_max_sample_keep_duration,
                 min_send_window_size, max_send_window_size, send_window_increase_factor,
                 send_window_decrease_factor)
QELXML_EQ_RECORD(DDS_RtpsReliableReaderProtocol_t, min_heartbeat_response_delay, max_heartbeat_response_delay,
                 heartbeat_suppression_duration, nack_period, receive_window_size, round_trip_time)
QELXML_EQ_RECORD(DDS_DataWriterProtocolQosPolicy, virtual_guid, rtps_object_id, push_on_write, disable_positive_acks,
                 disable_inline_keyhash, serialize_key_with_dispose, propagate_app_ack_with_no_response,
                 propagate_dispose_of_unregistered_instances, propagate_unregister_of_disposed_instances,
                 rtps_reliable_writer)
QELXML_EQ_RECORD(DDS_DataReaderProtocolQosPolicy, virtual_guid, rtps_object_id, expects_inline_qos,
                 disable_positive_acks, propagate_dispose_of_unregistered_instances,
                 propagate_unregister_of_disposed_instances, rtps_reliable_reader)
QELXML_EQ_RECORD(DDS_BatchQosPolicy, enable, max_data_bytes, max_meta_data_bytes, max_samples, max_flush_delay,
                 source_timestamp_resolution, thread_safe_write)
QELXML_EQ_RECORD(DDS_TopicQueryDispatchQosPolicy, enable, publication_period, samples_per_period)
QELXML_EQ_RECORD(DDS_DataReaderTopicQueryQosPolicy, replay_on_matched_writers, max_topic_queries)
QELXML_EQ_RECORD(DDS_DataWriterResourceLimitsQosPolicy, initial_concurrent_blocking_threads,
                 max_concurrent_blocking_threads, max_remote_reader_filters, initial_batches, max_batches,
                 max_remote_readers, max_app_ack_remote_readers, initial_virtual_writers, max_virtual_writers,
                 max_remote_participants_per_virtual_writer, max_remote_readers_per_virtual_writer,
                 writer_loaned_sample_allocation_initial, max_active_topic_queries, initialize_writer_loaned_sample)
QELXML_EQ_RECORD(DDS_DataReaderResourceLimitsQosPolicy, max_remote_writers, max_remote_writers_per_instance,
                 max_samples_per_remote_writer, max_infos, initial_remote_writers,
                 initial_remote_writers_per_instance, initial_infos, initial_outstanding_reads,
                 max_outstanding_reads, max_samples_per_read, disable_fragmentation_support, max_fragmented_samples,
                 initial_fragmented_samples, max_fragmented_samples_per_remote_writer, max_fragments_per_sample,
                 dynamically_allocate_fragmented_samples, max_total_instances, max_remote_virtual_writers,
                 initial_remote_virtual_writers, max_remote_virtual_writers_per_instance,
                 initial_remote_virtual_writers_per_instance, max_remote_writers_per_sample,
                 max_query_condition_filters, max_app_ack_response_length, keep_minimum_state_for_instances,
                 initial_topic_queries, max_topic_queries, allocate_samples_on_demand)
QELXML_EQ_RECORD(DDS_TypeSupportQosPolicy, plugin_data, cdr_padding_kind)
QELXML_EQ_RECORD(DDS_AvailabilityQosPolicy, enable_required_subscriptions, max_data_availability_waiting_time,
                 max_endpoint_availability_waiting_time, required_matched_endpoint_groups)
QELXML_EQ_RECORD(DDS_PublishModeQosPolicy, kind, flow_controller_name, priority)
QELXML_EQ_RECORD(DDS_ProfileQosPolicy, string_profile, url_profile, ignore_user_profile, ignore_environment_profile,
                 ignore_resource_profile, string_profile_dtd, ignore_is_default_qos_attribute)
QELXML_EQ_RECORD(DDS_LoggingQosPolicy, verbosity, category, print_format, output_file, output_file_suffix,
                 max_bytes_per_file, max_files)
QELXML_EQ_RECORD(DDS_MonitoringQosPolicy, enable, application_name, domain_id, period)
QELXML_EQ_RECORD(DDS_DatabaseQosPolicy, cleanup_period, shutdown_timeout, initial_records, max_skiplist_level,
                 max_weak_references, initial_weak_references)

QELXML_EQ_RECORD(DDS_DomainParticipantFactoryQos, entity_factory, resource_limits, profile, logging, monitoring,
                 service)
QELXML_EQ_RECORD(DDS_DomainParticipantQos, user_data, entity_factory, wire_protocol, transport_builtin, discovery,
                 resource_limits, database, discovery_config, property, participant_name, service, user_object,
                 partition, type_support)
QELXML_EQ_RECORD(DDS_TopicQos, topic_data, durability, durability_service, deadline, latency_budget, liveliness,
                 reliability, destination_order, history, resource_limits, transport_priority, lifespan, ownership,
                 representation)
QELXML_EQ_RECORD(DDS_PublisherQos, presentation, partition, group_data, entity_factory, publisher_name)
QELXML_EQ_RECORD(DDS_SubscriberQos, presentation, partition, group_data, entity_factory, subscriber_name)
QELXML_EQ_RECORD(DDS_DataWriterQos, durability, durability_service, deadline, latency_budget, liveliness, reliability,
                 destination_order, history, resource_limits, transport_priority, lifespan, user_data, ownership,
                 ownership_strength, writer_data_lifecycle, representation, writer_resource_limits, protocol,
                 property, service, batch, publish_mode, availability, publication_name, topic_query_dispatch,
                 type_support, type_consistency)
QELXML_EQ_RECORD(DDS_DataReaderQos, durability, deadline, latency_budget, liveliness, reliability, destination_order,
                 history, resource_limits, user_data, ownership, time_based_filter, reader_data_lifecycle,
                 representation, type_consistency, reader_resource_limits, protocol, property, service,
                 availability, subscription_name, topic_query, type_support)

// ---------------------------------------------------------------------------------------------
// Owned members: release and deep copy. A record is first copied byte for byte; then each owned
// member is replaced by its own copy.

static void init_member(DDS_OctetSeq &s) { DDS_Seq_initialize(header(s)); }
// The overloads let one macro set up any owned member whatever its type. They overwrite the header
// without a release, so they suit raw or zeroed memory and would lose the buffer of a sequence in
// use.
static void init_member(DDS_StringSeq &s) { DDS_Seq_initialize(header(s)); }
static void init_member(DDS_PropertySeq &s) { DDS_Seq_initialize(header(s)); }
static void init_member(DDS_EndpointGroupSeq &s) { DDS_Seq_initialize(header(s)); }
static void init_member(DDS_DataRepresentationIdSeq &s) { DDS_Seq_initialize(header(s)); }
// The parameter is a reference to the pointer, so the record's own field is set and not a copy of
// it.
static void init_member(char *&s) { s = nullptr; }

// Like init_member, one name for each kind of owned member. Each overload leaves its member empty,
// which is why a finalized record can be finalized again or used as the target of a copy.
static void fin(DDS_OctetSeq &s) { octets_finalize(s); }
static void fin(DDS_StringSeq &s) { strings_finalize(s); }
static void fin(DDS_PropertySeq &s) { properties_finalize(s); }
static void fin(DDS_EndpointGroupSeq &s) { groups_finalize(s); }
static void fin(DDS_DataRepresentationIdSeq &s) { ids_finalize(s); }
// Strings go through free_string, so a string placed directly in a record must have been allocated
// with malloc.
static void fin(char *&s) { free_string(&s); }

// These expect a destination that owns nothing: they overwrite it without a release. The generated
// copy function ensures this by clearing the owned members first.
static bool cp(DDS_OctetSeq &d, const DDS_OctetSeq &s) { return octets_copy(d, s); }
static bool cp(DDS_StringSeq &d, const DDS_StringSeq &s) { return strings_copy(d, s); }
static bool cp(DDS_PropertySeq &d, const DDS_PropertySeq &s) { return properties_copy(d, s); }
static bool cp(DDS_EndpointGroupSeq &d, const DDS_EndpointGroupSeq &s) { return groups_copy(d, s); }
static bool cp(DDS_DataRepresentationIdSeq &d, const DDS_DataRepresentationIdSeq &s) { return ids_copy(d, s); }
// A null source string stays null in the copy rather than becoming an empty one.
static bool cp(char *&d, const char *s) { return dup_string(&d, s); }

// Owned members of each record, as member paths.
#define QELXML_OWNED_DomainParticipantFactoryQos(X)                                                        \
    X(profile.string_profile) X(profile.url_profile) X(profile.string_profile_dtd) X(logging.output_file)  \
    X(logging.output_file_suffix) X(monitoring.application_name)
// These lists drive set-up, release and copy alike. An owning member missing from its list would
// be shared by the bytewise copy, then released by neither record. The reverse holds for
// type_support.plugin_data: it is not listed, so copies share the caller's pointer and finalize
// leaves it alone.
#define QELXML_OWNED_DomainParticipantQos(X)                                                               \
    X(user_data.value) X(discovery.initial_peers) X(discovery.multicast_receive_addresses)                 \
    X(discovery_config.request_types_filter) X(property.value) X(participant_name.name)                    \
    X(participant_name.role_name) X(partition.name)
// The other topic policies hold plain values, which the bytewise copy covers.
#define QELXML_OWNED_TopicQos(X) X(topic_data.value) X(representation.value)
#define QELXML_OWNED_PublisherQos(X)                                                                       \
    X(partition.name) X(group_data.value) X(publisher_name.name) X(publisher_name.role_name)
#define QELXML_OWNED_SubscriberQos(X)                                                                      \
    X(partition.name) X(group_data.value) X(subscriber_name.name) X(subscriber_name.role_name)
// Paths may reach into nested policies; the macros apply them to self, dst or src. The order sets
// the order of copying, and a failed copy stops at the member where it happens.
#define QELXML_OWNED_DataWriterQos(X)                                                                      \
    X(user_data.value) X(representation.value) X(property.value) X(publish_mode.flow_controller_name)      \
    X(availability.required_matched_endpoint_groups) X(publication_name.name) X(publication_name.role_name)
#define QELXML_OWNED_DataReaderQos(X)                                                                      \
    X(user_data.value) X(representation.value) X(property.value)                                           \
    X(availability.required_matched_endpoint_groups) X(subscription_name.name)                             \
    X(subscription_name.role_name)
// Policies that can also be used on their own get a list too, with paths relative to the policy
// rather than to an entity record.
#define QELXML_OWNED_PartitionQosPolicy(X) X(name)
#define QELXML_OWNED_PropertyQosPolicy(X) X(value)
#define QELXML_OWNED_DataRepresentationQosPolicy(X) X(value)
#define QELXML_OWNED_EntityNameQosPolicy(X) X(name) X(role_name)

// ---------------------------------------------------------------------------------------------
// Default values

static constexpr DDS_Duration_t kInfinite{DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
static constexpr DDS_Duration_t kZero{0, 0};
// Splits milliseconds into seconds and nanoseconds: ms(1500) gives {1, 500000000} and ms(100)
// gives {0, 100000000}. The largest remainder, 999, yields 999000000, which fits the unsigned
// field. The argument must not be negative, since the remainder is cast to unsigned.
static constexpr DDS_Duration_t ms(DDS_Long n) {
    return DDS_Duration_t{n / 1000, static_cast<DDS_UnsignedLong>(n % 1000) * 1000000u};
}
static constexpr DDS_Duration_t sec(DDS_Long n) { return DDS_Duration_t{n, 0}; }

// The defaults overloads fill one policy each and are shared by the entity records that contain
// it. They run on zeroed memory, so a field they do not set keeps the value zero.
static void defaults(DDS_DurabilityQosPolicy &p) {
    p.kind = DDS_VOLATILE_DURABILITY_QOS;
    p.writer_depth = DDS_AUTO_WRITER_DEPTH;
    p.direct_communication = DDS_BOOLEAN_TRUE;
}
// Holds its own history and resource settings, separate from the entity's history and
// resource_limits policies; changing one set of defaults does not change the other.
static void defaults(DDS_DurabilityServiceQosPolicy &p) {
    p.service_cleanup_delay = kZero;
    p.history_kind = DDS_KEEP_LAST_HISTORY_QOS;
    p.history_depth = 1;
    p.max_samples = DDS_LENGTH_UNLIMITED;
    p.max_instances = DDS_LENGTH_UNLIMITED;
    p.max_samples_per_instance = DDS_LENGTH_UNLIMITED;
}
static void defaults(DDS_LivelinessQosPolicy &p) {
    p.kind = DDS_AUTOMATIC_LIVELINESS_QOS;
    p.lease_duration = kInfinite;
    p.assertions_per_lease_duration = 3;
}
// The kind is a parameter because the entities differ: writers start reliable, topics and readers
// best effort. The blocking time of 100 ms and the acknowledgment kind are the same for all three.
static void defaults(DDS_ReliabilityQosPolicy &p, DDS_ReliabilityQosPolicyKind kind) {
    p.kind = kind;
    p.max_blocking_time = ms(100);
    p.acknowledgment_kind = DDS_PROTOCOL_ACKNOWLEDGMENT_MODE;
}
static void defaults(DDS_DestinationOrderQosPolicy &p) {
    p.kind = DDS_BY_RECEPTION_TIMESTAMP_DESTINATIONORDER_QOS;
    p.scope = DDS_INSTANCE_SCOPE_DESTINATIONORDER_QOS;
    p.source_timestamp_tolerance = ms(100);
}
static void defaults(DDS_HistoryQosPolicy &p) {
    p.kind = DDS_KEEP_LAST_HISTORY_QOS;
    p.depth = 1;
}
// The maximums are unlimited while the initial counts are 32, so the initial values do not act as
// limits.
static void defaults(DDS_ResourceLimitsQosPolicy &p) {
    p.max_samples = DDS_LENGTH_UNLIMITED;
    p.max_instances = DDS_LENGTH_UNLIMITED;
    p.max_samples_per_instance = DDS_LENGTH_UNLIMITED;
    p.initial_samples = 32;
    p.initial_instances = 32;
    p.instance_hash_buckets = 1;
}
static void defaults(DDS_PresentationQosPolicy &p) {
    p.access_scope = DDS_INSTANCE_PRESENTATION_QOS;
    p.coherent_access = DDS_BOOLEAN_FALSE;
    p.ordered_access = DDS_BOOLEAN_FALSE;
}
// Sets only the kind. The ignore, prevent and force flags keep the false that zeroing gave them.
static void defaults(DDS_TypeConsistencyEnforcementQosPolicy &p) {
    p.kind = DDS_ALLOW_TYPE_COERCION;
}
static void defaults(DDS_TypeSupportQosPolicy &p) {
    p.plugin_data = nullptr;
    p.cdr_padding_kind = DDS_NOT_SET_CDR_PADDING;
}
// The list of endpoint groups is not assigned here: it is an owned member, already set up as an
// empty sequence.
static void defaults(DDS_AvailabilityQosPolicy &p) {
    p.enable_required_subscriptions = DDS_BOOLEAN_FALSE;
    p.max_data_availability_waiting_time = sec(1);
    p.max_endpoint_availability_waiting_time = sec(1);
}
// The argument order is initial, maximum, increment, matching the struct's fields; alloc(16, -1,
// -1) sets an initial count of 16.
static DDS_AllocationSettings_t alloc(DDS_Long initial, DDS_Long max, DDS_Long incremental) {
    return DDS_AllocationSettings_t{initial, max, incremental};
}

// This policy is compared as raw bytes, so a default that differs in a single field makes the
// whole policy unequal. No field here owns memory, and a plain byte copy is therefore enough for
// it.
static void defaults(DDS_DomainParticipantResourceLimitsQosPolicy &p) {
    p.local_writer_allocation = alloc(16, -1, -1);
    p.local_reader_allocation = alloc(16, -1, -1);
    p.local_publisher_allocation = alloc(4, -1, -1);
    p.local_subscriber_allocation = alloc(4, -1, -1);
    p.local_topic_allocation = alloc(16, -1, -1);
    p.remote_writer_allocation = alloc(64, -1, -1);
    p.remote_reader_allocation = alloc(64, -1, -1);
    p.remote_participant_allocation = alloc(16, -1, -1);
    p.matching_writer_reader_pair_allocation = alloc(32, -1, -1);
    p.matching_reader_writer_pair_allocation = alloc(32, -1, -1);
    p.ignored_entity_allocation = alloc(8, -1, -1);
    p.content_filtered_topic_allocation = alloc(4, -1, -1);
    p.content_filter_allocation = alloc(4, -1, -1);
    p.read_condition_allocation = alloc(4, -1, -1);
    p.query_condition_allocation = alloc(4, -1, -1);
    p.outstanding_asynchronous_sample_allocation = alloc(64, -1, -1);
    p.flow_controller_allocation = alloc(4, -1, -1);
    p.local_writer_hash_buckets = 4;
    p.local_reader_hash_buckets = 4;
    p.local_publisher_hash_buckets = 1;
    p.local_subscriber_hash_buckets = 1;
    p.local_topic_hash_buckets = 4;
    p.remote_writer_hash_buckets = 16;
    p.remote_reader_hash_buckets = 16;
    p.remote_participant_hash_buckets = 4;
    p.matching_writer_reader_pair_hash_buckets = 32;
    p.matching_reader_writer_pair_hash_buckets = 32;
    p.ignored_entity_hash_buckets = 1;
    p.content_filtered_topic_hash_buckets = 1;
    p.content_filter_hash_buckets = 1;
    p.flow_controller_hash_buckets = 1;
    p.max_gather_destinations = 8;
    p.participant_user_data_max_length = 256;
    p.topic_data_max_length = 256;
    p.publisher_group_data_max_length = 256;
    p.subscriber_group_data_max_length = 256;
    p.writer_user_data_max_length = 256;
    p.reader_user_data_max_length = 256;
    p.max_partitions = 64;
    p.max_partition_cumulative_characters = 256;
    p.type_code_max_serialized_length = 0;
    p.type_object_max_serialized_length = 8192;
    p.serialized_type_object_dynamic_allocation_threshold = 8192;
    p.type_object_max_deserialized_length = DDS_LENGTH_UNLIMITED;
    p.deserialized_type_object_dynamic_allocation_threshold = 4096;
    p.contentfilter_property_max_length = 256;
    p.channel_seq_max_length = 32;
    p.channel_filter_expression_max_length = 256;
    p.participant_property_list_max_length = 32;
    p.participant_property_string_max_length = 4096;
    p.writer_property_list_max_length = 32;
    p.writer_property_string_max_length = 1024;
    p.reader_property_list_max_length = 32;
    p.reader_property_string_max_length = 1024;
    p.max_endpoint_groups = 32;
    p.max_endpoint_group_cumulative_characters = 1024;
}

// Fills the writer side of the reliable protocol, nested in the data writer's protocol policy. The
// three heartbeat periods start out equal at 3 seconds, so by default the fast and late-joiner
// rates do not differ from the normal one.
static void defaults(DDS_RtpsReliableWriterProtocol_t &p) {
    p.low_watermark = 0;
    p.high_watermark = 1;
    p.heartbeat_period = sec(3);
    p.fast_heartbeat_period = sec(3);
    p.late_joiner_heartbeat_period = sec(3);
    p.virtual_heartbeat_period = kInfinite;
    p.samples_per_virtual_heartbeat = DDS_LENGTH_UNLIMITED;
    p.max_heartbeat_retries = 10;
    p.inactivate_nonprogressing_readers = DDS_BOOLEAN_FALSE;
    p.heartbeats_per_max_samples = 8;
    p.min_nack_response_delay = kZero;
    p.max_nack_response_delay = ms(200);
    p.nack_suppression_duration = kZero;
    p.max_bytes_per_nack_response = 131072;
    p.disable_positive_acks_min_sample_keep_duration = ms(1);
    p.disable_positive_acks_max_sample_keep_duration = sec(1);
    p.min_send_window_size = DDS_LENGTH_UNLIMITED;
    p.max_send_window_size = DDS_LENGTH_UNLIMITED;
    p.send_window_increase_factor = 105;
    p.send_window_decrease_factor = 70;
}

// The reader-side counterpart, nested in the data reader's protocol policy.
static void defaults(DDS_RtpsReliableReaderProtocol_t &p) {
    p.min_heartbeat_response_delay = kZero;
    p.max_heartbeat_response_delay = ms(500);
    // Written out because 62.5 ms is not a whole number of milliseconds and ms() takes an integer.
    p.heartbeat_suppression_duration = DDS_Duration_t{0, 62500000u};
    p.nack_period = sec(5);
    p.receive_window_size = 256;
    p.round_trip_time = kZero;
}

} // namespace qelxml

using namespace qelxml;

// Runs after the generated initialize has zeroed the record and set up its owned members, so only
// values other than zero need setting. The profile policy is not mentioned at all: its strings
// stay null and its flags false. The set_defaults overloads must not assign owned members without
// releasing what they hold.
static void set_defaults(DDS_DomainParticipantFactoryQos &q) {
    q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    q.resource_limits.max_objects_per_thread = 1024;
    q.resource_limits.initial_objects_per_thread = 256;
    q.logging.verbosity = 3;
    q.logging.max_bytes_per_file = DDS_LENGTH_UNLIMITED;
    q.logging.max_files = DDS_LENGTH_UNLIMITED;
    q.monitoring.domain_id = 2;
    q.monitoring.period.sec = 5;
    q.monitoring.period.nanosec = 0;
    q.service.kind = DDS_NO_SERVICE_QOS;
}

// Members not named here start at zero or empty: user_object is all zero, and the user data,
// peers, properties, names and partition hold nothing.
static void set_defaults(DDS_DomainParticipantQos &q) {
    q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
    q.wire_protocol.participant_id = -1;
    q.transport_builtin.mask = DDS_TRANSPORTBUILTIN_MASK_DEFAULT;
    q.discovery.accept_unknown_peers = DDS_BOOLEAN_TRUE;
    defaults(q.resource_limits);
    q.database.cleanup_period = sec(61);
    q.database.shutdown_timeout = sec(15);
    q.database.initial_records = 1024;
    q.database.max_skiplist_level = 14;
    q.database.max_weak_references = 0x7fffffff;
    q.database.initial_weak_references = 2049;
    q.discovery_config.participant_liveliness_lease_duration = sec(100);
    q.discovery_config.participant_liveliness_assert_period = sec(30);
    q.discovery_config.remote_participant_purge_kind_delay = sec(60);
    q.discovery_config.max_liveliness_loss_detection_period = sec(60);
    q.discovery_config.initial_participant_announcements = 5;
    q.discovery_config.min_initial_participant_announcement_period = sec(1);
    q.discovery_config.max_initial_participant_announcement_period = sec(1);
    q.service.kind = DDS_NO_SERVICE_QOS;
    defaults(q.type_support);
}

// Transport priority stays at zero, and topic data and representation stay empty. The best-effort
// kind matches the reader's default and differs from the writer's.
static void set_defaults(DDS_TopicQos &q) {
    defaults(q.durability);
    defaults(q.durability_service);
    q.deadline.period = kInfinite;
    q.latency_budget.duration = kZero;
    defaults(q.liveliness);
    defaults(q.reliability, DDS_BEST_EFFORT_RELIABILITY_QOS);
    defaults(q.destination_order);
    defaults(q.history);
    defaults(q.resource_limits);
    q.lifespan.duration = kInfinite;
    q.ownership.kind = DDS_SHARED_OWNERSHIP_QOS;
}

// Partition, group data and publisher name are left as the empty members that initialize set up.
static void set_defaults(DDS_PublisherQos &q) {
    defaults(q.presentation);
    q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
}

static void set_defaults(DDS_SubscriberQos &q) {
    defaults(q.presentation);
    q.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
}

// Matches the topic defaults where the two share a policy, apart from reliability, which starts as
// reliable here. Ownership strength, transport priority and publish mode are not set and stay
// zero, with a null flow controller name.
static void set_defaults(DDS_DataWriterQos &q) {
    defaults(q.durability);
    defaults(q.durability_service);
    q.deadline.period = kInfinite;
    q.latency_budget.duration = kZero;
    defaults(q.liveliness);
    defaults(q.reliability, DDS_RELIABLE_RELIABILITY_QOS);
    defaults(q.destination_order);
    defaults(q.history);
    defaults(q.resource_limits);
    q.lifespan.duration = kInfinite;
    q.ownership.kind = DDS_SHARED_OWNERSHIP_QOS;
    q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_TRUE;
    q.writer_data_lifecycle.autopurge_unregistered_instances_delay = kInfinite;
    q.writer_data_lifecycle.autopurge_disposed_instances_delay = kInfinite;
    // A reference, so the assignments below write into q itself.
    DDS_DataWriterResourceLimitsQosPolicy &w = q.writer_resource_limits;
    w.initial_concurrent_blocking_threads = 1;
    w.max_concurrent_blocking_threads = 1;
    w.max_remote_reader_filters = 32;
    w.initial_batches = 8;
    w.max_batches = DDS_LENGTH_UNLIMITED;
    w.max_remote_readers = DDS_LENGTH_UNLIMITED;
    w.max_app_ack_remote_readers = DDS_LENGTH_UNLIMITED;
    w.initial_virtual_writers = 1;
    w.max_virtual_writers = DDS_LENGTH_UNLIMITED;
    w.max_remote_participants_per_virtual_writer = DDS_LENGTH_UNLIMITED;
    w.max_remote_readers_per_virtual_writer = DDS_LENGTH_UNLIMITED;
    w.writer_loaned_sample_allocation_initial = 1;
    w.max_active_topic_queries = DDS_LENGTH_UNLIMITED;
    q.protocol.rtps_object_id = DDS_RTPS_AUTO_ID;
    // The one flag of the protocol policy that starts true; the others keep the false left by
    // zeroing.
    q.protocol.push_on_write = DDS_BOOLEAN_TRUE;
    defaults(q.protocol.rtps_reliable_writer);
    q.service.kind = DDS_NO_SERVICE_QOS;
    // Batching is off, yet its other fields get usable values, so a user can switch it on by
    // changing the flag alone. With max_data_bytes at 1024 and the sample count unlimited, the
    // byte limit is the finite one.
    q.batch.enable = DDS_BOOLEAN_FALSE;
    q.batch.max_data_bytes = 1024;
    q.batch.max_meta_data_bytes = DDS_LENGTH_UNLIMITED;
    q.batch.max_samples = DDS_LENGTH_UNLIMITED;
    q.batch.max_flush_delay = kInfinite;
    q.batch.source_timestamp_resolution = kInfinite;
    q.batch.thread_safe_write = DDS_BOOLEAN_TRUE;
    defaults(q.availability);
    q.topic_query_dispatch.publication_period = sec(1);
    q.topic_query_dispatch.samples_per_period = DDS_LENGTH_UNLIMITED;
    defaults(q.type_support);
    defaults(q.type_consistency);
}

// Durability, liveliness, history and resource limits share the writer's default functions, so a
// change there affects both sides. Reliability differs: readers start as best effort.
static void set_defaults(DDS_DataReaderQos &q) {
    defaults(q.durability);
    q.deadline.period = kInfinite;
    q.latency_budget.duration = kZero;
    defaults(q.liveliness);
    defaults(q.reliability, DDS_BEST_EFFORT_RELIABILITY_QOS);
    defaults(q.destination_order);
    defaults(q.history);
    defaults(q.resource_limits);
    q.ownership.kind = DDS_SHARED_OWNERSHIP_QOS;
    q.time_based_filter.minimum_separation = kZero;
    q.reader_data_lifecycle.autopurge_nowriter_samples_delay = kInfinite;
    q.reader_data_lifecycle.autopurge_disposed_samples_delay = kInfinite;
    q.reader_data_lifecycle.autopurge_disposed_instances_delay = kInfinite;
    defaults(q.type_consistency);
    DDS_DataReaderResourceLimitsQosPolicy &r = q.reader_resource_limits;
    r.max_remote_writers = DDS_LENGTH_UNLIMITED;
    r.max_remote_writers_per_instance = DDS_LENGTH_UNLIMITED;
    r.max_samples_per_remote_writer = DDS_LENGTH_UNLIMITED;
    r.max_infos = DDS_LENGTH_UNLIMITED;
    r.initial_remote_writers = 2;
    r.initial_remote_writers_per_instance = 2;
    r.initial_infos = 32;
    r.initial_outstanding_reads = 2;
    r.max_outstanding_reads = DDS_LENGTH_UNLIMITED;
    r.max_samples_per_read = 1024;
    r.max_fragmented_samples = 1024;
    r.initial_fragmented_samples = 4;
    r.max_fragmented_samples_per_remote_writer = 256;
    r.max_fragments_per_sample = 512;
    // Fragmentation itself stays enabled, because disable_fragmentation_support is not set and
    // remains false.
    r.dynamically_allocate_fragmented_samples = DDS_BOOLEAN_TRUE;
    r.max_total_instances = DDS_AUTO_MAX_TOTAL_INSTANCES;
    r.max_remote_virtual_writers = DDS_LENGTH_UNLIMITED;
    r.initial_remote_virtual_writers = 2;
    r.max_remote_virtual_writers_per_instance = DDS_LENGTH_UNLIMITED;
    r.initial_remote_virtual_writers_per_instance = 2;
    r.max_remote_writers_per_sample = 3;
    r.max_query_condition_filters = 4;
    r.max_app_ack_response_length = 1;
    r.keep_minimum_state_for_instances = DDS_BOOLEAN_TRUE;
    r.initial_topic_queries = 1;
    r.max_topic_queries = DDS_LENGTH_UNLIMITED;
    q.protocol.rtps_object_id = DDS_RTPS_AUTO_ID;
    defaults(q.protocol.rtps_reliable_reader);
    q.service.kind = DDS_NO_SERVICE_QOS;
    defaults(q.availability);
    q.topic_query.max_topic_queries = DDS_LENGTH_UNLIMITED;
    defaults(q.type_support);
}

// These policies have no defaults beyond an empty value, but the generated initialize calls
// set_defaults for each type and would not compile without an overload.
static void set_defaults(DDS_PartitionQosPolicy &) {}
static void set_defaults(DDS_PropertyQosPolicy &) {}
static void set_defaults(DDS_DataRepresentationQosPolicy &) {}
static void set_defaults(DDS_EntityNameQosPolicy &) {}

// The four operations of each record, generated from its owned-member list.
#define QELXML_FIN_MEMBER(path) fin(self->path);
// This macro and the next two rely on the variable names self, dst, src and ok of the functions
// generated below. Each ends in its own semicolon because the lists expand to several statements
// in a row.
#define QELXML_INIT_MEMBER(path) init_member(self->path);
// Clears the bytes without releasing anything. After the bytewise copy these members still point
// at the memory of src, and a release would destroy the source record.
#define QELXML_NULL_MEMBER(path) std::memset(static_cast<void *>(&dst->path), 0, sizeof(dst->path));
// Once one copy fails, ok stays false and the && skips the remaining members, which stay cleared.
#define QELXML_CP_MEMBER(path) ok = ok && cp(dst->path, src->path);
// Initialize overwrites the record without a release, so calling it on a filled record loses its
// memory. Finalize empties the owned members and keeps the plain values. Copy needs a dst that was
// initialized or zeroed, because it finalizes dst first; on failure dst ends with empty owned
// members, so nothing of src is shared. Copying a record onto itself returns early, as the
// finalize would otherwise destroy the source. Equals treats two nulls as equal and one null as
// different.
#define QELXML_DEFINE_OPERATIONS(N)                                                                         \
    extern "C" DDS_ReturnCode_t DDS_##N##_initialize(struct DDS_##N *self) {                               \
        if (self == nullptr) {                                                                              \
            QELXML_LOG_ERROR("null " #N);                                                                   \
            return DDS_RETCODE_BAD_PARAMETER;                                                               \
        }                                                                                                   \
        std::memset(static_cast<void *>(self), 0, sizeof *self);                                            \
        QELXML_OWNED_##N(QELXML_INIT_MEMBER);                                                               \
        set_defaults(*self);                                                                                \
        return DDS_RETCODE_OK;                                                                              \
    }                                                                                                       \
    extern "C" DDS_ReturnCode_t DDS_##N##_finalize(struct DDS_##N *self) {                                 \
        if (self == nullptr) {                                                                              \
            QELXML_LOG_ERROR("null " #N);                                                                   \
            return DDS_RETCODE_BAD_PARAMETER;                                                               \
        }                                                                                                   \
        QELXML_OWNED_##N(QELXML_FIN_MEMBER);                                                                \
        return DDS_RETCODE_OK;                                                                              \
    }                                                                                                       \
    extern "C" DDS_ReturnCode_t DDS_##N##_copy(struct DDS_##N *dst, const struct DDS_##N *src) {           \
        if (dst == nullptr || src == nullptr) {                                                             \
            QELXML_LOG_ERROR("null " #N);                                                                   \
            return DDS_RETCODE_BAD_PARAMETER;                                                               \
        }                                                                                                   \
        if (dst == src) {                                                                                   \
            return DDS_RETCODE_OK;                                                                          \
        }                                                                                                   \
        DDS_##N##_finalize(dst);                                                                            \
        std::memcpy(static_cast<void *>(dst), static_cast<const void *>(src), sizeof *dst);                 \
        QELXML_OWNED_##N(QELXML_NULL_MEMBER);                                                               \
        bool ok = true;                                                                                     \
        QELXML_OWNED_##N(QELXML_CP_MEMBER);                                                                 \
        if (!ok) {                                                                                          \
            QELXML_LOG_ERROR("failed to copy " #N);                                                         \
            DDS_##N##_finalize(dst);                                                                        \
            return DDS_RETCODE_OUT_OF_RESOURCES;                                                            \
        }                                                                                                   \
        return DDS_RETCODE_OK;                                                                              \
    }                                                                                                       \
    extern "C" DDS_Boolean DDS_##N##_equals(const struct DDS_##N *left, const struct DDS_##N *right) {     \
        if (left == nullptr || right == nullptr) {                                                          \
            return left == right ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;                                    \
        }                                                                                                   \
        return eq(*left, *right) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;                                    \
    }

// Each name must have an owned-member list, a set_defaults overload and an eq overload above this
// point. The prefix DDS_ is added by the macro, so the names are given without it.
QELXML_DEFINE_OPERATIONS(DomainParticipantFactoryQos)
QELXML_DEFINE_OPERATIONS(DomainParticipantQos)
QELXML_DEFINE_OPERATIONS(TopicQos)
QELXML_DEFINE_OPERATIONS(PublisherQos)
QELXML_DEFINE_OPERATIONS(SubscriberQos)
QELXML_DEFINE_OPERATIONS(DataWriterQos)
QELXML_DEFINE_OPERATIONS(DataReaderQos)
QELXML_DEFINE_OPERATIONS(PartitionQosPolicy)
QELXML_DEFINE_OPERATIONS(PropertyQosPolicy)
QELXML_DEFINE_OPERATIONS(DataRepresentationQosPolicy)
QELXML_DEFINE_OPERATIONS(EntityNameQosPolicy)

extern "C" DDS_ReturnCode_t DDS_DomainParticipantFactoryQos_overlay(struct DDS_DomainParticipantFactoryQos *self,
                                                                    const struct DDS_DomainParticipantFactoryQos *settings) {
    // Applies to self the policies of settings that differ from the defaults, one whole policy at
    // a time. A policy equal to its defaults counts as not set: if settings.logging is all
    // default, self keeps its own logging. If only max_files differs, all of logging is replaced,
    // including a verbosity self had changed. The profile policy is not compared, so self keeps
    // its own.
    if (self == nullptr || settings == nullptr) {
        QELXML_LOG_ERROR("null DomainParticipantFactoryQos");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipantFactoryQos defaults{};
    // Zeroed because copy finalizes its destination first and would otherwise free whatever the
    // uninitialized pointers held.
    DDS_DomainParticipantFactoryQos taken{};
    DDS_DomainParticipantFactoryQos_initialize(&defaults);
    // Working on a deep copy keeps settings unchanged and lets ownership of its strings pass to
    // self. If the copy fails, self has not been touched, and the error code is returned after the
    // clean-up.
    const DDS_ReturnCode_t rc = DDS_DomainParticipantFactoryQos_copy(&taken, settings);
    if (rc == DDS_RETCODE_OK) {
        // Swapping hands the copied policy to `self` and its old one to `taken`, released below.
        if (!eq(taken.entity_factory, defaults.entity_factory)) std::swap(self->entity_factory, taken.entity_factory);
        if (!eq(taken.resource_limits, defaults.resource_limits)) std::swap(self->resource_limits, taken.resource_limits);
        // Logging owns strings, so the bytes must be swapped and not assigned: an assignment would
        // lose the old strings of self and leave two owners for the new ones.
        if (!eq(taken.logging, defaults.logging)) std::swap(self->logging, taken.logging);
        if (!eq(taken.monitoring, defaults.monitoring)) std::swap(self->monitoring, taken.monitoring);
        if (!eq(taken.service, defaults.service)) std::swap(self->service, taken.service);
    }
    // Releases the old policies swapped out of self together with the copied ones that were not
    // used.
    DDS_DomainParticipantFactoryQos_finalize(&taken);
    DDS_DomainParticipantFactoryQos_finalize(&defaults);
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Helpers

static DDS_ReturnCode_t set_limited_name(char **slot, const char *value) {
    // A length of exactly DDS_ENTITY_NAME_MAX_LENGTH is accepted, since the terminator is not
    // counted. A null value passes and clears the name.
    if (value != nullptr && std::strlen(value) > DDS_ENTITY_NAME_MAX_LENGTH) {
        QELXML_LOG_ERROR("entity name longer than %d characters", DDS_ENTITY_NAME_MAX_LENGTH);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Duplicated before the old name is freed. A failure then leaves the old name in place, and
    // value may even point at the string being replaced.
    char *copy = nullptr;
    if (!dup_string(&copy, value)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    std::free(*slot);
    *slot = copy;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_EntityNameQosPolicy_set_name(struct DDS_EntityNameQosPolicy *self, const char *name) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null entity name policy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The length limit, the handling of null and the return codes all come from set_limited_name,
    // which the role name shares.
    return set_limited_name(&self->name, name);
}

extern "C" DDS_ReturnCode_t DDS_EntityNameQosPolicy_set_role_name(struct DDS_EntityNameQosPolicy *self,
                                                                 const char *role_name) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null entity name policy");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return set_limited_name(&self->role_name, role_name);
}

// Replaces the whole list rather than adding to it. A count of zero empties the list, and names
// may then be null. A null entry within names is stored as an empty string, and duplicates are
// kept.
extern "C" DDS_ReturnCode_t DDS_PartitionQosPolicy_set_names(struct DDS_PartitionQosPolicy *self,
                                                            const char *const *names, DDS_Long count) {
    if (self == nullptr || count < 0 || (count > 0 && names == nullptr)) {
        QELXML_LOG_ERROR("bad partition arguments");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The new list is built aside, so running out of memory halfway leaves the policy unchanged.
    // It also allows names to point at strings the policy currently holds.
    DDS_StringSeq fresh = DDS_SEQUENCE_INITIALIZER;
    for (DDS_Long i = 0; i < count; ++i) {
        if (!strings_append(fresh, names[i])) {
            strings_finalize(fresh);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
    }
    strings_finalize(self->name);
    // Assigning the struct hands the buffer over to the policy; fresh must not be finalized after
    // this.
    self->name = fresh;
    return DDS_RETCODE_OK;
}

// Stores a copy of the bytes, so the caller keeps ownership of its buffer. A length of zero
// empties the value.
extern "C" DDS_ReturnCode_t DDS_QosPolicyHelper_set_octets(DDS_OctetSeq *value, const void *bytes, DDS_Long length) {
    if (value == nullptr || length < 0 || (length > 0 && bytes == nullptr)) {
        QELXML_LOG_ERROR("bad octet arguments");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Dresses the caller's bytes as a sequence so that the ordinary copy can be used. It is only
    // read, which is what makes the const_cast acceptable, and it must never be finalized because
    // the buffer is not ours.
    DDS_OctetSeq src = DDS_SEQUENCE_INITIALIZER;
    src._contiguous_buffer = static_cast<DDS_Octet *>(const_cast<void *>(bytes));
    src._length = static_cast<DDS_UnsignedLong>(length);
    src._maximum = src._length;
    src._owned = DDS_BOOLEAN_FALSE;
    DDS_OctetSeq fresh = DDS_SEQUENCE_INITIALIZER;
    // The old value is still intact at this point, and seq_copy has already cleaned up fresh if it
    // failed.
    if (!octets_copy(fresh, src)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Released only after the copy succeeded, so bytes may point into the current value.
    octets_finalize(*value);
    *value = fresh;
    return DDS_RETCODE_OK;
}

// Works like DDS_QosPolicyHelper_set_octets, with elements counted as ids and not bytes. The given
// order is kept, and the comparison of this policy depends on it.
extern "C" DDS_ReturnCode_t DDS_DataRepresentationQosPolicy_set(struct DDS_DataRepresentationQosPolicy *self,
                                                               const DDS_DataRepresentationId_t *ids, DDS_Long count) {
    if (self == nullptr || count < 0 || (count > 0 && ids == nullptr)) {
        QELXML_LOG_ERROR("bad data representation arguments");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DataRepresentationIdSeq src = DDS_SEQUENCE_INITIALIZER;
    src._contiguous_buffer = const_cast<DDS_DataRepresentationId_t *>(ids);
    src._length = static_cast<DDS_UnsignedLong>(count);
    src._maximum = src._length;
    // Marks the buffer as borrowed from the caller.
    src._owned = DDS_BOOLEAN_FALSE;
    DDS_DataRepresentationIdSeq fresh = DDS_SEQUENCE_INITIALIZER;
    if (!ids_copy(fresh, src)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    ids_finalize(self->value);
    // The buffer passes to the policy, which releases it in its finalize.
    self->value = fresh;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_AvailabilityQosPolicy_add_endpoint_group(struct DDS_AvailabilityQosPolicy *self,
                                                                        const char *role_name, DDS_Long quorum_count) {
    // Quorum counts are not range-checked, and an existing role name is not looked for: adding the
    // same role twice gives two entries.
    if (self == nullptr || role_name == nullptr) {
        QELXML_LOG_ERROR("bad endpoint group arguments");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return groups_append(self->required_matched_endpoint_groups, role_name, quorum_count) ? DDS_RETCODE_OK
                                                                                         : DDS_RETCODE_OUT_OF_RESOURCES;
}

// A null policy counts as having no properties and is not logged.
extern "C" DDS_Long DDS_PropertyQosPolicyHelper_get_number_of_properties(const struct DDS_PropertyQosPolicy *policy) {
    return policy == nullptr ? 0 : static_cast<DDS_Long>(policy->value._length);
}

// Linear search that returns the first match, or -1. Names are compared exactly, including case,
// and entries with a null name are skipped. Neither argument may be null; the public functions
// check that before calling.
static DDS_Long find_property(const DDS_PropertyQosPolicy *policy, const char *name) {
    for (DDS_UnsignedLong i = 0; i < policy->value._length; ++i) {
        const char *n = policy->value._contiguous_buffer[i].name;
        if (n != nullptr && std::strcmp(n, name) == 0) {
            return static_cast<DDS_Long>(i);
        }
    }
    return -1;
}

extern "C" struct DDS_Property_t *DDS_PropertyQosPolicyHelper_lookup_property(const struct DDS_PropertyQosPolicy *policy,
                                                                             const char *name) {
    if (policy == nullptr || name == nullptr) {
        QELXML_LOG_ERROR("null property policy or name");
        return nullptr;
    }
    // A missing property is an ordinary answer here, so it returns null without logging.
    DDS_Long i = find_property(policy, name);
    // Points into the policy's own buffer and is not a copy. Adding a property may move the buffer
    // and removing one shifts the entries, so the pointer should not be kept across such calls.
    return i < 0 ? nullptr : &policy->value._contiguous_buffer[i];
}

extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_add_property(struct DDS_PropertyQosPolicy *policy,
                                                                    const char *name, const char *value,
                                                                    DDS_Boolean propagate) {
    if (policy == nullptr || name == nullptr || value == nullptr) {
        QELXML_LOG_ERROR("null property policy, name or value");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Keeps names unique as long as properties are added through these helpers. To overwrite an
    // existing one, use DDS_PropertyQosPolicyHelper_assert_property.
    if (find_property(policy, name) >= 0) {
        QELXML_LOG_ERROR("property \"%s\" already exists", name);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    return properties_append(policy->value, name, value, propagate) ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

// Adds the property, or replaces the value and flag of an existing one. A replaced property keeps
// its place in the list.
extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_assert_property(struct DDS_PropertyQosPolicy *policy,
                                                                       const char *name, const char *value,
                                                                       DDS_Boolean propagate) {
    if (policy == nullptr || name == nullptr || value == nullptr) {
        QELXML_LOG_ERROR("null property policy, name or value");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Long i = find_property(policy, name);
    if (i < 0) {
        return properties_append(policy->value, name, value, propagate) ? DDS_RETCODE_OK
                                                                        : DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_Property_t &p = policy->value._contiguous_buffer[i];
    // The copy comes first, so a failed allocation leaves the old value and flag, and value may be
    // the very string being replaced.
    char *copy = nullptr;
    if (!dup_string(&copy, value)) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    std::free(p.value);
    p.value = copy;
    p.propagate = propagate;
    return DDS_RETCODE_OK;
}

extern "C" DDS_ReturnCode_t DDS_PropertyQosPolicyHelper_remove_property(struct DDS_PropertyQosPolicy *policy,
                                                                       const char *name) {
    if (policy == nullptr || name == nullptr) {
        QELXML_LOG_ERROR("null property policy or name");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_Long i = find_property(policy, name);
    // Removing an unknown name changes nothing and is reported only through the return code,
    // without a log line.
    if (i < 0) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_PropertySeq &s = policy->value;
    // Keeps the two string pointers, since the shift below overwrites this entry. They are freed
    // at the end.
    DDS_Property_t removed = s._contiguous_buffer[i];
    // Closes the gap while keeping the order. With 4 entries and i = 1, the count is 4 - 1 - 1 =
    // 2, so entries 2 and 3 move to 1 and 2. For the last entry the count is 0 and nothing moves.
    std::memmove(&s._contiguous_buffer[i], &s._contiguous_buffer[i + 1],
                 sizeof(DDS_Property_t) * (s._length - static_cast<DDS_UnsignedLong>(i) - 1));
    // After this, _length is the index of the vacated slot. In the example it is 3, whose bytes
    // still equal those of entry 2. If they stayed, a later append would reuse the slot, and
    // property_copy would free strings that entry 2 still owns.
    --s._length;
    // The freed slot moves to the end so that the buffer keeps no stale pointer.
    s._contiguous_buffer[s._length] = DDS_Property_t{};
    std::free(removed.name);
    std::free(removed.value);
    return DDS_RETCODE_OK;
}
