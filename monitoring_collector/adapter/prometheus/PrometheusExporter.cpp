#include "qel/monitoring/collector/adapters/PrometheusExporter.hpp"

#include <chrono>
#include <mutex>
#include <sstream>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::adapters {

namespace {

// The six tables in the order of the families.
struct Block {
    std::uint32_t class_id;
    const std::vector<utils::Metric> *table;
};

std::vector<Block> blocks()
{
    return {{QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID, &utils::ParticipantMetrics::instance().metrics},
            {QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID, &utils::TopicMetrics::instance().metrics},
            {QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID, &utils::ReaderMetrics::instance().metrics},
            {QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, &utils::WriterMetrics::instance().metrics},
            {QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID, &utils::ApplicationMetrics::instance().metrics},
            {QEL_MONITORING_TYPE_RESOURCE_CLASS_ID, &utils::TypeMetrics::instance().metrics}};
}

// The line is formed only when the service verbosity holds LOCAL.
void log_local(const char *function, const std::string &name, const char *what)
{
    if ((::qel::routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_LOCAL) != 0) {
        const std::string text = "Metric '" + name + what;
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, function, QEL_LOG_ANY_s, text.c_str());
    }
}

}  // namespace

std::vector<prometheus::MetricFamily> PrometheusCollectable::Collect() const
{
    const std::vector<Block> table_blocks = blocks();
    std::size_t total = 0;
    for (const Block &b : table_blocks) total += b.table->size();
    std::vector<prometheus::MetricFamily> families;
    families.reserve(total);
    const std::int64_t now_ms =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count() /
            1000000;
    // Start of each class's block of families.
    std::vector<std::size_t> starts;
    for (const Block &b : table_blocks) {
        starts.push_back(families.size());
        for (const utils::Metric &metric : *b.table) {
            prometheus::MetricFamily family;
            family.name = metric.name;
            family.type = prometheus::MetricType::Gauge;
            families.push_back(std::move(family));
        }
    }
    // Names of monitored entities come from the applications: one invalid UTF-8 sequence would
    // make Prometheus reject the whole scrape. Each resource's labels are repaired once.
    std::vector<std::vector<prometheus::ClientMetric::Label>> label_sets;
    std::vector<Sample> samples;
    {
        std::lock_guard<std::recursive_mutex> lock(resource_map->mutex);
        for (auto &[guid, resource] : resource_map->resources) {
            if (!resource.metrics.export_ready) continue;
            if (resource.labels.empty()) {
                QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "Collect", QEL_LOG_ANY_s,
                                  ("Skipping resource " + resource.name + " due to missing labels").c_str());
                continue;
            }
            for (std::size_t b = 0; b < table_blocks.size(); ++b) {
                if (table_blocks[b].class_id == resource.class_id) {
                    std::vector<prometheus::ClientMetric::Label> labels;
                    labels.reserve(resource.labels.size());
                    for (const service::Label &l : resource.labels) {
                        labels.push_back(prometheus::ClientMetric::Label{l.name, valid_utf8(l.value)});
                    }
                    label_sets.push_back(std::move(labels));
                    collect_entity(resource, starts[b], families, *table_blocks[b].table, label_sets.size() - 1,
                                   samples);
                    break;
                }
            }
        }
    }
    const std::string &guid_label = utils::EntityMetrics::guid_label();
    for (const Sample &s : samples) {
        prometheus::ClientMetric metric;
        const auto &labels = label_sets[s.labels];
        if (s.all_labels) {
            metric.label = labels;
        } else {
            metric.label.push_back(prometheus::ClientMetric::Label{guid_label, labels.front().value});
        }
        metric.gauge.value = s.value;
        metric.timestamp_ms = now_ms;
        families[s.family].metric.push_back(std::move(metric));
    }
    return families;
}

void PrometheusCollectable::collect_entity(service::Resource &resource, std::size_t first_family,
                                           const std::vector<prometheus::MetricFamily> &families,
                                           const std::vector<utils::Metric> &table, std::size_t labels,
                                           std::vector<Sample> &samples) const
{
    service::MetricResource &m = resource.metrics;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const utils::Metric &metric = table[i];
        const std::string &name = families[first_family + i].name;
        if (!metric.filter_exempt && !m.metric_filter.is_allowed(metric.id)) {
            log_local("collect_entity", name, "' has been filtered. Metric not exported");
            continue;
        }
        // A scrape changes nothing: scrapers (several servers, an operator's request) see the
        // same values, and the windowed metrics the window the application measured last.
        double value = 0;
        if (auto n = m.int64_instruments.find(metric.id); n != m.int64_instruments.end()) {
            value = static_cast<double>(n->second.value->read());
        } else if (auto d = m.double_instruments.find(metric.id); d != m.double_instruments.end()) {
            value = d->second.value->read();
        } else {
            log_local("collect_entity", name, "' is not registered. Metric not exported");
            continue;
        }
        samples.push_back(Sample{first_family + i, value, labels, name.find("presence") != std::string::npos});
    }
}

std::vector<std::string> PrometheusExporter::server_options(const config::XmlHttpServer &server)
{
    std::vector<std::string> options;
    if (!server.listening_ports.empty()) {
        options.insert(options.end(), {"listening_ports", config::ports_with_bind_address(server.listening_ports)});
    }
    if (!server.ssl_certificate.empty()) {
        options.insert(options.end(), {"ssl_certificate", server.ssl_certificate});
    }
    if (!server.authentication_domain.empty() && !server.global_auth_file.empty()) {
        options.insert(options.end(), {"authentication_domain", server.authentication_domain, "global_auth_file",
                                       server.global_auth_file});
    }
    return options;
}

PrometheusExporter::PrometheusExporter(const config::PrometheusExporterProperty &settings,
                                       service::ResourceMap &resource_map)
    : collectable(std::make_shared<PrometheusCollectable>(resource_map))
{
    // The installed civetweb calls a null function on the first TLS hand-shake and takes the
    // process down unless the compatibility library supplies it: without it a secure port is
    // refused rather than served.
    std::stringstream ports(settings.http_server.listening_ports);
    std::string port;
    while (std::getline(ports, port, ',')) {
        if (!port.empty() && port.back() == 's' && !qel::rodidave::http::server::CivetLibrary::tls_available()) {
            throw qel::rodidave::ServiceException(
                    "PrometheusExporter", QEL_LOG_ANY_FAILURE_s,
                    " TLS listening ports are not supported by the installed civetweb library");
        }
    }
    try {
        exposer = std::make_unique<prometheus::Exposer>(server_options(settings.http_server));
    } catch (const std::exception &e) {
        // The HTTP library's text does not say which port it could not open (one in use, most
        // often): the error line does, and the library's exception goes on unchanged.
        const std::string text = "Prometheus exporter cannot listen on " +
                                 config::ports_with_bind_address(settings.http_server.listening_ports) + ": " +
                                 e.what();
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_ERROR, "PrometheusExporter", QEL_LOG_ANY_s, text.c_str());
        throw;
    }
    exposer->RegisterCollectable(collectable, "/metrics");
}

PrometheusExporter::~PrometheusExporter()
{
    // A scrape in progress keeps its own reference to the collectable; the exposer's server
    // waits for it when it stops.
    collectable.reset();
    exposer.reset();
}

}  // namespace qel::monitoring::collector::adapters
