// Threads, thread-specific storage, semaphores, global lock, sleeps.
//
// Locks: each semaphore's mutex is a leaf, held only to change the count or owner and to wake a
// waiter; nothing is logged or called while it is held.
#include "vesk/core/thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>

#include "vesk/core/log.h"
#include "vesk/core/string_util.h"

// Defined by the logger: forgets the cached name of the calling thread.
extern "C" void QELLog_threadNameChangedI();

namespace {

// The error code is stored first because err may be errno itself, which the calls that follow
// could change. The do/while makes the macro a single statement, also under an if without braces.
#define logOs(what, err)                                                                                 \
    do {                                                                                                 \
        const int logOsError_ = (err);                                                                   \
        char logOsText_[128];                                                                            \
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_OS_FAILURE_sXs, (what), \
                     logOsError_, QELOsapiUtility_getErrorString(logOsText_, sizeof logOsText_, logOsError_)); \
    } while (0)

}  // namespace

// Carries no data: the one static instance serves as the non-null result for detached threads,
// which offer nothing to join or free.
struct QELOsapiThread {
    int unused;
};

// Joinable thread record. `state` settles who frees it when a join times out: the thread sets
// kFinished when it is done with the record, the joiner sets kAbandoned when it gives up; whoever
// comes second frees it.
struct QELOsapiJoinableThread {
    pthread_t tid;
    // Written by the thread before it sets kFinished, and not touched by it afterwards.
    void *result;
    std::atomic<int> state;
};

namespace {

constexpr int kRunning = 0;
constexpr int kFinished = 1;
constexpr int kAbandoned = 2;

// What the new thread needs; freed by the thread itself once started.
struct StartInfo {
    char name[QEL_OSAPI_THREAD_NAME_MAX + 1];
    QELOsapiThreadOnSpawnedMethod fn;
    void *param;
    QELOsapiJoinableThread *joinable;  // null for detached threads
};

// Entry point of both kinds of thread. It runs the caller's function and then settles with a
// possible joiner who owns the record.
void *trampoline(void *arg)
{
    // The copy allows the heap block to be freed before fn runs, so a thread that runs for the
    // whole life of the process does not hold on to it.
    StartInfo info = *static_cast<StartInfo *>(arg);
    free(arg);
    if (info.name[0] != '\0') {
        pthread_setname_np(pthread_self(), info.name);
    }
    void *r = info.fn(info.param);
    if (info.joinable != nullptr) {
        info.joinable->result = r;
        // The exchange stores and reads in one step, so exactly one side sees that the other came
        // first. If the old value was kRunning, the joiner may free the record at once, so it must
        // not be used after this.
        if (info.joinable->state.exchange(kFinished) == kAbandoned) {
            delete info.joinable;  // the joiner gave up waiting: the record is ours
        }
    }
    return r;
}

// Common start for both kinds: hands a StartInfo to trampoline, which owns it once the thread
// exists. joinable is null for a detached thread.
bool startThread(pthread_t *tid, const char *name, DDS_Long stackSize, bool detached,
                 QELOsapiThreadOnSpawnedMethod fn, void *param, QELOsapiJoinableThread *joinable)
{
    if (fn == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "thread function");
        return false;
    }
    // calloc leaves name empty, and trampoline takes an empty name to mean that none is to be set.
    StartInfo *info = static_cast<StartInfo *>(calloc(1, sizeof(StartInfo)));
    if (info == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(StartInfo)));
        return false;
    }
    if (name != nullptr) {
        strncpy(info->name, name, QEL_OSAPI_THREAD_NAME_MAX);
        // strncpy adds no terminator when it cuts a long name, so the last byte is set by hand.
        info->name[QEL_OSAPI_THREAD_NAME_MAX] = '\0';
    }
    info->fn = fn;
    info->param = param;
    info->joinable = joinable;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    if (stackSize > 0) {
        size_t size = static_cast<size_t>(stackSize);
        // pthread_attr_setstacksize refuses sizes below the platform minimum, so small requests
        // are raised to it. Zero or a negative size leaves the default.
        if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = static_cast<size_t>(PTHREAD_STACK_MIN);
        int err = pthread_attr_setstacksize(&attr, size);
        if (err != 0) {
            // A refused size does not stop the start; the thread then runs with the default stack
            // size.
            logOs("pthread_attr_setstacksize", err);
        }
    }
    int err = pthread_create(tid, &attr, trampoline, info);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // No thread was created, so trampoline will not free info. After a successful create info
        // must not be touched here, as the new thread may already have freed it.
        free(info);
        logOs("pthread_create", err);
        return false;
    }
    return true;
}

}  // namespace

// One structure for three kinds. Binary and counting semaphores use count and maxCount, where
// maxCount 0 means no limit; the mutex kind uses owned, owner and depth. The changing fields are
// guarded by mutex, and cond tells waiters that a unit or the ownership came free.
struct QELOsapiSemaphore {
    QELOsapiSemaphoreKind kind;
    std::mutex mutex;
    std::condition_variable cond;
    long long count;
    long long maxCount;
    // MUTEX kind
    bool owned = false;
    // Meaningful just while owned is true; it is not cleared on release.
    pthread_t owner{};
    // Number of takes by the owner not yet given back.
    long long depth = 0;
};

extern "C" {

// Starts a detached thread. priority, options and cpuBitmap have no effect. The returned pointer
// is shared by all threads started here, so it shows success but does not identify a thread and
// must not be freed.
VESKCORE_API QELOsapiThread *QELOsapiThread_new(const char *name, DDS_Long priority, DDS_Long options,
                                                DDS_Long stackSize, const void *cpuBitmap,
                                                QELOsapiThreadOnSpawnedMethod onSpawned, void *param)
{
    (void)priority;
    (void)options;
    (void)cpuBitmap;
    static QELOsapiThread token;
    pthread_t tid;
    if (!startThread(&tid, name, stackSize, true, onSpawned, param, nullptr)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_CREATION_FAILURE_s,
                     name != nullptr ? name : "thread");
        return nullptr;
    }
    return &token;
}

// Starts a thread whose record the caller hands back through QELOsapiJoinableThread_stopAndDelete,
// which also settles its release. priority, options and cpuBitmap have no effect.
VESKCORE_API QELOsapiJoinableThread *QELOsapiJoinableThread_new(const char *name, DDS_Long priority, DDS_Long options,
                                                                DDS_Long stackSize, const void *cpuBitmap,
                                                                QELOsapiThreadOnSpawnedMethod onSpawned, void *param)
{
    (void)priority;
    (void)options;
    (void)cpuBitmap;
    QELOsapiJoinableThread *t = new (std::nothrow) QELOsapiJoinableThread();
    if (t == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(QELOsapiJoinableThread)));
        return nullptr;
    }
    // The record must be complete before the start: a short function may finish and store
    // kFinished before startThread returns, and a later store of kRunning would erase that.
    t->result = nullptr;
    t->state.store(kRunning);
    if (!startThread(&t->tid, name, stackSize, false, onSpawned, param, t)) {
        // Without a thread nobody else knows the record, so it can be deleted directly.
        delete t;
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_CREATION_FAILURE_s,
                     name != nullptr ? name : "thread");
        return nullptr;
    }
    return t;
}

// Waits for the thread to end but does not ask it to; the caller must have told it to finish. A
// negative timeout waits without limit. Whatever the result, a non-null thread must not be used
// again, because its record is freed here or by the thread itself.
VESKCORE_API DDS_Boolean QELOsapiJoinableThread_stopAndDelete(QELOsapiJoinableThread *thread, DDS_Long timeoutMs)
{
    if (thread == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "thread");
        return DDS_BOOLEAN_FALSE;
    }
    if (pthread_equal(thread->tid, pthread_self())) {
        // from the thread itself: it cannot join itself; it frees the record when it ends
        pthread_detach(thread->tid);
        if (thread->state.exchange(kAbandoned) == kFinished) {
            delete thread;
        }
        return DDS_BOOLEAN_TRUE;
    }
    int err;
    if (timeoutMs < 0) {
        err = pthread_join(thread->tid, nullptr);
    } else {
        struct timespec deadline;
        // pthread_timedjoin_np takes an absolute time on the realtime clock, so the deadline is
        // built from the same clock.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        // The nanoseconds must stay below one second. With 2500 ms and a clock at .7 s, tv_nsec
        // reaches 1,200,000,000, so one second is carried and 200,000,000 remain.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        err = pthread_timedjoin_np(thread->tid, nullptr, &deadline);
    }
    if (err != 0) {
        if (err == ETIMEDOUT) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_TIMEOUT_EXPIRED_s, "join thread");
        } else {
            logOs("pthread_join", err);
        }
        // With no join to follow, detaching lets the system reclaim the thread's resources when it
        // ends.
        pthread_detach(thread->tid);
        // the still-running thread writes its result into the record: it frees the record when
        // it ends, unless it has just finished
        if (thread->state.exchange(kAbandoned) == kFinished) {
            delete thread;
        }
        return DDS_BOOLEAN_FALSE;
    }
    // After a join the thread has already set kFinished and found kRunning, so it left the record
    // to be freed here.
    delete thread;
    return DDS_BOOLEAN_TRUE;
}

// Does not wait for the thread; the result is null until its function has returned. Read it before
// QELOsapiJoinableThread_stopAndDelete, which gives the record up.
VESKCORE_API void *QELOsapiJoinableThread_getResult(const QELOsapiJoinableThread *thread)
{
    return thread != nullptr ? thread->result : nullptr;
}

// The number tells running threads of this process apart; the system may reuse it after a thread
// has ended. It is not the kernel's thread id.
VESKCORE_API DDS_UnsignedLongLong QELOsapiThread_getCurrentThreadID(void)
{
    return static_cast<DDS_UnsignedLongLong>(pthread_self());
}

VESKCORE_API char *QELOsapiThread_getCurrentThreadName(char *buf, size_t size)
{
    if (buf == nullptr || size == 0) return buf;
    char name[32];
    // If the name cannot be read, the caller gets an empty string and no error.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        name[0] = '\0';
    }
    snprintf(buf, size, "%s", name);
    return buf;
}

VESKCORE_API DDS_Boolean QELOsapiThread_setCurrentThreadName(const char *name)
{
    if (name == nullptr) return DDS_BOOLEAN_FALSE;
    char cut[QEL_OSAPI_THREAD_NAME_MAX + 1];
    // pthread_setname_np refuses a name that is too long instead of cutting it, so it is cut here
    // first.
    snprintf(cut, sizeof cut, "%s", name);
    // Otherwise the name cached by the logger would be out of date after the rename.
    QELLog_threadNameChangedI();
    return pthread_setname_np(pthread_self(), cut) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean QELOsapiThread_getCpuTime(QELNtpTime *cpuTime)
{
    if (cpuTime == nullptr) return DDS_BOOLEAN_FALSE;
    struct timespec ts;
    // This clock counts the processor time of the calling thread alone, so time spent asleep or
    // blocked does not add to it.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        logOs("clock_gettime(thread cpu)", errno);
        return DDS_BOOLEAN_FALSE;
    }
    cpuTime->sec = ts.tv_sec;
    cpuTime->frac = QELNtpTime_nanosecToFrac(static_cast<DDS_UnsignedLong>(ts.tv_nsec));
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiThread_createKey(QELOsapiThreadTssKey *key, void *tssFactory)
{
    (void)tssFactory;
    if (key == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "key");
        return DDS_BOOLEAN_FALSE;
    }
    pthread_key_t k;
    // No destructor is registered, so a value still stored when a thread ends is not freed;
    // whoever set it must release it. The new key reads as null in every thread.
    int err = pthread_key_create(&k, nullptr);
    if (err != 0) {
        logOs("pthread_key_create", err);
        return DDS_BOOLEAN_FALSE;
    }
    *key = static_cast<QELOsapiThreadTssKey>(k);
    return DDS_BOOLEAN_TRUE;
}

VESKCORE_API DDS_Boolean QELOsapiThread_deleteKey(QELOsapiThreadTssKey key)
{
    // Deleting a key does not free the values that threads have stored under it.
    return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_Boolean QELOsapiThread_setTss(QELOsapiThreadTssKey key, void *value)
{
    int err = pthread_setspecific(static_cast<pthread_key_t>(key), value);
    if (err != 0) {
        logOs("pthread_setspecific", err);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns the calling thread's own value, or null if this thread has not set one.
VESKCORE_API void *QELOsapiThread_getTss(QELOsapiThreadTssKey key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

static void sleepTimespec(struct timespec req)
{
    struct timespec rem;
    // A signal ends nanosleep early and leaves the unslept time in rem, so the loop goes on with
    // that and the total stays as asked. Other errors end the sleep.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

VESKCORE_API void QELOsapiThread_sleep(const QELNtpTime *duration)
{
    // A null or negative duration returns at once.
    if (duration == nullptr || duration->sec < 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(duration->sec);
    ts.tv_nsec = static_cast<long>(QELNtpTime_fracToNanosec(duration->frac));
    // nanosleep rejects a tv_nsec of 1,000,000,000 or more and would not sleep, so a converted
    // fraction that reaches it is carried into the seconds.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    sleepTimespec(ts);
}

VESKCORE_API void QELOsapiThread_sleepMs(DDS_Long milliseconds)
{
    if (milliseconds <= 0) return;
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500,000,000 ns.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    sleepTimespec(ts);
}

VESKCORE_API void VESK_Utility_sleep(const DDS_Duration_t *duration)
{
    if (duration == nullptr || duration->sec < 0) return;
    struct timespec ts;
    ts.tv_sec = duration->sec;
    // The remainder keeps tv_nsec in the range that nanosleep accepts.
    ts.tv_nsec = static_cast<long>(duration->nanosec % 1000000000u);
    sleepTimespec(ts);
}

/* ---- semaphores ---- */

VESKCORE_API QELOsapiSemaphore *QELOsapiSemaphore_new(QELOsapiSemaphoreKind kind,
                                                      const QELOsapiSemaphoreProperty *property)
{
    if (kind != QEL_OSAPI_SEMAPHORE_KIND_BINARY && kind != QEL_OSAPI_SEMAPHORE_KIND_MUTEX &&
        kind != QEL_OSAPI_SEMAPHORE_KIND_COUNTING) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "semaphore kind");
        return nullptr;
    }
    // Without a property the count starts at 0, so the first take blocks until a give. The mutex
    // kind ignores the count and starts free.
    const long long initial = property != nullptr ? property->initialCount : 0;
    if (initial < 0 || (kind == QEL_OSAPI_SEMAPHORE_KIND_BINARY && initial > 1)) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "initial count");
        return nullptr;
    }
    QELOsapiSemaphore *sem = new (std::nothrow) QELOsapiSemaphore();
    if (sem == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(QELOsapiSemaphore)));
        return nullptr;
    }
    sem->kind = kind;
    sem->count = initial;
    // Binary semaphores are fixed at 1. For the others, no property or a maxCount of 0 or less
    // means no limit.
    sem->maxCount = kind == QEL_OSAPI_SEMAPHORE_KIND_BINARY
                        ? 1
                        : (property != nullptr && property->maxCount > 0 ? property->maxCount : 0);
    return sem;
}

VESKCORE_API void QELOsapiSemaphore_delete(QELOsapiSemaphore *sem)
{
    // Null is allowed. No thread may still be waiting on the semaphore, since its condition
    // variable is destroyed with it.
    delete sem;
}

// Shared body of the take functions. With infinite set, deadline is ignored. The steady clock
// keeps timeouts right when the system time is changed.
static QELOsapiSemaphoreStatus takeUntil(QELOsapiSemaphore *sem, bool infinite,
                                         std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(sem->mutex);
    if (sem->kind == QEL_OSAPI_SEMAPHORE_KIND_MUTEX) {
        const pthread_t self = pthread_self();
        // The owner may take again without waiting; it would otherwise block on itself. Each such
        // take needs its own give.
        if (sem->owned && pthread_equal(sem->owner, self)) {
            sem->depth++;
            return QEL_OSAPI_SEMAPHORE_STATUS_OK;
        }
        auto ready = [&] { return !sem->owned; };
        if (infinite) {
            sem->cond.wait(lock, ready);
        } else if (!sem->cond.wait_until(lock, deadline, ready)) {
            return QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
        }
        sem->owned = true;
        sem->owner = self;
        sem->depth = 1;
        return QEL_OSAPI_SEMAPHORE_STATUS_OK;
    }
    auto ready = [&] { return sem->count > 0; };
    if (infinite) {
        sem->cond.wait(lock, ready);
    } else if (!sem->cond.wait_until(lock, deadline, ready)) {
        return QEL_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
    }
    // The lock is still held after the wait, so no other taker can claim the unit between the test
    // and this line.
    sem->count--;
    return QEL_OSAPI_SEMAPHORE_STATUS_OK;
}

VESKCORE_API QELOsapiSemaphoreStatus QELOsapiSemaphore_takeMs(QELOsapiSemaphore *sem, DDS_Long timeoutMs)
{
    if (sem == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "semaphore");
        return QEL_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    if (timeoutMs < 0) {
        return takeUntil(sem, true, {});
    }
    // A timeout of 0 makes this a try: it takes what is available now or returns the timeout
    // status.
    return takeUntil(sem, false, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

VESKCORE_API QELOsapiSemaphoreStatus QELOsapiSemaphore_take(QELOsapiSemaphore *sem, const QELNtpTime *timeout)
{
    if (sem == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "semaphore");
        return QEL_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    // A null timeout means waiting without limit, not polling.
    if (timeout == nullptr || QELNtpTime_isInfinite(timeout)) {
        return takeUntil(sem, true, {});
    }
    // Zero and negative times leave ns at 0 and so poll once. One second plus a fraction worth
    // 500,000,000 ns gives 1,500,000,000.
    long long ns = 0;
    if (timeout->sec > 0 || (timeout->sec == 0 && timeout->frac > 0)) {
        ns = timeout->sec * 1000000000LL + QELNtpTime_fracToNanosec(timeout->frac);
    }
    return takeUntil(sem, false, std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns));
}

VESKCORE_API DDS_Boolean QELOsapiSemaphore_give(QELOsapiSemaphore *sem)
{
    if (sem == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_BAD_PARAMETER_s, "semaphore");
        return DDS_BOOLEAN_FALSE;
    }
    // The waiter is woken while the mutex is held: a taker may delete the semaphore as soon as its
    // take returns (a joiner waiting for a thread's last give), and it cannot return before the
    // mutex is released here, after which nothing of the semaphore is touched.
    {
        std::lock_guard<std::mutex> lock(sem->mutex);
        if (sem->kind != QEL_OSAPI_SEMAPHORE_KIND_MUTEX) {
            // A binary semaphore already signalled, or a counting one at its limit, stays as it is.
            if (sem->maxCount == 0 || sem->count < sem->maxCount) {
                sem->count++;
                // One give adds one unit, so waking one waiter is enough. At the limit nothing is
                // added and nobody is woken, yet the call still succeeds.
                sem->cond.notify_one();
            }
            return DDS_BOOLEAN_TRUE;
        }
        if (sem->owned && pthread_equal(sem->owner, pthread_self())) {
            // After two takes by the owner, the first give lowers depth from 2 to 1 and keeps
            // ownership; the second reaches 0 and lets one waiter in.
            if (--sem->depth == 0) {
                sem->owned = false;
                sem->cond.notify_one();
            }
            return DDS_BOOLEAN_TRUE;
        }
    }
    // Reached when a mutex is free or belongs to another thread; its state is unchanged.
    QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_OSAPI, &QEL_LOG_SEMAPHORE_GIVE_FAILURE);
    return DDS_BOOLEAN_FALSE;
}

static pthread_mutex_t *globalMutex()
{
    // Recursive, so a thread holding the lock may take it again. The static initializer needs no
    // set-up call, which makes the lock usable from other static constructors too.
    static pthread_mutex_t m = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    return &m;
}

// Returns the pthread code, 0 for success, and logs nothing. Each successful lock needs one unlock
// from the same thread.
VESKCORE_API int QELOsapi_global_lock(void)
{
    return pthread_mutex_lock(globalMutex());
}

VESKCORE_API int QELOsapi_global_unlock(void)
{
    return pthread_mutex_unlock(globalMutex());
}

}  // extern "C"
