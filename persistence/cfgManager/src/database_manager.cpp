// The group-information database "<prefix>GroupInfo.db" and the database lock.
#include "persistence/cfgManager/database_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

#include "vesk/core/encoding.h"
#include "vesk/core/heap.h"
#include "persistence/common/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "persistence/service/log_templates.h"
#include "persistence/service/service_topic_log.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_CFG_MANAGER;

// createTables fills in the table name, the name lengths, the GUID sizes and the two blob types.
// The five key columns are the ones kTsInfoUpdate searches by, so an insert refused by the key
// leads the update to the same row. As type_id is in the key, one type name with two type ids
// takes two rows. An existing table is kept with the columns it has.
const char kGroupInfoCreate[] =
    "CREATE TABLE IF NOT EXISTS %s (     participant_name VARCHAR(%d),    topic_set_name VARCHAR(%d),    "
    "topic_name VARCHAR(%d),    type_name VARCHAR(%d) NOT NULL,    keyed_topic TINYINT NOT NULL,    "
    "dw_virtual_guid BINARY(%d) NOT NULL,    dr_virtual_guid BINARY(%d) NOT NULL,    "
    "max_sample_serialized_size INTEGER NOT NULL,    type_code %s,    type_object %s,    "
    "type_id BIGINT NOT NULL,    qos_history_kind INTEGER,    qos_history_depth INTEGER,    "
    "qos_max_samples INTEGER,    qos_max_instances INTEGER,    qos_max_samples_per_instance INTEGER,    "
    "qos_service_cleanup_delay BIGINT,    PRIMARY KEY(participant_name,topic_set_name,topic_name,type_name,type_id))";
// A row belongs to one participant and instance handle, the pair kDurSubUpdate and
// kDurSubTopicSelect search by. timestamp and sequence_number are single 64-bit numbers that
// assertDurSubInfo packs from two halves.
const char kDurSubCreate[] =
    "CREATE TABLE IF NOT EXISTS %s (     participant_name VARCHAR(%d),    instance_handle BINARY(%d) NOT NULL,    "
    "name VARCHAR(%d),    topic_name VARCHAR(%d),    quorum INTEGER,    timestamp BIGINT NOT NULL,    "
    "writer_guid BINARY(%d) NOT NULL,    sequence_number BIGINT NOT NULL,    is_deleted INTEGER,    "
    "PRIMARY KEY(participant_name,instance_handle))";
// The key allows one row for a process on a host, so inserting the same pair twice fails.
const char kLockCreate[] =
    "CREATE TABLE IF NOT EXISTS  %s (pid INTEGER, hostname VARCHAR(%d), timestamp TIMESTAMP DEFAULT "
    "CURRENT_TIMESTAMP, PRIMARY KEY(pid, hostname))";
// prepareStatements binds the result columns by number, so a column added or moved here means
// renumbering the bindings there.
const char kTsInfoSelect[] =
    "SELECT topic_name,type_name,keyed_topic,dw_virtual_guid,dr_virtual_guid,max_sample_serialized_size,type_code,"
    "type_object,type_id,qos_history_kind,qos_history_depth,qos_max_samples,qos_max_instances,"
    "qos_max_samples_per_instance,qos_service_cleanup_delay FROM %s WHERE participant_name = ? and topic_set_name = ?";
// There is no column list, so the 17 markers follow the column order of kGroupInfoCreate. A column
// added to the table needs a marker here and a binding in prepareStatements.
const char kTsInfoInsert[] = "INSERT INTO %s VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Sets the 12 columns outside the key and finds the row by the 5 key columns. These are the same
// 17 values as in the insert but in another order, which is why the two statements are bound
// separately.
const char kTsInfoUpdate[] =
    "UPDATE %s SET keyed_topic = ?, dw_virtual_guid = ?,dr_virtual_guid = ?, max_sample_serialized_size = ?,"
    "type_code = ?, type_object=?, qos_history_kind = ?, qos_history_depth = ?, qos_max_samples = ?, "
    "qos_max_instances = ?, qos_max_samples_per_instance = ?, qos_service_cleanup_delay = ? WHERE "
    "participant_name = ? and topic_set_name = ? and topic_name = ? and type_name = ? and type_id = ?";
const char kDurSubSelect[] =
    "SELECT name,topic_name,quorum,timestamp,writer_guid,sequence_number,is_deleted,instance_handle FROM %s WHERE "
    "participant_name = ?";
// The 9 markers follow the column order of kDurSubCreate, again without a column list.
const char kDurSubInsert[] = "INSERT INTO %s VALUES (?,?,?,?,?,?,?,?,?)";
const char kDurSubUpdate[] =
    "UPDATE %s SET name = ?, topic_name = ?, quorum = ?, timestamp = ?, writer_guid = ?, sequence_number = ?, "
    "is_deleted = ? WHERE participant_name = ? and instance_handle = ?";
const char kDurSubTopicSelect[] =
    "SELECT name,topic_name,is_deleted FROM %s WHERE participant_name = ? and instance_handle = ?";
// The process id is a number and is formatted into the text, while the host name is bound as a
// parameter, so quotes in it need no escaping.
const char kLockInsert[] = "INSERT INTO %s (pid, hostname, timestamp)VALUES (%llu, ?, CURRENT_TIMESTAMP)";
const char kLockUpdate[] = "UPDATE %s SET timestamp = CURRENT_TIMESTAMP WHERE pid = %llu AND hostname = ?";
// With a window of 30 the limit is datetime('now', '-30 seconds'). SQLite gives this and
// CURRENT_TIMESTAMP as UTC text in the same layout, so comparing the texts compares the times.
const char kLockCount[] = "SELECT count(*) FROM %s WHERE timestamp > datetime('now', '-%u seconds')";
// Only this process's own row: a refused or crashed service never removes another's lock.
const char kLockDelete[] = "DELETE FROM %s WHERE pid = %llu AND hostname = ?";
// The least recently refreshed row comes first, and describeDatabaseLock builds its suggested
// command from that row.
const char kLockDescribe[] = "SELECT pid, hostname, timestamp FROM %s ORDER BY timestamp";

// One byte more than the longest name, for the terminator. The text bindings pass this size to the
// driver, so the bound name fields must be at least this large.
const int kTextBuffer = PERSISTENCE_DATABASE_NAME_MAX + 1;

void logOdbc(const char *text)
{
    PERSISTENCELog_fatal(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, text);
}

// Logs the driver's last error of the handles at the fatal level.
void logOdbcError(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    SQLCHAR state[6] = {0};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Given a statement, this asks for the statement's error; with a null statement it asks for
    // that of self->dbc. If the driver has no message to give, the database path is logged in its
    // place.
    if (SQLError(self->env, stmt != nullptr ? nullptr : self->dbc, stmt, state, &native, message,
                 (SQLSMALLINT)sizeof(message), &length) != SQL_SUCCESS) {
        std::snprintf(reinterpret_cast<char *>(message), sizeof(message), "unknown error (%s)", self->databasePath);
    }
    logOdbc(reinterpret_cast<const char *>(message));
}

// Formats an SQL text into buffer; false (logged) when it does not fit.
template <typename... Args>
bool formatSql(char *buffer, const char *format, Args... args)
{
    // The buffer size is not passed in, so callers must supply PERSISTENCE_DATABASE_SQL_MAX bytes.
    // A result of exactly that length has lost its last character to the terminator and is refused
    // too.
    int n = std::snprintf(buffer, PERSISTENCE_DATABASE_SQL_MAX, format, args...);
    if (n < 0 || n >= PERSISTENCE_DATABASE_SQL_MAX) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_SQL_TOO_LONG);
        return false;
    }
    return true;
}

// Copies a name into a bound field, with null taken as the empty name. A name that is too long is
// refused and not cut, because a cut name would search for another key. The output needs room for
// PERSISTENCE_DATABASE_NAME_MAX characters and the terminator.
bool copyName(char *out, const char *name, const char *tooLong)
{
    size_t n = name != nullptr ? std::strlen(name) : 0;
    if (n > PERSISTENCE_DATABASE_NAME_MAX) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, tooLong);
        return false;
    }
    std::memcpy(out, name != nullptr ? name : "", n);
    out[n] = '\0';
    return true;
}

// Gives a slash only after a non-empty directory: "/d" leads to "/d/file", while an empty
// directory leads to "file" in the working directory and not to "/file" at the root.
const char *separator(const PERSISTENCECfgFileDatabaseCx *storage)
{
    return storage->directory != nullptr && storage->directory[0] != '\0' ? "/" : "";
}

const char *orEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

// Binding helpers.
SQLRETURN bindText(SQLHSTMT stmt, SQLUSMALLINT n, char *text)
{
    // With a null length pointer ODBC reads the parameter as null-terminated text. The buffer is
    // read at execution, so a later call only has to copy a new name into it.
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, PERSISTENCE_DATABASE_NAME_MAX, 0, text,
                            kTextBuffer, nullptr);
}
// The length is also read at execution, which is why the store functions set it back to 16 before
// they run a statement.
SQLRETURN bindGuid(SQLHSTMT stmt, SQLUSMALLINT n, DDS_Octet *guid, SQLLEN *length)
{
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0, guid, 16, length);
}
// A null indicator means that the column is not stored as NULL through this binding. With an
// indicator, SQL_NULL_DATA in it at execution stores NULL in place of the value.
SQLRETURN bindLong(SQLHSTMT stmt, SQLUSMALLINT n, DDS_Long *value, SQLLEN *indicator = nullptr)
{
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, indicator);
}
SQLRETURN bindBig(SQLHSTMT stmt, SQLUSMALLINT n, DDS_LongLong *value, SQLLEN *indicator = nullptr)
{
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, value, 0, indicator);
}
// size is the capacity of the buffer; the number of bytes stored is whatever *length holds at
// execution.
SQLRETURN bindBlob(SQLHSTMT stmt, SQLUSMALLINT n, DDS_Octet *value, SQLLEN size, SQLLEN *length)
{
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, (SQLULEN)size, 0, value, size,
                            length);
}

// Accepts SQL_SUCCESS and SQL_SUCCESS_WITH_INFO. SQL_NO_DATA does not count as success, so callers
// that allow it test for it themselves.
bool ok(SQLRETURN rc)
{
    return SQL_SUCCEEDED(rc);
}

// Prepares `text` on a new statement of the connection. Null (logged) on failure.
SQLHSTMT prepare(PERSISTENCEDatabaseManager *self, const char *text)
{
    SQLHSTMT stmt = nullptr;
    if (!ok(SQLAllocStmt(self->dbc, &stmt))) {
        logOdbcError(self, nullptr);
        return nullptr;
    }
    if (!ok(SQLPrepare(stmt, (SQLCHAR *)text, SQL_NTS))) {
        // The error belongs to the statement, so it has to be logged before the statement is
        // dropped.
        logOdbcError(self, stmt);
        SQLFreeStmt(stmt, SQL_DROP);
        return nullptr;
    }
    return stmt;
}

// Prepares the statement of `format` formatted with the table name.
SQLHSTMT prepareFor(PERSISTENCEDatabaseManager *self, const char *format, const char *table)
{
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    return formatSql(sql, format, table) ? prepare(self, sql) : nullptr;
}

// Clearing the handle makes a second call harmless, so cleanup paths can call this whether or not
// the statement was created.
void dropStatement(SQLHSTMT *stmt)
{
    if (*stmt != nullptr) {
        SQLFreeStmt(*stmt, SQL_DROP);
        *stmt = nullptr;
    }
}

// Prepares the seven statements kept for the manager's lifetime and ties them to fields of tsInfo,
// durSubInfo and the shared lengths. Later calls fill those fields and execute. The bound
// addresses must not move while the statements exist. Each handle is stored in self before its
// bindings are tested, so that finalisation can drop it after a failure.
bool prepareStatements(PERSISTENCEDatabaseManager *self)
{
    PERSISTENCEDatabaseTsInfo *ts = &self->tsInfo;
    PERSISTENCEDatabaseDurSubInfo *ds = &self->durSubInfo;
    const SQLLEN tcSize = PERSISTENCE_DATABASE_TYPE_CODE_MAX;
    const SQLLEN toSize = (SQLLEN)self->typeObjectMaxLength;
    const char *gi = PERSISTENCE_DATABASE_GROUP_INFO_TABLE;
    const char *dsTable = PERSISTENCE_DATABASE_DUR_SUB_INFO_TABLE;

    // group-information query
    SQLHSTMT s = self->tsInfoSelect = prepareFor(self, kTsInfoSelect, gi);
    if (s == nullptr) return false;
    // The chain stops at the first binding that fails, so the error logged below is the one of
    // that binding. A fetch writes guidLength and guidLength2, which the store statements read as
    // input lengths.
    bool good = ok(bindText(s, 1, ts->participantName)) && ok(bindText(s, 2, ts->topicSetName)) &&
                ok(SQLBindCol(s, 1, SQL_C_CHAR, ts->topicName, kTextBuffer, nullptr)) &&
                ok(SQLBindCol(s, 2, SQL_C_CHAR, ts->typeName, kTextBuffer, nullptr)) &&
                ok(SQLBindCol(s, 3, SQL_C_STINYINT, &ts->keyed, 0, nullptr)) &&
                ok(SQLBindCol(s, 4, SQL_C_BINARY, ts->dwVirtualGuid, 16, &self->guidLength)) &&
                ok(SQLBindCol(s, 5, SQL_C_BINARY, ts->drVirtualGuid, 16, &self->guidLength2)) &&
                ok(SQLBindCol(s, 6, SQL_C_SLONG, &ts->maxSerializedSize, 0, nullptr)) &&
                ok(SQLBindCol(s, 7, SQL_C_BINARY, ts->typeCode, tcSize, &ts->typeCodeLength)) &&
                ok(SQLBindCol(s, 8, SQL_C_BINARY, ts->typeObject, toSize, &ts->typeObjectLength)) &&
                ok(SQLBindCol(s, 9, SQL_C_SBIGINT, &ts->typeId, 0, nullptr)) &&
                ok(SQLBindCol(s, 10, SQL_C_SLONG, &ts->historyKind, 0, &ts->historyKindIndicator)) &&
                ok(SQLBindCol(s, 11, SQL_C_SLONG, &ts->historyDepth, 0, &ts->historyDepthIndicator)) &&
                ok(SQLBindCol(s, 12, SQL_C_SLONG, &ts->maxSamples, 0, &ts->maxSamplesIndicator)) &&
                ok(SQLBindCol(s, 13, SQL_C_SLONG, &ts->maxInstances, 0, &ts->maxInstancesIndicator)) &&
                ok(SQLBindCol(s, 14, SQL_C_SLONG, &ts->maxSamplesPerInstance, 0, &ts->maxSamplesPerInstanceIndicator)) &&
                ok(SQLBindCol(s, 15, SQL_C_SBIGINT, &ts->cleanupDelay, 0, &ts->cleanupDelayIndicator));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // group-information insert: the 17 columns in table order
    s = self->tsInfoInsert = prepareFor(self, kTsInfoInsert, gi);
    if (s == nullptr) return false;
    // The caller must set typeCodeLength and typeObjectLength to the byte counts of the two blobs
    // before a store. For the history, limit and cleanup columns the indicators choose between the
    // value and NULL.
    good = ok(bindText(s, 1, ts->participantName)) && ok(bindText(s, 2, ts->topicSetName)) &&
           ok(bindText(s, 3, ts->topicName)) && ok(bindText(s, 4, ts->typeName)) &&
           ok(SQLBindParameter(s, 5, SQL_PARAM_INPUT, SQL_C_STINYINT, SQL_TINYINT, 0, 0, &ts->keyed, 0, nullptr)) &&
           ok(bindGuid(s, 6, ts->dwVirtualGuid, &self->guidLength)) &&
           ok(bindGuid(s, 7, ts->drVirtualGuid, &self->guidLength2)) && ok(bindLong(s, 8, &ts->maxSerializedSize)) &&
           ok(bindBlob(s, 9, ts->typeCode, tcSize, &ts->typeCodeLength)) &&
           ok(bindBlob(s, 10, ts->typeObject, toSize, &ts->typeObjectLength)) && ok(bindBig(s, 11, &ts->typeId)) &&
           ok(bindLong(s, 12, &ts->historyKind, &ts->historyKindIndicator)) &&
           ok(bindLong(s, 13, &ts->historyDepth, &ts->historyDepthIndicator)) &&
           ok(bindLong(s, 14, &ts->maxSamples, &ts->maxSamplesIndicator)) &&
           ok(bindLong(s, 15, &ts->maxInstances, &ts->maxInstancesIndicator)) &&
           ok(bindLong(s, 16, &ts->maxSamplesPerInstance, &ts->maxSamplesPerInstanceIndicator)) &&
           ok(bindBig(s, 17, &ts->cleanupDelay, &ts->cleanupDelayIndicator));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // group-information update
    s = self->tsInfoUpdate = prepareFor(self, kTsInfoUpdate, gi);
    if (s == nullptr) return false;
    // Markers 1 to 12 are the SET list and 13 to 17 the key in the WHERE clause.
    good = ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_STINYINT, SQL_TINYINT, 0, 0, &ts->keyed, 0, nullptr)) &&
           ok(bindGuid(s, 2, ts->dwVirtualGuid, &self->guidLength)) &&
           ok(bindGuid(s, 3, ts->drVirtualGuid, &self->guidLength2)) && ok(bindLong(s, 4, &ts->maxSerializedSize)) &&
           ok(bindBlob(s, 5, ts->typeCode, tcSize, &ts->typeCodeLength)) &&
           ok(bindBlob(s, 6, ts->typeObject, toSize, &ts->typeObjectLength)) &&
           ok(bindLong(s, 7, &ts->historyKind, &ts->historyKindIndicator)) &&
           ok(bindLong(s, 8, &ts->historyDepth, &ts->historyDepthIndicator)) &&
           ok(bindLong(s, 9, &ts->maxSamples, &ts->maxSamplesIndicator)) &&
           ok(bindLong(s, 10, &ts->maxInstances, &ts->maxInstancesIndicator)) &&
           ok(bindLong(s, 11, &ts->maxSamplesPerInstance, &ts->maxSamplesPerInstanceIndicator)) &&
           ok(bindBig(s, 12, &ts->cleanupDelay, &ts->cleanupDelayIndicator)) &&
           ok(bindText(s, 13, ts->participantName)) && ok(bindText(s, 14, ts->topicSetName)) &&
           ok(bindText(s, 15, ts->topicName)) && ok(bindText(s, 16, ts->typeName)) && ok(bindBig(s, 17, &ts->typeId));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // durable-subscription query
    s = self->durSubSelect = prepareFor(self, kDurSubSelect, dsTable);
    if (s == nullptr) return false;
    // The name, the topic name and the instance handle have indicators of their own, because
    // getNextDurSubInfo replaces a NULL in them with an empty value.
    good = ok(bindText(s, 1, ds->participantName)) &&
           ok(SQLBindCol(s, 1, SQL_C_CHAR, ds->name, kTextBuffer, &self->nameIndicator)) &&
           ok(SQLBindCol(s, 2, SQL_C_CHAR, ds->topicName, kTextBuffer, &self->topicNameIndicator)) &&
           ok(SQLBindCol(s, 3, SQL_C_SLONG, &ds->quorum, 0, nullptr)) &&
           ok(SQLBindCol(s, 4, SQL_C_SBIGINT, &ds->packedTimestamp, 0, nullptr)) &&
           ok(SQLBindCol(s, 5, SQL_C_BINARY, ds->writerGuid, 16, &self->guidLength)) &&
           ok(SQLBindCol(s, 6, SQL_C_SBIGINT, &ds->sequenceNumber, 0, nullptr)) &&
           ok(SQLBindCol(s, 7, SQL_C_SLONG, &ds->isDeleted, 0, nullptr)) &&
           ok(SQLBindCol(s, 8, SQL_C_BINARY, ds->instanceHandle, 16, &self->instanceHandleIndicator));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // durable-subscription insert: the 9 columns in table order
    s = self->durSubInsert = prepareFor(self, kDurSubInsert, dsTable);
    if (s == nullptr) return false;
    // The instance handle uses guidLength and the writer GUID guidLength2. The query above uses
    // guidLength for the writer GUID instead, so a store cannot rely on the lengths a fetch left
    // behind.
    good = ok(bindText(s, 1, ds->participantName)) && ok(bindGuid(s, 2, ds->instanceHandle, &self->guidLength)) &&
           ok(bindText(s, 3, ds->name)) && ok(bindText(s, 4, ds->topicName)) && ok(bindLong(s, 5, &ds->quorum)) &&
           ok(bindBig(s, 6, &ds->packedTimestamp)) && ok(bindGuid(s, 7, ds->writerGuid, &self->guidLength2)) &&
           ok(bindBig(s, 8, &ds->sequenceNumber)) && ok(bindLong(s, 9, &ds->isDeleted));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // durable-subscription update
    s = self->durSubUpdate = prepareFor(self, kDurSubUpdate, dsTable);
    if (s == nullptr) return false;
    good = ok(bindText(s, 1, ds->name)) && ok(bindText(s, 2, ds->topicName)) && ok(bindLong(s, 3, &ds->quorum)) &&
           ok(bindBig(s, 4, &ds->packedTimestamp)) && ok(bindGuid(s, 5, ds->writerGuid, &self->guidLength2)) &&
           ok(bindBig(s, 6, &ds->sequenceNumber)) && ok(bindLong(s, 7, &ds->isDeleted)) &&
           ok(bindText(s, 8, ds->participantName)) && ok(bindGuid(s, 9, ds->instanceHandle, &self->guidLength));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }

    // durable-subscription topic query
    s = self->durSubTopicSelect = prepareFor(self, kDurSubTopicSelect, dsTable);
    if (s == nullptr) return false;
    // Here the instance handle is an input, so guidLength must be 16 before execution. The results
    // land in the same name fields as those of durSubSelect.
    good = ok(bindText(s, 1, ds->participantName)) && ok(bindGuid(s, 2, ds->instanceHandle, &self->guidLength)) &&
           ok(SQLBindCol(s, 1, SQL_C_CHAR, ds->name, kTextBuffer, &self->nameIndicator)) &&
           ok(SQLBindCol(s, 2, SQL_C_CHAR, ds->topicName, kTextBuffer, &self->topicNameIndicator)) &&
           ok(SQLBindCol(s, 3, SQL_C_SLONG, &ds->isDeleted, 0, nullptr));
    if (!good) {
        logOdbcError(self, s);
        return false;
    }
    return true;
}

// Reads the statement's pending error so that it does not stay for the next call.
void readPendingError(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    SQLCHAR state[6];
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLError(self->env, nullptr, stmt, state, &native, message, (SQLSMALLINT)sizeof(message), &length);
}

// Runs one statement text on `stmt`; false (logged at the fatal level when `log`) on failure.
bool execDirect(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt, const char *sql, bool log)
{
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR *)sql, SQL_NTS);
    // SQL_NO_DATA from a statement that touched no rows counts as success.
    if (!ok(rc) && rc != SQL_NO_DATA) {
        if (log) {
            logOdbcError(self, stmt);
        } else {
            readPendingError(self, stmt);
        }
        return false;
    }
    return true;
}

// Creates the tables that are not there yet. It must run before prepareStatements, whose
// statements refer to the first two, and after cleanStart, which drops those two.
bool createTables(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    char typeCode[32];
    char typeObject[32];
    // The longest result, "VARBINARY(4294967295)", has 21 characters and so fits the 32 bytes.
    std::snprintf(typeCode, sizeof(typeCode), "VARBINARY(%d)", PERSISTENCE_DATABASE_TYPE_CODE_MAX);
    std::snprintf(typeObject, sizeof(typeObject), "VARBINARY(%u)", (unsigned)self->typeObjectMaxLength);
    const int n = PERSISTENCE_DATABASE_NAME_MAX;
    if (!formatSql(sql, kGroupInfoCreate, PERSISTENCE_DATABASE_GROUP_INFO_TABLE, n, n, n, n, 16, 16, typeCode,
                   typeObject) ||
        !execDirect(self, stmt, sql, true)) {
        return false;
    }
    if (!formatSql(sql, kDurSubCreate, PERSISTENCE_DATABASE_DUR_SUB_INFO_TABLE, n, 16, n, n, 16) ||
        !execDirect(self, stmt, sql, true)) {
        return false;
    }
    SQLHSTMT lockStmt = nullptr;
    bool good = formatSql(sql, kLockCreate, PERSISTENCE_DATABASE_LOCK_TABLE, PERSISTENCE_DATABASE_HOST_NAME_MAX);
    if (good) {
        good = ok(SQLAllocStmt(self->dbc, &lockStmt)) && execDirect(self, lockStmt, sql, true);
    }
    // The handle is still null when the text did not fit, which dropStatement accepts.
    dropStatement(&lockStmt);
    if (!good) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_TABLE_CREATION_FAILURE_s, "service");
    }
    return good;
}

// Removes one data file named from a GUID; a failed removal is a warning only. False when the
// name does not fit.
bool removeDataFile(const PERSISTENCECfgFileDatabaseCx *storage, const char *kind, const DDS_Octet guid[16])
{
    char path[PERSISTENCE_DATABASE_PATH_MAX + 1];
    if (!PERSISTENCEDatabaseManager_formatDataFileName(storage, kind, guid, path, sizeof(path))) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "db file name too long");
        return false;
    }
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is found even when its target is gone,
    // and remove deletes the link and not the target. A file that does not exist is passed over
    // without a warning.
    if (lstat(path, &st) == 0 && std::remove(path) != 0) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remove database file");
    }
    return true;
}

// Clean start on a connection of its own: removes the data files of the recorded topics and the
// durable-subscription files of every participant, then drops the tables.
bool cleanStart(PERSISTENCEDatabaseManager *self, const char *connection, SQLHSTMT general)
{
    // The rows are read on the separate connection, while general belongs to self->dbc and carries
    // the drops. The files go first because their names can only be rebuilt from the rows. If this
    // stops before the drops, the tables are still there and a later clean start can find the
    // files again.
    PERSISTENCECfgFileDatabaseCx *storage = self->storage;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    bool good = false;
    if (!ok(SQLAllocConnect(self->env, &dbc))) {
        logOdbcError(self, nullptr);
        return false;
    }
    if (!ok(SQLConnect(dbc, (SQLCHAR *)connection, SQL_NTS, (SQLCHAR *)storage->username, SQL_NTS,
                       (SQLCHAR *)storage->password, SQL_NTS))) {
        // logOdbcError reads the error of self->dbc, so the new connection takes its place for the
        // length of the call.
        SQLHDBC saved = self->dbc;
        self->dbc = dbc;
        logOdbcError(self, nullptr);
        self->dbc = saved;
        // The connection was not opened, so it is freed without SQLDisconnect.
        SQLFreeConnect(dbc);
        return false;
    }
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    // The loop body runs once; a break leads to the shared cleanup below with good still false.
    do {
        if (!ok(SQLAllocStmt(dbc, &stmt))) {
            logOdbcError(self, nullptr);
            break;
        }
        DDS_Octet dw[16];
        DDS_Octet dr[16];
        SQLLEN dwLength = 0;
        SQLLEN drLength = 0;
        formatSql(sql, "SELECT dw_virtual_guid,dr_virtual_guid FROM %s", PERSISTENCE_DATABASE_GROUP_INFO_TABLE);
        bool fetchFailed = false;
        bool nameFailed = false;
        // On a new database the table does not exist and the query fails. That is not logged and
        // just means that there are no files to remove.
        if (execDirect(self, stmt, sql, false)) {
            SQLBindCol(stmt, 1, SQL_C_BINARY, dw, 16, &dwLength);
            SQLBindCol(stmt, 2, SQL_C_BINARY, dr, 16, &drLength);
            SQLRETURN rc;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
                // A NULL or short GUID cannot name a file, so its row is skipped.
                if (dwLength != 16) continue;
                // The files of a topic are named from its writer GUID: its history, its reader
                // state and its sample log.
                if (!removeDataFile(storage, "WH", dw) || !removeDataFile(storage, "RS", dw)) {
                    nameFailed = true;
                    break;
                }
                PERSISTENCEServiceTopicLog_purge(self, dw);
            }
            // The loop normally ends with SQL_NO_DATA. After a break for a bad name rc is still
            // SQL_SUCCESS, so that flag is tested first to keep it from being logged as a fetch
            // error.
            if (!nameFailed && rc != SQL_NO_DATA) {
                logOdbcError(self, stmt);
                fetchFailed = true;
            }
            // Closing the cursor lets the same statement run the next query, and unbinding keeps
            // the next fetch from writing into dw and dr.
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
        if (fetchFailed || nameFailed) break;

        char participant[kTextBuffer];
        SQLLEN participantLength = 0;
        formatSql(sql, "SELECT DISTINCT participant_name FROM %s", PERSISTENCE_DATABASE_GROUP_INFO_TABLE);
        if (execDirect(self, stmt, sql, false)) {
            SQLBindCol(stmt, 1, SQL_C_CHAR, participant, kTextBuffer, &participantLength);
            SQLRETURN rc;
            while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
                if (participantLength == SQL_NULL_DATA) continue;
                // The GUIDs of the durable-subscription files are not read from a column but
                // derived from the participant name. For participant "P1" the MD5 of
                // "P1DurSubWriter" names the WH file and that of "P1DurSubReader" the RS file; an
                // MD5 value has the 16 bytes of a GUID.
                std::string writer = std::string(participant) + "DurSubWriter";
                std::string reader = std::string(participant) + "DurSubReader";
                DDS_Octet w[16];
                DDS_Octet r[16];
                QELOsapiUtility_md5(writer.data(), writer.size(), w);
                QELOsapiUtility_md5(reader.data(), reader.size(), r);
                if (!removeDataFile(storage, "WH", w) || !removeDataFile(storage, "RS", r)) {
                    nameFailed = true;
                    break;
                }
            }
            if (!nameFailed && rc != SQL_NO_DATA) {
                logOdbcError(self, stmt);
                fetchFailed = true;
            }
            SQLFreeStmt(stmt, SQL_CLOSE);
            SQLFreeStmt(stmt, SQL_UNBIND);
        }
        if (fetchFailed || nameFailed) break;

        // The drops may fail (no such table): their results do not count.
        execDirect(self, general, "DROP TABLE WH", false);
        // The lock table is not among the dropped tables, so lock rows outlast a clean start.
        execDirect(self, general, "DROP TABLE " PERSISTENCE_DATABASE_GROUP_INFO_TABLE, false);
        execDirect(self, general, "DROP TABLE " PERSISTENCE_DATABASE_DUR_SUB_INFO_TABLE, false);
        good = true;
    } while (false);
    dropStatement(&stmt);
    // ODBC wants this order: statements dropped, then the connection closed, then its handle
    // freed.
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    return good;
}

// Builds the manager step by step and returns false at the first failure, leaving what is already
// set up in place. PERSISTENCEDatabaseManager_new then calls finalize, so a new step that acquires
// something needs its release there.
bool initialize(PERSISTENCEDatabaseManager *self, PERSISTENCECfgFileDatabaseCx *storage)
{
    // Set before anything can fail, because finalize does nothing on a record without this mark
    // and would leave a half-built manager unreleased.
    self->initialized = PERSISTENCE_RECORD_INITIALIZED;
    // The pointer is kept without a copy, so storage must stay valid for as long as the manager
    // uses it.
    self->storage = storage;
    self->guidLength = 16;
    self->guidLength2 = 16;
    self->typeObjectMaxLength = storage->type_object_max_serialized_length;

    // A maximum length of 0 still asks for one byte, so the buffer pointer is valid to bind.
    size_t toSize = self->typeObjectMaxLength > 0 ? self->typeObjectMaxLength : 1;
    if (!QELOsapiHeap_allocateBufferAligned(&self->typeObjectBuffer, toSize, 8)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "type object buffer");
        return false;
    }
    if (!QELOsapiHeap_allocateBufferAligned(&self->typeCodeBuffer, PERSISTENCE_DATABASE_TYPE_CODE_MAX, 8)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "type code buffer");
        return false;
    }
    // prepareStatements passes these two addresses to the driver, so they must be set before it
    // runs.
    self->tsInfo.typeCode = self->typeCodeBuffer;
    self->tsInfo.typeObject = self->typeObjectBuffer;

    // This comes before the driver is initialised because of SQLite's first-use rule. A refused
    // installation gives a warning and startup goes on.
    if (std::getenv("QEL_SQLITE3_LOG_ERRORS") != nullptr) {
        // SQLite takes its log callback only before its first use in the process.
        if (sqlite3_config(SQLITE_CONFIG_LOG, PERSISTENCEDatabaseManager_onSqliteError, nullptr) != SQLITE_OK) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                                "QEL_SQLITE3_LOG_ERRORS: the SQLite error log can be installed only before SQLite's "
                                "first use in the process");
        }
    }

    if (!QELSqliteOdbcDriver_initialize(&self->odbc) ||
        !QELSqliteOdbcDriver_to_string(&self->odbc, self->driverText, sizeof(self->driverText))) {
        logOdbc("error registering the ODBC function table");
        return false;
    }
    // The allocators are set before the first ODBC handle is requested. Until the environment
    // exists logOdbcError has no handle to query, so these first failures are logged with fixed
    // texts.
    DLDRIVERSqlAllocator allocator;
    DLDRIVERSqlAllocator_initialize(&allocator);
    if (SQLSetAllocator(&allocator) != SQL_SUCCESS) {
        logOdbc("error setting Osapi allocators");
        return false;
    }
    if (SQLAllocEnv(&self->env) != SQL_SUCCESS) {
        logOdbc("error initializing ODBC ENV");
        return false;
    }
    if (!ok(SQLAllocConnect(self->env, &self->dbc))) {
        logOdbcError(self, nullptr);
        return false;
    }

    const char *directory = orEmpty(storage->directory);
    // SQLite creates a missing database file but not a missing directory, so this is checked first
    // to give a clear message. An empty directory means the working directory and is not checked.
    if (directory[0] != '\0') {
        struct stat st;
        if (stat(directory, &st) != 0 || !S_ISDIR(st.st_mode)) {
            PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_DIRECTORY_DOES_NOT_EXIST_s, directory);
            return false;
        }
    }
    // Directory "/d" and prefix "p_" give "/d/p_" followed by the database file name. The path is
    // kept in self because logOdbcError and describeDatabaseLock print it.
    int n = std::snprintf(self->databasePath, sizeof(self->databasePath), "%s%s%s%s", directory, separator(storage),
                          orEmpty(storage->file_prefix), PERSISTENCE_DATABASE_FILE_NAME);
    char connection[PERSISTENCE_DATABASE_PATH_MAX + 1];
    int m = std::snprintf(connection, sizeof(connection), "%s;Database=%s", orEmpty(storage->connection_string),
                          self->databasePath);
    // A cut path would open or create a different file, so both lengths are checked before
    // connecting.
    if (n < 0 || (size_t)n >= sizeof(self->databasePath) || m < 0 || (size_t)m >= sizeof(connection)) {
        logOdbc("connection string too long");
        return false;
    }
    if (!ok(SQLConnect(self->dbc, (SQLCHAR *)connection, SQL_NTS, (SQLCHAR *)storage->username, SQL_NTS,
                       (SQLCHAR *)storage->password, SQL_NTS))) {
        logOdbcError(self, nullptr);
        return false;
    }
    // Set only after a successful connect, since finalize disconnects on the strength of this
    // flag.
    self->connected = DDS_BOOLEAN_TRUE;
    SQLHSTMT general = nullptr;
    if (!ok(SQLAllocStmt(self->dbc, &general))) {
        logOdbcError(self, nullptr);
        return false;
    }
    // The order matters: a start without restore first clears the old data, then the tables are
    // created, then the statements that use them are prepared. The short circuit stops at the
    // first step that fails.
    bool good = (storage->restore || cleanStart(self, connection, general)) && createTables(self, general) &&
                prepareStatements(self);
    dropStatement(&general);
    // The lock statements bind hostName as part of the row key, so without a complete host name
    // the manager is not usable.
    if (good && !QELOsapiHost_getHostName(self->hostName, sizeof(self->hostName))) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_ss, "Host name too long: ", self->hostName);
        good = false;
    }
    return good;
}

// Executes a prepared store statement; SQL_NO_DATA (an update that changed nothing) fails.
bool executeStore(SQLHSTMT stmt)
{
    return SQLExecute(stmt) == SQL_SUCCESS;
}

// Tries the insert and, whatever its error was, falls back to the update of the same key. The
// insert's error is read and discarded, since an existing row is an expected cause. If the update
// fails or changes no row, its error is the one logged.
bool storeRow(PERSISTENCEDatabaseManager *self, SQLHSTMT insert, SQLHSTMT update)
{
    if (executeStore(insert)) {
        return true;
    }
    readPendingError(self, insert);
    if (executeStore(update)) {
        return true;
    }
    logOdbcError(self, update);
    return false;
}

// Turns SQL_SUCCESS_WITH_INFO into SQL_SUCCESS, so callers can compare with one value. SQL_NO_DATA
// is returned without logging because it is the normal end of an iteration.
SQLRETURN fetch(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_SUCCESS_WITH_INFO) {
        rc = SQL_SUCCESS;
    } else if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
        logOdbcError(self, stmt);
    }
    return rc;
}

// Closes the cursor but keeps the prepared statement and its bindings, so the query can be
// executed again. Returns 0, or -1 after a logged failure.
DDS_Long closeCursor(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    if (!ok(SQLFreeStmt(stmt, SQL_CLOSE))) {
        logOdbcError(self, stmt);
        return -1;
    }
    return 0;
}

// Prepares a statement of the lock table, formatted with the table name and this process's id,
// with the host name bound as its only parameter. Null (logged) on failure.
SQLHSTMT prepareLockStatement(PERSISTENCEDatabaseManager *self, const char *format)
{
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    // The process id becomes part of the text, so a statement that is kept, such as lockRefresh,
    // stays tied to the process that prepared it.
    if (!formatSql(sql, format, PERSISTENCE_DATABASE_LOCK_TABLE, (unsigned long long)QELOsapiProcess_getId())) {
        return nullptr;
    }
    SQLHSTMT stmt = prepare(self, sql);
    if (stmt != nullptr &&
        !ok(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, PERSISTENCE_DATABASE_HOST_NAME_MAX, 0,
                             self->hostName, sizeof(self->hostName), nullptr))) {
        logOdbcError(self, stmt);
        dropStatement(&stmt);
    }
    return stmt;
}

// Executes a prepared query; false (logged) on failure.
bool executeQuery(PERSISTENCEDatabaseManager *self, SQLHSTMT stmt)
{
    if (!ok(SQLExecute(stmt))) {
        logOdbcError(self, stmt);
        return false;
    }
    return true;
}

// False for null and for a finalised manager. The public functions test this before they touch a
// handle.
bool isInitialized(const PERSISTENCEDatabaseManager *self)
{
    return self != nullptr && self->initialized == PERSISTENCE_RECORD_INITIALIZED;
}

}  // namespace

extern "C" {

// Writes directory, prefix, kind and the GUID in base 32 as one path: "/d", "p_" and "WH" give
// "/d/p_WH", the GUID text and ".db". Clean start finds data files by building their names again
// here, so a change to the pattern would leave existing files behind.
DDS_Boolean PERSISTENCEDatabaseManager_formatDataFileName(const PERSISTENCECfgFileDatabaseCx *storage,
                                                          const char *kind, const DDS_Octet guid[16], char *out,
                                                          size_t size)
{
    char text[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    if (!MIGRtpsGuid_toBase32(guid, text, sizeof(text))) {
        return DDS_BOOLEAN_FALSE;
    }
    // The result must fit both the caller's buffer and the general path limit, so the smaller of
    // the two applies. A name that had to be cut gives false.
    size_t limit = size < PERSISTENCE_DATABASE_PATH_MAX + 1 ? size : PERSISTENCE_DATABASE_PATH_MAX + 1;
    int n = std::snprintf(out, limit, "%s%s%s%s%s.db", orEmpty(storage->directory), separator(storage),
                          orEmpty(storage->file_prefix), kind, text);
    return n >= 0 && (size_t)n < limit;
}

// Returns a connected manager with its tables and statements ready, or null after logging. It does
// not take the database lock; that is a separate call to lockDatabase.
PERSISTENCEDatabaseManager *PERSISTENCEDatabaseManager_new(PERSISTENCECfgFileDatabaseCx *storage)
{
    PERSISTENCEDatabaseManager *self = nullptr;
    if (storage == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "database manager");
        return nullptr;
    }
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEDatabaseManager)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "database manager");
        return nullptr;
    }
    if (!initialize(self, storage)) {
        // A failed initialize leaves its partial work in the record, so this releases it before
        // the structure is freed.
        PERSISTENCEDatabaseManager_finalize(self);
        QELOsapiHeap_freeStructure(self);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "database manager");
        return nullptr;
    }
    return self;
}

// Releases the handles in reverse order of their creation and can be called twice, as the second
// call finds the changed mark. The lock row is not removed here, and unlockDatabase fails on a
// finalised manager, so a held lock has to be released first.
void PERSISTENCEDatabaseManager_finalize(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) {
        return;
    }
    self->initialized = PERSISTENCE_RECORD_FINALIZED;
    // The statements must go before the connection they belong to. lockRefresh is prepared on
    // first use and may still be null, which dropStatement accepts.
    for (SQLHSTMT *stmt : {&self->tsInfoSelect, &self->tsInfoInsert, &self->tsInfoUpdate, &self->durSubSelect,
                           &self->durSubInsert, &self->durSubUpdate, &self->durSubTopicSelect, &self->lockRefresh}) {
        dropStatement(stmt);
    }
    if (self->connected) {
        SQLDisconnect(self->dbc);
        self->connected = DDS_BOOLEAN_FALSE;
    }
    if (self->dbc != nullptr) {
        SQLFreeConnect(self->dbc);
        self->dbc = nullptr;
    }
    if (self->env != nullptr) {
        SQLFreeEnv(self->env);
        self->env = nullptr;
    }
    // These buffers are bound to the group-information statements, so they are freed after those
    // are dropped.
    if (self->typeCodeBuffer != nullptr) QELOsapiHeap_freeBufferAligned(self->typeCodeBuffer);
    if (self->typeObjectBuffer != nullptr) QELOsapiHeap_freeBufferAligned(self->typeObjectBuffer);
    self->typeCodeBuffer = self->typeObjectBuffer = nullptr;
    QELSqliteOdbcDriver_finalize(&self->odbc);
}

void PERSISTENCEDatabaseManager_delete(PERSISTENCEDatabaseManager *self)
{
    if (self == nullptr) return;
    PERSISTENCEDatabaseManager_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// Stores the row the caller has filled into tsInfo, as an insert or as an update of the row with
// the same key. The caller sets the two cleanup delay halves, not the packed cleanupDelay, which
// is overwritten here.
DDS_Boolean PERSISTENCEDatabaseManager_assertTsInfo(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    PERSISTENCEDatabaseTsInfo *ts = &self->tsInfo;
    // Seconds go into the upper 32 bits and nanoseconds into the lower: 3 s and 500 ns give 3 *
    // 4294967296 + 500 = 12884902388. The nanoseconds are made unsigned first, as a negative value
    // would otherwise spread its sign over the seconds.
    ts->cleanupDelay = (DDS_LongLong)(((DDS_UnsignedLongLong)(DDS_UnsignedLong)ts->cleanupDelaySec << 32) |
                                      (DDS_UnsignedLong)ts->cleanupDelayNanosec);
    // An earlier fetch may have overwritten these shared lengths.
    self->guidLength = self->guidLength2 = 16;
    return storeRow(self, self->tsInfoInsert, self->tsInfoUpdate) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Starts an iteration: getNextTsInfo then puts one row at a time into tsInfo until it returns
// SQL_NO_DATA, and endTsInfoIteration closes the cursor. The cursor must be closed before the
// query is started again. Null names search for empty ones.
DDS_Boolean PERSISTENCEDatabaseManager_beginTsInfoIteration(PERSISTENCEDatabaseManager *self,
                                                            const char *participantName, const char *topicSetName)
{
    if (!isInitialized(self) ||
        !copyName(self->tsInfo.participantName, participantName, "Database Info Participant Name too long") ||
        !copyName(self->tsInfo.topicSetName, topicSetName, "Database Info Topic Set Name too long")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!executeQuery(self, self->tsInfoSelect)) return DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

SQLRETURN PERSISTENCEDatabaseManager_getNextTsInfo(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return SQL_ERROR;
    PERSISTENCEDatabaseTsInfo *ts = &self->tsInfo;
    SQLRETURN rc = fetch(self, self->tsInfoSelect);
    if (rc != SQL_SUCCESS) return rc;
    // A NULL history kind stands for a row without QoS values: all five fields then get defaults,
    // with kind 0, depth 1 and the three limits at -1.
    if (ts->historyKindIndicator == SQL_NULL_DATA) {
        ts->historyKind = 0;
        ts->historyDepth = 1;
        ts->maxSamples = ts->maxInstances = ts->maxSamplesPerInstance = -1;
    }
    if (ts->cleanupDelayIndicator == SQL_NULL_DATA) ts->cleanupDelay = 0;
    DDS_UnsignedLongLong packed = (DDS_UnsignedLongLong)ts->cleanupDelay;
    // Reverses the packing of assertTsInfo: 12884902388 gives 3 and 500 again.
    ts->cleanupDelaySec = (DDS_Long)(packed >> 32);
    ts->cleanupDelayNanosec = (DDS_Long)(packed & 0xFFFFFFFFu);
    return SQL_SUCCESS;
}

DDS_Long PERSISTENCEDatabaseManager_endTsInfoIteration(PERSISTENCEDatabaseManager *self)
{
    return isInitialized(self) ? closeCursor(self, self->tsInfoSelect) : -1;
}

// Stores the row the caller has filled into durSubInfo. The packed timestamp and sequence number
// are computed here from their halves, so values placed in them beforehand are lost.
DDS_Boolean PERSISTENCEDatabaseManager_assertDurSubInfo(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    PERSISTENCEDatabaseDurSubInfo *ds = &self->durSubInfo;
    // Seconds that do not fit below 0xFFFFFFFF are stored as the mark -2. For seconds from 0 to
    // 0xFFFFFFFE the packed value cannot be -2, whose upper half is 0xFFFFFFFF. As an ordinary
    // case, 2 seconds with fraction 5 pack to 8589934597.
    if (ds->timestamp.sec > (DDS_LongLong)0xFFFFFFFE) {
        ds->packedTimestamp = -2;
    } else {
        ds->packedTimestamp = (DDS_LongLong)(((DDS_UnsignedLongLong)ds->timestamp.sec << 32) | ds->timestamp.frac);
    }
    // A high half of 1 and a low half of 5 give 4294967301.
    ds->sequenceNumber = (DDS_LongLong)(((DDS_UnsignedLongLong)(DDS_UnsignedLong)ds->sequenceNumberHigh << 32) |
                                        ds->sequenceNumberLow);
    self->guidLength = self->guidLength2 = 16;
    return storeRow(self, self->durSubInsert, self->durSubUpdate) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Works like the group-information iteration but returns the subscriptions of one participant
// through durSubInfo. It has to be closed with endDurSubInfoIteration.
DDS_Boolean PERSISTENCEDatabaseManager_beginDurSubInfoIteration(PERSISTENCEDatabaseManager *self,
                                                                const char *participantName)
{
    if (!isInitialized(self) ||
        !copyName(self->durSubInfo.participantName, participantName, "Database Info Participant Name too long")) {
        return DDS_BOOLEAN_FALSE;
    }
    if (!executeQuery(self, self->durSubSelect)) return DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

SQLRETURN PERSISTENCEDatabaseManager_getNextDurSubInfo(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return SQL_ERROR;
    PERSISTENCEDatabaseDurSubInfo *ds = &self->durSubInfo;
    SQLRETURN rc = fetch(self, self->durSubSelect);
    if (rc != SQL_SUCCESS) return rc;
    // On a NULL column the driver reports it in the indicator and need not touch the buffer, which
    // could still hold the value of the previous row.
    if (self->nameIndicator == SQL_NULL_DATA) ds->name[0] = '\0';
    if (self->topicNameIndicator == SQL_NULL_DATA) ds->topicName[0] = '\0';
    if (self->instanceHandleIndicator == SQL_NULL_DATA) std::memset(ds->instanceHandle, 0, sizeof(ds->instanceHandle));
    DDS_UnsignedLongLong t = (DDS_UnsignedLongLong)ds->packedTimestamp;
    if (ds->packedTimestamp == -2) {
        ds->timestamp.sec = QEL_NTP_TIME_SEC_MAX;
        ds->timestamp.frac = 0xFFFFFFFFu;
    } else {
        ds->timestamp.sec = (DDS_LongLong)(t >> 32);
        ds->timestamp.frac = (DDS_UnsignedLong)(t & 0xFFFFFFFFu);
    }
    DDS_UnsignedLongLong sn = (DDS_UnsignedLongLong)ds->sequenceNumber;
    ds->sequenceNumberHigh = (DDS_Long)(sn >> 32);
    ds->sequenceNumberLow = (DDS_UnsignedLong)(sn & 0xFFFFFFFFu);
    return SQL_SUCCESS;
}

DDS_Long PERSISTENCEDatabaseManager_endDurSubInfoIteration(PERSISTENCEDatabaseManager *self)
{
    return isInitialized(self) ? closeCursor(self, self->durSubSelect) : -1;
}

// Looks up one subscription and leaves its name, topic name and deleted flag in durSubInfo. It
// uses the same fields as the iteration, so calling it in between overwrites the current row.
// SQL_NO_DATA means that there is no such subscription.
SQLRETURN PERSISTENCEDatabaseManager_getDurSubTopic(PERSISTENCEDatabaseManager *self, const char *participantName,
                                                    const DDS_Octet instanceHandle[16])
{
    if (!isInitialized(self) ||
        !copyName(self->durSubInfo.participantName, participantName, "Database Info Participant Name too long")) {
        return SQL_ERROR;
    }
    std::memcpy(self->durSubInfo.instanceHandle, instanceHandle, 16);
    self->guidLength = 16;
    if (!executeQuery(self, self->durSubTopicSelect)) return SQL_ERROR;
    SQLRETURN rc = fetch(self, self->durSubTopicSelect);
    if (rc == SQL_SUCCESS) {
        if (self->nameIndicator == SQL_NULL_DATA) self->durSubInfo.name[0] = '\0';
        if (self->topicNameIndicator == SQL_NULL_DATA) self->durSubInfo.topicName[0] = '\0';
    }
    // The cursor is closed after a miss or a failed fetch as well, so that the next lookup can
    // execute the statement. A failed close replaces the fetch result.
    if (closeCursor(self, self->durSubTopicSelect) != 0) {
        return SQL_ERROR;
    }
    return rc;
}

// Adds this process's row to the lock table. It does not look for rows of other services;
// isDatabaseLocked does that. A second call fails on the primary key while the row of this process
// and host is there.
DDS_Boolean PERSISTENCEDatabaseManager_lockDatabase(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    SQLHSTMT stmt = prepareLockStatement(self, kLockInsert);
    if (stmt == nullptr) return DDS_BOOLEAN_FALSE;
    bool good = SQLExecute(stmt) == SQL_SUCCESS;
    if (!good) {
        logOdbcError(self, stmt);
    } else {
        // unlockDatabase deletes the row only when this flag is set.
        self->lockTaken = DDS_BOOLEAN_TRUE;
    }
    dropStatement(&stmt);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCEDatabaseManager_updateDatabaseLock(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    // Prepared at the first refresh and then kept, as this call is meant to be repeated. If
    // preparing fails the handle stays null and the next call tries again.
    if (self->lockRefresh == nullptr && (self->lockRefresh = prepareLockStatement(self, kLockUpdate)) == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    SQLRETURN rc = SQLExecute(self->lockRefresh);
    // An update that matches no row is no driver error, so there is no driver message to read and
    // a text of its own is logged.
    if (rc == SQL_NO_DATA) {
        logOdbc("the lock row of this service is gone from " PERSISTENCE_DATABASE_LOCK_TABLE);
    } else if (rc != SQL_SUCCESS) {
        logOdbcError(self, self->lockRefresh);
    }
    return rc == SQL_SUCCESS ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Counts the lock rows refreshed within the last windowSeconds, including the row of this process
// if it has one. A holder must therefore call updateDatabaseLock more often than the window to
// keep counting as active.
DDS_Boolean PERSISTENCEDatabaseManager_isDatabaseLocked(PERSISTENCEDatabaseManager *self,
                                                       DDS_UnsignedLong windowSeconds)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    if (!formatSql(sql, kLockCount, PERSISTENCE_DATABASE_LOCK_TABLE, (unsigned)windowSeconds)) {
        return DDS_BOOLEAN_FALSE;
    }
    SQLHSTMT stmt = nullptr;
    if (!ok(SQLAllocStmt(self->dbc, &stmt))) {
        logOdbcError(self, nullptr);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Long count = 0;
    bool good = execDirect(self, stmt, sql, true) && ok(SQLBindCol(stmt, 1, SQL_C_SLONG, &count, 0, nullptr)) &&
                fetch(self, stmt) == SQL_SUCCESS;
    dropStatement(&stmt);
    return good && count > 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean PERSISTENCEDatabaseManager_unlockDatabase(PERSISTENCEDatabaseManager *self)
{
    if (!isInitialized(self)) return DDS_BOOLEAN_FALSE;
    // Without a lock of its own the call succeeds and changes nothing, so it can be made during
    // shutdown in either case.
    if (!self->lockTaken) {
        return DDS_BOOLEAN_TRUE;
    }
    SQLHSTMT stmt = prepareLockStatement(self, kLockDelete);
    if (stmt == nullptr) return DDS_BOOLEAN_FALSE;
    SQLRETURN rc = SQLExecute(stmt);
    // No row (removed by hand meanwhile) leaves nothing to release.
    bool good = ok(rc) || rc == SQL_NO_DATA;
    if (!good) {
        logOdbcError(self, stmt);
    } else {
        // Cleared only after the row is gone, so a failed release can be tried again.
        self->lockTaken = DDS_BOOLEAN_FALSE;
    }
    dropStatement(&stmt);
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Writes a readable list of the lock rows and a command that removes the first one. It returns
// false when there are no rows or a step fails, and buffer then holds an empty string, provided
// that it was usable and the manager is initialised.
DDS_Boolean PERSISTENCEDatabaseManager_describeDatabaseLock(PERSISTENCEDatabaseManager *self, char *buffer,
                                                           size_t size)
{
    if (!isInitialized(self) || buffer == nullptr || size == 0) return DDS_BOOLEAN_FALSE;
    buffer[0] = '\0';
    char sql[PERSISTENCE_DATABASE_SQL_MAX];
    if (!formatSql(sql, kLockDescribe, PERSISTENCE_DATABASE_LOCK_TABLE)) return DDS_BOOLEAN_FALSE;
    SQLHSTMT stmt = nullptr;
    if (!ok(SQLAllocStmt(self->dbc, &stmt))) {
        logOdbcError(self, nullptr);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_LongLong pid = 0;
    char host[PERSISTENCE_DATABASE_HOST_NAME_MAX + 1] = {0};
    char time[64] = {0};
    SQLLEN pidIndicator = 0;
    SQLLEN hostIndicator = 0;
    SQLLEN timeIndicator = 0;
    std::string text;
    std::string firstPid;
    std::string firstHost;
    bool good = execDirect(self, stmt, sql, true) &&
                ok(SQLBindCol(stmt, 1, SQL_C_SBIGINT, &pid, 0, &pidIndicator)) &&
                ok(SQLBindCol(stmt, 2, SQL_C_CHAR, host, sizeof(host), &hostIndicator)) &&
                ok(SQLBindCol(stmt, 3, SQL_C_CHAR, time, sizeof(time), &timeIndicator));
    if (good) {
        SQLRETURN rc;
        while ((rc = fetch(self, stmt)) == SQL_SUCCESS) {
            std::string p = pidIndicator == SQL_NULL_DATA ? "NULL" : std::to_string(pid);
            std::string h = hostIndicator == SQL_NULL_DATA ? "" : host;
            // An empty text marks the first row, whose id and host are kept for the command; later
            // rows are joined with "; ".
            if (text.empty()) {
                firstPid = p;
                firstHost = h;
            } else {
                text += "; ";
            }
            text += "pid " + p + " on host '" + h + "', last refreshed " +
                    (timeIndicator == SQL_NULL_DATA ? std::string("never") : std::string(time) + " UTC");
        }
        // The list counts only if the fetch loop reached the normal end and at least one row was
        // found.
        good = rc == SQL_NO_DATA && !text.empty();
    }
    dropStatement(&stmt);
    if (!good) return DDS_BOOLEAN_FALSE;
    // Quotes in a host name are doubled for SQL and the path is quoted for the shell.
    std::string sqlHost;
    for (char c : firstHost) {
        // Host h'1 becomes h''1, which SQL reads as one quote inside the literal.
        sqlHost += c == '\'' ? std::string("''") : std::string(1, c);
    }
    std::string shellStatement = "DELETE FROM " PERSISTENCE_DATABASE_LOCK_TABLE " WHERE pid = " + firstPid +
                                 " AND hostname = '" + sqlHost + "';";
    auto shellQuote = [](const std::string &s) {
        std::string q = "'";
        // Inside single quotes the shell has no escape, so a quote closes the string, adds an
        // escaped quote and opens it again. This runs over the finished SQL text, after its own
        // quotes have been doubled.
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    text += ". If that service no longer runs, delete its row with: sqlite3 " + shellQuote(self->databasePath) +
            " " + shellQuote(shellStatement);
    // A text longer than the buffer is cut at size - 1 characters, and the result is still true.
    std::snprintf(buffer, size, "%s", text.c_str());
    return DDS_BOOLEAN_TRUE;
}

// Has the signature SQLite requires of its log callback and is installed by initialize. SQLite
// does not allow such a callback to use SQLite itself, so it must do no more than log.
void PERSISTENCEDatabaseManager_onSqliteError(void *, int errorCode, const char *message)
{
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, ("(" + std::to_string(errorCode) + ") " + orEmpty(message)).c_str());
}

}  // extern "C"
