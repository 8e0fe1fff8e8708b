/*
 * Runs the collector as a configured instance of the routing engine. Construction loads the XML,
 * finds the requested service, translates it into the engine's own XML and creates the engine from
 * that text. The first start() attaches the processors, the exporters and last the monitoring
 * adapter, then starts the engine; later starts reuse them. A monitoring forwarder handed to the
 * service opens the HTTP control server, and its release closes it. Plug-ins share the type map,
 * resource map and log registry, so these must outlive the engine. ServiceImpl wraps the service
 * and keeps the shutdown forwarder alive for it.
 */
#include "qel/monitoring/collector/service/Service.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "qel/monitoring/collector/Log.hpp"
#include "qel/monitoring/collector/http/RestHandlers.hpp"
#include "qel/monitoring/collector/utils/Metric.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/version.h"
#include "vesk/cpp2/config.hpp"
#include "vesk/cpp2/domain.hpp"
#include "vesk/cpp2/qos_provider.hpp"
#include "vesk/xml/log_templates.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::monitoring::collector::service {

using qel::rodidave::ServiceException;

// At namespace scope because the engine is given its address in Globals; the startup log line
// reads the product name from it too.
const QEL_RoutingServiceProductInfo COLLECTOR_PRODUCT_INFO = {"kalvic", nullptr, "QEL Monitoring Collector",
                                                              "monitoring collector", "QEL_Monitoring_Collector"};

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a non-ASCII byte can have.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Matches anywhere in the name and in any case: "Tls.Private_Key" is lowered to "tls.private_key"
// and counts as secret.
bool secret_name(const std::string &name)
{
    const std::string n = lower(name);
    return n.find("password") != std::string::npos || n.find("secret") != std::string::npos ||
           n.find("private_key") != std::string::npos;
}

}  // namespace

// Copies each inline QoS library, in order, into one <dds> document and returns it as a single
// string. No configuration or no library gives an empty vector, so callers can test empty()
// instead of looking inside the XML.
std::vector<std::string> extract_qos_libraries(const char *configuration)
{
    static const std::string open = "<qos_library name=";
    static const std::string close = "</qos_library>";
    if (configuration == nullptr) {
        return {};  // no configuration text: no inline QoS
    }
    const std::string text(configuration);
    std::size_t start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    std::string out = "<dds>";
    while (start != std::string::npos) {
        // An empty library is written as one element, "<qos_library name=\"...\"/>".
        const std::size_t tag_end = text.find('>', start);
        // A '/' just before the '>' means that the element has no closing tag. Searching for one
        // would run on to the end of the next library and copy that library twice.
        if (tag_end != std::string::npos && text[tag_end - 1] == '/') {
            out.append(text, start, tag_end + 1 - start);
            start = text.find(open, tag_end + 1);
            continue;
        }
        // Everything up to and including the closing tag is copied, so profiles nested in the
        // library come along unchanged.
        const std::size_t end = text.find(close, start);
        if (end == std::string::npos) {
            throw ServiceException("extract_qos_libraries", QEL_LOG_ANY_FAILURE_s,
                                   "no matching </qos_library> closing tag for inline QoS");
        }
        out.append(text, start, end + close.size() - start);
        start = text.find(open, end + close.size());
    }
    out += "</dds>";
    return {out};
}

// Works on a copy and replaces the value that follows a secret-looking name with four asterisks.
// For example, <name>db.password</name><value>abc</value> becomes
// <name>db.password</name><value>****</value>. Other text is left as it was.
std::string mask_secret_properties(const std::string &xml)
{
    std::string out = xml;
    std::size_t position = 0;
    while ((position = out.find("<name>", position)) != std::string::npos) {
        const std::size_t name_end = out.find("</name>", position);
        if (name_end == std::string::npos) {
            break;
        }
        // 6 is the length of "<name>"; below, 7 is the length of "</name>" and of "<value>".
        const std::string name = out.substr(position + 6, name_end - position - 6);
        position = name_end + 7;
        if (!secret_name(name)) {
            continue;
        }
        // The value belongs to the same element: look no further than its end.
        const std::size_t element_end = out.find("</element>", position);
        const std::size_t value = out.find("<value>", position);
        // A secret name whose element has no value must not cause the value of the next element to
        // be masked.
        if (value == std::string::npos || (element_end != std::string::npos && value > element_end)) {
            continue;
        }
        const std::size_t value_end = out.find("</value>", value);
        if (value_end == std::string::npos) {
            break;
        }
        out.replace(value + 7, value_end - value - 7, "****");
        // Resume just after the four asterisks. The offsets come from the edited text, so a value
        // longer or shorter than the mask does not shift the search.
        position = value + 7 + 4;
    }
    return out;
}

// Brings up the engine's process-wide state first, then registers the product information and the
// type lookup, and then the XML support. The destructor takes the two down in reverse order.
Service::Globals::Globals()
{
    if (!QEL_RoutingService_initialize_globalsI()) {
        throw ServiceException("initialize_globals", QEL_LOG_INIT_FAILURE_s, "routing service globals");
    }
    QEL_RoutingService_reset_product_info();
    QEL_RoutingService_set_product_info(&COLLECTOR_PRODUCT_INFO);
    QEL_RoutingService_set_type_provider_function(&Service::lookup_monitoring_topic_type);
    try {
        config::XmlSupport::initialize_globals();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the engine's globals are
        // released here before the exception goes on.
        QEL_RoutingService_finalize_globalsI();
        throw;
    }
}

Service::Globals::~Globals()
{
    config::XmlSupport::finalize_globals();
    // A destructor must not throw, so a failure is just logged.
    if (!QEL_RoutingService_finalize_globalsI()) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "finalize_globals", QEL_LOG_DESTRUCTION_FAILURE_s,
                          "routing service globals");
    }
}

// Callback registered with the engine in Globals: maps the name of a monitoring topic to its type
// code. The comparison is exact, and null is returned for a null or unknown name.
DDS_TypeCode *Service::lookup_monitoring_topic_type(const char *stream_name)
{
    if (stream_name == nullptr) {
        return nullptr;
    }
    if (std::strcmp(stream_name, "DCPSEventStatusMonitoring") == 0) {
        return DDS_Monitoring_Event_get_typecode();
    }
    if (std::strcmp(stream_name, "DCPSPeriodicStatusMonitoring") == 0) {
        return DDS_Monitoring_Periodic_get_typecode();
    }
    if (std::strcmp(stream_name, "DCPSLoggingStatusMonitoring") == 0) {
        return DDS_Monitoring_Logging_get_typecode();
    }
    return nullptr;
}

// Writes one line that describes the running process. Both the WARN and the LOCAL bit must be set
// for it to appear.
void Service::log_runtime_property() const
{
    const DDS_UnsignedLong verbosity = qel::routing::log::LogConfig::instance().verbosity();
    if ((verbosity & QEL_LOG_BIT_WARN) == 0) {
        return;
    }
    char user[256] = "";
    char host[256] = "";
    const char *target = "x64Linux";
    // An effective user without a passwd entry is possible, for instance in a container; the name
    // then stays empty.
    if (const passwd *pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
        std::snprintf(user, sizeof user, "%s", pw->pw_name);
    }
    if (gethostname(host, sizeof host) != 0) {
        host[0] = '\0';
    }
    // gethostname need not terminate a name that it had to truncate.
    host[sizeof host - 1] = '\0';
    if ((verbosity & QEL_LOG_BIT_LOCAL) == 0) {
        return;
    }
    const DDS_ProductVersion_t version = qel::config::product_version();
    char version_text[64];
    if (DDS_ProductVersion_to_string(&version, version_text, sizeof version_text) == nullptr) {
        throw dds::core::Error("Failed to convert ProductVersion to string");
    }
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_LOCAL, "log_runtime_property", QEL_SERVICE_LOG_RUNTIME_PROPERTY_ssssssssL,
                      COLLECTOR_PRODUCT_INFO.product_name, version_text, property_.cfg_name.c_str(),
                      property_.application_name.c_str(), target, qel::config::c_build_number, user, host,
                      static_cast<unsigned long long>(getpid()));
}

// Each step needs the one before: files are loaded, the service element is looked up and parsed,
// the engine XML is generated from it, and the engine is created. A throw at any point unwinds the
// members built so far, but ~Service does not run.
Service::Service(const ServiceProperty &property, const QEL_RoutingServiceRemoteShutdownHook *shutdown_hook,
                 bool keep_factory_qos)
    : property_(property),
      keep_factory_qos_(keep_factory_qos),
      xml_support_(property),
      resource_map_(&type_map_),
      log_registry_(resource_map_)
{
    log_runtime_property();
    // The default files are loaded before the user's file, and both before the root is tested, so
    // one source is enough to pass that test.
    if (!property_.skip_default_files) {
        xml_support_.load_default_files();
    }
    if (!property_.cfg_file.empty()) {
        xml_support_.parse_file(property_.cfg_file);
    }
    if (xml_support_.xml_root() == nullptr) {
        throw ServiceException("Service", QEL_LOG_ANY_s,
                               "No configurations loaded. See section 'How to Load the XML Configuration' in the "
                               "User's Manual");
    }
    QELXMLUTILSObject *element = config::XmlSupport::look_up_service(xml_support_.xml_root(), property_.cfg_name);
    if (element == nullptr) {
        const std::string tag = config::XmlSupport::entity_tag_name(config::EntityKind::COLLECTOR_SERVICE);
        throw ServiceException("Service", QELXMLUTILS_LOG_PARSER_ENTITY_WITH_TAG_NOT_PRESENT_ss,
                               property_.cfg_name, tag);
    }
    xml_service_.node = element;
    xml_service_.parse();
    // The default is filled in before the engine property takes c_str() below, since assigning the
    // string later could invalidate that pointer.
    if (property_.application_name.empty()) {
        property_.application_name = property_.cfg_name;
    }

    const std::shared_ptr<QELXMLUTILSObject> generated = xml_support_.transform_to_vozuvi_xml();
    const std::shared_ptr<char> text = config::XmlSupport::convert_xml_to_string(generated.get());
    // The array borrows the text; `text` and `strings` live until the constructor ends, well past
    // the creation call that reads them.
    const char *strings[] = {text.get()};
    QEL_RoutingServiceProperty engine_property{};
    engine_property.cfg_strings = strings;
    engine_property.cfg_strings_count = 1;
    engine_property.service_name = const_cast<char *>(property_.cfg_name.c_str());
    engine_property.application_name = const_cast<char *>(property_.application_name.c_str());
    engine_property.service_verbosity = -1;
    engine_property.dds_verbosity = -1;
    engine_property.domain_id_base = property_.domain_id_base;
    engine_property.skip_default_files = property_.skip_default_files ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    engine_property.user_environment.owns_values = DDS_BOOLEAN_TRUE;
    QEL_RoutingServiceDescription description{};
    description.property = &engine_property;
    description.service_kind = QEL_ROUTING_SERVICE_KIND_NO_SERVICE;
    QEL_RoutingService *native = QEL_RoutingService_new_from_description(&description);
    if (native == nullptr) {
        throw ServiceException("Service", QEL_LOG_CREATION_FAILURE_s, "native vozuvi");
    }
    // Until the wrapper exists nothing else owns the native engine, so a failure here has to
    // delete it.
    try {
        routing_service_ = std::make_shared<qel::routing::RoutingServiceImpl>(native);
    } catch (...) {
        QEL_RoutingService_delete(native);
        throw;
    }
    if (shutdown_hook != nullptr) {
        // The engine is given the address of the member, not of the caller's structure, so the
        // caller's hook need not outlive this call.
        shutdown_hook_ = *shutdown_hook;
        if (!QEL_RoutingService_set_remote_shutdown_hook(native, &shutdown_hook_)) {
            throw ServiceException("Service", QEL_LOG_ANY_FAILURE_s, "install shutdown hook");
        }
    }
}

Service::~Service()
{
    // An exception that left a destructor would end the process, so each kind is caught and
    // logged, and teardown continues.
    try {
        if (!routing_service_->stop()) {
            throw dds::core::Error("failed to stop RoutingService");
        }
    } catch (const ServiceException &e) {
        qel::rodidave::log::log_service_exception(qel::routing::log::LogConfig::instance().verbosity(), e,
                                                  "~Service");
    } catch (const std::exception &e) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "~Service", QEL_LOG_ANY_s, e.what());
    } catch (...) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_EXCEPTION, "~Service", QEL_LOG_UNEXPECTED_EXCEPTION);
    }
    // Must happen before the members go: the server may hold a WebSocket handler that belongs to
    // an adapter attached to the engine.
    http::close_server(control_server_);
    // The members go in reverse order: the engine with its plug-ins first, then the registries
    // they used, the configuration, and the globals last.
}

// True when at least one exporter takes logs: DDS with logs enabled, Loki, or OTLP with an HTTP
// log client. start() then creates the log processor and tells the monitoring adapter about it.
bool Service::logs_wanted() const
{
    const config::ExportersProperty &e = xml_service_.exporters;
    return (e.dds_exporter && e.dds_exporter->enable_logs) || e.loki_exporter ||
           (e.otlp_exporter && e.otlp_exporter->http_log_client);
}

// Both hand `plugin` to the engine and return it. A plugin the engine refuses is still ours: it
// is deleted and the exception goes on, so no member is left pointing at it.
template <typename Plugin>
Plugin *Service::attach_adapter(Plugin *plugin)
{
    try {
        routing_service_->attach_adapter_plugin(plugin, Plugin::plugin_name());
    } catch (...) {
        delete plugin;
        throw;
    }
    // Recorded after the engine has accepted the plug-in, so a refused one leaves no name behind.
    attached_.push_back(Plugin::plugin_name());
    return plugin;
}

template <typename Plugin>
Plugin *Service::attach_processor(Plugin *plugin, const char *loaded_message)
{
    qel::routing::Logger::instance().message(loaded_message);
    try {
        routing_service_->attach_processor_plugin(plugin, Plugin::plugin_name());
    } catch (...) {
        delete plugin;
        throw;
    }
    attached_.push_back(Plugin::plugin_name());
    return plugin;
}

// Builds a QoS provider from the libraries found in the engine's configuration. User, environment
// and resource profiles are ignored, so settings on the host do not alter the collector's QoS.
std::shared_ptr<qel::core::QosProviderImpl> Service::inline_qos_provider()
{
    char *configuration = QEL_RoutingService_get_configuration(routing_service_->native());
    std::vector<std::string> libraries;
    try {
        libraries = extract_qos_libraries(configuration);
    } catch (...) {
        // The string came from the engine and goes back through its own function on both paths. It
        // can be freed before the libraries are used, because they are copies.
        QEL_RoutingService_free_string(configuration);
        throw;
    }
    QEL_RoutingService_free_string(configuration);
    // The level is tested first so that the masked copy is not built when nobody will see it.
    if (!libraries.empty() &&
        (qel::routing::log::LogConfig::instance().verbosity() & QEL_LOG_BIT_CONTENT) != 0) {
        QEL_COLLECTOR_LOG(QEL_LOG_BIT_CONTENT, "extract_qos_libraries", QEL_LOG_ANY_s,
                          "Extracted QoS libraries (XML):");
        // Property values that look like credentials never reach the log.
        const std::string masked = mask_secret_properties(libraries.front());
        if (!QELLogString_printWithParams(QEL_LOG_BIT_CONTENT, COLLECTOR_MODULE_ID, "%s\n", masked.c_str())) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_CONTENT, "extract_qos_libraries", QEL_LOG_ANY_FAILURE_s,
                              "failed to log extracted QoS libraries");
        }
    }
    qel::core::QosProviderParams params;
    params.string_profile(libraries)
            .ignore_user_profile(true)
            .ignore_environment_profile(true)
            .ignore_resource_profile(true);
    return std::make_shared<qel::core::QosProviderImpl>(params);
}

// Does nothing if the engine is already running. After a stop() it starts the same engine again
// without attaching the plug-ins a second time.
void Service::start()
{
    if (QEL_RoutingService_is_started(routing_service_->native())) {
        return;
    }
    // The monitoring adapter is attached last, so a non-null pointer means that the whole set was
    // attached.
    if (monitoring_adapter_ == nullptr) {
        const config::ExportersProperty &exporters = xml_service_.exporters;
        if (xml_service_.telemetry_data.node != nullptr) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "start", QEL_LOG_ANY_s,
                              "telemetry_data is not applied yet: its settings are ignored");
        }
        utils::MonitorMapping::instance();
        event_processor_plugin_ = attach_processor(
                new processors::EventProcessorPlugin(xml_service_.control, exporters.websocket_exporter != nullptr,
                                                     resource_map_, type_map_),
                "EventProcessor Plugin loaded");
        periodic_processor_plugin_ = attach_processor(new processors::PeriodicProcessorPlugin(resource_map_),
                                                      "PeriodicProcessor Plugin loaded");

        const bool logs = logs_wanted();
        if (logs) {
            log_processor_plugin_ = attach_processor(new processors::LogProcessorPlugin(log_registry_, resource_map_),
                                                     "LogProcessor Plugin loaded");
            if (exporters.loki_exporter) {
                loki_adapter_ = attach_adapter(new adapters::LokiAdapter(*exporters.loki_exporter, log_registry_));
            }
            if (exporters.otlp_exporter && exporters.otlp_exporter->http_log_client) {
                otlp_adapter_ = attach_adapter(
                        new adapters::OtlpAdapter(*exporters.otlp_exporter, resource_map_, log_registry_));
                // The log exporter is added only in this branch. An OTLP exporter without an HTTP
                // log client is created further down and gets none.
                otlp_adapter_->log_exporter(
                        std::make_unique<adapters::OtlpHttpLogExporter>(log_registry_, *exporters.otlp_exporter));
            }
        }
        if (exporters.prometheus_exporter) {
            prometheus_adapter_ =
                    attach_adapter(new adapters::PrometheusAdapter(*exporters.prometheus_exporter, resource_map_));
        }
        // Skips the adapter if the log branch has already made it, so a configuration with OTLP
        // logs does not attach two. If logs are wanted for Loki alone, the adapter is still
        // missing here and is created.
        if (exporters.otlp_exporter && otlp_adapter_ == nullptr) {
            otlp_adapter_ =
                    attach_adapter(new adapters::OtlpAdapter(*exporters.otlp_exporter, resource_map_, log_registry_));
        }
        if (exporters.websocket_exporter) {
            websocket_adapter_ =
                    attach_adapter(new adapters::WebSocketAdapter(*exporters.websocket_exporter, resource_map_));
        }

        std::shared_ptr<qel::core::QosProviderImpl> provider = inline_qos_provider();
        // The monitoring adapter is given every object that needs the forwarder: this service for
        // the control server and, if WebSocket export is configured, the connection registry.
        std::vector<adapters::MonitoringForwarderHolder *> holders{this};
        if (websocket_adapter_ != nullptr) {
            holders.push_back(&websocket_adapter_->connection_registry());
        }
        // Held here until the engine takes it: the factory QoS below can throw.
        auto monitoring = std::make_unique<adapters::MonitoringAdapter>(property_.domain_id_base, logs, holders,
                                                                        provider);
        if (!keep_factory_qos_) {
            // The collector's own participants are not monitored: they would publish their
            // own entities among the applications they collect.
            dds::domain::qos::DomainParticipantFactoryQos factory = provider->participant_factory_qos();
            auto policy = factory.policy<qel::core::policy::Monitoring>();
            // `policy` is a copy, so the change has to be written back into the QoS, and the QoS
            // back to the factory. The factory is shared by the whole process, which is why
            // keep_factory_qos_ can skip this block.
            factory << policy.enable(false);
            qel::domain::DomainParticipantImpl::participant_factory_qos(factory);
        }
        // release() and not get(): attach_adapter deletes the plug-in itself when the engine
        // refuses it, and two owners would delete it twice.
        monitoring_adapter_ = attach_adapter(monitoring.release());
    }
    if (!routing_service_->start()) {
        throw dds::core::Error("failed to start RoutingService");
    }
}

// The plug-ins stay attached and their pointers stay set, which is what lets start() skip building
// them.
void Service::stop()
{
    if (!routing_service_->stop()) {
        throw dds::core::Error("failed to stop RoutingService");
    }
}

// Remembers the forwarder and, when listening ports are configured, opens the control server that
// acts on it. Without ports there is no server, but the forwarder is still stored so that its
// release can be recognised.
void Service::monitoring_forwarder(QEL_MonitoringForwarder *forwarder)
{
    forwarder_ = forwarder;
    const config::XmlHttpServer &server = xml_service_.control.http_server;
    if (server.listening_ports.empty()) {
        return;
    }
    http::CollectorServerProperty property;
    http::set_control_server_options(property, config::ports_with_bind_address(server.listening_ports),
                                     server.num_threads, server.ssl_certificate, server.authentication_domain,
                                     server.global_auth_file);
    property.forwarder = forwarder;
    property.access_control_allow_origin = server.access_control_allow_origin;
    // A server already running (an earlier INPUT connection's) is closed first: the new one
    // listens on the same ports.
    http::close_server(control_server_);
    // Kept in a member rather than in the local, because release_monitoring_forwarder clears the
    // forwarder in it later.
    control_server_property_ = property;
    control_server_ = http::create_server(std::make_unique<http::MetricsHandler>(resource_map_),
                                          std::make_unique<http::LoggingHandler>(), control_server_property_);
    if (websocket_adapter_ != nullptr) {
        // Set before the handler is registered, since the server is already running and a client
        // could connect at once.
        websocket_adapter_->civet_handler().allowed_origin = server.access_control_allow_origin;
        control_server_->add_websocket_handler("/qel/collector_service/v1/observables",
                                               websocket_adapter_->civet_handler());
    }
}

void Service::release_monitoring_forwarder(QEL_MonitoringForwarder *forwarder)
{
    // The release of a forwarder that has since been replaced must not close the server opened for
    // the newer one.
    if (forwarder_ != forwarder) {
        return;
    }
    forwarder_ = nullptr;
    http::close_server(control_server_);  // its handlers act on the forwarder
    control_server_property_.forwarder = nullptr;
}

}  // namespace qel::monitoring::collector::service

namespace qel::monitoring::collector {

ServiceImpl::ServiceImpl(const ServiceProperty &property)
    : service_(std::make_unique<service::Service>(property, nullptr, false))
{
}

// Takes ownership of `forwarder`, which may be null. The service copies the hook structure, yet
// what the hook refers to may live in the forwarder, so the forwarder is kept here.
ServiceImpl::ServiceImpl(const ServiceProperty &property,
                         qel::routing::detail::AbstractShutdownHookForwarder *forwarder)
    : service_(std::make_unique<service::Service>(property, forwarder != nullptr ? &forwarder->hook() : nullptr,
                                                  false)),
      forwarder_(forwarder)
{
}

ServiceImpl::~ServiceImpl()
{
    // The service goes first: its engine can use the shutdown hook until it is gone, so the
    // forwarder must still exist.
    service_.reset();
    forwarder_.reset();
}

}  // namespace qel::monitoring::collector
