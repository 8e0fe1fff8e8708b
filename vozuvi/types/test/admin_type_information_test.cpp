// The XTypes description of the administration messages and the monitoring samples equals
// idlc's (see type_information_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "RoutingServiceMonitoringPlugin.h"
#include "ServiceAdminPlugin.h"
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

// Why the monitoring topics match by type name: every service publishes its own Config under
// the shared registered name, with a union over ResourceKind in the service's own label range.
// A stand-in for another service's Config (recording resources from 20000) and the routing
// service's are not assignable either way under XTypes rules, so with type information a reader
// of one would never match a writer of the other.
TEST(AdminTypeInformationTest, ConfigsOfTwoServicesAreNotAssignable)
{
    DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *u = DDS_TypeCodeFactory_create_union_tc(f, "QEL::RecordingService::Monitoring::ConfigUnion",
                                                          DDS_EXTENSIBLE_EXTENSIBILITY,
                                                          QEL_Service_Monitoring_ResourceKind_get_typecode(), nullptr);
    ASSERT_NE(u, nullptr);
    const DDS_Long service = 20000, session = 20001;
    DDS_TypeCode_add_union_member(u, "recording_service", DDS_TYPECODE_MEMBER_ID_INVALID,
                                  QEL_Service_Monitoring_EntityConfig_get_typecode(), 1, &service, DDS_BOOLEAN_FALSE, nullptr);
    DDS_TypeCode_add_union_member(u, "recording_session", DDS_TYPECODE_MEMBER_ID_INVALID,
                                  QEL_Service_Monitoring_EntityConfig_get_typecode(), 1, &session, DDS_BOOLEAN_FALSE, nullptr);
    DDS_TypeCode *recording = DDS_TypeCodeFactory_create_value_tc(
        f, "QEL::RecordingService::Monitoring::Config", DDS_EXTENSIBLE_EXTENSIBILITY,
        QEL_Service_Monitoring_KeyedResource_get_typecode(), nullptr);
    ASSERT_NE(recording, nullptr);
    DDS_TypeCode_add_member(recording, "value", DDS_TYPECODE_MEMBER_ID_INVALID, u, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER,
                            nullptr);
    const DDS_TypeCode *routing = QEL_RoutingService_Monitoring_Config_get_typecode();
    EXPECT_TRUE(DDS_TypeCode_is_assignable(routing, routing, nullptr, nullptr));
    EXPECT_TRUE(DDS_TypeCode_is_assignable(recording, recording, nullptr, nullptr));
    EXPECT_FALSE(DDS_TypeCode_is_assignable(routing, recording, nullptr, nullptr));
    EXPECT_FALSE(DDS_TypeCode_is_assignable(recording, routing, nullptr, nullptr));
    DDS_TypeCodeFactory_delete_tc(f, recording, nullptr);
    DDS_TypeCodeFactory_delete_tc(f, u, nullptr);
}

} // namespace
