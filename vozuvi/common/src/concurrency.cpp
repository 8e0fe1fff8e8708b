// Per-service worker factory and worker registry; EA creation, entry and exit.
#include "vozuvi/common/concurrency.h"

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/log.h"

extern "C" {

// Bundles a worker factory and a registry of per-thread workers into one object, and routes
// exclusive-area work through it. Areas are made by and returned to the factory, while entry and
// exit need the calling thread's worker, which comes either from the registry or directly from the
// caller. Creation and deletion of the bundle take the process-wide lock; the other functions here
// do not. Failures are logged and returned as null or false, so callers must check before relying
// on a held area.
const DDS_Long VOZUVIConcurrency_SERVICE_EA_LEVEL = VOZUVI_SERVICE_EA_LEVEL;
// A const at namespace scope has internal linkage in C++ unless declared extern first. The
// header's declarations make these visible to other modules, so its include must stay. Taking the
// values from the macros keeps both sets equal.
const DDS_Long VOZUVIConcurrency_ADMINISTRATION_WSR_EA_LEVEL = VOZUVI_ADMINISTRATION_WSR_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_MONITORING_EA_LEVEL = VOZUVI_MONITORING_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_MONITORABLE_EA_LEVEL = VOZUVI_MONITORABLE_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_DISCOVERY_EA_LEVEL = VOZUVI_DISCOVERY_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_CONNECTION_EA_LEVEL = VOZUVI_CONNECTION_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_SESSION_WSR_EA_LEVEL = VOZUVI_SESSION_WSR_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL = VOZUVI_DDS_CONNECTION_INPUT_STREAM_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL = VOZUVI_DDS_CONNECTION_OUTPUT_STREAM_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_DDS_FILTER_EVENT_TRACKER_EA_LEVEL = VOZUVI_DDS_FILTER_EVENT_TRACKER_EA_LEVEL;
const DDS_Long VOZUVIConcurrency_DDS_ADAPTER_EA_LEVEL = VOZUVI_DDS_ADAPTER_EA_LEVEL;

namespace {

// Serves both the normal delete and a half-finished VOZUVIConcurrency_new. The registry was built
// on the factory and therefore goes first. If the factory could not be made, workerRegistry was
// never assigned, so the null test relies on the structure being zeroed at allocation.
void deletePartial(VOZUVIConcurrency *self)
{
    if (self->workerRegistry != nullptr) {
        REDAWorkerPerThread_delete(self->workerRegistry);
    }
    if (self->workerFactory != nullptr) {
        REDAWorkerFactory_delete(self->workerFactory);
    }
    QELOsapiHeap_freeStructure(self);
}

}  // namespace

// Succeeds only when both the factory and the registry exist; ok records that, and anything less
// is rolled back after the lock is released.
VOZUVIConcurrency *VOZUVIConcurrency_new(void)
{
    if (QELOsapi_global_lock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "take global lock");
        return nullptr;
    }
    VOZUVIConcurrency *self = nullptr;
    bool ok = false;
    if (QELOsapiHeap_allocateStructure(&self, VOZUVIConcurrency)) {
        self->workerFactory = REDAWorkerFactory_new(2);
        if (self->workerFactory == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "REDAWorkerFactory");
        } else {
            self->workerRegistry = REDAWorkerPerThread_new(self->workerFactory);
            if (self->workerRegistry == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "REDAWorkerPerThread");
            } else {
                ok = true;
            }
        }
    }
    // A failed unlock is only logged; an object that was built completely is still returned.
    if (QELOsapi_global_unlock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "give global lock");
    }
    if (!ok && self != nullptr) {
        deletePartial(self);
        self = nullptr;
    }
    return self;
}

// If the lock cannot be taken, nothing is freed and the object stays as it was.
void VOZUVIConcurrency_delete(VOZUVIConcurrency *self)
{
    if (self == nullptr) {
        return;
    }
    if (QELOsapi_global_lock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "take global lock");
        return;
    }
    deletePartial(self);
    if (QELOsapi_global_unlock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "give global lock");
    }
}

// The worker belongs to the calling thread, so the result should not be handed to another thread.
REDAWorker *VOZUVIConcurrency_getWorker(VOZUVIConcurrency *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    return REDAWorkerPerThread_getWorker(self->workerRegistry);
}

// The id is printed in hexadecimal with its 0x prefix: prefix "disc" and id 26 give "disc_0x1a".
DDS_Boolean VOZUVIConcurrency_formatWorkerName(char *buf, size_t size, const char *namePrefix)
{
    if (buf == nullptr || namePrefix == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    int n = QELOsapiUtility_snprintf(buf, size, "%s_%#llx", namePrefix,
                                     (unsigned long long)QELOsapiThread_getCurrentThreadID());
    // The length must be below the size to leave room for the terminator: the 9 characters of
    // "disc_0x1a" need a buffer of 10. In a 64-byte buffer a full 64-bit id takes 18 characters
    // and the underscore one, leaving 44 for the prefix.
    return n >= 0 && (size_t)n < size;
}

// A null self, a null prefix and a name that is too long all end in the same "generate worker
// name" error. The name chosen here is what the enter and leave traces print.
REDAWorker *VOZUVIConcurrency_createWorker(VOZUVIConcurrency *self, const char *namePrefix)
{
    char name[VOZUVI_WORKER_NAME_MAX];
    if (self == nullptr || !VOZUVIConcurrency_formatWorkerName(name, sizeof(name), namePrefix)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "generate worker name");
        return nullptr;
    }
    REDAWorker *worker = REDAWorkerPerThread_createWorker(self->workerRegistry, name);
    if (worker == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, "worker");
    }
    return worker;
}

// Has to run on the thread whose worker is to go, since no thread or worker can be passed in.
void VOZUVIConcurrency_deleteWorker(VOZUVIConcurrency *self)
{
    if (self != nullptr) {
        REDAWorkerPerThread_deleteWorker(self->workerRegistry);
    }
}

// The area comes from this object's factory, so it must be destroyed through the same object. The
// name may be null as far as the error message goes, which then prints "EA".
REDAExclusiveArea *VOZUVIConcurrency_createExclusiveArea(VOZUVIConcurrency *self, DDS_Long level, const char *name)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_BAD_PARAMETER_s, "self");
        return nullptr;
    }
    REDAExclusiveArea *ea = REDAWorkerFactory_createExclusiveAreaEx(self->workerFactory, level, name);
    if (ea == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_CREATION_FAILURE_s, name != nullptr ? name : "EA");
    }
    return ea;
}

// Null arguments are ignored, so cleanup code can call this for areas that were never created.
void VOZUVIConcurrency_destroyExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea)
{
    if (self != nullptr && ea != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(self->workerFactory, ea);
    }
}

// On false the area is not held, and the caller must not leave it.
DDS_Boolean VOZUVIConcurrency_enterExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea)
{
    REDAWorker *worker = self != nullptr ? REDAWorkerPerThread_getWorker(self->workerRegistry) : nullptr;
    if (worker != nullptr) {
        // Traced before the attempt, so a thread that blocks on entry still shows which level it
        // was waiting for.
        VOZUVILog_trace(VOZUVI_SUBMODULE_COMMON, &VOZUVI_LOG_CONCURRENCY_ENTER_EA_sd, REDAWorker_getName(worker),
                        (int)REDAExclusiveArea_getLevel(ea));
    }
    if (worker == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "REDAWorker_enterExclusiveArea");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Must run on the thread that entered, because the worker is looked up again for the calling
// thread. The trace is written before the area is given up.
DDS_Boolean VOZUVIConcurrency_leaveExclusiveArea(VOZUVIConcurrency *self, REDAExclusiveArea *ea)
{
    REDAWorker *worker = self != nullptr ? REDAWorkerPerThread_getWorker(self->workerRegistry) : nullptr;
    if (worker != nullptr) {
        VOZUVILog_trace(VOZUVI_SUBMODULE_COMMON, &VOZUVI_LOG_CONCURRENCY_LEAVE_EA_sd, REDAWorker_getName(worker),
                        (int)REDAExclusiveArea_getLevel(ea));
    }
    if (worker == nullptr || !REDAWorker_leaveExclusiveArea(worker, nullptr, ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "REDAWorker_leaveExclusiveArea");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Skips the registry lookup, so the worker passed in must be the calling thread's own. Nothing is
// released automatically: each successful enter needs an explicit VOZUVIExclusiveAreaGuard_leave.
DDS_Boolean VOZUVIExclusiveAreaGuard_enter(REDAWorker *worker, REDAExclusiveArea *ea)
{
    if (worker == nullptr || !REDAWorker_enterExclusiveArea(worker, nullptr, ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "REDAWorker_enterExclusiveArea");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Takes the same worker that entered the area; a null worker is logged and gives false.
DDS_Boolean VOZUVIExclusiveAreaGuard_leave(REDAWorker *worker, REDAExclusiveArea *ea)
{
    if (worker == nullptr || !REDAWorker_leaveExclusiveArea(worker, nullptr, ea)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_COMMON, &QEL_LOG_ANY_FAILURE_s, "REDAWorker_leaveExclusiveArea");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
