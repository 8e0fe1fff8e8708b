// The persistence service object: creation and release.
#include "persistence/service/service.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "persistence/common/log.h"
#include "persistence/service/log_templates.h"
#include "vesk/dlog/dlog.h"
#include "vesk/core/heap.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "service_internal.h"

namespace {

constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_SERVICE;
// Upper bound for the per-thread object limit. A larger request is lowered to it rather than
// rejected.
constexpr DDS_Long kMaxObjectsPerThreadCap = 261120;
// Upper bound for the initial per-thread allocation. The initial count also stays at or below the
// chosen maximum, as setUpParticipantFactory shows.
constexpr DDS_Long kInitialObjectsPerThreadCap = 1024;
// Size of the throwaway text buffer that notifyShutdown passes to the callback, which expects
// writable storage there.
constexpr size_t kFatalScratchSize = 1040;

// Settings gathered by initialisation before they are applied.
struct Settings {
    // The text pointers in this record are borrowed from the parameter manager or the caller's
    // property record. Anything that must outlive initialisation is duplicated into the service or
    // the storage record.
    const char *cfgFile = nullptr;
    const char *cfgName = nullptr;
    const char *appName = nullptr;
    bool identifyExecution = false;
    // Three states: -1 means not given and leaves a configured storage's own setting alone, 0
    // turns restore off, and another value turns it on.
    DDS_Long restore = -1;
    const char *infoDir = nullptr;
    DDS_UnsignedLong serviceMask = 3;
    DDS_Long middlewareMask = -1; // -1: none given
    // A negative value means no domain was requested. Remote administration can then still be
    // switched on by the configuration's administration element, which supplies its own domain.
    DDS_Long remoteAdministrationDomain = -1;
    // Zero leaves the health check server out. The property path does not set this field, so a
    // service built from a property record starts without that server.
    DDS_Long healthCheckPort = 0;
    const char *healthCheckAddress = nullptr; // null: the configuration's, else every interface
    // Zero or less leaves the factory's own per-thread limits unchanged.
    DDS_Long maxObjectsPerThread = -1;
    // legacy storage
    const char *dsn = nullptr;
    const char *username = nullptr;
    const char *password = nullptr;
    // Selects the legacy storage: 0 for none, 1 for files described by storageDir and
    // storageFilePrefix, and another value for a database reached through dsn.
    DDS_Long storage = 0;
    const char *storageDir = nullptr;
    const char *storageFilePrefix = nullptr;
};

// Reads a text parameter into *out. An absent parameter counts as success and leaves *out as it
// was, so callers can preload a default or try a second parameter name. False means that the
// lookup itself failed.
bool getString(const PERSISTENCEParameterManager *pm, DDS_Long index, const char **out)
{
    const char *value = nullptr;
    DDS_Long present = 0;
    if (!PERSISTENCEParameterManager_getParameter(pm, &value, &present, index, PERSISTENCE_PARAMETER_KIND_STRING)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "get parameter");
        return false;
    }
    if (present) *out = value;
    return true;
}

// Reads an integer parameter into *out when present; *present (may be null) says whether it was.
bool getInteger(const PERSISTENCEParameterManager *pm, DDS_Long index, DDS_Long *out, DDS_Long *present = nullptr)
{
    DDS_Long value = 0;
    DDS_Long given = 0;
    if (!PERSISTENCEParameterManager_getParameter(pm, &value, &given, index, PERSISTENCE_PARAMETER_KIND_INTEGER)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "get parameter");
        return false;
    }
    if (given) *out = value;
    if (present != nullptr) *present = given;
    return true;
}

// Tests a flag parameter, which has no value to fetch, hence the null value pointer. The lookup's
// result is not checked: if it fails without touching the local, the flag reads as absent.
bool isPresent(const PERSISTENCEParameterManager *pm, DDS_Long index)
{
    DDS_Long present = 0;
    PERSISTENCEParameterManager_getParameter(pm, nullptr, &present, index, PERSISTENCE_PARAMETER_KIND_FLAG);
    return present != 0;
}

// Fills the settings from the parsed command line and returns false at the first bad parameter.
// Some values go straight into the service record (domain, stack size, locking), so initialize
// must have stored its defaults there first: a parameter that is absent leaves them standing.
bool readCommandLine(PERSISTENCEService *self, Settings *s)
{
    const PERSISTENCEParameterManager *pm = self->parameterManager;
    if (!getString(pm, PERSISTENCE_PARAMETER_CFG_FILE, &s->cfgFile)) return false;
    if (!getString(pm, PERSISTENCE_PARAMETER_CFG_NAME, &s->cfgName)) return false;
    // The service-name parameter is a fallback, read when the configuration name was not given. If
    // both are present, the configuration name wins.
    if (s->cfgName == nullptr && !getString(pm, PERSISTENCE_PARAMETER_SRV_NAME, &s->cfgName)) return false;
    s->identifyExecution = isPresent(pm, PERSISTENCE_PARAMETER_IDENTIFY_EXECUTION);
    if (!getString(pm, PERSISTENCE_PARAMETER_APP_NAME, &s->appName)) return false;
    DDS_Long present = 0;
    if (!getInteger(pm, PERSISTENCE_PARAMETER_DOMAIN_ID, &self->domainId, &present)) return false;
    // The second domain parameter is consulted when the first is absent. With neither given,
    // domainId keeps the -1 stored by initialize.
    if (!present && !getInteger(pm, PERSISTENCE_PARAMETER_DDS_DOMAIN_ID, &self->domainId)) return false;
    if (!getInteger(pm, PERSISTENCE_PARAMETER_RESTORE, &s->restore)) return false;
    if (!getInteger(pm, PERSISTENCE_PARAMETER_SERVICE_THREAD_STACK_SIZE, &self->threadStackSize)) return false;
    if (!getString(pm, PERSISTENCE_PARAMETER_INFO_DIR, &s->infoDir)) return false;
    DDS_UnsignedLong middleware = 0;
    // The service mask is passed with its default already in place, while the middleware mask
    // starts at 0 here, not at the record's -1.
    if (!PERSISTENCEParameterManager_getVerbosity(pm, &s->serviceMask, &middleware)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, "-verbosity");
        return false;
    }
    s->middlewareMask = (DDS_Long)middleware;
    if (!getInteger(pm, PERSISTENCE_PARAMETER_REMOTE_ADMINISTRATION_DOMAIN_ID, &s->remoteAdministrationDomain)) {
        return false;
    }
    DDS_Long port = 0;
    DDS_Long portValue = 0;
    // The port is read by hand instead of through getInteger so that the log message can name the
    // parameter.
    if (!PERSISTENCEParameterManager_getParameter(pm, &portValue, &present, PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT,
                                                  PERSISTENCE_PARAMETER_KIND_INTEGER)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_GET_TEMPLATE, "health check port parameter");
        return false;
    }
    if (present) port = portValue;
    // The sign is tested before the port is handed on, because later code reads a value of 0 or
    // less as "no health check" and a mistyped negative port would silently disable it.
    if (port < 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "health check port can't be negative");
        return false;
    }
    // The call receives the port read so far and can replace it, so the setting is stored after
    // the call and not before.
    if (!PERSISTENCEParameterManager_getHealthCheckPort(pm, &port)) return false;
    s->healthCheckPort = port;
    if (!getString(pm, PERSISTENCE_PARAMETER_HEALTH_CHECK_ADDRESS, &s->healthCheckAddress)) return false;
    in_addr parsed{};
    // inet_pton returns 1 for a valid dotted IPv4 text and 0 for other text, so a host name such
    // as "localhost" is rejected here, before a server is created with it. An absent address skips
    // the test.
    if (s->healthCheckAddress != nullptr && inet_pton(AF_INET, s->healthCheckAddress, &parsed) != 1) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                             (std::string("health check address '") + s->healthCheckAddress +
                              "' is not an IPv4 address")
                                 .c_str());
        return false;
    }
    if (!getInteger(pm, PERSISTENCE_PARAMETER_MAX_OBJECTS_PER_THREAD, &s->maxObjectsPerThread)) return false;
    if (isPresent(pm, PERSISTENCE_PARAMETER_ENABLE_DATABASE_LOCKING)) self->databaseLocking = 1;
    // Tested after the enabling flag, so when both flags are given locking ends up disabled.
    if (isPresent(pm, PERSISTENCE_PARAMETER_DISABLE_DATABASE_LOCKING)) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s, "parameter -disableDatabaseLocking has been deprecated. ");
        self->databaseLocking = 0;
    }
    DDS_Long refresh = 0;
    if (!getInteger(pm, PERSISTENCE_PARAMETER_DATABASE_LOCK_REFRESH_PERIOD, &refresh, &present)) return false;
    // Zero and negative periods are ignored, which keeps the 10 seconds set by initialize. A value
    // of 30 gives a period of exactly 30 seconds, as the fraction is cleared too.
    if (present && refresh > 0) {
        self->lockRefreshPeriod.sec = refresh;
        self->lockRefreshPeriod.frac = 0;
    }
    // legacy storage
    if (!getString(pm, PERSISTENCE_PARAMETER_DSN, &s->dsn) || !getString(pm, PERSISTENCE_PARAMETER_USERNAME, &s->username) ||
        !getString(pm, PERSISTENCE_PARAMETER_PASSWORD, &s->password) ||
        !getInteger(pm, PERSISTENCE_PARAMETER_STORAGE, &s->storage) ||
        !getString(pm, PERSISTENCE_PARAMETER_STORAGE_DIR, &s->storageDir) ||
        !getString(pm, PERSISTENCE_PARAMETER_STORAGE_FILE_PREFIX, &s->storageFilePrefix)) {
        return false;
    }
    return true;
}

// Counterpart of readCommandLine for an embedding program. It copies values without checking them;
// the caller has already made sure that cfg_name is set. Settings with no assignment here keep
// their defaults, among them the health check, the per-thread object limit and the legacy storage,
// and the lock refresh period stays at 10 seconds.
void readProperty(PERSISTENCEService *self, const QEL_PersistenceServiceProperty *p, Settings *s)
{
    s->cfgFile = p->cfg_file;
    s->cfgName = p->cfg_name;
    s->appName = p->application_name;
    s->identifyExecution = p->identify_execution != 0;
    self->domainId = p->domain_id;
    s->restore = p->restore;
    self->threadStackSize = p->thread_stack_size;
    s->infoDir = p->info_dir;
    self->databaseLocking = p->enable_database_locking ? 1 : 0;
    // The domain in the property record counts only when remote administration is enabled there.
    // With the switch off and domain 5 in the record, the setting becomes -1.
    s->remoteAdministrationDomain = p->enable_remote_administration ? p->remote_administration_domain_id : -1;
    s->serviceMask = (DDS_UnsignedLong)p->service_verbosity;
    // Every negative verbosity is folded into -1, the mark for "none given" that later tests rely
    // on.
    s->middlewareMask = p->dds_verbosity >= 0 ? p->dds_verbosity : -1;
}

// Sets the service's own log mask, and the middleware's mask when one was requested. It changes
// the process-wide logger, not the service record, and can be repeated with the same settings.
void applyVerbosity(const Settings &s)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_PERSISTENCE, s.serviceMask);
    if (s.middlewareMask >= 0) {
        VESK_Config_Logger_set_verbosity(logger, (DDS_UnsignedLong)s.middlewareMask);
    }
}

// Loads the factory's profiles, reads its QoS, changes selected fields and writes it back.
// Starting from the current QoS keeps the fields not mentioned here. It runs when this service
// manages the factory or a middleware verbosity was given; in the second case alone, just the
// logging field is changed.
bool setUpParticipantFactory(PERSISTENCEService *self, const Settings &s)
{
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    // Profiles are loaded before get_qos so that the QoS read below can reflect them.
    if (DDS_DomainParticipantFactory_load_profiles(factory) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE, "DomainParticipantFactory profiles");
        return false;
    }
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_qos(factory, &qos) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &DDS_LOG_GET_FAILURE_s, "factory qos");
        // The QoS structure can own memory once get_qos has worked on it, so it is finalized on
        // the failure path as well.
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        return false;
    }
    if (s.middlewareMask >= 0) qos.logging.verbosity = s.middlewareMask;
    if (self->manageParticipantFactory) {
        if (s.maxObjectsPerThread > 0) {
            // Both numbers are capped: 500 gives a maximum and an initial count of 500, 5000 gives
            // 5000 and 1024, and 300000 gives 261120 and 1024. The initial count therefore never
            // exceeds the maximum.
            DDS_Long max = s.maxObjectsPerThread < kMaxObjectsPerThreadCap ? s.maxObjectsPerThread : kMaxObjectsPerThreadCap;
            DDS_Long initial = max < kInitialObjectsPerThreadCap ? max : kInitialObjectsPerThreadCap;
            qos.resource_limits.max_objects_per_thread = max;
            qos.resource_limits.initial_objects_per_thread = initial;
            char text[200];
            std::snprintf(text, sizeof(text),
                          "%s: Setting max_objects_per_thread to %d and initial_objects_per_thread to %d in "
                          "DomainParticipantFactory",
                          "PERSISTENCEService_initialize", (int)max, (int)initial);
            PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text);
        }
        qos.profile.ignore_is_default_qos_attribute = DDS_BOOLEAN_TRUE;
    }
    bool good = DDS_DomainParticipantFactory_set_qos(factory, &qos) == DDS_RETCODE_OK;
    // Finalized before the result is tested, so success and failure share one release.
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    if (!good) {
        PERSISTENCELog_error(kSubmodule, &DDS_LOG_SET_FAILURE_s, "factory qos");
        return false;
    }
    // The masks are written again after set_qos, so the requested levels are the last ones applied
    // whatever the factory's logging policy did to the logger.
    applyVerbosity(s);
    return true;
}

// Finds the storage record in force, or null when there is none. The override comes before the
// document's own element, which is how the legacy storage becomes visible to a second call in
// initializeSteps. The result is borrowed.
PERSISTENCECfgFileDatabaseCx *findStorage(PERSISTENCECfgFileApplication *cfg)
{
    if (cfg == nullptr) return nullptr;
    if (cfg->persistent_storage_override != nullptr) return cfg->persistent_storage_override;
    return reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(
        DDS_XMLObject_get_first_child_with_tag(&cfg->base, "persistent_storage"));
}

// Duplicates text into *out, which the owner of that field must later free. Null text is a success
// that leaves *out untouched. The old content of *out is not freed, so the field should hold no
// string yet.
bool copyText(char **out, const char *text)
{
    if (text == nullptr) return true;
    *out = DDS_String_dup(text);
    if (*out == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, (int)std::strlen(text));
        return false;
    }
    return true;
}

// Builds a storage record from the legacy parameters and installs it as the configuration's
// override. It needs self->cfgFileManager to exist, and is called when the configuration names no
// storage of its own and a legacy storage was requested.
bool makeLegacyStorage(PERSISTENCEService *self, const Settings &s)
{
    // A stand-alone record (no parent) with the element's defaults.
    auto *cx = reinterpret_cast<PERSISTENCECfgFileDatabaseCx *>(
        PERSISTENCECfgFileDatabaseCx_new_dom(nullptr, nullptr, nullptr, nullptr));
    if (cx == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, (int)sizeof(*cx));
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "CfgFileDatabaseCx");
        return false;
    }
    // Stored in the service at once, so that each failure below can simply return: the finalize
    // call made by initialize then deletes the half-filled record.
    self->legacyStorage = cx;
    if (s.storage == 1) {
        if (!copyText(&cx->directory, s.storageDir) || !copyText(&cx->file_prefix, s.storageFilePrefix)) return false;
        // Replays the end of a "filesystem" element, as a parser would after reading one. The
        // directory and prefix must be set beforehand, and a connection string that is still null
        // afterwards is treated as failure.
        PERSISTENCECfgFileDatabaseCx_onEndElement(&cx->base, "filesystem", "", nullptr);
        if (cx->connection_string == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "CfgFileDatabaseCx");
            return false;
        }
    } else {
        if (s.dsn == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "DSN parameter required");
            return false;
        }
        if (!copyText(&cx->connection_string, s.dsn)) return false;
    }
    if (!copyText(&cx->username, s.username) || !copyText(&cx->password, s.password)) return false;
    // An absent restore setting (-1) differs from 0 and so turns restore on here. For a configured
    // storage, -1 instead means that the existing setting is kept.
    cx->restore = s.restore != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    cx->in_document = DDS_BOOLEAN_FALSE;
    // The configuration borrows this record while the service still owns it. finalize undoes the
    // link before it deletes the configuration manager.
    self->cfgFileManager->application->persistent_storage_override = cx;
    return true;
}

// Runs the start-up steps in dependency order and stops at the first failure. It releases nothing
// itself: what has been built hangs off self, and initialize calls finalize to clean up. The
// configuration manager must exist before storage and remote administration are set up, and the
// service name before the administration server, which borrows it.
bool initializeSteps(PERSISTENCEService *self, int argc, const char *const *argv,
                     const QEL_PersistenceServiceProperty *property)
{
    Settings s;
    // 3: command line
    if (argv != nullptr && argc > 0) {
        self->parameterManager = PERSISTENCEParameterManager_new(argc, argv);
        if (self->parameterManager == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "parameter manager");
            return false;
        }
    }
    // 4, 5: settings
    if (property == nullptr) {
        // A property record takes precedence when both sources are given; the command line is then
        // parsed but its settings are not read.
        if (self->parameterManager == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "a command line or a property record is required");
            return false;
        }
        if (!readCommandLine(self, &s)) return false;
        // Applied as soon as the masks are known, so that messages from the remaining steps
        // already obey them.
        applyVerbosity(s);
    } else {
        if (property->cfg_name == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_s, "cfg_name property is required");
            return false;
        }
        readProperty(self, property, &s);
        applyVerbosity(s);
    }
    self->healthCheckPort = s.healthCheckPort;
    self->maxObjectsPerThread = s.maxObjectsPerThread;
    // 6: application name
    const char *app = s.appName != nullptr ? s.appName : s.cfgName != nullptr ? s.cfgName : PERSISTENCE_SERVICE_PRODUCT_NAME;
    // The name falls back in order: application name, configuration name, product name. The text
    // is duplicated because finalize frees it.
    self->applicationName = DDS_String_dup(app);
    if (self->applicationName == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "application name");
        return false;
    }
    // 7: service name
    self->serviceName = s.identifyExecution ? PERSISTENCEService_generateServiceName(self->applicationName)
                                            : DDS_String_dup(self->applicationName);
    if (self->serviceName == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "persistence service name");
        return false;
    }
    // 9: info directory and PID file path
    if (s.infoDir != nullptr) {
        std::string dir = s.infoDir;
        // One trailing separator is dropped so the joined path has no double slash: "/tmp/ps/" is
        // stored as "/tmp/ps" and the PID file sits directly below it. For "/" the stored
        // directory is empty and the PID path still begins at the root.
        if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
        std::string pid = dir + "/" PERSISTENCE_SERVICE_PID_FILE_NAME;
        if (!copyText(&self->infoDir, dir.c_str()) || !copyText(&self->pidFilePath, pid.c_str())) return false;
    }
    // 10: fatal-error listener
    QELLog_setOnFatalErrorListener(PersistenceService_onFatalError, self);
    // 11: participant factory
    if (self->manageParticipantFactory || s.middlewareMask >= 0) {
        // Loading of the factory's profiles happens in this branch alone, so a service that
        // neither manages the factory nor sets a middleware verbosity leaves the factory
        // untouched.
        if (!setUpParticipantFactory(self, s)) return false;
    } else {
        applyVerbosity(s);
    }
    // 12: configuration
    if (property == nullptr) {
        char path[256] = {0};
        const char *directory = nullptr;
        // Failing to find the executable's directory is a warning, not an error: directory stays
        // null and the manager is created without it.
        if (!QELOsapiUtility_getExecutablePath(path, sizeof(path))) {
            PERSISTENCELog_warn(kSubmodule, &QEL_LOG_FAILED_TO_GET_TEMPLATE,
                                "Executable path. The default configuration file won't be loaded.");
        } else if (path[0] != '\0') {
            // The bound is the room left without the terminator. With 100 characters in the
            // 256-byte buffer it is 155, and with 255 it is 0, so nothing is appended and the text
            // stays terminated.
            std::strncat(path, "/", sizeof(path) - std::strlen(path) - 1);
            directory = path;
        }
        self->cfgFileManager = PERSISTENCECfgFileManager_new(s.cfgName, s.cfgFile, directory, nullptr, 0);
    } else {
        self->cfgFileManager = PERSISTENCECfgFileManager_new(property->cfg_name, property->cfg_file, "",
                                                             property->cfg_strings,
                                                             (DDS_Long)property->cfg_strings_count);
    }
    if (self->cfgFileManager == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "configuration file manager");
        return false;
    }
    PERSISTENCECfgFileApplication *cfg = self->cfgFileManager->application;
    // 13: persistent storage and restore
    PERSISTENCECfgFileDatabaseCx *storage = findStorage(cfg);
    // Writes into the record found in the configuration, and must come before the database manager
    // is created from that record.
    if (storage != nullptr && s.restore != -1) {
        storage->restore = s.restore != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // 14: legacy storage
    if (storage == nullptr && s.storage != 0 && !makeLegacyStorage(self, s)) return false;
    // 15: database manager
    storage = findStorage(cfg);
    if (storage != nullptr) {
        self->databaseManager = PERSISTENCEDatabaseManager_new(storage);
        if (self->databaseManager == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "database manager");
            return false;
        }
    }
    // 16, 17: remote administration
    self->participantsHead = self->participantsTail = nullptr;
    self->participantCount = 0;
    // Reads the administration element from the configuration manager and hands out
    // self->serviceName, so both must already be set.
    if (!PERSISTENCEService_startRemoteConfigurationServer(self, s.remoteAdministrationDomain)) return false;
    // 18: health check
    if (s.healthCheckPort > 0) {
        // The command line's address, else the configuration's, else every interface.
        const char *address = s.healthCheckAddress != nullptr ? s.healthCheckAddress : cfg->health_check_address;
        self->healthCheckServer = PERSISTENCEHealthCheckServer_newWithAddress(s.healthCheckPort, address);
        if (self->healthCheckServer == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "health check server");
            return false;
        }
    }
    return true;
}

// SHUTDOWN from remote administration: the embedding program's callback, with the service as
// context (the fatal-error path passes none) and the result's message as its text buffer.
void remoteShutdown(void *service, PERSISTENCERemoteConfigResult *result)
{
    auto *self = static_cast<PERSISTENCEService *>(service);
    // The callback is not tested for null here, because the server receives this function only
    // when the service has a callback.
    self->shutdownCallback(self, result->message);
}

}  // namespace

extern "C" {

volatile DDS_Long PERSISTENCEMain_g_terminate = 0;

// Builds a name that tells apart several runs of the same application. Application "app" on host
// "node1" with process 42 gives "app_node1_42". The application name must not be null. The caller
// owns the returned string and gets null when memory runs out.
char *PERSISTENCEService_generateServiceName(const char *applicationName)
{
    char host[101] = {0};
    bool hostRead = QELOsapiHost_getHostName(host, sizeof(host));
    std::string pid = std::to_string((long long)QELOsapiProcess_getId());
    std::string name;
    // A missing, empty or loopback host name would be the same on many machines, so the numeric
    // host identifier takes its place in the name.
    if (hostRead && host[0] != '\0' && std::strcmp(host, "localhost") != 0 && std::strcmp(host, "127.0.0.1") != 0) {
        name = std::string(applicationName) + "_" + host + "_" + pid;
    } else {
        name = std::string(applicationName) + "_" + std::to_string(QELOsapiHost_getId()) + "_" + pid;
    }
    char *result = DDS_String_dup(name.c_str());
    if (result == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, (int)name.size());
    }
    return result;
}

// Starts the remote administration server, and the distributed logger when one is configured.
// Success with no server is possible: it means administration was requested neither by the
// configuration nor by domainId. On success, or if only the logger fails, the server belongs to
// self and finalize releases it.
DDS_Boolean PERSISTENCEService_startRemoteConfigurationServer(PERSISTENCEService *self, DDS_Long domainId)
{
    PERSISTENCECfgFileApplication *cfg = self->cfgFileManager->application;
    DDS_XMLObject *element = DDS_XMLObject_get_first_child_with_tag(&cfg->base, "administration");
    if (element == nullptr && domainId < 0) {
        return DDS_BOOLEAN_TRUE;  // remote administration is off
    }
    if (element == nullptr) {
        // A domain was requested without an administration element, so a stand-alone settings
        // record is created. The service owns it, unlike an element found in the document, and it
        // must outlive the server that points to it.
        self->administrationCfg = reinterpret_cast<PERSISTENCECfgFileAdministration *>(
            PERSISTENCECfgFileAdministration_new_dom(nullptr, nullptr, nullptr, nullptr));
        if (self->administrationCfg == nullptr) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATION_FAILURE_s, "CfgFileAdministration");
            return DDS_BOOLEAN_FALSE;
        }
        self->administrationCfg->domain_id = domainId;
    }
    const PERSISTENCECfgFileAdministration *settings =
        element != nullptr ? reinterpret_cast<const PERSISTENCECfgFileAdministration *>(element) : self->administrationCfg;
    PERSISTENCERemoteConfigServer *server = nullptr;
    if (!QELOsapiHeap_allocateStructure(&server, PERSISTENCERemoteConfigServer)) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             (int)sizeof(PERSISTENCERemoteConfigServer));
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = PERSISTENCERemoteConfigServer_initialize(server);
    if (ok) {
        server->administration = settings;
        // An explicit domain beats the configured one: with 7 in the element, a domainId of 3
        // gives 3 and a domainId of -1 gives 7.
        server->domainId = domainId >= 0 ? domainId : settings->domain_id;
        server->userData = self;
        server->onStart = PERSISTENCEService_onStart;
        server->onStop = PERSISTENCEService_onStop;
        server->onStatus = PERSISTENCEService_onStatus;
        // Left null without a callback, since remoteShutdown calls the callback unconditionally.
        server->onShutdown = self->shutdownCallback != nullptr ? remoteShutdown : nullptr;
        // Borrowed, not copied here, which is why finalize disposes of the server before it frees
        // the service's names.
        server->serviceName = self->serviceName;
        ok = PERSISTENCERemoteConfigServer_start(server);
    }
    if (!ok) {
        // The server is not yet attached to self, so finalize would not find it; it has to be
        // released here.
        PERSISTENCERemoteConfigServer_finalize(server);
        QELOsapiHeap_freeStructure(server);
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_REMOTE_ADMIN_START_FAILURE);
        return DDS_BOOLEAN_FALSE;
    }
    self->remoteConfigServer = server;
    char text[512];
    std::snprintf(text, sizeof(text), "Remote administration enabled on domain %d", (int)server->domainId);
    PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text);
    std::snprintf(text, sizeof(text), "Remote administration target name: %s", self->serviceName);
    PERSISTENCELog_local(kSubmodule, &QEL_LOG_ANY_s, text);
    // The distributed logger, when configured, runs on the administration participant.
    QEL_DL_XMLConfig *logger = QEL_DL_XMLConfig_getXMLConfigFromXMLRoot(&cfg->base);
    // A logger that already has options in this process is left alone. The flag set below records
    // that this service started it, so finalize shuts down only a logger of its own.
    if (logger != nullptr && QEL_DL_DistLogger_getOptions() == nullptr) {
        if (!QEL_DL_XMLConfig_startWithXMLConfiguration(server->participant, QEL_DL_XMLConfig_getDLOptions(logger),
                                                        "PersistenceService")) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "start distributed logger");
            return DDS_BOOLEAN_FALSE;
        }
        self->distributedLoggerStarted = 1;
    }
    return DDS_BOOLEAN_TRUE;
}

// Allocates a service and initializes it, returning null if either step fails. After a failed
// initialize only the bare record is left to free, because initialize has already released the
// contents. A returned service is to be released with PERSISTENCEService_delete.
PERSISTENCEService *PERSISTENCEService_new(int argc, const char *const *argv,
                                           const QEL_PersistenceServiceProperty *property,
                                           PERSISTENCEServiceShutdownCallback shutdownCallback,
                                           DDS_Boolean manageParticipantFactory)
{
    PERSISTENCEService *self = nullptr;
    // The allocation zeroes the record, so the state word never reads STOPPED by chance.
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCEService)) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, (int)sizeof(PERSISTENCEService));
        return nullptr;
    }
    if (!PERSISTENCEService_initialize(self, argc, argv, property, shutdownCallback, manageParticipantFactory)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "persistence service");
        QELOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

// Prepares a service in place and leaves it STOPPED, ready to be started. The state is read before
// anything is written, so the record must be zeroed or previously initialized. A record that is
// already STOPPED is accepted as it stands, and the arguments are then ignored.
DDS_Boolean PERSISTENCEService_initialize(PERSISTENCEService *self, int argc, const char *const *argv,
                                          const QEL_PersistenceServiceProperty *property,
                                          PERSISTENCEServiceShutdownCallback shutdownCallback,
                                          DDS_Boolean manageParticipantFactory)
{
    if (self->state == PERSISTENCE_SERVICE_STATE_STOPPED) {
        return DDS_BOOLEAN_TRUE;
    }
    // Wipes the whole record, so values stored by a caller beforehand are lost and every pointer
    // that finalize examines starts as null.
    std::memset(self, 0, sizeof(*self));
    self->shutdownCallback = shutdownCallback;
    // The -1 defaults mark "not given". They must be in place before initializeSteps, which
    // overwrites them only with values it was supplied.
    self->threadStackSize = -1;
    self->domainId = -1;
    self->databaseLocking = 0;
    self->lockRefreshEnded = 0;
    self->lockRefreshActive = 1;
    self->lockRefreshPeriod.sec = 10;
    self->lockRefreshPeriod.frac = 0;
    self->lockRefreshListener.onEvent = PERSISTENCEService_onUpdateDatabaseLock;
    // The listener carries the service's own address, so the record must not be moved or copied by
    // value after this point.
    self->lockRefreshListener.listenerData = self;
    self->manageParticipantFactory = manageParticipantFactory ? 1 : 0;
    self->clock = QELSystemClock_new();
    if (self->clock == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_CREATE_s, "clock");
    }
    if (self->clock == nullptr || !initializeSteps(self, argc, argv, property)) {
        QELLog_clearOnFatalErrorListener(PersistenceService_onFatalError, self);
        // The state has to be STOPPED before finalize is called: with the zeroed state it would
        // take the default branch and return without releasing what the failed steps had built.
        self->state = PERSISTENCE_SERVICE_STATE_STOPPED;
        PERSISTENCEService_finalize(self, DDS_BOOLEAN_FALSE);
        return DDS_BOOLEAN_FALSE;
    }
    self->state = PERSISTENCE_SERVICE_STATE_STOPPED;
    return DDS_BOOLEAN_TRUE;
}

// Releases what the service owns but not the record itself. A null service counts as success.
// False means the service could not be stopped; its storage and configuration are then still in
// place, though remote administration is already gone. Pointers are nulled as they are released,
// so a later call does not release them twice.
DDS_Boolean PERSISTENCEService_finalize(PERSISTENCEService *self, DDS_Boolean finalizeFactory)
{
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    // Remote administration first: a command it is executing ends before the service goes.
    if (self->distributedLoggerStarted) {
        QEL_DL_DistLogger_finalizeInstance();
        self->distributedLoggerStarted = 0;
    }
    if (self->remoteConfigServer != nullptr) {
        if (!PERSISTENCERemoteConfigServer_finalize(self->remoteConfigServer)) {
            PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, "remote administration server");
        }
        QELOsapiHeap_freeStructure(self->remoteConfigServer);
        self->remoteConfigServer = nullptr;
    }
    switch (self->state) {
    case PERSISTENCE_SERVICE_STATE_STARTED:
    case PERSISTENCE_SERVICE_STATE_STARTING:
        // A service that is running or still starting is stopped first, because the objects
        // released below are the ones it works with. If stopping fails they are kept.
        if (!PERSISTENCEService_stop(self)) {
            PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_STOP_FAILURE);
            return DDS_BOOLEAN_FALSE;
        }
        break;
    // A stop is already in progress elsewhere, so releasing now would pull the objects away from
    // it. The caller gets false and keeps the service.
    case PERSISTENCE_SERVICE_STATE_STOPPING:
        PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_SERVICE_STOP_FAILURE);
        return DDS_BOOLEAN_FALSE;
    case PERSISTENCE_SERVICE_STATE_STOPPED:
        break;
    // A state outside the four above, such as that of a zeroed record that was never initialized,
    // is taken to hold nothing to release.
    default:
        return DDS_BOOLEAN_TRUE;
    }
    if (self->cfgFileManager != nullptr) {
        // The override belongs to this record, not to the document.
        if (self->legacyStorage != nullptr && self->cfgFileManager->application != nullptr &&
            self->cfgFileManager->application->persistent_storage_override == self->legacyStorage) {
            self->cfgFileManager->application->persistent_storage_override = nullptr;
        }
        PERSISTENCECfgFileManager_delete(self->cfgFileManager);
        self->cfgFileManager = nullptr;
    }
    PERSISTENCEParameterManager_delete(self->parameterManager);
    self->parameterManager = nullptr;
    // Deleted before legacyStorage further down, because the manager may have been created from
    // that very record.
    PERSISTENCEDatabaseManager_delete(self->databaseManager);
    self->databaseManager = nullptr;
    PERSISTENCEHealthCheckServer_delete(self->healthCheckServer);
    self->healthCheckServer = nullptr;
    if (self->clock != nullptr) {
        QELSystemClock_delete(self->clock);
        self->clock = nullptr;
    }
    if (self->legacyStorage != nullptr) {
        PERSISTENCECfgFileDatabaseCx_delete(&self->legacyStorage->base);
        self->legacyStorage = nullptr;
    }
    if (self->administrationCfg != nullptr) {
        PERSISTENCECfgFileAdministration_delete(&self->administrationCfg->base);
        self->administrationCfg = nullptr;
    }
    // The loop runs over the addresses of the fields, not their values, so that each one can be
    // set to null after it is freed.
    for (char **text : {&self->applicationName, &self->serviceName, &self->infoDir, &self->pidFilePath}) {
        DDS_String_free(*text);
        *text = nullptr;
    }
    // The logger has one slot per process: clear it only when it holds this service's listener.
    QELLog_clearOnFatalErrorListener(PersistenceService_onFatalError, self);
    if (finalizeFactory) {
        // The factory is a process-wide singleton, so it is finalized only at the caller's
        // request; other users in the process would lose it too.
        DDS_DomainParticipantFactory_finalize_instance();
    }
    return DDS_BOOLEAN_TRUE;
}

// Finalizes and frees a service, taking the factory down too when the service was created to
// manage it. If finalize fails the record is not freed: the pointer stays valid and the caller can
// try again.
DDS_Boolean PERSISTENCEService_delete(PERSISTENCEService *self)
{
    if (self == nullptr) return DDS_BOOLEAN_TRUE;
    if (!PERSISTENCEService_finalize(self, self->manageParticipantFactory ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE)) {
        return DDS_BOOLEAN_FALSE;
    }
    QELOsapiHeap_freeStructure(self);
    return DDS_BOOLEAN_TRUE;
}

// Adapter between the logger's listener signature and notifyShutdown. The message text is ignored.
// The function and the service pointer together identify the registration, so the same pair is
// passed when the listener is cleared.
void PersistenceService_onFatalError(void *listenerData, const char *)
{
    PERSISTENCEService_notifyShutdown(static_cast<PERSISTENCEService *>(listenerData));
}

// Asks the embedding program to shut down after a fatal error. Without a service or a callback it
// does nothing. It does not stop or release the service itself; that is left to the callback's
// owner.
void PERSISTENCEService_notifyShutdown(PERSISTENCEService *self)
{
    if (self == nullptr || self->shutdownCallback == nullptr) return;
    // Once per start: the flag is cleared before the call.
    if (__atomic_exchange_n(&self->pidFileOwned, 0, __ATOMIC_ACQ_REL) == 0) return;
    char scratch[kFatalScratchSize] = {0};
    // The null context tells the callback that this is the fatal-error path, in contrast to
    // remoteShutdown, which passes the service. Text written to the scratch buffer is discarded on
    // return, so the callback must not keep the pointer.
    self->shutdownCallback(nullptr, scratch);
}

}  // extern "C"
