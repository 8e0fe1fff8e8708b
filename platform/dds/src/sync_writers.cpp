// Synchronisation writers: how persistence services pass each other's samples on with the
// identity of their source.
//
// A durable-history writer with "dds.data_writer.history.enable_virtual_writer_info_tracking" =
// "1" whose publisher holds partitions beginning with "QELPSSync" is split on the wire:
// - its application-facing Cyclone writer lives in a Cyclone publisher of its own that holds the
//   publisher's other partitions (the default partition when there is none), so late joiners of
//   the application get one history, in write order per instance;
// - in the "QELPSSync" partitions it writes on one TRANSIENT_LOCAL Cyclone writer per (source
//   virtual GUID, source GUID) of its samples, made on first use and, with a restored WH file,
//   at enable from the stored rows. Such a writer sends each sample with its original stamp as
//   source timestamp; its user_data trailer names the writer's virtual GUID (tag 7: the sending
//   writer, @sg.v) and the relayed identity (tag 8: the source as original writer, @si.wg.v; the
//   source GUID; the writer's virtual GUID as related source GUID, @rsg.v). Over Cyclone samples
//   carry no identity of their own, so the identity of a relayed sample is its sending writer's.
//
// Both Cyclone publishers, and the synchronisation writers with them, go with the writer.
#include "internal.hpp"
#include "odbc_file.hpp"
#include "whc_instances.h"

namespace veskc {

namespace {

constexpr const char *k_tracking = "dds.data_writer.history.enable_virtual_writer_info_tracking";
constexpr const char *k_sync_prefix = "QELPSSync";

using Guid16 = std::array<uint8_t, 16>;
using WriterKey = std::pair<Guid16, Guid16>; // source virtual GUID, source GUID

Guid16 guid16(const DDS_GUID_t &g)
{
    Guid16 a{};
    memcpy(a.data(), g.value, 16);
    return a;
}

DDS_GUID_t guid_of(const Guid16 &a)
{
    DDS_GUID_t g{};
    memcpy(g.value, a.data(), 16);
    return g;
}

bool is_sync_partition(const char *name) { return strncmp(name, k_sync_prefix, strlen(k_sync_prefix)) == 0; }

dds_entity_t make_publisher(DDS_DataWriterImpl *w, const std::vector<const char *> &partitions)
{
    const auto *pub = static_cast<const DDS_PublisherImpl *>(w->parent);
    dds_qos_t *q = publisher_qos_to_cyclone(pub->qos);
    if (partitions.empty()) {
        dds_qset_partition1(q, "");
    } else {
        dds_qset_partition(q, (uint32_t)partitions.size(), const_cast<const char **>(partitions.data()));
    }
    const dds_entity_t h = dds_create_publisher(w->participant->handle, q, nullptr);
    dds_delete_qos(q);
    if (h < 0) {
        VESKC_FAIL("writer of topic \"%s\": create its publisher for %s partitions: %s", w->topic->name.c_str(),
                   partitions.empty() || !is_sync_partition(partitions[0]) ? "application" : "synchronisation",
                   dds_strretcode(h));
    }
    return h;
}

} // namespace

struct SyncWriters {
    std::mutex mutex;
    dds_entity_t app_publisher = 0;
    dds_entity_t sync_publisher = 0;
    std::map<WriterKey, dds_entity_t> writers;
    bool failed = false; // a synchronisation writer could not be made: logged once until one is
};

namespace {

void delete_publishers(SyncWriters *s)
{
    for (const auto &e : s->writers) {
        dds_instance_handle_t iid = 0;
        if (dds_get_instance_handle(e.second, &iid) == 0) local_writer_unregister(iid);
    }
    // Deleting a publisher deletes its writers; a participant already gone took them along.
    if (s->app_publisher > 0) dds_delete(s->app_publisher);
    if (s->sync_publisher > 0) dds_delete(s->sync_publisher);
    s->app_publisher = s->sync_publisher = 0;
    s->writers.clear();
}

// The Cyclone writer for one (source virtual GUID, source GUID), made on first use (caller
// holds the mutex); 0 when it cannot be made.
dds_entity_t writer_for(DDS_DataWriterImpl *w, SyncWriters *s, const WriterKey &key)
{
    auto it = s->writers.find(key);
    if (it != s->writers.end()) return it->second;
    dds_qos_t *q = writer_qos_to_cyclone(w->qos, w->topic, w->representation);
    TrailerIdentity identity;
    identity.has_durability = true;
    identity.durability_kind = w->qos.durability.kind;
    identity.has_virtual_guid = true;
    identity.virtual_guid = writer_virtual_guid(w);
    identity.has_relayed = true;
    identity.relayed_original = guid_of(key.first);
    identity.relayed_source = guid_of(key.second);
    identity.relayed_related = identity.virtual_guid;
    const std::vector<uint8_t> ud =
        user_data_encode(w->qos.user_data.value, &w->qos.property, w->qos.service.kind, w->qos.publication_name.name,
                         w->qos.publication_name.role_name, &identity);
    dds_qset_userdata(q, ud.data(), ud.size());
    const dds_entity_t h = dds_create_writer(s->sync_publisher, w->topic->handle, q, nullptr);
    dds_delete_qos(q);
    if (h < 0) {
        if (!s->failed) {
            VESKC_FAIL("writer of topic \"%s\": create a synchronisation writer: %s", w->topic->name.c_str(),
                       dds_strretcode(h));
        }
        s->failed = true;
        return 0;
    }
    veskc_writer_balance_instances(h, w->topic->sertype);
    s->failed = false;
    s->writers.emplace(key, h);
    dds_instance_handle_t iid = 0;
    dds_guid_t g;
    if (dds_get_instance_handle(h, &iid) == 0 && dds_get_guid(h, &g) == 0) {
        PublicationIdentity id;
        guid_from_cyclone(&id.guid, g);
        id.virtual_guid = identity.virtual_guid;
        id.relays = true;
        id.relayed_original = identity.relayed_original;
        id.relayed_source = identity.relayed_source;
        id.relayed_related = identity.relayed_related;
        local_writer_register_identity(iid, id);
    }
    return h;
}

// Sends a copy of `d` on the synchronisation writer of `key` with `stamp` as source timestamp.
void send(DDS_DataWriterImpl *w, SyncWriters *s, const WriterKey &key, const Serdata *d, dds_time_t stamp)
{
    const dds_entity_t h = writer_for(w, s, key);
    if (h == 0) return;
    Serdata *copy = serdata_copy(w->topic->sertype, (ddsi_serdata_kind)d->c.kind, d->bytes, d->size, d->keyhash);
    if (copy == nullptr) {
        VESKC_FAIL("writer of topic \"%s\": synchronisation copy of a sample: out of memory", w->topic->name.c_str());
        return;
    }
    copy->c.statusinfo = d->c.statusinfo;
    copy->c.timestamp.v = stamp;
    const dds_return_t rc = dds_forwardcdr(h, &copy->c);
    if (rc < 0) {
        VESKC_FAIL("writer of topic \"%s\": synchronisation write: %s", w->topic->name.c_str(), dds_strretcode(rc));
        return;
    }
    if (w->flush_each_write) dds_write_flush(h);
}

} // namespace

dds_entity_t sync_writers_open(DDS_DataWriterImpl *w)
{
    if (w->sync != nullptr) {
        // Enabled again (a partition change recreated the publisher): the partitions may differ.
        delete_publishers(w->sync);
        delete w->sync;
        w->sync = nullptr;
    }
    if (!durable_history_writer(w->qos)) return w->parent->handle;
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&w->qos.property, k_tracking);
    if (p == nullptr || p->value == nullptr || strcmp(p->value, "1") != 0) return w->parent->handle;
    const DDS_StringSeq &names = static_cast<const DDS_PublisherImpl *>(w->parent)->qos.partition.name;
    std::vector<const char *> sync, other;
    for (DDS_UnsignedLong i = 0; i < names._length && names._contiguous_buffer != nullptr; i++) {
        const char *n = names._contiguous_buffer[i] != nullptr ? names._contiguous_buffer[i] : "";
        (is_sync_partition(n) ? sync : other).push_back(n);
    }
    if (sync.empty()) return w->parent->handle;
    auto s = std::make_unique<SyncWriters>();
    s->app_publisher = make_publisher(w, other);
    s->sync_publisher = s->app_publisher > 0 ? make_publisher(w, sync) : 0;
    if (s->sync_publisher <= 0) {
        delete_publishers(s.get());
        return 0;
    }
    const dds_entity_t app = s->app_publisher;
    w->sync = s.release();
    return app;
}

void sync_writers_write(DDS_DataWriterImpl *w, const Serdata *d, const DDS_WriteParams_t *params)
{
    // The write is counted in the writer's gate: a partition change, which replaces w->sync,
    // waits for it to end.
    SyncWriters *s = w->sync;
    if (s == nullptr) return;
    const DDS_GUID_t self = writer_virtual_guid(w);
    const bool has_identity = params != nullptr && guid_is_given(params->identity.writer_guid);
    const DDS_GUID_t &source = has_identity ? params->identity.writer_guid : self;
    const DDS_GUID_t &source_guid = params != nullptr && guid_is_given(params->source_guid) ? params->source_guid : self;
    // The original stamp: the identity's sequence number, which over this wire is the source's
    // stamp (seconds high, nanoseconds low), else the write's source timestamp.
    dds_time_t stamp = d->c.timestamp.v;
    const DDS_SequenceNumber_t &sn = has_identity ? params->identity.sequence_number : DDS_SEQUENCE_NUMBER_UNKNOWN;
    if (has_identity && !(sn.high == DDS_SEQUENCE_NUMBER_UNKNOWN.high && sn.low == DDS_SEQUENCE_NUMBER_UNKNOWN.low) &&
        sn.high >= 0 && sn.low < 1000000000u) {
        stamp = time_to_cyclone(DDS_Time_t{sn.high, sn.low});
    }
    std::lock_guard<std::mutex> lk(s->mutex);
    send(w, s, WriterKey{guid16(source), guid16(source_guid)}, d, stamp);
}

DDS_ReturnCode_t sync_writers_restore(DDS_DataWriterImpl *w)
{
    SyncWriters *s = w->sync;
    if (s == nullptr) return DDS_RETCODE_OK;
    std::lock_guard<std::mutex> lk(s->mutex);
    size_t restored = 0;
    const bool ok = durable_history_read_rows(w, [&](OdbcFile &f, int64_t batch) {
        const QELSqliteOdbcDriver *d = f.drv;
        int64_t largest = 0;
        SQLHSTMT st = f.prepare("SELECT coalesce(max(length(payload)), 0) FROM WH");
        bool good = st != nullptr && d->SQLBindCol(st, 1, SQL_C_SBIGINT, &largest, 0, nullptr) == SQL_SUCCESS &&
                    d->SQLExecute(st) == SQL_SUCCESS && d->SQLFetch(st) == SQL_SUCCESS;
        if (!good) VESKC_FAIL("writer history \"%s\": restore synchronisation writers: %s", f.path.c_str(), f.error(st).c_str());
        f.free_statement(st);
        if (!good) return false;
        std::vector<uint8_t> payload((size_t)largest + 1);
        int64_t after = 0, seq = 0, source_ts = -1, written = 0;
        int32_t kind = 0, encapsulation = 0;
        int8_t key_only = 0;
        uint8_t kh[16], source[16], source_guid[16];
        SQLLEN payload_ind = 0;
        st = f.prepare("SELECT seq, key_hash, source_virtual_guid, source_guid, source_timestamp, written_timestamp, "
                       "kind, key_only, encapsulation, payload FROM WH WHERE seq > ? ORDER BY seq LIMIT ?");
        good = st != nullptr && f.bind_i64(st, 1, &after) && f.bind_i64(st, 2, &batch) &&
               d->SQLBindCol(st, 1, SQL_C_SBIGINT, &seq, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 2, SQL_C_BINARY, kh, 16, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 3, SQL_C_BINARY, source, 16, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 4, SQL_C_BINARY, source_guid, 16, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 5, SQL_C_SBIGINT, &source_ts, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 6, SQL_C_SBIGINT, &written, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 7, SQL_C_LONG, &kind, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 8, SQL_C_TINYINT, &key_only, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 9, SQL_C_LONG, &encapsulation, 0, nullptr) == SQL_SUCCESS &&
               d->SQLBindCol(st, 10, SQL_C_BINARY, payload.data(), (SQLLEN)payload.size(), &payload_ind) ==
                   SQL_SUCCESS;
        good = good && f.read_pages(st, batch, after, seq, [&] {
            const size_t n = payload_ind == SQL_NULL_DATA ? 0 : (size_t)payload_ind;
            std::vector<uint8_t> bytes(n + 4);
            put_stored_sample(bytes.data(), encapsulation, payload.data(), n);
            Serdata *sd = serdata_copy(w->topic->sertype, key_only ? SDK_KEY : SDK_DATA, bytes.data(),
                                       (uint32_t)bytes.size(), kh);
            if (sd == nullptr) return false;
            sd->c.statusinfo = (uint32_t)kind & (NN_STATUSINFO_DISPOSE | NN_STATUSINFO_UNREGISTER);
            Guid16 a{}, b{};
            memcpy(a.data(), source, 16);
            memcpy(b.data(), source_guid, 16);
            send(w, s, WriterKey{a, b}, sd, source_ts >= 0 ? source_ts : written);
            ddsi_serdata_unref(&sd->c);
            restored++;
            return true;
        });
        if (!good) VESKC_FAIL("writer history \"%s\": restore synchronisation writers: %s", f.path.c_str(), f.error(st).c_str());
        f.free_statement(st);
        return good;
    });
    VESKC_DEBUG("writer of topic \"%s\": %zu rows restored to %zu synchronisation writers", w->topic->name.c_str(),
                restored, s->writers.size());
    return ok ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

void sync_writers_close(DDS_DataWriterImpl *w)
{
    if (w->sync == nullptr) return;
    delete_publishers(w->sync);
    delete w->sync;
    w->sync = nullptr;
}

} // namespace veskc
