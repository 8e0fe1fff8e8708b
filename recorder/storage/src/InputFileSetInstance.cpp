#include "qel/recording/storage/filesets/InputFileSetInstance.hpp"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "InstanceHistoryIndexTypes.hpp"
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
using rodidave::util::LockedBuffer;
using rodidave::util::Path;
using RowIterator = SQLiteConnection::RowIterator;
using Connections = sqlite::SQLiteConnectionSet::Connections;
namespace types = sqlite::types;

namespace {

constexpr const char *RECEPTION_COLUMN = "SampleInfo_reception_timestamp";
constexpr const char *SOURCE_COLUMN = "SampleInfo_source_timestamp";
constexpr const char *HANDLE_COLUMN = "SampleInfo_instance_handle";
constexpr const char *HANDLE_VALID_COLUMN = "SampleInfo_instance_handle_valid";
constexpr const char *PUBLICATION_TABLE = "DCPSPublication";
constexpr size_t BLOCK_CAPACITY = 2048;

Path directory_of(const config::SqliteInputFileSetProperty &settings)
{
    return Path(settings.database_dir().empty() ? std::string(".") : settings.database_dir());
}

// Whether the file holds a table of that name (looked up as a bound value).
bool has_table(SQLiteConnection &connection, const std::string &table)
{
    RowIterator row("SELECT 1 FROM sqlite_master WHERE type = 'table' AND tbl_name = ?1", connection, true, false);
    row.bind(1, table);
    ++row;
    return row.status() == SQLITE_ROW;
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
    std::set<std::string> names;
    for (auto &connection : connections) {
        RowIterator row("SELECT tbl_name FROM sqlite_master WHERE type = 'table'", *connection, true, true);
        for (; row.status() == SQLITE_ROW; ++row) {
            std::string name;
            row.get(0, name);
            if (!name.empty() && name.rfind("sqlite_", 0) != 0) names.insert(name);
        }
    }
    return {names.begin(), names.end()};
}

// Whether any file has a row of the table with a valid instance handle.
bool keyed(Connections &connections, const std::string &table)
{
    const std::string sql = std::string("SELECT ") + HANDLE_VALID_COLUMN + " FROM " + sql_identifier(table) +
                            " WHERE " + HANDLE_VALID_COLUMN + " != 0 LIMIT 1";
    for (auto &connection : connections) {
        if (!has_table(*connection, table) || !has_column(*connection, table, HANDLE_VALID_COLUMN)) continue;
        RowIterator row(sql, *connection, true, true);
        if (row.status() == SQLITE_ROW) return true;
    }
    return false;
}

// The instance history index of one table of an existing recording, built file after file and
// written into the metadata database's index tables: references are gathered per instance and
// file in blocks of 2048, a block is stored as soon as it is full and when its file is done, and
// the index rows (one per instance and file) are written by `store`.
class InstanceIndexBuilder {
public:
    using Handle = std::array<unsigned char, 16>;

    InstanceIndexBuilder(config::InstanceIndexingTimestamps kind, sqlite::metadata::InstanceHistoryIndexTable &index,
                         sqlite::metadata::InstanceBlocksTable &blocks, std::string table, size_t file_count)
        : kind_(kind), index_(index), blocks_(blocks), table_(std::move(table)), file_count_(file_count)
    {
    }

    void update(const Handle &handle, int64_t reception, int64_t source, int64_t row_id, size_t file)
    {
        Entry &entry = instances_[handle];
        if (keeps_reception()) add(lists(entry.reception)[file], reception, row_id);
        if (keeps_source()) add(lists(entry.source)[file], source, row_id);
    }

    // The file is done: its partial blocks are stored.
    void end_file(size_t file)
    {
        for (auto &[handle, entry] : instances_) {
            if (!entry.reception.empty()) store_block(entry.reception[file]);
            if (!entry.source.empty()) store_block(entry.source[file]);
        }
    }

    void store()
    {
        for (size_t file = 0; file < file_count_; ++file) end_file(file);
        for (auto &[handle, entry] : instances_) {
            for (size_t file = 0; file < file_count_; ++file) {
                const auto &first = keeps_reception() ? entry.reception : entry.source;
                if (first[file].index.block_refs().empty()) continue;
                Range reception = range(entry.reception, file);
                Range source = range(entry.source, file);
                index_.store_instance_file_entry(
                    table_, LockedBuffer<unsigned char>(const_cast<unsigned char *>(handle.data()), handle.size()),
                    static_cast<uint32_t>(file), reception.min, reception.max,
                    LockedBuffer<unsigned char>(reception.blob.data(), reception.blob.size()), source.min, source.max,
                    LockedBuffer<unsigned char>(source.blob.data(), source.blob.size()));
            }
        }
    }

private:
    // One instance in one file, for one kind of timestamp. 0 stands for no timestamp yet.
    struct FileBlocks {
        types::InstanceDataBlock block;
        int64_t block_min = 0;
        int64_t block_max = 0;
        int64_t file_min = 0;
        int64_t file_max = 0;
        types::BlockIndex index;
    };
    struct Entry {
        std::vector<FileBlocks> reception;
        std::vector<FileBlocks> source;
    };
    struct Range {
        int64_t min = 0;
        int64_t max = 0;
        std::vector<unsigned char> blob;
    };

    bool keeps_reception() const { return kind_ == config::RECEPTION || kind_ == config::BOTH; }
    bool keeps_source() const { return kind_ == config::SOURCE || kind_ == config::BOTH; }

    std::vector<FileBlocks> &lists(std::vector<FileBlocks> &files)
    {
        if (files.empty()) files.resize(file_count_);
        return files;
    }

    static void widen(int64_t &min, int64_t &max, int64_t timestamp)
    {
        if (min == 0 || min > timestamp) min = timestamp;
        if (max == 0 || max < timestamp) max = timestamp;
    }

    void add(FileBlocks &element, int64_t timestamp, int64_t row_id)
    {
        widen(element.file_min, element.file_max, timestamp);
        if (element.block.instance_values().empty()) element.block.instance_values().reserve(BLOCK_CAPACITY);
        element.block.instance_values().push_back(types::InstanceDataRef(row_id, timestamp));
        widen(element.block_min, element.block_max, timestamp);
        if (element.block.instance_values().size() >= BLOCK_CAPACITY) store_block(element);
    }

    void store_block(FileBlocks &element)
    {
        if (element.block.instance_values().empty()) return;
        const int64_t row_id = blocks_.store_block(element.block);
        element.index.block_refs().push_back(types::InstanceDataBlockRef(element.block_min, element.block_max, row_id));
        element.block.instance_values().clear();
        element.block_min = 0;
        element.block_max = 0;
    }

    // The row's range and block index for one kind. The range's end is raised to just before the
    // instance's range in the next file, so that a time between two files falls in this row.
    Range range(const std::vector<FileBlocks> &files, size_t file) const
    {
        Range result;
        if (files.empty()) return result;
        const FileBlocks &element = files[file];
        result.min = element.file_min;
        result.max = element.file_max;
        const FileBlocks &next = files[(file + 1) % files.size()];
        if (result.max < next.file_min) result.max = next.file_min - 1;
        result.blob = sqlite::metadata::to_blob(element.index);
        return result;
    }

    config::InstanceIndexingTimestamps kind_;
    sqlite::metadata::InstanceHistoryIndexTable &index_;
    sqlite::metadata::InstanceBlocksTable &blocks_;
    std::string table_;
    size_t file_count_;
    std::map<Handle, Entry> instances_;  // ordered by the handle's bytes, unsigned
};

// Feeds every row of the table in one file to the builder. Rows whose handle is not 16 bytes
// (a damaged recording) cannot be indexed and are left out.
void index_rows(InstanceIndexBuilder &builder, SQLiteConnection &connection, const std::string &table, size_t file)
{
    const std::string sql = std::string("SELECT ") + RECEPTION_COLUMN + ", " + SOURCE_COLUMN + ", " + HANDLE_COLUMN +
                            ", RowID FROM " + sql_identifier(table);
    InstanceIndexBuilder::Handle handle{};
    for (RowIterator row(sql, connection, true, true); row.status() == SQLITE_ROW; ++row) {
        sqlite3_stmt *statement = row.statement();
        if (sqlite3_column_bytes(statement, 2) != static_cast<int>(handle.size())) continue;
        std::memcpy(handle.data(), sqlite3_column_blob(statement, 2), handle.size());
        builder.update(handle, sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
                       sqlite3_column_int64(statement, 3), file);
    }
}

// Every file of the recording, in the order the Files table lists them.
std::vector<std::string> all_files(sqlite::metadata::MetadataFile &metadata, bool sorted)
{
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
    if (!metadata_ || !metadata_->files_table())
        throw ServiceException("InputFileSetInstance", QEL_LOG_ANY_ss, "No valid metadata file found in directory: ",
                               directory_.str());
    discovery_.database_path(directory_);
    user_data_.database_path(directory_);
    QEL_RECORDING_LOG(QEL_LOG_BIT_REMOTE, "InputFileSetInstance", QEL_LOG_ANY_ss, "input directory path=",
                      directory_.str().c_str());
    const int64_t begin = from_first_file || range.begin_timestamp() == 0 ? 1 : range.begin_timestamp();
    const std::vector<std::string> files =
        metadata_->files_table()->files_in_range(begin, range.end_timestamp(), order, true, reverse);
    user_data_.set_files(files, settings_.sqlite_init_string());
}

InputFileSetInstance::~InputFileSetInstance()
{
    user_data_.connection_set().disconnect();
    if (discovery_.connection().connected()) discovery_.connection().disconnect();
}

void InputFileSetInstance::build_instance_index(config::InstanceIndexingTimestamps kind)
{
    // A view of its own over every file of the recording, read-only like the instance's.
    sqlite::InputSQLiteUserDataFileSet all(settings_);
    all.database_path(directory_);
    const std::vector<std::string> files = all_files(*metadata_, false);
    all.set_files(files, settings_.sqlite_init_string());
    auto &connections = all.connection_set().connections();
    const std::vector<std::string> tables = table_names(connections);

    metadata_->write_step("building the instance history index in ", [&] {
        SQLiteConnection &connection = metadata_->connection();
        auto &index = metadata_->instance_history_table();
        auto &blocks = metadata_->instance_data_blocks_table();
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
                InstanceIndexBuilder builder(kind, index, blocks, table, files.size());
                for (size_t file = 0; file < connections.size(); ++file) {
                    // A stream discovered after a rollover has no table in the earlier files.
                    if (has_table(*connections[file], table)) index_rows(builder, *connections[file], table, file);
                    builder.end_file(file);
                }
                builder.store();
            }
            SQLiteConnection &discovery = discovery_.connection();
            if (has_table(discovery, PUBLICATION_TABLE)) {
                InstanceIndexBuilder builder(kind, index, blocks, PUBLICATION_TABLE, 1);
                index_rows(builder, discovery, PUBLICATION_TABLE, 0);
                builder.store();
            }
            transaction.commit();
        } catch (...) {
            transaction.set_rollback();
            throw;
        }
    });
}

void InputFileSetInstance::add_sqlite_indexes()
{
    // Read-write connections of their own, without the reading settings' memory journal: an index
    // written into a file must survive a crash like the file's rows.
    Connections connections;
    for (const std::string &name : all_files(*metadata_, true)) {
        sqlite::metadata::check_stored_file_name("add_sqlite_indexes", name);
        Path path(directory_);
        path.append(name);
        if (!path.exists())
            throw ServiceException("add_sqlite_indexes", QEL_LOG_ANY_s, "File not found in directory: " + path.str());
        auto connection = std::make_unique<SQLiteConnection>();
        connection->connect(path.str(), false, false);
        connections.push_back(std::move(connection));
    }
    if (connections.empty())
        throw ServiceException("add_sqlite_indexes", QEL_LOG_ANY_s,
                               "Empty file set passed to input connection set, nothing to replay");
    for (const std::string &table : table_names(connections)) {
        for (const auto &[suffix, column] : {std::pair{"_rt_idx", RECEPTION_COLUMN}, std::pair{"_st_idx", SOURCE_COLUMN}}) {
            const std::string sql = "CREATE INDEX IF NOT EXISTS " + sql_identifier(table + suffix) + " ON " +
                                    sql_identifier(table) + " (" + column + ")";
            for (auto &connection : connections) {
                if (!has_table(*connection, table)) continue;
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
