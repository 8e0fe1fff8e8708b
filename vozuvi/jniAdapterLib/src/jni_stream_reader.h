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
    /* Set once a take has called the Java reader's read, cleared when the loan is returned: a
     * take that finds it set first gives the lists back, so it never hands out again what an
     * earlier take left in them. */
    int javaLoaned;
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

/* Grows the arrays and pools to `capacity` entries (discovery readers: stream descriptions). The
 * new arrays are built first and swapped in whole: a failed growth leaves the reader as it was. */
bool VOZUVIJNIStreamReader_resizeArrays(VOZUVIJNIStreamReader *self, int capacity);

/* Data readers (slots of the older adapter table). */
void *VOZUVIJNIConnection_create_stream_reader(void *connection, void *session,
                                               const QEL_RoutingServiceStreamInfo *streamInfo,
                                               const QEL_RoutingServiceProperties *properties,
                                               const QEL_RoutingServiceStreamReaderListener *listener,
                                               QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIConnection_delete_stream_reader(void *connection, void *streamReader, QEL_RoutingServiceEnvironment *env);
/* Takes from a data or discovery reader. The outputs are set to null, null and 0 first, so a take
 * that fails hands out nothing. */
void VOZUVIJNIStreamReader_read(void *streamReader, QEL_RoutingServiceSample **samples,
                                QEL_RoutingServiceSampleInfo **infos, int *count, QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIStreamReader_return_loan(void *streamReader, QEL_RoutingServiceSample *samples,
                                       QEL_RoutingServiceSampleInfo *infos, int count,
                                       QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIStreamReaderDiscovery_read(VOZUVIJNIStreamReader *self, QEL_RoutingServiceSample **samples,
                                         QEL_RoutingServiceSampleInfo **infos, int *count,
                                         QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIStreamReaderDiscovery_return_loan(VOZUVIJNIStreamReader *self, QEL_RoutingServiceSample *samples,
                                                int count, QEL_RoutingServiceEnvironment *env);

/* The integer value of the first pair named `name` (base 10, leading digits; a pair without value
 * counts as absent): `fallback` when absent. */
long VOZUVIJNI_intProperty(const QEL_RoutingServiceProperties *properties, const char *name, long fallback);
/* A new java.util.ArrayList of capacity 0 held as a global reference; null (error recorded) on
 * failure, with `globalText` for a failed global reference. */
jobject VOZUVIJNI_newGlobalList(const VOZUVIJNIGlobal *global, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env,
                                const char *globalText);

/* Registers the listener's native method with the JVM (class of the cache). */
bool VOZUVIJNIStreamReaderListener_registerNatives(const VOZUVIJNIGlobal *global, JNIEnv *jenv);

#endif
