// The directory a recording writes into: chosen by the execution-directory expression under the
// workspace, created level by level, and held under an advisory lock while the recording lives.
#ifndef QEL_RECORDING_STORAGE_FILESETS_EXECUTION_DIRECTORY_HPP
#define QEL_RECORDING_STORAGE_FILESETS_EXECUTION_DIRECTORY_HPP

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/storage/filesets/ExpressionParser.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::storage::filesets {

// Creates every missing level of the directory with mode 0775 filtered by the process umask.
// dds::core::IllegalOperationError "!create directory <path>: [cannot create <level>: ]<system's
// error text> (error code <errno>)" when a level cannot be created.
QEL_RECORDING_API void create_directories(const rodidave::util::Path &directory);

// Whether another open handle (another recorder, in this or another process) holds the
// directory's lock. A directory that does not exist is not locked.
QEL_RECORDING_API bool directory_locked(const rodidave::util::Path &directory);

class QEL_RECORDING_API ExecutionDirectory {
public:
    // Chooses the name under the workspace with the parser (a directory locked by a live recorder
    // counts as taken), creates the directory and locks it. ServiceException
    // ("ExecutionDirectory") naming the directory when its lock is held by another recorder.
    ExecutionDirectory(const rodidave::util::Path &workspace, ExpressionParser &parser,
                       config::OverwritePolicyKind policy);
    ~ExecutionDirectory();
    ExecutionDirectory(const ExecutionDirectory &) = delete;
    ExecutionDirectory &operator=(const ExecutionDirectory &) = delete;

    const rodidave::util::Path &path() const { return path_; }

private:
    rodidave::util::Path path_;
    int lock_fd_ = -1;
};

}  // namespace qel::recording::storage::filesets

#endif
