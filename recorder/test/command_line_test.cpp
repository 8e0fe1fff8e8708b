// The tools' command line: role words, option matching, values, failures and usage texts.
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/recording/service/ApplicationProperty.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/cpp2/core.hpp"

using qel::recording::service::ApplicationProperty;

namespace {

// Keeps the argument vector alive as long as the parsed property (it points into it).
struct Parsed {
    // Owns the characters that argv points to, so this vector must not grow or change once argv
    // has been filled.
    std::vector<std::string> args;
    // Raw pointers into args, valid as long as the strings there stay where they are.
    std::vector<const char *> argv;
    // Declared last, so it is destroyed first, while the strings and pointers it refers to still
    // exist.
    std::unique_ptr<ApplicationProperty> property;
};

// Builds the command line on the heap, so that returning the result moves one pointer and leaves
// the strings in place. Short strings keep their characters inside the string object, and moving
// them would leave argv dangling. What the property's constructor throws passes through to the
// caller, which is how the refusal test sees it.
std::unique_ptr<Parsed> parse(const std::vector<std::string> &args)
{
    auto p = std::make_unique<Parsed>();
    // Fills the slot of the program name, so {"record"} is parsed with a count of 2 and an empty
    // list with a count of 1.
    p->args.push_back("recording_service");
    p->args.insert(p->args.end(), args.begin(), args.end());
    // The pointers are taken only after args is complete, because a later insertion could
    // reallocate the vector and invalidate the earlier ones.
    for (const auto &a : p->args) {
        p->argv.push_back(a.c_str());
    }
    // No null pointer ends argv here, so the count is the only bound the parser is given.
    p->property = std::make_unique<ApplicationProperty>(static_cast<int>(p->argv.size()), p->argv.data());
    return p;
}

// Brackets around each argument keep empty ones and those with spaces visible in a failure trace:
// {"record", ""} becomes "[record][]".
std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const auto &a : args) {
        s += "[" + a + "]";
    }
    return s;
}

// One command line that must parse, with the expectations to run on its property.
struct Accepted {
    std::vector<std::string> args;
    std::function<void(const ApplicationProperty &)> check;
};

// Table test of the command lines that parse. A new case is a new row; rows share no state, since
// each one gets a property of its own.
TEST(CommandLine, AcceptedCommandLines)
{
    using namespace qel::recording;
    // Some rows pin behaviour that is easy to lose. A repeated -cfgName takes the last value,
    // although a repeated -appName is refused in the other test. The unknown log format VERBOSEX
    // leaves 0x3412, the value seen without the option. And "-ver" asks for the version, not the
    // verbosity.
    const std::vector<Accepted> cases = {
        {{"record"},
         [](const ApplicationProperty &p) {
             const ServiceProperty &s = p.service_property();
             EXPECT_TRUE(p.was_role_provided());
             EXPECT_EQ(s.application_role, RECORDER);
             // The configuration name depends on the role when -cfgName is absent: "default" here,
             // "defaultToJson" for convert and "Indexer" for index.
             EXPECT_EQ(s.cfg_name, "default");
             EXPECT_TRUE(s.enforce_xsd_validation);
             EXPECT_EQ(p.service_verbosity(), 3u);
             EXPECT_EQ(p.dds_verbosity(), 3u);
             EXPECT_EQ(p.log_format(), 0x3412u);
             EXPECT_EQ(p.heap_monitor_property().snapshot_period_ms, 0);
             // Compared as C strings, since EXPECT_EQ on character pointers would compare
             // addresses.
             EXPECT_STREQ(p.heap_monitor_property().snapshot_dir, ".");
         }},
        {{"replay"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.service_property().application_role, REPLAY); }},
        {{"convert"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.service_property().cfg_name, "defaultToJson"); }},
        {{"-h"},
         [](const ApplicationProperty &p) {
             EXPECT_TRUE(p.was_help_requested());
             // A help request lifts the need for a role, which an empty command line is refused
             // for.
             EXPECT_FALSE(p.was_role_provided());
             EXPECT_EQ(p.help_message(), ApplicationProperty::general_help_message());
         }},
        {{"-version"}, [](const ApplicationProperty &p) { EXPECT_TRUE(p.was_version_requested()); }},
        {{"record", "-cfgName", "x", "-cfgName", "y"},
         [](const ApplicationProperty &p) { EXPECT_EQ(p.service_property().cfg_name, "y"); }},
        {{"record", "-verbosity", "warn:all"},
         [](const ApplicationProperty &p) {
             // The value splits at the colon: "warn" sets the service side and "all" the DDS side.
             // Lower case is accepted here, upper case in the WARN row.
             EXPECT_EQ(p.service_verbosity(), 7u);
             EXPECT_EQ(p.dds_verbosity(), 63u);
         }},
        {{"record", "-verb", "4"},
         [](const ApplicationProperty &p) {
             // Five characters are enough for "-verb" to mean -verbosity. A number sets both
             // sides, each through its own mapping: 4 gives 31 for the service and 7 for DDS.
             EXPECT_EQ(p.service_verbosity(), 31u);
             EXPECT_EQ(p.dds_verbosity(), 7u);
         }},
        {{"record", "-verbosity", "9"},
         [](const ApplicationProperty &p) {
             EXPECT_EQ(p.service_verbosity(), 191u);
             EXPECT_EQ(p.dds_verbosity(), 31u);
         }},
        {{"record", "-verbosity", "WARN"},
         [](const ApplicationProperty &p) {
             EXPECT_EQ(p.service_verbosity(), 7u);
             // A name without a colon touches the service side alone, so the DDS side stays at 3
             // as in the first row.
             EXPECT_EQ(p.dds_verbosity(), 3u);
         }},
        {{"record", "-logFormat", "MAX"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.log_format(), 0x3F7Fu); }},
        {{"record", "-logFormat", "VERBOSEX"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.log_format(), 0x3412u); }},
        {{"record", "-logFormat", ""}, [](const ApplicationProperty &p) { EXPECT_EQ(p.log_format(), 0x3512u); }},
        {{"record", "-logFormat", "M"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.log_format(), 0x0011u); }},
        {{"record", "-logFormat", "VERB"}, [](const ApplicationProperty &p) { EXPECT_EQ(p.log_format(), 0x3E16u); }},
        {{"record", "-DA=1", "-DA=2", "-D=x", "-DB=c=d"},
         [](const ApplicationProperty &p) {
             const auto &v = p.service_property().user_variables;
             // The second -DA replaces the first instead of being refused as a duplicate.
             EXPECT_EQ(v.at("A"), "1");
             // "-D=x" has nothing before the equals sign and is kept under an empty name.
             EXPECT_EQ(v.at(""), "x");
             // Only the first equals sign separates name from value, so the rest of "c=d"
             // survives.
             EXPECT_EQ(v.at("B"), "c=d");
         }},
        {{"record", "-heapSnapshotPeriod", "-5"},
         [](const ApplicationProperty &p) { EXPECT_EQ(p.heap_monitor_property().snapshot_period_ms, 0); }},
        {{"record", "-heapSnapshotPeriod", "2", "-heapSnapshotDir", "/tmp/h"},
         [](const ApplicationProperty &p) {
             // The option is in seconds and the property in milliseconds, so 2 becomes 2000. The
             // row below holds the largest period that fits a signed 32-bit result, 2147483
             // seconds; one more is refused in the other test.
             EXPECT_EQ(p.heap_monitor_property().snapshot_period_ms, 2000);
             EXPECT_STREQ(p.heap_monitor_property().snapshot_dir, "/tmp/h");
         }},
        {{"record", "-heapSnapshotPeriod", "2147483"},
         [](const ApplicationProperty &p) { EXPECT_EQ(p.heap_monitor_property().snapshot_period_ms, 2147483000); }},
        // -ignoreXsdValidation is a flag: the next argument is parsed on its own.
        {{"record", "-ignoreXsdValidation", "-cfgFile", "a.xml"},
         [](const ApplicationProperty &p) {
             EXPECT_FALSE(p.service_property().enforce_xsd_validation);
             EXPECT_EQ(p.service_property().cfg_file, "a.xml");
         }},
        {{"record", "-d", "-7", "-debug", "-reverse", "-re", "3", "-remoteM", "4", "-appName", "app", "-maxO", "10"},
         [](const ApplicationProperty &p) {
             const auto &s = p.service_property();
             // The base domain may be negative, unlike the administration and monitoring domains,
             // which refuse -1.
             EXPECT_EQ(s.domain_id_base, -7);
             EXPECT_TRUE(s.debug_mode);
             EXPECT_TRUE(s.reverse_mode);
             // Giving a domain id also switches the feature on. The abbreviation "-re" selects
             // administration and the longer "-remoteM" selects monitoring, while "-reverse" in
             // the same line must still reach its own option.
             EXPECT_TRUE(s.enable_administration);
             EXPECT_EQ(s.administration_domain_id, 3);
             EXPECT_TRUE(s.enable_monitoring);
             EXPECT_EQ(s.monitoring_domain_id, 4);
             EXPECT_EQ(s.application_name, "app");
             EXPECT_EQ(p.max_objects_per_thread(), 10);
         }},
        {{"record", "-ver"}, [](const ApplicationProperty &p) { EXPECT_TRUE(p.was_version_requested()); }},
        {{"index", "instances", "-dbDirectory", "d"},
         [](const ApplicationProperty &p) {
             EXPECT_EQ(p.service_property().application_role, INDEXER);
             // The word after the role picks the mode: "instances" gives 0 and "tables", in the
             // next row, gives 1.
             EXPECT_EQ(p.service_property().index_mode, 0);
             EXPECT_EQ(p.service_property().db_directory, "d");
             EXPECT_EQ(p.service_property().cfg_name, "Indexer");
         }},
        {{"index", "tables", "-dbDirectory", "d"},
         [](const ApplicationProperty &p) { EXPECT_EQ(p.service_property().index_mode, 1); }},
        {{"index", "-help"},
         [](const ApplicationProperty &p) {
             // Help is honoured although the mode and -dbDirectory are missing, which would
             // otherwise make the index role fail.
             EXPECT_TRUE(p.was_help_requested());
             EXPECT_NE(p.help_message(), ApplicationProperty::general_help_message());
         }},
        {{"xmlconvert", "replay", "-cfgFile", "in.xml", "-cfgFileOut", "out.xml"},
         [](const ApplicationProperty &p) {
             const auto &s = p.service_property();
             EXPECT_EQ(s.application_role, XML_CONVERTER);
             // The second word is matched on its own and kept apart from the application role. In
             // the row below, "re" could begin both record and replay, and it must resolve to
             // RECORDER.
             EXPECT_EQ(s.xml_conversion_role, REPLAY);
             EXPECT_EQ(s.cfg_file, "in.xml");
             EXPECT_EQ(s.cfg_file_out, "out.xml");
             EXPECT_EQ(s.cfg_name, "XML Converter");
         }},
        {{"xmlconvert", "re", "-cfgFile", "in.xml"},
         [](const ApplicationProperty &p) { EXPECT_EQ(p.service_property().xml_conversion_role, RECORDER); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        // The try block sits inside the loop so that one refused row is reported and the remaining
        // rows still run.
        try {
            auto parsed = parse(c.args);
            c.check(*parsed->property);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
}

// The exception type a refusal must have. Unknown verbosity names give UNSUPPORTED, while a
// verbosity number out of range, such as -1, gives SERVICE.
enum class Thrown { SERVICE, UNSUPPORTED };

// One command line that must be refused, with the expected exception type and fragments of its
// message.
struct Refused {
    std::vector<std::string> args;
    Thrown kind;
    std::vector<std::string> texts;  // each must appear in the message
};

// Counterpart of the accepted table: parsing must throw the right type, and the message must name
// what was wrong.
TEST(CommandLine, RefusedCommandLines)
{
    // The numbers for the 32-bit rows are chosen to look valid if truncated: 4294967297 would
    // become 1 and 4294967296 would become 0, an acceptable administration domain. A period of
    // 2147484 fits as seconds but not as 2147484000 milliseconds. The -d and -domainIdBase row
    // shows that both spellings fill the same option, and that the message uses the long one.
    const std::vector<Refused> cases = {
        {{}, Thrown::SERVICE, {"ApplicationProperty:", "role must be specified in the invocation. Try -help"}},
        {{"Record"},
         Thrown::SERVICE,
         {"parse application role: expected role name (record, replay, convert, xmlconvert, index) but got 'Record' "
          "instead"}},
        {{"recorder"}, Thrown::SERVICE, {"but got 'recorder' instead"}},
        {{"xmlconvert"}, Thrown::SERVICE, {"role requires additional parameters", "XML Converter"}},
        {{"index"}, Thrown::SERVICE, {"parse missing argument: -dbDirectory"}},
        {{"xmlconvert", "record"}, Thrown::SERVICE, {"missing argument", "-cfgFile"}},
        {{"index", "-dbDirectory", "d"}, Thrown::SERVICE, {"missing argument: must specify mode for indexing application"}},
        {{"xmlconvert", "-cfgFile", "a"},
         Thrown::SERVICE,
         {"missing argument: must specify conversion of record or replay xml"}},
        {{"record", "-cfgNam", "x"}, Thrown::SERVICE, {"parse unrecognized argument: -cfgNam"}},
        {{"record", "-appName", "a", "-appName", "b"}, Thrown::SERVICE, {"already initialized", "-appName"}},
        {{"record", "-d", "1", "-domainIdBase", "2"}, Thrown::SERVICE, {"already initialized", "-domainIdBase"}},
        {{"record", "-verbosity", "ALL:"},
         Thrown::UNSUPPORTED,
         {"Unrecognized dds verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}"}},
        {{"record", "-verbosity", "loud"},
         Thrown::UNSUPPORTED,
         {"Unrecognized service verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}"}},
        {{"record", "-verbosity", "-1"}, Thrown::SERVICE, {"parse_verbosity:", "value out of range", "-verbosity"}},
        {{"record", "-cfgFile"}, Thrown::SERVICE, {"missing argument: -cfgFile"}},
        {{"record", "-domainIdBase", "x1"}, Thrown::SERVICE, {"numeric conversion", "-domainIdBase"}},
        {{"record", "-re", "-1"}, Thrown::SERVICE, {"argument for '-remoteAdministrationDomainId' cannot be negative"}},
        {{"record", "-remoteM", "-1"}, Thrown::SERVICE, {"argument for '-remoteMonitoringDomainId' cannot be negative"}},
        {{"record", "-maxObjectsPerThread", "0"},
         Thrown::SERVICE,
         {"argument for '-maxObjectsPerThread' must be positive"}},
        {{"record", "-DA"}, Thrown::SERVICE, {"invalid syntax for variable; expected '='"}},
        {{"record", ""}, Thrown::SERVICE, {"invocation_argument_relaxed_match:", "invalid argument"}},
        // Values outside 32 bits are refused, never wrapped.
        {{"record", "-domainIdBase", "4294967297"}, Thrown::SERVICE, {"value out of range", "-domainIdBase"}},
        {{"record", "-heapSnapshotPeriod", "2147484"}, Thrown::SERVICE, {"value out of range", "-heapSnapshotPeriod"}},
        {{"record", "-re", "4294967296"}, Thrown::SERVICE, {"value out of range", "-remoteAdministrationDomainId"}},
        {{"record", "-maxO", "4294967296"}, Thrown::SERVICE, {"value out of range", "-maxObjectsPerThread"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::string message;
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted";
            // Skips the text checks, which would otherwise add a failure per fragment against an
            // empty message.
            continue;
        } catch (const qel::rodidave::ServiceException &e) {
            EXPECT_EQ(c.kind, Thrown::SERVICE);
            // Copied, because the text behind what() need not outlive the handler. An exception of
            // a third type is not caught here and ends the whole test as a failure.
            message = e.what();
        } catch (const dds::core::UnsupportedError &e) {
            EXPECT_EQ(c.kind, Thrown::UNSUPPORTED);
            message = e.what();
        }
        for (const auto &t : c.texts) {
            // Fragments are searched independently, so their order in the message is not checked.
            EXPECT_NE(message.find(t), std::string::npos) << "'" << t << "' not in '" << message << "'";
        }
    }
}

// An abbreviation matches when it is a case-sensitive prefix of the option and has at least the
// minimum number of characters. "-deb" has 4 of the 6 needed and fails, "-debug" has exactly 6 and
// passes, "-helpx" runs past the option, and "rec" parts from "replay" at its third character.
TEST(CommandLine, RelaxedMatch)
{
    using qel::recording::service::invocation_argument_relaxed_match;
    struct Case {
        const char *option;
        const char *typed;
        // Counts the leading dash, so a minimum of 2 admits "-h" but not "-".
        std::size_t minimum;
        bool match;
    } cases[] = {
        {"-help", "-h", 2, true},          {"-help", "-", 2, false},         {"-help", "-helpx", 2, false},
        {"-debugMode", "-deb", 6, false},  {"-debugMode", "-debug", 6, true}, {"-verbosity", "-verbosity", 5, true},
        {"-verbosity", "-Verb", 5, false}, {"record", "re", 2, true},          {"replay", "rec", 2, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(invocation_argument_relaxed_match(c.option, c.typed, c.minimum), c.match)
                << c.option << " / " << c.typed;
    }
    EXPECT_EQ(ApplicationProperty::minimum_relaxed_match_length_, 2u);
}

// Reads in binary mode so that line ends are compared as stored. A missing file is reported with
// its path and then yields an empty string, so the comparison in the caller fails as well.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Usage texts are compared in full, so a deliberate change of wording, spacing or line ends needs
// the matching golden file changed with it.
TEST(CommandLine, UsageTextsEqualTheGoldenFiles)
{
    const struct {
        std::vector<std::string> args;
        const char *golden;
    } cases[] = {
        {{"-help"}, "usage_general.txt"},          {{"record", "-help"}, "usage_record.txt"},
        {{"replay", "-help"}, "usage_replay.txt"}, {{"convert", "-help"}, "usage_convert.txt"},
        {{"xmlconvert", "-help"}, "usage_xmlconvert.txt"}, {{"index", "-help"}, "usage_index.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        // No handler surrounds this call: a refused help request ends the test instead of moving
        // on to the next text.
        auto parsed = parse(c.args);
        EXPECT_TRUE(parsed->property->was_help_requested());
        // The data directory macro must expand to a string literal, since it is joined to "/" by
        // literal concatenation.
        EXPECT_EQ(parsed->property->help_message(), read_file(std::string(CORVANE_TEST_DATA_DIR "/") + c.golden));
    }
}

}  // namespace
