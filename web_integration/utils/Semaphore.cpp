/*
 * Wraps creating, taking, giving and deleting one middleware semaphore, and turns a failure of the
 * first three into a GENERIC_SERVICE_ERROR exception.
 */
#include "utils/Semaphore.hpp"

#include "utils/Exception.hpp"

namespace qel::tamsel {

Semaphore::Semaphore(QELOsapiSemaphoreKind kind) : semaphore_(QELOsapiSemaphore_new(kind, nullptr))
{
    if (semaphore_ == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, " Could not create semaphore ", "Semaphore");
    }
}

Semaphore::~Semaphore() { QELOsapiSemaphore_delete(semaphore_); }

void Semaphore::take()
{
    // A status other than OK throws, so code that gets past this call holds the semaphore.
    if (QELOsapiSemaphore_take(semaphore_, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        throw Exception(GENERIC_SERVICE_ERROR, " Could not take semaphore", "take");
    }
}

void Semaphore::give()
{
    if (!QELOsapiSemaphore_give(semaphore_)) {
        throw Exception(GENERIC_SERVICE_ERROR, " Could not give semaphore", "give");
    }
}

} // namespace qel::tamsel
