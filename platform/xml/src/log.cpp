// Log lines of libqelxml2, written through the platform logger's "XML" module.
#include "log.h"

#include <cstdio>

#include "vesk/core/log.h"
#include "vesk/xml/log_templates.h"

extern "C" {
// Formats the library's messages and passes them to the platform logger under the "XML" module.
// The QELXML_LOG macros call log_message, which maps the level to a logger bit, drops the line if
// that bit is disabled, and otherwise formats and prints it.
QEL_LOG_MODULE_DEFINE(QELXML_g_logModule, "XML", QELXML_LOG_MODULE_ID, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

#define QELXML_LOG_DEFINE_TEMPLATE_(name, code, format) const QELLogMessageTemplate name = {code, format};
QELXML_LOG_TEMPLATE_TABLE(QELXML_LOG_DEFINE_TEMPLATE_)
#undef QELXML_LOG_DEFINE_TEMPLATE_
}

namespace qelxml {

void log_message(LogLevel level, const char *file, int line, const char *function, const char *format, ...) {
    DDS_UnsignedLong bit = level == LogLevel::error     ? QEL_LOG_BIT_EXCEPTION
                           : level == LogLevel::warning ? QEL_LOG_BIT_WARN
                           : level == LogLevel::info    ? QEL_LOG_BIT_LOCAL
                                                        : QEL_LOG_BIT_CONTENT;
    // Checked before formatting, so a disabled level costs no vsnprintf call.
    if (!QELLogModule_isEnabled(&QELXML_g_logModule, bit, 0xFFFFFFFFu)) {
        return;
    }
    // Longer messages are cut to 2047 characters plus the terminator.
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QELLogModule_print(&QELXML_g_logModule, bit, file, line, function,
                       level == LogLevel::error ? &QEL_LOG_ANY_FAILURE_s : &QEL_LOG_ANY_s, text);
}

} // namespace qelxml
