// The subscription filter tracker: one event thread "rRsFilterTr" per DDS adapter. Indications
// (a new match of a propagating writer, a changed subscription filter, a reader asking for its
// filter) are recorded per writer and batched by the route's filter_propagation settings; the
// thread then recomputes the writer's filter and pushes the result to the route's inputs.
// Enabling and disabling propagation of readers and writers, with the synchronisation barrier
// that makes sure no tracker event still uses a reader or writer about to be deleted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "dds_filter_propagation.h"
#include "vesk/core/ntp_time.h"
#include "vesk/core/thread.h"

// Row is the new indication's kind, column the kind already pending, and the entry is the kind the
// batch keeps. A subscription change wins in both directions because it recomputes from the
// writer's current matches. A peer request survives only on top of another peer request: a new
// match (row 0) on a pending request (column 2) gives 0, so the batch becomes a
// matched-subscription batch.
const DDS_Long VOZUVIFilterTrackerEventInfo_g_OVERRIDING_TABLE[3][3] = {
    {0, 1, 0}, // new: matched subscription
    {1, 1, 1}, // new: subscription change
    {0, 1, 2}, // new: peer filter request
};

namespace {

// Its arguments are the method name, the route's path and the writer's current match count, and a
// call must pass them in that order.
const QELLogMessageTemplate VOZUVI_LOG_FILTER_TRACKER_MATCHED_ssd = {0x021C5149, "%s:[%s] total %d\n"};

#define VOZUVI_FILTER_TRACKER_THREAD_NAME "rRsFilterTr"
// Multiplied by the 10 ms period this bounds a synchronisation wait at roughly ten seconds, after
// which the caller gets a failure instead of blocking on a busy tracker thread.
constexpr int kSynchronizationPolls = 1000;
constexpr auto kSynchronizationPollPeriod = std::chrono::milliseconds(10);

// Guards the filterTracker pointer of each adapter while it is read, created or detached. It does
// not protect a tracker after the pointer has been handed out, so a caller relies on the adapter
// not deleting its tracker meanwhile.
std::mutex g_trackerCreationMutex;

// The 16 bytes of a tracker event: the writer's number (0 for none) and the peer reader of an
// indication, or the flag a synchronisation event clears.
struct EventStorage {
    std::uint64_t writerId;
    // What this points at depends on the listener the event is posted with: null for the
    // indications posted here, since the batch record carries their peers, the atomic flag for a
    // synchronisation event, and the route for a route push.
    void *other;
};
// The event handlers copy sizeof(EventStorage) bytes out of the event's storage. A field added to
// the struct therefore has to stop the build here rather than read past that storage at run time.
static_assert(sizeof(EventStorage) == QEL_EVENT_STORAGE_IDENTITY_SIZE, "tracker event storage");

// A bare cast that takes no lock and needs a non-null adapter. Its callers hold
// g_trackerCreationMutex.
VOZUVIDdsSubscriptionFilterTracker *trackerOf(VOZUVIDdsAdapter *adapter)
{
    return static_cast<VOZUVIDdsSubscriptionFilterTracker *>(adapter->filterTracker);
}

// Events carry a number instead of a writer pointer, so an event that outlives its writer finds
// nothing here and dereferences nothing. The shared pointer returned keeps the filter state alive
// after the mutex is released, but not the stream writer the state points to.
VOZUVIDdsWriterFilterStatePtr findWriterById(VOZUVIDdsSubscriptionFilterTracker *self, std::uint64_t id)
{
    std::lock_guard<std::mutex> g(self->mutex);
    auto it = self->writersById.find(id);
    return it != self->writersById.end() && it->second->active ? it->second : nullptr;
}

// A null stream removes the port's mark. Another stream replaces whatever mark the port had, so
// the latest stream to be enabled on a port owns it.
void setPortPropagation(VOZUVIDdsSubscriptionFilterTracker *self, const VOZUVICfgFileStreamPort *port, void *stream)
{
    std::lock_guard<std::mutex> g(self->mutex);
    if (stream == nullptr) {
        self->ports.erase(port);
    } else {
        self->ports[port] = VOZUVIDdsPortPropagation{1, stream};
    }
}

// Clears a port's mark only while it still names `stream`.
void clearPortPropagation(VOZUVIDdsSubscriptionFilterTracker *self, const VOZUVICfgFileStreamPort *port, const void *stream)
{
    std::lock_guard<std::mutex> g(self->mutex);
    auto it = self->ports.find(port);
    // The comparison protects a newer stream: if another one has already marked the same port, the
    // late withdrawal of the old stream must leave that mark in place.
    if (it != self->ports.end() && it->second.stream == stream) {
        self->ports.erase(it);
    }
}

// The map is keyed by port, so finding a stream takes a scan. The pointer is compared but not
// dereferenced, which lets the caller ask about a reader that may already be deleted.
bool isPropagatingStream(VOZUVIDdsSubscriptionFilterTracker *self, const void *stream)
{
    std::lock_guard<std::mutex> g(self->mutex);
    for (const auto &entry : self->ports) {
        if (entry.second.enabled && entry.second.stream == stream) {
            return true;
        }
    }
    return false;
}

// Empties a writer's pending record (the caller holds the writer's connection's "RS_FILTER_EA").
void takePending(VOZUVIFilterTrackerEventInfo *info, DDS_Long *count, DDS_Long *kind, std::vector<DDS_InstanceHandle_t> *handles,
                 std::vector<VOZUVIDdsStreamReader *> *peers)
{
    *count = info->pendingCount;
    *kind = info->pendingKind;
    // A list is handed over only when the batch's final kind uses it. Handles gathered before a
    // subscription change took over the batch are not needed, because that recomputation does not
    // work from a list. Swapping moves the entries out without allocating while the area is held.
    if (*count > 0 && *kind == VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION) {
        handles->swap(info->pendingSubscriptions);
    }
    if (*count > 0 && *kind == VOZUVI_FILTER_TRACKER_PEER_FILTER_REQUEST) {
        peers->swap(info->pendingPeers);
    }
    // Drops the list of a kind that was overridden, so that its entries do not leak into the next
    // batch.
    info->pendingSubscriptions.clear();
    info->pendingPeers.clear();
    // A zero count marks the record as empty. pendingKind keeps its old value, which is harmless
    // because recordIndication ignores it while the count is 0.
    info->pendingCount = 0;
}

// Runs on the tracker thread. It takes the writer's batch under the filter area, leaves the area
// and only then recomputes and pushes filters, so other threads can go on recording indications
// for the next batch during that work.
void handleIndication(VOZUVIDdsSubscriptionFilterTracker *self, const EventStorage &event)
{
    VOZUVIDdsWriterFilterStatePtr state = findWriterById(self, event.writerId);
    if (state == nullptr) {
        // The writer was deleted after this event was posted (for example a batch waiting for
        // max_event_delay): there is nothing left to recompute.
        ++self->droppedEventCount;
        return;
    }
    VOZUVIDdsStreamWriter *writer = state->writer;
    VOZUVIDdsConnection *c = writer->connection;
    if (!VOZUVIDds_enter(c->adapter, c->filterEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Filter tracker EA.");
        return;
    }
    DDS_Long count = 0;
    DDS_Long kind = VOZUVI_FILTER_TRACKER_NONE;
    std::vector<DDS_InstanceHandle_t> handles;
    std::vector<VOZUVIDdsStreamReader *> peers;
    takePending(&state->eventInfo, &count, &kind, &handles, &peers);
    if (!VOZUVIDds_leave(c->adapter, c->filterEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Filter tracker EA.");
        return;
    }
    if (count <= 0) {
        return; // an earlier event took this batch
    }
    ++self->handledBatchCount;
    switch (kind) {
    case VOZUVI_FILTER_TRACKER_SUBSCRIPTION_CHANGE:
        // The push below runs whatever this call returns; a failure is only logged.
        if (!VOZUVIDdsStreamWriter_onFilterChange(state.get())) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "communicate DDS StreamWriter subscription change");
        }
        VOZUVIDdsStreamWriter_provideFilterToPeerInputs(writer);
        break;
    case VOZUVI_FILTER_TRACKER_PEER_FILTER_REQUEST:
        // Every reader that asked within the batch is served (one left out would keep its old
        // filter until the route's next push). A reader withdrawn (and deleted) since it asked is
        // served only while a port still names it.
        for (size_t i = 0; i < peers.size(); ++i) {
            VOZUVIDdsStreamReader *peer = peers[i];
            // Looks for the same peer earlier in the list. With peers A, B, A the third entry
            // finds A at index 0 and is skipped, so A is served once.
            if (std::find(peers.begin(), peers.begin() + (long)i, peer) != peers.begin() + (long)i) {
                continue; // asked twice
            }
            // The mark has to be tested before the peer is used, because the pointer may belong to
            // a deleted reader. Disabling a reader clears its mark and then waits for the tracker
            // thread, so a reader found here stays valid until this event ends.
            if (isPropagatingStream(self, peer) && !VOZUVIDdsStreamWriter_provideFilterToSinglePeerInput(writer, peer)) {
                VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "provide filter to StreamWriter's single peer StreamReader");
            }
        }
        break;
    case VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION: {
        DDS_Boolean changed = DDS_BOOLEAN_FALSE;
        VOZUVIDdsStreamWriter_onNewFiltersAvailable(state.get(), handles, &changed);
        // When the new matches are reported to leave the writer's filter as it was, the route's
        // inputs already hold the right result and no push is made.
        if (changed) {
            VOZUVIDdsStreamWriter_provideFilterToPeerInputs(writer);
        }
        break;
    }
    default:
        VOZUVIDdsLog_error(&QEL_LOG_UNEXPECTED_EXCEPTION);
        break;
    }
}

DDS_Boolean onIndicationEvent(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                              const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long)
{
    EventStorage event;
    // The storage arrives as an untyped pointer, so it is copied into a local struct instead of
    // being cast, which assumes nothing about its alignment.
    std::memcpy(&event, storage, sizeof(event));
    handleIndication(static_cast<VOZUVIDdsSubscriptionFilterTracker *>(listener->listenerData), event);
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean onSynchronizationEvent(const QELEventListener *, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                                   const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long)
{
    EventStorage event;
    std::memcpy(&event, storage, sizeof(event));
    // This store has to be the handler's last use of the flag: as soon as the waiting thread reads
    // false it deletes the flag.
    static_cast<std::atomic<bool> *>(event.other)->store(false);
    return DDS_BOOLEAN_FALSE;
}

// Recomputes and installs the filters of a route's propagating inputs (a writer of the route
// has been withdrawn).
DDS_Boolean onRoutePushEvent(const QELEventListener *listener, QELNtpTime *, QELNtpTime *, const QELNtpTime *,
                             const QELNtpTime *, const QELNtpTime *, const void *storage, DDS_Long)
{
    EventStorage event;
    std::memcpy(&event, storage, sizeof(event));
    auto *self = static_cast<VOZUVIDdsSubscriptionFilterTracker *>(listener->listenerData);
    // The route travels as a raw pointer. VOZUVIDdsStreamWriter_onDeleteFilterPropagation posts
    // this event and then waits on a synchronisation event, so the route has to stay valid until
    // that wait is over.
    VOZUVIDdsConnection_provideFilterToRouteInputs(self->adapter, static_cast<const VOZUVICfgFileAbstractRoute *>(event.other));
    return DDS_BOOLEAN_FALSE;
}

// Infinity is recognised by the seconds field alone and becomes the largest NTP time. A finite
// value is packed from both fields: sec 2 with nanosec 500000000 gives 2.5 seconds.
// recordIndication filters out infinite delays before it calls this.
QELNtpTime toNtp(const DDS_Duration_t &d)
{
    QELNtpTime t = QEL_NTP_TIME_ZERO;
    if (d.sec == DDS_DURATION_INFINITE_SEC) {
        t = QEL_NTP_TIME_MAX;
    } else {
        QELNtpTime_packFromNanosec(&t, d.sec, d.nanosec);
    }
    return t;
}

bool durationIsInfinite(const DDS_Duration_t &d)
{
    return d.sec == DDS_DURATION_INFINITE_SEC;
}

// Turns a relative delay into an absolute due time, so a zero delay means due now. The time has to
// come from self->clock, the clock the generator was created with, or due times would not be
// comparable. It returns false when the clock cannot be read or the generator refuses the event.
bool post(VOZUVIDdsSubscriptionFilterTracker *self, const QELNtpTime &delay, const QELEventListener *listener,
          std::uint64_t writerId, void *other)
{
    QELNtpTime now = QEL_NTP_TIME_ZERO;
    if (!QELClock_getTime(self->clock, &now)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "getTime");
        return false;
    }
    QELNtpTime due = QEL_NTP_TIME_ZERO;
    QELNtpTime_add(&due, &now, &delay);
    const QELNtpTime snooze = QEL_NTP_TIME_ZERO;
    const EventStorage event{writerId, other};
    return QELEventActiveGenerator_postEvent(self->generator, &due, &snooze, listener, &event, sizeof(event), nullptr);
}

// The thread's worker, named after the thread and its id, for the exclusive areas it enters.
void onTrackerStart(const QELEventGeneratorListener *, void *data)
{
    auto *self = static_cast<VOZUVIDdsSubscriptionFilterTracker *>(data);
    // The longest name is 30 characters (11 for the thread name, one underscore, 0x and up to 16
    // hexadecimal digits), which fits well within the buffer.
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%#llx", VOZUVI_FILTER_TRACKER_THREAD_NAME,
                  (unsigned long long)QELOsapiThread_getCurrentThreadID());
    if (REDAWorkerPerThread_createWorker(self->adapter->concurrency->workerRegistry, name) == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "worker");
    }
}

// Runs on the tracker thread itself, as the worker belongs to the calling thread. The adapter's
// worker registry must therefore still exist while the tracker is being deleted.
void onTrackerStop(const QELEventGeneratorListener *, void *data)
{
    auto *self = static_cast<VOZUVIDdsSubscriptionFilterTracker *>(data);
    REDAWorkerPerThread_deleteWorker(self->adapter->concurrency->workerRegistry);
    self->running = false;
}

// Posts a synchronisation event and waits (10 ms polls, at most 1000) until the tracker has run
// it: every event due before it has then been handled.
bool synchronize(VOZUVIDdsSubscriptionFilterTracker *self, std::uint64_t writerId, const char *generateText)
{
    // The flag lives on the heap because the event may run after this function has given up
    // waiting. A flag on the stack would then be written to after its frame is gone. This wait
    // must not run on the tracker thread, which would be waiting for an event that it alone can
    // run.
    auto *flag = new (std::nothrow) std::atomic<bool>(true);
    if (flag == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "synchronization flag");
        return false;
    }
    // In spite of its name this is a delay, not a time: post adds the clock's current time to it.
    const QELNtpTime now = QEL_NTP_TIME_ZERO;
    if (!post(self, now, &self->synchronizationListener, writerId, flag)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "post synchronization event");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, generateText);
        delete flag;
        return false;
    }
    // The flag is read before each sleep, so a tracker that has already run the event costs no
    // further wait.
    for (int i = 0; i < kSynchronizationPolls && flag->load(); ++i) {
        std::this_thread::sleep_for(kSynchronizationPollPeriod);
    }
    if (flag->load()) {
        // The event still points at the flag: it stays allocated for it.
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "active wait timed out");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "wait for synchronization event dispatch");
        return false;
    }
    delete flag;
    return true;
}

} // namespace

// ---- Tracker life cycle ----

VOZUVIDdsSubscriptionFilterTracker *VOZUVIDdsSubscriptionFilterTracker_get(VOZUVIDdsAdapter *adapter)
{
    // The lock makes a tracker visible either fully built or not at all, since
    // VOZUVIDdsSubscriptionFilterTracker_assert holds the same mutex while it builds one. A null
    // adapter gives null.
    std::lock_guard<std::mutex> g(g_trackerCreationMutex);
    return adapter != nullptr ? trackerOf(adapter) : nullptr;
}

// Returns the adapter's tracker, creating it on first use. The mutex is held throughout, so two
// streams enabled at the same time share one tracker and one thread. On failure the adapter's
// pointer stays null, and a later call tries again.
VOZUVIDdsSubscriptionFilterTracker *VOZUVIDdsSubscriptionFilterTracker_assert(VOZUVIDdsAdapter *adapter)
{
    std::lock_guard<std::mutex> g(g_trackerCreationMutex);
    if (adapter->filterTracker != nullptr) {
        return trackerOf(adapter);
    }
    auto *self = new (std::nothrow) VOZUVIDdsSubscriptionFilterTracker();
    if (self == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "VOZUVIDdsSubscriptionFilterTracker");
        return nullptr;
    }
    self->adapter = adapter;
    self->clock = QELHighResolutionClock_new();
    if (self->clock == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "high resolution clock");
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDdsSubscriptionFilterTracker");
        delete self;
        return nullptr;
    }
    // These hooks and self->adapter have to be set before the generator is created, because the
    // new thread may call onTrackerStart before QELEventActiveGenerator_new returns.
    self->generatorListener.onStart = onTrackerStart;
    self->generatorListener.onStartData = self;
    self->generatorListener.onStop = onTrackerStop;
    self->generatorListener.onStopData = self;
    // Set before the thread exists; set afterwards, it could overwrite the false written by
    // onTrackerStop.
    self->running = true;
    self->generator = QELEventActiveGenerator_new(VOZUVI_FILTER_TRACKER_THREAD_NAME, adapter->concurrency->workerFactory,
                                                  self->clock, nullptr, &self->generatorListener, nullptr, nullptr);
    if (self->generator == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVIServiceEventThread");
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDdsSubscriptionFilterTracker");
        QELHighResolutionClock_delete(self->clock);
        delete self;
        return nullptr;
    }
    // The event listeners may be filled after the thread has started, because events are posted
    // through a tracker obtained from the adapter and the adapter does not know this one yet.
    self->indicationListener.onEvent = onIndicationEvent;
    self->indicationListener.listenerData = self;
    self->synchronizationListener.onEvent = onSynchronizationEvent;
    self->synchronizationListener.listenerData = self;
    self->routePushListener.onEvent = onRoutePushEvent;
    self->routePushListener.listenerData = self;
    // Published last, so that whoever obtains the tracker finds its generator and listeners
    // complete.
    adapter->filterTracker = self;
    return self;
}

// Detaches the tracker under the mutex but destroys it outside. Work still running on the tracker
// thread may look the tracker up, and would block on that mutex if it were held while the thread
// is being stopped. Streams must no longer be using the tracker at this point.
void VOZUVIDdsSubscriptionFilterTracker_delete(VOZUVIDdsAdapter *adapter)
{
    VOZUVIDdsSubscriptionFilterTracker *self = nullptr;
    {
        std::lock_guard<std::mutex> g(g_trackerCreationMutex);
        self = trackerOf(adapter);
        adapter->filterTracker = nullptr;
    }
    if (self == nullptr) {
        return;
    }
    // Pending events are dropped; the thread ends after its stop hook.
    QELEventActiveGenerator_delete(self->generator);
    // The clock goes after the generator, which was created with it and may read it until its
    // thread has ended.
    QELHighResolutionClock_delete(self->clock);
    delete self;
}

// ---- Indications ----

namespace {

// Records an indication; `immediate` posts it at once whatever the batching settings.
DDS_Boolean recordIndication(VOZUVIDdsSubscriptionFilterTracker *self, DDS_Long kind, const VOZUVIDdsWriterFilterStatePtr &state,
                             const DDS_InstanceHandle_t *subscription, VOZUVIDdsStreamReader *peer, bool immediate)
{
    VOZUVIDdsConnection *c = state->writer->connection;
    VOZUVIFilterTrackerEventInfo &info = state->eventInfo;
    // Kind, lists and count change together inside the filter area, the same one handleIndication
    // enters to empty the record. An indication thus lands wholly in one batch or wholly in the
    // next.
    if (!VOZUVIDds_enter(c->adapter, c->filterEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Filter tracker EA.");
        return DDS_BOOLEAN_FALSE;
    }
    // Merges the new kind into the batch. With a subscription change (1) pending, a new match (0)
    // reads entry [0][1] = 1 and the batch stays a subscription change. With a count of 0 the
    // leftover kind is ignored and the new kind stands. The new kind is used as a row index
    // unchecked, so it must be 0, 1 or 2.
    info.pendingKind = info.pendingCount > 0 && info.pendingKind >= 0 && info.pendingKind < 3
                           ? VOZUVIFilterTrackerEventInfo_g_OVERRIDING_TABLE[kind][info.pendingKind]
                           : kind;
    // The list is chosen by the new indication's kind, not by the merged one, so a list may fill
    // up that the batch will not use; takePending discards it. A null handle or peer adds no
    // entry, but the indication still counts.
    if ((kind == VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION && subscription != nullptr) ||
        (kind == VOZUVI_FILTER_TRACKER_PEER_FILTER_REQUEST && peer != nullptr)) {
        try {
            if (kind == VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION) {
                info.pendingSubscriptions.push_back(*subscription);
            } else {
                info.pendingPeers.push_back(peer);
            }
        } catch (...) {
            // A vector that cannot grow throws. The area has to be left before returning, and the
            // indication is not counted.
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "get VOZUVIMatchedSubscriptionInfo buffer from pool");
            VOZUVIDds_leave(c->adapter, c->filterEa);
            return DDS_BOOLEAN_FALSE;
        }
    }
    const DDS_Long maxCount = info.settings->filterPropagationMaxEventCount;
    const DDS_Duration_t &maxDelay = info.settings->filterPropagationMaxEventDelay;
    // Must be read before the count goes up: the first indication of a batch starts the delay, and
    // later ones do not extend it. With a maximum count of 3 and a delay of 1 s, the first posts
    // an event due in 1 s, the second posts nothing and the third posts one due now.
    const bool opensDelayedBatch = !durationIsInfinite(maxDelay) && info.pendingCount == 0;
    ++info.pendingCount;
    // An unlimited count together with an infinite delay posts nothing, so indications gather
    // until an immediate one arrives. The test is "at least" because more indications may come in
    // before the tracker thread takes a batch that is already full.
    const bool countReached = immediate || (maxCount != DDS_LENGTH_UNLIMITED && info.pendingCount >= maxCount);
    if (!VOZUVIDds_leave(c->adapter, c->filterEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Filter tracker EA.");
        return DDS_BOOLEAN_FALSE;
    }
    // A post for the same writer replaces a pending one: the count reached replaces the batch's
    // delayed post with one due now. The batch's record carries its peers and subscriptions.
    bool posted = true;
    if (countReached) {
        posted = post(self, QEL_NTP_TIME_ZERO, &self->indicationListener, state->id, nullptr);
    } else if (opensDelayedBatch) {
        posted = post(self, toNtp(maxDelay), &self->indicationListener, state->id, nullptr);
    }
    if (!posted) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "post event");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

} // namespace

// The entry point that respects the route's batching settings. Enabling a writer bypasses it and
// calls recordIndication directly with immediate set.
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(VOZUVIDdsSubscriptionFilterTracker *self, DDS_Long kind,
                                                                      const VOZUVIDdsWriterFilterStatePtr &state,
                                                                      const DDS_InstanceHandle_t *subscription,
                                                                      VOZUVIDdsStreamReader *peer)
{
    return recordIndication(self, kind, state, subscription, peer, false);
}

// The handle is copied into the batch, so the pointer needs to be valid only during this call; a
// handle from a status structure will do.
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postMatchedSubscriptionEvent(VOZUVIDdsSubscriptionFilterTracker *self,
                                                                            const VOZUVIDdsWriterFilterStatePtr &writer,
                                                                            const DDS_InstanceHandle_t *subscription)
{
    return VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(self, VOZUVI_FILTER_TRACKER_MATCHED_SUBSCRIPTION, writer,
                                                                     subscription, nullptr);
}

// Passes neither handle nor peer, because the recomputation starts again from the writer's current
// matches. That makes it the right call when a subscription has gone away or has altered its
// filter.
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postSubscriptionChangeEvent(VOZUVIDdsSubscriptionFilterTracker *self,
                                                                           const VOZUVIDdsWriterFilterStatePtr &writer)
{
    return VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(self, VOZUVI_FILTER_TRACKER_SUBSCRIPTION_CHANGE, writer,
                                                                     nullptr, nullptr);
}

// The peer is kept as a raw pointer until the batch is handled. Its port must be marked before
// this call, or the handler skips it, and the reader must be withdrawn with
// VOZUVIDdsConnection_disableFilterPropagationForSR before it is deleted.
DDS_Boolean VOZUVIDdsSubscriptionFilterTracker_postPeerStreamReaderFilterRequestEvent(
    VOZUVIDdsSubscriptionFilterTracker *self, const VOZUVIDdsWriterFilterStatePtr &writer, VOZUVIDdsStreamReader *peer)
{
    return VOZUVIDdsSubscriptionFilterTracker_processIndicationEvent(self, VOZUVI_FILTER_TRACKER_PEER_FILTER_REQUEST, writer,
                                                                     nullptr, peer);
}

// ---- Look-ups ----

VOZUVIDdsWriterFilterStatePtr VOZUVIDdsStreamWriter_getFilterState(VOZUVIDdsStreamWriter *writer)
{
    // Null means that the adapter has no tracker or the writer takes no part in propagation, and
    // callers use it as exactly that test. A state that is returned may still be inactive.
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(writer->connection->adapter);
    if (self == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    auto it = self->writers.find(writer);
    return it != self->writers.end() ? it->second : nullptr;
}

// Returns a copy taken under the mutex, so the mark can be out of date as soon as the call
// returns. A port without a mark gives a default one, and callers therefore check enabled or
// stream before using it.
VOZUVIDdsPortPropagation VOZUVIDdsConnection_getPortPropagation(VOZUVIDdsAdapter *adapter, const VOZUVICfgFileStreamPort *port)
{
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(adapter);
    if (self == nullptr) {
        return {};
    }
    std::lock_guard<std::mutex> g(self->mutex);
    auto it = self->ports.find(port);
    return it != self->ports.end() ? it->second : VOZUVIDdsPortPropagation{};
}

// ---- Writers ----

void VOZUVIDdsStreamWriter_onPublicationMatched(void *data, DDS_DataWriter *, const DDS_PublicationMatchedStatus *status)
{
    auto *writer = static_cast<VOZUVIDdsStreamWriter *>(data);
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(writer);
    // A missing route or path name is logged as empty text, because a null pointer must not reach
    // a %s conversion.
    QELLog_trace(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, &VOZUVI_LOG_FILTER_TRACKER_MATCHED_ssd, __func__,
                 writer->route != nullptr && writer->route->pathName != nullptr ? writer->route->pathName : "",
                 (int)status->current_count);
    if (state == nullptr || !state->active) {
        return; // not enabled yet (the enable recomputes from every match) or being deleted
    }
    VOZUVIDdsSubscriptionFilterTracker *tracker = VOZUVIDdsSubscriptionFilterTracker_get(writer->connection->adapter);
    if (tracker == nullptr) {
        return;
    }
    // A positive change means that a reader has joined, and its handle is enough to extend the
    // filter. Otherwise a reader has left: going from 3 matches to 2 gives a change of -1, and the
    // filter has to be rebuilt from those that remain.
    if (status->current_count_change > 0) {
        if (!VOZUVIDdsSubscriptionFilterTracker_postMatchedSubscriptionEvent(tracker, state, &status->last_subscription_handle)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "process  matched subscription indication event");
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "generate matched subscription event");
        }
    } else if (!VOZUVIDdsSubscriptionFilterTracker_postSubscriptionChangeEvent(tracker, state)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "process filter change indication event");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "generate subscription dispose event");
    }
}

// Has to run while the caller can still alter the listener and mask its DDS writer will use, as it
// changes both in place. For a route or port that does not propagate it returns success with both
// untouched and registers no state, which later makes the enable and disable calls do nothing.
DDS_Boolean VOZUVIDdsStreamWriter_prepareFilterPropagation(VOZUVIDdsStreamWriter *writer, DDS_DataWriterListener *listener,
                                                           DDS_StatusMask *mask)
{
    if (writer->route == nullptr || !writer->route->filterPropagationEnabled || !writer->port->parent.ddsPort) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_assert(writer->connection->adapter);
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIDdsWriterFilterStatePtr state;
    try {
        state = std::make_shared<VOZUVIDdsWriterFilterState>();
        state->writer = writer;
        state->eventInfo.settings = writer->route;
        // Saved before on_publication_matched is replaced below; disabling propagation puts this
        // copy back on the DDS writer.
        state->engineListener = *listener;
        std::lock_guard<std::mutex> g(self->mutex);
        // Numbers come from a counter that only moves forward. A new writer allocated at a deleted
        // writer's address thus gets a different number, and a late event for the old writer
        // cannot reach it.
        state->id = self->nextWriterId++;
        self->writers[writer] = state;
        self->writersById[state->id] = state;
    } catch (...) {
        VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIFilterTrackerEventInfo");
        return DDS_BOOLEAN_FALSE;
    }
    listener->on_publication_matched = VOZUVIDdsStreamWriter_onPublicationMatched;
    *mask |= DDS_PUBLICATION_MATCHED_STATUS;
    return DDS_BOOLEAN_TRUE;
}

// Removes the writer's state and port marks at once, without restoring the listener or waiting for
// the tracker thread. It therefore suits only a writer that no tracker event is using; otherwise
// VOZUVIDdsConnection_disableFilterPropagationForSW is needed.
void VOZUVIDdsStreamWriter_forgetFilterPropagation(VOZUVIDdsStreamWriter *writer)
{
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(writer->connection->adapter);
    if (self == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    auto it = self->writers.find(writer);
    if (it != self->writers.end()) {
        it->second->active = false;
        self->writersById.erase(it->second->id);
        self->writers.erase(it);
    }
    // Matches on the stream, so the writer's port is not consulted. Erasing returns the next
    // iterator, which keeps the loop valid while entries disappear.
    for (auto p = self->ports.begin(); p != self->ports.end();) {
        p = p->second.stream == writer ? self->ports.erase(p) : std::next(p);
    }
}

// Lists the writer under its topic so that discovery can find it, marks its port so that readers
// can find it, activates its state and then asks for a first recomputation. If that last request
// fails, it is logged and the call still succeeds.
DDS_Boolean VOZUVIDdsStreamWriter_enableFilterPropagation(VOZUVIDdsStreamWriter *writer)
{
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(writer);
    if (state == nullptr) {
        return DDS_BOOLEAN_TRUE; // the route does not propagate
    }
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(writer->connection->adapter);
    VOZUVIDdsConnection *c = writer->connection;
    const char *topicName = writer->port->streamName;
    if (!VOZUVIDds_enter(c->adapter, c->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Output stream EA.");
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = false;
    try {
        // Writers of the same topic share one record, created by the first of them to be enabled.
        VOZUVIDdsOutputStreamInfo *info = VOZUVIDdsConnection_lookUpOutputStreamInfo(c, topicName);
        if (info == nullptr) {
            info = new VOZUVIDdsOutputStreamInfo();
            info->topicName = DDS_String_dup(topicName);
            // A refused insertion leaves the map as it was, so the new record and its duplicated
            // topic name are freed here.
            if (info->topicName == nullptr || !c->outputStreamInfos.emplace(topicName, info).second) {
                VOZUVIDdsLog_error(&QEL_LOG_CREATION_FAILURE_s, "VOZUVIDdsOutputStreamInfo");
                DDS_String_free(info->topicName);
                delete info;
                info = nullptr;
            }
        }
        if (info != nullptr) {
            info->streamWriters.push_back(writer);
            ok = true;
        }
    } catch (...) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "add StreamWriter");
    }
    if (!VOZUVIDds_leave(c->adapter, c->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Output stream EA.");
        ok = false;
    }
    if (!ok) {
        return DDS_BOOLEAN_FALSE;
    }
    setPortPropagation(self, &writer->port->parent, writer);
    // Has to come before the indication below: the tracker thread may handle it at once, and
    // findWriterById ignores a writer that is not active.
    state->active = true;
    // Matches made before the writer was active had no indication: recompute from all of them,
    // at once.
    if (!recordIndication(self, VOZUVI_FILTER_TRACKER_SUBSCRIPTION_CHANGE, state, nullptr, nullptr, true)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "generate subscription change event");
    }
    return DDS_BOOLEAN_TRUE;
}

// Withdraws a writer so that it can be deleted. The sources of new events are cut first (listener,
// active flag, topic list, port mark, number), then the synchronisation event waits out work
// already running on the tracker thread. On failure the error is set in env and the writer must
// not be deleted yet.
DDS_Boolean VOZUVIDdsConnection_disableFilterPropagationForSW(VOZUVIDdsConnection *connection, VOZUVIDdsStreamWriter *writer,
                                                              QEL_RoutingServiceEnvironment *env)
{
    VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(writer);
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(connection->adapter);
    if (state == nullptr || self == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    auto fail = [&]() {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "disable filter propagation error");
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                         "disable filter propagation error");
        return DDS_BOOLEAN_FALSE;
    };
    // Publication-matched notifications off: the engine's listener alone again.
    if (writer->base.writer != nullptr &&
        DDS_DataWriter_set_listener(writer->base.writer, &state->engineListener, DDS_SERVICE_REQUEST_ACCEPTED_STATUS) !=
            DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "remove publication matched status");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "disable publication matched status notifications");
        return fail();
    }
    // From here findWriterById and the matched callback treat the writer as gone, even before its
    // number is removed below.
    state->active = false;
    if (!VOZUVIDds_enter(connection->adapter, connection->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Output stream EA.");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "remove StreamWriter");
        return fail();
    }
    // Enabling adds the writer once, so the search stops at the first hit; the iterator is invalid
    // after the erase anyway.
    if (VOZUVIDdsOutputStreamInfo *info = VOZUVIDdsConnection_lookUpOutputStreamInfo(connection, writer->port->streamName)) {
        for (auto it = info->streamWriters.begin(); it != info->streamWriters.end(); ++it) {
            if (*it == writer) {
                info->streamWriters.erase(it);
                break;
            }
        }
    }
    if (!VOZUVIDds_leave(connection->adapter, connection->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Output stream EA.");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "remove StreamWriter");
        return fail();
    }
    clearPortPropagation(self, &writer->port->parent, writer);
    {
        // From here on no event finds the writer: a delayed batch still pending is dropped.
        std::lock_guard<std::mutex> g(self->mutex);
        self->writersById.erase(state->id);
    }
    if (!synchronize(self, state->id, "generate synchronization event")) {
        return fail();
    }
    std::lock_guard<std::mutex> g(self->mutex);
    // Erased only after the barrier has succeeded. If the wait fails, the state stays registered
    // and a repeated call still finds it instead of taking the writer for one that does not
    // propagate.
    self->writers.erase(writer);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIDdsStreamWriter_onDeleteFilterPropagation(VOZUVIDdsStreamWriter *writer, QEL_RoutingServiceEnvironment *env)
{
    // Remembered up front, because disabling removes the state and a later look-up would give
    // null.
    const bool propagating = VOZUVIDdsStreamWriter_getFilterState(writer) != nullptr;
    if (propagating && !VOZUVIDdsConnection_disableFilterPropagationForSW(writer->connection, writer, env)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (writer->filterBuilder == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Done after the writer has been withdrawn, so that the tracker thread is no longer changing
    // this builder.
    if (!writer->filterBuilder->setStopBand(writer->filterBuilder)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "set stop-band filter error");
        QEL_RoutingServiceEnvironment_set_error_w_params(env, DDS_BOOLEAN_FALSE, QEL_ROUTING_SERVICE_ENVIRONMENT_ERROR, 0,
                                                         "set stop-band filter error");
        return DDS_BOOLEAN_FALSE;
    }
    // The inputs lose this writer's share (its port no longer propagates). The recomputation
    // runs on the tracker thread, like every other change of the inputs' builders, and the
    // deletion waits for it.
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(writer->connection->adapter);
    if (propagating && self != nullptr) {
        // The number is 0 because the event concerns the whole route and not one writer; the route
        // itself travels in the other field.
        if (!post(self, QEL_NTP_TIME_ZERO, &self->routePushListener, 0, writer->route)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "provide filter to StreamWriter's peer StreamReaders");
            return DDS_BOOLEAN_FALSE;
        }
        // The barrier inside the disable call came before this push was posted and does not cover
        // it, so a second one is needed.
        if (!synchronize(self, 0, "generate synchronization event")) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "provide filter to StreamWriter's peer StreamReaders");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Readers ----

DDS_Boolean VOZUVIDdsConnection_enableFilterPropagationForSR(VOZUVIDdsConnection *connection, VOZUVIDdsStreamReader *reader)
{
    // Creates the tracker if necessary, since a route's reader may be enabled before one of its
    // writers.
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_assert(connection->adapter);
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const VOZUVICfgFileStreamPort *port = &reader->port->parent;
    // A port that is already marked keeps its mark and no further request is posted, so repeated
    // calls cost nothing.
    if (VOZUVIDdsConnection_getPortPropagation(connection->adapter, port).enabled) {
        return DDS_BOOLEAN_TRUE;
    }
    // The mark has to be in place before the request is posted. The handler serves a reader only
    // while a port names it, so in the opposite order a fast tracker thread could drop the
    // request.
    setPortPropagation(self, port, reader);
    // One request is enough: the reader's filter is always recomputed from every output.
    for (VOZUVICfgFileStreamPort *output = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(reader->route); output != nullptr;
         output = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(output)) {
        const VOZUVIDdsPortPropagation mark = VOZUVIDdsConnection_getPortPropagation(connection->adapter, output);
        if (!mark.enabled || mark.stream == nullptr) {
            continue;
        }
        VOZUVIDdsWriterFilterStatePtr state = VOZUVIDdsStreamWriter_getFilterState(static_cast<VOZUVIDdsStreamWriter *>(mark.stream));
        if (state != nullptr && !VOZUVIDdsSubscriptionFilterTracker_postPeerStreamReaderFilterRequestEvent(self, state, reader)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "process StreamWriter's peer StreamReader indication event");
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "generate peer StreamReader filter request event");
            return DDS_BOOLEAN_FALSE;
        }
        // Stops at the first propagating output, whether or not its writer still had a state to
        // ask.
        return DDS_BOOLEAN_TRUE;
    }
    // No output propagates yet. The reader stays marked, and a writer enabled later recomputes at
    // once and pushes its result to the route's inputs.
    return DDS_BOOLEAN_TRUE;
}

// Withdraws a reader so that the tracker thread no longer touches it. A false result means that
// the wait did not complete and the reader may still be in use. A port marked by another stream is
// left alone.
DDS_Boolean VOZUVIDdsConnection_disableFilterPropagationForSR(VOZUVIDdsConnection *connection, VOZUVIDdsStreamReader *reader)
{
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(connection->adapter);
    if (self == nullptr || reader->port == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    const VOZUVIDdsPortPropagation mark = VOZUVIDdsConnection_getPortPropagation(connection->adapter, &reader->port->parent);
    if (!mark.enabled || mark.stream != reader) {
        return DDS_BOOLEAN_TRUE;
    }
    // Clearing the mark first makes requests still waiting skip this reader; the barrier that
    // follows then waits for one already being served.
    clearPortPropagation(self, &reader->port->parent, reader);
    return synchronize(self, 0, "generate disable filter propagation event") ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Brings the reader into line with the route's present setting. If the route and port propagate,
// the reader is enabled; otherwise a reader that was propagating is withdrawn and returned to an
// unfiltered state.
DDS_Boolean VOZUVIDdsStreamReader_updateFilterPropagation(VOZUVIDdsStreamReader *reader)
{
    if (reader->route->filterPropagationEnabled && reader->port->parent.ddsPort) {
        if (!VOZUVIDdsConnection_enableFilterPropagationForSR(reader->connection, reader)) {
            VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "enable filter propagation");
            return DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    const VOZUVIDdsPortPropagation mark = VOZUVIDdsConnection_getPortPropagation(reader->connection->adapter, &reader->port->parent);
    // This reader does not hold the port's mark, so there is no propagated filter to undo.
    if (mark.stream != reader) {
        return DDS_BOOLEAN_TRUE;
    }
    if (!VOZUVIDdsConnection_disableFilterPropagationForSR(reader->connection, reader)) {
        VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "disable filter propagation");
        return DDS_BOOLEAN_FALSE;
    }
    // Comes after the withdrawal because the tracker thread changes the same builder. Without the
    // all-pass filter the reader would keep the last propagated filter and go on missing samples
    // the route now wants.
    if (!reader->filterBuilder->setAllPass(reader->filterBuilder)) {
        VOZUVIDdsLog_warn(&QEL_LOG_ANY_FAILURE_s, "set all-pass filter");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIDdsStreamReader_propagateFilter(reader)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "propagate filter information");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// ---- Discovery ----

bool VOZUVIDdsConnection_subscriptionFilterDiffers(VOZUVIDdsConnection *connection, const DDS_SampleInfo *info,
                                                   const DDS_SubscriptionBuiltinTopicData *data)
{
    if (VOZUVIDdsSubscriptionFilterTracker_get(connection->adapter) == nullptr || data == nullptr) {
        return false;
    }
    auto &filters = connection->discovery.subscriptionFilters;
    // Compares against the filter recorded at discovery, so this has to be called before the new
    // data is stored there; afterwards the two would agree. A subscription with no record counts
    // as different.
    auto it = filters.find(VOZUVIDdsDiscovery_keyOf(&info->instance_handle));
    return it == filters.end() ||
           !VOZUVIDdsStreamWriter_subscriptionDataMatchesFilterInfo(data, &it->second->contentFilterProperty);
}

// Turns a discovered filter change into indications: it walks the writers enabled on the
// subscription's topic and posts a subscription change for those matched with it. Going through
// the post keeps the work batched and on the tracker thread.
void VOZUVIDdsConnection_postSubscriptionFilterChange(VOZUVIDdsConnection *connection, const DDS_SampleInfo *info,
                                                      const DDS_SubscriptionBuiltinTopicData *data)
{
    VOZUVIDdsSubscriptionFilterTracker *self = VOZUVIDdsSubscriptionFilterTracker_get(connection->adapter);
    if (self == nullptr || data == nullptr || data->topic_name == nullptr) {
        return;
    }
    VOZUVIDdsOutputStreamInfo *streams = VOZUVIDdsConnection_lookUpOutputStreamInfo(connection, data->topic_name);
    if (streams == nullptr) {
        return;
    }
    for (void *entry : streams->streamWriters) {
        auto *writer = static_cast<VOZUVIDdsStreamWriter *>(entry);
        DDS_InstanceHandleSeq handles;
        DDS_InstanceHandleSeq_initialize(&handles);
        bool matched = false;
        if (DDS_DataWriter_get_matched_subscriptions(writer->base.writer, &handles) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; !matched && i < DDS_InstanceHandleSeq_get_length(&handles); ++i) {
                // Sharing a topic is not enough, as incompatible QoS or partitions can keep a
                // writer and a subscription apart; the match is confirmed by instance handle. If
                // the list cannot be read, the writer counts as unmatched.
                matched = DDS_InstanceHandle_equals(DDS_InstanceHandleSeq_get_reference(&handles, i), &info->instance_handle);
            }
        }
        DDS_InstanceHandleSeq_finalize(&handles);
        VOZUVIDdsWriterFilterStatePtr state = matched ? VOZUVIDdsStreamWriter_getFilterState(writer) : nullptr;
        // An inactive writer is skipped: it is either being withdrawn or not enabled yet, and
        // enabling recomputes from its matches anyway.
        if (state != nullptr && state->active && !VOZUVIDdsSubscriptionFilterTracker_postSubscriptionChangeEvent(self, state)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "process filter change indication event");
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "generate subscription change event");
        }
    }
}
