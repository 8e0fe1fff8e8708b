// The XTypes description of the administration messages equals idlc's (see
// type_information_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "ServiceAdminPlugin.h"
#include "cyclone_peer.h"
#include "vesk/types/typeobject.h"

namespace {

std::string hex(const unsigned char *p, size_t n)
{
    std::string s;
    char tmp[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(tmp, sizeof tmp, "%02x", p[i]);
        s += tmp;
    }
    return s;
}

TEST(AdminTypeInformationTest, RequestAndReplyMatchIdlc)
{
    for (DDS_TypeCode *tc : {QEL_Service_Admin_CommandRequest_get_typecode(), QEL_Service_Admin_CommandReply_get_typecode()}) {
        const unsigned char *info, *map;
        size_t ni, nm;
        ASSERT_TRUE(peer_type_bytes(tc->name, &info, &ni, &map, &nm)) << tc->name;
        DDS_OctetSeq i = DDS_SEQUENCE_INITIALIZER, m = DDS_SEQUENCE_INITIALIZER;
        ASSERT_TRUE(DDS_TypeCode_to_type_information(tc, &i)) << tc->name;
        ASSERT_TRUE(DDS_TypeCode_to_type_mapping(tc, &m)) << tc->name;
        EXPECT_EQ(hex(i._contiguous_buffer, i._length), hex(info, ni)) << tc->name;
        EXPECT_EQ(hex(m._contiguous_buffer, m._length), hex(map, nm)) << tc->name;
        DDS_OctetSeq_finalize(&i);
        DDS_OctetSeq_finalize(&m);
    }
}

} // namespace
