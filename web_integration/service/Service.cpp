/*
 * Builds the running service in a fixed order, or carries out one API-key command, and takes
 * everything down again. The constructor runs construct(), which sets up logging, factory limits,
 * access control, the configuration and the DDS system, and registers the web server; start() then
 * initializes it. Both the destructor and a failed construction go through finalize_service, which
 * uses dds_system_ and logging_listener_ to tell how far construction came. The settings, the
 * access controller and the logger device live in property_, which the steps share.
 */
#include "service/Service.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "dds_wrapper/DataReader.hpp"
#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/civetweb/CivetWeb.hpp"
#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/cpp/dds.hpp"

namespace qel::tamsel::service {

namespace {

constexpr const char *SUBMODULE = "Service";
constexpr const char *WEB_SERVER_NAME = "CivetWebServerRegistrator";
constexpr int MAX_OBJECTS_PER_THREAD = 261120;
constexpr int INITIAL_OBJECTS_PER_THREAD = 1024;

constexpr const char *MISSING_FILE_MESSAGE = "The Access Control List file does not exist. Check the -acFile argument.";
constexpr const char *MISSING_FILE_LOG = " The Access Control List file does not exist. Check argument to -acFile: ";
constexpr const char *NO_FILE_NAMED = "Missing Access Control List file. Are you missing the -aclFile argument?";

// True for whatever stat can reach, a directory included; a failing stat, for example on a parent
// directory that cannot be searched, counts as a missing file.
bool file_exists(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

void status_line(const std::string &text)
{
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, SUBMODULE, text.c_str());
}

// Hands a controller on the file to the property (a controller set earlier stays).
void install_controller(ServiceProperty &property, const std::string &path)
{
    property.acl(std::make_unique<AccessController>(path.c_str()));
}

} // namespace

Service::Service(ServiceProperty &&property) : property_(std::move(property))
{
    // The destructor does not run when a constructor throws, so the parts already built are taken
    // down here. Completed API-key commands leave by this way too, since they end in an exception.
    try {
        construct();
    } catch (...) {
        finalize_service();
        throw;
    }
}

Service::~Service() { finalize_service(); }

void Service::construct()
{
    const std::string &acl_file = property_.acl_file();
    // A missing file is accepted when a key is to be created, because create_api_key only logs it
    // and goes on. An empty file name also passes: the commands refuse it themselves, and a
    // running service then goes without access control.
    if (!acl_file.empty() && property_.create_api_key().empty() && !file_exists(acl_file)) {
        throw Exception(INVALID_INPUT, MISSING_FILE_MESSAGE, MISSING_FILE_LOG, log_escape(acl_file), SUBMODULE);
    }
    // Command mode: one command, then the "Arguments Parsed" exception.
    if (!property_.create_api_key().empty()) {
        // The commands are tested in the order create, delete, list, and the first one present
        // ends construction. With both a description to create and a key to delete, only the
        // creation is carried out.
        create_api_key(property_.create_api_key().c_str());
        throw Exception(OK_CREATED, ARGUMENTS_PARSED, SUBMODULE);
    }
    if (!property_.delete_api_key().empty()) {
        delete_api_key(property_.delete_api_key().c_str());
        throw Exception(OK_NO_CONTENT, ARGUMENTS_PARSED, SUBMODULE);
    }
    if (property_.list_api_keys()) {
        list_api_keys();
        throw Exception(OK, ARGUMENTS_PARSED, SUBMODULE);
    }

    const std::string *document_root = property_.webserver_option("document_root");
    if (document_root == nullptr || document_root->empty()) {
        property_.webserver_option("document_root", DEFAULT_DOCUMENT_ROOT);
    }
    // The order matters from here on: the logger is installed inside this first step, before the
    // configuration files are read, and load_configuration_files has to fill participants_ before
    // initialize_dds_system receives it.
    setup_verbosity_level();
    setup_max_objects_per_thread(property_.max_objects_per_thread());
    setup_access_controller(acl_file.c_str());
    print_tamsel_version();
    load_configuration_files();
    wrapper::Application::initialize_logging_listener(property_.cfgname(), property_.param_verbosity());
    // The name is remembered only at levels 5 and 6, and a non-empty name is what makes
    // finalize_service remove the listener. At other levels that call is skipped.
    if (property_.param_verbosity() == 5 || property_.param_verbosity() == 6) {
        logging_listener_ = property_.cfgname();
    }
    // Set before the initialization, so that an exception thrown halfway through it still leads
    // finalize_service to finalize_dds_system.
    dds_system_ = true;
    wrapper::ReadProperties::set_max_wait_limit(property_.max_wait());
    wrapper::Dumrak::initialize_dds_system(participants_, property_.enable_resource_caching());
    web_servers_[WEB_SERVER_NAME] = std::make_unique<rest::civetweb::CivetWebServerRegistrator>();
    status_line("Registered '" + std::string(WEB_SERVER_NAME) + "' web server.\n");
}

// Construction only registers the servers; this step hands them property_. When one fails, those
// already initialized run on until stop() or the destructor destroys them.
void Service::start()
{
    for (auto &[name, server] : web_servers_) {
        server->initialize(property_);
        status_line("Initialized '" + std::string(name) + "' web server.\n");
    }
    status_line("Initialized all the registered web servers.\n");
}

void Service::stop() noexcept
{
    // Reads waiting for data hold server threads, which the servers' shut-down waits for.
    if (dds_system_ && !web_servers_.empty()) {
        wrapper::Dumrak::unblock_waitsets();
    }
    // Resetting the pointer destroys the server while its map entry still supplies the name for
    // the message; the entries themselves go with clear().
    for (auto &[name, server] : web_servers_) {
        server.reset();
        status_line("Finalized '" + std::string(name) + "' web server.\n");
    }
    web_servers_.clear();
    status_line("Finalized all the registered web servers.\n");
}

// The map keeps ownership, so the returned pointer is valid only until stop() or finalize_service
// destroys the server.
WebServerRegistrator *Service::web_server(const std::string &name) const
{
    const auto found = web_servers_.find(name);
    return found != web_servers_.end() ? found->second.get() : nullptr;
}

void Service::finalize_service() noexcept
{
    // The web servers are destroyed before the DDS system, so no server is left to use it while it
    // is finalized. If the flag is unset there are no servers to stop either, because construct
    // registers them after setting it. Clearing the flag makes a second run skip this part.
    if (dds_system_) {
        wrapper::Dumrak::unblock_waitsets();
        stop();
        wrapper::Dumrak::finalize_dds_system();
        dds_system_ = false;
    }
    // The listener goes after the participants that use it.
    if (!logging_listener_.empty()) {
        wrapper::Application::finalize_logging_listener(logging_listener_);
        logging_listener_.clear();
    }
    cfg_file_parser_.reset();
    // The logger goes last, after the steps above that may still log. An exception must not leave
    // this noexcept function, as that would end the process, so it is swallowed.
    try {
        property_.uninstall_logger();
    } catch (...) {
    }
}

// The property first translates its level into the two masks, and only then are they passed to the
// logger. Level 3, for example, gives 30 for the service and 2 for the middleware. Without a
// logger instance the masks are not applied, and install_logger decides whether that is an error.
void Service::setup_verbosity_level()
{
    property_.setup_verbosity_level();
    VESKConfigLogger *logger = VESKConfigLogger::get_instance();
    if (logger != nullptr) {
        logger->set_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION,
                                         static_cast<DDS_UnsignedLong>(property_.dumrak_verbosity()));
        logger->set_verbosity(static_cast<DDS_UnsignedLong>(property_.dds_verbosity()));
    }
    status_line("Set Service verbosity level " + std::to_string(property_.param_verbosity()) + "\n");
    property_.install_logger();
}

// Reads the factory's current QoS and changes only the two object limits, so the other policies
// keep their values.
void Service::setup_max_objects_per_thread(int max_objects)
{
    DDSDomainParticipantFactory *factory = DDSDomainParticipantFactory::get_instance();
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (factory == nullptr || factory->get_qos(qos) != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Failed to set DomainParticipantFactoryQos", "setup_max_objects_per_thread");
    }
    // The initial count may not exceed the maximum, hence the smaller of the two: 500 gives 500
    // and 500, while 5000 gives a maximum of 5000 and an initial 1024. Values outside the range,
    // such as 0 or 300000, fall back to 261120 and 1024.
    if (max_objects >= 1 && max_objects <= MAX_OBJECTS_PER_THREAD) {
        qos.resource_limits.max_objects_per_thread = max_objects;
        qos.resource_limits.initial_objects_per_thread =
            max_objects < INITIAL_OBJECTS_PER_THREAD ? max_objects : INITIAL_OBJECTS_PER_THREAD;
    } else {
        qos.resource_limits.max_objects_per_thread = MAX_OBJECTS_PER_THREAD;
        qos.resource_limits.initial_objects_per_thread = INITIAL_OBJECTS_PER_THREAD;
    }
    DDS_ReturnCode_t rc = factory->set_qos(qos);
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    if (rc != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Failed to set DomainParticipantFactoryQos", "setup_max_objects_per_thread");
    }
}

// The property's file name decides whether access control is on, while path only names the file to
// open; construct passes the same string for both. Without a file a DisabledAccessController is
// installed, so a controller is set either way.
void Service::setup_access_controller(const char *path)
{
    if (!property_.acl_file().empty()) {
        install_controller(property_, path);
        status_line("Setup access controller based on ACL file " + log_escape(path) + "\n");
    } else {
        property_.acl(std::make_unique<DisabledAccessController>());
        TAMSEL_LOG_WARN(&log::STATUS_sss, log::MODULE_NAME, SUBMODULE,
                        "No access control list file (-aclFile): access control is off, every request is let "
                        "through\n");
    }
}

// Unlike deletion and listing, creation treats a missing file as a message, not an error. The null
// test serves direct callers, since construct calls this only with a non-empty description.
void Service::create_api_key(const char *description)
{
    if (description == nullptr) {
        const char *text = "Missing description for API key. Did you add a descriptionto the API key you are "
                           "creating using the -createAPIKey \"<description>\" command?";
        throw Exception(INVALID_INPUT, text, text, "create_api_key");
    }
    const std::string &path = property_.acl_file();
    if (path.empty()) {
        throw Exception(INVALID_INPUT, NO_FILE_NAMED, NO_FILE_NAMED, "create_api_key");
    }
    if (!file_exists(path)) {
        TAMSEL_LOG_ERROR(&log::ANY_s, ("create_api_key: The Access Control List file " + log_escape(path) +
                                       " does not exist... Creating new database file.\n")
                                          .c_str());
    }
    install_controller(property_, path);
    const std::string key = property_.acl()->create_api_key(description);
    // The key is shown once, to the user who asked for it, and never logged.
    std::printf("%s\n", key.c_str());
    std::fflush(stdout);
    TAMSEL_LOG_ERROR(&log::ANY_s, ("Created API key \"" + api_key_fingerprint(api_key_digest(key)) + "\"\n").c_str());
}

// The file must exist, as there is nothing to delete otherwise. The digest is resolved before the
// deletion, while the row can still be found, because the closing message needs it.
void Service::delete_api_key(const char *key)
{
    if (key == nullptr) {
        const char *text = "Missing API Key. Did you specify a key in the -deleteAPIKey <api_key> command?";
        throw Exception(INVALID_INPUT, text, text, "delete_api_key");
    }
    const std::string &path = property_.acl_file();
    if (path.empty()) {
        throw Exception(INVALID_INPUT, NO_FILE_NAMED, NO_FILE_NAMED, "delete_api_key");
    }
    if (!file_exists(path)) {
        throw Exception(INVALID_INPUT, MISSING_FILE_MESSAGE, MISSING_FILE_LOG, log_escape(path), "delete_api_key");
    }
    install_controller(property_, path);
    // The log names the deleted row by its fingerprint, whether a key, a digest or a
    // fingerprint designated it.
    std::string digest = property_.acl()->database().resolve_digest(key);
    property_.acl()->delete_api_key(key);
    TAMSEL_LOG_ERROR(&log::ANY_s, ("Deleted API Key \"" + api_key_fingerprint(digest) + "\"\n").c_str());
}

void Service::list_api_keys()
{
    const std::string &path = property_.acl_file();
    if (path.empty()) {
        throw Exception(INVALID_INPUT, NO_FILE_NAMED, std::string(" ") + NO_FILE_NAMED, "list_api_keys");
    }
    if (!file_exists(path)) {
        throw Exception(INVALID_INPUT, MISSING_FILE_MESSAGE, MISSING_FILE_LOG, log_escape(path), "list_api_keys");
    }
    install_controller(property_, path);
    ACLMap keys;
    property_.acl()->get_api_keys(keys);
    // The widths 40 and 19 are minimums that align the text to the right; longer text is not cut
    // and shifts the columns after it. With no keys, only this header is printed.
    std::printf("%*s | %*s | %s\n", 40, "API Key", 19, "Creation Date", "Description");
    // The rows hold fingerprints, no secret: they go to standard output with the header.
    for (const auto &entry : keys) {
        std::printf("%*s | %*s | %s\n", 40, api_key_fingerprint(entry.first).c_str(), 19,
                    log_escape(entry.second.creation_date).c_str(), log_escape(entry.second.description).c_str());
    }
    std::fflush(stdout);
}

void Service::load_configuration_files()
{
    // The old parser is destroyed before the new one is built. Assigning directly would construct
    // the new one, which registers its definition and class with the factory, while the old
    // registrations were still in place.
    cfg_file_parser_.reset();
    cfg_file_parser_ = std::make_unique<CfgFileParser>();
    const std::string &file = property_.cfgfile();
    if (!file.empty()) {
        // Loaded after the default files, so a configuration of the same name in this file
        // replaces theirs in the map.
        cfg_file_parser_->load_url_profile(file);
        status_line("Loaded " + log_escape(file) + "\n");
    }
    ConfigurationMap configurations;
    cfg_file_parser_->get_configurations(configurations);
    const std::string &name = property_.cfgname();
    // Tested only after loading, so that the configurations the user can choose from can be
    // printed with the message.
    if (name.empty()) {
        TAMSEL_LOG_ERROR(&log::ANY_s, " The configuration name is required. Use '-cfgName <name>' to specify a "
                                      "configuration name.\n");
        cfg_file_parser_->print_configurations();
        throw Exception(INVALID_INPUT, "", "load_configuration_files");
    }
    auto found = configurations.find(name);
    if (found == configurations.end()) {
        TAMSEL_LOG_ERROR(&log::ANY_s, ("load_configuration_files: The configuration '" + log_escape(name) +
                                       "' was not found\n")
                                          .c_str());
        cfg_file_parser_->print_configurations();
        if (file.empty()) {
            TAMSEL_LOG_ERROR(&log::ANY_s, " Use -cfgFile to specify your own configuration file\n");
        }
        throw Exception(INVALID_INPUT, "Invalid configuration name", "load_configuration_files");
    }
    // Copied, because the map is local and ends with this method.
    participants_ = found->second;
    status_line("Loading '" + log_escape(name) + "' configuration...\n");
}

void Service::print_tamsel_version()
{
    std::printf("%s %s\n", SERVICE_DISPLAY_NAME, SERVICE_VERSION);
    std::fflush(stdout);
}

} // namespace qel::tamsel::service

namespace qel::tamsel {

// When the Service constructor throws, new releases the memory and the exception reaches the
// caller, so a completed API-key command never yields an object of this class.
WebIntegrationServiceImpl::WebIntegrationServiceImpl(ServiceProperty &&property)
    : service_(new service::Service(std::move(property)))
{
}

WebIntegrationServiceImpl::~WebIntegrationServiceImpl() { delete service_; }

} // namespace qel::tamsel
