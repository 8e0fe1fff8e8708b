// The process's distributed logger: a log tap that copies messages into a preallocated ring, and
// one publisher thread that writes them as LogMessage samples.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>

#include "DistributedLoggerSupport.h"
#include "dlog_internal.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"

extern "C" {
QELLogModule QELDLC_g_logModule = {"DLOG", 0x320000, QEL_LOG_SERVICE_KIND_MIDDLEWARE, QEL_LOG_VERBOSITY_ERROR,
                                   0xFFFFFFFFu, nullptr, QEL_LOG_VERBOSITY_ERROR};
}
const QELLogMessageTemplate QEL_DL_LOG_PARSE_FAILURE_ds = {0x3200001, "distributed_logger: parse error at line %d: %s"};
const QELLogMessageTemplate QEL_DL_LOG_STARTED_sss = {0x3200002,
                                                      "distributed logger publishing on topic '%s' as %s, instance %s"};
const QELLogMessageTemplate QEL_DL_LOG_ALREADY_RUNNING = {0x3200003,
                                                          "!start distributed logger: a distributed logger already runs"};

namespace {

// Ties the module's registration to the lifetime of a static object: registered when the library's
// statics are constructed, unregistered when they are destroyed. It stands after
// QELDLC_g_logModule in the same file, so the module is initialized first.
struct RegisterModule {
    RegisterModule() { QELLogModule_register(&QELDLC_g_logModule); }
    ~RegisterModule() { QELLogModule_unregister(&QELDLC_g_logModule); }
} g_registerModule;

constexpr size_t kModuleNameMax = 63;
constexpr size_t kContextMax = 2047;
constexpr size_t kTextMax = QEL_LOG_TAP_TEXT_MAX - 1;
// The largest block one record can need. push cuts each text to its own limit, so no request to
// the arena exceeds this sum.
constexpr size_t kRecordBytesMax = kModuleNameMax + kContextMax + kTextMax;
// An average, not a limit per record: with 1024 entries the arena has 262,144 bytes (or the
// minimum set in allocate, if that is larger). When records average more than that, old ones are
// dropped although slots are still free.
constexpr size_t kArenaBytesPerEntry = 256;

// One queued message; its texts lie in the arena, one block per record (module, context, text).
struct Slot {
    DDS_UnsignedLongLong sequence;
    DDS_LongLong timeSec;
    DDS_UnsignedLong timeNanosec;
    DDS_UnsignedLong level;
    DDS_UnsignedLong moduleId;
    DDS_UnsignedLong messageCode;
    // One offset is enough because the three texts lie back to back without terminators: with
    // lengths 7, 0 and 60 the text starts at blockOffset + 7.
    size_t blockOffset;
    DDS_UnsignedLong moduleLength;
    DDS_UnsignedLong contextLength;
    DDS_UnsignedLong textLength;
};

// What the publisher copies a record into.
struct Entry {
    Slot slot;
    DDS_UnsignedLong droppedBefore;
    char moduleName[kModuleNameMax + 1];
    char context[kContextMax + 1];
    char text[kTextMax + 1];
};

// Fixed-size ring of slots plus a byte arena used as a ring of record blocks. Both are allocated
// at start; a push never allocates and drops the oldest records when either is full.
class Ring {
public:
    bool allocate(size_t entries)
    {
        capacity_ = entries;
        // The floor matters for small queues: one entry would otherwise get 256 bytes, less than a
        // single long record. push relies on any one record fitting into an empty arena, which
        // place does not check.
        arenaSize_ = std::max(entries * kArenaBytesPerEntry, 2 * kRecordBytesMax);
        slots_.reset(new (std::nothrow) Slot[capacity_]);
        arena_.reset(new (std::nothrow) char[arenaSize_]);
        return slots_ != nullptr && arena_ != nullptr;
    }

    // Copies the message in (lock held by the caller).
    void push(const QELLogTapMessage &m)
    {
        const size_t moduleLength = std::min<size_t>(std::strlen(m.moduleName), kModuleNameMax);
        const size_t contextLength = std::min<size_t>(std::strlen(m.activityContext), kContextMax);
        const size_t textLength = std::min<size_t>(m.textLength, kTextMax);
        const size_t need = moduleLength + contextLength + textLength;
        size_t offset = 0;
        // Ends at the latest when the ring is empty, because place then always succeeds. One long
        // message can push out several short ones, even when slots are free.
        while (!place(need, &offset)) {
            dropOldest();
        }
        // With capacity 2 and records 1 and 2 queued, a third push first drops record 1 (first_ =
        // 1, count_ = 1) and then lands in slot (1 + 1) % 2 = 0.
        Slot &s = slots_[(first_ + count_) % capacity_];
        // Numbers start at 1 and are given on entry, so a dropped record leaves a gap: in a ring
        // of 2, after three pushes the next pop returns sequence 2 with droppedBefore 1.
        s.sequence = ++sequence_;
        s.timeSec = m.timeSec;
        s.timeNanosec = m.timeNanosec;
        s.level = m.level;
        s.moduleId = m.moduleId;
        s.messageCode = m.messageId;
        s.blockOffset = offset;
        s.moduleLength = static_cast<DDS_UnsignedLong>(moduleLength);
        s.contextLength = static_cast<DDS_UnsignedLong>(contextLength);
        s.textLength = static_cast<DDS_UnsignedLong>(textLength);
        char *p = arena_.get() + offset;
        std::memcpy(p, m.moduleName, moduleLength);
        std::memcpy(p + moduleLength, m.activityContext, contextLength);
        std::memcpy(p + moduleLength + contextLength, m.text, textLength);
        head_ = offset + need;
        ++count_;
        ++queued_;
    }

    // Moves the oldest record into `out` (lock held by the caller). False when empty.
    bool pop(Entry &out)
    {
        if (count_ == 0) {
            return false;
        }
        const Slot &s = slots_[first_];
        out.slot = s;
        const char *p = arena_.get() + s.blockOffset;
        std::memcpy(out.moduleName, p, s.moduleLength);
        out.moduleName[s.moduleLength] = '\0';
        std::memcpy(out.context, p + s.moduleLength, s.contextLength);
        out.context[s.contextLength] = '\0';
        std::memcpy(out.text, p + s.moduleLength + s.contextLength, s.textLength);
        out.text[s.textLength] = '\0';
        // The internal count has 64 bits and the sample's field 32, so a larger count is capped
        // rather than wrapped. It is then cleared, so that the same drops are not reported again
        // with the next record.
        out.droppedBefore = static_cast<DDS_UnsignedLong>(std::min<DDS_UnsignedLongLong>(droppedPending_, 0xFFFFFFFFu));
        droppedPending_ = 0;
        // Only now may the slot and its bytes be reused; s and p refer to them until the copies
        // above are done.
        removeFirst();
        return true;
    }

    // A message that was taken but could not be written counts as dropped before the next one.
    void countDropped(DDS_UnsignedLongLong n)
    {
        // droppedPending_ is what the next popped record reports and is cleared then; dropped_ is
        // the running total for the statistics and never goes down.
        droppedPending_ += n;
        dropped_ += n;
    }

    size_t count() const { return count_; }
    DDS_UnsignedLongLong queued() const { return queued_; }
    DDS_UnsignedLongLong dropped() const { return dropped_; }

private:
    // Finds room for a block of `need` bytes without wrapping inside it.
    bool place(size_t need, size_t *offset)
    {
        if (count_ == capacity_) {
            return false;
        }
        if (count_ == 0) {
            head_ = 0;
            *offset = 0;
            return true;
        }
        const size_t tail = slots_[first_].blockOffset;
        // head_ equal to tail is ambiguous by itself, so the newest block's position decides
        // whether the used bytes have wrapped.
        if (head_ > tail || (head_ == tail && newestStartsAtOrAfterOldest())) {
            // Used bytes are [tail, head): room at the end, else at the start before tail.
            if (arenaSize_ - head_ >= need) {
                *offset = head_;
                return true;
            }
            // Example with a 100-byte arena, tail 40, head_ 90 and need 20: only 10 bytes are left
            // at the end, so the block goes to offset 0 and head_ becomes 20. Bytes 90 to 99 stay
            // idle until the oldest block is again one at the start of the arena.
            if (tail > need) {
                *offset = 0;
                return true;
            }
            return false;
        }
        // Used bytes wrap: [tail, end) and [0, head).
        if (tail - head_ >= need) {
            *offset = head_;
            return true;
        }
        return false;
    }

    bool newestStartsAtOrAfterOldest() const
    {
        const Slot &newest = slots_[(first_ + count_ - 1) % capacity_];
        return newest.blockOffset >= slots_[first_].blockOffset;
    }

    void dropOldest()
    {
        removeFirst();
        ++droppedPending_;
        ++dropped_;
    }

    void removeFirst()
    {
        first_ = (first_ + 1) % capacity_;
        if (--count_ == 0) {
            // An emptied ring starts over at the front, so the whole arena is again one gap and
            // the next block does not have to wrap.
            first_ = 0;
            head_ = 0;
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<char[]> arena_;
    size_t capacity_ = 0;
    size_t arenaSize_ = 0;
    size_t first_ = 0;
    size_t count_ = 0;
    size_t head_ = 0;  // end of the newest block
    DDS_UnsignedLongLong sequence_ = 0;
    DDS_UnsignedLongLong queued_ = 0;
    DDS_UnsignedLongLong dropped_ = 0;
    DDS_UnsignedLongLong droppedPending_ = 0;
};

// Service kinds of the known application kinds; others select every service kind.
DDS_Long serviceKindOf(const char *applicationKind)
{
    static const struct {
        const char *kind;
        DDS_Long serviceKind;
    } table[] = {{"RoutingService", QEL_LOG_SERVICE_KIND_ROUTING},
                 {"PersistenceService", QEL_LOG_SERVICE_KIND_PERSISTENCE},
                 {"RecordingService", QEL_LOG_SERVICE_KIND_RECORDING},
                 {"ReplayService", QEL_LOG_SERVICE_KIND_RECORDING},
                 {"ConverterService", QEL_LOG_SERVICE_KIND_RECORDING},
                 {"WebIntegrationService", QEL_LOG_SERVICE_KIND_WEB_INTEGRATION}};
    for (const auto &e : table) {
        if (applicationKind != nullptr && std::strcmp(applicationKind, e.kind) == 0) {
            return e.serviceKind;
        }
    }
    return -1;
}

// Everything the logger owns. The names, options and entities are set before the publisher thread
// starts and stay unchanged until it has ended, so that thread reads them without a lock. The
// ring, the flags, drainDeadline and published change while it runs and need mutex; tap and thread
// are handled under g_lifeMutex.
struct Logger {
    QEL_DL_Options options{};
    std::string host;
    std::string applicationKind;
    std::string instanceName;
    std::string topicName;
    DDS_UnsignedLongLong processId = 0;

    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    bool registeredType = false;

    std::mutex mutex;  // ring, flags
    std::condition_variable wake;
    Ring ring;
    // Set by the publisher just before it waits and cleared by the first message that wakes it, so
    // a burst of messages costs one notification instead of one each.
    bool publisherWaiting = false;
    bool paused = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point drainDeadline;
    DDS_UnsignedLongLong published = 0;

    QELLogTap *tap = nullptr;
    QELOsapiJoinableThread *thread = nullptr;
    Entry entry{};  // publisher thread only
};

// When both are needed, this is taken before Logger::mutex. onMessage takes only Logger::mutex, so
// code that holds g_lifeMutex can log without blocking on itself.
std::mutex g_lifeMutex;  // start and finalize
Logger *g_logger = nullptr;
std::mutex g_topicNameMutex;
std::string g_topicName;

// Runs on the thread that logs, so it does no more than copy into the ring under the mutex. What m
// points to is copied before returning, and no pointer from it is kept.
void onMessage(void *data, const QELLogTapMessage *m)
{
    Logger *l = static_cast<Logger *>(data);
    std::unique_lock<std::mutex> lock(l->mutex);
    if (l->stopping) {
        return;
    }
    l->ring.push(*m);
    if (l->publisherWaiting && !l->paused) {
        l->publisherWaiting = false;
        // Unlocked before notifying, so the publisher does not wake only to block on a mutex still
        // held here. Using l after the unlock relies on finalize removing the tap, which waits for
        // calls in progress, before it deletes the logger.
        lock.unlock();
        l->wake.notify_one();
    }
}

void publish(Logger *l, Entry &e)
{
    QEL_DistLog_LogMessage sample{};
    // The sample borrows its strings instead of owning them, so it must not be finalized as if it
    // did. They outlast the write: the logger's names do not change while this thread runs, and
    // only this thread uses the entry.
    sample.host = const_cast<char *>(l->host.c_str());
    sample.application_kind = const_cast<char *>(l->applicationKind.c_str());
    sample.instance_name = const_cast<char *>(l->instanceName.c_str());
    sample.process_id = l->processId;
    sample.sequence_number = e.slot.sequence;
    sample.time_sec = e.slot.timeSec;
    sample.time_nanosec = e.slot.timeNanosec;
    sample.severity = QEL_DL_Level_fromLogBit(e.slot.level);
    sample.severity_name = const_cast<char *>(QEL_DL_Level_toString(sample.severity));
    sample.module_name = e.moduleName;
    sample.module_id = e.slot.moduleId;
    sample.message_code = e.slot.messageCode;
    sample.activity_context = e.context;
    sample.text = e.text;
    sample.dropped_count = e.droppedBefore;
    // Written without holding mutex, because a reliable write can block for up to a second and
    // onMessage needs that mutex for every message logged.
    const DDS_ReturnCode_t rc = DDS_DataWriter_write_untypedI(l->writer, &sample, nullptr);
    std::lock_guard<std::mutex> lock(l->mutex);
    if (rc != DDS_RETCODE_OK) {
        l->ring.countDropped(1);
        return;
    }
    ++l->published;
    if (l->options.echoToStdout) {
        // Only written samples are echoed. With context "ctx" a line reads "h1 PersistenceService
        // h1:42 ERROR DLBENCH [ctx] hello"; without a context the brackets disappear as well.
        std::printf("%s %s %s %s %s %s%s%s%s\n", l->host.c_str(), l->applicationKind.c_str(), l->instanceName.c_str(),
                    sample.severity_name, e.moduleName, e.context[0] != '\0' ? "[" : "", e.context,
                    e.context[0] != '\0' ? "] " : "", e.text);
        std::fflush(stdout);
    }
}

// Alternates between taking one record under the mutex and writing it without. The state is
// checked again after every wake, so spurious or late wake-ups do no harm.
void *publisherThread(void *arg)
{
    Logger *l = static_cast<Logger *>(arg);
    // Whatever this thread logs, and whatever the DDS layer logs while it writes, stays local.
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_TRUE);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(l->mutex);
            for (;;) {
                // When stopping, the thread goes on until the ring is empty or the deadline has
                // passed; what is still queued at the deadline is not written.
                if (l->stopping && (l->ring.count() == 0 || std::chrono::steady_clock::now() >= l->drainDeadline)) {
                    return nullptr;
                }
                if (!l->paused && l->ring.pop(l->entry)) {
                    break;
                }
                l->publisherWaiting = true;
                if (l->stopping) {
                    l->wake.wait_until(lock, l->drainDeadline);
                } else {
                    // The timeout makes the thread look again at least every 200 ms even without a
                    // notification.
                    l->wake.wait_for(lock, std::chrono::milliseconds(200));
                }
                l->publisherWaiting = false;
            }
        }
        publish(l, l->entry);
    }
}

// Deletes in reverse order of creation, since DDS refuses to delete a publisher that still has
// writers or a topic still in use by one. Null entries are skipped, so this also cleans up after a
// createEntities that stopped halfway. A failed deletion is logged and the rest still go ahead.
void deleteEntities(Logger *l)
{
    if (l->writer != nullptr && DDS_Publisher_delete_datawriter(l->publisher, l->writer) != DDS_RETCODE_OK) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_DESTRUCTION_FAILURE_s, "log writer");
    }
    l->writer = nullptr;
    if (l->publisher != nullptr &&
        DDS_DomainParticipant_delete_publisher(l->participant, l->publisher) != DDS_RETCODE_OK) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_DESTRUCTION_FAILURE_s, "log publisher");
    }
    l->publisher = nullptr;
    if (l->topic != nullptr && DDS_DomainParticipant_delete_topic(l->participant, l->topic) != DDS_RETCODE_OK) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_DESTRUCTION_FAILURE_s, "log topic");
    }
    l->topic = nullptr;
}

// To be called only when no publisher thread and no tap use l any more: before they exist, or
// after they have been removed.
void destroy(Logger *l)
{
    deleteEntities(l);
    QEL_DL_Options_finalize(&l->options);
    delete l;
}

// On failure, what was already created stays in l for the caller to release with destroy. Topic,
// publisher and writer each start from the defaults that apply on the participant; only the
// writer's QoS is then changed.
bool createEntities(Logger *l)
{
    if (QEL_DistLog_LogMessageTypeSupport_register_type(l->participant, QEL_DistLog_LogMessageTYPENAME) !=
        DDS_RETCODE_OK) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                     "register the log message type");
        return false;
    }
    DDS_TopicQos topicQos = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(l->participant, &topicQos);
    l->topic = DDS_DomainParticipant_create_topic(l->participant, l->topicName.c_str(), QEL_DistLog_LogMessageTYPENAME,
                                                  &topicQos, nullptr, 0);
    DDS_TopicQos_finalize(&topicQos);
    if (l->topic == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_CREATION_FAILURE_s, "log topic");
        return false;
    }
    DDS_PublisherQos publisherQos = DDS_PublisherQos_INITIALIZER;
    DDS_DomainParticipant_get_default_publisher_qos(l->participant, &publisherQos);
    l->publisher = DDS_DomainParticipant_create_publisher(l->participant, &publisherQos, nullptr, 0);
    DDS_PublisherQos_finalize(&publisherQos);
    if (l->publisher == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_CREATION_FAILURE_s, "log publisher");
        return false;
    }
    DDS_DataWriterQos writerQos = DDS_DataWriterQos_INITIALIZER;
    DDS_Publisher_get_default_datawriter_qos(l->publisher, &writerQos);
    writerQos.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // With KEEP_ALL a write may have to wait for room when readers are slow. After one second it
    // gives up with an error, and publish counts the message as dropped. This also bounds how far
    // a last write can run past the drain deadline.
    writerQos.reliability.max_blocking_time.sec = 1;
    writerQos.reliability.max_blocking_time.nanosec = 0;
    writerQos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    writerQos.durability.kind = DDS_VOLATILE_DURABILITY_QOS;
    // The type allows XCDR2 only.
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&writerQos.representation, &xcdr2, 1);
    l->writer = DDS_Publisher_create_datawriter(l->publisher, l->topic, &writerQos, nullptr, 0);
    DDS_DataWriterQos_finalize(&writerQos);
    if (l->writer == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_CREATION_FAILURE_s, "log writer");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

QELDLC_API DDS_Boolean QEL_DL_XMLConfig_startWithXMLConfiguration(DDS_DomainParticipant *participant,
                                                                 const QEL_DL_Options *options,
                                                                 const char *applicationKind)
{
    if (participant == nullptr || options == nullptr || applicationKind == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_BAD_PARAMETER_s,
                     participant == nullptr ? "participant" : options == nullptr ? "options" : "application kind");
        return DDS_BOOLEAN_FALSE;
    }
    // The ring depends on this range: a size of 0 would make its modulo operations divide by zero,
    // and a negative one would turn into a huge size_t.
    if (options->queueSize < QEL_DL_QUEUE_SIZE_MIN || options->queueSize > QEL_DL_QUEUE_SIZE_MAX ||
        options->filterLevel < QEL_DL_LEVEL_SILENT || options->filterLevel > QEL_DL_LEVEL_MAX) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_BAD_PARAMETER_s,
                     "options (queue size 1..1000000, filter level 0..8)");
        return DDS_BOOLEAN_FALSE;
    }
    // Held to the end, so two simultaneous starts cannot both find g_logger null.
    std::lock_guard<std::mutex> life(g_lifeMutex);
    if (g_logger != nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_DL_LOG_ALREADY_RUNNING);
        return DDS_BOOLEAN_FALSE;
    }
    // Tested after the running check, so even disabled options are refused while a logger runs.
    if (!options->enabled) {
        return DDS_BOOLEAN_TRUE;
    }
    Logger *l = new (std::nothrow) Logger();
    // The chain stops at the first failure. destroy can handle a logger that is only partly set
    // up, because its entity pointers are still null.
    if (l == nullptr || !QEL_DL_Options_initialize(&l->options) || !QEL_DL_Options_copy(&l->options, options) ||
        !l->ring.allocate(static_cast<size_t>(options->queueSize))) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                     "distributed logger");
        if (l != nullptr) {
            destroy(l);
        }
        return DDS_BOOLEAN_FALSE;
    }
    l->options.participant = participant;
    l->participant = participant;
    char host[256] = "";
    // One byte less than the buffer is offered, so the last byte stays zero and the name is
    // terminated even if it was cut.
    if (gethostname(host, sizeof host - 1) != 0) {
        std::snprintf(host, sizeof host, "unknown");
    }
    l->host = host;
    l->processId = static_cast<DDS_UnsignedLongLong>(getpid());
    l->applicationKind = options->applicationKind != nullptr ? options->applicationKind : applicationKind;
    // Without a configured name, host "h1" and process 42 give "h1:42".
    l->instanceName = options->instanceName != nullptr ? options->instanceName
                                                       : l->host + ":" + std::to_string(l->processId);
    {
        std::lock_guard<std::mutex> lock(g_topicNameMutex);
        l->topicName = !g_topicName.empty() ? g_topicName : QEL_DistLog_LOG_MESSAGE_TOPIC_NAME;
    }
    if (!createEntities(l)) {
        destroy(l);
        return DDS_BOOLEAN_FALSE;
    }
    l->thread = QELOsapiJoinableThread_new("qelDLogPub", options->thread.priority, options->thread.mask,
                                           options->thread.stackSize, nullptr, publisherThread, l);
    if (l->thread == nullptr) {
        QELLog_error(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_LOG_CREATION_FAILURE_s, "publisher thread");
        destroy(l);
        return DDS_BOOLEAN_FALSE;
    }
    // The modules of the service's kind, and of the middleware when asked.
    DDS_UnsignedLong masks[QEL_LOG_SERVICE_KIND_MAX] = {};
    const DDS_UnsignedLong mask = QEL_DL_Level_toLogMask(options->filterLevel);
    // Uses the kind given by the caller, not the one in the options: options that say "MyStore"
    // with a caller of "PersistenceService" show "MyStore" in the samples but still select the
    // persistence modules.
    const DDS_Long kind = serviceKindOf(applicationKind);
    for (DDS_Long k = 1; k < QEL_LOG_SERVICE_KIND_MAX; ++k) {
        masks[k] = (kind < 0 || k == kind) ? mask : 0;
    }
    // Comes after the loop on purpose: an unknown application kind fills in every entry from 1 up,
    // and the middleware's must still depend on its own option alone.
    masks[QEL_LOG_SERVICE_KIND_MIDDLEWARE] = options->logInfrastructureMessages ? mask : 0;
    // Installed last, because messages may arrive from other threads at once and need the ring,
    // the writer and the publisher thread to be ready.
    l->tap = QELLog_addTap(onMessage, l, masks);
    if (l->tap == nullptr) {
        {
            std::lock_guard<std::mutex> lock(l->mutex);
            l->stopping = true;
            // There is nothing to drain, so the deadline is now. The thread must have ended before
            // destroy frees the logger it works on.
            l->drainDeadline = std::chrono::steady_clock::now();
        }
        l->wake.notify_all();
        QELOsapiJoinableThread_stopAndDelete(l->thread, -1);
        destroy(l);
        return DDS_BOOLEAN_FALSE;
    }
    g_logger = l;
    ADVLOGLogger_setDistributedLoggerRunning(DDS_BOOLEAN_TRUE);
    QELLog_local(&QELDLC_g_logModule, QEL_DL_SUBMODULE_LOGGER, &QEL_DL_LOG_STARTED_sss, l->topicName.c_str(),
                 l->applicationKind.c_str(), l->instanceName.c_str());
    return DDS_BOOLEAN_TRUE;
}

QELDLC_API const QEL_DL_Options *QEL_DL_DistLogger_getOptions(void)
{
    std::lock_guard<std::mutex> life(g_lifeMutex);
    return g_logger != nullptr ? &g_logger->options : nullptr;
}

QELDLC_API DDS_Boolean QEL_DL_DistLogger_finalizeInstance(void)
{
    std::lock_guard<std::mutex> life(g_lifeMutex);
    Logger *l = g_logger;
    if (l == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    g_logger = nullptr;
    ADVLOGLogger_setDistributedLoggerRunning(DDS_BOOLEAN_FALSE);
    // No new message after this; calls in progress finish first.
    QELLog_removeTap(l->tap);
    l->tap = nullptr;
    {
        std::lock_guard<std::mutex> lock(l->mutex);
        l->stopping = true;
        // A paused publisher takes nothing from the ring, so without this it would sit out the
        // whole drain time and leave the queued messages unpublished.
        l->paused = false;
        // Set under the same lock as stopping, so the thread never sees the flag with an old
        // deadline. The drain lasts at most 2 s, plus up to 1 s for a write begun just before the
        // end.
        l->drainDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QEL_DL_FINALIZE_DRAIN_MS);
    }
    l->wake.notify_all();
    // The thread ends by the drain deadline, or after a write that blocks at most its own
    // blocking time.
    QELOsapiJoinableThread_stopAndDelete(l->thread, -1);
    l->thread = nullptr;
    destroy(l);
    return DDS_BOOLEAN_TRUE;
}

QELDLC_API void QEL_DL_DistLogger_getStatisticsI(QEL_DL_Statistics *statistics)
{
    if (statistics == nullptr) {
        return;
    }
    *statistics = QEL_DL_Statistics{};
    // Keeps the logger alive for the whole call, since finalize needs the same mutex before it can
    // delete it.
    std::lock_guard<std::mutex> life(g_lifeMutex);
    if (g_logger == nullptr) {
        return;
    }
    // Outside the ring's lock: what the DDS layer logs may come back through the tap.
    DDS_PublicationMatchedStatus matched{};
    if (DDS_DataWriter_get_publication_matched_status(g_logger->writer, &matched) == DDS_RETCODE_OK) {
        statistics->matchedSubscriptions = matched.current_count;
    }
    // Taken once for all four values, so they belong to the same moment; the matched count was
    // read slightly earlier.
    std::lock_guard<std::mutex> lock(g_logger->mutex);
    statistics->queued = g_logger->ring.queued();
    statistics->dropped = g_logger->ring.dropped();
    statistics->published = g_logger->published;
    statistics->pending = static_cast<DDS_UnsignedLong>(g_logger->ring.count());
}

QELDLC_API void QEL_DL_DistLogger_setPublishingPausedI(DDS_Boolean paused)
{
    std::lock_guard<std::mutex> life(g_lifeMutex);
    if (g_logger == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_logger->mutex);
        g_logger->paused = paused != DDS_BOOLEAN_FALSE;
    }
    // onMessage sends no notification while paused, so resuming has to wake the thread itself;
    // otherwise queued messages could wait for the 200 ms timeout.
    g_logger->wake.notify_all();
}

QELDLC_API void QEL_DL_DistLogger_setTopicNameI(const char *topicName)
{
    // Has its own mutex, so setting the name does not wait for a start or finalize in progress. A
    // running logger keeps the copy it made at its start.
    std::lock_guard<std::mutex> lock(g_topicNameMutex);
    g_topicName = topicName != nullptr ? topicName : "";
}

}  // extern "C"
