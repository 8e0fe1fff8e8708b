// The frame the Prometheus, OTLP and Loki exporters share: adapters, connections, discarding
// stream writers, the push exporter's thread and the text helpers.
#include <algorithm>
#include <chrono>
#include <exception>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/adapters/ExporterAdapters.hpp"
#include "qel/rodidave/ServiceException.hpp"

namespace qel::monitoring::collector::adapters {

namespace {
const std::string PERIODIC = "DCPSPeriodicStatusMonitoring";
const std::string EVENT = "DCPSEventStatusMonitoring";
const std::string LOGGING = "DCPSLoggingStatusMonitoring";
}  // namespace

// ---- connections and stream writers

qel::routing::adapter::StreamWriter *ExporterConnection::create_stream_writer(qel::routing::adapter::Session *,
                                                                             const qel::routing::StreamInfo &info,
                                                                             const qel::routing::PropertySet &)
{
    // A null stream name becomes the empty string, which matches none of the accepted names and
    // ends in the exception below.
    const std::string stream = info.stream_name() != nullptr ? info.stream_name() : "";
    for (const std::string &name : accepted_) {
        if (stream == name) {
            return new ExporterStreamWriter();
        }
    }
    throw qel::rodidave::ServiceException("create_stream_writer", QEL_LOG_ANY_s,
                                          ("Unsupported topic for create_stream_reader() operation; topic name = " +
                                           stream)
                                                  .c_str());
}

// Takes back the ownership that create_stream_writer() gave away with its raw pointer; each writer
// must come here once.
void ExporterConnection::delete_stream_writer(qel::routing::adapter::StreamWriter *writer) { delete writer; }

// Samples routed to this writer are discarded. The exporters get their data from the resource map
// and the log registry, so the writer only has to exist for the route.
int ExporterStreamWriter::write(const std::vector<const void *> &, const std::vector<const void *> &) { return 0; }

// The list given to the base decides which streams a connection accepts: asking a Loki connection
// for the periodic stream throws.
PrometheusConnection::PrometheusConnection() : ExporterConnection({PERIODIC, EVENT}) {}
OtlpConnection::OtlpConnection() : ExporterConnection({PERIODIC, EVENT, LOGGING}) {}
LokiConnection::LokiConnection() : ExporterConnection({LOGGING}) {}

// ---- adapters

LokiAdapter::LokiAdapter(const config::LokiExporterProperty &settings, service::LogRegistry &log_registry)
    : property(&settings), exporter_(log_registry, settings)
{
}

// The static string gives the returned reference a lifetime beyond the call.
const std::string &LokiAdapter::plugin_name()
{
    static const std::string name = "qel.monitoring.collector.LokiAdapter";
    return name;
}

qel::routing::adapter::Connection *LokiAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                                  qel::routing::adapter::StreamReaderListener *,
                                                                  const qel::routing::PropertySet &)
{
    // The caller owns the connection until it hands it to delete_connection(); the member only
    // remembers the latest one.
    connection = new LokiConnection();
    return connection;
}

void LokiAdapter::delete_connection(qel::routing::adapter::Connection *c)
{
    // The member is cleared only if it points to this connection, so deleting an older one does
    // not lose track of a newer one.
    if (c == connection) connection = nullptr;
    delete c;
}

OtlpAdapter::OtlpAdapter(const config::OtlpHttpExporterProperty &settings, service::ResourceMap &resource_map,
                         service::LogRegistry &registry)
    : property(&settings), log_registry(&registry)
{
    // Without a metric client no exporter is made, as its constructor would throw. The log
    // exporter is not created here; only the registry pointer is stored.
    if (settings.http_metric_client) {
        metrics_exporter_ = std::make_unique<OtlpHttpMetricsExporter>(resource_map, settings);
    }
}

OtlpAdapter::~OtlpAdapter()
{
    // Each reset joins that exporter's thread, logs first and metrics second. Resetting an
    // exporter that was never created does nothing.
    log_exporter_.reset();
    metrics_exporter_.reset();
}

const std::string &OtlpAdapter::plugin_name()
{
    static const std::string name = "qel.monitoring.collector.OtlpAdapter";
    return name;
}

qel::routing::adapter::Connection *OtlpAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                                  qel::routing::adapter::StreamReaderListener *,
                                                                  const qel::routing::PropertySet &)
{
    connection = new OtlpConnection();
    return connection;
}

void OtlpAdapter::delete_connection(qel::routing::adapter::Connection *c)
{
    if (c == connection) connection = nullptr;
    delete c;
}

PrometheusAdapter::PrometheusAdapter(const config::PrometheusExporterProperty &settings,
                                     service::ResourceMap &resource_map)
    : property(&settings), exporter_(settings, resource_map)
{
}

const std::string &PrometheusAdapter::plugin_name()
{
    static const std::string name = "qel.monitoring.collector.PrometheusAdapter";
    return name;
}

qel::routing::adapter::Connection *PrometheusAdapter::create_connection(qel::routing::adapter::StreamReaderListener *,
                                                                        qel::routing::adapter::StreamReaderListener *,
                                                                        const qel::routing::PropertySet &)
{
    connection = new PrometheusConnection();
    return connection;
}

void PrometheusAdapter::delete_connection(qel::routing::adapter::Connection *c)
{
    if (c == connection) connection = nullptr;
    delete c;
}

// ---- push exporter

PushExporter::PushExporter(std::uint32_t period_seconds, Schedule schedule)
    : running(period_seconds != 0), export_period(period_seconds), schedule_(schedule)
{
}

// Only a backstop. A derived class must call stop_thread() in its own destructor, because by now
// its export_data() and members are gone.
PushExporter::~PushExporter() { stop_thread(); }

// Derived constructors call this as their last step, since the thread calls the virtual
// export_data(). With a period of 0, running is false and no thread starts. The joinable() test
// prevents a second start: assigning to a joinable std::thread terminates the process. After
// stop_thread(), running stays false, so the exporter cannot be started again.
void PushExporter::start_thread()
{
    if (running.load() && !thread.joinable()) {
        thread = std::thread(schedule_ == Schedule::export_then_sleep ? &PushExporter::asynchronous_export_data
                                                                      : &PushExporter::export_records_synch,
                             this);
    }
}

void PushExporter::stop_thread()
{
    {
        // Setting the flag under the mutex closes the gap between the sleeper's test of the flag
        // and its wait, in which a notification would be lost. The lock must be released before
        // join(), because the thread needs it to wake up.
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stop_requested_ = true;
        running = false;
    }
    wake_.notify_all();
    // A second call finds nothing to join, so both the derived and the base destructor may call
    // this.
    if (thread.joinable()) {
        thread.join();
    }
}

// Returns true if a stop was requested and false if the full time passed. The predicate absorbs
// spurious wake-ups and makes the call return at once when the stop came first.
bool PushExporter::sleep_for(std::int64_t nanoseconds)
{
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, std::chrono::nanoseconds(nanoseconds), [this] { return stop_requested_; });
    return stop_requested_;
}

// An exception that left the thread function would terminate the process, so everything is caught
// and logged here and the next pass runs as usual.
void PushExporter::guarded_export()
{
    try {
        export_data();
    } catch (const std::exception &e) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_FAILURE_s, e.what());
    } catch (...) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_FAILURE_s, "unknown exception");
    }
}

void PushExporter::asynchronous_export_data()
{
    // The LL factor forces 64-bit arithmetic: 5 seconds are already 5000000000 ns, more than 32
    // bits hold.
    const std::int64_t period_ns = export_period * 1000000000LL;
    while (running.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        guarded_export();
        const std::int64_t elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        // The export's own time counts towards the period: with 10 s and an export of 3 s the
        // thread sleeps 7 s. An export of 12 s is followed by the next one without a sleep, and
        // then the loop condition is what notices a stop.
        if (elapsed < period_ns && sleep_for(period_ns - elapsed)) {
            break;
        }
    }
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "asynchronous_export_data", QEL_LOG_ANY_s, "Exporter thread finished");
}

void PushExporter::export_records_synch()
{
    // Started only with a period; a stop that came before the thread ran still gets its export.
    bool stopped = false;
    while (!stopped) {
        // The sleep is always a full period, so a 10 s period and a 3 s export put the starts 13 s
        // apart.
        stopped = sleep_for(export_period * 1000000000LL);
        guarded_export();  // after a stop too: the records gathered since the last pass go out
    }
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "export_records_synch", QEL_LOG_ANY_s, "Exporter thread finished");
}

PullExporter::~PullExporter() = default;

// ---- text helpers

std::string valid_utf8(const std::string &text)
{
    // U+FFFD, the Unicode replacement character, in UTF-8.
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    // Pure ASCII is valid as it stands and skips the decoding.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        // Stays 0 for bytes that cannot start a sequence: continuation bytes, 0xC0 and 0xC1, which
        // would only start overlong forms, and 0xF5 upwards.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // The narrower second byte rules out overlong forms after 0xE0 and the surrogates
            // U+D800 to U+DFFF after 0xED.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // Here it rules out overlong forms after 0xF0 and code points above U+10FFFF after
            // 0xF4.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // The length test comes first, so a sequence cut off at the end of the text is rejected
        // without reading past it.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char b = s[i + k];
            ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += REPLACEMENT;
            // Only one byte is skipped, so a valid character right after a broken start survives:
            // E2 28 A1 becomes a replacement, "(" and another replacement.
            ++i;
        }
    }
    return out;
}

}  // namespace qel::monitoring::collector::adapters
