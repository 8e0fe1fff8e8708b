// The storage adapter's recording path: heap allocations of its stream writer per recorded sample
// (the global operator new counts them), and the rate at which the recorder stores what
// `ddsperf pub` writes against the rate of `ddsperf sub` reading the same publisher directly, in
// the same run. Both record into the test storage library with a counting store.
//
// The rate cases run ddsperf (skipped when it is not installed) for DDSPERF_BENCH_SECONDS
// (default 6) each; loopback, multicast off, the platform's default configuration.
//
// Replay pacing: a recording of 10 s with gaps of 1 to 50 ms between samples, replayed at rates 1
// and 4 into a native subscriber that stamps each sample as it takes it: the replayed span over
// the recorded span divided by the rate, and the median and 99th percentile of the gap errors.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_payload.hpp"
#include "testsupport/ddsperf_rate.hpp"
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
    // Turns "/x/libqel_test_storage.so" into "/x/qel_test_storage": the directory is kept, the
    // three letters of "lib" are skipped, and the name ends at the first dot. For a path without a
    // slash, rfind gives npos, slash + 1 wraps to 0, and the whole string is the file name.
    const std::string path = TEST_STORAGE_LIBRARY_PATH;
    const std::size_t slash = path.rfind('/');
    const std::string file = path.substr(slash + 1);  // "libqel_test_storage.so"
    return path.substr(0, slash + 1) + file.substr(3, file.find('.') - 3);
}

// Samples stored so far by the counting stores of the test library in this process.
long long stored_samples()
{
    // Looked up once per process. The handle is never closed, so the library stays loaded and the
    // function pointer stays valid.
    static const auto function = [] {
        void *library = dlopen(TEST_STORAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        return library != nullptr ? reinterpret_cast<long long (*)()>(dlsym(library, "TestStorage_stored_samples"))
                                  : nullptr;
    }();
    // The count runs on across benchmarks, so callers work with differences. When the function
    // can't be found the result is -1 each time, the difference is 0, and BM_AdapterWriterStore
    // reports an error.
    return function != nullptr ? function() : -1;
}

// A recorder document with one topic group over `topics`, recording on `domain` into a counting
// store under `dir`.
std::string recorder_document(const std::string &dir, int domain, const std::string &topics)
{
    // Both recorder benchmarks use this document, and their code depends on its names: the service
    // is "R", the session "S" and the topic group "G".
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
    // Drives the adapter directly through its plugin functions, with no service or network
    // involved, so the allocations counted come from the write path.
    testsupport::TempDir dir("storage_adapter_bench");
    // The library may enter a benchmark function several times while it settles the iteration
    // count. The static makes this global setup happen once.
    static const bool globals = [] {
        qel::recording::config::XmlSupport::initialize_globals();
        return true;
    }();
    (void)globals;
    qel::recording::ServiceProperty service;
    service.application_role = RECORDER;
    service.enforce_xsd_validation = false;
    // Parses the document that the adapter property refers to. It is declared before the adapter,
    // so the XML tree outlives it.
    qel::recording::config::XmlSupport support(service);
    const std::string xml = recorder_document(dir.path().string(), 0, "T");
    const char *strings[] = {xml.c_str()};
    support.parse_string_array(strings, 1);
    qel::recording::adapters::StorageAdapterProperty property(RECORDER, support.xml_root(), "R");
    qel::recording::adapters::StorageAdapter adapter(property, nullptr);

    QEL_RoutingServiceProperties properties{};
    // The same two settings as in the document's property list, passed here for the connection
    // itself.
    QEL_RoutingServiceProperties_initialize(&properties);
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", dir.path().c_str());
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.count_only", "1");
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceConnectionExt *connection =
        adapter.plugin()->create_connection(&adapter, "S", "G", nullptr, nullptr, nullptr, 0, &properties, &env);
    // Released before the null check, so the failure path doesn't leak the list.
    QEL_RoutingServiceProperties_finalize(&properties);
    if (connection == nullptr) {
        state.SkipWithError("no output connection");
        return;
    }
    benchsupport::PayloadSample sample(state.range(0));
    QEL_RoutingServiceStreamInfo info{};
    // The C structure has non-const string members, hence the casts from literals.
    info.stream_name = const_cast<char *>("T");
    info.type_info.type_name = const_cast<char *>("Bench::Payload");
    info.type_info.type_representation = sample.type;
    QEL_RoutingServiceStreamWriterExt *writer =
        connection->create_stream_writer(connection->user_object, nullptr, &info, nullptr, nullptr, &env);
    if (writer == nullptr) {
        state.SkipWithError("no stream writer");
        // The connection already exists at this point, so this early return has to delete it.
        adapter.plugin()->delete_connection(&adapter, connection, &env);
        return;
    }
    constexpr int BATCH = 32;
    // Created at full size, so the pointers collected below stay valid. All 32 entries share one
    // payload and differ in their info structure.
    std::vector<DDS_SampleInfo> infos(BATCH);
    std::vector<void *> samples;
    std::vector<void *> info_pointers;
    for (DDS_SampleInfo &i : infos) {
        DDS_SampleInfo_initialize(&i);
        i.valid_data = DDS_BOOLEAN_TRUE;
        samples.push_back(sample.data);
        info_pointers.push_back(&i);
    }
    // One write before counting starts, so allocations made once, on first use, don't appear in
    // the figure per sample.
    writer->write(writer->user_object, samples.data(), info_pointers.data(), BATCH, &env);  // warm-up
    // Both starting values are read after the warm-up, whose 32 samples therefore count on neither
    // side.
    const long long stored_before = stored_samples();
    const uint64_t before = testsupport::allocation_count().load();
    for (auto _ : state) {
        writer->write(writer->user_object, samples.data(), info_pointers.data(), BATCH, &env);
    }
    // Read straight after the loop, before the counters and messages below can allocate and add to
    // it.
    const uint64_t allocations = testsupport::allocation_count().load() - before;
    // A writer that dropped samples would show a flattering figure. After 100 iterations exactly
    // 3200 more samples must be in the store.
    if (stored_samples() - stored_before != static_cast<long long>(state.iterations()) * BATCH) {
        state.SkipWithError("not every sample reached the store");
    }
    // Averaged over samples, not writes: 32 allocations in one write of 32 samples come out as
    // 1.0.
    state.counters["allocations_per_sample"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * BATCH));
    state.SetItemsProcessed(state.iterations() * BATCH);
    // Teardown runs in reverse order of creation: the writer goes back to its connection, then the
    // connection to the plugin, while the adapter still exists.
    connection->delete_stream_writer(connection->user_object, writer, &env);
    adapter.plugin()->delete_connection(&adapter, connection, &env);
}
BENCHMARK(BM_AdapterWriterStore)->Arg(64)->Arg(1024);

// ---- Recording rate against ddsperf ------------------------------------------------------------

// `ddsperf pub` recorded through a topic group over "DDSPerf*": the stored rate over the last
// seconds of the run (after discovery), against the direct rate of the same publisher settings.
void BM_RecordRate(benchmark::State &state)
{
    if (!benchsupport::ddsperf_installed()) {
        state.SkipWithError("ddsperf not installed");
        return;
    }
    // The last argument, 0, leaves a value that is already set in the environment alone. It is set
    // before ddsperf starts, so the child processes inherit it.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    const int64_t size = state.range(0);
    const int seconds = benchsupport::bench_seconds();
    double recorded = 0;
    double direct = 0;
    for (auto _ : state) {
        // The direct run comes first and on a domain of its own, so its traffic doesn't reach the
        // recorder measured afterwards.
        direct = benchsupport::direct_rate(testsupport::next_domain_id(), size, seconds);
        testsupport::TempDir dir("storage_adapter_bench");
        const int domain = testsupport::next_domain_id();
        testsupport::recording::ToolEngine engine(RECORDER, recorder_document(dir.path().string(), domain, "DDSPerf*"),
                                                  "R");
        // The recorder is started before the publisher, so it is already up when the topic
        // appears.
        engine.start();
        testsupport::ChildProcess pub(benchsupport::ddsperf_pub(domain, size, seconds));
        // The first seconds are discovery and the route's creation.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long long first = stored_samples();
        const auto start = std::chrono::steady_clock::now();
        // The window ends about one second before the publisher does. With the default of 6
        // seconds it covers seconds 2 to 5. The run has to be longer than 3 seconds for the window
        // to have a length.
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 3));
        // Read before the clock, as at the start of the window, so the elapsed time matches the
        // span between the two counts.
        const long long last = stored_samples();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pub.finish();
        engine.stop();
        // Uses the measured time, not the requested sleep, which can overrun. 300000 samples in
        // 3.0 s give 100000 per second.
        recorded = static_cast<double>(last - first) / elapsed;
    }
    state.counters["recorded_per_s"] = benchmark::Counter(recorded);
    state.counters["direct_per_s"] = benchmark::Counter(direct);
    state.counters["ratio"] = benchmark::Counter(direct > 0 ? recorded / direct : 0);
}
// A single iteration, because one pass already contains two complete ddsperf runs.
BENCHMARK(BM_RecordRate)->Arg(64)->Arg(8192)->Iterations(1)->Unit(benchmark::kSecond);

// ---- Replay pacing ------------------------------------------------------------------------------

#ifdef VESKC_NATIVE_PEER
// struct VeskTest::Plain { string text; long value; }, as the native peer has it from its IDL.
DDS_TypeCode *plain_type()
{
    // Member names, their order and the extensibility have to agree with the native peer's type,
    // or the two sides may not match. The caller owns the returned type code and deletes it.
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "VeskTest::Plain", DDS_FINAL_EXTENSIBILITY, nullptr);
    DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(f, 0, nullptr);
    DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                            nullptr);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    // The string type was needed only to add the member, so it is deleted here while the struct
    // type is returned.
    DDS_TypeCodeFactory_delete_tc(f, text, nullptr);
    return tc;
}

// Writes a test-storage recording under dir: stream `topic` with one Plain sample at each of
// `times`, and a stream "lead_in" without data 1.5 s before them (the replay's writer matches
// the subscriber in that quiet stretch).
bool write_paced_recording(const std::string &dir, const std::string &topic, const std::vector<int64_t> &times)
{
    // Calls the library's writer directly, without a recorder, so the timestamps are exactly those
    // in `times`. That list must not be empty, because its first entry places the lead-in.
    void *library = dlopen(TEST_STORAGE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto create = library != nullptr ? reinterpret_cast<QEL_RecordingServiceStorageWriterCreateFunction>(
                                           dlsym(library, "TestStorage_create_writer"))
                                     : nullptr;
    if (create == nullptr) return false;
    QEL_RoutingServiceProperties properties{};
    QEL_RoutingServiceProperties_initialize(&properties);
    QEL_RoutingServiceProperties_add(&properties, "qel.test_storage.directory", dir.c_str());
    QEL_RecordingServiceStorageWriter *writer = create(&properties);
    // The properties are needed for the create call alone and are released before its result is
    // checked.
    QEL_RoutingServiceProperties_finalize(&properties);
    if (writer == nullptr) return false;
    DDS_TypeCode *type = plain_type();
    // Writes one stream from start to end. A null type code means that no data object is made,
    // which is how the lead-in stream is stored.
    const auto store = [&](const char *name, const char *type_name, DDS_TypeCode *tc, const std::vector<int64_t> &at,
                           bool with_data) {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(name);
        info.type_info.type_name = const_cast<char *>(type_name);
        info.type_info.type_representation = tc;
        QEL_RecordingServiceStorageStreamWriter *stream =
            writer->create_stream_writer(writer->storage_writer_data, &info, nullptr);
        DDS_DynamicData *data = tc != nullptr ? DDS_DynamicData_new(tc, nullptr) : nullptr;
        // The null test sits in the loop condition, so a failed stream writer skips the loop and
        // the data object is still freed below.
        for (std::size_t i = 0; stream != nullptr && i < at.size(); ++i) {
            DDS_SampleInfo sample_info;
            DDS_SampleInfo_initialize(&sample_info);
            // Splits nanoseconds into seconds and remainder: 1700000000037000000 becomes
            // 1700000000 s and 37000000 ns.
            sample_info.reception_timestamp = {static_cast<DDS_Long>(at[i] / 1000000000),
                                               static_cast<DDS_UnsignedLong>(at[i] % 1000000000)};
            sample_info.source_timestamp = sample_info.reception_timestamp;
            sample_info.valid_data = with_data ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
            if (data != nullptr) {
                DDS_DynamicData_set_string(data, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, "paced");
                // The value is the sample's index, so each sample can be told apart in the
                // recording.
                DDS_DynamicData_set_long(data, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, static_cast<DDS_Long>(i));
            }
            // A sample without valid data is stored as a null pointer next to its info, which
            // still carries the timestamp.
            void *sample = with_data ? data : nullptr;
            void *info_pointer = &sample_info;
            stream->store(stream->stream_writer_data, &sample, &info_pointer, 1);
        }
        if (data != nullptr) DDS_DynamicData_delete(data);
        if (stream != nullptr) writer->delete_stream_writer(writer, stream);
        return stream != nullptr;
    };
    // The lead-in is written only if the first stream succeeded, and the result is true only if
    // both did.
    const bool ok = store(topic.c_str(), "VeskTest::Plain", type, times, true) &&
                    store("lead_in", "LeadIn", nullptr, {times.front() - 1500000000LL}, false);
    // Deleted after both streams are written and their data objects, which were built from this
    // type, are gone.
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, nullptr);
    writer->delete_instance(writer);
    return ok;
}

// Takes the vector by value because it sorts it. The index is p times the size, rounded down: for
// 400 values, 0.99 picks index 396. The min keeps p = 1 on the last element, and an empty list
// gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Writes one recording, replays it into a separate subscriber process and compares the arrival
// times with the recorded ones.
void BM_ReplayPacing(benchmark::State &state)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    const double rate = static_cast<double>(state.range(0));
    testsupport::TempDir dir("storage_adapter_pacing");
    const std::string topic = testsupport::unique_topic_name("Paced");
    // Gaps of 1 to 50 ms (a fixed pseudo-random sequence) over 10 s.
    std::vector<int64_t> times;
    // The fixed seed yields the same gaps on each run, so results can be compared. The 32-bit
    // arithmetic is meant to wrap. The first step gives a seed of 3554416254, whose upper half is
    // 54236; modulo 50 that is 36, so the second sample comes 37 ms after the first.
    uint32_t seed = 12345;
    for (int64_t t = 1700000000LL * 1000000000LL, end = t + 10000000000LL; t < end;) {
        times.push_back(t);
        seed = seed * 1103515245u + 12345u;
        t += (1 + static_cast<int64_t>((seed >> 16) % 50)) * 1000000LL;
    }
    // Written once, before the loop. The rate changes only the replay, not the recording.
    if (!write_paced_recording(dir.path().string(), topic, times)) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    // %DOMAIN% is a placeholder that each iteration fills in. Reliable delivery with a keep-all
    // history serves the later check that each sample arrived.
    const std::string document =
        "<dds><plugin_library name=\"Lib\"><storage_plugin name=\"Test\"><dll>" + storage_library_name() +
        "</dll><create_function>TestStorage_create_reader</create_function></storage_plugin></plugin_library>"
        "<replay_service name=\"Y\"><storage><plugin plugin_name=\"Lib::Test\"><property><value><element><name>"
        "qel.test_storage.directory</name><value>" + dir.path().string() +
        "</value></element></value></property></plugin></storage><playback><rate>" + std::to_string(state.range(0)) +
        "</rate></playback><domain_participant name=\"P\"><domain_id>%DOMAIN%</domain_id></domain_participant>"
        "<session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\"><allow_topic_name_filter>" +
        topic +
        "</allow_topic_name_filter><datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
        "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos></topic_group></session>"
        "</replay_service></dds>";
    std::vector<int64_t> stamps;
    for (auto _ : state) {
        stamps.clear();
        const int domain = testsupport::next_domain_id();
        // Works on a copy, so the placeholder is still in `document` for a further iteration. The
        // 8 is the length of "%DOMAIN%".
        std::string xml = document;
        xml.replace(xml.find("%DOMAIN%"), 8, std::to_string(domain));
        // The expected length of the replay plus 30 s of slack: 40 s at rate 1 and, since 2.5 is
        // cut to 2, 32 s at rate 4.
        const int timeout = static_cast<int>(10.0 / rate) + 30;
        testsupport::ChildProcess sink("VESK_NATIVE_STAMPS=1 " + std::string(VESKC_NATIVE_PEER) + " sink " +
                                       std::to_string(domain) + " " + topic + " " + std::to_string(times.size()) +
                                       " " + std::to_string(timeout) + " 2>&1");
        // The replay starts only once the subscriber has reported that it is ready; samples sent
        // earlier could be missed and would spoil the count.
        if (sink.line() != "READY") {
            state.SkipWithError("the native subscriber did not start");
            return;
        }
        testsupport::recording::ToolEngine engine(qel::recording::REPLAY, xml, "Y");
        engine.start();
        // Reads until the subscriber's output ends or has an empty line. Lines such as "AT 123"
        // give the stamp 123; others are ignored, since stderr is merged into the same stream.
        for (std::string line = sink.line(); !line.empty(); line = sink.line()) {
            if (line.rfind("AT ", 0) == 0) stamps.push_back(std::stoll(line.substr(3)));
        }
        sink.finish();
        engine.stop();
    }
    // The code below uses one index for both lists, so they must have the same length. This also
    // ensures that `stamps` is not empty when its ends are read.
    if (stamps.size() != times.size()) {
        state.SkipWithError("not every sample was replayed");
        return;
    }
    const double recorded_span = static_cast<double>(times.back() - times.front());
    const double replayed_span = static_cast<double>(stamps.back() - stamps.front());
    std::vector<double> errors;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Compares gaps, not absolute times, so the delay until the replay starts doesn't matter.
        // A recorded gap of 40 ms should last 10 ms at rate 4; if the samples arrive 12 ms apart,
        // the error is 2 ms.
        const double expected = static_cast<double>(times[i] - times[i - 1]) / rate;
        errors.push_back(std::fabs(static_cast<double>(stamps[i] - stamps[i - 1]) - expected) / 1e6);
    }
    // 1.0 means that the replay kept pace overall and larger values mean it was slow: 10 s
    // replayed in 2.6 s at rate 4 gives 1.04.
    state.counters["span_ratio"] = benchmark::Counter(replayed_span / (recorded_span / rate));
    state.counters["gap_error_median_ms"] = benchmark::Counter(percentile(errors, 0.5));
    state.counters["gap_error_p99_ms"] = benchmark::Counter(percentile(errors, 0.99));
    state.counters["samples"] = benchmark::Counter(static_cast<double>(times.size()));
}
BENCHMARK(BM_ReplayPacing)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
