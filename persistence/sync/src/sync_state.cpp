// The synchronisation state: seven GUID-keyed tables over the platform's in-memory database, the
// dirty lists of the providers, the GUID buffer pool and the handle-to-announcement list.
#include "persistence/sync/sync_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "persistence/common/log.h"
#include "persistence/sync/sync_log.h"
#include "vesk/core/encoding.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SYNC;

// The position in this array is the table index used by getCursor and clearTable; kLayouts has to
// keep the same order.
const char *const kTableNames[PERSISTENCE_SYNC_TABLE_COUNT] = {
    PERSISTENCE_SYNC_PROVIDER_TABLE,
    PERSISTENCE_SYNC_PROVIDER_SOURCE_TABLE,
    PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_TABLE,
    PERSISTENCE_SYNC_READER_TABLE,
    PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_PROVIDER_TABLE,
    PERSISTENCE_SYNC_SOURCE_PROVIDER_REMOTE_PROVIDER_TABLE,
    PERSISTENCE_SYNC_REMOTE_PROVIDER_READER_TABLE,
};

// Every key is one, two or three GUIDs in a row: byte order is GUID order, GUID by GUID.
int compareKey16(const void *l, const void *r) { return std::memcmp(l, r, 16); }
// Keys with the same first GUID lie side by side, which the range walks rely on: they start at the
// lowest key with that GUID and stop at the first other one.
int compareKey32(const void *l, const void *r) { return std::memcmp(l, r, 32); }
int compareKey48(const void *l, const void *r) { return std::memcmp(l, r, 48); }

// The dirty-list nodes begin with their source GUID.
int compareBySourceGuid(const void *l, const void *r) { return std::memcmp(l, r, sizeof(DDS_GUID_t)); }

// Two handles are equal only when key hash bytes, hash length and validity all agree. List data
// are passed in as if they were handles, so the handle must remain the first member of
// PERSISTENCESyncHandleToAnnouncementData.
int compareHandles(const void *l, const void *r)
{
    const auto *a = static_cast<const DDS_InstanceHandle_t *>(l);
    const auto *b = static_cast<const DDS_InstanceHandle_t *>(r);
    int c = std::memcmp(a->keyHash.value, b->keyHash.value, sizeof(a->keyHash.value));
    if (c != 0) return c;
    if (a->keyHash.length != b->keyHash.length) return a->keyHash.length < b->keyHash.length ? -1 : 1;
    if (a->isValid != b->isValid) return a->isValid < b->isValid ? -1 : 1;
    return 0;
}

// The part of a REDATableDescription that differs from table to table. A size of 0 stands for an
// area the table does not use.
struct TableLayout {
    size_t keySize;
    REDAOrderedDataType_compareFunction compare;
    size_t readOnlySize;
    size_t readWriteSize;
};

// Read-only areas take what is fixed when a record is added: the reader record, the weak
// references of link tables 4 and 5, and the provider GUID of table 6. A table 4 record refers to
// its table 5 counterpart, and that one to the provider-source record in table 1.
const TableLayout kLayouts[PERSISTENCE_SYNC_TABLE_COUNT] = {
    {sizeof(PERSISTENCESyncProviderKey), compareKey16, 0, sizeof(PERSISTENCESyncProviderRecord)},
    {sizeof(PERSISTENCESyncProviderSourceKey), compareKey32, 0, sizeof(PERSISTENCESyncProviderSourceRecord)},
    {sizeof(PERSISTENCESyncRemoteProviderSourceKey), compareKey32, 0, sizeof(PERSISTENCESyncRemoteProviderSourceRecord)},
    {sizeof(PERSISTENCESyncReaderKey), compareKey16, sizeof(PERSISTENCESyncReaderRecord), 0},
    {sizeof(PERSISTENCESyncRemoteProviderSourceProviderKey), compareKey48, sizeof(REDAWeakReference), 0},
    {sizeof(PERSISTENCESyncSourceProviderRemoteProviderKey), compareKey48, sizeof(REDAWeakReference), 0},
    {sizeof(PERSISTENCESyncRemoteProviderReaderKey), compareKey32, sizeof(DDS_GUID_t),
     sizeof(PERSISTENCESyncRemoteProviderReaderRecord)},
};

void logFailure(const QELLogMessageTemplate *tmpl, const std::string &what)
{
    PERSISTENCELog_error(kSubmodule, tmpl, what.c_str());
}

// Each snprintf writes two digits and a terminator that the next one overwrites, so the bytes 0a
// ff become "0aff". Sixteen bytes need 33 of the 40 characters.
std::string guidText(const DDS_GUID_t *guid)
{
    char text[40];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", guid->value[i]);
    return text;
}

// Holds the table exclusive area for a scope, through the worker.
class TableLock {
public:
    // Methods that hold the lock call others that take it again, as assertProviderSource does with
    // markProviderSourceRecordAsDirty, so the exclusive area has to let the same worker enter more
    // than once. Test locked() before touching the tables.
    TableLock(PERSISTENCESyncState *state, REDAWorker *worker) : state_(state), worker_(worker)
    {
        locked_ = REDAWorker_enterExclusiveArea(worker, nullptr, state->tableEA) == DDS_BOOLEAN_TRUE;
        if (!locked_) logFailure(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "tableEA");
    }
    ~TableLock()
    {
        // The area is left only if it was entered. A destructor has no result to return, so a
        // failure can only be logged.
        if (locked_ && !REDAWorker_leaveExclusiveArea(worker_, nullptr, state_->tableEA)) {
            logFailure(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "tableEA");
        }
    }
    // A copy would leave the same area a second time.
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    bool locked() const { return locked_; }

private:
    PERSISTENCESyncState *state_;
    REDAWorker *worker_;
    bool locked_;
};

// Holds the state mutex for a scope.
class StateMutex {
public:
    // This mutex guards the GUID pool and the handle-to-announcement list with its pool, none of
    // which needs the table lock. Where both are held, as when a purge releases a path, the table
    // lock is taken first; keep that order to rule out a deadlock.
    explicit StateMutex(QELOsapiSemaphore *mutex) : mutex_(mutex)
    {
        taken_ = QELOsapiSemaphore_take(mutex_, nullptr) == QEL_OSAPI_SEMAPHORE_STATUS_OK;
        if (!taken_) PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_TAKE_FAILURE_s, "state mutex");
    }
    ~StateMutex()
    {
        if (taken_ && !QELOsapiSemaphore_give(mutex_)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_MUTEX_GIVE_FAILURE_s, "state mutex");
        }
    }
    StateMutex(const StateMutex &) = delete;
    StateMutex &operator=(const StateMutex &) = delete;
    bool taken() const { return taken_; }

private:
    QELOsapiSemaphore *mutex_;
    bool taken_;
};

// ---- GUID buffer pool ----

DDS_GUID_t *getGuidBuffer(PERSISTENCESyncGuidBufferPool *pool, DDS_Long count, DDS_Long *maximum)
{
    // The caller holds the state mutex. Counts up to the threshold get a pool buffer, larger ones
    // heap memory, and maximum records which it was. With threshold 10, a count of 4 yields
    // maximum 10 and a count of 12 yields maximum 12.
    if (count <= pool->threshold) {
        void *buffer = REDAFastBufferPool_getBuffer(pool->pool);
        if (buffer != nullptr) *maximum = pool->threshold;
        return static_cast<DDS_GUID_t *>(buffer);
    }
    DDS_GUID_t *buffer = nullptr;
    if (!QELOsapiHeap_allocateBufferNotAligned(&buffer, (size_t)count * sizeof(DDS_GUID_t))) return nullptr;
    // Number of heap buffers handed out and not yet returned.
    pool->largeOutstanding++;
    *maximum = count;
    return buffer;
}

// Judges by maximum alone where the buffer came from, so a sequence must keep the maximum it was
// given and the threshold must not change while buffers are out. With threshold 10, maximum 10
// goes to the pool and 12 to the heap. Null is ignored.
void returnGuidBuffer(PERSISTENCESyncGuidBufferPool *pool, DDS_GUID_t *buffer, DDS_Long maximum)
{
    if (buffer == nullptr) return;
    if (maximum <= pool->threshold) {
        REDAFastBufferPool_returnBuffer(pool->pool, buffer);
    } else {
        QELOsapiHeap_freeBufferNotAligned(buffer);
        pool->largeOutstanding--;
    }
}

// ---- provider records ----

void finalizeProviderRecord(PERSISTENCESyncProviderRecord *record)
{
    // Addresses of the three members behind one dirty list, so that a single loop takes down both
    // lists. Null members are skipped and released ones set to null, which allows for a record
    // that initializeProviderRecord left half built.
    struct List {
        REDASkiplist **list;
        REDAFastBufferPool **pool;
        REDASkiplistDescription **allocator;
    };
    for (const List &l : {List{&record->dirtyProviderSources, &record->dirtyProviderSourcePool,
                               &record->dirtyProviderSourceAllocator},
                          List{&record->dirtySources, &record->dirtySourcePool, &record->dirtySourceAllocator}}) {
        // The order is fixed: the node data return to their pool, then the list goes, then the
        // allocator it was built on, and the pool last, once its buffers are back.
        if (*l.list != nullptr) {
            for (REDASkiplistNode *n = REDASkiplist_getFirstNode(*l.list); n != nullptr;) {
                // Read before the node is removed.
                REDASkiplistNode *next = REDASkiplistNode_getNext(n);
                void *data = REDASkiplist_removeNode(*l.list, n);
                if (*l.pool != nullptr && data != nullptr) REDAFastBufferPool_returnBuffer(*l.pool, data);
                n = next;
            }
            REDASkiplist_delete(*l.list);
            *l.list = nullptr;
        }
        if (*l.allocator != nullptr) {
            REDASkiplist_deleteDefaultAllocator(*l.allocator);
            *l.allocator = nullptr;
        }
        if (*l.pool != nullptr) {
            REDAFastBufferPool_delete(*l.pool);
            *l.pool = nullptr;
        }
    }
}

REDAFastBufferPool *newNodePool(size_t size)
{
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // Nothing is allocated in advance. Each provider record carries two such pools, so a provider
    // without dirty entries costs little.
    property.initial = 0;
    return REDAFastBufferPool_new(size, 8, &property, nullptr, nullptr, nullptr, nullptr);
}

// Builds both dirty lists with their pools in a record that the caller has zeroed. After a false
// result the parts already made are still in the record, and the caller has to pass it to
// finalizeProviderRecord; the zeroed members show what was never created.
bool initializeProviderRecord(PERSISTENCESyncProviderRecord *record, const DDS_GUID_t *provider)
{
    const std::string name = guidText(provider);
    record->dirtyProviderSources =
        PERSISTENCESyncState_newSkipList(&record->dirtyProviderSourceAllocator, compareBySourceGuid);
    if (record->dirtyProviderSources == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "dirtyProviderSourceRecords for " + name);
        return false;
    }
    record->dirtyProviderSourcePool = newNodePool(sizeof(PERSISTENCESyncDirtyProviderSourceData));
    if (record->dirtyProviderSourcePool == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                   "dirtyProviderSourceNodePool for PERSISTENCESyncDirtyProviderSourceData in " + name);
        return false;
    }
    record->dirtySources = PERSISTENCESyncState_newSkipList(&record->dirtySourceAllocator, compareBySourceGuid);
    if (record->dirtySources == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "dirtySources for " + name);
        return false;
    }
    record->dirtySourcePool = newNodePool(sizeof(PERSISTENCESyncDirtySourceData));
    if (record->dirtySourcePool == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                   "dirtySourceNodePool for PERSISTENCESyncDirtySourceData in " + name);
        return false;
    }
    return true;
}

// Empties every record of table `index`, releasing what the records own.
void clearTable(PERSISTENCESyncState *self, int index, REDAWorker *worker, void (*readerStateDelete)(void *))
{
    // A table that was never created is passed over, so PERSISTENCESyncState_delete also works on
    // a state whose construction stopped halfway.
    REDACursor *cursor = self->tables[index] != nullptr ? REDATable_getCursor(self->tables[index], worker) : nullptr;
    if (cursor == nullptr) return;
    if (!REDACursor_lockTable(cursor)) {
        logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, std::string("all records from ") + kTableNames[index]);
        return;
    }
    REDACursor_gotoTop(cursor);
    while (REDACursor_gotoNext(cursor)) {
        // The table index decides what a record owns: dirty lists, a GUID buffer from the pool, or
        // a reader state. Tables 4 and 5 hold only weak references and fall through to the
        // default. These resources must be released before the record is removed, since its memory
        // holds the only pointers used here.
        switch (index) {
        case 0:
            finalizeProviderRecord(static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(cursor)));
            break;
        case 1:
            PERSISTENCESyncState_releaseGuidSeq(
                self, &static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(cursor))
                           ->lastAnnouncedPath);
            break;
        case 2:
            PERSISTENCESyncState_releaseGuidSeq(
                self, &static_cast<PERSISTENCESyncRemoteProviderSourceRecord *>(REDACursor_getReadWriteArea(cursor))
                           ->pathRemoteProviderGuids);
            break;
        case 3: {
            const auto *reader = static_cast<const PERSISTENCESyncReaderRecord *>(REDACursor_getReadOnlyArea(cursor));
            // The reader state is opaque here, so only the function supplied by the caller can
            // free it; with a null function it is left alone.
            if (reader->readerState != nullptr && readerStateDelete != nullptr) readerStateDelete(reader->readerState);
            break;
        }
        case 6:
            PERSISTENCESyncState_releaseGuidSeq(
                self, &static_cast<PERSISTENCESyncRemoteProviderReaderRecord *>(REDACursor_getReadWriteArea(cursor))
                           ->bannedPhysicalGuids);
            break;
        default:
            break;
        }
        if (!REDACursor_removeRecord(cursor)) {
            logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, std::string("all records from ") + kTableNames[index]);
            break;
        }
    }
    REDACursor_unlockTable(cursor);
}

// Leaves cursor 0 on the record and returns a pointer into the table's own memory. The caller must
// hold the table lock and may use the pointer only while the record exists.
PERSISTENCESyncProviderRecord *findProvider(PERSISTENCESyncState *self, const DDS_GUID_t *provider, REDAWorker *worker,
                                            bool logMissing)
{
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    if (c0 == nullptr) return nullptr;
    if (!REDACursor_gotoKeyEqual(c0, provider)) {
        if (logMissing) {
            PERSISTENCELog_local(kSubmodule, &QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                                 (std::string(PERSISTENCE_SYNC_PROVIDER_TABLE) + " record for " + guidText(provider))
                                     .c_str());
        }
        return nullptr;
    }
    return static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
}

}  // namespace

extern "C" {

// The high half decides and the low half only breaks ties: {1, 0} comes after {0, 4294967295}.
int PERSISTENCESyncSequenceNumber_compare(const DDS_SequenceNumber_t *left, const DDS_SequenceNumber_t *right)
{
    if (left->high != right->high) return left->high < right->high ? -1 : 1;
    if (left->low != right->low) return left->low < right->low ? -1 : 1;
    return 0;
}

// memcmp promises no more than the sign, so the result is brought to -1, 0 or 1. The order is the
// same bytewise one that the table keys use.
int PERSISTENCESyncGUID_compare(const DDS_GUID_t *left, const DDS_GUID_t *right)
{
    int c = std::memcmp(left->value, right->value, sizeof(left->value));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The allocator comes back through the parameter because deleting the list does not delete it: the
// owner keeps it and frees it after the list. On failure both are gone, with a null result and
// *allocator null.
REDASkiplist *PERSISTENCESyncState_newSkipList(REDASkiplistDescription **allocator,
                                               REDAOrderedDataType_compareFunction compare)
{
    // 2^13 = 8192 entries.
    *allocator = REDASkiplist_newDefaultAllocator(13, PERSISTENCE_SYNC_LIST_SIZE / 64);
    if (*allocator == nullptr) return nullptr;
    REDASkiplist *list = REDASkiplist_new(*allocator, compare);
    if (list == nullptr) {
        REDASkiplist_deleteDefaultAllocator(*allocator);
        *allocator = nullptr;
    }
    return list;
}

// Parts are made in the order they depend on each other: pool and mutex, admin area, database,
// table area, tables, and last the handle list. The caller ends the state with
// PERSISTENCESyncState_delete. The worker factory is kept by pointer and used again there, so it
// must outlive the state; callbacks may be null.
PERSISTENCESyncState *PERSISTENCESyncState_new(const PERSISTENCESyncStateSettings *settings,
                                               REDAWorkerFactory *workerFactory,
                                               const PERSISTENCESyncStateCallbacks *callbacks)
{
    if (settings == nullptr || workerFactory == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, settings == nullptr ? "settings" : "worker factory");
        return nullptr;
    }
    PERSISTENCESyncState *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCESyncState)) {
        logFailure(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "struct SynchronizationState");
        return nullptr;
    }
    self->settings = *settings;
    self->workerFactory = workerFactory;
    // Logs, takes the state down and yields the null to return. It can be called after each step,
    // because PERSISTENCESyncState_delete tests a member before releasing it.
    auto fail = [&](const std::string &what) {
        logFailure(&QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what);
        PERSISTENCESyncState_delete(self, nullptr, nullptr);
        return nullptr;
    };
    // A setting of zero or less selects the default. The size of a pool buffer follows from the
    // threshold: a threshold of 10 means each buffer has room for 10 GUIDs.
    self->guidPool.threshold = settings->guidPoolSetting > 0 ? settings->guidPoolSetting : PERSISTENCE_SYNC_GUID_POOL_THRESHOLD;
    self->guidPool.pool = newNodePool((size_t)self->guidPool.threshold * sizeof(DDS_GUID_t));
    if (self->guidPool.pool == nullptr) return fail("threshold buffer pool for GUIDs");
    self->mutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) return fail("GUID buffer pool mutex");
    self->dbAdminEA =
        REDAWorkerFactory_createExclusiveAreaEx(workerFactory, PERSISTENCE_SYNC_DB_ADMIN_EA_LEVEL, "dbAdminEA");
    if (self->dbAdminEA == nullptr) return fail("db admin EA");
    self->database = REDADatabase_new(workerFactory, self->dbAdminEA);
    if (self->database == nullptr) return fail("database");
    // One area is shared by all seven tables, so a single TableLock covers a step that changes
    // several of them together.
    self->tableEA = REDAWorkerFactory_createExclusiveAreaEx(workerFactory, PERSISTENCE_SYNC_TABLE_EA_LEVEL, "tableEA");
    if (self->tableEA == nullptr) return fail("provider table EA");
    for (int i = 0; i < PERSISTENCE_SYNC_TABLE_COUNT; ++i) {
        const REDATableDescription description = {kLayouts[i].keySize, kLayouts[i].compare, kLayouts[i].readOnlySize,
                                                  kLayouts[i].readWriteSize};
        self->tables[i] = REDADatabase_createTable(self->database, kTableNames[i], &description, self->tableEA);
        if (self->tables[i] == nullptr) return fail(std::string(kTableNames[i]) + " table");
    }
    self->handleToAnnouncementList =
        PERSISTENCESyncState_newSkipList(&self->handleToAnnouncementAllocator, compareHandles);
    if (self->handleToAnnouncementList == nullptr) return fail("handle to announcement key list");
    self->handleToAnnouncementPool = newNodePool(sizeof(PERSISTENCESyncHandleToAnnouncementData));
    if (self->handleToAnnouncementPool == nullptr) return fail("handle to announcement key pool");
    // The struct is copied, so the caller's own need not live on. The manager pointer in it is
    // handed back with each callback and has to stay valid as long as callbacks can come.
    if (callbacks != nullptr) self->callbacks = *callbacks;
    return self;
}

// Records go first, because releasing what they own needs the tables, the GUID pool and the mutex;
// the database follows, then the areas it was built on. The state must no longer be in use
// elsewhere, as no lock spans the teardown. readerStateDelete is called for each reader state that
// is set and may be null.
void PERSISTENCESyncState_delete(PERSISTENCESyncState *self, REDAWorker *worker, void (*readerStateDelete)(void *))
{
    if (self == nullptr) return;
    REDAWorker *own = nullptr;
    // Table cursors are obtained through a worker, so a caller without one, such as the failure
    // path of PERSISTENCESyncState_new, gets a temporary worker.
    if (worker == nullptr && self->database != nullptr) {
        own = REDAWorkerFactory_createWorker(self->workerFactory, "syncStateDelete");
        worker = own;
    }
    if (self->database != nullptr && worker != nullptr) {
        for (int i = 0; i < PERSISTENCE_SYNC_TABLE_COUNT; ++i) clearTable(self, i, worker, readerStateDelete);
    }
    if (self->database != nullptr) {
        for (int i = 0; i < PERSISTENCE_SYNC_TABLE_COUNT; ++i) {
            if (self->tables[i] != nullptr && !REDADatabase_removeTable(self->database, kTableNames[i])) {
                logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, std::string(kTableNames[i]) + " table");
            }
            self->tables[i] = nullptr;
        }
        REDADatabase_delete(self->database);
        self->database = nullptr;
    }
    // The temporary worker had cursors on the tables, so it goes only after the database.
    if (own != nullptr) REDAWorkerFactory_destroyWorker(self->workerFactory, own);
    if (self->tableEA != nullptr) REDAWorkerFactory_destroyExclusiveArea(self->workerFactory, self->tableEA);
    if (self->dbAdminEA != nullptr) REDAWorkerFactory_destroyExclusiveArea(self->workerFactory, self->dbAdminEA);
    if (self->mutex != nullptr) QELOsapiSemaphore_delete(self->mutex);
    // The paths and banned GUID lists went back to this pool in clearTable, which is why it could
    // not be deleted earlier.
    if (self->guidPool.pool != nullptr) REDAFastBufferPool_delete(self->guidPool.pool);
    if (self->handleToAnnouncementList != nullptr) {
        // The data buffers return to handleToAnnouncementPool before that pool is deleted below;
        // the next node is read before the present one is removed.
        for (REDASkiplistNode *n = REDASkiplist_getFirstNode(self->handleToAnnouncementList); n != nullptr;) {
            REDASkiplistNode *next = REDASkiplistNode_getNext(n);
            void *data = REDASkiplist_removeNode(self->handleToAnnouncementList, n);
            if (data != nullptr) REDAFastBufferPool_returnBuffer(self->handleToAnnouncementPool, data);
            n = next;
        }
        REDASkiplist_delete(self->handleToAnnouncementList);
    }
    if (self->handleToAnnouncementAllocator != nullptr) {
        REDASkiplist_deleteDefaultAllocator(self->handleToAnnouncementAllocator);
    }
    if (self->handleToAnnouncementPool != nullptr) REDAFastBufferPool_delete(self->handleToAnnouncementPool);
    QELOsapiHeap_freeStructure(self);
}

// Turns a wrong index, a table that was not created and a null worker into a logged null, so
// callers need a single test. self is used unchecked and must not be null.
REDACursor *PERSISTENCESyncState_getCursor(PERSISTENCESyncState *self, int index, REDAWorker *worker)
{
    if (index < 0 || index >= PERSISTENCE_SYNC_TABLE_COUNT || self->tables[index] == nullptr || worker == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "table cursor");
        return nullptr;
    }
    REDACursor *cursor = REDATable_getCursor(self->tables[index], worker);
    if (cursor == nullptr) logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, std::string("cursor on ") + kTableNames[index]);
    return cursor;
}

// Finds or creates the provider record and then stores writerEA and serviceTopic in both cases. A
// repeated call thus replaces these two and keeps the dirty lists, counters and signatures.
DDS_Boolean PERSISTENCESyncState_assertProvider(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                REDAExclusiveArea *writerEA, void *serviceTopic, REDAWorker *worker)
{
    REDACursor *c0 = PERSISTENCESyncState_getCursor(self, 0, worker);
    if (c0 == nullptr) return DDS_BOOLEAN_FALSE;
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    PERSISTENCESyncProviderRecord *record = nullptr;
    if (REDACursor_gotoKeyEqual(c0, provider)) {
        record = static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
    } else {
        PERSISTENCESyncProviderRecord fresh;
        // Null members let finalizeProviderRecord run after a partial setup. The zeroed signatures
        // are equal to each other, so no filter change is due until the provider is first signed.
        std::memset(&fresh, 0, sizeof(fresh));
        if (!initializeProviderRecord(&fresh, provider)) {
            finalizeProviderRecord(&fresh);
            return DDS_BOOLEAN_FALSE;
        }
        // On success the list and pool pointers in fresh pass to the table record, so fresh must
        // not be finalized after that. On failure they still belong to this method and are
        // released here.
        if (!REDACursor_assertRecord(c0, provider, nullptr, &fresh, nullptr, nullptr)) {
            finalizeProviderRecord(&fresh);
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, std::string(PERSISTENCE_SYNC_PROVIDER_TABLE) + " record");
            return DDS_BOOLEAN_FALSE;
        }
        record = static_cast<PERSISTENCESyncProviderRecord *>(REDACursor_getReadWriteArea(c0));
    }
    record->writerEA = writerEA;
    record->serviceTopic = serviceTopic;
    return DDS_BOOLEAN_TRUE;
}

// Finds or creates the (provider, source) record. Two switches act independently: update lets a
// newer number replace the stored one, and markSource queues the source for evaluation. The
// provider must have been asserted before. ref and writerEA are optional outputs.
DDS_Boolean PERSISTENCESyncState_assertProviderSource(PERSISTENCESyncState *self, const DDS_GUID_t *provider,
                                                      const DDS_GUID_t *source, DDS_Boolean update,
                                                      DDS_Boolean reset, const DDS_SequenceNumber_t *sn,
                                                      DDS_Boolean markSource, REDAWeakReference *ref,
                                                      REDAExclusiveArea **writerEA, REDAWorker *worker)
{
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    PERSISTENCESyncProviderRecord *providerRecord = findProvider(self, provider, worker, true);
    if (providerRecord == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, std::string(PERSISTENCE_SYNC_PROVIDER_TABLE) + " record");
        return DDS_BOOLEAN_FALSE;
    }
    if (writerEA != nullptr) *writerEA = providerRecord->writerEA;
    REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
    if (c1 == nullptr) return DDS_BOOLEAN_FALSE;
    const PERSISTENCESyncProviderSourceKey key = {*provider, *source};
    const DDS_SequenceNumber_t zero = {0, 0};
    // A reset stores 0 in place of sn. With update set, sn is still read for the comparison below,
    // so it must not be null then even on a reset.
    const DDS_SequenceNumber_t &stored = reset ? zero : *sn;
    REDAWeakReference recordRef = REDA_WEAK_REFERENCE_INVALID;
    bool good = true;
    if (!REDACursor_gotoKeyEqual(c1, &key)) {
        PERSISTENCESyncProviderSourceRecord fresh;
        std::memset(&fresh, 0, sizeof(fresh));
        fresh.lastPublishedSn = stored;
        fresh.selectedRemoteProvider = DDS_GUID_UNKNOWN;
        // Set explicitly, because zeroed memory is not assumed to be an invalid reference.
        REDAWeakReference_invalidate(&fresh.selectedRemoteProviderRef);
        // Marks the record as not announced so far.
        fresh.lastAnnouncedSn = DDS_SEQUENCE_NUMBER_UNKNOWN;
        if (!REDACursor_assertRecord(c1, &key, nullptr, &fresh, nullptr, &recordRef)) {
            logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, std::string(PERSISTENCE_SYNC_PROVIDER_SOURCE_TABLE) + " record");
            return DDS_BOOLEAN_FALSE;
        }
        // A new record goes on both lists: it has to be announced, and its remote providers have
        // to be weighed.
        good = PERSISTENCESyncState_markProviderSourceRecordAsDirty(
                   self, &recordRef, &key, providerRecord, PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, worker) &&
               PERSISTENCESyncState_markProviderSourceRecordAsDirty(self, &recordRef, &key, providerRecord,
                                                                    PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, worker);
        // The set of sources has changed. With valid at 0, the next signing is bound to differ,
        // which starts the stable count over and gives the filters time to settle again.
        std::memset(&providerRecord->currentSignature, 0, sizeof(providerRecord->currentSignature));
        providerRecord->stablePeriodCount = 0;
    } else {
        REDACursor_getWeakReference(c1, &recordRef);
        if (update) {
            auto *record = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
            const int order = PERSISTENCESyncSequenceNumber_compare(sn, &record->lastPublishedSn);
            // Apart from a reset, numbers only move forward. With 10 stored, 12 is stored, while 9
            // and 10 change nothing. On a reset, 10 or 12 stores 0 and 9 is ignored as outdated.
            if (order > 0 || (order == 0 && reset)) {
                record->lastPublishedSn = stored;
                good = PERSISTENCESyncState_markProviderSourceRecordAsDirty(
                    self, &recordRef, &key, providerRecord, PERSISTENCE_SYNC_DIRTY_PROVIDER_SOURCE_LIST, worker);
            }
        }
    }
    // For a record created above, the source is on the list already and marking it again has no
    // effect; for an existing record this is the only place that queues it.
    if (good && markSource) {
        good = PERSISTENCESyncState_markProviderSourceRecordAsDirty(self, &recordRef, &key, providerRecord,
                                                                    PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, worker);
    }
    if (ref != nullptr) *ref = recordRef;
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Queues a source on one of the provider's two lists: dirtySources for evaluation or
// dirtyProviderSources for announcement. A source is on a list at most once, so marking it again
// succeeds without change and the reference stored first remains. With a null providerRecord, the
// record is looked up from the key and must exist.
DDS_Boolean PERSISTENCESyncState_markProviderSourceRecordAsDirty(PERSISTENCESyncState *self,
                                                                 const REDAWeakReference *ref,
                                                                 const PERSISTENCESyncProviderSourceKey *key,
                                                                 PERSISTENCESyncProviderRecord *providerRecord,
                                                                 int list, REDAWorker *worker)
{
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    if (providerRecord == nullptr) {
        providerRecord = findProvider(self, &key->provider, worker, false);
        if (providerRecord == nullptr) {
            logFailure(&QEL_LOG_FAILED_TO_FIND_TEMPLATE, "record for " + guidText(&key->provider));
            return DDS_BOOLEAN_FALSE;
        }
    }
    // A value other than PERSISTENCE_SYNC_DIRTY_SOURCE_LIST selects the provider-source list.
    const bool sourceList = list == PERSISTENCE_SYNC_DIRTY_SOURCE_LIST;
    const std::string trace = std::string(sourceList ? "Marking SOURCE as dirty for provider "
                                                     : "Marking PROVIDER_SOURCE as dirty for provider ") +
                              guidText(&key->provider) + ": source " + guidText(&key->source);
    PERSISTENCELog_trace(kSubmodule, &QEL_LOG_ANY_s, trace.c_str());
    REDASkiplist *skiplist = sourceList ? providerRecord->dirtySources : providerRecord->dirtyProviderSources;
    REDAFastBufferPool *pool = sourceList ? providerRecord->dirtySourcePool : providerRecord->dirtyProviderSourcePool;
    const char *listName = sourceList ? "dirtySources" : "dirtyProviderSourceRecords";
    // Searched before a buffer is taken, so repeated marking costs no more than the lookup. The
    // bare GUID works as a search key because compareBySourceGuid reads only the first 16 bytes.
    if (REDASkiplist_findNode(skiplist, &key->source) != nullptr) return DDS_BOOLEAN_TRUE;
    void *data = REDAFastBufferPool_getBuffer(pool);
    if (data == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, std::string("dirty data for ") + listName);
        return DDS_BOOLEAN_FALSE;
    }
    if (sourceList) {
        auto *node = static_cast<PERSISTENCESyncDirtySourceData *>(data);
        node->source = key->source;
        node->marker = 1;
    } else {
        auto *node = static_cast<PERSISTENCESyncDirtyProviderSourceData *>(data);
        node->source = key->source;
        if (ref != nullptr) {
            node->providerSourceRef = *ref;
        } else {
            // The buffer is pooled and may hold old contents, so a missing reference is written as
            // invalid and not left unset.
            REDAWeakReference_invalidate(&node->providerSourceRef);
        }
        node->marker = 1;
    }
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    // The list takes over the data only when it adds a new node. After a failure, or when an equal
    // node was found, the buffer still belongs to this method and goes back to the pool.
    if (REDASkiplist_assertNodeEA(skiplist, &existed, data) == nullptr) {
        REDAFastBufferPool_returnBuffer(pool, data);
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, std::string("dirty node for ") + listName);
        return DDS_BOOLEAN_FALSE;
    }
    if (existed) REDAFastBufferPool_returnBuffer(pool, data);
    return DDS_BOOLEAN_TRUE;
}

// Removes an entry either by node, which spares the search and suits a walk over the list, or by
// source when node is null. The buffer returns to the pool that belongs to the list, so the list
// argument must name the one the node is on. No lock is taken here: the caller holds it. A source
// that is not found is a failure.
DDS_Boolean PERSISTENCESyncState_deleteNodeFromDirtyList(PERSISTENCESyncState *, PERSISTENCESyncProviderRecord *providerRecord,
                                                         REDASkiplistNode *node, int list, const DDS_GUID_t *source)
{
    const bool sourceList = list == PERSISTENCE_SYNC_DIRTY_SOURCE_LIST;
    REDASkiplist *skiplist = sourceList ? providerRecord->dirtySources : providerRecord->dirtyProviderSources;
    REDAFastBufferPool *pool = sourceList ? providerRecord->dirtySourcePool : providerRecord->dirtyProviderSourcePool;
    void *data = node != nullptr ? REDASkiplist_removeNode(skiplist, node) : REDASkiplist_removeNodeEA(skiplist, source);
    if (data == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "delete node from dirty list");
        return DDS_BOOLEAN_FALSE;
    }
    REDAFastBufferPool_returnBuffer(pool, data);
    return DDS_BOOLEAN_TRUE;
}

// Links a remote provider R to (provider P, source S) from both ends. Table 5, keyed S, P, R,
// answers who offers S to P; table 4, keyed R, S, P, finds the links to remove when R goes. Links
// that exist are kept, so a repeated call only queues the source again.
DDS_Boolean PERSISTENCESyncState_associateRemoteProviderSourceToProvider(PERSISTENCESyncState *self,
                                                                         const DDS_GUID_t *remoteProvider,
                                                                         const DDS_GUID_t *source,
                                                                         const DDS_GUID_t *provider,
                                                                         REDAWorker *worker)
{
    TableLock lock(self, worker);
    if (!lock.locked()) return DDS_BOOLEAN_FALSE;
    const DDS_SequenceNumber_t zero = {0, 0};
    REDAWeakReference providerSourceRef;
    // With update and reset both off, an existing record keeps its number and the zero applies to
    // a new one only. markSource is on, so R is weighed at the next evaluation even if the record
    // was there before.
    if (!PERSISTENCESyncState_assertProviderSource(self, provider, source, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, &zero,
                                                   DDS_BOOLEAN_TRUE, &providerSourceRef, nullptr, worker)) {
        return DDS_BOOLEAN_FALSE;
    }
    REDACursor *c4 = PERSISTENCESyncState_getCursor(self, 4, worker);
    REDACursor *c5 = PERSISTENCESyncState_getCursor(self, 5, worker);
    if (c4 == nullptr || c5 == nullptr) return DDS_BOOLEAN_FALSE;
    const PERSISTENCESyncSourceProviderRemoteProviderKey key5 = {*source, *provider, *remoteProvider};
    const PERSISTENCESyncRemoteProviderSourceProviderKey key4 = {*remoteProvider, *source, *provider};
    REDAWeakReference ref5;
    // Table 5 comes before table 4, because the table 4 record stores the reference obtained here.
    if (REDACursor_gotoKeyEqual(c5, &key5)) {
        REDACursor_getWeakReference(c5, &ref5);
    } else if (!REDACursor_assertRecord(c5, &key5, &providerSourceRef, nullptr, nullptr, &ref5)) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE,
                   std::string(PERSISTENCE_SYNC_SOURCE_PROVIDER_REMOTE_PROVIDER_TABLE) + " record");
        return DDS_BOOLEAN_FALSE;
    }
    if (!REDACursor_gotoKeyEqual(c4, &key4) && !REDACursor_assertRecord(c4, &key4, &ref5, nullptr, nullptr, nullptr)) {
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE,
                   std::string(PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_PROVIDER_TABLE) + " record");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Removes R's links, narrowed to one source or one provider where these are given; null means no
// restriction. It walks table 4 and follows the stored references to table 5 and on to table 1.
// Where R was the selection, that is cleared and the source queued, so that the next evaluation
// can choose again. force additionally asks the manager for a filter change.
DDS_Boolean PERSISTENCESyncState_removeAllRemoteProvideSourceProviderLinks(PERSISTENCESyncState *self,
                                                                           const DDS_GUID_t *remoteProvider,
                                                                           const DDS_GUID_t *source,
                                                                           const DDS_GUID_t *provider,
                                                                           DDS_Boolean force, REDAWorker *worker)
{
    bool forceProvider = false;
    bool good = true;
    {
        TableLock lock(self, worker);
        if (!lock.locked()) return DDS_BOOLEAN_FALSE;
        REDACursor *c1 = PERSISTENCESyncState_getCursor(self, 1, worker);
        REDACursor *c4 = PERSISTENCESyncState_getCursor(self, 4, worker);
        REDACursor *c5 = PERSISTENCESyncState_getCursor(self, 5, worker);
        if (c1 == nullptr || c4 == nullptr || c5 == nullptr) return DDS_BOOLEAN_FALSE;
        // The walk starts at the lowest key for R, or for R and the source. The two break tests
        // below end it at the first key outside that range.
        PERSISTENCESyncRemoteProviderSourceProviderKey start = {*remoteProvider, DDS_GUID_UNKNOWN, DDS_GUID_UNKNOWN};
        if (source != nullptr) start.source = *source;
        for (bool on = REDACursor_gotoKeyLargerOrEqual(c4, &start); on;) {
            const auto *key = static_cast<const PERSISTENCESyncRemoteProviderSourceProviderKey *>(REDACursor_getKey(c4));
            if (!DDS_GUID_equals(&key->remoteProvider, remoteProvider)) break;
            if (source != nullptr && !DDS_GUID_equals(&key->source, source)) break;
            // The provider is the last part of the key, so without a source its matches lie
            // scattered through R's range. Other providers are stepped over and do not end the
            // walk.
            if (provider != nullptr && !DDS_GUID_equals(&key->provider, provider)) {
                on = REDACursor_gotoNext(c4);
                continue;
            }
            // Copied out, since the record is removed further down.
            const REDAWeakReference ref5 = *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyArea(c4));
            // If the table 5 record is already gone, there is nothing to follow, and the table 4
            // record is removed all the same.
            if (REDACursor_gotoWeakReference(c5, &ref5)) {
                const REDAWeakReference ref1 = *static_cast<const REDAWeakReference *>(REDACursor_getReadOnlyArea(c5));
                if (REDACursor_gotoWeakReference(c1, &ref1)) {
                    auto *record = static_cast<PERSISTENCESyncProviderSourceRecord *>(REDACursor_getReadWriteArea(c1));
                    const PERSISTENCESyncProviderSourceKey key1 =
                        *static_cast<const PERSISTENCESyncProviderSourceKey *>(REDACursor_getKey(c1));
                    // A record that had selected another remote provider keeps its selection; it
                    // only loses the link.
                    if (DDS_GUID_equals(&record->selectedRemoteProvider, remoteProvider)) {
                        if (!PERSISTENCESyncState_markProviderSourceRecordAsDirty(
                                self, &ref1, &key1, nullptr, PERSISTENCE_SYNC_DIRTY_SOURCE_LIST, worker)) {
                            good = false;
                        }
                        // With the selection cleared, the next evaluateSource finds no current
                        // one, so a remaining candidate can win without reaching the distance
                        // threshold.
                        REDAWeakReference_invalidate(&record->selectedRemoteProviderRef);
                        record->selectedRemoteProvider = DDS_GUID_UNKNOWN;
                        // For a given provider the request is only noted, so one call is made
                        // after the lock scope however many sources were affected. Without one,
                        // the providers differ from record to record and the call is made here,
                        // per cleared selection and inside the lock scope.
                        if (provider != nullptr) {
                            forceProvider = true;
                        } else if (force && self->callbacks.onForceFilterChange != nullptr) {
                            self->callbacks.onForceFilterChange(self->callbacks.manager, &key1.provider);
                        }
                    }
                }
                if (!REDACursor_removeRecord(c5)) {
                    logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE,
                               std::string(PERSISTENCE_SYNC_SOURCE_PROVIDER_REMOTE_PROVIDER_TABLE) + " record");
                    good = false;
                }
            }
            if (!REDACursor_removeRecord(c4)) {
                logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE,
                           std::string(PERSISTENCE_SYNC_REMOTE_PROVIDER_SOURCE_PROVIDER_TABLE) + " record");
                return DDS_BOOLEAN_FALSE;
            }
            on = REDACursor_gotoNext(c4);
        }
    }
    // Reached with forceProvider set only if at least one record of this provider lost its
    // selection; removing links that were not selected changes no filter.
    if (provider != nullptr && force && forceProvider && self->callbacks.onForceFilterChange != nullptr) {
        self->callbacks.onForceFilterChange(self->callbacks.manager, provider);
    }
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Steps through the remote providers linked to a source and provider: first true positions the
// cursor, first false moves it on, until the result is false. For keys (S1, P1, R1), (S1, P1, R2)
// and (S1, P2, R1), a walk over S1 and P1 gives true, true, false. The cursor must not be moved
// between calls, and the caller holds the table lock.
DDS_Boolean PERSISTENCESyncState_gotoNextSourceProviderRemoteProviderByGuid(REDACursor *cursor, DDS_Boolean first,
                                                                            const DDS_GUID_t *source,
                                                                            const DDS_GUID_t *provider)
{
    bool on;
    if (first) {
        const PERSISTENCESyncSourceProviderRemoteProviderKey start = {*source, *provider, DDS_GUID_UNKNOWN};
        on = REDACursor_gotoKeyLargerOrEqual(cursor, &start);
    } else {
        on = REDACursor_gotoNext(cursor);
    }
    if (!on) return DDS_BOOLEAN_FALSE;
    const auto *key = static_cast<const PERSISTENCESyncSourceProviderRemoteProviderKey *>(REDACursor_getKey(cursor));
    return DDS_GUID_equals(&key->source, source) && DDS_GUID_equals(&key->provider, provider) ? DDS_BOOLEAN_TRUE
                                                                                              : DDS_BOOLEAN_FALSE;
}

// Exchanges the buffer only when the length changes: 3 GUIDs over 3 are written in place, while 2
// over 3 return the old buffer and get another. A null source or a negative count empties the
// sequence. When the lengths differ, source must not point into the destination's own buffer,
// which is given back before the copy.
DDS_Boolean PERSISTENCESyncState_copyGuidSeq(PERSISTENCESyncState *self, PERSISTENCESyncGuidSeq *destination,
                                             const DDS_GUID_t *source, DDS_Long count)
{
    if (source == nullptr || count < 0) count = 0;
    if (destination->length == count && (count == 0 || destination->buffer != nullptr)) {
        return PERSISTENCESyncState_copyGuidSeqNoAlloc(destination, source, count);
    }
    {
        StateMutex mutex(self->mutex);
        if (!mutex.taken()) return DDS_BOOLEAN_FALSE;
        returnGuidBuffer(&self->guidPool, destination->buffer, destination->maximum);
        // Emptied before a new buffer is requested, so a failure leaves a valid empty sequence and
        // no pointer to memory already given back.
        destination->buffer = nullptr;
        destination->length = destination->maximum = 0;
        if (count > 0) {
            DDS_Long maximum = 0;
            DDS_GUID_t *buffer = getGuidBuffer(&self->guidPool, count, &maximum);
            if (buffer == nullptr) {
                logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "buffer for GUIDs");
                return DDS_BOOLEAN_FALSE;
            }
            destination->buffer = buffer;
            destination->maximum = maximum;
        }
    }
    // The mutex protects the pool and not the sequence, so the copy runs after it is released.
    // Keeping others away from the destination is up to the caller.
    return PERSISTENCESyncState_copyGuidSeqNoAlloc(destination, source, count);
}

// Measures count against maximum, the room in the buffer, and not against the present length: with
// maximum 10 and length 3, a count of 7 fits and 11 is refused. A refused copy leaves the
// destination unchanged. memmove permits a source that overlaps the buffer.
DDS_Boolean PERSISTENCESyncState_copyGuidSeqNoAlloc(PERSISTENCESyncGuidSeq *destination, const DDS_GUID_t *source,
                                                    DDS_Long count)
{
    if (count < 0 || count > destination->maximum || (count > 0 && source == nullptr)) {
        logFailure(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "GUIDs buffer");
        return DDS_BOOLEAN_FALSE;
    }
    if (count > 0) std::memmove(destination->buffer, source, (size_t)count * sizeof(DDS_GUID_t));
    destination->length = count;
    return DDS_BOOLEAN_TRUE;
}

// Leaves the sequence empty, so releasing it twice does no harm and copyGuidSeq can fill it again.
// Call it before removing a record that contains the sequence, or the buffer is lost to the pool.
void PERSISTENCESyncState_releaseGuidSeq(PERSISTENCESyncState *self, PERSISTENCESyncGuidSeq *seq)
{
    if (seq->buffer != nullptr) {
        StateMutex mutex(self->mutex);
        returnGuidBuffer(&self->guidPool, seq->buffer, seq->maximum);
    }
    seq->buffer = nullptr;
    seq->length = seq->maximum = 0;
}

// Remembers which remote provider and source an instance handle stands for. The first entry for a
// handle wins: if there is one, the new buffer goes back to the pool, the stored pair stays and
// the result is still true. To store a different pair, remove the handle first.
DDS_Boolean PERSISTENCESyncState_assertHandleToRemoteProviderSourceKey(PERSISTENCESyncState *self,
                                                                       const DDS_InstanceHandle_t *handle,
                                                                       const DDS_GUID_t *remoteProvider,
                                                                       const DDS_GUID_t *source)
{
    StateMutex mutex(self->mutex);
    if (!mutex.taken()) return DDS_BOOLEAN_FALSE;
    auto *data = static_cast<PERSISTENCESyncHandleToAnnouncementData *>(
        REDAFastBufferPool_getBuffer(self->handleToAnnouncementPool));
    if (data == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_GET_TEMPLATE, "handle to announcement data buffer");
        return DDS_BOOLEAN_FALSE;
    }
    data->handle = *handle;
    data->remoteProvider = *remoteProvider;
    data->source = *source;
    DDS_Boolean existed = DDS_BOOLEAN_FALSE;
    if (REDASkiplist_assertNodeEA(self->handleToAnnouncementList, &existed, data) == nullptr) {
        REDAFastBufferPool_returnBuffer(self->handleToAnnouncementPool, data);
        logFailure(&QEL_LOG_FAILED_TO_ADD_TEMPLATE, "handle to announcement data node");
        return DDS_BOOLEAN_FALSE;
    }
    if (existed) REDAFastBufferPool_returnBuffer(self->handleToAnnouncementPool, data);
    return DDS_BOOLEAN_TRUE;
}

// Copies the entry out while the mutex is held, because a pointer into the list could be recycled
// by a removal as soon as the mutex is free. out may be null to ask only whether the handle is
// known. An unknown handle gives false without a log entry.
DDS_Boolean PERSISTENCESyncState_findHandleToAnnouncement(PERSISTENCESyncState *self,
                                                          const DDS_InstanceHandle_t *handle,
                                                          PERSISTENCESyncHandleToAnnouncementData *out)
{
    StateMutex mutex(self->mutex);
    if (!mutex.taken()) return DDS_BOOLEAN_FALSE;
    const auto *data =
        static_cast<const PERSISTENCESyncHandleToAnnouncementData *>(REDASkiplist_find(self->handleToAnnouncementList, handle));
    if (data == nullptr) return DDS_BOOLEAN_FALSE;
    if (out != nullptr) *out = *data;
    return DDS_BOOLEAN_TRUE;
}

// Unlike the lookup, this treats an unknown handle as a failure and logs it, so removing the same
// handle twice returns false the second time.
DDS_Boolean PERSISTENCESyncState_removeHandleToAnnouncement(PERSISTENCESyncState *self,
                                                            const DDS_InstanceHandle_t *handle)
{
    StateMutex mutex(self->mutex);
    if (!mutex.taken()) return DDS_BOOLEAN_FALSE;
    void *data = REDASkiplist_removeNodeEA(self->handleToAnnouncementList, handle);
    if (data == nullptr) {
        logFailure(&QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "handle to announcement");
        return DDS_BOOLEAN_FALSE;
    }
    REDAFastBufferPool_returnBuffer(self->handleToAnnouncementPool, data);
    return DDS_BOOLEAN_TRUE;
}

// Frees the entries and resets the list, so it can be finalized again or reused. serviceTopic is
// left as it is, since the list does not own the topic. A null list is ignored.
void PERSISTENCESyncFilterChangeInfoList_finalize(PERSISTENCESyncFilterChangeInfoList *list)
{
    if (list == nullptr) return;
    PERSISTENCESyncFilterChangeInfo *entry = list->head;
    while (entry != nullptr) {
        // Read before the entry that holds it is freed.
        PERSISTENCESyncFilterChangeInfo *next = entry->next;
        QELOsapiHeap_freeStructure(entry);
        entry = next;
    }
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
    list->provider = DDS_GUID_UNKNOWN;
}

}  // extern "C"
