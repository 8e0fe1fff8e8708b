// Dynamic data: addressing by name and positional id, kinds and widening, optional members,
// unions, sequences, binding, copy / equal / clear, type support, and no allocation on
// primitive access.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

#include "tc_builder.h"
#include "vesk/types/dynamicdata.h"

using namespace tctest;

namespace {

// Checks the DynamicData C API against one struct type that combines a base type, an enumeration,
// bounded strings, optional members, a sequence, an array and a union. SetUp builds the type and a
// fresh sample for each test, so no values carry over from one to the next. Tests reach members by
// name with id 0, or by a null name with an id counted from 1. Nested values are edited through a
// second DynamicData that is bound to a member and unbound again before the parent is used as a
// whole.
class DynamicDataTest : public ::testing::Test {
protected:
    // The order follows the dependencies: the union needs color as its discriminator, and the
    // struct needs color, u and base.
    void SetUp() override
    {
        color = pool.enm("D::Color", {"RED", "GREEN", "BLUE"});
        base = pool.st("D::Base", DDS_FINAL_EXTENSIBILITY, {{"k", &DDS_g_tc_long, KEY}, {"small", &DDS_g_tc_short}});
        // Label 0 selects r, 1 selects g, and other is the default. BLUE (2) is therefore the only
        // enumerator left for the default branch.
        u = pool.un("D::U", DDS_FINAL_EXTENSIBILITY, color,
                    {{"r", &DDS_g_tc_long, {0}}, {"g", pool.str(), {1}}, {"other", &DDS_g_tc_double, {}, true}});
        // With the two base members first, the ids are k 1, small 2, c 3, name 4, opt 5, ostr 6,
        // seq 7, arr 8, u 9 and o 10. The tests use these numbers, so inserting a member shifts
        // them.
        tc = pool.st("D::S", DDS_FINAL_EXTENSIBILITY,
                     {{"c", color}, {"name", pool.str(5)}, {"opt", &DDS_g_tc_long, OPT}, {"ostr", pool.str(), OPT},
                      {"seq", pool.seq(&DDS_g_tc_long, 3)}, {"arr", pool.arr(&DDS_g_tc_octet, {4})}, {"u", u},
                      {"o", &DDS_g_tc_octet}},
                     base);
        dd = DDS_DynamicData_new(tc, nullptr);
        // A fatal failure in SetUp keeps the test body from running with a null sample.
        ASSERT_TRUE(dd);
    }
    void TearDown() override { DDS_DynamicData_delete(dd); }

    Pool pool;
    // Set in SetUp and used by the tests to create further samples of the same type.
    const DDS_TypeCode *color, *base, *u, *tc;
    DDS_DynamicData *dd = nullptr;
};

TEST_F(DynamicDataTest, PositionalIdsCountBaseMembersFirst)
{
    EXPECT_EQ(DDS_DynamicData_set_long(dd, nullptr, 1, 11), DDS_RETCODE_OK); // k (base)
    EXPECT_EQ(DDS_DynamicData_set_short(dd, nullptr, 2, 12), DDS_RETCODE_OK); // small (base)
    // Enumerations have no setter of their own here; the long setter takes the enumerator's value,
    // and 2 is BLUE.
    EXPECT_EQ(DDS_DynamicData_set_long(dd, nullptr, 3, 2), DDS_RETCODE_OK);   // c
    DDS_Long k = 0;
    DDS_Short small = 0;
    EXPECT_EQ(DDS_DynamicData_get_long(dd, &k, "k", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_short(dd, &small, "small", 0), DDS_RETCODE_OK);
    EXPECT_EQ(k, 11);
    EXPECT_EQ(small, 12);
    // Two base members plus eight of the struct's own. The optional members count although neither
    // has been set.
    EXPECT_EQ(DDS_DynamicData_get_member_count(dd), 10u);
    DDS_DynamicDataMemberInfo info;
    ASSERT_EQ(DDS_DynamicData_get_member_info(dd, &info, "seq", 0), DDS_RETCODE_OK);
    // seq is the fifth own member, after the two of the base: 2 + 5 = 7.
    EXPECT_EQ(info.member_id, 7);
    EXPECT_EQ(info.member_kind, DDS_TK_SEQUENCE);
    EXPECT_EQ(info.element_kind, DDS_TK_LONG);
    // Ids end at 10, so 11 is the first one out of range.
    EXPECT_EQ(DDS_DynamicData_set_long(dd, nullptr, 11, 1), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DynamicData_set_long(dd, "missing", 0, 1), DDS_RETCODE_BAD_PARAMETER);
}

// Getters widen to a larger kind, but setters demand the member's own kind, with the long setter
// for enumerations as the exception.
TEST_F(DynamicDataTest, KindsWideningAndEnumerations)
{
    DDS_DynamicData_set_short(dd, "small", 0, -5);
    DDS_DynamicData_set_octet(dd, "o", 0, 200);
    // Each lambda is called on the spot, so the array holds finished return codes and the loop
    // only has to compare them and name the failing case.
    struct {
        const char *what;
        DDS_ReturnCode_t rc;
    } cases[] = {
        {"long from short", [&] { DDS_Long v; return DDS_DynamicData_get_long(dd, &v, "small", 0); }()},
        {"double from short", [&] { DDS_Double v; return DDS_DynamicData_get_double(dd, &v, "small", 0); }()},
        {"ulong from octet", [&] { DDS_UnsignedLong v; return DDS_DynamicData_get_ulong(dd, &v, "o", 0); }()},
        {"long from enumeration", [&] { DDS_Long v; return DDS_DynamicData_get_long(dd, &v, "c", 0); }()},
    };
    for (auto &c : cases) EXPECT_EQ(c.rc, DDS_RETCODE_OK) << c.what;
    // The cases above check only return codes; this one checks that the sign and value survive
    // widening.
    DDS_Double d = 0;
    DDS_DynamicData_get_double(dd, &d, "small", 0);
    EXPECT_EQ(d, -5.0);
    DDS_Short s;
    // The kind decides, not the value: k still holds a small number that would fit in a short.
    EXPECT_EQ(DDS_DynamicData_get_short(dd, &s, "k", 0), DDS_RETCODE_BAD_PARAMETER) << "narrowing refused";
    EXPECT_EQ(DDS_DynamicData_set_short(dd, "k", 0, 1), DDS_RETCODE_BAD_PARAMETER) << "setter of another kind";
    EXPECT_EQ(DDS_DynamicData_set_long(dd, "c", 0, 7), DDS_RETCODE_BAD_PARAMETER) << "not an enumerator";
    EXPECT_EQ(DDS_DynamicData_set_long(dd, "c", 0, 2), DDS_RETCODE_OK);
}

TEST_F(DynamicDataTest, StringsOptionalsAndBounds)
{
    // The bound of 5 counts characters without the terminator, so six are refused and five
    // accepted.
    EXPECT_EQ(DDS_DynamicData_set_string(dd, "name", 0, "123456"), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DynamicData_set_string(dd, "name", 0, "12345"), DDS_RETCODE_OK);
    // Four bytes can't hold "12345" with its terminator. The call fails and puts the size needed,
    // 5 + 1 = 6, into size.
    char buf[4];
    char *p = buf;
    DDS_UnsignedLong size = sizeof buf;
    EXPECT_EQ(DDS_DynamicData_get_string(dd, &p, &size, "name", 0), DDS_RETCODE_OUT_OF_RESOURCES);
    EXPECT_EQ(size, 6u);
    // A null pointer asks the call to allocate the string, which the caller then frees with
    // DDS_String_free.
    char *alloc = nullptr;
    ASSERT_EQ(DDS_DynamicData_get_string(dd, &alloc, nullptr, "name", 0), DDS_RETCODE_OK);
    EXPECT_STREQ(alloc, "12345");
    DDS_String_free(alloc);

    DDS_Long v;
    // An unset optional member reports NO_DATA, so a caller can tell it from a stored zero.
    EXPECT_EQ(DDS_DynamicData_get_long(dd, &v, "opt", 0), DDS_RETCODE_NO_DATA);
    EXPECT_FALSE(DDS_DynamicData_member_exists(dd, "opt", 0));
    EXPECT_EQ(DDS_DynamicData_set_long(dd, "opt", 0, 4), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DynamicData_member_exists(dd, "opt", 0));
    EXPECT_EQ(DDS_DynamicData_clear_optional_member(dd, "opt", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_long(dd, &v, "opt", 0), DDS_RETCODE_NO_DATA);
    // an optional string present and empty differs from an absent one
    const char *ref;
    EXPECT_EQ(DDS_DynamicData_get_string_reference(dd, &ref, "ostr", 0), DDS_RETCODE_NO_DATA);
    DDS_DynamicData *empty = DDS_DynamicData_new(tc, nullptr);
    EXPECT_EQ(DDS_DynamicData_set_string(empty, "ostr", 0, ""), DDS_RETCODE_OK);
    // Brings name back to the empty value that the new sample has. opt was cleared above, so ostr
    // is the only difference left, and clearing it must make the two samples equal.
    DDS_DynamicData_set_string(dd, "name", 0, "");
    EXPECT_FALSE(DDS_DynamicData_equal(empty, dd));
    DDS_DynamicData_clear_optional_member(empty, "ostr", 0);
    EXPECT_TRUE(DDS_DynamicData_equal(empty, dd));
    DDS_DynamicData_delete(empty);
}

TEST_F(DynamicDataTest, SequencesGrowUpToTheirBound)
{
    DDS_DynamicData seq;
    // The object lives on the stack and must start out zeroed, so that bind finds it unbound and
    // not full of leftover bytes.
    memset(&seq, 0, sizeof seq);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(dd, &seq, "seq", 0), DDS_RETCODE_OK);
    // Element ids start at 1. Writing element 2 of an empty sequence makes its length 2 and fills
    // in element 1 with zero.
    EXPECT_EQ(DDS_DynamicData_set_long(&seq, nullptr, 2, 20), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_member_count(&seq), 2u);
    EXPECT_EQ(DDS_DynamicData_set_long(&seq, nullptr, 4, 40), DDS_RETCODE_OUT_OF_RESOURCES) << "bound 3";
    DDS_Long v = -1;
    EXPECT_EQ(DDS_DynamicData_get_long(&seq, &v, nullptr, 1), DDS_RETCODE_OK);
    EXPECT_EQ(v, 0) << "elements before the written one are initialised";
    // Element 3 is within the bound but past the current length of 2. Reading doesn't grow the
    // sequence, as writing does.
    EXPECT_EQ(DDS_DynamicData_get_long(&seq, &v, nullptr, 3), DDS_RETCODE_BAD_PARAMETER);
    EXPECT_EQ(DDS_DynamicData_bind_complex_member(dd, &seq, "arr", 0), DDS_RETCODE_PRECONDITION_NOT_MET) << "already bound";
    ASSERT_EQ(DDS_DynamicData_unbind_complex_member(dd, &seq), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_unbind_complex_member(dd, &seq), DDS_RETCODE_PRECONDITION_NOT_MET);

    // The empty sequence gets its storage from the call, so it is finalized after use.
    DDS_LongSeq out = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DynamicData_get_long_seq(dd, &out, "seq", 0), DDS_RETCODE_OK);
    ASSERT_EQ(out._length, 2u);
    // The C buffer counts from 0, so index 1 is the element written with id 2.
    EXPECT_EQ(out._contiguous_buffer[1], 20);
    DDS_LongSeq_finalize(&out);
    DDS_Long four[4] = {1, 2, 3, 4};
    // Four values for a bound of 3: setting the whole array reports BAD_PARAMETER, whereas the
    // single element past the bound gave OUT_OF_RESOURCES.
    EXPECT_EQ(DDS_DynamicData_set_long_array(dd, "seq", 0, 4, four), DDS_RETCODE_BAD_PARAMETER);
    DDS_Octet arr[4] = {9, 8, 7, 6};
    EXPECT_EQ(DDS_DynamicData_set_octet_array(dd, "arr", 0, 4, arr), DDS_RETCODE_OK);
    DDS_Octet back[4] = {0};
    // n passes in the room in back, counted in elements; with room for only 2 of the 4 the call
    // below is refused.
    DDS_UnsignedLong n = 4;
    EXPECT_EQ(DDS_DynamicData_get_octet_array(dd, back, &n, "arr", 0), DDS_RETCODE_OK);
    EXPECT_EQ(back[3], 6);
    DDS_UnsignedLong too_small = 2;
    EXPECT_EQ(DDS_DynamicData_get_octet_array(dd, back, &too_small, "arr", 0), DDS_RETCODE_OUT_OF_RESOURCES);
}

// Filled one element at a time, a sequence takes every element up to its bound (its room grows
// ahead of its length, but never past the bound) and keeps the earlier ones.
TEST_F(DynamicDataTest, SequencesFilledElementByElementKeepEveryElement)
{
    // Two sequences for two sides of growth: strings, whose contents must survive when the storage
    // grows, and a short bound that growth must not pass.
    const DDS_TypeCode *holder = pool.st("D::Holder", DDS_FINAL_EXTENSIBILITY,
                                         {{"names", pool.seq(pool.str())}, {"few", pool.seq(&DDS_g_tc_long, 5)}});
    DDS_DynamicData *h = DDS_DynamicData_new(holder, nullptr);
    ASSERT_TRUE(h);
    DDS_DynamicData names;
    memset(&names, 0, sizeof names);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(h, &names, "names", 0), DDS_RETCODE_OK);
    for (int i = 1; i <= 100; ++i) {
        ASSERT_EQ(DDS_DynamicData_set_string(&names, nullptr, i, std::to_string(i).c_str()), DDS_RETCODE_OK) << i;
    }
    EXPECT_EQ(DDS_DynamicData_get_member_count(&names), 100u);
    // Looks at the start, the end and the places around 32 and 64, where storage that grows by
    // doubling would move its elements.
    for (int i : {1, 2, 3, 33, 64, 65, 100}) {
        char text[8] = {0};
        char *out = text;
        // Set again for each element, because the call can write to size.
        DDS_UnsignedLong size = sizeof text;
        ASSERT_EQ(DDS_DynamicData_get_string(&names, &out, &size, nullptr, i), DDS_RETCODE_OK) << i;
        EXPECT_EQ(std::string(out), std::to_string(i));
    }
    // Releases h, so that few can be bound to it next.
    ASSERT_EQ(DDS_DynamicData_unbind_complex_member(h, &names), DDS_RETCODE_OK);

    DDS_DynamicData few;
    memset(&few, 0, sizeof few);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(h, &few, "few", 0), DDS_RETCODE_OK);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(DDS_DynamicData_set_long(&few, nullptr, i, i * 10), DDS_RETCODE_OK) << i;
    }
    // The refused write must leave the sequence as it was, which the count of 5 confirms.
    EXPECT_EQ(DDS_DynamicData_set_long(&few, nullptr, 6, 60), DDS_RETCODE_OUT_OF_RESOURCES) << "bound 5";
    EXPECT_EQ(DDS_DynamicData_get_member_count(&few), 5u);
    ASSERT_EQ(DDS_DynamicData_unbind_complex_member(h, &few), DDS_RETCODE_OK);
    DDS_LongSeq out = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_DynamicData_get_long_seq(h, &out, "few", 0), DDS_RETCODE_OK);
    ASSERT_EQ(out._length, 5u);
    EXPECT_EQ(out._contiguous_buffer[4], 50);
    DDS_LongSeq_finalize(&out);
    DDS_DynamicData_delete(h);
}

TEST_F(DynamicDataTest, UnionBranchesFollowTheDiscriminator)
{
    DDS_DynamicData un;
    memset(&un, 0, sizeof un);
    ASSERT_EQ(DDS_DynamicData_bind_complex_member(dd, &un, "u", 0), DDS_RETCODE_OK);
    // Starts at a value that is no enumerator, so the 0 below must have come from the call.
    DDS_LongLong d = -1;
    DDS_DynamicData_get_discriminator_value(&un, &d);
    EXPECT_EQ(d, 0) << "first enumerator selects r";
    // Setting a branch also moves the discriminator to that branch's label, here from 0 to 1.
    EXPECT_EQ(DDS_DynamicData_set_string(&un, "g", 0, "green"), DDS_RETCODE_OK);
    DDS_DynamicData_get_discriminator_value(&un, &d);
    EXPECT_EQ(d, 1);
    DDS_Long r;
    EXPECT_EQ(DDS_DynamicData_get_long(&un, &r, "r", 0), DDS_RETCODE_NO_DATA) << "unselected branch";
    // Labels 0 and 1 are taken, so choosing the default branch has to store 2, the one enumerator
    // without a label.
    EXPECT_EQ(DDS_DynamicData_set_double(&un, "other", 0, 2.5), DDS_RETCODE_OK);
    DDS_DynamicData_get_discriminator_value(&un, &d);
    EXPECT_EQ(d, 2) << "the default branch takes a value no label uses";
    EXPECT_EQ(DDS_DynamicData_set_discriminator_value(&un, 9), DDS_RETCODE_BAD_PARAMETER) << "not an enumerator";
    // A union counts only its selected branch, unlike the struct, which counts unset members too.
    EXPECT_EQ(DDS_DynamicData_get_member_count(&un), 1u);
    DDS_DynamicData_unbind_complex_member(dd, &un);
}

TEST_F(DynamicDataTest, CopyEqualClearAndComplexMembers)
{
    DDS_DynamicData_set_long(dd, "k", 0, 5);
    DDS_DynamicData_set_long(dd, "opt", 0, 6);
    // Created without a type; the copy brings along both the type and the values of dd.
    DDS_DynamicData *untyped = DDS_DynamicData_new(nullptr, nullptr);
    ASSERT_EQ(DDS_DynamicData_copy(untyped, dd), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DynamicData_equal(untyped, dd));
    // Changes only the copy. If the two shared storage, dd would change with it and they would
    // still compare equal.
    DDS_DynamicData_set_long(untyped, "opt", 0, 7);
    EXPECT_FALSE(DDS_DynamicData_equal(untyped, dd));
    EXPECT_EQ(DDS_DynamicData_clear_all_members(untyped), DDS_RETCODE_OK);
    DDS_Long v;
    EXPECT_EQ(DDS_DynamicData_get_long(untyped, &v, "opt", 0), DDS_RETCODE_NO_DATA);
    DDS_DynamicData_delete(untyped);

    DDS_DynamicData *unionval = DDS_DynamicData_new(nullptr, nullptr);
    DDS_DynamicData un;
    memset(&un, 0, sizeof un);
    DDS_DynamicData_bind_complex_member(dd, &un, "u", 0);
    DDS_DynamicData_set_string(&un, "g", 0, "copied");
    // The bound view is released before dd is read as a parent again.
    DDS_DynamicData_unbind_complex_member(dd, &un);
    // Gives unionval a copy of the branch and its type. The text then goes into a second sample,
    // so reading "copied" there checks both directions.
    ASSERT_EQ(DDS_DynamicData_get_complex_member(dd, unionval, "u", 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_get_type(unionval)->name, std::string("D::U"));
    DDS_DynamicData *other = DDS_DynamicData_new(tc, nullptr);
    ASSERT_EQ(DDS_DynamicData_set_complex_member(other, "u", 0, unionval), DDS_RETCODE_OK);
    const char *g = nullptr;
    // un can be bound to another parent without being zeroed again, because unbind left it free.
    DDS_DynamicData_bind_complex_member(other, &un, "u", 0);
    EXPECT_EQ(DDS_DynamicData_get_string_reference(&un, &g, "g", 0), DDS_RETCODE_OK);
    EXPECT_STREQ(g, "copied");
    DDS_DynamicData_unbind_complex_member(other, &un);
    // A union value doesn't match the sequence type of seq, so the member refuses it.
    EXPECT_EQ(DDS_DynamicData_set_complex_member(other, "seq", 0, unionval), DDS_RETCODE_BAD_PARAMETER);
    DDS_DynamicData_delete(other);
    DDS_DynamicData_delete(unionval);
}

TEST_F(DynamicDataTest, PrimitiveAccessByIdDoesNotAllocate)
{
    DDS_DynamicData_set_long(dd, "opt", 0, 1); // create the optional member first
    // uordblks counts the heap bytes in use, so storage that the loop acquired and kept would show
    // as a difference.
    struct mallinfo2 before = mallinfo2();
    DDS_Long sum = 0;
    for (DDS_Long i = 0; i < 10000; i++) {
        DDS_DynamicData_set_long(dd, nullptr, 1, i);
        // Id 5 is opt. It already exists, so this measures writing to an optional member and not
        // creating it.
        DDS_DynamicData_set_long(dd, nullptr, 5, i);
        DDS_Long v = 0;
        DDS_DynamicData_get_long(dd, &v, nullptr, 1);
        // The sum reaches 49995000 for 0 to 9999, which still fits in 32 bits.
        sum += v;
    }
    struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(after.uordblks, before.uordblks);
    EXPECT_GT(sum, 0);
}

TEST_F(DynamicDataTest, TypeSupportAndProcessWideTypeCodes)
{
    DDS_DynamicDataTypeSupport *ts = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    ASSERT_TRUE(ts);
    EXPECT_STREQ(DDS_DynamicDataTypeSupport_get_type_name(ts), "D::S");
    EXPECT_TRUE(DDS_TypeCode_equal(DDS_DynamicDataTypeSupport_get_data_type(ts), tc, nullptr));
    // initialize_data prepares the raw object, so no memset is needed here. finalize_data releases
    // the contents only, as held itself is a local variable; delete_data also disposes of the
    // object from create_data.
    DDS_DynamicData held; // by value, as samples kept in a vector
    ASSERT_EQ(DDS_DynamicDataTypeSupport_initialize_data(ts, &held), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicData_set_long(&held, "k", 0, 3), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DynamicDataTypeSupport_finalize_data(ts, &held), DDS_RETCODE_OK);
    DDS_DynamicData *made = DDS_DynamicDataTypeSupport_create_data(ts);
    ASSERT_TRUE(made);
    EXPECT_EQ(DDS_DynamicDataTypeSupport_delete_data(ts, made), DDS_RETCODE_OK);
    DDS_DynamicDataTypeSupport_delete(ts);

    // Equal type codes must resolve to one shared instance, whether passed directly or taken from
    // a sample. Each assert is matched by one removal below.
    DDS_TypeCode *a = DDS_DynamicData2_assert_typecode(tc);
    DDS_TypeCode *b = DDS_DynamicData2_assert_typecode(DDS_DynamicData_get_type(dd));
    EXPECT_EQ(a, b);
    DDS_TypeCodeFactory_remove_tc_from_global_list(DDS_TypeCodeFactory_get_instance(), a, nullptr);
    DDS_TypeCodeFactory_remove_tc_from_global_list(DDS_TypeCodeFactory_get_instance(), b, nullptr);
    DDS_DynamicData *untyped = DDS_DynamicData_new(nullptr, nullptr);
    ASSERT_TRUE(untyped);
    DDS_Long v;
    // Without a type there are no members to look up, so the call reports an unmet precondition
    // and not a bad name.
    EXPECT_EQ(DDS_DynamicData_get_long(untyped, &v, "k", 0), DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_DynamicData_delete(untyped);
}

} // namespace
