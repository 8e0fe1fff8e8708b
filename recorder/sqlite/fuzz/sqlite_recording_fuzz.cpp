// Fuzz target of a damaged recording: one file of a small three-file recording (metadata,
// discovery or a user-data file, picked by the first input byte) has bytes overwritten at the
// offsets the input names, then the recording is opened with instance history wanted and read
// through: stream descriptions, each described stream forwards and backwards, and the instance
// history at a few times. A clear error (an exception) is fine; a crash, a leak or undefined
// behaviour is not.
//
// Input: byte 0 picks the file; then records of 4 bytes, a 24-bit little-endian offset (modulo the
// file's size) and the byte written there.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/sqlite/SQLiteStorageWriter.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "vesk/core/log.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"

namespace {

using namespace qel::recording;
namespace fs = std::filesystem;

constexpr int64_t S = 1000000000LL;

const char *const FILES[] = {"metadata.db", "discovery.db", "qel_recorder_default_0.db", "qel_recorder_default_1.db",
                             "qel_recorder_default_2.db"};
constexpr std::size_t FILE_COUNT = sizeof FILES / sizeof FILES[0];

// struct Fuzz::Reading { long id (key); string<32> text; }
DDS_TypeCode *reading_type()
{
    static DDS_TypeCode *type = [] {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(f, 32, nullptr);
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "Fuzz::Reading", DDS_FINAL_EXTENSIBILITY, nullptr);
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER,
                                nullptr);
        DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                nullptr);
        DDS_TypeCodeFactory_delete_tc(f, text, nullptr);
        return tc;
    }();
    return type;
}

qel::routing::StreamInfo reading_stream()
{
    qel::routing::StreamInfo info("T", "Fuzz::Reading");
    info.type_info().type_representation = reading_type();
    return info;
}

// Four samples of two instances received at base..base+3 seconds, the third without data.
void store_batch(storage::StorageStreamWriter &writer, int base)
{
    std::vector<DDS_DynamicData *> data;
    std::vector<DDS_SampleInfo> infos(4);
    std::vector<void *> samples;
    std::vector<void *> info_pointers;
    for (int i = 0; i < 4; ++i) {
        DDS_DynamicData *d = DDS_DynamicData_new(reading_type(), nullptr);
        DDS_DynamicData_set_long(d, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, i % 2);
        DDS_DynamicData_set_string(d, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, "reading");
        data.push_back(d);
        DDS_SampleInfo &info = infos[static_cast<std::size_t>(i)];
        DDS_SampleInfo_initialize(&info);
        info.valid_data = i == 2 ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
        info.instance_state = i == 2 ? DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE : DDS_ALIVE_INSTANCE_STATE;
        info.reception_timestamp = {base + i, 0};
        info.source_timestamp = {base + i, 0};
        info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i % 2);
        info.instance_handle.keyHash.length = 16;
        info.instance_handle.isValid = 1;
        samples.push_back(d);
        info_pointers.push_back(&info);
    }
    writer.store(samples, info_pointers);
    for (DDS_DynamicData *d : data) DDS_DynamicData_delete(d);
}

// The recording, made once: "T" in three files with an instance history index, and its
// publication with the type.
const fs::path &original()
{
    static const fs::path dir = [] {
        const fs::path base = fs::temp_directory_path() / ("corvane_sqlite_fuzz_" + std::to_string(getpid()));
        fs::remove_all(base);
        config::SqliteOutputFileSetProperty settings;
        settings.workspace_dir = base.string();
        settings.execution_dir_expression = "run";
        storage::filesets::OutputFileSetModel model(settings, {});
        sqlite::SQLiteStorageWriter writer(storage::EStorageFormat::XCDR_AUTO(), model.guard(), model,
                                           config::InstanceIndexingProperty{true, config::RECEPTION});
        const qel::routing::StreamInfo stream = reading_stream();
        storage::StorageStreamWriter *t = writer.create_stream_writer(stream, {{"qel.recording_service.domain_id", "0"}});
        storage::StorageStreamWriter *publications = writer.create_publication_writer();
        DDS_PublicationBuiltinTopicData publication;
        DDS_PublicationBuiltinTopicData_initialize(&publication);
        publication.topic_name = DDS_String_dup("T");
        publication.type_name = DDS_String_dup("Fuzz::Reading");
        publication.type = DDS_TypeObject_create_from_typecode(reading_type());
        DDS_SampleInfo info;
        DDS_SampleInfo_initialize(&info);
        info.reception_timestamp = {100, 0};
        info.source_timestamp = {100, 0};
        std::vector<void *> publication_samples{&publication};
        std::vector<void *> publication_infos{&info};
        publications->store(publication_samples, publication_infos);
        store_batch(*t, 1000);
        writer.file_set().rollover();
        store_batch(*t, 2000);
        writer.file_set().rollover();
        store_batch(*t, 3000);
        writer.delete_stream_writer(publications);
        writer.delete_stream_writer(t);
        DDS_PublicationBuiltinTopicData_finalize(&publication);
        // The recording and the damaged copy go when the process ends.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("corvane_sqlite_fuzz_" + std::to_string(getpid())), ec);
            fs::remove_all(fs::temp_directory_path() / ("corvane_sqlite_fuzz_work_" + std::to_string(getpid())), ec);
        });
        return base / "run";
    }();
    return dir;
}

std::vector<char> file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void drain(storage::StorageStreamReader &reader, const storage::SelectorState &selector)
{
    std::vector<void *> samples;
    std::vector<void *> infos;
    for (int reads = 0; reads < 64 && !reader.finished(); ++reads) {
        reader.read(samples, infos, selector);
        const bool empty = samples.empty();
        reader.return_loan(samples, infos);
        if (empty) break;
    }
}

// Reads one stream through: forwards in single samples, the instance history at three times,
// and backwards.
void read_stream(sqlite::SQLiteStorageReader &reader, const qel::routing::StreamInfo &stream, bool reverse)
{
    const storage::PropertyMap properties{{"qel.recording_service.domain_id", "0"},
                                          {"qel.recording_service.start_timestamp", "0"},
                                          {"qel.recording_service.end_timestamp", std::to_string(INT64_MAX)},
                                          {"qel.recording_service.jump_timestamp", "0"},
                                          {"qel.recording_service.playback_settings.reverse_mode", reverse ? "1" : "0"}};
    std::unique_ptr<storage::StorageStreamReader, std::function<void(storage::StorageStreamReader *)>> stream_reader(
        reader.create_stream_reader(stream, properties),
        [&reader](storage::StorageStreamReader *r) { reader.delete_stream_reader(r); });
    storage::SelectorState selector;
    selector.max_samples = reverse ? -1 : 1;
    drain(*stream_reader, selector);
    for (const int64_t t : {1500 * S, 2002 * S, 4000 * S}) {
        storage::SelectorState history;
        history.instance_history = 1;
        history.end_time = {static_cast<DDS_Long>(t / S), static_cast<DDS_UnsignedLong>(t % S)};
        std::vector<void *> samples;
        std::vector<void *> infos;
        stream_reader->read(samples, infos, history);
        stream_reader->return_loan(samples, infos);
    }
    stream_reader->reset();
    drain(*stream_reader, selector);
}

void read_recording(const fs::path &dir)
{
    config::StorageProperty storage;
    storage.is_sqlite = true;
    storage.input_file_set.database_dir(dir.string());
    config::TimeRangeProperty range;
    storage::filesets::InputFileSetModel model;
    model.set_properties(storage.input_file_set, range, true);
    model.instance_history(true);
    sqlite::SQLiteStorageReader reader(storage, model, range, config::PlaybackProperty());
    std::unique_ptr<storage::StorageStreamInfoReader, std::function<void(storage::StorageStreamInfoReader *)>> infos(
        reader.create_stream_info_reader({{"qel.recording_service.start_timestamp", "0"},
                                          {"qel.recording_service.end_timestamp", std::to_string(INT64_MAX)}}),
        [&reader](storage::StorageStreamInfoReader *r) { reader.delete_stream_info_reader(r); });
    (void)infos->service_start_time();
    (void)infos->service_stop_time();
    std::vector<qel::routing::StreamInfo *> described;
    storage::SelectorState selector;
    selector.max_samples = -1;
    infos->read(described, selector);
    // Each described stream with the type rebuilt from the recording, then "T" with its own type.
    std::vector<qel::routing::StreamInfo> streams;
    for (const qel::routing::StreamInfo *info : described) streams.push_back(*info);
    infos->return_loan(described);
    streams.push_back(reading_stream());
    for (const qel::routing::StreamInfo &stream : streams) {
        for (const bool reverse : {false, true}) {
            try {
                read_stream(reader, stream, reverse);
            } catch (const std::exception &) {
                // A stream that cannot be read fails clearly; the others are still read.
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    // The errors a damaged file causes are expected; the log stays quiet.
    static const bool quiet = VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), 0);
    (void)quiet;
    static const fs::path work = fs::temp_directory_path() / ("corvane_sqlite_fuzz_work_" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::copy(original(), work, fs::copy_options::recursive);
    const fs::path target = work / FILES[data[0] % FILE_COUNT];
    std::vector<char> bytes = file_bytes(target);
    if (!bytes.empty()) {
        for (size_t i = 1; i + 4 <= size; i += 4) {
            const std::size_t offset = static_cast<std::size_t>(data[i]) | static_cast<std::size_t>(data[i + 1]) << 8 |
                                       static_cast<std::size_t>(data[i + 2]) << 16;
            bytes[offset % bytes.size()] = static_cast<char>(data[i + 3]);
        }
        std::ofstream(target, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        read_recording(work);
    } catch (const std::exception &) {
        // A damaged recording is refused with a clear error.
    }
    return 0;
}
