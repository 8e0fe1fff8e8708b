// The logger classes: verbosity, an output device called from many threads, replacing and
// closing it.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/cpp/config_logger.hpp"
#include "vesk/core/log_templates.h"
#include "testsupport/testsupport.h"

// Checks how the logger treats an output device: which lines reach it at a given verbosity, when
// it is closed, and what happens when it throws. Log calls go through the C logging functions with
// the module defined here, and the logger passes accepted lines to the installed device, whose
// counters and stored text the tests then inspect. The logger is one shared instance, so the
// fixture saves its verbosity and restores it afterwards. Devices live on the test's stack, so
// each must be detached before it is destroyed.
QEL_LOG_MODULE_DEFINE(CPPLOGTEST_g_logModule, "CPPLOGTEST", 0x7D0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

namespace {

// Records lines, counts writes in progress (and the most at once) and remembers whether a
// write was still running when close was called.
class RecordingDevice : public VESKConfigLoggerDevice {
public:
    explicit RecordingDevice(int write_ms = 0) : write_ms_(write_ms) {}
    void write(const VESK_Config_LogMessage &m) override
    {
        const int now = ++in_write;
        int seen = max_in_write.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // the stored value is at least now. With now = 3 and seen = 1, if another thread stores 2
        // first, the exchange fails, seen becomes 2, and the retry stores 3.
        while (now > seen && !max_in_write.compare_exchange_weak(seen, now)) {
        }
        // Sleeps before taking the mutex, so that slow writes can overlap and count_with is not
        // held up by them.
        if (write_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(write_ms_));
        {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(m.text);
        }
        // Drops the count only after the line is stored, so a close that sees zero has no write
        // still adding text.
        --in_write;
    }
    void close() override
    {
        if (in_write.load() != 0) write_running_at_close = true;
        closed++;
    }
    size_t count_with(const std::string &part)
    {
        std::lock_guard<std::mutex> g(mutex);
        size_t n = 0;
        // Adds one per matching line, however often part occurs in it; a substring match also
        // tolerates text the logger puts around the message.
        for (const auto &l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::atomic<int> in_write{0}, max_in_write{0}, closed{0};
    std::atomic<bool> write_running_at_close{false};
    std::mutex mutex;
    std::vector<std::string> lines;

private:
    int write_ms_;
};

// Throws from every call: the logger and the caller carry on.
class ThrowingDevice : public VESKConfigLoggerDevice {
public:
    void write(const VESK_Config_LogMessage &) override
    {
        // Counted before the throw, so failed calls are included.
        writes++;
        throw std::runtime_error("device write fails");
    }
    void close() override { throw std::runtime_error("device close fails"); }
    std::atomic<int> writes{0};
};

// Puts standard error back before the devices of a test go out of scope (declared after them).
struct OutputReset {
    // Locals are destroyed in reverse order, so this runs while the device still exists, also when
    // a failed ASSERT leaves the test early.
    ~OutputReset() { VESKConfigLogger::get_instance()->set_output_device(nullptr); }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logger = VESKConfigLogger::get_instance();
        ASSERT_NE(logger, nullptr);
        saved = logger->get_verbosity();
    }
    void TearDown() override
    {
        // Detaches whatever device is left. The saved pointer is used again right after, so the
        // instance has to outlive this call.
        VESKConfigLogger::finalize_instance();
        logger->set_verbosity(saved);
    }
    VESKConfigLogger *logger = nullptr;
    DDS_UnsignedLong saved = 0;
};

TEST_F(LoggerTest, DeviceReceivesLinesAtTheSetVerbosityUntilRemoved)
{
    EXPECT_EQ(VESKConfigLogger::get_instance(), logger);
    RecordingDevice device;
    OutputReset reset;
    ASSERT_TRUE(logger->set_output_device(&device));
    EXPECT_EQ(logger->get_output_device(), &device);
    ASSERT_TRUE(logger->set_verbosity(7)); // WARN: errors and warnings
    EXPECT_EQ(logger->get_verbosity(), 7u);
    QELLog_error(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-error");
    QELLog_warn(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-warn");
    QELLog_local(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-local");
    EXPECT_EQ(device.count_with("line-error"), 1u);
    EXPECT_EQ(device.count_with("line-warn"), 1u);
    EXPECT_EQ(device.count_with("line-local"), 0u);
    ASSERT_TRUE(logger->set_verbosity(15)); // LOCAL
    // Same text as the line dropped at 7, so the count going from 0 to 1 comes from the raised
    // verbosity alone.
    QELLog_local(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-local");
    EXPECT_EQ(device.count_with("line-local"), 1u);

    // Null restores standard error: the device is closed and gets nothing more.
    ASSERT_TRUE(logger->set_output_device(nullptr));
    EXPECT_EQ(device.closed.load(), 1);
    EXPECT_EQ(logger->get_output_device(), nullptr);
    QELLog_error(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-after");
    EXPECT_EQ(device.count_with("line-after"), 0u);
}

TEST_F(LoggerTest, FinalizeInstanceClosesTheDevice)
{
    RecordingDevice device;
    OutputReset reset;
    ASSERT_TRUE(logger->set_output_device(&device));
    VESKConfigLogger::finalize_instance();
    EXPECT_EQ(device.closed.load(), 1);
    EXPECT_EQ(logger->get_output_device(), nullptr);
    QELLog_error(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "line-after-finalize");
    EXPECT_EQ(device.count_with("line-after-finalize"), 0u);
}

TEST_F(LoggerTest, ReplacingADeviceUnderLoadClosesItAfterItsRunningWrites)
{
    // Writes to first take at least 2 ms each, which makes it likely that the replacement arrives
    // while some of the four threads are inside write.
    RecordingDevice first(2), second;
    OutputReset reset;
    ASSERT_TRUE(logger->set_output_device(&first));
    ASSERT_TRUE(logger->set_verbosity(7));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        // stop is shared by reference, while t is copied because the loop changes it.
        threads.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); i++) {
                QELLog_warn(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, ("load " + std::to_string(t)).c_str());
            }
        });
    }
    // Each device is replaced or stopped only once it has lines from the writers, whenever they get a core.
    EXPECT_TRUE(testsupport::wait_until([&] { return first.count_with("load") > 0; }));
    ASSERT_TRUE(logger->set_output_device(&second));
    EXPECT_TRUE(testsupport::wait_until([&] { return second.count_with("load") > 0; }));
    stop = true;
    for (auto &t : threads) t.join();
    EXPECT_EQ(first.closed.load(), 1);
    // The flag stays false only if in_write was zero on entry to close, meaning the logger let
    // running writes end first.
    EXPECT_FALSE(first.write_running_at_close.load());
    EXPECT_GT(first.count_with("load"), 0u);
    EXPECT_GT(second.count_with("load"), 0u);
    EXPECT_EQ(second.closed.load(), 0);
    ASSERT_TRUE(logger->set_output_device(nullptr));
    EXPECT_EQ(second.closed.load(), 1);
}

TEST_F(LoggerTest, ExceptionsFromTheDeviceStayInTheLayer)
{
    ThrowingDevice device;
    OutputReset reset;
    ASSERT_TRUE(logger->set_output_device(&device));
    QELLog_error(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "one");
    QELLog_error(&CPPLOGTEST_g_logModule, 1, &QEL_LOG_ANY_s, "two");
    // A count of 2 shows that the first exception did not remove the device.
    EXPECT_EQ(device.writes.load(), 2);
    ASSERT_TRUE(logger->set_output_device(nullptr)); // close throws: reported, not thrown
}

} // namespace
