/* Administration and utility operations of the service object behind the exported functions of
 * "vozuvi/serviceLib/routing_service_admin.h", and the internal operations other engine objects
 * use: configuration lookups under the XML lock, resource identifiers, the service's monitoring
 * resource, and the heap-snapshot loop. */
#ifndef VOZUVI_SERVICE_SERVICE_ADMIN_H
#define VOZUVI_SERVICE_SERVICE_ADMIN_H

#include "vesk/apputils/resource_identifier.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/service/service.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

VESK_EXTERN_C_BEGIN

/* Message id of the messages logged through QEL_RoutingServiceLogger_*. */
#define VOZUVI_LOG_SERVICE_USER_LOG_ID 0x21C201E
OSPREL_API extern const QELLogMessageTemplate VOZUVI_LOG_SERVICE_USER_LOG_s;

/* Size of the logger's text buffer, terminating NUL included. */
#define VOZUVI_LOGGER_BUFFER_SIZE 512

/* Collections of resource identifiers by entity kind (0 service .. 7 output). */
#define VOZUVI_RESOURCE_COLLECTION_COUNT 8
extern const char *const VOZUVI_RESOURCE_COLLECTIONS[VOZUVI_RESOURCE_COLLECTION_COUNT];

/* Initialises `id` under `parent` (null: the empty identifier of the service) and appends the
 * collection of `entityKind` and `name`. False (logged) for an unknown kind or a failure. */
DDS_Boolean VOZUVIService_initializeResourceId(RODIDAVEResourceIdentifier *id, const RODIDAVEResourceIdentifier *parent,
                                               DDS_Long entityKind, const char *name);

/* The configuration element named `name` ("" is the service's own element) below the service's
 * configuration element, under the parser's "XML DOM Mutex"; *kind receives its entity kind.
 * False (logged) when there is no configuration or no such element. */
DDS_Boolean VOZUVIService_findEntity(VOZUVIService *self, QELXMLUTILSObject **entity, DDS_Long *kind,
                                     const char *name);
/* The plug-in processor of the route (or processor element) of that name; null (logged) when the
 * service is not started, the name is unknown or designates something else, or the processor is
 * not created. */
QEL_RoutingServiceProcessor *VOZUVIService_lookUpProcessor(VOZUVIService *self, const char *name);
/* The same without an error when the service is not started or the processor is not enabled. */
QEL_RoutingServiceProcessor *VOZUVIService_findEnabledProcessor(VOZUVIService *self, const char *name);
/* Copies the interceptor into the service: the administration hands it every request. Refused
 * while started. */
DDS_Boolean VOZUVIService_setConfigInterceptor(VOZUVIService *self,
                                               const QEL_RoutingServiceRequestInterceptor *interceptor);
/* Creates the service's own monitoring resource when monitoring runs (see the monitoring
 * provider of admin_monitoring.h). */
DDS_Boolean VOZUVIService_enableMonitoring(VOZUVIService *self);
/* Gives the DDS participants of a domain route configuration (a VOZUVICfgFileDomainRoute) the
 * service's internal clock (the property's, else the configuration's) when they have none; one
 * set to another value keeps it (logged). True without a clock; false (logged) when a DDS
 * connection is no participant or the property cannot be added. */
DDS_Boolean VOZUVIService_setDomainRouteClock(VOZUVIService *self, void *domainRouteConfiguration);

/* The loop behind QEL_RoutingService_execute_heap_snapshot_loop. Passes of `stepMs` milliseconds
 * (200 for the exported function). */
void VOZUVIUtils_executeHeapSnapshotLoop(const volatile QEL_RoutingServiceHeapSnapshotProperty *property,
                                         DDS_Long durationSec, const volatile DDS_Boolean *exitLoopFlag, DDS_Long stepMs);

VESK_EXTERN_C_END

#endif
