// Log module of libveskcpp.
#include <string>

#include "internal.hpp"
#include "vesk/core/log_templates.h"

QEL_LOG_MODULE_DEFINE(VESKCPP_g_logModule, "DDSCPP", 0x1C0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

namespace veskcpp {

void log_failure(const char *what)
{
    QELLog_error(&VESKCPP_g_logModule, 0x1, &QEL_LOG_ANY_FAILURE_s, what);
}

// Logs and returns the code together, so a caller can reject an argument with a single return
// statement.
DDS_ReturnCode_t bad_parameter(const char *what)
{
    QELLog_error(&VESKCPP_g_logModule, 0x1, &QEL_LOG_BAD_PARAMETER_s, what);
    return DDS_RETCODE_BAD_PARAMETER;
}

void log_user_exception(const char *callback, const char *text)
{
    // A null text is logged as empty, because appending a null pointer to a std::string is
    // undefined behaviour.
    const std::string line = std::string(callback) + " threw: " + (text != nullptr ? text : "");
    QELLog_error(&VESKCPP_g_logModule, 0x1, &QEL_LOG_ANY_FAILURE_s, line.c_str());
}

} // namespace veskcpp
