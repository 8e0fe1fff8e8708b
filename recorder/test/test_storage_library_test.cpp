// The C test storage library, briefly: what its writer stores, its readers give back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/storage/StoragePlugin.h"
#include "testsupport/testsupport.h"
#include "vesk/core/osapi.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace {

// Runs a storage library through its C plug-in interface and checks that what its writer stores
// comes back from its readers. For each test the fixture loads the library, records three small
// streams into a temporary directory, closes the writer and opens a reader on the same directory.
// The tests then ask for the stream list, for samples by time window, limit and direction, and for
// jumps and instance history. Each sample's value equals its reception second, so expected results
// are written as plain numbers. Samples and infos are on loan, so values are copied out before
// return_loan.
constexpr int64_t SECOND = 1000000000;

// Keeps the shared library loaded for as long as the object lives. The writer and reader objects
// call through function pointers obtained from it, so they must be deleted before this is
// destroyed.
struct Library {
    Library() : handle(QELOsapiLibrary_open(TEST_STORAGE_LIBRARY_PATH, 0)) {}
    ~Library()
    {
        if (handle != nullptr) {
            QELOsapiLibrary_close(handle);
        }
    }
    // The cast is unchecked: F has to match the exported function's real signature, and the
    // callers test the result for null before using it.
    template <typename F>
    F function(const char *name)
    {
        return reinterpret_cast<F>(QELOsapiLibrary_getSymbolAddress(handle, name));
    }
    QELOsapiLibrary *handle;
};

// Owns a property list for one call or one reader. add returns the object itself so that settings
// can be chained.
struct Properties {
    Properties() { QEL_RoutingServiceProperties_initialize(&list); }
    ~Properties() { QEL_RoutingServiceProperties_finalize(&list); }
    Properties &add(const std::string &name, const std::string &value)
    {
        QEL_RoutingServiceProperties_add(&list, name.c_str(), value.c_str());
        return *this;
    }
    QEL_RoutingServiceProperties list{};
};

// struct Point { @key long id; long value; }
DDS_TypeCode *point_type()
{
    // The caller owns the returned type code; the fixture keeps it in tc and deletes it in
    // TearDown. Only id is a key member, so samples with equal id belong to one instance whatever
    // their value.
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(factory, "Point", DDS_FINAL_EXTENSIBILITY, nullptr);
    const DDS_TypeCode *long_tc = DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG);
    DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, long_tc, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, long_tc, 0, nullptr);
    return tc;
}

// Splits nanoseconds into whole seconds and remainder: 2500000000 becomes 2 s and 500000000 ns.
// The argument must not be negative, as the remainder is cast to an unsigned type.
DDS_Time_t at(int64_t ns) { return DDS_Time_t{static_cast<DDS_Long>(ns / SECOND), static_cast<DDS_UnsignedLong>(ns % SECOND)}; }
// Inverse of at. The seconds are widened before the multiplication so that the product is computed
// in 64 bits.
int64_t ns(const DDS_Time_t &t) { return static_cast<int64_t>(t.sec) * SECOND + t.nanosec; }

// Writes three streams "s0".."s2"; stream k holds samples at k + 1, 2, 3, 4, 5 s (reception) with
// value = reception second and id = sample index mod 2 (two instances); source time is one second
// earlier.
void write_recording(const std::string &directory, Library &library, DDS_TypeCode *tc)
{
    // The function returns void because the ASSERT macros leave it with a plain return.
    auto create = library.function<QEL_RecordingServiceStorageWriterCreateFunction>("TestStorage_create_writer");
    ASSERT_NE(create, nullptr);
    Properties properties;
    properties.add("qel.test_storage.directory", directory);
    QEL_RecordingServiceStorageWriter *writer = create(&properties.list);
    ASSERT_NE(writer, nullptr);
    for (int k = 0; k < 3; ++k) {
        QEL_RoutingServiceStreamInfo info{};
        const std::string name = "s" + std::to_string(k);
        QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, name.c_str(), "Point", 0, tc);
        auto *sw = writer->create_stream_writer(writer->storage_writer_data, &info, nullptr);
        // The stream description is released before the first store, so the stream writer must not
        // depend on it after creation. The type code tc stays alive, as the fixture owns it.
        QEL_RoutingServiceStreamInfo_finalize(&info);
        ASSERT_NE(sw, nullptr);
        // Later streams start later: s0 gets seconds 1 to 5, s1 gets 2 to 5 and s2 gets 3 to 5,
        // twelve samples in all.
        for (int second = k + 1; second <= 5; ++second) {
            DDS_DynamicData *data = DDS_DynamicData_new(tc, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
            DDS_DynamicData_set_long(data, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, second % 2);
            DDS_DynamicData_set_long(data, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, second);
            DDS_SampleInfo info_record;
            DDS_SampleInfo_initialize(&info_record);
            info_record.reception_timestamp = at(second * SECOND);
            info_record.source_timestamp = at((second - 1) * SECOND);
            info_record.valid_data = DDS_BOOLEAN_TRUE;
            // Keeps the instance handle in step with the id member: seconds 1, 3 and 5 form one
            // instance, 2 and 4 the other.
            info_record.instance_handle.keyHash.value[0] = static_cast<DDS_Octet>(second % 2);
            void *samples[] = {data};
            void *infos[] = {&info_record};
            sw->store(sw->stream_writer_data, samples, infos, 1);
            // The sample is freed right after store returns, so store has to have written or
            // copied it by then.
            DDS_DynamicData_delete(data);
        }
        writer->delete_stream_writer(writer, sw);
    }
    // The stream writers are gone by now. Closing the writer here ends the recording before SetUp
    // opens a reader on the same directory.
    writer->delete_instance(writer);
}

// Gives every test a fresh recording and an open reader. The directory is declared before the
// library, so the library is closed first and the directory goes last.
class TestStorageLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(library.handle, nullptr);
        tc = point_type();
        write_recording(dir.path().string(), library, tc);
        auto create = library.function<QEL_RecordingServiceStorageReaderCreateFunction>("TestStorage_create_reader");
        ASSERT_NE(create, nullptr);
        Properties properties;
        properties.add("qel.test_storage.directory", dir.path().string());
        reader = create(&properties.list);
        ASSERT_NE(reader, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and then the reader may never have
        // been created.
        if (reader != nullptr) {
            reader->delete_instance(reader);
        }
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }

    // Values of the samples of one read, then the loan is returned.
    static std::vector<int> read_values(QEL_RecordingServiceStorageStreamReader *sr,
                                        const QEL_RecordingServiceSelectorState &selector)
    {
        void **samples = nullptr;
        void **infos = nullptr;
        int count = 0;
        sr->read(sr->stream_reader_data, &samples, &infos, &count, &selector);
        std::vector<int> values;
        for (int i = 0; i < count; ++i) {
            // No recorded value is -1, so a failed get shows up as a wrong value in the
            // comparison.
            DDS_Long value = -1;
            DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &value, "value",
                                     DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
            values.push_back(value);
            // The writer used one number for both value and reception second, so this catches
            // infos paired with the wrong samples.
            EXPECT_EQ(ns(static_cast<DDS_SampleInfo *>(infos[i])->reception_timestamp), value * SECOND);
        }
        sr->return_loan(sr->stream_reader_data, samples, infos, count);
        return values;
    }

    // Passes no type, only the stream and type names; the samples read back still have their
    // members, so the type comes from the library's side. The caller deletes the result through
    // reader->delete_stream_reader.
    QEL_RecordingServiceStorageStreamReader *stream_reader(const char *name, Properties &properties)
    {
        QEL_RoutingServiceStreamInfo info{};
        QEL_RoutingServiceStreamInfo_initialize(&info, DDS_BOOLEAN_FALSE, name, "Point", 0, nullptr);
        auto *sr = reader->create_stream_reader(reader->storage_reader_data, &info, &properties.list);
        QEL_RoutingServiceStreamInfo_finalize(&info);
        return sr;
    }

    // A begin time left at zero asks for no jump, so successive reads go on where the last one
    // stopped. The default end is the largest second a 32-bit DDS_Long holds, far behind every
    // sample.
    static QEL_RecordingServiceSelectorState selector(int max_samples, int64_t end = 0x7fffffffLL * SECOND)
    {
        QEL_RecordingServiceSelectorState s{};
        s.sample_state = DDS_ANY_SAMPLE_STATE;
        s.end_time = at(end);
        s.max_samples = max_samples;
        return s;
    }

    testsupport::TempDir dir{"test_storage"};
    Library library;
    DDS_TypeCode *tc = nullptr;
    QEL_RecordingServiceStorageReader *reader = nullptr;
};

TEST_F(TestStorageLibrary, StreamInfoReaderGivesTheStreamsWithTheirTypesAndTheServiceTimes)
{
    Properties properties;
    auto *ir = reader->create_stream_info_reader(reader->storage_reader_data, &properties.list);
    ASSERT_NE(ir, nullptr);
    // The service times span all streams: the first sample of s0 is at 1 s and the last samples
    // are at 5 s.
    EXPECT_EQ(ir->get_service_start_time(ir->stream_info_reader_data), 1 * SECOND);
    EXPECT_EQ(ir->get_service_stop_time(ir->stream_info_reader_data), 5 * SECOND);
    QEL_RoutingServiceStreamInfo **infos = nullptr;
    int count = 0;
    const auto s = selector(0);
    ir->read(ir->stream_info_reader_data, &infos, &count, &s);
    ASSERT_EQ(count, 3);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.emplace_back(infos[i]->stream_name);
        EXPECT_STREQ(infos[i]->type_info.type_name, "Point");
        ASSERT_NE(infos[i]->type_info.type_representation, nullptr);
        EXPECT_TRUE(DDS_TypeCode_equal(static_cast<DDS_TypeCode *>(infos[i]->type_info.type_representation), tc, nullptr));
    }
    // The vectors are compared element by element, so the order of the streams counts too.
    EXPECT_EQ(names, (std::vector<std::string>{"s0", "s1", "s2"}));
    ir->return_loan(ir->stream_info_reader_data, infos, count);
    EXPECT_EQ(ir->finished(ir->stream_info_reader_data), DDS_BOOLEAN_TRUE);
    reader->delete_stream_info_reader(reader, ir);
}

TEST_F(TestStorageLibrary, StreamReaderHonoursWindowSelectorAndDirection)
{
    struct Case {
        const char *what;
        bool reverse;
        int max_samples;
        int64_t end;
        // Expected values of successive reads on one reader; an empty list is a read that finds
        // nothing left.
        std::vector<std::vector<int>> reads;
    };
    // Window [2 s, 4 s] of stream s0 (samples at 1..5 s).
    const Case cases[] = {
        {"one at a time", false, 1, 0x7fffffffLL * SECOND, {{2}, {3}, {4}, {}}},
        {"no limit (-1)", false, -1, 0x7fffffffLL * SECOND, {{2, 3, 4}, {}}},
        {"no limit (0)", false, 0, 0x7fffffffLL * SECOND, {{2, 3, 4}}},
        {"end as limit", false, 0, 3 * SECOND, {{2, 3}, {}}},
        {"reverse", true, 2, 0, {{4, 3}, {2}, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Properties properties;
        // Both bounds are given as decimal nanoseconds and both are inclusive: the samples at 2 s
        // and 4 s are returned, those at 1 s and 5 s are not. With the selector's end at 3 s the
        // first read gives 2 and 3, and repeating it gives nothing although 4 is still in the
        // window. In reverse, reads of two give 4 and 3, then 2.
        properties.add(QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, std::to_string(2 * SECOND))
            .add(QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, std::to_string(4 * SECOND))
            .add(QEL_RECORDING_SERVICE_PROPERTY_REVERSE_MODE, c.reverse ? "1" : "0");
        auto *sr = stream_reader("s0", properties);
        ASSERT_NE(sr, nullptr);
        for (const auto &expected : c.reads) {
            EXPECT_EQ(read_values(sr, selector(c.max_samples, c.end)), expected);
        }
        // Reset makes an exhausted reader usable again, so finished must turn false even after the
        // reads above used up the window.
        sr->reset(sr->stream_reader_data);
        EXPECT_EQ(sr->finished(sr->stream_reader_data), DDS_BOOLEAN_FALSE);
        reader->delete_stream_reader(reader, sr);
    }
}

TEST_F(TestStorageLibrary, JumpAndInstanceHistory)
{
    Properties properties;
    auto *sr = stream_reader("s0", properties);
    ASSERT_NE(sr, nullptr);
    auto jump = selector(1);
    // The begin time moves the reader forward, so the samples at 1, 2 and 3 s are skipped and the
    // single sample allowed is 4.
    jump.begin_time = at(4 * SECOND);
    EXPECT_EQ(read_values(sr, jump), std::vector<int>{4});
    // The latest sample of each of the two instances up to 3 s.
    auto history = selector(0, 3 * SECOND);
    // Up to 3 s one instance holds 1 and 3, the other only 2. A depth of one keeps 3 and 2,
    // returned in time order, although the reader had already advanced to 4 s.
    history.instance_history = 1;
    EXPECT_EQ(read_values(sr, history), (std::vector<int>{2, 3}));
    reader->delete_stream_reader(reader, sr);

    // With source order the start bound applies to source times. Compared with reception times it
    // would let through two samples of s2, those at 4 and 5 s, so the count of one tells the two
    // apart.
    Properties source_order;
    source_order.add(QEL_RECORDING_SERVICE_PROPERTY_SAMPLE_ORDER, "SOURCE_TIMESTAMP")
        .add(QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, std::to_string(4 * SECOND));
    auto *by_source = stream_reader("s2", source_order);
    ASSERT_NE(by_source, nullptr);
    // s2 holds reception 3..5 s, source 2..4 s: from source time 4 s only the last one.
    void **samples = nullptr;
    void **infos = nullptr;
    int count = 0;
    const auto all = selector(0);
    by_source->read(by_source->stream_reader_data, &samples, &infos, &count, &all);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ns(static_cast<DDS_SampleInfo *>(infos[0])->source_timestamp), 4 * SECOND);
    by_source->return_loan(by_source->stream_reader_data, samples, infos, count);
    reader->delete_stream_reader(reader, by_source);
}

}  // namespace
