// Collects the lines the middleware logger writes while the object lives (the logger's output
// goes to the object instead of standard error).
#ifndef TESTSUPPORT_LOG_CAPTURE_HPP
#define TESTSUPPORT_LOG_CAPTURE_HPP

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/log.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture()
    {
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m) {
            auto *self = static_cast<LogCapture *>(d->device_data);
            std::lock_guard<std::mutex> g(self->mutex_);
            self->lines_.emplace_back(m->text != nullptr ? m->text : "");
        };
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }
    ~LogCapture() { VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    std::size_t count_containing(const std::string &text)
    {
        std::size_t n = 0;
        for (const auto &l : lines()) {
            n += l.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport

#endif
