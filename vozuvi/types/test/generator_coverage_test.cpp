// Generated C for the constructs that the service types do not use yet: optional structures,
// sequences and numbers, arrays of strings and structures, bounded sequences, a structure with a
// base and a value type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GeneratorCoveragePlugin.h"

namespace {

// Default parameters with optional members switched on. Samples created with them have every
// optional pointer set, whereas the plain defaults leave those pointers null; the tests below
// build on that difference.
DDS_TypeAllocationParams_t with_optionals()
{
    DDS_TypeAllocationParams_t p = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    p.allocate_optional_members = DDS_BOOLEAN_TRUE;
    return p;
}

TEST(GeneratorCoverageTest, FreshSamples)
{
    GenCov_Outer o;
    // Gives every byte a non-zero value first, so the nulls and zeros checked below can only come
    // from the initialiser and not from a stack that happened to be clear.
    memset(&o, 0x6B, sizeof o);
    ASSERT_TRUE(GenCov_Outer_initialize(&o));
    EXPECT_EQ(o.id, 0);
    EXPECT_EQ(o.opt_inner, nullptr);
    EXPECT_EQ(o.opt_seq, nullptr);
    EXPECT_EQ(o.opt_long, nullptr);
    EXPECT_EQ(o.opt_text, nullptr);
    for (auto *n : o.names) EXPECT_STREQ(n, "");
    for (auto &i : o.inners) {
        EXPECT_EQ(i.a, 0);
        EXPECT_STREQ(i.s, "");
    }
    EXPECT_EQ(o.idx, QEL_Service_Monitoring_DDS_INDEX);
    for (auto i : o.idx_array) EXPECT_EQ(i, QEL_Service_Monitoring_DDS_INDEX);
    // The bound is kept in the sequence itself: 3 for the bounded member, and the largest signed
    // 32-bit number for one without a bound.
    EXPECT_EQ(GenCov_InnerSeq_get_absolute_maximum(&o.bounded_inners), 3);
    EXPECT_EQ(GenCov_InnerSeq_get_absolute_maximum(&o.list), 0x7FFFFFFF);
    EXPECT_EQ(o.flag, DDS_BOOLEAN_FALSE);
    GenCov_Outer_finalize(&o);

    DDS_TypeAllocationParams_t p = with_optionals();
    GenCov_Outer *all = GenCov_OuterPluginSupport_create_data_w_params(&p);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->opt_inner, nullptr);
    EXPECT_STREQ(all->opt_inner->s, "");
    ASSERT_NE(all->opt_seq, nullptr);
    EXPECT_EQ(GenCov_InnerSeq_get_length(all->opt_seq), 0);
    EXPECT_EQ(GenCov_InnerSeq_get_absolute_maximum(all->opt_seq), 0x7FFFFFFF);
    ASSERT_NE(all->opt_long, nullptr);
    EXPECT_EQ(*all->opt_long, 0);
    ASSERT_NE(all->opt_text, nullptr);
    // Releasing also sets the pointers to null, so the later destroy of the whole sample finds
    // nothing left to free twice.
    GenCov_Outer_finalize_optional_members(all, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(all->opt_inner, nullptr);
    EXPECT_EQ(all->opt_seq, nullptr);
    EXPECT_EQ(all->opt_long, nullptr);
    EXPECT_EQ(all->opt_text, nullptr);
    GenCov_OuterPluginSupport_destroy_data(all);
}

TEST(GeneratorCoverageTest, CopyFollowsEveryOptionalMember)
{
    DDS_TypeAllocationParams_t p = with_optionals();
    GenCov_Outer *full = GenCov_OuterPluginSupport_create_data_w_params(&p);
    GenCov_Outer *empty = GenCov_OuterPluginSupport_create_data();
    ASSERT_NE(full, nullptr);
    ASSERT_NE(empty, nullptr);
    full->id = 99;
    full->opt_inner->a = 5;
    // Eight characters, which the copy below accepts. The nine characters tried later in the same
    // field of another element are refused, so the limit lies exactly between them.
    ASSERT_TRUE(DDS_String_replace(&full->opt_inner->s, "eight ch") != nullptr);
    // Length 2 makes elements 0 and 1 exist; without it there would be no element 1 to refer to on
    // the next line.
    ASSERT_TRUE(GenCov_InnerSeq_ensure_length(full->opt_seq, 2, 2));
    GenCov_InnerSeq_get_reference(full->opt_seq, 1)->a = 11;
    *full->opt_long = -3;
    ASSERT_TRUE(DDS_String_replace(&full->opt_text, "text") != nullptr);
    ASSERT_TRUE(DDS_String_replace(&full->names[1], "second") != nullptr);
    full->inners[1].a = 21;
    ASSERT_TRUE(GenCov_InnerSeq_ensure_length(&full->bounded_inners, 3, 3));
    EXPECT_FALSE(GenCov_InnerSeq_ensure_length(&full->bounded_inners, 4, 4));  // beyond the bound

    // Present in the source, absent in the destination: allocated and copied deeply.
    ASSERT_TRUE(GenCov_Outer_copy(empty, full));
    EXPECT_EQ(empty->id, 99);
    ASSERT_NE(empty->opt_inner, nullptr);
    // The addresses must differ: both samples are destroyed at the end, and a shared member would
    // be freed twice.
    EXPECT_NE(empty->opt_inner, full->opt_inner);
    EXPECT_EQ(empty->opt_inner->a, 5);
    EXPECT_STREQ(empty->opt_inner->s, "eight ch");
    ASSERT_NE(empty->opt_seq, nullptr);
    EXPECT_EQ(GenCov_InnerSeq_get_length(empty->opt_seq), 2);
    EXPECT_EQ(GenCov_InnerSeq_get_reference(empty->opt_seq, 1)->a, 11);
    ASSERT_NE(empty->opt_long, nullptr);
    EXPECT_EQ(*empty->opt_long, -3);
    EXPECT_STREQ(empty->opt_text, "text");
    EXPECT_STREQ(empty->names[1], "second");
    EXPECT_NE(empty->names[1], full->names[1]);
    EXPECT_EQ(empty->inners[1].a, 21);
    // Still 3, so the refused request for 4 elements left the source sequence as it was.
    EXPECT_EQ(GenCov_InnerSeq_get_length(&empty->bounded_inners), 3);

    // A nested bounded string that is too long makes the copy fail.
    ASSERT_TRUE(DDS_String_replace(&full->inners[0].s, "nine char") != nullptr);
    EXPECT_FALSE(GenCov_Outer_copy(empty, full));
    // Puts a valid string back; otherwise the next copy would fail for this reason and say nothing
    // about absent members.
    ASSERT_TRUE(DDS_String_replace(&full->inners[0].s, "") != nullptr);

    // Absent in the source: released in the destination.
    GenCov_Outer_finalize_optional_members(full, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(GenCov_Outer_copy(empty, full));
    EXPECT_EQ(empty->opt_inner, nullptr);
    EXPECT_EQ(empty->opt_seq, nullptr);
    EXPECT_EQ(empty->opt_long, nullptr);
    EXPECT_EQ(empty->opt_text, nullptr);

    GenCov_OuterPluginSupport_destroy_data(full);
    GenCov_OuterPluginSupport_destroy_data(empty);
}

TEST(GeneratorCoverageTest, InitializeWithoutMemoryKeepsPresentOptionals)
{
    // A sample with opt_inner present and the other optional members absent.
    GenCov_Outer *src = GenCov_OuterPluginSupport_create_data();
    GenCov_Outer *o = GenCov_OuterPluginSupport_create_data();
    ASSERT_NE(src, nullptr);
    ASSERT_NE(o, nullptr);
    // `src` was created with the defaults, so this pointer was null. The new structure now belongs
    // to `src` and goes away with it.
    src->opt_inner = GenCov_InnerPluginSupport_create_data();
    ASSERT_NE(src->opt_inner, nullptr);
    src->opt_inner->a = 8;
    ASSERT_TRUE(GenCov_Outer_copy(o, src));
    // The address is remembered because a reset in place and a free followed by a new allocation
    // would both show zeroed content; only the pointer tells them apart.
    GenCov_Inner *kept = o->opt_inner;
    ASSERT_NE(kept, nullptr);

    DDS_TypeAllocationParams_t reset = with_optionals();
    // Optional members are asked for but memory may not be allocated. The second setting wins:
    // `opt_inner` keeps its address while `a` goes from 8 to 0, and the absent members are not
    // created.
    reset.allocate_memory = DDS_BOOLEAN_FALSE;
    ASSERT_TRUE(GenCov_Outer_initialize_w_params(o, &reset));
    EXPECT_EQ(o->opt_inner, kept);  // present: reset in place
    EXPECT_EQ(o->opt_inner->a, 0);
    EXPECT_EQ(o->opt_seq, nullptr);  // absent: stays absent
    EXPECT_EQ(o->opt_long, nullptr);
    GenCov_OuterPluginSupport_destroy_data(o);
    GenCov_OuterPluginSupport_destroy_data(src);
}

TEST(GeneratorCoverageTest, DescriptionsOfBasesAndValueTypes)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // A structure with a base lists the base's members first.
    DDS_TypeCode *outer = GenCov_Outer_get_typecode();
    EXPECT_STREQ(DDS_TypeCode_member_name(outer, 0, &ex), "id");
    EXPECT_TRUE(DDS_TypeCode_is_member_key(outer, 0, &ex));
    // The kind word carries the extensibility flag next to the kind, so the whole word is compared
    // with both parts joined.
    EXPECT_EQ(DDS_TypeCode_kind_word(outer, &ex), (DDS_UnsignedLong)(DDS_TK_STRUCT | DDS_TYPECODE_APPENDABLE_FLAG));
    // A value type names its base and lists its own members; it is keyed through the base.
    DDS_TypeCode *derived = GenCov_Derived_get_typecode();
    EXPECT_EQ(DDS_TypeCode_kind(derived, &ex), DDS_TK_VALUE);
    // Compared by address, so the getter has to return the same description object on each call.
    EXPECT_EQ(DDS_TypeCode_concrete_base_type(derived, &ex), GenCov_Base_get_typecode());
    // Two counts the type's own members alone; the inherited ones are reached through the base
    // description.
    EXPECT_EQ(DDS_TypeCode_member_count(derived, &ex), 2u);
    EXPECT_TRUE(DDS_TypeCode_is_keyed(derived, &ex));
    const DDS_TypeCodeSampleAccessInfo *info = GenCov_Derived_get_sample_access_info();
    EXPECT_EQ(info->member_count, 2);
    // Entry 0 belongs to the first own member, `extra`, and not to the start of the structure,
    // where the base's fields lie.
    EXPECT_EQ(info->member_offsets[0], offsetof(GenCov_Derived, extra));
    // Arrays of strings and of enumerations.
    DDS_Long names = DDS_TypeCode_find_member_by_name(outer, "names", &ex);
    // The search returns an index, negative if the name is unknown, so it is checked before the
    // cast to unsigned.
    ASSERT_GE(names, 0);
    DDS_TypeCode *names_tc = DDS_TypeCode_member_type(outer, (DDS_UnsignedLong)names, &ex);
    EXPECT_EQ(DDS_TypeCode_kind(names_tc, &ex), DDS_TK_ARRAY);
    EXPECT_EQ(DDS_TypeCode_element_count(names_tc, &ex), 2u);
    EXPECT_EQ(DDS_TypeCode_kind(DDS_TypeCode_content_type(names_tc, &ex), &ex), DDS_TK_STRING);
}

} // namespace
