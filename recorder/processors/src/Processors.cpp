// The recording and replay route processors.
#include "qel/recording/processors/Processors.hpp"

#include <chrono>

#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/domain.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/xml/qos.h"
#include "vozuvi/ddsAdapter/dds_adapter.h"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace qel::recording::processors {

namespace {

using qel::rodidave::ServiceException;

// (serialized size + 4) rounded up to a multiple of 8.
int64_t sample_bytes(const void *sample)
{
    if (sample == nullptr) {
        return 8;
    }
    DDS_UnsignedLong size = 0;
    if (const VESK_SerializedSample *serialized = VOZUVIDdsSample_getSerializedSample(sample)) {
        size = serialized->length;
    } else {
        size = DDS_DynamicData_get_serialized_size(static_cast<const DDS_DynamicData *>(sample), DDS_BOOLEAN_TRUE);
    }
    return (static_cast<int64_t>(size) + 4 + 7) / 8 * 8;
}

}  // namespace

AbstractProcessor::AbstractProcessor(const ProcessorSettings &settings, QEL_RoutingServiceRouteImpl *route)
    : settings_(settings), route_(route)
{
    record_.on_route_event = &AbstractProcessor::on_route_event_s;
    record_.update = &AbstractProcessor::on_update_s;
    record_.user_object = this;
}

AbstractProcessor::~AbstractProcessor() = default;

void AbstractProcessor::on_route_event_s(void *processor, QEL_RoutingServiceRouteEventImpl *event,
                                         QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "on_route_event", [&] {
        auto *self = static_cast<AbstractProcessor *>(processor);
        const auto start = std::chrono::steady_clock::now();
        if (event == nullptr) {
            QEL_RECORDING_LOG(2, "on_route_event", QEL_LOG_BAD_PARAMETER_s, "event");
        } else {
            const int kind = QEL_RoutingServiceRouteEvent_get_kind(event);
            void *entity = QEL_RoutingServiceRouteEvent_get_affected_entity(event);
            switch (kind) {
            case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED:
                self->input_ = static_cast<QEL_RoutingServiceInputImpl *>(entity);
                break;
            case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED:
                self->input_ = nullptr;
                break;
            case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_ENABLED:
                self->output_ = static_cast<QEL_RoutingServiceOutputImpl *>(entity);
                break;
            case QEL_ROUTING_SERVICE_ROUTE_EVENT_OUTPUT_DISABLED:
                self->output_ = nullptr;
                break;
            default:
                break;
            }
            self->on_route_event(kind);
        }
        if (self->settings_.metrics_enabled) {
            self->metrics_.processing_time_ms.fetch_add(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                std::memory_order_relaxed);
        }
    });
}

void AbstractProcessor::on_update_s(void *processor, const QEL_RoutingServiceProperties *properties,
                                    QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "on_update",
                                    [&] { static_cast<AbstractProcessor *>(processor)->on_update(properties); });
}

void AbstractProcessor::route()
{
    if (input_ == nullptr) {
        return;
    }
    QEL_RoutingServiceLoanedSamples loan{};
    if (!QEL_RoutingServiceInput_take(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "read data from input");
    }
    if (loan.length > 0 && output_ != nullptr) {
        // The engine writes every sample or fails: a failed write drops the batch.
        if (!QEL_RoutingServiceOutput_write(output_, loan.sample_array, loan.info_array, loan.length)) {
            QEL_RECORDING_LOG(4, "route", QEL_LOG_ANY_s, "write failure caused some samples to drop");
        }
        if (settings_.metrics_enabled) {
            // Summed here and added once: only the monitoring thread reads the totals, and it
            // needs no ordering with anything else.
            int64_t bytes = 0;
            for (DDS_Long i = 0; i < loan.length; ++i) {
                bytes += sample_bytes(loan.sample_array[i]);
            }
            metrics_.bytes.fetch_add(bytes, std::memory_order_relaxed);
            metrics_.samples.fetch_add(loan.length, std::memory_order_relaxed);
        }
    }
    if (!QEL_RoutingServiceInput_return_loan(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "return loaned samples to input");
    }
}

void AbstractProcessor::drop_input()
{
    if (input_ == nullptr) {
        return;
    }
    QEL_RoutingServiceLoanedSamples loan{};
    if (!QEL_RoutingServiceInput_take(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "read data from input");
    }
    if (!QEL_RoutingServiceInput_return_loan(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "return loaned samples to input");
    }
}

// ---- PeriodicProcessor ------------------------------------------------------------------------

int PeriodicProcessor::route(int32_t n)
{
    if (input_ == nullptr) {
        return 0;
    }
    QEL_RoutingServiceSelectorState selector{};
    selector.sample_state_mask = DDS_ANY_SAMPLE_STATE;
    selector.view_state_mask = DDS_ANY_VIEW_STATE;
    selector.instance_state_mask = DDS_ANY_INSTANCE_STATE;
    selector.instance_selection = QEL_ROUTING_SERVICE_SELECTOR_ANY_INSTANCE;
    selector.max_sample_count = n;
    QEL_RoutingServiceLoanedSamples loan{};
    if (!QEL_RoutingServiceInput_take_w_selector(input_, &loan, &selector)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "read data from input");
    }
    const int taken = loan.length;
    if (taken > 0 && output_ != nullptr &&
        !QEL_RoutingServiceOutput_write(output_, loan.sample_array, loan.info_array, loan.length)) {
        QEL_RECORDING_LOG(4, "route", QEL_LOG_ANY_s, "write failure caused some samples to drop");
    }
    if (!QEL_RoutingServiceInput_return_loan(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "return loaned samples to input");
    }
    return taken;
}

void PeriodicProcessor::flush_step()
{
    if (flushing_ == 0) {
        flushing_ = 1;
        flushed_ = 0;
        flushed_ += route(samples_per_take_);
        QEL_RoutingServiceRoute_wakeup_route(route_);
        return;
    }
    const int32_t remaining = flush_limit_ - flushed_;
    if (remaining <= 0) {
        flushing_ = 0;
        return;
    }
    const int32_t k = remaining < samples_per_take_ ? remaining : samples_per_take_;
    const int n = route(k);
    if (n < k) {
        flushing_ = 0;
        return;
    }
    flushed_ += n;
    QEL_RoutingServiceRoute_wakeup_route(route_);
}

void PeriodicProcessor::on_route_event(int kind)
{
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED: {
        if (!settings_.buffering_enabled || input_ == nullptr) {
            return;
        }
        DDS_DataReader *reader = QEL_RoutingServiceInput_get_dds_reader(input_);
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        if (reader == nullptr || DDS_DataReader_get_qos(reader, &qos) != DDS_RETCODE_OK) {
            DDS_DataReaderQos_finalize(&qos);
            throw ServiceException("on_route_event", QEL_LOG_ANY_FAILURE_s, "get Data Reader QoS for stream input");
        }
        samples_per_take_ = qos.reader_resource_limits.max_samples_per_read > 0
                                ? qos.reader_resource_limits.max_samples_per_read
                                : 1024;
        if (qos.history.kind == DDS_KEEP_ALL_HISTORY_QOS) {
            QEL_RECORDING_LOG(4, "on_route_event", QEL_LOG_ANY_s,
                              "history kind set to KEEP_ALL and buffering mode enabled is not recommended, because of "
                              "possible infinite memory growths. It is recommended to use KEEP_LAST and define a value "
                              "for the depth. This value will define the number of samples stored to permanent storage "
                              "with each flush() remote operation");
            flush_limit_ = 2147483647;
        } else {
            flush_limit_ = qos.history.depth;
        }
        DDS_DataReaderQos_finalize(&qos);
        return;
    }
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
        if (paused_) {
            drop_input();
        }
        paused_ = false;
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
        // Nothing received before the pause is lost: what the input holds is stored first
        // (a buffered route stores only on a flush).
        if (!settings_.buffering_enabled && !paused_) {
            AbstractProcessor::route();
        }
        paused_ = true;
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS:
        if (!settings_.periodic_routing && !settings_.buffering_enabled) {
            AbstractProcessor::route();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION:
        AbstractProcessor::route();
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP:
        if (!settings_.buffering_enabled || samples_per_take_ >= flush_limit_) {
            AbstractProcessor::route();
        } else {
            flush_step();
        }
        return;
    default:
        return;
    }
}

void PeriodicProcessor::on_update(const QEL_RoutingServiceProperties *)
{
    QEL_RoutingServiceRoute_wakeup_route(route_);
}

const AbstractProcessor::Matched *PeriodicProcessor::matched_status()
{
    DDS_DataReader *reader = input_ != nullptr ? QEL_RoutingServiceInput_get_dds_reader(input_) : nullptr;
    DDS_SubscriptionMatchedStatus status{};
    if (reader == nullptr || DDS_DataReader_get_subscription_matched_status(reader, &status) != DDS_RETCODE_OK) {
        throw ServiceException("matched_status", QEL_LOG_GET_FAILURE_s, "SubscriptionMatchedStatus");
    }
    matched_.total_count = status.total_count;
    matched_.current_count = status.current_count;
    matched_.current_count_peak = status.current_count_peak;
    return &matched_;
}

// ---- ReplayProcessor --------------------------------------------------------------------------

namespace {

// The storage adapter's stream reader behind a route input; null for an input of another adapter.
adapters::StorageAdapterReader *replay_reader(QEL_RoutingServiceInputImpl *input)
{
    QEL_RoutingServiceConnectionExt *connection =
        input != nullptr ? QEL_RoutingServiceInput_get_connection(input) : nullptr;
    if (connection == nullptr ||
        connection->create_stream_reader != &adapters::StorageAdapterConnection::create_stream_reader_s) {
        return nullptr;
    }
    QEL_RoutingServiceStreamReaderExt *table = QEL_RoutingServiceInput_get_stream_reader(input);
    return table != nullptr ? static_cast<adapters::StorageAdapterReader *>(table->user_object) : nullptr;
}

}  // namespace

void ReplayProcessor::on_route_event(int kind)
{
    adapters::StorageAdapterReader *reader = replay_reader(input_);
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED:
        if (reader != nullptr && reader->timer()->state() != storage::ReplayTimerState::BREAKPOINT) {
            reader->timer()->state(storage::ReplayTimerState::WORKING);
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STOPPED:
        if (reader != nullptr) {
            reader->timer()->state(storage::ReplayTimerState::IDLE);
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
        if (reader != nullptr) {
            reader->connection().timer_factory().resume();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
        if (reader != nullptr) {
            reader->connection().timer_factory().pause();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS:
        if (!settings_.periodic_routing) {
            route();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION:
        route();
        return;
    default:
        return;
    }
}

const AbstractProcessor::Matched *ReplayProcessor::matched_status()
{
    DDS_DataWriter *writer = output_ != nullptr ? QEL_RoutingServiceOutput_get_dds_writer(output_) : nullptr;
    DDS_PublicationMatchedStatus status{};
    if (writer == nullptr || DDS_DataWriter_get_publication_matched_status(writer, &status) != DDS_RETCODE_OK) {
        throw ServiceException("matched_status", QEL_LOG_GET_FAILURE_s, "PublicationMatchedStatus");
    }
    matched_.total_count = status.total_count;
    matched_.current_count = status.current_count;
    matched_.current_count_peak = status.current_count_peak;
    return &matched_;
}

AbstractProcessor *processor_of(QEL_RoutingServiceProcessor *record)
{
    // Only records made by AbstractProcessor carry its forwarder; their user object is the processor.
    if (record == nullptr || record->on_route_event != &AbstractProcessor::on_route_event_s || record->user_object == nullptr) {
        return nullptr;
    }
    auto *processor = static_cast<AbstractProcessor *>(record->user_object);
    if (dynamic_cast<PeriodicProcessor *>(processor) == nullptr && dynamic_cast<ReplayProcessor *>(processor) == nullptr) {
        return nullptr;
    }
    return processor;
}

// ---- Plug-ins ---------------------------------------------------------------------------------

template <typename P>
AbstractProcessorPlugin<P>::AbstractProcessorPlugin(const ProcessorSettings &settings) : settings_(settings)
{
    plugin_.init_number = QEL_ROUTING_SERVICE_PROCESSOR_PLUGIN_INIT_NUMBER;
    plugin_.built_with_version = {7, 7, 0, 0};
    plugin_.plugin_version = {7, 7, 0, 0};
    plugin_.delete_plugin = &AbstractProcessorPlugin<P>::delete_plugin;
    plugin_.create_processor = &AbstractProcessorPlugin<P>::create_processor;
    plugin_.delete_processor = &AbstractProcessorPlugin<P>::delete_processor;
    plugin_.user_object = this;
}

template <typename P>
QEL_RoutingServiceProcessor *AbstractProcessorPlugin<P>::create_processor(void *plugin,
                                                                          QEL_RoutingServiceRouteImpl *route,
                                                                          const QEL_RoutingServiceProperties *,
                                                                          QEL_RoutingServiceEnvironment *env)
{
    return qel::rodidave::call_from_c(env, "create_processor", static_cast<QEL_RoutingServiceProcessor *>(nullptr), [&] {
        auto *self = static_cast<AbstractProcessorPlugin<P> *>(plugin);
        return (new P(self->settings_, route))->record();
    });
}

template <typename P>
void AbstractProcessorPlugin<P>::delete_processor(void *, QEL_RoutingServiceProcessor *processor,
                                                  QEL_RoutingServiceRouteImpl *, QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "delete_processor", [&] {
        if (processor != nullptr) {
            delete static_cast<AbstractProcessor *>(processor->user_object);
        }
    });
}

template <typename P>
void AbstractProcessorPlugin<P>::delete_plugin(QEL_RoutingServiceProcessorPlugin *, QEL_RoutingServiceEnvironment *)
{
}

template class AbstractProcessorPlugin<PeriodicProcessor>;
template class AbstractProcessorPlugin<ReplayProcessor>;

}  // namespace qel::recording::processors
