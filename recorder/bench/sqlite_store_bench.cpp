// Rows per second of the SQLite stream writer's store against a raw prepared-statement loop
// (sqlite3_bind_* / step / reset) on the same table of the same recording, with the same
// initialisation SQL and the same number of samples per transaction. The raw loop binds the
// sample-info columns from values taken before timing and serialises the sample per row, as a
// hand-written recorder would; the store reads every column through the column model. The indexed
// store also keeps the instance history index (16 instances).
//
// Arguments: serialised sample size in bytes (64 or 1024), samples per transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_payload.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace {

using namespace qel::recording;
using storage::FieldModel;

// Instances that the batch cycles through. A batch of 32 holds two samples of each, while a batch
// of 1 touches a single instance.
constexpr int INSTANCES = 16;

// One recording with one stream "T" in a directory of its own, and a batch of `count` samples
// of 16 instances with rising timestamps.
struct Recording {
    // Leaves an open stream writer and a batch ready to store, so the timed loops do no setup.
    // `indexed` switches the instance index on for the model and the writer together.
    Recording(int64_t size, int count, bool indexed)
        : sample(size),
          directory(std::filesystem::temp_directory_path() / ("corvane_store_bench_" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(directory);
        config::SqliteOutputFileSetProperty settings;
        settings.workspace_dir = directory.string();
        settings.execution_dir_expression = "run";
        const config::InstanceIndexingProperty indexing{indexed, config::RECEPTION};
        model = std::make_unique<storage::filesets::OutputFileSetModel>(settings, indexing);
        writer = std::make_unique<sqlite::SQLiteStorageWriter>(storage::EStorageFormat::XCDR_AUTO(), model->guard(),
                                                               *model, indexing);
        stream = std::make_unique<qel::routing::StreamInfo>("T", "Bench::Payload");
        stream->type_info().type_representation = sample.type;
        // The concrete type is kept because BM_RawLoop needs table(), from which it takes the
        // column list.
        stream_writer.reset(static_cast<sqlite::SQLiteStorageStreamWriter *>(
                writer->create_stream_writer(*stream, {{"qel.recording_service.domain_id", "0"}})));
        // Resized before the loop takes addresses: growing the vector later would leave the
        // entries of info_pointers dangling.
        infos.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            DDS_SampleInfo &info = infos[static_cast<size_t>(i)];
            DDS_SampleInfo_initialize(&info);
            info.valid_data = DDS_BOOLEAN_TRUE;
            info.instance_handle.keyHash.length = 16;
            // The first byte of the key hash tells the instances apart. Samples 1 and 17 both get
            // 1, so they belong to the same instance.
            info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i % INSTANCES);
            info.instance_handle.isValid = 1;
            info.instance_handle_valid = DDS_BOOLEAN_TRUE;
            // One sample per millisecond: i = 1023 gives 1001 s and 23000000 ns. A batch that is
            // stored again carries the same timestamps again.
            info.reception_timestamp = {1000 + i / 1000, static_cast<DDS_UnsignedLong>(i % 1000) * 1000000u};
            info.source_timestamp = info.reception_timestamp;
            samples.push_back(sample.data);
            info_pointers.push_back(&info);
        }
    }
    ~Recording()
    {
        // The stream writer is returned to the writer that made it, released so that the
        // unique_ptr doesn't delete it too. The writer goes before the model it refers to, and the
        // files are removed after both.
        writer->delete_stream_writer(stream_writer.release());
        writer.reset();
        model.reset();
        std::filesystem::remove_all(directory);
    }
    benchsupport::PayloadSample sample;
    std::filesystem::path directory;
    std::unique_ptr<storage::filesets::OutputFileSetModel> model;
    std::unique_ptr<sqlite::SQLiteStorageWriter> writer;
    std::unique_ptr<qel::routing::StreamInfo> stream;
    std::unique_ptr<sqlite::SQLiteStorageStreamWriter> stream_writer;
    std::vector<DDS_SampleInfo> infos;
    std::vector<void *> samples;
    std::vector<void *> info_pointers;
};

// Body shared by both store benchmarks. It stores the same batch in each iteration, so the table
// grows by `count` rows each time.
void store(benchmark::State &state, bool indexed)
{
    const int count = static_cast<int>(state.range(1));
    Recording r(state.range(0), count, indexed);
    for (auto _ : state) r.stream_writer->store(r.samples, r.info_pointers);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_Store(benchmark::State &state)
{
    store(state, false);
}

void BM_StoreIndexed(benchmark::State &state)
{
    store(state, true);
}

// A column value taken before timing.
struct Value {
    // Tells which of the members below holds the value; the others stay empty.
    storage::FieldValueKind kind = storage::INT64;
    int64_t integer = 0;
    std::vector<unsigned char> bytes;
    std::string text;
};

// Throws with the connection's error text when a call doesn't return the expected code. The
// expected code is a parameter because prepare reports SQLITE_OK, whereas a finished step reports
// SQLITE_DONE.
void check(int rc, int expected, sqlite3 *db)
{
    if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

// Reads the column values in advance, then times one transaction per iteration: begin, `count`
// inserts, commit. Only the sample itself is serialised inside the loop.
void BM_RawLoop(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(1));
    Recording r(state.range(0), count, false);
    // The same table of the same file, on a connection of its own with the same initialisation.
    const std::filesystem::path file = r.directory / "run" / r.writer->file_set().user_data_file_set().current_file_name();
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK, db);
    // Recording leaves this setting at its default, so a default-constructed property yields the
    // same SQL that its file set was given.
    check(sqlite3_exec(db, config::SqliteOutputFileSetProperty().sql_initialization_string.c_str(), nullptr, nullptr,
                       nullptr),
          SQLITE_OK, db);
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *begin = nullptr;
    sqlite3_stmt *commit = nullptr;
    const auto &fields = r.stream_writer->table().field_provider()->fields();
    // The brackets are required because @ can't stand in an unquoted SQLite name. Without a column
    // list, the values must follow the order of the table's fields, and three fields give (?, ?,
    // ?).
    std::string sql = "INSERT INTO [T@0] VALUES (";
    for (size_t k = 0; k < fields.size(); ++k) sql += k ? ", ?" : "?";
    sql += ")";
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), SQLITE_OK, db);
    check(sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr), SQLITE_OK, db);
    check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), SQLITE_OK, db);

    std::vector<std::vector<Value>> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const DDS_SampleInfo &info = r.infos[static_cast<size_t>(i)];
        for (const auto &field : fields) {
            Value v;
            v.kind = field->kind();
            switch (field->kind()) {
            case storage::INT64: v.integer = field->get_int64_value(info, r.sample.data); break;
            case storage::BLOB: v.bytes = field->get_blob_value(info, r.sample.data); break;
            // The bytes are copied out here, so the row no longer depends on the field's own
            // buffer when the timed loop binds it.
            case storage::LOCKED_BLOB: {
                const auto &b = field->get_locked_blob_value(info, r.sample.data);
                v.bytes.assign(b.data(), b.data() + b.length());
                break;
            }
            case storage::STRING: v.text = field->get_string_value(info, r.sample.data); break;
            default: break;
            }
            rows[static_cast<size_t>(i)].push_back(std::move(v));
        }
    }
    // One buffer for all rows, with ample room for the larger payload of 1024 bytes.
    std::vector<char> cdr(4096);
    for (auto _ : state) {
        check(sqlite3_step(begin), SQLITE_DONE, db);
        sqlite3_reset(begin);
        for (const auto &row : rows) {
            for (size_t k = 0; k < row.size(); ++k) {
                const int index = static_cast<int>(k) + 1;
                const Value &v = row[k];
                // The serialised sample is produced again for each row, and the value collected
                // for this field before timing is not used.
                if (fields[k]->valid_data_only()) {
                    // Set anew for each row: the call takes the capacity in `length` and leaves
                    // the written size there, which the bind then uses.
                    DDS_UnsignedLong length = static_cast<DDS_UnsignedLong>(cdr.size());
                    DDS_DynamicData_to_cdr_buffer_ex(r.sample.data, cdr.data(), &length, DDS_AUTO_DATA_REPRESENTATION,
                                                     DDS_BOOLEAN_FALSE);
                    // SQLITE_STATIC makes SQLite read straight from cdr without a copy, so the
                    // buffer must stay unchanged until the insert has been stepped.
                    sqlite3_bind_blob(insert, index, cdr.data(), static_cast<int>(length), SQLITE_STATIC);
                    continue;
                }
                switch (v.kind) {
                case storage::INT64: sqlite3_bind_int64(insert, index, v.integer); break;
                case storage::BLOB:
                case storage::LOCKED_BLOB:
                    // An empty blob is left unbound, which inserts NULL. This relies on the
                    // bindings being cleared after the row before.
                    if (!v.bytes.empty())
                        sqlite3_bind_blob(insert, index, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_STATIC);
                    break;
                case storage::STRING:
                    sqlite3_bind_text(insert, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
                    break;
                default: break;
                }
            }
            check(sqlite3_step(insert), SQLITE_DONE, db);
            sqlite3_reset(insert);
            // sqlite3_reset keeps the bindings. Without this call, a column skipped for an empty
            // blob would repeat the value of the previous row.
            sqlite3_clear_bindings(insert);
        }
        check(sqlite3_step(commit), SQLITE_DONE, db);
        sqlite3_reset(commit);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // All three statements are finalised before the close, which fails while any is open. This
    // connection is gone before the destructor of `r` removes the files.
    sqlite3_finalize(insert);
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(db);
}

// Pairs each of two sizes with each of three batch sizes, six cases per benchmark.
void sizes_and_batches(benchmark::internal::Benchmark *b)
{
    for (int64_t size : {64, 1024})
        for (int64_t batch : {1, 32, 1024}) b->Args({size, batch});
}

// raw_insert_rate in recording_service_bench.cpp selects this benchmark by the name
// BM_RawLoop/64/1024 and divides 1024 by its time. Renaming it or dropping that case makes the
// reference rate there 0.
BENCHMARK(BM_RawLoop)->Apply(sizes_and_batches);
BENCHMARK(BM_Store)->Apply(sizes_and_batches);
BENCHMARK(BM_StoreIndexed)->Apply(sizes_and_batches);

}  // namespace
