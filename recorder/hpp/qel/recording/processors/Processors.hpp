// The route processors of the recording tools: PeriodicProcessor moves recorded samples from a
// route's DDS input to its storage output (on data, on the periodic action, or in buffering mode
// on a flush); ReplayProcessor moves the samples that a replay stream reader releases and keeps
// the replay clock in step with the route's pause and resume.
#ifndef QEL_RECORDING_PROCESSORS_PROCESSORS_HPP
#define QEL_RECORDING_PROCESSORS_PROCESSORS_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "basrel/plugin.h"
#include "qel/recording/export.hpp"

struct QEL_RoutingServiceInputImpl;
struct QEL_RoutingServiceOutputImpl;
struct QEL_RoutingServiceLoanedSamples;
struct DDS_DataReaderImpl;

namespace qel::recording::processors {

inline constexpr const char *PERIODIC_PROCESSOR_NAME = "qel.recording.processors.periodic_processor";
inline constexpr const char *REPLAY_PROCESSOR_NAME = "qel.replay.processors.playback_processor";

struct ProcessorSettings {
    bool periodic_routing = false;
    bool metrics_enabled = false;
    bool buffering_enabled = false;
};

class QEL_RECORDING_API AbstractProcessor {
public:
    // Counted on the route's thread and read by the monitoring thread.
    struct Metrics {
        std::atomic<int64_t> samples{0};
        std::atomic<int64_t> bytes{0};
        std::atomic<int64_t> processing_time_ms{0};
    };
    struct Matched {
        int64_t total_count = 0;
        int64_t current_count = 0;
        int64_t current_count_peak = 0;
    };

    AbstractProcessor(const ProcessorSettings &settings, QEL_RoutingServiceRouteImpl *route);
    virtual ~AbstractProcessor();
    AbstractProcessor(const AbstractProcessor &) = delete;
    AbstractProcessor &operator=(const AbstractProcessor &) = delete;

    virtual const Metrics *performance_metrics() const { return &metrics_; }
    virtual const Matched *matched_status() = 0;
    virtual void on_route_event(int kind) = 0;
    virtual void on_update(const QEL_RoutingServiceProperties *properties) = 0;

    QEL_RoutingServiceProcessor *record() { return &record_; }

    static void on_route_event_s(void *processor, QEL_RoutingServiceRouteEventImpl *event,
                                 QEL_RoutingServiceEnvironment *env);
    static void on_update_s(void *processor, const QEL_RoutingServiceProperties *properties,
                            QEL_RoutingServiceEnvironment *env);

protected:
    // One take from the input (a plain take without a selector) written to the output (unless
    // `write` is false: the samples are dropped); the number of samples taken. `inspect`, when
    // given, sees the loan before it goes back.
    // Returns once what was written to a storage output is stored (its storage may store on a
    // thread of its own); at once for other outputs.
    void wait_stored();
    int take_and_write(const QEL_RoutingServiceSelectorState *selector, bool count_metrics,
                       const std::function<void(const QEL_RoutingServiceLoanedSamples &)> *inspect = nullptr,
                       bool write = true);
    // Takes what one take of the input gives and writes it to the output.
    void route();
    // Takes and writes until a take comes back empty, or MAX_TAKES_PER_EVENT takes (true: more
    // may be waiting).
    bool route_until_empty(const std::function<void(const QEL_RoutingServiceLoanedSamples &)> *inspect = nullptr);

public:
    // Takes written by one event: other events of the route (a pause, a stop, a command) wait
    // at most that long.
    static constexpr int MAX_TAKES_PER_EVENT = 32;

protected:

    ProcessorSettings settings_;
    Metrics metrics_;
    Matched matched_;
    QEL_RoutingServiceRouteImpl *route_;
    QEL_RoutingServiceInputImpl *input_ = nullptr;
    QEL_RoutingServiceOutputImpl *output_ = nullptr;
    QEL_RoutingServiceProcessor record_{};
};

class QEL_RECORDING_API PeriodicProcessor : public AbstractProcessor {
public:
    using AbstractProcessor::AbstractProcessor;
    const Matched *matched_status() override;
    void on_route_event(int kind) override;
    void on_update(const QEL_RoutingServiceProperties *properties) override;

    int32_t samples_per_take() const { return samples_per_take_; }
    int32_t flush_limit() const { return flush_limit_; }

    // Samples overwritten, rejected or lost before they were stored are reported at most this
    // often (and at every periodic action of a longer period).
    static constexpr std::chrono::seconds LOSS_REPORT_PERIOD{1};

private:
    // Takes at most n samples and writes them; the number taken.
    int route(int32_t n);
    void flush_step();
    // route_until_empty, waking the route up to go on when more may be waiting, and the loss
    // report.
    void drain();
    // Takes every sample the input received before now and stores it (a route being paused or
    // stopped) or drops it (a route running again after a pause).
    void take_received_before_now(bool store);
    // Reads the settings of the input's DDS reader that decide how its samples are taken and lost.
    void read_reader_settings();
    // Starts counting the instances found full in the takes of a drain that begins now.
    void begin_runs();
    // Counts, in a loan of a KEEP_LAST reader, the instances whose history was found full.
    void note_full_histories(const QEL_RoutingServiceLoanedSamples &loan);
    // Logs the samples lost before they were stored since the last report: at most once per
    // LOSS_REPORT_PERIOD, or now when `closing` (the route pauses or stops).
    void report_losses(bool closing = false);

    // paused_: the route was paused (what arrives until it runs again is dropped then); running_:
    // it runs. A route that starts in a paused session is paused before it ever ran.
    bool paused_ = false;
    bool running_ = false;
    int flushing_ = 0;
    int32_t samples_per_take_ = 1024;
    int32_t flush_limit_ = 0;
    int32_t flushed_ = 0;

    // The input's DDS reader (null for an input of another adapter) and its history.
    DDS_DataReaderImpl *reader_ = nullptr;
    int32_t keep_last_depth_ = 0;  // 0: not a KEEP_LAST history
    bool rejects_lose_ = false;    // a best-effort reader: rejected samples are lost
    // The drain's start (wall clock, as reception times) and the samples of one instance received
    // before it, counted across the drain's takes.
    int64_t drain_start_ns_ = 0;
    unsigned char run_instance_[16] = {};
    int32_t run_length_ = 0;
    bool run_counted_ = false;
    // Losses counted since the last report, and the reader's status totals reported so far.
    int64_t full_histories_ = 0;
    int64_t lost_reported_ = 0;
    int64_t rejected_reported_ = 0;
    std::chrono::steady_clock::time_point last_report_{};
};

class QEL_RECORDING_API ReplayProcessor : public AbstractProcessor {
public:
    using AbstractProcessor::AbstractProcessor;
    const Matched *matched_status() override;
    void on_route_event(int kind) override;
    void on_update(const QEL_RoutingServiceProperties *) override {}
};

// The recording or replay processor behind a processor record the engine hands out (its route's
// processor); null when the record is not one of these processors'.
QEL_RECORDING_API AbstractProcessor *processor_of(QEL_RoutingServiceProcessor *record);

// The processor plug-in that makes P for every route.
template <typename P>
class QEL_RECORDING_API AbstractProcessorPlugin {
public:
    explicit AbstractProcessorPlugin(const ProcessorSettings &settings);
    QEL_RoutingServiceProcessorPlugin *plugin() { return &plugin_; }
    const ProcessorSettings &settings() const { return settings_; }

    static QEL_RoutingServiceProcessor *create_processor(void *plugin, QEL_RoutingServiceRouteImpl *route,
                                                         const QEL_RoutingServiceProperties *properties,
                                                         QEL_RoutingServiceEnvironment *env);
    static void delete_processor(void *plugin, QEL_RoutingServiceProcessor *processor,
                                 QEL_RoutingServiceRouteImpl *route, QEL_RoutingServiceEnvironment *env);
    // The owner (the service) deletes the plug-in; the engine's delete does nothing.
    static void delete_plugin(QEL_RoutingServiceProcessorPlugin *plugin, QEL_RoutingServiceEnvironment *env);

private:
    QEL_RoutingServiceProcessorPlugin plugin_{};
    ProcessorSettings settings_;
};

using PeriodicProcessorPlugin = AbstractProcessorPlugin<PeriodicProcessor>;
using ReplayProcessorPlugin = AbstractProcessorPlugin<ReplayProcessor>;

extern template class AbstractProcessorPlugin<PeriodicProcessor>;
extern template class AbstractProcessorPlugin<ReplayProcessor>;

}  // namespace qel::recording::processors

#endif
