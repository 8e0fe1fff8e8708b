// The file set and the table cache of recordings in the older format, over files written by the
// generator in legacy_fixtures.hpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy_fixtures.hpp"
#include "log_capture.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/legacy/LegacyTableCache.hpp"
#include "testsupport/testsupport.h"

using namespace legacy_fixture;
using qel::recording::config::DomainMapProperty;
using qel::recording::config::StorageProperty;
using qel::recording::legacy::LegacyFileSet;
using qel::recording::legacy::LegacyTableCache;
using qel::recording::legacy::LegacyTableCache500;
using qel::recording::legacy::LegacyTableCache51Plus;
using testsupport::failure_of;

namespace {

// Each test writes its segments inside an inner block, so that the LegacyFile destructors close
// the SQLite handles before a LegacyFileSet opens the same files. All segments made through the
// helpers belong to set 0 with prefix "rec" in the temporary directory of the test.
class LegacyFileSetTest : public testsupport::TempDirTest {
protected:
    // A segment "rec<set>_<n>" with the CONFIG entry, a creation time and a version row.
    std::unique_ptr<LegacyFile> segment(int n, std::optional<int64_t> created = std::nullopt, int count = 1,
                                        char separator = '$', NumberForm numbers = NumberForm::INTEGER)
    {
        // The returned object keeps its connection open, so a caller can add tables and rows to
        // the segment before letting it go out of scope.
        auto file = std::make_unique<LegacyFile>(tmp_.file(segment_name("rec", 0, n)), numbers);
        file->config(separator, 0, 0, count);
        // Without a time no 'STATUS: CREATED' entry is written at all, which is different from an
        // entry with time 0.
        if (created) file->created(*created);
        file->version(5, 0, 0);
        return file;
    }
    // Gives the path of segment n whether or not the file exists; nothing is created here.
    std::string path(int n) const { return tmp_.file(segment_name("rec", 0, n)).string(); }

    StorageProperty property(int n, std::vector<DomainMapProperty> mapping = {}) const
    {
        // The named segment is only the way into the set: the other segments are expected to be
        // found from it. An empty mapping leaves the domain IDs to be detected from the file.
        StorageProperty p;
        p.is_legacy = true;
        p.legacy.file_path = path(n);
        p.legacy.domain_mapping = std::move(mapping);
        return p;
    }
    // The names come in the order the connection set holds them, so comparing the whole vector
    // checks both the selection and the sorting.
    std::vector<std::string> files(LegacyFileSet &set) { return set.connection_set.file_names(); }
};

TEST_F(LegacyFileSetTest, FindsTheExistingSegmentsOfTheSetInCreationOrder)
{
    {
        // The creation times 30, 10 and 20 give the order 1, 2, 0, which differs from the order of
        // the names. The count of 5 leaves room for segments 3 and 4, which are not written.
        auto s0 = segment(0, 30, 5);
        auto s1 = segment(1, 10, 5);
        auto s2 = segment(2, 20, 5);
    }
    // Files of another set and names that only look alike are not segments.
    LegacyFile(tmp_.file("rec1_1")).config('$', 1, 0, 5);
    // Segment 1 is spelled "rec0_1" without padding, so "rec0_01" must not be taken as a second
    // spelling of it. In "rec0_1x" a valid number is followed by further text.
    LegacyFile(tmp_.file("rec0_01")).config('$', 0, 0, 5);
    LegacyFile(tmp_.file("rec0_1x")).config('$', 0, 0, 5);
    // The capture and the verbosity are set up before the set is built, because the messages
    // counted below are those of its construction.
    LogCapture log;
    RecordingVerbosity verbosity(0xFF);
    // The set is opened through segment 2, which is neither the first by number nor the oldest, so
    // the result cannot depend on which segment is named.
    LegacyFileSet set(property(2).legacy);
    EXPECT_EQ(files(set), (std::vector<std::string>{"rec0_1", "rec0_2", "rec0_0"}));
    EXPECT_EQ(set.connection_set.connections().size(), 3u);
    EXPECT_EQ(set.separator, '$');
    EXPECT_EQ(set.start_segment, 0);
    EXPECT_EQ(set.max_segments, 5);
    // Segments 3 and 4 lie within the count of 5 but are absent. That is a normal state of a
    // recording and must not be reported.
    EXPECT_EQ(log.count_containing("rec0_3"), 0u);
    EXPECT_EQ(log.count_containing("rec0_4"), 0u);
    EXPECT_EQ(log.count_containing("Max segments   = 5"), 1u);
    // SQLite creates a missing file when it is opened with the default flags, so this checks that
    // probing for a segment leaves no empty database behind.
    EXPECT_FALSE(std::filesystem::exists(tmp_.file("rec0_3")));
}

TEST_F(LegacyFileSetTest, EqualCreationTimesAreOrderedByNameAndAFileWithoutCreationComesFirst)
{
    {
        // Segments 0 and 1 tie at time 7 and fall back to the order of their names, while segment
        // 2 has no creation entry and goes before both.
        auto s0 = segment(0, 7, 3);
        auto s1 = segment(1, 7, 3);
        auto s2 = segment(2, std::nullopt, 3);
    }
    LegacyFileSet set(property(0).legacy);
    EXPECT_EQ(files(set), (std::vector<std::string>{"rec0_2", "rec0_0", "rec0_1"}));
}

TEST_F(LegacyFileSetTest, CreationTimesStoredAsTextAreComparedAsNumbers)
{
    {
        // Compared as texts "10" sorts before "9", which would put segment 1 first. Compared as
        // numbers 9 comes before 10, so segment 0 leads.
        auto s0 = segment(0, 9, 2, '$', NumberForm::TEXT);
        auto s1 = segment(1, 10, 2, '$', NumberForm::TEXT);
    }
    LegacyFileSet set(property(0).legacy);
    EXPECT_EQ(files(set), (std::vector<std::string>{"rec0_0", "rec0_1"}));
    // NumberForm::TEXT applies to the version table as well, so the major version is read here
    // from the text "5".
    EXPECT_EQ(set.recorder_version.major, 5);
    EXPECT_TRUE(set.use_raw_cdr_format());
}

TEST_F(LegacyFileSetTest, ATablePresentInSeveralSegmentsKeepsTheOldestSegmentsColumns)
{
    {
        // Segment 0 is created at time 2 and segment 1 at time 1, so segment 1 is the oldest
        // although its number is higher. Its table T with the single column "a" is the one that
        // counts.
        auto s0 = segment(0, 2, 2);
        s0->create_table("T", {{"b", "INTEGER"}, {"c", "INTEGER"}});
        auto s1 = segment(1, 1, 2);
        s1->create_table("T", {{"a", "INTEGER"}});
        s1->exec("CREATE INDEX idx ON T(a)");
    }
    LegacyFileSet set(property(0).legacy);
    EXPECT_TRUE(set.schema_cache.column_exists("T", "a"));
    // Column "b" exists only in the newer segment. The columns of the segments are not merged.
    EXPECT_FALSE(set.schema_cache.column_exists("T", "b"));
    // Column lookup is case sensitive, unlike SQLite's own matching of identifiers. A table that
    // is not known answers false and does not raise an error.
    EXPECT_FALSE(set.schema_cache.column_exists("T", "A"));
    EXPECT_FALSE(set.schema_cache.column_exists("U", "a"));
    // The name of an index is found too, so has_table answers for more than plain tables.
    EXPECT_TRUE(set.has_table("idx"));
    EXPECT_TRUE(set.has_table("QELLog"));
}

TEST_F(LegacyFileSetTest, TheRecorderVersionDecidesTheRawForm)
{
    struct Case {
        int major, minor, release;
        bool raw;
    };
    // The raw form ends between 5.2.2 and 5.2.3. The parts must be compared in order: 5.1.9 is raw
    // although its release is above 3, and 5.3.0 is not although its release is below 3.
    for (const Case &c : {Case{5, 2, 2, true}, Case{5, 2, 3, false}, Case{5, 3, 0, false}, Case{5, 0, 0, true},
                          Case{5, 1, 9, true}, Case{4, 9, 9, true}}) {
        // Every case writes a file called "rec0_0", so each one needs a directory of its own.
        testsupport::TempDir dir;
        {
            LegacyFile file(dir.file("rec0_0"));
            file.config('$', 0, 0, 1);
            file.version(c.major, c.minor, c.release, "OTHER");
            file.version(c.major, c.minor, c.release);
        }
        qel::recording::config::LegacyStorageProperty p;
        p.file_path = dir.file("rec0_0").string();
        LegacyFileSet set(p);
        EXPECT_EQ(set.recorder_version.major, c.major);
        EXPECT_EQ(set.use_raw_cdr_format(), c.raw) << c.major << "." << c.minor << "." << c.release;
    }
    {
        LegacyFile file(tmp_.file("rec0_0"));
        file.config('$', 0, 0, 1);
        file.version(6, 0, 0);
    }
    // Construction succeeds with major version 6. The version is rejected only when the raw form
    // is asked for, which is why just that call is wrapped in failure_of.
    LegacyFileSet set(property(0).legacy);
    EXPECT_NE(failure_of([&] { set.use_raw_cdr_format(); }).find("incorrect major version in Recorder version read from DB"),
              std::string::npos);
}

// Each case writes "rec0_0" (and whatever else it needs) and expects the construction to fail with
// a text naming the fault. Run under the address sanitizer, none of them may crash.
TEST_F(LegacyFileSetTest, DamagedOrUnexpectedFilesFailWithAClearError)
{
    // The writer fills an empty directory, and the expected text is a part of the message, not the
    // whole of it.
    struct Case {
        const char *name;
        std::function<void(const testsupport::TempDir &)> write;
        const char *expected;
    };
    // Makes a writer that logs the given text unchanged as the only log entry, optionally followed
    // by a valid version row. The inner lambda captures by copy because it is stored in the case
    // table and runs long after this call has returned.
    const auto with = [](const std::string &config, bool version = true) {
        return [config, version](const testsupport::TempDir &dir) {
            LegacyFile file(dir.file("rec0_0"));
            file.log(config);
            if (version) file.version(5, 0, 0);
        };
    };
    // The count cases separate texts that are no 32-bit number ("five", 99999999999) from numbers
    // that parse but lead to no segment: -5 and 0 give an empty range, and a start of 2147483647
    // lies far from the existing segment 0. Adding that start to its equal count would also
    // overflow a 32-bit integer.
    const std::vector<Case> cases = {
            {"not a database", [](const testsupport::TempDir &dir) { dir.write_file("rec0_0", std::string(4096, 'x')); },
             "rec0_0"},
            {"truncated",
             [](const testsupport::TempDir &dir) {
                 {
                     // The inner block closes the database before the file is cut. The blob of
                     // 20000 bytes alone is larger than 8192, so the resize really removes
                     // content.
                     LegacyFile file(dir.file("rec0_0"));
                     file.begin('$', 0, 0, 1, std::nullopt);
                     file.create_table("Big", {{"b", "BLOB"}});
                     file.insert("Big", {{"b", std::vector<unsigned char>(20000, 1)}});
                 }
                 std::filesystem::resize_file(dir.file("rec0_0"), 8192);
             },
             "rec0_0"},
            {"no log table",
             [](const testsupport::TempDir &dir) { LegacyFile(dir.file("rec0_0")).version(5, 0, 0); }, "'QELLog'"},
            {"no CONFIG entry",
             [](const testsupport::TempDir &dir) {
                 // The creation entry brings the QELLog table into being, so the failure here is
                 // about the missing entry and not about a missing table.
                 LegacyFile file(dir.file("rec0_0"));
                 file.created(1);
                 file.version(5, 0, 0);
             },
             "no CONFIG entry"},
            {"CONFIG only", with("CONFIG:"), "no separator"},
            {"no segment count", with("CONFIG:FileSet:$,SetNumber=0,StartSegment=0"), "segment count"},
            {"count not a number", with("CONFIG:FileSet:$,SetNumber=0,StartSegment=0,MaxSegments=five"),
             "segment count"},
            {"count beyond 32 bits", with("CONFIG:FileSet:$,SetNumber=0,StartSegment=0,MaxSegments=99999999999"),
             "segment count"},
            {"negative count", with(config_text('$', 0, 0, -5)), "find a segment"},
            {"zero count", with(config_text('$', 0, 0, 0)), "find a segment"},
            {"count past the start", with(config_text('$', 0, 2147483647, 2147483647)), "find a segment"},
            {"no version table", with(config_text('$', 0, 0, 1), false), "Recorder version from 'QELVersion' table"},
            {"version out of range",
             [](const testsupport::TempDir &dir) {
                 // 261 is 256 + 5, so a version stored in eight bits without a range check would
                 // wrap to 5 and pass as valid.
                 LegacyFile file(dir.file("rec0_0"));
                 file.config('$', 0, 0, 1);
                 file.version(261, 0, 0);
             },
             "Recorder version"},
    };
    for (const Case &c : cases) {
        testsupport::TempDir dir;
        c.write(dir);
        qel::recording::config::LegacyStorageProperty p;
        p.file_path = dir.file("rec0_0").string();
        // The set is built inside the lambda, so it is also destroyed there and holds no file open
        // when the directory is listed.
        const std::string failure = failure_of([&] { LegacyFileSet set(p); });
        EXPECT_NE(failure.find(c.expected), std::string::npos) << c.name << ": " << failure;
        // Reading never leaves anything beside the files.
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename(), "rec0_0") << c.name;
    }
    // "absent0_0" has the proper form of a segment name, so the only thing wrong with it is that
    // the file does not exist.
    qel::recording::config::LegacyStorageProperty missing;
    missing.file_path = tmp_.file("absent0_0").string();
    EXPECT_NE(failure_of([&] { LegacyFileSet set(missing); }).find("file exists: "), std::string::npos);
    // A directory in place of a file must fail too; the wording of that message is left open.
    missing.file_path = tmp_.path().string();
    EXPECT_NE(failure_of([&] { LegacyFileSet set(missing); }), "");
}

// ---- table cache ----

class LegacyTableCacheTest : public LegacyFileSetTest {
protected:
    // Returns only the names and drops the formats and raw flags. The stream is always described
    // with "T", while the publication of "Square" in the first test carries "ShapeType", so a
    // match there does not rest on the two being equal.
    template <typename Cache>
    std::vector<std::string> tables_for(Cache &cache, const std::string &stream, int domain)
    {
        std::vector<std::string> names;
        std::vector<qel::recording::storage::EStorageFormat> formats;
        std::vector<bool> raw;
        cache.get_tables_for_stream(qel::routing::StreamInfo(stream, "T"), domain, names, formats, raw);
        return names;
    }
};

TEST_F(LegacyTableCacheTest, StreamsGetTheirOwnTablesWithDomainAndRawFlag)
{
    {
        auto s0 = segment(0, 1, 2);
        s0->create_publication_500();
        // The arguments after the typecode are valid_data 1, instance_state 1 and domain ID 3.
        // This is the only publication row, so only "Square" can get a domain ID from it.
        s0->publication_500("Square", "ShapeType", 1, {}, 1, 1, 3, "dom");
        s0->user_table_500(table_name("Square", '$', "dom"), true, 1);
        // "SquareBig" begins with "Square" but is another topic. It must neither take over the
        // domain ID 3 nor be returned for the stream "Square".
        s0->user_table_500(table_name("SquareBig", '$', "dom"), false);
        s0->user_table_500(table_name("Circle", '$', "dom"), true, 0);
        auto s1 = segment(1, 2, 2);
        // The newer segment's columns and log entry do not count.
        s1->user_table_500(table_name("Square", '$', "dom"), false, 0);
    }
    StorageProperty p = property(0);
    LegacyFileSet set(p.legacy);
    LegacyTableCache500 cache(p, set);
    cache.cache_tables();
    // "Square$x$dom" exists in both segments and is counted once. The log, version and discovery
    // tables are not user data and do not appear.
    ASSERT_EQ(cache.tables().size(), 3u);
    const auto &square = cache.tables().at("Square$x$dom");
    EXPECT_TRUE(square.is_serialized);
    EXPECT_TRUE(square.raw_format);
    EXPECT_EQ(square.domain_id, 3);
    EXPECT_FALSE(cache.tables().at("SquareBig$x$dom").is_serialized);
    EXPECT_EQ(cache.tables().at("SquareBig$x$dom").domain_id, 0);  // no publication row
    EXPECT_FALSE(cache.tables().at("SquareBig$x$dom").raw_format);  // no "#Raw="
    EXPECT_FALSE(cache.tables().at("Circle$x$dom").raw_format);

    EXPECT_EQ(tables_for(cache, "Square", 3), std::vector<std::string>{"Square$x$dom"});
    // The capture starts only here, so the count below covers just the lookup with domain 4. The
    // table has domain 3 and is discarded with a message, not with an error.
    LogCapture log;
    RecordingVerbosity verbosity(0xFF);
    EXPECT_TRUE(tables_for(cache, "Square", 4).empty());
    EXPECT_EQ(log.count_containing("Table (Square$x$dom) discarded for stream (Square)"), 1u);
}

TEST_F(LegacyTableCacheTest, ADomainMappingReplacesDetectionAndLeavesUnmappedTablesOut)
{
    {
        auto s0 = segment(0, 1);
        s0->user_table_500(table_name("Square", '$', "dom"));
        s0->user_table_500(table_name("Square", '$', "other"));
    }
    // Only "dom" is mapped. The table of domain "other" is then logged and left out, and the
    // remaining table is still cached.
    StorageProperty p = property(0, {{"dom", 7}});
    LegacyFileSet set(p.legacy);
    LegacyTableCache500 cache(p, set);
    LogCapture log;
    RecordingVerbosity verbosity(0xFF);
    cache.cache_tables();  // no DCPSPublication table: nothing is queried for the domain
    ASSERT_EQ(cache.tables().size(), 1u);
    EXPECT_EQ(cache.tables().at("Square$x$dom").domain_id, 7);
    EXPECT_EQ(log.count_containing("No domain ID mapping defined for domain name: [other]"), 1u);
    EXPECT_EQ(tables_for(cache, "Square", 7), std::vector<std::string>{"Square$x$dom"});
}

TEST_F(LegacyTableCacheTest, NewerLayoutsTakeTheDomainFromTheTableOrTheDiscoveryTables)
{
    {
        // The two tables take different ways to a domain ID: "A$x$dom" carries it in its own rows,
        // while "B$x$pub" has no such column and is resolved through the DCPSPublication row with
        // topic "B" and domain name "pub".
        auto s0 = segment(0, 1);
        s0->create_table("A$x$dom", {{"qel_serialized_sample", "BLOB"}, {"Metadata_domain_id", "INTEGER"}});
        s0->insert("A$x$dom", {{"Metadata_domain_id", int64_t(12)}});
        // The rows disagree on purpose: the value 12 of the first row is expected, not the 13 of
        // the later one.
        s0->insert("A$x$dom", {{"Metadata_domain_id", int64_t(13)}});
        s0->create_table("B$x$pub", {{"v", "INTEGER"}});
        s0->create_table("DCPSPublication", {{"Metadata_domain_id", "INTEGER"},
                                             {"Metadata_domain_name", "TEXT"},
                                             {"PublicationData_topic_name", "TEXT"}});
        s0->insert("DCPSPublication", {{"Metadata_domain_id", int64_t(21)},
                                       {"Metadata_domain_name", std::string("pub")},
                                       {"PublicationData_topic_name", std::string("B")}});
    }
    StorageProperty p = property(0);
    LegacyFileSet set(p.legacy);
    LegacyTableCache51Plus cache(p, set);
    cache.cache_tables();
    EXPECT_EQ(cache.tables().at("A$x$dom").domain_id, 12);
    EXPECT_TRUE(cache.tables().at("A$x$dom").is_serialized);
    EXPECT_EQ(cache.tables().at("B$x$pub").domain_id, 21);
    EXPECT_FALSE(cache.tables().at("B$x$pub").is_serialized);
}

TEST_F(LegacyTableCacheTest, NewerLayoutWithoutDomainInformationFailsWithTheMappingAdvice)
{
    {
        // The table has no Metadata_domain_id column, there is no discovery table and no mapping
        // is given, so no source for the domain ID is left.
        auto s0 = segment(0, 1);
        s0->create_table("A$x$dom", {{"qel_serialized_sample", "BLOB"}});
    }
    StorageProperty p = property(0);
    LegacyFileSet set(p.legacy);
    LegacyTableCache51Plus cache(p, set);
    // The set itself opens without trouble; the failure belongs to cache_tables.
    const std::string failure = failure_of([&] { cache.cache_tables(); });
    EXPECT_NE(failure.find("We were unable to detect a valid domain ID for the detected legacy domain name ('dom')"),
              std::string::npos)
            << failure;
    EXPECT_NE(failure.find("<domain_mapping>"), std::string::npos);
}

// Names and separators from the file reach SQL only as bound values or quoted identifiers.
TEST_F(LegacyTableCacheTest, NamesAndSeparatorsWithQuotesAndPatternCharactersAreReadAsTheyAre)
{
    // The single quote ends an SQL text, the double quote and "]" end quoted identifiers, and "*"
    // and "[" are special in GLOB patterns. Of the 20 combinations 17 run.
    for (const char separator : {'$', '\'', '*', '['}) {
        for (const std::string topic : {"a'b", "a\"b", "a]b", "a*b", "a[b"}) {
            // A topic that contains the separator could not be told apart from the other parts of
            // the table name, for example "a*b" with the separator '*'.
            if (topic.find(separator) != std::string::npos) continue;
            std::string domain;
            // The separator is taken out of the domain name for the same reason: with '*' the name
            // becomes d'o"m][ and keeps all its other special characters.
            for (char c : std::string("d'o\"m]*["))
                if (c != separator) domain += c;
            const std::string table = table_name(topic, separator, domain);
            testsupport::TempDir dir;
            {
                LegacyFile file(dir.file("rec0_0"));
                file.config(separator, 0, 0, 1);
                file.version(5, 0, 0);
                file.create_publication_500();
                // A row whose names are the pattern of another table must not match.
                file.publication_500("%", "T", 1, {}, 1, 1, 99, "%");
                file.publication_500(topic, "T", 1, {}, 1, 1, 5, domain);
                file.user_table_500(table, true, 1);
                file.user_table_500("plain", true, 1);  // not a user-data table name
                // A table in the newer layout shares the file, with its domain ID 8 in its own
                // row, so that both cache classes can be run on one set.
                file.create_table("A" + std::string(1, separator) + "x" + std::string(1, separator) + "dom",
                                  {{"qel_serialized_sample", "BLOB"}, {"Metadata_domain_id", "INTEGER"}});
                file.insert("A" + std::string(1, separator) + "x" + std::string(1, separator) + "dom",
                            {{"Metadata_domain_id", int64_t(8)}});
            }
            StorageProperty p;
            p.legacy.file_path = dir.file("rec0_0").string();
            LegacyFileSet set(p.legacy);
            // The later table names can only be split with the right separator, so the iteration
            // stops here if it was misread.
            ASSERT_EQ(set.separator, separator);
            LegacyTableCache500 cache(p, set);
            cache.cache_tables();
            // The table is looked up by its exact name and not by the number of tables, since the
            // file also holds the newer table written above.
            ASSERT_EQ(cache.tables().count(table), 1u) << table;
            EXPECT_EQ(cache.tables().at(table).domain_id, 5) << table;
            EXPECT_TRUE(cache.tables().at(table).raw_format) << table;
            EXPECT_EQ(cache.tables().count("plain"), 0u);
            EXPECT_EQ(tables_for(cache, topic, 5), std::vector<std::string>{table});
            // detect_domain_id is called directly, without cache_tables before it. The expected 8
            // comes from the row of the table itself and not from the publication rows with 99 and
            // 5.
            LegacyTableCache51Plus newer(p, set);
            const std::string other = "A" + std::string(1, separator) + "x" + std::string(1, separator) + "dom";
            EXPECT_EQ(newer.detect_domain_id("A", "dom", other), 8);
        }
    }
}

// A table's raw flag comes from its own TABLE_CREATE entry, not from the entry of a table whose
// name contains its name ("Square$x$d1" in "Square$x$d10" and in "BigSquare$x$d1"), whichever
// was created first.
TEST_F(LegacyTableCacheTest, TheRawFlagComesFromTheEntryOfTheTableItself)
{
    struct Table {
        std::string name;
        bool raw;
    };
    // "Square$x$d1" is the only table with raw false, so taking the flag from either of its
    // neighbours would turn it to true and be noticed.
    const Table square{table_name("Square", '$', "d1"), false};
    const Table longer{table_name("Square", '$', "d10"), true};
    const Table wider{table_name("BigSquare", '$', "d1"), true};
    // The order of creation is also the order of the TABLE_CREATE entries in the log. Each table
    // comes first once, so neither the first nor the last match can give the right answer by
    // chance in all three runs.
    const std::vector<std::vector<Table>> orders = {
        {longer, square, wider},
        {wider, square, longer},
        {square, longer, wider},
    };
    for (const auto &order : orders) {
        testsupport::TempDir dir;
        {
            LegacyFile file(dir.file(segment_name("rec", 0, 0)));
            file.config('$', 0, 0, 1);
            file.version(5, 0, 0);
            for (const Table &t : order) file.user_table_500(t.name, true, t.raw ? 1 : 0);
        }
        StorageProperty p;
        p.is_legacy = true;
        p.legacy.file_path = dir.file(segment_name("rec", 0, 0)).string();
        // No publication table is written, so the domain IDs must come from the mapping. Both
        // names are listed, since a table with an unmapped name would be left out and the count of
        // 3 would fail.
        p.legacy.domain_mapping = {{"d1", 1}, {"d10", 10}};
        LegacyFileSet set(p.legacy);
        LegacyTableCache500 cache(p, set);
        cache.cache_tables();
        const std::string label = "first created: " + order.front().name;
        ASSERT_EQ(cache.tables().size(), 3u) << label;
        for (const Table &t : order) EXPECT_EQ(cache.tables().at(t.name).raw_format, t.raw) << label << ", " << t.name;
    }
}

TEST(LegacyConfigText, ALogEntryNamesATableOnlyAsAWholeName)
{
    using qel::recording::legacy::log_entry_names_table;
    struct Case {
        const char *entry;
        const char *table;
        bool names;
    };
    // A name counts as whole when a blank, a colon, a quote, a bracket or the end of the text
    // borders it. A following "0" or "." or a leading "A" makes it part of a longer name. An empty
    // table name matches nothing, and entries other than TABLE_CREATE are not considered.
    const Case cases[] = {
        {"TABLE_CREATE: T$x$1 #Raw=1", "T$x$1", true},
        {"TABLE_CREATE:T$x$1", "T$x$1", true},
        {"TABLE_CREATE: [T$x$1](a, b)", "T$x$1", true},
        {"TABLE_CREATE: 'T$x$1', raw", "T$x$1", true},
        {"TABLE_CREATE: T$x$10 #Raw=1", "T$x$1", false},
        {"TABLE_CREATE: AT$x$1 #Raw=1", "T$x$1", false},
        {"TABLE_CREATE: T$x$1.5 #Raw=1", "T$x$1", false},
        // The later occurrence is the whole name.
        {"TABLE_CREATE: T$x$10 after T$x$1 #Raw=1", "T$x$1", true},
        {"STATUS: T$x$1", "T$x$1", false},
        {"TABLE_CREATE: T$x$1", "", false},
    };
    for (const Case &c : cases) EXPECT_EQ(log_entry_names_table(c.entry, c.table), c.names) << c.entry << " / " << c.table;
}

TEST(LegacyConfigText, RawFlagsOfLogEntries)
{
    using qel::recording::legacy::raw_flag_of_log_entry;
    // A missing flag and a flag without digits both mean not raw. The last value is too large for
    // a 64-bit integer and must still count as set, without an error or a wrap to zero.
    EXPECT_TRUE(raw_flag_of_log_entry("TABLE_CREATE: t #Raw=1"));
    EXPECT_FALSE(raw_flag_of_log_entry("TABLE_CREATE: t #Raw=0"));
    EXPECT_FALSE(raw_flag_of_log_entry("TABLE_CREATE: t #Raw="));
    EXPECT_FALSE(raw_flag_of_log_entry("TABLE_CREATE: t"));
    EXPECT_TRUE(raw_flag_of_log_entry("TABLE_CREATE: t #Raw=99999999999999999999999"));
}

}  // namespace
