/* The Java adapter bridge's adapter, connection and session records and the older adapter table
 * they fill. */
#ifndef VOZUVI_JNI_ADAPTER_H
#define VOZUVI_JNI_ADAPTER_H

#include "basrel/legacy_adapter.h"
#include "jni_global.h"
#include "jni_stream_reader.h"

typedef struct VOZUVIJNIAdapter {
    /* Must stay the first member: VOZUVIJNIAdapter_create hands out a pointer of this type, and
       only a first member shares its address with the record around it. */
    QEL_RoutingServiceLegacyAdapterPlugin table;
    VOZUVIJNIGlobal *global;
    jclass adapterClass;
    /* JNI method IDs are valid only while their class stays loaded, so these three depend on
       adapterClass. */
    jmethodID defaultConstructor;
    jmethodID propertiesConstructor;
    jmethodID finalizeMethod;
    jobject adapter;
} VOZUVIJNIAdapter;

typedef struct VOZUVIJNIConnection {
    jobject javaConnection;
    VOZUVIJNIAdapter *adapter;
    char *text;
    VOZUVIJNIStreamReaderListener *inputDiscoveryListener;
    VOZUVIJNIStreamReaderListener *outputDiscoveryListener;
    VOZUVIJNIStreamReader *inputDiscoveryReader;
    VOZUVIJNIStreamReader *outputDiscoveryReader;
} VOZUVIJNIConnection;

typedef struct VOZUVIJNISession {
    jobject javaSession;
    /* The upward links run session, connection, adapter, global, so code given only a session can
       still reach the JVM record and its cached identifiers. */
    VOZUVIJNIConnection *connection;
} VOZUVIJNISession;

VESK_EXTERN_C_BEGIN
PONTIC_API QEL_RoutingServiceLegacyAdapterPlugin *VOZUVIJNIAdapter_create(const QEL_RoutingServiceProperties *properties,
                                                                           QEL_RoutingServiceEnvironment *env);
VESK_EXTERN_C_END

bool VOZUVIJNIEntity_update(jobject entity, const VOZUVIJNIAdapter *adapter,
                            const QEL_RoutingServiceProperties *properties, QEL_RoutingServiceEnvironment *env);

#endif
