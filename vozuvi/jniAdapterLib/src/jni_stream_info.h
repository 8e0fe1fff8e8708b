/* Conversions between the engine's native records (stream descriptions, property lists, samples,
 * sample infos) and their Java objects. They own nothing they are given; Java results are local
 * references of the caller's frame. Failures are logged and recorded in the environment. */
#ifndef VOZUVI_JNI_STREAM_INFO_H
#define VOZUVI_JNI_STREAM_INFO_H

#include "jni_global.h"

jobject VOZUVIJNIStreamInfo_createJavaTypeCode(const VOZUVIJNIGlobal *global, JNIEnv *jenv, void *nativeTypeCode,
                                               QEL_RoutingServiceEnvironment *env);
jobject VOZUVIJNIStreamInfo_createJavaStreamInfo(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                                 const QEL_RoutingServiceStreamInfo *info, jobject javaRepresentation,
                                                 QEL_RoutingServiceEnvironment *env);
jobject VOZUVIJNIStreamInfo_createJavaProperties(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                                 const QEL_RoutingServiceProperties *properties,
                                                 QEL_RoutingServiceEnvironment *env);
/* The Java property list of `properties`, or null without a list; false (error recorded) when the
 * conversion failed. */
bool VOZUVIJNIStreamInfo_javaPropertiesOrNull(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                              const QEL_RoutingServiceProperties *properties,
                                              QEL_RoutingServiceEnvironment *env, jobject *out);
bool VOZUVIJNIStreamInfo_streamInfoJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                QEL_RoutingServiceStreamInfo *info, QEL_RoutingServiceEnvironment *env);
bool VOZUVIJNIStreamInfo_sampleInfoJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                void *nativeInfo, QEL_RoutingServiceEnvironment *env);
bool VOZUVIJNIStreamInfo_dynamicDataJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaSample,
                                                 void *nativeSample, QEL_RoutingServiceEnvironment *env);
struct VOZUVIJNIStreamWriter;
/* A new Java sample of the writer's type (local reference), or null. */
jobject VOZUVIJNIStreamInfo_createJavaDynamicData(const struct VOZUVIJNIStreamWriter *writer,
                                                  QEL_RoutingServiceEnvironment *env);
bool VOZUVIJNIStreamInfo_dynamicDataNativeToJava(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaSample,
                                                 const void *nativeSample, QEL_RoutingServiceEnvironment *env);
bool VOZUVIJNIStreamInfo_sampleInfoNativeToJava(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                const void *nativeInfo, QEL_RoutingServiceEnvironment *env);

/* A Java string of `text` (null stays null; "" when `emptyForNull`). */
jstring VOZUVIJNI_newString(JNIEnv *jenv, const char *text, bool emptyForNull = false);

#endif
