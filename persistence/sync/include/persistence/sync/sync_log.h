/* The log submodule of the synchronisation between persistence services (the persistence
 * service's log module, see persistence/common/log.h). */
#ifndef PERSISTENCE_SYNC_SYNC_LOG_H
#define PERSISTENCE_SYNC_SYNC_LOG_H

#include "persistence/common/log.h"

/* Synchronisation manager, state and announcements. */
#define PERSISTENCE_SUBMODULE_MASK_SYNC 0x6000

#endif
