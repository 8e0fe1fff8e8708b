// The two tables of the instance history index in a recording's metadata database:
// "InstanceHistoryIndex" (one row per user-data table, instance and file, with the instance's
// time range and its serialised block index) and "InstanceDataBlocks" (the serialised blocks of
// sample references).
#ifndef QEL_RECORDING_SQLITE_METADATA_INSTANCE_HISTORY_INDEX_TABLE_HPP
#define QEL_RECORDING_SQLITE_METADATA_INSTANCE_HISTORY_INDEX_TABLE_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "InstanceHistoryIndexTypes.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/LockedBuffer.hpp"

namespace qel::recording::sqlite::metadata {

// The index blobs: one record (types::InstanceDataBlock or types::BlockIndex) in CDR behind its
// encapsulation header, in the automatic representation. Encoding fails with dds::core::Error
// "Failed to calculate cdr buffer size" or "Failed to copy cdr buffer" (a block over 2048
// references among others).
QEL_RECORDING_API std::vector<unsigned char> to_blob(const types::InstanceDataBlock &block);
QEL_RECORDING_API std::vector<unsigned char> to_blob(const types::BlockIndex &index);
// Blobs are untrusted (a foreign or damaged recording): decoding is bounded by the blob's size
// and, for a block, by 2048 references. A short, damaged or empty blob, or a block of more than
// 2048 references, fails with dds::core::Error "Failed to create
// ::qel::recording::sqlite::types::InstanceDataBlock from cdr buffer" (or the BlockIndex text).
// A decoded block has room for 2048 references.
QEL_RECORDING_API types::InstanceDataBlock instance_data_block_from_blob(const unsigned char *data, size_t size);
QEL_RECORDING_API types::BlockIndex block_index_from_blob(const unsigned char *data, size_t size);

class QEL_RECORDING_API InstanceHistoryIndexTable {
public:
    InstanceHistoryIndexTable(rodidave::SQLiteConnection &connection, const config::InstanceIndexingProperty &indexing)
        : connection_(connection), indexing_(indexing)
    {
    }
    // With indexing enabled, creates the unique indexes; a failure is logged, never thrown.
    virtual ~InstanceHistoryIndexTable();
    InstanceHistoryIndexTable(const InstanceHistoryIndexTable &) = delete;
    InstanceHistoryIndexTable &operator=(const InstanceHistoryIndexTable &) = delete;

    virtual void create();
    virtual void create_statements();
    virtual bool exists();
    // One row; a block-index buffer of length 0 is stored as NULL.
    virtual void store_instance_file_entry(const std::string &table, const rodidave::util::LockedBuffer<unsigned char> &handle,
                                           uint32_t file_index, int64_t min_reception, int64_t max_reception,
                                           const rodidave::util::LockedBuffer<unsigned char> &reception_index,
                                           int64_t min_source, int64_t max_source,
                                           const rodidave::util::LockedBuffer<unsigned char> &source_index);
    // The rows holding, for each instance of the table, its state just before `start`: columns
    // instance_handle, file_index and the block index of the chosen kind. The iterator stands on
    // its first row.
    virtual std::unique_ptr<rodidave::SQLiteConnection::RowIterator>
    search(const std::string &table, config::InstanceIndexingTimestamps kind, int64_t start);

    void create_indexes();
    bool has_index_for(config::InstanceIndexingTimestamps kind) const;
    rodidave::SQLiteConnection &connection() { return connection_; }
    // The search text; the table name is parameter 1 (bound by `search`).
    std::string search_statement(int64_t probe, const std::string &block_column, const std::string &min_column,
                                 const std::string &max_column) const;

private:
    rodidave::SQLiteConnection &connection_;
    config::InstanceIndexingProperty indexing_;
    std::unique_ptr<rodidave::SQLiteConnection::RowIterator> insert_statement_;
};

class QEL_RECORDING_API InstanceBlocksTable {
public:
    explicit InstanceBlocksTable(rodidave::SQLiteConnection &connection) : connection_(connection) {}
    virtual ~InstanceBlocksTable();
    InstanceBlocksTable(const InstanceBlocksTable &) = delete;
    InstanceBlocksTable &operator=(const InstanceBlocksTable &) = delete;

    virtual void create();
    virtual void create_statements();
    virtual bool exists();
    // Stores a block and returns its row id.
    virtual int64_t store_block(const std::vector<unsigned char> &block);
    virtual void remove_block(int64_t row_id);
    // The stored bytes of a block, empty when there is no such row; valid until the next call.
    virtual const std::vector<unsigned char> &get_block(int64_t row_id);

    // The same with the record: stores its blob, or reads and decodes one (a missing row or a
    // blob that does not decode fails as instance_data_block_from_blob does).
    int64_t store_block(const types::InstanceDataBlock &block) { return store_block(to_blob(block)); }
    types::InstanceDataBlock read_block(int64_t row_id);
    rodidave::SQLiteConnection &connection() { return connection_; }

private:
    rodidave::SQLiteConnection &connection_;
    std::unique_ptr<rodidave::SQLiteConnection::RowIterator> insert_statement_;
    std::unique_ptr<rodidave::SQLiteConnection::RowIterator> delete_statement_;
    std::vector<unsigned char> block_buffer_;
};

}  // namespace qel::recording::sqlite::metadata

#endif
