// The recorder as a program builds it (RecordingServiceImpl over a tool document) recording
// `ddsperf pub` traffic into the built-in SQLite storage, in XCDR_AUTO and JSON_SQLITE. In the same
// run, two references: `ddsperf sub` reading the same publisher settings directly, and the SQLite
// writer's raw insert loop (corvane_sqlite_store_bench's BM_RawLoop, 64-byte samples, 1024 per
// transaction, in rows per second of wall-clock time) run as a child process.
//
// The recorded rate is the number of rows whose reception time falls in a window that starts two
// seconds into the publisher's run (discovery and the route's creation), counted in the recording
// after the recorder stopped. DDSPERF_BENCH_SECONDS (default 6) is the length of a ddsperf run.
//
// Argument: 0 XCDR_AUTO, 1 JSON_SQLITE.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ddsperf_rate.hpp"
#include "qel/recording/RecordingServiceImpl.hpp"
#include "testsupport/testsupport.h"

namespace {

constexpr int64_t SAMPLE_SIZE = 64;

std::string recorder_document(const std::string &dir, int domain, const char *format)
{
    return "<dds><recording_service name=\"R\"><storage><sqlite><storage_format>" + std::string(format) +
           "</storage_format><fileset><workspace_dir>" + dir +
           "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset></sqlite></storage>"
           "<domain_participant name=\"P\"><domain_id>" + std::to_string(domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\">"
           "<topic_group name=\"G\"><allow_topic_name_filter>DDSPerf*</allow_topic_name_filter><datareader_qos>"
           "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_LAST_HISTORY_QOS"
           "</kind><depth>4096</depth></history></datareader_qos></topic_group></session></recording_service></dds>";
}

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rows of every "DDSPerf" table of the recording's user-data files received in [from, to].
long long rows_received(const std::filesystem::path &dir, int64_t from, int64_t to)
{
    long long rows = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".db" || entry.path().filename() == "discovery.db" ||
            entry.path().filename() == "metadata.db") {
            continue;
        }
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            continue;
        }
        std::vector<std::string> tables;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'DDSPerf%'", -1,
                               &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            }
        }
        sqlite3_finalize(statement);
        for (const std::string &table : tables) {
            const std::string query = "SELECT count(*) FROM [" + table +
                                      "] WHERE SampleInfo_valid_data AND SampleInfo_reception_timestamp BETWEEN ? AND ?";
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                sqlite3_bind_int64(statement, 1, from);
                sqlite3_bind_int64(statement, 2, to);
                if (sqlite3_step(statement) == SQLITE_ROW) rows += sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }
    return rows;
}

// Rows per second of wall-clock time of the SQLite writer's raw insert loop (1024 rows per
// iteration), from its own benchmark binary. Wall-clock, as the recorded rate is: the loop's
// items_per_second counts CPU time, which leaves out the waits for the file.
double raw_insert_rate()
{
    testsupport::ChildProcess bench(std::string(SQLITE_STORE_BENCH_PATH) +
                                    " --benchmark_filter='BM_RawLoop/64/1024$' --benchmark_min_time=0.5 "
                                    "--benchmark_format=json 2>/dev/null");
    const std::regex real_time(R"("real_time": ([0-9.e+]+))");
    const std::regex unit(R"re("time_unit": "(ns|us|ms|s)")re");
    double time = 0;
    double scale = 1e-9;
    for (std::string line = bench.line(); !line.empty(); line = bench.line()) {
        std::smatch match;
        if (std::regex_search(line, match, real_time)) time = std::stod(match[1]);
        if (std::regex_search(line, match, unit)) {
            scale = match[1] == "ns" ? 1e-9 : match[1] == "us" ? 1e-6 : match[1] == "ms" ? 1e-3 : 1.0;
        }
    }
    bench.finish();
    return time > 0 ? 1024.0 / (time * scale) : 0;
}

void BM_ServiceRecordRate(benchmark::State &state)
{
    if (!benchsupport::ddsperf_installed()) {
        state.SkipWithError("ddsperf not installed");
        return;
    }
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    const char *format = state.range(0) == 0 ? "XCDR_AUTO" : "JSON_SQLITE";
    const int seconds = benchsupport::bench_seconds();
    double recorded = 0;
    double direct = 0;
    double raw = 0;
    for (auto _ : state) {
        direct = benchsupport::direct_rate(testsupport::next_domain_id(), SAMPLE_SIZE, seconds);
        raw = raw_insert_rate();
        testsupport::TempDir dir("recording_service_bench");
        const int domain = testsupport::next_domain_id();
        qel::recording::ServiceProperty property;
        property.application_role = qel::recording::RECORDER;
        property.cfg_name = "R";
        property.cfg_file = dir.write_file("record.xml", recorder_document(dir.path().string(), domain, format)).string();
        property.skip_default_files = true;
        property.enforce_xsd_validation = false;
        qel::recording::RecordingServiceImpl service(property);
        service.start();
        testsupport::ChildProcess pub(benchsupport::ddsperf_pub(domain, SAMPLE_SIZE, seconds));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int64_t from = now_ns();
        std::this_thread::sleep_for(std::chrono::seconds(seconds - 3));
        const int64_t to = now_ns();
        pub.finish();
        service.stop();
        recorded = static_cast<double>(rows_received(dir.path() / "rec", from, to)) / (static_cast<double>(to - from) / 1e9);
    }
    state.counters["recorded_per_s"] = benchmark::Counter(recorded);
    state.counters["direct_per_s"] = benchmark::Counter(direct);
    state.counters["raw_insert_per_s"] = benchmark::Counter(raw);
    state.counters["of_direct"] = benchmark::Counter(direct > 0 ? recorded / direct : 0);
    state.counters["of_raw_insert"] = benchmark::Counter(raw > 0 ? recorded / raw : 0);
}
BENCHMARK(BM_ServiceRecordRate)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
