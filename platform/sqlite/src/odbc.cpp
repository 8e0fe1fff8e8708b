// The ODBC-subset facade over the SQLite C API (see vesk/sqlite/odbc.h for the contract).
#include "vesk/sqlite/odbc.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"

// Runs ODBC-style calls on SQLite. The handles callers hold are pointers to Env, Dbc and Stmt
// objects that carry a mark, which the entry points check first. SQLConnect parses the connection
// string, vets the path and opens the database; SQLPrepare compiles one statement; binding only
// records addresses, which execute reads and SQLFetch writes through. Failures are kept as a Diag
// in the handle until SQLError collects them. A connection tracks its statements and its
// transaction, so connect before allocating statements and disconnect before freeing the
// connection. The allocator and the function-table registry are process-wide, each under its own
// mutex.
QEL_LOG_MODULE_DEFINE(QELSQLITE_g_logModule, "SQLITE", 0x2D0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

namespace {

// The three marks must differ from each other: as_handle tells the handle types apart by them
// alone, so equal marks would let a connection pass as a statement.
constexpr uint32_t k_env_magic = 0x454e5631;  // "ENV1"
constexpr uint32_t k_dbc_magic = 0x44424331;  // "DBC1"
constexpr uint32_t k_stmt_magic = 0x53544d31; // "STM1"

// ---- Allocator -----------------------------------------------------------------------------

std::mutex g_alloc_mutex;
// Guarded by g_alloc_mutex. Both members are non-null at all times, because SQLSetAllocator
// refuses an allocator with one missing.
DLDRIVERSqlAllocator g_alloc{malloc, free};

// Returns a copy, so that the lock is not held while the allocator runs and so that allocate and
// release come from the same setting even if SQLSetAllocator is called in between.
DLDRIVERSqlAllocator current_allocator()
{
    std::lock_guard<std::mutex> lk(g_alloc_mutex);
    return g_alloc;
}

// Handles are C++ objects placed in memory from the allocator in force when they were made.
template <typename T>
T *make_handle()
{
    const DLDRIVERSqlAllocator a = current_allocator();
    void *m = a.allocate(sizeof(T));
    if (m == nullptr) {
        return nullptr;
    }
    // The constructor sets the mark and leaves release null, so release is filled in afterwards.
    // It is kept in the handle so that the memory goes back to the allocator it came from,
    // whichever is installed by then.
    T *h = new (m) T();
    h->release = a.release;
    return h;
}

template <typename T>
void free_handle(T *h)
{
    // Copied out first, because the object that holds the pointer is gone after the destructor
    // call.
    void (*release)(void *) = h->release;
    h->magic = 0;
    h->~T();
    release(h);
}

// ---- Diagnostics ----------------------------------------------------------------------------

struct Diag {
    // True while an error waits for SQLError. clear() resets this flag alone; the old state and
    // text stay in the object but are not handed out.
    bool set = false;
    // Five characters and the closing NUL; SQLError copies all six bytes.
    char state[6] = {0};
    int native = 0;
    std::string message;
    void put(const char *st, int code, std::string text)
    {
        set = true;
        snprintf(state, sizeof state, "%s", st);
        native = code;
        message = std::move(text);
    }
    void clear() { set = false; }
};

// Carries diagnostics for failures that have no connection to hold them, such as SQLAllocConnect
// running out of memory.
struct Env {
    uint32_t magic = k_env_magic;
    void (*release)(void *) = nullptr;
    Diag diag;
};

struct Stmt;

// One connection. db is non-null exactly while it is open, and the entry points use it as that
// test; SQLConnect may be called again after SQLDisconnect has set it back to null.
struct Dbc {
    uint32_t magic = k_dbc_magic;
    void (*release)(void *) = nullptr;
    Env *env = nullptr;
    Diag diag;
    sqlite3 *db = nullptr;
    std::string path;
    // When false, begin_if_needed opens a transaction before the next statement; it stays open
    // until SQLTransact, SQLEndTran, a switch back to autocommit or SQLDisconnect ends it.
    bool autocommit = true;
    // Overrides autocommit being off: begin_if_needed then opens nothing and end_transaction
    // answers success without running a statement.
    bool no_txn = false;
    const char *vacuum = nullptr; // statement run when disconnecting, or none
    FILE *trace = nullptr;
    // The statements allocated here and not yet dropped. close_db walks the set to finalise them,
    // so a Stmt must leave it before its memory is released.
    std::set<Stmt *> stmts;
    // BEGIN, COMMIT and ROLLBACK, prepared once: a connection without autocommit runs one of
    // them around every transaction.
    sqlite3_stmt *txn[3] = {nullptr, nullptr, nullptr};
};

// Where a parameter is read from or a column is written to. It holds addresses, not values, so the
// caller's value and indicator must stay valid for as long as the statement is executed or fetched
// with them.
struct Binding {
    // False for the gaps that appear when a higher number is bound first: binding parameter 3
    // alone makes three entries, of which 1 and 2 are unbound.
    bool bound = false;
    SQLSMALLINT c_type = 0;
    SQLSMALLINT sql_type = 0;
    SQLPOINTER value = nullptr;
    SQLLEN buffer_length = 0;
    SQLLEN *indicator = nullptr;
};

// One statement handle. st is null before a successful prepare and again after the connection was
// closed, while params and cols outlive both, so bindings may be made before SQLPrepare and are
// kept when another text is prepared.
struct Stmt {
    uint32_t magic = k_stmt_magic;
    void (*release)(void *) = nullptr;
    Dbc *dbc = nullptr;
    Diag diag;
    sqlite3_stmt *st = nullptr;
    bool no_data_when_unchanged = false; // UPDATE / DELETE
    std::vector<Binding> params;
    std::vector<Binding> cols;
    // Where the cursor stands. For a query with two rows, execute steps to row 1 and sets
    // RowPending; the first SQLFetch only copies that row and sets Rows; the second steps to row
    // 2; the third finds the end, sets Done and answers SQL_NO_DATA. Idle means there is nothing
    // to fetch from.
    enum class State { Idle, RowPending, Rows, Done } state = State::Idle;
};

// The handle as a T when it carries T's mark, else null (a wrong or freed handle is refused
// as far as its memory still says so).
template <typename T>
T *as_handle(SQLHANDLE h, uint32_t magic)
{
    // The mark is read through the pointer before the type is known, so a non-null handle has to
    // point at readable memory.
    T *x = static_cast<T *>(h);
    return x != nullptr && x->magic == magic ? x : nullptr;
}
Env *as_env(SQLHANDLE h) { return as_handle<Env>(h, k_env_magic); }
Dbc *as_dbc(SQLHANDLE h) { return as_handle<Dbc>(h, k_dbc_magic); }
Stmt *as_stmt(SQLHANDLE h) { return as_handle<Stmt>(h, k_stmt_magic); }

// The error text of SQLite for db, naming the file when it is not a database or is damaged.
std::string sqlite_text(Dbc *d, int rc)
{
    // While the connection is open the text is that of its latest failed call, so this must run
    // before close_db; afterwards only SQLite's generic text for the code is left.
    std::string text = d != nullptr && d->db != nullptr ? sqlite3_errmsg(d->db) : sqlite3_errstr(rc);
    // The connection reports extended codes, which carry the primary code in the low byte.
    const int primary = rc & 0xFF;
    if (d != nullptr && (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_CANTOPEN)) {
        text += ": \"" + d->path + "\"";
    }
    return text;
}

// Maps an SQLite code to a five-character SQLSTATE by its primary code. A unique-key violation
// arrives as the extended code 2067, and 2067 & 0xFF is 19, SQLITE_CONSTRAINT, so the answer is
// "23000". Codes without a case of their own become the general "HY000".
const char *state_of(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT: return "23000";
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "HYT00";
    case SQLITE_NOMEM: return "HY001";
    case SQLITE_TOOBIG: return "22001";
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return "08001";
    default: return "HY000";
    }
}

// Records an SQLite failure in the statement, with the SQLite code as the native error. Call it
// before anything else runs on the connection, which could replace the message.
SQLRETURN stmt_error(Stmt *s, int rc)
{
    s->diag.put(state_of(rc), rc, sqlite_text(s->dbc, rc));
    return SQL_ERROR;
}

// Records an error the facade found itself; its native code is 0 since no SQLite call failed.
SQLRETURN fail(Diag &d, const char *state, std::string text)
{
    d.put(state, 0, std::move(text));
    return SQL_ERROR;
}

// ---- Connection string ----------------------------------------------------------------------

struct Options {
    std::string database;
    int timeout_ms = 100000;
    const char *sync = nullptr;
    const char *journal = nullptr;
    bool no_create = false;
    bool no_txn = false;
    const char *vacuum = nullptr;
    std::string tracefile;
};

bool iequals(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Answers whether v is one of the accepted words, and the value through out; out is left as it was
// when the word is unknown.
bool parse_bool(const std::string &v, bool *out)
{
    for (const char *t : {"1", "yes", "true", "on"}) {
        if (iequals(v, t)) {
            *out = true;
            return true;
        }
    }
    for (const char *f : {"0", "no", "false", "off"}) {
        if (iequals(v, f)) {
            *out = false;
            return true;
        }
    }
    return false;
}

// One of the fixed words, as our own constant text (never the caller's).
const char *pick_word(const std::string &v, std::initializer_list<const char *> words)
{
    for (const char *w : words) {
        if (iequals(v, w)) {
            return w;
        }
    }
    return nullptr;
}

// Walks the text pair by pair, with pos at the start of the next one. For "Database=a;;NoTXN=1"
// the first pair ends at the semicolon at 10, pos becomes 11 and finds a semicolon at once, so the
// empty pair is skipped, and "NoTXN=1" starts at 12. It ends at the text's length 19, which sets
// pos to 20 and stops the loop. On failure error is set and o may be partly filled.
bool parse_connection_string(const std::string &text, Options *o, std::string *error)
{
    static const char *const k_names[] = {"Database", "Timeout", "SyncPragma", "JournalMode", "NoCreat", "NoTXN",
                                          "Vacuum", "Tracefile", "StepAPI", "ShortNames", "LongNames", "NoWCHAR",
                                          "DSN"};
    std::set<std::string> seen;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eq = text.find('=', pos);
        size_t semi = text.find(';', pos);
        // Also covers a closing semicolon, after which pos equals the length and the loop ends.
        if (semi == pos || pos == text.size()) { // empty pair
            if (pos == text.size()) break;
            pos = semi + 1;
            continue;
        }
        // A semicolon before the next equals sign means that the sign belongs to a later pair and
        // this one has none.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            *error = "connection string: \"" + text.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos) +
                     "\" is not name=value";
            return false;
        }
        // Spaces around the name are dropped; spaces in the value are kept.
        std::string name = text.substr(pos, eq - pos);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        std::string value;
        size_t next;
        // In braces a value may contain semicolons, so its end is found by the closing brace and
        // semi is not used. The brace must be followed by a semicolon or the end of the text, and
        // a value cannot itself contain a closing brace.
        if (eq + 1 < text.size() && text[eq + 1] == '{') {
            const size_t close = text.find('}', eq + 2);
            if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ';')) {
                *error = "connection string: unterminated or malformed {value} of \"" + name + "\"";
                return false;
            }
            value = text.substr(eq + 2, close - eq - 2);
            next = close + 1;
        } else {
            next = semi == std::string::npos ? text.size() : semi;
            value = text.substr(eq + 1, next - eq - 1);
        }
        pos = next + 1;
        // Set to the spelling in k_names, so that the strcmp chain below works for a name written
        // in other case and "database=x;DATABASE=y" is caught as given twice.
        const char *known = nullptr;
        for (const char *k : k_names) {
            if (iequals(name, k)) known = k;
        }
        if (known == nullptr) {
            *error = "connection string: unknown attribute \"" + name + "\"";
            return false;
        }
        if (!seen.insert(known).second) {
            *error = std::string("connection string: attribute \"") + known + "\" given more than once";
            return false;
        }
        bool flag = false;
        const std::string bad = std::string("connection string: invalid value for \"") + known + "\"";
        if (strcmp(known, "Database") == 0) {
            o->database = value;
        } else if (strcmp(known, "DSN") == 0) {
            QELLog_warn(&QELSQLITE_g_logModule, 0x1, &QEL_LOG_ANY_s,
                        "connection string: the DSN attribute is ignored (no driver manager)");
        } else if (strcmp(known, "Timeout") == 0) {
            char *end = nullptr;
            errno = 0;
            // An empty value never reaches strtol, so end is null in that case; the check below
            // tests for emptiness before it reads *end. Text after the digits, as in "5s", is
            // refused, and so is a number above INT_MAX.
            const long v = value.empty() ? -1 : strtol(value.c_str(), &end, 10);
            if (value.empty() || errno != 0 || *end != '\0' || v < 0 || v > INT_MAX) {
                *error = bad;
                return false;
            }
            o->timeout_ms = (int)v;
        } else if (strcmp(known, "SyncPragma") == 0) {
            o->sync = pick_word(value, {"OFF", "NORMAL", "FULL", "EXTRA"});
            if (o->sync == nullptr) {
                *error = bad;
                return false;
            }
        } else if (strcmp(known, "JournalMode") == 0) {
            o->journal = pick_word(value, {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
            if (o->journal == nullptr) {
                *error = bad;
                return false;
            }
        } else if (strcmp(known, "Vacuum") == 0) {
            // A boolean, or the storage configuration's words: NONE, INCREMENTAL or FULL.
            const char *word = pick_word(value, {"NONE", "INCREMENTAL", "FULL"});
            if (word != nullptr) {
                o->vacuum = strcmp(word, "NONE") == 0 ? nullptr
                            : strcmp(word, "FULL") == 0 ? "VACUUM"
                                                        : "PRAGMA incremental_vacuum";
            } else if (parse_bool(value, &flag)) {
                o->vacuum = flag ? "VACUUM" : nullptr;
            } else {
                *error = bad;
                return false;
            }
        } else if (strcmp(known, "Tracefile") == 0) {
            if (value.empty()) {
                *error = bad;
                return false;
            }
            o->tracefile = value;
        } else {
            // The rest of the known names are booleans. Each is checked, but only NoCreat and
            // NoTXN are stored.
            if (!parse_bool(value, &flag)) {
                *error = bad;
                return false;
            }
            if (strcmp(known, "NoCreat") == 0) o->no_create = flag;
            if (strcmp(known, "NoTXN") == 0) o->no_txn = flag;
        }
    }
    if (o->database.empty()) {
        *error = "connection string: no Database attribute";
        return false;
    }
    return true;
}

bool is_prefix_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool is_base32_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V'); }

// "<prefix>(WH|RS|LG)<base-32>[_<n>].db" or "<prefix>GroupInfo.db".
bool allowed_file_name(const std::string &name)
{
    // At least one character before ".db"; the size test also keeps the compare position from
    // going below zero.
    if (name.size() < 4 || name.compare(name.size() - 3, 3, ".db") != 0) {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - 3);
    // Checked for the whole stem first, so that GroupInfo names and marker names have the same
    // limits on their prefix.
    for (char c : stem) {
        if (!is_prefix_char(c)) return false;
    }
    if (stem.size() >= 9 && stem.compare(stem.size() - 9, 9, "GroupInfo") == 0) {
        return true;
    }
    // Strip an optional "_<n>" suffix, then find a marker followed by base-32 text to the end.
    std::string core = stem;
    const size_t us = core.rfind('_');
    // Only digits count as the suffix: "appWH0A_12" becomes "appWH0A", while "my_appWH1" keeps its
    // underscore, which belongs to the prefix.
    if (us != std::string::npos && us + 1 < core.size() &&
        std::all_of(core.begin() + (long)us + 1, core.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        core.erase(us);
    }
    // Tries each position because the prefix may contain marker letters itself. In "WHWH01" the
    // marker at 0 is followed by "WH01", and W is beyond V, so it fails; the one at 2 is followed
    // by "01" and passes. The bound i + 2 < size demands at least one character after the marker.
    for (size_t i = 0; i + 2 < core.size(); i++) {
        const std::string marker = core.substr(i, 2);
        if (marker != "WH" && marker != "RS" && marker != "LG") continue;
        if (std::all_of(core.begin() + (long)i + 2, core.end(), is_base32_char)) {
            return true;
        }
    }
    return false;
}

// Vets a path before SQLite sees it, for SQLConnect and the checkpointer: length, file name, then
// directory. Whether the file itself exists is left to the open call.
bool check_path(const std::string &path, std::string *error)
{
    // PATH_MAX includes the closing NUL, so the longest path accepted has PATH_MAX - 1 characters.
    if (path.size() >= PATH_MAX) {
        *error = "database path longer than " + std::to_string(PATH_MAX - 1) + " characters";
        return false;
    }
    const size_t slash = path.rfind('/');
    // "appWH1.db" gives the directory ".", "/appWH1.db" gives "/" and "/data/appWH1.db" gives
    // "/data". Without the case for 0 a file in the root would give an empty directory name, which
    // stat refuses.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!allowed_file_name(base)) {
        *error = "database file name \"" + base + "\" is not one this service opens";
        return false;
    }
    struct stat sb;
    if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        *error = "database directory \"" + dir + "\" does not exist";
        return false;
    }
    return true;
}

// Turns a text argument with its length into a string. Null gives an empty string, and any
// negative length, not SQL_NTS alone, means that the text ends at its NUL.
std::string text_arg(const SQLCHAR *p, SQLINTEGER length)
{
    if (p == nullptr) return std::string();
    if (length == SQL_NTS || length < 0) return std::string(reinterpret_cast<const char *>(p));
    return std::string(reinterpret_cast<const char *>(p), (size_t)length);
}

// Runs BEGIN (0), COMMIT (1) or ROLLBACK (2) through the connection's prepared statement.
bool exec_txn(Dbc *d, int which, int *rc_out)
{
    static const char *const k_sql[3] = {"BEGIN", "COMMIT", "ROLLBACK"};
    // A reference into d->txn, so the statement prepared on first use is stored there and used
    // again for later transactions. After a failed prepare it is null and the next call tries
    // again.
    sqlite3_stmt *&st = d->txn[which];
    int rc = st == nullptr ? sqlite3_prepare_v2(d->db, k_sql[which], -1, &st, nullptr) : SQLITE_OK;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        // Without the reset the statement could not start afresh for the next transaction. The
        // result of the step is already in rc.
        sqlite3_reset(st);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    *rc_out = rc;
    return rc == SQLITE_OK;
}

// Runs SQL that returns nothing the caller needs. SQLite's message copy is freed here because
// callers take the text from the connection through sqlite_text.
bool exec_simple(Dbc *d, const char *sql, int *rc_out)
{
    char *msg = nullptr;
    const int rc = sqlite3_exec(d->db, sql, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    *rc_out = rc;
    return rc == SQLITE_OK;
}

// Finalises the statements, then the transaction statements, then closes the database:
// sqlite3_close_v2 keeps a connection alive as long as an unfinalised statement belongs to it.
// Each pointer is set to null, so the Stmt handles stay usable for SQLFreeStmt and the function
// may run on a half-opened connection, as SQLConnect's failure paths need.
void close_db(Dbc *d)
{
    for (Stmt *s : d->stmts) {
        if (s->st != nullptr) {
            sqlite3_finalize(s->st);
            s->st = nullptr;
        }
        s->state = Stmt::State::Idle;
    }
    for (sqlite3_stmt *&st : d->txn) {
        sqlite3_finalize(st);
        st = nullptr;
    }
    if (d->db != nullptr) {
        sqlite3_close_v2(d->db);
        d->db = nullptr;
    }
    if (d->trace != nullptr) {
        fclose(d->trace);
        d->trace = nullptr;
    }
}

// Opens a transaction before a statement when autocommit is off.
int begin_if_needed(Dbc *d)
{
    // sqlite3_get_autocommit answers 0 inside a transaction. The first statement after a commit
    // therefore runs BEGIN, and those after it find the transaction open and join it.
    if (d->autocommit || d->no_txn || !sqlite3_get_autocommit(d->db)) {
        return SQLITE_OK;
    }
    int rc;
    exec_txn(d, 0, &rc);
    return rc;
}

// Shared by SQLTransact, SQLEndTran and the switch to autocommit. When a COMMIT fails because the
// database is busy, SQLite keeps the transaction open, so the caller can try again or roll back.
SQLRETURN end_transaction(Dbc *d, SQLSMALLINT completion)
{
    if (d->db == nullptr) {
        return fail(d->diag, "08003", "connection not open");
    }
    // With no transaction open there is nothing to end, and that counts as success; callers may
    // commit without knowing whether a statement ran.
    if (d->no_txn || sqlite3_get_autocommit(d->db)) {
        return SQL_SUCCESS;
    }
    int rc;
    if (!exec_txn(d, completion == SQL_ROLLBACK ? 2 : 1, &rc)) {
        d->diag.put(state_of(rc), rc, sqlite_text(d, rc));
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

bool known_sql_type(SQLSMALLINT t)
{
    switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_BINARY: case SQL_VARBINARY:
    case SQL_LONGVARBINARY: case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT:
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
        return true;
    default:
        return false;
    }
}

// Gives three kinds of answer: the bytes of a fixed-size type, 0 for text and binary, whose length
// comes with the binding, and SIZE_MAX for a type that is not supported. The bind functions refuse
// SIZE_MAX, so a stored binding has a known type.
size_t c_size(SQLSMALLINT c)
{
    switch (c) {
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: return 4;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_DOUBLE: return 8;
    case SQL_C_FLOAT: return 4;
    case SQL_C_CHAR: case SQL_C_BINARY: return 0; // variable
    default: return SIZE_MAX;
    }
}

// Hands one parameter's current value to SQLite and answers an SQLite code; index counts from 1.
// The value is read from the caller's address now, at execution, not when it was bound.
int bind_one(Stmt *s, int index, const Binding &b)
{
    sqlite3_stmt *st = s->st;
    // A statement without result columns runs to its end inside SQLExecute, so SQLite may read
    // text and binary values where they are; a query reads them while rows are fetched, after
    // the caller may have changed its buffers, so it gets copies.
    const sqlite3_destructor_type keep = sqlite3_column_count(st) == 0 ? SQLITE_STATIC : SQLITE_TRANSIENT;
    if (b.indicator != nullptr && *b.indicator == SQL_NULL_DATA) {
        return sqlite3_bind_null(st, index);
    }
    const void *v = b.value;
    // A null address binds NULL even when no indicator says so.
    if (v == nullptr) {
        return sqlite3_bind_null(st, index);
    }
    switch (b.c_type) {
    case SQL_C_CHAR: {
        const char *t = static_cast<const char *>(v);
        size_t n;
        // With a buffer length the search for the NUL stops there, so a full buffer of 64
        // characters without a NUL gives 64. Without one the text must be terminated.
        if (b.indicator == nullptr || *b.indicator == SQL_NTS) {
            n = b.buffer_length > 0 ? strnlen(t, (size_t)b.buffer_length) : strlen(t);
        } else if (*b.indicator >= 0) {
            n = (size_t)*b.indicator;
        } else {
            return SQLITE_MISUSE;
        }
        if (n > (size_t)INT_MAX) return SQLITE_TOOBIG;
        return sqlite3_bind_text(st, index, t, (int)n, keep);
    }
    case SQL_C_BINARY: {
        // Binary data has no terminator, so SQL_NTS is a misuse here and the length comes from the
        // indicator or else the buffer length.
        SQLLEN n = b.indicator != nullptr ? *b.indicator : b.buffer_length;
        if (n < 0) return SQLITE_MISUSE;
        if ((unsigned long)n > (unsigned long)INT_MAX) return SQLITE_TOOBIG;
        return sqlite3_bind_blob(st, index, v, (int)n, keep);
    }
    // The numbers are copied with memcpy because the caller's address need not be aligned for the
    // type. Each is read with its own width and sign and then widened to SQLite's 64-bit integer.
    case SQL_C_LONG: case SQL_C_SLONG: { int32_t x; memcpy(&x, v, 4); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_ULONG: { uint32_t x; memcpy(&x, v, 4); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_SHORT: case SQL_C_SSHORT: { int16_t x; memcpy(&x, v, 2); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_USHORT: { uint16_t x; memcpy(&x, v, 2); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_TINYINT: case SQL_C_STINYINT: { int8_t x; memcpy(&x, v, 1); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_UTINYINT: { uint8_t x; memcpy(&x, v, 1); return sqlite3_bind_int64(st, index, x); }
    case SQL_C_SBIGINT: { int64_t x; memcpy(&x, v, 8); return sqlite3_bind_int64(st, index, x); }
    // SQLite integers are signed, so values from 2^63 up are stored as negative: 2^64 - 1 becomes
    // -1. Reading the column into eight bytes gives the same bits back, but comparisons and ORDER
    // BY in SQL see the negative number.
    case SQL_C_UBIGINT: { uint64_t x; memcpy(&x, v, 8); return sqlite3_bind_int64(st, index, (sqlite3_int64)x); }
    case SQL_C_DOUBLE: { double x; memcpy(&x, v, 8); return sqlite3_bind_double(st, index, x); }
    case SQL_C_FLOAT: { float x; memcpy(&x, v, 4); return sqlite3_bind_double(st, index, x); }
    default: return SQLITE_MISUSE;
    }
}

// Copies the current row into the bound columns; SQL_SUCCESS_WITH_INFO when a value was cut.
SQLRETURN fill_columns(Stmt *s)
{
    bool truncated = false;
    const int n = sqlite3_column_count(s->st);
    // cols may be longer or shorter than the result: columns without a binding are skipped, and a
    // bound column past the last one is an error.
    for (size_t i = 0; i < s->cols.size(); i++) {
        const Binding &b = s->cols[i];
        if (!b.bound) continue;
        const int c = (int)i;
        if (c >= n) {
            return fail(s->diag, "07009", "column " + std::to_string(i + 1) + " is not in the result");
        }
        // The type is asked before the value, since the text and blob calls below may convert it,
        // after which SQLite no longer defines the type.
        if (sqlite3_column_type(s->st, c) == SQLITE_NULL) {
            // Without an indicator there is no way to tell the caller about a NULL, so the fetch
            // fails instead of leaving an old value in the buffer.
            if (b.indicator == nullptr) {
                return fail(s->diag, "22002", "column " + std::to_string(i + 1) + " is NULL and has no indicator");
            }
            *b.indicator = SQL_NULL_DATA;
            continue;
        }
        void *v = b.value;
        switch (b.c_type) {
        case SQL_C_CHAR: {
            // The text call must come before the byte count, because it may convert the value and
            // so change its length.
            const unsigned char *t = sqlite3_column_text(s->st, c);
            const size_t len = (size_t)sqlite3_column_bytes(s->st, c);
            // The full length, even when the value is cut below, so the caller can see how large a
            // buffer it needs. With no buffer at all this is the only answer.
            if (b.indicator != nullptr) *b.indicator = (SQLLEN)len;
            if (v != nullptr && b.buffer_length > 0) {
                // One byte is kept for the NUL. With a buffer of 5, the text "abcdefg" gives
                // "abcd" and a NUL, the indicator says 7 and the fetch answers
                // SQL_SUCCESS_WITH_INFO; a text of 4 characters fits whole.
                const size_t room = (size_t)b.buffer_length - 1;
                const size_t k = std::min(room, len);
                if (t != nullptr) memcpy(v, t, k);
                static_cast<char *>(v)[k] = '\0';
                truncated = truncated || len > room;
            }
            break;
        }
        case SQL_C_BINARY: {
            const void *t = sqlite3_column_blob(s->st, c);
            const size_t len = (size_t)sqlite3_column_bytes(s->st, c);
            if (b.indicator != nullptr) *b.indicator = (SQLLEN)len;
            if (v != nullptr && b.buffer_length > 0) {
                const size_t k = std::min((size_t)b.buffer_length, len);
                // SQLite returns null for a blob of length zero, which memcpy must not be given.
                if (t != nullptr) memcpy(v, t, k);
                truncated = truncated || len > (size_t)b.buffer_length;
            }
            break;
        }
        case SQL_C_DOUBLE: case SQL_C_FLOAT: {
            const double d = sqlite3_column_double(s->st, c);
            if (b.c_type == SQL_C_FLOAT) { float f = (float)d; memcpy(v, &f, 4); } else { memcpy(v, &d, 8); }
            if (b.indicator != nullptr) *b.indicator = (SQLLEN)c_size(b.c_type);
            break;
        }
        default: {
            // Only the integer types get here, and only their width matters: the low bytes are the
            // same for signed and unsigned. An unsigned byte 200 is stored as int8_t -56, whose
            // bits, 0xC8, the caller reads as 200 again.
            const sqlite3_int64 x = sqlite3_column_int64(s->st, c);
            switch (c_size(b.c_type)) {
            case 1: { int8_t y = (int8_t)x; memcpy(v, &y, 1); break; }
            case 2: { int16_t y = (int16_t)x; memcpy(v, &y, 2); break; }
            case 4: { int32_t y = (int32_t)x; memcpy(v, &y, 4); break; }
            default: memcpy(v, &x, 8); break;
            }
            if (b.indicator != nullptr) *b.indicator = (SQLLEN)c_size(b.c_type);
            break;
        }
        }
    }
    if (truncated) {
        s->diag.put("01004", 0, "string data, right truncated");
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

void trace_statement(Stmt *s)
{
    FILE *f = s->dbc->trace;
    if (f == nullptr) return;
    // The statement text as prepared: placeholders stay placeholders, bound values never appear.
    const char *sql = sqlite3_sql(s->st);
    fprintf(f, "%s;\n", sql != nullptr ? sql : "");
    // Flushed after each line, so the file shows a statement even if the process ends while it
    // runs.
    fflush(f);
}

bool starts_with_word(const char *sql, const char *word)
{
    while (*sql == ' ' || *sql == '\t' || *sql == '\n' || *sql == '\r') sql++;
    const size_t n = strlen(word);
    // The character after the word must not be a letter, so "delete from t" matches DELETE and
    // "UPDATES" does not match UPDATE. Reading sql[n] is in range because the first n characters
    // have matched, so at worst it is the NUL.
    return strncasecmp(sql, word, n) == 0 && !((sql[n] >= 'A' && sql[n] <= 'Z') || (sql[n] >= 'a' && sql[n] <= 'z'));
}

// Replaces the handle's statement with a newly compiled one. The old one is finalised first, so
// after a failure the handle has no statement at all and SQLExecute answers "HY010". Bindings are
// left alone and apply to the new text.
SQLRETURN prepare(Stmt *s, const std::string &sql)
{
    if (s->dbc->db == nullptr) {
        return fail(s->diag, "08003", "connection not open");
    }
    if (s->st != nullptr) {
        sqlite3_finalize(s->st);
        s->st = nullptr;
    }
    s->state = Stmt::State::Idle;
    const char *tail = nullptr;
    // The length passed includes the closing NUL, which lets SQLite use the text without first
    // copying it. tail is set to where the first statement ends.
    const int rc = sqlite3_prepare_v2(s->dbc->db, sql.c_str(), (int)sql.size() + 1, &s->st, &tail);
    if (rc != SQLITE_OK) {
        if (s->st != nullptr) sqlite3_finalize(s->st);
        s->st = nullptr;
        return stmt_error(s, rc);
    }
    // SQLite reports success without a statement when the text holds only blanks or comments.
    if (s->st == nullptr) {
        return fail(s->diag, "42000", "empty statement");
    }
    // One statement per call: text after it (another statement) is refused, never run.
    for (const char *t = tail; t != nullptr && *t != '\0'; t++) {
        // "DELETE FROM t; ;" passes, while "DELETE FROM t; SELECT 1" stops at the S and nothing of
        // it is run.
        if (*t != ' ' && *t != '\t' && *t != '\n' && *t != '\r' && *t != ';') {
            sqlite3_finalize(s->st);
            s->st = nullptr;
            return fail(s->diag, "42000", "more than one statement in one call");
        }
    }
    // Decided once from the text, so that execute need not look at the SQL again.
    s->no_data_when_unchanged = starts_with_word(sql.c_str(), "UPDATE") || starts_with_word(sql.c_str(), "DELETE");
    return SQL_SUCCESS;
}

// Resets, binds, opens a transaction if one is due, and takes the first step. A statement without
// rows is finished by that step; a query stops on its first row, which the first SQLFetch then
// copies out. Parameters come before the transaction, so a missing or bad one fails without having
// opened any.
SQLRETURN execute(Stmt *s)
{
    if (s->st == nullptr) {
        return fail(s->diag, "HY010", "no prepared statement");
    }
    // Every parameter is bound again below, so the old bindings need no clearing.
    sqlite3_reset(s->st);
    s->state = Stmt::State::Idle;
    const int nparams = sqlite3_bind_parameter_count(s->st);
    for (int i = 0; i < nparams; i++) {
        // Only as many parameters as the statement has are looked at; bindings beyond that are
        // ignored and may remain from an earlier text.
        if ((size_t)i >= s->params.size() || !s->params[(size_t)i].bound) {
            return fail(s->diag, "07002", "parameter " + std::to_string(i + 1) + " is not bound");
        }
        const int rc = bind_one(s, i + 1, s->params[(size_t)i]);
        if (rc != SQLITE_OK) {
            return stmt_error(s, rc);
        }
    }
    int rc = begin_if_needed(s->dbc);
    if (rc != SQLITE_OK) {
        return stmt_error(s, rc);
    }
    trace_statement(s);
    rc = sqlite3_step(s->st);
    if (rc == SQLITE_ROW) {
        s->state = Stmt::State::RowPending;
        return SQL_SUCCESS;
    }
    if (rc == SQLITE_DONE) {
        s->state = Stmt::State::Done;
        // The change count is asked for only after an UPDATE or DELETE, because after other
        // statements, such as CREATE, sqlite3_changes still gives the count of an earlier one.
        return s->no_data_when_unchanged && sqlite3_changes(s->dbc->db) == 0 ? SQL_NO_DATA : SQL_SUCCESS;
    }
    // The message is taken before the reset. The state is still Idle from above, so a fetch after
    // a failed execution answers "24000".
    const SQLRETURN r = stmt_error(s, rc);
    sqlite3_reset(s->st);
    return r;
}

// Guards g_registry, which holds the addresses of initialised tables. The tables belong to their
// callers, so one must be finalised before its memory goes away, or lookup would read and return a
// stale address.
std::mutex g_registry_mutex;
std::set<const QELSqliteOdbcDriver *> g_registry;

} // namespace

extern "C" {

void DLDRIVERSqlAllocator_initialize(DLDRIVERSqlAllocator *allocator)
{
    if (allocator == nullptr) return;
    // The platform heap is malloc underneath (its structures are freed with free too).
    allocator->allocate = malloc;
    allocator->release = free;
}

SQLRETURN SQLSetAllocator(const DLDRIVERSqlAllocator *allocator)
{
    std::lock_guard<std::mutex> lk(g_alloc_mutex);
    if (allocator == nullptr) {
        g_alloc = DLDRIVERSqlAllocator{malloc, free};
        return SQL_SUCCESS;
    }
    // Half an allocator is refused and the one in force stays, so make_handle and free_handle can
    // call both functions without a test.
    if (allocator->allocate == nullptr || allocator->release == nullptr) {
        return SQL_ERROR;
    }
    g_alloc = *allocator;
    return SQL_SUCCESS;
}

SQLRETURN SQLAllocEnv(SQLHENV *env)
{
    if (env == nullptr) return SQL_ERROR;
    *env = make_handle<Env>();
    return *env != nullptr ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN SQLAllocConnect(SQLHENV env, SQLHDBC *dbc)
{
    Env *e = as_env(env);
    if (e == nullptr || dbc == nullptr) return SQL_INVALID_HANDLE;
    Dbc *d = make_handle<Dbc>();
    if (d == nullptr) {
        // Reported on the environment, as there is no connection handle to carry the error.
        return fail(e->diag, "HY001", "out of memory");
    }
    d->env = e;
    *dbc = d;
    return SQL_SUCCESS;
}

// Opens the database in steps, each of which undoes the earlier ones on failure, so that db is
// null again and the handle can be used for another try. User and password are not even named, as
// nothing reads them.
SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR *server, SQLSMALLINT server_length, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                     SQLSMALLINT)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr) return SQL_INVALID_HANDLE;
    d->diag.clear();
    if (d->db != nullptr) {
        return fail(d->diag, "08002", "connection already open");
    }
    Options o;
    std::string error;
    if (!parse_connection_string(text_arg(server, server_length), &o, &error)) {
        return fail(d->diag, "08001", error);
    }
    if (!check_path(o.database, &error)) {
        return fail(d->diag, "08001", error);
    }
    d->path = o.database;
    // FULLMUTEX makes SQLite serialise calls on this connection. That covers SQLite's own state
    // only; the fields of Dbc and Stmt have no lock.
    const int flags = SQLITE_OPEN_READWRITE | (o.no_create ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(o.database.c_str(), &d->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. It holds the message, so
        // the text is read first, and it still has to be closed.
        d->diag.put(state_of(rc), rc, sqlite_text(d, rc));
        close_db(d);
        return SQL_ERROR;
    }
    // From here on codes carry detail in their upper bits, which is why state_of and sqlite_text
    // look at the low byte.
    sqlite3_extended_result_codes(d->db, 1);
    // Set before the first read below, so that this read already waits for another process's lock
    // instead of failing at once.
    sqlite3_busy_timeout(d->db, o.timeout_ms);
    // Read the schema once so that a file that is not a database fails here, before any
    // statement could write to it.
    if (!exec_simple(d, "SELECT count(*) FROM sqlite_master", &rc)) {
        d->diag.put(state_of(rc), rc, sqlite_text(d, rc));
        close_db(d);
        return SQL_ERROR;
    }
    std::string pragma;
    // The words come from pick_word's fixed lists, so no text of the connection string gets into
    // the SQL.
    if (o.journal != nullptr) pragma += std::string("PRAGMA journal_mode=") + o.journal + ";";
    if (o.sync != nullptr) pragma += std::string("PRAGMA synchronous=") + o.sync + ";";
    if (!pragma.empty() && !exec_simple(d, pragma.c_str(), &rc)) {
        d->diag.put(state_of(rc), rc, sqlite_text(d, rc));
        close_db(d);
        return SQL_ERROR;
    }
    if (!o.tracefile.empty()) {
        d->trace = fopen(o.tracefile.c_str(), "a");
        if (d->trace == nullptr) {
            // Saved before close_db, whose calls may change errno.
            const std::string why = strerror(errno);
            close_db(d);
            return fail(d->diag, "08001", "cannot open trace file \"" + o.tracefile + "\": " + why);
        }
    }
    d->no_txn = o.no_txn;
    d->vacuum = o.vacuum;
    return SQL_SUCCESS;
}

SQLRETURN SQLSetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr) return SQL_INVALID_HANDLE;
    d->diag.clear();
    if (attribute != SQL_ATTR_AUTOCOMMIT) {
        return fail(d->diag, "HY092", "unsupported connection attribute " + std::to_string(attribute));
    }
    // The value travels in the pointer itself and is not an address to read from:
    // SQL_AUTOCOMMIT_OFF arrives as a null pointer.
    const SQLULEN v = (SQLULEN)(uintptr_t)value;
    if (v != SQL_AUTOCOMMIT_ON && v != SQL_AUTOCOMMIT_OFF) {
        return fail(d->diag, "HY024", "invalid autocommit value");
    }
    const bool on = v == SQL_AUTOCOMMIT_ON;
    if (on && !d->autocommit && d->db != nullptr) {
        // Switching autocommit on commits the open transaction, as ODBC does.
        const SQLRETURN r = end_transaction(d, SQL_COMMIT);
        // When the commit fails autocommit stays off and the transaction stays as SQLite left it,
        // so the caller can still end it.
        if (r != SQL_SUCCESS) return r;
    }
    // Switching off starts nothing by itself; the next executed statement opens the transaction.
    // It may be set before connecting, and SQLConnect does not change it.
    d->autocommit = on;
    return SQL_SUCCESS;
}

SQLRETURN SQLAllocStmt(SQLHDBC dbc, SQLHSTMT *stmt)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr || stmt == nullptr) return SQL_INVALID_HANDLE;
    d->diag.clear();
    if (d->db == nullptr) {
        return fail(d->diag, "08003", "connection not open");
    }
    Stmt *s = make_handle<Stmt>();
    if (s == nullptr) {
        return fail(d->diag, "HY001", "out of memory");
    }
    s->dbc = d;
    // Registered with the connection, so that SQLDisconnect can finalise the SQLite statement even
    // if the caller never drops the handle.
    d->stmts.insert(s);
    *stmt = s;
    return SQL_SUCCESS;
}

SQLRETURN SQLPrepare(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    if (text == nullptr) return fail(s->diag, "HY009", "no statement text");
    return prepare(s, text_arg(text, length));
}

SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT io_type, SQLSMALLINT c_type,
                           SQLSMALLINT sql_type, SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN buffer_length,
                           SQLLEN *indicator)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    if (number == 0) return fail(s->diag, "07009", "parameter numbers start at 1");
    if (io_type != SQL_PARAM_INPUT) return fail(s->diag, "HY105", "only input parameters are supported");
    if (c_size(c_type) == SIZE_MAX) return fail(s->diag, "HY003", "unsupported C type " + std::to_string(c_type));
    if (!known_sql_type(sql_type)) return fail(s->diag, "HY004", "unsupported SQL type " + std::to_string(sql_type));
    // Grows to the highest number bound and never shrinks here, so parameters can be bound in any
    // order; execute reports those left out.
    if (s->params.size() < number) s->params.resize(number);
    s->params[number - 1u] = Binding{true, c_type, sql_type, value, buffer_length, indicator};
    return SQL_SUCCESS;
}

SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER value, SQLLEN buffer_length,
                     SQLLEN *indicator)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    if (column == 0) return fail(s->diag, "07009", "column numbers start at 1");
    if (c_size(c_type) == SIZE_MAX) return fail(s->diag, "HY003", "unsupported C type " + std::to_string(c_type));
    // Text and binary columns may come without a buffer, in which case a fetch reports the length
    // alone. The fixed-size types are written without a null test in fill_columns, so they need
    // one.
    if (value == nullptr && c_size(c_type) != 0) return fail(s->diag, "HY009", "no buffer for a fixed-size column");
    if (s->cols.size() < column) s->cols.resize(column);
    // With neither a buffer nor an indicator there is nothing to fill, and the column counts as
    // unbound.
    s->cols[column - 1u] = Binding{value != nullptr || indicator != nullptr, c_type, 0, value, buffer_length, indicator};
    return SQL_SUCCESS;
}

SQLRETURN SQLExecute(SQLHSTMT stmt)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    return execute(s);
}

SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR *text, SQLINTEGER length)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    if (text == nullptr) return fail(s->diag, "HY009", "no statement text");
    const SQLRETURN r = prepare(s, text_arg(text, length));
    return r == SQL_SUCCESS ? execute(s) : r;
}

// Moves to the next row and copies it into the bound columns; the state decides whether a step is
// needed.
SQLRETURN SQLFetch(SQLHSTMT stmt)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    switch (s->state) {
    case Stmt::State::Idle:
        return fail(s->diag, "24000", "no open cursor");
    // Must not step again: SQLite restarts a finished statement by itself, and the rows would come
    // a second time.
    case Stmt::State::Done:
        return SQL_NO_DATA;
    case Stmt::State::RowPending:
        // Execute has already stepped to this row; stepping here as well would lose it.
        s->state = Stmt::State::Rows;
        return fill_columns(s);
    case Stmt::State::Rows:
        break;
    }
    const int rc = sqlite3_step(s->st);
    if (rc == SQLITE_ROW) {
        return fill_columns(s);
    }
    // Set for the end and for an error alike, so a fetch after a failed one answers SQL_NO_DATA.
    s->state = Stmt::State::Done;
    if (rc == SQLITE_DONE) {
        return SQL_NO_DATA;
    }
    return stmt_error(s, rc);
}

SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option)
{
    Stmt *s = as_stmt(stmt);
    if (s == nullptr) return SQL_INVALID_HANDLE;
    s->diag.clear();
    switch (option) {
    case SQL_CLOSE:
        // Ends the cursor but keeps the compiled statement and its bindings, so SQLExecute can
        // follow without another SQLPrepare.
        if (s->st != nullptr) sqlite3_reset(s->st);
        s->state = Stmt::State::Idle;
        return SQL_SUCCESS;
    case SQL_UNBIND:
        s->cols.clear();
        return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
        s->params.clear();
        return SQL_SUCCESS;
    case SQL_DROP:
        if (s->st != nullptr) sqlite3_finalize(s->st);
        // Taken out of the connection's set before the memory is released, or close_db would later
        // walk into it.
        s->dbc->stmts.erase(s);
        free_handle(s);
        return SQL_SUCCESS;
    default:
        return fail(s->diag, "HY092", "unsupported option");
    }
}

// Picks the most specific handle given: statement, then connection, then environment. The error is
// cleared once reported, even if the message was cut, so a second call answers SQL_NO_DATA.
SQLRETURN SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR *state, SQLINTEGER *native_error,
                   SQLCHAR *message, SQLSMALLINT message_max, SQLSMALLINT *message_length)
{
    Diag *d = nullptr;
    if (stmt != nullptr) {
        Stmt *s = as_stmt(stmt);
        if (s == nullptr) return SQL_INVALID_HANDLE;
        d = &s->diag;
    } else if (dbc != nullptr) {
        Dbc *c = as_dbc(dbc);
        if (c == nullptr) return SQL_INVALID_HANDLE;
        d = &c->diag;
    } else {
        Env *e = as_env(env);
        if (e == nullptr) return SQL_INVALID_HANDLE;
        d = &e->diag;
    }
    if (!d->set) {
        return SQL_NO_DATA;
    }
    if (state != nullptr) memcpy(state, d->state, 6);
    if (native_error != nullptr) *native_error = d->native;
    // Room is left for the NUL. For a message of 2000 characters and message_max 1024, cap is
    // 1023, so 1023 characters are copied, message_length says 2000 and the answer is
    // SQL_SUCCESS_WITH_INFO.
    const size_t cap = std::min<size_t>(SQL_MAX_MESSAGE_LENGTH - 1, message_max > 0 ? (size_t)message_max - 1 : 0);
    const size_t n = std::min(cap, d->message.size());
    if (message != nullptr && message_max > 0) {
        memcpy(message, d->message.data(), n);
        message[n] = '\0';
    }
    if (message_length != nullptr) *message_length = (SQLSMALLINT)std::min<size_t>(d->message.size(), SHRT_MAX);
    const bool cut = d->message.size() > n;
    d->clear();
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQLTransact(SQLHENV, SQLHDBC dbc, SQLUSMALLINT completion)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr) return SQL_INVALID_HANDLE;
    d->diag.clear();
    return end_transaction(d, (SQLSMALLINT)completion);
}

SQLRETURN SQLEndTran(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT completion)
{
    if (handle_type != SQL_HANDLE_DBC) return SQL_ERROR; // one connection per environment is all we track
    // The environment may be null because SQLTransact looks at the connection alone.
    return SQLTransact(nullptr, handle, (SQLUSMALLINT)completion);
}

// Rolls back, finalises, vacuums and closes, in this order: SQLite refuses to VACUUM inside a
// transaction or while another statement is running. A failed vacuum does not keep the connection
// open; it only turns the answer into SQL_SUCCESS_WITH_INFO.
SQLRETURN SQLDisconnect(SQLHDBC dbc)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr) return SQL_INVALID_HANDLE;
    d->diag.clear();
    if (d->db == nullptr) {
        return fail(d->diag, "08003", "connection not open");
    }
    SQLRETURN r = SQL_SUCCESS;
    if (!sqlite3_get_autocommit(d->db) && !d->no_txn) {
        // An open transaction is rolled back, as ODBC leaves it to the application to commit.
        int rc;
        exec_simple(d, "ROLLBACK", &rc);
    }
    for (Stmt *s : d->stmts) {
        if (s->st != nullptr) {
            sqlite3_finalize(s->st);
            s->st = nullptr;
        }
    }
    if (d->vacuum != nullptr) {
        int rc;
        if (!exec_simple(d, d->vacuum, &rc)) {
            d->diag.put(state_of(rc), rc, sqlite_text(d, rc));
            r = SQL_SUCCESS_WITH_INFO;
        }
    }
    close_db(d);
    return r;
}

SQLRETURN SQLFreeConnect(SQLHDBC dbc)
{
    Dbc *d = as_dbc(dbc);
    if (d == nullptr) return SQL_INVALID_HANDLE;
    // Refused while open, so that the database is closed only through SQLDisconnect, which rolls
    // back and vacuums.
    if (d->db != nullptr) {
        return fail(d->diag, "HY010", "disconnect before freeing the connection");
    }
    // These statements were never dropped. Their SQLite statements are already finalised, since db
    // is null only before a connection or after close_db, so just the handles are left to free.
    for (Stmt *s : std::set<Stmt *>(d->stmts)) {
        free_handle(s);
    }
    free_handle(d);
    return SQL_SUCCESS;
}

SQLRETURN SQLFreeEnv(SQLHENV env)
{
    Env *e = as_env(env);
    if (e == nullptr) return SQL_INVALID_HANDLE;
    free_handle(e);
    return SQL_SUCCESS;
}

int QELSqliteOdbcDriver_initialize(QELSqliteOdbcDriver *t)
{
    if (t == nullptr) return 0;
    t->library = nullptr;
    t->SQLAllocEnv = SQLAllocEnv;
    t->SQLAllocConnect = SQLAllocConnect;
    t->SQLConnect = SQLConnect;
    t->SQLSetConnectAttr = SQLSetConnectAttr;
    t->SQLAllocStmt = SQLAllocStmt;
    t->SQLPrepare = SQLPrepare;
    t->SQLBindParameter = SQLBindParameter;
    t->SQLBindCol = SQLBindCol;
    t->SQLExecute = SQLExecute;
    t->SQLExecDirect = SQLExecDirect;
    t->SQLFetch = SQLFetch;
    t->SQLFreeStmt = SQLFreeStmt;
    t->SQLError = SQLError;
    t->SQLTransact = SQLTransact;
    t->SQLEndTran = SQLEndTran;
    t->SQLDisconnect = SQLDisconnect;
    t->SQLFreeConnect = SQLFreeConnect;
    t->SQLFreeEnv = SQLFreeEnv;
    t->SQLSetAllocator = SQLSetAllocator;
    try {
        // Only adding to the registry can run out of memory here. The table is then filled in but
        // not registered, and its text will not resolve.
        std::lock_guard<std::mutex> lk(g_registry_mutex);
        g_registry.insert(t);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void QELSqliteOdbcDriver_finalize(QELSqliteOdbcDriver *t)
{
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    g_registry.erase(t);
}

int QELSqliteOdbcDriver_to_string(const QELSqliteOdbcDriver *t, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) return 0;
    const int n = snprintf(buffer, size, "%p", static_cast<const void *>(t));
    // snprintf returns the length it needed without the NUL, so a result equal to size was cut and
    // counts as not fitting: 14 characters need a buffer of 15.
    return n > 0 && (size_t)n < size;
}

const QELSqliteOdbcDriver *QELSqliteOdbcDriver_lookup(const char *text)
{
    if (text == nullptr) return nullptr;
    std::lock_guard<std::mutex> lk(g_registry_mutex);
    // Formats each table's address and compares the texts, while the lock keeps the set unchanged.
    // A null table is never registered, so its text finds nothing.
    for (const QELSqliteOdbcDriver *t : g_registry) {
        char buf[32];
        if (QELSqliteOdbcDriver_to_string(t, buf, sizeof buf) && strcmp(buf, text) == 0) {
            return t;
        }
    }
    return nullptr;
}

int QELSqlite_is_allowed_database_name(const char *path)
{
    if (path == nullptr) return 0;
    const std::string p(path);
    // Applies the same length and name rules as check_path, but without touching the file system.
    if (p.size() >= PATH_MAX) return 0;
    const size_t slash = p.rfind('/');
    return allowed_file_name(slash == std::string::npos ? p : p.substr(slash + 1)) ? 1 : 0;
}

struct QELSqliteCheckpointer {
    sqlite3 *db = nullptr;
};

QELSqliteCheckpointer *QELSqliteCheckpointer_open(const char *path)
{
    std::string error;
    if (path == nullptr || !check_path(path, &error)) {
        QELLog_warn(&QELSQLITE_g_logModule, 0x1, &QEL_LOG_ANY_s,
                    ("checkpointer: " + (path == nullptr ? std::string("no file") : error)).c_str());
        return nullptr;
    }
    // Allocated with plain new, not through the handle allocator, and so released with delete.
    auto *c = new (std::nothrow) QELSqliteCheckpointer;
    if (c == nullptr) return nullptr;
    // The connection learns that the file keeps a write-ahead log only when it first reads it:
    // until then a checkpoint would do nothing.
    if (sqlite3_open_v2(path, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(c->db, 5000) != SQLITE_OK ||
        sqlite3_exec(c->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        QELLog_warn(&QELSQLITE_g_logModule, 0x1, &QEL_LOG_ANY_s,
                    ("checkpointer \"" + std::string(path) + "\": " + (c->db != nullptr ? sqlite3_errmsg(c->db) : "cannot open"))
                        .c_str());
        // Also right when the open itself failed: the close function accepts a checkpointer whose
        // db is null or only half opened.
        QELSqliteCheckpointer_close(c);
        return nullptr;
    }
    return c;
}

int QELSqliteCheckpointer_run(QELSqliteCheckpointer *c, int *copied_all)
{
    // Cleared before anything can fail, so the caller never reads an old value.
    if (copied_all != nullptr) *copied_all = 0;
    if (c == nullptr || c->db == nullptr) return 0;
    int log = -1, copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(c->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    // log is the number of frames in the log and copied how many of them are in the file. With 12
    // and 12 the whole log is copied; with 12 and 9 a reader still needs older pages, and the rest
    // waits for a later run.
    if (copied_all != nullptr) *copied_all = rc == SQLITE_OK && log == copied ? 1 : 0;
    // Busy is no failure for this purpose: the answer is true with copied_all at 0, nothing is
    // logged, and the caller simply runs again later.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        QELLog_warn(&QELSQLITE_g_logModule, 0x1, &QEL_LOG_ANY_s,
                    ("checkpoint \"" + std::string(sqlite3_db_filename(c->db, "main")) + "\": " + sqlite3_errmsg(c->db))
                        .c_str());
        return 0;
    }
    return 1;
}

void QELSqliteCheckpointer_close(QELSqliteCheckpointer *c)
{
    if (c == nullptr) return;
    // SQLite accepts a null connection here and does nothing.
    sqlite3_close_v2(c->db);
    delete c;
}

} // extern "C"
