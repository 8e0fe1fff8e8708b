// The durable-subscription manager: merged acknowledgement state per durable subscription, its
// periodic refresh and publication on the service's event thread.
#include "persistence/service/dur_sub_manager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceSyncType.h"
#include "ServiceSyncTypeSupport.h"
#include "persistence/common/log.h"
#include "vesk/core/encoding.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;

// A range of sequence numbers packed as high * 2^32 + low: the packed order is the
// (high signed, low unsigned) order.
struct Interval {
    // Both ends are inclusive, so a single acknowledged number is stored with first equal to last.
    // Code that fills this from outside input must check that first is not above last; mergeWriter
    // does so before merging.
    int64_t first;
    int64_t last;
};

struct VirtualWriter {
    DDS_UnsignedLong guid[4];
    std::vector<Interval> intervals; // sorted, disjoint, never adjacent
};

// The high word goes through uint32_t so that its sign bits do not spread before the shift, and
// the low word is OR-ed in unsigned. {1, 5} becomes 4294967301 and {-1, 4294967295} becomes -1,
// directly below {0, 0}. Consecutive sequence numbers therefore differ by exactly one even where
// the low word wraps, which the adjacency test in mergeInterval relies on.
int64_t pack(const DDS_SequenceNumber_t &sn)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32) | sn.low);
}

// Exact inverse of pack: the shift is done on the unsigned value and the cast to DDS_Long restores
// the sign of the high word. 4294967301 gives back {1, 5}.
DDS_SequenceNumber_t unpack(int64_t value)
{
    DDS_SequenceNumber_t sn;
    sn.high = static_cast<DDS_Long>(static_cast<uint64_t>(value) >> 32);
    sn.low = static_cast<DDS_UnsignedLong>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    return sn;
}

void logError(const DDS_Char *what) { PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, what); }

}  // namespace

// One record per subscription name. The name and the identity are set once at creation; the topic,
// quorum, activation flag and writers change later under State::mutex. Nothing removes a single
// record, so its address holds until the manager is finalized.
struct PERSISTENCEServiceDurSub {
    // MD5 digest of the name, so the same name gives the same identity in every process.
    DDS_Octet identity[16];
    std::string name;
    std::string topic;
    // Zero means that no quorum has been given yet; assertDurableSubscription stores positive
    // values only.
    DDS_Long quorum = 0;
    DDS_Boolean activated = DDS_BOOLEAN_FALSE;
    std::vector<VirtualWriter> writers; // in the order they became known
};

namespace {

struct State {
    // Guards both containers, the contents of the records and the shared sample. It is not
    // recursive, so a method that holds it must not call another manager method that takes it.
    std::mutex mutex;
    // Owns the records. They sit behind unique_ptr, so the raw pointers in `active` and those
    // handed to callers stay valid while the map grows.
    std::map<std::string, std::unique_ptr<PERSISTENCEServiceDurSub>> all;
    // Non-owning pointers into `all`, each record at most once. A record's `activated` flag is set
    // and cleared together with its entry here.
    std::vector<PERSISTENCEServiceDurSub *> active; // identity order (name for equal identities)
    // Scratch sample reused by each publication, so its sequences can keep their storage between
    // writes. Its contents mean nothing outside publishDurSub.
    QEL_PersistenceService_DurableSubscription sample;
    bool sampleInitialized = false;
};

State *stateOf(PERSISTENCEServiceDurSubManager *self) { return static_cast<State *>(self->state); }

// The name breaks ties between equal digests, and names are unique in the map, so two different
// records never compare equal. activateDurableSubscription depends on this to detect a record that
// is already in the list.
bool activeLess(const PERSISTENCEServiceDurSub *a, const PERSISTENCEServiceDurSub *b)
{
    const int c = std::memcmp(a->identity, b->identity, sizeof(a->identity));
    return c != 0 ? c < 0 : a->name < b->name;
}

// A name of exactly PERSISTENCE_DURSUB_NAME_MAX characters is accepted, since the buffers it is
// copied into have one more byte for the terminator. Null is refused with the same message as an
// overlong name.
bool nameFits(const char *name, const char *message)
{
    if (name != nullptr && std::strlen(name) <= PERSISTENCE_DURSUB_NAME_MAX) return true;
    PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, message);
    return false;
}

// Adds [first, last] to a sorted list of disjoint, non-adjacent ranges; true when it added
// numbers that were not there.
bool mergeInterval(std::vector<Interval> &list, Interval x)
{
    // Stored ranges never touch each other, so a range that is fully known lies inside a single
    // one of them. Once this loop finds no such range, x is certain to add at least one number,
    // and the function can return true without comparing the lists.
    for (const Interval &y : list) {
        if (y.first <= x.first && y.last >= x.last) return false;
    }
    std::vector<Interval> out;
    out.reserve(list.size() + 1);
    bool placed = false;
    // One pass over the sorted list: ranges wholly below x are copied, ranges that overlap or
    // touch x are absorbed into it, and x is written just before the first range wholly above it.
    // With [1,3] and [7,9], adding [4,5] absorbs [1,3] and gives [1,5], [7,9]; adding [4,6]
    // touches both and gives the single range [1,9].
    for (const Interval &y : list) {
        // Wide arithmetic: the ends may be the extremes of the 64-bit range.
        const bool before = static_cast<__int128>(y.last) + 1 < x.first;
        // The gap must hold at least one missing number for the ranges to stay apart: with x
        // ending at 5, a range starting at 7 is after it (6 > 5), while one starting at 6 is
        // merged.
        const bool after = static_cast<__int128>(y.first) - 1 > x.last;
        if (before) {
            out.push_back(y);
        } else if (after) {
            if (!placed) {
                out.push_back(x);
                placed = true;
            }
            out.push_back(y);
        } else {
            x.first = std::min(x.first, y.first);
            x.last = std::max(x.last, y.last);
        }
    }
    // Reached with x still pending when the list was empty or when no stored range lies above it.
    if (!placed) out.push_back(x);
    list.swap(out);
    return true;
}

// The returned pointer goes into the vector and is invalid once a writer is appended. The search
// is linear; the list is bounded by PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS.
VirtualWriter *findWriter(std::vector<VirtualWriter> &writers, const DDS_UnsignedLong guid[4])
{
    for (VirtualWriter &w : writers) {
        if (std::memcmp(w.guid, guid, sizeof(w.guid)) == 0) return &w;
    }
    return nullptr;
}

// Merges one virtual writer's ranges into `writers`; false (nothing usable) for an inverted range.
bool mergeWriter(std::vector<VirtualWriter> &writers, const DDS_UnsignedLong guid[4], const Interval *ranges,
                 size_t count, bool *changed)
{
    // A writer seen for the first time counts as a change even when it brings no ranges, because
    // the writer itself becomes part of the state.
    VirtualWriter *w = findWriter(writers, guid);
    if (w == nullptr) {
        VirtualWriter fresh;
        std::memcpy(fresh.guid, guid, sizeof(fresh.guid));
        writers.push_back(std::move(fresh));
        // Fetched again after push_back, which may have moved the whole vector.
        w = &writers.back();
        *changed = true;
    }
    for (size_t i = 0; i < count; ++i) {
        // Ranges before the inverted one are already merged at this point and *changed may be set,
        // so a caller must pass a list it can throw away. assertDurableSubscription passes a copy
        // for this reason.
        if (ranges[i].first > ranges[i].last) return false;
        if (mergeInterval(w->intervals, ranges[i])) *changed = true;
    }
    return true;
}

// Counts the ranges after merging, and reaching a limit exactly is still allowed. Many small
// ranges that join into a few therefore pass here.
bool withinLimits(const std::vector<VirtualWriter> &writers)
{
    if (writers.size() > PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS) return false;
    for (const VirtualWriter &w : writers) {
        if (w.intervals.size() > PERSISTENCE_DURSUB_MAX_INTERVALS) return false;
    }
    return true;
}

// Counts a refused new name and warns of the first refusal and of every
// PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY-th after it.
void refuseName(PERSISTENCEServiceDurSubManager *self, const char *name)
{
    // Atomic because the callers differ in locking: assertDurableSubscription calls this with the
    // state mutex held, canAccept after releasing it. Each caller gets its own count, so a given
    // count is logged at most once.
    const DDS_Long refused = __atomic_add_fetch(&self->refusedNames, 1, __ATOMIC_SEQ_CST);
    if (refused != 1 && refused % PERSISTENCE_DURSUB_REFUSAL_LOG_EVERY != 0) return;
    // Only the first 64 characters of the name go into the message, which keeps the log line short
    // for long names.
    const std::string text = "durable subscription '" + std::string(name).substr(0, 64) + "' refused: " +
                             std::to_string(self->maxDurableSubscriptions) +
                             " durable subscriptions are kept at most (max_durable_subscriptions); " +
                             std::to_string(refused) + " refused so far";
    PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, text.c_str());
}

const QELEventLabel kInitializeLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "INITIALIZE"};
const QELEventLabel kDisableLabel = {PERSISTENCE_SERVICE_EVENT_LABEL_KIND, "DISABLE"};

// The flags and counters that go through load, store and the atomic adds are shared between the
// event thread and the callers. The fields are volatile, which alone gives neither atomicity nor
// ordering, so go through these helpers and not through plain reads or writes.
DDS_Long load(const volatile DDS_Long *v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
void store(volatile DDS_Long *v, DDS_Long value) { __atomic_store_n(v, value, __ATOMIC_SEQ_CST); }

// Stores each entity in `self` as soon as it is created. On failure it returns false without
// undoing anything; initialize then calls finalize, which deletes whatever handles are set. A new
// entity must follow the same pattern to be released on the error path.
bool createEndpoints(PERSISTENCEServiceDurSubManager *self)
{
    if (QEL_PersistenceService_DurableSubscriptionTypeSupport_register_type(self->participant, nullptr) !=
        DDS_RETCODE_OK) {
        logError("register durable subscription type");
        return false;
    }
    self->topic = DDS_DomainParticipant_create_topic(self->participant, PERSISTENCE_DURSUB_TOPIC_NAME,
                                                     QEL_PersistenceService_DurableSubscriptionTypeSupport_get_type_name(),
                                                     nullptr, nullptr, DDS_STATUS_MASK_NONE);
    if (self->topic == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "durable subscription topic");
        return false;
    }
    self->publisher = DDS_DomainParticipant_create_publisher(self->participant, nullptr, nullptr, DDS_STATUS_MASK_NONE);
    self->subscriber = DDS_DomainParticipant_create_subscriber(self->participant, nullptr, nullptr, DDS_STATUS_MASK_NONE);
    if (self->publisher == nullptr || self->subscriber == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "durable subscription publisher/subscriber");
        return false;
    }
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DataWriterQos_initialize(&wq);
    bool good = DDS_Publisher_get_default_datawriter_qos(self->publisher, &wq) == DDS_RETCODE_OK;
    if (!good) logError("writer qos");
    if (good) {
        // Transient-local durability with a history depth of one keeps the latest sample of each
        // instance for readers that join late. Older samples can be dropped because publishDurSub
        // writes the complete state of a subscription each time, not a difference.
        wq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        wq.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        wq.history.depth = 1;
        wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        wq.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        self->writer = DDS_Publisher_create_datawriter(self->publisher, self->topic, &wq, nullptr, DDS_STATUS_MASK_NONE);
        if (self->writer == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "durable subscription writer");
            good = false;
        }
    }
    // Runs on the failure path too, which is why the steps above record their result in `good`
    // instead of returning at once.
    DDS_DataWriterQos_finalize(&wq);
    if (!good) return false;
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    DDS_DataReaderQos_initialize(&rq);
    good = DDS_Subscriber_get_default_datareader_qos(self->subscriber, &rq) == DDS_RETCODE_OK;
    if (!good) logError("reader qos");
    if (good) {
        rq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        // Unlike the writer, the reader keeps all samples, so a sample that has not been taken yet
        // is not displaced by a newer one of the same instance.
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.service.kind = DDS_PERSISTENCE_SERVICE_QOS;
        self->reader = DDS_Subscriber_create_datareader(self->subscriber, DDS_Topic_as_topicdescription(self->topic),
                                                        &rq, nullptr, DDS_STATUS_MASK_NONE);
        if (self->reader == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "durable subscription reader");
            good = false;
        }
    }
    DDS_DataReaderQos_finalize(&rq);
    if (!good) return false;
    // The condition belongs to the reader and lives as long as it does. It is not deleted on its
    // own; finalize only clears the pointer.
    self->readerCondition = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(self->reader));
    if (self->readerCondition == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_GET_FAILURE_s, "statuscondition");
        return false;
    }
    if (DDS_StatusCondition_set_enabled_statuses(self->readerCondition, DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_SET_FAILURE_s, "enabled statuses");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Packs each group of four bytes with the first byte as the most significant, whatever the byte
// order of the host: 01 02 03 04 gives 0x01020304. Reading through unsigned char matters, since a
// signed byte of 0x80 or above would fill the upper bits of the word.
void PERSISTENCEServiceDurSub_guidToWords(const DDS_Char guid[16], DDS_UnsignedLong words[4])
{
    for (int i = 0; i < 4; ++i) {
        const auto *b = reinterpret_cast<const unsigned char *>(guid) + 4 * i;
        words[i] = (DDS_UnsignedLong)b[0] << 24 | (DDS_UnsignedLong)b[1] << 16 | (DDS_UnsignedLong)b[2] << 8 | b[3];
    }
}

// Inverse of guidToWords. The shift runs 24, 16, 8, 0 for j from 0 to 3, so the most significant
// byte comes out first and a round trip returns the same 16 bytes.
void PERSISTENCEServiceDurSub_wordsToGuid(const DDS_UnsignedLong words[4], DDS_Char guid[16])
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            guid[4 * i + j] = static_cast<DDS_Char>((words[i] >> (24 - 8 * j)) & 0xFFu);
        }
    }
}

// Compares the packed values instead of subtracting them, which could overflow. {0, 4294967295}
// sorts before {1, 0}, and a negative high word sorts before zero.
int PERSISTENCEServiceDurSub_compareSequenceNumbers(const DDS_SequenceNumber_t *left, const DDS_SequenceNumber_t *right)
{
    const int64_t a = pack(*left), b = pack(*right);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// These accessors read the record without taking the mutex. The name and identity do not change
// after creation, but the pointer from getTopic can become stale when an assert stores another
// topic; copyTopic takes a copy under the lock.
const char *PERSISTENCEServiceDurSub_getName(const PERSISTENCEServiceDurSub *self) { return self->name.c_str(); }
const char *PERSISTENCEServiceDurSub_getTopic(const PERSISTENCEServiceDurSub *self) { return self->topic.c_str(); }
DDS_Long PERSISTENCEServiceDurSub_getQuorum(const PERSISTENCEServiceDurSub *self) { return self->quorum; }
DDS_Boolean PERSISTENCEServiceDurSub_isActivated(const PERSISTENCEServiceDurSub *self) { return self->activated; }
const DDS_Octet *PERSISTENCEServiceDurSub_getIdentity(const PERSISTENCEServiceDurSub *self) { return self->identity; }

// Sets up the registry and, when synchronisation is on, the DDS entities and the first periodic
// event. The participant and event thread are borrowed: they must outlive the manager, and
// finalize does not delete them.
DDS_Boolean PERSISTENCEServiceDurSubManager_initialize(PERSISTENCEServiceDurSubManager *self,
                                                       const PERSISTENCEServiceDurSubManagerSettings *settings,
                                                       PERSISTENCEServiceEventThread *eventThread,
                                                       DDS_DomainParticipant *participant,
                                                       PERSISTENCEServiceDurSubRefreshFunction refresh,
                                                       void *refreshData)
{
    // The mark is read before the structure is cleared, so the caller must give it a defined value
    // before the first call. A repeated call on a live manager returns true and ignores the new
    // arguments.
    if (self->mark == PERSISTENCE_DURSUB_MANAGER_INITIALIZED) return DDS_BOOLEAN_TRUE;
    std::memset(self, 0, sizeof(*self));
    self->mark = PERSISTENCE_DURSUB_MANAGER_INITIALIZED;
    self->synchronize = settings->synchronize;
    self->period = settings->period;
    self->eventThread = eventThread;
    self->participant = participant;
    // Starts out disabled and acknowledged, and only the path that posts the periodic event clears
    // both flags. A manager without an event can thus be finalized without waiting for an
    // acknowledgement that nobody would send.
    self->disabled = 1;
    self->disableAcknowledged = 1;
    self->refresh = refresh;
    self->refreshData = refreshData;
    // Zero or a negative setting selects the default limit, so the registry is bounded in either
    // case.
    self->maxDurableSubscriptions =
        settings->maxDurableSubscriptions > 0 ? settings->maxDurableSubscriptions : PERSISTENCE_DURSUB_DEFAULT_MAX;
    self->listener.onEvent = PERSISTENCEServiceDurSubManager_onGetDurSubInfo;
    self->listener.listenerData = self;
    // Split into whole seconds and the remaining milliseconds: 1500 gives 1 s and 500 ms.
    if (self->period > 0) QELNtpTime_packFromMillisec(&self->periodTime, self->period / 1000, self->period % 1000);
    auto *state = new (std::nothrow) State();
    // On this path the sample was not initialized, so the state is deleted without finalizing it.
    // The mark is set to finalized, which makes finalize do nothing and lets initialize be called
    // again.
    if (state == nullptr || !QEL_PersistenceService_DurableSubscription_initialize(&state->sample)) {
        delete state;
        logError("durable subscription list");
        self->mark = PERSISTENCE_DURSUB_MANAGER_FINALIZED;
        return DDS_BOOLEAN_FALSE;
    }
    state->sampleInitialized = true;
    self->state = state;
    // Without synchronisation the registry still works in full, but there is no writer, and
    // publishDurSub returns false.
    if (!self->synchronize) return DDS_BOOLEAN_TRUE;
    bool good = createEndpoints(self);
    if (good && self->period == DDS_LENGTH_UNLIMITED) {
        // Merged and handed to the writers, never published: synchronisation has no effect.
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            "durable_subscription_synchronization_period is unlimited: the state of durable "
                            "subscriptions is merged but never published");
    } else if (good) {
        // Both flags must be cleared before the event is posted. The event thread may run the
        // callback at once, and if it still saw `disabled` set it would acknowledge and end the
        // periodic refresh before it began.
        store(&self->disabled, 0);
        store(&self->disableAcknowledged, 0);
        PERSISTENCEServiceDurSubManager *storage = self;
        if (self->eventThread == nullptr ||
            !PERSISTENCEServiceEventThread_postEvent(self->eventThread, &self->periodTime, &self->listener, &storage,
                                                    sizeof(storage), &kInitializeLabel)) {
            logError("post flush event");
            // No event is pending, so the flags go back to their resting values; otherwise the
            // finalize below would try to stop an event that was never queued and wait for its
            // answer.
            store(&self->disabled, 1);
            store(&self->disableAcknowledged, 1);
            good = false;
        }
    }
    if (!good) {
        PERSISTENCEServiceDurSubManager_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Creates or updates a record in three steps: find it or build a provisional one, merge the given
// writers into a copy, then commit. All refusals happen before the commit, so a null result leaves
// the registry as it was. A null topic or a quorum of zero or less keeps the stored value. The
// manager must be initialized, and the returned pointer is valid until finalize.
PERSISTENCEServiceDurSub *PERSISTENCEServiceDurSubManager_assertDurableSubscription(
    PERSISTENCEServiceDurSubManager *self, DDS_Boolean *changed, const char *name, const char *topic, DDS_Long quorum,
    const QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq *sampleWriters,
    const VESK_WriterHistory_DurableSubscriptionVirtualWriter *writerList, DDS_UnsignedLong writerCount)
{
    // Written first so that each refusal below reports no change, even if a partial merge has
    // already set the local flag.
    if (changed != nullptr) *changed = DDS_BOOLEAN_FALSE;
    if (!nameFits(name, "Search Durable Subscription Name too long")) return nullptr;
    if (topic != nullptr && !nameFits(topic, "Durable Subscription Topic Name too long")) return nullptr;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    bool change = false;
    auto it = state->all.find(name);
    PERSISTENCEServiceDurSub *record = it != state->all.end() ? it->second.get() : nullptr;
    std::unique_ptr<PERSISTENCEServiceDurSub> fresh;
    if (record == nullptr) {
        // The limit applies to new names only; known subscriptions go on being updated when the
        // registry is full.
        if (static_cast<DDS_Long>(state->all.size()) >= self->maxDurableSubscriptions) {
            refuseName(self, name);
            return nullptr;
        }
        fresh.reset(new (std::nothrow) PERSISTENCEServiceDurSub());
        if (fresh == nullptr) {
            logError("durable subscription");
            return nullptr;
        }
        fresh->name = name;
        QELOsapiUtility_md5(name, std::strlen(name), fresh->identity);
        record = fresh.get();
        change = true;
    }
    // The virtual writers are merged into a copy: a merge beyond the limits leaves the record.
    const bool hasWriters = (sampleWriters != nullptr && QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_length(sampleWriters) > 0) ||
                            (writerList != nullptr && writerCount > 0);
    std::vector<VirtualWriter> writers;
    if (hasWriters) {
        writers = record->writers;
        bool good = true;
        std::vector<Interval> ranges;
        for (DDS_Long i = 0; good && sampleWriters != nullptr && i < QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_length(sampleWriters); ++i) {
            const QEL_PersistenceService_DurableSubscriptionVirtualWriter *w =
                QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_reference(
                    const_cast<QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq *>(sampleWriters), i);
            DDS_UnsignedLong guid[4];
            PERSISTENCEServiceDurSub_guidToWords(w->guid.value, guid);
            const DDS_Long n = QEL_PersistenceService_SequenceNumberIntervalSeq_get_length(&w->ack_interval_list);
            // Checked on the raw count before the ranges are copied, so an oversized list is
            // turned down early, even if its ranges would have merged into fewer.
            if (n > PERSISTENCE_DURSUB_MAX_INTERVALS) {
                good = false;
                break;
            }
            ranges.clear();
            for (DDS_Long k = 0; k < n; ++k) {
                const QEL_PersistenceService_SequenceNumberInterval *r =
                    QEL_PersistenceService_SequenceNumberIntervalSeq_get_reference(
                        const_cast<QEL_PersistenceService_SequenceNumberIntervalSeq *>(&w->ack_interval_list), k);
                const DDS_SequenceNumber_t first = {r->firstSn.high, r->firstSn.low};
                const DDS_SequenceNumber_t last = {r->lastSn.high, r->lastSn.low};
                ranges.push_back({pack(first), pack(last)});
            }
            // The limits are tested after each writer rather than once at the end, so the working
            // copy can exceed them by one writer's contribution at most before the loop stops.
            good = mergeWriter(writers, guid, ranges.data(), ranges.size(), &change) && withinLimits(writers);
        }
        // Both sources may be given in one call and go into the same copy. The GUIDs in this list
        // are already in word form and need no conversion.
        for (DDS_UnsignedLong i = 0; good && writerList != nullptr && i < writerCount; ++i) {
            const VESK_WriterHistory_DurableSubscriptionVirtualWriter &w = writerList[i];
            if (w.interval_count > PERSISTENCE_DURSUB_MAX_INTERVALS) {
                good = false;
                break;
            }
            ranges.clear();
            for (DDS_UnsignedLong k = 0; k < w.interval_count; ++k) {
                ranges.push_back({pack(w.intervals[k].first), pack(w.intervals[k].last)});
            }
            good = mergeWriter(writers, w.guid, ranges.data(), ranges.size(), &change) && withinLimits(writers);
        }
        // Returning here also destroys a provisional record, so a new name whose state is refused
        // takes no slot in the registry.
        if (!good) {
            std::string text = "durable subscription '" + std::string(name).substr(0, 64) +
                               "': state refused (an inverted range, or more than " +
                               std::to_string(PERSISTENCE_DURSUB_MAX_VIRTUAL_WRITERS) + " virtual writers or " +
                               std::to_string(PERSISTENCE_DURSUB_MAX_INTERVALS) +
                               " ranges per virtual writer); the stored state is unchanged";
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, text.c_str());
            return nullptr;
        }
    }
    // Moving the unique_ptr hands over ownership but does not move the object, so `record` still
    // points to it afterwards.
    if (fresh != nullptr) {
        record = fresh.get();
        state->all.emplace(record->name, std::move(fresh));
    }
    if (topic != nullptr && record->topic != topic) {
        record->topic = topic;
        change = true;
    }
    if (quorum > 0 && record->quorum != quorum) {
        record->quorum = quorum;
        change = true;
    }
    // The commit is a swap, which allocates nothing; the previous list is freed when the local
    // vector goes out of scope.
    if (hasWriters) record->writers.swap(writers);
    if (changed != nullptr) *changed = change ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    return record;
}

// Answers whether an assert of this name would pass the limit right now. The lock is released
// before returning, so another thread may take the last slot in between; assertDurableSubscription
// therefore tests the limit again. A refusal here is counted just like one there.
DDS_Boolean PERSISTENCEServiceDurSubManager_canAccept(PERSISTENCEServiceDurSubManager *self, const char *name)
{
    if (name == nullptr || self->state == nullptr) return DDS_BOOLEAN_FALSE;
    State *state = stateOf(self);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->all.count(name) != 0 || static_cast<DDS_Long>(state->all.size()) < self->maxDurableSubscriptions) {
            return DDS_BOOLEAN_TRUE;
        }
    }
    // Called after the lock scope has ended, so building and logging the message does not hold up
    // other threads.
    refuseName(self, name);
    return DDS_BOOLEAN_FALSE;
}

DDS_Long PERSISTENCEServiceDurSubManager_count(PERSISTENCEServiceDurSubManager *self)
{
    if (self->state == nullptr) return 0;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    return static_cast<DDS_Long>(state->all.size());
}

// False is returned only for a null or overlong name. An unknown name gives true without creating
// a record, and activating twice has no further effect.
DDS_Boolean PERSISTENCEServiceDurSubManager_activateDurableSubscription(PERSISTENCEServiceDurSubManager *self,
                                                                        const char *name)
{
    if (!nameFits(name, "Search Durable Subscription Name too long")) return DDS_BOOLEAN_FALSE;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->all.find(name);
    if (it == state->all.end()) return DDS_BOOLEAN_TRUE;
    PERSISTENCEServiceDurSub *record = it->second.get();
    // The binary search finds either the record itself or the place where it belongs, so inserting
    // at `pos` keeps the list sorted. Appending instead would break later searches.
    auto pos = std::lower_bound(state->active.begin(), state->active.end(), record, activeLess);
    if (pos == state->active.end() || *pos != record) {
        state->active.insert(pos, record);
        record->activated = DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Only takes the record out of the refresh list; its acknowledged ranges stay in the registry. A
// refresh pass that has already copied the list may still visit the record once more.
void PERSISTENCEServiceDurSubManager_deactivateDurableSubscription(PERSISTENCEServiceDurSubManager *self,
                                                                   const char *name)
{
    if (name == nullptr) return;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->all.find(name);
    if (it == state->all.end()) return;
    PERSISTENCEServiceDurSub *record = it->second.get();
    state->active.erase(std::remove(state->active.begin(), state->active.end(), record), state->active.end());
    record->activated = DDS_BOOLEAN_FALSE;
}

// Scans all records, because the map is ordered by name and not by identity. Both output buffers
// must hold PERSISTENCE_DURSUB_NAME_MAX + 1 characters and are left untouched when nothing
// matches. The optional deactivation happens under the same lock as the search, so no other thread
// can reactivate the record between the two.
DDS_Boolean PERSISTENCEServiceDurSubManager_findByIdentity(PERSISTENCEServiceDurSubManager *self,
                                                           const DDS_Octet identity[16], char *name, char *topic,
                                                           DDS_Boolean deactivate)
{
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    for (auto &entry : state->all) {
        PERSISTENCEServiceDurSub *record = entry.second.get();
        if (std::memcmp(record->identity, identity, sizeof(record->identity)) != 0) continue;
        std::snprintf(name, PERSISTENCE_DURSUB_NAME_MAX + 1, "%s", record->name.c_str());
        std::snprintf(topic, PERSISTENCE_DURSUB_NAME_MAX + 1, "%s", record->topic.c_str());
        if (deactivate) {
            state->active.erase(std::remove(state->active.begin(), state->active.end(), record), state->active.end());
            record->activated = DDS_BOOLEAN_FALSE;
        }
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

// The record outlives the lock because records are removed only by finalize, but its contents may
// change as soon as this returns. Use the copy functions to read the topic or the writers
// consistently.
PERSISTENCEServiceDurSub *PERSISTENCEServiceDurSubManager_lookup(PERSISTENCEServiceDurSubManager *self,
                                                                 const char *name)
{
    if (name == nullptr || self->state == nullptr) return nullptr;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->all.find(name);
    return it != state->all.end() ? it->second.get() : nullptr;
}

// The buffer must hold PERSISTENCE_DURSUB_NAME_MAX + 1 characters.
void PERSISTENCEServiceDurSubManager_copyTopic(PERSISTENCEServiceDurSubManager *self,
                                               const PERSISTENCEServiceDurSub *record, char *topic)
{
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    std::snprintf(topic, PERSISTENCE_DURSUB_NAME_MAX + 1, "%s", record->topic.c_str());
}

// Makes a deep copy in the C layout, which the caller owns and releases with
// VESK_WriterHistory_DurableSubscriptionVirtualWriter_free. A record without writers gives true
// with a null list and a count of zero, so tell an allocation failure by the return value, not by
// the null list.
DDS_Boolean PERSISTENCEServiceDurSubManager_copyVirtualWriters(PERSISTENCEServiceDurSubManager *self,
                                                               const PERSISTENCEServiceDurSub *record,
                                                               VESK_WriterHistory_DurableSubscriptionVirtualWriter **list,
                                                               DDS_UnsignedLong *count)
{
    *list = nullptr;
    *count = 0;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    const size_t n = record->writers.size();
    if (n == 0) return DDS_BOOLEAN_TRUE;
    // Zeroed memory matters for the failure path: entries not yet filled have a null interval
    // pointer and a zero count when the array is freed early.
    auto *out = static_cast<VESK_WriterHistory_DurableSubscriptionVirtualWriter *>(
        std::calloc(n, sizeof(VESK_WriterHistory_DurableSubscriptionVirtualWriter)));
    if (out == nullptr) return DDS_BOOLEAN_FALSE;
    for (size_t i = 0; i < n; ++i) {
        const VirtualWriter &w = record->writers[i];
        std::memcpy(out[i].guid, w.guid, sizeof(w.guid));
        if (w.intervals.empty()) continue;
        out[i].intervals = static_cast<VESK_SequenceNumberInterval *>(
            std::calloc(w.intervals.size(), sizeof(VESK_SequenceNumberInterval)));
        if (out[i].intervals == nullptr) {
            VESK_WriterHistory_DurableSubscriptionVirtualWriter_free(out, (DDS_UnsignedLong)n);
            return DDS_BOOLEAN_FALSE;
        }
        // Set only once the array exists, so the count never describes ranges that were not
        // allocated.
        out[i].interval_count = (DDS_UnsignedLong)w.intervals.size();
        for (size_t k = 0; k < w.intervals.size(); ++k) {
            out[i].intervals[k].first = unpack(w.intervals[k].first);
            out[i].intervals[k].last = unpack(w.intervals[k].last);
        }
    }
    *list = out;
    *count = (DDS_UnsignedLong)n;
    return DDS_BOOLEAN_TRUE;
}

// Copies the whole record into the shared sample and writes it. The mutex is held from the first
// copy to the end of the write, since another publication would overwrite the sample; the caller
// must not hold it already. Returns false when the manager has no writer.
DDS_Boolean PERSISTENCEServiceDurSubManager_publishDurSub(PERSISTENCEServiceDurSubManager *self,
                                                          PERSISTENCEServiceDurSub *record)
{
    if (self->writer == nullptr) return DDS_BOOLEAN_FALSE;
    State *state = stateOf(self);
    std::lock_guard<std::mutex> lock(state->mutex);
    QEL_PersistenceService_DurableSubscription *s = &state->sample;
    if (record->name.size() > PERSISTENCE_DURSUB_NAME_MAX) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "Durable Subscription Name too long");
        return DDS_BOOLEAN_FALSE;
    }
    if (record->topic.size() > PERSISTENCE_DURSUB_NAME_MAX) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "Durable Subscription Topic Name too long");
        return DDS_BOOLEAN_FALSE;
    }
    std::snprintf(s->name, PERSISTENCE_DURSUB_NAME_MAX + 1, "%s", record->name.c_str());
    std::snprintf(s->topic, PERSISTENCE_DURSUB_NAME_MAX + 1, "%s", record->topic.c_str());
    const DDS_Long n = (DDS_Long)record->writers.size();
    // The sequence is resized to exactly n, so entries left from a previous, longer record are not
    // sent along. The interval sequences below are handled the same way.
    bool good = QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_ensure_length(&s->virtual_writers, n, n);
    for (DDS_Long i = 0; good && i < n; ++i) {
        const VirtualWriter &w = record->writers[(size_t)i];
        QEL_PersistenceService_DurableSubscriptionVirtualWriter *e =
            QEL_PersistenceService_DurableSubscriptionVirtualWriterSeq_get_reference(&s->virtual_writers, i);
        PERSISTENCEServiceDurSub_wordsToGuid(w.guid, e->guid.value);
        const DDS_Long m = (DDS_Long)w.intervals.size();
        good = QEL_PersistenceService_SequenceNumberIntervalSeq_ensure_length(&e->ack_interval_list, m, m);
        for (DDS_Long k = 0; good && k < m; ++k) {
            QEL_PersistenceService_SequenceNumberInterval *r =
                QEL_PersistenceService_SequenceNumberIntervalSeq_get_reference(&e->ack_interval_list, k);
            const DDS_SequenceNumber_t first = unpack(w.intervals[(size_t)k].first);
            const DDS_SequenceNumber_t last = unpack(w.intervals[(size_t)k].last);
            r->firstSn.high = first.high;
            r->firstSn.low = first.low;
            r->lastSn.high = last.high;
            r->lastSn.low = last.low;
        }
    }
    if (!good) {
        logError("publish durable subscription info");
        return DDS_BOOLEAN_FALSE;
    }
    // With the nil handle, DDS works out the instance from the key fields of the sample.
    if (DDS_DataWriter_write_untypedI(self->writer, s, &DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
        logError("write durable subscription state");
        return DDS_BOOLEAN_FALSE;
    }
    // Counted only after a successful write.
    __atomic_add_fetch(&self->publications, 1, __ATOMIC_SEQ_CST);
    return DDS_BOOLEAN_TRUE;
}

// Runs on the event thread, once per period. It passes each active record to the refresh callback,
// then returns true with the next time set, or acknowledges a disable request and returns false.
// The manager comes from the listener data; the posted event data is not used.
DDS_Boolean PERSISTENCEServiceDurSubManager_onGetDurSubInfo(const QELEventListener *listener, QELNtpTime *newTime,
                                                            QELNtpTime *newSnooze, const QELNtpTime *now,
                                                            const QELNtpTime *, const QELNtpTime *, const void *,
                                                            DDS_Long)
{
    auto *self = static_cast<PERSISTENCEServiceDurSubManager *>(listener->listenerData);
    if (load(&self->disabled)) {
        store(&self->disableAcknowledged, 1);
        return DDS_BOOLEAN_FALSE;
    }
    // Works on a copy of the list so that the mutex is free while refresh runs. The callback can
    // then call manager methods that lock, such as assertDurableSubscription or publishDurSub,
    // without deadlocking.
    std::vector<PERSISTENCEServiceDurSub *> active;
    {
        State *state = stateOf(self);
        std::lock_guard<std::mutex> lock(state->mutex);
        active = state->active;
    }
    for (PERSISTENCEServiceDurSub *record : active) {
        // A failed refresh is logged and the loop goes on, so one subscription cannot keep the
        // others from being refreshed. A null callback is skipped and not treated as a failure.
        if (self->refresh != nullptr && !self->refresh(self, record, self->refreshData)) {
            logError("durable subscription info");
        }
    }
    __atomic_add_fetch(&self->refreshRuns, 1, __ATOMIC_SEQ_CST);
    // Refreshing can take a while, so the flag is tested again. A disable that arrived meanwhile
    // is acknowledged now rather than after another full period.
    if (load(&self->disabled)) {
        store(&self->disableAcknowledged, 1);
        return DDS_BOOLEAN_FALSE;
    }
    QELNtpTime next;
    QELNtpTime_add(&next, now, &self->periodTime);
    *newTime = next;
    *newSnooze = QELNtpTime(QEL_NTP_TIME_ZERO);
    return DDS_BOOLEAN_TRUE;
}

// Asks the event thread to stop refreshing and waits for its acknowledgement. It returns at once
// if the manager is not initialized or already disabled. Calling it from the event thread would
// keep that thread from running the callback that answers, so the wait would last until the
// timeout.
void PERSISTENCEServiceDurSubManager_disable(PERSISTENCEServiceDurSubManager *self)
{
    if (self->mark != PERSISTENCE_DURSUB_MANAGER_INITIALIZED || load(&self->disabled)) return;
    // Must be stored before the event is posted, or the callback could run, find the flag clear
    // and carry out a normal refresh instead of acknowledging.
    store(&self->disabled, 1);
    PERSISTENCEServiceDurSubManager *storage = self;
    // A zero time makes the event due immediately; otherwise the flag would not be noticed until
    // the current period ends.
    const QELNtpTime zero = QEL_NTP_TIME_ZERO;
    if (self->eventThread == nullptr ||
        !PERSISTENCEServiceEventThread_postEvent(self->eventThread, &zero, &self->listener, &storage, sizeof(storage),
                                                &kDisableLabel)) {
        logError("post flush event");
        return;
    }
    // Bounded by the event thread's own stop time: a dead event thread does not hang the stop.
    for (DDS_Long waited = 0; !load(&self->disableAcknowledged); waited += 100) {
        if (waited >= PERSISTENCE_SERVICE_EVENT_THREAD_STOP_TIMEOUT_MS) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                                "durable subscription manager: the event thread did not acknowledge DISABLE in time; "
                                "going on");
            return;
        }
        QELOsapiThread_sleepMs(100);
    }
}

// Stops the refresh first, because the callback uses the writer and the state released below. A
// failed deletion is logged and remembered, but the teardown goes on to the end. Calling it on a
// manager that is not initialized does nothing and returns true.
DDS_Boolean PERSISTENCEServiceDurSubManager_finalize(PERSISTENCEServiceDurSubManager *self)
{
    if (self->mark != PERSISTENCE_DURSUB_MANAGER_INITIALIZED) return DDS_BOOLEAN_TRUE;
    PERSISTENCEServiceDurSubManager_disable(self);
    bool good = true;
    // The order follows the DDS containment rules: a publisher or subscriber cannot be deleted
    // while it still has a writer or reader, nor a topic while an endpoint uses it.
    if (self->writer != nullptr && DDS_Publisher_delete_datawriter(self->publisher, self->writer) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "durable subscription writer");
        good = false;
    }
    if (self->reader != nullptr && DDS_Subscriber_delete_datareader(self->subscriber, self->reader) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "durable subscription reader");
        good = false;
    }
    if (self->publisher != nullptr) DDS_DomainParticipant_delete_publisher(self->participant, self->publisher);
    if (self->subscriber != nullptr) DDS_DomainParticipant_delete_subscriber(self->participant, self->subscriber);
    if (self->topic != nullptr && DDS_DomainParticipant_delete_topic(self->participant, self->topic) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_DESTRUCTION_FAILURE_s, "durable subscription topic");
        good = false;
    }
    self->writer = nullptr;
    self->reader = nullptr;
    self->readerCondition = nullptr;
    self->publisher = nullptr;
    self->subscriber = nullptr;
    self->topic = nullptr;
    State *state = stateOf(self);
    if (state != nullptr) {
        if (state->sampleInitialized) QEL_PersistenceService_DurableSubscription_finalize(&state->sample);
        // Destroys all records as well, so pointers obtained from assertDurableSubscription or
        // lookup must not be used after this.
        delete state;
    }
    self->state = nullptr;
    // With this mark, a second finalize has no effect and a later initialize starts afresh.
    self->mark = PERSISTENCE_DURSUB_MANAGER_FINALIZED;
    return good ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

}  // extern "C"
