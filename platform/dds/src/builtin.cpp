// Builtin topics: the builtin subscriber's participant, publication and subscription readers.
//
// Each builtin reader drains its Cyclone builtin reader into a small cache of platform records
// on every read or take: one sample per key, the last, except that an entity's announcement
// nobody has read yet is followed by its leaving instead of being replaced by it (a reader sees
// every entity that came, then its going, however quickly it went). On the way it drops what
// comes from ignored participants or endpoints, decodes the project's user_data trailer
// (propagated properties, service kind, names) and attaches a type code: from this process's
// registry for its own endpoints (Cyclone gives no type information for them), from XTypes type
// discovery for others. A publication whose type is still being resolved is held back until it
// is, until the resolution gives up, or until the endpoint leaves (the look-up then has nobody
// to ask), after which it is announced without a type code.
#include <cstdlib>
#include <tuple>


#include "internal.hpp"

namespace veskc {

TypeInfoToTypeCode g_typeinfo_to_typecode = nullptr;
void typecode_delete(const void *tc);

// ---- Local endpoints (GUID -> type) ----------------------------------------------------------
static std::mutex g_local_mutex;
static std::map<std::array<uint8_t, 16>, TypeRef> g_local_endpoints;

void local_endpoint_register(const DDS_InstanceHandle_t &h, const TypeRef &t)
{
    std::array<uint8_t, 16> k;
    memcpy(k.data(), h.keyHash.value, 16);
    std::lock_guard<std::mutex> g(g_local_mutex);
    g_local_endpoints[k] = t;
}

void local_endpoint_unregister(const DDS_InstanceHandle_t &h)
{
    std::array<uint8_t, 16> k;
    memcpy(k.data(), h.keyHash.value, 16);
    std::lock_guard<std::mutex> g(g_local_mutex);
    g_local_endpoints.erase(k);
}

static TypeRef local_endpoint_type(const DDS_GUID_t &g)
{
    std::array<uint8_t, 16> k;
    memcpy(k.data(), g.value, 16);
    std::lock_guard<std::mutex> lk(g_local_mutex);
    auto it = g_local_endpoints.find(k);
    return it == g_local_endpoints.end() ? nullptr : it->second;
}

// ---- Local topics ((participant GUID, wire topic name, type name) -> type) ------------------------
// Cyclone announces an endpoint to the builtin readers of every participant of its domain in this
// process while it creates it: before the platform has its GUID and registers its type above. An
// endpoint found in that window takes the type of its participant's topic, registered when the
// topic is enabled, before any endpoint of it exists. Without it the endpoint would be announced
// once, without a type code, and a reader of the discovery data (a recorder meeting the type for
// the first time) would never learn the type.
using LocalTopicKey = std::tuple<std::array<uint8_t, 16>, std::string, std::string>;
struct LocalTopicType {
    TypeRef type;
    int topics = 0; // platform topics of the participant with this name and type name
};
static std::map<LocalTopicKey, LocalTopicType> g_local_topics; // under g_local_mutex

static LocalTopicKey local_topic_key(const DDS_InstanceHandle_t &participant, const std::string &wire_name,
                                     const std::string &type_name)
{
    std::array<uint8_t, 16> k;
    memcpy(k.data(), participant.keyHash.value, 16);
    return {k, wire_name, type_name};
}

void local_topic_register(const DDS_InstanceHandle_t &participant, const std::string &wire_name,
                          const std::string &type_name, const TypeRef &t)
{
    std::lock_guard<std::mutex> g(g_local_mutex);
    LocalTopicType &entry = g_local_topics[local_topic_key(participant, wire_name, type_name)];
    entry.type = t;
    entry.topics++;
}

void local_topic_unregister(const DDS_InstanceHandle_t &participant, const std::string &wire_name,
                            const std::string &type_name)
{
    std::lock_guard<std::mutex> g(g_local_mutex);
    auto it = g_local_topics.find(local_topic_key(participant, wire_name, type_name));
    if (it != g_local_topics.end() && --it->second.topics <= 0) {
        g_local_topics.erase(it);
    }
}

static TypeRef local_topic_type(const DDS_GUID_t &participant, const char *wire_name, const char *type_name)
{
    if (wire_name == nullptr || type_name == nullptr) {
        return nullptr;
    }
    std::array<uint8_t, 16> k;
    memcpy(k.data(), participant.value, 16);
    std::lock_guard<std::mutex> lk(g_local_mutex);
    auto it = g_local_topics.find(LocalTopicKey{k, wire_name, type_name});
    return it == g_local_topics.end() ? nullptr : it->second.type;
}

// ---- Serialized XTypes structures ---------------------------------------------------------------
static std::vector<uint8_t> xcdr2_bytes(const void *sample, const dds_topic_descriptor_t &desc)
{
    dds_ostreamLE_t os;
    dds_ostreamLE_init(&os, 0, 2);
    dds_stream_writeLE(&os, static_cast<const char *>(sample), desc.m_ops);
    std::vector<uint8_t> out(os.x.m_buffer, os.x.m_buffer + os.x.m_index);
    dds_ostreamLE_fini(&os);
    return out;
}

// TypeMapping (complete objects of the type and its dependencies), fetched by type lookup.
static bool fetch_type_mapping(dds_entity_t participant, const DDS_XTypes_TypeInformation *ti,
                               std::vector<uint8_t> &mapping)
{
    std::vector<const DDS_XTypes_TypeIdentifier *> ids;
    ids.push_back(&ti->complete.typeid_with_size.type_id);
    for (uint32_t i = 0; i < ti->complete.dependent_typeids._length; i++) {
        ids.push_back(&ti->complete.dependent_typeids._buffer[i].type_id);
    }
    std::vector<dds_typeobj_t *> objs;
    bool ok = true;
    for (const auto *id : ids) {
        dds_typeobj_t *obj = nullptr;
        dds_return_t rc = dds_get_typeobj(participant, reinterpret_cast<const dds_typeid_t *>(id), DDS_SECS(5), &obj);
        if (rc < 0 || obj == nullptr) {
            VESKC_FAIL("resolve a discovered type by type lookup: %s", dds_strretcode(rc));
            ok = false;
            break;
        }
        objs.push_back(obj);
    }
    if (ok) {
        std::vector<DDS_XTypes_TypeIdentifierTypeObjectPair> pairs(objs.size());
        for (size_t i = 0; i < objs.size(); i++) {
            pairs[i].type_identifier = *ids[i];
            pairs[i].type_object = *reinterpret_cast<DDS_XTypes_TypeObject *>(objs[i]);
        }
        DDS_XTypes_TypeMapping tm;
        memset(&tm, 0, sizeof tm);
        tm.identifier_object_pair_complete._length = tm.identifier_object_pair_complete._maximum = (uint32_t)pairs.size();
        tm.identifier_object_pair_complete._buffer = pairs.data();
        mapping = xcdr2_bytes(&tm, DDS_XTypes_TypeMapping_desc);
    }
    for (auto *o : objs) {
        dds_free_typeobj(o);
    }
    return ok;
}

// ---- The cache ---------------------------------------------------------------------------------
struct BuiltinSample {
    std::array<uint8_t, 16> key{};
    void *record = nullptr; // platform record, owned; null for a disposed instance
    DDS_SampleStateKind sample_state = DDS_NOT_READ_SAMPLE_STATE;
    DDS_ViewStateKind view_state = DDS_NEW_VIEW_STATE;
    DDS_InstanceStateKind instance_state = DDS_ALIVE_INSTANCE_STATE;
    DDS_Time_t source_timestamp{};
    DDS_Time_t reception_timestamp{};
    bool pending = false; // waiting for its type
};

} // namespace veskc

struct BuiltinCache {
    // Held by the one drain under way (see drain), before `mutex`.
    std::mutex drain_mutex;
    std::mutex mutex;
    BuiltinKind kind;
    std::vector<veskc::BuiltinSample> samples; // arrival order
    std::set<std::array<uint8_t, 16>> seen;
    // Type information whose resolution is under way: one look-up serves every sample waiting for
    // it. A look-up per sample queued hundreds of them behind each other for a burst of endpoints
    // of one type, each waiting up to its time-out once the endpoints had gone. A look-up asks the
    // peers there are when it starts: the endpoints that arrived while it was under way (their
    // keys) were never asked, and if it fails it is made again for those still waiting.
    std::map<std::vector<uint8_t>, std::set<std::array<uint8_t, 16>>> resolving_types;
};

namespace veskc {

static void record_free(BuiltinKind k, void *rec)
{
    if (rec == nullptr) {
        return;
    }
    switch (k) {
    case BuiltinKind::Participant:
        DDS_ParticipantBuiltinTopicData_finalize(static_cast<DDS_ParticipantBuiltinTopicData *>(rec));
        break;
    case BuiltinKind::Publication:
        DDS_PublicationBuiltinTopicData_finalize(static_cast<DDS_PublicationBuiltinTopicData *>(rec));
        break;
    case BuiltinKind::Subscription:
        DDS_SubscriptionBuiltinTopicData_finalize(static_cast<DDS_SubscriptionBuiltinTopicData *>(rec));
        break;
    default: break;
    }
    free(rec);
}

static void *record_copy(BuiltinKind k, const void *rec)
{
    if (rec == nullptr) {
        return nullptr;
    }
    void *out = nullptr;
    switch (k) {
    case BuiltinKind::Participant: {
        auto *d = (DDS_ParticipantBuiltinTopicData *)calloc(1, sizeof(DDS_ParticipantBuiltinTopicData));
        if (d && DDS_ParticipantBuiltinTopicData_copy(d, (const DDS_ParticipantBuiltinTopicData *)rec) == DDS_RETCODE_OK)
            out = d;
        else
            free(d);
        break;
    }
    case BuiltinKind::Publication: {
        auto *d = (DDS_PublicationBuiltinTopicData *)calloc(1, sizeof(DDS_PublicationBuiltinTopicData));
        if (d && DDS_PublicationBuiltinTopicData_copy(d, (const DDS_PublicationBuiltinTopicData *)rec) == DDS_RETCODE_OK)
            out = d;
        else
            free(d);
        break;
    }
    case BuiltinKind::Subscription: {
        auto *d = (DDS_SubscriptionBuiltinTopicData *)calloc(1, sizeof(DDS_SubscriptionBuiltinTopicData));
        if (d &&
            DDS_SubscriptionBuiltinTopicData_copy(d, (const DDS_SubscriptionBuiltinTopicData *)rec) == DDS_RETCODE_OK)
            out = d;
        else
            free(d);
        break;
    }
    default: break;
    }
    return out;
}

void builtin_cache_free(BuiltinCache *c)
{
    for (auto &s : c->samples) {
        record_free(c->kind, s.record);
    }
    delete c;
}

static char *dup_str(const char *s) { return s ? strdup(s) : nullptr; }

static void fill_participant(DDS_DomainParticipantImpl *p, const dds_builtintopic_participant_t *src,
                             DDS_ParticipantBuiltinTopicData *d)
{
    DDS_GUID_t g;
    guid_from_cyclone(&g, src->key);
    DDS_BuiltinTopicKey_from_guid(&d->key, &g);
    d->domain_id = p->domain_id;
    d->rtps_protocol_version = {2, 1};
    d->lease_duration = {100, 0};
    d->reachability_lease_duration = {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    void *v = nullptr;
    size_t n = 0;
    if (src->qos != nullptr && dds_qget_userdata(src->qos, &v, &n)) {
        DecodedUserData u = user_data_decode((const uint8_t *)v, n);
        DDS_QosPolicyHelper_set_octets(&d->user_data.value, u.user_data.data(), (DDS_Long)u.user_data.size());
        for (const auto &pr : u.properties) {
            DDS_PropertyQosPolicyHelper_assert_property(&d->property, pr.first.c_str(), pr.second.c_str(),
                                                        DDS_BOOLEAN_TRUE);
        }
        d->service.kind = (DDS_ServiceQosPolicyKind)u.service_kind;
        if (u.has_name) {
            DDS_EntityNameQosPolicy_set_name(&d->participant_name, u.name.empty() ? nullptr : u.name.c_str());
            DDS_EntityNameQosPolicy_set_role_name(&d->participant_name,
                                                 u.role_name.empty() ? nullptr : u.role_name.c_str());
            DDS_ProductVersion_t pv = DDS_ProductVersion_get_product_version();
            d->product_version = {pv.major, pv.minor, pv.release, pv.revision};
            d->rtps_vendor_id = {{0x01, 0x10}};
        }
        dds_free(v);
    }
    char *en = nullptr;
    if (d->participant_name.name == nullptr && src->qos != nullptr && dds_qget_entity_name(src->qos, &en)) {
        DDS_EntityNameQosPolicy_set_name(&d->participant_name, en);
        dds_free(en);
    }
}

template <typename Rec>
static void fill_endpoint_common(const dds_builtintopic_endpoint_t *ep, Rec *d)
{
    DDS_GUID_t g;
    guid_from_cyclone(&g, ep->key);
    DDS_BuiltinTopicKey_from_guid(&d->key, &g);
    d->virtual_guid = g;
    // Endpoints of this platform that carry a virtual GUID (durable-history writers, their
    // synchronisation writers) announce it in their trailer.
    void *v = nullptr;
    size_t n = 0;
    if (ep->qos != nullptr && dds_qget_userdata(ep->qos, &v, &n)) {
        const DecodedUserData u = user_data_decode(static_cast<const uint8_t *>(v), n);
        if (u.identity.has_virtual_guid) d->virtual_guid = u.identity.virtual_guid;
        dds_free(v);
    }
    DDS_GUID_t pg;
    guid_from_cyclone(&pg, ep->participant_key);
    DDS_BuiltinTopicKey_from_guid(&d->participant_key, &pg);
    d->topic_name = dup_str(topic_name_from_wire(ep->topic_name).c_str());
    d->type_name = dup_str(ep->type_name);
    d->rtps_protocol_version = {2, 1};
}

// Type information of an endpoint: ours from the registry, others' from discovery. Returns
// false when the type is known to exist but is not resolved yet.
template <typename Rec>
static bool fill_endpoint_type(DDS_DomainParticipantImpl *p, const dds_builtintopic_endpoint_t *ep, Rec *d,
                               std::vector<uint8_t> *typeinfo_out)
{
    DDS_GUID_t g;
    guid_from_cyclone(&g, ep->key);
    TypeRef local = local_endpoint_type(g);
    if (local == nullptr) { // an endpoint of this process being created (see local_topic_register)
        DDS_GUID_t owner;
        guid_from_cyclone(&owner, ep->participant_key);
        local = local_topic_type(owner, ep->topic_name, ep->type_name);
    }
    if (local != nullptr) {
        d->type_code = local->codec.type_code;
        local->load_type_info();
        if (!local->type_information.empty()) {
            DDS_QosPolicyHelper_set_octets(&d->type_information, local->type_information.data(),
                                           (DDS_Long)local->type_information.size());
        }
        return true;
    }
    const dds_typeinfo_t *ti = nullptr;
    if (dds_builtintopic_get_endpoint_type_info(const_cast<dds_builtintopic_endpoint_t *>(ep), &ti) < 0 ||
        ti == nullptr) {
        return true; // no XTypes information: no type code
    }
    std::vector<uint8_t> bytes = xcdr2_bytes(ti, DDS_XTypes_TypeInformation_desc);
    DDS_QosPolicyHelper_set_octets(&d->type_information, bytes.data(), (DDS_Long)bytes.size());
    if (g_typeinfo_to_typecode == nullptr) {
        return true; // no converter in this process
    }
    std::lock_guard<std::mutex> lk(p->typecode_mutex);
    auto it = p->discovered_typecodes.find(bytes);
    if (it != p->discovered_typecodes.end()) {
        d->type_code = it->second;
        return true;
    }
    *typeinfo_out = std::move(bytes);
    return false;
}

static void resolve_in_background(DDS_DataReaderImpl *r, std::vector<uint8_t> typeinfo);

// Keeps sample `s` of the cache (its mutex held): the last one per key, except that an
// announcement (a record) nobody has taken or read yet stays when its instance leaves, with the
// leaving after it. An announcement still waiting for its type is handed out then without one.
static void cache_keep(BuiltinCache *c, BuiltinSample &s)
{
    s.view_state = c->seen.count(s.key) ? DDS_NOT_NEW_VIEW_STATE : DDS_NEW_VIEW_STATE;
    c->seen.insert(s.key);
    if (s.instance_state != DDS_ALIVE_INSTANCE_STATE) {
        c->seen.erase(s.key);
    }
    for (auto it = c->samples.begin(); it != c->samples.end();) {
        if (it->key != s.key) {
            ++it;
        } else if (s.record == nullptr && it->record != nullptr && it->sample_state == DDS_NOT_READ_SAMPLE_STATE) {
            it->pending = false;
            ++it;
        } else {
            record_free(c->kind, it->record);
            it = c->samples.erase(it);
        }
    }
    c->samples.push_back(s);
}

// The contents Cyclone's take put into a sample of ours.
static void free_taken(BuiltinKind k, void *sample)
{
    if (k == BuiltinKind::Participant) {
        dds_delete_qos(static_cast<dds_builtintopic_participant_t *>(sample)->qos);
    } else {
        auto *ep = static_cast<dds_builtintopic_endpoint_t *>(sample);
        dds_free(ep->topic_name);
        dds_free(ep->type_name);
        dds_delete_qos(ep->qos);
    }
}

// Moves what Cyclone has into the cache. One drain runs at a time per reader: two threads
// (the discovery listener's and an application's read) would each take part of an instance's
// history and could keep its leaving before its announcement. Cyclone's reader keeps one
// sample per entity, so an entity that came and went before a drain is one sample: its
// announcement with the instance no longer alive (Cyclone's leaving carries no data). It is kept
// as what it was, the announcement and then the leaving.
static void drain(DDS_DataReaderImpl *r)
{
    BuiltinCache *c = r->cache;
    DDS_DomainParticipantImpl *p = r->participant;
    std::lock_guard<std::mutex> one(c->drain_mutex);
    const dds_entity_t handle = r->handle.load();
    if (handle <= 0) {
        return; // a builtin reader of a participant without transports
    }
    enum { N = 64 };
    // Taken into samples of our own, not loaned: a loan lives in the Cyclone reader, which a
    // deletion of the reader or its participant on another thread frees.
    union Taken {
        dds_builtintopic_participant_t participant;
        dds_builtintopic_endpoint_t endpoint;
    };
    Taken taken[N];
    void *buf[N];
    dds_sample_info_t si[N];
    for (;;) {
        memset(taken, 0, sizeof taken);
        for (int i = 0; i < N; i++) buf[i] = &taken[i];
        dds_return_t n = dds_take(handle, buf, si, N, N);
        if (n <= 0) {
            if (n < 0 && !r->deleted && n != cy::RETCODE_ALREADY_DELETED && n != cy::RETCODE_BAD_PARAMETER) {
                VESKC_FAIL("take discovery data: %s", dds_strretcode(n));
            }
            return;
        }
        for (dds_return_t i = 0; i < n; i++) {
            BuiltinSample s;
            DDS_GUID_t key{}, owner{};
            std::vector<uint8_t> pending_typeinfo;
            if (c->kind == BuiltinKind::Participant) {
                auto *src = static_cast<dds_builtintopic_participant_t *>(buf[i]);
                guid_from_cyclone(&key, src->key);
                owner = key;
                if (si[i].valid_data) {
                    auto *d = (DDS_ParticipantBuiltinTopicData *)calloc(1, sizeof(DDS_ParticipantBuiltinTopicData));
                    DDS_ParticipantBuiltinTopicData_initialize(d);
                    fill_participant(p, src, d);
                    s.record = d;
                }
            } else {
                auto *ep = static_cast<dds_builtintopic_endpoint_t *>(buf[i]);
                guid_from_cyclone(&key, ep->key);
                guid_from_cyclone(&owner, ep->participant_key);
                if (si[i].valid_data) {
                    if (c->kind == BuiltinKind::Publication) {
                        auto *d = (DDS_PublicationBuiltinTopicData *)calloc(1, sizeof(DDS_PublicationBuiltinTopicData));
                        DDS_PublicationBuiltinTopicData_initialize(d);
                        fill_endpoint_common(ep, d);
                        qos_from_cyclone_endpoint(ep->qos, d, nullptr);
                        s.pending = !fill_endpoint_type(p, ep, d, &pending_typeinfo);
                        s.record = d;
                    } else {
                        auto *d =
                            (DDS_SubscriptionBuiltinTopicData *)calloc(1, sizeof(DDS_SubscriptionBuiltinTopicData));
                        DDS_SubscriptionBuiltinTopicData_initialize(d);
                        fill_endpoint_common(ep, d);
                        qos_from_cyclone_endpoint(ep->qos, nullptr, d);
                        s.pending = !fill_endpoint_type(p, ep, d, &pending_typeinfo);
                        s.record = d;
                    }
                }
            }
            if (participant_ignores_guid(p, key) || participant_ignores_guid(p, owner)) {
                record_free(c->kind, s.record);
                continue;
            }
            memcpy(s.key.data(), key.value, 16);
            s.source_timestamp = time_from_cyclone(si[i].source_timestamp);
            s.reception_timestamp = time_now();
            const DDS_InstanceStateKind state = si[i].instance_state == DDS_IST_ALIVE ? DDS_ALIVE_INSTANCE_STATE
                                                : si[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED
                                                    ? DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE
                                                    : DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
            // An announcement is alive when it comes; a state of another kind here is the leaving
            // that followed it. Its type is then not looked up: the endpoint that could answer
            // has gone.
            s.instance_state = s.record != nullptr ? DDS_ALIVE_INSTANCE_STATE : state;
            const bool gone = s.record != nullptr && state != DDS_ALIVE_INSTANCE_STATE;
            s.pending = s.pending && !gone;
            std::lock_guard<std::mutex> g(c->mutex);
            cache_keep(c, s);
            if (s.pending) {
                auto look_up = c->resolving_types.find(pending_typeinfo);
                if (look_up == c->resolving_types.end()) {
                    c->resolving_types.emplace(pending_typeinfo, std::set<std::array<uint8_t, 16>>());
                    resolve_in_background(r, std::move(pending_typeinfo));
                } else {
                    look_up->second.insert(s.key); // arrived during the look-up
                }
            }
            if (gone) {
                BuiltinSample leaving;
                leaving.key = s.key;
                leaving.instance_state = state;
                leaving.source_timestamp = s.source_timestamp;
                leaving.reception_timestamp = s.reception_timestamp;
                cache_keep(c, leaving);
            }
        }
        for (dds_return_t i = 0; i < n; i++) {
            free_taken(c->kind, buf[i]);
        }
        if (n < N) {
            return;
        }
    }
}

// Every look-up asks the peers there are now through a topic descriptor, which takes the type with
// its dependencies. Cyclone sends no second type look-up request of its own for a type whose
// request went unanswered (dds_get_typeobj only waits then), and that state belongs to the domain,
// not to this reader: once one look-up of a type had failed (its endpoint gone without answering),
// a later look-up through dds_get_typeobj, for an endpoint that came after that failure, from this
// reader or another participant's, asked nobody and failed too. A descriptor sends a new request
// whatever was asked before; once it is built, the type objects are there to take.
static void resolve_in_background(DDS_DataReaderImpl *r, std::vector<uint8_t> typeinfo)
{
    DDS_DomainParticipantImpl *p = r->participant;
    // The participant or the reader may be deleted meanwhile: the work holds the participant's
    // serial number and handle, and looks both up again when done.
    const dds_entity_t participant = p->handle;
    const uint64_t serial = p->serial;
    defer_type_resolution([r, serial, participant, typeinfo] {
        const void *tc = nullptr;
        ddsi_sertype_cdr_data_t ser{(uint32_t)typeinfo.size(), const_cast<uint8_t *>(typeinfo.data())};
        ddsi_typeinfo_t *ti = ddsi_typeinfo_deser(&ser);
        if (ti != nullptr) {
            dds_topic_descriptor_t *descriptor = nullptr;
            const dds_return_t rc =
                dds_create_topic_descriptor(DDS_FIND_SCOPE_GLOBAL, participant, ti, DDS_SECS(5), &descriptor);
            if (rc == cy::RETCODE_OK) dds_delete_topic_descriptor(descriptor);
            const bool unanswered = rc == cy::RETCODE_TIMEOUT; // nobody answered in time
            if (unanswered) VESKC_FAIL("resolve a discovered type by type lookup: %s", dds_strretcode(rc));
            std::vector<uint8_t> mapping;
            if (!unanswered &&
                fetch_type_mapping(participant, reinterpret_cast<DDS_XTypes_TypeInformation *>(ti), mapping)) {
                // Converter input: TypeInformation bytes, then the TypeMapping bytes; the first
                // four bytes give the TypeInformation length (little-endian).
                const uint32_t len = (uint32_t)typeinfo.size();
                std::vector<uint8_t> both(4 + typeinfo.size() + mapping.size());
                both[0] = (uint8_t)len;
                both[1] = (uint8_t)(len >> 8);
                both[2] = (uint8_t)(len >> 16);
                both[3] = (uint8_t)(len >> 24);
                if (!typeinfo.empty()) memcpy(both.data() + 4, typeinfo.data(), typeinfo.size());
                if (!mapping.empty()) memcpy(both.data() + 4 + typeinfo.size(), mapping.data(), mapping.size());
                tc = g_typeinfo_to_typecode(nullptr, both.data(), both.size());
            }
            ddsi_typeinfo_fini(ti);
            ddsrt_free(ti);
        }
        std::unique_lock<std::recursive_mutex> tg(tree_mutex());
        DDS_DomainParticipantImpl *p = live_participant(serial);
        bool alive = false;
        if (p != nullptr && p->builtin_subscriber != nullptr) {
            for (auto *x : p->builtin_subscriber->readers) alive = alive || x == r;
        }
        if (!alive || r->deleted) {
            typecode_delete(tc);
            return;
        }
        {
            std::lock_guard<std::mutex> lk(p->typecode_mutex);
            if (tc != nullptr) {
                auto ins = p->discovered_typecodes.emplace(typeinfo, tc);
                if (!ins.second) { // resolved twice: keep the first
                    typecode_delete(tc);
                    tc = ins.first->second;
                }
            }
        }
        BuiltinCache *c = r->cache;
        {
            std::lock_guard<std::mutex> g(c->mutex);
            auto waits_for_it = [&](const BuiltinSample &s) {
                if (!s.pending || s.record == nullptr) return false;
                const DDS_OctetSeq *seq = c->kind == BuiltinKind::Publication
                                              ? &static_cast<DDS_PublicationBuiltinTopicData *>(s.record)->type_information
                                              : &static_cast<DDS_SubscriptionBuiltinTopicData *>(s.record)->type_information;
                return seq->_length == typeinfo.size() && memcmp(seq->_contiguous_buffer, typeinfo.data(), seq->_length) == 0;
            };
            auto look_up = c->resolving_types.find(typeinfo);
            if (tc == nullptr && look_up != c->resolving_types.end()) {
                // Failed (the endpoint that set it off may have left without answering). An
                // endpoint that arrived meanwhile and still waits was never asked: the look-up is
                // made again, for every sample still waiting; until it ends they all stay pending.
                const std::set<std::array<uint8_t, 16>> late = std::move(look_up->second);
                look_up->second.clear();
                for (const auto &s : c->samples) {
                    if (late.count(s.key) != 0 && waits_for_it(s)) {
                        resolve_in_background(r, typeinfo);
                        return;
                    }
                }
            }
            for (auto &s : c->samples) {
                if (!waits_for_it(s)) continue;
                if (c->kind == BuiltinKind::Publication) {
                    static_cast<DDS_PublicationBuiltinTopicData *>(s.record)->type_code = tc;
                } else {
                    static_cast<DDS_SubscriptionBuiltinTopicData *>(s.record)->type_code = tc;
                }
                s.pending = false;
            }
            c->resolving_types.erase(typeinfo);
        }
        // Announce: the application's data-available listener runs on the discovery listener
        // thread, as for a sample that has just come (see discovery_listener_note).
        discovery_listener_note(r);
    });
}

void **loan_new(DDS_DataReaderImpl *r, uint32_t n, void (*release)(DDS_DataReaderImpl *, void *),
                DDS_SampleInfo **infos_out, DDS_SampleInfo ***infoptrs_out);
DDS_ReturnCode_t loan_return(DDS_DataReaderImpl *r, void **samples, DDS_SampleInfoSeq *infos);

static void release_builtin(DDS_DataReaderImpl *r, void *rec) { record_free(r->cache->kind, rec); }

DDS_ReturnCode_t builtin_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *infos,
                                      DDS_Long max, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                      DDS_InstanceStateMask is)
{
    drain(r);
    BuiltinCache *c = r->cache;
    std::vector<BuiltinSample> picked;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        const size_t limit = max > 0 ? (size_t)max : SIZE_MAX;
        for (auto it = c->samples.begin(); it != c->samples.end() && picked.size() < limit;) {
            const bool match = !it->pending && (it->sample_state & ss) && (it->view_state & vs) &&
                               (it->instance_state & is);
            if (!match) {
                ++it;
                continue;
            }
            BuiltinSample out = *it;
            out.record = record_copy(c->kind, it->record);
            picked.push_back(out);
            if (take) {
                record_free(c->kind, it->record);
                it = c->samples.erase(it);
            } else {
                it->sample_state = DDS_READ_SAMPLE_STATE;
                it->view_state = DDS_NOT_NEW_VIEW_STATE;
                ++it;
            }
        }
    }
    if (picked.empty()) {
        return DDS_RETCODE_NO_DATA;
    }
    DDS_SampleInfo *inf;
    DDS_SampleInfo **ptrs;
    void **out = loan_new(r, (uint32_t)picked.size(), release_builtin, &inf, &ptrs);
    if (out == nullptr) {
        for (auto &s : picked) record_free(c->kind, s.record);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < picked.size(); i++) {
        DDS_SampleInfo_initialize(&inf[i]);
        inf[i].sample_state = picked[i].sample_state;
        inf[i].view_state = picked[i].view_state;
        inf[i].instance_state = picked[i].instance_state;
        inf[i].source_timestamp = picked[i].source_timestamp;
        inf[i].reception_timestamp = picked[i].reception_timestamp;
        DDS_GUID_t g;
        memcpy(g.value, picked[i].key.data(), 16);
        DDS_GUID_to_instance_handle(&g, &inf[i].instance_handle);
        inf[i].instance_handle_valid = DDS_BOOLEAN_TRUE;
        inf[i].valid_data = picked[i].record != nullptr;
        out[i] = picked[i].record;
        ptrs[i] = &inf[i];
    }
    *samples = out;
    *infos = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleInfoSeq_loan_discontiguous(infos, ptrs, (DDS_Long)picked.size(), (DDS_Long)picked.size());
    DDS_SampleInfoSeq_set_read_tokenI(infos, out, r);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t builtin_reader_enable(DDS_DataReaderImpl *r)
{
    // A Cyclone builtin reader keeps the last discovery sample of every entity it learnt of, those
    // that are gone included, until it is taken: one that nobody reads grows with every
    // participant, reader and writer that ever came and went (the service-request reader alone
    // makes every monitored participant and the collector hold the builtin subscriber). So the
    // Cyclone reader is made once the application has looked the reader up; it then starts with
    // the entities known at that time.
    if (r->participant->local_only || !r->builtin_wanted) {
        r->enabled = true; // nothing is discovered without transports: an empty reader
        return DDS_RETCODE_OK;
    }
    dds_entity_t topic = r->builtin == BuiltinKind::Participant    ? DDS_BUILTIN_TOPIC_DCPSPARTICIPANT
                         : r->builtin == BuiltinKind::Publication ? DDS_BUILTIN_TOPIC_DCPSPUBLICATION
                                                                  : DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION;
    dds_entity_t h = dds_create_reader(r->participant->handle, topic, nullptr, nullptr);
    if (h < 0) {
        VESKC_FAIL("create builtin reader: %s", dds_strretcode(h));
        return rc_from_cyclone(h);
    }
    r->handle = h;
    r->enabled = true;
    dds_guid_t g;
    if (dds_get_guid(h, &g) == 0) {
        DDS_GUID_t guid;
        guid_from_cyclone(&guid, g);
        DDS_GUID_to_instance_handle(&guid, &r->ihandle);
    }
    install_listener(r);
    conditions_entity_enabled(r);
    return DDS_RETCODE_OK;
}

void builtin_reader_wanted(DDS_DataReaderImpl *r)
{
    if (r == nullptr || r->builtin == BuiltinKind::None || r->local != nullptr || r->builtin_wanted) {
        return;
    }
    r->builtin_wanted = true;
    if (r->enabled && !r->deleted && r->handle <= 0) {
        (void)builtin_reader_enable(r);
    }
}

const VESK_TypeCodec *builtin_codec(BuiltinKind) { return nullptr; }

void *builtin_record_copy(BuiltinKind k, const void *rec) { return record_copy(k, rec); }
void builtin_record_free(BuiltinKind k, void *rec) { record_free(k, rec); }

DDS_PublicationBuiltinTopicData *publication_record_of(const dds_builtintopic_endpoint_t *ep)
{
    auto *d = (DDS_PublicationBuiltinTopicData *)calloc(1, sizeof(DDS_PublicationBuiltinTopicData));
    if (d == nullptr) {
        return nullptr;
    }
    DDS_PublicationBuiltinTopicData_initialize(d);
    fill_endpoint_common(ep, d);
    qos_from_cyclone_endpoint(ep->qos, d, nullptr);
    return d;
}

} // namespace veskc

using namespace veskc;

static void seq_free_strings(DDS_StringSeq &s) { DDS_StringSeq_finalize(&s); }

static bool copy_octets(DDS_OctetSeq &dst, const DDS_OctetSeq &src)
{
    memset(&dst, 0, sizeof dst);
    return DDS_QosPolicyHelper_set_octets(&dst, src._contiguous_buffer, (DDS_Long)src._length) == DDS_RETCODE_OK;
}

template <typename T>
static bool copy_policy(T &dst, const T &src, DDS_ReturnCode_t (*fn)(T *, const T *))
{
    memset(&dst, 0, sizeof dst);
    return fn(&dst, &src) == DDS_RETCODE_OK;
}

template <typename Rec>
static bool copy_endpoint_common(Rec *dst, const Rec *src)
{
    dst->topic_name = dup_str(src->topic_name);
    dst->type_name = dup_str(src->type_name);
    bool ok = (src->topic_name == nullptr || dst->topic_name != nullptr) &&
              (src->type_name == nullptr || dst->type_name != nullptr);
    ok = copy_octets(dst->type_information, src->type_information) && ok;
    ok = copy_octets(dst->user_data.value, src->user_data.value) && ok;
    ok = copy_policy(dst->partition, src->partition, DDS_PartitionQosPolicy_copy) && ok;
    ok = copy_octets(dst->topic_data.value, src->topic_data.value) && ok;
    ok = copy_octets(dst->group_data.value, src->group_data.value) && ok;
    ok = copy_policy(dst->representation, src->representation, DDS_DataRepresentationQosPolicy_copy) && ok;
    ok = copy_policy(dst->property, src->property, DDS_PropertyQosPolicy_copy) && ok;
    memset(&dst->unicast_locators, 0, sizeof(DDS_LocatorSeq));
    return ok;
}


// Empty sequences that own their (absent) buffer, so that they can grow: a zeroed sequence
// counts as a loan and refuses to.
template <typename... Seq>
static void initialize_sequences(Seq &...seqs)
{
    (DDS_Seq_initialize(reinterpret_cast<DDS_SeqHeader *>(&seqs)), ...);
}

extern "C" {

const DDS_SeqElementOps DDS_g_seq_ops_locator = {sizeof(DDS_Locator_t), nullptr, nullptr, nullptr};
const DDS_SeqElementOps DDS_g_seq_ops_transport_info = {sizeof(DDS_TransportInfo_t), nullptr, nullptr, nullptr};

static DDS_Boolean locator_filter_init(void *e, const DDS_TypeAllocationParams_t *)
{
    memset(e, 0, sizeof(DDS_LocatorFilter_t));
    return DDS_BOOLEAN_TRUE;
}

static void locator_filter_fini(void *e, const DDS_TypeDeallocationParams_t *)
{
    auto *f = static_cast<DDS_LocatorFilter_t *>(e);
    DDS_LocatorSeq_finalize(&f->locators);
    free(f->filter_expression);
    memset(f, 0, sizeof *f);
}

static DDS_Boolean locator_filter_copy(void *d, const void *s)
{
    auto *dst = static_cast<DDS_LocatorFilter_t *>(d);
    const auto *src = static_cast<const DDS_LocatorFilter_t *>(s);
    if (dst == src) return DDS_BOOLEAN_TRUE;
    free(dst->filter_expression);
    dst->filter_expression = dup_str(src->filter_expression);
    if (src->filter_expression != nullptr && dst->filter_expression == nullptr) return DDS_BOOLEAN_FALSE;
    return DDS_LocatorSeq_copy(&dst->locators, &src->locators) != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

const DDS_SeqElementOps DDS_g_seq_ops_locator_filter = {sizeof(DDS_LocatorFilter_t), locator_filter_init,
                                                        locator_filter_fini, locator_filter_copy};

DDS_Subscriber *DDS_DomainParticipant_get_builtin_subscriber(DDS_DomainParticipant *self)
{
    if (self == nullptr) {
        VESKC_FAIL("bad parameter: builtin subscriber of a null participant");
        return nullptr;
    }
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->builtin_subscriber != nullptr) {
        return self->builtin_subscriber;
    }
    auto *s = new (std::nothrow) DDS_SubscriberImpl;
    if (s == nullptr) {
        VESKC_FAIL("out of memory for the builtin subscriber");
        return nullptr;
    }
    s->parent = self;
    s->participant = self;
    s->builtin = true;
    DDS_SubscriberQos_initialize(&s->qos);
    DDS_DataReaderQos_initialize(&s->default_reader_qos);
    for (BuiltinKind k : {BuiltinKind::Participant, BuiltinKind::Publication, BuiltinKind::Subscription}) {
        auto *r = new DDS_DataReaderImpl;
        r->parent = s;
        r->participant = self;
        r->builtin = k;
        r->cache = new BuiltinCache;
        r->cache->kind = k;
        DDS_DomainParticipant_get_default_builtin_datareader_qosI(self, &r->qos);
        s->readers.push_back(r);
    }
    self->builtin_subscriber = s;
    if (self->enabled) {
        s->handle = 0;
        s->enabled = true; // no Cyclone subscriber: builtin readers hang off the participant
        for (auto *r : s->readers) {
            builtin_reader_enable(r);
        }
    }
    return s;
}

DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_initialize(DDS_ParticipantBuiltinTopicData *self)
{
    if (self == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    memset(self, 0, sizeof *self);
    initialize_sequences(self->user_data.value, self->property.value, self->metatraffic_unicast_locators,
                         self->metatraffic_multicast_locators, self->default_unicast_locators,
                         self->default_multicast_locators, self->partition.name, self->transport_info);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_initialize(DDS_PublicationBuiltinTopicData *self)
{
    if (self == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    memset(self, 0, sizeof *self);
    initialize_sequences(self->type_information, self->user_data.value, self->partition.name, self->topic_data.value,
                         self->group_data.value, self->representation.value, self->property.value,
                         self->unicast_locators, self->locator_filter.locator_filters);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_initialize(DDS_SubscriptionBuiltinTopicData *self)
{
    if (self == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    memset(self, 0, sizeof *self);
    initialize_sequences(self->type_information, self->user_data.value, self->partition.name, self->topic_data.value,
                         self->group_data.value, self->representation.value, self->property.value,
                         self->unicast_locators, self->multicast_locators,
                         self->content_filter_property.expression_parameters);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_finalize(DDS_ParticipantBuiltinTopicData *d)
{
    if (d == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    DDS_OctetSeq_finalize(&d->user_data.value);
    DDS_PropertyQosPolicy_finalize(&d->property);
    DDS_LocatorSeq_finalize(&d->metatraffic_unicast_locators);
    DDS_LocatorSeq_finalize(&d->metatraffic_multicast_locators);
    DDS_LocatorSeq_finalize(&d->default_unicast_locators);
    DDS_LocatorSeq_finalize(&d->default_multicast_locators);
    DDS_PartitionQosPolicy_finalize(&d->partition);
    DDS_EntityNameQosPolicy_finalize(&d->participant_name);
    DDS_TransportInfoSeq_finalize(&d->transport_info);
    memset(d, 0, sizeof *d);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_finalize(DDS_PublicationBuiltinTopicData *d)
{
    if (d == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    free(d->topic_name);
    free(d->type_name);
    DDS_OctetSeq_finalize(&d->type_information);
    DDS_OctetSeq_finalize(&d->user_data.value);
    DDS_PartitionQosPolicy_finalize(&d->partition);
    DDS_OctetSeq_finalize(&d->topic_data.value);
    DDS_OctetSeq_finalize(&d->group_data.value);
    DDS_DataRepresentationQosPolicy_finalize(&d->representation);
    DDS_PropertyQosPolicy_finalize(&d->property);
    DDS_LocatorSeq_finalize(&d->unicast_locators);
    DDS_EntityNameQosPolicy_finalize(&d->publication_name);
    DDS_TypeObject_delete(d->type);
    DDS_LocatorFilterSeq_finalize(&d->locator_filter.locator_filters);
    free(d->locator_filter.filter_name);
    memset(d, 0, sizeof *d);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_finalize(DDS_SubscriptionBuiltinTopicData *d)
{
    if (d == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    free(d->topic_name);
    free(d->type_name);
    DDS_OctetSeq_finalize(&d->type_information);
    DDS_OctetSeq_finalize(&d->user_data.value);
    DDS_PartitionQosPolicy_finalize(&d->partition);
    DDS_OctetSeq_finalize(&d->topic_data.value);
    DDS_OctetSeq_finalize(&d->group_data.value);
    DDS_DataRepresentationQosPolicy_finalize(&d->representation);
    DDS_PropertyQosPolicy_finalize(&d->property);
    DDS_LocatorSeq_finalize(&d->unicast_locators);
    DDS_LocatorSeq_finalize(&d->multicast_locators);
    free(d->content_filter_property.content_filtered_topic_name);
    free(d->content_filter_property.related_topic_name);
    free(d->content_filter_property.filter_class_name);
    free(d->content_filter_property.filter_expression);
    seq_free_strings(d->content_filter_property.expression_parameters);
    DDS_EntityNameQosPolicy_finalize(&d->subscription_name);
    memset(d, 0, sizeof *d);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_ParticipantBuiltinTopicData_copy(DDS_ParticipantBuiltinTopicData *dst,
                                                     const DDS_ParticipantBuiltinTopicData *src)
{
    if (dst == nullptr || src == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    if (dst != src) DDS_ParticipantBuiltinTopicData_finalize(dst);
    *dst = *src;
    bool ok = copy_octets(dst->user_data.value, src->user_data.value);
    ok = copy_policy(dst->property, src->property, DDS_PropertyQosPolicy_copy) && ok;
    ok = copy_policy(dst->partition, src->partition, DDS_PartitionQosPolicy_copy) && ok;
    ok = copy_policy(dst->participant_name, src->participant_name, DDS_EntityNameQosPolicy_copy) && ok;
    memset(&dst->metatraffic_unicast_locators, 0, sizeof(DDS_LocatorSeq));
    memset(&dst->metatraffic_multicast_locators, 0, sizeof(DDS_LocatorSeq));
    memset(&dst->default_unicast_locators, 0, sizeof(DDS_LocatorSeq));
    memset(&dst->default_multicast_locators, 0, sizeof(DDS_LocatorSeq));
    memset(&dst->transport_info, 0, sizeof(DDS_TransportInfoSeq));
    if (!ok) {
        DDS_ParticipantBuiltinTopicData_finalize(dst);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_PublicationBuiltinTopicData_copy(DDS_PublicationBuiltinTopicData *dst,
                                                     const DDS_PublicationBuiltinTopicData *src)
{
    if (dst == nullptr || src == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    if (dst != src) DDS_PublicationBuiltinTopicData_finalize(dst);
    *dst = *src;
    bool ok = copy_endpoint_common(dst, src);
    ok = copy_policy(dst->publication_name, src->publication_name, DDS_EntityNameQosPolicy_copy) && ok;
    dst->type = nullptr;
    if (src->type != nullptr) {
        DDS_UnsignedLong size = DDS_TypeObject_get_serialized_size(src->type);
        char *bytes = static_cast<char *>(malloc(size ? size : 1));
        if (bytes != nullptr && DDS_TypeObject_serialize(src->type, bytes, &size))
            dst->type = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(nullptr, bytes, size);
        free(bytes);
        ok = dst->type != nullptr && ok;
    }
    memset(&dst->locator_filter, 0, sizeof dst->locator_filter);
    dst->locator_filter.filter_name = dup_str(src->locator_filter.filter_name);
    ok = (src->locator_filter.filter_name == nullptr || dst->locator_filter.filter_name != nullptr) && ok;
    DDS_LocatorFilterSeq_initialize(&dst->locator_filter.locator_filters);
    ok = DDS_LocatorFilterSeq_copy(&dst->locator_filter.locator_filters, &src->locator_filter.locator_filters) != nullptr &&
         ok;
    if (!ok) {
        DDS_PublicationBuiltinTopicData_finalize(dst);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_SubscriptionBuiltinTopicData_copy(DDS_SubscriptionBuiltinTopicData *dst,
                                                      const DDS_SubscriptionBuiltinTopicData *src)
{
    if (dst == nullptr || src == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    if (dst != src) DDS_SubscriptionBuiltinTopicData_finalize(dst);
    *dst = *src;
    bool ok = copy_endpoint_common(dst, src);
    memset(&dst->multicast_locators, 0, sizeof(DDS_LocatorSeq));
    const DDS_ContentFilterProperty_t &cf = src->content_filter_property;
    dst->content_filter_property.content_filtered_topic_name = dup_str(cf.content_filtered_topic_name);
    dst->content_filter_property.related_topic_name = dup_str(cf.related_topic_name);
    dst->content_filter_property.filter_class_name = dup_str(cf.filter_class_name);
    dst->content_filter_property.filter_expression = dup_str(cf.filter_expression);
    memset(&dst->content_filter_property.expression_parameters, 0, sizeof(DDS_StringSeq));
    DDS_StringSeq_initialize(&dst->content_filter_property.expression_parameters);
    ok = DDS_StringSeq_copy(&dst->content_filter_property.expression_parameters, &cf.expression_parameters) != nullptr &&
         ok;
    ok = copy_policy(dst->subscription_name, src->subscription_name, DDS_EntityNameQosPolicy_copy) && ok;
    if (!ok) {
        DDS_SubscriptionBuiltinTopicData_finalize(dst);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscription_data(DDS_DataWriter *w, DDS_SubscriptionBuiltinTopicData *data,
                                                             const DDS_InstanceHandle_t *handle)
{
    if (w == nullptr || data == nullptr || handle == nullptr || !handle->isValid || !w->enabled) {
        VESKC_FAIL("bad parameter: matched subscription data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    dds_instance_handle_t ihs[1024];
    dds_return_t n = dds_get_matched_subscriptions(w->handle, ihs, 1024);
    for (dds_return_t i = 0; i < n && i < 1024; i++) {
        dds_builtintopic_endpoint_t *ep = dds_get_matched_subscription_data(w->handle, ihs[i]);
        if (ep == nullptr) continue;
        if (memcmp(ep->key.v, handle->keyHash.value, 16) == 0) {
            DDS_SubscriptionBuiltinTopicData_finalize(data);
            fill_endpoint_common(ep, data);
            qos_from_cyclone_endpoint(ep->qos, nullptr, data);
            std::vector<uint8_t> pending;
            fill_endpoint_type(w->participant, ep, data, &pending);
            dds_builtintopic_free_endpoint(ep);
            return DDS_RETCODE_OK;
        }
        dds_builtintopic_free_endpoint(ep);
    }
    return DDS_RETCODE_BAD_PARAMETER; // not (or no longer) matched
}

DDS_ReturnCode_t DDS_DomainParticipant_get_discovered_participant_data(DDS_DomainParticipant *self,
                                                                     DDS_ParticipantBuiltinTopicData *data,
                                                                     const DDS_InstanceHandle_t *handle)
{
    if (self == nullptr || data == nullptr || handle == nullptr || !handle->isValid) {
        VESKC_FAIL("bad parameter: discovered participant data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!self->enabled || self->local_only || self->handle <= 0) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // A reader of the builtin participant topic starts with every participant known now.
    const dds_entity_t rd = dds_create_reader(self->handle, DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, nullptr, nullptr);
    if (rd < 0) {
        VESKC_FAIL("create builtin participant reader: %s", dds_strretcode(rd));
        return rc_from_cyclone(rd);
    }
    constexpr int kMax = 256;
    void *buf[kMax] = {nullptr};
    dds_sample_info_t si[kMax];
    DDS_ReturnCode_t rc = DDS_RETCODE_BAD_PARAMETER; // not (or no longer) discovered
    const int32_t n = dds_read(rd, buf, si, kMax, kMax);
    for (int32_t i = 0; i < n; i++) {
        const auto *pd = static_cast<const dds_builtintopic_participant_t *>(buf[i]);
        if (si[i].valid_data && memcmp(pd->key.v, handle->keyHash.value, 16) == 0) {
            DDS_ParticipantBuiltinTopicData_finalize(data);
            DDS_ParticipantBuiltinTopicData_initialize(data);
            fill_participant(self, pd, data);
            rc = DDS_RETCODE_OK;
            break;
        }
    }
    if (n > 0) {
        dds_return_loan(rd, buf, n);
    }
    dds_delete(rd);
    return rc;
}

DDS_ReturnCode_t DDS_DataReader_get_matched_publication_data(DDS_DataReader *r, DDS_PublicationBuiltinTopicData *data,
                                                            const DDS_InstanceHandle_t *handle)
{
    if (r == nullptr || data == nullptr || handle == nullptr || !handle->isValid || !r->enabled) {
        VESKC_FAIL("bad parameter: matched publication data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    dds_instance_handle_t ihs[1024];
    dds_return_t n = dds_get_matched_publications(r->handle, ihs, 1024);
    for (dds_return_t i = 0; i < n && i < 1024; i++) {
        dds_builtintopic_endpoint_t *ep = dds_get_matched_publication_data(r->handle, ihs[i]);
        if (ep == nullptr) continue;
        if (memcmp(ep->key.v, handle->keyHash.value, 16) == 0) {
            DDS_PublicationBuiltinTopicData_finalize(data);
            fill_endpoint_common(ep, data);
            qos_from_cyclone_endpoint(ep->qos, data, nullptr);
            std::vector<uint8_t> pending;
            fill_endpoint_type(r->participant, ep, data, &pending);
            dds_builtintopic_free_endpoint(ep);
            return DDS_RETCODE_OK;
        }
        dds_builtintopic_free_endpoint(ep);
    }
    return DDS_RETCODE_BAD_PARAMETER;
}

} // extern "C"
