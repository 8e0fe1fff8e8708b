// The service's output device of the middleware logger: every line goes to standard error and,
// on a thread that switched capturing on, also into that thread's capture buffer (2048
// characters at most), which a failing request returns to its client.
#ifndef QEL_TAMSEL_LOGGER_DEVICE_HPP
#define QEL_TAMSEL_LOGGER_DEVICE_HPP

#include <cstddef>

#include "utils/Export.hpp"
#include "vesk/core/collections.h"
#include "vesk/core/thread.h"
#include "vesk/cpp/config_logger.hpp"

namespace qel::tamsel {

class TAMSEL_API LoggerDevice : public VESKConfigLoggerDevice {
public:
    // Characters a capture buffer holds (without the terminator).
    static constexpr std::size_t CAPTURE_LENGTH = 2048;

    LoggerDevice();
    ~LoggerDevice() override;

    void write(const VESK_Config_LogMessage &message) override;

    // Gives the calling thread an empty capture buffer; false when none is available.
    bool enable_string_output_for_thread();
    // Returns the calling thread's buffer; false when it had none.
    bool disable_string_output_for_thread();
    // What the calling thread captured so far, or null when it is not capturing.
    static const char *thread_string_output();

private:
    REDAFastBufferPool *fast_buffer_pool_ = nullptr;
};

// A device that is never installed: the middleware keeps its own output and nothing is captured.
class TAMSEL_API DisabledLoggerDevice : public LoggerDevice {
public:
    DisabledLoggerDevice() = default;
    ~DisabledLoggerDevice() override;
};

} // namespace qel::tamsel

#endif
