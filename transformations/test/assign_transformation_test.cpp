// The assign transformation through its plug-in table: the conversion table, literals and their
// quotes, same-type copies with their infos, configuration errors, updates, and failed calls
// that hand out nothing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "tolvane/assign_transformation.h"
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

// The value of a member as text: integers in decimal, floating point with %g, booleans as words.
std::string valueOf(const DDS_DynamicData *dd, const char *member)
{
    // The member's own kind, looked up here, selects the getter, so one helper can check each
    // output member of the tests.
    DDS_DynamicDataMemberInfo info;
    if (DDS_DynamicData_get_member_info(dd, &info, member, 0) != DDS_RETCODE_OK) {
        return "<no member>";
    }
    char text[64] = "<unread>";
    switch (info.member_kind) {
    case DDS_TK_BOOLEAN: {
        DDS_Boolean b = 0;
        DDS_DynamicData_get_boolean(dd, &b, member, 0);
        return b ? "true" : "false";
    }
    case DDS_TK_STRING: {
        const char *s = nullptr;
        DDS_DynamicData_get_string_reference(dd, &s, member, 0);
        return s;
    }
    case DDS_TK_CHAR: {
        DDS_Char c = 0;
        DDS_DynamicData_get_char(dd, &c, member, 0);
        return std::string(1, c);
    }
    case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: {
        // Float members are read through the double getter as well. %g prints six significant
        // digits, which is why the largest unsigned 64-bit value is expected as 1.84467e+19 in a
        // double member.
        DDS_Double d = 0;
        DDS_DynamicData_get_double(dd, &d, member, 0);
        std::snprintf(text, sizeof text, "%g", d);
        break;
    }
    // Needs its own case: values above 9223372036854775807 do not fit the signed 64-bit variable
    // of the default case.
    case DDS_TK_ULONGLONG: {
        DDS_UnsignedLongLong u = 0;
        DDS_DynamicData_get_ulonglong(dd, &u, member, 0);
        std::snprintf(text, sizeof text, "%" PRIu64, (uint64_t)u);
        break;
    }
    default: {
        // Narrower integers, octets and enumerations are all read widened to 64 bits, so an
        // unsigned 65529 prints as such and an enumeration prints as its number.
        DDS_LongLong v = 0;
        DDS_DynamicData_get_longlong(dd, &v, member, 0);
        std::snprintf(text, sizeof text, "%" PRId64, (int64_t)v);
        break;
    }
    }
    return text;
}

// Runs the assign plug-in through its table. The usual order in a test is create, transform, read
// the outputs, giveBack; outputs are on loan and must not be read after giveBack. A call that
// failed has handed out nothing, so the tests do not give it back.
class AssignTransformationTest : public tolvane_test::TableTest {
protected:
    AssignTransformationTest() : TableTest(QEL_RoutingServiceAssignTransformationPlugin_create) {}
    Outputs transform(void *t, const std::vector<DDS_DynamicData *> &in, const std::vector<DDS_SampleInfo *> *infos = nullptr)
    {
        // Since the first error stays recorded, clearing here makes the environment describe this
        // call alone.
        env_.clear();
        Outputs o;
        // The slot takes arrays of untyped sample pointers, so the typed pointers are copied into
        // vectors of that type, which only need to live until transform returns.
        std::vector<QEL_RoutingServiceSample> samples(in.begin(), in.end());
        std::vector<QEL_RoutingServiceSampleInfo> infoArray;
        if (infos != nullptr) {
            infoArray.assign(infos->begin(), infos->end());
        }
        // Without infos the slot gets a null pointer, not an empty array; the tests rely on this
        // to check that no output infos appear.
        table_->transform(t, &o.samples, &o.infos, &o.count, samples.data(), infos != nullptr ? infoArray.data() : nullptr,
                          (int)samples.size(), env_.get());
        return o;
    }
    // Passes back the arrays and the count just as transform delivered them.
    void giveBack(void *t, Outputs &o) { table_->return_loan(t, o.samples, o.infos, o.count, env_.get()); }

    // An input sample with a value in every member.
    DynamicDataPtr input(double d = -1.5, DDS_Long s32 = 256)
    {
        DynamicDataPtr s = newSample(types_.in.get());
        DDS_DynamicData *p = s.get();
        // The values are picked to expose conversions: negative numbers for unsigned targets,
        // 65535, 4000000000 and UINT64_MAX for targets that are signed or narrower, 200 for the
        // sign bit of a byte, and a text that begins with a number but does not end with one.
        EXPECT_EQ(DDS_DynamicData_set_short(p, "s16", 0, -7), DDS_RETCODE_OK);
        DDS_DynamicData_set_long(p, "s32", 0, s32);
        DDS_DynamicData_set_ushort(p, "u16", 0, 65535);
        DDS_DynamicData_set_ulong(p, "u32", 0, 4000000000u);
        DDS_DynamicData_set_float(p, "f", 0, 2.5f);
        DDS_DynamicData_set_double(p, "d", 0, d);
        DDS_DynamicData_set_boolean(p, "b", 0, DDS_BOOLEAN_TRUE);
        DDS_DynamicData_set_char(p, "c", 0, 'A');
        DDS_DynamicData_set_octet(p, "o", 0, 200);
        DDS_DynamicData_set_longlong(p, "s64", 0, -5000000000LL);
        DDS_DynamicData_set_ulonglong(p, "u64", 0, UINT64_MAX);
        DDS_DynamicData_set_string(p, "text", 0, "12.75xyz");
        DDS_DynamicData_set_int8(p, "i8", 0, -100);
        DDS_DynamicData_set_uint8(p, "u8", 0, 200);
        DDS_DynamicData_set_wchar(p, "w", 0, 'B');
        DDS_DynamicData_set_long(p, "color", 0, 1);
        DDS_DynamicData_set_long(p, "counted", 0, 77);
        // Members of a nested structure are set through a second object bound to it. It is unbound
        // before it is deleted and before the sample goes to a transformation.
        DDS_DynamicData *point = DDS_DynamicData_new(nullptr, nullptr);
        EXPECT_EQ(DDS_DynamicData_bind_complex_member(p, point, "position", 0), DDS_RETCODE_OK);
        DDS_DynamicData_set_long(point, "x", 0, 3);
        DDS_DynamicData_set_long(point, "y", 0, 4);
        DDS_DynamicData_unbind_complex_member(p, point);
        DDS_DynamicData_delete(point);
        return s;
    }
};

TEST_F(AssignTransformationTest, ConversionTable)
{
    // A NaN has no integer value; its row expects 0.
    const double nan = std::nan("");
    // Integers going into a narrower member keep their low bits: 70000 - 65536 = 4464 in s16, 200
    // - 256 = -56 in i8, and 256 has a low byte of 0, hence false in b. Negative values wrap in
    // unsigned members: -7 becomes 65536 - 7 = 65529 in u16. A char becomes text as its letter,
    // but a wchar as its number, 66. Literals may be quoted or bare numbers, and a blank quoted
    // one counts as 0 in a double.
    const struct {
        const char *output;
        const char *value;
        std::string expected;
        // Comes last with a default, so rows that end after the expected text use -1.5, which
        // gives -1 in s32 and 0 in u64. Doubles beyond 64 bits are clamped first: 1e30 fills s64
        // with its maximum, and the low 32 bits of that are all ones, so s32 shows -1.
        double d = -1.5; // the input's double member
    } cases[] = {
        // literals
        {"f", "5", "5"},
        {"text", "5", "5"},
        {"b", "5", "true"},
        {"b", "\"true\"", "true"},
        {"b", "\"FALSE\"", "false"},
        {"text", "\"hello world\"", "hello world"},
        {"d", "\"  \"", "0"},
        {"d", "\"\"", "0"},
        {"d", "-2.25e1", "-22.5"},
        {"s64", "5000000000", "5000000000"},
        {"u64", "\"18446744073709551615\"", "18446744073709551615"},
        {"s16", "70000", "4464"},
        {"c", "65", "A"},
        {"color", "2", "2"},
        // integer members
        {"b", "s32", "false"},   // 256: the lowest byte
        {"o", "s32", "0"},
        {"u16", "s16", "65529"},
        {"s32", "u16", "65535"},
        {"i8", "u8", "-56"},
        {"s64", "s32", "256"},
        {"u64", "s16", "18446744073709551609"},
        {"text", "u32", "4000000000"},
        {"text", "u16", "65535"},
        {"text", "s64", "-5000000000"},
        {"text", "u64", "18446744073709551615"},
        {"text", "c", "A"},
        {"text", "w", "66"},
        {"text", "o", "200"},
        {"text", "color", "1"},
        {"d", "u64", "1.84467e+19"},
        {"s32", "counted", "77"},
        // floating-point members
        {"text", "f", "2.500000"},
        {"s32", "d", "-1"},
        {"u64", "d", "0"},
        {"s32", "d", "0", nan},
        {"s32", "d", "-1", 1e30}, // saturated to the largest 64-bit value, then its low 32 bits
        {"s64", "d", "9223372036854775807", 1e30},
        {"u64", "d", "18446744073709551615", 1e30},
        {"f", "d", "inf", 1e300},
        {"b", "d", "true", 2.9},
        // boolean and text members
        {"text", "b", "true"},
        {"s32", "b", "1"},
        {"d", "text", "12.75"},
        {"s32", "text", "12"},
        // nested members on either side
        {"position.x", "s16", "-7"},
        {"s32", "position.y", "4"},
        {"where.y", "position.x", "3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.output) + " := " + c.value);
        Properties properties{{c.output, c.value}};
        // Each row gets its own transformation with a single assignment, so no row can influence
        // another.
        void *t = create(properties);
        ASSERT_NE(t, nullptr) << env_.message();
        DynamicDataPtr in = input(c.d);
        Outputs o = transform(t, {in.get()});
        ASSERT_FALSE(env_.failed()) << env_.message();
        ASSERT_EQ(o.count, 1);
        std::string got;
        // For a dotted output, the part before the dot names the structure to bind and the part
        // after it the member to read: "position.x" binds "position" and reads "x". One level of
        // nesting is handled.
        if (const char *dot = std::strchr(c.output, '.')) {
            DDS_DynamicData *inner = DDS_DynamicData_new(nullptr, nullptr);
            const std::string outer(c.output, dot);
            ASSERT_EQ(DDS_DynamicData_bind_complex_member(o.at(0), inner, outer.c_str(), 0), DDS_RETCODE_OK);
            got = valueOf(inner, dot + 1);
            DDS_DynamicData_unbind_complex_member(o.at(0), inner);
            DDS_DynamicData_delete(inner);
        } else {
            got = valueOf(o.at(0), c.output);
        }
        EXPECT_EQ(got, c.expected);
        // Comes after the value has been copied into got, because the output is on loan.
        giveBack(t, o);
    }
}

TEST_F(AssignTransformationTest, ConfigurationErrorsNameTheAssignment)
{
    // The messages show the assignment after blanks are trimmed: a value of two spaces and a null
    // value both end as "x:=", and a name of one space as ":=5". Missing members are reported with
    // the side they were looked up on, output or input.
    const struct {
        const char *name;
        const char *value;
        const char *message;
    } cases[] = {
        {"b", "true", "invalid field in input type: true"}, // an unquoted word is an input path
        {"x", "  ", "invalid assignment: x:="},
        {"x", nullptr, "invalid assignment: x:="},
        {" ", "5", "invalid assignment: :=5"},
        {"nothing", "5", "invalid field in output type: nothing"},
        {"s32", "position.z", "invalid field in input type: position.z"},
    };
    for (const auto &c : cases) {
        // Looking up an unknown path also prints diagnostics to stdout. They are captured only to
        // keep the test output quiet; the assertion is on the environment's message.
        testing::internal::CaptureStdout();
        Properties properties{{c.name, c.value}};
        EXPECT_EQ(create(properties), nullptr) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(env_.message(), c.message);
    }
    const QEL_RoutingServiceTypeInfo input = typeInfo(types_.in.get());
    QEL_RoutingServiceTypeInfo other = typeInfo(types_.out.get());
    // Only the output description is changed, so the refusal shows that both sides are checked,
    // not just the input.
    other.type_representation_kind = 1;
    env_.clear();
    Properties none{};
    // Calls the slot directly, since the altered type description has to be passed in.
    EXPECT_EQ(table_->create_transformation(table_, &input, &other, none.get(), env_.get()), nullptr);
    EXPECT_EQ(env_.message(), "Unsupported type format format");
}

TEST_F(AssignTransformationTest, SameTypeCopiesWithInfosAndTheClearHandleFlag)
{
    // With no assignments and the same type on both sides, the outputs should be plain copies of
    // the inputs.
    Properties none{};
    void *copy = create(none, types_.in.get(), types_.in.get());
    ASSERT_NE(copy, nullptr);
    DynamicDataPtr a = input(1.0), b = input(2.0, 9);
    DDS_SampleInfo infoA = DDS_SAMPLEINFO_DEFAULT, infoB = DDS_SAMPLEINFO_DEFAULT;
    infoA.instance_handle.isValid = 1;
    infoA.instance_handle.keyHash.value[0] = 7;
    infoA.instance_handle_valid = 1;
    // Both infos share a valid handle; the rank of 3 set next tells the second from the first and
    // so reveals a mix-up in their order.
    infoB = infoA;
    infoB.sample_rank = 3;
    std::vector<DDS_SampleInfo *> infos = {&infoA, &infoB};

    Outputs o = transform(copy, {a.get(), b.get()}, &infos);
    ASSERT_FALSE(env_.failed()) << env_.message();
    ASSERT_EQ(o.count, 2);
    EXPECT_TRUE(DDS_DynamicData_equal(o.at(0), a.get()));
    EXPECT_TRUE(DDS_DynamicData_equal(o.at(1), b.get()));
    ASSERT_NE(o.infos, nullptr);
    // The infos must follow the order of the samples: index 1 carries the rank that was set on the
    // second input.
    EXPECT_EQ(o.info(1)->sample_rank, 3);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&o.info(0)->instance_handle, &infoA.instance_handle));
    giveBack(copy, o);

    // Without input infos there are no output infos.
    o = transform(copy, {a.get()});
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(o.infos, nullptr);
    giveBack(copy, o);

    // "instance.clear_handle", whatever its value, clears every output's instance handle; a copy
    // with an assignment on top.
    Properties clear{{"instance.clear_handle", "no"}, {"s32", "-3"}};
    void *cleared = create(clear, types_.in.get(), types_.in.get());
    ASSERT_NE(cleared, nullptr);
    o = transform(cleared, {a.get(), b.get()}, &infos);
    ASSERT_EQ(o.count, 2);
    for (int i = 0; i < 2; ++i) {
        // The input handles were valid, so a nil handle here can only come from the flag. "text"
        // has no assignment, so its old value shows that the copy was made as well as the
        // assignment to s32.
        EXPECT_TRUE(DDS_InstanceHandle_is_nil(&o.info(i)->instance_handle));
        EXPECT_EQ(valueOf(o.at(i), "s32"), "-3");
        EXPECT_EQ(valueOf(o.at(i), "text"), "12.75xyz");
    }
    giveBack(cleared, o);

    // The update slot replaces the assignments; the flag stays set without the property.
    Properties update{{"s32", "s16"}};
    // The slot is called directly, without the helper that clears the environment, so this is done
    // by hand.
    env_.clear();
    table_->update(cleared, update.get(), env_.get());
    ASSERT_FALSE(env_.failed()) << env_.message();
    o = transform(cleared, {a.get()}, &infos);
    ASSERT_EQ(o.count, 1);
    // -7 comes from the input's s16; the literal -3 of the first configuration no longer applies.
    EXPECT_EQ(valueOf(o.at(0), "s32"), "-7");
    EXPECT_TRUE(DDS_InstanceHandle_is_nil(&o.info(0)->instance_handle));
    giveBack(cleared, o);
    Properties bad{{"s32", "nothing"}};
    testing::internal::CaptureStdout();
    // The environment is not cleared again before this call: transform cleared it, and an error
    // recorded since then would hide the one expected here.
    table_->update(cleared, bad.get(), env_.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(env_.message(), "invalid field in input type: nothing");
}

TEST_F(AssignTransformationTest, AFailedCallHandsOutNothing)
{
    // The third of five samples holds no enumerator of Color: its assignment fails.
    Properties properties{{"color", "s32"}, {"text", "\"kept\""}};
    void *t = create(properties);
    ASSERT_NE(t, nullptr);
    std::vector<DynamicDataPtr> in;
    std::vector<DDS_DynamicData *> raw;
    // Sized once to five elements and not grown afterwards, so the pointers taken into it below
    // stay valid.
    std::vector<DDS_SampleInfo> infoStore(5, DDS_SampleInfo(DDS_SAMPLEINFO_DEFAULT));
    std::vector<DDS_SampleInfo *> infos;
    // 0, 1 and 2 are accepted for Color and 7 is not. Two samples are done before the failure and
    // two come after it, so the call must drop finished outputs as well.
    for (DDS_Long value : {0, 1, 7, 2, 1}) {
        in.push_back(input(0, value));
        raw.push_back(in.back().get());
        // The current size of infos is the index of the element about to be added, which pairs
        // sample and info by position.
        infos.push_back(&infoStore[infos.size()]);
    }
    Outputs o = transform(t, raw, &infos);
    EXPECT_TRUE(env_.failed());
    EXPECT_EQ(env_.message(), "Assignment not supported: color");
    // The count and both arrays are reset together, so a caller sees no partial result.
    EXPECT_EQ(o.count, 0);
    EXPECT_EQ(o.samples, nullptr);
    EXPECT_EQ(o.infos, nullptr);

    // Kinds that cannot be read or written fail the call the same way.
    const struct {
        const char *output;
        const char *value;
        const char *message;
    } cases[] = {
        {"position", "s32", "Assignment not supported: position"},
        {"ws", "s32", "Assignment not supported: ws"},
        {"s32", "list", "unknown type: list"},
        {"s32", "ws", "!get wchar: ws"},
    };
    for (const auto &c : cases) {
        Properties p{{c.output, c.value}};
        void *u = create(p);
        // Creation succeeds for these rows because the paths exist; whether a kind can be read or
        // written is found out only when a sample is transformed.
        ASSERT_NE(u, nullptr) << c.output;
        o = transform(u, raw, &infos);
        EXPECT_EQ(env_.message(), c.message);
        EXPECT_EQ(o.count, 0);
        EXPECT_EQ(o.samples, nullptr);
    }

    // A long double input stops its sample without an error.
    Properties ld{{"s32", "ld"}, {"text", "\"after\""}};
    void *v = create(ld);
    ASSERT_NE(v, nullptr);
    // The assignments run in the order of the properties: the long double read for s32 comes first
    // and ends the work on this sample, so "text" is not set to "after". The output is still
    // handed out and has to be given back.
    o = transform(v, {raw[0]});
    EXPECT_FALSE(env_.failed()) << env_.message();
    ASSERT_EQ(o.count, 1);
    EXPECT_EQ(valueOf(o.at(0), "text"), "") << "the remaining assignments of the sample are skipped";
    giveBack(v, o);
}

}  // namespace
