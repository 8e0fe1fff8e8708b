// The collector's command-line parser.
#include "qel/monitoring/collector/service/ArgumentParser.hpp"

#include <array>
#include <strings.h>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"
#include "vesk/cpp2/core.hpp"

namespace qel::monitoring::collector::service {

using qel::rodidave::ServiceException;

// Option names are matched as case-insensitive prefixes, in the order of the tests in
// parse_argument. A new name must not begin with one that is tested earlier, or the earlier option
// takes it.
const std::string DOMAIN_ID_ARG_NAME = "-domainIdBase";
const std::string VERBOSITY_ARG_NAME = "-verbosity";
const std::string CFG_FILE_ARG_NAME = "-cfgFile";
const std::string CFG_NAME_ARG_NAME = "-cfgName";
const std::string APP_NAME_ARG_NAME = "-appName";
// Its length also marks where the variable name starts inside the argument.
const std::string USER_ENV_ARG_PREFIX = "-D";
const std::string USER_ENV_VALUE_SEPARATOR = "=";
const std::string IGNORE_XSD_ARG_NAME = "-ignoreXsdValidation";
const std::string LOG_FORMAT_ARG_NAME = "-logFormat";
const std::string MAX_OBJECT_THREAD_ARG_NAME = "-maxObjectsPerThread";
const std::string HELP_ARG_NAME = "-help";
const std::string VERSION_ARG_NAME = "-version";

// The keywords listed here repeat VERBOSITY_NAMES and LOG_FORMAT_KEYWORDS by hand, so change them
// together. DEFAULT has no table entry: it matches no keyword and so ends at DEFAULT_LOG_FORMAT.
const std::string HELP_MESSAGE =
    "kalvic usage:"
    "-appName <string>              Application name used to identify this\n"
    "                               execution for remote administration,\n"
    "                               and to name the DDS participant.\n"
    "                               Default: -cfgName\n"
    "-cfgFile                       <file(s)>  Semicolon-separated list of \n"
    "                               configuration file paths.\n"
    "                               Default: (unspecified)\n"
    "-cfgName <string>              Configuration name\n"
    "                               used to find a <collector_service> \n"
    "                               matching tag in the configuration file.\n"
    "-domainIdBase <int>            This value is added to the domain IDs in\n"
    "                               the configuration file: the domains on which\n"
    "                               QEL Collector Service receives the monitored\n"
    "                               applications' telemetry and sends them commands.\n"
    "                               For example, if you set it to 50 and the\n"
    "                               configuration uses domain ID 2, QEL Collector\n"
    "                               Service uses domain 52.\n"
    "                               Default: 0\n"
    "-D<name>=<value>               Defines a user variable that can be used as an\n"
    "                               alternative replacement for XML environment\n"
    "                               variables, specified in the form $(<name>).\n"
    "                               Note that definitions in the environment\n"
    "                               take precedence over these definitions.\n"
    "-help                          Show this help\n"
    "-ignoreXsdValidation           Loads the configuration even if the XSD\n"
    "                               validation fails.\n"
    "                               Default: false\n"
    "-logFormat <format>            A mask to configure the format of the log\n"
    "                               messages for both the service and DDS.\n"
    "                               * DEFAULT - Print message, method name, \n"
    "                                           and activity context\n"
    "                               * VERBOSE - DEFAULT + module, thread id and \n"
    "                                           two lines.\n"
    "                               * TIMESTAMPED - Print message, method name,\n"
    "                                               activity context, and timestamped\n"
    "                               * MINIMAL - Print only message number\n"
    "                                           and method name\n"
    "                               * MAXIMAL - Print all available fields\n"
    "                               Default: DEFAULT\n"
    "-maxObjectsPerThread <int>     Maximum number of thread-specific\n"
    "                               objects that can be created.\n"
    "-verbosity                     Controls what type of messages are logged: \n"
    "                               Syntax is <service_level>[:<dds_level>], where:\n"
    "                               <service_level> is the verbosity level for the\n"
    "                               service logs and <dds_level> is the verbosity level\n"
    "                               for the DDS logs. Both can take any of the \n"
    "                               following values:\n"
    "                                   * SILENT\n"
    "                                   * ERROR\n"
    "                                   * WARN\n"
    "                                   * LOCAL\n"
    "                                   * REMOTE\n"
    "                                   * ALL\n"
    "                               Default: ERROR:ERROR.\n"
    "-version                       Prints the program version and exits.\n";

namespace {

// One row of a keyword table; the name points to a string literal, so rows need no cleanup.
struct NamedMask {
    const char *name;
    int32_t mask;
};

// Each mask contains the bits of the one before it, so a higher level adds messages and drops
// none.
constexpr std::array<NamedMask, 6> VERBOSITY_NAMES = {{
    {"SILENT", 0},
    {"ERROR", 3},
    {"WARN", 7},
    {"LOCAL", 15},
    {"REMOTE", 31},
    {"ALL", 63},
}};

// Numeric verbosity N (0 .. 6; larger values count as 6): the service and middleware masks.
constexpr std::array<int32_t, 7> NUMERIC_SERVICE_VERBOSITY = {0, 3, 7, 15, 31, 63, 191};
// Indexed with the same level as the service table, so both need the same number of entries. Level
// 4 gives service mask 31 and middleware mask 7.
constexpr std::array<int32_t, 7> NUMERIC_DDS_VERBOSITY = {0, 3, 3, 3, 7, 7, 31};

// Order matters, because the first keyword that the given word is a prefix of wins: "M" selects
// MINIMAL, while "MA" is needed to reach MAXIMAL.
constexpr std::array<NamedMask, 4> LOG_FORMAT_KEYWORDS = {{
    {"TIMESTAMPED", 0x3512},
    {"VERBOSE", 0x3E16},
    {"MINIMAL", 0x11},
    {"MAXIMAL", 0x3F7F},
}};
constexpr int32_t DEFAULT_LOG_FORMAT = 0x3412;

// The option test: the argument begins with the option name, ignoring case.
bool selects(const std::string &argument, const std::string &option)
{
    // "-VERSION" and "-versionInfo" both select "-version"; "-vers" is too short and does not.
    return argument.size() >= option.size() && strncasecmp(argument.c_str(), option.c_str(), option.size()) == 0;
}

// Compares the whole word, ignoring case. On failure `mask` keeps its previous content, so a
// caller can preload a default.
bool verbosity_from_name(const std::string &name, int32_t &mask)
{
    for (const NamedMask &entry : VERBOSITY_NAMES) {
        if (strcasecmp(name.c_str(), entry.name) == 0) {
            mask = entry.mask;
            return true;
        }
    }
    return false;
}

// The value of the option at `index`; the option must not be the last argument.
std::string value_of(int index, int argc, const char *const *argv, const std::string &option)
{
    // The next argument is taken as it stands, even if it looks like an option: "-cfgName -help"
    // sets the name to "-help" and help is not requested.
    if (index + 1 >= argc || argv[index + 1] == nullptr) {
        throw ServiceException("parse_argument", QEL_LOG_PARSER_ARGUMENT_MISSING_s, option);
    }
    return argv[index + 1];
}

// The exception carries the option's name rather than the text that failed to convert.
int32_t integer_value(const std::string &text, const std::string &option)
{
    DDS_Long value = 0;
    if (!REDAString_strToLong(text.c_str(), &value)) {
        throw ServiceException("parse_argument", QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, option);
    }
    return static_cast<int32_t>(value);
}

}  // namespace

// With the program name alone, the members keep their defaults. The status of the scan is dropped,
// but exceptions for bad values leave the constructor.
ArgumentParser::ArgumentParser(int argc, const char *const *argv)
{
    if (argc > 1) {
        (void)parse_arguments(argc, argv);
    }
}

// Returns 0 when every argument was consumed, and 1 when there was nothing to parse or an argument
// was not recognised. Options handled before that point stay applied.
int ArgumentParser::parse_arguments(int argc, const char *const *argv)
{
    if (argc < 2 || argv == nullptr) {
        return 1;
    }
    // Element 0 is the program name.
    int index = 1;
    while (index < argc) {
        // parse_argument moves `index` on by one or two when it succeeds. On failure `index` stays
        // put, so going on would loop forever.
        if (parse_argument(index, argc, argv) != 0) {
            return 1;
        }
    }
    return 0;
}

// Handles one option together with its value. `index` moves only after the value has been
// accepted, so it still points at the option when this returns 1 or throws.
int ArgumentParser::parse_argument(int &index, int argc, const char *const *argv)
{
    if (index < 0 || index >= argc || argv[index] == nullptr) {
        return 1;
    }
    const std::string argument = argv[index];
    if (selects(argument, DOMAIN_ID_ARG_NAME)) {
        // With {"prog", "-domainIdBase", "50"} and index 1, the base becomes 50 and index becomes
        // 3, which ends the scan.
        property_.domain_id_base = integer_value(value_of(index, argc, argv, DOMAIN_ID_ARG_NAME), DOMAIN_ID_ARG_NAME);
        index += 2;
    } else if (selects(argument, VERBOSITY_ARG_NAME)) {
        parse_verbosity(value_of(index, argc, argv, VERBOSITY_ARG_NAME));
        index += 2;
    } else if (selects(argument, CFG_FILE_ARG_NAME)) {
        property_.cfg_file = value_of(index, argc, argv, CFG_FILE_ARG_NAME);
        index += 2;
    } else if (selects(argument, CFG_NAME_ARG_NAME)) {
        property_.cfg_name = value_of(index, argc, argv, CFG_NAME_ARG_NAME);
        index += 2;
    } else if (selects(argument, APP_NAME_ARG_NAME)) {
        property_.application_name = value_of(index, argc, argv, APP_NAME_ARG_NAME);
        index += 2;
    } else if (argument.compare(0, USER_ENV_ARG_PREFIX.size(), USER_ENV_ARG_PREFIX) == 0) {
        // Exact and case-sensitive; -domainIdBase was tested first.
        parse_user_env_variable(argument);
        // Name and value share one argument, so a single step is enough.
        index += 1;
    } else if (selects(argument, IGNORE_XSD_ARG_NAME)) {
        // The option is negative and the property positive, hence false.
        property_.enforce_xsd_validation = false;
        index += 1;
    } else if (selects(argument, LOG_FORMAT_ARG_NAME)) {
        log_format_ = log_format_from_string(value_of(index, argc, argv, LOG_FORMAT_ARG_NAME));
        index += 2;
    } else if (selects(argument, MAX_OBJECT_THREAD_ARG_NAME)) {
        const int32_t value =
            integer_value(value_of(index, argc, argv, MAX_OBJECT_THREAD_ARG_NAME), MAX_OBJECT_THREAD_ARG_NAME);
        // Zero is refused as well. The test comes before the assignment, so a refused value leaves
        // the earlier setting in place.
        if (value <= 0) {
            throw ServiceException("parse_argument", QEL_LOG_ANY_FAILURE_s,
                                   "argument for '" + MAX_OBJECT_THREAD_ARG_NAME + "' must be positive");
        }
        max_objects_per_thread_ = value;
        index += 2;
    } else if (selects(argument, HELP_ARG_NAME)) {
        // Just recorded here: the scan goes on, and a bad value in a later option still throws.
        help_requested_ = true;
        index += 1;
    } else if (selects(argument, VERSION_ARG_NAME)) {
        version_requested_ = true;
        index += 1;
    } else {
        return 1;
    }
    return 0;
}

// Accepts either a number, which sets both masks through the numeric tables, or the form
// <service>[:<dds>] with level names. The number is tried first; text that does not convert is
// read as names.
void ArgumentParser::parse_verbosity(const std::string &value)
{
    DDS_Long number = 0;
    if (REDAString_strToLong(value.c_str(), &number)) {
        if (number < 0) {
            throw ServiceException("parse_verbosity", QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, VERBOSITY_ARG_NAME);
        }
        // Clamped to the last table index: 9 is treated as 6 and gives masks 191 and 31.
        const std::size_t level = number > 6 ? 6 : static_cast<std::size_t>(number);
        service_verbosity_ = NUMERIC_SERVICE_VERBOSITY[level];
        dds_verbosity_ = NUMERIC_DDS_VERBOSITY[level];
        return;
    }
    const std::size_t colon = value.find(':');
    int32_t service_mask = 0;
    // Without a colon, `colon` is npos and substr returns the whole value, so "WARN" and
    // "WARN:ALL" take the same path.
    if (!verbosity_from_name(value.substr(0, colon), service_mask)) {
        throw dds::core::UnsupportedError(
            "Unrecognized service verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    }
    // Preloaded with the current mask, which therefore survives when no second name is given.
    // "WARN:" does have a second name, an empty one, and is refused.
    int32_t dds_mask = dds_verbosity_;
    if (colon != std::string::npos && !verbosity_from_name(value.substr(colon + 1), dds_mask)) {
        throw dds::core::UnsupportedError(
            "Unrecognized dds verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    }
    // Stored after both names have been recognised, so a bad second name does not leave the first
    // half applied.
    service_verbosity_ = service_mask;
    dds_verbosity_ = dds_mask;
}

// Splits at the first '=' after the prefix. For "-Dpath=a=b" the separator is at 6, so the name is
// the 4 characters from position 2, "path", and the value is "a=b". "-Dpath=" defines an empty
// value.
void ArgumentParser::parse_user_env_variable(const std::string &argument)
{
    const std::size_t separator = argument.find(USER_ENV_VALUE_SEPARATOR, USER_ENV_ARG_PREFIX.size());
    if (separator == std::string::npos) {
        throw ServiceException("parse_user_env_variable", QEL_LOG_ANY_s, "invalid syntax for variable; expected '='");
    }
    std::string name = argument.substr(USER_ENV_ARG_PREFIX.size(), separator - USER_ENV_ARG_PREFIX.size());
    std::string value = argument.substr(separator + USER_ENV_VALUE_SEPARATOR.size());
    // The first definition of a name wins.
    property_.user_environment.emplace(std::move(name), std::move(value));
}

// Case matters here, unlike in the verbosity names: "minimal" matches no keyword and gives the
// default format.
int32_t ArgumentParser::log_format_from_string(const std::string &value)
{
    // A keyword is selected by any prefix of it (the empty word selects the first); the
    // comparison stops one character past the keyword, so a longer word selects nothing.
    for (const NamedMask &keyword : LOG_FORMAT_KEYWORDS) {
        const std::string word(keyword.name);
        if (value.size() <= word.size() && word.compare(0, value.size(), value) == 0) {
            return keyword.mask;
        }
    }
    return DEFAULT_LOG_FORMAT;
}

}  // namespace qel::monitoring::collector::service
