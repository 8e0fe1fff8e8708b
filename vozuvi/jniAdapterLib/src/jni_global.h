/* The Java adapter bridge's host side: the JVM record with every Java class, method, field and
 * constant the bridge uses, looked up once; thread attachment; shared JNI helpers. */
#ifndef VOZUVI_JNI_GLOBAL_H
#define VOZUVI_JNI_GLOBAL_H

#include <jni.h>

#include "basrel/basrel.h"
#include "basrel/log.h"
#include "vesk/types/sequence.h"

#if defined(PONTIC_BUILD)
/* Marks the functions that must stay visible to users of the shared library even when it is built
   with hidden symbols by default. Code that merely includes the header, without PONTIC_BUILD, gets
   plain declarations. */
#define PONTIC_API __attribute__((visibility("default")))
#else
#define PONTIC_API
#endif

/* One version for three uses that belong together: the arguments that create the JVM, the
   arguments that attach a thread, and the GetEnv query. A JVM that does not support it makes
   GetEnv fail, which VOZUVIJNIGlobal_getEnv reports as null, just as for a detached thread.
   PushLocalFrame, PopLocalFrame and ExceptionCheck, which the bridge relies on, entered JNI with
   this version. */
#define VOZUVI_JNI_VERSION JNI_VERSION_1_2
/* Passed by the four macros below, so that each message of the bridge carries the same submodule. */
#define VOZUVI_JNI_SUBMODULE VOZUVI_SUBMODULE_MASK_JAVA_BRIDGE

/* tmpl is a pointer to a message template, and the values to fill in follow it. The ## before
   __VA_ARGS__, a GNU extension, removes the comma when no value follows, so a template without
   values also compiles. Text made at run time should be passed as a value, as in
   VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, text). */
#define VOZUVIJNI_error(tmpl, ...) QELLog_error(&VOZUVILog_g_module, VOZUVI_JNI_SUBMODULE, tmpl, ##__VA_ARGS__)
#define VOZUVIJNI_warn(tmpl, ...) QELLog_warn(&VOZUVILog_g_module, VOZUVI_JNI_SUBMODULE, tmpl, ##__VA_ARGS__)
/* The names differ from the logger's own from here on: info goes to QELLog_local and debug to
   QELLog_content. */
#define VOZUVIJNI_info(tmpl, ...) QELLog_local(&VOZUVILog_g_module, VOZUVI_JNI_SUBMODULE, tmpl, ##__VA_ARGS__)
#define VOZUVIJNI_debug(tmpl, ...) QELLog_content(&VOZUVILog_g_module, VOZUVI_JNI_SUBMODULE, tmpl, ##__VA_ARGS__)

/* The cached identifiers, in the record's field order:
 * X(kind, C type, field, lookup step, Java class, member, JNI signature, failure text,
 *   print the pending exception first). A member is looked up on the class of the nearest class
 * row before it in step order; a constant reads the static field row just before it. */
#define VOZUVIJNI_CACHE(X)                                                                                          \
    X(CLASS, jclass, adapterClass, 1, "lurvek/routingservice/adapter/Adapter", nullptr, nullptr,                    \
      "error finding Adapter class", true)                                                                          \
    X(METHOD, jmethodID, adapterCreateConnection, 2, nullptr, "createConnection",                                   \
      "(Ljava/lang/String;Ljava/lang/String;Llurvek/routingservice/adapter/StreamReaderListener;"                   \
      "Llurvek/routingservice/adapter/StreamReaderListener;Ljava/util/Properties;)"                                 \
      "Llurvek/routingservice/adapter/Connection;",                                                                 \
      "error getting adapter create connection method", false)                                                      \
    X(METHOD, jmethodID, adapterDeleteConnection, 3, nullptr, "deleteConnection",                                   \
      "(Llurvek/routingservice/adapter/Connection;)V", "error getting adapter delete connection method", false)     \
    X(METHOD, jmethodID, adapterGetVersion, 4, nullptr, "getVersion",                                               \
      "()Llurvek/routingservice/adapter/infrastructure/Version;", "error getting Adapter.getVersion method", true)  \
    X(CLASS, jclass, versionClass, 5, "lurvek/routingservice/adapter/infrastructure/Version", nullptr, nullptr,     \
      "error finding Version class", true)                                                                          \
    X(METHOD, jmethodID, versionGetMajor, 6, nullptr, "getMajorNumber", "()I",                                      \
      "error getting Version.getMajorNumber method", false)                                                         \
    X(METHOD, jmethodID, versionGetMinor, 7, nullptr, "getMinorNumber", "()I",                                      \
      "error getting Version.getMinorNumber method", false)                                                         \
    X(METHOD, jmethodID, versionGetRelease, 8, nullptr, "getReleaseNumber", "()I",                                  \
      "error getting Version.getReleaseNumber method", false)                                                       \
    X(METHOD, jmethodID, versionGetRevision, 9, nullptr, "getRevisionNumber", "()I",                                \
      "error getting Version.getRevisionNumber method", false)                                                      \
    X(CLASS, jclass, entityClass, 10, "lurvek/routingservice/adapter/Entity", nullptr, nullptr,                     \
      "error finding Entity class", true)                                                                           \
    X(METHOD, jmethodID, entityUpdate, 11, nullptr, "update", "(Ljava/util/Properties;)V",                          \
      "error getting Entity.update() method", false)                                                                \
    X(CLASS, jclass, connectionClass, 12, "lurvek/routingservice/adapter/Connection", nullptr, nullptr,             \
      "error finding Connection class", false)                                                                      \
    X(METHOD, jmethodID, connectionCreateSession, 13, nullptr, "createSession",                                     \
      "(Ljava/util/Properties;)Llurvek/routingservice/adapter/Session;",                                            \
      "error getting Connection.createSession method", false)                                                       \
    X(METHOD, jmethodID, connectionDeleteSession, 14, nullptr, "deleteSession",                                     \
      "(Llurvek/routingservice/adapter/Session;)V", "error getting Connection.deleteSession method", false)         \
    X(METHOD, jmethodID, connectionCreateStreamReader, 15, nullptr, "createStreamReader",                           \
      "(Llurvek/routingservice/adapter/Session;Llurvek/routingservice/adapter/infrastructure/StreamInfo;"           \
      "Ljava/util/Properties;Llurvek/routingservice/adapter/StreamReaderListener;)"                                 \
      "Llurvek/routingservice/adapter/StreamReader;",                                                               \
      "error getting Connection.createStreamReader method", false)                                                  \
    X(METHOD, jmethodID, connectionDeleteStreamReader, 16, nullptr, "deleteStreamReader",                           \
      "(Llurvek/routingservice/adapter/StreamReader;)V", "error getting Connection.deleteStreamReader method",      \
      false)                                                                                                        \
    X(METHOD, jmethodID, connectionCreateStreamWriter, 17, nullptr, "createStreamWriter",                           \
      "(Llurvek/routingservice/adapter/Session;Llurvek/routingservice/adapter/infrastructure/StreamInfo;"           \
      "Ljava/util/Properties;)Llurvek/routingservice/adapter/StreamWriter;",                                        \
      "error getting Connection.createStreamWriter method", false)                                                  \
    X(METHOD, jmethodID, connectionDeleteStreamWriter, 18, nullptr, "deleteStreamWriter",                           \
      "(Llurvek/routingservice/adapter/StreamWriter;)V", "error getting Connection.deleteStreamWriter method",      \
      false)                                                                                                        \
    X(METHOD, jmethodID, connectionToString, 19, nullptr, "toString", "()Ljava/lang/String;",                       \
      "error getting Connection.toString method", false)                                                            \
    X(CLASS, jclass, streamReaderClass, 20, "lurvek/routingservice/adapter/StreamReader", nullptr, nullptr,         \
      "error finding StreamReader class", false)                                                                    \
    X(METHOD, jmethodID, streamReaderRead, 21, nullptr, "read", "(Ljava/util/List;Ljava/util/List;)V",              \
      "error getting StreamReader.read method", false)                                                              \
    X(METHOD, jmethodID, streamReaderReturnLoan, 22, nullptr, "returnLoan", "(Ljava/util/List;Ljava/util/List;)V",  \
      "error getting StreamReader.returnLoan method", false)                                                        \
    X(CLASS, jclass, streamWriterClass, 23, "lurvek/routingservice/adapter/StreamWriter", nullptr, nullptr,         \
      "error finding stream writer class", false)                                                                   \
    X(METHOD, jmethodID, streamWriterWrite, 24, nullptr, "write", "(Ljava/util/List;Ljava/util/List;)I",            \
      "error getting stream writer write method", false)                                                            \
    X(CLASS, jclass, listenerImplClass, 25, "lurvek/routingservice/adapter/internal/StreamReaderListenerImpl",      \
      nullptr, nullptr, "error finding stream reader listener class", false)                                        \
    X(METHOD, jmethodID, listenerImplInit, 26, nullptr, "<init>", "(J)V", "error getting reader listener constructor", \
      false)                                                                                                        \
    X(CLASS, jclass, streamInfoClass, 27, "lurvek/routingservice/adapter/infrastructure/StreamInfo", nullptr,       \
      nullptr, "error finding stream info class", false)                                                            \
    X(METHOD, jmethodID, streamInfoInit, 28, nullptr, "<init>",                                                     \
      "(Ljava/lang/String;Llurvek/routingservice/adapter/infrastructure/TypeInfo;Z)V",                              \
      "error getting reader info constructor", false)                                                               \
    X(METHOD, jmethodID, streamInfoGetStreamName, 29, nullptr, "getStreamName", "()Ljava/lang/String;",             \
      "error getting StreamInfo.getStreamName method", false)                                                       \
    X(METHOD, jmethodID, streamInfoGetTypeInfo, 30, nullptr, "getTypeInfo",                                         \
      "()Llurvek/routingservice/adapter/infrastructure/TypeInfo;", "error getting StreamInfo.getTypeInfo method",   \
      false)                                                                                                        \
    X(METHOD, jmethodID, streamInfoIsDisposed, 31, nullptr, "isDisposed", "()Z",                                    \
      "error getting StreamInfo.isDisposed method", false)                                                          \
    X(CLASS, jclass, typeInfoClass, 32, "lurvek/routingservice/adapter/infrastructure/TypeInfo", nullptr, nullptr,  \
      "error finding type info class", false)                                                                       \
    X(METHOD, jmethodID, typeInfoInit, 33, nullptr, "<init>", "(Ljava/lang/String;Ljava/lang/Object;)V",            \
      "error getting type info constructor", false)                                                                 \
    X(METHOD, jmethodID, typeInfoGetTypeName, 34, nullptr, "getTypeName", "()Ljava/lang/String;",                   \
      "error getting type info method", false)                                                                      \
    X(METHOD, jmethodID, typeInfoGetTypeRepresentation, 35, nullptr, "getTypeRepresentation",                       \
      "()Ljava/lang/Object;", "error getting type info method", false)                                              \
    X(CLASS, jclass, propertiesClass, 36, "java/util/Properties", nullptr, nullptr, "error finding properties class", \
      false)                                                                                                        \
    X(METHOD, jmethodID, propertiesInit, 37, nullptr, "<init>", "()V", "error getting properties constructor",      \
      false)                                                                                                        \
    X(METHOD, jmethodID, propertiesClear, 38, nullptr, "clear", "()V", "error getting properties clear method",     \
      false)                                                                                                        \
    X(METHOD, jmethodID, propertiesSetProperty, 39, nullptr, "setProperty",                                         \
      "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;", "error getting properties set method", false)     \
    X(METHOD, jmethodID, propertiesPropertyNames, 41, nullptr, "propertyNames", "()Ljava/util/Enumeration;",        \
      "error getting properties property names method", false)                                                      \
    X(METHOD, jmethodID, propertiesGetProperty, 40, nullptr, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", \
      "error getting properties get method", false)                                                                 \
    X(METHOD, jmethodID, propertiesSize, 42, nullptr, "size", "()I", "error getting properties get size method",    \
      false)                                                                                                        \
    X(CLASS, jclass, enumerationClass, 43, "java/util/Enumeration", nullptr, nullptr, "error finding enumeration class", \
      false)                                                                                                        \
    X(METHOD, jmethodID, enumerationHasMoreElements, 44, nullptr, "hasMoreElements", "()Z",                         \
      "error getting enum has more elements  method", false)                                                        \
    X(METHOD, jmethodID, enumerationNextElement, 45, nullptr, "nextElement", "()Ljava/lang/Object;",                \
      "error getting enum next eleemnt method", false)                                                              \
    X(CLASS, jclass, discoveryConnectionClass, 46, "lurvek/routingservice/adapter/DiscoveryConnection", nullptr,    \
      nullptr, "error finding DiscoveryConnection class", false)                                                    \
    X(METHOD, jmethodID, discoveryGetInputReader, 47, nullptr, "getInputStreamDiscoveryReader",                     \
      "()Llurvek/routingservice/adapter/StreamReader;",                                                             \
      "error getting DiscoveryConnection.getInputStreamDiscoveryReader method", false)                              \
    X(METHOD, jmethodID, discoveryGetOutputReader, 48, nullptr, "getOutputStreamDiscoveryReader",                   \
      "()Llurvek/routingservice/adapter/StreamReader;",                                                             \
      "error getting DiscoveryConnection.getOutputStreamDiscoveryReader method", false)                             \
    X(CLASS, jclass, dynamicDataClass, 52, "lurvek/dds/dynamicdata/DynamicData", nullptr, nullptr,                  \
      "error finding dynamic data class", false)                                                                    \
    X(METHOD, jmethodID, dynamicDataInit, 53, nullptr, "<init>",                                                    \
      "(Llurvek/dds/typecode/TypeCode;Llurvek/dds/dynamicdata/DynamicDataProperty_t;)V", "error getting dynamic data", \
      false)                                                                                                        \
    X(STATIC_FIELD, jfieldID, dynamicDataPropertyDefaultField, 54, nullptr, "PROPERTY_DEFAULT",                     \
      "Llurvek/dds/dynamicdata/DynamicDataProperty_t;", "error getting property default field", false)              \
    X(CONSTANT, jobject, dynamicDataPropertyDefault, 55, nullptr, nullptr, nullptr,                                 \
      "error getting property default object", false)                                                               \
    X(CLASS, jclass, dynamicDataTypeSupportClass, 49, "lurvek/dds/dynamicdata/DynamicDataTypeSupport", nullptr,     \
      nullptr, "error finding dynamic data type support class", true)                                               \
    X(STATIC_FIELD, jfieldID, typePropertyDefaultField, 50, nullptr, "TYPE_PROPERTY_DEFAULT",                       \
      "Llurvek/dds/dynamicdata/DynamicDataTypeProperty_t;", "error getting type property default field", false)     \
    X(CONSTANT, jobject, typePropertyDefault, 51, nullptr, nullptr, nullptr,                                        \
      "error getting type property default object", false)                                                          \
    X(CLASS, jclass, sampleInfoHelperClass, 56, "lurvek/dds/subscription/SampleInfoHelper", nullptr, nullptr,       \
      "error finding sample info helper class", false)                                                              \
    X(STATIC_METHOD, jmethodID, sampleInfoPushToNative, 57, nullptr, "push_to_nativeI",                             \
      "(Llurvek/dds/subscription/SampleInfo;J)V", "error sample info push to native", false)                        \
    X(STATIC_METHOD, jmethodID, sampleInfoPullFromNative, 58, nullptr, "pull_from_nativeI",                         \
      "(Llurvek/dds/subscription/SampleInfo;J)V", "error sample info pull from native", false)                      \
    X(CLASS, jclass, dynamicDataHelperClass, 59, "lurvek/dds/dynamicdata/DynamicDataHelper", nullptr, nullptr,      \
      "error finding dynamic data helper class", false)                                                             \
    X(STATIC_METHOD, jmethodID, dynamicDataPushToNative, 60, nullptr, "push_to_nativeI",                            \
      "(Llurvek/dds/dynamicdata/DynamicData;J)V", "error dynamic data push to native", false)                       \
    X(STATIC_METHOD, jmethodID, dynamicDataPullFromNative, 61, nullptr, "pull_from_nativeI",                        \
      "(Llurvek/dds/dynamicdata/DynamicData;J)V", "error dynamic data pull from native", false)                     \
    X(CLASS, jclass, typeCodeClass, 62, "lurvek/dds/typecode/TypeCode", nullptr, nullptr,                           \
      "error finding type code helper class", false)                                                                \
    X(CLASS, jclass, typeCodeFactoryClass, 64, "lurvek/dds/typecode/TypeCodeFactory", nullptr, nullptr,             \
      "error finding type code factory helper class", false)                                                        \
    X(METHOD, jmethodID, typeCodeGetNative, 63, nullptr, "get_native_typecode", "()J",                              \
      "error get native type code method", false)                                                                   \
    X(STATIC_METHOD, jmethodID, typeCodeFactoryCreateFromNative, 65, nullptr, "create_tc_from_native",              \
      "(J)Llurvek/dds/typecode/TypeCode;", "error create tc from native method", false)                             \
    X(CLASS, jclass, arrayListClass, 66, "java/util/ArrayList", nullptr, nullptr, "error finding array list", false) \
    X(METHOD, jmethodID, arrayListInit, 67, nullptr, "<init>", "(I)V", "error array list constructor", false)       \
    X(CLASS, jclass, listClass, 68, "java/util/List", nullptr, nullptr, "error finding list", false)                \
    X(METHOD, jmethodID, listClear, 69, nullptr, "clear", "()V", "error array list clear", false)                   \
    X(METHOD, jmethodID, listAdd, 70, nullptr, "add", "(Ljava/lang/Object;)Z", "error array list add", false)       \
    X(METHOD, jmethodID, listSize, 71, nullptr, "size", "()I", "error array list size", false)                      \
    X(METHOD, jmethodID, listGet, 72, nullptr, "get", "(I)Ljava/lang/Object;", "error array list get", false)       \
    X(CLASS, jclass, sampleInfoClass, 73, "lurvek/dds/subscription/SampleInfo", nullptr, nullptr,                   \
      "error finding sample info", false)                                                                           \
    X(METHOD, jmethodID, sampleInfoInit, 74, nullptr, "<init>", "()V", "error sampleinfo constructor", false)       \
    X(FIELD, jfieldID, sampleInfoInstanceState, 75, nullptr, "instance_state", "I",                                 \
      "error getting sample info instance state field", false)                                                      \
    X(FIELD, jfieldID, sampleInfoValidData, 76, nullptr, "valid_data", "Z",                                         \
      "error getting sample info valid data field", false)                                                          \
    X(CLASS, jclass, throwableClass, 77, "java/lang/Throwable", nullptr, nullptr,                                   \
      "error finding java.lang.Throwable class", true)                                                              \
    X(METHOD, jmethodID, throwableGetMessage, 78, nullptr, "getMessage", "()Ljava/lang/String;",                    \
      "get Throwable.getMessage() method", false)

/* Turns one row into one member and uses only type and field: the first row becomes jclass
   adapterClass, the second jmethodID adapterCreateConnection. A new row therefore declares its
   field and gets its lookup in fillCache with no further edit, provided its step falls after the
   right class and before the next one. A new CLASS or CONSTANT row also needs an entry in
   kReleaseOrder in jni_global.cpp, since it holds a global reference that nothing else releases. */
#define VOZUVIJNI_CACHE_FIELD(kind, type, field, step, cls, member, sig, text, describe) type field;

/* One per routing-service instance; read-only once created. */
typedef struct VOZUVIJNIGlobal {
    /* Set either from the JVM found running in the process or from the one created by
       VOZUVIJNIGlobal_new. It can be used from different threads, unlike a JNIEnv, which belongs
       to one thread; so the record stores this pointer and asks for the environment on each use
       through VOZUVIJNIGlobal_getEnv. */
    JavaVM *jvm;
    /* When 1, VOZUVIJNIGlobal_destroy also destroys the JVM. The value combines the ownership
       argument with how the JVM was obtained. A JVM created by the call gives 1 for ownership 0, 0
       for 1 and 1 for 2; a reused one gives 0, 0 and 1. Any other ownership value acts like 0. It
       is set before the lookups, so a failure in them already follows it. */
    int ownsJvm;
    /* The class and constant members are global references owned by this record; the method and
       field IDs are plain handles that stay valid while those classes are loaded.
       VOZUVIJNIGlobal_new fails as a whole when one lookup fails, so in a record it returned none
       of these members is null. An ID taken from an interface such as java/util/List works on an
       object of any implementing class, because the Call...Method functions pick the
       implementation from the object itself. */
    VOZUVIJNI_CACHE(VOZUVIJNI_CACHE_FIELD)
} VOZUVIJNIGlobal;

/* The functions up to VESK_EXTERN_C_END carry PONTIC_API; the helpers declared after it do not.
   They cover a full life cycle: create the record once, attach and detach each native thread
   around its work, and destroy the record last. */
VESK_EXTERN_C_BEGIN

/* ownership: 0 destroy only a JVM this call created, 1 never, 2 always. */
PONTIC_API VOZUVIJNIGlobal *VOZUVIJNIGlobal_new(const DDS_StringSeq *classPath, const DDS_StringSeq *options,
                                                int verbosity, int ownership);
/* Accepts null. Call it from a thread attached to the JVM, after the other threads the bridge
   attached have detached: an owned JVM waits for them before it goes down. The record is freed in
   each case, so pointers to it, such as the one in VOZUVIJNIAdapter, must not be used afterwards,
   and neither may the classes and constants copied out of it. */
PONTIC_API void VOZUVIJNIGlobal_destroy(VOZUVIJNIGlobal *self);
/* Returns the environment of the calling thread, attaching the thread if needed, or null when that
   fails. The result must not be passed to another thread. Attachments are not counted: if one
   native thread attaches twice and detaches once, the first call attaches it, the second merely
   returns the same environment, and the single detach ends the attachment for both. Nested code
   should therefore leave the detach to the outermost caller. */
PONTIC_API JNIEnv *VOZUVIJNIGlobal_attachCurrentThreadP(VOZUVIJNIGlobal *self);
/* Acts on the calling thread alone, so each native thread has to detach itself; no thread can do
   it for another. On a thread that was already attached when it came to the bridge this logs a
   message and changes nothing, so it can be paired with the attach call without checking who
   attached first. After a real detach, the thread's JNIEnv and any local references it still holds
   are invalid. */
PONTIC_API void VOZUVIJNIGlobal_detachCurrentThread(VOZUVIJNIGlobal *self);

VESK_EXTERN_C_END

/* One "-Djava.class.path=..." option, or null; free with DDS_String_free. */
char *VOZUVIJNICommon_generateClassPathProperty(const DDS_StringSeq *classPath);
/* A global reference to *localRef's object; on success deletes the local one and nulls *localRef. */
jobject VOZUVIJNICommon_newGlobalRefReplacingLocalRef(JNIEnv *env, jobject *localRef);

/* The calling thread's JNI environment, or null (never attaches). */
JNIEnv *VOZUVIJNIGlobal_getEnv(const VOZUVIJNIGlobal *self);

/* Logs `text` at error level and records it as the environment's error ("%s"). */
void VOZUVIJNI_fail(QEL_RoutingServiceEnvironment *env, const char *text);
/* When a Java exception is pending: prints and clears it, then fails with `text`; returns true. */
bool VOZUVIJNI_exceptionFails(JNIEnv *jenv, QEL_RoutingServiceEnvironment *env, const char *text);
/* Prints and clears a pending Java exception; true when there was one. */
bool VOZUVIJNI_clearException(JNIEnv *jenv);

/* Keeps the local references a bridge call makes in one JNI frame, released when it ends: the
 * engine's threads are attached native threads that never return to Java, so their local
 * references would otherwise last for the thread's life. */
class VOZUVIJNILocalFrame {
public:
    /* A null env is allowed and makes the whole object do nothing. The capacity is the number of
       local references that JNI guarantees room for, not a limit to be enforced, so loops that
       create many references should still delete them as they go. Frames must end in the reverse
       order of their start and on the thread that began them, which a local variable in a block
       gives; don't keep an object of this class on the heap or share it between threads. */
    explicit VOZUVIJNILocalFrame(JNIEnv *env, jint capacity = 16) : env_(env)
    {
        /* PushLocalFrame returns 0 on success. On failure it returns a negative value with an
           OutOfMemoryError pending; pushed_ then stays false, and new local references land in
           whatever frame was current before. */
        pushed_ = env_ != nullptr && env_->PushLocalFrame(capacity) == 0;
    }
    /* Runs on early returns as well, so callers need no cleanup of their own for local references.
       PopLocalFrame is among the JNI functions allowed while an exception is pending, so leaving a
       block with an unhandled Java exception still ends the frame and keeps the exception. */
    ~VOZUVIJNILocalFrame()
    {
        if (pushed_) {
            env_->PopLocalFrame(nullptr);
        }
    }
    /* Ends the frame keeping `result` (returned as a local reference of the outer frame). */
    jobject popKeeping(jobject result)
    {
        /* Without a frame of its own the object has nothing to end, and result already lives in
           the outer frame, so it goes back unchanged. The same happens on a second call, which is
           only correct for a reference that belongs to the outer frame. */
        if (!pushed_) {
            return result;
        }
        /* Cleared so that the destructor does not pop again; a second pop would end the caller's
           frame and invalidate references the caller still uses. */
        pushed_ = false;
        /* The pop invalidates the reference passed in as result, along with the others made in the
           frame, and returns a new one to the same object. Callers must go on with the returned
           value; null simply gives null. */
        return env_->PopLocalFrame(result);
    }
    /* A copy would hold the same pushed_ flag, and the two destructors would pop two frames for
       one push. */
    VOZUVIJNILocalFrame(const VOZUVIJNILocalFrame &) = delete;
    VOZUVIJNILocalFrame &operator=(const VOZUVIJNILocalFrame &) = delete;

private:
    /* Borrowed, not owned, and valid only on the thread it was obtained on, which must stay
       attached until the frame has ended. */
    JNIEnv *env_;
    /* True only between a successful push and the matching pop, which keeps the two balanced on
       each path through the class. */
    bool pushed_ = false;
};

#endif
