// Helpers of the persistence library's white-box tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log_capture.h"
#include "testsupport/watchdog.hpp"
#include "vesk/core/log.h"

namespace persistence_test {

// Sets the persistence service's log verbosity for the lifetime of the object.
class ServiceVerbosity {
public:
    // The old mask is read in the initializer list, before the body replaces it; the other order
    // would save the new mask.
    explicit ServiceVerbosity(DDS_UnsignedLong mask)
        : previous_(VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                                 QEL_LOG_SERVICE_KIND_PERSISTENCE))
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                    QEL_LOG_SERVICE_KIND_PERSISTENCE, mask);
    }
    // Restores the saved mask, so nested objects unwind correctly when destroyed in reverse order
    // of creation.
    ~ServiceVerbosity()
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                    QEL_LOG_SERVICE_KIND_PERSISTENCE, previous_);
    }
    // A copy would restore the mask a second time, possibly over a setting made since.
    ServiceVerbosity(const ServiceVerbosity &) = delete;
    ServiceVerbosity &operator=(const ServiceVerbosity &) = delete;

private:
    // Mask in force before construction, written back by the destructor.
    DDS_UnsignedLong previous_;
};

using testsupport::Watchdog;

}  // namespace persistence_test
