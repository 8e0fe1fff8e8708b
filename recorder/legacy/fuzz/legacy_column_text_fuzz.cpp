// Fuzz target of the values a 5.1+ legacy table supplies as text or bytes: the partition,
// property, transport-info and content-filter texts of the discovery tables, and a serialized
// sample stored without its header (the first byte picks the row's endianness).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/recording/legacy/FieldProvider51Plus.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/types/dynamicdata.h"

namespace {

// struct { long x; string<16> s; sequence<octet> d; }
const DDS_TypeCode *sample_type()
{
    // The type code is built on the first call and kept until the process ends, so the static
    // provider and the sample of each run refer to the same type.
    static DDS_TypeCode *type = [] {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(f, "Fuzz", DDS_FINAL_EXTENSIBILITY, nullptr);
        DDS_TypeCode *s = DDS_TypeCodeFactory_create_string_tc(f, 16, nullptr);
        DDS_TypeCode *d = DDS_TypeCodeFactory_create_sequence_tc(f, 0, &DDS_g_tc_octet, nullptr);
        DDS_TypeCode_add_member(tc, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
        DDS_TypeCode_add_member(tc, "s", DDS_TYPECODE_MEMBER_ID_INVALID, s, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
        DDS_TypeCode_add_member(tc, "d", DDS_TYPECODE_MEMBER_ID_INVALID, d, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
        return tc;
    }();
    return type;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using qel::recording::legacy::FieldValueProvider51Plus;
    using qel::recording::storage::EStorageFormat;
    // Constructed by the first input and reused by later ones, so building the provider does not
    // cost time in each run.
    static FieldValueProvider51Plus values(sample_type(), EStorageFormat::XCDR());
    // The length is passed explicitly, so zero bytes inside the input stay in the text instead of
    // ending it; an empty input gives an empty text.
    const std::string text(reinterpret_cast<const char *>(data), size);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    info.valid_data = DDS_BOOLEAN_TRUE;

    // Each builtin-topic structure is initialized before its setters run and finalized after them,
    // so one input's values do not reach the next run through it.
    DDS_ParticipantBuiltinTopicData participant;
    DDS_ParticipantBuiltinTopicData_initialize(&participant);
    values.set_participantdata_property(info, &participant, text, nullptr);
    values.set_participantdata_transport_info(info, &participant, text, nullptr);
    DDS_ParticipantBuiltinTopicData_finalize(&participant);

    DDS_PublicationBuiltinTopicData publication;
    DDS_PublicationBuiltinTopicData_initialize(&publication);
    values.set_publicationdata_partition(info, &publication, text, nullptr);
    values.set_publicationdata_property(info, &publication, text, nullptr);
    DDS_PublicationBuiltinTopicData_finalize(&publication);

    DDS_SubscriptionBuiltinTopicData subscription;
    DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    values.set_subscriptiondata_partition(info, &subscription, text, nullptr);
    values.set_subscriptiondata_content_filter_property(info, &subscription, text, nullptr);
    DDS_SubscriptionBuiltinTopicData_finalize(&subscription);

    // The first byte and the pointer behind it need at least one byte of input. A one-byte input
    // still runs the block, with an empty sample.
    if (size > 0) {
        // The endianness goes in before the sample because the sample bytes carry no header that
        // would tell it. The input 01 2A 00 00 00 gives the endian value 1 and the four sample
        // bytes 2A 00 00 00.
        values.set_serialized_endian(info, nullptr, data[0], nullptr);
        const std::vector<unsigned char> bytes(data + 1, data + size);
        DDS_DynamicData *sample = DDS_DynamicData_new(sample_type(), nullptr);
        values.set_serialized_sample(info, sample, bytes, nullptr);
        DDS_DynamicData_delete(sample);
    }
    return 0;
}
