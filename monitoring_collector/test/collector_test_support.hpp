// Helpers of the collector's configuration tests: a parsed document, a failure's message, file
// contents and the log verbosity of a scope.
#ifndef KALVIC_TEST_COLLECTOR_TEST_SUPPORT_HPP
#define KALVIC_TEST_COLLECTOR_TEST_SUPPORT_HPP

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/log.h"
#include "vesk/xml/xmlutils.h"

namespace collectortest {

using Document = std::unique_ptr<QELXMLUTILSObject, void (*)(QELXMLUTILSObject *)>;

inline Document parse_text(const std::string &text)
{
    return Document(QELXMLUTILSParser_parseString(text.c_str(), "test.xml"), QELXMLUTILSParser_freeDom);
}

using testsupport::failure_of;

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

// Writes a file into the directory and returns its path.
inline std::string file_in(const testsupport::TempDir &directory, const std::string &name,
                           const std::string &text = "x")
{
    return directory.write_file(name, text).string();
}

// The value of a resource's label, or "<none>".
template <typename Resource>
std::string label_of(const Resource &resource, const std::string &name)
{
    for (const auto &l : resource.labels) {
        if (l.name == name) {
            return l.value;
        }
    }
    return "<none>";
}

// Sets the routing service verbosity (which the collector follows) and the middleware verbosity
// while the object lives; the earlier values afterwards.
class Verbosity {
public:
    explicit Verbosity(DDS_UnsignedLong verbosity)
        : logger_(VESK_Config_Logger_get_instance()),
          previous_(VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING)),
          previous_middleware_(VESK_Config_Logger_get_verbosity(logger_))
    {
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, verbosity);
        VESK_Config_Logger_set_verbosity(logger_, verbosity);
    }
    ~Verbosity()
    {
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_ROUTING, previous_);
        VESK_Config_Logger_set_verbosity(logger_, previous_middleware_);
    }
    Verbosity(const Verbosity &) = delete;
    Verbosity &operator=(const Verbosity &) = delete;

private:
    VESK_Config_Logger *logger_;
    DDS_UnsignedLong previous_;
    DDS_UnsignedLong previous_middleware_;
};

}  // namespace collectortest

#endif
