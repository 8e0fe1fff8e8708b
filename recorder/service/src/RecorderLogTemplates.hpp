// Log templates of the recording family's own messages.
#ifndef QEL_RECORDING_SERVICE_RECORDER_LOG_TEMPLATES_HPP
#define QEL_RECORDING_SERVICE_RECORDER_LOG_TEMPLATES_HPP

#include "vesk/core/log.h"

namespace qel::recording::log {

inline constexpr QELLogMessageTemplate RECORDER_LOG_PROPERTY_PARSER_FAILURE_sds = {0x29010001, "!parse %s with code %d=%s\n"};
inline constexpr QELLogMessageTemplate RECORDER_LOG_PROPERTY_CONSTRUCTION_FAILURE_s = {0x29010002, "!create property=%s\n"};

}  // namespace qel::recording::log

#endif
