// A named middleware thread running `run` of a derived class. An exception thrown by `run` is
// kept and logged; `join` reports it to the joining thread.
#ifndef QEL_TAMSEL_THREAD_HPP
#define QEL_TAMSEL_THREAD_HPP

#include <atomic>
#include <string>

#include "utils/Export.hpp"
#include "vesk/core/log.h"
#include "vesk/core/thread.h"

namespace qel::tamsel {

class TAMSEL_API Thread {
public:
    Thread(std::string name, bool join_on_destruction);
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts the thread; GENERIC_SERVICE_ERROR " error creating thread " when it cannot.
    void start();
    // Waits up to `seconds` for a running thread (" join timeout "), then reports a failed run
    // (" thread finished with exception "), both GENERIC_SERVICE_ERROR.
    void join(int seconds);

    const std::string &name() const { return name_; }
    bool running() const { return running_.load(std::memory_order_acquire); }
    bool failed() const { return failed_; }
    const std::string &failure_text() const { return failure_text_; }

    static void *run_wrapper(void *thread);

protected:
    virtual void run() = 0;

private:
    std::string name_;
    bool join_on_destruction_;
    std::atomic<bool> running_{false};
    QELOsapiThread *thread_ = nullptr;
    // Set by start, cleared once a join has taken the finished semaphore: the run is over and
    // the object may go.
    bool awaiting_join_ = false;
    QELOsapiSemaphore *finished_ = nullptr;
    bool failed_ = false;
    ADVLOGLoggerWorker *worker_ = nullptr;
    std::string failure_text_;
};

} // namespace qel::tamsel

#endif
