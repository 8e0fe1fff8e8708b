#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"

#include <strings.h>

#include <cstring>
#include <stdexcept>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/cpp2/core.hpp"

namespace qel::monitoring::collector::adapters {

using qel::rodidave::ServiceException;
using qel::routing::PropertySet;
using qel::routing::StreamInfo;
namespace adapter = qel::routing::adapter;

namespace {

const QELLogMessageTemplate CONNECTION_MODE_sd = {0x2F0101, "connection, mode = %s domain ID = %d"};
const QELLogMessageTemplate INPUT_CONNECTION_FAILED_s = {0x2F0102, "!InputMonitoringConnection: %s"};
const QELLogMessageTemplate CREATING_STREAM_READER_s = {
        0x2F0103, "InputMonitoringConnection: creating Monitoring Stream Reader. Stream name = %s"};
const QELLogMessageTemplate UNSUPPORTED_OPERATION_s = {0x2F0104, "Operation not supported: %s"};
const QELLogMessageTemplate LISTENER_NOT_REMOVED = {0x2F0105, "!Failed to disable Data Reader listener"};

constexpr uint32_t LOG_ERROR = 2;
constexpr uint32_t LOG_WARN = 4;
constexpr uint32_t LOG_LOCAL = 8;

void check_return_code(DDS_ReturnCode_t code, const char *what)
{
    if (code != DDS_RETCODE_OK && code != DDS_RETCODE_NO_DATA) {
        throw dds::core::Error(std::string(what) + " (return code " + std::to_string(code) + ")");
    }
}

}  // namespace

MonitoringForwarderHolder::~MonitoringForwarderHolder() = default;

// ---- stream reader -------------------------------------------------------------------------

MonitoringStreamReader::MonitoringStreamReader(DDS_DataReader *reader, std::string stream_name,
                                               const adapter::StreamReaderListener *listener)
    : reader_(reader), stream_name_(std::move(stream_name)), listener_(listener != nullptr ? *listener : adapter::StreamReaderListener{})
{
    std::memset(&infos_, 0, sizeof infos_);
    if (!DDS_SampleInfoSeq_initialize(&infos_)) {
        throw ServiceException("MonitoringStreamReader", QEL_LOG_ANY_FAILURE_s, "initialize sample info sequence");
    }
    DDS_DataReaderListener native{};
    native.as_listener.listener_data = this;
    native.on_data_available = &MonitoringStreamReader::on_data_available;
    const DDS_ReturnCode_t code = DDS_DataReader_set_listener(reader_, &native, DDS_DATA_AVAILABLE_STATUS);
    if (code != DDS_RETCODE_OK && code != DDS_RETCODE_NO_DATA) {
        DDS_SampleInfoSeq_finalize(&infos_);
        check_return_code(code, "set DataReader listener");
    }
}

MonitoringStreamReader::~MonitoringStreamReader()
{
    if (DDS_DataReader_set_listener(reader_, nullptr, 0) != DDS_RETCODE_OK) {
        QEL_COLLECTOR_LOG(LOG_ERROR, "~MonitoringStreamReader", LISTENER_NOT_REMOVED);
    }
    if (loaned_samples_ != nullptr) {
        DDS_DataReader_return_loan_untypedI(reader_, loaned_samples_, &infos_);
    }
    DDS_SampleInfoSeq_finalize(&infos_);
}

void MonitoringStreamReader::on_data_available(void *listener_data, DDS_DataReader *)
{
    auto *self = static_cast<MonitoringStreamReader *>(listener_data);
    if (self != nullptr && self->listener_.on_data_available != nullptr) {
        self->listener_.on_data_available(nullptr, self->listener_.listener_data);
    }
}

void MonitoringStreamReader::read_or_take(bool take, std::vector<void *> &samples, std::vector<void *> &infos)
{
    if (loaned_samples_ != nullptr) {
        throw dds::core::PreconditionNotMetError("a loan of stream " + stream_name_ + " is still outstanding");
    }
    void **loaned = nullptr;
    const DDS_ReturnCode_t code = DDS_DataReader_read_or_take_untypedI(
            reader_, take ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, &loaned, &infos_, DDS_LENGTH_UNLIMITED,
            DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, nullptr);
    check_return_code(code, take ? "take untyped data" : "read untyped data");
    const DDS_Long count = code == DDS_RETCODE_OK ? DDS_SampleInfoSeq_get_length(&infos_) : 0;
    if (count <= 0) {
        if (loaned != nullptr) {
            DDS_DataReader_return_loan_untypedI(reader_, loaned, &infos_);
        }
        return;
    }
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

void MonitoringStreamReader::take(std::vector<void *> &, std::vector<void *> &, const adapter::SelectorState &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "take", UNSUPPORTED_OPERATION_s, "take with Selector");
}

void MonitoringStreamReader::read(std::vector<void *> &, std::vector<void *> &, const adapter::SelectorState &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "read", UNSUPPORTED_OPERATION_s, "read with Selector");
}

void MonitoringStreamReader::return_loan(std::vector<void *> &samples, std::vector<void *> &infos)
{
    if (!samples.empty() && loaned_samples_ != nullptr) {
        void **loaned = loaned_samples_;
        loaned_samples_ = nullptr;
        check_return_code(DDS_DataReader_return_loan_untypedI(reader_, loaned, &infos_), "return loan");
    }
    samples.clear();
    infos.clear();
}

void *MonitoringStreamReader::create_content_query(void *, const dds::topic::TFilter &)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "create_content_query", UNSUPPORTED_OPERATION_s, "create_content_query");
    return nullptr;
}

void MonitoringStreamReader::delete_content_query(void *)
{
    QEL_COLLECTOR_LOG(LOG_WARN, "delete_content_query", UNSUPPORTED_OPERATION_s, "delete_content_query");
}

// ---- INPUT connection ----------------------------------------------------------------------

InputMonitoringConnection::InputMonitoringConnection(MonitoringAdapter &adapter, int32_t domain_id)
    : adapter_(adapter), domain_id_(domain_id)
{
    try {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                       domain_id, nullptr, nullptr, 0);
        if (participant_ == nullptr) {
            throw qel::core::EntityCreationError("DomainParticipant");
        }
        logging_enabled_ = adapter.logs_wanted();
        QEL_MonitoringForwarderProperty property = QEL_MonitoringForwarderProperty_INITIALIZER;
        property.domain_id = domain_id;
        property.command_ack_timeout_sec = 10;
        property.logging_enabled = logging_enabled_ ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        forwarder_ = QEL_MonitoringForwarder_new_w_participant(participant_, &property);
        if (forwarder_ == nullptr) {
            throw qel::core::EntityCreationError("MonitoringForwarder");
        }
    } catch (...) {
        destroy();
        throw;
    }
}

InputMonitoringConnection::~InputMonitoringConnection() { destroy(); }

void InputMonitoringConnection::destroy() noexcept
{
    if (forwarder_ != nullptr) {
        // Holders let go first, so nothing uses the forwarder once it is deleted.
        for (MonitoringForwarderHolder *holder : adapter_.holders()) {
            try {
                holder->release_monitoring_forwarder(forwarder_);
            } catch (...) {
            }
        }
        QEL_MonitoringForwarder_delete(forwarder_);
        forwarder_ = nullptr;
    }
    if (participant_ != nullptr) {
        DDS_DomainParticipant_delete_contained_entities(participant_);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        participant_ = nullptr;
    }
}

adapter::StreamWriter *InputMonitoringConnection::create_stream_writer(adapter::Session *, const StreamInfo &info,
                                                                       const PropertySet &)
{
    throw ServiceException("create_stream_writer", QEL_LOG_ANY_FAILURE_s,
                           (std::string("Unsupported topic for create_stream_writer() operation; topic name = ") +
                            info.stream_name())
                                   .c_str());
}

void InputMonitoringConnection::delete_stream_writer(adapter::StreamWriter *writer) { delete writer; }

adapter::StreamReader *InputMonitoringConnection::create_stream_reader(adapter::Session *, const StreamInfo &info,
                                                                       const PropertySet &,
                                                                       adapter::StreamReaderListener *listener)
{
    const std::string name = info.stream_name() != nullptr ? info.stream_name() : "";
    QEL_COLLECTOR_LOG(LOG_LOCAL, "create_stream_reader", CREATING_STREAM_READER_s, name.c_str());
    DDS_DataReader *reader = nullptr;
    if (name == QEL_MONITORING_EVENT_TOPIC_NAME) {
        reader = QEL_MonitoringForwarder_get_event_reader(forwarder_);
    } else if (name == QEL_MONITORING_PERIODIC_TOPIC_NAME) {
        reader = QEL_MonitoringForwarder_get_periodic_reader(forwarder_);
    } else if (name == QEL_MONITORING_LOGGING_TOPIC_NAME) {
        if (!logging_enabled_) {
            throw ServiceException("create_stream_reader", QEL_LOG_ANY_FAILURE_s,
                                   ("Disabled topic for create_stream_reader() operation; topic name = " + name).c_str());
        }
        reader = QEL_MonitoringForwarder_get_logging_reader(forwarder_);
    }
    if (reader == nullptr) {
        throw ServiceException("create_stream_reader", QEL_LOG_ANY_FAILURE_s,
                               ("Unsupported topic for create_stream_reader() operation; topic name = " + name).c_str());
    }
    return new MonitoringStreamReader(reader, name, listener);
}

void InputMonitoringConnection::delete_stream_reader(adapter::StreamReader *reader) { delete reader; }

// ---- adapter -------------------------------------------------------------------------------

MonitoringAdapter::MonitoringAdapter(int32_t domain_id_base, bool logs_wanted,
                                     std::vector<MonitoringForwarderHolder *> holders)
    : domain_id_base_(domain_id_base), logs_wanted_(logs_wanted), holders_(std::move(holders))
{
}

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
    return id + domain_id_base_;
}

adapter::Connection *MonitoringAdapter::create_connection(adapter::StreamReaderListener *,
                                                          adapter::StreamReaderListener *,
                                                          const PropertySet &properties)
{
    const bool input = is_input_mode(properties);
    const int32_t domain = domain_id(properties);
    QEL_COLLECTOR_LOG(LOG_LOCAL, "create_connection", CONNECTION_MODE_sd, input ? "INPUT, " : "OUTPUT, ", domain);
    if (!input) {
        throw ServiceException("create_connection", QEL_LOG_ANY_FAILURE_s,
                               "OUTPUT monitoring connections are not available in this build");
    }
    InputMonitoringConnection *connection = nullptr;
    try {
        connection = new InputMonitoringConnection(*this, domain);
        for (MonitoringForwarderHolder *holder : holders_) {
            holder->monitoring_forwarder(connection->forwarder());
        }
    } catch (const std::exception &e) {
        QEL_COLLECTOR_LOG(LOG_ERROR, "create_connection", INPUT_CONNECTION_FAILED_s, e.what());
        delete connection;
        return nullptr;
    }
    last_input_ = connection;
    return connection;
}

void MonitoringAdapter::delete_connection(adapter::Connection *connection)
{
    if (connection == last_input_) {
        last_input_ = nullptr;
    }
    delete connection;
}

}  // namespace qel::monitoring::collector::adapters
