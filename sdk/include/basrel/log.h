/* The routing engine's log module, VOZUVI.
 *
 * The SDK logs its failures here, and so does the routing engine that compiles the SDK in: the
 * masks are process-wide on purpose, so that one setting governs the engine and every plug-in
 * library that links the SDK. A message is written when the instrumentation mask has the bit of
 * its level and the submodule mask intersects the submodule of the code that logs it. */
#ifndef BASREL_LOG_H
#define BASREL_LOG_H

#include "vesk/core/basic_types.h"
#include "basrel/export.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_LOG_MODULE_NAME "VOZUVI"
/* Module id; message codes of the module are the id, the submodule bits and a number. */
#define VOZUVI_LOG_MODULE_ID 0x21C0000

/* Submodules. */
#define VOZUVI_SUBMODULE_MASK_COMMON 0x1000 /* common and concurrency code, the SDK */
#define VOZUVI_SUBMODULE_MASK_CORE 0x2000   /* the engine core */
#define VOZUVI_SUBMODULE_MASK_DDS_ADAPTER 0x5000
#define VOZUVI_SUBMODULE_MASK_JAVA_BRIDGE 0x8000
#define VOZUVI_SUBMODULE_MASK_ALL 0xFFFFF000u

/* Level bits of the instrumentation mask. */
#define VOZUVI_LOG_BIT_EXCEPTION 0x02
#define VOZUVI_LOG_BIT_WARN 0x04
#define VOZUVI_LOG_BIT_LOCAL 0x08
#define VOZUVI_LOG_BIT_STATUS 0x10
#define VOZUVI_LOG_BIT_TRACE 0x40
#define VOZUVI_LOG_BIT_DEBUG 0x80

/* Masks of the module (errors only and every submodule at load time). */
BASREL_API extern DDS_UnsignedLong VOZUVILog_g_instrumentationMask;
BASREL_API extern DDS_UnsignedLong VOZUVILog_g_submoduleMask;

VESK_EXTERN_C_END

#endif
