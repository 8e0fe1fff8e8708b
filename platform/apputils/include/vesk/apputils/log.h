/* Log module of the application utilities ("RODIDAVE", id 0x230000, submodule 0x3000 for the
 * utilities) and its message templates. Code of other libraries that logs as the application
 * utilities (the HTTP front ends) uses this module. */
#ifndef VESK_APPUTILS_LOG_H
#define VESK_APPUTILS_LOG_H

#include "vesk/apputils/export.h"
#include "vesk/core/log.h"

VESK_EXTERN_C_BEGIN

#define RODIDAVE_LOG_MODULE_ID 0x230000
#define RODIDAVE_SUBMODULE_UTILS 0x3000

QELRODIDAVEC_API extern QELLogModule RODIDAVE_g_logModule;

/* "Sent response %u '%s'\n" (HTTP status code, reason). */
QELRODIDAVEC_API extern const QELLogMessageTemplate RODIDAVE_LOG_HTTP_SENT_RESPONSE_us;

VESK_EXTERN_C_END

#endif
