/*
 * Keeps a table of the recorded data files with the time range of their samples, in layout 1.0
 * (reception times) and layout 2.0 (reception and source times). current_file() starts a range for
 * a file, update_min_max() widens it from batches of sample infos and writes the row when a bound
 * moved, and files_in_range() selects files by overlap. Between writes the range lives in members,
 * and inserted_ decides between INSERT and UPDATE. A file's index is its RowID minus one, so the
 * order of insertion matters. update() of layout 2.0 fills its table from the 1.0 table and the
 * data files.
 */
#include "qel/recording/sqlite/metadata/FilesTable.hpp"

#include <sqlite3.h>

#include <exception>
#include <limits>
#include <sstream>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/infrastructure.h"

namespace qel::recording::sqlite::metadata {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::util::ComponentVersion;
using RowIterator = SQLiteConnection::RowIterator;

const ComponentVersion FilesTable_1_0::VERSION(1, 0);
const ComponentVersion FilesTable_2_0::VERSION(2, 0);

namespace {

// Turns off syncing to disk and keeps the rollback journal in memory, for the connection on which
// update() reads the data files.
const char *const USER_DATA_INITIALIZATION_SQL = "PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;";

// Nanoseconds of a time; a time that is negative or does not fit counts as no timestamp.
int64_t to_nanoseconds(const DDS_Time_t &time)
{
    constexpr int64_t NS = 1000000000;
    if (time.sec < 0) return FilesTable_1_0::NO_TIMESTAMP;
    // Tests by division, because the product itself could overflow. With nanosec 999999999 the
    // largest second accepted is 9223372035; second 9223372036 is accepted with nanosec 0 but not
    // with 999999999.
    if (time.sec > (INT64_MAX - static_cast<int64_t>(time.nanosec)) / NS) return FilesTable_1_0::NO_TIMESTAMP;
    return time.sec * NS + static_cast<int64_t>(time.nanosec);
}

bool earlier(const DDS_Time_t &a, const DDS_Time_t &b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.nanosec < b.nanosec);
}

// Running minimum and maximum of the times offered. The start values are the far ends, so a first
// time after 0:0 becomes both; without an offer they are no real range, which is why the callers
// return early on an empty batch.
struct Extremes {
    DDS_Time_t min{std::numeric_limits<DDS_LongLong>::max(), std::numeric_limits<DDS_UnsignedLong>::max()};
    DDS_Time_t max{0, 0};
    void offer(const DDS_Time_t &t)
    {
        if (earlier(t, min)) min = t;
        if (earlier(max, t)) max = t;
    }
};

// SQLite yields 0 for a NULL column here, so the MIN or MAX of an empty table arrives as 0;
// update() relies on that.
int64_t column_int64(const RowIterator &row, int column)
{
    return sqlite3_column_int64(row.statement(), column);
}

// Runs a write statement whose values are bound: the texts first, then the numbers.
void run_bound(SQLiteConnection &connection, const std::string &sql, const std::string &name,
               const std::vector<int64_t> &numbers, bool name_last)
{
    // The statement must not run before its values are bound; the increment at the end executes
    // it. SQLite numbers parameters from 1. name_last serves the UPDATE statements, where the name
    // stands in the WHERE clause behind the numbers.
    RowIterator statement(sql, connection, true, false);
    int index = 1;
    if (!name_last) statement.bind(index++, name);
    for (int64_t n : numbers) statement.bind(index++, n);
    if (name_last) statement.bind(index++, name);
    ++statement;
}

}  // namespace

// Accepts a name that stays a direct entry of the directory it is appended to: "a.db" passes,
// while "../a.db" fails on the slash. An embedded NUL is refused because C functions would see a
// shorter name.
bool is_plain_file_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

void check_stored_file_name(const char *function, const std::string &name)
{
    if (!is_plain_file_name(name)) throw ServiceException(function, QEL_LOG_ANY_FAILURE_ss, "not a plain file name in Files table: ", name);
}

// ---- layout 1.0 ----

FilesTable_1_0::~FilesTable_1_0()
{
    // For a FilesTable_2_0 this is the second call, and final_row_written_ makes it return at
    // once.
    write_final_row();
}

void FilesTable_1_0::write_final_row() noexcept
{
    if (current_file_.empty() || final_row_written_) return;
    // Set before the attempt, so that a failed write is not tried again by the base class
    // destructor. The exception is logged here because it may not leave a destructor.
    final_row_written_ = true;
    try {
        store_current_file_info();
    } catch (const std::exception &e) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "~FilesTable", QEL_LOG_ANY_FAILURE_ss,
                          "cannot write the final Files row: ", e.what());
    }
}

const char *FilesTable_1_0::table_name() const
{
    return "Files";
}

const ComponentVersion &FilesTable_1_0::version() const
{
    return VERSION;
}

void FilesTable_1_0::create()
{
    // A text primary key leaves SQLite's implicit RowID in place, and the index functions below
    // are built on it.
    connection_.exec("CREATE TABLE Files(file_name TEXT PRIMARY KEY,min_timestamp INT,max_timestamp INT)");
}

bool FilesTable_1_0::exists()
{
    return connection_.table_exists(table_name());
}

void FilesTable_1_0::reset_range()
{
    // The range is empty at first: the first time below NO_TIMESTAMP lowers the minimum and the
    // first above 0 raises the maximum.
    min_reception_ = NO_TIMESTAMP;
    max_reception_ = 0;
}

void FilesTable_1_0::current_file(const std::string &name)
{
    if (name.empty() || name == current_file_) return;
    // The first file gets its row at once, with the empty range. A later file gets one when its
    // range first changes or when it is left, and file_index() allows for that delay.
    if (current_file_.empty()) {
        current_file_ = name;
        reset_range();
        store_current_file_info();
        return;
    }
    // The old file's row must be written before the name and range are replaced, since
    // store_current_file_info() reads both from the members. Returning to an earlier name starts
    // an empty range again, and its row is then updated, not inserted.
    store_current_file_info();
    current_file_ = name;
    reset_range();
}

// Sets `changed` but never clears it, so a caller can pass one flag through several of these calls
// and write once.
void FilesTable_1_0::current_min_reception_timestamp(int64_t timestamp, bool &changed)
{
    if (timestamp < min_reception_) {
        min_reception_ = timestamp;
        changed = true;
    }
}

void FilesTable_1_0::current_max_reception_timestamp(int64_t timestamp, bool &changed)
{
    if (max_reception_ < timestamp) {
        max_reception_ = timestamp;
        changed = true;
    }
}

// Runs a query whose column 0 is a file name. One name that is not plain throws, and the names
// gathered so far are dropped.
std::vector<std::string> FilesTable_1_0::query_names(const std::string &sql, const char *function) const
{
    std::vector<std::string> names;
    RowIterator row(sql, connection_, true, true);
    for (; row.status() == SQLITE_ROW; ++row) {
        std::string name;
        row.get(0, name);
        check_stored_file_name(function, name);
        names.push_back(name);
    }
    return names;
}

namespace {
void log_range(int64_t begin, int64_t end)
{
    if ((routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) == 0) return;
    std::ostringstream text;
    text << "Getting files in time range:\n"
         << "    Min Timestamp = " << static_cast<uint32_t>(begin / 1000000000) << ":" << begin % 1000000000 << "\n"
         << "    Max Timestamp = " << static_cast<uint32_t>(end / 1000000000) << ":" << end % 1000000000 << "\n";
    QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "files_in_range", QEL_LOG_ANY_s, text.str().c_str());
}
}  // namespace

std::vector<std::string> FilesTable_1_0::files_in_range(int64_t begin, int64_t end, config::SampleOrder, bool, bool)
{
    log_range(begin, end);
    // Two ranges overlap when each begins before the other ends, bounds included. A file with 100
    // to 200 matches the query 150 to 300 (200 >= 150, 100 <= 300) but not 201 to 300. This layout
    // has reception times only and ignores the order arguments.
    return query_names("SELECT file_name FROM Files WHERE max_timestamp >= " + std::to_string(begin) +
                           " AND min_timestamp <= " + std::to_string(end) + " ORDER BY min_timestamp",
                       "files_in_range");
}

std::string FilesTable_1_0::file_name_by_index(uint32_t index) const
{
    // Indexes count from 0 and RowIDs from 1: index 0 is row 1. An index without a row gives an
    // empty string.
    const uint32_t row_id = index + 1u;
    auto names = query_names(std::string("SELECT file_name FROM ") + table_name() +
                                 " WHERE RowID = " + std::to_string(row_id),
                             "file_name_by_index");
    return names.empty() ? std::string() : names.front();
}

// Gives the index of a file this object has inserted, or else the index the file will have once
// its row is written.
uint32_t FilesTable_1_0::file_index(const std::string &name) const
{
    if (inserted_.count(name) != 0) {
        RowIterator row(std::string("SELECT RowID FROM ") + table_name() + " WHERE file_name = ?1", connection_, true,
                        false);
        row.bind(1, name);
        ++row;
        if (row.status() == SQLITE_ROW) return static_cast<uint32_t>(column_int64(row, 0) - 1);
    }
    int64_t rows = 0;
    {
        // SQLite gives a new row the highest RowID plus one, so the highest RowID is also the next
        // free index; COALESCE turns the NULL of an empty table into 0.
        RowIterator row(std::string("SELECT COALESCE(MAX(RowID), 0) FROM ") + table_name(), connection_, true, true);
        if (row.status() == SQLITE_ROW) rows = column_int64(row, 0);
    }
    // The current file's row will be inserted before that of a later file, so it takes one index
    // first. With two rows stored and the current file pending, a new name gets 2 + 1 = 3, while
    // the current file itself gets 2.
    const bool current_row_pending = !current_file_.empty() && name != current_file_ && inserted_.count(current_file_) == 0;
    return static_cast<uint32_t>(rows + (current_row_pending ? 1 : 0));
}

void FilesTable_1_0::store_current_file_info()
{
    if (inserted_.count(current_file_) == 0) {
        run_bound(connection_, "INSERT INTO Files VALUES(?1,?2,?3)", current_file_, {min_reception_, max_reception_},
                  false);
        // Recorded after the INSERT, so that a failed one is tried as an INSERT again.
        inserted_.insert(current_file_);
    } else {
        run_bound(connection_, "UPDATE Files SET min_timestamp = ?1,max_timestamp = ?2 WHERE file_name = ?3",
                  current_file_, {min_reception_, max_reception_}, true);
    }
}

// Nothing to convert for this layout; the 2.0 version does the work.
void FilesTable_1_0::update(const std::string &) {}

// Reduces the batch to its two extreme times first, so that the row is written at most once per
// batch. The pointers must refer to DDS_SampleInfo objects.
void FilesTable_1_0::update_min_max(const std::vector<void *> &sample_infos)
{
    if (sample_infos.empty()) return;
    Extremes reception;
    for (void *p : sample_infos) reception.offer(static_cast<const DDS_SampleInfo *>(p)->reception_timestamp);
    bool changed = false;
    current_min_reception_timestamp(to_nanoseconds(reception.min), changed);
    current_max_reception_timestamp(to_nanoseconds(reception.max), changed);
    if (changed) store_current_file_info();
}

// ---- layout 2.0 ----

FilesTable_2_0::~FilesTable_2_0()
{
    // Must run here, while the object is still a FilesTable_2_0. In the base destructor
    // store_current_file_info() would be the 1.0 one, which writes to Files.
    write_final_row();
}

const char *FilesTable_2_0::table_name() const
{
    return "Files_2_0";
}

const ComponentVersion &FilesTable_2_0::version() const
{
    return VERSION;
}

void FilesTable_2_0::create()
{
    connection_.exec(
        "CREATE TABLE Files_2_0(file_name TEXT PRIMARY KEY,min_reception_timestamp INT,max_reception_timestamp "
        "INT,min_source_timestamp INT,max_source_timestamp INT)");
}

bool FilesTable_2_0::exists()
{
    return connection_.table_exists(table_name());
}

// Follows the same order as layout 1.0, but the source range has to be reset too before the first
// file's row is inserted.
void FilesTable_2_0::current_file(const std::string &name)
{
    if (name.empty() || name == current_file_) return;
    const bool first = current_file_.empty();
    if (!first) store_current_file_info();
    current_file_ = name;
    reset_range();
    min_source_ = NO_TIMESTAMP;
    max_source_ = 0;
    if (first) store_current_file_info();
}

void FilesTable_2_0::current_min_source_timestamp(int64_t timestamp, bool &changed)
{
    if (timestamp < min_source_) {
        min_source_ = timestamp;
        changed = true;
    }
}

void FilesTable_2_0::current_max_source_timestamp(int64_t timestamp, bool &changed)
{
    if (max_source_ < timestamp) {
        max_source_ = timestamp;
        changed = true;
    }
}

std::vector<std::string> FilesTable_2_0::files_in_range(int64_t begin, int64_t end, config::SampleOrder order,
                                                        bool ordered, bool reverse)
{
    log_range(begin, end);
    // Any order other than SOURCE_TIMESTAMP selects by reception time. The overlap test is that of
    // layout 1.0.
    const bool source = order == config::SOURCE_TIMESTAMP;
    const std::string max_column = source ? "max_source_timestamp" : "max_reception_timestamp";
    const std::string min_column = source ? "min_source_timestamp" : "min_reception_timestamp";
    std::string sql = "SELECT file_name FROM Files_2_0 WHERE " + max_column + " >= " + std::to_string(begin) +
                      " AND " + min_column + " <= " + std::to_string(end);
    // `reverse` counts only together with `ordered`; without ORDER BY the files come in no
    // promised order.
    if (ordered) {
        sql += " ORDER BY " + min_column;
        if (reverse) sql += " DESC";
    }
    return query_names(sql, "files_in_range");
}

std::string FilesTable_2_0::file_name_by_index(uint32_t index) const
{
    return FilesTable_1_0::file_name_by_index(index);
}

void FilesTable_2_0::store_current_file_info()
{
    // The order must match both the columns after file_name in the table and the parameters of the
    // UPDATE.
    const std::vector<int64_t> values{min_reception_, max_reception_, min_source_, max_source_};
    if (inserted_.count(current_file_) == 0) {
        run_bound(connection_, "INSERT INTO Files_2_0 VALUES(?1,?2,?3,?4,?5)", current_file_, values, false);
        inserted_.insert(current_file_);
    } else {
        run_bound(connection_,
                  "UPDATE Files_2_0 SET min_reception_timestamp = ?1,max_reception_timestamp = ?2,"
                  "min_source_timestamp = ?3,max_source_timestamp = ?4 WHERE file_name = ?5",
                  current_file_, values, true);
    }
}

void FilesTable_2_0::update_min_max(const std::vector<void *> &sample_infos)
{
    if (sample_infos.empty()) return;
    Extremes reception;
    Extremes source;
    for (void *p : sample_infos) {
        const auto *info = static_cast<const DDS_SampleInfo *>(p);
        reception.offer(info->reception_timestamp);
        source.offer(info->source_timestamp);
    }
    bool changed = false;
    current_min_reception_timestamp(to_nanoseconds(reception.min), changed);
    current_max_reception_timestamp(to_nanoseconds(reception.max), changed);
    current_min_source_timestamp(to_nanoseconds(source.min), changed);
    current_max_source_timestamp(to_nanoseconds(source.max), changed);
    if (changed) store_current_file_info();
}

// Converts a 1.0 table: copies its rows, then opens each listed file below `directory` to find the
// source times, which layout 1.0 does not hold.
void FilesTable_2_0::update(const std::string &directory)
{
    create();
    // SELECT * depends on Files having exactly the name, minimum and maximum columns in that
    // order. The source columns stay NULL until the loop below sets them.
    connection_.exec(
        "INSERT INTO Files_2_0 (file_name, min_reception_timestamp, max_reception_timestamp) SELECT * FROM Files");
    // The names are gathered first, so that the query on Files_2_0 has ended before its rows are
    // updated.
    std::vector<std::string> names;
    {
        RowIterator row("SELECT file_name FROM Files_2_0", connection_, true, true);
        for (; row.status() == SQLITE_ROW; ++row) {
            std::string name;
            row.get(0, name);
            names.push_back(name);
        }
    }
    const std::string set_source =
        "UPDATE Files_2_0 SET min_source_timestamp = ?1,max_source_timestamp = ?2 WHERE file_name = ?3";
    // Every name is checked before any file is opened.
    for (const std::string &name : names) check_stored_file_name("update", name);
    SQLiteConnection user_data(USER_DATA_INITIALIZATION_SQL);
    for (const std::string &name : names) {
        rodidave::util::Path path(directory);
        path.append(name);
        if (!path.exists()) {
            // A missing file ends the conversion, after its own row got the source range 0 to 0.
            run_bound(connection_, set_source, name, {0, 0}, true);
            throw ServiceException("update", QEL_LOG_ANY_ss, "File not found: ", path.str());
        }
        // The user-data files are only read.
        user_data.connect(path.str(), false, true);
        int64_t minimum = NO_TIMESTAMP;
        int64_t maximum = 0;
        std::vector<std::string> tables;
        {
            RowIterator row("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", user_data, true, true);
            for (; row.status() == SQLITE_ROW; ++row) {
                std::string table;
                row.get(0, table);
                tables.push_back(table);
            }
        }
        for (const std::string &table : tables) {
            try {
                // A table name cannot be a bound parameter, so it goes into the SQL text as a
                // quoted identifier.
                const std::string quoted = rodidave::sql_identifier(table);
                int64_t v = 0;
                {
                    RowIterator row("SELECT MIN(SampleInfo_source_timestamp) FROM " + quoted, user_data, true, true);
                    if (row.status() == SQLITE_ROW) v = column_int64(row, 0);
                }
                // An empty table gives 0 and must not become the minimum. Tables with 300 to 900
                // and 200 to 700 plus an empty one give 200 to 900.
                if (v > 0 && v < minimum) minimum = v;
                int64_t w = 0;
                {
                    RowIterator row("SELECT MAX(SampleInfo_source_timestamp) FROM " + quoted, user_data, true, true);
                    if (row.status() == SQLITE_ROW) w = column_int64(row, 0);
                }
                if (w > maximum) maximum = w;
            } catch (const std::exception &) {
                // A table without source timestamps (not a user-data table) holds no range.
            }
        }
        user_data.disconnect();
        run_bound(connection_, set_source, name, {minimum, maximum}, true);
    }
}

}  // namespace qel::recording::sqlite::metadata
