// CommandRequest through the interpreter: exact bytes, the optional member across round trips,
// long bodies and truncated input, longer names copied into deserialised requests.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.h"
#include "ServiceCommonPlugin.h"
#include "vesk/types/dynamicdata.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <typename T, typename Ser>
Bytes serialize(Ser ser, const T *sample)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(ser(nullptr, &size, sample));
    Bytes out(size);
    DDS_UnsignedLong length = size;
    EXPECT_TRUE(ser(reinterpret_cast<char *>(out.data()), &length, sample));
    EXPECT_EQ(length, size);
    return out;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char tmp[4];
    for (unsigned char c : b) {
        snprintf(tmp, sizeof tmp, "%02x", c);
        s += tmp;
    }
    return s;
}

struct RequestRoundTripTest : ::testing::Test {
    QEL_Service_Admin_CommandRequest req{}, back{};
    void SetUp() override
    {
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&req));
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_initialize(&back));
        req.instance_id = 0x01020304;
        req.action = QEL_Service_Admin_UPDATE_ACTION;
        ASSERT_TRUE(DDS_String_replace(&req.resource_identifier, "/rs"));
        ASSERT_TRUE(DDS_String_replace(&req.string_body, "ab"));
        const DDS_Octet body[] = {0xAA, 0xBB, 0xCC};
        ASSERT_TRUE(DDS_OctetSeq_from_array(&req.octet_body, body, 3));
    }
    void TearDown() override
    {
        QEL_Service_Admin_CommandRequest_finalize(&req);
        QEL_Service_Admin_CommandRequest_finalize(&back);
    }
    Bytes ser() { return serialize<QEL_Service_Admin_CommandRequest>(QEL_Service_Admin_CommandRequestPlugin_serialize_to_cdr_buffer, &req); }
    bool deser(Bytes &b)
    {
        return QEL_Service_Admin_CommandRequestPlugin_deserialize_from_cdr_buffer(
            &back, reinterpret_cast<char *>(b.data()), (DDS_UnsignedLong)b.size());
    }
};

TEST_F(RequestRoundTripTest, BytesWithoutTheOptionalMember)
{
    Bytes b = ser();
    // header (one byte of padding at the end) | instance_id | absent flag + padding | action |
    // "/rs" | "ab" | 3 octets | padding
    EXPECT_EQ(hex(b), "00070001"
                      "04030201"
                      "00000000"
                      "02000000"
                      "040000002f727300"
                      "0300000061620000"
                      "03000000aabbcc00");
    ASSERT_TRUE(deser(b));
    EXPECT_EQ(back.instance_id, 0x01020304);
    EXPECT_EQ(back.application_name, nullptr);
    EXPECT_EQ(back.action, QEL_Service_Admin_UPDATE_ACTION);
    EXPECT_STREQ(back.resource_identifier, "/rs");
    EXPECT_STREQ(back.string_body, "ab");
    ASSERT_EQ(DDS_OctetSeq_get_length(&back.octet_body), 3);
    EXPECT_EQ(back.octet_body._contiguous_buffer[2], 0xCC);
}

TEST_F(RequestRoundTripTest, OptionalMemberRoundTripAndStaleValueReleased)
{
    req.application_name = DDS_String_dup("rs1");
    Bytes with = ser();
    // header (the options count the padding at the end) | instance_id | present flag, then the
    // string aligned to 4 | ...
    EXPECT_EQ(hex(with).substr(0, 40), "0007000104030201010000000400000072733100");
    ASSERT_TRUE(deser(with));
    ASSERT_NE(back.application_name, nullptr);
    EXPECT_STREQ(back.application_name, "rs1");

    // Reading a request without the member into the used sample leaves it absent.
    QEL_Service_Admin_CommandRequest_finalize_optional_members(&req, DDS_BOOLEAN_TRUE);
    Bytes without = ser();
    ASSERT_TRUE(deser(without));
    EXPECT_EQ(back.application_name, nullptr);
}

TEST_F(RequestRoundTripTest, LongBodiesAndTruncatedInput)
{
    std::string big(100000, 'z');
    ASSERT_TRUE(DDS_String_replace(&req.string_body, big.c_str()));
    std::string rid(2048, 'r');
    ASSERT_TRUE(DDS_String_replace(&req.resource_identifier, rid.c_str()));
    Bytes b = ser();
    ASSERT_TRUE(deser(b));
    EXPECT_EQ(std::string(back.string_body), big);
    EXPECT_EQ(std::string(back.resource_identifier), rid);

    // Every truncation into the content is refused (the trailing padding, counted in the
    // header's options, is not content), and the sample stays usable.
    size_t content = b.size() - (b[3] & 3u);
    for (size_t cut : {size_t(3), size_t(4), size_t(8), size_t(20), b.size() / 2, content - 1}) {
        Bytes part(b.begin(), b.begin() + (long)cut);
        EXPECT_FALSE(deser(part)) << cut;
    }
    ASSERT_TRUE(deser(b));
    EXPECT_EQ(std::string(back.string_body), big);
}

// A deserialised request holds its name in a string of the length it arrived with. A longer name
// copied into it, up to the bound of 255 characters, must not write past that string (the address
// sanitizer sees it), and leaves the member with room for its bound.
TEST_F(RequestRoundTripTest, LongerNamesCopiedIntoADeserialisedRequest)
{
    req.application_name = DDS_String_dup("x");
    Bytes shortName = ser();
    for (size_t length : {size_t(200), size_t(255)}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        ASSERT_TRUE(DDS_String_replace(&req.application_name, name.c_str()));

        // Procedural samples.
        ASSERT_TRUE(deser(shortName));
        ASSERT_STREQ(back.application_name, "x");
        ASSERT_TRUE(QEL_Service_Admin_CommandRequest_copy(&back, &req));
        EXPECT_EQ(std::string(back.application_name), name);
        EXPECT_GE(malloc_usable_size(back.application_name), 256u) << "room for the bound";

        // Dynamic data of the same type: copied from another sample, and set member-wise.
        const DDS_TypeCode *tc = QEL_Service_Admin_CommandRequest_get_typecode();
        DDS_DynamicData *source = DDS_DynamicData_new(tc, nullptr);
        DDS_DynamicData *target = DDS_DynamicData_new(tc, nullptr);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(target, nullptr);
        Bytes longName = ser();
        ASSERT_EQ(DDS_DynamicData_from_cdr_buffer(source, reinterpret_cast<char *>(longName.data()),
                                                  (DDS_UnsignedLong)longName.size()),
                  DDS_RETCODE_OK);
        for (bool copy : {true, false}) {
            ASSERT_EQ(DDS_DynamicData_from_cdr_buffer(target, reinterpret_cast<char *>(shortName.data()),
                                                      (DDS_UnsignedLong)shortName.size()),
                      DDS_RETCODE_OK);
            ASSERT_EQ(copy ? DDS_DynamicData_copy(target, source)
                           : DDS_DynamicData_set_string(target, "application_name", 0, name.c_str()),
                      DDS_RETCODE_OK);
            const char *value = nullptr;
            ASSERT_EQ(DDS_DynamicData_get_string_reference(target, &value, "application_name", 0), DDS_RETCODE_OK);
            EXPECT_EQ(std::string(value), name);
        }
        DDS_DynamicData_delete(source);
        DDS_DynamicData_delete(target);
    }
}

} // namespace
