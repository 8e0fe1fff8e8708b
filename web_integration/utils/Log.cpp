/*
 * Defines the log module and its two message templates, numbered just above the module's own
 * 0x3A0000.
 */
#include "utils/Log.hpp"

extern "C" {
QEL_LOG_MODULE_DEFINE(TAMSEL_g_logModule, "Tamsel", 0x3A0000, QEL_LOG_SERVICE_KIND_WEB_INTEGRATION)
}

namespace qel::tamsel::log {

const QELLogMessageTemplate ANY_s = {0x3A0001, "%s"};
const QELLogMessageTemplate STATUS_sss = {0x3A0002, "[%s|%s] %s"};

} // namespace qel::tamsel::log
