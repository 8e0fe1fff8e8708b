/*
 * Finds, for each instance in the index of a table, the last recorded sample before a start time.
 * historical_samples() walks the rows of the index search, decodes the list of block references in
 * each, lets find_block_ref() choose one block, reads that block and searches it for the sample.
 * The result holds the sample's reference and file index, not its data. Calls are serialised by
 * mutex_.
 */
#include "qel/recording/sqlite/InstanceHistoryIndexInputView.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::sqlite {

namespace {

bool local_logging() { return (routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0; }

void log_local(const std::string &text)
{
    QEL_RECORDING_LOG(QEL_LOG_BIT_LOCAL, "historical_samples", QEL_LOG_ANY_s, text.c_str());
}

}  // namespace

// Needs the blocks in ascending time order. With blocks 10 to 20 and 30 to 40, time 5 gives the
// first, 25 (the gap) the first, 35 the second, and 50 gives end().
InstanceHistoryIndexInputView::BlockRefs::const_iterator InstanceHistoryIndexInputView::find_block_ref(
        int64_t time, const BlockRefs &refs)
{
    if (refs.empty()) return refs.end();
    if (time < refs.front().min_timestamp() || time <= refs.front().max_timestamp()) return refs.begin();
    for (auto it = refs.begin() + 1; it != refs.end(); ++it) {
        if (it->min_timestamp() <= time && time <= it->max_timestamp()) return it;
        if (it->min_timestamp() > time) return it - 1;  // the time lies in the gap after the previous block
    }
    return refs.end();
}

std::vector<InstanceDataLocator> InstanceHistoryIndexInputView::historical_samples(
        const std::string &table, config::InstanceIndexingTimestamps kind, int64_t start, int64_t lower_bound)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (local_logging()) {
        std::ostringstream text;
        text << "InstanceHistoryIndexInputView: getting historic samples\n    Table           = " << table
             << "\n    Timestamp type  = " << (kind == config::RECEPTION ? "RECEPTION" : "SOURCE")
             << "\n    Start timestamp = " << start << "\n";
        log_local(text.str());
    }
    // The sample must lie strictly before `start`, and timestamps are whole numbers: for start 100
    // the latest one accepted is 99.
    const int64_t probe = start - 1;
    std::vector<InstanceDataLocator> result;
    auto row = index_.search(table, kind, start);
    for (int count = 0; row->status() == SQLITE_ROW; ++*row, ++count) {
        sqlite3_stmt *statement = row->statement();
        if (local_logging()) {
            std::ostringstream text;
            text << "Reading entry " << count << " returned from instance history search\n    instance_handle = ";
            const auto *handle = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 0));
            const int length = sqlite3_column_bytes(statement, 0);
            for (int i = 0; handle != nullptr && i < length; ++i)
                text << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(handle[i]);
            log_local(text.str() + "\n");
        }
        const int64_t file_index = sqlite3_column_int64(statement, 1);
        // The blob belongs to the statement and is valid until the next step, so it is decoded
        // within this pass.
        const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(statement, 2));
        const int blob_size = sqlite3_column_bytes(statement, 2);
        if (blob == nullptr || blob_size <= 0) continue;  // an instance without blocks of this kind
        const types::BlockIndex index = metadata::block_index_from_blob(blob, static_cast<size_t>(blob_size));
        const BlockRefs &refs = index.block_refs();
        if (refs.empty()) continue;
        auto chosen = find_block_ref(probe, refs);
        // Past the last block, the newest sample of that block is the answer.
        const bool after_last = chosen == refs.end();
        if (after_last) chosen = refs.end() - 1;
        const types::InstanceDataBlock block = blocks_.read_block(chosen->block_row_id());
        const auto &values = block.instance_values();
        if (values.empty()) continue;
        const types::InstanceDataRef *found = nullptr;
        // Behind the chosen block's range no search is needed: its last value is the latest one.
        if (after_last || probe > chosen->max_timestamp()) {
            found = &values.back();
        } else {
            const types::InstanceDataRef key(0, probe);
            // The value before the first one greater than the probe is wanted: for values at 10,
            // 20 and 30 and probe 25, `next` is 30 and `found` is 20. If `next` is the first
            // value, the instance has nothing early enough in this row.
            auto next = std::upper_bound(values.begin(), values.end(), key, less_than);
            if (next != values.begin()) found = &*(next - 1);
        }
        // The lower bound is exclusive: with start 100 and lower bound 50, samples from 51 to 99
        // qualify.
        if (found == nullptr || found->timestamp() <= lower_bound) continue;
        InstanceDataLocator locator;
        // Copied, because `found` points into the block that ends with this pass.
        locator.data_ref = *found;
        locator.file_index = static_cast<int32_t>(file_index);
        result.push_back(locator);
    }
    return result;
}

}  // namespace qel::recording::sqlite
