// Stream-reader records: the listener whose Java object forwards data-available calls to the
// engine, and the connection's discovery readers (creation, enabling, deletion).
#include "jni_stream_reader.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "jni_adapter.h"
#include "jni_stream_info.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"

namespace {

// The elements of the first `keep` entries of `old`, then null.
template <typename T>
T *newArray(T *old, int keep, int capacity)
{
    // calloc zeroes the block, so entries from `keep` up to `capacity` start as null, for example
    // slots 128 to 199 when 128 entries grow to 200. resizeArrays relies on this when it undoes a
    // growth that stopped midway.
    auto *array = static_cast<T *>(std::calloc((size_t)capacity, sizeof(T)));
    if (array == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "reader array");
        return nullptr;
    }
    // Only pointers are copied, so the old and the new array refer to the same pooled records
    // until one array is dropped. `old` stays with the caller. A first allocation passes a null
    // `old` and copies nothing.
    if (old != nullptr && keep > 0) {
        std::memcpy(array, old, sizeof(T) * (size_t)keep);
    }
    return array;
}

// Empties a pooled stream info for its next use but keeps the record. The pointers become null so
// that a second call, or freePools at deletion, does not free a string twice. The type
// representation is only forgotten, because streamInfoJavaToNative stored an address there that
// this record does not own.
void freeStreamInfoStrings(QEL_RoutingServiceStreamInfo *info)
{
    DDS_String_free(info->stream_name);
    DDS_String_free(info->type_info.type_name);
    info->stream_name = nullptr;
    info->type_info.type_name = nullptr;
    info->type_info.type_representation = nullptr;
}

// Frees the five arrays of a reader (not the pooled records they point to).
void freeArrays(void **samples, void **infos, void **infoPool, void **dataPool, QEL_RoutingServiceStreamInfo **streamPool)
{
    // free accepts null, which matters here: a reader lacks one of the two typed pools, and a
    // failed growth may lack any of the arrays.
    std::free(samples);
    std::free(infos);
    std::free(infoPool);
    std::free(dataPool);
    std::free(streamPool);
}

// Releases the pooled records first and the arrays after them, since the records can be reached
// only through the pools. sampleArray and infoArray need no loop of their own: their entries point
// into the pools or are null.
void freePools(VOZUVIJNIStreamReader *self)
{
    for (int i = 0; i < self->capacity; ++i) {
        // Data readers and discovery readers share this loop. The first have no stream info pool
        // and the second no sample pool, so each pool is tested before it is indexed.
        if (self->dynamicDataPool != nullptr && self->dynamicDataPool[i] != nullptr) {
            DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(self->dynamicDataPool[i]));
        }
        if (self->sampleInfoPool != nullptr) {
            std::free(self->sampleInfoPool[i]);
        }
        // Strings still set at this point belong to streams that were handed out and not returned.
        // Returned entries had their pointers set to null by freeStreamInfoStrings.
        if (self->streamInfoPool != nullptr && self->streamInfoPool[i] != nullptr) {
            DDS_String_free(self->streamInfoPool[i]->stream_name);
            DDS_String_free(self->streamInfoPool[i]->type_info.type_name);
            std::free(self->streamInfoPool[i]);
        }
    }
    freeArrays(self->sampleArray, self->infoArray, self->sampleInfoPool, self->dynamicDataPool, self->streamInfoPool);
    self->dynamicDataPool = nullptr;
    self->sampleInfoPool = nullptr;
    self->streamInfoPool = nullptr;
    self->sampleArray = nullptr;
    self->infoArray = nullptr;
    self->capacity = 0;
}

// Follows reader, connection and adapter to the cached Java ids, and gives null when the
// connection or its adapter is missing.
const VOZUVIJNIGlobal *globalOf(const VOZUVIJNIStreamReader *self)
{
    return self->connection != nullptr && self->connection->adapter != nullptr ? self->connection->adapter->global
                                                                               : nullptr;
}

// Gives the Java reader back what its lists hold (returnLoan when it has a reader), then empties
// both lists. Errors are recorded in env.
void giveListsBack(VOZUVIJNIStreamReader *self, const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                   QEL_RoutingServiceEnvironment *env)
{
    if (self->javaReader != nullptr) {
        // The Java reader is shown the lists while they are still filled, so this call has to come
        // before the two clears.
        jenv->CallVoidMethod(self->javaReader, global->streamReaderReturnLoan, self->sampleList, self->infoList);
        // An exception from returnLoan is recorded but does not stop the clearing. Elements left
        // in the lists would be taken for part of the next read.
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
    }
    jenv->CallVoidMethod(self->sampleList, global->listClear);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    jenv->CallVoidMethod(self->infoList, global->listClear);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    // Reset even if a Java call above threw, so that startClean does not offer the same loan
    // again.
    self->javaLoaned = 0;
}

// Before a take: a loan an earlier take left with the Java reader (its caller never returned it)
// goes back first, so that this take starts from empty lists.
void startClean(VOZUVIJNIStreamReader *self, const VOZUVIJNIGlobal *global, JNIEnv *jenv,
                QEL_RoutingServiceEnvironment *env)
{
    if (self->javaLoaned) {
        giveListsBack(self, global, jenv, env);
    }
}

}  // namespace

// Creates an empty Java list and swaps its local reference for a global one, because a reader
// keeps the list across calls and a local reference does not outlive its frame. The caller owns
// the result and must delete it with DeleteGlobalRef. Null means failure, already recorded in env;
// `globalText` is used only when the global reference cannot be made.
jobject VOZUVIJNI_newGlobalList(const VOZUVIJNIGlobal *global, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env,
                                const char *globalText)
{
    jobject list = jenv->NewObject(global->arrayListClass, global->arrayListInit, (jint)0);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        if (list != nullptr) {
            jenv->DeleteLocalRef(list);
        }
        return nullptr;
    }
    if (list == nullptr) {
        VOZUVIJNI_fail(env, "null array list");
        return nullptr;
    }
    jobject held = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &list);
    if (held == nullptr) {
        jenv->DeleteLocalRef(list);
        VOZUVIJNI_fail(env, globalText);
    }
    return held;
}

// Reads the first pair with this name as a decimal number; later duplicates are not looked at. A
// missing list, name or value gives `fallback`. Text that does not start with a number gives 0 and
// not the fallback: "abc" yields 0, while "64k" yields 64.
long VOZUVIJNI_intProperty(const QEL_RoutingServiceProperties *properties, const char *name, long fallback)
{
    if (properties == nullptr) {
        return fallback;
    }
    for (DDS_Long i = 0; i < properties->count; ++i) {
        const QEL_RoutingServiceNameValue &pair = properties->properties[i];
        if (pair.name != nullptr && std::strcmp(pair.name, name) == 0) {
            if (pair.value == nullptr) {
                return fallback;
            }
            long value = std::strtol(pair.value, nullptr, 10);
            // Where long has 64 bits it can hold more than an int, and create_stream_reader casts
            // the result to int. Clamping turns 5000000000 into 2147483647 instead of letting the
            // cast change it to some other number.
            return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : value);
        }
    }
    return fallback;
}

// Called by the Java listener object when its reader has data.
extern "C" PONTIC_API JNIEXPORT void JNICALL
Java_lurvek_routingservice_adapter_internal_StreamReaderListenerImpl_QEL_1RoutingServiceStreamReaderListener_1on_1data_1available(
    JNIEnv *jenv, jobject, jobject javaReader, jlong nativeListener)
{
    // This is the address that VOZUVIJNIStreamReaderListener_new gave to the Java object's
    // constructor. If the engine supplied no callback there is nobody to tell, and the call ends
    // here.
    auto *listener = reinterpret_cast<VOZUVIJNIStreamReaderListener *>(static_cast<std::uintptr_t>(nativeListener));
    if (listener == nullptr || listener->onDataAvailable == nullptr) {
        return;
    }
    VOZUVIJNIStreamReader *reader = listener->streamReader;
    // The Java reader may call before its creation has returned and stored its reference.
    jobject own = reader != nullptr ? __atomic_load_n(&reader->javaReader, __ATOMIC_ACQUIRE) : nullptr;
    // A null `own` lets the call through, since there is nothing to compare with yet. Once the
    // reference is stored, a call made for another Java reader is logged and dropped. IsSameObject
    // is required because two references to one object can differ as pointers.
    if (own != nullptr && !jenv->IsSameObject(own, javaReader)) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "error in stream reader");
        return;
    }
    // Only forwards to the engine's listener (safe on any thread); nothing may unwind into Java.
    try {
        listener->onDataAvailable(reader, listener->listenerData);
    } catch (...) {
        // An exception thrown by the callback is logged and dropped; letting it cross the JVM's
        // frames would be undefined behaviour. There is no env to record it in.
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "error in stream reader listener");
    }
}

// Binds the function explicitly, so the JVM does not have to find it by its exported name. The
// signature string must stay in step with the C++ parameters: a StreamReader object and a long
// (J), with no result (V). A change to one needs the same change in the other and in the Java
// declaration.
bool VOZUVIJNIStreamReaderListener_registerNatives(const VOZUVIJNIGlobal *global, JNIEnv *jenv)
{
    JNINativeMethod method = {
        const_cast<char *>("QEL_RoutingServiceStreamReaderListener_on_data_available"),
        const_cast<char *>("(Llurvek/routingservice/adapter/StreamReader;J)V"),
        reinterpret_cast<void *>(
            &Java_lurvek_routingservice_adapter_internal_StreamReaderListenerImpl_QEL_1RoutingServiceStreamReaderListener_1on_1data_1available)};
    if (jenv->RegisterNatives(global->listenerImplClass, &method, 1) != 0) {
        // RegisterNatives can leave an exception pending, for instance when the class has no such
        // native method. It is cleared so that the thread can go on making JNI calls.
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "register stream reader listener native method");
        return false;
    }
    return true;
}

// Makes the native record first and the Java object second, because the Java constructor receives
// the record's address. Null is returned when the record cannot be allocated or the thread has no
// JNI environment. If only the Java object fails, the error is in env and the record is still
// returned, for the caller to delete.
VOZUVIJNIStreamReaderListener *VOZUVIJNIStreamReaderListener_new(const VOZUVIJNIGlobal *global,
                                                                 const QEL_RoutingServiceStreamReaderListener *listener,
                                                                 VOZUVIJNIStreamReader *streamReader,
                                                                 QEL_RoutingServiceEnvironment *env)
{
    VOZUVIJNIStreamReaderListener *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIStreamReaderListener)) {
        VOZUVIJNI_fail(env, "error creating JNI stream reader listener");
        return nullptr;
    }
    if (listener != nullptr) {
        self->listenerData = listener->listener_data;
        self->onDataAvailable = listener->on_data_available;
    }
    // The callback finds its reader through this pointer, so the reader record must live at least
    // as long as Java can call the listener.
    self->streamReader = streamReader;
    self->global = global;
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    VOZUVIJNILocalFrame frame(jenv);
    jobject object = jenv->NewObject(global->listenerImplClass, global->listenerImplInit,
                                     static_cast<jlong>(reinterpret_cast<std::uintptr_t>(self)));
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return self;
    }
    if (object == nullptr) {
        VOZUVIJNI_fail(env, "null connection object");
        return self;
    }
    // The global reference keeps the Java listener alive after the local frame ends; the deletion
    // function drops it.
    self->javaListener = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &object);
    if (self->javaListener == nullptr) {
        VOZUVIJNI_fail(env, "global reference to connection instance");
    }
    return self;
}

// Drops the global reference and then the record. The Java listener object carries the record's
// raw address, so Java must have stopped calling it by this time. A null listener is accepted,
// which releaseReader needs after a creation that failed early.
void VOZUVIJNIStreamReaderListener_delete(VOZUVIJNIStreamReaderListener *self, QEL_RoutingServiceEnvironment *env)
{
    if (self == nullptr) {
        return;
    }
    if (self->javaListener != nullptr) {
        JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(self->global);
        if (jenv == nullptr) {
            VOZUVIJNI_fail(env, "error getting java environment");
            return;
        }
        jenv->DeleteGlobalRef(self->javaListener);
    }
    QELOsapiHeap_freeStructure(self);
}

// Grows the arrays and pools to `capacity` and never shrinks them. Growing from 128 to 200 creates
// records 128 to 199 only; the first 128 keep their addresses and contents. The arrays themselves
// move, so a sample or info array handed out earlier must not be used after a growth.
bool VOZUVIJNIStreamReader_resizeArrays(VOZUVIJNIStreamReader *self, int capacity)
{
    const int old = self->capacity;
    if (capacity <= old) {
        return true;
    }
    const bool discovery = self->isDiscovery != 0;
    // Everything is built aside and swapped in whole, so that a failure leaves the reader usable.
    void **samples = newArray(self->sampleArray, old, capacity);
    void **infos = newArray(self->infoArray, old, capacity);
    void **infoPool = newArray(self->sampleInfoPool, old, capacity);
    // A reader has only one of the two typed pools: samples for data, stream infos for discovery.
    // The other stays null on purpose, which is why the check below looks only at the pool of the
    // reader's own kind.
    void **dataPool = discovery ? nullptr : newArray(self->dynamicDataPool, old, capacity);
    QEL_RoutingServiceStreamInfo **streamPool = discovery ? newArray(self->streamInfoPool, old, capacity) : nullptr;
    bool ok = samples != nullptr && infos != nullptr && infoPool != nullptr &&
              (discovery ? streamPool != nullptr : dataPool != nullptr);
    // `made` is the end of the new slots that may hold a record, so cleanup covers the range from
    // `old` up to but not including `made`. If an array could not be allocated, the loop does not
    // run and the range is empty.
    int made = old;
    for (; ok && made < capacity; ++made) {
        infoPool[made] = std::calloc(1, sizeof(DDS_SampleInfo));
        if (infoPool[made] == nullptr) {
            VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "sample info");
            ok = false;
            break;
        }
        if (discovery) {
            // Zeroed memory gives the record null strings, so freeing them before the first use
            // does nothing.
            streamPool[made] =
                static_cast<QEL_RoutingServiceStreamInfo *>(std::calloc(1, sizeof(QEL_RoutingServiceStreamInfo)));
            ok = streamPool[made] != nullptr;
        } else if (self->typeCode != nullptr) {
            // Pooled samples are always typed: an untyped one could receive no Java sample.
            dataPool[made] = DDS_DynamicData_new(static_cast<const DDS_TypeCode *>(self->typeCode),
                                                 &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
            ok = dataPool[made] != nullptr;
        } else {
            ok = false;
        }
        if (!ok) {
            VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, discovery ? "sample info" : "dynamic data sample");
            ++made;  // its sample info was made
            break;
        }
    }
    if (!ok) {
        // Slots below `old` are shared with the arrays the reader still uses and must not be
        // touched. If growth from 128 to 200 fails on the sample for slot 150, its sample info
        // exists already, `made` becomes 151 and slots 128 to 150 are released.
        for (int i = old; i < made && infoPool != nullptr; ++i) {
            std::free(infoPool[i]);
            if (dataPool != nullptr && dataPool[i] != nullptr) {
                DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(dataPool[i]));
            }
            if (streamPool != nullptr) {
                std::free(streamPool[i]);
            }
        }
        freeArrays(samples, infos, infoPool, dataPool, streamPool);
        return false;
    }
    // Only the old pointer arrays are freed. The records they pointed to live on through the
    // copies in the new arrays.
    freeArrays(self->sampleArray, self->infoArray, self->sampleInfoPool, self->dynamicDataPool, self->streamInfoPool);
    self->sampleArray = samples;
    self->infoArray = infos;
    self->sampleInfoPool = infoPool;
    self->dynamicDataPool = dataPool;
    self->streamInfoPool = streamPool;
    self->capacity = capacity;
    return true;
}

// Prepares the record, the two Java lists and the stream info pool, but no Java reader.
// VOZUVIJNIStreamReaderDiscovery_enable fetches that afterwards, and until then a read returns an
// empty result.
VOZUVIJNIStreamReader *VOZUVIJNIStreamReaderDiscovery_new(VOZUVIJNIConnection *connection,
                                                          QEL_RoutingServiceEnvironment *env)
{
    VOZUVIJNIStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIStreamReader)) {
        VOZUVIJNI_fail(env, "error creating JNI stream reader");
        return nullptr;
    }
    self->connection = connection;
    const VOZUVIJNIGlobal *global = globalOf(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->sampleList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to sample array list");
    if (self->sampleList == nullptr) {
        return self;
    }
    self->infoList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to sample array list");
    if (self->infoList == nullptr) {
        return self;
    }
    // Must be set before resizeArrays, which uses it to choose the stream info pool. With the flag
    // at 0 it would try to make samples, which need a type code.
    self->isDiscovery = 1;
    self->representationKind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    if (!VOZUVIJNIStreamReader_resizeArrays(self, VOZUVIJNI_DISCOVERY_CAPACITY)) {
        VOZUVIJNI_fail(env, "Error allocating arrays");
        // Deletes the lists made above together with the record, so the caller has nothing left to
        // release.
        VOZUVIJNIStreamReaderDiscovery_delete(self, env);
        return nullptr;
    }
    return self;
}

// Obtains the discovery reader by calling `getter` on the Java connection, which must exist by now
// and whose class must have that method. A null result counts as a failure. The reader is kept as
// a global reference until the next successful call or the deletion.
bool VOZUVIJNIStreamReaderDiscovery_enable(VOZUVIJNIStreamReader *self, jmethodID getter,
                                           QEL_RoutingServiceEnvironment *env)
{
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(globalOf(self));
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return false;
    }
    VOZUVIJNILocalFrame frame(jenv);
    jobject reader = jenv->CallObjectMethod(self->connection->javaConnection, getter);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return false;
    }
    if (reader == nullptr) {
        VOZUVIJNI_fail(env, "null connection object");
        return false;
    }
    jobject held = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &reader);
    if (held == nullptr) {
        VOZUVIJNI_fail(env, "global reference to connection instance");
        return false;
    }
    // The earlier reference is dropped only once the new one is held, so a repeated call that
    // fails leaves the reader with the one it had.
    if (self->javaReader != nullptr) {
        jenv->DeleteGlobalRef(self->javaReader);
    }
    self->javaReader = held;
    return true;
}

void VOZUVIJNIStreamReaderDiscovery_delete(VOZUVIJNIStreamReader *self, QEL_RoutingServiceEnvironment *env)
{
    if (self == nullptr) {
        return;
    }
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(globalOf(self));
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    // Any of the three may be null, for example when the Java connection never supplied a
    // discovery reader.
    for (jobject *ref : {&self->javaReader, &self->sampleList, &self->infoList}) {
        if (*ref != nullptr) {
            jenv->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
    }
    freePools(self);
    QELOsapiHeap_freeStructure(self);
}

// ---- data readers ---------------------------------------------------------------------------

namespace {

// Names the property that sets how many samples a data reader pools at creation. It is a starting
// size and not a limit, because handOut grows the pools when a take brings more.
const char kInitialSamples[] = "qel.routingservice.jni.initial_samples";
const int kDefaultInitialSamples = 128;

// Frees what a data reader holds (Java references, listener, pools) and the record.
void releaseReader(VOZUVIJNIStreamReader *self, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env)
{
    for (jobject *ref : {&self->javaReader, &self->sampleList, &self->infoList}) {
        if (*ref != nullptr) {
            jenv->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
    }
    // The listener may still be null here, when creation failed before making it.
    VOZUVIJNIStreamReaderListener_delete(self->listener, env);
    self->listener = nullptr;
    freePools(self);
    QELOsapiHeap_freeStructure(self);
}

// A creation failure that returns null: the message (none when already recorded), then the
// general one; everything made so far is released.
void *failCreation(VOZUVIJNIStreamReader *self, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env, const char *text)
{
    if (text != nullptr) {
        VOZUVIJNI_fail(env, text);
    }
    VOZUVIJNI_fail(env, "error creating JNI stream reader");
    // This frees `self`, so callers return the null at once and do not touch the record again.
    releaseReader(self, jenv, env);
    return nullptr;
}

// Element i of a Java list as a local reference (null on an exception, recorded as "exception").
jobject elementAt(JNIEnv *jenv, jobject list, jmethodID get, int i, QEL_RoutingServiceEnvironment *env)
{
    jobject element = jenv->CallObjectMethod(list, get, (jint)i);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return nullptr;
    }
    return element;
}

// Hands out the elements the Java lists hold: grows the pools to the element count when needed,
// then converts element i with `convert` (a null element or a failed conversion gives a null
// entry) and info i into the pooled info. Leaves the outputs untouched when the growth fails.
template <typename Convert>
void handOut(VOZUVIJNIStreamReader *self, const VOZUVIJNIGlobal *global, JNIEnv *jenv, int elementCount, int infoCount,
             Convert convert, QEL_RoutingServiceSample **samples, QEL_RoutingServiceSampleInfo **infos, int *count,
             QEL_RoutingServiceEnvironment *env)
{
    // The pools grow to exactly the number of elements: a take of 200 against a capacity of 128
    // makes it 200, and later takes of up to 200 allocate no new slots.
    if (elementCount > self->capacity) {
        if (!VOZUVIJNIStreamReader_resizeArrays(self, elementCount)) {
            VOZUVIJNI_fail(env, "Error reallocating arrays");
            // The elements stay in the Java lists and javaLoaned stays set, so return_loan or the
            // next take gives them back.
            return;
        }
        char text[64];
        std::snprintf(text, sizeof text, "Arrays reallocated to %d elements", self->capacity);
        VOZUVIJNI_info(&QEL_LOG_ANY_s, text);
    }
    int i = 0;
    for (; i < elementCount && i < self->capacity; ++i) {
        // Each element's reference is released at once: a long take makes no pile of them.
        jobject element = elementAt(jenv, self->sampleList, global->listGet, i, env);
        void *entry = nullptr;
        if (element != nullptr) {
            // Element i is always written to pooled record i. A null or failed element keeps its
            // position as a null entry, so the samples and infos after it still line up by index.
            entry = convert(element, i);
            if (entry == nullptr) {
                VOZUVIJNI_fail(env, "exception");
            }
            jenv->DeleteLocalRef(element);
        }
        self->sampleArray[i] = entry;
        // Sample infos are optional: with an empty info list, infoArray is left alone and *infos
        // becomes null. Otherwise they are read by the sample's index, so the two lists are
        // expected to run in parallel.
        if (infoCount > 0) {
            jobject info = elementAt(jenv, self->infoList, global->listGet, i, env);
            void *infoEntry = nullptr;
            if (info != nullptr) {
                if (VOZUVIJNIStreamInfo_sampleInfoJavaToNative(global, jenv, info, self->sampleInfoPool[i], env)) {
                    infoEntry = self->sampleInfoPool[i];
                } else {
                    VOZUVIJNI_fail(env, "exception");
                }
                jenv->DeleteLocalRef(info);
            }
            self->infoArray[i] = infoEntry;
        }
    }
    *samples = elementCount > 0 ? reinterpret_cast<QEL_RoutingServiceSample *>(self->sampleArray) : nullptr;
    *infos = infoCount > 0 ? reinterpret_cast<QEL_RoutingServiceSampleInfo *>(self->infoArray) : nullptr;
    *count = i;
}

}  // namespace

// Collects everything the Java connection needs as arguments (stream info with type code,
// properties, listener object) and asks it for the reader last. The lists and the pools are made
// on the way. A step that gives up goes through failCreation, which releases what exists so far.
// Local references end with the frame, so whatever the reader keeps is held by global references.
void *VOZUVIJNIConnection_create_stream_reader(void *connection, void *session,
                                               const QEL_RoutingServiceStreamInfo *streamInfo,
                                               const QEL_RoutingServiceProperties *properties,
                                               const QEL_RoutingServiceStreamReaderListener *listener,
                                               QEL_RoutingServiceEnvironment *env)
{
    auto *owner = static_cast<VOZUVIJNIConnection *>(connection);
    const VOZUVIJNIGlobal *global = owner->adapter->global;
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return nullptr;
    }
    VOZUVIJNIStreamReader *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIStreamReader)) {
        VOZUVIJNI_fail(env, "error creating JNI stream reader");
        return nullptr;
    }
    self->connection = owner;
    self->representationKind = streamInfo->type_info.type_representation_kind;
    VOZUVIJNILocalFrame frame(jenv);
    self->sampleList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to sample array list");
    if (self->sampleList == nullptr) {
        return failCreation(self, jenv, env, nullptr);
    }
    self->infoList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to sample array list");
    if (self->infoList == nullptr) {
        return failCreation(self, jenv, env, nullptr);
    }
    jobject javaTypeCode = nullptr;
    // Only dynamic types can be pooled and copied. For another representation the failure is
    // recorded and creation goes on with a null Java type code and no pools; a later read then
    // stops before it converts anything.
    if (self->representationKind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE) {
        VOZUVIJNI_fail(env, "data format not supported");
    } else {
        javaTypeCode = VOZUVIJNIStreamInfo_createJavaTypeCode(global, jenv, streamInfo->type_info.type_representation,
                                                              env);
        if (javaTypeCode == nullptr) {
            return failCreation(self, jenv, env, "error creating java type code");
        }
        self->isDiscovery = 0;
        // resizeArrays creates the samples from this type code, so it must be set first. Only the
        // pointer is kept, and a later growth uses it again, so the type has to stay valid as long
        // as the reader does.
        self->typeCode = streamInfo->type_info.type_representation;
        long initial = VOZUVIJNI_intProperty(properties, kInitialSamples, kDefaultInitialSamples);
        // Refuses zero and negative values, and also text that is not a number, since intProperty
        // turns that into 0. Values too large for an int were clamped there, so the cast below
        // changes nothing.
        if (initial < 1) {
            return failCreation(self, jenv, env,
                                "Incorrect value for property qel.routingservice.jni.initial_samples; expecting "
                                "integer > 0");
        }
        if (!VOZUVIJNIStreamReader_resizeArrays(self, (int)initial)) {
            return failCreation(self, jenv, env, "Error allocating arrays");
        }
    }
    jobject javaInfo = VOZUVIJNIStreamInfo_createJavaStreamInfo(global, jenv, streamInfo, javaTypeCode, env);
    if (javaInfo == nullptr) {
        return failCreation(self, jenv, env, "error creating JNI stream reader listener");
    }
    // The listener is given `self` while javaReader is not yet stored. The native callback allows
    // for that by accepting a null reference.
    self->listener = VOZUVIJNIStreamReaderListener_new(global, listener, self, env);
    if (self->listener == nullptr) {
        return failCreation(self, jenv, env, "error creating JNI stream reader listener");
    }
    jobject javaProps = nullptr;
    // Without properties Java receives null and not an empty list, so only a false result ends the
    // creation.
    if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
        return failCreation(self, jenv, env, "null connection object");
    }
    auto *javaSession = session != nullptr ? static_cast<VOZUVIJNISession *>(session)->javaSession : nullptr;
    jobject reader = jenv->CallObjectMethod(owner->javaConnection, global->connectionCreateStreamReader, javaSession,
                                            javaInfo, javaProps, self->listener->javaListener);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return failCreation(self, jenv, env, nullptr);
    }
    if (reader == nullptr) {
        return failCreation(self, jenv, env, "null connection object");
    }
    // Stored whole: the listener reads it on the Java reader's threads, which may already run.
    jobject held = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &reader);
    if (held == nullptr) {
        return failCreation(self, jenv, env, "global reference to connection instance");
    }
    // The release store pairs with the acquire load in the native callback: a thread that sees
    // this reference also sees everything written to the record before it.
    __atomic_store_n(&self->javaReader, held, __ATOMIC_RELEASE);
    return self;
}

// Lets the Java connection delete its reader first and then frees the record. The order matters
// because releaseReader deletes the very reference that is passed to Java here. An exception from
// Java is recorded, but the native side is released all the same. A null reader is ignored.
void VOZUVIJNIConnection_delete_stream_reader(void *connection, void *streamReader, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamReader *>(streamReader);
    if (self == nullptr) {
        return;
    }
    // A null `connection` is accepted; the one stored at creation takes its place.
    auto *owner = connection != nullptr ? static_cast<VOZUVIJNIConnection *>(connection) : self->connection;
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(globalOf(self));
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    if (owner->javaConnection != nullptr) {
        jenv->CallVoidMethod(owner->javaConnection, owner->adapter->global->connectionDeleteStreamReader,
                             self->javaReader);
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
    }
    releaseReader(self, jenv, env);
}

// The Java reader fills the two lists, handOut copies them into pooled native records, and the
// caller gets pointers to the pooled arrays, not copies. The next read writes to the same records,
// so results must be used before it. The outputs start out empty, so an early return reports no
// samples.
void VOZUVIJNIStreamReader_read(void *streamReader, QEL_RoutingServiceSample **samples,
                                QEL_RoutingServiceSampleInfo **infos, int *count, QEL_RoutingServiceEnvironment *env)
{
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    auto *self = static_cast<VOZUVIJNIStreamReader *>(streamReader);
    if (self->isDiscovery) {
        VOZUVIJNIStreamReaderDiscovery_read(self, samples, infos, count, env);
        return;
    }
    const VOZUVIJNIGlobal *global = globalOf(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    VOZUVIJNILocalFrame frame(jenv);
    startClean(self, global, jenv, env);
    // Set before the call and not after it, so that a Java read which throws halfway still counts
    // as a loan and its partly filled lists are given back.
    self->javaLoaned = 1;
    jenv->CallVoidMethod(self->javaReader, global->streamReaderRead, self->sampleList, self->infoList);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    // Such a reader has no pools to copy into. Whatever Java read stays in the lists until the
    // loan goes back.
    if (self->representationKind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE) {
        return;
    }
    int sampleCount = jenv->CallIntMethod(self->sampleList, global->listSize);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    int infoCount = jenv->CallIntMethod(self->infoList, global->listSize);
    VOZUVIJNI_exceptionFails(jenv, env, "exception");
    handOut(
        self, global, jenv, sampleCount, infoCount,
        [&](jobject sample, int i) -> void * {
            // The pool is reached through `self` on each call, not captured beforehand, because
            // handOut may grow the pools first and so replace the array.
            return VOZUVIJNIStreamInfo_dynamicDataJavaToNative(global, jenv, sample, self->dynamicDataPool[i], env)
                       ? self->dynamicDataPool[i]
                       : nullptr;
        },
        samples, infos, count, env);
}

// For a data reader the samples, infos and count are not needed: the pooled records stay for reuse
// and only the Java lists go back. Discovery entries own strings, so samples and count are passed
// on for those.
void VOZUVIJNIStreamReader_return_loan(void *streamReader, QEL_RoutingServiceSample *samples,
                                       QEL_RoutingServiceSampleInfo *, int count, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamReader *>(streamReader);
    if (self->isDiscovery) {
        VOZUVIJNIStreamReaderDiscovery_return_loan(self, samples, count, env);
        return;
    }
    const VOZUVIJNIGlobal *global = globalOf(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    giveListsBack(self, global, jenv, env);
}

// ---- discovery takes ------------------------------------------------------------------------

void VOZUVIJNIStreamReaderDiscovery_read(VOZUVIJNIStreamReader *self, QEL_RoutingServiceSample **samples,
                                         QEL_RoutingServiceSampleInfo **infos, int *count,
                                         QEL_RoutingServiceEnvironment *env)
{
    *samples = nullptr;
    *infos = nullptr;
    *count = 0;
    const VOZUVIJNIGlobal *global = globalOf(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    if (self->javaReader == nullptr) {
        return;  // the connection offers no stream discovery
    }
    VOZUVIJNILocalFrame frame(jenv);
    // Comes after the check for a Java reader, so the lists are touched only for a connection that
    // has discovery.
    startClean(self, global, jenv, env);
    self->javaLoaned = 1;
    jenv->CallVoidMethod(self->javaReader, global->streamReaderRead, self->sampleList, self->infoList);
    // An exception ends the take with empty outputs. The loan flag stays set, so the elements Java
    // may have added are given back later.
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return;
    }
    int elementCount = jenv->CallIntMethod(self->sampleList, global->listSize);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return;
    }
    int infoCount = jenv->CallIntMethod(self->infoList, global->listSize);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return;
    }
    // Grown like a data reader's so that no announced stream is dropped.
    handOut(
        self, global, jenv, elementCount, infoCount,
        [&](jobject element, int i) -> void * {
            QEL_RoutingServiceStreamInfo *pooled = self->streamInfoPool[i];
            if (VOZUVIJNIStreamInfo_streamInfoJavaToNative(global, jenv, element, pooled, env)) {
                return pooled;
            }
            // What the failed copy made is released now: a null entry is never returned.
            freeStreamInfoStrings(pooled);
            return nullptr;
        },
        samples, infos, count, env);
}

// Returns the Java lists and then frees the strings that streamInfoJavaToNative made for each
// entry. The records stay in the pool with null pointers, ready for the next take. `samples` and
// `count` must be those the matching read gave out.
void VOZUVIJNIStreamReaderDiscovery_return_loan(VOZUVIJNIStreamReader *self, QEL_RoutingServiceSample *samples,
                                                int count, QEL_RoutingServiceEnvironment *env)
{
    const VOZUVIJNIGlobal *global = globalOf(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    giveListsBack(self, global, jenv, env);
    // `samples` is null after an empty take. Null entries stand for elements that could not be
    // converted, whose strings were freed during the read.
    for (int i = 0; samples != nullptr && i < count; ++i) {
        if (samples[i] != nullptr) {
            freeStreamInfoStrings(static_cast<QEL_RoutingServiceStreamInfo *>(samples[i]));
        }
    }
}
