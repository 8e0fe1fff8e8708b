// Routing throughput through the Java adapter bridge, in one process and one run.
//
// One routing service (its JVM created once: a process cannot create another) with three routes:
//  - "fromJava": the Java fixture reader (fixtures.StreamAdapter) produces numbered samples in
//    batches of 1024, each batch announced through its listener, into the loopback adapter's
//    counting output;
//  - "javaToJava": the same Java reader into the fixture's Java writer, which only counts;
//  - "reference": the loopback adapter on both sides, fed by this process.
// Each is measured alone (the Java readers wait for a start file), as samples per second from the
// first sample to the last, and reported with its ratio to the reference. The loopback adapter's
// samples are texts, so they cannot feed the Java writer (which carries dynamic-data samples): the
// writer's figure is measured behind the Java reader.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "testsupport/routing/test_plugins.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

constexpr long long kSamples = 1000000;

std::string property(const std::string &name, const std::string &value)
{
    return "<element><name>" + name + "</name><value>" + value + "</value></element>";
}

struct Service {
    QEL_RoutingServiceProperty value{};
    std::string xml;
    const char *strings[1] = {nullptr};
    QEL_RoutingService *handle = nullptr;
    std::filesystem::path dir;
    ~Service()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Service &service()
{
    static Service s;
    if (s.handle != nullptr) {
        return s;
    }
    char pattern[] = "/tmp/pontic_bench_XXXXXX";
    s.dir = mkdtemp(pattern);
    const std::string count = std::to_string(kSamples);
    auto javaInput = [&](const std::string &name) {
        return "<input connection=\"J\"><stream_name>" + name + "</stream_name><registered_type_name>T"
               "</registered_type_name><creation_mode>IMMEDIATE</creation_mode><property><value>" +
               property("fixture.count", count) + property("fixture.batch", "1024") +
               property("fixture.start_file", (s.dir / name).string()) + "</value></property></input>";
    };
    auto loopback = [](const std::string &name, const std::string &bus) {
        return "<connection name=\"" + name + "\" plugin_name=\"loopback\"><property><value>" +
               property("loopback.bus", bus) + property("loopback.pooled", "true") +
               "</value></property><register_type name=\"T\" type_ref=\"T\"/></connection>";
    };
    auto element = [](const std::string &text) { return "<element>" + text + "</element>"; };
    s.xml = std::string("<dds><types><struct name=\"T\"><member name=\"value\" type=\"int32\"/></struct></types>"
                        "<adapter_library name=\"Lib\"><java_adapter_plugin name=\"J\">"
                        "<class_name>fixtures.StreamAdapter</class_name></java_adapter_plugin></adapter_library>"
                        "<routing_service name=\"svc\"><jvm><class_path>") +
            element(PONTIC_FIXTURES_JAR) + element(PONTIC_ADAPTER_JAR) + element(PONTIC_VESK_JAR) +
            "</class_path></jvm><domain_route name=\"dr\">"
            "<connection name=\"J\" plugin_name=\"Lib::J\"><register_type name=\"T\" type_ref=\"T\"/></connection>" +
            loopback("in", "bench_in") + loopback("out", "bench_out") +
            "<session name=\"s\">"
            "<route name=\"fromJava\">" + javaInput("FromJava") +
            "<output connection=\"out\"><stream_name>FromJava</stream_name><registered_type_name>T"
            "</registered_type_name><creation_mode>IMMEDIATE</creation_mode></output></route>"
            "<route name=\"javaToJava\">" + javaInput("JavaToJava") +
            "<output connection=\"J\"><stream_name>JavaToJava</stream_name><registered_type_name>T"
            "</registered_type_name><creation_mode>IMMEDIATE</creation_mode><property><value>" +
            property("fixture.done_file", (s.dir / "written").string()) + property("fixture.expect", count) +
            "</value></property></output></route>"
            "<route name=\"reference\"><input connection=\"in\"><stream_name>S</stream_name>"
            "<registered_type_name>T</registered_type_name><creation_mode>IMMEDIATE</creation_mode></input>"
            "<output connection=\"out\"><stream_name>S</stream_name><registered_type_name>T</registered_type_name>"
            "<creation_mode>IMMEDIATE</creation_mode></output></route>"
            "</session></domain_route></routing_service></dds>";
    QEL_RoutingServiceProperty_initialize(&s.value);
    s.strings[0] = s.xml.c_str();
    s.value.cfg_strings = s.strings;
    s.value.cfg_strings_count = 1;
    s.value.service_name = const_cast<char *>("svc");
    s.value.skip_default_files = DDS_BOOLEAN_TRUE;
    s.handle = QEL_RoutingService_new(&s.value);
    if (s.handle == nullptr ||
        !QEL_RoutingService_attach_adapter_plugin(s.handle, vozuvi_test::new_loopback_adapter(), "loopback") ||
        !QEL_RoutingService_start(s.handle)) {
        s.handle = nullptr;
    }
    return s;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Samples per second of the reference route (loopback on both sides), measured once.
double referenceRate()
{
    static double rate = 0;
    if (rate > 0) {
        return rate;
    }
    const long long before = vozuvi_test::written_count("bench_out", "S");
    const auto start = std::chrono::steady_clock::now();
    long long published = 0;
    while (vozuvi_test::written_count("bench_out", "S") - before < kSamples) {
        // At most one ring's worth in flight: a full pooled ring would drop samples.
        if (published - (vozuvi_test::written_count("bench_out", "S") - before) < 1000 && published < kSamples) {
            published += vozuvi_test::publish("bench_in", "S", "x") > 0 ? 1 : 0;
        } else {
            std::this_thread::yield();
        }
    }
    rate = kSamples / seconds(start);
    return rate;
}

void report(benchmark::State &state, double rate)
{
    state.counters["samples_per_s"] = rate;
    state.counters["reference_samples_per_s"] = referenceRate();
    state.counters["ratio_to_reference"] = rate / referenceRate();
}

// Creates the start file of a Java reader and reports the samples per second until `written`
// reaches kSamples (at most two minutes).
template <typename Written>
void measure(benchmark::State &state, const char *startFile, Written written)
{
    Service &s = service();
    if (s.handle == nullptr) {
        state.SkipWithError("service");
        return;
    }
    double rate = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::fclose(std::fopen((s.dir / startFile).c_str(), "w"));
        while (written(s) < kSamples && seconds(start) < 120) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rate = written(s) / seconds(start);
    }
    report(state, rate);
}

void BM_JavaReaderToLoopback(benchmark::State &state)
{
    measure(state, "FromJava", [](Service &) { return vozuvi_test::written_count("bench_out", "FromJava"); });
}
BENCHMARK(BM_JavaReaderToLoopback)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Java writer makes a file once it counted every sample.
void BM_JavaReaderToJavaWriter(benchmark::State &state)
{
    measure(state, "JavaToJava",
            [](Service &s) { return std::filesystem::exists(s.dir / "written") ? kSamples : 0LL; });
}
BENCHMARK(BM_JavaReaderToJavaWriter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
