// The log module of the web integration service ("Tamsel", service kind 7): its verbosity is
// the service mask set with VESK_Config_Logger_set_verbosity_by_service. Status lines begin with
// "[Tamsel|<submodule name>]".
#ifndef QEL_TAMSEL_LOG_HPP
#define QEL_TAMSEL_LOG_HPP

#include "utils/Export.hpp"
#include "vesk/core/log.h"

extern "C" TAMSEL_API QELLogModule TAMSEL_g_logModule;

namespace qel::tamsel::log {

constexpr DDS_UnsignedLong SUBMODULE_SERVICE = 0x0001;
constexpr DDS_UnsignedLong SUBMODULE_UTILS = 0x0002;
constexpr DDS_UnsignedLong SUBMODULE_ALL = 0xFFFFFFFFu;

constexpr const char *MODULE_NAME = "Tamsel";

// "%s": one text as given.
TAMSEL_API extern const QELLogMessageTemplate ANY_s;
// "[%s|%s] %s": a status line with the module and submodule names.
TAMSEL_API extern const QELLogMessageTemplate STATUS_sss;

} // namespace qel::tamsel::log

// Logs at error level with `function` shown as the function name.
#define TAMSEL_LOG_ERROR_IN(function, tmpl, ...)                                                   \
    QELLog_logWithFunction(&TAMSEL_g_logModule, QEL_LOG_BIT_EXCEPTION, ::qel::tamsel::log::SUBMODULE_ALL, \
                           function, tmpl, ##__VA_ARGS__)
#define TAMSEL_LOG_ERROR(tmpl, ...) TAMSEL_LOG_ERROR_IN(__func__, tmpl, ##__VA_ARGS__)
#define TAMSEL_LOG_WARN(tmpl, ...)                                                                 \
    QELLog_warn(&TAMSEL_g_logModule, ::qel::tamsel::log::SUBMODULE_ALL, tmpl, ##__VA_ARGS__)
#define TAMSEL_LOG_LOCAL(tmpl, ...)                                                                \
    QELLog_local(&TAMSEL_g_logModule, ::qel::tamsel::log::SUBMODULE_ALL, tmpl, ##__VA_ARGS__)

#endif
