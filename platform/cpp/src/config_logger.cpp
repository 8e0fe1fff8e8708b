// Class API of the middleware logger over VESK_Config_Logger.
#include "vesk/cpp/config_logger.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

namespace {

// The device the class installed last (null when standard error is back or the C API replaced
// it: the device's close clears it).
std::atomic<VESKConfigLoggerDevice *> g_installed{nullptr};

// Called under the logger's output lock: nothing may be logged from here, so a failure is
// written to standard error directly.
void report(const char *callback, const char *text)
{
    fprintf(stderr, "VESKConfigLoggerDevice::%s threw: %s\n", callback, text);
}

void t_write(VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *m)
{
    auto *device = static_cast<VESKConfigLoggerDevice *>(d->device_data);
    try {
        device->write(*m);
    } catch (const std::exception &e) {
        report("write", e.what());
    } catch (...) {
        report("write", "an exception that is not a std::exception");
    }
}

void t_close(VESK_Config_LoggerDevice *d)
{
    auto *device = static_cast<VESKConfigLoggerDevice *>(d->device_data);
    VESKConfigLoggerDevice *expected = device;
    g_installed.compare_exchange_strong(expected, nullptr);
    try {
        device->close();
    } catch (const std::exception &e) {
        report("close", e.what());
    } catch (...) {
        report("close", "an exception that is not a std::exception");
    }
}

} // namespace

VESKConfigLoggerDevice::VESKConfigLoggerDevice() : device_{this, t_write, t_close} {}

VESKConfigLogger *VESKConfigLogger::get_instance()
{
    static VESKConfigLogger instance(VESK_Config_Logger_get_instance());
    return instance.logger_ != nullptr ? &instance : nullptr;
}

void VESKConfigLogger::finalize_instance() { VESK_Config_Logger_finalize_instance(); }

bool VESKConfigLogger::set_verbosity(DDS_UnsignedLong verbosity)
{
    return VESK_Config_Logger_set_verbosity(logger_, verbosity);
}

DDS_UnsignedLong VESKConfigLogger::get_verbosity() { return VESK_Config_Logger_get_verbosity(logger_); }

bool VESKConfigLogger::set_verbosity_by_service(DDS_Long service_kind, DDS_UnsignedLong verbosity)
{
    return VESK_Config_Logger_set_verbosity_by_service(logger_, service_kind, verbosity);
}

DDS_UnsignedLong VESKConfigLogger::get_verbosity_by_service(DDS_Long service_kind)
{
    return VESK_Config_Logger_get_verbosity_by_service(logger_, service_kind);
}

bool VESKConfigLogger::set_output_device(VESKConfigLoggerDevice *device)
{
    // The core closes the previous device under its output lock, that is after the writes
    // running on it have ended, and calls the new one from then on.
    if (!VESK_Config_Logger_set_output_device(logger_, device != nullptr ? device->get_c_deviceI() : nullptr)) {
        return false;
    }
    g_installed.store(device);
    return true;
}

VESKConfigLoggerDevice *VESKConfigLogger::get_output_device() { return g_installed.load(); }
