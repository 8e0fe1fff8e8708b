// Condition handlers and asynchronous wait-sets. One Cyclone wait-set per pool; one pool thread
// at a time waits on it (the others sleep on the pool's condition variable), queues the
// triggered conditions that are neither queued nor being dispatched, and the threads dispatch
// them: one dispatch of a condition at a time. A condition stays attached to the Cyclone
// wait-set while it is queued and dispatched (attaching allocates in Cyclone, so the steady
// data path attaches nothing). A condition still triggered while its handler runs would make
// the wait return at once: the waiter then waits for a dispatch to end instead, and only if
// none ends within a short grace takes such conditions off the wait-set, so the others are
// watched meanwhile; they go back when their handler returns. A condition still (or again)
// triggered when its handler returns is dispatched again.
//
// Guard and counting conditions are not put on the Cyclone wait-set: their triggers are only set
// through this layer, which queues them on each pool they are attached to right away and wakes
// the waiting thread. A pool that watches only such conditions waits on a futex of its own
// instead of the Cyclone wait-set: one wake-up and one wait per hand-off, where the Cyclone
// wait-set costs a condition broadcast (two futex wakes) and a contended re-lock of its mutex.
// Right after a dispatch, such a pool's waiter first polls that futex word for a short while
// before it sleeps on it: a sleep and wake-up costs the triggering thread a system call and the
// sleeper its scheduling delay and switch back in (tens of microseconds on virtual machines),
// more than the gap to the next sample of a steady exchange. An idle pool never polls, and a poll
// that finds nothing makes the following ones rarer, so sparse samples cost little polling.
#include "vesk/dds/async_waitset.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "internal.hpp"
#include "vesk/core/thread.h"

struct DDS_AsyncWaitSetCompletionTokenImpl {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool in_use = false;
    void complete()
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    }
};

namespace veskc {
namespace {

struct Entry {
    DDS_ConditionImpl *cond = nullptr;
    dds_entity_t cy = 0;     // Cyclone entity waited on
    bool native = false;     // a guard or counting condition: watched without Cyclone
    bool on_wire = false;    // watched (native entries: from attach to detach)
    bool queued = false;
    bool running = false;
    bool detached = false;
    std::vector<DDS_AsyncWaitSetCompletionTokenImpl *> detach_tokens;
};

struct PoolThread {
    DDS_AsyncWaitSetImpl *ws = nullptr;
    int index = 0;
    pthread_t th{};
    bool created = false;
    std::atomic<DDS_UnsignedLongLong> tid{0};
    std::atomic<DDS_UnsignedLongLong> dispatches{0};
    char name[16] = {0};
};

// How long the waiter waits for a dispatch to end when every condition that woke it is being
// dispatched and still triggered, before it takes those conditions off the Cyclone wait-set.
constexpr std::chrono::milliseconds kBusyGrace{1};

thread_local DDS_ConditionImpl *t_dispatching = nullptr;
thread_local DDS_AsyncWaitSetImpl *t_pool = nullptr;

// Flushes a pool thread owes batching writers that its handlers wrote (see
// DDS_DataWriter_flush_at_burst_endI). The writers are kept by their Cyclone handles: flushing a
// writer deleted in the meantime only fails. They are sent when the thread has nothing more to
// dispatch, before it dispatches another condition than the one that wrote, and at the latest
// kMaxFlushDelay after the first write left waiting (checked after every dispatch).
constexpr size_t kMaxDeferredFlushes = 16;
constexpr std::chrono::microseconds kMaxFlushDelay{500};
struct DeferredFlushes {
    dds_entity_t writers[kMaxDeferredFlushes] = {};
    size_t count = 0;
    DDS_ConditionImpl *cond = nullptr; // the condition whose handler wrote
    std::chrono::steady_clock::time_point since{};
};
thread_local DeferredFlushes t_flushes;

void flush_deferred()
{
    DeferredFlushes &f = t_flushes;
    for (size_t i = 0; i < f.count; i++) {
        dds_write_flush(f.writers[i]);
    }
    f.count = 0;
    f.cond = nullptr;
}

bool flush_overdue()
{
    return t_flushes.count > 0 && std::chrono::steady_clock::now() - t_flushes.since >= kMaxFlushDelay;
}

std::mutex g_factory_mutex;
REDAWorkerFactory *g_worker_factory = nullptr;

REDAWorkerFactory *worker_factory()
{
    std::lock_guard<std::mutex> g(g_factory_mutex);
    if (g_worker_factory == nullptr) {
        g_worker_factory = REDAWorkerFactory_new(1024);
    }
    return g_worker_factory;
}

// Whether a guard or counting condition is triggered (read without its mutex, which is never
// taken under a pool's mutex).
bool native_triggered(DDS_ConditionImpl *c)
{
    return c->kind == ConditionKind::Guard ? c->guard_value.load() : c->count.load() > 0;
}

void futex_wake_one(std::atomic<uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while `word` holds `seen`, at most `timeout` ns (DDS_INFINITY: no limit). True when the
// time ran out.
bool futex_wait_for(std::atomic<uint32_t> &word, uint32_t seen, dds_duration_t timeout)
{
    timespec ts{};
    timespec *limit = nullptr;
    if (timeout != DDS_INFINITY) {
        ts.tv_sec = (time_t)(timeout / 1000000000);
        ts.tv_nsec = (long)(timeout % 1000000000);
        limit = &ts;
    }
    const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, seen, limit, nullptr, 0);
    return rc != 0 && errno == ETIMEDOUT;
}

// How long a waiter polls for the next trigger after a dispatch (covers most gaps of a steady
// request/reply exchange through a route on a loaded host), and at most how many dispatches it
// lets pass without polling after polls in a row that found nothing.
constexpr std::chrono::microseconds kPollAfterDispatch{100};
constexpr unsigned kMaxPollSkips = 64;

// Polls `word` while it holds `seen`, at most `limit`. True when it changed.
bool poll_for_change(const std::atomic<uint32_t> &word, uint32_t seen, std::chrono::nanoseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 32; i++) {
            if (word.load(std::memory_order_acquire) != seen) {
                return true;
            }
            QELOsapiThread_spinPause();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return word.load(std::memory_order_acquire) != seen;
        }
    }
}

// Takes the lock the thread that changed a polled word still holds for a moment: trying a while
// first spares a futex sleep and wake-up on it.
void lock_after_poll(std::unique_lock<std::mutex> &lk)
{
    for (int i = 0; i < 256; i++) {
        if (lk.try_lock()) {
            return;
        }
        QELOsapiThread_spinPause();
    }
    lk.lock();
}

bool is_special(DDS_AsyncWaitSetCompletionTokenImpl *t)
{
    return t == DDS_ASYNC_WAITSET_COMPLETION_TOKEN_IGNORE || t == DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT;
}

} // namespace
} // namespace veskc

using namespace veskc;

struct DDS_AsyncWaitSetImpl {
    std::mutex m;
    std::condition_variable cv;
    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    DDS_AsyncWaitSetListener listener = DDS_AsyncWaitSetListener_INITIALIZER;
    DDS_AsyncWaitSet_HandlerCompareFunction compare = nullptr;
    void *compare_data = nullptr;
    dds_entity_t ws = 0;
    dds_entity_t wake = 0;
    std::map<DDS_ConditionImpl *, std::shared_ptr<Entry>> entries;
    // Queued conditions, oldest first; capacity for every attached condition is reserved at
    // attach, so queueing allocates nothing.
    std::vector<std::shared_ptr<Entry>> ready;
    DDS_UnsignedLongLong dispatch_gen = 0; // dispatches ended so far
    bool started = false;
    bool stopping = false;
    bool suspended = false;
    bool waiter_active = false;
    bool waiting_on_cyclone = false; // the waiter is in (or entering) dds_waitset_wait
    // The waiter sleeps on native_seq when no entry is on the Cyclone wait-set (wired == 0);
    // whoever wakes it bumps the word under m and clears native_sleeping. Before it sleeps, it may
    // poll the word (native_polling): bumping it is then enough, no futex wake.
    size_t wired = 0;
    bool native_sleeping = false;
    bool native_polling = false;
    std::atomic<uint32_t> native_seq{0};
    std::atomic<int> notifiers{0}; // triggers in flight that pinned the pool
    int running = 0;
    std::vector<std::unique_ptr<PoolThread>> threads;
    std::vector<DDS_AsyncWaitSetCompletionTokenImpl *> suspend_tokens;

    // m held. True when the thread sleeping on native_seq was claimed: the caller wakes it
    // (futex_wake_one), preferably after releasing m, so that it does not block on m at once. A
    // thread polling the word only sees it change.
    bool claim_native_sleeper()
    {
        if (native_polling) {
            native_polling = false;
            native_seq.fetch_add(1, std::memory_order_release);
            return false;
        }
        if (!native_sleeping) {
            return false;
        }
        native_sleeping = false;
        native_seq.fetch_add(1);
        return true;
    }

    // m held: the waiting thread, on the futex or in the Cyclone wait, comes back.
    void wake_waiter_now()
    {
        if (claim_native_sleeper()) {
            futex_wake_one(native_seq);
        }
        if (waiting_on_cyclone) {
            dds_set_guardcondition(wake, true);
        }
    }

    // m held. Queues a watched native entry whose trigger is up and that is neither queued nor
    // being dispatched; true when the natively sleeping thread must be woken (see
    // claim_native_sleeper). A waiter in the Cyclone wait is woken by its guard.
    bool queue_if_triggered(Entry &e)
    {
        if (!e.on_wire || e.queued || e.running || e.detached || !native_triggered(e.cond)) {
            return false;
        }
        auto it = entries.find(e.cond);
        if (it == entries.end()) {
            return false;
        }
        e.queued = true;
        insert_ready(it->second);
        if (claim_native_sleeper()) {
            return true;
        }
        if (waiting_on_cyclone) {
            dds_set_guardcondition(wake, true);
        }
        return false;
    }

    // m held. Watches an entry: a native one is queued if already triggered, any other is
    // attached to the Cyclone wait-set.
    void put_on_wire(Entry &e)
    {
        if (e.detached) {
            return;
        }
        if (e.native) {
            e.on_wire = true;
            if (queue_if_triggered(e)) {
                futex_wake_one(native_seq);
            }
            return;
        }
        if (e.on_wire) {
            return;
        }
        e.cy = condition_attachable(e.cond);
        if (e.cy <= 0) {
            return;
        }
        const dds_return_t rc = dds_waitset_attach(ws, e.cy, (dds_attach_t)(uintptr_t)&e);
        if (rc < 0 && rc != cy::RETCODE_PRECONDITION_NOT_MET) {
            VESKC_FAIL("asynchronous wait-set: attach condition: %s - Return code = %d", dds_strretcode(rc), (int)rc);
            return;
        }
        e.on_wire = true;
        wired++;
        // A waiter sleeping on the futex now has to wait on the Cyclone wait-set.
        if (claim_native_sleeper()) {
            futex_wake_one(native_seq);
        }
        // A condition that is already triggered must wake the waiting thread.
        if (dds_triggered(e.cy) > 0) {
            dds_set_guardcondition(wake, true);
        }
    }

    void take_off_wire(Entry &e)
    {
        if (!e.on_wire) {
            return;
        }
        if (!e.native) {
            dds_waitset_detach(ws, e.cy);
            wired--;
        }
        e.on_wire = false;
    }

    // A guard or counting condition attached to this pool was triggered (the pool pinned by the
    // caller, see async_waitsets_pin; the condition may have been detached meanwhile).
    void native_trigger(DDS_ConditionImpl *c)
    {
        bool wake_sleeper = false;
        {
            std::lock_guard<std::mutex> g(m);
            auto it = entries.find(c);
            if (it != entries.end()) {
                wake_sleeper = queue_if_triggered(*it->second);
            }
        }
        if (wake_sleeper) {
            futex_wake_one(native_seq);
        }
    }

    Entry *find_entry(uintptr_t tag)
    {
        for (auto &kv : entries) {
            if ((uintptr_t)kv.second.get() == tag) {
                return kv.second.get();
            }
        }
        return nullptr;
    }

    // Queues an entry in the order of the compare function, after the entries it does not come
    // before (the queue is kept sorted, so that many queued conditions cost a search each, not a
    // pass over the queue).
    void insert_ready(const std::shared_ptr<Entry> &e)
    {
        if (compare == nullptr) {
            ready.push_back(e);
            return;
        }
        auto at = std::upper_bound(ready.begin(), ready.end(), e,
                                   [this](const std::shared_ptr<Entry> &a, const std::shared_ptr<Entry> &b) {
                                       return compare(compare_data, a->cond->handler_data, b->cond->handler_data) < 0;
                                   });
        ready.insert(at, e);
    }

    // After a dispatch: a condition whose Cyclone entity changed (a rebuilt query condition) is
    // attached by its new handle; one taken off the wait-set while busy goes back on it.
    void rewire(Entry &e)
    {
        if (!e.native && e.on_wire && condition_attachable(e.cond) != e.cy) {
            take_off_wire(e);
        }
        put_on_wire(e);
    }

    void complete_suspend_if_idle()
    {
        if (suspended && running == 0) {
            for (auto *t : suspend_tokens) {
                t->complete();
            }
            suspend_tokens.clear();
        }
    }

    void run(PoolThread &self);
};

namespace veskc {

static void dispatch_condition(DDS_ConditionImpl *c)
{
    void *data = nullptr;
    void (*fn)(void *, DDS_ConditionImpl *) = nullptr;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        data = c->handler_data;
        fn = c->handler_fn;
    }
    if (fn != nullptr) {
        fn(data, c);
    }
}

static void *pool_thread_main(void *arg)
{
    auto *pt = static_cast<PoolThread *>(arg);
    pt->tid = QELOsapiThread_getCurrentThreadID();
    QELOsapiThread_setCurrentThreadName(pt->name);
    t_pool = pt->ws;
    if (pt->ws->listener.on_thread_spawned != nullptr) {
        pt->ws->listener.on_thread_spawned(pt->ws->listener.listener_data, pt->tid);
    }
    pt->ws->run(*pt);
    if (pt->ws->listener.on_thread_deleted != nullptr) {
        pt->ws->listener.on_thread_deleted(pt->ws->listener.listener_data, pt->tid);
    }
    t_pool = nullptr;
    return nullptr;
}

static bool infinite(const DDS_Duration_t &d)
{
    return d.sec == DDS_DURATION_INFINITE_SEC || d.nanosec == DDS_DURATION_INFINITE_NSEC;
}

} // namespace veskc

void DDS_AsyncWaitSetImpl::run(PoolThread &self)
{
    const size_t cap = prop.max_event_count > 0 ? (size_t)prop.max_event_count : 64;
    std::vector<dds_attach_t> xs(cap + 1);
    const dds_duration_t timeout = infinite(prop.max_event_delay) ? DDS_INFINITY : duration_to_cyclone(prop.max_event_delay);
    std::unique_lock<std::mutex> lk(m);
    bool dispatched = false;  // since this thread last waited
    unsigned poll_skips = 0;  // dispatches still to pass without a poll
    unsigned poll_misses = 0; // polls in a row that found nothing
    while (!stopping) {
        if (!suspended && !ready.empty()) {
            dispatched = true;
            std::shared_ptr<Entry> e = std::move(ready.front());
            ready.erase(ready.begin());
            e->queued = false;
            e->running = true;
            running++;
            lk.unlock();
            if (t_flushes.count > 0 && t_flushes.cond != e->cond) {
                flush_deferred();
            }
            t_dispatching = e->cond;
            dispatch_condition(e->cond);
            t_dispatching = nullptr;
            if (flush_overdue()) {
                flush_deferred();
            }
            self.dispatches++;
            if (listener.on_condition_dispatched != nullptr) {
                listener.on_condition_dispatched(listener.listener_data, e->cond);
            }
            lk.lock();
            e->running = false;
            running--;
            dispatch_gen++;
            if (e->detached) {
                for (auto *t : e->detach_tokens) {
                    t->complete();
                }
                e->detach_tokens.clear();
            } else {
                rewire(*e);
            }
            complete_suspend_if_idle();
            cv.notify_all();
            continue;
        }
        if (!suspended && !waiter_active && wired == 0) {
            // Only native conditions are watched: they queue themselves; sleep until one does
            // (or the time-out). Writes left waiting go out first.
            if (t_flushes.count > 0) {
                lk.unlock();
                flush_deferred();
                lk.lock();
                continue;
            }
            waiter_active = true;
            bool poll = false;
            if (dispatched) {
                dispatched = false;
                if (poll_skips > 0) {
                    poll_skips--;
                } else {
                    poll = true;
                }
            }
            if (poll) {
                native_polling = true;
                const uint32_t polled = native_seq.load();
                lk.unlock();
                const bool changed = poll_for_change(native_seq, polled, kPollAfterDispatch);
                lock_after_poll(lk);
                native_polling = false;
                if (changed || !ready.empty()) {
                    poll_misses = 0;
                    waiter_active = false;
                    cv.notify_all();
                    continue;
                }
                // One miss in a while is the tail of a steady exchange; misses in a row are
                // sparse samples: poll after fewer and fewer dispatches.
                poll_misses = std::min(poll_misses + 1, 8u);
                poll_skips = poll_misses < 2 ? 0 : std::min(1u << (poll_misses - 2), kMaxPollSkips);
                if (stopping || suspended || wired != 0) {
                    waiter_active = false;
                    cv.notify_all();
                    continue;
                }
            }
            native_sleeping = true;
            const uint32_t seen = native_seq.load();
            lk.unlock();
            const bool timed_out = futex_wait_for(native_seq, seen, timeout);
            lk.lock();
            native_sleeping = false;
            waiter_active = false;
            if (timed_out && ready.empty() && !stopping && listener.on_wait_timeout != nullptr) {
                lk.unlock();
                listener.on_wait_timeout(listener.listener_data, self.tid);
                lk.lock();
            }
            cv.notify_all();
            continue;
        }
        if (!suspended && !waiter_active) {
            waiter_active = true;
            waiting_on_cyclone = true;
            const DDS_UnsignedLongLong gen = dispatch_gen;
            lk.unlock();
            // With writes left waiting, first look whether more work is there at once: only when
            // none is are they sent, and the thread waits. The look is a wait until a time long
            // past: a zero relative timeout becomes a deadline a few hundred nanoseconds ahead,
            // which the kernel rounds up by the thread's timer slack (50 us by default), so every
            // burst's flush would leave ~60 us late.
            const bool owes_flush = t_flushes.count > 0;
            dds_return_t n = owes_flush ? dds_waitset_wait_until(ws, xs.data(), xs.size(), 0)
                                        : dds_waitset_wait(ws, xs.data(), xs.size(), timeout);
            if (owes_flush && n == 0) {
                flush_deferred();
                n = dds_waitset_wait(ws, xs.data(), xs.size(), timeout);
            }
            lk.lock();
            waiting_on_cyclone = false;
            if (n < 0) {
                VESKC_FAIL("asynchronous wait-set: wait: %s", dds_strretcode(n));
            }
            const size_t got = n > 0 ? std::min((size_t)n, xs.size()) : 0;
            // The wake-up guard is lowered when it was among the triggered entities (or when they
            // did not all fit); a wait that only data woke leaves it alone (it is down).
            const auto woken = xs.begin() + (ptrdiff_t)got;
            if (n < 0 || (size_t)n >= xs.size() || std::find(xs.begin(), woken, 0) != woken) {
                dds_set_guardcondition(wake, false);
            }
            bool any = false;
            bool busy = false;
            for (size_t i = 0; i < got; i++) {
                if (xs[i] == 0) {
                    continue; // the wake-up guard
                }
                Entry *e = find_entry((uintptr_t)xs[i]);
                if (e == nullptr || !e->on_wire || e->detached) {
                    continue;
                }
                if (e->queued || e->running) {
                    busy = true;
                    continue;
                }
                e->queued = true;
                insert_ready(entries[e->cond]);
                any = true;
            }
            if (busy && !any && ready.empty() && dispatch_gen == gen) {
                // Only conditions being dispatched woke the wait, and they are still triggered:
                // waiting again would return at once. Wait for a dispatch to end; if none does
                // soon, take them off the wait-set (back on it when their handler returns).
                if (!cv.wait_for(lk, kBusyGrace, [&] { return dispatch_gen != gen || stopping || suspended; })) {
                    for (size_t i = 0; i < got; i++) {
                        Entry *e = xs[i] != 0 ? find_entry((uintptr_t)xs[i]) : nullptr;
                        if (e != nullptr && e->running && !e->detached) {
                            take_off_wire(*e);
                        }
                    }
                }
            }
            waiter_active = false;
            if (n == 0 && !stopping && listener.on_wait_timeout != nullptr) {
                lk.unlock();
                listener.on_wait_timeout(listener.listener_data, self.tid);
                lk.lock();
            }
            cv.notify_all();
            continue;
        }
        if (t_flushes.count > 0) {
            lk.unlock();
            flush_deferred();
            lk.lock();
            continue; // the state may have changed meanwhile
        }
        cv.wait(lk);
    }
    lk.unlock();
    flush_deferred();
}

DDS_ConditionImpl::~DDS_ConditionImpl()
{
    std::vector<DDS_AsyncWaitSetImpl *> pools;
    {
        std::lock_guard<std::mutex> g(mutex);
        pools = async_waitsets;
    }
    for (auto *p : pools) {
        DDS_AsyncWaitSet_detach_condition(p, this);
    }
    if (exclusive_area != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(worker_factory(), exclusive_area);
    }
    if (query != nullptr) {
        query_state_free(query);
    }
}

namespace veskc {

// The Cyclone entity of a condition changed (a query condition rebuilt for new parameters): each
// asynchronous wait-set it is attached to waits on the new entity. A queued or running condition
// is moved over when its handler returns.
void async_waitsets_condition_changed(DDS_ConditionImpl *c)
{
    std::vector<DDS_AsyncWaitSetImpl *> pools;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        pools = c->async_waitsets;
    }
    for (auto *p : pools) {
        std::lock_guard<std::mutex> g(p->m);
        auto it = p->entries.find(c);
        if (it != p->entries.end() && !it->second->queued && !it->second->running) {
            p->rewire(*it->second);
        }
    }
}

void async_waitsets_pin(DDS_ConditionImpl *c, TriggerNotice &notice)
{
    for (auto *p : c->async_waitsets) {
        if (notice.count < TriggerNotice::kMaxPools) {
            p->notifiers.fetch_add(1);
            notice.pools[notice.count++] = p;
        } else {
            p->native_trigger(c);
        }
    }
}

void async_waitsets_notify(DDS_ConditionImpl *c, TriggerNotice &notice)
{
    for (size_t i = 0; i < notice.count; i++) {
        notice.pools[i]->native_trigger(c);
        notice.pools[i]->notifiers.fetch_sub(1);
    }
    notice.count = 0;
}

} // namespace veskc

extern "C" {

// ---- handlers --------------------------------------------------------------------------------------
DDS_ReturnCode_t DDS_Condition_set_handler(DDS_Condition *c, const DDS_ConditionHandler *h)
{
    if (c == nullptr) {
        VESKC_FAIL("set handler: null condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(c->mutex);
    c->handler_data = h != nullptr ? h->handler_data : nullptr;
    c->handler_fn = h != nullptr ? reinterpret_cast<void (*)(void *, DDS_ConditionImpl *)>(h->on_condition_triggered) : nullptr;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Condition_get_handler(DDS_Condition *c, DDS_ConditionHandler *h)
{
    if (c == nullptr || h == nullptr) {
        VESKC_FAIL("get handler: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(c->mutex);
    h->handler_data = c->handler_data;
    h->on_condition_triggered = reinterpret_cast<DDS_ConditionHandler_OnConditionTriggeredFunction>(c->handler_fn);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_Condition_dispatch(DDS_Condition *c)
{
    if (c == nullptr) {
        VESKC_FAIL("dispatch: null condition");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> g(c->mutex);
        if (c->handler_fn == nullptr) {
            VESKC_FAIL("dispatch: the condition has no handler");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    dispatch_condition(c);
    return DDS_RETCODE_OK;
}

REDAWorkerFactory *DDS_DomainParticipantFactory_get_worker_factoryI(DDS_DomainParticipantFactory *, DDS_Long)
{
    return worker_factory();
}

REDAExclusiveArea *DDS_GuardCondition_get_exclusive_areaI(DDS_GuardCondition *c)
{
    if (c == nullptr || c->kind != ConditionKind::Guard) {
        VESKC_FAIL("get exclusive area: not a guard condition");
        return nullptr;
    }
    std::lock_guard<std::mutex> g(c->mutex);
    if (c->exclusive_area == nullptr) {
        REDAWorkerFactory *f = worker_factory();
        c->exclusive_area = f != nullptr ? REDAWorkerFactory_createExclusiveAreaEx(f, DDS_GUARD_CONDITION_EA_LEVEL,
                                                                                    "processor condition EA")
                                         : nullptr;
        if (c->exclusive_area == nullptr) {
            VESKC_FAIL("get exclusive area: creation failed");
        }
    }
    return c->exclusive_area;
}

// ---- properties ---------------------------------------------------------------------------------
DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_initialize(DDS_AsyncWaitSetProperty_t *p)
{
    if (p == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_AsyncWaitSetProperty_t def = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    *p = def;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_finalize(DDS_AsyncWaitSetProperty_t *p)
{
    if (p == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_String_free(p->thread_name_prefix);
    p->thread_name_prefix = nullptr;
    DDS_LongSeq_finalize(&p->thread_settings.cpu_list);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSetProperty_t_copy(DDS_AsyncWaitSetProperty_t *dst, const DDS_AsyncWaitSetProperty_t *src)
{
    if (dst == nullptr || src == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (dst == src) {
        return DDS_RETCODE_OK;
    }
    char *prefix = src->thread_name_prefix != nullptr ? DDS_String_dup(src->thread_name_prefix) : nullptr;
    if (src->thread_name_prefix != nullptr && prefix == nullptr) {
        VESKC_FAIL("copy wait-set property: out of memory");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    if (DDS_LongSeq_copy(&dst->thread_settings.cpu_list, &src->thread_settings.cpu_list) == nullptr) {
        DDS_String_free(prefix);
        VESKC_FAIL("copy wait-set property: cpu list");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    DDS_String_free(dst->thread_name_prefix);
    dst->thread_name_prefix = prefix;
    dst->thread_pool_size = src->thread_pool_size;
    dst->thread_settings.mask = src->thread_settings.mask;
    dst->thread_settings.priority = src->thread_settings.priority;
    dst->thread_settings.stack_size = src->thread_settings.stack_size;
    dst->thread_settings.cpu_rotation = src->thread_settings.cpu_rotation;
    dst->level = src->level;
    dst->max_event_count = src->max_event_count;
    dst->max_event_delay = src->max_event_delay;
    return DDS_RETCODE_OK;
}

// ---- wait-sets -------------------------------------------------------------------------------------
DDS_AsyncWaitSet *DDS_AsyncWaitSet_newI(DDS_DomainParticipantFactory *, const DDS_AsyncWaitSetProperty_t *property,
                                        const DDS_AsyncWaitSetListener *listener, DDS_ThreadFactory *,
                                        DDS_AsyncWaitSet_HandlerCompareFunction compare, void *compare_data)
{
    auto ws = std::make_unique<DDS_AsyncWaitSetImpl>();
    if (property != nullptr) {
        if (property->thread_pool_size < 1) {
            VESKC_FAIL("asynchronous wait-set: thread pool size %d, at least 1 needed", (int)property->thread_pool_size);
            return nullptr;
        }
        if (DDS_AsyncWaitSetProperty_t_copy(&ws->prop, property) != DDS_RETCODE_OK) {
            return nullptr;
        }
    }
    if (listener != nullptr) {
        ws->listener = *listener;
    }
    ws->compare = compare;
    ws->compare_data = compare_data;
    ws->ws = dds_create_waitset(DDS_CYCLONEDDS_HANDLE);
    if (ws->ws < 0) {
        VESKC_FAIL("asynchronous wait-set: create wait-set: %s", dds_strretcode(ws->ws));
        DDS_AsyncWaitSetProperty_t_finalize(&ws->prop);
        return nullptr;
    }
    ws->wake = dds_create_guardcondition(DDS_CYCLONEDDS_HANDLE);
    if (ws->wake < 0 || dds_waitset_attach(ws->ws, ws->wake, 0) < 0) {
        VESKC_FAIL("asynchronous wait-set: create wake-up condition");
        dds_delete(ws->ws);
        if (ws->wake > 0) {
            dds_delete(ws->wake);
        }
        DDS_AsyncWaitSetProperty_t_finalize(&ws->prop);
        return nullptr;
    }
    return ws.release();
}

DDS_AsyncWaitSet *DDS_AsyncWaitSet_new(const DDS_AsyncWaitSetProperty_t *property)
{
    return DDS_AsyncWaitSet_newI(nullptr, property, nullptr, nullptr, nullptr, nullptr);
}

DDS_ReturnCode_t DDS_AsyncWaitSet_start(DDS_AsyncWaitSet *self)
{
    if (self == nullptr) {
        VESKC_FAIL("start: null wait-set");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(self->m);
    if (self->started) {
        return DDS_RETCODE_OK;
    }
    self->stopping = false;
    const DDS_ThreadSettings_t &ts = self->prop.thread_settings;
    const DDS_Long ncpu = DDS_LongSeq_get_length(&ts.cpu_list);
    const char *prefix = self->prop.thread_name_prefix != nullptr ? self->prop.thread_name_prefix : "AsyncWS";
    for (DDS_Long i = 0; i < self->prop.thread_pool_size; i++) {
        auto pt = std::make_unique<PoolThread>();
        pt->ws = self;
        pt->index = (int)i;
        char full[128];
        snprintf(full, sizeof full, "%s%d", prefix, (int)i);
        memcpy(pt->name, full, sizeof pt->name - 1); // OS thread names hold 15 characters
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (ts.stack_size > 0) {
            pthread_attr_setstacksize(&attr, std::max<size_t>((size_t)ts.stack_size, (size_t)PTHREAD_STACK_MIN));
        }
        if (ncpu > 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (DDS_Long k = 0; k < ncpu; k++) {
                if (ts.cpu_rotation == DDS_THREAD_SETTINGS_CPU_RR_ROTATION && k != i % ncpu) {
                    continue;
                }
                const DDS_Long cpu = *DDS_LongSeq_get_reference(const_cast<DDS_LongSeq *>(&ts.cpu_list), k);
                if (cpu >= 0 && cpu < CPU_SETSIZE) {
                    CPU_SET(cpu, &set);
                }
            }
            if (CPU_COUNT(&set) > 0) {
                pthread_attr_setaffinity_np(&attr, sizeof set, &set);
            }
        }
        bool realtime = (ts.mask & DDS_THREAD_SETTINGS_REALTIME_PRIORITY) != 0 && ts.priority != DDS_THREAD_PRIORITY_DEFAULT;
        if (realtime) {
            sched_param sp{};
            sp.sched_priority = ts.priority;
            pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
            pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
            pthread_attr_setschedparam(&attr, &sp);
        }
        int rc = pthread_create(&pt->th, &attr, pool_thread_main, pt.get());
        if (rc != 0 && realtime) {
            VESKC_FAIL("asynchronous wait-set: real-time priority %d refused (%s); default priority used",
                       (int)ts.priority, strerror(rc));
            pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
            rc = pthread_create(&pt->th, &attr, pool_thread_main, pt.get());
        }
        if (rc != 0 && ncpu > 0) {
            VESKC_FAIL("asynchronous wait-set: CPU binding refused (%s); thread not bound", strerror(rc));
            cpu_set_t all;
            CPU_ZERO(&all);
            for (int k = 0; k < CPU_SETSIZE; k++) {
                CPU_SET(k, &all);
            }
            pthread_attr_setaffinity_np(&attr, sizeof all, &all);
            rc = pthread_create(&pt->th, &attr, pool_thread_main, pt.get());
        }
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            VESKC_FAIL("asynchronous wait-set: create thread %s: %s", pt->name, strerror(rc));
            // Undo: stop the threads already made.
            self->stopping = true;
            self->wake_waiter_now();
            self->cv.notify_all();
            self->m.unlock();
            for (auto &t : self->threads) {
                pthread_join(t->th, nullptr);
            }
            self->m.lock();
            self->threads.clear();
            self->stopping = false;
            return DDS_RETCODE_ERROR;
        }
        pt->created = true;
        self->threads.push_back(std::move(pt));
    }
    self->started = true;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_stop(DDS_AsyncWaitSet *self)
{
    if (self == nullptr) {
        VESKC_FAIL("stop: null wait-set");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (t_pool == self) {
        VESKC_FAIL("stop: called from a thread of the wait-set itself");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    std::vector<std::unique_ptr<PoolThread>> threads;
    {
        std::lock_guard<std::mutex> g(self->m);
        if (!self->started) {
            return DDS_RETCODE_OK;
        }
        self->stopping = true;
        self->wake_waiter_now();
        self->cv.notify_all();
        threads.swap(self->threads);
    }
    for (auto &t : threads) {
        pthread_join(t->th, nullptr);
    }
    std::lock_guard<std::mutex> g(self->m);
    // Conditions waiting in the queue go back on the wait-set for the next start; native ones
    // (nothing would queue them again) stay queued.
    size_t kept = 0;
    for (auto &e : self->ready) {
        if (e->native) {
            self->ready[kept++] = e;
            continue;
        }
        e->queued = false;
        self->put_on_wire(*e);
    }
    self->ready.resize(kept);
    dds_set_guardcondition(self->wake, false);
    self->started = false;
    self->stopping = false;
    self->complete_suspend_if_idle();
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_attach_condition_with_completion_token(DDS_AsyncWaitSet *self, DDS_Condition *c,
                                                                         DDS_AsyncWaitSetCompletionToken *token)
{
    if (self == nullptr || c == nullptr) {
        VESKC_FAIL("attach condition: bad parameter - Return code = %d", DDS_RETCODE_BAD_PARAMETER);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // The condition's list and the pool's entry change together, under the condition's mutex
    // and then the pool's (the order a trigger takes them in), so that an attach and a detach
    // of the same condition on two threads leave both or neither. The pool looks at the trigger
    // itself once the entry is made.
    {
        std::lock_guard<std::mutex> cg(c->mutex);
        if (std::find(c->async_waitsets.begin(), c->async_waitsets.end(), self) == c->async_waitsets.end()) {
            c->async_waitsets.push_back(self);
        }
        std::lock_guard<std::mutex> g(self->m);
        if (self->entries.count(c) == 0) {
            auto e = std::make_shared<Entry>();
            e->cond = c;
            e->native = c->kind == ConditionKind::Guard || c->kind == ConditionKind::Counting;
            self->entries[c] = e;
            if (self->ready.capacity() < self->entries.size()) {
                self->ready.reserve(std::max(self->entries.size(), 2 * self->ready.capacity()));
            }
            self->put_on_wire(*e);
            if (!e->on_wire) {
                VESKC_DEBUG("attach condition: its entity is not enabled; it is waited on once attached again");
            }
        }
    }
    if (self->listener.on_condition_attached != nullptr) {
        self->listener.on_condition_attached(self->listener.listener_data, c);
    }
    if (!is_special(token)) {
        token->complete();
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_attach_condition(DDS_AsyncWaitSet *self, DDS_Condition *c)
{
    return DDS_AsyncWaitSet_attach_condition_with_completion_token(self, c, DDS_ASYNC_WAITSET_COMPLETION_TOKEN_IGNORE);
}

DDS_ReturnCode_t DDS_AsyncWaitSet_detach_condition_with_completion_token(DDS_AsyncWaitSet *self, DDS_Condition *c,
                                                                         DDS_AsyncWaitSetCompletionToken *token)
{
    if (self == nullptr || c == nullptr) {
        VESKC_FAIL("detach condition: bad parameter - Return code = %d", DDS_RETCODE_BAD_PARAMETER);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Off the condition's list and the pool together (see attach): no trigger reaches the pool
    // for it afterwards. The condition's mutex is let go before waiting for a running handler,
    // which may trigger the condition.
    {
        std::unique_lock<std::mutex> cg(c->mutex);
        std::unique_lock<std::mutex> lk(self->m);
        auto it = self->entries.find(c);
        if (it == self->entries.end()) {
            VESKC_FAIL("detach condition: not attached - Return code = %d", DDS_RETCODE_PRECONDITION_NOT_MET);
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        c->async_waitsets.erase(std::remove(c->async_waitsets.begin(), c->async_waitsets.end(), self),
                                c->async_waitsets.end());
        cg.unlock();
        std::shared_ptr<Entry> e = it->second;
        self->entries.erase(it);
        e->detached = true;
        self->take_off_wire(*e);
        if (e->queued) {
            self->ready.erase(std::remove(self->ready.begin(), self->ready.end(), e), self->ready.end());
            e->queued = false;
        }
        const bool self_dispatch = t_dispatching == c;
        if (e->running && !self_dispatch) {
            if (token == DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT) {
                self->cv.wait(lk, [&] { return !e->running; });
            } else if (!is_special(token)) {
                e->detach_tokens.push_back(token);
                token = DDS_ASYNC_WAITSET_COMPLETION_TOKEN_IGNORE;
            }
        }
    }
    if (self->listener.on_condition_detached != nullptr) {
        self->listener.on_condition_detached(self->listener.listener_data, c);
    }
    if (!is_special(token)) {
        token->complete();
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_detach_condition(DDS_AsyncWaitSet *self, DDS_Condition *c)
{
    return DDS_AsyncWaitSet_detach_condition_with_completion_token(self, c,
                                                                   DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT);
}

DDS_ReturnCode_t DDS_AsyncWaitSet_suspend_with_completion_token(DDS_AsyncWaitSet *self,
                                                                DDS_AsyncWaitSetCompletionToken *token)
{
    if (self == nullptr) {
        VESKC_FAIL("suspend: null wait-set");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::unique_lock<std::mutex> lk(self->m);
    self->suspended = true;
    if (token == DDS_ASYNC_WAITSET_COMPLETION_TOKEN_USE_IMPLICIT_AND_WAIT) {
        // A handler that suspends its own pool cannot wait for itself.
        const int own = t_pool == self && t_dispatching != nullptr ? 1 : 0;
        self->cv.wait(lk, [&] { return self->running <= own; });
    } else if (!is_special(token)) {
        if (self->running == 0) {
            token->complete();
        } else {
            self->suspend_tokens.push_back(token);
        }
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_resume_with_completion_token(DDS_AsyncWaitSet *self,
                                                               DDS_AsyncWaitSetCompletionToken *token)
{
    if (self == nullptr) {
        VESKC_FAIL("resume: null wait-set");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    {
        std::lock_guard<std::mutex> g(self->m);
        self->suspended = false;
        // Suspend tokens still pending complete now: nothing waits for idleness any more.
        for (auto *t : self->suspend_tokens) {
            t->complete();
        }
        self->suspend_tokens.clear();
        self->cv.notify_all();
    }
    if (!is_special(token)) {
        token->complete();
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_get_conditions(DDS_AsyncWaitSet *self, DDS_ConditionSeq *attached)
{
    if (self == nullptr || attached == nullptr) {
        VESKC_FAIL("get conditions: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(self->m);
    const size_t n = self->entries.size();
    if (attached->_maximum < n) {
        void *p = realloc(attached->_contiguous_buffer, (n == 0 ? 1 : n) * sizeof(DDS_Condition *));
        if (p == nullptr) {
            VESKC_FAIL("get conditions: out of memory");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
        attached->_contiguous_buffer = static_cast<DDS_Condition **>(p);
        attached->_maximum = (DDS_UnsignedLong)n;
    }
    size_t i = 0;
    for (auto &kv : self->entries) {
        attached->_contiguous_buffer[i++] = kv.first;
    }
    attached->_length = (DDS_UnsignedLong)n;
    return DDS_RETCODE_OK;
}

const DDS_AsyncWaitSetProperty_t *DDS_AsyncWaitSet_get_property(DDS_AsyncWaitSet *self)
{
    return self != nullptr ? &self->prop : nullptr;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_delete(DDS_AsyncWaitSet *self)
{
    if (self == nullptr) {
        VESKC_FAIL("delete: null wait-set");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (t_pool == self) {
        VESKC_FAIL("delete: called from a thread of the wait-set itself");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    DDS_AsyncWaitSet_stop(self);
    std::vector<DDS_ConditionImpl *> conds;
    {
        std::lock_guard<std::mutex> g(self->m);
        for (auto &kv : self->entries) {
            conds.push_back(kv.first);
        }
    }
    for (auto *c : conds) {
        DDS_AsyncWaitSet_detach_condition(self, c);
    }
    {
        std::lock_guard<std::mutex> g(self->m);
        for (auto *t : self->suspend_tokens) {
            t->complete();
        }
        self->suspend_tokens.clear();
    }
    // No trigger pins the pool any more once its conditions are detached; those that pinned it
    // before are about to be done.
    while (self->notifiers.load() != 0) {
        sched_yield();
    }
    dds_delete(self->ws);
    dds_delete(self->wake);
    DDS_AsyncWaitSetProperty_t_finalize(&self->prop);
    delete self;
    return DDS_RETCODE_OK;
}

DDS_AsyncWaitSetCompletionToken *DDS_AsyncWaitSet_create_completion_token(DDS_AsyncWaitSet *self)
{
    if (self == nullptr) {
        VESKC_FAIL("create completion token: null wait-set");
        return nullptr;
    }
    return new (std::nothrow) DDS_AsyncWaitSetCompletionTokenImpl;
}

DDS_ReturnCode_t DDS_AsyncWaitSet_delete_completion_token(DDS_AsyncWaitSet *self, DDS_AsyncWaitSetCompletionToken *token)
{
    if (self == nullptr || is_special(token)) {
        VESKC_FAIL("delete completion token: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A token still held by a pending operation is released by it: wait for that first.
    token->m.lock();
    token->m.unlock();
    {
        std::lock_guard<std::mutex> g(self->m);
        self->suspend_tokens.erase(std::remove(self->suspend_tokens.begin(), self->suspend_tokens.end(), token),
                                   self->suspend_tokens.end());
        for (auto &kv : self->entries) {
            auto &v = kv.second->detach_tokens;
            v.erase(std::remove(v.begin(), v.end(), token), v.end());
        }
    }
    delete token;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_AsyncWaitSetCompletionToken_wait(DDS_AsyncWaitSetCompletionToken *token, const DDS_Duration_t *timeout)
{
    if (is_special(token)) {
        VESKC_FAIL("completion token wait: not a token");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::unique_lock<std::mutex> lk(token->m);
    if (timeout == nullptr || infinite(*timeout)) {
        token->cv.wait(lk, [&] { return token->done; });
    } else {
        const auto d = std::chrono::seconds(timeout->sec) + std::chrono::nanoseconds(timeout->nanosec);
        if (!token->cv.wait_for(lk, d, [&] { return token->done; })) {
            return DDS_RETCODE_TIMEOUT;
        }
    }
    token->done = false; // ready for the next operation
    return DDS_RETCODE_OK;
}

DDS_Long DDS_AsyncWaitSet_get_thread_info(DDS_AsyncWaitSet *self, DDS_AsyncWaitSetThreadInfo *info, DDS_Long max)
{
    if (self == nullptr || (info == nullptr && max > 0)) {
        VESKC_FAIL("get thread info: bad parameter");
        return -1;
    }
    std::lock_guard<std::mutex> g(self->m);
    DDS_Long i = 0;
    for (auto &t : self->threads) {
        if (i < max) {
            DDS_AsyncWaitSetThreadInfo &r = info[i];
            memset(&r, 0, sizeof r);
            r.thread_id = t->tid;
            snprintf(r.name, sizeof r.name, "%s", t->name);
            r.dispatch_count = t->dispatches;
            clockid_t cid;
            timespec ts{};
            if (pthread_getcpuclockid(t->th, &cid) == 0 && clock_gettime(cid, &ts) == 0) {
                r.cpu_time.sec = (DDS_Long)ts.tv_sec;
                r.cpu_time.nanosec = (DDS_UnsignedLong)ts.tv_nsec;
            }
        }
        i++;
    }
    return i;
}

} // extern "C"

namespace veskc {

bool defer_flush(dds_entity_t writer)
{
    if (t_pool == nullptr || t_dispatching == nullptr) {
        return false;
    }
    DeferredFlushes &f = t_flushes;
    if (f.cond != t_dispatching && f.count > 0) {
        flush_deferred();
    }
    for (size_t i = 0; i < f.count; i++) {
        if (f.writers[i] == writer) {
            return true;
        }
    }
    if (f.count == kMaxDeferredFlushes) {
        return false;
    }
    if (f.count == 0) {
        f.since = std::chrono::steady_clock::now();
        f.cond = t_dispatching;
    }
    f.writers[f.count++] = writer;
    return true;
}

} // namespace veskc
