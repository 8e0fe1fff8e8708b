// Isolated readers: a reader history kept by the platform, fed from in-process remote-writer
// queues, with nothing on the wire; and query conditions (served by these histories).
// Samples are kept serialized (the type's codec, XCDR2) and decoded into loaned samples at read
// time, like the wire reader does; the query filter evaluates the serialized bytes.
#include "vesk/dds/local_history.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "internal.hpp"
#include "sample_ref.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/sql_filter.h"

namespace veskc {

// Query part of a read condition: the SQL expression, its parameters and the compiled filter.
// Filters run on reading and feeding threads while the parameters can be replaced, so parameters
// and filter change under the mutex. The expression is set before the state is attached to a
// condition and is not changed here afterwards, which is why it is read without the lock.
struct QueryState {
    int slot = -1; // wire readers: the query-filter slot of the Cyclone query condition
    std::mutex mutex;
    std::string expression;
    std::vector<std::string> parameters;
    std::shared_ptr<DDS_SqlFilter> filter;
    // Hands out a counted reference, so an evaluation already running keeps its filter alive when
    // new parameters replace it. The mutex is held just for the copy, not for the evaluation.
    std::shared_ptr<DDS_SqlFilter> current()
    {
        std::lock_guard<std::mutex> g(mutex);
        return filter;
    }
};

namespace {

using Key = std::array<uint8_t, 16>;
using Guid = std::array<uint8_t, 16>;

// One entry of an instance's history. A dispose, an unregister or the loss of the last writer is
// stored as an entry too, with valid false and no payload, so that the reader is told of the state
// change in sequence with the data.
struct LhSample {
    std::vector<uint8_t> bytes; // full sample, or empty for an invalid sample
    std::shared_ptr<void> record; // readers of builtin records: the record instead of bytes
    bool valid = false;
    bool read = false;
    // Arrival number across the whole reader. It lets samples of different instances be merged
    // back into the order in which they were added.
    uint64_t order = 0;
    // State, view, generation counts and rank are not taken from here: they are filled in on a
    // copy when the sample is read, since they can change after insertion.
    DDS_SampleInfo info; // the parts fixed at insertion
};

// The samples of one key, oldest first, with the state that all of them share. An instance
// outlives its samples: it stays in the map after they are taken as long as it is alive or still
// has a writer.
struct LhInstance {
    Key key{};
    std::deque<LhSample> samples;
    DDS_InstanceStateKind state = DDS_ALIVE_INSTANCE_STATE;
    // True until a read or take returns a sample of this instance, and true again when data
    // arrives after the instance had left the alive state.
    bool view_new = true;
    // Counts how often data revived the instance from the disposed state; the next counter does
    // the same for the no-writers state. Example: sample, dispose, sample gives
    // disposed_generation 1 and no_writers_generation 0.
    DDS_Long disposed_generation = 0;
    DDS_Long no_writers_generation = 0;
    // Writers that have added data to this instance and have not unregistered it. A dispose does
    // not remove its writer; the instance loses its last writer through an unregister or the
    // deletion of the writer's queue.
    std::set<Guid> writers;
};

// Numbering of one remote writer's queue. Nothing waits in it: an added sample goes straight to
// the instance history, and the queue supplies its sequence number. Numbering starts at high 0,
// low 1.
struct Queue {
    DDS_SequenceNumber_t next_sn{0, 1};
};

// Copies the GUID into a std::array, which has the ordering that the maps and sets here need.
Guid guid_key(const DDS_GUID_t &g)
{
    Guid k;
    memcpy(k.data(), g.value, 16);
    return k;
}

// A property that is missing or has no value counts as false. "true" and "yes" match in any letter
// case, so "TRUE" and "Yes" both enable the property, while "on" does not.
bool property_true(const DDS_DataReaderQos &q, const char *name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&q.property, name);
    if (p == nullptr || p->value == nullptr) {
        return false;
    }
    return strcasecmp(p->value, "true") == 0 || strcmp(p->value, "1") == 0 || strcasecmp(p->value, "yes") == 0;
}

} // namespace

// History of one isolated reader. The mutex guards the instances, the queues and both counters;
// the methods do not lock it themselves, so callers must hold it around them. Adding stores a
// sample and then updates the conditions; reading selects with matches(), marks or removes
// samples, and updates the conditions again.
struct LocalHistory {
    // Back pointer set by local_history_reader_enable() right after construction. The methods
    // reach the QoS, the topic and the read conditions through it, so it must be set before any of
    // them is called.
    DDS_DataReaderImpl *reader = nullptr;
    std::mutex mutex;
    // Ordered by key bytes, which is the order that a next-instance read walks. The map also keeps
    // the addresses of its elements stable, so a read can hold pointers to instances while it
    // selects.
    std::map<Key, LhInstance> instances;
    std::map<Guid, Queue> queues;
    uint64_t next_order = 1;
    // Number of samples over all instances, compared with max_samples. Each push or erase on an
    // instance's deque has to adjust it, or the limit check drifts from what is stored.
    size_t total = 0;

    const VESK_TypeCodec &codec() const { return reader->topic->type->codec; }

    // Returns true and sets the depth for KEEP_LAST, where a depth of zero or less counts as 1.
    // For KEEP_ALL it returns false and leaves the argument untouched, so callers test the result
    // before using it.
    bool depth_limit(size_t &depth) const
    {
        if (reader->qos.history.kind == DDS_KEEP_LAST_HISTORY_QOS) {
            depth = reader->qos.history.depth > 0 ? (size_t)reader->qos.history.depth : 1;
            return true;
        }
        return false;
    }

    // Decides whether a sample passes the three state masks and then the optional filter. The
    // masks are bit tests and come first, so the filter is evaluated only for samples that they
    // let through.
    bool matches(const LhInstance &in, const LhSample &s, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                 DDS_InstanceStateMask is, const DDS_SqlFilter *filter) const
    {
        if ((ss & (s.read ? DDS_READ_SAMPLE_STATE : DDS_NOT_READ_SAMPLE_STATE)) == 0) {
            return false;
        }
        if ((vs & (in.view_new ? DDS_NEW_VIEW_STATE : DDS_NOT_NEW_VIEW_STATE)) == 0) {
            return false;
        }
        if ((is & in.state) == 0) {
            return false;
        }
        if (filter != nullptr) {
            // The filter can test metadata as well as fields, so the sample's identity is rebuilt
            // from the stored info. The sending writer comes from the publication handle unless a
            // virtual GUID is present, which then takes its place.
            DDS_SqlFilterSampleMeta meta;
            memset(&meta, 0, sizeof meta);
            DDS_GUID_from_instance_handle(&meta.sending_writer_guid, &s.info.publication_handle);
            if (!guid_is_zero(s.info.publication_virtual_guid)) {
                meta.sending_writer_guid = s.info.publication_virtual_guid;
            }
            meta.related_source_guid = s.info.related_source_guid;
            meta.identity.writer_guid = s.info.original_publication_virtual_guid;
            const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(&s.info);
            // Splits the 64-bit stamp into the two halves of a sequence number. A stamp of
            // 0x0000000100000002 becomes high 1, low 2.
            meta.identity.sequence_number = DDS_SequenceNumber_t{(DDS_Long)(stamp >> 32), (DDS_UnsignedLong)stamp};
            // There are no bytes to evaluate here. A filter that reads sample fields therefore
            // rejects the entry, while one that looks at metadata alone is evaluated with a null
            // sample.
            if (!s.valid) {
                return !DDS_SqlFilter_reads_sample(filter) && DDS_SqlFilter_evaluate(filter, nullptr, &meta);
            }
            return DDS_SqlFilter_evaluate_serialized(filter, s.bytes.data(), (DDS_UnsignedLong)s.bytes.size(), &meta) != 0;
        }
        return true;
    }

    // Trigger value of a read or query condition (caller holds the mutex).
    void refresh(DDS_ConditionImpl *c)
    {
        // The condition has no Cyclone entity until it is enabled, so there is nothing to trigger.
        // local_history_condition_enable() refreshes it once the handle exists.
        if (c->handle <= 0) {
            return;
        }
        // A plain read condition has no query and passes a null filter, which leaves the masks as
        // the only test. The shared pointer keeps the filter alive through the scan below.
        std::shared_ptr<DDS_SqlFilter> f = c->query != nullptr ? c->query->current() : nullptr;
        bool any = false;
        for (auto &kv : instances) {
            for (auto &s : kv.second.samples) {
                if (matches(kv.second, s, c->sample_states, c->view_states, c->instance_states, f.get())) {
                    any = true;
                    break;
                }
            }
            if (any) {
                break;
            }
        }
        // The value is set both ways: when the last matching sample is read or taken, the guard
        // condition has to go back to false or its wait-sets would keep waking up.
        dds_set_guardcondition(c->handle, any);
    }

    // Recomputes all read conditions of the reader; the caller holds the history mutex. It has to
    // run after each change to samples, read flags or instance states, because nothing else
    // recalculates the triggers.
    void update_conditions()
    {
        for (DDS_ConditionImpl *c : reader->read_conditions) {
            refresh(c);
        }
    }

    // KEEP_LAST keeps `depth` samples per instance. A dispose or unregister (a sample without
    // data) does not push out a sample nobody has read: it follows it, so that a reader gets what
    // the instance held and then its going (a builtin record, then its entity's leaving); it
    // replaces what was read and an earlier change of state.
    void insert(LhInstance &in, LhSample &&s)
    {
        size_t depth = 0;
        if (depth_limit(depth) && !s.valid) {
            // With depth 1 and an unread sample A, a dispose leaves A and then the dispose, so the
            // deque holds one more than the depth. Had A been read, only the dispose would remain.
            // erase() returns the next position, so the iterator advances by hand only when an
            // entry is kept.
            for (auto it = in.samples.begin(); it != in.samples.end();) {
                if (it->valid && !it->read) {
                    ++it;
                } else {
                    it = in.samples.erase(it);
                    total--;
                }
            }
        } else if (depth_limit(depth)) {
            // Makes room before the push, so the new sample is the last of at most `depth`
            // entries. With depth 3 and three entries one is dropped; with depth 1 and an unread
            // sample followed by a dispose, both are dropped.
            while (in.samples.size() >= depth && !in.samples.empty()) {
                in.samples.pop_front();
                total--;
            }
        }
        in.samples.push_back(std::move(s));
        total++;
    }

    // Checks the KEEP_ALL resource limits; KEEP_LAST makes its own room in insert(). A null
    // instance asks whether a new instance may be created, otherwise whether one more sample fits
    // into the given one. Limits of zero or less are not enforced.
    bool room_for(const LhInstance *in) const
    {
        size_t depth = 0;
        if (depth_limit(depth)) {
            return true;
        }
        const DDS_ResourceLimitsQosPolicy &rl = reader->qos.resource_limits;
        if (rl.max_samples > 0 && total >= (size_t)rl.max_samples) {
            return false;
        }
        if (in != nullptr && rl.max_samples_per_instance > 0 && in->samples.size() >= (size_t)rl.max_samples_per_instance) {
            return false;
        }
        if (in == nullptr && rl.max_instances > 0 && instances.size() >= (size_t)rl.max_instances) {
            return false;
        }
        return true;
    }

    // Fills the parts of the info that do not change later and consumes one number from the
    // writer's queue and one arrival number. Caller holds the mutex, which makes both numbers
    // unique and rising.
    void fill_info(LhSample &s, const DDS_GUID_t &writer, Queue &q, const DDS_WriteParams_t *params, const Key &key)
    {
        DDS_SampleInfo_initialize(&s.info);
        s.info.reception_timestamp = time_now();
        // The source time defaults to the reception time when the caller gave none, so a consumer
        // finds a usable source timestamp either way.
        s.info.source_timestamp = params != nullptr && params->source_timestamp.sec != DDS_TIME_INVALID_SEC
                                      ? params->source_timestamp
                                      : s.info.reception_timestamp;
        // The instance handle is the history key itself. A later read by handle, or a dispose that
        // passes only a handle, copies these 16 bytes back into a key to find the instance.
        memcpy(s.info.instance_handle.keyHash.value, key.data(), 16);
        s.info.instance_handle.keyHash.length = 16;
        s.info.instance_handle.isValid = 1;
        s.info.instance_handle_valid = DDS_BOOLEAN_TRUE;
        queued_sample_identity(&s.info, writer, q.next_sn, params);
        // Carries into the high half when the low half wraps: after high 0, low 0xFFFFFFFF comes
        // high 1, low 0.
        if (++q.next_sn.low == 0) {
            q.next_sn.high++;
        }
        s.order = next_order++;
    }
};

} // namespace veskc

using namespace veskc;

namespace veskc {

// ---- query conditions of wire readers ----------------------------------------------------------
// Cyclone's query conditions take a filter function without an argument, so each condition gets
// one of a fixed set of functions, each bound to a slot that names the condition's query state.
// Cyclone hands the filter the sample as the platform sertype's SampleRef (serialized bytes).
namespace {

// Upper bound on wire readers' query conditions that exist at one time in the process. Each slot
// costs one instantiated function, and creating a condition beyond the bound fails.
constexpr int kQuerySlots = 512;
std::mutex g_slot_mutex;
// Read without the mutex by the filter functions. The release store pairs with their acquire load,
// so a function that sees the pointer also sees the filled-in query state behind it. The array
// does not own the states.
std::atomic<QueryState *> g_slots[kQuerySlots];

// Common body of the filter functions. An empty slot rejects the sample, and a query without a
// filter accepts it. No metadata is passed here, unlike in LocalHistory::matches().
bool query_slot_filter(int slot, const void *sample)
{
    QueryState *q = g_slots[slot].load(std::memory_order_acquire);
    if (q == nullptr) {
        return false;
    }
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    std::shared_ptr<DDS_SqlFilter> f = q->current();
    if (f == nullptr) {
        return true;
    }
    // Only the key is available, or no bytes at all, so a filter over sample fields cannot be
    // evaluated and the sample does not match.
    if (ref == nullptr || ref->key_only || ref->bytes == nullptr) {
        return !DDS_SqlFilter_reads_sample(f.get()) && DDS_SqlFilter_evaluate(f.get(), nullptr, nullptr);
    }
    return DDS_SqlFilter_evaluate_serialized(f.get(), ref->bytes, ref->size, nullptr) != 0;
}

template <int I>
bool query_trampoline(const void *sample)
{
    return query_slot_filter(I, sample);
}

// Expands the index sequence 0, 1, 2 and so on into an array of function addresses, so that
// element i is the function bound to slot i.
template <int... I>
constexpr std::array<bool (*)(const void *), sizeof...(I)> make_trampolines(std::integer_sequence<int, I...>)
{
    return {{&query_trampoline<I>...}};
}

const std::array<bool (*)(const void *), kQuerySlots> g_trampolines =
    make_trampolines(std::make_integer_sequence<int, kQuerySlots>{});

// Takes the first free slot, or returns -1 when none is left. The mutex keeps two creators from
// finding the same slot empty. The caller must release the slot before it frees the query state.
int slot_acquire(QueryState *q)
{
    std::lock_guard<std::mutex> g(g_slot_mutex);
    for (int i = 0; i < kQuerySlots; i++) {
        if (g_slots[i].load() == nullptr) {
            g_slots[i].store(q, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

// Accepts -1, the value kept by queries of isolated readers and by queries that never got a slot,
// so cleanup code can call it without a check.
void slot_release(int slot)
{
    if (slot >= 0) {
        std::lock_guard<std::mutex> g(g_slot_mutex);
        g_slots[slot].store(nullptr, std::memory_order_release);
    }
}

} // namespace

// (Re)creates the Cyclone query condition of a wire reader's query condition: at reader enable,
// at creation, and when the parameters change (Cyclone keeps per-sample results, so a new
// filter needs a new condition). The wait-sets the condition is attached to follow.
void query_condition_rebuild(DDS_ConditionImpl *c)
{
    // Without an enabled reader there is no Cyclone reader to attach the condition to. The query
    // state stays as it is and is used when this function is called at enable.
    if (c->query == nullptr || c->reader == nullptr || !c->reader->enabled || c->reader->handle <= 0) {
        return;
    }
    const dds_entity_t h = dds_create_querycondition(c->reader->handle,
                                                     states_to_cyclone(c->sample_states, c->view_states, c->instance_states),
                                                     g_trampolines[(size_t)c->query->slot]);
    // The old handle has not been touched yet, so on failure the condition keeps working with the
    // Cyclone entity it had.
    if (h < 0) {
        VESKC_FAIL("query condition: create: %s", dds_strretcode(h));
        return;
    }
    const dds_entity_t old = c->handle;
    std::vector<DDS_WaitSetImpl *> wss;
    {
        // The list of wait-sets is copied and the handle swapped in one step under the condition's
        // mutex. The Cyclone calls below then run on the copy without holding that mutex.
        std::lock_guard<std::mutex> g(c->mutex);
        wss = c->waitsets;
        c->handle = h;
    }
    // The new entity is attached before the old one is detached, so each of these wait-sets has
    // one of the two at any moment. The condition's address is the attach argument, which stays
    // the same across rebuilds.
    for (auto *ws : wss) {
        dds_waitset_attach(ws->handle, h, (dds_attach_t)(uintptr_t)c);
        if (old > 0) {
            dds_waitset_detach(ws->handle, old);
        }
    }
    async_waitsets_condition_changed(c);
    // Deleted last, after the wait-sets have moved to the new entity. On the first build there is
    // no old one.
    if (old > 0) {
        dds_delete(old);
    }
}

// Passed to loan_new() as the release function for the samples of a loan. They were created by the
// topic type's codec, so the same codec deletes them.
static void release_wire_sample(DDS_DataReaderImpl *r, void *sample)
{
    const VESK_TypeCodec &c = r->topic->type->codec;
    c.delete_sample(c.codec_data, sample);
}

// Read or take through a wire reader's query condition. The wire layer's serialized read and
// take ignore a query condition's filter, so the samples are read through the condition (which
// applies it), referenced while still in the reader's cache, and for a take then taken through
// the condition (the same samples, in the same order).
DDS_ReturnCode_t query_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *info_seq,
                                    DDS_Long max_samples, DDS_ConditionImpl *cond)
{
    if (cond->handle <= 0) {
        VESKC_FAIL("read with a query condition that is not enabled");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    // The QoS caps the number of samples per call, with 1024 when it sets no positive value. The
    // caller's max_samples can only lower that: 10 gives 10, while 5000 or an unlimited -1 leaves
    // the cap.
    DDS_Long limit = r->qos.reader_resource_limits.max_samples_per_read;
    if (limit <= 0) {
        limit = 1024;
    }
    if (max_samples > 0 && max_samples < limit) {
        limit = max_samples;
    }
    const size_t n = (size_t)limit;
    // Cyclone writes into buffers supplied by the caller; each pointer leads to a SampleRef, which
    // gives access to the serialized sample instead of a decoded one.
    std::vector<SampleRef> refs(n);
    std::vector<void *> ptrs(n);
    for (size_t i = 0; i < n; i++) {
        ptrs[i] = &refs[i];
    }
    std::vector<dds_sample_info_t> si(n);
    std::vector<ddsi_serdata *> held;
    dds_return_t got;
    {
        static std::mutex query_read_mutex; // one query read at a time keeps read and take aligned
        std::lock_guard<std::mutex> g(query_read_mutex);
        got = dds_read(cond->handle, ptrs.data(), si.data(), n, (uint32_t)n);
        if (got > 0) {
            // A reference of our own keeps the serialized data alive once the sample leaves the
            // reader's cache. Each non-null entry has to be released exactly once, either in the
            // out-of-memory path or at the end of the decode loop.
            held.resize((size_t)got, nullptr);
            for (dds_return_t i = 0; i < got; i++) {
                if (refs[(size_t)i].serdata != nullptr) {
                    held[(size_t)i] = ddsi_serdata_ref(refs[(size_t)i].serdata);
                }
            }
            if (take) {
                std::vector<SampleRef> tmp((size_t)got);
                std::vector<void *> tptrs((size_t)got);
                std::vector<dds_sample_info_t> tsi((size_t)got);
                for (size_t i = 0; i < tmp.size(); i++) {
                    tptrs[i] = &tmp[i];
                }
                dds_take(cond->handle, tptrs.data(), tsi.data(), (size_t)got, (uint32_t)got);
            }
        }
    }
    if (got < 0) {
        VESKC_FAIL("%s with a query condition on topic \"%s\": %s", take ? "take" : "read", r->topic->name.c_str(),
                   dds_strretcode(got));
        return rc_from_cyclone(got);
    }
    if (got == 0) {
        return DDS_RETCODE_NO_DATA;
    }
    DDS_SampleInfo *infos;
    DDS_SampleInfo **infoptrs;
    void **out = loan_new(r, (uint32_t)got, release_wire_sample, &infos, &infoptrs);
    if (out == nullptr) {
        for (auto *d : held) {
            if (d != nullptr) ddsi_serdata_unref(d);
        }
        VESKC_FAIL("out of memory for a loan of %d samples", (int)got);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    const VESK_TypeCodec &codec = r->topic->type->codec;
    uint64_t with_data = 0;
    for (dds_return_t i = 0; i < got; i++) {
        ddsi_serdata *sd = held[(size_t)i];
        // Only serialized data of the platform's own type can be viewed as Serdata. For anything
        // else d is null and the output pointer stays null.
        const Serdata *d = sd != nullptr && is_our_serdata(sd) ? reinterpret_cast<const Serdata *>(sd) : nullptr;
        fill_wire_info(r, si[(size_t)i], d, &infos[i]);
        if (take) {
            infos[i].sample_state = DDS_NOT_READ_SAMPLE_STATE; // as it was before the read that found it
            if (si[(size_t)i].sample_state == DDS_SST_READ) {
                infos[i].sample_state = DDS_READ_SAMPLE_STATE;
            }
        }
        infoptrs[i] = &infos[i];
        out[i] = nullptr;
        if (si[(size_t)i].valid_data && d != nullptr) {
            void *sample = codec.create_sample(codec.codec_data);
            // A sample that does not decode keeps its place in the loan, with a null pointer and
            // valid_data cleared, so the data and info arrays stay the same length and aligned.
            if (sample != nullptr && codec.deserialize(codec.codec_data, sample, d->bytes, d->size, DDS_BOOLEAN_FALSE)) {
                out[i] = sample;
                with_data++;
            } else {
                VESKC_FAIL("deserialize a sample of type \"%s\": dropped", r->topic->type_name.c_str());
                if (sample != nullptr) codec.delete_sample(codec.codec_data, sample);
                infos[i].valid_data = DDS_BOOLEAN_FALSE;
            }
        }
        if (sd != nullptr) {
            ddsi_serdata_unref(sd);
        }
    }
    if (r->counters != nullptr && with_data != 0) {
        endpoint_counters_add(r->counters, with_data, 0); // the reader's received samples
    }
    *samples = out;
    *info_seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Both sequences are lent from the same loan: the info sequence points at the infos in it, and
    // the token records the sample array and the reader it belongs to.
    DDS_SampleInfoSeq_loan_discontiguous(info_seq, infoptrs, (DDS_Long)got, (DDS_Long)got);
    DDS_SampleInfoSeq_set_read_tokenI(info_seq, out, r);
    return DDS_RETCODE_OK;
}

// Fills the writer-related fields of a queued sample's info. All of them start out as the queue's
// writer and the queue's number; the write parameters can then override the original writer and
// the source, but not the publication handle or the publication's own number.
void queued_sample_identity(DDS_SampleInfo *info, const DDS_GUID_t &writer, const DDS_SequenceNumber_t &sn,
                            const DDS_WriteParams_t *params)
{
    DDS_GUID_to_instance_handle(&writer, &info->publication_handle);
    info->publication_sequence_number = sn;
    info->publication_virtual_guid = writer;
    info->publication_virtual_sequence_number = info->publication_sequence_number;
    info->original_publication_virtual_guid = writer;
    info->original_publication_virtual_sequence_number = info->publication_sequence_number;
    info->source_guid = writer;
    if (params != nullptr) {
        const DDS_SampleIdentity_t &id = params->identity;
        // AUTO and UNKNOWN both mean that no original writer was given, so the queue's identity
        // stays. Otherwise GUID and number are replaced together, since a number has meaning only
        // next to its writer.
        if (!DDS_GUID_equals(&id.writer_guid, &DDS_GUID_AUTO) && !DDS_GUID_equals(&id.writer_guid, &DDS_GUID_UNKNOWN)) {
            info->original_publication_virtual_guid = id.writer_guid;
            // The queue's numbers are not the original writer's: without a number of its own the
            // sample's stamp is its source timestamp (DDS_SampleInfo_get_stampI).
            info->original_publication_virtual_sequence_number = id.sequence_number;
        }
        info->related_original_publication_virtual_guid = params->related_sample_identity.writer_guid;
        info->related_original_publication_virtual_sequence_number = params->related_sample_identity.sequence_number;
        info->flag = params->flag;
        // AUTO stands for "not set" here as well; the source then stays the queue's writer. The
        // related source is likewise left at its initial value.
        if (!DDS_GUID_equals(&params->source_guid, &DDS_GUID_AUTO)) {
            info->source_guid = params->source_guid;
        }
        if (!DDS_GUID_equals(&params->related_source_guid, &DDS_GUID_AUTO)) {
            info->related_source_guid = params->related_source_guid;
        }
    }
}

// The QoS property alone decides whether a reader is isolated, so this gives the same answer
// before and after the reader is enabled, unlike a test of r->local.
bool local_history_wanted(const DDS_DataReaderImpl *r)
{
    return property_true(r->qos, DDS_DATA_READER_IS_ISOLATED_PROPERTY);
}

// Gives a condition of an isolated reader its Cyclone entity. There is no Cyclone reader to make a
// read condition on, so a guard condition is used and LocalHistory::refresh() sets its value.
// Calling it again for an enabled condition does nothing.
void local_history_condition_enable(DDS_ConditionImpl *c)
{
    if (c->handle > 0) {
        return;
    }
    const dds_entity_t h = dds_create_guardcondition(DDS_CYCLONEDDS_HANDLE);
    if (h < 0) {
        VESKC_FAIL("isolated reader: create condition: %s", dds_strretcode(h));
        return;
    }
    // Must precede the refresh, which skips conditions without a handle.
    c->handle = h;
    LocalHistory *lh = c->reader->local;
    if (lh != nullptr) {
        // Samples may already be stored, so the trigger is computed now instead of waiting for the
        // next change. The history mutex is released before the condition's own mutex is taken
        // below.
        std::lock_guard<std::mutex> g(lh->mutex);
        lh->refresh(c);
    }
    std::vector<DDS_WaitSetImpl *> wss;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        wss = c->waitsets;
    }
    // Wait-sets that were given the condition before it had a handle are attached now.
    for (auto *ws : wss) {
        dds_waitset_attach(ws->handle, h, (dds_attach_t)(uintptr_t)c);
    }
}

// Creates the history on the first call and keeps the existing one, with its samples and queues,
// on later calls. A failure to enable the topic leaves the reader not enabled but with its history
// in place, which the next call reuses or local_history_free() deletes.
DDS_ReturnCode_t local_history_reader_enable(DDS_DataReaderImpl *r)
{
    if (r->local == nullptr) {
        r->local = new (std::nothrow) LocalHistory;
        if (r->local == nullptr) {
            VESKC_FAIL("isolated reader: out of memory");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        r->local->reader = r;
    }
    // Readers of builtin records are created without a topic, hence the null test.
    if (r->topic != nullptr && !r->topic->enabled) {
        DDS_ReturnCode_t rc = DDS_Entity_enable(r->topic);
        if (rc != DDS_RETCODE_OK) {
            return rc;
        }
    }
    r->enabled = true;
    // Conditions may have been created before the reader was enabled; they get their handles here.
    for (auto *c : r->read_conditions) {
        local_history_condition_enable(c);
    }
    return DDS_RETCODE_OK;
}

void local_history_free(DDS_DataReaderImpl *r)
{
    delete r->local;
    r->local = nullptr;
}

// Release function for the loans of isolated readers. It has to mirror how the read created the
// sample: builtin records were copied by kind, all others were made by the codec.
static void release_local_sample(DDS_DataReaderImpl *r, void *sample)
{
    if (r->builtin != BuiltinKind::None) {
        builtin_record_free(r->builtin, sample);
        return;
    }
    const VESK_TypeCodec &c = r->topic->type->codec;
    c.delete_sample(c.codec_data, sample);
}

// Works in two phases. Under the history mutex it selects samples, copies their payload and info,
// and updates read flags or removes them; after that it decodes into the loan without the mutex,
// so slow decoding does not block writers adding samples. When a condition is given, its masks
// replace the ones passed in.
DDS_ReturnCode_t local_history_read_or_take(DDS_DataReaderImpl *r, bool take, void ***samples, DDS_SampleInfoSeq *info_seq,
                                            DDS_Long max_samples, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                            DDS_InstanceStateMask is, VESK_InstanceSelection sel,
                                            const DDS_InstanceHandle_t *handle, DDS_ConditionImpl *cond)
{
    LocalHistory *lh = r->local;
    DDS_Long limit = r->qos.reader_resource_limits.max_samples_per_read;
    if (limit <= 0) {
        limit = 1024;
    }
    if (max_samples > 0 && max_samples < limit) {
        limit = max_samples;
    }
    std::shared_ptr<DDS_SqlFilter> filter;
    if (cond != nullptr) {
        ss = cond->sample_states;
        vs = cond->view_states;
        is = cond->instance_states;
        if (cond->query != nullptr) {
            filter = cond->query->current();
        }
    }
    if (sel != VESK_ALL_INSTANCES && sel == VESK_THIS_INSTANCE && (handle == nullptr || !handle->isValid)) {
        VESKC_FAIL("read/take instance: nil handle");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Refers to a stored sample by instance and position. It stays usable only while the mutex is
    // held and nothing is erased from that instance.
    struct Pick {
        LhInstance *in;
        size_t index;
        uint64_t order;
    };
    std::vector<Pick> picks;
    std::vector<std::pair<LhSample, DDS_SampleInfo>> out_samples;
    {
        std::lock_guard<std::mutex> g(lh->mutex);
        Key hk{};
        if (handle != nullptr && handle->isValid) {
            memcpy(hk.data(), handle->keyHash.value, 16);
        }
        auto consider = [&](LhInstance &in) {
            for (size_t i = 0; i < in.samples.size(); i++) {
                if (lh->matches(in, in.samples[i], ss, vs, is, filter.get())) {
                    picks.push_back({&in, i, in.samples[i].order});
                }
            }
        };
        // An unknown handle is an error, whereas a known instance without matching samples ends
        // below as no data.
        if (sel == VESK_THIS_INSTANCE) {
            auto it = lh->instances.find(hk);
            if (it == lh->instances.end()) {
                return DDS_RETCODE_BAD_PARAMETER;
            }
            consider(it->second);
        } else if (sel == VESK_NEXT_INSTANCE) {
            // upper_bound finds the first key greater than the handle, and the handle's own
            // instance need not exist any more. A nil handle starts at the first instance. The
            // loop passes over instances without a match and stops after the first that has one.
            auto it = handle != nullptr && handle->isValid ? lh->instances.upper_bound(hk) : lh->instances.begin();
            for (; it != lh->instances.end() && picks.empty(); ++it) {
                consider(it->second);
            }
        } else {
            for (auto &kv : lh->instances) {
                consider(kv.second);
            }
            // The instances were visited in key order, so the picks are put back into arrival
            // order. The other two selections cover a single instance, whose deque is already in
            // that order.
            std::sort(picks.begin(), picks.end(), [](const Pick &a, const Pick &b) { return a.order < b.order; });
        }
        // Cut before the ranks are computed, so that they count only samples that are really
        // returned.
        if (picks.size() > (size_t)limit) {
            picks.resize((size_t)limit);
        }
        if (picks.empty()) {
            return DDS_RETCODE_NO_DATA;
        }
        // Sample ranks: samples of the same instance that follow in this collection.
        std::map<LhInstance *, DDS_Long> remaining;
        for (auto &p : picks) {
            remaining[p.in]++;
        }
        for (auto &p : picks) {
            LhSample &s = p.in->samples[p.index];
            DDS_SampleInfo info = s.info;
            info.sample_state = s.read ? DDS_READ_SAMPLE_STATE : DDS_NOT_READ_SAMPLE_STATE;
            info.view_state = p.in->view_new ? DDS_NEW_VIEW_STATE : DDS_NOT_NEW_VIEW_STATE;
            info.instance_state = p.in->state;
            info.disposed_generation_count = p.in->disposed_generation;
            info.no_writers_generation_count = p.in->no_writers_generation;
            // Counts down within each instance: three returned samples of one instance get the
            // ranks 2, 1 and 0, whatever samples of other instances lie between them.
            info.sample_rank = --remaining[p.in];
            info.valid_data = s.valid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            out_samples.emplace_back(LhSample{}, info);
            // Copied, not moved, because a read leaves the sample in the history. The record is
            // shared by pointer at this stage, and the reader gets its own copy below.
            out_samples.back().first.bytes = s.bytes;
            out_samples.back().first.record = s.record;
            out_samples.back().first.valid = s.valid;
            // Set after the state was reported, so the first read still shows the sample as not
            // read.
            s.read = true;
        }
        // Done in a second pass, so that all samples of an instance in this collection report the
        // same view state.
        for (auto &p : picks) {
            p.in->view_new = false;
        }
        if (take) {
            // Remove picked samples, highest index first within each instance.
            std::sort(picks.begin(), picks.end(), [](const Pick &a, const Pick &b) {
                // Erasing from the back keeps the remaining positions valid: with indexes 0 and 2
                // picked, erasing 0 first would move the sample at 2 down to 1.
                return a.in != b.in ? a.in < b.in : a.index > b.index;
            });
            for (auto &p : picks) {
                p.in->samples.erase(p.in->samples.begin() + (std::ptrdiff_t)p.index);
                lh->total--;
            }
            // Drops instances that have nothing left to tell: no samples, not alive and no
            // writers. It looks at all instances, not only those just taken from. A disposed
            // instance whose writer has not unregistered stays, so that its generation counts go
            // on if data arrives again.
            for (auto it = lh->instances.begin(); it != lh->instances.end();) {
                if (it->second.samples.empty() && it->second.state != DDS_ALIVE_INSTANCE_STATE && it->second.writers.empty()) {
                    it = lh->instances.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Samples were marked read or removed, so the triggers can have changed. This is still
        // under the mutex, as refresh() requires.
        lh->update_conditions();
    }
    DDS_SampleInfo *infos;
    DDS_SampleInfo **infoptrs;
    void **out = loan_new(r, (uint32_t)out_samples.size(), release_local_sample, &infos, &infoptrs);
    if (out == nullptr) {
        VESKC_FAIL("isolated reader: out of memory for a loan of %u samples", (unsigned)out_samples.size());
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    // Builtin records are copied structures with no codec and no topic, so they take a separate
    // path before the codec is fetched. They are also not added to the counters.
    if (r->builtin != BuiltinKind::None) {
        for (size_t i = 0; i < out_samples.size(); i++) {
            infos[i] = out_samples[i].second;
            infoptrs[i] = &infos[i];
            out[i] = nullptr;
            if (out_samples[i].first.valid) {
                out[i] = builtin_record_copy(r->builtin, out_samples[i].first.record.get());
                if (out[i] == nullptr) {
                    VESKC_FAIL("isolated reader: out of memory for a builtin record");
                    infos[i].valid_data = DDS_BOOLEAN_FALSE;
                }
            }
        }
        *samples = out;
        *info_seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        DDS_SampleInfoSeq_loan_discontiguous(info_seq, infoptrs, (DDS_Long)out_samples.size(), (DDS_Long)out_samples.size());
        DDS_SampleInfoSeq_set_read_tokenI(info_seq, out, r);
        return DDS_RETCODE_OK;
    }
    const VESK_TypeCodec &codec = lh->codec();
    uint64_t with_data = 0;
    for (size_t i = 0; i < out_samples.size(); i++) {
        infos[i] = out_samples[i].second;
        infoptrs[i] = &infos[i];
        out[i] = nullptr;
        if (out_samples[i].first.valid) {
            void *sample = codec.create_sample(codec.codec_data);
            const auto &b = out_samples[i].first.bytes;
            // Covers both a failed allocation and bytes that do not decode. The entry keeps its
            // place in the loan without data, so the other samples can still be delivered.
            if (sample == nullptr ||
                !codec.deserialize(codec.codec_data, sample, b.data(), (DDS_UnsignedLong)b.size(), DDS_BOOLEAN_FALSE)) {
                VESKC_FAIL("isolated reader: a stored sample does not decode");
                if (sample != nullptr) {
                    codec.delete_sample(codec.codec_data, sample);
                }
                sample = nullptr;
                infos[i].valid_data = DDS_BOOLEAN_FALSE;
            } else {
                with_data++;
            }
            out[i] = sample;
        }
    }
    if (r->counters != nullptr && with_data != 0) {
        endpoint_counters_add(r->counters, with_data, 0); // the reader's received samples
    }
    *samples = out;
    *info_seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleInfoSeq_loan_discontiguous(info_seq, infoptrs, (DDS_Long)out_samples.size(), (DDS_Long)out_samples.size());
    DDS_SampleInfoSeq_set_read_tokenI(info_seq, out, r);
    return DDS_RETCODE_OK;
}

} // namespace veskc

namespace {

// The values are used as numbers: they index the message texts in add() and are passed to
// wire_queue_add(), so the order matters.
enum class Op { Sample, Dispose, Unregister };

// Returns the history or reports why there is none, using the operation's text as prefix. Callers
// must still choose the return code.
LocalHistory *history_of(DDS_DataReader *r, const char *what)
{
    if (r == nullptr) {
        VESKC_FAIL("%s: null reader", what);
        return nullptr;
    }
    if (r->local == nullptr) {
        VESKC_FAIL("%s: the reader is not enabled, or a reader of builtin records that is not isolated", what);
        return nullptr;
    }
    return r->local;
}

// Calls the listener if it is set and the mask has the data-available bit. Callers must have
// released the history mutex: a listener that reads its reader locks that mutex again, and
// std::mutex is not recursive.
void notify_data(DDS_DataReaderImpl *r)
{
    const DDS_DataReaderListener l = r->listener.get();
    if (l.on_data_available != nullptr && (r->mask.load() & DDS_DATA_AVAILABLE_STATUS) != 0) {
        // A counter instead of a flag, so that a callback nested inside another one does not clear
        // the mark when it returns.
        t_in_listener++;
        l.on_data_available(l.as_listener.listener_data, r);
        t_in_listener--;
    }
}

// Common path of add sample, dispose and unregister. It finds the instance key and serializes the
// payload without the history mutex, then stores under it, updates the conditions and finally
// notifies the listener. Readers without a local history but with wire queues are passed on to
// those.
DDS_ReturnCode_t add(DDS_DataReader *r, const DDS_GUID_t *guid, const void *sample, const DDS_WriteParams_t *params, Op op)
{
    static const char *names[] = {"add sample to remote writer queue", "add dispose to remote writer queue",
                                  "add unregister to remote writer queue"};
    const char *what = names[(int)op];
    // The redundancy check and the history's store go together for the reader's position.
    const std::unique_lock<std::mutex> held = reader_state_hold_queued(r);
    if (r != nullptr && r->local == nullptr && r->queues != nullptr && guid != nullptr) {
        return wire_queue_add(r, *guid, sample, params, (int)op);
    }
    LocalHistory *lh = history_of(r, what);
    if (lh == nullptr || guid == nullptr) {
        if (lh != nullptr) {
            VESKC_FAIL("%s: null writer GUID", what);
        }
        return DDS_RETCODE_BAD_PARAMETER;
    }
    Key key{};
    VESK_Bytes bytes{nullptr, 0};
    std::shared_ptr<void> record;
    const BuiltinKind kind = r->builtin;
    if (kind != BuiltinKind::None && sample != nullptr) {
        // Builtin records: keyed by the GUID in their first member; the record is kept as a copy.
        DDS_GUID_t g;
        DDS_BuiltinTopicKey_to_guid(static_cast<const DDS_BuiltinTopicKey_t *>(sample), &g);
        memcpy(key.data(), g.value, 16);
        // Only a sample keeps the record; a dispose or unregister needs just the key taken from
        // it. The deleter carries the kind, so the record is freed the right way when its last
        // holder goes.
        if (op == Op::Sample) {
            record.reset(builtin_record_copy(kind, sample), [kind](void *p) { builtin_record_free(kind, p); });
            if (record == nullptr) {
                VESKC_FAIL("%s: the record does not copy", what);
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
        }
    } else if (kind != BuiltinKind::None && op != Op::Sample && params != nullptr && params->handle.isValid) {
        memcpy(key.data(), params->handle.keyHash.value, 16);
    } else if (kind != BuiltinKind::None) {
        VESKC_FAIL("%s: no record and no instance handle", what);
        return DDS_RETCODE_BAD_PARAMETER;
    } else if (sample != nullptr) {
        const VESK_TypeCodec &codec = lh->codec();
        DDS_Octet kh[16] = {0};
        // The flag before the outputs is true for a dispose or unregister, which need only the
        // key. The same call yields the key hash, so a sample need not be decoded again to find
        // its instance.
        if (!codec.serialize(codec.codec_data, sample, VESK_CODEC_XCDR2, op != Op::Sample ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                             &bytes, kh)) {
            VESKC_FAIL("%s: the sample does not serialize", what);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        // A type without a key leaves the key at its initial value, so all of its samples fall
        // into a single instance.
        if (codec.keyed) {
            memcpy(key.data(), kh, 16);
        }
    } else if (op != Op::Sample && params != nullptr && params->handle.isValid) {
        memcpy(key.data(), params->handle.keyHash.value, 16);
    } else {
        VESKC_FAIL("%s: no sample and no instance handle", what);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::vector<uint8_t> owned;
    if (bytes.data != nullptr) {
        if (op == Op::Sample) {
            owned.assign(bytes.data, bytes.data + bytes.length);
        }
        // The codec's buffer belongs to this function and is given back with free(), so a codec
        // has to allocate it accordingly. The bytes were copied into a vector first when they are
        // needed.
        free(bytes.data);
    }
    // The queue is looked for before the redundancy filter marks the sample as delivered: a
    // sample refused for want of a queue is delivered when added again once it exists.
    {
        std::lock_guard<std::mutex> g(lh->mutex);
        if (lh->queues.find(guid_key(*guid)) == lh->queues.end()) {
            VESKC_FAIL("%s: no queue for this writer GUID", what);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    QueuedMark mark;
    // Samples of ordinary types can reach the reader on more than one path, and a copy seen before
    // is reported as success. The bytes must still be in `owned` here, so they are moved into the
    // history only after this check.
    if (op == Op::Sample && kind == BuiltinKind::None &&
        !reader_state_check_queued(r, *guid, key.data(), params, owned, &mark)) {
        return DDS_RETCODE_OK; // already delivered through another path
    }
    {
        std::lock_guard<std::mutex> g(lh->mutex);
        // Looked up again because the mutex was released in between, and the queue may have been
        // deleted meanwhile.
        auto q = lh->queues.find(guid_key(*guid));
        if (q == lh->queues.end()) {
            VESKC_FAIL("%s: no queue for this writer GUID", what);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        auto it = lh->instances.find(key);
        if (it == lh->instances.end()) {
            if (op != Op::Sample && kind != BuiltinKind::None) {
                return DDS_RETCODE_OK; // builtin records: an endpoint this reader never held left
            }
            // Without stored data there is no instance whose state could change, so nothing is
            // created for a dispose or unregister.
            if (op != Op::Sample) {
                VESKC_FAIL("%s: unknown instance", what);
                return DDS_RETCODE_BAD_PARAMETER;
            }
            if (!lh->room_for(nullptr)) {
                VESKC_FAIL("%s: instance limit reached", what);
                return DDS_RETCODE_OUT_OF_RESOURCES;
            }
            LhInstance in;
            in.key = key;
            it = lh->instances.emplace(key, std::move(in)).first;
        }
        LhInstance &in = it->second;
        // Applies to state changes as well, since they occupy an entry in the history. Under
        // KEEP_LAST it always passes.
        if (!lh->room_for(&in)) {
            VESKC_FAIL("%s: history full (KEEP_ALL resource limits)", what);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        LhSample s;
        lh->fill_info(s, *guid, q->second, params, key);
        switch (op) {
        case Op::Sample:
            // Data revives an instance that was disposed or had no writers. The counter that goes
            // up depends on the state it comes from, so the test must run before the state is set
            // to alive.
            if (in.state != DDS_ALIVE_INSTANCE_STATE) {
                if (in.state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
                    in.disposed_generation++;
                } else {
                    in.no_writers_generation++;
                }
                in.state = DDS_ALIVE_INSTANCE_STATE;
                in.view_new = true;
            }
            in.writers.insert(guid_key(*guid));
            s.valid = true;
            s.bytes = std::move(owned);
            s.record = std::move(record);
            lh->insert(in, std::move(s));
            // Marked only after the insert: the refusals above return without marking, so a sample
            // turned away by a resource limit can be added again.
            reader_state_mark_queued(r, mark); // stored: a later copy is redundant
            break;
        case Op::Dispose:
            // A second dispose changes nothing, so it adds no entry and causes no notification.
            if (in.state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
                return DDS_RETCODE_OK;
            }
            in.state = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
            lh->insert(in, std::move(s));
            break;
        case Op::Unregister:
            in.writers.erase(guid_key(*guid));
            // Only the last writer's leaving changes the state. With writers A and B, A's
            // unregister returns here and B's goes on. An instance already disposed keeps that
            // state, though its writer is still removed from the set.
            if (!in.writers.empty() || in.state != DDS_ALIVE_INSTANCE_STATE) {
                return DDS_RETCODE_OK;
            }
            in.state = DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
            lh->insert(in, std::move(s));
            break;
        }
        lh->update_conditions();
    }
    notify_data(r);
    return DDS_RETCODE_OK;
}

} // namespace

extern "C" {

DDS_Boolean DDS_DataReader_is_isolatedI(DDS_DataReader *r)
{
    return r != nullptr && local_history_wanted(r) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Creates the queue that later adds for this writer need. If it already exists, emplace() leaves
// it alone, so its sequence numbers go on instead of restarting at 1. The QoS matters only to wire
// queues.
DDS_ReturnCode_t DDS_DataReader_assert_remote_writer_queue(DDS_DataReader *r, const DDS_GUID_t *guid,
                                                           const struct DDS_DataWriterQos *qos)
{
    if (r != nullptr && r->local == nullptr && r->queues != nullptr && guid != nullptr) {
        return wire_queue_assert(r, *guid, qos);
    }
    LocalHistory *lh = history_of(r, "assert remote writer queue");
    if (lh == nullptr || guid == nullptr) {
        return lh == nullptr ? DDS_RETCODE_PRECONDITION_NOT_MET : DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(lh->mutex);
    lh->queues.emplace(guid_key(*guid), Queue{});
    return DDS_RETCODE_OK;
}

// Removes a writer's queue and treats the removal as the writer's departure from the instances it
// wrote. The samples it added stay readable.
DDS_ReturnCode_t DDS_DataReader_delete_remote_writer_queue(DDS_DataReader *r, const DDS_GUID_t *guid)
{
    if (r != nullptr && r->local == nullptr && r->queues != nullptr && guid != nullptr) {
        return wire_queue_delete(r, *guid);
    }
    LocalHistory *lh = history_of(r, "delete remote writer queue");
    if (lh == nullptr || guid == nullptr) {
        return lh == nullptr ? DDS_RETCODE_PRECONDITION_NOT_MET : DDS_RETCODE_BAD_PARAMETER;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(lh->mutex);
        auto q = lh->queues.find(guid_key(*guid));
        if (q == lh->queues.end()) {
            VESKC_FAIL("delete remote writer queue: no queue for this writer GUID");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        for (auto &kv : lh->instances) {
            LhInstance &in = kv.second;
            // The erase comes first in the test and so runs for disposed instances too. Only an
            // alive instance that has just lost its last writer gets a new state and an entry
            // telling the reader of it.
            if (in.writers.erase(guid_key(*guid)) > 0 && in.writers.empty() && in.state == DDS_ALIVE_INSTANCE_STATE) {
                in.state = DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
                LhSample s;
                // Takes the next number from the queue that is going away, so the queue is erased
                // only after this loop.
                lh->fill_info(s, *guid, q->second, nullptr, in.key);
                lh->insert(in, std::move(s));
                changed = true;
            }
        }
        lh->queues.erase(q);
        lh->update_conditions();
    }
    // The listener is called once, however many instances changed, and only after the mutex is
    // released.
    if (changed) {
        notify_data(r);
    }
    return DDS_RETCODE_OK;
}

// A null sample is refused here, since add() would otherwise complain about a missing instance
// handle, which is no substitute for data.
DDS_ReturnCode_t DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(DDS_DataReader *r, const DDS_GUID_t *guid,
                                                                          const void *sample,
                                                                          const DDS_WriteParams_t *params)
{
    if (sample == nullptr) {
        VESKC_FAIL("add sample to remote writer queue: null sample");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return add(r, guid, sample, params, Op::Sample);
}

// The key sample may be null if the parameters carry a valid instance handle; add() rejects the
// call when both are missing. The same holds for unregister.
DDS_ReturnCode_t DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(DDS_DataReader *r, const DDS_GUID_t *guid,
                                                                           const void *key_sample,
                                                                           const DDS_WriteParams_t *params)
{
    return add(r, guid, key_sample, params, Op::Dispose);
}

DDS_ReturnCode_t DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(DDS_DataReader *r, const DDS_GUID_t *guid,
                                                                              const void *key_sample,
                                                                              const DDS_WriteParams_t *params)
{
    return add(r, guid, key_sample, params, Op::Unregister);
}

// Creates an isolated reader for one of the three builtin topics handled below, without a topic
// object: the kind alone says how records are copied and freed. The QoS must ask for isolation,
// because there is no other way to feed such a reader here.
DDS_DataReader *DDS_Subscriber_create_builtin_isolated_datareaderI(DDS_Subscriber *s, const char *topic_name,
                                                                  const struct DDS_DataReaderQos *qos,
                                                                  const DDS_DataReaderListener *listener,
                                                                  DDS_StatusMask mask)
{
    if (s == nullptr || topic_name == nullptr || qos == nullptr || !s->builtin) {
        VESKC_FAIL("create builtin isolated reader: bad parameter (a builtin subscriber, a topic name and a QoS)");
        return nullptr;
    }
    const BuiltinKind kind = strcmp(topic_name, DDS_PARTICIPANT_TOPIC_NAME) == 0    ? BuiltinKind::Participant
                             : strcmp(topic_name, DDS_PUBLICATION_TOPIC_NAME) == 0  ? BuiltinKind::Publication
                             : strcmp(topic_name, DDS_SUBSCRIPTION_TOPIC_NAME) == 0 ? BuiltinKind::Subscription
                                                                                    : BuiltinKind::None;
    if (kind == BuiltinKind::None) {
        VESKC_FAIL("create builtin isolated reader: \"%s\" is not a builtin topic", topic_name);
        return nullptr;
    }
    // Taken before the deleted flag is tested and held until the reader is in the subscriber's
    // list, so under this lock the subscriber cannot change between the check and the insertion.
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (s->deleted) {
        VESKC_FAIL("create builtin isolated reader: the subscriber was deleted");
        return nullptr;
    }
    auto *r = new (std::nothrow) DDS_DataReaderImpl;
    if (r == nullptr) {
        VESKC_FAIL("out of memory for a reader");
        return nullptr;
    }
    r->parent = s;
    r->participant = s->participant;
    r->builtin = kind;
    if (DDS_DataReaderQos_copy(&r->qos, qos) != DDS_RETCODE_OK) {
        VESKC_FAIL("copy reader qos");
        delete r;
        return nullptr;
    }
    if (!local_history_wanted(r)) {
        VESKC_FAIL("create builtin isolated reader: the QoS lacks \"%s\"", DDS_DATA_READER_IS_ISOLATED_PROPERTY);
        DDS_DataReaderQos_finalize(&r->qos);
        delete r;
        return nullptr;
    }
    if (listener != nullptr) {
        r->listener.set(*listener);
        r->mask = mask;
    }
    // If enabling fails, the history may already exist, so it is freed along with the QoS. The
    // reader joins the subscriber's list only after this point, so a failed one is not left there.
    if (s->enabled && local_history_reader_enable(r) != DDS_RETCODE_OK) {
        DDS_DataReaderQos_finalize(&r->qos);
        local_history_free(r);
        delete r;
        return nullptr;
    }
    s->readers.push_back(r);
    return r;
}

// ---- query conditions -------------------------------------------------------------------------------
static std::shared_ptr<DDS_SqlFilter> compile_query(DDS_DataReaderImpl *r, const std::string &expr,
                                                    const std::vector<std::string> &params)
{
    const DDS_TypeCode *tc = static_cast<const DDS_TypeCode *>(r->topic->type->codec.type_code);
    if (tc == nullptr) {
        VESKC_FAIL("query condition: the reader's type has no type code");
        return nullptr;
    }
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&seq, (DDS_Long)params.size(), (DDS_Long)params.size());
    for (size_t i = 0; i < params.size(); i++) {
        DDS_String_replace(DDS_StringSeq_get_reference(&seq, (DDS_Long)i), params[i].c_str());
    }
    DDS_SqlFilterError err;
    DDS_SqlFilter *f = DDS_SqlFilter_compile(tc, expr.c_str(), &seq, &err);
    DDS_StringSeq_finalize(&seq);
    if (f == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<DDS_SqlFilter>(f, DDS_SqlFilter_delete);
}

// A null sequence gives an empty list and a null element an empty string, so the callers need not
// test for either.
static std::vector<std::string> seq_strings(const DDS_StringSeq *s)
{
    std::vector<std::string> v;
    for (DDS_Long i = 0; s != nullptr && i < DDS_StringSeq_get_length(s); i++) {
        char *const *p = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(s), i);
        v.emplace_back(p != nullptr && *p != nullptr ? *p : "");
    }
    return v;
}

// Builds the query first and the condition second, so a bad expression fails before anything is
// registered. Wire readers also need a filter slot and a Cyclone query condition; isolated readers
// evaluate the filter in their own history.
DDS_QueryCondition *DDS_DataReader_create_querycondition(DDS_DataReader *r, DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                         DDS_InstanceStateMask is, const char *expression,
                                                         const DDS_StringSeq *parameters)
{
    if (r == nullptr || expression == nullptr) {
        VESKC_FAIL("create query condition: bad parameter");
        return nullptr;
    }
    if (r->builtin != BuiltinKind::None) {
        VESKC_FAIL("create query condition: not on builtin readers");
        return nullptr;
    }
    const bool wire = !local_history_wanted(r);
    auto q = std::make_unique<QueryState>();
    q->expression = expression;
    q->parameters = seq_strings(parameters);
    q->filter = compile_query(r, q->expression, q->parameters);
    if (q->filter == nullptr) {
        return nullptr;
    }
    if (wire) {
        // The slot has to be filled before query_condition_rebuild() runs, because the slot number
        // selects the filter function given to Cyclone.
        q->slot = slot_acquire(q.get());
        if (q->slot < 0) {
            VESKC_FAIL("create query condition: more than %d query conditions of wire readers", kQuerySlots);
            return nullptr;
        }
    }
    DDS_ReadCondition *c = DDS_DataReader_create_readcondition(r, ss, vs, is);
    if (c == nullptr) {
        // The slot still points at the query state that the unique_ptr deletes on return, so it
        // must be cleared first.
        slot_release(q->slot);
        return nullptr;
    }
    // From here the condition owns the query state, which query_state_free() later deletes.
    c->query = q.release();
    if (wire) {
        query_condition_rebuild(c);
        return c;
    }
    if (r->local != nullptr) {
        // The trigger is computed again now that the query is attached; before this line the
        // condition would have matched by its masks alone.
        std::lock_guard<std::mutex> g(r->local->mutex);
        r->local->refresh(c);
    }
    return c;
}

DDS_ReadCondition *DDS_QueryCondition_as_readcondition(DDS_QueryCondition *c) { return c; }
DDS_Condition *DDS_QueryCondition_as_condition(DDS_QueryCondition *c) { return c; }

// The pointer belongs to the condition and is valid as long as its query state exists. Null is
// returned for a condition without a query.
const char *DDS_QueryCondition_get_query_expression(DDS_QueryCondition *c)
{
    return c != nullptr && c->query != nullptr ? c->query->expression.c_str() : nullptr;
}

// Copies the current parameters into the caller's sequence under the query's mutex, so a parameter
// change at the same time cannot give a mixture of old and new strings.
DDS_ReturnCode_t DDS_QueryCondition_get_query_parameters(DDS_QueryCondition *c, DDS_StringSeq *parameters)
{
    if (c == nullptr || c->query == nullptr || parameters == nullptr) {
        VESKC_FAIL("get query parameters: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(c->query->mutex);
    const auto &v = c->query->parameters;
    if (!DDS_StringSeq_ensure_length(parameters, (DDS_Long)v.size(), (DDS_Long)v.size())) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < v.size(); i++) {
        char **p = DDS_StringSeq_get_reference(parameters, (DDS_Long)i);
        // The sequence owns its strings, so the previous one is freed before a fresh copy takes
        // its place.
        DDS_String_free(*p);
        *p = DDS_String_dup(v[i].c_str());
    }
    return DDS_RETCODE_OK;
}

// Compiles the new filter before touching anything, so parameters that do not compile leave the
// old ones in force. Parameters and filter are then swapped together.
DDS_ReturnCode_t DDS_QueryCondition_set_query_parameters(DDS_QueryCondition *c, const DDS_StringSeq *parameters)
{
    if (c == nullptr || c->query == nullptr) {
        VESKC_FAIL("set query parameters: not a query condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::vector<std::string> v = seq_strings(parameters);
    std::shared_ptr<DDS_SqlFilter> f = compile_query(c->reader, c->query->expression, v);
    if (f == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> g(c->query->mutex);
        c->query->parameters = std::move(v);
        c->query->filter = std::move(f);
    }
    // The query's mutex was released first on purpose: refresh() takes the history mutex and then
    // the query's, and taking them here in the opposite order could deadlock. An isolated reader
    // not yet enabled goes to the other branch, where the rebuild returns at once.
    if (c->reader->local != nullptr) {
        std::lock_guard<std::mutex> g(c->reader->local->mutex);
        c->reader->local->update_conditions();
    } else {
        query_condition_rebuild(c);
    }
    return DDS_RETCODE_OK;
}

} // extern "C"

// Clears the slot before the delete, so that a filter function called later finds it empty and
// rejects the sample. A null query, as of a plain read condition, is accepted.
void veskc::query_state_free(QueryState *q)
{
    if (q != nullptr) {
        slot_release(q->slot);
    }
    delete q;
}
