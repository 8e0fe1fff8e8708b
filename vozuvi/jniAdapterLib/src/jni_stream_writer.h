/* Stream writers of the Java adapter bridge: each write copies the engine's native samples and
 * infos into pooled Java objects (one per batch position) and calls the Java writer once per
 * batch. */
#ifndef VOZUVI_JNI_STREAM_WRITER_H
#define VOZUVI_JNI_STREAM_WRITER_H

#include "basrel/legacy_adapter.h"
#include "jni_global.h"

struct VOZUVIJNISession;

typedef struct VOZUVIJNIStreamWriter {
    jobject javaWriter;
    struct VOZUVIJNISession *session;
    jobject javaTypeCode;
    jobject sampleList;
    jobject infoList;
    int representationKind;
    int maxSamplesPerWrite;
    jobject *javaSamples;
    jobject *javaInfos;
} VOZUVIJNIStreamWriter;

void *VOZUVIJNIConnection_create_stream_writer(void *connection, void *session,
                                               const QEL_RoutingServiceStreamInfo *streamInfo,
                                               const QEL_RoutingServiceProperties *properties,
                                               QEL_RoutingServiceEnvironment *env);
void VOZUVIJNIConnection_delete_stream_writer(void *connection, void *streamWriter, QEL_RoutingServiceEnvironment *env);
int VOZUVIJNIStreamWriter_write(void *streamWriter, const QEL_RoutingServiceSample *samples,
                                const QEL_RoutingServiceSampleInfo *infos, int count,
                                QEL_RoutingServiceEnvironment *env);
/* Makes the Java sample and info of one batch position when missing; true when both exist. */
bool VOZUVIJNIStreamWriter_prepareJavaSample(VOZUVIJNIStreamWriter *self, jobject *javaSample, jobject *javaInfo,
                                             JNIEnv *jenv, QEL_RoutingServiceEnvironment *env);
/* The global cache of a writer. */
const VOZUVIJNIGlobal *VOZUVIJNIStreamWriter_global(const VOZUVIJNIStreamWriter *self);

#endif
