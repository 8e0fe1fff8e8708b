// A recording directory opened for one time window: its metadata database, its discovery database
// and the user-data files whose time spans overlap the window, in time order. It also builds the
// instance history index of a recording made without one, and adds timestamp indexes to the
// user-data tables (what the index tool runs).
#ifndef QEL_RECORDING_STORAGE_FILESETS_INPUT_FILE_SET_INSTANCE_HPP
#define QEL_RECORDING_STORAGE_FILESETS_INPUT_FILE_SET_INSTANCE_HPP

#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/sqlite/SQLiteDiscoveryFile.hpp"
#include "qel/recording/sqlite/SQLiteUserDataFileSet.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::sqlite::metadata {
class MetadataFile;
}

namespace qel::recording::storage::filesets {

class QEL_RECORDING_API InputFileSetInstance {
public:
    // Opens the discovery database read-only and the user-data files of the range read-only:
    // from the first file of the recording when from_first_file is set or the range begins at 0,
    // ordered by the order's timestamps, descending when reverse. ServiceException "Empty file set
    // passed to input connection set, nothing to replay" when no file overlaps the range.
    InputFileSetInstance(const config::SqliteInputFileSetProperty &settings, const config::TimeRangeProperty &range,
                         config::SampleOrder order, bool from_first_file, bool reverse,
                         const std::shared_ptr<sqlite::metadata::MetadataFile> &metadata);
    // Closes every user-data file and the discovery database.
    ~InputFileSetInstance();
    InputFileSetInstance(const InputFileSetInstance &) = delete;
    InputFileSetInstance &operator=(const InputFileSetInstance &) = delete;

    sqlite::InputSQLiteUserDataFileSet &user_data_fileset() { return user_data_; }
    sqlite::SQLiteDiscoveryFile &discovery_file() { return discovery_; }
    const std::shared_ptr<sqlite::metadata::MetadataFile> &metadata_file() const { return metadata_; }
    const rodidave::util::Path &directory() const { return directory_; }

    // Builds the instance history index of every keyed user-data table and of "DCPSPublication"
    // for the timestamp kind, reading every user-data file of the recording read-only. The index
    // goes into "metadata.db" in one read-write step (logged as a warning) and one transaction:
    // a failure leaves no part of it. Tables whose rows all lack a valid instance handle are
    // skipped (local status). SQLite failures throw the SQLite wrapper's exceptions.
    void build_instance_index(config::InstanceIndexingTimestamps kind);

    // Creates "<table>_rt_idx" and "<table>_st_idx" on the reception and source timestamps of
    // every user-data table in every file that has the table: the only operation that writes into
    // user-data files. Indexes that exist are kept.
    void add_sqlite_indexes();

private:
    config::SqliteInputFileSetProperty settings_;
    rodidave::util::Path directory_;
    std::shared_ptr<sqlite::metadata::MetadataFile> metadata_;
    sqlite::SQLiteDiscoveryFile discovery_;
    sqlite::InputSQLiteUserDataFileSet user_data_;
};

}  // namespace qel::recording::storage::filesets

#endif
