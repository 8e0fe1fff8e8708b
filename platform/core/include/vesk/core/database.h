/* In-memory database: named tables of fixed-size records ordered by key, reached through
 * per-worker cursors, guarded by an exclusive area per table, with weak references to records.
 *
 * A record is {key, read-only area, read-write area} of the sizes given at table creation; the
 * table keeps copies. "Record not found" and "already exists" are normal outcomes (false result
 * or flag, no log line). Every cursor operation enters the table's exclusive area with the
 * cursor's worker for its own duration (re-entrant); callers that chain operations hold it with
 * REDACursor_lockTable / _unlockTable. Area pointers stay valid until the record is removed. */
#ifndef VESK_CORE_DATABASE_H
#define VESK_CORE_DATABASE_H

#include "vesk/core/collections.h"
#include "vesk/core/worker.h"

VESK_EXTERN_C_BEGIN

/* Weak reference to a record: valid while the record lives; invalid = {NULL, -1}. */
typedef struct REDAWeakReference {
    void *pointer;
    DDS_Long epoch;
} REDAWeakReference;
#define REDA_WEAK_REFERENCE_INVALID_EPOCH (-1)
#define REDA_WEAK_REFERENCE_INVALID {NULL, REDA_WEAK_REFERENCE_INVALID_EPOCH}
VESK_STATIC_ASSERT(sizeof(REDAWeakReference) == 2 * sizeof(void *), "REDAWeakReference layout");

VESKCORE_API void REDAWeakReference_invalidate(REDAWeakReference *ref);
VESKCORE_API DDS_Boolean REDAWeakReference_isInvalid(const REDAWeakReference *ref);
/* Orders by pointer, then epoch (-1, 0, 1). */
VESKCORE_API int REDAWeakReference_compare(const REDAWeakReference *a, const REDAWeakReference *b);

typedef struct REDADatabase REDADatabase;
typedef struct REDATable REDATable;
typedef struct REDACursor REDACursor;

typedef struct REDATableDescription {
    size_t keySize;                               /* > 0 */
    REDAOrderedDataType_compareFunction keyCompare; /* over two keys */
    size_t readOnlySize;                          /* may be 0 */
    size_t readWriteSize;                         /* may be 0 */
} REDATableDescription;

/* adminEA (may be null) guards table creation and removal. */
VESKCORE_API REDADatabase *REDADatabase_new(REDAWorkerFactory *factory, REDAExclusiveArea *adminEA);
/* Removes every table and record. */
VESKCORE_API void REDADatabase_delete(REDADatabase *db);
/* Null (logged) for a bad description or a name already used. The name is copied. */
VESKCORE_API REDATable *REDADatabase_createTable(REDADatabase *db, const char *name,
                                                 const REDATableDescription *description, REDAExclusiveArea *tableEA);
VESKCORE_API REDATable *REDADatabase_findTable(REDADatabase *db, const char *name);
VESKCORE_API DDS_Boolean REDADatabase_removeTable(REDADatabase *db, const char *name);
VESKCORE_API DDS_Long REDATable_getRecordCount(REDATable *table);
VESKCORE_API const char *REDATable_getName(const REDATable *table);

/* The worker's cursor on the table (made on first use, owned by the table). */
VESKCORE_API REDACursor *REDATable_getCursor(REDATable *table, REDAWorker *worker);
/* Same, finding the table by name. */
VESKCORE_API REDACursor *REDADatabase_getCursor(REDADatabase *db, const char *tableName, REDAWorker *worker);

VESKCORE_API DDS_Boolean REDACursor_lockTable(REDACursor *cursor);
VESKCORE_API DDS_Boolean REDACursor_unlockTable(REDACursor *cursor);

/* Positioning; false when there is no such record (the cursor is then on no record). */
VESKCORE_API DDS_Boolean REDACursor_gotoKeyEqual(REDACursor *cursor, const void *key);
/* First record whose key is not less than `key` (walk from a partial key). */
VESKCORE_API DDS_Boolean REDACursor_gotoKeyLargerOrEqual(REDACursor *cursor, const void *key);
/* Before the first record: the next REDACursor_gotoNext goes to the first. Always true. */
VESKCORE_API DDS_Boolean REDACursor_gotoTop(REDACursor *cursor);
/* Next record in key order; false past the last. */
VESKCORE_API DDS_Boolean REDACursor_gotoNext(REDACursor *cursor);
/* The record of the reference; false when it was removed. */
VESKCORE_API DDS_Boolean REDACursor_gotoWeakReference(REDACursor *cursor, const REDAWeakReference *ref);

/* Areas of the current record (null when the cursor is on no record). */
VESKCORE_API const void *REDACursor_getKey(REDACursor *cursor);
VESKCORE_API const void *REDACursor_getReadOnlyArea(REDACursor *cursor);
VESKCORE_API void *REDACursor_getReadWriteArea(REDACursor *cursor);
VESKCORE_API DDS_Boolean REDACursor_getWeakReference(REDACursor *cursor, REDAWeakReference *ref);

/* Inserts a record (areas copied; null areas are zeroed) unless one with the key exists, and
 * positions the cursor on the record in the table. alreadyExisted and ref may be null. */
VESKCORE_API DDS_Boolean REDACursor_assertRecord(REDACursor *cursor, const void *key, const void *readOnly,
                                                const void *readWrite, DDS_Boolean *alreadyExisted,
                                                REDAWeakReference *ref);
/* Removes the current record; the cursor then stands before the following record (gotoNext
 * reaches it). False when the cursor is on no record. Other cursors on the record move likewise. */
VESKCORE_API DDS_Boolean REDACursor_removeRecord(REDACursor *cursor);

VESK_EXTERN_C_END

#endif
