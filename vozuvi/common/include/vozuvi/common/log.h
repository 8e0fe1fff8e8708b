/* Logging of the routing engine: the VOZUVI module of the SDK, its submodules, and the engine's
 * own message templates (exported as data objects so that embedding services print the same
 * texts). */
#ifndef VOZUVI_COMMON_LOG_H
#define VOZUVI_COMMON_LOG_H

#include "basrel/log.h"
#include "vozuvi/serviceLib/export.h"

VESK_EXTERN_C_BEGIN

/* Submodule values of the engine's call sites. */
#define VOZUVI_SUBMODULE_COMMON VOZUVI_SUBMODULE_MASK_COMMON
#define VOZUVI_SUBMODULE_SERVICE VOZUVI_SUBMODULE_MASK_CORE

#define VOZUVILog_error(submodule, tmpl, ...) QELLog_error(&VOZUVILog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define VOZUVILog_warn(submodule, tmpl, ...) QELLog_warn(&VOZUVILog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define VOZUVILog_local(submodule, tmpl, ...) QELLog_local(&VOZUVILog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define VOZUVILog_trace(submodule, tmpl, ...) QELLog_trace(&VOZUVILog_g_module, submodule, tmpl, ##__VA_ARGS__)
#define VOZUVILog_debug(submodule, tmpl, ...) QELLog_content(&VOZUVILog_g_module, submodule, tmpl, ##__VA_ARGS__)

/* Engine message templates. */
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_ADAPTER_ERROR_sds;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_PROCESSOR_ERROR_sds;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_TRANSFORMATION_ERROR_sds;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_FATAL_ERROR;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_CONCURRENCY_ENTER_EA_sd;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_CONCURRENCY_LEAVE_EA_sd;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_INVALID_CLOCK_ssss;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_DIFFERENT_VERSION_ss;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_VERSIONS_dddddd;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_LOADED_sddds;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_REMOTE_CONFIG_STARTED_d;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_GLOBALS_DEPRECATED_s;
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_PARTICIPANT_DOMAIN_MISMATCH_sdd;

/* The text of the fatal-error message. */
#define VOZUVI_FATAL_ERROR_TEXT "Fatal error. Razadur Evuruza will shut down."

VESK_EXTERN_C_END

#endif
