// The collector's command line: options, values, failures and the help text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qel/monitoring/collector/service/ArgumentParser.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/cpp2/core.hpp"

using qel::monitoring::collector::service::ArgumentParser;

namespace {

// Splits the arguments at blanks and puts the program name in front.
std::vector<std::string> words(const std::string &line)
{
    // The parser starts reading behind the program name, so an empty line still yields one element
    // and stands for a call without arguments.
    std::vector<std::string> result{"kalvic"};
    std::istringstream in(line);
    // Extraction skips runs of blanks, so this helper can never produce an empty argument; a test
    // that needs one passes the vector itself.
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

ArgumentParser parse(const std::vector<std::string> &arguments)
{
    // These pointers reach into the caller's strings, which are often temporaries gone before the
    // test reads the parser. The tests therefore rely on the parser keeping its own copies.
    std::vector<const char *> argv;
    for (const std::string &a : arguments) {
        argv.push_back(a.c_str());
    }
    return ArgumentParser(static_cast<int>(argv.size()), argv.data());
}

// The two overloads let a test write a whole command line or, where blanks or empty words matter,
// the exact list.
ArgumentParser parse(const std::string &line) { return parse(words(line)); }

// An empty result means that nothing was thrown, so a check for an expected text then fails with a
// readable message.
std::string failure_of(const std::string &line)
{
    try {
        (void)parse(line);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(CommandLine, DefaultsHoldWithoutArguments)
{
    const ArgumentParser parser = parse("");
    EXPECT_EQ(parser.service_verbosity(), 3);
    EXPECT_EQ(parser.dds_verbosity(), 0);
    EXPECT_EQ(parser.log_format(), 0x3412);
    EXPECT_EQ(parser.max_objects_per_thread(), 0);
    EXPECT_FALSE(parser.was_help_requested());
    EXPECT_FALSE(parser.was_version_requested());
    const auto &p = parser.service_property();
    EXPECT_TRUE(p.cfg_file.empty());
    EXPECT_TRUE(p.cfg_name.empty());
    EXPECT_TRUE(p.application_name.empty());
    EXPECT_EQ(p.domain_id_base, 0);
    EXPECT_TRUE(p.enforce_xsd_validation);
    EXPECT_FALSE(p.skip_default_files);
    EXPECT_TRUE(p.user_environment.empty());

    ArgumentParser again = parse("");
    const char *only_program[] = {"kalvic"};
    // A program name alone gives 1, although the constructor accepts the same input without
    // throwing.
    EXPECT_EQ(again.parse_arguments(1, only_program), 1);
}

TEST(CommandLine, VerbosityValues)
{
    struct Case {
        const char *value;
        int32_t service;
        int32_t dds;
    };
    // A number sets both masks, and 6 and 9 give the same pair. A single word sets only the
    // service mask, so the middleware one stays at its default 0; with a colon the second word
    // sets the middleware mask, as "Remote:Error" gives 31 and 3. Case does not matter.
    const Case cases[] = {
        {"3", 15, 3},     {"0", 0, 0},          {"9", 191, 31},      {"6", 191, 31},
        {"warn", 7, 0},   {"ALL:silent", 63, 0}, {"Remote:Error", 31, 3}, {"LOCAL", 15, 0},
    };
    for (const Case &c : cases) {
        const ArgumentParser parser = parse(std::string("-verbosity ") + c.value);
        EXPECT_EQ(parser.service_verbosity(), c.service) << c.value;
        EXPECT_EQ(parser.dds_verbosity(), c.dds) << c.value;
    }
    // Without ":" the middleware verbosity keeps its earlier value.
    EXPECT_EQ(parse("-verbosity ALL:WARN -verbosity ERROR").dds_verbosity(), 7);
}

TEST(CommandLine, VerbosityFailures)
{
    // A colon promises a second word, so an empty half is refused and not treated as missing. The
    // message names the half that failed.
    EXPECT_EQ(failure_of("-verbosity ERROR:"),
              "Unrecognized dds verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    EXPECT_EQ(failure_of("-verbosity :WARN"),
              "Unrecognized service verbosity value, must be one of {SILENT,ERROR,WARN,LOCAL,REMOTE,ALL}");
    EXPECT_THROW(parse("-verbosity loud"), dds::core::UnsupportedError);
    EXPECT_THROW(parse("-verbosity ERROR:"), dds::core::UnsupportedError);
    const std::string negative = failure_of("-verbosity -1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the message must begin with the function's name.
    EXPECT_EQ(negative.rfind("parse_verbosity:", 0), 0u) << negative;
    EXPECT_NE(negative.find("-verbosity"), std::string::npos);
}

TEST(CommandLine, LogFormatKeywords)
{
    struct Case {
        const char *value;
        int32_t mask;
    };
    // A value matches the first keyword it is a beginning of: "M" gives 0x11 while "MA" already
    // selects MAXIMAL. Unlike option names, the match respects case, and a value that is too long
    // or matches nothing falls back to the default 0x3412 without an error.
    const Case cases[] = {
        {"V", 0x3E16},       {"M", 0x11},           {"MA", 0x3F7F},        {"MAXIMAL", 0x3F7F},
        {"timestamped", 0x3412}, {"TIMESTAMPEDX", 0x3412}, {"TIMESTAMPED", 0x3512}, {"DEFAULT", 0x3412},
        {"T", 0x3512},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(std::string("-logFormat ") + c.value).log_format(), c.mask) << c.value;
    }
    // The empty word selects the first keyword.
    EXPECT_EQ(parse(std::vector<std::string>{"kalvic", "-logFormat", ""}).log_format(), 0x3512);
}

TEST(CommandLine, UserVariables)
{
    // The first definition of a variable wins, whereas a repeated -cfgName keeps the last one.
    EXPECT_EQ(parse("-DX=1 -DX=2").service_property().user_environment.at("X"), "1");
    // The split is at the first equals sign, so "a=b=c" gives the value "b=c". An empty name and
    // an empty value are both accepted; only a missing equals sign is an error.
    const auto environment = parse("-D=v -Dname= -Da=b=c").service_property().user_environment;
    EXPECT_EQ(environment.at(""), "v");
    EXPECT_EQ(environment.at("name"), "");
    EXPECT_EQ(environment.at("a"), "b=c");
    const std::string failure = failure_of("-D");
    EXPECT_EQ(failure.rfind("parse_user_env_variable:", 0), 0u) << failure;
    EXPECT_NE(failure.find("invalid syntax for variable; expected '='"), std::string::npos);
    // -DomainIdBase is the domain id base, not a variable.
    const ArgumentParser parser = parse("-DomainIdBase 5");
    EXPECT_EQ(parser.service_property().domain_id_base, 5);
    EXPECT_TRUE(parser.service_property().user_environment.empty());
}

TEST(CommandLine, OptionsAndMatching)
{
    // Option names ignore case and may carry extra characters, so -VERSIONX counts as -version.
    // This is the reverse of the log format, where the value may be shorter than the keyword.
    const ArgumentParser parser = parse(
        "-cfgName A -cfgName B -cfgFile a.xml;b.xml -domainIdBase -3 -ignoreXsdValidation -help -VERSIONX "
        "-maxObjectsPerThread 1024 -appName X");
    const auto &p = parser.service_property();
    EXPECT_EQ(p.cfg_name, "B");
    EXPECT_EQ(p.cfg_file, "a.xml;b.xml");
    // The word after the option is taken as its value even though it begins with a dash.
    EXPECT_EQ(p.domain_id_base, -3);
    EXPECT_FALSE(p.enforce_xsd_validation);
    EXPECT_TRUE(parser.was_help_requested());
    EXPECT_TRUE(parser.was_version_requested());
    EXPECT_EQ(parser.max_objects_per_thread(), 1024);
    EXPECT_EQ(p.application_name, "X");

    EXPECT_EQ(parse("-VERBOSITY ALL").service_verbosity(), 63);
    EXPECT_EQ(parse("-verbosityX ALL").service_verbosity(), 63);
    EXPECT_TRUE(parse("-helpme").was_help_requested());
}

TEST(CommandLine, UnknownArgumentEndsParsing)
{
    // An unknown word stops the parser without an exception: what came before it holds, and the
    // -cfgFile after it is never looked at.
    const ArgumentParser parser = parse("-cfgName A unknown -cfgFile f.xml");
    EXPECT_EQ(parser.service_property().cfg_name, "A");
    EXPECT_TRUE(parser.service_property().cfg_file.empty());

    ArgumentParser reparse = parse("");
    const char *argv[] = {"kalvic", "-cfgName", "A", "unknown", "-cfgFile", "f.xml"};
    // The result is 1 when parsing stopped early and 0 when all arguments were consumed.
    EXPECT_EQ(reparse.parse_arguments(6, argv), 1);
    const char *all_known[] = {"kalvic", "-cfgName", "A"};
    EXPECT_EQ(reparse.parse_arguments(3, all_known), 0);

    // The index is passed by reference. A known option moves it past itself and its value, here
    // from 1 to 3; the unknown word at 3 returns 1 and leaves it there.
    int index = 1;
    EXPECT_EQ(reparse.parse_argument(index, 6, argv), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(reparse.parse_argument(index, 6, argv), 1);
    EXPECT_EQ(index, 3);
}

TEST(CommandLine, ValueFailures)
{
    struct Case {
        const char *line;
        const char *function;
        const char *text;
    };
    // The rows cover three kinds of failure: a missing value, a value that is no number, and a
    // count below 1. The sign check belongs to -maxObjectsPerThread; -domainIdBase accepts
    // negative numbers.
    const Case cases[] = {
        {"-cfgFile", "parse_argument:", "-cfgFile"},
        {"-cfgName", "parse_argument:", "-cfgName"},
        {"-verbosity", "parse_argument:", "-verbosity"},
        {"-logFormat", "parse_argument:", "-logFormat"},
        {"-domainIdBase", "parse_argument:", "-domainIdBase"},
        {"-maxObjectsPerThread", "parse_argument:", "-maxObjectsPerThread"},
        {"-appName", "parse_argument:", "-appName"},
        {"-domainIdBase five", "parse_argument:", "-domainIdBase"},
        {"-maxObjectsPerThread x", "parse_argument:", "-maxObjectsPerThread"},
        {"-maxObjectsPerThread 0", "parse_argument:", "argument for '-maxObjectsPerThread' must be positive"},
        {"-maxObjectsPerThread -4", "parse_argument:", "argument for '-maxObjectsPerThread' must be positive"},
    };
    for (const Case &c : cases) {
        const std::string failure = failure_of(c.line);
        EXPECT_EQ(failure.rfind(c.function, 0), 0u) << c.line << ": " << failure;
        EXPECT_NE(failure.find(c.text), std::string::npos) << c.line << ": " << failure;
    }
    // The argument-missing error, with its own template.
    try {
        (void)parse("-cfgFile");
        FAIL() << "no exception";
    } catch (const qel::rodidave::ServiceException &e) {
        // The full text is compared here: the function name and a colon, then the template's text
        // with the option filled in.
        EXPECT_STREQ(e.what(), "parse_argument:!missing argument: -cfgFile");
    }
}

TEST(CommandLine, HelpTextIsExact)
{
    // Binary mode keeps line ends as stored, since the comparison is byte for byte.
    std::ifstream in(KALVIC_TEST_DATA_DIR "/help_message.txt", std::ios::binary);
    // Stopping here reports an unreadable data file as such and not as a wrong help text.
    ASSERT_TRUE(in.good());
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ArgumentParser::help_message(), expected);
}
