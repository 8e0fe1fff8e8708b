// The exception that all recording code throws, and the helper that logs one where it is caught.
#ifndef QEL_RODIDAVE_SERVICE_EXCEPTION_HPP
#define QEL_RODIDAVE_SERVICE_EXCEPTION_HPP

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "qel/rodidave/export.hpp"
#include "vesk/core/log.h"

namespace qel::rodidave {

namespace detail {
// Arguments of a log template go through C varargs: strings become their C text.
inline const char *vararg(const std::string &s) { return s.c_str(); }
template <typename T>
inline T vararg(T value)
{
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>,
                  "log template arguments are numbers or C strings");
    return value;
}
}  // namespace detail

// A failure with the name of the throwing function and a message made from one of the
// middleware's log templates. The message reads "<function>:<formatted template>" and never
// exceeds 1023 characters, whatever the arguments.
//
// The second form takes the template only for its code and its text, and formats a detail of
// its own: "<function><template text>[ | ]:<formatted detail>" (the " | " only when the template
// text is not empty). The detail's format is a constant of the caller, marked with Format so
// that the two forms cannot be confused; outside texts go in as its arguments.
class QEL_RODIDAVE_API ServiceException : public std::exception {
public:
    static constexpr std::size_t MESSAGE_CAPACITY = 1024;

    // The format of a detail text (printf-style).
    struct Format {
        explicit constexpr Format(const char *text) : text(text) {}
        const char *text;
    };

    template <typename... Args>
    ServiceException(const char *function, const QELLogMessageTemplate &tmpl, const Args &...args)
    {
        init(function, &tmpl, detail::vararg(args)...);
    }

    template <typename... Args>
    ServiceException(const char *function, const QELLogMessageTemplate &tmpl, Format format, const Args &...args)
    {
        init_with_detail(function, &tmpl, format.text, detail::vararg(args)...);
    }
    ~ServiceException() override;

    const char *what() const noexcept override;
    // The code of the template the message was built from.
    int32_t log_code() const noexcept { return log_code_; }

private:
    void init(const char *function, const QELLogMessageTemplate *tmpl, ...);
    void init_with_detail(const char *function, const QELLogMessageTemplate *tmpl, const char *format, ...);

    std::string message_;
    int32_t log_code_ = 0;
};

// A failure after which the service cannot go on: at a plug-in's C boundary it becomes a fatal
// error of the routing environment, and the engine shuts the service down.
class QEL_RODIDAVE_API FatalServiceException : public ServiceException {
public:
    using ServiceException::ServiceException;
    ~FatalServiceException() override;
};

namespace log {
// Prints "caught exception from:\n    <what>" under the catching function's name when the
// exceptions bit (2) is in the mask. Callers pass the log-service kind-3 verbosity.
QEL_RODIDAVE_API void log_service_exception(uint32_t verbosity, const ServiceException &exception,
                                            const char *function);
}  // namespace log

}  // namespace qel::rodidave

#endif
