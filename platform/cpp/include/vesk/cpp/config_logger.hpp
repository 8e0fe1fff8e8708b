// Class API of the middleware logger (over VESK_Config_Logger in vesk/core/log.h): verbosity,
// and an output device that receives every written line instead of standard error.
#pragma once

#include "vesk/core/log.h"

#ifndef VESKCPP_API
#define VESKCPP_API __attribute__((visibility("default")))
#endif

// A device is called from whatever thread logs. The logger calls one device at a time and
// replaces or closes it only after running writes have ended. An exception thrown by write or
// close is caught and reported on standard error. The device is not owned by the logger: it
// must stay alive while installed (set_output_device(nullptr) or finalize_instance end that).
class VESKCPP_API VESKConfigLoggerDevice {
public:
    VESKConfigLoggerDevice();
    virtual ~VESKConfigLoggerDevice() = default;
    VESKConfigLoggerDevice(const VESKConfigLoggerDevice &) = delete;
    VESKConfigLoggerDevice &operator=(const VESKConfigLoggerDevice &) = delete;

    // One formatted line (message.text, with its level, module and message code).
    virtual void write(const VESK_Config_LogMessage &message) = 0;
    // Called when the logger stops using the device.
    virtual void close() {}

    VESK_Config_LoggerDevice *get_c_deviceI() { return &device_; }

private:
    VESK_Config_LoggerDevice device_;
};

class VESKCPP_API VESKConfigLogger {
public:
    // The process's logger (null when the core cannot give it).
    static VESKConfigLogger *get_instance();
    // Closes the installed device (its close is called) and restores standard error; the
    // masks are kept.
    static void finalize_instance();
    VESK_Config_Logger *get_c_loggerI() const { return logger_; }

    // Verbosity of the middleware's modules: a mask (SILENT 0, ERROR 3, WARN 7, LOCAL 15,
    // REMOTE 31, ALL 63).
    bool set_verbosity(DDS_UnsignedLong verbosity);
    DDS_UnsignedLong get_verbosity();
    // The same for the modules of one service kind (7: web integration).
    bool set_verbosity_by_service(DDS_Long service_kind, DDS_UnsignedLong verbosity);
    DDS_UnsignedLong get_verbosity_by_service(DDS_Long service_kind);
    // Installs the device (null restores standard error); the previous device is closed.
    bool set_output_device(VESKConfigLoggerDevice *device);
    VESKConfigLoggerDevice *get_output_device();

private:
    explicit VESKConfigLogger(VESK_Config_Logger *l) : logger_(l) {}
    VESK_Config_Logger *logger_;
};
