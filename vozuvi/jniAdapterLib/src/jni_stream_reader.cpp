// Stream-reader records: the listener whose Java object forwards data-available calls to the
// engine, and the connection's discovery readers (creation, enabling, deletion).
#include "jni_stream_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "jni_adapter.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"

namespace {

template <typename T>
bool growArray(T **array, int oldCapacity, int capacity)
{
    void *p = std::realloc(*array, sizeof(T) * (size_t)capacity);
    if (p == nullptr) {
        VOZUVIJNI_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "reader array");
        return false;
    }
    *array = static_cast<T *>(p);
    for (int i = oldCapacity; i < capacity; ++i) {
        (*array)[i] = nullptr;
    }
    return true;
}

// Makes a new ArrayList of capacity 0 held as a global reference; null (error recorded) on failure.
jobject newGlobalList(const VOZUVIJNIGlobal *global, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env)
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
    jobject global_ = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &list);
    if (global_ == nullptr) {
        jenv->DeleteLocalRef(list);
        VOZUVIJNI_fail(env, "global reference to sample array list");
    }
    return global_;
}

void freePools(VOZUVIJNIStreamReader *self)
{
    for (int i = 0; i < self->capacity; ++i) {
        if (self->dynamicDataPool != nullptr && self->dynamicDataPool[i] != nullptr) {
            DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(self->dynamicDataPool[i]));
        }
        if (self->sampleInfoPool != nullptr) {
            std::free(self->sampleInfoPool[i]);
        }
        if (self->streamInfoPool != nullptr && self->streamInfoPool[i] != nullptr) {
            DDS_String_free(self->streamInfoPool[i]->stream_name);
            DDS_String_free(self->streamInfoPool[i]->type_info.type_name);
            std::free(self->streamInfoPool[i]);
        }
    }
    std::free(self->dynamicDataPool);
    std::free(self->sampleInfoPool);
    std::free(self->streamInfoPool);
    std::free(self->sampleArray);
    std::free(self->infoArray);
    self->dynamicDataPool = nullptr;
    self->sampleInfoPool = nullptr;
    self->streamInfoPool = nullptr;
    self->sampleArray = nullptr;
    self->infoArray = nullptr;
    self->capacity = 0;
}

const VOZUVIJNIGlobal *globalOf(const VOZUVIJNIStreamReader *self)
{
    return self->connection != nullptr && self->connection->adapter != nullptr ? self->connection->adapter->global
                                                                               : nullptr;
}

}  // namespace

// Called by the Java listener object when its reader has data.
extern "C" PONTIC_API JNIEXPORT void JNICALL
Java_lurvek_routingservice_adapter_internal_StreamReaderListenerImpl_QEL_1RoutingServiceStreamReaderListener_1on_1data_1available(
    JNIEnv *jenv, jobject, jobject javaReader, jlong nativeListener)
{
    auto *listener = reinterpret_cast<VOZUVIJNIStreamReaderListener *>(static_cast<std::uintptr_t>(nativeListener));
    if (listener == nullptr || listener->onDataAvailable == nullptr) {
        return;
    }
    VOZUVIJNIStreamReader *reader = listener->streamReader;
    if (reader != nullptr && reader->javaReader != nullptr && !jenv->IsSameObject(reader->javaReader, javaReader)) {
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "error in stream reader");
        return;
    }
    listener->onDataAvailable(reader, listener->listenerData);
}

bool VOZUVIJNIStreamReaderListener_registerNatives(const VOZUVIJNIGlobal *global, JNIEnv *jenv)
{
    JNINativeMethod method = {
        const_cast<char *>("QEL_RoutingServiceStreamReaderListener_on_data_available"),
        const_cast<char *>("(Llurvek/routingservice/adapter/StreamReader;J)V"),
        reinterpret_cast<void *>(
            &Java_lurvek_routingservice_adapter_internal_StreamReaderListenerImpl_QEL_1RoutingServiceStreamReaderListener_1on_1data_1available)};
    if (jenv->RegisterNatives(global->listenerImplClass, &method, 1) != 0) {
        VOZUVIJNI_clearException(jenv);
        VOZUVIJNI_error(&QEL_LOG_ANY_FAILURE_s, "register stream reader listener native method");
        return false;
    }
    return true;
}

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
    self->javaListener = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &object);
    if (self->javaListener == nullptr) {
        VOZUVIJNI_fail(env, "global reference to connection instance");
    }
    return self;
}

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

bool VOZUVIJNIStreamReader_resizeArrays(VOZUVIJNIStreamReader *self, int capacity)
{
    int old = self->capacity;
    if (capacity <= old) {
        return true;
    }
    if (!growArray(&self->sampleArray, old, capacity) || !growArray(&self->infoArray, old, capacity) ||
        !growArray(&self->sampleInfoPool, old, capacity)) {
        return false;
    }
    bool discovery = self->isDiscovery != 0;
    if (discovery ? !growArray(&self->streamInfoPool, old, capacity)
                  : !growArray(&self->dynamicDataPool, old, capacity)) {
        return false;
    }
    // The new capacity counts from here so that a failure below frees what was made.
    self->capacity = capacity;
    for (int i = old; i < capacity; ++i) {
        self->sampleInfoPool[i] = std::calloc(1, sizeof(DDS_SampleInfo));
        if (self->sampleInfoPool[i] == nullptr) {
            VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "sample info");
            return false;
        }
        if (discovery) {
            self->streamInfoPool[i] =
                static_cast<QEL_RoutingServiceStreamInfo *>(std::calloc(1, sizeof(QEL_RoutingServiceStreamInfo)));
            if (self->streamInfoPool[i] == nullptr) {
                VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "sample info");
                return false;
            }
        } else {
            DDS_DynamicDataProperty_t property = DDS_DYNAMIC_DATA_PROPERTY_DEFAULT;
            self->dynamicDataPool[i] = DDS_DynamicData_new(static_cast<const DDS_TypeCode *>(self->typeCode), &property);
            if (self->dynamicDataPool[i] == nullptr) {
                VOZUVIJNI_error(&QEL_LOG_CREATION_FAILURE_s, "dynamic data sample");
                return false;
            }
        }
    }
    return true;
}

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
    self->sampleList = newGlobalList(global, jenv, env);
    if (self->sampleList == nullptr) {
        return self;
    }
    self->infoList = newGlobalList(global, jenv, env);
    if (self->infoList == nullptr) {
        return self;
    }
    self->isDiscovery = 1;
    self->representationKind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    if (!VOZUVIJNIStreamReader_resizeArrays(self, VOZUVIJNI_DISCOVERY_CAPACITY)) {
        VOZUVIJNI_fail(env, "Error allocating arrays");
        VOZUVIJNIStreamReaderDiscovery_delete(self, env);
        return nullptr;
    }
    return self;
}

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
    for (jobject *ref : {&self->javaReader, &self->sampleList, &self->infoList}) {
        if (*ref != nullptr) {
            jenv->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
    }
    freePools(self);
    QELOsapiHeap_freeStructure(self);
}
