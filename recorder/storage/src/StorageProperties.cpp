// Property functions of the storage plug-in interface.
#include "qel/recording/storage/StorageProperties.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "vesk/cpp2/core.hpp"

namespace qel::recording {

namespace {

// Converts property values between typed form and the text held in a string map, reporting
// failures as dds::core::Error. The add template picks one of the to_text overloads by the value's
// type, while the get template parses the stored text as a decimal integer.
std::string to_text(int value) { return std::to_string(value); }
std::string to_text(long value) { return std::to_string(value); }
const std::string &to_text(const std::string &value) { return value; }

}  // namespace

template <typename T>
void add_to_properties(std::map<std::string, std::string> &properties, const std::string &name, const T &value)
{
    // An entry already present wins: adding "5" under a name that holds "3" leaves "3" and reports
    // nothing.
    if (properties.find(name) != properties.end()) {
        return;
    }
    try {
        properties.emplace(name, to_text(value));
    } catch (const std::exception &) {
        throw dds::core::Error("!add value for property with name=" + name);
    }
}

template <typename T>
T get_from_properties(const std::map<std::string, std::string> &properties, const std::string &name)
{
    const auto found = properties.find(name);
    if (found == properties.end()) {
        throw dds::core::Error("!found property with name=" + name);
    }
    const char *text = found->second.c_str();
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Text without leading digits, the empty string included, leaves end at text. Parsing goes
    // through long long, so the limits of T need their own test: "3000000000" parses, but exceeds
    // a 32-bit int and throws.
    if (end == text || errno == ERANGE || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max()) {
        throw dds::core::Error("!parse value from property with name=" + name);
    }
    return static_cast<T>(value);
}

// The template bodies are visible only in this source file, so other sources can link only against
// these instantiations. A further type needs a line here and, for adding, a to_text overload.
template QEL_RECORDING_API void add_to_properties<int>(std::map<std::string, std::string> &, const std::string &,
                                                       const int &);
template QEL_RECORDING_API void add_to_properties<long>(std::map<std::string, std::string> &, const std::string &,
                                                        const long &);
template QEL_RECORDING_API void add_to_properties<std::string>(std::map<std::string, std::string> &,
                                                               const std::string &, const std::string &);
template QEL_RECORDING_API int get_from_properties<int>(const std::map<std::string, std::string> &,
                                                        const std::string &);
template QEL_RECORDING_API long get_from_properties<long>(const std::map<std::string, std::string> &,
                                                          const std::string &);

}  // namespace qel::recording
