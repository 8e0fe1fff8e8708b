// The instance history index of one table while it is being written: for every stored sample a
// reference (row id, timestamp) under its instance and the current user-data file, gathered in
// blocks of 2048 that go to "InstanceDataBlocks" when full, at every file change and at the end;
// the "InstanceHistoryIndex" rows (one per instance and file) are written once, by `store`.
#ifndef QEL_RECORDING_SQLITE_INSTANCE_HISTORY_INDEX_OUTPUT_VIEW_HPP
#define QEL_RECORDING_SQLITE_INSTANCE_HISTORY_INDEX_OUTPUT_VIEW_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/sqlite/metadata/InstanceHistoryIndexTable.hpp"

namespace qel::recording::sqlite {

namespace types {

constexpr size_t INSTANCE_DATA_BLOCK_CAPACITY = 2048;
// The block row id of a block that has not been stored yet.
constexpr int64_t UNSTORED_BLOCK = -2;

// One instance in one user-data file for one kind of timestamp. Timestamps of 0 mean none yet.
struct FileBlockIndex {
    InstanceDataBlock current_block;
    InstanceDataBlockRef current_block_ref{0, 0, UNSTORED_BLOCK};
    int64_t file_min_timestamp = 0;
    int64_t file_max_timestamp = 0;
    BlockIndex block_index;
};

// One instance of one table: its 16 key-hash bytes and one element per file of the index's file
// list, for reception and for source timestamps.
struct InstanceEntry {
    std::array<unsigned char, 16> instance_handle{};
    std::vector<FileBlockIndex> reception_files;
    std::vector<FileBlockIndex> source_files;
};

// A sample found in the index: its reference and the index of the file that holds it.
struct InstanceDataLocator {
    InstanceDataRef data_ref;
    int32_t file_index = 0;
};

// The index in memory: instances sorted by their handle bytes (unsigned), file names by index.
class InstanceHistoryIndex {
public:
    std::vector<InstanceEntry> instances;
    std::vector<std::string> files;
};

}  // namespace types

class QEL_RECORDING_API InstanceHistoryIndexOutputView : public IRolloverListener, public types::InstanceHistoryIndex {
public:
    // The index of a file in the recording's list of files (the user-data stream writers number
    // files as the Files table registers them, so that a reader finds every file by its index).
    using FileIndexResolver = std::function<uint32_t(const std::string &)>;

    // One stored sample: handle bytes (up to 16), timestamps in nanoseconds, row id.
    struct Update {
        std::array<unsigned char, 16> handle{};
        int64_t reception_timestamp = 0;
        int64_t source_timestamp = 0;
        int64_t row_id = 0;
    };

    // Without a resolver the first file is index 0 and every further file takes the next index.
    // Runs no SQL.
    InstanceHistoryIndexOutputView(config::InstanceIndexingTimestamps timestamps,
                                   metadata::InstanceHistoryIndexTable &index_table,
                                   metadata::InstanceBlocksTable &blocks_table, std::string table_name,
                                   const std::string &first_file, FileIndexResolver file_index = {});
    // Stores nothing: the owner calls `store` first.
    ~InstanceHistoryIndexOutputView() override;
    InstanceHistoryIndexOutputView(const InstanceHistoryIndexOutputView &) = delete;
    InstanceHistoryIndexOutputView &operator=(const InstanceHistoryIndexOutputView &) = delete;

    // A view whose index could not be written (a failure of "metadata.db" while recording,
    // storing or moving to another file) records nothing more and writes no rows at the end: the
    // table is then left without index rows, as after a crash, rather than with an index that
    // misses samples or names the wrong file. The failure is thrown (by `on_rollover`, logged).
    //
    // Each operation that writes runs in a transaction of its own on "metadata.db", or in the
    // caller's when one is already open on that connection (an index written in one piece, which
    // a failure leaves wholly absent).

    // Records one sample stored in the table, in one transaction on "metadata.db" (a full block
    // is written in it). Called after the sample's row is committed.
    void instance_update(const unsigned char *handle, size_t handle_length, int64_t reception_timestamp,
                         int64_t source_timestamp, int64_t row_id);
    // The samples of one committed batch, in one transaction.
    void instance_updates(const std::vector<Update> &updates);
    // Appends one reference to the file's current block and writes the block when it reaches
    // 2048 references; runs inside the caller's transaction. dds::core::PreconditionNotMetError
    // when the block is already full.
    void add_instance_update(types::FileBlockIndex &file, int64_t timestamp, int64_t row_id);
    // Writes the current block when it holds references; runs inside the caller's transaction.
    void store_current_block(types::FileBlockIndex &file);

    // The writing moves on to the file of that name: a new file, or (`rollover`) one reused, whose
    // blocks written before are deleted.
    void add_file(const std::string &file_name);
    void rollover(const std::string &file_name);
    // A name not yet known is added, a known one reused. A failure is logged, never thrown, so
    // that the recording goes on into the next file.
    void on_rollover(const std::string &file_name) override;

    // Writes the current blocks and one "InstanceHistoryIndex" row per instance and file that has
    // a stored block. The owner calls it once, before destroying the view.
    void store();

    static bool less_than(const types::InstanceEntry &a, const types::InstanceEntry &b);

    config::InstanceIndexingTimestamps timestamps() const { return timestamps_; }
    const std::string &table_name() const { return table_name_; }
    uint32_t current_file_index() const { return current_file_index_; }
    bool failed() const { return failed_; }

private:
    void record(const Update &update);
    void move_to(uint32_t index, const std::string &file_name);
    void store_rows();
    template <typename F>
    void for_each_kept(types::InstanceEntry &entry, F &&f);
    // Runs `step` unless the view has failed; a failure marks it failed and is thrown.
    template <typename F>
    void guarded(F &&step);

    config::InstanceIndexingTimestamps timestamps_;
    std::string table_name_;
    uint32_t current_file_index_ = 0;
    metadata::InstanceHistoryIndexTable &index_table_;
    metadata::InstanceBlocksTable &blocks_table_;
    FileIndexResolver file_index_;
    bool failed_ = false;
    std::mutex mutex_;
};

}  // namespace qel::recording::sqlite

#endif
