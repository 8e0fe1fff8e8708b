/* The persistence service library's process-wide global mutex.
 *
 * One recursive mutex serialises the generation of virtual GUIDs, the registration of types and
 * the set-up of service topics across every service of the process. It is created on first use
 * (under the middleware's process-wide lock, so that two first users create one mutex) and
 * lives until PERSISTENCE_finalizeGlobals; a later use creates a new one. */
#ifndef PERSISTENCE_SERVICE_GLOBALS_H
#define PERSISTENCE_SERVICE_GLOBALS_H

#include "vesk/core/thread.h"
#include "persistence/common/export.h"

VESK_EXTERN_C_BEGIN

/* The mutex, created when missing; null (logged) on failure. */
QELOsapiSemaphore *PERSISTENCE_getGlobalMutex(void);
/* Takes the mutex without time limit (creating it when missing). False (logged) on failure. */
DDS_Boolean PERSISTENCE_globalLock(void);
/* Gives the mutex. False (logged) when there is none or it cannot be given. */
DDS_Boolean PERSISTENCE_globalUnlock(void);
/* Deletes the mutex (nothing when there is none). */
DURNEL_API void PERSISTENCE_finalizeGlobals(void);

VESK_EXTERN_C_END

#endif
