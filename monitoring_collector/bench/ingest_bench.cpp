// Ingest rate of the collector's periodic route against `ddsperf` in the same run, with N = 1 and 8
// publisher processes (kalvic_ingest_publisher: one application with a participant, ten data
// writers and ten data readers, then data-writer periodic samples as fast as it can, its batching
// writers flushed every 100 passes so that they fill their packets as `ddsperf pub` does; an agent
// flushes after each pass, once a period). The routes
// are the collector's own: the monitoring adapter's INPUT connection, the event and periodic
// processors, and an output connection that counts what the periodic processor forwarded.
//
// Reference: N `ddsperf pub` processes with samples of the periodic sample's serialised size and
// one `ddsperf sub` on another domain (the mean of its last three per-second rates). The collector
// and its publishers run with the platform's own configuration (write batching allowed), as
// programs do unless VESK_DDS_CONFIG names another.
//
// Also counted: the CPU time per sample of the collector's process over the measured window and of
// the publishers over their whole run (figures that depend less on what else the machine runs),
// and heap allocations per forwarded sample on the thread that runs the periodic route
// (the adapter's take, the binding and the periodic processor), after warm-up, as the routing
// service's route benchmarks count them (malloc, calloc and realloc of that thread).
//
// Each N runs three rounds (reference and collector each time); the `_median` line is the figure.
// INGEST_BENCH_SECONDS (default 8) is the length of each publisher run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collectortest/engine_from_xml.hpp"
#include "ingest_load.hpp"
#include "qel/monitoring/collector/adapters/MonitoringAdapter.hpp"
#include "qel/monitoring/collector/processors/EventProcessor.hpp"
#include "qel/monitoring/collector/processors/PeriodicProcessor.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "qel/monitoring/collector/service/TypeMap.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"
#include "testsupport/ddsperf_rate.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

// ---- Heap allocations of the periodic route's thread -------------------------------------------
namespace {
thread_local bool t_count_allocations = false;
std::atomic<long long> g_allocations{0};
}  // namespace
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n)
{
    if (t_count_allocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
    if (t_count_allocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n)
{
    if (t_count_allocations) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

namespace {

using namespace qel::routing;
using namespace qel::monitoring::collector;

// ---- The counting output --------------------------------------------------------------------------

std::atomic<long long> g_forwarded{0};  // periodic samples written to the counting output

class CountingWriter : public adapter::StreamWriter {
public:
    explicit CountingWriter(bool periodic) : periodic_(periodic) {}
    int write(const std::vector<const void *> &samples, const std::vector<const void *> &) override
    {
        if (periodic_) g_forwarded.fetch_add(static_cast<long long>(samples.size()), std::memory_order_relaxed);
        return static_cast<int>(samples.size());
    }

private:
    bool periodic_;
};

class CountingConnection : public adapter::Connection {
public:
    adapter::StreamReader *create_stream_reader(adapter::Session *, const StreamInfo &, const PropertySet &,
                                                adapter::StreamReaderListener *) override
    {
        return nullptr;
    }
    void delete_stream_reader(adapter::StreamReader *reader) override { delete reader; }
    adapter::StreamWriter *create_stream_writer(adapter::Session *, const StreamInfo &info, const PropertySet &) override
    {
        return new CountingWriter(std::string(info.stream_name()) == QEL_MONITORING_PERIODIC_TOPIC_NAME);
    }
    void delete_stream_writer(adapter::StreamWriter *writer) override { delete writer; }
};

class CountingAdapter : public adapter::AdapterPlugin {
public:
    adapter::Connection *create_connection(adapter::StreamReaderListener *, adapter::StreamReaderListener *,
                                           const PropertySet &) override
    {
        return new CountingConnection;
    }
    void delete_connection(adapter::Connection *connection) override { delete connection; }
};

// The collector's periodic processor, with the allocations of its route's thread counted while it
// handles a data event.
class CountedPeriodicProcessor : public processor::Processor {
public:
    explicit CountedPeriodicProcessor(service::ResourceMap &map) : inner_(map) {}
    void on_data_available(processor::Route &route) override
    {
        t_count_allocations = true;
        inner_.on_data_available(route);
        t_count_allocations = false;
    }

private:
    processors::PeriodicProcessor inner_;
};

class CountedPeriodicPlugin : public processor::ProcessorPlugin {
public:
    explicit CountedPeriodicPlugin(service::ResourceMap &map) : map_(map) {}
    processor::Processor *create_processor(processor::Route &, const PropertySet &) override
    {
        return new CountedPeriodicProcessor(map_);
    }
    void delete_processor(processor::Route &, processor::Processor *p) override { delete p; }

private:
    service::ResourceMap &map_;
};

// ---- The collector's routes -----------------------------------------------------------------------

std::string route(const std::string &name, const std::string &stream, const std::string &type,
                  const std::string &processor)
{
    auto port = [&](const char *tag, const char *connection) {
        return std::string("<") + tag + " name=\"" + connection + "\" connection=\"" + connection +
               "\"><stream_name>" + stream + "</stream_name><registered_type_name>" + type +
               "</registered_type_name><creation_mode>IMMEDIATE</creation_mode></" + tag + ">";
    };
    return "<route name=\"" + name + "\">" + port("input", "in") + "<processor plugin_name=\"" + processor + "\"/>" +
           port("output", "count") + "</route>";
}

QEL_RoutingService *new_engine(int domain)
{
    const std::string xml =
            "<dds><routing_service name=\"ingest\"><domain_route name=\"dr\"><connection name=\"in\" plugin_name=\"mon\">"
            "<property><value><element><name>" + std::string(adapters::MonitoringAdapter::MODE_PROPERTY) +
            "</name><value>INPUT</value></element><element><name>" + adapters::MonitoringAdapter::DOMAIN_ID_PROPERTY +
            "</name><value>" + std::to_string(domain) +
            "</value></element></value></property></connection><connection name=\"count\" plugin_name=\"count\"/>"
            "<session name=\"s\">" +
            route("events", QEL_MONITORING_EVENT_TOPIC_NAME, "dds::monitoring::Event", "event") +
            route("periodic", QEL_MONITORING_PERIODIC_TOPIC_NAME, "dds::monitoring::Periodic", "periodic") +
            "</session></domain_route></routing_service></dds>";
    return collectortest::engine_from_xml(xml, "ingest");
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int bench_seconds()
{
    const char *text = std::getenv("INGEST_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 4 ? seconds : 8;
}

void BM_IngestRate(benchmark::State &state)
{
    if (!benchsupport::ddsperf_installed()) {
        state.SkipWithError("ddsperf not installed");
        return;
    }
    const int publishers = static_cast<int>(state.range(0));
    const int seconds = bench_seconds();
    const std::uint32_t size = ingestbench::periodic_size();
    double direct = 0, ingested = 0, published = 0, allocations_per_sample = -1;
    double collector_cpu_us = 0, publisher_cpu_us = 0;
    for (auto _ : state) {
        direct = benchsupport::direct_rate(testsupport::next_domain_id(), size, seconds, publishers);

        QEL_RoutingService_set_type_provider_function(&service::Service::lookup_monitoring_topic_type);
        service::TypeMap types;
        service::ResourceMap map(&types);
        config::ControlProperty control;
        const int domain = testsupport::next_domain_id();
        {
            RoutingServiceImpl engine(new_engine(domain));
            engine.attach_adapter_plugin(new adapters::MonitoringAdapter(0, false, {}), "mon");
            engine.attach_adapter_plugin(new CountingAdapter, "count");
            engine.attach_processor_plugin(new processors::EventProcessorPlugin(control, false, map, types), "event");
            engine.attach_processor_plugin(new CountedPeriodicPlugin(map), "periodic");
            if (!engine.start()) {
                state.SkipWithError("the routes did not start");
                return;
            }
            std::vector<std::unique_ptr<testsupport::ChildProcess>> pubs;
            for (int i = 0; i < publishers; ++i) {
                pubs.push_back(std::make_unique<testsupport::ChildProcess>(
                        std::string(INGEST_PUBLISHER_PATH) + " " + std::to_string(domain) + " " +
                        std::to_string(seconds) + " " + std::to_string(i)));
            }
            for (auto &p : pubs) {
                if (p->line() != "GO") {
                    state.SkipWithError("a publisher did not start");
                    return;
                }
            }
            // Warm-up: the resources' labels become ready, the loans and instruments exist.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const long long forwarded_before = g_forwarded.load();
            const long long allocations_before = g_allocations.load();
            const auto start = std::chrono::steady_clock::now();
            const double cpu_before = process_cpu_seconds();
            std::this_thread::sleep_for(std::chrono::seconds(seconds - 4));
            const double cpu = process_cpu_seconds() - cpu_before;
            const long long forwarded = g_forwarded.load() - forwarded_before;
            const long long allocations = g_allocations.load() - allocations_before;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // What the publishers wrote over their whole run: when it is close to what was ingested,
            // the publishers, not the collector, set the rate.
            long long sent = 0;
            double sent_cpu = 0;
            for (auto &p : pubs) {
                long long count = 0;
                double seconds_used = 0;
                if (std::sscanf(p->line().c_str(), "SENT %lld %lf", &count, &seconds_used) == 2) {
                    sent += count;
                    sent_cpu += seconds_used;
                }
                p->finish();
            }
            engine.stop();
            published = static_cast<double>(sent) / seconds;
            collector_cpu_us = forwarded > 0 ? cpu * 1e6 / static_cast<double>(forwarded) : 0;
            publisher_cpu_us = sent > 0 ? sent_cpu * 1e6 / static_cast<double>(sent) : 0;
            ingested = static_cast<double>(forwarded) / elapsed;
            allocations_per_sample = forwarded > 0 ? static_cast<double>(allocations) / static_cast<double>(forwarded) : -1;
        }
    }
    state.counters["ingested_per_s"] = benchmark::Counter(ingested);
    state.counters["published_per_s"] = benchmark::Counter(published);
    state.counters["ddsperf_per_s"] = benchmark::Counter(direct);
    state.counters["collector_cpu_us_per_sample"] = benchmark::Counter(collector_cpu_us);
    state.counters["publisher_cpu_us_per_sample"] = benchmark::Counter(publisher_cpu_us);
    state.counters["ratio"] = benchmark::Counter(direct > 0 ? ingested / direct : 0);
    state.counters["sample_bytes"] = benchmark::Counter(size);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    state.counters["allocations_per_sample"] = benchmark::Counter(allocations_per_sample);
#endif
}
// Three rounds at each N, each with its own ddsperf reference (ddsperf's own rate swings widely
// from run to run here); the median line gives the figure of the run.
BENCHMARK(BM_IngestRate)->Arg(1)->Arg(8)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace
