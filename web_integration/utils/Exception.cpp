/*
 * Builds the service's exception and, in the constructors that take further text, writes that text
 * to the error log at once. Those constructors delegate to the plain one and then log through the
 * escaper, two texts being joined into one line first. As logging belongs to construction, copying
 * or rethrowing an exception logs nothing more.
 */
#include "utils/Exception.hpp"

#include <cctype>

#include "utils/Escape.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel {

namespace ReturnCode {
// Filled by position: one name too many fails to compile, one too few leaves a null pointer at the
// end.
const char *const STR_VALUE[COUNT] = {"OK",
                                      "OK_CREATED",
                                      "OK_NO_CONTENT",
                                      "DDS_ERROR",
                                      "OBJECT_ALREADY_EXISTS",
                                      "INVALID_INPUT",
                                      "INVALID_OBJECT",
                                      "ACCESS_DENIED",
                                      "INVALID_SESSION_ID",
                                      "PERMISSIONS_ERROR",
                                      "GENERIC_SERVICE_ERROR",
                                      "NOT_IMPLEMENTED",
                                      "MALFORMED_MESSAGE",
                                      "CONTENT_LENGTH_REQUIRED"};
} // namespace ReturnCode

namespace {

void log_text(const char *origin, const std::string &text)
{
    // The text is passed as the argument of "%s", so percent signs in it are not read as a format.
    TAMSEL_LOG_ERROR_IN(origin != nullptr ? origin : "", &log::ANY_s, log_escape(text).c_str());
}

// A text and its detail as one log line: they are kept apart by a blank after a sentence, by ": "
// otherwise, unless one of them already brings a blank (or is empty).
std::string joined(const std::string &text, const std::string &detail)
{
    if (text.empty() || detail.empty() || std::isspace(static_cast<unsigned char>(text.back())) ||
        std::isspace(static_cast<unsigned char>(detail.front()))) {
        return text + detail;
    }
    // "Failed." and "x" give "Failed. x", while "Failed" and "x" give "Failed: x".
    const char last = text.back();
    return text + (last == '.' || last == '!' || last == '?' || last == ':' ? " " : ": ") + detail;
}

} // namespace

// Only the pointer to the origin is kept, so it must outlive the exception, as a string literal
// does.
Exception::Exception(ReturnCode_t code, const std::string &message, const char *origin)
    : std::runtime_error(message), code_(code), origin_(origin)
{
}

Exception::Exception(ReturnCode_t code, const std::string &message, const char *text, const char *origin)
    : Exception(code, message, origin)
{
    // Set in the body because a delegating constructor cannot initialise members itself.
    logged_ = true;
    log_text(origin, text != nullptr ? text : "");
}

Exception::Exception(ReturnCode_t code, const std::string &message, const std::string &text, const char *origin)
    : Exception(code, message, origin)
{
    logged_ = true;
    log_text(origin, text);
}

Exception::Exception(ReturnCode_t code, const std::string &message, const std::string &text1,
                     const std::string &text2, const char *origin)
    : Exception(code, message, origin)
{
    logged_ = true;
    log_text(origin, joined(text1, text2));
}

Exception::~Exception() = default;

} // namespace qel::tamsel
