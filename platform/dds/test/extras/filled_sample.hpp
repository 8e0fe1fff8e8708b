// A test fixture holding the filter tests' sample filled in (filtertest::fill) as dynamic data
// and the same sample serialized, for filters evaluated on either form.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "sample_type.hpp"

namespace filtertest {

class FilledSample : public ::testing::Test {
protected:
    void SetUp() override
    {
        dd = DDS_DynamicData_new(type.sample, nullptr);
        ASSERT_NE(dd, nullptr);
        fill(dd); // id 7
        DDS_UnsignedLong len = 0;
        ASSERT_EQ(DDS_DynamicData_to_cdr_buffer(dd, nullptr, &len), DDS_RETCODE_OK);
        bytes.resize(len);
        ASSERT_EQ(DDS_DynamicData_to_cdr_buffer(dd, reinterpret_cast<char *>(bytes.data()), &len), DDS_RETCODE_OK);
        bytes.resize(len);
    }
    void TearDown() override { DDS_DynamicData_delete(dd); }

    SampleType type;
    DDS_DynamicData *dd = nullptr;
    std::vector<DDS_Octet> bytes;
};

} // namespace filtertest
