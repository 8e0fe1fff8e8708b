// Native methods of the middleware's Java classes: Java dynamic data over a native sample, and the
// sample and sample-info copies between Java objects and native addresses.
#include "vesk/java/natives.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "vesk/core/string_util.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"

namespace {

// Kinds of the integer accessors; the values are those of DynamicData's KIND_ constants.
enum IntegerKind { kShort = 1, kLong = 2, kLongLong = 3, kOctet = 4, kChar = 5, kBoolean = 6 };

// Field ids of the Java classes, looked up at registration (valid while the classes are loaded).
struct Ids {
    // Holds the address of the object's DDS_DynamicData as a Java long. nativeOf reads it on each
    // copy and takes zero to mean that the object has no native sample.
    jfieldID dynamicDataNative;
    // Byte array with a raw image of the whole DDS_SampleInfo. It may be null, for instance before
    // the first pull; a pull replaces an array of any other length, and a push ignores it.
    jfieldID infoRecord;
    jfieldID infoSampleState;
    jfieldID infoViewState;
    jfieldID infoInstanceState;
    jfieldID infoValidData;
    // The four time fields are 32-bit Java ints, so they can carry less than the native seconds
    // do; the record supplies the rest on a push.
    jfieldID infoSourceSec;
    jfieldID infoSourceNanosec;
    jfieldID infoReceptionSec;
    jfieldID infoReceptionNanosec;
};
// Written by lookUpFields during registration and read without a lock afterwards. The helper
// natives that read it are bound only once every id has been found, so they cannot run with an
// empty id.
Ids g_ids;

// Reverses the cast made in dynamicDataCreate. Going through uintptr_t gives the integer the
// pointer's width first. Nothing is checked here: a zero address comes out as a null pointer, and
// any other value is taken as it is.
DDS_DynamicData *sampleAt(jlong address)
{
    return reinterpret_cast<DDS_DynamicData *>(static_cast<std::uintptr_t>(address));
}

// Only marks the exception as pending; the C++ code runs on, so a caller has to return soon
// without further ordinary JNI calls. If the class lookup itself fails, the exception raised by
// that lookup stays pending instead.
void throwIllegal(JNIEnv *env, const std::string &text)
{
    jclass cls = env->FindClass("java/lang/IllegalArgumentException");
    if (cls != nullptr) {
        env->ThrowNew(cls, text.c_str());
        env->DeleteLocalRef(cls);
    }
}

// The member name's characters for the life of the object; throws on a null name.
class MemberName {
public:
    // After construction a null get() means an exception is already pending:
    // IllegalArgumentException for a null name, or the JVM's own error when the characters could
    // not be obtained. Callers therefore just return on null and throw nothing themselves.
    MemberName(JNIEnv *env, jstring name) : env_(env), name_(name)
    {
        if (name == nullptr) {
            throwIllegal(env, "null member name");
            return;
        }
        chars_ = env->GetStringUTFChars(name, nullptr);
    }
    // Often runs while an exception from checkAccess is pending. JNI permits ReleaseStringUTFChars
    // in that state, so the natives can throw first and leave the release to scope exit.
    ~MemberName()
    {
        if (chars_ != nullptr) {
            env_->ReleaseStringUTFChars(name_, chars_);
        }
    }
    // A copy would hold the same characters and release them a second time.
    MemberName(const MemberName &) = delete;
    MemberName &operator=(const MemberName &) = delete;
    const char *get() const { return chars_; }

private:
    JNIEnv *env_;
    jstring name_;
    // Stays null for a null name, which tells the destructor that there is nothing to release.
    const char *chars_ = nullptr;
};

// Throws for a failed member access; true when the access succeeded.
bool checkAccess(JNIEnv *env, DDS_ReturnCode_t rc, const char *operation, const char *member)
{
    if (rc == DDS_RETCODE_OK) {
        return true;
    }
    // Builds text such as: get of member "speed" failed (return code N). The member pointer must
    // still be valid here, so the MemberName it comes from has to outlive the call.
    throwIllegal(env, std::string(operation) + " of member \"" + member + "\" failed (return code " +
                          std::to_string(rc) + ")");
    return false;
}

// The native sample of a Java sample; null (exception thrown) for a null object or none.
DDS_DynamicData *nativeOf(JNIEnv *env, jobject sample)
{
    // Must come before the field read, since GetLongField may not be given a null object.
    if (sample == nullptr) {
        throwIllegal(env, "null sample");
        return nullptr;
    }
    // Borrowed pointer: the Java object still owns the sample, so callers copy into or out of it
    // and do not delete it.
    DDS_DynamicData *own = sampleAt(env->GetLongField(sample, g_ids.dynamicDataNative));
    if (own == nullptr) {
        throwIllegal(env, "sample without native data");
    }
    return own;
}

// ---- DynamicData ----------------------------------------------------------------------------

jlong JNICALL dynamicDataCreate(JNIEnv *env, jclass, jlong typeCode)
{
    // The long is the address of a native DDS_TypeCode. Zero is refused before it is turned into a
    // pointer.
    if (typeCode == 0) {
        throwIllegal(env, "type code without native type code");
        return 0;
    }
    DDS_DynamicData *sample = DDS_DynamicData_new(
        reinterpret_cast<const DDS_TypeCode *>(static_cast<std::uintptr_t>(typeCode)),
        &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    if (sample == nullptr) {
        throwIllegal(env, "cannot create a sample of this type code");
        return 0;
    }
    // The address is the only handle to the new sample. The Java side has to keep it, pass it to
    // the other natives and finally give it to dynamicDataDelete.
    return static_cast<jlong>(reinterpret_cast<std::uintptr_t>(sample));
}

// Ends the life of a sample made by dynamicDataCreate. The address, wherever Java still stores it,
// must not reach another native afterwards.
void JNICALL dynamicDataDelete(JNIEnv *, jclass, jlong address)
{
    DDS_DynamicData_delete(sampleAt(address));
}

// One entry point serves all six integer kinds: the switch calls the getter for the kind and
// widens its value to a Java long. The caller must pass the kind that fits the member and narrow
// the result again.
jlong JNICALL dynamicDataGetLong(JNIEnv *env, jclass, jlong address, jstring jname, jint kind)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return 0;
    }
    const DDS_DynamicData *self = sampleAt(address);
    const DDS_DynamicDataMemberId id = DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED;
    // Preset to an error so that a kind outside 1 to 6, which reaches the default branch, is
    // reported by checkAccess like any failed access. With kind 7, for example, no getter is
    // called and the exception is thrown.
    DDS_ReturnCode_t rc = DDS_RETCODE_BAD_PARAMETER;
    jlong result = 0;
    switch (kind) {
    case kShort: {
        // Each case needs a local of the exact DDS type, because the getter writes through the
        // pointer at that type's width; the assignment to result then widens it properly.
        DDS_Short v = 0;
        rc = DDS_DynamicData_get_short(self, &v, name.get(), id);
        result = v;
        break;
    }
    case kLong: {
        DDS_Long v = 0;
        rc = DDS_DynamicData_get_long(self, &v, name.get(), id);
        result = v;
        break;
    }
    case kLongLong: {
        DDS_LongLong v = 0;
        rc = DDS_DynamicData_get_longlong(self, &v, name.get(), id);
        result = v;
        break;
    }
    case kOctet: {
        DDS_Octet v = 0;
        rc = DDS_DynamicData_get_octet(self, &v, name.get(), id);
        result = v;
        break;
    }
    case kChar: {
        DDS_Char v = 0;
        rc = DDS_DynamicData_get_char(self, &v, name.get(), id);
        // Plain char may be signed. Going through unsigned char keeps the result in 0 to 255: the
        // byte 0xE9 gives 233 and not -23.
        result = static_cast<unsigned char>(v);
        break;
    }
    case kBoolean: {
        DDS_Boolean v = 0;
        rc = DDS_DynamicData_get_boolean(self, &v, name.get(), id);
        result = v ? 1 : 0;
        break;
    }
    default:
        break;
    }
    // When this throws, the value returned below is of no use to Java, since the pending exception
    // takes over as the native method returns.
    checkAccess(env, rc, "get", name.get());
    return result;
}

// Counterpart of dynamicDataGetLong: the value arrives as a Java long and is cast to the width of
// the kind before the setter is called. The cast makes no range check, so 70000 sent as kShort
// reaches the setter as 4464 (70000 - 65536).
void JNICALL dynamicDataSetLong(JNIEnv *env, jclass, jlong address, jstring jname, jint kind, jlong value)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return;
    }
    DDS_DynamicData *self = sampleAt(address);
    const DDS_DynamicDataMemberId id = DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED;
    // As in the getter, an unlisted kind keeps this error code and ends in an exception with no
    // setter called.
    DDS_ReturnCode_t rc = DDS_RETCODE_BAD_PARAMETER;
    switch (kind) {
    case kShort:
        rc = DDS_DynamicData_set_short(self, name.get(), id, static_cast<DDS_Short>(value));
        break;
    case kLong:
        rc = DDS_DynamicData_set_long(self, name.get(), id, static_cast<DDS_Long>(value));
        break;
    case kLongLong:
        rc = DDS_DynamicData_set_longlong(self, name.get(), id, static_cast<DDS_LongLong>(value));
        break;
    case kOctet:
        rc = DDS_DynamicData_set_octet(self, name.get(), id, static_cast<DDS_Octet>(value));
        break;
    case kChar:
        rc = DDS_DynamicData_set_char(self, name.get(), id, static_cast<DDS_Char>(value));
        break;
    case kBoolean:
        // Any nonzero value counts as true, so 2 is stored as DDS_BOOLEAN_TRUE and later read back
        // as 1.
        rc = DDS_DynamicData_set_boolean(self, name.get(), id, value != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
        break;
    default:
        break;
    }
    checkAccess(env, rc, "set", name.get());
}

// Serves float and double members, chosen by the flag. A float widens to double without loss, but
// it keeps its float rounding: a member holding 0.1f comes back as about 0.100000001490116.
jdouble JNICALL dynamicDataGetDouble(JNIEnv *env, jclass, jlong address, jstring jname, jboolean isDouble)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return 0;
    }
    // Needs no initial value, because both branches below assign it.
    DDS_ReturnCode_t rc;
    jdouble result = 0;
    if (isDouble) {
        DDS_Double v = 0;
        rc = DDS_DynamicData_get_double(sampleAt(address), &v, name.get(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
        result = v;
    } else {
        DDS_Float v = 0;
        rc = DDS_DynamicData_get_float(sampleAt(address), &v, name.get(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
        result = v;
    }
    checkAccess(env, rc, "get", name.get());
    return result;
}

void JNICALL dynamicDataSetDouble(JNIEnv *env, jclass, jlong address, jstring jname, jboolean isDouble, jdouble value)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return;
    }
    // For a float member the value is rounded to float before it is set, so reading it back may
    // give a slightly different double.
    DDS_ReturnCode_t rc =
        isDouble ? DDS_DynamicData_set_double(sampleAt(address), name.get(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value)
                 : DDS_DynamicData_set_float(sampleAt(address), name.get(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED,
                                             static_cast<DDS_Float>(value));
    checkAccess(env, rc, "set", name.get());
}

jstring JNICALL dynamicDataGetString(JNIEnv *env, jclass, jlong address, jstring jname)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return nullptr;
    }
    // Receives a pointer to the sample's own characters. It is not freed here, and NewStringUTF
    // copies the text into a Java string before control returns to Java.
    const char *value = nullptr;
    DDS_ReturnCode_t rc = DDS_DynamicData_get_string_reference(sampleAt(address), &value, name.get(),
                                                               DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
    // Returning at once matters: NewStringUTF may not be called with an exception pending.
    if (!checkAccess(env, rc, "get", name.get())) {
        return nullptr;
    }
    // A member without a string reads as the empty string, so a null result in Java occurs only
    // together with an exception.
    return env->NewStringUTF(value != nullptr ? value : "");
}

void JNICALL dynamicDataSetString(JNIEnv *env, jclass, jlong address, jstring jname, jstring jvalue)
{
    MemberName name(env, jname);
    if (name.get() == nullptr) {
        return;
    }
    // Checked by hand because GetStringUTFChars may not be given a null string. The member is left
    // unchanged.
    if (jvalue == nullptr) {
        throwIllegal(env, std::string("null value for member \"") + name.get() + "\"");
        return;
    }
    const char *value = env->GetStringUTFChars(jvalue, nullptr);
    if (value == nullptr) {
        return;  // OutOfMemoryError pending
    }
    DDS_ReturnCode_t rc =
        DDS_DynamicData_set_string(sampleAt(address), name.get(), DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
    // Released before the return code is looked at, so that success and failure both give the
    // characters back. The setter has to be finished by then, as value is invalid from here on.
    env->ReleaseStringUTFChars(jvalue, value);
    checkAccess(env, rc, "set", name.get());
}

void JNICALL dynamicDataClearAll(JNIEnv *env, jclass, jlong address)
{
    // Concerns the whole sample, so the message is built here and not by checkAccess, which needs
    // a member name.
    if (DDS_DynamicData_clear_all_members(sampleAt(address)) != DDS_RETCODE_OK) {
        throwIllegal(env, "clear of the sample's members failed");
    }
}

// ---- DynamicDataHelper ----------------------------------------------------------------------

// The Java sample's native sample and the one at `address`, both checked; false (exception
// thrown) when either is missing or their types differ.
bool samplePair(JNIEnv *env, jobject sample, jlong address, DDS_DynamicData **own, DDS_DynamicData **other)
{
    // The address is tested before the Java object, so when both are missing the exception speaks
    // of the address.
    if (address == 0) {
        throwIllegal(env, "zero native sample address");
        return false;
    }
    *own = nativeOf(env, sample);
    if (*own == nullptr) {
        return false;
    }
    *other = sampleAt(address);
    // The pointers are compared first: two samples made from the same type code object pass
    // without the fuller DDS_TypeCode_equal. A native sample with no type is refused before any
    // comparison.
    const DDS_TypeCode *ownType = DDS_DynamicData_get_type(*own);
    const DDS_TypeCode *otherType = DDS_DynamicData_get_type(*other);
    if (otherType == nullptr ||
        (ownType != otherType && !DDS_TypeCode_equal(ownType, otherType, nullptr))) {
        // Either name may be null, and adding a null pointer to a std::string is undefined, hence
        // the "(none)" fallbacks.
        const char *ownName = DDS_TypeCode_name(ownType, nullptr);
        const char *otherName = otherType != nullptr ? DDS_TypeCode_name(otherType, nullptr) : nullptr;
        throwIllegal(env, std::string("the native sample is of type ") + (otherName != nullptr ? otherName : "(none)") +
                              ", the Java sample of type " + (ownName != nullptr ? ownName : "(none)"));
        return false;
    }
    return true;
}

// Java to native: the sample at the address is the destination and the Java object's own sample is
// the source. DDS_DynamicData_copy takes the destination first, so swapping the arguments would
// reverse the direction.
void JNICALL helperPushToNative(JNIEnv *env, jclass, jobject sample, jlong address)
{
    DDS_DynamicData *own = nullptr;
    DDS_DynamicData *target = nullptr;
    // If samplePair fails, its exception is already pending; the short circuit then skips both the
    // copy and a second throw.
    if (samplePair(env, sample, address, &own, &target) && DDS_DynamicData_copy(target, own) != DDS_RETCODE_OK) {
        throwIllegal(env, "copy of the Java sample into the native sample failed");
    }
}

// Native to Java, the mirror of helperPushToNative: the same checks, but the Java object's sample
// is now the destination.
void JNICALL helperPullFromNative(JNIEnv *env, jclass, jobject sample, jlong address)
{
    DDS_DynamicData *own = nullptr;
    DDS_DynamicData *source = nullptr;
    if (samplePair(env, sample, address, &own, &source) && DDS_DynamicData_copy(own, source) != DDS_RETCODE_OK) {
        throwIllegal(env, "copy of the native sample into the Java sample failed");
    }
}

// ---- SampleInfoHelper -----------------------------------------------------------------------

DDS_SampleInfo *infoAt(JNIEnv *env, jobject info, jlong address)
{
    // Both copies of sample info start here. Unlike samplePair it cannot compare types, so the
    // caller must make sure that the address points to a complete DDS_SampleInfo.
    if (info == nullptr) {
        throwIllegal(env, "null sample info");
        return nullptr;
    }
    if (address == 0) {
        throwIllegal(env, "zero native sample info address");
        return nullptr;
    }
    return reinterpret_cast<DDS_SampleInfo *>(static_cast<std::uintptr_t>(address));
}

// Cuts the seconds to the 32 bits of the Java field. Pull uses it to fill the field and push to
// compare against it, so both must go through this same conversion.
jint secondsOf(const DDS_Time_t &t)
{
    return static_cast<jint>(t.sec);
}

// Works on a local copy in layers: zeros, then the saved record, then the Java fields. The target
// is assigned once at the very end, so it is not touched while the pieces are gathered.
void JNICALL infoPushToNative(JNIEnv *env, jclass, jobject info, jlong address)
{
    DDS_SampleInfo *target = infoAt(env, info, address);
    if (target == nullptr) {
        return;
    }
    DDS_SampleInfo copy;
    // An info without a record still gives defined values: members that have no Java field are
    // then written as zero.
    std::memset(&copy, 0, sizeof copy);
    auto record = static_cast<jbyteArray>(env->GetObjectField(info, g_ids.infoRecord));
    if (record != nullptr) {
        // Only an array of exactly the struct's size is taken as a record. One of another length
        // is ignored, and the zeros stay.
        if (env->GetArrayLength(record) == static_cast<jsize>(sizeof copy)) {
            env->GetByteArrayRegion(record, 0, sizeof copy, reinterpret_cast<jbyte *>(&copy));
        }
        env->DeleteLocalRef(record);
    }
    // From here on the Java fields override the record, so a state changed in Java reaches the
    // native side even though the record holds the older value.
    copy.sample_state = static_cast<DDS_SampleStateKind>(env->GetIntField(info, g_ids.infoSampleState));
    copy.view_state = static_cast<DDS_ViewStateKind>(env->GetIntField(info, g_ids.infoViewState));
    copy.instance_state = static_cast<DDS_InstanceStateKind>(env->GetIntField(info, g_ids.infoInstanceState));
    copy.valid_data = env->GetBooleanField(info, g_ids.infoValidData) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    // The seconds' upper bits come from the record (the Java fields hold 32 bits).
    auto setTime = [&](DDS_Time_t &t, jfieldID sec, jfieldID nanosec) {
        jint seconds = env->GetIntField(info, sec);
        // Keeps the wide value when Java left the field alone. If the record holds 4294967301
        // (2^32 + 5), Java sees 5; an unchanged 5 matches and the full value stays, while a new 7
        // replaces it with plain 7.
        if (secondsOf(t) != seconds) {
            t.sec = seconds;
        }
        // The signed Java int is turned back into the unsigned native type. This undoes the cast
        // made in the pull, so the value survives the round trip.
        t.nanosec = static_cast<DDS_UnsignedLong>(env->GetIntField(info, nanosec));
    };
    setTime(copy.source_timestamp, g_ids.infoSourceSec, g_ids.infoSourceNanosec);
    setTime(copy.reception_timestamp, g_ids.infoReceptionSec, g_ids.infoReceptionNanosec);
    *target = copy;
}

// Stores the raw record first and then mirrors selected members into the Java fields. Both come
// from the same source, which is what lets a later push tell an edited seconds field from an
// untouched one.
void JNICALL infoPullFromNative(JNIEnv *env, jclass, jobject info, jlong address)
{
    const DDS_SampleInfo *source = infoAt(env, info, address);
    if (source == nullptr) {
        return;
    }
    auto record = static_cast<jbyteArray>(env->GetObjectField(info, g_ids.infoRecord));
    // A missing array and one of the wrong length are treated alike: a new one is allocated, so
    // the copy below fits exactly.
    if (record == nullptr || env->GetArrayLength(record) != static_cast<jsize>(sizeof *source)) {
        if (record != nullptr) {
            env->DeleteLocalRef(record);
        }
        // Made once per Java info: later copies reuse it.
        record = env->NewByteArray(sizeof *source);
        if (record == nullptr) {
            return;  // OutOfMemoryError pending
        }
        // From now on the Java object keeps the array alive, so the local reference can be dropped
        // after the bytes are written.
        env->SetObjectField(info, g_ids.infoRecord, record);
    }
    // Saves every byte of the struct, including members without a Java field, so that
    // infoPushToNative can restore them.
    env->SetByteArrayRegion(record, 0, sizeof *source, reinterpret_cast<const jbyte *>(source));
    env->DeleteLocalRef(record);
    env->SetIntField(info, g_ids.infoSampleState, static_cast<jint>(source->sample_state));
    env->SetIntField(info, g_ids.infoViewState, static_cast<jint>(source->view_state));
    env->SetIntField(info, g_ids.infoInstanceState, static_cast<jint>(source->instance_state));
    env->SetBooleanField(info, g_ids.infoValidData, source->valid_data ? JNI_TRUE : JNI_FALSE);
    // Only the low 32 bits fit here; the complete seconds are in the record stored above.
    env->SetIntField(info, g_ids.infoSourceSec, secondsOf(source->source_timestamp));
    env->SetIntField(info, g_ids.infoSourceNanosec, static_cast<jint>(source->source_timestamp.nanosec));
    env->SetIntField(info, g_ids.infoReceptionSec, secondsOf(source->reception_timestamp));
    env->SetIntField(info, g_ids.infoReceptionNanosec, static_cast<jint>(source->reception_timestamp.nanosec));
}

// ---- registration ---------------------------------------------------------------------------

JNINativeMethod method(const char *name, const char *signature, void *function)
{
    // JNINativeMethod declares its strings as plain char pointers in some JNI headers, hence the
    // casts. The strings are not copied here, so they must live until RegisterNatives has run; the
    // callers pass literals.
    return JNINativeMethod{const_cast<char *>(name), const_cast<char *>(signature), function};
}

// Binds one class's natives. If keep is given and the binding succeeds, the caller receives a
// local reference and has to delete it; otherwise the reference is dropped here and keep is left
// untouched.
bool registerClass(JNIEnv *env, const char *className, const JNINativeMethod *methods, jint count, jclass *keep)
{
    jclass cls = env->FindClass(className);
    if (cls == nullptr) {
        // JNI calls made with an exception pending are mostly forbidden, and the caller is to see
        // a plain false, so the lookup error is cleared.
        env->ExceptionClear();
        return false;
    }
    // Fails as a whole when the class lacks a native method with one of the given names and
    // signatures.
    bool ok = env->RegisterNatives(cls, methods, count) == 0;
    if (!ok) {
        env->ExceptionClear();
    }
    if (keep != nullptr && ok) {
        *keep = cls;
    } else {
        env->DeleteLocalRef(cls);
    }
    return ok;
}

bool lookUpFields(JNIEnv *env, jclass dynamicData, jclass sampleInfo)
{
    // Ties each Java field's name and type signature to its slot in g_ids. A new Java field needs
    // a member in Ids and a row here; the signature has to match the Java declaration exactly.
    struct Row {
        jclass cls;
        jfieldID *id;
        const char *name;
        const char *signature;
    } rows[] = {
        {dynamicData, &g_ids.dynamicDataNative, "nativeSample", "J"},
        {sampleInfo, &g_ids.infoRecord, "nativeRecord", "[B"},
        {sampleInfo, &g_ids.infoSampleState, "sample_state", "I"},
        {sampleInfo, &g_ids.infoViewState, "view_state", "I"},
        {sampleInfo, &g_ids.infoInstanceState, "instance_state", "I"},
        {sampleInfo, &g_ids.infoValidData, "valid_data", "Z"},
        {sampleInfo, &g_ids.infoSourceSec, "source_timestamp_sec", "I"},
        {sampleInfo, &g_ids.infoSourceNanosec, "source_timestamp_nanosec", "I"},
        {sampleInfo, &g_ids.infoReceptionSec, "reception_timestamp_sec", "I"},
        {sampleInfo, &g_ids.infoReceptionNanosec, "reception_timestamp_nanosec", "I"},
    };
    for (const Row &row : rows) {
        *row.id = env->GetFieldID(row.cls, row.name, row.signature);
        // Stops at the first missing field. Slots filled by earlier rows keep their ids, but the
        // caller then does not bind the helper natives that would use them.
        if (*row.id == nullptr) {
            env->ExceptionClear();
            return false;
        }
    }
    return true;
}

}  // namespace

// Order matters: the DynamicData natives are bound first and need no field ids, then the ids are
// looked up, and only then are the two helper classes bound. A false result does not undo bindings
// made before the failing step.
jboolean QELJava_registerNatives(JNIEnv *env)
{
    // Each signature has to agree with the C++ parameters after the environment and class. For
    // setLong, (JLjava/lang/String;IJ)V reads as long, String, int, long, returning void. The
    // pointers are cast to void, so the compiler cannot notice a mismatch.
    const JNINativeMethod dynamicData[] = {
        method("create", "(J)J", reinterpret_cast<void *>(&dynamicDataCreate)),
        method("delete", "(J)V", reinterpret_cast<void *>(&dynamicDataDelete)),
        method("getLong", "(JLjava/lang/String;I)J", reinterpret_cast<void *>(&dynamicDataGetLong)),
        method("setLong", "(JLjava/lang/String;IJ)V", reinterpret_cast<void *>(&dynamicDataSetLong)),
        method("getDouble", "(JLjava/lang/String;Z)D", reinterpret_cast<void *>(&dynamicDataGetDouble)),
        method("setDouble", "(JLjava/lang/String;ZD)V", reinterpret_cast<void *>(&dynamicDataSetDouble)),
        method("getString", "(JLjava/lang/String;)Ljava/lang/String;", reinterpret_cast<void *>(&dynamicDataGetString)),
        method("setString", "(JLjava/lang/String;Ljava/lang/String;)V", reinterpret_cast<void *>(&dynamicDataSetString)),
        method("clearAll", "(J)V", reinterpret_cast<void *>(&dynamicDataClearAll)),
    };
    // Both helper classes use the same two method names; the class they are bound to and the type
    // of the first argument tell them apart.
    const JNINativeMethod dynamicDataHelper[] = {
        method("push_to_nativeI", "(Llurvek/dds/dynamicdata/DynamicData;J)V", reinterpret_cast<void *>(&helperPushToNative)),
        method("pull_from_nativeI", "(Llurvek/dds/dynamicdata/DynamicData;J)V",
               reinterpret_cast<void *>(&helperPullFromNative)),
    };
    const JNINativeMethod sampleInfoHelper[] = {
        method("push_to_nativeI", "(Llurvek/dds/subscription/SampleInfo;J)V", reinterpret_cast<void *>(&infoPushToNative)),
        method("pull_from_nativeI", "(Llurvek/dds/subscription/SampleInfo;J)V",
               reinterpret_cast<void *>(&infoPullFromNative)),
    };
    jclass dynamicDataClass = nullptr;
    if (!registerClass(env, "lurvek/dds/dynamicdata/DynamicData", dynamicData,
                       sizeof dynamicData / sizeof dynamicData[0], &dynamicDataClass)) {
        return JNI_FALSE;
    }
    jclass sampleInfoClass = env->FindClass("lurvek/dds/subscription/SampleInfo");
    bool ok = sampleInfoClass != nullptr && lookUpFields(env, dynamicDataClass, sampleInfoClass);
    // A failed lookup of SampleInfo leaves an exception pending, which has to go before the calls
    // below. With nothing pending this does nothing.
    env->ExceptionClear();
    // The field ids do not depend on these local references; they stay valid as long as the
    // classes remain loaded.
    env->DeleteLocalRef(dynamicDataClass);
    if (sampleInfoClass != nullptr) {
        env->DeleteLocalRef(sampleInfoClass);
    }
    // The chain stops at the first failure, so no helper class is bound when an id is missing.
    ok = ok &&
         registerClass(env, "lurvek/dds/dynamicdata/DynamicDataHelper", dynamicDataHelper,
                       sizeof dynamicDataHelper / sizeof dynamicDataHelper[0], nullptr) &&
         registerClass(env, "lurvek/dds/subscription/SampleInfoHelper", sampleInfoHelper,
                       sizeof sampleInfoHelper / sizeof sampleInfoHelper[0], nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}
