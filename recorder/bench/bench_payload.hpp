// The sample type and value that the SQLite store and read benchmarks record.
#pragma once

#include <cstdint>
#include <string>

#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/typecode.h"

namespace benchsupport {

// struct Bench::Payload { long id (key); string<2048> text; }: the text is sized so that the
// sample's serialised form (encapsulation, id, length, text, NUL) has the requested size.
struct PayloadSample {
    explicit PayloadSample(int64_t size)
    {
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(f, 2048, nullptr);
        type = DDS_TypeCodeFactory_create_struct_tc(f, "Bench::Payload", DDS_FINAL_EXTENSIBILITY, nullptr);
        DDS_TypeCode_add_member(type, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER,
                                nullptr);
        DDS_TypeCode_add_member(type, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                                nullptr);
        DDS_TypeCodeFactory_delete_tc(f, text, nullptr);
        data = DDS_DynamicData_new(type, nullptr);
        DDS_DynamicData_set_long(data, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 7);
        const std::string content(static_cast<size_t>(size - 13), 'x');
        DDS_DynamicData_set_string(data, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, content.c_str());
    }
    ~PayloadSample()
    {
        DDS_DynamicData_delete(data);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), type, nullptr);
    }
    PayloadSample(const PayloadSample &) = delete;
    PayloadSample &operator=(const PayloadSample &) = delete;

    DDS_TypeCode *type = nullptr;
    DDS_DynamicData *data = nullptr;
};

}  // namespace benchsupport
