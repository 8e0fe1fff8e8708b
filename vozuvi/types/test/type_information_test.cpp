// The XTypes description of the service types, as discovery carries it: our TypeInformation and
// TypeMapping equal what Cyclone's idlc computes from the same IDL, so peers of either kind
// match our topics by type and not only by name.
#include <gtest/gtest.h>

#include <string>

#include "ServiceCommonPlugin.h"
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

void expect_same_as_idlc(DDS_TypeCode *tc)
{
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

TEST(ServiceTypeInformationTest, CommonAndFrameTypesMatchIdlc)
{
    expect_same_as_idlc(QEL_Service_EntityState_get_typecode());
    expect_same_as_idlc(QEL_Service_Monitoring_ResourceGuid_get_typecode());
    expect_same_as_idlc(QEL_Service_Monitoring_KeyedResource_get_typecode());
}

} // namespace
