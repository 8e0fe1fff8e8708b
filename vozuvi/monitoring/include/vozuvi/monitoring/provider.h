/* The routing service's monitoring provider and its observables.
 *
 * The engine reports every entity whose monitoring it enables, its state changes, updates and
 * deletion through the provider table of the service context. The provider makes one observable
 * per entity: the observable owns the entity's configuration, event and periodic samples,
 * publishes the first two at once, is registered with the monitoring service (sampling and
 * periodic publication) while the entity is STARTED or RUNNING, and disposes the entity's three
 * instances when the entity goes away.
 *
 * Lock order, as really taken: service EA (10) -> monitoring EA (12, entry list) and,
 * separately, monitorables EA (13: observables, children lists, calculators) -> session wait-set
 * EA (30, only inside the engine's own operations). Level 12 and 13 are never held together:
 * removing an observable from the monitoring service (under 12) waits for its callbacks, which
 * take 13, so deletion removes the entry before it takes 13. */
#ifndef VOZUVI_MONITORING_PROVIDER_H
#define VOZUVI_MONITORING_PROVIDER_H

#include "vozuvi/instrumentation/status_publisher.h"
#include "vozuvi/service/admin_monitoring.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIService;
struct VOZUVIObservable;
struct QELXMLUTILSObject;

#define VOZUVI_MONITORING_DISTRIBUTION_COUNT 3

typedef struct VOZUVIMonitoringProviderImpl {
    VOZUVIMonitoringProvider table; /* its providerData is this record */
    struct VOZUVIObservable *head;  /* every observable the provider made */
    struct VOZUVIObservable *tail;
    DDS_Long count;
    struct VOZUVIService *service;
    QEL_RoutingServiceMonitoringTopicHandle *topics[VOZUVI_MONITORING_DISTRIBUTION_COUNT]; /* CONFIG, EVENT, PERIODIC */
} VOZUVIMonitoringProviderImpl;

/* Registers the three distribution topics on the service's status publisher; null (logged,
 * nothing left) on failure. */
VOZUVIMonitoringProviderImpl *VOZUVIMonitoringProviderImpl_new(struct VOZUVIService *service);
/* Unregisters the topics and frees the provider (its observables must have been deleted). */
void VOZUVIMonitoringProviderImpl_delete(VOZUVIMonitoringProviderImpl *self);
/* The element's own XML (without the child elements that are entities of their own) into
 * *target, replacing what it held; false (logged) on failure. */
DDS_Boolean VOZUVIMonitoringProviderImpl_xmlToString(VOZUVIMonitoringProviderImpl *self, char **target,
                                                     struct QELXMLUTILSObject *element);
/* Calls the installed provider's update operation; nothing when none is installed. */
void VOZUVIMonitoringProvider_onUpdateResource(struct VOZUVIServiceContext *context, void *observable);

/* For tests: the observable's samples (Config, Event, Periodic) and state. */
void *VOZUVIObservable_getSample(struct VOZUVIObservable *self, DDS_Long distribution);
DDS_Long VOZUVIObservable_getState(const struct VOZUVIObservable *self);
struct VOZUVIObservable *VOZUVIObservable_getOwner(const struct VOZUVIObservable *self);
/* Runs the observable's sampling or periodic publication once, as the monitoring threads do. */
void VOZUVIObservable_samplePeriodic(struct VOZUVIObservable *self, const QELNtpTime *now);
void VOZUVIObservable_publishPeriodic(struct VOZUVIObservable *self, const QELNtpTime *now);

VESK_EXTERN_C_END

#endif
