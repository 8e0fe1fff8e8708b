// The forwarder (three readers of the monitoring streams), the writer set (three writers that
// publish the same samples again) and the streams' default QoS.
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <new>
#include <random>
#include <system_error>

#include "monitoring_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/passthrough.h"

extern "C" {
// Every log call below passes the address of this module. It has C linkage and external
// visibility, and it stays registered for as long as g_registerModule lives.
QELLogModule QELMONITORING_g_logModule = {"MONITORING", 0x330000, QEL_LOG_SERVICE_KIND_MIDDLEWARE,
                                          QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, nullptr, QEL_LOG_VERBOSITY_ERROR};
}

namespace {

// Ties log module registration to the lifetime of a static object. The constructor runs during
// static initialization and the destructor at teardown, so no entry point has to register the
// module itself.
struct RegisterModule {
    RegisterModule() { QELLogModule_register(&QELMONITORING_g_logModule); }
    ~RegisterModule() { QELLogModule_unregister(&QELMONITORING_g_logModule); }
} g_registerModule;

// Only logs a creation failure, with `what` naming the thing that could not be made. Releasing
// what was already built and returning an error stay with the caller.
void fail(const char *what)
{
    QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_CREATION_FAILURE_s, what);
}

// Looks the topic up before creating it, so a forwarder and a writer set on one participant can
// share the same topic object. The type name matters only when the topic has to be created.
// Returns null if creation fails.
DDS_Topic *find_or_create_topic(DDS_DomainParticipant *participant, const char *name, const char *type_name)
{
    if (DDS_Topic *t = DDS_DomainParticipant_find_topicI(participant, name)) {
        return t;
    }
    return DDS_DomainParticipant_create_topic(participant, name, type_name, nullptr, nullptr, 0);
}

}  // namespace

namespace qelmonitoring {

// Registers the types and then finds or creates their topics. On failure `topics` may be partly
// filled; both callers then run their release function, which deletes whatever was set. Without
// logging, neither the logging type nor its topic is touched.
bool create_stream_topics(DDS_DomainParticipant *participant, StreamTopics &topics, bool with_logging)
{
    // Registration comes first because a topic is created by the name of a type already registered
    // with the participant. The chain stops at the first failure.
    if (DDS_Monitoring_EventTypeSupport_register_type(participant, nullptr) != DDS_RETCODE_OK ||
        DDS_Monitoring_PeriodicTypeSupport_register_type(participant, nullptr) != DDS_RETCODE_OK ||
        (with_logging && DDS_Monitoring_LoggingTypeSupport_register_type(participant, nullptr) != DDS_RETCODE_OK)) {
        fail("monitoring type registration");
        return false;
    }
    topics.event = find_or_create_topic(participant, QEL_MONITORING_EVENT_TOPIC_NAME, DDS_Monitoring_EventTYPENAME);
    topics.periodic =
        find_or_create_topic(participant, QEL_MONITORING_PERIODIC_TOPIC_NAME, DDS_Monitoring_PeriodicTYPENAME);
    if (with_logging) {
        topics.logging =
            find_or_create_topic(participant, QEL_MONITORING_LOGGING_TOPIC_NAME, DDS_Monitoring_LoggingTYPENAME);
    }
    // One check after all lookups is enough, since each failed one leaves a null pointer. A null
    // logging topic counts as an error only when logging was asked for.
    if (topics.event == nullptr || topics.periodic == nullptr || (with_logging && topics.logging == nullptr)) {
        fail("monitoring topic");
        return false;
    }
    return true;
}

// Works on a partly filled set, because null entries are skipped. Each pointer is cleared even if
// the delete was refused, so a second call does nothing. Endpoints on these topics must be deleted
// first, or the topics stay.
void delete_stream_topics(DDS_DomainParticipant *participant, StreamTopics &topics)
{
    // A topic still used by other endpoints of the participant stays (the delete is refused).
    for (DDS_Topic **t : {&topics.event, &topics.periodic, &topics.logging}) {
        if (*t != nullptr) {
            (void)DDS_DomainParticipant_delete_topic(participant, *t);
            *t = nullptr;
        }
    }
}

// Registers the service-request type, then has the participant create its own reader and writer
// for it. Neither release function deletes these endpoints, since they belong to the participant.
// For a forwarder this must run before open_command_channel, which looks the writer up.
bool make_service_request_pair(DDS_DomainParticipant *participant)
{
    if (DDS_Monitoring_ServiceRequestTypeSupport_register_type(participant, nullptr) != DDS_RETCODE_OK ||
        DDS_DomainParticipant_create_service_request_endpointsI(participant, DDS_Monitoring_ServiceRequestTYPENAME) !=
            DDS_RETCODE_OK) {
        fail("service-request reader and writer");
        return false;
    }
    return true;
}

}  // namespace qelmonitoring

using namespace qelmonitoring;

// State behind the opaque writer-set handle. The set owns its publisher and writers and releases
// them in writers_release.
struct QEL_MonitoringWriterEntities {
    // Borrowed from the caller and never deleted here. It must outlive the set, because the
    // publisher and topics are deleted through it.
    DDS_DomainParticipant *participant = nullptr;
    StreamTopics topics;
    DDS_Publisher *publisher = nullptr;
    // Index 0 is the event writer, 1 the periodic writer and 2 the logging writer. The getters at
    // the end of the file rely on this order.
    DDS_DataWriter *writers[3] = {nullptr, nullptr, nullptr};
};

namespace {

// Tears down in reverse order of dependency: relay thread, registry, readers, subscriber, topics.
// It also serves as the failure path of the constructor function, so every step accepts members
// that were never set. The output reader and writer given by the caller are not deleted.
void forwarder_release(QEL_MonitoringForwarder *f)
{
    {
        std::lock_guard<std::mutex> g(f->relay_mutex);
        f->relay_stop = true;
    }
    // The flag is set under the mutex before this call, so the relay cannot miss it between
    // testing the predicate and going to sleep.
    f->relay_cv.notify_all();
    // The thread is joinable only if an output pair was once attached. The join must come before
    // any entity is deleted and before `f` is freed, as the relay uses both.
    if (f->relay_thread.joinable()) f->relay_thread.join();
    delete f->registry;  // stops its thread before its reader goes
    f->registry = nullptr;
    // All five readers, including the registry's and the acknowledgment reader, were created on
    // this subscriber. DDS refuses to delete a subscriber that still contains readers, so they go
    // first.
    for (DDS_DataReader **r : {&f->readers[0], &f->readers[1], &f->readers[2], &f->registry_reader, &f->ack_reader}) {
        if (*r != nullptr && DDS_Subscriber_delete_datareader(f->subscriber, *r) != DDS_RETCODE_OK) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER,
                         &QEL_LOG_DESTRUCTION_FAILURE_s, "monitoring reader");
        }
        *r = nullptr;
    }
    if (f->subscriber != nullptr) {
        (void)DDS_DomainParticipant_delete_subscriber(f->participant, f->subscriber);
        f->subscriber = nullptr;
    }
    // Runs after the readers are gone, because a topic that still has readers cannot be deleted.
    delete_stream_topics(f->participant, f->topics);
    delete f;
}

// Same pattern as forwarder_release: writers, then publisher, then topics, then the object. Null
// members are skipped, so it can clean up a half-built set.
void writers_release(QEL_MonitoringWriterEntities *w)
{
    // The loop variable is a reference to the pointer, so setting it to null clears the array slot
    // itself.
    for (DDS_DataWriter *&x : w->writers) {
        if (x != nullptr && DDS_Publisher_delete_datawriter(w->publisher, x) != DDS_RETCODE_OK) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER,
                         &QEL_LOG_DESTRUCTION_FAILURE_s, "monitoring writer");
        }
        x = nullptr;
    }
    if (w->publisher != nullptr) {
        (void)DDS_DomainParticipant_delete_publisher(w->participant, w->publisher);
        w->publisher = nullptr;
    }
    delete_stream_topics(w->participant, w->topics);
    delete w;
}

// Writes of the monitoring types must be XCDR2 (the only representation their IDL allows).
void force_xcdr2(DDS_DataRepresentationQosPolicy &representation)
{
    const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
    DDS_DataRepresentationQosPolicy_set(&representation, &xcdr2, 1);
}

// Creates a reader on the forwarder's subscriber with the given QoS, or with the monitoring
// default if `given` is null. Returns null if either the QoS or the reader fails; the caller does
// the logging.
DDS_DataReader *create_reader(QEL_MonitoringForwarder *f, DDS_Topic *topic, const DDS_DataReaderQos *given)
{
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    bool ok = given != nullptr ? DDS_DataReaderQos_copy(&qos, given) == DDS_RETCODE_OK
                               : QEL_Monitoring_get_default_reader_qos(f->participant, &qos) != DDS_BOOLEAN_FALSE;
    DDS_DataReader *r = nullptr;
    if (ok) {
        r = DDS_Subscriber_create_datareader(f->subscriber, DDS_Topic_as_topicdescription(topic), &qos, nullptr, 0);
    }
    // Runs on the failure path as well, since a copy may have allocated memory before it failed.
    DDS_DataReaderQos_finalize(&qos);
    return r;
}

// Counterpart of create_reader for the writer set. It works on a copy, so the representation can
// be changed without touching the caller's QoS.
DDS_DataWriter *create_writer(QEL_MonitoringWriterEntities *w, DDS_Topic *topic, const DDS_DataWriterQos *given)
{
    DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
    bool ok = given != nullptr ? DDS_DataWriterQos_copy(&qos, given) == DDS_RETCODE_OK
                               : QEL_Monitoring_get_default_writer_qos(w->participant, &qos) != DDS_BOOLEAN_FALSE;
    DDS_DataWriter *x = nullptr;
    if (ok) {
        // Applied to a caller's QoS too, so whatever representation it names is replaced.
        force_xcdr2(qos.representation);
        x = DDS_Publisher_create_datawriter(w->publisher, topic, &qos, nullptr, 0);
    }
    DDS_DataWriterQos_finalize(&qos);
    return x;
}

// The participant's service-request writer and a reader of our own on the same topic that takes
// the applications' acknowledgments (the participant's own reader stays free for the relay).
bool open_command_channel(QEL_MonitoringForwarder *f)
{
    // The writer that make_service_request_pair had the participant create. It is only looked up
    // here, so the forwarder does not delete it.
    f->request_writer = DDS_Publisher_lookup_datawriter(DDS_DomainParticipant_get_implicit_publisher(f->participant),
                                                        QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    DDS_Topic *topic = DDS_DomainParticipant_find_topicI(f->participant, QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    // The default QoS is fetched only when both the writer and the topic exist. If any of these
    // fails, ack_reader stays null and the single check below reports it.
    if (f->request_writer != nullptr && topic != nullptr &&
        DDS_DomainParticipant_get_default_datareader_qos(f->participant, &qos) == DDS_RETCODE_OK) {
        // With keep-last history, a newer acknowledgment could push out an unread one of the same
        // instance.
        qos.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        f->ack_reader = DDS_Subscriber_create_datareader(f->subscriber, DDS_Topic_as_topicdescription(topic), &qos,
                                                         nullptr, 0);
    }
    DDS_DataReaderQos_finalize(&qos);
    if (f->ack_reader == nullptr) {
        fail("forwarder command channel");
        return false;
    }
    // Command ids start at a random point, so that two forwarders (or a restarted one) do not
    // reuse each other's ids within an application's memory of recent commands.
    std::random_device rd;
    // One draw fills the upper 32 bits and the other the lower 32. Draws of 0x1 and 0x2, for
    // example, give 0x0000000100000002.
    f->next_command_id = (static_cast<DDS_UnsignedLongLong>(rd()) << 32) ^ rd();
    return true;
}

// Commands that a collector behind this one writes on the output participant's "DDSServiceRequest"
// are written again on this (the input) participant, so they reach the applications. Nothing
// flows back; what this participant writes itself is never relayed (same domain on both sides).
void relay(QEL_MonitoringForwarder *f)
{
    // On a shared domain the output reader also receives what request_writer sends. Without this
    // handle to compare with, each relayed command would come back and be relayed again without
    // end.
    const DDS_InstanceHandle_t own = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(f->request_writer));
    // The pair is used only under the relay mutex, so a caller that detaches it (null pair) knows
    // it is no longer touched once that call returns.
    std::unique_lock<std::mutex> g(f->relay_mutex);
    // wait_for releases the mutex while it sleeps and holds it again when it returns. A timeout
    // with relay_stop still false gives false, so the body runs about every 20 ms. Once the flag
    // is set the predicate is true and the loop ends without another pass.
    while (!f->relay_cv.wait_for(g, std::chrono::milliseconds(20), [f] { return f->relay_stop; })) {
        take_samples(f->output_request_reader, 64, [&](void *sample, const DDS_SampleInfo &info) {
            const auto *r = static_cast<const DDS_Monitoring_ServiceRequest *>(sample);
            // Drops samples that carry no data, such as dispose notices, then requests for other
            // services, then this participant's own writes. The return leaves only the lambda, so
            // the remaining samples are still handled.
            if (!info.valid_data || r->service_id != DDS_Monitoring_MONITORING_COMMAND_SERVICE_ID ||
                DDS_InstanceHandle_equals(&info.publication_handle, &own)) {
                return;
            }
            // A failed write is logged and not retried, and the loop goes on with the next sample.
            if (DDS_DataWriter_write_untypedI(f->request_writer, r, nullptr) != DDS_RETCODE_OK) {
                QELLog_warn(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER,
                            &QEL_LOG_FAILED_TO_POST_TEMPLATE, "relayed monitoring command");
            }
        });
    }
}

}  // namespace

extern "C" {

// Starts from the participant's default writer QoS and overrides only the policies that the
// streams depend on. Returns false if an argument is null or the default cannot be read.
QELMONITORING_API DDS_Boolean QEL_Monitoring_get_default_writer_qos(DDS_DomainParticipant *participant,
                                                                    struct DDS_DataWriterQos *qos)
{
    if (participant == nullptr || qos == nullptr ||
        DDS_DomainParticipant_get_default_datawriter_qos(participant, qos) != DDS_RETCODE_OK) {
        return DDS_BOOLEAN_FALSE;
    }
    // Every event reaches every matched reader: reliable and keep-all, with the writer's memory
    // bounded (a full history makes the agent's writes wait for acknowledgments).
    qos->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    // When the history is full of unacknowledged samples, a write blocks for up to 5 seconds and
    // then fails with a timeout.
    qos->reliability.max_blocking_time.sec = 5;
    qos->reliability.max_blocking_time.nanosec = 0;
    qos->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    // Under keep-all history this limit is what bounds the queue: with 10000 samples held, the
    // next write has to wait for room.
    qos->resource_limits.max_samples = 10000;
    qos->durability.kind = DDS_VOLATILE_DURABILITY_QOS;
    // create_writer forces this again, but a caller may use this QoS for a writer of its own.
    force_xcdr2(qos->representation);
    return DDS_BOOLEAN_TRUE;
}

// Reader side of the same contract. Reliable reading matches only writers that offer reliability,
// as the default writer QoS does. Volatile durability means a reader that joins late does not get
// earlier samples.
QELMONITORING_API DDS_Boolean QEL_Monitoring_get_default_reader_qos(DDS_DomainParticipant *participant,
                                                                    struct DDS_DataReaderQos *qos)
{
    if (participant == nullptr || qos == nullptr ||
        DDS_DomainParticipant_get_default_datareader_qos(participant, qos) != DDS_RETCODE_OK) {
        return DDS_BOOLEAN_FALSE;
    }
    qos->reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    qos->history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    qos->durability.kind = DDS_VOLATILE_DURABILITY_QOS;
    return DDS_BOOLEAN_TRUE;
}

// Builds the forwarder step by step: topics, subscriber, stream readers, registry, command
// channel. Any failure releases everything made so far and returns null. The relay thread is not
// started here but when an output pair is attached. The participant is borrowed and must outlive
// the forwarder.
QELMONITORING_API QEL_MonitoringForwarder *QEL_MonitoringForwarder_new_w_participant(
    DDS_DomainParticipant *participant, const QEL_MonitoringForwarderProperty *property)
{
    if (participant == nullptr || property == nullptr) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                     participant == nullptr ? "participant" : "property");
        return nullptr;
    }
    const bool logging = property->logging_enabled != DDS_BOOLEAN_FALSE;
    // The nothrow form turns lack of memory into a null result, so no bad_alloc crosses the C
    // interface from this allocation.
    auto *f = new (std::nothrow) QEL_MonitoringForwarder();
    if (f == nullptr) {
        fail("forwarder");
        return nullptr;
    }
    f->participant = participant;
    f->command_ack_timeout_sec = property->command_ack_timeout_sec;
    if (!create_stream_topics(participant, f->topics, logging)) {
        forwarder_release(f);
        return nullptr;
    }
    f->subscriber = DDS_DomainParticipant_create_subscriber(participant, property->subscriber_qos, nullptr, 0);
    if (f->subscriber == nullptr) {
        fail("forwarder subscriber");
        forwarder_release(f);
        return nullptr;
    }
    f->readers[0] = create_reader(f, f->topics.event, property->event_reader_qos);
    f->readers[1] = create_reader(f, f->topics.periodic, property->periodic_reader_qos);
    // Without logging, slot 2 stays null, and the logging reader getter then returns null.
    if (logging) {
        f->readers[2] = create_reader(f, f->topics.logging, property->logging_reader_qos);
    }
    if (f->readers[0] == nullptr || f->readers[1] == nullptr || (logging && f->readers[2] == nullptr)) {
        fail("forwarder reader");
        forwarder_release(f);
        return nullptr;
    }
    // The registry gets its own reader on the event topic. If it shared readers[0], samples taken
    // by one user would be lost to the other. It uses the default QoS, whatever event_reader_qos
    // the property gives.
    f->registry_reader = create_reader(f, f->topics.event, nullptr);
    // The registry is created only if its reader exists, and the assignment inside the condition
    // tests the result at once.
    if (f->registry_reader == nullptr || (f->registry = ApplicationRegistry::create(f->registry_reader)) == nullptr) {
        fail("forwarder application registry");
        forwarder_release(f);
        return nullptr;
    }
    // The order matters: the second call looks up the writer that the first one creates. Both log
    // their own failures, so nothing is logged here.
    if (!make_service_request_pair(participant) || !open_command_channel(f)) {
        forwarder_release(f);
        return nullptr;
    }
    return f;
}

QELMONITORING_API void QEL_MonitoringForwarder_delete(QEL_MonitoringForwarder *self)
{
    if (self != nullptr) {
        forwarder_release(self);
    }
}

// The reader stays owned by the forwarder and becomes invalid once the forwarder is deleted. The
// same holds for the periodic and logging readers.
QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_event_reader(QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->readers[0] : nullptr;
}

QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_periodic_reader(QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->readers[1] : nullptr;
}

QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_logging_reader(QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->readers[2] : nullptr;
}

QELMONITORING_API DDS_DomainParticipant *QEL_MonitoringForwarder_get_participant(QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->participant : nullptr;
}

QELMONITORING_API DDS_Long QEL_MonitoringForwarder_get_command_ack_timeout_sec(QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->command_ack_timeout_sec : 0;
}

// Attaches the output participant's request reader and writer, or detaches them when both are
// null. The call may wait for a relay pass in progress, because that pass holds the mutex.
QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_set_output_service_request_queues(
    QEL_MonitoringForwarder *self, DDS_DataReader *reader, DDS_DataWriter *writer)
{
    // Both must be given or neither. A reader with a null writer compares false with true, so the
    // pair is rejected.
    if (self == nullptr || (reader == nullptr) != (writer == nullptr)) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                     "service-request queues");
        return DDS_BOOLEAN_FALSE;
    }
    {
        std::lock_guard<std::mutex> g(self->relay_mutex);
        self->output_request_reader = reader;
        self->output_request_writer = writer;
    }
    // The thread is started once, by the first non-null pair. Later calls only swap the pointers,
    // which the running relay picks up on its next pass.
    if (reader != nullptr && !self->relay_thread.joinable()) {
        // The std::thread constructor throws system_error when no thread can be started. It is
        // caught here so that it does not leave a C function.
        try {
            self->relay_thread = std::thread([self] { relay(self); });
        } catch (const std::system_error &) {
            fail("service-request relay");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

QELMONITORING_API DDS_DataReader *QEL_MonitoringForwarder_get_output_service_request_reader(
    QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->output_request_reader : nullptr;
}

QELMONITORING_API DDS_DataWriter *QEL_MonitoringForwarder_get_output_service_request_writer(
    QEL_MonitoringForwarder *self)
{
    return self != nullptr ? self->output_request_writer : nullptr;
}

QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_lock_application_registry(QEL_MonitoringForwarder *self)
{
    // The conditional operator binds more loosely than &&, so a null forwarder and a failed lock
    // both give false.
    return self != nullptr && self->registry->lock() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_unlock_application_registry(QEL_MonitoringForwarder *self)
{
    return self != nullptr && self->registry->unlock() ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

QELMONITORING_API DDS_Boolean QEL_MonitoringForwarder_find_matching_applications(
    QEL_MonitoringForwarder *self, QEL_MonitoringForwarderApplicationResourcePtrSeq *result, const char *selector)
{
    if (self == nullptr || result == nullptr || selector == nullptr) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                     "find matching applications");
        return DDS_BOOLEAN_FALSE;
    }
    return self->registry->find(result, selector) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Builds topics, publisher, writers and service-request endpoints, releasing everything on any
// failure. Unlike the forwarder, it always includes the logging stream. The writers come back
// disabled, so the caller must call the enable function before writing.
QELMONITORING_API QEL_MonitoringWriterEntities *QEL_MonitoringWriterEntities_new(
    DDS_DomainParticipant *participant, const QEL_MonitoringWriterEntitiesProperty *property)
{
    if (participant == nullptr || property == nullptr) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                     participant == nullptr ? "participant" : "property");
        return nullptr;
    }
    auto *w = new (std::nothrow) QEL_MonitoringWriterEntities();
    if (w == nullptr) {
        fail("writer set");
        return nullptr;
    }
    w->participant = participant;
    if (!create_stream_topics(participant, w->topics, true)) {
        writers_release(w);
        return nullptr;
    }
    // The writers are enabled by QEL_MonitoringWriterEntities_enable, after the caller has set
    // its listeners.
    DDS_PublisherQos pq = DDS_PublisherQos_INITIALIZER;
    bool ok = property->publisher_qos != nullptr
                  ? DDS_PublisherQos_copy(&pq, property->publisher_qos) == DDS_RETCODE_OK
                  : DDS_DomainParticipant_get_default_publisher_qos(participant, &pq) == DDS_RETCODE_OK;
    // Set on the local copy, so it overrides a caller's publisher QoS without changing it. With
    // autoenable on, the writers would be enabled as soon as they were created, before any
    // listener could be set.
    pq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
    if (ok) {
        w->publisher = DDS_DomainParticipant_create_publisher(participant, &pq, nullptr, 0);
    }
    DDS_PublisherQos_finalize(&pq);
    if (w->publisher == nullptr) {
        fail("writer set publisher");
        writers_release(w);
        return nullptr;
    }
    w->writers[0] = create_writer(w, w->topics.event, property->event_writer_qos);
    w->writers[1] = create_writer(w, w->topics.periodic, property->periodic_writer_qos);
    w->writers[2] = create_writer(w, w->topics.logging, property->logging_writer_qos);
    if (w->writers[0] == nullptr || w->writers[1] == nullptr || w->writers[2] == nullptr) {
        fail("writer set writer");
        writers_release(w);
        return nullptr;
    }
    if (!make_service_request_pair(participant)) {
        writers_release(w);
        return nullptr;
    }
    return w;
}

// Enables the writers in index order and stops at the first failure, leaving earlier ones enabled.
// Calling it again is possible, since enabling an enabled DDS entity has no effect.
QELMONITORING_API DDS_Boolean QEL_MonitoringWriterEntities_enable(QEL_MonitoringWriterEntities *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_DataWriter *x : self->writers) {
        if (DDS_Entity_enable(DDS_DataWriter_as_entity(x)) != DDS_RETCODE_OK) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_FAILED_TO_ENABLE_TEMPLATE,
                         "monitoring writer");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

QELMONITORING_API void QEL_MonitoringWriterEntities_delete(QEL_MonitoringWriterEntities *self)
{
    if (self != nullptr) {
        writers_release(self);
    }
}

// Accepts indexes 0 to 2; -1 or 3 gives null, as does a null set. The named getters below go
// through here and so share its null check. The set keeps ownership of the writer.
QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_writer(QEL_MonitoringWriterEntities *self,
                                                                          DDS_Long index)
{
    return self != nullptr && index >= 0 && index < 3 ? self->writers[index] : nullptr;
}

QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_event_writer(QEL_MonitoringWriterEntities *self)
{
    return QEL_MonitoringWriterEntities_get_writer(self, 0);
}

QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_periodic_writer(QEL_MonitoringWriterEntities *self)
{
    return QEL_MonitoringWriterEntities_get_writer(self, 1);
}

QELMONITORING_API DDS_DataWriter *QEL_MonitoringWriterEntities_get_logging_writer(QEL_MonitoringWriterEntities *self)
{
    return QEL_MonitoringWriterEntities_get_writer(self, 2);
}

// Flushes the writers in index order and ignores the results, so the caller does not learn of a
// failed flush.
QELMONITORING_API void QEL_MonitoringWriterEntities_flush(QEL_MonitoringWriterEntities *self)
{
    if (self == nullptr) return;
    for (DDS_DataWriter *x : self->writers) {
        if (x != nullptr) (void)DDS_DataWriter_flushI(x);
    }
}

}  // extern "C"
