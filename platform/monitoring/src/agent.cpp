// The publishing agent: one per process, started by the DDS layer at the first monitored
// participant. It mirrors the monitored entities as resources and publishes, from one thread and
// through its own unmonitored participant on the monitoring domain, the application's registry,
// snapshots, creation and deletion updates (event stream), periodic statistics (periodic stream)
// and forwarded log messages (logging stream).
//
// What the application's threads do: the entity observer copies what it needs into a bounded
// queue; the log tap copies a line into a preallocated ring; endpoint counters are relaxed atomics
// kept by the DDS layer. Everything else runs on the agent thread.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitoring_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/observer.h"
#include "vesk/dds/passthrough.h"
#include "vesk/types/typeobject.h"

namespace {

using GuidBytes = std::array<DDS_Octet, 16>;

using qelmonitoring::g_metric_count;
using qelmonitoring::g_metrics;
using qelmonitoring::MetricRecord;

// Bounds of the queues the application's threads feed.
constexpr size_t kOpQueueMax = 100000;
constexpr size_t kLogRingSize = 256;
constexpr size_t kLogTextMax = 1024;
constexpr size_t kLogModuleMax = 63;
constexpr size_t kLogBatchMax = 64;
// The whole state goes to every matched event reader; a new reader gets it once no other has
// matched for this long: the readers of one forwarder or collector, discovered in one burst that
// a loaded machine spreads over tens of milliseconds, then share one copy instead of one each.
constexpr std::chrono::milliseconds kMatchSettle{250};

// Product version the platform reports (the same as its builtin-topic data).
constexpr DDS_Octet kProductVersion[4] = {7, 7, 0, 0};
constexpr const char *kTargetName = "x64Linux";

// What the observer captured about one new entity (owned by the queue, then by the resource).
struct Captured {
    VESK_ObservedKind kind{};
    const void *entity = nullptr;
    const void *parent = nullptr;
    GuidBytes guid{};
    GuidBytes participant_guid{};
    DDS_DomainId_t domain_id = 0;
    std::string name;
    bool has_name = false;
    std::string topic_name;
    std::string type_name;
    bool implicit = false;
    VESK_EndpointCounters *counters = nullptr;
    // The QoS record of the entity's kind (one of them is set).
    DDS_DomainParticipantQos participant_qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_TopicQos topic_qos = DDS_TopicQos_INITIALIZER;
    DDS_PublisherQos publisher_qos = DDS_PublisherQos_INITIALIZER;
    DDS_SubscriberQos subscriber_qos = DDS_SubscriberQos_INITIALIZER;
    DDS_DataWriterQos writer_qos = DDS_DataWriterQos_INITIALIZER;
    DDS_DataReaderQos reader_qos = DDS_DataReaderQos_INITIALIZER;
    // Topics: the type's V2 identifier (14-octet hash) and complete TypeObject.
    std::vector<DDS_Octet> type_identifier;
    std::vector<DDS_Octet> type_object;

    ~Captured()
    {
        DDS_DomainParticipantQos_finalize(&participant_qos);
        DDS_TopicQos_finalize(&topic_qos);
        DDS_PublisherQos_finalize(&publisher_qos);
        DDS_SubscriberQos_finalize(&subscriber_qos);
        DDS_DataWriterQos_finalize(&writer_qos);
        DDS_DataReaderQos_finalize(&reader_qos);
        VESK_EndpointCounters_releaseI(counters);
    }
};

// The status counts of a topic, data writer or data reader, as last reported (indexed by
// VESK_ObservedStatus; liveliness changed keeps the alive count there, the not-alive count apart).
struct StatusCounts {
    static constexpr int kSize = VESK_OBSERVED_SUBSCRIPTION_MATCHED + 1;
    DDS_Long count[kSize] = {};
    DDS_Long not_alive = 0;
    DDS_Long reliable_matched = 0;  // writers: matched readers that are reliable

    void apply(const VESK_ObservedStatusChange &c)
    {
        if (c.status <= 0 || c.status >= kSize) return;
        count[c.status] = c.count;
        if (c.status == VESK_OBSERVED_LIVELINESS_CHANGED) not_alive = c.second_count;
        if (c.status == VESK_OBSERVED_PUBLICATION_MATCHED) reliable_matched = c.second_count;
    }
};

struct Op {
    enum class Kind { Created, Deleted, Status } kind = Kind::Created;
    std::unique_ptr<Captured> captured;  // created
    const void *entity = nullptr;        // deleted, status
    VESK_ObservedStatusChange status{};  // status
};

// One monitored resource as the agent mirrors it.
struct Resource {
    DDS_UnsignedLong class_id = 0;
    GuidBytes guid{};
    GuidBytes user_guid{};
    GuidBytes owner{};
    bool has_owner = false;
    std::string name;
    std::vector<GuidBytes> children;
    std::vector<GuidBytes> required;
    std::unique_ptr<Captured> info;  // null for the application and types
    // Types: the registered name and the TypeObject data.
    std::string type_name;
    std::vector<DDS_Octet> type_identifier;
    std::vector<DDS_Octet> type_object;
    unsigned next_child_number = 1;
    // The metrics the collector selected (all of the class until a command changes them).
    std::vector<DDS_UnsignedLong> enabled;
    StatusCounts status;
};

struct LogSlot {
    DDS_Octet facility;
    DDS_Long severity;
    DDS_LongLong sec;
    DDS_UnsignedLong nanosec;
    char module[kLogModuleMax + 1];
    char text[kLogTextMax + 1];
};

GuidBytes guid_of(const DDS_GUID_t &g)
{
    GuidBytes b{};
    std::memcpy(b.data(), g.value, 16);
    return b;
}

void set_guid(DDS_Monitoring_GUID_t &out, const GuidBytes &g) { std::memcpy(out.value, g.data(), 16); }

// Facility of a log module by the service kind it belongs to.
DDS_Octet facility_of(DDS_Long service_kind)
{
    if (service_kind == QEL_LOG_SERVICE_KIND_MIDDLEWARE) return QEL_MONITORING_FACILITY_MIDDLEWARE;
    if (service_kind >= 1 && service_kind <= 7) return QEL_MONITORING_FACILITY_SERVICE;
    return QEL_MONITORING_FACILITY_USER;
}

// Syslog severity of a log level bit.
DDS_Long severity_of(DDS_UnsignedLong level)
{
    switch (level) {
    case QEL_LOG_BIT_FATAL: return DDS_Monitoring_SYSLOG_CRITICAL;
    case QEL_LOG_BIT_EXCEPTION: return DDS_Monitoring_SYSLOG_ERROR;
    case QEL_LOG_BIT_WARN: return DDS_Monitoring_SYSLOG_WARNING;
    case QEL_LOG_BIT_LOCAL: return DDS_Monitoring_SYSLOG_NOTICE;
    case QEL_LOG_BIT_REMOTE:
    case QEL_LOG_BIT_PERIODIC: return DDS_Monitoring_SYSLOG_INFORMATIONAL;
    default: return DDS_Monitoring_SYSLOG_DEBUG;
    }
}

// Log levels per facility, in this order; both default to WARNING (fatal, errors and warnings).
constexpr DDS_Octet kFacilities[4] = {QEL_MONITORING_FACILITY_MIDDLEWARE, QEL_MONITORING_FACILITY_SECURITY_EVENT,
                                      QEL_MONITORING_FACILITY_SERVICE, QEL_MONITORING_FACILITY_USER};
constexpr DDS_UnsignedLong kDefaultLevel = DDS_Monitoring_SYSLOG_VERBOSITY_WARNING;

int facility_index(DDS_Octet facility)
{
    for (int i = 0; i < 4; ++i) {
        if (kFacilities[i] == facility) return i;
    }
    return -1;
}

// The log bits whose syslog severity a level (a severity mask) holds.
DDS_UnsignedLong log_bits_of_level(DDS_UnsignedLong level)
{
    DDS_UnsignedLong bits = 0;
    for (DDS_UnsignedLong b = QEL_LOG_BIT_FATAL; b <= QEL_LOG_BIT_DEBUG; b <<= 1) {
        if ((level >> severity_of(b)) & 1u) bits |= b;
    }
    return bits;
}

// Commands an application remembers (with their result), so a command sent again is acknowledged
// again but applied once.
constexpr size_t kRecentCommands = 64;

struct Handled {
    DDS_UnsignedLongLong id;
    DDS_Long code;
    std::string message;
};

bool looks_like_credential(const char *name)
{
    if (name == nullptr) return false;
    std::string n(name);
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    for (const char *word : {"password", "passwd", "secret", "credential", "private_key", "token"}) {
        if (n.find(word) != std::string::npos) return true;
    }
    return false;
}

template <class T> T *create_member(T *(*create)(void)) { return create(); }

class Agent {
public:
    explicit Agent(const DDS_MonitoringQosPolicy &policy);
    bool start();
    void stop();

    void on_created(const VESK_ObservedEntity *o);
    void on_deleted(const void *entity);
    void on_status_changed(const VESK_ObservedStatusChange *change);
    void on_log(const QELLogTapMessage *m);

private:
    void run();
    bool create_entities();
    void delete_entities();
    void apply(Op &op);
    Resource *add_resource(std::unique_ptr<Resource> r, const GuidBytes *owner);
    void remove_subtree(const GuidBytes &g);
    Resource *type_resource(Resource &participant, const Captured &topic);
    std::string child_name(Resource &parent, const char *given, bool has_given, const char *prefix);

    void publish_full_state();
    void publish_registry();
    void publish_snapshot(const Resource &r);
    void publish_creation(const Resource &r);
    void publish_deletion(const GuidBytes &g);
    void publish_status(const Resource &r);
    void fill_status(DDS_Monitoring_Event &e, const Resource &r) const;
    void enqueue(Op op);
    void publish_periodic();
    void publish_logs();
    void publish_metric_selection(const Resource &r);
    void publish_update(DDS_Long kind, const std::function<void(DDS_Monitoring_ResourceUpdate &)> &fill);
    void apply_log_levels();
    void handle_requests();
    void handle_command(const DDS_Monitoring_ServiceRequest &request, const DDS_SampleInfo &info);
    bool check_command(const DDS_Monitoring_MonitoringCommand &cmd, std::string &why) const;
    void apply_command(const DDS_Monitoring_MonitoringCommand &cmd);
    void acknowledge(DDS_UnsignedLongLong id, DDS_Long code, const std::string &message);
    bool metric_enabled(const Resource &r, const char *prefix) const;
    void write_event(DDS_Monitoring_Event &e);
    void fill_resource(DDS_Monitoring_Resource &out, const Resource &r);
    void fill_snapshot(DDS_Monitoring_Event &e, const Resource &r);
    std::vector<DDS_UnsignedLong> enabled_metrics(DDS_UnsignedLong class_id) const;
    const Resource *find(const DDS_Monitoring_GUID_t &g) const;

    DDS_MonitoringQosPolicy policy_{};
    std::string application_name_;
    std::string hostname_;
    DDS_UnsignedLongLong pid_ = 0;
    GuidBytes app_guid_{};
    DDS_UnsignedLongLong event_sequence_ = 0;

    // Shared with the application's threads.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Op> ops_;
    DDS_UnsignedLongLong ops_dropped_ = 0;
    bool stopping_ = false;
    std::set<std::string> typed_;  // participant GUID + type name whose TypeObject was computed
    std::mutex log_mutex_;
    std::unique_ptr<LogSlot[]> log_ring_;
    size_t log_first_ = 0;
    size_t log_count_ = 0;
    DDS_UnsignedLongLong logs_dropped_ = 0;

    // Agent thread only.
    std::thread thread_;
    QELLogTap *tap_ = nullptr;
    DDS_DomainParticipant *participant_ = nullptr;
    QEL_MonitoringWriterEntities *writers_ = nullptr;
    std::map<GuidBytes, std::unique_ptr<Resource>> resources_;
    std::map<const void *, GuidBytes> by_entity_;
    // Status counts reported before their entity's creation was applied.
    std::map<const void *, StatusCounts> early_status_;
    std::vector<GuidBytes> order_;  // registry order: creation order, parents first
    // Event readers matched so far (the publication-matched total), and those the whole state was
    // sent to, and when the total last changed.
    DDS_Long matched_seen_ = 0;
    DDS_Long matched_total_ = 0;
    std::chrono::steady_clock::time_point matched_changed_{};
    // The application was announced (registry published) and not deleted since.
    bool announced_ = false;
    int participants_ = 0;
    std::unique_ptr<LogSlot[]> log_batch_;
    // Commands: the monitoring participant's service-request pair, the log levels per facility
    // (kFacilities order) and the commands handled lately.
    DDS_DataReader *request_reader_ = nullptr;
    DDS_DataWriter *request_writer_ = nullptr;
    DDS_UnsignedLong collection_[4] = {kDefaultLevel, kDefaultLevel, kDefaultLevel, kDefaultLevel};
    DDS_UnsignedLong forwarding_[4] = {kDefaultLevel, kDefaultLevel, kDefaultLevel, kDefaultLevel};
    std::deque<Handled> handled_;
};

Agent *g_agent = nullptr;
std::mutex g_agent_mutex;

void observer_created(void *data, const VESK_ObservedEntity *o) { static_cast<Agent *>(data)->on_created(o); }
void observer_deleted(void *data, VESK_ObservedKind, const void *entity)
{
    static_cast<Agent *>(data)->on_deleted(entity);
}
void observer_status_changed(void *data, const VESK_ObservedStatusChange *change)
{
    static_cast<Agent *>(data)->on_status_changed(change);
}
void log_tap(void *data, const QELLogTapMessage *m) { static_cast<Agent *>(data)->on_log(m); }

Agent::Agent(const DDS_MonitoringQosPolicy &policy)
{
    policy_ = policy;
    policy_.application_name = nullptr;
    char host[256] = "";
    if (!QELOsapiHost_getHostName(host, sizeof host)) std::snprintf(host, sizeof host, "unknown");
    hostname_ = host;
    pid_ = QELOsapiProcess_getId();
    application_name_ = policy.application_name != nullptr && policy.application_name[0] != '\0'
                            ? std::string(policy.application_name).substr(0, 255)
                            : hostname_.substr(0, 200) + "_" + std::to_string(pid_);
    // Unique per process: host id, process id, start time.
    struct timeval tv{};
    gettimeofday(&tv, nullptr);
    const DDS_UnsignedLong host_id = QELOsapiHost_getId();
    const DDS_UnsignedLong p = (DDS_UnsignedLong)pid_;
    const DDS_UnsignedLongLong t = (DDS_UnsignedLongLong)tv.tv_sec * 1000000u + (DDS_UnsignedLongLong)tv.tv_usec;
    app_guid_[0] = 'Q', app_guid_[1] = 'A';
    std::memcpy(&app_guid_[2], &host_id, 4);
    std::memcpy(&app_guid_[6], &p, 4);
    std::memcpy(&app_guid_[10], &t, 5);
    app_guid_[15] = 0xc0;
    log_ring_.reset(new LogSlot[kLogRingSize]);
    log_batch_.reset(new LogSlot[kLogBatchMax]);
}

bool Agent::create_entities()
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &pq);
    DDS_EntityNameQosPolicy_set_name(&pq.participant_name, "MonitoringAgent");
    participant_ = DDS_DomainParticipantFactory_create_unmonitored_participantI(f, policy_.domain_id, &pq);
    DDS_DomainParticipantQos_finalize(&pq);
    if (participant_ == nullptr) return false;
    // The agent writes in passes (a burst of updates, a statistics sample per resource, a batch
    // of log lines): its writers pack a pass's samples into shared packets, and every pass ends
    // with QEL_MonitoringWriterEntities_flush, so nothing waits for the next pass.
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    const bool qos_ok = QEL_Monitoring_get_default_writer_qos(participant_, &wq) &&
                        DDS_PropertyQosPolicyHelper_add_property(&wq.property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY,
                                                                 "1", DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
    QEL_MonitoringWriterEntitiesProperty wp = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
    wp.event_writer_qos = &wq;
    wp.periodic_writer_qos = &wq;
    wp.logging_writer_qos = &wq;
    writers_ = qos_ok ? QEL_MonitoringWriterEntities_new(participant_, &wp) : nullptr;
    DDS_DataWriterQos_finalize(&wq);
    if (writers_ == nullptr || !QEL_MonitoringWriterEntities_enable(writers_)) return false;
    // The writer set made the participant's "DDSServiceRequest" pair: commands come in on it.
    request_reader_ = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(participant_),
                                                       QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    request_writer_ = DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant_),
                                                      QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    return request_reader_ != nullptr && request_writer_ != nullptr;
}

void Agent::delete_entities()
{
    if (writers_ != nullptr) QEL_MonitoringWriterEntities_delete(writers_);
    writers_ = nullptr;
    if (participant_ != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(participant_);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
    }
    participant_ = nullptr;
}

bool Agent::start()
{
    // The application resource exists from the start.
    auto app = std::make_unique<Resource>();
    app->class_id = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    app->guid = app_guid_;
    app->user_guid = app_guid_;
    app->name = application_name_;
    add_resource(std::move(app), nullptr);
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_TRUE);
    const bool ok = create_entities();
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_FALSE);
    if (!ok) {
        delete_entities();
        return false;
    }
    DDS_UnsignedLong masks[QEL_LOG_SERVICE_KIND_MAX];
    for (auto &m : masks) m = log_bits_of_level(kDefaultLevel);
    tap_ = QELLog_addTap(log_tap, this, masks);
    // The application is announced at once (this also readies everything a write needs before
    // the exit handler is registered, so that it runs before their destruction). The readers
    // matched by now get it here: the thread sends the whole state again only for readers that
    // match later (counted before the writes, so that none is missed), not a second time to
    // these.
    DDS_PublicationMatchedStatus matched{};
    if (DDS_DataWriter_get_publication_matched_status(QEL_MonitoringWriterEntities_get_event_writer(writers_),
                                                      &matched) == DDS_RETCODE_OK) {
        matched_seen_ = matched_total_ = matched.total_count;
    }
    publish_full_state();
    QEL_MonitoringWriterEntities_flush(writers_);
    announced_ = true;
    thread_ = std::thread([this] { run(); });
    VESK_EntityObserver observer{this, observer_created, observer_deleted, observer_status_changed};
    VESK_DomainParticipantFactory_set_observerI(&observer);
    return true;
}

void Agent::stop()
{
    VESK_DomainParticipantFactory_set_observerI(nullptr);
    if (tap_ != nullptr) QELLog_removeTap(tap_);
    tap_ = nullptr;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    delete_entities();
}

void Agent::on_created(const VESK_ObservedEntity *o)
{
    auto c = std::unique_ptr<Captured>(new (std::nothrow) Captured());
    if (c == nullptr) return;
    c->kind = o->kind;
    c->entity = o->entity;
    c->parent = o->parent;
    c->guid = guid_of(o->guid);
    c->participant_guid = guid_of(o->participant_guid);
    c->domain_id = o->domain_id;
    c->has_name = o->name != nullptr;
    if (o->name != nullptr) c->name = o->name;
    if (o->topic_name != nullptr) c->topic_name = o->topic_name;
    if (o->type_name != nullptr) c->type_name = o->type_name;
    c->implicit = o->implicit != DDS_BOOLEAN_FALSE;
    c->counters = VESK_EndpointCounters_retainI(o->counters);
    switch (o->kind) {
    case VESK_OBSERVED_PARTICIPANT:
        DDS_DomainParticipantQos_copy(&c->participant_qos, static_cast<const DDS_DomainParticipantQos *>(o->qos));
        break;
    case VESK_OBSERVED_TOPIC: DDS_TopicQos_copy(&c->topic_qos, static_cast<const DDS_TopicQos *>(o->qos)); break;
    case VESK_OBSERVED_PUBLISHER:
        DDS_PublisherQos_copy(&c->publisher_qos, static_cast<const DDS_PublisherQos *>(o->qos));
        break;
    case VESK_OBSERVED_SUBSCRIBER:
        DDS_SubscriberQos_copy(&c->subscriber_qos, static_cast<const DDS_SubscriberQos *>(o->qos));
        break;
    case VESK_OBSERVED_WRITER:
        DDS_DataWriterQos_copy(&c->writer_qos, static_cast<const DDS_DataWriterQos *>(o->qos));
        break;
    case VESK_OBSERVED_READER:
        DDS_DataReaderQos_copy(&c->reader_qos, static_cast<const DDS_DataReaderQos *>(o->qos));
        break;
    }
    std::lock_guard<std::mutex> g(mutex_);
    if (o->kind == VESK_OBSERVED_TOPIC && o->type_code != nullptr &&
        typed_.insert(std::string(reinterpret_cast<const char *>(c->participant_guid.data()), 16) + c->type_name)
            .second) {
        // Once per type and participant: the type's identifier and TypeObject.
        DDS_OctetSeq id = DDS_SEQUENCE_INITIALIZER;
        DDS_OctetSeq obj = DDS_SEQUENCE_INITIALIZER;
        if (DDS_TypeCode_to_type_identifier(o->type_code, DDS_XTYPES_EK_COMPLETE, &id) &&
            DDS_OctetSeq_get_length(&id) == 1 + DDS_XTYPES_EQUIVALENCE_HASH_LENGTH) {
            c->type_identifier.assign(id._contiguous_buffer + 1, id._contiguous_buffer + id._length);
        }
        if (DDS_TypeCode_to_type_object(o->type_code, DDS_XTYPES_EK_COMPLETE, &obj)) {
            c->type_object.assign(obj._contiguous_buffer, obj._contiguous_buffer + obj._length);
        }
        DDS_OctetSeq_finalize(&id);
        DDS_OctetSeq_finalize(&obj);
    }
    Op op;
    op.captured = std::move(c);
    enqueue(std::move(op));
}

// Under mutex_: the queue is bounded, the oldest operation goes first.
void Agent::enqueue(Op op)
{
    if (ops_.size() >= kOpQueueMax) {
        ops_.pop_front();
        ++ops_dropped_;
    }
    ops_.push_back(std::move(op));
    wake_.notify_one();
}

void Agent::on_deleted(const void *entity)
{
    Op op;
    op.kind = Op::Kind::Deleted;
    op.entity = entity;
    std::lock_guard<std::mutex> g(mutex_);
    enqueue(std::move(op));
}

void Agent::on_status_changed(const VESK_ObservedStatusChange *change)
{
    Op op;
    op.kind = Op::Kind::Status;
    op.entity = change->entity;
    op.status = *change;
    std::lock_guard<std::mutex> g(mutex_);
    enqueue(std::move(op));
}

void Agent::on_log(const QELLogTapMessage *m)
{
    std::lock_guard<std::mutex> g(log_mutex_);
    if (log_count_ == kLogRingSize) {
        log_first_ = (log_first_ + 1) % kLogRingSize;
        --log_count_;
        ++logs_dropped_;
    }
    LogSlot &s = log_ring_[(log_first_ + log_count_) % kLogRingSize];
    s.facility = facility_of(m->serviceKind);
    s.severity = severity_of(m->level);
    s.sec = m->timeSec;
    s.nanosec = m->timeNanosec;
    std::snprintf(s.module, sizeof s.module, "%s", m->moduleName != nullptr ? m->moduleName : "");
    std::snprintf(s.text, sizeof s.text, "%s", m->text != nullptr ? m->text : "");
    ++log_count_;
}

std::string Agent::child_name(Resource &parent, const char *given, bool has_given, const char *prefix)
{
    std::string base = has_given && given != nullptr && given[0] != '\0' ? std::string(given).substr(0, 240)
                                                                        : std::string(prefix);
    std::string name = has_given && given != nullptr && given[0] != '\0' ? base
                                                                        : base + std::to_string(parent.next_child_number++);
    // Unique among the siblings.
    for (unsigned n = 2;; ++n) {
        bool taken = false;
        for (const GuidBytes &c : parent.children) {
            auto it = resources_.find(c);
            if (it != resources_.end() && it->second->name == name) {
                taken = true;
                break;
            }
        }
        if (!taken) return name;
        name = base + "#" + std::to_string(n);
    }
}

Resource *Agent::add_resource(std::unique_ptr<Resource> r, const GuidBytes *owner)
{
    if (owner != nullptr) {
        r->owner = *owner;
        r->has_owner = true;
        resources_[*owner]->children.push_back(r->guid);
    }
    r->enabled = enabled_metrics(r->class_id);
    const GuidBytes g = r->guid;
    order_.push_back(g);
    Resource *raw = r.get();
    resources_[g] = std::move(r);
    return raw;
}

void Agent::remove_subtree(const GuidBytes &g)
{
    auto it = resources_.find(g);
    if (it == resources_.end()) return;
    for (const GuidBytes &c : std::vector<GuidBytes>(it->second->children)) remove_subtree(c);
    it = resources_.find(g);
    if (it->second->has_owner) {
        auto o = resources_.find(it->second->owner);
        if (o != resources_.end()) {
            auto &ch = o->second->children;
            ch.erase(std::remove(ch.begin(), ch.end(), g), ch.end());
        }
    }
    if (it->second->info != nullptr) by_entity_.erase(it->second->info->entity);
    order_.erase(std::remove(order_.begin(), order_.end(), g), order_.end());
    resources_.erase(it);
}

Resource *Agent::type_resource(Resource &participant, const Captured &topic)
{
    // A registered type per participant and type name, derived from the participant's GUID.
    GuidBytes g = participant.guid;
    DDS_UnsignedLong h = 2166136261u;
    for (char ch : topic.type_name) h = (h ^ (unsigned char)ch) * 16777619u;
    g[12] = (DDS_Octet)(h >> 16), g[13] = (DDS_Octet)(h >> 8), g[14] = (DDS_Octet)h, g[15] = 0xca;
    for (;;) {
        auto it = resources_.find(g);
        if (it == resources_.end()) break;
        if (it->second->class_id == QEL_MONITORING_TYPE_RESOURCE_CLASS_ID && it->second->type_name == topic.type_name) {
            return it->second.get();
        }
        ++g[14];  // another type hashed alike
    }
    auto r = std::make_unique<Resource>();
    r->class_id = QEL_MONITORING_TYPE_RESOURCE_CLASS_ID;
    r->guid = g;
    r->user_guid = g;
    r->type_name = topic.type_name;
    r->name = child_name(participant, topic.type_name.c_str(), true, "Type");
    r->type_identifier = topic.type_identifier;
    r->type_object = topic.type_object;
    return add_resource(std::move(r), &participant.guid);
}

void Agent::apply(Op &op)
{
    if (op.kind == Op::Kind::Status) {
        auto it = by_entity_.find(op.entity);
        if (it == by_entity_.end()) {
            // The change came before the creation (a match right at enabling): kept for it.
            early_status_[op.entity].apply(op.status);
            return;
        }
        Resource &r = *resources_[it->second];
        r.status.apply(op.status);
        publish_status(r);
        return;
    }
    if (op.kind == Op::Kind::Deleted) {
        early_status_.erase(op.entity);
        auto it = by_entity_.find(op.entity);
        if (it == by_entity_.end()) return;
        const GuidBytes g = it->second;
        const bool participant = resources_[g]->class_id == QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID;
        remove_subtree(g);
        publish_deletion(g);
        if (participant && --participants_ == 0 && announced_) {
            // The last monitored participant is gone: an orderly program is ending.
            publish_deletion(app_guid_);
            announced_ = false;
        }
        return;
    }
    Captured &c = *op.captured;
    const GuidBytes *owner = nullptr;
    Resource *parent = nullptr;
    if (c.kind == VESK_OBSERVED_PARTICIPANT) {
        owner = &app_guid_;
        ++participants_;
        if (!announced_) {
            publish_registry();
            publish_snapshot(*resources_[app_guid_]);
            announced_ = true;
        }
    } else {
        auto it = by_entity_.find(c.parent);
        if (it == by_entity_.end()) return;  // its parent is gone (or was never seen)
        owner = &it->second;
    }
    parent = resources_[*owner].get();
    auto r = std::make_unique<Resource>();
    r->user_guid = c.guid;
    r->guid = c.guid;
    const char *prefix = "";
    switch (c.kind) {
    case VESK_OBSERVED_PARTICIPANT: r->class_id = QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID;
        prefix = "DomainParticipant"; break;
    case VESK_OBSERVED_TOPIC: r->class_id = QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID; prefix = "Topic"; break;
    case VESK_OBSERVED_PUBLISHER: r->class_id = QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID;
        prefix = c.implicit ? "ImplicitPublisher" : "Publisher"; break;
    case VESK_OBSERVED_SUBSCRIBER: r->class_id = QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID;
        prefix = c.implicit ? "ImplicitSubscriber" : "Subscriber"; break;
    case VESK_OBSERVED_WRITER: r->class_id = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID; prefix = "DataWriter"; break;
    case VESK_OBSERVED_READER: r->class_id = QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID; prefix = "DataReader"; break;
    }
    if (c.kind == VESK_OBSERVED_TOPIC || c.kind == VESK_OBSERVED_PUBLISHER || c.kind == VESK_OBSERVED_SUBSCRIBER) {
        // These have no DDS GUID: the participant's GUID prefix and a part of the entity's handle.
        GuidBytes g = c.participant_guid;
        g[12] = c.guid[0] ^ c.guid[3] ^ c.guid[6];
        g[13] = c.guid[1] ^ c.guid[4] ^ c.guid[7];
        g[14] = c.guid[2] ^ c.guid[5];
        g[15] = c.kind == VESK_OBSERVED_TOPIC ? 0xc7 : c.kind == VESK_OBSERVED_PUBLISHER ? 0xc8 : 0xc9;
        while (resources_.count(g) != 0) ++g[14];
        r->guid = g;
    }
    if (resources_.count(r->guid) != 0) return;  // already known
    r->name = c.kind == VESK_OBSERVED_TOPIC ? child_name(*parent, c.topic_name.c_str(), true, prefix)
                                            : child_name(*parent, c.name.c_str(), c.has_name, prefix);
    Resource *type = nullptr;
    if (c.kind == VESK_OBSERVED_TOPIC) {
        type = type_resource(*parent, c);
        r->required.push_back(type->guid);
    }
    const bool is_new_type = type != nullptr && type->info == nullptr && order_.back() == type->guid;
    by_entity_[c.entity] = r->guid;
    if (auto early = early_status_.find(c.entity); early != early_status_.end()) {
        r->status = early->second;
        early_status_.erase(early);
    }
    r->info = std::move(op.captured);
    Resource *added = add_resource(std::move(r), owner);
    if (is_new_type) {
        publish_creation(*type);
        publish_snapshot(*type);
    }
    publish_creation(*added);
    publish_snapshot(*added);
}

std::vector<DDS_UnsignedLong> Agent::enabled_metrics(DDS_UnsignedLong class_id) const
{
    // Every metric of the class is enabled until the collector selects others.
    std::vector<DDS_UnsignedLong> ids;
    for (size_t i = 0; i < g_metric_count; ++i) {
        if (g_metrics[i].class_id == class_id) ids.push_back(g_metrics[i].id);
    }
    return ids;
}

const Resource *Agent::find(const DDS_Monitoring_GUID_t &g) const
{
    GuidBytes b{};
    std::memcpy(b.data(), g.value, 16);
    auto it = resources_.find(b);
    return it != resources_.end() ? it->second.get() : nullptr;
}

void fill_guid_seq(DDS_Monitoring_GUID_tSeq &seq, const std::vector<GuidBytes> &guids)
{
    DDS_Monitoring_GUID_tSeq_ensure_length(&seq, (DDS_Long)guids.size(), (DDS_Long)guids.size());
    for (size_t i = 0; i < guids.size(); ++i) {
        set_guid(*DDS_Monitoring_GUID_tSeq_get_reference(&seq, (DDS_Long)i), guids[i]);
    }
}

void Agent::fill_resource(DDS_Monitoring_Resource &out, const Resource &r)
{
    set_guid(out.guid, r.guid);
    set_guid(out.user_resource_guid, r.user_guid);
    out.class_id = r.class_id;
    DDS_String_replace(&out.name, r.name.c_str());
    if (r.has_owner) set_guid(out.owner_guid, r.owner);
    fill_guid_seq(out.children, r.children);
    fill_guid_seq(out.required, r.required);
    DDS_UnsignedLongSeq_from_array(&out.enabled_metrics, r.enabled.data(), (DDS_Long)r.enabled.size());
}

void Agent::write_event(DDS_Monitoring_Event &e)
{
    set_guid(e.info.application_guid, app_guid_);
    e.info.sequence_number = ++event_sequence_;
    if (DDS_DataWriter_write_untypedI(QEL_MonitoringWriterEntities_get_event_writer(writers_), &e, nullptr) !=
        DDS_RETCODE_OK) {
        QELLog_warn(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_AGENT, &QEL_LOG_FAILED_TO_POST_TEMPLATE,
                    "monitoring event");
    }
}

void Agent::publish_registry()
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    if (e == nullptr) return;
    set_guid(e->resource_guid, app_guid_);
    e->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    DDS_Monitoring_ApplicationEvent &a = e->value._u.application;
    a.resource_registry = DDS_Monitoring_ResourceRegistryPluginSupport_create_data();
    if (a.resource_registry != nullptr) {
        // Pre-order from the application: parents before children, children in creation order.
        std::vector<const Resource *> walk;
        std::vector<GuidBytes> stack{app_guid_};
        while (!stack.empty()) {
            const GuidBytes g = stack.back();
            stack.pop_back();
            auto it = resources_.find(g);
            if (it == resources_.end()) continue;
            walk.push_back(it->second.get());
            for (auto c = it->second->children.rbegin(); c != it->second->children.rend(); ++c) stack.push_back(*c);
        }
        DDS_Monitoring_ResourceReferenceSeq &seq = a.resource_registry->resources;
        DDS_Monitoring_ResourceSeq_ensure_length(&seq, (DDS_Long)walk.size(), (DDS_Long)walk.size());
        for (size_t i = 0; i < walk.size(); ++i) {
            fill_resource(*DDS_Monitoring_ResourceSeq_get_reference(&seq, (DDS_Long)i), *walk[i]);
        }
        write_event(*e);
    }
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
}

void Agent::publish_update(DDS_Long kind, const std::function<void(DDS_Monitoring_ResourceUpdate &)> &fill)
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    if (e == nullptr) return;
    set_guid(e->resource_guid, app_guid_);
    e->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    DDS_Monitoring_ApplicationEvent &a = e->value._u.application;
    a.resource_update = DDS_Monitoring_ResourceUpdatePluginSupport_create_data();
    if (a.resource_update != nullptr) {
        a.resource_update->kind = kind;
        fill(*a.resource_update);
        write_event(*e);
    }
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
}

void Agent::publish_creation(const Resource &r)
{
    publish_update(DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND, [&](DDS_Monitoring_ResourceUpdate &u) {
        set_guid(u.creation.guid, r.guid);
        set_guid(u.creation.user_resource_guid, r.user_guid);
        set_guid(u.creation.owner_guid, r.owner);
        fill_guid_seq(u.creation.required, r.required);
        u.creation.class_id = r.class_id;
        DDS_String_replace(&u.creation.name, r.name.c_str());
        DDS_UnsignedLongSeq_from_array(&u.creation.enabled_metrics, r.enabled.data(), (DDS_Long)r.enabled.size());
    });
}

void Agent::publish_deletion(const GuidBytes &g)
{
    publish_update(DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND,
                   [&](DDS_Monitoring_ResourceUpdate &u) { set_guid(u.deletion.guid, g); });
}

void Agent::publish_metric_selection(const Resource &r)
{
    publish_update(DDS_Monitoring_RESOURCE_UPDATE_METRIC_SELECTION_KIND, [&](DDS_Monitoring_ResourceUpdate &u) {
        set_guid(u.metric_selection.guid, r.guid);
        DDS_UnsignedLongSeq_from_array(&u.metric_selection.enabled_metrics, r.enabled.data(), (DDS_Long)r.enabled.size());
    });
}

// ---- snapshots: the entity's description in the monitoring records ---------------------------

#define QEL_NEW(T) DDS_Monitoring_##T##PluginSupport_create_data()
#define QEL_NEW_FN(T) DDS_Monitoring_##T##PluginSupport_create_data

char *dup(const std::string &s) { return DDS_String_dup(s.c_str()); }

void duration(DDS_Monitoring_Duration_t &out, const DDS_Duration_t &d)
{
    out.sec = d.sec;
    out.nanosec = d.nanosec;
}

DDS_Monitoring_GUID_t *new_guid(const GuidBytes &g)
{
    DDS_Monitoring_GUID_t *p = QEL_NEW(GUID_t);
    if (p != nullptr) set_guid(*p, g);
    return p;
}

template <class T> T *new_long(DDS_Long v)
{
    T *p = static_cast<T *>(std::malloc(sizeof(T)));
    if (p != nullptr) *p = static_cast<T>(v);
    return p;
}

DDS_Monitoring_EntityNameQosPolicy *entity_name(const DDS_EntityNameQosPolicy &q)
{
    auto *p = QEL_NEW(EntityNameQosPolicy);
    if (p == nullptr) return nullptr;
    if (q.name != nullptr) p->name = DDS_String_dup(q.name);
    if (q.role_name != nullptr) p->role_name = DDS_String_dup(q.role_name);
    return p;
}

DDS_Monitoring_PartitionQosPolicy *partition(const DDS_PartitionQosPolicy &q)
{
    auto *p = QEL_NEW(PartitionQosPolicy);
    if (p != nullptr) DDS_StringSeq_copy(&p->name, &q.name);
    return p;
}

// Property values whose names suggest a credential are never published.
DDS_Monitoring_PropertyQosPolicy *property(const DDS_PropertyQosPolicy &q)
{
    auto *p = QEL_NEW(PropertyQosPolicy);
    if (p == nullptr) return nullptr;
    const DDS_Long n = DDS_PropertySeq_get_length(&q.value);
    DDS_Monitoring_Property_tSeq_ensure_length(&p->value, n, n);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_Property_t *in = &q.value._contiguous_buffer[i];
        DDS_Monitoring_Property_t *out = DDS_Monitoring_Property_tSeq_get_reference(&p->value, i);
        DDS_String_replace(&out->name, in->name != nullptr ? in->name : "");
        DDS_String_replace(&out->value, looks_like_credential(in->name) ? "<set>" : (in->value != nullptr ? in->value : ""));
    }
    return p;
}

template <class T> T *octets(T *(*create)(void), const DDS_OctetSeq &v)
{
    T *p = create();
    if (p != nullptr) DDS_OctetSeq_copy(&p->value, &v);
    return p;
}

DDS_Monitoring_DurabilityQosPolicy *durability(const DDS_DurabilityQosPolicy &q)
{
    auto *p = QEL_NEW(DurabilityQosPolicy);
    if (p != nullptr) p->kind = q.kind, p->writer_depth = q.writer_depth, p->direct_communication = q.direct_communication;
    return p;
}
DDS_Monitoring_DurabilityServiceQosPolicy *durability_service(const DDS_DurabilityServiceQosPolicy &q)
{
    auto *p = QEL_NEW(DurabilityServiceQosPolicy);
    if (p == nullptr) return nullptr;
    duration(p->service_cleanup_delay, q.service_cleanup_delay);
    p->history_kind = q.history_kind, p->history_depth = q.history_depth, p->max_samples = q.max_samples;
    p->max_instances = q.max_instances, p->max_samples_per_instance = q.max_samples_per_instance;
    return p;
}
DDS_Monitoring_DeadlineQosPolicy *deadline(const DDS_DeadlineQosPolicy &q)
{
    auto *p = QEL_NEW(DeadlineQosPolicy);
    if (p != nullptr) duration(p->period, q.period);
    return p;
}
DDS_Monitoring_LatencyBudgetQosPolicy *latency_budget(const DDS_LatencyBudgetQosPolicy &q)
{
    auto *p = QEL_NEW(LatencyBudgetQosPolicy);
    if (p != nullptr) duration(p->duration, q.duration);
    return p;
}
DDS_Monitoring_LivelinessQosPolicy *liveliness(const DDS_LivelinessQosPolicy &q)
{
    auto *p = QEL_NEW(LivelinessQosPolicy);
    if (p == nullptr) return nullptr;
    p->kind = q.kind;
    duration(p->lease_duration, q.lease_duration);
    p->assertions_per_lease_duration = q.assertions_per_lease_duration;
    return p;
}
DDS_Monitoring_ReliabilityQosPolicy *reliability(const DDS_ReliabilityQosPolicy &q)
{
    auto *p = QEL_NEW(ReliabilityQosPolicy);
    if (p == nullptr) return nullptr;
    p->kind = q.kind;
    duration(p->max_blocking_time, q.max_blocking_time);
    p->acknowledgment_kind = q.acknowledgment_kind;
    return p;
}
DDS_Monitoring_DestinationOrderQosPolicy *destination_order(const DDS_DestinationOrderQosPolicy &q)
{
    auto *p = QEL_NEW(DestinationOrderQosPolicy);
    if (p == nullptr) return nullptr;
    p->kind = q.kind, p->scope = q.scope;
    duration(p->source_timestamp_tolerance, q.source_timestamp_tolerance);
    return p;
}
DDS_Monitoring_HistoryQosPolicy *history(const DDS_HistoryQosPolicy &q)
{
    auto *p = QEL_NEW(HistoryQosPolicy);
    if (p != nullptr) p->kind = q.kind, p->depth = q.depth;
    return p;
}
DDS_Monitoring_ResourceLimitsQosPolicy *resource_limits(const DDS_ResourceLimitsQosPolicy &q)
{
    auto *p = QEL_NEW(ResourceLimitsQosPolicy);
    if (p == nullptr) return nullptr;
    p->max_samples = q.max_samples, p->max_instances = q.max_instances;
    p->max_samples_per_instance = q.max_samples_per_instance, p->initial_samples = q.initial_samples;
    p->initial_instances = q.initial_instances, p->instance_hash_buckets = q.instance_hash_buckets;
    return p;
}
DDS_Monitoring_LifespanQosPolicy *lifespan(const DDS_LifespanQosPolicy &q)
{
    auto *p = QEL_NEW(LifespanQosPolicy);
    if (p != nullptr) duration(p->duration, q.duration);
    return p;
}
DDS_Monitoring_OwnershipQosPolicy *ownership(const DDS_OwnershipQosPolicy &q)
{
    auto *p = QEL_NEW(OwnershipQosPolicy);
    if (p != nullptr) p->kind = q.kind;
    return p;
}
DDS_Monitoring_DataRepresentationQosPolicy *representation(const DDS_DataRepresentationQosPolicy &q)
{
    auto *p = QEL_NEW(DataRepresentationQosPolicy);
    if (p == nullptr) return nullptr;
    const DDS_Long n = DDS_DataRepresentationIdSeq_get_length(&q.value);
    DDS_ShortSeq_ensure_length(&p->value, n, n);
    for (DDS_Long i = 0; i < n; ++i) p->value._contiguous_buffer[i] = q.value._contiguous_buffer[i];
    return p;
}
DDS_Monitoring_ServiceQosPolicy *service(const DDS_ServiceQosPolicy &q)
{
    auto *p = QEL_NEW(ServiceQosPolicy);
    if (p != nullptr) p->kind = q.kind;
    return p;
}
DDS_Monitoring_TypeSupportQosPolicy *type_support(const DDS_TypeSupportQosPolicy &q)
{
    auto *p = QEL_NEW(TypeSupportQosPolicy);
    if (p != nullptr) p->cdr_padding_kind = q.cdr_padding_kind;
    return p;
}
DDS_Monitoring_EntityFactoryQosPolicy *entity_factory(const DDS_EntityFactoryQosPolicy &q)
{
    auto *p = QEL_NEW(EntityFactoryQosPolicy);
    if (p != nullptr) p->autoenable_created_entities = q.autoenable_created_entities;
    return p;
}
DDS_Monitoring_PresentationQosPolicy *presentation(const DDS_PresentationQosPolicy &q)
{
    auto *p = QEL_NEW(PresentationQosPolicy);
    if (p != nullptr) p->access_scope = q.access_scope, p->coherent_access = q.coherent_access, p->ordered_access = q.ordered_access;
    return p;
}
DDS_Monitoring_TransportPriorityQosPolicy *transport_priority(const DDS_TransportPriorityQosPolicy &q)
{
    auto *p = QEL_NEW(TransportPriorityQosPolicy);
    if (p != nullptr) p->value = q.value;
    return p;
}

DDS_Monitoring_AvailabilityQosPolicy *availability(const DDS_AvailabilityQosPolicy &q)
{
    auto *p = QEL_NEW(AvailabilityQosPolicy);
    if (p == nullptr) return nullptr;
    p->enable_required_subscriptions = q.enable_required_subscriptions;
    duration(p->max_data_availability_waiting_time, q.max_data_availability_waiting_time);
    duration(p->max_endpoint_availability_waiting_time, q.max_endpoint_availability_waiting_time);
    const DDS_Long n = DDS_EndpointGroupSeq_get_length(&q.required_matched_endpoint_groups);
    if (!DDS_Monitoring_EndpointGroup_tSeq_ensure_length(&p->required_matched_endpoint_groups, n, n)) return p;
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_EndpointGroup_t &in = q.required_matched_endpoint_groups._contiguous_buffer[i];
        DDS_Monitoring_EndpointGroup_t *out =
            DDS_Monitoring_EndpointGroup_tSeq_get_reference(&p->required_matched_endpoint_groups, i);
        DDS_String_replace(&out->role_name, in.role_name != nullptr ? in.role_name : "");
        out->quorum_count = in.quorum_count;
    }
    return p;
}
DDS_Monitoring_TypeConsistencyEnforcementQosPolicy *type_consistency(const DDS_TypeConsistencyEnforcementQosPolicy &q)
{
    auto *p = QEL_NEW(TypeConsistencyEnforcementQosPolicy);
    if (p == nullptr) return nullptr;
    p->kind = q.kind, p->ignore_sequence_bounds = q.ignore_sequence_bounds;
    p->ignore_string_bounds = q.ignore_string_bounds, p->ignore_member_names = q.ignore_member_names;
    p->prevent_type_widening = q.prevent_type_widening, p->force_type_validation = q.force_type_validation;
    return p;
}
DDS_Monitoring_GUID_t guid_record(const DDS_GUID_t &g)
{
    DDS_Monitoring_GUID_t out{};
    std::memcpy(out.value, g.value, 16);
    return out;
}

void fill_participant(DDS_Monitoring_ParticipantEvent &e, const Captured &c)
{
    const DDS_DomainParticipantQos &q = c.participant_qos;
    e.dds_guid = new_guid(c.guid);
    e.domain_id = new_long<DDS_Long>(c.domain_id);
    e.product_version = QEL_NEW(ProductVersion_t);
    if (e.product_version != nullptr) {
        e.product_version->major = kProductVersion[0], e.product_version->minor = kProductVersion[1];
        e.product_version->release = kProductVersion[2], e.product_version->revision = kProductVersion[3];
    }
    e.platform = DDS_String_dup(kTargetName);
    e.qos_user_data = octets(DDS_Monitoring_UserDataQosPolicyPluginSupport_create_data, q.user_data.value);
    e.qos_entity_factory = entity_factory(q.entity_factory);
    e.qos_property = property(q.property);
    e.qos_participant_name = entity_name(q.participant_name);
    e.qos_service = service(q.service);
    e.qos_partition = partition(q.partition);
    e.qos_type_support = type_support(q.type_support);
    if ((e.qos_wire_protocol = QEL_NEW(WireProtocolQosPolicy)) != nullptr) {
        e.qos_wire_protocol->participant_id = q.wire_protocol.participant_id;
        e.qos_wire_protocol->rtps_host_id = q.wire_protocol.rtps_host_id;
        e.qos_wire_protocol->rtps_app_id = q.wire_protocol.rtps_app_id;
        e.qos_wire_protocol->rtps_instance_id = q.wire_protocol.rtps_instance_id;
    }
    if ((e.qos_transport_builtin = QEL_NEW(TransportBuiltinQosPolicy)) != nullptr) {
        e.qos_transport_builtin->mask = q.transport_builtin.mask;
    }
    if ((e.qos_discovery = QEL_NEW(DiscoveryQosPolicy)) != nullptr) {
        DDS_StringSeq_copy(&e.qos_discovery->initial_peers, &q.discovery.initial_peers);
        DDS_StringSeq_copy(&e.qos_discovery->multicast_receive_addresses, &q.discovery.multicast_receive_addresses);
        e.qos_discovery->accept_unknown_peers = q.discovery.accept_unknown_peers;
    }
    if ((e.qos_resource_limits = QEL_NEW(DomainParticipantResourceLimitsQosPolicy)) != nullptr) {
        const DDS_DomainParticipantResourceLimitsQosPolicy &l = q.resource_limits;
        e.qos_resource_limits->local_writer_max_count = l.local_writer_allocation.max_count;
        e.qos_resource_limits->local_reader_max_count = l.local_reader_allocation.max_count;
        e.qos_resource_limits->remote_participant_max_count = l.remote_participant_allocation.max_count;
        e.qos_resource_limits->type_code_max_serialized_length = l.type_code_max_serialized_length;
        e.qos_resource_limits->type_object_max_serialized_length = l.type_object_max_serialized_length;
        e.qos_resource_limits->participant_property_list_max_length = l.participant_property_list_max_length;
        e.qos_resource_limits->participant_property_string_max_length = l.participant_property_string_max_length;
    }
    if ((e.qos_user_object = QEL_NEW(UserObjectQosPolicy)) != nullptr) {
        e.qos_user_object->participant_user_object_size = q.user_object.participant_user_object.size;
        e.qos_user_object->datawriter_user_object_size = q.user_object.datawriter_user_object.size;
        e.qos_user_object->datareader_user_object_size = q.user_object.datareader_user_object.size;
    }
    if ((e.qos_database = QEL_NEW(DatabaseQosPolicy)) != nullptr) {
        duration(e.qos_database->cleanup_period, q.database.cleanup_period);
        duration(e.qos_database->shutdown_timeout, q.database.shutdown_timeout);
        e.qos_database->initial_records = q.database.initial_records;
        e.qos_database->max_skiplist_level = q.database.max_skiplist_level;
        e.qos_database->max_weak_references = q.database.max_weak_references;
        e.qos_database->initial_weak_references = q.database.initial_weak_references;
    }
    if ((e.qos_discovery_config = QEL_NEW(DiscoveryConfigQosPolicy)) != nullptr) {
        const DDS_DiscoveryConfigQosPolicy &d = q.discovery_config;
        duration(e.qos_discovery_config->participant_liveliness_lease_duration, d.participant_liveliness_lease_duration);
        duration(e.qos_discovery_config->participant_liveliness_assert_period, d.participant_liveliness_assert_period);
        duration(e.qos_discovery_config->remote_participant_purge_kind_delay, d.remote_participant_purge_kind_delay);
        duration(e.qos_discovery_config->max_liveliness_loss_detection_period, d.max_liveliness_loss_detection_period);
        e.qos_discovery_config->initial_participant_announcements = d.initial_participant_announcements;
        duration(e.qos_discovery_config->min_initial_participant_announcement_period,
                 d.min_initial_participant_announcement_period);
        duration(e.qos_discovery_config->max_initial_participant_announcement_period,
                 d.max_initial_participant_announcement_period);
    }
}

void fill_topic(DDS_Monitoring_TopicEvent &e, const Captured &c)
{
    const DDS_TopicQos &q = c.topic_qos;
    e.dds_guid = new_guid(c.guid);
    e.topic_name = dup(c.topic_name);
    e.registered_type_name = dup(c.type_name);
    e.qos_topic_data = octets(DDS_Monitoring_TopicDataQosPolicyPluginSupport_create_data, q.topic_data.value);
    e.qos_durability = durability(q.durability);
    e.qos_durability_service = durability_service(q.durability_service);
    e.qos_deadline = deadline(q.deadline);
    e.qos_latency_budget = latency_budget(q.latency_budget);
    e.qos_liveliness = liveliness(q.liveliness);
    e.qos_reliability = reliability(q.reliability);
    e.qos_destination_order = destination_order(q.destination_order);
    e.qos_history = history(q.history);
    e.qos_resource_limits = resource_limits(q.resource_limits);
    e.qos_transport_priority = transport_priority(q.transport_priority);
    e.qos_lifespan = lifespan(q.lifespan);
    e.qos_ownership = ownership(q.ownership);
    e.qos_representation = representation(q.representation);
}

template <class E, class Q> void fill_group(E &e, const Captured &c, const Q &q)
{
    e.dds_guid = new_guid(c.guid);
    e.qos_presentation = presentation(q.presentation);
    e.qos_partition = partition(q.partition);
    e.qos_group_data = octets(DDS_Monitoring_GroupDataQosPolicyPluginSupport_create_data, q.group_data.value);
    e.qos_entity_factory = entity_factory(q.entity_factory);
}

// The members writers and readers share.
template <class E, class Q> void fill_endpoint(E &e, const Captured &c, const Q &q)
{
    e.dds_guid = new_guid(c.guid);
    e.topic_name = dup(c.topic_name);
    e.registered_type_name = dup(c.type_name);
    e.qos_durability = durability(q.durability);
    e.qos_deadline = deadline(q.deadline);
    e.qos_latency_budget = latency_budget(q.latency_budget);
    e.qos_liveliness = liveliness(q.liveliness);
    e.qos_reliability = reliability(q.reliability);
    e.qos_destination_order = destination_order(q.destination_order);
    e.qos_history = history(q.history);
    e.qos_resource_limits = resource_limits(q.resource_limits);
    e.qos_property = property(q.property);
    e.qos_service = service(q.service);
    e.qos_type_support = type_support(q.type_support);
    e.qos_user_data = octets(DDS_Monitoring_UserDataQosPolicyPluginSupport_create_data, q.user_data.value);
    e.qos_ownership = ownership(q.ownership);
    e.qos_representation = representation(q.representation);
    e.qos_availability = availability(q.availability);
}

void fill_writer(DDS_Monitoring_DataWriterEvent &e, const Captured &c)
{
    const DDS_DataWriterQos &q = c.writer_qos;
    fill_endpoint(e, c, q);
    e.qos_durability_service = durability_service(q.durability_service);
    e.qos_transport_priority = transport_priority(q.transport_priority);
    e.qos_lifespan = lifespan(q.lifespan);
    e.qos_publication_name = entity_name(q.publication_name);
    if ((e.qos_ownership_strength = QEL_NEW(OwnershipStrengthQosPolicy)) != nullptr) {
        e.qos_ownership_strength->value = q.ownership_strength.value;
    }
    if ((e.qos_writer_data_lifecycle = QEL_NEW(WriterDataLifecycleQosPolicy)) != nullptr) {
        e.qos_writer_data_lifecycle->autodispose_unregistered_instances =
            q.writer_data_lifecycle.autodispose_unregistered_instances;
        duration(e.qos_writer_data_lifecycle->autopurge_unregistered_instances_delay,
                 q.writer_data_lifecycle.autopurge_unregistered_instances_delay);
        duration(e.qos_writer_data_lifecycle->autopurge_disposed_instances_delay,
                 q.writer_data_lifecycle.autopurge_disposed_instances_delay);
    }
    if ((e.qos_writer_resource_limits = QEL_NEW(DataWriterResourceLimitsQosPolicy)) != nullptr) {
        const DDS_DataWriterResourceLimitsQosPolicy &l = q.writer_resource_limits;
        e.qos_writer_resource_limits->initial_concurrent_blocking_threads = l.initial_concurrent_blocking_threads;
        e.qos_writer_resource_limits->max_concurrent_blocking_threads = l.max_concurrent_blocking_threads;
        e.qos_writer_resource_limits->max_remote_reader_filters = l.max_remote_reader_filters;
        e.qos_writer_resource_limits->initial_batches = l.initial_batches;
        e.qos_writer_resource_limits->max_batches = l.max_batches;
        e.qos_writer_resource_limits->max_remote_readers = l.max_remote_readers;
    }
    if ((e.qos_protocol = QEL_NEW(DataWriterProtocolQosPolicy)) != nullptr) {
        const DDS_DataWriterProtocolQosPolicy &pr = q.protocol;
        e.qos_protocol->virtual_guid = guid_record(pr.virtual_guid);
        e.qos_protocol->rtps_object_id = pr.rtps_object_id;
        e.qos_protocol->push_on_write = pr.push_on_write;
        e.qos_protocol->disable_positive_acks = pr.disable_positive_acks;
        duration(e.qos_protocol->heartbeat_period, pr.rtps_reliable_writer.heartbeat_period);
        e.qos_protocol->min_send_window_size = pr.rtps_reliable_writer.min_send_window_size;
        e.qos_protocol->max_send_window_size = pr.rtps_reliable_writer.max_send_window_size;
    }
    if ((e.qos_publish_mode = QEL_NEW(PublishModeQosPolicy)) != nullptr) {
        e.qos_publish_mode->kind = q.publish_mode.kind;
        e.qos_publish_mode->priority = q.publish_mode.priority;
        if (q.publish_mode.flow_controller_name != nullptr) {
            e.qos_publish_mode->flow_controller_name = DDS_String_dup(q.publish_mode.flow_controller_name);
        }
    }
    if ((e.qos_topic_query_dispatch = QEL_NEW(TopicQueryDispatchQosPolicy)) != nullptr) {
        e.qos_topic_query_dispatch->enable = q.topic_query_dispatch.enable;
        duration(e.qos_topic_query_dispatch->publication_period, q.topic_query_dispatch.publication_period);
        e.qos_topic_query_dispatch->samples_per_period = q.topic_query_dispatch.samples_per_period;
    }
    if ((e.qos_batch = QEL_NEW(BatchQosPolicy)) != nullptr) {
        e.qos_batch->enable = q.batch.enable;
        e.qos_batch->max_data_bytes = q.batch.max_data_bytes;
        e.qos_batch->max_meta_data_bytes = q.batch.max_meta_data_bytes;
        e.qos_batch->max_samples = q.batch.max_samples;
        duration(e.qos_batch->max_flush_delay, q.batch.max_flush_delay);
        duration(e.qos_batch->source_timestamp_resolution, q.batch.source_timestamp_resolution);
        e.qos_batch->thread_safe_write = q.batch.thread_safe_write;
    }
}

void fill_reader(DDS_Monitoring_DataReaderEvent &e, const Captured &c)
{
    const DDS_DataReaderQos &q = c.reader_qos;
    fill_endpoint(e, c, q);
    e.qos_subscription_name = entity_name(q.subscription_name);
    if ((e.qos_time_based_filter = QEL_NEW(TimeBasedFilterQosPolicy)) != nullptr) {
        duration(e.qos_time_based_filter->minimum_separation, q.time_based_filter.minimum_separation);
    }
    e.qos_type_consistency = type_consistency(q.type_consistency);
    if ((e.qos_reader_resource_limits = QEL_NEW(DataReaderResourceLimitsQosPolicy)) != nullptr) {
        const DDS_DataReaderResourceLimitsQosPolicy &l = q.reader_resource_limits;
        e.qos_reader_resource_limits->max_remote_writers = l.max_remote_writers;
        e.qos_reader_resource_limits->max_remote_writers_per_instance = l.max_remote_writers_per_instance;
        e.qos_reader_resource_limits->max_samples_per_remote_writer = l.max_samples_per_remote_writer;
        e.qos_reader_resource_limits->max_infos = l.max_infos;
        e.qos_reader_resource_limits->max_samples_per_read = l.max_samples_per_read;
        e.qos_reader_resource_limits->max_total_instances = l.max_total_instances;
    }
    if ((e.qos_protocol = QEL_NEW(DataReaderProtocolQosPolicy)) != nullptr) {
        const DDS_DataReaderProtocolQosPolicy &pr = q.protocol;
        e.qos_protocol->virtual_guid = guid_record(pr.virtual_guid);
        e.qos_protocol->rtps_object_id = pr.rtps_object_id;
        e.qos_protocol->expects_inline_qos = pr.expects_inline_qos;
        e.qos_protocol->disable_positive_acks = pr.disable_positive_acks;
        duration(e.qos_protocol->nack_period, pr.rtps_reliable_reader.nack_period);
        e.qos_protocol->receive_window_size = pr.rtps_reliable_reader.receive_window_size;
    }
    if ((e.qos_reader_data_lifecycle = QEL_NEW(ReaderDataLifecycleQosPolicy)) != nullptr) {
        const DDS_ReaderDataLifecycleQosPolicy &l = q.reader_data_lifecycle;
        duration(e.qos_reader_data_lifecycle->autopurge_nowriter_samples_delay, l.autopurge_nowriter_samples_delay);
        duration(e.qos_reader_data_lifecycle->autopurge_disposed_samples_delay, l.autopurge_disposed_samples_delay);
        duration(e.qos_reader_data_lifecycle->autopurge_disposed_instances_delay, l.autopurge_disposed_instances_delay);
    }
}

void octet_seq(DDS_OctetSeq *&out, const std::vector<DDS_Octet> &bytes)
{
    out = static_cast<DDS_OctetSeq *>(std::calloc(1, sizeof(DDS_OctetSeq)));
    if (out == nullptr) return;
    DDS_OctetSeq_initialize(out);
    DDS_OctetSeq_from_array(out, bytes.data(), (DDS_Long)bytes.size());
}

void Agent::fill_snapshot(DDS_Monitoring_Event &e, const Resource &r)
{
    set_guid(e.resource_guid, r.guid);
    e.snapshot = DDS_BOOLEAN_TRUE;
    e.value._d = r.class_id;
    auto &u = e.value._u;
    switch (r.class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID: {
        u.application.hostname = dup(hostname_);
        u.application.process_id = static_cast<DDS_UnsignedLongLong *>(std::malloc(sizeof(DDS_UnsignedLongLong)));
        if (u.application.process_id != nullptr) *u.application.process_id = pid_;
        u.application.logging = QEL_NEW(LoggingSettings);
        if (u.application.logging != nullptr) {
            const std::pair<DDS_Monitoring_LoggingSettingSeq *, const DDS_UnsignedLong *> levels[] = {
                {&u.application.logging->collection_settings, collection_},
                {&u.application.logging->forwarding_settings, forwarding_}};
            for (const auto &[seq, level] : levels) {
                DDS_Monitoring_LoggingSettingSeq_ensure_length(seq, 4, 4);
                for (DDS_Long i = 0; i < 4; ++i) {
                    DDS_Monitoring_LoggingSetting *s = DDS_Monitoring_LoggingSettingSeq_get_reference(seq, i);
                    s->facility = kFacilities[i];
                    s->verbosity = level[i];
                }
            }
        }
        break;
    }
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID: fill_participant(u.domain_participant, *r.info); break;
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID: fill_topic(u.topic, *r.info); break;
    case QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID:
        fill_group(u.publisher, *r.info, r.info->publisher_qos);
        u.publisher.qos_publisher_name = entity_name(r.info->publisher_qos.publisher_name);
        break;
    case QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID:
        fill_group(u.subscriber, *r.info, r.info->subscriber_qos);
        u.subscriber.qos_subscriber_name = entity_name(r.info->subscriber_qos.subscriber_name);
        break;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID: fill_writer(u.data_writer, *r.info); break;
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID: fill_reader(u.data_reader, *r.info); break;
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        // The V2 identifier and complete TypeObject; the V1 forms are not made (empty).
        octet_seq(u.type.identifier, r.type_identifier);
        octet_seq(u.type.identifier_v1, {});
        octet_seq(u.type.type_object_v1, {});
        octet_seq(u.type.type_object_v2, r.type_object);
        u.type.registered_type_name = dup(r.type_name);
        break;
    default: break;
    }
}

void Agent::publish_snapshot(const Resource &r)
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    if (e == nullptr) return;
    fill_snapshot(*e, r);
    fill_status(*e, r);
    write_event(*e);
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
}

// The status counts of a topic, data writer or data reader: the members of enabled metrics, and
// the matched counts (no metric of theirs; always sent).
void Agent::fill_status(DDS_Monitoring_Event &e, const Resource &r) const
{
    const DDS_Long *n = r.status.count;
    auto member = [&](const char *metric, DDS_Long v) {
        return metric == nullptr || metric_enabled(r, metric) ? new_long<DDS_Long>(v) : nullptr;
    };
    auto &u = e.value._u;
    switch (r.class_id) {
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        u.topic.inconsistent_topic_count =
            member("dds_topic_inconsistent_total", n[VESK_OBSERVED_INCONSISTENT_TOPIC]);
        break;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID: {
        auto &w = u.data_writer;
        w.liveliness_lost_count = member("dds_data_writer_liveliness_lost_total", n[VESK_OBSERVED_LIVELINESS_LOST]);
        w.deadline_missed_count =
            member("dds_data_writer_deadline_missed_total", n[VESK_OBSERVED_OFFERED_DEADLINE_MISSED]);
        w.incompatible_qos_count =
            member("dds_data_writer_incompatible_qos_total", n[VESK_OBSERVED_OFFERED_INCOMPATIBLE_QOS]);
        w.publication_matched_count = member(nullptr, n[VESK_OBSERVED_PUBLICATION_MATCHED]);
        // Reliable writers: every matched reliable reader counts as active; the wire reports no
        // reader that stops acknowledging, so none is inactive.
        if (r.info != nullptr && r.info->writer_qos.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS &&
            metric_enabled(r, "dds_data_writer_reliable_reader_activity_") &&
            (w.reliable_reader_activity = QEL_NEW(ReliableReaderActivity)) != nullptr) {
            w.reliable_reader_activity->active_count = r.status.reliable_matched;
            w.reliable_reader_activity->inactive_count = 0;
        }
        break;
    }
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID: {
        auto &d = u.data_reader;
        d.sample_rejected_count = member("dds_data_reader_sample_rejected_total", n[VESK_OBSERVED_SAMPLE_REJECTED]);
        if (metric_enabled(r, "dds_data_reader_liveliness_not_alive_count") &&
            (d.liveliness_changed = QEL_NEW(LivelinessChange)) != nullptr) {
            d.liveliness_changed->alive_count = n[VESK_OBSERVED_LIVELINESS_CHANGED];
            d.liveliness_changed->not_alive_count = r.status.not_alive;
        }
        d.deadline_missed_count =
            member("dds_data_reader_deadline_missed_total", n[VESK_OBSERVED_REQUESTED_DEADLINE_MISSED]);
        d.incompatible_qos_count =
            member("dds_data_reader_incompatible_qos_total", n[VESK_OBSERVED_REQUESTED_INCOMPATIBLE_QOS]);
        d.sample_lost_count = member("dds_data_reader_sample_lost_total", n[VESK_OBSERVED_SAMPLE_LOST]);
        d.subscription_matched_count = member(nullptr, n[VESK_OBSERVED_SUBSCRIPTION_MATCHED]);
        break;
    }
    default: break;
    }
}

// A change of status counts: an event (not a snapshot) with the resource's counts only.
void Agent::publish_status(const Resource &r)
{
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    if (e == nullptr) return;
    set_guid(e->resource_guid, r.guid);
    e->snapshot = DDS_BOOLEAN_FALSE;
    e->value._d = r.class_id;
    fill_status(*e, r);
    write_event(*e);
    DDS_Monitoring_EventPluginSupport_destroy_data(e);
}

void Agent::publish_full_state()
{
    publish_registry();
    // Snapshots in registry order (parents first).
    std::vector<GuidBytes> walk;
    std::vector<GuidBytes> stack{app_guid_};
    while (!stack.empty()) {
        const GuidBytes g = stack.back();
        stack.pop_back();
        auto it = resources_.find(g);
        if (it == resources_.end()) continue;
        walk.push_back(g);
        for (auto c = it->second->children.rbegin(); c != it->second->children.rend(); ++c) stack.push_back(*c);
    }
    for (const GuidBytes &g : walk) publish_snapshot(*resources_[g]);
}

bool read_memory(DDS_UnsignedLongLong &resident, DDS_UnsignedLongLong &virtual_bytes)
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return false;
    unsigned long long size = 0, rss = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &size, &rss) == 2;
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    resident = rss * (unsigned long long)page;
    virtual_bytes = size * (unsigned long long)page;
    return ok;
}

// Statistics groups of a resource's class, with the metric-name prefix that makes each one sent
// (a group is sent while one of its metrics is enabled).
template <class Group> bool add_group(Group *&member, Group *(*create)(void), bool enabled)
{
    if (!enabled) return false;
    member = create();
    return member != nullptr;
}

void Agent::publish_periodic()
{
    // Once the application's deletion went out (its last participant is gone), nothing of it is
    // reported until a participant announces it again.
    if (!announced_) return;
    DDS_DataWriter *w = QEL_MonitoringWriterEntities_get_periodic_writer(writers_);
    DDS_Monitoring_Periodic *s = DDS_Monitoring_PeriodicPluginSupport_create_data();
    if (s == nullptr) return;
    const DDS_UnsignedLong period_ms =
        (DDS_UnsignedLong)policy_.period.sec * 1000u + (DDS_UnsignedLong)policy_.period.nanosec / 1000000u;
    for (const GuidBytes &g : order_) {
        const Resource &r = *resources_[g];
        DDS_Monitoring_Periodic_finalize(s);
        DDS_Monitoring_Periodic_initialize(s);
        set_guid(s->guid, r.guid);
        s->value._d = r.class_id;
        VESK_EndpointCountersValue v{};
        if (r.info != nullptr && r.info->counters != nullptr) VESK_EndpointCounters_readI(r.info->counters, &v);
        bool any = false;
        switch (r.class_id) {
        case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID: {
            DDS_UnsignedLongLong resident = 0, virtual_bytes = 0;
            auto &a = s->value._u.application;
            if (read_memory(resident, virtual_bytes) &&
                (any = add_group(a.process_memory_usage, QEL_NEW_FN(MemoryUsage),
                                 metric_enabled(r, "dds_application_process_memory_usage_")))) {
                a.process_memory_usage->resident_memory_bytes = resident;
                a.process_memory_usage->virtual_memory_bytes = virtual_bytes;
            }
            break;
        }
        case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID: {
            // No transport statistics over this wire: each group holds the period and zeros.
            auto &p = s->value._u.domain_participant;
            const std::pair<DDS_Monitoring_NetworkStatistics **, const char *> groups[] = {
                {&p.udpv4_usage_in_net_pkts, "dds_domain_participant_udpv4_usage_in_net_pkts_"},
                {&p.udpv4_usage_in_net_bytes, "dds_domain_participant_udpv4_usage_in_net_bytes_"},
                {&p.udpv4_usage_out_net_pkts, "dds_domain_participant_udpv4_usage_out_net_pkts_"},
                {&p.udpv4_usage_out_net_bytes, "dds_domain_participant_udpv4_usage_out_net_bytes_"},
                {&p.udpv6_usage_in_net_pkts, "dds_domain_participant_udpv6_usage_in_net_pkts_"},
                {&p.udpv6_usage_in_net_bytes, "dds_domain_participant_udpv6_usage_in_net_bytes_"},
                {&p.udpv6_usage_out_net_pkts, "dds_domain_participant_udpv6_usage_out_net_pkts_"},
                {&p.udpv6_usage_out_net_bytes, "dds_domain_participant_udpv6_usage_out_net_bytes_"}};
            for (const auto &[member, prefix] : groups) {
                if (add_group(*member, QEL_NEW_FN(NetworkStatistics), metric_enabled(r, prefix))) {
                    (*member)->period_ms = period_ms;
                    any = true;
                }
            }
            break;
        }
        case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID: {
            // What the DDS layer counts; the other members have no source over this wire (0),
            // the send window is the configured maximum.
            auto &d = s->value._u.data_writer;
            const DDS_DataWriterQos &q = r.info->writer_qos;
            any = add_group(d.cache_statistics, QEL_NEW_FN(WriterCacheStatistics),
                            metric_enabled(r, "dds_data_writer_cache_"));
            if (add_group(d.protocol_statistics, QEL_NEW_FN(WriterProtocolStatistics),
                          metric_enabled(r, "dds_data_writer_protocol_"))) {
                d.protocol_statistics->pushed_samples = (DDS_LongLong)v.samples;
                d.protocol_statistics->pushed_sample_bytes = (DDS_LongLong)v.bytes;
                d.protocol_statistics->send_window_size = q.protocol.rtps_reliable_writer.max_send_window_size;
                any = true;
            }
            if (q.reliability.kind == DDS_RELIABLE_RELIABILITY_QOS &&
                add_group(d.reliable_cache_statistics, QEL_NEW_FN(ReliableWriterCacheStatistics),
                          metric_enabled(r, "dds_data_writer_reliable_cache_"))) {
                any = true;
            }
            break;
        }
        case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID: {
            auto &d = s->value._u.data_reader;
            any = add_group(d.cache_statistics, QEL_NEW_FN(ReaderCacheStatistics),
                            metric_enabled(r, "dds_data_reader_cache_"));
            if (add_group(d.protocol_statistics, QEL_NEW_FN(ReaderProtocolStatistics),
                          metric_enabled(r, "dds_data_reader_protocol_"))) {
                d.protocol_statistics->received_samples = (DDS_LongLong)v.samples;
                any = true;
            }
            break;
        }
        default: break;  // no statistics group of ours
        }
        if (any) (void)DDS_DataWriter_write_untypedI(w, s, nullptr);
    }
    DDS_Monitoring_PeriodicPluginSupport_destroy_data(s);
}

void Agent::publish_logs()
{
    size_t n = 0;
    {
        std::lock_guard<std::mutex> g(log_mutex_);
        while (log_count_ > 0 && n < kLogBatchMax) {
            log_batch_[n++] = log_ring_[log_first_];
            log_first_ = (log_first_ + 1) % kLogRingSize;
            --log_count_;
        }
    }
    if (n == 0) return;
    DDS_Monitoring_Logging *s = DDS_Monitoring_LoggingPluginSupport_create_data();
    if (s == nullptr) return;
    set_guid(s->guid, app_guid_);
    s->messages = static_cast<DDS_Monitoring_LoggingMessageSeq *>(std::calloc(1, sizeof(DDS_Monitoring_LoggingMessageSeq)));
    if (s->messages != nullptr && DDS_Monitoring_LoggingMessageSeq_initialize(s->messages) &&
        DDS_Monitoring_LoggingMessageSeq_ensure_length(s->messages, (DDS_Long)n, (DDS_Long)n)) {
        for (size_t i = 0; i < n; ++i) {
            const LogSlot &slot = log_batch_[i];
            DDS_Monitoring_LoggingMessage *m = DDS_Monitoring_LoggingMessageSeq_get_reference(s->messages, (DDS_Long)i);
            m->facility = slot.facility;
            m->severity = static_cast<DDS_Monitoring_SyslogVerbosity>(slot.severity);
            m->timestamp.sec = slot.sec;
            m->timestamp.nanosec = slot.nanosec;
            DDS_String_replace(&m->text, slot.text);
            // The tag the collector files the line under: the module's name.
            DDS_Monitoring_StructuredDataMapEntrySeq_ensure_length(&m->structured_data, 1, 1);
            DDS_Monitoring_StructuredDataMapEntry *sd =
                DDS_Monitoring_StructuredDataMapEntrySeq_get_reference(&m->structured_data, 0);
            DDS_String_replace(&sd->key, "Veltrox");
            DDS_Monitoring_NameValuePairSeq_ensure_length(&sd->parameters, 1, 1);
            DDS_Monitoring_NameValuePair *p = DDS_Monitoring_NameValuePairSeq_get_reference(&sd->parameters, 0);
            DDS_String_replace(&p->name, "category");
            DDS_String_replace(&p->value, slot.module);
        }
        (void)DDS_DataWriter_write_untypedI(QEL_MonitoringWriterEntities_get_logging_writer(writers_), s, nullptr);
    }
    DDS_Monitoring_LoggingPluginSupport_destroy_data(s);
}

// ---- commands from the collector ----------------------------------------------------------------

bool Agent::metric_enabled(const Resource &r, const char *prefix) const
{
    // A statistics group is sent while any metric of it is enabled.
    const size_t n = std::strlen(prefix);
    for (DDS_UnsignedLong id : r.enabled) {
        for (size_t i = 0; i < g_metric_count; ++i) {
            if (g_metrics[i].id == id && std::strncmp(g_metrics[i].name, prefix, n) == 0) return true;
        }
    }
    return false;
}

// The log tap takes, per service kind, the levels both collected and forwarded for the kind's
// facility: a message is forwarded only when its level is collected (there is no local log store
// here, so a message collected and not forwarded goes nowhere, and collecting more than is
// forwarded would only cost).
void Agent::apply_log_levels()
{
    if (tap_ == nullptr) return;
    for (DDS_Long kind = 0; kind < QEL_LOG_SERVICE_KIND_MAX; ++kind) {
        const int f = facility_index(facility_of(kind));
        const int i = f >= 0 ? f : 0;
        (void)QELLogTap_setMask(tap_, kind, log_bits_of_level(forwarding_[i] & collection_[i]));
    }
}

void Agent::handle_requests()
{
    if (request_reader_ == nullptr) return;
    // At most 16 batches of 64 per turn, so a flood does not stall the agent's other work.
    for (int batch = 0; batch < 16; ++batch) {
        const DDS_Long n = qelmonitoring::take_samples(request_reader_, 64, [this](void *sample, const DDS_SampleInfo &info) {
            if (info.valid_data) handle_command(*static_cast<const DDS_Monitoring_ServiceRequest *>(sample), info);
        });
        if (n < 64) return;
    }
}

void Agent::handle_command(const DDS_Monitoring_ServiceRequest &request, const DDS_SampleInfo &info)
{
    // Requests of other services and commands to other applications are not ours.
    if (request.service_id != DDS_Monitoring_MONITORING_COMMAND_SERVICE_ID ||
        std::memcmp(request.instance_id.value, app_guid_.data(), 16) != 0) {
        return;
    }
    const std::string sender = qelmonitoring::guid_text(info.source_guid.value);
    auto drop = [&](const std::string &why) {
        const std::string text = "monitoring command from " + sender + " dropped: " + why;
        QELLog_warn(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_AGENT, &QEL_LOG_ANY_s, text.c_str());
    };
    const DDS_Long length = DDS_OctetSeq_get_length(&request.request_body);
    if (length <= 0 || (size_t)length > qelmonitoring::kCommandBodyMax) {
        drop("body of " + std::to_string(length) + " bytes");
        return;
    }
    DDS_Monitoring_MonitoringCommand *cmd = DDS_Monitoring_MonitoringCommandPluginSupport_create_data();
    if (cmd == nullptr) return;
    std::string why;
    if (!DDS_Monitoring_MonitoringCommandPlugin_deserialize_from_cdr_buffer(
            cmd, reinterpret_cast<const char *>(request.request_body._contiguous_buffer), (DDS_UnsignedLong)length)) {
        drop("the body does not decode");
    } else if (!check_command(*cmd, why)) {
        drop(why);
    } else {
        // A command sent again (its acknowledgment was lost) is acknowledged again, not re-applied.
        const Handled *seen = nullptr;
        for (const Handled &h : handled_) {
            if (h.id == cmd->command_id) seen = &h;
        }
        if (seen != nullptr) {
            acknowledge(seen->id, seen->code, seen->message);
        } else {
            apply_command(*cmd);
            if (handled_.size() == kRecentCommands) handled_.pop_front();
            handled_.push_back({cmd->command_id, QEL_MONITORING_COMMAND_OK, ""});
            acknowledge(cmd->command_id, QEL_MONITORING_COMMAND_OK, "");
        }
    }
    DDS_Monitoring_MonitoringCommandPluginSupport_destroy_data(cmd);
}

// Everything in a command from the network is checked before any of it is applied.
bool Agent::check_command(const DDS_Monitoring_MonitoringCommand &cmd, std::string &why) const
{
    const DDS_Monitoring_CommandValue &v = cmd.value;
    switch (v._d) {
    case DDS_Monitoring_METRIC_SET_COMMAND:
    case DDS_Monitoring_METRIC_UPDATE_COMMAND: {
        const DDS_Long n = DDS_Monitoring_ResourceMetricCommandSeq_get_length(&v._u.metrics);
        if (n > DDS_Monitoring_COMMAND_MAX_RESOURCES) {
            why = "more than 8192 resources";
            return false;
        }
        for (DDS_Long i = 0; i < n; ++i) {
            const DDS_Monitoring_ResourceMetricCommand &r = v._u.metrics._contiguous_buffer[i];
            if (DDS_UnsignedLongSeq_get_length(&r.subscribe) > DDS_Monitoring_COMMAND_MAX_METRICS ||
                DDS_UnsignedLongSeq_get_length(&r.unsubscribe) > DDS_Monitoring_COMMAND_MAX_METRICS) {
                why = "more than 256 metric ids for a resource";
                return false;
            }
        }
        return true;
    }
    case DDS_Monitoring_OBSERVABLE_COMMAND: {
        const DDS_Long n = DDS_Monitoring_ResourceObservableCommandSeq_get_length(&v._u.observables);
        if (n > DDS_Monitoring_COMMAND_MAX_RESOURCES) {
            why = "more than 8192 resources";
            return false;
        }
        for (DDS_Long i = 0; i < n; ++i) {
            if (DDS_UnsignedLongSeq_get_length(&v._u.observables._contiguous_buffer[i].observables) >
                DDS_Monitoring_COMMAND_MAX_OBSERVABLES) {
                why = "more than 256 observable ids for a resource";
                return false;
            }
        }
        return true;
    }
    case DDS_Monitoring_LOGGING_COLLECTION_COMMAND:
    case DDS_Monitoring_LOGGING_FORWARDING_COMMAND: {
        const DDS_Long n = DDS_Monitoring_LoggingSettingSeq_get_length(&v._u.logging);
        if (n > DDS_Monitoring_COMMAND_MAX_LOGGING_SETTINGS) {
            why = "more than 16 logging settings";
            return false;
        }
        for (DDS_Long i = 0; i < n; ++i) {
            const DDS_Monitoring_LoggingSetting &st = v._u.logging._contiguous_buffer[i];
            if (!qelmonitoring::valid_facility(st.facility)) {
                why = "facility " + std::to_string(st.facility) + " is not one of 1, 10, 22, 23";
                return false;
            }
            if (!qelmonitoring::valid_verbosity(st.verbosity)) {
                why = "verbosity " + std::to_string(st.verbosity) + " is not a log level";
                return false;
            }
        }
        return true;
    }
    default: why = "unknown command kind " + std::to_string(v._d); return false;
    }
}

void Agent::apply_command(const DDS_Monitoring_MonitoringCommand &cmd)
{
    const DDS_Monitoring_CommandValue &v = cmd.value;
    switch (v._d) {
    case DDS_Monitoring_METRIC_SET_COMMAND:
    case DDS_Monitoring_METRIC_UPDATE_COMMAND: {
        const bool update = v._d == DDS_Monitoring_METRIC_UPDATE_COMMAND;
        for (DDS_Long i = 0; i < DDS_Monitoring_ResourceMetricCommandSeq_get_length(&v._u.metrics); ++i) {
            const DDS_Monitoring_ResourceMetricCommand &c = v._u.metrics._contiguous_buffer[i];
            Resource *r = const_cast<Resource *>(find(c.guid));
            if (r == nullptr) continue;  // gone since the collector saw it
            // Only ids of the resource's own class count.
            const std::vector<DDS_UnsignedLong> own = enabled_metrics(r->class_id);
            auto is_own = [&](DDS_UnsignedLong id) { return std::find(own.begin(), own.end(), id) != own.end(); };
            std::set<DDS_UnsignedLong> enabled;
            if (update) enabled.insert(r->enabled.begin(), r->enabled.end());
            for (DDS_Long k = 0; k < DDS_UnsignedLongSeq_get_length(&c.subscribe); ++k) {
                if (is_own(c.subscribe._contiguous_buffer[k])) enabled.insert(c.subscribe._contiguous_buffer[k]);
            }
            if (update) {
                for (DDS_Long k = 0; k < DDS_UnsignedLongSeq_get_length(&c.unsubscribe); ++k) {
                    enabled.erase(c.unsubscribe._contiguous_buffer[k]);
                }
            }
            r->enabled.assign(enabled.begin(), enabled.end());
            publish_metric_selection(*r);
        }
        break;
    }
    case DDS_Monitoring_OBSERVABLE_COMMAND:
        for (DDS_Long i = 0; i < DDS_Monitoring_ResourceObservableCommandSeq_get_length(&v._u.observables); ++i) {
            const DDS_Monitoring_ResourceObservableCommand &c = v._u.observables._contiguous_buffer[i];
            const Resource *r = find(c.guid);
            if (r != nullptr && DDS_UnsignedLongSeq_get_length(&c.observables) > 0) publish_snapshot(*r);
        }
        break;
    case DDS_Monitoring_LOGGING_COLLECTION_COMMAND:
    case DDS_Monitoring_LOGGING_FORWARDING_COMMAND: {
        DDS_UnsignedLong *levels = v._d == DDS_Monitoring_LOGGING_FORWARDING_COMMAND ? forwarding_ : collection_;
        for (DDS_Long i = 0; i < DDS_Monitoring_LoggingSettingSeq_get_length(&v._u.logging); ++i) {
            const DDS_Monitoring_LoggingSetting &st = v._u.logging._contiguous_buffer[i];
            levels[facility_index(st.facility)] = st.verbosity;
        }
        apply_log_levels();
        publish_snapshot(*resources_[app_guid_]);  // the new levels, as the collector reads them
        break;
    }
    default: break;
    }
}

void Agent::acknowledge(DDS_UnsignedLongLong id, DDS_Long code, const std::string &message)
{
    DDS_Monitoring_MonitoringCommandAck ack;
    DDS_Monitoring_MonitoringCommandAck_initialize(&ack);
    ack.command_id = id;
    ack.code = code;
    DDS_String_replace(&ack.message, message.substr(0, 255).c_str());
    DDS_UnsignedLong size = 0;
    std::vector<char> body;
    if (DDS_Monitoring_MonitoringCommandAckPlugin_serialize_to_cdr_buffer(nullptr, &size, &ack) && size > 0) {
        body.resize(size);
        if (!DDS_Monitoring_MonitoringCommandAckPlugin_serialize_to_cdr_buffer(body.data(), &size, &ack)) body.clear();
    }
    DDS_Monitoring_MonitoringCommandAck_finalize(&ack);
    DDS_Monitoring_ServiceRequest *r = DDS_Monitoring_ServiceRequestPluginSupport_create_data();
    if (r == nullptr || body.empty()) {
        if (r != nullptr) DDS_Monitoring_ServiceRequestPluginSupport_destroy_data(r);
        return;
    }
    r->service_id = DDS_Monitoring_MONITORING_COMMAND_ACK_SERVICE_ID;
    set_guid(r->instance_id, app_guid_);
    DDS_OctetSeq_from_array(&r->request_body, reinterpret_cast<const DDS_Octet *>(body.data()), (DDS_Long)size);
    if (DDS_DataWriter_write_untypedI(request_writer_, r, nullptr) != DDS_RETCODE_OK) {
        QELLog_warn(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_AGENT, &QEL_LOG_FAILED_TO_POST_TEMPLATE,
                    "monitoring command acknowledgment");
    }
    DDS_Monitoring_ServiceRequestPluginSupport_destroy_data(r);
}

void Agent::run()
{
    // What this thread logs, and what the DDS layer logs while it publishes, is not forwarded.
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_TRUE);
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::seconds(policy_.period.sec) + std::chrono::nanoseconds(policy_.period.nanosec);
    auto next_periodic = clock::now() + period;
    DDS_DataWriter *event_writer = QEL_MonitoringWriterEntities_get_event_writer(writers_);
    bool stopping = false;
    while (!stopping) {
        std::deque<Op> ops;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait_for(g, std::chrono::milliseconds(50), [this] { return stopping_ || !ops_.empty(); });
            ops.swap(ops_);
            stopping = stopping_;
        }
        // A newly matched event reader (a collector started late) gets the whole state first,
        // once the readers matching with it have matched too.
        DDS_PublicationMatchedStatus matched{};
        if (DDS_DataWriter_get_publication_matched_status(event_writer, &matched) == DDS_RETCODE_OK &&
            matched.total_count != matched_seen_) {
            matched_seen_ = matched.total_count;
            matched_changed_ = clock::now();
        }
        if (matched_seen_ > matched_total_ && clock::now() - matched_changed_ >= kMatchSettle) {
            matched_total_ = matched_seen_;
            publish_full_state();
        }
        for (Op &op : ops) apply(op);
        handle_requests();
        publish_logs();
        if (clock::now() >= next_periodic) {
            next_periodic = clock::now() + period;
            publish_periodic();
        }
        // The end of the pass: what its writes left in the writers' packets goes out now.
        QEL_MonitoringWriterEntities_flush(writers_);
    }
    std::deque<Op> rest;
    {
        std::lock_guard<std::mutex> g(mutex_);
        rest.swap(ops_);
    }
    for (Op &op : rest) apply(op);
    publish_logs();
    if (announced_) {
        // A reader that matched while the matching was settling gets the whole state before the
        // deletion, as it would have a little later.
        DDS_PublicationMatchedStatus matched{};
        if (DDS_DataWriter_get_publication_matched_status(event_writer, &matched) == DDS_RETCODE_OK &&
            matched.total_count > matched_total_) {
            matched_total_ = matched.total_count;
            publish_full_state();
        }
        publish_deletion(app_guid_);
    }
    QEL_MonitoringWriterEntities_flush(writers_);
    const DDS_Duration_t wait{2, 0};
    (void)DDS_DataWriter_wait_for_acknowledgments(event_writer, &wait);
    (void)DDS_DataWriter_wait_for_acknowledgments(QEL_MonitoringWriterEntities_get_logging_writer(writers_), &wait);
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_FALSE);
}

void stop_at_exit()
{
    std::lock_guard<std::mutex> g(g_agent_mutex);
    if (g_agent != nullptr) {
        g_agent->stop();
        delete g_agent;
        g_agent = nullptr;
    }
}

}  // namespace

extern "C" {

// Called by the DDS layer at the first monitored participant, and at the first after every stop
// (see vesk/dds/observer.h).
QELMONITORING_API DDS_Boolean QEL_MonitoringAgent_startI(const DDS_MonitoringQosPolicy *policy)
{
    if (policy == nullptr) return DDS_BOOLEAN_FALSE;
    std::lock_guard<std::mutex> g(g_agent_mutex);
    if (g_agent != nullptr) return DDS_BOOLEAN_TRUE;
    auto *a = new (std::nothrow) Agent(*policy);
    if (a == nullptr || !a->start()) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_AGENT, &QEL_LOG_CREATION_FAILURE_s,
                     "monitoring agent");
        delete a;
        return DDS_BOOLEAN_FALSE;
    }
    g_agent = a;
    // An orderly exit publishes the application's deletion (registered once: the agent is started
    // again after every stop).
    static bool exit_handler = false;
    if (!exit_handler) {
        exit_handler = true;
        std::atexit(stop_at_exit);
    }
    return DDS_BOOLEAN_TRUE;
}

// Stops the agent now (publishing the application's deletion); the next monitored participant
// starts another one, with an application of its own.
QELMONITORING_API void QEL_MonitoringAgent_stopI(void) { stop_at_exit(); }

}  // extern "C"
