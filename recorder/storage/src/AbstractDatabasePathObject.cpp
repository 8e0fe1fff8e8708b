/*
 * Checks or clears the place of a database file according to the access mode and the overwrite
 * policy. Reading only requires that the file exists. For the other modes the policy decides
 * whether files already there raise an exception or are deleted, the journal files included.
 */
#include "qel/recording/storage/filesets/AbstractDatabasePathObject.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_OVERWRITE_REMOVED_FILE_s = {0x29030001, "Overwrite policy: removed existing file %s\n"};
}

AbstractDatabasePathObject::~AbstractDatabasePathObject() = default;

void AbstractDatabasePathObject::file_check(const rodidave::util::Path &path, config::OverwritePolicyKind policy) const
{
    if (file_access_mode_ == READ) {
        if (!path.exists())
            throw ServiceException("file_check", QEL_LOG_ANY_s, "File not found in directory: " + path.str());
        return;
    }
    // The database and the journal files SQLite keeps beside it go together: a journal left from
    // an old file would otherwise be applied to the new one.
    static const char *const SUFFIXES[] = {"", "-journal", "-wal", "-shm"};
    // A leftover journal is enough to refuse: with only rec.db-wal present, rec.db counts as
    // taken. Nothing is deleted under this policy.
    if (policy == config::DO_NOT_TOUCH) {
        for (const char *suffix : SUFFIXES) {
            const std::string file = path.str() + suffix;
            if (rodidave::util::Path(file).exists())
                throw ServiceException("file_check", QEL_LOG_ANY_s,
                                       "File exists and overwrite policy set to DO_NOT_TOUCH: " + file);
        }
        return;
    }
    // Every other policy deletes. The database goes first and the loop stops at the first failure,
    // so files unlinked before it are already gone when the exception is thrown.
    for (const char *suffix : SUFFIXES) {
        const std::string file = path.str() + suffix;
        if (!rodidave::util::Path(file).exists()) continue;
        if (unlink(file.c_str()) != 0) {
            // Saved first, because building the message may change errno.
            const int error = errno;
            throw ServiceException("file_check", QEL_LOG_ANY_s,
                                   "Delete file (overwrite): " + file + "; error: " + strerror(error));
        }
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "file_check", RECORDER_LOG_OVERWRITE_REMOVED_FILE_s, file.c_str());
    }
}

}  // namespace qel::recording::storage::filesets
