// The usage texts of the recording tools, each built once on first use.
#include "UsageTexts.hpp"

#include <string>
#include <vector>

namespace qel::recording::service::usage {

namespace {

// Builds the usage text of each tool as one ready-to-print string. The option texts start as
// tables of Entry values, which format() lays out in two columns; general() is a plain literal and
// skips that step. recorder() and replay() share the table from common_entries(), and replay()
// then rewords the finished text, while the converters and the indexer have tables of their own.
// Each public function keeps its result in a function-local static, so the language makes the
// first call thread-safe and later calls return a reference to the same string.
constexpr std::size_t OPTION_COLUMN = 31;

// One row of a usage table. The help text is broken into lines by hand, because format() does not
// wrap.
struct Entry {
    // Not owned: the pointer has to stay valid until format() has copied it, which the string
    // literals used here do.
    const char *option;
    std::vector<std::string> lines;
};

// The option padded to the help column (one that reaches it followed by one blank, so that the
// option never runs into its help), its first help line
// beside it and the others indented to the column; every line ends with a newline.
std::string format(const char *header, const std::vector<Entry> &entries)
{
    std::string text = header;
    text += '\n';
    for (const Entry &entry : entries) {
        std::string option = entry.option;
        // "-help" has 5 characters and gets 26 blanks, so its help starts at offset 31.
        // "-remoteMonitoringDomainId <int>" has exactly 31 and takes the other branch, so its
        // first help line starts at offset 32, while its further lines still start at 31.
        if (option.size() < OPTION_COLUMN) {
            option.append(OPTION_COLUMN - option.size(), ' ');
        } else {
            option += ' ';
        }
        text += option;
        for (std::size_t i = 0; i < entry.lines.size(); ++i) {
            // The first help line continues the line that already holds the option, so only the
            // later ones need the indent.
            if (i > 0) {
                text.append(OPTION_COLUMN, ' ');
            }
            text += entry.lines[i];
            text += '\n';
        }
        // The loop above writes the newlines along with the help lines; without any, the next
        // option would land on the same line.
        if (entry.lines.empty()) {
            text += '\n';
        }
    }
    return text;
}

// Works on its own copy of the text and replaces matches from left to right, case-sensitively. The
// searched string must not be empty, since an empty one matches at every position and the loop
// would never end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that itself contains the searched
        // string is not matched again.
        pos += to.size();
    }
    return text;
}

const char VERSION_HELP[] = "Prints the program version and exits.";

// The options shared by recorder() and replay(), worded for the recorder. replay() finds
// "<recording_service>" and "QEL Recording Service" by exact match, so each phrase has to stay
// whole within one help line: across two lines, the newline and indent between them would prevent
// the match.
std::vector<Entry> common_entries()
{
    // Blanks at the start of a help line are kept and added to the column indent; this is how the
    // continuation lines under -logFormat align below their descriptions.
    return {
        {"-appName <string>",
         {"Application name used to identify this", "execution for remote administration,",
          "and to name the DDS participant.", "Default: -cfgName"}},
        {"-cfgFile", {"<file(s)>  Semicolon-separated list of ", "configuration file paths.", "Default: (unspecified)"}},
        {"-cfgName <string>",
         {"Configuration name", "Used to find a <recording_service> ", "matching tag in the configuration file."}},
        {"-debugMode", {"Enables debug mode ", "Default: debug mode is not enabled"}},
        {"-reverseMode", {"Enables reverse playback ", "Default: reverse mode is not enabled"}},
        {"-domainIdBase <int>",
         {"This value is added to the domain IDs in", "the <domain_participant> tag in the",
          "configuration file. For example, if you set", "it to 50 and use domain IDs 0 and 1 in the ",
          "configuration file, then QEL Recording Service will use", "domains 50 and 51 for recording (though the ",
          "recorded data will appear as though it was recorded", "in domains 0 and 1.", "Default: 0"}},
        {"-D<name>=<value>",
         {"Defines a user variable that can be used as an", "alternative replacement for XML environment",
          "variables, specified in the form $(<name>).", "Note that definitions in the environment",
          "take precedence over these definitions."}},
        {"-help", {"Show this help"}},
        {"-heapSnapshotDir <dir>",
         {"Output directory where the heap", "monitoring snapshots are dumped.", "The filename format is ",
          "QEL_heap_<appName>_<processId>_<index>.log", "Default: current working directory."}},
        {"-heapSnapshotPeriod <sec>",
         {"Period at which heap monitoring snapshots", "are dumped. Enables heap monitoring if > 0.",
          "Default: 0 (disabled)"}},
        {"-ignoreXsdValidation", {"Loads the configuration even if the XSD", "validation fails.", "Default: false"}},
        {"-logFormat <format>",
         {"A mask to configure the format of the log", "messages for both the service and DDS.",
          "* DEFAULT - Print message, method name, ", "            and activity context",
          "* VERBOSE - DEFAULT + module, thread id and ", "            two lines.",
          "* TIMESTAMPED - Print message, method name,", "                activity context, and timestamped",
          "* MINIMAL - Print only message number", "            and method name",
          "* MAXIMAL - Print all available fields", "Default: DEFAULT"}},
        {"-maxObjectsPerThread <int>", {"Maximum number of thread-specific", "objects that can be created."}},
        {"-remoteAdministrationDomainId <int>",
         {"Enables remote administration and", "sets the domain ID for communication.",
          "Default: remote administration is not enabled"}},
        {"-remoteMonitoringDomainId <int>",
         {"Enables remote monitoring and", "sets the domain ID for status publication.",
          "Default: remote monitoring is not enabled."}},
        {"-verbosity",
         {"Controls what type of messages are logged: ", "Syntax is <service_level>[:<dds_level>], where:",
          "<service_level> is the verbosity level for the", "service logs and <dds_level> is the verbosity level",
          "for the DDS logs. Both can take any of the ", "following values:", "    * SILENT", "    * ERROR",
          "    * WARN", "    * LOCAL", "    * REMOTE", "    * ALL", "Default: ERROR:ERROR."}},
        {"-version", {VERSION_HELP}},
    };
}

}  // namespace

// Lists the subcommands only. The literals are joined into one, so each needs its own newline.
const std::string &general()
{
    static const std::string text =
            "Usage:\n"
            "qelrecordingservice [-help]\n"
            "qelrecordingservice record  [-help] <args>\n"
            "qelrecordingservice replay  [-help] <args>\n"
            "qelrecordingservice convert [-help] <args>\n"
            "qelrecordingservice xmlconvert [-help] <args>\n"
            "qelrecordingservice index [-help] <args>\n";
    return text;
}

const std::string &recorder()
{
    static const std::string text = format("qelrecordingservice usage:", common_entries());
    return text;
}

// Takes the recorder's table with the service names exchanged, so an option added to
// common_entries() shows up here too.
const std::string &replay()
{
    // The replacements run on the formatted text. They touch help lines only, not the padded
    // options, so the shorter names leave the columns aligned.
    static const std::string text = replace_all(
            replace_all(format("qelreplayservice usage:", common_entries()), "<recording_service>", "<replay_service>"),
            "QEL Recording Service", "QEL Replay Service");
    return text;
}

// Has its own table, so changes to common_entries() do not reach it.
const std::string &converter()
{
    static const std::string text = format(
            "qelconverter usage:",
            {
                    {"-cfgFile <string>", {"Configuration file"}},
                    {"-cfgName <string>",
                     {"Configuration name", "Used to find a <converter>", "matching tag in the configuration file."}},
                    {"-verbosity <int>",
                     {"QEL Replay Service verbosity", "* 0 - silent", "* 1 - exceptions (DDS and service)",
                      "* 2 - warnings (service)", "* 3 - information (service)", "* 4 - warnings (DDS and service)",
                      "* 5 - tracing (service)", "* 6 - tracing (DDS and service)"}},
                    {"-help", {"show this help"}},
                    {"-version", {VERSION_HELP}},
            });
    return text;
}

const std::string &xml_converter()
{
    // The first row is a mode word rather than a dashed option; format() pads both alike.
    static const std::string text = format(
            "qelxmlconverter usage:",
            {
                    {"record/replay", {"Convert a Recording Service or ", "Replay Service XML file "}},
                    {"-cfgFile <string>", {"Input configuration file"}},
                    {"-cfgFileOut <string>", {"Output configuration file.", "Default: <input_file>_converted.xml"}},
                    {"-help", {"show this help"}},
                    {"-version", {VERSION_HELP}},
            });
    return text;
}

// Like xml_converter(), starts with the mode words and marks as "Required." what has to be given.
const std::string &indexer()
{
    static const std::string text = format(
            "qelrecordingservice index usage:",
            {
                    {"instances/tables",
                     {"The index mode: index instances (for", "using Instance History Replay feature)",
                      "or index tables (timestamp indexes on", "every user-data table).", "Required."}},
                    {"-dbDirectory <string>", {"The directory where the recorded DB is", "located.", "Required."}},
                    {"-help", {"Show this help"}},
                    {"-version", {VERSION_HELP}},
            });
    return text;
}

}  // namespace qel::recording::service::usage
