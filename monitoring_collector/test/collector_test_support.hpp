// Helpers of the collector's configuration tests: a parsed document, a failure's message, a
// scratch directory and the captured log lines.
#ifndef KALVIC_TEST_COLLECTOR_TEST_SUPPORT_HPP
#define KALVIC_TEST_COLLECTOR_TEST_SUPPORT_HPP

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/xml/xmlutils.h"

namespace collectortest {

using Document = std::unique_ptr<QELXMLUTILSObject, void (*)(QELXMLUTILSObject *)>;

inline Document parse_text(const std::string &text)
{
    return Document(QELXMLUTILSParser_parseString(text.c_str(), "test.xml"), QELXMLUTILSParser_freeDom);
}

// The message of the exception `action` throws, "" when it throws none.
inline std::string failure_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A directory of its own, removed with the object.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalvic_test_XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    const std::filesystem::path &path() const { return path_; }
    // Writes a file below the directory and returns its path.
    std::string file(const std::string &name, const std::string &text = "x") const
    {
        write_file(path_ / name, text);
        return (path_ / name).string();
    }

private:
    std::filesystem::path path_;
};

// Collects the lines the middleware logger writes while the object lives, with the routing
// service verbosity (which the collector follows) set to `verbosity`.
class LogCapture {
public:
    explicit LogCapture(DDS_UnsignedLong verbosity)
    {
        logger_ = VESK_Config_Logger_get_instance();
        previous_ = VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING);
        previous_middleware_ = VESK_Config_Logger_get_verbosity(logger_);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, verbosity);
        VESK_Config_Logger_set_verbosity(logger_, verbosity);
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m) {
            auto *self = static_cast<LogCapture *>(d->device_data);
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->lines_.emplace_back(m->text != nullptr ? m->text : "");
        };
        VESK_Config_Logger_set_output_device(logger_, &device_);
    }
    ~LogCapture()
    {
        VESK_Config_Logger_set_output_device(logger_, nullptr);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, previous_);
        VESK_Config_Logger_set_verbosity(logger_, previous_middleware_);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    std::size_t count_containing(const std::string &text)
    {
        std::size_t n = 0;
        for (const std::string &line : lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    VESK_Config_Logger *logger_ = nullptr;
    DDS_UnsignedLong previous_ = 0;
    DDS_UnsignedLong previous_middleware_ = 0;
    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace collectortest

#endif
