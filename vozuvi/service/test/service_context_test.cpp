// Service context: clock selection, the periodic event thread, the Java bridge, plug-in errors.
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service_context.h"

namespace {

using engine_test::LogCapture;

// Works on a context built by hand instead of one made by a service, so a test can leave out a
// part (clock, lock area, library) and see how the function that needs it fails.
class ServiceContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests rely on the zeroed pointers: the clock, the Java library and the monitorable
        // area count as absent until a test supplies them. The clock kind is set by name, so
        // nothing depends on its numeric value.
        std::memset(&context_, 0, sizeof(context_));
        context_.clockKind = VOZUVI_CLOCK_KIND_NONE;
        context_.concurrency = VOZUVIConcurrency_new();
        ASSERT_NE(context_.concurrency, nullptr);
    }
    // GoogleTest calls this even after a failed ASSERT, so finalization meets the context in
    // whatever state the test left it.
    void TearDown() override { VOZUVIServiceContext_finalize(&context_); }

    VOZUVIServiceContext context_;
};

struct ClockCase {
    const char *text;
    DDS_Long kind;
    // Kept apart from `kind` because a missing clock does not imply the message: an unsupported
    // "monotonic" gives kind NONE with no complaint about the value.
    bool invalidMessage;
};

TEST_F(ServiceContextTest, ClockSelectionFollowsThePreferenceList)
{
    const bool monotonic = QELMonotonicClock_isSupported();
    // The first usable name wins and blanks around names are ignored. "fast, realtime" skips the
    // unknown name silently and picks realtime; the message appears when no name in the list is
    // known, which includes the empty list.
    const ClockCase cases[] = {
        {" system , realtime ", VOZUVI_CLOCK_KIND_SYSTEM, false},
        {"realtime,system", VOZUVI_CLOCK_KIND_REALTIME, false},
        {"fast, realtime", VOZUVI_CLOCK_KIND_REALTIME, false},
        {"monotonic", monotonic ? VOZUVI_CLOCK_KIND_MONOTONIC : VOZUVI_CLOCK_KIND_NONE, false},
        {"Monotonic, SYSTEM", VOZUVI_CLOCK_KIND_NONE, true},  // case matters
        {"fast", VOZUVI_CLOCK_KIND_NONE, true},
        {"", VOZUVI_CLOCK_KIND_NONE, true},
    };
    for (const ClockCase &c : cases) {
        // A fresh capture per case, so a message logged for an earlier text cannot satisfy this
        // one.
        LogCapture log;
        VOZUVIServiceContext_getClockFromStringI(&context_, c.text);
        EXPECT_EQ(context_.clockKind, c.kind) << "'" << c.text << "'";
        EXPECT_EQ(context_.clock != nullptr, c.kind != VOZUVI_CLOCK_KIND_NONE) << c.text;
        EXPECT_EQ(log.contains("The clock because of the invalid property value (" + std::string(c.text) +
                               "). Acceptable values are monotonic, realtime and system."),
                  c.invalidMessage)
            << c.text << "\n" << log.dump();
        // Leaves the context without a clock for the next case. Cases that selected none also show
        // that deleting an absent clock is accepted.
        VOZUVIServiceContext_deleteClock(&context_);
        EXPECT_EQ(context_.clockKind, VOZUVI_CLOCK_KIND_NONE);
    }
}

TEST_F(ServiceContextTest, PeriodicEventThreadIsMadeOnceAndNeedsAClock)
{
    LogCapture log;
    // Without a clock the call fails, but the failure is not remembered: the same call succeeds
    // below once a clock is set.
    EXPECT_EQ(VOZUVIServiceContext_getSessionPeriodicEventThread(&context_), nullptr);
    EXPECT_TRUE(log.contains("!init periodic event generation thread")) << log.dump();
    VOZUVIServiceContext_getClockFromStringI(&context_, "realtime");
    VOZUVIServiceEventThread *first = VOZUVIServiceContext_getSessionPeriodicEventThread(&context_);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->threadName, "rRsDisc#####Evt");
    EXPECT_EQ(VOZUVIServiceContext_getSessionPeriodicEventThread(&context_), first);
}

TEST_F(ServiceContextTest, MissingJavaBridgeIsRetriedAndLoggedEachTime)
{
    context_.javaLibraryName = "vozuvi_test_no_java_bridge";  // the bridge is built beside the tests
    LogCapture log;
    EXPECT_FALSE(VOZUVIServiceContext_startJava(&context_));
    // The first failure is not cached; the second call tries to load again and logs again, hence
    // the count of 2.
    EXPECT_FALSE(VOZUVIServiceContext_startJava(&context_));
    EXPECT_EQ(log.count("load routing service java support"), 2) << log.dump();
    EXPECT_EQ(context_.javaLibrary, nullptr);
    EXPECT_EQ(context_.javaBridge, nullptr);
}

TEST_F(ServiceContextTest, MonitorableLockNeedsItsArea)
{
    LogCapture log;
    VOZUVIServiceContext_lockMonitorables(&context_);
    EXPECT_TRUE(log.contains("!failed to lock Monitorable EA.")) << log.dump();
    context_.monitorableEa =
        VOZUVIConcurrency_createExclusiveArea(context_.concurrency, VOZUVI_MONITORABLE_EA_LEVEL, "RS_MONITORABLE_EA");
    // Drops the message provoked above, which would otherwise fail the last check.
    log.clear();
    VOZUVIServiceContext_lockMonitorables(&context_);
    VOZUVIServiceContext_unlockMonitorables(&context_);
    EXPECT_FALSE(log.contains("Monitorable EA.")) << log.dump();
}

int g_shutdowns = 0;
void count_shutdown(void *) { ++g_shutdowns; }

TEST_F(ServiceContextTest, FatalPluginErrorCallsTheShutdownHook)
{
    context_.remoteShutdownHook.shutdown = count_shutdown;
    // The counter is global because the hook is a plain function that ignores its data; resetting
    // it keeps the test repeatable within one process.
    g_shutdowns = 0;
    QEL_RoutingServiceEnvironment env;
    VOZUVIServiceContext_initializeEnvironment(&context_, &env);
    LogCapture log;
    QEL_RoutingServiceEnvironment_set_error_w_params(&env, DDS_BOOLEAN_TRUE, 1, 12, "plain");
    VOZUVIServiceContext_reportPluginError(&context_, &VOZUVI_LOG_PROCESSOR_ERROR_sds, "proc", &env);
    EXPECT_TRUE(log.contains("Processor error (processor=proc, retcode=12: plain)")) << log.dump();
    EXPECT_EQ(g_shutdowns, 0);
    // The same environment now carries a fatal error. The earlier one, with retcode 12, was logged
    // but left the hook alone; this one also runs the hook, exactly once.
    QEL_RoutingServiceEnvironment_fatal_error(&env, "broken");
    VOZUVIServiceContext_reportPluginError(&context_, &VOZUVI_LOG_ADAPTER_ERROR_sds, "ad", &env);
    EXPECT_TRUE(log.contains("Fatal error. Razadur Evuruza will shut down."));
    EXPECT_EQ(g_shutdowns, 1);
}

TEST_F(ServiceContextTest, PluginVerbosityFollowsTheRoutingLogMask)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The logger is shared by the whole process, so its mask is saved here and put back at the
    // end.
    DDS_UnsignedLong previous = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
    const struct {
        DDS_UnsignedLong mask;
        DDS_Long verbosity;
    } cases[] = {{0, 0}, {3, 1}, {7, 2}, {15, 3}, {31, 3}, {191, 4}};
    for (const auto &c : cases) {
        VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, c.mask);
        EXPECT_EQ(VOZUVIServiceContext_getPluginVerbosity(), c.verbosity) << c.mask;
    }
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, previous);
}

}  // namespace
