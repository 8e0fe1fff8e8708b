// The service object of a recording tool run.
//
// Locks: the remote service's command lock (a command that starts or stops the service holds it),
// then `run_mutex_` (the engine's start and stop, and an administration command's work on what a
// start makes), then `wait_mutex_` (the start-time wait's request flag) or the engine's and the
// adapter's own locks. The start-time wait takes `wait_mutex_` alone (released while it waits),
// so that a stop from another thread can end it.
#include "qel/recording/service/Service.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "qel/recording/config/CsvOutputStorageProperty.hpp"
#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/config/XmlTags.hpp"
#include "qel/advlog/ContextScope.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/version.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/xml/log_templates.h"
#include "vesk/xml/qos_profile.h"
#include "vozuvi/monitoring/routing_service_monitoring.h"
#include "ServiceAdmin.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::service {

using rodidave::ServiceException;

namespace {

constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_STARTING_TIME_ddd = {0x29010003,
                                                                         "service scheduled to start at %02d:%02d:%02d\n"};
constexpr QELLogMessageTemplate RECORDER_LOG_REPLAY_STARTED_TIME_ddd = {0x29010004,
                                                                        "service started at %02d:%02d:%02d\n"};

const QEL_RoutingServiceProductInfo RECORDING_PRODUCT_INFO = {"qelrecordingservice", nullptr, "QEL Recording Service",
                                                              "recording service", "QEL_Recording_Service"};

// Reads the mask anew on each call, so a change of verbosity takes effect at once.
bool verbosity_has(uint32_t bit) { return (routing::log::LogConfig::instance().verbosity() & bit) != 0; }

// An empty entry at the local level, which prints the activity context of the scope.
void log_local(const char *function) { QEL_RECORDING_LOG(8, function, QEL_LOG_ANY_s, ""); }

// Throws when the clock or the conversion fails, naming the calling function in the error.
// localtime_r fills a structure of this call's own, so threads do not share a result.
std::tm local_now(const char *function)
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "std::time");
    }
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        throw ServiceException(function, QEL_LOG_GET_FAILURE_s, "QELOsapiUtility_localtime");
    }
    return local;
}

// Returns the number in the element's text. A missing text is converted as an empty one, and the
// conversion's error flag, not the returned value, tells whether it was accepted.
int32_t domain_id_of(const QELXMLUTILSObject *element)
{
    const char *text = QELXMLUTILSObject_getText(element);
    // The conversion logs a refused text with the element's file and line.
    DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
    context.currentLine = QELXMLUTILSObject_getLineNumber(element);
    context.filePath = QELXMLUTILSObject_getFilePath(element);
    const DDS_Long value = DDS_XMLHelper_str_to_int(text != nullptr ? text : "", &context);
    if (context.error) {
        throw ServiceException("domain_id", QELXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds,
                               QELXMLUTILSObject_getLineNumber(element), "domain_id");
    }
    return value;
}

// A scope naming the service and an activity, with an empty local entry.
struct ActivityScope {
    ActivityScope(const std::string &resource, const QELLogMessageTemplate &activity, const char *parameter,
                  const char *function)
        : text(resource)
    {
        // Enters the member copy of the resource, not the argument. The copy is declared before
        // the scope and so is destroyed after it, which keeps the entered text valid for the
        // scope's whole life. The log entry comes after both enters in order to carry them.
        scope.enter(text.c_str());
        scope.enter(activity, parameter);
        log_local(function);
    }
    std::string text;
    advlog::ContextScope scope;
};

}  // namespace

// ---- globals -----------------------------------------------------------------------------------

Service::Globals::Globals()
{
    // The engine's globals come first and the XML support's second; the destructor releases them
    // in the opposite order.
    if (!QEL_RoutingService_initialize_globalsI()) {
        throw ServiceException("initialize_globals", QEL_LOG_INIT_FAILURE_s, "routing service globals");
    }
    QEL_RoutingService_set_product_info(&RECORDING_PRODUCT_INFO);
    try {
        config::XmlSupport::initialize_globals();
    } catch (...) {
        // No destructor runs for a constructor that throws: the reference taken above goes here.
        Service::finalize_globals();
        throw;
    }
}

Service::Globals::~Globals()
{
    config::XmlSupport::finalize_globals();
    Service::finalize_globals();
}

void Service::finalize_globals()
{
    // A failure is only logged, because this also runs from a destructor, where an exception would
    // end the program.
    if (!QEL_RoutingService_finalize_globalsI()) {
        QEL_RECORDING_LOG(2, "finalize_globals", QEL_LOG_FAILED_TO_DESTROY_TEMPLATE, "Razadur Evuruza globals");
    }
}

int32_t Service::globals_reference_count() { return QEL_RoutingService_get_globals_reference_countI(); }

// ---- construction ------------------------------------------------------------------------------

namespace {

// The service is the root of the resource names, hence the empty parent. It works on the caller's
// property because the constructor calls it before its own copy is needed.
rodidave::ResourceIdentifier service_resource_id(const ServiceProperty &property)
{
    const rodidave::ResourceIdentifier parent;
    return monitoring::to_resource_id({property.cfg_name, config::EntityKind::SERVICE}, property.application_role,
                                      parent);
}

// The files the configuration's top-level elements came from, in document order, joined by " or ".
std::string configuration_files(const QELXMLUTILSObject *root)
{
    // The root is the merged document, or its <dds> element.
    const QELXMLUTILSObject *dds = root;
    const char *tag = dds != nullptr ? QELXMLUTILSObject_getTagName(dds) : nullptr;
    if (dds != nullptr && (tag == nullptr || std::strcmp(tag, "dds") != 0)) {
        // May yield null, as may a null root; the loop below then has no elements and the result
        // is an empty text.
        dds = QELXMLUTILSObject_getFirstChildWithTag(dds, "dds");
    }
    std::vector<std::string> files;
    for (const QELXMLUTILSObject *e = dds != nullptr ? QELXMLUTILSObject_getFirstChild(dds) : nullptr; e != nullptr;
         e = QELXMLUTILSObject_getNextSibling(e)) {
        const std::string file = QELXMLUTILSObject_getFilePath(e);
        // Each file is named once, at its first appearance: elements from a.xml, b.xml and a.xml
        // again give "a.xml or b.xml".
        if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) {
            files.push_back(file);
        }
    }
    std::string joined;
    for (const std::string &file : files) {
        joined += (joined.empty() ? "" : " or ") + file;
    }
    return joined;
}

}  // namespace

// Several members receive this object while it is still being built. The entity listener's
// constructor already reads property and resource_id, and members are initialised in the order of
// their declaration, so these two must be declared before it.
Service::Service(const ServiceProperty &caller_property, const QEL_RoutingServiceRemoteShutdownHook *hook)
    : resource_id(service_resource_id(caller_property)),
      property(caller_property),
      xml_support(property),
      monitoring(*this),
      remote_service(*this),
      entity_listener(*this, &monitoring)
{
    construct(hook);
}

// Works in a fixed order: load the XML, find the service element, derive the storage settings,
// decide on administration and monitoring, create the engine, then make the storage adapter and
// start monitoring. Each step uses results of earlier ones, and any failure leaves by an
// exception, in which case the destructor of Service does not run.
void Service::construct(const QEL_RoutingServiceRemoteShutdownHook *hook)
{
    const std::string resource = resource_id.to_string();
    ActivityScope scope(resource, QEL_SERVICE_ACTIVITY_CREATE, nullptr, "Service");
    // The user, host and version are gathered only when both bits are set.
    if (verbosity_has(4) && verbosity_has(8)) {
        char user[257] = "";
        char host[257] = "";
        // The calls get 256 of the 257 bytes. The arrays start out zeroed, so the last byte stays
        // zero and ends the text even if a long name fills the rest. On failure the name is logged
        // as empty.
        if (getlogin_r(user, sizeof user - 1) != 0) {
            user[0] = '\0';
        }
        if (gethostname(host, sizeof host - 1) != 0) {
            host[0] = '\0';
        }
        const DDS_ProductVersion_t product = VESK_Config_Version_get_product_version();
        char version[64];
        if (DDS_ProductVersion_to_string(&product, version, sizeof version) == nullptr) {
            throw dds::core::Error("Failed to convert ProductVersion to string");
        }
        QEL_RECORDING_LOG(8, "Service", QEL_SERVICE_LOG_RUNTIME_PROPERTY_ssssssssL, RECORDING_PRODUCT_INFO.product_name,
                          version, property.cfg_name.c_str(), property.application_name.c_str(), "x64Linux",
                          QEL_RoutingService_get_build_number_string(), user, host,
                          static_cast<unsigned long long>(getpid()));
    }

    // Configuration: the tool's default files unless skipped, then the -cfgFile files.
    if (!property.skip_default_files) {
        xml_support.load_default_files();
    }
    if (!property.cfg_file.empty()) {
        xml_support.parse_file(property.cfg_file);
    }
    if (xml_support.xml_root() == nullptr) {
        throw ServiceException("Service", QEL_LOG_ANY_s,
                               "No configurations loaded. See section 'How to Load the XML Configuration' in the "
                               "User's Manual");
    }
    // The element belongs to the merged document held by xml_support, and later steps read from it
    // again.
    service_element = config::XmlSupport::look_up_service(xml_support.xml_root(), property.cfg_name);
    if (service_element == nullptr) {
        throw ServiceException(
            "Service", QELXMLUTILS_LOG_PARSER_ENTITY_WITH_TAG_NOT_PRESENT_ss, property.cfg_name.c_str(),
            config::XmlSupport::entity_tag_name(config::EntityKind::SERVICE, property.application_role).c_str());
    }
    config::XmlSupport::check_qos_values(service_element);
    config::CsvOutputStorageProperty csv;
    // Has to come before the adapter's property and the routing text are taken from the same
    // document.
    csv.expand(service_element);
    // Filled in before decide_administration_and_monitoring() copies it into the engine's
    // settings. The runtime record above still shows the name as the caller gave it.
    if (property.application_name.empty()) {
        property.application_name = property.cfg_name;
    }

    adapters::StorageAdapterProperty adapter_property(property.application_role, xml_support.xml_root(),
                                                      property.cfg_name);
    // The two command flags can only switch a mode on; when they are false, the value from the XML
    // stands.
    if (property.debug_mode) {
        adapter_property.playback.debug.enabled = true;
    }
    if (property.reverse_mode) {
        adapter_property.playback.reverse_mode = true;
    }
    // Tested after the flag has been merged in, so the combination is refused whether reverse mode
    // came from the XML or from the caller.
    if (adapter_property.playback.reverse_mode && adapter_property.playback.instance_history_replay) {
        throw ServiceException("Service", QEL_LOG_CREATION_FAILURE_s,
                               "Instance History Replay is not available when reverse mode is enabled");
    }
    const config::StorageProperty output = adapter_property.storage_property(adapters::OUTPUT);
    const config::StorageProperty input = adapter_property.storage_property(adapters::INPUT);
    // A recorder works on its output storage and a replay on its input storage. With any other
    // role storage_property keeps its initial value.
    if (property.application_role == RECORDER) {
        storage_property = output;
    } else if (property.application_role == REPLAY) {
        storage_property = input;
    }

    // Needs storage_property, whose buffering mode influences administration, and fills
    // engine_settings_, from which the record below is built.
    decide_administration_and_monitoring();

    // The engine's start-up record.
    const std::shared_ptr<QELXMLUTILSObject> routing = xml_support.transform_to_vozuvi_xml();
    // Holds the text that the record only points at, so it has to stay alive until the engine has
    // been created.
    const std::shared_ptr<char> routing_text = config::XmlSupport::convert_xml_to_string(routing.get());
    if (!routing_text) {
        throw ServiceException("Service", QEL_LOG_CREATION_FAILURE_s, "routing configuration text");
    }
    QEL_RoutingServiceProperty record;
    std::memset(&record, 0, sizeof record);
    QEL_RoutingServiceProperties_initialize(&record.user_environment);
    // Frees the environment list on every way out of this method, including the exceptions below.
    struct Environment {
        QEL_RoutingServiceProperties *list;
        ~Environment() { QEL_RoutingServiceProperties_finalize(list); }
    } environment{&record.user_environment};
    const char *strings[] = {routing_text.get()};
    record.cfg_strings = strings;
    record.cfg_strings_count = 1;
    // Writable copies, because the record takes pointers to non-constant characters.
    std::string service_name = engine_settings_.service_name;
    std::string application_name = engine_settings_.application_name;
    record.service_name = service_name.data();
    record.application_name = application_name.data();
    record.service_verbosity = -1;
    record.dds_verbosity = -1;
    record.domain_id_base = engine_settings_.domain_id_base;
    record.enable_administration = engine_settings_.enable_administration;
    record.administration_domain_id = engine_settings_.administration_domain_id;
    record.enable_monitoring = engine_settings_.enable_monitoring;
    record.monitoring_domain_id = engine_settings_.monitoring_domain_id;
    record.skip_default_files = engine_settings_.skip_default_files;
    record.identify_execution = DDS_BOOLEAN_TRUE;

    // The listener and the interceptor lead back to members of this object. The engine therefore
    // has to be gone before those members are, which the destructor sees to.
    const QEL_RoutingServiceEntityListener listener = routing::EntityListenerForwarder::record(entity_listener);
    QEL_RoutingServiceRequestInterceptor interceptor{&remote_service,
                                                     &qel::service::admin::RequestInterceptorForwarder::on_request_forwarder};
    QEL_RoutingServiceDescription description;
    std::memset(&description, 0, sizeof description);
    description.property = &record;
    description.entity_listener = &listener;
    description.request_interceptor = &interceptor;
    description.enable_activity_context = DDS_BOOLEAN_FALSE;
    description.service_kind = property.application_role == RECORDER ? QEL_ROUTING_SERVICE_KIND_RECORDING_SERVICE
                               : property.application_role == REPLAY ? QEL_ROUTING_SERVICE_KIND_REPLAY_SERVICE
                                                                     : QEL_ROUTING_SERVICE_KIND_NO_SERVICE;
    QEL_RoutingService *native = QEL_RoutingService_new_from_description(&description);
    if (native == nullptr) {
        // The engine reads the translated text, whose lines and tags are those of the tool's own
        // documents, but it names no file: say which.
        const std::string files = configuration_files(xml_support.xml_root());
        if (!files.empty()) {
            const char *service_tag = QELXMLUTILSObject_getTagName(service_element);
            const std::string text = "the routing engine refused the configuration of <" +
                                     std::string(service_tag != nullptr ? service_tag : "") + "> '" +
                                     property.cfg_name + "'; the lines it names are lines of " + files;
            QEL_RECORDING_LOG(2, "Service", QEL_LOG_ANY_s, text.c_str());
        }
        throw ServiceException("Service", QEL_LOG_CREATION_FAILURE_s, "native vozuvi");
    }
    // The wrapper holds the engine from here on. The remote service gets only the plain pointer,
    // which the destructor sets back to null.
    vozuvi = std::make_shared<routing::RoutingServiceImpl>(native);
    remote_service.engine(native);

    if (hook != nullptr) {
        // Copied into a member so that the address given to the engine does not depend on the
        // caller's structure.
        shutdown_hook = *hook;
        if (!QEL_RoutingService_set_remote_shutdown_hook(native, &shutdown_hook)) {
            throw ServiceException("Service", QEL_LOG_ANY_FAILURE_s, "install shutdown hook");
        }
    }
    // The storage adapter gets the same function and data in its own hook type. Without a hook
    // from the caller the function is whatever shutdown_hook holds initially, and a null function
    // means that the adapter gets no hook.
    adapter_hook_.hook_data = shutdown_hook.hook_data;
    adapter_hook_.shutdown = shutdown_hook.shutdown;

    // Taken from the engine's clock and not from the system's, so that the adapter's start time is
    // on the engine's time line.
    const int64_t start_ns = engine_time_ns(native);
    storage_adapter = std::make_shared<adapters::StorageAdapter>(adapter_property,
                                                                 adapter_hook_.shutdown != nullptr ? &adapter_hook_ : nullptr,
                                                                 start_ns);
    // Comes last, when the engine and the storage adapter exist.
    if (monitoring.property.enabled) {
        start_monitoring();
    }
}

int64_t Service::engine_time_ns(QEL_RoutingService *native)
{
    QELNtpTime now{};
    if (!QEL_RoutingService_get_time(native, &now)) {
        throw ServiceException("Service", QEL_LOG_GET_FAILURE_s, "current time from the service's clock");
    }
    // The fraction counts units of 2^-32 second, so multiplying by 10^9 and shifting right by 32
    // gives nanoseconds, rounded down. With sec 2 and frac 2147483648 the second term is 500000000
    // and the result 2500000000. The product of a 32-bit fraction and 10^9 stays below 2^63, so it
    // fits the 64-bit type.
    return static_cast<int64_t>(now.sec) * 1000000000LL +
           static_cast<int64_t>((static_cast<uint64_t>(now.frac) * 1000000000ULL) >> 32);
}

// Settles the values from three sources: a feature that the caller's property enables wins, then
// comes the service's XML element, then the automatic rules. The outcome goes to engine_settings_
// for the engine, to property, and to monitoring.property for the tool's own monitoring. It
// requires service_element and storage_property to be set.
void Service::decide_administration_and_monitoring()
{
    engine_settings_.service_name = property.cfg_name;
    engine_settings_.application_name = property.application_name;
    engine_settings_.domain_id_base = property.domain_id_base;
    engine_settings_.enable_administration = property.enable_administration;
    engine_settings_.administration_domain_id = property.administration_domain_id;
    engine_settings_.skip_default_files = property.skip_default_files;

    bool administration = property.enable_administration;
    int32_t administration_domain = property.administration_domain_id;
    // The XML is consulted only if the caller has not enabled administration; otherwise the
    // caller's domain stands as well.
    if (!administration) {
        const QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChildWithTag(service_element, "administration");
        if (element != nullptr) {
            monitoring::MonitoringProperty enabled;
            config::XmlMonitoring::is_enabled(enabled, element);
            administration = enabled.enabled;
            if (const QELXMLUTILSObject *domain = QELXMLUTILSObject_getFirstChildWithTag(element, "domain_id")) {
                administration_domain = domain_id_of(domain);
            }
        }
        if (!administration && storage_property.buffering_mode) {
            administration = true;
            QEL_RECORDING_LOG(4, "Service", QEL_LOG_ANY_s,
                              "automatically enabled remote administration of the tool. It was disabled but "
                              "<enable_buffering_mode> was set to true.");
        }
    }

    monitoring::MonitoringProperty decided = monitoring::MonitoringService::property_default();
    // Monitoring shares the administration domain unless told otherwise: with administration on
    // domain 5 and no domain_id under monitoring, it uses 5.
    int32_t monitoring_domain = administration_domain;
    const QELXMLUTILSObject *element = QELXMLUTILSObject_getFirstChildWithTag(service_element, "monitoring");
    // Must be called only when the element exists. A period that is missing from the XML leaves
    // the target's value as it was, so the defaults survive.
    const auto read_monitoring = [&](monitoring::MonitoringProperty &target) {
        config::XmlMonitoring::is_enabled(target, element);
        if (const QELXMLUTILSObject *period = QELXMLUTILSObject_getFirstChildWithTag(element, "statistics_sampling_period")) {
            config::duration(target.statistics_sampling_period, period);
        }
        if (const QELXMLUTILSObject *period = QELXMLUTILSObject_getFirstChildWithTag(element, "status_publication_period")) {
            config::duration(target.status_publication_period, period);
        }
    };
    if (element != nullptr) {
        read_monitoring(decided);
        if (const QELXMLUTILSObject *domain = QELXMLUTILSObject_getFirstChildWithTag(element, "domain_id")) {
            monitoring_domain = domain_id_of(domain);
        }
    }
    // The caller's switch overrides a disabled element in the XML and brings its own domain, while
    // periods read from the XML are kept.
    if (property.enable_monitoring) {
        decided.enabled = true;
        monitoring_domain = property.monitoring_domain_id;
    } else {
        // The decision is written back, so that later readers of property see it and not the
        // caller's original values.
        property.enable_monitoring = decided.enabled;
        property.monitoring_domain_id = monitoring_domain;
        if (!decided.enabled && administration) {
            // Switched on first, and then the element is read over it once more, so that a
            // configuration which turns monitoring off has the last word. The test that follows
            // tells which of the two happened.
            decided.enabled = true;
            if (element != nullptr) {
                read_monitoring(decided);
            }
            if (decided.enabled) {
                QEL_RECORDING_LOG(4, "Service", QEL_LOG_ANY_s,
                                  "auto-enable Monitoring for enhanced remote Administration; you can still explicitly "
                                  "disable Monitoring in configuration");
                property.enable_monitoring = true;
            }
        }
    }
    // Stored only when complete; construct() and start() take the enabled flag from here.
    monitoring.property = decided;
    engine_settings_.enable_monitoring = property.enable_monitoring;
    engine_settings_.monitoring_domain_id = property.enable_monitoring ? monitoring_domain : property.monitoring_domain_id;
}

void Service::start_monitoring()
{
    // Topics, the service's observable and its rollover listener (monitoring/MonitoringService).
    monitoring.start();
}

void Service::stop_monitoring()
{
    monitoring.stop();
}

// ---- start and stop ----------------------------------------------------------------------------

void Service::start()
{
    {
        // Starting a running service does nothing. The lock is held for this test alone and
        // released before the wait for the playback time, since stop() would otherwise be blocked
        // behind a waiting start.
        std::lock_guard<std::mutex> run(run_mutex_);
        if (QEL_RoutingService_is_started(vozuvi->native())) {
            return;
        }
    }
    const std::string resource = resource_id.to_string();
    ActivityScope scope(resource, QEL_SERVICE_ACTIVITY_START, nullptr, "start");
    QEL_RoutingService *native = vozuvi->native();
    // The adapter and both processors are attached before the engine starts, because the routes
    // made at the start refer to them by these names.
    if (!QEL_RoutingService_attach_adapter_plugin(native, storage_adapter->plugin(),
                                                  adapters::STORAGE_ADAPTER_PLUGIN_NAME)) {
        throw ServiceException("start", QEL_LOG_ANY_FAILURE_s, "!attach: adapter plugin 'StorageAdapter'");
    }
    processors::ProcessorSettings periodic;
    periodic.periodic_routing = storage_property.periodic_flush;
    periodic.metrics_enabled = monitoring.property.enabled;
    periodic.buffering_enabled = storage_property.buffering_mode;
    // The plug-in goes into the list before it is attached, so it has an owner whatever happens
    // next. Each start adds a new one, and the older ones stay until the destructor clears the
    // list after the engine is gone. Holding them by pointer keeps their addresses fixed when the
    // vector grows.
    periodic_plugins_.push_back(std::make_unique<processors::PeriodicProcessorPlugin>(periodic));
    if (!QEL_RoutingService_attach_processor_plugin(native, periodic_plugins_.back()->plugin(),
                                                    processors::PERIODIC_PROCESSOR_NAME)) {
        throw ServiceException("start", QEL_LOG_ANY_FAILURE_s, "attach PeriodicProcessor plugin");
    }
    // Takes over the metrics and buffering settings, but never routes periodically.
    processors::ProcessorSettings replay = periodic;
    replay.periodic_routing = false;
    replay_plugins_.push_back(std::make_unique<processors::ReplayProcessorPlugin>(replay));
    if (!QEL_RoutingService_attach_processor_plugin(native, replay_plugins_.back()->plugin(),
                                                    processors::REPLAY_PROCESSOR_NAME)) {
        throw ServiceException("start", QEL_LOG_ANY_FAILURE_s, "attach ReplayProcessor plugin to Vozuvi instance");
    }
    if (property.application_role == REPLAY) {
        // A stop asked for before the wait began (a signal while the plug-ins were attached)
        // ends it as well: the request is cleared only when a run stops.
        wait_for_playback_time();
    }
    // Read after the wait, so the logged time is that of the actual start and not of the call.
    const std::tm local = local_now("start");
    QEL_RECORDING_LOG(8, "start", RECORDER_LOG_REPLAY_STARTED_TIME_ddd, local.tm_hour, local.tm_min, local.tm_sec);
    // No administration command runs while the engine makes its routes and the replay's input
    // connection, nor before the replay's clock has started.
    std::lock_guard<std::mutex> run(run_mutex_);
    if (!vozuvi->start()) {
        throw dds::core::Error("failed to start RoutingService");
    }
    if (property.application_role == REPLAY) {
        // There may be no input connection even in a replay. Its timers are started only after the
        // engine, which creates the connection during its own start.
        if (adapters::StorageAdapterInputConnection *input = storage_adapter->input_connection()) {
            input->timer_factory().start();
        }
    }
}

// Returns at once when no start time is configured. Otherwise it blocks the calling thread until
// the local time of day reaches the target or a stop is requested; the caller is not told which of
// the two ended it.
void Service::wait_for_playback_time()
{
    const config::StartReplayLocalTime &target = storage_adapter->property().playback.start_replay_local_time;
    if (!storage_adapter->property().playback.specified || !target.is_set) {
        return;
    }
    // Both times are compared as seconds since midnight: 14:30:15 becomes 50400 + 1800 + 15 =
    // 52215.
    const int target_of_day = target.hour * 3600 + target.minute * 60 + target.second;
    const auto of_day = [](const std::tm &t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; };
    // No date: a time earlier today than now starts at once.
    if (of_day(local_now("wait_for_playback_time")) < target_of_day) {
        QEL_RECORDING_LOG(4, "wait_for_playback_time", RECORDER_LOG_REPLAY_STARTING_TIME_ddd,
                          static_cast<int>(target.hour), static_cast<int>(target.minute),
                          static_cast<int>(target.second));
    }
    std::unique_lock<std::mutex> lock(wait_mutex_);
    while (!stop_requested.load() && of_day(local_now("wait_for_playback_time")) < target_of_day) {
        // Waits half a second at most and then reads the clock again, so a changed system clock is
        // noticed. The predicate makes the wait return immediately if the request is already set,
        // and ignores wake-ups without one.
        wait_condition_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_requested.load(); });
    }
}

void Service::stop()
{
    const std::string resource = resource_id.to_string();
    ActivityScope scope(resource, QEL_SERVICE_ACTIVITY_STOP, nullptr, "stop");
    // A start waiting for its time holds no lock: it is ended first.
    interrupt_start();
    // A command in flight ends before the engine deletes what it uses; none begins meanwhile.
    std::lock_guard<std::mutex> run(run_mutex_);
    // Read before the engine is stopped, since afterwards it could no longer tell whether there
    // was a run to end.
    const bool running = QEL_RoutingService_is_started(vozuvi->native());
    if (!vozuvi->stop()) {
        throw dds::core::Error("failed to stop RoutingService");
    }
    if (running) {
        // The run is over: a later start waits for its start time again. A stop while a start
        // waits leaves the request set, so that the waiting start sees it.
        std::lock_guard<std::mutex> lock(wait_mutex_);
        // Cleared only after a real run. Clearing it in every case could wipe out the request
        // before a waiting start had seen it, and that start would go on waiting.
        stop_requested = false;
    }
}

namespace {

// The engine's own service set to a state ("paused" or "running") by an in-process command.
void set_engine_state(QEL_RoutingService *native, const char *state, const char *function)
{
    QEL_Service_Admin_CommandRequest request;
    std::memset(&request, 0, sizeof request);
    request.action = QEL_Service_Admin_UPDATE_ACTION;
    request.resource_identifier = const_cast<char *>("/routing_services//state/");
    request.string_body = const_cast<char *>(state);
    DDS_OctetSeq_initialize(&request.octet_body);
    // Stays null if the engine gives no answer, which is reported as an error of its own.
    QEL_Service_Admin_CommandReply *reply = nullptr;
    QEL_RoutingService_execute_command(native, &reply, &request);
    if (reply == nullptr) {
        throw ServiceException(function, QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, "no reply from the engine");
    }
    // The result and the text are copied before the reply goes back to the engine, as it must not
    // be read afterwards. Throwing only after the return means that a refused command gives its
    // reply back too.
    const bool ok = reply->retcode == QEL_Service_Admin_OK_RETCODE;
    const std::string text = reply->string_body != nullptr ? reply->string_body : "";
    QEL_RoutingService_return_reply(native, reply);
    if (!ok) {
        throw ServiceException(function, QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, text);
    }
}

}  // namespace

void Service::pause()
{
    set_engine_state(vozuvi->native(), "paused", "pause");
    // Reached only if the engine accepted the command; a refusal throws above and leaves the flag
    // unchanged. run() works the same way.
    paused = true;
}

void Service::run()
{
    set_engine_state(vozuvi->native(), "running", "run");
    paused = false;
}

// Sets the request under wait_mutex_, so the waiting thread either sees it before it sleeps or is
// already asleep and gets the notification. Without the lock both could fall between its test and
// its sleep, and the stop would go unnoticed until the next half-second turn. When nobody waits,
// the request simply stays set.
void Service::interrupt_start()
{
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        stop_requested = true;
    }
    wait_condition_.notify_all();
}

// ---- destruction -------------------------------------------------------------------------------

Service::~Service()
{
    {
        const std::string resource = resource_id.to_string();
        ActivityScope scope(resource, QEL_SERVICE_ACTIVITY_DELETE, nullptr, "~Service");
        // A destructor must not let an exception out, so each kind is logged here and the
        // destruction goes on.
        try {
            stop();
            // Monitoring is stopped after the engine's run has ended but while the engine still
            // exists.
            stop_monitoring();
        } catch (const ServiceException &e) {
            rodidave::log::log_service_exception(routing::log::LogConfig::instance().verbosity(), e, "~Service");
        } catch (const std::exception &e) {
            QEL_RECORDING_LOG(2, "~Service", QEL_LOG_ANY_s, e.what());
        } catch (...) {
            QEL_RECORDING_LOG(2, "~Service", QEL_LOG_UNEXPECTED_EXCEPTION);
        }
    }
    // The engine goes first: nothing of it refers to the plug-ins or the adapter afterwards.
    vozuvi.reset();
    // Drops the plain pointer that construct() handed over, now that this object has given up the
    // engine.
    remote_service.engine(nullptr);
    periodic_plugins_.clear();
    replay_plugins_.clear();
    // Released after the plug-ins; the engine had been given this adapter's plug-in by start().
    storage_adapter.reset();
}

// Runs the engine's snapshot loop on the calling thread. The property holds only the pointers it
// is given, so both texts and the stop flag must stay valid until the call returns.
void execute_heap_snapshot_loop(const char *directory, const char *name, int32_t period_ms,
                                const volatile unsigned char *stop)
{
    const QEL_RoutingServiceHeapSnapshotProperty heap{directory, name, period_ms};
    QEL_RoutingService_execute_heap_snapshot_loop(&heap, 0, stop);
}

}  // namespace qel::recording::service
