/* Configuration objects of the routing service element and of its domain routes, connections and
 * participants, and of the plug-in libraries and plug-ins.
 *
 * Each object is built by its tag extension ("new", then "setUp" once the children have their
 * objects) and is the user data of its element; the parser frees it. The objects of an update
 * snippet (VOZUVICfgFileParser_getUpdateTarget) start from the objects of the element they update.
 * Plain C records: the engine and the DDS adapter read their fields. */
#ifndef VOZUVI_CONFIG_CFG_FILE_OBJECTS_H
#define VOZUVI_CONFIG_CFG_FILE_OBJECTS_H

#include "basrel/records.h"
#include "vesk/dlog/dlog.h"
#include "vesk/rr/access_control.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos.h"
#include "vozuvi/config/cfg_file_parser.h"

VESK_EXTERN_C_BEGIN

struct QEL_RoutingServiceProperty;

#define VOZUVI_XML_MONITORING_PARTICIPANT_NAME "qel.routingservice.monitoring.participant"
#define VOZUVI_XML_DEFAULT_SERVICE_NAME_PREFIX "QEL_RoutingService_"
#define VOZUVI_XML_GROUP_NAME_PROPERTY "qel.routing_service.group_name"
#define VOZUVI_XML_ADMIN_REQUEST_TOPIC "qel/service/admin/command_request"
#define VOZUVI_XML_ADMIN_REPLY_TOPIC "qel/service/admin/command_reply"
#define VOZUVI_XML_DDS_ADAPTER_PLUGIN_NAME "qel.routingservice.adapters.dds"
#define VOZUVI_XML_PARTICIPANT_PROPERTY_NAME "qeldds.domain_route.participant"
#define VOZUVI_XML_ENTITY_NAME_PLACEHOLDER "[ENTITY]"
#define VOZUVI_XML_PARTICIPANT_NAME_SEPARATOR "#"
#define VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_PROPERTY "dds.content_filter.sql.deserialized_sample.min_buffer_size"
#define VOZUVI_XML_SAMPLE_BUFFER_TRIM_PROPERTY "dds.content_filter.sql.deserialized_sample.trim_to_size"
#define VOZUVI_XML_LOAD_PLUGINS_PROPERTY "dds.transport.load_plugins"
/* Smallest sample buffer of the administration, and the resource limit raised in participants. */
#define VOZUVI_XML_SAMPLE_BUFFER_MIN_SIZE_FLOOR 4096
#define VOZUVI_XML_PARTICIPANT_RESOURCE_LIMIT_MIN 4096
/* The unlimited sample buffer size. */
#define VOZUVI_XML_SAMPLE_BUFFER_UNLIMITED 2147483647

/* ---- Entity monitoring --------------------------------------------------------------------------
 * Settings of every object that can be monitored; what is not given is inherited from the
 * service's monitoring settings. */
typedef struct VOZUVICfgFileEntityMonitoring {
    DDS_Boolean enabled;
    DDS_Boolean enabledGiven;
    DDS_Boolean ignoreInitializationFailure;
    DDS_Boolean statusPublicationPeriodGiven;
    DDS_Duration_t statusPublicationPeriod;
    DDS_Boolean statisticsSamplingPeriodGiven;
    DDS_Duration_t statisticsSamplingPeriod;
    DDS_Boolean historicalStatisticsGiven;
    DDS_Boolean fiveSecond;
    DDS_Boolean fiveSecondGiven;
    DDS_Boolean oneMinute;
    DDS_Boolean oneMinuteGiven;
    DDS_Boolean fiveMinute;
    DDS_Boolean fiveMinuteGiven;
    DDS_Boolean oneHour;
    DDS_Boolean oneHourGiven;
    DDS_Boolean upTime;
    DDS_Boolean upTimeGiven;
} VOZUVICfgFileEntityMonitoring;

/* Enabled 1, status publication period infinite, sampling period 1 s, all else 0. */
void VOZUVICfgFileEntityMonitoring_initialize(VOZUVICfgFileEntityMonitoring *self);
/* Reads an entity_monitoring element (each present child sets its given flag). */
DDS_Boolean VOZUVICfgFileEntityMonitoring_parse(VOZUVICfgFileEntityMonitoring *self, const QELXMLUTILSObject *element);

/* ---- Service ------------------------------------------------------------------------------------ */


#define VOZUVI_XML_ADMINISTRATION_MAX_REQUEST_SIZE_DEFAULT QEL_VELTROX_ACCESS_CONTROL_MAX_REQUEST_SIZE_DEFAULT

typedef struct VOZUVICfgFileAdministration {
    DDS_Boolean enabled;
    DDS_Long domainId;
    char *savePath;
    DDS_Boolean saveOnUpdate;
    DDS_Long sampleBufferMinSize;
    DDS_Boolean sampleBufferTrimToSize;
    char *requestTopicName;
    char *replyTopicName;
    char *requestTypeName;
    char *replyTypeName;
    char *sharedParticipantName;
    DDS_Boolean reuseMonitoringParticipant;
    /* access_control: what remote requests may do (read when the administration server starts) */
    QEL_Veltrox_AccessControl accessControl;
    DDS_DomainParticipantQos participantQos;
    DDS_SubscriberQos subscriberQos;
    DDS_PublisherQos publisherQos;
    DDS_DataReaderQos readerQos;
    DDS_DataWriterQos writerQos;
    QEL_DL_Options *distLogOptions; /* the distributed_logger settings; created on demand */
} VOZUVICfgFileAdministration;

DDS_Boolean VOZUVICfgFileAdministration_initialize(VOZUVICfgFileAdministration *self);
/* Returns dst, or null. */
VOZUVICfgFileAdministration *VOZUVICfgFileAdministration_copy(VOZUVICfgFileAdministration *dst,
                                                              const VOZUVICfgFileAdministration *src);
void VOZUVICfgFileAdministration_finalize(VOZUVICfgFileAdministration *self);

typedef struct VOZUVICfgFileMonitoring {
    DDS_Boolean enabled;
    DDS_Boolean enabledGiven;
    DDS_Long domainId;
    DDS_Duration_t statusPublicationPeriod;
    DDS_Duration_t statisticsSamplingPeriod;
    DDS_Boolean ignoreInitializationFailure;
    DDS_Boolean historicalStatisticsGiven;
    DDS_Boolean fiveSecond;
    DDS_Boolean fiveSecondGiven;
    DDS_Boolean oneMinute;
    DDS_Boolean oneMinuteGiven;
    DDS_Boolean fiveMinute;
    DDS_Boolean fiveMinuteGiven;
    DDS_Boolean oneHour;
    DDS_Boolean oneHourGiven;
    DDS_Boolean upTime;
    DDS_Boolean upTimeGiven;
    char *participantName;
    DDS_DomainParticipantQos participantQos;
    DDS_PublisherQos publisherQos;
} VOZUVICfgFileMonitoring;

#define VOZUVI_XML_GROUP_NAME_BUFFER_SIZE 256

typedef struct VOZUVICfgFileService {
    QELXMLUTILSObject *element;
    char *groupName;
    DDS_Boolean enabled;
    VOZUVICfgFileAdministration administration;
    VOZUVICfgFileMonitoring monitoring;
    QELXMLUTILSObject *monitoringElement;
    VOZUVICfgFileEntityMonitoring entityMonitoring;
    char *jvmLibrary;
    DDS_StringSeq jvmClassPath;
    DDS_StringSeq jvmOptions;
    const char *internalClock; /* text inside the tree */
    const struct QEL_RoutingServiceProperty *serviceProperty;
    void *service; /* set by the engine */
} VOZUVICfgFileService;

void *VOZUVICfgFileService_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileService_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileService_finalize(VOZUVICfgFileService *self);
void VOZUVICfgFileService_delete(void *object);
struct VOZUVICfgFileDomainRoute *VOZUVICfgFileService_getFirstDomainRoute(const VOZUVICfgFileService *self);
struct VOZUVICfgFileDomainRoute *VOZUVICfgFileService_getNextDomainRoute(const struct VOZUVICfgFileDomainRoute *route);
/* Writes the default group name into `out` (`size` bytes): "QEL_RoutingService_<host>_<pid>", or
 * with a host named "localhost" or "127.0.0.1" (or none) "QEL_RoutingService__<hostId>_<pid>".
 * Returns false when a step failed (logged; `out` holds what was written). */
DDS_Boolean VOZUVICfgFileService_getDefaultServiceName(char *out, size_t size, const char *hostName,
                                                       DDS_UnsignedLong hostId, DDS_UnsignedLongLong processId);

/* Element order of the service element and of its administration and monitoring children. */
#define VOZUVI_XML_SERVICE_TAG_COUNT 6
extern const char *const VOZUVI_XML_SERVICE_TAGS[VOZUVI_XML_SERVICE_TAG_COUNT];
#define VOZUVI_XML_ADMINISTRATION_TAG_COUNT 12
extern const char *const VOZUVI_XML_ADMINISTRATION_TAGS[VOZUVI_XML_ADMINISTRATION_TAG_COUNT];
#define VOZUVI_XML_MONITORING_TAG_COUNT 9
extern const char *const VOZUVI_XML_MONITORING_TAGS[VOZUVI_XML_MONITORING_TAG_COUNT];

/* ---- Domain routes and connections ------------------------------------------------------------ */

typedef struct VOZUVICfgFileDomainRoute {
    QELXMLUTILSObject *element;
    const char *name;
    char *relativeName; /* fully qualified name without the service's */
    DDS_Boolean enabled;
    VOZUVICfgFileEntityMonitoring entityMonitoring;
} VOZUVICfgFileDomainRoute;

void *VOZUVICfgFileDomainRoute_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileDomainRoute_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileDomainRoute_delete(void *object);
struct VOZUVICfgFileAbstractConnection *VOZUVICfgFileDomainRoute_getFirstAbstractConnection(
    const VOZUVICfgFileDomainRoute *self);
struct VOZUVICfgFileAbstractConnection *VOZUVICfgFileDomainRoute_getNextAbstractConnection(
    const struct VOZUVICfgFileAbstractConnection *connection);
/* Sessions are objects of the session tag (their type belongs to the session configuration). */
void *VOZUVICfgFileDomainRoute_getFirstSession(const VOZUVICfgFileDomainRoute *self);
void *VOZUVICfgFileDomainRoute_getNextSession(const void *session);

typedef DDS_Boolean (*VOZUVICfgFileAbstractConnection_UpdateFunction)(DDS_Boolean *changed, void *object,
                                                                       void *update);

typedef struct VOZUVICfgFileAbstractConnection {
    QELXMLUTILSObject *element;
    const char *name;
    QEL_RoutingServiceProperties properties;
    char *pluginName;
    VOZUVICfgFileAbstractConnection_UpdateFunction update;
} VOZUVICfgFileAbstractConnection;

typedef struct VOZUVICfgFileConnection {
    VOZUVICfgFileAbstractConnection parent;
} VOZUVICfgFileConnection;

typedef struct VOZUVICfgFileParticipant {
    VOZUVICfgFileAbstractConnection parent;
    VOZUVICfgFileParser *parser;
    DDS_Long domainId;
    DDS_Long effectiveDomainId;
    DDS_DomainParticipantQos participantQos;
    DDS_Boolean qosNotGiven;
    DDS_Long sampleBufferMinSize;
    DDS_Boolean sampleBufferTrimToSize;
    DDS_Boolean processDiscoveryEvents;
    DDS_Boolean enableBuiltinStreamReaders;
    DDS_Boolean enableStreamPartitions;
} VOZUVICfgFileParticipant;

void *VOZUVICfgFileConnection_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileConnection_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileConnection_delete(void *object);
DDS_Boolean VOZUVICfgFileConnection_update(DDS_Boolean *changed, void *connection, void *update);

void *VOZUVICfgFileParticipant_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileParticipant_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileParticipant_delete(void *object);
DDS_Boolean VOZUVICfgFileParticipant_update(DDS_Boolean *changed, void *participant, void *update);

/* The type code of the type registered on the connection under `registeredName` (from the
 * parser's types), or null. Belongs to the parser's QoS tree. */
DDS_TypeCode *VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(
    const VOZUVICfgFileAbstractConnection *connection, const char *registeredName);

#define VOZUVI_XML_DOMAIN_ROUTE_TAG_COUNT 1
extern const char *const VOZUVI_XML_DOMAIN_ROUTE_TAGS[VOZUVI_XML_DOMAIN_ROUTE_TAG_COUNT];
#define VOZUVI_XML_CONNECTION_TAG_COUNT 6
extern const char *const VOZUVI_XML_CONNECTION_TAGS[VOZUVI_XML_CONNECTION_TAG_COUNT];

/* ---- Plug-ins ------------------------------------------------------------------------------------ */

typedef struct VOZUVICfgFilePluginLibrary {
    QELXMLUTILSObject *element;
    const char *name;
} VOZUVICfgFilePluginLibrary;

typedef struct VOZUVICfgFilePlugin {
    QELXMLUTILSObject *element;
    const char *name;
    char *library;
    char *createFunction;
    char *deleteFunction;
    char *className; /* "." replaced by "/" */
    QEL_RoutingServiceProperties properties;
} VOZUVICfgFilePlugin;

void *VOZUVICfgFilePluginLibrary_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
void VOZUVICfgFilePluginLibrary_delete(void *object);
void *VOZUVICfgFilePlugin_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
void VOZUVICfgFilePlugin_delete(void *object);

/* ---- Helpers shared by the configuration objects ------------------------------------------------ */

/* The service start-up property the parser was given, or null. */
const struct QEL_RoutingServiceProperty *VOZUVICfgFileParser_getServiceProperty(const VOZUVICfgFileParser *self);
/* A child's text copied into *out (replacing what it held); false when out of memory. */
DDS_Boolean VOZUVIXmlUtils_copyText(char **out, const QELXMLUTILSObject *element);

VESK_EXTERN_C_END

#endif
