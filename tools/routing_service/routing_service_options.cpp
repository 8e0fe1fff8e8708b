// Command line of the routing service launcher: each option sets a field of the start-up property.
#include "routing_service_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vesk/core/string_util.h"

namespace routing_service_tool {

namespace {

// Scans the arguments once from left to right and writes each recognised option straight into the
// caller's property; fields no option names keep their initial values. What to do next comes back
// separately, as an Options value, and the scan ends early at the first error, -help or -version.
// The helpers that convert text return false on bad input and leave their output alone, and the
// scan turns that into a usage error. An error does not undo options already applied, so the
// property needs finalizing whatever the action.
const char kUsage[] =
    "Usage: routing_service [options]\n"
    "Options:\n"
    "  -cfgFile <files>             configuration files (';'-separated; \"str://\" for inline XML)\n"
    "  -cfgName <name>              routing_service element to run\n"
    "  -appName <name>              application name (default: the configuration name)\n"
    "  -domainIdBase <n>            added to the domain id of every domain route participant\n"
    "                               (administration and monitoring domains stay as given)\n"
    "  -D<name>=<value>             value of the configuration variable $(name)\n"
    "  -verbosity <service>[:<dds>] SILENT, EXCEPTIONS, WARNINGS, INFO, ALL or DEBUG (or 0..5)\n"
    "  -identifyExecution           make the application name unique (host and process)\n"
    "  -noAutoStart                 create the service without starting it\n"
    "  -pluginSearchPath <dir>      directory searched for plug-in libraries\n"
    "  -remoteAdministrationDomainId <n>  enable remote administration on that domain\n"
    "  -remoteMonitoringDomainId <n>      enable monitoring on that domain\n"
    "  -ignoreXsdValidation         do not validate the configuration against the schema\n"
    "  -skipDefaultFiles            load neither the default nor the user configuration files\n"
    "  -internalClock <clocks>      monotonic, realtime or system (comma-separated preference)\n"
    "  -listConfig                  print the configurations found and exit\n"
    "  -help                        print this text and exit\n"
    "  -version                     print the version and exit\n"
    "The service runs until it receives SIGINT or SIGTERM, or a remote delete of its service element.\n";

// Accepts a whole decimal number within min..max and leaves *out untouched otherwise. The bounds
// must themselves fit DDS_Long, because the result is narrowed by a plain cast.
bool parse_int(const char *text, long long min, long long max, DDS_Long *out)
{
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    // strtoll reports overflow through errno but never clears it, so a value left by an earlier
    // call would reject a good number.
    errno = 0;
    char *end = nullptr;
    const long long value = strtoll(text, &end, 10);
    // The end pointer must have moved and must stand on the terminator: "12abc" stops at 'a' and
    // "0x10" at 'x', so both fail. 2147483648 fits long long and is caught by max when that is
    // INT32_MAX.
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        return false;
    }
    *out = (DDS_Long)value;
    return true;
}

// Replaces a string the property owns with a copy of value, so a repeated option leaves the last
// value in force.
bool set_string(char **field, const char *value)
{
    // Copying comes before freeing: if memory runs out, the field still holds its old, valid
    // string for the later finalize.
    char *copy = DDS_String_dup(value);
    if (copy == nullptr) {
        return false;
    }
    DDS_String_free(*field);
    *field = copy;
    return true;
}

Options usage_error(const std::string &error)
{
    Options options;
    options.action = Action::UsageError;
    options.error = error;
    return options;
}

}  // namespace

const char *usage_text() { return kUsage; }

// Tries the words first, then a level number; *verbosity is written only on success. An empty text
// matches neither and fails.
bool parse_verbosity(const std::string &text, DDS_Long *verbosity)
{
    static const struct {
        const char *word;
        DDS_Long value;
    } words[] = {
        {"SILENT", 0}, {"EXCEPTIONS", 3}, {"ERROR", 3}, {"WARNINGS", 7},
        {"WARN", 7},   {"INFO", 31},      {"ALL", 63},  {"DEBUG", 191},
    };
    for (const auto &w : words) {
        if (strcasecmp(text.c_str(), w.word) == 0) {
            *verbosity = w.value;
            return true;
        }
    }
    // The number is an index into this table, not a value to store: "3" gives 31, the same as
    // INFO, while "31" is out of range and fails. The upper bound passed to parse_int must stay
    // the last index.
    static const DDS_Long levels[] = {0, 3, 7, 31, 63, 191};
    DDS_Long level = 0;
    if (parse_int(text.c_str(), 0, 5, &level)) {
        *verbosity = levels[level];
        return true;
    }
    return false;
}

Options parse_command_line(int argc, const char *const *argv, QEL_RoutingServiceProperty *property)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty string, which no branch matches, so it ends as an unknown
        // option.
        const std::string option = argv[i] != nullptr ? argv[i] : "";
        // Options that take a value: the next argument.
        auto value = [&](const char **out) {
            // On success i moves onto the value, so the loop does not read it as an option. The
            // value is taken whatever it looks like: "-cfgName -help" names a configuration
            // "-help".
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char *text = nullptr;
        // Arguments after this one are not looked at, but a mistake before it has already returned
        // a usage error.
        if (option == "-help") {
            options.action = Action::Help;
            return options;
        } else if (option == "-version") {
            options.action = Action::Version;
            return options;
        } else if (option == "-listConfig") {
            // Scanning goes on, so a -cfgFile given after -listConfig still reaches the property
            // before the listing is made. An error further on replaces this action.
            options.action = Action::ListConfig;
        } else if (option == "-identifyExecution") {
            property->identify_execution = DDS_BOOLEAN_TRUE;
        } else if (option == "-noAutoStart") {
            property->dont_start_service = DDS_BOOLEAN_TRUE;
        } else if (option == "-ignoreXsdValidation") {
            property->enforce_xsd_validation = DDS_BOOLEAN_FALSE;
        } else if (option == "-skipDefaultFiles") {
            property->skip_default_files = DDS_BOOLEAN_TRUE;
        } else if (option.rfind("-D", 0) == 0 && option.size() > 2) {
            // Splits at the first '=' only, so "-Dcolor=a=b" has equals at 7, name "color" (5
            // characters from index 2) and value "a=b". "-Dcolor=" sets an empty value; "-D=x" has
            // equals at 2, an empty name, and is refused.
            const size_t equals = option.find('=');
            if (equals == std::string::npos || equals == 2) {
                return usage_error("expected -D<name>=<value>, got '" + option + "'");
            }
            const std::string name = option.substr(2, equals - 2);
            const std::string variable = option.substr(equals + 1);
            if (!QEL_RoutingServiceProperties_assert(&property->user_environment, name.c_str(), variable.c_str())) {
                return usage_error("cannot set the variable '" + name + "'");
            }
        } else if (option == "-cfgFile" || option == "-cfgName" || option == "-appName" ||
                   option == "-pluginSearchPath" || option == "-internalClock") {
            if (!value(&text)) {
                return usage_error("missing value of " + option);
            }
            // The last arm stands for -internalClock without testing it, so an option added to the
            // condition above needs its own arm here or it would overwrite internal_clock.
            char **field = option == "-cfgFile"           ? &property->cfg_file
                           : option == "-cfgName"         ? &property->service_name
                           : option == "-appName"         ? &property->application_name
                           : option == "-pluginSearchPath" ? &property->transformation_search_path
                                                           : &property->internal_clock;
            if (!set_string(field, text)) {
                return usage_error("out of memory");
            }
        } else if (option == "-domainIdBase") {
            if (!value(&text)) {
                return usage_error("missing value of " + option);
            }
            // The base may be negative; the full 32-bit range is accepted.
            if (!parse_int(text, INT32_MIN, INT32_MAX, &property->domain_id_base)) {
                return usage_error("the value of " + option + " is not an integer: '" + text + "'");
            }
        } else if (option == "-remoteAdministrationDomainId" || option == "-remoteMonitoringDomainId") {
            if (!value(&text)) {
                return usage_error("missing value of " + option);
            }
            // Both options share one path. The enable flag is set only once the number has parsed,
            // so a bad domain id never switches the feature on.
            const bool administration = option == "-remoteAdministrationDomainId";
            DDS_Long *domain = administration ? &property->administration_domain_id : &property->monitoring_domain_id;
            if (!parse_int(text, 0, INT32_MAX, domain)) {
                return usage_error("the value of " + option + " is not a domain id: '" + text + "'");
            }
            (administration ? property->enable_administration : property->enable_monitoring) = DDS_BOOLEAN_TRUE;
        } else if (option == "-verbosity") {
            if (!value(&text)) {
                return usage_error("missing value of " + option);
            }
            const std::string spec = text;
            const size_t colon = spec.find(':');
            const std::string service = spec.substr(0, colon);
            DDS_Long serviceVerbosity = 0;
            // Starts from the current setting, so a specification without a colon, such as "INFO",
            // changes the service verbosity alone.
            DDS_Long ddsVerbosity = property->dds_verbosity;
            // Both halves are parsed into locals and stored together, so a bad second half leaves
            // the property as it was. "INFO:1" yields 31 and 3; "INFO:" fails because the part
            // after the colon is empty.
            if (!parse_verbosity(service, &serviceVerbosity) ||
                (colon != std::string::npos && !parse_verbosity(spec.substr(colon + 1), &ddsVerbosity))) {
                return usage_error("invalid verbosity '" + spec + "'");
            }
            property->service_verbosity = serviceVerbosity;
            property->dds_verbosity = ddsVerbosity;
        } else {
            return usage_error("unknown option '" + option + "'");
        }
    }
    return options;
}

}  // namespace routing_service_tool
