/*
 * Keeps the service's settings together with the two objects that depend on them, the access
 * controller and the logger device, in a record that can be moved but has one owner. Service takes
 * the record over, has the verbosity level translated into masks, and then calls install_logger;
 * uninstall_logger undoes that at shut-down. The order in which devices are swapped and deleted
 * keeps the logger from holding a pointer to a deleted one.
 */
#include "service/ServiceProperty.hpp"

#include "utils/Exception.hpp"
#include "utils/Log.hpp"

namespace qel::tamsel {

ServiceProperty::ServiceProperty() = default;

ServiceProperty::~ServiceProperty()
{
    // The access controller goes first, then the logger device.
    acl_.reset();
    logger_device_.reset();
}

ServiceProperty::ServiceProperty(ServiceProperty &&other) noexcept { *this = std::move(other); }

// Each field is moved by hand, so a field added to the class has to be added here too, or a move
// loses its value. The logger device changes owner but not address, so a pointer already given to
// the logger stays valid.
ServiceProperty &ServiceProperty::operator=(ServiceProperty &&other) noexcept
{
    if (this == &other) {
        return *this;
    }
    list_api_keys_ = other.list_api_keys_;
    resource_caching_ = other.resource_caching_;
    builtin_topics_ = other.builtin_topics_;
    websockets_ = other.websockets_;
    cfgfile_ = std::move(other.cfgfile_);
    cfgname_ = std::move(other.cfgname_);
    acl_file_ = std::move(other.acl_file_);
    create_api_key_ = std::move(other.create_api_key_);
    delete_api_key_ = std::move(other.delete_api_key_);
    verbosity_ = other.verbosity_;
    dds_verbosity_ = other.dds_verbosity_;
    dumrak_verbosity_ = other.dumrak_verbosity_;
    max_objects_per_thread_ = other.max_objects_per_thread_;
    webserver_options_ = std::move(other.webserver_options_);
    max_body_size_ = other.max_body_size_;
    max_websocket_endpoints_ = other.max_websocket_endpoints_;
    max_websocket_message_size_ = other.max_websocket_message_size_;
    max_websocket_send_queue_size_ = other.max_websocket_send_queue_size_;
    websocket_send_timeout_ = other.websocket_send_timeout_;
    max_wait_ = other.max_wait_;
    use_custom_logger_ = other.use_custom_logger_;
    acl_ = std::move(other.acl_);
    logger_device_ = std::move(other.logger_device_);
    // The moved-from record is left empty.
    other.cfgfile_.clear();
    other.cfgname_.clear();
    other.acl_file_.clear();
    other.create_api_key_.clear();
    other.delete_api_key_.clear();
    other.webserver_options_.clear();
    return *this;
}

ServiceProperty &ServiceProperty::webserver_option(const std::string &key, const std::string &value)
{
    // Keys and values alternate in one flat list, so both must be appended together; the lookup
    // relies on keys standing at even positions.
    webserver_options_.push_back(key);
    webserver_options_.push_back(value);
    return *this;
}

const std::string *ServiceProperty::webserver_option(const std::string &key) const
{
    // The first matching key wins, and the bound i + 1 also covers an empty list. The result
    // points into the list, so a later append may invalidate it.
    for (std::size_t i = 0; i + 1 < webserver_options_.size(); i += 2) {
        if (webserver_options_[i] == key) {
            return &webserver_options_[i + 1];
        }
    }
    return nullptr;
}

ServiceProperty &ServiceProperty::acl(std::unique_ptr<AccessController> &&controller)
{
    // The first controller stays for the life of the record. A refused one is not moved from, so
    // it remains with the caller.
    if (acl_) {
        TAMSEL_LOG_ERROR(&log::ANY_s, " This function cannot be called twice. ");
        return *this;
    }
    acl_ = std::move(controller);
    return *this;
}

void ServiceProperty::setup_verbosity_level() { setup_verbosity_level(verbosity_); }

void ServiceProperty::setup_verbosity_level(int level)
{
    // Both tables are indexed by the level. Levels 3 and 4 share the service mask 30 and differ
    // only in the middleware's, 2 against 6. A level outside 0 to 6 is treated like level 1.
    static const int kServiceMask[] = {0, 2, 6, 30, 30, 158, 222};
    static const int kMiddleware[] = {0, 2, 2, 2, 6, 6, 30};
    if (level >= 0 && level <= 6) {
        dumrak_verbosity_ = kServiceMask[level];
        dds_verbosity_ = kMiddleware[level];
    } else {
        dumrak_verbosity_ = 2;
        dds_verbosity_ = 2;
    }
}

void ServiceProperty::install_logger()
{
    if (use_custom_logger_) {
        // The new device is installed before the previous one is deleted: the logger never
        // writes to a deleted device.
        std::unique_ptr<LoggerDevice> device = std::make_unique<LoggerDevice>();
        VESKConfigLogger *logger = VESKConfigLogger::get_instance();
        bool installed = logger != nullptr && logger->set_output_device(device.get());
        // The assignment below deletes the previous device, so when the new one was refused the
        // logger is first detached from the old one.
        if (!installed && logger != nullptr && logger_device_) {
            logger->set_output_device(nullptr);
        }
        logger_device_ = std::move(device);
        if (!installed) {
            throw Exception(DDS_ERROR, "Error setting the VESKConfigLogger output device", "install_logger");
        }
        TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "Service", "Installed Tamsel's custom logger device\n");
    } else {
        logger_device_ = std::make_unique<DisabledLoggerDevice>();
    }
}

void ServiceProperty::uninstall_logger()
{
    // No device means nothing was installed or it is already gone, which makes repeated calls
    // harmless.
    if (!logger_device_) {
        return;
    }
    if (use_custom_logger_) {
        TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, "Service", "Uninstalling Tamsel's custom logger device\n");
    }
    // The logger instance is finalized before its device is deleted, so it cannot write to a
    // device that no longer exists.
    VESKConfigLogger::finalize_instance();
    logger_device_.reset();
}

} // namespace qel::tamsel
