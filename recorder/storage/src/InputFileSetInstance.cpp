/*
 * Opens the files of one recording for reading and can add two kinds of index to it. The
 * constructor asks the metadata's Files table which files match the time range and hands that list
 * to the user data set. build_instance_index() and add_sqlite_indexes() ignore this selection and
 * go over the whole recording through connections of their own: the first writes an instance
 * history index through the metadata connection, the second puts SQL indexes on the timestamp
 * columns into the data files. Both gather table names across the files first, because a table may
 * be present in only some of them.
 */
#include "qel/recording/storage/filesets/InputFileSetInstance.hpp"

#include <sqlite3.h>

#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "qel/recording/sqlite/InstanceHistoryIndexOutputView.hpp"
#include "qel/recording/sqlite/metadata/FilesTable.hpp"
#include "qel/recording/sqlite/metadata/InstanceHistoryIndexTable.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;
using rodidave::SQLiteConnection;
using rodidave::sql_identifier;
using rodidave::util::Path;
using RowIterator = SQLiteConnection::RowIterator;
using Connections = sqlite::SQLiteConnectionSet::Connections;

namespace {

constexpr const char *RECEPTION_COLUMN = "SampleInfo_reception_timestamp";
constexpr const char *SOURCE_COLUMN = "SampleInfo_source_timestamp";
constexpr const char *HANDLE_COLUMN = "SampleInfo_instance_handle";
constexpr const char *HANDLE_VALID_COLUMN = "SampleInfo_instance_handle_valid";
constexpr const char *PUBLICATION_TABLE = "DCPSPublication";

// An empty directory setting means the current directory.
Path directory_of(const config::SqliteInputFileSetProperty &settings)
{
    return Path(settings.database_dir().empty() ? std::string(".") : settings.database_dir());
}

// Whether the table has the column: a table without the sample-info columns is no recorded stream.
bool has_column(SQLiteConnection &connection, const std::string &table, const char *column)
{
    RowIterator row("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", connection, true, false);
    row.bind(1, table);
    row.bind(2, std::string(column));
    ++row;
    return row.status() == SQLITE_ROW;
}

// The distinct table names of the files, in name order. Names SQLite reserves for itself are left
// out.
std::vector<std::string> table_names(Connections &connections)
{
    // The set both sorts the names and merges a table found in several files into one entry.
    std::set<std::string> names;
    for (auto &connection : connections) {
        RowIterator row("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", *connection, true, true);
        for (; row.status() == SQLITE_ROW; ++row) {
            std::string name;
            row.get(0, name);
            // rfind with position 0 matches only at the start of the name, so "sqlite_sequence" is
            // dropped while "my_sqlite_data" stays.
            if (!name.empty() && name.rfind("sqlite_", 0) != 0) names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}

// Whether any file has a row of the table with a valid instance handle.
bool keyed(Connections &connections, const std::string &table)
{
    // One valid handle settles the question, so the query stops at the first match. A table that
    // exists but is empty, or whose rows all carry the flag 0, counts as unkeyed.
    const std::string sql = std::string("SELECT ") + HANDLE_VALID_COLUMN + " FROM " + sql_identifier(table) +
                            " WHERE " + HANDLE_VALID_COLUMN + " != 0 LIMIT 1";
    for (auto &connection : connections) {
        // Preparing the query against a missing table or column would fail, so such a file is
        // passed over and the next one is tried.
        if (!connection->table_exists(table) || !has_column(*connection, table, HANDLE_VALID_COLUMN)) continue;
        RowIterator row(sql, *connection, true, true);
        if (row.status() == SQLITE_ROW) return true;
    }
    return false;
}

// Hands every row of the table in one file to the index view, in batches. Rows whose handle is
// not 16 bytes (a damaged recording) cannot be indexed and are left out.
void index_rows(sqlite::InstanceHistoryIndexOutputView &view, SQLiteConnection &connection, const std::string &table)
{
    // Bounds the memory used for a large table: 10,000 usable rows go to the view as 4096, 4096
    // and 1808.
    constexpr size_t BATCH = 4096;
    const std::string sql = std::string("SELECT ") + RECEPTION_COLUMN + ", " + SOURCE_COLUMN + ", " + HANDLE_COLUMN +
                            ", RowID FROM " + sql_identifier(table);
    std::vector<sqlite::InstanceHistoryIndexOutputView::Update> updates;
    updates.reserve(BATCH);
    for (RowIterator row(sql, connection, true, true); row.status() == SQLITE_ROW; ++row) {
        sqlite3_stmt *statement = row.statement();
        sqlite::InstanceHistoryIndexOutputView::Update update;
        // This check also guards the copy below: a NULL handle reports 0 bytes and has no blob to
        // copy from.
        if (sqlite3_column_bytes(statement, 2) != static_cast<int>(update.handle.size())) continue;
        std::memcpy(update.handle.data(), sqlite3_column_blob(statement, 2), update.handle.size());
        // Each kind of timestamp from its own column.
        update.reception_timestamp = sqlite3_column_int64(statement, 0);
        update.source_timestamp = sqlite3_column_int64(statement, 1);
        // The row id leads back to the row within its own file; the view learns which file that is
        // from its constructor or add_file().
        update.row_id = sqlite3_column_int64(statement, 3);
        updates.push_back(update);
        if (updates.size() == BATCH) {
            view.instance_updates(updates);
            // Empties the batch but keeps the reserved capacity for the next one.
            updates.clear();
        }
    }
    // Hands over the last, partly filled batch, which would otherwise be lost.
    view.instance_updates(updates);
}

// Every file of the recording, in the order the Files table lists them.
std::vector<std::string> all_files(sqlite::metadata::MetadataFile &metadata, bool sorted)
{
    // The range runs from 1 to the end timestamp of a default-constructed time range, so the range
    // settings of the instance do not narrow it.
    return metadata.files_table()->files_in_range(1, config::TimeRangeProperty().end_timestamp(),
                                                  config::RECEPTION_TIMESTAMP, sorted, false);
}

}  // namespace

InputFileSetInstance::InputFileSetInstance(const config::SqliteInputFileSetProperty &settings,
                                           const config::TimeRangeProperty &range, config::SampleOrder order,
                                           bool from_first_file, bool reverse,
                                           const std::shared_ptr<sqlite::metadata::MetadataFile> &metadata)
    : settings_(settings),
      directory_(directory_of(settings)),
      metadata_(metadata),
      discovery_(READ, config::OVERWRITE),
      user_data_(settings)
{
    // Tested before anything uses the metadata; the file selection below depends on its Files
    // table.
    if (!metadata_ || !metadata_->files_table())
        throw ServiceException("InputFileSetInstance", QEL_LOG_ANY_ss, "No valid metadata file found in directory: ",
                               directory_.str());
    discovery_.database_path(directory_);
    user_data_.database_path(directory_);
    QEL_RECORDING_LOG(QEL_LOG_BIT_REMOTE, "InputFileSetInstance", QEL_LOG_ANY_ss, "input directory path=",
                      directory_.str().c_str());
    // The || binds tighter than the ?:, so either condition gives 1. A begin of 0 becomes 1, a
    // begin of 5000 stays 5000, and with from_first_file set 5000 becomes 1 as well, which brings
    // in the earlier files while the end of the range still applies.
    const int64_t begin = from_first_file || range.begin_timestamp() == 0 ? 1 : range.begin_timestamp();
    const std::vector<std::string> files =
        metadata_->files_table()->files_in_range(begin, range.end_timestamp(), order, true, reverse);
    user_data_.set_files(files, settings_.sqlite_init_string());
}

InputFileSetInstance::~InputFileSetInstance()
{
    user_data_.connection_set().disconnect();
    // The constructor only gives discovery_ its directory and does not connect it, so the
    // connection may not be open here.
    if (discovery_.connection().connected()) discovery_.connection().disconnect();
}

// Indexes each keyed table of the recording, then the publications in the discovery file, and
// writes the result through the metadata connection. The kind of timestamp to index by is passed
// on to every view.
void InputFileSetInstance::build_instance_index(config::InstanceIndexingTimestamps kind)
{
    // A view of its own over every file of the recording, read-only like the instance's.
    sqlite::InputSQLiteUserDataFileSet all(settings_);
    all.database_path(directory_);
    const std::vector<std::string> files = all_files(*metadata_, false);
    all.set_files(files, settings_.sqlite_init_string());
    // The loops below rely on connections and files having the same order: connections[i] must be
    // the open file named files[i].
    auto &connections = all.connection_set().connections();
    const std::vector<std::string> tables = table_names(connections);

    metadata_->write_step("building the instance history index in ", [&] {
        SQLiteConnection &connection = metadata_->connection();
        auto &index = metadata_->instance_history_table();
        auto &blocks = metadata_->instance_data_blocks_table();
        // Both tables are created only when missing, and before the transaction begins, so the
        // transaction covers the index entries and not this step.
        if (!blocks.exists()) blocks.create();
        if (!index.exists()) index.create();
        // One transaction: an index that fails half-way leaves nothing that would pass for one.
        connection.begin();
        SQLiteConnection::TransactionToken transaction(connection);
        try {
            for (const std::string &table : tables) {
                if (!keyed(connections, table)) {
                    QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "build_instance_index", QEL_LOG_ANY_ss,
                                      "Table unkeyed or empty, it won't be indexed: ", table.c_str());
                    continue;
                }
                QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "build_instance_index", QEL_LOG_ANY_ss, "Indexing table: ",
                                  table.c_str());
                // The view's steps join the transaction opened above.
                sqlite::InstanceHistoryIndexOutputView view(kind, index, blocks, table, files.front());
                for (size_t file = 0; file < connections.size(); ++file) {
                    // Every file takes its place in the index, also one without the table: a
                    // stream discovered after a rollover has no table in the earlier files.
                    if (file > 0) view.add_file(files[file]);
                    if (connections[file]->table_exists(table)) index_rows(view, *connections[file], table);
                }
                // Called once per table, after the rows of its last file have been handed over.
                view.store();
            }
            SQLiteConnection &discovery = discovery_.connection();
            if (discovery.table_exists(PUBLICATION_TABLE)) {
                // The discovery data is a single file, so the view gets one fixed name and no
                // add_file() calls.
                sqlite::InstanceHistoryIndexOutputView view(kind, index, blocks, PUBLICATION_TABLE, "discovery");
                index_rows(view, discovery, PUBLICATION_TABLE);
                view.store();
            }
            transaction.commit();
        } catch (...) {
            // Has to happen before the exception leaves the lambda, while the token is still in
            // scope; rethrowing then lets the caller see the original error.
            transaction.set_rollback();
            throw;
        }
    });
}

// Adds an index on the reception and on the source timestamp to each table that has those columns.
// There is no transaction around the whole, so a failure part-way keeps the indexes already made,
// and a later call adds the rest.
void InputFileSetInstance::add_sqlite_indexes()
{
    // Read-write connections of their own, without the reading settings' memory journal: an index
    // written into a file must survive a crash like the file's rows.
    Connections connections;
    // All files are opened before the first index is created, so a bad name or a missing file ends
    // the call with no file changed by an index.
    for (const std::string &name : all_files(*metadata_, true)) {
        // The name comes from the Files table, so it is checked before it becomes part of a path
        // that is opened for writing.
        sqlite::metadata::check_stored_file_name("add_sqlite_indexes", name);
        Path path(directory_);
        path.append(name);
        if (!path.exists())
            throw ServiceException("add_sqlite_indexes", QEL_LOG_ANY_s, "File not found in directory: " + path.str());
        auto connection = std::make_unique<SQLiteConnection>();
        connection->connect(path.str(), false, false);
        connections.push_back(std::move(connection));
    }
    // Reached when the Files table lists no file; without this the call would return as if it had
    // indexed something.
    if (connections.empty())
        throw ServiceException("add_sqlite_indexes", QEL_LOG_ANY_s,
                               "Empty file set passed to input connection set, nothing to replay");
    for (const std::string &table : table_names(connections)) {
        // For a table named Square this gives Square_rt_idx on the reception timestamp and
        // Square_st_idx on the source timestamp.
        for (const auto &[suffix, column] : {std::pair{"_rt_idx", RECEPTION_COLUMN}, std::pair{"_st_idx", SOURCE_COLUMN}}) {
            // The suffix is joined on before quoting, so the whole index name is one identifier.
            // IF NOT EXISTS lets the call be repeated on files that already have the index.
            const std::string sql = "CREATE INDEX IF NOT EXISTS " + sql_identifier(table + suffix) + " ON " +
                                    sql_identifier(table) + " (" + column + ")";
            for (auto &connection : connections) {
                if (!connection->table_exists(table)) continue;
                // CREATE INDEX on a missing column would fail and end the whole call, so only this
                // file and column are skipped; the other column is tested on its own.
                if (!has_column(*connection, table, column)) {
                    QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "add_sqlite_indexes", QEL_LOG_ANY_ss,
                                      "Table without timestamps, it won't be indexed: ", table.c_str());
                    continue;
                }
                connection->exec(sql);
            }
        }
    }
}

}  // namespace qel::recording::storage::filesets
