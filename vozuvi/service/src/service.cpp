// The routing service object: creation (process set-up, context, identity, discovery thread,
// load), start, stop, unload and tear-down, attached plug-ins and hooks.
//
// Locks: start and stop run wholly under the service area "RS_SERVICE_EA" (level 10, the lowest
// of the service's areas, re-entered by a start or stop that an administration command makes
// under it); every other area of the service is taken after it (levels in concurrency.h).
#include "vozuvi/service/service.h"
#include "vozuvi/remoteConfig/remote_config_server.h"
#include "vozuvi/remoteConfig/remote_service.h"
#include "vozuvi/instrumentation/status_publisher.h"
#include "vozuvi/monitoring/monitoring_service.h"
#include "vozuvi/monitoring/sampling.h"
#include "vozuvi/service/service_admin.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "entity_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/dlog/dlog.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/domain_route.h"
#include "vozuvi/service/processor.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#endif
#ifdef OSPREL_WITH_DDS_ADAPTER
#include "vozuvi/ddsAdapter/dds_adapter.h"
#endif

/* Without the cache adapter's code its plug-in is a placeholder that fails with "not built". */
#ifdef OSPREL_WITH_CACHE_ADAPTER
#include "vozuvi/cacheAdapter/cache_adapter.h"
#define VOZUVI_CACHE_ADAPTER_CREATE VOZUVICacheAdapter_create
#else
// The adapter's header is not included in this branch, so the name is defined here.
// createBuiltinPlugins registers the placeholder under it and the placeholder's error text shows
// it.
#define VOZUVI_CACHE_ADAPTER_PLUGIN_NAME "qel.routingservice.cache"
#define VOZUVI_CACHE_ADAPTER_CREATE cacheAdapterPlaceholderCreate
#endif
#define VOZUVI_ROUTING_PROCESSOR_CREATE VOZUVIRoutingProcessorPlugin_new

namespace {

// These values go to listeners in listenerContext.state and to the monitoring provider's
// resourceStateChange, so both have to agree on the numbers. ENABLED is announced after creation,
// STARTED and STOPPED by start and stop, DISABLED by the tear-down.
#define VOZUVI_STATE_ENABLED 1
#define VOZUVI_STATE_DISABLED 2
#define VOZUVI_STATE_STARTED 3
#define VOZUVI_STATE_STOPPED 4

// Callbacks are optional: without a listener the structure is all zeros from
// VOZUVIService_initialize, so each callback is null and the call does nothing. Callers set state
// and result in listenerContext beforehand, because the callback gets a pointer to that shared
// structure.
void notify(VOZUVIService *self, QEL_RoutingServiceEntityListener_EntityCallback callback)
{
    if (callback != nullptr) {
        callback(self->context.entityListener.listener_data, &self->listenerContext);
    }
}

// Tells the monitoring provider about a state change of the service's own monitoring resource
// (STARTED registers its periodic status, STOPPED ends it).
void reportMonitoringState(VOZUVIService *self, DDS_Long state)
{
    VOZUVIMonitoringProvider *provider = self->context.monitoringProvider;
    // Returns quietly when monitoring is off, has no provider or gave the service no handle, so
    // start, stop and tear-down can call it without asking first. A report that fails is logged
    // and does not fail the caller.
    if (!self->monitoringEnabled || provider == nullptr || provider->resourceStateChange == nullptr ||
        self->monitoringHandle == nullptr) {
        return;
    }
    if (!provider->resourceStateChange(provider->providerData, state, self->monitoringHandle)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "report service state to monitoring");
    }
}

// The guard condition that makes the administration thread attach itself to the Java VM, with
// its handler; made once, at the first load.
bool createJavaAttachmentCondition(VOZUVIService *self)
{
    if (self->javaAttachmentCondition != nullptr) {
        return true;
    }
    // The handler lives inside the service and the condition is given its address, so the service
    // must stay in place while the condition exists; finalizeService deletes the condition before
    // the memory goes.
    self->javaAttachmentHandler.handler_data = self;
    self->javaAttachmentHandler.on_condition_triggered = VOZUVIService_onJavaThreadAttachmentConditionTriggered;
    self->javaAttachmentCondition = DDS_GuardCondition_new();
    // If attaching the handler fails, the condition is deleted and the pointer cleared, so that a
    // later load does not take the early return above with a condition that has no handler.
    if (self->javaAttachmentCondition == nullptr ||
        DDS_Condition_set_handler(DDS_GuardCondition_as_condition(self->javaAttachmentCondition),
                                  &self->javaAttachmentHandler) != DDS_RETCODE_OK) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "attach thread to java condition");
        if (self->javaAttachmentCondition != nullptr) {
            DDS_GuardCondition_delete(self->javaAttachmentCondition);
            self->javaAttachmentCondition = nullptr;
        }
        return false;
    }
    return true;
}

// Pushes the service's resource and a verb onto the thread's activity context when the service
// asks for it; pops on destruction.
class Activity : public vozuvi_entity::Activity {
public:
    Activity(VOZUVIService *service, const char *verb)
        : vozuvi_entity::Activity(&service->context, &service->resourceId, verb)
    {
    }
};

bool setResourceId(VOZUVIService *self, const char *name)
{
    // Finalized first because each load with a service name builds the identifier again. On the
    // first call it acts on a structure zeroed by VOZUVIService_initialize. A null name falls back
    // to the default resource name.
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    if (!RODIDAVEResourceIdentifier_initialize(&self->resourceId, nullptr) ||
        !RODIDAVEResourceIdentifier_add_relative_resource(&self->resourceId, VOZUVI_SERVICE_RESOURCE_COLLECTION,
                                                          name != nullptr ? name : VOZUVI_SERVICE_DEFAULT_RESOURCE_NAME)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "resource identifier");
        return false;
    }
    return true;
}

bool appendClassPath(QEL_RoutingServiceStringSeq *seq, const std::string &entry)
{
    // Serves the class path and the JVM options alike. The capacity grows by doubling plus 4, so
    // an empty sequence gets 4 slots, then 12, then 28.
    if (seq->length >= seq->maximum) {
        DDS_Long newMax = seq->maximum * 2 + 4;
        void *p = realloc(seq->buffer, sizeof(char *) * (size_t)newMax);
        if (p == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "Length in classpath sequence");
            return false;
        }
        seq->buffer = static_cast<char **>(p);
        for (DDS_Long i = seq->maximum; i < newMax; ++i) {
            seq->buffer[i] = nullptr;
        }
        seq->maximum = newMax;
    }
    // The sequence gets a copy of its own, since the entry may be a temporary string or belong to
    // the configuration. The length grows after the copy succeeded, so a failed copy leaves the
    // visible entries as they were.
    seq->buffer[seq->length] = strdup(entry.c_str());
    if (seq->buffer[seq->length] == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "allocate class path string");
        return false;
    }
    ++seq->length;
    return true;
}

// The option of the `jvm` element that keeps "-Xrs" away from the JVM; it is no JVM option itself.
#define VOZUVI_JVM_DISABLE_XRS_OPTION "disableXrs"

// Java settings of the first load: the bridge verbosity, the class path (the configured `jvm`
// class_path entries, then the default archive places) and the JVM options (the configured
// ones, then "-Xrs" so that the JVM leaves the process's signals to the service, unless an
// option "disableXrs" asks to let the JVM handle them).
void configureJni(VOZUVIService *self)
{
    // A failed append ends the set-up and keeps what was added before it; there is no result, so
    // the load goes on. Configured class path entries come first and therefore win over the
    // default archives when both hold the same class.
    VOZUVIServiceContext &context = self->context;
    context.javaVerbosity = self->property.service_verbosity;
    context.javaOwnership = 0;
    bool reduceSignals = true;
#ifdef OSPREL_WITH_CONFIG
    if (self->configuration != nullptr) {
        auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&configuration->jvmClassPath); ++i) {
            const char *entry = *DDS_StringSeq_get_reference(&configuration->jvmClassPath, i);
            if (entry != nullptr && !appendClassPath(&context.javaClassPath, entry)) {
                return;
            }
        }
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&configuration->jvmOptions); ++i) {
            const char *option = *DDS_StringSeq_get_reference(&configuration->jvmOptions, i);
            // The marker is consumed here and not passed on. Options "-Xmx64m" and "disableXrs"
            // leave just "-Xmx64m" in javaOptions; without the marker the result would be
            // "-Xmx64m" and "-Xrs".
            if (option != nullptr && std::strcmp(option, VOZUVI_JVM_DISABLE_XRS_OPTION) == 0) {
                reduceSignals = false;
            } else if (option != nullptr && !appendClassPath(&context.javaOptions, option)) {
                return;
            }
        }
    }
#endif
    if (reduceSignals && !appendClassPath(&context.javaOptions, "-Xrs")) {
        return;
    }
    // The bridge's archives: the build and an installation put programs in bin/ and the archives
    // in lib/java/; an installed tree may hold the programs one level deeper (bin/<arch>/). The
    // archives beside the bridge library itself follow when the bridge starts.
    for (const char *up : {"/../", "/../../"}) {
        for (const char *archive : VOZUVI_JAVA_BRIDGE_ARCHIVES) {
            // With the program in /opt/rs/bin, the two passes give /opt/rs/bin/../lib/java/ and
            // /opt/rs/bin/../../lib/java/ plus the archive name. Whether the files exist is not
            // checked; a JVM passes over class path entries that do not exist.
            std::string entry = std::string(context.programDirectory) + up + "lib/java/" + archive;
            if (entry.size() > 512 || !appendClassPath(&context.javaClassPath, entry)) {
                return;
            }
        }
    }
}

// A 16-byte identity derived from the application name (FNV-1a over two seeds).
void computeApplicationGuid(DDS_Octet guid[16], const char *name)
{
    // Both halves run the same loop from different seeds, so they differ from each other for any
    // name. The result depends on the name alone: a restart under the same application name gives
    // the same identity. The name must not be null, and an empty one yields the bare seeds.
    unsigned long long h[2] = {1469598103934665603ULL, 1099511628211ULL * 31ULL};
    for (int k = 0; k < 2; ++k) {
        for (const char *c = name; *c != '\0'; ++c) {
            h[k] ^= (unsigned char)*c;
            h[k] *= 1099511628211ULL;
        }
    }
    std::memcpy(guid, &h[0], 8);
    std::memcpy(guid + 8, &h[1], 8);
}

bool initializeContext(VOZUVIService *self, const QEL_RoutingServiceDescription *description)
{
    VOZUVIServiceContext &context = self->context;
    context.activityContextEnabled = description->enable_activity_context;
    char path[VOZUVI_PROGRAM_DIRECTORY_MAX + 1] = "";
    // The program directory is the executable's path up to its last slash: /opt/rs/bin/service
    // gives /opt/rs/bin. If the path cannot be read, the current directory stands in. The parser
    // and configureJni both work from this directory.
    if (QELOsapiUtility_getExecutablePath(path, sizeof(path))) {
        char *slash = std::strrchr(path, '/');
        if (slash != nullptr) {
            *slash = '\0';
        }
        QELOsapiUtility_strcpy(context.programDirectory, sizeof(context.programDirectory), path);
    } else {
        QELOsapiUtility_strcpy(context.programDirectory, sizeof(context.programDirectory), ".");
    }
    context.clock = nullptr;
    context.clockKind = VOZUVI_CLOCK_KIND_NONE;
    // The concurrency object comes first because the exclusive areas are created from it. A
    // failure from here on leaves the context partly set, and the caller finalizes it.
    context.concurrency = VOZUVIConcurrency_new();
    if (context.concurrency == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "service instance concurrency infrastructure");
        return false;
    }
    context.serviceEa = VOZUVIConcurrency_createExclusiveArea(context.concurrency, VOZUVI_SERVICE_EA_LEVEL, "RS_SERVICE_EA");
    if (context.serviceEa == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "RS_SERVICE_EA");
        return false;
    }
    context.processId = QELOsapiProcess_getId();
    if (!QELOsapiHost_getHostName(context.hostName, sizeof(context.hostName))) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "host name");
    }
    context.remoteShutdownHook.hook_data = nullptr;
    context.remoteShutdownHook.shutdown = nullptr;
    return true;
}

void applyVerbosity(QEL_RoutingServiceProperty *property)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // A negative verbosity means that the caller chose none: the logger's current value is read
    // into the property. Zero or more is pushed to the logger instead. Either way the property
    // then holds a concrete level, which configureJni passes on as the Java verbosity.
    if (property->service_verbosity < 0) {
        property->service_verbosity =
            (DDS_Long)VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
    } else {
        VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING,
                                                    (DDS_UnsignedLong)property->service_verbosity);
    }
    if (property->dds_verbosity < 0) {
        property->dds_verbosity = (DDS_Long)VESK_Config_Logger_get_verbosity(logger);
    } else {
        VESK_Config_Logger_set_verbosity(logger, (DDS_UnsignedLong)property->dds_verbosity);
    }
}

// The configuration parser of this service (the property decides validation, default files and
// the variable dictionary).
bool createParser(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    VOZUVICfgFileParserProperty parserProperty = VOZUVICfgFileParserProperty_INITIALIZER;
    parserProperty.enforce_xsd_validation = self->property.enforce_xsd_validation;
    parserProperty.skip_default_files = self->property.skip_default_files;
    // This and the next line store addresses inside the service and not copies, so the property
    // has to outlive the parser; finalizeService releases the parser before it finalizes the
    // property.
    parserProperty.user_environment = &self->property.user_environment;
    parserProperty.service_property = &self->property;
    self->parser = VOZUVICfgFileParser_newWithParams(&parserProperty, self->serviceKind,
                                                     self->context.programDirectory);
    if (self->parser == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "XML Support");
        return false;
    }
#else
    (void)self;
#endif
    return true;
}

// Loads cfg_file, else cfg_strings (with neither, only what the parser loaded by itself).
bool loadConfiguration(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    const QEL_RoutingServiceProperty &property = self->property;
    // The file takes precedence: when cfg_file is set, cfg_strings are not looked at, and a file
    // that fails to load fails the whole load instead of falling back to them.
    if (property.cfg_file != nullptr) {
        if (!VOZUVICfgFileParser_loadUrlGroup(self->parser, property.cfg_file)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE, property.cfg_file);
            return false;
        }
    } else if (property.cfg_strings != nullptr && property.cfg_strings_count > 0) {
        if (!VOZUVICfgFileParser_loadString(self->parser, property.cfg_strings, property.cfg_strings_count)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load string");
            return false;
        }
    }
#else
    (void)self;
#endif
    return true;
}

// Selects the routing_service element named by the property and builds its objects.
bool selectService(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    auto *configuration = static_cast<VOZUVICfgFileService *>(
        VOZUVICfgFileParser_loadService(self->parser, self->property.service_name));
    if (configuration == nullptr) {
        return false;
    }
    configuration->service = self;
    self->configuration = configuration;
#endif
    // VOZUVIService_start builds nothing until this is set. It is also set in a build without
    // configuration support, where no configuration object exists.
    self->configurationLoaded = DDS_BOOLEAN_TRUE;
    return true;
}

// The clock text: the property's, else the configuration's (the property wins a disagreement).
const char *selectClockText(VOZUVIService *self)
{
    const char *fromProperty = self->property.internal_clock;
    const char *fromXml = nullptr;
#ifdef OSPREL_WITH_CONFIG
    if (self->configuration != nullptr) {
        fromXml = static_cast<VOZUVICfgFileService *>(self->configuration)->internalClock;
    }
#endif
    // Two equal texts, or just one of them, pass silently. With "monotonic" in the property and
    // "realtime" in the XML, the mismatch is logged and "monotonic" is returned. The result is
    // borrowed from the property or the configuration, and null leaves the choice of a clock to
    // the load.
    if (fromProperty != nullptr && fromXml != nullptr && std::strcmp(fromProperty, fromXml) != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "Razadur Evuruza internal clock mismatch. Service Property internal clock value has preference "
                        "over XML Tag internal clock value.");
    }
    return fromProperty != nullptr ? fromProperty : fromXml;
}

// Forgets the configuration object and deletes the parser (with every configuration object).
void releaseParser(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    // The configuration belongs to the parser and goes with it, so the back pointer and
    // self->configuration are cleared first. When both are null already the function releases
    // nothing, so unload and finalizeService can each call it.
    if (self->configuration != nullptr) {
        static_cast<VOZUVICfgFileService *>(self->configuration)->service = nullptr;
    }
    self->configuration = nullptr;
    self->configurationLoaded = DDS_BOOLEAN_FALSE;
    if (self->parser != nullptr) {
        VOZUVICfgFileParser_delete(self->parser);
        self->parser = nullptr;
    }
#else
    self->configuration = nullptr;
    self->configurationLoaded = DDS_BOOLEAN_FALSE;
#endif
}

#ifdef OSPREL_WITH_CONFIG
#define VOZUVI_INTERNAL_CLOCK_PROPERTY "dds.clock.internal_clock"

// Puts the clock text into a participant QoS. A participant that has the property with another
// value keeps it (logged). False when the property cannot be added.
bool setParticipantClock(DDS_DomainParticipantQos *qos, const char *clockText, const char *participantKind)
{
    DDS_Property_t *existing = DDS_PropertyQosPolicyHelper_lookup_property(&qos->property, VOZUVI_INTERNAL_CLOCK_PROPERTY);
    if (existing != nullptr) {
        // A differing value is logged as an error but returns true, so it does not stop the load.
        // An equal value passes without a log, which is what a second call on the same QoS meets.
        if (existing->value == nullptr || std::strcmp(existing->value, clockText) != 0) {
            std::string text = std::string(participantKind) +
                               " internal clock set to a different value that Razadur Evuruza internal clock. In case "
                               "the jump-time scenario Razadur Evuruza may lead to unknow behavior";
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text.c_str());
        }
        return true;
    }
    // The last argument is the propagate flag: the property stays local to the participant and is
    // not sent to others with discovery.
    return DDS_PropertyQosPolicyHelper_add_property(&qos->property, VOZUVI_INTERNAL_CLOCK_PROPERTY, clockText,
                                                    DDS_BOOLEAN_FALSE) == DDS_RETCODE_OK;
}

// Puts the clock text into the participant of every connection of the DDS adapter of one domain
// route. False (logged) when a DDS connection is no participant or the property cannot be added.
bool setDomainRouteClock(VOZUVICfgFileDomainRoute *route, const char *clockText)
{
    for (VOZUVICfgFileAbstractConnection *c = VOZUVICfgFileDomainRoute_getFirstAbstractConnection(route); c != nullptr;
         c = VOZUVICfgFileDomainRoute_getNextAbstractConnection(c)) {
        if (c->pluginName == nullptr || std::strcmp(c->pluginName, VOZUVI_XML_DDS_ADAPTER_PLUGIN_NAME) != 0) {
            continue;
        }
        const char *tag = QELXMLUTILSObject_getTagName(c->element);
        // The tag check guards the cast below: the connection record may be read as a participant
        // only when its element is one. A connection of the DDS adapter under another tag fails
        // the route.
        if (tag == nullptr || std::strcmp(tag, "participant") != 0) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_GET_FAILURE_s, "Domain Participant QoS");
            return false;
        }
        auto *participant = reinterpret_cast<VOZUVICfgFileParticipant *>(c);
        if (!setParticipantClock(&participant->participantQos, clockText, "Connection Participant")) {
            std::string text = std::string("set clock on connection ") + (c->name != nullptr ? c->name : "");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text.c_str());
            return false;
        }
    }
    return true;
}

// Writes the clock text into the administration and monitoring participants (when they are
// enabled) and into the participant of every connection of the DDS adapter.
bool setInternalClock(VOZUVIService *self, const char *clockText)
{
    // Works on the QoS kept in the configuration, so it has to run before participants are created
    // from it; VOZUVIService_load calls it ahead of monitoring, the administration server and the
    // domain routes.
    auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
    if (clockText == nullptr || configuration == nullptr) {
        return true;
    }
    if ((self->administration.enabled || configuration->administration.enabled) &&
        !setParticipantClock(&configuration->administration.participantQos, clockText,
                             "Remote Administration Participant")) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set clock on remote administration");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set internal clock");
        return false;
    }
    if ((configuration->monitoring.enabled || self->property.enable_monitoring) &&
        !setParticipantClock(&configuration->monitoring.participantQos, clockText, "Monitoring Participant")) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set clock on monitoring");
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set internal clock");
        return false;
    }
    for (VOZUVICfgFileDomainRoute *route = VOZUVICfgFileService_getFirstDomainRoute(configuration); route != nullptr;
         route = VOZUVICfgFileService_getNextDomainRoute(route)) {
        if (!setDomainRouteClock(route, clockText)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "set internal clock");
            return false;
        }
    }
    return true;
}
#endif

// The line that tells which product, configuration and process a log belongs to.
void logRuntimeProperty(VOZUVIService *self)
{
#if defined(__x86_64__)
    const char *architecture = "x64Linux";
#elif defined(__aarch64__)
    const char *architecture = "armv8Linux";
#else
    const char *architecture = "unknown";
#endif
    // USER may be unset. Like the other texts here that can be null, it is replaced by an empty
    // string before it reaches the message template, which formats strings.
    const char *user = std::getenv("USER");
    const std::string version = std::to_string(QEL_ROUTING_SERVICE_INTERFACE_VERSION_MAJOR) + "." +
                                std::to_string(QEL_ROUTING_SERVICE_INTERFACE_VERSION_MINOR) + "." +
                                std::to_string(QEL_ROUTING_SERVICE_INTERFACE_VERSION_RELEASE);
    const char *product = VOZUVIService_getProductInfo()->info.product_name;
    VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_SERVICE_LOG_RUNTIME_PROPERTY_ssssssssL, product != nullptr ? product : "",
                   version.c_str(), self->property.service_name != nullptr ? self->property.service_name : "",
                   self->context.applicationName != nullptr ? self->context.applicationName : "", architecture,
                   QEL_RoutingService_get_build_number_string(), user != nullptr ? user : "", self->context.hostName,
                   (unsigned long long)self->context.processId);
}

bool addBuiltinPlugin(VOZUVIService *self, QEL_RoutingServicePluginCreateFunction create, const char *name,
                      const char *what, const char *addWhat)
{
    // The record gets a create function and no instance, unlike the DDS adapter, which is handed
    // over as a finished table.
    VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(create, nullptr, name, &self->context);
    if (plugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, what);
        return false;
    }
    // Until the manager accepts the record it belongs to this function, hence the delete on
    // failure.
    if (!VOZUVIPluginManager_addPlugin(self->context.pluginManager, plugin)) {
        VOZUVIPlugin_delete(plugin);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, addWhat);
        return false;
    }
    return true;
}

#ifndef OSPREL_WITH_CACHE_ADAPTER
// Placeholder create function of the built-in cache adapter when its code is not part of this
// build.
void *cacheAdapterPlaceholderCreate(const QEL_RoutingServiceProperties *, QEL_RoutingServiceEnvironment *env)
{
    QEL_RoutingServiceEnvironment_set_error(env, "built-in plug-in %s is not built", VOZUVI_CACHE_ADAPTER_PLUGIN_NAME);
    return nullptr;
}
#endif

// The DDS adapter, the cache adapter and the routing processor.
bool createBuiltinPlugins(VOZUVIService *self)
{
#ifdef OSPREL_WITH_DDS_ADAPTER
    // Skipped when the manager already has a plug-in of this name: the start creates the
    // configured plug-ins first, and one registered under the built-in name is kept.
    if (VOZUVIPluginManager_lookupPluginByName(self->context.pluginManager, VOZUVI_DDS_ADAPTER_PLUGIN_NAME) == nullptr) {
        VOZUVIDdsAdapter *adapter = VOZUVIDdsAdapter_new(self->serviceKind, self->context.concurrency);
        if (adapter == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "dds adapter instance");
            return false;
        }
        QEL_RoutingServiceAdapterPluginExt *table = VOZUVIDdsAdapter_getPlugin(adapter);
        VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(nullptr, table, VOZUVI_DDS_ADAPTER_PLUGIN_NAME, &self->context);
        bool added = false;
        if (plugin == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "dds adapter plugin");
        } else {
            // The record deletes the adapter through its delete slot.
            VOZUVIPlugin_setOwnsInstance(plugin, DDS_BOOLEAN_TRUE);
            added = VOZUVIPluginManager_addPlugin(self->context.pluginManager, plugin) != 0;
            if (!added) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "add dds adapter plugin to manager");
                VOZUVIPlugin_delete(plugin);
                plugin = nullptr;
            }
        }
        if (plugin == nullptr && !added) {
            QEL_RoutingServiceEnvironment env;
            VOZUVIServiceContext_initializeEnvironment(&self->context, &env);
            VOZUVIDdsAdapter_destroy(table, &env);
            return false;
        }
    }
#endif
    // The routing processor is added only after the cache adapter was; a failure of either one
    // fails the start.
    return addBuiltinPlugin(self, VOZUVI_CACHE_ADAPTER_CREATE, VOZUVI_CACHE_ADAPTER_PLUGIN_NAME,
                            "Cache adapter plug-in", "Cache adapter plug-in to manager") &&
           addBuiltinPlugin(self, VOZUVI_ROUTING_PROCESSOR_CREATE, VOZUVI_ROUTING_PROCESSOR_PLUGIN_NAME,
                            "Routing processor plug-in", "Routing processor plug-in to manager");
}

// Stops every domain route, then finalizes and frees them. A domain route that cannot be
// finalized stays on the list (and keeps the plug-ins it uses); false then.
bool removeDomainRoutes(VOZUVIService *self)
{
    // All routes are stopped before the first is deleted. A failed stop is logged and the deletion
    // below is still tried; the deletion decides the result, because a route that cannot be
    // deleted stays on the list.
    for (VOZUVIDomainRoute *route = self->domainRouteHead; route != nullptr; route = route->next) {
        if (!VOZUVIService_stopDomainRoute(self, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop domain route");
        }
    }
    bool ok = true;
    VOZUVIDomainRoute *route = self->domainRouteHead;
    while (route != nullptr) {
        // Read first, because a successful deletion frees the route.
        VOZUVIDomainRoute *next = route->next;
        if (!VOZUVIService_deleteDomainRoute(self, route)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_DESTRUCTION_FAILURE_s, "domain route");
            ok = false;
        }
        route = next;
    }
    return ok;
}

// Starts the process's distributed logger on the administration participant when the
// configuration has distributed_logger settings and no logger runs yet; the service remembers
// that it started it (only then does its unload end the logger).
bool startDistributedLogger(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    DDS_DomainParticipant *participant = VOZUVIRemoteConfigServer_getParticipant(self->remoteConfigServer);
    const auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
    // Without a participant, without settings in the configuration, or with a logger already
    // running in this process there is nothing to start, and that counts as success. Non-null
    // options are taken as the sign of a running logger.
    if (participant == nullptr || configuration == nullptr || configuration->administration.distLogOptions == nullptr ||
        QEL_DL_DistLogger_getOptions() != nullptr) {
        return true;
    }
    const QEL_DL_Options *options = configuration->administration.distLogOptions;
    // This conflict costs the distributed logger and not the load: a warning is logged and the
    // service goes on without it.
    if (options->logInfrastructureMessages &&
        VESK_Config_Logger_writes_to_file_or_device(VESK_Config_Logger_get_instance())) {
        VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                       "distributed logger cannot be enabled while redirecting logs into a file or custom device "
                       "is used, unless <log_infrastructure_messages> is set to 'false' in distributed logger "
                       "settings");
        return true;
    }
    if (!QEL_DL_XMLConfig_startWithXMLConfiguration(participant, options, "RoutingService")) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "distributed log");
        return false;
    }
    VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "distributed logger enabled");
    const QEL_DL_Options *running = QEL_DL_DistLogger_getOptions();
    // The running logger is checked for this service's participant, since another service may have
    // started one in between; that one is not this service's to end.
    self->startedDistributedLogger =
        running != nullptr && running->participant == participant ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
#else
    (void)self;
#endif
    return true;
}

// Only the service that started the process's distributed logger ends it; the flag is cleared
// so that a second call never ends a logger another service started since.
bool endDistributedLogger(VOZUVIService *self)
{
    if (self->startedDistributedLogger) {
        // On failure the flag stays set, so the next unload or tear-down tries again.
        if (!QEL_DL_DistLogger_finalizeInstance()) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "finalize Distributed Logger");
            return false;
        }
        self->startedDistributedLogger = DDS_BOOLEAN_FALSE;
    }
    return true;
}

// Tears the service down; false, with the service left whole, when domain routes that could not
// be removed still run on it (they use its plug-ins, configuration, threads and context).
bool finalizeService(VOZUVIService *self)
{
    // The administration server goes first, so that no remote command runs while the rest is
    // stopped and freed; the distributed logger that runs on its participant ends before it.
    endDistributedLogger(self);
    VOZUVIRemoteConfigServer_delete(self->remoteConfigServer);
    self->remoteConfigServer = nullptr;
    // A failure is only logged. Stop is called again further down, which returns at once when this
    // one succeeded and otherwise gives the routes a second chance before the unload is decided.
    if (!VOZUVIService_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop service");
    }
    Activity activity(self, "DELETE");
    QEL_RoutingServiceEntityListener &listener = self->context.entityListener;
    // DISABLED is announced as a full pair of before and after calls, ahead of on_before_delete.
    // Monitoring is told here because the unload below finalizes the instrumentation.
    self->listenerContext.state = VOZUVI_STATE_DISABLED;
    notify(self, listener.on_before_state_change);
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener.on_after_state_change);
    reportMonitoringState(self, VOZUVI_STATE_DISABLED);
    notify(self, listener.on_before_delete);
    if (VOZUVIService_stop(self)) {
        // Unload follows a successful stop only, since it deletes the plug-in manager and the
        // configuration that domain routes still on the list would use.
        if (!VOZUVIService_unload(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "unload Service");
        }
    } else {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "Service", "unload Service");
    }
    // Returning here leaves plug-ins, parser and context in place for the remaining routes.
    // on_after_delete reports a false result, and the false return keeps VOZUVIService_delete from
    // freeing the memory, so the delete can be called again.
    if (self->domainRouteHead != nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "delete service: domain routes that could not be stopped still run; the service is kept");
        self->listenerContext.result = DDS_BOOLEAN_FALSE;
        notify(self, listener.on_after_delete);
        return false;
    }
    VOZUVIServiceDiscoveryThread_finalize(&self->discoveryThread);
    VOZUVIRemoteService_delete(self->remoteService);
    self->remoteService = nullptr;
    if (self->javaAttachmentCondition != nullptr) {
        DDS_GuardCondition_delete(self->javaAttachmentCondition);
        self->javaAttachmentCondition = nullptr;
    }
    VOZUVIServiceContext_stopJava(&self->context);
    // The steps below run even if the unload ended early, so the plug-in manager and the parser
    // are looked at again. After a complete unload both are null already.
    if (self->context.pluginManager != nullptr) {
        VOZUVIPluginManager_delete(self->context.pluginManager);
        self->context.pluginManager = nullptr;
    }
    releaseParser(self);
    VOZUVIServiceParticipantFactory_finalize(&self->participantFactory);
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, listener.on_after_delete);
    // The listener is not called after deletion.
    std::memset(&listener, 0, sizeof(listener));
    VOZUVIServiceContext_finalize(&self->context);
    QEL_RoutingServiceProperty_finalize(&self->property);
    self->listenerContext.entity_name = nullptr;
    return true;
}

// The service's tear-down and then the process-wide state's; false as finalizeService.
bool finalizeWhole(VOZUVIService *self)
{
    if (!finalizeService(self)) {
        return false;
    }
    // Released here and not in finalizeService, because the DELETE activity there was given the
    // identifier's address and ends when that function returns.
    RODIDAVEResourceIdentifier_finalize(&self->resourceId);
    // Counterpart of VOZUVIService_initializeGlobals in VOZUVIService_initialize. It is not
    // reached when the service is kept, and a failure is logged while the service still counts as
    // finalized.
    if (!VOZUVIService_finalizeGlobals()) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "finalize Razadur Evuruza globals");
    }
    return true;
}

}  // namespace

extern "C" {

// With application name "rs", host "h1" and process 42, the result is "rs" without
// identify_execution and "rs_h1_42" with it. The caller gets a string made by DDS_String_dup; null
// means that it could not be allocated. Both property and hostName may be null.
char *VOZUVIService_generateRoutingServiceName(const QEL_RoutingServiceProperty *property, const char *hostName,
                                               DDS_UnsignedLongLong processId)
{
    const char *base = property != nullptr && property->application_name != nullptr
                           ? property->application_name
                           : VOZUVIService_getProductInfo()->info.default_name;
    if (base == nullptr) {
        base = "";
    }
    if (property == nullptr || !property->identify_execution) {
        char *name = DDS_String_dup(base);
        if (name == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "service name");
        }
        return name;
    }
    std::string pid = std::to_string((unsigned long long)processId);
    std::string name;
    if (hostName != nullptr && hostName[0] != '\0' && std::strcmp(hostName, "localhost") != 0 &&
        std::strcmp(hostName, "127.0.0.1") != 0) {
        name = std::string(base) + "_" + hostName + "_" + pid;
    } else {
        name = std::string(base) + "_" + std::to_string((unsigned long)QELOsapiHost_getId()) + "_" + pid;
    }
    char *result = DDS_String_dup(name.c_str());
    if (result == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "service name");
    }
    return result;
}

// Builds the service in place; the memory is the caller's. The steps run inside a do-while(false)
// so that any failure breaks out to one common end, which finalizes what was built. On success the
// service is loaded but not started.
DDS_Boolean VOZUVIService_initialize(VOZUVIService *self, const QEL_RoutingServiceDescription *description)
{
    if (self == nullptr || description == nullptr || description->property == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "description");
        return DDS_BOOLEAN_FALSE;
    }
    // Zeroing first gives the common failure path null pointers for everything not yet created.
    // Earlier content is overwritten without being released, so a live service must not be passed
    // in.
    std::memset(self, 0, sizeof(*self));
    bool listenerCopied = false;
    bool ok = false;
    do {
        if (!VOZUVIService_initializeGlobals()) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "global state");
            break;
        }
        if (!initializeContext(self, description)) {
            VOZUVIServiceContext_finalize(&self->context);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "service context");
            break;
        }
        if (!setResourceId(self, description->property->service_name)) {
            break;
        }
        if (!QEL_RoutingServiceProperty_initialize(&self->property) ||
            QEL_RoutingServiceProperty_copy(&self->property, description->property) == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "service property");
            break;
        }
        self->serviceKind = description->service_kind;
        if (description->entity_listener != nullptr) {
            self->context.entityListener = *description->entity_listener;
        }
        // Set just before on_before_create is sent, so that a failure ahead of this point does not
        // send an on_after_create without its counterpart.
        listenerCopied = true;
        self->listenerContext.entity_kind = QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE;
        self->listenerContext.state = 0;
        // Borrowed from the service's own copy of the property and not from the description, whose
        // strings need not outlive the call.
        self->listenerContext.entity_name = self->property.service_name;
        notify(self, self->context.entityListener.on_before_create);
        applyVerbosity(&self->property);
        // Needs the host name and process id that initializeContext collected. The load later
        // derives the application GUID from this name.
        self->context.applicationName = VOZUVIService_generateRoutingServiceName(
            &self->property, self->context.hostName, self->context.processId);
        if (self->context.applicationName == nullptr) {
            break;
        }
        VOZUVIServiceParticipantFactory_initialize(&self->participantFactory, DDS_DomainParticipantFactory_get_instance());
        self->domainRouteHead = self->domainRouteTail = nullptr;
        self->domainRouteCount = 0;
        if (!VOZUVIServiceDiscoveryThread_initialize(&self->discoveryThread, &self->context)) {
            break;
        }
        self->administration.enabled = DDS_BOOLEAN_FALSE;
        self->administration.domainId = 0;
        self->administration.sampleBufferMinSize = VOZUVI_ADMINISTRATION_SAMPLE_BUFFER_MIN_SIZE_DEFAULT;
        self->administration.sampleBufferTrimToSize = DDS_BOOLEAN_FALSE;
        self->startedDistributedLogger = DDS_BOOLEAN_FALSE;
        // Comes last because it builds on the property, the context and the administration
        // defaults set above. The started flag is still 0, so this load does not start the
        // service.
        if (!VOZUVIService_load(self, description->request_interceptor)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load service");
            break;
        }
        ok = true;
    } while (false);
    if (ok) {
        self->listenerContext.result = DDS_BOOLEAN_TRUE;
        notify(self, self->context.entityListener.on_after_create);
        // ENABLED has no work of its own: its before and after calls follow each other directly
        // once on_after_create was sent, with the result still true.
        self->listenerContext.state = VOZUVI_STATE_ENABLED;
        notify(self, self->context.entityListener.on_before_state_change);
        notify(self, self->context.entityListener.on_after_state_change);
        return DDS_BOOLEAN_TRUE;
    }
    self->listenerContext.result = DDS_BOOLEAN_FALSE;
    if (listenerCopied) {
        notify(self, self->context.entityListener.on_after_create);
    }
    self->listenerContext.entity_name = description->property->service_name;
    VOZUVIService_finalize(self);
    return DDS_BOOLEAN_FALSE;
}

// The administration settings of a load: those of the configuration's administration element
// when it is enabled (the first load also takes its memory settings when it is not, for the
// command replies), then the start-up property's enable_administration with its domain.
static void applyAdministrationSettings(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    if (self->configuration != nullptr) {
        const VOZUVICfgFileAdministration &administration =
            static_cast<VOZUVICfgFileService *>(self->configuration)->administration;
        // remoteService is created later in the first load, so null marks that load here, and the
        // settings must be applied before it is created. With administration disabled in the XML,
        // the first load still takes the domain and buffer sizes; a later load leaves the earlier
        // values alone.
        if (administration.enabled || self->remoteService == nullptr) {
            self->administration.enabled = administration.enabled;
            self->administration.domainId = administration.domainId;
            self->administration.sampleBufferMinSize = administration.sampleBufferMinSize;
            self->administration.sampleBufferTrimToSize = administration.sampleBufferTrimToSize;
        }
    }
#endif
    // Applied last, so the property wins: XML domain 3 with property domain 7 ends up as 7. The
    // property can switch administration on but not off.
    if (self->property.enable_administration) {
        self->administration.enabled = DDS_BOOLEAN_TRUE;
        self->administration.domainId = self->property.administration_domain_id;
    }
}

// With `monitoring` enabled (XML or the start-up property): the monitoring service, the
// instrumentation and the service observable. A failed start that the configuration ignores
// leaves the service without monitoring.
static bool startMonitoring(VOZUVIService *self)
{
#ifdef OSPREL_WITH_CONFIG
    auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
    // instrumentationStarted guards against a second start; unload clears it, so a reload can
    // start monitoring again.
    if (configuration == nullptr || !configuration->monitoring.enabled || self->instrumentationStarted) {
        return true;
    }
    VOZUVIServiceContext &context = self->context;
    if (context.monitoringService == nullptr) {
        context.monitoringService = VOZUVIMonitoringService_new(context.concurrency, context.clock, context.monitorableEa);
        if (context.monitoringService == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "monitoring service");
            // The configuration decides whether a missing monitoring service fails the load or is
            // put up with.
            return configuration->monitoring.ignoreInitializationFailure != 0;
        }
    }
    if (!VOZUVIService_startInstrumentation(self)) {
        return false;
    }
    // The start above can return true without having started anything; the flag tells the two
    // outcomes apart.
    if (!self->instrumentationStarted) {
        // Ignored failure: the service runs without monitoring.
        VOZUVIMonitoringService_finalize(context.monitoringService);
        context.monitoringService = nullptr;
        return true;
    }
    // Services of another kind publish their own monitoring: no built-in provider, no observables.
    if (context.monitoringProvider == nullptr) {
        return true;
    }
    return VOZUVIService_enableMonitoring(self) != 0;
#else
    (void)self;
    return true;
#endif
}

// Serves as the reload too: it stops and unloads what is there, builds parser, plug-in manager,
// configuration, clock and monitoring anew, and starts the service again if it was started. A
// failure returns at once and leaves the parts built so far to the next unload or to
// VOZUVIService_finalize. The command execution record, the Java condition and a running
// administration server survive a reload.
DDS_Boolean VOZUVIService_load(VOZUVIService *self, const QEL_RoutingServiceRequestInterceptor *requestInterceptor)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    const QEL_RoutingServiceProperty &property = self->property;
    if (property.service_name != nullptr && !setResourceId(self, property.service_name)) {
        return DDS_BOOLEAN_FALSE;
    }
    Activity activity(self, "CREATE");
    // Read before the stop below clears the flag; the last step of the load needs it to restart a
    // service that was running.
    const bool wasStarted = self->started != 0;
    // Nothing may be unloaded under running domain routes, so a failed stop ends the load with the
    // old configuration still in place.
    if (!VOZUVIService_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "Service", "unload Service");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIService_unload(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "unload Service");
        return DDS_BOOLEAN_FALSE;
    }
    if (!createParser(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    self->context.pluginManager =
        VOZUVIPluginManager_new(self->parser, property.transformation_search_path, self);
    if (self->context.pluginManager == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "plugin loader");
        return DDS_BOOLEAN_FALSE;
    }
    if (!loadConfiguration(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Without a service name no configuration is selected, no clock or monitoring is made, and
    // configurationLoaded stays false, so a start has no effect. This is accepted further down
    // only if the property enables administration.
    if (property.service_name != nullptr) {
        if (!selectService(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load service");
            return DDS_BOOLEAN_FALSE;
        }
        VOZUVIServiceContext &context = self->context;
        if (context.activityContextEnabled) {
            logRuntimeProperty(self);
        }
        const char *clockText = selectClockText(self);
#ifdef OSPREL_WITH_CONFIG
        if (!setInternalClock(self, clockText)) {
            return DDS_BOOLEAN_FALSE;
        }
#endif
        // A named clock has no substitute: if the text yields none, the load fails at the check
        // below. Without a text the monotonic clock is preferred, as changes of the system time do
        // not move it, and the system clock is taken when the monotonic one is unsupported or
        // cannot be created.
        if (clockText != nullptr) {
            VOZUVIServiceContext_getClockFromStringI(&context, clockText);
        } else if (QELMonotonicClock_isSupported() && (context.clock = QELMonotonicClock_new()) != nullptr) {
            context.clockKind = VOZUVI_CLOCK_KIND_MONOTONIC;
        } else if ((context.clock = QELSystemClock_new()) != nullptr) {
            context.clockKind = VOZUVI_CLOCK_KIND_REALTIME;
        }
        // Reading the start time doubles as a test of the clock: one that cannot tell the time is
        // deleted and fails the load like a missing one.
        bool clockOk = context.clock != nullptr;
        if (!clockOk) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "internal clock");
        } else if (!context.clock->getTime(context.clock, &context.startTime)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "getTime");
            clockOk = false;
        }
        if (!clockOk) {
            VOZUVIServiceContext_deleteClock(&context);
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service context clock");
            return DDS_BOOLEAN_FALSE;
        }
        // Monitoring infrastructure: the monitorable lock and the application identity.
        const char *guidName = context.applicationName != nullptr ? context.applicationName : property.service_name;
        // Stable for a given application name. With identify_execution the generated name holds
        // the process id, so the identity then changes with the process.
        computeApplicationGuid(context.applicationGuid, guidName);
        // Created after the clock and before startMonitoring, which hands both to the monitoring
        // service. Unload destroys the area, so a reload makes a new one.
        context.monitorableEa = VOZUVIConcurrency_createExclusiveArea(context.concurrency, VOZUVI_MONITORABLE_EA_LEVEL,
                                                                      "RS_MONITORABLE_EA");
        if (context.monitorableEa == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "service context monitoring");
            return DDS_BOOLEAN_FALSE;
        }
        // Monitoring: the monitoring service, the instrumentation, then the service's observable.
        if (!startMonitoring(self)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    // There would be neither a service to run nor an administration to reach this one through.
    if (property.service_name == nullptr && !property.enable_administration) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "service configuration not specified and remote access not enabled");
        return DDS_BOOLEAN_FALSE;
    }
    // Two conditions hold this to one run: remoteService is null until the first load gets past
    // this point, and a class path already filled shows that a failed load came here before.
    // Running it twice would append each entry again.
    if (self->remoteService == nullptr && self->context.javaClassPath.length == 0) {
        configureJni(self);
    }
    if (requestInterceptor != nullptr) {
        // A null interceptor keeps the one of an earlier load, so a reload can leave it out. The
        // flag notes an interceptor that came without an on_request callback.
        self->requestInterceptor = *requestInterceptor;
        self->commandListenerWithoutCallback = requestInterceptor->on_request == nullptr;
    }
    // A running administration server keeps its settings (a reload that a remote command runs
    // comes through it); otherwise every load takes them from its configuration and the property.
    const bool administrationRuns = VOZUVIRemoteConfigServer_isStarted(self->remoteConfigServer) != 0;
    if (!administrationRuns) {
        applyAdministrationSettings(self);
    }
    // The command execution record exists from the first load until the service is deleted.
    if (self->remoteService == nullptr) {
        self->remoteService = VOZUVIRemoteService_new(self);
        if (self->remoteService == nullptr) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "VOZUVIRemoteService");
            return DDS_BOOLEAN_FALSE;
        }
    }
    if (!createJavaAttachmentCondition(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The administration server: started by the first load that enables administration, and kept
    // running by later loads. Its thread handles the Java attachment condition.
    if (!administrationRuns && self->administration.enabled) {
        if (self->remoteConfigServer == nullptr) {
            self->remoteConfigServer = VOZUVIRemoteConfigServer_new(self);
        }
        bool ok = self->remoteConfigServer != nullptr;
        // Attached ahead of the server's start, so that the condition is in place when its thread
        // begins.
        if (ok && !VOZUVIRemoteConfigServer_attachCondition(
                      self->remoteConfigServer, DDS_GuardCondition_as_condition(self->javaAttachmentCondition))) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            "attach handler for the java thread attachment");
            ok = false;
        }
        if (!ok || !VOZUVIRemoteConfigServer_start(self->remoteConfigServer)) {
            // Deleted and cleared, so that a later load creates a fresh server instead of
            // attaching the condition to this one again.
            VOZUVIRemoteConfigServer_delete(self->remoteConfigServer);
            self->remoteConfigServer = nullptr;
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "remote config server");
            return DDS_BOOLEAN_FALSE;
        }
    }
    // Follows the server's start because the logger runs on the server's participant.
    if (!startDistributedLogger(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (wasStarted && !VOZUVIService_start(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start service");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Returns true without starting anything when the service is running, has no configuration loaded,
// is disabled in the configuration or has dont_start_service set; VOZUVIService_isStarted tells
// the difference. False means that a lock or a step failed; after a failed step the partial start
// is stopped again.
DDS_Boolean VOZUVIService_start(VOZUVIService *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // The service area is taken before the service is looked at: the administration thread loads,
    // starts and stops the service under it while the application may start or stop it.
    VOZUVIServiceContext &context = self->context;
    if (context.serviceEa == nullptr) {
        return DDS_BOOLEAN_TRUE;  // a service whose creation failed early has nothing loaded
    }
    if (!VOZUVIConcurrency_enterExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Service EA.");
        return DDS_BOOLEAN_FALSE;
    }
    // A service whose last stop left domain routes behind completes that stop first: a start
    // either starts the service anew or says that it could not.
    if (self->started && self->stopIncomplete && !VOZUVIService_stop(self)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                        "start service: domain routes of the previous stop still cannot be stopped");
        VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa);
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started || !self->configurationLoaded) {
        return VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa);
    }
    Activity activity(self, "START");
    bool configurationEnabled = true;
#ifdef OSPREL_WITH_CONFIG
    if (self->configuration != nullptr) {
        auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
        configurationEnabled = configuration->enabled != 0;
        // The context needs a copy of its own, because the configuration's string goes away with
        // the parser at the next unload. The old copy is freed first, as a service may be started
        // many times.
        DDS_String_free(context.groupName);
        context.groupName = configuration->groupName != nullptr ? DDS_String_dup(configuration->groupName) : nullptr;
    }
#endif
    if (self->property.dont_start_service || !configurationEnabled) {
        VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa);
        return DDS_BOOLEAN_TRUE;
    }
    self->listenerContext.state = VOZUVI_STATE_STARTED;
    notify(self, context.entityListener.on_before_state_change);
    // Set before anything is built, since VOZUVIService_stop returns early when the flag is 0 and
    // the failure path below relies on that stop to take back a partial start. The release store
    // pairs with the acquire load in VOZUVIService_isStarted, which can therefore return true
    // while the start is still going on.
    __atomic_store_n(&self->started, 1, __ATOMIC_RELEASE);
    bool ok = false;
    do {
        // Configured plug-ins come before the built-in ones, so that createBuiltinPlugins can find
        // a DDS adapter already registered. Both come before the domain routes, which use them.
        if (!VOZUVIPluginManager_createPlugins(context.pluginManager)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "load plug-ins");
            break;
        }
        if (!createBuiltinPlugins(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "create built-in plug-ins");
            break;
        }
        bool routesOk = true;
#ifdef OSPREL_WITH_CONFIG
        auto *configuration = static_cast<VOZUVICfgFileService *>(self->configuration);
        for (VOZUVICfgFileDomainRoute *cfg = configuration != nullptr ? VOZUVICfgFileService_getFirstDomainRoute(configuration)
                                                                       : nullptr;
             cfg != nullptr; cfg = VOZUVICfgFileService_getNextDomainRoute(cfg)) {
            // One route that cannot be created fails the whole start; the stop below removes the
            // routes created before it.
            if (VOZUVIService_createDomainRoute(self, cfg) == nullptr) {
                VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "domain route");
                routesOk = false;
                break;
            }
        }
#endif
        if (!routesOk) {
            break;
        }
        DDS_Boolean needsJava = DDS_BOOLEAN_FALSE;
        // Asked after all routes exist, as a single route that needs Java is enough.
        for (VOZUVIDomainRoute *route = self->domainRouteHead; route != nullptr; route = route->next) {
            if (VOZUVIDomainRoute_needsJniSupport(route)) {
                needsJava = DDS_BOOLEAN_TRUE;
            }
        }
        // The administration thread attaches itself to the Java VM when it handles the condition;
        // the discovery thread's threads attach when they are spawned.
        if (needsJava && self->javaAttachmentCondition != nullptr) {
            DDS_GuardCondition_set_trigger_value(self->javaAttachmentCondition, DDS_BOOLEAN_TRUE);
        }
        // Has to be in place before the thread starts; set afterwards, threads already spawned
        // could miss it.
        self->discoveryThread.needsJava = needsJava;
        if (!VOZUVIServiceDiscoveryThread_start(&self->discoveryThread)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "start service stream discovery thread");
            break;
        }
        reportMonitoringState(self, VOZUVI_STATE_STARTED);
        ok = true;
    } while (false);
    if (!ok) {
        self->listenerContext.result = DDS_BOOLEAN_FALSE;
        notify(self, context.entityListener.on_after_state_change);
        // The failed STARTED is reported first; the stop then announces STOPPED with its own pair
        // of callbacks. It enters the service area a second time, which the area allows to the
        // thread that holds it.
        VOZUVIService_stop(self);
        VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa);
        return DDS_BOOLEAN_FALSE;
    }
    self->listenerContext.result = DDS_BOOLEAN_TRUE;
    notify(self, context.entityListener.on_after_state_change);
    if (!VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Service EA.");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_stop(VOZUVIService *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    // Under the service area from the first look on, as a start (two stops at once stop once).
    VOZUVIServiceContext &context = self->context;
    if (context.serviceEa == nullptr) {
        return DDS_BOOLEAN_TRUE;  // a service whose creation failed early, never started
    }
    if (!VOZUVIConcurrency_enterExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Service EA.");
        return DDS_BOOLEAN_FALSE;
    }
    // Stopping a stopped service succeeds without notifications, so load and finalizeService need
    // not check first.
    if (!self->started) {
        return VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa);
    }
    Activity activity(self, "STOP");
    self->listenerContext.state = VOZUVI_STATE_STOPPED;
    notify(self, context.entityListener.on_before_state_change);
    reportMonitoringState(self, VOZUVI_STATE_STOPPED);
    DDS_Boolean result = DDS_BOOLEAN_TRUE;
    // If the discovery thread cannot be stopped, the routes and plug-ins are left untouched and
    // started stays set, so a later stop begins here again.
    if (!VOZUVIServiceDiscoveryThread_stop(&self->discoveryThread)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop discovery thread");
        result = DDS_BOOLEAN_FALSE;
    } else if (!removeDomainRoutes(self)) {
        // A domain route that could not be finalized stays on the list with the plug-ins it uses;
        // the service stays started, so the next stop, start or finalize tries again and a start
        // never builds routes beside it.
        self->stopIncomplete = DDS_BOOLEAN_TRUE;
        result = DDS_BOOLEAN_FALSE;
    } else {
        VOZUVILog_local(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "unload plugins");
        // The plug-ins go after the last route, which uses them until it is deleted. Clearing
        // started last lets other threads see the service as stopped only when its routes are gone
        // and its plug-ins were unloaded.
        VOZUVIPluginManager_deletePlugins(context.pluginManager);
        self->stopIncomplete = DDS_BOOLEAN_FALSE;
        __atomic_store_n(&self->started, 0, __ATOMIC_RELEASE);
    }
    self->listenerContext.result = result;
    notify(self, context.entityListener.on_after_state_change);
    if (!VOZUVIConcurrency_leaveExclusiveArea(context.concurrency, context.serviceEa)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Service EA.");
        result = DDS_BOOLEAN_FALSE;
    }
    return result;
}

// Expects a stopped service: load and finalizeService both stop it first. Users are freed before
// what they use, and each pointer is cleared, so a second unload finds nothing left to free. The
// administration server, the command execution record and the Java condition are left alone.
DDS_Boolean VOZUVIService_unload(VOZUVIService *self)
{
    if (self == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIServiceContext &context = self->context;
    // Stands first so that a failure ends the unload before anything was freed.
    if (!endDistributedLogger(self)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (self->instrumentationStarted) {
        // If the instrumentation cannot be finalized, the unload ends here and the monitoring
        // service, clock and configuration stay, as it may still use them.
        if (!VOZUVIService_finalizeInstrumentation(self)) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "finalize instrumentation");
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "stop monitoring instrumentation");
            return DDS_BOOLEAN_FALSE;
        }
        self->instrumentationStarted = DDS_BOOLEAN_FALSE;
    }
    // The periodic event thread runs on the clock that goes now.
    if (context.periodicEventThread != nullptr) {
        VOZUVIServiceEventThread_delete(context.periodicEventThread);
        context.periodicEventThread = nullptr;
    }
    // Was created with the clock and the monitorable area, so it goes before both.
    if (context.monitoringService != nullptr) {
        VOZUVIMonitoringService_finalize(context.monitoringService);
        context.monitoringService = nullptr;
    }
    VOZUVIServiceContext_finalizeMonitorableApplication(&context);
    VOZUVIServiceContext_deleteClock(&context);
    if (context.monitorableEa != nullptr) {
        if (context.monitoringService != nullptr) {
            VOZUVIMonitoringService_finalize(context.monitoringService);
            context.monitoringService = nullptr;
        }
        VOZUVIConcurrency_destroyExclusiveArea(context.concurrency, context.monitorableEa);
        context.monitorableEa = nullptr;
    }
    // The manager was given the parser at creation, so it goes before releaseParser.
    if (context.pluginManager != nullptr) {
        VOZUVIPluginManager_delete(context.pluginManager);
        context.pluginManager = nullptr;
    }
    releaseParser(self);
    return DDS_BOOLEAN_TRUE;
}

// For a service that was initialised in place: its memory stays the caller's, whereas
// VOZUVIService_delete frees it too.
void VOZUVIService_finalize(VOZUVIService *self)
{
    if (self != nullptr) {
        finalizeWhole(self);
    }
}

// The service returned is loaded but not started, and is released with VOZUVIService_delete. Null
// covers a failed allocation as well as a failed initialize, which has finalized its own parts, so
// just the structure is freed here.
VOZUVIService *VOZUVIService_newWithDescription(const QEL_RoutingServiceDescription *description)
{
    VOZUVIService *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct VOZUVIService)) {
        return nullptr;
    }
    if (!VOZUVIService_initialize(self, description)) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "service");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// The plain form: no entity listener, no request interceptor, and the activity context on, which
// also makes a load write the runtime property line.
VOZUVIService *VOZUVIService_new(const QEL_RoutingServiceProperty *property)
{
    QEL_RoutingServiceDescription description = {property, nullptr, nullptr, DDS_BOOLEAN_TRUE,
                                                 QEL_ROUTING_SERVICE_KIND_ROUTING_SERVICE};
    return VOZUVIService_newWithDescription(&description);
}

void VOZUVIService_delete(VOZUVIService *self)
{
    if (self == nullptr) {
        return;
    }
    // A service that domain routes still run on is kept (never freed under them).
    if (finalizeWhole(self)) {
        QELOsapiHeap_freeStructure(self);
    }
}

// Read from any thread: the started flag changes under the service area.
DDS_Boolean VOZUVIService_isStarted(const VOZUVIService *self)
{
    // No lock is taken, so the answer can be out of date by the time it is used. True is also
    // given during a start and while an incomplete stop waits for its retry. Null counts as not
    // started.
    return self != nullptr && __atomic_load_n(&self->started, __ATOMIC_ACQUIRE) != 0;
}

// Needs the plug-in manager that a load creates. Unload deletes that manager and the next load
// makes a new one without adding what was attached, so a plug-in has to be attached again after a
// reload. The object is passed as a finished instance, with no create function.
DDS_Boolean VOZUVIService_attachProcessorPlugin(VOZUVIService *self, void *pluginObject, const char *name)
{
    if (self == nullptr || self->context.pluginManager == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(nullptr, pluginObject, name, &self->context);
    if (plugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "Processor plugin");
        return DDS_BOOLEAN_FALSE;
    }
    if (!VOZUVIPluginManager_addPlugin(self->context.pluginManager, plugin)) {
        VOZUVIPlugin_delete(plugin);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ADD_FAILURE_s, "processor plugin to manager");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIService_attachAdapterPlugin(VOZUVIService *self, QEL_RoutingServiceAdapterPluginExt *adapter,
                                              const char *name)
{
    if (self == nullptr || self->context.pluginManager == nullptr || adapter == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, adapter == nullptr ? "adapter" : "self");
        return DDS_BOOLEAN_FALSE;
    }
    QEL_RoutingServiceAdapterPluginExt *instance = adapter;
    QEL_RoutingServiceAdapterPluginExt *wrapper = nullptr;
    // A table with another init_number is not of the extended plug-in type, so its extended slots
    // must not be used; the legacy wrapper presents it as one and is registered in its place.
    if (adapter->init_number != QEL_ROUTING_SERVICE_ADAPTER_PLUGIN_EXT_INIT_NUMBER) {
        QEL_RoutingServiceEnvironment env;
        VOZUVIServiceContext_initializeEnvironment(&self->context, &env);
        wrapper = VOZUVILegacyAdapter_new(adapter, &env);
        // An error can come with or without a wrapper, so both are checked. The error is reported
        // before the wrapper is deleted, since that deletion is given the same environment.
        if (QEL_RoutingServiceEnvironment_error_occurred(&env)) {
            VOZUVIServiceContext_reportPluginError(&self->context, &VOZUVI_LOG_ADAPTER_ERROR_sds, name, &env);
            if (wrapper != nullptr) {
                VOZUVILegacyAdapter_delete(wrapper, &env);
            }
            return DDS_BOOLEAN_FALSE;
        }
        // Null without an error is turned into one, so that the log names a reason.
        if (wrapper == nullptr) {
            QEL_RoutingServiceEnvironment_set_error(&env, "Function returned NULL");
            VOZUVIServiceContext_reportPluginError(&self->context, &VOZUVI_LOG_ADAPTER_ERROR_sds, name, &env);
            return DDS_BOOLEAN_FALSE;
        }
        instance = wrapper;
    }
    VOZUVIPlugin *plugin = VOZUVIPlugin_newStatic(nullptr, instance, name, &self->context);
    if (plugin == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_CREATION_FAILURE_s, "adapter plugin");
        // No record owns the wrapper yet, so it is deleted here directly. The caller's adapter is
        // not deleted.
        if (wrapper != nullptr) {
            QEL_RoutingServiceEnvironment env;
            VOZUVIServiceContext_initializeEnvironment(&self->context, &env);
            VOZUVILegacyAdapter_delete(wrapper, &env);
        }
        return DDS_BOOLEAN_FALSE;
    }
    // The wrapper is the engine's; the adapter object itself stays the caller's.
    VOZUVIPlugin_setOwnsInstance(plugin, wrapper != nullptr);
    if (!VOZUVIPluginManager_addPlugin(self->context.pluginManager, plugin)) {
        // The wrapper needs no separate delete here: the record owns it since setOwnsInstance and
        // deletes it along with itself.
        VOZUVIPlugin_delete(plugin);
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "add adapter plugin to manager");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// Gives one domain route configuration the clock that the load gives to those it finds. The
// preference is that of selectClockText, property before configuration, but a mismatch is not
// logged again.
DDS_Boolean VOZUVIService_setDomainRouteClock(VOZUVIService *self, void *domainRouteConfiguration)
{
#ifdef OSPREL_WITH_CONFIG
    if (self == nullptr || domainRouteConfiguration == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    const char *clockText = self->property.internal_clock;
    if (clockText == nullptr && self->configuration != nullptr) {
        clockText = static_cast<VOZUVICfgFileService *>(self->configuration)->internalClock;
    }
    if (clockText == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    return setDomainRouteClock(static_cast<VOZUVICfgFileDomainRoute *>(domainRouteConfiguration), clockText)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
#else
    (void)self;
    (void)domainRouteConfiguration;
    return DDS_BOOLEAN_TRUE;
#endif
}

DDS_Boolean VOZUVIService_setRemoteShutdownHook(VOZUVIService *self, const QEL_RoutingServiceRemoteShutdownHook *hook)
{
    if (self == nullptr || hook == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, self == nullptr ? "self" : "shutdown_hook");
        return DDS_BOOLEAN_FALSE;
    }
    if (self->started) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                        "the shutdown hook can be set only while the service is stopped");
        return DDS_BOOLEAN_FALSE;
    }
    // Stored by value, so the caller's hook structure may go afterwards; what hook_data points to
    // is not copied and has to live as long as the hook can be called.
    self->context.remoteShutdownHook = *hook;
    return DDS_BOOLEAN_TRUE;
}

// Gives the administration thread its worker in the concurrency object; the counterpart below
// removes it when the thread ends.
void VOZUVIService_onRemoteConfigServerThreadSpawned(void *param)
{
    auto *self = static_cast<VOZUVIService *>(param);
    if (self != nullptr) {
        VOZUVIConcurrency_createWorker(self->context.concurrency, VOZUVI_ADMINISTRATION_THREAD_NAME);
    }
}

void VOZUVIService_onRemoteConfigServerThreadDeleted(void *param)
{
    auto *self = static_cast<VOZUVIService *>(param);
    if (self == nullptr) {
        return;
    }
    VOZUVIServiceContext &context = self->context;
    // The detach acts on the calling thread, so this has to run on the administration thread. The
    // flag limits it to a thread that was attached, and clearing it lets the thread of a later
    // server attach anew. The worker is deleted last.
    if (self->adminThreadJavaAttached) {
        if (context.jniDetachCurrentThread != nullptr) {
            context.jniDetachCurrentThread(context.javaBridge);
        }
        self->adminThreadJavaAttached = DDS_BOOLEAN_FALSE;
        VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s, "Remote Administration thread detached from Java VM");
    }
    VOZUVIConcurrency_deleteWorker(context.concurrency);
}

void VOZUVIService_onJavaThreadAttachmentConditionTriggered(void *param, DDS_Condition *condition)
{
    auto *self = static_cast<VOZUVIService *>(param);
    // Each start that needs Java triggers the condition, but the thread attaches just once. After
    // a failed attach the flag stays false and the next trigger tries again.
    if (self != nullptr && !self->adminThreadJavaAttached) {
        VOZUVIServiceContext &context = self->context;
        if (VOZUVIServiceContext_attachCurrentThread(&context)) {
            self->adminThreadJavaAttached = DDS_BOOLEAN_TRUE;
            VOZUVILog_debug(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_s,
                            "Service remote administration thread attached to Java VM");
        } else {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s,
                            "attach remote administration thread to Java VM");
        }
    }
    // A guard condition stays triggered until it is reset, and the waiting thread would wake again
    // at once. The reset therefore also follows a failed attach.
    if (condition != nullptr) {
        DDS_GuardCondition_set_trigger_value(condition, DDS_BOOLEAN_FALSE);
    }
}

}  // extern "C"
