/* Stream-reader records of the Java adapter bridge: the reader record shared by data and
 * discovery readers, the listener that forwards Java's data-available call to the engine, and
 * the discovery readers' creation, enabling and deletion. */
#ifndef VOZUVI_JNI_STREAM_READER_H
#define VOZUVI_JNI_STREAM_READER_H

#include "basrel/legacy_adapter.h"
#include "jni_global.h"

struct VOZUVIJNIConnection;
struct VOZUVIJNIStreamReaderListener;

typedef struct VOZUVIJNIStreamReader {
    jobject javaReader;
    struct VOZUVIJNIConnection *connection;
    struct VOZUVIJNIStreamReaderListener *listener;
    jobject sampleList;
    jobject infoList;
    int capacity;
    void **sampleArray;
    void **infoArray;
    void **dynamicDataPool;
    void **sampleInfoPool;
    QEL_RoutingServiceStreamInfo **streamInfoPool;
    void *typeCode;
    int representationKind;
    int isDiscovery;
} VOZUVIJNIStreamReader;

typedef struct VOZUVIJNIStreamReaderListener {
    jobject javaListener;
    void *listenerData;
    void (*onDataAvailable)(void *streamReader, void *listenerData);
    VOZUVIJNIStreamReader *streamReader;
    const VOZUVIJNIGlobal *global;
} VOZUVIJNIStreamReaderListener;

#define VOZUVIJNI_DISCOVERY_CAPACITY 32

VOZUVIJNIStreamReaderListener *VOZUVIJNIStreamReaderListener_new(const VOZUVIJNIGlobal *global,
                                                                 const QEL_RoutingServiceStreamReaderListener *listener,
                                                                 VOZUVIJNIStreamReader *streamReader,
                                                                 QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIStreamReaderListener_delete(VOZUVIJNIStreamReaderListener *self, QEL_RoutingServiceEnvironment *env);

VOZUVIJNIStreamReader *VOZUVIJNIStreamReaderDiscovery_new(struct VOZUVIJNIConnection *connection,
                                                          QEL_RoutingServiceEnvironment *env);
bool VOZUVIJNIStreamReaderDiscovery_enable(VOZUVIJNIStreamReader *self, jmethodID getter,
                                           QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIStreamReaderDiscovery_delete(VOZUVIJNIStreamReader *self, QEL_RoutingServiceEnvironment *env);

/* Grows the arrays and pools to `capacity` entries (discovery readers: stream descriptions). */
bool VOZUVIJNIStreamReader_resizeArrays(VOZUVIJNIStreamReader *self, int capacity);

/* Registers the listener's native method with the JVM (class of the cache). */
bool VOZUVIJNIStreamReaderListener_registerNatives(const VOZUVIJNIGlobal *global, JNIEnv *jenv);

#endif
