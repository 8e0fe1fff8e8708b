// The routing service library driven only through its exported interface.
#include <gtest/gtest.h>

#include "testsupport/routing/test_plugins.h"
#include "vozuvi/serviceLib/routing_service.h"

// Drives the service library through its public functions, with a property record prepared before
// and finalised after each test. One test walks a service through its states; the other checks
// exported constants, build information and a helper compiled as C, which is why it is declared
// with C linkage here.
extern "C" int osprel_c_header_property_round_trip(void);

namespace {

class OsprelApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QEL_RoutingServiceProperty_initialize(&property_));
        property_.service_name = strdup("svc");
        // The named service must be in the configuration the service loads.
        static const char *configuration[] = {"<dds><routing_service name=\"svc\"/></dds>"};
        // The record does not own this array; being static, it outlives the record and any service
        // made from it.
        property_.cfg_strings = configuration;
        property_.cfg_strings_count = 1;
        property_.skip_default_files = DDS_BOOLEAN_TRUE;
        property_.service_verbosity = -1;
        property_.dds_verbosity = -1;
    }
    void TearDown() override { QEL_RoutingServiceProperty_finalize(&property_); }

    QEL_RoutingServiceProperty property_{};
};

TEST_F(OsprelApiTest, ServiceLifecycleThroughTheLibrary)
{
    QEL_RoutingService *service = QEL_RoutingService_new(&property_);
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(QEL_RoutingService_is_started(service));
    QEL_RoutingServiceAdapterPluginExt *adapter = vozuvi_test::new_loopback_adapter();
    EXPECT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    EXPECT_TRUE(QEL_RoutingService_start(service));
    EXPECT_TRUE(QEL_RoutingService_is_started(service));
    // The service is running, so checkAttach refuses before the plug-in reaches the service
    // object.
    EXPECT_FALSE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback2"));
    EXPECT_TRUE(QEL_RoutingService_stop(service));
    // Stopping makes attaching possible again, here even under the name used before.
    EXPECT_TRUE(QEL_RoutingService_attach_adapter_plugin(service, adapter, "loopback"));
    QEL_RoutingService_delete(service);
    // The test still owns the adapter table and frees it only once the service that was given it
    // is gone.
    vozuvi_test::delete_plugin_table(adapter);
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
}

TEST_F(OsprelApiTest, ExportedConstantsAndInformation)
{
    EXPECT_EQ(QEL_ROUTING_SERVICE_LOG_VERBOSITY_DEBUG, 191);
    EXPECT_EQ(QEL_ROUTING_SERVICE_PROPERTY_DEFAULT.service_verbosity, 3);
    EXPECT_TRUE(QEL_ROUTING_SERVICE_PROPERTY_DEFAULT.user_environment.owns_values);
    EXPECT_STREQ(QEL_RoutingService_get_build_number_string(), "VOZUVI_BUILD_7.7.0.0_20260407T000000Z_QEL_REL");
    EXPECT_STREQ(QEL_RoutingService_get_product_info()->product_name, "QEL Razadur Evuruza");
    // The helper returns 1 only if a record initialised from C shows validation on, service
    // verbosity 3 and no extra entries.
    EXPECT_EQ(osprel_c_header_property_round_trip(), 1);
}

}  // namespace
