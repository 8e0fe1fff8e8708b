/*
 * Drives a LoggerDevice by writing messages straight to it and, in the last test, through the
 * middleware's logger. Capture belongs to the calling thread: it is enabled, filled by write(),
 * read through the static thread_string_output() and disabled again. Text to be kept is copied
 * into a std::string before the disabling, after which the accessor returns null.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "log/LoggerDevice.hpp"
#include "utils/Log.hpp"

namespace {

using namespace qel::tamsel;

// The message keeps only a pointer into text, so the string must outlive the write. A temporary
// argument does, as it lives until the end of the full expression.
VESK_Config_LogMessage line(const std::string &text)
{
    VESK_Config_LogMessage m{};
    m.text = text.c_str();
    m.level = QEL_LOG_BIT_EXCEPTION;
    return m;
}

TEST(LoggerDevice, CapturesUpTo2048CharactersPerThread)
{
    LoggerDevice device;
    const std::string a(1000, 'a'), b(1000, 'b'), c(1000, 'c'), d(10, 'd');
    EXPECT_EQ(LoggerDevice::thread_string_output(), nullptr);
    device.write(line(a)); // not capturing: standard error only
    ASSERT_TRUE(device.enable_string_output_for_thread());
    EXPECT_STREQ(LoggerDevice::thread_string_output(), "");
    for (const auto *text : {&a, &b, &c, &d}) {
        device.write(line(*text));
    }
    // a and b fill 2000 characters, so 48 of c still fit and d is dropped whole.
    EXPECT_EQ(std::string(LoggerDevice::thread_string_output()), a + b + c.substr(0, 48));

    // Another thread captures into its own buffer.
    std::string other;
    std::thread t([&] {
        device.enable_string_output_for_thread();
        device.write(line("other thread"));
        other = LoggerDevice::thread_string_output();
        device.disable_string_output_for_thread();
    });
    // The join makes other readable here and shows below that the second thread left this thread's
    // full buffer untouched.
    t.join();
    EXPECT_EQ(other, "other thread");
    EXPECT_EQ(std::string(LoggerDevice::thread_string_output()).size(), 2048u);

    EXPECT_TRUE(device.disable_string_output_for_thread());
    EXPECT_FALSE(device.disable_string_output_for_thread());
    EXPECT_EQ(LoggerDevice::thread_string_output(), nullptr);
    // A buffer from the pool starts empty.
    ASSERT_TRUE(device.enable_string_output_for_thread());
    EXPECT_STREQ(LoggerDevice::thread_string_output(), "");
    device.disable_string_output_for_thread();
}

// A middleware failure line reads "!<text>": the capture, which an error reply carries, holds the
// text without the mark; standard error keeps the line as logged.
TEST(LoggerDevice, CaptureLeavesOutTheFailureMark)
{
    LoggerDevice device;
    ASSERT_TRUE(device.enable_string_output_for_thread());
    const std::string failure = "TYPES ERROR !70000 is no enumerator of Level\n";
    VESK_Config_LogMessage m = line(failure);
    // Index 12 is the '!' itself: "TYPES ERROR " takes indexes 0 to 11. The captured text
    // therefore starts at index 13.
    m.text_offset = 12;
    device.write(m);
    device.write(line("Error setting dynamic data member level\n"));
    EXPECT_STREQ(LoggerDevice::thread_string_output(),
                 "70000 is no enumerator of Level\nError setting dynamic data member level\n");
    device.disable_string_output_for_thread();
}

TEST(LoggerDevice, InstalledDeviceCapturesTheMiddlewareLoggersLines)
{
    auto device = std::make_unique<LoggerDevice>();
    VESKConfigLogger *logger = VESKConfigLogger::get_instance();
    ASSERT_NE(logger, nullptr);
    ASSERT_TRUE(logger->set_output_device(device.get()));
    ASSERT_TRUE(device->enable_string_output_for_thread());
    TAMSEL_LOG_ERROR(&qel::tamsel::log::ANY_s, "explanation of the failure");
    std::string captured = LoggerDevice::thread_string_output();
    device->disable_string_output_for_thread();
    // The logger was given a bare pointer to the device, so it is finalized while the unique_ptr
    // still owns the device.
    VESKConfigLogger::finalize_instance();
    // What was logged, without the line's prefix (the module and the level).
    EXPECT_EQ(captured.rfind("explanation of the failure", 0), 0u) << captured;
    EXPECT_EQ(captured.find("Tamsel"), std::string::npos) << captured;
}

} // namespace
