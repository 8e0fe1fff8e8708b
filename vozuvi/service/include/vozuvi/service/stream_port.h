/* Stream ports: the part shared by a route's inputs (engine stream readers) and outputs (engine
 * stream writers). A port holds the stream description handed to the adapter, knows whether the
 * stream's type is known, owns the port's optional transformation, keeps its monitoring counters
 * and validates configuration updates. The port is embedded at the start of VOZUVIStreamReader
 * and VOZUVIStreamWriter.
 *
 * The port also holds the environment of its reads, takes and writes, which the route API
 * clears before each call and reads afterwards. */
#ifndef VOZUVI_SERVICE_STREAM_PORT_H
#define VOZUVI_SERVICE_STREAM_PORT_H

#include "basrel/plugin.h"
#include "vesk/apputils/resource_identifier.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/plugin_manager.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIConnection;
struct VOZUVISession;
struct VOZUVITopicRoute;
struct VOZUVITransformation;

/* Entity kinds of ports (resource identifiers and entity-listener contexts). */
#define VOZUVI_STREAM_PORT_ENTITY_KIND_INPUT 6
#define VOZUVI_STREAM_PORT_ENTITY_KIND_OUTPUT 7
#define VOZUVI_STREAM_PORT_INPUT_COLLECTION "inputs"
#define VOZUVI_STREAM_PORT_OUTPUT_COLLECTION "outputs"
/* Property asserted into the configuration of generic (non-DDS) ports. */
#define VOZUVI_STREAM_PORT_RESOURCE_NAME_PROPERTY "qel.routing_service.entity.resource_name"

typedef struct VOZUVIStreamPort {
    /* Links of the route's input or output list (the route owns them). */
    struct VOZUVIStreamPort *previous;
    struct VOZUVIStreamPort *next;
    /* Kind 6 (input) or 7 (output), child of the route's identifier. */
    RODIDAVEResourceIdentifier resourceId;
    DDS_Boolean resourceIdInitialized;
    /* The connection the configuration names; known once the port is enabled (taken from the
     * session's adapter information of that connection). */
    struct VOZUVIConnection *connection;
    struct VOZUVISession *session;
    /* The adapter session object of the port's connection in the session, found at enable. */
    struct QEL_RoutingServiceSessionExt *sessionAdapter;
    VOZUVIServiceContext *context;
    /* Stream name and registered type name are heap copies of the configuration's. */
    QEL_RoutingServiceStreamInfo streamInfo;
    DDS_Boolean typeKnown;
    /* The representation in streamInfo came from the configuration (kept when a route is
     * disabled; a discovered one is forgotten). */
    DDS_Boolean typeFromConfiguration;
    DDS_Boolean xcdr2;
    VOZUVICfgFileRouteStreamPort *configuration;
    DDS_Boolean monitoringEnabled;
    void *monitoringHandle;
    /* Monitoring counts: added to by the thread that reads or writes through the port, read by
     * the monitoring threads; both with relaxed atomic operations. */
    DDS_UnsignedLong sampleCount;
    DDS_UnsignedLong byteCount;
    struct VOZUVITransformation *transformation;
    /* Written only by the DDS adapter. */
    DDS_Long filterPropagationEnabled;
    void *servingDdsStream;
    QEL_RoutingServiceEntityListenerContext listenerContext;

    /* ---- Route and route API ---- */
    struct VOZUVITopicRoute *route;  /* the owning route, set at creation */
    QEL_RoutingServiceEnvironment environment; /* adapter and transformation errors of reads,
                                                  takes and writes; cleared by the route API */
} VOZUVIStreamPort;

/* Initialises the port of an already initialised resource identifier (resourceId must be set):
 * links configuration (both ways), session and context, asserts the resource-name property of
 * generic ports, copies stream and type names, takes a configured type representation. On
 * failure the port is finalised and false returned (logged). */
DDS_Boolean VOZUVIStreamPort_initialize(VOZUVIStreamPort *self, VOZUVICfgFileRouteStreamPort *configuration,
                                        struct VOZUVISession *session, VOZUVIServiceContext *context);
/* Deletes the observable, clears the configuration's back pointer, frees the stream info strings
 * and the transformation. The resource identifier is left to the reader or writer. */
void VOZUVIStreamPort_finalize(VOZUVIStreamPort *self);

/* Offers type information (from configuration, a registered type or discovery). Returns true
 * when the port's type information is complete: its type known and, with a transformation, both
 * of the transformation's types. The info's type_info_flag is the fast-forward flag: a compatible
 * check clears it unless samples can be forwarded unchanged. */
DDS_Boolean VOZUVIStreamPort_provideTypeInformation(VOZUVIStreamPort *self, QEL_RoutingServiceTypeInfo *info,
                                                    const char *sourceConnectionName,
                                                    DDS_Boolean fromConfiguration, DDS_Boolean check);
/* Creates the transformation of the port's `transformation` element and attaches it. */
DDS_Boolean VOZUVIStreamPort_loadTransformation(VOZUVIStreamPort *self,
                                                VOZUVICfgFileTransformation *configuration,
                                                VOZUVIPluginManager *pluginManager);
/* The route owning the port's element, or null ("invalid parent XML Route"). */
struct VOZUVITopicRoute *VOZUVIStreamPort_getTopicRoute(const VOZUVIStreamPort *self);
/* Whether an update may be applied to an enabled port (same type, stream and creation mode). */
DDS_Boolean VOZUVIStreamPort_checkValidConfigurationUpdate(const VOZUVICfgFileRouteStreamPort *current,
                                                           const VOZUVICfgFileRouteStreamPort *update);
/* Applies the transformation and monitoring parts of a port update. */
DDS_Boolean VOZUVIStreamPort_updateI(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *current,
                                     const VOZUVICfgFileRouteStreamPort *update);
void VOZUVIStreamPort_updateMonitoringCfg(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *configuration,
                                          const VOZUVICfgFileEntityMonitoring *settings);
/* Type compatibility of a provided type with the type of a port of the other side. False when a
 * type object could not be built; *compatible and *fastForward carry the verdict. */
DDS_Boolean VOZUVIStreamPort_checkTypeCodeCompatibility(DDS_Boolean *compatible, DDS_Boolean *fastForward,
                                                        const DDS_TypeCode *provided, const DDS_TypeCode *other,
                                                        DDS_Boolean isInput, DDS_Boolean xcdr2,
                                                        DDS_Boolean checkFastForward);

/* ---- Helpers for the route and the session ---- */

/* The port whose configuration this is (the configuration's back pointer), or null. */
VOZUVIStreamPort *VOZUVIStreamPort_fromConfiguration(const VOZUVICfgFileStreamPort *configuration);
DDS_Boolean VOZUVIStreamPort_isInput(const VOZUVIStreamPort *self);
/* The port element's name. */
const char *VOZUVIStreamPort_getName(const VOZUVIStreamPort *self);
/* The configured connection name. */
const char *VOZUVIStreamPort_getConnectionName(const VOZUVIStreamPort *self);
/* Port type known and, with a transformation, both transformation types known. */
DDS_Boolean VOZUVIStreamPort_hasCompleteType(const VOZUVIStreamPort *self);
/* Forgets a type representation that did not come from the configuration (a disabled route takes
 * its types from discovery again). */
void VOZUVIStreamPort_forgetDiscoveredType(VOZUVIStreamPort *self);
/* Reports a state to the entity listener and monitoring: state set, before-callback. */
void VOZUVIStreamPort_beforeStateChange(VOZUVIStreamPort *self, DDS_Long state);
/* Tells the port's observable (when monitoring is on) the listener context's state. */
void VOZUVIStreamPort_reportMonitoringState(VOZUVIStreamPort *self);
/* Result flag set, after-callback. */
void VOZUVIStreamPort_afterStateChange(VOZUVIStreamPort *self, DDS_Boolean result);

VESK_EXTERN_C_END

#endif
