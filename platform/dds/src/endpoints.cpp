// Data writers and readers: creation, enable, deletion, listeners, write / dispose / unregister
// through the platform's serdata, loaned reads and takes with the platform's sample info.
// The locks taken here (an entity's install mutex, the discovery listener queue, the writers' and
// readers' data locks) are leaves in the lock order written at the top of entities.cpp.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "instance_refs.h"
#include "whc_instances.h"
#include "internal.hpp"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/passthrough.h"

#include <strings.h>
#include "sample_ref.hpp"

namespace veskc {

DDS_ReturnCode_t entity_enable(DDS_EntityImpl *e);
void local_endpoint_register(const DDS_InstanceHandle_t &h, const TypeRef &t);
void local_endpoint_unregister(const DDS_InstanceHandle_t &h);

#define CHECK_ARG(cond, what, ret)                                                                                    \
    do {                                                                                                             \
        if (!(cond)) {                                                                                               \
            VESKC_FAIL("bad parameter: %s", what);                                                                   \
            return ret;                                                                                              \
        }                                                                                                            \
    } while (0)

// ---- Listeners ---------------------------------------------------------------------------------
// Cyclone calls back on the endpoint itself (arg = the platform endpoint). The platform picks
// the first level whose mask has the status: the endpoint, its publisher/subscriber, its
// participant. Matched statuses are always observed (for the peak count and ignore), with the
// Cyclone status left set for wait-sets unless a platform listener takes it.

struct ListenerScope {
    explicit ListenerScope() { t_in_listener++; }
    ~ListenerScope() { t_in_listener--; }
};

static DDS_StatusMask effective_mask(DDS_EntityImpl *e)
{
    DDS_StatusMask m = e->mask.load();
    if (e->parent != nullptr && e->parent->kind != Kind::Participant) {
        m |= e->parent->mask.load();
    }
    if (e->participant != nullptr && e->participant != e) {
        m |= e->participant->mask.load();
    }
    return m;
}

// Which level handles a status for an endpoint: 0 endpoint, 1 group, 2 participant, -1 none.
static int handler_level(DDS_EntityImpl *e, DDS_StatusMask bit)
{
    if (e->mask.load() & bit) return 0;
    if (e->parent != nullptr && e->parent->kind != Kind::Participant && (e->parent->mask.load() & bit)) return 1;
    if (e->participant != nullptr && (e->participant->mask.load() & bit)) return 2;
    return -1;
}

static const DDS_DataReaderListener *reader_listener_at(DDS_DataReaderImpl *r, int level)
{
    switch (level) {
    case 0: return &r->listener.get();
    case 1: return &static_cast<DDS_SubscriberImpl *>(r->parent)->listener.get().as_datareaderlistener;
    case 2: return &r->participant->listener.get().as_subscriberlistener.as_datareaderlistener;
    default: return nullptr;
    }
}

static const DDS_DataWriterListener *writer_listener_at(DDS_DataWriterImpl *w, int level)
{
    switch (level) {
    case 0: return &w->listener.get();
    case 1: return &static_cast<DDS_PublisherImpl *>(w->parent)->listener.get().as_datawriterlistener;
    case 2: return &w->participant->listener.get().as_publisherlistener.as_datawriterlistener;
    default: return nullptr;
    }
}

// The GUID of a reader matched with the writer, kept from the first look-up: Cyclone tells it
// only while the two are matched, and the end of the match reports the reader's handle once it
// has gone. Zero when the reader was never seen matched.
static DDS_GUID_t writer_subscription_guid(DDS_DataWriterImpl *w, dds_instance_handle_t ih)
{
    DDS_GUID_t g{};
    {
        std::lock_guard<std::mutex> lk(w->subguid_mutex);
        auto it = w->sub_guids.find(ih);
        if (it != w->sub_guids.end()) {
            return it->second;
        }
    }
    dds_builtintopic_endpoint_t *ep = dds_get_matched_subscription_data(w->handle, ih);
    if (ep == nullptr) {
        return g;
    }
    guid_from_cyclone(&g, ep->key);
    dds_builtintopic_free_endpoint(ep);
    std::lock_guard<std::mutex> lk(w->subguid_mutex);
    if (w->sub_guids.size() > 10000) {
        w->sub_guids.clear();
    }
    w->sub_guids[ih] = g;
    return g;
}

// The platform handle (the GUID) of an endpoint matched with `e`, also once it has left.
static DDS_InstanceHandle_t guid_handle_of(DDS_EntityImpl *e, dds_instance_handle_t ih, bool publication)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    if (ih == 0 || !e->enabled) {
        return h;
    }
    const DDS_GUID_t g = publication ? reader_publication_identity(static_cast<DDS_DataReaderImpl *>(e), ih).guid
                                     : writer_subscription_guid(static_cast<DDS_DataWriterImpl *>(e), ih);
    if (!guid_is_zero(g)) {
        DDS_GUID_to_instance_handle(&g, &h);
    }
    return h;
}

PublicationIdentity publication_identity_of(const dds_builtintopic_endpoint_t *ep)
{
    PublicationIdentity id;
    guid_from_cyclone(&id.guid, ep->key);
    id.virtual_guid = id.guid;
    void *v = nullptr;
    size_t n = 0;
    if (ep->qos != nullptr && dds_qget_userdata(ep->qos, &v, &n)) {
        const DecodedUserData u = user_data_decode(static_cast<const uint8_t *>(v), n);
        if (u.identity.has_virtual_guid) {
            id.virtual_guid = u.identity.virtual_guid;
        }
        if (u.identity.has_relayed) {
            id.relays = true;
            id.relayed_original = u.identity.relayed_original;
            id.relayed_source = u.identity.relayed_source;
            id.relayed_related = u.identity.relayed_related;
        }
        dds_free(v);
    }
    return id;
}

PublicationIdentity reader_publication_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih)
{
    PublicationIdentity id;
    if (ih == 0) {
        return id;
    }
    {
        std::lock_guard<std::mutex> lk(r->pubguid_mutex);
        auto it = r->pub_guids.find(ih);
        if (it != r->pub_guids.end()) {
            return it->second;
        }
    }
    if (!wire_queue_identity(r, ih, &id)) {
        dds_builtintopic_endpoint_t *ep = dds_get_matched_publication_data(r->handle, ih);
        if (ep == nullptr) {
            return id;
        }
        id = publication_identity_of(ep);
        dds_builtintopic_free_endpoint(ep);
    }
    std::lock_guard<std::mutex> lk(r->pubguid_mutex);
    if (r->pub_guids.size() > 10000) {
        r->pub_guids.clear();
    }
    r->pub_guids[ih] = id;
    return id;
}

DDS_GUID_t reader_publication_guid(DDS_DataReaderImpl *r, dds_instance_handle_t ih)
{
    return reader_publication_identity(r, ih).guid;
}

void fill_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih, DDS_SampleInfo *info)
{
    const PublicationIdentity id = reader_publication_identity(r, ih);
    if (guid_is_zero(id.guid)) {
        return;
    }
    DDS_GUID_to_instance_handle(&id.guid, &info->publication_handle);
    info->publication_virtual_guid = id.virtual_guid;
    info->original_publication_virtual_guid = id.original_virtual_guid();
    info->source_guid = id.source_guid();
    info->related_source_guid = id.related_source_guid();
}

// Matched counts without ignored endpoints.
static DDS_Long count_matched_not_ignored(DDS_EntityImpl *e, bool writer)
{
    dds_instance_handle_t ihs[256];
    dds_return_t n = writer ? dds_get_matched_subscriptions(e->handle, ihs, 256)
                            : dds_get_matched_publications(e->handle, ihs, 256);
    if (n < 0) {
        return 0;
    }
    DDS_Long count = 0;
    for (dds_return_t i = 0; i < n && i < 256; i++) {
        DDS_InstanceHandle_t h = guid_handle_of(e, ihs[i], !writer);
        DDS_GUID_t g;
        DDS_GUID_from_instance_handle(&g, &h);
        if (!participant_ignores_guid(e->participant, g)) {
            count++;
        }
    }
    return count;
}

static void fill_pub_matched(DDS_DataWriterImpl *w, const dds_publication_matched_status_t &s,
                             DDS_PublicationMatchedStatus *out)
{
    out->total_count = (DDS_Long)s.total_count;
    out->total_count_change = s.total_count_change;
    out->current_count = (DDS_Long)s.current_count;
    out->current_count_change = s.current_count_change;
    if (w->participant->has_ignores) {
        const DDS_Long c = count_matched_not_ignored(w, true);
        out->total_count -= (DDS_Long)s.current_count - c;
        out->current_count = c;
    }
    std::lock_guard<std::mutex> lk(w->status_mutex);
    if (out->current_count > w->matched_peak) {
        w->matched_peak = out->current_count;
    }
    out->current_count_peak = w->matched_peak;
    out->last_subscription_handle = guid_handle_of(w, s.last_subscription_handle, false);
}

// A monitored reliable writer's matched readers that are reliable (what the observer reports as
// its active reliable readers, beside the matched count); 0 for others.
static DDS_Long reliable_readers_matched(DDS_DataWriterImpl *w, dds_entity_t writer, DDS_Long matched)
{
    if (!is_monitored(w) || w->qos.reliability.kind != DDS_RELIABLE_RELIABILITY_QOS) {
        return 0;
    }
    dds_instance_handle_t ihs[256];
    const dds_return_t n = dds_get_matched_subscriptions(writer, ihs, 256);
    DDS_Long count = 0;
    for (dds_return_t i = 0; i < n && i < 256; i++) {
        dds_builtintopic_endpoint_t *ep = dds_get_matched_subscription_data(writer, ihs[i]);
        if (ep == nullptr) continue;
        dds_reliability_kind_t kind;
        dds_duration_t blocking;
        if (ep->qos != nullptr && dds_qget_reliability(ep->qos, &kind, &blocking) &&
            (int)kind == DDS_RELIABLE_RELIABILITY_QOS) {
            ++count;
        }
        dds_builtintopic_free_endpoint(ep);
    }
    return std::min(count, matched); // readers this participant ignores are not matched
}

// While Cyclone creates a writer, its matches (with local readers) are reported before the
// writer can be looked at, so their reliability is not known then: a monitored reliable writer
// reports its reliable readers again once it exists.
static void report_reliable_readers_after_creation(DDS_DataWriterImpl *w)
{
    if (!is_monitored(w) || w->qos.reliability.kind != DDS_RELIABLE_RELIABILITY_QOS) {
        return;
    }
    dds_instance_handle_t ihs[256];
    const dds_return_t n = dds_get_matched_subscriptions(w->handle, ihs, 256);
    if (n <= 0) {
        return;
    }
    const DDS_Long matched = w->participant->has_ignores ? count_matched_not_ignored(w, true) : (DDS_Long)n;
    observe_status(w, VESK_OBSERVED_PUBLICATION_MATCHED, matched, reliable_readers_matched(w, w->handle, matched));
}

static void fill_sub_matched(DDS_DataReaderImpl *r, const dds_subscription_matched_status_t &s,
                             DDS_SubscriptionMatchedStatus *out)
{
    out->total_count = (DDS_Long)s.total_count;
    out->total_count_change = s.total_count_change;
    out->current_count = (DDS_Long)s.current_count;
    out->current_count_change = s.current_count_change;
    if (r->participant->has_ignores) {
        const DDS_Long c = count_matched_not_ignored(r, false);
        out->total_count -= (DDS_Long)s.current_count - c;
        out->current_count = c;
    }
    std::lock_guard<std::mutex> lk(r->status_mutex);
    if (out->current_count > r->matched_peak) {
        r->matched_peak = out->current_count;
    }
    out->current_count_peak = r->matched_peak;
    out->last_publication_handle = guid_handle_of(r, s.last_publication_handle, true);
}

static bool handle_ignored(DDS_EntityImpl *e, const DDS_InstanceHandle_t &h)
{
    DDS_GUID_t g;
    DDS_GUID_from_instance_handle(&g, &h);
    return h.isValid && participant_ignores_guid(e->participant, g);
}

// ---- Data listeners after delivery ----
// Cyclone delivers a write to the readers of the same process on the writing thread, with the
// writer locked and each reader's listener call counted; a remote sample, on its receive thread
// with the listener call counted. A listener that takes the tree lock there (any call that
// creates, deletes or changes an entity, or reads a QoS) would wait for a thread that holds the
// tree lock while Cyclone makes it wait for that writer or listener (a writer or reader created
// on the topic, the writer's QoS changed): a deadlock. So the data listeners called during a
// platform write, or during the store of a sample into a reader's history, are noted and run on
// the same thread once the write has left Cyclone, or the store has returned. Their reader or
// subscriber is pinned meanwhile (its free waits for the pin).
namespace {
// Cyclone listeners to install once the tree lock is let go (see install_listener): scopes on
// this thread, and the entities noted, pinned, in the order noted.
thread_local int t_install_scopes = 0;
thread_local std::vector<DDS_EntityImpl *> t_installs;
thread_local int t_deferring = 0;                          // scopes on this thread (the outermost runs)
thread_local std::vector<DDS_EntityImpl *> t_pending_data; // readers / subscribers, in call order

void run_data_listener(DDS_EntityImpl *e);

// True when the listener of `e` is to run at the end of the outermost scope (`e` is pinned).
bool defer_data_listener(DDS_EntityImpl *e)
{
    if (t_deferring == 0) return false;
    e->listener_pins++;
    t_pending_data.push_back(e);
    return true;
}
} // namespace

DataListenersAfter::DataListenersAfter() : mark_(t_pending_data.size()) { t_deferring++; }

DataListenersAfter::~DataListenersAfter()
{
    if (--t_deferring > 0) return;
    // Listeners may write: their writes run their own listeners and leave the list as it was.
    for (size_t i = mark_; i < t_pending_data.size(); i++) {
        DDS_EntityImpl *e = t_pending_data[i];
        run_data_listener(e);
        e->listener_pins--;
    }
    t_pending_data.resize(mark_);
}

void wait_listener_pins(DDS_EntityImpl *e)
{
    // Listener installs this thread noted for the entity (its call frees it before the call ends)
    // are dropped, not waited for.
    for (auto it = t_installs.begin(); it != t_installs.end();) {
        if (*it == e) {
            it = t_installs.erase(it);
            e->listener_pins--;
        } else {
            ++it;
        }
    }
    while (e->listener_pins.load() != 0) {
        std::this_thread::yield();
    }
}

static void data_available(DDS_DataReaderImpl *r)
{
    if (r->deleted) return;
    ListenerScope scope;
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_DATA_AVAILABLE_STATUS));
    if (l != nullptr && l->on_data_available != nullptr) {
        l->on_data_available(l->as_listener.listener_data, r);
    }
}

static void data_on_readers(DDS_SubscriberImpl *s)
{
    if (s->deleted) return;
    ListenerScope scope;
    const DDS_SubscriberListener *l = nullptr;
    if (s->mask.load() & DDS_DATA_ON_READERS_STATUS) {
        l = &s->listener.get();
    } else if (s->participant->mask.load() & DDS_DATA_ON_READERS_STATUS) {
        l = &s->participant->listener.get().as_subscriberlistener;
    }
    if (l != nullptr && l->on_data_on_readers != nullptr) {
        l->on_data_on_readers(l->as_datareaderlistener.as_listener.listener_data, s);
    }
}

namespace {
void run_data_listener(DDS_EntityImpl *e)
{
    if (e->kind == Kind::Reader) {
        data_available(static_cast<DDS_DataReaderImpl *>(e));
    } else {
        data_on_readers(static_cast<DDS_SubscriberImpl *>(e));
    }
}
} // namespace

// ---- Discovery listeners ----
// Cyclone announces an entity to the builtin readers of this process while it holds that builtin
// topic's delivery lock: on its discovery thread for an entity of another process, on the calling
// thread for one made, changed or deleted here. Cyclone takes the same lock to announce an entity
// made here (a participant, a writer, a reader) and to connect a new builtin reader, which the
// layer does under the tree lock and applications under their entity lock (DDS_Entity_lock): a
// discovery listener that takes either lock, or any lock of the application's held around such a
// call, would close a cycle there. So a builtin reader's data listener never runs inside
// Cyclone's callback: the callback notes the reader, and the discovery listener thread runs the
// listener holding no lock. A reader is noted once until its listener starts; one freed before
// then is forgotten, and its free waits for its listener in progress (unless it is that
// listener's own thread).
namespace {
class DiscoveryListeners {
public:
    void note(DDS_DataReaderImpl *r)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (stop_ || std::find(queue_.begin(), queue_.end(), r) != queue_.end()) return;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        queue_.push_back(r);
        wake_.notify_one();
    }
    void forget(DDS_DataReaderImpl *r)
    {
        std::unique_lock<std::mutex> g(mutex_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), r), queue_.end());
        if (std::this_thread::get_id() == thread_.get_id()) return;
        idle_.wait(g, [this, r] { return running_ != r; });
    }
    ~DiscoveryListeners()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> g(mutex_);
        for (;;) {
            wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            running_ = queue_.front();
            queue_.erase(queue_.begin());
            g.unlock();
            data_available(running_);
            g.lock();
            running_ = nullptr;
            idle_.notify_all();
        }
    }
    std::mutex mutex_; // a leaf: nothing is called while it is held
    std::condition_variable wake_, idle_;
    std::vector<DDS_DataReaderImpl *> queue_;
    DDS_DataReaderImpl *running_ = nullptr;
    std::thread thread_;
    bool stop_ = false;
};

DiscoveryListeners &discovery_listeners()
{
    static DiscoveryListeners d;
    return d;
}
} // namespace

void discovery_listener_note(DDS_DataReaderImpl *r) { discovery_listeners().note(r); }

static void cb_data_available(dds_entity_t, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    if (r->builtin != BuiltinKind::None) {
        discovery_listeners().note(r);
        return;
    }
    if (defer_data_listener(r)) return;
    data_available(r);
}

static void cb_data_on_readers(dds_entity_t, void *arg)
{
    auto *s = static_cast<DDS_SubscriberImpl *>(arg);
    if (s->deleted || defer_data_listener(s)) return;
    data_on_readers(s);
}

static void cb_subscription_matched(dds_entity_t, const dds_subscription_matched_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_SubscriptionMatchedStatus s{};
    fill_sub_matched(r, st, &s);
    if (handle_ignored(r, s.last_publication_handle)) {
        return;
    }
    // A new writer's identity is kept while it can be looked up (see reader enable).
    if (st.current_count_change > 0 && r->enabled) (void)reader_publication_identity(r, st.last_publication_handle);
    observe_status(r, VESK_OBSERVED_SUBSCRIPTION_MATCHED, s.current_count, 0);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_SUBSCRIPTION_MATCHED_STATUS));
    if (l != nullptr && l->on_subscription_matched != nullptr) {
        l->on_subscription_matched(l->as_listener.listener_data, r, &s);
    }
}

static void cb_publication_matched(dds_entity_t writer, const dds_publication_matched_status_t st, void *arg)
{
    auto *w = static_cast<DDS_DataWriterImpl *>(arg);
    if (w->deleted) return;
    ListenerScope scope;
    DDS_PublicationMatchedStatus s{};
    fill_pub_matched(w, st, &s);
    if (handle_ignored(w, s.last_subscription_handle)) {
        return;
    }
    observe_status(w, VESK_OBSERVED_PUBLICATION_MATCHED, s.current_count,
                   reliable_readers_matched(w, writer, s.current_count));
    const DDS_DataWriterListener *l = writer_listener_at(w, handler_level(w, DDS_PUBLICATION_MATCHED_STATUS));
    if (l != nullptr && l->on_publication_matched != nullptr) {
        l->on_publication_matched(l->as_listener.listener_data, w, &s);
    }
}

static void cb_requested_incompatible_qos(dds_entity_t, const dds_requested_incompatible_qos_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_RequestedIncompatibleQosStatus s{(DDS_Long)st.total_count, st.total_count_change,
                                         (DDS_QosPolicyId_t)st.last_policy_id};
    observe_status(r, VESK_OBSERVED_REQUESTED_INCOMPATIBLE_QOS, s.total_count, 0);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS));
    if (l != nullptr && l->on_requested_incompatible_qos != nullptr) {
        l->on_requested_incompatible_qos(l->as_listener.listener_data, r, &s);
    }
}

static void cb_offered_incompatible_qos(dds_entity_t, const dds_offered_incompatible_qos_status_t st, void *arg)
{
    auto *w = static_cast<DDS_DataWriterImpl *>(arg);
    if (w->deleted) return;
    ListenerScope scope;
    DDS_OfferedIncompatibleQosStatus s{(DDS_Long)st.total_count, st.total_count_change,
                                       (DDS_QosPolicyId_t)st.last_policy_id};
    observe_status(w, VESK_OBSERVED_OFFERED_INCOMPATIBLE_QOS, s.total_count, 0);
    const DDS_DataWriterListener *l = writer_listener_at(w, handler_level(w, DDS_OFFERED_INCOMPATIBLE_QOS_STATUS));
    if (l != nullptr && l->on_offered_incompatible_qos != nullptr) {
        l->on_offered_incompatible_qos(l->as_listener.listener_data, w, &s);
    }
}

static void cb_sample_lost(dds_entity_t, const dds_sample_lost_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_SampleLostStatus s{(DDS_Long)st.total_count, st.total_count_change, DDS_LOST_BY_WRITER};
    observe_status(r, VESK_OBSERVED_SAMPLE_LOST, s.total_count, 0);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_SAMPLE_LOST_STATUS));
    if (l != nullptr && l->on_sample_lost != nullptr) {
        l->on_sample_lost(l->as_listener.listener_data, r, &s);
    }
}

static void cb_sample_rejected(dds_entity_t, const dds_sample_rejected_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_SampleRejectedStatus s{(DDS_Long)st.total_count, st.total_count_change, (DDS_Long)st.last_reason,
                               DDS_HANDLE_NIL};
    observe_status(r, VESK_OBSERVED_SAMPLE_REJECTED, s.total_count, 0);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_SAMPLE_REJECTED_STATUS));
    if (l != nullptr && l->on_sample_rejected != nullptr) {
        l->on_sample_rejected(l->as_listener.listener_data, r, &s);
    }
}

static void cb_liveliness_changed(dds_entity_t, const dds_liveliness_changed_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_LivelinessChangedStatus s{(DDS_Long)st.alive_count, (DDS_Long)st.not_alive_count, st.alive_count_change,
                                  st.not_alive_count_change, guid_handle_of(r, st.last_publication_handle, true)};
    observe_status(r, VESK_OBSERVED_LIVELINESS_CHANGED, s.alive_count, s.not_alive_count);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_LIVELINESS_CHANGED_STATUS));
    if (l != nullptr && l->on_liveliness_changed != nullptr) {
        l->on_liveliness_changed(l->as_listener.listener_data, r, &s);
    }
}

static void cb_requested_deadline_missed(dds_entity_t, const dds_requested_deadline_missed_status_t st, void *arg)
{
    auto *r = static_cast<DDS_DataReaderImpl *>(arg);
    if (r->deleted) return;
    ListenerScope scope;
    DDS_RequestedDeadlineMissedStatus s{(DDS_Long)st.total_count, st.total_count_change, DDS_HANDLE_NIL};
    observe_status(r, VESK_OBSERVED_REQUESTED_DEADLINE_MISSED, s.total_count, 0);
    const DDS_DataReaderListener *l = reader_listener_at(r, handler_level(r, DDS_REQUESTED_DEADLINE_MISSED_STATUS));
    if (l != nullptr && l->on_requested_deadline_missed != nullptr) {
        l->on_requested_deadline_missed(l->as_listener.listener_data, r, &s);
    }
}

static void cb_liveliness_lost(dds_entity_t, const dds_liveliness_lost_status_t st, void *arg)
{
    auto *w = static_cast<DDS_DataWriterImpl *>(arg);
    if (w->deleted) return;
    ListenerScope scope;
    DDS_LivelinessLostStatus s{(DDS_Long)st.total_count, st.total_count_change};
    observe_status(w, VESK_OBSERVED_LIVELINESS_LOST, s.total_count, 0);
    const DDS_DataWriterListener *l = writer_listener_at(w, handler_level(w, DDS_LIVELINESS_LOST_STATUS));
    if (l != nullptr && l->on_liveliness_lost != nullptr) {
        l->on_liveliness_lost(l->as_listener.listener_data, w, &s);
    }
}

static void cb_offered_deadline_missed(dds_entity_t, const dds_offered_deadline_missed_status_t st, void *arg)
{
    auto *w = static_cast<DDS_DataWriterImpl *>(arg);
    if (w->deleted) return;
    ListenerScope scope;
    DDS_OfferedDeadlineMissedStatus s{(DDS_Long)st.total_count, st.total_count_change, DDS_HANDLE_NIL};
    observe_status(w, VESK_OBSERVED_OFFERED_DEADLINE_MISSED, s.total_count, 0);
    const DDS_DataWriterListener *l = writer_listener_at(w, handler_level(w, DDS_OFFERED_DEADLINE_MISSED_STATUS));
    if (l != nullptr && l->on_offered_deadline_missed != nullptr) {
        l->on_offered_deadline_missed(l->as_listener.listener_data, w, &s);
    }
}

static void cb_inconsistent_topic(dds_entity_t, const dds_inconsistent_topic_status_t st, void *arg)
{
    auto *t = static_cast<DDS_TopicImpl *>(arg);
    if (t->deleted) return;
    ListenerScope scope;
    DDS_InconsistentTopicStatus s{(DDS_Long)st.total_count, st.total_count_change};
    observe_status(t, VESK_OBSERVED_INCONSISTENT_TOPIC, s.total_count, 0);
    const DDS_TopicListener *l = nullptr;
    if (t->mask.load() & DDS_INCONSISTENT_TOPIC_STATUS) {
        l = &t->listener.get();
    } else if (t->participant->mask.load() & DDS_INCONSISTENT_TOPIC_STATUS) {
        l = &t->participant->listener.get().as_topiclistener;
    }
    if (l != nullptr && l->on_inconsistent_topic != nullptr) {
        l->on_inconsistent_topic(l->as_listener.listener_data, t, &s);
    }
}

dds_listener_t *creation_listener(DDS_EntityImpl *e)
{
    if (!is_monitored(e)) {
        return nullptr;
    }
    dds_listener_t *l = dds_create_listener(e);
    if (e->kind == Kind::Topic) {
        dds_lset_inconsistent_topic_arg(l, [](dds_entity_t, const dds_inconsistent_topic_status_t st, void *arg) {
            observe_status(static_cast<DDS_EntityImpl *>(arg), VESK_OBSERVED_INCONSISTENT_TOPIC, (DDS_Long)st.total_count, 0);
        }, e, false);
    } else if (e->kind == Kind::Writer) {
        dds_lset_publication_matched_arg(l, [](dds_entity_t writer, const dds_publication_matched_status_t st,
                                               void *arg) {
            auto *w = static_cast<DDS_DataWriterImpl *>(arg);
            observe_status(w, VESK_OBSERVED_PUBLICATION_MATCHED, (DDS_Long)st.current_count,
                           reliable_readers_matched(w, writer, (DDS_Long)st.current_count));
        }, e, false);
        dds_lset_offered_incompatible_qos_arg(l, [](dds_entity_t, const dds_offered_incompatible_qos_status_t st,
                                                    void *arg) {
            observe_status(static_cast<DDS_EntityImpl *>(arg), VESK_OBSERVED_OFFERED_INCOMPATIBLE_QOS, (DDS_Long)st.total_count, 0);
        }, e, false);
    } else {
        dds_lset_subscription_matched_arg(l, [](dds_entity_t, const dds_subscription_matched_status_t st, void *arg) {
            observe_status(static_cast<DDS_EntityImpl *>(arg), VESK_OBSERVED_SUBSCRIPTION_MATCHED, (DDS_Long)st.current_count, 0);
        }, e, false);
        dds_lset_requested_incompatible_qos_arg(l, [](dds_entity_t, const dds_requested_incompatible_qos_status_t st,
                                                      void *arg) {
            observe_status(static_cast<DDS_EntityImpl *>(arg), VESK_OBSERVED_REQUESTED_INCOMPATIBLE_QOS, (DDS_Long)st.total_count, 0);
        }, e, false);
        dds_lset_liveliness_changed_arg(l, [](dds_entity_t, const dds_liveliness_changed_status_t st, void *arg) {
            observe_status(static_cast<DDS_EntityImpl *>(arg), VESK_OBSERVED_LIVELINESS_CHANGED, (DDS_Long)st.alive_count,
                           (DDS_Long)st.not_alive_count);
        }, e, false);
    }
    return l;
}

static dds_listener_t *cyclone_listener(DDS_EntityImpl *e)
{
    const DDS_StatusMask m = effective_mask(e);
    // Monitored entities: every status with a count is listened to for the observer. A status
    // the application does not ask for is not reset by the call, so that status conditions and
    // the status getters see it as they would without the listener.
    const bool observed = is_monitored(e);
    auto wanted = [&](DDS_StatusMask bit) { return observed || (m & bit) != 0; };
    auto reset = [&](DDS_StatusMask bit) { return (m & bit) != 0; };
    dds_listener_t *l = dds_create_listener(e);
    switch (e->kind) {
    case Kind::Reader:
        if (static_cast<DDS_DataReaderImpl *>(e)->builtin != BuiltinKind::None) {
            // Builtin readers: only what the application asked for.
            if (m & DDS_DATA_AVAILABLE_STATUS) dds_lset_data_available_arg(l, cb_data_available, e, true);
            break;
        }
        if (m & DDS_DATA_AVAILABLE_STATUS) dds_lset_data_available_arg(l, cb_data_available, e, true);
        dds_lset_subscription_matched_arg(l, cb_subscription_matched, e, reset(DDS_SUBSCRIPTION_MATCHED_STATUS));
        if (wanted(DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS))
            dds_lset_requested_incompatible_qos_arg(l, cb_requested_incompatible_qos, e,
                                                    reset(DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS));
        if (wanted(DDS_SAMPLE_LOST_STATUS))
            dds_lset_sample_lost_arg(l, cb_sample_lost, e, reset(DDS_SAMPLE_LOST_STATUS));
        if (wanted(DDS_SAMPLE_REJECTED_STATUS))
            dds_lset_sample_rejected_arg(l, cb_sample_rejected, e, reset(DDS_SAMPLE_REJECTED_STATUS));
        if (wanted(DDS_LIVELINESS_CHANGED_STATUS))
            dds_lset_liveliness_changed_arg(l, cb_liveliness_changed, e, reset(DDS_LIVELINESS_CHANGED_STATUS));
        if (wanted(DDS_REQUESTED_DEADLINE_MISSED_STATUS))
            dds_lset_requested_deadline_missed_arg(l, cb_requested_deadline_missed, e,
                                                   reset(DDS_REQUESTED_DEADLINE_MISSED_STATUS));
        break;
    case Kind::Writer:
        dds_lset_publication_matched_arg(l, cb_publication_matched, e, reset(DDS_PUBLICATION_MATCHED_STATUS));
        if (wanted(DDS_OFFERED_INCOMPATIBLE_QOS_STATUS))
            dds_lset_offered_incompatible_qos_arg(l, cb_offered_incompatible_qos, e,
                                                  reset(DDS_OFFERED_INCOMPATIBLE_QOS_STATUS));
        if (wanted(DDS_LIVELINESS_LOST_STATUS))
            dds_lset_liveliness_lost_arg(l, cb_liveliness_lost, e, reset(DDS_LIVELINESS_LOST_STATUS));
        if (wanted(DDS_OFFERED_DEADLINE_MISSED_STATUS))
            dds_lset_offered_deadline_missed_arg(l, cb_offered_deadline_missed, e,
                                                 reset(DDS_OFFERED_DEADLINE_MISSED_STATUS));
        break;
    case Kind::Topic:
        if (wanted(DDS_INCONSISTENT_TOPIC_STATUS))
            dds_lset_inconsistent_topic_arg(l, cb_inconsistent_topic, e, reset(DDS_INCONSISTENT_TOPIC_STATUS));
        break;
    case Kind::Subscriber:
        if ((e->mask.load() | e->participant->mask.load()) & DDS_DATA_ON_READERS_STATUS)
            dds_lset_data_on_readers_arg(l, cb_data_on_readers, e, true);
        break;
    default:
        break;
    }
    return l;
}

// ---- Installing Cyclone listeners ----
// dds_set_listener waits for the entity's listener calls in progress (a group's also for those of
// its readers or writers), and a listener may wait for the tree lock (it calls into the layer):
// it is never called with the tree lock held. install_listener, under the lock, notes the entity
// on this thread, pinned (not freed meanwhile); the outermost ListenersInstalledAfter scope of
// the thread, which an API call holds from before it takes the tree lock, sets the noted
// entities' listeners once the call has let the lock go. Each is made from the entity's state at
// that time under the entity's install mutex, so the listener set last is the latest whatever
// the order of the threads. Inside a listener the helper thread sets it (Cyclone would wait for
// that very listener call).
namespace {
// Cyclone reports what happens while it makes a writer or reader (its matches with the endpoints
// of this process, a matched writer's liveliness, an incompatible QoS) at once, before the
// platform has set the endpoint's listener, and a listener set later on the endpoint or above it
// (a participant listener set once the participant is made with its endpoints) was never told:
// Cyclone clears the status's trigger as a listener is set and keeps the change counts, so the
// listener heard the change added to its next call instead (the end of a match made before
// counted as no change at all). Wherever discovery runs apart, those matches come after the
// listener is there. So each time the listener is set, a status that an application listener
// handles and that changed since it was last taken is taken and handed to that listener; a
// status without one is left for the getters and conditions. The first time (`created`), the
// GUIDs of the endpoints matched so far are kept for the end of their matches.
void report_pending_statuses(DDS_EntityImpl *e, dds_entity_t h, bool created)
{
    dds_instance_handle_t ihs[256];
    if (e->kind == Kind::Writer) {
        auto *w = static_cast<DDS_DataWriterImpl *>(e);
        if (created) {
            const dds_return_t n = dds_get_matched_subscriptions(h, ihs, 256);
            for (dds_return_t i = 0; i < n && i < 256; i++) (void)writer_subscription_guid(w, ihs[i]);
        }
        dds_publication_matched_status_t matched;
        if (handler_level(w, DDS_PUBLICATION_MATCHED_STATUS) >= 0 &&
            dds_get_publication_matched_status(h, &matched) == 0 && matched.current_count_change != 0) {
            cb_publication_matched(h, matched, w);
        }
        dds_offered_incompatible_qos_status_t incompatible;
        if (handler_level(w, DDS_OFFERED_INCOMPATIBLE_QOS_STATUS) >= 0 &&
            dds_get_offered_incompatible_qos_status(h, &incompatible) == 0 && incompatible.total_count_change != 0) {
            cb_offered_incompatible_qos(h, incompatible, w);
        }
    } else if (e->kind == Kind::Reader && static_cast<DDS_DataReaderImpl *>(e)->builtin == BuiltinKind::None) {
        auto *r = static_cast<DDS_DataReaderImpl *>(e);
        if (created) {
            const dds_return_t n = dds_get_matched_publications(h, ihs, 256);
            for (dds_return_t i = 0; i < n && i < 256; i++) (void)reader_publication_identity(r, ihs[i]);
        }
        dds_subscription_matched_status_t matched;
        if (handler_level(r, DDS_SUBSCRIPTION_MATCHED_STATUS) >= 0 &&
            dds_get_subscription_matched_status(h, &matched) == 0 && matched.current_count_change != 0) {
            cb_subscription_matched(h, matched, r);
        }
        dds_liveliness_changed_status_t liveliness;
        if (handler_level(r, DDS_LIVELINESS_CHANGED_STATUS) >= 0 &&
            dds_get_liveliness_changed_status(h, &liveliness) == 0 &&
            (liveliness.alive_count_change != 0 || liveliness.not_alive_count_change != 0)) {
            cb_liveliness_changed(h, liveliness, r);
        }
        dds_requested_incompatible_qos_status_t incompatible;
        if (handler_level(r, DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS) >= 0 &&
            dds_get_requested_incompatible_qos_status(h, &incompatible) == 0 && incompatible.total_count_change != 0) {
            cb_requested_incompatible_qos(h, incompatible, r);
        }
    }
}

void set_cyclone_listener(DDS_EntityImpl *e)
{
    dds_entity_t installed = 0;
    {
        std::lock_guard<std::mutex> g(e->install_mutex);
        const dds_entity_t h = e->handle.load();
        if (h > 0 && !e->deleted) {
            dds_listener_t *l = cyclone_listener(e);
            const dds_return_t rc = dds_set_listener(h, l);
            dds_delete_listener(l);
            // A deletion under way on another thread may have taken the Cyclone entity.
            if (rc < 0 && rc != cy::RETCODE_ALREADY_DELETED && rc != cy::RETCODE_BAD_PARAMETER) {
                VESKC_FAIL("install listener: %s", dds_strretcode(rc));
            }
            if (rc >= 0) installed = h;
        }
    }
    // Outside the install mutex (a leaf): the listeners may call into the layer. The pin keeps
    // the entity meanwhile.
    if (installed > 0 && (e->kind == Kind::Writer || e->kind == Kind::Reader)) {
        report_pending_statuses(e, installed, e->keep_matched_guids.exchange(false));
    }
    e->listener_pins--;
}
} // namespace

ListenersInstalledAfter::ListenersInstalledAfter() : mark_(t_installs.size()) { t_install_scopes++; }

ListenersInstalledAfter::~ListenersInstalledAfter()
{
    if (--t_install_scopes > 0) return;
    for (size_t i = mark_; i < t_installs.size(); i++) set_cyclone_listener(t_installs[i]);
    t_installs.resize(mark_);
}

void install_listener(DDS_EntityImpl *e)
{
    if (!e->enabled || e->handle <= 0) {
        return;
    }
    e->listener_pins++;
    if (t_in_listener > 0) {
        defer([e] { set_cyclone_listener(e); });
    } else if (t_install_scopes > 0) {
        t_installs.push_back(e);
    } else {
        set_cyclone_listener(e);
    }
}

void reinstall_listeners_below(DDS_EntityImpl *e)
{
    install_listener(e);
    switch (e->kind) {
    case Kind::Participant: {
        auto *p = static_cast<DDS_DomainParticipantImpl *>(e);
        for (auto *t : p->topics) install_listener(t);
        for (auto *pub : p->publishers) reinstall_listeners_below(pub);
        for (auto *sub : p->subscribers) reinstall_listeners_below(sub);
        if (p->builtin_subscriber) reinstall_listeners_below(p->builtin_subscriber);
        break;
    }
    case Kind::Publisher:
        for (auto *w : static_cast<DDS_PublisherImpl *>(e)->writers) install_listener(w);
        break;
    case Kind::Subscriber:
        for (auto *r : static_cast<DDS_SubscriberImpl *>(e)->readers) install_listener(r);
        break;
    default:
        break;
    }
}

// ---- Writers -------------------------------------------------------------------------------------

DDS_ReturnCode_t writer_enable(DDS_DataWriterImpl *w)
{
    if (w->enabled) {
        return DDS_RETCODE_OK;
    }
    if (!w->parent->enabled) {
        VESKC_FAIL("enable writer: its publisher is not enabled");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (w->participant->local_only) {
        VESKC_FAIL("enable writer of topic \"%s\": a participant without transports has no writers",
                   w->topic->name.c_str());
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!w->topic->enabled) {
        DDS_ReturnCode_t rc = entity_enable(w->topic);
        if (rc != DDS_RETCODE_OK) {
            return rc;
        }
    }
    const DDS_Property_t *batching =
        DDS_PropertyQosPolicyHelper_lookup_property(&w->qos.property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY);
    w->write_batching = batching != nullptr && batching->value != nullptr &&
                        (strcasecmp(batching->value, "true") == 0 || strcmp(batching->value, "1") == 0);
    w->flush_each_write = !w->write_batching && domain_batches_writes(w->participant->domain_id);
    DDS_ReturnCode_t hrc = durable_history_open(w);
    if (hrc != DDS_RETCODE_OK) {
        return hrc;
    }
    virtual_writers_open(w);
    const dds_entity_t publisher = sync_writers_open(w);
    if (publisher <= 0) {
        durable_history_close(w);
        virtual_writers_close(w);
        return DDS_RETCODE_ERROR;
    }
    dds_qos_t *q = writer_qos_to_cyclone(w->qos, w->topic, w->representation);
    dds_listener_t *cl = creation_listener(w);
    dds_entity_t h = dds_create_writer(publisher, w->topic->handle, q, cl);
    dds_delete_qos(q);
    if (cl != nullptr) dds_delete_listener(cl);
    if (h < 0) {
        VESKC_FAIL("create writer of topic \"%s\": %s", w->topic->name.c_str(), dds_strretcode(h));
        sync_writers_close(w);
        durable_history_close(w);
        virtual_writers_close(w);
        return rc_from_cyclone(h);
    }
    // Before the first write: the history's index then drops its references to the instances
    // it lets go (whc_instances.c).
    veskc_writer_balance_instances(h, w->topic->sertype);
    w->handle = h;
    w->enabled = true;
    dds_guid_t g;
    if (dds_get_guid(h, &g) == 0) {
        DDS_GUID_t guid;
        guid_from_cyclone(&guid, g);
        DDS_GUID_to_instance_handle(&guid, &w->ihandle);
        local_endpoint_register(w->ihandle, w->topic->type);
        if (dds_get_instance_handle(h, &w->cyclone_iid) == 0) {
            PublicationIdentity id;
            id.guid = guid;
            // What the user_data trailer tells remote readers (qos_map.cpp).
            id.virtual_guid = durable_history_writer(w->qos) && !guid_is_zero(w->qos.protocol.virtual_guid)
                                  ? w->qos.protocol.virtual_guid
                                  : guid;
            local_writer_register_identity(w->cyclone_iid, id);
        }
    }
    hrc = durable_history_restore(w);
    if (hrc == DDS_RETCODE_OK) hrc = sync_writers_restore(w);
    if (hrc != DDS_RETCODE_OK) {
        // A history that cannot be served whole is not served in part: the writer stays disabled.
        if (w->ihandle.isValid) local_endpoint_unregister(w->ihandle);
        if (w->cyclone_iid != 0) local_writer_unregister(w->cyclone_iid);
        w->cyclone_iid = 0;
        w->ihandle = DDS_HANDLE_NIL;
        dds_delete(h);
        w->handle = 0;
        w->enabled = false;
        sync_writers_close(w);
        durable_history_close(w);
        virtual_writers_close(w);
        return hrc;
    }
    w->keep_matched_guids = true;
    install_listener(w);
    report_reliable_readers_after_creation(w);
    conditions_entity_enabled(w);
    return DDS_RETCODE_OK;
}

// ---- Instances kept by a writer --------------------------------------------------------------

// With keys_mutex.
static void release_instance(DDS_DataWriterImpl *w, KeyHolder &holder)
{
    if (holder.instance != nullptr) {
        veskc_instance_unref(w->topic->sertype, holder.instance);
        holder.instance = nullptr;
    }
}

// With keys_mutex: the holder references the sample's instance from now on.
static void keep_instance(DDS_DataWriterImpl *w, KeyHolder &holder, ddsi_serdata *sample)
{
    if (holder.instance == nullptr && !w->instances_released) {
        holder.instance = veskc_instance_ref(w->topic->sertype, sample);
    }
}

// Before the middleware's writer (and with it, possibly, its domain) goes.
static void release_instances(DDS_DataWriterImpl *w)
{
    std::lock_guard<std::mutex> lk(w->keys_mutex);
    w->instances_released = true;
    for (auto &kv : w->keys) {
        release_instance(w, kv.second);
    }
}

void writer_free(DDS_DataWriterImpl *w)
{
    wait_listener_pins(w); // a listener installation under way (see install_listener)
    release_instances(w);
    sync_writers_close(w);
    durable_history_close(w);
    virtual_writers_close(w);
    if (w->ihandle.isValid) local_endpoint_unregister(w->ihandle);
    if (w->cyclone_iid != 0) local_writer_unregister(w->cyclone_iid);
    DDS_DataWriterQos_finalize(&w->qos);
    VESK_EndpointCounters_releaseI(w->counters);
    delete w->status_condition;
    delete w;
}

void mark_writer_deleted(DDS_DataWriterImpl *w)
{
    w->deleted = true;
    release_instances(w);
    if (w->status_condition != nullptr) {
        condition_detach_all(w->status_condition);
    }
    w->topic->users--;
}

void wait_reader_created(DDS_DataReaderImpl *r, std::unique_lock<std::recursive_mutex> &tree)
{
    readers_created_cv().wait(tree, [r] { return !r->creating; });
}

// With `tree` (the caller's hold on tree_mutex()), the Cyclone reader is made without the lock:
// Cyclone connects it to each remote writer under that writer's delivery lock, which a remote
// sample's data listener on the receive thread holds while it waits for the tree lock. The reader
// is marked `creating` meanwhile and its subscriber counts it in readers_creating.
DDS_ReturnCode_t reader_enable(DDS_DataReaderImpl *r, std::unique_lock<std::recursive_mutex> *tree)
{
    if (r->creating) { // another thread is enabling it
        if (tree == nullptr) return DDS_RETCODE_OK;
        wait_reader_created(r, *tree);
        return r->enabled ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    if (r->enabled) {
        return DDS_RETCODE_OK;
    }
    if (!r->parent->enabled) {
        VESKC_FAIL("enable reader: its subscriber is not enabled");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_ReturnCode_t src = reader_state_open(r);
    if (src != DDS_RETCODE_OK) {
        return src;
    }
    if (local_history_wanted(r)) {
        return local_history_reader_enable(r); // isolated (builtin records too): nothing on the wire
    }
    if (r->builtin != BuiltinKind::None) {
        return builtin_reader_enable(r);
    }
    if (r->participant->local_only) {
        VESKC_FAIL("enable reader of topic \"%s\": a participant without transports holds isolated readers only",
                   r->topic->name.c_str());
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!r->topic->enabled) {
        DDS_ReturnCode_t rc = entity_enable(r->topic);
        if (rc != DDS_RETCODE_OK) {
            return rc;
        }
    }
    dds_qos_t *q = reader_qos_to_cyclone(r->qos, r->topic);
    // A reader that filters redundant samples has a topic entity of its own (a content-filtered
    // topic's readers share theirs and are not filtered for redundancy).
    const dds_entity_t rt = r->state != nullptr && r->cft == nullptr ? reader_state_topic_entity(r) : reader_topic_entity(r);
    // A reader in the builtin subscriber (the service-request reader) hangs off the participant.
    const dds_entity_t parent = static_cast<DDS_SubscriberImpl *>(r->parent)->builtin ? r->participant->handle
                                                                                       : r->parent->handle;
    dds_listener_t *cl = rt < 0 ? nullptr : creation_listener(r);
    // The reader's history is one the platform can store remote-writer queue samples into.
    bool bad_qos = false; // a history bound the QoS names that cannot hold (logged)
    dds_rhc *history = rt < 0 ? nullptr : wire_queues_history(r, &bad_qos);
    dds_entity_t h = rt < 0 ? rt : bad_qos ? cy::RETCODE_INCONSISTENT_POLICY : cy::RETCODE_OUT_OF_RESOURCES;
    if (rt >= 0 && history != nullptr) {
        auto *sub = static_cast<DDS_SubscriberImpl *>(r->parent);
        if (tree != nullptr) {
            r->creating = true;
            sub->readers_creating++;
            tree->unlock();
        }
        h = dds_create_reader_rhc(parent, rt, q, cl, history);
        if (tree != nullptr) {
            tree->lock();
            r->creating = false;
            sub->readers_creating--;
            readers_created_cv().notify_all();
        }
    }
    if (h < 0) wire_queues_abandon(r);
    dds_delete_qos(q);
    if (cl != nullptr) dds_delete_listener(cl);
    reader_state_wire_reader(r, h);
    if (h < 0) {
        VESKC_FAIL("create reader of topic \"%s\": %s", r->topic->name.c_str(), dds_strretcode(h));
        return rc_from_cyclone(h);
    }
    r->handle = h;
    r->enabled = true;
    // The identities of the writers matched so far, kept while they can still be looked up: a
    // sample taken after its writer left keeps its writer's identity.
    {
        dds_instance_handle_t ihs[256];
        const dds_return_t n = dds_get_matched_publications(h, ihs, 256);
        for (dds_return_t i = 0; i < n && i < 256; i++) (void)reader_publication_identity(r, ihs[i]);
    }
    cft_reader_enabled(r);
    dds_entity_t expected = 0;
    r->topic->any_reader.compare_exchange_strong(expected, h);
    dds_guid_t g;
    if (dds_get_guid(h, &g) == 0) {
        DDS_GUID_t guid;
        guid_from_cyclone(&guid, g);
        DDS_GUID_to_instance_handle(&guid, &r->ihandle);
        local_endpoint_register(r->ihandle, r->topic->type);
    }
    r->keep_matched_guids = true;
    install_listener(r);
    for (auto *c : r->read_conditions) {
        read_condition_enable(c);
    }
    conditions_entity_enabled(r);
    return DDS_RETCODE_OK;
}

void reader_free(DDS_DataReaderImpl *r)
{
    wait_listener_pins(r);
    if (r->builtin != BuiltinKind::None) discovery_listeners().forget(r);
    if (r->topic != nullptr) {
        const VESK_TypeCodec &c = r->topic->type->codec;
        for (void *s : r->sample_pool) c.delete_sample(c.codec_data, s);
        r->sample_pool.clear();
    }
    for (void *b : r->loan_pool) free(b);
    r->loan_pool.clear();
    serialized_pool_free(r);
    local_history_free(r);
    wire_queues_free(r);
    reader_state_close(r);
    cft_reader_detach(r);
    if (r->ihandle.isValid && r->builtin == BuiltinKind::None) local_endpoint_unregister(r->ihandle);
    for (auto *c : r->read_conditions) {
        delete c;
    }
    DDS_DataReaderQos_finalize(&r->qos);
    VESK_EndpointCounters_releaseI(r->counters);
    delete r->status_condition;
    delete r;
}

void mark_reader_deleted(DDS_DataReaderImpl *r)
{
    r->deleted = true;
    if (r->status_condition != nullptr) {
        condition_detach_all(r->status_condition);
    }
    for (auto *c : r->read_conditions) {
        condition_detach_all(c);
    }
    if (r->topic != nullptr) {
        r->topic->users--;
        auto &readers = r->topic->readers;
        readers.erase(std::remove(readers.begin(), readers.end(), r), readers.end());
        if (r->topic->any_reader.load() == r->handle) {
            // Another enabled reader of the topic, if any, serves the ignore filter.
            dds_entity_t other = 0;
            for (auto *x : readers) {
                if (x->enabled && !x->deleted) other = x->handle;
            }
            r->topic->any_reader = other;
        }
    }
}

static void finish_endpoint_delete(dds_entity_t handle, std::function<void()> free_objects)
{
    auto work = [handle, free_objects] {
        if (handle > 0) {
            dds_return_t rc = dds_delete(handle);
            if (rc < 0 && rc != cy::RETCODE_ALREADY_DELETED && rc != cy::RETCODE_BAD_PARAMETER) {
                VESKC_FAIL("delete endpoint %d: %s", (int)handle, dds_strretcode(rc));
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

// ---- Write path ------------------------------------------------------------------------------

namespace {

// Counts one write on a writer for its duration (see WriteGate). A write waits while a
// re-creation holds the writer back. One made from inside a listener does not wait, as the
// re-creation may itself be waiting inside Cyclone for that listener to return: it is refused.
class WriteScope {
public:
    explicit WriteScope(DDS_DataWriterImpl *w) : w_(w)
    {
        WriteGate &g = w->gate;
        for (;;) {
            g.active.fetch_add(1);
            if (!g.held.load()) {
                counted_ = true;
                return;
            }
            leave(w);
            if (t_in_listener > 0) return;
            std::unique_lock<std::mutex> lk(g.mutex);
            g.cv.wait(lk, [&g] { return !g.held.load(); });
        }
    }
    ~WriteScope()
    {
        if (counted_) leave(w_);
    }
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;

    // OK when the write may go on; the refusal is logged.
    DDS_ReturnCode_t admitted() const
    {
        if (!counted_) {
            VESKC_FAIL("write from a listener on topic \"%s\" while the writer's publisher changes its partitions",
                       w_->topic->name.c_str());
            return DDS_RETCODE_NOT_ENABLED;
        }
        if (!w_->enabled) {
            VESKC_FAIL("write on a writer that is not enabled (topic \"%s\")", w_->topic->name.c_str());
            return DDS_RETCODE_NOT_ENABLED;
        }
        return DDS_RETCODE_OK;
    }

private:
    // The last write to leave while the gate is held wakes the holder (under the mutex, so that
    // the wake cannot fall between the holder's check and its wait).
    static void leave(DDS_DataWriterImpl *w)
    {
        WriteGate &g = w->gate;
        if (g.active.fetch_sub(1) == 1 && g.held.load()) {
            std::lock_guard<std::mutex> lk(g.mutex);
            g.cv.notify_all();
        }
    }

    DDS_DataWriterImpl *w_;
    bool counted_ = false;
};

} // namespace

// Holds new writes back (see WriteScope); writes in progress go on. Called under the tree lock.
void writer_hold_writes(DDS_DataWriterImpl *w)
{
    WriteGate &g = w->gate;
    std::lock_guard<std::mutex> lk(g.mutex);
    g.holders++;
    g.held.store(true);
}

// Waits for the writes in progress on a held writer. Called without the tree lock: a local
// reader's listener run by such a write may take it.
void writer_wait_writes(DDS_DataWriterImpl *w)
{
    WriteGate &g = w->gate;
    std::unique_lock<std::mutex> lk(g.mutex);
    g.cv.wait(lk, [&g] { return g.active.load() == 0; });
}

// Ends a hold. The last one lets held-back writes go, and frees the writer if it was deleted
// while held.
void writer_release_writes(DDS_DataWriterImpl *w)
{
    WriteGate &g = w->gate;
    bool free_now = false;
    {
        std::lock_guard<std::mutex> lk(g.mutex);
        if (--g.holders == 0) {
            g.held.store(false);
            free_now = g.orphaned;
        }
        g.cv.notify_all(); // under the mutex: once it is released, the last holder may free the writer
    }
    if (free_now) {
        writer_free(w);
    }
}

// Frees a deleted writer, or leaves that to the last re-creation that holds it.
void writer_free_unless_held(DDS_DataWriterImpl *w)
{
    {
        WriteGate &g = w->gate;
        std::lock_guard<std::mutex> lk(g.mutex);
        if (g.holders > 0) {
            g.orphaned = true;
            return;
        }
    }
    writer_free(w);
}

enum class WriteOp { Write, Dispose, Unregister };

static DDS_ReturnCode_t write_serdata(DDS_DataWriterImpl *w, Serdata *d, WriteOp op, const DDS_Time_t *ts,
                                      const DDS_WriteParams_t *params = nullptr)
{
    switch (op) {
    case WriteOp::Write: d->c.statusinfo = 0; break;
    case WriteOp::Dispose: d->c.statusinfo = NN_STATUSINFO_DISPOSE; break;
    case WriteOp::Unregister:
        d->c.statusinfo = NN_STATUSINFO_UNREGISTER |
                          (w->qos.writer_data_lifecycle.autodispose_unregistered_instances ? NN_STATUSINFO_DISPOSE : 0);
        break;
    }
    d->c.timestamp.v = ts != nullptr ? time_to_cyclone(*ts) : dds_time();
    const bool durable = w->durable != nullptr || w->virtual_writers != nullptr;
    if (durable) {
        if (!durable_history_fits(w, d)) {
            durable_history_lose(w);
            ddsi_serdata_unref(&d->c);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        ddsi_serdata_ref(&d->c); // kept for the store after the write
    }
    // The write hands the sample's reference to the middleware, which may free it before the
    // write returns: what is counted afterwards is read now.
    const uint32_t size = d->size;
    dds_return_t rc;
    {
        const DataListenersAfter after;
        rc = dds_forwardcdr(w->handle, &d->c);
    }
    DDS_ReturnCode_t stored = DDS_RETCODE_OK;
    if (durable) {
        if (rc >= 0) {
            stored = durable_history_store(w, d, params);
            virtual_writers_on_write(w, d, params);
            sync_writers_write(w, d, params);
        } else {
            durable_history_lose(w); // no row for this sample: its mark must not be released
        }
        ddsi_serdata_unref(&d->c);
    }
    if (rc >= 0 && w->flush_each_write) {
        // When the domain's configuration allows batching, a writer that does not batch sends
        // every write now.
        dds_write_flush(w->handle);
    }
    if (rc < 0) {
        VESKC_FAIL("%s on topic \"%s\": %s",
                   op == WriteOp::Write ? "write" : op == WriteOp::Dispose ? "dispose" : "unregister",
                   w->topic->name.c_str(), dds_strretcode(rc));
        return rc_from_cyclone(rc);
    }
    if (w->counters != nullptr && op == WriteOp::Write) {
        endpoint_counters_add(w->counters, 1, size);
    }
    // Sent, but its row (or its volume's commit) failed: the stored history lacks it.
    return stored;
}

// Records whether a write left the instance disposed (its key holder is kept from the first write
// to the unregister, which drops it, see unregistered).
static void note_instance_action(DDS_DataWriterImpl *w, const std::array<uint8_t, 16> &kh, WriteOp op)
{
    if (op == WriteOp::Unregister) {
        return;
    }
    std::lock_guard<std::mutex> lk(w->keys_mutex);
    auto it = w->keys.find(kh);
    if (it != w->keys.end()) {
        it->second.disposed = op == WriteOp::Dispose;
    }
}

// With keys_mutex: the writer unregistered the instance and forgets it (a later dispose of it by
// handle finds its key in the instance map while anything else refers to the instance, see
// instance_key_bytes).
static void unregistered(DDS_DataWriterImpl *w, std::map<std::array<uint8_t, 16>, KeyHolder>::iterator it)
{
    release_instance(w, it->second);
    w->keys.erase(it);
}

static bool handle_matches(const DDS_InstanceHandle_t *h, const uint8_t kh[16])
{
    if (h == nullptr || !h->isValid) {
        return true;
    }
    return memcmp(h->keyHash.value, kh, 16) == 0;
}

// A writer's samples are serialized with the plug-in data of its type-support QoS and its
// batching setting.
static bool serialize_for_writer(const VESK_TypeCodec &codec, DDS_DataWriterImpl *w, const void *sample, bool key_only,
                                 VESK_Bytes *out, DDS_Octet *key_hash)
{
    const DDS_Boolean k = key_only ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    if (codec.serialize_for == nullptr) {
        return codec.serialize(codec.codec_data, sample, w->representation, k, out, key_hash);
    }
    const VESK_CodecEndpoint ep{w->qos.type_support.plugin_data, w->qos.batch.enable ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE};
    return codec.serialize_for(codec.codec_data, &ep, sample, w->representation, k, out, key_hash);
}

// The buffer a thread's writes serialize into before the serdata takes a copy: made on the
// thread's first write, of a size that holds the samples of most types (larger ones take the
// codec's own buffer).
namespace {
struct ScratchBuffer {
    static constexpr uint32_t k_size = 16 * 1024;
    uint8_t *data = nullptr;
    uint32_t size = 0;
    ~ScratchBuffer() { free(data); }
};
ScratchBuffer &scratch_buffer()
{
    thread_local ScratchBuffer scratch;
    if (scratch.data == nullptr) {
        scratch.data = static_cast<uint8_t *>(malloc(ScratchBuffer::k_size));
        scratch.size = scratch.data != nullptr ? ScratchBuffer::k_size : 0;
    }
    return scratch;
}
} // namespace

static DDS_ReturnCode_t write_impl(DDS_DataWriterImpl *w, WriteOp op, const void *sample,
                                   const DDS_InstanceHandle_t *handle, const DDS_Time_t *ts,
                                   const DDS_WriteParams_t *params = nullptr)
{
    CHECK_ARG(w, "writer", DDS_RETCODE_BAD_PARAMETER);
    if (w->deleted) {
        return DDS_RETCODE_ALREADY_DELETED;
    }
    const WriteScope scope(w);
    if (const DDS_ReturnCode_t rc = scope.admitted(); rc != DDS_RETCODE_OK) {
        return rc;
    }
    const VESK_TypeCodec &codec = w->topic->type->codec;
    const ddsi_sertype *st = w->topic->sertype;
    std::array<uint8_t, 16> kh{};
    if (sample == nullptr) {
        // Dispose / unregister by handle: the key holder kept from a write of that instance.
        if (op == WriteOp::Write || handle == nullptr || !handle->isValid || !codec.keyed) {
            VESKC_FAIL("write/dispose/unregister without a sample needs a keyed type and a valid handle");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        memcpy(kh.data(), handle->keyHash.value, 16);
        std::vector<uint8_t> key;
        {
            std::lock_guard<std::mutex> lk(w->keys_mutex);
            auto it = w->keys.find(kh);
            if (it == w->keys.end() && op == WriteOp::Dispose) {
                // An instance the writer holds nothing of (never wrote, or unregistered): its key
                // from the instance map, where a reader that received the instance's dispose keeps
                // it while the dispose is on loan. The dispose registers the instance.
                KeyHolder holder;
                if (instance_key_bytes(st, kh.data(), &holder.key_bytes)) {
                    it = w->keys.emplace(kh, std::move(holder)).first;
                }
            }
            if (it == w->keys.end()) {
                VESKC_FAIL("dispose/unregister: instance unknown to the writer of topic \"%s\"",
                           w->topic->name.c_str());
                return DDS_RETCODE_BAD_PARAMETER;
            }
            key = it->second.key_bytes;
            if (key.empty() && codec.key_hash == nullptr) {
                // A type known only by name: readers could not place a dispose or unregister
                // without its key.
                VESKC_FAIL("dispose/unregister on topic \"%s\": type \"%s\" is known only by name, its keys "
                           "are unknown: nothing sent",
                           w->topic->name.c_str(), w->topic->type_name.c_str());
                return DDS_RETCODE_PRECONDITION_NOT_MET;
            }
            if (op == WriteOp::Unregister) {
                unregistered(w, it);
            }
        }
        uint8_t *bytes = (uint8_t *)malloc(key.size() > 0 ? key.size() : 1);
        if (bytes == nullptr) {
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        memcpy(bytes, key.data(), key.size());
        Serdata *d = serdata_new(st, SDK_KEY, bytes, (uint32_t)key.size(), kh.data());
        if (d == nullptr) {
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        const DDS_ReturnCode_t rc = write_serdata(w, d, op, ts, params);
        if (rc == DDS_RETCODE_OK) note_instance_action(w, kh, op);
        return rc;
    }
    VESK_Bytes out{nullptr, 0};
    const bool key_only = op != WriteOp::Write && codec.keyed;
    // A codec that serializes into the layer's buffer writes the sample once into this thread's
    // scratch buffer, which the serdata copies into a pooled block (no sizing pass, no malloc);
    // otherwise, or when the sample does not fit, the codec's own buffer.
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    if (!key_only && codec.serialize_into != nullptr && codec.serialize_for == nullptr) {
        ScratchBuffer &scratch = scratch_buffer();
        DDS_UnsignedLong n = scratch.size;
        if (scratch.data != nullptr &&
            codec.serialize_into(codec.codec_data, sample, w->representation, scratch.data, &n, kh.data()) && n > 0) {
            bytes = scratch.data;
            length = n;
        }
    }
    if (bytes == nullptr) {
        if (!serialize_for_writer(codec, w, sample, key_only, &out, kh.data())) {
            free(out.data);
            VESKC_FAIL("serialize a sample of type \"%s\"", w->topic->type_name.c_str());
            return DDS_RETCODE_BAD_PARAMETER;
        }
        bytes = out.data;
        length = out.length;
    }
    if (codec.keyed && !handle_matches(handle, kh.data())) {
        free(out.data);
        VESKC_FAIL("the instance handle does not match the sample's key (topic \"%s\")", w->topic->name.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    }
    Serdata *d = out.data != nullptr ? serdata_new(st, key_only ? SDK_KEY : SDK_DATA, out.data, out.length, kh.data())
                                     : serdata_copy(st, key_only ? SDK_KEY : SDK_DATA, bytes, length, kh.data());
    if (d == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    if (codec.keyed) {
        std::lock_guard<std::mutex> lk(w->keys_mutex);
        auto it = w->keys.find(kh);
        if (op == WriteOp::Unregister) {
            if (it != w->keys.end()) {
                unregistered(w, it);
            }
        } else if (it == w->keys.end()) {
            // The sample's bytes as the serdata holds them (the codec's own buffer is freed).
            KeyHolder holder;
            if (key_only) {
                holder.key_bytes.assign(d->bytes, d->bytes + d->size);
            } else {
                VESK_Bytes key{nullptr, 0};
                if (codec.extract_key != nullptr &&
                    codec.extract_key(codec.codec_data, d->bytes, d->size, w->representation, &key)) {
                    holder.key_bytes.assign(key.data, key.data + key.length);
                }
                free(key.data);
            }
            keep_instance(w, holder, &d->c);
            w->keys.emplace(kh, std::move(holder));
        } else {
            keep_instance(w, it->second, &d->c);
        }
    }
    const DDS_ReturnCode_t rc = write_serdata(w, d, op, ts, params);
    if (rc == DDS_RETCODE_OK && codec.keyed) note_instance_action(w, kh, op);
    return rc;
}

static const DDS_Time_t *params_time(const DDS_WriteParams_t *p)
{
    if (p == nullptr || p->source_timestamp.sec == DDS_TIME_INVALID_SEC) {
        return nullptr;
    }
    return &p->source_timestamp;
}

// ---- Read path -------------------------------------------------------------------------------------

// One block per loan: header, sample pointers, infos, info pointers. Returned blocks are kept
// by the reader (a few, the largest) and laid out anew for the next loan that fits. A loan that
// fits no kept block gets one with room for twice the reader's largest block so far (up to a full
// default read): a reader whose reads grow makes a few blocks, not one per new largest read.
struct Loan {
    uint32_t magic;
    uint32_t count;
    uint32_t capacity; // samples the block has room for
    uint32_t slots;    // samples the layout was made for (loan_size)
    DDS_DataReaderImpl *reader;
    void (*release)(DDS_DataReaderImpl *r, void *sample);
};
static const uint32_t k_loan_magic = 0x4c4f414e;
static const size_t k_loan_pool_cap = 8;
static const uint32_t k_loan_growth_cap = 1024;

// Block layout: Loan, n sample pointers, n infos, n info pointers, n key references (the
// serialized form of the instance state changes, whose key stays in the instance map while they
// are on loan, see instance_key_bytes).
static size_t loan_size(uint32_t n)
{
    return sizeof(Loan) + n * sizeof(void *) + n * sizeof(DDS_SampleInfo) + n * sizeof(DDS_SampleInfo *) +
           n * sizeof(ddsi_serdata *);
}

static ddsi_serdata **loan_keys(Loan *l, uint32_t n)
{
    return reinterpret_cast<ddsi_serdata **>(reinterpret_cast<char *>(l) + sizeof(Loan) + n * sizeof(void *) +
                                             n * sizeof(DDS_SampleInfo) + n * sizeof(DDS_SampleInfo *));
}

static Loan *loan_of(void **samples)
{
    if (samples == nullptr) {
        return nullptr;
    }
    Loan *l = reinterpret_cast<Loan *>(reinterpret_cast<char *>(samples) - sizeof(Loan));
    return l->magic == k_loan_magic ? l : nullptr;
}

} // namespace veskc

namespace veskc {

void **loan_new(DDS_DataReaderImpl *r, uint32_t n, void (*release)(DDS_DataReaderImpl *, void *), DDS_SampleInfo **infos_out,
                DDS_SampleInfo ***infoptrs_out)
{
    char *block = nullptr;
    uint32_t capacity = n;
    {
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        for (size_t i = 0; i < r->loan_pool.size(); i++) {
            if (static_cast<Loan *>(r->loan_pool[i])->capacity >= n) {
                block = static_cast<char *>(r->loan_pool[i]);
                capacity = static_cast<Loan *>(r->loan_pool[i])->capacity;
                r->loan_pool[i] = r->loan_pool.back();
                r->loan_pool.pop_back();
                break;
            }
        }
        if (block == nullptr) {
            // Room for more samples than asked, so that later, larger loans fit too.
            const uint32_t grown = r->loan_capacity_peak > k_loan_growth_cap / 2 ? k_loan_growth_cap : 2 * r->loan_capacity_peak;
            capacity = std::max(std::max(n, grown), 8u);
            r->loan_capacity_peak = std::max(r->loan_capacity_peak, capacity);
        }
    }
    if (block != nullptr) {
        memset(block, 0, loan_size(n)); // the layout below uses n, within the block's capacity
    } else {
        block = (char *)calloc(1, loan_size(capacity));
        if (block == nullptr) {
            return nullptr;
        }
    }
    Loan *l = reinterpret_cast<Loan *>(block);
    l->magic = k_loan_magic;
    l->count = n;
    l->slots = n;
    l->capacity = capacity;
    l->reader = r;
    l->release = release;
    void **samples = reinterpret_cast<void **>(block + sizeof(Loan));
    *infos_out = reinterpret_cast<DDS_SampleInfo *>(block + sizeof(Loan) + n * sizeof(void *));
    *infoptrs_out = reinterpret_cast<DDS_SampleInfo **>(block + sizeof(Loan) + n * sizeof(void *) +
                                                         n * sizeof(DDS_SampleInfo));
    r->outstanding_loans++;
    return samples;
}

DDS_ReturnCode_t loan_return(DDS_DataReaderImpl *r, void **samples, DDS_SampleInfoSeq *infos)
{
    Loan *l = loan_of(samples);
    if (l == nullptr || l->reader != r) {
        VESKC_FAIL("return loan: not a loan of this reader");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    for (uint32_t i = 0; i < l->count; i++) {
        if (samples[i] != nullptr) {
            l->release(r, samples[i]);
        }
    }
    ddsi_serdata **keys = loan_keys(l, l->slots);
    for (uint32_t i = 0; i < l->slots; i++) {
        if (keys[i] != nullptr) ddsi_serdata_unref(keys[i]);
    }
    l->magic = 0;
    void *spare = l;
    {
        // Keep the block for the next loan; with the pool full, the smallest block goes.
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        if (r->loan_pool.size() < k_loan_pool_cap) {
            if (r->loan_pool.capacity() < k_loan_pool_cap) {
                r->loan_pool.reserve(k_loan_pool_cap);
            }
            r->loan_pool.push_back(spare);
            spare = nullptr;
        } else {
            for (auto &p : r->loan_pool) {
                if (static_cast<Loan *>(p)->capacity < static_cast<Loan *>(spare)->capacity) {
                    std::swap(p, spare);
                    break;
                }
            }
        }
    }
    free(spare);
    r->outstanding_loans--;
    if (infos != nullptr) {
        *infos = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    }
    return DDS_RETCODE_OK;
}

// A reader keeps for reuse as many returned samples as one read lends by default, so that a
// reader taking full batches does not create and delete samples (and their members) per read.
static const size_t k_sample_pool_cap = 1024;

static void release_user_sample(DDS_DataReaderImpl *r, void *sample)
{
    {
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        if (r->sample_pool.size() < k_sample_pool_cap) {
            r->sample_pool.push_back(sample);
            return;
        }
    }
    const VESK_TypeCodec &c = r->topic->type->codec;
    c.delete_sample(c.codec_data, sample);
}

// A reader's samples are deserialized with the plug-in data of its type-support QoS.
static bool deserialize_for_reader(const VESK_TypeCodec &codec, DDS_DataReaderImpl *r, void *sample,
                                   const DDS_Octet *bytes, DDS_UnsignedLong length)
{
    if (codec.deserialize_for == nullptr) {
        return codec.deserialize(codec.codec_data, sample, bytes, length, DDS_BOOLEAN_FALSE);
    }
    const VESK_CodecEndpoint ep{r->qos.type_support.plugin_data, DDS_BOOLEAN_FALSE};
    return codec.deserialize_for(codec.codec_data, &ep, sample, bytes, length, DDS_BOOLEAN_FALSE);
}

static void *acquire_user_sample(DDS_DataReaderImpl *r)
{
    {
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        if (!r->sample_pool.empty()) {
            void *s = r->sample_pool.back();
            r->sample_pool.pop_back();
            return s;
        }
    }
    const VESK_TypeCodec &c = r->topic->type->codec;
    return c.create_sample(c.codec_data);
}

static DDS_SampleStateKind sample_state_of(const dds_sample_info_t &si)
{
    return si.sample_state == DDS_SST_READ ? DDS_READ_SAMPLE_STATE : DDS_NOT_READ_SAMPLE_STATE;
}

static DDS_ViewStateKind view_state_of(const dds_sample_info_t &si)
{
    return si.view_state == DDS_VST_NEW ? DDS_NEW_VIEW_STATE : DDS_NOT_NEW_VIEW_STATE;
}

static DDS_InstanceStateKind instance_state_of(const dds_sample_info_t &si)
{
    switch (si.instance_state) {
    case DDS_IST_ALIVE: return DDS_ALIVE_INSTANCE_STATE;
    case DDS_IST_NOT_ALIVE_DISPOSED: return DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    default: return DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
    }
}

static void fill_info(DDS_DataReaderImpl *r, const dds_sample_info_t &si, const Serdata *d, DDS_SampleInfo *info)
{
    DDS_SampleInfo_initialize(info);
    info->sample_state = sample_state_of(si);
    info->view_state = view_state_of(si);
    info->instance_state = instance_state_of(si);
    info->source_timestamp = time_from_cyclone(si.source_timestamp);
    info->instance_handle.keyHash.length = 16;
    info->instance_handle.isValid = 1;
    if (d != nullptr && d->keyed) {
        memcpy(info->instance_handle.keyHash.value, d->keyhash, 16);
    }
    info->instance_handle_valid = DDS_BOOLEAN_TRUE;
    fill_identity(r, si.publication_handle, info);
    info->disposed_generation_count = (DDS_Long)si.disposed_generation_count;
    info->no_writers_generation_count = (DDS_Long)si.no_writers_generation_count;
    info->sample_rank = (DDS_Long)si.sample_rank;
    info->generation_rank = (DDS_Long)si.generation_rank;
    info->absolute_generation_rank = (DDS_Long)si.absolute_generation_rank;
    info->valid_data = si.valid_data;
    info->reception_timestamp = time_from_cyclone(d != nullptr && d->reception != 0 ? d->reception : dds_time());
    queued_info_apply(d, info);
}

static dds_instance_handle_t cyclone_instance(DDS_DataReaderImpl *r, const uint8_t kh[16])
{
    SampleRef ref;
    ref.keyhash = kh;
    return dds_lookup_instance(r->handle, &ref);
}

// The Cyclone read/take of serialized samples for one target and instance (0: all).
static dds_return_t cyclone_read(bool take, dds_entity_t target, ddsi_serdata **buf, uint32_t n,
                                 dds_sample_info_t *si, dds_instance_handle_t ih, uint32_t mask)
{
    if (ih != 0) {
        return take ? dds_takecdr_instance(target, buf, n, si, ih, mask)
                    : dds_readcdr_instance(target, buf, n, si, ih, mask);
    }
    return take ? dds_takecdr(target, buf, n, si, mask) : dds_readcdr(target, buf, n, si, mask);
}

// The arrays one user read fills from Cyclone, kept per thread between reads: a thread that reads
// again reuses them, so that a read allocates nothing for them once the thread has read its
// largest batch (a route thread takes a few samples at a time, many times a second). A read
// started while the thread's arrays are in use (a type plug-in reading inside a read) gets arrays
// of its own.
struct ReadScratch {
    std::vector<ddsi_serdata *> buf;
    std::vector<dds_sample_info_t> si;
    bool busy = false;
};

class ReadScratchUse {
public:
    explicit ReadScratchUse(uint32_t n)
    {
        thread_local ReadScratch mine;
        scratch_ = mine.busy ? &own_ : &mine;
        scratch_->busy = true;
        if (scratch_->buf.size() < n) {
            scratch_->buf.resize(n);
            scratch_->si.resize(n);
        }
        std::fill_n(scratch_->buf.begin(), n, nullptr);
    }
    ~ReadScratchUse() { scratch_->busy = false; }
    ReadScratchUse(const ReadScratchUse &) = delete;
    ReadScratchUse &operator=(const ReadScratchUse &) = delete;
    std::vector<ddsi_serdata *> &buf() { return scratch_->buf; }
    std::vector<dds_sample_info_t> &si() { return scratch_->si; }

private:
    ReadScratch own_;
    ReadScratch *scratch_;
};

DDS_ReturnCode_t user_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *info_seq,
                                   DDS_Long max_samples, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                   DDS_InstanceStateMask is, VESK_InstanceSelection sel,
                                   const DDS_InstanceHandle_t *handle, DDS_ConditionImpl *cond)
{
    DDS_Long limit = r->qos.reader_resource_limits.max_samples_per_read;
    if (limit <= 0) {
        limit = 1024;
    }
    if (max_samples > 0 && max_samples < limit) {
        limit = max_samples;
    }
    const uint32_t n = (uint32_t)limit;
    ReadScratchUse scratch(n);
    std::vector<ddsi_serdata *> &buf = scratch.buf();
    std::vector<dds_sample_info_t> &si = scratch.si();
    dds_entity_t target = r->handle;
    uint32_t mask = states_to_cyclone(ss, vs, is);
    if (cond != nullptr) {
        if (cond->handle <= 0) {
            VESKC_FAIL("read with a condition that is not enabled");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        target = cond->handle;
        // The serialized read through a condition does not apply the condition's own masks.
        mask = states_to_cyclone(cond->sample_states, cond->view_states, cond->instance_states);
    }
    const bool keyed = r->topic->type->codec.keyed != 0;
    dds_return_t got = 0;
    if (sel == VESK_THIS_INSTANCE) {
        if (handle == nullptr || !handle->isValid) {
            VESKC_FAIL("read/take instance: nil handle");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        dds_instance_handle_t ih = cyclone_instance(r, handle->keyHash.value);
        if (ih == 0) {
            return DDS_RETCODE_BAD_PARAMETER; // unknown instance (callers may treat it as no data)
        }
        got = cyclone_read(take, target, buf.data(), n, si.data(), ih, mask);
    } else if (sel == VESK_NEXT_INSTANCE) {
        const bool from_start = handle == nullptr || !handle->isValid;
        if (!keyed) {
            got = from_start ? cyclone_read(take, target, buf.data(), n, si.data(), 0, mask) : 0;
        } else {
            // Instances in key-hash order from the index of the instances the domain's instance
            // map holds; the first after the handle that this reader has and that has matching
            // samples. The index holds the keys of every topic of the domain: they are taken a
            // batch at a time (the lock is not held while the reader is read), from a few, where
            // the next instance of the reader usually is, to many when other topics' keys lie
            // between.
            std::array<uint8_t, 16> after{};
            bool past = !from_start;
            if (past) memcpy(after.data(), handle->keyHash.value, 16);
            for (size_t batch = 16; got == 0; batch = std::min<size_t>(batch * 4, 4096)) {
                const std::vector<std::array<uint8_t, 16>> keys =
                    instance_keys_after(r->topic->sertype, past ? after.data() : nullptr, batch);
                for (const auto &k : keys) {
                    // The instance map is the domain's: an instance of another reader or writer,
                    // of this topic or another, is found there but is none of this reader's.
                    dds_instance_handle_t ih = cyclone_instance(r, k.data());
                    if (ih == 0) continue;
                    got = cyclone_read(take, target, buf.data(), n, si.data(), ih, mask);
                    if (got == cy::RETCODE_PRECONDITION_NOT_MET) {
                        got = 0;
                        continue;
                    }
                    if (got != 0) break;
                }
                if (keys.size() < batch) break;
                after = keys.back();
                past = true;
            }
        }
    } else {
        got = cyclone_read(take, target, buf.data(), n, si.data(), 0, mask);
    }
    if (got < 0) {
        VESKC_FAIL("%s on topic \"%s\": %s", take ? "take" : "read", r->topic->name.c_str(), dds_strretcode(got));
        return rc_from_cyclone(got);
    }
    if (got == 0) {
        return DDS_RETCODE_NO_DATA;
    }
    DDS_SampleInfo *infos;
    DDS_SampleInfo **infoptrs;
    void **out = loan_new(r, (uint32_t)got, release_user_sample, &infos, &infoptrs);
    if (out == nullptr) {
        for (dds_return_t i = 0; i < got; i++) ddsi_serdata_unref(buf[i]);
        VESKC_FAIL("out of memory for a loan of %d samples", (int)got);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const VESK_TypeCodec &codec = r->topic->type->codec;
    Loan *l = loan_of(out);
    ddsi_serdata **keys = loan_keys(l, l->slots);
    uint32_t kept = 0;
    uint64_t with_data = 0;
    for (dds_return_t i = 0; i < got; i++) {
        ddsi_serdata *sd = buf[i];
        const Serdata *d = is_our_serdata(sd) ? reinterpret_cast<const Serdata *>(sd) : nullptr;
        DDS_SampleInfo *info = &infos[kept];
        fill_info(r, si[i], d, info);
        void *sample = nullptr;
        if (si[i].valid_data) {
            sample = acquire_user_sample(r);
            if (sample == nullptr || d == nullptr ||
                !deserialize_for_reader(codec, r, sample, d->bytes, d->size)) {
                VESKC_FAIL("deserialize a sample of type \"%s\": dropped", r->topic->type_name.c_str());
                if (sample != nullptr) codec.delete_sample(codec.codec_data, sample);
                ddsi_serdata_unref(sd);
                continue;
            }
            with_data++;
            ddsi_serdata_unref(sd);
        } else if (d != nullptr && d->keyed) {
            keys[kept] = sd; // the instance's key stays known while its state change is on loan
        } else {
            ddsi_serdata_unref(sd);
        }
        out[kept] = sample;
        infoptrs[kept] = info;
        kept++;
    }
    l->count = kept;
    if (kept == 0) {
        loan_return(r, out, nullptr);
        return DDS_RETCODE_NO_DATA;
    }
    // The reader's received samples: the samples with data handed out (not the instance state
    // changes), as every read of the reader counts them.
    if (r->counters != nullptr && with_data != 0) {
        endpoint_counters_add(r->counters, with_data, 0);
    }
    *samples = out;
    *info_seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleInfoSeq_loan_discontiguous(info_seq, infoptrs, (DDS_Long)kept, (DDS_Long)kept);
    DDS_SampleInfoSeq_set_read_tokenI(info_seq, out, r);
    return DDS_RETCODE_OK;
}

} // namespace veskc

using namespace veskc;

DDS_DataReaderImpl::~DDS_DataReaderImpl()
{
    if (cache != nullptr) {
        builtin_cache_free(cache);
    }
}

extern "C" {

// ---- Writer API -----------------------------------------------------------------------------------

DDS_DataWriter *DDS_Publisher_create_datawriter(DDS_Publisher *self, DDS_Topic *topic,
                                                const struct DDS_DataWriterQos *qos,
                                                const DDS_DataWriterListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self && topic, "create writer", nullptr);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    // A publisher being made anew takes new writers once that is done.
    readers_created_cv().wait(g, [self] { return !self->recreating; });
    if (self->deleted || topic->deleted || topic->participant != self->participant) {
        VESKC_FAIL("create writer: the topic belongs to another participant or was deleted");
        return nullptr;
    }
    auto *w = new (std::nothrow) DDS_DataWriterImpl;
    if (w == nullptr) {
        VESKC_FAIL("out of memory for a writer");
        return nullptr;
    }
    w->parent = self;
    w->participant = self->participant;
    w->topic = topic;
    w->counters = endpoint_counters_new(w);
    if (DDS_DataWriterQos_copy(&w->qos, qos ? qos : &self->default_writer_qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy writer qos");
        delete w;
        return nullptr;
    }
    w->representation = writer_representation(w->qos, *topic->type);
    if (w->representation < 0) {
        VESKC_FAIL("create writer on topic \"%s\": data representation refused", topic->name.c_str());
        DDS_DataWriterQos_finalize(&w->qos);
        delete w;
        return nullptr;
    }
    if (listener != nullptr) {
        w->listener.set(*listener);
        w->mask = mask;
    }
    topic->users++;
    if (self->enabled && self->qos.entity_factory.autoenable_created_entities) {
        if (writer_enable(w) != DDS_RETCODE_OK) {
            topic->users--;
            writer_free(w);
            return nullptr;
        }
    }
    self->writers.push_back(w);
    observe_created(w);
    return w;
}

DDS_ReturnCode_t DDS_Publisher_delete_datawriter(DDS_Publisher *self, DDS_DataWriter *w)
{
    CHECK_ARG(self && w, "delete writer", DDS_RETCODE_BAD_PARAMETER);
    dds_entity_t h;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        auto it = std::find(self->writers.begin(), self->writers.end(), w);
        if (it == self->writers.end()) {
            VESKC_FAIL("delete writer: not a writer of this publisher");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        self->writers.erase(it);
        observe_deleted(w);
        mark_writer_deleted(w);
        h = w->handle;
    }
    finish_endpoint_delete(h, [w] { writer_free_unless_held(w); });
    return DDS_RETCODE_OK;
}

DDS_DataWriter *DDS_Publisher_lookup_datawriter(DDS_Publisher *self, const char *topic_name)
{
    if (self == nullptr || topic_name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    for (auto *w : self->writers) {
        if (w->topic->name == topic_name) {
            return w;
        }
    }
    return nullptr;
}

DDS_ReturnCode_t DDS_Publisher_delete_contained_entities(DDS_Publisher *self)
{
    CHECK_ARG(self, "publisher delete contained entities", DDS_RETCODE_BAD_PARAMETER);
    std::vector<DDS_DataWriterImpl *> ws;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        ws = self->writers;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    for (auto *w : ws) {
        DDS_ReturnCode_t rc = DDS_Publisher_delete_datawriter(self, w);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    return result;
}

DDS_Entity *DDS_DataWriter_as_entity(DDS_DataWriter *self) { return self; }
DDS_Publisher *DDS_DataWriter_get_publisher(DDS_DataWriter *self)
{
    return self ? static_cast<DDS_PublisherImpl *>(self->parent) : nullptr;
}
DDS_Topic *DDS_DataWriter_get_topic(DDS_DataWriter *self) { return self ? self->topic : nullptr; }

DDS_ReturnCode_t DDS_DataWriter_get_qos(DDS_DataWriter *self, struct DDS_DataWriterQos *qos)
{
    CHECK_ARG(self && qos, "writer get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_DataWriterQos_copy(qos, &self->qos);
}

DDS_ReturnCode_t DDS_DataWriter_set_qos(DDS_DataWriter *self, const struct DDS_DataWriterQos *qos)
{
    CHECK_ARG(self && qos, "writer set_qos", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (!self->enabled && writer_representation(*qos, *self->topic->type) < 0) {
        return DDS_RETCODE_INCONSISTENT_POLICY;
    }
    if (self->enabled) {
        // Mutable on the wire: user data, ownership strength, deadline, latency budget,
        // lifespan, transport priority, writer data lifecycle. Others stay as created.
        dds_qos_t *q = dds_create_qos();
        std::vector<uint8_t> ud = user_data_encode(qos->user_data.value, &qos->property, qos->service.kind,
                                                   qos->publication_name.name, qos->publication_name.role_name);
        dds_qset_userdata(q, ud.data(), ud.size());
        dds_qset_ownership_strength(q, qos->ownership_strength.value);
        dds_qset_deadline(q, duration_to_cyclone(qos->deadline.period));
        dds_qset_latency_budget(q, duration_to_cyclone(qos->latency_budget.duration));
        dds_qset_lifespan(q, duration_to_cyclone(qos->lifespan.duration));
        dds_qset_transport_priority(q, qos->transport_priority.value);
        dds_qset_writer_data_lifecycle(q, qos->writer_data_lifecycle.autodispose_unregistered_instances != 0);
        dds_return_t r = dds_set_qos(self->handle, q);
        dds_delete_qos(q);
        if (r < 0) {
            VESKC_FAIL("set writer qos: %s", dds_strretcode(r));
            return rc_from_cyclone(r);
        }
    }
    DDS_ReturnCode_t rc = DDS_DataWriterQos_copy(&self->qos, qos);
    if (rc == DDS_RETCODE_OK && !self->enabled) {
        self->representation = writer_representation(self->qos, *self->topic->type);
    }
    return rc;
}

DDS_ReturnCode_t DDS_DataWriter_set_listener(DDS_DataWriter *self, const DDS_DataWriterListener *listener,
                                            DDS_StatusMask mask)
{
    CHECK_ARG(self, "writer set_listener", DDS_RETCODE_BAD_PARAMETER);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    self->listener.set(listener ? *listener : DDS_DataWriterListener{});
    self->mask = listener ? mask : 0;
    install_listener(self);
    return DDS_RETCODE_OK;
}

DDS_DataRepresentationId_t DDS_DataWriter_get_data_representationI(DDS_DataWriter *self)
{
    return self && self->representation == VESK_CODEC_XCDR2 ? DDS_XCDR2_DATA_REPRESENTATION
                                                           : DDS_XCDR_DATA_REPRESENTATION;
}

DDS_ReturnCode_t DDS_DataWriter_write_untypedI(DDS_DataWriter *self, const void *sample,
                                              const DDS_InstanceHandle_t *handle)
{
    CHECK_ARG(sample, "write: null sample", DDS_RETCODE_BAD_PARAMETER);
    return write_impl(self, WriteOp::Write, sample, handle, nullptr);
}

DDS_ReturnCode_t DDS_DataWriter_write_w_timestamp_untypedI(DDS_DataWriter *self, const void *sample,
                                                          const DDS_InstanceHandle_t *handle,
                                                          const DDS_Time_t *source_timestamp)
{
    CHECK_ARG(sample, "write: null sample", DDS_RETCODE_BAD_PARAMETER);
    return write_impl(self, WriteOp::Write, sample, handle, source_timestamp);
}

DDS_ReturnCode_t DDS_DataWriter_write_w_params_untypedI(DDS_DataWriter *self, const void *sample,
                                                       DDS_WriteParams_t *params)
{
    CHECK_ARG(sample, "write: null sample", DDS_RETCODE_BAD_PARAMETER);
    return write_impl(self, WriteOp::Write, sample, params ? &params->handle : nullptr, params_time(params), params);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untypedI(DDS_DataWriter *self, const void *sample,
                                                         DDS_WriteParams_t *params)
{
    return write_impl(self, WriteOp::Dispose, sample, params ? &params->handle : nullptr, params_time(params), params);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untypedI(DDS_DataWriter *self, const void *sample,
                                                                     DDS_WriteParams_t *params)
{
    return write_impl(self, WriteOp::Unregister, sample, params ? &params->handle : nullptr, params_time(params), params);
}

DDS_ReturnCode_t DDS_DataWriter_write_w_params_untyped_generalI(DDS_DataWriter *self, const void *sample,
                                                               DDS_WriteParams_t *params)
{
    return DDS_DataWriter_write_w_params_untypedI(self, sample, params);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_w_params_untyped_generalI(DDS_DataWriter *self, const void *sample,
                                                                 DDS_WriteParams_t *params)
{
    return DDS_DataWriter_dispose_w_params_untypedI(self, sample, params);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_w_params_untyped_generalI(DDS_DataWriter *self,
                                                                             const void *sample,
                                                                             DDS_WriteParams_t *params)
{
    return DDS_DataWriter_unregister_instance_w_params_untypedI(self, sample, params);
}

DDS_ReturnCode_t DDS_DataWriter_dispose_untypedI(DDS_DataWriter *self, const void *sample,
                                                const DDS_InstanceHandle_t *handle)
{
    return write_impl(self, WriteOp::Dispose, sample, handle, nullptr);
}

DDS_ReturnCode_t DDS_DataWriter_unregister_instance_untypedI(DDS_DataWriter *self, const void *sample,
                                                            const DDS_InstanceHandle_t *handle)
{
    return write_impl(self, WriteOp::Unregister, sample, handle, nullptr);
}

DDS_ReturnCode_t DDS_DataWriter_write_serializedI(DDS_DataWriter *self, const DDS_Octet *bytes, DDS_UnsignedLong length,
                                                 DDS_WriteParams_t *params)
{
    CHECK_ARG(self && bytes && length >= 4, "write serialized", DDS_RETCODE_BAD_PARAMETER);
    const WriteScope scope(self);
    if (const DDS_ReturnCode_t rc = scope.admitted(); rc != DDS_RETCODE_OK) {
        return rc;
    }
    const VESK_TypeCodec &codec = self->topic->type->codec;
    uint8_t kh[16] = {0};
    if (codec.keyed && codec.key_hash == nullptr) {
        // A type known only by name: the instance the caller names, else the whole payload.
        if (params != nullptr && params->handle.isValid) {
            memcpy(kh, params->handle.keyHash.value, 16);
        } else {
            payload_key_hash(bytes, length, kh);
        }
    } else if (codec.keyed && !codec.key_hash(codec.codec_data, bytes, length, DDS_BOOLEAN_FALSE, kh)) {
        VESKC_FAIL("key hash of a serialized sample of type \"%s\"", self->topic->type_name.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    }
    uint8_t *copy = (uint8_t *)malloc(length);
    if (copy == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    memcpy(copy, bytes, length);
    Serdata *d = serdata_new(self->topic->sertype, SDK_DATA, copy, length, kh);
    if (d == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return write_serdata(self, d, WriteOp::Write, params_time(params), params);
}

} // extern "C"

// Pass-through writes (passthrough.cpp): bytes and key hash as received, no codec call.
DDS_ReturnCode_t veskc::writer_write_serialized(DDS_DataWriterImpl *w, const uint8_t *bytes, uint32_t length,
                                               const uint8_t *key_hash, const DDS_WriteParams_t *params)
{
    const WriteScope scope(w);
    if (const DDS_ReturnCode_t rc = scope.admitted(); rc != DDS_RETCODE_OK) {
        return rc;
    }
    uint8_t kh[16] = {0};
    if (key_hash != nullptr) {
        memcpy(kh, key_hash, 16);
    }
    Serdata *d = serdata_copy(w->topic->sertype, SDK_DATA, bytes, length, kh);
    if (d == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return write_serdata(w, d, WriteOp::Write, params_time(params), params);
}

extern "C" {

DDS_InstanceHandle_t DDS_DataWriter_lookup_instance_untypedI(DDS_DataWriter *self, const void *sample)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    if (self == nullptr || sample == nullptr) {
        return h;
    }
    const VESK_TypeCodec &codec = self->topic->type->codec;
    VESK_Bytes out{nullptr, 0};
    uint8_t kh[16] = {0};
    if (codec.serialize(codec.codec_data, sample, self->representation, codec.keyed, &out, kh)) {
        memcpy(h.keyHash.value, kh, 16);
        h.keyHash.length = 16;
        h.isValid = 1;
    }
    free(out.data);
    return h;
}

DDS_ReturnCode_t DDS_DataWriter_get_key_value_untypedI(DDS_DataWriter *self, void *key_holder,
                                                      const DDS_InstanceHandle_t *handle)
{
    CHECK_ARG(self && key_holder && handle && handle->isValid, "writer get key value", DDS_RETCODE_BAD_PARAMETER);
    std::array<uint8_t, 16> kh;
    memcpy(kh.data(), handle->keyHash.value, 16);
    std::vector<uint8_t> key;
    {
        std::lock_guard<std::mutex> lk(self->keys_mutex);
        auto it = self->keys.find(kh);
        if (it == self->keys.end()) {
            VESKC_FAIL("get key value: instance unknown to the writer");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        key = it->second.key_bytes;
    }
    const VESK_TypeCodec &codec = self->topic->type->codec;
    if (!codec.deserialize(codec.codec_data, key_holder, key.data(), (DDS_UnsignedLong)key.size(), DDS_BOOLEAN_TRUE)) {
        VESKC_FAIL("get key value: deserialize the key");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_is_instance_disposedI(DDS_DataWriter *self, const DDS_InstanceHandle_t *handle,
                                                      DDS_Boolean *disposed)
{
    CHECK_ARG(self && handle && disposed, "writer is instance disposed", DDS_RETCODE_BAD_PARAMETER);
    *disposed = DDS_BOOLEAN_FALSE;
    if (!handle->isValid) {
        return DDS_RETCODE_OK;
    }
    std::array<uint8_t, 16> kh;
    memcpy(kh.data(), handle->keyHash.value, 16);
    std::lock_guard<std::mutex> lk(self->keys_mutex);
    auto it = self->keys.find(kh);
    if (it != self->keys.end() && it->second.disposed) {
        *disposed = DDS_BOOLEAN_TRUE;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_holds_instanceI(DDS_DataWriter *self, const DDS_InstanceHandle_t *handle,
                                                DDS_Boolean *held)
{
    CHECK_ARG(self && handle && held, "writer holds instance", DDS_RETCODE_BAD_PARAMETER);
    *held = DDS_BOOLEAN_FALSE;
    if (!handle->isValid) {
        return DDS_RETCODE_OK;
    }
    std::array<uint8_t, 16> kh;
    memcpy(kh.data(), handle->keyHash.value, 16);
    std::lock_guard<std::mutex> lk(self->keys_mutex);
    if (self->keys.count(kh) != 0) {
        *held = DDS_BOOLEAN_TRUE;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_can_dispose_instanceI(DDS_DataWriter *self, const DDS_InstanceHandle_t *handle,
                                                      DDS_Boolean *can)
{
    CHECK_ARG(self && handle && can, "writer can dispose instance", DDS_RETCODE_BAD_PARAMETER);
    *can = DDS_BOOLEAN_FALSE;
    if (!handle->isValid) {
        return DDS_RETCODE_OK;
    }
    std::array<uint8_t, 16> kh;
    memcpy(kh.data(), handle->keyHash.value, 16);
    {
        std::lock_guard<std::mutex> lk(self->keys_mutex);
        if (self->keys.count(kh) != 0) {
            *can = DDS_BOOLEAN_TRUE;
            return DDS_RETCODE_OK;
        }
    }
    std::vector<uint8_t> key;
    if (self->topic->type->codec.keyed && instance_key_bytes(self->topic->sertype, kh.data(), &key)) {
        *can = DDS_BOOLEAN_TRUE;
    }
    return DDS_RETCODE_OK;
}

DDS_Boolean DDS_DataWriter_is_instance_handle_compatibleI(DDS_DataWriter *self, const DDS_InstanceHandle_t *handle)
{
    return self != nullptr && handle != nullptr && (!handle->isValid || handle->keyHash.length == 16);
}

DDS_Boolean DDS_DataWriter_compare_typeI(DDS_DataWriter *self, const char *type_name)
{
    return self != nullptr && type_name != nullptr && self->topic->type_name == type_name;
}

DDS_ReturnCode_t DDS_DataWriter_wait_for_acknowledgments(DDS_DataWriter *self, const DDS_Duration_t *max_wait)
{
    CHECK_ARG(self && max_wait, "wait for acknowledgments", DDS_RETCODE_BAD_PARAMETER);
    if (!self->enabled) {
        return DDS_RETCODE_NOT_ENABLED;
    }
    dds_return_t rc = dds_wait_for_acks(self->handle, duration_to_cyclone(*max_wait));
    if (rc < 0 && rc != cy::RETCODE_TIMEOUT) {
        VESKC_FAIL("wait for acknowledgments: %s", dds_strretcode(rc));
    }
    return rc_from_cyclone(rc);
}

DDS_ReturnCode_t DDS_DataWriter_get_publication_matched_status(DDS_DataWriter *self,
                                                              DDS_PublicationMatchedStatus *status)
{
    CHECK_ARG(self && status, "publication matched status", DDS_RETCODE_BAD_PARAMETER);
    if (!self->enabled) {
        *status = DDS_PublicationMatchedStatus{0, 0, 0, 0, 0, DDS_HANDLE_NIL};
        return DDS_RETCODE_OK;
    }
    dds_publication_matched_status_t s;
    dds_return_t rc = dds_get_publication_matched_status(self->handle, &s);
    if (rc < 0) {
        VESKC_FAIL("publication matched status: %s", dds_strretcode(rc));
        return rc_from_cyclone(rc);
    }
    fill_pub_matched(self, s, status);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_get_offered_incompatible_qos_status(DDS_DataWriter *self,
                                                                   DDS_OfferedIncompatibleQosStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "offered incompatible qos status", DDS_RETCODE_BAD_PARAMETER);
    dds_offered_incompatible_qos_status_t s;
    dds_return_t rc = dds_get_offered_incompatible_qos_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_OfferedIncompatibleQosStatus{(DDS_Long)s.total_count, s.total_count_change,
                                               (DDS_QosPolicyId_t)s.last_policy_id};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_get_liveliness_lost_status(DDS_DataWriter *self, DDS_LivelinessLostStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "liveliness lost status", DDS_RETCODE_BAD_PARAMETER);
    dds_liveliness_lost_status_t s;
    dds_return_t rc = dds_get_liveliness_lost_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_LivelinessLostStatus{(DDS_Long)s.total_count, s.total_count_change};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_get_offered_deadline_missed_status(DDS_DataWriter *self,
                                                                  DDS_OfferedDeadlineMissedStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "offered deadline missed status", DDS_RETCODE_BAD_PARAMETER);
    dds_offered_deadline_missed_status_t s;
    dds_return_t rc = dds_get_offered_deadline_missed_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_OfferedDeadlineMissedStatus{(DDS_Long)s.total_count, s.total_count_change, DDS_HANDLE_NIL};
    return DDS_RETCODE_OK;
}

static DDS_ReturnCode_t matched_handles(DDS_EntityImpl *e, bool writer, DDS_InstanceHandleSeq *handles)
{
    CHECK_ARG(e && handles, "matched endpoints", DDS_RETCODE_BAD_PARAMETER);
    DDS_InstanceHandleSeq_finalize(handles);
    if (!e->enabled) {
        return DDS_RETCODE_OK;
    }
    dds_instance_handle_t ihs[1024];
    dds_return_t n = writer ? dds_get_matched_subscriptions(e->handle, ihs, 1024)
                            : dds_get_matched_publications(e->handle, ihs, 1024);
    if (n < 0) {
        VESKC_FAIL("matched endpoints: %s", dds_strretcode(n));
        return rc_from_cyclone(n);
    }
    if (n > 1024) n = 1024;
    handles->_contiguous_buffer = (DDS_InstanceHandle_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(DDS_InstanceHandle_t));
    if (handles->_contiguous_buffer == nullptr) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    handles->_maximum = (DDS_UnsignedLong)n;
    for (dds_return_t i = 0; i < n; i++) {
        DDS_InstanceHandle_t h = guid_handle_of(e, ihs[i], !writer);
        if (handle_ignored(e, h) || !h.isValid) continue;
        handles->_contiguous_buffer[handles->_length++] = h;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_get_matched_subscriptions(DDS_DataWriter *self, DDS_InstanceHandleSeq *handles)
{
    return matched_handles(self, true, handles);
}

// ---- Reader API -------------------------------------------------------------------------------------

DDS_DataReader *DDS_Subscriber_create_datareader(DDS_Subscriber *self, DDS_TopicDescription *topic,
                                                 const struct DDS_DataReaderQos *qos,
                                                 const DDS_DataReaderListener *listener, DDS_StatusMask mask)
{
    CHECK_ARG(self && topic && topic->topic, "create reader", nullptr);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    // A subscriber being made anew takes new readers once that is done.
    readers_created_cv().wait(g, [self] { return !self->recreating; });
    DDS_TopicImpl *t = topic->topic;
    if (self->deleted || t->deleted || t->participant != self->participant ||
        (self->builtin && !t_creating_service_request_reader)) {
        VESKC_FAIL("create reader: the topic belongs to another participant, was deleted, or the subscriber is "
                   "the builtin one");
        return nullptr;
    }
    auto *r = new (std::nothrow) DDS_DataReaderImpl;
    if (r == nullptr) {
        VESKC_FAIL("out of memory for a reader");
        return nullptr;
    }
    r->parent = self;
    r->participant = self->participant;
    r->topic = t;
    r->counters = endpoint_counters_new(r);
    cft_reader_attach(r, topic);
    if (DDS_DataReaderQos_copy(&r->qos, qos ? qos : &self->default_reader_qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy reader qos");
        delete r;
        return nullptr;
    }
    if (listener != nullptr) {
        r->listener.set(*listener);
        r->mask = mask;
    }
    t->users++;
    if (self->enabled && self->qos.entity_factory.autoenable_created_entities) {
        if (reader_enable(r, &g) != DDS_RETCODE_OK) {
            t->users--;
            reader_free(r);
            return nullptr;
        }
    }
    self->readers.push_back(r);
    t->readers.push_back(r);
    observe_created(r);
    return r;
}

DDS_ReturnCode_t DDS_Subscriber_delete_datareader(DDS_Subscriber *self, DDS_DataReader *r)
{
    CHECK_ARG(self && r, "delete reader", DDS_RETCODE_BAD_PARAMETER);
    // A data listener of the reader noted on another thread (see DataListenersAfter) runs to its
    // end first, as Cyclone lets a listener call in progress end before its reader goes: the
    // loans it takes are back when they are counted. (From a listener, the noted ones of this
    // thread have not run yet: they see the reader deleted.)
    if (t_in_listener == 0) {
        wait_listener_pins(r);
    }
    dds_entity_t h;
    {
        std::unique_lock<std::recursive_mutex> g(tree_mutex());
        wait_reader_created(r, g); // a reader being enabled on another thread goes once it is made
        auto it = std::find(self->readers.begin(), self->readers.end(), r);
        if (it == self->readers.end()) {
            VESKC_FAIL("delete reader: not a reader of this subscriber");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (r->outstanding_loans.load() > 0) {
            VESKC_FAIL("delete reader: %d loans not returned", r->outstanding_loans.load());
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        self->readers.erase(it);
        observe_deleted(r);
        mark_reader_deleted(r);
        h = r->handle;
    }
    finish_endpoint_delete(h, [r] { reader_free(r); });
    return DDS_RETCODE_OK;
}

DDS_DataReader *DDS_Subscriber_lookup_datareader(DDS_Subscriber *self, const char *topic_name)
{
    if (self == nullptr || topic_name == nullptr) {
        return nullptr;
    }
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    for (auto *r : self->readers) {
        if (r->topic != nullptr && r->topic->name == topic_name) {
            return r;
        }
        if (r->local != nullptr) continue; // isolated readers of builtin records are not the builtin readers
        if ((r->builtin == BuiltinKind::Participant && strcmp(topic_name, DDS_PARTICIPANT_TOPIC_NAME) == 0) ||
            (r->builtin == BuiltinKind::Publication && strcmp(topic_name, DDS_PUBLICATION_TOPIC_NAME) == 0) ||
            (r->builtin == BuiltinKind::Subscription && strcmp(topic_name, DDS_SUBSCRIPTION_TOPIC_NAME) == 0)) {
            builtin_reader_wanted(r);
            return r;
        }
    }
    return nullptr;
}

DDS_ReturnCode_t DDS_Subscriber_delete_contained_entities(DDS_Subscriber *self)
{
    CHECK_ARG(self, "subscriber delete contained entities", DDS_RETCODE_BAD_PARAMETER);
    std::vector<DDS_DataReaderImpl *> rs;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        rs = self->readers;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    for (auto *r : rs) {
        DDS_ReturnCode_t rc = DDS_DataReader_delete_contained_entities(r);
        if (rc == DDS_RETCODE_OK) rc = DDS_Subscriber_delete_datareader(self, r);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    return result;
}

DDS_Entity *DDS_DataReader_as_entity(DDS_DataReader *self) { return self; }
DDS_Subscriber *DDS_DataReader_get_subscriber(DDS_DataReader *self)
{
    return self ? static_cast<DDS_SubscriberImpl *>(self->parent) : nullptr;
}
DDS_TopicDescription *DDS_DataReader_get_topicdescription(DDS_DataReader *self)
{
    if (self != nullptr && self->cft != nullptr) {
        return DDS_ContentFilteredTopic_as_topicdescription(self->cft);
    }
    return self && self->topic ? &self->topic->description : nullptr;
}

DDS_ReturnCode_t DDS_DataReader_get_qos(DDS_DataReader *self, struct DDS_DataReaderQos *qos)
{
    CHECK_ARG(self && qos, "reader get_qos", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return DDS_DataReaderQos_copy(qos, &self->qos);
}

DDS_ReturnCode_t DDS_DataReader_set_qos(DDS_DataReader *self, const struct DDS_DataReaderQos *qos)
{
    CHECK_ARG(self && qos, "reader set_qos", DDS_RETCODE_BAD_PARAMETER);
    const DataListenersAfter announced; // before the tree lock (see DataListenersAfter)
    std::unique_lock<std::recursive_mutex> g(tree_mutex());
    wait_reader_created(self, g); // a QoS given meanwhile would miss the Cyclone reader
    if (self->enabled && self->builtin == BuiltinKind::None) {
        dds_qos_t *q = dds_create_qos();
        std::vector<uint8_t> ud = user_data_encode(qos->user_data.value, &qos->property, qos->service.kind,
                                                   qos->subscription_name.name, qos->subscription_name.role_name);
        dds_qset_userdata(q, ud.data(), ud.size());
        dds_qset_deadline(q, duration_to_cyclone(qos->deadline.period));
        dds_qset_latency_budget(q, duration_to_cyclone(qos->latency_budget.duration));
        dds_qset_time_based_filter(q, duration_to_cyclone(qos->time_based_filter.minimum_separation));
        dds_qset_reader_data_lifecycle(q, duration_to_cyclone(qos->reader_data_lifecycle.autopurge_nowriter_samples_delay),
                                       duration_to_cyclone(qos->reader_data_lifecycle.autopurge_disposed_samples_delay));
        dds_return_t r = dds_set_qos(self->handle, q);
        dds_delete_qos(q);
        if (r < 0) {
            VESKC_FAIL("set reader qos: %s", dds_strretcode(r));
            return rc_from_cyclone(r);
        }
    }
    return DDS_DataReaderQos_copy(&self->qos, qos);
}

DDS_ReturnCode_t DDS_DataReader_set_listener(DDS_DataReader *self, const DDS_DataReaderListener *listener,
                                            DDS_StatusMask mask)
{
    CHECK_ARG(self, "reader set_listener", DDS_RETCODE_BAD_PARAMETER);
    const ListenersInstalledAfter installs; // before the tree lock (see install_listener)
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    self->listener.set(listener ? *listener : DDS_DataReaderListener{});
    self->mask = listener ? mask : 0;
    install_listener(self);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_delete_contained_entities(DDS_DataReader *self)
{
    CHECK_ARG(self, "reader delete contained entities", DDS_RETCODE_BAD_PARAMETER);
    std::vector<DDS_ConditionImpl *> cs;
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        cs = self->read_conditions;
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    for (auto *c : cs) {
        DDS_ReturnCode_t rc = DDS_DataReader_delete_readcondition(self, c);
        if (rc != DDS_RETCODE_OK) result = rc;
    }
    return result;
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_untypedI(DDS_DataReader *self, DDS_Boolean take, void ***samples,
                                                     DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                     DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                     DDS_InstanceStateMask is, VESK_InstanceSelection selection,
                                                     const DDS_InstanceHandle_t *handle, DDS_ReadCondition *condition)
{
    CHECK_ARG(self && samples && info_seq, "read/take", DDS_RETCODE_BAD_PARAMETER);
    CHECK_ARG(max_samples == DDS_LENGTH_UNLIMITED || max_samples > 0, "read/take: max samples",
              DDS_RETCODE_BAD_PARAMETER);
    *samples = nullptr;
    if (self->deleted) {
        return DDS_RETCODE_ALREADY_DELETED;
    }
    if (!self->enabled) {
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (condition != nullptr && condition->reader != self) {
        VESKC_FAIL("read/take with a condition of another reader");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (self->local != nullptr && self->builtin != BuiltinKind::None) {
        // An isolated reader of builtin records: its history serves every form.
        return local_history_read_or_take(self, take, samples, info_seq, max_samples, ss, vs, is, selection, handle,
                                          condition);
    }
    if (self->builtin != BuiltinKind::None) {
        if (selection != VESK_ALL_INSTANCES) {
            VESKC_FAIL("builtin readers read all instances only");
            return DDS_RETCODE_UNSUPPORTED;
        }
        if (condition != nullptr) {
            ss = condition->sample_states;
            vs = condition->view_states;
            is = condition->instance_states;
        }
        return builtin_read_or_take(self, take, samples, info_seq, max_samples, ss, vs, is);
    }
    if (self->local == nullptr && condition != nullptr && condition->query != nullptr) {
        return query_read_or_take(self, take, samples, info_seq, max_samples, condition);
    }
    if (self->local == nullptr && selection == VESK_ALL_INSTANCES && !reader_deserializes(self)) {
        return DDS_DataReader_read_or_take_serializedI(self, take, reinterpret_cast<VESK_SerializedSample ***>(samples),
                                                       info_seq, max_samples, ss, vs, is, condition);
    }
    if (self->local != nullptr) {
        return local_history_read_or_take(self, take, samples, info_seq, max_samples, ss, vs, is, selection, handle,
                                          condition);
    }
    return user_read_or_take(self, take, samples, info_seq, max_samples, ss, vs, is, selection, handle, condition);
}

DDS_ReturnCode_t DDS_DataReader_read_untypedI(DDS_DataReader *self, void ***samples, DDS_SampleInfoSeq *info_seq,
                                             DDS_Long max_samples, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                             DDS_InstanceStateMask is)
{
    return DDS_DataReader_read_or_take_untypedI(self, DDS_BOOLEAN_FALSE, samples, info_seq, max_samples, ss, vs, is,
                                                VESK_ALL_INSTANCES, nullptr, nullptr);
}

DDS_ReturnCode_t DDS_DataReader_take_untypedI(DDS_DataReader *self, void ***samples, DDS_SampleInfoSeq *info_seq,
                                             DDS_Long max_samples, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                             DDS_InstanceStateMask is)
{
    return DDS_DataReader_read_or_take_untypedI(self, DDS_BOOLEAN_TRUE, samples, info_seq, max_samples, ss, vs, is,
                                                VESK_ALL_INSTANCES, nullptr, nullptr);
}

DDS_ReturnCode_t DDS_DataReader_read_w_condition_untypedI(DDS_DataReader *self, void ***samples,
                                                         DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                         DDS_ReadCondition *condition)
{
    CHECK_ARG(condition, "read with condition: null condition", DDS_RETCODE_BAD_PARAMETER);
    return DDS_DataReader_read_or_take_untypedI(self, DDS_BOOLEAN_FALSE, samples, info_seq, max_samples,
                                                DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                VESK_ALL_INSTANCES, nullptr, condition);
}

DDS_ReturnCode_t DDS_DataReader_take_w_condition_untypedI(DDS_DataReader *self, void ***samples,
                                                         DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                         DDS_ReadCondition *condition)
{
    CHECK_ARG(condition, "take with condition: null condition", DDS_RETCODE_BAD_PARAMETER);
    return DDS_DataReader_read_or_take_untypedI(self, DDS_BOOLEAN_TRUE, samples, info_seq, max_samples,
                                                DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                VESK_ALL_INSTANCES, nullptr, condition);
}

DDS_ReturnCode_t DDS_DataReader_return_loan_untypedI(DDS_DataReader *self, void **samples, DDS_SampleInfoSeq *info_seq)
{
    CHECK_ARG(self, "return loan", DDS_RETCODE_BAD_PARAMETER);
    if (samples == nullptr && info_seq != nullptr) {
        samples = static_cast<void **>(info_seq->_read_token1);
    }
    if (samples == nullptr) {
        return DDS_RETCODE_OK; // nothing on loan
    }
    return loan_return(self, samples, info_seq);
}

DDS_ReturnCode_t DDS_DataReader_get_key_value_untypedI(DDS_DataReader *self, void *key_holder,
                                                      const DDS_InstanceHandle_t *handle)
{
    CHECK_ARG(self && key_holder && handle && handle->isValid, "reader get key value", DDS_RETCODE_BAD_PARAMETER);
    if (!self->enabled || self->builtin != BuiltinKind::None) {
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    const VESK_TypeCodec &codec = self->topic->type->codec;
    dds_instance_handle_t ih = cyclone_instance(self, handle->keyHash.value);
    SampleRef ref;
    dds_return_t rc = ih != 0 ? dds_instance_get_key(self->handle, ih, &ref) : cy::RETCODE_BAD_PARAMETER;
    if (rc < 0 || ref.bytes == nullptr || ref.size == 0) {
        // An instance the reader has let go (its last state change taken, no writer left): its
        // key while that state change is on loan (see instance_key_bytes).
        std::vector<uint8_t> key;
        if (instance_key_bytes(self->topic->sertype, handle->keyHash.value, &key)) {
            if (!codec.deserialize(codec.codec_data, key_holder, key.data(), (DDS_UnsignedLong)key.size(), DDS_BOOLEAN_TRUE)) {
                VESKC_FAIL("get key value: deserialize the key");
                return DDS_RETCODE_ERROR;
            }
            return DDS_RETCODE_OK;
        }
        if (ih == 0) {
            VESKC_FAIL("get key value: instance unknown to the reader of \"%s\"", self->topic->name.c_str());
        } else {
            VESKC_FAIL("get key value: no key for the instance (%s)", rc < 0 ? dds_strretcode(rc) : "no key bytes");
        }
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!codec.deserialize(codec.codec_data, key_holder, ref.bytes, ref.size, ref.key_only)) {
        VESKC_FAIL("get key value: deserialize the key");
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

DDS_InstanceHandle_t DDS_DataReader_lookup_instance_untypedI(DDS_DataReader *self, const void *sample)
{
    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    if (self == nullptr || sample == nullptr || !self->enabled || self->builtin != BuiltinKind::None) {
        return h;
    }
    const VESK_TypeCodec &codec = self->topic->type->codec;
    VESK_Bytes out{nullptr, 0};
    uint8_t kh[16] = {0};
    const bool ok = codec.serialize(codec.codec_data, sample, VESK_CODEC_XCDR2, codec.keyed, &out, kh);
    free(out.data);
    if (ok && cyclone_instance(self, kh) != 0) {
        memcpy(h.keyHash.value, kh, 16);
        h.keyHash.length = 16;
        h.isValid = 1;
    }
    return h;
}

DDS_Boolean DDS_DataReader_is_instance_handle_compatibleI(DDS_DataReader *self, const DDS_InstanceHandle_t *handle)
{
    return self != nullptr && handle != nullptr && (!handle->isValid || handle->keyHash.length == 16);
}

const VESK_TypeCodec *DDS_DataReader_get_type_codecI(DDS_DataReader *self)
{
    if (self == nullptr) return nullptr;
    if (self->builtin != BuiltinKind::None) return builtin_codec(self->builtin);
    return &self->topic->type->codec;
}

DDS_ReturnCode_t DDS_DataReader_get_subscription_matched_status(DDS_DataReader *self,
                                                               DDS_SubscriptionMatchedStatus *status)
{
    CHECK_ARG(self && status, "subscription matched status", DDS_RETCODE_BAD_PARAMETER);
    if (!self->enabled) {
        *status = DDS_SubscriptionMatchedStatus{0, 0, 0, 0, 0, DDS_HANDLE_NIL};
        return DDS_RETCODE_OK;
    }
    dds_subscription_matched_status_t s;
    dds_return_t rc = dds_get_subscription_matched_status(self->handle, &s);
    if (rc < 0) {
        VESKC_FAIL("subscription matched status: %s", dds_strretcode(rc));
        return rc_from_cyclone(rc);
    }
    fill_sub_matched(self, s, status);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_requested_incompatible_qos_status(DDS_DataReader *self,
                                                                     DDS_RequestedIncompatibleQosStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "requested incompatible qos status", DDS_RETCODE_BAD_PARAMETER);
    dds_requested_incompatible_qos_status_t s;
    dds_return_t rc = dds_get_requested_incompatible_qos_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_RequestedIncompatibleQosStatus{(DDS_Long)s.total_count, s.total_count_change,
                                                 (DDS_QosPolicyId_t)s.last_policy_id};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_sample_lost_status(DDS_DataReader *self, DDS_SampleLostStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "sample lost status", DDS_RETCODE_BAD_PARAMETER);
    dds_sample_lost_status_t s;
    dds_return_t rc = dds_get_sample_lost_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_SampleLostStatus{(DDS_Long)s.total_count, s.total_count_change, DDS_LOST_BY_WRITER};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_sample_rejected_status(DDS_DataReader *self, DDS_SampleRejectedStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "sample rejected status", DDS_RETCODE_BAD_PARAMETER);
    dds_sample_rejected_status_t s;
    dds_return_t rc = dds_get_sample_rejected_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_SampleRejectedStatus{(DDS_Long)s.total_count, s.total_count_change, (DDS_Long)s.last_reason,
                                       DDS_HANDLE_NIL};
    // Stores rejected for the history's bound in bytes count as rejected by its samples limit.
    uint64_t total = 0, change = 0;
    wire_queues_rejected(self, &total, &change);
    if (total != 0) {
        status->total_count += (DDS_Long)total;
        status->total_count_change += (DDS_Long)change;
        if (change != 0 || status->last_reason == DDS_NOT_REJECTED) status->last_reason = DDS_REJECTED_BY_SAMPLES_LIMIT;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_liveliness_changed_status(DDS_DataReader *self,
                                                             DDS_LivelinessChangedStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "liveliness changed status", DDS_RETCODE_BAD_PARAMETER);
    dds_liveliness_changed_status_t s;
    dds_return_t rc = dds_get_liveliness_changed_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_LivelinessChangedStatus{(DDS_Long)s.alive_count, (DDS_Long)s.not_alive_count, s.alive_count_change,
                                          s.not_alive_count_change,
                                          guid_handle_of(self, s.last_publication_handle, true)};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_requested_deadline_missed_status(DDS_DataReader *self,
                                                                    DDS_RequestedDeadlineMissedStatus *status)
{
    CHECK_ARG(self && status && self->enabled, "requested deadline missed status", DDS_RETCODE_BAD_PARAMETER);
    dds_requested_deadline_missed_status_t s;
    dds_return_t rc = dds_get_requested_deadline_missed_status(self->handle, &s);
    if (rc < 0) return rc_from_cyclone(rc);
    *status = DDS_RequestedDeadlineMissedStatus{(DDS_Long)s.total_count, s.total_count_change, DDS_HANDLE_NIL};
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataReader_get_matched_publications(DDS_DataReader *self, DDS_InstanceHandleSeq *handles)
{
    return matched_handles(self, false, handles);
}

DDS_ReturnCode_t DDS_DataReader_wait_for_historical_data(DDS_DataReader *self, const DDS_Duration_t *max_wait)
{
    CHECK_ARG(self && max_wait, "wait for historical data", DDS_RETCODE_BAD_PARAMETER);
    if (!self->enabled) return DDS_RETCODE_NOT_ENABLED;
    dds_return_t rc = dds_reader_wait_for_historical_data(self->handle, duration_to_cyclone(*max_wait));
    return rc_from_cyclone(rc);
}

} // extern "C"
