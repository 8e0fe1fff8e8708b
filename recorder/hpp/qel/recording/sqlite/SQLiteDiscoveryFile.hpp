// The discovery database of a recording ("discovery.db", or "discovery" in older recordings):
// one table per builtin discovery topic, filled by the discovery writers.
#ifndef QEL_RECORDING_SQLITE_SQLITE_DISCOVERY_FILE_HPP
#define QEL_RECORDING_SQLITE_SQLITE_DISCOVERY_FILE_HPP

#include <string>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::sqlite {

class QEL_RECORDING_API SQLiteDiscoveryFile : public rodidave::AbstractSQLiteObject,
                                              public storage::filesets::AbstractDatabasePathObject {
public:
    // Touches no file. Read mode ignores the policy. Write mode creates `file_name` in place of
    // "discovery.db" (a copy built beside the recording's own discovery database).
    SQLiteDiscoveryFile(storage::filesets::FileAccessMode mode, config::OverwritePolicyKind policy,
                        std::string file_name = "discovery.db");
    ~SQLiteDiscoveryFile() override;

    // Write mode creates "discovery.db" in the directory (the overwrite policy applies). Read mode
    // opens "discovery.db", or "discovery" when there is no "discovery.db", read-only; a missing
    // file fails and nothing is created.
    void database_path(const rodidave::util::Path &directory) override;

    // The directory with the file name, once opened.
    const rodidave::util::Path &path() const { return path_; }

private:
    config::OverwritePolicyKind overwrite_policy_;
    std::string file_name_;
    rodidave::util::Path path_;
};

// Replaces the whole content of `destination` with that of `source` through SQLite's online
// backup, page by page inside the destination's own locking, so that a destination held open in
// write-ahead mode (the converter's discovery database) stays consistent with its journal. The
// caller keeps other writers of the destination out (the recording's writer lock).
// ServiceException naming both files when the copy does not complete.
QEL_RECORDING_API void copy_database(rodidave::SQLiteConnection &source, rodidave::SQLiteConnection &destination);

// Copies the discovery database of the recording in `source_directory` ("discovery.db", or
// "discovery" in older recordings; opened read-only) into `destination`.
QEL_RECORDING_API void copy_discovery_database(const rodidave::util::Path &source_directory,
                                               SQLiteDiscoveryFile &destination);

}  // namespace qel::recording::sqlite

#endif
