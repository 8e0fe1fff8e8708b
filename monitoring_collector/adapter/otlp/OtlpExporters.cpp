/*
 * Pushes metrics and log records to an OTLP receiver over HTTP, encoded as JSON. The metrics
 * exporter and the log exporter each have their own thread and their own OtlpEndpoint; on every
 * pass they build one document and post it. Metric values are read from the resource map under its
 * mutex, log streams are taken through pending_. When a post fails, the exporter retains what
 * cannot be read again: the windows of windowed metrics, or the log streams.
 */
#include "qel/monitoring/collector/adapters/OtlpExporters.hpp"

#include "qel/rodidave/http/Http.hpp"
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/utils/MetricTables.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "vesk/cpp2/core.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::adapters {

namespace http = qel::rodidave::http::client;
using nlohmann::json;

namespace {

// OTLP's AggregationTemporality: the registry's counters are running totals.
constexpr int AGGREGATION_TEMPORALITY_CUMULATIVE = 2;

// Label values and log texts may hold invalid UTF-8. The replace handler keeps dump() from
// throwing on them, which would cost the whole request.
std::string dump(const json &document)
{
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// OTLP timestamps count from the Unix epoch, hence the system clock and not the steady clock that
// paces the export thread.
std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
}

// Key "a" with value "b" gives {"key":"a","value":{"stringValue":"b"}}, the shape OTLP uses for
// attributes of points and records alike.
json string_attribute(const std::string &key, const std::string &value)
{
    return json{{"key", key}, {"value", json{{"stringValue", value}}}};
}

// The resource stays without attributes because one request covers many monitored entities; their
// labels travel on each data point or log record instead.
json resource_of_exports() { return json{{"attributes", json::array()}}; }

// Used in the exporters' member initializers, so an absent client makes construction fail before a
// thread exists.
const config::XmlHttpClient &required(const std::unique_ptr<config::XmlHttpClient> &client)
{
    if (!client) {
        throw dds::core::PreconditionNotMetError("uninitialized optional value");
    }
    return *client;
}

// Decides which labels a data point carries in build_request(): the ids listed here get every
// label of the resource, all others only the GUID label. A new metric that needs the full label
// set must have its id added. The Prometheus exporter decides by the metric's name instead, so the
// two have to be kept in step.
bool is_presence(std::uint32_t id)
{
    switch (id) {
    case 0x295d830:
    case 0x5917749:
    case 0x6438186:
    case 0xa26d938:
    case 0xa372609:
    case 0xef2f770:
        return true;
    default:
        return false;
    }
}

// The class's metric table, in the order the metrics are exported.
const std::vector<utils::Metric> *table_of(std::uint32_t class_id)
{
    // An unknown class yields null, which the gathering loop in build_request() checks. Its output
    // loop dereferences the result unchecked, so each class listed there must have a case here.
    switch (class_id) {
    case QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID:
        return &utils::ApplicationMetrics::instance().metrics;
    case QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID:
        return &utils::ParticipantMetrics::instance().metrics;
    case QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID:
        return &utils::TopicMetrics::instance().metrics;
    case QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID:
        return &utils::WriterMetrics::instance().metrics;
    case QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID:
        return &utils::ReaderMetrics::instance().metrics;
    case QEL_MONITORING_TYPE_RESOURCE_CLASS_ID:
        return &utils::TypeMetrics::instance().metrics;
    default:
        return nullptr;
    }
}

// Without the string forms, nlohmann::json would write a NaN or an infinity as null.
json double_value(double v)
{
    // OTLP's JSON mapping writes the non-finite values as strings.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    return v;
}

// The line is formed only when the service verbosity holds LOCAL.
void log_local(const std::string &name, const char *what)
{
    if ((::qel::routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0) {
        // The caller's text starts with the closing quote: "m" and "' has been filtered" join to
        // "Metric 'm' has been filtered".
        const std::string text = "Metric '" + name + what;
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "update_instrument", QEL_LOG_ANY_s, text.c_str());
    }
}

}  // namespace

// Syslog counts down in urgency while OTLP counts up. Severities 0 to 2 become 21 (fatal), 3
// becomes 17 (error), 4 becomes 13 (warning), 5 and 6 become 9 (info) and 7 becomes 5 (debug).
// Anything outside 0 to 7 gives 0, OTLP's unspecified severity, and never indexes the table.
int otlp_severity(std::int32_t syslog_severity)
{
    static const int map[8] = {21, 21, 21, 17, 13, 9, 9, 5};
    return syslog_severity >= 0 && syslog_severity < 8 ? map[syslog_severity] : 0;
}

// ---- endpoint

OtlpEndpoint::OtlpEndpoint(const config::XmlHttpClient &client, const std::string &path) : path_(path)
{
    http::SslConfig ssl;
    ssl.enabled = client.https;
    ssl.server_certificate = client.ssl_ca_certificate;
    ssl.client_certificate = client.ssl_client_certificate;
    connection_ = std::make_unique<http::Connection>(client.hostname, client.port, ssl);
    url_ = connection_->url(path);
    // One non-empty part is enough here, unlike in the Loki exporter: username "u" with no
    // password is sent as the encoding of "u:".
    if (!client.basic_auth_username.empty() || !client.basic_auth_password.empty()) {
        authorization_ = "Basic " + qel::rodidave::http::base64_encode(client.basic_auth_username + ":" + client.basic_auth_password);
    }
}

OtlpEndpoint::~OtlpEndpoint() = default;

const std::string &OtlpEndpoint::ca_certificate() const { return connection_->ssl().server_certificate; }

// Returns true for any 2xx status. Other statuses and standard exceptions are logged and become
// false, so callers decide from the result alone whether to retain their data. The signal text
// only labels the log lines.
bool OtlpEndpoint::post(const std::string &body, const char *signal)
{
    http::Request request;
    request.method = http::Method::POST;
    request.target = path_;
    request.headers.emplace_back("Content-Type", "application/json");
    if (!authorization_.empty()) {
        request.headers.emplace_back("Authorization", authorization_);
    }
    request.body = body;
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_CONTENT, "post", QEL_LOG_ANY_s, body.c_str());
    try {
        const http::Response response = connection_->exchange(request, RESPONSE_TIMEOUT_MS);
        if (response.code >= 200 && response.code <= 299) {
            return true;
        }
        const std::string text = std::string("OTLP ") + signal + ": HTTP status code = " +
                                 std::to_string(response.code) + " from " + url_;
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "post", QEL_LOG_ANY_s, text.c_str());
    } catch (const std::exception &e) {
        const std::string text = std::string("OTLP ") + signal + ": export failed: " + e.what();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "post", QEL_LOG_ANY_s, text.c_str());
    }
    return false;
}

// ---- metrics

OtlpHttpMetricsExporter::OtlpHttpMetricsExporter(service::ResourceMap &map,
                                                 const config::OtlpHttpExporterProperty &settings)
    : PushExporter(settings.metric_export_period, Schedule::export_then_sleep),
      resource_map(&map),
      endpoint_(required(settings.http_metric_client), "/v1/metrics")
{
    // Started last because this schedule exports at once, and that first pass needs endpoint_ and
    // the map pointer.
    start_thread();
}

// Joins before the members are destroyed. With export_then_sleep, a stop that interrupts the sleep
// ends the thread without a further export.
OtlpHttpMetricsExporter::~OtlpHttpMetricsExporter() { stop_thread(); }

namespace {

// The instrument's value for this exporter: a counter's or gauge's value, or the exporter's
// window of a windowed kind joined with the window an undelivered request kept.
template <typename T, typename Key, typename Windows>
T exporter_value(service::Instrument<T> &instrument, const Key &key, Windows &kept, Windows &built)
{
    // Only windowed instruments need the kept and built maps; the others simply give their current
    // value again on the next pass.
    if (!instrument.value->windowed()) {
        return instrument.value->collect();
    }
    service::InstrumentWindow<T> window = instrument.value->collect_window();
    if (auto earlier = kept.find(key); earlier != kept.end()) {
        // The undelivered window comes first and the new one second. If the request with window A
        // fails, the next one reports A joined with B.
        window = instrument.combine(earlier->second, window);
    }
    // The joined window is stored, not just the new part, so after a second failure A and B are
    // both still there for the third request.
    built[key] = window;
    return window.value;
}

}  // namespace

// The built windows replace the kept ones and are not merged with them, because exporter_value()
// has already joined the earlier windows in. Merging again would count them twice.
void OtlpHttpMetricsExporter::request_failed()
{
    kept_int_ = std::move(built_int_);
    kept_double_ = std::move(built_double_);
    // A moved-from map has an unspecified content, so it is cleared explicitly.
    built_int_.clear();
    built_double_.clear();
}

// The receiver now has these windows; leaving them in the kept maps would report them again with
// the next request.
void OtlpHttpMetricsExporter::request_delivered()
{
    kept_int_.clear();
    kept_double_.clear();
    built_int_.clear();
    built_double_.clear();
}

// Works in two phases: under the lock it gathers data points by metric id over all ready
// resources, then, with the lock released, it writes the metrics in table order. Returns an empty
// string when there is no point to send. The caller must follow up with request_delivered() or
// request_failed(), which settle the windows recorded here.
std::string OtlpHttpMetricsExporter::build_request(std::int64_t time_ns)
{
    // A pass that ended in an exception may have left windows behind, since neither follow-up
    // method ran.
    built_int_.clear();
    built_double_.clear();
    const std::string time_text = std::to_string(time_ns);
    // Data points per metric id, gathered over the resources.
    std::unordered_map<std::uint32_t, json> points;
    {
        // Covers only the reading of resources and instruments. The final document and the HTTP
        // exchange come after the release, so a slow receiver does not block other users of the
        // map.
        std::lock_guard<std::recursive_mutex> lock(resource_map->mutex);
        for (auto &[guid, resource] : resource_map->resources) {
            service::MetricResource &m = resource.metrics;
            if (!m.export_ready) continue;
            if (resource.labels.empty()) {
                QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "export_data", QEL_LOG_ANY_s,
                                  ("Skipping resource " + resource.name + " due to missing labels").c_str());
                continue;
            }
            const std::vector<utils::Metric> *table = table_of(resource.class_id);
            if (table == nullptr) continue;
            json all_labels = json::array();
            for (const auto &l : resource.labels) all_labels.push_back(string_attribute(l.name, l.value));
            // Relies on the resource's first label holding the GUID. The check for empty labels
            // above makes front() valid.
            const json guid_only =
                    json::array({string_attribute(utils::EntityMetrics::guid_label(), resource.labels.front().value)});
            const std::string start_text = std::to_string(m.ready_time_ns);
            for (const utils::Metric &metric : *table) {
                json point;
                if (metric.value_type == utils::MetricValueType::int64) {
                    auto found = m.int64_instruments.find(metric.id);
                    if (found == m.int64_instruments.end()) {
                        log_local(metric.name, "' is not registered. Metric not exported");
                        continue;
                    }
                    // The filter is tested before exporter_value() is called, so a filtered
                    // metric's window is not collected. Exempt metrics skip the test.
                    if (!metric.filter_exempt && !m.metric_filter.is_allowed(metric.id)) {
                        log_local(metric.name, "' has been filtered. Metric not exported");
                        continue;
                    }
                    // The JSON mapping of OTLP writes 64-bit integers as decimal strings: a reader
                    // that parses numbers as doubles would turn 9007199254740993 into
                    // 9007199254740992.
                    point["asInt"] = std::to_string(
                            exporter_value(found->second, WindowKey{guid, metric.id}, kept_int_, built_int_));
                } else if (metric.value_type == utils::MetricValueType::double_precision) {
                    auto found = m.double_instruments.find(metric.id);
                    if (found == m.double_instruments.end()) {
                        log_local(metric.name, "' is not registered. Metric not exported");
                        continue;
                    }
                    if (!metric.filter_exempt && !m.metric_filter.is_allowed(metric.id)) {
                        log_local(metric.name, "' has been filtered. Metric not exported");
                        continue;
                    }
                    point["asDouble"] = double_value(
                            exporter_value(found->second, WindowKey{guid, metric.id}, kept_double_, built_double_));
                } else {
                    continue;
                }
                point["attributes"] = is_presence(metric.id) ? all_labels : guid_only;
                point["startTimeUnixNano"] = start_text;
                point["timeUnixNano"] = time_text;
                // Points are grouped by metric, not by resource: two topics that report the same
                // metric id put two points into one list.
                json &list = points[metric.id];
                if (list.is_null()) list = json::array();
                list.push_back(std::move(point));
            }
        }
    }
    if (points.empty()) {
        return std::string();
    }
    json metrics = json::array();
    // Walking the tables in a fixed order keeps the output order stable, which iterating the
    // unordered map would not.
    for (std::uint32_t class_id :
         {QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,
          QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID,
          QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, QEL_MONITORING_TYPE_RESOURCE_CLASS_ID}) {
        for (const utils::Metric &metric : *table_of(class_id)) {
            auto found = points.find(metric.id);
            if (found == points.end()) continue;
            // Gauges are written as sums too, told apart from counters by isMonotonic being false.
            // The move empties the list, so a metric id must occur in one table only.
            json sum{{"dataPoints", std::move(found->second)},
                     {"aggregationTemporality", AGGREGATION_TEMPORALITY_CUMULATIVE},
                     {"isMonotonic", metric.kind == utils::MetricKind::counter}};
            metrics.push_back(json{{"name", metric.name}, {"description", ""}, {"unit", ""}, {"sum", std::move(sum)}});
        }
    }
    json scope_metrics = json::array({json{{"scope", json{{"name", scope_name()}}}, {"metrics", std::move(metrics)}}});
    json document{{"resourceMetrics",
                   json::array({json{{"resource", resource_of_exports()}, {"scopeMetrics", std::move(scope_metrics)}}})}};
    return dump(document);
}

// Returns true even when the post failed: the outcome is carried by the kept windows, and the push
// thread ignores the result.
bool OtlpHttpMetricsExporter::export_data()
{
    const std::string body = build_request(now_ns());
    if (body.empty()) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "export_data", QEL_LOG_ANY_s, "No records to export");
        // Without any point there is no request to attach the kept windows to, so they are dropped
        // as well.
        request_delivered();
        return true;
    }
    if (endpoint_.post(body, "metrics")) {
        request_delivered();
    } else {
        request_failed();  // the windows' values go with the next request
    }
    return true;
}

// ---- logs

OtlpHttpLogExporter::OtlpHttpLogExporter(service::LogRegistry &registry,
                                         const config::OtlpHttpExporterProperty &settings)
    : PushExporter(settings.log_export_period, Schedule::export_then_sleep),
      log_registry(&registry),
      endpoint_(required(settings.http_log_client), "/v1/logs"),
      pending_("OTLP logs")
{
    // Done before start_thread(), so the attachment is in place when the first pass calls take().
    if (handle_in_thread()) {
        pending_.attach(registry);  // every record from now on waits for this exporter too
    }
    start_thread();
}

OtlpHttpLogExporter::~OtlpHttpLogExporter() { stop_thread(); }

// OTLP has no counterpart to Loki's streams in this layout, so the labels are repeated on each
// record: a stream with two labels and three records gives three log records with both attributes
// each. A label name that occurs twice stays twice, as attributes form an array.
std::string OtlpHttpLogExporter::build_request(const std::vector<ExportedStream> &streams)
{
    json records = json::array();
    for (const ExportedStream &s : streams) {
        json attributes = json::array();
        for (const auto &[name, value] : s.labels) attributes.push_back(string_attribute(name, value));
        for (const ExportedLog &r : s.records) {
            records.push_back(json{{"timeUnixNano", std::to_string(r.timestamp)},
                                   {"severityNumber", otlp_severity(r.severity)},
                                   {"body", json{{"stringValue", r.text}}},
                                   {"attributes", attributes}});
        }
    }
    json scope_logs = json::array({json{{"scope", json{{"name", scope_name()}}}, {"logRecords", std::move(records)}}});
    json document{
            {"resourceLogs", json::array({json{{"resource", resource_of_exports()}, {"scopeLogs", std::move(scope_logs)}}})}};
    return dump(document);
}

bool OtlpHttpLogExporter::export_data()
{
    bool registry_empty = false;
    std::vector<ExportedStream> streams = pending_.take(*log_registry, registry_empty);
    if (streams.empty()) {
        if (registry_empty) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "export_data", QEL_LOG_ANY_s, "No records to export");
        }
        return true;
    }
    if (!endpoint_.post(build_request(streams), "logs")) {
        // The streams are passed to build_request() by const reference, so they are still whole
        // here and can be moved back. The failure itself was logged by post().
        pending_.keep(std::move(streams));
    }
    return true;
}

}  // namespace qel::monitoring::collector::adapters
