// The HTTP layer shared by the collector's control server and its HTTP clients: status texts, the
// answer record, the exception that asks for an error answer, the HTTP date, Base64 and the client
// records.
#ifndef QEL_RODIDAVE_HTTP_HTTP_HPP
#define QEL_RODIDAVE_HTTP_HTTP_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/export.hpp"

namespace qel::rodidave::http {

using StatusCode = int;

// The largest request body the server reads; a longer one is answered 413 before it is read.
constexpr std::size_t MAX_REQUEST_BODY_SIZE = 1024 * 1024;

// The reason phrase of a status ("" for a status outside the table).
QEL_RODIDAVE_API const std::string &status_code_to_string(StatusCode code);

struct QEL_RODIDAVE_API Response {
    std::uint16_t code = 0;
    std::string reason;
    std::string content_type;
    std::string body;
    // Kept for callers; never written on the wire.
    std::map<std::string, std::string> headers;
};

// A failure that asks for an answer with `status`; what() is the service exception's message
// "<function>:<text>".
class QEL_RODIDAVE_API HttpException : public ServiceException {
public:
    template <typename... Args>
    HttpException(std::int32_t status, const char *function, const QELLogMessageTemplate &tmpl, const Args &...args)
        : ServiceException(function, tmpl, args...), status(status)
    {
    }
    // "<function>:<text>" with the text as given.
    HttpException(std::int32_t status, const char *function, const std::string &text)
        : ServiceException(function, QEL_LOG_ANY_s, text), status(status)
    {
    }
    ~HttpException() override;

    std::int32_t status;
};

struct QEL_RODIDAVE_API HttpSettings {
    // The current time as an HTTP date; "Thu, 01 Jan 1970 00:00:00 GMT" when the clock fails.
    static std::string get_current_date();
};

// Standard Base64 with "=" padding.
QEL_RODIDAVE_API std::string base64_encode(const std::string &text);


}  // namespace qel::rodidave::http

#endif
