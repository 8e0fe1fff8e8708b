// File paths kept in a tidy form, and the platform's lexical path normalisation.
#ifndef QEL_RODIDAVE_UTIL_PATH_HPP
#define QEL_RODIDAVE_UTIL_PATH_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "qel/rodidave/export.hpp"

namespace qel::rodidave::util {

// A path text with backslashes turned into "/", doubled slashes folded and one trailing slash
// removed ("/" alone therefore becomes empty).
class QEL_RODIDAVE_API Path {
public:
    Path() = default;
    Path(const std::string &text);
    Path(const char *text);

    // Adds "/" (unless the path is empty) and the component, then tidies again.
    Path &append(const std::string &component);
    // The parts between slashes; a part after one or more empty parts gets a leading "/"
    // (so "/var/rec/x.db" gives "/var", "rec", "x.db").
    std::vector<std::string> split() const;

    // Whether something exists at the path.
    bool exists() const;
    // The size in bytes of the file at the path; ServiceException when it cannot be read.
    uint64_t file_size() const;

    // The current working directory; ServiceException from "cwd" when it cannot be read.
    static Path cwd();

    const std::string &str() const { return text_; }
    operator const std::string &() const { return text_; }

    friend bool operator==(const Path &a, const Path &b) { return a.text_ == b.text_; }

private:
    void tidy();

    std::string text_;
};

// The platform's normalisation ("." dropped, ".." folded, repeated and trailing slashes
// removed; "" gives "."). dds::core::IllegalOperationError "!normalize path <text>\n" when the
// result does not fit.
QEL_RODIDAVE_API std::string normalize_path(const std::string &path);

}  // namespace qel::rodidave::util

#endif
