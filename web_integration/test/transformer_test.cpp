// JSON and XML sample bodies into dynamic data: every conversion is checked, so values that do
// not fit a member are refused instead of being truncated into another value.
#include <gtest/gtest.h>

#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "dds_wrapper/DynamicDataTransformer.hpp"
#include "test_support.hpp"
#include "utils/JsonDocument.hpp"
#include "vesk/xml/xml_types.h"

namespace {

using qel::tamsel::Exception;
using qel::tamsel::json_document;
using qel::tamsel::wrapper::DynamicDataTransformer;

// SetUp passes the address of this pointer as an array of one string, so it has to be a named
// object and not a bare literal. The enumerators of Color carry no values and so count up from 0:
// RED is 0, GREEN 1 and BLUE 2, which is why the table expects "GREEN" to read back as "1" and
// refuses 7.
const char *const TYPES = R"(<dds><types>
  <enum name="Color"><enumerator name="RED"/><enumerator name="GREEN"/><enumerator name="BLUE"/></enum>
  <struct name="Inner"><member name="v" type="int32"/></struct>
  <struct name="All">
    <member name="b" type="boolean"/>
    <member name="s" type="int16"/>
    <member name="l" type="int32"/>
    <member name="ull" type="uint64"/>
    <member name="f" type="float32"/>
    <member name="e" type="nonBasic" nonBasicTypeName="Color"/>
    <member name="wc" type="wchar"/>
    <member name="ld" type="float128"/>
    <member name="str" type="string"/>
    <member name="inner" type="nonBasic" nonBasicTypeName="Inner"/>
    <member name="seq" type="int32" sequenceMaxLength="-1"/>
  </struct>
</types></dds>)";

// Holds one sample of type All together with the parser and the DOM its type comes from. The table
// test calls TearDown and SetUp by hand between rows, so the two have to stay an exact pair that
// can run many times on one object.
class TransformerTest : public testing::Test {
protected:
    void SetUp() override
    {
        parser_ = DDS_XMLParser_new();
        root_ = DDS_XMLParser_parse_string_array(parser_, nullptr, &TYPES, 1, nullptr, 0, nullptr);
        ASSERT_NE(root_, nullptr);
        // The type code is looked up in the DOM under root_, so the DOM has to outlive the sample.
        sample_ = DDS_DynamicData_new(DDS_XMLParser_lookup_type_code(root_, "All"), nullptr);
        ASSERT_NE(sample_, nullptr);
        // A starting value other than zero lets a row prove that a member was left alone: {"l":
        // null} is accepted and must still read back 7.
        ASSERT_EQ(DDS_DynamicData_set_long(sample_, "l", 0, 7), DDS_RETCODE_OK);
    }
    // Frees in the reverse order of SetUp: the sample first, since its type came from the DOM,
    // then the DOM through the parser that built it, and the parser last.
    void TearDown() override
    {
        DDS_DynamicData_delete(sample_);
        DDS_XMLParser_free_dom(parser_, root_);
        DDS_XMLParser_delete(parser_);
    }

    // The JSON document ends with this call, so whatever value() reads later has to have been
    // stored in sample_ by then.
    void fill_json(const std::string &text)
    {
        json_document document;
        document.parse(text.c_str(), text.size());
        DynamicDataTransformer::parse_json_node(*sample_, document.root(), nullptr, 0, DDS_TK_STRUCT);
    }
    // Takes the text by value because rapidxml parses in place: it writes terminators into the
    // buffer, and its nodes point into it. The copy has to live until parse_xml_node returns.
    void fill_xml(std::string text)
    {
        rapidxml::xml_document<> document;
        document.parse<0>(text.data());
        // The first node is the <data> element, whose children are matched to the members of All.
        // Its own name plays no part in the expected values.
        DynamicDataTransformer::parse_xml_node(*sample_, document.first_node(), DDS_TK_STRUCT);
    }

    // The member's value as text, for comparing with the table.
    std::string value(const std::string &member)
    {
        // The longest text formatted here is the largest ull, 18446744073709551615, with 20
        // digits, so 64 bytes leave ample room.
        char text[64] = "";
        if (member == "b") {
            DDS_Boolean v = 0;
            DDS_DynamicData_get_boolean(sample_, &v, "b", 0);
            return v ? "true" : "false";
        }
        if (member == "ull") {
            DDS_UnsignedLongLong v = 0;
            DDS_DynamicData_get_ulonglong(sample_, &v, "ull", 0);
            // The cast makes the argument match %llu whatever integer type the DDS typedef stands
            // for on this platform.
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
        } else if (member == "f") {
            DDS_Float v = 0;
            DDS_DynamicData_get_float(sample_, &v, "f", 0);
            // One decimal is enough to show that the JSON integer 2 arrived as the float 2.0.
            std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
        } else if (member == "wc") {
            DDS_Wchar v = 0;
            DDS_DynamicData_get_wchar(sample_, &v, "wc", 0);
            // Prints at least four hex digits, so the character 0xE9 reads U+00E9 whichever
            // notation the body used for it.
            std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(v));
        } else if (member == "inner.v" || member == "seq") {
            // Nested members are read by binding a second DynamicData to them. It has to be
            // initialized before the bind, and unbound from sample_ before it is finalized.
            DDS_DynamicData nested;
            DDS_DynamicData_initialize(&nested, nullptr, nullptr);
            const bool inner = member == "inner.v";
            DDS_DynamicData_bind_complex_member(sample_, &nested, inner ? "inner" : "seq", 0);
            std::string all;
            // The struct Inner has the single member v, while a sequence has as many members as
            // elements. An empty sequence skips the loop and gives an empty text.
            const DDS_UnsignedLong count = inner ? 1 : DDS_DynamicData_get_member_count(&nested);
            for (DDS_UnsignedLong i = 0; i < count; ++i) {
                DDS_Long v = 0;
                // The struct member is found by name with id 0. Sequence elements have no name and
                // are found by id, which counts from 1, so i = 0 reads element 1 and [5, 6]
                // becomes "5,6".
                DDS_DynamicData_get_long(&nested, &v, inner ? "v" : nullptr, inner ? 0 : static_cast<DDS_Long>(i + 1));
                all += (all.empty() ? "" : ",") + std::to_string(v);
            }
            DDS_DynamicData_unbind_complex_member(sample_, &nested);
            DDS_DynamicData_finalize(&nested);
            return all;
        } else {
            DDS_Long v = 0;  // short, long and enumeration members read as long
            DDS_DynamicData_get_long(sample_, &v, member.c_str(), 0);
            std::snprintf(text, sizeof text, "%d", v);
        }
        return text;
    }

    // The three pointers depend on each other in this order: the parser made the DOM, and the DOM
    // holds the type of the sample.
    DDS_XMLParser *parser_ = nullptr;
    DDS_XMLObject *root_ = nullptr;
    DDS_DynamicData *sample_ = nullptr;
};

// One body and its outcome. The flag xml picks fill_xml or fill_json; accepted decides whether
// expected is compared with the member read back or searched for in the log.
struct Case {
    bool xml;
    std::string body;
    std::string member;    // member to read back after success
    std::string expected;  // its value, or the logged detail of a refusal
    bool accepted;
};

// Runs each row on a fresh sample. A row passes either by converting without an exception and
// reading back the expected text, or by throwing the general refusal while the log names the
// member.
TEST_F(TransformerTest, ConvertsCheckedValues)
{
    const std::vector<Case> cases = {
        {false, R"({"b": 1})", "b", "Error setting dynamic data member b", false},
        {false, R"({"b": "1"})", "b", "true", true},
        {false, R"({"b": "TRUE"})", "b", "true", true},
        {false, R"({"b": "yes"})", "b", "false", true},
        {false, R"({"e": "GREEN"})", "e", "1", true},
        {false, R"({"e": 2})", "e", "2", true},
        {false, R"({"e": "PURPLE"})", "e", "Error setting dynamic data member e", false},
        {false, R"({"e": 7})", "e", "Error setting dynamic data member e", false},
        {false, R"({"wc": "\\u00e9"})", "wc", "U+00E9", true},
        {false, R"({"wc": "&#x00e9;"})", "wc", "U+00E9", true},
        {false, "{\"wc\": \"\xc3\xa9\"}", "wc", "U+00E9", true},
        {true, "<data><wc>&#x00e9;</wc></data>", "wc", "U+00E9", true},
        {false, R"({"ull": "18446744073709551615"})", "ull", "18446744073709551615", true},
        {false, R"({"ull": "12x"})", "ull", "Error setting dynamic data member ull", false},
        {false, R"({"l": "12x"})", "l", "Error setting dynamic data member l", false},
        {false, R"({"l": "abc"})", "l", "Error setting dynamic data member l", false},
        {false, R"({"f": 2})", "f", "2.0", true},
        {false, R"({"l": 2.5})", "l", "Error setting dynamic data member l", false},
        {false, R"({"s": 70000})", "s", "Error setting dynamic data member s", false},
        {false, R"({"s": -32768})", "s", "-32768", true},
        {true, "<data><s>70000</s></data>", "s", "Error setting dynamic data member s", false},
        {true, "<data><s>0x10</s></data>", "s", "16", true},
        {true, "<data>\n  <l> 42\n  </l>\n</data>", "l", "42", true},
        {false, R"({"l": null})", "l", "7", true},
        {false, R"({"x": 1})", "l", " Unknown member: x", false},
        {false, R"({"ld": "1.5", "l": 3})", "l", "3", true},
        {false, R"({"inner": {"v": 4}})", "inner.v", "4", true},
        {false, R"({"inner": 4})", "inner.v", "Error setting dynamic data member inner", false},
        {false, R"({"l": {"v": 4}})", "l", "Error setting dynamic data member l", false},
        {false, R"({"seq": [5, 6]})", "seq", "5,6", true},
        {true, "<data><seq><item>5</item><item>6</item></seq></data>", "seq", "5,6", true},
        {true, "<data><seq><item>5</item><item>x</item></seq></data>", "seq",
         "Error setting dynamic data member no member name", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // The framework has already run SetUp once, so the old sample goes first. Without a new
        // one per row, values set by an earlier row could satisfy a later one, and l would no
        // longer start at 7.
        TearDown();
        SetUp();
        tamsel_test::LogCollector log;
        try {
            c.xml ? fill_xml(c.body) : fill_json(c.body);
            // Reached only when the fill did not throw. The assertion returns from the test
            // without throwing, so the catch below does not see it, but the remaining rows are not
            // run.
            ASSERT_TRUE(c.accepted) << "accepted a value that must be refused";
            EXPECT_EQ(value(c.member), c.expected);
        } catch (const Exception &e) {
            ASSERT_FALSE(c.accepted) << log.text();
            EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
            // Every refusal carries this same short text. Which member was at fault is found only
            // in the log, so the detail is checked there.
            EXPECT_STREQ(e.what(), "Invalid data sample");
            EXPECT_TRUE(log.contains(c.expected)) << log.text();
        }
    }
}

// The member is passed over without an exception, unlike a value that cannot be converted. The
// table row with both ld and l shows that members after it are still set.
TEST_F(TransformerTest, LongDoubleIsSkippedWithAWarning)
{
    tamsel_test::LogCollector log;
    fill_json(R"({"ld": "1.5"})");
    EXPECT_TRUE(log.contains(" DDS_LongDouble is unsupported. Invalid member: ld")) << log.text();
}

TEST(TransformerDepth, RefusesBodiesNestedBeyondTheLimit)
{
    // Repeats the opening text depth times and then the closing text as often: nested(2, "[", "]")
    // gives "[[]]".
    const auto nested = [](int depth, const char *open, const char *close) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += open;
        }
        for (int i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    // The accepted and refused depths lie next to each other, 64 and 65, so a limit that is off by
    // one in either direction fails a check.
    const std::string json_ok = nested(64, "[", "]");
    const std::string json_deep = nested(65, "{\"a\":", "}");
    // Each attribute value holds a quoted "<b>". Counted as an element, it would lift the 64 real
    // levels over the limit.
    const std::string xml_ok = nested(64, "<a x=\"<b>\">", "</a>");
    const std::string xml_deep = nested(65, "<a>", "</a>");
    EXPECT_NO_THROW(DynamicDataTransformer::check_json_depth(json_ok.c_str(), json_ok.size()));
    // The length is given by hand: two outer brackets, two quotes and four brackets inside the
    // string make 8 bytes.
    EXPECT_NO_THROW(DynamicDataTransformer::check_json_depth("[\"[[[[\"]", 8));
    EXPECT_THROW(DynamicDataTransformer::check_json_depth(json_deep.c_str(), json_deep.size()), Exception);
    EXPECT_NO_THROW(DynamicDataTransformer::check_xml_depth(xml_ok.c_str(), xml_ok.size()));
    EXPECT_THROW(DynamicDataTransformer::check_xml_depth(xml_deep.c_str(), xml_deep.size()), Exception);
    // The 100 empty elements are siblings and the <b> tags stand in comments, so the depth has to
    // return to zero each time. Were either counted as an open level, 100 would exceed 64.
    const std::string flat = nested(100, "<a/><!-- <b> -->", "");
    EXPECT_NO_THROW(DynamicDataTransformer::check_xml_depth(flat.c_str(), flat.size()));
}

// Sample bodies: well-formed XML only, the parser's message telling what is wrong; the nesting
// check comes first.
TEST(TransformerXml, ParsesWellFormedTextOnly)
{
    const struct {
        const char *text;
        const char *error; // null: parsed
    } cases[] = {
        {"<data><color>RED</color><x>1</x></data>", nullptr},
        {"<data><color>RED</colr></data>", "invalid closing tag name"},
        {"<data><color>RED</color></dat>", "invalid closing tag name"},
        {"<data><color>RED</color>", "unexpected end of data"},
        {"<data><color x='1>RED</color></data>", "expected ' or \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        rapidxml::xml_document<> document;
        // rapidxml needs writable text and keeps pointers into it, so the storage has to live as
        // long as the document is read.
        std::vector<char> storage;
        try {
            DynamicDataTransformer::parse_xml(document, storage, c.text);
            EXPECT_EQ(c.error, nullptr);
            EXPECT_STREQ(document.first_node()->name(), "data");
        } catch (const rapidxml::parse_error &e) {
            // The parser's own exception type arrives here. A refusal for depth has a different
            // type, Exception, which this catch does not take.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // These 65 elements are also left open. If parsing came before the depth check, rapidxml would
    // throw its parse_error for the missing closing tags, so getting Exception proves the order.
    std::string deep;
    for (int i = 0; i < 65; ++i) {
        deep += "<a>";
    }
    rapidxml::xml_document<> document;
    std::vector<char> storage;
    EXPECT_THROW(DynamicDataTransformer::parse_xml(document, storage, deep.c_str()), Exception);
}

} // namespace
