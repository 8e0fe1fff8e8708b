// JVM host: creates or joins the process's JVM, looks up every Java identifier the bridge uses,
// attaches and detaches native threads, destroys what it made.
#include "jni_global.h"

#include "jni_stream_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/heap.h"
#include "vesk/core/log.h"
#include "vesk/core/osapi.h"
#include "vesk/core/thread.h"
#include "vesk/dds/domain.h"
#include "vesk/java/natives.h"
#include "vesk/core/string_util.h"

namespace {

// Tells fillCache how to resolve a row. CLASS also sets the class on which the member rows after
// it are looked up. CONSTANT has no name of its own: it reads the object held by the field found
// just before it.
enum class Kind { CLASS, METHOD, STATIC_METHOD, FIELD, STATIC_FIELD, CONSTANT };

// One lookup, with the target reduced to a byte offset. The compiler can't check that kind fits
// the C type of the field at that offset: CLASS rows need a jclass field, method rows a jmethodID,
// field rows a jfieldID and CONSTANT rows a jobject.
struct CacheRow {
    Kind kind;
    size_t offset;
    // Sort key for the lookups, separate from the list order that lays out the record. For example
    // typeCodeFactoryClass (step 64) is listed before typeCodeGetNative (step 63), yet
    // get_native_typecode must be looked up on TypeCode (step 62), not on the factory.
    int step;
    const char *className;
    const char *member;
    const char *signature;
    const char *failureText;
    bool describeFirst;
};

// Leaves the type argument unused, since only the record's declaration needs it. Both expansions
// come from one list, so offsetof always finds the field that the same row declared.
#define VOZUVIJNI_CACHE_ROW(kind, type, field, step, cls, member, sig, text, describe) \
    {Kind::kind, offsetof(VOZUVIJNIGlobal, field), step, cls, member, sig, text, describe},

const CacheRow kRows[] = {VOZUVIJNI_CACHE(VOZUVIJNI_CACHE_ROW)};

// Global references released at destruction, in this order.
const size_t kReleaseOrder[] = {
    offsetof(VOZUVIJNIGlobal, adapterClass),          offsetof(VOZUVIJNIGlobal, versionClass),
    offsetof(VOZUVIJNIGlobal, entityClass),           offsetof(VOZUVIJNIGlobal, connectionClass),
    offsetof(VOZUVIJNIGlobal, streamReaderClass),     offsetof(VOZUVIJNIGlobal, streamWriterClass),
    offsetof(VOZUVIJNIGlobal, listenerImplClass),     offsetof(VOZUVIJNIGlobal, streamInfoClass),
    offsetof(VOZUVIJNIGlobal, typeInfoClass),         offsetof(VOZUVIJNIGlobal, propertiesClass),
    offsetof(VOZUVIJNIGlobal, enumerationClass),      offsetof(VOZUVIJNIGlobal, discoveryConnectionClass),
    offsetof(VOZUVIJNIGlobal, dynamicDataClass),      offsetof(VOZUVIJNIGlobal, dynamicDataTypeSupportClass),
    offsetof(VOZUVIJNIGlobal, sampleInfoHelperClass), offsetof(VOZUVIJNIGlobal, dynamicDataHelperClass),
    offsetof(VOZUVIJNIGlobal, typeCodeClass),         offsetof(VOZUVIJNIGlobal, typeCodeFactoryClass),
    offsetof(VOZUVIJNIGlobal, dynamicDataPropertyDefault), offsetof(VOZUVIJNIGlobal, typePropertyDefault),
    offsetof(VOZUVIJNIGlobal, arrayListClass),        offsetof(VOZUVIJNIGlobal, listClass),
    offsetof(VOZUVIJNIGlobal, sampleInfoClass),       offsetof(VOZUVIJNIGlobal, throwableClass),
};

// Null name and group leave the attached thread with the JVM's defaults. Not const, because
// AttachCurrentThread takes a plain void pointer.
JavaVMAttachArgs kAttachArgs = {VOZUVI_JNI_VERSION, nullptr, nullptr};

// Process-wide key of the threads the bridge attached itself (value: the thread's JNIEnv).
QELOsapiThreadTssKey g_threadAttachmentKey = 0;
// Guards the creation of g_threadAttachmentKey, where 0 means not created yet. The key is shared
// by the whole process, so it serves more than one VOZUVIJNIGlobal.
std::mutex g_keyMutex;

// Returns a reference so that callers can store into the field as well as read and null it. T is
// taken on trust: the offset must come from offsetof on a field of a matching JNI type.
template <typename T>
T &fieldAt(VOZUVIJNIGlobal *self, size_t offset)
{
    return *reinterpret_cast<T *>(reinterpret_cast<char *>(self) + offset);
}

// A failed FindClass or Get...ID leaves a Java exception pending, and most JNI functions must not
// be called until it is cleared. Printing has to come before ExceptionClear, which discards the
// exception; the clear has no effect when nothing is pending.
void failWith(const char *text, bool describe, JNIEnv *env)
{
    if (describe && env->ExceptionCheck()) {
        env->ExceptionDescribe();
    }
    env->ExceptionClear();
    VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, text);
}

// Looks every identifier up in step order; false at the first one missing.
bool fillCache(VOZUVIJNIGlobal *self, JNIEnv *env)
{
    std::vector<const CacheRow *> rows;
    for (const CacheRow &row : kRows) {
        rows.push_back(&row);
    }
    // Puts each class before its members whatever the list order; rows with equal steps would keep
    // their list order.
    std::stable_sort(rows.begin(), rows.end(), [](const CacheRow *a, const CacheRow *b) { return a->step < b->step; });
    // Null until the first CLASS row has run, so the lowest step must belong to a class; here step
    // 1 is Adapter.
    jclass current = nullptr;
    jfieldID lastStaticField = nullptr;
    for (const CacheRow *row : rows) {
        switch (row->kind) {
        case Kind::CLASS: {
            // When native code calls with no Java method beneath it, FindClass searches the system
            // class loader, so the adapter classes have to be on the JVM's own class path.
            jobject local = env->FindClass(row->className);
            if (local == nullptr) {
                failWith(row->failureText, row->describeFirst, env);
                return false;
            }
            // A local reference would die with the frame opened in VOZUVIJNIGlobal_new and is tied
            // to one thread. The global one can be used from other threads and keeps the class
            // loaded, which the member IDs need.
            jobject global = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(env, &local);
            if (global == nullptr) {
                // The helper leaves the local reference in place when it fails, so it is dropped
                // here.
                env->DeleteLocalRef(local);
                std::string text = std::string("error getting class ") + row->className;
                failWith(text.c_str(), false, env);
                return false;
            }
            current = static_cast<jclass>(global);
            // Stored at once, so that if a later row fails VOZUVIJNIGlobal_destroy finds this
            // reference and releases it.
            fieldAt<jclass>(self, row->offset) = current;
            break;
        }
        case Kind::METHOD:
        case Kind::STATIC_METHOD: {
            // Constructors go through GetMethodID too, under the name <init> and with a V return
            // type. The resulting IDs are not references and are never released.
            jmethodID id = row->kind == Kind::METHOD ? env->GetMethodID(current, row->member, row->signature)
                                                     : env->GetStaticMethodID(current, row->member, row->signature);
            if (id == nullptr) {
                failWith(row->failureText, row->describeFirst, env);
                return false;
            }
            fieldAt<jmethodID>(self, row->offset) = id;
            break;
        }
        case Kind::FIELD:
        case Kind::STATIC_FIELD: {
            jfieldID id = row->kind == Kind::FIELD ? env->GetFieldID(current, row->member, row->signature)
                                                   : env->GetStaticFieldID(current, row->member, row->signature);
            if (id == nullptr) {
                failWith(row->failureText, row->describeFirst, env);
                return false;
            }
            fieldAt<jfieldID>(self, row->offset) = id;
            // Plain FIELD rows set this as well, so a CONSTANT row must take the step directly
            // after its own STATIC_FIELD row. Steps 50 and 51 (TYPE_PROPERTY_DEFAULT) and 54 and
            // 55 (PROPERTY_DEFAULT) keep to that.
            lastStaticField = id;
            break;
        }
        case Kind::CONSTANT: {
            jobject local = env->GetStaticObjectField(current, lastStaticField);
            // A static field that exists but holds null counts as a failure as well; no exception
            // need be pending then.
            if (local == nullptr) {
                failWith(row->failureText, row->describeFirst, env);
                return false;
            }
            jobject global = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(env, &local);
            if (global == nullptr) {
                env->DeleteLocalRef(local);
                failWith("error getting constant object", false, env);
                return false;
            }
            fieldAt<jobject>(self, row->offset) = global;
            break;
        }
        }
    }
    return true;
}

void debugOptions(const JavaVMInitArgs &args)
{
    VOZUVIJNI_debug(&QEL_LOG_ANY_s, "Creating JavaVM");
    if (args.nOptions > 0) {
        std::string text = "JavaVM options:\n";
        for (jint i = 0; i < args.nOptions; ++i) {
            text += "   ";
            text += args.options[i].optionString;
            text += "\n";
        }
        VOZUVIJNI_debug(&QEL_LOG_ANY_s, text.c_str());
    }
}

// Creates the JVM with the class-path option first, then the given options.
bool createJvm(VOZUVIJNIGlobal *self, const DDS_StringSeq *classPath, const DDS_StringSeq *options, JNIEnv **env,
               char **classPathOption)
{
    *classPathOption = VOZUVIJNICommon_generateClassPathProperty(classPath);
    DDS_Long optionCount = DDS_StringSeq_get_length(options);
    std::vector<JavaVMOption> vmOptions;
    vmOptions.reserve((size_t)optionCount + 1);
    // Null means that no class path was configured, and the JVM then starts without this option.
    if (*classPathOption != nullptr) {
        // JavaVMOption keeps only the pointer, so the string has to outlive the JNI_CreateJavaVM
        // call; VOZUVIJNIGlobal_new frees it afterwards.
        vmOptions.push_back(JavaVMOption{*classPathOption, nullptr});
    }
    for (DDS_Long i = 0; i < optionCount; ++i) {
        char **option = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(options), i);
        if (option != nullptr && *option != nullptr) {
            vmOptions.push_back(JavaVMOption{*option, nullptr});
        }
    }
    JavaVMInitArgs args;
    args.version = VOZUVI_JNI_VERSION;
    args.nOptions = (jint)vmOptions.size();
    args.options = vmOptions.data();
    // With JNI_FALSE one option unknown to the JVM makes the whole creation fail instead of being
    // skipped.
    args.ignoreUnrecognized = JNI_FALSE;
    debugOptions(args);
    void *envOut = nullptr;
    // On success the calling thread becomes attached to the new JVM, and envOut is its
    // environment.
    jint result = JNI_CreateJavaVM(&self->jvm, &envOut, &args);
    *env = static_cast<JNIEnv *>(envOut);
    if (result < 0 || *env == nullptr) {
        char text[128];
        std::snprintf(text, sizeof(text), "%s: Error creating JavaVM (%d)\n", "VOZUVIJNIGlobal_new", (int)result);
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, text);
        // With a null jvm VOZUVIJNIGlobal_getEnv returns null, so the cleanup in
        // VOZUVIJNIGlobal_destroy touches no JVM and just frees the record.
        self->jvm = nullptr;
        return false;
    }
    return true;
}

}  // namespace

jobject VOZUVIJNICommon_newGlobalRefReplacingLocalRef(JNIEnv *env, jobject *localRef)
{
    // The global reference is made before the local one goes, so the object stays reachable
    // throughout. On failure *localRef is left as it was and still belongs to the caller.
    jobject global = env->NewGlobalRef(*localRef);
    if (global == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "global reference");
        VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "global reference");
        return nullptr;
    }
    env->DeleteLocalRef(*localRef);
    *localRef = nullptr;
    return global;
}

// With CLASSPATH=/x and the entries a.jar and b.jar the result is
// -Djava.class.path=/x:a.jar:b.jar. A third entry c.jar shuts the variable out and gives
// -Djava.class.path=a.jar:b.jar:c.jar.
char *VOZUVIJNICommon_generateClassPathProperty(const DDS_StringSeq *classPath)
{
    static const char kPrefix[] = "-Djava.class.path=";
    DDS_Long n = DDS_StringSeq_get_length(classPath);
    // An empty list ends here, before CLASSPATH is read, so the variable alone never produces an
    // option.
    if (n == 0) {
        VOZUVIJNI_warn(&QEL_LOG_ANY_s, "No class path defined");
        return nullptr;
    }
    std::string classPathVariable;
    // Only lists of one or two entries are extended with CLASSPATH; longer ones are taken as they
    // are.
    if (n <= 2) {
        char buffer[4096];
        if (QELOsapi_envVarOrFileGet(buffer, sizeof(buffer), "CLASSPATH") && buffer[0] != '\0') {
            classPathVariable = buffer;
        }
        // With CLASSPATH unset the configured entries alone make the option: they are never
        // dropped.
    }
    std::string text = kPrefix;
    if (!classPathVariable.empty()) {
        text += classPathVariable;
        text += ":";
    }
    for (DDS_Long i = 0; i < n; ++i) {
        char **entry = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(classPath), i);
        if (i > 0) {
            text += ":";
        }
        // A null entry adds no text but its separator is already written, so a, null, b becomes
        // a::b.
        if (entry != nullptr && *entry != nullptr) {
            text += *entry;
        }
    }
    char *result = DDS_String_dup(text.c_str());
    if (result == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "class path string");
    }
    return result;
}

JNIEnv *VOZUVIJNIGlobal_getEnv(const VOZUVIJNIGlobal *self)
{
    if (self == nullptr || self->jvm == nullptr) {
        return nullptr;
    }
    void *env = nullptr;
    // GetEnv answers JNI_EDETACHED for a thread unknown to the JVM; that and an unsupported
    // version both end up as null here.
    if (self->jvm->GetEnv(&env, VOZUVI_JNI_VERSION) != JNI_OK) {
        return nullptr;
    }
    return static_cast<JNIEnv *>(env);
}

void VOZUVIJNI_fail(QEL_RoutingServiceEnvironment *env, const char *text)
{
    VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, text);
    // Passed as an argument, not as the format, so a percent sign inside text is kept literally.
    QEL_RoutingServiceEnvironment_set_error(env, "%s", text);
}

bool VOZUVIJNI_clearException(JNIEnv *jenv)
{
    if (jenv == nullptr || !jenv->ExceptionCheck()) {
        return false;
    }
    // Describing must come first, because nothing is left to print once the exception is cleared.
    jenv->ExceptionDescribe();
    jenv->ExceptionClear();
    return true;
}

// Belongs directly after a JNI call that may throw, before the next JNI call and before that
// call's result is used.
bool VOZUVIJNI_exceptionFails(JNIEnv *jenv, QEL_RoutingServiceEnvironment *env, const char *text)
{
    if (!VOZUVIJNI_clearException(jenv)) {
        return false;
    }
    VOZUVIJNI_fail(env, text);
    return true;
}

VOZUVIJNIGlobal *VOZUVIJNIGlobal_new(const DDS_StringSeq *classPath, const DDS_StringSeq *options, int verbosity,
                                     int ownership)
{
    // Set before anything else, so that the messages logged further down already follow the
    // requested verbosity.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                verbosity);
    VOZUVIJNIGlobal *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIGlobal)) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "error creating global");
        return nullptr;
    }
    // The zeros let VOZUVIJNIGlobal_destroy work on a half-filled record: it skips null
    // references, and a null jvm gives it no environment.
    std::memset(self, 0, sizeof(*self));
    self->ownsJvm = 0;
    char *classPathOption = nullptr;
    JNIEnv *env = nullptr;
    bool ok = true;
    JavaVM *running = nullptr;
    jsize count = 0;
    // Room for a single JVM is enough, as only the first one found would be used.
    if (JNI_GetCreatedJavaVMs(&running, 1, &count) == JNI_OK && count >= 1) {
        VOZUVIJNI_warn(&QEL_LOG_ANY_s, "A Java VM was already created in this process - it will be reused");
        // The running JVM keeps the settings it was started with: classPath and options are not
        // used on this branch.
        self->jvm = running;
        // Does not attach, so reusing a JVM succeeds only when the calling thread is already
        // attached to it.
        env = VOZUVIJNIGlobal_getEnv(self);
        if (env == nullptr) {
            VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "error getting environment");
            ok = false;
        }
        self->ownsJvm = ownership == 2 ? 1 : 0;
    } else {
        ok = createJvm(self, classPath, options, &env, &classPathOption);
        if (ok) {
            self->ownsJvm = ownership == 1 ? 0 : 1;
        }
    }
    if (ok) {
        // Collects the local references of the lookups. The frame ends with this block, before
        // VOZUVIJNIGlobal_destroy can run below and possibly take the JVM down, because popping it
        // needs a live environment.
        VOZUVIJNILocalFrame frame(env);
        // The cache is filled first, since the registration is handed the record. The && stops at
        // the first step that fails.
        ok = fillCache(self, env) && VOZUVIJNIStreamReaderListener_registerNatives(self, env);
        if (ok && !QELJava_registerNatives(env)) {
            VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "register the natives of the middleware's Java classes");
            ok = false;
        }
    }
    if (classPathOption != nullptr) {
        DDS_String_free(classPathOption);
    }
    if (!ok) {
        // Releases whatever was cached so far and, if ownsJvm was already set, destroys the JVM
        // too.
        VOZUVIJNIGlobal_destroy(self);
        return nullptr;
    }
    return self;
}

void VOZUVIJNIGlobal_destroy(VOZUVIJNIGlobal *self)
{
    if (self == nullptr) {
        return;
    }
    // The calling thread must be attached. Otherwise the record is still freed, but its global
    // references stay and an owned JVM keeps running.
    JNIEnv *env = VOZUVIJNIGlobal_getEnv(self);
    if (env != nullptr) {
        // Must name each class and constant in the cache, currently 22 classes and 2 constants;
        // one left out would stay referenced after the record is gone.
        for (size_t offset : kReleaseOrder) {
            jobject &ref = fieldAt<jobject>(self, offset);
            if (ref != nullptr) {
                env->DeleteGlobalRef(ref);
                ref = nullptr;
            }
        }
        if (self->ownsJvm) {
            VOZUVIJNI_debug(&QEL_LOG_ANY_s, "Destroying Java VM");
            // Comes after the references are deleted, because env is of no use once the JVM is
            // gone. DestroyJavaVM waits until no other non-daemon thread is left, and
            // AttachCurrentThread attaches threads as non-daemon, so one that was never detached
            // holds this call up.
            self->jvm->DestroyJavaVM();
            VOZUVIJNI_debug(&QEL_LOG_ANY_s, "Java VM destroyed");
        }
    }
    QELOsapiHeap_freeStructure(self);
}

JNIEnv *VOZUVIJNIGlobal_attachCurrentThreadP(VOZUVIJNIGlobal *self)
{
    if (self == nullptr || self->jvm == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    JNIEnv *env = VOZUVIJNIGlobal_getEnv(self);
    if (env != nullptr) {
        return env;  // a Java thread or one attached before: nothing to remember
    }
    void *attached = nullptr;
    if (self->jvm->AttachCurrentThread(&attached, &kAttachArgs) != JNI_OK || attached == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "attach native thread to JVM");
        return nullptr;
    }
    bool remembered = true;
    {
        std::lock_guard<std::mutex> lock(g_keyMutex);
        // Created by the first thread that needs it, under the lock, because two threads may
        // attach for the first time together.
        if (g_threadAttachmentKey == 0 &&
            !QELOsapiThread_createKey(&g_threadAttachmentKey, DDS_DomainParticipantFactory_get_tss_factoryI(
                                                                  DDS_DomainParticipantFactory_get_instance()))) {
            VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "initialize key");
            // Back to 0, so that the next attach tries again to create the key.
            g_threadAttachmentKey = 0;
            remembered = false;
        }
    }
    // Marks this thread as attached by the bridge. Threads that returned early above carry no such
    // mark, and VOZUVIJNIGlobal_detachCurrentThread leaves them alone.
    if (remembered && !QELOsapiThread_setTss(g_threadAttachmentKey, attached)) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "remember thread attachment");
        remembered = false;
    }
    if (!remembered) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "remember thread attachment");
        // Undoes the attachment: without its mark the later detach would skip this thread, and it
        // would stay attached.
        self->jvm->DetachCurrentThread();
        return nullptr;
    }
    VOZUVIJNI_debug(&QEL_LOG_ANY_s, "Thread attached to Java VM");
    return static_cast<JNIEnv *>(attached);
}

void VOZUVIJNIGlobal_detachCurrentThread(VOZUVIJNIGlobal *self)
{
    QELOsapiThreadTssKey key;
    {
        std::lock_guard<std::mutex> lock(g_keyMutex);
        key = g_threadAttachmentKey;
    }
    // No stored value means that the bridge did not attach this thread; detaching it would pull
    // the JVM away from a Java thread or from other native code that attached it.
    if (self == nullptr || self->jvm == nullptr || key == 0 || QELOsapiThread_getTss(key) == nullptr) {
        VOZUVIJNI_info(&QEL_LOG_ANY_s, "native thread not attached to Java VM");
        return;
    }
    jint result = self->jvm->DetachCurrentThread();
    // Cleared even when the detach failed, so a second call takes the early return and no stale
    // environment pointer is kept.
    if (!QELOsapiThread_setTss(key, nullptr)) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "forget thread attachment");
    }
    if (result != JNI_OK) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "detach native thread from Java VM");
    } else {
        VOZUVIJNI_debug(&QEL_LOG_ANY_s, "Thread dettached from Java VM");
    }
}
