// A keyed user-data type (nested structure, bounded string, sequence) with a sample and a fully
// set sample info, shared by the column-model tests and benchmark.
#ifndef CORVANE_TEST_COLUMN_FIXTURES_HPP
#define CORVANE_TEST_COLUMN_FIXTURES_HPP

#include <cstring>

#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace column_fixtures {

// struct Rec::Reading { long id (key); Rec::Point at { double x; double y; }; string<32> name;
// sequence<long, 8> values; }, final or appendable; with `keyed` false, id is no key.
inline DDS_TypeCode *make_reading_type(DDS_ExtensibilityKind extensibility = DDS_FINAL_EXTENSIBILITY, bool keyed = true)
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    // The nested structure gets both of its members before it is added to the outer one, and
    // shares its extensibility.
    DDS_TypeCode *point = DDS_TypeCodeFactory_create_struct_tc(f, "Rec::Point", extensibility, nullptr);
    DDS_TypeCode_add_member(point, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(point, "y", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double,
                            DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    // The bounds limit what make_reading may store: "sensor-7" uses 8 of 32 characters, and its
    // sequence 4 of 8 elements.
    DDS_TypeCode *name = DDS_TypeCodeFactory_create_string_tc(f, 32, nullptr);
    DDS_TypeCode *values = DDS_TypeCodeFactory_create_sequence_tc(f, 8, &DDS_g_tc_long, nullptr);
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "Rec::Reading", extensibility, nullptr);
    // Only the key flag depends on keyed; id stays a required member either way, so both variants
    // have the same members in the same order.
    DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                            keyed ? DDS_TYPECODE_KEY_MEMBER : DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "at", DDS_TYPECODE_MEMBER_ID_INVALID, point, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "name", DDS_TYPECODE_MEMBER_ID_INVALID, name, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "values", DDS_TYPECODE_MEMBER_ID_INVALID, values, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                            nullptr);
    // The part types are deleted only after tc has been built from them. The built-in double and
    // long type codes are not created here and so are not deleted. The caller receives tc and has
    // to delete it.
    DDS_TypeCodeFactory_delete_tc(f, point, nullptr);
    DDS_TypeCodeFactory_delete_tc(f, name, nullptr);
    DDS_TypeCodeFactory_delete_tc(f, values, nullptr);
    return tc;
}

// A sample of about 64 serialized bytes.
inline DDS_DynamicData *make_reading(const DDS_TypeCode *tc, DDS_Long id)
{
    // The member names used below must match those given in make_reading_type. With doubles
    // aligned to 8 bytes, the size adds up as 4 for id, 4 of padding, 16 for at, 4 + 9 + 3 for
    // name with its terminator and padding, and 4 + 16 for values: 60 bytes, or 64 with a 4-byte
    // encapsulation header.
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    DDS_DynamicData_set_long(dd, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, id);
    // Created without a type, because binding ties it to the member "at" of dd. Values set through
    // it then land in dd.
    DDS_DynamicData *at = DDS_DynamicData_new(nullptr, nullptr);
    DDS_DynamicData_bind_complex_member(dd, at, "at", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
    DDS_DynamicData_set_double(at, "x", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 1.5);
    DDS_DynamicData_set_double(at, "y", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, -2.25);
    // The binding must end before at is deleted and before dd itself is written again for "name".
    DDS_DynamicData_unbind_complex_member(dd, at);
    DDS_DynamicData_delete(at);
    DDS_DynamicData_set_string(dd, "name", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, "sensor-7");
    const DDS_Long values[] = {3, 1, 4, 1};
    DDS_LongSeq seq;
    DDS_LongSeq_initialize(&seq);
    DDS_LongSeq_from_array(&seq, values, 4);
    DDS_DynamicData_set_long_seq(dd, "values", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, &seq);
    // The sequence is needed only until its elements have been set in dd, so its storage is
    // released here. The caller owns the returned sample.
    DDS_LongSeq_finalize(&seq);
    return dd;
}

// Every member set to a value of its own.
inline DDS_SampleInfo make_info(bool valid_data = true)
{
    DDS_SampleInfo info;
    // Gives the structure a defined starting state before single members are overwritten.
    DDS_SampleInfo_initialize(&info);
    info.sample_state = DDS_NOT_READ_SAMPLE_STATE;
    info.view_state = DDS_NEW_VIEW_STATE;
    info.instance_state = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    // Reception lies 1.864197532 seconds after the source time, and both parts differ, so swapped
    // timestamps or a lost nanosecond part show up.
    info.source_timestamp = {1700000000, 123456789};
    info.reception_timestamp = {1700000001, 987654321};
    // Each identifier gets its own byte range: 0x01 to 0x10 for the instance handle, 0x20 to 0x2F
    // for the publication handle, and so on up to 0x90 to 0x9F. The ranges do not overlap, so a
    // mixed-up member or a shifted byte is noticed.
    for (int i = 0; i < 16; ++i) {
        info.instance_handle.keyHash.value[i] = static_cast<DDS_Octet>(i + 1);
        info.publication_handle.keyHash.value[i] = static_cast<DDS_Octet>(0x20 + i);
        info.publication_virtual_guid.value[i] = static_cast<DDS_Octet>(0x30 + i);
        info.original_publication_virtual_guid.value[i] = static_cast<DDS_Octet>(0x40 + i);
        info.related_original_publication_virtual_guid.value[i] = static_cast<DDS_Octet>(0x50 + i);
        info.source_guid.value[i] = static_cast<DDS_Octet>(0x60 + i);
        info.related_source_guid.value[i] = static_cast<DDS_Octet>(0x70 + i);
        info.related_subscription_guid.value[i] = static_cast<DDS_Octet>(0x80 + i);
        info.topic_query_guid.value[i] = static_cast<DDS_Octet>(0x90 + i);
    }
    // info_difference compares length and isValid too, so they are set along with the bytes.
    info.instance_handle.keyHash.length = 16;
    info.instance_handle.isValid = 1;
    info.instance_handle_valid = DDS_BOOLEAN_TRUE;
    info.publication_handle.keyHash.length = 16;
    info.publication_handle.isValid = 1;
    info.disposed_generation_count = 2;
    info.no_writers_generation_count = 3;
    info.sample_rank = 4;
    // The one negative value among these counters reveals a conversion that loses the sign.
    info.generation_rank = -5;
    info.absolute_generation_rank = 6;
    // The argument changes this member alone; the disposed instance state above stays the same for
    // both values.
    info.valid_data = valid_data ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    info.publication_sequence_number = {1, 2};
    info.reception_sequence_number = {0, 77};
    // A negative high word with all low bits set tests the joining of the halves: -1 * 2^32 +
    // 4294967295 gives -1. Likewise {1, 2} gives 4294967298, which does not fit in 32 bits.
    info.publication_virtual_sequence_number = {-1, 0xFFFFFFFFu};
    info.original_publication_virtual_sequence_number = {7, 8};
    info.related_original_publication_virtual_sequence_number = {0, 9};
    // Only bit 8 is set, so cutting the flag down to one byte would turn it into 0.
    info.flag = 0x0100;
    return info;
}

// The name of the first member in which two sample infos differ, or "" when they are equal.
inline const char *info_difference(const DDS_SampleInfo &a, const DDS_SampleInfo &b)
{
// Compares raw bytes, which suits scalars and plain octet arrays. #m turns the member into its
// name as a string literal, so the returned pointer stays valid. The macros bring their own
// semicolon, hence none where they are used.
#define CF_SAME(m) \
    if (memcmp(&a.m, &b.m, sizeof a.m) != 0) return #m;
// Structures with several fields are compared field by field, so padding could not cause a false
// difference.
#define CF_SAME_TIME(m) \
    if (a.m.sec != b.m.sec || a.m.nanosec != b.m.nanosec) return #m;
#define CF_SAME_SN(m) \
    if (a.m.high != b.m.high || a.m.low != b.m.low) return #m;
// All 16 key bytes count, whatever length says.
#define CF_SAME_HANDLE(m) \
    if (memcmp(a.m.keyHash.value, b.m.keyHash.value, 16) != 0 || a.m.keyHash.length != b.m.keyHash.length || \
        a.m.isValid != b.m.isValid)                                                                         \
        return #m;
    // The order here decides which name is returned: if view_state and flag both differ, the
    // result is "view_state". For make_info(true) against make_info(false) it is "valid_data". A
    // member left out of this list would never be reported, so one added to make_info belongs here
    // too.
    CF_SAME(sample_state) CF_SAME(view_state) CF_SAME(instance_state) CF_SAME_TIME(source_timestamp)
    CF_SAME_HANDLE(instance_handle) CF_SAME_HANDLE(publication_handle) CF_SAME(disposed_generation_count)
    CF_SAME(no_writers_generation_count) CF_SAME(sample_rank) CF_SAME(generation_rank) CF_SAME(absolute_generation_rank)
    CF_SAME(valid_data) CF_SAME_TIME(reception_timestamp) CF_SAME_SN(publication_sequence_number)
    CF_SAME_SN(reception_sequence_number) CF_SAME(publication_virtual_guid) CF_SAME_SN(publication_virtual_sequence_number)
    CF_SAME(original_publication_virtual_guid) CF_SAME_SN(original_publication_virtual_sequence_number)
    CF_SAME(related_original_publication_virtual_guid) CF_SAME_SN(related_original_publication_virtual_sequence_number)
    CF_SAME(flag) CF_SAME(source_guid) CF_SAME(related_source_guid) CF_SAME(related_subscription_guid)
    CF_SAME(topic_query_guid) CF_SAME(instance_handle_valid)
#undef CF_SAME
#undef CF_SAME_TIME
#undef CF_SAME_SN
#undef CF_SAME_HANDLE
    return "";
}

}  // namespace column_fixtures

#endif
