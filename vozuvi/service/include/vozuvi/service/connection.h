/* The engine's side of one connection or participant element of a domain route: the adapter
 * connection made by the adapter plug-in, its exclusive area and environment, the types
 * registered in the configuration, and the streams and types that the adapter's discovery
 * reports (kept in three collections and announced through two counting conditions that wake
 * the service's discovery thread). */
#ifndef VOZUVI_SERVICE_CONNECTION_H
#define VOZUVI_SERVICE_CONNECTION_H

#include "basrel/plugin.h"
#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/collections.h"
#include "vesk/dds/domain.h"
#include "vozuvi/service/service_context.h"

VESK_EXTERN_C_BEGIN

struct VOZUVIDomainRoute;
struct VOZUVIConnection;
struct VOZUVICfgFileAbstractConnection;

#define VOZUVI_CONNECTION_EA_NAME "RS_CONNECTION_EA"

/* A stream discovery reader of the adapter connection, with an environment of its own for its
 * take and return_loan calls. Released with a plain free when the connection is disabled (the
 * adapter owns the table). */
typedef struct VOZUVIBuiltinStreamReader {
    struct VOZUVIConnection *connection;
    QEL_RoutingServiceStreamReaderExt *adapterReader;
    QEL_RoutingServiceEnvironment env;
} VOZUVIBuiltinStreamReader;

/* An engine reader or writer whose adapter object could not be deleted: the adapter may still
 * call back into it, so it is released only once the adapter connection is gone. */
typedef struct VOZUVIConnectionOrphan {
    struct VOZUVIConnectionOrphan *next;
    void *port;
    void (*release)(void *port);
} VOZUVIConnectionOrphan;

typedef struct VOZUVIConnection {
    struct VOZUVIConnection *next;
    struct VOZUVIConnection *previous;
    struct VOZUVIDomainRoute *domainRoute;
    struct VOZUVICfgFileAbstractConnection *configuration;
    RODIDAVEResourceIdentifier resourceId;     /* kind 2, child of the domain route */
    /* QEL_RoutingServiceStreamInfo records ordered by stream name, then type name */
    REDASkiplist *outputStreams;               /* discovered subscriptions (output side) */
    REDASkiplist *inputStreams;                /* discovered publications (input side) */
    REDASkiplist *types;                       /* by type name; entries have an empty stream name */
    DDS_Long registeredTypeCount;
    QEL_RoutingServiceTypeInfo **registeredTypes; /* type infos of the configured types */
    REDASkiplistDescription *listDescription;
    QEL_RoutingServiceAdapterPluginExt *adapterPlugin;
    const char *adapterName;                   /* the configuration's plug-in name (borrowed) */
    DDS_Boolean java;                          /* configured by a java_adapter_plugin element */
    QEL_RoutingServiceConnectionExt *adapterConnection; /* null while disabled */
    /* Its address stands for the session object of a connection whose table has no
     * create_session; never handed to delete_session. */
    void *sessionPlaceholder;
    void *userObject;                          /* the adapter connection's user object */
    VOZUVIBuiltinStreamReader *inputDiscoveryReader;
    VOZUVIBuiltinStreamReader *outputDiscoveryReader;
    DDS_CountingCondition *inputDiscoveryCondition;
    DDS_CountingCondition *outputDiscoveryCondition;
    REDAExclusiveArea *ea;                     /* "RS_CONNECTION_EA", level 20 */
    VOZUVIServiceContext *context;
    QEL_RoutingServiceEnvironment env;         /* for the adapter calls made in "ea" or by enable and
                                                * disable; a call outside them uses one of its own */
    QEL_RoutingServiceEntityListenerContext listenerContext; /* kind 2 */
    VOZUVIConnectionOrphan *orphans;           /* under the EA */
} VOZUVIConnection;

/* Creates a connection for a configuration of the domain route with the adapter plug-in table.
 * Null (logged) on failure, nothing left behind. */
VOZUVIConnection *VOZUVIConnection_new(struct VOZUVIDomainRoute *domainRoute,
                                       struct VOZUVICfgFileAbstractConnection *configuration,
                                       QEL_RoutingServiceAdapterPluginExt *adapterPlugin, DDS_Boolean java);
/* Creates the adapter connection, its discovery readers and the registered types. A failed enable
 * leaves what it made until the caller disables the connection. */
DDS_Boolean VOZUVIConnection_enable(VOZUVIConnection *self);
/* Deletes the adapter connection and forgets everything discovered; always true. */
DDS_Boolean VOZUVIConnection_disable(VOZUVIConnection *self);
/* Releases the rest (after disable); the caller frees the structure. */
void VOZUVIConnection_finalize(VOZUVIConnection *self);
/* Finalizes and frees (null ignored). */
void VOZUVIConnection_delete(VOZUVIConnection *self);
DDS_Boolean VOZUVIConnection_isEnabled(const VOZUVIConnection *self);
/* The connection's name (its configuration's). */
const char *VOZUVIConnection_getName(const VOZUVIConnection *self);

/* delete_stream_reader / delete_stream_writer of the adapter connection under the connection EA,
 * with the adapter-call convention. */
/* Keeps `port` until the adapter connection is deleted, then calls release(port); at once when
 * the connection has no adapter connection (any more). */
void VOZUVIConnection_keepOrphan(VOZUVIConnection *self, void *port, void (*release)(void *port));
/* Releases the kept ports (the adapter connection must be gone). */
void VOZUVIConnection_releaseOrphans(VOZUVIConnection *self);
DDS_Boolean VOZUVIConnection_deleteStreamReaderAdapter(VOZUVIConnection *self,
                                                       QEL_RoutingServiceStreamReaderExt *reader);
DDS_Boolean VOZUVIConnection_deleteStreamWriterAdapter(VOZUVIConnection *self,
                                                       QEL_RoutingServiceStreamWriterExt *writer);
/* Releases a type representation the engine copied for a discovered type. */
DDS_Boolean VOZUVIConnection_deleteTypeRepresentation(VOZUVIConnection *self,
                                                      QEL_RoutingServiceTypeRepresentationKind kind,
                                                      QEL_RoutingServiceTypeRepresentation representation);
/* Remote update: the adapter first, then the configuration object. */
DDS_Boolean VOZUVIConnection_updateI(void *updateContext, struct VOZUVICfgFileAbstractConnection *current,
                                     struct VOZUVICfgFileAbstractConnection *update);

/* Adapter-call convention after a call: logs an error left in env ("Adapter error (...)"),
 * a fatal one also with the shutdown hook. True when env holds no error. */
DDS_Boolean VOZUVIConnection_checkAdapterCall(VOZUVIConnection *self, QEL_RoutingServiceEnvironment *env);
/* Entry and exit of the connection EA with the calling thread's worker ("Connection EA." on
 * failure). */
DDS_Boolean VOZUVIConnection_enterEA(VOZUVIConnection *self);
DDS_Boolean VOZUVIConnection_leaveEA(VOZUVIConnection *self);

/* ---- Stream discovery ---- */

/* Listener callbacks handed to create_connection (listener data = the connection): they only
 * count on the input (publication) and output (subscription) discovery conditions. */
void VOZUVIConnection_onPubDataAvailable(QEL_RoutingServiceStreamReaderExt *reader, void *connection);
void VOZUVIConnection_onSubDataAvailable(QEL_RoutingServiceStreamReaderExt *reader, void *connection);

/* The record of a discovered stream in the collection (made when new; partitions replaced by the
 * description's), or null (logged). *alreadyKnown tells whether it existed. */
QEL_RoutingServiceStreamInfo *VOZUVIConnection_assertDiscoveredStream(VOZUVIConnection *self, DDS_Long *alreadyKnown,
                                                                      const QEL_RoutingServiceStreamInfo *info,
                                                                      REDASkiplist *collection);
/* Removes the disposed stream's record(s) (every type of the stream when the description has
 * no type name) and returns the first, which the caller deletes; null when unknown. */
QEL_RoutingServiceStreamInfo *VOZUVIConnection_removeDiscoveredStream(REDASkiplist *collection,
                                                                      const QEL_RoutingServiceStreamInfo *info);
int VOZUVIConnection_compareStreams(const void *left, const void *right);
int VOZUVIConnection_compareStreamInfoByTypeName(const void *left, const void *right);

VOZUVIBuiltinStreamReader *VOZUVIBuiltinStreamReader_new(VOZUVIConnection *connection,
                                                         QEL_RoutingServiceStreamReaderExt *adapterReader,
                                                         VOZUVIServiceContext *context);
/* True when the take succeeded (no error and a list whenever count > 0). */
DDS_Boolean VOZUVIBuiltinStreamReader_take(VOZUVIBuiltinStreamReader *self, QEL_RoutingServiceSample **samples,
                                           QEL_RoutingServiceSampleInfo **infos, int *count);
DDS_Boolean VOZUVIBuiltinStreamReader_returnLoan(VOZUVIBuiltinStreamReader *self, QEL_RoutingServiceSample *samples,
                                                 QEL_RoutingServiceSampleInfo *infos, int count);

VESK_EXTERN_C_END

#endif
