// The library's global mutex.
#include "persistence/service/globals.h"

#include <atomic>

#include "persistence/common/log.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

// Read without the process-wide lock by every lock and unlock; written under it.
std::atomic<QELOsapiSemaphore *> g_mutex{nullptr};

}  // namespace

extern "C" {

// Creates the mutex on first use with double-checked locking: the common path is one atomic load,
// and only callers that find null take the process-wide lock. A failed creation leaves the pointer
// null, so the next call tries again.
QELOsapiSemaphore *PERSISTENCE_getGlobalMutex(void)
{
    QELOsapiSemaphore *mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex != nullptr) {
        return mutex;
    }
    if (QELOsapi_global_lock() != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "global lock");
        return nullptr;
    }
    // Another thread may have created the mutex while this one waited for the lock; without the
    // second look, two would exist and exclude nobody.
    mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        mutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
        if (mutex == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "service mutex");
        } else {
            // The release store pairs with the acquire loads, so a thread that sees the pointer
            // also sees the finished mutex.
            g_mutex.store(mutex, std::memory_order_release);
        }
    }
    // The mutex is usable even when this fails, so the failure is only logged.
    if (QELOsapi_global_unlock() != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "global lock");
    }
    return mutex;
}

DDS_Boolean PERSISTENCE_globalLock(void)
{
    QELOsapiSemaphore *mutex = PERSISTENCE_getGlobalMutex();
    if (mutex == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "getting service mutex");
        return DDS_BOOLEAN_FALSE;
    }
    if (QELOsapiSemaphore_take(mutex, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "taking service mutex");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCE_globalUnlock(void)
{
    // Reads the pointer directly instead of calling the getter, so that an unlock does not create
    // a mutex nobody has taken.
    QELOsapiSemaphore *mutex = g_mutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "getting service mutex");
        return DDS_BOOLEAN_FALSE;
    }
    if (!QELOsapiSemaphore_give(mutex)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "giving service mutex");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DURNEL_API void PERSISTENCE_finalizeGlobals(void)
{
    if (QELOsapi_global_lock() != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "global lock");
        return;
    }
    // The pointer is cleared before the deletion, so later callers create a new mutex. Locking and
    // unlocking read it without this lock, so callers must have finished with the mutex
    // beforehand.
    QELOsapiSemaphore *mutex = g_mutex.exchange(nullptr, std::memory_order_acq_rel);
    if (mutex != nullptr) {
        QELOsapiSemaphore_delete(mutex);
    }
    if (QELOsapi_global_unlock() != 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "global unlock");
    }
}

}  // extern "C"
