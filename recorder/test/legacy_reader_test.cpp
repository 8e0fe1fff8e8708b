// The legacy storage reader end to end over generated recordings: the 5.0.0 column model, the
// stream reader merging tables and segments, the storage reader's layout choice, malformed rows,
// and the copy of the discovery tables into a current discovery database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "log_capture.hpp"
#include "qel/recording/legacy/DiscoveryChannel.hpp"
#include "qel/recording/legacy/FieldProvider500.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageReader.hpp"
#include "qel/recording/legacy/LegacySQLiteStorageStreamReader.hpp"
#include "qel/recording/legacy/LegacyStorageStreamInfoReader500.hpp"
#include "qel/recording/legacy/LegacyStorageStreamInfoReader51Plus.hpp"
#include "qel/recording/storage/StoragePlugin.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

using namespace legacy_fixture;
using qel::recording::config::StorageProperty;
using qel::recording::legacy::FieldProvider500;
using qel::recording::legacy::FieldValueProvider500;
using qel::recording::legacy::LegacyFileSet;
using qel::recording::legacy::LegacySQLiteStorageReader;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::PropertyMap;
using qel::recording::storage::SelectorState;
using qel::recording::storage::StorageStreamReader;
using qel::routing::StreamInfo;
using testsupport::failure_of;
using Bytes = std::vector<unsigned char>;

namespace {

// Stands for "no upper limit" in time windows and reads.
constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

// "Shape" { @key long id; long x; } and its serialized type code.
struct ShapeType {
    // Builds the type once through the factory and keeps it in both forms the tests need: the
    // object for stream descriptions and the serialized bytes for typecode columns.
    ShapeType()
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
        type = DDS_TypeCodeFactory_create_struct_tc(factory, "Shape", DDS_FINAL_EXTENSIBILITY, &ex);
        const DDS_TypeCode *tc_long = DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG);
        DDS_TypeCode_add_member(type, "id", DDS_TYPECODE_MEMBER_ID_INVALID, tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(type, "x", DDS_TYPECODE_MEMBER_ID_INVALID, tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_UnsignedLong length = 0;
        // With a null buffer the call just reports the size needed; the second call fills the
        // buffer sized from it.
        QELCdrTypeCode_serialize(type, nullptr, &length);
        bytes.resize(length);
        QELCdrTypeCode_serialize(type, reinterpret_cast<char *>(bytes.data()), &length);
    }
    ~ShapeType()
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, &ex);
    }
    DDS_TypeCode *type = nullptr;
    Bytes bytes;
};

// Built on first use and kept until the program ends, so stream descriptions can hold the bare
// type pointer without owning it.
const ShapeType &shape()
{
    static const ShapeType type;
    return type;
}

// The body of a Shape sample without header: big-endian (5.0.0 endianness 0) or little-endian.
Bytes body(int32_t id, int32_t x, bool big_endian)
{
    // For id 7 the first four bytes are 00 00 00 07 in big-endian order (shifts 24, 16, 8, 0) and
    // 07 00 00 00 in little-endian order. The cast to unsigned keeps the shift well defined for
    // negative values.
    Bytes out;
    for (int32_t v : {id, x})
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (big_endian ? 24 - 8 * k : 8 * k)));
    return out;
}

// A little-endian XCDR sample with its encapsulation header.
Bytes with_header(int32_t id, int32_t x)
{
    // Four header bytes followed by the eight of the body give a 12-byte sample; row_51 leaves the
    // header out when asked for a raw one.
    Bytes out = {0x00, 0x01, 0x00, 0x00};
    for (unsigned char b : body(id, x, false)) out.push_back(b);
    return out;
}

int32_t member(const void *sample, const char *name)
{
    // Stays -999 when the member cannot be read, which tells a failed read from a sample whose x
    // is really 0.
    DDS_Long value = -999;
    DDS_DynamicData_get_long(static_cast<const DDS_DynamicData *>(sample), &value, name,
                             DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
    return value;
}

// Splits nanoseconds into seconds and remainder: 20 becomes 0 s and 20 ns. The time must not be
// negative, because the remainder is stored unsigned.
DDS_Time_t at(int64_t t) { return DDS_Time_t{t / 1000000000, static_cast<DDS_UnsignedLong>(t % 1000000000)}; }

// Properties are passed as text. Domain 0 is the default because open maps the tables' domain
// label "dom" to 0.
PropertyMap window(int domain = 0, int64_t begin = 0, int64_t end = MAX_TIME)
{
    return {{QEL_RECORDING_SERVICE_PROPERTY_DOMAIN_ID, std::to_string(domain)},
            {QEL_RECORDING_SERVICE_PROPERTY_START_TIMESTAMP, std::to_string(begin)},
            {QEL_RECORDING_SERVICE_PROPERTY_END_TIMESTAMP, std::to_string(end)}};
}

StreamInfo square()
{
    StreamInfo info("Square", "Shape");
    info.type_info().type_representation = shape().type;
    info.type_info().type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
    return info;
}

// Tests write their recordings in an inner block, so the files are closed before a reader opens
// them. The helpers write the two table layouts: names ending in _51 for 5.1 and later, in _500
// for the older one.
class LegacyReaderTest : public testsupport::TempDirTest {
protected:
    // A segment "rec0_<n>" of a set of `count`, written by recorder version major.minor.release.
    std::unique_ptr<LegacyFile> segment(int n, int count, int64_t major, int64_t minor, int64_t release = 0)
    {
        auto file = std::make_unique<LegacyFile>(tmp_.file(segment_name("rec", 0, n)));
        file->begin('$', 0, 0, count, int64_t(1000 + n), major, minor, release);
        return file;
    }
    // DCPSPublication of a 5.1+ file with one alive publication of Square.
    static void publication_51(LegacyFile &f, bool with_time = true)
    {
        std::vector<std::string> columns = {"PublicationData_topic_name", "PublicationData_type_name",
                                            "PublicationData_typecode", "SampleInfo_instance_state"};
        // The column and its value further down depend on the same flag, since an insert that
        // names a column the table lacks would fail.
        if (with_time) columns.push_back("SampleInfo_reception_timestamp");
        f.create_table_51("DCPSPublication", columns);
        Row row = {{"PublicationData_topic_name", std::string("Square")},
                   {"PublicationData_type_name", std::string("Shape")},
                   {"PublicationData_typecode", shape().bytes},
                   {"SampleInfo_instance_state", int64_t(1)}};
        if (with_time) row.push_back({"SampleInfo_reception_timestamp", int64_t(5)});
        f.insert("DCPSPublication", row);
    }
    // A 5.1+ serialized user table of Square in domain "dom".
    static std::string user_table_51(LegacyFile &f, const std::string &middle = "x", std::optional<int> raw = 0)
    {
        // The name is made of topic, a middle part and domain label. Different middle parts give
        // one stream several tables, which the merge test needs.
        const std::string table = "Square$" + middle + "$dom";
        f.create_table_51(table, {"SampleInfo_reception_timestamp", "SampleInfo_source_timestamp",
                                  "SampleInfo_valid_data", "qel_serialized_endian", "qel_serialized_sample"});
        f.table_created(table, raw);
        return table;
    }
    // Timestamps are integers in this layout and both columns get the same value. The id is fixed
    // at 7, so rows differ by x alone.
    static void row_51(LegacyFile &f, const std::string &table, int64_t ts, int32_t x, bool raw = false)
    {
        f.insert(table, {{"SampleInfo_reception_timestamp", ts},
                         {"SampleInfo_source_timestamp", ts},
                         {"SampleInfo_valid_data", int64_t(1)},
                         {"qel_serialized_endian", int64_t(1)},
                         {"qel_serialized_sample", raw ? body(7, x, false) : with_header(7, x)}});
    }
    // This layout stores the reception time as decimal text in microseconds and the sample
    // big-endian without header, matching the 0 in serialized_endian.
    static void row_500(LegacyFile &f, const std::string &table, int64_t reception_us, int32_t x)
    {
        f.insert(table, {{"reception_timestamp", std::to_string(reception_us)},
                         {"valid_data", int64_t(1)},
                         {"serialized_endian", int64_t(0)},
                         {"serialized_sample", body(7, x, true)}});
    }
    // Besides opening the reader this fills property_, which some tests pass on to the discovery
    // copy. Those tests have to call open first, even if they do not use the reader.
    std::unique_ptr<LegacySQLiteStorageReader> open(qel::recording::config::SampleOrder order =
                                                            qel::recording::config::RECEPTION_TIMESTAMP)
    {
        property_.is_legacy = true;
        property_.legacy.file_path = tmp_.file("rec0_0").string();
        property_.legacy.domain_mapping = {{"dom", 0}};
        return std::make_unique<LegacySQLiteStorageReader>(property_, order);
    }
    // Reads the whole stream with `max` samples per read; the x values in order.
    static std::vector<int32_t> read_all(StorageStreamReader &reader, int32_t max, int64_t limit = MAX_TIME)
    {
        std::vector<int32_t> xs;
        SelectorState selector;
        selector.max_samples = max;
        selector.end_time = at(limit);
        // Bounds the loop, so that a reader which keeps returning samples makes a test fail
        // instead of hang.
        for (int guard = 0; guard < 1000; ++guard) {
            std::vector<void *> samples, infos;
            reader.read(samples, infos, selector);
            EXPECT_TRUE(max <= 0 || samples.size() <= static_cast<std::size_t>(max));
            for (void *s : samples) xs.push_back(member(s, "x"));
            // Noted before return_loan, which is given the vectors themselves. The loan is
            // returned for an empty read too, before the loop ends.
            const bool none = samples.empty();
            reader.return_loan(samples, infos);
            if (none) break;
        }
        return xs;
    }
    StorageProperty property_;
};

// ---- 5.0.0 column model ----

TEST_F(LegacyReaderTest, ColumnModel500Lists)
{
    auto f = segment(0, 1, 5, 0);
    // The file set takes its properties from a lambda called on the spot, because just the path
    // has to be set.
    auto set = std::make_unique<LegacyFileSet>([&] {
        qel::recording::config::LegacyStorageProperty p;
        p.file_path = tmp_.file("rec0_0").string();
        return p;
    }());
    // The number of columns the model lists for each discovery table. A table name it does not
    // know gives an empty list, not an error.
    const std::vector<std::pair<const char *, std::size_t>> discovery = {
            {"DCPSParticipant", 33}, {"DCPSPublication", 69}, {"DCPSSubscription", 61}, {"Other", 0}};
    for (const auto &[table, count] : discovery) EXPECT_EQ(FieldProvider500(table, *set).fields().size(), count) << table;

    const StreamInfo stream = square();
    qel::recording::legacy::TypeDeserializer deserializer(EStorageFormat::XCDR(), shape().type, "t", set->schema_cache);
    FieldProvider500 user(stream, EStorageFormat::XCDR(), *set, deserializer);
    // A user table has 22 columns ahead of the two that carry the sample, so those are found at
    // positions 22 and 23.
    ASSERT_EQ(user.fields().size(), 24u);
    EXPECT_EQ(user.fields()[22]->name(), "serialized_endian");
    EXPECT_EQ(user.fields()[23]->name(), "serialized_sample");
    // Follows from the id member of Shape, which was added as a key.
    EXPECT_TRUE(user.keyed());
}

TEST_F(LegacyReaderTest, ColumnModel500Values)
{
    // The setters are called directly with column values, so the conversions are checked without a
    // database.
    FieldValueProvider500 p(&DDS_g_tc_null, EStorageFormat::DESERIALIZED());
    DDS_SampleInfo info = DDS_SAMPLEINFO_DEFAULT;
    // The text is in microseconds: 1500000 is 1 second and 500000 microseconds, that is 500000000
    // nanoseconds.
    p.set_reception_timestamp(info, nullptr, "1500000", nullptr);
    EXPECT_EQ(info.reception_timestamp.sec, 1);
    EXPECT_EQ(info.reception_timestamp.nanosec, 500000000u);
    // 4294967297 is 2^32 + 1, so the high and low halves are both 1.
    p.set_publication_seq_nr(info, nullptr, "4294967297", nullptr);
    EXPECT_EQ(info.publication_sequence_number.high, 1);
    EXPECT_EQ(info.publication_sequence_number.low, 1u);
    // The column value is taken as a signed 32-bit number: 4294967295 has all 32 bits set, which
    // reads as -1.
    p.set_source_timestamp_sec(info, nullptr, 4294967295LL, nullptr);
    EXPECT_EQ(info.source_timestamp.sec, -1);
    {
        LogCapture log;
        RecordingVerbosity verbosity(7);
        // Text that is not a number gives time 0 and one log message with the offending text; it
        // does not throw.
        p.set_reception_timestamp(info, nullptr, "soon", nullptr);
        EXPECT_EQ(info.reception_timestamp.sec, 0);
        EXPECT_EQ(log.count_containing("int64 value from string; string value = soon"), 1u);
        // Beyond the 64-bit range: saturated, never wrapped.
        p.set_publication_seq_nr(info, nullptr, "99999999999999999999999", nullptr);
        // The largest 64-bit value is 0x7FFFFFFFFFFFFFFF, whose upper half is INT32_MAX. A wrapped
        // number would show up here as a different upper half.
        EXPECT_EQ(info.publication_sequence_number.high, INT32_MAX);
    }
    // Each handle column carries four octets, most significant first, so 0x01020304 puts 4 into
    // octet 3. The length becomes 16 although just one of the columns was set.
    p.set_instance_handle0(info, nullptr, 0x01020304, nullptr);
    EXPECT_EQ(info.instance_handle.keyHash.value[3], 4);
    EXPECT_EQ(info.instance_handle.keyHash.length, 16u);

    struct GuidCase {
        std::string text;
        std::vector<int> octets;  // the first octets expected
        int untouched_from;       // octets from here keep 0xAA
    };
    std::string sixteen, seventeen;
    // An octet is stored when the dot after it is reached. Without its last dot the text fills 15
    // octets and leaves the sixteenth alone; a seventeenth number is ignored, and "256." stores 0.
    for (int i = 1; i <= 16; ++i) sixteen += std::to_string(i) + ".";
    seventeen = sixteen + "17.";
    std::vector<int> one_to_sixteen;
    for (int i = 1; i <= 16; ++i) one_to_sixteen.push_back(i);
    const std::vector<GuidCase> guids = {{sixteen, one_to_sixteen, 16},
                                         {seventeen, one_to_sixteen, 16},
                                         {sixteen.substr(0, sixteen.size() - 1), {1, 2, 3}, 15},
                                         {"256.", {0}, 1},
                                         {"", {}, 0}};
    for (const auto &c : guids) {
        DDS_PublicationBuiltinTopicData data{};
        // The fill value makes octets the setter did not touch recognizable; zeros could be
        // mistaken for parsed ones.
        memset(data.virtual_guid.value, 0xAA, 16);
        p.set_publicationdata_virtual_guid(info, &data, c.text, nullptr);
        for (std::size_t i = 0; i < c.octets.size(); ++i) EXPECT_EQ(data.virtual_guid.value[i], c.octets[i]) << c.text;
        for (int i = c.untouched_from; i < 16; ++i) EXPECT_EQ(data.virtual_guid.value[i], 0xAA) << c.text;
    }
    // The major version becomes 5 whatever the text says, and the minor keeps the value it had.
    // The column is not parsed.
    for (const std::string text : {"5.0.1", "anything"}) {
        DDS_PublicationBuiltinTopicData data{};
        data.product_version.minor = 3;
        p.set_publicationdata_product_version(info, &data, text, nullptr);
        EXPECT_EQ(data.product_version.major, 5);
        EXPECT_EQ(data.product_version.minor, 3);
    }
}

// ---- stream reader ----

TEST_F(LegacyReaderTest, OneTableOverTwoFilesKeepsFileOrder)
{
    {
        auto a = segment(0, 2, 5, 0);
        a->create_publication_500();
        a->publication_500("Square", "Shape", 1, shape().bytes);
        a->user_table_500("Square$x$dom");
        // The x values number the rows in the order they should come out. Within a file rows are
        // sorted by time, so 10 precedes 30 although it was inserted later. Between files there is
        // no merge: the second file's rows at 5 and 20 follow the 30 of the first.
        row_500(*a, "Square$x$dom", 30, 1);
        row_500(*a, "Square$x$dom", 10, 0);
        auto b = segment(1, 2, 5, 0);
        b->user_table_500("Square$x$dom");
        row_500(*b, "Square$x$dom", 20, 3);
        row_500(*b, "Square$x$dom", 5, 2);
    }
    auto reader = open();
    std::unique_ptr<StorageStreamReader> stream(reader->create_stream_reader(square(), window()));
    EXPECT_EQ(read_all(*stream, 1), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(stream->finished());
    // Starts again from the first file. A maximum of 0 means no limit, so this pass can take many
    // samples per read and must still give the same order.
    stream->reset();
    EXPECT_EQ(read_all(*stream, 0), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(LegacyReaderTest, TwoTablesMergeInTimestampOrderWithinTheMaximum)
{
    {
        auto f = segment(0, 1, 5, 3);  // 5.2.3 and later keep the encapsulation header
        publication_51(*f);
        // Here too x is the expected position: times 10 (a), 15 (b), 20 (a), 20 (b), 30 (b), 40
        // (a) give 1 to 6, alternating between the tables.
        const std::string a = user_table_51(*f, "a");
        const std::string b = user_table_51(*f, "b");
        // Equal timestamps 20: table a (named first) first.
        for (auto [ts, x] : {std::pair<int64_t, int>{10, 1}, {20, 3}, {40, 6}}) row_51(*f, a, ts, x);
        for (auto [ts, x] : {std::pair<int64_t, int>{15, 2}, {20, 4}, {30, 5}}) row_51(*f, b, ts, x);
    }
    auto reader = open();
    std::unique_ptr<StorageStreamReader> stream(reader->create_stream_reader(square(), window()));
    // The same order has to come out whether reads return one sample, two or as many as there are.
    // With small reads the merge must remember its place in both tables.
    for (int32_t max : {1, 2, 0}) {
        stream->reset();
        EXPECT_EQ(read_all(*stream, max), (std::vector<int32_t>{1, 2, 3, 4, 5, 6})) << max;
    }
    // A limit takes only what is due; nothing moves past it.
    stream->reset();
    // The end time is inclusive: both samples at 20 are returned and those at 30 and 40 wait. The
    // next call goes on from there without a reset.
    EXPECT_EQ(read_all(*stream, 0, 20), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(read_all(*stream, 0), (std::vector<int32_t>{5, 6}));

    // A jump is refused before any table moves.
    stream->reset();
    SelectorState jump;
    // Setting a begin time turns the read into a jump. After the refusal the full sequence is read
    // without another reset, which shows that no position was lost.
    jump.begin_time = at(15);
    std::vector<void *> samples, infos;
    EXPECT_NE(failure_of([&] { stream->read(samples, infos, jump); })
                      .find("/current_timestamp and /current_tagare not allowed on Legacy mode"),
              std::string::npos);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(read_all(*stream, 1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// ---- storage reader ----

TEST_F(LegacyReaderTest, LayoutFollowsTheRecorderVersion)
{
    struct Case {
        int64_t major, minor, release;
        // Two roles in one field: texts of up to three characters name a layout, longer ones are
        // the failure message to look for.
        const char *expected;  // "500", "51", or the failure text
    };
    const std::vector<Case> cases = {{5, 0, 0, "500"}, {4, 5, 0, "500"}, {5, 1, 0, "51"}, {5, 3, 0, "51"},
                                     {6, 0, 0, "Recorder product version"}};
    for (const auto &c : cases) {
        // Every case writes the same file name, so the directory is emptied first.
        std::filesystem::remove_all(tmp_.path());
        std::filesystem::create_directories(tmp_.path());
        {
            auto f = segment(0, 1, c.major, c.minor, c.release);
            // The tables have to match the version announced in the file. Version 6 gets the old
            // tables, but it is rejected for its version.
            if (c.major == 5 && c.minor != 0) {
                publication_51(*f);
                user_table_51(*f);
            } else {
                f->create_publication_500();
                f->user_table_500("Square$x$dom");
            }
        }
        // Opening happens inside the lambda too, since an unsupported version may be refused at
        // any step. An empty text means that nothing was thrown.
        const std::string failure = failure_of([&] {
            auto reader = open();
            std::unique_ptr<qel::recording::storage::StorageStreamInfoReader> info(
                    reader->create_stream_info_reader(window()));
            // The factory returns the common base class, so the chosen layout is recognized by the
            // concrete type. A failed cast gives null, hence false.
            const bool is51 = dynamic_cast<qel::recording::legacy::LegacyStorageStreamInfoReader51Plus *>(info.get());
            const bool is500 = dynamic_cast<qel::recording::legacy::LegacyStorageStreamInfoReader500 *>(info.get());
            EXPECT_EQ(is51, std::string(c.expected) == "51") << c.major << "." << c.minor;
            EXPECT_EQ(is500, std::string(c.expected) == "500") << c.major << "." << c.minor;
        });
        if (std::string(c.expected).size() > 3)
            EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
        else
            EXPECT_EQ(failure, "") << c.major << "." << c.minor;
    }
}

TEST_F(LegacyReaderTest, RawSamplesBefore523AndDomainMismatch)
{
    {
        auto f = segment(0, 1, 5, 2, 2);
        publication_51(*f);
        const std::string table = user_table_51(*f, "x", 0);  // its own flag says not raw
        // Writes the eight bytes of the body without header. Reading x back as 42 shows that the
        // recorder version decides over the table's own flag; otherwise the bytes of id would be
        // taken for a header.
        row_51(*f, table, 10, 42, true);
    }
    auto reader = open();
    std::unique_ptr<StorageStreamReader> stream(reader->create_stream_reader(square(), window()));
    EXPECT_EQ(read_all(*stream, 1), (std::vector<int32_t>{42}));

    // Installed after the successful read, so the count below covers the failing request alone.
    LogCapture log;
    RecordingVerbosity verbosity(7);
    // "dom" is mapped to domain 0, so a request for domain 3 discards the only table, logs that,
    // and then fails for lack of a table.
    const std::string failure = failure_of([&] { reader->create_stream_reader(square(), window(3)); });
    EXPECT_NE(failure.find("No table was found in the DB for stream (Square) and configured domain ID (3)\n"),
              std::string::npos)
            << failure;
    EXPECT_EQ(log.count_containing("discarded for stream (Square)"), 1u);
}

TEST_F(LegacyReaderTest, PublicationsWithoutTimestampComeAllAtOnce)
{
    {
        auto a = segment(0, 2, 5, 1);
        publication_51(*a, false);
        user_table_51(*a);
        auto b = segment(1, 2, 5, 1);
        publication_51(*b, false);
        // No type name, no typecode and a state other than alive: this row must still be reported
        // next to Square.
        b->insert("DCPSPublication", {{"PublicationData_topic_name", std::string("Dead")},
                                      {"SampleInfo_instance_state", int64_t(2)}});
    }
    LogCapture log;
    RecordingVerbosity verbosity(7);
    auto reader = open();
    std::unique_ptr<qel::recording::storage::StorageStreamInfoReader> info(reader->create_stream_info_reader(window()));
    // Both files lack the column, yet the message is logged once, not once per file.
    EXPECT_EQ(log.count_containing("was not recorded for the DCPSPublication table"), 1u);
    SelectorState selector;
    selector.sample_state = 2;
    // An end time of 0 would hold back any publication with a later time. Without recorded times
    // there is nothing to compare, so both come in the first read.
    selector.end_time = at(0);
    std::vector<StreamInfo *> infos;
    info->read(infos, selector);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_STREQ(infos[0]->stream_name(), "Square");
    EXPECT_NE(infos[0]->type_info().type_representation, nullptr);
    // The loaned entries are given back before the vector is used again. The second read then
    // finds nothing, because the first took all publications.
    info->return_loan(infos);
    EXPECT_TRUE(info->finished());
    info->read(infos, selector);
    EXPECT_TRUE(infos.empty());
}

// ---- malformed rows ----

TEST_F(LegacyReaderTest, MalformedRowsGiveAClearErrorOrTheDocumentedResult)
{
    struct Case {
        const char *name;
        Row row;
        int32_t x;  // expected x of the single sample (0: left as initialized)
    };
    const std::string table = "Square$x$dom";
    // The first three rows give x = 0, even the one whose body holds 5 but whose valid_data is the
    // text "yes". The unreadable timestamp costs just the time: its sample still arrives with x =
    // 5.
    const std::vector<Case> cases = {
            {"NULLs", {{"reception_timestamp", std::string("1")}, {"valid_data", nullptr}, {"serialized_sample", nullptr}},
             0},
            {"text in integer columns",
             {{"reception_timestamp", std::string("1")},
              {"valid_data", std::string("yes")},
              {"instance_handle_0", std::string("abc")},
              {"serialized_sample", body(7, 5, true)}},
             0},
            {"garbage CDR", {{"reception_timestamp", std::string("1")}, {"valid_data", int64_t(1)}, {"serialized_sample", Bytes{1, 2, 3}}},
             0},
            {"timestamp not a number",
             {{"reception_timestamp", std::string("later")}, {"valid_data", int64_t(1)}, {"serialized_sample", body(7, 5, true)}},
             5},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(tmp_.path());
        std::filesystem::create_directories(tmp_.path());
        {
            auto f = segment(0, 1, 5, 0);
            f->create_publication_500();
            f->user_table_500(table);
            f->insert(table, c.row);
        }
        LogCapture log;
        auto reader = open();
        std::unique_ptr<StorageStreamReader> stream(reader->create_stream_reader(square(), window()));
        // Declared outside the lambda so that the values can be checked after failure_of returns.
        // Each case must give exactly one sample, so a bad row is neither dropped nor fatal.
        std::vector<int32_t> xs;
        EXPECT_EQ(failure_of([&] { xs = read_all(*stream, 1); }), "") << c.name;
        EXPECT_EQ(xs, (std::vector<int32_t>{c.x})) << c.name;
    }
    // GUID and vendor-id blobs of the wrong size in a 5.1+ discovery row; a stream without a type.
    {
        std::filesystem::remove_all(tmp_.path());
        std::filesystem::create_directories(tmp_.path());
        auto f = segment(0, 1, 5, 1);
        f->create_table_51("DCPSPublication", {"PublicationData_topic_name", "PublicationData_typecode",
                                               "PublicationData_virtual_guid", "PublicationData_rtps_vendor_id",
                                               "SampleInfo_instance_handle", "SampleInfo_reception_timestamp"});
        // The blobs miss their proper sizes in both directions: 40 bytes for a 16-byte GUID, 7 for
        // a 2-byte vendor id, 3 for a 16-byte handle. The three-byte typecode cannot be turned
        // into a type.
        f->insert("DCPSPublication", {{"PublicationData_topic_name", std::string("Square")},
                                      {"PublicationData_typecode", Bytes{9, 9, 9}},
                                      {"PublicationData_virtual_guid", Bytes(40, 1)},
                                      {"PublicationData_rtps_vendor_id", Bytes(7, 1)},
                                      {"SampleInfo_instance_handle", Bytes(3, 1)},
                                      {"SampleInfo_reception_timestamp", int64_t(1)}});
        user_table_51(*f);
    }
    LogCapture log;
    auto reader = open();
    std::unique_ptr<qel::recording::storage::StorageStreamInfoReader> info(reader->create_stream_info_reader(window()));
    SelectorState selector;
    selector.sample_state = 2;
    std::vector<StreamInfo *> infos;
    EXPECT_EQ(failure_of([&] { info->read(infos, selector); }), "");
    ASSERT_EQ(infos.size(), 1u);
    // The publication is still listed, with a null type. A caller must check for that, because
    // asking for a stream reader without a type fails, as shown next.
    EXPECT_EQ(infos[0]->type_info().type_representation, nullptr);
    StreamInfo untyped("Square", "Shape");
    EXPECT_NE(failure_of([&] { reader->create_stream_reader(untyped, window()); })
                      .find("dynamic data type support instance"),
              std::string::npos);
    info->return_loan(infos);
    {
        // The same malformed row must also pass through the copy into a current database.
        // property_.legacy was filled by the call to open above.
        qel::recording::legacy::DiscoveryChannel channel(property_.legacy, tmp_.path().string(), "copy.db");
        EXPECT_EQ(failure_of([&] { channel.copy_publication_table(); }), "");
    }
}

// ---- discovery copy ----

TEST_F(LegacyReaderTest, DiscoveryCopyReplacesTheTargetOnlyWhenEveryTableCopied)
{
    {
        auto f = segment(0, 1, 5, 0);
        f->create_publication_500();
        f->publication_500("Square", "Shape", 1, shape().bytes);
        // The last argument ends up in the valid_data column. With 0 here and the default 1 for
        // Square, the sum at the end is 1 over 2 rows.
        f->publication_500("Circle", "Shape", 2, shape().bytes, 0);
        f->create_table("DCPSParticipant", f->sample_info_columns_500(false));  // lacks the participant columns
    }
    // Called just to fill property_.legacy; the reader it returns is dropped at once.
    open();
    const std::filesystem::path out = tmp_.path() / "out";
    // The target gets a directory of its own, so the listing below shows its files and none of the
    // recording's.
    std::filesystem::create_directories(out);
    qel::recording::sqlite::SQLiteDiscoveryFile target(qel::recording::storage::filesets::WRITE,
                                                        qel::recording::config::OVERWRITE);
    target.database_path(out.string());
    // A table the copy does not know. It tells old content from new: still present after a failed
    // copy, gone after a successful one.
    target.connection().exec("CREATE TABLE Keep(x); INSERT INTO Keep VALUES (1)");
    const std::string failure = failure_of([&] { qel::recording::legacy::copy_legacy_discovery(property_.legacy, target); });
    EXPECT_NE(failure.find("could not be prepared in any of the connections"), std::string::npos) << failure;
    EXPECT_TRUE(target.connection().table_exists("Keep"));
    // A failed copy must leave no intermediate file behind in the target directory either.
    for (const auto &entry : std::filesystem::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".legacy-discovery"), std::string::npos);

    // Without the broken table the copy goes through and replaces the content.
    {
        // The block closes this second connection to the recording before the copy opens the file
        // again.
        LegacyFile f(tmp_.file("rec0_0"));
        f.exec("DROP TABLE DCPSParticipant");
    }
    ASSERT_EQ(failure_of([&] { qel::recording::legacy::copy_legacy_discovery(property_.legacy, target); }), "");
    EXPECT_FALSE(target.connection().table_exists("Keep"));
    EXPECT_TRUE(target.connection().table_exists("DCPSPublication"));
    // The recording has no subscription table. That is no error, in contrast to a table with
    // missing columns, and no empty table is created for it.
    EXPECT_FALSE(target.connection().table_exists("DCPSSubscription"));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(target.connection().database(),
                                 "SELECT count(*), sum(SampleInfo_valid_data) FROM DCPSPublication", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), 2);
    EXPECT_EQ(sqlite3_column_int64(st, 1), 1);
    // SQLite does not fully close a connection that still has open statements, so this comes
    // before target is destroyed.
    sqlite3_finalize(st);
}

}  // namespace
