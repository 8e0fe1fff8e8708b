/* The processing thread of a session: the session's thread pool (an asynchronous wait-set to
 * which the guard conditions of its topic routes are attached) and the periodic actions of the
 * routes, which the service's session periodic event thread turns into PERIODIC_ACTION events. */
#ifndef VOZUVI_SERVICE_SESSION_PROCESSING_THREAD_H
#define VOZUVI_SERVICE_SESSION_PROCESSING_THREAD_H

#include "vesk/core/event.h"
#include "vesk/core/ntp_time.h"
#include "vesk/dds/async_waitset.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVITopicRoute;
struct VOZUVIProcessorEventScheduler;
struct VOZUVISession;

#define VOZUVI_SESSION_THREAD_WORKER_PREFIX "rRsSes##"

/* The periodic-action state that a topic route keeps for the processing thread (a member of
 * VOZUVITopicRoute). Written only by the processing thread's functions: the period by the thread
 * that sets it and by the session periodic event thread, so `lock` guards the periods and the
 * pending flag (read them through VOZUVISessionProcessingThread_getPeriod). */
typedef struct VOZUVIRoutePeriodicState {
    QELNtpTime period;            /* the route's current period */
    QELNtpTime pendingPeriod;     /* installed by the next run of the periodic event */
    DDS_Boolean periodPending;
    DDS_Boolean periodicEventSet; /* a periodic event of the route is posted */
    unsigned char lock;           /* spin lock, 0 when free */
} VOZUVIRoutePeriodicState;

typedef struct VOZUVISessionProcessingThread {
    QELEventListener periodicListener;         /* onPeriodicEventListener, data = this record */
    DDS_AsyncWaitSet *waitset;
    DDS_AsyncWaitSetListener listener;
    DDS_Boolean javaAttach;                    /* threads attach to the Java VM */
    DDS_Boolean javaAttached;
    VOZUVIServiceContext *context;
    struct VOZUVISession *session;
} VOZUVISessionProcessingThread;

/* Creates the wait-set from the session's thread-pool property (a DDS_AsyncWaitSetProperty_t). */
DDS_Boolean VOZUVISessionProcessingThread_initialize(VOZUVISessionProcessingThread *self,
                                                     const DDS_AsyncWaitSetProperty_t *property,
                                                     VOZUVIServiceContext *context, struct VOZUVISession *session);
/* Deletes the wait-set (null-safe, a second call does nothing). */
void VOZUVISessionProcessingThread_finalize(VOZUVISessionProcessingThread *self);
DDS_Boolean VOZUVISessionProcessingThread_start(VOZUVISessionProcessingThread *self);
DDS_Boolean VOZUVISessionProcessingThread_stop(VOZUVISessionProcessingThread *self);
/* Return once the pool has completed the suspension (resumption). */
DDS_Boolean VOZUVISessionProcessingThread_suspend(VOZUVISessionProcessingThread *self);
DDS_Boolean VOZUVISessionProcessingThread_resume(VOZUVISessionProcessingThread *self);
/* Attaches the route's guard condition to the pool and, when the route has a periodic action,
 * schedules it. */
DDS_Boolean VOZUVISessionProcessingThread_attachRoute(VOZUVISessionProcessingThread *self,
                                                      struct VOZUVITopicRoute *route);
/* Detaches the route's guard condition; afterwards no handler and no periodic action of the
 * route is running or pending. */
DDS_Boolean VOZUVISessionProcessingThread_detachRoute(VOZUVISessionProcessingThread *self,
                                                      struct VOZUVITopicRoute *route);
/* Schedules (or changes the period of) the route's periodic action; zero and infinite periods
 * are refused. */
DDS_Boolean VOZUVISessionProcessingThread_setPeriodicEvent(VOZUVISessionProcessingThread *self,
                                                           struct VOZUVITopicRoute *route,
                                                           const DDS_Duration_t *period);
/* Removes the route's periodic action and waits until a running one has ended. */
/* The route's current period, read under the periodic state's lock. */
void VOZUVISessionProcessingThread_getPeriod(struct VOZUVITopicRoute *route, QELNtpTime *period);
DDS_Boolean VOZUVISessionProcessingThread_disablePeriodicEvent(VOZUVISessionProcessingThread *self,
                                                               struct VOZUVITopicRoute *route);

/* Handler order of the pool: the record's own data first, then the routes' configured order. */
int VOZUVISessionProcessingThread_compareHandlers(void *data, void *handlerA, void *handlerB);
void VOZUVISessionProcessingThread_onThreadSpawned(void *self, DDS_UnsignedLongLong threadId);
void VOZUVISessionProcessingThread_onThreadDeleted(void *self, DDS_UnsignedLongLong threadId);
/* A detached route condition is dispatched once more so that its handler drains its events. */
void VOZUVISessionProcessingThread_onConditionDetached(void *self, DDS_Condition *condition);
DDS_Boolean VOZUVISessionProcessingThread_onPeriodicEventListener(const QELEventListener *listener,
                                                                  QELNtpTime *newTime, QELNtpTime *newSnooze,
                                                                  const QELNtpTime *now, const QELNtpTime *time,
                                                                  const QELNtpTime *snooze, const void *storage,
                                                                  DDS_Long storageSize);

VESK_EXTERN_C_END

#endif
