// Scrape latency of the collector's "/metrics" against a plain prometheus-cpp registry with the
// same gauge series and label sets behind its own exposer, scraped the same way; and the ingest
// rate of the registry while it is scraped every second (a scrape holds the registry's lock).
#include <benchmark/benchmark.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "qel/monitoring/collector/adapters/PrometheusExporter.hpp"
#include "qel/rodidave/http/client/Connection.hpp"
#include "vesk/monitoring/monitoring.h"

namespace {

using namespace qel::monitoring::collector;
namespace http = qel::rodidave::http::client;

// The number k goes big-endian into the last four octets, and octet 0 keeps a fixed prefix, so
// each 32-bit k gives its own GUID. For example, k = 258 ends in the octets 0, 0, 1, 2.
utils::MonitoringGuid guid_of(std::uint32_t k)
{
    DDS_Octet o[16] = {};
    o[0] = 0xC0;
    for (int i = 0; i < 4; ++i) o[12 + i] = static_cast<DDS_Octet>(k >> (8 * (3 - i)));
    return utils::MonitoringGuid(o);
}

// A registry of data writers with every catalogue metric recorded, and the same series in a
// plain prometheus-cpp registry.
struct Load {
    explicit Load(std::size_t resources)
    {
        // One gauge family per catalogue metric, pushed in table order, so that families[i] and
        // table[i] stay the same metric in the loop below.
        const auto &table = utils::WriterMetrics::instance().metrics;
        std::vector<prometheus::Family<prometheus::Gauge> *> families;
        for (const utils::Metric &m : table) {
            families.push_back(&prometheus::BuildGauge().Name(m.name).Register(*reference));
        }
        for (std::uint32_t k = 0; k < resources; ++k) {
            service::Resource r;
            r.guid = guid_of(k);
            r.class_id = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
            r.name = "writer_" + std::to_string(k);
            // Integer division puts ten consecutive writers under one owner, and the remainder
            // spreads them over 50 topic names. Writer 123 gets the owner guid_of(12) and the
            // topic Topic23.
            r.labels = {service::Label("guid", r.guid.to_string()), service::Label("owner_guid", guid_of(k / 10).to_string()),
                        service::Label("name", r.name), service::Label("topic_name", "Topic" + std::to_string(k % 50))};
            r.metrics.insert_presence_metric(r.class_id);
            for (std::size_t i = 0; i < table.size(); ++i) {
                const utils::Metric &m = table[i];
                r.metrics.metric_filter.allowed.insert(m.id);
                if (m.value_type == utils::MetricValueType::int64) {
                    r.metrics.add_value(m.id, static_cast<long>(k + i), true);
                } else {
                    r.metrics.add_value(m.id, static_cast<double>(k + i), true);
                }
                // The reference must carry the same label sets for the comparison to hold: the
                // presence series takes every label of the resource, and each other series only
                // the guid, which is the first entry of r.labels.
                std::map<std::string, std::string> labels;
                if (m.name.find("presence") != std::string::npos) {
                    for (const auto &l : r.labels) labels[l.name] = l.value;
                } else {
                    labels["guid"] = r.labels.front().value;
                }
                families[i]->Add(labels).Set(static_cast<double>(k + i));
            }
            // The resource is moved into the map last, because the labels for the reference gauges
            // are read from it until here.
            map.add_resource(r.guid, std::move(r));
        }
        config::PrometheusExporterProperty settings;
        // Port 0 lets the system pick a free port, so several loads can serve side by side in one
        // process. The benchmarks ask the exporter for the port it really got.
        settings.http_server.listening_ports = "0";
        exporter = std::make_unique<adapters::PrometheusExporter>(settings, map);
        reference_exposer = std::make_unique<prometheus::Exposer>(std::vector<std::string>{"listening_ports", "127.0.0.1:0"});
        reference_exposer->RegisterCollectable(reference, "/metrics");
    }
    // Members are destroyed in reverse order, so both HTTP endpoints go before the registries they
    // were set up with. Keep the two registries declared first.
    service::ResourceMap map;
    std::shared_ptr<prometheus::Registry> reference = std::make_shared<prometheus::Registry>();
    std::unique_ptr<adapters::PrometheusExporter> exporter;
    std::unique_ptr<prometheus::Exposer> reference_exposer;
};

// Builds the load for n resources on first use and keeps it until the process ends, so repetitions
// and the other benchmarks with the same n skip the costly setup and scrape the same data.
Load &load(std::size_t n)
{
    static std::map<std::size_t, std::unique_ptr<Load>> loads;
    auto &l = loads[n];
    if (!l) l = std::make_unique<Load>(n);
    return *l;
}

void scrape(benchmark::State &state, int port)
{
    // One client serves all iterations and is created before the timed loop, so its construction
    // is not measured.
    http::Connection client("127.0.0.1", static_cast<std::uint16_t>(port), {}, std::size_t(1) << 30);
    http::Request get;
    get.method = http::Method::GET;
    get.target = "/metrics";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const http::Response r = client.exchange(get, 60000);
        if (r.code != 200) state.SkipWithError("scrape failed");
        bytes = r.body.size();
    }
    state.counters["resources"] = static_cast<double>(state.range(0));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_CollectorScrape(benchmark::State &state)
{
    // The load is fetched before scrape starts its loop, which keeps the building of the registry
    // out of the measured time.
    scrape(state, load(static_cast<std::size_t>(state.range(0))).exporter->listening_ports().front());
}

void BM_ReferenceScrape(benchmark::State &state)
{
    scrape(state, load(static_cast<std::size_t>(state.range(0))).reference_exposer->GetListeningPorts().front());
}

// Values recorded into the registry (each under its lock, as the periodic processor does) while
// another thread scrapes once a second.
void BM_IngestWhileScraped(benchmark::State &state)
{
    Load &l = load(static_cast<std::size_t>(state.range(0)));
    std::atomic<bool> stop{false};
    std::thread scraper([&] {
        http::Connection client("127.0.0.1", static_cast<std::uint16_t>(l.exporter->listening_ports().front()), {});
        http::Request get;
        get.method = http::Method::GET;
        get.target = "/metrics";
        while (!stop) {
            client.exchange(get, 60000);
            // The one-second pause is cut into ten naps of 100 ms, so that the thread notices stop
            // soon after the measurement ends and join does not wait a full second.
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const utils::Metric &metric = utils::WriterMetrics::instance().metrics.back();
    std::vector<service::Resource *> resources;
    // The pointers refer to elements inside the map and stay valid because nothing is added or
    // removed while the benchmark runs.
    for (auto &[guid, r] : l.map.resources) resources.push_back(&r);
    std::size_t i = 0;
    for (auto _ : state) {
        // The lock is taken anew for each value, so the time an iteration waits for a running
        // scrape counts in the measured rate.
        std::lock_guard<std::recursive_mutex> lock(l.map.mutex);
        resources[i++ % resources.size()]->metrics.add_value(metric.id, 1.0, true);
    }
    // The flag has to be set before join, since the scraper leaves its loop only when it sees it.
    stop = true;
    scraper.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Real time is used because the scrape is largely served by other threads, whose work the CPU time
// of the benchmark thread would not show.
BENCHMARK(BM_CollectorScrape)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_ReferenceScrape)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
// A minimum of three seconds makes sure that several of the once-a-second scrapes fall within the
// measurement.
BENCHMARK(BM_IngestWhileScraped)->Arg(10000)->MinTime(3.0)->UseRealTime();

}  // namespace
