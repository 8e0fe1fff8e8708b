// Storage formats, property records and the routing stream and property views.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/recording/config/SampleOrder.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "vesk/cpp2/core.hpp"

using namespace qel::recording;

namespace {

// Equality looks at the kind alone: a renamed format still equals the original, while XCDR_AUTO
// and XCDR2 differ because their kinds do.
TEST(StorageFormat, EqualByKindOnly)
{
    using storage::EStorageFormat;
    // auto makes this a separate object, so the rename must not reach what later XCDR_AUTO() calls
    // return; the name check below would catch that.
    auto renamed = EStorageFormat::XCDR_AUTO();
    renamed.name("something else");
    EXPECT_EQ(renamed, EStorageFormat::XCDR_AUTO());
    EXPECT_NE(EStorageFormat::XCDR_AUTO(), EStorageFormat::XCDR2());
    EXPECT_EQ(EStorageFormat::XCDR_AUTO().name(), "XCDR_AUTO");
    // Kind and data representation are separate numberings, so one cannot stand in for the other:
    // XCDR2 has kind 1 but representation 2, and the last three formats share -1 while their kinds
    // run from 2 to 4.
    const struct {
        EStorageFormat format;
        int32_t kind;
        const char *name;
        int16_t representation;
    } cases[] = {
        {EStorageFormat::XCDR(), 0, "XCDR", 0},           {EStorageFormat::XCDR2(), 1, "XCDR2", 2},
        {EStorageFormat::XCDR_AUTO(), 2, "XCDR_AUTO", -1}, {EStorageFormat::JSON_SQLITE(), 3, "JSON_SQLITE", -1},
        {EStorageFormat::DESERIALIZED(), 4, "DESERIALIZED", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.format.kind(), c.kind) << c.name;
        EXPECT_EQ(c.format.name(), c.name);
        EXPECT_EQ(c.format.data_representation(), c.representation) << c.name;
    }
    EXPECT_STREQ(config::to_string(config::SOURCE_TIMESTAMP), "SOURCE_TIMESTAMP");
    EXPECT_STREQ(config::to_string(config::RECEPTION_TIMESTAMP), "RECEPTION_TIMESTAMP");
}

TEST(StorageProperty, Defaults)
{
    const config::StorageProperty p;
    EXPECT_FALSE(p.is_plugin || p.is_sqlite || p.is_legacy);
    EXPECT_EQ(p.max_samples_per_read, 1024);
    EXPECT_FALSE(p.instance_indexing.enabled);
    EXPECT_EQ(p.instance_indexing.timestamps, config::RECEPTION);
    EXPECT_EQ(p.output_file_set.execution_dir_expression, "%ts%");
    EXPECT_EQ(p.output_file_set.filename_expression, "qel_recorder_default_%auto:0%.db");
    // Comparing addresses proves that each call hands out the same string object; equal text alone
    // would not show that.
    EXPECT_EQ(&config::SqliteOutputFileSetProperty::DEFAULT_EXEC_DIR_EXPR(),
              &config::SqliteOutputFileSetProperty::DEFAULT_EXEC_DIR_EXPR());
    EXPECT_EQ(p.output_file_set.storage_format, storage::EStorageFormat::XCDR_AUTO());
    EXPECT_EQ(p.output_file_set.file_size_limit.unit, config::SizeProperty::MEGABYTES);
    EXPECT_EQ(p.output_file_set.overwrite_policy, config::OVERWRITE);
    EXPECT_EQ(p.input_file_set.storage_format(), storage::EStorageFormat::XCDR_AUTO());
    EXPECT_TRUE(p.plugin.dll.empty() && p.plugin.create_function.empty());

    config::StorageProperty copy = p;
    // The setters chain. The directory is normalized on the way in: backslashes become slashes,
    // doubled slashes collapse and the trailing one goes, so rec\2024//run/ is stored as
    // rec/2024/run.
    copy.input_file_set.database_dir("rec\\2024//run/").storage_format(storage::EStorageFormat::XCDR2());
    EXPECT_EQ(copy.input_file_set.database_dir(), "rec/2024/run");
    EXPECT_EQ(copy.input_file_set.storage_format().name(), "XCDR2");
    // The copy shares no state with its source: setting its directory leaves the original's empty.
    EXPECT_TRUE(p.input_file_set.database_dir().empty());
}

TEST(TimeRangeProperty, SymbolicTimesAndBeginUpdates)
{
    config::TimeRangeProperty range;
    EXPECT_EQ(range.begin_timestamp(), 0);
    EXPECT_TRUE(range.end_time().is_infinite());
    range.begin_tag("start").begin_time(dds::core::Duration(5, 10));
    // With this flag set and resolved still false, both readers of the begin time throw, although
    // a value of 5 s and 10 ns is already stored. The end time has no tag and stays readable.
    range.begin_tag_given = true;
    try {
        (void)range.begin_time();
        // Reached only if nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message text is checked too.
        ADD_FAILURE() << "begin_time read while symbolic";
    } catch (const qel::rodidave::ServiceException &e) {
        EXPECT_NE(std::string(e.what()).find("begin_time still symbolic"), std::string::npos);
    }
    EXPECT_THROW((void)range.begin_timestamp(), qel::rodidave::ServiceException);
    EXPECT_NO_THROW((void)range.end_time());
    range.resolved = true;
    // The stored value was kept while unreadable: 5 * 1000000000 + 10 = 5000000010 ns.
    EXPECT_EQ(range.begin_timestamp(), 5000000010LL);

    // An update can only move the begin forward: 4000000000 is earlier than 5000000010 and is
    // ignored, while 7000000001 below is later and is taken as 7 s and 1 ns.
    range.update_begin_time(4000000000LL);
    EXPECT_EQ(range.begin_timestamp(), 5000000010LL);
    range.update_begin_time(7000000001LL);
    EXPECT_EQ(range.begin_time(), dds::core::Duration(7, 1));

    config::DebugProperty debug;
    EXPECT_EQ(debug.slice_timestamp(), 1000000000LL);
}

TEST(PropertyAdapter, AscendingNamesAndReplacement)
{
    QEL_RoutingServiceProperties native{};
    native.owns_values = DDS_BOOLEAN_TRUE;
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&native, "old", "1"));
    std::map<std::string, std::string> map;
    map.emplace("zeta", "z");
    map.emplace("alpha", "a");
    map.emplace("mid", "m");
    // Filling replaces the old contents instead of merging: "old" disappears and the count is 3,
    // not 4. The entries come out in the map's key order, whatever the order of insertion, and
    // owns_values keeps its setting.
    qel::routing::PropertyAdapter::add_properties_to_native(native, map);
    ASSERT_EQ(native.count, 3);
    EXPECT_TRUE(native.owns_values);
    EXPECT_STREQ(native.properties[0].name, "alpha");
    EXPECT_STREQ(native.properties[1].name, "mid");
    EXPECT_STREQ(native.properties[2].name, "zeta");
    // EXPECT_STREQ with nullptr passes only when the lookup returns null, that is, when the name
    // is gone.
    EXPECT_STREQ(QEL_RoutingServiceProperties_lookup_property(&native, "old"), nullptr);

    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&native, "mid", "later"));
    std::map<std::string, std::string> back;
    qel::routing::PropertyAdapter::add_properties_from_native(back, native);
    // For a name added twice, the later value is the one read back into the map.
    EXPECT_EQ(back.at("mid"), "later");

    // An empty map follows the same replacement rule and so clears the record.
    qel::routing::PropertyAdapter::add_properties_to_native(native, {});
    EXPECT_EQ(native.count, 0);
    QEL_RoutingServiceProperties_finalize(&native);
}

TEST(StreamInfo, CopiesOwnTheirNamesAndFinalizeIsRepeatable)
{
    int representation = 0;
    qel::routing::StreamInfo info("Stream", "Type");
    // This pointer is copied as an address, unlike the names: each copy refers to the same int,
    // which must outlive them.
    info.type_info().type_representation = &representation;
    info.stream_name("Renamed");
    info.type_info().type_name("Type2");

    std::vector<qel::routing::StreamInfo> copies(2, info);
    EXPECT_STREQ(copies[1].stream_name(), "Renamed");
    EXPECT_STREQ(copies[1].type_info().type_name(), "Type2");
    // Compares pointers, not text: the copy has its own buffer, so destroying or renaming one
    // object cannot disturb the other's name.
    EXPECT_NE(copies[1].stream_name(), info.stream_name());
    EXPECT_EQ(copies[1].type_info().type_representation, &representation);

    // A description with a null type name copies to one with a null type name.
    QEL_RoutingServiceStreamInfo source{};
    // The name is a string literal, so source must never be passed to finalize; only the copy is.
    source.stream_name = const_cast<char *>("s");
    QEL_RoutingServiceStreamInfo copy{};
    qel::routing::StreamInfoAdapter::copy(copy, source);
    EXPECT_STREQ(copy.stream_name, "s");
    EXPECT_EQ(copy.type_info.type_name, nullptr);
    qel::routing::StreamInfoAdapter::finalize(copy);
    // The second call meets a record that is already finalized and must do no harm, such as
    // releasing the name twice.
    qel::routing::StreamInfoAdapter::finalize(copy);
    EXPECT_EQ(copy.stream_name, nullptr);

    // The class is the record: the engine can take a pointer to it.
    const QEL_RoutingServiceStreamInfo *record = info.native();
    EXPECT_STREQ(record->stream_name, "Renamed");
}

}  // namespace
