/*
 * Turns a command line into settings for the recorder's roles. The constructor reads the role
 * word, builds the matching role object on service_property_, then walks the remaining words with
 * one shared index. At each word the role object gets the first look, and the role-agnostic parser
 * sees only what the role did not recognize. A word that neither accepts ends in an exception, as
 * do bad values, so a constructed object has passed these checks. The role object stays on to
 * supply the help text and, after the walk, to say whether its mandatory option was given.
 */
#include "qel/recording/service/ApplicationProperty.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "RecorderLogTemplates.hpp"
#include "UsageTexts.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/string_util.h"
#include "vesk/cpp2/core.hpp"

namespace qel::recording::service {

using rodidave::ServiceException;

namespace {

constexpr std::size_t MIN = ApplicationProperty::minimum_relaxed_match_length_;

bool whole_word(const char *option, const char *typed) { return std::strcmp(option, typed) == 0; }

// The value of a value option, or the missing-argument failure naming the option.
const char *option_value(const char *function, const char *option, int argc, const char *const argv[], int index)
{
    // The option's value is the next word exactly as typed, even when it starts with a dash. An
    // option standing last has no next word and fails here, before argv is read past argc. The
    // result points into argv and is not a copy.
    if (index + 1 >= argc) {
        throw ServiceException(function, QEL_LOG_PARSER_ARGUMENT_MISSING_s, option);
    }
    return argv[index + 1];
}

// An integer value that must fit in 32 bits: numbers that do not convert fail with the
// numeric-conversion failure, numbers outside the 32-bit range with the out-of-range failure
// (never wrapped).
int64_t integer_value(const char *function, const char *option, const char *text, int64_t low = INT32_MIN,
                      int64_t high = INT32_MAX)
{
    DDS_LongLong value = 0;
    if (!QELOsapiUtility_strtoll(text, &value)) {
        throw ServiceException(function, QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, option);
    }
    if (value < low || value > high) {
        throw ServiceException(function, QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, option);
    }
    return value;
}

bool equals_ignore_case(const std::string &a, const char *b)
{
    const std::size_t n = std::strlen(b);
    // Equal length is required, so abbreviations do not match, and the loop below can index both
    // strings up to n.
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Looks a whole word up without regard to case, so "warn" gives 7 but "war" gives nothing. On
// failure the mask keeps the value the caller put in it.
bool verbosity_word(const std::string &word, uint32_t &mask)
{
    static const struct {
        const char *name;
        uint32_t mask;
    } words[] = {{"SILENT", 0}, {"ERROR", 3}, {"WARN", 7}, {"LOCAL", 15}, {"REMOTE", 31}, {"ALL", 63}};
    for (const auto &w : words) {
        if (equals_ignore_case(word, w.name)) {
            mask = w.mask;
            return true;
        }
    }
    return false;
}

// Whether K equals, or is a prefix of, the keyword (comparing at most `limit` characters).
bool keyword_prefix(const std::string &k, const char *keyword, std::size_t limit)
{
    // The limits passed in are one more than the keyword's length, so the terminating null is
    // compared too: "VERB" matches VERBOSE on four characters, while "VERBOSEX" differs at the
    // eighth. An empty k compares zero characters and therefore matches.
    return std::strncmp(k.c_str(), keyword, std::min(k.size(), limit)) == 0;
}

// The first keyword that matches wins, so the order decides ambiguous input: "M" gives MINIMAL and
// an empty value gives TIMESTAMPED. Matching is case-sensitive, and a word that fits no keyword
// gets the default 0x3412 instead of an error.
uint32_t log_format_from_keyword(const std::string &k)
{
    if (keyword_prefix(k, "TIMESTAMPED", 12)) {
        return 0x3512;
    }
    if (keyword_prefix(k, "VERBOSE", 8)) {
        return 0x3E16;
    }
    if (keyword_prefix(k, "MINIMAL", 8)) {
        return 0x0011;
    }
    if (keyword_prefix(k, "MAXIMAL", 8)) {
        return 0x3F7F;
    }
    return 0x3412;
}

// ---- Role parsers -----------------------------------------------------------------------------

class SimpleRoleProperty : public RoleSpecificPropertyBase {
public:
    SimpleRoleProperty(ServiceProperty &property, ApplicationRoleKind role, const char *default_cfg_name,
                       const std::string &(*help)())
        : RoleSpecificPropertyBase(property), help_(help)
    {
        property_.application_role = role;
        // The default fills only an empty name. This runs before any option is parsed, so a later
        // -cfgName replaces it.
        if (property_.cfg_name.empty()) {
            property_.cfg_name = default_cfg_name;
        }
    }
    ParseRetcode parse_before_common(int &, int, const char *const[], int) override
    {
        return ParseRetcode::NOT_RECOGNIZED;
    }
    const std::string &help_message() const override { return help_(); }
    bool requiremets_met() const override { return true; }
    std::string missing_requirement() const override { return ""; }

private:
    const std::string &(*help_)();
};

class RecorderProperty : public SimpleRoleProperty {
public:
    explicit RecorderProperty(ServiceProperty &p) : SimpleRoleProperty(p, RECORDER, "default", usage::recorder) {}
};

class ReplayProperty : public SimpleRoleProperty {
public:
    explicit ReplayProperty(ServiceProperty &p) : SimpleRoleProperty(p, REPLAY, "default", usage::replay) {}
};

class ConverterProperty : public SimpleRoleProperty {
public:
    explicit ConverterProperty(ServiceProperty &p) : SimpleRoleProperty(p, CONVERTER, "defaultToJson", usage::converter)
    {
    }
};

// A role that takes a mode word first (before every option but -help and -version) and needs
// one option (an input file, a database directory).
class ModeRoleProperty : public RoleSpecificPropertyBase {
public:
    struct Mode {
        const char *word;
        void (*apply)(ServiceProperty &);
    };

    ModeRoleProperty(ServiceProperty &property, ApplicationRoleKind role, const char *default_cfg_name, Mode first,
                     Mode second, const char *missing_mode_text, const char *required_option,
                     const char *optional_option, const std::string &(*help)())
        : RoleSpecificPropertyBase(property), first_(first), second_(second), missing_mode_text_(missing_mode_text),
          required_option_(required_option), optional_option_(optional_option), help_(help)
    {
        property_.application_role = role;
        if (property_.cfg_name.empty()) {
            property_.cfg_name = default_cfg_name;
        }
    }

    // Tries the mode words first, then notes -help and -version, then insists on a mode before
    // looking at any other option. Consumed is set only together with OK, and an option with a
    // value consumes two words, so a value that happens to read like a mode word is never tested
    // as one.
    ParseRetcode parse_before_common(int &consumed, int argc, const char *const argv[], int index) override
    {
        const char *arg = argv[index];
        for (const Mode *mode : {&first_, &second_}) {
            // Mode words are tested at every position, not just the first, and each match applies
            // again, so with "record ... replay" the later word decides. Abbreviations of at least
            // MIN characters count as well.
            if (invocation_argument_relaxed_match(mode->word, arg, MIN)) {
                mode->apply(property_);
                mode_given_ = true;
                consumed = 1;
                return ParseRetcode::OK;
            }
        }
        // Seen here, handled by the common parser.
        if (invocation_argument_relaxed_match("-help", arg, MIN)) {
            help_seen_ = true;
            return ParseRetcode::NOT_RECOGNIZED;
        }
        if (invocation_argument_relaxed_match("-version", arg, MIN)) {
            version_seen_ = true;
            return ParseRetcode::NOT_RECOGNIZED;
        }
        // This makes order matter: "xmlconvert -cfgFile in.xml record" fails at -cfgFile because
        // no mode has been seen yet, while "xmlconvert record -cfgFile in.xml" passes.
        if (!mode_given_ && !help_seen_ && !version_seen_) {
            throw ServiceException("parse_before_common", QEL_LOG_PARSER_ARGUMENT_MISSING_s, missing_mode_text_);
        }
        // The match is on the whole word because -cfgFile is itself a prefix of -cfgFileOut, and a
        // relaxed match could not tell a shortened form of one from the other.
        if (whole_word(required_option_, arg)) {
            set_required(option_value("parse_before_common", required_option_, argc, argv, index));
            requirement_given_ = true;
            consumed = 2;
            return ParseRetcode::OK;
        }
        if (optional_option_ != nullptr && whole_word(optional_option_, arg)) {
            property_.cfg_file_out = option_value("parse_before_common", optional_option_, argc, argv, index);
            consumed = 2;
            return ParseRetcode::OK;
        }
        return ParseRetcode::NOT_RECOGNIZED;
    }

    const std::string &help_message() const override { return help_(); }
    // A request for help or version counts as enough, so "xmlconvert record -help" is accepted
    // without an input file.
    bool requiremets_met() const override { return requirement_given_ || help_seen_ || version_seen_; }
    std::string missing_requirement() const override { return requiremets_met() ? "" : required_option_; }

protected:
    // Stores the value of the required option in the field that suits the role. The pointer comes
    // straight from argv.
    virtual void set_required(const char *value) = 0;

private:
    Mode first_;
    Mode second_;
    const char *missing_mode_text_;
    const char *required_option_;
    const char *optional_option_;
    const std::string &(*help_)();
    bool mode_given_ = false;
    bool requirement_given_ = false;
    bool help_seen_ = false;
    bool version_seen_ = false;
};

// Its -cfgFile is taken by the role parser, which comes first, so the -cfgFile branch of the
// role-agnostic parser is not reached for this role.
class XmlConverterProperty : public ModeRoleProperty {
public:
    explicit XmlConverterProperty(ServiceProperty &p)
        : ModeRoleProperty(p, XML_CONVERTER, "XML Converter",
                           {"record", [](ServiceProperty &s) { s.xml_conversion_role = RECORDER; }},
                           {"replay", [](ServiceProperty &s) { s.xml_conversion_role = REPLAY; }},
                           "must specify conversion of record or replay xml", "-cfgFile", "-cfgFileOut",
                           usage::xml_converter)
    {
    }

protected:
    void set_required(const char *value) override { property_.cfg_file = value; }
};

// There is no optional option here. The null pointer makes the base class skip that test.
class IndexerProperty : public ModeRoleProperty {
public:
    explicit IndexerProperty(ServiceProperty &p)
        : ModeRoleProperty(p, INDEXER, "Indexer", {"instances", [](ServiceProperty &s) { s.index_mode = 0; }},
                           {"tables", [](ServiceProperty &s) { s.index_mode = 1; }},
                           "must specify mode for indexing application", "-dbDirectory", nullptr, usage::indexer)
    {
    }

protected:
    void set_required(const char *value) override { property_.db_directory = value; }
};

}  // namespace

// True when typed is a prefix of option with at least minimum characters, or is the whole option.
// Comparing max(typed.size(), minimum) characters makes a short word fail on its terminating null:
// with "-debugMode" and a minimum of 6, "-debug" matches, but "-debu" has a null where the option
// has 'g'. The comparison is case-sensitive, and an empty typed word throws instead of returning
// false.
bool invocation_argument_relaxed_match(const std::string &option, const std::string &typed, std::size_t minimum)
{
    if (typed.empty()) {
        throw ServiceException("invocation_argument_relaxed_match", QEL_LOG_INVALID_s, "argument");
    }
    if (typed.size() > option.size()) {
        return false;
    }
    return std::strncmp(option.c_str(), typed.c_str(), std::max(typed.size(), minimum)) == 0;
}

RoleSpecificPropertyBase::~RoleSpecificPropertyBase() = default;

ApplicationProperty::ApplicationProperty(int argc, const char *const argv[])
    : program_name_(argc > 0 && argv[0] != nullptr ? argv[0] : "")
{
    if (argc < 2) {
        throw ServiceException("ApplicationProperty", QEL_LOG_PARSER_FAILURE_ss, "role",
                               "role must be specified in the invocation. Try -help");
    }
    // When the first word asks for help or version, the constructor returns with no role object
    // and leaves later words unparsed. Role names, unlike these two options, must be typed in
    // full.
    const std::string first = argv[1];
    if (invocation_argument_relaxed_match("-help", first, MIN)) {
        help_requested_ = true;
        return;
    }
    if (invocation_argument_relaxed_match("-version", first, MIN)) {
        version_requested_ = true;
        return;
    }
    if (first == "record") {
        role_property_ = std::make_shared<RecorderProperty>(service_property_);
    } else if (first == "replay") {
        role_property_ = std::make_shared<ReplayProperty>(service_property_);
    } else if (first == "convert") {
        role_property_ = std::make_shared<ConverterProperty>(service_property_);
    } else if (first == "xmlconvert") {
        role_property_ = std::make_shared<XmlConverterProperty>(service_property_);
        role_requires_parameters_ = true;
    } else if (first == "index") {
        role_property_ = std::make_shared<IndexerProperty>(service_property_);
    } else {
        throw ServiceException("ApplicationProperty", QEL_LOG_PARSER_FAILURE_ss, "application role",
                               "expected role name (record, replay, convert, xmlconvert, index) but got '" + first +
                                       "' instead");
    }
    role_provided_ = true;

    // Only xmlconvert sets this flag. A bare "index" passes here, skips the loop and is refused by
    // the final check, which names -dbDirectory.
    if (argc == 2 && role_requires_parameters_) {
        throw ServiceException("ApplicationProperty", QEL_LOG_PARSER_FAILURE_ss, "role requires additional parameters",
                               service_property_.cfg_name);
    }

    // The index moves only inside parse_retcode_handler, so a parser that returns OK must set
    // consumed to at least 1 or the loop would not end. Help and version do not stop the walk:
    // "record -help -bogus" still fails on the last word.
    int i = 2;
    while (i < argc) {
        int consumed = 0;
        ParseRetcode rc = role_property_->parse_before_common(consumed, argc, argv, i);
        if (parse_retcode_handler(i, rc, consumed, "role-specific arguments")) {
            continue;
        }
        consumed = 0;
        rc = parse_common_role_agnostic_arguments(consumed, argc, argv, i);
        if (!parse_retcode_handler(i, rc, consumed, "role-agnostic arguments")) {
            throw ServiceException("ApplicationProperty", QEL_LOG_PARSER_FAILURE_ss, "unrecognized argument", argv[i]);
        }
    }

    // This can be judged only after the whole line is read, since the mandatory option may come at
    // any place after the mode word.
    if (!role_property_->requiremets_met()) {
        throw ServiceException("ApplicationProperty", QEL_LOG_PARSER_FAILURE_ss, "missing argument",
                               role_property_->missing_requirement());
    }
}

ApplicationProperty::~ApplicationProperty() = default;

// Without a role object, as after a leading -help, the general text is returned, so callers need
// not check whether a role was given.
std::string ApplicationProperty::help_message() const
{
    return role_property_ ? role_property_->help_message() : general_help_message();
}

const std::string &ApplicationProperty::general_help_message() { return usage::general(); }

// Returns true after moving the index past the consumed words and false when the next parser
// should try the same word. Every other code becomes an exception that carries the context and a
// number telling the cases apart.
bool ApplicationProperty::parse_retcode_handler(int &index, ParseRetcode retcode, int consumed, const char *context)
{
    switch (retcode) {
    case ParseRetcode::OK:
        index += consumed;
        return true;
    case ParseRetcode::NOT_RECOGNIZED:
        return false;
    case ParseRetcode::ERROR:
        throw ServiceException("parse_retcode_handler", log::RECORDER_LOG_PROPERTY_PARSER_FAILURE_sds, context, 1,
                               "error processing input");
    case ParseRetcode::CALLBACK:
        throw ServiceException("parse_retcode_handler", log::RECORDER_LOG_PROPERTY_PARSER_FAILURE_sds, context, 2,
                               "unexpected return code (callback)");
    case ParseRetcode::END_OF_INPUT:
        throw ServiceException("parse_retcode_handler", log::RECORDER_LOG_PROPERTY_PARSER_FAILURE_sds, context, 3,
                               "unexpected return code (EOF)");
    }
    // Reached only by a value outside the named codes, for example one made by a cast.
    throw ServiceException("parse_retcode_handler", log::RECORDER_LOG_PROPERTY_PARSER_FAILURE_sds, context,
                           static_cast<int>(retcode), "unexpected return code");
}

// Tests the options in order and takes the first match, so a new option must be placed with regard
// to the prefixes it shares with others. Most repeated options simply overwrite the earlier value,
// while those passed through once() refuse a second use. Fields are written after their value has
// converted, so a bad value leaves them as they were.
ParseRetcode ApplicationProperty::parse_common_role_agnostic_arguments(int &consumed, int argc,
                                                                      const char *const argv[], int index)
{
    static const char FN[] = "parse_common_role_agnostic_arguments";
    const std::string arg = argv[index];
    auto value = [&](const char *option) { return option_value(FN, option, argc, argv, index); };
    auto once = [&](bool &given, const char *option) {
        if (given) {
            throw ServiceException(FN, QEL_LOG_ALREADY_INITIALIZED_s, option);
        }
        given = true;
    };
    // The lower bound is opened to INT64_MIN so that a negative domain gets the message below
    // instead of the general out-of-range failure. After both tests v lies between 0 and
    // INT32_MAX, so the cast loses nothing.
    auto non_negative_domain = [&](const char *option) {
        const int64_t v = integer_value(FN, option, value(option), INT64_MIN, INT32_MAX);
        if (v < 0) {
            throw ServiceException(FN, log::RECORDER_LOG_PROPERTY_CONSTRUCTION_FAILURE_s,
                                   std::string("argument for '") + option + "' cannot be negative");
        }
        return static_cast<int32_t>(v);
    };

    if (invocation_argument_relaxed_match("-help", arg, MIN)) {
        help_requested_ = true;
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-version", arg, MIN)) {
        version_requested_ = true;
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-domainIdBase", arg, MIN)) {
        once(domain_id_base_given_, "-domainIdBase");
        service_property_.domain_id_base = static_cast<int32_t>(integer_value(FN, "-domainIdBase", value("-domainIdBase")));
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-debugMode", arg, 6)) {
        service_property_.debug_mode = true;
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-reverseMode", arg, 8)) {
        service_property_.reverse_mode = true;
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-verbosity", arg, 5)) {
        parse_verbosity(value("-verbosity"));
        consumed = 2;
    } else if (whole_word("-cfgFile", arg.c_str())) {
        service_property_.cfg_file = value("-cfgFile");
        consumed = 2;
    } else if (whole_word("-cfgName", arg.c_str())) {
        service_property_.cfg_name = value("-cfgName");
        // The two-word step also covers the name just read, so a name that looks like an option is
        // not parsed as one.
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-remoteAdministrationDomainId", arg, MIN)) {
        once(administration_domain_given_, "-remoteAdministrationDomainId");
        service_property_.administration_domain_id = non_negative_domain("-remoteAdministrationDomainId");
        // Giving the domain is what turns administration on, and only once the number has been
        // accepted.
        service_property_.enable_administration = true;
        // Two words are consumed, the option and its domain number.
        consumed = 2;
    } else if (arg.compare(0, 2, "-D") == 0) {
        parse_user_env_variable(arg);
        // Eight characters reach the M in "-remoteM", the first letter that differs from
        // -remoteAdministrationDomainId.
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-remoteMonitoringDomainId", arg, 8)) {
        once(monitoring_domain_given_, "-remoteMonitoringDomainId");
        service_property_.monitoring_domain_id = non_negative_domain("-remoteMonitoringDomainId");
        service_property_.enable_monitoring = true;
        // Fourteen characters are one more than the shared "-heapSnapshot", so the D or P that
        // separates the directory from the period must be typed.
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-heapSnapshotDir", arg, 14)) {
        heap_monitor_property_.snapshot_dir = value("-heapSnapshotDir");
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-heapSnapshotPeriod", arg, 14)) {
        // Seconds, negative ones meaning 0; refused when the milliseconds would not fit 32 bits.
        const int64_t seconds =
                integer_value(FN, "-heapSnapshotPeriod", value("-heapSnapshotPeriod"), INT64_MIN, INT32_MAX / 1000);
        // The upper bound is 2147483 seconds, which gives 2147483000 ms and still fits, while
        // 2147484 is refused. An input of -5 is raised to 0 before the multiplication.
        heap_monitor_property_.snapshot_period_ms = static_cast<int32_t>(std::max<int64_t>(seconds, 0) * 1000);
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-ignoreXsdValidation", arg, MIN)) {
        // A flag: it takes no value, so the next argument is parsed on its own.
        service_property_.enforce_xsd_validation = false;
        consumed = 1;
    } else if (invocation_argument_relaxed_match("-logFormat", arg, MIN)) {
        log_format_ = log_format_from_keyword(value("-logFormat"));
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-maxObjectsPerThread", arg, MIN)) {
        const int64_t v = integer_value(FN, "-maxObjectsPerThread", value("-maxObjectsPerThread"), INT64_MIN, INT32_MAX);
        // Zero is refused here along with the negatives.
        if (v <= 0) {
            throw ServiceException(FN, log::RECORDER_LOG_PROPERTY_CONSTRUCTION_FAILURE_s,
                                   "argument for '-maxObjectsPerThread' must be positive");
        }
        max_objects_per_thread_ = static_cast<int32_t>(v);
        consumed = 2;
    } else if (invocation_argument_relaxed_match("-appName", arg, MIN)) {
        once(application_name_given_, "-appName");
        service_property_.application_name = value("-appName");
        consumed = 2;
    } else {
        consumed = 0;
        return ParseRetcode::NOT_RECOGNIZED;
    }
    return ParseRetcode::OK;
}

void ApplicationProperty::parse_user_env_variable(const std::string &argument)
{
    // The search starts after "-D", and the first '=' splits the word: "-DA=b=c" defines A as
    // "b=c", and "-DA=" defines A as empty. The length test sends a bare "-D" to the error below.
    const std::size_t equals = argument.size() > 2 ? argument.find('=', 2) : std::string::npos;
    if (equals == std::string::npos) {
        throw ServiceException("parse_user_env_variable", QEL_LOG_ANY_s, "invalid syntax for variable; expected '='");
    }
    // The first definition of a name wins.
    service_property_.user_variables.emplace(argument.substr(2, equals - 2), argument.substr(equals + 1));
}

// Accepts either a number, which sets both masks, or a word with an optional second word after a
// colon. Text that does not convert to a number is not an error at this point but the sign to try
// the words.
void ApplicationProperty::parse_verbosity(const std::string &value)
{
    DDS_LongLong level = 0;
    if (QELOsapiUtility_strtoll(value.c_str(), &level)) {
        if (level < 0) {
            throw ServiceException("parse_verbosity", QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, "-verbosity");
        }
        // Both tables are indexed by the level and must keep seven entries to match the cap of 6
        // below. Level 2 gives service 7 and dds 3, and level 9 is treated as 6, giving 191 and
        // 31.
        static const uint32_t service[] = {0, 3, 7, 15, 31, 63, 191};
        static const uint32_t dds[] = {0, 3, 3, 3, 7, 7, 31};
        const std::size_t i = static_cast<std::size_t>(std::min<DDS_LongLong>(level, 6));
        service_verbosity_ = service[i];
        dds_verbosity_ = dds[i];
        return;
    }
    const std::size_t colon = value.find(':');
    // Without a colon, find returns npos and substr takes the whole text.
    const std::string service_word = value.substr(0, colon);
    uint32_t service_mask = 0;
    if (!verbosity_word(service_word, service_mask)) {
        throw dds::core::UnsupportedError(
                "Unrecognized service verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    }
    // Starting from the current mask means "WARN" alone changes only the service side, while
    // "WARN:ERROR" gives 7 and 3. A colon with nothing after it is refused, because the empty word
    // matches no name.
    uint32_t dds_mask = dds_verbosity_;
    if (colon != std::string::npos && !verbosity_word(value.substr(colon + 1), dds_mask)) {
        throw dds::core::UnsupportedError(
                "Unrecognized dds verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    }
    // Both masks are stored only after both words are accepted, so a bad second word does not
    // leave the first half applied.
    service_verbosity_ = service_mask;
    dds_verbosity_ = dds_mask;
}

}  // namespace qel::recording::service
