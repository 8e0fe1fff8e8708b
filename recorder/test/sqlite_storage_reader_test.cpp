// Reading recordings made by the SQLite storage writer back through the storage reader: samples of
// one stream across rolled-over files, forwards and backwards, with limits, jumps and resets; rows
// appended to a file after the reader ran past them; the checks made when a recording is opened.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/recording/sqlite/SQLiteStorageReader.hpp"
#include "qel/recording/storage/filesets/InputFileSetModel.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "vesk/types/typeobject.h"
#include "testsupport/full_disk_vfs.hpp"
#include "log_capture.hpp"
#include "recording_fixtures.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/testsupport.h"

using namespace recording_fixtures;
using qel::recording::config::InstanceIndexingProperty;
using qel::recording::config::PlaybackProperty;
using qel::recording::config::SqliteInputFileSetProperty;
using qel::recording::config::SqliteOutputFileSetProperty;
using qel::recording::config::StorageProperty;
using qel::recording::config::TimeRangeProperty;
using qel::recording::sqlite::SQLiteStorageReader;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::SelectorState;
using qel::recording::storage::StorageStreamInfoReader;
using qel::recording::storage::StorageStreamReader;
using qel::recording::storage::filesets::InputFileSetModel;
using qel::recording::storage::filesets::OutputFileSetModel;
namespace fs = std::filesystem;

namespace {

constexpr int64_t S = 1000000000LL;
constexpr int64_t FOREVER = INT64_MAX;

DDS_Time_t time_of(int64_t t) { return {t / S, static_cast<DDS_UnsignedLong>(t % S)}; }

// A selector: jump (0: none), limit, max_samples.
SelectorState selector(int64_t jump, int64_t limit, int32_t max_samples)
{
    SelectorState s;
    s.begin_time = time_of(jump);
    s.end_time = limit == FOREVER ? DDS_Time_t{DDS_TIME_MAX_SEC, DDS_TIME_MAX_NSEC}
                                  : time_of(limit);
    s.max_samples = max_samples;
    return s;
}

// Reads with the selector, hands each info read to `each`, then returns the loan.
template <typename Each>
void read_infos(StorageStreamReader &reader, const SelectorState &s, Each each)
{
    std::vector<void *> samples;
    std::vector<void *> infos;
    reader.read(samples, infos, s);
    for (void *p : infos) each(*static_cast<const DDS_SampleInfo *>(p));
    reader.return_loan(samples, infos);
    EXPECT_TRUE(samples.empty());
}

// Reception seconds of the samples of one read (the loan is returned), "-" marks rows without
// valid data.
std::string read_seconds(StorageStreamReader &reader, const SelectorState &s)
{
    std::string result;
    read_infos(reader, s, [&](const DDS_SampleInfo &info) {
        if (!result.empty()) result += " ";
        result += std::to_string(info.reception_timestamp.sec);
        if (!info.valid_data) result += "-";
    });
    return result;
}

// Reception seconds of the samples of one read, in the order read (the loan is returned).
std::vector<int> read_second_list(StorageStreamReader &reader, const SelectorState &s)
{
    std::vector<int> seconds;
    read_infos(reader, s, [&](const DDS_SampleInfo &info) { seconds.push_back(info.reception_timestamp.sec); });
    return seconds;
}

// Runs `sql` on the file with the sqlite3 program, which waits for locks up to 5 s as any writer
// of a recording does: what it prints, "" when it succeeds silently.
std::string sqlite_write(const fs::path &file, const std::string &sql)
{
    testsupport::ChildProcess tool("sqlite3 -cmd '.timeout 5000' " + shell_quote(file.string()) + " " +
                                   shell_quote(sql) + " 2>&1");
    std::string output;
    for (std::string line = tool.line(); !line.empty(); line = tool.line()) output += line + "\n";
    const int status = tool.finish();
    if (status != 0) output += "exit status " + std::to_string(status);
    return output;
}

// Another program appends a copy of a file's first row of "T@0", received at 99000 s.
std::string append_late_row(const fs::path &file)
{
    return sqlite_write(file,
                        "CREATE TEMP TABLE c AS SELECT * FROM [T@0] LIMIT 1;"
                        "UPDATE c SET SampleInfo_reception_timestamp = 99000000000000;"
                        "INSERT INTO [T@0] SELECT * FROM c;");
}

// The seconds a reading gives when a late row is appended while it runs: forwards the row comes
// after the others; backwards the reading is past it.
std::vector<int> in_reading_order_with_late_row(std::vector<int> seconds, bool reverse)
{
    if (!reverse) seconds.push_back(99000);
    std::sort(seconds.begin(), seconds.end());
    if (reverse) std::reverse(seconds.begin(), seconds.end());
    return seconds;
}

struct StreamReaderDeleter {
    SQLiteStorageReader *owner;
    void operator()(StorageStreamReader *r) const { owner->delete_stream_reader(r); }
};
using StreamReaderPtr = std::unique_ptr<StorageStreamReader, StreamReaderDeleter>;

// A recording of three files made by the storage writer, rolled over by hand. "T@0" is in every
// file: samples received at 1000..1003, 2000..2003 (2001 without valid data) and 3000..3003
// seconds, each sent one second earlier. "L@0" appears after the first rollover: 2000, 3000.
class StorageReaderTest : public testsupport::TempDirTest {
protected:
    StorageReaderTest() : tc_(column_fixtures::make_reading_type()) {}

    fs::path dir() const { return tmp_.path() / "run"; }

    // A new recording in dir() of `rows` rows of stream "T" in two files (a rollover half-way),
    // the i-th received at second seconds(i): the seconds written, in the order written.
    template <typename Seconds>
    std::vector<int> record_two_files(int rows, Seconds seconds)
    {
        fs::remove_all(dir());
        RecordingWriter recording(tmp_.path());
        SQLiteStorageWriter &writer = recording.writer;
        const auto t = stream("T");
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        for (int half = 0; half < 2; ++half) {
            if (half > 0) writer.file_set().rollover();
            store(*w, Batch(tc_.get(), rows / 2, 0, true, [&](DDS_SampleInfo &info, int i) {
                      info.reception_timestamp = {seconds(half * rows / 2 + i), 0};
                  }));
        }
        std::vector<int> written;
        for (int i = 0; i < rows; ++i) written.push_back(seconds(i));
        return written;
    }

    // A writer of a recording in dir(), with its file set.
    struct RecordingWriter {
        explicit RecordingWriter(const fs::path &workspace, EStorageFormat format = EStorageFormat::XCDR_AUTO(),
                                 const InstanceIndexingProperty &indexing = {})
            : model(settings(workspace), {}), writer(format, model.guard(), model, indexing)
        {
        }
        static SqliteOutputFileSetProperty settings(const fs::path &workspace)
        {
            SqliteOutputFileSetProperty settings;
            settings.workspace_dir = workspace.string();
            settings.execution_dir_expression = "run";
            return settings;
        }
        OutputFileSetModel model;
        SQLiteStorageWriter writer;
    };

    // With `indexed` the writer keeps the instance history index (reception timestamps).
    void record(EStorageFormat format = EStorageFormat::XCDR_AUTO(), bool indexed = false)
    {
        RecordingWriter recording(tmp_.path(), format,
                                  InstanceIndexingProperty{indexed, qel::recording::config::RECEPTION});
        SQLiteStorageWriter &writer = recording.writer;
        const auto t_info = stream("T");
        const auto l_info = stream("L");
        const auto h_info = stream("H");
        StreamWriterPtr t(writer.create_stream_writer(t_info, DOMAIN_0), {&writer});
        StreamWriterPtr h(writer.create_stream_writer(h_info, DOMAIN_0), {&writer});
        StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
        store(*t, Batch(tc_.get(), 4, 1000));
        store(*h, Batch(tc_.get(), 4, 1000, true, instance(0)));
        store_publications(*publications);
        writer.file_set().rollover();
        StreamWriterPtr l(writer.create_stream_writer(l_info, DOMAIN_0), {&writer});
        store(*t, Batch(tc_.get(), 4, 2000, true, [](DDS_SampleInfo &info, int i) {
                  if (i == 1) info.valid_data = DDS_BOOLEAN_FALSE;
              }));
        store(*h, Batch(tc_.get(), 4, 2000, true, instance(0)));
        store(*l, Batch(tc_.get(), 1, 2000));
        writer.file_set().rollover();
        store(*t, Batch(tc_.get(), 4, 3000));
        store(*h, Batch(tc_.get(), 4, 3000, true, instance(2)));
        store(*l, Batch(tc_.get(), 1, 3000));
    }

    // Instances of "H": sample i belongs to instance i % 2, except the first, which is `first`'s.
    static std::function<void(DDS_SampleInfo &, int)> instance(int first)
    {
        return [first](DDS_SampleInfo &info, int i) {
            info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i == 0 ? first : i % 2);
        };
    }

    // Publications received at 100, 101 and 102 s: "T" with its type, "E" without a type, and a
    // disposed "D".
    void store_publications(StorageStreamWriter &writer)
    {
        DiscoverySamples discovery(3);
        const char *topics[] = {"T", "E", "D"};
        for (size_t i = 0; i < 3; ++i) {
            DDS_PublicationBuiltinTopicData &p = discovery.publications[i];
            p.topic_name = DDS_String_dup(topics[i]);
            p.type_name = DDS_String_dup(i == 0 ? "Rec::Reading" : "Other");
            DDS_SampleInfo &info = discovery.infos[i];
            info.instance_state = i == 2 ? DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE : DDS_ALIVE_INSTANCE_STATE;
            info.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(i);
        }
        discovery.publications[0].type = DDS_TypeObject_create_from_typecode(tc_.get());
        writer.store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers);
    }

    // Opens the recording for [begin, end] seconds (end -1: open-ended).
    SQLiteStorageReader &open(int64_t begin_seconds = 0, int64_t end_seconds = -1, bool reverse = false,
                              EStorageFormat format = EStorageFormat::XCDR_AUTO(), bool history = false)
    {
        storage_.is_sqlite = true;
        storage_.input_file_set.database_dir(dir().string());
        storage_.input_file_set.storage_format(format);
        range_ = TimeRangeProperty();
        range_.begin_time(dds::core::Duration(static_cast<int32_t>(begin_seconds), 0));
        if (end_seconds >= 0) range_.end_time(dds::core::Duration(static_cast<int32_t>(end_seconds), 0));
        model_ = std::make_unique<InputFileSetModel>();
        model_->set_properties(storage_.input_file_set, range_, history);
        model_->instance_history(history);
        PlaybackProperty playback;
        playback.reverse_mode = reverse;
        reader_ = std::make_unique<SQLiteStorageReader>(storage_, *model_, range_, playback);
        return *reader_;
    }

    // A stream reader of the stream over [begin, end] nanoseconds.
    StreamReaderPtr stream_reader(const std::string &name, int64_t begin, int64_t end, bool reverse = false,
                                  int64_t jump = -1)
    {
        info_ = std::make_unique<qel::routing::StreamInfo>(stream(name));
        const PropertyMap properties{{"qel.recording_service.domain_id", "0"},
                                     {"qel.recording_service.start_timestamp", std::to_string(begin)},
                                     {"qel.recording_service.end_timestamp", std::to_string(end)},
                                     {"qel.recording_service.jump_timestamp", std::to_string(jump < 0 ? begin : jump)},
                                     {"qel.recording_service.playback_settings.reverse_mode", reverse ? "1" : "0"}};
        return StreamReaderPtr(reader_->create_stream_reader(*info_, properties), {reader_.get()});
    }

    struct InfoReaderDeleter {
        SQLiteStorageReader *owner;
        void operator()(StorageStreamInfoReader *r) const { owner->delete_stream_info_reader(r); }
    };
    using InfoReaderPtr = std::unique_ptr<StorageStreamInfoReader, InfoReaderDeleter>;

    InfoReaderPtr info_reader(int64_t begin, int64_t end)
    {
        const PropertyMap properties{{"qel.recording_service.start_timestamp", std::to_string(begin)},
                                     {"qel.recording_service.end_timestamp", std::to_string(end)}};
        return InfoReaderPtr(reader_->create_stream_info_reader(properties), {reader_.get()});
    }

    TypeCodePtr tc_;

    // A recording of one batch of `count` samples per stream, the n-th stream's received at
    // 1000 x (n + 1) seconds, each stream in domain 0.
    void record_streams(const std::vector<std::string> &names, int count)
    {
        RecordingWriter recording(tmp_.path());
        SQLiteStorageWriter &writer = recording.writer;
        std::vector<qel::routing::StreamInfo> infos;
        for (const std::string &name : names) infos.push_back(stream(name));
        for (size_t i = 0; i < names.size(); ++i) {
            StreamWriterPtr w(writer.create_stream_writer(infos[i], DOMAIN_0), {&writer});
            store(*w, Batch(tc_.get(), count, 1000 * static_cast<int>(i + 1)));
        }
        // A second writer of the first stream (the stream gone and back) finds its table again.
        StreamWriterPtr again(writer.create_stream_writer(infos[0], DOMAIN_0), {&writer});
        store(*again, Batch(tc_.get(), 1, 1000 + count));
    }

    qel::routing::StreamInfo stream(const std::string &name) const
    {
        qel::routing::StreamInfo info(name, "Rec::Reading");
        info.type_info().type_representation = const_cast<DDS_TypeCode *>(tc_.get());
        return info;
    }
    static void store(StorageStreamWriter &writer, const Batch &batch) { writer.store(batch.samples, batch.info_pointers); }

private:
    StorageProperty storage_;
    TimeRangeProperty range_;
    std::unique_ptr<InputFileSetModel> model_;
    std::unique_ptr<SQLiteStorageReader> reader_;
    std::unique_ptr<qel::routing::StreamInfo> info_;
};

}  // namespace

TEST_F(StorageReaderTest, ReadsInTimestampOrderAcrossRolledOverFiles)
{
    record();
    const std::string all = "1000 1001 1002 1003 2000 2001- 2002 2003 3000 3001 3002 3003";
    const struct {
        const char *name;
        bool reverse;
        int64_t begin, end;  // window, nanoseconds
        std::vector<SelectorState> reads;
        std::vector<std::string> expected;  // one per read
        bool finished;                      // after the reads
    } cases[] = {
        {"forward, every row up to the largest limit", false, 0, FOREVER, {selector(0, FOREVER, -1)}, {all}, true},
        {"forward, single samples", false, 0, FOREVER,
         {selector(0, FOREVER, 1), selector(0, FOREVER, 1), selector(0, FOREVER, 2)},
         {"1000", "1001", "1002 1003"}, false},
        {"forward, a row at the limit is taken", false, 0, FOREVER,
         {selector(0, 2001 * S, -1), selector(0, 2001 * S, -1), selector(0, 3000 * S, -1)},
         {"1000 1001 1002 1003 2000 2001-", "", "2002 2003 3000"}, false},
        {"forward, the window bounds the rows", false, 1002 * S, 2002 * S, {selector(0, FOREVER, -1)},
         {"1002 1003 2000 2001- 2002"}, true},
        {"reverse, single samples: the next older valid row", true, 0, FOREVER,
         {selector(0, FOREVER, 1), selector(0, FOREVER, 1), selector(0, FOREVER, 1), selector(0, FOREVER, 1),
          selector(0, FOREVER, 1), selector(0, FOREVER, 1)},
         {"3003", "3002", "3001", "3000", "2003", "2002"}, false},
        {"reverse, every row at or after the limit, newest first", true, 0, FOREVER,
         {selector(0, 2002 * S, -1), selector(0, 1002 * S, -1), selector(0, 0, -1), selector(0, 0, -1)},
         {"3003 3002 3001 3000 2003 2002", "2000 1003 1002", "1001 1000", ""}, true},
        {"a jump with max_samples 0 repositions only", false, 0, FOREVER,
         {selector(2002 * S, FOREVER, 0), selector(0, FOREVER, 2)}, {"", "2002 2003"}, false},
        {"a jump then reads on from there", false, 0, FOREVER,
         {selector(0, FOREVER, 1), selector(3001 * S, FOREVER, -1)}, {"1000", "3001 3002 3003"}, true},
        {"a limit beyond 64-bit nanoseconds is the largest", false, 0, FOREVER,
         {[] {
             SelectorState s = selector(0, 0, -1);
             s.end_time = {INT64_C(9223372037), 0};
             return s;
         }()},
         {all}, true},
        {"a window without rows", false, 5000 * S, 6000 * S, {selector(0, FOREVER, -1)}, {""}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open(0, -1, c.reverse);  // backwards, the files come newest first
        auto reader = stream_reader("T", c.begin, c.end, c.reverse);
        if (std::string(c.name) == "a window without rows") {
            EXPECT_TRUE(reader->finished());
        }
        for (size_t i = 0; i < c.reads.size(); ++i) {
            EXPECT_EQ(read_seconds(*reader, c.reads[i]), c.expected[i]) << "read " << i;
        }
        EXPECT_EQ(reader->finished(), c.finished);
    }
}

TEST_F(StorageReaderTest, ResetRestartsAtTheWindowStartEvenAfterAJump)
{
    record();
    open();
    auto reader = stream_reader("T", 1002 * S, FOREVER, false, 3000 * S);
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, 1)), "3000");
    EXPECT_EQ(read_seconds(*reader, selector(3003 * S, FOREVER, 1)), "3003");
    reader->reset();
    EXPECT_FALSE(reader->finished());
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, 3)), "1002 1003 2000");
    reader.reset();  // stream readers go before their storage reader

    open(0, -1, true);
    auto backwards = stream_reader("T", 0, 2003 * S, true);
    EXPECT_EQ(read_seconds(*backwards, selector(0, FOREVER, 1)), "2003");
    EXPECT_EQ(read_seconds(*backwards, selector(0, 0, -1)), "2002 2000 1003 1002 1001 1000");
    EXPECT_TRUE(backwards->finished());
    backwards->reset();
    EXPECT_FALSE(backwards->finished());
    EXPECT_EQ(read_seconds(*backwards, selector(0, FOREVER, 1)), "2003");
}

TEST_F(StorageReaderTest, ForwardReadingFindsRowsAppendedAfterTheCursorRanPast)
{
    record();
    const fs::path last = dir() / "qel_recorder_default_2.db";
    open();
    auto reader = stream_reader("T", 0, FOREVER);
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, -1)).substr(0, 4), "1000");
    EXPECT_TRUE(reader->finished());
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, -1)), "");

    // Another program appends two rows (copies of the last one, received later).
    testsupport::ChildProcess tool(
            "sqlite3 " + shell_quote(last.string()) + " " +
            shell_quote("CREATE TEMP TABLE c AS SELECT * FROM [T@0] WHERE SampleInfo_reception_timestamp = 3003000000000;"
                        "UPDATE c SET SampleInfo_reception_timestamp = 4000000000000;"
                        "INSERT INTO [T@0] SELECT * FROM c;"
                        "UPDATE c SET SampleInfo_reception_timestamp = 4001000000000;"
                        "INSERT INTO [T@0] SELECT * FROM c;") +
            " 2>&1");
    EXPECT_EQ(tool.line(), "");
    ASSERT_EQ(tool.finish(), 0);

    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, -1)), "4000 4001");
    EXPECT_TRUE(reader->finished());

    // Rows appended out of timestamp order come in timestamp order.
    testsupport::ChildProcess late(
            "sqlite3 " + shell_quote(last.string()) + " " +
            shell_quote("CREATE TEMP TABLE c AS SELECT * FROM [T@0] WHERE SampleInfo_reception_timestamp = 3003000000000;"
                        "UPDATE c SET SampleInfo_reception_timestamp = 5001000000000;"
                        "INSERT INTO [T@0] SELECT * FROM c;"
                        "UPDATE c SET SampleInfo_reception_timestamp = 5000000000000;"
                        "INSERT INTO [T@0] SELECT * FROM c;") +
            " 2>&1");
    EXPECT_EQ(late.line(), "");
    ASSERT_EQ(late.finish(), 0);
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, -1)), "5000 5001");
    EXPECT_TRUE(reader->finished());
}

TEST_F(StorageReaderTest, SamplesComeBackEqualInEveryStoredFormat)
{
    for (const EStorageFormat &format : {EStorageFormat::XCDR_AUTO(), EStorageFormat::JSON_SQLITE()}) {
        SCOPED_TRACE(format.name());
        fs::remove_all(dir());
        record(format);
        open(0, -1, false, format);
        auto reader = stream_reader("T", 0, FOREVER);
        std::vector<void *> samples;
        std::vector<void *> infos;
        reader->read(samples, infos, selector(0, FOREVER, 4));
        ASSERT_EQ(samples.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            DynamicDataPtr expected(column_fixtures::make_reading(tc_.get(), i));
            EXPECT_TRUE(DDS_DynamicData_equal(static_cast<DDS_DynamicData *>(samples[static_cast<size_t>(i)]),
                                              expected.get()))
                    << "sample " << i;
            DDS_SampleInfo info = column_fixtures::make_info(true);
            info.reception_timestamp = {1000 + i, 0};
            info.source_timestamp = {999 + i, 0};
            EXPECT_STREQ(column_fixtures::info_difference(*static_cast<DDS_SampleInfo *>(infos[static_cast<size_t>(i)]),
                                                          info),
                         "")
                    << "info " << i;
        }
        reader->return_loan(samples, infos);
    }
}

TEST_F(StorageReaderTest, TablesAndStoredVersionsAreChecked)
{
    record();
    open();
    {
        // A table in some files only is read from those.
        auto late = stream_reader("L", 0, FOREVER);
        EXPECT_EQ(read_seconds(*late, selector(0, FOREVER, -1)), "2000 3000");
    }
    EXPECT_EQ(message_of([&] { stream_reader("Nowhere", 0, FOREVER); }),
              "SQLiteStorageStreamReader:!Table not found in database files: Nowhere@0");
    EXPECT_EQ(message_of([&] {
                  PropertyMap none;
                  qel::routing::StreamInfo info("T", "Rec::Reading");
                  info.type_info().type_representation = tc_.get();
                  open().create_stream_reader(info, none);
              }),
              "!found property with name=qel.recording_service.domain_id");

    // Layouts newer than this tool's are refused when the recording is opened.
    const struct {
        const char *component;
        const char *version;
    } newer[] = {{"Field Provider component", "3.0"}, {"Table Name Builder component", "2.0"}};
    for (const auto &c : newer) {
        SCOPED_TRACE(c.component);
        fs::remove_all(dir());
        record();
        sql(dir() / "metadata.db", std::string("UPDATE Versions SET version_string = '") + c.version +
                                           "' WHERE versioned_module = '" + c.component + "'");
        const std::string failure = message_of([&] { open(); });
        EXPECT_NE(failure.find(std::string(c.component) + ": detected newer version"), std::string::npos) << failure;
    }
}

namespace {

std::string bytes_of(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The instance history at `at` nanoseconds: reception seconds, sorted.
std::string history_seconds(StorageStreamReader &reader, int64_t at)
{
    SelectorState s = selector(0, at, 1024);
    s.instance_history = 1;
    std::vector<void *> samples;
    std::vector<void *> infos;
    reader.read(samples, infos, s);
    std::vector<int> seconds;
    for (void *p : infos) seconds.push_back(static_cast<DDS_SampleInfo *>(p)->reception_timestamp.sec);
    reader.return_loan(samples, infos);
    std::sort(seconds.begin(), seconds.end());
    std::string result;
    for (int v : seconds) result += (result.empty() ? "" : " ") + std::to_string(v);
    return result;
}

// "name:type name:has type" of each description of a read; the loan is returned.
std::string descriptions(StorageStreamInfoReader &reader, const SelectorState &s, const DDS_TypeCode *expected)
{
    std::vector<qel::routing::StreamInfo *> infos;
    reader.read(infos, s);
    std::string result;
    for (auto *info : infos) {
        const auto *type = static_cast<const DDS_TypeCode *>(info->type_info().type_representation);
        if (!result.empty()) result += " ";
        result += std::string(info->stream_name()) + ":" + info->type_info().type_name() + ":" +
                  (type == nullptr ? "none" : DDS_TypeCode_equal(type, expected, nullptr) ? "equal" : "different");
    }
    reader.return_loan(infos);
    EXPECT_TRUE(infos.empty());
    return result;
}

}  // namespace

TEST_F(StorageReaderTest, HistoryGivesEachInstancesLastSampleBeforeTheTime)
{
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "indexed while recording" : "indexed when opened");
        fs::remove_all(dir());
        record(EStorageFormat::XCDR_AUTO(), indexed);
        std::map<std::string, std::string> recorded;
        for (const auto &entry : fs::directory_iterator(dir()))
            if (entry.path().filename() != "metadata.db") recorded[entry.path().filename()] = bytes_of(entry.path());
        {
            RecordingVerbosity errors(3);
            LogCapture log;
            open(0, -1, false, EStorageFormat::XCDR_AUTO(), true);
            EXPECT_EQ(log.count_containing("Instance index not found in database. Starting instance indexing process"),
                      indexed ? 0u : 1u);
        }
        auto reader = stream_reader("H", 0, FOREVER);
        const struct {
            int64_t at;
            const char *expected;
        } cases[] = {
                {500 * S, ""},                     // before every sample
                {1001 * S, "1000"},                // equal to a sample's time: the one before it
                {1002 * S, "1000 1001"},           //
                {2001 * S + 1, "2000 2001"},       // in the second file
                {3001 * S, "2002 2003 3000"},      // instance 2 first seen after the second rollover
                {FOREVER, "3000 3002 3003"},       // after the last samples
        };
        for (const auto &c : cases) {
            EXPECT_EQ(history_seconds(*reader, c.at), c.expected) << "at " << c.at;
        }
        // The history leaves the normal reading where it was.
        EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, 1)), "1000");
        // Replay only reads: user-data files and discovery.db are unchanged.
        for (const auto &[name, bytes] : recorded) EXPECT_EQ(bytes_of(dir() / name), bytes) << name;
    }
}

TEST_F(StorageReaderTest, StreamInfosComeFromThePublicationsOfTheWindow)
{
    record(EStorageFormat::XCDR_AUTO(), true);
    open();
    SelectorState next = selector(0, FOREVER, -1);
    next.sample_state = DDS_NOT_READ_SAMPLE_STATE;
    {
        // The incremental read: alive publications with valid data, the disposed one passed over.
        RecordingVerbosity warnings(7);
        LogCapture log;
        auto reader = info_reader(0, FOREVER);
        EXPECT_FALSE(reader->finished());
        SelectorState early = next;
        early.end_time = time_of(99 * S);
        EXPECT_EQ(descriptions(*reader, early, tc_.get()), "");
        early.end_time = time_of(100 * S);
        EXPECT_EQ(descriptions(*reader, early, tc_.get()), "T:Rec::Reading:equal");
        EXPECT_EQ(descriptions(*reader, next, tc_.get()), "E:Other:none");
        EXPECT_TRUE(reader->finished());
        EXPECT_EQ(log.count_containing("No type information found for stream in DCPSPublication table."), 1u);
        EXPECT_EQ(descriptions(*reader, next, tc_.get()), "");
        reader->reset();
        EXPECT_FALSE(reader->finished());
        EXPECT_EQ(descriptions(*reader, next, tc_.get()), "T:Rec::Reading:equal E:Other:none");

        // A range read with no jump takes everything up to the limit and leaves the reader finished.
        reader->reset();
        EXPECT_EQ(descriptions(*reader, selector(0, FOREVER, -1), tc_.get()), "T:Rec::Reading:equal E:Other:none");
        EXPECT_TRUE(reader->finished());
        // History: both alive publications at a time after them.
        SelectorState history = selector(50 * S, 200 * S, 1024);
        history.instance_history = 1;
        EXPECT_EQ(descriptions(*reader, history, tc_.get()), "T:Rec::Reading:equal E:Other:none");
        // Only the two incremental reads that took "E" warned.
        EXPECT_EQ(log.count_containing("No type information found"), 2u);

        EXPECT_EQ(reader->service_start_time(), 100 * S);
        EXPECT_EQ(reader->service_stop_time(), 3003 * S);
    }
    {
        RecordingVerbosity local(15);
        LogCapture log;
        auto reader = info_reader(5000 * S, FOREVER);
        EXPECT_TRUE(reader->finished());
        EXPECT_EQ(log.count_containing("discovery publication data not found in database for specified time range"),
                  1u);
    }
}

TEST_F(StorageReaderTest, StreamInfoReaderOverMissingOrDamagedDiscoveryData)
{
    record();
    sql(dir() / "discovery.db", "UPDATE DCPSPublication SET PublicationData_type = X'00010203' WHERE PublicationData_topic_name = 'T'");
    open();
    {
        auto reader = info_reader(0, FOREVER);
        EXPECT_EQ(message_of([&] { descriptions(*reader, selector(0, FOREVER, -1), tc_.get()); }),
                  "read_in_range:!create TypeObject from serialized buffer");
    }
    // Without a DCPSPublication table: finished at once, the start from the Files table; an empty
    // Files table has no stop time.
    sql(dir() / "discovery.db", "DROP TABLE DCPSPublication");
    sql(dir() / "metadata.db", "UPDATE Files_2_0 SET min_reception_timestamp = 7 WHERE RowID = 1");
    open();
    {
        auto reader = info_reader(0, FOREVER);
        EXPECT_TRUE(reader->finished());
        SelectorState next = selector(0, FOREVER, -1);
        next.sample_state = DDS_NOT_READ_SAMPLE_STATE;
        EXPECT_EQ(descriptions(*reader, next, tc_.get()), "");
        EXPECT_EQ(reader->service_start_time(), 7);
    }
    sql(dir() / "metadata.db", "DELETE FROM Files_2_0");
    {
        auto reader = info_reader(0, FOREVER);
        EXPECT_EQ(reader->service_stop_time(), INT64_MAX);
    }
}

TEST_F(StorageReaderTest, DamagedRecordingsGiveClearErrors)
{
    const fs::path metadata = dir() / "metadata.db";
    const struct {
        const char *name;
        std::function<void()> damage;
        const char *failure;  // contained in the failure of opening or of the history read at 1002 s
        const char *logged;   // at error level, nullptr for nothing
    } cases[] = {
            {"a truncated user-data file",
             [&] { fs::resize_file(dir() / "qel_recorder_default_1.db", fs::file_size(dir() / "qel_recorder_default_1.db") / 2); },
             "qel_recorder_default_1.db", nullptr},
            {"a file name that is not a plain name",
             [&] { sql(metadata, "UPDATE Files_2_0 SET file_name = '../x.db' WHERE RowID = 1"); }, "../x.db", nullptr},
            {"an index row naming a missing block", [&] { sql(metadata, "DELETE FROM InstanceDataBlocks"); },
             "Failed to create ::qel::recording::sqlite::types::InstanceDataBlock from cdr buffer", nullptr},
            {"an index file beyond the file list",
             [&] { sql(metadata, "UPDATE InstanceHistoryIndex SET file_index = 9 WHERE topic_user_data_table = 'H@0'"); },
             "", "which the recording does not list; the instance is skipped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        record(EStorageFormat::XCDR_AUTO(), true);
        c.damage();
        RecordingVerbosity errors(3);
        LogCapture log;
        std::string failure = message_of([&] { open(0, -1, false, EStorageFormat::XCDR_AUTO(), true); });
        if (failure == "<no exception>") {
            failure = message_of([&] {
                auto reader = stream_reader("H", 0, FOREVER);
                EXPECT_EQ(history_seconds(*reader, 1002 * S), "");
            });
        }
        if (*c.failure) {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, "<no exception>");
        }
        if (c.logged) {
            EXPECT_EQ(log.count_containing(c.logged), 2u);  // both instances skipped
        }
    }
}

TEST_F(StorageReaderTest, ReplayGoesOnWithoutHistoryWhenTheIndexCannotBeWritten)
{
    record();
    sql(dir() / "metadata.db", "CREATE TRIGGER full AFTER INSERT ON InstanceHistoryIndex BEGIN "
                               "SELECT RAISE(ABORT, 'disk is full'); END");
    RecordingVerbosity errors(3);
    LogCapture log;
    open(0, -1, false, EStorageFormat::XCDR_AUTO(), true);
    EXPECT_EQ(log.count_containing("building the instance history index failed, replay goes on without instance "
                                   "history: "),
              1u);
    auto reader = stream_reader("H", 0, FOREVER);
    EXPECT_EQ(history_seconds(*reader, 1002 * S), "");
    EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, 2)), "1000 1001");
}

namespace {

// The table names that SQLite cannot take as they are: names that differ only in letter case
// (one name to SQLite), a name SQLite reserves, and names that need quoting. Each stream gets a
// table of its own, and the reader finds each stream's samples in it.
TEST_F(StorageReaderTest, StreamsWhoseNamesSQLiteCannotTakeAsTheyAreGetTablesOfTheirOwn)
{
    const std::vector<std::string> names = {"Square", "square", "SQUARE", "sqlite_master", "a/b", "x]\"y", "Square#2"};
    record_streams(names, 3);
    EXPECT_EQ(sqlite_cli(dir() / "metadata.db", "SELECT topic_name, domain_id, table_name FROM UserDataTables ORDER BY rowid"),
              (std::vector<std::string>{"Square|0|Square@0", "square|0|square@0#2", "SQUARE|0|SQUARE@0#3",
                                        "sqlite_master|0|_sqlite_master@0", "a/b|0|a/b@0", "x]\"y|0|x]\"y@0",
                                        "Square#2|0|Square#2@0"}));
    open();
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto reader = stream_reader(names[i], 0, FOREVER);
        const std::string base = std::to_string(1000 * (i + 1));
        const std::string expected = i == 0 ? "1000 1001 1002 1003" : base + " " + std::to_string(1000 * (i + 1) + 1) +
                                                                           " " + std::to_string(1000 * (i + 1) + 2);
        EXPECT_EQ(read_seconds(*reader, selector(0, FOREVER, -1)), expected);
    }
}

// Recordings made before the table names were listed keep their plain "<topic>@<domain>" tables.
// A table is found by its exact name: a stream "square" of such a recording is not read from the
// table "Square@0" of another stream.
TEST_F(StorageReaderTest, RecordingsWithoutTheListOfTablesReadThePlainNames)
{
    record_streams({"Square", "a/b"}, 2);
    sql(dir() / "metadata.db", "DROP TABLE UserDataTables");
    open();
    EXPECT_EQ(read_seconds(*stream_reader("Square", 0, FOREVER), selector(0, FOREVER, -1)), "1000 1001 1002");
    EXPECT_EQ(read_seconds(*stream_reader("a/b", 0, FOREVER), selector(0, FOREVER, -1)), "2000 2001");
    const std::string missing = message_of([&] { stream_reader("square", 0, FOREVER); });
    EXPECT_NE(missing.find("Table not found in database files: square@0"), std::string::npos) << missing;
}

// Under load a recorder stores samples that waited in the readers' histories after newer ones, so
// the time ranges of consecutive files overlap (the files are listed by their first timestamp).
// Rows still come out once each, in timestamp order across the files, forwards and backwards.
TEST_F(StorageReaderTest, FilesWhoseTimeRangesOverlapAreReadOnceInTimestampOrder)
{
    {
        RecordingWriter recording(tmp_.path());
        SQLiteStorageWriter &writer = recording.writer;
        const auto t = stream("T");
        StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
        store(*w, Batch(tc_.get(), 4, 1000));
        writer.file_set().rollover();
        store(*w, Batch(tc_.get(), 3, 500));  // late samples, in the next file
        store(*w, Batch(tc_.get(), 1, 2000));
    }
    open();
    auto forward = stream_reader("T", 0, FOREVER);
    EXPECT_EQ(read_seconds(*forward, selector(0, FOREVER, -1)), "500 501 502 1000 1001 1002 1003 2000");
    EXPECT_EQ(read_seconds(*forward, selector(0, FOREVER, -1)), "");
    auto stepwise = stream_reader("T", 0, FOREVER);
    std::string one_by_one;
    for (int i = 0; i < 10; ++i) one_by_one += read_seconds(*stepwise, selector(0, FOREVER, 1)) + ",";
    EXPECT_EQ(one_by_one, "500,501,502,1000,1001,1002,1003,2000,,,");
    auto backward = stream_reader("T", 0, FOREVER, true);
    EXPECT_EQ(read_seconds(*backward, selector(0, 0, -1)), "2000 1003 1002 1001 1000 502 501 500");
}

// A recorder stores rows in the order it takes them: mostly in timestamp order, but samples of
// several instances taken together, late samples or rows another program added break that order.
// However they were stored, the rows come in timestamp order (equal timestamps in the order they
// were stored), with RowIDs missing between rows, in windows, after jumps, up to limits and
// backwards.
TEST_F(StorageReaderTest, RowsComeInTimestampOrderHoweverTheyWereStored)
{
    const struct {
        const char *name;
        std::vector<std::vector<int>> files;  // reception seconds of each file's rows, in storage order
        std::vector<int> deleted;             // RowIDs of the first file deleted afterwards
    } cases[] = {
            {"in order, equal timestamps", {{1, 2, 2, 2, 3, 5, 5, 8, 9, 9}}, {}},
            {"in order, RowIDs missing", {{1, 2, 2, 2, 3, 5, 5, 8, 9, 9, 11, 12}}, {1, 3, 6, 7, 11}},
            {"out of order", {{3, 1, 2, 5, 4, 4, 9, 7, 8, 6}}, {}},
            {"a late row last", {{1, 2, 3, 4, 5, 6, 7, 0}}, {}},
            {"a late row first", {{9, 1, 2, 3, 4, 5, 6, 7}}, {}},
            {"files in order, overlapping", {{1, 3, 5, 7, 9}, {2, 4, 6, 8, 10}}, {}},
            {"one file in order, the next not", {{1, 3, 5, 7}, {6, 2, 8, 4}}, {}},
    };
    struct Stored {
        int seconds;
        int tag;  // file * 100 + RowID, stored as the source timestamp
    };
    // The rows of [low, high] seconds in timestamp order, each as "seconds.tag".
    const auto expected = [](std::vector<Stored> stored, int low, int high, bool reverse) {
        std::stable_sort(stored.begin(), stored.end(), [](const Stored &a, const Stored &b) { return a.seconds < b.seconds; });
        if (reverse) std::reverse(stored.begin(), stored.end());
        std::string text;
        for (const Stored &row : stored) {
            if (row.seconds < low || row.seconds > high) continue;
            text += (text.empty() ? "" : " ") + std::to_string(row.seconds) + "." + std::to_string(row.tag);
        }
        return text;
    };
    const auto read = [](StorageStreamReader &reader, const SelectorState &s) {
        std::string text;
        read_infos(reader, s, [&](const DDS_SampleInfo &info) {
            text += (text.empty() ? "" : " ") + std::to_string(info.reception_timestamp.sec) + "." +
                    std::to_string(info.source_timestamp.sec);
        });
        return text;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        std::vector<Stored> stored;
        {
            RecordingWriter recording(tmp_.path());
            SQLiteStorageWriter &writer = recording.writer;
            const auto t = stream("T");
            StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
            for (size_t f = 0; f < c.files.size(); ++f) {
                if (f > 0) writer.file_set().rollover();
                const std::vector<int> &seconds = c.files[f];
                const int file = static_cast<int>(f);
                store(*w, Batch(tc_.get(), static_cast<int>(seconds.size()), 0, true, [&](DDS_SampleInfo &info, int i) {
                          info.reception_timestamp = {seconds[static_cast<size_t>(i)], 0};
                          info.source_timestamp = {file * 100 + i + 1, 0};
                      }));
                for (size_t i = 0; i < seconds.size(); ++i) {
                    const int rowid = static_cast<int>(i) + 1;
                    if (f == 0 && std::count(c.deleted.begin(), c.deleted.end(), rowid) != 0) continue;
                    stored.push_back({seconds[i], file * 100 + rowid});
                }
            }
        }
        for (int rowid : c.deleted) sql(dir() / "qel_recorder_default_0.db", "DELETE FROM [T@0] WHERE RowID = " + std::to_string(rowid));
        const int top = 100;
        open();
        {
            auto reader = stream_reader("T", 0, FOREVER);
            EXPECT_EQ(read(*reader, selector(0, FOREVER, -1)), expected(stored, 0, top, false)) << "every row";
            EXPECT_TRUE(reader->finished());
            reader->reset();
            std::string one_by_one;
            for (std::string row; !(row = read(*reader, selector(0, FOREVER, 1))).empty();)
                one_by_one += (one_by_one.empty() ? "" : " ") + row;
            EXPECT_EQ(one_by_one, expected(stored, 0, top, false)) << "one row per read";
        }
        {
            auto reader = stream_reader("T", 3 * S, 8 * S);
            EXPECT_EQ(read(*reader, selector(0, 4 * S, -1)), expected(stored, 3, 4, false)) << "window, to a limit";
            EXPECT_EQ(read(*reader, selector(0, FOREVER, -1)), expected(stored, 5, 8, false)) << "window, the rest";
        }
        {
            auto reader = stream_reader("T", 0, FOREVER);
            EXPECT_EQ(read(*reader, selector(5 * S, 6 * S, -1)), expected(stored, 5, 6, false)) << "a jump";
            EXPECT_EQ(read(*reader, selector(2 * S, FOREVER, -1)), expected(stored, 2, top, false)) << "a jump back";
        }
        open(0, -1, true);
        {
            auto reader = stream_reader("T", 0, FOREVER, true);
            EXPECT_EQ(read(*reader, selector(0, 0, -1)), expected(stored, 0, top, true)) << "backwards";
            auto window = stream_reader("T", 2 * S, 7 * S, true);
            EXPECT_EQ(read(*window, selector(0, 5 * S, -1)), expected(stored, 5, 7, true)) << "backwards, to a limit";
            EXPECT_EQ(read(*window, selector(0, 0, -1)), expected(stored, 2, 4, true)) << "backwards, the rest";
        }
    }
}

// A replay that takes many rows per read has the next rows read ahead while it writes the ones
// before: the rows still come in timestamp order, each once, up to each read's limit and count,
// after jumps and a reset, backwards, and with rows another program adds after the end.
TEST_F(StorageReaderTest, RowsReadAheadComeAsTheyWouldOneReadAtATime)
{
    constexpr int ROWS = 3000;
    const struct {
        const char *name;
        std::function<int(int)> seconds;  // of the i-th row stored; the first half in one file, the rest in the next
    } cases[] = {
            {"in order", [](int i) { return 1000 + i; }},
            {"out of order within each ten rows", [](int i) { return 1000 + i - i % 10 + (9 - i % 10); }},
            {"files whose ranges overlap", [](int i) { return i < ROWS / 2 ? 1000 + 2 * i : 1001 + 2 * (i - ROWS / 2); }},
    };
    const auto read = read_second_list;
    const auto range = [](const std::vector<int> &sorted, size_t from, size_t to) {
        return std::vector<int>(sorted.begin() + static_cast<std::ptrdiff_t>(from),
                                sorted.begin() + static_cast<std::ptrdiff_t>(to));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> sorted = record_two_files(ROWS, c.seconds);
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](size_t index) { return static_cast<int64_t>(sorted[index]) * S; };
        // A window ends reading ahead at its bounds, both ways.
        const auto inside = [&](bool reverse) {
            std::vector<int> rows;
            for (int seconds : sorted)
                if (seconds >= 1500 && seconds <= 3200) rows.push_back(seconds);
            if (reverse) std::reverse(rows.begin(), rows.end());
            return rows;
        };
        for (const bool reverse : {false, true}) {
            open(0, -1, reverse);
            auto window = stream_reader("T", 1500 * S, 3200 * S, reverse);
            const std::vector<int> expected = inside(reverse);
            const int64_t limit = reverse ? 0 : FOREVER;
            EXPECT_EQ(read(*window, selector(0, limit, 600)), range(expected, 0, 600)) << "a window, reverse " << reverse;
            EXPECT_EQ(read(*window, selector(0, limit, -1)), range(expected, 600, expected.size()))
                    << "a window, the rest, reverse " << reverse;
            EXPECT_TRUE(window->finished());
        }

        open();
        auto reader = stream_reader("T", 0, FOREVER);
        EXPECT_EQ(read(*reader, selector(0, FOREVER, 1000)), range(sorted, 0, 1000)) << "a long read";
        EXPECT_EQ(read(*reader, selector(0, FOREVER, 1)), range(sorted, 1000, 1001)) << "one row";
        EXPECT_EQ(read(*reader, selector(0, at(1600), -1)), range(sorted, 1001, 1601)) << "up to a limit";
        EXPECT_EQ(read(*reader, selector(0, at(1600), -1)), range(sorted, 1601, 1601)) << "at the limit";
        EXPECT_EQ(read(*reader, selector(at(200), FOREVER, 300)), range(sorted, 200, 500)) << "a jump back";
        EXPECT_EQ(read(*reader, selector(0, FOREVER, 1)), range(sorted, 500, 501)) << "one row after the jump";
        EXPECT_EQ(read(*reader, selector(at(2900), FOREVER, 10)), range(sorted, 2900, 2910)) << "a jump ahead";
        EXPECT_EQ(read(*reader, selector(0, FOREVER, -1)), range(sorted, 2910, ROWS)) << "the rest";
        EXPECT_TRUE(reader->finished());
        EXPECT_EQ(read(*reader, selector(0, FOREVER, -1)), std::vector<int>{}) << "past the end";
        reader->reset();
        EXPECT_FALSE(reader->finished());
        EXPECT_EQ(read(*reader, selector(0, FOREVER, 2000)), range(sorted, 0, 2000)) << "after a reset";

        // Another program adds rows, out of order, while the reader reads ahead.
        ASSERT_EQ(sqlite_write(dir() / "qel_recorder_default_1.db",
                               "CREATE TEMP TABLE c AS SELECT * FROM [T@0] LIMIT 1;"
                               "UPDATE c SET SampleInfo_reception_timestamp = 9001000000000;"
                               "INSERT INTO [T@0] SELECT * FROM c;"
                               "UPDATE c SET SampleInfo_reception_timestamp = 9000000000000;"
                               "INSERT INTO [T@0] SELECT * FROM c;"),
                  "");
        EXPECT_EQ(read(*reader, selector(0, 9500 * S, -1)), range(sorted, 2000, ROWS)) << "after a reset, the rest";
        EXPECT_EQ(read(*reader, selector(0, 9500 * S, -1)), (std::vector<int>{9000, 9001})) << "rows added";
        EXPECT_EQ(read(*reader, selector(0, FOREVER, -1)), std::vector<int>{}) << "past the rows added";
        EXPECT_TRUE(reader->finished());
        reader.reset();
        sorted.push_back(9000);
        sorted.push_back(9001);

        open(0, -1, true);
        auto backwards = stream_reader("T", 0, FOREVER, true);
        std::vector<int> descending(sorted.rbegin(), sorted.rend());
        EXPECT_EQ(read(*backwards, selector(0, 0, 1000)), range(descending, 0, 1000)) << "backwards, a long read";
        EXPECT_EQ(read(*backwards, selector(0, FOREVER, 1)), range(descending, 1000, 1001)) << "backwards, one row";
        EXPECT_EQ(read(*backwards, selector(0, at(1000), -1)), range(descending, 1001, ROWS + 2 - 1000))
                << "backwards, down to a limit";
        EXPECT_EQ(read(*backwards, selector(0, 0, -1)), range(descending, ROWS + 2 - 1000, ROWS + 2))
                << "backwards, the rest";
        EXPECT_TRUE(backwards->finished());
    }
}

// Rows read ahead wait for a replay that takes its time; meanwhile the files are free (at once in
// RowID order, after a second when the rows are sorted): another program writes into them
// (rollback-journal mode, which needs every reader gone) within its busy timeout, and the rows
// still come in order, each once, the row written included where the reading goes past it.
TEST_F(StorageReaderTest, AWriterIsNotBlockedWhileRowsReadAheadWaitForTheReplay)
{
    constexpr int ROWS = 6000;  // more than one read takes plus what is read ahead at most
    constexpr int TAKEN = 300;  // enough for the next read to read ahead
    const struct {
        const char *name;
        std::function<int(int)> seconds;  // of the i-th row stored; the first half in one file, the rest in the next
    } cases[] = {
            {"in order", [](int i) { return 1000 + i; }},
            {"out of order within each ten rows", [](int i) { return 1000 + i - i % 10 + (9 - i % 10); }},
    };
    const auto read = read_second_list;
    for (const auto &c : cases) {
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reverse ? ", backwards" : ""));
            const std::vector<int> expected = in_reading_order_with_late_row(record_two_files(ROWS, c.seconds), reverse);

            open(0, -1, reverse);
            auto reader = stream_reader("T", 0, FOREVER, reverse);
            const int64_t limit = reverse ? 0 : FOREVER;
            std::vector<int> rows = read(*reader, selector(0, limit, TAKEN));
            // This read starts reading ahead, which fills up and waits.
            for (int row : read(*reader, selector(0, limit, 1))) rows.push_back(row);
            EXPECT_EQ(append_late_row(dir() / "qel_recorder_default_1.db"), "");
            for (int reads = 0; reads < 4 && !reader->finished(); ++reads) {
                for (int row : read(*reader, selector(0, limit, -1))) rows.push_back(row);
            }
            EXPECT_EQ(rows, expected);
        }
    }
}

// A replay at the recorded pace reads a few rows at a time. Between its reads the files of a
// recording stored in timestamp order are free: another program writes into either file
// (rollback-journal mode, which needs every reader gone) within its busy timeout, and the rows
// still come in order, each once, the row written included where the reading goes past it.
TEST_F(StorageReaderTest, AWriterIsNotBlockedBetweenSmallReads)
{
    constexpr int ROWS = 40;
    const auto read = read_second_list;
    for (const bool reverse : {false, true}) {
        for (const char *file : {"qel_recorder_default_0.db", "qel_recorder_default_1.db"}) {
            SCOPED_TRACE(std::string(file) + (reverse ? ", backwards" : ""));
            const std::vector<int> expected =
                    in_reading_order_with_late_row(record_two_files(ROWS, [](int i) { return 1000 + i; }), reverse);

            open(0, -1, reverse);
            auto reader = stream_reader("T", 0, FOREVER, reverse);
            const int64_t limit = reverse ? 0 : FOREVER;
            std::vector<int> rows;
            for (int reads = 0; reads < 3; ++reads) {
                for (int row : read(*reader, selector(0, limit, 2))) rows.push_back(row);
            }
            // The reader makes no call while the writer runs: a lock it kept between its reads
            // would stay held through the writer's busy timeout, and the write would fail.
            EXPECT_EQ(append_late_row(dir() / file), "");
            // Reads go on past the end: the row written is found there, nothing comes twice.
            for (int reads = 0; reads < ROWS; ++reads) {
                for (int row : read(*reader, selector(0, limit, 2))) rows.push_back(row);
            }
            EXPECT_EQ(rows, expected);
        }
    }
}

// A recorder killed at any moment (here while it stores batch after batch and rolls over to a new
// file every few batches) leaves files in write-ahead-log mode. Replay reads every committed row
// from them without a repair step, and writes nothing into them.
TEST_F(StorageReaderTest, ARecordingLeftByAKilledRecorderReadsEveryCommittedRowAndStaysAsItWas)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        try {
            RecordingWriter recording(tmp_.path());
            SQLiteStorageWriter &writer = recording.writer;
            const auto t = stream("T");
            StorageStreamWriter *w = writer.create_stream_writer(t, DOMAIN_0);
            for (uint32_t n = 1;; ++n) {
                store(*w, Batch(tc_.get(), 8, static_cast<int>(1000 + 8 * n)));
                if (write(pipe_fds[1], &n, sizeof n) != sizeof n) _exit(3);
                if (n % 7 == 0) writer.file_set().rollover();
            }
        } catch (...) {
            _exit(2);
        }
    }
    close(pipe_fds[1]);
    uint32_t committed = 0;
    uint32_t n = 0;
    while (committed < 150 && read(pipe_fds[0], &n, sizeof n) == sizeof n) committed = n;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(pipe_fds[0], &n, sizeof n) == sizeof n) committed = n;
    close(pipe_fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    // What the files hold, counted read-only over every user-data file in the directory.
    int64_t stored = 0;
    std::map<std::string, std::string> before;
    for (const auto &entry : fs::directory_iterator(dir())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        before[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file opened by a rollover just before the kill may not hold the table yet.
        if (name.rfind("qel_recorder_default_", 0) == 0 && name.find('-') == std::string::npos &&
            rows(entry.path(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'T@0'") == std::vector<std::string>{"1"})
            stored += std::stoll(rows(entry.path(), "SELECT COUNT(*) FROM [T@0]").at(0));
    }
    ASSERT_GE(stored, 8 * static_cast<int64_t>(committed));
    ASSERT_TRUE(before.count("metadata.db-wal") == 1) << "the recorder closed its files";

    open();
    auto reader = stream_reader("T", 0, FOREVER);
    std::vector<void *> samples;
    std::vector<void *> infos;
    reader->read(samples, infos, selector(0, FOREVER, -1));
    EXPECT_EQ(static_cast<int64_t>(samples.size()), stored);
    reader->return_loan(samples, infos);
    reader.reset();

    for (const auto &[name, bytes] : before) {
        std::ifstream in(dir() / name, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes)
                << name << " changed";
    }
}

}  // namespace

// A disk that fills up in the middle of a recording. The first failed batch is reported once
// (which file, why), with no line per batch; the batches meanwhile are counted as lost; storing
// resumes by itself once there is room, with one line saying how many samples were lost (or the
// count is said when the recording ends still failing); and the files stay whole:
// integrity_check is ok and replay reads every row the user-data file holds, before and after
// the full spell. The whole directory full, or only the user-data file, or only the metadata file
// with the time ranges replay looks in (a batch whose range cannot be written is not committed:
// replay would never find it). Direct stores and the stores of a pipeline alike.
TEST_F(StorageReaderTest, AFullDiskLosesOnlyItsOwnBatchesAndStoringResumesIntoWholeFiles)
{
    struct Case {
        const char *full;    // the file (prefix) that cannot grow; "" for the whole directory
        const char *failing; // the file said to fail
        bool room_again;     // room comes back before the recording ends
    };
    const Case cases[] = {{"", "metadata.db", true},
                          {"qel_recorder_default_0.db", "qel_recorder_default_0.db", true},
                          {"metadata.db", "metadata.db", false}};
    for (const Case &c : cases) {
        for (const bool pipelined : {false, true}) {
            SCOPED_TRACE(std::string(c.full) + (pipelined ? " pipelined" : " direct"));
            fs::remove_all(dir());
            FullDiskVfs disk;
            RecordingVerbosity warnings(7);
            std::vector<int> committed;  // reception seconds of the batches stored
            std::vector<std::string> spell_lines;
            std::vector<std::string> lines;
            {
                LogCapture log;
                {
                    RecordingWriter recording(tmp_.path());
                    SQLiteStorageWriter &writer = recording.writer;
                    if (pipelined) writer.pipeline_stores();
                    const auto t = stream("T");
                    StreamWriterPtr w(writer.create_stream_writer(t, DOMAIN_0), {&writer});
                    int second = 1000;
                    const auto store_batches = [&](int batches, bool stored) {
                        for (int b = 0; b < batches; ++b, second += 10) {
                            store(*w, Batch(tc_.get(), 10, second));
                            writer.wait_stored();
                            for (int i = 0; stored && i < 10; ++i) committed.push_back(second + i);
                        }
                    };
                    store_batches(5, true);
                    disk.fill((dir() / c.full).string());
                    store_batches(40, false);
                    EXPECT_GT(disk.refused(), 0);
                    spell_lines = log.lines();
                    EXPECT_EQ(recording.model.guard()->faults().lost(), 400u);
                    if (c.room_again) {
                        disk.clear();
                        store_batches(5, true);
                    }
                }
                lines = log.lines();
            }
            disk.clear();
            // One error, naming the file; nothing per batch; no failed ROLLBACK.
            const std::string failing = (dir() / c.failing).string();
            ASSERT_EQ(spell_lines.size(), 1u) << ::testing::PrintToString(spell_lines);
            EXPECT_NE(spell_lines[0].find("Cannot store samples into " + failing + ": database or disk is full"),
                      std::string::npos)
                    << spell_lines[0];
            const std::string end = c.room_again
                                            ? "Storing samples into " + failing +
                                                      " resumed. 400 samples were not stored while it failed."
                                            : "Storing samples into " + failing +
                                                      " failed until the recording ended: 400 samples were not stored";
            std::size_t ends = 0;
            for (const auto &line : lines) {
                ends += line.find(end) != std::string::npos;
                EXPECT_EQ(line.find("cannot rollback"), std::string::npos) << line;
            }
            EXPECT_EQ(ends, 1u) << ::testing::PrintToString(lines);

            for (const auto &entry : fs::directory_iterator(dir())) {
                if (entry.path().extension() != ".db") continue;
                EXPECT_EQ(sqlite_cli(entry.path(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
                        << entry.path();
            }
            EXPECT_EQ(rows(dir() / "qel_recorder_default_0.db", "SELECT COUNT(*) FROM [T@0]"),
                      std::vector<std::string>{std::to_string(committed.size())});
            open();
            auto reader = stream_reader("T", 0, FOREVER);
            std::vector<int> read;
            read_infos(*reader, selector(0, FOREVER, -1), [&](const DDS_SampleInfo &info) {
                read.push_back(static_cast<int>(info.reception_timestamp.sec));
            });
            EXPECT_EQ(read, committed);
            reader.reset();
        }
    }
}
