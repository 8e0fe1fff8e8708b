// The VOZUVI log module is defined by every library that carries the SDK sources (libbasrel and
// the routing service library). Whichever copy the dynamic linker chose, it must stay registered
// with the logger, and so follow the routing verbosity, when another copy is unloaded.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "basrel/basrel.h"

namespace {

class RoutingVerbosity {
public:
    RoutingVerbosity()
        : logger_(VESK_Config_Logger_get_instance()),
          saved_(VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING))
    {
    }
    ~RoutingVerbosity() { set(saved_); }
    RoutingVerbosity(const RoutingVerbosity &) = delete;
    RoutingVerbosity &operator=(const RoutingVerbosity &) = delete;

    void set(DDS_UnsignedLong mask) { VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, mask); }

private:
    VESK_Config_Logger *logger_;
    DDS_UnsignedLong saved_;
};

TEST(VozuviLogModule, FollowsTheRoutingVerbosity)
{
    RoutingVerbosity verbosity;
    EXPECT_STREQ(VOZUVILog_g_module.name, "VOZUVI");
    for (DDS_UnsignedLong mask : {QEL_LOG_VERBOSITY_ALL, QEL_LOG_VERBOSITY_SILENT, QEL_LOG_VERBOSITY_WARNING}) {
        verbosity.set(mask);
        EXPECT_EQ(VOZUVILog_g_module.instrumentationMask, mask);
    }
}

TEST(VozuviLogModule, StaysRegisteredWhenAnotherCopyOfTheSdkIsUnloaded)
{
    RoutingVerbosity verbosity;
    void *twin = dlopen(BASREL_TWIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(twin, nullptr) << dlerror();
    ASSERT_NE(dlsym(twin, "QEL_RoutingServiceProperties_add"), nullptr);
    ASSERT_EQ(dlclose(twin), 0);

    verbosity.set(QEL_LOG_VERBOSITY_ALL);
    EXPECT_EQ(VOZUVILog_g_module.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_ALL));
    verbosity.set(QEL_LOG_VERBOSITY_ERROR);
    EXPECT_EQ(VOZUVILog_g_module.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_ERROR));
}

} // namespace
