// The value readers of the routing configuration: integers with their words, durations,
// booleans, thread masks, name/value lists, partitions and participant names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cfg_test_support.h"
#include "vozuvi/config/xml_values.h"

namespace {

using cfgtest::Document;
using cfgtest::LogCapture;

TEST(XmlIntTest, WordsAndNumbers)
{
    struct Case {
        const char *text;
        DDS_Long value;
    };
    // The rows pin the reading rules. Words match in any letter case, many of them with or without
    // the DDS_ prefix. A 0x prefix means hexadecimal, but a leading zero does not mean octal, so
    // "010" is 10 and not 8. Surrounding blanks and trailing text are ignored, so "12abc" gives
    // 12. A number past the signed range wraps: 4294967295 is 0xFFFFFFFF, which is stored as -1.
    const Case cases[] = {
        {"length_unlimited", DDS_LENGTH_UNLIMITED},
        {"LENGTH_UNLIMITED", DDS_LENGTH_UNLIMITED},
        {"Dds_Length_Unlimited", DDS_LENGTH_UNLIMITED},
        {"DDS_LENGTH_AUTO", DDS_LENGTH_AUTO},
        {"auto_max_total_instances", DDS_AUTO_MAX_TOTAL_INSTANCES},
        {"DURATION_INFINITE_SEC", DDS_DURATION_INFINITE_SEC},
        {"DDS_DURATION_INFINITE_NSEC", (DDS_Long)DDS_DURATION_INFINITE_NSEC},
        {"DURATION_ZERO_SEC", 0},
        {"THREAD_PRIORITY_HIGH", -9999999},
        {"THREAD_PRIORITY_LOW", -9999999},
        {"DDS_THREAD_PRIORITY_DEFAULT", -9999999},
        {"MAX_PRIORITY", -9999999},
        {"min_priority", -9999999},
        {"THREAD_STACK_SIZE_DEFAULT", -1},
        {"THREAD_SETTINGS_CPU_NO_ROTATION", 0},
        {"THREAD_SETTINGS_CPU_RR_ROTATION", 1},
        {"0x1F", 31},
        {"0X1f", 31},
        {"12abc", 12},
        {"-5", -5},
        {"  42\n", 42},
        {"010", 10},
        {"4294967295", -1},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so a reader that returns true without writing its output fails
        // here.
        DDS_Long value = 12345;
        EXPECT_TRUE(VOZUVIXmlInt_getValueFromString(c.text, nullptr, &value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(XmlIntTest, TextWithoutANumberFails)
{
    LogCapture log;
    // The three Java-style priority words and the CPU rotation words have no DDS_ form.
    const char *bad[] = {"abc", "", "DDS_MAX_PRIORITY", "DDS_THREAD_SETTINGS_CPU_RR_ROTATION", "x12"};
    for (const char *text : bad) {
        // Starting from 7 proves that a failed read sets the output to 0 instead of leaving the
        // caller's value in place.
        DDS_Long value = 7;
        EXPECT_FALSE(VOZUVIXmlInt_getValueFromString(text, nullptr, &value)) << text;
        EXPECT_EQ(value, 0) << text;
    }
    // The capture spans the whole loop, so this shows that the message was logged, but not for
    // which text.
    EXPECT_TRUE(log.contains("integer expected")) << log.all();

    // Emptying the capture keeps messages from the loop above from satisfying the check on the
    // element's message.
    log.clear();
    Document doc("<dds>\n  <domain_id>abc</domain_id>\n</dds>");
    QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChild(doc.root());
    DDS_Long value = 0;
    EXPECT_FALSE(VOZUVIXmlInt_getValue(element, &value));
    EXPECT_NE(log.lineWith({"line=2", "domain_id"}), "") << log.all();
}

TEST(XmlDurationTest, Readings)
{
    struct Case {
        const char *xml;
        DDS_Long sec;
        DDS_UnsignedLong nanosec;
    };
    // A missing or empty child counts as 0, so an empty element is a valid zero duration. Both
    // children accept the words, blanks and hexadecimal forms of the integer reader, and a
    // negative sec is kept as it is.
    const Case cases[] = {
        {"<d><sec>5</sec></d>", 5, 0},
        {"<d><sec>5</sec><nanosec></nanosec></d>", 5, 0},
        {"<d/>", 0, 0},
        {"<d><nanosec>100</nanosec></d>", 0, 100},
        {"<d><sec>DURATION_INFINITE_SEC</sec><nanosec>DDS_DURATION_INFINITE_NSEC</nanosec></d>",
         DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC},
        {"<d><sec> 3 </sec><nanosec>0x10</nanosec></d>", 3, 16},
        {"<d><sec>dds_duration_zero_sec</sec><nanosec>DURATION_ZERO_NSEC</nanosec></d>", 0, 0},
        {"<d><sec>-2</sec></d>", -2, 0},
    };
    for (const Case &c : cases) {
        Document doc(c.xml);
        // Both fields start at 99, which no row expects, so a child absent from the XML must still
        // be written as 0.
        DDS_Duration_t d = {99, 99};
        EXPECT_TRUE(VOZUVIXmlDuration_getValue(doc.root(), &d)) << c.xml;
        EXPECT_EQ(d.sec, c.sec) << c.xml;
        EXPECT_EQ(d.nanosec, c.nanosec) << c.xml;
    }
}

TEST(XmlDurationTest, BadTextFailsNamingTheChild)
{
    LogCapture log;
    // The sec child is valid, so the failure can come only from nanosec; one bad child fails the
    // whole duration.
    Document doc("<d><sec>1</sec><nanosec>soon</nanosec></d>");
    DDS_Duration_t d;
    EXPECT_FALSE(VOZUVIXmlDuration_getValue(doc.root(), &d));
    EXPECT_NE(log.lineWith({"nanosec", "soon"}), "") << log.all();
}

TEST(XmlBooleanTest, Readings)
{
    struct Case {
        const char *text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"true", true, true}, {"false", true, false}, {"1", true, true}, {"0", true, false},
        {" TRUE ", true, true}, {"maybe", false, false}, {"", false, false},
    };
    LogCapture log;
    for (const Case &c : cases) {
        Document doc(std::string("<enabled>") + c.text + "</enabled>");
        // The preset 2 counts as true in the checks below, so the "false" and "0" rows fail if the
        // reader leaves its output untouched.
        DDS_Boolean value = 2;
        EXPECT_EQ(VOZUVIXmlBoolean_getValue(doc.root(), &value) != 0, c.ok) << c.text;
        // After a failed read the output is unspecified as far as this test goes, so only the
        // result is checked.
        if (c.ok) {
            EXPECT_EQ(value != 0, c.value) << c.text;
        }
    }
    EXPECT_NE(log.lineWith({"line=1", "enabled"}), "") << log.all();
}

TEST(ThreadMaskTest, Words)
{
    struct Case {
        const char *text;
        bool ok;
        DDS_UnsignedLong mask;
    };
    // Names are joined with a bar and their bits are OR-ed: STDIO is 0x02 and FLOATING_POINT adds
    // 0x01, giving 0x03. The default word adds no bits. Wholly blank text is a valid empty mask,
    // yet an empty piece between two bars is an error, as is one unknown word among known ones.
    const Case cases[] = {
        {" stdio | FLOATING_POINT ", true, 0x03},
        {"MASK_DEFAULT|STDIO", true, 0x02},
        {"", true, 0},
        {"   ", true, 0},
        {"DDS_THREAD_SETTINGS_REALTIME_PRIORITY|THREAD_SETTINGS_PRIORITY_ENFORCE", true, 0x18},
        {"THREAD_SETTINGS_KIND_MASK_DEFAULT", true, 0},
        {"DDS_THREAD_SETTINGS_KIND_MASK_DEFAULT|dds_thread_settings_stdio", true, 0x02},
        {"STDIO|bogus", false, 0},
        {"STDIO||STDIO", false, 0},
    };
    LogCapture log;
    for (const Case &c : cases) {
        // Presetting all eight low bits shows that the mask is replaced and not OR-ed into: 0xFF
        // combined with 0x02 would stay 0xFF.
        DDS_UnsignedLong mask = 0xFF;
        EXPECT_EQ(VOZUVIXmlUtils_getThreadSettingsKindMaskElement(&mask, c.text) != 0, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(mask, c.mask) << c.text;
        }
    }
    EXPECT_TRUE(log.contains("mask value")) << log.all();
}

TEST(XmlPropertyTest, BothShapesAndOverride)
{
    QEL_RoutingServiceProperties list;
    QEL_RoutingServiceProperties_initialize(&list);
    // Here the entries sit under a value element. An entry lacking its name or its value is still
    // stored, with an empty string for the absent part, so the count is 3.
    Document property("<property><value>"
                      "<element><name>Dir</name><value>/a</value></element>"
                      "<element><name>mode</name></element>"
                      "<element><value>orphan</value></element>"
                      "</value></property>");
    ASSERT_TRUE(VOZUVIXmlProperty_parseWithOverride(property.root(), &list));
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.properties[0].name, "Dir");
    EXPECT_STREQ(list.properties[0].value, "/a");
    EXPECT_STREQ(list.properties[1].value, "");
    EXPECT_STREQ(list.properties[2].name, "");

    // The bare entries of configuration_variables; DIR overrides Dir and keeps its spelling.
    Document variables("<configuration_variables>"
                       "<element><name>DIR</name><value>/b</value></element>"
                       "<element><name>Other</name><value>x</value></element>"
                       "</configuration_variables>");
    ASSERT_TRUE(VOZUVIXmlProperty_parseWithOverride(variables.root(), &list));
    // Names compare without regard to case, so DIR replaces the value at index 0 and only Other is
    // appended: 3 + 1 = 4.
    ASSERT_EQ(list.count, 4);
    EXPECT_STREQ(list.properties[0].name, "Dir");
    EXPECT_STREQ(list.properties[0].value, "/b");
    EXPECT_STREQ(list.properties[3].name, "Other");

    Document empty("<property/>");
    Document emptyValue("<property><value/></property>");
    // An element without entries succeeds and leaves the list alone; it neither clears it nor adds
    // a blank entry.
    EXPECT_TRUE(VOZUVIXmlProperty_parseWithOverride(empty.root(), &list));
    EXPECT_TRUE(VOZUVIXmlProperty_parseWithOverride(emptyValue.root(), &list));
    EXPECT_EQ(list.count, 4);
    QEL_RoutingServiceProperties_finalize(&list);
}

// ---- Partitions ------------------------------------------------------------------------------

struct Partitions {
    std::vector<std::string> names;
    // These point into the strings of names, and seq in turn borrows this array, so neither vector
    // may change once the constructor is done. A copied object's seq would still refer to the
    // source's array.
    std::vector<char *> pointers;
    QEL_RoutingServiceStringSeq seq;
    explicit Partitions(std::vector<std::string> n) : names(std::move(n))
    {
        // Iterating by reference matters: a by-value loop variable would leave pointers to strings
        // that are already destroyed.
        for (std::string &s : names) {
            pointers.push_back(s.data());
        }
        // The array's address is taken only after the loop, because push_back may move the
        // storage.
        seq.buffer = pointers.empty() ? nullptr : pointers.data();
        seq.length = (DDS_Long)pointers.size();
        seq.maximum = seq.length;
    }
};

TEST(PartitionTest, Matching)
{
    struct Case {
        std::vector<std::string> a;
        std::vector<std::string> b;
        bool match;
    };
    // One matching pair is enough, and the pattern may be on either side. An empty list acts as
    // the single empty name, so it does not match "A". A list holding only patterns matches an
    // empty list even when no pattern fits the empty name, as with "X*".
    const Case cases[] = {
        {{}, {}, true},
        {{}, {"A*", "B?"}, true},   // empty A and only patterns in B
        {{"X*"}, {}, true},         // only patterns in A, and the empty name of the default B
        {{"A"}, {"B"}, false},
        {{"A"}, {"A"}, true},
        {{"Sens*"}, {"Sensor"}, true},
        {{"Sensor"}, {"Sens*"}, true},
        {{"A", "B"}, {"C", "B"}, true},
        {{""}, {"A"}, false},
        {{"A"}, {}, false},
        {{"*"}, {}, true},
    };
    for (const Case &c : cases) {
        Partitions a(c.a);
        Partitions b(c.b);
        EXPECT_EQ(VOZUVIUtils_hasMatchingPartition(&a.seq, &b.seq) != 0, c.match)
            << "A has " << c.a.size() << " names, B has " << c.b.size();
    }
}

TEST(PartitionTest, CopyGrowsTheDestination)
{
    // An empty sequence with no buffer is a valid destination; the first copy allocates it.
    QEL_RoutingServiceStringSeq dst = {nullptr, 0, 0};
    const char *first[] = {"a", "bb"};
    ASSERT_EQ(VOZUVIUtils_copyStreamInfoPartition(&dst, first, 2), &dst);
    EXPECT_EQ(dst.length, 2);
    EXPECT_EQ(dst.maximum, 2);
    EXPECT_STREQ(dst.buffer[1], "bb");
    const char *second[] = {"ccc", "d", "eeeee"};
    ASSERT_EQ(VOZUVIUtils_copyStreamInfoPartition(&dst, second, 3), &dst);
    EXPECT_EQ(dst.length, 3);
    EXPECT_EQ(dst.maximum, 3);
    EXPECT_STREQ(dst.buffer[0], "ccc");
    EXPECT_STREQ(dst.buffer[2], "eeeee");
    // A shorter copy lowers length to 1 but keeps maximum at 3, so the buffer's capacity is
    // retained for reuse.
    const char *third[] = {"z"};
    ASSERT_EQ(VOZUVIUtils_copyStreamInfoPartition(&dst, third, 1), &dst);
    EXPECT_EQ(dst.length, 1);
    EXPECT_EQ(dst.maximum, 3);
    EXPECT_STREQ(dst.buffer[0], "z");
    // The loop runs to maximum, not length: after the last copy length is 1, and stopping there
    // would leak the strings still held in slots 1 and 2.
    for (DDS_Long i = 0; i < dst.maximum; ++i) {
        free(dst.buffer[i]);
    }
    free(dst.buffer);
}

TEST(ParticipantNameTest, Forms)
{
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", "dr1", "1", "#"));
    EXPECT_STREQ(qos.participant_name.name, "QEL Razadur Evuruza: rs1.dr1#1");
    // The same qos is passed to every call, so each one must replace the name set before it. A
    // null separator joins the last part directly, giving "dr1p".
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", "dr1", "p", nullptr));
    EXPECT_STREQ(qos.participant_name.name, "QEL Razadur Evuruza: rs1.dr1p");
    // With an empty second name, the dot, the separator and the last part are all dropped.
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", "", "p", "#"));
    EXPECT_STREQ(qos.participant_name.name, "QEL Razadur Evuruza: rs1");
    // 255 characters or more: the product name alone.
    std::string longName(240, 'n');
    // The full name would take 21 characters of prefix, 3 for rs1, 1 for the dot, 240 for the long
    // name and 2 for "#1", 267 in all, which is over the limit.
    ASSERT_TRUE(VOZUVIUtils_setParticipantNameWithSeparator(&qos, "rs1", longName.c_str(), "1", "#"));
    EXPECT_STREQ(qos.participant_name.name, "QEL Razadur Evuruza");
    // The name is a heap string held by the qos, and the test releases it itself.
    free(qos.participant_name.name);
}

}  // namespace
