/*
 * Builds the two kinds of monitoring connection a routing service can ask for and moves samples
 * through them. An INPUT connection owns a participant and a forwarder, whose readers supply
 * event, periodic and optional logging data; an OUTPUT connection owns a participant and a writer
 * set that publishes those topics. Service requests run the other way: read on the OUTPUT side,
 * written on the INPUT side. The adapter ties the two together, handing the latest INPUT
 * connection's forwarder to each new OUTPUT connection, so an INPUT connection has to be created
 * first. Stream readers and writers borrow their DDS entities from the connection and must be
 * deleted before it.
 */
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"

#include <strings.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/dds/passthrough.h"

namespace qel::monitoring::collector::adapters {

using qel::rodidave::ServiceException;
using qel::routing::PropertySet;
using qel::routing::StreamInfo;
namespace adapter = qel::routing::adapter;

namespace {

// The arguments of a log call must match these placeholders in number, order and type: this one
// takes a string and then an integer, while LISTENER_NOT_REMOVED and LISTENER_DATA_NULL take none.
const QELLogMessageTemplate CONNECTION_MODE_sd = {0x2F0101, "connection, mode = %s domain ID = %d"};
const QELLogMessageTemplate INPUT_CONNECTION_FAILED_s = {0x2F0102, "!InputMonitoringConnection: %s"};
const QELLogMessageTemplate CREATING_STREAM_READER_s = {
        0x2F0103, "InputMonitoringConnection: creating Monitoring Stream Reader. Stream name = %s"};
const QELLogMessageTemplate UNSUPPORTED_OPERATION_s = {0x2F0104, "Operation not supported: %s"};
const QELLogMessageTemplate LISTENER_NOT_REMOVED = {0x2F0105, "!Failed to disable Data Reader listener"};
const QELLogMessageTemplate OUTPUT_CONNECTION_FAILED_s = {0x2F0106, "!OutputMonitoringConnection: %s"};
const QELLogMessageTemplate CREATING_STREAM_WRITER_s = {
        0x2F0107, "OutputMonitoringConnection: creating Monitoring Stream Writer. Stream name = %s"};
const QELLogMessageTemplate LISTENER_DATA_NULL = {0x2F0108, "!listener_data is NULL"};

constexpr uint32_t LOG_ERROR = 2;
constexpr uint32_t LOG_WARN = 4;
constexpr uint32_t LOG_LOCAL = 8;

// Turns a failed DDS call into an exception. NO_DATA passes as success, because a take or read
// that finds nothing is a normal result; callers that need to tell the two apart must look at the
// code themselves.
void check_return_code(DDS_ReturnCode_t code, const char *what)
{
    if (code != DDS_RETCODE_OK && code != DDS_RETCODE_NO_DATA) {
        throw dds::core::Error(std::string(what) + " (return code " + std::to_string(code) + ")");
    }
}

// Building a std::string from a null pointer is undefined behaviour, so a stream without a name is
// mapped to an empty one before the topic comparisons.
std::string stream_name_of(const StreamInfo &info) { return info.stream_name() != nullptr ? info.stream_name() : ""; }

// Must not return: the callers go straight on to use the reader or writer they found to be null,
// or to build a stream for a topic they just rejected.
[[noreturn]] void unsupported(const char *operation, const std::string &name)
{
    throw ServiceException(operation, QEL_LOG_ANY_FAILURE_s,
                           (std::string("Unsupported topic for ") + operation + "() operation; topic name = " + name)
                                   .c_str());
}

// Returns a participant without a listener, owned by the caller, who must pass it to
// delete_participant. It throws instead of returning null, so the connection constructors can use
// the result unchecked.
DDS_DomainParticipant *create_participant(int32_t domain_id, const dds::domain::qos::DomainParticipantQos &qos)
{
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
            DDS_DomainParticipantFactory_get_instance(), domain_id, &qos.native(), nullptr, 0);
    if (participant == nullptr) {
        throw qel::core::EntityCreationError("DomainParticipant");
    }
    return participant;
}

void delete_participant(DDS_DomainParticipant *participant) noexcept
{
    if (participant != nullptr) {
        // DDS refuses to delete a participant that still contains entities, so the contents have
        // to go first. Null is accepted, which lets a connection call this after a constructor
        // that failed before the participant existed.
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
    }
}

// The participant's service-request pair (made by the forwarder or the writer set).
DDS_DataReader *service_request_reader(DDS_DomainParticipant *participant)
{
    // The subscriber is only checked, not kept; its absence is reported under its own name rather
    // than as a missing reader.
    if (DDS_DomainParticipant_get_builtin_subscriber(participant) == nullptr) {
        throw qel::core::EntityLookupError("Implicit Subscriber");
    }
    DDS_DataReader *reader = DDS_DomainParticipant_lookup_builtin_service_request_readerI(participant);
    if (reader == nullptr) {
        throw qel::core::EntityLookupError("Service Request Reader");
    }
    return reader;
}

DDS_DataWriter *service_request_writer(DDS_DomainParticipant *participant)
{
    // The writer is found by topic name in the participant's implicit publisher, so it must have
    // been created there beforehand. A missing publisher and a missing writer end in the same
    // lookup error.
    DDS_Publisher *publisher = DDS_DomainParticipant_get_implicit_publisher(participant);
    DDS_DataWriter *writer =
            publisher == nullptr ? nullptr : DDS_Publisher_lookup_datawriter(publisher, QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME);
    if (writer == nullptr) {
        throw qel::core::EntityLookupError("Service Request Writer");
    }
    return writer;
}

}  // namespace

MonitoringForwarderHolder::~MonitoringForwarderHolder() = default;

// ---- stream writer -------------------------------------------------------------------------

void MonitorEventWriter_on_publication_matched(void *listener_data, DDS_DataWriter *,
                                               const DDS_PublicationMatchedStatus *status)
{
    // listener_data is the match_ member of the OUTPUT connection that installed this listener.
    // That connection removes the listener before its writers are deleted, so the pointer stays
    // valid for as long as callbacks can arrive.
    if (listener_data == nullptr) {
        QEL_COLLECTOR_LOG(LOG_ERROR, "MonitorEventWriter_on_publication_matched", LISTENER_DATA_NULL);
        return;
    }
    // Updates that leave the number of matched readers as it was must not count as a change, or a
    // writer that has given up would start waiting again for nothing.
    if (status == nullptr || status->current_count_change == 0) {
        return;
    }
    auto &match = *static_cast<ReaderMatch *>(listener_data);
    // The flag follows the count: a reader leaving while others remain keeps it set.
    match.matched.store(status->current_count > 0 ? 1 : 0, std::memory_order_seq_cst);
    // Counts joins and leaves alike. A reader that joins and leaves again puts the flag back to 0
    // but raises the counter by 2, which is how wait_for_reader learns that its earlier timeout is
    // out of date.
    match.changes.fetch_add(1, std::memory_order_seq_cst);
}

MonitoringStreamWriter::MonitoringStreamWriter(DDS_DataWriter *writer, std::string stream_name, ReaderMatch *match,
                                               MatchWait wait)
    : writer_(writer), stream_name_(std::move(stream_name)), match_(match), wait_(wait)
{
}

// Holds a write back for a bounded time until a reader has matched, so the first samples are not
// sent to nobody. With 10 polls of 50 ms it blocks for about half a second at most, then lets the
// write go ahead regardless. match_ must not be null; write checks that.
void MonitoringStreamWriter::wait_for_reader()
{
    if (match_->matched.load() != 0) {
        return;
    }
    // One timeout is enough for a given state of the counter. If it was 4 when the wait ran out
    // and is still 4, later writes return here at once; a 5 allows one more full wait.
    const uint32_t changes = match_->changes.load();
    if (gave_up_at_ == changes) {
        return;  // timed out before and nothing changed since
    }
    // The flag is tested before each pause, so a match seen between polls ends the wait without
    // using up the remaining ones.
    for (int polls = 0; polls < wait_.max_polls && match_->matched.load() == 0; ++polls) {
        // A supplied pause function takes the place of the real sleep, so the wait can be driven
        // without time passing.
        if (wait_.pause) {
            wait_.pause(wait_.poll_interval);
        } else {
            std::this_thread::sleep_for(wait_.poll_interval);
        }
    }
    // Only a wait that ended without a reader is remembered. The counter is read afresh because
    // readers may have come and gone during the polling.
    if (match_->matched.load() == 0) {
        gave_up_at_ = match_->changes.load();
    }
}

// Writes the samples in order and returns their number. infos runs parallel to samples but may be
// shorter or hold nulls; such samples go out with default write parameters.
int MonitoringStreamWriter::write(const std::vector<const void *> &samples, const std::vector<const void *> &infos)
{
    // Only a writer that was given a ReaderMatch waits, and an empty call has nothing worth
    // waiting for.
    if (match_ != nullptr && !samples.empty()) {
        wait_for_reader();  // once per call
    }
    // The end of the burst, also when a write fails: what the writer holds is sent (on a session's
    // thread once that thread runs out of events), so no sample waits for the next burst.
    struct FlushAtEnd {
        DDS_DataWriter *writer;
        // The return code is dropped on purpose: this destructor also runs while an exception from
        // a failed write is unwinding, and a second throw would end the process.
        ~FlushAtEnd() { (void)DDS_DataWriter_flush_at_burst_endI(writer); }
    } flush{writer_};
    for (size_t i = 0; i < samples.size(); ++i) {
        // Created anew for each sample, so the flag of one sample cannot carry over to a following
        // one that has no info.
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT_VALUE;
        if (i < infos.size() && infos[i] != nullptr) {
            const auto *info = static_cast<const DDS_SampleInfo *>(infos[i]);
            params.flag = info->flag;
        }
        // The first failure ends the loop by throwing. If sample 2 of 5 fails, 0 and 1 have
        // already been handed to the writer and are still flushed, while 3 and 4 are not tried.
        check_return_code(DDS_DataWriter_write_w_params_untypedI(writer_, samples[i], &params), "write sample");
    }
    return static_cast<int>(samples.size());
}

// ---- stream reader -------------------------------------------------------------------------

MonitoringStreamReader::MonitoringStreamReader(DDS_DataReader *reader, std::string stream_name,
                                               const adapter::StreamReaderListener *listener,
                                               std::chrono::microseconds take_interval)
    : reader_(reader),
      stream_name_(std::move(stream_name)),
      listener_(listener != nullptr ? *listener : adapter::StreamReaderListener{}),
      pacer_(take_interval)
{
    // infos_ is set up before the listener is installed, because data may be signalled as soon as
    // the listener is in place. The caller's listener struct was copied, so only what its
    // listener_data points to has to outlive this reader.
    std::memset(&infos_, 0, sizeof infos_);
    if (!DDS_SampleInfoSeq_initialize(&infos_)) {
        throw ServiceException("MonitoringStreamReader", QEL_LOG_ANY_FAILURE_s, "initialize sample info sequence");
    }
    DDS_DataReaderListener native{};
    // The DDS reader now holds a raw pointer to this object, so the object must stay at its
    // address and has to remove the listener before it dies.
    native.as_listener.listener_data = this;
    native.on_data_available = &MonitoringStreamReader::on_data_available;
    const DDS_ReturnCode_t code = DDS_DataReader_set_listener(reader_, &native, DDS_DATA_AVAILABLE_STATUS);
    if (code != DDS_RETCODE_OK && code != DDS_RETCODE_NO_DATA) {
        // The destructor does not run when a constructor throws, so the sequence is released by
        // hand. The call below then throws, since it tests the same two codes as the condition
        // above.
        DDS_SampleInfoSeq_finalize(&infos_);
        check_return_code(code, "set DataReader listener");
    }
}

MonitoringStreamReader::~MonitoringStreamReader()
{
    // The order matters: first stop callbacks into this object, then return a loan that is still
    // out, and only then finalize the info sequence that the loan refers to. A failure is logged
    // because a destructor must not throw.
    if (DDS_DataReader_set_listener(reader_, nullptr, 0) != DDS_RETCODE_OK) {
        QEL_COLLECTOR_LOG(LOG_ERROR, "~MonitoringStreamReader", LISTENER_NOT_REMOVED);
    }
    if (loaned_samples_ != nullptr) {
        DDS_DataReader_return_loan_untypedI(reader_, loaned_samples_, &infos_);
    }
    DDS_SampleInfoSeq_finalize(&infos_);
}

// Static bridge from the DDS callback to the listener of the routing side. It passes null as the
// reader argument, so that listener must find its stream through its own listener_data. A listener
// without a callback is skipped.
void MonitoringStreamReader::on_data_available(void *listener_data, DDS_DataReader *)
{
    auto *self = static_cast<MonitoringStreamReader *>(listener_data);
    if (self != nullptr && self->listener_.on_data_available != nullptr) {
        self->listener_.on_data_available(nullptr, self->listener_.listener_data);
    }
}

// Common path of take and read. On success it lends the middleware's own buffers to the caller,
// without copying, and the loan lasts until return_loan or the destructor.
void MonitoringStreamReader::read_or_take(bool take, std::vector<void *> &samples, std::vector<void *> &infos)
{
    // There is a single info sequence and a single loan pointer, so a second call would overwrite
    // what is needed to return the first loan. Each call that yields data must be followed by
    // return_loan.
    if (loaned_samples_ != nullptr) {
        throw dds::core::PreconditionNotMetError("a loan of stream " + stream_name_ + " is still outstanding");
    }
    // Only takes are paced; a read goes ahead at once. The pacer names the earliest start, and the
    // thread sleeps only when that moment still lies ahead.
    if (take) {
        const auto start = pacer_.start(TakePacer::Clock::now());
        if (start > TakePacer::Clock::now()) {
            std::this_thread::sleep_until(start);
        }
    }
    void **loaned = nullptr;
    // Asks for everything the reader holds, whatever its sample, view or instance state, so
    // samples seen by an earlier read are delivered again until they are taken.
    const DDS_ReturnCode_t code = DDS_DataReader_read_or_take_untypedI(
            reader_, take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, &loaned, &infos_, DDS_LENGTH_UNLIMITED,
            DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, nullptr);
    // The sequence length is meaningful only after an OK result; for other codes the count is
    // forced to 0.
    const DDS_Long count = code == DDS_RETCODE_OK ? DDS_SampleInfoSeq_get_length(&infos_) : 0;
    // The pacer is told before the return code is checked, so empty and failed takes are reported
    // to it as well.
    if (take) {
        pacer_.taken(TakePacer::Clock::now(), count > 0);
    }
    check_return_code(code, take ? "take untyped data" : "read untyped data");
    if (count <= 0) {
        // loaned_samples_ is still null here, so return_loan would not hand back a loan that came
        // without samples; it has to be returned on the spot. The caller's vectors are left as
        // they were.
        if (loaned != nullptr) {
            DDS_DataReader_return_loan_untypedI(reader_, loaned, &infos_);
        }
        return;
    }
    // The loan is recorded once there is data in it. The pointers stored below lead into the
    // loaned buffers and infos_, so they become invalid when the loan is returned.
    loaned_samples_ = loaned;
    samples.resize(static_cast<size_t>(count));
    infos.resize(static_cast<size_t>(count));
    for (DDS_Long i = 0; i < count; ++i) {
        samples[static_cast<size_t>(i)] = loaned[i];
        infos[static_cast<size_t>(i)] = DDS_SampleInfoSeq_get_reference(&infos_, i);
    }
}

void MonitoringStreamReader::take(std::vector<void *> &samples, std::vector<void *> &infos)
{
    read_or_take(true, samples, infos);
}

void MonitoringStreamReader::read(std::vector<void *> &samples, std::vector<void *> &infos)
{
    read_or_take(false, samples, infos);
}

// Selecting by state, filter or query is not offered: the selector variants log a warning and
// leave the vectors untouched, so the caller sees no data rather than an exception.
void MonitoringStreamReader::take(std::vector<void *> &, std::vector<void *> &, const adapter::SelectorState &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "take", UNSUPPORTED_OPERATION_s, "take with Selector");
}

void MonitoringStreamReader::read(std::vector<void *> &, std::vector<void *> &, const adapter::SelectorState &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "read", UNSUPPORTED_OPERATION_s, "read with Selector");
}

// Takes back the vectors filled by take or read. With empty vectors or no open loan it only clears
// them, so calling it after a take that found nothing does no harm.
void MonitoringStreamReader::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    if (!samples.empty() && loaned_samples_ != nullptr) {
        void **loaned = loaned_samples_;
        // Forgotten before the call that may throw. Otherwise a failed return would make each
        // later take fail with the outstanding loan error, and the destructor would return the
        // same loan again.
        loaned_samples_ = nullptr;
        check_return_code(DDS_DataReader_return_loan_untypedI(reader_, loaned, &infos_), "return loan");
    }
    samples.clear();
    infos.clear();
}

void *MonitoringStreamReader::create_content_query(void *, const dds::topic::TFilter &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "create_content_query", UNSUPPORTED_OPERATION_s, "create_content_query");
    // Content queries are not supported, so there is no handle to give out and
    // delete_content_query has nothing to release.
    return nullptr;
}

void MonitoringStreamReader::delete_content_query(void *)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "delete_content_query", UNSUPPORTED_OPERATION_s, "delete_content_query");
}

// ---- INPUT connection ----------------------------------------------------------------------

InputMonitoringConnection::InputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id,
                                                     MonitoringConnectionQos qos)
    : adapter_(adapter), domain_id_(domain_id), qos_(std::move(qos))
{
    try {
        // The participant comes first because the default reader QoS is looked up through it.
        // After complete every optional in readers has a value, which the dereferences below
        // depend on.
        participant_ = create_participant(domain_id, qos_.participant);
        qos_.complete(participant_);
        // connection_qos adds a third reader entry only when logs are wanted, so the size doubles
        // as the switch: 2 entries mean event and periodic only, 3 add logging.
        logging_enabled_ = qos_.readers.size() > 2;
        QEL_MonitoringForwarderProperty property = QEL_MonitoringForwarderProperty_INITIALIZER;
        property.domain_id = domain_id;
        // The property stores pointers into qos_, not copies, so qos_ must not be changed between
        // here and the creation of the forwarder.
        property.participant_qos = &qos_.participant.native();
        property.subscriber_qos = &qos_.subscriber->native();
        property.event_reader_qos = &qos_.readers[0]->native();
        property.periodic_reader_qos = &qos_.readers[1]->native();
        property.logging_reader_qos = logging_enabled_ ? &qos_.readers[2]->native() : nullptr;
        property.command_ack_timeout_sec = 10;
        property.logging_enabled = logging_enabled_ ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        forwarder_ = QEL_MonitoringForwarder_new_w_participant(participant_, &property);
        if (forwarder_ == nullptr) {
            throw qel::core::EntityCreationError("MonitoringForwarder");
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever was
        // created so far is torn down here.
        destroy();
        throw;
    }
}

InputMonitoringConnection::~InputMonitoringConnection() { destroy(); }

// Serves the destructor and a failed constructor, so each handle may still be null; resetting them
// makes a repeated call harmless.
void InputMonitoringConnection::destroy() noexcept
{
    if (forwarder_ != nullptr) {
        // Holders let go first, so nothing uses the forwarder once it is deleted.
        for (MonitoringForwarderHolder *holder : adapter_.holders()) {
            // One failing holder must not keep the others from being told, and an exception
            // leaving this noexcept function would end the process. Holders also get this call
            // when they were not yet given the forwarder, so they must put up with one they do not
            // know.
            try {
                holder->release_monitoring_forwarder(forwarder_);
            } catch (...) {
            }
        }
        QEL_MonitoringForwarder_delete(forwarder_);
        forwarder_ = nullptr;
    }
    // The participant goes last because the forwarder was built on it.
    delete_participant(participant_);
    participant_ = nullptr;
}

adapter::StreamWriter *InputMonitoringConnection::create_stream_writer(adapter::Session *, const StreamInfo &info,
                                                                       const PropertySet &)
{
    const std::string name = stream_name_of(info);
    // On the INPUT side the only stream that can be written is the service request one, which
    // carries requests back towards the monitored applications. It gets no ReaderMatch, so its
    // writes do not wait for a reader.
    if (name != QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME) {
        unsupported("create_stream_writer", name);
    }
    return new MonitoringStreamWriter(service_request_writer(participant_), name, nullptr, adapter_.match_wait());
}

void InputMonitoringConnection::delete_stream_writer(adapter::StreamWriter *writer) { delete writer; }

adapter::StreamReader *InputMonitoringConnection::create_stream_reader(adapter::Session *, const StreamInfo &info,
                                                                       const PropertySet &,
                                                                       adapter::StreamReaderListener *listener)
{
    const std::string name = stream_name_of(info);
    QEL_COLLECTOR_LOG(LOG_LOCAL, "create_stream_reader", CREATING_STREAM_READER_s, name.c_str());
    DDS_DataReader *reader = nullptr;
    if (name == QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME) {
        reader = service_request_reader(participant_);
    } else if (name == QEL_MONITORING_EVENT_TOPIC_NAME) {
        reader = QEL_MonitoringForwarder_get_event_reader(forwarder_);
    } else if (name == QEL_MONITORING_PERIODIC_TOPIC_NAME) {
        reader = QEL_MonitoringForwarder_get_periodic_reader(forwarder_);
    } else if (name == QEL_MONITORING_LOGGING_TOPIC_NAME) {
        // A known topic that is switched off gets its own message, so it is not mistaken for a
        // misspelled stream name.
        if (!logging_enabled_) {
            throw ServiceException("create_stream_reader", QEL_LOG_ANY_FAILURE_s,
                                   ("Disabled topic for create_stream_reader() operation; topic name = " + name).c_str());
        }
        reader = QEL_MonitoringForwarder_get_logging_reader(forwarder_);
    }
    // Catches both an unknown topic name and a known topic for which the forwarder returned no
    // reader.
    if (reader == nullptr) {
        unsupported("create_stream_reader", name);
    }
    return new MonitoringStreamReader(reader, name, listener);
}

void InputMonitoringConnection::delete_stream_reader(adapter::StreamReader *reader) { delete reader; }

// ---- OUTPUT connection ---------------------------------------------------------------------

OutputMonitoringConnection::OutputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id,
                                                       MonitoringConnectionQos qos, QEL_MonitoringForwarder *forwarder)
    : adapter_(adapter), qos_(std::move(qos)), forwarder_(forwarder)
{
    try {
        participant_ = create_participant(domain_id, qos_.participant);
        qos_.complete(participant_);
        // The route writes a take's samples at once: the writers pack them into shared packets,
        // sent at the end of the burst (MonitoringStreamWriter::write), unless the profile says
        // otherwise.
        for (auto &writer : qos_.writers) {
            // complete has just filled the empty entries, so each writer can be dereferenced. The
            // lookup comes first so that a value set by a profile wins over the one added here.
            DDS_PropertyQosPolicy &policy = writer->native().property;
            if (DDS_PropertyQosPolicyHelper_lookup_property(&policy, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY) == nullptr &&
                DDS_PropertyQosPolicyHelper_add_property(&policy, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY, "1",
                                                         DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
                throw qel::core::EntityCreationError("monitoring writer QoS");
            }
        }
        QEL_MonitoringWriterEntitiesProperty property = QEL_MonitoringWriterEntitiesProperty_INITIALIZER;
        property.publisher_qos = &qos_.publisher->native();
        property.event_writer_qos = &qos_.writers[0]->native();
        property.periodic_writer_qos = &qos_.writers[1]->native();
        property.logging_writer_qos = &qos_.writers[2]->native();
        writers_ = QEL_MonitoringWriterEntities_new(participant_, &property);
        if (writers_ == nullptr) {
            throw qel::core::EntityCreationError("MonitoringWriterEntities");
        }
        // The writers are enabled only further down, so with the listener installed now the first
        // match of a reader cannot be missed.
        DDS_DataWriterListener listener{};
        listener.as_listener.listener_data = &match_;
        listener.on_publication_matched = &MonitorEventWriter_on_publication_matched;
        if (DDS_DataWriter_set_listener(QEL_MonitoringWriterEntities_get_event_writer(writers_), &listener,
                                        DDS_PUBLICATION_MATCHED_STATUS) != DDS_RETCODE_OK) {
            throw ServiceException("OutputMonitoringConnection", QEL_LOG_SET_FAILURE_s, "event writer listener");
        }
        if (!QEL_MonitoringWriterEntities_enable(writers_)) {
            throw ServiceException("OutputMonitoringConnection", QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, "writer entities");
        }
        DDS_DataReader *reader = service_request_reader(participant_);
        DDS_DataWriter *writer = service_request_writer(participant_);
        // Without an INPUT connection there is no forwarder to serve the requests, and
        // construction fails. create_connection turns that into a logged error and a null result.
        if (forwarder_ == nullptr) {
            throw ServiceException("OutputMonitoringConnection", QEL_LOG_ANY_FAILURE_s,
                                   "No forwarder instance available to set service request queues");
        }
        if (!QEL_MonitoringForwarder_set_output_service_request_queues(forwarder_, reader, writer)) {
            throw ServiceException("OutputMonitoringConnection", QEL_LOG_ANY_FAILURE_s,
                                   "Failed to set service request queues");
        }
        // Set only after the forwarder has accepted the pair. destroy uses it to decide whether
        // there is anything to withdraw, so a constructor that failed earlier leaves the
        // forwarder's current pair alone.
        request_reader_ = reader;
    } catch (...) {
        destroy();
        throw;
    }
}

OutputMonitoringConnection::~OutputMonitoringConnection() { destroy(); }

// Called for each OUTPUT connection when an INPUT connection goes away. The comparison keeps
// connections that use another forwarder unaffected, and afterwards destroy skips the forwarder.
void OutputMonitoringConnection::forget_forwarder(QEL_MonitoringForwarder *forwarder)
{
    if (forwarder_ == forwarder) {
        forwarder_ = nullptr;
    }
}

void OutputMonitoringConnection::destroy() noexcept
{
    // The forwarder lets go of this participant's service-request pair before it is deleted
    // (unless a later OUTPUT connection has given it another pair since).
    if (forwarder_ != nullptr && request_reader_ != nullptr &&
        QEL_MonitoringForwarder_get_output_service_request_reader(forwarder_) == request_reader_) {
        QEL_MonitoringForwarder_set_output_service_request_queues(forwarder_, nullptr, nullptr);
    }
    request_reader_ = nullptr;
    if (writers_ != nullptr) {
        // The listener writes into match_, a member of this object, so it is taken off while the
        // event writer still exists.
        DDS_DataWriter_set_listener(QEL_MonitoringWriterEntities_get_event_writer(writers_), nullptr, 0);
        QEL_MonitoringWriterEntities_delete(writers_);
        writers_ = nullptr;
    }
    delete_participant(participant_);
    participant_ = nullptr;
}

adapter::StreamWriter *OutputMonitoringConnection::create_stream_writer(adapter::Session *, const StreamInfo &info,
                                                                        const PropertySet &)
{
    const std::string name = stream_name_of(info);
    QEL_COLLECTOR_LOG(LOG_LOCAL, "create_stream_writer", CREATING_STREAM_WRITER_s, name.c_str());
    DDS_DataWriter *writer = nullptr;
    ReaderMatch *match = nullptr;
    if (name == QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME) {
        writer = service_request_writer(participant_);
    } else if (name == QEL_MONITORING_EVENT_TOPIC_NAME) {
        writer = QEL_MonitoringWriterEntities_get_event_writer(writers_);
        // Only the event stream waits for a matched reader before writing; periodic, logging and
        // service request writers keep a null match and write at once.
        match = &match_;
    } else if (name == QEL_MONITORING_PERIODIC_TOPIC_NAME) {
        writer = QEL_MonitoringWriterEntities_get_periodic_writer(writers_);
    } else if (name == QEL_MONITORING_LOGGING_TOPIC_NAME) {
        writer = QEL_MonitoringWriterEntities_get_logging_writer(writers_);
    }
    if (writer == nullptr) {
        unsupported("create_stream_writer", name);
    }
    return new MonitoringStreamWriter(writer, name, match, adapter_.match_wait());
}

void OutputMonitoringConnection::delete_stream_writer(adapter::StreamWriter *writer) { delete writer; }

adapter::StreamReader *OutputMonitoringConnection::create_stream_reader(adapter::Session *, const StreamInfo &info,
                                                                        const PropertySet &,
                                                                        adapter::StreamReaderListener *listener)
{
    const std::string name = stream_name_of(info);
    // On the OUTPUT side the only readable stream is the service request one, which brings in
    // requests from whoever receives the published data.
    if (name != QEL_MONITORING_SERVICE_REQUEST_TOPIC_NAME) {
        unsupported("create_stream_reader", name);
    }
    return new MonitoringStreamReader(service_request_reader(participant_), name, listener);
}

void OutputMonitoringConnection::delete_stream_reader(adapter::StreamReader *reader) { delete reader; }

// ---- adapter -------------------------------------------------------------------------------

MonitoringAdapter::MonitoringAdapter(int32_t domain_id_base, bool logs_wanted,
                                     std::vector<MonitoringForwarderHolder *> holders,
                                     std::shared_ptr<qel::core::QosProviderImpl> qos_provider, MatchWait match_wait)
    : domain_id_base_(domain_id_base),
      logs_wanted_(logs_wanted),
      holders_(std::move(holders)),
      qos_provider_(std::move(qos_provider)),
      match_wait_(match_wait)
{
    // Without a provider from the caller, a private one is made that ignores user, environment and
    // resource profiles, so files lying around in the process environment cannot alter the
    // monitoring QoS.
    if (qos_provider_ == nullptr) {
        qel::core::QosProviderParams params;
        params.ignore_user_profile(true).ignore_environment_profile(true).ignore_resource_profile(true);
        qos_provider_ = std::make_shared<qel::core::QosProviderImpl>(params);
    }
}

namespace {

const qel::core::policy::Service &collector_service()
{
    // Built on first use and then shared; C++ guarantees that the initialization of a local static
    // runs once even when several threads arrive together.
    static const qel::core::policy::Service service(qel::core::policy::ServiceKind::OBSERVABILITY_COLLECTOR_SERVICE);
    return service;
}

}  // namespace

// Fills the entries for which no profile was named with the monitoring library's defaults. Entries
// that came from a profile are left alone. It needs a live participant, which is why it runs in
// the connection constructors and not in connection_qos.
void MonitoringConnectionQos::complete(DDS_DomainParticipant *participant)
{
    for (auto &reader : readers) {
        if (!reader) {
            reader.emplace();
            // The defaults are loaded before the service policy is applied, so that loading them
            // cannot overwrite the policy.
            if (!QEL_Monitoring_get_default_reader_qos(participant, &reader->native())) {
                throw qel::core::EntityCreationError("monitoring reader QoS");
            }
            *reader << collector_service();
        }
    }
    for (auto &writer : writers) {
        if (!writer) {
            writer.emplace();
            if (!QEL_Monitoring_get_default_writer_qos(participant, &writer->native())) {
                throw qel::core::EntityCreationError("monitoring writer QoS");
            }
            *writer << collector_service();
        }
    }
}

MonitoringConnectionQos MonitoringAdapter::connection_qos(bool input, const PropertySet &properties) const
{
    // A property that is present but empty counts as not given, so it selects the fallback instead
    // of a profile with an empty name.
    auto named = [&](const char *property) -> std::optional<std::string> {
        const auto value = properties.find(property);
        if (value == properties.end() || value->second.empty()) {
            return std::nullopt;
        }
        return value->second;
    };
    // Participant, subscriber and publisher fall back to the built-in generic monitoring profile.
    // Readers and writers do not use this fallback: without a named profile they stay empty until
    // complete fills them.
    auto profile = [&](const char *property) {
        return named(property).value_or(qel::core::builtin_profiles::qos_lib::generic_monitoring2());
    };
    MonitoringConnectionQos qos{qos_provider_->participant_qos(profile(PARTICIPANT_QOS_PROFILE_PROPERTY)), {}, {}, {}, {}};
    qos.participant << collector_service();
    auto reader = [&](const char *property, const char *topic) -> std::optional<dds::sub::qos::DataReaderQos> {
        const auto name = named(property);
        if (!name) {
            return std::nullopt;
        }
        auto result = qos_provider_->datareader_qos(*name, topic);
        result << collector_service();
        return result;
    };
    auto writer = [&](const char *property, const char *topic) -> std::optional<dds::pub::qos::DataWriterQos> {
        const auto name = named(property);
        if (!name) {
            return std::nullopt;
        }
        auto result = qos_provider_->datawriter_qos(*name, topic);
        result << collector_service();
        return result;
    };
    // The order of the entries is a contract with the connection constructors, which use fixed
    // positions: 0 is event, 1 periodic, 2 logging. The input list may end after 1, whereas the
    // output list has all three whatever logs_wanted_ says.
    if (input) {
        qos.subscriber = qos_provider_->subscriber_qos(profile(SUBSCRIBER_QOS_PROFILE_PROPERTY));
        qos.readers.push_back(reader(EVENT_DATAREADER_QOS_PROFILE_PROPERTY, QEL_MONITORING_EVENT_TOPIC_NAME));
        qos.readers.push_back(reader(PERIODIC_DATAREADER_QOS_PROFILE_PROPERTY, QEL_MONITORING_PERIODIC_TOPIC_NAME));
        if (logs_wanted_) {
            qos.readers.push_back(reader(LOGGING_DATAREADER_QOS_PROFILE_PROPERTY, QEL_MONITORING_LOGGING_TOPIC_NAME));
        }
    } else {
        qos.publisher = qos_provider_->publisher_qos(profile(PUBLISHER_QOS_PROFILE_PROPERTY));
        qos.writers.push_back(writer(EVENT_DATAWRITER_QOS_PROFILE_PROPERTY, QEL_MONITORING_EVENT_TOPIC_NAME));
        qos.writers.push_back(writer(PERIODIC_DATAWRITER_QOS_PROFILE_PROPERTY, QEL_MONITORING_PERIODIC_TOPIC_NAME));
        qos.writers.push_back(writer(LOGGING_DATAWRITER_QOS_PROFILE_PROPERTY, QEL_MONITORING_LOGGING_TOPIC_NAME));
    }
    return qos;
}

// Returns true for INPUT and false for OUTPUT in any letter case, so "input" works too. A missing
// property or another value throws; there is no default mode.
bool MonitoringAdapter::is_input_mode(const PropertySet &properties)
{
    const auto mode = properties.find(MODE_PROPERTY);
    if (mode == properties.end()) {
        throw ServiceException("create_connection", QEL_LOG_ANY_FAILURE_s,
                               (std::string("Required property not provided: '") + MODE_PROPERTY + "'").c_str());
    }
    if (strcasecmp(mode->second.c_str(), "INPUT") == 0) {
        return true;
    }
    if (strcasecmp(mode->second.c_str(), "OUTPUT") == 0) {
        return false;
    }
    throw ServiceException("create_connection", QEL_LOG_ANY_FAILURE_s,
                           (std::string("Invalid value provided for property: '") + MODE_PROPERTY +
                            "'. Accepted values are (case ignored): {INPUT|OUTPUT}")
                                   .c_str());
}

int32_t MonitoringAdapter::domain_id(const PropertySet &properties) const
{
    int32_t id = DEFAULT_DOMAIN_ID;
    const auto value = properties.find(DOMAIN_ID_PROPERTY);
    if (value != properties.end()) {
        id = std::stoi(value->second);  // invalid_argument / out_of_range, text "stoi"
        if (id < 0) {
            throw ServiceException("create_connection", QEL_LOG_ANY_FAILURE_s,
                                   "Invalid negative value for Domain ID property");
        }
    }
    // The sign is checked before the base is added, and the base also shifts the default. With a
    // base of 100, a property of "5" gives 105, and leaving it out gives 100 plus
    // DEFAULT_DOMAIN_ID.
    return id + domain_id_base_;
}

// Errors reach the caller in two ways: bad properties or an unknown profile throw, while a
// std::exception raised in building the connection is logged and gives null. The two listener
// arguments are not used.
adapter::Connection *MonitoringAdapter::create_connection(adapter::StreamReaderListener *,
                                                          adapter::StreamReaderListener *,
                                                          const PropertySet &properties)
{
    const bool input = is_input_mode(properties);
    const int32_t domain = domain_id(properties);
    QEL_COLLECTOR_LOG(LOG_LOCAL, "create_connection", CONNECTION_MODE_sd, input ? "INPUT, " : "OUTPUT, ", domain);
    MonitoringConnectionQos qos = connection_qos(input, properties);  // a missing profile reaches the caller
    if (!input) {
        // The latest INPUT connection wins: with two of them open, a new OUTPUT connection is
        // attached to the second one's forwarder.
        QEL_MonitoringForwarder *forwarder = last_input_ != nullptr ? last_input_->forwarder() : nullptr;
        OutputMonitoringConnection *connection = nullptr;
        try {
            connection = new OutputMonitoringConnection(*this, domain, std::move(qos), forwarder);
        } catch (const std::exception &e) {
            QEL_COLLECTOR_LOG(LOG_ERROR, "create_connection", OUTPUT_CONNECTION_FAILED_s, e.what());
            return nullptr;
        }
        outputs_.push_back(connection);
        last_output_ = connection;
        return connection;
    }
    InputMonitoringConnection *connection = nullptr;
    try {
        connection = new InputMonitoringConnection(*this, domain, std::move(qos));
        // Holders get the forwarder only once the connection is fully built. If one of them
        // throws, deleting the connection below makes all holders release it again; if the
        // constructor itself threw, the pointer is still null and the delete does nothing.
        for (MonitoringForwarderHolder *holder : holders_) {
            holder->monitoring_forwarder(connection->forwarder());
        }
    } catch (const std::exception &e) {
        QEL_COLLECTOR_LOG(LOG_ERROR, "create_connection", INPUT_CONNECTION_FAILED_s, e.what());
        delete connection;
        return nullptr;
    }
    // Reached only when construction and all holders succeeded, so an OUTPUT connection is not
    // attached to a forwarder that is about to be deleted.
    last_input_ = connection;
    return connection;
}

void MonitoringAdapter::delete_connection(adapter::Connection *connection)
{
    if (connection == nullptr) {
        return;
    }
    // Must happen before the delete at the end: an OUTPUT connection that outlives its INPUT would
    // otherwise call into a deleted forwarder from its own destroy.
    if (auto *input = dynamic_cast<InputMonitoringConnection *>(connection)) {
        // OUTPUT connections never touch the forwarder again once it is gone.
        for (OutputMonitoringConnection *output : outputs_) {
            output->forget_forwarder(input->forwarder());
        }
    }
    // The list must not keep a deleted OUTPUT connection, since the loop above calls into each
    // entry when an INPUT connection is removed later. An INPUT connection matches nothing here.
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
        if (*it == connection) {
            outputs_.erase(it);
            break;
        }
    }
    if (connection == last_input_) {
        // There is no return to an older INPUT connection, even if one is still open; new OUTPUT
        // connections fail until another INPUT connection has been created.
        last_input_ = nullptr;
    }
    if (connection == last_output_) {
        last_output_ = nullptr;
    }
    delete connection;
}

}  // namespace qel::monitoring::collector::adapters
