// Collects the lines the middleware logger writes while the object lives.
#ifndef CORVANE_TEST_LOG_CAPTURE_HPP
#define CORVANE_TEST_LOG_CAPTURE_HPP

#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/log.h"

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

// Sets the recording family's log verbosity (kind 3) while the object lives; back to errors (3)
// afterwards.
class RecordingVerbosity {
public:
    explicit RecordingVerbosity(int verbosity)
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, verbosity);
    }
    ~RecordingVerbosity()
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, 3);
    }
    RecordingVerbosity(const RecordingVerbosity &) = delete;
    RecordingVerbosity &operator=(const RecordingVerbosity &) = delete;
};

#endif
