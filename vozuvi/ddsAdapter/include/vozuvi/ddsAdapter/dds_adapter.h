/* The built-in DDS adapter "qel.routingservice.adapters.dds": the adapter plug-in, its
 * connections (one DomainParticipant each, never shared), sessions (one publisher and one
 * subscriber each) and the stream discovery over the builtin publication and subscription
 * topics.
 *
 * The service creates the adapter at start (VOZUVIDdsAdapter_new), registers its table as a
 * static plug-in under VOZUVI_DDS_ADAPTER_PLUGIN_NAME and deletes it through the table's delete
 * slot. Connections receive their participant configuration object (VOZUVICfgFileParticipant)
 * as the one property "qeldds.domain_route.participant", sessions theirs (VOZUVICfgFileSession)
 * as "qeldds.session_cfg". */
#ifndef VOZUVI_DDSADAPTER_DDS_ADAPTER_H
#define VOZUVI_DDSADAPTER_DDS_ADAPTER_H

#include "basrel/plugin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/passthrough.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_DDS_ADAPTER_PLUGIN_NAME "qel.routingservice.adapters.dds"
#define VOZUVI_DDS_CONNECTION_PROPERTY_NAME "qeldds.domain_route.participant"
#define VOZUVI_DDS_SESSION_PROPERTY_NAME "qeldds.session_cfg"
/* Participants announcing this group name are never ignored as members of the same group. */
#define VOZUVI_DDS_GROUP_NAME_IGNORE "qel.routingservice.group_name.ignore"
#define VOZUVI_DDS_GROUP_NAME_PROPERTY "qel.routing_service.group_name"
#define VOZUVI_DDS_SERVICE_VERSION_PROPERTY "qel.service.version"
#define VOZUVI_DDS_DELAY_BUILTIN_SAMPLE_PROPERTY \
    "dds.participant.discovery_config.type_lookup_service.delay_builtin_sample_until_type_resolution"
#define VOZUVI_DDS_BUILTIN_TYPE_AUTO_REGISTER_PROPERTY "dds.builtin_type.auto_register"
#define VOZUVI_DDS_ADAPTER_INIT_NUMBER 8283884
/* Longest default entity name (characters). */
#define VOZUVI_DDS_ENTITY_NAME_MAX_LENGTH 255

struct VOZUVIConcurrency;
typedef struct VOZUVIDdsAdapter VOZUVIDdsAdapter;
typedef struct VOZUVIDdsConnection VOZUVIDdsConnection;
typedef struct VOZUVIDdsSession VOZUVIDdsSession;
typedef struct VOZUVITypeInfo VOZUVITypeInfo;
typedef struct VOZUVIDdsInputStreamInfo VOZUVIDdsInputStreamInfo;
typedef struct VOZUVIDdsOutputStreamInfo VOZUVIDdsOutputStreamInfo;

/* ---- Adapter ----------------------------------------------------------------------------------- */

/* A new adapter whose participants and writers carry `serviceKind` (DDS_ROUTING_SERVICE_QOS for
 * the routing service) and whose exclusive areas come from the service's concurrency object
 * (which must outlive the adapter). Null (logged) on failure. */
VOZUVIDdsAdapter *VOZUVIDdsAdapter_new(DDS_Long serviceKind, struct VOZUVIConcurrency *concurrency);
/* The adapter's plug-in table (its user object is the adapter). */
QEL_RoutingServiceAdapterPluginExt *VOZUVIDdsAdapter_getPlugin(VOZUVIDdsAdapter *self);
/* The table's delete slot: frees the adapter (its connections must be deleted already). */
void VOZUVIDdsAdapter_destroy(QEL_RoutingServiceAdapterPluginExt *plugin, QEL_RoutingServiceEnvironment *env);

/* The fast-forward verdict for samples of `incoming` written as `outgoing` in `representation`:
 * false when the check itself failed (logged), true otherwise with the verdict in *allowed. */
DDS_Boolean VOZUVIDdsAdapter_canFastForwardTypes(DDS_Boolean *allowed, const DDS_TypeCode *incoming,
                                                 const DDS_TypeCode *outgoing,
                                                 DDS_DataRepresentationId_t representation);
/* True when every connection's participant protects the topic the same way (or there is none). */
DDS_Boolean VOZUVIDdsAdapter_isSimpleRouteOptimizationAllowedForTopic(VOZUVIDdsAdapter *self, const char *topicName);
/* Fills an empty entity name with the default name, cut to 255 characters (logged). False
 * (logged) when memory runs out. */
DDS_Boolean VOZUVIDdsAdapter_setupEntityNameQosPolicy(char **name, const char *defaultName);

/* ---- Connection -------------------------------------------------------------------------------- */

/* The participant configuration object (a VOZUVICfgFileParticipant) of a connection's property
 * list, or null (logged) when the list is not exactly the one participant property. */
void *VOZUVIDdsConnection_getConfigurationFromProperties(const QEL_RoutingServiceProperties *properties);
/* The connection behind a table made by this adapter. */
VOZUVIDdsConnection *VOZUVIDdsConnection_fromTable(QEL_RoutingServiceConnectionExt *table);
DDS_DomainParticipant *VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection *self);
/* The type registry entry of the stream's type, registered in the participant; null (logged). */
VOZUVITypeInfo *VOZUVIDdsConnection_registerType(VOZUVIDdsConnection *self, const QEL_RoutingServiceStreamInfo *streamInfo);
/* The participant's topic `topicName`, created with the type name of `typeInfo` when missing. */
DDS_Topic *VOZUVIDdsConnection_assertTopic(VOZUVIDdsConnection *self, const char *topicName,
                                           const QEL_RoutingServiceTypeInfo *typeInfo);
/* Stream-information records of a topic, or null; the caller holds the matching exclusive area. */
VOZUVIDdsOutputStreamInfo *VOZUVIDdsConnection_lookUpOutputStreamInfo(VOZUVIDdsConnection *self, const char *topicName);
VOZUVIDdsInputStreamInfo *VOZUVIDdsConnection_lookUpInputStreamInfo(VOZUVIDdsConnection *self, const char *topicName);

/* ---- Session ------------------------------------------------------------------------------------ */

DDS_Publisher *VOZUVIDdsSession_getPublisher(QEL_RoutingServiceSessionExt *session);
DDS_Subscriber *VOZUVIDdsSession_getSubscriber(QEL_RoutingServiceSessionExt *session);

/* ---- Stream readers and writers ------------------------------------------------------------------ */

/* Property of a DDS input's DataReader QoS: "true" forwards serialized samples unchanged when the
 * route allows it, "false" never does. */
#define VOZUVI_DDS_FAST_FORWARD_PROPERTY "qel.routing_service.dds_adapter.enable_fast_forward"
/* Property of a DDS input's DataReader QoS: "false" makes the input never wake the engine. */
#define VOZUVI_DDS_DATA_AVAILABLE_PROPERTY "qel.routing_service.dds_adapter.enable_data_available"
/* The one property of a DDS port's list: the address of its VOZUVICfgFileRouteStreamPort. */
#define VOZUVI_DDS_PORT_PROPERTY_NAME "qeldds.port"
/* Service id of the DDS topic-query stream requests. */
#define VOZUVI_DDS_TOPIC_QUERY_SERVICE_REQUEST_ID 1

#define VOZUVI_DDS_WRITE_OPERATION_WRITE 0
#define VOZUVI_DDS_WRITE_OPERATION_DISPOSE 1
#define VOZUVI_DDS_WRITE_OPERATION_UNREGISTER 2

/* The record write_with_params of a DDS stream writer takes: the engine passes its address as
 * the only element of the info array, the sample as the first element of the sample array. The
 * write parameters go to the middleware as they are; `instance`, unless it is the automatic or
 * the unknown GUID, names the instance (as its instance handle). */
typedef struct VOZUVIDdsWriteParams {
    DDS_WriteParams_t params;
    int operation; /* VOZUVI_DDS_WRITE_OPERATION_* */
    DDS_GUID_t instance;
} VOZUVIDdsWriteParams;

/* The DataReader of a stream reader made on `connection`, or null when the connection is not
 * one of this adapter's (its tables then belong to another adapter) or an argument is null. */
DDS_DataReader *VOZUVIDdsStreamReader_getDataReader(const QEL_RoutingServiceConnectionExt *connection,
                                                    const QEL_RoutingServiceStreamReaderExt *streamReader);
/* The DataWriter of a stream writer made on `connection`; null likewise. */
DDS_DataWriter *VOZUVIDdsStreamWriter_getDataWriter(const QEL_RoutingServiceConnectionExt *connection,
                                                    const QEL_RoutingServiceStreamWriterExt *streamWriter);

/* Whether `connection` is a connection of this adapter (its tables are this adapter's). */
DDS_Boolean VOZUVIDdsAdapter_ownsConnection(const QEL_RoutingServiceConnectionExt *connection);

/* Samples of a DDS stream reader are DDS_DynamicData objects, except the samples with data that
 * a reader in pass-through mode hands out: those carry the serialized sample as it arrived. This
 * gives that serialized sample (its bytes and length), or null for any other sample. */
const VESK_SerializedSample *VOZUVIDdsSample_getSerializedSample(const void *sample);

VESK_EXTERN_C_END

#endif
