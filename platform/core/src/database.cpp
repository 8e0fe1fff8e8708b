// In-memory database: ordered tables of fixed-size records with per-worker cursors.
#include "vesk/core/database.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_set>

#include "vesk/core/log.h"

namespace {

#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_BAD_PARAMETER_s, what)

// Rounds up to a multiple of 8: 20 becomes 24, 24 stays 24, and 0 stays 0, so an area of size zero
// takes no room in the record block.
size_t align8(size_t n)
{
    return (n + 7) & ~static_cast<size_t>(7);
}

// Header at the front of a single heap block. The three pointers lead into that same block, past
// the header, so freeing the Record releases its key and both data areas with it.
struct Record {
    DDS_Long epoch;
    unsigned char *key;
    unsigned char *readOnly;
    unsigned char *readWrite;
};

// Orders records by key bytes through the comparison function of the table. A stored key must
// therefore not change while its record is in the set, or lookups would go down the wrong branch.
struct RecordLess {
    REDAOrderedDataType_compareFunction compare;
    bool operator()(const Record *a, const Record *b) const { return compare(a->key, b->key) < 0; }
};

using RecordSet = std::set<Record *, RecordLess>;

// Scoped entry into the table EA with a cursor's worker (no-op without an EA).
class TableGuard {
public:
    // With no exclusive area there is nothing to enter and ok() is true. Callers must test ok()
    // before touching the records.
    TableGuard(REDAWorker *worker, REDAExclusiveArea *ea) : worker_(worker), ea_(ea)
    {
        ok_ = ea_ == nullptr || REDAWorker_enterExclusiveArea(worker_, nullptr, ea_);
    }
    ~TableGuard()
    {
        // Leaves the area just when the constructor entered it; after a failed entry there is
        // nothing to give back.
        if (ok_ && ea_ != nullptr) REDAWorker_leaveExclusiveArea(worker_, nullptr, ea_);
    }
    bool ok() const { return ok_; }

private:
    REDAWorker *worker_;
    REDAExclusiveArea *ea_;
    bool ok_;
};

}  // namespace

// A worker's place in one table. It is owned by the table's `cursors` map, so callers do not free
// it, and it dies with the table.
struct REDACursor {
    REDATable *table;
    REDAWorker *worker;
    // `it` is meaningful only in the On and Before states. In None it may be unset or refer to an
    // erased record, so it must not be compared or dereferenced.
    enum class Position { None, On, Before } position = Position::None;
    RecordSet::iterator it;  // On: the record; Before: the record the next gotoNext reaches (or end)
};

// Owns its records and cursors. `records` gives the key order, while `live` holds the same
// pointers by address so that a weak reference can be checked without dereferencing it. Both sets
// must change together, inside the exclusive area when there is one.
struct REDATable {
    std::string name;
    REDATableDescription description;
    REDAExclusiveArea *ea;
    RecordSet records;
    std::unordered_set<Record *> live;
    // Stamped on each new record and then advanced. It tells apart two records that occupy the
    // same address at different times.
    DDS_Long nextEpoch = 0;
    std::mutex cursorMutex;  // guards `cursors` (cursor creation may race between workers)
    std::map<REDAWorker *, std::unique_ptr<REDACursor>> cursors;

    // The description is copied, so the caller's struct may go away afterwards, but the function
    // behind keyCompare must stay callable for the life of the table.
    REDATable(const char *n, const REDATableDescription &d, REDAExclusiveArea *e)
        : name(n), description(d), ea(e), records(RecordLess{d.keyCompare})
    {
    }
    ~REDATable()
    {
        // The set holds plain pointers, so the blocks are freed by hand here. The set's own
        // destruction that follows drops its nodes without comparing keys, so the freed keys are
        // not read.
        for (Record *r : records) free(r);
    }
};

struct REDADatabase {
    REDAWorkerFactory *factory;
    REDAExclusiveArea *adminEA;
    std::mutex mutex;  // guards `tables`
    std::map<std::string, std::unique_ptr<REDATable>> tables;
};

extern "C" {

VESKCORE_API void REDAWeakReference_invalidate(REDAWeakReference *ref)
{
    if (ref != nullptr) {
        ref->pointer = nullptr;
        ref->epoch = REDA_WEAK_REFERENCE_INVALID_EPOCH;
    }
}

// A null reference counts as invalid, as does one whose pointer or epoch alone has been reset. A
// false result does not prove that the record still exists; gotoWeakReference decides that.
VESKCORE_API DDS_Boolean REDAWeakReference_isInvalid(const REDAWeakReference *ref)
{
    return (ref == nullptr || ref->pointer == nullptr || ref->epoch == REDA_WEAK_REFERENCE_INVALID_EPOCH)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Total order by pointer and then epoch, so references to an old and a new record at one address
// stay distinct. Neither argument may be null.
VESKCORE_API int REDAWeakReference_compare(const REDAWeakReference *a, const REDAWeakReference *b)
{
    if (a->pointer != b->pointer) return a->pointer < b->pointer ? -1 : 1;
    if (a->epoch != b->epoch) return a->epoch < b->epoch ? -1 : 1;
    return 0;
}

VESKCORE_API REDADatabase *REDADatabase_new(REDAWorkerFactory *factory, REDAExclusiveArea *adminEA)
{
    if (factory == nullptr) {
        logBad("worker factory");
        return nullptr;
    }
    REDADatabase *db = new (std::nothrow) REDADatabase();
    if (db == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION,
                     &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(sizeof(REDADatabase)));
        return nullptr;
    }
    db->factory = factory;
    db->adminEA = adminEA;
    return db;
}

VESKCORE_API void REDADatabase_delete(REDADatabase *db)
{
    delete db;
}

// The name must be new in this database and the key size non-zero. The returned pointer stays
// owned by the database and is valid until removeTable or REDADatabase_delete; adding other tables
// does not move it.
VESKCORE_API REDATable *REDADatabase_createTable(REDADatabase *db, const char *name,
                                                 const REDATableDescription *description, REDAExclusiveArea *tableEA)
{
    if (db == nullptr || name == nullptr || description == nullptr || description->keySize == 0 ||
        description->keyCompare == nullptr) {
        logBad("table description");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(db->mutex);
    if (db->tables.count(name) != 0) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_ANY_FAILURE_ss,
                     "table already exists: ", name);
        return nullptr;
    }
    // Allocation may throw, and an exception must not cross the C interface, so it is turned into
    // a log entry and a null result.
    try {
        auto table = std::make_unique<REDATable>(name, *description, tableEA);
        REDATable *raw = table.get();
        db->tables.emplace(name, std::move(table));
        return raw;
    } catch (...) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_CREATION_FAILURE_s, name);
        return nullptr;
    }
}

// The mutex covers the lookup alone. The caller must make sure that the table is not removed while
// it uses the returned pointer.
VESKCORE_API REDATable *REDADatabase_findTable(REDADatabase *db, const char *name)
{
    if (db == nullptr || name == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(db->mutex);
    auto it = db->tables.find(name);
    return it == db->tables.end() ? nullptr : it->second.get();
}

// Erasing the map entry destroys the table with its records and cursors, so table pointers,
// cursors and record areas obtained from it become invalid. Returns false when no table has that
// name.
VESKCORE_API DDS_Boolean REDADatabase_removeTable(REDADatabase *db, const char *name)
{
    if (db == nullptr || name == nullptr) return DDS_BOOLEAN_FALSE;
    std::lock_guard<std::mutex> lock(db->mutex);
    return db->tables.erase(name) != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Long REDATable_getRecordCount(REDATable *table)
{
    return table != nullptr ? static_cast<DDS_Long>(table->records.size()) : 0;
}

VESKCORE_API const char *REDATable_getName(const REDATable *table)
{
    return table != nullptr ? table->name.c_str() : nullptr;
}

// Creates the cursor on first use and returns the same one on later calls by that worker. Two
// pieces of code running on one worker thus share a position: an inner loop over the same table
// would move the outer loop's cursor.
VESKCORE_API REDACursor *REDATable_getCursor(REDATable *table, REDAWorker *worker)
{
    if (table == nullptr || worker == nullptr) {
        logBad(table == nullptr ? "table" : "worker");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(table->cursorMutex);
    auto it = table->cursors.find(worker);
    if (it != table->cursors.end()) return it->second.get();
    try {
        auto cursor = std::make_unique<REDACursor>();
        cursor->table = table;
        cursor->worker = worker;
        REDACursor *raw = cursor.get();
        // The map takes over ownership; `raw` stays good because the cursor itself is not moved,
        // just the pointer that owns it.
        table->cursors.emplace(worker, std::move(cursor));
        return raw;
    } catch (...) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_CREATION_FAILURE_s, "cursor");
        return nullptr;
    }
}

VESKCORE_API REDACursor *REDADatabase_getCursor(REDADatabase *db, const char *tableName, REDAWorker *worker)
{
    REDATable *table = REDADatabase_findTable(db, tableName);
    if (table == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                     tableName != nullptr ? tableName : "(null)");
        return nullptr;
    }
    return REDATable_getCursor(table, worker);
}

// Enters the exclusive area for several cursor calls in a row, and pairs with unlockTable on the
// same cursor. A table without an area reports success and gives no exclusion.
VESKCORE_API DDS_Boolean REDACursor_lockTable(REDACursor *cursor)
{
    if (cursor == nullptr) return DDS_BOOLEAN_FALSE;
    if (cursor->table->ea == nullptr) return DDS_BOOLEAN_TRUE;
    return REDAWorker_enterExclusiveArea(cursor->worker, nullptr, cursor->table->ea);
}

VESKCORE_API DDS_Boolean REDACursor_unlockTable(REDACursor *cursor)
{
    if (cursor == nullptr) return DDS_BOOLEAN_FALSE;
    if (cursor->table->ea == nullptr) return DDS_BOOLEAN_TRUE;
    return REDAWorker_leaveExclusiveArea(cursor->worker, nullptr, cursor->table->ea);
}

// Builds a stack record that has just a key, which is enough for RecordLess to search the set. The
// const_cast serves the field type; the key is not written through it, and the probe must not be
// inserted.
static Record probeFor(const void *key)
{
    Record probe{0, static_cast<unsigned char *>(const_cast<void *>(key)), nullptr, nullptr};
    return probe;
}

// A missing key resets the cursor to None, so the area getters then return null. If the exclusive
// area cannot be entered, the previous position is kept.
VESKCORE_API DDS_Boolean REDACursor_gotoKeyEqual(REDACursor *cursor, const void *key)
{
    if (cursor == nullptr || key == nullptr) return DDS_BOOLEAN_FALSE;
    TableGuard guard(cursor->worker, cursor->table->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    Record probe = probeFor(key);
    auto it = cursor->table->records.find(&probe);
    if (it == cursor->table->records.end()) {
        cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    cursor->it = it;
    cursor->position = REDACursor::Position::On;
    return DDS_BOOLEAN_TRUE;
}

// Lands on the first record whose key is not below the given one. With keys 10, 20 and 30, asking
// for 15 lands on 20, and asking for 31 fails and resets the cursor. The cursor is already on the
// found record, so read it before calling gotoNext.
VESKCORE_API DDS_Boolean REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, const void *key)
{
    if (cursor == nullptr || key == nullptr) return DDS_BOOLEAN_FALSE;
    TableGuard guard(cursor->worker, cursor->table->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    Record probe = probeFor(key);
    auto it = cursor->table->records.lower_bound(&probe);
    if (it == cursor->table->records.end()) {
        cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    cursor->it = it;
    cursor->position = REDACursor::Position::On;
    return DDS_BOOLEAN_TRUE;
}

// Stops before the first record, not on it, so a loop of gotoNext calls also visits the first one.
// This succeeds on an empty table too; the first gotoNext then returns false.
VESKCORE_API DDS_Boolean REDACursor_gotoTop(REDACursor *cursor)
{
    if (cursor == nullptr) return DDS_BOOLEAN_FALSE;
    TableGuard guard(cursor->worker, cursor->table->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    cursor->it = cursor->table->records.begin();
    cursor->position = REDACursor::Position::Before;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDACursor_gotoNext(REDACursor *cursor)
{
    if (cursor == nullptr) return DDS_BOOLEAN_FALSE;
    TableGuard guard(cursor->worker, cursor->table->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    auto &records = cursor->table->records;
    switch (cursor->position) {
    // After running off the end the cursor stays here, so further calls keep returning false until
    // another goto call positions it.
    case REDACursor::Position::None:
        return DDS_BOOLEAN_FALSE;
    case REDACursor::Position::On:
        ++cursor->it;
        break;
    // `it` already refers to the record to visit next, so advancing it would skip that record.
    case REDACursor::Position::Before:
        break;
    }
    if (cursor->it == records.end()) {
        cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    cursor->position = REDACursor::Position::On;
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean REDACursor_gotoWeakReference(REDACursor *cursor, const REDAWeakReference *ref)
{
    if (cursor == nullptr || REDAWeakReference_isInvalid(ref)) {
        if (cursor != nullptr) cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    TableGuard guard(cursor->worker, cursor->table->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    Record *r = static_cast<Record *>(ref->pointer);
    // The order matters: the pointer may refer to freed memory, so `live` is asked by address
    // first and the epoch is read only if the address is in use. The epoch then rejects a newer
    // record placed at the address of a removed one.
    if (cursor->table->live.count(r) == 0 || r->epoch != ref->epoch) {
        cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    // `live` gives no iterator into the ordered set, so the record is looked up again by its own
    // key. Since r is live, this finds r itself.
    cursor->it = cursor->table->records.find(r);
    cursor->position = REDACursor::Position::On;
    return DDS_BOOLEAN_TRUE;
}

// Null unless the cursor is On a record, which makes the getters return null in the Before state.
// It does not enter the exclusive area, so the caller has to keep the record from being removed
// while it uses the result.
static Record *current(REDACursor *cursor)
{
    if (cursor == nullptr || cursor->position != REDACursor::Position::On) return nullptr;
    return *cursor->it;
}

VESKCORE_API const void *REDACursor_getKey(REDACursor *cursor)
{
    Record *r = current(cursor);
    return r != nullptr ? r->key : nullptr;
}

VESKCORE_API const void *REDACursor_getReadOnlyArea(REDACursor *cursor)
{
    Record *r = current(cursor);
    return r != nullptr ? r->readOnly : nullptr;
}

// Returns the record's own memory, not a copy, so writes take effect at once. The pointer is valid
// until the record is removed.
VESKCORE_API void *REDACursor_getReadWriteArea(REDACursor *cursor)
{
    Record *r = current(cursor);
    return r != nullptr ? r->readWrite : nullptr;
}

// Without a current record the reference is invalidated rather than left with its old content. A
// null `ref` is accepted and returns false, which lets assertRecord pass on an optional argument
// unchecked.
VESKCORE_API DDS_Boolean REDACursor_getWeakReference(REDACursor *cursor, REDAWeakReference *ref)
{
    Record *r = current(cursor);
    if (ref == nullptr) return DDS_BOOLEAN_FALSE;
    if (r == nullptr) {
        REDAWeakReference_invalidate(ref);
        return DDS_BOOLEAN_FALSE;
    }
    ref->pointer = r;
    ref->epoch = r->epoch;
    return DDS_BOOLEAN_TRUE;
}

// Finds the record with this key or creates it, and leaves the cursor on it either way. For an
// existing record the passed readOnly and readWrite contents are not applied; the caller can tell
// from alreadyExisted and write the area itself.
VESKCORE_API DDS_Boolean REDACursor_assertRecord(REDACursor *cursor, const void *key, const void *readOnly,
                                                const void *readWrite, DDS_Boolean *alreadyExisted,
                                                REDAWeakReference *ref)
{
    if (alreadyExisted != nullptr) *alreadyExisted = DDS_BOOLEAN_FALSE;
    if (cursor == nullptr || key == nullptr) {
        logBad(cursor == nullptr ? "cursor" : "key");
        return DDS_BOOLEAN_FALSE;
    }
    REDATable *t = cursor->table;
    TableGuard guard(cursor->worker, t->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    Record probe = probeFor(key);
    auto found = t->records.find(&probe);
    if (found != t->records.end()) {
        if (alreadyExisted != nullptr) *alreadyExisted = DDS_BOOLEAN_TRUE;
        cursor->it = found;
        cursor->position = REDACursor::Position::On;
        REDACursor_getWeakReference(cursor, ref);
        return DDS_BOOLEAN_TRUE;
    }
    const REDATableDescription &d = t->description;
    const size_t header = align8(sizeof(Record));
    const size_t keyBytes = align8(d.keySize);
    const size_t roBytes = align8(d.readOnlySize);
    // One zeroed block holds the header and three areas, each starting on a multiple of 8. With a
    // 32-byte header, a 20-byte key, 4 read-only and 10 read-write bytes, the areas start at 32,
    // 56 and 64 and the block is 80 bytes long. An area whose initial content is null stays zero.
    Record *r = static_cast<Record *>(calloc(1, header + keyBytes + roBytes + align8(d.readWriteSize)));
    if (r == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION,
                     &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(header + keyBytes + roBytes));
        return DDS_BOOLEAN_FALSE;
    }
    unsigned char *base = reinterpret_cast<unsigned char *>(r);
    r->key = base + header;
    r->readOnly = r->key + keyBytes;
    r->readWrite = r->readOnly + roBytes;
    memcpy(r->key, key, d.keySize);
    if (readOnly != nullptr && d.readOnlySize > 0) memcpy(r->readOnly, readOnly, d.readOnlySize);
    if (readWrite != nullptr && d.readWriteSize > 0) memcpy(r->readWrite, readWrite, d.readWriteSize);
    if (t->nextEpoch == 0x7fffffff) t->nextEpoch = 0;  // never hand out the invalid epoch -1
    // The largest epoch given out is 0x7ffffffe: the next record finds the counter at 0x7fffffff,
    // resets it and gets 0.
    r->epoch = t->nextEpoch++;
    try {
        cursor->it = t->records.insert(r).first;
        t->live.insert(r);
    } catch (...) {
        // Either insert may have thrown. If it was the second, r is already in `records` and must
        // come out before it is freed; if it was the first, no equal key is present and the erase
        // does nothing.
        t->records.erase(r);
        free(r);
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_COLLECTION, &QEL_LOG_ADD_FAILURE_s, "record");
        cursor->position = REDACursor::Position::None;
        return DDS_BOOLEAN_FALSE;
    }
    cursor->position = REDACursor::Position::On;
    REDACursor_getWeakReference(cursor, ref);
    return DDS_BOOLEAN_TRUE;
}

// Removes the current record and leaves the cursor before its successor, so a scan can delete as
// it goes. With keys 10, 20 and 30, removing 20 makes the next gotoNext land on 30.
VESKCORE_API DDS_Boolean REDACursor_removeRecord(REDACursor *cursor)
{
    if (cursor == nullptr) return DDS_BOOLEAN_FALSE;
    REDATable *t = cursor->table;
    TableGuard guard(cursor->worker, t->ea);
    if (!guard.ok()) return DDS_BOOLEAN_FALSE;
    Record *r = current(cursor);
    if (r == nullptr) return DDS_BOOLEAN_FALSE;
    const auto removed = cursor->it;
    // The successor has to be taken before the erase, which invalidates `removed`. Other set
    // iterators, and end(), survive it.
    const auto next = std::next(removed);
    {
        // other cursors on (or just before) the record move before the following one
        std::lock_guard<std::mutex> lock(t->cursorMutex);
        for (auto &c : t->cursors) {
            REDACursor *other = c.second.get();
            // None is ruled out first because such a cursor's iterator may not be comparable.
            // Cursors in the Before state are included, since they too would be left with an
            // erased iterator.
            if (other != cursor && other->position != REDACursor::Position::None && other->it == removed) {
                other->it = next;
                other->position = REDACursor::Position::Before;
            }
        }
    }
    t->records.erase(removed);
    cursor->it = next;
    cursor->position = REDACursor::Position::Before;
    // Once the address is out of `live`, gotoWeakReference refuses old references to it without
    // reading the freed block.
    t->live.erase(r);
    free(r);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
