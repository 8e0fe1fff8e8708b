// Durable-history writers: the acknowledgement state of durable subscriptions (kept per name for
// the persistence service, and in the writer's WH file when it has one) and, with
// "dds.data_writer.history.enable_virtual_writer_info_tracking" = "1", which sources the writer's
// history holds. The tracking mirrors the history Cyclone serves: per instance the sources of its
// samples in write order, at most `history.depth` of them for KEEP_LAST, none after an unregister.
#include <deque>

#include "internal.hpp"
#include "vesk/dds/durable_history.h"

namespace veskc {

namespace {
using Guid16 = std::array<uint8_t, 16>;

// One source's share of the history: `count` is the number of entries with its GUID across the
// deques of `instances`. The entry stays in the map when the count reaches 0, so an emptied source
// can still be listed with its last stamp.
struct Source {
    uint64_t last_stamp = 0;
    int32_t count = 0;
};

// Joins the two halves so that sequence numbers compare as plain integers: high 1, low 5 gives
// 4294967301.
int64_t sn_value(const DDS_SequenceNumber_t &s) { return ((int64_t)s.high << 32) | s.low; }
} // namespace

// `mutex` guards the maps, the flag and the callback pair. `tracking`, `keep_last` and `depth` are
// set before the object is attached to the writer and are read without it.
struct VirtualWriters {
    std::mutex mutex;
    bool tracking = false;
    bool keep_last = false;
    size_t depth = 1;
    std::map<Guid16, std::deque<Guid16>> instances; // key hash -> sources of its samples
    std::map<Guid16, Source> sources;
    // Raised when a source loses its last sample, with or without a callback installed, and
    // lowered when the list of sources is fetched.
    bool empty_flag = false;
    DDS_EmptyVirtualWriterCallback callback = nullptr;
    void *callback_data = nullptr;
    // By subscription name. An empty record list is not stored: setting one erases the name and
    // restoring one is ignored.
    std::map<std::string, std::vector<VirtualWriterRecord>> subscriptions;
};

// A virtual GUID set in the QoS wins; an all-zero one counts as unset, and the GUID is then
// derived from the writer's instance handle.
DDS_GUID_t writer_virtual_guid(DDS_DataWriterImpl *w)
{
    DDS_GUID_t g{};
    if (!guid_is_zero(w->qos.protocol.virtual_guid)) {
        g = w->qos.protocol.virtual_guid;
    } else {
        DDS_GUID_from_instance_handle(&g, &w->ihandle);
    }
    return g;
}

// A second call keeps the existing state. Other kinds of writer keep a null pointer, which the
// functions below take to mean that there is nothing to track or acknowledge.
void virtual_writers_open(DDS_DataWriterImpl *w)
{
    if (!durable_history_writer(w->qos) || w->virtual_writers != nullptr) return;
    auto *v = new VirtualWriters;
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(
        &w->qos.property, "dds.data_writer.history.enable_virtual_writer_info_tracking");
    // The value is compared as text, so "true" leaves tracking off; the subscription records work
    // either way.
    v->tracking = p != nullptr && p->value != nullptr && strcmp(p->value, "1") == 0;
    v->keep_last = w->qos.history.kind == DDS_KEEP_LAST_HISTORY_QOS;
    // A depth of 0 or less becomes 1, so that under KEEP_LAST the newest sample of an instance
    // stays in its deque.
    v->depth = w->qos.history.depth > 0 ? (size_t)w->qos.history.depth : 1;
    w->virtual_writers = v;
}

void virtual_writers_close(DDS_DataWriterImpl *w)
{
    delete w->virtual_writers;
    w->virtual_writers = nullptr;
}

// Mirrors one write or unregister in the per-instance deques and the source counts, collecting the
// sources that fall to 0. With KEEP_LAST depth 2 and an instance holding A, B, a write from C
// makes it A, B, C; A is then taken off the front, and if that was A's only sample in the whole
// history, A is reported as empty.
void virtual_writers_record(DDS_DataWriterImpl *w, const uint8_t key_hash[16], const DDS_GUID_t &source, uint64_t stamp,
                            uint32_t statusinfo)
{
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr || !v->tracking) return;
    std::vector<DDS_VirtualWriterInfo> emptied;
    DDS_EmptyVirtualWriterCallback cb = nullptr;
    void *cb_data = nullptr;
    {
        std::lock_guard<std::mutex> lk(v->mutex);
        Guid16 kh{}, src{};
        memcpy(kh.data(), key_hash, 16);
        memcpy(src.data(), source.value, 16);
        // Takes one sample off a source. A source with two samples in an unregistered instance is
        // dropped twice and reported once, when its count goes from 1 to 0.
        auto drop = [&](const Guid16 &s) {
            auto it = v->sources.find(s);
            if (it == v->sources.end() || it->second.count == 0) return;
            if (--it->second.count == 0) {
                DDS_VirtualWriterInfo info{};
                memcpy(info.virtual_guid.value, s.data(), 16);
                info.last_stamp = it->second.last_stamp;
                emptied.push_back(info);
            }
        };
        Source &own = v->sources[src];
        // The stamp of the latest call, not the greatest one seen; an unregister updates it too,
        // though it adds no sample.
        own.last_stamp = stamp;
        std::deque<Guid16> &history = v->instances[kh];
        if (statusinfo & NN_STATUSINFO_UNREGISTER) {
            // The loop must come before the erase, which destroys the deque that `history` refers
            // to.
            for (const Guid16 &s : history) drop(s);
            v->instances.erase(kh);
        } else {
            // Counted before the eviction below: at depth 1 a source replacing its own sample goes
            // 1, 2, 1. The other order would pass through 0 and report it as empty while it still
            // has a sample.
            own.count++;
            history.push_back(src);
            while (v->keep_last && history.size() > v->depth) {
                const Guid16 oldest = history.front();
                history.pop_front();
                drop(oldest);
            }
        }
        if (!emptied.empty()) {
            v->empty_flag = true;
            cb = v->callback;
            cb_data = v->callback_data;
        }
    }
    // Called with the mutex released, as a callback that fetches the list or replaces itself locks
    // the same non-recursive mutex. The callback and its data were copied together under the lock,
    // so they belong to each other.
    for (const DDS_VirtualWriterInfo &info : emptied) {
        if (cb != nullptr) cb(cb_data, w, &info);
    }
}

// A sample written with an identity in its parameters is credited to that original writer; one
// without is credited to this writer's own virtual GUID. The status bits are passed on so that an
// unregister empties the instance instead of adding to it.
void virtual_writers_on_write(DDS_DataWriterImpl *w, const Serdata *d, const DDS_WriteParams_t *params)
{
    if (w->virtual_writers == nullptr || !w->virtual_writers->tracking) return;
    const bool has_identity = params != nullptr && guid_is_given(params->identity.writer_guid);
    const DDS_GUID_t source = has_identity ? params->identity.writer_guid : writer_virtual_guid(w);
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    if (has_identity) info.original_publication_virtual_sequence_number = params->identity.sequence_number;
    info.source_timestamp = time_from_cyclone(d->c.timestamp.v);
    virtual_writers_record(w, d->keyhash, source, DDS_SampleInfo_get_stampI(&info), d->c.statusinfo);
}

bool virtual_writers_empty_flag(DDS_DataWriterImpl *w)
{
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr) return false;
    std::lock_guard<std::mutex> lk(v->mutex);
    return v->empty_flag;
}

// Puts records back in memory without saving them. They are stored as given: the sorting and
// merging done when a subscription is set is not repeated here.
void virtual_writers_restore_subscription(DDS_DataWriterImpl *w, const std::string &name,
                                          std::vector<VirtualWriterRecord> records)
{
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr || records.empty()) return;
    std::lock_guard<std::mutex> lk(v->mutex);
    v->subscriptions[name] = std::move(records);
}

} // namespace veskc

using namespace veskc;

extern "C" {

// Replaces what is kept under `name`; a count of 0 removes it. The records are checked and built
// in full before anything is saved, so a bad interval leaves the earlier state as it was.
DDS_ReturnCode_t DDS_DataWriter_set_durable_subscription_infoI(
    DDS_DataWriter *w, const char *name, const VESK_WriterHistory_DurableSubscriptionVirtualWriter *vws,
    DDS_UnsignedLong count)
{
    if (w == nullptr || name == nullptr || (count > 0 && vws == nullptr)) {
        VESKC_FAIL("bad parameter: set durable subscription info");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr) {
        VESKC_FAIL("set durable subscription info: not an enabled durable-history writer");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::vector<VirtualWriterRecord> records;
    for (DDS_UnsignedLong i = 0; i < count; i++) {
        VirtualWriterRecord r;
        memcpy(r.guid, vws[i].guid, sizeof r.guid);
        if (vws[i].interval_count > 0 && vws[i].intervals == nullptr) {
            VESKC_FAIL("bad parameter: set durable subscription info: intervals missing");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        std::vector<VESK_SequenceNumberInterval> in(vws[i].intervals, vws[i].intervals + vws[i].interval_count);
        // Once sorted by start, an interval can only touch or overlap the last one merged, so one
        // pass is enough.
        std::sort(in.begin(), in.end(), [](const auto &a, const auto &b) { return sn_value(a.first) < sn_value(b.first); });
        for (const auto &iv : in) {
            if (sn_value(iv.last) < sn_value(iv.first)) {
                VESKC_FAIL("bad parameter: set durable subscription info: an interval ends before it starts");
                return DDS_RETCODE_BAD_PARAMETER;
            }
            // The + 1 joins neighbours as well as overlaps: [5,9], [1,4], [8,12], [14,15] become
            // [1,12], [14,15], as 5 follows 4 directly while 13 is missing.
            if (!r.intervals.empty() && sn_value(iv.first) <= sn_value(r.intervals.back().last) + 1) {
                // An interval that lies inside the previous one must not shorten it: [1,10] then
                // [2,3] stays [1,10].
                if (sn_value(iv.last) > sn_value(r.intervals.back().last)) r.intervals.back().last = iv.last;
            } else {
                r.intervals.push_back(iv);
            }
        }
        records.push_back(std::move(r));
    }
    // The map in memory changes only when the save runs this callback, which moves the contents
    // out of `records`; the save's return code is the caller's result.
    return durable_history_save_subscription(w, name, records, [&] {
        std::lock_guard<std::mutex> lk(v->mutex);
        if (records.empty()) {
            v->subscriptions.erase(name);
        } else {
            v->subscriptions[name] = std::move(records);
        }
    });
}

// Hands out a deep copy that later changes to the subscription do not touch; the caller releases
// it with the free function below. An unknown name is no error: it gives OK with a null array and
// a count of 0.
DDS_ReturnCode_t DDS_DataWriter_get_durable_subscription_infoI(DDS_DataWriter *w, const char *name,
                                                              VESK_WriterHistory_DurableSubscriptionVirtualWriter **out,
                                                              DDS_UnsignedLong *count)
{
    if (w == nullptr || name == nullptr || out == nullptr || count == nullptr) {
        VESKC_FAIL("bad parameter: get durable subscription info");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *out = nullptr;
    *count = 0;
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr) {
        VESKC_FAIL("get durable subscription info: not an enabled durable-history writer");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::lock_guard<std::mutex> lk(v->mutex);
    auto it = v->subscriptions.find(name);
    if (it == v->subscriptions.end()) return DDS_RETCODE_OK;
    auto *a = static_cast<VESK_WriterHistory_DurableSubscriptionVirtualWriter *>(
        calloc(it->second.size(), sizeof(VESK_WriterHistory_DurableSubscriptionVirtualWriter)));
    if (a == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    for (size_t i = 0; i < it->second.size(); i++) {
        const VirtualWriterRecord &r = it->second[i];
        memcpy(a[i].guid, r.guid, sizeof r.guid);
        a[i].interval_count = (DDS_UnsignedLong)r.intervals.size();
        // Room for at least one interval, since malloc(0) may return null and would look like a
        // lack of memory.
        a[i].intervals = static_cast<VESK_SequenceNumberInterval *>(
            malloc(std::max<size_t>(1, r.intervals.size()) * sizeof(VESK_SequenceNumberInterval)));
        if (a[i].intervals == nullptr) {
            // Only the first i entries have intervals by now; the array itself goes with them.
            VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(a, (DDS_UnsignedLong)i);
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        std::copy(r.intervals.begin(), r.intervals.end(), a[i].intervals);
    }
    *out = a;
    *count = (DDS_UnsignedLong)it->second.size();
    return DDS_RETCODE_OK;
}

// `count` must be the one returned with the array, as each entry owns a separate block of
// intervals.
void VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(VESK_WriterHistory_DurableSubscriptionVirtualWriter *vws,
                                                              DDS_UnsignedLong count)
{
    if (vws == nullptr) return;
    for (DDS_UnsignedLong i = 0; i < count; i++) free(vws[i].intervals);
    free(vws);
}

// Lists the known sources, those with a count of 0 included, in one block that the caller owns.
// With no source yet the list is still non-null and the count is 0.
DDS_ReturnCode_t DDS_DataWriter_get_virtual_writer_info_listI(DDS_DataWriter *w, DDS_VirtualWriterInfo **list,
                                                             DDS_Long *count)
{
    if (w == nullptr || list == nullptr || count == nullptr) {
        VESKC_FAIL("bad parameter: get virtual writer info list");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *list = nullptr;
    *count = 0;
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr || !v->tracking) {
        VESKC_FAIL("get virtual writer info list: the writer does not track virtual writers");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::lock_guard<std::mutex> lk(v->mutex);
    auto *a = static_cast<DDS_VirtualWriterInfo *>(calloc(std::max<size_t>(1, v->sources.size()), sizeof(DDS_VirtualWriterInfo)));
    if (a == nullptr) return DDS_RETCODE_OUT_OF_RESOURCES;
    size_t i = 0;
    for (const auto &s : v->sources) {
        memcpy(a[i].virtual_guid.value, s.first.data(), 16);
        a[i].last_stamp = s.second.last_stamp;
        a[i].sample_count = s.second.count;
        i++;
    }
    // Lowered under the same lock as the copy, so a source that empties after this snapshot raises
    // the flag again.
    v->empty_flag = false;
    *list = a;
    *count = (DDS_Long)i;
    return DDS_RETCODE_OK;
}

// A null callback turns the reports off. Sources emptied earlier are not reported to a new
// callback; they show in the list with a count of 0.
DDS_ReturnCode_t DDS_DataWriter_set_empty_virtual_writer_callbackI(DDS_DataWriter *w, DDS_EmptyVirtualWriterCallback cb,
                                                                  void *data)
{
    if (w == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    VirtualWriters *v = w->virtual_writers;
    if (v == nullptr || !v->tracking) {
        VESKC_FAIL("set empty virtual writer callback: the writer does not track virtual writers");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::lock_guard<std::mutex> lk(v->mutex);
    v->callback = cb;
    v->callback_data = data;
    return DDS_RETCODE_OK;
}

} // extern "C"
