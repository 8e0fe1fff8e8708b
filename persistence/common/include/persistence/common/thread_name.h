/* Names of the persistence service's threads.
 *
 * A thread name is "rPs", a middle part (an application or component name) and a role suffix:
 * "Evt" event thread, "Dis" discovery, "Rcv" reception, "Pub" sample-log publication, "Ws"
 * synchronisation WaitSet, "RAC" remote administration. The operating system keeps at most
 * QEL_OSAPI_THREAD_NAME_MAX (15) characters of a name, which would cut the suffix off a long
 * name; so the middle part is cut instead and the prefix and the suffix always stay:
 * "MyPersistenceService" + "Evt" gives "rPsMyPersistEvt". The health-check thread is
 * "PS_Health" and does not follow this rule. */
#ifndef PERSISTENCE_COMMON_THREAD_NAME_H
#define PERSISTENCE_COMMON_THREAD_NAME_H

#include <stddef.h>

#include "vesk/core/thread.h"

VESK_EXTERN_C_BEGIN

#define PERSISTENCE_THREAD_NAME_PREFIX "rPs"
/* Size of a buffer that holds any composed name and its terminator. */
#define PERSISTENCE_THREAD_NAME_BUFFER_SIZE (QEL_OSAPI_THREAD_NAME_MAX + 1)

/* Writes "rPs" + middle (cut as needed) + suffix into buffer. False (logged) when the buffer is
 * smaller than PERSISTENCE_THREAD_NAME_BUFFER_SIZE or the prefix and suffix alone do not fit;
 * a null middle is empty. */
DDS_Boolean PERSISTENCEThreadName_compose(char *buffer, size_t size, const char *middle, const char *suffix);

VESK_EXTERN_C_END

#endif
