/* The routing service object and its internal operations (the exported QEL_RoutingService_*
 * functions are their public face). */
#ifndef VOZUVI_SERVICE_SERVICE_H
#define VOZUVI_SERVICE_SERVICE_H

#include "vesk/apputils/resource_identifier.h"
#include "vozuvi/common/participant_factory.h"
#include "vozuvi/service/plugin_manager.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIDomainRoute;
struct VOZUVICfgFileParser;
struct VOZUVIRemoteService;
struct VOZUVIRemoteConfigServer;

#define VOZUVI_SERVICE_DEFAULT_RESOURCE_NAME "BuiltinDefault"
#define VOZUVI_SERVICE_RESOURCE_COLLECTION "routing_services"
#define VOZUVI_ADMINISTRATION_SAMPLE_BUFFER_MIN_SIZE_DEFAULT 32768

/* Effective administration settings (defaults, then the XML, then the property). */
typedef struct VOZUVIServiceAdministrationSettings {
    DDS_Boolean enabled;
    DDS_Long domainId;
    DDS_Long sampleBufferMinSize;
    DDS_Boolean sampleBufferTrimToSize;
} VOZUVIServiceAdministrationSettings;

typedef struct VOZUVIService {
    QEL_RoutingServiceProperty property;     /* the service's own copy */
    DDS_Long serviceKind;
    RODIDAVEResourceIdentifier resourceId;   /* "/routing_services/<name>" */
    VOZUVIServiceContext context;
    struct VOZUVICfgFileParser *parser;      /* null until the configuration is loaded */
    void *configuration;                     /* the routing_service configuration object, or null */
    DDS_Boolean configurationLoaded;         /* a routing_service element is selected */
    DDS_Long started;
    /* The last stop could not remove every domain route: the discovery thread is stopped, the
     * routes left and their plug-ins stay, and the service stays marked started. A start
     * completes the stop before it starts; a deletion keeps the service while such routes run. */
    DDS_Boolean stopIncomplete;
    struct VOZUVIDomainRoute *domainRouteHead;
    struct VOZUVIDomainRoute *domainRouteTail;
    DDS_Long domainRouteCount;
    VOZUVIServiceDiscoveryThread discoveryThread;
    VOZUVIServiceParticipantFactory participantFactory;
    VOZUVIServiceAdministrationSettings administration;
    struct VOZUVIRemoteConfigServer *remoteConfigServer;
    struct VOZUVIRemoteService *remoteService;
    DDS_Boolean startedDistributedLogger;
    /* The administration thread attaches itself to the Java VM when start triggers this guard
     * condition (a domain route runs a Java adapter); the handler runs on that thread. Created at
     * the first load, deleted with the service. */
    DDS_ConditionHandler javaAttachmentHandler;
    DDS_GuardCondition *javaAttachmentCondition;
    DDS_Boolean adminThreadJavaAttached;
    QEL_RoutingServiceRequestInterceptor requestInterceptor;
    /* The creation description's command listener has no callback: the administration server
     * runs without a command handler and takes no requests. */
    DDS_Boolean commandListenerWithoutCallback;
    QEL_RoutingServiceEntityListenerContext listenerContext; /* entity kind 0 */
    DDS_Boolean instrumentationStarted;
    DDS_Boolean monitoringEnabled;
    void *monitoringHandle;
} VOZUVIService;

/* ---- Creation and lifecycle ---- */
VOZUVIService *VOZUVIService_new(const QEL_RoutingServiceProperty *property);
VOZUVIService *VOZUVIService_newWithDescription(const QEL_RoutingServiceDescription *description);
DDS_Boolean VOZUVIService_initialize(VOZUVIService *self, const QEL_RoutingServiceDescription *description);
DDS_Boolean VOZUVIService_load(VOZUVIService *self, const QEL_RoutingServiceRequestInterceptor *requestInterceptor);
DDS_Boolean VOZUVIService_unload(VOZUVIService *self);
DDS_Boolean VOZUVIService_start(VOZUVIService *self);
DDS_Boolean VOZUVIService_stop(VOZUVIService *self);
void VOZUVIService_finalize(VOZUVIService *self);
void VOZUVIService_delete(VOZUVIService *self);
DDS_Boolean VOZUVIService_isStarted(const VOZUVIService *self);

/* The service object behind an exported handle. */
VOZUVIService *VOZUVIService_fromHandle(QEL_RoutingService *handle);

/* ---- Plug-ins and hooks ---- */
DDS_Boolean VOZUVIService_attachAdapterPlugin(VOZUVIService *self, QEL_RoutingServiceAdapterPluginExt *adapter,
                                              const char *name);
DDS_Boolean VOZUVIService_attachProcessorPlugin(VOZUVIService *self, void *pluginObject, const char *name);
DDS_Boolean VOZUVIService_setRemoteShutdownHook(VOZUVIService *self, const QEL_RoutingServiceRemoteShutdownHook *hook);
/* Generates the application name from the property (identify_execution appends host and process
 * identity). Returns a new string, or null (logged). */
char *VOZUVIService_generateRoutingServiceName(const QEL_RoutingServiceProperty *property,
                                               const char *hostName, DDS_UnsignedLongLong processId);

/* ---- Thread callbacks of the administration wait-set ---- */
/* Creates the administration thread's worker ("rRsAdmin_<thread id>"). */
void VOZUVIService_onRemoteConfigServerThreadSpawned(void *service);
/* Detaches the administration thread from the Java VM when attached; deletes its worker. */
void VOZUVIService_onRemoteConfigServerThreadDeleted(void *service);
/* Run on the administration thread when start asks for Java: attaches it to the Java VM once and
 * resets the guard condition's trigger. */
void VOZUVIService_onJavaThreadAttachmentConditionTriggered(void *service, DDS_Condition *condition);

/* ---- Process-wide state ---- */
DDS_Boolean VOZUVIService_initializeGlobals(void);
DDS_Boolean VOZUVIService_finalizeGlobals(void);
DDS_Long VOZUVIService_getGlobalsReferenceCount(void);
QEL_RoutingServiceTypeProviderFunction VOZUVIService_getTypeProviderFunction(void);
DDS_Long VOZUVIServiceAdvlog_getResourceFormatKind(void);

/* The product information table: the public five fields, then the configuration tag, the three
 * default file names and twelve pairs of type and topic names of the older topics. */
#define VOZUVI_PRODUCT_INFO_FIELD_COUNT 33
typedef struct VOZUVIProductInfo {
    QEL_RoutingServiceProductInfo info;
    const char *configurationTag;
    const char *defaultFileFirstPlace;
    const char *defaultFileSecondPlace;
    const char *userFile;
    const char *olderTopics[24];
} VOZUVIProductInfo;
VOZUVIProductInfo *VOZUVIService_getProductInfo(void);

/* ---- Older adapter interface ---- */
/* Wraps an adapter table of the older interface (init number 7654321) into the current one.
 * Null with an error in env when it cannot. */
QEL_RoutingServiceAdapterPluginExt *VOZUVILegacyAdapter_new(void *legacyAdapter, QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyAdapter_delete(QEL_RoutingServiceAdapterPluginExt *wrapper, QEL_RoutingServiceEnvironment *env);

VESK_EXTERN_C_END

#endif
