// Pass-through reads: the wire layer's serialized samples handed out on loan without decoding
// (each loaned sample holds a reference to its serdata), and the "deserialize" switch.
#include "vesk/dds/passthrough.h"

#include <algorithm>

#include "internal.hpp"

namespace veskc {

bool reader_deserializes(DDS_DataReaderImpl *r)
{
    // A type plug-in that reads per-endpoint plug-in data owns that record: it is not a switch.
    if (r->topic != nullptr && r->topic->type != nullptr && r->topic->type->codec.deserialize_for != nullptr) {
        return true;
    }
    const void *flag = r->qos.type_support.plugin_data;
    return flag == nullptr || *static_cast<const volatile uint8_t *>(flag) != 0;
}

// Returned records are kept by the reader for its next serialized reads, up to a full read's worth.
// They come from slabs the reader keeps, each as large as all slabs before it (at least 8
// records), up to that cap: a reader whose reads grow to a full batch allocates a few times, not
// once per record, and then never again. Records past the cap are made and deleted one by one;
// once the slabs hold the cap, up to a cap's worth of them are kept too. The pool has room for
// what it may keep, reserved as the slabs grow (not a full read's worth for every reader: a
// service has a reader per route, most of them taking a sample at a time).
static const size_t k_serialized_pool_cap = 1024;
static const size_t k_serialized_first_slab = 8;

static bool in_serialized_slab(const DDS_DataReaderImpl *r, const VESK_SerializedSample *s)
{
    for (const auto &slab : r->serialized_slabs) {
        const auto *first = static_cast<const VESK_SerializedSample *>(slab.first);
        if (std::less_equal<const VESK_SerializedSample *>()(first, s) &&
            std::less<const VESK_SerializedSample *>()(s, first + slab.second)) {
            return true;
        }
    }
    return false;
}

// Fills the empty slots of out[0, n) from the reader's pool, cutting a slab when the pool runs out
// (under sample_pool_mutex). Slots stay null when memory is short or the slabs are at the cap.
static void take_serialized_records(DDS_DataReaderImpl *r, void **out, uint32_t n)
{
    uint32_t i = 0;
    for (; i < n && !r->serialized_pool.empty(); i++) {
        out[i] = r->serialized_pool.back();
        r->serialized_pool.pop_back();
    }
    if (i == n || r->serialized_slab_records >= k_serialized_pool_cap) {
        return;
    }
    size_t count = std::max(std::max<size_t>(n - i, r->serialized_slab_records), k_serialized_first_slab);
    count = std::min(count, k_serialized_pool_cap - r->serialized_slab_records);
    // The pool has room for every slab record and, once the slabs hold the cap, for the cap's
    // worth of single records, so that returning records never grows it.
    const size_t slab_records = r->serialized_slab_records + count;
    try {
        r->serialized_pool.reserve(slab_records + (slab_records >= k_serialized_pool_cap ? k_serialized_pool_cap : 0));
        r->serialized_slabs.reserve(r->serialized_slabs.size() + 1);
    } catch (const std::bad_alloc &) {
        return;
    }
    auto *slab = new (std::nothrow) VESK_SerializedSample[count]();
    if (slab == nullptr) {
        return;
    }
    r->serialized_slabs.emplace_back(slab, count);
    r->serialized_slab_records += count;
    for (size_t k = 0; k < count; k++) {
        if (i < n) {
            out[i++] = &slab[k];
        } else {
            r->serialized_pool.push_back(&slab[k]);
        }
    }
}

static void release_serialized(DDS_DataReaderImpl *r, void *sample)
{
    auto *s = static_cast<VESK_SerializedSample *>(sample);
    if (s->_serdata != nullptr) {
        ddsi_serdata_unref(static_cast<ddsi_serdata *>(s->_serdata));
    }
    *s = VESK_SerializedSample{};
    {
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        if (in_serialized_slab(r, s) ||
            (r->serialized_slab_records >= k_serialized_pool_cap && r->serialized_pool.size() < k_serialized_pool_cap)) {
            r->serialized_pool.push_back(s);
            return;
        }
    }
    delete s;
}

void serialized_pool_free(DDS_DataReaderImpl *r)
{
    for (void *s : r->serialized_pool) {
        if (!in_serialized_slab(r, static_cast<VESK_SerializedSample *>(s))) {
            delete static_cast<VESK_SerializedSample *>(s);
        }
    }
    r->serialized_pool.clear();
    for (const auto &slab : r->serialized_slabs) {
        delete[] static_cast<VESK_SerializedSample *>(slab.first);
    }
    r->serialized_slabs.clear();
    r->serialized_slab_records = 0;
}

void fill_wire_info(DDS_DataReaderImpl *r, const dds_sample_info_t &si, const Serdata *d, DDS_SampleInfo *info)
{
    DDS_SampleInfo_initialize(info);
    info->sample_state = si.sample_state == DDS_SST_READ ? DDS_READ_SAMPLE_STATE : DDS_NOT_READ_SAMPLE_STATE;
    info->view_state = si.view_state == DDS_VST_NEW ? DDS_NEW_VIEW_STATE : DDS_NOT_NEW_VIEW_STATE;
    info->instance_state = si.instance_state == DDS_IST_ALIVE              ? DDS_ALIVE_INSTANCE_STATE
                           : si.instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE
                                                                            : DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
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

} // namespace veskc

using namespace veskc;

extern "C" {

DDS_Boolean DDS_DataReader_get_deserialize_flagI(DDS_DataReader *reader)
{
    return reader == nullptr || reader_deserializes(reader) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_ReturnCode_t DDS_DataReader_read_or_take_serializedI(DDS_DataReader *r, DDS_Boolean take, VESK_SerializedSample ***samples,
                                                         DDS_SampleInfoSeq *info_seq, DDS_Long max_samples,
                                                         DDS_SampleStateMask ss, DDS_ViewStateMask vs,
                                                         DDS_InstanceStateMask is, DDS_ReadCondition *cond)
{
    if (r == nullptr || samples == nullptr || info_seq == nullptr || (max_samples != DDS_LENGTH_UNLIMITED && max_samples <= 0)) {
        VESKC_FAIL("serialized read/take: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *samples = nullptr;
    if (r->deleted) {
        return DDS_RETCODE_ALREADY_DELETED;
    }
    if (!r->enabled) {
        return DDS_RETCODE_NOT_ENABLED;
    }
    if (r->builtin != BuiltinKind::None || r->local != nullptr) {
        VESKC_FAIL("serialized read/take: builtin and isolated readers hold no serialized samples");
        return DDS_RETCODE_UNSUPPORTED;
    }
    dds_entity_t target = r->handle;
    uint32_t mask = states_to_cyclone(ss, vs, is);
    if (cond != nullptr) {
        if (cond->reader != r || cond->handle <= 0) {
            VESKC_FAIL("serialized read/take: the condition is not an enabled condition of this reader");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        target = cond->handle;
        // The serialized read through a condition does not apply the condition's own masks.
        mask = states_to_cyclone(cond->sample_states, cond->view_states, cond->instance_states);
    }
    DDS_Long limit = r->qos.reader_resource_limits.max_samples_per_read;
    if (limit <= 0) {
        limit = 1024;
    }
    if (max_samples > 0 && max_samples < limit) {
        limit = max_samples;
    }
    const uint32_t n = (uint32_t)limit;
    // Per-thread buffers for Cyclone's take, grown to the largest read and kept.
    thread_local std::vector<ddsi_serdata *> buf;
    thread_local std::vector<dds_sample_info_t> si;
    if (buf.size() < n) {
        buf.resize(n);
        si.resize(n);
    }
    // Cyclone fills buf[0, got); nothing reads past that.
    const dds_return_t got = take ? dds_takecdr(target, buf.data(), n, si.data(), mask)
                                  : dds_readcdr(target, buf.data(), n, si.data(), mask);
    if (got < 0) {
        VESKC_FAIL("serialized %s on topic \"%s\": %s", take ? "take" : "read", r->topic->name.c_str(), dds_strretcode(got));
        return rc_from_cyclone(got);
    }
    if (got == 0) {
        return DDS_RETCODE_NO_DATA;
    }
    DDS_SampleInfo *infos;
    DDS_SampleInfo **infoptrs;
    void **out = loan_new(r, (uint32_t)got, release_serialized, &infos, &infoptrs);
    if (out == nullptr) {
        for (dds_return_t i = 0; i < got; i++) {
            ddsi_serdata_unref(buf[(size_t)i]);
        }
        VESKC_FAIL("out of memory for a loan of %d serialized samples", (int)got);
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    {
        // Records from the reader's pool first (the loan's sample slots start null).
        std::lock_guard<std::mutex> g(r->sample_pool_mutex);
        take_serialized_records(r, out, (uint32_t)got);
    }
    uint64_t with_data = 0;
    for (dds_return_t i = 0; i < got; i++) {
        ddsi_serdata *sd = buf[(size_t)i];
        const Serdata *d = is_our_serdata(sd) ? reinterpret_cast<const Serdata *>(sd) : nullptr;
        fill_wire_info(r, si[(size_t)i], d, &infos[i]);
        infoptrs[i] = &infos[i];
        auto *s = out[i] != nullptr ? static_cast<VESK_SerializedSample *>(out[i]) : new (std::nothrow) VESK_SerializedSample{};
        if (s == nullptr) {
            ddsi_serdata_unref(sd);
            out[i] = nullptr;
            infos[i].valid_data = DDS_BOOLEAN_FALSE;
            continue;
        }
        s->_serdata = sd; // the taken reference, released with the loan
        if (d != nullptr) {
            s->keyed = d->keyed ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            memcpy(s->key_hash, d->keyhash, 16);
            if (si[(size_t)i].valid_data) {
                s->bytes = d->bytes;
                s->length = d->size;
                with_data++;
            } else if (d->bytes != nullptr && d->size > 4) {
                s->key_bytes = d->bytes;
                s->key_length = d->size;
                s->key_only = sd->kind == SDK_KEY ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            }
        }
        out[i] = s;
    }
    // The reader's received samples: the samples with data this read handed out, added once per
    // batch like every other read of the reader.
    if (r->counters != nullptr && with_data != 0) {
        endpoint_counters_add(r->counters, with_data, 0);
    }
    *samples = reinterpret_cast<VESK_SerializedSample **>(out);
    *info_seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_SampleInfoSeq_loan_discontiguous(info_seq, infoptrs, (DDS_Long)got, (DDS_Long)got);
    DDS_SampleInfoSeq_set_read_tokenI(info_seq, out, r);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_write_serialized_sampleI(DDS_DataWriter *w, const VESK_SerializedSample *s,
                                                         const DDS_WriteParams_t *params)
{
    if (w == nullptr || s == nullptr || s->bytes == nullptr || s->length < 4) {
        VESKC_FAIL("write serialized sample: bad parameter (a sample without data cannot be written)");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Whether the writer is enabled is looked at by the write itself, once a partition change of
    // its publisher (which disables it meanwhile) has let it go on.
    const bool keyed = w->topic->type->codec.keyed != 0;
    if (keyed && !s->keyed) {
        // A sample from a keyless reader: let the writer's codec find the key.
        return DDS_DataWriter_write_serializedI(w, s->bytes, s->length, const_cast<DDS_WriteParams_t *>(params));
    }
    return writer_write_serialized(w, s->bytes, s->length, keyed ? s->key_hash : nullptr, params);
}

DDS_ReturnCode_t DDS_DataWriter_flushI(DDS_DataWriter *w)
{
    if (w == nullptr) {
        VESKC_FAIL("flush: no writer");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!w->enabled || !w->write_batching) {
        return DDS_RETCODE_OK;
    }
    dds_write_flush(w->handle);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DataWriter_flush_at_burst_endI(DDS_DataWriter *w)
{
    if (w == nullptr) {
        VESKC_FAIL("flush: no writer");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!w->enabled || !w->write_batching) {
        return DDS_RETCODE_OK;
    }
    if (!defer_flush(w->handle)) {
        dds_write_flush(w->handle);
    }
    return DDS_RETCODE_OK;
}

} // extern "C"
