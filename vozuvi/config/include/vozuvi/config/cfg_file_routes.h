/* Configuration objects of sessions, routes, stream ports, auto routes, processors and
 * transformations.
 *
 * The DDS adapter receives a session's object under the one property "qeldds.session_cfg" and a
 * DDS port's object under "qeldds.port"; the built-in routing processor receives its processor
 * object under "qel.routingservice.RoutingProcessor". */
#ifndef VOZUVI_CONFIG_CFG_FILE_ROUTES_H
#define VOZUVI_CONFIG_CFG_FILE_ROUTES_H

#include "vesk/dds/async_waitset.h"
#include "vozuvi/config/cfg_file_objects.h"

/* Declares the objects in which the settings of session, route, port, processor and transformation
   elements are held, and the functions that build, read, update and free them. An object is made
   by its kind's new function, filled by set-up and released by delete; these functions use untyped
   object pointers, so the kinds can be handled through the same function types. Routes and ports
   use a base struct as the first member of the derived ones, and their links to each other are
   followed through the element tree. A remote change arrives as a second object of the same kind,
   whose differences an update function takes over into the live one. Auto routes add routes at run
   time, one for a matched stream, which then take the same set-up path as written ones. */
VESK_EXTERN_C_BEGIN

#define VOZUVI_XML_SESSION_PROPERTY_NAME "qeldds.session_cfg"
#define VOZUVI_XML_PORT_PROPERTY_NAME "qeldds.port"
#define VOZUVI_XML_ROUTING_PROCESSOR_NAME "qel.routingservice.RoutingProcessor"
#define VOZUVI_XML_SESSION_WSR_EA_LEVEL 30
#define VOZUVI_XML_THREAD_MASK_MAX_LENGTH 2047
#define VOZUVI_XML_STREAM_PORT_STREAM_DEFAULT_VALUE ""
#define VOZUVI_XML_PUBLISH_WITH_ORIGINAL_TIMESTAMP_PROPERTY "qel.publish_with_original_timestamp"
#define VOZUVI_XML_FAST_POOL_PROPERTY "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size"

/* ---- Processor and transformation ------------------------------------------------------------- */

typedef struct VOZUVICfgFileProcessor {
    QELXMLUTILSObject *element;
    /* For the built-in processor this list carries a pointer to the processor object, not text, so
       code that walks the list must not treat that value as a string or free it. */
    QEL_RoutingServiceProperties properties;
    char *pluginName;
    /* Back link that does not own: the route owns the generated processor through its own
       processor field, so freeing the route from here would make the two delete each other. */
    struct VOZUVICfgFileAbstractRoute *owningRoute; /* generated processors only */
    QELXMLUTILSObject *ownedDocument;               /* generated processors only */
    void *processor;                                 /* filled by the engine */
    /* for the built-in processor, whose list borrows its values: the owned user values */
    QEL_RoutingServiceProperties userValues;
} VOZUVICfgFileProcessor;

/* The object pointer given to set-up and delete must be the one this function returned. As it is
   void, the compiler does not catch an object of another kind. */
void *VOZUVICfgFileProcessor_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileProcessor_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileProcessor_delete(void *object);
/* Replaces the properties when the update's differ (the engine refuses another plug-in name). */
DDS_Boolean VOZUVICfgFileProcessor_update(DDS_Boolean *changed, VOZUVICfgFileProcessor *self,
                                          const VOZUVICfgFileProcessor *update);
/* A processor of `pluginName` for a route without processor element; owns its small document. */
VOZUVICfgFileProcessor *VOZUVICfgFileProcessor_newFromParameters(VOZUVICfgFileParser *parser,
                                                                 struct VOZUVICfgFileAbstractRoute *route,
                                                                 const char *pluginName);

/* Input and output each have their own type name, connection name and type, because the two sides
   may lie on different connections and carry different types. */
typedef struct VOZUVICfgFileTransformation {
    QELXMLUTILSObject *element;
    const char *name;
    QEL_RoutingServiceProperties properties;
    char *pluginName;
    DDS_Boolean enabled;
    char *inputRegisteredTypeName;
    char *inputConnectionName;
    /* Freeing the transformation must leave this type alone, and the pointer is good only while
       the parser's types exist. */
    DDS_TypeCode *inputType; /* borrowed from the parser's types */
    char *outputRegisteredTypeName;
    char *outputConnectionName;
    DDS_TypeCode *outputType;
} VOZUVICfgFileTransformation;

void *VOZUVICfgFileTransformation_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileTransformation_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileTransformation_delete(void *object);
VOZUVICfgFileDomainRoute *VOZUVICfgFileTransformation_getParentXmlDomainRoute(const VOZUVICfgFileTransformation *self);

/* ---- Session ------------------------------------------------------------------------------------ */

typedef struct VOZUVICfgFileSessionAdapterInfo {
    /* The entries form a singly linked list starting at the session's adapterInfo, so a connection
       is found by walking it and comparing names. */
    struct VOZUVICfgFileSessionAdapterInfo *next;
    const char *connectionName;
    const QEL_RoutingServiceProperties *properties;
} VOZUVICfgFileSessionAdapterInfo;

typedef struct VOZUVICfgFileSession {
    QELXMLUTILSObject *element;
    const char *name;
    DDS_Boolean enabled;
    VOZUVICfgFileEntityMonitoring entityMonitoring;
    /* The value is the address of this very struct. A plain struct copy of the session would
       therefore still hand the adapter the original object, and the value must not be read or
       freed as a string. */
    QEL_RoutingServiceProperties ddsProperties;  /* "qeldds.session_cfg" -> this object */
    QEL_RoutingServiceProperties userProperties; /* owns its values */
    DDS_SubscriberQos subscriberQos;
    /* True means that no QoS was given. The sense is negative, so in zeroed memory the flag reads
       as "configured" and has to be set explicitly before subscriberQos is judged by it. */
    DDS_Boolean subscriberQosNotConfigured;
    DDS_PublisherQos publisherQos;
    DDS_Boolean publisherQosNotConfigured;
    DDS_AsyncWaitSetProperty_t threadPool;
    /* Tells whether periodicActionPeriod counts; check it first, since the period has no value of
       its own that means "none". */
    DDS_Boolean hasPeriodicAction;
    DDS_Duration_t periodicActionPeriod;
    DDS_Boolean autoConfigurePublisherQos;
    DDS_Boolean autoConfigureSubscriberQos;
    VOZUVICfgFileSessionAdapterInfo *adapterInfo; /* one per connection of the domain route */
} VOZUVICfgFileSession;

void *VOZUVICfgFileSession_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileSession_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileSession_finalize(VOZUVICfgFileSession *self);
void VOZUVICfgFileSession_delete(void *object);
/* The return value reports success and changed reports a difference, so success with changed false
   means there is nothing to apply. The update object goes away with its snippet after it is
   applied, so whatever self keeps from it must be copied, not borrowed. */
DDS_Boolean VOZUVICfgFileSession_update(DDS_Boolean *changed, VOZUVICfgFileSession *self,
                                        const VOZUVICfgFileSession *update);
/* The adapter information of a connection, or null. */
const VOZUVICfgFileSessionAdapterInfo *VOZUVICfgFileSession_findAdapterInfo(const VOZUVICfgFileSession *self,
                                                                            const char *connectionName);

/* ---- Routes ---------------------------------------------------------------------------------------- */

#define VOZUVI_XML_QUERY_PROXY_MODE_PROPAGATION 0
#define VOZUVI_XML_QUERY_PROXY_MODE_DISPATCH 1
/* Lies outside the valid modes 0 and 1, so a failed conversion can be told from a real mode. The
   field that holds a mode must stay signed for this to work. */
#define VOZUVI_XML_QUERY_PROXY_MODE_INVALID (-1)

typedef struct VOZUVICfgFileAbstractRoute {
    QELXMLUTILSObject *element;
    const char *name;
    /* For example, route R in session S of domain route D has the path name D::S::R, which keeps
       routes of the same name in different sessions apart. */
    char *pathName; /* DomainRoute::Session::Route */
    DDS_Boolean enabled;
    DDS_Boolean ddsFlavour;
    VOZUVICfgFileEntityMonitoring entityMonitoring;
    DDS_Boolean routeTypes;
    DDS_Boolean queryProxyEnabled;
    /* Separates a written "false" from no setting at all: enabled 0 with given 1 is a choice of
       the user, enabled 0 with given 0 is just the default. The other Given flags follow the same
       pattern. */
    DDS_Boolean queryProxyEnabledGiven;
    DDS_Long queryProxyMode;
    DDS_Boolean filterPropagationEnabled;
    DDS_Boolean filterPropagationEnabledGiven;
    DDS_Long filterPropagationMaxEventCount;
    DDS_Duration_t filterPropagationMaxEventDelay;
    DDS_Boolean simpleRouteOptimization;
    DDS_Boolean simpleRouteOptimizationForced;
    DDS_Boolean simpleRouteOptimizationGiven;
    DDS_Boolean publishWithOriginalInfo;
    DDS_Boolean propagateDispose;
    /* Has the opposite sense to the Given flags: true means that propagateDispose was not written.
       Mixing up the two patterns would turn a default into a user's choice or the reverse. */
    DDS_Boolean propagateDisposeUnset;
    DDS_Boolean propagateUnregister;
    DDS_Boolean propagateUnregisterUnset;
    DDS_Boolean publishWithOriginalTimestamp;
    DDS_Boolean publishWithOriginalTimestampGiven;
    DDS_Boolean hasTransformation;
    DDS_Long slot;
    DDS_Long routeIndex;
    /* A processor written as an element below the route has an object of its own, found with
       VOZUVICfgFileAbstractRoute_getXmlProcessor; storing that one here would give it two owners. */
    VOZUVICfgFileProcessor *processor; /* owned: the default or a generated processor */
    DDS_Boolean hasPeriodicAction;
    DDS_Duration_t periodicActionPeriod;
    DDS_Boolean enableDataOnInputs;
} VOZUVICfgFileAbstractRoute;

/* The parent must remain the first member, because this is what makes a pointer to the topic route
   also valid as a pointer to the abstract route. */
typedef struct VOZUVICfgFileTopicRoute {
    VOZUVICfgFileAbstractRoute parent;
    DDS_Long generated;                        /* 1 for a route generated by an auto route */
    /* Several generated routes can point back to one auto route. The link is a plain pointer, so
       it dangles if the auto route is freed while its generated routes are still in use. */
    struct VOZUVICfgFileAutoTopicRoute *autoRoute;
} VOZUVICfgFileTopicRoute;

/* Adds no fields, but as a type of its own it lets the compiler reject an auto route where a topic
   route is expected. */
typedef struct VOZUVICfgFileAutoTopicRoute {
    VOZUVICfgFileAbstractRoute parent;
} VOZUVICfgFileAutoTopicRoute;

void *VOZUVICfgFileTopicRoute_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileTopicRoute_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileTopicRoute_delete(void *object);
void *VOZUVICfgFileAutoTopicRoute_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileAutoTopicRoute_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileAutoTopicRoute_delete(void *object);
/* Works on the base part, so a topic route is updated by passing its parent member; an auto topic
   route has its own function for the derived type. */
DDS_Boolean VOZUVICfgFileAbstractRoute_update(DDS_Boolean *changed, VOZUVICfgFileAbstractRoute *self,
                                              const VOZUVICfgFileAbstractRoute *update);
/* Answers whether the route qualifies, leaving it unchanged. The wish for the optimization is kept
   separately in the simpleRouteOptimization flags, so a route may ask for it and still not
   qualify. */
DDS_Boolean VOZUVICfgFileTopicRoute_canSupportSimpleRouteOptimization(const VOZUVICfgFileTopicRoute *self);
DDS_Boolean VOZUVICfgFileTopicRoute_canSupportTransformation(const VOZUVICfgFileTopicRoute *self);
DDS_Boolean VOZUVICfgFileTopicRoute_setupTransformation(VOZUVICfgFileTopicRoute *self,
                                                        VOZUVICfgFileTransformation *transformation);

/* Navigation: objects of the route's children. */
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstStreamPort(const VOZUVICfgFileAbstractRoute *self);
/* The port passed in is the position of the walk, so fetch the next port before removing the
   current one. */
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextStreamPort(const struct VOZUVICfgFileStreamPort *port);
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(const VOZUVICfgFileAbstractRoute *self);
/* Skips output ports: with children input, output, input this walk visits the first and third,
   while the general one visits all three. Do not continue an input walk with the general function,
   or outputs turn up in it. */
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextInputStreamPort(const struct VOZUVICfgFileStreamPort *port);
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(const VOZUVICfgFileAbstractRoute *self);
struct VOZUVICfgFileStreamPort *VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(const struct VOZUVICfgFileStreamPort *port);
VOZUVICfgFileProcessor *VOZUVICfgFileAbstractRoute_getXmlProcessor(const VOZUVICfgFileAbstractRoute *self);
VOZUVICfgFileTransformation *VOZUVICfgFileAbstractRoute_getXmlTransformation(const VOZUVICfgFileAbstractRoute *self);
VOZUVICfgFileDomainRoute *VOZUVICfgFileAbstractRoute_getParentXmlDomainRoute(const VOZUVICfgFileAbstractRoute *self);

/* ---- Stream ports ---------------------------------------------------------------------------------- */

#define VOZUVI_XML_CREATION_MODE_IMMEDIATE 0
/* The modes are plain numbers, not bits. Although 1 | 2 happens to give 3, the "or" mode, the
   "and" mode is 4, and 4 & 1 is 0 even though it waits for a domain match; so compare for
   equality. */
#define VOZUVI_XML_CREATION_MODE_ON_DOMAIN_MATCH 1
#define VOZUVI_XML_CREATION_MODE_ON_ROUTE_MATCH 2
#define VOZUVI_XML_CREATION_MODE_ON_DOMAIN_OR_ROUTE_MATCH 3
#define VOZUVI_XML_CREATION_MODE_ON_DOMAIN_AND_ROUTE_MATCH 4

/* The kind tells which derived struct a port pointer leads to: 0 for VOZUVICfgFileRouteStreamPort,
   1 for VOZUVICfgFileAutoRouteStreamPort. Check it before casting, since the fields after the
   parent differ. */
#define VOZUVI_XML_STREAM_PORT_KIND_ROUTE 0
#define VOZUVI_XML_STREAM_PORT_KIND_AUTO_ROUTE 1

typedef struct VOZUVICfgFileStreamPort {
    QELXMLUTILSObject *element;
    VOZUVICfgFileParser *parser;
    DDS_Long kind; /* route or auto-route port */
    DDS_Boolean input;
    DDS_Boolean output;
    DDS_Boolean ddsPort;
    char *connectionName;
    VOZUVICfgFileEntityMonitoring entityMonitoring;
    DDS_Long creationMode;
    DDS_Boolean propagateDispose;
    DDS_Boolean propagateUnregister;
    QEL_RoutingServiceProperties properties;
    /* Reader and writer QoS are both embedded whatever the direction, so the input and output
       flags decide which of them matters. */
    DDS_DataReaderQos readerQos;
    DDS_Boolean readerQosNotConfigured;
    char *contentFilterExpression;
    DDS_StringSeq contentFilterParameters;
    DDS_DataWriterQos writerQos;
    DDS_Boolean writerQosNotConfigured;
    /* borrowed from the session's publisher or subscriber QoS */
    char **partitionNames;
    /* Count and capacity describe the borrowed array above, so the three belong together. When the
       session's QoS replaces its partition names, all three have to be taken again, or the pointer
       refers to freed strings. */
    DDS_Long partitionCount;
    DDS_Long partitionCapacity;
    DDS_Boolean simpleRouteOptimization;
    DDS_Duration_t onDeleteWaitForAckTimeout;
    /* Needed because a timeout of zero is a valid choice, not waiting at all, and so cannot also
       stand for "not given". */
    DDS_Boolean onDeleteWaitForAckTimeoutGiven;
    DDS_Boolean autoConfigureQos;
} VOZUVICfgFileStreamPort;

typedef struct VOZUVICfgFileRouteStreamPort {
    VOZUVICfgFileStreamPort parent;
    char *registeredTypeName;
    /* Looked up under registeredTypeName among the types of the port's connection. For a built-in
       name unknown there, the type provider function is asked with streamName instead. */
    DDS_TypeCode *type; /* borrowed */
    char *streamName;
} VOZUVICfgFileRouteStreamPort;

/* Holds an allow and a deny filter for both the stream name and the type name, which is why
   VOZUVICfgFileAutoRouteStreamPort_matches needs both names of a discovered stream. */
typedef struct VOZUVICfgFileAutoRouteStreamPort {
    VOZUVICfgFileStreamPort parent;
    char *allowStreamNameFilter;
    char *allowRegisteredTypeNameFilter;
    char *denyStreamNameFilter;
    char *denyRegisteredTypeNameFilter;
} VOZUVICfgFileAutoRouteStreamPort;

/* Serves both kinds of port, so the result points to one of the two derived structs. It can be
   used as a VOZUVICfgFileStreamPort at once, and its kind must be read before any further cast. */
void *VOZUVICfgFileStreamPortFactory_new(VOZUVICfgFileParser *parser, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileStreamPortFactory_setUp(VOZUVICfgFileParser *parser, void *object);
void VOZUVICfgFileStreamPortFactory_delete(void *object);
DDS_Boolean VOZUVICfgFileStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileStreamPort *self,
                                           const VOZUVICfgFileStreamPort *update);
/* Both arguments must be route ports. After a cast from the base type nothing checks this, so
   compare the kinds first. */
DDS_Boolean VOZUVICfgFileRouteStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileRouteStreamPort *self,
                                                const VOZUVICfgFileRouteStreamPort *update);
DDS_Boolean VOZUVICfgFileRouteStreamPort_isBuiltinType(const char *typeName);
/* The process-wide function a route stream port asks for its type, by stream name, when its
 * connection knows no type under a built-in registered type name (null: none is asked). */
typedef DDS_TypeCode *(*VOZUVICfgFileTypeProviderFunction)(const char *streamName);
/* There is one function for the whole process, so a later call replaces it for all parsers, and
   null switches the question off. Set it before the ports that depend on it are set up. */
void VOZUVICfgFile_setTypeProviderFunction(VOZUVICfgFileTypeProviderFunction fn);
VOZUVICfgFileTypeProviderFunction VOZUVICfgFile_getTypeProviderFunction(void);
/* The connection or participant the port names, or null (logged). */
VOZUVICfgFileAbstractConnection *VOZUVICfgFileStreamPort_getReferencedConnection(const VOZUVICfgFileStreamPort *self);

/* ---- Auto routes ----------------------------------------------------------------------------------- */

/* Whether a stream discovered on `connectionName` passes the port's connection and filters. */
DDS_Boolean VOZUVICfgFileAutoRouteStreamPort_matches(const VOZUVICfgFileAutoRouteStreamPort *self,
                                                     const char *connectionName, const char *streamName,
                                                     const char *registeredTypeName);
DDS_Boolean VOZUVICfgFileAutoRouteStreamPort_update(DDS_Boolean *changed, VOZUVICfgFileAutoRouteStreamPort *self,
                                                    const VOZUVICfgFileAutoRouteStreamPort *update);
DDS_Boolean VOZUVICfgFileAutoTopicRoute_update(DDS_Boolean *changed, VOZUVICfgFileAutoTopicRoute *self,
                                               const VOZUVICfgFileAutoTopicRoute *update);
/* Generates, inserts into the session and sets up the route of one matched stream. Stream and
 * type names are put into the generated elements through the DOM, never as XML text. */
VOZUVICfgFileTopicRoute *VOZUVICfgFileAutoTopicRoute_createTopicRouteConfiguration(VOZUVICfgFileAutoTopicRoute *self,
                                                                                   const char *streamName,
                                                                                   const char *registeredTypeName);

/* Element orders restored after an update. */
#define VOZUVI_XML_SESSION_TAG_COUNT 8
/* The position in the table is the order: a child whose tag has index 2 is placed before one with
   index 5, wherever the merge had put it. A new tag needs the count raised with it; a count larger
   than the list of tags leaves null entries at the end, which a string comparison cannot take. */
extern const char *const VOZUVI_XML_SESSION_TAGS[VOZUVI_XML_SESSION_TAG_COUNT];
#define VOZUVI_XML_ROUTE_TAG_COUNT 11
extern const char *const VOZUVI_XML_ROUTE_TAGS[VOZUVI_XML_ROUTE_TAG_COUNT];
#define VOZUVI_XML_STREAM_PORT_TAG_COUNT 18
extern const char *const VOZUVI_XML_STREAM_PORT_TAGS[VOZUVI_XML_STREAM_PORT_TAG_COUNT];

VESK_EXTERN_C_END

#endif
