/*
 * Wraps one SQLite connection together with its statements, row iterators, transactions and lock.
 * connect has to succeed before SQL can run; it installs a busy handler that retries without limit
 * and then runs the initialization SQL. Registered iterators sit in the connection's listener
 * list, so that disconnect can have them drop their statements before the handle closes. Failures
 * are thrown as exceptions with the SQLite code, message and SQL text, but destructors and the
 * handle's deleter log them instead.
 */
#include "qel/rodidave/SQLiteConnection.hpp"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "qel/rodidave/util/Path.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"

namespace qel::rodidave {

namespace {

constexpr QELLogMessageTemplate SQLITE_CLOSE_FAILURE_s = {0x29020001, "Error closing SQLite DB; file name = %s\n"};
constexpr QELLogMessageTemplate SQLITE_BUSY_WAIT_s = {0x29020002, "Executing SQLite busy handler: waiting for %s\n"};
constexpr QELLogMessageTemplate SQLITE_BEGIN_WAIT_s = {0x29020003, "Still waiting for the database lock to begin a transaction; file name = %s\n"};

// Case-insensitive search, as the middleware's substring search does.
bool contains_nocase(const std::string &text, const char *word)
{
    const size_t n = strlen(word);
    if (text.size() < n) return false;
    for (size_t i = 0; i + n <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, word, n) == 0) return true;
    }
    return false;
}

// SQLite keeps the message of the latest call on the connection, so this must run before another
// call replaces it. A null handle gets the misuse text.
std::string errmsg(sqlite3 *db) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_MISUSE); }

std::string statement_text(sqlite3_stmt *statement)
{
    // The text belongs to the statement, so the returned copy can outlive it.
    const char *sql = statement ? sqlite3_sql(statement) : nullptr;
    return sql ? sql : "";
}

// Sleeps a random 0 to 300 milliseconds, resumed after signals.
void random_wait()
{
    // A random length keeps competing connections from retrying in step.
    const long ms = QELOsapiUtility_randRange(0, 300);
    // Tested here as well as in the macro, so that the text is not built when nobody will see it.
    if (::qel::routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_PERIODIC) {
        const std::string text = std::to_string(ms) + " milliseconds";
        QEL_RECORDING_LOG(QEL_LOG_BIT_PERIODIC, "busy_handler", SQLITE_BUSY_WAIT_s, text.c_str());
    }
    // 250 milliseconds become 0 seconds and 250000000 nanoseconds.
    struct timespec req = {ms / 1000, (ms % 1000) * 1000000L};
    struct timespec rem = {0, 0};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace

// Quotes a name for use inside SQL text. Brackets serve for names without "]", which cannot be
// escaped within them; other names go in double quotes with inner quotes doubled. So a b becomes
// [a b], and a]"b becomes "a]""b".
std::string sql_identifier(const std::string &name)
{
    // SQL passed as a C string would end at the NUL and cut the statement short.
    if (name.find('\0') != std::string::npos)
        throw std::invalid_argument("SQL identifier holds a NUL character");
    if (name.find(']') == std::string::npos) return "[" + name + "]";
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// ---- exceptions --------------------------------------------------------------------------------

SQLiteConnection::AbstractSQLiteDisconnectListener::~AbstractSQLiteDisconnectListener() = default;

std::string SQLiteConnection::SQLiteException::describe(int code, const std::string &message,
                                                        const std::string &statement)
{
    std::string text = "SQLite error: " + message + "\n  [SQLite return code = " + std::to_string(code) + "]\n";
    if (!statement.empty()) text += "  [SQL statement = " + statement + "]\n";
    return text;
}

// text_ is built from the members, since the parameters have already been moved from. The members
// must therefore stay declared ahead of text_, as initialization follows declaration order.
SQLiteConnection::SQLiteException::SQLiteException(int code, std::string message, std::string statement)
    : code_(code), message_(std::move(message)), statement_(std::move(statement)),
      text_(describe(code_, message_, statement_))
{
}

SQLiteConnection::SQLiteException::SQLiteException(int code, std::string message, std::string statement,
                                                   std::string text)
    : code_(code), message_(std::move(message)), statement_(std::move(statement)), text_(std::move(text))
{
}

SQLiteConnection::SQLiteException::~SQLiteException() = default;

// The file name is stored in the place of the SQL statement.
SQLiteConnection::SQLiteOpenException::SQLiteOpenException(int code, const std::string &message,
                                                           const std::string &file)
    : SQLiteException(code, message, file,
                      "SQLite - failed to open DB file; sqlite returned error: " + message +
                          "\n  [SQLite return code = " + std::to_string(code) + "]\n  [File = " + file + "]\n")
{
}

SQLiteConnection::SQLiteOpenException::~SQLiteOpenException() = default;

SQLiteConnection::SQLiteBindException::SQLiteBindException(int code, const std::string &message,
                                                           const std::string &statement, int index)
    : SQLiteException(code, message, statement,
                      describe(code, message, statement) + "  [Column being bound: " + std::to_string(index) + "]\n"),
      index_(index)
{
}

SQLiteConnection::SQLiteBindException::~SQLiteBindException() = default;

// ---- connection --------------------------------------------------------------------------------

SQLiteConnection::SQLiteConnection(std::string initialization_sql)
    : database_(nullptr, &SQLiteConnection::delete_sqlite3), initialization_sql_(std::move(initialization_sql))
{
}

// A connect that failed in its initialization SQL leaves connected_ false but a handle in
// database_; the reset closes that one without telling the listeners.
SQLiteConnection::~SQLiteConnection()
{
    if (connected_) disconnect();
    listeners_.clear();
    database_.reset();
}

// Opens the file and makes the connection ready. If a step after the open throws, connected_ stays
// false while database_ keeps the handle, which the next connect or the destructor closes.
void SQLiteConnection::connect(const std::string &path, bool create_on_open, bool readonly, bool one_thread)
{
    if (create_on_open && readonly)
        throw std::runtime_error("precondition not met: not (create_on_open and readonly)");
    int flags = SQLITE_OPEN_READWRITE;
    if (readonly) flags = SQLITE_OPEN_READONLY;
    else if (create_on_open) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Without its own mutex the connection must not be used by two threads at once, and Lock then
    // has nothing to hold.
    if (one_thread) flags |= SQLITE_OPEN_NOMUTEX;
    std::string mode = " for ";
    if (create_on_open) mode += "create ";
    mode += readonly ? "readonly " : "read+write ";

    auto describe_file = [&] {
        std::string cwd;
        try {
            cwd = util::Path::cwd().str();
        } catch (const std::exception &) {
            // A failure to find the working directory must not replace the open error that is
            // being reported.
            cwd = "<unknown>";
        }
        return path + " from working directory " + cwd + mode;
    };

    sqlite3 *handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails, and it still has to be closed.
        // The message is therefore taken from the code, not from the handle.
        if (handle) sqlite3_close_v2(handle);
        throw SQLiteOpenException(rc, sqlite3_errstr(rc), describe_file());
    }
    connected_ = false;
    database_.reset(handle);

    // Installed ahead of the initialization SQL, so that those statements wait for a locked
    // database too.
    if (sqlite3_busy_handler(handle, &SQLiteConnection::busy_handler, nullptr) != SQLITE_OK)
        throw SQLiteOpenException(sqlite3_errcode(handle), sqlite3_errmsg(handle), describe_file());
    if (readonly && write_ahead_logged(handle)) {
        run_initialization_keeping_journal();
    } else {
        exec(initialization_sql_);
    }
    connected_ = true;
}

// Asks for the journal mode without setting it. A failure to prepare or step counts as "not
// write-ahead", which sends connect down the ordinary exec path.
bool SQLiteConnection::write_ahead_logged(sqlite3 *database)
{
    sqlite3_stmt *statement = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(database, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *mode = sqlite3_column_text(statement, 0);
        // Compared before the finalize below, which frees the text.
        wal = mode != nullptr && strcasecmp(reinterpret_cast<const char *>(mode), "wal") == 0;
    }
    sqlite3_finalize(statement);
    return wal;
}

// A file left in write-ahead-log mode (its writer was killed, or is still writing) cannot be taken
// out of that mode by a read-only connection: SQLite answers "disk I/O error". Its pages are read
// through the log as they stand, so the statements of the initialization SQL that set the journal
// mode are left out; the others run in order, as exec would run them.
void SQLiteConnection::run_initialization_keeping_journal()
{
    const char *next = initialization_sql_.c_str();
    while (next != nullptr && *next != '\0') {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        // Compiles the first statement of the remaining text and points tail at what follows it.
        // With "A; B" the first round handles "A;" and the second " B".
        int rc = sqlite3_prepare_v2(database_.get(), next, -1, &statement, &tail);
        const std::string text(next, tail != nullptr ? static_cast<size_t>(tail - next) : strlen(next));
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            throw SQLiteException(rc, errmsg(database_.get()), text);
        }
        next = tail;
        if (statement == nullptr) continue;  // white space or a comment
        if (!sets_journal_mode(text)) {
            // Rows are stepped over and dropped, so that a statement that returns some still runs
            // to its end.
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            }
            if (rc != SQLITE_DONE) {
                // Code and message are read first, because finalizing may change them.
                const int code = sqlite3_errcode(database_.get());
                const std::string message = errmsg(database_.get());
                sqlite3_finalize(statement);
                throw SQLiteException(code, message, text);
            }
        }
        sqlite3_finalize(statement);
    }
}

bool SQLiteConnection::sets_journal_mode(const std::string &statement)
{
    std::string words;
    for (char c : statement) {
        if (std::isspace(static_cast<unsigned char>(c)) == 0) words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (words.rfind("pragma", 0) != 0) return false;
    const std::string rest = words.substr(6);
    const size_t dot = rest.find('.');
    // A dot after the "=" belongs to the value and is not taken for a schema separator.
    const size_t name = dot != std::string::npos && dot < rest.find('=') ? dot + 1 : 0;
    return rest.compare(name, 13, "journal_mode=") == 0 || rest.compare(name, 13, "journal_mode(") == 0;
}

// The listeners go first, so that their statements are finalized while the handle is still open.
void SQLiteConnection::disconnect()
{
    // A copy: iterators deregister themselves while they are told.
    const std::vector<AbstractSQLiteDisconnectListener *> listeners = listeners_;
    for (AbstractSQLiteDisconnectListener *listener : listeners) listener->on_disconnect();
    database_.reset();
    connected_ = false;
}

std::string SQLiteConnection::file_name() const
{
    // The name is empty for an in-memory or temporary database, which is then reported as unknown.
    const char *name = database_ ? sqlite3_db_filename(database_.get(), "main") : nullptr;
    return (name && *name) ? name : "<unknown>";
}

void SQLiteConnection::exec(const std::string &sql)
{
    const int rc = sqlite3_exec(database_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SQLiteException(rc, errmsg(database_.get()), sql);
}

// Compiles the first statement in sql and ignores text after it. The returned pointer finalizes
// the statement when its last owner lets go.
std::shared_ptr<sqlite3_stmt> SQLiteConnection::prepare(const std::string &sql)
{
    sqlite3_stmt *statement = nullptr;
    const int rc = sqlite3_prepare_v2(database_.get(), sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        delete_statement(statement);
        throw SQLiteException(database_ ? sqlite3_errcode(database_.get()) : rc, errmsg(database_.get()), sql);
    }
    return std::shared_ptr<sqlite3_stmt>(statement, &SQLiteConnection::delete_statement);
}

// Starts a transaction and waits as long as the database stays busy; there is no time limit, and
// any other error is thrown at once. The steady clock keeps the warnings independent of changes to
// the system time.
void SQLiteConnection::begin()
{
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto next_warning = started + std::chrono::seconds(10);
    for (;;) {
        const int rc = sqlite3_exec(database_.get(), "BEGIN", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return;
        if (rc != SQLITE_BUSY) throw SQLiteException(sqlite3_errcode(database_.get()), errmsg(database_.get()), "BEGIN");
        if (clock::now() >= next_warning) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "begin", SQLITE_BEGIN_WAIT_s, file_name().c_str());
            // Counted from the previous due time, so the warnings fall due after 10, 20 and 30
            // seconds.
            next_warning += std::chrono::seconds(10);
        }
        random_wait();
    }
}

bool SQLiteConnection::table_exists(const std::string &table)
{
    // Compared as stored, letter case included: SQLite itself would take "square" for a table
    // "Square", which is another stream's.
    RowIterator row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1", *this, true, false);
    // The iterator was told not to step on construction, because an unbound ?1 is NULL and would
    // match no row. It also skips registration, as it does not outlive this call.
    row.bind(1, table);
    ++row;
    return row.status() == SQLITE_ROW;
}

void SQLiteConnection::add_disconnect_listener(AbstractSQLiteDisconnectListener *listener)
{
    // The pointer is not owned, and one that is added twice is told twice and has to be removed
    // twice.
    listeners_.push_back(listener);
}

void SQLiteConnection::remove_disconnect_listener(AbstractSQLiteDisconnectListener *listener)
{
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) {
        // Warns instead of throwing, because iterator destructors come through here.
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "remove_disconnect_listener", QEL_LOG_FAILED_TO_FIND_TEMPLATE,
                          "disconnect listener");
        return;
    }
    listeners_.erase(it);
}

void SQLiteConnection::delete_statement(sqlite3_stmt *statement)
{
    if (statement) sqlite3_finalize(statement);
}

void SQLiteConnection::delete_sqlite3(sqlite3 *database)
{
    if (!database) return;
    const char *name = sqlite3_db_filename(database, "main");
    // Copied before the close, which frees the name.
    const std::string file = (name && *name) ? name : "<unknown>";
    // With statements still open, this call succeeds and SQLite puts off the real close until they
    // are finalized.
    if (sqlite3_close_v2(database) != SQLITE_OK)
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "delete_sqlite3", SQLITE_CLOSE_FAILURE_s, file.c_str());
}

int SQLiteConnection::busy_handler(void *, int)
{
    random_wait();
    // A nonzero answer makes SQLite try again, so a locked database is waited for and not reported
    // after some number of tries.
    return 1;
}

// ---- row iterator -----------------------------------------------------------------------------

SQLiteConnection::RowIterator::RowIterator(const std::string &sql, SQLiteConnection &connection, bool unregistered,
                                           bool first_step)
    : listener_connection_(connection), unregistered_(unregistered), connection_(&connection)
{
    if (!unregistered_) connection.add_disconnect_listener(this);
    try {
        statement_ = connection.prepare(sql);
        initialize(first_step);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the statement and
        // the registration are undone here. Otherwise the connection would keep a dangling
        // listener.
        statement_.reset();
        if (!unregistered_) connection.remove_disconnect_listener(this);
        throw;
    }
}

SQLiteConnection::RowIterator::~RowIterator()
{
    statement_.reset();
    // Goes through the stored reference, so a registered iterator must not outlive its connection.
    if (!unregistered_) listener_connection_.remove_disconnect_listener(this);
}

// sqlite3_reset repeats the error of the step before it, so a failure seen here can come from that
// step.
void SQLiteConnection::RowIterator::check_reset(int rc)
{
    if (rc != SQLITE_OK) {
        status_ = rc;
        throw SQLiteException(rc, errmsg(connection_->database()), statement_text(statement_.get()));
    }
}

void SQLiteConnection::RowIterator::initialize(bool first_step)
{
    check_reset(sqlite3_reset(statement_.get()));
    const std::string sql = statement_text(statement_.get());
    if (contains_nocase(sql, "INSERT INTO ") || contains_nocase(sql, "DELETE FROM ")) {
        write_statement_ = true;
        // A write is not stepped here even when first_step is set, because its values have yet to
        // be bound.
        return;
    }
    if (first_step) ++*this;
}

// Steps once: SQLITE_ROW means a row can be read, SQLITE_DONE that the statement has finished.
SQLiteConnection::RowIterator &SQLiteConnection::RowIterator::operator++()
{
    status_ = sqlite3_step(statement_.get());
    if (status_ != SQLITE_OK && status_ != SQLITE_ROW && status_ != SQLITE_DONE)
        throw SQLiteException(status_, errmsg(connection_->database()), statement_text(statement_.get()));
    if (write_statement_ && bound_) {
        // Makes a bound write ready for its next set of values, since SQLite refuses to bind to a
        // statement that has been stepped but not reset. status_ keeps the result of the step.
        check_reset(sqlite3_reset(statement_.get()));
        sqlite3_clear_bindings(statement_.get());
    }
    return *this;
}

void SQLiteConnection::RowIterator::reset()
{
    check_reset(sqlite3_reset(statement_.get()));
    // A reset alone keeps the old values; clearing turns the parameters to NULL.
    sqlite3_clear_bindings(statement_.get());
    status_ = 0;
}

void SQLiteConnection::RowIterator::get(int column, std::string &value)
{
    // For a NULL or empty column, value keeps what it held, so a string that is reused has to be
    // cleared by the caller.
    if (sqlite3_column_bytes(statement_.get(), column) <= 0) return;
    const unsigned char *text = sqlite3_column_text(statement_.get(), column);
    if (!text) throw SQLiteException(SQLITE_ERROR, errmsg(connection_->database()), statement_text(statement_.get()));
    value.assign(reinterpret_cast<const char *>(text));
}

void SQLiteConnection::RowIterator::check_bind(int rc, int index)
{
    if (rc != SQLITE_OK)
        throw SQLiteBindException(rc, errmsg(connection_->database()), statement_text(statement_.get()), index);
    // Tells operator++ that a write statement has values to clear after its step.
    bound_ = true;
}

// Parameter numbers start at 1 in all the bind overloads.
void SQLiteConnection::RowIterator::bind(int index, int64_t value)
{
    check_bind(sqlite3_bind_int64(statement_.get(), index, value), index);
}

void SQLiteConnection::RowIterator::bind(int index, const std::string &value)
{
    // SQLite takes its own copy, so value may change or go away after the call.
    check_bind(sqlite3_bind_text64(statement_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8),
               index);
}

void SQLiteConnection::RowIterator::bind(int index, const std::vector<unsigned char> &value)
{
    // A null pointer binds SQL NULL, so an empty vector is stored as NULL and not as an empty
    // blob.
    check_bind(sqlite3_bind_blob64(statement_.get(), index, value.empty() ? nullptr : value.data(), value.size(),
                                   SQLITE_TRANSIENT),
               index);
}

void SQLiteConnection::RowIterator::bind(int index, const util::LockedBuffer<unsigned char> &value)
{
    // No copy is made: the buffer must stay alive and unchanged until the statement has run and
    // its bindings are replaced or cleared.
    check_bind(sqlite3_bind_blob64(statement_.get(), index, value.data(), value.length(), SQLITE_STATIC), index);
}

void SQLiteConnection::RowIterator::on_disconnect()
{
    statement_.reset();
    // The connection is closing: this iterator is finished and no longer needs telling.
    if (!unregistered_) {
        // Set so that the destructor does not deregister a second time.
        unregistered_ = true;
        listener_connection_.remove_disconnect_listener(this);
    }
}

// ---- transaction token ------------------------------------------------------------------------

void SQLiteConnection::TransactionToken::commit()
{
    // A second commit does nothing.
    if (done_) return;
    sqlite3 *db = connection_->database();
    const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // A full disk or an I/O error makes SQLite roll the transaction back itself; a busy
        // database leaves it open, to be rolled back here.
        rollback_ = true;
        // Autocommit is back on when no transaction is open, so the destructor has nothing left to
        // end.
        if (sqlite3_get_autocommit(db) != 0) done_ = true;
        throw SQLiteException(sqlite3_errcode(connection_->database()), errmsg(connection_->database()), "COMMIT");
    }
    done_ = true;
}

// Holds the connection's mutex for the lifetime of the object. The mutex belongs to the
// connection, which must stay open until the lock is released.
SQLiteConnection::Lock::Lock(const SQLiteConnection &connection)
    : mutex_(connection.database() != nullptr ? sqlite3_db_mutex(connection.database()) : nullptr)
{
    sqlite3_mutex_enter(mutex_);  // a null mutex is no mutex
}

SQLiteConnection::Lock::~Lock() { sqlite3_mutex_leave(mutex_); }

// Ends a transaction that is still open. A token dropped without commit() commits here, also while
// an exception unwinds, unless rollback_ has been set.
SQLiteConnection::TransactionToken::~TransactionToken()
{
    if (done_ || connection_->database() == nullptr) return;
    // No transaction is open any more: SQLite ended it after a failed statement (a full disk, an
    // I/O error), which rolled it back. A ROLLBACK would only fail.
    if (sqlite3_get_autocommit(connection_->database()) != 0) return;
    const char *sql = rollback_ ? "ROLLBACK" : "COMMIT";
    if (sqlite3_exec(connection_->database(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // Built for its text alone; throwing out of a destructor would end the program.
        const SQLiteException failure(sqlite3_errcode(connection_->database()), errmsg(connection_->database()), sql);
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "~TransactionToken", QEL_LOG_ANY_FAILURE_s, failure.what());
        // A failed COMMIT leaves the transaction open: end it rather than leave it to the next one.
        if (!rollback_) sqlite3_exec(connection_->database(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

AbstractSQLiteObject::~AbstractSQLiteObject() = default;

}  // namespace qel::rodidave
