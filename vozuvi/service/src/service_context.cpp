// Service context: clock selection, the periodic event thread, the Java bridge, the monitorable
// lock, plug-in error reporting, and the discovery thread.
#include "vozuvi/service/service_context.h"
#include "vozuvi/monitoring/sampling.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"

extern "C" {

namespace {

// Returns a copy of the text without its leading and trailing blanks; blanks in the middle stay.
// For "  a b\t" the first kept index is 2 and the last is 4, so substr(2, 3) gives "a b".
std::string trim(const std::string &s)
{
    const char *blanks = " \t\r\n";
    // A string with nothing but blanks, or an empty one, yields npos here. It has to be caught
    // before the subtraction below, which needs two real positions.
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Copies the engine's list into a middleware string sequence (initialized here in any case).
bool toStringSeq(DDS_StringSeq *out, const QEL_RoutingServiceStringSeq &in)
{
    DDS_StringSeq_initialize(out);
    // Length and maximum are both set to the source length, so each index written by the loop
    // exists. On failure the sequence stays initialized and the caller still has to finalize it.
    if (!DDS_StringSeq_ensure_length(out, in.length, in.length)) {
        return false;
    }
    // A null entry in the source becomes an empty string, so positions in the copy match those in
    // the engine's list.
    for (DDS_Long i = 0; i < in.length; ++i) {
        // The new elements already hold strings of their own (empty ones): replaced, not overwritten.
        if (DDS_String_replace(DDS_StringSeq_get_reference(out, i), in.buffer[i] != nullptr ? in.buffer[i] : "") ==
            nullptr) {
            return false;
        }
    }
    return true;
}

// The bridge's archives in the "java" directory beside the library that holds `symbol`, added to
// the class path unless an entry already names them (by their canonical path).
bool appendBridgeArchives(DDS_StringSeq *classPath, void *symbol)
{
    // dladdr maps the address of a function back to the file it was loaded from, which locates the
    // archives relative to the installed library rather than the working directory.
    Dl_info info{};
    // Not being able to locate the library is not treated as an error: the class path stays as
    // configured and the JVM is still attempted. False is kept for failed allocations.
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return true;
    }
    const std::string library = info.dli_fname;
    // The directory is what precedes the last slash: "/opt/x/lib/libb.so" gives
    // "/opt/x/lib/java/". A name without a slash gives "./java/", relative to the working
    // directory.
    const size_t slash = library.rfind('/');
    const std::string directory = (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/java/";
    // Resolves links and dot segments so that two spellings of one file compare equal. realpath
    // fails for a file that doesn't exist, and the path is then compared as written. The resolved
    // buffer is allocated by realpath and must be freed here; free accepts the null of the failed
    // case.
    auto canonical = [](const char *path) {
        char *resolved = realpath(path, nullptr);
        const std::string text = resolved != nullptr ? resolved : path;
        free(resolved);
        return text;
    };
    for (const char *archive : VOZUVI_JAVA_BRIDGE_ARCHIVES) {
        const std::string entry = directory + archive;
        const std::string wanted = canonical(entry.c_str());
        bool listed = false;
        // The length is read again for each archive because earlier rounds may have appended
        // entries, so an archive added a moment ago is found too.
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(classPath) && !listed; ++i) {
            listed = canonical(*DDS_StringSeq_get_reference(classPath, i)) == wanted;
        }
        if (listed) {
            continue;
        }
        // The old length is also the index of the element about to be added: with 3 entries the
        // sequence grows to 4 and the new slot is number 3.
        const DDS_Long length = DDS_StringSeq_get_length(classPath);
        if (!DDS_StringSeq_ensure_length(classPath, length + 1, length + 1)) {
            return false;
        }
        char **slot = DDS_StringSeq_get_reference(classPath, length);
        *slot = DDS_String_dup(entry.c_str());
        if (*slot == nullptr) {
            return false;
        }
    }
    return true;
}

// Frees the strings and the array, then resets the sequence to empty, so a second call does
// nothing. The loop runs to maximum, not length, so slots past the length must hold either null or
// a string from malloc.
void freeStringSeq(QEL_RoutingServiceStringSeq *seq)
{
    if (seq->buffer != nullptr) {
        for (DDS_Long i = 0; i < seq->maximum; ++i) {
            free(seq->buffer[i]);
        }
        free(seq->buffer);
    }
    seq->buffer = nullptr;
    seq->length = 0;
    seq->maximum = 0;
}

}  // namespace

// Walks a comma-separated list in order and keeps the first clock that can be created, so the
// order of the names is the order of preference. The clock fields are cleared, not released, at
// the start: a context that already holds a clock needs deleteClock first. If nothing fits, the
// clock stays null and the kind stays NONE.
void VOZUVIServiceContext_getClockFromStringI(VOZUVIServiceContext *self, const char *text)
{
    if (self == nullptr || text == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "text");
        return;
    }
    self->clock = nullptr;
    self->clockKind = VOZUVI_CLOCK_KIND_NONE;
    bool monotonicRequested = false;
    std::string list(text);
    size_t start = 0;
    // The bound includes the size itself, so empty text and a trailing comma each produce one last
    // empty item. That item matches no name and the loop ends on the missing comma.
    while (start <= list.size()) {
        // For "monotonic,realtime" the comma is at 9, so the first item is substr(0, 9). If that
        // clock can't be made, start becomes 10 and "realtime" is tried next. Names that aren't
        // recognized are passed over without a message.
        size_t comma = list.find(',', start);
        std::string item = trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item == "monotonic") {
            // Remembered even when the clock turns out to be unsupported, because it decides below
            // whether the list is reported as invalid.
            monotonicRequested = true;
            if (QELMonotonicClock_isSupported()) {
                self->clock = QELMonotonicClock_new();
                if (self->clock != nullptr) {
                    self->clockKind = VOZUVI_CLOCK_KIND_MONOTONIC;
                    return;
                }
            }
        } else if (item == "realtime" || item == "system") {
            // Both names create the same kind of clock object; only the recorded kind differs.
            self->clock = QELSystemClock_new();
            if (self->clock != nullptr) {
                self->clockKind = item == "realtime" ? VOZUVI_CLOCK_KIND_REALTIME : VOZUVI_CLOCK_KIND_SYSTEM;
                return;
            }
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // The list is called invalid only if it never named "monotonic". A list that did, but produced
    // no clock, leaves the function without this message, so callers have to look at the clock
    // field to learn the outcome.
    if (!monotonicRequested) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_INVALID_CLOCK_ssss, text, "monotonic", "realtime",
                        "system");
    }
}

// The recorded kind selects the delete function, so kind and clock must change together. With no
// clock held, the kind is still reset to NONE.
void VOZUVIServiceContext_deleteClock(VOZUVIServiceContext *self)
{
    if (self == nullptr || self->clock == nullptr) {
        if (self != nullptr) {
            self->clockKind = VOZUVI_CLOCK_KIND_NONE;
        }
        return;
    }
    switch (self->clockKind) {
    case VOZUVI_CLOCK_KIND_REALTIME:
    case VOZUVI_CLOCK_KIND_SYSTEM:
        QELSystemClock_delete(self->clock);
        break;
    case VOZUVI_CLOCK_KIND_MONOTONIC:
        QELMonotonicClock_delete(self->clock);
        break;
    default:
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_UNEXPECTED_EXCEPTION);
        break;
    }
    self->clock = nullptr;
    self->clockKind = VOZUVI_CLOCK_KIND_NONE;
}

// Creates the thread object on first use and returns the same one afterwards. It takes the
// context's concurrency and clock at that moment, so both must be set up before the first call. No
// lock is taken here, so first calls must not overlap.
VOZUVIServiceEventThread *VOZUVIServiceContext_getSessionPeriodicEventThread(VOZUVIServiceContext *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    if (self->periodicEventThread != nullptr) {
        return self->periodicEventThread;
    }
    VOZUVIServiceEventThread *thread = nullptr;
    if (!QELOsapiHeap_allocateStructure(&thread, struct VOZUVIServiceEventThread)) {
        return nullptr;
    }
    // The object is stored in the context only once it is initialized. A failure frees it and
    // leaves the field null, so a later call tries again.
    if (!VOZUVIServiceEventThread_initialize(thread, self->concurrency, self->clock,
                                             VOZUVI_PERIODIC_EVENT_THREAD_NAME)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "service event thread");
        QELOsapiHeap_freeStructure(thread);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "periodic event generation thread");
        return nullptr;
    }
    self->periodicEventThread = thread;
    return thread;
}

// Loads the bridge library, looks up its four entry points and creates the JVM through the first
// of them. A non-null bridge means Java is running, which makes repeated calls cheap; the attach
// function relies on this and calls it every time.
DDS_Boolean VOZUVIServiceContext_startJava(VOZUVIServiceContext *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->javaBridge != nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self->javaLibrary != nullptr) {
        // The library opened but the bridge could not be made: not retried.
        return DDS_BOOLEAN_FALSE;
    }
    const char *libraryName = self->javaLibraryName != nullptr ? self->javaLibraryName : VOZUVI_JAVA_BRIDGE_LIBRARY;
    // The library stays in the process once opened: the JVM keeps the native methods it registers,
    // and the JVM's own threads outlive its destruction (a process runs one JVM in its life).
    self->javaLibrary =
        QELOsapiLibrary_open(libraryName, QEL_OSAPI_LIBRARY_MODE_DECORATE | QEL_OSAPI_LIBRARY_MODE_KEEP_LOADED);
    if (self->javaLibrary == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load routing service java support");
        return DDS_BOOLEAN_FALSE;
    }
    // The symbols are looked up one at a time and the first one missing ends the start. The JVM is
    // created only after all four are known, so a running bridge can always be detached from and
    // destroyed.
    self->jniNew = reinterpret_cast<VOZUVIJNIGlobal_NewFunction>(
        QELOsapiLibrary_getSymbolAddress(self->javaLibrary, "VOZUVIJNIGlobal_new"));
    if (self->jniNew == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load jni support create function");
        return DDS_BOOLEAN_FALSE;
    }
    self->jniDestroy = reinterpret_cast<VOZUVIJNIGlobal_DestroyFunction>(
        QELOsapiLibrary_getSymbolAddress(self->javaLibrary, "VOZUVIJNIGlobal_destroy"));
    if (self->jniDestroy == nullptr) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load jni support delete function");
        return DDS_BOOLEAN_FALSE;
    }
    self->jniAttachCurrentThread = reinterpret_cast<VOZUVIJNIGlobal_AttachCurrentThreadFunction>(
        QELOsapiLibrary_getSymbolAddress(self->javaLibrary, "VOZUVIJNIGlobal_attachCurrentThreadP"));
    if (self->jniAttachCurrentThread == nullptr) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load jni support attach thread function");
        return DDS_BOOLEAN_FALSE;
    }
    self->jniDetachCurrentThread = reinterpret_cast<VOZUVIJNIGlobal_DetachCurrentThreadFunction>(
        QELOsapiLibrary_getSymbolAddress(self->javaLibrary, "VOZUVIJNIGlobal_detachCurrentThread"));
    if (self->jniDetachCurrentThread == nullptr) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load jni support detach function");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_StringSeq classPath;
    DDS_StringSeq options;
    bool listed = toStringSeq(&classPath, self->javaClassPath) && toStringSeq(&options, self->javaOptions) &&
                  appendBridgeArchives(&classPath, reinterpret_cast<void *>(self->jniNew));
    // The bridge is created only if both lists were built. Otherwise it is null and takes the same
    // error path as a JVM that failed to start.
    self->javaBridge = listed ? self->jniNew(&classPath, &options, (int)self->javaVerbosity, (int)self->javaOwnership)
                              : nullptr;
    DDS_StringSeq_finalize(&classPath);
    DDS_StringSeq_finalize(&options);
    if (self->javaBridge == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Java Virtual Machine and Java environment");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Starts Java if it isn't running yet, then attaches the calling thread, so the first thread that
// needs Java also pays for creating the JVM. False covers both a failed start and a failed attach.
DDS_Boolean VOZUVIServiceContext_attachCurrentThread(VOZUVIServiceContext *self)
{
    return VOZUVIServiceContext_startJava(self) && self->jniAttachCurrentThread != nullptr &&
                   self->jniAttachCurrentThread(self->javaBridge) != nullptr
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Destroys the bridge first, because the destroy function lives in the library that is closed
// next. Clearing the library field also lifts the rule in startJava that a failed start isn't
// repeated. Threads must have detached before this, as the detach pointer is gone afterwards.
void VOZUVIServiceContext_stopJava(VOZUVIServiceContext *self)
{
    if (self == nullptr) {
        return;
    }
    if (self->javaBridge != nullptr && self->jniDestroy != nullptr) {
        self->jniDestroy(self->javaBridge);
    }
    self->javaBridge = nullptr;
    if (self->javaLibrary != nullptr) {
        QELOsapiLibrary_close(self->javaLibrary);
        self->javaLibrary = nullptr;
    }
    self->jniNew = nullptr;
    self->jniDestroy = nullptr;
    self->jniAttachCurrentThread = nullptr;
    self->jniDetachCurrentThread = nullptr;
}

void VOZUVIServiceContext_lockMonitorables(VOZUVIServiceContext *self)
{
    if (self == nullptr || self->monitorableEa == nullptr ||
        !VOZUVIConcurrency_enterExclusiveArea(self->concurrency, self->monitorableEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Monitorable EA.");
    }
}

void VOZUVIServiceContext_unlockMonitorables(VOZUVIServiceContext *self)
{
    if (self == nullptr || self->monitorableEa == nullptr ||
        !VOZUVIConcurrency_leaveExclusiveArea(self->concurrency, self->monitorableEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Monitorable EA.");
    }
}

// Turns the error a plug-in left in its environment into log messages; an environment without an
// error is ignored. A fatal error additionally asks for shutdown through the hook, if one is
// installed. A null context still gets the messages and only loses the shutdown request.
void VOZUVIServiceContext_reportPluginError(VOZUVIServiceContext *self, const QELLogMessageTemplate *tmpl,
                                            const char *pluginName, const QEL_RoutingServiceEnvironment *env)
{
    if (env == nullptr || env->error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_NO_ERROR) {
        return;
    }
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, tmpl, pluginName != nullptr ? pluginName : "",
                    (int)env->native_code, env->error_message);
    if (env->error_kind == QEL_ROUTING_SERVICE_ENVIRONMENT_FATAL_ERROR) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, VOZUVI_FATAL_ERROR_TEXT);
        if (self != nullptr && self->remoteShutdownHook.shutdown != nullptr) {
            self->remoteShutdownHook.shutdown(self->remoteShutdownHook.hook_data);
        }
    }
}

// Translates the log mask into one level from 0 to 4. The bits are tested from the most detailed
// down, so the highest one set decides: a mask with the warning and exception bits gives 2, not 1.
DDS_Long VOZUVIServiceContext_getPluginVerbosity(void)
{
    // The mask may be changed by another thread. A relaxed load is enough since no other data is
    // read on the strength of its value.
    DDS_UnsignedLong mask = __atomic_load_n(&VOZUVILog_g_module.instrumentationMask, __ATOMIC_RELAXED);
    if (mask & QEL_LOG_BIT_CONTENT) {
        return 4;
    }
    if (mask & QEL_LOG_BIT_LOCAL) {
        return 3;
    }
    if (mask & QEL_LOG_BIT_WARN) {
        return 2;
    }
    if (mask & QEL_LOG_BIT_EXCEPTION) {
        return 1;
    }
    return 0;
}

// Prepares the environment handed to a plug-in, wiping whatever it held before, so an earlier
// error must be reported first. The Java handle is the bridge as it is now: null unless startJava
// has succeeded.
void VOZUVIServiceContext_initializeEnvironment(const VOZUVIServiceContext *self, QEL_RoutingServiceEnvironment *env)
{
    std::memset(env, 0, sizeof(*env));
    env->java_vm_handle = self != nullptr ? self->javaBridge : nullptr;
    env->verbosity = VOZUVIServiceContext_getPluginVerbosity();
}

// Releases what the context holds, with users going before what they use. Pointers are cleared as
// they are released, so a part that was never created is skipped and a partly built context can be
// passed in.
void VOZUVIServiceContext_finalize(VOZUVIServiceContext *self)
{
    if (self == nullptr) {
        return;
    }
    freeStringSeq(&self->javaClassPath);
    freeStringSeq(&self->javaOptions);
    if (self->monitoringService != nullptr) {
        VOZUVIMonitoringService_finalize(self->monitoringService);
        self->monitoringService = nullptr;
    }
    if (self->statusPublisher != nullptr) {
        VOZUVIStatusPublisher_delete(self->statusPublisher);
        self->statusPublisher = nullptr;
    }
    VOZUVIServiceContext_finalizeMonitorableApplication(self);
    // The periodic event thread reads the clock: it ends before the clock goes.
    if (self->periodicEventThread != nullptr) {
        VOZUVIServiceEventThread_finalize(self->periodicEventThread);
        QELOsapiHeap_freeStructure(self->periodicEventThread);
        self->periodicEventThread = nullptr;
    }
    VOZUVIServiceContext_deleteClock(self);
    // Exclusive areas are destroyed through the concurrency object, so both of them have to go
    // before it does.
    if (self->monitorableEa != nullptr) {
        VOZUVIConcurrency_destroyExclusiveArea(self->concurrency, self->monitorableEa);
        self->monitorableEa = nullptr;
    }
    DDS_String_free(self->applicationName);
    self->applicationName = nullptr;
    DDS_String_free(self->groupName);
    self->groupName = nullptr;
    if (self->serviceEa != nullptr) {
        VOZUVIConcurrency_destroyExclusiveArea(self->concurrency, self->serviceEa);
        self->serviceEa = nullptr;
    }
    // Last of all, since the exclusive areas above needed it and the event thread was initialized
    // with it.
    if (self->concurrency != nullptr) {
        VOZUVIConcurrency_delete(self->concurrency);
        self->concurrency = nullptr;
    }
}

// ---- Discovery thread ------------------------------------------------------------------------

DDS_Boolean VOZUVIServiceDiscoveryThread_initialize(VOZUVIServiceDiscoveryThread *self, VOZUVIServiceContext *context)
{
    if (self == nullptr || context == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "context");
        return DDS_BOOLEAN_FALSE;
    }
    self->context = context;
    self->needsJava = DDS_BOOLEAN_FALSE;
    self->javaAttached = DDS_BOOLEAN_FALSE;
    self->started = DDS_BOOLEAN_FALSE;
    self->threadListener = DDS_AsyncWaitSetListener_INITIALIZER;
    // The callbacks get this object back as their parameter, so it must stay at the same address
    // and outlive the waitset's threads.
    self->threadListener.listener_data = self;
    self->threadListener.on_thread_spawned = VOZUVIServiceDiscoveryThread_onThreadSpawned;
    self->threadListener.on_thread_deleted = VOZUVIServiceDiscoveryThread_onThreadDeleted;
    DDS_AsyncWaitSetProperty_t property = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    // Duplicated because finalizing the property below frees the prefix, which a literal wouldn't
    // survive.
    property.thread_name_prefix = DDS_String_dup(VOZUVI_DISCOVERY_THREAD_NAME);
    if (property.thread_name_prefix == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                        "thread_name_prefix for DDS_AsyncWaitSetProperty_t");
    } else {
        property.level = VOZUVI_DISCOVERY_EA_LEVEL;
        self->waitset = DDS_AsyncWaitSet_newI(DDS_DomainParticipantFactory_get_instance(), &property,
                                              &self->threadListener, DDS_THREAD_FACTORY_USE_DEFAULT, nullptr, nullptr);
    }
    DDS_AsyncWaitSetProperty_t_finalize(&property);
    if (self->waitset == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s,
                        "Asynchronous Waitset for Service Discovery Thread");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVIServiceDiscoveryThread");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Does nothing without a waitset, so it can be repeated. The context must still be alive at this
// point, because the thread-deleted callback uses its concurrency object and Java functions.
void VOZUVIServiceDiscoveryThread_finalize(VOZUVIServiceDiscoveryThread *self)
{
    if (self == nullptr || self->waitset == nullptr) {
        return;
    }
    DDS_AsyncWaitSet_delete(self->waitset);
    self->waitset = nullptr;
    self->started = DDS_BOOLEAN_FALSE;
}

// The started flag is set only after the waitset reports success, and stop depends on that.
DDS_Boolean VOZUVIServiceDiscoveryThread_start(VOZUVIServiceDiscoveryThread *self)
{
    if (self == nullptr || self->waitset == nullptr || DDS_AsyncWaitSet_start(self->waitset) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    self->started = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// Stopping a thread that was never started, or was already stopped or finalized, counts as
// success. If the waitset refuses to stop, the flag stays set and the call can be repeated.
DDS_Boolean VOZUVIServiceDiscoveryThread_stop(VOZUVIServiceDiscoveryThread *self)
{
    if (self != nullptr && !self->started) {
        return DDS_BOOLEAN_TRUE;
    }
    if (self == nullptr || self->waitset == nullptr || DDS_AsyncWaitSet_stop(self->waitset) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop DDS_AsyncWaitSet");
        return DDS_BOOLEAN_FALSE;
    }
    self->started = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// Passes the waitset's own return code through; a bad parameter is reported here only for a
// missing object or waitset.
DDS_ReturnCode_t VOZUVIServiceDiscoveryThread_attachCondition(VOZUVIServiceDiscoveryThread *self,
                                                              DDS_Condition *condition)
{
    if (self == nullptr || self->waitset == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_AsyncWaitSet_attach_condition(self->waitset, condition);
}

DDS_ReturnCode_t VOZUVIServiceDiscoveryThread_detachCondition(VOZUVIServiceDiscoveryThread *self,
                                                              DDS_Condition *condition)
{
    if (self == nullptr || self->waitset == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_AsyncWaitSet_detach_condition(self->waitset, condition);
}

// Runs on the new thread itself, which is why the worker and the Java attachment can be made for
// the current thread. The worker comes first, and without it Java isn't tried.
void VOZUVIServiceDiscoveryThread_onThreadSpawned(void *param, DDS_UnsignedLongLong)
{
    auto *self = static_cast<VOZUVIServiceDiscoveryThread *>(param);
    VOZUVIServiceContext *context = self->context;
    if (VOZUVIConcurrency_createWorker(context->concurrency, VOZUVI_DISCOVERY_THREAD_NAME) == nullptr) {
        return;
    }
    if (!self->needsJava) {
        return;
    }
    if (VOZUVIServiceContext_attachCurrentThread(context)) {
        // Recorded only on success, so that the deleted callback detaches exactly when an attach
        // took place. After a failed attach the thread carries on without Java.
        self->javaAttached = DDS_BOOLEAN_TRUE;
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Service thread attached to Java VM");
    } else {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach service thread to Java VM");
    }
}

// Undoes the spawned callback in reverse order, on the thread that is ending: Java is detached
// first, then the worker is removed. The bridge must still exist here, so stopJava belongs after
// the discovery thread has ended.
void VOZUVIServiceDiscoveryThread_onThreadDeleted(void *param, DDS_UnsignedLongLong)
{
    auto *self = static_cast<VOZUVIServiceDiscoveryThread *>(param);
    VOZUVIServiceContext *context = self->context;
    if (self->javaAttached) {
        if (context->jniDetachCurrentThread != nullptr) {
            context->jniDetachCurrentThread(context->javaBridge);
        }
        self->javaAttached = DDS_BOOLEAN_FALSE;
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Service thread dettached from Java VM");
    }
    // The thread's worker goes with the thread in both cases.
    VOZUVIConcurrency_deleteWorker(context->concurrency);
}

}  // extern "C"
