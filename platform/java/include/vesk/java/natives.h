/* The native methods of the middleware's Java classes ("veskjava.jar"):
 *  - lurvek.dds.dynamicdata.DynamicData: a native DDS_DynamicData made with the Java type code's
 *    native type code, freed by the Java object's cleaner; get and set of primitive and string
 *    members by name;
 *  - DynamicDataHelper.push_to_nativeI / pull_from_nativeI: whole-sample copies between a Java
 *    sample and the DDS_DynamicData at an address (DDS_DynamicData_copy);
 *  - SampleInfoHelper.push_to_nativeI / pull_from_nativeI: copies between a Java SampleInfo and
 *    the DDS_SampleInfo at an address (the Java object keeps the whole native record, so a round
 *    trip keeps every member).
 * Every copy checks its arguments first: a zero address, a null object or a native sample whose
 * type differs from the Java sample's throws IllegalArgumentException and writes nothing.
 *
 * The JVM finds natives only in libraries loaded from Java or through RegisterNatives: a process
 * that runs a JVM calls QELJava_registerNatives once with an attached thread's environment. */
#ifndef VESK_JAVA_NATIVES_H
#define VESK_JAVA_NATIVES_H

#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the natives of the four classes; false (exception cleared) when a class or member is
 * missing. The field ids it needs are kept for the process's life. */
jboolean QELJava_registerNatives(JNIEnv *env);

#ifdef __cplusplus
}
#endif

#endif
