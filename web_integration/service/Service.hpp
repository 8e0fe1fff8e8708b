// The web integration service object: logging, the participant factory's object limits and the
// access control of a running service, or one API-key command (create, delete, list) that ends
// construction with the "Arguments Parsed" exception.
#ifndef QEL_TAMSEL_SERVICE_HPP
#define QEL_TAMSEL_SERVICE_HPP

#include <map>
#include <memory>
#include <string>

#include "rest_api/Rest.hpp"
#include "service/CfgFileParser.hpp"
#include "service/ServiceProperty.hpp"
#include "utils/Export.hpp"

namespace qel::tamsel {

constexpr const char *SERVICE_DISPLAY_NAME = "QEL Web Integration Service";
constexpr const char *SERVICE_VERSION = "7.7.0.0";
// The document root given to the web server when the options name none: the service's manual
// in the installation's documentation directory.
constexpr const char *DEFAULT_DOCUMENT_ROOT = "../doc/manuals/web_integration_service";
// The message of the exception that ends a completed API-key command.
constexpr const char *ARGUMENTS_PARSED = "Arguments Parsed";

namespace service {

class TAMSEL_API Service {
public:
    explicit Service(ServiceProperty &&property);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Initializes every registered web server (in name order); a failure propagates and the
    // servers initialized before stay running.
    void start();
    // Finalizes and forgets every registered web server; a later start starts nothing.
    void stop() noexcept;
    // The registered web server of that name, or null.
    WebServerRegistrator *web_server(const std::string &name) const;

    // Orderly shut-down of what is present; never throws and may run more than once.
    void finalize_service() noexcept;

    void setup_verbosity_level();
    void setup_max_objects_per_thread(int max_objects);
    void setup_access_controller(const char *path);

    // The API-key commands: the new key is printed once on standard output; listings print the
    // header and one row per key (fingerprint, creation date, description).
    void create_api_key(const char *description);
    void delete_api_key(const char *key);
    void list_api_keys();

    void print_tamsel_version();
    // Loads the default files and the property's file, and selects the property's configuration.
    void load_configuration_files();

    const ParticipantList &participants() const { return participants_; }

    const ServiceProperty &property() const { return property_; }
    ServiceProperty &property() { return property_; }

private:
    void construct();

    std::unique_ptr<CfgFileParser> cfg_file_parser_;
    std::map<std::string, std::unique_ptr<WebServerRegistrator>> web_servers_;
    ParticipantList participants_;
    bool dds_system_ = false;
    // The configuration name under which this service registered the logging listener.
    std::string logging_listener_;
    ServiceProperty property_;
};

} // namespace service

class TAMSEL_API WebIntegrationServiceImpl {
public:
    explicit WebIntegrationServiceImpl(ServiceProperty &&property);
    ~WebIntegrationServiceImpl();
    WebIntegrationServiceImpl(const WebIntegrationServiceImpl &) = delete;
    WebIntegrationServiceImpl &operator=(const WebIntegrationServiceImpl &) = delete;

    void start() { service_->start(); }
    void stop() { service_->stop(); }
    service::Service &service() { return *service_; }

private:
    service::Service *service_;
};

} // namespace qel::tamsel

#endif
