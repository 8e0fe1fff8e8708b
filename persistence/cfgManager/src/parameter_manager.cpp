// The persistence service's command line: parsing, reading, the verbosity masks, the usage text.
#include "persistence/cfgManager/parameter_manager.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/version.h"
#include "persistence/service/log_templates.h"

namespace {

// Turns the service's command line into one slot per known option and answers typed questions
// about those slots. Construction walks the arguments once, matching each against the descriptor
// table and marking its slot; integers are converted only when asked for, so a malformed number
// gets through construction and fails at the getter. The table, the slots and the
// PERSISTENCE_PARAMETER_ index constants share one numbering, which ties the parser to the
// getters. A manager answers only between its creation and its deletion, and the strings it hands
// out are the caller's own argument strings. Printing the help or the version needs no manager.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_CFG_MANAGER;
// Heads the version line, and so the help output too. The usage text spells the same name out by
// itself, so a rename has to be made in both places.
constexpr const char *kProductName = "QEL Persistence Service";

// The usage text after "Options:", one line each; fixed (not generated from the table): the
// parameters kept for compatibility only are not shown.
const char *const kHelpLines[] = {
    " -cfgFile                      <file>  Configuration file. This parameter is optional",
    "                                       since the configuration can be loaded from",
    "                                       other locations",
    " -cfgName                      <name>  Configuration name. This parameter is required",
    "                                       and it is used to find a <persistence_service>",
    "                                       matching tag in the configuration files",
    " -appName                      <name>  Application name",
    "                                       Used to identify this execution for ",
    "                                       remote administration ",
    "                                       and to name the domain participants",
    "                                       Default: -cfgName",
    " -identifyExecution                    Appends the host name and process ID to the",
    "                                       appName to help ensure unique names",
    " -domainId                     <int>   domain ID for the domain participants",
    "                                       created by the service",
    "                                       Default: Use XML value",
    " -remoteAdministrationDomainId <int>   Enables remote administration and",
    "                                       sets the domain ID for the communication",
    "                                       Default: Use XML value",
    " -restore                      <0|1>   Indicates whether or not persistence service",
    "                                       must restore its state from the persistent",
    "                                       storage",
    "                                       If this option is not specified, the corresponding",
    "                                       XML value in the <persistent_storage> tag is used.",
    "                                       Setting this option to 1 requires that the service",
    "                                       configuration name (-cfgName) used to restore the",
    "                                       persistence service state is the same as the",
    "                                       configuration name that was used to create the",
    "                                       state.",
    " -noAutoStart                          Use this option if you plan to start",
    "                                       QEL Persistence Service remotely",
    " -infoDir                      <dir>   The info directory of the running",
    "                                       persistence service. The service writes",
    "                                       a ps.pid file into this directory when",
    "                                       is started. When the service finalizes",
    "                                       the file is deleted",
    "                                       Default: None",
    " -maxObjectsPerThread          <int>   Sets the maximum number of objects that can be",
    "                                       stored per thread for a",
    "                                       DomainParticipantFactory",
    "                                       Default: Veltrox default",
    " -serviceThreadStackSize       <int>   Service thread stack size",
    "                                       Default: OS default",
    " -enableDatabaseLocking                Enable database locking",
    "                                       Default: Database locking is disabled",
    " -databaseLockRefreshPeriod    <int>   Refresh database lock every N seconds",
    "                                       Default: 10 seconds",
    " -heapSnapshotPeriod           <sec>   Enables heap monitoring. Persistence Service",
    "                                       will generate a heap snapshot every <sec>",
    "                                       Default: heap monitoring is disabled",
    "                                       Valid range: [1, 86400]",
    " -heapSnapshotDir              <dir>   When heap monitoring is enabled this parameter",
    "                                       configures the directory where the snapshots",
    "                                       will be stored. The snapshot file",
    "                                       name format is QEL_heap_<appName>_<processId>_<index>.log",
    "                                       Default: current working directory",
    " -verbosity                    [0-6]   QEL Persistence Service verbosity",
    "                                        * 0 - silent",
    "                                        * 1 - exceptions (Core Libraries and Service)",
    "                                        * 2 - warnings (Service)",
    "                                        * 3 - information (Service)",
    "                                        * 4 - warnings (Core Libraries and Service)",
    "                                        * 5 - tracing (Service)",
    "                                        * 6 - tracing (Core Libraries and Service)",
    "                                       Default: 1 (exceptions)",
    " -healthCheckPort              <int>   Port for HTTP health check server",
    "                                       Set to 0 to disable health checks",
    "                                       Default: 0 (disabled)",
    " -healthCheckAddress           <addr>  IPv4 address the health check server listens on",
    "                                       Default: XML value, else 0.0.0.0 (every interface)",
    " -version                              Prints the QEL Persistence Service version",
    " -help                                 Displays this information",
};

// Takes whichever name the caller has: parse passes what the user typed, the getter passes the
// full name from the table.
void logBadParameter(const char *name)
{
    PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_PARAMETER_MANAGER_BAD_PARAMETER_s, name);
}

// Index of the first row whose name begins with `typed` (any case), -1 when none does.
int findParameter(const char *typed)
{
    // Only the typed characters are compared, so an abbreviation is accepted and the first
    // matching row wins: "-ver" stops at verbosity, which stands above version, while "-vers"
    // reaches version. A name with extra characters, such as "cfgNames", matches nothing.
    const size_t length = std::strlen(typed);
    for (int i = 0; i < PERSISTENCE_PARAMETER_COUNT; ++i) {
        if (REDAString_inCompare(PERSISTENCEParameterManager_g_parameterDesc[i].name, typed, length) == 0) {
            return i;
        }
    }
    return -1;
}

// Fills the slots from the arguments and stops at the first bad one, leaving the earlier slots
// filled; the caller then discards the whole manager. Slots are marked here but not cleared, so
// they must start out zeroed. An option given twice keeps its last value.
bool parse(PERSISTENCEParameterManager *self, int argc, const char *const *argv)
{
    // Starts at 1 because argv[0] is the program name, so a command line without options marks no
    // slot.
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        // Values are consumed together with their option further down, so an argument seen here
        // has to be an option; a stray word such as "foo" ends the parse.
        if (argument == nullptr || argument[0] != '-') {
            logBadParameter(argument != nullptr ? argument : "");
            return false;
        }
        const char *typed = argument + 1;
        const int index = findParameter(typed);
        if (index < 0) {
            logBadParameter(typed);
            return false;
        }
        // The row number doubles as the slot number, which lets the getters use the index
        // constants on what is stored here.
        PERSISTENCEParameterSlot &slot = self->slots[index];
        slot.present = 1;
        // Flags take no value: in "-restore 1 -noAutoStart" the 1 goes to restore and the flag
        // stands alone, whereas "-noAutoStart 1" is refused because the 1 is then read as an
        // option.
        if (PERSISTENCEParameterManager_g_parameterDesc[index].kind != PERSISTENCE_PARAMETER_KIND_FLAG) {
            // the next argument is the value, whatever it looks like ("-1" included)
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                logBadParameter(typed);
                return false;
            }
            // Stores the pointer and not a copy, so the argument strings have to outlive the
            // manager. The increment steps over the value; without it the loop would take the
            // value for the next option.
            slot.value = argv[++i];
        }
    }
    // Checked after the whole command line is read, so the position of a required option does not
    // matter.
    for (int i = 0; i < PERSISTENCE_PARAMETER_COUNT; ++i) {
        if (PERSISTENCEParameterManager_g_parameterDesc[i].required && !self->slots[i].present) {
            PERSISTENCELog_error(kSubmodule, &PERSISTENCE_LOG_PARAMETER_MANAGER_REQUIRED_PARAMETER_s,
                                 PERSISTENCEParameterManager_g_parameterDesc[i].name);
            return false;
        }
    }
    return true;
}

// Reads an integer value as strtol does from its start; false when it has no digits or does not
// fit in 32 bits (a value is refused rather than cut: a port of 4294972696 is not 5400).
bool readInteger(const char *text, DDS_Long *value)
{
    if (text == nullptr) {
        return false;
    }
    char *end = nullptr;
    // strtol does not clear errno on success, so an ERANGE left by an earlier call would make a
    // good number look out of range.
    errno = 0;
    const long read = std::strtol(text, &end, 10);
    // Where long has 64 bits, 4294972696 converts without ERANGE and is caught by the INT32
    // comparison; where long has 32 bits, ERANGE catches it. Text after the digits is ignored, so
    // "12abc" reads as 12. On refusal *value is left as it was.
    if (end == text || errno == ERANGE || read < INT32_MIN || read > INT32_MAX) {
        return false;
    }
    *value = static_cast<DDS_Long>(read);
    return true;
}

// Mask of the older verbosity scale.
DDS_UnsignedLong olderScaleMask(DDS_Long level)
{
    // Levels from 3 up share the widest mask. A negative level would land there too, which is why
    // getVerbosity refuses negatives before calling this.
    switch (level) {
    case 0: return 0;
    case 1: return 3;
    case 2: return 7;
    default: return 31;
    }
}

// Reads an integer slot that may be absent; false when present and unreadable.
bool readOptionalInteger(const PERSISTENCEParameterManager *self, DDS_Long index, DDS_Long *value, DDS_Long *present)
{
    *present = 0;
    // Three outcomes are told apart: absent gives true with *present 0 and *value unchanged,
    // readable gives true with *present 1, and unreadable gives false after getParameter has
    // logged the option's name.
    return PERSISTENCEParameterManager_getParameter(self, value, present, index, PERSISTENCE_PARAMETER_KIND_INTEGER) !=
           DDS_BOOLEAN_FALSE;
}

void printVersionLine()
{
    const DDS_ProductVersion_t version = VESK_Config_Version_get_product_version();
    QELLog_printToStdout("%s v%d.%d.%d.%d\n", kProductName, version.major, version.minor, version.release,
                         version.revision);
}

}  // namespace

extern "C" {

// Row order matters twice. It must follow the PERSISTENCE_PARAMETER_ index constants, since parse
// stores by row and the getters look up by constant. It also settles abbreviations, so a name that
// begins another must come first: storage stands above storageDir, or "-storage" would set the
// directory. A row added higher up can change what a short form selects; "-d" picks ddsVerbosity
// because that is the first name in d.
const PERSISTENCEParameterDescription PERSISTENCEParameterManager_g_parameterDesc[PERSISTENCE_PARAMETER_COUNT] = {
    {"help", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"srvName", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"cfgFile", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"cfgName", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"serviceVerbosity", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"ddsVerbosity", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"ddsDomainId", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"dsn", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"username", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"password", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"restore", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"verbosity", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"storage", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"storageDir", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"storageFilePrefix", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"appName", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"identifyExecution", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"noAutoStart", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"domainId", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"remoteAdministrationDomainId", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"infoDir", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"maxObjectsPerThread", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"serviceThreadStackSize", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"version", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"enableDatabaseLocking", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"databaseLockRefreshPeriod", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"heapSnapshotPeriod", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"heapSnapshotDir", PERSISTENCE_PARAMETER_KIND_STRING, 0},
    {"disableDatabaseLocking", PERSISTENCE_PARAMETER_KIND_FLAG, 0},
    {"healthCheckPort", PERSISTENCE_PARAMETER_KIND_INTEGER, 0},
    {"healthCheckAddress", PERSISTENCE_PARAMETER_KIND_STRING, 0},
};

// Returns a manager that the caller has to hand to PERSISTENCEParameterManager_delete, or nullptr
// after logging. Construction is all or nothing: one bad argument yields no manager.
PERSISTENCEParameterManager *PERSISTENCEParameterManager_new(int argc, const char *const *argv)
{
    if (argc < 1 || argv == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, argv == nullptr ? "argv" : "argc");
        return nullptr;
    }
    PERSISTENCEParameterManager *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, struct PERSISTENCEParameterManager)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "parameter manager");
        return nullptr;
    }
    // parse has already logged the specific cause; the message here adds what failed as a result.
    // Freeing the structure is enough, as the slots only borrow the argument strings.
    if (!parse(self, argc, argv)) {
        QELOsapiHeap_freeStructure(self);
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_INIT_FAILURE_s, "parameter manager");
        return nullptr;
    }
    // Set after parsing, so getParameter accepts a manager only once its command line has been
    // read in full.
    self->initializationMark = PERSISTENCE_PARAMETER_MANAGER_INITIALIZED;
    // Looks at the option's presence only; the value itself stays out of the message.
    if (self->slots[PERSISTENCE_PARAMETER_PASSWORD].present) {
        PERSISTENCELog_warn(kSubmodule, &QEL_LOG_ANY_s,
                            "the value of -password can be read by other users of this host in the process list");
    }
    return self;
}

void PERSISTENCEParameterManager_delete(PERSISTENCEParameterManager *self)
{
    if (self == nullptr) {
        return;
    }
    // Changed before the memory is given back, so the structure no longer carries the mark that
    // getParameter asks for.
    self->initializationMark = PERSISTENCE_PARAMETER_MANAGER_FINALIZED;
    QELOsapiHeap_freeStructure(self);
}

// Returns true for an absent option as well, with *outPresent 0 and *out unchanged, so a default
// placed in *out beforehand survives. Either output may be null; a null out makes the call a pure
// presence test. The caller's type decides how out is cast: STRING needs a const char * variable,
// INTEGER a DDS_Long. False means an unusable manager, an index out of range or an unreadable
// integer.
DURNEL_API DDS_Boolean PERSISTENCEParameterManager_getParameter(const PERSISTENCEParameterManager *self, void *out,
                                                               DDS_Long *outPresent, DDS_Long index, DDS_Long type)
{
    if (self == nullptr || self->initializationMark != PERSISTENCE_PARAMETER_MANAGER_INITIALIZED) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "parameter manager");
        return DDS_BOOLEAN_FALSE;
    }
    if (index < 0 || index >= PERSISTENCE_PARAMETER_COUNT) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "parameter index");
        return DDS_BOOLEAN_FALSE;
    }
    const PERSISTENCEParameterSlot &slot = self->slots[index];
    if (!slot.present) {
        if (outPresent != nullptr) {
            *outPresent = 0;
        }
        return DDS_BOOLEAN_TRUE;
    }
    // Reported before the conversion, so an integer that cannot be read leaves *outPresent at 1
    // while the call returns false.
    if (outPresent != nullptr) {
        *outPresent = 1;
    }
    if (out == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // A type other than these two, such as FLAG, leaves *out untouched: a flag is answered by its
    // presence alone. The string handed out is the argument itself, so the caller must not free
    // it.
    if (type == PERSISTENCE_PARAMETER_KIND_STRING) {
        *static_cast<const char **>(out) = slot.value;
    } else if (type == PERSISTENCE_PARAMETER_KIND_INTEGER) {
        if (!readInteger(slot.value, static_cast<DDS_Long *>(out))) {
            logBadParameter(PERSISTENCEParameterManager_g_parameterDesc[index].name);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Works without a manager, so the usage can be shown even after parsing has failed. A null program
// name prints as nothing.
DURNEL_API void PERSISTENCEParameterManager_printHelp(const char *programName)
{
    printVersionLine();
    QELLog_printToStdout("Usage: %s [options]\nOptions:\n", programName != nullptr ? programName : "");
    for (const char *line : kHelpLines) {
        // The line is passed as an argument to the format, so a percent sign added to the usage
        // text would print as itself.
        QELLog_printToStdout("%s\n", line);
    }
}

DURNEL_API void PERSISTENCEParameterManager_printVersion(void)
{
    printVersionLine();
}

// Reduces three options to two masks. When -verbosity is given it decides both; otherwise
// -serviceVerbosity and -ddsVerbosity each set their own on the older scale, with 3 as the
// fallback. The outputs are written only at the end, so a failed call leaves them untouched.
DDS_Boolean PERSISTENCEParameterManager_getVerbosity(const PERSISTENCEParameterManager *self,
                                                     DDS_UnsignedLong *serviceMask, DDS_UnsignedLong *middlewareMask)
{
    if (serviceMask == nullptr || middlewareMask == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "verbosity masks");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Long service = 0, middleware = 0, both = 0;
    DDS_Long serviceGiven = 0, middlewareGiven = 0, bothGiven = 0;
    // Reading comes before any weighing, so an unreadable -ddsVerbosity fails the call even when
    // -verbosity would have overruled it.
    if (!readOptionalInteger(self, PERSISTENCE_PARAMETER_SERVICE_VERBOSITY, &service, &serviceGiven) ||
        !readOptionalInteger(self, PERSISTENCE_PARAMETER_DDS_VERBOSITY, &middleware, &middlewareGiven) ||
        !readOptionalInteger(self, PERSISTENCE_PARAMETER_VERBOSITY, &both, &bothGiven)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Negatives must stop here: below, they would index before the start of the mask arrays, and
    // the older scale would turn them into its widest mask.
    if ((serviceGiven && service < 0) || (middlewareGiven && middleware < 0) || (bothGiven && both < 0)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, "-verbosity");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_UnsignedLong serviceValue = serviceGiven ? olderScaleMask(service) : 0;
    DDS_UnsignedLong middlewareValue = middlewareGiven ? olderScaleMask(middleware) : 0;
    if (bothGiven) {
        // One entry for each level from 0 to 6, with the two arrays stepping up at different
        // levels: level 2 gives 7 and 3, so only the service gains; level 4 gives 31 and 7; level
        // 6 gives 31 for both.
        static const DDS_UnsignedLong kServiceMasks[] = {0, 3, 7, 31, 31, 31, 31};
        static const DDS_UnsignedLong kMiddlewareMasks[] = {0, 3, 3, 3, 7, 7, 31};
        // Levels above 6 count as 6, which keeps the index inside both arrays of seven.
        const DDS_Long level = both > 6 ? 6 : both;
        serviceValue = kServiceMasks[level];
        middlewareValue = kMiddlewareMasks[level];
    } else {
        // Zero stands both for an option that was not given and for an older level of 0, so either
        // ends as 3. Masks of 0 come only from "-verbosity 0".
        if (serviceValue == 0) {
            serviceValue = 3;
        }
        if (middlewareValue == 0) {
            middlewareValue = 3;
        }
    }
    *serviceMask = serviceValue;
    *middlewareMask = middlewareValue;
    return DDS_BOOLEAN_TRUE;
}

// Yields a port from 0 to 65535. An absent option gives 0, which the usage text describes as
// disabled. *port is written only on success.
DDS_Boolean PERSISTENCEParameterManager_getHealthCheckPort(const PERSISTENCEParameterManager *self, DDS_Long *port)
{
    if (port == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, "port");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Long value = 0, present = 0;
    // A value such as "http" fails here, and so does a number beyond 32 bits, so the range tests
    // below see the number as typed and not a wrapped one.
    if (!readOptionalInteger(self, PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT, &value, &present)) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_FAILED_TO_GET_TEMPLATE, "health check port parameter");
        return DDS_BOOLEAN_FALSE;
    }
    if (!present) {
        value = 0;
    }
    if (value < 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "health check port can't be negative");
        return DDS_BOOLEAN_FALSE;
    }
    // Port numbers are 16 bits wide, so 65535 is the last one accepted and 65536 is refused.
    if (value > 65535) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                             "health check port can't be above 65535");
        return DDS_BOOLEAN_FALSE;
    }
    *port = value;
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
