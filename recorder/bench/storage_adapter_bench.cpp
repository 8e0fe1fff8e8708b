// The storage adapter's recording path: heap allocations of its stream writer per recorded sample
// (the global operator new counts them), and the rate at which the recorder stores what
// `ddsperf pub` writes against the rate of `ddsperf sub` reading the same publisher directly, in
// the same run. Both record into the test storage library with a counting store.
//
// The rate cases run ddsperf (skipped when it is not installed) for DDSPERF_BENCH_SECONDS
// (default 6) each; loopback, multicast off, the platform's default configuration.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_payload.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "testsupport/counting_new.hpp"
#include "testsupport/recording/engine.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using qel::recording::RECORDER;

// The test storage library as a configuration names it ("dir/name", decorated by the loader).
std::string storage_library_name()
{
    const std::string path = TEST_STORAGE_LIBRARY_PATH;
    const std::size_t slash = path.rfind('/');
    const std::string file = path.substr(slash + 1);  // "libqel_test_storage.so"
    return path.substr(0, slash + 1) + file.substr(3, file.find('.') - 3);
}

// Samples stored so far by the counting stores of the test library in this process.
long long stored_samples()
{
    static const auto function = [] {
        void *library = dlopen(TEST_STORAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<long long (*)()>(dlsym(library, "TestStorage_stored_samples"))
                                  : nullptr;
    }();
    return function != nullptr ? function() : -1;
}

// A recorder document with one topic group over `topics`, recording on `domain` into a counting
// store under `dir`.
std::string recorder_document(const std::string &dir, int domain, const std::string &topics)
{
    return "<dds><plugin_library name=\"Lib\"><storage_plugin name=\"Test\"><dll>" + storage_library_name() +
           "</dll><create_function>TestStorage_create_writer</create_function></storage_plugin></plugin_library>"
           "<recording_service name=\"R\"><storage><plugin plugin_name=\"Lib::Test\"><property><value>"
           "<element><name>qel.test_storage.directory</name><value>" + dir + "</value></element>"
           "<element><name>qel.test_storage.count_only</name><value>1</value></element>"
           "</value></property></plugin></storage><domain_participant name=\"P\"><domain_id>" +
           std::to_string(domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<topic_group name=\"G\"><allow_topic_name_filter>" + topics +
           "</allow_topic_name_filter><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
           "</reliability><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>4096</depth></history>"
           "</datareader_qos></topic_group></session></recording_service></dds>";
}

// ---- Allocations per recorded sample ----------------------------------------------------------

// The adapter's stream writer storing batches of 32 dynamic-data samples of `size` bytes.
void BM_AdapterWriterStore(benchmark::State &state)
{
    testsupport::TempDir dir("storage_adapter_bench");
    static const bool globals = [] {
        qel::recording::config::XmlSupport::initialize_globals();
        return true;
    }();
    (void)globals;
    qel::recording::ServiceProperty service;
    service.application_role = RECORDER;
    service.enforce_xsd_validation = false;
    qel::recording::config::XmlSupport support(service);
    const std::string xml = recorder_document(dir.path().string(), 0, "T");
    const char *strings[] = {xml.c_str()};
    support.parse_string_array(strings, 1);
    qel::recording::adapters::StorageAdapterProperty property(RECORDER, support.xml_root(), "R");
    qel::recording::adapters::StorageAdapter adapter(property, nullptr);

    QEL_RoutingServiceProperties properties{};
    QEL_RoutingServiceProperties_initialize(&properties);
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", dir.path().c_str());
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.count_only", "1");
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceConnectionExt *connection =
        adapter.plugin()->create_connection(&adapter, "S", "G", nullptr, nullptr, nullptr, 0, &properties, &env);
    QEL_RoutingServiceProperties_finalize(&properties);
    if (connection == nullptr) {
        state.SkipWithError("no output connection");
        return;
    }
    benchsupport::PayloadSample sample(state.range(0));
    QEL_RoutingServiceStreamInfo info{};
    info.stream_name = const_cast<char *>("T");
    info.type_info.type_name = const_cast<char *>("Bench::Payload");
    info.type_info.type_representation = sample.type;
    QEL_RoutingServiceStreamWriterExt *writer =
        connection->create_stream_writer(connection->user_object, nullptr, &info, nullptr, nullptr, &env);
    if (writer == nullptr) {
        state.SkipWithError("no stream writer");
        adapter.plugin()->delete_connection(&adapter, connection, &env);
        return;
    }
    constexpr int BATCH = 32;
    std::vector<DDS_SampleInfo> infos(BATCH);
    std::vector<void *> samples;
    std::vector<void *> info_pointers;
    for (DDS_SampleInfo &i : infos) {
        DDS_SampleInfo_initialize(&i);
        i.valid_data = DDS_BOOLEAN_TRUE;
        samples.push_back(sample.data);
        info_pointers.push_back(&i);
    }
    writer->write(writer->user_object, samples.data(), info_pointers.data(), BATCH, &env);  // warm-up
    const long long stored_before = stored_samples();
    const uint64_t before = testsupport::allocation_count().load();
    for (auto _ : state) {
        writer->write(writer->user_object, samples.data(), info_pointers.data(), BATCH, &env);
    }
    const uint64_t allocations = testsupport::allocation_count().load() - before;
    if (stored_samples() - stored_before != static_cast<long long>(state.iterations()) * BATCH) {
        state.SkipWithError("not every sample reached the store");
    }
    state.counters["allocations_per_sample"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * BATCH));
    state.SetItemsProcessed(state.iterations() * BATCH);
    connection->delete_stream_writer(connection->user_object, writer, &env);
    adapter.plugin()->delete_connection(&adapter, connection, &env);
}
BENCHMARK(BM_AdapterWriterStore)->Arg(64)->Arg(1024);

// ---- Recording rate against ddsperf ------------------------------------------------------------

int bench_seconds()
{
    const char *text = std::getenv("DDSPERF_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 3 ? seconds : 6;
}

// The ddsperf command with the platform's default configuration.
std::string ddsperf(const std::string &args)
{
    return "CYCLONEDDS_URI='" + std::string(DDS_DomainParticipantFactory_get_default_dds_configI()) + "' ddsperf " +
           args + " 2>&1";
}

// Mean of the last three per-second rates `ddsperf sub` printed, in samples per second.
double direct_rate(int domain, int64_t size, int seconds)
{
    testsupport::ChildProcess pub(ddsperf("-D " + std::to_string(seconds) + " -i " + std::to_string(domain) +
                                          " pub size " + std::to_string(size) + " > /dev/null"));
    testsupport::ChildProcess sub(ddsperf("-D " + std::to_string(seconds) + " -i " + std::to_string(domain) + " sub"));
    const std::regex rate(R"(rate ([0-9.]+) kS/s)");
    std::vector<double> rates;
    for (std::string line = sub.line(); !line.empty(); line = sub.line()) {
        std::smatch match;
        if (std::regex_search(line, match, rate)) rates.push_back(std::stod(match[1]) * 1000.0);
    }
    sub.finish();
    pub.finish();
    double sum = 0;
    int n = 0;
    for (std::size_t i = rates.size() > 3 ? rates.size() - 3 : 0; i < rates.size(); ++i, ++n) sum += rates[i];
    return n > 0 ? sum / n : 0;
}

// `ddsperf pub` recorded through a topic group over "DDSPerf*": the stored rate over the last
// seconds of the run (after discovery), against the direct rate of the same publisher settings.
void BM_RecordRate(benchmark::State &state)
{
    if (std::system("command -v ddsperf > /dev/null 2>&1") != 0) {
        state.SkipWithError("ddsperf not installed");
        return;
    }
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    const int64_t size = state.range(0);
    const int seconds = bench_seconds();
    double recorded = 0;
    double direct = 0;
    for (auto _ : state) {
        direct = direct_rate(testsupport::next_domain_id(), size, seconds);
        testsupport::TempDir dir("storage_adapter_bench");
        const int domain = testsupport::next_domain_id();
        testsupport::recording::ToolEngine engine(RECORDER, recorder_document(dir.path().string(), domain, "DDSPerf*"),
                                                  "R");
        engine.start();
        testsupport::ChildProcess pub(ddsperf("-D " + std::to_string(seconds) + " -i " + std::to_string(domain) +
                                              " pub size " + std::to_string(size) + " > /dev/null"));
        // The first seconds are discovery and the route's creation.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long long first = stored_samples();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 3));
        const long long last = stored_samples();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pub.finish();
        engine.stop();
        recorded = static_cast<double>(last - first) / elapsed;
    }
    state.counters["recorded_per_s"] = benchmark::Counter(recorded);
    state.counters["direct_per_s"] = benchmark::Counter(direct);
    state.counters["ratio"] = benchmark::Counter(direct > 0 ? recorded / direct : 0);
}
BENCHMARK(BM_RecordRate)->Arg(64)->Arg(8192)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
