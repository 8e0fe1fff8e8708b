// Participant factory, participants, types, topics, publishers and subscribers.
//
// Disabled creation: Cyclone creates entities enabled, so a platform entity records its
// configuration and creates its Cyclone entity at enable. Children created under a disabled
// parent (with autoenable on) are enabled together with the parent.
//
// Lock order of the layer (the locks are owned here and in endpoints.cpp):
//   1. an application's own locks, and DDS_Entity_lock (each entity's user_lock: the layer
//      never takes it);
//   2. tree_mutex(), the entity tree lock (recursive): the tree, QoS, listener records, enable
//      state; readers_created_cv() waits on it;
//   3. a builtin reader's drain lock (builtin.cpp), held around the take from its Cyclone
//      reader and the leaves below it takes to convert what it took, never under a lock of
//      the layer but 1;
//   4. leaves, taken under the tree lock or without it, never holding another layer lock while
//      they are taken: an entity's install_mutex (held only around dds_set_listener), the
//      discovery listener queue, the helper threads' queues, and the per-entity data locks
//      (keys, status, publication identities, sample pools, builtin caches, ignore lists).
// Cyclone's own locks come last: Cyclone calls its listeners while it holds some of them (a
// remote writer's delivery lock, a local writer's lock, a builtin topic's delivery lock) and
// counts the call (dds_set_listener and dds_delete wait for it), and an application's listener
// may take any lock of 1 and 2. So the layer calls no application listener while it holds a
// lock of 2, 3 or 4, and makes no Cyclone call under the tree lock that may wait for such a
// listener: readers are made and deleted, endpoints and groups deleted, and listeners set
// (dds_set_listener) with the tree lock let go; data listeners run once the write or the store
// into the reader history that called them has returned (DataListenersAfter: a remote sample's
// listener still runs under that writer's delivery lock, which Cyclone takes to connect and
// disconnect readers only, made without the tree lock), discovery listeners on a thread of
// their own.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "internal.hpp"
#include "vesk/dds/content_filter.h"
#include "sample_ref.hpp"
#include "vesk/types/cdr.h"
#include "vesk/xml/qos_profile.h"
#include "vesk/dds/xml_application.h"

namespace veskc {

thread_local int t_in_listener = 0;

std::recursive_mutex &tree_mutex()
{
    static std::recursive_mutex m;
    return m;
}

std::condition_variable_any &readers_created_cv()
{
    static std::condition_variable_any cv;
    return cv;
}

// ---- Deferred work ----------------------------------------------------------------------
namespace {
class Deferrer {
public:
    void push(std::function<void()> fn)
    {
        std::unique_lock<std::mutex> g(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        queue_.push_back(std::move(fn));
        cv_.notify_one();
    }
    ~Deferrer()
    {
        {
            std::unique_lock<std::mutex> g(mutex_);
            stop_ = true;
            cv_.notify_one();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> g(mutex_);
        for (;;) {
            cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            auto fn = std::move(queue_.front());
            queue_.erase(queue_.begin());
            g.unlock();
            fn();
            g.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_;
    std::thread thread_;
    bool stop_ = false;
};

Deferrer &deferrer()
{
    static Deferrer d;
    return d;
}

Deferrer &resolver()
{
    static Deferrer d;
    return d;
}
} // namespace

void defer(std::function<void()> fn) { deferrer().push(std::move(fn)); }

// Type resolution may wait seconds for a peer: it has a thread of its own.
void defer_type_resolution(std::function<void()> fn) { resolver().push(std::move(fn)); }

// Participants alive, by serial number: work that outlives a call looks its participant up here.
static std::map<uint64_t, DDS_DomainParticipantImpl *> g_live_participants; // under tree_mutex()
static uint64_t g_next_participant_serial = 1;

DDS_DomainParticipantImpl *live_participant(uint64_t serial)
{
    auto it = g_live_participants.find(serial);
    return it == g_live_participants.end() ? nullptr : it->second;
}

// ---- Domains ------------------------------------------------------------------------------
// The loopback configuration: loopback only, no multicast, unicast discovery on 127.0.0.1, and
// up to 120 participant indexes per domain and host (ports of neighbouring domains stay apart
// below 120). It is what DDS_DomainParticipantFactory_get_default_dds_configI hands out, for
// native programs too, which write without flushing.
#define VESKC_LOOPBACK_CONFIG(internal)                                                                              \
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"             \
    "<AllowMulticast>false</AllowMulticast></General>" internal "<Discovery><ParticipantIndex>auto</ParticipantIndex>" \
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"           \
    "</Discovery></Domain></CycloneDDS>"
static const char *k_default_config = VESKC_LOOPBACK_CONFIG("");
// The platform's own domains, when nothing names a configuration, add write batching to it. Only
// writers created with the write-batching property then leave their writes in a packet until they
// are flushed (the routing service's outputs flush at the end of every burst: many samples per
// packet instead of one send per sample); every other writer flushes after each write, so its
// latency stays what it is without batching.
// Reliable writers also ask for acknowledgements sooner than Cyclone's defaults (heartbeats
// every 10 ms instead of 100 ms while data is unacknowledged, and piggy-backed on data at most
// every 1 ms, periodic ones every 2 ms, instead of 5 and 20 ms): a writer that fills its history
// (a route forwarding a fast publisher) otherwise stops until the next heartbeat brings its
// acknowledgements, milliseconds per stop. Heartbeats go out only while something is unacknowledged.
// A reliable writer's window of unacknowledged data starts at its full 500 kB (Cyclone's upper
// bound, unchanged) instead of growing to it from 30 kB: Cyclone keeps the nodes of a writer's
// history for reuse and allocates one only when the history holds more samples than ever before.
// With a growing window a busy route's history reached a new peak again and again over millions of
// samples; with the full window from the start it reaches its peak at the first stalls of its
// readers.
static const char *k_default_platform_config =
    VESKC_LOOPBACK_CONFIG("<Internal><WriteBatch>true</WriteBatch>"
                          "<HeartbeatInterval min=\"1 ms\" minsched=\"2 ms\">10 ms</HeartbeatInterval>"
                          "<Watermarks><WhcHighInit>500 kB</WhcHighInit></Watermarks></Internal>");
#undef VESKC_LOOPBACK_CONFIG

struct DomainRef {
    dds_entity_t handle = 0;
    int refs = 0;
    bool write_batch = false; // the configuration may allow write batching
};

static std::mutex g_domain_mutex;
static std::map<DDS_DomainId_t, DomainRef> g_domains;
static std::string g_config_override;
static bool g_has_override = false;

static std::string current_config()
{
    if (g_has_override) {
        return g_config_override;
    }
    const char *env = getenv("VESK_DDS_CONFIG");
    if (env != nullptr && env[0] != '\0') {
        return env;
    }
    return k_default_platform_config;
}

static DDS_ReturnCode_t domain_ref(DDS_DomainId_t id, dds_entity_t *out)
{
    std::lock_guard<std::mutex> g(g_domain_mutex);
    DomainRef &d = g_domains[id];
    if (d.refs == 0) {
        const std::string config = current_config();
        dds_entity_t h = dds_create_domain((dds_domainid_t)id, config.c_str());
        if (h < 0 && h != cy::RETCODE_PRECONDITION_NOT_MET) {
            VESKC_FAIL("create domain %d: %s", (int)id, dds_strretcode(h));
            g_domains.erase(id);
            return rc_from_cyclone(h);
        }
        // PRECONDITION_NOT_MET: the process created that domain outside the platform; use it.
        d.handle = h > 0 ? h : 0;
        // Whether writes may wait in a writer's packet: only an XML text without WriteBatch is
        // known not to batch (a file named in the configuration may say otherwise).
        const size_t start = config.find_first_not_of(" \t\r\n");
        d.write_batch = h <= 0 || start == std::string::npos || config[start] != '<' ||
                        config.find("WriteBatch") != std::string::npos;
    }
    d.refs++;
    *out = d.handle;
    return DDS_RETCODE_OK;
}

bool domain_batches_writes(DDS_DomainId_t id)
{
    std::lock_guard<std::mutex> g(g_domain_mutex);
    auto it = g_domains.find(id);
    return it != g_domains.end() && it->second.write_batch;
}

static void domain_unref(DDS_DomainId_t id)
{
    dds_entity_t h = 0;
    {
        std::lock_guard<std::mutex> g(g_domain_mutex);
        auto it = g_domains.find(id);
        if (it == g_domains.end()) {
            return;
        }
        if (--it->second.refs > 0) {
            return;
        }
        h = it->second.handle;
        g_domains.erase(it);
    }
    if (h > 0) {
        dds_delete(h);
    }
}

// ---- Entity helpers -----------------------------------------------------------------------
static DDS_Boolean autoenable_of(DDS_EntityImpl *e)
{
    switch (e->kind) {
    case Kind::Participant:
        return static_cast<DDS_DomainParticipantImpl *>(e)->qos.entity_factory.autoenable_created_entities;
    case Kind::Publisher:
        return static_cast<DDS_PublisherImpl *>(e)->qos.entity_factory.autoenable_created_entities;
    case Kind::Subscriber:
        return static_cast<DDS_SubscriberImpl *>(e)->qos.entity_factory.autoenable_created_entities;
    default:
        return DDS_BOOLEAN_TRUE;
    }
}

static void set_handle_from_guid(DDS_EntityImpl *e)
{
    dds_guid_t g;
    if (dds_get_guid(e->handle, &g) == 0) {
        DDS_GUID_t guid;
        guid_from_cyclone(&guid, g);
        DDS_GUID_to_instance_handle(&guid, &e->ihandle);
    }
}

static void set_local_handle(DDS_EntityImpl *e)
{
    dds_instance_handle_t ih = 0;
    if (dds_get_instance_handle(e->handle, &ih) == 0) {
        memset(&e->ihandle, 0, sizeof e->ihandle);
        memcpy(e->ihandle.keyHash.value, &ih, sizeof ih);
        e->ihandle.keyHash.value[15] = 0xc1; // never equal to a GUID's entity kind for endpoints
        e->ihandle.keyHash.length = 16;
        e->ihandle.isValid = 1;
    }
}

DDS_ReturnCode_t entity_enable(DDS_EntityImpl *e);
DDS_ReturnCode_t writer_enable(DDS_DataWriterImpl *w);
DDS_ReturnCode_t reader_enable(DDS_DataReaderImpl *r, std::unique_lock<std::recursive_mutex> *tree = nullptr);
void writer_free(DDS_DataWriterImpl *w);
void reader_free(DDS_DataReaderImpl *r);
void typecode_delete(const void *tc);

static bool ignore_filter(const void *sample, const dds_sample_info_t *si, void *arg);
static void rule_publications_reader(DDS_DomainParticipantImpl *p);

// Handles of entities of participants without transports: GUID-shaped and unique in the process.
static void set_local_only_handle(DDS_EntityImpl *e, uint32_t entity_kind)
{
    static std::atomic<uint64_t> next{1};
    const uint64_t n = next++;
    const uint32_t pid = (uint32_t)getpid();
    DDS_GUID_t g{};
    g.value[0] = 0x01; // never equal to a Cyclone GUID prefix, whose first bytes are a host hash
    g.value[1] = 0x0f;
    memcpy(&g.value[4], &pid, 4);
    memcpy(&g.value[8], &n, 4);
    g.value[12] = (DDS_Octet)(n >> 40);
    g.value[13] = (DDS_Octet)(n >> 32);
    g.value[14] = (DDS_Octet)(entity_kind >> 8);
    g.value[15] = (DDS_Octet)entity_kind;
    DDS_GUID_to_instance_handle(&g, &e->ihandle);
}

void local_topic_register(const DDS_InstanceHandle_t &participant, const std::string &wire_name,
                          const std::string &type_name, const TypeRef &t);
void local_topic_unregister(const DDS_InstanceHandle_t &participant, const std::string &wire_name,
                            const std::string &type_name);

static DDS_ReturnCode_t topic_enable(DDS_TopicImpl *t)
{
    if (t->enabled) {
        return DDS_RETCODE_OK;
    }
    if (!t->participant->enabled) {
        VESKC_FAIL("enable topic \"%s\": its participant is not enabled", t->name.c_str());
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (t->participant->local_only) {
        t->enabled = true; // no Cyclone topic: only isolated readers use it
        set_local_only_handle(t, 0xc1);
        return DDS_RETCODE_OK;
    }
    ddsi_sertype *st = sertype_new(t->type, false);
    if (st == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    dds_qos_t *q = topic_qos_to_cyclone(t->qos);
    dds_listener_t *cl = creation_listener(t);
    dds_entity_t h = dds_create_topic_sertype(t->participant->handle, wire_topic_name(t->name).c_str(), &st, q, cl, nullptr);
    dds_delete_qos(q);
    if (cl != nullptr) dds_delete_listener(cl);
    if (h < 0) {
        VESKC_FAIL("create topic \"%s\" of type \"%s\": %s", t->name.c_str(), t->type_name.c_str(),
                   dds_strretcode(h));
        ddsi_sertype_unref(st);
        return rc_from_cyclone(h);
    }
    t->sertype = st; // possibly an equal sertype the domain already had; owned by the topic entity
    // Before any endpoint of the topic exists: Cyclone announces an endpoint while creating it,
    // before its GUID (and so its own registration) is known.
    if (t->sertype->type_name != nullptr && t->participant->ihandle.isValid) {
        t->announced_participant = t->participant->ihandle;
        t->announced_type_name = t->sertype->type_name;
        local_topic_register(t->announced_participant, wire_topic_name(t->name), t->announced_type_name, t->type);
    }
    t->handle = h;
    t->enabled = true;
    set_local_handle(t);
    install_listener(t);
    conditions_entity_enabled(t);
    return DDS_RETCODE_OK;
}

// The Cyclone topic entity the topic's plain readers are made on, with the filter that drops the
// samples of ignored writers; made with the first such reader (a topic that is only written, as
// half of a routing service's topics are, never needs it, and each Cyclone topic entity costs a
// topic definition and its type identifiers). With tree_mutex().
dds_entity_t topic_reader_entity(DDS_TopicImpl *t)
{
    if (t->reader_handle > 0) {
        return t->reader_handle;
    }
    // With the QoS the topic entity has in Cyclone (the topic's record may have changed since in
    // policies that never reach Cyclone, and Cyclone refuses a second entity of another QoS).
    ddsi_sertype *st = sertype_new(t->type, false);
    dds_qos_t *q = dds_create_qos();
    dds_return_t rh = st == nullptr ? cy::RETCODE_OUT_OF_RESOURCES : dds_get_qos(t->handle, q);
    if (rh >= 0) {
        rh = dds_create_topic_sertype(t->participant->handle, wire_topic_name(t->name).c_str(), &st, q, nullptr, nullptr);
    }
    dds_delete_qos(q);
    if (rh < 0) {
        VESKC_FAIL("create the reader side of topic \"%s\": %s", t->name.c_str(), dds_strretcode(rh));
        if (st != nullptr) ddsi_sertype_unref(st); // left to the caller on failure
        return rh;
    }
    dds_topic_filter filter{};
    filter.mode = DDS_TOPIC_FILTER_SAMPLE_SAMPLEINFO_ARG;
    filter.f.sample_sampleinfo_arg = ignore_filter;
    filter.arg = t;
    dds_set_topic_filter_extended(rh, &filter);
    t->reader_handle = rh;
    return rh;
}

// The first of `items` that `eligible` accepts and that is not in `tried`, added to `tried`; null
// when there is none. For walks of a list that may change while each step lets the tree lock go.
template <typename T, typename Eligible>
static T *next_untried(const std::vector<T *> &items, std::vector<T *> &tried, Eligible eligible)
{
    for (T *x : items) {
        if (eligible(x) && std::find(tried.begin(), tried.end(), x) == tried.end()) {
            tried.push_back(x);
            return x;
        }
    }
    return nullptr;
}

// Enables a subscriber's disabled readers. With `tree` (the caller's hold on tree_mutex()) each
// Cyclone reader is made without the lock (see reader_enable), so the reader list is looked at
// afresh after each one: a reader deleted meanwhile is not touched, one created meanwhile is
// enabled too, one being made on another thread is left to it, and one whose enable failed is
// not tried again.
static void subscriber_enable_readers(DDS_SubscriberImpl *sub, std::unique_lock<std::recursive_mutex> *tree)
{
    std::vector<DDS_DataReaderImpl *> tried;
    while (sub->enabled) {
        DDS_DataReaderImpl *next =
                next_untried(sub->readers, tried, [](const DDS_DataReaderImpl *r) { return !r->enabled && !r->creating; });
        if (next == nullptr) return;
        reader_enable(next, tree);
    }
}

// With `tree`, the subscriber's readers are made in Cyclone without the tree lock (see
// subscriber_enable_readers).
static DDS_ReturnCode_t group_enable(DDS_EntityImpl *e, std::unique_lock<std::recursive_mutex> *tree)
{
    if (e->enabled) {
        return DDS_RETCODE_OK;
    }
    if (!e->participant->enabled) {
        VESKC_FAIL("enable publisher/subscriber: its participant is not enabled");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    dds_entity_t h;
    if (e->participant->local_only) {
        // No Cyclone publisher or subscriber; writers and wire readers are refused at enable.
        e->enabled = true;
        set_local_only_handle(e, 0xc1);
        if (e->kind == Kind::Subscriber && (autoenable_of(e) || static_cast<DDS_SubscriberImpl *>(e)->builtin)) {
            subscriber_enable_readers(static_cast<DDS_SubscriberImpl *>(e), tree);
        }
        return DDS_RETCODE_OK;
    }
    if (e->kind == Kind::Publisher) {
        dds_qos_t *q = publisher_qos_to_cyclone(static_cast<DDS_PublisherImpl *>(e)->qos);
        h = dds_create_publisher(e->participant->handle, q, nullptr);
        dds_delete_qos(q);
    } else {
        auto *s = static_cast<DDS_SubscriberImpl *>(e);
        if (s->builtin) {
            // Builtin readers hang off the participant: no Cyclone subscriber.
            e->enabled = true;
            subscriber_enable_readers(s, tree);
            return DDS_RETCODE_OK;
        } else {
            dds_qos_t *q = subscriber_qos_to_cyclone(s->qos);
            h = dds_create_subscriber(e->participant->handle, q, nullptr);
            dds_delete_qos(q);
        }
    }
    if (h < 0) {
        VESKC_FAIL("create %s: %s", e->kind == Kind::Publisher ? "publisher" : "subscriber", dds_strretcode(h));
        return rc_from_cyclone(h);
    }
    e->handle = h;
    e->enabled = true;
    set_local_handle(e);
    install_listener(e);
    conditions_entity_enabled(e);
    // Children created while this was disabled.
    if (autoenable_of(e)) {
        if (e->kind == Kind::Publisher) {
            for (auto *w : static_cast<DDS_PublisherImpl *>(e)->writers) {
                if (!w->enabled) {
                    writer_enable(w);
                }
            }
        } else {
            subscriber_enable_readers(static_cast<DDS_SubscriberImpl *>(e), tree);
        }
    }
    return DDS_RETCODE_OK;
}

// Enables a participant's subscribers, and their readers (see group_enable). As the tree lock
// is let go while a reader is made, the subscriber list is looked at afresh after each one.
static void participant_enable_subscribers(DDS_DomainParticipantImpl *p, std::unique_lock<std::recursive_mutex> *tree)
{
    std::vector<DDS_SubscriberImpl *> tried;
    while (DDS_SubscriberImpl *next = next_untried(p->subscribers, tried, [](const DDS_SubscriberImpl *) { return true; })) {
        group_enable(next, tree);
    }
}

// With `tree`, the readers of the participant's subscribers are made in Cyclone without the
// tree lock (see group_enable).
static DDS_ReturnCode_t participant_enable(DDS_DomainParticipantImpl *p, std::unique_lock<std::recursive_mutex> *tree)
{
    if (p->enabled) {
        return DDS_RETCODE_OK;
    }
    if (p->qos.transport_builtin.mask == DDS_TRANSPORTBUILTIN_MASK_NONE) {
        // No transport: the participant never reaches Cyclone (no discovery traffic at all).
        p->local_only = true;
        p->enabled = true;
        set_local_only_handle(p, 0x1c1);
        if (p->qos.entity_factory.autoenable_created_entities) {
            for (auto *t : p->topics) topic_enable(t);
            for (auto *pub : p->publishers) group_enable(pub, nullptr);
            participant_enable_subscribers(p, tree);
        }
        if (p->builtin_subscriber != nullptr) {
            group_enable(p->builtin_subscriber, tree);
        }
        return DDS_RETCODE_OK;
    }
    dds_entity_t domain = 0;
    DDS_ReturnCode_t rc = domain_ref(p->domain_id, &domain);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    dds_qos_t *q = participant_qos_to_cyclone(p->qos);
    dds_entity_t h = dds_create_participant((dds_domainid_t)p->domain_id, q, nullptr);
    dds_delete_qos(q);
    if (h < 0) {
        VESKC_FAIL("create participant in domain %d: %s", (int)p->domain_id, dds_strretcode(h));
        domain_unref(p->domain_id);
        return rc_from_cyclone(h);
    }
    p->domain = domain;
    p->handle = h;
    p->enabled = true;
    set_handle_from_guid(p);
    rule_publications_reader(p);
    conditions_entity_enabled(p);
    if (p->qos.entity_factory.autoenable_created_entities) {
        for (auto *t : p->topics) {
            topic_enable(t);
        }
        for (auto *pub : p->publishers) {
            group_enable(pub, nullptr); // writers are made under the lock
        }
        participant_enable_subscribers(p, tree);
    }
    if (p->builtin_subscriber != nullptr) {
        group_enable(p->builtin_subscriber, tree);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t entity_enable(DDS_EntityImpl *e)
{
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    // A subscriber being made anew (or a reader in it) is enabled once that is done.
    if (e->kind == Kind::Subscriber || e->kind == Kind::Reader) {
        auto *sub = static_cast<DDS_SubscriberImpl *>(e->kind == Kind::Subscriber ? e : e->parent);
        readers_created_cv().wait(g, [sub] { return !sub->recreating; });
    }
    if (e->kind == Kind::Publisher || e->kind == Kind::Writer) {
        auto *pub = static_cast<DDS_PublisherImpl *>(e->kind == Kind::Publisher ? e : e->parent);
        readers_created_cv().wait(g, [pub] { return !pub->recreating; });
    }
    if (e->deleted) {
        return DDS_RETCODE_ALREADY_DELETED;
    }
    if (e->enabled) {
        return DDS_RETCODE_OK;
    }
    if (e->parent != nullptr && !e->parent->enabled) {
        VESKC_FAIL("enable an entity whose parent is not enabled");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    switch (e->kind) {
    case Kind::Participant: rc = participant_enable(static_cast<DDS_DomainParticipantImpl *>(e), &g); break;
    case Kind::Topic: rc = topic_enable(static_cast<DDS_TopicImpl *>(e)); break;
    case Kind::Publisher:
    case Kind::Subscriber: rc = group_enable(e, &g); break;
    case Kind::Writer: rc = writer_enable(static_cast<DDS_DataWriterImpl *>(e)); break;
    case Kind::Reader: rc = reader_enable(static_cast<DDS_DataReaderImpl *>(e), &g); break;
    }
    // Entities created disabled (this one, and those it enabled with it) reach the observer now.
    observe_enabled(e->participant);
    return rc;
}

// Deletes Cyclone entities, then the platform objects. From inside a listener callback the
// Cyclone deletion would wait for that very callback, so it is finished on the helper thread.
static void finish_delete(dds_entity_t handle, std::function<void()> free_objects)
{
    auto work = [handle, free_objects] {
        if (handle > 0) {
            dds_return_t rc = dds_delete(handle);
            if (rc < 0 && rc != cy::RETCODE_ALREADY_DELETED && rc != cy::RETCODE_BAD_PARAMETER) {
                VESKC_FAIL("delete entity %d: %s", (int)handle, dds_strretcode(rc));
            }
        }
        free_objects();
    };
    if (t_in_listener > 0) {
        defer(work);
    } else {
        work();
    }
}

static void mark_deleted(DDS_EntityImpl *e)
{
    e->deleted = true;
    if (e->status_condition != nullptr) {
        condition_detach_all(e->status_condition);
    }
}

static void free_status_condition(DDS_EntityImpl *e)
{
    delete e->status_condition;
    e->status_condition = nullptr;
}

static void topic_free(DDS_TopicImpl *t)
{
    wait_listener_pins(t); // a listener installation under way (see install_listener)
    if (!t->announced_type_name.empty()) {
        local_topic_unregister(t->announced_participant, wire_topic_name(t->name), t->announced_type_name);
    }
    DDS_TopicQos_finalize(&t->qos);
    free_status_condition(t);
    delete t;
}

static void publisher_free(DDS_PublisherImpl *p)
{
    wait_listener_pins(p); // a listener installation under way (see install_listener)
    for (auto *w : p->writers) {
        writer_free(w);
    }
    DDS_PublisherQos_finalize(&p->qos);
    DDS_DataWriterQos_finalize(&p->default_writer_qos);
    free_status_condition(p);
    delete p;
}

static void subscriber_free(DDS_SubscriberImpl *s)
{
    wait_listener_pins(s);
    for (auto *r : s->readers) {
        reader_free(r);
    }
    DDS_SubscriberQos_finalize(&s->qos);
    DDS_DataReaderQos_finalize(&s->default_reader_qos);
    free_status_condition(s);
    delete s;
}

void mark_writer_deleted(DDS_DataWriterImpl *w);
void mark_reader_deleted(DDS_DataReaderImpl *r);

static void mark_group_deleted(DDS_EntityImpl *e)
{
    mark_deleted(e);
    if (e->kind == Kind::Publisher) {
        for (auto *w : static_cast<DDS_PublisherImpl *>(e)->writers) {
            mark_writer_deleted(w);
        }
    } else {
        for (auto *r : static_cast<DDS_SubscriberImpl *>(e)->readers) {
            mark_reader_deleted(r);
        }
    }
}

static void participant_free(DDS_DomainParticipantImpl *p)
{
    wait_listener_pins(p); // a listener installation under way (see install_listener)
    for (auto *t : p->topics) {
        topic_free(t);
    }
    for (auto *pub : p->publishers) {
        publisher_free(pub);
    }
    for (auto *sub : p->subscribers) {
        subscriber_free(sub);
    }
    if (p->builtin_subscriber != nullptr) {
        subscriber_free(p->builtin_subscriber);
    }
    for (auto &kv : p->discovered_typecodes) {
        typecode_delete(kv.second);
    }
    DDS_DomainParticipantQos_finalize(&p->qos);
    DDS_TopicQos_finalize(&p->default_topic_qos);
    DDS_PublisherQos_finalize(&p->default_publisher_qos);
    DDS_SubscriberQos_finalize(&p->default_subscriber_qos);
    DDS_DataWriterQos_finalize(&p->default_writer_qos);
    DDS_DataReaderQos_finalize(&p->default_reader_qos);
    free_status_condition(p);
    delete p;
}

// ---- Ignore ---------------------------------------------------------------------------------
// Ignore answers a thread gave last, for the receive thread's check of every sample: a few
// slots chosen by the writer's GUID or handle, good while the participant's ignore generation
// is the one they were found under (ignores are only ever added, each one a new generation).
namespace {
std::atomic<uint64_t> g_ignore_generation{0};

struct IgnoreMemo {
    const DDS_DomainParticipantImpl *participant;
    uint64_t generation;
    uint8_t key[16];
    bool ignored;
};
constexpr unsigned k_ignore_memo_slots = 8;
thread_local IgnoreMemo t_guid_memo[k_ignore_memo_slots];
thread_local IgnoreMemo t_handle_memo[k_ignore_memo_slots];

IgnoreMemo &memo_slot(IgnoreMemo *memo, const uint8_t key[16])
{
    return memo[(key[3] ^ key[7] ^ key[11] ^ key[15]) % k_ignore_memo_slots];
}

bool memo_find(IgnoreMemo *memo, const DDS_DomainParticipantImpl *p, const uint8_t key[16], bool &ignored)
{
    const IgnoreMemo &m = memo_slot(memo, key);
    if (m.participant != p || m.generation != p->ignore_generation.load(std::memory_order_acquire) ||
        memcmp(m.key, key, 16) != 0) {
        return false;
    }
    ignored = m.ignored;
    return true;
}

// Called with the participant's ignore_mutex held, so that the generation is that of the answer.
void memo_keep(IgnoreMemo *memo, const DDS_DomainParticipantImpl *p, const uint8_t key[16], bool ignored)
{
    IgnoreMemo &m = memo_slot(memo, key);
    m.participant = p;
    m.generation = p->ignore_generation.load(std::memory_order_relaxed);
    memcpy(m.key, key, 16);
    m.ignored = ignored;
}
// The same for an answer found without the lock under generation `generation`: kept only if no
// ignore came in meanwhile.
void memo_keep_if(IgnoreMemo *memo, const DDS_DomainParticipantImpl *p, const uint8_t key[16], bool ignored,
                  uint64_t generation)
{
    if (p->ignore_generation.load(std::memory_order_relaxed) != generation) return;
    IgnoreMemo &m = memo_slot(memo, key);
    m.participant = p;
    m.generation = generation;
    memcpy(m.key, key, 16);
    m.ignored = ignored;
}

void handle_key(dds_instance_handle_t h, uint8_t key[16])
{
    memset(key, 0, 16);
    memcpy(key + 8, &h, sizeof h);
    key[3] = key[8] ^ key[9];
    key[7] = key[10] ^ key[11];
}

void new_ignore_generation(DDS_DomainParticipantImpl *p)
{
    p->ignore_generation.store(g_ignore_generation.fetch_add(1, std::memory_order_relaxed) + 1,
                               std::memory_order_release);
}
} // namespace

bool participant_ignores_guid(DDS_DomainParticipantImpl *p, const DDS_GUID_t &g)
{
    if (!p->has_ignores.load(std::memory_order_acquire)) {
        return false;
    }
    bool ignored;
    if (memo_find(t_guid_memo, p, g.value, ignored)) {
        return ignored;
    }
    std::array<uint8_t, 12> prefix;
    memcpy(prefix.data(), g.value, 12);
    std::array<uint8_t, 16> full;
    memcpy(full.data(), g.value, 16);
    std::lock_guard<std::mutex> lk(p->ignore_mutex);
    ignored = p->ignored_prefixes.count(prefix) > 0 || p->ignored_guids.count(full) > 0;
    memo_keep(t_guid_memo, p, g.value, ignored);
    return ignored;
}

// Local writers by their Cyclone instance handle: a reader being created gets the history of
// local TRANSIENT_LOCAL writers before it can look up matched publications.
static std::mutex g_local_writers_mutex;
static std::map<dds_instance_handle_t, PublicationIdentity> g_local_writers;

void local_writer_register(dds_instance_handle_t iid, const DDS_GUID_t &g)
{
    PublicationIdentity id;
    id.guid = id.virtual_guid = g;
    local_writer_register_identity(iid, id);
}

void local_writer_register_identity(dds_instance_handle_t iid, const PublicationIdentity &id)
{
    std::lock_guard<std::mutex> lk(g_local_writers_mutex);
    g_local_writers[iid] = id;
}

bool local_writer_identity(dds_instance_handle_t iid, PublicationIdentity *out)
{
    std::lock_guard<std::mutex> lk(g_local_writers_mutex);
    auto it = g_local_writers.find(iid);
    if (it == g_local_writers.end()) return false;
    *out = it->second;
    return true;
}

void local_writer_unregister(dds_instance_handle_t iid)
{
    std::lock_guard<std::mutex> lk(g_local_writers_mutex);
    g_local_writers.erase(iid);
}

static bool local_writer_guid(dds_instance_handle_t iid, DDS_GUID_t *g)
{
    PublicationIdentity id;
    if (!local_writer_identity(iid, &id)) return false;
    *g = id.guid;
    return true;
}

// The reader of discovered publications the ignore rule falls back on, made once the participant
// is enabled and has a rule.
static void rule_publications_reader(DDS_DomainParticipantImpl *p)
{
    bool wanted;
    {
        std::lock_guard<std::mutex> lk(p->ignore_mutex);
        wanted = p->publication_ignore_rule != nullptr;
    }
    if (!wanted || p->handle <= 0 || p->rule_publications.load() > 0) {
        return;
    }
    const dds_entity_t rd = dds_create_reader(p->handle, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
    if (rd < 0) {
        VESKC_FAIL("create the publication reader of the ignore rule: %s", dds_strretcode(rd));
        return;
    }
    dds_entity_t expected = 0;
    if (!p->rule_publications.compare_exchange_strong(expected, rd)) {
        dds_delete(rd);
    }
}

// The participant's publication ignore rule applied to a writer's discovery data; false without
// a rule.
static bool publication_rule_ignores(DDS_DomainParticipantImpl *p, const dds_builtintopic_endpoint_t *ep)
{
    DDS_PublicationIgnoreRule rule;
    void *arg;
    {
        std::lock_guard<std::mutex> lk(p->ignore_mutex);
        rule = p->publication_ignore_rule;
        arg = p->publication_ignore_rule_arg;
    }
    if (rule == nullptr) {
        return false;
    }
    DDS_PublicationBuiltinTopicData *data = publication_record_of(ep);
    if (data == nullptr) {
        return false;
    }
    const bool ignored = rule(arg, data) != DDS_BOOLEAN_FALSE;
    builtin_record_free(BuiltinKind::Publication, data);
    return ignored;
}

// The ignore answer for a writer found through the participant's discovered publications (the
// ignored GUIDs, then the rule); false when it is not found there.
static bool rule_ignores_discovered(DDS_DomainParticipantImpl *p, dds_instance_handle_t writer, bool *ignored)
{
    const dds_entity_t rd = p->rule_publications.load();
    if (rd <= 0) {
        return false;
    }
    void *buf[1] = {nullptr};
    dds_sample_info_t si;
    if (dds_read_instance(rd, buf, &si, 1, 1, writer) != 1) {
        return false;
    }
    const auto *ep = static_cast<const dds_builtintopic_endpoint_t *>(buf[0]);
    const bool found = si.valid_data && ep != nullptr;
    if (found) {
        DDS_GUID_t g;
        guid_from_cyclone(&g, ep->key);
        *ignored = participant_ignores_guid(p, g) || publication_rule_ignores(p, ep);
    }
    dds_return_loan(rd, buf, 1);
    return found;
}

static bool ignore_filter(const void *sample, const dds_sample_info_t *si, void *arg)
{
    auto *t = static_cast<DDS_TopicImpl *>(arg);
    DDS_DomainParticipantImpl *p = t->participant;
    if (p->has_ignores.load(std::memory_order_acquire) && si != nullptr && si->publication_handle != 0) {
        // The writer's instance handle is also the handle of its discovery data, which gives
        // its GUID; answers are cached per participant.
        bool known = false, ignored = false;
        uint8_t key[16];
        handle_key(si->publication_handle, key);
        if (memo_find(t_handle_memo, p, key, ignored)) {
            known = true;
        } else {
            std::lock_guard<std::mutex> lk(p->ignore_mutex);
            auto it = p->writer_ignored.find(si->publication_handle);
            if (it != p->writer_ignored.end()) {
                known = true;
                ignored = it->second;
                memo_keep(t_handle_memo, p, key, ignored);
            }
        }
        if (!known) {
            const uint64_t generation = p->ignore_generation.load(std::memory_order_acquire);
            dds_entity_t rd = t->any_reader.load();
            dds_builtintopic_endpoint_t *ep = rd > 0 ? dds_get_matched_publication_data(rd, si->publication_handle)
                                                     : nullptr;
            DDS_GUID_t g;
            if (ep != nullptr || local_writer_guid(si->publication_handle, &g)) {
                if (ep != nullptr) {
                    guid_from_cyclone(&g, ep->key);
                }
                ignored = participant_ignores_guid(p, g);
                if (!ignored && ep != nullptr) {
                    ignored = publication_rule_ignores(p, ep);
                } else if (!ignored) {
                    bool byRule = false;
                    ignored = rule_ignores_discovered(p, si->publication_handle, &byRule) && byRule;
                }
                if (ep != nullptr) {
                    dds_builtintopic_free_endpoint(ep);
                }
                std::lock_guard<std::mutex> lk(p->ignore_mutex);
                if (p->writer_ignored.size() > 100000) {
                    p->writer_ignored.clear();
                }
                if (p->ignore_generation.load(std::memory_order_relaxed) == generation) {
                    // (an answer found before an ignore that came in meanwhile is not kept)
                    p->writer_ignored[si->publication_handle] = ignored;
                }
                memo_keep_if(t_handle_memo, p, key, ignored, generation);
            } else if (rule_ignores_discovered(p, si->publication_handle, &ignored)) {
                // (a reader being created gets a writer's history before it can look it up)
                std::lock_guard<std::mutex> lk(p->ignore_mutex);
                if (p->ignore_generation.load(std::memory_order_relaxed) == generation) {
                    p->writer_ignored[si->publication_handle] = ignored;
                }
                memo_keep_if(t_handle_memo, p, key, ignored, generation);
            }
        }
        if (ignored) {
            return false;
        }
    }
    auto hook = t->filter_hook.load(std::memory_order_acquire);
    if (hook != nullptr) {
        return hook(t->filter_hook_arg, static_cast<const SampleRef *>(sample), si);
    }
    return true;
}

bool topic_reader_filter(DDS_TopicImpl *t, const void *sample, const dds_sample_info_t *si)
{
    return ignore_filter(sample, si, t);
}

} // namespace veskc

using namespace veskc;

struct DDS_DomainParticipantFactoryImpl {
    std::mutex mutex;
    DDS_DomainParticipantFactoryQos qos{};
    DDS_DomainParticipantQos default_participant_qos{};
    std::vector<DDS_DomainParticipantImpl *> participants;
    // QoS profiles loaded from the factory's profile policy (the XML module's tree).
    DDS_XMLParser *parser = nullptr;
    DDS_XMLObject *profiles = nullptr;
    // The default participant-factory profile: whether the standard sources were loaded for it,
    // and the serial of the XML layer's noted profile last looked at.
    bool standard_profiles_tried = false;
    DDS_UnsignedLong factory_profile_serial = 0;
};

static std::mutex g_factory_mutex;
static DDS_DomainParticipantFactoryImpl *g_factory = nullptr;

#define CHECK_ARG(cond, what, ret)                                                                                    \
    do {                                                                                                             \
        if (!(cond)) {                                                                                               \
            VESKC_FAIL("bad parameter: %s", what);                                                                   \
            return ret;                                                                                              \
        }                                                                                                            \
    } while (0)

static DDS_XMLObject *profiles_locked(DDS_DomainParticipantFactory *f);

// Before the factory's first participant, the factory QoS takes the settings of the default
// participant-factory profile that the XML layer noted last, whoever loaded it (a service's own
// configuration file included); the factory's standard sources (built-in, VESKHOME,
// VESK_QOS_PROFILES, USER_QOS_PROFILES.xml, the profile policy's) are loaded for that the first
// time. Policies the profile leaves at their defaults, and the profile policy, stay as they are
// (DDS_DomainParticipantFactoryQos_overlay). A profile noted while participants exist is passed
// over: the factory QoS of a running program is not changed under it. Called with the factory
// mutex held, at get_qos, set_qos and participant creation.
static void adopt_factory_profile_locked(DDS_DomainParticipantFactory *f)
{
    if (!f->standard_profiles_tried) {
        f->standard_profiles_tried = true;
        (void)profiles_locked(f); // a source that fails is logged there; the defaults stay
    }
    if (DDS_XMLParser_get_default_participant_factory_serial() == f->factory_profile_serial) {
        return;
    }
    DDS_DomainParticipantFactoryQos noted = DDS_DomainParticipantFactoryQos_INITIALIZER;
    const DDS_UnsignedLong serial = DDS_XMLParser_copy_default_participant_factory_qos(&noted);
    if (serial != 0) {
        f->factory_profile_serial = serial;
        if (f->participants.empty() && DDS_DomainParticipantFactoryQos_overlay(&f->qos, &noted) != DDS_RETCODE_OK) {
            VESKC_FAIL("take the settings of the default participant-factory profile");
        }
    }
    DDS_DomainParticipantFactoryQos_finalize(&noted);
}


extern "C" {

const char *DDS_DomainParticipantFactory_get_default_dds_configI(void) { return k_default_config; }

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_dds_configI(DDS_DomainParticipantFactory *, const char *config)
{
    std::lock_guard<std::mutex> g(g_domain_mutex);
    if (config == nullptr) {
        g_has_override = false;
        g_config_override.clear();
    } else {
        g_has_override = true;
        g_config_override = config;
    }
    return DDS_RETCODE_OK;
}

DDS_DomainParticipantFactory *DDS_DomainParticipantFactory_get_instance(void)
{
    std::lock_guard<std::mutex> g(g_factory_mutex);
    if (g_factory == nullptr) {
        auto *f = new (std::nothrow) DDS_DomainParticipantFactoryImpl;
        if (f == nullptr) {
            VESKC_FAIL("out of memory for the participant factory");
            return nullptr;
        }
        DDS_DomainParticipantFactoryQos_initialize(&f->qos);
        DDS_DomainParticipantQos_initialize(&f->default_participant_qos);
        g_factory = f;
    }
    return g_factory;
}

// Thread-specific storage needs no factory object of its own here: one static token stands for
// it, the same whatever participant factory is passed.
void *DDS_DomainParticipantFactory_get_tss_factoryI(DDS_DomainParticipantFactory *)
{
    static int token = 0;
    return &token;
}

// True when the factory exists and none of the program's participants remains (none at all, or
// only the monitoring agent's own).
static bool no_program_participant_remains()
{
    std::lock_guard<std::mutex> g(g_factory_mutex);
    if (g_factory == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> fg(g_factory->mutex);
    return std::all_of(g_factory->participants.begin(), g_factory->participants.end(),
                       [](const DDS_DomainParticipantImpl *p) { return p->monitoring_agent; });
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_finalize_instance(void)
{
    // The monitoring agent's participant is this layer's, not the program's: once the program
    // has deleted its own, the agent is stopped (it announces the application's end and deletes
    // its participant) so that the factory can go. The agent takes the factory's locks itself.
    // The next monitored participant starts it again (an agent that failed to start is tried again
    // then too).
    if (no_program_participant_remains()) {
        monitoring_agent_stop();
    }
    std::lock_guard<std::mutex> g(g_factory_mutex);
    if (g_factory == nullptr) {
        return DDS_RETCODE_OK;
    }
    {
        std::lock_guard<std::mutex> fg(g_factory->mutex);
        if (!g_factory->participants.empty()) {
            VESKC_FAIL("finalize the participant factory: %zu participants still exist",
                       g_factory->participants.size());
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    if (g_factory->parser != nullptr) {
        if (g_factory->profiles != nullptr) DDS_XMLParser_free_dom(g_factory->parser, g_factory->profiles);
        DDS_XMLParser_delete(g_factory->parser);
    }
    DDS_DomainParticipantFactoryQos_finalize(&g_factory->qos);
    DDS_DomainParticipantQos_finalize(&g_factory->default_participant_qos);
    delete g_factory;
    g_factory = nullptr;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_qos(DDS_DomainParticipantFactory *self,
                                                     struct DDS_DomainParticipantFactoryQos *qos)
{
    CHECK_ARG(self && qos, "factory get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    adopt_factory_profile_locked(self);
    return DDS_DomainParticipantFactoryQos_copy(qos, &self->qos);
}

static bool same_strings(const DDS_StringSeq &a, const DDS_StringSeq &b)
{
    if (a._length != b._length) {
        return false;
    }
    for (DDS_UnsignedLong i = 0; i < a._length; ++i) {
        const char *x = a._contiguous_buffer[i];
        const char *y = b._contiguous_buffer[i];
        if ((x == nullptr) != (y == nullptr) || (x != nullptr && std::strcmp(x, y) != 0)) {
            return false;
        }
    }
    return true;
}

static bool same_profile_policy(const DDS_ProfileQosPolicy &a, const DDS_ProfileQosPolicy &b)
{
    return same_strings(a.string_profile, b.string_profile) && same_strings(a.url_profile, b.url_profile) &&
           same_strings(a.string_profile_dtd, b.string_profile_dtd) &&
           a.ignore_user_profile == b.ignore_user_profile &&
           a.ignore_environment_profile == b.ignore_environment_profile &&
           a.ignore_resource_profile == b.ignore_resource_profile;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_qos(DDS_DomainParticipantFactory *self,
                                                     const struct DDS_DomainParticipantFactoryQos *qos)
{
    CHECK_ARG(self && qos, "factory set_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    // A profile loaded since the program last read the QoS is taken first, so that the program's
    // QoS, set now, is what stays.
    adopt_factory_profile_locked(self);
    const bool profiles_changed = !same_profile_policy(self->qos.profile, qos->profile);
    DDS_ReturnCode_t rc = DDS_DomainParticipantFactoryQos_copy(&self->qos, qos);
    // A changed profile policy (files, texts, DTD) takes effect at the next use of the profiles.
    if (rc == DDS_RETCODE_OK && profiles_changed && self->profiles != nullptr) {
        DDS_XMLParser_free_dom(self->parser, self->profiles);
        self->profiles = nullptr;
    }
    return rc;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_get_default_participant_qos(DDS_DomainParticipantFactory *self,
                                                                         struct DDS_DomainParticipantQos *qos)
{
    CHECK_ARG(self && qos, "get default participant qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    return DDS_DomainParticipantQos_copy(qos, &self->default_participant_qos);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_set_default_participant_qos(DDS_DomainParticipantFactory *self,
                                                                         const struct DDS_DomainParticipantQos *qos)
{
    CHECK_ARG(self, "set default participant qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    if (qos == nullptr) {
        DDS_DomainParticipantQos_finalize(&self->default_participant_qos);
        return DDS_DomainParticipantQos_initialize(&self->default_participant_qos);
    }
    return DDS_DomainParticipantQos_copy(&self->default_participant_qos, qos);
}

static DDS_DomainParticipant *create_participant(DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id,
                                                 const struct DDS_DomainParticipantQos *qos,
                                                 const DDS_DomainParticipantListener *listener, DDS_StatusMask mask,
                                                 bool force_disabled, bool monitored = true)
{
    DDS_MonitoringQosPolicy monitoring{};
    std::string monitoring_name;
    CHECK_ARG(self, "factory", nullptr);
    CHECK_ARG(domain_id >= 0 && domain_id <= 230, "domain id (0..230)", nullptr);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    auto *p = new (std::nothrow) DDS_DomainParticipantImpl;
    if (p == nullptr) {
        VESKC_FAIL("out of memory for a participant");
        return nullptr;
    }
    p->participant = p;
    p->domain_id = domain_id;
    bool autoenable;
    {
        std::lock_guard<std::mutex> g(self->mutex);
        adopt_factory_profile_locked(self);
        if (DDS_DomainParticipantQos_copy(&p->qos, qos ? qos : &self->default_participant_qos) != DDS_RETCODE_OK) {
            VESKC_FAIL("copy participant qos");
            delete p;
            return nullptr;
        }
        autoenable = self->qos.entity_factory.autoenable_created_entities;
        p->monitored = monitored && self->qos.monitoring.enable;
        if (p->monitored) {
            monitoring = self->qos.monitoring;
            monitoring_name = monitoring.application_name != nullptr ? monitoring.application_name : "";
            monitoring.application_name = monitoring.application_name != nullptr ? &monitoring_name[0] : nullptr;
        }
        // The factory's service kind marks every participant created afterwards that names none,
        // except the monitoring library's own (unmonitored) participant: it is not the service's,
        // and a service that deletes its participants by kind must leave it to the library.
        if (p->qos.service.kind == DDS_NO_SERVICE_QOS && monitored) {
            p->qos.service.kind = self->qos.service.kind;
        }
    }
    DDS_TopicQos_initialize(&p->default_topic_qos);
    DDS_PublisherQos_initialize(&p->default_publisher_qos);
    DDS_SubscriberQos_initialize(&p->default_subscriber_qos);
    DDS_DataWriterQos_initialize(&p->default_writer_qos);
    DDS_DataReaderQos_initialize(&p->default_reader_qos);
    if (listener != nullptr) {
        p->listener.set(*listener);
        p->mask = mask;
    }
    if (autoenable && !force_disabled) {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        if (participant_enable(p, nullptr) != DDS_RETCODE_OK) { // no other thread sees it yet
            participant_free(p);
            return nullptr;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> tg(tree_mutex());
        p->serial = g_next_participant_serial++;
        g_live_participants[p->serial] = p;
    }
    {
        std::lock_guard<std::mutex> g(self->mutex);
        self->participants.push_back(p);
    }
    if (p->monitored) {
        // The monitoring library is loaded (and its agent started) outside every lock.
        monitoring_participant_created(monitoring);
        std::lock_guard<std::recursive_mutex> tg(tree_mutex());
        observe_created(p);
    }
    return p;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory *self,
                                                                       DDS_DomainId_t domain_id,
                                                                       const struct DDS_DomainParticipantQos *qos,
                                                                       const DDS_DomainParticipantListener *listener,
                                                                       DDS_StatusMask mask)
{
    return create_participant(self, domain_id, qos, listener, mask, false);
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_disabled(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const struct DDS_DomainParticipantQos *qos,
    const DDS_DomainParticipantListener *listener, DDS_StatusMask mask)
{
    return create_participant(self, domain_id, qos, listener, mask, true);
}

// True when the participant's service-request endpoints are all it still holds besides its
// implicit publisher and subscriber (then deleting the participant deletes them).
// A subscriber's readers, those whose Cyclone reader is being made without the tree lock included.
static size_t reader_count(const DDS_SubscriberImpl *sub) { return sub->readers.size() + (size_t)sub->readers_creating; }

static bool participant_holds_only_service_request(DDS_DomainParticipantImpl *p)
{
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (p->service_request_topic == nullptr) return false;
    if (p->topics.size() != 1) return false;
    for (auto *pub : p->publishers) {
        if (pub != p->implicit_publisher) return false;
        for (auto *w : pub->writers) {
            if (w != p->service_request_writer) return false;
        }
    }
    for (auto *sub : p->subscribers) {
        if (sub != p->implicit_subscriber || reader_count(sub) > 0) return false;
    }
    return true;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_unmonitored_participantI(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const struct DDS_DomainParticipantQos *qos)
{
    DDS_DomainParticipant *p = create_participant(self, domain_id, qos, nullptr, 0, false, false);
    if (p != nullptr) {
        std::lock_guard<std::mutex> g(self->mutex);
        p->monitoring_agent = true;
    }
    return p;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory *self,
                                                                DDS_DomainParticipant *p)
{
    CHECK_ARG(self && p, "delete participant", DDS_RETCODE_BAD_PARAMETER);
    dds_entity_t handle;
    if (participant_holds_only_service_request(p)) {
        service_request_release(p);
    }
    {
        std::lock_guard<std::recursive_mutex> tg(tree_mutex());
        {
            std::lock_guard<std::mutex> g(self->mutex);
            auto it = std::find(self->participants.begin(), self->participants.end(), p);
            if (it == self->participants.end()) {
                VESKC_FAIL("delete participant: not a participant of this factory");
                return DDS_RETCODE_BAD_PARAMETER;
            }
            bool implicit_only = true;
            for (auto *pub : p->publishers) {
                if (pub != p->implicit_publisher || !pub->writers.empty()) implicit_only = false;
            }
            for (auto *sub : p->subscribers) {
                if (sub != p->implicit_subscriber || reader_count(sub) > 0) {
                    implicit_only = false;
                }
            }
            if (!p->topics.empty() || !implicit_only) {
                VESKC_FAIL("delete participant: it still contains entities (%zu topics, %zu publishers, %zu "
                           "subscribers)",
                           p->topics.size(), p->publishers.size(), p->subscribers.size());
                return DDS_RETCODE_PRECONDITION_NOT_MET;
            }
            self->participants.erase(it);
        }
        observe_deleted(p);
        mark_deleted(p);
        // Work that outlives a call (a type look-up) no longer finds it: it is freed below.
        g_live_participants.erase(p->serial);
        cft_forget_participant(p);
        for (auto *pub : p->publishers) mark_group_deleted(pub);
        for (auto *sub : p->subscribers) mark_group_deleted(sub);
        if (p->builtin_subscriber) mark_group_deleted(p->builtin_subscriber);
        handle = p->handle;
    }
    const bool enabled = p->enabled && !p->local_only;
    const DDS_DomainId_t domain = p->domain_id;
    finish_delete(handle, [p, enabled, domain] {
        participant_free(p);
        if (enabled) {
            domain_unref(domain);
        }
    });
    return DDS_RETCODE_OK;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(
    DDS_DomainParticipantFactory *self, const char *name, DDS_DomainId_t domain_id)
{
    CHECK_ARG(self && name, "lookup participant by name", nullptr);
    std::lock_guard<std::mutex> g(self->mutex);
    for (auto *p : self->participants) {
        if (p->qos.participant_name.name != nullptr && strcmp(p->qos.participant_name.name, name) == 0 &&
            (domain_id < 0 || p->domain_id == domain_id)) {
            return p;
        }
    }
    return nullptr;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_lookup_participant_by_name(DDS_DomainParticipantFactory *self,
                                                                              const char *name)
{
    return DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(self, name, -1);
}

DDS_Long DDS_DomainParticipantFactory_get_participantsI(DDS_DomainParticipantFactory *self,
                                                        DDS_DomainParticipant **out, DDS_Long max)
{
    CHECK_ARG(self, "get participants", 0);
    std::lock_guard<std::mutex> g(self->mutex);
    DDS_Long n = 0;
    for (auto *p : self->participants) {
        if (out != nullptr && n < max) {
            out[n] = p;
        }
        n++;
    }
    return n;
}

// ---- Entity ------------------------------------------------------------------------------------

DDS_ReturnCode_t DDS_Entity_enable(DDS_Entity *e)
{
    CHECK_ARG(e, "enable entity", DDS_RETCODE_BAD_PARAMETER);
    return entity_enable(e);
}

DDS_Boolean DDS_Entity_is_enabled(DDS_Entity *e) { return e != nullptr && e->enabled; }

DDS_InstanceHandle_t DDS_Entity_get_instance_handle(DDS_Entity *e)
{
    if (e == nullptr) {
        return DDS_HANDLE_NIL;
    }
    return e->ihandle;
}

DDS_StatusMask DDS_Entity_get_status_changes(DDS_Entity *e)
{
    if (e == nullptr || !e->enabled) {
        return 0;
    }
    uint32_t st = 0;
    if (dds_get_status_changes(e->handle, &st) < 0) {
        return 0;
    }
    DDS_StatusMask m = status_from_cyclone(st);
    if (e->kind == Kind::Writer && virtual_writers_empty_flag(static_cast<DDS_DataWriterImpl *>(e))) {
        m |= 0x80000u; // empty virtual writer (vesk/dds/durable_history.h)
    }
    return m;
}

DDS_ReturnCode_t DDS_Entity_lock(DDS_Entity *e)
{
    CHECK_ARG(e, "entity lock", DDS_RETCODE_BAD_PARAMETER);
    e->user_lock.lock();
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Entity_unlock(DDS_Entity *e)
{
    CHECK_ARG(e, "entity unlock", DDS_RETCODE_BAD_PARAMETER);
    e->user_lock.unlock();
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Entity_set_user_dataI(DDS_Entity *e, const DDS_Octet *bytes, DDS_Long length)
{
    CHECK_ARG(e && length >= 0 && (bytes || length == 0), "set user data", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    DDS_OctetSeq *ud = nullptr;
    switch (e->kind) {
    case Kind::Participant: ud = &static_cast<DDS_DomainParticipantImpl *>(e)->qos.user_data.value; break;
    case Kind::Writer: ud = &static_cast<DDS_DataWriterImpl *>(e)->qos.user_data.value; break;
    case Kind::Reader: ud = &static_cast<DDS_DataReaderImpl *>(e)->qos.user_data.value; break;
    default:
        VESKC_FAIL("set user data: the entity has no user data");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_ReturnCode_t rc = DDS_QosPolicyHelper_set_octets(ud, bytes, length);
    if (rc != DDS_RETCODE_OK || !e->enabled) {
        return rc;
    }
    std::vector<uint8_t> enc;
    switch (e->kind) {
    case Kind::Participant: {
        auto &q = static_cast<DDS_DomainParticipantImpl *>(e)->qos;
        enc = user_data_encode(q.user_data.value, &q.property, q.service.kind, q.participant_name.name,
                               q.participant_name.role_name);
        break;
    }
    case Kind::Writer: {
        auto &q = static_cast<DDS_DataWriterImpl *>(e)->qos;
        enc = user_data_encode(q.user_data.value, &q.property, q.service.kind, q.publication_name.name,
                               q.publication_name.role_name);
        break;
    }
    default: {
        auto &q = static_cast<DDS_DataReaderImpl *>(e)->qos;
        enc = user_data_encode(q.user_data.value, &q.property, q.service.kind, q.subscription_name.name,
                               q.subscription_name.role_name);
        break;
    }
    }
    dds_qos_t *cq = dds_create_qos();
    dds_qset_userdata(cq, enc.data(), enc.size());
    dds_return_t r = dds_set_qos(e->handle, cq);
    dds_delete_qos(cq);
    if (r < 0) {
        VESKC_FAIL("set user data on the wire: %s", dds_strretcode(r));
        return rc_from_cyclone(r);
    }
    return DDS_RETCODE_OK;
}

// ---- Participant -------------------------------------------------------------------------------

DDS_Entity *DDS_DomainParticipant_as_entity(DDS_DomainParticipant *self) { return self; }

DDS_DomainId_t DDS_DomainParticipant_get_domain_id(DDS_DomainParticipant *self) { return self ? self->domain_id : -1; }

DDS_ReturnCode_t DDS_DomainParticipant_get_qos(DDS_DomainParticipant *self, struct DDS_DomainParticipantQos *qos)
{
    CHECK_ARG(self && qos, "participant get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_DomainParticipantQos_copy(qos, &self->qos);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_qos(DDS_DomainParticipant *self, const struct DDS_DomainParticipantQos *qos)
{
    CHECK_ARG(self && qos, "participant set_qos", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->enabled) {
        // Only user_data reaches the wire after enable; the rest of the record is local.
        DDS_DomainParticipantQos copy = DDS_DomainParticipantQos_INITIALIZER;
        DDS_ReturnCode_t rc = DDS_DomainParticipantQos_copy(&copy, qos);
        if (rc != DDS_RETCODE_OK) {
            VESKC_FAIL("copy participant qos");
            return rc;
        }
        DDS_DomainParticipantQos_finalize(&self->qos);
        self->qos = copy;
        return DDS_Entity_set_user_dataI(self, copy.user_data.value._contiguous_buffer, copy.user_data.value._length);
    }
    return DDS_DomainParticipantQos_copy(&self->qos, qos);
}

} // extern "C"

extern "C" {

DDS_ReturnCode_t DDS_DomainParticipant_set_listener(DDS_DomainParticipant *self,
                                                   const DDS_DomainParticipantListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self, "participant set_listener", DDS_RETCODE_BAD_PARAMETER);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    self->listener.set(listener ? *listener : DDS_DomainParticipantListener{});
    self->mask = listener ? mask : 0;
    reinstall_listeners_below(self);
    return DDS_RETCODE_OK;
}

#define QOS_ACCESSORS(Fn, Type, field)                                                                               \
    DDS_ReturnCode_t DDS_DomainParticipant_get_##Fn(DDS_DomainParticipant *self, struct Type *qos)                   \
    {                                                                                                                \
        CHECK_ARG(self && qos, "participant get " #Fn, DDS_RETCODE_BAD_PARAMETER);                                   \
        std::lock_guard<std::recursive_mutex> g(tree_mutex());                                                       \
        return Type##_copy(qos, &self->field);                                                                       \
    }                                                                                                                \
    DDS_ReturnCode_t DDS_DomainParticipant_set_##Fn(DDS_DomainParticipant *self, const struct Type *qos)             \
    {                                                                                                                \
        CHECK_ARG(self, "participant set " #Fn, DDS_RETCODE_BAD_PARAMETER);                                          \
        std::lock_guard<std::recursive_mutex> g(tree_mutex());                                                       \
        if (qos == nullptr) {                                                                                        \
            Type##_finalize(&self->field);                                                                           \
            return Type##_initialize(&self->field);                                                                  \
        }                                                                                                            \
        return Type##_copy(&self->field, qos);                                                                       \
    }

QOS_ACCESSORS(default_topic_qos, DDS_TopicQos, default_topic_qos)
QOS_ACCESSORS(default_publisher_qos, DDS_PublisherQos, default_publisher_qos)
QOS_ACCESSORS(default_subscriber_qos, DDS_SubscriberQos, default_subscriber_qos)
QOS_ACCESSORS(default_datawriter_qos, DDS_DataWriterQos, default_writer_qos)
QOS_ACCESSORS(default_datareader_qos, DDS_DataReaderQos, default_reader_qos)

DDS_ReturnCode_t DDS_DomainParticipant_get_default_builtin_datareader_qosI(DDS_DomainParticipant *self,
                                                                          struct DDS_DataReaderQos *qos)
{
    CHECK_ARG(self && qos, "builtin reader qos", DDS_RETCODE_BAD_PARAMETER);
    DDS_DataReaderQos d = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReaderQos_initialize(&d);
    d.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    d.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    d.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    d.history.depth = 1;
    DDS_ReturnCode_t rc = DDS_DataReaderQos_copy(qos, &d);
    DDS_DataReaderQos_finalize(&d);
    return rc;
}

// ---- Types ---------------------------------------------------------------------------------

static bool same_codec(const VESK_TypeCodec &a, const VESK_TypeCodec &b)
{
    return a.codec_data == b.codec_data && a.serialize == b.serialize && a.deserialize == b.deserialize &&
           a.keyed == b.keyed && a.type_code == b.type_code;
}

DDS_ReturnCode_t DDS_DomainParticipant_register_type_codecI(DDS_DomainParticipant *self, const char *type_name,
                                                           const VESK_TypeCodec *codec)
{
    CHECK_ARG(self && type_name && type_name[0] && codec, "register type", DDS_RETCODE_BAD_PARAMETER);
    CHECK_ARG(codec->serialize && codec->deserialize && codec->create_sample && codec->delete_sample,
              "register type: codec without serialize/deserialize/create/delete", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->types.find(type_name);
    if (it != self->types.end()) {
        if (same_codec(it->second->codec, *codec)) {
            return DDS_RETCODE_OK;
        }
        VESKC_FAIL("register type \"%s\": another type is registered under that name", type_name);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    auto t = std::make_shared<TypeEntry>();
    t->name = type_name;
    t->codec = *codec;
    t->xcdr2_only = codec->extensibility != VESK_CODEC_FINAL ||
                    (codec->type_code != nullptr &&
                     DDS_TypeCode_requires_xcdr2(static_cast<const DDS_TypeCode *>(codec->type_code)));
    self->types[type_name] = t;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_set_type_max_received_sizeI(DDS_DomainParticipant *self, const char *type_name,
                                                                   DDS_UnsignedLong max_bytes)
{
    CHECK_ARG(self && type_name, "set the largest received sample of a type", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->types.find(type_name);
    if (it == self->types.end()) {
        VESKC_FAIL("set the largest received sample of type \"%s\": not registered", type_name);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    it->second->max_received_size.store(static_cast<uint32_t>(max_bytes), std::memory_order_relaxed);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_unregister_type(DDS_DomainParticipant *self, const char *type_name)
{
    CHECK_ARG(self && type_name, "unregister type", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->types.find(type_name);
    if (it == self->types.end()) {
        VESKC_FAIL("unregister type \"%s\": not registered", type_name);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (plugin_codec_unregister_one(it->second->codec)) {
        return DDS_RETCODE_OK; // a counted registration of the same plug-in
    }
    for (auto *t : self->topics) {
        if (t->type_name == type_name) {
            VESKC_FAIL("unregister type \"%s\": topic \"%s\" uses it", type_name, t->name.c_str());
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    self->types.erase(it);
    return DDS_RETCODE_OK;
}

DDS_Boolean DDS_DomainParticipant_is_type_registered(DDS_DomainParticipant *self, const char *type_name)
{
    if (self == nullptr || type_name == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return self->types.count(type_name) > 0;
}

const VESK_TypeCodec *DDS_DomainParticipant_get_type_codecI(DDS_DomainParticipant *self, const char *type_name)
{
    if (self == nullptr || type_name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->types.find(type_name);
    return it == self->types.end() ? nullptr : &it->second->codec;
}

const VESK_TypeCodec *DDS_DomainParticipant_get_type_pluginI(DDS_DomainParticipant *self, const char *type_name)
{
    return DDS_DomainParticipant_get_type_codecI(self, type_name);
}

const void *DDS_DomainParticipant_get_typecode(DDS_DomainParticipant *self, const char *type_name)
{
    const VESK_TypeCodec *c = DDS_DomainParticipant_get_type_codecI(self, type_name);
    return c ? c->type_code : nullptr;
}

// ---- Topics ---------------------------------------------------------------------------------

DDS_Topic *DDS_DomainParticipant_create_topic(DDS_DomainParticipant *self, const char *topic_name,
                                              const char *type_name, const struct DDS_TopicQos *qos,
                                              const DDS_TopicListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self && topic_name && topic_name[0] && type_name, "create topic", nullptr);
    if (!veskc::topic_name_is_valid(topic_name)) {
        VESKC_FAIL("create topic \"%s\": a topic name holds no space, control character, '*' or '?'", topic_name);
        return nullptr;
    }
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->types.find(type_name);
    if (it == self->types.end()) {
        VESKC_FAIL("create topic \"%s\": type \"%s\" is not registered", topic_name, type_name);
        return nullptr;
    }
    if (self->topics_by_name.count(topic_name) != 0) {
        VESKC_FAIL("create topic \"%s\": the participant already has a topic of that name", topic_name);
        return nullptr;
    }
    auto *t = new (std::nothrow) DDS_TopicImpl;
    if (t == nullptr) {
        VESKC_FAIL("out of memory for topic \"%s\"", topic_name);
        return nullptr;
    }
    t->description.topic = t;
    t->parent = self;
    t->participant = self;
    t->name = topic_name;
    t->type_name = type_name;
    t->type = it->second;
    if (DDS_TopicQos_copy(&t->qos, qos ? qos : &self->default_topic_qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy topic qos");
        delete t;
        return nullptr;
    }
    if (listener != nullptr) {
        t->listener.set(*listener);
        t->mask = mask;
    }
    if (self->enabled && self->qos.entity_factory.autoenable_created_entities) {
        if (topic_enable(t) != DDS_RETCODE_OK) {
            topic_free(t);
            return nullptr;
        }
    }
    self->topics_by_name[t->name] = t;
    self->topics.push_back(t);
    observe_created(t);
    return t;
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_topic(DDS_DomainParticipant *self, DDS_Topic *topic)
{
    CHECK_ARG(self && topic, "delete topic", DDS_RETCODE_BAD_PARAMETER);
    dds_entity_t h;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        auto it = std::find(self->topics.begin(), self->topics.end(), topic);
        if (it == self->topics.end()) {
            VESKC_FAIL("delete topic: not a topic of this participant");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (topic->users > 0) {
            VESKC_FAIL("delete topic \"%s\": %d readers or writers use it", topic->name.c_str(), topic->users);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        self->topics.erase(it);
        self->topics_by_name.erase(topic->name);
        observe_deleted(topic);
        mark_deleted(topic);
        h = topic->handle;
    }
    const dds_entity_t rh = topic->reader_handle;
    finish_delete(h, [topic, rh] {
        if (rh > 0) dds_delete(rh);
        topic_free(topic);
    });
    return DDS_RETCODE_OK;
}

DDS_Topic *DDS_DomainParticipant_find_topicI(DDS_DomainParticipant *self, const char *topic_name)
{
    if (self == nullptr || topic_name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto it = self->topics_by_name.find(topic_name);
    return it != self->topics_by_name.end() ? it->second : nullptr;
}

DDS_TopicDescription *DDS_DomainParticipant_lookup_topicdescription(DDS_DomainParticipant *self,
                                                                   const char *topic_name)
{
    DDS_Topic *t = DDS_DomainParticipant_find_topicI(self, topic_name);
    return t ? &t->description : nullptr;
}

DDS_Entity *DDS_Topic_as_entity(DDS_Topic *self) { return self; }
DDS_TopicDescription *DDS_Topic_as_topicdescription(DDS_Topic *self) { return self ? &self->description : nullptr; }
DDS_Topic *DDS_Topic_narrow(DDS_TopicDescription *d) { return d ? d->topic : nullptr; }
const char *DDS_TopicDescription_get_name(DDS_TopicDescription *d)
{
    if (d != nullptr && d->cft != nullptr) {
        return DDS_ContentFilteredTopic_get_name(d->cft);
    }
    return d && d->topic ? d->topic->name.c_str() : nullptr;
}
const char *DDS_TopicDescription_get_type_name(DDS_TopicDescription *d)
{
    return d && d->topic ? d->topic->type_name.c_str() : nullptr;
}
DDS_DomainParticipant *DDS_TopicDescription_get_participant(DDS_TopicDescription *d)
{
    return d && d->topic ? d->topic->participant : nullptr;
}

DDS_ReturnCode_t DDS_Topic_get_qos(DDS_Topic *self, struct DDS_TopicQos *qos)
{
    CHECK_ARG(self && qos, "topic get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_TopicQos_copy(qos, &self->qos);
}

DDS_ReturnCode_t DDS_Topic_set_qos(DDS_Topic *self, const struct DDS_TopicQos *qos)
{
    CHECK_ARG(self && qos, "topic set_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->enabled) {
        dds_qos_t *q = dds_create_qos();
        if (qos->topic_data.value._length > 0) {
            dds_qset_topicdata(q, qos->topic_data.value._contiguous_buffer, (size_t)qos->topic_data.value._length);
        }
        dds_return_t r = dds_set_qos(self->handle, q);
        dds_delete_qos(q);
        if (r < 0) {
            VESKC_FAIL("set topic qos on \"%s\": %s", self->name.c_str(), dds_strretcode(r));
            return rc_from_cyclone(r);
        }
    }
    return DDS_TopicQos_copy(&self->qos, qos);
}

// ---- Publishers and subscribers ------------------------------------------------------------------

DDS_Publisher *DDS_DomainParticipant_create_publisher(DDS_DomainParticipant *self, const struct DDS_PublisherQos *qos,
                                                      const DDS_PublisherListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self, "create publisher", nullptr);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto *p = new (std::nothrow) DDS_PublisherImpl;
    if (p == nullptr) {
        VESKC_FAIL("out of memory for a publisher");
        return nullptr;
    }
    p->parent = self;
    p->participant = self;
    if (DDS_PublisherQos_copy(&p->qos, qos ? qos : &self->default_publisher_qos) != DDS_RETCODE_OK ||
        DDS_DataWriterQos_copy(&p->default_writer_qos, &self->default_writer_qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy publisher qos");
        publisher_free(p);
        return nullptr;
    }
    if (listener != nullptr) {
        p->listener.set(*listener);
        p->mask = mask;
    }
    if (self->enabled && self->qos.entity_factory.autoenable_created_entities) {
        if (group_enable(p, nullptr) != DDS_RETCODE_OK) {
            publisher_free(p);
            return nullptr;
        }
    }
    self->publishers.push_back(p);
    observe_created(p);
    return p;
}

DDS_Subscriber *DDS_DomainParticipant_create_subscriber(DDS_DomainParticipant *self,
                                                        const struct DDS_SubscriberQos *qos,
                                                        const DDS_SubscriberListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self, "create subscriber", nullptr);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto *s = new (std::nothrow) DDS_SubscriberImpl;
    if (s == nullptr) {
        VESKC_FAIL("out of memory for a subscriber");
        return nullptr;
    }
    s->parent = self;
    s->participant = self;
    if (DDS_SubscriberQos_copy(&s->qos, qos ? qos : &self->default_subscriber_qos) != DDS_RETCODE_OK ||
        DDS_DataReaderQos_copy(&s->default_reader_qos, &self->default_reader_qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy subscriber qos");
        subscriber_free(s);
        return nullptr;
    }
    if (listener != nullptr) {
        s->listener.set(*listener);
        s->mask = mask;
    }
    if (self->enabled && self->qos.entity_factory.autoenable_created_entities) {
        if (group_enable(s, nullptr) != DDS_RETCODE_OK) { // no readers yet
            subscriber_free(s);
            return nullptr;
        }
    }
    self->subscribers.push_back(s);
    observe_created(s);
    return s;
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_publisher(DDS_DomainParticipant *self, DDS_Publisher *pub)
{
    CHECK_ARG(self && pub, "delete publisher", DDS_RETCODE_BAD_PARAMETER);
    dds_entity_t h;
    {
        std::unique_lock<std::recursive_mutex> g(tree_mutex());
        // A partition change under way lets the lock go while its writers may be deleted.
        readers_created_cv().wait(g, [pub] { return !pub->recreating; });
        auto it = std::find(self->publishers.begin(), self->publishers.end(), pub);
        if (it == self->publishers.end()) {
            VESKC_FAIL("delete publisher: not a publisher of this participant");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (!pub->writers.empty()) {
            VESKC_FAIL("delete publisher: it still has %zu writers", pub->writers.size());
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        self->publishers.erase(it);
        observe_deleted(pub);
        if (self->implicit_publisher == pub) {
            self->implicit_publisher = nullptr;
        }
        mark_group_deleted(pub);
        h = pub->handle;
    }
    finish_delete(h, [pub] { publisher_free(pub); });
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_subscriber(DDS_DomainParticipant *self, DDS_Subscriber *sub)
{
    CHECK_ARG(self && sub, "delete subscriber", DDS_RETCODE_BAD_PARAMETER);
    dds_entity_t h;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        auto it = std::find(self->subscribers.begin(), self->subscribers.end(), sub);
        if (it == self->subscribers.end()) {
            VESKC_FAIL("delete subscriber: not a subscriber of this participant");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (reader_count(sub) > 0) {
            VESKC_FAIL("delete subscriber: it still has %zu readers", reader_count(sub));
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        self->subscribers.erase(it);
        observe_deleted(sub);
        if (self->implicit_subscriber == sub) {
            self->implicit_subscriber = nullptr;
        }
        mark_group_deleted(sub);
        h = sub->handle;
    }
    finish_delete(h, [sub] { subscriber_free(sub); });
    return DDS_RETCODE_OK;
}

DDS_Publisher *DDS_DomainParticipant_get_implicit_publisher(DDS_DomainParticipant *self)
{
    CHECK_ARG(self, "implicit publisher", nullptr);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->implicit_publisher == nullptr) {
        self->implicit_publisher = DDS_DomainParticipant_create_publisher(self, nullptr, nullptr, 0);
    }
    return self->implicit_publisher;
}

DDS_Subscriber *DDS_DomainParticipant_get_implicit_subscriber(DDS_DomainParticipant *self)
{
    CHECK_ARG(self, "implicit subscriber", nullptr);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (self->implicit_subscriber == nullptr) {
        self->implicit_subscriber = DDS_DomainParticipant_create_subscriber(self, nullptr, nullptr, 0);
    }
    return self->implicit_subscriber;
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_contained_entities(DDS_DomainParticipant *self)
{
    CHECK_ARG(self, "delete contained entities", DDS_RETCODE_BAD_PARAMETER);
    service_request_release(self);
    std::vector<DDS_PublisherImpl *> pubs;
    std::vector<DDS_SubscriberImpl *> subs;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        pubs = self->publishers;
        subs = self->subscribers;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    for (auto *p : pubs) {
        DDS_ReturnCode_t rc = DDS_Publisher_delete_contained_entities(p);
        if (rc == DDS_RETCODE_OK) rc = DDS_DomainParticipant_delete_publisher(self, p);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    for (auto *s : subs) {
        DDS_ReturnCode_t rc = DDS_Subscriber_delete_contained_entities(s);
        if (rc == DDS_RETCODE_OK) rc = DDS_DomainParticipant_delete_subscriber(self, s);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    cft_delete_all(self); // content-filtered topics before their related topics
    std::vector<DDS_TopicImpl *> topics;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        topics = self->topics;
    }
    for (auto *t : topics) {
        DDS_ReturnCode_t rc = DDS_DomainParticipant_delete_topic(self, t);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    return result;
}

DDS_ReturnCode_t DDS_DomainParticipant_ignore_participant(DDS_DomainParticipant *self,
                                                         const DDS_InstanceHandle_t *handle)
{
    CHECK_ARG(self && handle && handle->isValid, "ignore participant", DDS_RETCODE_BAD_PARAMETER);
    std::array<uint8_t, 12> prefix;
    memcpy(prefix.data(), handle->keyHash.value, 12);
    std::lock_guard<std::mutex> lk(self->ignore_mutex);
    self->ignored_prefixes.insert(prefix);
    self->writer_ignored.clear();
    new_ignore_generation(self);
    self->has_ignores = true;
    return DDS_RETCODE_OK;
}

static DDS_ReturnCode_t ignore_endpoint(DDS_DomainParticipant *self, const DDS_InstanceHandle_t *handle)
{
    CHECK_ARG(self && handle && handle->isValid, "ignore endpoint", DDS_RETCODE_BAD_PARAMETER);
    std::array<uint8_t, 16> g;
    memcpy(g.data(), handle->keyHash.value, 16);
    std::lock_guard<std::mutex> lk(self->ignore_mutex);
    self->ignored_guids.insert(g);
    self->writer_ignored.clear();
    new_ignore_generation(self);
    self->has_ignores = true;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_ignore_publication(DDS_DomainParticipant *self,
                                                         const DDS_InstanceHandle_t *handle)
{
    return ignore_endpoint(self, handle);
}

DDS_ReturnCode_t DDS_DomainParticipant_set_publication_ignore_ruleI(DDS_DomainParticipant *self,
                                                                   DDS_PublicationIgnoreRule rule, void *arg)
{
    CHECK_ARG(self, "set publication ignore rule", DDS_RETCODE_BAD_PARAMETER);
    {
        std::lock_guard<std::mutex> lk(self->ignore_mutex);
        self->publication_ignore_rule = rule;
        self->publication_ignore_rule_arg = arg;
        // Answers given under the previous rule are asked again.
        self->writer_ignored.clear();
        new_ignore_generation(self);
        if (rule != nullptr) self->has_ignores = true;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    rule_publications_reader(self);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_ignore_subscription(DDS_DomainParticipant *self,
                                                          const DDS_InstanceHandle_t *handle)
{
    return ignore_endpoint(self, handle);
}

DDS_ReturnCode_t DDS_DomainParticipant_add_peer(DDS_DomainParticipant *, const char *peer)
{
    VESKC_FAIL("add peer \"%s\": peers come from the DDS configuration on this platform", peer ? peer : "");
    return DDS_RETCODE_UNSUPPORTED;
}

DDS_ReturnCode_t DDS_DomainParticipant_remove_peer(DDS_DomainParticipant *, const char *peer)
{
    VESKC_FAIL("remove peer \"%s\": peers come from the DDS configuration on this platform", peer ? peer : "");
    return DDS_RETCODE_UNSUPPORTED;
}

DDS_DataReader *DDS_DomainParticipant_lookup_builtin_service_request_readerI(DDS_DomainParticipant *self)
{
    if (self == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return self->service_request_reader;
}

// ---- Publisher / subscriber accessors --------------------------------------------------------------

DDS_Entity *DDS_Publisher_as_entity(DDS_Publisher *self) { return self; }
DDS_DomainParticipant *DDS_Publisher_get_participant(DDS_Publisher *self) { return self ? self->participant : nullptr; }
DDS_Entity *DDS_Subscriber_as_entity(DDS_Subscriber *self) { return self; }
DDS_DomainParticipant *DDS_Subscriber_get_participant(DDS_Subscriber *self)
{
    return self ? self->participant : nullptr;
}

DDS_ReturnCode_t DDS_Publisher_get_qos(DDS_Publisher *self, struct DDS_PublisherQos *qos)
{
    CHECK_ARG(self && qos, "publisher get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_PublisherQos_copy(qos, &self->qos);
}

DDS_ReturnCode_t DDS_Subscriber_get_qos(DDS_Subscriber *self, struct DDS_SubscriberQos *qos)
{
    CHECK_ARG(self && qos, "subscriber get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_SubscriberQos_copy(qos, &self->qos);
}

// A subscriber's partition change (see group_recreate): its Cyclone readers and subscriber are
// deleted and made anew without the tree lock. Cyclone disconnects a reader from, and connects it
// to, each remote writer under that writer's delivery lock, which a remote sample's data listener
// holds while it waits for the tree lock (and a Cyclone deletion waits for the entity's listener
// calls in progress). Meanwhile the readers are marked as being made (their deletion, QoS change
// and enable wait; the subscriber is not deleted), and readers are neither created in the
// subscriber nor enabled.
static DDS_ReturnCode_t subscriber_recreate(DDS_SubscriberImpl *sub, std::unique_lock<std::recursive_mutex> &tree)
{
    readers_created_cv().wait(tree, [sub] { return sub->readers_creating == 0 && !sub->recreating; });
    std::vector<DDS_DataReaderImpl *> were_enabled;
    std::vector<dds_entity_t> handles;
    for (auto *r : sub->readers) {
        if (!r->enabled) continue;
        were_enabled.push_back(r);
        handles.push_back(r->handle);
        for (auto *rc : r->read_conditions) rc->handle = 0;
        if (r->topic != nullptr && r->topic->any_reader.load() == r->handle) r->topic->any_reader = 0;
        {
            std::lock_guard<std::mutex> lk(r->pubguid_mutex);
            r->pub_guids.clear();
        }
        wire_queues_abandon(r); // Cyclone frees the history with the reader
        r->handle = 0;
        r->enabled = false;
        r->creating = true;
        sub->readers_creating++;
    }
    handles.push_back(sub->handle);
    sub->handle = 0;
    sub->enabled = false;
    // Without readers in Cyclone, nothing waits for a remote writer's delivery lock.
    const bool unlock = !were_enabled.empty();
    if (unlock) {
        sub->recreating = true;
        tree.unlock();
    }
    for (dds_entity_t h : handles) {
        if (h > 0) dds_delete(h);
    }
    if (unlock) tree.lock();
    // Enables the readers that were disabled too, when the subscriber enables what it holds.
    const DDS_ReturnCode_t grc = group_enable(sub, &tree);
    DDS_ReturnCode_t rc = grc;
    for (auto *r : were_enabled) {
        r->creating = false;
        sub->readers_creating--;
        if (grc != DDS_RETCODE_OK || !sub->enabled) continue;
        const DDS_ReturnCode_t rrc = reader_enable(r, &tree);
        if (rrc != DDS_RETCODE_OK) rc = rrc;
    }
    sub->recreating = false;
    readers_created_cv().notify_all();
    return rc;
}

// The wire cannot change a publisher's or subscriber's partition (nor presentation) in place:
// the Cyclone group and its endpoints are created anew with the new QoS. Their GUIDs change;
// a writer's history and a reader's unread samples do not survive.
// Writes on other threads go on meanwhile: each writer holds new writes back and waits for those
// in progress before its Cyclone writer, synchronisation writers and WH file change hands, and
// lets them go on once it is enabled again (or has failed to be).
// The wait is made without the tree lock (`tree` is the caller's hold on it): a write in progress
// may run a local reader's listener that takes the lock. Writers created meanwhile are held back
// and waited for in turn; those deleted meanwhile are freed when let go.
static DDS_ReturnCode_t group_recreate(DDS_EntityImpl *e, std::unique_lock<std::recursive_mutex> &tree)
{
    if (t_in_listener > 0) {
        VESKC_FAIL("change the partition of a publisher/subscriber from inside a listener");
        return DDS_RETCODE_ILLEGAL_OPERATION;
    }
    if (e->kind == Kind::Subscriber) {
        return subscriber_recreate(static_cast<DDS_SubscriberImpl *>(e), tree);
    }
    std::vector<DDS_EntityImpl *> children;
    struct HeldWriters {
        std::vector<DDS_DataWriterImpl *> writers;
        ~HeldWriters()
        {
            for (auto *w : writers) writer_release_writes(w);
        }
    } held;
    if (e->kind == Kind::Publisher) {
        auto *pub = static_cast<DDS_PublisherImpl *>(e);
        for (;;) {
            std::vector<DDS_DataWriterImpl *> fresh;
            for (auto *w : pub->writers) {
                if (std::find(held.writers.begin(), held.writers.end(), w) == held.writers.end()) {
                    writer_hold_writes(w);
                    held.writers.push_back(w);
                    fresh.push_back(w);
                }
            }
            if (fresh.empty()) {
                break;
            }
            tree.unlock();
            for (auto *w : fresh) writer_wait_writes(w);
            tree.lock();
        }
        for (auto *w : pub->writers) children.push_back(w);
    }
    // The Cyclone writers and publisher are deleted without the tree lock: Cyclone lets a
    // deletion wait for the entity's listener calls in progress (a writer's matched listener run
    // for a reader created on another thread), which may wait for the tree lock. Meanwhile the
    // writers count as disabled and writers are neither created in the publisher nor enabled.
    auto *pub = static_cast<DDS_PublisherImpl *>(e);
    readers_created_cv().wait(tree, [pub] { return !pub->recreating; });
    std::vector<DDS_EntityImpl *> were_enabled;
    std::vector<dds_entity_t> handles;
    for (auto *c : children) {
        if (!c->enabled) continue;
        were_enabled.push_back(c);
        handles.push_back(c->handle);
        c->handle = 0;
        c->enabled = false;
    }
    handles.push_back(e->handle);
    e->handle = 0;
    e->enabled = false;
    pub->recreating = true;
    tree.unlock();
    for (dds_entity_t h : handles) {
        if (h > 0) dds_delete(h);
    }
    tree.lock();
    pub->recreating = false;
    readers_created_cv().notify_all();
    DDS_ReturnCode_t rc = group_enable(e, nullptr);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    for (auto *c : were_enabled) {
        if (c->enabled || c->deleted) continue; // a writer deleted meanwhile is freed when let go
        DDS_ReturnCode_t crc = writer_enable(static_cast<DDS_DataWriterImpl *>(c));
        if (crc != DDS_RETCODE_OK) rc = crc;
    }
    return rc;
}

DDS_ReturnCode_t DDS_Publisher_set_qos(DDS_Publisher *self, const struct DDS_PublisherQos *qos)
{
    CHECK_ARG(self && qos, "publisher set_qos", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    DDS_PublisherQos old = DDS_PublisherQos_INITIALIZER;
    DDS_PublisherQos_copy(&old, &self->qos);
    DDS_ReturnCode_t rc = DDS_PublisherQos_copy(&self->qos, qos);
    if (rc == DDS_RETCODE_OK && self->enabled) {
        rc = group_recreate(self, g);
        if (rc != DDS_RETCODE_OK) {
            DDS_PublisherQos_copy(&self->qos, &old);
            group_recreate(self, g);
        }
    }
    DDS_PublisherQos_finalize(&old);
    return rc;
}

DDS_ReturnCode_t DDS_Subscriber_set_qos(DDS_Subscriber *self, const struct DDS_SubscriberQos *qos)
{
    CHECK_ARG(self && qos, "subscriber set_qos", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    if (self->builtin) {
        return DDS_SubscriberQos_copy(&self->qos, qos);
    }
    DDS_SubscriberQos old = DDS_SubscriberQos_INITIALIZER;
    DDS_SubscriberQos_copy(&old, &self->qos);
    DDS_ReturnCode_t rc = DDS_SubscriberQos_copy(&self->qos, qos);
    if (rc == DDS_RETCODE_OK && self->enabled) {
        rc = group_recreate(self, g);
        if (rc != DDS_RETCODE_OK) {
            DDS_SubscriberQos_copy(&self->qos, &old);
            group_recreate(self, g);
        }
    }
    DDS_SubscriberQos_finalize(&old);
    return rc;
}

DDS_ReturnCode_t DDS_Publisher_set_listener(DDS_Publisher *self, const DDS_PublisherListener *listener,
                                           DDS_StatusMask mask)
{
    CHECK_ARG(self, "publisher set_listener", DDS_RETCODE_BAD_PARAMETER);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    self->listener.set(listener ? *listener : DDS_PublisherListener{});
    self->mask = listener ? mask : 0;
    reinstall_listeners_below(self);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Subscriber_set_listener(DDS_Subscriber *self, const DDS_SubscriberListener *listener,
                                            DDS_StatusMask mask)
{
    CHECK_ARG(self, "subscriber set_listener", DDS_RETCODE_BAD_PARAMETER);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    self->listener.set(listener ? *listener : DDS_SubscriberListener{});
    self->mask = listener ? mask : 0;
    reinstall_listeners_below(self);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos(DDS_Publisher *self, struct DDS_DataWriterQos *qos)
{
    CHECK_ARG(self && qos, "get default writer qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_DataWriterQos_copy(qos, &self->default_writer_qos);
}

DDS_ReturnCode_t DDS_Publisher_set_default_datawriter_qos(DDS_Publisher *self, const struct DDS_DataWriterQos *qos)
{
    CHECK_ARG(self, "set default writer qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (qos == nullptr) {
        DDS_DataWriterQos_finalize(&self->default_writer_qos);
        return DDS_DataWriterQos_initialize(&self->default_writer_qos);
    }
    return DDS_DataWriterQos_copy(&self->default_writer_qos, qos);
}

DDS_ReturnCode_t DDS_Publisher_get_default_datawriter_qos_w_topic_name(DDS_Publisher *self,
                                                                      struct DDS_DataWriterQos *qos, const char *)
{
    return DDS_Publisher_get_default_datawriter_qos(self, qos);
}

DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos(DDS_Subscriber *self, struct DDS_DataReaderQos *qos)
{
    CHECK_ARG(self && qos, "get default reader qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_DataReaderQos_copy(qos, &self->default_reader_qos);
}

DDS_ReturnCode_t DDS_Subscriber_set_default_datareader_qos(DDS_Subscriber *self, const struct DDS_DataReaderQos *qos)
{
    CHECK_ARG(self, "set default reader qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (qos == nullptr) {
        DDS_DataReaderQos_finalize(&self->default_reader_qos);
        return DDS_DataReaderQos_initialize(&self->default_reader_qos);
    }
    return DDS_DataReaderQos_copy(&self->default_reader_qos, qos);
}

DDS_ReturnCode_t DDS_Subscriber_get_default_datareader_qos_w_topic_name(DDS_Subscriber *self,
                                                                       struct DDS_DataReaderQos *qos, const char *)
{
    return DDS_Subscriber_get_default_datareader_qos(self, qos);
}

DDS_ReturnCode_t DDS_Publisher_wait_for_acknowledgments(DDS_Publisher *, const DDS_Duration_t *)
{
    VESKC_FAIL("wait for acknowledgments on a publisher: wait on each writer");
    return DDS_RETCODE_UNSUPPORTED;
}

} // extern "C"

// ---- QoS profiles ------------------------------------------------------------------------------

static std::string profile_name(const char *library, const char *profile)
{
    if (library == nullptr || library[0] == '\0') {
        return profile;
    }
    return std::string(library) + "::" + profile;
}

// The loaded profile tree (loading it on first use). Called with the factory mutex held.
static DDS_XMLObject *profiles_locked(DDS_DomainParticipantFactory *f)
{
    if (f->profiles == nullptr) {
        if (f->parser == nullptr) {
            f->parser = DDS_XMLParser_new();
            if (f->parser == nullptr) {
                VESKC_FAIL("create the QoS profile parser");
                return nullptr;
            }
        }
        f->profiles = DDS_XMLParser_load_standard_qos_profiles(f->parser, nullptr, &f->qos.profile, DDS_BOOLEAN_FALSE);
        if (f->profiles == nullptr) {
            VESKC_FAIL("load the QoS profiles");
        }
    }
    return f->profiles;
}

extern "C" {

DDS_ReturnCode_t DDS_DomainParticipantFactory_load_profiles(DDS_DomainParticipantFactory *self)
{
    CHECK_ARG(self, "load profiles", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    if (self->profiles != nullptr) {
        DDS_XMLParser_free_dom(self->parser, self->profiles);
        self->profiles = nullptr;
    }
    return profiles_locked(self) != nullptr ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_XMLParser *DDS_DomainParticipantFactory_get_xml_parserI(DDS_DomainParticipantFactory *self)
{
    CHECK_ARG(self, "get XML parser", nullptr);
    std::lock_guard<std::mutex> g(self->mutex);
    if (self->parser == nullptr) {
        self->parser = DDS_XMLParser_new();
        if (self->parser == nullptr) {
            VESKC_FAIL("create the QoS profile parser");
        }
    }
    return self->parser;
}

DDS_XMLObject *DDS_DomainParticipantFactory_get_xml_rootI(DDS_DomainParticipantFactory *self)
{
    CHECK_ARG(self, "get XML root", nullptr);
    std::lock_guard<std::mutex> g(self->mutex);
    return profiles_locked(self);
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_profiles(DDS_DomainParticipantFactory *self)
{
    CHECK_ARG(self, "unload profiles", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::mutex> g(self->mutex);
    if (self->profiles != nullptr) {
        DDS_XMLParser_free_dom(self->parser, self->profiles);
        self->profiles = nullptr;
    }
    return DDS_RETCODE_OK;
}

#define PROFILE_GETTER(Fn, Type, Getter)                                                                            \
    DDS_ReturnCode_t DDS_DomainParticipantFactory_get_##Fn##_from_profile(                                         \
        DDS_DomainParticipantFactory *self, struct Type *qos, const char *library, const char *profile)            \
    {                                                                                                               \
        CHECK_ARG(self && qos && profile, "qos from profile", DDS_RETCODE_BAD_PARAMETER);                           \
        std::lock_guard<std::mutex> g(self->mutex);                                                                 \
        DDS_XMLObject *root = profiles_locked(self);                                                                \
        if (root == nullptr) return DDS_RETCODE_ERROR;                                                              \
        return Getter(root, profile_name(library, profile).c_str(), qos);                                           \
    }

#define PROFILE_TOPIC_GETTER(Fn, Type, Getter)                                                                      \
    DDS_ReturnCode_t DDS_DomainParticipantFactory_get_##Fn##_from_profile_w_topic_name(                            \
        DDS_DomainParticipantFactory *self, struct Type *qos, const char *library, const char *profile,            \
        const char *topic_name)                                                                                     \
    {                                                                                                               \
        CHECK_ARG(self && qos && profile, "qos from profile", DDS_RETCODE_BAD_PARAMETER);                           \
        std::lock_guard<std::mutex> g(self->mutex);                                                                 \
        DDS_XMLObject *root = profiles_locked(self);                                                                \
        if (root == nullptr) return DDS_RETCODE_ERROR;                                                              \
        return Getter(root, profile_name(library, profile).c_str(), topic_name, qos);                               \
    }

PROFILE_GETTER(participant_qos, DDS_DomainParticipantQos, DDS_XMLQosProfile_get_participant_qos)
PROFILE_GETTER(publisher_qos, DDS_PublisherQos, DDS_XMLQosProfile_get_publisher_qos)
PROFILE_GETTER(subscriber_qos, DDS_SubscriberQos, DDS_XMLQosProfile_get_subscriber_qos)
PROFILE_TOPIC_GETTER(topic_qos, DDS_TopicQos, DDS_XMLQosProfile_get_topic_qos)
PROFILE_TOPIC_GETTER(datawriter_qos, DDS_DataWriterQos, DDS_XMLQosProfile_get_datawriter_qos)
PROFILE_TOPIC_GETTER(datareader_qos, DDS_DataReaderQos, DDS_XMLQosProfile_get_datareader_qos)

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_with_profile(
    DDS_DomainParticipantFactory *self, DDS_DomainId_t domain_id, const char *library, const char *profile,
    const DDS_DomainParticipantListener *listener, DDS_StatusMask mask)
{
    DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_participant_qos_from_profile(self, &q, library, profile) != DDS_RETCODE_OK) {
        DDS_DomainParticipantQos_finalize(&q);
        return nullptr;
    }
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(self, domain_id, &q, listener, mask);
    DDS_DomainParticipantQos_finalize(&q);
    return p;
}

} // extern "C"
