// The reading side of the instance history index: for every instance of one recorded table, the
// stored sample that holds the instance's state at a point in time (its last sample before it).
#ifndef QEL_RECORDING_SQLITE_INSTANCE_HISTORY_INDEX_INPUT_VIEW_HPP
#define QEL_RECORDING_SQLITE_INSTANCE_HISTORY_INDEX_INPUT_VIEW_HPP

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "InstanceHistoryIndexTypes.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/metadata/InstanceHistoryIndexTable.hpp"

namespace qel::recording::sqlite {

// A stored sample and the position of its user-data file in the recording's Files table
// (registration order, the numbering the index writer stores).
struct InstanceDataLocator {
    types::InstanceDataRef data_ref;
    int32_t file_index = 0;
};

class QEL_RECORDING_API InstanceHistoryIndexInputView {
public:
    using BlockRefs = std::vector<types::InstanceDataBlockRef>;

    InstanceHistoryIndexInputView(metadata::InstanceHistoryIndexTable &index, metadata::InstanceBlocksTable &blocks)
        : index_(index), blocks_(blocks)
    {
    }

    // Per instance of the table, its last sample strictly before `start` (timestamps of the kind),
    // kept when its timestamp is greater than `lower_bound`. Undecodable index or block blobs fail
    // with dds::core::Error; SQLite failures with the wrapper's exceptions.
    std::vector<InstanceDataLocator> historical_samples(const std::string &table,
                                                        config::InstanceIndexingTimestamps kind, int64_t start,
                                                        int64_t lower_bound);
    bool historical_samples_available(config::InstanceIndexingTimestamps kind) const
    {
        return index_.has_index_for(kind);
    }
    // The block whose range holds `time`, or the one before the gap in which it lies; the end for
    // an empty list or a time after the last block.
    static BlockRefs::const_iterator find_block_ref(int64_t time, const BlockRefs &refs);
    static bool less_than(const types::InstanceDataRef &a, const types::InstanceDataRef &b)
    {
        return a.timestamp() < b.timestamp();
    }

private:
    metadata::InstanceHistoryIndexTable &index_;
    metadata::InstanceBlocksTable &blocks_;
    std::mutex mutex_;
};

}  // namespace qel::recording::sqlite

#endif
