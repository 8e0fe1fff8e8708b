// Property functions of the storage plug-in interface: the property maps that storage objects
// receive, written and read as decimal texts.
#ifndef QEL_RECORDING_STORAGE_STORAGE_PROPERTIES_HPP
#define QEL_RECORDING_STORAGE_STORAGE_PROPERTIES_HPP

#include <map>
#include <string>

#include "qel/recording/export.hpp"

namespace qel::recording {

// Writes value as text (decimal for integers) under name unless an entry of that name exists,
// which is then left unchanged. dds::core::Error "!add value for property with name=<name>" when
// the value cannot be written as text. Instantiated for int, long and std::string.
template <typename T>
QEL_RECORDING_API void add_to_properties(std::map<std::string, std::string> &properties, const std::string &name,
                                         const T &value);

// The entry's value parsed as a decimal number: leading blanks skipped, parsing stops at the
// first character that cannot continue the number. dds::core::Error "!found property with
// name=<name>" when there is no such entry, "!parse value from property with name=<name>" when
// no number can be read or it does not fit T. Instantiated for int and long.
template <typename T>
QEL_RECORDING_API T get_from_properties(const std::map<std::string, std::string> &properties,
                                        const std::string &name);

}  // namespace qel::recording

#endif
