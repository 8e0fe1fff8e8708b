// Column accessors of a recorded stream: the getters of all 28 user-data columns for one 64-byte
// keyed sample (XCDR_AUTO) next to the platform's plain XCDR encode of the same sample, and a row
// stored through the SQLite wrapper next to a raw prepared-statement loop binding the same values.
// Heap allocations per sample are counted (every malloc of the process after warm-up).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "column_fixtures.hpp"
#include "qel/recording/storage/FieldProvider.hpp"
#include "qel/rodidave/SQLiteConnection.hpp"
#include "vesk/core/ntp_time.h"

// Measures what it costs to turn one in-memory sample into a row of column values, and to write
// that row to SQLite. Replacements for the C allocation functions bump a shared counter; the
// benchmarks that report allocations read it before and after a counted stretch and divide the
// difference by samples. Fixture owns the type, the sample, its info and the field provider that
// yields the columns. Table derives its schema and INSERT text from that provider's field order,
// and both store benchmarks bind their parameters in that order, so a Fixture has to exist before
// its Table.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
// Constant-initialised, so it is usable even when malloc runs before the dynamic initialisers of
// the program. Relaxed increments are enough because only the total matters; it orders no other
// data.
std::atomic<long> g_allocations{0};
}

// Replaces the C library's malloc for the whole process and forwards to glibc's internal entry
// point, since calling malloc here would recurse. Nothing in the body may allocate, for the same
// reason.
extern "C" void *malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
// Counts one per call, whether the block grows in place or moves. Frees are not counted, so the
// counter only rises and measures allocation calls, not live memory.
extern "C" void *realloc(void *p, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

using namespace qel::recording::storage;
using qel::rodidave::SQLiteConnection;

namespace {

struct Fixture {
    // The initialisers run in the order in which the members are declared, so type must stay
    // declared before sample, which is built from it.
    Fixture()
        : type(column_fixtures::make_reading_type()), sample(column_fixtures::make_reading(type, 7)),
          info(column_fixtures::make_info())
    {
        qel::routing::StreamInfo stream("Readings", "Rec::Reading");
        stream.type_info().type_representation = type;
        provider.reset(FieldProviderFactory().create(stream, EStorageFormat::XCDR_AUTO()));
    }
    ~Fixture()
    {
        // Members are destroyed only after this body ends, so without the explicit reset the
        // provider would outlive the type and sample it works with. The type goes last because the
        // sample was created from it.
        provider.reset();
        DDS_DynamicData_delete(sample);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, nullptr);
    }
    DDS_TypeCode *type;
    DDS_DynamicData *sample;
    DDS_SampleInfo info;
    std::unique_ptr<FieldProvider> provider;
};

// Calls every getter of the row once; the sum keeps the results alive.
size_t get_all(const FieldProvider &provider, const DDS_SampleInfo &info, void *sample)
{
    size_t sum = 0;
    for (const auto &field : provider.fields()) {
        switch (field->kind()) {
        // Integer columns add their value and the others their length; the sum may wrap, which is
        // harmless as it is unsigned and only has to depend on each result.
        case INT64: sum += static_cast<size_t>(field->get_int64_value(info, sample)); break;
        case BLOB: sum += field->get_blob_value(info, sample).size(); break;
        case LOCKED_BLOB: sum += field->get_locked_blob_value(info, sample).length(); break;
        case STRING: sum += field->get_string_value(info, sample).size(); break;
        default: break;
        }
    }
    return sum;
}

// Call it straight after the timed loop, with the counter value taken just before it. A rise from
// 500 to 2500 over 1000 iterations is reported as 2 allocations per sample.
void report_allocations(benchmark::State &state, long before)
{
    state.counters["allocs_per_sample"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_ColumnGetters_All28_XcdrAuto(benchmark::State &state)
{
    Fixture f;
    // Warm-up passes let buffers that are allocated on first use settle before the counter is
    // read, so that they don't show up in the per-sample figure.
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(get_all(*f.provider, f.info, f.sample));
    const long before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(get_all(*f.provider, f.info, f.sample));
    report_allocations(state, before);
    // Comes after the allocation report, so whatever this extra encode allocates stays out of the
    // count.
    state.counters["sample_bytes"] = static_cast<double>(f.provider->value_provider()->get_cdr_sample(f.info, f.sample).length());
}
BENCHMARK(BM_ColumnGetters_All28_XcdrAuto);

void BM_PlainXcdrEncode(benchmark::State &state)
{
    Fixture f;
    std::vector<char> buffer(4096);
    const long before = g_allocations.load();
    for (auto _ : state) {
        // The length goes in as the buffer's capacity and is passed by address, so it is set back
        // to 4096 for each encode instead of carrying over the previous result.
        DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(buffer.size());
        DDS_DynamicData_to_cdr_buffer_ex(f.sample, buffer.data(), &length, DDS_AUTO_DATA_REPRESENTATION, DDS_BOOLEAN_FALSE);
        benchmark::DoNotOptimize(length);
    }
    report_allocations(state, before);
}
BENCHMARK(BM_PlainXcdrEncode);

// The two parts of the row: the sample column alone (one encode into the converter's lent
// buffer), and the other 27 columns (the sample column gives (null, 0) without valid data).
void BM_ColumnGetters_SampleColumnOnly(benchmark::State &state)
{
    Fixture f;
    // Index 6 is the seventh column, the same position at which the raw statement loop below binds
    // its encoded buffer. A change in the provider's column order would make this measure another
    // column.
    const FieldModel &sample = *f.provider->fields()[6];
    for (auto _ : state) benchmark::DoNotOptimize(sample.get_locked_blob_value(f.info, f.sample).length());
}
BENCHMARK(BM_ColumnGetters_SampleColumnOnly);

void BM_ColumnGetters_Other27(benchmark::State &state)
{
    Fixture f;
    // Works on a copy so that the fixture's info keeps its valid flag. get_all still visits the
    // sample column, but that getter then has nothing to encode.
    DDS_SampleInfo info = f.info;
    info.valid_data = DDS_BOOLEAN_FALSE;
    for (auto _ : state) benchmark::DoNotOptimize(get_all(*f.provider, info, f.sample));
}
BENCHMARK(BM_ColumnGetters_Other27);

// One row per iteration into a SQLite table of the 28 columns, in transactions of 1000 rows.
struct Table {
    explicit Table(const FieldProvider &provider)
    {
        // The process id keeps concurrent runs apart, and a file left by an earlier process with
        // the same id is removed first, or CREATE TABLE would fail on the existing table.
        path = std::filesystem::temp_directory_path() / ("corvane_column_bench_" + std::to_string(getpid()) + ".db");
        std::filesystem::remove(path);
        connection.connect(path.string(), true, false);
        // Without syncs and with the rollback journal in memory, the timings reflect binding and
        // inserting more than waiting for the disk.
        connection.exec("PRAGMA SYNCHRONOUS = OFF; PRAGMA JOURNAL_MODE = MEMORY;");
        std::string create = "CREATE TABLE [Readings] (";
        insert = "INSERT INTO [Readings] VALUES (";
        // Builds both statements in one pass so that placeholder i + 1 belongs to field i. Three
        // fields would give "VALUES (?, ?, ?)".
        for (size_t i = 0; i < provider.fields().size(); ++i) {
            create += (i ? ", " : "") + qel::rodidave::sql_identifier(provider.fields()[i]->name()) + " " +
                      provider.fields()[i]->type_string();
            insert += i ? ", ?" : "?";
        }
        connection.exec(create + ")");
        insert += ")";
    }
    ~Table()
    {
        // The connection has to let go of the file before it is deleted.
        connection.disconnect();
        std::filesystem::remove(path);
    }
    std::filesystem::path path;
    SQLiteConnection connection;
    std::string insert;
};

void BM_StoreRow_Wrapper(benchmark::State &state)
{
    Fixture f;
    Table t(*f.provider);
    // Declared after the table, so it is destroyed first, while the connection is still open.
    SQLiteConnection::RowIterator row(t.insert, t.connection);
    long rows = 0;
    t.connection.begin();
    long before = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < f.provider->fields().size(); ++i) {
            const FieldModel &field = *f.provider->fields()[i];
            // SQLite numbers parameters from 1, the field list from 0.
            const int index = static_cast<int>(i) + 1;
            switch (field.kind()) {
            case INT64: row.bind(index, field.get_int64_value(f.info, f.sample)); break;
            case BLOB: row.bind(index, field.get_blob_value(f.info, f.sample)); break;
            case LOCKED_BLOB: row.bind(index, field.get_locked_blob_value(f.info, f.sample)); break;
            case STRING: row.bind(index, field.get_string_value(f.info, f.sample)); break;
            default: break;
            }
        }
        ++row;
        if (++rows % 1000 == 0) {
            t.connection.exec("COMMIT");
            t.connection.begin();
        }
        // The first 2000 rows, two full transactions, are warm-up. With 12000 rows in total, the
        // difference is divided by the remaining 10000; a run of 2000 rows or fewer reports no
        // counter.
        if (rows == 2000) before = g_allocations.load();
    }
    // A transaction is open here whatever the row count, because each commit in the loop is
    // followed by a new begin; it may be empty.
    t.connection.exec("COMMIT");
    if (rows > 2000) {
        state.counters["allocs_per_sample"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(rows - 2000));
    }
}
BENCHMARK(BM_StoreRow_Wrapper);

// The same values bound straight into a prepared statement: the serialized sample encoded by the
// platform's converter, the other columns from the sample info's members.
void BM_StoreRow_RawPreparedStatement(benchmark::State &state)
{
    Fixture f;
    Table t(*f.provider);
    sqlite3 *db = t.connection.database();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, t.insert.c_str(), -1, &st, nullptr);
    RODIDAVEDynamicDataConverter converter;
    RODIDAVEDynamicDataConverter_initialize(&converter, f.type, 256, 0);
    const DDS_SampleInfo &si = f.info;
    long rows = 0;
    long before = 0;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // Joins the two halves of a sequence number into one integer: high 1 and low 5 give
    // 4294967301. The cast comes before the shift so that the high half isn't shifted out of a
    // 32-bit value.
    auto seq = [](const DDS_SequenceNumber_t &sn) { return (static_cast<sqlite3_int64>(sn.high) << 32) + sn.low; };
    for (auto _ : state) {
        char *buffer = nullptr;
        DDS_UnsignedLong length = 0;
        RODIDAVEDynamicDataConverter_get_buffer(&converter, f.sample, DDS_AUTO_DATA_REPRESENTATION, &buffer, &length);
        int c = 1;
        // From here on the order of the calls is the column order, as c just counts up. Adding,
        // dropping or moving one bind shifts every value after it into the wrong column.
        sqlite3_bind_int64(st, c++, DDS_Time_to_nanosecs(&si.reception_timestamp));
        sqlite3_bind_int64(st, c++, DDS_Time_to_nanosecs(&si.source_timestamp));
        sqlite3_bind_int64(st, c++, si.valid_data);
        sqlite3_bind_int64(st, c++, si.instance_state);
        sqlite3_bind_blob(st, c++, si.instance_handle.keyHash.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, c++, si.instance_handle_valid);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the converter's
        // buffer must stay lent until the step is done. The 16-byte handles and GUIDs are copied
        // through SQLITE_TRANSIENT.
        sqlite3_bind_blob(st, c++, buffer, static_cast<int>(length), SQLITE_STATIC);
        sqlite3_bind_int64(st, c++, si.sample_state);
        sqlite3_bind_int64(st, c++, si.view_state);
        sqlite3_bind_blob(st, c++, si.publication_handle.keyHash.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, c++, si.disposed_generation_count);
        sqlite3_bind_int64(st, c++, si.no_writers_generation_count);
        sqlite3_bind_int64(st, c++, si.sample_rank);
        sqlite3_bind_int64(st, c++, si.generation_rank);
        sqlite3_bind_int64(st, c++, si.absolute_generation_rank);
        sqlite3_bind_int64(st, c++, seq(si.publication_sequence_number));
        sqlite3_bind_int64(st, c++, seq(si.reception_sequence_number));
        sqlite3_bind_blob(st, c++, si.publication_virtual_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, c++, seq(si.publication_virtual_sequence_number));
        sqlite3_bind_blob(st, c++, si.original_publication_virtual_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, c++, seq(si.original_publication_virtual_sequence_number));
        sqlite3_bind_blob(st, c++, si.related_original_publication_virtual_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, c++, seq(si.related_original_publication_virtual_sequence_number));
        sqlite3_bind_int64(st, c++, si.flag);
        sqlite3_bind_blob(st, c++, si.source_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, c++, si.related_source_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, c++, si.related_subscription_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, c++, si.topic_query_guid.value, 16, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
        // A reset alone keeps the bindings. Clearing them drops the statement's pointer to the
        // lent buffer before the next line gives that buffer back.
        sqlite3_clear_bindings(st);
        RODIDAVEDynamicDataConverter_return_buffer(&converter, buffer);
        if (++rows % 1000 == 0) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        }
        if (rows == 2000) before = g_allocations.load();
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rows > 2000) {
        state.counters["allocs_per_sample"] =
            benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(rows - 2000));
    }
    // Runs after the last buffer was returned and while the fixture's type still exists. The
    // statement is finalized before the table's destructor disconnects.
    RODIDAVEDynamicDataConverter_finalize(&converter);
    sqlite3_finalize(st);
}
BENCHMARK(BM_StoreRow_RawPreparedStatement);

}  // namespace
