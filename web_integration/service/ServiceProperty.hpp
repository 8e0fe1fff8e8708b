// The start-up record of the web integration service: what the launcher read from its command
// line, the verbosity split into the service's mask and the middleware's verbosity, and the two
// objects that outlive everything else in the service (access controller, logger device).
#ifndef QEL_TAMSEL_SERVICE_PROPERTY_HPP
#define QEL_TAMSEL_SERVICE_PROPERTY_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "log/LoggerDevice.hpp"
#include "service/AccessController.hpp"
#include "utils/Export.hpp"

namespace qel::tamsel {

class TAMSEL_API ServiceProperty {
public:
    ServiceProperty();
    ~ServiceProperty();
    ServiceProperty(ServiceProperty &&other) noexcept;
    ServiceProperty &operator=(ServiceProperty &&other) noexcept;
    ServiceProperty(const ServiceProperty &) = delete;
    ServiceProperty &operator=(const ServiceProperty &) = delete;

    ServiceProperty &cfgfile(const std::string &value) { cfgfile_ = value; return *this; }
    const std::string &cfgfile() const { return cfgfile_; }
    ServiceProperty &cfgname(const std::string &value) { cfgname_ = value; return *this; }
    const std::string &cfgname() const { return cfgname_; }
    ServiceProperty &acl_file(const std::string &value) { acl_file_ = value; return *this; }
    const std::string &acl_file() const { return acl_file_; }
    ServiceProperty &create_api_key(const std::string &value) { create_api_key_ = value; return *this; }
    const std::string &create_api_key() const { return create_api_key_; }
    ServiceProperty &delete_api_key(const std::string &value) { delete_api_key_ = value; return *this; }
    const std::string &delete_api_key() const { return delete_api_key_; }
    ServiceProperty &list_api_keys(bool value) { list_api_keys_ = value; return *this; }
    bool list_api_keys() const { return list_api_keys_; }
    ServiceProperty &enable_websockets(bool value) { websockets_ = value; return *this; }
    bool enable_websockets() const { return websockets_; }
    ServiceProperty &enable_builtin_topics(bool value) { builtin_topics_ = value; return *this; }
    bool enable_builtin_topics() const { return builtin_topics_; }
    ServiceProperty &enable_resource_caching(bool value) { resource_caching_ = value; return *this; }
    bool enable_resource_caching() const { return resource_caching_; }
    ServiceProperty &use_custom_logger(bool value) { use_custom_logger_ = value; return *this; }
    bool use_custom_logger() const { return use_custom_logger_; }
    ServiceProperty &max_objects_per_thread(int value) { max_objects_per_thread_ = value; return *this; }
    int max_objects_per_thread() const { return max_objects_per_thread_; }
    ServiceProperty &param_verbosity(int value) { verbosity_ = value; return *this; }
    int param_verbosity() const { return verbosity_; }
    int dumrak_verbosity() const { return dumrak_verbosity_; }
    int dds_verbosity() const { return dds_verbosity_; }

    // Largest request body accepted (bytes); a longer declared body is refused with 413 before
    // anything is read or allocated.
    static constexpr std::size_t DEFAULT_MAX_BODY_SIZE = 16u * 1024u * 1024u;
    ServiceProperty &max_body_size(std::size_t value) { max_body_size_ = value; return *this; }
    std::size_t max_body_size() const { return max_body_size_; }

    // Longest wait for data a read may ask for (seconds): a waiting read holds a server thread.
    static constexpr double DEFAULT_MAX_WAIT = 60.0;
    ServiceProperty &max_wait(double seconds) { max_wait_ = seconds; return *this; }
    double max_wait() const { return max_wait_; }

    // Most websocket endpoints the service creates (each one a civetweb handler path).
    static constexpr std::size_t DEFAULT_MAX_WEBSOCKET_ENDPOINTS = 64;
    ServiceProperty &max_websocket_endpoints(std::size_t value) { max_websocket_endpoints_ = value; return *this; }
    std::size_t max_websocket_endpoints() const { return max_websocket_endpoints_; }
    // Largest websocket text message accepted (bytes); a longer one closes its session (1009).
    static constexpr std::size_t DEFAULT_MAX_WEBSOCKET_MESSAGE_SIZE = 1024u * 1024u;
    ServiceProperty &max_websocket_message_size(std::size_t value) { max_websocket_message_size_ = value; return *this; }
    std::size_t max_websocket_message_size() const { return max_websocket_message_size_; }

    // Most bytes waiting to be written to one websocket session behind the frame being written;
    // a session whose client falls further behind is closed (1008).
    static constexpr std::size_t DEFAULT_MAX_WEBSOCKET_SEND_QUEUE_SIZE = 16u * 1024u * 1024u;
    ServiceProperty &max_websocket_send_queue_size(std::size_t value)
    {
        max_websocket_send_queue_size_ = value;
        return *this;
    }
    std::size_t max_websocket_send_queue_size() const { return max_websocket_send_queue_size_; }
    // Longest time one websocket frame may take to write (seconds); a session whose write takes
    // longer, or fails, is closed (1011). A write waiting for a client that reads nothing also
    // ends after civetweb's "request_timeout_ms".
    static constexpr double DEFAULT_WEBSOCKET_SEND_TIMEOUT = 10.0;
    ServiceProperty &websocket_send_timeout(double seconds) { websocket_send_timeout_ = seconds; return *this; }
    double websocket_send_timeout() const { return websocket_send_timeout_; }

    // Appends a key and its value to the web-server options.
    ServiceProperty &webserver_option(const std::string &key, const std::string &value);
    // The value following the first key equal to `key` (keys sit at even positions), or null.
    const std::string *webserver_option(const std::string &key) const;
    const std::vector<std::string> &webserver_options() const { return webserver_options_; }

    // Takes the controller when none is set yet; otherwise logs an error and leaves it with the
    // caller.
    ServiceProperty &acl(std::unique_ptr<AccessController> &&controller);
    AccessController *acl() const { return acl_.get(); }

    // Derives the service mask and the middleware verbosity from the stored level or from `level`.
    void setup_verbosity_level();
    void setup_verbosity_level(int level);

    // Creates the logger device (installed in the middleware logger with the custom logger, kept
    // uninstalled otherwise) and removes it again.
    void install_logger();
    void uninstall_logger();
    LoggerDevice *logger_device() const { return logger_device_.get(); }

private:
    bool list_api_keys_ = false;
    bool resource_caching_ = false;
    bool builtin_topics_ = false;
    double max_wait_ = DEFAULT_MAX_WAIT;
    bool websockets_ = false;
    std::string cfgfile_;
    std::string cfgname_;
    std::string acl_file_;
    std::string create_api_key_;
    std::string delete_api_key_;
    int verbosity_ = 1;
    int dds_verbosity_ = 2;
    int dumrak_verbosity_ = 2;
    int max_objects_per_thread_ = 0;
    std::vector<std::string> webserver_options_;
    std::size_t max_body_size_ = DEFAULT_MAX_BODY_SIZE;
    std::size_t max_websocket_endpoints_ = DEFAULT_MAX_WEBSOCKET_ENDPOINTS;
    std::size_t max_websocket_message_size_ = DEFAULT_MAX_WEBSOCKET_MESSAGE_SIZE;
    std::size_t max_websocket_send_queue_size_ = DEFAULT_MAX_WEBSOCKET_SEND_QUEUE_SIZE;
    double websocket_send_timeout_ = DEFAULT_WEBSOCKET_SEND_TIMEOUT;
    bool use_custom_logger_ = true;
    std::unique_ptr<LoggerDevice> logger_device_;
    std::unique_ptr<AccessController> acl_;
};

} // namespace qel::tamsel

#endif
