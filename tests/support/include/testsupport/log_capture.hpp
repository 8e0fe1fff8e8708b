// Collects the lines the middleware logger writes while the object lives (the logger's output
// goes to the object instead of standard error).
#ifndef TESTSUPPORT_LOG_CAPTURE_HPP
#define TESTSUPPORT_LOG_CAPTURE_HPP

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/log.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace testsupport {

class LogCapture {
public:
    LogCapture()
    {
        mutex_lifetime_bound();
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m) {
            auto *self = static_cast<LogCapture *>(d->device_data);
            std::lock_guard<std::mutex> g(self->mutex_);
            self->lines_.emplace_back(m->text != nullptr ? m->text : "");
        };
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }
    ~LogCapture()
    {
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr);
        mutex_lifetime_bound();
    }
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
    // The mutex is taken under the logger's lock. A std::mutex tells the thread sanitizer neither
    // where it begins nor where it ends, so a mutex that lived at the same address before (another
    // test's object, held while it logged) would be taken for this one, with its lock order: its
    // life is marked here at both ends.
    void mutex_lifetime_bound()
    {
#if defined(__SANITIZE_THREAD__)
        __tsan_mutex_destroy(&mutex_, 0);
#endif
    }

    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport

#endif
