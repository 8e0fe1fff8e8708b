// Helpers of the engine tests: capturing log lines, a property with a service name.
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/core/log.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace engine_test {

// Collects every written log line while alive, with the routing module (and the middleware) at
// full verbosity; the previous verbosity and output come back on destruction.
class LogCapture {
public:
    LogCapture()
    {
        logger_ = VESK_Config_Logger_get_instance();
        previousRouting_ = VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, 0xFF);
        device_.device_data = this;
        device_.write = &LogCapture::write;
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(logger_, &device_);
    }
    ~LogCapture()
    {
        VESK_Config_Logger_set_output_device(logger_, nullptr);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, previousRouting_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    // Number of lines containing the text.
    int count(const std::string &text) const
    {
        int n = 0;
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    bool contains(const std::string &text) const { return count(text) > 0; }
    // Index of the first line containing the text, or -1.
    int index_of(const std::string &text) const
    {
        std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].find(text) != std::string::npos) {
                return (int)i;
            }
        }
        return -1;
    }
    std::string dump() const
    {
        std::string out;
        for (const std::string &line : lines()) {
            out += line + "\n";
        }
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mutex_);
        lines_.clear();
    }

private:
    static void write(VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message)
    {
        auto *self = static_cast<LogCapture *>(device->device_data);
        std::lock_guard<std::mutex> g(self->mutex_);
        self->lines_.emplace_back(message->text != nullptr ? message->text : "");
    }

    VESK_Config_Logger *logger_ = nullptr;
    DDS_UnsignedLong previousRouting_ = 0;
    VESK_Config_LoggerDevice device_{};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A property record (verbosities kept as they are) that frees itself. A named service gets a
// configuration string holding an empty routing_service element of that name (replace it with
// set_configuration), and no default files are read.
class Property {
public:
    explicit Property(const char *serviceName = "svc")
    {
        QEL_RoutingServiceProperty_initialize(&value);
        if (serviceName != nullptr) {
            value.service_name = strdup(serviceName);
            set_configuration(std::string("<dds><routing_service name=\"") + serviceName + "\"/></dds>");
        }
        value.skip_default_files = DDS_BOOLEAN_TRUE;
        value.service_verbosity = -1;
        value.dds_verbosity = -1;
    }
    // The XML the service loads (kept alive by this object).
    void set_configuration(const std::string &xml)
    {
        configuration_ = xml;
        strings_[0] = configuration_.c_str();
        value.cfg_strings = strings_;
        value.cfg_strings_count = 1;
    }
    ~Property() { QEL_RoutingServiceProperty_finalize(&value); }
    Property(const Property &) = delete;
    Property &operator=(const Property &) = delete;

    QEL_RoutingServiceProperty value{};

private:
    std::string configuration_;
    const char *strings_[1] = {nullptr};
};

}  // namespace engine_test
