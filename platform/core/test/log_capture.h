// Test helper: captures the logger's lines while alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/log.h"

// The constructor installs device_ as the logger's output device and the destructor takes it out
// again, so a test reads with lines() or contains() what write() collected in between.
class LogCapture {
public:
    LogCapture()
    {
        device_.device_data = this;
        device_.write = &LogCapture::write;
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }
    ~LogCapture() { VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr); }
    // device_data holds this object's address, so a copied device_ would still lead write() to the
    // original.
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const
    {
        // write() may run on another thread, so the caller gets a copy taken under the lock;
        // contains() goes through here and must not hold mutex_ itself.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string &text) const
    {
        for (const auto &l : lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    static void write(VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m)
    {
        auto *self = static_cast<LogCapture *>(d->device_data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(m->text);
    }
    VESK_Config_LoggerDevice device_{};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
