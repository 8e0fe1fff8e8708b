// Mapping of the platform's QoS records onto Cyclone QoS, and back for discovery data. Policies
// Cyclone lacks stay in the platform records and act locally (see platform/README.md).
#include <cstdlib>

#include "internal.hpp"

namespace veskc {

// The setter is a parameter so that topic data and group data share the same check. An empty
// sequence leaves the policy unset in q instead of setting an empty value.
static void set_octets(dds_qos_t *q, void (*setter)(dds_qos_t *, const void *, size_t), const DDS_OctetSeq &s)
{
    if (s._length > 0 && s._contiguous_buffer != nullptr) {
        setter(q, s._contiguous_buffer, (size_t)s._length);
    }
}

// An empty list sets nothing, which leaves the entity in the default partition. The vector borrows
// the name pointers from the policy, so p must stay unchanged until the Cyclone call returns.
static void set_partition(dds_qos_t *q, const DDS_PartitionQosPolicy &p)
{
    if (p.name._length <= 0 || p.name._contiguous_buffer == nullptr) {
        return;
    }
    std::vector<const char *> names;
    for (DDS_UnsignedLong i = 0; i < p.name._length; i++) {
        const char *n = p.name._contiguous_buffer[i];
        // A null name becomes the empty string, so the list keeps its length and Cyclone gets no
        // null pointer.
        names.push_back(n != nullptr ? n : "");
    }
    dds_qset_partition(q, (uint32_t)names.size(), names.data());
}

static void set_entity_name(dds_qos_t *q, const DDS_EntityNameQosPolicy &n)
{
    if (n.name != nullptr) {
        dds_qset_entity_name(q, n.name);
    }
}

static void set_durability(dds_qos_t *q, const DDS_DurabilityQosPolicy &d)
{
    // The cast, like the other kind casts in this mapping, relies on both enums giving a kind the
    // same number. A kind numbered differently on one side would need an explicit mapping.
    dds_qset_durability(q, (dds_durability_kind_t)d.kind);
}

static void set_history(dds_qos_t *q, const DDS_HistoryQosPolicy &h)
{
    dds_qset_history(q, (dds_history_kind_t)h.kind, h.depth);
}

static void set_limits(dds_qos_t *q, const DDS_ResourceLimitsQosPolicy &r)
{
    // The three limits are plain integers, so the compiler would not notice if two of them were
    // swapped.
    dds_qset_resource_limits(q, r.max_samples, r.max_instances, r.max_samples_per_instance);
}

// Sets the policies that topics, writers and readers have in common. Durability comes in as its
// own argument, because the writer and reader mappings may pass an altered copy while the rest
// comes straight from their records.
static void set_common_endpoint(dds_qos_t *q, const DDS_DurabilityQosPolicy &durability,
                                const DDS_DeadlineQosPolicy &deadline, const DDS_LatencyBudgetQosPolicy &latency,
                                const DDS_LivelinessQosPolicy &liveliness, const DDS_ReliabilityQosPolicy &reliability,
                                const DDS_DestinationOrderQosPolicy &order, const DDS_HistoryQosPolicy &history,
                                const DDS_ResourceLimitsQosPolicy &limits, const DDS_OwnershipQosPolicy &ownership)
{
    set_durability(q, durability);
    dds_qset_deadline(q, duration_to_cyclone(deadline.period));
    dds_qset_latency_budget(q, duration_to_cyclone(latency.duration));
    dds_qset_liveliness(q, (dds_liveliness_kind_t)liveliness.kind, duration_to_cyclone(liveliness.lease_duration));
    dds_qset_reliability(q, (dds_reliability_kind_t)reliability.kind,
                         duration_to_cyclone(reliability.max_blocking_time));
    dds_qset_destination_order(q, (dds_destination_order_kind_t)order.kind);
    set_history(q, history);
    set_limits(q, limits);
    dds_qset_ownership(q, (dds_ownership_kind_t)ownership.kind);
}

// The caller owns the returned QoS and has to delete it, as with the other functions here that
// return one. Properties, the service kind and the role name have no setter call of their own, so
// they travel packed into the user data together with the application's own bytes.
dds_qos_t *participant_qos_to_cyclone(const DDS_DomainParticipantQos &p)
{
    dds_qos_t *q = dds_create_qos();
    std::vector<uint8_t> ud = user_data_encode(p.user_data.value, &p.property, p.service.kind,
                                               p.participant_name.name, p.participant_name.role_name);
    if (!ud.empty()) {
        dds_qset_userdata(q, ud.data(), ud.size());
    }
    set_entity_name(q, p.participant_name);
    return q;
}

dds_qos_t *topic_qos_to_cyclone(const DDS_TopicQos &t)
{
    dds_qos_t *q = dds_create_qos();
    set_octets(q, dds_qset_topicdata, t.topic_data.value);
    set_common_endpoint(q, t.durability, t.deadline, t.latency_budget, t.liveliness, t.reliability,
                        t.destination_order, t.history, t.resource_limits, t.ownership);
    // A topic's durability service goes out as configured. The writer mapping differs: it may
    // replace the history and limits with those of the writer itself.
    const DDS_DurabilityServiceQosPolicy &ds = t.durability_service;
    dds_qset_durability_service(q, duration_to_cyclone(ds.service_cleanup_delay), (dds_history_kind_t)ds.history_kind,
                                ds.history_depth, ds.max_samples, ds.max_instances, ds.max_samples_per_instance);
    dds_qset_transport_priority(q, t.transport_priority.value);
    dds_qset_lifespan(q, duration_to_cyclone(t.lifespan.duration));
    return q;
}

// Publishers and subscribers carry the same four policies under different field names, so both
// public functions pass them here and a change applies to both.
static dds_qos_t *group_qos(const DDS_PresentationQosPolicy &pres, const DDS_PartitionQosPolicy &part,
                            const DDS_GroupDataQosPolicy &gd, const DDS_EntityNameQosPolicy &name)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_presentation(q, (dds_presentation_access_scope_kind_t)pres.access_scope, pres.coherent_access != 0,
                          pres.ordered_access != 0);
    set_partition(q, part);
    set_octets(q, dds_qset_groupdata, gd.value);
    set_entity_name(q, name);
    return q;
}

dds_qos_t *publisher_qos_to_cyclone(const DDS_PublisherQos &p)
{
    return group_qos(p.presentation, p.partition, p.group_data, p.publisher_name);
}

dds_qos_t *subscriber_qos_to_cyclone(const DDS_SubscriberQos &s)
{
    return group_qos(s.presentation, s.partition, s.group_data, s.subscriber_name);
}

// Picks the encoding a writer uses and answers a codec constant, or -1 when the request cannot be
// met. Only the first listed id counts: [XCDR2, XCDR] gives XCDR2, and [XCDR] gives XCDR unless
// the type is xcdr2_only, which fails. An empty list, or a first id that is neither of the two,
// falls through to the automatic choice. A caller has to test for -1 before using the result.
DDS_Long writer_representation(const DDS_DataWriterQos &q, const TypeEntry &type)
{
    const DDS_DataRepresentationIdSeq &v = q.representation.value;
    if (v._length > 0 && v._contiguous_buffer != nullptr) {
        const DDS_DataRepresentationId_t id = v._contiguous_buffer[0];
        if (id == DDS_XCDR_DATA_REPRESENTATION) {
            if (type.xcdr2_only) {
                VESKC_FAIL("type \"%s\" can only be written in XCDR2 (it has appendable or mutable types, optional "
                           "members, or allows XCDR2 only); the writer's data representation asks for XCDR1",
                           type.name.c_str());
                return -1;
            }
            return VESK_CODEC_XCDR;
        }
        if (id == DDS_XCDR2_DATA_REPRESENTATION) {
            return VESK_CODEC_XCDR2;
        }
    }
    // Automatic: XCDR for types that XCDR can carry (final throughout, no optional members),
    // XCDR2 for the others (what other applications on this wire expect of those types).
    return type.xcdr2_only ? VESK_CODEC_XCDR2 : VESK_CODEC_XCDR;
}

// Any kind other than DISALLOW counts as ALLOW. The five flags are passed by position, and
// qos_from_cyclone_endpoint reads them back in the same order, so the two places must change
// together.
static void set_type_consistency(dds_qos_t *q, const DDS_TypeConsistencyEnforcementQosPolicy &t)
{
    dds_qset_type_consistency(q,
                              t.kind == DDS_DISALLOW_TYPE_COERCION ? DDS_TYPE_CONSISTENCY_DISALLOW_TYPE_COERCION
                                                                   : DDS_TYPE_CONSISTENCY_ALLOW_TYPE_COERCION,
                              t.ignore_sequence_bounds != 0, t.ignore_string_bounds != 0, t.ignore_member_names != 0,
                              t.prevent_type_widening != 0, t.force_type_validation != 0);
}

// representation has to be a valid codec constant, as writer_representation gives on success:
// every value other than VESK_CODEC_XCDR is announced as XCDR2, and that would include its -1.
dds_qos_t *writer_qos_to_cyclone(const DDS_DataWriterQos &w, const DDS_TopicImpl *, DDS_Long representation)
{
    dds_qos_t *q = dds_create_qos();
    // A durable-history writer is a TRANSIENT_LOCAL writer on the wire (the only kind whose
    // history Cyclone serves to late joiners), its late-joiner history the writer's history; its
    // own kind and virtual GUID travel in the user_data trailer.
    TrailerIdentity identity;
    // These are copies, so the changes below reach the wire but not the caller's record, which
    // keeps the kind and the service settings the application chose.
    DDS_DurabilityQosPolicy durability = w.durability;
    DDS_DurabilityServiceQosPolicy ds = w.durability_service;
    if (durable_history_writer(w)) {
        durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        identity.has_durability = true;
        // Taken from w and not from the local copy, whose kind has just been overwritten. A
        // PERSISTENT writer handled here announces TRANSIENT_LOCAL, and its trailer says
        // PERSISTENT.
        identity.durability_kind = w.durability.kind;
        // An all-zero GUID means that none was set, so the flag tells the receiving side whether
        // the copied value counts.
        identity.has_virtual_guid = !guid_is_zero(w.protocol.virtual_guid);
        identity.virtual_guid = w.protocol.virtual_guid;
        // Late joiners get as much as the writer itself keeps: with a history depth of 10 and a
        // service depth of 1, the wire says 10. The cleanup delay is not replaced and stays the
        // one from durability_service.
        ds.history_kind = w.history.kind;
        ds.history_depth = w.history.depth;
        ds.max_samples = w.resource_limits.max_samples;
        ds.max_instances = w.resource_limits.max_instances;
        ds.max_samples_per_instance = w.resource_limits.max_samples_per_instance;
    }
    set_common_endpoint(q, durability, w.deadline, w.latency_budget, w.liveliness, w.reliability,
                        w.destination_order, w.history, w.resource_limits, w.ownership);
    dds_qset_durability_service(q, duration_to_cyclone(ds.service_cleanup_delay), (dds_history_kind_t)ds.history_kind,
                                ds.history_depth, ds.max_samples, ds.max_instances, ds.max_samples_per_instance);
    dds_qset_transport_priority(q, w.transport_priority.value);
    dds_qset_lifespan(q, duration_to_cyclone(w.lifespan.duration));
    dds_qset_ownership_strength(q, w.ownership_strength.value);
    dds_qset_writer_data_lifecycle(q, w.writer_data_lifecycle.autodispose_unregistered_instances != 0);
    // A writer announces exactly one representation, the one it encodes in, while a reader may
    // list several.
    const dds_data_representation_id_t rep =
        representation == VESK_CODEC_XCDR ? DDS_DATA_REPRESENTATION_XCDR1 : DDS_DATA_REPRESENTATION_XCDR2;
    dds_qset_data_representation(q, 1, &rep);
    std::vector<uint8_t> ud = user_data_encode(w.user_data.value, &w.property, w.service.kind,
                                               w.publication_name.name, w.publication_name.role_name, &identity);
    if (!ud.empty()) {
        dds_qset_userdata(q, ud.data(), ud.size());
    }
    set_entity_name(q, w.publication_name);
    return q;
}

dds_qos_t *reader_qos_to_cyclone(const DDS_DataReaderQos &r, const DDS_TopicImpl *)
{
    dds_qos_t *q = dds_create_qos();
    // TRANSIENT and PERSISTENT readers are TRANSIENT_LOCAL readers on the wire, so that they
    // receive the history durable-history writers serve (and match plain TRANSIENT_LOCAL writers
    // too); the kind they asked for travels in the user_data trailer.
    TrailerIdentity identity;
    DDS_DurabilityQosPolicy durability = r.durability;
    // Only these two kinds are changed. A VOLATILE or TRANSIENT_LOCAL reader goes out with its own
    // kind, and nothing is put into the trailer identity.
    if (r.durability.kind == DDS_TRANSIENT_DURABILITY_QOS || r.durability.kind == DDS_PERSISTENT_DURABILITY_QOS) {
        durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        identity.has_durability = true;
        identity.durability_kind = r.durability.kind;
    }
    set_common_endpoint(q, durability, r.deadline, r.latency_budget, r.liveliness, r.reliability,
                        r.destination_order, r.history, r.resource_limits, r.ownership);
    dds_qset_time_based_filter(q, duration_to_cyclone(r.time_based_filter.minimum_separation));
    // The delay for instances without writers comes first and the one for disposed instances
    // second. Both are durations, so a swap would compile and purge the wrong samples.
    dds_qset_reader_data_lifecycle(q, duration_to_cyclone(r.reader_data_lifecycle.autopurge_nowriter_samples_delay),
                                   duration_to_cyclone(r.reader_data_lifecycle.autopurge_disposed_samples_delay));
    // Keeps the order of the listed ids and drops those that are neither XCDR nor XCDR2. [XCDR2]
    // announces XCDR2 alone.
    const DDS_DataRepresentationIdSeq &v = r.representation.value;
    std::vector<dds_data_representation_id_t> reps;
    for (DDS_UnsignedLong i = 0; i < v._length && v._contiguous_buffer != nullptr; i++) {
        if (v._contiguous_buffer[i] == DDS_XCDR_DATA_REPRESENTATION) {
            reps.push_back(DDS_DATA_REPRESENTATION_XCDR1);
        } else if (v._contiguous_buffer[i] == DDS_XCDR2_DATA_REPRESENTATION) {
            reps.push_back(DDS_DATA_REPRESENTATION_XCDR2);
        }
    }
    // Reached by an empty list and also by a list holding only ids that were dropped above. The
    // reader then accepts both encodings, so it can match writers of either kind.
    if (reps.empty()) {
        reps = {DDS_DATA_REPRESENTATION_XCDR1, DDS_DATA_REPRESENTATION_XCDR2};
    }
    dds_qset_data_representation(q, (uint32_t)reps.size(), reps.data());
    set_type_consistency(q, r.type_consistency);
    std::vector<uint8_t> ud = user_data_encode(r.user_data.value, &r.property, r.service.kind,
                                               r.subscription_name.name, r.subscription_name.role_name, &identity);
    if (!ud.empty()) {
        dds_qset_userdata(q, ud.data(), ud.size());
    }
    set_entity_name(q, r.subscription_name);
    return q;
}

// ---- Discovery data back into platform records ----------------------------------------------

static void copy_octets(DDS_OctetSeq &dst, const void *bytes, size_t n)
{
    // Nothing to copy leaves dst as the caller set it up; it is not cleared.
    if (n == 0) {
        return;
    }
    DDS_QosPolicyHelper_set_octets(&dst, bytes, (DDS_Long)n);
}

// Cyclone allocates both the array and each string, so all of them are freed here, after the names
// have been handed to the policy. With no partition in cq, n stays 0 and ps stays null, and the
// cleanup does nothing.
static void copy_partition(DDS_PartitionQosPolicy &dst, const dds_qos_t *cq)
{
    uint32_t n = 0;
    char **ps = nullptr;
    if (dds_qget_partition(cq, &n, &ps) && n > 0) {
        DDS_PartitionQosPolicy_set_names(&dst, ps, (DDS_Long)n);
    }
    for (uint32_t i = 0; i < n; i++) {
        dds_free(ps[i]);
    }
    dds_free(ps);
}

// Fills the policies that publication and subscription records share. A getter answers false for a
// policy that cq does not hold, and the field then keeps its value, so the record should be
// initialized before it comes here. The user data has to be read last, because its trailer can
// override the durability kind set first.
template <typename T>
static void common_from_cyclone(const dds_qos_t *cq, T &d)
{
    dds_durability_kind_t dk;
    if (dds_qget_durability(cq, &dk)) d.durability.kind = (DDS_DurabilityQosPolicyKind)dk;
    dds_duration_t dur;
    if (dds_qget_deadline(cq, &dur)) d.deadline.period = duration_from_cyclone(dur);
    if (dds_qget_latency_budget(cq, &dur)) d.latency_budget.duration = duration_from_cyclone(dur);
    dds_liveliness_kind_t lk;
    if (dds_qget_liveliness(cq, &lk, &dur)) {
        d.liveliness.kind = (DDS_LivelinessQosPolicyKind)lk;
        d.liveliness.lease_duration = duration_from_cyclone(dur);
    }
    dds_reliability_kind_t rk;
    if (dds_qget_reliability(cq, &rk, &dur)) {
        d.reliability.kind = (DDS_ReliabilityQosPolicyKind)rk;
        d.reliability.max_blocking_time = duration_from_cyclone(dur);
    }
    dds_ownership_kind_t ok;
    if (dds_qget_ownership(cq, &ok)) d.ownership.kind = (DDS_OwnershipQosPolicyKind)ok;
    dds_destination_order_kind_t dok;
    if (dds_qget_destination_order(cq, &dok)) d.destination_order.kind = (DDS_DestinationOrderQosPolicyKind)dok;
    dds_presentation_access_scope_kind_t ps;
    bool coherent = false, ordered = false;
    if (dds_qget_presentation(cq, &ps, &coherent, &ordered)) {
        d.presentation.access_scope = (DDS_PresentationQosPolicyAccessScopeKind)ps;
        d.presentation.coherent_access = coherent;
        d.presentation.ordered_access = ordered;
    }
    copy_partition(d.partition, cq);
    void *v = nullptr;
    size_t n = 0;
    if (dds_qget_topicdata(cq, &v, &n)) {
        // The getter returns an allocated copy, which is freed once the bytes are in the record.
        copy_octets(d.topic_data.value, v, n);
        dds_free(v);
    }
    v = nullptr;
    if (dds_qget_groupdata(cq, &v, &n)) {
        copy_octets(d.group_data.value, v, n);
        dds_free(v);
    }
    uint32_t nrep = 0;
    dds_data_representation_id_t *reps = nullptr;
    if (dds_qget_data_representation(cq, &nrep, &reps) && nrep > 0) {
        std::vector<DDS_DataRepresentationId_t> ids;
        for (uint32_t i = 0; i < nrep; i++) {
            // The ids are cast as they stand, so an id other than the two XCDR ones reaches the
            // record too, unlike in reader_qos_to_cyclone, which drops it.
            ids.push_back((DDS_DataRepresentationId_t)reps[i]);
        }
        DDS_DataRepresentationQosPolicy_set(&d.representation, ids.data(), (DDS_Long)ids.size());
        dds_free(reps);
    }
    v = nullptr;
    if (dds_qget_userdata(cq, &v, &n)) {
        // Undoes user_data_encode: the application's own bytes go to user_data, while the
        // properties and the service kind return to their own policies. Copying v directly would
        // show the trailer to the application as user data.
        DecodedUserData u = user_data_decode((const uint8_t *)v, n);
        copy_octets(d.user_data.value, u.user_data.data(), u.user_data.size());
        for (const auto &p : u.properties) {
            DDS_PropertyQosPolicyHelper_assert_property(&d.property, p.first.c_str(), p.second.c_str(),
                                                        DDS_BOOLEAN_TRUE);
        }
        d.service.kind = (DDS_ServiceQosPolicyKind)u.service_kind;
        // A PERSISTENT reader arrives as TRANSIENT_LOCAL on the wire; the first getter stored that
        // kind, and this line puts PERSISTENT back. Run before that getter, it would be
        // overwritten.
        if (u.identity.has_durability) {
            d.durability.kind = (DDS_DurabilityQosPolicyKind)u.identity.durability_kind; // the kind it asked for
        }
        dds_free(v);
    }
}

// Prefers the names in the user data trailer, since it carries the role name as well, and falls
// back to Cyclone's entity name, which has no role. Empty trailer names are stored as null.
template <typename T>
static void names_from_cyclone(const dds_qos_t *cq, DDS_EntityNameQosPolicy &name)
{
    void *v = nullptr;
    size_t n = 0;
    bool have_role = false;
    if (dds_qget_userdata(cq, &v, &n)) {
        DecodedUserData u = user_data_decode((const uint8_t *)v, n);
        if (u.has_name) {
            DDS_EntityNameQosPolicy_set_name(&name, u.name.empty() ? nullptr : u.name.c_str());
            DDS_EntityNameQosPolicy_set_role_name(&name, u.role_name.empty() ? nullptr : u.role_name.c_str());
            // Means that the trailer held names at all: it is set even when the role name is
            // empty, and it keeps the fallback below from replacing the name.
            have_role = true;
        }
        dds_free(v);
    }
    char *en = nullptr;
    if (!have_role && dds_qget_entity_name(cq, &en)) {
        DDS_EntityNameQosPolicy_set_name(&name, en);
        dds_free(en);
    }
}

// Either output may be null, and only the ones given are filled. A null cq leaves both as they
// were.
void qos_from_cyclone_endpoint(const dds_qos_t *cq, DDS_PublicationBuiltinTopicData *pub,
                               DDS_SubscriptionBuiltinTopicData *sub)
{
    if (cq == nullptr) {
        return;
    }
    if (sub != nullptr) {
        content_filter_property_from_qos(cq, &sub->content_filter_property); // content_filter.cpp
    }
    if (pub != nullptr) {
        common_from_cyclone(cq, *pub);
        int32_t strength;
        if (dds_qget_ownership_strength(cq, &strength)) pub->ownership_strength.value = strength;
        dds_duration_t dur;
        if (dds_qget_lifespan(cq, &dur)) pub->lifespan.duration = duration_from_cyclone(dur);
        dds_history_kind_t hk;
        int32_t depth, ms, mi, mspi;
        // For a writer whose service settings writer_qos_to_cyclone replaced, these are the
        // history and limits of the writer itself. The trailer gives back its durability kind, not
        // its original service settings.
        if (dds_qget_durability_service(cq, &dur, &hk, &depth, &ms, &mi, &mspi)) {
            pub->durability_service = DDS_DurabilityServiceQosPolicy{
                duration_from_cyclone(dur), (DDS_HistoryQosPolicyKind)hk, depth, ms, mi, mspi};
        }
        names_from_cyclone<DDS_PublicationBuiltinTopicData>(cq, pub->publication_name);
    }
    if (sub != nullptr) {
        common_from_cyclone(cq, *sub);
        dds_duration_t dur;
        if (dds_qget_time_based_filter(cq, &dur)) sub->time_based_filter.minimum_separation = duration_from_cyclone(dur);
        dds_type_consistency_kind_t k;
        // a to e follow the argument order of set_type_consistency: sequence bounds, string
        // bounds, member names, type widening, forced validation. All are bools, so only the order
        // keeps them apart.
        bool a = false, b = false, c = false, d = false, e = false;
        if (dds_qget_type_consistency(cq, &k, &a, &b, &c, &d, &e)) {
            sub->type_consistency.kind =
                k == DDS_TYPE_CONSISTENCY_DISALLOW_TYPE_COERCION ? DDS_DISALLOW_TYPE_COERCION : DDS_ALLOW_TYPE_COERCION;
            sub->type_consistency.ignore_sequence_bounds = a;
            sub->type_consistency.ignore_string_bounds = b;
            sub->type_consistency.ignore_member_names = c;
            sub->type_consistency.prevent_type_widening = d;
            sub->type_consistency.force_type_validation = e;
        }
        names_from_cyclone<DDS_SubscriptionBuiltinTopicData>(cq, sub->subscription_name);
    }
}

// The defaults come from the records' own initializers, so a default changed there takes effect
// here as well.
void set_default_writer_qos(DDS_DataWriterQos &q) { DDS_DataWriterQos_initialize(&q); }
void set_default_reader_qos(DDS_DataReaderQos &q) { DDS_DataReaderQos_initialize(&q); }

} // namespace veskc
