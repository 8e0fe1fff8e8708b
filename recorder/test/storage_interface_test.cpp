// The storage plug-in interface: forwarders over a class-interface storage, the property
// functions, StorageWriterFactory with the C test storage library, and that library's readers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/storage/StorageForwarder.hpp"
#include "qel/recording/storage/StorageProperties.hpp"
#include "qel/recording/storage/StorageWriterFactory.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

// Drives the storage forwarders through their C records and checks what arrives at the C++ storage
// behind them. The recording classes write into one shared Seen, which the fixture owns, so a test
// can compare what it passed to a record's function pointers with what the storage received. The
// fixture wraps a new writer and reader for each test and deletes both records afterwards. The
// remaining tests need no fixture: they cover property parsing and formatting, the selector layout
// as C reports it, and loading a real plug-in library through the factory.
extern "C" size_t corvane_test_selector_layout(size_t index);

namespace storage = qel::recording::storage;
using storage::PropertyMap;

namespace {

// ---- a class-interface storage that records what reaches it ----

struct Seen {
    // One entry per create_stream_writer call, including the calls that then return null or throw.
    std::vector<PropertyMap> create_properties;
    // The vectors are copied but the pointers in them are not followed, so what they point at must
    // still be alive when a test looks through them.
    std::vector<std::vector<void *>> stored_samples;
    std::vector<std::vector<void *>> stored_infos;
    std::vector<std::vector<void *>> returned_samples;
    int deleted_writers = 0;
    int deleted_readers = 0;
    // Counted by the destructor of RecordingWriter only; PoolReader leaves no trace here when it
    // goes.
    int deleted_storages = 0;
};

// Keeps a reference to the fixture's Seen rather than a copy, so what it recorded can still be
// read after the stream writer is deleted.
struct RecordingStreamWriter : storage::StorageStreamWriter {
    explicit RecordingStreamWriter(Seen &s) : seen(s) {}
    void store(const std::vector<void *> &samples, const std::vector<void *> &infos) override
    {
        seen.stored_samples.push_back(samples);
        seen.stored_infos.push_back(infos);
    }
    Seen &seen;
};

// Overrides only the stream writer pair and leaves the participant, publication and subscription
// writers to the base class, which the discovery test relies on. The stream name picks the
// outcome: "null" returns null, "throw" throws, and other names give a recording writer.
struct RecordingWriter : storage::StorageWriter {
    explicit RecordingWriter(Seen &s) : seen(s) {}
    ~RecordingWriter() override { seen.deleted_storages++; }
    storage::StorageStreamWriter *create_stream_writer(const qel::routing::StreamInfo &info,
                                                       const PropertyMap &properties) override
    {
        // Recorded before the name is looked at, so the properties are kept even when creation
        // fails.
        seen.create_properties.push_back(properties);
        if (std::string(info.stream_name()) == "null") {
            return nullptr;
        }
        if (std::string(info.stream_name()) == "throw") {
            throw std::runtime_error("storage refuses the stream");
        }
        return new RecordingStreamWriter(seen);
    }
    // The storage made the object with new, so it also deletes it here; the count shows that the
    // forwarder handed it back instead of deleting it itself.
    void delete_stream_writer(storage::StorageStreamWriter *writer) override
    {
        seen.deleted_writers++;
        delete writer;
    }
    Seen &seen;
};

// Hands out `per_read` samples per read from a fixed pool.
struct PoolStreamReader : storage::StorageStreamReader {
    PoolStreamReader(Seen &s, int per_read) : seen(s), per_read(per_read) {}
    // Appends without clearing, so the caller gets exactly per_read entries only if it passes
    // empty vectors. Samples come from the front of the pool and infos from four places further
    // on: with per_read 2, samples are pool[0] and pool[1], infos pool[4] and pool[5]. per_read
    // must therefore not exceed 4. The infos point at plain ints and must not be read as
    // DDS_SampleInfo.
    void read(std::vector<void *> &samples, std::vector<void *> &infos, const storage::SelectorState &) override
    {
        for (int i = 0; i < per_read; ++i) {
            samples.push_back(&pool[static_cast<std::size_t>(i)]);
            infos.push_back(&pool[static_cast<std::size_t>(i) + 4]);
        }
    }
    // Records which sample pointers come back. Nothing is freed, because the pool is part of this
    // object.
    void return_loan(std::vector<void *> &samples, std::vector<void *> &) override
    {
        seen.returned_samples.push_back(samples);
    }
    bool finished() override { return true; }
    void reset() override {}
    Seen &seen;
    int per_read;
    int pool[8] = {};
};

// Returns a null stream-info reader, and a stream reader that gives no samples for the stream
// "empty" and two per read for other names.
struct PoolReader : storage::StorageReader {
    explicit PoolReader(Seen &s) : seen(s) {}
    storage::StorageStreamInfoReader *create_stream_info_reader(const PropertyMap &) override { return nullptr; }
    void delete_stream_info_reader(storage::StorageStreamInfoReader *reader) override { delete reader; }
    storage::StorageStreamReader *create_stream_reader(const qel::routing::StreamInfo &info,
                                                       const PropertyMap &) override
    {
        return new PoolStreamReader(seen, std::string(info.stream_name()) == "empty" ? 0 : 2);
    }
    void delete_stream_reader(storage::StorageStreamReader *reader) override
    {
        seen.deleted_readers++;
        delete reader;
    }
    Seen &seen;
};

// A native property list that frees itself.
struct NativeProperties {
    NativeProperties() { QEL_RoutingServiceProperties_initialize(&list); }
    ~NativeProperties() { QEL_RoutingServiceProperties_finalize(&list); }
    // Returns a reference so that chained calls extend this same list, which the destructor
    // finalizes once.
    NativeProperties &add(const char *name, const char *value)
    {
        QEL_RoutingServiceProperties_add(&list, name, value);
        return *this;
    }
    QEL_RoutingServiceProperties list{};
};

// The create slots take the record's storage_writer_data or storage_reader_data, while the delete
// slots take the record itself. Tests must keep to that difference when they call the function
// pointers directly.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test keeps no shared_ptr of its own, so the storage's lifetime is in the hands of
        // the record.
        writer = storage::wrap_storage_writer(std::make_shared<RecordingWriter>(seen));
        reader = storage::wrap_storage_reader(std::make_shared<PoolReader>(seen));
    }
    // Runs while seen is still alive, which matters because the destructor of RecordingWriter
    // increments a counter in it.
    void TearDown() override
    {
        writer->delete_instance(writer);
        reader->delete_instance(reader);
    }

    // The StreamInfo exists only for the duration of this call, so its native form must not be
    // used through the returned record later.
    QEL_RecordingServiceStorageStreamWriter *stream_writer(const char *name, const NativeProperties &properties)
    {
        qel::routing::StreamInfo info(name, "Type");
        return writer->create_stream_writer(writer->storage_writer_data, info.native(), &properties.list);
    }

    Seen seen;
    QEL_RecordingServiceStorageWriter *writer = nullptr;
    QEL_RecordingServiceStorageReader *reader = nullptr;
};

// RecordingWriter overrides none of the three discovery creates, yet each must still yield a
// usable record. Storing to the participant one reaches no recording writer, and deleting all
// three leaves deleted_writers at 0.
TEST_F(ForwarderTest, DiscoveryWritersNotOverriddenDropWhatTheyAreGiven)
{
    auto *participant = writer->create_participant_writer(writer->storage_writer_data);
    auto *publication = writer->create_publication_writer(writer->storage_writer_data);
    auto *subscription = writer->create_subscription_writer(writer->storage_writer_data);
    ASSERT_NE(participant, nullptr);
    ASSERT_NE(publication, nullptr);
    ASSERT_NE(subscription, nullptr);
    DDS_ParticipantBuiltinTopicData data{};
    const DDS_ParticipantBuiltinTopicData *samples[] = {&data};
    participant->store(participant->stream_writer_data, samples, nullptr, 1);
    EXPECT_TRUE(seen.stored_samples.empty());
    writer->delete_participant_writer(writer, participant);
    writer->delete_publication_writer(writer, publication);
    writer->delete_subscription_writer(writer, subscription);
    EXPECT_EQ(seen.deleted_writers, 0);  // there was no storage object to hand back
}

// The runtime_error thrown for "throw" must be turned into a null result inside the forwarder,
// since the caller uses a C function pointer and has only the return value to check.
TEST_F(ForwarderTest, NullOrThrowingCreateGivesNullRecord)
{
    NativeProperties properties;
    EXPECT_EQ(stream_writer("null", properties), nullptr);
    EXPECT_EQ(stream_writer("throw", properties), nullptr);
}

// The native list holds a=1, b=x, a=2 in that order, and the map must come out as a=2, b=x. This
// is the opposite of add_to_properties, where the first value stays.
TEST_F(ForwarderTest, RepeatedPropertyNameReachesTheStorageWithTheLaterValue)
{
    NativeProperties properties;
    properties.add("a", "1").add("b", "x").add("a", "2");
    auto *sw = stream_writer("s", properties);
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(seen.create_properties.size(), 1u);
    EXPECT_EQ(seen.create_properties[0], (PropertyMap{{"a", "2"}, {"b", "x"}}));
    writer->delete_stream_writer(writer, sw);
    EXPECT_EQ(seen.deleted_writers, 1);
}

// The first call passes three infos and the second passes none for two samples. The storage must
// then get two placeholder infos, neither three left over from the first call nor an empty vector.
TEST_F(ForwarderTest, StoreHandsOnOneInfoPerSampleAndNeverAnEarlierCallsInfos)
{
    NativeProperties properties;
    auto *sw = stream_writer("s", properties);
    ASSERT_NE(sw, nullptr);
    int a = 0, b = 0, c = 0;
    DDS_SampleInfo info_a{}, info_b{}, info_c{};
    void *samples[] = {&a, &b, &c};
    void *infos[] = {&info_a, &info_b, &info_c};
    sw->store(sw->stream_writer_data, samples, infos, 3);
    sw->store(sw->stream_writer_data, samples, nullptr, 2);
    ASSERT_EQ(seen.stored_infos.size(), 2u);
    EXPECT_EQ(seen.stored_infos[0], (std::vector<void *>{&info_a, &info_b, &info_c}));
    ASSERT_EQ(seen.stored_samples[1].size(), 2u);
    ASSERT_EQ(seen.stored_infos[1].size(), 2u);
    // These placeholders belong to the forwarder and are read after store has returned, so the
    // stream writer is deleted only after this loop.
    for (void *p : seen.stored_infos[1]) {
        const auto *info = static_cast<const DDS_SampleInfo *>(p);
        EXPECT_NE(p, static_cast<void *>(&info_a));
        EXPECT_EQ(info->valid_data, DDS_BOOLEAN_FALSE);
        EXPECT_EQ(info->reception_timestamp.sec, DDS_TIME_INVALID_SEC);
    }
    writer->delete_stream_writer(writer, sw);
}

TEST_F(ForwarderTest, ReadLoansTheForwardersArraysAndReturnLoanReturnsThoseOfTheLastRead)
{
    qel::routing::StreamInfo full("full", "Type"), empty("empty", "Type");
    NativeProperties properties;
    auto *sr = reader->create_stream_reader(reader->storage_reader_data, full.native(), &properties.list);
    auto *er = reader->create_stream_reader(reader->storage_reader_data, empty.native(), &properties.list);
    ASSERT_NE(sr, nullptr);
    ASSERT_NE(er, nullptr);
    storage::SelectorState selector;
    // The cast works only while the C++ and C selector structs have the same layout, which
    // SelectorLayoutSeenFromC checks.
    const auto *native_selector = reinterpret_cast<const QEL_RecordingServiceSelectorState *>(&selector);

    void **samples = nullptr;
    void **infos = nullptr;
    int count = 0;
    sr->read(sr->stream_reader_data, &samples, &infos, &count, native_selector);
    ASSERT_EQ(count, 2);
    ASSERT_NE(samples, nullptr);
    // Copied before the loan is returned, because the arrays belong to the forwarder and may not
    // be read afterwards.
    std::vector<void *> loaned(samples, samples + count);
    // Deliberately the wrong array and count. The storage must still get back the two pointers of
    // the last read, which shows that the forwarder goes by its own record of the loan and not by
    // these arguments.
    void *other[] = {nullptr};
    sr->return_loan(sr->stream_reader_data, other, other, 1);
    ASSERT_EQ(seen.returned_samples.size(), 1u);
    EXPECT_EQ(seen.returned_samples[0], loaned);

    // The outputs start with recognisable values: an empty read must overwrite the count 7 with 0
    // but leave both array pointers as they were.
    void *untouched_marker = &count;
    void **empty_samples = &untouched_marker;
    void **empty_infos = &untouched_marker;
    int empty_count = 7;
    er->read(er->stream_reader_data, &empty_samples, &empty_infos, &empty_count, native_selector);
    EXPECT_EQ(empty_count, 0);
    EXPECT_EQ(empty_samples, &untouched_marker);
    EXPECT_EQ(empty_infos, &untouched_marker);
    er->return_loan(er->stream_reader_data, nullptr, nullptr, 0);
    EXPECT_EQ(er->finished(er->stream_reader_data), DDS_BOOLEAN_TRUE);

    reader->delete_stream_reader(reader, sr);
    reader->delete_stream_reader(reader, er);
    EXPECT_EQ(seen.deleted_readers, 2);
    // A storage whose stream-info create returns null gives a null record.
    EXPECT_EQ(reader->create_stream_info_reader(reader->storage_reader_data, &properties.list), nullptr);
}

// Deleting null has to be harmless in each slot, including delete_instance on a null record. The
// storage count stays 0 because the fixture's own writer lives until TearDown.
TEST_F(ForwarderTest, DeleteSlotsAcceptNull)
{
    writer->delete_stream_writer(writer, nullptr);
    writer->delete_participant_writer(writer, nullptr);
    writer->delete_publication_writer(writer, nullptr);
    writer->delete_subscription_writer(writer, nullptr);
    reader->delete_stream_reader(reader, nullptr);
    reader->delete_stream_info_reader(reader, nullptr);
    writer->delete_instance(nullptr);
    reader->delete_instance(nullptr);
    EXPECT_EQ(storage::wrap_storage_writer(nullptr), nullptr);
    EXPECT_EQ(seen.deleted_storages, 0);
}

// ---- property functions ----

struct ParseCase {
    const char *value;
    bool ok;
    // Compared only when ok is true; the 0 in the failing rows is a filler.
    int expected;
};

// Leading blanks and trailing text are accepted, so "12abc" gives 12, but a value with no digits
// or one beyond the int range throws. The largest int, 2147483647, still passes. The message names
// the property and not the bad value.
TEST(StorageProperties, GetFromPropertiesTable)
{
    const ParseCase cases[] = {
        {"12abc", true, 12}, {"  -7", true, -7}, {"2147483647", true, 2147483647},
        {"", false, 0},      {"abc", false, 0},  {"99999999999", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const PropertyMap map{{"n", c.value}};
        if (c.ok) {
            EXPECT_EQ(qel::recording::get_from_properties<int>(map, "n"), c.expected);
        } else {
            try {
                qel::recording::get_from_properties<int>(map, "n");
                // Reached only if the call above did not throw. It records a failure without
                // ending the test, so the remaining rows still run.
                ADD_FAILURE() << "no exception";
            } catch (const dds::core::Error &e) {
                EXPECT_STREQ(e.what(), "!parse value from property with name=n");
            }
        }
    }
    // The same text that overflows int is valid for long, so the range follows the requested type.
    // This expects a 64-bit long.
    EXPECT_EQ(qel::recording::get_from_properties<long>(PropertyMap{{"n", "99999999999"}}, "n"), 99999999999L);
    try {
        qel::recording::get_from_properties<long>(PropertyMap{}, "missing");
        ADD_FAILURE() << "no exception";
    } catch (const dds::core::Error &e) {
        EXPECT_STREQ(e.what(), "!found property with name=missing");
    }
}

// The second add of "i" is ignored, so 5 stays and 6 is dropped. Numbers are stored as decimal
// text and strings unchanged.
TEST(StorageProperties, AddToPropertiesKeepsTheFirstValue)
{
    PropertyMap map;
    qel::recording::add_to_properties(map, "i", 5);
    qel::recording::add_to_properties(map, "i", 6);
    qel::recording::add_to_properties(map, "l", -9000000000L);
    qel::recording::add_to_properties(map, "s", std::string("text"));
    EXPECT_EQ(map, (PropertyMap{{"i", "5"}, {"l", "-9000000000"}, {"s", "text"}}));
}

// Entry 0 must equal the C++ sizeof checked below, 48 bytes. A change to SelectorState that alters
// these numbers has to be made on both sides, or a selector passed across the C interface is
// misread.
TEST(StoragePlugin, SelectorLayoutSeenFromC)
{
    const size_t expected[] = {48, 0, 8, 24, 40, 44};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(corvane_test_selector_layout(i), expected[i]) << "entry " << i;
    }
    EXPECT_EQ(sizeof(storage::SelectorState), 48u);
    const storage::SelectorState selector;
    EXPECT_EQ(selector.max_samples, 1024);
    EXPECT_EQ(selector.end_time.sec, DDS_TIME_MAX_SEC);
}

// ---- StorageWriterFactory with the test storage library ----

std::string factory_failure(const std::string &dll, const std::string &function)
{
    qel::recording::config::StorageProperty settings;
    settings.plugin.dll = dll;
    settings.plugin.create_function = function;
    storage::StorageWriterFactory factory(settings);
    try {
        factory.create(PropertyMap{{"qel.test_storage.directory", "/nonexistent"}});
    } catch (const qel::rodidave::ServiceException &e) {
        return e.what();
    }
    return "no exception";
}

// Each row fails at a later or different step: opening the library, finding the function, then
// getting null from a function that does exist. With an empty library name the failure appears at
// the symbol lookup, and the message says no library is loaded. Texts are searched for as
// substrings, so their order and the wording around them are free.
TEST(StorageWriterFactory, FailuresNameWhatWasMissing)
{
    const std::string library = TEST_STORAGE_LIBRARY_PATH;
    struct Case {
        std::string dll;
        std::string function;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"/nonexistent/dir/storage", "f", {"load_storage_library", "open library '/nonexistent/dir/storage'"}},
        {library, "NoSuchFunction", {"load_storage_library_function", "symbol 'NoSuchFunction' not found", library}},
        {library,
         "TestStorage_create_null_writer",
         {"create_storage_writer", "!create QEL_RecordingServiceStorageWriter instance from dynamic library"}},
        {"", "TestStorage_create_writer", {"symbol 'TestStorage_create_writer' not found", "no storage library loaded"}},
    };
    for (const auto &c : cases) {
        const std::string message = factory_failure(c.dll, c.function);
        for (const auto &text : c.texts) {
            EXPECT_NE(message.find(text), std::string::npos) << message << " lacks " << text;
        }
    }
}

TEST(StorageWriterFactory, CreateFunctionGetsTheConnectionsProperties)
{
    // Declared first and so destroyed last: the record goes before the factory, and both before
    // the directory the writer works in.
    testsupport::TempDir dir("test_storage");
    qel::recording::config::StorageProperty settings;
    settings.plugin.dll = TEST_STORAGE_LIBRARY_PATH;
    settings.plugin.create_function = "TestStorage_create_writer";
    storage::StorageWriterFactory factory(settings);
    // Without the directory property the library refuses; with it, the writer is made there.
    EXPECT_THROW(factory.create(PropertyMap{}), qel::rodidave::ServiceException);
    // The second property names the stream for which the library returns a null stream writer, so
    // "a" succeeds and "b" does not. That difference shows that the values reached the create
    // function.
    auto record = factory.create_storage_writer(
        PropertyMap{{"qel.test_storage.directory", dir.path().string()}, {"qel.test_storage.null_stream_writer", "b"}});
    ASSERT_NE(record, nullptr);
    qel::routing::StreamInfo a("a", "T"), b("b", "T");
    auto *writer = record->create_stream_writer(record->storage_writer_data, a.native(), nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(record->create_stream_writer(record->storage_writer_data, b.native(), nullptr), nullptr);
    // The stream writer is deleted while its record still exists, since the delete slot belongs to
    // the record.
    record->delete_stream_writer(record.get(), writer);
    EXPECT_TRUE(std::filesystem::exists(dir.file("streams")));
}

}  // namespace
