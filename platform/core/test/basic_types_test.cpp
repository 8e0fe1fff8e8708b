/*
 * Checks the text returned for a table of return codes, with "UNKNOWN" for the unlisted values -1
 * and 99, and pins the byte sizes of basic types. A size change fails here before it can alter
 * data laid out with these types.
 */
#include <gtest/gtest.h>

#include "vesk/core/basic_types.h"

TEST(ReturnCodeText, NamesEveryStandardCodeAndFlagsUnknownOnes)
{
    const struct {
        DDS_ReturnCode_t code;
        const char *text;
    } cases[] = {
        {DDS_RETCODE_OK, "DDS_RETCODE_OK"},
        {DDS_RETCODE_ERROR, "DDS_RETCODE_ERROR"},
        {DDS_RETCODE_BAD_PARAMETER, "DDS_RETCODE_BAD_PARAMETER"},
        {DDS_RETCODE_TIMEOUT, "DDS_RETCODE_TIMEOUT"},
        {DDS_RETCODE_NO_DATA, "DDS_RETCODE_NO_DATA"},
        {-1, "UNKNOWN"},
        {99, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(DDS_ReturnCode_to_string(c.code), c.text) << c.code;
    }
}

TEST(BasicTypes, SizesMatchTheWireModel)
{
    EXPECT_EQ(sizeof(DDS_Long), 4u);
    EXPECT_EQ(sizeof(DDS_LongLong), 8u);
    EXPECT_EQ(sizeof(DDS_Boolean), 1u);
    EXPECT_EQ(sizeof(DDS_Duration_t), 8u);
    EXPECT_EQ(sizeof(DDS_LongDouble), 16u);
}
