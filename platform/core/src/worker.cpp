// Workers, exclusive areas and the per-thread worker registry.
#include "vesk/core/worker.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/core/thread.h"

namespace {

// Exclusive areas are held for short critical sections, often by two threads in turn at a high
// rate (a receive thread queueing an event, a handler thread ending one): a thread that finds one
// held tries again for a moment (~100 pauses, about 2 us) before it sleeps on it, which spares a
// futex sleep and a wake-up; a holder that takes longer is most likely not running.
void lockSpinningFirst(std::mutex &m)
{
    // A free mutex is taken on the first pass without a pause. Both ways out return with it
    // locked, so the caller has one state to handle and owes one unlock.
    for (int i = 0; i < 100; i++) {
        if (m.try_lock()) {
            return;
        }
        QELOsapiThread_spinPause();
    }
    m.lock();
}

} // namespace

// Holds the order-check switch and the violation count. Workers and exclusive areas keep a plain
// pointer to it and entering an area reads through that pointer, so the factory must outlive their
// use.
struct REDAWorkerFactory {
    std::atomic<bool> orderCheck;
    std::atomic<long long> violations{0};
};

// A lock that one worker can enter repeatedly, built on a mutex that is not recursive: owner tells
// whether the caller already has it, and depth counts the entries still to be left.
struct REDAExclusiveArea {
    REDAWorkerFactory *factory;
    DDS_Long level;
    std::string name;
    std::mutex mutex;
    // Atomic because threads compare it with their own worker before they hold the mutex.
    std::atomic<REDAWorker *> owner{nullptr};
    long long depth = 0;  // only touched by the owner
};

// The identity under which a thread enters exclusive areas. held and heldCount are plain fields
// without a lock, so a worker must enter and leave areas from one thread at a time.
struct REDAWorker {
    REDAWorkerFactory *factory;
    std::string name;
    std::atomic<DDS_UnsignedLong> logCategoryMask{0};
    // Kept in order of entry, not of level. Only the first heldCount slots are meaningful.
    REDAExclusiveArea *held[REDA_WORKER_MAX_HELD_EXCLUSIVE_AREAS];
    int heldCount = 0;
};

namespace {

#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_BAD_PARAMETER_s, what)

REDAWorker *newWorker(REDAWorkerFactory *factory, const char *name)
{
    REDAWorker *w = new (std::nothrow) REDAWorker();
    if (w == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(REDAWorker)));
        return nullptr;
    }
    w->factory = factory;
    w->name = name != nullptr ? name : "";
    return w;
}

// Registry state shared with the thread-local records of the threads that have a worker in it,
// so that a thread ending after the registry was deleted does not touch freed memory.
struct RegistryState {
    REDAWorkerFactory *factory;
    std::mutex mutex;
    // Guarded by mutex. An ending thread can briefly keep this state in existence after the
    // registry is deleted, so a successful weak_ptr lock does not prove that the workers still
    // exist.
    bool alive = true;
    // Owns the workers: whoever removes a pointer from this list, under the mutex, deletes the
    // worker.
    std::vector<REDAWorker *> workers;
};

// One thread's link to its worker in one registry. The weak reference does not keep the state
// alive, and key is only compared as an address to find the entry.
struct ThreadEntry {
    std::weak_ptr<RegistryState> registry;
    RegistryState *key;
    REDAWorker *worker;
};

struct ThreadWorkers {
    std::vector<ThreadEntry> entries;
    // Runs when the thread ends and deletes its worker in each registry that still exists. The
    // worker is deleted only if it is still found in the list, so one that was already removed is
    // not freed twice.
    ~ThreadWorkers()
    {
        for (ThreadEntry &e : entries) {
            if (auto reg = e.registry.lock()) {
                std::lock_guard<std::mutex> lock(reg->mutex);
                if (reg->alive) {
                    auto it = std::find(reg->workers.begin(), reg->workers.end(), e.worker);
                    if (it != reg->workers.end()) {
                        reg->workers.erase(it);
                        delete e.worker;
                    }
                }
            }
        }
    }
};

ThreadWorkers &threadWorkers()
{
    // Built on a thread's first call and destroyed at its exit, which is what triggers the cleanup
    // above.
    static thread_local ThreadWorkers tw;
    return tw;
}

}  // namespace

// Holds the lasting strong reference to the state. Deleting this handle is what makes the threads'
// weak references expire.
struct REDAWorkerPerThread {
    std::shared_ptr<RegistryState> state;
};

extern "C" {

// Order checking starts on in builds without NDEBUG and off otherwise;
// REDAWorkerFactory_setOrderCheck can change it later. maxObjectsPerThread has no effect.
VESKCORE_API REDAWorkerFactory *REDAWorkerFactory_new(DDS_Long maxObjectsPerThread)
{
    (void)maxObjectsPerThread;
    REDAWorkerFactory *f = new (std::nothrow) REDAWorkerFactory();
    if (f == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(REDAWorkerFactory)));
        return nullptr;
    }
#ifdef NDEBUG
    f->orderCheck.store(false);
#else
    f->orderCheck.store(true);
#endif
    return f;
}

// Frees the factory alone. Workers and areas created from it are not tracked here and have to be
// destroyed separately.
VESKCORE_API void REDAWorkerFactory_delete(REDAWorkerFactory *factory)
{
    delete factory;
}

VESKCORE_API void REDAWorkerFactory_setOrderCheck(REDAWorkerFactory *factory, DDS_Boolean enabled)
{
    if (factory != nullptr) {
        factory->orderCheck.store(enabled != 0);
    }
}

VESKCORE_API DDS_Boolean REDAWorkerFactory_getOrderCheck(const REDAWorkerFactory *factory)
{
    return (factory != nullptr && factory->orderCheck.load()) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

VESKCORE_API DDS_LongLong REDAWorkerFactory_getOrderViolationCount(const REDAWorkerFactory *factory)
{
    return factory != nullptr ? factory->violations.load() : 0;
}

// The level is the area's rank in the locking order that REDAWorker_enterExclusiveArea checks. A
// null name is stored as an empty string, so log calls can always print it.
VESKCORE_API REDAExclusiveArea *REDAWorkerFactory_createExclusiveAreaEx(REDAWorkerFactory *factory, DDS_Long level,
                                                                      const char *name)
{
    if (factory == nullptr) {
        logBad("worker factory");
        return nullptr;
    }
    REDAExclusiveArea *ea = new (std::nothrow) REDAExclusiveArea();
    if (ea == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(REDAExclusiveArea)));
        return nullptr;
    }
    ea->factory = factory;
    ea->level = level;
    ea->name = name != nullptr ? name : "";
    return ea;
}

VESKCORE_API REDAExclusiveArea *REDAWorkerFactory_createExclusiveArea(REDAWorkerFactory *factory, DDS_Long level)
{
    return REDAWorkerFactory_createExclusiveAreaEx(factory, level, "");
}

VESKCORE_API void REDAWorkerFactory_destroyExclusiveArea(REDAWorkerFactory *factory, REDAExclusiveArea *ea)
{
    (void)factory;
    if (ea == nullptr) {
        return;
    }
    if (ea->owner.load() != nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_ANY_FAILURE_ss,
                     "destroy exclusive area still entered: ", ea->name.c_str());
    }
    delete ea;
}

VESKCORE_API DDS_Long REDAExclusiveArea_getLevel(const REDAExclusiveArea *ea)
{
    return ea != nullptr ? ea->level : -1;
}

// The pointer refers to the area's own string and is valid only as long as the area is.
VESKCORE_API const char *REDAExclusiveArea_getName(const REDAExclusiveArea *ea)
{
    return ea != nullptr ? ea->name.c_str() : nullptr;
}

VESKCORE_API REDAWorker *REDAWorkerFactory_createWorker(REDAWorkerFactory *factory, const char *name)
{
    if (factory == nullptr) {
        logBad("worker factory");
        return nullptr;
    }
    return newWorker(factory, name);
}

// Meant for workers from REDAWorkerFactory_createWorker. One obtained from a per-thread registry
// is also in that registry's list and would be deleted a second time.
VESKCORE_API void REDAWorkerFactory_destroyWorker(REDAWorkerFactory *factory, REDAWorker *worker)
{
    (void)factory;
    delete worker;
}

// The pointer refers to the worker's own string, so it can become invalid when the worker is
// deleted or when createForThread renames it.
VESKCORE_API const char *REDAWorker_getName(const REDAWorker *worker)
{
    return worker != nullptr ? worker->name.c_str() : nullptr;
}

VESKCORE_API REDAWorkerFactory *REDAWorker_getFactory(const REDAWorker *worker)
{
    return worker != nullptr ? worker->factory : nullptr;
}

// Relaxed order is enough because the mask stands alone: no other data is published through it.
VESKCORE_API DDS_UnsignedLong REDAWorker_getLogCategoryMask(const REDAWorker *worker)
{
    return worker != nullptr ? worker->logCategoryMask.load(std::memory_order_relaxed) : 0;
}

VESKCORE_API void REDAWorker_setLogCategoryMask(REDAWorker *worker, DDS_UnsignedLong mask)
{
    if (worker != nullptr) {
        worker->logCategoryMask.store(mask, std::memory_order_relaxed);
    }
}

// Active means that the worker's mask and the global one share a bit. Worker mask 0x4 with global
// mask 0x6 is active, 0x1 with 0x6 is not; a new worker's mask of 0 never is.
VESKCORE_API DDS_Boolean REDAWorker_isLogCategoryActive(const REDAWorker *worker)
{
    return (worker != nullptr &&
            (worker->logCategoryMask.load(std::memory_order_relaxed) & QELLog_getCategoryMask()) != 0)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Takes the area for this worker, blocking while another worker has it. Each successful call needs
// its own REDAWorker_leaveExclusiveArea. A false return means nothing was taken.
VESKCORE_API DDS_Boolean REDAWorker_enterExclusiveArea(REDAWorker *worker, DDS_Boolean *alreadyEntered,
                                                      REDAExclusiveArea *ea)
{
    if (alreadyEntered != nullptr) {
        *alreadyEntered = DDS_BOOLEAN_FALSE;
    }
    if (worker == nullptr || ea == nullptr) {
        logBad(worker == nullptr ? "worker" : "exclusive area");
        return DDS_BOOLEAN_FALSE;
    }
    // Only the thread using this worker stores its pointer here, so a match cannot be stale and a
    // relaxed read will do. Locking the mutex again instead would deadlock. A repeated entry uses
    // no slot in held.
    if (ea->owner.load(std::memory_order_relaxed) == worker) {
        ea->depth++;
        if (alreadyEntered != nullptr) {
            *alreadyEntered = DDS_BOOLEAN_TRUE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Tested before locking, so a refusal has nothing to undo and the store into held below stays
    // in bounds.
    if (worker->heldCount >= REDA_WORKER_MAX_HELD_EXCLUSIVE_AREAS) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_ANY_FAILURE_ss,
                     "too many exclusive areas held by worker ", worker->name.c_str());
        return DDS_BOOLEAN_FALSE;
    }
    // The worker's factory comes first, so its switch and counter apply even if the area came from
    // another factory.
    REDAWorkerFactory *factory = worker->factory != nullptr ? worker->factory : ea->factory;
    if (factory != nullptr && factory->orderCheck.load(std::memory_order_relaxed)) {
        const REDAExclusiveArea *highest = nullptr;
        // All held areas are scanned because held is not sorted by level.
        for (int i = 0; i < worker->heldCount; ++i) {
            if (highest == nullptr || worker->held[i]->level > highest->level) {
                highest = worker->held[i];
            }
        }
        // Levels must not fall while areas are nested. With 30 held, entering 20 is counted and
        // logged, while 30 or 40 is accepted. A violation is only reported; the area is still
        // entered below.
        if (highest != nullptr && highest->level > ea->level) {
            factory->violations.fetch_add(1);
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_EA_ORDER_VIOLATION_sdsds,
                         worker->name.c_str(), ea->name.c_str(), static_cast<int>(ea->level),
                         highest->name.c_str(), static_cast<int>(highest->level));
        }
    }
    // Only the thread that holds the mutex sets owner and depth from here on, so both are written
    // after this line.
    lockSpinningFirst(ea->mutex);
    ea->owner.store(worker, std::memory_order_relaxed);
    ea->depth = 1;
    worker->held[worker->heldCount++] = ea;
    return DDS_BOOLEAN_TRUE;
}

// Undoes one entry. Areas may be left in any order, not just the reverse of entry, and a worker
// that is not the owner gets false with nothing changed.
VESKCORE_API DDS_Boolean REDAWorker_leaveExclusiveArea(REDAWorker *worker, DDS_Boolean *stillEntered,
                                                      REDAExclusiveArea *ea)
{
    if (stillEntered != nullptr) {
        *stillEntered = DDS_BOOLEAN_FALSE;
    }
    if (worker == nullptr || ea == nullptr) {
        logBad(worker == nullptr ? "worker" : "exclusive area");
        return DDS_BOOLEAN_FALSE;
    }
    if (ea->owner.load(std::memory_order_relaxed) != worker) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_ANY_FAILURE_ss,
                     "leave exclusive area not held: ", ea->name.c_str());
        return DDS_BOOLEAN_FALSE;
    }
    // After two entries the first leave takes depth from 2 to 1 and reports stillEntered; the
    // second reaches 0 and goes on to release the mutex.
    if (--ea->depth > 0) {
        if (stillEntered != nullptr) {
            *stillEntered = DDS_BOOLEAN_TRUE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Searches from the newest entry, which is the usual one to leave, and closes the gap so that
    // the rest keep their order: leaving B from A, B, C gives A, C.
    for (int i = worker->heldCount - 1; i >= 0; --i) {
        if (worker->held[i] == ea) {
            for (int j = i; j < worker->heldCount - 1; ++j) {
                worker->held[j] = worker->held[j + 1];
            }
            worker->heldCount--;
            break;
        }
    }
    // Has to precede the unlock. Afterwards another thread may already have stored its own worker,
    // and clearing owner then would erase that.
    ea->owner.store(nullptr, std::memory_order_relaxed);
    ea->mutex.unlock();
    return DDS_BOOLEAN_TRUE;
}

// Exact for the calling thread's own worker. For a worker in use on another thread the answer may
// be out of date at once.
VESKCORE_API DDS_Boolean REDAWorker_isInExclusiveArea(const REDAWorker *worker, const REDAExclusiveArea *ea)
{
    return (worker != nullptr && ea != nullptr && ea->owner.load(std::memory_order_relaxed) == worker)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Returns -1 when nothing is held or worker is null. For levels 10, 30, 20 in order of entry the
// result is 30. It reads held without a lock, so call it from the thread that uses the worker.
VESKCORE_API DDS_Long REDAWorker_getHighestHeldLevel(const REDAWorker *worker)
{
    DDS_Long level = -1;
    if (worker != nullptr) {
        for (int i = 0; i < worker->heldCount; ++i) {
            level = std::max(level, worker->held[i]->level);
        }
    }
    return level;
}

/* ---- per-thread registry ---- */

VESKCORE_API REDAWorkerPerThread *REDAWorkerPerThread_new(REDAWorkerFactory *factory)
{
    if (factory == nullptr) {
        logBad("worker factory");
        return nullptr;
    }
    REDAWorkerPerThread *r = new (std::nothrow) REDAWorkerPerThread();
    if (r == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(REDAWorkerPerThread)));
        return nullptr;
    }
    // make_shared reports a lack of memory by throwing, and an exception must not leave through
    // the C interface.
    try {
        r->state = std::make_shared<RegistryState>();
    } catch (...) {
        delete r;
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_CREATION_FAILURE_s,
                     "REDAWorkerPerThread");
        return nullptr;
    }
    r->state->factory = factory;
    return r;
}

// Deletes the workers of all threads, not just the caller's, so no other thread may still be using
// a worker or the registry.
VESKCORE_API void REDAWorkerPerThread_delete(REDAWorkerPerThread *registry)
{
    if (registry == nullptr) {
        return;
    }
    {
        // An ending thread takes the same mutex, so it either removes its worker before this block
        // or sees alive as false and leaves the worker alone.
        std::lock_guard<std::mutex> lock(registry->state->mutex);
        registry->state->alive = false;
        for (REDAWorker *w : registry->state->workers) {
            delete w;
        }
        registry->state->workers.clear();
    }
    // drop the calling thread's own entry now; other threads drop theirs lazily
    auto &entries = threadWorkers().entries;
    // The entries have to be matched while the handle still exists, since its state can go away
    // with the delete below.
    RegistryState *key = registry->state.get();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [key](const ThreadEntry &e) { return e.key == key; }),
                  entries.end());
    delete registry;
}

// Needs no lock because it searches only the calling thread's list. The returned pointer refers
// into a vector and is good only until entries are next added or removed.
static ThreadEntry *findEntry(RegistryState *key)
{
    auto &entries = threadWorkers().entries;
    for (ThreadEntry &e : entries) {
        if (e.key == key) {
            // A matching address is not enough: an expired reference means the registry is gone
            // and the entry's worker with it.
            if (e.registry.expired()) {
                return nullptr;
            }
            return &e;
        }
    }
    return nullptr;
}

// Keeps one worker per thread and registry. A second call on the same thread returns the existing
// worker under the new name instead of making another, so pointers handed out earlier stay valid.
static REDAWorker *createForThread(REDAWorkerPerThread *registry, const char *name)
{
    RegistryState *key = registry->state.get();
    ThreadEntry *entry = findEntry(key);
    if (entry != nullptr) {
        entry->worker->name = name;
        return entry->worker;
    }
    REDAWorker *w = newWorker(registry->state->factory, name);
    if (w == nullptr) {
        return nullptr;
    }
    try {
        // Protects the shared workers list, which other threads may be changing. The thread's own
        // entries would not need it.
        std::lock_guard<std::mutex> lock(registry->state->mutex);
        registry->state->workers.push_back(w);
        auto &entries = threadWorkers().entries;
        // forget entries of registries that were deleted (their address may be reused)
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [key](const ThreadEntry &e) { return e.registry.expired() || e.key == key; }),
                      entries.end());
        // Lets later calls on this thread find the worker, and lets the thread's exit delete it.
        entries.push_back(ThreadEntry{registry->state, key, w});
    } catch (...) {
        delete w;
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_CREATION_FAILURE_s, "worker");
        return nullptr;
    }
    return w;
}

// Returns the calling thread's worker, creating it on the first call. Later calls find it in the
// thread's own list and take no lock. The registry keeps ownership, so the caller must not delete
// the result.
VESKCORE_API REDAWorker *REDAWorkerPerThread_getWorker(REDAWorkerPerThread *registry)
{
    if (registry == nullptr) {
        logBad("worker registry");
        return nullptr;
    }
    ThreadEntry *entry = findEntry(registry->state.get());
    if (entry != nullptr) {
        return entry->worker;
    }
    return REDAWorkerPerThread_createNamedWorker(registry, "worker");
}

// Uses the name exactly as given, whereas REDAWorkerPerThread_createNamedWorker appends the thread
// id.
VESKCORE_API REDAWorker *REDAWorkerPerThread_createWorker(REDAWorkerPerThread *registry, const char *name)
{
    if (registry == nullptr || name == nullptr) {
        logBad(registry == nullptr ? "worker registry" : "name");
        return nullptr;
    }
    return createForThread(registry, name);
}

VESKCORE_API REDAWorker *REDAWorkerPerThread_createNamedWorker(REDAWorkerPerThread *registry, const char *prefix)
{
    char name[64];
    if (registry == nullptr || prefix == nullptr) {
        logBad(registry == nullptr ? "worker registry" : "prefix");
        return nullptr;
    }
    // Prefix "worker" on a thread with id 0x1a2b gives "worker_0x1a2b".
    int n = snprintf(name, sizeof name, "%s_%#llx", prefix,
                     static_cast<unsigned long long>(QELOsapiThread_getCurrentThreadID()));
    // snprintf returns the length the full text would have, so 64 or more means it was cut. Such a
    // name is refused, because a shortened one could lose the digits that tell threads apart.
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_WORKER, &QEL_LOG_ANY_FAILURE_s,
                     "generate worker name");
        return nullptr;
    }
    return createForThread(registry, name);
}

// Deletes only the calling thread's worker; without one it does nothing. A later
// REDAWorkerPerThread_getWorker on this thread creates a new one.
VESKCORE_API void REDAWorkerPerThread_deleteWorker(REDAWorkerPerThread *registry)
{
    if (registry == nullptr) {
        return;
    }
    RegistryState *key = registry->state.get();
    auto &entries = threadWorkers().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->key == key) {
            // Copied out first, because the erase invalidates the iterator. For the same reason
            // the function returns from inside the loop and does not advance it.
            REDAWorker *w = it->worker;
            entries.erase(it);
            std::lock_guard<std::mutex> lock(registry->state->mutex);
            auto pos = std::find(registry->state->workers.begin(), registry->state->workers.end(), w);
            if (pos != registry->state->workers.end()) {
                registry->state->workers.erase(pos);
                delete w;
            }
            return;
        }
    }
}

}  // extern "C"
