/* Condition handlers and asynchronous wait-sets: a named pool of threads that waits on the
 * attached conditions and calls each triggered condition's handler.
 *
 * Rules:
 *  - A condition is dispatched by at most one thread at a time. While its handler runs it is
 *    not waited on; when the handler returns it is waited on again, so a trigger that is still
 *    set (or set again while the handler ran) leads to another dispatch.
 *  - When several conditions are ready at once they are dispatched in the order of the handler
 *    compare function (over the handlers' data), if one was given.
 *  - Suspend stops new dispatches; with a completion token it completes once no handler is
 *    running (DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT: the call waits for it).
 *  - Detach (implicit-and-wait, the default) returns once the condition is no longer being
 *    dispatched, so no handler of it runs after it returns (called from the condition's own
 *    handler it cannot wait for itself and returns at once).
 *  - Attach and detach work while the pool runs.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_ASYNC_WAITSET_H
#define VESK_DDS_ASYNC_WAITSET_H

#include "vesk/core/basic_types.h"
#include "vesk/core/thread.h"
#include "vesk/core/worker.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/export.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

/* ---- condition handlers ---------------------------------------------------------------------- */
typedef void (*DDS_ConditionHandler_OnConditionTriggeredFunction)(void *handler_data, DDS_Condition *condition);

typedef struct DDS_ConditionHandler {
    void *handler_data;
    DDS_ConditionHandler_OnConditionTriggeredFunction on_condition_triggered;
} DDS_ConditionHandler;

#define DDS_ConditionHandler_INITIALIZER {NULL, NULL}

/* Installs (null handler or null function: removes) the condition's handler. */
VESKC_API DDS_ReturnCode_t DDS_Condition_set_handler(DDS_Condition *condition, const DDS_ConditionHandler *handler);
VESKC_API DDS_ReturnCode_t DDS_Condition_get_handler(DDS_Condition *condition, DDS_ConditionHandler *handler);
/* Calls the condition's handler on the calling thread (PRECONDITION_NOT_MET when it has none). */
VESKC_API DDS_ReturnCode_t DDS_Condition_dispatch(DDS_Condition *condition);

/* The per-condition exclusive area of a guard condition ("processor condition EA"), created on
 * first use at level DDS_GUARD_CONDITION_EA_LEVEL on the worker factory below; it lives as long
 * as the condition. */
#define DDS_GUARD_CONDITION_EA_LEVEL 200
VESKC_API REDAExclusiveArea *DDS_GuardCondition_get_exclusive_areaI(DDS_GuardCondition *condition);
/* The worker factory of the participant factory (process-wide; never delete it). Enter the EAs
 * above with workers of this factory. index is ignored. */
VESKC_API REDAWorkerFactory *DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory *factory,
                                                                               DDS_Long index);

/* ---- thread settings --------------------------------------------------------------------------- */
typedef DDS_UnsignedLong DDS_ThreadSettingsKindMask; /* DDS_THREAD_SETTINGS_* bits (vesk/core/thread.h) */

typedef enum DDS_ThreadSettingsCpuRotationKind {
    DDS_THREAD_SETTINGS_CPU_NO_ROTATION = 0, /* every thread may run on every CPU of the list */
    DDS_THREAD_SETTINGS_CPU_RR_ROTATION = 1  /* thread i is bound to cpu_list[i % length] */
} DDS_ThreadSettingsCpuRotationKind;

/* priority: DDS_THREAD_PRIORITY_DEFAULT, or a SCHED_FIFO priority used only with
 * DDS_THREAD_SETTINGS_REALTIME_PRIORITY in the mask (refused by the OS without the right:
 * the thread then runs at the default priority and a warning is logged). stack_size: bytes or
 * DDS_THREAD_STACK_SIZE_DEFAULT. cpu_list: CPU numbers, empty = no binding. */
typedef struct DDS_ThreadSettings_t {
    DDS_ThreadSettingsKindMask mask;
    DDS_Long priority;
    DDS_Long stack_size;
    DDS_LongSeq cpu_list;
    DDS_ThreadSettingsCpuRotationKind cpu_rotation;
} DDS_ThreadSettings_t;

/* ---- asynchronous wait-sets --------------------------------------------------------------------- */
/* thread_pool_size: threads (at least 1). thread_name_prefix: OS thread names are the prefix
 * and the thread's index, cut to 15 characters (null: "AsyncWS"); owned by the record (set
 * with DDS_String_dup, released by _finalize). level: exclusive-area level of the wait-set's
 * lock (recorded; the lock is internal). max_event_count: most conditions one thread takes from
 * one wake-up (DDS_LENGTH_UNLIMITED or <= 0: all that are ready). max_event_delay: longest time
 * a waiting thread blocks before it calls on_wait_timeout and waits again (infinite: never). */
typedef struct DDS_AsyncWaitSetProperty_t {
    DDS_Long thread_pool_size;
    DDS_ThreadSettings_t thread_settings;
    char *thread_name_prefix;
    DDS_Long level;
    DDS_Long max_event_count;
    DDS_Duration_t max_event_delay;
} DDS_AsyncWaitSetProperty_t;

#define DDS_ASYNC_WAITSET_PROPERTY_DEFAULT                                                                       \
    {1,                                                                                                          \
     {DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT, DDS_THREAD_PRIORITY_DEFAULT, DDS_THREAD_STACK_SIZE_DEFAULT,         \
      DDS_SEQUENCE_INITIALIZER, DDS_THREAD_SETTINGS_CPU_NO_ROTATION},                                            \
     NULL, 0, DDS_LENGTH_UNLIMITED, {DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC}}

VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_initialize(DDS_AsyncWaitSetProperty_t *property);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_finalize(DDS_AsyncWaitSetProperty_t *property);
/* Deep copy (prefix and CPU list); dst must be initialised. */
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_copy(DDS_AsyncWaitSetProperty_t *dst,
                                                           const DDS_AsyncWaitSetProperty_t *src);

typedef void (*DDS_AsyncWaitSetListener_ThreadFunction)(void *listener_data, DDS_UnsignedLongLong thread_id);
typedef void (*DDS_AsyncWaitSetListener_ConditionFunction)(void *listener_data, DDS_Condition *condition);

/* Callbacks, all optional. Thread callbacks run on the pool thread (spawned before it first
 * waits, deleted after it last dispatched). on_condition_attached / _detached run on the thread
 * that attached / detached (detached: after the condition's last dispatch ended). */
typedef struct DDS_AsyncWaitSetListener {
    void *listener_data;
    DDS_AsyncWaitSetListener_ThreadFunction on_thread_spawned;
    DDS_AsyncWaitSetListener_ThreadFunction on_thread_deleted;
    DDS_AsyncWaitSetListener_ThreadFunction on_wait_timeout;
    DDS_AsyncWaitSetListener_ConditionFunction on_condition_attached;
    DDS_AsyncWaitSetListener_ConditionFunction on_condition_detached;
    DDS_AsyncWaitSetListener_ConditionFunction on_condition_dispatched;
} DDS_AsyncWaitSetListener;

#define DDS_AsyncWaitSetListener_INITIALIZER {NULL, NULL, NULL, NULL, NULL, NULL, NULL}

/* Order of ready handlers: negative when the handler with data a goes first. */
typedef int (*DDS_AsyncWaitSet_HandlerCompareFunction)(void *compare_data, void *handler_data_a,
                                                       void *handler_data_b);

typedef struct DDS_ThreadFactory DDS_ThreadFactory;
#define DDS_THREAD_FACTORY_USE_DEFAULT ((DDS_ThreadFactory *)0)

typedef struct DDS_AsyncWaitSetImpl DDS_AsyncWaitSet;

typedef struct DDS_AsyncWaitSetCompletionTokenImpl DDS_AsyncWaitSetCompletionToken;
/* The operation is started and the call returns at once. */
#define DDS_ASYNC_WAITSET_COMPLETION_TOKEN_IGNORE ((DDS_AsyncWaitSetCompletionToken *)0)
/* The call returns once the operation has completed. */
#define DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT ((DDS_AsyncWaitSetCompletionToken *)1)

/* factory and thread_factory: only the defaults exist (any value is accepted). property null:
 * defaults; listener, compare may be null. The pool is created stopped. */
VESKC_API DDS_AsyncWaitSet *DDS_AsyncWaitSet_newI(DDS_DomainParticipantFactory *factory,
                                                  const DDS_AsyncWaitSetProperty_t *property,
                                                  const DDS_AsyncWaitSetListener *listener,
                                                  DDS_ThreadFactory *thread_factory,
                                                  DDS_AsyncWaitSet_HandlerCompareFunction compare, void *compare_data);
VESKC_API DDS_AsyncWaitSet *DDS_AsyncWaitSet_new(const DDS_AsyncWaitSetProperty_t *property);
/* Stops the threads and detaches every condition (their detached callbacks run). */
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_delete(DDS_AsyncWaitSet *self);

VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_start(DDS_AsyncWaitSet *self);
/* Stops and joins the threads (running handlers finish first). PRECONDITION_NOT_MET from a
 * pool thread. */
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_stop(DDS_AsyncWaitSet *self);

VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_attach_condition(DDS_AsyncWaitSet *self, DDS_Condition *condition);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_attach_condition_with_completion_token(
    DDS_AsyncWaitSet *self, DDS_Condition *condition, DDS_AsyncWaitSetCompletionToken *token);
/* Implicit-and-wait. */
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_detach_condition(DDS_AsyncWaitSet *self, DDS_Condition *condition);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_detach_condition_with_completion_token(
    DDS_AsyncWaitSet *self, DDS_Condition *condition, DDS_AsyncWaitSetCompletionToken *token);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_suspend_with_completion_token(DDS_AsyncWaitSet *self,
                                                                          DDS_AsyncWaitSetCompletionToken *token);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_resume_with_completion_token(DDS_AsyncWaitSet *self,
                                                                         DDS_AsyncWaitSetCompletionToken *token);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_get_conditions(DDS_AsyncWaitSet *self, DDS_ConditionSeq *attached);
VESKC_API const DDS_AsyncWaitSetProperty_t *DDS_AsyncWaitSet_get_property(DDS_AsyncWaitSet *self);

/* Explicit completion tokens: one operation each; wait until it completed. */
VESKC_API DDS_AsyncWaitSetCompletionToken *DDS_AsyncWaitSet_create_completion_token(DDS_AsyncWaitSet *self);
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSet_delete_completion_token(DDS_AsyncWaitSet *self,
                                                                    DDS_AsyncWaitSetCompletionToken *token);
/* OK once completed, TIMEOUT otherwise. */
VESKC_API DDS_ReturnCode_t DDS_AsyncWaitSetCompletionToken_wait(DDS_AsyncWaitSetCompletionToken *token,
                                                                const DDS_Duration_t *timeout);

/* Per-thread figures of a started pool. */
typedef struct DDS_AsyncWaitSetThreadInfo {
    DDS_UnsignedLongLong thread_id;  /* as QELOsapiThread_getCurrentThreadID gives it */
    char name[16];
    DDS_Duration_t cpu_time;         /* CPU time the thread used */
    DDS_UnsignedLongLong dispatch_count;
} DDS_AsyncWaitSetThreadInfo;

/* Fills up to `max` records; returns the number of threads (-1 on error). */
VESKC_API DDS_Long DDS_AsyncWaitSet_get_thread_info(DDS_AsyncWaitSet *self, DDS_AsyncWaitSetThreadInfo *info,
                                                    DDS_Long max);

VESK_EXTERN_C_END

#endif
