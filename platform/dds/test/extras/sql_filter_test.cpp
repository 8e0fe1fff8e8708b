// The SQL filter language: a table of expressions against one sample (dynamic data and the
// same sample serialized), parameters, errors with positions, and hostile input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filled_sample.hpp"
#include "sample_type.hpp"
#include "vesk/dds/sql_filter.h"

namespace {

using filtertest::SampleType;

// Checks the filter language from both sides: expressions that must compile and give a known
// result, and texts that must be refused with a usable error. Most tests compile through the
// fixture, which turns a list of strings into a parameter sequence, then evaluate on the fixture's
// filled sample dd; the table test also evaluates on its serialized form, bytes. The
// SqlFilterCheck tests need no type, since they exercise only the syntax check and the parameter
// scan. Expected values follow from what fill writes, so the two must change together.
struct Case {
    const char *expr;
    std::vector<const char *> params;
    bool expected;
};

// The caller owns the returned sequence and has to finalize it. An empty list gives a sequence of
// length zero.
DDS_StringSeq make_params(const std::vector<const char *> &p)
{
    DDS_StringSeq s = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&s, (DDS_Long)p.size(), (DDS_Long)p.size());
    for (size_t i = 0; i < p.size(); i++) {
        DDS_String_replace(DDS_StringSeq_get_reference(&s, (DDS_Long)i), p[i]);
    }
    return s;
}

class SqlFilterTest : public filtertest::FilledSample {
protected:
    // Returns null when the expression or a parameter is refused, with the details in err if one
    // is given. The parameter sequence is finalized before the caller evaluates the filter, so the
    // filter must not depend on it after compiling. The caller deletes the filter.
    DDS_SqlFilter *compile(const char *expr, const std::vector<const char *> &params, DDS_SqlFilterError *err)
    {
        DDS_StringSeq s = make_params(params);
        DDS_SqlFilter *f = DDS_SqlFilter_compile(type.sample, expr, &s, err);
        DDS_StringSeq_finalize(&s);
        return f;
    }
};

// A predicate on something the sample does not hold is plain false, and NOT turns it into true:
// values has three elements, so values[3] = 4 fails and NOT values[3] = 4 passes. The same goes
// for an unselected union branch and an absent app, for which = NULLOR is the test that holds.
// String parameters work with or without quotes, and unused parameters are allowed. The @ rows run
// without sample meta: the writer GUID then equals &hex(0), and the sequence number is neither
// above 0 in h nor 1 in l.
const Case kCases[] = {
    {"1=1", {}, true},
    {"5<>5", {}, false},
    {"id = 7", {}, true},
    {"id <> 7", {}, false},
    {"id > 6 AND id < 8", {}, true},
    {"id >= 8 OR id <= 6", {}, false},
    {"NOT (id = 7)", {}, false},
    {"((id = 7))", {}, true},
    {"price > 12.4 AND price < 12.6", {}, true},
    {"price = 12.5", {}, true},
    {"price BETWEEN 12 AND 13", {}, true},
    {"price NOT BETWEEN 12 AND 13", {}, false},
    {"id BETWEEN 8 AND 100", {}, false},
    {"name = 'alpha-1'", {}, true},
    {"name < 'beta'", {}, true},
    {"name LIKE 'alpha%'", {}, true},
    {"name LIKE 'al_ha-_'", {}, true},
    {"name LIKE 'alpha'", {}, false},
    {"name NOT LIKE 'beta%'", {}, true},
    {"name MATCH 'al*'", {}, true},
    {"name MATCH 'x*, alpha-[0-9]'", {}, true},
    {"name MATCH 'alpha-[!1]'", {}, false},
    {"name MATCH 'a?pha-1'", {}, true},
    {"color = BLUE", {}, true},
    {"color = 'BLUE'", {}, true},
    {"color = GREEN", {}, false},
    {"color = 5", {}, true},
    {"color > GREEN", {}, true},
    {"inner.x = 42", {}, true},
    {"inner.tag = 'blue' AND inner.x < 50", {}, true},
    {"values[0] = 1 AND values[2] = 3", {}, true},
    {"values[3] = 4", {}, false},
    {"NOT values[3] = 4", {}, true},
    {"arr[1] = 20", {}, true},
    {"items[1].tag = 'two'", {}, true},
    {"items[2].tag = 'three'", {}, false},
    {"flag = TRUE", {}, true},
    {"flag = false", {}, false},
    {"big > 9223372036854775807", {}, true},
    {"big = 9223372036854775813", {}, true},
    {"big > -1", {}, true},
    {"choice.b = 'bee'", {}, true},
    {"choice.a = 1", {}, false},
    {"app = 'x'", {}, false},
    {"app = NULLOR app MATCH 'svc*'", {}, true},
    {"app = NULLOR id = 8", {}, true},
    {"id = %0", {"7"}, true},
    {"id = %0 AND name = %1", {"7", "'alpha-1'"}, true},
    {"name = %1", {"0", "alpha-1"}, true},
    {"color = %0", {"BLUE"}, true},
    {"color = %0", {"RED"}, false},
    {"price BETWEEN %0 AND %1", {"1", "2"}, false},
    {"name MATCH %0", {"'al*'"}, true},
    {"id = 7 and name = 'x' or 1=1", {}, true},
    {"id = 8 or name = 'alpha-1' and price < 0", {}, false},
    {"@sg.v = &hex(0)", {}, true},
    {"@sg.v <> &hex(000102030405060708090A0B0C0D0E0F)", {}, true},
    {"@si.sn.h > 0", {}, false},
    {"NOT @si.sn.l = 1", {}, true},
    {"id = 7 AND (name = 'x' OR (price > 1 AND NOT flag = FALSE))", {}, true},
};

TEST_F(SqlFilterTest, TableOfExpressionsOnDynamicAndSerializedSamples)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.expr);
        DDS_SqlFilterError err{};
        DDS_SqlFilter *f = compile(c.expr, c.params, &err);
        // Fatal on purpose, since the evaluations below need a filter; SCOPED_TRACE names the
        // expression that failed.
        ASSERT_NE(f, nullptr) << err.message;
        EXPECT_EQ(DDS_SqlFilter_evaluate(f, dd, nullptr) != 0, c.expected);
        // The same compiled filter must give the same answer on both forms of the sample.
        EXPECT_EQ(DDS_SqlFilter_evaluate_serialized(f, bytes.data(), (DDS_UnsignedLong)bytes.size(), nullptr) != 0,
                  c.expected);
        DDS_SqlFilter_delete(f);
    }
}

TEST_F(SqlFilterTest, OptionalMemberPresentIsComparedNotNull)
{
    // Refills dd with app present. The serialized bytes are not rebuilt, so these cases run on the
    // dynamic data only. The 'other' case proves the point: were app still taken as null, it would
    // be true.
    filtertest::fill(dd, "svc-admin");
    struct {
        const char *expr;
        bool expected;
    } cases[] = {{"app = NULLOR app MATCH 'svc*'", true},
                 {"app = NULLOR app MATCH 'other'", false},
                 {"app = 'svc-admin'", true}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.expr);
        DDS_SqlFilter *f = compile(c.expr, {}, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(DDS_SqlFilter_evaluate(f, dd, nullptr) != 0, c.expected);
        DDS_SqlFilter_delete(f);
    }
}

TEST_F(SqlFilterTest, MetaFieldsComeFromTheSampleMeta)
{
    DDS_SqlFilterSampleMeta meta{};
    // The GUID bytes count 00 to 0F, so a wrong byte order or offset in &hex parsing cannot go
    // unnoticed. The cases spell the digits in both upper and lower case.
    for (int i = 0; i < 16; i++) meta.sending_writer_guid.value[i] = (DDS_Octet)i;
    meta.identity.writer_guid = meta.sending_writer_guid;
    meta.identity.sequence_number.high = 0;
    // With h = 0 and l = 42, the long case passes on l > 41 and the last one fails on l > 42,
    // which pins the boundary.
    meta.identity.sequence_number.low = 42;
    struct {
        const char *expr;
        bool expected;
    } cases[] = {
        {"@sg.v = &hex(000102030405060708090A0B0C0D0E0F)", true},
        {"@sg.v <> &hex(000102030405060708090a0b0c0d0e0f)", false},
        {"(@rsg.v = &hex(000102030405060708090A0B0C0D0E0F) OR @rsg.v = &hex(0)) AND "
         "@si.wg.v = &hex(000102030405060708090A0B0C0D0E0F) AND (@si.sn.h > 0 OR (@si.sn.h = 0 AND @si.sn.l > 41))",
         true},
        {"@si.sn.h = 0 AND @si.sn.l > 42", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.expr);
        DDS_SqlFilter *f = compile(c.expr, {}, nullptr);
        ASSERT_NE(f, nullptr);
        // Evaluation below passes a null sample, which is valid only for a filter that reads
        // nothing but meta fields.
        EXPECT_FALSE(DDS_SqlFilter_reads_sample(f));
        EXPECT_EQ(DDS_SqlFilter_evaluate(f, nullptr, &meta) != 0, c.expected);
        DDS_SqlFilter_delete(f);
    }
}

TEST_F(SqlFilterTest, EmptyExpressionPassesEverything)
{
    // Compiling accepts blank text as a filter that passes all samples, whereas
    // DDS_SqlFilter_check_expression refuses the empty string.
    for (const char *e : {"", "   "}) {
        DDS_SqlFilter *f = compile(e, {}, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(DDS_SqlFilter_evaluate(f, dd, nullptr));
        DDS_SqlFilter_delete(f);
    }
}

// One text that must not compile, with the zero-based character offset at which the error is to be
// reported.
struct BadCase {
    const char *expr;
    std::vector<const char *> params;
    int position; // -1: a parameter error
};

TEST_F(SqlFilterTest, MalformedOrUnboundExpressionsNameThePosition)
{
    // The offset points at the start of the offending token, or at the end of the text when
    // something is missing: "id == 7" fails at 4, the second equals sign, and "(id = 7" at 7, its
    // length. In a path it is the bad segment or index, so inner.nosuch gives 6 and arr[3] gives
    // 4. A type mismatch points at the literal, but LIKE on a number points at the field, offset
    // 0. A parameter whose value does not fit has no place in the text and gives -1.
    const BadCase cases[] = {
        {"id = ", {}, 5},
        {"id == 7", {}, 4},
        {"id = 7 AND", {}, 10},
        {"(id = 7", {}, 7},
        {"id = 7)", {}, 6},
        {"id = 'abc", {}, 5},
        {"id 7", {}, 3},
        {"id = 7 id = 8", {}, 7},
        {"nosuch = 1", {}, 0},
        {"inner.nosuch = 1", {}, 6},
        {"id = 'text'", {}, 5},
        {"name = 5", {}, 7},
        {"color = PURPLE", {}, 8},
        {"id LIKE 'a%'", {}, 0},
        {"values.x = 1", {}, 7},
        {"arr[3] = 1", {}, 4},
        {"id = %1", {"1"}, 5},
        {"id = %100", {}, 5},
        {"id = &hex(12)", {}, 5},
        {"@nope = 1", {}, 0},
        {"id = 7 $", {}, 7},
        {"id = %0", {"'abc'"}, -1},
        {"color = %0", {"PURPLE"}, -1},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.expr);
        DDS_SqlFilterError err{};
        DDS_SqlFilter *f = compile(c.expr, c.params, &err);
        EXPECT_EQ(f, nullptr);
        // Normally receives null. The check above is not fatal, so this also releases a filter
        // that compiled unexpectedly.
        DDS_SqlFilter_delete(f);
        EXPECT_EQ(err.position, c.position) << err.message;
        EXPECT_NE(err.message[0], '\0');
        // Errors in the text must repeat the offset in the message; parameter errors identify the
        // parameter instead, %0 in both cases here.
        if (c.position >= 0) {
            EXPECT_NE(std::string(err.message).find("position " + std::to_string(c.position)), std::string::npos)
                << err.message;
        } else {
            EXPECT_EQ(err.parameter_index, 0);
        }
    }
}

TEST(SqlFilterCheck, ExactlyOneExpressionAndParameterBounds)
{
    DDS_SqlFilterError err{};
    EXPECT_TRUE(DDS_SqlFilter_check_expression("a.b[2] = %1 AND NOT c LIKE 'x%'", 2, &err)) << err.message;
    // Two complete predicates without a connective: the first ends cleanly and the error is at the
    // b, offset 6.
    EXPECT_FALSE(DDS_SqlFilter_check_expression("a = 1 b = 2", -1, &err));
    EXPECT_EQ(err.position, 6);
    // The second argument is the number of parameters, so 2 permits %0 and %1 but not %2. Passing
    // -1 turns the bound off, as the next check shows.
    EXPECT_FALSE(DDS_SqlFilter_check_expression("a = %2", 2, &err));
    EXPECT_EQ(err.parameter_index, 2);
    EXPECT_TRUE(DDS_SqlFilter_check_expression("a = %2", -1, &err));
    EXPECT_FALSE(DDS_SqlFilter_check_expression("", -1, &err));
    EXPECT_FALSE(DDS_SqlFilter_check_expression("a = 1; DROP", -1, &err));
    // The result is the highest index and not a count, so %3 and %12 give 12, and -1 means there
    // are no parameters.
    EXPECT_EQ(DDS_SqlFilter_get_max_parameter_index("a = %3 OR b = %12"), 12);
    EXPECT_EQ(DDS_SqlFilter_get_max_parameter_index("a = 1"), -1);
}

TEST(SqlFilterCheck, HostileInputIsRefusedWithoutDeepRecursion)
{
    DDS_SqlFilterError err{};
    // A recursive parser would go one call deeper per parenthesis. Checking the message shows that
    // the depth limit refused the text, not the missing closing parentheses.
    std::string deep(20000, '(');
    deep += "a = 1";
    EXPECT_FALSE(DDS_SqlFilter_check_expression(deep.c_str(), -1, &err));
    EXPECT_NE(std::string(err.message).find("nested too deeply"), std::string::npos);
    std::string nots;
    for (int i = 0; i < 20000; i++) nots += "NOT ";
    nots += "a = 1";
    EXPECT_FALSE(DDS_SqlFilter_check_expression(nots.c_str(), -1, &err));
    // 64 levels are fine.
    std::string ok(63, '(');
    ok += "a = 1" + std::string(63, ')');
    EXPECT_TRUE(DDS_SqlFilter_check_expression(ok.c_str(), -1, &err)) << err.message;
    // A long flat chain is not recursion, but the predicate count is bounded.
    std::string chain = "a = 1";
    // Makes 5001 predicates at a single nesting level, so the depth limit does not apply.
    for (int i = 0; i < 5000; i++) chain += " OR a = 1";
    EXPECT_FALSE(DDS_SqlFilter_check_expression(chain.c_str(), -1, &err));
    std::string huge(70000, ' ');
    EXPECT_FALSE(DDS_SqlFilter_check_expression(huge.c_str(), -1, &err));
    // The 23-digit literal exceeds even the unsigned 64-bit range (about 1.8e19) and must be
    // refused, not wrapped.
    EXPECT_FALSE(DDS_SqlFilter_check_expression("a = 99999999999999999999999", -1, &err));
}

TEST_F(SqlFilterTest, PatternsWithManyWildcardsStayFast)
{
    DDS_DynamicData_set_string(dd, "name", 0, std::string(5000, 'a').c_str());
    std::string pat = "'";
    // Each % can match at many places in a run of equal letters, and the final b never matches, so
    // a matcher that backtracks over every wildcard would try a huge number of combinations. No
    // time is asserted; such a matcher would show up as a test that does not finish.
    for (int i = 0; i < 2000; i++) pat += "%a";
    pat += "b'";
    DDS_SqlFilter *f = compile(("name LIKE " + pat).c_str(), {}, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(DDS_SqlFilter_evaluate(f, dd, nullptr));
    DDS_SqlFilter_delete(f);
    std::string glob = "'";
    // The same shape for MATCH, whose wildcard is * instead of %.
    for (int i = 0; i < 2000; i++) glob += "*a";
    glob += "b'";
    f = compile(("name MATCH " + glob).c_str(), {}, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(DDS_SqlFilter_evaluate(f, dd, nullptr));
    DDS_SqlFilter_delete(f);
}

TEST_F(SqlFilterTest, UndecodableSerializedSampleIsRefused)
{
    DDS_SqlFilter *f = compile("id = 7", {}, nullptr);
    ASSERT_NE(f, nullptr);
    // The whole sample satisfies id = 7, so false here comes from the failed decode and not from
    // the comparison. Six bytes cannot even hold id and price, which take 4 and 8.
    std::vector<DDS_Octet> cut(bytes.begin(), bytes.begin() + 6);
    EXPECT_FALSE(DDS_SqlFilter_evaluate_serialized(f, cut.data(), (DDS_UnsignedLong)cut.size(), nullptr));
    // A null buffer of length zero is refused in the same way.
    EXPECT_FALSE(DDS_SqlFilter_evaluate_serialized(f, nullptr, 0, nullptr));
    DDS_SqlFilter_delete(f);
}

} // namespace
