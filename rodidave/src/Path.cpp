/*
 * Holds path text with forward slashes and no trailing slash, and asks the operating system layer
 * about the file behind it. The constructors and append all finish in tidy, so the other methods
 * can rely on "/" as the separator. normalize_path stands apart and works on a plain string.
 */
#include "qel/rodidave/util/Path.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/cpp2/core.hpp"

namespace qel::rodidave::util {

namespace {
constexpr std::size_t PATH_CAPACITY = 4096;
}

Path::Path(const std::string &text) : text_(text) { tidy(); }

Path::Path(const char *text) : text_(text != nullptr ? text : "") { tidy(); }

void Path::tidy()
{
    std::replace(text_.begin(), text_.end(), '\\', '/');
    // Each "//" found becomes "/" and the scan goes on one character after it.
    std::size_t pos = 0;
    // Erasing one character of the pair turns "a//b" into "a/b".
    while ((pos = text_.find("//", pos)) != std::string::npos) {
        text_.erase(pos, 1);
        ++pos;
    }
    if (!text_.empty() && text_.back() == '/') {
        text_.pop_back();
    }
}

Path &Path::append(const std::string &component)
{
    // An empty path gets no separator, so that its first component stays relative. A component may
    // start with a slash: "a" and "/b" give "a//b", which tidy shortens to "a/b".
    if (!text_.empty()) {
        text_ += '/';
    }
    text_ += component;
    tidy();
    return *this;
}

std::vector<std::string> Path::split() const
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    bool after_empty = false;
    while (begin <= text_.size()) {
        std::size_t end = text_.find('/', begin);
        if (end == std::string::npos) {
            end = text_.size();
        }
        // An empty piece marks the next part as rooted: "/a/b" gives "/a" and "b", and an empty
        // text gives no parts.
        if (end == begin) {
            after_empty = true;
        } else {
            std::string part = text_.substr(begin, end - begin);
            parts.push_back(after_empty ? "/" + part : part);
            after_empty = false;
        }
        begin = end + 1;
    }
    return parts;
}

bool Path::exists() const { return !text_.empty() && QELOsapiFile_exists(text_.c_str()); }

uint64_t Path::file_size() const
{
    const DDS_LongLong size = QELOsapiFile_getSize(text_.c_str());
    // A negative size means failure and has to be caught before the cast makes it a huge number.
    if (size < 0) {
        throw ServiceException("file_size", QEL_LOG_ANY_FAILURE_s, "get size of file " + text_);
    }
    return static_cast<uint64_t>(size);
}

Path Path::cwd()
{
    char buffer[PATH_CAPACITY] = {0};
    if (!QELOsapiUtility_getCurrentDirectory(buffer, sizeof(buffer))) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        char error_text[128] = {0};
        QELOsapiUtility_getErrorString(error_text, sizeof(error_text), error);
        throw ServiceException("cwd", QEL_LOG_OS_FAILURE_sXs, "getcwd", error, error_text);
    }
    return Path(std::string(buffer));
}

std::string normalize_path(const std::string &path)
{
    char buffer[PATH_CAPACITY] = {0};
    if (!QELOsapiUtility_normalizePath(buffer, sizeof(buffer), path.c_str(), 0)) {
        throw dds::core::IllegalOperationError("!normalize path " + path + "\n");
    }
    return std::string(buffer);
}

}  // namespace qel::rodidave::util
