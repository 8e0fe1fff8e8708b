// The log capture of the tests, and the recording family's log verbosity for a scope.
#ifndef CORVANE_TEST_LOG_CAPTURE_HPP
#define CORVANE_TEST_LOG_CAPTURE_HPP

#include "testsupport/log_capture.hpp"
#include "vesk/core/log.h"

using testsupport::LogCapture;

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
