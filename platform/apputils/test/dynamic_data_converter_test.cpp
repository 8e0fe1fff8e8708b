// The dynamic-data converter and the data vector.
#include <gtest/gtest.h>

#include <cstring>

#include "vesk/apputils/data_vector.h"
#include "vesk/apputils/dynamic_data_converter.h"
#include "vesk/types/typeplugin.h"

namespace {

// Exercises the dynamic-data converter, which lends out one serialization buffer or one converted
// sample, and the data vector, which grows by steps up to a maximum. The tests build small types
// by hand, fill a sample, convert it and compare the result with the source. What the converter
// lends is given back before its next use or its finalization. Each test also releases its own
// objects, with the type codes going last.
DDS_TypeCodeFactory *F() { return DDS_TypeCodeFactory_get_instance(); }

// Appendable P { long a; string s; [long extra;] }
DDS_TypeCode *make_type(bool extra)
{
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(F(), "C::P", DDS_EXTENSIBLE_EXTENSIBILITY, nullptr);
    DDS_TypeCode_add_member(tc, "a", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "s", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    if (extra)
        DDS_TypeCode_add_member(tc, "extra", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    return tc;
}

TEST(DynamicDataConverterTest, SerialisesIntoALentBufferWithinItsLimit)
{
    DDS_TypeCode *tc = make_type(false);
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    DDS_DynamicData_set_long(dd, "a", 0, 1);
    // The string has 54 characters, more than the 16 bytes first asked for and also more than the
    // limit of 32 used further down.
    DDS_DynamicData_set_string(dd, "s", 0, "a string that needs a bigger buffer than the first one");
    RODIDAVEDynamicDataConverter c;
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_initialize(&c, tc, 16, 0));
    char *buf = nullptr;
    DDS_UnsignedLong n = 0;
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_get_buffer(&c, dd, DDS_XCDR2_DATA_REPRESENTATION, &buf, &n));
    // C::P is extensible, so its XCDR2 form is expected to be the delimited one. The
    // representation identifier fills the first two bytes, and its low byte is buf[1].
    EXPECT_EQ(buf[1], 0x09) << "D_CDR2_LE header";
    char *again = nullptr;
    // Only one buffer may be out at a time; the request after the return below succeeds again.
    EXPECT_FALSE(RODIDAVEDynamicDataConverter_get_buffer(&c, dd, DDS_XCDR2_DATA_REPRESENTATION, &again, &n)) << "still lent";
    RODIDAVEDynamicDataConverter_return_buffer(&c, buf);
    DDS_DynamicData *back = DDS_DynamicData_new(tc, nullptr);
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_get_buffer(&c, dd, DDS_XCDR_DATA_REPRESENTATION, &buf, &n));
    // A round trip through the serialized bytes checks the content, not just that a buffer came
    // back.
    EXPECT_EQ(DDS_DynamicData_from_cdr_buffer(back, buf, n), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_DynamicData_equal(back, dd));
    RODIDAVEDynamicDataConverter_return_buffer(&c, buf);
    RODIDAVEDynamicDataConverter_finalize(&c);

    // The limit has to win over the initial size, which is far larger here.
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_initialize(&c, tc, 1 << 20, 32));
    EXPECT_FALSE(RODIDAVEDynamicDataConverter_get_buffer(&c, dd, DDS_XCDR2_DATA_REPRESENTATION, &buf, &n)) << "above 32 bytes";
    RODIDAVEDynamicDataConverter_finalize(&c);

    qel::rodidave::DynamicDataConverter cls;
    cls.set(tc, 64);
    {
        auto scoped = cls.buffer(dd, DDS_XCDR2_DATA_REPRESENTATION);
        // More than 4 bytes means that there is data behind the 4-byte encapsulation header.
        EXPECT_GT(scoped.length(), 4u);
    }
    // Needs the inner block above to have ended: a scoped buffer still alive would hold the only
    // loan and this call would throw.
    EXPECT_NO_THROW(cls.buffer(dd, DDS_XCDR2_DATA_REPRESENTATION)) << "the scoped buffer went back";
    DDS_DynamicData_delete(back);
    DDS_DynamicData_delete(dd);
    DDS_TypeCodeFactory_delete_tc(F(), tc, nullptr);
}

// A bounded type's buffer holds its largest sample, not the size asked for: a service makes one
// converter per route. Samples of every representation still serialize whole.
TEST(DynamicDataConverterTest, BufferOfABoundedTypeIsItsLargestSample)
{
    // With a long and a longlong and no string or sequence, the type has a fixed upper size.
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_struct_tc(F(), "C::B", DDS_FINAL_EXTENSIBILITY, nullptr);
    DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, nullptr);
    DDS_TypeCode_add_member(tc, "t", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_longlong, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, nullptr);
    DDS_DynamicData *dd = DDS_DynamicData_new(tc, nullptr);
    DDS_DynamicData_set_long(dd, "id", 0, 7);
    DDS_DynamicData_set_longlong(dd, "t", 0, -3);
    RODIDAVEDynamicDataConverter c;
    // Asks for the largest initial size, so a capacity equal to _sample_max_size shows that the
    // type's bound was used instead.
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_initialize(&c, tc, RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX, 0));
    ASSERT_GT(c._sample_max_size, 0u);
    EXPECT_EQ(c._capacity, c._sample_max_size);
    // The two representations differ in size: XCDR aligns the longlong to 8 bytes, giving a body
    // of 4 + 4 + 8 = 16, while XCDR2 aligns it to 4, giving 12. The one buffer has to hold the
    // larger.
    for (DDS_DataRepresentationId_t rep : {DDS_XCDR_DATA_REPRESENTATION, DDS_XCDR2_DATA_REPRESENTATION}) {
        char *buf = nullptr;
        DDS_UnsignedLong n = 0;
        ASSERT_TRUE(RODIDAVEDynamicDataConverter_get_buffer(&c, dd, rep, &buf, &n));
        DDS_DynamicData *back = DDS_DynamicData_new(tc, nullptr);
        EXPECT_EQ(DDS_DynamicData_from_cdr_buffer(back, buf, n), DDS_RETCODE_OK);
        EXPECT_TRUE(DDS_DynamicData_equal(back, dd)) << "representation " << rep;
        DDS_DynamicData_delete(back);
        RODIDAVEDynamicDataConverter_return_buffer(&c, buf);
    }
    EXPECT_EQ(c._capacity, c._sample_max_size) << "never grown";
    RODIDAVEDynamicDataConverter_finalize(&c);
    DDS_DynamicData_delete(dd);
    DDS_TypeCodeFactory_delete_tc(F(), tc, nullptr);
}

// The source type has one member more than the destination. The shared members must keep their
// values, and the surplus one must be gone and not cause a failure.
TEST(DynamicDataConverterTest, ConvertsToAnAppendableWritersType)
{
    DDS_TypeCode *longer = make_type(true), *shorter = make_type(false);
    DDS_DynamicData *dd = DDS_DynamicData_new(longer, nullptr);
    DDS_DynamicData_set_long(dd, "a", 0, 5);
    DDS_DynamicData_set_string(dd, "s", 0, "kept");
    DDS_DynamicData_set_long(dd, "extra", 0, 9);
    RODIDAVEDynamicDataConverter c;
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_initialize(&c, shorter, 256, 0));
    DDS_DynamicData *out = RODIDAVEDynamicDataConverter_convert(&c, dd, DDS_XCDR2_DATA_REPRESENTATION);
    ASSERT_TRUE(out);
    DDS_Long a = 0;
    const char *s = nullptr;
    DDS_DynamicData_get_long(out, &a, "a", 0);
    // s refers to a string held by out, so it is compared before out is returned to the converter.
    DDS_DynamicData_get_string_reference(out, &s, "s", 0);
    EXPECT_EQ(a, 5);
    EXPECT_STREQ(s, "kept");
    EXPECT_FALSE(DDS_DynamicData_member_exists(out, "extra", 0));
    RODIDAVEDynamicDataConverter_return_sample(&c, out);
    RODIDAVEDynamicDataConverter_finalize(&c);

    // a final destination of another layout cannot be converted to
    DDS_TypeCode *other = DDS_TypeCodeFactory_create_struct_tc(F(), "C::Q", DDS_FINAL_EXTENSIBILITY, nullptr);
    DDS_TypeCode_add_member(other, "x", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, nullptr);
    DDS_TypeCode_add_member(other, "y", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, nullptr);
    DDS_TypeCode_add_member(other, "z", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, nullptr);
    DDS_TypeCode_add_member(other, "w", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_double, 2, nullptr);
    // The finalized converter is initialized again for another destination type. Its members x, y,
    // z and w match none of the source's a, s and extra.
    ASSERT_TRUE(RODIDAVEDynamicDataConverter_initialize(&c, other, 256, 0));
    EXPECT_EQ(RODIDAVEDynamicDataConverter_convert(&c, dd, DDS_XCDR2_DATA_REPRESENTATION), nullptr);
    RODIDAVEDynamicDataConverter_finalize(&c);
    DDS_DynamicData_delete(dd);
    DDS_TypeCodeFactory_delete_tc(F(), other, nullptr);
    DDS_TypeCodeFactory_delete_tc(F(), longer, nullptr);
    DDS_TypeCodeFactory_delete_tc(F(), shorter, nullptr);
}

TEST(DataVectorTest, GrowsByIncrementsUpToItsMaximum)
{
    DDS_TypeCode *tc = make_type(false);
    // The plugin supplies the functions with which the vector creates and destroys its samples.
    PRESTypePlugin *plugin = PRESTypePlugin_newInterpreted(tc, "C::P");
    PRESTypePluginParticipantData pd = plugin->onParticipantAttached(nullptr, nullptr, 1, nullptr, tc);
    PRESTypePluginEndpointInfo info = {PRES_TYPEPLUGIN_ENDPOINT_KIND_READER, 0, 0, 0};
    PRESTypePluginEndpointData ep = plugin->onEndpointAttached(pd, &info, 1, nullptr);
    RODIDAVEDataVector v;
    // The expectations below show the meaning: 2 samples at first, 5 at most, growth by 2. Asking
    // for 3 gives 4, asking for 5 would step to 6 but stops at 5, and asking for 6 fails.
    RODIDAVEDataVectorProperty prop = {2, 5, 2};
    ASSERT_TRUE(RODIDAVEDataVector_initialize(&v, ep, plugin->createSampleFnc, plugin->destroySampleFnc, &prop));
    EXPECT_EQ(RODIDAVEDataVector_get_length(&v), 2);
    ASSERT_TRUE(RODIDAVEDataVector_ensure_length(&v, 3));
    EXPECT_EQ(RODIDAVEDataVector_get_length(&v), 4) << "one increment of 2";
    ASSERT_TRUE(RODIDAVEDataVector_ensure_length(&v, 5));
    EXPECT_EQ(RODIDAVEDataVector_get_length(&v), 5) << "capped at the maximum";
    EXPECT_FALSE(RODIDAVEDataVector_ensure_length(&v, 6));
    // With a length of 5, index 4 is the last valid one.
    EXPECT_NE(RODIDAVEDataVector_get(&v, 4), nullptr);
    EXPECT_EQ(RODIDAVEDataVector_get(&v, 5), nullptr);
    // An initial count of 3 above a maximum of 2 must be refused.
    RODIDAVEDataVectorProperty bad = {3, 2, 1};
    RODIDAVEDataVector w;
    EXPECT_FALSE(RODIDAVEDataVector_initialize(&w, ep, plugin->createSampleFnc, plugin->destroySampleFnc, &bad));
    // The vector goes first, since its samples were made with the endpoint data; the endpoint, the
    // participant and the plugin then follow in reverse order of creation.
    RODIDAVEDataVector_finalize(&v);
    plugin->onEndpointDetached(ep);
    plugin->onParticipantDetached(pd);
    PRESTypePlugin_delete(plugin);
    DDS_TypeCodeFactory_delete_tc(F(), tc, nullptr);
}

} // namespace
