/*
 * Builds the text a service exception carries from a log message template and printf-style
 * arguments, and prints a caught exception to the log. Both init functions take over the
 * template's code and format in fixed stack buffers, so what() has this text only after one of
 * them ran.
 */
#include "qel/rodidave/ServiceException.hpp"

#include <cstdarg>
#include <cstring>

#include "vesk/core/string_util.h"

namespace qel::rodidave {

void ServiceException::init(const char *function, const QELLogMessageTemplate *tmpl, ...)
{
    log_code_ = static_cast<int32_t>(tmpl->code);
    char text[MESSAGE_CAPACITY] = {0};
    va_list ap;
    va_start(ap, tmpl);
    // Cut at 1023 characters when longer (the call reports the cut, the text is kept).
    (void)QELOsapiUtility_vsnprintf(text, sizeof(text), tmpl->format, ap);
    va_end(ap);
    char message[MESSAGE_CAPACITY] = {0};
    (void)QELOsapiUtility_snprintf(message, sizeof(message), "%s:%s", function != nullptr ? function : "", text);
    message_.assign(message, strnlen(message, sizeof(message)));
}

// The variadic arguments belong to `format`; the template's own text goes in literally, so a %s
// inside it stays as it is. With an empty template text the separator drops out too: function
// "send" and detail "not written" give "send:not written".
void ServiceException::init_with_detail(const char *function, const QELLogMessageTemplate *tmpl, const char *format,
                                        ...)
{
    log_code_ = static_cast<int32_t>(tmpl->code);
    char detail[MESSAGE_CAPACITY] = {0};
    va_list ap;
    va_start(ap, format);
    (void)QELOsapiUtility_vsnprintf(detail, sizeof(detail), format != nullptr ? format : "", ap);
    va_end(ap);
    const char *text = tmpl->format != nullptr ? tmpl->format : "";
    char message[MESSAGE_CAPACITY] = {0};
    (void)QELOsapiUtility_snprintf(message, sizeof(message), "%s%s%s:%s", function != nullptr ? function : "", text,
                                   text[0] != '\0' ? " | " : "", detail);
    message_.assign(message, strnlen(message, sizeof(message)));
}

ServiceException::~ServiceException() = default;

const char *ServiceException::what() const noexcept { return message_.c_str(); }

FatalServiceException::~FatalServiceException() = default;

namespace log {

void log_service_exception(uint32_t verbosity, const ServiceException &exception, const char *function)
{
    if ((verbosity & QEL_LOG_BIT_EXCEPTION) == 0) {
        return;
    }
    // The exception text is an argument of this fixed format, so percent signs in it are printed,
    // not interpreted.
    const QELLogMessageTemplate tmpl = {static_cast<DDS_UnsignedLong>(exception.log_code()),
                                        "caught exception from:\n    %s"};
    QELLogMessage_printWithParams(-45, QEL_LOG_BIT_EXCEPTION, 0, nullptr, 0, function, &tmpl, exception.what());
}

}  // namespace log

}  // namespace qel::rodidave
