/* The routing engine's log module, VOZUVI.
 *
 * The SDK logs its failures here, and so does the routing engine that compiles the SDK in. The
 * module is defined in the SDK sources so that libbasrel logs through it even when it is loaded
 * without the routing service; where both libraries are loaded the dynamic linker binds every
 * user to one definition, so one setting of the masks governs the engine and every plug-in that
 * links the SDK. The module follows the routing service's verbosity
 * (VESK_Config_Logger_set_verbosity_by_service with QEL_LOG_SERVICE_KIND_ROUTING). */
#ifndef BASREL_LOG_H
#define BASREL_LOG_H

#include "vesk/core/log.h"
#include "basrel/export.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_LOG_MODULE_NAME "VOZUVI"
#define VOZUVI_LOG_MODULE_ID 0x21C0000

/* Submodules: the values call sites log with; the submodule mask selects them. */
#define VOZUVI_SUBMODULE_MASK_COMMON 0x1000 /* common and concurrency code, the SDK */
#define VOZUVI_SUBMODULE_MASK_CORE 0x2000   /* the engine core */
#define VOZUVI_SUBMODULE_MASK_DDS_ADAPTER 0x5000
#define VOZUVI_SUBMODULE_MASK_JAVA_BRIDGE 0x8000

BASREL_API extern QELLogModule VOZUVILog_g_module;

VESK_EXTERN_C_END

#endif
