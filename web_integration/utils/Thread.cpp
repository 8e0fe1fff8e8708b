#include "utils/Thread.hpp"

#include <exception>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel {

Thread::Thread(std::string name, bool join_on_destruction)
    : name_(std::move(name)), join_on_destruction_(join_on_destruction)
{
    finished_ = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (finished_ == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, " Could not create semaphore ", " Could not create semaphore ",
                        name_, "Thread");
    }
}

Thread::~Thread()
{
    // A started thread is always waited for: it uses the object until it gives the semaphore.
    if ((join_on_destruction_ || !running()) && awaiting_join_) {
        try {
            join(10);
        } catch (...) {
        }
    }
    if (awaiting_join_) {
        // Still running after the wait: the semaphore is left to the thread rather than freed
        // under it.
        TAMSEL_LOG_ERROR(&QEL_LOG_ANY_FAILURE_s, (" join timeout " + name_).c_str());
    } else {
        QELOsapiSemaphore_delete(finished_);
    }
    thread_ = nullptr;
    if (worker_ != nullptr) {
        ADVLOGLogger_destroyWorker(worker_);
    }
}

void Thread::start()
{
    running_.store(true, std::memory_order_release);
    awaiting_join_ = true;
    if (worker_ == nullptr) {
        worker_ = ADVLOGLogger_createWorker(name_.c_str());
    }
    thread_ = QELOsapiThread_new(name_.c_str(), QEL_OSAPI_THREAD_PRIORITY_DEFAULT, QEL_OSAPI_THREAD_OPTION_DEFAULT,
                                 QEL_OSAPI_THREAD_STACK_SIZE_DEFAULT, nullptr, &Thread::run_wrapper, this);
    if (thread_ == nullptr) {
        running_.store(false, std::memory_order_release);
        awaiting_join_ = false;
        throw Exception(GENERIC_SERVICE_ERROR, " error creating thread ", " error creating thread ", name_, "start");
    }
}

void *Thread::run_wrapper(void *argument)
{
    auto *self = static_cast<Thread *>(argument);
    self->failed_ = false;
    if (self->worker_ != nullptr && !ADVLOGLogger_associateWorkerWithCurrentThread(self->worker_)) {
        TAMSEL_LOG_WARN(&QEL_LOG_FAILED_TO_ADD_TEMPLATE,
                        ("association of the logger worker " + self->name_).c_str());
    }
    try {
        self->run();
    } catch (const std::exception &e) {
        self->failed_ = true;
        self->failure_text_ = e.what();
        TAMSEL_LOG_ERROR_IN("run_wrapper", &QEL_LOG_ANY_FAILURE_s, log_escape(self->failure_text_).c_str());
    } catch (...) {
        self->failed_ = true;
        self->failure_text_ = "Unknown exception";
        TAMSEL_LOG_ERROR_IN("run_wrapper", &QEL_LOG_ANY_FAILURE_s, self->failure_text_.c_str());
    }
    ADVLOGLogger_associateWorkerWithCurrentThread(nullptr);
    // Nothing of the object is touched after the semaphore is given: the joiner may delete it.
    QELOsapiSemaphore *finished = self->finished_;
    self->running_.store(false, std::memory_order_release);
    QELOsapiSemaphore_give(finished);
    return nullptr;
}

void Thread::join(int seconds)
{
    // A thread that has cleared `running` may not have given the semaphore yet: it is taken
    // whenever a run was started and not joined.
    if (awaiting_join_) {
        if (QELOsapiSemaphore_takeMs(finished_, seconds * 1000) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
            throw Exception(GENERIC_SERVICE_ERROR, " join timeout ", " join timeout ", name_, "join");
        }
        awaiting_join_ = false;
    }
    if (failed_) {
        throw Exception(GENERIC_SERVICE_ERROR, " thread finished with exception ", failure_text_, "join");
    }
}

} // namespace qel::tamsel
