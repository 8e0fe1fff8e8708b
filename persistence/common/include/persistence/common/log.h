/* The persistence service's log module, PERSISTENCE.
 *
 * The module follows the persistence service's own verbosity
 * (VESK_Config_Logger_set_verbosity_by_service with QEL_LOG_SERVICE_KIND_PERSISTENCE), set apart
 * from the middleware's. Its levels are one bit each: 1 fatal, 2 error, 4 warning, 8
 * information, 16 tracing. Call sites log with the submodule of their folder. */
#ifndef PERSISTENCE_COMMON_LOG_H
#define PERSISTENCE_COMMON_LOG_H

#include "vesk/core/log.h"
#include "persistence/common/export.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_LOG_MODULE_NAME "PERSISTENCE"
#define PERSISTENCE_LOG_MODULE_ID 0x2170000

/* Submodules: the values call sites log with; the submodule mask selects them. */
#define PERSISTENCE_SUBMODULE_MASK_COMMON 0x1000     /* event thread, thread names */
#define PERSISTENCE_SUBMODULE_MASK_SERVICE 0x2000    /* service object, globals, health check */
#define PERSISTENCE_SUBMODULE_MASK_CFG_MANAGER 0x3000 /* command line, configuration, utilities */

/* The service's tracing level is the fifth bit (the middleware's "remote" bit), so that the
 * service mask 31 ("everything") includes it. */
#define PERSISTENCE_LOG_BIT_TRACING QEL_LOG_BIT_REMOTE

extern QELLogModule PERSISTENCELog_g_module;

#define PERSISTENCELog_fatal(submodule, tmpl, ...) QELLog_fatal(&PERSISTENCELog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define PERSISTENCELog_error(submodule, tmpl, ...) QELLog_error(&PERSISTENCELog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define PERSISTENCELog_warn(submodule, tmpl, ...) QELLog_warn(&PERSISTENCELog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define PERSISTENCELog_local(submodule, tmpl, ...) QELLog_local(&PERSISTENCELog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define PERSISTENCELog_trace(submodule, tmpl, ...)                                                  \
    QELLog_log(&PERSISTENCELog_g_module, PERSISTENCE_LOG_BIT_TRACING, submodule, tmpl, ##__VA_ARGS__)

VESK_EXTERN_C_END

#endif
