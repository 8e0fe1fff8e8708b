// Test helpers of the configuration parser: log capture and small XML documents.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "basrel/log.h"
#include "vesk/core/log.h"
#include "vesk/xml/xmlutils.h"

namespace cfgtest {

// Captures the lines written by the logger while it lives, with the routing module at full
// verbosity.
class LogCapture {
public:
    LogCapture()
    {
        logger_ = VESK_Config_Logger_get_instance();
        // Read before the verbosity is raised, so that the destructor has the earlier value to put
        // back.
        previous_ = VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, QEL_LOG_VERBOSITY_ALL);
        QELLogModule_setInstrumentationMask(&VOZUVILog_g_module, QEL_LOG_VERBOSITY_ALL);
        // The device points back to this object, which is how the write function, a lambda without
        // captures, finds where to store a line. The object must therefore stay at one address.
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message) {
            auto *self = static_cast<LogCapture *>(device->device_data);
            std::lock_guard<std::mutex> lock(self->mutex_);
            // A null text is stored as an empty line, since a std::string must not be built from
            // null.
            self->lines_.push_back(message->text != nullptr ? message->text : "");
        };
        device_.close = nullptr;
        VESK_Config_Logger_set_output_device(logger_, &device_);
    }
    ~LogCapture()
    {
        // The logger lets go of the device first, before the mutex and the lines are destroyed. It
        // is set to null and not to an earlier device, so two captures must not overlap.
        VESK_Config_Logger_set_output_device(logger_, nullptr);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, previous_);
        QELLogModule_setInstrumentationMask(&VOZUVILog_g_module, previous_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool contains(const std::string &text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The first line holding all the given texts, or "".
    std::string lineWith(const std::vector<std::string> &texts) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string &line : lines_) {
            // All the texts have to be in the same line, in whatever order. An empty list matches
            // the first line.
            bool all = true;
            for (const std::string &t : texts) {
                all = all && line.find(t) != std::string::npos;
            }
            if (all) {
                return line;
            }
        }
        return "";
    }
    std::string all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string &line : lines_) {
            text += line;
            // Adds a line break just where one is missing: the lines "a", "" and "b\n" give
            // "a\nb\n", so the empty one leaves no trace.
            if (text.empty() || text.back() != '\n') {
                text += '\n';
            }
        }
        return text;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    VESK_Config_Logger *logger_;
    DDS_UnsignedLong previous_;
    VESK_Config_LoggerDevice device_;
    // Mutable so that the const readers can lock it while the logger writes.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An XML document parsed from text, freed with the object.
class Document {
public:
    explicit Document(const std::string &text) : doc_(QELXMLUTILSParser_parseString(text.c_str(), "test.xml")) {}
    ~Document()
    {
        if (doc_ != nullptr) {
            QELXMLUTILSParser_freeDom(doc_);
        }
    }
    // A copy would free the same DOM twice.
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    QELXMLUTILSObject *root() const { return QELXMLUTILSObject_getRootElement(doc_); }
    QELXMLUTILSObject *get() const { return doc_; }

private:
    QELXMLUTILSObject *doc_;
};

}  // namespace cfgtest
