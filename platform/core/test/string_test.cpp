/*
 * Pins down the string helpers: owned strings, pattern and partition matching, name suggestions,
 * text to number conversion and bounded copies. Most rules sit in tables of inputs and expected
 * results that a loop runs through, printing the failing input. Results of the library's Boolean
 * type are cast to bool before they are compared. Null arguments are tried beside the normal cases
 * and must be refused, not followed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "log_capture.h"
#include "vesk/core/string_util.h"

namespace {

TEST(DdsString, AllocDupReplaceFree)
{
    char *s = DDS_String_alloc(4);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(DDS_String_dup(nullptr), nullptr);
    char *d = DDS_String_dup("abc");
    EXPECT_STREQ(d, "abc");
    EXPECT_STREQ(DDS_String_replace(&d, "longer text"), "longer text");
    // "longer " is seven characters long, so d + 7 in the next call points at "text" inside the
    // very string being replaced.
    EXPECT_STREQ(d, "longer text");
    // replacing with a part of itself must not read freed memory
    EXPECT_STREQ(DDS_String_replace(&d, d + 7), "text");
    // A null source empties the variable, so d owns nothing afterwards and needs no free.
    EXPECT_EQ(DDS_String_replace(&d, nullptr), nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(DDS_String_replace(nullptr, "x"), nullptr);
    DDS_String_free(s);
    free(DDS_String_dup("freed with free"));  // strings are plain malloc
}

TEST(Patterns, HasMatchingElementOfACommaSeparatedList)
{
    // Spaces around an element are ignored and empty elements match nothing, not even in ",,". One
    // matching element is enough: "Circle, Sq*" accepts "Square" through its second one. Letter
    // case counts.
    const struct {
        const char *list;
        const char *name;
        bool match;
    } cases[] = {
        {"*", "Square", true},
        {"Sq*", "Square", true},
        {"Circle, Sq*", "Square", true},
        {"Circle,Triangle", "Square", false},
        {"  Square  ", "Square", true},
        {"", "Square", false},
        {",,", "Square", false},
        {"qel/*", "qel/distlog", true},
        {"Squ?re", "Square", true},
        {"[ST]quare", "Square", true},
        {"[!S]quare", "Square", false},
        {"*Monitoring*", "DCPSEventStatusMonitoring", true},
        {"Square", "square", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(static_cast<bool>(REDAString_hasMatchingElement(c.list, c.name)), c.match)
            << "'" << c.list << "' vs '" << c.name << "'";
    }
    LogCapture capture;
    EXPECT_FALSE(REDAString_hasMatchingElement(nullptr, "x"));
    EXPECT_FALSE(REDAString_hasMatchingElement("x", nullptr));
    EXPECT_TRUE(capture.contains("bad parameter"));
}

TEST(Patterns, FnmatchAndPartitionRules)
{
    // Zero means a match here, the reverse of the Boolean helpers around it. The pattern has to
    // cover the whole name, so "file.dat.1" fails on its last two characters.
    EXPECT_EQ(REDAString_fnmatch("*.dat", "file.dat", 0), 0);
    EXPECT_NE(REDAString_fnmatch("*.dat", "file.dat.1", 0), 0);
    // The C literal stands for the pattern a\*, in which the escaped star matches only a star.
    EXPECT_EQ(REDAString_fnmatch("a\\*", "a*", 0), 0);
    EXPECT_NE(REDAString_fnmatch(nullptr, "x", 0), 0);

    const struct {
        const char *s;
        bool pattern;
    } patterns[] = {{"A*", true}, {"A?", true}, {"[AB]", true}, {"A\\*", false}, {"plain", false}, {"", false}};
    for (const auto &p : patterns) {
        EXPECT_EQ(static_cast<bool>(REDAString_isPattern(p.s)), p.pattern) << p.s;
    }
    // The pattern may be on either side. Two patterns are compared as text, not by the names they
    // could share: "A*" matches "A*" but not "B*".
    const struct {
        const char *a;
        const char *b;
        bool match;
    } partitions[] = {
        {"A", "A", true},   {"A*", "AB", true}, {"AB", "A*", true}, {"A*", "B*", false},
        {"A*", "A*", true}, {"A", "B", false},  {"", "", true},      {"*", "", true},
    };
    for (const auto &p : partitions) {
        EXPECT_EQ(static_cast<bool>(REDAString_partitionElementsMatch(p.a, p.b)), p.match) << p.a << " / " << p.b;
    }
    const char *listA[] = {"X", "Y*"};
    const char *listB[] = {"Yes"};
    const char *listDefault[] = {""};
    // One matching pair is enough: "Y*" covers "Yes" although "X" matches nothing.
    EXPECT_TRUE(REDAString_partitionListsMatch(listA, 2, listB, 1));
    // An empty list stands for the partition "", which neither "X" nor "Y*" matches.
    EXPECT_FALSE(REDAString_partitionListsMatch(listA, 2, nullptr, 0));       // default partition
    EXPECT_TRUE(REDAString_partitionListsMatch(listDefault, 1, nullptr, 0));  // "" is the default
}

TEST(Names, ValidateNameGivesClosestValidNameAndDistance)
{
    // No count is passed along, so the empty string marks the end of each list.
    const char *kinds[] = {"routing_services", ""};
    const char *sub[] = {"config", "state", "message", "domain_routes", "sessions", ""};
    // index names the closest entry and distance counts the edits to reach it, negative in the
    // rows where the name is shorter than that entry. "stat" lacks one letter of "state", so it
    // gives index 1 and distance -1; "recording_services" is four edits from "routing_services".
    const struct {
        const char *name;
        const char *const *list;
        bool valid;
        int index;
        int distance;
    } cases[] = {
        {"routing_services", kinds, true, 0, 0},
        {"routing_service", kinds, false, 0, -1},   // one letter short
        {"routing_servicess", kinds, false, 0, 1},  // one letter too many
        {"routing_servixes", kinds, false, 0, 1},
        {"recording_services", kinds, false, 0, 4},
        {"stat", sub, false, 1, -1},
        {"configs", sub, false, 0, 1},
        {"message", sub, true, 2, 0},
    };
    for (const auto &c : cases) {
        // The value -7 appears in no row, so an output left unset is noticed.
        int index = -7, distance = -7;
        EXPECT_EQ(static_cast<bool>(REDAString_validateName(c.name, c.list, &index, &distance)), c.valid) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(distance, c.distance) << c.name;
    }
    const char *empty[] = {""};
    int index = 0;
    // With no entry to suggest, the index becomes -1. The distance pointer may be null.
    EXPECT_FALSE(REDAString_validateName("x", empty, &index, nullptr));
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(REDAString_validateName(nullptr, kinds, nullptr, nullptr));
}

TEST(TextToNumber, AcceptedAndRefusedForms)
{
    // Case and surrounding spaces do not matter, but the whole text must be a known word: "truex"
    // and "2" are refused.
    const struct {
        const char *text;
        bool ok;
        DDS_Boolean value;
    } booleans[] = {{"true", true, 1}, {"TRUE", true, 1}, {"1", true, 1},   {"yes", true, 1},  {"On", true, 1},
                    {"false", true, 0}, {"0", true, 0},   {"no", true, 0},   {" off ", true, 0}, {"2", false, 0},
                    {"", false, 0},     {"truex", false, 0}};
    for (const auto &b : booleans) {
        // 7 is neither true nor false, so an accepted text that stored nothing would fail the
        // check below.
        DDS_Boolean v = 7;
        EXPECT_EQ(static_cast<bool>(REDAString_strToBoolean(b.text, &v)), b.ok) << b.text;
        if (b.ok) {
            EXPECT_EQ(v, b.value) << b.text;
        }
    }
    // A leading zero does not mean octal, so "010" is 10, while "0x10" is read as hexadecimal 16.
    // Values one past either end of the 32-bit range are refused, not clamped, and so is text with
    // anything left over after the number.
    const struct {
        const char *text;
        bool ok;
        DDS_Long value;
    } longs[] = {{"42", true, 42},          {"-42", true, -42},     {" 7 ", true, 7},    {"0x10", true, 16},
                 {"010", true, 10},         {"2147483647", true, 2147483647},          {"2147483648", false, 0},
                 {"-2147483649", false, 0}, {"12abc", false, 0},    {"", false, 0},      {"  ", false, 0},
                 {"1.5", false, 0}};
    for (const auto &l : longs) {
        DDS_Long v = 0;
        EXPECT_EQ(static_cast<bool>(REDAString_strToLong(l.text, &v)), l.ok) << l.text;
        if (l.ok) {
            EXPECT_EQ(v, l.value) << l.text;
        }
    }
    DDS_UnsignedShort us = 0;
    EXPECT_TRUE(REDAString_strToUnsignedShort("65535", &us));
    EXPECT_EQ(us, 65535);
    EXPECT_FALSE(REDAString_strToUnsignedShort("65536", &us));
    // A minus sign is refused, not wrapped to 65535.
    EXPECT_FALSE(REDAString_strToUnsignedShort("-1", &us));
    DDS_UnsignedLong ul = 0;
    EXPECT_TRUE(REDAString_strToUnsignedLong("4294967295", &ul));
    EXPECT_FALSE(REDAString_strToUnsignedLong("4294967296", &ul));
    DDS_LongLong ll = 0;
    // The magnitude 9223372036854775808 fits only with the minus sign, which is why the same
    // digits fail in the next check.
    EXPECT_TRUE(QELOsapiUtility_strtoll("-9223372036854775808", &ll));
    EXPECT_FALSE(QELOsapiUtility_strtoll("9223372036854775808", &ll));
    DDS_Double d = 0;
    EXPECT_TRUE(QELOsapiUtility_strtod(" 2.5e3 ", &d));
    EXPECT_DOUBLE_EQ(d, 2500.0);
    EXPECT_FALSE(QELOsapiUtility_strtod("2.5x", &d));
    EXPECT_FALSE(REDAString_strToLong(nullptr, nullptr));
}

TEST(BoundedStrings, CopiesRefuseToTruncate)
{
    char buf[8];
    // Seven characters and the terminator fill the eight bytes exactly; one more is refused.
    EXPECT_NE(QELOsapiUtility_strcpy(buf, sizeof buf, "1234567"), nullptr);
    EXPECT_EQ(QELOsapiUtility_strcpy(buf, sizeof buf, "12345678"), nullptr);
    // The count limits what is taken from the source, so three of the ten letters are copied, and
    // the result is still terminated.
    EXPECT_NE(QELOsapiUtility_strncpy(buf, sizeof buf, "abcdefghij", 3), nullptr);
    EXPECT_STREQ(buf, "abc");
    EXPECT_NE(QELOsapiUtility_strncat(buf, sizeof buf, "defg", 4), nullptr);
    EXPECT_STREQ(buf, "abcdefg");
    // buf already holds seven characters, so not even one more fits.
    EXPECT_EQ(QELOsapiUtility_strncat(buf, sizeof buf, "h", 1), nullptr);
    // Differs from the C function, which would return the needed length, 13.
    EXPECT_EQ(QELOsapiUtility_snprintf(buf, sizeof buf, "%s", "too long text"), -1);
    EXPECT_EQ(QELOsapiUtility_snprintf(buf, sizeof buf, "%d", 42), 2);
    // The sum would be 2147483700, which is 53 past the largest value, so it is clamped instead of
    // wrapping.
    EXPECT_EQ(QELOsapiUtility_int32PlusN(2147483600, 100), 2147483647);
    EXPECT_EQ(QELOsapiUtility_int32PlusN(-2147483600, -100), -2147483647 - 1);
    EXPECT_EQ(REDAString_iCompare("ABC", "abc"), 0);
    EXPECT_EQ(REDAString_inCompare("ABCdef", "abcXYZ", 3), 0);
    // The first occurrence is skipped because of its backslash. The result points into the
    // searched text, and it compares equal because the second occurrence ends that text.
    EXPECT_STREQ(REDAString_findUnescaped("a \\SECURITY_EVENT b SECURITY_EVENT", "SECURITY_EVENT"),
                 "SECURITY_EVENT");
    EXPECT_EQ(REDAString_findUnescaped("only \\SECURITY_EVENT", "SECURITY_EVENT"), nullptr);
}

}  // namespace
