/* The status publisher of a routing service: the monitoring participant and publisher, created
 * on the first topic registration, and the registration of monitoring topics (type, topic and
 * data writer) on them. */
#ifndef VOZUVI_INSTRUMENTATION_STATUS_PUBLISHER_H
#define VOZUVI_INSTRUMENTATION_STATUS_PUBLISHER_H

#include "vozuvi/common/participant_factory.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"

VESK_EXTERN_C_BEGIN

struct VOZUVICfgFileMonitoring;
struct QELXMLUTILSObject;
struct VOZUVIService;

#define VOZUVI_MONITORING_PARTICIPANT_NAME_MARKER "[ENTITY]"
#define VOZUVI_MONITORING_VERSION_PROPERTY "qel.service.version"

typedef struct VOZUVIStatusPublisher {
    struct VOZUVICfgFileMonitoring *monitoring;  /* the service's monitoring settings (borrowed) */
    struct QELXMLUTILSObject *monitoringElement; /* the monitoring element, or null */
    VOZUVIServiceParticipantFactory *participantFactory;
    const char *serviceName;
    DDS_Long serviceKind;
    DDS_DomainParticipant *participant;
    DDS_Publisher *publisher;
    DDS_Boolean participantFromFactory; /* released through the factory */
} VOZUVIStatusPublisher;

VOZUVIStatusPublisher *VOZUVIStatusPublisher_new(struct VOZUVICfgFileMonitoring *monitoring,
                                                 struct QELXMLUTILSObject *monitoringElement,
                                                 VOZUVIServiceParticipantFactory *participantFactory,
                                                 const char *serviceName, DDS_Long serviceKind);
void VOZUVIStatusPublisher_delete(VOZUVIStatusPublisher *self);
/* Null (logged) on failure; the writer is TRANSIENT_LOCAL with XCDR2 unless the monitoring
 * element's datawriter_qos says otherwise. */
QEL_RoutingServiceMonitoringTopicHandle *VOZUVIStatusPublisher_registerMonitoringTopic(
    VOZUVIStatusPublisher *self, const char *topicName, const char *typeName, QEL_RoutingServiceMonitoringTypePlugin plugin);
void VOZUVIStatusPublisher_unregisterMonitoringTopic(VOZUVIStatusPublisher *self,
                                                     QEL_RoutingServiceMonitoringTopicHandle *handle);

/* Instrumentation of a service: status publisher, the monitoring service's threads and, for a
 * routing service (service kind 3), the built-in provider with its three topics. */
DDS_Boolean VOZUVIService_startInstrumentation(struct VOZUVIService *service);
DDS_Boolean VOZUVIService_finalizeInstrumentation(struct VOZUVIService *service);

VESK_EXTERN_C_END

#endif
