// The base of every database file of a recording: its access mode and the overwrite policy
// applied whenever a file is opened.
#ifndef QEL_RECORDING_STORAGE_FILESETS_ABSTRACT_DATABASE_PATH_OBJECT_HPP
#define QEL_RECORDING_STORAGE_FILESETS_ABSTRACT_DATABASE_PATH_OBJECT_HPP

#include <cstdint>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::storage::filesets {

enum FileAccessMode : int32_t { READ = 0, WRITE = 1 };

class QEL_RECORDING_API AbstractDatabasePathObject {
public:
    explicit AbstractDatabasePathObject(FileAccessMode mode) : file_access_mode_(mode) {}
    virtual ~AbstractDatabasePathObject();

    // Tells the object the directory its files are in.
    virtual void database_path(const rodidave::util::Path &directory) = 0;

    FileAccessMode file_access_mode() const { return file_access_mode_; }

    // Read mode: the file must exist. Write mode: an existing file fails under DO_NOT_TOUCH; under
    // OVERWRITE it is removed together with SQLite's journal files of the same name (each
    // removal logged as a warning), and a file that cannot be removed fails naming the path and
    // the system's error text. Failures are ServiceExceptions from "file_check".
    void file_check(const rodidave::util::Path &path, config::OverwritePolicyKind policy) const;

private:
    FileAccessMode file_access_mode_;
};

}  // namespace qel::recording::storage::filesets

#endif
