// The column model of 5.1+ recordings on generated tables: which columns each table gets, the
// serialized samples with their separate endianness, the discovery texts and the stream
// descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legacy_columns.hpp"
#include "legacy_fixtures.hpp"
#include "legacy_types.hpp"
#include "log_capture.hpp"
#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/TypeDeserializer.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/types/typeobject.h"

using namespace legacy_fixture;
using namespace legacy_types;
using legacy_columns::names;
using qel::recording::config::RECEPTION_TIMESTAMP;
using qel::recording::config::SOURCE_TIMESTAMP;
using qel::recording::legacy::FieldProvider51Plus;
using qel::recording::legacy::FieldValueProvider51Plus;
using qel::recording::legacy::LegacyFileSet;
using qel::recording::legacy::TypeDeserializer;
using qel::recording::storage::EStorageFormat;
using qel::routing::StreamInfo;
using testsupport::failure_of;
using Bytes = std::vector<unsigned char>;

namespace {

// The table in the file, the stream description and the deserializer are all given this one name,
// so they refer to the same table.
const std::string TABLE = "Topic$x$dom";

// The first list is taken by value, so the caller's list stays as it was and nested calls can
// append to a temporary.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// struct Pos { long x; double y; } and a stream description of it.
struct PosStream {
    // The stream keeps the bare pointer to the type, so the type has to live as long as the
    // stream. Holding both in one object, next to the helper that built the type, takes care of
    // that.
    PosStream() : stream(TABLE, "Pos")
    {
        type = t.structure("Pos", {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_double}});
        stream.type_info().type_representation = type;
    }
    // A sample's serialized bytes without their 4-byte header.
    Bytes payload(DDS_Long x, double y, bool big_endian) const
    {
        // Fills a sample and serializes it in two calls, the first for the size and the second for
        // the bytes. For x = 0x01020304 the result starts with 01 02 03 04 in big-endian order and
        // with 04 03 02 01 in little-endian order.
        Sample s(type);
        DDS_DynamicData_set_long(s.data, "x", 0, x);
        DDS_DynamicData_set_double(s.data, "y", 0, y);
        DDS_UnsignedLong length = 0;
        // With a null buffer the call writes no data and sets the length, which then sizes the
        // buffer.
        DDS_DynamicData_to_cdr_buffer_ex(s.data, nullptr, &length, DDS_XCDR_DATA_REPRESENTATION, big_endian);
        std::vector<char> buffer(length);
        EXPECT_EQ(DDS_DynamicData_to_cdr_buffer_ex(s.data, buffer.data(), &length, DDS_XCDR_DATA_REPRESENTATION, big_endian),
                  DDS_RETCODE_OK);
        // The header is what names the byte order. Without it the reader has to learn the order
        // from elsewhere, which is the job of the endianness column.
        return Bytes(buffer.begin() + 4, buffer.begin() + length);
    }
    // The type's serialized type code.
    Bytes typecode() const
    {
        // Two calls again: the null buffer yields the length, and the second call fills a vector
        // of that size.
        DDS_UnsignedLong length = 0;
        QELCdrTypeCode_serialize(type, nullptr, &length);
        Bytes bytes(length);
        QELCdrTypeCode_serialize(type, reinterpret_cast<char *>(bytes.data()), &length);
        return bytes;
    }
    Types t;
    DDS_TypeCode *type;
    StreamInfo stream;
};

class LegacyColumnModel51Test : public legacy_columns::LegacyRecordingTest {
protected:
    // Takes the provider instead of its field list. This overload hides the base one, so the call
    // inside has to name the base class; unqualified, it would find just this function and not
    // compile.
    void apply(const std::string &table, const FieldProvider51Plus &provider, int row, DDS_SampleInfo &info, void *sample)
    {
        LegacyRecordingTest::apply(table, provider.fields(), row, info, sample);
    }
};

// The table must hold the timestamp that the replay order sorts by, otherwise constructing the
// provider throws. The cases pair each of the two timestamp columns with each order, so two
// constructions fail and two succeed.
TEST_F(LegacyColumnModel51Test, UserDataTablesNeedTheTimestampOfTheSampleOrder)
{
    PosStream pos;
    const std::vector<std::string> trailing = trailing_sample_info_51();
    struct Case {
        std::vector<std::string> leading;
        qel::recording::config::SampleOrder order;
        const char *failure;
    } cases[] = {
            {{"SampleInfo_source_timestamp", "SampleInfo_valid_data"}, RECEPTION_TIMESTAMP,
             "reception timestamp field not found, replaying by reception timestamp is not available"},
            {{"SampleInfo_source_timestamp", "SampleInfo_valid_data"}, SOURCE_TIMESTAMP, nullptr},
            {{"SampleInfo_reception_timestamp"}, SOURCE_TIMESTAMP,
             "source timestamp field not found, replaying by source timestamp is not available"},
            {{"SampleInfo_reception_timestamp"}, RECEPTION_TIMESTAMP, nullptr},
    };
    for (const auto &c : cases) {
        // Each call destroys the file set of the previous one, so the deserializer and the
        // provider are local to the loop body and are gone before the next recording is made. The
        // table has no qel_serialized_endian column on purpose, so that the name check below can
        // show it is listed anyway.
        LegacyFileSet &set = recording({{TABLE, concat(concat(c.leading, {"qel_serialized_sample"}), trailing), {}}});
        TypeDeserializer deserializer(EStorageFormat::XCDR(), pos.type, TABLE, set.schema_cache);
        std::unique_ptr<FieldProvider51Plus> provider;
        // Returns the message of the exception, or an empty string if the construction went
        // through.
        const std::string failure = failure_of([&] {
            provider = std::make_unique<FieldProvider51Plus>(pos.stream, EStorageFormat::XCDR(), deserializer, set, false,
                                                             c.order);
        });
        if (c.failure != nullptr) {
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            // The constructor threw, so the provider is still null and its fields cannot be looked
            // at.
            continue;
        }
        // An unexpected failure has to stop the test here, because the next checks dereference the
        // provider.
        ASSERT_EQ(failure, "");
        // Both serialized-sample columns are listed, present in the table or not.
        EXPECT_EQ(names(provider->fields()),
                  concat(concat(c.leading, {"qel_serialized_endian", "qel_serialized_sample"}), trailing));
        EXPECT_FALSE(provider->keyed());
    }
}

// One provider reads all rows in turn, since the byte order it learned from one row carries over
// to a row whose endianness is NULL. The rows therefore have to be applied in the order in which
// they were inserted.
TEST_F(LegacyColumnModel51Test, SerializedSamplesTakeTheirByteOrderFromTheEndiannessColumn)
{
    PosStream pos;
    // All four bytes of x differ, so reading them in the wrong order gives 0x04030201 and the
    // mistake cannot go unnoticed.
    const Bytes big = pos.payload(0x01020304, 1.5, true);
    const Bytes little = pos.payload(0x01020304, 1.5, false);
    std::vector<Row> rows;
    struct Case {
        std::optional<int64_t> endian;  // none: NULL
        // Tells which of the two payloads is stored, independently of what the endianness column
        // claims.
        bool big_endian_bytes;
        // False where the column contradicts the stored bytes: they are then decoded in the wrong
        // order and the values must come out different.
        bool decodes_as_written;
    } cases[] = {{0, true, true}, {2, true, true}, {1, false, true}, {3, false, true}, {7, false, true},
                 {std::nullopt, false, true},  // a NULL endianness keeps the previous row's (7)
                 {1, true, false}, {0, false, false}};
    // Case i becomes row i, which lets the loop below count rows alongside the cases. The codes 0
    // and 2 are read as big-endian, and 1, 3 and 7 as little-endian.
    for (const auto &c : cases)
        rows.push_back({{"SampleInfo_reception_timestamp", int64_t(1)},
                        {"SampleInfo_valid_data", int64_t(1)},
                        {"qel_serialized_endian", c.endian ? Value(*c.endian) : Value(nullptr)},
                        {"qel_serialized_sample", c.big_endian_bytes ? big : little}});
    // The bytes and their endianness match here, so they could be decoded. Just the cleared
    // valid-data flag keeps them out of the sample.
    rows.push_back({{"SampleInfo_reception_timestamp", int64_t(1)},
                    {"SampleInfo_valid_data", int64_t(0)},
                    {"qel_serialized_endian", int64_t(1)},
                    {"qel_serialized_sample", little}});
    // The column order matters: valid data and endianness come before the sample, so both are
    // known by the time the sample's bytes are handed over.
    LegacyFileSet &set = recording({{TABLE,
                                     {"SampleInfo_reception_timestamp", "SampleInfo_valid_data", "qel_serialized_endian",
                                      "qel_serialized_sample"},
                                     rows}});
    TypeDeserializer deserializer(EStorageFormat::XCDR(), pos.type, TABLE, set.schema_cache);
    // The flag set to true selects raw samples, stored without their header. The sample column is
    // then a BLOB, as the next check confirms.
    FieldProvider51Plus provider(pos.stream, EStorageFormat::XCDR(), deserializer, set, true, RECEPTION_TIMESTAMP);
    ASSERT_EQ(provider.fields()[3]->kind(), qel::recording::storage::BLOB);
    Sample expected(pos.type);
    DDS_DynamicData_set_long(expected.data, "x", 0, 0x01020304);
    DDS_DynamicData_set_double(expected.data, "y", 0, 1.5);
    int row = 0;
    for (const auto &c : cases) {
        // A new sample and a new info for each row, so that nothing decoded from an earlier row
        // can make a later one pass.
        Sample sample(pos.type);
        DDS_SampleInfo info;
        DDS_SampleInfo_initialize(&info);
        apply(TABLE, provider, row, info, sample.data);
        // The conditional turns the helper's result into a plain bool, so that it can also be
        // compared with an expected mismatch.
        EXPECT_EQ(same_as_cdr_round_trip(sample.data, expected.data) ? true : false, c.decodes_as_written) << "row " << row;
        ++row;
    }
    // No valid data: the sample stays as it was.
    Sample sample(pos.type);
    // The counter has passed the eight cases and now points at the extra row, index 8. An
    // untouched sample of the same type serves as the reference for that row.
    Sample fresh(pos.type);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    apply(TABLE, provider, row, info, sample.data);
    EXPECT_FALSE(info.valid_data);
    EXPECT_TRUE(DDS_DynamicData_equal(sample.data, fresh.data));
}

// The same table is read by two providers: one takes samples with their header, the other takes
// raw ones. The first row suits the former, and the second row, with three bytes, is too short to
// hold the type.
TEST_F(LegacyColumnModel51Test, SerializedSamplesWithHeaderAndGarbageBytes)
{
    PosStream pos;
    // This CDR header announces little-endian data, which is why the little-endian payload is
    // appended to it. The rows set no endianness, so the header is the one place that tells it.
    Bytes with_header = {0x00, 0x01, 0x00, 0x00};
    const Bytes little = pos.payload(7, 2.0, false);
    with_header.insert(with_header.end(), little.begin(), little.end());
    const std::vector<std::string> columns = {"SampleInfo_reception_timestamp", "SampleInfo_valid_data",
                                              "qel_serialized_endian", "qel_serialized_sample"};
    LegacyFileSet &set = recording({{TABLE, columns,
                                     {{{"SampleInfo_valid_data", int64_t(1)}, {"qel_serialized_sample", with_header}},
                                      {{"SampleInfo_valid_data", int64_t(1)}, {"qel_serialized_sample", Bytes{1, 2, 3}}}}}});
    TypeDeserializer deserializer(EStorageFormat::XCDR(), pos.type, TABLE, set.schema_cache);
    // Not raw: the stored bytes carry their header and are lent to the shared decoder.
    FieldProvider51Plus provider(pos.stream, EStorageFormat::XCDR(), deserializer, set, false, RECEPTION_TIMESTAMP);
    // The flag alone changes the kind of the column: LOCKED_BLOB here, BLOB for a raw provider.
    ASSERT_EQ(provider.fields()[3]->kind(), qel::recording::storage::LOCKED_BLOB);
    Sample sample(pos.type);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    apply(TABLE, provider, 0, info, sample.data);
    Sample expected(pos.type);
    DDS_DynamicData_set_long(expected.data, "x", 0, 7);
    DDS_DynamicData_set_double(expected.data, "y", 0, 2.0);
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));

    // Raw and garbage: an error is logged and the row goes on.
    FieldProvider51Plus raw(pos.stream, EStorageFormat::XCDR(), deserializer, set, true, RECEPTION_TIMESTAMP);
    // The capture has to exist before the row is applied, or the message would be missed.
    LogCapture log;
    Sample garbage(pos.type);
    apply(TABLE, raw, 1, info, garbage.data);
    // Exactly one message is expected, and the call above must return without throwing.
    EXPECT_EQ(log.count_containing("set buffer in DynamicData serialized sample"), 1u);
}

// The type has members x and y but the table has a column for x alone. The provider must list x,
// leave out y and keep the order of the table's columns.
TEST_F(LegacyColumnModel51Test, DeserializedTablesTakeTheMemberColumnsTheTableHas)
{
    PosStream pos;
    const std::vector<std::string> columns = concat({"SampleInfo_reception_timestamp", "x"}, trailing_sample_info_51());
    LegacyFileSet &set = recording({{TABLE, columns,
                                     {{{"SampleInfo_reception_timestamp", int64_t(5)}, {"x", int64_t(12)}}}}});
    TypeDeserializer deserializer(EStorageFormat::DESERIALIZED(), pos.type, TABLE, set.schema_cache);
    FieldProvider51Plus provider(pos.stream, EStorageFormat::DESERIALIZED(), deserializer, set, false, RECEPTION_TIMESTAMP);
    EXPECT_EQ(names(provider.fields()), columns);
    // The fields are shared pointers, so this compares addresses. Index 1 is x, after the
    // timestamp, and x is also the first field of the deserializer.
    EXPECT_EQ(provider.fields()[1], deserializer.fields()[0]);  // shared, not rebuilt
    Sample sample(pos.type);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    // The row stores no value for the valid-data flag, so it is set by hand before the row is
    // applied.
    info.valid_data = DDS_BOOLEAN_TRUE;
    apply(TABLE, provider, 0, info, sample.data);
    EXPECT_EQ(info.reception_timestamp.sec, 0);
    // The stored integer counts nanoseconds: 5 becomes 0 seconds and 5 nanoseconds.
    EXPECT_EQ(info.reception_timestamp.nanosec, 5u);
    Sample expected(pos.type);
    // The value of y is left at its default, as no column supplies it.
    DDS_DynamicData_set_long(expected.data, "x", 0, 12);
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
}

// Without a stream description, the name of the table decides which columns are looked for, and
// those missing from the table are dropped without an error.
TEST_F(LegacyColumnModel51Test, DiscoveryTablesListTheColumnsTheyHave)
{
    LegacyFileSet &set = recording({{"DCPSParticipant", participant_columns_51(), {}},
                                    {"DCPSPublication", publication_columns_51(), {}},
                                    {"DCPSSubscription", {"unrelated"}, {}},
                                    {"Other", publication_columns_51(), {}}});
    EXPECT_EQ(names(FieldProvider51Plus("DCPSParticipant", set).fields()), participant_columns_51());
    EXPECT_EQ(names(FieldProvider51Plus("DCPSPublication", set).fields()), publication_columns_51());
    // The table is known but has none of the expected columns, so the list is empty.
    EXPECT_TRUE(FieldProvider51Plus("DCPSSubscription", set).fields().empty());
    // The columns are those of a publication table, yet the unknown name leaves the list empty.
    EXPECT_TRUE(FieldProvider51Plus("Other", set).fields().empty());
    // This replaces the file set of the first recording, so the earlier reference must not be used
    // from here on.
    LegacyFileSet &full = recording({{"DCPSSubscription", subscription_columns_51(), {}}});
    EXPECT_EQ(names(FieldProvider51Plus("DCPSSubscription", full).fields()), subscription_columns_51());
}

// Applies one row through the column setters and reads the result from the DDS structure. Columns
// the row leaves out are NULL and skipped, so their members keep the values set by the
// initialization.
TEST_F(LegacyColumnModel51Test, APublicationRowBecomesBuiltinTopicData)
{
    PosStream pos;
    const Bytes typecode = pos.typecode();
    LegacyFileSet &set = recording({{"DCPSPublication", publication_columns_51(),
                                     {{{"SampleInfo_valid_data", int64_t(1)},
                                       {"PublicationData_topic_name", std::string("Pos")},
                                       {"PublicationData_typecode", typecode},
                                       {"PublicationData_key_0", int64_t(0x100000001)},
                                       {"PublicationData_key_3", int64_t(4)},
                                       {"PublicationData_publisher_key_2", int64_t(-1)},
                                       {"PublicationData_partition", std::string("a;b;")},
                                       {"PublicationData_property", std::string("nameX,valueX,1;")}}}}});
    FieldProvider51Plus provider("DCPSPublication", set);
    DDS_PublicationBuiltinTopicData data;
    // The setters write into strings and sequences of the structure, so it has to be initialized
    // before the row is applied and finalized afterwards.
    DDS_PublicationBuiltinTopicData_initialize(&data);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    apply("DCPSPublication", provider, 0, info, &data);
    EXPECT_STREQ(data.topic_name, "Pos");
    EXPECT_NE(data.type, nullptr);
    // Keys are stored as 64-bit integers but keep their low 32 bits: 0x100000001 becomes 1, and -1
    // becomes 0xFFFFFFFF below.
    EXPECT_EQ(data.key.value[0], 1u);
    EXPECT_EQ(data.key.value[3], 4u);
    EXPECT_EQ(data.publisher_key.value[2], 0xFFFFFFFFu);
    ASSERT_EQ(DDS_StringSeq_get_length(&data.partition.name), 2);
    // The stored name is nameX, but the lookup uses name, because the character before the comma
    // is dropped.
    const DDS_Property_t *property = DDS_PropertyQosPolicyHelper_lookup_property(&data.property, "name");
    ASSERT_NE(property, nullptr);
    EXPECT_STREQ(property->value, "value");
    DDS_PublicationBuiltinTopicData_finalize(&data);
}

// ---- texts of the discovery tables ----

class LegacyDiscoveryTexts : public ::testing::Test {
protected:
    // These tests pass texts straight to the setters, without a file or a table, so a null type is
    // enough for the provider.
    LegacyDiscoveryTexts() : values(&DDS_g_tc_null, EStorageFormat::DESERIALIZED())
    {
        DDS_SampleInfo_initialize(&info);
        DDS_ParticipantBuiltinTopicData_initialize(&participant);
        DDS_PublicationBuiltinTopicData_initialize(&publication);
        DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    }
    // The tests that finalize a structure between cases initialize it again at once, so the
    // structures are in an initialized state when this runs.
    ~LegacyDiscoveryTexts() override
    {
        DDS_ParticipantBuiltinTopicData_finalize(&participant);
        DDS_PublicationBuiltinTopicData_finalize(&publication);
        DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
    }
    // Copies the sequence into a vector, so that it can be compared with a list in one check; an
    // empty sequence gives an empty vector. The cast is needed because the accessor takes a
    // non-const sequence, though it is just read here.
    static std::vector<std::string> strings(const DDS_StringSeq &seq)
    {
        std::vector<std::string> result;
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&seq); ++i)
            result.push_back(*DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&seq), i));
        return result;
    }

    FieldValueProvider51Plus values;
    DDS_SampleInfo info;
    DDS_ParticipantBuiltinTopicData participant;
    DDS_PublicationBuiltinTopicData publication;
    DDS_SubscriptionBuiltinTopicData subscription;
};

// A semicolon ends a name, and text after the last one is ignored. So a;b yields just a, abc
// yields nothing, and a lone semicolon yields one empty name.
TEST_F(LegacyDiscoveryTexts, PartitionNamesAreTakenWhenASemicolonFollows)
{
    struct Case {
        const char *text;
        std::vector<std::string> names;
    } cases[] = {{"a;b;", {"a", "b"}}, {"a;b", {"a"}}, {";", {""}}, {"a;;c;", {"a", "", "c"}}, {"abc", {}}};
    for (const auto &c : cases) {
        // Starts each case from an empty sequence, so the names of the previous text cannot show
        // up in this one.
        DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
        DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
        values.set_subscriptiondata_partition(info, &subscription, c.text, nullptr);
        EXPECT_EQ(strings(subscription.partition.name), c.names) << c.text;
    }
    values.set_publicationdata_partition(info, &publication, "p;", nullptr);
    // The name p from the line before must survive an empty text.
    values.set_publicationdata_partition(info, &publication, "", nullptr);  // changes nothing
    EXPECT_EQ(strings(publication.partition.name), std::vector<std::string>{"p"});
}

// Each property is a name, a value and a flag, separated by commas and ended by a semicolon, which
// the last one may lack. The flag must be a number: the word yes and a number too large to
// represent both give false, while 257 gives exactly DDS_BOOLEAN_TRUE.
TEST_F(LegacyDiscoveryTexts, PropertiesLoseTheCharacterBeforeEachCommaAndReadTheirFlag)
{
    struct Case {
        const char *text;
        const char *name;
        const char *value;
        DDS_Boolean propagate;
    } cases[] = {{"nameX,valueX,1;", "name", "value", DDS_BOOLEAN_TRUE},
                 {"nameX,valueX,1", "name", "value", DDS_BOOLEAN_TRUE},
                 {"nameX,valueX,yes;", "name", "value", DDS_BOOLEAN_FALSE},
                 {"nameX,valueX,99999999999999999999999;", "name", "value", DDS_BOOLEAN_FALSE},
                 {"nameX,valueX,257;", "name", "value", DDS_BOOLEAN_TRUE}};
    for (const auto &c : cases) {
        DDS_ParticipantBuiltinTopicData_finalize(&participant);
        DDS_ParticipantBuiltinTopicData_initialize(&participant);
        values.set_participantdata_property(info, &participant, c.text, nullptr);
        // The lookup goes by the shortened name, so it returns null if the character before the
        // comma was kept. The next check stops the test then, before the pointer is used.
        const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&participant.property, c.name);
        ASSERT_NE(p, nullptr) << c.text;
        EXPECT_STREQ(p->value, c.value) << c.text;
        EXPECT_EQ(p->propagate, c.propagate) << c.text;
    }
    // Two properties in one text: each semicolon starts a new one, and the earlier one is kept.
    values.set_subscriptiondata_property(info, &subscription, "aX,1X,0;bX,2X,1;", nullptr);
    EXPECT_EQ(DDS_PropertySeq_get_length(&subscription.property.value), 2);
}

// Each item is a class id and a maximum message size. The items are read from the sequence's
// buffer directly, so the length is asserted first to keep the indices in range.
TEST_F(LegacyDiscoveryTexts, TransportInfoItems)
{
    values.set_participantdata_transport_info(info, &participant, "1,65536;16,9000;", nullptr);
    ASSERT_EQ(DDS_TransportInfoSeq_get_length(&participant.transport_info), 2);
    const DDS_TransportInfo_t *items = participant.transport_info._contiguous_buffer;
    EXPECT_EQ(items[0].class_id, 1);
    EXPECT_EQ(items[0].message_size_max, 65536);
    EXPECT_EQ(items[1].class_id, 16);
    EXPECT_EQ(items[1].message_size_max, 9000);
    DDS_ParticipantBuiltinTopicData_finalize(&participant);
    DDS_ParticipantBuiltinTopicData_initialize(&participant);
    // An item without a closing semicolon still counts. Its id is no number and its size, 2 to the
    // power of 32, does not fit in 32 bits, so both become 0.
    values.set_participantdata_transport_info(info, &participant, "x,4294967296", nullptr);
    ASSERT_EQ(DDS_TransportInfoSeq_get_length(&participant.transport_info), 1);
    EXPECT_EQ(participant.transport_info._contiguous_buffer[0].class_id, 0);
    EXPECT_EQ(participant.transport_info._contiguous_buffer[0].message_size_max, 0);
}

// The text is a list of key=value pairs, and a comma inside a value cuts it short: a IN (1,2) is
// read as a IN (1. A parameter counts only if a comma follows it, so [x,y,] gives x and y but
// [x,y] gives just x. Keys that are absent leave empty values.
TEST_F(LegacyDiscoveryTexts, ContentFilterValuesEndAtTheirFirstComma)
{
    struct Case {
        const char *text;
        const char *expression;
        std::vector<std::string> parameters;
    } cases[] = {
            {"cft=F,related=T,class=SQL,expression=x > %0,parameters=[x,y,]", "x > %0", {"x", "y"}},
            {"cft=F,related=T,class=SQL,expression=x > %0,parameters=[x,y]", "x > %0", {"x"}},
            {"cft=F,related=T,class=SQL,expression=a IN (1,2),parameters=[]", "a IN (1", {}},
            {"cft=F", "", {}},
    };
    for (const auto &c : cases) {
        DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
        DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
        values.set_subscriptiondata_content_filter_property(info, &subscription, c.text, nullptr);
        // Refers to the structure's own data, so the checks have to come before the next case
        // finalizes it.
        const DDS_ContentFilterProperty_t &filter = subscription.content_filter_property;
        EXPECT_STREQ(filter.content_filtered_topic_name, "F") << c.text;
        EXPECT_STREQ(filter.filter_expression, c.expression) << c.text;
        EXPECT_EQ(strings(filter.expression_parameters), c.parameters) << c.text;
    }
}

// The same type is stored once as a type code and once as a type object, and both setters must
// turn their bytes into an equal DDS_TypeCode in the stream description. Broken bytes must throw
// and name the kind of data that failed.
TEST_F(LegacyDiscoveryTexts, StreamDescriptionsGetADecodedType)
{
    PosStream pos;
    const Bytes typecode = pos.typecode();
    DDS_TypeObject *object = DDS_TypeObject_create_from_typecode(pos.type);
    Bytes typeobject(DDS_TypeObject_get_serialized_size(object));
    // The length goes in as the size of the buffer and is passed by address, so the call can
    // change it.
    DDS_UnsignedLong object_length = static_cast<DDS_UnsignedLong>(typeobject.size());
    DDS_TypeObject_serialize(object, reinterpret_cast<char *>(typeobject.data()), &object_length);
    // The serialized bytes are in the vector by now, so the object is no longer needed.
    DDS_TypeObject_delete(object);

    StreamInfo stream("", "");
    values.set_streaminfo_publication_topic_name(info, &stream, "Pos", nullptr);
    values.set_streaminfo_publication_type_name(info, &stream, "PosType", nullptr);
    EXPECT_STREQ(stream.stream_name(), "Pos");
    EXPECT_STREQ(stream.type_info().type_name(), "PosType");
    // An empty value is accepted without an error and leaves the stream without a type.
    values.set_streaminfo_publication_type_code(info, &stream, {}, nullptr);
    EXPECT_EQ(stream.type_info().type_representation, nullptr);
    // One vector is const and the other is not, so the cast gives both pointers the same type, as
    // the list requires.
    for (const Bytes *stored : {&typecode, static_cast<const Bytes *>(&typeobject)}) {
        // The address tells which vector this is, and thereby which setter has to decode it.
        if (stored == &typecode) values.set_streaminfo_publication_type_code(info, &stream, *stored, nullptr);
        else values.set_streaminfo_publication_type_object(info, &stream, *stored, nullptr);
        const auto *decoded = static_cast<const DDS_TypeCode *>(stream.type_info().type_representation);
        ASSERT_NE(decoded, nullptr);
        // The decoded type must be a separate object with equal content, not the original pointer.
        EXPECT_NE(decoded, pos.type);
        EXPECT_TRUE(DDS_TypeCode_equal(decoded, pos.type, nullptr));
    }
    EXPECT_NE(failure_of([&] { values.set_streaminfo_publication_type_code(info, &stream, {1, 2, 3}, nullptr); })
                      .find("TypeCode from serialized type code"),
              std::string::npos);
    EXPECT_NE(failure_of([&] { values.set_streaminfo_publication_type_object(info, &stream, {1, 2, 3}, nullptr); })
                      .find("TypeObject from serialized buffer"),
              std::string::npos);
    // The decoded type is destroyed by hand, and the pointer is cleared so that the stream does
    // not go on holding freed memory.
    QELCdrTypeCode_destroyTypeCode(static_cast<DDS_TypeCode *>(stream.type_info().type_representation));
    stream.type_info().type_representation = nullptr;
}

}  // namespace
