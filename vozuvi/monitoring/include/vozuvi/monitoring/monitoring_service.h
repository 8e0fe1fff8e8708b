/* The monitoring service: the scheduler of a routing service's monitorables.
 *
 * It keeps the registered monitorables (the observables and an embedding program's own) and
 * drives two event threads: "rRsMoSta####Evt" calls each entry's sample callback every
 * statistics sampling period, "rRsMoPub####Evt" each entry's publish callback every status
 * publication period. Each entry has at most one pending event per thread; posting again for an
 * entry replaces its pending event there, which is how a period update applies from the next
 * firing.
 *
 * Locks: the entry list is guarded by "RS_MONITOR_EA" (level 12). Removing an entry waits until
 * no callback of the entry runs on either thread, and changing its publication period until no
 * publish callback of it runs (the callback reads the period): a remover or updater must not hold
 * the monitorables exclusive area (level 13) that the callbacks take (asserted in debug builds). */
#ifndef VOZUVI_MONITORING_MONITORING_SERVICE_H
#define VOZUVI_MONITORING_MONITORING_SERVICE_H

#include "vozuvi/common/event_thread.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_MONITORING_SAMPLING_THREAD_NAME "rRsMoSta####Evt"
#define VOZUVI_MONITORING_PUBLICATION_THREAD_NAME "rRsMoPub####Evt"

typedef struct VOZUVIMonitorableInfo {
    struct VOZUVIMonitorableInfo *prev;
    struct VOZUVIMonitorableInfo *next;
    QEL_RoutingServiceMonitorable monitorable;
    QELNtpTime samplingPeriod;
    QELNtpTime publicationPeriod;
} VOZUVIMonitorableInfo;

typedef struct VOZUVIMonitoringService {
    VOZUVIServiceEventThread samplingThread;
    DDS_Boolean samplingThreadInitialized;
    QELEventListener samplingListener;
    VOZUVIServiceEventThread publicationThread;
    DDS_Boolean publicationThreadInitialized;
    QELEventListener publicationListener;
    DDS_Boolean started;
    VOZUVIMonitorableInfo *head;
    VOZUVIMonitorableInfo *tail;
    DDS_Long count;
    VOZUVIMonitorableInfo *freeEntries; /* entries kept for reuse */
    QELClock *clock;
    VOZUVIConcurrency *concurrency;
    REDAExclusiveArea *ea;               /* "RS_MONITOR_EA", level 12 */
    REDAExclusiveArea *monitorableEa;    /* the context's level 13 area, for the lock-order check */
} VOZUVIMonitoringService;

/* Zeroes the record, creates the exclusive area; false (logged, undone) on failure. */
DDS_Boolean VOZUVIMonitoringService_initialize(VOZUVIMonitoringService *self, VOZUVIConcurrency *concurrency,
                                               QELClock *clock, REDAExclusiveArea *monitorableEa);
/* Marks it started and initializes both event threads. */
DDS_Boolean VOZUVIMonitoringService_start(VOZUVIMonitoringService *self);
/* Finalizes both threads; false (logged, nothing changed) while entries remain. */
DDS_Boolean VOZUVIMonitoringService_stop(VOZUVIMonitoringService *self);
/* Stops and releases everything; refused (logged) while entries remain. Records allocated by
 * VOZUVIMonitoringService_new are freed too. */
void VOZUVIMonitoringService_finalize(VOZUVIMonitoringService *self);
VOZUVIMonitoringService *VOZUVIMonitoringService_new(VOZUVIConcurrency *concurrency, QELClock *clock,
                                                     REDAExclusiveArea *monitorableEa);

DDS_Boolean VOZUVIMonitoringService_addMonitoredEntity(VOZUVIMonitoringService *self,
                                                       const QEL_RoutingServiceMonitorable *monitorable,
                                                       const DDS_Duration_t *samplingPeriod,
                                                       const DDS_Duration_t *publicationPeriod);
DDS_Boolean VOZUVIMonitoringService_removeMonitoredEntity(VOZUVIMonitoringService *self,
                                                          const QEL_RoutingServiceMonitorable *monitorable);
/* Sets a registered monitorable's publication period and re-posts its publication event; true
 * when it is not registered. */
DDS_Boolean VOZUVIMonitoringService_updatePublicationPeriod(VOZUVIMonitoringService *self,
                                                            const QEL_RoutingServiceMonitorable *monitorable,
                                                            const DDS_Duration_t *publicationPeriod);
DDS_Boolean VOZUVIMonitoringService_hasEntries(VOZUVIMonitoringService *self);

/* A duration as an NTP time; infinite durations give the largest time. */
QELNtpTime VOZUVIMonitoringService_durationToNtp(const DDS_Duration_t *duration);

VESK_EXTERN_C_END

#endif
