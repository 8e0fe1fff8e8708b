// Samples per second of the SQLite stream reader's read over a recording of three rolled-over
// files, against a raw loop in the same run: the same SELECT and ORDER BY on each file in turn,
// every column read, the sample blob decoded with DDS_DynamicData_from_cdr_buffer into one reused
// DynamicData.
//
// Arguments: serialised sample size in bytes (64 or 1024); max_samples of each read (-1: the
// whole recording in one read; 1: one sample per read, as the storage bridge reads).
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
#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace {

using namespace qel::recording;

// Rows per file. With FILES it fixes the total that BM_Read checks against: 2000 * 3 = 6000
// samples per iteration.
constexpr int PER_FILE = 2000;
constexpr int FILES = 3;

// A recording of stream "T" in three files, PER_FILE samples each, opened by a storage reader.
struct Recording {
    // Writes the recording through the storage writer, closes it, then opens it again through the
    // reader. When the constructor returns, the files are complete and the stream reader is ready
    // to read.
    explicit Recording(int64_t size)
        : sample(size),
          directory(std::filesystem::temp_directory_path() / ("corvane_read_bench_" + std::to_string(getpid())))
    {
        // The path depends only on the process id, so each Recording of one run uses the same
        // directory. Clearing it first keeps files left by a crashed run out of the new recording.
        std::filesystem::remove_all(directory);
        stream = std::make_unique<qel::routing::StreamInfo>("T", "Bench::Payload");
        stream->type_info().type_representation = sample.type;
        {
            // The writer and its file set model live only in this block. They are destroyed, the
            // writer first, before the reader opens the directory.
            config::SqliteOutputFileSetProperty settings;
            settings.workspace_dir = directory.string();
            settings.execution_dir_expression = "run";
            storage::filesets::OutputFileSetModel model(settings, {});
            sqlite::SQLiteStorageWriter writer(storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
            storage::StorageStreamWriter *w =
                    writer.create_stream_writer(*stream, {{"qel.recording_service.domain_id", "0"}});
            // Sized once and refilled for each file. Because the vector never grows, the addresses
            // put into info_pointers stay valid until store has run.
            std::vector<DDS_SampleInfo> infos(PER_FILE);
            std::vector<void *> samples;
            std::vector<void *> info_pointers;
            for (int f = 0; f < FILES; ++f) {
                samples.clear();
                info_pointers.clear();
                for (int i = 0; i < PER_FILE; ++i) {
                    DDS_SampleInfo &info = infos[static_cast<size_t>(i)];
                    DDS_SampleInfo_initialize(&info);
                    info.valid_data = DDS_BOOLEAN_TRUE;
                    // Timestamps rise by 1 ms per sample and each file starts 1000 s after the one
                    // before, so the files never overlap in time. For f = 1 and i = 1500 this
                    // gives 2001 s and 500000000 ns.
                    info.reception_timestamp = {1000 * (f + 1) + i / 1000,
                                                static_cast<DDS_UnsignedLong>(i % 1000) * 1000000u};
                    info.source_timestamp = info.reception_timestamp;
                    // Each row stores the same payload; the rows differ in their sample info
                    // alone.
                    samples.push_back(sample.data);
                    info_pointers.push_back(&info);
                }
                w->store(samples, info_pointers);
                // Rolls over between files but not after the last one: two rollovers give three
                // files and no empty fourth.
                if (f + 1 < FILES) writer.file_set().rollover();
            }
            writer.delete_stream_writer(w);
        }
        config::StorageProperty storage;
        storage.is_sqlite = true;
        // Must name the same subdirectory as execution_dir_expression above, because that is where
        // the writer put the files.
        storage.input_file_set.database_dir((directory / "run").string());
        model = std::make_unique<storage::filesets::InputFileSetModel>();
        model->set_properties(storage.input_file_set, range, false);
        reader = std::make_unique<sqlite::SQLiteStorageReader>(storage, *model, range, config::PlaybackProperty());
        // The properties are passed as text. The bounds 0 and INT64_MAX take in each timestamp
        // written above, so the reader filters nothing out.
        stream_reader.reset(reader->create_stream_reader(
                *stream, {{"qel.recording_service.domain_id", "0"},
                          {"qel.recording_service.start_timestamp", "0"},
                          {"qel.recording_service.end_timestamp", std::to_string(INT64_MAX)},
                          {"qel.recording_service.jump_timestamp", "0"},
                          {"qel.recording_service.playback_settings.reverse_mode", "0"}}));
    }
    ~Recording()
    {
        // The stream reader goes back to the reader that created it, and release() keeps the
        // unique_ptr from deleting it a second time. The reader then goes before the model it was
        // built on, and the directory is removed last, when nothing reads from it.
        reader->delete_stream_reader(stream_reader.release());
        reader.reset();
        model.reset();
        std::filesystem::remove_all(directory);
    }
    // Declared first because the constructor takes the stream's type from it. Members are
    // destroyed in reverse order, so the type also outlives the stream.
    benchsupport::PayloadSample sample;
    std::filesystem::path directory;
    std::unique_ptr<qel::routing::StreamInfo> stream;
    // Left at its defaults and handed to both the model and the reader, so the two work with the
    // same range.
    config::TimeRangeProperty range;
    std::unique_ptr<storage::filesets::InputFileSetModel> model;
    std::unique_ptr<sqlite::SQLiteStorageReader> reader;
    std::unique_ptr<storage::StorageStreamReader> stream_reader;
};

// Each iteration rewinds the stream reader and drains it. Building the recording happens before
// the loop and isn't timed.
void BM_Read(benchmark::State &state)
{
    Recording r(state.range(0));
    storage::SelectorState selector;
    selector.max_samples = static_cast<int32_t>(state.range(1));
    std::vector<void *> samples;
    std::vector<void *> infos;
    int64_t items = 0;
    for (auto _ : state) {
        r.stream_reader->reset();
        // Counts what each read returned instead of assuming max_samples, so a short or empty read
        // doesn't distort the total.
        while (!r.stream_reader->finished()) {
            r.stream_reader->read(samples, infos, selector);
            items += static_cast<int64_t>(samples.size());
            // The samples belong to the reader. Each loan is returned before the next read fills
            // the same two vectors.
            r.stream_reader->return_loan(samples, infos);
        }
    }
    // Guards the rate: a reader that stopped early would otherwise look fast. Ten iterations must
    // give 60000 items.
    if (items != state.iterations() * PER_FILE * FILES) state.SkipWithError("not every sample was read");
    state.SetItemsProcessed(items);
}

// Turns an unexpected SQLite result into an exception carrying the connection's error text. It is
// used for setup, outside the timed loop.
void check(int rc, int expected, sqlite3 *db)
{
    if (rc != expected) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_RawRead(benchmark::State &state)
{
    Recording r(state.range(0));
    // The cast gives access to select_prefix(), so the raw loop selects the same columns as the
    // reader does.
    const auto *reader = static_cast<sqlite::SQLiteStorageStreamReader *>(r.stream_reader.get());
    // RowID breaks ties between equal reception times, which keeps the order fixed. The lower
    // bound is a parameter, bound anew for each pass; the upper one is a literal that excludes
    // nothing.
    const std::string sql = reader->select_prefix() +
                            "WHERE SampleInfo_reception_timestamp >= ? AND SampleInfo_reception_timestamp <= " +
                            std::to_string(INT64_MAX) + " ORDER BY SampleInfo_reception_timestamp, RowID";
    std::vector<sqlite3 *> dbs;
    std::vector<sqlite3_stmt *> statements;
    for (int f = 0; f < FILES; ++f) {
        const auto file = r.directory / "run" / ("qel_recorder_default_" + std::to_string(f) + ".db");
        sqlite3 *db = nullptr;
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK, db);
        sqlite3_stmt *st = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK, db);
        dbs.push_back(db);
        statements.push_back(st);
    }
    DDS_DynamicData *data = DDS_DynamicData_new(r.sample.type, nullptr);
    int64_t items = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        for (sqlite3_stmt *st : statements) {
            // A statement that has been stepped must be reset before it can be bound again, so the
            // reset comes first.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, 0);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    // The sum makes use of each value that is read. Integers are added directly,
                    // column 6 is decoded as the serialised sample, and other columns are fetched
                    // for their byte length.
                    if (sqlite3_column_type(st, c) == SQLITE_INTEGER) {
                        sum += sqlite3_column_int64(st, c);
                    } else if (c == 6) {
                        DDS_DynamicData_from_cdr_buffer(data, static_cast<const char *>(sqlite3_column_blob(st, c)),
                                                        static_cast<DDS_UnsignedLong>(sqlite3_column_bytes(st, c)));
                    } else {
                        sum += sqlite3_column_bytes(st, c);
                    }
                }
                ++items;
            }
        }
    }
    // Keeps the compiler from dropping the column reads, whose results nothing else uses.
    benchmark::DoNotOptimize(sum);
    DDS_DynamicData_delete(data);
    // Statements are finalised first, because sqlite3_close refuses a connection that still has
    // open ones.
    for (sqlite3_stmt *st : statements) sqlite3_finalize(st);
    for (sqlite3 *db : dbs) sqlite3_close(db);
    state.SetItemsProcessed(items);
}

}  // namespace

BENCHMARK(BM_Read)->Args({64, -1})->Args({64, 1})->Args({1024, -1})->Args({1024, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
