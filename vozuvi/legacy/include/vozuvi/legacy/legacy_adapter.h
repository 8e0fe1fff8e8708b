/* Adapters of the older plug-in interface, presented through the current tables.
 *
 * An older adapter returns one flat table (init number 7654321) holding the operations of the
 * adapter, its connections, sessions, stream readers and stream writers, each taking the older
 * object handle first. The wrapper records below each begin with the current table they present
 * (whose user object is the record itself) and forward every call to the older table with the
 * older handle substituted. The rest of the engine only sees the current tables.
 *
 * Ownership on a failed wrapping: VOZUVILegacyAdapter_new returns null
 *   - with an error in env when the older table lacks a required slot; the older plug-in has then
 *     been released through its own delete slot (when it has one), so the caller must not
 *     release it again;
 *   - without an error when the wrapper could not be allocated; the older plug-in is untouched
 *     and stays the caller's to release. */
#ifndef VOZUVI_LEGACY_LEGACY_ADAPTER_H
#define VOZUVI_LEGACY_LEGACY_ADAPTER_H

#include "basrel/legacy_adapter.h"

VESK_EXTERN_C_BEGIN

struct VOZUVILegacyAdapter;

/* A stream reader presented to the engine (also the two discovery readers of a connection). */
typedef struct VOZUVILegacyStreamReader {
    QEL_RoutingServiceStreamReaderExt table;
    void *legacyReader;
    struct VOZUVILegacyAdapter *adapter;
    /* the engine's listener (null callback: none) */
    void *listenerData;
    void (*onDataAvailable)(QEL_RoutingServiceStreamReaderExt *streamReader, void *listenerData);
    /* what the older plug-in is given in its place */
    QEL_RoutingServiceStreamReaderListener legacyListener;
} VOZUVILegacyStreamReader;

typedef struct VOZUVILegacyAdapter {
    QEL_RoutingServiceAdapterPluginExt table;
    QEL_RoutingServiceLegacyAdapterPlugin *legacy;
} VOZUVILegacyAdapter;

typedef struct VOZUVILegacyConnection {
    QEL_RoutingServiceConnectionExt table;
    void *legacyConnection;
    /* discovery readers; their listener fields carry the engine's discovery listeners */
    VOZUVILegacyStreamReader inputDiscoveryReader;
    VOZUVILegacyStreamReader outputDiscoveryReader;
    VOZUVILegacyAdapter *adapter;
} VOZUVILegacyConnection;

typedef struct VOZUVILegacySession {
    QEL_RoutingServiceSessionExt table;
    void *legacySession;
    VOZUVILegacyAdapter *adapter;
} VOZUVILegacySession;

typedef struct VOZUVILegacyStreamWriter {
    QEL_RoutingServiceStreamWriterExt table;
    void *legacyWriter;
    VOZUVILegacyAdapter *adapter;
} VOZUVILegacyStreamWriter;

/* Wraps an older adapter table (see the ownership rule above). */
QEL_RoutingServiceAdapterPluginExt *VOZUVILegacyAdapter_new(void *legacyAdapter, QEL_RoutingServiceEnvironment *env);
/* Deletes the older plug-in through its delete slot (an error stays in env) and frees the wrapper. */
void VOZUVILegacyAdapter_delete(QEL_RoutingServiceAdapterPluginExt *wrapper, QEL_RoutingServiceEnvironment *env);

/* ---- Adapter slots ---- */
QEL_RoutingServiceConnectionExt *VOZUVILegacyAdapter_createConnection(
        void *adapter, const char *applicationName, const char *groupName,
        const QEL_RoutingServiceStreamReaderListenerExt *outputDiscoveryListener,
        const QEL_RoutingServiceStreamReaderListenerExt *inputDiscoveryListener,
        QEL_RoutingServiceTypeInfo **registeredTypes, int registeredTypeCount,
        const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyAdapter_deleteConnection(void *adapter, QEL_RoutingServiceConnectionExt *connection,
                                          QEL_RoutingServiceEnvironment *env);

/* ---- Connection slots ---- */
QEL_RoutingServiceSessionExt *VOZUVILegacyConnection_createSession(void *connection,
                                                                   const QEL_RoutingServiceProperties *properties,
                                                                   QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyConnection_deleteSession(void *connection, QEL_RoutingServiceSessionExt *session,
                                          QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_createStreamReader(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *streamInfo,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamReaderListenerExt *listener,
        QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyConnection_deleteStreamReader(void *connection, QEL_RoutingServiceStreamReaderExt *streamReader,
                                               QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceStreamWriterExt *VOZUVILegacyConnection_createStreamWriter(
        void *connection, QEL_RoutingServiceSessionExt *session, const QEL_RoutingServiceStreamInfo *streamInfo,
        const QEL_RoutingServiceProperties *properties, const QEL_RoutingServiceStreamWriterListenerExt *listener,
        QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyConnection_deleteStreamWriter(void *connection, QEL_RoutingServiceStreamWriterExt *streamWriter,
                                               QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_getInputStreamDiscoveryReader(
        void *connection, QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceStreamReaderExt *VOZUVILegacyConnection_getOutputStreamDiscoveryReader(
        void *connection, QEL_RoutingServiceEnvironment *env);
QEL_RoutingServiceTypeRepresentation VOZUVILegacyConnection_copyTypeRepresentation(
        void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
        QEL_RoutingServiceTypeRepresentation representation, QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyConnection_deleteTypeRepresentation(void *connection, QEL_RoutingServiceTypeRepresentationKind kind,
                                                     QEL_RoutingServiceTypeRepresentation representation,
                                                     QEL_RoutingServiceEnvironment *env);
const char *VOZUVILegacyConnection_toString(void *connection, QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyConnection_update(void *connection, const QEL_RoutingServiceProperties *properties,
                                   QEL_RoutingServiceEnvironment *env);

/* ---- Session, stream reader and stream writer slots ---- */
void VOZUVILegacySession_update(void *session, const QEL_RoutingServiceProperties *properties,
                                QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyStreamReader_take(void *streamReader, QEL_RoutingServiceSample **sampleArray,
                                   QEL_RoutingServiceSampleInfo **infoArray, int *count,
                                   QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyStreamReader_returnLoan(void *streamReader, QEL_RoutingServiceSample *sampleArray,
                                         QEL_RoutingServiceSampleInfo *infoArray, int count,
                                         QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyStreamReader_update(void *streamReader, const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env);
int VOZUVILegacyStreamWriter_write(void *streamWriter, const QEL_RoutingServiceSample *sampleArray,
                                   const QEL_RoutingServiceSampleInfo *infoArray, int count,
                                   QEL_RoutingServiceEnvironment *env);
void VOZUVILegacyStreamWriter_update(void *streamWriter, const QEL_RoutingServiceProperties *properties,
                                     QEL_RoutingServiceEnvironment *env);
/* The listener callback given to the older plug-in: ignores the older reader handle and calls the
 * engine's callback with the wrapper's reader table and the engine's listener data. */
void VOZUVILegacyStreamReader_legacyOnDataAvailable(void *legacyStreamReader, void *listenerData);

VESK_EXTERN_C_END

#endif
