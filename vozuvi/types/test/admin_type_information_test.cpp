// The XTypes description of the administration messages and the monitoring samples equals
// idlc's (see type_information_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "RoutingServiceMonitoringPlugin.h"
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

void expect_idlc_bytes(std::initializer_list<DDS_TypeCode *> types)
{
    for (DDS_TypeCode *tc : types) {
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

TEST(AdminTypeInformationTest, RequestAndReplyMatchIdlc)
{
    expect_idlc_bytes({QEL_Service_Admin_CommandRequest_get_typecode(), QEL_Service_Admin_CommandReply_get_typecode()});
}

// The monitoring samples: value types (some without members of their own, so that two of them
// share one minimal type object) and appendable unions with hashed member ids. idlc compiles the
// same IDL with the value types written as structures with a base.
TEST(AdminTypeInformationTest, MonitoringSamplesMatchIdlc)
{
    expect_idlc_bytes({QEL_RoutingService_Monitoring_Config_get_typecode(), QEL_RoutingService_Monitoring_Event_get_typecode(),
                       QEL_RoutingService_Monitoring_Periodic_get_typecode()});
}

} // namespace
