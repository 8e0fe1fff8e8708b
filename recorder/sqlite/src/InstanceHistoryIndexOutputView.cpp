/*
 * Builds the instance history index of one table while recording. Updates pass through record()
 * into one open block per instance, file and kind of timestamp; a full block goes to the blocks
 * table and leaves a reference in memory. A move to another file writes the partial blocks, and
 * store() finally writes one index row per instance and file that has blocks. Position i in
 * `files` and in the instances' file lists means the same file. After a first failure failed_
 * stops later work, so store() writes no rows.
 */
#include "qel/recording/sqlite/InstanceHistoryIndexOutputView.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"

namespace qel::recording::sqlite {

using rodidave::SQLiteConnection;
using types::FileBlockIndex;
using types::InstanceEntry;

namespace {

bool logging(DDS_UnsignedLong bit)
{
    return (routing::log::LogConfig::instance().verbosity() & bit) != 0;
}

void log_lines(DDS_UnsignedLong bit, const char *function, const std::ostringstream &text)
{
    QEL_RECORDING_LOG(bit, function, QEL_LOG_ANY_s, text.str().c_str());
}

// One transaction on "metadata.db" around `step`; it is committed also when `step` throws, so
// that blocks written before a failure stay referenced by the index in memory. When the caller
// already holds a transaction on the connection (an index built in one piece), `step` runs in it
// and the caller decides its end.
template <typename F>
void in_transaction(SQLiteConnection &connection, F &&step)
{
    // SQLite reports 0 here while a transaction is open. It does not nest transactions, so a
    // second BEGIN would fail.
    if (sqlite3_get_autocommit(connection.database()) == 0) {
        step();
        return;
    }
    connection.begin();
    SQLiteConnection::TransactionToken token(connection);
    step();
    token.commit();
}

// Empties the open block and the range, where 0 stands for "no time yet". The references to stored
// blocks are not touched; move_to() clears them when a file is reused.
void reset_file(FileBlockIndex &file)
{
    file.current_block.instance_values().clear();
    file.current_block_ref = types::InstanceDataBlockRef(0, 0, types::UNSTORED_BLOCK);
    file.file_min_timestamp = 0;
    file.file_max_timestamp = 0;
}

// A file that is left keeps no room for a block.
void release_block_storage(FileBlockIndex &file)
{
    // Swapping with a temporary gives the memory back, whereas clear() would keep the capacity.
    // Otherwise every instance would hold a full block for each file it has left; record()
    // reserves again when it needs to.
    types::InstanceDataRefSeq().swap(file.current_block.instance_values());
}

std::string handle_text(const std::array<unsigned char, 16> &handle)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : handle) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

// The file after `file`, in the circular order of the file list, in which the instance has
// stored blocks (`file` itself when there is none other). Files the instance skipped are passed
// over: comparing with the next file only would leave the time of a skipped file in no row.
size_t next_file_with_rows(const std::vector<FileBlockIndex> &list, size_t file, size_t file_count)
{
    // With four files and file 2, the candidates are 3, 0 and 1. The size check covers a list
    // shorter than the number of files.
    for (size_t step = 1; step < file_count; ++step) {
        const size_t candidate = (file + step) % file_count;
        if (candidate < list.size() && !list[candidate].block_index.block_refs().empty()) return candidate;
    }
    return file;
}

}  // namespace

InstanceHistoryIndexOutputView::InstanceHistoryIndexOutputView(config::InstanceIndexingTimestamps timestamps,
                                                               metadata::InstanceHistoryIndexTable &index_table,
                                                               metadata::InstanceBlocksTable &blocks_table,
                                                               std::string table_name, const std::string &first_file,
                                                               FileIndexResolver file_index)
    : timestamps_(timestamps),
      table_name_(std::move(table_name)),
      index_table_(index_table),
      blocks_table_(blocks_table),
      file_index_(std::move(file_index))
{
    // Without a resolver the first file has index 0. If the resolver returns 2, `files` gets three
    // entries, the first two with empty names, so that positions agree with the resolver's
    // indexes.
    current_file_index_ = file_index_ ? file_index_(first_file) : 0;
    // Files before the first one this view sees hold nothing of its table.
    files.resize(current_file_index_ + 1u);
    files[current_file_index_] = first_file;
}

InstanceHistoryIndexOutputView::~InstanceHistoryIndexOutputView() = default;

// Orders instances by the bytes of their handles. `instances` must stay sorted this way, because
// record() finds entries by binary search.
bool InstanceHistoryIndexOutputView::less_than(const InstanceEntry &a, const InstanceEntry &b)
{
    return std::memcmp(a.instance_handle.data(), b.instance_handle.data(), a.instance_handle.size()) < 0;
}

// Calls f on the lists that the configuration keeps: once for RECEPTION or SOURCE, twice for BOTH.
// The flag is true for reception times, so that f can pick the matching timestamp.
template <typename F>
void InstanceHistoryIndexOutputView::for_each_kept(InstanceEntry &entry, F &&f)
{
    if (timestamps_ == config::RECEPTION || timestamps_ == config::BOTH) f(entry.reception_files, true);
    if (timestamps_ == config::SOURCE || timestamps_ == config::BOTH) f(entry.source_files, false);
}

template <typename F>
void InstanceHistoryIndexOutputView::guarded(F &&step)
{
    // After a failure the index in memory may no longer match the tables, so later steps are
    // skipped silently. The first exception still reaches the caller.
    if (failed_) return;
    try {
        step();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void InstanceHistoryIndexOutputView::instance_update(const unsigned char *handle, size_t handle_length,
                                                     int64_t reception_timestamp, int64_t source_timestamp,
                                                     int64_t row_id)
{
    Update update;
    // Copies at most the 16 bytes of the handle array; a longer handle is cut, and a null one
    // leaves the handle as Update initialises it.
    if (handle != nullptr) std::memcpy(update.handle.data(), handle, std::min(handle_length, update.handle.size()));
    update.reception_timestamp = reception_timestamp;
    update.source_timestamp = source_timestamp;
    update.row_id = row_id;
    guarded([&] { in_transaction(blocks_table_.connection(), [&] { record(update); }); });
}

void InstanceHistoryIndexOutputView::instance_updates(const std::vector<Update> &updates)
{
    // Returns before a transaction is opened for nothing. A batch shares a single one, which
    // spares a commit for each update.
    if (updates.empty()) return;
    guarded([&] {
        in_transaction(blocks_table_.connection(), [&] {
            for (const Update &update : updates) record(update);
        });
    });
}

void InstanceHistoryIndexOutputView::record(const Update &update)
{
    if (logging(QEL_LOG_BIT_CONTENT)) {
        std::ostringstream text;
        text << "Instance Index - Instance update: \n    instance handle     = " << handle_text(update.handle)
             << "\n    reception timestamp = " << update.reception_timestamp
             << "\n    source timestamp    = " << update.source_timestamp << "\n    row id              = "
             << update.row_id;
        log_lines(QEL_LOG_BIT_CONTENT, "instance_update", text);
    }
    InstanceEntry probe;
    probe.instance_handle = update.handle;
    // When the handle is missing, this is also the position at which inserting it keeps the order.
    auto it = std::lower_bound(instances.begin(), instances.end(), probe, less_than);
    const uint32_t current = current_file_index_;
    const size_t file_count = files.size();
    if (it == instances.end() || it->instance_handle != update.handle) {
        if (logging(QEL_LOG_BIT_CONTENT)) {
            std::ostringstream text;
            text << "Instance update: instance not found in index, adding\n    instance handle = "
                 << handle_text(update.handle);
            log_lines(QEL_LOG_BIT_CONTENT, "instance_update", text);
        }
        // The iterator is taken anew, since the insertion can invalidate the old one.
        it = instances.insert(it, std::move(probe));
        for_each_kept(*it, [&](std::vector<FileBlockIndex> &list, bool reception) {
            // An instance first seen in a later file gets empty entries for the files before it,
            // so that list[current] exists and positions match `files`.
            list.resize(file_count);
            const int64_t timestamp = reception ? update.reception_timestamp : update.source_timestamp;
            list[current].file_min_timestamp = timestamp;
            list[current].file_max_timestamp = timestamp;
        });
    } else {
        for_each_kept(*it, [&](std::vector<FileBlockIndex> &list, bool reception) {
            if (list.size() < file_count) list.resize(file_count);
            const int64_t timestamp = reception ? update.reception_timestamp : update.source_timestamp;
            FileBlockIndex &file = list[current];
            // 0 counts as unset, so the first time in a file becomes both bounds: after a reset,
            // 500 gives 500 to 500, and then 300 gives 300 to 500.
            if (file.file_min_timestamp == 0 || file.file_min_timestamp > timestamp) file.file_min_timestamp = timestamp;
            if (file.file_max_timestamp == 0 || file.file_max_timestamp < timestamp) file.file_max_timestamp = timestamp;
        });
    }
    for_each_kept(*it, [&](std::vector<FileBlockIndex> &list, bool reception) {
        FileBlockIndex &file = list[current];
        // Reserves the whole block once, so that appending does not reallocate. The capacity is
        // missing at first use and after release_block_storage().
        if (file.current_block.instance_values().capacity() < types::INSTANCE_DATA_BLOCK_CAPACITY)
            file.current_block.instance_values().reserve(types::INSTANCE_DATA_BLOCK_CAPACITY);
        add_instance_update(file, reception ? update.reception_timestamp : update.source_timestamp, update.row_id);
    });
}

// Appends one sample to the open block and widens the block's own range, which is separate from
// the range of the file kept by record().
void InstanceHistoryIndexOutputView::add_instance_update(FileBlockIndex &file, int64_t timestamp, int64_t row_id)
{
    auto &values = file.current_block.instance_values();
    // A full block is stored and emptied at the end of this method, so the limit is not reached in
    // the normal flow.
    if (values.size() >= types::INSTANCE_DATA_BLOCK_CAPACITY)
        throw dds::core::PreconditionNotMetError("bounded_sequence would go over its MaxLength");
    values.emplace_back(row_id, timestamp);
    types::InstanceDataBlockRef &ref = file.current_block_ref;
    if (ref.min_timestamp() == 0 || ref.min_timestamp() > timestamp) ref.min_timestamp(timestamp);
    if (ref.max_timestamp() == 0 || ref.max_timestamp() < timestamp) ref.max_timestamp(timestamp);
    if (values.size() == types::INSTANCE_DATA_BLOCK_CAPACITY) store_current_block(file);
}

void InstanceHistoryIndexOutputView::store_current_block(FileBlockIndex &file)
{
    // move_to() and store_rows() call this for every instance, also for those with no samples
    // waiting.
    if (file.current_block.instance_values().empty()) return;
    // The block is stored first, because its row id completes the reference. If that throws, no
    // reference to an unstored block gets into the list.
    file.current_block_ref.block_row_id(blocks_table_.store_block(file.current_block));
    file.current_block.instance_values().clear();
    file.block_index.block_refs().push_back(file.current_block_ref);
    file.current_block_ref = types::InstanceDataBlockRef(0, 0, types::UNSTORED_BLOCK);
}

void InstanceHistoryIndexOutputView::add_file(const std::string &file_name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    guarded([&] {
        // Without a resolver the file goes behind the last one, which move_to() treats as new.
        const uint32_t index = file_index_ ? file_index_(file_name) : static_cast<uint32_t>(files.size());
        in_transaction(blocks_table_.connection(), [&] { move_to(index, file_name); });
    });
}

void InstanceHistoryIndexOutputView::rollover(const std::string &file_name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    guarded([&] {
        const uint32_t count = static_cast<uint32_t>(files.size());
        // Without a resolver the files are used in a circle: with three files, index 2 is followed
        // by (2 + 1) % 3 = 0.
        const uint32_t index = file_index_ ? file_index_(file_name) : (current_file_index_ + 1u) % count;
        in_transaction(blocks_table_.connection(), [&] { move_to(index, file_name); });
    });
}

void InstanceHistoryIndexOutputView::on_rollover(const std::string &file_name)
{
    try {
        // A known name means that the file is used again and its earlier blocks are dropped; an
        // unknown one extends the list. Both methods lock mutex_ themselves, so it must not be
        // held here.
        if (std::find(files.begin(), files.end(), file_name) == files.end())
            add_file(file_name);
        else
            rollover(file_name);
    } catch (const std::exception &e) {
        const std::string text = "instance history index of table " + table_name_ + " at the move to " + file_name +
                                 " (the table is left without index): " + e.what();
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "on_rollover", QEL_LOG_ANY_FAILURE_s, text.c_str());
    }
}

// Leaves the current file (its partial blocks are written) for the file at `index`: a file past
// the end of the list is new; one within it is reused, and its blocks written before are deleted.
void InstanceHistoryIndexOutputView::move_to(uint32_t index, const std::string &file_name)
{
    const uint32_t previous = current_file_index_;
    const bool reused = index < files.size();
    // The old name is logged before files[index] is overwritten, since both can be the same entry.
    if (reused) {
        if (logging(QEL_LOG_BIT_LOCAL)) {
            std::ostringstream text;
            text << "Instance Index - Preparing to roll over:\n    old file = " << files[previous]
                 << "\n    new file = " << file_name;
            log_lines(QEL_LOG_BIT_LOCAL, "rollover", text);
        }
    } else {
        // A resolver may return an index beyond the next one; the entries between then have empty
        // names.
        files.resize(index + 1u);
        if (logging(QEL_LOG_BIT_LOCAL)) {
            std::ostringstream text;
            text << "Instance Index - Adding file: \n    new file          = " << file_name
                 << "\n    #files in index   = " << index + 1u;
            log_lines(QEL_LOG_BIT_LOCAL, "add_file", text);
        }
    }
    files[index] = file_name;
    const size_t file_count = files.size();
    for (InstanceEntry &entry : instances) {
        for_each_kept(entry, [&](std::vector<FileBlockIndex> &list, bool) {
            if (list.size() < file_count) list.resize(file_count);
            // Comes before the removal below, because with a single file `previous` and `index`
            // are equal. The partial block is then stored, referenced and deleted with the others,
            // instead of being left in the open block.
            store_current_block(list[previous]);
            release_block_storage(list[previous]);
            FileBlockIndex &next = list[index];
            if (reused) {
                for (const types::InstanceDataBlockRef &ref : next.block_index.block_refs()) {
                    if (ref.block_row_id() == types::UNSTORED_BLOCK) break;
                    blocks_table_.remove_block(ref.block_row_id());
                }
                // Without this, store_rows() would write rows that refer to deleted blocks.
                next.block_index.block_refs().clear();
            }
            // Clears the range as well, so that times from the file's earlier use do not widen the
            // new one.
            reset_file(next);
        });
    }
    current_file_index_ = index;
}

// Writes the collected index to its table. After an earlier failure it logs and writes no rows, as
// the blocks known here may be incomplete.
void InstanceHistoryIndexOutputView::store()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        const std::string text = "instance history index of table " + table_name_ +
                                 " not stored: it could not be written while recording";
        QEL_RECORDING_LOG(QEL_LOG_BIT_EXCEPTION, "store", QEL_LOG_ANY_s, text.c_str());
        return;
    }
    guarded([&] { store_rows(); });
}

void InstanceHistoryIndexOutputView::store_rows()
{
    in_transaction(index_table_.connection(), [&] {
        // The open blocks of the current file are stored before any row is built. A file whose
        // samples all sit in a partial block has no references yet, and would be left out both
        // below and by next_file_with_rows().
        for (InstanceEntry &entry : instances) {
            for_each_kept(entry, [&](std::vector<FileBlockIndex> &list, bool) {
                if (current_file_index_ < list.size()) store_current_block(list[current_file_index_]);
            });
        }
        const size_t file_count = files.size();
        const bool reception = timestamps_ != config::SOURCE;
        const bool source = timestamps_ != config::RECEPTION;
        for (InstanceEntry &entry : instances) {
            // record() fills the kept lists together, so one of them is enough to tell which files
            // hold blocks: the reception list if kept, else the source list.
            std::vector<FileBlockIndex> &leading = reception ? entry.reception_files : entry.source_files;
            for (size_t i = 0; i < file_count && i < leading.size(); ++i) {
                if (leading[i].block_index.block_refs().empty()) continue;
                const size_t next = next_file_with_rows(leading, i, file_count);
                // A row's range reaches to just before the instance's next file begins, so that a
                // time between two files (or in a file without the instance) falls in the earlier
                // file's row.
                auto range = [&](const std::vector<FileBlockIndex> &list) {
                    int64_t max = list[i].file_max_timestamp;
                    // If this file covers 100 to 200 and the next begins at 350, the row ends at
                    // 349. In the circle the next file can also be older, or this file itself; its
                    // minimum is then not above this maximum, which stays as it is.
                    if (next < list.size() && max < list[next].file_min_timestamp) max = list[next].file_min_timestamp - 1;
                    return std::make_pair(list[i].file_min_timestamp, max);
                };
                // A kind of timestamp that is not kept goes into the row as an empty blob with the
                // range 0 to 0. The input view passes over rows whose blob is empty.
                std::vector<unsigned char> reception_blob;
                std::vector<unsigned char> source_blob;
                std::pair<int64_t, int64_t> reception_range{0, 0};
                std::pair<int64_t, int64_t> source_range{0, 0};
                if (reception) {
                    reception_blob = metadata::to_blob(entry.reception_files[i].block_index);
                    reception_range = range(entry.reception_files);
                }
                // The loop is bounded by the leading list, which can be the reception one, so the
                // source list needs its own check.
                if (source && i < entry.source_files.size()) {
                    source_blob = metadata::to_blob(entry.source_files[i].block_index);
                    source_range = range(entry.source_files);
                }
                index_table_.store_instance_file_entry(
                    table_name_, rodidave::util::LockedBuffer<unsigned char>(entry.instance_handle.data(), 16),
                    static_cast<uint32_t>(i), reception_range.first, reception_range.second,
                    rodidave::util::LockedBuffer<unsigned char>(reception_blob.data(), reception_blob.size()),
                    source_range.first, source_range.second,
                    rodidave::util::LockedBuffer<unsigned char>(source_blob.data(), source_blob.size()));
            }
        }
    });
}

}  // namespace qel::recording::sqlite
