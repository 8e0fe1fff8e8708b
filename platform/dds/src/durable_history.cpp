// Durable writer history: writers of the persistence service with TRANSIENT or PERSISTENT
// durability. On the wire such a writer is one Cyclone TRANSIENT_LOCAL writer whose late-joiner
// history is the writer's history (qos_map.cpp). With the ODBC writer-history plug-in every
// write, dispose and unregister is also stored in the writer's WH file through the ODBC functions
// of a registered function table, and enable either writes the stored rows back (restore "1") or
// empties the file (restore "0"). The memory plug-in, or no storage, keeps the history in memory
// only (TRANSIENT).
//
// WH table, one row per stored sample in write order:
//   seq (row order: the rowid, one above the largest stored), key_hash (16 octets, zero for keyless types), source_virtual_guid,
//   source_guid, related_source_guid (16 octets each), source_timestamp and written_timestamp
//   (nanoseconds since 1970; the source timestamp is -1 when the write gave none), kind (0 write,
//   1 dispose, 2 unregister, 3 unregister with dispose), key_only (1 when the payload holds the key
//   only), encapsulation (the 4-byte representation header as a 32-bit big-endian number) and
//   payload (the bytes after that header).
// KEEP_LAST keeps `history.depth` rows per key hash, and none of an instance of a keyed type once
// the writer unregisters it (the history Cyclone serves lets the instance go then: a late joiner
// gets nothing of it, so neither does a restore). Rows are committed every
// `checkpoint_volume` samples (default 1) or once `checkpoint_period` ms (default 0: off) have
// passed since the first uncommitted one (checked at each write and by a thread of the writer),
// and when the writer is deleted.
// With a volume above 1 a thread of the writer inserts and commits the rows, so that the writing
// thread does not wait for SQLite: each write queues its row (holding a reference to the
// sample's serialized form), and the thread stores the queued rows in write order. The write
// that completes a volume waits until the thread has committed it, so that when it returns its
// rows are in the file as they would be without the thread: a crash loses at most the rows
// written since (fewer than a volume). Reader-state covers and losses go through the same
// queue and apply after the rows queued before them. A volume of 1 stores and commits each row
// on the writing thread as it is written.
// With the store thread, copying the write-ahead log into the file (a checkpoint, which waits for
// the disk) is left out of the commits: a checkpoint thread with a connection of its own does it
// once about as many rows were committed as fill SQLite's default checkpoint size, while the
// store thread goes on storing. Rows committed during that checkpoint are copied by the store
// thread's own checkpoint after it (a small one), so that the log then starts over instead of
// growing under constant writing.
//
// A row that could not be stored or committed is a fatal error (logged at the fatal level, which
// reaches the process's fatal-error listener): the history no longer holds what was written. The
// write of that row (volume 1), or the write that completes the volume holding it, returns
// DDS_RETCODE_ERROR.
//
// Readers that hold their marks until stored (reader_state.cpp) get their positions released by
// the commit that follows the cover (DDS_DataWriter_cover_reader_stateI), or at once when no row
// waits for a commit. After a sample failed to be stored (its write or its row failed) or a commit
// of rows failed, no position is released any more: the marks of its sample must not say it was
// received. The readers are then told to drop their held marks (reader_state_abandon).
//
// DURABLE_SUBSCRIPTION table, the acknowledgement state of durable subscriptions: one row per
// interval (name, writer = the virtual writer's position in the name's list, guid as 16 octets,
// first_sn and last_sn; both null for a virtual writer without intervals). A set replaces the
// name's rows and commits at once (with any history rows still waiting for their checkpoint);
// restore "1" reads them back at enable, restore "0" empties the table with the history.
#include "internal.hpp"

#include <climits>
#include <thread>
#include <cerrno>

#include "odbc_file.hpp"

namespace veskc {

namespace {

const char *const k_plugin_name = "dds.data_writer.history.plugin_name";
const char *const k_odbc_plugin = "dds.data_writer.history.odbc_plugin.builtin";
const char *const k_memory_plugin = "dds.data_writer.history.memory_plugin.builtin";

// SQLite refuses values above one thousand million bytes.
constexpr size_t k_max_stored_payload = 1000000000u;
// What a row adds to the log besides its payload (its other columns and b-tree overhead), about;
// and the log size SQLite checkpoints at by default (1000 pages of 4 KiB).
constexpr int64_t k_row_overhead = 100;
constexpr int64_t k_checkpoint_bytes = 1000 * 4096;

} // namespace

// What a write hands the store thread (volume above 1): a row, a cover of a reader state's
// position, or a loss (a sample that got no row).
struct QueuedItem {
    enum class What : uint8_t { Row, Cover, Lose };
    What what = What::Row;
    bool completes_volume = false; // the row whose commit its write waits for
    int8_t key_only = 0;
    int32_t kind = 0;
    int64_t source_ts = -1;
    int64_t written_ts = 0;
    uint64_t number = 0;      // Row: rows queued up to this one; Cover: the position
    Serdata *sd = nullptr;    // Row: a reference, dropped once stored
    uint8_t virtual_guid[16];
    uint8_t source_guid[16];
    uint8_t related_guid[16];
    std::shared_ptr<ReaderStateGate> gate; // Cover
};

struct DurableHistory {
    std::mutex mutex; // the file, its statements and the row counts below
    OdbcFile file;
    SQLHSTMT insert = nullptr;
    SQLHSTMT trim = nullptr;
    SQLHSTMT forget = nullptr; // KEEP_LAST, keyed: deletes every row of an unregistered instance
    bool keep_last = false;
    bool keyed = false;
    int64_t depth = 1;
    int64_t volume = 1;
    int64_t period_ns = 0;
    int64_t pending = 0;
    dds_time_t first_pending = 0;
    bool restore = false;
    int64_t read_batch = 1024;
    bool failed = false; // a store failed: logged once until one succeeds
    bool commit_failed = false; // a commit failed (a full disk fails every one): logged once until one succeeds
    bool lost = false;   // a row was not stored: positions are no longer released
    // Reader-state positions covered by the rows written so far, released at the next commit.
    std::vector<std::pair<std::shared_ptr<ReaderStateGate>, uint64_t>> covered;
    // Buffers bound to the insert and trim statements.
    uint8_t key_hash[16] = {0};
    uint8_t virtual_guid[16] = {0};
    uint8_t source_guid[16] = {0};
    uint8_t related_guid[16] = {0};
    int64_t source_ts = -1;
    int64_t written_ts = 0;
    int32_t kind = 0;
    int8_t key_only = 0;
    int32_t encapsulation = 0;
    SQLLEN payload_len = 0;
    // With a checkpoint period: commits what waited that long even when no write follows.
    std::thread checkpointer;
    std::condition_variable wake;
    bool stopping = false;
    // The store thread (volume above 1). Lock order: mutex, then queue_mutex.
    bool threaded = false;
    std::thread storer;
    std::mutex queue_mutex;
    std::vector<QueuedItem> queue;  // under queue_mutex
    uint64_t queued_rows = 0;       // rows queued so far (under queue_mutex)
    uint64_t stored_rows = 0;       // rows taken from the queue and stored (under mutex)
    uint64_t committed_rows = 0;    // rows committed, in queue order (under queue_mutex)
    // Volumes ((row number - 1) / volume) with a row whose store or commit failed, until the
    // write completing the volume learns it (under queue_mutex). Per volume: with writes from
    // several threads, later volumes may fail before that write wakes.
    std::set<uint64_t> failed_volumes;
    bool storer_waiting = false;    // the thread waits for work (under queue_mutex)
    bool storer_stopping = false;   // under queue_mutex
    int space_waiters = 0;          // writes waiting for room in the queue (under queue_mutex)
    std::condition_variable work;      // the thread waits for items
    std::condition_variable committed; // writes wait for a commit or for room
    // The checkpoint thread (with the store thread, when its connection opened).
    QELSqliteCheckpointer *checkpoints = nullptr;
    std::thread checkpoint_thread;
    std::mutex checkpoint_mutex;
    std::condition_variable checkpoint_wake;
    bool checkpoint_due = false;     // under checkpoint_mutex
    bool checkpoint_done = false;    // under checkpoint_mutex
    bool checkpoint_stopping = false; // under checkpoint_mutex
    int64_t log_bytes = 0;           // about what was stored since the log last started over (under mutex)
    ~DurableHistory()
    {
        QELSqliteCheckpointer_close(checkpoints);
        file.free_statement(insert);
        file.free_statement(trim);
        file.free_statement(forget);
    }
};

bool durable_history_writer(const DDS_DataWriterQos &q)
{
    return q.service.kind == DDS_PERSISTENCE_SERVICE_QOS &&
           (q.durability.kind == DDS_TRANSIENT_DURABILITY_QOS || q.durability.kind == DDS_PERSISTENT_DURABILITY_QOS);
}

namespace {

// A property of the writer, else of its participant; null when neither has it.
const char *history_property(const DDS_DataWriterImpl *w, const std::string &name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&w->qos.property, name.c_str());
    if (p == nullptr) {
        p = DDS_PropertyQosPolicyHelper_lookup_property(&w->participant->qos.property, name.c_str());
    }
    return p == nullptr ? nullptr : p->value != nullptr ? p->value : "";
}

// No position is released from now on; the readers covered so far drop their held marks, those
// covered later when their cover comes. Called with the mutex held.
void lose(DurableHistory *h)
{
    h->lost = true;
    for (const auto &c : h->covered) reader_state_abandon(*c.first);
    h->covered.clear();
}

// Writes waiting for the commit of their volume learn that the rows stored so far are
// committed, or that their commit failed (they do not wait for one that will not come).
void publish_committed(DurableHistory *h, bool failed)
{
    if (!h->threaded) return;
    {
        std::lock_guard<std::mutex> ql(h->queue_mutex);
        if (failed && h->stored_rows > h->committed_rows) {
            // Every volume with a row of the failed transaction.
            const uint64_t v = (uint64_t)h->volume;
            for (uint64_t k = h->committed_rows / v; k <= (h->stored_rows - 1) / v; k++) h->failed_volumes.insert(k);
        }
        h->committed_rows = h->stored_rows;
    }
    h->committed.notify_all();
}

bool commit(DurableHistory *h)
{
    const bool rows = h->pending > 0;
    h->pending = 0;
    if (!h->file.commit(!h->commit_failed)) {
        // The rows may be rolled back: no position is released any more, as after a failed store.
        if (rows) {
            if (!h->commit_failed) {
                VESKC_FATAL("writer history \"%s\": stored rows could not be committed", h->file.path.c_str());
            }
            lose(h);
        }
        h->commit_failed = true;
        publish_committed(h, rows);
        return false;
    }
    h->commit_failed = false;
    if (!h->lost) {
        for (const auto &c : h->covered) reader_state_release(*c.first, c.second);
    }
    h->covered.clear();
    publish_committed(h, false);
    return true;
}

// The store thread's work (below).
void store_queued(DurableHistory *h, std::vector<QueuedItem> *batch);
void run_storer(DurableHistory *h);
void run_checkpoints(DurableHistory *h);

bool prepare_statements(DurableHistory *h)
{
    OdbcFile &f = h->file;
    const QELSqliteOdbcDriver *d = f.drv;
    h->insert = f.prepare("INSERT INTO WH (key_hash, source_virtual_guid, source_guid, related_source_guid, "
                          "source_timestamp, written_timestamp, kind, key_only, encapsulation, payload) "
                          "VALUES (?,?,?,?,?,?,?,?,?,?)");
    bool ok = h->insert != nullptr && f.bind_guid(h->insert, 1, h->key_hash) &&
              f.bind_guid(h->insert, 2, h->virtual_guid) && f.bind_guid(h->insert, 3, h->source_guid) &&
              f.bind_guid(h->insert, 4, h->related_guid) && f.bind_i64(h->insert, 5, &h->source_ts) &&
              f.bind_i64(h->insert, 6, &h->written_ts) &&
              d->SQLBindParameter(h->insert, 7, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &h->kind, 0, nullptr) ==
                  SQL_SUCCESS &&
              d->SQLBindParameter(h->insert, 8, SQL_PARAM_INPUT, SQL_C_TINYINT, SQL_TINYINT, 0, 0, &h->key_only, 0,
                                  nullptr) == SQL_SUCCESS &&
              d->SQLBindParameter(h->insert, 9, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &h->encapsulation, 0,
                                  nullptr) == SQL_SUCCESS;
    if (!ok || !h->keep_last) return ok;
    // Keeps the newest `depth` rows of the instance.
    h->trim = f.prepare("DELETE FROM WH WHERE key_hash = ? AND seq <= (SELECT seq FROM WH WHERE "
                        "key_hash = ? ORDER BY seq DESC LIMIT 1 OFFSET ?)");
    ok = h->trim != nullptr && f.bind_guid(h->trim, 1, h->key_hash) && f.bind_guid(h->trim, 2, h->key_hash) &&
         f.bind_i64(h->trim, 3, &h->depth);
    if (!ok || !h->keyed) return ok;
    // An unregistered instance is no longer served (see insert_row): its rows go.
    h->forget = f.prepare("DELETE FROM WH WHERE key_hash = ?");
    return h->forget != nullptr && f.bind_guid(h->forget, 1, h->key_hash);
}

int64_t sn_to_i64(const DDS_SequenceNumber_t &s) { return (int64_t)(((uint64_t)(uint32_t)s.high << 32) | s.low); }

DDS_SequenceNumber_t sn_from_i64(int64_t v)
{
    return DDS_SequenceNumber_t{(DDS_Long)(int32_t)((uint64_t)v >> 32), (DDS_UnsignedLong)((uint64_t)v & 0xffffffffu)};
}

// Reads the DURABLE_SUBSCRIPTION rows back into the writer's durable-subscription state.
bool restore_subscriptions(DDS_DataWriterImpl *w, DurableHistory *h)
{
    OdbcFile &f = h->file;
    const QELSqliteOdbcDriver *d = f.drv;
    // The longest name sizes the buffer names are read into.
    int64_t longest = 0;
    SQLHSTMT s = nullptr;
    bool ok = d->SQLAllocStmt(f.dbc, &s) == SQL_SUCCESS &&
              d->SQLBindCol(s, 1, SQL_C_SBIGINT, &longest, 0, nullptr) == SQL_SUCCESS &&
              d->SQLExecDirect(s,
                               (SQLCHAR *)"SELECT coalesce(max(length(CAST(name AS BLOB))), 0) "
                                          "FROM DURABLE_SUBSCRIPTION",
                               SQL_NTS) == SQL_SUCCESS &&
              d->SQLFetch(s) == SQL_SUCCESS;
    if (ok) d->SQLFreeStmt(s, SQL_CLOSE);
    std::vector<char> name((size_t)longest + 1);
    int64_t writer = 0, first = 0, last = 0;
    SQLLEN name_ind = 0, first_ind = 0, last_ind = 0;
    uint8_t guid[16];
    ok = ok && d->SQLFreeStmt(s, SQL_UNBIND) == SQL_SUCCESS &&
         d->SQLBindCol(s, 1, SQL_C_CHAR, name.data(), (SQLLEN)name.size(), &name_ind) == SQL_SUCCESS &&
         d->SQLBindCol(s, 2, SQL_C_SBIGINT, &writer, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 3, SQL_C_BINARY, guid, 16, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 4, SQL_C_SBIGINT, &first, 0, &first_ind) == SQL_SUCCESS &&
         d->SQLBindCol(s, 5, SQL_C_SBIGINT, &last, 0, &last_ind) == SQL_SUCCESS &&
         d->SQLExecDirect(s, (SQLCHAR *)"SELECT name, writer, guid, first_sn, last_sn FROM DURABLE_SUBSCRIPTION "
                                        "ORDER BY name, writer, rowid",
                          SQL_NTS) == SQL_SUCCESS;
    std::map<std::string, std::vector<VirtualWriterRecord>> subscriptions;
    std::string current;
    int64_t current_writer = -1;
    SQLRETURN rc = SQL_SUCCESS;
    while (ok && (rc = d->SQLFetch(s)) == SQL_SUCCESS) {
        const std::string n(name.data(), std::min((size_t)name_ind, name.size() - 1));
        std::vector<VirtualWriterRecord> &records = subscriptions[n];
        if (n != current || writer != current_writer || records.empty()) {
            VirtualWriterRecord r{};
            for (int k = 0; k < 4; k++) {
                r.guid[k] = ((DDS_UnsignedLong)guid[k * 4] << 24) | ((DDS_UnsignedLong)guid[k * 4 + 1] << 16) |
                            ((DDS_UnsignedLong)guid[k * 4 + 2] << 8) | (DDS_UnsignedLong)guid[k * 4 + 3];
            }
            records.push_back(std::move(r));
            current = n;
            current_writer = writer;
        }
        if (first_ind != SQL_NULL_DATA && last_ind != SQL_NULL_DATA) {
            records.back().intervals.push_back(VESK_SequenceNumberInterval{sn_from_i64(first), sn_from_i64(last)});
        }
    }
    if (ok && rc != SQL_NO_DATA) ok = false;
    if (!ok) {
        VESKC_FAIL("writer history \"%s\": restore durable subscriptions: %s", f.path.c_str(), f.error(s).c_str());
    }
    if (s != nullptr) d->SQLFreeStmt(s, SQL_DROP);
    if (!ok) return false;
    for (auto &e : subscriptions) virtual_writers_restore_subscription(w, e.first, std::move(e.second));
    return true;
}

} // namespace

DDS_ReturnCode_t durable_history_open(DDS_DataWriterImpl *w)
{
    if (!durable_history_writer(w->qos) || w->durable != nullptr) {
        return DDS_RETCODE_OK;
    }
    const char *plugin = history_property(w, k_plugin_name);
    if (plugin == nullptr || strcmp(plugin, k_odbc_plugin) != 0) {
        if (plugin != nullptr && strcmp(plugin, k_memory_plugin) != 0) {
            VESKC_FAIL("writer of topic \"%s\": unknown writer-history plug-in \"%s\"", w->topic->name.c_str(), plugin);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        return DDS_RETCODE_OK; // history in memory only
    }
    const std::string p = std::string(k_odbc_plugin) + ".";
    const std::string owner = "writer of topic \"" + w->topic->name + "\"";
    auto h = std::make_unique<DurableHistory>();
    h->file.what = "writer history";
    h->keep_last = w->qos.history.kind == DDS_KEEP_LAST_HISTORY_QOS;
    h->keyed = w->topic->type->codec.keyed;
    h->depth = w->qos.history.depth > 0 ? w->qos.history.depth : 1;
    int64_t period_ms = 0;
    const char *restore = history_property(w, p + "restore");
    if (!parse_count(history_property(w, p + "checkpoint_volume"), 1, INT32_MAX, &h->volume) ||
        !parse_count(history_property(w, p + "checkpoint_period"), 0, INT32_MAX, &period_ms) ||
        !parse_count(history_property(w, p + "read_batch"), 1, INT32_MAX, &h->read_batch) ||
        (restore != nullptr && strcmp(restore, "0") != 0 && strcmp(restore, "1") != 0)) {
        VESKC_FAIL("%s: invalid restore, checkpoint_volume, checkpoint_period or read_batch property of the ODBC "
                   "writer history",
                   owner.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    }
    h->period_ns = period_ms * 1000000;
    h->restore = restore != nullptr && strcmp(restore, "1") == 0;
    if (!h->file.open(history_property(w, p + "driver_ptr"), history_property(w, p + "dsn"),
                      history_property(w, p + "username"), history_property(w, p + "password"), owner)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const bool ok =
        h->file.exec("CREATE TABLE IF NOT EXISTS WH (seq INTEGER PRIMARY KEY, "
                     "key_hash BINARY(16) NOT NULL, source_virtual_guid BINARY(16) NOT NULL, "
                     "source_guid BINARY(16) NOT NULL, related_source_guid BINARY(16) NOT NULL, "
                     "source_timestamp BIGINT NOT NULL, written_timestamp BIGINT NOT NULL, "
                     "kind INTEGER NOT NULL, key_only TINYINT NOT NULL, encapsulation INTEGER NOT NULL, "
                     "payload VARBINARY)") &&
        // Only KEEP_LAST trims by instance; without the index a row is one b-tree write.
        h->file.exec(h->keep_last ? "CREATE INDEX IF NOT EXISTS WH_instance ON WH (key_hash, seq)"
                                  : "DROP INDEX IF EXISTS WH_instance") &&
        h->file.exec("CREATE TABLE IF NOT EXISTS DURABLE_SUBSCRIPTION (name TEXT NOT NULL, writer INTEGER NOT NULL, "
                     "guid BINARY(16) NOT NULL, first_sn BIGINT, last_sn BIGINT)") &&
        h->file.exec("CREATE INDEX IF NOT EXISTS DURABLE_SUBSCRIPTION_name ON DURABLE_SUBSCRIPTION (name)") &&
        (h->restore || (h->file.exec("DELETE FROM WH") && h->file.exec("DELETE FROM DURABLE_SUBSCRIPTION"))) &&
        commit(h.get()) && prepare_statements(h.get());
    if (!ok) {
        return DDS_RETCODE_ERROR;
    }
    if (h->volume > 1) {
        DurableHistory *raw = h.get();
        raw->threaded = true;
        raw->checkpoints = QELSqliteCheckpointer_open(raw->file.path.c_str());
        if (raw->checkpoints != nullptr && !raw->file.exec("PRAGMA wal_autocheckpoint=0")) {
            QELSqliteCheckpointer_close(raw->checkpoints); // the commits go on checkpointing
            raw->checkpoints = nullptr;
        }
        if (raw->checkpoints != nullptr) raw->checkpoint_thread = std::thread([raw] { run_checkpoints(raw); });
        raw->storer = std::thread([raw] { run_storer(raw); });
    } else if (h->period_ns > 0) {
        DurableHistory *raw = h.get();
        raw->checkpointer = std::thread([raw] {
            std::unique_lock<std::mutex> lk(raw->mutex);
            while (!raw->stopping) {
                raw->wake.wait_for(lk, std::chrono::nanoseconds(raw->period_ns));
                if (!raw->stopping && raw->pending > 0 && dds_time() - raw->first_pending >= raw->period_ns) {
                    commit(raw);
                }
            }
        });
    }
    w->durable = h.release();
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t durable_history_restore(DDS_DataWriterImpl *w)
{
    DurableHistory *h = w->durable;
    if (h == nullptr || !h->restore) {
        return DDS_RETCODE_OK;
    }
    std::lock_guard<std::mutex> lk(h->mutex);
    if (h->threaded) {
        // A re-enabled writer (its publisher's partition changed) serves the rows written so far.
        std::vector<QueuedItem> batch;
        store_queued(h, &batch);
    }
    OdbcFile &f = h->file;
    const QELSqliteOdbcDriver *d = f.drv;
    // The largest payload sizes the one buffer every row is read into.
    int64_t largest = 0;
    SQLLEN ind = 0;
    SQLHSTMT s = nullptr;
    bool ok = d->SQLAllocStmt(f.dbc, &s) == SQL_SUCCESS &&
              d->SQLBindCol(s, 1, SQL_C_SBIGINT, &largest, 0, &ind) == SQL_SUCCESS &&
              d->SQLExecDirect(s, (SQLCHAR *)"SELECT coalesce(max(length(payload)), 0) FROM WH", SQL_NTS) ==
                  SQL_SUCCESS &&
              d->SQLFetch(s) == SQL_SUCCESS;
    if (s != nullptr) {
        if (!ok) VESKC_FAIL("writer history \"%s\": restore: %s", f.path.c_str(), f.error(s).c_str());
        d->SQLFreeStmt(s, SQL_DROP);
        s = nullptr;
    }
    if (!ok) return DDS_RETCODE_ERROR;
    std::vector<uint8_t> payload((size_t)largest + 1);
    int64_t after = 0, seq = 0, written = 0, batch = h->read_batch;
    int32_t kind = 0, encapsulation = 0;
    int8_t key_only = 0;
    uint8_t kh[16];
    DDS_GUID_t source{};
    SQLLEN payload_ind = 0, kh_ind = 0;
    ok = d->SQLAllocStmt(f.dbc, &s) == SQL_SUCCESS &&
         d->SQLPrepare(s,
                       (SQLCHAR *)"SELECT seq, key_hash, written_timestamp, kind, key_only, encapsulation, payload, source_virtual_guid "
                                  "FROM WH WHERE seq > ? ORDER BY seq LIMIT ?",
                       SQL_NTS) == SQL_SUCCESS &&
         f.bind_i64(s, 1, &after) && f.bind_i64(s, 2, &batch) &&
         d->SQLBindCol(s, 1, SQL_C_SBIGINT, &seq, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 2, SQL_C_BINARY, kh, 16, &kh_ind) == SQL_SUCCESS &&
         d->SQLBindCol(s, 3, SQL_C_SBIGINT, &written, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 4, SQL_C_LONG, &kind, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 5, SQL_C_TINYINT, &key_only, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 6, SQL_C_LONG, &encapsulation, 0, nullptr) == SQL_SUCCESS &&
         d->SQLBindCol(s, 7, SQL_C_BINARY, payload.data(), (SQLLEN)payload.size(), &payload_ind) == SQL_SUCCESS &&
         d->SQLBindCol(s, 8, SQL_C_BINARY, source.value, 16, nullptr) == SQL_SUCCESS;
    size_t restored = 0;
    ok = ok && f.read_pages(s, batch, after, seq, [&] {
        const size_t n = payload_ind == SQL_NULL_DATA ? 0 : (size_t)payload_ind;
        uint8_t *bytes = (uint8_t *)malloc(n + 4);
        if (bytes == nullptr) return false;
        put_stored_sample(bytes, encapsulation, payload.data(), n);
        Serdata *sd = serdata_new(w->topic->sertype, key_only ? SDK_KEY : SDK_DATA, bytes, (uint32_t)n + 4, kh);
        if (sd == nullptr) return false;
        sd->c.statusinfo = (uint32_t)kind & (NN_STATUSINFO_DISPOSE | NN_STATUSINFO_UNREGISTER);
        sd->c.timestamp.v = written;
        if (w->topic->type->codec.keyed && (kind & NN_STATUSINFO_UNREGISTER)) {
            // The writer unregistered the instance: it holds nothing of it any more, as after an
            // unregister it writes.
            std::array<uint8_t, 16> key;
            memcpy(key.data(), kh, 16);
            std::lock_guard<std::mutex> klk(w->keys_mutex);
            w->keys.erase(key);
        } else if (w->topic->type->codec.keyed) {
            // Dispose and unregister by handle keep working for restored instances, and the
            // instance's last stored row tells whether it is disposed.
            std::array<uint8_t, 16> key;
            memcpy(key.data(), kh, 16);
            std::lock_guard<std::mutex> klk(w->keys_mutex);
            auto known = w->keys.find(key);
            if (known != w->keys.end()) {
                known->second.disposed = (kind & NN_STATUSINFO_DISPOSE) != 0;
            } else {
                VESK_Bytes kb{nullptr, 0};
                const VESK_TypeCodec &c = w->topic->type->codec;
                KeyHolder holder;
                // The serdata owns the bytes now (serdata_new may have moved them).
                if (key_only) {
                    holder.key_bytes.assign(sd->bytes, sd->bytes + sd->size);
                } else if (c.extract_key != nullptr &&
                           c.extract_key(c.codec_data, sd->bytes, sd->size, w->representation, &kb)) {
                    holder.key_bytes.assign(kb.data, kb.data + kb.length);
                }
                free(kb.data);
                holder.disposed = (kind & NN_STATUSINFO_DISPOSE) != 0;
                w->keys.emplace(key, std::move(holder));
            }
        }
        const dds_return_t wrc = dds_forwardcdr(w->handle, &sd->c);
        if (wrc < 0) {
            VESKC_FAIL("writer history \"%s\": restore row %lld: %s", h->file.path.c_str(), (long long)seq,
                       dds_strretcode(wrc));
            return false;
        }
        DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
        info.source_timestamp = time_from_cyclone(written);
        virtual_writers_record(w, kh, source, DDS_SampleInfo_get_stampI(&info), (uint32_t)kind);
        restored++;
        return true;
    });
    if (!ok) {
        VESKC_FAIL("writer history \"%s\": restore: %s", f.path.c_str(), s != nullptr ? f.error(s).c_str() : "");
    }
    if (s != nullptr) d->SQLFreeStmt(s, SQL_DROP);
    if (ok && w->flush_each_write) dds_write_flush(w->handle);
    VESKC_DEBUG("writer history \"%s\": %zu rows restored", h->file.path.c_str(), restored);
    ok = ok && restore_subscriptions(w, h);
    return ok ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
}

DDS_ReturnCode_t durable_history_save_subscription(DDS_DataWriterImpl *w, const std::string &name,
                                                   const std::vector<VirtualWriterRecord> &records,
                                                   const std::function<void()> &apply)
{
    DurableHistory *h = w->durable;
    if (h == nullptr) {
        apply();
        return DDS_RETCODE_OK;
    }
    std::lock_guard<std::mutex> lk(h->mutex);
    OdbcFile &f = h->file;
    const QELSqliteOdbcDriver *d = f.drv;
    // History rows waiting for their checkpoint (queued ones too) are committed first, so that a
    // failed save rolls back only itself.
    if (h->threaded) {
        std::vector<QueuedItem> batch;
        store_queued(h, &batch);
    }
    if (h->pending > 0 && !commit(h)) return DDS_RETCODE_ERROR;
    SQLHSTMT del = f.prepare("DELETE FROM DURABLE_SUBSCRIPTION WHERE name = ?");
    SQLHSTMT ins = f.prepare("INSERT INTO DURABLE_SUBSCRIPTION (name, writer, guid, first_sn, last_sn) "
                             "VALUES (?,?,?,?,?)");
    SQLLEN name_len = (SQLLEN)name.size();
    int64_t writer = 0, first = 0, last = 0;
    SQLLEN first_ind = 0, last_ind = 0;
    uint8_t guid[16];
    auto bind_name = [&](SQLHSTMT st) {
        return d->SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 0, 0, (SQLPOINTER)name.data(),
                                   name_len, &name_len) == SQL_SUCCESS;
    };
    SQLHSTMT failed = nullptr;
    auto run = [&](SQLHSTMT st) {
        const SQLRETURN rc = d->SQLExecute(st);
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) failed = st;
        return failed == nullptr;
    };
    bool ok = del != nullptr && ins != nullptr && bind_name(del) && bind_name(ins) && f.bind_i64(ins, 2, &writer) &&
              f.bind_guid(ins, 3, guid) &&
              d->SQLBindParameter(ins, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &first, 0, &first_ind) ==
                  SQL_SUCCESS &&
              d->SQLBindParameter(ins, 5, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &last, 0, &last_ind) ==
                  SQL_SUCCESS &&
              run(del);
    for (size_t i = 0; ok && i < records.size(); i++) {
        const VirtualWriterRecord &r = records[i];
        writer = (int64_t)i;
        for (int k = 0; k < 4; k++) {
            for (int b = 0; b < 4; b++) guid[k * 4 + b] = (uint8_t)(r.guid[k] >> (24 - 8 * b));
        }
        first_ind = last_ind = r.intervals.empty() ? SQL_NULL_DATA : 0;
        for (size_t k = 0; ok && k < std::max<size_t>(1, r.intervals.size()); k++) {
            if (!r.intervals.empty()) {
                first = sn_to_i64(r.intervals[k].first);
                last = sn_to_i64(r.intervals[k].last);
            }
            ok = run(ins);
        }
    }
    if (ok) {
        ok = commit(h);
    } else {
        VESKC_FAIL("writer history \"%s\": store durable subscription \"%s\": %s", f.path.c_str(), name.c_str(),
                   f.error(failed).c_str());
    }
    if (!ok) d->SQLTransact(f.env, f.dbc, SQL_ROLLBACK);
    f.free_statement(del);
    f.free_statement(ins);
    if (!ok) return DDS_RETCODE_ERROR;
    apply();
    return DDS_RETCODE_OK;
}

bool durable_history_fits(DDS_DataWriterImpl *w, const Serdata *d)
{
    if (w->durable == nullptr || d->size < 4 || d->size - 4 <= k_max_stored_payload) {
        return true;
    }
    VESKC_FAIL("writer of topic \"%s\": a sample of %u bytes is larger than a stored sample may be (%zu bytes); "
               "refused",
               w->topic->name.c_str(), d->size, k_max_stored_payload);
    return false;
}

namespace {

// A row's fields from the sample and the write's parameters.
void fill_row(DDS_DataWriterImpl *w, const Serdata *sd, const DDS_WriteParams_t *params, QueuedItem *r)
{
    const DDS_GUID_t self = writer_virtual_guid(w);
    const bool has_identity = params != nullptr && guid_is_given(params->identity.writer_guid);
    memcpy(r->virtual_guid, has_identity ? params->identity.writer_guid.value : self.value, 16);
    memcpy(r->source_guid, params != nullptr && guid_is_given(params->source_guid) ? params->source_guid.value : self.value,
           16);
    if (params != nullptr && guid_is_given(params->related_source_guid)) {
        memcpy(r->related_guid, params->related_source_guid.value, 16);
    } else {
        memset(r->related_guid, 0, 16);
    }
    r->source_ts = params != nullptr && params->source_timestamp.sec != DDS_TIME_INVALID_SEC
                       ? time_to_cyclone(params->source_timestamp)
                       : -1;
    r->written_ts = sd->c.timestamp.v;
    r->kind = (int32_t)(sd->c.statusinfo & (NN_STATUSINFO_DISPOSE | NN_STATUSINFO_UNREGISTER));
    r->key_only = sd->c.kind == SDK_KEY ? 1 : 0;
}

// What follows the statements of a row: `failed` is the statement that failed, null when all
// went well; `bytes` what the row added to the log. False when one failed (logged once until a
// row is stored again, and no position is released any more).
bool row_done(DurableHistory *h, SQLHSTMT failed, int64_t bytes)
{
    if (failed != nullptr) {
        if (!h->failed) {
            VESKC_FATAL("writer history \"%s\": store: %s", h->file.path.c_str(), h->file.error(failed).c_str());
        }
        h->failed = true;
        lose(h);
        return false;
    }
    h->failed = false;
    if (h->pending++ == 0) h->first_pending = dds_time();
    h->log_bytes += bytes;
    return true;
}

// Inserts the row of `sd` (and trims its instance for KEEP_LAST; deletes the rows of an instance
// that a KEEP_LAST writer of a keyed type unregisters, storing none); false when it fails (see
// row_done). Called with the mutex held.
bool insert_row(DurableHistory *h, const QueuedItem &r, const Serdata *sd)
{
    memcpy(h->key_hash, sd->keyhash, 16);
    if (h->forget != nullptr && (r.kind & NN_STATUSINFO_UNREGISTER)) {
        // A KEEP_LAST history served by Cyclone lets an instance go at its unregister: a late
        // joiner gets none of its samples, nor the unregister, and a restore that wrote them back
        // would be let go the same way. Its rows go instead of getting one more, so that a file
        // whose instances come and go holds the rows of the instances still served. (A KEEP_ALL
        // history serves every sample it was given: its rows stay.)
        const SQLRETURN rc = h->file.drv->SQLExecute(h->forget);
        return row_done(h, rc == SQL_SUCCESS || rc == SQL_NO_DATA ? nullptr : h->forget, k_row_overhead);
    }
    memcpy(h->virtual_guid, r.virtual_guid, 16);
    memcpy(h->source_guid, r.source_guid, 16);
    memcpy(h->related_guid, r.related_guid, 16);
    h->source_ts = r.source_ts;
    h->written_ts = r.written_ts;
    h->kind = r.kind;
    h->key_only = r.key_only;
    const uint8_t *b = sd->bytes;
    h->encapsulation = sd->size >= 4 ? (int32_t)(((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) |
                                                 ((uint32_t)b[2] << 8) | (uint32_t)b[3])
                                     : 0;
    h->payload_len = sd->size >= 4 ? (SQLLEN)(sd->size - 4) : 0;
    // The payload is bound anew for each row (its address changes).
    h->file.drv->SQLBindParameter(h->insert, 10, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 0, 0,
                                  sd->size >= 4 ? (SQLPOINTER)(b + 4) : (SQLPOINTER)b, h->payload_len, &h->payload_len);
    SQLHSTMT failed = h->file.drv->SQLExecute(h->insert) == SQL_SUCCESS ? nullptr : h->insert;
    if (failed == nullptr && h->trim != nullptr) {
        const SQLRETURN rc = h->file.drv->SQLExecute(h->trim);
        if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) failed = h->trim;
    }
    return row_done(h, failed, h->payload_len + k_row_overhead);
}

// After a volume's commit (its write already went on): starts the checkpoint thread once the
// log holds about SQLite's default checkpoint size; once that checkpoint is done, copies what
// was committed meanwhile itself after each commit until the whole log is in the file (a reader
// of the file may hold some of it back), so that the next transaction starts the log over.
// Called with the mutex held, on the store thread.
void checkpoint_after_commit(DurableHistory *h)
{
    if (h->checkpoints == nullptr) return;
    {
        std::lock_guard<std::mutex> cl(h->checkpoint_mutex);
        if (!h->checkpoint_done) {
            if (!h->checkpoint_due && h->log_bytes >= k_checkpoint_bytes) {
                h->checkpoint_due = true;
                h->checkpoint_wake.notify_one();
            }
            return;
        }
    }
    // The checkpoint thread waits for the next request: its connection is free.
    int copied_all = 0;
    if (!QELSqliteCheckpointer_run(h->checkpoints, &copied_all) || copied_all) {
        std::lock_guard<std::mutex> cl(h->checkpoint_mutex);
        h->checkpoint_done = false;
        h->log_bytes = 0;
    }
}

// The checkpoint thread: one checkpoint each time the store thread asks, until the writer goes.
void run_checkpoints(DurableHistory *h)
{
    std::unique_lock<std::mutex> cl(h->checkpoint_mutex);
    for (;;) {
        h->checkpoint_wake.wait(cl, [h] { return h->checkpoint_stopping || h->checkpoint_due; });
        if (h->checkpoint_stopping) break;
        cl.unlock();
        QELSqliteCheckpointer_run(h->checkpoints, nullptr);
        cl.lock();
        h->checkpoint_due = false;
        h->checkpoint_done = true;
    }
}

// A cover: released now when no row waits for a commit, else by the next commit. Called with
// the mutex held.
void cover(DurableHistory *h, const std::shared_ptr<ReaderStateGate> &gate, uint64_t position)
{
    if (h->lost) {
        reader_state_abandon(*gate);
        return;
    }
    if (h->pending == 0) {
        reader_state_release(*gate, position);
        return;
    }
    for (auto &c : h->covered) {
        if (c.first == gate) {
            c.second = std::max(c.second, position);
            return;
        }
    }
    h->covered.emplace_back(gate, position);
}

bool period_passed(const DurableHistory *h)
{
    return h->period_ns > 0 && h->pending > 0 && dds_time() - h->first_pending >= h->period_ns;
}

// Stores what waits in the queue, in order: rows (committing after the row that completes a
// volume), covers and losses; commits when the period has passed. Called with the mutex held,
// which no one else takes items out of the queue without: items are stored in queue order.
void store_queued(DurableHistory *h, std::vector<QueuedItem> *batch)
{
    {
        std::lock_guard<std::mutex> ql(h->queue_mutex);
        batch->swap(h->queue);
        if (h->space_waiters > 0) h->committed.notify_all();
    }
    for (QueuedItem &it : *batch) {
        switch (it.what) {
        case QueuedItem::What::Row:
            if (!insert_row(h, it, it.sd)) {
                std::lock_guard<std::mutex> ql(h->queue_mutex);
                h->failed_volumes.insert((it.number - 1) / (uint64_t)h->volume);
            }
            ddsi_serdata_unref(&it.sd->c);
            it.sd = nullptr;
            h->stored_rows = it.number;
            if (it.completes_volume && commit(h)) checkpoint_after_commit(h);
            break;
        case QueuedItem::What::Cover: cover(h, it.gate, it.number); break;
        case QueuedItem::What::Lose: lose(h); break;
        }
    }
    batch->clear();
    if (period_passed(h)) commit(h);
}

// The store thread: waits for queued items (or the end of the checkpoint period of rows that
// wait for their commit) and stores them. It stores what is left before it ends.
void run_storer(DurableHistory *h)
{
    std::vector<QueuedItem> batch;
    for (;;) {
        dds_time_t due = 0; // the end of the period of the rows waiting for a commit; 0: none
        {
            std::lock_guard<std::mutex> lk(h->mutex);
            if (h->period_ns > 0 && h->pending > 0) due = h->first_pending + h->period_ns;
        }
        bool stop = false;
        {
            std::unique_lock<std::mutex> ql(h->queue_mutex);
            h->storer_waiting = true;
            auto ready = [h] { return !h->queue.empty() || h->storer_stopping; };
            if (due == 0) {
                h->work.wait(ql, ready);
            } else {
                h->work.wait_for(ql, std::chrono::nanoseconds(std::max<dds_time_t>(due - dds_time(), 0)), ready);
            }
            h->storer_waiting = false;
            stop = h->storer_stopping;
        }
        std::lock_guard<std::mutex> lk(h->mutex);
        store_queued(h, &batch);
        if (stop) {
            std::lock_guard<std::mutex> ql(h->queue_mutex);
            if (h->queue.empty()) break;
        }
    }
}

// Queues an item for the store thread and wakes it when it waits and `wake` is set (a row
// wakes it only once a few rows are there: one wake-up per batch, not per row).
void enqueue(DurableHistory *h, std::unique_lock<std::mutex> &ql, QueuedItem &&item, bool wake)
{
    h->queue.push_back(std::move(item));
    // With a checkpoint period the first row wakes it too: the period runs from its store.
    if (h->storer_waiting && (wake || h->queue.size() >= 64 || (h->period_ns > 0 && h->queue.size() == 1))) {
        h->storer_waiting = false;
        h->work.notify_one();
    }
    (void)ql;
}

// Items waiting for the store thread, at most (a write waits for room beyond).
constexpr size_t k_max_queued = 65536;

} // namespace

DDS_ReturnCode_t durable_history_store(DDS_DataWriterImpl *w, const Serdata *sd, const DDS_WriteParams_t *params)
{
    DurableHistory *h = w->durable;
    if (h == nullptr) return DDS_RETCODE_OK;
    QueuedItem row;
    fill_row(w, sd, params, &row);
    if (!h->threaded) {
        std::lock_guard<std::mutex> lk(h->mutex);
        if (!insert_row(h, row, sd)) return DDS_RETCODE_ERROR;
        const bool ok = (h->pending < h->volume && !period_passed(h)) || commit(h);
        return ok ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    row.sd = const_cast<Serdata *>(sd);
    ddsi_serdata_ref(&row.sd->c); // dropped by the store thread once the row is stored
    std::unique_lock<std::mutex> ql(h->queue_mutex);
    if (h->queue.size() >= k_max_queued) {
        h->space_waiters++;
        h->committed.wait(ql, [h] { return h->queue.size() < k_max_queued; });
        h->space_waiters--;
    }
    const uint64_t number = ++h->queued_rows;
    row.number = number;
    row.completes_volume = number % (uint64_t)h->volume == 0;
    const bool completes = row.completes_volume;
    enqueue(h, ql, std::move(row), completes);
    if (!completes) return DDS_RETCODE_OK;
    // The write that completes a volume returns once the volume is committed, with an error
    // when a row of the volume or its commit failed.
    h->committed.wait(ql, [h, number] { return h->committed_rows >= number; });
    return h->failed_volumes.erase((number - 1) / (uint64_t)h->volume) > 0 ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

bool durable_history_read_rows(DDS_DataWriterImpl *w, const std::function<bool(OdbcFile &, int64_t)> &read)
{
    DurableHistory *h = w->durable;
    if (h == nullptr || !h->restore) return true;
    std::lock_guard<std::mutex> lk(h->mutex);
    if (h->threaded) {
        std::vector<QueuedItem> batch;
        store_queued(h, &batch); // the rows written so far are read too
    }
    return read(h->file, h->read_batch);
}

void durable_history_cover(DDS_DataWriterImpl *w, const std::shared_ptr<ReaderStateGate> &gate, uint64_t position)
{
    DurableHistory *h = w->durable;
    if (h == nullptr) {
        reader_state_release(*gate, position); // nothing is stored: nothing to wait for
        return;
    }
    std::lock_guard<std::mutex> lk(h->mutex);
    if (h->threaded) {
        // Covers the rows queued before it: after them when some wait in the queue.
        std::unique_lock<std::mutex> ql(h->queue_mutex);
        if (!h->queue.empty()) {
            QueuedItem item;
            item.what = QueuedItem::What::Cover;
            item.number = position;
            item.gate = gate;
            enqueue(h, ql, std::move(item), true);
            return;
        }
    }
    cover(h, gate, position);
}

void durable_history_lose(DDS_DataWriterImpl *w)
{
    DurableHistory *h = w->durable;
    if (h == nullptr) return;
    std::lock_guard<std::mutex> lk(h->mutex);
    if (h->threaded) {
        // After the rows queued before it, and before any later cover.
        std::unique_lock<std::mutex> ql(h->queue_mutex);
        if (!h->queue.empty()) {
            QueuedItem item;
            item.what = QueuedItem::What::Lose;
            enqueue(h, ql, std::move(item), true);
            return;
        }
    }
    lose(h);
}

void durable_history_close(DDS_DataWriterImpl *w)
{
    DurableHistory *h = w->durable;
    if (h == nullptr) return;
    if (h->storer.joinable()) {
        {
            std::lock_guard<std::mutex> ql(h->queue_mutex);
            h->storer_stopping = true;
        }
        h->work.notify_one();
        h->storer.join(); // it stores what was queued
    }
    {
        std::lock_guard<std::mutex> lk(h->mutex);
        h->stopping = true;
        if (h->pending > 0) commit(h);
    }
    h->wake.notify_all();
    if (h->checkpointer.joinable()) h->checkpointer.join();
    if (h->checkpoint_thread.joinable()) {
        {
            std::lock_guard<std::mutex> cl(h->checkpoint_mutex);
            h->checkpoint_stopping = true;
        }
        h->checkpoint_wake.notify_one();
        h->checkpoint_thread.join();
    }
    delete h;
    w->durable = nullptr;
}

} // namespace veskc

extern "C" {

DDS_ReturnCode_t DDS_DataWriter_cover_reader_stateI(DDS_DataWriter *w, DDS_DataReader *r, DDS_UnsignedLongLong position)
{
    if (w == nullptr || r == nullptr) return DDS_RETCODE_BAD_PARAMETER;
    const std::shared_ptr<veskc::ReaderStateGate> gate = veskc::reader_state_gate(r);
    if (gate != nullptr) veskc::durable_history_cover(w, gate, position);
    return DDS_RETCODE_OK;
}

} // extern "C"
