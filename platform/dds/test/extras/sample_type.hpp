// The type the filter tests and benchmarks evaluate on, built with the type-code factory:
//   enum Color { RED = 0, GREEN = 1, BLUE = 5 };
//   struct Inner { long x; string tag; };
//   union Choice switch (long) { case 1: long a; case 2: string b; };
//   struct Sample { long id; double price; string name; Color color; Inner inner;
//                   sequence<long> values; long arr[3]; @optional string app; boolean flag;
//                   unsigned long long big; Choice choice; sequence<Inner> items; };
#pragma once

#include <cstring>

#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace filtertest {

// Builds at run time the type the filters are evaluated on, and writes one fixed sample of it. A
// caller constructs a SampleType, creates a DynamicData from its sample type code, passes that to
// fill, and compiles filters against the same type code. The expected results of the filter tests
// rest on the values in fill, so changing one changes which expressions hold. Keep the SampleType
// alive until the data and filters made from it are deleted.
struct SampleType {
    // The struct owns these type codes and deletes them in its destructor, so hand it around by
    // reference; users only borrow the pointers.
    DDS_TypeCode *color = nullptr, *inner = nullptr, *choice = nullptr, *seq = nullptr, *arr = nullptr,
                 *items = nullptr, *sample = nullptr;

    SampleType()
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex;
        // Parts are built before the types that contain them: inner has its members before items
        // and sample refer to it, and sample comes last.
        color = DDS_TypeCodeFactory_create_enum_tc(f, "Color", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_enumerator(color, "RED", 0, &ex);
        DDS_TypeCode_add_enumerator(color, "GREEN", 1, &ex);
        // The gap makes value and position differ: BLUE is the third enumerator but compares as 5,
        // so color > GREEN is evaluated as 5 > 1.
        DDS_TypeCode_add_enumerator(color, "BLUE", 5, &ex);
        inner = DDS_TypeCodeFactory_create_struct_tc(f, "Inner", DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(inner, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(inner, "tag", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        choice = DDS_TypeCodeFactory_create_union_tc(f, "Choice", DDS_FINAL_EXTENSIBILITY, &DDS_g_tc_long, &ex);
        // One label per branch: discriminator 1 selects a, 2 selects b.
        const DDS_Long l1 = 1, l2 = 2;
        DDS_TypeCode_add_union_member(choice, "a", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, 1, &l1, 0, &ex);
        DDS_TypeCode_add_union_member(choice, "b", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, 1, &l2, 0, &ex);
        // The bound is 10 while fill writes three elements, so values[3] is a legal index in the
        // type that has no element in the sample. For arr, whose length is fixed at 3, the same
        // index is a compile error.
        seq = DDS_TypeCodeFactory_create_sequence_tc(f, 10, &DDS_g_tc_long, &ex);
        const DDS_UnsignedLong three = 3;
        arr = DDS_TypeCodeFactory_create_array_tc(f, 1, &three, &DDS_g_tc_long, &ex);
        items = DDS_TypeCodeFactory_create_sequence_tc(f, 0, inner, &ex);
        sample = DDS_TypeCodeFactory_create_struct_tc(f, "Sample", DDS_EXTENSIBLE_EXTENSIBILITY, &ex);
        // Members are required and non-key unless flags say otherwise. Only id (key) and app
        // (optional, because its flag lacks REQUIRED) differ.
        auto add = [&](const char *n, DDS_TypeCode *t, DDS_Octet flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER) {
            DDS_TypeCode_add_member(sample, n, DDS_TYPECODE_MEMBER_ID_INVALID, t, flags, &ex);
        };
        add("id", &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER);
        add("price", &DDS_g_tc_double);
        add("name", &DDS_g_tc_string);
        add("color", color);
        add("inner", inner);
        add("values", seq);
        add("arr", arr);
        add("app", &DDS_g_tc_string, DDS_TYPECODE_NONKEY_MEMBER);
        add("flag", &DDS_g_tc_boolean);
        add("big", &DDS_g_tc_ulonglong);
        add("choice", choice);
        add("items", items);
    }
    ~SampleType()
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        // Exact reverse of the creation order, so a containing type goes before the types it was
        // built from.
        for (DDS_TypeCode *t : {sample, items, arr, seq, choice, inner, color}) {
            DDS_TypeCodeFactory_delete_tc(f, t, nullptr);
        }
    }
};

// id 7, price 12.5, name "alpha-1", color BLUE, inner {42, "blue"}, values [1, 2, 3],
// arr [10, 20, 30], app absent unless given, flag true, big 2^63 + 5, choice.b = "bee",
// items [{1, "one"}, {2, "two"}].
inline void fill(DDS_DynamicData *d, const char *app = nullptr)
{
    // Named members are addressed by name with id 0; sequence and array elements further down pass
    // a null name and use the id as index.
    DDS_DynamicData_set_long(d, "id", 0, 7);
    DDS_DynamicData_set_double(d, "price", 0, 12.5);
    DDS_DynamicData_set_string(d, "name", 0, "alpha-1");
    DDS_DynamicData_set_long(d, "color", 0, 5);
    DDS_DynamicData b;
    // The handle starts zeroed and is then reused for each nested member, which is why every bind
    // is paired with an unbind before the next one.
    memset(&b, 0, sizeof b);
    DDS_DynamicData_bind_complex_member(d, &b, "inner", 0);
    DDS_DynamicData_set_long(&b, "x", 0, 42);
    DDS_DynamicData_set_string(&b, "tag", 0, "blue");
    DDS_DynamicData_unbind_complex_member(d, &b);
    const DDS_Long vals[3] = {1, 2, 3};
    DDS_DynamicData_bind_complex_member(d, &b, "values", 0);
    // Element ids start at 1 here but filter indexes start at 0: the value stored with id 3 is the
    // one values[2] reads.
    for (int i = 0; i < 3; i++) DDS_DynamicData_set_long(&b, nullptr, i + 1, vals[i]);
    DDS_DynamicData_unbind_complex_member(d, &b);
    DDS_DynamicData_bind_complex_member(d, &b, "arr", 0);
    for (int i = 0; i < 3; i++) DDS_DynamicData_set_long(&b, nullptr, i + 1, 10 * (i + 1));
    DDS_DynamicData_unbind_complex_member(d, &b);
    // A null app leaves the member untouched; it does not clear a value set by an earlier fill.
    if (app) DDS_DynamicData_set_string(d, "app", 0, app);
    DDS_DynamicData_set_boolean(d, "flag", 0, DDS_BOOLEAN_TRUE);
    // Above the signed 64-bit maximum of 9223372036854775807, so a comparison that treated it as
    // signed would see a negative number.
    DDS_DynamicData_set_ulonglong(d, "big", 0, 0x8000000000000005ull);
    DDS_DynamicData_bind_complex_member(d, &b, "choice", 0);
    // Writing b also makes it the selected branch, so choice.b can be compared and choice.a = 1 is
    // false.
    DDS_DynamicData_set_string(&b, "b", 0, "bee");
    DDS_DynamicData_unbind_complex_member(d, &b);
    DDS_DynamicData_bind_complex_member(d, &b, "items", 0);
    const char *tags[2] = {"one", "two"};
    for (int i = 0; i < 2; i++) {
        DDS_DynamicData e;
        memset(&e, 0, sizeof e);
        // Two levels are bound at once, the element inside items inside d, and they are released
        // innermost first.
        DDS_DynamicData_bind_complex_member(&b, &e, nullptr, i + 1);
        DDS_DynamicData_set_long(&e, "x", 0, i + 1);
        DDS_DynamicData_set_string(&e, "tag", 0, tags[i]);
        DDS_DynamicData_unbind_complex_member(&b, &e);
    }
    DDS_DynamicData_unbind_complex_member(d, &b);
}

} // namespace filtertest
