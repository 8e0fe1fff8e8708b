// Samples per second of the legacy stream reader, read as the storage adapter reads (one sample
// per read), against a reference loop over the same rows in the same run:
// - 100,000 samples of a 64-byte keyed type (16 longs) from a 5.1+ table, serialized with their
//   header; reference: sqlite3_step + DDS_DynamicData_from_cdr_buffer into one reused sample;
// - the same samples stored member by member (16 leaf columns); reference: column reads +
//   DDS_DynamicData_set_long by member id;
// - the serialized samples split over two tables of one stream (merged by timestamp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageReader.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace {

using namespace legacy_fixture;
namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Times full passes over recordings that the program writes itself, once through the stream reader
// and once through plain SQLite calls. A layout number given as benchmark argument picks the
// recording; recording() creates it on first use and later calls in the same process reuse it. One
// shared type describes the samples to the writer, the reader and the reference loop. The sample
// count fixes both the rows written and the number the reader must return per pass.
constexpr int SAMPLES = 100000;
// Sixteen 4-byte values make the 64-byte payload. The count also sets the member columns, their
// placeholders and the value formula i * 16 + m, whose largest result, 1599999, fits a 32-bit
// long.
constexpr int LEAVES = 16;

DDS_TypeCode *bench_type()
{
    // Built on the first call and kept for the rest of the process. Callers share the one pointer
    // and must not delete it.
    static DDS_TypeCode *type = [] {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "Bench", DDS_FINAL_EXTENSIBILITY, &ex);
        for (int i = 0; i < LEAVES; ++i)
            DDS_TypeCode_add_member(tc, ("m" + std::to_string(i)).c_str(), DDS_TYPECODE_MEMBER_ID_INVALID,
                                    &DDS_g_tc_long, i == 0 ? DDS_TYPECODE_KEY_MEMBER : DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                    &ex);
        return tc;
    }();
    return type;
}

Bytes type_code_bytes()
{
    DDS_UnsignedLong length = 0;
    // With a null buffer this call only yields the length; the second call fills a vector of
    // exactly that size.
    QELCdrTypeCode_serialize(bench_type(), nullptr, &length);
    Bytes bytes(length);
    QELCdrTypeCode_serialize(bench_type(), reinterpret_cast<char *>(bytes.data()), &length);
    return bytes;
}

// Encodes sample i by hand: four header bytes, then each value with its low byte first whatever
// the host's byte order. Sample 1, member 2 is 18, stored as 12 00 00 00 in hex; the total is 68
// bytes.
Bytes serialized(int i)
{
    Bytes out = {0x00, 0x01, 0x00, 0x00};
    for (int m = 0; m < LEAVES; ++m) {
        const uint32_t v = static_cast<uint32_t>(i * LEAVES + m);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
    }
    return out;
}

// The numbers travel through the benchmark arguments and also end up in the directory name, so
// each layout needs its own value.
enum Layout { SERIALIZED = 0, MEMBERS = 1, TWO_TABLES = 2 };

// The last part, "dom", is the name that the reader's domain mapping below translates to domain 0;
// the two have to agree.
std::string table(int n) { return "Bench$" + std::to_string(n) + "$dom"; }

// Writes the recording of a case once; its directory.
fs::path recording(Layout layout)
{
    const fs::path dir = fs::temp_directory_path() / ("legacy_read_bench_" + std::to_string(getpid()) + "_" +
                                                      std::to_string(layout));
    // The library may call a benchmark function several times, and the reference uses the same
    // file, so an existing recording is taken as it is.
    if (fs::exists(dir / "rec0_0")) return dir;
    fs::create_directories(dir);
    const int tables = layout == TWO_TABLES ? 2 : 1;
    {
        // The inner scope destroys this helper before the file is opened again through plain
        // SQLite for the bulk insert.
        LegacyFile f(dir / "rec0_0");
        f.begin('$', 0, 0, 1, int64_t(1), 5, 3, 0);
        f.create_table_51("DCPSPublication", {"PublicationData_topic_name", "PublicationData_type_name",
                                              "PublicationData_typecode", "SampleInfo_reception_timestamp",
                                              "SampleInfo_instance_state"});
        f.insert("DCPSPublication", {{"PublicationData_topic_name", std::string("Bench")},
                                     {"PublicationData_type_name", std::string("Bench")},
                                     {"PublicationData_typecode", type_code_bytes()},
                                     {"SampleInfo_reception_timestamp", int64_t(1)},
                                     {"SampleInfo_instance_state", int64_t(1)}});
        for (int t = 0; t < tables; ++t) {
            // These three columns come first in each layout and match parameters 1 to 3 of the
            // insert below; the payload columns start at 4.
            std::vector<std::string> columns = {"SampleInfo_reception_timestamp", "SampleInfo_source_timestamp",
                                                "SampleInfo_valid_data"};
            if (layout == MEMBERS)
                for (int m = 0; m < LEAVES; ++m) columns.push_back("m" + std::to_string(m));
            else
                columns.insert(columns.end(), {"qel_serialized_endian", "qel_serialized_sample"});
            f.create_table_51(table(t), columns);
            f.table_created(table(t), 0);
        }
    }
    sqlite3 *db = nullptr;
    sqlite3_open((dir / "rec0_0").c_str(), &db);
    // One transaction spans all the rows; otherwise SQLite would commit each of the 100,000
    // inserts on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    std::vector<sqlite3_stmt *> inserts;
    for (int t = 0; t < tables; ++t) {
        std::string sql = "INSERT INTO " + quoted(table(t)) + " VALUES (?,?,?";
        // Adds one placeholder per payload column, which gives 19 in all for the member layout and
        // 5 for the serialized ones.
        for (int m = 0; m < (layout == MEMBERS ? LEAVES : 2); ++m) sql += ",?";
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &st, nullptr);
        inserts.push_back(st);
    }
    for (int i = 0; i < SAMPLES; ++i) {
        // With two tables the samples alternate: timestamp 1000 goes to the first, 1001 to the
        // second, 1002 to the first again. A reader that merges by time therefore has to switch
        // tables at every sample.
        sqlite3_stmt *st = inserts[static_cast<std::size_t>(i % tables)];
        sqlite3_bind_int64(st, 1, 1000 + i);
        sqlite3_bind_int64(st, 2, 1000 + i);
        sqlite3_bind_int64(st, 3, 1);
        if (layout == MEMBERS) {
            for (int m = 0; m < LEAVES; ++m) sqlite3_bind_int64(st, 4 + m, i * LEAVES + m);
        } else {
            const Bytes bytes = serialized(i);
            sqlite3_bind_int64(st, 4, 1);
            // The vector ends with this block, before the step below runs, so SQLite has to take
            // its own copy.
            sqlite3_bind_blob(st, 5, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(st);
        // The old bindings stay after a reset, but the next row for this statement sets every
        // parameter again.
        sqlite3_reset(st);
    }
    // Statements go before the connection, as sqlite3_close refuses to close while one is still
    // open.
    for (sqlite3_stmt *st : inserts) sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return dir;
}

void BM_LegacyReader(benchmark::State &state)
{
    const auto layout = static_cast<Layout>(state.range(0));
    // Happens ahead of the timed loop, so writing the recording isn't measured.
    const fs::path dir = recording(layout);
    qel::recording::config::StorageProperty property;
    property.is_legacy = true;
    property.legacy.file_path = (dir / "rec0_0").string();
    property.legacy.domain_mapping = {{"dom", 0}};
    qel::recording::legacy::LegacySQLiteStorageReader reader(property, qel::recording::config::RECEPTION_TIMESTAMP);
    qel::routing::StreamInfo stream("Bench", "Bench");
    stream.type_info().type_representation = bench_type();
    // The domain matches the mapping above, and the time range from 0 to the largest 64-bit value
    // takes in the recorded timestamps, 1000 to 100999.
    const qel::recording::storage::PropertyMap properties = {
            {QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID, "0"},
            {QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, "0"},
            {QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, std::to_string(std::numeric_limits<int64_t>::max())}};
    std::unique_ptr<qel::recording::storage::StorageStreamReader> stream_reader(
            reader.create_stream_reader(stream, properties));
    qel::recording::storage::SelectorState selector;
    selector.max_samples = 1;
    std::vector<void *> samples, infos;
    int64_t read = 0;
    for (auto _ : state) {
        // Each iteration is a complete pass, so the reader has to start again from the first
        // sample; otherwise the count check after the loop would fail from the second pass on.
        stream_reader->reset();
        for (;;) {
            stream_reader->read(samples, infos, selector);
            // Emptiness and size are taken before the loan is returned, while the vectors still
            // describe this read. The final, empty read returns its loan too before the loop ends.
            const bool none = samples.empty();
            read += static_cast<int64_t>(samples.size());
            stream_reader->return_loan(samples, infos);
            if (none) break;
        }
    }
    // Three iterations must give 300,000 samples. A reader that loses or repeats rows is reported
    // as an error instead of a misleading rate. The cast keeps the product from overflowing an int
    // at high iteration counts.
    if (read != SAMPLES * static_cast<int64_t>(state.iterations())) state.SkipWithError("wrong sample count");
    state.SetItemsProcessed(read);
}

void BM_Reference(benchmark::State &state)
{
    const auto layout = static_cast<Layout>(state.range(0));
    const fs::path dir = recording(layout);
    sqlite3 *db = nullptr;
    sqlite3_open_v2((dir / "rec0_0").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::string sql = "SELECT SampleInfo_reception_timestamp,SampleInfo_source_timestamp,SampleInfo_valid_data,";
    if (layout == MEMBERS) {
        for (int m = 0; m < LEAVES; ++m) sql += (m ? ",m" : "m") + std::to_string(m);
    } else {
        sql += "qel_serialized_endian,qel_serialized_sample";
    }
    // Reads the first table only, which holds the whole recording just in the one-table layouts.
    sql += " FROM " + quoted(table(0)) + " ORDER BY SampleInfo_reception_timestamp";
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    DDS_DynamicData *sample = DDS_DynamicData_new(bench_type(), &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    int64_t read = 0;
    for (auto _ : state) {
        // Rewinds the prepared query, so that each iteration steps through all rows without
        // preparing it again.
        sqlite3_reset(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            info.reception_timestamp.sec = sqlite3_column_int64(st, 0) / 1000000000;
            info.source_timestamp.sec = sqlite3_column_int64(st, 1) / 1000000000;
            info.valid_data = sqlite3_column_int64(st, 2) != 0;
            if (layout == MEMBERS) {
                // The payload starts at result column 3, so column 3 + m goes to id m + 1. The
                // null name makes the id the only selector.
                for (int m = 0; m < LEAVES; ++m)
                    DDS_DynamicData_set_long(sample, nullptr, m + 1, static_cast<DDS_Long>(sqlite3_column_int64(st, 3 + m)));
            } else {
                // Column 4 is the serialized sample. SQLite owns the bytes only until the next
                // step or reset, so they are decoded at once.
                const void *blob = sqlite3_column_blob(st, 4);
                DDS_DynamicData_from_cdr_buffer(sample, static_cast<const char *>(blob),
                                                static_cast<DDS_UnsignedLong>(sqlite3_column_bytes(st, 4)));
            }
            ++read;
        }
    }
    // Keeps the compiler from dropping the writes to info, which nothing else reads.
    benchmark::DoNotOptimize(info);
    state.SetItemsProcessed(read);
    DDS_DynamicData_delete(sample);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

// Wall-clock time is the basis of the samples per second here and in the reference, which keeps
// the two rates comparable.
BENCHMARK(BM_LegacyReader)->Arg(SERIALIZED)->Arg(MEMBERS)->Arg(TWO_TABLES)->Unit(benchmark::kMillisecond)->UseRealTime();
// The two-table layout is left out, as the reference query doesn't merge tables.
BENCHMARK(BM_Reference)->Arg(SERIALIZED)->Arg(MEMBERS)->Unit(benchmark::kMillisecond)->UseRealTime();
