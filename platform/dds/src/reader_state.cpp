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
// - Instance state changes (dispose, unregister) always pass. An unregister ends the mark of its
//   source's instance (reader_state_unregistered, as the reader's history stores it): the source
//   no longer has the instance, and the histories that relay it let it go with the unregister too,
//   so that a reader whose sources keep making new instances keeps the marks of the instances they
//   hold, not of every instance it ever received. The ended mark still stops the copies of the
//   instance's samples that other services relay after the source's own unregister reached the
//   reader (their relay takes longer than the source's direct path): it stays in memory, not in
//   the RS file, until k_ended_marks_kept later unregisters of the reader ended others. A sample
//   of the instance that comes again starts the mark anew. (A dispose keeps the mark, as histories
//   keep a disposed instance.)
//
// With "dds.data_reader.state.odbc.dsn" (reader QoS, else participant QoS) the marks are kept in
// the reader's RS file: table RS (source_guid, instance, stamp, digest), committed every
// "dds.data_reader.state.checkpoint_frequency" rows (default 1), read back at enable with
// "dds.data_reader.state.restore" = "1" and emptied with "0" (the default). A thread of the reader
// writes the rows, so that receiving never waits for the file: the marks that changed while it
// wrote the previous ones go in together (a mark changed twice meanwhile once, with its latest
// value), and are committed as soon as at least that many rows wait. Deleting the reader writes
// and commits what is left.
//
// With "dds.data_reader.state.hold_until_stored" = "1" (a reader whose samples a durable-history
// writer stores, as the persistence service's readers), a changed mark is written only once the
// sample that set it is committed in that writer's WH file: a crash then never leaves a mark for
// a sample the WH file does not hold, which would drop a relayed copy of it for good. Every mark
// change is numbered (the reader's position); the taker reads the position before a take that
// empties the reader and, once it has written what it took, hands it to the writer
// (DDS_DataWriter_cover_reader_stateI), which releases it with its next commit (at once when no
// row waits). Marks up to the released position are written, whether their sample was stored or
// dropped on the way. Marks not released when the reader is deleted are not written.
// At most "dds.data_reader.state.max_held_marks" (default 65536) changes wait for their release:
// beyond, the oldest is dropped from the file's queue (logged once, as a warning: its mark holds in
// memory, and its sample may only come again after a restart, never lost). A taker that never
// empties the reader (samples keep arriving faster than one take hands them on) releases nothing,
// so under a steady load above that rate the queue reaches the bound. Once the writer can no longer vouch for its rows (a sample or its commit failed), it
// abandons the reader's held changes: they are dropped and no further change is held.
//
// Wire readers filter on arrival: the reader is created on a Cyclone topic entity of its own
// whose filter runs the ignore check, then this one. Samples of remote-writer queues are filtered
// when they are queued (isolated and wire readers alike).
#include <array>
#include <cerrno>
#include <deque>
#include <unordered_map>
#include <thread>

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
const char *const k_hold = "dds.data_reader.state.hold_until_stored";
const char *const k_max_held = "dds.data_reader.state.max_held_marks";

using Guid16 = std::array<uint8_t, 16>;
using MarkKey = std::pair<Guid16, Guid16>; // (source, instance key hash)

// The marks of unregistered instances kept in memory for the relayed copies still on their way,
// at most (about 100 bytes each, per reader).
constexpr size_t k_ended_marks_kept = 16384;

// Every received sample looks its mark up: hashed over all 32 bytes (key hashes of small keys
// are the key itself, zero-padded, so no part of either half may be left out).
struct MarkKeyHash {
    size_t operator()(const MarkKey &k) const
    {
        uint64_t w[4];
        memcpy(&w[0], k.first.data(), 8);
        memcpy(&w[1], k.first.data() + 8, 8);
        memcpy(&w[2], k.second.data(), 8);
        memcpy(&w[3], k.second.data() + 8, 8);
        uint64_t h = 0x9e3779b97f4a7c15ULL;
        for (uint64_t x : w) {
            h ^= x;
            h *= 0xff51afd7ed558ccdULL;
            h ^= h >> 32;
        }
        return (size_t)h;
    }
};
} // namespace

struct ReaderState {
    struct Mark {
        uint64_t stamp = 0;
        Guid16 digest{};
        bool ended = false; // the source unregistered the instance (its row is deleted)
    };
    std::mutex mutex;
    std::unordered_map<MarkKey, Mark, MarkKeyHash> marks;
    std::deque<MarkKey> ended; // the marks ended, oldest first (under mutex)
    std::map<dds_instance_handle_t, PublicationIdentity> identities;
    DDS_DataReaderImpl *reader = nullptr;
    std::atomic<dds_entity_t> wire_reader{0};
    dds_entity_t topic_entity = 0;
    // RS file (optional). Changed marks wait in `changes`, in the order of their position, for
    // the state thread, which writes them and commits every `frequency` rows: the SQL stays off
    // the thread that receives samples.
    OdbcFile file;
    SQLHSTMT upsert = nullptr;
    SQLHSTMT remove = nullptr;
    int64_t frequency = 1;
    int64_t pending = 0; // rows written since the last commit (state thread only)
    uint8_t b_source[16] = {0}, b_instance[16] = {0}, b_digest[16] = {0};
    int64_t b_stamp = 0;
    bool store_failed = false;
    bool commit_failed = false; // a commit failed (a full disk fails every one): said once until one works
    struct Change {
        uint64_t position;
        std::pair<Guid16, Guid16> key;
        Mark mark;
        bool forget = false; // the mark ended: its row is deleted
    };
    std::deque<Change> changes; // under mutex
    uint64_t position = 0;      // mark changes so far (under mutex)
    // With hold_until_stored: the position up to which marks may be written (under mutex).
    bool hold = false;
    uint64_t released = 0;
    int64_t max_held = 65536; // changes waiting for their release, at most
    bool dropped = false;     // a held change was dropped (logged once)
    bool abandoned = false;   // nothing will be released any more: no change is held
    std::condition_variable wake;
    bool stopping = false;
    std::thread writer;
    // Held from the redundancy check of a queued sample until it is in the reader's history, and
    // by position(): a sample counted in a position is takeable (or gone) once position() answers.
    std::mutex queued_mutex;
    // The link a durable-history writer releases positions through; cut when the reader goes.
    std::shared_ptr<ReaderStateGate> gate = std::make_shared<ReaderStateGate>();

    // The sample an XCDR1 payload is decoded into for its digest, made once and reused (a sample
    // made and deleted per received sample cost the receive thread as much as the digest itself).
    mutable std::mutex digest_mutex;
    mutable void *digest_sample = nullptr; // under digest_mutex

    ~ReaderState()
    {
        stop();
        file.free_statement(upsert);
        file.free_statement(remove);
        if (digest_sample != nullptr) {
            const VESK_TypeCodec &c = reader->topic->type->codec;
            c.delete_sample(c.codec_data, digest_sample);
        }
    }

    // The position up to which the state thread may write marks. Called with the mutex held.
    uint64_t writable() const { return hold ? released : UINT64_MAX; }

    // A changed mark, for the state thread. Called with the mutex held.
    void persist(const Guid16 &source, const Guid16 &instance, const Mark &m, bool forget = false)
    {
        position++;
        if (upsert == nullptr) return;
        if (hold) {
            if (abandoned) return;
            if ((int64_t)changes.size() >= max_held) {
                // Dropping a mark that is not written yet is safe: its sample may come again.
                if (!dropped) {
                    // Nothing is lost: the marks hold in memory, only the file lacks them until
                    // they change again (see the file comment).
                    VESKC_WARN("reader state \"%s\": more than %lld marks wait for their samples to be stored; the "
                               "oldest are not written to the file (received samples are all kept; after a restart "
                               "other services may send copies of those samples again, stored twice)",
                               file.path.c_str(), (long long)max_held);
                }
                dropped = true;
                changes.pop_front();
            }
        }
        changes.push_back(Change{position, std::make_pair(source, instance), m, forget});
        if (changes.size() == 1 && position <= writable()) wake.notify_one();
    }

    void release(uint64_t p)
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (p <= released) return;
        released = p;
        if (!changes.empty() && changes.front().position <= released) wake.notify_one();
    }

    // The writer storing the samples can no longer vouch for them: the changes above the released
    // position will never be written, and none is held from now on.
    void abandon()
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (abandoned) return;
        abandoned = true;
        while (!changes.empty() && changes.back().position > released) changes.pop_back();
        VESKC_FAIL("reader state \"%s\": a received sample was not stored; the marks from then on are not written "
                   "(after a crash those samples may be received again)",
                   file.path.c_str());
    }

    void write_row(const std::pair<Guid16, Guid16> &key, const Mark &m, bool forget)
    {
        memcpy(b_source, key.first.data(), 16);
        memcpy(b_instance, key.second.data(), 16);
        memcpy(b_digest, m.digest.data(), 16);
        b_stamp = (int64_t)m.stamp;
        SQLHSTMT statement = forget ? remove : upsert;
        const SQLRETURN rc = file.drv->SQLExecute(statement);
        // A removal finds no row (SQL_NO_DATA) when the mark it ends was never written: its sample
        // and the unregister were released together, and only the last change of a key is written.
        if (rc != SQL_SUCCESS && !(forget && rc == SQL_NO_DATA)) {
            if (!store_failed) VESKC_FAIL("reader state \"%s\": store: %s", file.path.c_str(), file.error(statement).c_str());
            store_failed = true;
            return;
        }
        store_failed = false;
        pending++;
    }

    // Commits the rows written since the last commit. A disk that is full fails every commit:
    // the failure is said for the first of a spell only, until a commit works again. (The rows
    // of a failed commit go with the next one, or are lost with it: their samples may then be
    // received again after a crash, never lost.)
    void commit()
    {
        if (file.commit(false)) {
            if (commit_failed) VESKC_DEBUG("reader state \"%s\": commits work again", file.path.c_str());
            commit_failed = false;
            return;
        }
        if (!commit_failed) {
            VESKC_FAIL("reader state \"%s\": commit: %s (further failed commits are not logged until one works again)",
                       file.path.c_str(), file.error(nullptr).c_str());
        }
        commit_failed = true;
    }

    // The state thread: writes the changed marks until stopped, then the last ones, and commits.
    // The marks that changed while the thread was writing are written together and committed
    // once at least `frequency` rows wait: no commit waits for a further change.
    // Marks above the released position stay out of the file, also when the reader is deleted.
    void run()
    {
        std::unique_lock<std::mutex> lk(mutex);
        for (;;) {
            auto ready = [this] { return !changes.empty() && changes.front().position <= writable(); };
            wake.wait(lk, [&] { return stopping || ready(); });
            if (!ready()) break; // stopping, nothing left to write
            std::map<std::pair<Guid16, Guid16>, std::pair<Mark, bool>> rows;
            while (ready()) {
                rows[changes.front().key] = std::make_pair(changes.front().mark, changes.front().forget);
                changes.pop_front();
            }
            lk.unlock();
            for (const auto &e : rows) write_row(e.first, e.second.first, e.second.second);
            if (pending >= frequency) {
                pending = 0;
                commit();
            }
            lk.lock();
        }
        if (pending > 0 && file.connected) commit();
        pending = 0;
    }

    void start()
    {
        if (upsert != nullptr) writer = std::thread([this] { run(); });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lk(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (writer.joinable()) writer.join();
    }

    bool accept(const Guid16 &source, const Guid16 &instance, uint64_t stamp, bool direct, const uint8_t *bytes,
                size_t n)
    {
        Mark m;
        m.stamp = stamp;
        digest(bytes, n, m.digest.data());
        std::lock_guard<std::mutex> lk(mutex);
        auto [it, added] = marks.try_emplace(MarkKey(source, instance), m);
        if (added) {
            persist(source, instance, m);
            return true;
        }
        if (!direct && (stamp < it->second.stamp || (stamp == it->second.stamp && m.digest == it->second.digest))) {
            return false;
        }
        if (direct || stamp >= it->second.stamp) {
            it->second = m;
            persist(source, instance, m);
        }
        return true;
    }

    // The source unregistered the instance: its mark ends, and goes once k_ended_marks_kept
    // later ones ended (see the file comment).
    void forget(const Guid16 &source, const Guid16 &instance)
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto it = marks.find(MarkKey(source, instance));
        if (it == marks.end() || it->second.ended) return;
        it->second.ended = true;
        persist(source, instance, it->second, true);
        ended.push_back(it->first);
        while (ended.size() > k_ended_marks_kept) {
            // A mark that started anew since it ended stays (a key ended twice meanwhile goes at
            // its first place in the queue).
            auto old = marks.find(ended.front());
            if (old != marks.end() && old->second.ended) marks.erase(old);
            ended.pop_front();
        }
    }

    // A relayed sample's check alone: true when it is to be delivered.
    bool check(const std::pair<Guid16, Guid16> &key, const Mark &m)
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto it = marks.find(key);
        return it == marks.end() || m.stamp > it->second.stamp ||
               (m.stamp == it->second.stamp && m.digest != it->second.digest);
    }

    // Raises the mark of a relayed sample once it is delivered.
    void raise(const std::pair<Guid16, Guid16> &key, const Mark &m)
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto it = marks.find(key);
        if (it != marks.end() && m.stamp < it->second.stamp) return;
        marks[key] = m;
        persist(key.first, key.second, m);
    }

    // The digest of a sample's content, whatever encoding it came in: XCDR1 bytes are compared
    // as their XCDR2 form (queued samples are XCDR2, a writer's may be either).
    void digest(const uint8_t *bytes, size_t n, uint8_t out[16]) const
    {
        const bool xcdr1 = n >= 4 && bytes[0] == 0 && bytes[1] <= 3;
        if (xcdr1) {
            const VESK_TypeCodec &c = reader->topic->type->codec;
            VESK_Bytes canonical{nullptr, 0};
            bool ok = false;
            {
                std::lock_guard<std::mutex> lk(digest_mutex);
                if (digest_sample == nullptr) digest_sample = c.create_sample(c.codec_data);
                ok = digest_sample != nullptr &&
                     c.deserialize(c.codec_data, digest_sample, bytes, (DDS_UnsignedLong)n, DDS_BOOLEAN_FALSE) &&
                     c.serialize(c.codec_data, digest_sample, VESK_CODEC_XCDR2, DDS_BOOLEAN_FALSE, &canonical, nullptr);
            }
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
    const char *hold = reader_property(r, k_hold);
    if (restore != nullptr && strcmp(restore, "0") != 0 && strcmp(restore, "1") != 0) {
        VESKC_FAIL("%s: invalid \"%s\"", owner.c_str(), k_restore);
        return false;
    }
    if (hold != nullptr && strcmp(hold, "0") != 0 && strcmp(hold, "1") != 0) {
        VESKC_FAIL("%s: invalid \"%s\"", owner.c_str(), k_hold);
        return false;
    }
    st->hold = hold != nullptr && strcmp(hold, "1") == 0;
    if (const char *max_held = reader_property(r, k_max_held); max_held != nullptr) {
        char *end = nullptr;
        errno = 0;
        const long long v = strtoll(max_held, &end, 10);
        if (*max_held == '\0' || *end != '\0' || errno != 0 || v < 1 || v > INT32_MAX) {
            VESKC_FAIL("%s: invalid \"%s\"", owner.c_str(), k_max_held);
            return false;
        }
        st->max_held = v;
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
                       "stamp BIGINT NOT NULL, digest BINARY(16) NOT NULL, PRIMARY KEY (source_guid, instance)) WITHOUT ROWID")) {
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
    // A changed mark updates its row in place (one b-tree write, no delete and re-insert).
    st->upsert = st->file.prepare("INSERT INTO RS (source_guid, instance, stamp, digest) VALUES (?,?,?,?) "
                                  "ON CONFLICT (source_guid, instance) DO UPDATE SET stamp = excluded.stamp, "
                                  "digest = excluded.digest");
    st->remove = st->file.prepare("DELETE FROM RS WHERE source_guid = ? AND instance = ?");
    return st->file.commit() && st->upsert != nullptr && st->remove != nullptr &&
           st->file.bind_guid(st->remove, 1, st->b_source) && st->file.bind_guid(st->remove, 2, st->b_instance) &&
           st->file.bind_guid(st->upsert, 1, st->b_source) &&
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
    st->gate->state = st.get();
    st->start();
    r->state = st.release();
    return DDS_RETCODE_OK;
}

std::shared_ptr<ReaderStateGate> reader_state_gate(DDS_DataReaderImpl *r)
{
    ReaderState *st = r->state;
    return st != nullptr && st->hold && st->upsert != nullptr ? st->gate : nullptr;
}

void reader_state_release(ReaderStateGate &gate, uint64_t position)
{
    std::lock_guard<std::mutex> lk(gate.mutex);
    if (gate.state != nullptr) gate.state->release(position);
}

void reader_state_abandon(ReaderStateGate &gate)
{
    std::lock_guard<std::mutex> lk(gate.mutex);
    if (gate.state != nullptr) gate.state->abandon();
}

std::unique_lock<std::mutex> reader_state_hold_queued(DDS_DataReaderImpl *r)
{
    ReaderState *st = r != nullptr ? r->state.load() : nullptr;
    return st != nullptr ? std::unique_lock<std::mutex>(st->queued_mutex) : std::unique_lock<std::mutex>();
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
    if (ReaderState *st = r->state; st != nullptr) st->wire_reader = h;
}

bool reader_state_check_queued(DDS_DataReaderImpl *r, const DDS_GUID_t &queue, const uint8_t key_hash[16],
                               const DDS_WriteParams_t *params, const std::vector<uint8_t> &bytes, QueuedMark *mark)
{
    mark->set = false;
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
    const auto key = std::make_pair(guid16(source.value), guid16(key_hash));
    ReaderState::Mark m;
    m.stamp = DDS_SampleInfo_get_stampI(&info);
    st->digest(bytes.data(), bytes.size(), m.digest.data());
    if (!st->check(key, m)) return false;
    memcpy(mark->source, key.first.data(), 16);
    memcpy(mark->instance, key.second.data(), 16);
    memcpy(mark->digest, m.digest.data(), 16);
    mark->stamp = m.stamp;
    mark->set = true;
    return true;
}

void reader_state_mark_queued(DDS_DataReaderImpl *r, const QueuedMark &mark)
{
    ReaderState *st = r->state;
    if (st == nullptr || !mark.set) return;
    ReaderState::Mark m;
    m.stamp = mark.stamp;
    memcpy(m.digest.data(), mark.digest, 16);
    st->raise(std::make_pair(guid16(mark.source), guid16(mark.instance)), m);
}

void reader_state_unregistered(DDS_DataReaderImpl *r, uint64_t writer_iid, const uint8_t key_hash[16])
{
    ReaderState *st = r != nullptr ? r->state.load() : nullptr;
    if (st == nullptr || key_hash == nullptr) return;
    const PublicationIdentity id = st->identity_of(writer_iid);
    if (guid_is_zero(id.guid)) return;
    st->forget(guid16(id.original_virtual_guid().value), guid16(key_hash));
}

void reader_state_close(DDS_DataReaderImpl *r)
{
    ReaderState *st = r->state;
    if (st == nullptr) return;
    // The filter's topic entity goes first: no mark changes after it, then the state thread
    // writes and commits the marks still waiting.
    if (st->topic_entity > 0) dds_delete(st->topic_entity);
    {
        std::lock_guard<std::mutex> lk(st->gate->mutex);
        st->gate->state = nullptr;
    }
    st->stop();
    delete st;
    r->state = nullptr;
}

} // namespace veskc

extern "C" {

DDS_ReturnCode_t DDS_DataReader_get_state_positionI(DDS_DataReader *r, DDS_UnsignedLongLong *position)
{
    if (r == nullptr || position == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    *position = 0;
    veskc::ReaderState *st = r->state;
    if (st == nullptr) return DDS_RETCODE_OK;
    std::lock_guard<std::mutex> queued(st->queued_mutex);
    std::lock_guard<std::mutex> lk(st->mutex);
    *position = st->position;
    return DDS_RETCODE_OK;
}

} // extern "C"
