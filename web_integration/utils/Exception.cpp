#include "utils/Exception.hpp"

#include "utils/Escape.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel {

namespace ReturnCode {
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
    TAMSEL_LOG_ERROR_IN(origin != nullptr ? origin : "", &log::ANY_s, log_escape(text).c_str());
}

} // namespace

Exception::Exception(ReturnCode_t code, const std::string &message, const char *origin)
    : std::runtime_error(message), code_(code), origin_(origin)
{
}

Exception::Exception(ReturnCode_t code, const std::string &message, const char *text, const char *origin)
    : Exception(code, message, origin)
{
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
    log_text(origin, text1 + text2);
}

Exception::~Exception() = default;

} // namespace qel::tamsel
