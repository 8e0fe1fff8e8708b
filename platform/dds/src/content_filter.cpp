// Content-filtered topics: one filtered Cyclone topic entity per content-filtered topic (made
// when its first reader is enabled), whose filter calls the related topic's own reader filter
// (ignores) and then the compiled SQL expression, which a change swaps under a mutex.
#include "vesk/dds/content_filter.h"

#include <algorithm>

#include "vesk/dds/sync_filter.h"

#include "internal.hpp"
#include "sample_ref.hpp"

// Shared by three parties: the application, its readers (through their cft pointer) and Cyclone,
// which holds a raw pointer to it as the filter argument of `entity`. It therefore has to stay at
// one address and outlive that entity. name, class_name, participant and related are set once at
// creation and read without a lock.
struct DDS_ContentFilteredTopicImpl {
    DDS_TopicDescriptionImpl description; // .topic = the related topic, .cft = this
    std::string name;
    std::string class_name = DDS_SQLFILTER_NAME;
    DDS_DomainParticipantImpl *participant = nullptr;
    DDS_TopicImpl *related = nullptr;
    // Guards the filter state below. The filter runs under Cyclone's reader history lock and
    // takes it, so no Cyclone call is made while it is held.
    std::mutex mutex;
    // Serialises this topic's own Cyclone calls (creating `entity`, putting the filter into the
    // readers' user_data), so the last change made is the one the readers show. Taken before
    // `mutex`, never by the filter.
    std::mutex calls_mutex;
    std::string expression;
    std::vector<std::string> parameters;
    std::shared_ptr<DDS_SqlFilter> filter;
    // Atomic because the filter reads it for each sample without taking `mutex`. When false, the
    // filter skips the writer lookup and the stamp.
    std::atomic<bool> uses_meta{false};
    dds_entity_t entity = 0;            // the filtered Cyclone topic (under calls_mutex)
    // An enabled reader's handle, kept because the filter callback isn't told which reader it runs
    // for, yet needs one to look up the publication's data. 0 means none is known.
    std::atomic<dds_entity_t> any_reader{0};
    // Counts attached readers, enabled or not, under g_cft_mutex rather than `mutex`. Deletion is
    // refused while it is above zero.
    int readers = 0;
    std::vector<dds_entity_t> reader_handles; // enabled readers (their user_data carries the filter)

    // Hands out a shared copy, so the mutex is held only for the pointer copy and not for the
    // evaluation. A filter replaced meanwhile stays alive until the last evaluation using it drops
    // its copy.
    std::shared_ptr<DDS_SqlFilter> current()
    {
        std::lock_guard<std::mutex> g(mutex);
        return filter;
    }
};

namespace veskc {
namespace {

// Guards g_cfts and the `readers` count of each topic in it. cft_reader_detach takes a topic's
// `mutex` while holding this one, so taking them the other way round could deadlock.
std::mutex g_cft_mutex;
// Topics of all participants together, as raw pointers: an object stays listed from creation until
// it is deleted by the application or with its participant.
std::vector<DDS_ContentFilteredTopicImpl *> g_cfts;

// A null sequence gives an empty list and a null element becomes an empty string, so parameter
// positions are kept.
std::vector<std::string> seq_strings(const DDS_StringSeq *s)
{
    std::vector<std::string> v;
    for (DDS_Long i = 0; s != nullptr && i < DDS_StringSeq_get_length(s); i++) {
        char *const *p = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(s), i);
        v.emplace_back(p != nullptr && *p != nullptr ? *p : "");
    }
    return v;
}

// The SQL class compiles the expression; the synchronisation class decodes its record and
// compiles the SQL text the record stands for.
std::shared_ptr<DDS_SqlFilter> compile(DDS_TopicImpl *t, const std::string &class_name, const std::string &expr,
                                       const std::vector<std::string> &params)
{
    // Filtering reads fields out of the serialized sample, which needs the type's description; a
    // type without one can't have a content filter.
    const DDS_TypeCode *tc = static_cast<const DDS_TypeCode *>(t->type->codec.type_code);
    if (tc == nullptr) {
        VESKC_FAIL("content filter on topic \"%s\": its type has no type code to filter with", t->name.c_str());
        return nullptr;
    }
    // A temporary sequence with its own string copies, since the compilers take a DDS sequence. It
    // is finalized right after the compile call, on success and failure alike.
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&seq, (DDS_Long)params.size(), (DDS_Long)params.size());
    for (size_t i = 0; i < params.size(); i++) {
        DDS_String_replace(DDS_StringSeq_get_reference(&seq, (DDS_Long)i), params[i].c_str());
    }
    DDS_SqlFilterError err;
    DDS_SqlFilter *f = class_name == DDS_SYNCFILTER_NAME ? DDS_SyncFilter_compile(tc, expr.c_str(), &seq, &err)
                                                         : DDS_SqlFilter_compile(tc, expr.c_str(), &seq, &err);
    DDS_StringSeq_finalize(&seq);
    if (f == nullptr) {
        VESKC_FAIL("content filter on topic \"%s\" refused: %s", t->name.c_str(), err.message);
        return nullptr;
    }
    // The filter comes from a C-style factory, so the shared pointer needs its matching delete
    // function instead of plain delete.
    return std::shared_ptr<DDS_SqlFilter>(f, DDS_SqlFilter_delete);
}

// Cyclone calls this for a sample offered to a reader of the filtered topic; false drops the
// sample. The order matters: the related topic's ignores come first, then the pass for samples
// without data, and only then the expression.
bool cft_filter(const void *sample, const dds_sample_info_t *si, void *arg)
{
    auto *cft = static_cast<DDS_ContentFilteredTopicImpl *>(arg);
    if (!topic_reader_filter(cft->related, sample, si)) {
        return false;
    }
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    if (ref == nullptr || ref->key_only || ref->bytes == nullptr) {
        return true; // instance state changes always pass
    }
    // Taken once per sample, so the whole evaluation uses one filter even if set_expression swaps
    // it in between.
    std::shared_ptr<DDS_SqlFilter> f = cft->current();
    if (f == nullptr) {
        return true;
    }
    // Starts zeroed with an unknown sequence number, which is what the evaluation gets when the
    // expression doesn't use metadata or there is no sample info.
    DDS_SqlFilterSampleMeta meta;
    memset(&meta, 0, sizeof meta);
    meta.identity.sequence_number = DDS_SEQUENCE_NUMBER_UNKNOWN;
    if (cft->uses_meta && si != nullptr) {
        const dds_entity_t rd = cft->any_reader.load();
        // Returns an allocated endpoint, or null when the writer isn't matched with that reader.
        // The writer is then looked for among the local ones; if that fails too, the GUIDs stay
        // zero and the evaluation still goes ahead.
        dds_builtintopic_endpoint_t *ep = rd > 0 ? dds_get_matched_publication_data(rd, si->publication_handle) : nullptr;
        PublicationIdentity id;
        // A local writer's history reaches a new reader before it can look matches up.
        if (ep != nullptr || local_writer_identity(si->publication_handle, &id)) {
            if (ep != nullptr) {
                id = publication_identity_of(ep);
                dds_builtintopic_free_endpoint(ep);
            }
            meta.sending_writer_guid = id.virtual_guid;
            meta.related_source_guid = id.related_source_guid();
            meta.identity.writer_guid = id.original_virtual_guid();
        }
        // @si.sn.h/l read the sample's stamp (sequence numbers are unknown on the wire).
        DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
        info.source_timestamp = time_from_cyclone(si->source_timestamp);
        // The 64-bit stamp is split over the two halves of the sequence number: 0x0000000500000007
        // becomes high 5 and low 7.
        const DDS_UnsignedLongLong stamp = DDS_SampleInfo_get_stampI(&info);
        meta.identity.sequence_number = DDS_SequenceNumber_t{(DDS_Long)(stamp >> 32), (DDS_UnsignedLong)stamp};
    }
    return DDS_SqlFilter_evaluate_serialized(f.get(), ref->bytes, ref->size, &meta) != 0;
}

// ---- the filter in the readers' user_data ------------------------------------------------------
// The project's user_data trailer (userdata.cpp) gets one more entry, tag 5: the content-filtered
// topic name, the related topic name, the filter class, the expression and each parameter, each
// NUL-terminated. Peers of other implementations ignore the trailer and see no filter.
constexpr uint8_t kFilterTag = 5;
const uint8_t kMagic[4] = {'V', 'S', 'K', 'D'};

// Reads little-endian byte by byte, so neither the host's byte order nor the alignment of p
// matters. The caller must have checked that four bytes are there.
uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Counterpart of rd32, lowest byte first: 258 is written as 2, 1, 0, 0.
void wr32(std::vector<uint8_t> &o, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        o.push_back((uint8_t)(v >> (8 * i)));
    }
}

// Splits user_data into the application's bytes and the trailer entries (none when foreign).
bool split_user_data(const uint8_t *b, size_t n, std::vector<uint8_t> &app,
                     std::vector<std::pair<uint8_t, std::vector<uint8_t>>> &entries)
{
    app.assign(b, b + n);
    entries.clear();
    // 13 bytes is a trailer without entries: 4 for the magic, 1 for the byte after it, 4 for the
    // length and 4 for the closing magic.
    if (n < 13 || memcmp(b + n - 4, kMagic, 4) != 0) {
        return false;
    }
    const uint32_t tlen = rd32(b + n - 8);
    // The lower bound keeps `tlen - 8` below from wrapping, and the upper one keeps the trailer's
    // start inside the buffer.
    if (tlen < 13 || tlen > n) {
        return false;
    }
    const uint8_t *t = b + n - tlen;
    if (memcmp(t, kMagic, 4) != 0 || t[4] != 1) {
        return false;
    }
    size_t pos = 5;
    const size_t end = tlen - 8;
    // Collected apart from `entries`, so an entry that turns out broken halfway doesn't leave a
    // partial list behind.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> found;
    while (pos < end) {
        if (end - pos < 5) {
            return false;
        }
        const uint32_t len = rd32(t + pos + 1);
        // Compared by subtraction, because adding a huge length to pos could wrap where size_t has
        // 32 bits. The check above ensures that `end - pos - 5` isn't negative.
        if (len > end - pos - 5) {
            return false;
        }
        found.emplace_back(t[pos], std::vector<uint8_t>(t + pos + 5, t + pos + 5 + len));
        pos += 5 + len;
    }
    app.assign(b, t);
    entries = std::move(found);
    return true;
}

// Reads the expression and parameters, so the caller holds cft->mutex. The field order is the
// format: content_filter_property_from_qos takes the first four strings by position and the rest
// as parameters.
std::vector<uint8_t> filter_entry(DDS_ContentFilteredTopicImpl *cft)
{
    std::vector<uint8_t> v;
    auto add = [&v](const std::string &s) {
        v.insert(v.end(), s.begin(), s.end());
        v.push_back(0);
    };
    add(cft->name);
    add(cft->related->name);
    add(cft->class_name);
    add(cft->expression);
    for (const auto &p : cft->parameters) {
        add(p);
    }
    return v;
}

// Puts the content filter's user_data entry (filter_entry, taken under cft->mutex) into a
// reader's user_data. Called holding cft->calls_mutex and not cft->mutex: Cyclone takes the
// reader's locks here, and a write into that reader holds them while its filter waits for
// cft->mutex.
void publish_filter(const DDS_ContentFilteredTopicImpl *cft, const std::vector<uint8_t> &entry, dds_entity_t reader)
{
    // user_data is replaced as a whole, so the present value is read, taken apart and rebuilt; the
    // application's bytes and entries with other tags have to survive.
    dds_qos_t *q = dds_create_qos();
    if (dds_get_qos(reader, q) < 0) {
        dds_delete_qos(q);
        return;
    }
    void *ud = nullptr;
    size_t n = 0;
    dds_qget_userdata(q, &ud, &n);
    std::vector<uint8_t> app;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> entries;
    // The result isn't needed: when no trailer is recognised, all bytes count as the application's
    // and a new trailer goes behind them.
    split_user_data(static_cast<const uint8_t *>(ud), ud != nullptr ? n : 0, app, entries);
    dds_free(ud);
    // Drops the entry of an earlier expression, so repeated changes replace it instead of making
    // user_data grow.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto &e) { return e.first == kFilterTag; }),
                  entries.end());
    entries.emplace_back(kFilterTag, entry);
    std::vector<uint8_t> trailer(kMagic, kMagic + 4);
    trailer.push_back(1);
    for (const auto &e : entries) {
        trailer.push_back(e.first);
        wr32(trailer, (uint32_t)e.second.size());
        trailer.insert(trailer.end(), e.second.begin(), e.second.end());
    }
    // The length covers the whole trailer, including itself and the closing magic, hence the 8.
    // With one entry of 10 payload bytes the trailer is 4 + 1 + (1 + 4 + 10) = 20 bytes so far,
    // and 28 is written; split_user_data steps back 28 bytes and ends its entries at 20.
    wr32(trailer, (uint32_t)trailer.size() + 8);
    trailer.insert(trailer.end(), kMagic, kMagic + 4);
    app.insert(app.end(), trailer.begin(), trailer.end());
    // A fresh QoS holding only user_data, so dds_set_qos is asked to change nothing else on the
    // reader.
    dds_qos_t *nq = dds_create_qos();
    dds_qset_userdata(nq, app.data(), app.size());
    const dds_return_t rc = dds_set_qos(reader, nq);
    if (rc < 0) {
        VESKC_FAIL("content-filtered topic \"%s\": publish the filter in the reader's user_data: %s", cft->name.c_str(),
                   dds_strretcode(rc));
    }
    dds_delete_qos(nq);
    dds_delete_qos(q);
}

// Metadata fields are written with '@'. An '@' inside a string literal matches too, which merely
// costs the metadata lookup for each sample.
bool expression_uses_meta(const std::string &e) { return e.find('@') != std::string::npos; }

// The caller holds g_cft_mutex. Names are unique per participant, so two participants may each
// have a topic of the same name.
DDS_ContentFilteredTopicImpl *find(DDS_DomainParticipantImpl *p, const char *name)
{
    for (auto *c : g_cfts) {
        if (c->participant == p && c->name == name) {
            return c;
        }
    }
    return nullptr;
}

} // namespace

// Creates a second Cyclone topic entity under the same wire name as `t`, because Cyclone attaches
// a filter to the topic entity: readers made on this one are filtered while those on the plain
// topic aren't. `arg` is handed back to the filter as a raw pointer and must outlive the entity.
// Returns the handle, or a negative code after logging with `owner` as the prefix.
dds_entity_t filtered_topic_entity(DDS_TopicImpl *t, bool (*filter)(const void *, const dds_sample_info_t *, void *),
                                   void *arg, const char *owner)
{
    ddsi_sertype *st = sertype_new(t->type, false);
    dds_qos_t *q = topic_qos_to_cyclone(t->qos);
    const dds_entity_t h = st != nullptr ? dds_create_topic_sertype(t->participant->handle, wire_topic_name(t->name).c_str(), &st, q, nullptr, nullptr)
                                         : cy::RETCODE_OUT_OF_RESOURCES;
    dds_delete_qos(q);
    if (h < 0) {
        VESKC_FAIL("%s: create its topic entity: %s", owner, dds_strretcode(h));
        if (st != nullptr && h != cy::RETCODE_OUT_OF_RESOURCES) {
            ddsi_sertype_unref(st);
        }
        return h;
    }
    dds_topic_filter f{};
    f.mode = DDS_TOPIC_FILTER_SAMPLE_SAMPLEINFO_ARG;
    f.f.sample_sampleinfo_arg = filter;
    f.arg = arg;
    dds_set_topic_filter_extended(h, &f);
    return h;
}

// Chooses the Cyclone topic a reader is created on. For a content-filtered topic the entity is
// made at the first call and shared by later readers; calls_mutex keeps two readers enabled at
// once from each making one. A failure isn't stored, so the next reader tries again.
dds_entity_t reader_topic_entity(DDS_DataReaderImpl *r)
{
    DDS_ContentFilteredTopicImpl *cft = r->cft;
    if (cft == nullptr) {
        return topic_reader_entity(r->topic);
    }
    std::lock_guard<std::mutex> g(cft->calls_mutex);
    if (cft->entity > 0) {
        return cft->entity;
    }
    const dds_entity_t h = filtered_topic_entity(cft->related, cft_filter, cft,
                                                 ("content-filtered topic \"" + cft->name + "\"").c_str());
    if (h < 0) {
        return h;
    }
    cft->entity = h;
    return h;
}

// Called once the reader has its Cyclone handle. Holding calls_mutex from listing the handle until
// the filter is published orders this against set_expression: either that call finds the new
// handle in the list, or this one already reads the new expression.
void cft_reader_enabled(DDS_DataReaderImpl *r)
{
    if (r->cft != nullptr) {
        dds_entity_t expected = 0;
        // Succeeds only while no reader is recorded, so later readers don't displace the first.
        r->cft->any_reader.compare_exchange_strong(expected, r->handle);
        std::lock_guard<std::mutex> p(r->cft->calls_mutex);
        std::vector<uint8_t> entry;
        {
            std::lock_guard<std::mutex> g(r->cft->mutex);
            r->cft->reader_handles.push_back(r->handle);
            entry = filter_entry(r->cft);
        }
        publish_filter(r->cft, entry, r->handle);
    }
}

// The reverse of filter_entry and publish_filter, reading a peer's filter out of its QoS. `out` is
// left untouched when there is no filter entry or it is malformed; otherwise its old strings are
// freed and replaced by owned copies, so they must be null or allocated by DDS_String functions.
void content_filter_property_from_qos(const dds_qos_t *cq, DDS_ContentFilterProperty_t *out)
{
    void *ud = nullptr;
    size_t n = 0;
    if (cq == nullptr || out == nullptr || !dds_qget_userdata(cq, &ud, &n) || ud == nullptr) {
        return;
    }
    std::vector<uint8_t> app;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> entries;
    split_user_data(static_cast<const uint8_t *>(ud), n, app, entries);
    dds_free(ud);
    for (const auto &e : entries) {
        if (e.first != kFilterTag) {
            continue;
        }
        std::vector<std::string> parts;
        size_t b = 0;
        // Each NUL closes a string, so empty strings are kept as parts of their own. Bytes after
        // the last NUL are dropped.
        for (size_t i = 0; i < e.second.size(); i++) {
            if (e.second[i] == 0) {
                parts.emplace_back(reinterpret_cast<const char *>(e.second.data() + b), i - b);
                b = i + 1;
            }
        }
        if (parts.size() < 4 || parts.size() > 4 + DDS_SQLFILTER_MAX_PARAMETERS) {
            return; // malformed: no filter
        }
        auto set = [](char *&dst, const std::string &v) {
            DDS_String_free(dst);
            dst = DDS_String_dup(v.c_str());
        };
        set(out->content_filtered_topic_name, parts[0]);
        set(out->related_topic_name, parts[1]);
        set(out->filter_class_name, parts[2]);
        set(out->filter_expression, parts[3]);
        // The first four strings are the fixed fields: an entry with six strings carries two
        // parameters, parts[4] and parts[5].
        const DDS_Long np = (DDS_Long)(parts.size() - 4);
        if (out->expression_parameters._contiguous_buffer == nullptr) {
            DDS_StringSeq_initialize(&out->expression_parameters); // a zeroed record: make it owned
        }
        if (DDS_StringSeq_ensure_length(&out->expression_parameters, np, np)) {
            for (DDS_Long i = 0; i < np; i++) {
                char **slot = DDS_StringSeq_get_reference(&out->expression_parameters, i);
                set(*slot, parts[(size_t)(4 + i)]);
            }
        }
        return;
    }
}

// Counts the reader from its creation on, before it is enabled, so the topic can't be deleted
// under a reader that has no Cyclone handle yet. For a plain topic the description's cft is null
// and nothing is counted.
void cft_reader_attach(DDS_DataReaderImpl *r, DDS_TopicDescriptionImpl *d)
{
    r->cft = d->cft;
    if (r->cft != nullptr) {
        std::lock_guard<std::mutex> g(g_cft_mutex);
        r->cft->readers++;
    }
}

// Undoes attach and enable. The count, the lookup handle and the publish list all have to let go
// of this reader, or later calls would use the handle of a reader that is gone. Clearing r->cft
// makes a second call harmless.
void cft_reader_detach(DDS_DataReaderImpl *r)
{
    if (r->cft == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> g(g_cft_mutex);
    r->cft->readers--;
    if (r->cft->any_reader.load() == r->handle) {
        r->cft->any_reader = 0;
    }
    {
        std::lock_guard<std::mutex> cg(r->cft->mutex);
        auto &v = r->cft->reader_handles;
        v.erase(std::remove(v.begin(), v.end(), r->handle), v.end());
    }
    r->cft = nullptr;
}

void cft_delete_all(DDS_DomainParticipantImpl *p)
{
    // Collected first and deleted after the lock is released, because the delete function takes
    // g_cft_mutex itself and a std::mutex can't be locked twice by one thread. A topic that still
    // has readers is refused there and stays listed.
    std::vector<DDS_ContentFilteredTopicImpl *> mine;
    {
        std::lock_guard<std::mutex> g(g_cft_mutex);
        for (auto *c : g_cfts) {
            if (c->participant == p) {
                mine.push_back(c);
            }
        }
    }
    for (auto *c : mine) {
        DDS_DomainParticipant_delete_contentfilteredtopic(p, c);
    }
}

// Frees the participant's remaining topics without looking at their reader counts and without any
// Cyclone call, unlike cft_delete_all.
void cft_forget_participant(DDS_DomainParticipantImpl *p)
{
    std::lock_guard<std::mutex> g(g_cft_mutex);
    for (auto it = g_cfts.begin(); it != g_cfts.end();) {
        if ((*it)->participant == p) {
            delete *it; // its Cyclone topic goes with the participant
            it = g_cfts.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace veskc

using namespace veskc;

extern "C" {

// No Cyclone entity is made here; that waits for the first enabled reader. The expression is
// compiled at once, so a bad one is refused at creation. A null filter_name means the SQL class, a
// null params means no parameters.
DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
    DDS_DomainParticipant *p, const char *name, DDS_Topic *related, const char *expression, const DDS_StringSeq *params,
    const char *filter_name)
{
    if (p == nullptr || name == nullptr || related == nullptr || expression == nullptr) {
        VESKC_FAIL("create content-filtered topic: bad parameter");
        return nullptr;
    }
    if (filter_name != nullptr && strcmp(filter_name, DDS_SQLFILTER_NAME) != 0 &&
        strcmp(filter_name, DDS_SYNCFILTER_NAME) != 0) {
        VESKC_FAIL("create content-filtered topic \"%s\": filter class \"%s\" is not supported", name, filter_name);
        return nullptr;
    }
    if (related->participant != p) {
        VESKC_FAIL("create content-filtered topic \"%s\": the related topic belongs to another participant", name);
        return nullptr;
    }
    auto cft = std::make_unique<DDS_ContentFilteredTopicImpl>();
    cft->name = name;
    cft->participant = p;
    cft->related = related;
    cft->description.topic = related;
    // Lets DDS_ContentFilteredTopic_narrow get from the description back to this object; a
    // description without it narrows to null.
    cft->description.cft = cft.get();
    cft->class_name = filter_name != nullptr ? filter_name : DDS_SQLFILTER_NAME;
    cft->expression = expression;
    cft->parameters = seq_strings(params);
    cft->filter = compile(related, cft->class_name, cft->expression, cft->parameters);
    if (cft->filter == nullptr) {
        return nullptr;
    }
    cft->uses_meta = cft->class_name == DDS_SYNCFILTER_NAME || expression_uses_meta(cft->expression);
    // Taken after compiling, so that other topics aren't held up by it. The name check and the
    // insertion share one lock, otherwise two threads could both register the same name.
    std::lock_guard<std::mutex> g(g_cft_mutex);
    if (find(p, name) != nullptr) {
        VESKC_FAIL("create content-filtered topic \"%s\": the name is taken", name);
        return nullptr;
    }
    // Listed before release(), so the unique_ptr still frees the object if push_back throws.
    g_cfts.push_back(cft.get());
    return cft.release();
}

DDS_ContentFilteredTopic *DDS_DomainParticipant_create_contentfilteredtopic(DDS_DomainParticipant *p, const char *name,
                                                                           DDS_Topic *related, const char *expression,
                                                                           const DDS_StringSeq *params)
{
    return DDS_DomainParticipant_create_contentfilteredtopic_with_filter(p, name, related, expression, params,
                                                                         DDS_SQLFILTER_NAME);
}

DDS_ReturnCode_t DDS_DomainParticipant_delete_contentfilteredtopic(DDS_DomainParticipant *p, DDS_ContentFilteredTopic *cft)
{
    if (p == nullptr || cft == nullptr) {
        VESKC_FAIL("delete content-filtered topic: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> g(g_cft_mutex);
        // The pointer is searched for in the list before it is dereferenced, so one that was
        // already deleted is refused without touching its memory.
        auto it = std::find(g_cfts.begin(), g_cfts.end(), cft);
        if (it == g_cfts.end() || cft->participant != p) {
            VESKC_FAIL("delete content-filtered topic: not one of this participant");
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (cft->readers > 0) {
            VESKC_FAIL("delete content-filtered topic \"%s\": %d readers use it", cft->name.c_str(), cft->readers);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        g_cfts.erase(it);
    }
    // The entity goes before the object, because cft_filter holds the object's address as its
    // argument. It is 0 if no reader was ever enabled.
    if (cft->entity > 0) {
        dds_delete(cft->entity);
    }
    delete cft;
    return DDS_RETCODE_OK;
}

DDS_ContentFilteredTopic *DDS_DomainParticipant_lookup_contentfilteredtopicI(DDS_DomainParticipant *p, const char *name)
{
    if (p == nullptr || name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_cft_mutex);
    return find(p, name);
}

// The description is a member of the topic, so the pointer is valid only as long as the topic and
// isn't freed by the caller.
DDS_TopicDescription *DDS_ContentFilteredTopic_as_topicdescription(DDS_ContentFilteredTopic *cft)
{
    return cft != nullptr ? &cft->description : nullptr;
}

DDS_ContentFilteredTopic *DDS_ContentFilteredTopic_narrow(DDS_TopicDescription *d) { return d ? d->cft : nullptr; }
// Points into the topic and lives as long as it does; the name doesn't change after creation.
const char *DDS_ContentFilteredTopic_get_name(DDS_ContentFilteredTopic *cft) { return cft ? cft->name.c_str() : nullptr; }
DDS_Topic *DDS_ContentFilteredTopic_get_related_topic(DDS_ContentFilteredTopic *cft) { return cft ? cft->related : nullptr; }
const char *DDS_ContentFilteredTopic_get_filter_class_name(DDS_ContentFilteredTopic *cft)
{
    return cft ? cft->class_name.c_str() : nullptr;
}

// Returns a copy the caller frees with DDS_String_free, since set_expression may replace the
// stored string as soon as the mutex is released.
char *DDS_ContentFilteredTopic_get_filter_expression(DDS_ContentFilteredTopic *cft)
{
    if (cft == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(cft->mutex);
    return DDS_String_dup(cft->expression.c_str());
}

// Resizes the caller's sequence to the parameter count and replaces each string with a copy the
// sequence owns.
DDS_ReturnCode_t DDS_ContentFilteredTopic_get_expression_parameters(DDS_ContentFilteredTopic *cft, DDS_StringSeq *params)
{
    if (cft == nullptr || params == nullptr) {
        VESKC_FAIL("get expression parameters: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(cft->mutex);
    const auto &v = cft->parameters;
    if (!DDS_StringSeq_ensure_length(params, (DDS_Long)v.size(), (DDS_Long)v.size())) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < v.size(); i++) {
        char **s = DDS_StringSeq_get_reference(params, (DDS_Long)i);
        DDS_String_free(*s);
        *s = DDS_String_dup(v[i].c_str());
    }
    return DDS_RETCODE_OK;
}

// Compiles before taking any lock, so a refused expression leaves the old filter, strings and
// user_data in force and samples keep flowing meanwhile. The filter class stays the one chosen at
// creation.
DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression(DDS_ContentFilteredTopic *cft, const char *expression,
                                                        const DDS_StringSeq *params)
{
    if (cft == nullptr || expression == nullptr) {
        VESKC_FAIL("set filter expression: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::vector<std::string> v = seq_strings(params);
    std::shared_ptr<DDS_SqlFilter> f = compile(cft->related, cft->class_name, expression, v);
    if (f == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Held until every reader has been updated. Without it, two overlapping changes could publish
    // in the other order and leave readers showing an expression that is no longer the one in use.
    std::lock_guard<std::mutex> p(cft->calls_mutex);
    std::vector<dds_entity_t> readers;
    std::vector<uint8_t> entry;
    {
        std::lock_guard<std::mutex> g(cft->mutex);
        cft->expression = expression;
        cft->parameters = std::move(v);
        cft->uses_meta = cft->class_name == DDS_SYNCFILTER_NAME || expression_uses_meta(cft->expression);
        cft->filter = std::move(f);
        // Copied together with the entry, so the Cyclone calls below can run with `mutex`
        // released; a thread writing a sample may hold a reader's locks while its filter waits for
        // that mutex.
        readers = cft->reader_handles;
        entry = filter_entry(cft);
    }
    for (dds_entity_t h : readers) {
        publish_filter(cft, entry, h);
    }
    return DDS_RETCODE_OK;
}

// Recompiles the present expression with the new parameters, so parameters that don't fit are
// refused and the old filter stays. The expression is copied out first because set_expression
// locks the same mutex.
DDS_ReturnCode_t DDS_ContentFilteredTopic_set_expression_parameters(DDS_ContentFilteredTopic *cft,
                                                                   const DDS_StringSeq *params)
{
    if (cft == nullptr) {
        VESKC_FAIL("set expression parameters: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::string expr;
    {
        std::lock_guard<std::mutex> g(cft->mutex);
        expr = cft->expression;
    }
    return DDS_ContentFilteredTopic_set_expression(cft, expr.c_str(), params);
}

} // extern "C"
