// The open output file set of one recording: its execution directory (locked), the metadata and
// discovery databases, the user-data files with their rollover listeners, and the timer thread
// that rolls the user-data files over by size or time.
#ifndef QEL_RECORDING_STORAGE_FILESETS_OUTPUT_FILE_SET_INSTANCE_HPP
#define QEL_RECORDING_STORAGE_FILESETS_OUTPUT_FILE_SET_INSTANCE_HPP

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/IRolloverListener.hpp"
#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"
#include "qel/recording/sqlite/SQLiteStorageGuard.hpp"
#include "qel/recording/sqlite/SQLiteUserDataFileSet.hpp"
#include "qel/recording/sqlite/metadata/MetadataFile.hpp"
#include "qel/recording/storage/filesets/ExecutionDirectory.hpp"
#include "qel/recording/storage/filesets/FileRolloverTimer.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "qel/recording/storage/filesets/RolloverConditions.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::storage::filesets {

// What monitoring and periodic information show of a file set, read together.
struct OutputFileSetState {
    rodidave::util::Path directory;
    std::string current_file;
    uint64_t rollover_count = 0;
};

class QEL_RECORDING_API OutputFileSetInstance {
public:
    static constexpr rodidave::util::ComponentVersion VERSION{1, 0};

    // Chooses, creates and locks the execution directory under the workspace with the model's
    // execution-directory expression, creates "metadata.db", "discovery.db" and the first user-data
    // file there, registers that file in the Files table, and starts the rollover timer when a
    // size limit (not 0) or a time limit is set. The writer lock is the model's. Throws
    // ServiceException (or the directory's creation error) and leaves the directory unlocked.
    explicit OutputFileSetInstance(OutputFileSetModel &model);
    // Stops rollover (the listener-removed flag is set first, then the timer is joined), records
    // the current file's time range in the Files table while storing is enabled, and closes the
    // files; the directory's lock is released last.
    ~OutputFileSetInstance();
    OutputFileSetInstance(const OutputFileSetInstance &) = delete;
    OutputFileSetInstance &operator=(const OutputFileSetInstance &) = delete;

    // Under the writer lock: records the current file's reception and source time ranges in the
    // Files table, then (unless the listener-removed flag is set) moves to the next file of the
    // file-name expression inside the execution directory, counts the rollover and tells the
    // rollover listeners; finally registers the current file in the Files table. Takes no path:
    // file names come only from the configured expression. Throws on failure (the lock is
    // released); a failure that leaves no file open disables storing, and the timer disables it
    // after any failure. When the new file, holding nothing but the recording's tables, already
    // reaches the size limit, the size condition is held (the recording stays in that file) and
    // an error says so, once, with what to change.
    void rollover();

    // Listener registration under the writer lock, so that it never races a rollover.
    void add_rollover_listener(sqlite::IRolloverListener *listener);
    void remove_rollover_listener(sqlite::IRolloverListener &listener);

    // The directory, the current file and the rollover count as of one moment; safe from any
    // thread while rollovers happen, and never waits for a store.
    OutputFileSetState state() const;

    const rodidave::util::Path &directory() const { return directory_->path(); }
    const config::SqliteOutputFileSetProperty &settings() const { return settings_; }
    const std::shared_ptr<sqlite::SQLiteStorageGuard> &guard() const { return guard_; }
    // Reading or changing the files below takes the writer lock.
    sqlite::metadata::MetadataFile &metadata_file() { return *metadata_; }
    sqlite::SQLiteDiscoveryFile &discovery_file() { return *discovery_; }
    sqlite::OutputSQLiteUserDataFileSet &user_data_file_set() { return *user_data_; }
    FileRolloverTimer &timer() { return *timer_; }

private:
    // The current file's four timestamp extremes, handed to the Files table (writer lock held).
    void record_current_range();
    // Told by the timer when it gives up after a failure.
    void disable_storing();
    // After a rollover (writer lock held): holds the size condition, with an error, when the
    // tables alone fill the new file.
    void check_tables_fit();

    config::SqliteOutputFileSetProperty settings_;
    std::shared_ptr<sqlite::SQLiteStorageGuard> guard_;
    std::unique_ptr<ExecutionDirectory> directory_;
    std::unique_ptr<sqlite::metadata::MetadataFile> metadata_;
    std::unique_ptr<sqlite::SQLiteDiscoveryFile> discovery_;
    std::unique_ptr<sqlite::OutputSQLiteUserDataFileSet> user_data_;
    std::unique_ptr<FileRolloverTimer> timer_;
    std::shared_ptr<FileSizeCondition> size_condition_;  // with a size limit

    // A copy of what state() returns, changed under its own lock at every rollover.
    mutable std::mutex state_mutex_;
    std::string current_file_;
    uint64_t rollover_count_ = 0;
};

}  // namespace qel::recording::storage::filesets

#endif
