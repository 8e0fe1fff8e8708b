// Conversions between native stream descriptions, property lists, samples and sample infos and
// their Java objects. Every call into Java is followed by an exception check.
#include "jni_stream_info.h"

#include <cstdint>

#include "jni_stream_writer.h"
#include "vesk/core/string_util.h"

namespace {

// Turns native records into Java objects and back, keeping no state of its own: classes and method
// ids come from the global, and failures go into env. Pointers travel to Java as jlong values made
// by address, and streamInfoJavaToNative turns one back into a pointer. Samples and sample infos
// are copied by static Java helpers that get the object and a native address, while stream infos
// and properties are built or read member by member. Elements that a Java adapter put into a list
// pass isA before a method id is used on them.
jlong address(const void *p)
{
    return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(p));
}

// Copies a Java string into a new middleware string (*out null for a null string).
bool copyJavaString(JNIEnv *jenv, jstring text, char **out)
{
    *out = nullptr;
    if (text == nullptr) {
        // This is success, not failure: a stream or type without a name is accepted, and only a
        // failed copy makes the caller give up.
        return true;
    }
    const char *chars = jenv->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) {
        // GetStringUTFChars gives null when the JVM runs out of memory and leaves an exception
        // pending. It is cleared because most JNI calls may not be made while one is pending.
        jenv->ExceptionClear();
        return false;
    }
    *out = DDS_String_dup(chars);
    // The characters belong to the JVM until they are released, so they are duplicated first and
    // released whether or not the duplicate could be made.
    jenv->ReleaseStringUTFChars(text, chars);
    return *out != nullptr;
}

// A static copy through one of the two helpers; false (with `text` recorded) on an exception.
bool helperCopy(JNIEnv *jenv, jclass helper, jmethodID method, jobject object, const void *nativeAddress,
                const char *text, QEL_RoutingServiceEnvironment *env)
{
    jenv->CallStaticVoidMethod(helper, method, object, address(nativeAddress));
    return !VOZUVIJNI_exceptionFails(jenv, env, text);
}

// Whether a Java adapter handed an object of the class the bridge reads it as: a native method
// or a method id of that class used on any other object is undefined behaviour in the JVM. False
// with `text` recorded otherwise.
bool isA(JNIEnv *jenv, jobject object, jclass type, const char *text, QEL_RoutingServiceEnvironment *env)
{
    // JNI counts a null reference as an instance of every class, so null passes this test. Callers
    // have to sort out null objects before they come here.
    if (jenv->IsInstanceOf(object, type)) {
        return true;
    }
    VOZUVIJNI_fail(env, text);
    return false;
}

}  // namespace

// Gives null for null text by default, or "" when `emptyForNull` is set; other text is converted
// as it stands. NewStringUTF expects modified UTF-8 ending in a zero byte. The result is a local
// reference.
jstring VOZUVIJNI_newString(JNIEnv *jenv, const char *text, bool emptyForNull)
{
    if (text == nullptr) {
        if (!emptyForNull) {
            return nullptr;
        }
        text = "";
    }
    return jenv->NewStringUTF(text);
}

jobject VOZUVIJNIStreamInfo_createJavaTypeCode(const VOZUVIJNIGlobal *global, JNIEnv *jenv, void *nativeTypeCode,
                                               QEL_RoutingServiceEnvironment *env)
{
    // The Java factory receives only the address of the native type code, so that pointer has to
    // be valid during the call.
    jobject result = jenv->CallStaticObjectMethod(global->typeCodeFactoryClass, global->typeCodeFactoryCreateFromNative,
                                                  address(nativeTypeCode));
    VOZUVIJNI_exceptionFails(jenv, env, "create java type code");
    if (result == nullptr) {
        VOZUVIJNI_fail(env, "error getting java type code object");
    }
    return result;
}

jobject VOZUVIJNIStreamInfo_createJavaStreamInfo(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                                 const QEL_RoutingServiceStreamInfo *info, jobject javaRepresentation,
                                                 QEL_RoutingServiceEnvironment *env)
{
    // The frame holds the two strings and the type info, which are needed only until the stream
    // info exists. popKeeping at the end carries that single reference out to the caller.
    VOZUVIJNILocalFrame frame(jenv);
    jstring typeName = VOZUVIJNI_newString(jenv, info->type_info.type_name);
    // `javaRepresentation` may be null: create_stream_reader passes null for a data format it does
    // not support.
    jobject typeInfo = jenv->NewObject(global->typeInfoClass, global->typeInfoInit, typeName, javaRepresentation);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    if (typeInfo == nullptr) {
        VOZUVIJNI_fail(env, "error getting cdr input stream object");
        return nullptr;
    }
    jstring streamName = VOZUVIJNI_newString(jenv, info->stream_name);
    jobject streamInfo = jenv->NewObject(global->streamInfoClass, global->streamInfoInit, streamName, typeInfo,
                                         info->disposed ? JNI_TRUE : JNI_FALSE);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    if (streamInfo == nullptr) {
        VOZUVIJNI_fail(env, "error getting cdr input stream object");
        return nullptr;
    }
    return frame.popKeeping(streamInfo);
}

jobject VOZUVIJNIStreamInfo_createJavaProperties(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                                 const QEL_RoutingServiceProperties *properties,
                                                 QEL_RoutingServiceEnvironment *env)
{
    jobject list = jenv->NewObject(global->propertiesClass, global->propertiesInit);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    if (list == nullptr) {
        VOZUVIJNI_fail(env, "error getting cdr input stream object");
        return nullptr;
    }
    // A null property list is treated like an empty one here. Callers that want Java to see null
    // instead go through javaPropertiesOrNull.
    DDS_Long count = properties != nullptr ? properties->count : 0;
    for (DDS_Long i = 0; i < count; ++i) {
        const QEL_RoutingServiceNameValue &pair = properties->properties[i];
        // Each pair's references are released at once: a long list makes no pile of them.
        VOZUVIJNILocalFrame frame(jenv, 4);
        // A null name or value on the native side reaches Java as an empty string.
        jstring name = VOZUVIJNI_newString(jenv, pair.name, true);
        jstring value = VOZUVIJNI_newString(jenv, pair.value, true);
        jenv->CallObjectMethod(list, global->propertiesSetProperty, name, value);
        if (VOZUVIJNI_exceptionFails(jenv, env, "create java type code")) {
            break;
        }
    }
    return list;
}

bool VOZUVIJNIStreamInfo_javaPropertiesOrNull(const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                                              const QEL_RoutingServiceProperties *properties,
                                              QEL_RoutingServiceEnvironment *env, jobject *out)
{
    *out = nullptr;
    // No list is a valid case and returns true with *out null, so callers must test the result and
    // not *out to detect a failure.
    if (properties == nullptr) {
        return true;
    }
    *out = VOZUVIJNIStreamInfo_createJavaProperties(global, jenv, properties, env);
    return *out != nullptr;
}

bool VOZUVIJNIStreamInfo_streamInfoJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                QEL_RoutingServiceStreamInfo *info, QEL_RoutingServiceEnvironment *env)
{
    static const char kFailure[] = "create sample info native to java";
    if (!isA(jenv, javaInfo, global->streamInfoClass, "stream list element is not a StreamInfo", env)) {
        return false;
    }
    VOZUVIJNILocalFrame frame(jenv);
    // Calls a Java string getter and copies its result to `out`. The exception is cleared first,
    // and the short circuit skips the copy after one, because the returned reference means nothing
    // then.
    auto stringOf = [&](jobject object, jmethodID method, char **out) {
        jstring text = static_cast<jstring>(jenv->CallObjectMethod(object, method));
        if (VOZUVIJNI_clearException(jenv) || !copyJavaString(jenv, text, out)) {
            VOZUVIJNI_fail(env, kFailure);
            return false;
        }
        return true;
    };
    // The string pointers in `info` are overwritten, not freed, so the record must arrive without
    // strings it still owns. On success the caller owns the new ones and frees them with
    // DDS_String_free.
    if (!stringOf(javaInfo, global->streamInfoGetStreamName, &info->stream_name)) {
        return false;
    }
    jobject typeInfo = jenv->CallObjectMethod(javaInfo, global->streamInfoGetTypeInfo);
    if (VOZUVIJNI_exceptionFails(jenv, env, kFailure)) {
        return false;
    }
    // Defaults are set before the type info is looked at. A stream without one, such as a null
    // getTypeInfo result, thus ends with no type name and no type, and a later failure leaves
    // pointers that can be freed.
    info->type_info.type_name = nullptr;
    info->type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    info->type_info.type_representation = nullptr;
    if (typeInfo != nullptr) {
        if (!stringOf(typeInfo, global->typeInfoGetTypeName, &info->type_info.type_name)) {
            return false;
        }
        jobject representation = jenv->CallObjectMethod(typeInfo, global->typeInfoGetTypeRepresentation);
        if (VOZUVIJNI_exceptionFails(jenv, env, kFailure)) {
            return false;
        }
        // The class is checked before typeCodeGetNative is called, and the null test comes first
        // because isA would let null through.
        if (representation != nullptr &&
            !isA(jenv, representation, global->typeCodeClass, "type representation is not a TypeCode", env)) {
            return false;
        }
        if (representation != nullptr) {
            jlong typeCode = jenv->CallLongMethod(representation, global->typeCodeGetNative);
            if (VOZUVIJNI_exceptionFails(jenv, env, kFailure)) {
                return false;
            }
            // Reverses address: the jlong goes through uintptr_t to become a pointer of the
            // platform's width. Only the address is stored, no copy of the type code, so it must
            // not be freed with the strings.
            info->type_info.type_representation = reinterpret_cast<void *>(static_cast<std::uintptr_t>(typeCode));
        }
    }
    jboolean disposed = jenv->CallBooleanMethod(javaInfo, global->streamInfoIsDisposed);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception calling StreamInfo.isDisposed method")) {
        return false;
    }
    info->disposed = disposed ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return true;
}

bool VOZUVIJNIStreamInfo_sampleInfoJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                void *nativeInfo, QEL_RoutingServiceEnvironment *env)
{
    // The `&&` keeps the helper from running on an object of another class. `nativeInfo` must
    // point to an existing record, which the helper fills.
    return isA(jenv, javaInfo, global->sampleInfoClass, "info list element is not a SampleInfo", env) &&
           helperCopy(jenv, global->sampleInfoHelperClass, global->sampleInfoPushToNative, javaInfo, nativeInfo,
                      "sample info java to native", env);
}

bool VOZUVIJNIStreamInfo_dynamicDataJavaToNative(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaSample,
                                                 void *nativeSample, QEL_RoutingServiceEnvironment *env)
{
    // As for sample infos, the class check comes first. `nativeSample` must already exist; the
    // reader passes one from its pool, created with the reader's type.
    return isA(jenv, javaSample, global->dynamicDataClass, "sample list element is not a DynamicData", env) &&
           helperCopy(jenv, global->dynamicDataHelperClass, global->dynamicDataPushToNative, javaSample, nativeSample,
                      "create java type code", env);
}

jobject VOZUVIJNIStreamInfo_createJavaDynamicData(const VOZUVIJNIStreamWriter *writer,
                                                  QEL_RoutingServiceEnvironment *env)
{
    const VOZUVIJNIGlobal *global = VOZUVIJNIStreamWriter_global(writer);
    // The JNI environment belongs to the current thread, so it is looked up on each call and not
    // kept in the writer.
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return nullptr;
    }
    jobject sample = jenv->NewObject(global->dynamicDataClass, global->dynamicDataInit, writer->javaTypeCode,
                                     global->dynamicDataPropertyDefault);
    VOZUVIJNI_exceptionFails(jenv, env, "create java type code");
    if (sample == nullptr) {
        VOZUVIJNI_fail(env, "error getting java type code object");
    }
    return sample;
}

bool VOZUVIJNIStreamInfo_dynamicDataNativeToJava(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaSample,
                                                 const void *nativeSample, QEL_RoutingServiceEnvironment *env)
{
    // There is no isA check in this direction, so `javaSample` must already be an object the
    // helper accepts, such as one made by createJavaDynamicData.
    return helperCopy(jenv, global->dynamicDataHelperClass, global->dynamicDataPullFromNative, javaSample,
                      nativeSample, "create java type code", env);
}

bool VOZUVIJNIStreamInfo_sampleInfoNativeToJava(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject javaInfo,
                                                const void *nativeInfo, QEL_RoutingServiceEnvironment *env)
{
    // Here too the class of `javaInfo` is the caller's responsibility; the native info is only
    // passed by address.
    return helperCopy(jenv, global->sampleInfoHelperClass, global->sampleInfoPullFromNative, javaInfo, nativeInfo,
                      "create sample info native to java", env);
}
