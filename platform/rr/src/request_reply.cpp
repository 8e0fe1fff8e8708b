// Request-reply: requesters and repliers over the platform's DDS entities, correlating replies
// by a partition per requester (named from its request writer's GUID) and by the requests' source
// timestamps.
#include "vesk/rr/request_reply.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/content_filter.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cinttypes>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/xml/qos.h"

QEL_LOG_MODULE_DEFINE(RR_g_logModule, "QELVELTROXMSGC", 0x2C0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE);

namespace {

void rr_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rr_fail(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    QELLog_error(&RR_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, text);
}

#define RR_FAIL(...) rr_fail(__VA_ARGS__)

std::string topic_name(const char *given, const char *service, const char *suffix)
{
    if (given != nullptr) {
        return given;
    }
    return std::string(service != nullptr ? service : "") + suffix;
}

// Finds the participant's topic of that name or makes one; *owned tells which.
DDS_Topic *assert_topic(DDS_DomainParticipant *p, const std::string &name, const char *type, bool *owned)
{
    *owned = false;
    DDS_Topic *t = DDS_DomainParticipant_find_topicI(p, name.c_str());
    if (t != nullptr) {
        if (strcmp(DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescription(t)), type) != 0) {
            RR_FAIL("topic \"%s\" exists with another type", name.c_str());
            return nullptr;
        }
        return t;
    }
    t = DDS_DomainParticipant_create_topic(p, name.c_str(), type, nullptr, nullptr, 0);
    if (t == nullptr) {
        RR_FAIL("create topic \"%s\" of type \"%s\"", name.c_str(), type);
        return nullptr;
    }
    *owned = true;
    return t;
}

void default_writer_qos(DDS_DomainParticipant *p, const DDS_DataWriterQos *given, DDS_DataWriterQos *q)
{
    if (given != nullptr) {
        DDS_DataWriterQos_copy(q, given);
        return;
    }
    DDS_DomainParticipant_get_default_datawriter_qos(p, q);
    q->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
}

void default_reader_qos(DDS_DomainParticipant *p, const DDS_DataReaderQos *given, DDS_DataReaderQos *q)
{
    if (given != nullptr) {
        DDS_DataReaderQos_copy(q, given);
        return;
    }
    DDS_DomainParticipant_get_default_datareader_qos(p, q);
    q->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
}

DDS_ReturnCode_t take_or_read(DDS_DataReader *r, bool take, void ***samples, DDS_SampleInfoSeq *infos, DDS_Long max)
{
    return DDS_DataReader_read_or_take_untypedI(r, take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, samples, infos,
                                                max, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, nullptr);
}

// Number of samples with data the reader holds.
DDS_Long available(DDS_DataReader *r)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (take_or_read(r, false, &samples, &infos, DDS_LENGTH_UNLIMITED) != DDS_RETCODE_OK) {
        return 0;
    }
    DDS_Long n = 0;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
            n++;
        }
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    return n;
}

// Waits (wait-set on a read condition of the reader) until it holds min_count samples.
bool wait_for(DDS_DataReader *r, DDS_WaitSet *ws, DDS_Long min_count, const DDS_Duration_t *timeout)
{
    using clock = std::chrono::steady_clock;
    const bool infinite = timeout == nullptr || timeout->sec == DDS_DURATION_INFINITE_SEC;
    const clock::time_point end =
        infinite ? clock::time_point::max()
                 : clock::now() + std::chrono::seconds(timeout->sec) + std::chrono::nanoseconds(timeout->nanosec);
    DDS_ConditionSeq active = {nullptr, 0, 0};
    bool ok = false;
    for (;;) {
        if (available(r) >= (min_count > 0 ? min_count : 1)) {
            ok = true;
            break;
        }
        const clock::time_point now = clock::now();
        if (now >= end) {
            break;
        }
        // Wake at least every 100 ms: a read condition stays triggered while read samples
        // are kept, so the count is checked again rather than trusted.
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now);
        if (left > std::chrono::milliseconds(100)) {
            left = std::chrono::milliseconds(100);
        }
        const DDS_Duration_t d = {(DDS_Long)(left.count() / 1000000000), (DDS_UnsignedLong)(left.count() % 1000000000)};
        if (DDS_WaitSet_wait(ws, &active, &d) == DDS_RETCODE_OK) {
            std::this_thread::yield();
        }
    }
    free(active._contiguous_buffer);
    return ok;
}

bool guid_from_handle(DDS_Entity *e, DDS_GUID_t *g)
{
    const DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(e);
    if (!h.isValid) {
        return false;
    }
    DDS_GUID_from_instance_handle(g, &h);
    return true;
}

// Incompatible QoS between a replier and a requester: nothing matches, so it is logged where it
// is found.
void log_incompatible(const char *endpoint, DDS_Topic *topic, const char *callback, DDS_QosPolicyId_t policy)
{
    char text[512];
    snprintf(text, sizeof text, "%s (Topic: %s) received %s -> lastPolicyId=%d lastPolicy=%s", endpoint,
             topic != nullptr ? DDS_TopicDescription_get_name(DDS_Topic_as_topicdescription(topic)) : "?", callback,
             static_cast<int>(policy), DDS_QosPolicyId_to_string(policy));
    QELLog_local(&RR_g_logModule, 1, &QEL_LOG_ANY_s, text);
}

void on_offered_incompatible_qos(void *, DDS_DataWriter *writer, const DDS_OfferedIncompatibleQosStatus *status)
{
    log_incompatible("reply DataWriter", DDS_DataWriter_get_topic(writer), "onOfferedIncompatibleQos",
                     status->last_policy_id);
}

void on_requested_incompatible_qos(void *, DDS_DataReader *reader, const DDS_RequestedIncompatibleQosStatus *status)
{
    DDS_TopicDescription *td = DDS_DataReader_get_topicdescription(reader);
    char text[512];
    snprintf(text, sizeof text, "request DataReader (Topic: %s) received onRequestedIncompatibleQos -> lastPolicyId=%d lastPolicy=%s",
             td != nullptr ? DDS_TopicDescription_get_name(td) : "?", static_cast<int>(status->last_policy_id),
             DDS_QosPolicyId_to_string(status->last_policy_id));
    QELLog_local(&RR_g_logModule, 1, &QEL_LOG_ANY_s, text);
}

} // namespace

// A request waiting for its reply: its identity and the source timestamp it was written with,
// which the replier writes its reply with.
struct PendingRequest {
    DDS_SampleIdentity_t id;
    DDS_Time_t stamp;
};

static bool same_time(const DDS_Time_t &a, const DDS_Time_t &b) { return a.sec == b.sec && a.nanosec == b.nanosec; }

static bool same_identity(const DDS_SampleIdentity_t &a, const DDS_SampleIdentity_t &b)
{
    return DDS_GUID_equals(&a.writer_guid, &b.writer_guid) && a.sequence_number.high == b.sequence_number.high &&
           a.sequence_number.low == b.sequence_number.low;
}

// A source timestamp later than the previous one of this requester: each request's is unique.
static DDS_Time_t unique_stamp(DDS_Time_t *last)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    DDS_Time_t t{ns / 1000000000LL, static_cast<DDS_UnsignedLong>(ns % 1000000000LL)};
    if (t.sec < last->sec || (t.sec == last->sec && t.nanosec <= last->nanosec)) {
        t = *last;
        if (++t.nanosec >= 1000000000u) {
            t.nanosec = 0;
            t.sec++;
        }
    }
    *last = t;
    return t;
}

struct QEL_Veltrox_Requester {
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *request_topic = nullptr;
    DDS_Topic *reply_topic = nullptr;
    bool own_request_topic = false;
    bool own_reply_topic = false;
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    DDS_Subscriber *subscriber = nullptr; // own, in the reply partition
    DDS_DataReader *reader = nullptr;
    DDS_ReadCondition *condition = nullptr;
    DDS_WaitSet *waitset = nullptr;
    DDS_GUID_t guid{};
    std::mutex mutex;
    DDS_SequenceNumber_t next_sn{0, 1};
    std::deque<PendingRequest> pending; // sent, reply not taken yet
    DDS_Time_t last_stamp{0, 0};
};

struct ReplyWriter {
    DDS_Publisher *publisher = nullptr;
    DDS_DataWriter *writer = nullptr;
    uint64_t lastUse = 0; // the replier's use counter when it last sent a reply
    size_t held = 0;      // replies held for this requester's reply reader
    int writing = 0;      // writes on this writer in progress outside the replier's mutex
};

// A reply whose requester's reply reader was not matched yet when it was sent: a copy, written by
// the replier's sender thread once that reader is matched, and dropped at its deadline or once the
// requester has gone.
struct HeldReply {
    std::string partition;
    void *sample = nullptr; // made by the reply type's codec
    bool stamped = false;
    DDS_Time_t stamp{0, 0};
    DDS_GUID_t request_writer{};
    std::chrono::steady_clock::time_point deadline;
};

struct QEL_Veltrox_Replier {
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *request_topic = nullptr;
    DDS_ContentFilteredTopic *request_filter = nullptr; // read through when the caller named one
    DDS_Topic *reply_topic = nullptr;
    bool own_request_topic = false;
    bool own_reply_topic = false;
    DDS_Subscriber *subscriber = nullptr;
    DDS_DataReader *reader = nullptr;
    DDS_ReadCondition *condition = nullptr;
    DDS_WaitSet *waitset = nullptr;
    DDS_DataWriterQos writer_qos = DDS_DataWriterQos_INITIALIZER;
    std::mutex mutex;
    std::map<std::string, ReplyWriter> writers; // by partition name
    uint64_t uses = 0;
    DDS_DataWriter *last = nullptr;
    // Source timestamps of taken requests by identity, echoed on their replies (the oldest go
    // first beyond QEL_VELTROX_REPLIER_STAMPS_MAX unanswered requests).
    std::deque<PendingRequest> stamps;
    DDS_SequenceNumber_t next_local_sn{0, 0};
    // Replies held for their requesters' reply readers, in the order they were sent (mutex), and
    // the thread that sends them, started with the first. The reply writers' matched listener
    // wakes it through wake_mutex, a leaf lock: nothing else is taken while it is held.
    const VESK_TypeCodec *reply_codec = nullptr;
    std::deque<HeldReply> held;
    std::thread sender;
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool woken = false;    // wake_mutex
    bool deleting = false; // wake_mutex: send what is held (each until its deadline), then end
};

extern "C" {

void QEL_Veltrox_reply_partition_name(const DDS_GUID_t *g, char *buffer)
{
    char *p = buffer + sprintf(buffer, "%s", QEL_VELTROX_REPLY_PARTITION_PREFIX);
    for (int i = 0; i < 16; i++) {
        p += sprintf(p, "%02X", g->value[i]);
    }
}

// ---- requester ---------------------------------------------------------------------------------
DDS_ReturnCode_t QEL_Veltrox_Requester_delete(QEL_Veltrox_Requester *self)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_DomainParticipant *p = self->participant;
    if (self->waitset != nullptr) {
        if (self->condition != nullptr) {
            DDS_WaitSet_detach_condition(self->waitset, DDS_ReadCondition_as_condition(self->condition));
        }
        DDS_WaitSet_delete(self->waitset);
    }
    if (self->condition != nullptr) {
        DDS_DataReader_delete_readcondition(self->reader, self->condition);
    }
    if (self->subscriber != nullptr) {
        DDS_Subscriber_delete_contained_entities(self->subscriber);
        DDS_DomainParticipant_delete_subscriber(p, self->subscriber);
    }
    if (self->writer != nullptr) {
        DDS_Publisher_delete_datawriter(self->publisher, self->writer);
    }
    if (self->own_reply_topic) {
        DDS_DomainParticipant_delete_topic(p, self->reply_topic);
    }
    if (self->own_request_topic) {
        DDS_DomainParticipant_delete_topic(p, self->request_topic);
    }
    delete self;
    return DDS_RETCODE_OK;
}

// Checks the entity parameters, allocates a requester or replier and asserts its request and reply
// topics. Returns null when the parameters are incomplete or memory is short; a topic that could
// not be asserted is left null for the caller to clean up with its own delete function.
extern "C++" {
template <typename Entity>
Entity *new_with_topics(const QEL_Veltrox_EntityParams *params, const char *kind)
{
    if (params == nullptr || params->participant == nullptr || params->request_type_name == nullptr ||
        params->reply_type_name == nullptr || (params->service_name == nullptr &&
                                               (params->request_topic_name == nullptr || params->reply_topic_name == nullptr))) {
        RR_FAIL("create %s: participant, type names and a service or topic names are needed", kind);
        return nullptr;
    }
    auto *self = new (std::nothrow) Entity;
    if (self == nullptr) {
        RR_FAIL("create %s: out of memory", kind);
        return nullptr;
    }
    DDS_DomainParticipant *p = params->participant;
    self->participant = p;
    self->request_topic = assert_topic(p, topic_name(params->request_topic_name, params->service_name, "Request"),
                                       params->request_type_name, &self->own_request_topic);
    self->reply_topic = self->request_topic == nullptr
                            ? nullptr
                            : assert_topic(p, topic_name(params->reply_topic_name, params->service_name, "Reply"),
                                           params->reply_type_name, &self->own_reply_topic);
    return self;
}
}

QEL_Veltrox_Requester *QEL_Veltrox_Requester_new(const QEL_Veltrox_EntityParams *params)
{
    auto *self = new_with_topics<QEL_Veltrox_Requester>(params, "requester");
    if (self == nullptr) {
        return nullptr;
    }
    DDS_DomainParticipant *p = params->participant;
    if (self->reply_topic == nullptr) {
        QEL_Veltrox_Requester_delete(self);
        return nullptr;
    }
    self->publisher = params->publisher != nullptr ? params->publisher : DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    default_writer_qos(p, params->datawriter_qos, &wq);
    self->writer = DDS_Publisher_create_datawriter(self->publisher, self->request_topic, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    if (self->writer == nullptr || !guid_from_handle(DDS_DataWriter_as_entity(self->writer), &self->guid)) {
        RR_FAIL("create requester: request writer");
        QEL_Veltrox_Requester_delete(self);
        return nullptr;
    }
    // The reply subscriber listens in this requester's own partition.
    char partition[64];
    QEL_Veltrox_reply_partition_name(&self->guid, partition);
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(p, &sq);
    const char *names[1] = {partition};
    DDS_PartitionQosPolicy_set_names(&sq.partition, names, 1);
    self->subscriber = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    default_reader_qos(p, params->datareader_qos, &rq);
    self->reader = self->subscriber != nullptr ? DDS_Subscriber_create_datareader(
                                                     self->subscriber, DDS_Topic_as_topicdescription(self->reply_topic),
                                                     &rq, nullptr, 0)
                                               : nullptr;
    DDS_DataReaderQos_finalize(&rq);
    if (self->reader == nullptr) {
        RR_FAIL("create requester: reply reader in partition %s", partition);
        QEL_Veltrox_Requester_delete(self);
        return nullptr;
    }
    self->condition = DDS_DataReader_create_readcondition(self->reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                          DDS_ANY_INSTANCE_STATE);
    self->waitset = DDS_WaitSet_new();
    if (self->condition == nullptr || self->waitset == nullptr ||
        DDS_WaitSet_attach_condition(self->waitset, DDS_ReadCondition_as_condition(self->condition)) != DDS_RETCODE_OK) {
        RR_FAIL("create requester: wait-set");
        QEL_Veltrox_Requester_delete(self);
        return nullptr;
    }
    return self;
}

DDS_ReturnCode_t QEL_Veltrox_Requester_send_request_w_params(QEL_Veltrox_Requester *self, const void *request,
                                                             DDS_WriteParams_t *params)
{
    if (self == nullptr || request == nullptr) {
        RR_FAIL("send request: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    DDS_SampleIdentity_t id;
    id.writer_guid = self->guid;
    id.sequence_number = self->next_sn;
    DDS_Time_t stamp = unique_stamp(&self->last_stamp);
    DDS_ReturnCode_t rc;
    if (params != nullptr) {
        // A timestamp of the caller is kept (and correlates only when it is unique).
        if (params->source_timestamp.sec >= 0 && !(params->source_timestamp.sec == 0 && params->source_timestamp.nanosec == 0)) {
            stamp = params->source_timestamp;
        } else {
            params->source_timestamp = stamp;
        }
        rc = DDS_DataWriter_write_w_params_untypedI(self->writer, request, params);
    } else {
        rc = DDS_DataWriter_write_w_timestamp_untypedI(self->writer, request, &DDS_HANDLE_NIL, &stamp);
    }
    if (rc != DDS_RETCODE_OK) {
        RR_FAIL("send request: write - Return code = %d", (int)rc);
        return rc;
    }
    if (++self->next_sn.low == 0) {
        self->next_sn.high++;
    }
    self->pending.push_back(PendingRequest{id, stamp});
    if (params != nullptr) {
        params->identity = id;
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t QEL_Veltrox_Requester_send_request(QEL_Veltrox_Requester *self, const void *request,
                                                    DDS_SampleIdentity_t *identity)
{
    if (self == nullptr || request == nullptr) {
        RR_FAIL("send request: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    DDS_SampleIdentity_t id;
    id.writer_guid = self->guid;
    id.sequence_number = self->next_sn;
    const DDS_Time_t stamp = unique_stamp(&self->last_stamp);
    const DDS_ReturnCode_t rc = DDS_DataWriter_write_w_timestamp_untypedI(self->writer, request, &DDS_HANDLE_NIL, &stamp);
    if (rc != DDS_RETCODE_OK) {
        RR_FAIL("send request: write - Return code = %d", (int)rc);
        return rc;
    }
    if (++self->next_sn.low == 0) {
        self->next_sn.high++;
    }
    self->pending.push_back(PendingRequest{id, stamp});
    if (identity != nullptr) {
        *identity = id;
    }
    return DDS_RETCODE_OK;
}

// Takes or reads replies and gives each its request's identity (the n-th reply answers the
// n-th request still waiting).
static DDS_ReturnCode_t requester_get(QEL_Veltrox_Requester *self, bool take, void ***replies, DDS_SampleInfoSeq *infos,
                                      DDS_Long max_count)
{
    if (self == nullptr || replies == nullptr || infos == nullptr) {
        RR_FAIL("take replies: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    const DDS_ReturnCode_t rc = take_or_read(self->reader, take, replies, infos, max_count);
    if (rc != DDS_RETCODE_OK) {
        return rc;
    }
    // A reply carries the source timestamp of its request; a reply without a known one (from a
    // replier that does not echo it) answers the oldest request not matched otherwise.
    std::vector<bool> matched(self->pending.size(), false);
    std::vector<DDS_SampleInfo *> unstamped;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(infos); i++) {
        DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(infos, i);
        if (!info->valid_data) {
            continue;
        }
        bool found = false;
        for (size_t j = 0; j < self->pending.size() && !found; j++) {

            if (!matched[j] && same_time(self->pending[j].stamp, info->source_timestamp)) {
                matched[j] = true;
                found = true;
                info->related_original_publication_virtual_guid = self->pending[j].id.writer_guid;
                info->related_original_publication_virtual_sequence_number = self->pending[j].id.sequence_number;
            }
        }
        if (!found) {
            unstamped.push_back(info);
        }
    }
    size_t next = 0;
    for (DDS_SampleInfo *info : unstamped) {
        while (next < matched.size() && matched[next]) {
            next++;
        }
        DDS_SampleIdentity_t id = DDS_UNKNOWN_SAMPLE_IDENTITY;
        if (next < matched.size()) {
            id = self->pending[next].id;
            matched[next] = true;
        }
        info->related_original_publication_virtual_guid = id.writer_guid;
        info->related_original_publication_virtual_sequence_number = id.sequence_number;
    }
    if (take) {
        std::deque<PendingRequest> left;
        for (size_t j = 0; j < self->pending.size(); j++) {
            if (!matched[j]) {
                left.push_back(self->pending[j]);
            }
        }
        self->pending.swap(left);
    }
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t QEL_Veltrox_Requester_take_replies(QEL_Veltrox_Requester *self, void ***replies, DDS_SampleInfoSeq *infos,
                                                    DDS_Long max_count)
{
    return requester_get(self, true, replies, infos, max_count);
}

DDS_ReturnCode_t QEL_Veltrox_Requester_read_replies(QEL_Veltrox_Requester *self, void ***replies, DDS_SampleInfoSeq *infos,
                                                    DDS_Long max_count)
{
    return requester_get(self, false, replies, infos, max_count);
}

DDS_ReturnCode_t QEL_Veltrox_Requester_receive_replies(QEL_Veltrox_Requester *self, void ***replies, DDS_SampleInfoSeq *infos,
                                                       DDS_Long min_count, DDS_Long max_count, const DDS_Duration_t *timeout)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!wait_for(self->reader, self->waitset, min_count, timeout)) {
        return DDS_RETCODE_TIMEOUT;
    }
    return requester_get(self, true, replies, infos, max_count);
}

// The request is still waiting for its reply.
static bool is_front(QEL_Veltrox_Requester *self, const DDS_SampleIdentity_t *id)
{
    std::lock_guard<std::mutex> g(self->mutex);
    for (const PendingRequest &p : self->pending) {
        if (same_identity(p.id, *id)) {
            return true;
        }
    }
    return false;
}

DDS_ReturnCode_t QEL_Veltrox_Requester_take_replies_for_related_request(QEL_Veltrox_Requester *self, void ***replies,
                                                                        DDS_SampleInfoSeq *infos, DDS_Long,
                                                                        const DDS_SampleIdentity_t *related)
{
    if (self == nullptr || related == nullptr) {
        RR_FAIL("take replies for a request: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Replies come in request order: the one asked for is next only when earlier ones were taken.
    if (!is_front(self, related)) {
        return DDS_RETCODE_NO_DATA;
    }
    return requester_get(self, true, replies, infos, 1);
}

DDS_ReturnCode_t QEL_Veltrox_Requester_receive_replies_for_related_request(QEL_Veltrox_Requester *self, void ***replies,
                                                                           DDS_SampleInfoSeq *infos, DDS_Long min_count,
                                                                           DDS_Long max_count,
                                                                           const DDS_Duration_t *timeout,
                                                                           const DDS_SampleIdentity_t *related)
{
    if (self == nullptr || related == nullptr) {
        RR_FAIL("receive replies for a request: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!is_front(self, related)) {
        RR_FAIL("receive replies for a request: earlier requests' replies must be taken first");
        return DDS_RETCODE_PRECONDITION_NOT_MET;
    }
    if (!wait_for(self->reader, self->waitset, min_count, timeout)) {
        return DDS_RETCODE_TIMEOUT;
    }
    return QEL_Veltrox_Requester_take_replies_for_related_request(self, replies, infos, max_count, related);
}

DDS_ReturnCode_t QEL_Veltrox_Requester_return_loan(QEL_Veltrox_Requester *self, void **replies, DDS_SampleInfoSeq *infos)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_DataReader_return_loan_untypedI(self->reader, replies, infos);
}

DDS_Boolean QEL_Veltrox_Requester_has_matching_repliers(QEL_Veltrox_Requester *self, DDS_Long count)
{
    if (self == nullptr) {
        RR_FAIL("bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_PublicationMatchedStatus st{};
    if (DDS_DataWriter_get_publication_matched_status(self->writer, &st) != DDS_RETCODE_OK) {
        return DDS_BOOLEAN_FALSE;
    }
    return st.current_count > 0 && st.current_count >= count ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean QEL_Veltrox_Requester_has_matching_replier(QEL_Veltrox_Requester *self)
{
    return QEL_Veltrox_Requester_has_matching_repliers(self, 1);
}

DDS_DataWriter *QEL_Veltrox_Requester_get_request_datawriter(QEL_Veltrox_Requester *self)
{
    return self != nullptr ? self->writer : nullptr;
}

DDS_DataReader *QEL_Veltrox_Requester_get_reply_datareader(QEL_Veltrox_Requester *self)
{
    return self != nullptr ? self->reader : nullptr;
}

// ---- replier ---------------------------------------------------------------------------------------
static void stop_sender(QEL_Veltrox_Replier *self);

DDS_ReturnCode_t QEL_Veltrox_Replier_delete(QEL_Veltrox_Replier *self)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Replies still held go first, each as soon as its requester's reader is matched, and no
    // later than its deadline.
    stop_sender(self);
    DDS_DomainParticipant *p = self->participant;
    if (self->waitset != nullptr) {
        if (self->condition != nullptr) {
            DDS_WaitSet_detach_condition(self->waitset, DDS_ReadCondition_as_condition(self->condition));
        }
        DDS_WaitSet_delete(self->waitset);
    }
    if (self->condition != nullptr) {
        DDS_DataReader_delete_readcondition(self->reader, self->condition);
    }
    if (self->reader != nullptr) {
        DDS_Subscriber_delete_datareader(self->subscriber, self->reader);
    }
    for (auto &kv : self->writers) {
        DDS_Publisher_delete_contained_entities(kv.second.publisher);
        DDS_DomainParticipant_delete_publisher(p, kv.second.publisher);
    }
    if (self->own_reply_topic) {
        DDS_DomainParticipant_delete_topic(p, self->reply_topic);
    }
    if (self->own_request_topic) {
        DDS_DomainParticipant_delete_topic(p, self->request_topic);
    }
    DDS_DataWriterQos_finalize(&self->writer_qos);
    delete self;
    return DDS_RETCODE_OK;
}

QEL_Veltrox_Replier *QEL_Veltrox_Replier_new(const QEL_Veltrox_EntityParams *params)
{
    // A request topic name that names a content-filtered topic of the participant: the replier
    // reads through the filter, on the filter's related topic.
    DDS_ContentFilteredTopic *filter =
        params != nullptr && params->participant != nullptr && params->request_topic_name != nullptr
            ? DDS_DomainParticipant_lookup_contentfilteredtopicI(params->participant, params->request_topic_name)
            : nullptr;
    QEL_Veltrox_EntityParams related;
    if (filter != nullptr) {
        related = *params;
        related.request_topic_name =
            DDS_TopicDescription_get_name(DDS_Topic_as_topicdescription(DDS_ContentFilteredTopic_get_related_topic(filter)));
        params = &related;
    }
    auto *self = new_with_topics<QEL_Veltrox_Replier>(params, "replier");
    if (self == nullptr) {
        return nullptr;
    }
    self->request_filter = filter;
    DDS_DomainParticipant *p = params->participant;
    if (self->reply_topic == nullptr) {
        QEL_Veltrox_Replier_delete(self);
        return nullptr;
    }
    default_writer_qos(p, params->datawriter_qos, &self->writer_qos);
    self->reply_codec = DDS_DomainParticipant_get_type_codecI(
        p, DDS_TopicDescription_get_type_name(DDS_Topic_as_topicdescription(self->reply_topic)));
    self->subscriber = params->subscriber != nullptr ? params->subscriber : DDS_DomainParticipant_get_implicit_subscriber(p);
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    default_reader_qos(p, params->datareader_qos, &rq);
    DDS_DataReaderListener listener = DDS_DataReaderListener_INITIALIZER;
    listener.on_requested_incompatible_qos = on_requested_incompatible_qos;
    self->reader = DDS_Subscriber_create_datareader(self->subscriber,
                                                    self->request_filter != nullptr
                                                        ? DDS_ContentFilteredTopic_as_topicdescription(self->request_filter)
                                                        : DDS_Topic_as_topicdescription(self->request_topic),
                                                    &rq, &listener, DDS_REQUESTED_INCOMPATIBLE_QOS_STATUS);
    DDS_DataReaderQos_finalize(&rq);
    if (self->reader == nullptr) {
        RR_FAIL("create replier: request reader");
        QEL_Veltrox_Replier_delete(self);
        return nullptr;
    }
    // Requesters matched while the reader was made found no listener yet: its status says.
    DDS_RequestedIncompatibleQosStatus incompatible{};
    if (DDS_DataReader_get_requested_incompatible_qos_status(self->reader, &incompatible) == DDS_RETCODE_OK &&
        incompatible.total_count > 0) {
        on_requested_incompatible_qos(nullptr, self->reader, &incompatible);
    }
    self->condition = DDS_DataReader_create_readcondition(self->reader, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                          DDS_ANY_INSTANCE_STATE);
    self->waitset = DDS_WaitSet_new();
    if (self->condition == nullptr || self->waitset == nullptr ||
        DDS_WaitSet_attach_condition(self->waitset, DDS_ReadCondition_as_condition(self->condition)) != DDS_RETCODE_OK) {
        RR_FAIL("create replier: wait-set");
        QEL_Veltrox_Replier_delete(self);
        return nullptr;
    }
    return self;
}

static void drop_reply_writers(QEL_Veltrox_Replier *self, const char *keep);

DDS_ReturnCode_t QEL_Veltrox_Replier_take_requests(QEL_Veltrox_Replier *self, void ***requests, DDS_SampleInfoSeq *infos,
                                                   DDS_Long max_count)
{
    if (self == nullptr || requests == nullptr || infos == nullptr) {
        RR_FAIL("take requests: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const DDS_ReturnCode_t rc = take_or_read(self->reader, true, requests, infos, max_count);
    {
        std::lock_guard<std::mutex> g(self->mutex);
        drop_reply_writers(self, "");
    }
    if (rc == DDS_RETCODE_OK) {
        std::lock_guard<std::mutex> g(self->mutex);
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(infos); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(infos, i);
            if (!info->valid_data) {
                continue;
            }
            // The wire gives no per-sample sequence number: a request without one gets a number
            // of this replier, so that its identity names it alone.
            DDS_SampleInfo *writable = DDS_SampleInfoSeq_get_reference(infos, i);
            if (writable->publication_sequence_number.high < 0 ||
                (writable->publication_sequence_number.high == 0 && writable->publication_sequence_number.low == 0)) {
                if (++self->next_local_sn.low == 0) {
                    self->next_local_sn.high++;
                }
                writable->publication_sequence_number = self->next_local_sn;
            }
            PendingRequest p;
            DDS_SampleInfo_get_sample_identity(info, &p.id);
            p.stamp = info->source_timestamp;
            self->stamps.push_back(p);
            if (self->stamps.size() > QEL_VELTROX_REPLIER_STAMPS_MAX) {
                self->stamps.pop_front();
            }
        }
    }
    return rc;
}

DDS_ReturnCode_t QEL_Veltrox_Replier_read_requests(QEL_Veltrox_Replier *self, void ***requests, DDS_SampleInfoSeq *infos,
                                                   DDS_Long max_count)
{
    if (self == nullptr || requests == nullptr || infos == nullptr) {
        RR_FAIL("read requests: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return take_or_read(self->reader, false, requests, infos, max_count);
}

DDS_ReturnCode_t QEL_Veltrox_Replier_receive_requests(QEL_Veltrox_Replier *self, void ***requests, DDS_SampleInfoSeq *infos,
                                                      DDS_Long min_count, DDS_Long max_count, const DDS_Duration_t *timeout)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (!wait_for(self->reader, self->waitset, min_count, timeout)) {
        return DDS_RETCODE_TIMEOUT;
    }
    return QEL_Veltrox_Replier_take_requests(self, requests, infos, max_count);
}

DDS_ReturnCode_t QEL_Veltrox_Replier_return_loan(QEL_Veltrox_Replier *self, void **requests, DDS_SampleInfoSeq *infos)
{
    if (self == nullptr) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return DDS_DataReader_return_loan_untypedI(self->reader, requests, infos);
}

static void release_held(QEL_Veltrox_Replier *self, struct HeldReply &h);

// Drops the reply writers of requesters that went away (their reply reader was matched and is no
// more), then the least recently used ones beyond QEL_VELTROX_REPLIER_WRITERS_MAX - 1, so that
// one more fits. The writer of `keep` stays, and so do writers being written. Writers with
// replies held for them go last, with those replies. Mutex held.
static void drop_reply_writers(QEL_Veltrox_Replier *self, const char *keep)
{
    auto drop = [self](std::map<std::string, ReplyWriter>::iterator it) {
        if (self->last == it->second.writer) {
            self->last = nullptr;
        }
        DDS_Publisher_delete_contained_entities(it->second.publisher);
        DDS_DomainParticipant_delete_publisher(self->participant, it->second.publisher);
        return self->writers.erase(it);
    };
    auto in_use = [keep](const std::pair<const std::string, ReplyWriter> &entry) {
        return entry.first == keep || entry.second.held > 0 || entry.second.writing > 0;
    };
    for (auto it = self->writers.begin(); it != self->writers.end();) {
        DDS_PublicationMatchedStatus st{};
        if (!in_use(*it) && DDS_DataWriter_get_publication_matched_status(it->second.writer, &st) == DDS_RETCODE_OK &&
            st.total_count > 0 && st.current_count == 0) {
            it = drop(it);
        } else {
            ++it;
        }
    }
    while (self->writers.size() >= QEL_VELTROX_REPLIER_WRITERS_MAX && self->writers.count(keep) == 0) {
        auto oldest = self->writers.end();
        for (auto it = self->writers.begin(); it != self->writers.end(); ++it) {
            if (!in_use(*it) && (oldest == self->writers.end() || it->second.lastUse < oldest->second.lastUse)) {
                oldest = it;
            }
        }
        if (oldest == self->writers.end()) {
            // Every writer has replies held: the least recently used goes with its replies.
            for (auto it = self->writers.begin(); it != self->writers.end(); ++it) {
                if (it->first != keep && it->second.writing == 0 &&
                    (oldest == self->writers.end() || it->second.lastUse < oldest->second.lastUse)) {
                    oldest = it;
                }
            }
            if (oldest == self->writers.end()) {
                break; // every writer is being written: one more for a moment
            }
            for (auto h = self->held.begin(); h != self->held.end();) {
                if (h->partition == oldest->first) {
                    QELLog_warn(&RR_g_logModule, 1, &QEL_LOG_ANY_s,
                                ("reply for the requester of partition " + h->partition +
                                 " dropped: too many requesters wait for their reply readers")
                                    .c_str());
                    release_held(self, *h);
                    h = self->held.erase(h);
                } else {
                    ++h;
                }
            }
            oldest->second.held = 0;
        }
        drop(oldest);
    }
}

DDS_ReturnCode_t QEL_Veltrox_get_requester_identity(DDS_DomainParticipant *participant, const DDS_SampleInfo *info,
                                                    QEL_Veltrox_RequesterIdentity *identity)
{
    if (participant == nullptr || info == nullptr || identity == nullptr || !info->publication_handle.isValid) {
        RR_FAIL("requester identity: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_GUID_t writer;
    DDS_GUID_from_instance_handle(&writer, &info->publication_handle);
    identity->participant_name[0] = '\0';
    for (int i = 0; i < 12; ++i) {
        snprintf(identity->guid_prefix + 2 * i, 3, "%02x", writer.value[i]);
    }
    // The writer's participant: the same GUID prefix with the participant's entity id.
    DDS_GUID_t writerParticipant = writer;
    const unsigned char participantEntity[4] = {0x00, 0x00, 0x01, 0xc1};
    memcpy(writerParticipant.value + 12, participantEntity, 4);
    DDS_InstanceHandle_t handle = DDS_HANDLE_NIL;
    DDS_GUID_to_instance_handle(&writerParticipant, &handle);
    DDS_ParticipantBuiltinTopicData data;
    DDS_ParticipantBuiltinTopicData_initialize(&data);
    if (DDS_DomainParticipant_get_discovered_participant_data(participant, &data, &handle) == DDS_RETCODE_OK &&
        data.participant_name.name != nullptr) {
        snprintf(identity->participant_name, sizeof identity->participant_name, "%s", data.participant_name.name);
    }
    DDS_ParticipantBuiltinTopicData_finalize(&data);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t QEL_Veltrox_Replier_get_requester_identity(QEL_Veltrox_Replier *self, const DDS_SampleInfo *info,
                                                            QEL_Veltrox_RequesterIdentity *identity)
{
    if (self == nullptr) {
        RR_FAIL("requester identity: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    return QEL_Veltrox_get_requester_identity(self->participant, info, identity);
}

// How long a reply is held for its requester's reply reader to be matched: as long as a shell
// waits for its answer by default.
static constexpr std::chrono::seconds REPLY_READER_MATCH_WAIT{10};
// How often held replies are checked without a match to wake for: requesters that went away.
static constexpr std::chrono::milliseconds HELD_REPLY_CHECK_PERIOD{100};

// The request writers the request reader has matched: their requesters are there.
static std::set<std::string> matched_request_writers(QEL_Veltrox_Replier *self)
{
    std::set<std::string> writers;
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    if (DDS_DataReader_get_matched_publications(self->reader, &handles) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); i++) {
            DDS_GUID_t g;
            DDS_GUID_from_instance_handle(&g, DDS_InstanceHandleSeq_get_reference(&handles, i));
            writers.emplace(reinterpret_cast<const char *>(g.value), sizeof g.value);
        }
    }
    DDS_InstanceHandleSeq_finalize(&handles);
    return writers;
}

static bool contains_writer(const std::set<std::string> &writers, const DDS_GUID_t &g)
{
    return writers.count(std::string(reinterpret_cast<const char *>(g.value), sizeof g.value)) != 0;
}

static bool reply_reader_matched(DDS_DataWriter *w)
{
    DDS_PublicationMatchedStatus st{};
    return DDS_DataWriter_get_publication_matched_status(w, &st) == DDS_RETCODE_OK && st.current_count > 0;
}

static DDS_ReturnCode_t write_reply(DDS_DataWriter *w, const void *reply, bool stamped, const DDS_Time_t &stamp)
{
    const DDS_ReturnCode_t rc = stamped ? DDS_DataWriter_write_w_timestamp_untypedI(w, reply, &DDS_HANDLE_NIL, &stamp)
                                        : DDS_DataWriter_write_untypedI(w, reply, &DDS_HANDLE_NIL);
    if (rc != DDS_RETCODE_OK) {
        RR_FAIL("send reply: write - Return code = %d", (int)rc);
    }
    return rc;
}

// A copy of a reply through the reply type's codec (its copy, else a serialization round trip);
// null when the codec has neither.
static void *copy_reply(const VESK_TypeCodec *c, const void *reply)
{
    if (c == nullptr || c->create_sample == nullptr || c->delete_sample == nullptr) {
        return nullptr;
    }
    void *copy = c->create_sample(c->codec_data);
    if (copy == nullptr) {
        return nullptr;
    }
    bool ok = false;
    if (c->copy_sample != nullptr) {
        ok = c->copy_sample(c->codec_data, copy, reply) != 0;
    } else if (c->serialize != nullptr && c->deserialize != nullptr) {
        VESK_Bytes bytes{nullptr, 0};
        ok = c->serialize(c->codec_data, reply, VESK_CODEC_XCDR2, DDS_BOOLEAN_FALSE, &bytes, nullptr) &&
             c->deserialize(c->codec_data, copy, bytes.data, bytes.length, DDS_BOOLEAN_FALSE);
        free(bytes.data);
    }
    if (!ok) {
        c->delete_sample(c->codec_data, copy);
        return nullptr;
    }
    return copy;
}

static void release_held(QEL_Veltrox_Replier *self, HeldReply &h)
{
    if (h.sample != nullptr) {
        self->reply_codec->delete_sample(self->reply_codec->codec_data, h.sample);
        h.sample = nullptr;
    }
}

static void wake_sender(QEL_Veltrox_Replier *self)
{
    std::lock_guard<std::mutex> g(self->wake_mutex);
    self->woken = true;
    self->wake.notify_all();
}

// A reply writer matched or lost a reader: held replies may go.
static void on_publication_matched(void *data, DDS_DataWriter *, const DDS_PublicationMatchedStatus *)
{
    wake_sender(static_cast<QEL_Veltrox_Replier *>(data));
}

// One pass over the held replies (mutex held): takes out, in order, those whose requester's
// reader is matched and that no earlier reply of the same requester precedes (into `ready`, their
// writers marked as writing), drops those past their deadline or whose requester has gone, and
// gives the earliest deadline left.
static void take_ready_replies(QEL_Veltrox_Replier *self, std::vector<std::pair<DDS_DataWriter *, HeldReply>> *ready,
                               std::chrono::steady_clock::time_point *next)
{
    const auto now = std::chrono::steady_clock::now();
    const std::set<std::string> requesters = matched_request_writers(self);
    std::map<std::string, bool> matched;  // by partition, asked once per pass
    std::set<std::string> waiting;        // partitions with an earlier reply still held
    *next = std::chrono::steady_clock::time_point::max();
    for (auto it = self->held.begin(); it != self->held.end();) {
        auto w = self->writers.find(it->partition);
        ReplyWriter &rw = w->second;
        auto m = matched.find(it->partition);
        if (m == matched.end()) {
            m = matched.emplace(it->partition, reply_reader_matched(rw.writer)).first;
        }
        const char *dropped = nullptr;
        if (m->second && waiting.count(it->partition) == 0) {
            rw.writing++;
            ready->emplace_back(rw.writer, *it);
        } else if (now >= it->deadline) {
            dropped = "its reply reader was not matched in time";
        } else if (!contains_writer(requesters, it->request_writer)) {
            dropped = "the requester went away";
        } else {
            waiting.insert(it->partition);
            if (it->deadline < *next) {
                *next = it->deadline;
            }
            ++it;
            continue;
        }
        if (dropped != nullptr) {
            char text[256];
            snprintf(text, sizeof text, "reply for the requester of partition %s dropped: %s", it->partition.c_str(),
                     dropped);
            QELLog_warn(&RR_g_logModule, 1, &QEL_LOG_ANY_s, text);
            release_held(self, *it);
        }
        rw.held--;
        it = self->held.erase(it);
    }
}

// The sender thread: writes held replies as their requesters' readers are matched; woken by a
// new held reply, a reply writer's match, and periodically while replies are held. When the
// replier is deleted it goes on until nothing is held.
static void run_sender(QEL_Veltrox_Replier *self)
{
    for (;;) {
        std::vector<std::pair<DDS_DataWriter *, HeldReply>> ready;
        std::chrono::steady_clock::time_point next;
        bool empty = false;
        {
            std::lock_guard<std::mutex> g(self->mutex);
            take_ready_replies(self, &ready, &next);
        }
        for (auto &r : ready) {
            write_reply(r.first, r.second.sample, r.second.stamped, r.second.stamp);
        }
        {
            std::lock_guard<std::mutex> g(self->mutex);
            for (auto &r : ready) {
                self->writers[r.second.partition].writing--;
                release_held(self, r.second);
            }
            empty = self->held.empty();
        }
        std::unique_lock<std::mutex> g(self->wake_mutex);
        if (empty && self->deleting) {
            return;
        }
        const auto check = std::chrono::steady_clock::now() + HELD_REPLY_CHECK_PERIOD;
        if (empty) {
            self->wake.wait(g, [self] { return self->woken; });
        } else {
            self->wake.wait_until(g, next < check ? next : check, [self] { return self->woken; });
        }
        self->woken = false;
    }
}

static void stop_sender(QEL_Veltrox_Replier *self)
{
    {
        std::lock_guard<std::mutex> g(self->wake_mutex);
        self->deleting = true;
        self->woken = true;
        self->wake.notify_all();
    }
    if (self->sender.joinable()) {
        self->sender.join();
    }
}

DDS_ReturnCode_t QEL_Veltrox_Replier_send_reply(QEL_Veltrox_Replier *self, const void *reply,
                                                const DDS_SampleIdentity_t *related)
{
    if (self == nullptr || reply == nullptr || related == nullptr) {
        RR_FAIL("send reply: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (DDS_GUID_equals(&related->writer_guid, &DDS_GUID_UNKNOWN)) {
        RR_FAIL("send reply: the request's writer is unknown");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    char partition[64];
    QEL_Veltrox_reply_partition_name(&related->writer_guid, partition);
    DDS_DataWriter *w = nullptr;
    // The reply carries its request's source timestamp: the requester matches it exactly.
    bool stamped = false;
    DDS_Time_t stamp{0, 0};
    std::unique_lock<std::mutex> g(self->mutex);
    drop_reply_writers(self, partition);
    auto it = self->writers.find(partition);
    if (it == self->writers.end()) {
        DDS_PublisherQos pq = DDS_PublisherQos_INITIALIZER;
        DDS_DomainParticipant_get_default_publisher_qos(self->participant, &pq);
        const char *names[1] = {partition};
        DDS_PartitionQosPolicy_set_names(&pq.partition, names, 1);
        ReplyWriter rw;
        rw.publisher = DDS_DomainParticipant_create_publisher(self->participant, &pq, nullptr, 0);
        DDS_PublisherQos_finalize(&pq);
        DDS_DataWriterListener listener = DDS_DataWriterListener_INITIALIZER;
        listener.as_listener.listener_data = self;
        listener.on_offered_incompatible_qos = on_offered_incompatible_qos;
        listener.on_publication_matched = on_publication_matched;
        rw.writer = rw.publisher != nullptr
                        ? DDS_Publisher_create_datawriter(rw.publisher, self->reply_topic, &self->writer_qos, &listener,
                                                          DDS_OFFERED_INCOMPATIBLE_QOS_STATUS |
                                                              DDS_PUBLICATION_MATCHED_STATUS)
                        : nullptr;
        if (rw.writer == nullptr) {
            RR_FAIL("send reply: reply writer for partition %s", partition);
            if (rw.publisher != nullptr) {
                DDS_DomainParticipant_delete_publisher(self->participant, rw.publisher);
            }
            return DDS_RETCODE_ERROR;
        }
        // A requester matched while the writer was made found no listener yet: its status says.
        DDS_OfferedIncompatibleQosStatus incompatible{};
        if (DDS_DataWriter_get_offered_incompatible_qos_status(rw.writer, &incompatible) == DDS_RETCODE_OK &&
            incompatible.total_count > 0) {
            on_offered_incompatible_qos(nullptr, rw.writer, &incompatible);
        }
        it = self->writers.emplace(partition, rw).first;
    }
    ReplyWriter &rw = it->second;
    w = rw.writer;
    rw.lastUse = ++self->uses;
    self->last = w;
    for (auto s = self->stamps.begin(); s != self->stamps.end(); ++s) {
        if (same_identity(s->id, *related)) {
            stamp = s->stamp;
            stamped = true;
            self->stamps.erase(s);
            break;
        }
    }
    // The writer of the requester's partition matches that requester's reply reader alone. A
    // volatile reply written before the match reaches nobody, and discovery tells this side of
    // the reader in its own time, possibly well after the request came. Such a reply is held
    // (behind any earlier one of the same requester) and sent by the sender thread when the
    // reader is matched, so that the caller, which serves every requester, goes on at once. A
    // reply to a request whose writer is not matched (the requester went away, or the identity
    // names none) is written now.
    bool hold = rw.held > 0 || rw.writing > 0;
    if (!hold && !reply_reader_matched(w)) {
        hold = contains_writer(matched_request_writers(self), related->writer_guid);
    }
    void *copy = hold ? copy_reply(self->reply_codec, reply) : nullptr;
    if (hold && copy == nullptr) {
        RR_FAIL("send reply: cannot copy the reply to hold it for its requester's reader; written now");
    }
    if (copy != nullptr) {
        if (rw.held >= QEL_VELTROX_REPLIER_HELD_MAX) {
            // A requester that keeps asking without a reader: its oldest held reply goes.
            for (auto o = self->held.begin(); o != self->held.end(); ++o) {
                if (o->partition == partition) {
                    QELLog_warn(&RR_g_logModule, 1, &QEL_LOG_ANY_s,
                                ("reply for the requester of partition " + o->partition +
                                 " dropped: too many replies held for its reply reader")
                                    .c_str());
                    release_held(self, *o);
                    self->held.erase(o);
                    rw.held--;
                    break;
                }
            }
        }
        HeldReply h;
        h.partition = partition;
        h.sample = copy;
        h.stamped = stamped;
        h.stamp = stamp;
        h.request_writer = related->writer_guid;
        h.deadline = std::chrono::steady_clock::now() + REPLY_READER_MATCH_WAIT;
        self->held.push_back(std::move(h));
        rw.held++;
        if (!self->sender.joinable()) {
            self->sender = std::thread(run_sender, self);
        }
        g.unlock();
        wake_sender(self);
        return DDS_RETCODE_OK;
    }
    rw.writing++;
    g.unlock();
    const DDS_ReturnCode_t rc = write_reply(w, reply, stamped, stamp);
    g.lock();
    self->writers[partition].writing--;
    return rc;
}

DDS_Boolean QEL_Veltrox_Replier_has_matching_requester(QEL_Veltrox_Replier *self)
{
    if (self == nullptr) {
        RR_FAIL("bad parameter self");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_SubscriptionMatchedStatus st{};
    DDS_DataReader_get_subscription_matched_status(self->reader, &st);
    return st.current_count > 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_DataReader *QEL_Veltrox_Replier_get_request_datareader(QEL_Veltrox_Replier *self)
{
    return self != nullptr ? self->reader : nullptr;
}

DDS_DataWriter *QEL_Veltrox_Replier_get_reply_datawriter(QEL_Veltrox_Replier *self)
{
    if (self == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(self->mutex);
    return self->last;
}

} // extern "C"
