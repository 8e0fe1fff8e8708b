// Sequences and platform strings: ownership, loans, bounds, element functions.
#include <gtest/gtest.h>

#include "vesk/types/sequence.h"

namespace {

// Exercises the generated sequence functions on string, octet and unsigned long elements, and the
// default allocation parameters. A sequence either owns its buffer and grows on demand, or borrows
// a caller's array whose size is then a hard limit; the tests move one sequence from the second
// state to the first. Sequences are initialized before use and finalized at the end.
TEST(SequenceTest, StringSequencesOwnTheirElements)
{
    DDS_StringSeq a, b;
    DDS_StringSeq_initialize(&a);
    DDS_StringSeq_initialize(&b);
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&a, 2, 4));
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&a, 0), "") << "elements start as empty strings";
    DDS_String_replace(DDS_StringSeq_get_reference(&a, 1), "second");
    ASSERT_TRUE(DDS_StringSeq_copy(&b, &a));
    DDS_String_replace(DDS_StringSeq_get_reference(&a, 1), "changed");
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&b, 1), "second") << "a deep copy";
    EXPECT_EQ(DDS_StringSeq_get_reference(&b, 2), nullptr) << "beyond the length";
    DDS_StringSeq_finalize(&a);
    DDS_StringSeq_finalize(&b);
}

TEST(SequenceTest, LoansAndBounds)
{
    DDS_Octet storage[8] = {1, 2, 3};
    DDS_OctetSeq s;
    DDS_OctetSeq_initialize(&s);
    EXPECT_EQ(DDS_OctetSeq_get_absolute_maximum(&s), 0x7FFFFFFF);
    // The loan starts with 3 elements in use out of 8, so the length can rise to 8 without any
    // allocation.
    ASSERT_TRUE(DDS_OctetSeq_loan_contiguous(&s, storage, 3, 8));
    EXPECT_FALSE(DDS_OctetSeq_has_ownership(&s));
    EXPECT_TRUE(DDS_OctetSeq_set_length(&s, 8));
    EXPECT_FALSE(DDS_OctetSeq_set_length(&s, 9)) << "beyond the loaned maximum";
    EXPECT_FALSE(DDS_OctetSeq_set_maximum(&s, 16)) << "a loaned buffer never grows";
    EXPECT_EQ(DDS_OctetSeq_get_contiguous_buffer(&s), storage);
    // Gives storage back and leaves an empty sequence, which can then allocate a buffer of its
    // own.
    ASSERT_TRUE(DDS_OctetSeq_unloan(&s));
    EXPECT_EQ(DDS_OctetSeq_get_length(&s), 0);

    // The absolute maximum limits even an owned buffer: a length of 5 fails, while the 4 elements
    // copied next just fit.
    DDS_OctetSeq_set_absolute_maximum(&s, 4);
    EXPECT_FALSE(DDS_OctetSeq_ensure_length(&s, 5, 5));
    EXPECT_TRUE(DDS_OctetSeq_from_array(&s, storage, 4));
    DDS_Octet out[4] = {0};
    EXPECT_TRUE(DDS_OctetSeq_to_array(&s, out, 4));
    EXPECT_EQ(out[2], 3);
    EXPECT_FALSE(DDS_OctetSeq_to_array(&s, out, 3)) << "array too small";
    DDS_OctetSeq_finalize(&s);

    DDS_UnsignedLongSeq u = DDS_SEQUENCE_INITIALIZER;
    // Asserting an element appends it, growing the sequence from the empty initializer. One
    // hundred appends go through growth, and element 99 shows that the values arrive in order.
    for (DDS_UnsignedLong i = 0; i < 100; i++) ASSERT_TRUE(DDS_UnsignedLongSeq_assertElement(&u, i));
    EXPECT_EQ(DDS_UnsignedLongSeq_get_length(&u), 100);
    EXPECT_EQ(*DDS_UnsignedLongSeq_get_reference(&u, 99), 99u);
    DDS_UnsignedLongSeq_finalize(&u);
}

TEST(SequenceTest, AllocationDefaults)
{
    DDS_TypeAllocationParams_t a = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    DDS_TypeDeallocationParams_t d = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;
    EXPECT_TRUE(a.allocate_pointers);
    EXPECT_FALSE(a.allocate_optional_members);
    EXPECT_TRUE(a.allocate_memory);
    EXPECT_TRUE(d.delete_pointers);
    EXPECT_TRUE(d.delete_optional_members);
    // The exported default object and the initializer macro have to agree.
    EXPECT_EQ(DDS_g_type_allocation_params_default.allocate_optional_members, a.allocate_optional_members);
}

} // namespace
