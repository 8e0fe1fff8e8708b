/* A wait-set served by one engine thread: attached conditions with their handlers, run on that
 * thread whenever the condition is triggered; thread spawned/deleted callbacks; start and stop.
 *
 * This is the engine's narrow view of an asynchronous wait-set with a pool of one thread (the
 * service's discovery thread). A handler is never run after detach returns, and stop returns once
 * the thread has ended (after its deleted callback). The handler must consume the trigger (reset a
 * guard condition, decrement a counting condition), or it runs again at once. */
#ifndef VOZUVI_COMMON_WAITSET_THREAD_H
#define VOZUVI_COMMON_WAITSET_THREAD_H

#include "vesk/dds/domain.h"

VESK_EXTERN_C_BEGIN

typedef struct VOZUVIWaitSetThread VOZUVIWaitSetThread;

typedef void (*VOZUVIWaitSetThread_ConditionHandler)(void *handlerData, DDS_Condition *condition);

typedef struct VOZUVIWaitSetThreadListener {
    void *listenerData;
    void (*onThreadSpawned)(void *listenerData);
    void (*onThreadDeleted)(void *listenerData);
} VOZUVIWaitSetThreadListener;

/* threadName: name of the thread (also the prefix of its worker's name); level: the lock level of
 * the wait-set (kept for the EA table). Null (logged) on failure. */
VOZUVIWaitSetThread *VOZUVIWaitSetThread_new(const char *threadName, DDS_Long level,
                                             const VOZUVIWaitSetThreadListener *listener);
/* Stops (when running) and frees. */
void VOZUVIWaitSetThread_delete(VOZUVIWaitSetThread *self);
DDS_Boolean VOZUVIWaitSetThread_start(VOZUVIWaitSetThread *self);
DDS_Boolean VOZUVIWaitSetThread_stop(VOZUVIWaitSetThread *self);
DDS_Boolean VOZUVIWaitSetThread_isStarted(const VOZUVIWaitSetThread *self);
DDS_Long VOZUVIWaitSetThread_getLevel(const VOZUVIWaitSetThread *self);
const char *VOZUVIWaitSetThread_getThreadName(const VOZUVIWaitSetThread *self);
/* Return codes of the underlying wait-set (DDS_RETCODE_OK on success). */
DDS_ReturnCode_t VOZUVIWaitSetThread_attachCondition(VOZUVIWaitSetThread *self, DDS_Condition *condition,
                                                     VOZUVIWaitSetThread_ConditionHandler handler, void *handlerData);
DDS_ReturnCode_t VOZUVIWaitSetThread_detachCondition(VOZUVIWaitSetThread *self, DDS_Condition *condition);

VESK_EXTERN_C_END

#endif
