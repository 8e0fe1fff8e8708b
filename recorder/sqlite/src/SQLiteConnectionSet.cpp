/*
 * Opens the database files of a recording read only and lets a caller read them as if they were
 * one. The set keeps one connection per file name, in the same order, so a position in the name
 * list is also the position of the connection. A row is reached either directly, by file, RowID
 * and timestamp, or through a row iterator set, which prepares one statement on each connection
 * and has one current row among them. Stepping moves the current file's statement alone and then
 * chooses the current row again: file after file, or merged by a timestamp column.
 */
#include "qel/recording/sqlite/SQLiteConnectionSet.hpp"

#include <sqlite3.h>

#include <string>

#include "qel/recording/sqlite/metadata/FilesTable.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::util::Path;
using RowIterator = SQLiteConnection::RowIterator;

namespace {

const char *const NOT_PREPARED = "SQLite statement was not be prepared in any of the connections";

}  // namespace

// Either failure shows here, naming the file, rather than as a missing table later.
void open_database_read_only(SQLiteConnection &connection, const std::string &path)
{
    int64_t pages = 0;
    int64_t page_size = 0;
    try {
        connection.connect(path, false, true);
        // The last two arguments are the ones set_statement passes as no_registration and
        // first_step, so the statement already stands on its row here and column 0 can be read at
        // once.
        RowIterator count("PRAGMA page_count", connection, true, true);
        pages = sqlite3_column_int64(count.statement(), 0);
        RowIterator size("PRAGMA page_size", connection, true, true);
        page_size = sqlite3_column_int64(size.statement(), 0);
        // Preparing this query makes SQLite parse the schema, so a file whose header reads well
        // but whose schema does not is refused here too.
        connection.exec("SELECT count(*) FROM sqlite_master");
    } catch (const SQLiteConnection::SQLiteOpenException &) {
        // Passed on as it is; the next handler rewraps the other SQLite failures with the path, so
        // a caller sees one exception type for a file that cannot be opened.
        throw;
    } catch (const SQLiteConnection::SQLiteException &e) {
        throw SQLiteConnection::SQLiteOpenException(e.code(), e.message(), path);
    }
    // Pages may still sit in a write-ahead log beside the file.
    if (Path(path + "-wal").exists()) return;
    uint64_t size = 0;
    try {
        size = Path(path).file_size();
    } catch (const std::exception &) {
        // Without a size there is nothing to compare, so the file is accepted on the strength of
        // the queries above.
        return;
    }
    // The header's page count has to fit into the file: 10 pages of 4096 bytes need 40960 bytes,
    // so a file of 36864 bytes is refused. A file longer than its pages passes.
    if (static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) > size)
        throw SQLiteConnection::SQLiteOpenException(SQLITE_CORRUPT, "database file is truncated", path);
}

namespace {

// A damaged file is an error of the recording, not a file that lacks a table.
bool damaged(const std::exception &e)
{
    // The caller catches std::exception, so the SQLite code has to be recovered from the dynamic
    // type; an exception of another type does not count as damage.
    const auto *sqlite = dynamic_cast<const SQLiteConnection::SQLiteException *>(&e);
    if (sqlite == nullptr) return false;
    // Extended result codes carry the primary code in their low byte: SQLITE_IOERR_READ is 266,
    // and 266 & 0xFF gives 10, SQLITE_IOERR.
    const int code = sqlite->code() & 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR;
}

}  // namespace

// ---- connection set ----

SQLiteConnectionSet::~SQLiteConnectionSet() { disconnect(); }

// Closes the files but keeps the connection objects in the set, so references to them stay valid.
// The cursors test for a null statement because a file can be closed under them like this.
void SQLiteConnectionSet::disconnect()
{
    for (auto &connection : connections_) {
        if (connection->connected()) connection->disconnect();
    }
}

// Checks all the names before it changes anything, so a name refused there leaves the previous
// files open. After a complete run connections_[i] is the open file of file_names_[i], which
// locate_data relies on.
void SQLiteConnectionSet::set_files(const Path &directory, const std::vector<std::string> &file_names,
                                    const std::string &initialization_sql)
{
    for (const std::string &name : file_names) metadata::check_stored_file_name("set_files", name);
    file_names_ = file_names;
    disconnect();
    connections_.clear();
    for (const std::string &name : file_names_) {
        Path path(directory);
        path.append(name);
        // Reading never creates a file: a listed file that is missing is an error.
        if (!path.exists())
            throw ServiceException("set_files", QEL_LOG_ANY_s, "File not found in directory: " + path.str());
        auto connection = std::make_unique<SQLiteConnection>(initialization_sql);
        open_database_read_only(*connection, path.str());
        connections_.push_back(std::move(connection));
    }
}

// Returns an iterator that already stands on the row, owned by the caller. RowID and timestamp
// must both match, so a RowID that now holds a row of another time counts as not found.
// `select_prefix` has to end in a space, because the WHERE clause is appended directly.
std::unique_ptr<RowIterator> SQLiteConnectionSet::locate_data(const std::string &file_name, int64_t row_id,
                                                              int64_t timestamp,
                                                              config::InstanceIndexingTimestamps timestamp_kind,
                                                              const std::string &select_prefix)
{
    metadata::check_stored_file_name("locate_data", file_name);
    const int kind = timestamp_kind == config::SOURCE ? 1 : 0;
    const std::string where = "\n    file name = " + file_name + "\n    row_id = " + std::to_string(row_id) +
                              "\n    timestamp = " + std::to_string(timestamp) +
                              "\n    timestamp_kind = " + std::to_string(kind);
    // Finds the position by name; if a name is listed twice, the first one is used.
    size_t position = 0;
    while (position < file_names_.size() && file_names_[position] != file_name) ++position;
    if (position == file_names_.size()) {
        std::string text = "Failed to locate instance data: file not found" + where +
                           "\n    # files in connection set = " + std::to_string(file_names_.size());
        for (const std::string &name : file_names_) text += "        " + name + "\n";
        throw ServiceException("locate_data", QEL_LOG_ANY_s, text);
    }
    const std::string sql = select_prefix + "WHERE RowID = " + std::to_string(row_id) + " AND " +
                            (kind == 1 ? "SampleInfo_source_timestamp" : "SampleInfo_reception_timestamp") + " = " +
                            std::to_string(timestamp);
    // The iterator makes its first step on construction, so SQLITE_DONE right after it means that
    // no row matched.
    auto row = std::make_unique<RowIterator>(sql, *connections_[position], true, true);
    if (row->status() == SQLITE_DONE)
        throw ServiceException("locate_data", QEL_LOG_ANY_s, "Failed to locate instance data:" + where);
    return row;
}

// ---- row iterator set ----

SQLiteConnectionSet::SQLiteRowIteratorSet::~SQLiteRowIteratorSet() { iterators_.clear(); }

// A connection on which the statement cannot be prepared is logged and left out, so an iterator's
// index need not be the index of its file. Callers that need the file compare the counts or match
// the database handle. With `first_step` false the statements still have to be bound and stepped,
// followed by select_first.
void SQLiteConnectionSet::SQLiteRowIteratorSet::set_statement(const std::string &sql, bool first_step,
                                                              bool no_registration)
{
    iterators_.clear();
    iterators_.reserve(connections_.size());
    for (auto &connection : connections_) {
        try {
            iterators_.push_back(std::make_unique<RowIterator>(sql, *connection, no_registration, first_step));
        } catch (const std::exception &e) {
            if (damaged(e)) throw;
            const std::string text = "Exception caught while preparing SQLite statement\n    Statement : " + sql +
                                     "\n    File : " + connection->file_name() + "\n    What : " + e.what() +
                                     "\nNote: when working with rolling over of files, it can happen that a topic is "
                                     "discovered at a point where the file is about to be changed.This could result "
                                     "in the table for the topic notbeing present in all the segments.\n";
            QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "set_statement", QEL_LOG_ANY_FAILURE_s, text.c_str());
        }
    }
    if (iterators_.empty())
        throw ServiceException("set_statement", QEL_LOG_ANY_FAILURE_s,
                               "SQLite statement could not be prepared in any of the connections");
    statement_ = sql;
    // current_ points into iterators_, so it can be placed only after the vector has its final
    // content.
    current_ = iterators_.begin();
    choose_current();
}

// Moves forward only, past files that have run out; going back to the first file takes
// select_first.
void SQLiteConnectionSet::SQLiteRowIteratorSet::skip_done()
{
    while (current_ != iterators_.end() && (*current_)->status() == SQLITE_DONE) ++current_;
}

// Without a merge column the files are read one after another. With one, each call looks at the
// current row of every file and takes the smallest value, or the largest when descending, so the
// result is in order only if each file delivers its own rows in that order.
void SQLiteConnectionSet::SQLiteRowIteratorSet::choose_current()
{
    if (merge_column_ < 0) {
        skip_done();
        return;
    }
    // The end position doubles as "nothing chosen yet" in the loop and as the end of the cursor
    // when no file has a row left.
    current_ = iterators_.end();
    int64_t best = 0;
    for (auto it = iterators_.begin(); it != iterators_.end(); ++it) {
        sqlite3_stmt *statement = (*it)->statement();
        if (statement == nullptr || (*it)->status() != SQLITE_ROW) continue;
        const int64_t value = sqlite3_column_int64(statement, merge_column_);
        // The strict comparison lets the earlier file win a tie: with 30, 10 and 10 ascending, the
        // second file is chosen and the third follows on a later step.
        if (current_ == iterators_.end() || (merge_descending_ ? value > best : value < best)) {
            current_ = it;
            best = value;
        }
    }
}

// Needed after the iterators were bound, reset or stepped from outside, since current_ then still
// reflects their old rows.
void SQLiteConnectionSet::SQLiteRowIteratorSet::select_first()
{
    current_ = iterators_.begin();
    choose_current();
}

// `column` is the zero-based result column; a negative one goes back to reading file after file.
// The setting outlives set_statement, which chooses by it as well.
void SQLiteConnectionSet::SQLiteRowIteratorSet::merge_by(int column, bool descending)
{
    merge_column_ = column;
    merge_descending_ = descending;
    select_first();
}

// A cursor without any statement throws instead of reporting its end, so that it is not taken for
// an empty table.
bool SQLiteConnectionSet::SQLiteRowIteratorSet::at_end() const
{
    if (iterators_.empty()) throw ServiceException("at_end", QEL_LOG_ANY_FAILURE_s, NOT_PREPARED);
    return current_ == iterators_.end();
}

// Moves only the file of the current row; the others keep standing on their next row, which is
// what the merge compares. At the end it does nothing.
SQLiteConnectionSet::SQLiteRowIteratorSet &SQLiteConnectionSet::SQLiteRowIteratorSet::operator++()
{
    if (iterators_.empty()) throw ServiceException("at_end", QEL_LOG_ANY_FAILURE_s, NOT_PREPARED);
    if (current_ == iterators_.end()) return *this;
    ++**current_;
    choose_current();
    return *this;
}

// The common check of all the getters; `operation` only names the caller in the exception.
sqlite3_stmt *SQLiteConnectionSet::SQLiteRowIteratorSet::current_statement(const char *operation) const
{
    if (iterators_.empty()) throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, NOT_PREPARED);
    if (current_ == iterators_.end())
        throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, "no current row: the cursor is at its end");
    sqlite3_stmt *statement = (*current_)->statement();
    if (statement == nullptr)
        throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s, "the file of the current row has been closed");
    return statement;
}

// SQLite reads NULL as 0 here, so a caller that has to tell them apart asks is_null first.
void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, int64_t &value) const
{
    value = sqlite3_column_int64(current_statement("get"), column);
}

void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, double &value) const
{
    value = sqlite3_column_double(current_statement("get"), column);
}

// A column without bytes leaves `value` untouched, so a caller that reuses a buffer has to clear
// it first.
void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, std::vector<unsigned char> &value) const
{
    sqlite3_stmt *statement = current_statement("get");
    const int bytes = sqlite3_column_bytes(statement, column);
    if (bytes <= 0) return;
    const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(statement, column));
    value.assign(data, data + bytes);
}

void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, rodidave::util::LockedBuffer<unsigned char> &value) const
{
    sqlite3_stmt *statement = current_statement("get");
    const int bytes = sqlite3_column_bytes(statement, column);
    if (bytes <= 0) return;
    const void *data = sqlite3_column_blob(statement, column);
    value.reset(static_cast<unsigned char *>(const_cast<void *>(data)), static_cast<size_t>(bytes));
}

void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, std::string &value) const
{
    sqlite3_stmt *statement = current_statement("get");
    if (sqlite3_column_bytes(statement, column) <= 0) return;
    const unsigned char *text = sqlite3_column_text(statement, column);
    sqlite3 *db = sqlite3_db_handle(statement);
    if (text == nullptr) throw SQLiteConnection::SQLiteException(SQLITE_ERROR, sqlite3_errmsg(db), statement_);
    // The length is asked for again after sqlite3_column_text, because a conversion to UTF-8 can
    // change it; taking it from SQLite also keeps embedded zero characters.
    value.assign(reinterpret_cast<const char *>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

void SQLiteConnectionSet::SQLiteRowIteratorSet::get(int column, std::u16string &value) const
{
    sqlite3_stmt *statement = current_statement("get");
    if (sqlite3_column_bytes(statement, column) <= 0) return;
    const void *text = sqlite3_column_text16(statement, column);
    sqlite3 *db = sqlite3_db_handle(statement);
    if (text == nullptr) throw SQLiteConnection::SQLiteException(SQLITE_ERROR, sqlite3_errmsg(db), statement_);
    // sqlite3_column_bytes16 counts bytes, not characters: 10 bytes make 5 code units.
    value.assign(static_cast<const char16_t *>(text),
                 static_cast<size_t>(sqlite3_column_bytes16(statement, column)) / 2);
}

bool SQLiteConnectionSet::SQLiteRowIteratorSet::is_null(int column) const
{
    return sqlite3_column_type(current_statement("is_null"), column) == SQLITE_NULL;
}

// True for NULL and also for text or a blob of length zero, unlike is_null.
bool SQLiteConnectionSet::SQLiteRowIteratorSet::has_no_data(int column) const
{
    return sqlite3_column_bytes(current_statement("has_no_data"), column) == 0;
}

}  // namespace qel::recording::sqlite
