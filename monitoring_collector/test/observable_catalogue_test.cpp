// The observable catalogue: the eight tables, the id map and pattern selection over a table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "qel/monitoring/collector/adapters/ConnectionResourceMap.hpp"
#include "qel/monitoring/collector/adapters/Observable.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"
#include "vesk/core/string_util.h"

namespace {

using namespace qel::monitoring::collector::adapters;

// Records of the table whose names match the pattern once the suffix is appended.
std::size_t selected(const std::vector<Observable> &table, const std::string &pattern)
{
    // The suffix lands after the caller's wildcards, so "*" turns into "*_qel_sentinel", and a
    // pattern without a wildcard has to spell out the rest of the name in full.
    const std::string full = pattern + "_qel_sentinel";
    std::size_t n = 0;
    for (const Observable &o : table) {
        // REDAString_fnmatch gives 0 on a match, like the POSIX function, so it is the zero result
        // that adds one.
        n += REDAString_fnmatch(full.c_str(), o.name.c_str(), 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(ObservableCatalogue, TablesHoldTheirRecordsAndTheMapOneEntryPerId)
{
    const std::vector<std::pair<const std::vector<Observable> *, std::size_t>> tables = {
        {&ApplicationObservables::instance().observables, 3}, {&ParticipantObservables::instance().observables, 32},
        {&SubscriberObservables::instance().observables, 7},  {&ReaderObservables::instance().observables, 34},
        {&PublisherObservables::instance().observables, 8},   {&WriterObservables::instance().observables, 38},
        {&TopicObservables::instance().observables, 18},      {&TypeObservables::instance().observables, 5},
    };
    // Distinct ids are counted beside the plain records: the sizes above add up to 145, yet 85 ids
    // remain, so 60 records repeat an id that another record already has.
    std::set<std::uint32_t> ids;
    std::size_t records = 0;
    for (const auto &[table, size] : tables) {
        EXPECT_EQ(table->size(), size);
        for (const Observable &o : *table) {
            ids.insert(o.id);
            ++records;
        }
    }
    EXPECT_EQ(records, 145U);
    EXPECT_EQ(ids.size(), 85U);
    EXPECT_EQ(ObservableMapping::instance().map.size(), 85U);
    EXPECT_EQ(ReaderObservables::qos_durability(), "dds_data_reader_qos_durability_qel_sentinel");
    EXPECT_EQ(ReaderObservables::instance().observables[1].id, 0x97b82d8U);
}

TEST(ObservableCatalogue, TheFirstTableInMapOrderGivesAnIdItsEntry)
{
    const struct {
        std::uint32_t id;
        const char *name;
    } cases[] = {
        {0x535a4c3, "dds_topic_dds_guid_qel_sentinel"},
        {0xb60e05b, "dds_type_registered_type_name_qel_sentinel"},
        {0x12c901a, "dds_topic_qos_protocol_qel_sentinel"},
        {0x64e5853, "dds_data_writer_qos_protocol_qel_sentinel"},
        {0x7022ba6, "dds_domain_participant_qos_resource_limits_qel_sentinel"},
        {0xae17efe, "dds_data_writer_qos_user_data_qel_sentinel"},
        {0x5228aad, "dds_application_logging_qel_sentinel"},
    };
    // The prefix of the name tells which table supplied the entry the map kept; 0xb60e05b, for
    // instance, must resolve to a dds_type_ name.
    for (const auto &c : cases) {
        EXPECT_EQ(ObservableMapping::instance().at(c.id).name, c.name);
    }
    // 0 is not a catalogue id, so the lookup must throw instead of adding an entry. The expected
    // text is the one some libstdc++ releases use for a hash map, which ties this check to that
    // library.
    try {
        ObservableMapping::instance().at(0);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "_Map_base::at");
    }
}

TEST(ObservableCatalogue, PatternsSelectRecordsOfOneTable)
{
    const auto &reader = ReaderObservables::instance().observables;
    const auto &writer = WriterObservables::instance().observables;
    // The last three rows show the effect of the appended suffix: the bare name matches one
    // record, a trailing * takes in a second, longer name, and a pattern that already ends in the
    // suffix gets it twice and matches nothing.
    const struct {
        const std::vector<Observable> *table;
        const char *pattern;
        std::size_t expected;
    } cases[] = {
        {&reader, "dds_data_reader_qos_*", 27},
        {&reader, "*", 34},
        {&writer, "dds_data_writer_qos_durability", 1},
        {&writer, "dds_data_writer_qos_durability*", 2},
        {&writer, "dds_data_writer_qos_durability_qel_sentinel", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(selected(*c.table, c.pattern), c.expected) << c.pattern;
    }
}

TEST(ObservableCatalogue, AnObservableFilterKeepsOnlyCatalogueIds)
{
    ObservableFilterManager filter;
    DDS_UnsignedLongSeq ids = DDS_SEQUENCE_INITIALIZER;
    const DDS_UnsignedLong values[] = {0x97b82d8, 0, 0x64e5853, 12345};
    ASSERT_TRUE(DDS_UnsignedLongSeq_from_array(&ids, values, 4));
    filter.add_allowed(ids);
    // The sequence is released before the comparison, so the filter has to hold ids of its own. Of
    // the four values, 0 and 12345 must have been dropped.
    DDS_UnsignedLongSeq_finalize(&ids);
    EXPECT_EQ(filter.allowed, (std::unordered_set<std::uint32_t>{0x97b82d8, 0x64e5853}));
}

}  // namespace
