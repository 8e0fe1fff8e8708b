/*
 * Keeps an SQLite index that tells, for a user data table and a point in time, which file and
 * which block index to use for each matching instance. The blob functions turn the block types
 * into CDR bytes and back; InstanceBlocksTable stores such bytes by rowid, and
 * InstanceHistoryIndexTable stores time ranges beside them and searches by timestamp. Both classes
 * hold prepared statements on a connection they share with their owner: create() prepares them,
 * and the storing calls do so when none exists. The SQL indexes are built only when the history
 * table object is destroyed, so its connection must still be open then.
 */
#include "qel/recording/sqlite/metadata/InstanceHistoryIndexTable.hpp"

#include <sqlite3.h>

#include <cstring>
#include <exception>

#include "InstanceHistoryIndexTypesPlugin.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite::metadata {

using rodidave::SQLiteConnection;
using RowIterator = SQLiteConnection::RowIterator;

namespace {

// Asked before a log text is put together, so that the SQL is not copied into messages while the
// local log bit is off.
bool local_logging()
{
    return (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0;
}

// The last constructor argument makes the iterator step to its first row at once, which is why
// status() is read here without ++. Queries with parameters pass false there, bind, and then step.
// An empty result gives false.
bool any_row(SQLiteConnection &connection, const std::string &query)
{
    RowIterator row(query, connection, true, true);
    return row.status() == SQLITE_ROW;
}

std::unique_ptr<RowIterator> prepare(const std::string &sql, SQLiteConnection &connection)
{
    // Registered with the connection, so that a closing connection finalizes it first.
    return std::make_unique<RowIterator>(sql, connection, false, false);
}

constexpr size_t kBlockCapacity = 2048;

// Runs the serializer twice: with a null buffer it only reports the size needed, then it fills a
// vector of that size. The second call takes size as the capacity and may lower it to the bytes
// written, hence the final resize(). Either failure throws, so a partly filled blob is not
// returned.
template <typename T>
std::vector<unsigned char> encode(const T &record,
                                  DDS_Boolean (*serialize)(char *, DDS_UnsignedLong *, const T *, DDS_DataRepresentationId_t))
{
    DDS_UnsignedLong size = 0;
    if (!serialize(nullptr, &size, &record, DDS_AUTO_DATA_REPRESENTATION))
        qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR, "Failed to calculate cdr buffer size");
    std::vector<unsigned char> blob(size);
    if (!serialize(reinterpret_cast<char *>(blob.data()), &size, &record, DDS_AUTO_DATA_REPRESENTATION))
        qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR, "Failed to copy cdr buffer");
    blob.resize(size);
    return blob;
}

// The decoders check every length against the bytes left and the sequence bounds; a blob whose
// size does not fit the length type is refused before it is read.
template <typename T>
void decode(T &record, const unsigned char *data, size_t size,
            DDS_Boolean (*deserialize)(T *, const char *, DDS_UnsignedLong), const char *type_name)
{
    // The order matters: || stops at the first true test, so the deserializer gets neither an
    // empty buffer nor a length the cast would cut. A size of 0x7FFFFFFF (2147483647) still
    // passes; one more is refused.
    if (data == nullptr || size == 0 || size > 0x7FFFFFFFu ||
        !deserialize(&record, reinterpret_cast<const char *>(data), static_cast<DDS_UnsignedLong>(size)))
        qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR,
                                                std::string("Failed to create ::qel::recording::sqlite::types::") +
                                                    type_name + " from cdr buffer");
}

}  // namespace

std::vector<unsigned char> to_blob(const types::InstanceDataBlock &block)
{
    return encode(block, types::InstanceDataBlockPlugin_serialize_to_cdr_buffer);
}

std::vector<unsigned char> to_blob(const types::BlockIndex &index)
{
    return encode(index, types::BlockIndexPlugin_serialize_to_cdr_buffer);
}

types::InstanceDataBlock instance_data_block_from_blob(const unsigned char *data, size_t size)
{
    types::InstanceDataBlock block;
    // Reserved before decoding, so that the sequence need not grow step by step for blocks of up
    // to 2048 values.
    block.instance_values().reserve(kBlockCapacity);
    decode(block, data, size, types::InstanceDataBlockPlugin_deserialize_from_cdr_buffer, "InstanceDataBlock");
    return block;
}

types::BlockIndex block_index_from_blob(const unsigned char *data, size_t size)
{
    types::BlockIndex index;
    decode(index, data, size, types::BlockIndexPlugin_deserialize_from_cdr_buffer, "BlockIndex");
    return index;
}

// ---- InstanceHistoryIndexTable ----

InstanceHistoryIndexTable::~InstanceHistoryIndexTable()
{
    if (indexing_.enabled) {
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // process; it is logged instead. Building the indexes after the last insert also spares
        // SQLite from updating them row by row.
        try {
            create_indexes();
        } catch (const std::exception &e) {
            QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "~InstanceHistoryIndexTable", QEL_LOG_ANY_FAILURE_s, e.what());
        }
    }
}

void InstanceHistoryIndexTable::create()
{
    connection_.exec(
        "CREATE TABLE InstanceHistoryIndex(    topic_user_data_table TEXT,    instance_handle BLOB,    file_index "
        "INTEGER,    min_reception_timestamp INTEGER,    max_reception_timestamp INTEGER,    reception_block_index "
        "BLOB,    min_source_timestamp INTEGER,    max_source_timestamp INTEGER,    source_block_index BLOB);");
    // Has to follow the CREATE TABLE, because SQLite resolves the table name when it prepares the
    // INSERT.
    create_statements();
}

// Can be called again after the connection was reopened. The old statement is released first, so
// the two do not exist side by side.
void InstanceHistoryIndexTable::create_statements()
{
    insert_statement_.reset();
    insert_statement_ = prepare("INSERT INTO InstanceHistoryIndex VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);", connection_);
}

bool InstanceHistoryIndexTable::exists()
{
    return connection_.table_exists("InstanceHistoryIndex");
}

void InstanceHistoryIndexTable::store_instance_file_entry(
    const std::string &table, const rodidave::util::LockedBuffer<unsigned char> &handle, uint32_t file_index,
    int64_t min_reception, int64_t max_reception, const rodidave::util::LockedBuffer<unsigned char> &reception_index,
    int64_t min_source, int64_t max_source, const rodidave::util::LockedBuffer<unsigned char> &source_index)
{
    if (!insert_statement_) create_statements();
    RowIterator &insert = *insert_statement_;
    insert.bind(1, table);
    // At most 16 bytes of the handle are stored: a 20-byte handle keeps its first 16, an 8-byte
    // one stays as it is. Code that compares handles with this column has to use the same cut.
    insert.bind(2, rodidave::util::LockedBuffer<unsigned char>(handle.data(), handle.length() < 16 ? handle.length() : 16));
    // Widened to 64 bits, so that file indexes above 2147483647 stay positive in the INTEGER
    // column.
    insert.bind(3, static_cast<int64_t>(file_index));
    insert.bind(4, min_reception);
    insert.bind(5, max_reception);
    if (!reception_index.empty()) insert.bind(6, reception_index);
    insert.bind(7, min_source);
    insert.bind(8, max_source);
    if (!source_index.empty()) insert.bind(9, source_index);
    ++insert;
}

// Selects a row if the probe lies within its range, or if the probe is past the range and that
// range ends with the instance's highest maximum. With probe 99, an instance with files 10..50 and
// 60..120 yields the second file; one with 10..50 and 60..80 yields 60..80, its last known data;
// one that starts at 130 yields nothing. Column names cannot be bound as parameters, so they are
// pasted in and must come from fixed literals, as in search().
std::string InstanceHistoryIndexTable::search_statement(int64_t probe, const std::string &block_column,
                                                        const std::string &min_column,
                                                        const std::string &max_column) const
{
    const std::string p = std::to_string(probe);
    const std::string sql =
        "SELECT ihi.instance_handle, ihi.file_index, ihi." + block_column +
        " FROM InstanceHistoryIndex AS ihi WHERE ihi.topic_user_data_table = ?1 AND ((ihi." + min_column + " <= " +
        p + " AND " + p + " <= ihi." + max_column + ") OR (" + p + " > ihi." + max_column + " AND ihi." + max_column +
        " = (SELECT MAX(ihi_max." + max_column +
        ") FROM InstanceHistoryIndex AS ihi_max WHERE ihi_max.topic_user_data_table = ?1 AND ihi.instance_handle = "
        "ihi_max.instance_handle)))";
    if (local_logging()) {
        const std::string text = "InstanceHistoryIndexTable::search_statement(): generated SQL:\n    " + sql;
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "search_statement", QEL_LOG_ANY_s, text.c_str());
    }
    return sql;
}

// Looks for the state just before start: a start of 100 probes 99, so data stamped exactly 100 is
// not needed for a match. Any kind other than RECEPTION, BOTH included, uses the source columns.
std::unique_ptr<RowIterator> InstanceHistoryIndexTable::search(const std::string &table,
                                                               config::InstanceIndexingTimestamps kind, int64_t start)
{
    const bool reception = kind == config::RECEPTION;
    const std::string sql = search_statement(start - 1, reception ? "reception_block_index" : "source_block_index",
                                             reception ? "min_reception_timestamp" : "min_source_timestamp",
                                             reception ? "max_reception_timestamp" : "max_source_timestamp");
    if (local_logging()) {
        const std::string text = "Instance search SQL: " + sql;
        QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "search", QEL_LOG_ANY_s, text.c_str());
    }
    auto row = std::make_unique<RowIterator>(sql, connection_, false, false);
    row->bind(1, table);
    // The iterator is handed over standing on its first row, so the caller checks status() before
    // it steps. Columns are handle, file index and block index, in that order.
    ++*row;
    return row;
}

// BOTH passes both tests and gets two indexes; IF NOT EXISTS lets a repeated call pass. Table and
// handle lead the key because the MAX subquery in search_statement() looks rows up by exactly
// these two.
void InstanceHistoryIndexTable::create_indexes()
{
    const auto kind = indexing_.timestamps;
    if (kind == config::RECEPTION || kind == config::BOTH)
        connection_.exec(
            "CREATE UNIQUE INDEX IF NOT EXISTS [InstanceHistoryIndex_rec_idx] ON InstanceHistoryIndex(    "
            "topic_user_data_table,    instance_handle,    min_reception_timestamp,    max_reception_timestamp)");
    if (kind == config::SOURCE || kind == config::BOTH)
        connection_.exec(
            "CREATE UNIQUE INDEX IF NOT EXISTS [InstanceHistoryIndex_src_idx] ON InstanceHistoryIndex(    "
            "topic_user_data_table,    instance_handle,    min_source_timestamp,    max_source_timestamp)");
}

// Judges by the stored rows, not by the SQL indexes: a kind counts as present once some row has a
// nonzero minimum timestamp of that kind. For BOTH, the two may come from different rows.
bool InstanceHistoryIndexTable::has_index_for(config::InstanceIndexingTimestamps kind) const
{
    const bool reception = any_row(
        connection_, "SELECT min_reception_timestamp FROM InstanceHistoryIndex WHERE min_reception_timestamp != 0 LIMIT 1");
    const bool source = any_row(
        connection_, "SELECT min_source_timestamp FROM InstanceHistoryIndex WHERE min_source_timestamp != 0 LIMIT 1");
    if (kind == config::RECEPTION) return reception;
    if (kind == config::SOURCE) return source;
    return reception && source;
}

// ---- InstanceBlocksTable ----

InstanceBlocksTable::~InstanceBlocksTable() = default;

void InstanceBlocksTable::create()
{
    connection_.exec("CREATE TABLE InstanceDataBlocks(instance_values BLOB)");
    create_statements();
}

void InstanceBlocksTable::create_statements()
{
    insert_statement_.reset();
    insert_statement_ = prepare("INSERT INTO InstanceDataBlocks VALUES(?1);", connection_);
    delete_statement_.reset();
    delete_statement_ = prepare("DELETE FROM InstanceDataBlocks WHERE rowID = ?1", connection_);
}

bool InstanceBlocksTable::exists()
{
    return connection_.table_exists("InstanceDataBlocks");
}

// Returns the key that get_block() and remove_block() expect. The table declares no INTEGER
// PRIMARY KEY, so this is SQLite's implicit rowid, which VACUUM may renumber.
int64_t InstanceBlocksTable::store_block(const std::vector<unsigned char> &block)
{
    if (!insert_statement_) create_statements();
    insert_statement_->bind(1, block);
    ++*insert_statement_;
    // Must directly follow the insert: the value belongs to the connection, and another insert on
    // it, into whatever table, would replace it.
    return sqlite3_last_insert_rowid(connection_.database());
}

void InstanceBlocksTable::remove_block(int64_t row_id)
{
    if (!delete_statement_) create_statements();
    delete_statement_->bind(1, row_id);
    ++*delete_statement_;
}

// The reference points to a member buffer that the next call overwrites, so copy the bytes to keep
// them longer. A missing row, a NULL and an empty blob all give an empty buffer.
const std::vector<unsigned char> &InstanceBlocksTable::get_block(int64_t row_id)
{
    block_buffer_.clear();
    RowIterator row("SELECT instance_values FROM InstanceDataBlocks WHERE RowID = " + std::to_string(row_id),
                    connection_, true, true);
    if (row.status() == SQLITE_ROW) {
        // SQLite owns these bytes only as long as the row is current, and the iterator ends with
        // this function, hence the copy. The blob is fetched before its length, since fetching it
        // may convert the value and change the size.
        const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(row.statement(), 0));
        const int size = sqlite3_column_bytes(row.statement(), 0);
        if (bytes && size > 0) block_buffer_.assign(bytes, bytes + size);
    }
    return block_buffer_;
}

// Unlike get_block(), this throws for a row that does not exist, because the decoder refuses a
// size of zero.
types::InstanceDataBlock InstanceBlocksTable::read_block(int64_t row_id)
{
    const std::vector<unsigned char> &blob = get_block(row_id);
    return instance_data_block_from_blob(blob.data(), blob.size());
}

}  // namespace qel::recording::sqlite::metadata
