// The batch-average transformation through its plug-in table: batches across calls, long and
// double members, its properties, and overflow.
#include <gtest/gtest.h>

#include <cfloat>

#include "tolvane/arithmetic_transformation.h"
#include "tolvane/tolvane.h"
#include "type_fixtures.h"

namespace {

using tolvane_test::DynamicDataPtr;
using tolvane_test::Environment;
using tolvane_test::newSample;
using tolvane_test::Outputs;
using tolvane_test::Properties;
using tolvane_test::typeInfo;
using tolvane_test::Types;

// Drives the averaging transformation as the routing service would, through the slots of its
// plug-in table. A test creates a transformation from properties, feeds it values with call, and
// collects the results with averages, which also returns the loan. The running sum and count live
// in the transformation between calls, so the order of calls on one object matters. The tests
// cover batches that span calls, rounding into long members, accepted and refused properties, and
// sums that leave the range of a double.
const char *const INPUT = "qel.routingservice.arithmetictransformation.input_field";
const char *const CALCULATION = "qel.routingservice.arithmetictransformation.calculation_field";
const char *const BATCH = "qel.routingservice.arithmetictransformation.sample_batch";

class ArithmeticTransformationTest : public tolvane_test::TableTest {
protected:
    ArithmeticTransformationTest() : TableTest(VOZUVIArithmeticTransformationPlugin_create) {}
    // One call with samples whose long member s32 (or double member d) holds the values.
    Outputs call(void *t, const std::vector<double> &values)
    {
        // Owns the input samples for the length of the call only; the vector below holds plain
        // pointers to them. The inputs are gone by the time averages reads the outputs.
        std::vector<DynamicDataPtr> owned;
        std::vector<QEL_RoutingServiceSample> samples;
        for (double v : values) {
            owned.push_back(newSample(types_.in.get()));
            DDS_DynamicData_set_long(owned.back().get(), "s32", 0, (DDS_Long)v);
            // Each value goes into both members, so the same helper serves transformations that
            // read either one.
            DDS_DynamicData_set_double(owned.back().get(), "d", 0, v);
            samples.push_back(owned.back().get());
        }
        // The first recorded error stays, so an old one has to be cleared before this call's
        // result can be judged.
        env_.clear();
        Outputs o;
        table_->transform(t, &o.samples, &o.infos, &o.count, samples.data(), nullptr, (int)samples.size(), env_.get());
        return o;
    }
    // The calculation member of every output, then the loan goes back.
    std::vector<double> averages(void *t, Outputs &o, const char *member)
    {
        std::vector<double> out;
        for (int i = 0; i < o.count; ++i) {
            DDS_Double d = 0;
            EXPECT_EQ(DDS_DynamicData_get_double(o.at(i), &d, member, 0), DDS_RETCODE_OK);
            out.push_back(d);
        }
        // call passes no input infos, so no output infos are expected.
        EXPECT_EQ(o.infos, nullptr);
        // The averages have been copied into out by now; the output samples must not be read after
        // this. It also runs for a count of 0, as after the first call of the batch test.
        table_->return_loan(t, o.samples, o.infos, o.count, env_.get());
        return out;
    }
};

TEST_F(ArithmeticTransformationTest, BatchesRunAcrossCalls)
{
    Properties properties{{INPUT, "s32"}, {BATCH, "3"}};
    void *t = create(properties);
    ASSERT_NE(t, nullptr) << env_.message();
    // With a batch of 3, two samples complete nothing, but their sum of 3 is kept for the next
    // call.
    Outputs o = call(t, {1, 2});
    EXPECT_EQ(averages(t, o, "s32"), std::vector<double>{});
    o = call(t, {});
    EXPECT_EQ(o.count, 0) << "a call without samples keeps the running state";
    // The 3 completes the first batch, (1 + 2 + 3) / 3 = 2, and the 4 opens the next one.
    o = call(t, {3, 4});
    EXPECT_EQ(averages(t, o, "s32"), std::vector<double>{2});
    // (4 + 5 + 6) / 3 = 5: the carried 4 is counted and the 6 ends the batch exactly.
    o = call(t, {5, 6});
    EXPECT_EQ(averages(t, o, "s32"), std::vector<double>{5});
    // Seven samples give two full batches, with averages 1 and 4; the 9 stays behind as the start
    // of a third.
    o = call(t, {1, 1, 1, 4, 4, 4, 9});
    EXPECT_EQ(averages(t, o, "s32"), (std::vector<double>{1, 4})) << "one call may emit several averages";
}

TEST_F(ArithmeticTransformationTest, LongAndDoubleMembers)
{
    // A null calculation means that the property is left out, and the average is then written to
    // the input member. Fractions are kept in a double and cut toward zero in a long: 1.5 gives 1,
    // -1.5 gives -1 and 7.5 gives 7.
    const struct {
        const char *input;
        const char *calculation;
        std::vector<double> values;
        double expected;
    } cases[] = {
        {"s32", nullptr, {1, 2}, 1},      // default batch 2, into the long input member itself
        {"s32", "d", {1, 2}, 1.5},
        {"d", "s32", {-1, -2}, -1},       // -1.5 truncated toward zero
        {"d", "d", {0.25, 0.5}, 0.375},
        {"d", "counted", {7, 8}, 7},      // an alias of long
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + (c.calculation != nullptr ? c.calculation : "(same)"));
        Properties withCalculation{{INPUT, c.input}, {CALCULATION, c.calculation}};
        Properties withoutCalculation{{INPUT, c.input}};
        void *t = create(c.calculation != nullptr ? withCalculation : withoutCalculation);
        ASSERT_NE(t, nullptr) << env_.message();
        Outputs o = call(t, c.values);
        ASSERT_FALSE(env_.failed()) << env_.message();
        EXPECT_EQ(averages(t, o, c.calculation != nullptr ? c.calculation : c.input), std::vector<double>{c.expected});
    }
}

TEST_F(ArithmeticTransformationTest, Properties)
{
    // The accepted rows show that property names match without regard to case, that the member is
    // looked up only after all pairs are read (an overridden "nothing" does no harm), and that
    // text after a leading number in sample_batch is tolerated. A batch without a leading number
    // is refused like 0 or a negative one.
    const struct {
        std::vector<std::pair<const char *, const char *>> properties;
        const char *error; // null: accepted
    } cases[] = {
        {{{"QEL.RoutingService.ArithmeticTransformation.INPUT_FIELD", "s32"}}, nullptr},
        {{{INPUT, "nothing"}, {INPUT, "s32"}}, nullptr}, // a later pair overrides
        {{{INPUT, "s32"}, {BATCH, "12 samples"}}, nullptr},
        {{{INPUT, "s32"}, {"x", "1"}}, "Unknown property 'x'"},
        {{{INPUT, "s32"}, {BATCH, "0"}}, "The property sample_batch must be an integer >= 1"},
        {{{INPUT, "s32"}, {BATCH, "abc"}}, "The property sample_batch must be an integer >= 1"},
        {{{INPUT, "s32"}, {BATCH, "-4"}}, "The property sample_batch must be an integer >= 1"},
        {{{BATCH, "3"}}, "Missing qel.routingservice.arithmetictransformation.input_field property"},
        {{{INPUT, "nothing"}}, "Input field not in type code"},
        {{{INPUT, "f"}}, "The input field must be long or double"},
        {{{INPUT, "s32"}, {CALCULATION, "text"}}, "The output field must be long or double"},
        {{{INPUT, "s32"}, {CALCULATION, "nothing"}}, "Output field not in type code"},
    };
    for (const auto &c : cases) {
        Properties properties{};
        // Pairs are added one at a time and in order, because the override row depends on which of
        // two equal names comes last.
        for (const auto &p : c.properties) {
            QEL_RoutingServiceProperties_add(const_cast<QEL_RoutingServiceProperties *>(properties.get()), p.first,
                                             p.second);
        }
        void *t = create(properties);
        if (c.error == nullptr) {
            EXPECT_NE(t, nullptr) << env_.message();
        } else {
            EXPECT_EQ(t, nullptr);
            EXPECT_EQ(env_.message(), c.error);
        }
    }
    EXPECT_EQ(table_->update, nullptr) << "the average cannot be updated";
}

TEST_F(ArithmeticTransformationTest, OverflowInEitherDirectionFailsTheCall)
{
    for (double sign : {1.0, -1.0}) {
        Properties properties{{INPUT, "d"}, {BATCH, "4"}};
        void *t = create(properties);
        ASSERT_NE(t, nullptr);
        // The batch is 4 but only two samples are sent: the second addition already leaves the
        // double range, so the check has to act on the running sum and not on a finished average.
        Outputs o = call(t, {sign * DBL_MAX, sign * DBL_MAX});
        EXPECT_EQ(env_.message(), "Overflow in the sum of the samples") << sign;
        EXPECT_EQ(o.count, 0);
        EXPECT_EQ(o.samples, nullptr);
    }
    // A failed call that had completed a batch hands out nothing either.
    Properties properties{{INPUT, "d"}, {BATCH, "2"}};
    void *t = create(properties);
    ASSERT_NE(t, nullptr);
    // The pair 1 and 2 completes a batch with average 1.5 before the second pair overflows; that
    // finished output has to be withdrawn too.
    Outputs o = call(t, {1, 2, DBL_MAX, DBL_MAX});
    EXPECT_EQ(env_.message(), "Overflow in the sum of the samples");
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.samples, nullptr);
}

}  // namespace
