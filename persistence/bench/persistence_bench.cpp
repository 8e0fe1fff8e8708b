// The persistence service's benchmarks, each against a reference measured in the same run on
// the same machine. Built twice: persistence_store_bench and persistence_catchup_bench.
//
// Store: a native TRANSIENT publisher writes 64-byte keyed samples for a fixed time, PERSISTENT,
// the group's reader and writer KEEP_ALL reliable: rows committed per second, against a loop of
// prepared 64-byte inserts into SQLite in the same directory with the same pragmas (WAL,
// synchronous NORMAL, full auto-vacuum); with one commit per row (the default
// writer_checkpoint_volume 1) and with 1000-row transactions (volume 1000). TRANSIENT (no file)
// reports the samples the service acknowledged per second. The same publisher (batched writes)
// to a native subscriber, in the same run, is the reference for the service's reception: what
// the wire and Cyclone carry on this machine.
//
// Catch-up: 100,000 stored 64-byte samples, KEEP_ALL, restored by a restarted service; the time
// from a native TRANSIENT_LOCAL reader's creation to its last sample, against a native
// TRANSIENT_LOCAL writer holding the same samples. Also the restore time and the service's
// resident memory (Cyclone holds the served history in memory).
//
// Churn: instances that come and go. A group with propagate_unregister republishes one keyed
// topic in a partition of its own; a native TRANSIENT writer writes PERSISTENCE_CHURN_ROUND
// (50,000) new keys once each and unregisters them, PERSISTENCE_CHURN_INSTANCES (1,000,000) keys
// in all, and a native reader in the service's partition sees every unregister republished before
// the next round starts. The service's resident memory after each round, against the first
// round's: a service that returns what it held for instances it no longer holds stays within 10 %
// of it. Once without storage and once with the WH and RS files. Also the round from which the
// resident memory stays within 2 % of its last value (a plateau: what is left of the growth is
// the heap reaching its high-water mark, not memory kept per instance) and the growth over the
// second half of the rounds, where memory kept per instance would go on growing. What a round
// holds in flight (the 50,000 instances in the readers' and the writer's histories until the
// unregisters are acknowledged) sets the heap's high-water mark in the first round; the heap
// keeps that memory for the next rounds, and the resident memory moves within it (freed blocks
// reused at other places, huge pages filled in) while the bytes the heap has in use stay flat.
// The anonymous writable memory mapped (the heaps' size) shows that bound after each round.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process_probe.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using Clock = std::chrono::steady_clock;

[[maybe_unused]] double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The group reads and republishes everything: KEEP_ALL, reliable, no resource limit.
const char *kKeepAll =
    "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history><resource_limits><max_samples>LENGTH_UNLIMITED</max_samples>"
    "<max_instances>LENGTH_UNLIMITED</max_instances><max_samples_per_instance>LENGTH_UNLIMITED"
    "</max_samples_per_instance></resource_limits><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>";

[[maybe_unused]] std::string config(const testsupport::TempDir &dir, const std::string &topic, bool storage, int volume)
{
    std::string xml = "<dds><persistence_service name=\"bench\">";
    if (storage) {
        xml += "<persistent_storage><filesystem><directory>" + dir.path().string() +
               "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>";
    }
    xml += "<participant name=\"p\"><persistence_group name=\"g\" filter=\"" + topic +
           "\"><writer_checkpoint_volume>" + std::to_string(volume) + "</writer_checkpoint_volume><reader_qos>" +
           kKeepAll + "</reader_qos><writer_qos>" + kKeepAll +
           "</writer_qos></persistence_group></participant></persistence_service></dds>";
    return dir.write_file("bench.xml", xml).string();
}

std::vector<std::string> serviceArgs(const std::string &cfg, int domain, const char *restore)
{
    return {PERSISTENCE_SERVICE_TOOL_PATH, "-cfgFile", cfg, "-cfgName", "bench", "-domainId",
            std::to_string(domain), "-restore", restore};
}

bool started(const testsupport::ServiceProcess &p)
{
    return testsupport::wait_until(
        [&] { return p.output().find("QEL Persistence Service started") != std::string::npos; }, 120000);
}

// The native peer runs on the services' own domain configuration (loopback, multicast off).
std::string peer(const std::string &args)
{
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    return "'" + std::string(PERSISTENCE_BENCH_PEER) + "' " + args;
}

// The rows of the WH table of the one "PSWH*.db" file, -1 while there is none.
long long whRows(const testsupport::TempDir &dir)
{
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind("PSWH", 0) != 0 || name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) continue;
        sqlite3 *db = nullptr;
        long long n = -1;
        if (sqlite3_open_v2(e.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM WH", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                n = sqlite3_column_int64(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }
    return -1;
}

// Polls the row count every 50 ms (opening the file more often would slow the service down).
[[maybe_unused]] bool waitForRows(const testsupport::TempDir &dir, long long rows, int timeoutS)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutS);
    while (whRows(dir) < rows) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

#ifdef PERSISTENCE_BENCH_STORE
// Rows per second of `rows` prepared 64-byte inserts, `batch` rows per transaction.
double rawInserts(const testsupport::TempDir &dir, long long rows, int batch)
{
    const std::string path = dir.file("raw.db").string();
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA auto_vacuum=FULL; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                 "CREATE TABLE raw (id INTEGER, payload BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO raw VALUES (?, ?)", -1, &insert, nullptr);
    unsigned char payload[64] = {0};
    const auto start = Clock::now();
    for (long long i = 0; i < rows; ++i) {
        if (batch > 1 && i % batch == 0) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        payload[0] = static_cast<unsigned char>(i);
        sqlite3_bind_int64(insert, 1, i % 1000);
        sqlite3_bind_blob(insert, 2, payload, sizeof(payload), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (batch > 1 && (i % batch == batch - 1 || i == rows - 1)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double rate = static_cast<double>(rows) / seconds(start, Clock::now());
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return rate;
}
#endif

// "WORD <a> [<b>]" lines of a peer.
[[maybe_unused]] long long field(const std::string &line, int index)
{
    std::istringstream in(line);
    std::string word;
    long long value = -1;
    in >> word;
    for (int i = 0; i <= index && (in >> value); ++i) {
    }
    return value;
}

#ifdef PERSISTENCE_BENCH_STORE
// One store run: rows (or acknowledged samples) per second of the service.
double storeRun(benchmark::State &state, bool storage, int volume, long long *written)
{
    testsupport::TempDir dir("persistence_store_bench");
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("StoreBench");
    testsupport::ServiceProcess ps(serviceArgs(config(dir, topic, storage, volume), domain, "0"),
                                   dir.file("service.log").string());
    if (!started(ps)) {
        state.SkipWithError("the service did not start");
        return 0;
    }
    testsupport::ChildProcess pub(peer("pub " + std::to_string(domain) + " " + topic + (storage ? " P" : " T") + " 3 2000000"));
    pub.line(); // MATCHED
    const auto start = Clock::now();
    *written = field(pub.line(), 0);
    Clock::time_point end;
    if (storage) {
        waitForRows(dir, *written, 300);
        end = Clock::now();
        *written = whRows(dir);
    } else {
        pub.line(); // DONE: the service's reader acknowledged everything
        end = Clock::now();
    }
    pub.finish();
    const double rate = static_cast<double>(*written) / seconds(start, end);
    if (storage) {
        const double raw = rawInserts(dir, *written, volume);
        state.counters[volume == 1 ? "raw_rows_per_s" : "raw_rows_per_s_tx1000"] = raw;
        state.counters[volume == 1 ? "ratio" : "ratio_tx1000"] = rate / raw;
        std::printf("  %s: service %.0f rows/s, raw SQLite %.0f rows/s, ratio %.2f (%lld rows)\n",
                    volume == 1 ? "commit per row" : "1000-row transactions", rate, raw, rate / raw, *written);
    } else {
        std::printf("  TRANSIENT (no file): %.0f samples/s acknowledged (%lld samples)\n", rate, *written);
    }
    return rate;
}

// The publisher of storeRun to a native TRANSIENT subscriber: samples acknowledged per second.
double nativeRun(benchmark::State &state)
{
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("StoreBenchNative");
    testsupport::ChildProcess sub(peer("sub " + std::to_string(domain) + " " + topic + " T 2"));
    testsupport::ChildProcess pub(peer("pub " + std::to_string(domain) + " " + topic + " T 3 2000000"));
    if (pub.line() != "MATCHED") {
        state.SkipWithError("the native subscriber did not match");
        return 0;
    }
    const auto start = Clock::now();
    const long long written = field(pub.line(), 0);
    pub.line(); // DONE: the subscriber acknowledged everything
    const auto end = Clock::now();
    pub.finish();
    sub.line(); // READY
    const long long received = field(sub.line(), 0);
    sub.finish();
    const double rate = static_cast<double>(written) / seconds(start, end);
    std::printf("  native publisher -> native subscriber: %.0f samples/s acknowledged (%lld written, %lld received)\n",
                rate, written, received);
    return rate;
}

void persistence_store(benchmark::State &state)
{
    for (auto _ : state) {
        long long n = 0;
        state.counters["native_samples_per_s"] = nativeRun(state);
        state.counters["rows_per_s"] = storeRun(state, true, 1, &n);
        state.counters["rows_per_s_tx1000"] = storeRun(state, true, 1000, &n);
        state.counters["transient_samples_per_s"] = storeRun(state, false, 1, &n);
        const double native = state.counters["native_samples_per_s"];
        if (native > 0) {
            std::printf("  of the native reception: 1000-row transactions %.2f, TRANSIENT %.2f\n",
                        state.counters["rows_per_s_tx1000"] / native, state.counters["transient_samples_per_s"] / native);
        }
    }
}
BENCHMARK(persistence_store)->Iterations(1)->Unit(benchmark::kSecond);

#elif defined(PERSISTENCE_BENCH_CHURN)

long long fromEnv(const char *name, long long fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && std::atoll(v) > 0 ? std::atoll(v) : fallback;
}

// The process's private writable memory mapped without a file (the heaps and their arenas, thread
// stacks, the middleware's buffers), in KiB: what its anonymous resident memory can grow to. A heap
// keeps the blocks freed after a round mapped and hands them out again, so the resident memory
// creeps towards this bound as later rounds touch pages the first did not (and as the kernel fills
// in the huge pages the launcher's heaps ask for) while the heap's use is flat; a heap that keeps
// memory per instance has to map more.
long long mappedAnonKiB(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    long long bytes = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, path;
        long long inode = -1;
        in >> range >> perms >> offset >> dev >> inode >> path;
        if (perms.size() < 4 || perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || inode != 0) continue;
        if (!path.empty() && path != "[heap]") continue; // [stack], [vvar] and the like
        const std::size_t dash = range.find('-');
        if (dash == std::string::npos) continue;
        bytes += static_cast<long long>(std::stoull(range.substr(dash + 1), nullptr, 16) - std::stoull(range.substr(0, dash), nullptr, 16));
    }
    return bytes / 1024;
}

// The churn group: propagate_unregister, the service's writer in a partition of its own (so that
// the native reader there sees what the service republishes, not the application writer).
std::string churnConfig(const testsupport::TempDir &dir, const std::string &topic, bool storage)
{
    std::string xml = "<dds><persistence_service name=\"bench\">";
    if (storage) {
        xml += "<persistent_storage><filesystem><directory>" + dir.path().string() +
               "</directory><file_prefix>PS</file_prefix></filesystem></persistent_storage>";
    }
    xml += "<participant name=\"p\"><persistence_group name=\"g\" filter=\"" + topic +
           "\"><propagate_unregister>true</propagate_unregister><publisher_qos><partition><name><element>"
           "churn_service</element></name></partition></publisher_qos><reader_qos><reliability><kind>"
           "RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>"
           "</reader_qos></persistence_group></participant></persistence_service></dds>";
    return dir.write_file("churn.xml", xml).string();
}

void churnRun(benchmark::State &state, bool storage)
{
    const long long perRound = fromEnv("PERSISTENCE_CHURN_ROUND", 50000);
    const long long rounds = std::max(2LL, fromEnv("PERSISTENCE_CHURN_INSTANCES", 1000000) / perRound);
    testsupport::TempDir dir("persistence_churn_bench");
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("ChurnBench");
    testsupport::ServiceProcess ps(serviceArgs(churnConfig(dir, topic, storage), domain, "0"),
                                   dir.file("service.log").string());
    if (!started(ps)) return state.SkipWithError("the service did not start");
    const long long startKiB = testsupport::resident_kib(ps.pid());
    const std::string go = dir.file("go").string();
    testsupport::ChildProcess churn(peer("churn " + std::to_string(domain) + " " + topic + " churn_service " +
                                         std::to_string(rounds) + " " + std::to_string(perRound) + " '" + go + "'"));
    if (churn.line() != "MATCHED") return state.SkipWithError("the churn peer did not match the service");
    std::printf("  %s: start %.1f MiB\n", storage ? "WH and RS files" : "in memory", startKiB / 1024.0);
    long long firstKiB = 0, maxKiB = 0;
    std::vector<long long> roundKiB;
    long long firstMappedKiB = 0, maxMappedKiB = 0;
    std::string rss, mappedRounds;
    const auto start = Clock::now();
    for (long long r = 0; r < rounds; ++r) {
        const std::string line = churn.line();
        if (line.rfind("ROUND", 0) != 0) {
            std::ofstream(go + std::to_string(r)) << "go\n"; // in case the peer still waits
            return state.SkipWithError(("round " + std::to_string(r) + ": " + line).c_str());
        }
        const long long kib = testsupport::resident_kib(ps.pid());
        if (r == 0) firstKiB = kib;
        maxKiB = std::max(maxKiB, kib);
        roundKiB.push_back(kib);
        const long long mapped = mappedAnonKiB(ps.pid());
        if (r == 0) firstMappedKiB = mapped;
        maxMappedKiB = std::max(maxMappedKiB, mapped);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.0f", r == 0 ? "" : " ", kib / 1024.0);
        rss += buf;
        std::snprintf(buf, sizeof buf, "%s%.0f", r == 0 ? "" : " ", mapped / 1024.0);
        mappedRounds += buf;
        std::ofstream(go + std::to_string(r)) << "go\n";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    churn.finish();
    const double growth = static_cast<double>(maxKiB) / static_cast<double>(firstKiB);
    // The first round from which every round stays within 2 % of the last one.
    const double last = static_cast<double>(roundKiB.back());
    size_t plateau = roundKiB.size() - 1;
    while (plateau > 0 && std::abs(static_cast<double>(roundKiB[plateau - 1]) - last) <= 0.02 * last) --plateau;
    const double secondHalf = last / static_cast<double>(roundKiB[roundKiB.size() / 2]);
    std::printf("  %s: resident MiB after each round of %lld instances: %s\n", storage ? "WH and RS files" : "in memory",
                perRound, rss.c_str());
    std::printf("  %s: anonymous writable memory mapped, MiB after each round: %s (largest / after the first round "
                "%.2f)\n",
                storage ? "WH and RS files" : "in memory", mappedRounds.c_str(),
                static_cast<double>(maxMappedKiB) / static_cast<double>(firstMappedKiB));
    std::printf("  %s: %lld instances in %.0f s; largest / after the first round %.2f (%s: at most 1.10); within 2 %% "
                "of the last from round %zu on (%lld instances); second half %.2f\n",
                storage ? "WH and RS files" : "in memory", rounds * perRound, seconds, growth,
                growth <= 1.10 ? "flat" : "GROWS", plateau + 1, static_cast<long long>(plateau + 1) * perRound, secondHalf);
    state.counters[storage ? "files_growth" : "memory_growth"] = growth;
    state.counters[storage ? "files_first_MiB" : "memory_first_MiB"] = firstKiB / 1024.0;
    state.counters[storage ? "files_max_MiB" : "memory_max_MiB"] = maxKiB / 1024.0;
    state.counters[storage ? "files_plateau_round" : "memory_plateau_round"] = static_cast<double>(plateau + 1);
    state.counters[storage ? "files_mapped_growth" : "memory_mapped_growth"] =
        static_cast<double>(maxMappedKiB) / static_cast<double>(firstMappedKiB);
    state.counters[storage ? "files_second_half_growth" : "memory_second_half_growth"] = secondHalf;
}

void persistence_churn(benchmark::State &state)
{
    for (auto _ : state) {
        churnRun(state, false);
        churnRun(state, true);
    }
}
BENCHMARK(persistence_churn)->Iterations(1)->Unit(benchmark::kSecond);

#else

long long residentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

constexpr long long kSamples = 100000;

void persistence_catchup(benchmark::State &state)
{
    for (auto _ : state) {
        testsupport::TempDir dir("persistence_catchup_bench");
        const int domain = testsupport::next_domain_id();
        const std::string topic = testsupport::unique_topic_name("CatchupBench");
        const std::string cfg = config(dir, topic, true, 1000);
        {
            testsupport::ServiceProcess ps(serviceArgs(cfg, domain, "0"), dir.file("store.log").string());
            if (!started(ps)) return state.SkipWithError("the service did not start");
            testsupport::ChildProcess pub(peer("pub " + std::to_string(domain) + " " + topic + " P 600 " + std::to_string(kSamples)));
            pub.line();
            pub.line();
            if (!waitForRows(dir, kSamples, 600)) {
                return state.SkipWithError("the samples were not stored");
            }
            pub.finish();
            ps.stop();
        }
        const auto spawn = Clock::now();
        testsupport::ServiceProcess ps(serviceArgs(cfg, domain, "1"), dir.file("restore.log").string());
        if (!started(ps)) return state.SkipWithError("the service did not restart");
        const double restore = seconds(spawn, Clock::now());
        const long long rss = residentKiB(ps.pid());
        testsupport::ChildProcess late(peer("late " + std::to_string(domain) + " " + topic + " " +
                                            std::to_string(kSamples) + " 300"));
        const std::string served = late.line();
        late.finish();
        ps.stop();

        const std::string native = testsupport::unique_topic_name("CatchupNative");
        const std::string stop = dir.file("stop").string();
        testsupport::ChildProcess hold(peer("hold " + std::to_string(domain) + " " + native + " " +
                                            std::to_string(kSamples) + " '" + stop + "'"));
        hold.line(); // READY
        testsupport::ChildProcess nativeLate(peer("late " + std::to_string(domain) + " " + native + " " +
                                                  std::to_string(kSamples) + " 300"));
        const std::string reference = nativeLate.line();
        nativeLate.finish();
        std::ofstream(stop) << "stop\n";
        hold.finish();

        const double serviceS = static_cast<double>(field(served, 1)) / 1e9;
        const double nativeS = static_cast<double>(field(reference, 1)) / 1e9;
        state.counters["service_catchup_s"] = serviceS;
        state.counters["native_catchup_s"] = nativeS;
        state.counters["ratio"] = serviceS / nativeS;
        state.counters["restore_s"] = restore;
        state.counters["service_rss_MiB"] = static_cast<double>(rss) / 1024.0;
        std::printf("  service: %lld samples in %.3f s; native writer: %lld samples in %.3f s; ratio %.2f; "
                    "restart to started %.2f s; service resident %.1f MiB\n",
                    field(served, 0), serviceS, field(reference, 0), nativeS, serviceS / nativeS, restore,
                    static_cast<double>(rss) / 1024.0);
    }
}
BENCHMARK(persistence_catchup)->Iterations(1)->Unit(benchmark::kSecond);

#endif

}  // namespace
