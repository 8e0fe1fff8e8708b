// Active event generator: one thread running posted events in due-time order.
#include "vesk/core/event.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <unordered_map>

#include "vesk/core/log.h"
#include "vesk/core/thread.h"

namespace {

// Sort key of the pending events. The sequence number breaks ties, so of two events due at the
// same time the one queued earlier runs first, and no two keys are equal.
struct EventKey {
    QELNtpTime time;
    unsigned long long seq;
    bool operator<(const EventKey &o) const
    {
        int c = QELNtpTime_compare(&time, &o.time);
        return c != 0 ? c < 0 : seq < o.seq;
    }
};

struct Event {
    QELNtpTime snooze;
    // Kept as a pointer, not a copy: the listener record must outlive its pending and running
    // events. The storage below, by contrast, is held by value.
    const QELEventListener *listener;
    unsigned char storage[QEL_EVENT_STORAGE_MAX_SIZE];
    DDS_Long size;
    QELEventLabel label;
};

// What makes two events the same event: the listener record and the first
// QEL_EVENT_STORAGE_IDENTITY_SIZE storage bytes (all of them when the storage is shorter, in which
// case the sizes must be equal too).
struct Identity {
    const QELEventListener *listener;
    DDS_Long size;  // storage bytes compared: min(storage size, QEL_EVENT_STORAGE_IDENTITY_SIZE)
    unsigned char bytes[QEL_EVENT_STORAGE_IDENTITY_SIZE];
};

// Reads at most the first QEL_EVENT_STORAGE_IDENTITY_SIZE bytes. Two longer storages that differ
// just after that point give the same identity. With size 0 nothing is read, so a null storage is
// fine.
Identity identityOf(const QELEventListener *listener, const void *storage, DDS_Long size)
{
    Identity id{};
    id.listener = listener;
    id.size = std::min<DDS_Long>(size, QEL_EVENT_STORAGE_IDENTITY_SIZE);
    if (id.size > 0) {
        memcpy(id.bytes, storage, static_cast<size_t>(id.size));
    }
    return id;
}

// Must agree with IdentityHash: the hash mixes the same three parts compared here, so equal
// identities get equal hashes.
struct IdentityEqual {
    bool operator()(const Identity &a, const Identity &b) const
    {
        return a.listener == b.listener && a.size == b.size &&
               (a.size <= 0 || memcmp(a.bytes, b.bytes, static_cast<size_t>(a.size)) == 0);
    }
};

struct IdentityHash {
    size_t operator()(const Identity &id) const
    {
        // FNV-1a over the listener's address, the size and the compared bytes
        uint64_t h = 14695981039346656037ULL;
        auto mix = [&h](const unsigned char *p, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                h = (h ^ p[i]) * 1099511628211ULL;
            }
        };
        const uintptr_t listener = reinterpret_cast<uintptr_t>(id.listener);
        mix(reinterpret_cast<const unsigned char *>(&listener), sizeof listener);
        mix(reinterpret_cast<const unsigned char *>(&id.size), sizeof id.size);
        if (id.size > 0) {
            mix(id.bytes, static_cast<size_t>(id.size));
        }
        return static_cast<size_t>(h);
    }
};

// Whether the event has the identity of (listener, storage, size); a null storage stands for
// every event of the listener.
bool sameIdentity(const Event &e, const QELEventListener *listener, const void *storage, DDS_Long size)
{
    if (e.listener != listener) {
        return false;
    }
    if (storage == nullptr) {
        return true;
    }
    return IdentityEqual()(identityOf(e.listener, e.storage, e.size), identityOf(listener, storage, size));
}

using PendingMap = std::map<EventKey, Event>;
// The pending event of each identity (there is at most one: a post replaces it), so that a post,
// a reschedule or a cancel finds it without walking the pending events.
using IdentityMap = std::unordered_map<Identity, PendingMap::iterator, IdentityHash, IdentityEqual>;

#define logBad(what) QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_LOG_BAD_PARAMETER_s, what)

}  // namespace

// Carries no timing state. QELEventActiveGenerator_new accepts a timer but does not use it.
struct QELEventSmartTimer {
    int unused;
};

struct QELEventActiveGenerator {
    std::string name;
    QELClock *clock = nullptr;
    // A copy of the caller's struct; the callbacks receive a pointer to this copy.
    QELEventGeneratorListener listener{};
    // Zero or less means no limit.
    DDS_Long maxPending = 0;

    std::mutex mutex;
    std::condition_variable wake;      // new event, shutdown
    std::condition_variable runDone;   // a callback returned
    PendingMap pending;      // by due time, then posting order
    // Its iterators point into `pending`, so both maps must change together under `mutex`. The
    // Locked helpers do that, and map iterators stay valid while other events come and go.
    IdentityMap byIdentity;  // the same events by identity
    unsigned long long nextSeq = 0;
    bool shutdownRequested = false;
    bool threadEnded = false;

    // the event being run, if any
    bool running = false;
    // A copy made under the mutex so that cancelEvents can recognise the event whose callback is
    // in progress. It counts only while `running` is true.
    Event current{};
    bool currentCancelled = false;

    pthread_t tid{};
    bool threadStarted = false;
    bool deleteWhenEnded = false;  // deleted from one of its own events: the thread frees it
};

namespace {

// The caller holds the mutex and has already removed a pending event of the same identity.
// Otherwise the index entry would be overwritten and the older event would stay in `pending`, out
// of reach of findLocked.
void insertLocked(QELEventActiveGenerator *g, const QELNtpTime &time, const Event &e)
{
    auto it = g->pending.emplace(EventKey{time, g->nextSeq++}, e).first;
    g->byIdentity[identityOf(e.listener, e.storage, e.size)] = it;
}

PendingMap::iterator eraseLocked(QELEventActiveGenerator *g, PendingMap::iterator it)
{
    // The index entry goes first, because its key is computed from the event that the next line
    // destroys.
    g->byIdentity.erase(identityOf(it->second.listener, it->second.storage, it->second.size));
    return g->pending.erase(it);
}

// The first pending event taken out to run: its nodes are kept, so that rescheduling it (what a
// periodic event does every time) puts them back without allocating.
struct Taken {
    PendingMap::node_type node;
    IdentityMap::node_type identity;
};

Taken takeLocked(QELEventActiveGenerator *g, PendingMap::iterator it)
{
    Taken t;
    // Both nodes leave their maps, so findLocked no longer sees the event. The iterator stored in
    // the index node is stale from here on, until reinsertLocked replaces it.
    t.identity = g->byIdentity.extract(identityOf(it->second.listener, it->second.storage, it->second.size));
    t.node = g->pending.extract(it);
    return t;
}

void reinsertLocked(QELEventActiveGenerator *g, Taken &t, const QELNtpTime &time, const QELNtpTime &snooze)
{
    // A node's key may be changed while it is outside the map. The fresh sequence number puts the
    // event behind others already waiting for the same time.
    t.node.key() = EventKey{time, g->nextSeq++};
    t.node.mapped().snooze = snooze;
    // The reference stays valid after the node is moved into the map, since the element itself
    // keeps its place in memory.
    const Event &e = t.node.mapped();
    auto it = g->pending.insert(std::move(t.node)).position;
    if (t.identity.empty()) {
        g->byIdentity[identityOf(e.listener, e.storage, e.size)] = it;
    } else {
        t.identity.mapped() = it;
        g->byIdentity.insert(std::move(t.identity));
    }
}

// The pending event with the identity of (listener, storage, size), or pending.end().
PendingMap::iterator findLocked(QELEventActiveGenerator *g, const QELEventListener *listener, const void *storage,
                                DDS_Long size)
{
    auto it = g->byIdentity.find(identityOf(listener, storage, size));
    return it != g->byIdentity.end() ? it->second : g->pending.end();
}

// Body of the generator's thread. It holds the mutex except while waiting and during callbacks.
// After a wait it starts the loop again and reads the state afresh, so a spurious wakeup, an
// earlier event or a cancelled one needs no special handling.
void *generatorThread(void *arg)
{
    QELEventActiveGenerator *g = static_cast<QELEventActiveGenerator *>(arg);
    if (g->listener.onStart != nullptr) {
        g->listener.onStart(&g->listener, g->listener.onStartData);
    }
    std::unique_lock<std::mutex> lock(g->mutex);
    while (!g->shutdownRequested) {
        if (g->pending.empty()) {
            g->wake.wait(lock);
            continue;
        }
        auto first = g->pending.begin();
        QELNtpTime now;
        // Without a current time nothing can be judged due, so it tries again after 10 ms, or
        // sooner if notified.
        if (!QELClock_getTime(g->clock, &now)) {
            g->wake.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        // An event with infinite time does not come due by waiting, so there is no timeout; a new
        // post or a shutdown ends the wait.
        if (QELNtpTime_isInfinite(&first->first.time)) {
            g->wake.wait(lock);
            continue;
        }
        if (QELNtpTime_compare(&first->first.time, &now) > 0) {
            QELNtpTime delta;
            QELNtpTime_subtract(&delta, &first->first.time, &now);
            // With 2.5 s left this gives 2,500,000,000 ns, which the limit cuts to 1,000,000,000.
            // The thread wakes after one second, reads the clock again and works out the rest.
            long long ns = delta.sec * 1000000000LL + QELNtpTime_fracToNanosec(delta.frac);
            // bounded wait: a wall clock may jump
            ns = std::min<long long>(ns, 1000000000LL);
            g->wake.wait_for(lock, std::chrono::nanoseconds(ns));
            continue;
        }
        const QELNtpTime due = first->first.time;
        g->current = first->second;
        // Taken out before the callback runs, so that a post of the same event during the callback
        // becomes a separate pending event instead of replacing the one in progress.
        Taken taken = takeLocked(g, first);
        g->running = true;
        g->currentCancelled = false;
        // The callback works on this local copy without the lock, while other threads compare
        // against g->current under it.
        Event ev = g->current;
        // Released so that the callback can itself post, cancel or shut down without deadlocking
        // on the mutex.
        lock.unlock();

        // Starts as the old due time. A callback that returns true without setting a new time is
        // put back at that same time and is due again at once.
        QELNtpTime newTime = due;
        QELNtpTime newSnooze = {0, 0};
        DDS_Boolean again = DDS_BOOLEAN_FALSE;
        if (ev.listener != nullptr && ev.listener->onEvent != nullptr) {
            again = ev.listener->onEvent(ev.listener, &newTime, &newSnooze, &now, &due, &ev.snooze, ev.storage,
                                         ev.size);
        }

        lock.lock();
        g->running = false;
        // Being cancelled or shut down during the callback overrides its wish to run again. If the
        // event is not put back, `taken` frees the nodes at the end of the pass.
        if (again && !g->currentCancelled && !g->shutdownRequested) {
            // a newer post of the same event is pending: it wins
            if (findLocked(g, ev.listener, ev.storage, ev.size) == g->pending.end()) {
                reinsertLocked(g, taken, newTime, newSnooze);
            }
        }
        // Wakes cancelEvents callers that wait for this callback. They can proceed once the mutex
        // is free and see `running` as false.
        g->runDone.notify_all();
    }
    // Events still pending at shutdown are dropped without being run. None can be added after
    // this, as postEvent refuses once shutdownRequested is set.
    g->pending.clear();
    g->byIdentity.clear();
    lock.unlock();
    if (g->listener.onStop != nullptr) {
        g->listener.onStop(&g->listener, g->listener.onStopData);
    }
    lock.lock();
    g->threadEnded = true;
    g->runDone.notify_all();
    // Read under the lock into a local, because the mutex is part of *g and has to be released
    // before the delete.
    const bool selfDelete = g->deleteWhenEnded;
    lock.unlock();
    if (selfDelete) {
        delete g;
    }
    return nullptr;
}

}  // namespace

extern "C" {

VESKCORE_API QELEventSmartTimer *QELEventSmartTimer_new(void)
{
    QELEventSmartTimer *t = new (std::nothrow) QELEventSmartTimer();
    if (t == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(QELEventSmartTimer)));
    }
    return t;
}

VESKCORE_API void QELEventSmartTimer_delete(QELEventSmartTimer *timer)
{
    delete timer;
}

// Creates the generator and starts its thread. The clock is kept by pointer and must outlive the
// generator. Returns null, with nothing left allocated, if the clock is unusable or the thread
// cannot be created.
VESKCORE_API QELEventActiveGenerator *QELEventActiveGenerator_new(const char *name, REDAWorkerFactory *workerFactory,
                                                                  QELClock *clock, QELEventSmartTimer *timer,
                                                                  const QELEventGeneratorListener *listener,
                                                                  const QELEventActiveGeneratorProperty *property,
                                                                  const void *threadSettings)
{
    (void)workerFactory;
    (void)timer;
    (void)threadSettings;
    if (clock == nullptr || clock->getTime == nullptr) {
        logBad("clock");
        return nullptr;
    }
    QELEventActiveGenerator *g = new (std::nothrow) QELEventActiveGenerator();
    if (g == nullptr) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                     static_cast<int>(sizeof(QELEventActiveGenerator)));
        return nullptr;
    }
    g->name = name != nullptr ? name : "";
    g->clock = clock;
    if (listener != nullptr) {
        g->listener = *listener;
    }
    if (property != nullptr) {
        g->maxPending = property->maxPendingEvents;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The name, clock, listener and limit are set before this point because the new thread may
    // read them immediately and does so without the mutex.
    int err = pthread_create(&g->tid, &attr, generatorThread, g);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_LOG_CREATION_FAILURE_s,
                     "event generator thread");
        delete g;
        return nullptr;
    }
    g->threadStarted = true;
    if (!g->name.empty()) {
        char cut[QEL_OSAPI_THREAD_NAME_MAX + 1];
        // Cut to the length limit, because pthread_setname_np rejects a name that is too long
        // instead of shortening it.
        snprintf(cut, sizeof cut, "%s", g->name.c_str());
        pthread_setname_np(g->tid, cut);
    }
    return g;
}

// Queues a copy of the storage, so the caller's buffer can be reused on return. A pending event
// with the same identity is replaced, taking the new time, snooze and label. Fails on bad
// arguments, after shutdown, or when the limit is reached.
VESKCORE_API DDS_Boolean QELEventActiveGenerator_postEvent(QELEventActiveGenerator *generator, const QELNtpTime *time,
                                                          const QELNtpTime *snooze, const QELEventListener *listener,
                                                          const void *storage, DDS_Long storageSize,
                                                          const QELEventLabel *label)
{
    if (generator == nullptr || time == nullptr || listener == nullptr) {
        logBad(generator == nullptr ? "generator" : (time == nullptr ? "time" : "listener"));
        return DDS_BOOLEAN_FALSE;
    }
    if (storageSize < 0 || storageSize > QEL_EVENT_STORAGE_MAX_SIZE || (storageSize > 0 && storage == nullptr)) {
        logBad("storage");
        return DDS_BOOLEAN_FALSE;
    }
    // Filled in before the mutex is taken, which keeps the copying out of the locked section.
    Event e{};
    if (snooze != nullptr) {
        e.snooze = *snooze;
    }
    e.listener = listener;
    if (storageSize > 0) {
        memcpy(e.storage, storage, static_cast<size_t>(storageSize));
    }
    e.size = storageSize;
    if (label != nullptr) {
        e.label = *label;
    }
    {
        std::lock_guard<std::mutex> lock(generator->mutex);
        if (generator->shutdownRequested) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_LOG_FAILED_TO_POST_TEMPLATE,
                         "event: generator shut down");
            return DDS_BOOLEAN_FALSE;
        }
        // The old event goes before the limit is checked, so it does not count against its
        // replacement: with a limit of 4 and 4 pending, posting one of them again leaves 3 and
        // passes.
        auto same = findLocked(generator, listener, e.storage, storageSize);
        if (same != generator->pending.end()) {
            eraseLocked(generator, same);
        }
        if (generator->maxPending > 0 && static_cast<DDS_Long>(generator->pending.size()) >= generator->maxPending) {
            QELLog_error(&QELLog_g_coreModule, QEL_LOG_CORE_SUBMODULE_EVENT, &QEL_LOG_FAILED_TO_POST_TEMPLATE,
                         "event: too many pending events");
            return DDS_BOOLEAN_FALSE;
        }
        insertLocked(generator, *time, e);
        // notified under the lock: once it is released the poster no longer touches the
        // generator, which an event may delete
        generator->wake.notify_one();
    }
    return DDS_BOOLEAN_TRUE;
}

// Removes matching pending events and returns their number; an event in progress is not counted. A
// null storage matches the listener alone. Called from another thread, it also waits for a
// matching callback to finish, so the caller must not hold a lock which that callback needs.
VESKCORE_API DDS_Long QELEventActiveGenerator_cancelEvents(QELEventActiveGenerator *generator,
                                                          const QELEventListener *listener, const void *storage,
                                                          DDS_Long storageSize)
{
    if (generator == nullptr || listener == nullptr) {
        logBad(generator == nullptr ? "generator" : "listener");
        return 0;
    }
    if (storage != nullptr && (storageSize < 0 || storageSize > QEL_EVENT_STORAGE_MAX_SIZE)) {
        logBad("storage");
        return 0;
    }
    DDS_Long removed = 0;
    std::unique_lock<std::mutex> lock(generator->mutex);
    if (storage != nullptr) {
        auto it = findLocked(generator, listener, storage, storageSize);
        if (it != generator->pending.end()) {
            eraseLocked(generator, it);
            ++removed;
        }
    } else {
        // every event of the listener (not a step of a periodic event: a walk is fine here)
        for (auto it = generator->pending.begin(); it != generator->pending.end();) {
            if (it->second.listener == listener) {
                // eraseLocked returns the following iterator, so the walk goes on without touching
                // the erased one.
                it = eraseLocked(generator, it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    auto runningMatches = [&] {
        return generator->running && sameIdentity(generator->current, listener, storage, storageSize);
    };
    if (runningMatches()) {
        // Keeps the thread from putting the event back even if its callback asks to run again.
        generator->currentCancelled = true;
        // A callback that cancels its own event runs on the generator thread; waiting there would
        // be waiting for itself.
        if (!pthread_equal(pthread_self(), generator->tid)) {
            generator->runDone.wait(lock, [&] { return !runningMatches() || generator->threadEnded; });
        }
    }
    return removed;
}

// Leaves out the event whose callback is in progress, since it is taken out of the map before it
// runs.
VESKCORE_API DDS_Long QELEventActiveGenerator_getPendingCount(QELEventActiveGenerator *generator)
{
    if (generator == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(generator->mutex);
    return static_cast<DDS_Long>(generator->pending.size());
}

// Just makes the request and returns without waiting: a callback in progress is allowed to finish,
// and the thread then leaves its loop. Calling it again does no harm.
VESKCORE_API DDS_Boolean QELEventActiveGenerator_shutdown(QELEventActiveGenerator *generator)
{
    if (generator == nullptr) {
        logBad("generator");
        return DDS_BOOLEAN_FALSE;
    }
    std::lock_guard<std::mutex> lock(generator->mutex);
    generator->shutdownRequested = true;
    generator->wake.notify_all();
    return DDS_BOOLEAN_TRUE;
}

// Stops the thread and frees the generator; null is ignored. From another thread it blocks until
// the thread has ended, including a callback in progress and onStop, so the caller must not hold a
// lock those need.
VESKCORE_API void QELEventActiveGenerator_delete(QELEventActiveGenerator *generator)
{
    if (generator == nullptr) {
        return;
    }
    QELEventActiveGenerator_shutdown(generator);
    if (generator->threadStarted) {
        // A thread cannot join itself, so here the generator outlives this call and is freed at
        // the end of generatorThread.
        if (pthread_equal(pthread_self(), generator->tid)) {
            // deleted from one of its own events: the thread ends after this event and frees it
            {
                std::lock_guard<std::mutex> lock(generator->mutex);
                generator->deleteWhenEnded = true;
            }
            // Nobody will join this thread any more; detaching lets the system reclaim it when it
            // ends.
            pthread_detach(generator->tid);
            return;
        }
        // The thread uses the generator up to its last steps, so the memory can be freed only
        // after the join. The shutdown request above is what lets the join return.
        pthread_join(generator->tid, nullptr);
    }
    delete generator;
}

}  // extern "C"
