// Remote-writer queues of wire readers. Every wire reader is made with a reader history of its
// own: Cyclone's default history wrapped so that the platform keeps a pointer to it. A sample put
// into one of the reader's queues is stored into that history the way the wire layer stores a
// sample of a writer: with writer information of its own (an instance id per queue), so it joins
// the samples from the wire in arrival order and with their instance states. Its sample info
// takes the identity fields from the write parameters, which the serialized sample carries
// (Serdata::queued) to the read.
//
// Queued samples pass the reader's redundancy filter here (reader_state_check_queued; their mark
// is raised once they are stored) and are not looked at again by the filter on the reader's topic
// entity.
#include "vesk/core/thread.h" // before Cyclone's headers, which define DDS_TIME_INVALID too

#include "internal.hpp"

#include <dds/ddsc/dds_rhc.h>
#include <dds/ddsi/ddsi_iid.h>
#include <dds/ddsi/ddsi_tkmap.h>
#include <dds/ddsi/q_thread.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "sample_ref.hpp"

// Cyclone's default reader history (exported by the library, declared in a header it does not
// install).
extern "C" struct dds_rhc *dds_rhc_default_new(struct dds_reader *reader, const struct ddsi_sertype *type);

namespace veskc {

namespace {

// Keeps the receive thread's stores and the application's reads and takes of one history from
// meeting on the history's own lock. That lock is a plain mutex: a receive thread storing a
// packet's samples one by one while another thread takes found it held about once per take, and
// each such meeting put a thread to sleep in the kernel and cost the other a wake-up, several
// microseconds each, so that the receive thread spent more time there than storing. Whoever
// enters the gate first goes on; the other spins for a while (the holder is out within a few
// microseconds) and then goes on without the gate. The history's lock alone still keeps the
// history consistent: the gate never blocks anyone for long and never waits for a thread that
// might be waiting for the gate's holder. The reader's data listeners run once the store has
// left the gate; should a take still come from inside a store (on the thread that holds the
// gate) it passes, and a thread that waits for an application lock held by a taking thread is
// never waited for long (the taker gives up on the gate and goes on).
class Gate {
public:
    // True when this thread now holds the gate (it calls leave() after the operation); false when
    // it holds it already (a take in a listener the store runs) or gave up waiting.
    bool enter()
    {
        const uintptr_t me = self();
        uintptr_t cur = owner_.load(std::memory_order_relaxed);
        if (cur == me) return false;
        if (cur == 0 && owner_.compare_exchange_strong(cur, me, std::memory_order_acquire)) return true;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t i = 1;; i++) {
            QELOsapiThread_spinPause();
            cur = owner_.load(std::memory_order_relaxed);
            if (cur == 0 && owner_.compare_exchange_weak(cur, me, std::memory_order_acquire)) return true;
            if ((i & 63) == 0 && std::chrono::steady_clock::now() - start > k_spin) return false;
        }
    }
    void leave() { owner_.store(0, std::memory_order_release); }

private:
    static constexpr std::chrono::microseconds k_spin{20};
    static uintptr_t self()
    {
        thread_local char id;
        return reinterpret_cast<uintptr_t>(&id);
    }
    std::atomic<uintptr_t> owner_{0};
};

// Runs op inside the gate (or beside it, see Gate).
template <typename Op>
auto through(Gate &g, Op op)
{
    const bool held = g.enter();
    auto result = op();
    if (held) g.leave();
    return result;
}

// The history a wire reader is made with: the default history once Cyclone associates it with
// the reader, every operation forwarded to it; stores, reads and takes pass its gate.
//
// With "dds.data_reader.history.max_bytes" (a KEEP_ALL reader) the history also bounds the bytes
// of the serialized samples it holds: a store that would go past the bound is rejected as a store
// past resource_limits' max_samples is (a reliable reader's sample comes again once the reader
// has taken, a best-effort reader's is dropped; both are counted as rejected). The bytes held are
// counted here: added by a store the history accepts, taken off by the takes that hand the
// samples out. Samples that leave otherwise (a content filter that drops them, lifespan expiry, a
// deserializing take) stay counted, so a rejection first looks whether the history is empty: an
// empty history starts its count over and takes the sample, so that a count gone wrong can hold
// the writer back only while the reader still has samples to take. A single sample larger than
// the bound is taken into an empty history.
struct QueueRhc {
    dds_rhc common; // first: Cyclone sees a dds_rhc
    Gate gate;
    dds_rhc *inner = nullptr;
    ddsi_tkmap *tkmap = nullptr;
    DDS_DomainParticipantImpl *participant = nullptr; // whose ignored writers stay out
    DDS_DataReaderImpl *reader = nullptr;              // whose reader state hears of unregisters
    int64_t max_bytes = 0;                             // 0: bounded by count only
    bool reliable = false;                             // a rejected sample comes again
    std::atomic<int64_t> held{0};                      // serialized bytes stored and not taken
    std::atomic<uint64_t> rejected{0};                 // stores rejected for the byte bound
    std::atomic<uint64_t> rejected_seen{0};            // as of the last status read
};

QueueRhc *of(dds_rhc *r) { return reinterpret_cast<QueueRhc *>(r); }
QueueRhc *of(ddsi_rhc *r) { return reinterpret_cast<QueueRhc *>(r); }
ddsi_rhc *inner_ddsi(ddsi_rhc *r) { return &of(r)->inner->common.rhc; }

// Whether the reader's participant ignores the writer (its participant or the publication).
// Cyclone matches the endpoints of one process directly, whatever the participant ignores: a
// participant that ignores itself still has its readers matched with its own writers.
bool writer_ignored(ddsi_rhc *r, const ddsi_writer_info *wi)
{
    DDS_DomainParticipantImpl *p = of(r)->participant;
    if (p == nullptr || !p->has_ignores.load(std::memory_order_acquire)) return false;
    DDS_GUID_t g;
    const uint32_t words[4] = {htonl(wi->guid.prefix.u[0]), htonl(wi->guid.prefix.u[1]),
                               htonl(wi->guid.prefix.u[2]), htonl(wi->guid.entityid.u)};
    memcpy(g.value, words, 16);
    return participant_ignores_guid(p, g);
}

// Whether the history holds no sample. The history's sample count is read under its lock, which
// it keeps when the count is not 0 (for a read or take that follows without locking): a read of an
// instance the history cannot have then releases it without touching a sample.
bool history_empty(QueueRhc *q)
{
    if (dds_rhc_lock_samples(q->inner) == 0) return true;
    ddsi_serdata *value = nullptr;
    dds_sample_info_t info;
    (void)dds_rhc_readcdr(q->inner, false, &value, &info, 1, cy::ANY_SAMPLE_STATE, cy::ANY_VIEW_STATE,
                          cy::ANY_INSTANCE_STATE, UINT64_MAX);
    return false;
}

// Takes bytes off the count, never below 0 (see QueueRhc).
void bytes_off(QueueRhc *q, int64_t n)
{
    int64_t cur = q->held.load(std::memory_order_relaxed);
    while (!q->held.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
    }
}

// Takes the bytes of taken samples with data off the count (a sample without data, an instance
// state change, was never counted: its serialized form is the instance's key).
void bytes_taken(QueueRhc *q, ddsi_serdata **values, const dds_sample_info_t *si, int32_t n)
{
    if (q->max_bytes == 0 || n <= 0) return;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; i++) {
        if (values[i] != nullptr && si[i].valid_data) sum += ddsi_serdata_size(values[i]);
    }
    bytes_off(q, sum);
}

bool bounded_store(QueueRhc *q, const ddsi_writer_info *wi, ddsi_serdata *sd, ddsi_tkmap_instance *tk)
{
    ddsi_rhc *inner = &q->inner->common.rhc;
    // Only a sample with data is kept with its serialized form (a dispose or unregister without
    // data is an instance state change).
    if (q->max_bytes == 0 || sd->kind != SDK_DATA) return ddsi_rhc_store(inner, wi, sd, tk);
    // The sample's bytes are counted before it is stored, so that stores of two threads (the
    // receive thread and a delivery thread retrying a rejected sample) cannot both pass the bound.
    const int64_t size = ddsi_serdata_size(sd);
    int64_t cur = q->held.load(std::memory_order_relaxed);
    for (;;) {
        if (cur + size > q->max_bytes) {
            if (!history_empty(q)) {
                // As the history does at its max_samples: a reliable reader's sample comes again,
                // a best-effort reader's is dropped.
                q->rejected.fetch_add(1, std::memory_order_relaxed);
                return !q->reliable;
            }
            q->held.store(size, std::memory_order_relaxed); // the count starts over
            break;
        }
        if (q->held.compare_exchange_weak(cur, cur + size, std::memory_order_relaxed)) break;
    }
    const bool ok = ddsi_rhc_store(inner, wi, sd, tk);
    if (!ok) bytes_off(q, size);
    return ok;
}

// Nothing of an ignored writer enters the history: not its samples (the topic filter alone
// would drop those) and not its registration, so an instance whose other writers are gone
// becomes NOT_ALIVE_NO_WRITERS instead of staying alive on the ignored writer.
bool q_store(ddsi_rhc *__restrict r, const ddsi_writer_info *__restrict wi, ddsi_serdata *__restrict sd,
             ddsi_tkmap_instance *__restrict tk)
{
    if (writer_ignored(r, wi)) return true; // delivered as far as the writer is concerned
    // An unregister ends the writer's mark of the instance in the reader's state (the topic
    // filter sees samples with data only). What that needs is read from the sample before the
    // store: once stored, the sample is its taker's, who may release it or write it on at once
    // with a state of its own.
    const bool unregister = (sd->statusinfo & NN_STATUSINFO_UNREGISTER) != 0 && is_our_serdata(sd) &&
                            reinterpret_cast<const Serdata *>(sd)->keyed;
    uint8_t key_hash[16];
    if (unregister) std::memcpy(key_hash, reinterpret_cast<const Serdata *>(sd)->keyhash, sizeof key_hash);
    // The reader's data listeners run once the store has returned (see DataListenersAfter).
    const DataListenersAfter after;
    const bool stored = through(of(r)->gate, [&] { return bounded_store(of(r), wi, sd, tk); });
    if (stored && unregister) reader_state_unregistered(of(r)->reader, wi->iid, key_hash);
    return stored;
}
void q_unregister_wr(ddsi_rhc *__restrict r, const ddsi_writer_info *__restrict wi)
{
    const DataListenersAfter after; // as for a store
    ddsi_rhc_unregister_wr(inner_ddsi(r), wi);
}
void q_relinquish(ddsi_rhc *__restrict r, const uint64_t iid) { ddsi_rhc_relinquish_ownership(inner_ddsi(r), iid); }
void q_set_qos(ddsi_rhc *r, const dds_qos *qos)
{
    if (of(r)->inner != nullptr) ddsi_rhc_set_qos(inner_ddsi(r), qos);
}
void q_free(ddsi_rhc *r)
{
    QueueRhc *q = of(r);
    if (q->inner != nullptr) dds_rhc_free(q->inner);
    delete q;
}
int32_t q_read(dds_rhc *r, bool lock, void **values, dds_sample_info_t *si, uint32_t n, uint32_t mask,
               dds_instance_handle_t h, dds_readcond *c)
{
    return through(of(r)->gate, [&] { return dds_rhc_read(of(r)->inner, lock, values, si, n, mask, h, c); });
}
int32_t q_take(dds_rhc *r, bool lock, void **values, dds_sample_info_t *si, uint32_t n, uint32_t mask,
               dds_instance_handle_t h, dds_readcond *c)
{
    return through(of(r)->gate, [&] { return dds_rhc_take(of(r)->inner, lock, values, si, n, mask, h, c); });
}
int32_t q_readcdr(dds_rhc *r, bool lock, ddsi_serdata **values, dds_sample_info_t *si, uint32_t n, uint32_t ss,
                  uint32_t vs, uint32_t is, dds_instance_handle_t h)
{
    return through(of(r)->gate, [&] { return dds_rhc_readcdr(of(r)->inner, lock, values, si, n, ss, vs, is, h); });
}
int32_t q_takecdr(dds_rhc *r, bool lock, ddsi_serdata **values, dds_sample_info_t *si, uint32_t n, uint32_t ss,
                  uint32_t vs, uint32_t is, dds_instance_handle_t h)
{
    return through(of(r)->gate, [&] {
        const int32_t got = dds_rhc_takecdr(of(r)->inner, lock, values, si, n, ss, vs, is, h);
        bytes_taken(of(r), values, si, got);
        return got;
    });
}
bool q_add_readcondition(dds_rhc *r, dds_readcond *c) { return dds_rhc_add_readcondition(of(r)->inner, c); }
void q_remove_readcondition(dds_rhc *r, dds_readcond *c) { dds_rhc_remove_readcondition(of(r)->inner, c); }
uint32_t q_lock_samples(dds_rhc *r) { return dds_rhc_lock_samples(of(r)->inner); }
dds_return_t q_associate(dds_rhc *r, dds_reader *reader, const ddsi_sertype *type, ddsi_tkmap *tkmap)
{
    QueueRhc *q = of(r);
    q->inner = dds_rhc_default_new(reader, type);
    if (q->inner == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    q->tkmap = tkmap;
    return dds_rhc_associate(q->inner, reader, type, tkmap);
}

const dds_rhc_ops k_ops = {
    {q_store, q_unregister_wr, q_relinquish, q_set_qos, q_free},
    q_read,
    q_take,
    q_readcdr,
    q_takecdr,
    q_add_readcondition,
    q_remove_readcondition,
    q_lock_samples,
    q_associate,
};

using GuidKey = std::array<uint8_t, 16>;

GuidKey key_of(const DDS_GUID_t &g)
{
    GuidKey k;
    memcpy(k.data(), g.value, 16);
    return k;
}

struct Queue {
    ddsi_writer_info info{};
    DDS_SequenceNumber_t next_sn{0, 1};
};

const char *const k_max_bytes = "dds.data_reader.history.max_bytes";

// The reader's bound on the bytes its history holds (0: none); false, with the reason logged, for
// a value that is not a positive number of bytes or a history that is not KEEP_ALL (a KEEP_LAST
// history replaces samples, and its depth bounds it).
bool history_max_bytes(const DDS_DataReaderImpl *r, int64_t *out)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&r->qos.property, k_max_bytes);
    if (p == nullptr) return true;
    const char *v = p->value != nullptr ? p->value : "";
    int64_t n = 0;
    if (!parse_count(v, 1, INT64_MAX, &n)) {
        VESKC_FAIL("create reader: \"%s\" is \"%s\", not a positive number of bytes", k_max_bytes, v);
        return false;
    }
    if (r->qos.history.kind != DDS_KEEP_ALL_HISTORY_QOS) {
        VESKC_FAIL("create reader: \"%s\" bounds a KEEP_ALL history only", k_max_bytes);
        return false;
    }
    *out = n;
    return true;
}

} // namespace

struct WireQueues {
    QueueRhc *rhc = nullptr; // owned by the Cyclone reader once it is made
    std::mutex mutex;
    std::map<GuidKey, Queue> queues;
    // Instance id -> GUID of every queue the reader had (samples outlive their queue).
    std::map<uint64_t, DDS_GUID_t> writers;
};

dds_rhc *wire_queues_history(DDS_DataReaderImpl *r, bool *bad_qos)
{
    *bad_qos = false;
    if (r->queues == nullptr) {
        r->queues = new (std::nothrow) WireQueues;
        if (r->queues == nullptr) return nullptr;
    }
    int64_t max_bytes = 0;
    if (!history_max_bytes(r, &max_bytes)) {
        *bad_qos = true;
        return nullptr;
    }
    auto *q = new (std::nothrow) QueueRhc;
    if (q == nullptr) return nullptr;
    q->common.common.ops = &k_ops;
    q->participant = r->participant;
    q->reader = r;
    q->max_bytes = max_bytes;
    q->reliable = r->qos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS;
    r->queues->rhc = q;
    return &q->common;
}

void wire_queues_rejected(DDS_DataReaderImpl *r, uint64_t *total, uint64_t *change)
{
    *total = 0;
    *change = 0;
    if (r->queues == nullptr || r->queues->rhc == nullptr) return;
    QueueRhc *q = r->queues->rhc;
    *total = q->rejected.load(std::memory_order_relaxed);
    *change = *total - q->rejected_seen.exchange(*total, std::memory_order_relaxed);
}

void wire_queues_abandon(DDS_DataReaderImpl *r)
{
    if (r->queues != nullptr && r->queues->rhc != nullptr && r->queues->rhc->inner == nullptr) {
        delete r->queues->rhc; // Cyclone refused the reader before taking its history
    }
    if (r->queues != nullptr) r->queues->rhc = nullptr;
}

void wire_queues_free(DDS_DataReaderImpl *r)
{
    delete r->queues;
    r->queues = nullptr;
}

namespace {

WireQueues *queues_of(DDS_DataReaderImpl *r, const char *what)
{
    if (r->queues == nullptr || r->queues->rhc == nullptr || !r->enabled || r->deleted) {
        VESKC_FAIL("%s: the reader is not enabled", what);
        return nullptr;
    }
    return r->queues;
}

// Stores a sample into the reader's history as the queue's writer would have it stored.
bool store(WireQueues *wq, DDS_DataReaderImpl *r, const ddsi_writer_info &info, Serdata *d)
{
    // The key-to-instance map is read under Cyclone's thread protection: a lookup of the reader
    // marks this thread as one of the reader's domain, then it is awake while it stores.
    SampleRef ref;
    uint8_t zero[16] = {0};
    ref.keyhash = d->keyed ? d->keyhash : zero;
    (void)dds_lookup_instance(r->handle, &ref);
    struct thread_state *ts = lookup_thread_state();
    thread_state_awake_domain_ok(ts);
    ddsi_tkmap_instance *tk = ddsi_tkmap_lookup_instance_ref(wq->rhc->tkmap, &d->c);
    bool ok = false;
    if (tk != nullptr) {
        ok = dds_rhc_store(&wq->rhc->common, &info, &d->c, tk);
        ddsi_tkmap_instance_unref(wq->rhc->tkmap, tk);
    }
    thread_state_asleep(ts);
    return ok;
}

// Unregisters a queue's writer from every instance it wrote.
void unregister_writer(DDS_DataReaderImpl *r, WireQueues *wq, const ddsi_writer_info &info)
{
    SampleRef ref;
    uint8_t zero[16] = {0};
    ref.keyhash = zero;
    (void)dds_lookup_instance(r->handle, &ref);
    struct thread_state *ts = lookup_thread_state();
    thread_state_awake_domain_ok(ts);
    dds_rhc_unregister_wr(&wq->rhc->common, &info);
    thread_state_asleep(ts);
}

} // namespace

DDS_ReturnCode_t wire_queue_assert(DDS_DataReaderImpl *r, const DDS_GUID_t &guid, const DDS_DataWriterQos *qos)
{
    WireQueues *wq = queues_of(r, "assert remote writer queue");
    if (wq == nullptr) return DDS_RETCODE_PRECONDITION_NOT_MET;
    std::lock_guard<std::mutex> g(wq->mutex);
    auto it = wq->queues.find(key_of(guid));
    if (it == wq->queues.end()) {
        Queue q;
        uint32_t words[4];
        memcpy(words, guid.value, 16);
        q.info.guid.prefix.u[0] = ntohl(words[0]);
        q.info.guid.prefix.u[1] = ntohl(words[1]);
        q.info.guid.prefix.u[2] = ntohl(words[2]);
        q.info.guid.entityid.u = ntohl(words[3]);
        q.info.iid = ddsi_iid_gen();
        q.info.lifespan_exp = DDSRT_MTIME_NEVER;
        it = wq->queues.emplace(key_of(guid), q).first;
        wq->writers[q.info.iid] = guid;
    }
    it->second.info.auto_dispose = qos == nullptr || qos->writer_data_lifecycle.autodispose_unregistered_instances;
    it->second.info.ownership_strength = qos == nullptr ? 0 : qos->ownership_strength.value;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t wire_queue_delete(DDS_DataReaderImpl *r, const DDS_GUID_t &guid)
{
    WireQueues *wq = queues_of(r, "delete remote writer queue");
    if (wq == nullptr) return DDS_RETCODE_PRECONDITION_NOT_MET;
    ddsi_writer_info info;
    {
        std::lock_guard<std::mutex> g(wq->mutex);
        auto it = wq->queues.find(key_of(guid));
        if (it == wq->queues.end()) {
            VESKC_FAIL("delete remote writer queue: no queue for this writer GUID");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        info = it->second.info;
        wq->queues.erase(it);
    }
    unregister_writer(r, wq, info);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t wire_queue_add(DDS_DataReaderImpl *r, const DDS_GUID_t &guid, const void *sample,
                                const DDS_WriteParams_t *params, int op)
{
    static const char *names[] = {"add sample to remote writer queue", "add dispose to remote writer queue",
                                  "add unregister to remote writer queue"};
    const char *what = names[op];
    WireQueues *wq = queues_of(r, what);
    if (wq == nullptr) return DDS_RETCODE_PRECONDITION_NOT_MET;
    const ddsi_sertype *st = r->topic->sertype;
    const VESK_TypeCodec &codec = r->topic->type->codec;
    Serdata *d = nullptr;
    std::vector<uint8_t> bytes;
    if (sample != nullptr) {
        VESK_Bytes out{nullptr, 0};
        DDS_Octet kh[16] = {0};
        if (!codec.serialize(codec.codec_data, sample, VESK_CODEC_XCDR2, op != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                             &out, kh)) {
            VESKC_FAIL("%s: the sample does not serialize", what);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (op == 0) bytes.assign(out.data, out.data + out.length);
        d = serdata_new(st, op == 0 ? SDK_DATA : SDK_KEY, out.data, (uint32_t)out.length, kh);
    } else if (op != 0 && params != nullptr && params->handle.isValid) {
        d = serdata_from_keyhash(st, params->handle.keyHash.value);
    } else {
        VESKC_FAIL("%s: no sample and no instance handle", what);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (d == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    d->queued.reset(new (std::nothrow) DDS_SampleInfo);
    if (d->queued == nullptr) {
        ddsi_serdata_unref(&d->c);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // The queue is looked for before the redundancy filter marks the sample as delivered: a
    // sample refused for want of a queue is delivered when added again once it exists.
    bool known;
    {
        std::lock_guard<std::mutex> g(wq->mutex);
        known = wq->queues.count(key_of(guid)) != 0;
    }
    if (!known) {
        ddsi_serdata_unref(&d->c);
        VESKC_FAIL("%s: no queue for this writer GUID", what);
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    QueuedMark mark;
    if (op == 0 && !reader_state_check_queued(r, guid, d->keyhash, params, bytes, &mark)) {
        ddsi_serdata_unref(&d->c);
        return DDS_RETCODE_OK; // already delivered through another path
    }
    ddsi_writer_info info;
    {
        std::lock_guard<std::mutex> g(wq->mutex);
        auto it = wq->queues.find(key_of(guid));
        if (it == wq->queues.end()) {
            ddsi_serdata_unref(&d->c);
            VESKC_FAIL("%s: no queue for this writer GUID", what);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        info = it->second.info;
        DDS_SampleInfo_initialize(d->queued.get());
        queued_sample_identity(d->queued.get(), guid, it->second.next_sn, params);
        if (++it->second.next_sn.low == 0) it->second.next_sn.high++;
    }
    d->c.statusinfo = op == 1 ? NN_STATUSINFO_DISPOSE : op == 2 ? NN_STATUSINFO_UNREGISTER : 0;
    d->reception = dds_time();
    d->c.timestamp.v = params != nullptr && params->source_timestamp.sec != DDS_TIME_INVALID_SEC
                           ? time_to_cyclone(params->source_timestamp)
                           : d->reception;
    const bool ok = store(wq, r, info, d);
    ddsi_serdata_unref(&d->c);
    // A delete of the queue between the copy of its writer information and the store has
    // already unregistered the writer: the stored sample would leave the writer registered on
    // its instance for good. Unregistered again here.
    bool gone;
    {
        std::lock_guard<std::mutex> g(wq->mutex);
        auto it = wq->queues.find(key_of(guid));
        gone = it == wq->queues.end() || it->second.info.iid != info.iid;
    }
    if (gone) unregister_writer(r, wq, info);
    if (!ok) {
        VESKC_FAIL("%s: the reader's history has no room", what);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    reader_state_mark_queued(r, mark); // stored: a later copy is redundant
    return DDS_RETCODE_OK;
}

bool wire_queue_identity(DDS_DataReaderImpl *r, dds_instance_handle_t ih, PublicationIdentity *out)
{
    WireQueues *wq = r->queues;
    if (wq == nullptr) return false;
    std::lock_guard<std::mutex> g(wq->mutex);
    auto it = wq->writers.find(ih);
    if (it == wq->writers.end()) return false;
    out->guid = it->second;
    out->virtual_guid = it->second;
    return true;
}

void queued_info_apply(const Serdata *d, DDS_SampleInfo *info)
{
    if (d == nullptr || d->queued == nullptr) return;
    const DDS_SampleInfo &q = *d->queued;
    info->publication_handle = q.publication_handle;
    info->publication_sequence_number = q.publication_sequence_number;
    info->publication_virtual_guid = q.publication_virtual_guid;
    info->publication_virtual_sequence_number = q.publication_virtual_sequence_number;
    info->original_publication_virtual_guid = q.original_publication_virtual_guid;
    info->original_publication_virtual_sequence_number = q.original_publication_virtual_sequence_number;
    info->related_original_publication_virtual_guid = q.related_original_publication_virtual_guid;
    info->related_original_publication_virtual_sequence_number = q.related_original_publication_virtual_sequence_number;
    info->flag = q.flag;
    info->source_guid = q.source_guid;
    info->related_source_guid = q.related_source_guid;
}

} // namespace veskc
