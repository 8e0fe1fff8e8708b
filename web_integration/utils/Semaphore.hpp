// A middleware semaphore (binary, recursive mutex or counting) that reports failures as
// exceptions.
#ifndef QEL_TAMSEL_SEMAPHORE_HPP
#define QEL_TAMSEL_SEMAPHORE_HPP

#include "utils/Export.hpp"
#include "vesk/core/thread.h"

namespace qel::tamsel {

class TAMSEL_API Semaphore {
public:
    explicit Semaphore(QELOsapiSemaphoreKind kind);
    ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Waits without a time limit.
    void take();
    void give();
    QELOsapiSemaphore *get() const { return semaphore_; }

private:
    QELOsapiSemaphore *semaphore_;
};

// Takes the semaphore for the scope.
class TAMSEL_API SemaphoreGuard {
public:
    explicit SemaphoreGuard(Semaphore &semaphore) : semaphore_(semaphore) { semaphore_.take(); }
    ~SemaphoreGuard() noexcept(false) { semaphore_.give(); }
    SemaphoreGuard(const SemaphoreGuard &) = delete;
    SemaphoreGuard &operator=(const SemaphoreGuard &) = delete;

private:
    Semaphore &semaphore_;
};

} // namespace qel::tamsel

#endif
