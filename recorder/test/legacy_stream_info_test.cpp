// Stream discovery over recordings in the 5.0.0 layout, on files written by the generator in
// legacy_fixtures.hpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "log_capture.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/LegacyStorageStreamInfoReader500.hpp"
#include "testsupport/testsupport.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeobject.h"

using namespace legacy_fixture;
using qel::recording::config::StorageProperty;
using qel::recording::legacy::LegacyFileSet;
using qel::recording::legacy::LegacyStorageStreamInfoReader500;
using qel::routing::StreamInfo;
using testsupport::failure_of;

namespace {

// Serves both as the open upper end of a reader's time window and as the position the tests expect
// from a reader that has no rows left.
constexpr int64_t MAX_TIME = std::numeric_limits<int64_t>::max();

// A struct type code "Shape" { long x; } and its serialized bytes.
struct ShapeType {
    // Serialization takes two passes. The first call gets a null buffer and only reports the
    // length, the vector is sized to it, and the second call writes the bytes.
    ShapeType()
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
        type = DDS_TypeCodeFactory_create_struct_tc(factory, "Shape", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(type, "x", DDS_TYPECODE_MEMBER_ID_INVALID,
                                DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG), DDS_TYPECODE_NONKEY_MEMBER,
                                &ex);
        DDS_UnsignedLong length = 0;
        QELCdrTypeCode_serialize(type, nullptr, &length);
        bytes.resize(length);
        QELCdrTypeCode_serialize(type, reinterpret_cast<char *>(bytes.data()), &length);
    }
    // The object owns the type code, so it has to outlive comparisons against `type`. The vector
    // of serialized bytes stands on its own.
    ~ShapeType()
    {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, &ex);
    }
    DDS_TypeCode *type = nullptr;
    std::vector<unsigned char> bytes;
};

class LegacyStreamInfoTest : public testsupport::TempDirTest {
protected:
    // Gives back segment n with its configuration rows written but no tables yet, which the caller
    // adds. Callers keep the result in an inner scope, so the writer is destroyed before open()
    // reads the file.
    std::unique_ptr<LegacyFile> segment(int n, int64_t created, int count, NumberForm numbers = NumberForm::INTEGER)
    {
        auto file = std::make_unique<LegacyFile>(tmp_.file(segment_name("rec", 0, n)), numbers);
        file->config('$', 0, 0, count);
        file->created(created);
        file->version(5, 0, 0);
        return file;
    }
    // Opens from segment 0 and leaves the path in property_, which the tests then hand to the
    // reader as well, so set and reader work from the same settings.
    std::unique_ptr<LegacyFileSet> open()
    {
        property_.legacy.file_path = tmp_.file("rec0_0").string();
        return std::make_unique<LegacyFileSet>(property_.legacy);
    }
    // Copies the names into strings, so the result stays valid after the loan on the descriptions
    // is returned.
    static std::vector<std::string> names(const std::vector<StreamInfo *> &infos)
    {
        std::vector<std::string> result;
        for (const auto *info : infos) result.push_back(info->stream_name());
        return result;
    }
    StorageProperty property_;
};

// Walks one reader through two segments and checks its position after each step. Stored reception
// times come out multiplied by 1000, so the rows at 5, 6, 7 and 9 are met at 5000, 6000, 7000 and
// 9000.
TEST_F(LegacyStreamInfoTest, ReadsPublicationsInTimeOrderAcrossSegments)
{
    // The same expectations run for numbers stored as integers and as text, so the storage form
    // must not change a result. Each pass gets its own directory because the file names repeat.
    for (NumberForm numbers : {NumberForm::INTEGER, NumberForm::TEXT}) {
        testsupport::TempDir dir;
        {
            LegacyFile s0(dir.file("rec0_0"), numbers);
            s0.begin('$', 0, 0, 2, 1);
            s0.create_publication_500();
            s0.publication_500("A", "TA", 5);
            s0.publication_500("Invalid", "T", 6, {}, 0, 1);
            s0.publication_500("Disposed", "T", 7, {}, 1, 2);
            LegacyFile s1(dir.file("rec0_1"), numbers);
            s1.begin('$', 0, 0, 2, 2);
            s1.create_publication_500();
            s1.publication_500("B", "TB", 9);
        }
        // The path names the second segment, yet topic A from the first one is expected below: the
        // set has to find the whole recording from either of its files.
        property_.legacy.file_path = dir.file("rec0_1").string();
        LegacyFileSet set(property_.legacy);
        LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME, qel::recording::config::RECEPTION_TIMESTAMP,
                                                set);
        std::vector<StreamInfo *> infos;
        EXPECT_EQ(reader.current_timestamp(), 5000);
        // The limit of a read is inclusive. 4999 stops just short of the row at 5000 and leaves
        // the reader where it is, while 5000 delivers it.
        reader.read(infos, 4999);
        EXPECT_TRUE(infos.empty());
        reader.read(infos, 5000);
        ASSERT_EQ(names(infos), std::vector<std::string>{"A"});
        EXPECT_STREQ(infos[0]->type_info().type_name(), "TA");
        EXPECT_EQ(infos[0]->type_info().type_representation, nullptr);  // empty typecode column
        reader.return_loan(infos);
        // The position is the time of the next row, whether or not that row will yield a
        // description: 6000 belongs to the invalid one.
        EXPECT_EQ(reader.current_timestamp(), 6000);
        // The invalid and the disposed rows move the reader on without a description.
        reader.read(infos, 8999);
        EXPECT_TRUE(infos.empty());
        // The rows at 6000 and 7000 both lie under the limit 8999 and were consumed, so the next
        // row is the first one of the second segment.
        EXPECT_EQ(reader.current_timestamp(), 9000);
        EXPECT_FALSE(reader.finished());
        reader.read(infos, 9000);
        EXPECT_EQ(names(infos), std::vector<std::string>{"B"});
        reader.return_loan(infos);
        EXPECT_TRUE(reader.finished());
        // With no row left the position becomes the largest time, and a further read is harmless
        // and returns nothing.
        EXPECT_EQ(reader.current_timestamp(), MAX_TIME);
        reader.read(infos, MAX_TIME);
        EXPECT_TRUE(infos.empty());

        // A window read does not move the reader; reset starts it again.
        reader.read_in_range(infos, 0, 9000);
        EXPECT_EQ(names(infos), (std::vector<std::string>{"A", "B"}));
        reader.return_loan(infos);
        EXPECT_TRUE(reader.finished());
        reader.reset();
        EXPECT_EQ(reader.current_timestamp(), 5000);
        // Starting at 5001 leaves out A at 5000, and the inclusive end 9000 keeps B. The position
        // checked afterwards is still 5000, so the window was served without consuming anything.
        reader.read_in_range(infos, 5001, 9000);
        EXPECT_EQ(names(infos), std::vector<std::string>{"B"});
        reader.return_loan(infos);
        EXPECT_EQ(reader.current_timestamp(), 5000);
        EXPECT_EQ(reader.service_start_time(), 5000);
    }
}

// Uses source timestamps, which are given as seconds and nanoseconds: A at 100 and 7 becomes 100 *
// 1000000000 + 7 = 100000000007, and B at 200 and 0 becomes 200000000000.
TEST_F(LegacyStreamInfoTest, SelectorsChooseBetweenTheWindowAndTheReadersPosition)
{
    {
        auto s0 = segment(0, 1, 1);
        s0->create_publication_500();
        s0->publication_500("A", "T", 5, {}, 1, 1, 0, "dom", 100, 7);
        s0->publication_500("B", "T", 6, {}, 1, 1, 0, "dom", 200, 0);
    }
    auto set = open();
    LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME, qel::recording::config::SOURCE_TIMESTAMP, *set);
    EXPECT_EQ(reader.current_timestamp(), 100000000007);
    std::vector<StreamInfo *> infos;
    qel::recording::storage::SelectorState selector;
    // Asking for samples not yet read continues from the reader's position and moves it, which is
    // why the reader is finished after this call.
    selector.sample_state = static_cast<int32_t>(DDS_NOT_READ_SAMPLE_STATE);
    selector.end_time = DDS_Time_t{-1, 0};  // a negative end reads everything
    reader.read(infos, selector);
    EXPECT_EQ(names(infos), (std::vector<std::string>{"A", "B"}));
    reader.return_loan(infos);
    EXPECT_TRUE(reader.finished());
    // Asking for samples in any state uses the selector's window instead. B comes back although
    // the reader is already finished; A at 100 s falls before the begin of 150 s, and B sits
    // exactly on the inclusive end of 200 s.
    selector.sample_state = static_cast<int32_t>(DDS_ANY_SAMPLE_STATE);
    selector.begin_time = DDS_Time_t{150, 0};
    selector.end_time = DDS_Time_t{200, 0};
    reader.read(infos, selector);
    EXPECT_EQ(names(infos), std::vector<std::string>{"B"});
    reader.return_loan(infos);
    EXPECT_EQ(reader.service_start_time(), 100000000007);
}

// A type code that cannot be decoded costs the description only its type. The publication is still
// reported, in its usual place, with a null type representation and one warning that names the
// topic.
TEST_F(LegacyStreamInfoTest, TypeCodesAreDecodedAndGarbageGivesAWarningAndNoType)
{
    ShapeType shape;
    {
        auto s0 = segment(0, 1, 1);
        s0->create_publication_500();
        s0->publication_500("Typed", "Shape", 1, shape.bytes);
        s0->publication_500("Garbage", "Shape", 2, std::vector<unsigned char>{0xFF, 0x00, 0x13, 0x37, 0x01});
        // Half of a valid serialization starts out correctly and then ends early, which is a
        // different failure from bytes that are wrong from the start.
        s0->publication_500("Cut", "Shape", 3,
                            std::vector<unsigned char>(shape.bytes.begin(), shape.bytes.begin() + shape.bytes.size() / 2));
    }
    auto set = open();
    LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME, qel::recording::config::RECEPTION_TIMESTAMP, *set);
    // Capture and verbosity are set up before the read, because the warnings are counted from what
    // is logged while rows are turned into descriptions.
    LogCapture log;
    RecordingVerbosity verbosity(0xFF);
    std::vector<StreamInfo *> infos;
    reader.read(infos, MAX_TIME - 1);
    ASSERT_EQ(names(infos), (std::vector<std::string>{"Typed", "Garbage", "Cut"}));
    // The representation is held as an untyped pointer, hence the cast. It is compared by
    // structure, since the decoded type is a separate object from shape.type, and before
    // return_loan gives the descriptions back.
    auto *type = static_cast<DDS_TypeCode *>(infos[0]->type_info().type_representation);
    ASSERT_NE(type, nullptr);
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    EXPECT_TRUE(DDS_TypeCode_equal(type, shape.type, &ex));
    EXPECT_EQ(infos[1]->type_info().type_representation, nullptr);
    EXPECT_EQ(infos[2]->type_info().type_representation, nullptr);
    EXPECT_EQ(log.count_containing("'typecode' of the publication of topic 'Garbage'"), 1u);
    EXPECT_EQ(log.count_containing("'typecode' of the publication of topic 'Cut'"), 1u);
    reader.return_loan(infos);
    EXPECT_TRUE(infos.empty());
}

// The largest time depends on the timestamp kind. By reception time it is the row at 100 in the
// second segment, giving 100000; by source time it is the row at 3 s in the first segment,
// although that row has the smallest reception time.
TEST_F(LegacyStreamInfoTest, StopTimeIsTheLargestTimeOfAnyUserTableInAnySegment)
{
    for (NumberForm numbers : {NumberForm::INTEGER, NumberForm::TEXT}) {
        testsupport::TempDir dir;
        {
            LegacyFile s0(dir.file("rec0_0"), numbers);
            s0.begin('$', 0, 0, 2, 1);
            s0.create_publication_500();
            // The quote and the bracket in the topic name also end up in the table name, so the
            // queries for the stop time must quote such names correctly.
            s0.publication_500("Sq'u]are", "T", 10);
            s0.user_table_500("Sq'u]are$x$dom");
            s0.user_row_500("Sq'u]are$x$dom", 20, 1, 5);
            s0.user_row_500("Sq'u]are$x$dom", 9, 3, 0);
            LegacyFile s1(dir.file("rec0_1"), numbers);
            s1.begin('$', 0, 0, 2, 2);
            s1.user_table_500("Sq'u]are$x$dom");
            s1.user_row_500("Sq'u]are$x$dom", 100, 2, 0);  // a later segment holds the last row
        }
        property_.legacy.file_path = dir.file("rec0_0").string();
        LegacyFileSet set(property_.legacy);
        LegacyStorageStreamInfoReader500 reception(property_, 0, MAX_TIME, qel::recording::config::RECEPTION_TIMESTAMP,
                                                   set);
        EXPECT_EQ(reception.service_stop_time(), 100000);
        // The start time comes from the publication at 10, not from the user data, where a row at
        // 9 would have given 9000.
        EXPECT_EQ(reception.service_start_time(), 10000);
        LegacyStorageStreamInfoReader500 source(property_, 0, MAX_TIME, qel::recording::config::SOURCE_TIMESTAMP, set);
        EXPECT_EQ(source.service_stop_time(), 3000000000);
    }
}

// Covers three recordings: one without the publication table and one whose table lacks columns,
// where building the reader fails, and one with an empty publication table and no user tables,
// where building works and only the stop time fails.
TEST_F(LegacyStreamInfoTest, MissingOrIncompleteDiscoveryTablesFailClearly)
{
    {
        auto s0 = segment(0, 1, 1);
        s0->user_table_500("A$x$dom");
    }
    {
        auto set = open();
        EXPECT_NE(failure_of([&] {
                      LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME,
                                                              qel::recording::config::RECEPTION_TIMESTAMP, *set);
                  }).find("could not be prepared"),
                  std::string::npos);
    }
    testsupport::TempDir dir;
    {
        // A separate directory is needed because the fixture's own one already holds a rec0_0 from
        // the first case.
        LegacyFile s0(dir.file("rec0_0"));
        s0.begin('$', 0, 0, 1, std::nullopt);
        s0.create_publication_500({"topic_name", "type_name"});  // without its other columns
    }
    property_.legacy.file_path = dir.file("rec0_0").string();
    LegacyFileSet set(property_.legacy);
    // Only the presence of a failure is checked here, not its wording.
    EXPECT_NE(failure_of([&] {
                  LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME,
                                                          qel::recording::config::RECEPTION_TIMESTAMP, set);
              }),
              "");
    // No user-data table at all: the stop time cannot be told.
    testsupport::TempDir empty;
    {
        LegacyFile s0(empty.file("rec0_0"));
        s0.begin('$', 0, 0, 1, std::nullopt);
        s0.create_publication_500();
    }
    property_.legacy.file_path = empty.file("rec0_0").string();
    LegacyFileSet none(property_.legacy);
    // Has to exist before the reader is built, so that messages logged during construction are
    // counted.
    LogCapture log;
    RecordingVerbosity verbosity(0xFF);
    LegacyStorageStreamInfoReader500 reader(property_, 0, MAX_TIME, qel::recording::config::RECEPTION_TIMESTAMP, none);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(log.count_containing("discovery publication data not found"), 1u);
    EXPECT_NE(failure_of([&] { reader.service_stop_time(); }).find("tables not found in the database"),
              std::string::npos);
    // Without a publication there is no first time to report, so the start time is the same
    // largest value that marks a finished reader.
    EXPECT_EQ(reader.service_start_time(), MAX_TIME);
}

// Stored times are scaled by 1000, so a large one could leave the 64-bit range. The helpers then
// stop at the nearer limit: a tenth of the maximum times 1000 gives the maximum, its negative
// gives the minimum, and 5 gives the exact 5000.
TEST(LegacyTimeArithmetic, SaturatesInsteadOfOverflowing)
{
    using qel::recording::legacy::saturating_add;
    using qel::recording::legacy::saturating_multiply;
    EXPECT_EQ(saturating_multiply(MAX_TIME / 10, 1000), MAX_TIME);
    EXPECT_EQ(saturating_multiply(-(MAX_TIME / 10), 1000), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(saturating_multiply(5, 1000), 5000);
    EXPECT_EQ(saturating_add(MAX_TIME, 1), MAX_TIME);
    EXPECT_EQ(saturating_add(std::numeric_limits<int64_t>::min(), -1), std::numeric_limits<int64_t>::min());
}

}  // namespace
