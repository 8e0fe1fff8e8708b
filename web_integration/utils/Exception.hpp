// The exception through which every operation of the web integration service reports failure:
// a short message (what clients see), a return code and the name of the throwing function. The
// logging constructors also write their further text at error level when the exception is built.
#ifndef QEL_TAMSEL_EXCEPTION_HPP
#define QEL_TAMSEL_EXCEPTION_HPP

#include <stdexcept>
#include <string>

#include "utils/Export.hpp"
#include "utils/ReturnCode.hpp"

namespace qel::tamsel {

class TAMSEL_API Exception : public std::runtime_error {
public:
    Exception(ReturnCode_t code, const std::string &message, const char *origin);
    // The logging constructors: the text (escaped for the log line) is logged with the origin as
    // the function name.
    Exception(ReturnCode_t code, const std::string &message, const char *text, const char *origin);
    Exception(ReturnCode_t code, const std::string &message, const std::string &text, const char *origin);
    Exception(ReturnCode_t code, const std::string &message, const std::string &text1,
              const std::string &text2, const char *origin);
    ~Exception() override;

    ReturnCode_t code() const { return code_; }
    const char *origin() const { return origin_; }
    // Whether a logging constructor built it (its further text went to the log).
    bool logged() const { return logged_; }

private:
    ReturnCode_t code_;
    const char *origin_;
    bool logged_ = false;
};

} // namespace qel::tamsel

#endif
