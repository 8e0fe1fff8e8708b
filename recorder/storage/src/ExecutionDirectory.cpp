#include "qel/recording/storage/filesets/ExecutionDirectory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vesk/cpp2/core.hpp"

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage::filesets {

using rodidave::ServiceException;
using rodidave::util::Path;

namespace {

// Logged as remote status, so that an administrator following the service sees where the
// recording goes.
constexpr QELLogMessageTemplate RECORDER_LOG_OUTPUT_DIRECTORY_s = {0x29030006, "output directory path=%s\n"};

// An open handle on the directory holding its exclusive lock, or -1 when another handle holds it.
// ServiceException when the directory cannot be opened.
int lock_directory(const Path &directory)
{
    const int fd = open(directory.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ServiceException("ExecutionDirectory", QEL_LOG_ANY_FAILURE_s,
                               "cannot open execution directory " + directory.str() + ": " + strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void create_directories(const Path &directory)
{
    if (directory.exists()) return;
    Path level;
    for (const std::string &component : directory.split()) {
        level = level.str().empty() ? Path(component) : Path(level).append(component);
        // mkdir applies the process umask to 0775.
        if (mkdir(level.str().c_str(), 0775) != 0 && errno != EEXIST) {
            const int error = errno;
            std::string text = "!create directory " + directory.str() + ": ";
            if (level.str() != directory.str()) text += "cannot create " + level.str() + ": ";
            throw dds::core::IllegalOperationError(text + std::strerror(error) + " (error code " + std::to_string(error) +
                                                   ")");
        }
    }
}

bool directory_locked(const Path &directory)
{
    const int fd = open(directory.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);  // closing releases a lock this probe took
    return locked;
}

ExecutionDirectory::ExecutionDirectory(const Path &workspace, ExpressionParser &parser, config::OverwritePolicyKind policy)
{
    const std::string name = parser.substitute(workspace, policy, directory_locked);
    path_ = workspace;
    path_.append(name);
    if (path_.str().empty()) {
        // No workspace and no expression (a converter's output file named without directory):
        // the working directory.
        path_ = Path(".");
    }
    create_directories(path_);
    lock_fd_ = lock_directory(path_);
    if (lock_fd_ < 0)
        throw ServiceException("ExecutionDirectory", QEL_LOG_ANY_FAILURE_s,
                               "execution directory in use by another recorder: " + path_.str());
    QEL_RECORDING_LOG(QEL_LOG_BIT_REMOTE, "ExecutionDirectory", RECORDER_LOG_OUTPUT_DIRECTORY_s, path_.str().c_str());
}

ExecutionDirectory::~ExecutionDirectory()
{
    if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace qel::recording::storage::filesets
