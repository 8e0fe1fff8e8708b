// The recording and replay route processors.
#include "qel/recording/processors/Processors.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/ntp_time.h"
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
    // A null sample counts as 8 bytes, the same as an empty one: (0 + 4 + 7) / 8 * 8 = 8.
    if (sample == nullptr) {
        return 8;
    }
    DDS_UnsignedLong size = 0;
    // A sample that carries its serialized form already knows its length. Otherwise it is treated
    // as dynamic data and the size is computed from its contents.
    if (const VESK_SerializedSample *serialized = VOZUVIDdsSample_getSerializedSample(sample)) {
        size = serialized->length;
    } else {
        size = DDS_DynamicData_get_serialized_size(static_cast<const DDS_DynamicData *>(sample), DDS_BOOLEAN_TRUE);
    }
    // Adding 7 before the integer division rounds up: a size of 10 gives 21 / 8 = 2, so 16 bytes,
    // while a size of 4 gives 15 / 8 = 1, so exactly 8.
    return (static_cast<int64_t>(size) + 4 + 7) / 8 * 8;
}

}  // namespace

// Fills the C callback record through which the routing service reaches this object. The record is
// a member, so it is valid only as long as the processor lives.
AbstractProcessor::AbstractProcessor(const ProcessorSettings &settings, QEL_RoutingServiceRouteImpl *route)
    : settings_(settings), route_(route)
{
    record_.on_route_event = &AbstractProcessor::on_route_event_s;
    record_.update = &AbstractProcessor::on_update_s;
    // Stored as an AbstractProcessor pointer, and it must be read back as exactly that type: the
    // forwarders, processor_of and delete_processor all cast the void pointer to it.
    record_.user_object = this;
}

AbstractProcessor::~AbstractProcessor() = default;

// C entry point for route events. It updates the input and output pointers first and then calls
// the virtual handler, so a handler sees the new input when one is enabled and null when it is
// disabled.
void AbstractProcessor::on_route_event_s(void *processor, QEL_RoutingServiceRouteEventImpl *event,
                                         QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "on_route_event", [&] {
        auto *self = static_cast<AbstractProcessor *>(processor);
        const auto start = std::chrono::steady_clock::now();
        if (event == nullptr) {
            QEL_RECORDING_LOG(2, "on_route_event", QEL_LOG_BAD_PARAMETER_s, "event");
        } else {
            // The affected entity is used only for the four enable and disable events, where the
            // kind tells whether it is an input or an output. For other kinds it is ignored.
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
        // The time covers the whole event, including any takes and writes the handler made. An
        // exception from the handler leaves the lambda before this point, so such an event adds no
        // time.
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

// The one path by which samples leave the input: take a loan, let the caller inspect it, write it,
// return it. The result is the number of samples taken, not written, so loops over it go on until
// the input is empty even when there is no output or a write fails. Without an input it returns 0,
// which ends such loops.
int AbstractProcessor::take_and_write(const QEL_RoutingServiceSelectorState *selector, bool count_metrics,
                                      const std::function<void(const QEL_RoutingServiceLoanedSamples &)> *inspect,
                                      bool write)
{
    if (input_ == nullptr) {
        return 0;
    }
    QEL_RoutingServiceLoanedSamples loan{};
    // A null selector means a plain take with the input's own limits. PeriodicProcessor::route
    // passes a selector to cap the number of samples.
    const DDS_Boolean taken = selector != nullptr ? QEL_RoutingServiceInput_take_w_selector(input_, &loan, selector)
                                                  : QEL_RoutingServiceInput_take(input_, &loan);
    if (!taken) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "read data from input");
    }
    // Copied now because the loan must not be read once it has been returned.
    const int count = loan.length;
    // Inspection comes before the write and the return, while the sample and info arrays are still
    // on loan. An empty take is not inspected, so an inspector can rely on at least one sample.
    if (count > 0 && inspect != nullptr) {
        (*inspect)(loan);
    }
    // With write false or no output the samples are still taken and returned, which removes them
    // from the input without storing them.
    if (count > 0 && write && output_ != nullptr) {
        // The engine writes every sample or fails: a failed write drops the batch.
        if (!QEL_RoutingServiceOutput_write(output_, loan.sample_array, loan.info_array, loan.length)) {
            QEL_RECORDING_LOG(4, "route", QEL_LOG_ANY_s, "write failure caused some samples to drop");
        }
        if (count_metrics && settings_.metrics_enabled) {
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
    // Reached after a failed write too, since that failure is only logged: the input needs its
    // loaned buffers back in either case.
    if (!QEL_RoutingServiceInput_return_loan(input_, &loan)) {
        throw ServiceException("route", QEL_LOG_ANY_FAILURE_s, "return loaned samples to input");
    }
    return count;
}

// Waits on the storage writer behind the output. With no output, or with a writer of another
// adapter, it returns at once.
void AbstractProcessor::wait_stored()
{
    QEL_RoutingServiceStreamWriterExt *writer =
            output_ != nullptr ? QEL_RoutingServiceOutput_get_stream_writer(output_) : nullptr;
    // The write callback's address identifies the adapter. The user object may be cast only after
    // this match, because another adapter would keep a different type there.
    if (writer != nullptr && writer->write == &adapters::StorageAdapterWriter::write && writer->user_object != nullptr) {
        static_cast<adapters::StorageAdapterWriter *>(writer->user_object)->wait_stored();
    }
}

void AbstractProcessor::route()
{
    take_and_write(nullptr, true);
}

// Repeats takes until one comes back empty, but at most MAX_TAKES_PER_EVENT times, so that a
// steady stream cannot hold the event thread. True means the limit was reached and samples may
// remain. The last allowed take may also have emptied the input, in which case a further round
// simply finds nothing.
bool AbstractProcessor::route_until_empty(const std::function<void(const QEL_RoutingServiceLoanedSamples &)> *inspect)
{
    for (int takes = 0; take_and_write(nullptr, true, inspect) > 0;) {
        if (++takes == MAX_TAKES_PER_EVENT) {
            return true;
        }
    }
    return false;
}

// ---- PeriodicProcessor ------------------------------------------------------------------------

int PeriodicProcessor::route(int32_t n)
{
    // Any sample, view and instance state is accepted, so the count is the only restriction on
    // this take.
    QEL_RoutingServiceSelectorState selector{};
    selector.sample_state_mask = DDS_ANY_SAMPLE_STATE;
    selector.view_state_mask = DDS_ANY_VIEW_STATE;
    selector.instance_state_mask = DDS_ANY_INSTANCE_STATE;
    selector.instance_selection = QEL_ROUTING_SERVICE_SELECTOR_ANY_INSTANCE;
    selector.max_sample_count = n;
    return take_and_write(&selector, false);
}

namespace {

// Wall clock time, because it is compared with the samples' reception timestamps. Intervals
// between reports use the steady clock instead, which does not jump when the system time is set.
int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t nanoseconds(const DDS_Time_t &t)
{
    // Widened to 64 bits before multiplying: even 3 seconds, 3000000000 ns, would overflow a
    // 32-bit integer.
    return static_cast<int64_t>(t.sec) * 1000000000 + t.nanosec;
}

}  // namespace

// Stores what the input holds, one bounded round per event, and then reports losses if a report is
// due.
void PeriodicProcessor::drain()
{
    const std::function<void(const QEL_RoutingServiceLoanedSamples &)> inspect =
        [this](const QEL_RoutingServiceLoanedSamples &loan) { note_full_histories(loan); };
    // Must come before the first take, since the inspector compares reception times with the start
    // set here.
    begin_runs();
    // A depth of 0 stands for no depth to check (KEEP_ALL, buffering or no DDS reader), so the
    // inspection is skipped altogether.
    if (route_until_empty(keep_last_depth_ > 0 ? &inspect : nullptr)) {
        // More is waiting: the rest after the events queued meanwhile.
        QEL_RoutingServiceRoute_wakeup_route(route_);
    }
    report_losses();
}

// Empties the input of what came before the call, at a pause with store true or at a resume with
// store false. The bound is the start time and not a number of takes, so a large backlog is
// handled completely within this one event.
void PeriodicProcessor::take_received_before_now(bool store)
{
    // What arrives meanwhile is not waited for: the loop ends with the first take that holds no
    // sample received before it began (or with an empty take). An input of another adapter gets
    // one take.
    begin_runs();
    bool earlier = true;
    const std::function<void(const QEL_RoutingServiceLoanedSamples &)> inspect =
        [&](const QEL_RoutingServiceLoanedSamples &loan) {
            if (store && keep_last_depth_ > 0) note_full_histories(loan);
            // Reset for every batch and set again by the first sample that is old enough. With no
            // reader or no sample info it stays false, which gives the single take.
            earlier = false;
            for (DDS_Long i = 0; i < loan.length && !earlier && reader_ != nullptr && loan.info_array != nullptr; ++i) {
                const auto *info = static_cast<const DDS_SampleInfo *>(loan.info_array[i]);
                earlier = info != nullptr && nanoseconds(info->reception_timestamp) <= drain_start_ns_;
            }
        };
    // The inspector runs inside the call and decides whether there is another round. With store
    // false the batch is neither written nor counted in the metrics.
    while (earlier && take_and_write(nullptr, store, &inspect, store) > 0) {
    }
    // The last report of a route that pauses or stops comes now, however soon after the one before.
    if (store) {
        // Waiting for storage before the route goes on to pause means the samples written above
        // have been handed over completely by then.
        wait_stored();
        report_losses(true);
    }
}

// Starts a new count for a drain. The remembered instance is left as it is: if the next sample
// belongs to it, the count still begins at 0.
void PeriodicProcessor::begin_runs()
{
    drain_start_ns_ = now_ns();
    run_length_ = 0;
    run_counted_ = false;
}

// Derives the take size, flush limit and loss accounting from the reader's QoS each time an input
// is enabled. An input without a DDS reader leaves reader_ null and the depth 0, which turns loss
// reports and history checks off.
void PeriodicProcessor::read_reader_settings()
{
    reader_ = input_ != nullptr ? QEL_RoutingServiceInput_get_dds_reader(input_) : nullptr;
    keep_last_depth_ = 0;
    if (reader_ == nullptr) {
        return;
    }
    DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
    if (DDS_DataReader_get_qos(reader_, &qos) != DDS_RETCODE_OK) {
        // The QoS structure can own memory, so it is finalized on this path as well before the
        // exception leaves.
        DDS_DataReaderQos_finalize(&qos);
        throw ServiceException("on_route_event", QEL_LOG_ANY_FAILURE_s, "get Data Reader QoS for stream input");
    }
    // A limit that is not positive, such as the DDS unlimited value of -1, cannot serve as a take
    // size, so 1024 is used.
    samples_per_take_ = qos.reader_resource_limits.max_samples_per_read > 0
                            ? qos.reader_resource_limits.max_samples_per_read
                            : 1024;
    // A reliable reader's rejected samples come again (the writer holds them until they are
    // accepted): only a best-effort reader loses them.
    rejects_lose_ = qos.reliability.kind != DDS_RELIABLE_RELIABILITY_QOS;
    if (qos.history.kind == DDS_KEEP_ALL_HISTORY_QOS) {
        // KEEP_ALL sets no bound of its own, so the largest 32-bit value stands in and a flush
        // ends at the first short take instead.
        flush_limit_ = 2147483647;
    } else {
        flush_limit_ = qos.history.depth;
        // A buffering route keeps the last samples on purpose: overwriting them is no loss.
        keep_last_depth_ = settings_.buffering_enabled ? 0 : qos.history.depth;
    }
    // Losses are counted from the moment the route takes from this reader.
    DDS_SampleLostStatus lost{};
    DDS_SampleRejectedStatus rejected{};
    lost_reported_ = DDS_DataReader_get_sample_lost_status(reader_, &lost) == DDS_RETCODE_OK ? lost.total_count : 0;
    rejected_reported_ =
        DDS_DataReader_get_sample_rejected_status(reader_, &rejected) == DDS_RETCODE_OK ? rejected.total_count : 0;
    full_histories_ = 0;
    last_report_ = std::chrono::steady_clock::now();
    // Read before the QoS is finalized, as the warning below still needs it.
    const bool keep_all = qos.history.kind == DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReaderQos_finalize(&qos);
    if (keep_all && settings_.buffering_enabled) {
        QEL_RECORDING_LOG(4, "on_route_event", QEL_LOG_ANY_s,
                          "history kind set to KEEP_ALL and buffering mode enabled is not recommended, because of "
                          "possible infinite memory growths. It is recommended to use KEEP_LAST and define a value "
                          "for the depth. This value will define the number of samples stored to permanent storage "
                          "with each flush() remote operation");
    }
}

// Counts the instances whose history was full when the drain began. The run continues across the
// batches of one drain, so an instance split over two takes is still counted as one.
void PeriodicProcessor::note_full_histories(const QEL_RoutingServiceLoanedSamples &loan)
{
    // A take hands out the samples of one instance after another, oldest first. The samples of an
    // instance that had been received when the drain began and are taken in it were all in the
    // history at that moment: `depth` of them mean the history was full then, and what arrived
    // meanwhile overwrote the oldest.
    for (DDS_Long i = 0; i < loan.length; ++i) {
        const auto *info = loan.info_array != nullptr ? static_cast<const DDS_SampleInfo *>(loan.info_array[i]) : nullptr;
        if (info == nullptr) {
            continue;
        }
        const unsigned char *handle = info->instance_handle.keyHash.value;
        // A different key hash starts a new run, so the count and the flag must be cleared
        // together.
        if (std::memcmp(handle, run_instance_, sizeof run_instance_) != 0) {
            std::memcpy(run_instance_, handle, sizeof run_instance_);
            run_length_ = 0;
            run_counted_ = false;
        }
        // With depth 3 and an instance that has three samples from before the start and one from
        // after it, the count goes 1, 2, 3 and the history is noted at the third. The late fourth
        // sample does not raise the count, and the flag prevents a second note for the same run.
        if (nanoseconds(info->reception_timestamp) <= drain_start_ns_ && ++run_length_ >= keep_last_depth_ &&
            !run_counted_) {
            run_counted_ = true;
            ++full_histories_;
        }
    }
}

// Logs the losses since the last report, at most once per LOSS_REPORT_PERIOD unless closing is
// true. A skipped call loses nothing, because the totals already reported and the history count
// stay unchanged until a line is logged.
void PeriodicProcessor::report_losses(bool closing)
{
    if (reader_ == nullptr) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!closing && now - last_report_ < LOSS_REPORT_PERIOD) {
        return;
    }
    // Set before it is known whether there is anything to report, so the period runs from the last
    // check and not from the last logged line.
    last_report_ = now;
    DDS_SampleLostStatus lost{};
    DDS_SampleRejectedStatus rejected{};
    // DDS keeps running totals, so the news is the difference: 5 reported before and 8 now gives
    // 3. If the status cannot be read, the old total is used and the difference is 0.
    const int64_t lost_total =
        DDS_DataReader_get_sample_lost_status(reader_, &lost) == DDS_RETCODE_OK ? lost.total_count : lost_reported_;
    const int64_t rejected_total = DDS_DataReader_get_sample_rejected_status(reader_, &rejected) == DDS_RETCODE_OK
                                       ? rejected.total_count
                                       : rejected_reported_;
    const int64_t new_lost = lost_total - lost_reported_;
    const int64_t new_rejected = rejects_lose_ ? rejected_total - rejected_reported_ : 0;
    if (new_lost <= 0 && new_rejected <= 0 && full_histories_ == 0) {
        return;
    }
    const char *name = QEL_RoutingServiceRoute_get_full_name(route_);
    // snprintf cuts a line that does not fit, for example with a very long route name, and always
    // ends it with a null character.
    char line[512];
    std::snprintf(line, sizeof line,
                  "route %s: samples lost before they were stored: %lld lost on the way, %lld rejected by the "
                  "reader's resource limits, %lld instance histories found full (KEEP_LAST depth %d: older samples "
                  "overwritten); a deeper or KEEP_ALL history keeps them",
                  name != nullptr ? name : "", static_cast<long long>(new_lost > 0 ? new_lost : 0),
                  static_cast<long long>(new_rejected > 0 ? new_rejected : 0),
                  static_cast<long long>(full_histories_), static_cast<int>(keep_last_depth_));
    QEL_RECORDING_LOG(4, "route", QEL_LOG_ANY_s, line);
    lost_reported_ = lost_total;
    rejected_reported_ = rejected_total;
    full_histories_ = 0;
}

// Does one step of a flush and wakes the route for the next, so other events can run in between.
// With a limit of 2500 and 1024 per take, the steps take 1024, 1024 and 452, and a last wakeup
// finds nothing remaining and ends the flush.
void PeriodicProcessor::flush_step()
{
    if (flushing_ == 0) {
        flushing_ = 1;
        flushed_ = 0;
        // The first step does not look for a short take. If the input held only 10 samples, the
        // next step takes none, sees fewer than it asked for and finishes.
        flushed_ += route(samples_per_take_);
        QEL_RoutingServiceRoute_wakeup_route(route_);
        return;
    }
    const int32_t remaining = flush_limit_ - flushed_;
    if (remaining <= 0) {
        flushing_ = 0;
        wait_stored();
        return;
    }
    // The cap keeps a flush within its limit even when new samples arrive between the steps.
    const int32_t k = remaining < samples_per_take_ ? remaining : samples_per_take_;
    const int n = route(k);
    // Fewer samples than requested means the input has run dry, so the flush ends before its limit
    // and waits until its samples are stored.
    if (n < k) {
        flushing_ = 0;
        wait_stored();
        return;
    }
    flushed_ += n;
    QEL_RoutingServiceRoute_wakeup_route(route_);
}

void PeriodicProcessor::on_route_event(int kind)
{
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_ENABLED:
        read_reader_settings();
        // A buffered route takes its flush limit from the reader's history settings, so it cannot
        // work with an input that has no DDS reader.
        if (settings_.buffering_enabled && reader_ == nullptr) {
            throw ServiceException("on_route_event", QEL_LOG_ANY_FAILURE_s, "get Data Reader QoS for stream input");
        }
        return;
    // The pointer belongs to the input that is going away. Clearing it also makes report_losses
    // return at once.
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_INPUT_DISABLED:
        reader_ = nullptr;
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_RUNNING:
        // What arrived while the route was paused is dropped.
        if (paused_) {
            take_received_before_now(false);
        }
        paused_ = false;
        running_ = true;
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_PAUSED:
        // Nothing received before the pause (or the stop that pauses first) is lost: what the
        // input holds is stored first (a buffered route stores only on a flush). A route that
        // never ran (it started while its session was paused) received all of it while paused.
        if (!settings_.buffering_enabled && running_) {
            take_received_before_now(true);
        }
        paused_ = true;
        running_ = false;
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_DATA_ON_INPUTS:
        // With periodic routing the samples wait for the periodic action, and with buffering they
        // wait for a wakeup, so arriving data triggers nothing here.
        if (!settings_.periodic_routing && !settings_.buffering_enabled) {
            drain();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION:
        drain();
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_WAKEUP:
        // For a route without buffering a wakeup continues a drain that reached its take limit.
        // For a buffered route it starts or continues a flush.
        if (!settings_.buffering_enabled) {
            drain();
        } else if (samples_per_take_ >= flush_limit_) {
            // The whole history fits into a single take, so no steps are needed. The base class is
            // named because route(int32_t) hides its route() in this class.
            AbstractProcessor::route();
        } else {
            flush_step();
        }
        return;
    default:
        return;
    }
}

// The properties are not used: an update only wakes the route, which for a buffered route means a
// flush.
void PeriodicProcessor::on_update(const QEL_RoutingServiceProperties *)
{
    QEL_RoutingServiceRoute_wakeup_route(route_);
}

// The result points to a member that the next call overwrites, so a caller that wants to keep the
// counts must copy them. Without a DDS reader it throws and does not return null.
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
    // Comparing the connection's callback address shows whether the storage adapter made it. Only
    // then is the stream reader's user object known to be a StorageAdapterReader.
    if (connection == nullptr ||
        connection->create_stream_reader != &adapters::StorageAdapterConnection::create_stream_reader_s) {
        return nullptr;
    }
    QEL_RoutingServiceStreamReaderExt *table = QEL_RoutingServiceInput_get_stream_reader(input);
    return table != nullptr ? static_cast<adapters::StorageAdapterReader *>(table->user_object) : nullptr;
}

}  // namespace

// Turns route events into replay clock control. The reader is looked up anew on each event, so
// nothing is kept after an input is disabled, and an input of another adapter is routed without
// any clock control.
void ReplayProcessor::on_route_event(int kind)
{
    adapters::StorageAdapterReader *reader = replay_reader(input_);
    switch (kind) {
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_ROUTE_STARTED:
        // A timer that already stands at a breakpoint keeps that state. Setting it to WORKING here
        // would replace the breakpoint as soon as the route starts.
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
            // Pause and resume go through the connection's timer factory, whereas start and stop
            // set the state of this reader's own timer.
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
            route_until_empty();
        }
        return;
    case QEL_ROUTING_SERVICE_ROUTE_EVENT_PERIODIC_ACTION:
        // What the clock has released, take after take (a take hands out at most the input
        // storage's max_samples_per_read); the rest at the next action.
        route_until_empty();
        return;
    default:
        return;
    }
}

// The counterpart for replay, where the DDS side is the output's writer. It has the same rules: it
// throws without a writer, and the next call overwrites the result.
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

// Finds the processor behind a C record, or returns null if the record is not one of ours. The
// checks must stay in this order, since the user object can be cast only once the forwarder's
// address has matched.
AbstractProcessor *processor_of(QEL_RoutingServiceProcessor *record)
{
    // Only records made by AbstractProcessor carry its forwarder; their user object is the processor.
    if (record == nullptr || record->on_route_event != &AbstractProcessor::on_route_event_s || record->user_object == nullptr) {
        return nullptr;
    }
    auto *processor = static_cast<AbstractProcessor *>(record->user_object);
    // Accepts only the two concrete processors defined here. Another class derived from
    // AbstractProcessor gives null until it is added to this test.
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
    // create_processor gets this pointer back as its plugin argument and reads the settings
    // through it, so the plug-in must outlive the creation of its processors.
    plugin_.user_object = this;
}

template <typename P>
QEL_RoutingServiceProcessor *AbstractProcessorPlugin<P>::create_processor(void *plugin,
                                                                          QEL_RoutingServiceRouteImpl *route,
                                                                          const QEL_RoutingServiceProperties *,
                                                                          QEL_RoutingServiceEnvironment *env)
{
    // The null pointer is the value handed to the C caller when creation fails with an exception.
    return qel::rodidave::call_from_c(env, "create_processor", static_cast<QEL_RoutingServiceProcessor *>(nullptr), [&] {
        auto *self = static_cast<AbstractProcessorPlugin<P> *>(plugin);
        // Ownership passes to the caller along with the record. The processor lives until
        // delete_processor is called with that record.
        return (new P(self->settings_, route))->record();
    });
}

template <typename P>
void AbstractProcessorPlugin<P>::delete_processor(void *, QEL_RoutingServiceProcessor *processor,
                                                  QEL_RoutingServiceRouteImpl *, QEL_RoutingServiceEnvironment *env)
{
    qel::rodidave::call_from_c_void(env, "delete_processor", [&] {
        if (processor != nullptr) {
            // Deletes the processor behind the record. The record is a member of it, so it must
            // not be touched afterwards.
            delete static_cast<AbstractProcessor *>(processor->user_object);
        }
    });
}

template <typename P>
void AbstractProcessorPlugin<P>::delete_plugin(QEL_RoutingServiceProcessorPlugin *, QEL_RoutingServiceEnvironment *)
{
}

// The template bodies are in this source file, so other translation units can link only to the
// instantiations listed here. A new processor type needs a line of its own.
template class AbstractProcessorPlugin<PeriodicProcessor>;
template class AbstractProcessorPlugin<ReplayProcessor>;

}  // namespace qel::recording::processors
