// Reader state: readers with "dds.data_reader.state.filter_redundant_samples" = "1" drop samples
// they already have through another path. The state is a high-water mark per (source, instance):
// the stamp (DDS_SampleInfo_get_stampI: the virtual sequence number when known, else the source
// timestamp) and an MD5 digest of the payload of the sample that set it, taken over the sample's
// XCDR2 form so that copies that came in different encodings compare equal.
//
// - A sample straight from its source (the sending writer is its own source) is never dropped,
//   so a source whose clock steps back loses nothing; it sets the mark.
// - A relayed sample (the sending writer carries another source's virtual GUID, a durable-history
//   writer) or a queued one (remote-writer queues) is dropped when its stamp is below the mark,
//   or equal to it with the same digest; otherwise it is delivered and raises the mark.
// - Instance state changes (dispose, unregister) always pass.
//
// With "dds.data_reader.state.odbc.dsn" (reader QoS, else participant QoS) the marks are kept in
// the reader's RS file: table RS (source_guid, instance, stamp, digest), committed every
// "dds.data_reader.state.checkpoint_frequency" changed marks (default 1), read back at enable
// with "dds.data_reader.state.restore" = "1" and emptied with "0" (the default).
//
// Wire readers filter on arrival: the reader is created on a Cyclone topic entity of its own
// whose filter runs the ignore check, then this one. Samples of remote-writer queues are filtered
// when they are queued (isolated and wire readers alike).
#include <array>
#include <cerrno>

#include "internal.hpp"
#include "odbc_file.hpp"
#include "sample_ref.hpp"
#include "vesk/core/encoding.h"

namespace veskc {

namespace {
const char *const k_filter = "dds.data_reader.state.filter_redundant_samples";
const char *const k_odbc = "dds.data_reader.state.odbc.";
const char *const k_restore = "dds.data_reader.state.restore";
const char *const k_frequency = "dds.data_reader.state.checkpoint_frequency";

using Guid16 = std::array<uint8_t, 16>;
} // namespace

struct ReaderState {
    struct Mark {
        uint64_t stamp = 0;
        Guid16 digest{};
    };
    std::mutex mutex;
    std::map<std::pair<Guid16, Guid16>, Mark> marks; // (source, instance key hash)
    std::map<dds_instance_handle_t, PublicationIdentity> identities;
    DDS_DataReaderImpl *reader = nullptr;
    std::atomic<dds_entity_t> wire_reader{0};
    dds_entity_t topic_entity = 0;
    // RS file (optional)
    OdbcFile file;
    SQLHSTMT upsert = nullptr;
    int64_t frequency = 1;
    int64_t pending = 0;
    uint8_t b_source[16] = {0}, b_instance[16] = {0}, b_digest[16] = {0};
    int64_t b_stamp = 0;
    bool store_failed = false;

    ~ReaderState() { file.free_statement(upsert); }

    void persist(const Guid16 &source, const Guid16 &instance, const Mark &m)
    {
        if (upsert == nullptr) return;
        memcpy(b_source, source.data(), 16);
        memcpy(b_instance, instance.data(), 16);
        memcpy(b_digest, m.digest.data(), 16);
        b_stamp = (int64_t)m.stamp;
        if (file.drv->SQLExecute(upsert) != SQL_SUCCESS) {
            if (!store_failed) VESKC_FAIL("reader state \"%s\": store: %s", file.path.c_str(), file.error(upsert).c_str());
            store_failed = true;
            return;
        }
        store_failed = false;
        if (++pending >= frequency) {
            pending = 0;
            file.commit();
        }
    }

    bool accept(const Guid16 &source, const Guid16 &instance, uint64_t stamp, bool direct, const uint8_t *bytes,
                size_t n)
    {
        Mark m;
        m.stamp = stamp;
        digest(bytes, n, m.digest.data());
        std::lock_guard<std::mutex> lk(mutex);
        const auto key = std::make_pair(source, instance);
        auto it = marks.find(key);
        if (!direct && it != marks.end() &&
            (stamp < it->second.stamp || (stamp == it->second.stamp && m.digest == it->second.digest))) {
            return false;
        }
        if (direct || it == marks.end() || stamp >= it->second.stamp) {
            marks[key] = m;
            persist(source, instance, m);
        }
        return true;
    }

    // The digest of a sample's content, whatever encoding it came in: XCDR1 bytes are compared
    // as their XCDR2 form (queued samples are XCDR2, a writer's may be either).
    void digest(const uint8_t *bytes, size_t n, uint8_t out[16]) const
    {
        const bool xcdr1 = n >= 4 && bytes[0] == 0 && bytes[1] <= 3;
        if (xcdr1) {
            const VESK_TypeCodec &c = reader->topic->type->codec;
            void *sample = c.create_sample(c.codec_data);
            VESK_Bytes canonical{nullptr, 0};
            const bool ok = sample != nullptr &&
                            c.deserialize(c.codec_data, sample, bytes, (DDS_UnsignedLong)n, DDS_BOOLEAN_FALSE) &&
                            c.serialize(c.codec_data, sample, VESK_CODEC_XCDR2, DDS_BOOLEAN_FALSE, &canonical, nullptr);
            if (sample != nullptr) c.delete_sample(c.codec_data, sample);
            if (ok) {
                QELOsapiUtility_md5(canonical.data, canonical.length, out);
                free(canonical.data);
                return;
            }
            free(canonical.data);
        }
        QELOsapiUtility_md5(bytes, n, out);
    }

    PublicationIdentity identity_of(dds_instance_handle_t ih)
    {
        {
            std::lock_guard<std::mutex> lk(mutex);
            auto it = identities.find(ih);
            if (it != identities.end()) return it->second;
        }
        PublicationIdentity id;
        const dds_entity_t rd = wire_reader.load();
        dds_builtintopic_endpoint_t *ep = rd > 0 ? dds_get_matched_publication_data(rd, ih) : nullptr;
        if (ep == nullptr) return local_writer_identity(ih, &id) ? id : PublicationIdentity{};
        id = publication_identity_of(ep);
        dds_builtintopic_free_endpoint(ep);
        std::lock_guard<std::mutex> lk(mutex);
        if (identities.size() > 10000) identities.clear();
        identities[ih] = id;
        return id;
    }
};

namespace {

const char *reader_property(const DDS_DataReaderImpl *r, const char *name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&r->qos.property, name);
    if (p == nullptr) p = DDS_PropertyQosPolicyHelper_lookup_property(&r->participant->qos.property, name);
    return p == nullptr ? nullptr : p->value != nullptr ? p->value : "";
}

Guid16 guid16(const uint8_t *p)
{
    Guid16 g{};
    if (p != nullptr) memcpy(g.data(), p, 16);
    return g;
}

uint64_t stamp_of_time(dds_time_t t)
{
    const DDS_Time_t dt = time_from_cyclone(t);
    return ((uint64_t)(uint32_t)dt.sec << 32) | (uint32_t)dt.nanosec;
}

bool state_filter(const void *sample, const dds_sample_info_t *si, void *arg)
{
    ReaderState *st = static_cast<ReaderState *>(arg);
    if (!topic_reader_filter(st->reader->topic, sample, si)) {
        return false;
    }
    const SampleRef *ref = static_cast<const SampleRef *>(sample);
    if (ref == nullptr || ref->key_only || ref->bytes == nullptr || si == nullptr) {
        return true; // instance state changes always pass
    }
    if (ref->serdata != nullptr && is_our_serdata(ref->serdata) &&
        reinterpret_cast<const Serdata *>(ref->serdata)->queued != nullptr) {
        return true; // a remote-writer queue's sample: filtered when it was queued
    }
    const PublicationIdentity id = st->identity_of(si->publication_handle);
    if (guid_is_zero(id.guid)) {
        return true; // the writer is not known yet: nothing to compare with
    }
    const bool direct = !id.relays && memcmp(id.guid.value, id.virtual_guid.value, 16) == 0;
    return st->accept(guid16(id.original_virtual_guid().value), guid16(ref->keyhash), stamp_of_time(si->source_timestamp), direct,
                      ref->bytes, ref->size);
}

bool open_file(ReaderState *st, DDS_DataReaderImpl *r)
{
    const std::string p = k_odbc;
    const char *dsn = reader_property(r, (p + "dsn").c_str());
    if (dsn == nullptr) return true; // marks in memory only
    const std::string owner = "reader of topic \"" + r->topic->name + "\"";
    const char *restore = reader_property(r, k_restore);
    const char *freq = reader_property(r, k_frequency);
    if (restore != nullptr && strcmp(restore, "0") != 0 && strcmp(restore, "1") != 0) {
        VESKC_FAIL("%s: invalid \"%s\"", owner.c_str(), k_restore);
        return false;
    }
    if (freq != nullptr) {
        char *end = nullptr;
        errno = 0;
        const long long v = strtoll(freq, &end, 10);
        if (*freq == '\0' || *end != '\0' || errno != 0 || v < 1 || v > INT32_MAX) {
            VESKC_FAIL("%s: invalid \"%s\"", owner.c_str(), k_frequency);
            return false;
        }
        st->frequency = v;
    }
    st->file.what = "reader state";
    if (!st->file.open(reader_property(r, (p + "driver_ptr").c_str()), dsn, reader_property(r, (p + "username").c_str()),
                       reader_property(r, (p + "password").c_str()), owner) ||
        !st->file.exec("CREATE TABLE IF NOT EXISTS RS (source_guid BINARY(16) NOT NULL, instance BINARY(16) NOT NULL, "
                       "stamp BIGINT NOT NULL, digest BINARY(16) NOT NULL, PRIMARY KEY (source_guid, instance))")) {
        return false;
    }
    const bool restoring = restore != nullptr && strcmp(restore, "1") == 0;
    if (!restoring && !st->file.exec("DELETE FROM RS")) {
        return false;
    }
    if (restoring) {
        SQLHSTMT s = st->file.prepare("SELECT source_guid, instance, stamp, digest FROM RS");
        uint8_t src[16], inst[16], dig[16];
        int64_t stamp = 0;
        const QELSqliteOdbcDriver *d = st->file.drv;
        bool ok = s != nullptr && d->SQLBindCol(s, 1, SQL_C_BINARY, src, 16, nullptr) == SQL_SUCCESS &&
                  d->SQLBindCol(s, 2, SQL_C_BINARY, inst, 16, nullptr) == SQL_SUCCESS &&
                  d->SQLBindCol(s, 3, SQL_C_SBIGINT, &stamp, 0, nullptr) == SQL_SUCCESS &&
                  d->SQLBindCol(s, 4, SQL_C_BINARY, dig, 16, nullptr) == SQL_SUCCESS && d->SQLExecute(s) == SQL_SUCCESS;
        SQLRETURN rc = SQL_SUCCESS;
        while (ok && (rc = d->SQLFetch(s)) == SQL_SUCCESS) {
            ReaderState::Mark m;
            m.stamp = (uint64_t)stamp;
            memcpy(m.digest.data(), dig, 16);
            st->marks[std::make_pair(guid16(src), guid16(inst))] = m;
        }
        if (!ok || rc != SQL_NO_DATA) {
            VESKC_FAIL("reader state \"%s\": restore: %s", st->file.path.c_str(), st->file.error(s).c_str());
            st->file.free_statement(s);
            return false;
        }
        st->file.free_statement(s);
    }
    st->upsert = st->file.prepare("INSERT OR REPLACE INTO RS (source_guid, instance, stamp, digest) VALUES (?,?,?,?)");
    return st->file.commit() && st->upsert != nullptr && st->file.bind_guid(st->upsert, 1, st->b_source) &&
           st->file.bind_guid(st->upsert, 2, st->b_instance) && st->file.bind_i64(st->upsert, 3, &st->b_stamp) &&
           st->file.bind_guid(st->upsert, 4, st->b_digest);
}

} // namespace

DDS_ReturnCode_t reader_state_open(DDS_DataReaderImpl *r)
{
    if (r->state != nullptr || r->builtin != BuiltinKind::None) return DDS_RETCODE_OK;
    const char *v = reader_property(r, k_filter);
    if (v == nullptr || strcmp(v, "1") != 0) return DDS_RETCODE_OK;
    auto st = std::make_unique<ReaderState>();
    st->reader = r;
    if (!open_file(st.get(), r)) return DDS_RETCODE_ERROR;
    r->state = st.release();
    return DDS_RETCODE_OK;
}

dds_entity_t reader_state_topic_entity(DDS_DataReaderImpl *r)
{
    ReaderState *st = r->state;
    const dds_entity_t h =
        filtered_topic_entity(r->topic, state_filter, st, ("reader of topic \"" + r->topic->name + "\"").c_str());
    if (h < 0) {
        return h;
    }
    st->topic_entity = h;
    return h;
}

void reader_state_wire_reader(DDS_DataReaderImpl *r, dds_entity_t h)
{
    if (r->state != nullptr) r->state->wire_reader = h;
}

bool reader_state_accept_queued(DDS_DataReaderImpl *r, const DDS_GUID_t &queue, const uint8_t key_hash[16],
                                const DDS_WriteParams_t *params, const std::vector<uint8_t> &bytes)
{
    ReaderState *st = r->state;
    if (st == nullptr) return true;
    DDS_GUID_t source = queue;
    if (params != nullptr && guid_is_given(params->source_guid)) {
        source = params->source_guid;
    } else if (params != nullptr && guid_is_given(params->identity.writer_guid)) {
        source = params->identity.writer_guid;
    }
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    if (params != nullptr) {
        info.original_publication_virtual_sequence_number = params->identity.sequence_number;
        info.source_timestamp = params->source_timestamp;
    }
    if (info.source_timestamp.sec == DDS_TIME_INVALID_SEC &&
        info.original_publication_virtual_sequence_number.high < 0) {
        return true; // nothing to compare: delivered, no mark
    }
    return st->accept(guid16(source.value), guid16(key_hash), DDS_SampleInfo_get_stampI(&info), false, bytes.data(),
                      bytes.size());
}

void reader_state_close(DDS_DataReaderImpl *r)
{
    ReaderState *st = r->state;
    if (st == nullptr) return;
    {
        std::lock_guard<std::mutex> lk(st->mutex);
        if (st->pending > 0 && st->file.connected) st->file.commit();
    }
    if (st->topic_entity > 0) dds_delete(st->topic_entity);
    delete st;
    r->state = nullptr;
}

} // namespace veskc
