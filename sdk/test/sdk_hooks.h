// Test fixture for the SDK's failure paths: captures the lines written through the VOZUVI log
// module and makes the n-th next allocation fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basrel/log.h"
#include "basrel_platform.h"

// SetUp and TearDown change state shared by the whole process: the logger's output device, the
// module's masks and the allocation counter. A derived fixture that overrides either must call the
// one here.
class SdkHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The masks have to be read before the calls below replace them.
        saved_instrumentation_ = VOZUVILog_g_module.instrumentationMask;
        saved_submodule_ = VOZUVILog_g_module.submoduleMask;
        QELLogModule_setInstrumentationMask(&VOZUVILog_g_module, QEL_LOG_VERBOSITY_ERROR);
        QELLogModule_setSubmoduleMask(&VOZUVILog_g_module, 0xFFFFFFFFu);
        // The callback is a static function, so it finds the fixture through this pointer.
        device_.device_data = this;
        device_.write = &SdkHooksTest::write;
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }

    void TearDown() override
    {
        // Detached before the fixture is destroyed, because a later line would otherwise reach its
        // dead mutex and vector.
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr);
        // A failed ASSERT can end a test before stop_failing, and later tests would then run out
        // of memory.
        BASRELPlatform_g_allocationsBeforeFailure = -1;
        QELLogModule_setInstrumentationMask(&VOZUVILog_g_module, saved_instrumentation_);
        QELLogModule_setSubmoduleMask(&VOZUVILog_g_module, saved_submodule_);
    }

    // The next `succeeding` allocations work, every later one fails.
    static void fail_allocations_after(int succeeding) { BASRELPlatform_g_allocationsBeforeFailure = succeeding; }
    static void stop_failing() { BASRELPlatform_g_allocationsBeforeFailure = -1; }

    // True when a line of the VOZUVI module contains `fragment`.
    bool logged(const std::string &fragment)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &line : lines_) {
            if (line.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void clear_lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    bool nothing_logged()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.empty();
    }

private:
    static void write(VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message)
    {
        auto *self = static_cast<SdkHooksTest *>(device->device_data);
        // Lines of other modules are dropped, so they cannot upset nothing_logged.
        if (message->moduleId != VOZUVI_LOG_MODULE_ID) {
            return;
        }
        // Taken here and by the readers, in case a line is logged from another thread.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(message->text);
    }

    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    DDS_UnsignedLong saved_instrumentation_ = 0;
    DDS_UnsignedLong saved_submodule_ = 0;
};
