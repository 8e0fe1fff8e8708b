/*
 * Runs the database files a recorder writes one after another, and the set of files a replay
 * reads. For output, a file name is expanded from an expression, checked, opened with a
 * checkpointer and closed again at the next switch, after which the rollover listeners move their
 * tables to the new file. Size and timestamp queries go to whichever file is open at that moment.
 * In both directions database_path comes first, since it sets the directory in which later file
 * names are resolved.
 */
#include "qel/recording/sqlite/SQLiteUserDataFileSet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "qel/recording/sqlite/SQLiteTable.hpp"
#include "qel/recording/sqlite/metadata/FilesTable.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::sql_identifier;
using rodidave::SQLiteConnection;
using rodidave::util::Path;

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_CAUGHT_EXCEPTION_s = {0x29040003, "Caught exception: %s\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_UNSAFE_JOURNAL_ss = {
    0x29040011, "Journal mode '%s' of %s: a recorder that stops during a commit can leave the file corrupt\n"};

// The configured initialisation SQL may choose a journal that does not survive a crash during a
// commit; it is honoured, with a warning.
void warn_on_unsafe_journal(SQLiteConnection &connection)
{
    // A failure to read the mode is only logged, so this check does not keep a file from being
    // opened.
    try {
        std::string mode;
        {
            SQLiteConnection::RowIterator row("PRAGMA journal_mode", connection, true, true);
            row.get(0, mode);
        }
        // SQLite reports the mode in lower case, however the initialisation SQL spelled it.
        if (mode == "memory" || mode == "off") {
            QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "open", RECORDER_LOG_UNSAFE_JOURNAL_ss, mode.c_str(),
                              connection.file_name().c_str());
        }
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "open", RECORDER_LOG_CAUGHT_EXCEPTION_s, e.what());
    }
}
}

SQLiteUserDataFileSet::~SQLiteUserDataFileSet() = default;

// ---- output ----

OutputSQLiteUserDataFileSet::OutputSQLiteUserDataFileSet(const std::string &initialization_sql,
                                                         const config::SqliteOutputFileSetProperty &property,
                                                         config::OverwritePolicyKind policy, bool rollover_enabled)
    : SQLiteUserDataFileSet(storage::filesets::WRITE),
      rodidave::AbstractSQLiteObject(initialization_sql),
      property_(property),
      overwrite_policy_(policy),
      file_name_parser_(property.filename_expression, rollover_enabled)
{
}

OutputSQLiteUserDataFileSet::~OutputSQLiteUserDataFileSet() { close(); }

// Throws before any file is touched if the expanded name is not a plain file name, because open()
// appends the name to directory_.
std::string OutputSQLiteUserDataFileSet::next_file_name()
{
    const std::string name = file_name_parser_.substitute();
    if (!metadata::is_plain_file_name(name))
        throw ServiceException("database_path", QEL_LOG_ANY_s,
                               "The file name expression '" + file_name_parser_.expression() + "' expands to '" +
                                       name + "', which is not a plain file name");
    return name;
}

void OutputSQLiteUserDataFileSet::open(const std::string &file_name)
{
    Path path(directory_);
    path.append(file_name);
    // The overwrite policy has to be applied before connect opens the path; afterwards an existing
    // file could not be told from a new one.
    file_check(path, overwrite_policy_);
    // Every use of the current file's connection (storing, rollover, its size and time ranges)
    // holds the storage guard: SQLite's own lock around each of the thirty-odd calls per stored
    // row is left out.
    connection().connect(path.str(), true, false, true);
    warn_on_unsafe_journal(connection());
    checkpointer_ = std::make_unique<WalCheckpointer>(connection(), path.str());
    // Set last, so a failed open leaves the previous name in place.
    current_file_name_ = file_name;
}

// Does nothing when no file is open, so the destructor may call it after an earlier close. The
// order matters: the checkpointer was built on this connection and goes first, the journal switch
// still needs the connection open, and disconnect comes last.
void OutputSQLiteUserDataFileSet::close()
{
    if (!connection().connected()) return;
    checkpointer_.reset();
    leave_write_ahead_log(connection());
    connection().disconnect();
}

void OutputSQLiteUserDataFileSet::database_path(const Path &directory)
{
    // Expanded before directory_ changes, so a rejected name leaves the old directory in force.
    const std::string name = next_file_name();
    directory_ = directory;
    open(name);
}

// Switches and notifies in one call. An exception from a listener comes out after the new file is
// already open and current.
std::string OutputSQLiteUserDataFileSet::open_next_file()
{
    switch_to_next_file();
    notify_rollover();
    return current_file_name_;
}

// Opens the next file without telling the listeners. The caller has to follow up with
// notify_rollover, since tables that dropped their insert statement at the disconnect get a new
// one only there.
std::string OutputSQLiteUserDataFileSet::switch_to_next_file()
{
    // Taken before close(), so a rejected name leaves the current file open. If open() fails
    // instead, the old file is already closed.
    const std::string name = next_file_name();
    close();
    open(name);
    return current_file_name_;
}

void OutputSQLiteUserDataFileSet::notify_rollover()
{
    // Every listener is told, also after one has failed: each stream's table must follow the
    // recording into the new file. The first failure is rethrown once all have been told.
    std::exception_ptr failure;
    // Listeners must not add or remove themselves during this loop, as that would invalidate the
    // vector's iterators.
    for (IRolloverListener *listener : rollover_listeners_) {
        try {
            listener->on_rollover(current_file_name_);
        } catch (...) {
            // If the second and third of four listeners throw, the fourth is still called and the
            // second one's exception is rethrown.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// The pointer is not owned: a listener has to be removed before it is destroyed. One added twice
// is notified twice.
void OutputSQLiteUserDataFileSet::add_rollover_listener(IRolloverListener *listener)
{
    rollover_listeners_.push_back(listener);
}

// Erases one entry per call and ignores a listener that is not registered.
void OutputSQLiteUserDataFileSet::remove_rollover_listener(IRolloverListener &listener)
{
    auto it = std::find(rollover_listeners_.begin(), rollover_listeners_.end(), &listener);
    if (it != rollover_listeners_.end()) rollover_listeners_.erase(it);
}

// Takes the smallest or largest value of the column over all tables of the open file. With 0, 500
// and 900 in one table and 300 in another, the minimum is 300 and the maximum 900. Without a
// positive value the starting value comes back: INT64_MAX for the minimum, 0 for the maximum. An
// exception at any table discards what was gathered and gives that same result.
int64_t OutputSQLiteUserDataFileSet::fold_timestamps(const std::string &column, bool minimum)
{
    int64_t result = minimum ? INT64_MAX : 0;
    try {
        SQLiteConnection::RowIterator tables("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", connection(),
                                             true, true);
        for (; tables.status() == SQLITE_ROW; ++tables) {
            std::string table;
            tables.get(0, table);
            // Zero stands for no timestamp: the minimum is taken over the positive values only.
            const std::string name = sql_identifier(column);
            const std::string sql = minimum ? "SELECT MIN(" + name + ") FROM " + sql_identifier(table) + " WHERE " +
                                                      name + " > 0"
                                            : "SELECT MAX(" + name + ") FROM " + sql_identifier(table);
            SQLiteConnection::RowIterator value(sql, connection(), true, true);
            // MIN or MAX over no rows still yields one row holding NULL, which
            // sqlite3_column_int64 reads as 0; the comparisons below then pass over it.
            const int64_t v = value.status() == SQLITE_ROW ? sqlite3_column_int64(value.statement(), 0) : 0;
            if (minimum) {
                if (v > 0 && v < result) result = v;
            } else if (v > result) {
                result = v;
            }
        }
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, minimum ? "calculate_min_timestamp" : "calculate_max_timestamp",
                          RECORDER_LOG_CAUGHT_EXCEPTION_s, e.what());
        return minimum ? INT64_MAX : 0;
    }
    return result;
}

// Multiplies the page count by the page size: 250 pages of 4096 bytes give 1024000. SQLite's own
// count includes pages that are still in the write-ahead log, which the size of the file on disk
// would miss. Returns 0 when no file is open.
uint64_t OutputSQLiteUserDataFileSet::data_size()
{
    if (!connection().connected()) return 0;
    try {
        SQLiteConnection::RowIterator pages("PRAGMA page_count", connection(), true, true);
        const int64_t count = sqlite3_column_int64(pages.statement(), 0);
        SQLiteConnection::RowIterator size("PRAGMA page_size", connection(), true, true);
        const int64_t bytes = sqlite3_column_int64(size.statement(), 0);
        return count > 0 && bytes > 0 ? static_cast<uint64_t>(count) * static_cast<uint64_t>(bytes) : 0;
    } catch (const SQLiteConnection::SQLiteException &e) {
        // Code and statement are kept; only the file name is added, since the open file changes
        // with each rollover.
        throw SQLiteConnection::SQLiteException(e.code(), e.message() + " (" + connection().file_name() + ")",
                                                e.statement());
    }
}

// Returns the first column of the first row, so the SQL must be a query that yields a number. A
// negative value and a closed connection both give 0.
uint64_t OutputSQLiteUserDataFileSet::first_number(const char *sql)
{
    if (!connection().connected()) return 0;
    try {
        SQLiteConnection::RowIterator row(sql, connection(), true, true);
        const int64_t count = sqlite3_column_int64(row.statement(), 0);
        return count > 0 ? static_cast<uint64_t>(count) : 0;
    } catch (const SQLiteConnection::SQLiteException &e) {
        throw SQLiteConnection::SQLiteException(e.code(), e.message() + " (" + connection().file_name() + ")",
                                                e.statement());
    }
}

// sqlite_master also lists indexes, views and triggers; the type filter leaves them out.
uint64_t OutputSQLiteUserDataFileSet::table_count()
{
    return first_number("SELECT count(*) FROM sqlite_master WHERE type = 'table'");
}

uint64_t OutputSQLiteUserDataFileSet::page_size() { return first_number("PRAGMA page_size"); }

// INT64_MAX means that no positive timestamp was found or that the query failed, so callers must
// test for it before using the result as a time.
int64_t OutputSQLiteUserDataFileSet::calculate_min_timestamp(std::string column)
{
    return fold_timestamps(column, true);
}

// Here 0 plays that part, as no timestamp or a failed query.
int64_t OutputSQLiteUserDataFileSet::calculate_max_timestamp(std::string column)
{
    return fold_timestamps(column, false);
}

// ---- input ----

InputSQLiteUserDataFileSet::InputSQLiteUserDataFileSet(const config::SqliteInputFileSetProperty &property)
    : SQLiteUserDataFileSet(storage::filesets::READ), property_(property)
{
}

InputSQLiteUserDataFileSet::~InputSQLiteUserDataFileSet() { connection_set_.disconnect(); }

// Only remembers the directory; no file is opened until set_files is called.
void InputSQLiteUserDataFileSet::database_path(const Path &directory) { directory_ = directory; }

// Needs database_path to have been called, because the names are passed on together with
// directory_. An empty list throws before the connection set is touched.
void InputSQLiteUserDataFileSet::set_files(const std::vector<std::string> &file_names,
                                           const std::string &initialization_sql)
{
    if (file_names.empty())
        throw ServiceException("set_files", QEL_LOG_ANY_s,
                               "Empty file set passed to input connection set, nothing to replay");
    connection_set_.set_files(directory_, file_names, initialization_sql);
}

}  // namespace qel::recording::sqlite
