// Samples of legacy tables stored one column per member, rebuilt from generated SQLite tables and
// compared with samples encoded and decoded by the platform's CDR.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legacy_columns.hpp"
#include "legacy_fixtures.hpp"
#include "legacy_types.hpp"
#include "log_capture.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/TypeDeserializer.hpp"
#include "testsupport/testsupport.h"

using namespace legacy_fixture;
using namespace legacy_types;
using legacy_columns::names;
using qel::recording::legacy::LegacyFileSet;
using qel::recording::legacy::TypeDeserializer;
using qel::recording::storage::EStorageFormat;
using qel::recording::storage::FieldValueKind;

namespace {

// Name of the single table that deserializer() writes and rebuild() reads back; the two must agree
// on it.
const std::string TABLE = "Topic$x$dom";

class LegacyTypeDeserializerTest : public legacy_columns::LegacyRecordingTest {
protected:
    // Writes a recording whose table has exactly the given columns and rows, then builds the
    // deserializer from the type and that recording's schema cache. The rows are not touched here;
    // rebuild() reads them later through the fields.
    std::unique_ptr<TypeDeserializer> deserializer(const DDS_TypeCode *type, const std::vector<std::string> &columns,
                                                   const std::vector<Row> &rows = {})
    {
        LegacyFileSet &set = recording({{TABLE, columns, rows}});
        // The table name given is a temporary: the deserializer keeps its own copy.
        return std::make_unique<TypeDeserializer>(EStorageFormat::DESERIALIZED(), type, std::string(TABLE),
                                                  set.schema_cache);
    }
    // Row `row` applied to a fresh sample of the type.
    void rebuild(const TypeDeserializer &d, const Sample &sample, int row = 0)
    {
        // The sample info is only a local companion to the row and is dropped afterwards; callers
        // look at the sample data alone.
        DDS_SampleInfo info;
        DDS_SampleInfo_initialize(&info);
        info.valid_data = DDS_BOOLEAN_TRUE;
        apply(TABLE, d.fields(), row, info, sample.data);
    }
};

// Shows how a type flattens into columns. A nested member joins its path with '$', a sequence gets
// a length column followed by one column per element up to its bound, an array gets only its
// elements, and a union puts its discriminator '_d' before its members.
TEST_F(LegacyTypeDeserializerTest, ColumnNamesFollowTheMemberPathsInDeclarationOrder)
{
    Types t;
    const DDS_TypeCode *type = t.structure(
            "T", {{"pos", t.structure("Pt", {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_long}})},
                  {"samples", t.sequence(&DDS_g_tc_long, 2)}, {"grid", t.array(&DDS_g_tc_long, {2})},
                  {"u", t.union_of("U", {{"v", &DDS_g_tc_long}})}, {"name", t.string(8)}, {"f", &DDS_g_tc_float}});
    const std::vector<std::string> columns = {"pos$x", "pos$y", "samples$length", "samples[0]", "samples[1]",
                                              "grid[0]", "grid[1]", "u$_d", "u$v", "name", "f"};
    auto d = deserializer(type, columns);
    EXPECT_EQ(d->table_name(), TABLE);
    EXPECT_EQ(names(d->fields()), columns);
    for (const auto &field : d->fields()) {
        // Lengths, the discriminator and the long members are all read as 64-bit integers, and a
        // float is read as a double, so narrowing to the member's own type is left to the
        // rebuilding step.
        const FieldValueKind expected = field->name() == "name" ? qel::recording::storage::STRING
                                        : field->name() == "f"  ? qel::recording::storage::DOUBLE
                                                                : qel::recording::storage::INT64;
        EXPECT_EQ(field->kind(), expected) << field->name();
    }
    // Any other storage format has nothing to rebuild.
    TypeDeserializer serialized(EStorageFormat::XCDR(), type, TABLE, set_->schema_cache);
    EXPECT_TRUE(serialized.fields().empty());
    EXPECT_TRUE(serialized.members().empty());
}

// The type is the same in both halves and only the table differs. A column called 'data' without
// an index means the elements are packed in one blob; indexed columns mean one value each. The
// choice therefore follows the table and cannot be made from the type alone.
TEST_F(LegacyTypeDeserializerTest, ACollectionColumnMakesItsKindCompactForTheTable)
{
    Types t;
    const DDS_TypeCode *type = t.structure("T", {{"data", t.sequence(&DDS_g_tc_octet, 64)}});
    {
        auto d = deserializer(type, {"data$length", "data"});
        EXPECT_EQ(d->compact_modes(), qel::recording::legacy::DRT_COMPACT_OCTET_SEQUENCE);
        EXPECT_EQ(names(d->fields()), (std::vector<std::string>{"data$length", "data"}));
        // The length column stays an ordinary integer field in the compact form; only the elements
        // move into the blob.
        EXPECT_EQ(d->fields()[0]->kind(), qel::recording::storage::INT64);
        EXPECT_EQ(d->fields()[1]->kind(), qel::recording::storage::LOCKED_BLOB);
    }
    // The expanded form needs 65 columns, the length and data[0] to data[63]. No compact flag may
    // be set for it.
    std::vector<std::string> columns = {"data$length"};
    for (int i = 0; i < 64; ++i) columns.push_back("data[" + std::to_string(i) + "]");
    auto d = deserializer(type, columns);
    EXPECT_EQ(d->compact_modes(), 0);
    EXPECT_EQ(names(d->fields()), columns);
}

// Fills one row with values in the form SQLite holds them and compares the result with a sample
// set through the typed setters, so each conversion has to end in the same member value.
TEST_F(LegacyTypeDeserializerTest, RowsRebuildTheSampleMemberByMember)
{
    Types t;
    const DDS_TypeCode *type = t.structure(
            "T", {{"a", &DDS_g_tc_short}, {"f", &DDS_g_tc_float}, {"d", &DDS_g_tc_double}, {"name", t.string(16)},
                  {"w", t.wstring(8)}, {"big", &DDS_g_tc_ulonglong}, {"flag", &DDS_g_tc_boolean},
                  {"data", t.sequence(&DDS_g_tc_octet, 8)}, {"u", t.union_of("U", {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_long}})}});
    // The element columns of 'data' come after those of the union, unlike in the type, so columns
    // have to be matched by name and not by position. The union member 'x' has no column at all.
    std::vector<std::string> columns = {"a", "f", "d", "name", "w", "big", "flag", "data$length", "u$_d", "u$y"};
    for (int i = 0; i < 8; ++i) columns.push_back("data[" + std::to_string(i) + "]");
    // Floating-point values are given as text. The -1 for 'big' carries the same 64 bits as the
    // largest unsigned value, which is what the expected sample holds. 'data$length' is 3, so
    // data[3] to data[7] get no value and must not appear in the sequence.
    const Row row = {{"a", int64_t(-3)},
                     {"f", std::string("0.1")},
                     {"d", std::string("2.5")},
                     {"name", std::string("sensor")},
                     {"w", std::string("wide")},
                     {"big", int64_t(-1)},
                     {"flag", int64_t(1)},
                     {"data$length", int64_t(3)},
                     {"data[0]", int64_t(7)},
                     {"data[1]", int64_t(8)},
                     {"data[2]", int64_t(9)},
                     {"u$_d", int64_t(2)},
                     {"u$y", int64_t(44)}};
    auto d = deserializer(type, columns, {row});
    Sample sample(type);
    rebuild(*d, sample);

    Sample expected(type);
    DDS_DynamicData *e = expected.data;
    DDS_DynamicData_set_short(e, "a", 0, -3);
    DDS_DynamicData_set_float(e, "f", 0, 0.1f);
    DDS_DynamicData_set_double(e, "d", 0, 2.5);
    DDS_DynamicData_set_string(e, "name", 0, "sensor");
    const DDS_Wchar wide[] = {'w', 'i', 'd', 'e', 0};
    DDS_DynamicData_set_wstring(e, "w", 0, wide);
    DDS_DynamicData_set_ulonglong(e, "big", 0, UINT64_MAX);
    DDS_DynamicData_set_boolean(e, "flag", 0, DDS_BOOLEAN_TRUE);
    const DDS_Octet data[] = {7, 8, 9};
    DDS_OctetSeq seq;
    DDS_OctetSeq_initialize(&seq);
    DDS_OctetSeq_from_array(&seq, data, 3);
    DDS_DynamicData_set_octet_seq(e, "data", 0, &seq);
    DDS_OctetSeq_finalize(&seq);
    {
        // The inner block ends the lifetime of the bound union before the whole sample is used in
        // the comparison. Setting 'y' corresponds to discriminator 2 in the row.
        Bound u(e, "u");
        DDS_DynamicData_set_long(u.data, "y", 0, 44);
    }
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
    // Read back directly as well, to check that the text "0.1" arrives as exactly the float 0.1f
    // and not merely as something close to it.
    DDS_Float f = 0;
    DDS_DynamicData_get_float(sample.data, &f, "f", 0);
    EXPECT_EQ(f, 0.1f);
}

// Arrays and sequences treat a bad size differently. An array takes as many bytes as fit and keeps
// zeros in the rest, while a sequence blob above the bound is refused whole and leaves the
// sequence empty.
TEST_F(LegacyTypeDeserializerTest, CompactBlobsOfTheWrongSizeAreWrittenAsFarAsTheyFitOrRefused)
{
    Types t;
    const DDS_TypeCode *type = t.structure("T", {{"tag", t.array(&DDS_g_tc_char, {4})},
                                                 {"data", t.sequence(&DDS_g_tc_octet, 4)},
                                                 {"id", &DDS_g_tc_long}});
    const std::vector<std::string> columns = {"tag", "data$length", "data", "id"};
    using B = std::vector<unsigned char>;
    // No row gives a value for 'data$length', yet the first one must yield three elements: in
    // compact form the count comes from the size of the blob.
    const std::vector<Row> rows = {
            {{"tag", B{'a', 'b'}}, {"data", B{1, 2, 3}}, {"id", int64_t(1)}},                   // short array blob
            {{"tag", B{'a', 'b', 'c', 'd', 'e', 'f'}}, {"data", B{1, 2, 3, 4, 5}}, {"id", int64_t(2)}},  // too long
            {{"tag", B{}}, {"data", B{}}, {"id", int64_t(3)}},                                    // empty: nothing
    };
    auto d = deserializer(type, columns, rows);
    // Each compact kind has its own bit, so a table that packs both a char array and an octet
    // sequence reports the two combined.
    EXPECT_EQ(d->compact_modes(), qel::recording::legacy::DRT_COMPACT_CHAR_ARRAY |
                                          qel::recording::legacy::DRT_COMPACT_OCTET_SEQUENCE);
    // Set up after the deserializer is built, so the counts at the end cover only messages from
    // rebuilding rows.
    RecordingVerbosity verbosity(7);
    LogCapture log;
    // In the first row two bytes give 'a', 'b', 0, 0. In the second the tag is cut to its first
    // four characters and the five octets are dropped. Each tag lists four values because the
    // setter below reads exactly four.
    struct Expected {
        std::vector<DDS_Char> tag;
        std::vector<DDS_Octet> data;
    } expected_rows[] = {{{'a', 'b', 0, 0}, {1, 2, 3}}, {{'a', 'b', 'c', 'd'}, {}}, {{0, 0, 0, 0}, {}}};
    for (int r = 0; r < 3; ++r) {
        Sample sample(type);
        rebuild(*d, sample, r);
        Sample expected(type);
        DDS_DynamicData_set_char_array(expected.data, "tag", 0, 4, expected_rows[r].tag.data());
        DDS_OctetSeq seq;
        DDS_OctetSeq_initialize(&seq);
        DDS_OctetSeq_from_array(&seq, expected_rows[r].data.data(), static_cast<DDS_Long>(expected_rows[r].data.size()));
        DDS_DynamicData_set_octet_seq(expected.data, "data", 0, &seq);
        DDS_OctetSeq_finalize(&seq);
        // 'id' comes after both blobs in the type, so finding it correct in the second row shows
        // that a refused blob does not stop the members behind it.
        DDS_DynamicData_set_long(expected.data, "id", 0, r + 1);
        EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data)) << "row " << r;
    }
    EXPECT_EQ(log.count_containing("blob holds 2 bytes for 4 elements. Member name: tag"), 1u);
    EXPECT_EQ(log.count_containing("blob holds 6 bytes for 4 elements. Member name: tag"), 1u);
    EXPECT_EQ(log.count_containing("blob holds 5 elements, more than the bound 4"), 1u);
}

// An unsupported kind matters only if the table stores it. Without a column the member is skipped
// with a message and the rest stays usable; with a column, building the deserializer fails and
// names the kind.
TEST_F(LegacyTypeDeserializerTest, MembersWithoutColumnsAreLeftOutAndUnsupportedKindsWithColumnsFail)
{
    Types t;
    struct Case {
        const DDS_TypeCode *member;
        const char *message;
    } cases[] = {{&DDS_g_tc_longdouble, "Unsupported member kind; kind = 19"},
                 {&DDS_g_tc_int8, "Unsupported member kind; kind = 23"},
                 {&DDS_g_tc_uint8, "Unsupported member kind; kind = 24"}};
    int n = 0;
    for (const auto &c : cases) {
        // The counter gives each case its own type name, K0 to K2.
        const DDS_TypeCode *type = t.structure("K" + std::to_string(n), {{"id", &DDS_g_tc_long}, {"odd", c.member}});
        {
            RecordingVerbosity verbosity(7);
            LogCapture log;
            auto d = deserializer(type, {"id"});
            EXPECT_EQ(names(d->fields()), std::vector<std::string>{"id"});
            // The member without a column is still listed among the members; it is only missing
            // from the fields.
            EXPECT_EQ(d->members().size(), 2u);
            EXPECT_EQ(log.count_containing("1 member(s) of the type have no column in table 'Topic$x$dom'"), 1u);
        }
        EXPECT_NE(testsupport::failure_of([&] { deserializer(type, {"id", "odd"}); }).find(c.message), std::string::npos);
        ++n;
    }
}

// A bound of 0 asks for an unbounded sequence, so the type gives no useful limit for creating
// element members. The table does: expansion ends at s[2], the last element column.
TEST_F(LegacyTypeDeserializerTest, AnUnboundedSequenceExpandsNoFurtherThanTheTableHasColumns)
{
    Types t;
    const DDS_TypeCode *type = t.structure("T", {{"s", t.sequence(&DDS_g_tc_long, 0)}});
    // The length 2 is smaller than the three element columns, so s[2] has a field but no value,
    // and the rebuilt sequence must hold just 5 and 6.
    auto d = deserializer(type, {"s$length", "s[0]", "s[1]", "s[2]"},
                          {{{"s$length", int64_t(2)}, {"s[0]", int64_t(5)}, {"s[1]", int64_t(6)}}});
    EXPECT_EQ(names(d->fields()), (std::vector<std::string>{"s$length", "s[0]", "s[1]", "s[2]"}));
    // Guards against members being created beyond the table's columns, which would not show in the
    // list of fields.
    EXPECT_LE(d->members().size(), 5u);
    Sample sample(type);
    rebuild(*d, sample);
    Sample expected(type);
    const DDS_Long values[] = {5, 6};
    DDS_LongSeq seq;
    DDS_LongSeq_initialize(&seq);
    DDS_LongSeq_from_array(&seq, values, 2);
    DDS_DynamicData_set_long_seq(expected.data, "s", 0, &seq);
    DDS_LongSeq_finalize(&seq);
    EXPECT_TRUE(same_as_cdr_round_trip(sample.data, expected.data));
}

}  // namespace
