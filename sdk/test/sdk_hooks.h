// Test fixture over the SDK's internal hooks: captures the SDK's log lines and makes the n-th
// next allocation fail.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/log.h"
#include "basrel_platform.h"

class SdkHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        current() = this;
        saved_instrumentation_ = VOZUVILog_g_instrumentationMask;
        saved_submodule_ = VOZUVILog_g_submoduleMask;
        VOZUVILog_g_instrumentationMask = VOZUVI_LOG_BIT_EXCEPTION;
        VOZUVILog_g_submoduleMask = VOZUVI_SUBMODULE_MASK_ALL;
        BASRELLog_g_testSink = &SdkHooksTest::sink;
    }

    void TearDown() override
    {
        BASRELLog_g_testSink = nullptr;
        BASRELPlatform_g_allocationsBeforeFailure = -1;
        VOZUVILog_g_instrumentationMask = saved_instrumentation_;
        VOZUVILog_g_submoduleMask = saved_submodule_;
        current() = nullptr;
    }

    // The next `succeeding` allocations work, every later one fails.
    static void fail_allocations_after(int succeeding) { BASRELPlatform_g_allocationsBeforeFailure = succeeding; }
    static void stop_failing() { BASRELPlatform_g_allocationsBeforeFailure = -1; }

    bool logged(const std::string &fragment) const
    {
        for (const auto &line : lines_) {
            if (line.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> lines_;

private:
    static SdkHooksTest *&current()
    {
        static SdkHooksTest *instance = nullptr;
        return instance;
    }

    static void sink(unsigned /*level*/, const char *text)
    {
        if (current() != nullptr) {
            current()->lines_.emplace_back(text);
        }
    }

    DDS_UnsignedLong saved_instrumentation_ = 0;
    DDS_UnsignedLong saved_submodule_ = 0;
};
