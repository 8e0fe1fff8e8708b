// Stream writers: the engine's samples and infos go to the Java writer in batches of pooled Java
// objects, one pair per batch position, made at creation or at the first write that reaches them.
#include "jni_stream_writer.h"

#include <climits>
#include <initializer_list>

#include "jni_adapter.h"
#include "jni_stream_info.h"
#include "jni_stream_reader.h"
#include "vesk/core/heap.h"

namespace {

// Both keys are looked up in the writer's own creation properties. An absent pair, or a pair
// without a value, selects the default.
const char kMaxSamples[] = "qel.routingservice.jni.max_samples_per_write";
const char kInitialSamples[] = "qel.routingservice.jni.initial_samples";
// Length of the pools, and so the most samples handed to Java in one call. The arrays get this
// length at creation, but slots beyond the initial count stay null until a write reaches them.
const int kDefaultMaxSamples = 1024;
const int kDefaultInitialSamples = 32;

// Releases every Java reference and array of the writer, then the record.
void releaseWriter(VOZUVIJNIStreamWriter *self, JNIEnv *jenv)
{
    // Each reference is tested first because creation can fail before some of them exist, so this
    // also has to work on a partly built writer.
    for (jobject *ref : {&self->javaWriter, &self->sampleList, &self->infoList, &self->javaTypeCode}) {
        if (*ref != nullptr) {
            jenv->DeleteGlobalRef(*ref);
            *ref = nullptr;
        }
    }
    // Both pools have maxSamplesPerWrite slots. Null slots are normal: they are positions that no
    // creation loop or write has reached yet.
    for (jobject *pool : {self->javaSamples, self->javaInfos}) {
        for (int i = 0; pool != nullptr && i < self->maxSamplesPerWrite; ++i) {
            if (pool[i] != nullptr) {
                jenv->DeleteGlobalRef(pool[i]);
            }
        }
    }
    QELOsapiHeap_freeArray(self->javaSamples);
    QELOsapiHeap_freeArray(self->javaInfos);
    // The record itself goes last, since the steps above read its fields. The caller must not
    // touch self afterwards.
    QELOsapiHeap_freeStructure(self);
}

// A creation failure that returns null: the message, then the general one; everything made so far
// is released.
void *failCreation(VOZUVIJNIStreamWriter *self, JNIEnv *jenv, QEL_RoutingServiceEnvironment *env, const char *text)
{
    // A null text means the failing step has already recorded its own message, as
    // prepareJavaSample does, so only the general message is added.
    if (text != nullptr) {
        VOZUVIJNI_fail(env, text);
    }
    VOZUVIJNI_fail(env, "error creating JNI stream writer");
    releaseWriter(self, jenv);
    return nullptr;
}

// Empties both Java lists (their elements are the pooled objects, kept by the pools).
void clearLists(const VOZUVIJNIGlobal *global, JNIEnv *jenv, const VOZUVIJNIStreamWriter *self,
                QEL_RoutingServiceEnvironment *env)
{
    // The exception check stands between the two clears because JNI forbids ordinary calls while
    // an exception is pending. A failed first clear is recorded and the second list is still
    // cleared.
    jenv->CallVoidMethod(self->sampleList, global->listClear);
    VOZUVIJNI_exceptionFails(jenv, env, "sample list clear");
    jenv->CallVoidMethod(self->infoList, global->listClear);
    VOZUVIJNI_exceptionFails(jenv, env, "sample info list clear");
}

// Adds `element` (may be null) to `list`; records `text` when refused.
void addTo(const VOZUVIJNIGlobal *global, JNIEnv *jenv, jobject list, jobject element, const char *text,
           QEL_RoutingServiceEnvironment *env)
{
    // The exception test comes before the look at added, because the result of a JNI call that
    // threw is undefined. A plain false from the list counts as a failure too.
    jboolean added = jenv->CallBooleanMethod(list, global->listAdd, element);
    if (VOZUVIJNI_exceptionFails(jenv, env, text) || !added) {
        VOZUVIJNI_fail(env, text);
    }
}

}  // namespace

// Follows the chain from session to connection to adapter, so every link must be set. The writer
// keeps no pointer to the global cache of its own.
const VOZUVIJNIGlobal *VOZUVIJNIStreamWriter_global(const VOZUVIJNIStreamWriter *self)
{
    return self->session->connection->adapter->global;
}

// Makes sure one pool position holds both of its Java objects, creating only what is missing. On a
// filled position it returns true without creating anything, so write can call it for every
// sample. If the info fails after the sample was made, the sample stays in its slot and a later
// call has only the info left to make.
bool VOZUVIJNIStreamWriter_prepareJavaSample(VOZUVIJNIStreamWriter *self, jobject *javaSample, jobject *javaInfo,
                                             JNIEnv *jenv, QEL_RoutingServiceEnvironment *env)
{
    const VOZUVIJNIGlobal *global = VOZUVIJNIStreamWriter_global(self);
    if (*javaSample == nullptr) {
        jobject sample = VOZUVIJNIStreamInfo_createJavaDynamicData(self, env);
        if (sample == nullptr) {
            VOZUVIJNI_fail(env, "null dynamic data");
            return false;
        }
        *javaSample = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &sample);
        if (*javaSample == nullptr) {
            jenv->DeleteLocalRef(sample);
            VOZUVIJNI_fail(env, "global reference to dynamic data sample");
            return false;
        }
    }
    if (*javaInfo != nullptr) {
        return true;
    }
    // NewObject yields a reference that is valid only within the current native call. The pool
    // outlives that call, so the slot receives a global reference instead.
    jobject info = jenv->NewObject(global->sampleInfoClass, global->sampleInfoInit);
    VOZUVIJNI_exceptionFails(jenv, env, "create java type code");
    if (info == nullptr) {
        VOZUVIJNI_fail(env, "null sample info");
        return false;
    }
    *javaInfo = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &info);
    if (*javaInfo == nullptr) {
        jenv->DeleteLocalRef(info);
        VOZUVIJNI_fail(env, "global reference to sample info struct");
        return false;
    }
    return true;
}

// Builds the writer in the order lists, type code, pools, Java descriptions, and the Java writer
// last, so most failures happen before Java has created anything. A non-null result does not mean
// success: several failures return the record with the error in env, so the caller has to look at
// both.
void *VOZUVIJNIConnection_create_stream_writer(void *connection, void *session,
                                               const QEL_RoutingServiceStreamInfo *streamInfo,
                                               const QEL_RoutingServiceProperties *properties,
                                               QEL_RoutingServiceEnvironment *env)
{
    auto *owner = static_cast<VOZUVIJNIConnection *>(connection);
    const VOZUVIJNIGlobal *global = owner->adapter->global;
    VOZUVIJNIStreamWriter *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIJNIStreamWriter)) {
        VOZUVIJNI_fail(env, "error creating JNI stream writer");
        return nullptr;
    }
    // Set before anything else because prepareJavaSample, called further down, reaches the global
    // cache through self->session.
    self->session = static_cast<VOZUVIJNISession *>(session);
    self->representationKind = streamInfo->type_info.type_representation_kind;
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        VOZUVIJNI_fail(env, "error creating JNI stream writer");
        // Without a JNI environment releaseWriter cannot run. No Java reference exists yet, so
        // freeing the bare record is enough.
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    VOZUVIJNILocalFrame frame(jenv);
    // Failures that leave a usable record return it with the error recorded: the engine then
    // deletes it through the delete slot.
    self->sampleList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to sample array list");
    if (self->sampleList == nullptr) {
        return self;
    }
    self->infoList = VOZUVIJNI_newGlobalList(global, jenv, env, "global reference to info array list");
    if (self->infoList == nullptr) {
        return self;
    }
    jobject javaInfo = nullptr;
    if (self->representationKind != QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE) {
        VOZUVIJNI_fail(env, "data format not supported");
        javaInfo = VOZUVIJNIStreamInfo_createJavaStreamInfo(global, jenv, streamInfo, nullptr, env);
        if (javaInfo == nullptr) {
            return failCreation(self, jenv, env, "error creating JNI stream reader listener");
        }
    } else {
        jobject typeCode = VOZUVIJNIStreamInfo_createJavaTypeCode(global, jenv, streamInfo->type_info.type_representation,
                                                                  env);
        if (typeCode == nullptr) {
            return failCreation(self, jenv, env, "error creating java type code");
        }
        // The local type code ends with this call, while the writer keeps its own for as long as
        // it lives. releaseWriter drops this global reference.
        self->javaTypeCode = jenv->NewGlobalRef(typeCode);
        if (self->javaTypeCode == nullptr) {
            VOZUVIJNI_fail(env, "global reference to java type code");
            return self;
        }
        long maxSamples = VOZUVIJNI_intProperty(properties, kMaxSamples, kDefaultMaxSamples);
        if (maxSamples < 1) {
            VOZUVIJNI_fail(env, "Incorrect value for property qel.routingservice.jni.max_samples_per_write; expecting "
                                "integer > 0");
            return self;
        }
        // The default follows a small maximum: with a maximum of 8 and no initial value given it
        // becomes 8, with 1024 it stays 32. An explicit value is not lowered: an initial value of
        // 64 with a maximum of 50 is refused below.
        long initial = VOZUVIJNI_intProperty(properties, kInitialSamples,
                                             maxSamples < kDefaultInitialSamples ? maxSamples : kDefaultInitialSamples);
        if (initial < 1 || initial > maxSamples) {
            VOZUVIJNI_fail(env, "Incorrect value for property qel.routingservice.jni.initial_samples; expecting "
                                "integer > 0 and <= qel.routingservice.jni.max_samples_per_write");
            return self;
        }
        if (!QELOsapiHeap_allocateArray(&self->javaSamples, maxSamples, jobject) ||
            !QELOsapiHeap_allocateArray(&self->javaInfos, maxSamples, jobject)) {
            VOZUVIJNI_fail(env, "Memory allocation error");
            return self;
        }
        // Assigned only once both arrays exist, because releaseWriter and write take it as the
        // length of both pools.
        self->maxSamplesPerWrite = (int)maxSamples;
        // Fills the first positions ahead of time, so that writes of up to this many samples
        // create no pool objects. The remaining positions are filled on demand.
        for (int i = 0; i < (int)initial; ++i) {
            if (!VOZUVIJNIStreamWriter_prepareJavaSample(self, &self->javaSamples[i], &self->javaInfos[i], jenv, env)) {
                return failCreation(self, jenv, env, nullptr);
            }
        }
        javaInfo = VOZUVIJNIStreamInfo_createJavaStreamInfo(global, jenv, streamInfo, self->javaTypeCode, env);
        if (javaInfo == nullptr) {
            return failCreation(self, jenv, env, "error creating JNI stream reader listener");
        }
    }
    // Stays null unless the conversion supplies an object; only a false result is treated as a
    // failure.
    jobject javaProps = nullptr;
    if (!VOZUVIJNIStreamInfo_javaPropertiesOrNull(global, jenv, properties, env, &javaProps)) {
        return failCreation(self, jenv, env, "null connection object");
    }
    jobject writer = jenv->CallObjectMethod(owner->javaConnection, global->connectionCreateStreamWriter,
                                            self->session != nullptr ? self->session->javaSession : nullptr, javaInfo,
                                            javaProps);
    if (VOZUVIJNI_exceptionFails(jenv, env, "exception")) {
        return self;
    }
    // Java returning null without throwing is a separate failure, so it needs its own test after
    // the exception check.
    if (writer == nullptr) {
        VOZUVIJNI_fail(env, "null connection object");
        return self;
    }
    self->javaWriter = VOZUVIJNICommon_newGlobalRefReplacingLocalRef(jenv, &writer);
    if (self->javaWriter == nullptr) {
        VOZUVIJNI_fail(env, "global reference to connection instance");
    }
    return self;
}

// Tells the Java connection to delete its writer first and then drops the references, since the
// Java call still needs javaWriter. A null writer is ignored.
void VOZUVIJNIConnection_delete_stream_writer(void *connection, void *streamWriter, QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamWriter *>(streamWriter);
    if (self == nullptr) {
        return;
    }
    // A caller may pass no connection; the owner is then found through the writer's session, which
    // must be set in that case.
    auto *owner = connection != nullptr ? static_cast<VOZUVIJNIConnection *>(connection) : self->session->connection;
    const VOZUVIJNIGlobal *global = owner->adapter->global;
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return;
    }
    // With no Java connection there is nobody to notify, but the native record and its references
    // are still released.
    if (owner->javaConnection != nullptr) {
        jenv->CallVoidMethod(owner->javaConnection, global->connectionDeleteStreamWriter, self->javaWriter);
        VOZUVIJNI_exceptionFails(jenv, env, "exception");
    }
    releaseWriter(self, jenv);
}

// Returns the sum of the counts reported by the Java writer, which need not equal count. Problems
// with single samples or batches are recorded in env and do not by themselves stop the loop.
int VOZUVIJNIStreamWriter_write(void *streamWriter, const QEL_RoutingServiceSample *samples,
                                const QEL_RoutingServiceSampleInfo *infos, int count,
                                QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIJNIStreamWriter *>(streamWriter);
    const VOZUVIJNIGlobal *global = VOZUVIJNIStreamWriter_global(self);
    JNIEnv *jenv = VOZUVIJNIGlobal_getEnv(global);
    if (jenv == nullptr) {
        VOZUVIJNI_fail(env, "error getting java environment");
        return 0;
    }
    if (count < 1) {
        return 0;
    }
    VOZUVIJNILocalFrame frame(jenv);
    int total = 0;
    int next = 0;
    // With a maximum of 1024, a call with 2500 samples makes three Java calls, of 1024, 1024 and
    // 452 samples. j restarts at 0 for each batch while next runs on through the input.
    while (next < count) {
        // One batch: position j of the pools carries sample `next`.
        for (int j = 0; j < self->maxSamplesPerWrite && next < count; ++j, ++next) {
            // Positions past the initial count get their objects here. With 32 made at creation, a
            // first write of 40 samples creates pairs 32 to 39, which later writes then reuse.
            if (!VOZUVIJNIStreamWriter_prepareJavaSample(self, &self->javaSamples[j], &self->javaInfos[j], jenv, env)) {
                VOZUVIJNI_fail(env, "Allocate java sample");
                // The lists are emptied on every exit: the next write sends only its own samples.
                clearLists(global, jenv, self, env);
                return 0;
            }
            // A null input sample, or one that cannot be converted, is added as a null entry
            // instead of being left out, so the samples after it keep the same index as their
            // infos.
            jobject sample = nullptr;
            if (samples[next] != nullptr) {
                if (VOZUVIJNIStreamInfo_dynamicDataNativeToJava(global, jenv, self->javaSamples[j], samples[next],
                                                                env)) {
                    sample = self->javaSamples[j];
                } else {
                    VOZUVIJNI_fail(env, "dynamicDataNativeToJava");
                }
            }
            addTo(global, jenv, self->sampleList, sample, "add sample to list", env);
            // When the engine passes no infos, the info list reaches Java empty while the sample
            // list is filled.
            if (infos != nullptr) {
                jobject info = nullptr;
                if (infos[next] != nullptr) {
                    if (VOZUVIJNIStreamInfo_sampleInfoNativeToJava(global, jenv, self->javaInfos[j], infos[next],
                                                                   env)) {
                        info = self->javaInfos[j];
                    } else {
                        VOZUVIJNI_fail(env, "sampleInfoNativeToJava");
                    }
                }
                addTo(global, jenv, self->infoList, info, "add sample info to list", env);
            }
        }
        // The lists hold the pooled objects themselves, not copies. The next batch fills the same
        // objects again, so their contents belong to this batch only until the call returns.
        jint written = jenv->CallIntMethod(self->javaWriter, global->streamWriterWrite, self->sampleList,
                                           self->infoList);
        // written has no defined value after an exception, so each branch below tests thrown
        // first. A batch that threw adds nothing to the total, and the loop goes on with the next
        // one.
        bool thrown = VOZUVIJNI_exceptionFails(jenv, env, "write");
        if (!thrown && written < 0) {
            // The comparison is arranged so that it cannot overflow itself: total is never
            // negative. With total at 2147483000 there is room for 647 more, so a batch reporting
            // 1000 ends the write and 2147483000 is returned.
            VOZUVIJNI_fail(env, "invalid number of samples returned by write() operation");
        } else if (!thrown && written > INT_MAX - total) {
            VOZUVIJNI_fail(env, "write count causes integer overflow");
            clearLists(global, jenv, self, env);
            return total;
        } else if (!thrown) {
            total += written;
        }
        // Runs after failed batches as well. Otherwise the next batch would be appended to these
        // entries and the same pooled objects would appear twice in the list.
        clearLists(global, jenv, self, env);
    }
    return total;
}
