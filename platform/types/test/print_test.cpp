// JSON, XML and text forms of samples, and samples built from JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tc_builder.h"
#include "vesk/types/print.h"

using namespace tctest;

namespace {

// Fills dynamic samples from hand-built type codes, prints them through the formatter functions
// and compares the results with exact expected strings. Sample holds one populated value of a wide
// struct type; each test that needs it makes its own instance, so changes made by one test do not
// reach another. The print helper hides the two-call buffer protocol and hands back a std::string.
// From there the text is either checked character by character or fed to from_json and compared
// with the sample it came from. Data objects are deleted explicitly before the Pool that owns
// their type code goes out of scope.
struct Sample {
    Pool pool;
    // Borrowed from pool, which releases it; tests use it to create a second object of the same
    // type.
    const DDS_TypeCode *tc;
    DDS_DynamicData *dd;

    Sample()
    {
        Pool &p = pool;
        const DDS_TypeCode *color = p.enm("P::Color", {"RED", "GREEN"});
        const DDS_TypeCode *point = p.st("P::Point", DDS_FINAL_EXTENSIBILITY, {{"x", &DDS_g_tc_long}, {"y", &DDS_g_tc_long}});
        const DDS_TypeCode *u = p.un("P::U", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long,
                                     {{"n", &DDS_g_tc_long, {1}}, {"s", p.str(), {2}}});
        // The member order here is the order in which the expected JSON lists the values. The
        // bound of 16 on name and the optional opt are there for the parsing tests as much as for
        // printing.
        tc = p.st("P::S", DDS_EXTENSIBLE_EXTENSIBILITY,
                  {{"id", &DDS_g_tc_long, KEY}, {"name", p.str(16)}, {"ok", &DDS_g_tc_boolean}, {"c", color},
                   {"pts", p.seq(point)}, {"u", u}, {"opt", &DDS_g_tc_double, OPT}, {"f", &DDS_g_tc_float},
                   {"ch", &DDS_g_tc_char}, {"big", &DDS_g_tc_ulonglong}});
        dd = DDS_DynamicData_new(tc, nullptr);
        DDS_DynamicData_set_long(dd, "id", 0, 7);
        // Eight characters, within the bound of 16. The quotes have to be escaped in JSON, while
        // <, & and > have to pass through unchanged.
        DDS_DynamicData_set_string(dd, "name", 0, "a \"q\"<&>");
        DDS_DynamicData_set_boolean(dd, "ok", 0, 1);
        // The Pool numbers enumerators from 0, so 1 is GREEN, which is the text the default JSON
        // form shows.
        DDS_DynamicData_set_long(dd, "c", 0, 1);
        DDS_DynamicData pts;
        // The handle on the stack is zeroed before it is bound, so bind does not see leftover
        // stack contents as state.
        memset(&pts, 0, sizeof pts);
        DDS_DynamicData_bind_complex_member(dd, &pts, "pts", 0);
        // With a null name the element is chosen by its position, which counts from 1. The loop
        // therefore writes (1,-1) and (2,-2), and the sequence grows to two elements as they are
        // bound.
        for (DDS_Long i = 1; i <= 2; i++) {
            DDS_DynamicData pt;
            memset(&pt, 0, sizeof pt);
            DDS_DynamicData_bind_complex_member(&pts, &pt, nullptr, i);
            DDS_DynamicData_set_long(&pt, "x", 0, i);
            DDS_DynamicData_set_long(&pt, "y", 0, -i);
            // Each element is unbound from pts before the next one is bound, and pts itself is
            // unbound from dd only after the loop, so the nesting is undone from the inside out.
            DDS_DynamicData_unbind_complex_member(&pts, &pt);
        }
        DDS_DynamicData_unbind_complex_member(dd, &pts);
        // The same handle now serves the union, which works because it was unbound from the
        // sequence just before.
        DDS_DynamicData_bind_complex_member(dd, &pts, "u", 0);
        // No discriminator is set by hand: writing branch s selects it, and the printed value is
        // 2, the label given to s above.
        DDS_DynamicData_set_string(&pts, "s", 0, "branch");
        DDS_DynamicData_unbind_complex_member(dd, &pts);
        // 0.1 has no exact binary form. The expected text 0.100000001 has nine significant digits,
        // enough to read the same float back.
        DDS_DynamicData_set_float(dd, "f", 0, 0.1f);
        DDS_DynamicData_set_char(dd, "ch", 0, 'z');
        // The largest 64-bit unsigned value; a printer going through a signed integer or a double
        // would not reproduce it. The member opt is left unset, so the printed forms of this
        // sample omit it.
        DDS_DynamicData_set_ulonglong(dd, "big", 0, 18446744073709551615ull);
    }
    // The destructor body runs before the members are destroyed, so dd is gone by the time pool
    // releases the type codes.
    ~Sample() { DDS_DynamicData_delete(dd); }
};

// Takes any formatter with the common signature. The checks are EXPECT rather than ASSERT because
// the fatal macros return without a value and cannot be used in a function that returns a string.
std::string print(DDS_ReturnCode_t (*fn)(const DDS_DynamicData *, char *, DDS_UnsignedLong *, const DDS_PrintFormatProperty *),
                  const DDS_DynamicData *dd, const DDS_PrintFormatProperty *prop)
{
    // The first call passes no buffer and only learns the size, which includes the terminating
    // zero. The second call fills a buffer of exactly that size.
    DDS_UnsignedLong n = 0;
    EXPECT_EQ(fn(dd, nullptr, &n, prop), DDS_RETCODE_OK);
    std::string s(n, '\0');
    EXPECT_EQ(fn(dd, s.data(), &n, prop), DDS_RETCODE_OK);
    // Drops the terminator that the formatter counted, so that comparisons with string literals
    // match in length.
    s.resize(n - 1);
    return s;
}

TEST(PrintTest, DefaultJsonForm)
{
    Sample s;
    EXPECT_EQ(print(DDS_DynamicDataFormatter_to_json, s.dd, nullptr),
              "{\"id\":7,\"name\":\"a \\\"q\\\"<&>\",\"ok\":true,\"c\":\"GREEN\",\"pts\":[{\"x\":1,\"y\":-1},{\"x\":2,\"y\":-2}],"
              "\"u\":{\"discriminator\":2,\"s\":\"branch\"},\"f\":0.100000001,\"ch\":\"z\",\"big\":18446744073709551615}");
}

TEST(PrintTest, JsonOptionsAndBuffers)
{
    Sample s;
    // After the format kind the fields switch on, in order, indented output, enumerations as
    // integers and the enclosing root element. This set asks for compact text, numbers and no
    // outer braces.
    DDS_PrintFormatProperty p = {DDS_JSON_PRINT_FORMAT, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE};
    std::string members = print(DDS_DynamicDataFormatter_to_json, s.dd, &p);
    EXPECT_EQ(members.substr(0, 9), "\"id\":7,\"n") << "no braces without root elements";
    EXPECT_NE(members.find("\"c\":1"), std::string::npos) << "enumerations as numbers";

    // The opposite of the previous setting in all three switches: each level is indented by four
    // spaces and a space follows the colon.
    p = {DDS_JSON_PRINT_FORMAT, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
    std::string pretty = print(DDS_DynamicDataFormatter_to_json, s.dd, &p);
    EXPECT_EQ(pretty.substr(0, 16), "{\n    \"id\": 7,\n ");

    DDS_UnsignedLong n = 0;
    ASSERT_EQ(DDS_DynamicDataFormatter_to_json(s.dd, nullptr, &n, nullptr), DDS_RETCODE_OK);
    std::string small(n - 1, '\0');
    // One byte short, with room for the text but not for its terminator. The call has to fail and
    // to write the size it needs back into cap, so that a caller can allocate again and retry.
    DDS_UnsignedLong cap = n - 1;
    EXPECT_EQ(DDS_DynamicDataFormatter_to_json(s.dd, small.data(), &cap, nullptr), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(cap, n);
}

TEST(PrintTest, XmlAndTextForms)
{
    Pool p;
    const DDS_TypeCode *tc = p.st("P::Small", DDS_FINAL_EXTENSIBILITY,
                                  {{"a", &DDS_g_tc_long}, {"s", p.str()}, {"v", p.seq(&DDS_g_tc_short)}});
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    DDS_DynamicData_set_long(dd, "a", 0, 3);
    DDS_DynamicData_set_string(dd, "s", 0, "x<y");
    DDS_Short v[2] = {4, 5};
    DDS_DynamicData_set_short_array(dd, "v", 0, 2, v);
    // The root element takes the type name with :: turned into a single underscore, since a colon
    // in XML names is reserved for namespaces. Each sequence element is wrapped in an item tag.
    EXPECT_EQ(print(DDS_DynamicDataFormatter_to_xml, dd, nullptr),
              "<P_Small><a>3</a><s>x&lt;y</s><v><item>4</item><item>5</item></v></P_Small>");
    // to_string takes no format property, so its signature does not fit the print helper and the
    // two calls are written out here.
    DDS_UnsignedLong n = 0;
    ASSERT_EQ(DDS_DynamicDataFormatter_to_string(dd, nullptr, &n), DDS_RETCODE_OK);
    std::string text(n, '\0');
    ASSERT_EQ(DDS_DynamicDataFormatter_to_string(dd, text.data(), &n), DDS_RETCODE_OK);
    text.resize(n - 1);
    // The text form keeps < as it is, puts strings in quotes and numbers sequence elements from 0.
    EXPECT_EQ(text, "P::Small:\n    a: 3\n    s: \"x<y\"\n    v:\n        [0]: 4\n        [1]: 5\n");
    DDS_DynamicData_delete(dd);
}

TEST(PrintTest, JsonRoundTrip)
{
    Sample s;
    std::string j = print(DDS_DynamicDataFormatter_to_json, s.dd, nullptr);
    DDS_DynamicData *back = DDS_DynamicData_new(s.tc, nullptr);
    DDS_DynamicData_set_double(back, "opt", 0, 1.0); // absent in the text: must become absent
    ASSERT_EQ(DDS_DynamicDataFormatter_from_json(back, j.c_str()), DDS_RETCODE_OK);
    // The comparison covers opt too: had the 1.0 survived the parse, back would hold a value that
    // s.dd lacks.
    EXPECT_TRUE(DDS_DynamicData_equal(back, s.dd));
    DDS_DynamicData_delete(back);

    // wide strings, long double and non-finite numbers survive the text form
    Pool p;
    const DDS_TypeCode *tc = p.st("P::W", DDS_FINAL_EXTENSIBILITY,
                                  {{"ws", p.wstr()}, {"wc", &DDS_g_tc_wchar}, {"ld", &DDS_g_tc_longdouble}, {"d", &DDS_g_tc_double}});
    DDS_DynamicData *w = DDS_DynamicData_new(tc, nullptr);
    // DDS_Wchar holds whole code points here: 0x1F600 lies beyond 16 bits and is still one
    // element. In UTF-8 the three characters take one, two and four bytes.
    const DDS_Wchar text[] = {0x48, 0xE9, 0x1F600, 0};
    DDS_DynamicData_set_wstring(w, "ws", 0, text);
    DDS_DynamicData_set_wchar(w, "wc", 0, 0x3A9);
    DDS_LongDouble ld;
    // Sixteen different bytes, 0xF0 to 0xFF, so a swapped or lost byte shows up. The printed form
    // is their 32 hexadecimal digits in storage order, not a decimal number.
    for (int i = 0; i < 16; i++) ld.bytes[i] = (unsigned char)(0xF0 + i);
    DDS_DynamicData_set_longdouble(w, "ld", 0, ld);
    // JSON has no literal for a non-finite number, so the value travels as the quoted string NaN
    // and has to be turned back into a number on parsing.
    DDS_DynamicData_set_double(w, "d", 0, NAN);
    std::string wj = print(DDS_DynamicDataFormatter_to_json, w, nullptr);
    EXPECT_EQ(wj, "{\"ws\":\"H\xC3\xA9\xF0\x9F\x98\x80\",\"wc\":\"\xCE\xA9\",\"ld\":\"f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff\",\"d\":\"NaN\"}");
    DDS_DynamicData *w2 = DDS_DynamicData_new(tc, nullptr);
    ASSERT_EQ(DDS_DynamicDataFormatter_from_json(w2, wj.c_str()), DDS_RETCODE_OK);
    // NaN compares unequal to itself with ==, so this passes only if the comparison of data
    // objects treats two NaN values as equal.
    EXPECT_TRUE(DDS_DynamicData_equal(w, w2));
    DDS_DynamicData_delete(w2);
    DDS_DynamicData_delete(w);
}

TEST(PrintTest, JsonReplacesInvalidUtf8)
{
    Pool p;
    const DDS_TypeCode *tc = p.st("P::T", DDS_FINAL_EXTENSIBILITY, {{"s", p.str()}});
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // One replacement character stands for each rejected byte, not for a whole bad sequence: the
    // two bytes E2 82 at the end of the text give two. A valid byte that cuts a sequence short is
    // kept, as the parenthesis after C3 shows. F4 90 80 80 would decode to U+110000, just past the
    // last code point, and gives four.
    struct {
        const char *what;
        std::string in;
        std::string out;
    } cases[] = {
        {"valid two, three and four bytes kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stray continuation byte", "a\x80z", "a" + r + "z"},
        {"byte that starts nothing", "\xFF", r},
        {"sequence cut by the end", "x\xE2\x82", "x" + r + r},
        {"sequence cut by ASCII", "\xC3(", r + "("},
        {"overlong slash", "\xC0\xAF", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"escapes around it", "\"\x80\\", "\\\"" + r + "\\\\"},
    };
    for (auto &c : cases) {
        DDS_DynamicData_set_string(dd, "s", 0, c.in.c_str());
        // The expected text is inserted as it stands, so entries whose input needs JSON escapes
        // already carry them in out.
        EXPECT_EQ(print(DDS_DynamicDataFormatter_to_json, dd, nullptr), "{\"s\":\"" + c.out + "\"}") << c.what;
    }
    DDS_DynamicData_delete(dd);
}

TEST(PrintTest, BadJsonIsRefused)
{
    Sample s;
    // Five hundred opening brackets: a recursive parser has to stop at a depth limit instead of
    // using up the stack.
    std::string deep(500, '[');
    // The limits come from the type of Sample: the name has 17 characters against a bound of 16,
    // and 3000000000 exceeds the largest long, 2147483647. In the union, label 1 belongs to n, so
    // a discriminator of 1 contradicts a value for s.
    struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"id\": "},
        {"unknown member", "{\"nope\": 1}"},
        {"wrong kind", "{\"id\": \"seven\"}"},
        {"out of range", "{\"id\": 3000000000}"},
        {"string over its bound", "{\"name\": \"12345678901234567\"}"},
        {"unknown enumerator", "{\"c\": \"BLUE\"}"},
        {"two union branches", "{\"u\": {\"n\": 1, \"s\": \"x\"}}"},
        {"discriminator of another branch", "{\"u\": {\"discriminator\": 1, \"s\": \"x\"}}"},
        {"null for a required member", "{\"id\": null}"},
        {"negative unsigned", "{\"big\": -1}"},
        {"nested too deep", deep},
    };
    // The cases share one data object and only the return code is compared, so nothing here
    // depends on what a refused text leaves in the sample.
    for (auto &c : cases) {
        EXPECT_EQ(DDS_DynamicDataFormatter_from_json(s.dd, c.text.c_str()), DDS_RETCODE_BAD_PARAMETER) << c.what;
    }
    // Null is accepted for opt because it is optional, whereas the same null for id is refused
    // above.
    EXPECT_EQ(DDS_DynamicDataFormatter_from_json(s.dd, "{\"opt\": null, \"id\": 1}"), DDS_RETCODE_OK);
}

// Integer sequences and arrays are printed in blocks in the compact forms and element by element
// in the pretty ones: both give the same values, extremes and long sequences included.
TEST(PrintTest, IntegerListsInEveryForm)
{
    Pool p;
    const DDS_TypeCode *tc = p.st(
        "P::Ints", DDS_FINAL_EXTENSIBILITY,
        {{"o", p.seq(&DDS_g_tc_octet)}, {"i8", p.seq(&DDS_g_tc_int8)}, {"u8", p.seq(&DDS_g_tc_uint8)},
         {"s", p.seq(&DDS_g_tc_short)}, {"us", p.seq(&DDS_g_tc_ushort)}, {"l", p.seq(&DDS_g_tc_long)},
         {"ul", p.seq(&DDS_g_tc_ulong)}, {"ll", p.seq(&DDS_g_tc_longlong)}, {"ull", p.seq(&DDS_g_tc_ulonglong)},
         {"b", p.seq(&DDS_g_tc_boolean)}, {"a", p.arr(&DDS_g_tc_short, {2, 3})}, {"none", p.seq(&DDS_g_tc_long)}});
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    const DDS_Octet o[] = {0, 9, 10, 255};
    const DDS_Int8 i8[] = {-128, 127};
    const DDS_UInt8 u8[] = {200};
    const DDS_Short sh[] = {-32768, 32767};
    const DDS_UnsignedShort us[] = {65535};
    // The minimum is written as a subtraction because C++ has no negative literals: 2147483648
    // alone does not fit an int, and the same holds for the long long minimum below.
    const DDS_Long l[] = {-2147483647 - 1, -1, 2147483647};
    const DDS_UnsignedLong ul[] = {4294967295u};
    const DDS_LongLong ll[] = {-9223372036854775807LL - 1, 9223372036854775807LL};
    const DDS_UnsignedLongLong ull[] = {18446744073709551615ull};
    const DDS_Boolean b[] = {1, 0};
    const DDS_Short a[] = {1, 2, 3, -4, 5, 6};
    ASSERT_EQ(DDS_DynamicData_set_octet_array(dd, "o", 0, 4, o), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_int8_array(dd, "i8", 0, 2, i8), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_uint8_array(dd, "u8", 0, 1, u8), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_short_array(dd, "s", 0, 2, sh), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_ushort_array(dd, "us", 0, 1, us), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_long_array(dd, "l", 0, 3, l), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_ulong_array(dd, "ul", 0, 1, ul), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_longlong_array(dd, "ll", 0, 2, ll), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_ulonglong_array(dd, "ull", 0, 1, ull), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DynamicData_set_boolean_array(dd, "b", 0, 2, b), DDS_RETCODE_OK);
    // A 2 by 3 array is set from six consecutive values, with the last dimension varying fastest,
    // and prints as [[1,2,3],[-4,5,6]].
    ASSERT_EQ(DDS_DynamicData_set_short_array(dd, "a", 0, 6, a), DDS_RETCODE_OK);

    const DDS_PrintFormatProperty compact = {DDS_JSON_PRINT_FORMAT, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
    const DDS_PrintFormatProperty pretty = {DDS_JSON_PRINT_FORMAT, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
    EXPECT_EQ(print(DDS_DynamicDataFormatter_to_json, dd, &compact),
              "{\"o\":[0,9,10,255],\"i8\":[-128,127],\"u8\":[200],\"s\":[-32768,32767],\"us\":[65535],"
              "\"l\":[-2147483648,-1,2147483647],\"ul\":[4294967295],"
              "\"ll\":[-9223372036854775808,9223372036854775807],\"ull\":[18446744073709551615],"
              "\"b\":[true,false],\"a\":[[1,2,3],[-4,5,6]],\"none\":[]}");
    // Each array dimension adds a level of item tags, and an empty sequence still gets its opening
    // and closing tag.
    EXPECT_EQ(print(DDS_DynamicDataFormatter_to_xml, dd, &compact),
              "<P_Ints><o><item>0</item><item>9</item><item>10</item><item>255</item></o><i8><item>-128</item>"
              "<item>127</item></i8><u8><item>200</item></u8><s><item>-32768</item><item>32767</item></s><us>"
              "<item>65535</item></us><l><item>-2147483648</item><item>-1</item><item>2147483647</item></l><ul>"
              "<item>4294967295</item></ul><ll><item>-9223372036854775808</item><item>9223372036854775807</item>"
              "</ll><ull><item>18446744073709551615</item></ull><b><item>true</item><item>false</item></b><a><item>"
              "<item>1</item><item>2</item><item>3</item></item><item><item>-4</item><item>5</item><item>6</item>"
              "</item></a><none></none></P_Ints>");

    // A sequence longer than one block, against the element-by-element pretty form.
    std::vector<DDS_Long> many(9000);
    // The cast keeps the low 32 bits, which scatters the values over both signs and many digit
    // counts: index 0 gives 0 and index 1 gives -1640531535.
    for (size_t i = 0; i < many.size(); i++) many[i] = (DDS_Long)(i * 2654435761u);
    ASSERT_EQ(DDS_DynamicData_set_long_array(dd, "l", 0, (DDS_UnsignedLong)many.size(), many.data()), DDS_RETCODE_OK);
    // Removing every space and newline turns the indented form into the compact one. That holds
    // only because this type has no string or character members whose own blanks would be lost.
    const auto squeezed = [](std::string s) {
        std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
        return s;
    };
    for (auto fn : {DDS_DynamicDataFormatter_to_json, DDS_DynamicDataFormatter_to_xml}) {
        const std::string text = print(fn, dd, &compact);
        EXPECT_EQ(text, squeezed(print(fn, dd, &pretty)));
        // Equal texts alone would also result if both forms dropped the tail in the same way, so
        // the last element is looked for as well.
        EXPECT_NE(text.find(std::to_string(many.back())), std::string::npos);
    }
    DDS_DynamicData_delete(dd);
}

} // namespace
