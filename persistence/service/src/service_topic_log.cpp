// The sample log of a service topic: segment and bookmark files, appending, reading in batches,
// the flush and bookmark events, and the purge of a log's files.
#include "persistence/service/service_topic_log.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "persistence/common/log.h"
#include "persistence/service/log_templates.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/thread.h"

namespace {

// Stores the samples of a service topic in numbered segment files, reached through ODBC, and hands
// them back in batches, resuming from saved positions after a restart. Appending fills the newest
// segment and starts the next once a size limit is reached, while reading walks the rows of one
// segment and then moves to the one after it. A bookmark file keeps the positions. Periodic events
// on the event thread write it, and the flush event also removes segments the reader has left. The
// appending side, the reading side and the event thread coordinate through atomic positions and
// use separate connections and row buffers.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Values of magic. Appending and reading are refused unless it holds kInitialized, which is set as
// the last step of initializeLog and withdrawn as the first step of finalizeLog.
constexpr DDS_Long kInitialized = 29508;
constexpr DDS_Long kFinalized = 29509;
constexpr SQLLEN kGuidSize = 16;
constexpr SQLLEN kHandleSize = static_cast<SQLLEN>(sizeof(DDS_InstanceHandle_t));
constexpr SQLLEN kHeaderSize = 4;
constexpr int64_t kMiB = 1048576;
constexpr size_t kSqlMax = 1024;

const QELEventLabel kInitializeLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "INITIALIZE"};
const QELEventLabel kDisableLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "DISABLE"};

// The configuration strings may be null, and passing null to a %s conversion is undefined, so they
// go through here first.
const char *orEmpty(const char *text) { return text != nullptr ? text : ""; }

// An empty directory gets no slash, otherwise the path would point at the root instead of the
// working directory. The argument must not be null.
const char *separatorOf(const char *directory) { return directory[0] != '\0' ? "/" : ""; }

// Success with information also counts as success, so a truncated column passes this test and
// deliver has to compare the length itself. SQL_NO_DATA does not count, so callers that expect it
// test for it before calling check.
bool ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc); }

// One ODBC connection to a file of the log and its one statement.
struct Connection {
    // The three members record how far opening got, so closeConnection can undo a partly opened
    // connection.
    SQLHDBC dbc = nullptr;
    bool connected = false;
    SQLHSTMT stmt = nullptr;
};

// The row of a segment as bound to the insert (appending side) or to the select (reading side).
struct Row {
    DDS_Octet relatedSourceGuid[16];
    DDS_Octet virtualGuid[16];
    DDS_LongLong virtualSn;
    signed char instanceState;
    DDS_Octet instanceHandle[sizeof(DDS_InstanceHandle_t)];
    DDS_LongLong sourceTimestamp;
    signed char batchSample;
    DDS_Octet encapsulation[4];
    DDS_Octet *data;  // maxSerializedSize octets
    // ODBC length and indicator words. They are bound by address together with the buffers, so
    // they must be set before each insert and are rewritten by each fetch.
    SQLLEN guidLength[2];
    SQLLEN handleLength;
    SQLLEN encapsulationLength;
    SQLLEN dataLength;  // SQL_NULL_DATA: no data
};

}  // namespace

// The state of one log. The bound statements hold addresses of members and of the row buffers, so
// the object must stay where it was allocated and the buffers must not be replaced while a
// statement exists. The positions are atomics because a different thread may read them than the
// one that writes them; the plain members belong to one side.
struct PERSISTENCEServiceTopicLog {
    DDS_Long magic = kFinalized;
    // Base32 text of the virtual guid. It is part of both the file names and the table name of a
    // segment.
    char logName[MIG_RTPS_GUID_BASE32_LENGTH + 1] = {};
    PERSISTENCEServiceTopicLogSettings settings{};
    PERSISTENCEDatabaseManager *manager = nullptr;
    PERSISTENCEServiceEventThread *eventThread = nullptr;

    // Positions: written by one side, read by the others.
    std::atomic<int64_t> writerFileIndex{-1};
    // An estimate of the bytes in the writer's segment: row data plus a fixed overhead for each
    // row. The writer uses it to decide when a segment is full, and the reader uses it to tell
    // whether the newest segment holds anything yet.
    std::atomic<int64_t> writerBytes{0};
    std::atomic<int64_t> readerFileIndex{0};
    // The highest segment the flush event has dealt with, -1 when there is none. Removal resumes
    // at the segment after it.
    std::atomic<int64_t> lastFlushFileIndex{-1};
    // The row handed out last. While the reader waits at the end of the newest segment it is one
    // higher, and reexecute marks that state.
    std::atomic<int64_t> readerRowId{0};

    // Reading side only.
    bool resumePending = false;
    bool reexecute = false;   // the writer's segment was exhausted: read again from the next row
    bool retryRow = false;    // read again from readerRowId itself (a row was not handed out)
    bool cursorOpen = false;
    // Bound to the ROWID>=? parameter of the read statement, so it must be set before the
    // statement is executed.
    int64_t readerRowParam = 0;
    int64_t readerRowColumn = 0;
    // Bound to the reader's own bookmark statement. They are a copy, since ODBC needs plain
    // integers and the positions are atomics.
    int64_t readerBookmarkParams[2] = {0, 0};
    Row readRow{};
    DDS_SampleInfo *infos = nullptr;
    ServiceType **samples = nullptr;

    // Appending side only.
    int64_t writerBookmarkParam = -1;
    Row writeRow{};

    // Event thread only.
    int64_t flushParams[3] = {-1, 0, 0};

    // Parent of the five connections, so it is freed after them.
    SQLHENV env = nullptr;
    // One connection for each user: the appending side has writerBookmark and writerSegment, the
    // reading side readerBookmark and readerSegment, and the events flush. No statement is
    // therefore executed by two sides.
    Connection writerBookmark, readerBookmark, flush, writerSegment, readerSegment;

    QELEventListener flushListener{};
    QELEventListener bookmarkListener{};
    QELNtpTime flushPeriod{};
    QELNtpTime bookmarkPeriod{};
    // These flags start at 1, meaning no event is running. Disabling a log whose initialization
    // failed before posting anything thus returns at once instead of waiting for an answer.
    std::atomic<int> stopRequested{1};
    std::atomic<int> flushEnded{1};
    std::atomic<int> bookmarkEnded{1};
};

namespace {

using Log = PERSISTENCEServiceTopicLog;

// Reads the diagnostics from the statement when there is one and from the connection otherwise,
// because ODBC keeps them on the handle whose call failed. It must run before another call on that
// handle replaces them.
void logOdbcError(const Log *self, SQLHDBC dbc, SQLHSTMT stmt)
{
    // Five characters of SQLSTATE and the terminating zero.
    SQLCHAR state[6] = {0};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(self->env, stmt != nullptr ? nullptr : dbc, stmt, state, &native, message, (SQLSMALLINT)sizeof(message),
                 &length) != SQL_SUCCESS) {
        std::snprintf(reinterpret_cast<char *>(message), sizeof(message), "unknown error (log %s)", self->logName);
    }
    PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s,
                         reinterpret_cast<const char *>(message));
}

// False (logged) when rc is a failure of the statement, or of the connection when stmt is null.
bool check(const Log *self, SQLRETURN rc, const Connection &c, SQLHSTMT stmt)
{
    if (ok(rc)) return true;
    logOdbcError(self, c.dbc, stmt);
    return false;
}

// Sets the handle to null after dropping it, so a second call does nothing.
void dropStatement(SQLHSTMT *stmt)
{
    if (*stmt != nullptr) {
        SQLFreeStmt(*stmt, SQL_DROP);
        *stmt = nullptr;
    }
}

// Releases in the order ODBC requires: the statement, then the session, then the handle. Each
// member is reset, so the call can be repeated and also works on a connection that was never
// opened or only partly opened.
void closeConnection(Connection &c)
{
    dropStatement(&c.stmt);
    if (c.connected) SQLDisconnect(c.dbc);
    c.connected = false;
    if (c.dbc != nullptr) SQLFreeConnect(c.dbc);
    c.dbc = nullptr;
}

// Allocates, connects with autocommit on; false (logged, connection closed) on failure.
bool openConnection(Log *self, Connection &c, const char *connection)
{
    if (!check(self, SQLAllocConnect(self->env, &c.dbc), c, nullptr)) {
        // After a failed allocation the handle is not usable, so it is cleared to keep
        // closeConnection from freeing it.
        c.dbc = nullptr;
        return false;
    }
    bool good = check(self, SQLConnect(c.dbc, (SQLCHAR *)connection, SQL_NTS, nullptr, 0, nullptr, 0), c, nullptr);
    // Recorded before the autocommit attribute is set: if that step fails, closeConnection must
    // still disconnect.
    c.connected = good;
    // With autocommit each insert or bookmark update is a transaction of its own, and no code here
    // commits explicitly.
    good = good && check(self, SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, SQL_IS_UINTEGER),
                         c, nullptr);
    if (!good) closeConnection(c);
    return good;
}

// A new statement on the connection, prepared with text; null (logged) on failure.
SQLHSTMT prepare(Log *self, Connection &c, const char *text)
{
    SQLHSTMT stmt = nullptr;
    if (!check(self, SQLAllocStmt(c.dbc, &stmt), c, nullptr)) return nullptr;
    if (!check(self, SQLPrepare(stmt, (SQLCHAR *)text, SQL_NTS), c, stmt)) {
        SQLFreeStmt(stmt, SQL_DROP);
        return nullptr;
    }
    return stmt;
}

// Taking the buffer as an array reference keeps sizeof equal to kSqlMax. A result of exactly 1024
// characters is refused too, since the terminating zero needs the last place; a cut statement is
// never passed on.
template <typename... Args>
bool formatSql(char (&buffer)[kSqlMax], const char *format, Args... args)
{
    const int n = std::snprintf(buffer, sizeof(buffer), format, args...);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buffer)) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_SQL_TOO_LONG);
        return false;
    }
    return true;
}

// Binds the address, not the value: the integer is read at each SQLExecute, so it must outlive the
// statement and be set before execution.
SQLRETURN bindBig(SQLHSTMT stmt, SQLUSMALLINT n, int64_t *value)
{
    return SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, value, 0, nullptr);
}

const PERSISTENCECfgFileDatabaseCx *storageOf(const Log *self) { return self->manager->storage; }

// The path of the bookmark file (segment < 0) or of a segment; false (logged) when too long.
bool filePath(const Log *self, char (&out)[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX], int64_t segment)
{
    const PERSISTENCECfgFileDatabaseCx *storage = storageOf(self);
    const char *directory = orEmpty(storage->directory);
    const char *prefix = orEmpty(storage->file_prefix);
    const int n = segment < 0 ? std::snprintf(out, sizeof(out), "%s%s%sLG%s.db", directory, separatorOf(directory), prefix,
                                              self->logName)
                              : std::snprintf(out, sizeof(out), "%s%s%sLG%s_%lld.db", directory, separatorOf(directory),
                                              prefix, self->logName, static_cast<long long>(segment));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(out)) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, "connection string too long");
        return false;
    }
    return true;
}

// The buffer must have room for PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX characters, as its size
// cannot be checked here. The path is appended to the configured string as its Database attribute.
bool connectionString(const Log *self, char *buffer, int64_t segment)
{
    char path[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX];
    if (!filePath(self, path, segment)) return false;
    const int n = std::snprintf(buffer, PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX, "%s;Database=%s",
                                orEmpty(storageOf(self)->log_connection_string), path);
    if (n < 0 || n >= PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX) {
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, "connection string too long");
        return false;
    }
    return true;
}

// Opens the bookmark file for a negative segment and the numbered segment otherwise. On failure
// the connection is left closed and can be opened again later.
bool openFile(Log *self, Connection &c, int64_t segment)
{
    char connection[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX];
    return connectionString(self, connection, segment) && openConnection(self, c, connection);
}

QELNtpTime periodOf(DDS_Long ms)
{
    QELNtpTime t;
    QELNtpTime_packFromMillisec(&t, 0, ms);
    return t;
}

// Seconds go into the high 32 bits and the binary fraction into the low 32 bits, so 1.5 s becomes
// about 6442450944. Negative or too large seconds become -2. That value cannot arise from a valid
// time: its high word is 0xFFFFFFFF, while valid seconds end at 0xFFFFFFFE.
DDS_LongLong packTime(const DDS_Time_t &t)
{
    if (t.sec < 0 || t.sec > static_cast<DDS_LongLong>(0xFFFFFFFEu)) return -2;
    return static_cast<DDS_LongLong>((static_cast<uint64_t>(t.sec) << 32) | QELNtpTime_nanosecToFrac(t.nanosec));
}

// Reverses packTime and turns -2 back into the invalid time of DDS. The unsigned copy matters for
// seconds from 2147483648 up, which are stored as negative numbers and would otherwise be shifted
// with their sign.
DDS_Time_t unpackTime(DDS_LongLong packed)
{
    if (packed == -2) return DDS_Time_t{-1, 0xFFFFFFFFu};
    const auto u = static_cast<uint64_t>(packed);
    return DDS_Time_t{static_cast<DDS_LongLong>(u >> 32), QELNtpTime_fracToNanosec(static_cast<DDS_UnsignedLong>(u))};
}

// High 1 and low 5 become 4294967301. The high word passes through an unsigned type first, so the
// shift is defined for a negative value as well.
DDS_LongLong packSn(const DDS_SequenceNumber_t &sn)
{
    return static_cast<DDS_LongLong>((static_cast<uint64_t>(static_cast<DDS_UnsignedLong>(sn.high)) << 32) | sn.low);
}

// Splits the number again: 4294967301 gives high 1 and low 5.
DDS_SequenceNumber_t unpackSn(DDS_LongLong packed)
{
    const auto u = static_cast<uint64_t>(packed);
    return DDS_SequenceNumber_t{static_cast<DDS_Long>(u >> 32), static_cast<DDS_UnsignedLong>(u)};
}

// Binds the nine row parameters of the insert.
bool bindInsert(Log *self, SQLHSTMT s)
{
    Row &r = self->writeRow;
    const SQLULEN max = static_cast<SQLULEN>(self->settings.maxSerializedSize);
    return ok(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0, r.relatedSourceGuid, 16,
                               &r.guidLength[0])) &&
           ok(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0, r.virtualGuid, 16,
                               &r.guidLength[1])) &&
           ok(SQLBindParameter(s, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &r.virtualSn, 0, nullptr)) &&
           ok(SQLBindParameter(s, 4, SQL_PARAM_INPUT, SQL_C_STINYINT, SQL_TINYINT, 0, 0, &r.instanceState, 0, nullptr)) &&
           ok(SQLBindParameter(s, 5, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, kHandleSize, 0, r.instanceHandle,
                               kHandleSize, &r.handleLength)) &&
           ok(SQLBindParameter(s, 6, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &r.sourceTimestamp, 0, nullptr)) &&
           ok(SQLBindParameter(s, 7, SQL_PARAM_INPUT, SQL_C_STINYINT, SQL_TINYINT, 0, 0, &r.batchSample, 0, nullptr)) &&
           ok(SQLBindParameter(s, 8, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, kHeaderSize, 0, r.encapsulation,
                               kHeaderSize, &r.encapsulationLength)) &&
           ok(SQLBindParameter(s, 9, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, max, 0, r.data,
                               static_cast<SQLLEN>(max), &r.dataLength));
}

// Binds the ten result columns of the read (ROWID first) and its one parameter.
bool bindRead(Log *self, SQLHSTMT s)
{
    Row &r = self->readRow;
    const SQLLEN max = self->settings.maxSerializedSize;
    return ok(SQLBindCol(s, 1, SQL_C_SBIGINT, &self->readerRowColumn, 0, nullptr)) &&
           ok(SQLBindCol(s, 2, SQL_C_BINARY, r.relatedSourceGuid, 16, &r.guidLength[0])) &&
           ok(SQLBindCol(s, 3, SQL_C_BINARY, r.virtualGuid, 16, &r.guidLength[1])) &&
           ok(SQLBindCol(s, 4, SQL_C_SBIGINT, &r.virtualSn, 0, nullptr)) &&
           ok(SQLBindCol(s, 5, SQL_C_STINYINT, &r.instanceState, 0, nullptr)) &&
           ok(SQLBindCol(s, 6, SQL_C_BINARY, r.instanceHandle, kHandleSize, &r.handleLength)) &&
           ok(SQLBindCol(s, 7, SQL_C_SBIGINT, &r.sourceTimestamp, 0, nullptr)) &&
           ok(SQLBindCol(s, 8, SQL_C_STINYINT, &r.batchSample, 0, nullptr)) &&
           ok(SQLBindCol(s, 9, SQL_C_BINARY, r.encapsulation, kHeaderSize, &r.encapsulationLength)) &&
           ok(SQLBindCol(s, 10, SQL_C_BINARY, r.data, max, &r.dataLength)) && ok(bindBig(s, 1, &self->readerRowParam));
}

// Posts an event and, when asked, polls until its callback reports its end through the ended flag.
// Waiting must not happen on the event thread itself, because the callback that sets the flag
// could then not run.
void postOrLog(Log *self, QELEventListener *listener, const QELNtpTime *delay, const QELEventLabel *label,
               std::atomic<int> &ended, const char *what, bool wait)
{
    Log *storage = self;
    if (!PERSISTENCEServiceEventThread_postEvent(self->eventThread, delay, listener, &storage, sizeof(storage), label)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what);
        // An event that was not posted will not answer, so it is marked as ended and nobody waits
        // for it.
        ended.store(1);
        return;
    }
    while (wait && ended.load() == 0) QELOsapiThread_sleepMs(100);
}

// Also cleans up after an initialization that failed at any step, so each resource is tested or
// may still be null. The events are stopped before the connections are closed, since their
// callbacks execute the flush statement.
void finalizeLog(Log *self)
{
    self->magic = kFinalized;
    PERSISTENCEServiceTopicLog_disable(self);
    for (Connection *c : {&self->writerBookmark, &self->readerBookmark, &self->flush, &self->writerSegment,
                          &self->readerSegment})
        closeConnection(*c);
    if (self->env != nullptr) SQLFreeEnv(self->env);
    self->env = nullptr;
    delete[] self->readRow.data;
    delete[] self->writeRow.data;
    self->readRow.data = self->writeRow.data = nullptr;
    if (self->samples != nullptr) {
        // The settings are needed here for the number of samples. The array was created zeroed, so
        // entries not reached by a failed initialization are null.
        for (DDS_Long i = 0; i < self->settings.logReadBatch; ++i) ServiceTypePluginSupport_destroy_data(self->samples[i]);
    }
    delete[] self->samples;
    delete[] self->infos;
    self->samples = nullptr;
    self->infos = nullptr;
}

// Returns false at the first failure without releasing what was built; the caller must then call
// finalizeLog. The order matters: positions are restored before the events are posted, because the
// events write those positions back to the file.
bool initializeLog(Log *self, PERSISTENCEDatabaseManager *manager, const PERSISTENCEServiceTopicLogSettings *settings,
                   PERSISTENCEServiceEventThread *eventThread)
{
    self->manager = manager;
    self->eventThread = eventThread;
    self->settings = *settings;
    if (self->settings.logFlushPeriod <= 0) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            "log_flush_period is 0 or less: the sample log is flushed every 10000 ms\n");
        self->settings.logFlushPeriod = PERSISTENCE_SERVICE_TOPIC_LOG_DEFAULT_FLUSH_PERIOD;
    }
    // A maximum size of 0 is accepted, for samples without data. A batch of 0 is not, since a read
    // ends when its count reaches the batch size.
    if (self->settings.logReadBatch <= 0 || self->settings.maxSerializedSize < 0 || self->settings.logFileSize <= 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "sample log settings");
        return false;
    }
    if (!ok(SQLAllocEnv(&self->env))) {
        self->env = nullptr;
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, "error initializing ODBC ENV");
        return false;
    }
    self->flushPeriod = periodOf(self->settings.logFlushPeriod);
    // The bookmark period selects how the reader's position is saved. At 0 the reader stores it
    // with each row through its own connection; above 0 a separate event does so; below 0 neither
    // exists and only the flush event saves it.
    self->bookmarkPeriod = periodOf(self->settings.logBookmarkPeriod > 0 ? self->settings.logBookmarkPeriod : 0);
    if (!MIGRtpsGuid_toBase32(self->settings.virtualGuid, self->logName, sizeof(self->logName))) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "log name");
        return false;
    }
    // Buffers, all sized once.
    const DDS_Long batch = self->settings.logReadBatch;
    // At least one octet, so the bound data buffers have an address even when the maximum size is
    // 0.
    const size_t dataSize = self->settings.maxSerializedSize > 0 ? static_cast<size_t>(self->settings.maxSerializedSize) : 1;
    self->readRow.data = new (std::nothrow) DDS_Octet[dataSize];
    self->writeRow.data = new (std::nothrow) DDS_Octet[dataSize];
    // The parentheses zero the arrays, which lets finalizeLog walk a samples array that is only
    // partly filled.
    self->infos = new (std::nothrow) DDS_SampleInfo[batch]();
    self->samples = new (std::nothrow) ServiceType *[batch]();
    if (self->readRow.data == nullptr || self->writeRow.data == nullptr || self->infos == nullptr ||
        self->samples == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "sample data");
        return false;
    }
    for (DDS_Long i = 0; i < batch; ++i) {
        if ((self->samples[i] = ServiceTypePluginSupport_create_data()) == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "sample data");
            return false;
        }
    }
    // Bookmark connections.
    if (!openFile(self, self->writerBookmark, -1)) return false;
    // Needed only in the mode that saves the position with each row; otherwise its statement stays
    // null and storeReaderBookmark does nothing.
    if (self->settings.logBookmarkPeriod == 0 && !openFile(self, self->readerBookmark, -1)) return false;
    if (!openFile(self, self->flush, -1)) return false;
    char sql[kSqlMax];
    SQLHSTMT scratch = nullptr;
    // From here failures are collected in good instead of returning at once, so that the scratch
    // statement is dropped on every path.
    if (!check(self, SQLAllocStmt(self->writerBookmark.dbc, &scratch), self->writerBookmark, nullptr)) return false;
    const char *table = PERSISTENCE_SERVICE_TOPIC_LOG_BOOKMARK_TABLE;
    bool good = formatSql(sql, "CREATE TABLE %s (     writer_file_index BIGINT NOT NULL,    reader_file_index BIGINT "
                               "NOT NULL,    last_flush_file_index BIGINT NOT NULL,    reader_row_id BIGINT NOT NULL)",
                          table);
    // Both fail harmlessly when the file already holds the table and its row.
    if (good) SQLExecDirect(scratch, (SQLCHAR *)sql, SQL_NTS);
    // The fixed rowid 1 makes a second insert collide, so the table keeps a single row. The
    // updates below rely on this and have no WHERE clause. The initial values mean that no segment
    // is written, the reader is at segment 0 and none is flushed.
    good = good && formatSql(sql,
                             "INSERT INTO %s (rowid,writer_file_index,reader_file_index,last_flush_file_index,"
                             "reader_row_id) VALUES (1,-1,0,-1,0)",
                             table);
    if (good) SQLExecDirect(scratch, (SQLCHAR *)sql, SQL_NTS);
    // Statements, their parameters bound to this side's copies of the positions.
    good = good && formatSql(sql, "UPDATE %s SET writer_file_index=?", table) &&
           (self->writerBookmark.stmt = prepare(self, self->writerBookmark, sql)) != nullptr &&
           check(self, bindBig(self->writerBookmark.stmt, 1, &self->writerBookmarkParam), self->writerBookmark,
                 self->writerBookmark.stmt);
    if (good && self->settings.logBookmarkPeriod == 0) {
        good = formatSql(sql, "UPDATE %s SET reader_file_index=?, reader_row_id=?", table) &&
               (self->readerBookmark.stmt = prepare(self, self->readerBookmark, sql)) != nullptr &&
               check(self, bindBig(self->readerBookmark.stmt, 1, &self->readerBookmarkParams[0]), self->readerBookmark,
                     self->readerBookmark.stmt) &&
               check(self, bindBig(self->readerBookmark.stmt, 2, &self->readerBookmarkParams[1]), self->readerBookmark,
                     self->readerBookmark.stmt);
    }
    good = good && formatSql(sql, "UPDATE %s SET last_flush_file_index=?, reader_file_index=?, reader_row_id=?", table) &&
           (self->flush.stmt = prepare(self, self->flush, sql)) != nullptr;
    for (SQLUSMALLINT i = 0; good && i < 3; ++i)
        good = check(self, bindBig(self->flush.stmt, i + 1, &self->flushParams[i]), self->flush, self->flush.stmt);
    // Restore the positions.
    int64_t stored[4] = {-1, 0, -1, 0};
    good = good && formatSql(sql,
                             "SELECT writer_file_index, reader_file_index, last_flush_file_index, reader_row_id FROM %s",
                             table);
    if (good) {
        // Clears whatever the CREATE or INSERT left pending, so the statement can be used for the
        // query.
        good = check(self, SQLFreeStmt(scratch, SQL_CLOSE), self->writerBookmark, scratch);
        for (SQLUSMALLINT i = 0; good && i < 4; ++i)
            good = check(self, SQLBindCol(scratch, i + 1, SQL_C_SBIGINT, &stored[i], 0, nullptr), self->writerBookmark,
                         scratch);
        good = good && check(self, SQLExecDirect(scratch, (SQLCHAR *)sql, SQL_NTS), self->writerBookmark, scratch);
        if (good) {
            const SQLRETURN rc = SQLFetch(scratch);
            if (rc != SQL_NO_DATA) good = check(self, rc, self->writerBookmark, scratch);
        }
    }
    SQLFreeStmt(scratch, SQL_DROP);
    if (!good) return false;
    // Appending goes on at the index after this one: with a stored 4 the first sample opens
    // segment 5, and with -1 it opens segment 0.
    self->writerFileIndex.store(stored[0]);
    // The writer's last segment holds rows of an earlier run: the reader may read it (appending
    // starts the next segment).
    self->writerBytes.store(stored[0] >= 0 ? 1 : 0);
    self->readerFileIndex.store(stored[1]);
    self->lastFlushFileIndex.store(stored[2]);
    self->readerRowId.store(stored[3]);
    self->writerBookmarkParam = stored[0];
    self->resumePending = true;
    // The events.
    self->flushListener.onEvent = PERSISTENCEServiceTopicLog_onFlushLog;
    self->flushListener.listenerData = self;
    self->bookmarkListener.onEvent = PERSISTENCEServiceTopicLog_onBookmarkLog;
    self->bookmarkListener.listenerData = self;
    // Both flags must be set before the post. With stopRequested still at 1 the first callback
    // would end the event, and with flushEnded at 1 a disable would not wait for it.
    self->stopRequested.store(0);
    self->flushEnded.store(0);
    Log *storage = self;
    if (!PERSISTENCEServiceEventThread_postEvent(self->eventThread, &self->flushPeriod, &self->flushListener, &storage,
                                                sizeof(storage), &kInitializeLabel)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "post flush event");
        self->flushEnded.store(1);
        return false;
    }
    if (self->settings.logBookmarkPeriod > 0) {
        self->bookmarkEnded.store(0);
        if (!PERSISTENCEServiceEventThread_postEvent(self->eventThread, &self->bookmarkPeriod, &self->bookmarkListener,
                                                    &storage, sizeof(storage), &kInitializeLabel)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "post bookmark event");
            self->bookmarkEnded.store(1);
            // The flush event is already posted at this point. Its ended flag is still 0, so the
            // disable inside finalizeLog stops it and waits for it.
            return false;
        }
    }
    self->magic = kInitialized;
    return true;
}

bool initialized(const Log *self) { return self != nullptr && self->magic == kInitialized; }

// Executes the flush statement with the current positions.
void storeBookmark(Log *self)
{
    self->flushParams[0] = self->lastFlushFileIndex.load(std::memory_order_acquire);
    self->flushParams[1] = self->readerFileIndex.load(std::memory_order_acquire);
    self->flushParams[2] = self->readerRowId.load(std::memory_order_acquire);
    check(self, SQLExecute(self->flush.stmt), self->flush, self->flush.stmt);
}

// True, with the event's ended flag set, once disable asked the events to stop.
bool stopping(Log *self, std::atomic<int> &ended)
{
    if (self->stopRequested.load() == 0) return false;
    ended.store(1);
    return true;
}

// Counts from the current time rather than from the planned one, so a late run does not cause
// several runs in a row to catch up.
void reschedule(QELNtpTime *newTime, QELNtpTime *newSnooze, const QELNtpTime *now, const QELNtpTime &period)
{
    QELNtpTime_add(newTime, now, &period);
    *newSnooze = QELNtpTime(QEL_NTP_TIME_ZERO);
}

// Closing discards the pending rows but keeps the statement prepared and its columns bound, so it
// can be executed again from another row.
void closeCursor(Log *self)
{
    if (self->cursorOpen) SQLFreeStmt(self->readerSegment.stmt, SQL_CLOSE);
    self->cursorOpen = false;
}

// Executes the read statement from readerRowParam.
bool executeRead(Log *self)
{
    closeCursor(self);
    if (!check(self, SQLExecute(self->readerSegment.stmt), self->readerSegment, self->readerSegment.stmt)) return false;
    self->cursorOpen = true;
    return true;
}

// Stores the reader's position as (reader segment, row) when the reader-bookmark statement exists.
bool storeReaderBookmark(Log *self, int64_t row)
{
    if (self->readerBookmark.stmt == nullptr) return true;
    self->readerBookmarkParams[0] = self->readerFileIndex.load(std::memory_order_relaxed);
    self->readerBookmarkParams[1] = row;
    return check(self, SQLExecute(self->readerBookmark.stmt), self->readerBookmark, self->readerBookmark.stmt);
}

// Opens the reader's segment when it holds something to read. 1: opened; 0: nothing to read
// yet; -1: error.
int openReaderSegment(Log *self)
{
    const int64_t reader = self->readerFileIndex.load(std::memory_order_relaxed);
    const int64_t writer = self->writerFileIndex.load(std::memory_order_acquire);
    // Occurs before the first sample of a new log, with the reader at 0 and the writer at -1.
    if (reader > writer) return 0;
    if (reader == writer && self->writerBytes.load(std::memory_order_acquire) == 0) {
        // The writer may have moved on meanwhile: read its index again after the byte count.
        if (self->writerFileIndex.load(std::memory_order_acquire) == reader) return 0;
    }
    if (!openFile(self, self->readerSegment, reader)) return -1;
    char sql[kSqlMax];
    // ROWID>=? lets the reader continue from any row, and the limit keeps one execution within a
    // batch. An exhausted cursor therefore does not mean an exhausted segment.
    if (!formatSql(sql,
                   "SELECT     ROWID,    related_source_guid,    virtual_guid,    virtual_sn,    instance_state,    "
                   "instance_handle,    source_timestamp,    batch_sample,    sample_encapsulation,    sample_data FROM "
                   "LG%s WHERE ROWID>=? LIMIT %d",
                   self->logName, self->settings.logReadBatch) ||
        (self->readerSegment.stmt = prepare(self, self->readerSegment, sql)) == nullptr || !bindRead(self, self->readerSegment.stmt)) {
        // Reached with a statement only when binding failed; formatSql and prepare have already
        // logged their own failures.
        if (self->readerSegment.stmt != nullptr) logOdbcError(self, self->readerSegment.dbc, self->readerSegment.stmt);
        closeConnection(self->readerSegment);
        return -1;
    }
    if (self->resumePending) {
        self->resumePending = false;
    } else {
        // Row numbers start again at 1 in each segment.
        self->readerRowId.store(1, std::memory_order_release);
    }
    self->readerRowParam = self->readerRowId.load(std::memory_order_relaxed);
    if (!executeRead(self)) {
        closeConnection(self->readerSegment);
        return -1;
    }
    storeReaderBookmark(self, self->readerRowParam);
    return 1;
}

// Copies the fetched row into the next sample and its info.
bool deliver(Log *self, DDS_Long index)
{
    const Row &r = self->readRow;
    DDS_SampleInfo *info = &self->infos[index];
    *info = DDS_SampleInfo{};
    std::memcpy(info->related_source_guid.value, r.relatedSourceGuid, 16);
    std::memcpy(info->original_publication_virtual_guid.value, r.virtualGuid, 16);
    info->original_publication_virtual_sequence_number = unpackSn(r.virtualSn);
    info->source_timestamp = unpackTime(r.sourceTimestamp);
    info->instance_state = static_cast<DDS_InstanceStateKind>(r.instanceState);
    std::memcpy(&info->instance_handle, r.instanceHandle, sizeof(info->instance_handle));
    info->instance_handle_valid = info->instance_handle.isValid ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // A null in the data column marks a sample without data. A sample with valid but empty data
    // has length 0 and stays valid.
    info->valid_data = r.dataLength != SQL_NULL_DATA ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;

    ServiceType *sample = self->samples[index];
    std::memcpy(&sample->handle, r.instanceHandle, sizeof(sample->handle));
    sample->headerSeparate = r.batchSample != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    std::memcpy(sample->encapsulationHeader, r.encapsulation, 4);
    const DDS_Long n = r.dataLength == SQL_NULL_DATA ? 0 : static_cast<DDS_Long>(r.dataLength);
    // For a truncated column ODBC reports the full length, so a row written under a larger maximum
    // would otherwise make the copy run past the bound buffer.
    if (n > self->settings.maxSerializedSize || !DDS_OctetSeq_ensure_length(&sample->serializedData, n, n)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_COPY_TEMPLATE, "sample");
        return false;
    }
    if (n > 0) std::memcpy(DDS_OctetSeq_get_contiguous_buffer(&sample->serializedData), r.data, static_cast<size_t>(n));
    return true;
}

}  // namespace

extern "C" {

// The manager and the event thread are kept as pointers and not owned, so both must outlive the
// log. Storage is tested here because the path helpers use it without a test. If initialization
// fails, finalizeLog releases what exists and null is returned.
PERSISTENCEServiceTopicLog *PERSISTENCEServiceTopicLog_new(const PERSISTENCEServiceTopicLogSettings *settings,
                                                           PERSISTENCEDatabaseManager *manager,
                                                           PERSISTENCEServiceEventThread *eventThread)
{
    if (settings == nullptr || manager == nullptr || manager->storage == nullptr || eventThread == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "PersistenceServiceTopicLog object");
        return nullptr;
    }
    auto *self = new (std::nothrow) PERSISTENCEServiceTopicLog;
    if (self == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(PERSISTENCEServiceTopicLog)));
        return nullptr;
    }
    if (!initializeLog(self, manager, settings, eventThread)) {
        finalizeLog(self);
        delete self;
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "PersistenceServiceTopicLog object");
        return nullptr;
    }
    return self;
}

// Waits for the events to stop before freeing, so it must not be called from the event thread. The
// appending and reading sides must be done with the log as well.
void PERSISTENCEServiceTopicLog_delete(PERSISTENCEServiceTopicLog *self)
{
    if (self == nullptr) return;
    finalizeLog(self);
    delete self;
}

// A negative segment selects the bookmark file. The caller's buffer needs
// PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX characters; the result is that same buffer, or null when
// the string does not fit.
char *PERSISTENCEServiceTopicLog_getDatabaseConnectionStr(const PERSISTENCEServiceTopicLog *self, char *buffer,
                                                          DDS_LongLong segment)
{
    if (self == nullptr || buffer == nullptr || self->manager == nullptr) return nullptr;
    return connectionString(self, buffer, segment) ? buffer : nullptr;
}

// Writes the sample as one row, after switching segments if needed. It fills the single writeRow
// without a lock, so calls must come from one thread at a time. False means the sample was not
// stored.
DDS_Boolean PERSISTENCEServiceTopicLog_addSample(PERSISTENCEServiceTopicLog *self, const ServiceType *sample,
                                                 const DDS_SampleInfo *info)
{
    if (!initialized(self) || sample == nullptr || info == nullptr) return DDS_BOOLEAN_FALSE;
    Connection &segment = self->writerSegment;
    // 1: a full segment is closed
    if (segment.connected &&
        self->writerBytes.load(std::memory_order_relaxed) / kMiB >= static_cast<int64_t>(self->settings.logFileSize)) {
        closeConnection(segment);
        self->writerBytes.store(0, std::memory_order_release);
    }
    // 2: a new segment; its index is published once its table and statement are ready, so a
    // failure here retries the same segment with the next sample
    if (!segment.connected) {
        // A restart also begins a new segment, because no segment is connected then even if the
        // last one had room left.
        const int64_t next = self->writerFileIndex.load(std::memory_order_relaxed) + 1;
        if (!openFile(self, segment, next)) return DDS_BOOLEAN_FALSE;
        char sql[kSqlMax];
        SQLHSTMT scratch = nullptr;
        bool good = formatSql(sql,
                              "CREATE TABLE LG%s (     related_source_guid BINARY(%d) NOT NULL,    virtual_guid "
                              "BINARY(%d) NOT NULL,    virtual_sn BIGINT NOT NULL,    instance_state TINYINT NOT "
                              "NULL,    instance_handle BINARY(%zu) NOT NULL,    source_timestamp BIGINT NOT NULL,    "
                              "batch_sample TINYINT NOT NULL,    sample_encapsulation BINARY(%d) NOT NULL,    "
                              "sample_data VARBINARY(%d))",
                              self->logName, 16, 16, sizeof(DDS_InstanceHandle_t), 4, self->settings.maxSerializedSize) &&
                    check(self, SQLAllocStmt(segment.dbc, &scratch), segment, nullptr);
        // A segment left by a run that stopped before recording it already holds the table:
        // the insert's preparation tells whether the table is usable.
        if (good) SQLExecDirect(scratch, (SQLCHAR *)sql, SQL_NTS);
        if (scratch != nullptr) SQLFreeStmt(scratch, SQL_DROP);
        good = good && formatSql(sql, "INSERT INTO LG%s VALUES (?,?,?,?,?,?,?,?,?)", self->logName) &&
               (segment.stmt = prepare(self, segment, sql)) != nullptr;
        if (good && !bindInsert(self, segment.stmt)) {
            logOdbcError(self, segment.dbc, segment.stmt);
            good = false;
        }
        if (good) {
            // The count is reset before the index is published. After a restart it is 1, and a
            // reader that saw the new index with the old count would open a segment that is still
            // empty.
            self->writerBytes.store(0, std::memory_order_release);
            self->writerFileIndex.store(next, std::memory_order_release);
            self->writerBookmarkParam = next;
            // The index is already published here, so if this update fails the next sample goes to
            // the following segment and not to this one again.
            good = check(self, SQLExecute(self->writerBookmark.stmt), self->writerBookmark, self->writerBookmark.stmt);
        }
        if (!good) {
            closeConnection(segment);
            return DDS_BOOLEAN_FALSE;
        }
    }
    // 3: the row
    Row &r = self->writeRow;
    std::memcpy(r.relatedSourceGuid, info->related_source_guid.value, 16);
    std::memcpy(r.virtualGuid, info->original_publication_virtual_guid.value, 16);
    // Set for each row because the bound length words tell ODBC how many octets to send.
    r.guidLength[0] = r.guidLength[1] = kGuidSize;
    r.virtualSn = packSn(info->original_publication_virtual_sequence_number);
    r.instanceState = static_cast<signed char>(info->instance_state);
    std::memcpy(r.instanceHandle, &sample->handle, sizeof(r.instanceHandle));
    r.handleLength = kHandleSize;
    r.sourceTimestamp = packTime(info->source_timestamp);
    r.batchSample = sample->headerSeparate ? 1 : 0;
    std::memcpy(r.encapsulation, sample->encapsulationHeader, 4);
    r.encapsulationLength = kHeaderSize;
    const DDS_Long length = DDS_OctetSeq_get_length(&sample->serializedData);
    if (!info->valid_data) {
        r.dataLength = SQL_NULL_DATA;  // a dispose or unregister
    } else if (length <= 0) {
        // Kept apart from null so that the sample is still marked as valid when it is read back.
        r.dataLength = 0;
    } else if (length > self->settings.maxSerializedSize) {
        // Refused before anything is executed: the row buffer has just maxSerializedSize octets.
        // The segment stays open for the next sample.
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "sample larger than the maximum serialized size");
        return DDS_BOOLEAN_FALSE;
    } else {
        std::memcpy(r.data, DDS_OctetSeq_get_contiguous_buffer(&sample->serializedData), static_cast<size_t>(length));
        r.dataLength = length;
    }
    if (!check(self, SQLExecute(segment.stmt), segment, segment.stmt)) return DDS_BOOLEAN_FALSE;
    // A row without data still counts with its overhead, so a segment made up of such rows also
    // fills up.
    const int64_t added = PERSISTENCE_SERVICE_TOPIC_LOG_ROW_OVERHEAD + (r.dataLength > 0 ? r.dataLength : 0);
    // Published after the insert was committed, so a reader that sees the count finds the row. A
    // separate load and store is enough because only the appending side changes this value.
    self->writerBytes.store(self->writerBytes.load(std::memory_order_relaxed) + added, std::memory_order_release);
    return DDS_BOOLEAN_TRUE;
}

// Fills the arrays until the batch is full or the log has no more rows for now. True with a count
// of 0 means nothing to read yet. The arrays belong to the log and are overwritten by the next
// call, so the caller must finish with them first, and only one thread may read.
DDS_Boolean PERSISTENCEServiceTopicLog_getNextSamples(PERSISTENCEServiceTopicLog *self, DDS_SampleInfo **infos,
                                                      ServiceType ***samples, DDS_Long *count)
{
    // Cleared before the other checks, so a caller that ignores the result does not use an old
    // count.
    if (count != nullptr) *count = 0;
    if (!initialized(self) || infos == nullptr || samples == nullptr || count == nullptr) return DDS_BOOLEAN_FALSE;
    *infos = self->infos;
    *samples = self->samples;
    Connection &segment = self->readerSegment;
    for (;;) {
        // 5: open the reader's segment
        if (!segment.connected) {
            const int opened = openReaderSegment(self);
            if (opened < 0) return DDS_BOOLEAN_FALSE;
            if (opened == 0) return DDS_BOOLEAN_TRUE;
        }
        // 2: read again where the last call stopped
        if (self->reexecute || self->retryRow) {
            const int64_t row = self->readerRowId.load(std::memory_order_relaxed);
            self->readerRowParam = row;
            if (!executeRead(self)) return DDS_BOOLEAN_FALSE;
            // Steps back so that the general rule of adding one still holds. If row 7 was the
            // last, the position waits at 8: the read starts at 8 and the position becomes 7. When
            // no row has arrived, the step below makes it 8 again, so repeated polling does not
            // move it.
            if (self->reexecute) self->readerRowId.store(row - 1, std::memory_order_release);
            self->reexecute = self->retryRow = false;
        }
        // 3: the next row, executing again from the row after the last one once the cursor is done
        SQLRETURN rc = self->cursorOpen ? SQLFetch(segment.stmt) : SQL_NO_DATA;
        // Covers three cases: a cursor that ran out, one closed after a full batch, and one closed
        // after an error. With row 100 handed out last, the read starts again at 101 and picks up
        // rows appended in the meantime.
        if (rc == SQL_NO_DATA) {
            closeCursor(self);
            self->readerRowId.store(self->readerRowId.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            self->readerRowParam = self->readerRowId.load(std::memory_order_relaxed);
            if (!executeRead(self)) return DDS_BOOLEAN_FALSE;
            rc = SQLFetch(segment.stmt);
        }
        if (rc == SQL_NO_DATA) {
            // 4: the segment is exhausted
            closeCursor(self);
            // The newest segment may still grow, so the reader stays on it and reads it again in
            // the next call. Only an older segment is left for good.
            if (self->readerFileIndex.load(std::memory_order_relaxed) >= self->writerFileIndex.load(std::memory_order_acquire)) {
                self->reexecute = true;
                return DDS_BOOLEAN_TRUE;
            }
            // Closed before the index moves on, because the flush event removes the files below
            // the reader's index.
            closeConnection(segment);
            self->readerFileIndex.store(self->readerFileIndex.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            continue;
        }
        if (!check(self, rc, segment, segment.stmt)) {
            closeCursor(self);
            return DDS_BOOLEAN_FALSE;
        }
        // 6: hand the row out
        const int64_t row = self->readerRowColumn;
        // The column gives the real row number, which may be higher than the one asked for, so
        // later reads continue from it.
        self->readerRowId.store(row, std::memory_order_release);
        // Saving row + 1 makes a restart continue behind this row: for row 7 the file holds 8.
        if (!storeReaderBookmark(self, row + 1)) {
            // Not handed out: the next call reads this row again. With nothing handed out the
            // call fails: a count of 0 says the log holds nothing.
            closeCursor(self);
            self->retryRow = true;
            return *count > 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        }
        if (!deliver(self, *count)) {
            closeCursor(self);
            self->retryRow = true;
            return DDS_BOOLEAN_FALSE;
        }
        if (++*count == self->settings.logReadBatch) {
            // Readiness for the next call: with the cursor closed it executes again from the row
            // after the last one.
            closeCursor(self);
            return DDS_BOOLEAN_TRUE;
        }
    }
}

// Removes the segments the reader has left, saves the positions and schedules itself again. The
// reader leaves a segment only when the writer is further on, so the writer's current segment is
// never among them.
DDS_Boolean PERSISTENCEServiceTopicLog_onFlushLog(const QELEventListener *listener, QELNtpTime *newTime,
                                                  QELNtpTime *newSnooze, const QELNtpTime *now, const QELNtpTime *,
                                                  const QELNtpTime *, const void *, DDS_Long)
{
    auto *self = static_cast<PERSISTENCEServiceTopicLog *>(listener->listenerData);
    if (stopping(self, self->flushEnded)) return DDS_BOOLEAN_FALSE;
    const int64_t reader = self->readerFileIndex.load(std::memory_order_acquire);
    // With 2 flushed last and the reader at 5, segments 3 and 4 are removed and the reader's own
    // segment 5 stays.
    for (int64_t i = self->lastFlushFileIndex.load(std::memory_order_relaxed) + 1; i < reader; ++i) {
        char path[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX];
        if (!filePath(self, path, i)) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "connection string too long");
        } else if (std::remove(path) == 0) {
            char text[PERSISTENCE_SERVICE_TOPIC_LOG_PATH_MAX + 64];
            std::snprintf(text, sizeof(text), "%s: Removed log file %s\n", "PERSISTENCEServiceTopicLog_onFlushLog", path);
            PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text);
        } else {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remove log file");
        }
        // Advances even when the removal failed, so one file that cannot be removed does not hold
        // up the others or get tried in each period.
        self->lastFlushFileIndex.store(i, std::memory_order_release);
    }
    // Written after the removals. If the process stops in between, the next run goes over the same
    // segments again and logs a warning for each file already gone.
    storeBookmark(self);
    reschedule(newTime, newSnooze, now, self->flushPeriod);
    return DDS_BOOLEAN_TRUE;
}

// Saves the positions more often than the flush event without removing files. It is posted only
// for a bookmark period above 0.
DDS_Boolean PERSISTENCEServiceTopicLog_onBookmarkLog(const QELEventListener *listener, QELNtpTime *newTime,
                                                     QELNtpTime *newSnooze, const QELNtpTime *now, const QELNtpTime *,
                                                     const QELNtpTime *, const void *, DDS_Long)
{
    auto *self = static_cast<PERSISTENCEServiceTopicLog *>(listener->listenerData);
    if (stopping(self, self->bookmarkEnded)) return DDS_BOOLEAN_FALSE;
    storeBookmark(self);
    reschedule(newTime, newSnooze, now, self->bookmarkPeriod);
    return DDS_BOOLEAN_TRUE;
}

// Stops the events and leaves appending and reading as they are. It blocks until each running
// event has answered, so it must not be called from the event thread. Repeated calls return at
// once because the ended flags are then set.
void PERSISTENCEServiceTopicLog_disable(PERSISTENCEServiceTopicLog *self)
{
    if (self == nullptr) return;
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    if (self->flushEnded.load() == 0) {
        self->stopRequested.store(1);
        // Posted without delay to wake the callback now; waiting for its regular turn could take a
        // whole flush period.
        postOrLog(self, &self->flushListener, &zero, &kDisableLabel, self->flushEnded, "post flush event", true);
    }
    if (self->bookmarkEnded.load() == 0) {
        self->stopRequested.store(1);
        postOrLog(self, &self->bookmarkListener, &zero, &kDisableLabel, self->bookmarkEnded, "post bookmark event", true);
    }
}

// A coarse filter that accepts the letters anywhere in the name. Whether a file belongs to a given
// log is decided by PERSISTENCEServiceTopicLog_isFileOfLog.
DDS_Boolean PERSISTENCEServiceTopicLog_isLogFile(const struct dirent *entry)
{
    return entry != nullptr && strstr(entry->d_name, "LG") != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Compares the whole name piece by piece. For prefix "p" and log "X" it accepts "pLGX.db" and
// "pLGX_12.db", and rejects "pLGXY.db", "pLGX_.db" and "pLGX_1.db-journal".
DDS_Boolean PERSISTENCEServiceTopicLog_isFileOfLog(const char *name, const char *prefix, const char *logName)
{
    // An empty log name is refused because it would drop the part of the pattern that tells one
    // log from another.
    if (name == nullptr || logName == nullptr || logName[0] == '\0') return DDS_BOOLEAN_FALSE;
    prefix = orEmpty(prefix);
    const size_t prefixLength = strlen(prefix);
    const size_t logLength = strlen(logName);
    if (strncmp(name, prefix, prefixLength) != 0) return DDS_BOOLEAN_FALSE;
    const char *rest = name + prefixLength;
    if (strncmp(rest, "LG", 2) != 0 || strncmp(rest + 2, logName, logLength) != 0) return DDS_BOOLEAN_FALSE;
    rest += 2 + logLength;
    if (rest[0] == '_') {
        const char *digits = ++rest;
        while (*rest >= '0' && *rest <= '9') ++rest;
        // An underscore without digits is not a name filePath produces.
        if (rest == digits) return DDS_BOOLEAN_FALSE;
    }
    // The rest must be exactly the extension, so longer names that merely begin like a log file
    // are left alone.
    return strcmp(rest, ".db") == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Deletes the bookmark file and all segments of one guid by listing the directory, so it needs no
// log object and no stored positions. A log with this guid must not be in use meanwhile. Failures
// are logged and the remaining files are still tried.
void PERSISTENCEServiceTopicLog_purge(PERSISTENCEDatabaseManager *manager, const DDS_Octet virtualGuid[16])
{
    if (manager == nullptr || manager->storage == nullptr || virtualGuid == nullptr) return;
    char logName[MIG_RTPS_GUID_BASE32_LENGTH + 1];
    if (!MIGRtpsGuid_toBase32(virtualGuid, logName, sizeof(logName))) return;
    const PERSISTENCECfgFileDatabaseCx *storage = manager->storage;
    const char *directory = orEmpty(storage->directory);
    const char *separator = directory[0] != '\0' ? "/" : "";
    // An empty name cannot be opened as a directory, so the working directory is listed instead.
    // The paths below stay relative and refer to the same place.
    DIR *dir = opendir(directory[0] != '\0' ? directory : ".");
    if (dir == nullptr) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "list log directory");
        return;
    }
    while (const struct dirent *entry = readdir(dir)) {
        if (!PERSISTENCEServiceTopicLog_isLogFile(entry) ||
            !PERSISTENCEServiceTopicLog_isFileOfLog(entry->d_name, storage->file_prefix, logName))
            continue;
        char path[PERSISTENCE_DATABASE_PATH_MAX + 1];
        const int n = std::snprintf(path, sizeof(path), "%s%s%s", directory, separator, entry->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "log file path too long");
            continue;
        }
        struct stat st;
        // lstat does not follow a symbolic link, so links and directories with a matching name are
        // skipped.
        if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (std::remove(path) != 0) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, "remove log file");
        }
    }
    closedir(dir);
}

}  // extern "C"
