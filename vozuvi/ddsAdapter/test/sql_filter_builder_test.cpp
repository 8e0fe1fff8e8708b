// The SQL filter builder: union and intersection tables, the all-pass and stop-band texts,
// parameter renumbering, the 100-parameter limit and operands that do not parse.
#include "vozuvi/ddsAdapter/sql_filter_builder.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "vesk/dds/sql_filter.h"

// realloc as the test binary sees it: on a thread that asked for it, every growth moves the block
// (the old one is scribbled over before it is freed) and a request of at least failAtLeast bytes
// fails. Everywhere else it is glibc's own. Sanitizer builds bring their own allocator, which this
// must not replace: there the test that needs it is skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SQL_FILTER_TEST_REALLOC_FAULTS 0
#else
#define SQL_FILTER_TEST_REALLOC_FAULTS 1
#endif

namespace {
struct ReallocFaults {
    bool active = false;
    size_t failAtLeast = 0;
};
thread_local ReallocFaults t_reallocFaults;
} // namespace

#if SQL_FILTER_TEST_REALLOC_FAULTS
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_malloc(size_t);
extern "C" void __libc_free(void *);

extern "C" void *realloc(void *block, size_t size)
{
    if (!t_reallocFaults.active || size == 0) return __libc_realloc(block, size);
    if (size >= t_reallocFaults.failAtLeast) return nullptr;
    void *moved = __libc_malloc(size);
    if (moved == nullptr) return nullptr;
    if (block != nullptr) {
        const size_t old = malloc_usable_size(block);
        memcpy(moved, block, old < size ? old : size);
        memset(block, 0xA5, old);
        __libc_free(block);
    }
    return moved;
}
#endif

namespace {

// A string sequence over test-owned strings (loaned, never freed by the sequence).
struct Params {
    std::vector<std::string> values;
    std::vector<DDS_String> pointers;
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;

    explicit Params(std::vector<std::string> v) : values(std::move(v))
    {
        for (auto &s : values) pointers.push_back(s.data());
        DDS_StringSeq_loan_contiguous(&seq, pointers.data(), static_cast<DDS_Long>(pointers.size()),
                                      static_cast<DDS_Long>(pointers.size()));
    }
    Params(const Params &) = delete;
    ~Params() { DDS_Seq_unloan(reinterpret_cast<DDS_SeqHeader *>(&seq)); }
};

enum class Op { Union, Intersection, StopBand, AllPass };

struct Step {
    Op op;
    const char *expression;
    std::vector<std::string> parameters;
    bool ok = true;
};

struct FilterCase {
    const char *name;
    std::vector<Step> steps;
    const char *expression;
    std::vector<std::string> parameters;
};

std::vector<std::string> parametersOf(const VOZUVIFilterDescriptor &d)
{
    std::vector<std::string> out;
    for (DDS_Long i = 0; i < DDS_StringSeq_get_length(d.expressionParameters); i++) {
        out.emplace_back(d.expressionParameters->_contiguous_buffer[i]);
    }
    return out;
}

class SqlFilterBuilderTest : public ::testing::Test {
protected:
    // Small sizes so that buffers and the parameter store have to grow (and move).
    void SetUp() override { builder = VOZUVISqlFilterBuilder_new(4, 1); ASSERT_NE(builder, nullptr); }
    void TearDown() override { builder->deleteBuilder(builder); }

    bool apply(const Step &step)
    {
        Params params(step.parameters);
        VOZUVIFilterDescriptor d{DDS_SQLFILTER_NAME, step.expression, &params.seq};
        switch (step.op) {
        case Op::Union: return builder->unionFilter(builder, &d);
        case Op::Intersection: return builder->intersectionFilter(builder, &d);
        case Op::StopBand: return builder->setStopBand(builder);
        case Op::AllPass: return builder->setAllPass(builder);
        }
        return false;
    }

    VOZUVIFilterDescriptor current()
    {
        VOZUVIFilterDescriptor d{};
        EXPECT_TRUE(builder->getFilterDescriptor(builder, &d));
        return d;
    }

    VOZUVIFilterBuilder *builder = nullptr;
};

TEST_F(SqlFilterBuilderTest, NewBuilderIsStopBandWithoutParameters)
{
    VOZUVIFilterDescriptor d = current();
    EXPECT_STREQ(d.filterClassName, DDS_SQLFILTER_NAME);
    EXPECT_STREQ(d.filterExpression, "5<>5");
    ASSERT_NE(d.expressionParameters, nullptr);
    EXPECT_EQ(DDS_StringSeq_get_length(d.expressionParameters), 0);
}

const FilterCase kFilterCases[] = {
    {"UnionsThenIntersectionRenumber",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, "y < %0", {"3"}}, {Op::Intersection, "z = %0", {"1"}}},
     "((x > %0) OR (y < %1)) AND (z = %2)",
     {"5", "3", "1"}},
    {"UnionIntoStopBandTakesOperandUnchanged",
     {{Op::Union, "a = %1 AND b = %0", {"p", "q"}}},
     "a = %1 AND b = %0",
     {"p", "q"}},
    {"UnionWithAllPassAbsorbsThenIntersectionReplaces",
     {{Op::Union, "x > %0", {"5"}},
      {Op::Union, "1=1", {}},
      {Op::Union, "y < %0", {"3"}},
      {Op::Intersection, "z = %0", {"1"}}},
     "z = %0",
     {"1"}},
    {"IntersectionWithStopBandAbsorbs",
     {{Op::Union, "x > %0", {"5"}}, {Op::Intersection, "5<>5", {}}, {Op::Intersection, "y < %0", {"3"}}},
     "5<>5",
     {}},
    {"IntersectionIntoStopBandChangesNothing", {{Op::Intersection, "x > %0", {"5"}}}, "5<>5", {}},
    {"UnionWithStopBandChangesNothing",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, "5<>5", {}}},
     "x > %0",
     {"5"}},
    {"AllPassWithBlankIsAnOrdinaryExpression",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, " 1=1", {}}},
     "(x > %0) OR ( 1=1)",
     {"5"}},
    {"ParenthesisedAllPassIsAnOrdinaryExpression",
     {{Op::Union, "x > %0", {"5"}}, {Op::Intersection, "(1=1)", {}}},
     "(x > %0) AND ((1=1))",
     {"5"}},
    {"SameOperandTwiceIsPresentTwice",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, "x > %0", {"5"}}},
     "(x > %0) OR (x > %1)",
     {"5", "5"}},
    {"MultiDigitReferencesShift",
     {{Op::Union, "a = %0 OR b = %1 OR c = %2", {"1", "2", "3"}},
      {Op::Union, "d = %0 OR e = %10", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}},
     "(a = %0 OR b = %1 OR c = %2) OR (d = %3 OR e = %13)",
     {"1", "2", "3", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    {"OperandWithoutReferencesCopiedInParentheses",
     {{Op::Union, "a = %0", {"1"}}, {Op::Intersection, "flag = TRUE AND n <> 'x'", {}}},
     "(a = %0) AND (flag = TRUE AND n <> 'x')",
     {"1"}},
    {"PercentInsideQuotedLiteralIsText",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, "name LIKE 'a%1''%0'", {}}},
     "(x > %0) OR (name LIKE 'a%1''%0')",
     {"5"}},
    {"AllPassResetStartsAgainFromReplace",
     {{Op::Union, "x > %0", {"5"}}, {Op::AllPass, nullptr, {}}, {Op::Intersection, "y < %0", {"3"}}},
     "y < %0",
     {"3"}},
    {"StopBandResetStartsAgainFromReplace",
     {{Op::Union, "x > %0", {"5"}},
      {Op::Union, "w > %0", {"6"}},
      {Op::StopBand, nullptr, {}},
      {Op::Union, "y < %0", {"a much longer parameter than before"}}},
     "y < %0",
     {"a much longer parameter than before"}},
    // Operands that are not exactly one valid expression: all-pass in a union, refused by an
    // intersection, so a configured filter intersected afterwards is never widened.
    {"UnparsableRemoteFilterIsAllPassInUnion",
     {{Op::Union, "x > %0", {"5"}}, {Op::Union, "1=1) OR (1=1", {}}, {Op::Intersection, "z = %0", {"1"}}},
     "z = %0",
     {"1"}},
    {"ReferenceBeyondOwnParametersIsAllPassInUnion",
     {{Op::Union, "x > %1", {"5"}}, {Op::Intersection, "z = %0", {"1"}}},
     "z = %0",
     {"1"}},
    {"TrailingTextIsAllPassInUnion", {{Op::Union, "x > 1 y", {}}}, "1=1", {}},
    {"UnparsableOperandRefusedByIntersection",
     {{Op::Union, "x > %0", {"5"}}, {Op::Intersection, "z = 1) OR (1=1", {}, false}},
     "x > %0",
     {"5"}},
};

class SqlFilterBuilderTableTest : public SqlFilterBuilderTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SqlFilterBuilderTableTest, BuildsExpectedFilter)
{
    const FilterCase &c = GetParam();
    for (size_t i = 0; i < c.steps.size(); i++) {
        EXPECT_EQ(apply(c.steps[i]), c.steps[i].ok) << "step " << i;
    }
    VOZUVIFilterDescriptor d = current();
    EXPECT_STREQ(d.filterClassName, DDS_SQLFILTER_NAME);
    EXPECT_STREQ(d.filterExpression, c.expression);
    EXPECT_EQ(parametersOf(d), c.parameters);
    // What the builder hands out is one valid expression over exactly its own parameters.
    DDS_SqlFilterError error;
    EXPECT_TRUE(DDS_SqlFilter_check_expression(d.filterExpression, DDS_StringSeq_get_length(d.expressionParameters),
                                               &error))
        << error.message;
}

INSTANTIATE_TEST_SUITE_P(Cases, SqlFilterBuilderTableTest, ::testing::ValuesIn(kFilterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// 100 parameters are held, not 99 or 101; a refused operand leaves the parameters untouched.
TEST_F(SqlFilterBuilderTest, HoldsAtMostOneHundredParameters)
{
    std::vector<std::string> many;
    for (int i = 0; i < 99; i++) many.push_back("value" + std::to_string(i));
    ASSERT_TRUE(apply({Op::Union, "a = %0 AND b = %98", many}));
    EXPECT_FALSE(apply({Op::Union, "c = %0 AND d = %1", {"x", "y"}})); // 101 required
    EXPECT_EQ(DDS_StringSeq_get_length(current().expressionParameters), 99);

    // The expression keeps the refused operand (nothing is rolled back); recompose from scratch.
    ASSERT_TRUE(builder->setStopBand(builder));
    ASSERT_TRUE(apply({Op::Union, "a = %0 AND b = %98", many}));
    ASSERT_TRUE(apply({Op::Union, "c = %0", {"last"}}));
    VOZUVIFilterDescriptor d = current();
    EXPECT_STREQ(d.filterExpression, "(a = %0 AND b = %98) OR (c = %99)");
    std::vector<std::string> expected = many;
    expected.push_back("last");
    EXPECT_EQ(parametersOf(d), expected);
    EXPECT_TRUE(DDS_SqlFilter_check_expression(d.filterExpression, 100, nullptr));

    EXPECT_FALSE(apply({Op::Intersection, "e = %0", {"over"}})); // the 101st
    EXPECT_EQ(DDS_StringSeq_get_length(current().expressionParameters), 100);
}

// The builder's own descriptor handed back to it: its buffers and store change while combining.
TEST_F(SqlFilterBuilderTest, CombinesItsOwnDescriptor)
{
    ASSERT_TRUE(apply({Op::Union, "x > %0", {"5"}}));
    VOZUVIFilterDescriptor own = current();
    ASSERT_TRUE(builder->unionFilter(builder, &own));
    own = current();
    EXPECT_STREQ(own.filterExpression, "(x > %0) OR (x > %1)");
    ASSERT_TRUE(builder->intersectionFilter(builder, &own));
    VOZUVIFilterDescriptor d = current();
    EXPECT_STREQ(d.filterExpression, "((x > %0) OR (x > %1)) AND ((x > %2) OR (x > %3))");
    EXPECT_EQ(parametersOf(d), (std::vector<std::string>{"5", "5", "5", "5"}));
}

TEST_F(SqlFilterBuilderTest, BadArgumentsAreRefused)
{
    VOZUVIFilterDescriptor noExpression{DDS_SQLFILTER_NAME, nullptr, nullptr};
    EXPECT_FALSE(builder->unionFilter(builder, &noExpression));
    EXPECT_FALSE(builder->intersectionFilter(builder, nullptr));
    EXPECT_FALSE(builder->getFilterDescriptor(builder, nullptr));
    DDS_String nullParameter = nullptr;
    DDS_StringSeq seq = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_loan_contiguous(&seq, &nullParameter, 1, 1);
    VOZUVIFilterDescriptor withNull{DDS_SQLFILTER_NAME, "x > %0", &seq};
    EXPECT_FALSE(builder->intersectionFilter(builder, &withNull));
    DDS_Seq_unloan(reinterpret_cast<DDS_SeqHeader *>(&seq));
    // Null parameters mean none.
    VOZUVIFilterDescriptor noParameters{DDS_SQLFILTER_NAME, "x > 1", nullptr};
    EXPECT_TRUE(builder->unionFilter(builder, &noParameters));
    EXPECT_STREQ(current().filterExpression, "x > 1");
    EXPECT_EQ(DDS_StringSeq_get_length(current().expressionParameters), 0);
}


// A growth of the parameter store that fails after an earlier one moved the store: the parameters
// held before still read their own strings, and the next composition works.
TEST_F(SqlFilterBuilderTest, FailedStoreGrowthKeepsHeldParametersReadable)
{
    if (!SQL_FILTER_TEST_REALLOC_FAULTS) GTEST_SKIP() << "needs the test's realloc, not the sanitizer's";
    ASSERT_TRUE(apply({Op::Union, "a = %0", {"held"}}));
    const std::string moves(64, 'm');
    const std::string fails(1 << 20, 'f');
    t_reallocFaults.failAtLeast = fails.size();
    t_reallocFaults.active = true;
    const bool grown = apply({Op::Union, "b = %0 OR c = %1", {moves, fails}});
    t_reallocFaults.active = false;
    EXPECT_FALSE(grown);
    VOZUVIFilterDescriptor d = current();
    ASSERT_GE(DDS_StringSeq_get_length(d.expressionParameters), 1);
    EXPECT_STREQ(d.expressionParameters->_contiguous_buffer[0], "held");

    ASSERT_TRUE(builder->setStopBand(builder));
    ASSERT_TRUE(apply({Op::Union, "x = %0", {"again"}}));
    EXPECT_EQ(parametersOf(current()), (std::vector<std::string>{"again"}));
}

} // namespace
