// The launcher run as a separate process, as a user would run it.
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "legacy_fixtures.hpp"
#include "recording_fixtures.hpp"
#include "sqlite_test_support.hpp"
#include "testsupport/testsupport.h"
#include "vesk/types/typecode.h"

namespace {

// Result of one launcher run. The status starts at -1, which no exited process can report, so an
// unset result can't pass for exit code 0, 1 or 2.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file in binary mode, so line ends reach the comparison unchanged. A file that
// cannot be opened gives an empty string and no error: a missing golden file shows up as a text
// mismatch, not as a read failure.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wraps an argument in single quotes so that the shell passes it on untouched. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty
// argument becomes '' and so still counts as an argument.
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

// Runs the tool through the shell with both output streams sent to files in a fresh directory,
// then reads them back and removes them. Arguments are quoted one by one, so a caller passes them
// raw and leaves out the program path.
ToolRun run(const std::vector<std::string> &args)
{
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/recording_service_tool_XXXXXX";
    // An ASSERT macro cannot be used here: it returns without a value, and this function returns a
    // ToolRun. A failure is recorded and the run goes on.
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    std::string command = quoted(RECORDING_SERVICE_TOOL_PATH);
    for (const auto &a : args) {
        command += " " + quoted(a);
    }
    // The two file names need no quoting, as they are built from a fixed prefix and the letters
    // and digits mkdtemp fills in. Input comes from /dev/null, so a run can't wait on the
    // terminal.
    command += " >" + out + " 2>" + err + " </dev/null";
    ToolRun r;
    r.status = testsupport::run_command(command).status;
    // Both files are read before they are removed; the result keeps its own copies of the texts.
    r.out = read_file(out);
    r.err = read_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    // The directory can be removed only when it is empty, so this comes after both files are gone.
    std::remove(dir);
    return r;
}

// Covers what main settles while it builds the ApplicationProperty or just after: help and version
// end with 0, and an exception from the parser ends with 2. No role starts to work in these cases.
TEST(RecordingServiceTool, HelpVersionAndUsageErrors)
{
    // A null text means that the check is skipped. The case with no arguments stands for a bare
    // call of the launcher, which must ask for a role.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *golden;       // expected standard output, when set
        const char *out_contains; // else a text standard output must hold
        const char *err_contains; // a text standard error must hold
    } cases[] = {
        {{"-help"}, 0, "usage_general.txt", nullptr, nullptr},
        {{"replay", "-help"}, 0, "usage_replay.txt", nullptr, nullptr},
        {{"index", "-h"}, 0, "usage_index.txt", nullptr, nullptr},
        {{"-version"}, 0, nullptr, "QEL Recording Service", nullptr},
        {{"record", "-version"}, 0, nullptr, "QEL Recording Service", nullptr},
        {{"Record"}, 2, nullptr, nullptr,
         "parse application role: expected role name (record, replay, convert, xmlconvert, index) but got 'Record' "
         "instead"},
        {{"xmlconvert", "-cfgFile", "a.xml"}, 2, nullptr, nullptr,
         "missing argument: must specify conversion of record or replay xml"},
        {{}, 2, nullptr, nullptr, "role must be specified in the invocation. Try -help"},
        {{"record", "-cfgNam", "x"}, 2, nullptr, nullptr, "parse unrecognized argument: -cfgNam"},
        {{"record", "-verbosity", "ALL:"}, 2, nullptr, nullptr, "Unrecognized dds verbosity value"},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message: {"record", "-version"} gives [record][-version].
        // The case without arguments gives an empty trace.
        std::string trace;
        for (const auto &a : c.args) {
            trace += "[" + a + "]";
        }
        SCOPED_TRACE(trace);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.golden != nullptr) {
            // The help text is compared as a whole, so a change to the options or their wording
            // needs the golden file changed with it.
            EXPECT_EQ(r.out, read_file(std::string(CORVANE_TEST_DATA_DIR "/") + c.golden));
        }
        if (c.out_contains != nullptr) {
            EXPECT_NE(r.out.find(c.out_contains), std::string::npos) << r.out;
        }
        if (c.err_contains != nullptr) {
            EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
        }
        // A run that succeeds must leave standard error empty, so a stray warning fails the help
        // and version cases even though they set no error text.
        if (c.status == 0) {
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
    }
}

// A service that cannot be built exits 1 with the reason on standard error, before any engine
// runs.
TEST(RecordingServiceTool, ServiceConstructionErrors)
{
    // Removal of the files is tied to this object, so it has to outlive the runs that read them.
    testsupport::TempDir tmp;
    // A complete recorder document whose only service is called "rec". Asking for "missing"
    // therefore fails on the name and not on the document.
    const std::string record =
        tmp.write_file("record.xml", "<dds><recording_service name=\"rec\"><domain_participant name=\"P\">"
                                     "<domain_id>0</domain_id></domain_participant></recording_service></dds>")
            .string();
    // Instance history replay is enabled here so that adding -reverseMode causes a conflict. The
    // database directory is the temporary directory, which holds no recording, yet the conflict is
    // the reason the last case expects to see.
    const std::string replay =
        tmp.write_file("replay.xml",
                       "<dds><replay_service name=\"rep\"><storage><sqlite><database_dir>" + tmp.path().string() +
                           "</database_dir></sqlite></storage><playback><instance_history_replay><enabled>true"
                           "</enabled></instance_history_replay></playback><domain_participant name=\"P\">"
                           "<domain_id>0</domain_id></domain_participant></replay_service></dds>")
            .string();
    // The command lines are all valid, so the parser lets them through and the failure comes from
    // building the service. The first case also passes a verbosity and an object limit, which
    // would end with 2 if the parser refused them. The third gives a name but no file.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> err_contains;
    } cases[] = {
        {{"record", "-verbosity", "warn", "-maxObjectsPerThread", "4", "-cfgFile", record, "-cfgName", "missing"},
         {"entity 'missing' with tag 'recording_service' not present"}},
        {{"replay", "-cfgFile", replay, "-cfgName", "rec"}, {"entity 'rec' with tag 'replay_service' not present"}},
        {{"replay", "-cfgName", "r"},
         {"No configurations loaded. See section 'How to Load the XML Configuration' in the User's Manual"}},
        {{"replay", "-cfgFile", replay, "-cfgName", "rep", "-reverseMode"},
         {"Instance History Replay is not available when reverse mode is enabled"}},
    };
    for (const auto &c : cases) {
        // The first and last arguments are enough to tell the cases apart, for example "replay
        // -reverseMode" and "replay r".
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ToolRun r = run(c.args);
        // The exit code is 1 and not 2 because run_service catches the exception itself; it never
        // reaches the handler in main that reports usage errors.
        EXPECT_EQ(r.status, 1) << r.err;
        for (const auto &text : c.err_contains) {
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        }
    }
}

// -debugMode and -reverseMode are taken by every role (the options all roles share); a role that
// does not act on one says so on standard error and goes on as without it.
TEST(RecordingServiceTool, RolesThatIgnoreDebugOrReverseModeSaySo)
{
    // The warnings are printed before main branches on the role, so they can be tested with runs
    // that fail right afterwards. That keeps the test short: no service has to run or be stopped.
    testsupport::TempDir tmp;
    const std::string record = tmp.write_file("record.xml", "<dds><recording_service name=\"rec\"/></dds>").string();
    // Only a path: no recording is put there, so the index run ends with 1 once its warnings are
    // out.
    const std::string none = tmp.file("no_recording").string();
    // These two formats repeat the texts in warn_about_ignored_options, with the role word filled
    // in per case. A change of wording there has to be made here too.
    const char *const debug = "recording_service %s: -debugMode acts on a replay only; ignored";
    const char *const reverse = "recording_service %s: -reverseMode acts on a replay or a conversion only; ignored";
    const struct {
        std::vector<std::string> args;  // each run fails to build its service (exit 1)
        // The expected outcome in both directions: true means the warning must appear, false that
        // it must not. A conversion expects only the debug warning because it acts on reverse
        // mode, and a replay expects neither.
        bool warns_debug;
        bool warns_reverse;
    } cases[] = {
        {{"record", "-debugMode", "-reverseMode", "-cfgFile", record, "-cfgName", "missing"}, true, true},
        {{"convert", "-debug", "-reverse", "-cfgFile", record, "-cfgName", "missing"}, true, false},
        {{"index", "instances", "-debugMode", "-reverseMode", "-dbDirectory", none}, true, true},
        {{"replay", "-debugMode", "-reverseMode", "-cfgFile", record, "-cfgName", "missing"}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        // Roomy enough for the longer text with the longest role word, which stays under 100
        // characters. A cut text would still be found in the output and would weaken the check
        // without failing it.
        char text[160];
        std::snprintf(text, sizeof text, debug, c.args[0].c_str());
        // Compares "was found" with "should be found", so a warning that appears for a role that
        // does act on the option fails as well as a missing one.
        EXPECT_EQ(r.err.find(text) != std::string::npos, c.warns_debug) << r.err;
        std::snprintf(text, sizeof text, reverse, c.args[0].c_str());
        EXPECT_EQ(r.err.find(text) != std::string::npos, c.warns_reverse) << r.err;
    }
}

// A wrong setting in a copy of a shipped example is reported at the user's own file, line and tag,
// whichever part checks it: the tool's readers, its QoS check, or the routing engine that runs the
// translated configuration, whose messages carry the lines and tags of the user's file and which
// the tool follows with that file's name. The text the tool generates is never named.
TEST(RecordingServiceTool, ABadSettingIsReportedAtTheUsersFileLineAndTag)
{
    // One edit to one line of an example, and what the tool must say about it. The edit is given
    // by text and not by line number, so examples may gain or lose lines as long as the marker
    // still finds the intended line first.
    struct Case {
        const char *name;
        const char *role;
        const char *example;  // under examples/recording
        const char *service;
        const char *marker;   // the first line holding it is the one changed
        const char *from;     // replaced on that line
        const char *to;
        // Added at the end of the command line. Cases with -ignoreXsdValidation skip the schema
        // check, so that the later readers have to catch the bad value themselves.
        std::vector<std::string> options;
        // Texts the output holds; {file}, {line} and {previous} stand for the changed file, its
        // changed line and the line before.
        std::vector<std::string> reported;
        // When set, the bad file is the second of two, which checks that the line is counted
        // within its own file and not across both.
        const char *before = nullptr;  // a document read first (-cfgFile "first;bad"), {first}
    };
    // Ends with an opening bracket because each case appends the service's tag and name, for
    // example recording_service> 'Record'.
    const std::string engine = "the routing engine refused the configuration of <";
    // Where the value alone could match too much, the replaced text carries its surroundings, as
    // in >100<. The thread pool case puts the nested tags on the session's own line, so both
    // errors must name the same line. In the periodic_action cases the enclosing tag opens one
    // line above the changed one, hence {previous}.
    const std::vector<Case> cases = {
        {"flush period (engine)", "record", "record.xml", "Record", "<sec>0</sec>", "0", "ten", {},
         {"{file}:{line}: integer expected, found \"ten\"", "bad string format for tag=sec: 'ten'",
          "error at line={previous} for tag=periodic_action",
          engine + "recording_service> 'Record'; the lines it names are lines of {file}"}},
        {"flush period, no validation", "record", "record.xml", "Record", "<nanosec>100000000</nanosec>",
         "100000000", "soon", {"-ignoreXsdValidation"},
         {"{file}:{line}: unsigned integer expected, found \"soon\"", "bad string format for tag=nanosec: 'soon'",
          "lines of {file}"}},
        {"participant domain id (engine)", "record", "record.xml", "Record", "<domain_id>$(DOMAIN_ID)</domain_id>",
         "$(DOMAIN_ID)", "zero", {}, {"error at line={line} for tag=domain_id", "lines of {file}"}},
        {"thread pool written on one line (engine)", "record", "record.xml", "Record", "<session name=",
         "default_participant_ref=\"Participant\">",
         "default_participant_ref=\"Participant\"><thread_pool><mask>MASK_DEFAULT</mask><size>many</size>"
         "</thread_pool>",
         {},
         {"error at line={line} for tag=size", "error at line={line} for tag=thread_pool", "lines of {file}"}},
        {"read by the tool", "record", "record.xml", "Record", "<file_size_limit", ">100<", ">big<", {},
         {"{file}:{line}: <file_size_limit>: illegal value \"big\" (unsigned integer expected)",
          "get_file_size_limit:!line {line}: illegal value 'file_size_limit'"}},
        {"a boolean, no validation", "record", "record.xml", "Record", "<enabled>true</enabled>", "true", "maybe",
         {"-ignoreXsdValidation"}, {"{file}:{line}: <enabled>: illegal value \"maybe\" (boolean expected)"}},
        {"a word, no validation", "record", "record.xml", "Record", "<overwrite_policy_kind>", "OVERWRITE", "NEVER",
         {"-ignoreXsdValidation"},
         {"{file}:{line}: <overwrite_policy_kind>: illegal value \"NEVER\" (one of {OVERWRITE,DO_NOT_TOUCH} "
          "expected)"}},
        {"a QoS value", "record", "record.xml", "Record", "<max_samples>", "100000", "lots", {},
         {"{file}:{line}: <max_samples>: illegal value \"lots\""}},
        {"a second file", "record", "record.xml", "Record", "<sec>0</sec>", "0", "ten", {},
         {"{file}:{line}: integer expected, found \"ten\"", "lines of {first} or {file}"},
         "<dds>\n<qos_library name=\"Other\"/>\n</dds>"},
        {"sampling period (engine)", "replay", "replay.xml", "Replay", "<sec>0</sec>", "0", "ten", {},
         {"{file}:{line}: integer expected, found \"ten\"", "error at line={previous} for tag=periodic_action",
          engine + "replay_service> 'Replay'; the lines it names are lines of {file}"}},
        {"playback, no validation", "replay", "replay.xml", "Replay", "<enable_looping>", "false", "never",
         {"-ignoreXsdValidation"}, {"{file}:{line}: boolean expected, found \"never\""}},
        {"converter output, no validation", "convert", "convert.xml", "Convert", "<overwrite_policy_kind>",
         "OVERWRITE", "NEVER", {"-ignoreXsdValidation"},
         {"{file}:{line}: <overwrite_policy_kind>: illegal value \"NEVER\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so a bad.xml or first.xml left by one case can't be read
        // by the next.
        testsupport::TempDir tmp;
        std::vector<std::string> lines;
        {
            std::istringstream in(read_file(std::string(RECORDING_EXAMPLES_DIR "/") + c.example));
            // getline drops the line ends; they are put back one per line when the text is joined,
            // so line numbers in the changed copy match the example's.
            for (std::string line; std::getline(in, line);) lines.push_back(line);
        }
        // Zero-based index of the first line that holds the marker. If there is none it ends equal
        // to the number of lines, which the assertion below catches before the index is used.
        std::size_t at = 0;
        while (at < lines.size() && lines[at].find(c.marker) == std::string::npos) ++at;
        ASSERT_LT(at, lines.size()) << c.marker;
        // The search is case-sensitive and takes the first match on the line. That is why
        // OVERWRITE finds the value and not the lower-case <overwrite_policy_kind> tag in front of
        // it.
        const std::size_t from = lines[at].find(c.from);
        ASSERT_NE(from, std::string::npos) << lines[at];
        lines[at].replace(from, std::strlen(c.from), c.to);
        std::string text;
        for (const std::string &line : lines) text += line + "\n";
        const std::string bad = tmp.write_file("bad.xml", text).string();
        // Stays empty for a case without a leading document, and the -cfgFile value below is
        // chosen on that.
        const std::string first = c.before != nullptr ? tmp.write_file("first.xml", c.before).string() : "";
        // Unlike the list given to run(), this one starts with the program path. The domain id is
        // defined on the command line because the examples take it from $(DOMAIN_ID); a fresh id
        // is drawn for each case.
        std::vector<std::string> args = {RECORDING_SERVICE_TOOL_PATH,
                                         c.role,
                                         "-cfgFile",
                                         first.empty() ? bad : first + ";" + bad,
                                         "-cfgName",
                                         c.service,
                                         "-DDOMAIN_ID=" + std::to_string(testsupport::next_domain_id())};
        args.insert(args.end(), c.options.begin(), c.options.end());
        testsupport::ServiceProcess tool(args, tmp.file("out.txt").string());
        // It fails while it builds its service; the deadline only ends a run that did not.
        EXPECT_EQ(tool.wait(60), 1);
        // Read after the wait, when the process has written all it is going to write.
        const std::string out = tool.output();
        // Fills in the placeholders of an expected text. The index counts from zero, so with the
        // marker at index 41 {line} becomes 42 and {previous} becomes 41.
        const auto expand = [&](std::string s) {
            const std::pair<std::string, std::string> names[] = {{"{file}", bad},
                                                                 {"{first}", first},
                                                                 {"{line}", std::to_string(at + 1)},
                                                                 {"{previous}", std::to_string(at)}};
            for (const auto &n : names) {
                // Each search starts again from the front of the string. This ends only because no
                // replacement holds its own placeholder; a value that did would loop forever.
                for (std::size_t p = s.find(n.first); p != std::string::npos; p = s.find(n.first)) {
                    s.replace(p, n.first.size(), n.second);
                }
            }
            return s;
        };
        for (const std::string &r : c.reported) {
            EXPECT_NE(out.find(expand(r)), std::string::npos) << expand(r) << "\n" << out;
        }
        // Checked on the whole output of each case, so such a name is refused in any message and
        // not just in the expected ones.
        EXPECT_EQ(out.find("string://"), std::string::npos) << out;
    }
}

// An old recorder document in which the test relies on three settings: the verbosity causes a
// warning, and the segment count and first segment number shape the new file name expression. The
// name "rec" is looked up again after the conversion.
const char *const OLD_RECORDER =
    "<dds><recorder name=\"rec\"><verbosity>3</verbosity>"
    "<recorder_database><database_name>my.rec.db</database_name><max_file_segments>4</max_file_segments>"
    "<segment_number>2</segment_number></recorder_database>"
    "<domain name=\"D0\"><domain_id>0</domain_id></domain>"
    "<topic_group name=\"All\"><topics><topic_expr>*</topic_expr></topics></topic_group>"
    "<record_group name=\"RG\"><domain_ref><element>D0</element></domain_ref>"
    "<topic_ref><element>All</element></topic_ref></record_group></recorder></dds>";

// xmlconvert writes a new file that the current schema accepts, and never replaces a file.
TEST(RecordingServiceTool, XmlConvertWritesANewCurrentDocument)
{
    testsupport::TempDir tmp;
    const std::string input = tmp.write_file("old.xml", OLD_RECORDER).string();
    // The name the tool must choose by itself, as the first run has no -cfgFileOut: old.xml loses
    // its ending and gains _converted.xml.
    const std::string output = tmp.file("old_converted.xml").string();

    const ToolRun first = run({"xmlconvert", "record", "-cfgFile", input});
    EXPECT_EQ(first.status, 0) << first.err;
    // The conversion succeeds and still reports the setting it dropped. The default verbosity need
    // not include warnings, since main switches them on for this role. The two spaces in the text
    // are part of the match.
    EXPECT_NE(first.err.find("Warning: Recording Service does not  currently support 'verbosity' in XML."),
              std::string::npos)
        << first.err;
    // Kept for the comparison after the refused runs, which must leave this file as it is.
    const std::string converted = read_file(output);
    // Four segments starting at number 2 become the range 2 to 5, as 2 + 4 - 1 = 5.
    EXPECT_NE(converted.find("<filename_expression>my.rec.db_%auto:2-5%</filename_expression>"), std::string::npos)
        << converted;
    {
        // The result is read back in the test's own process through the library, so the check does
        // not depend on the launcher. The globals have to be set up before an XmlSupport is made,
        // as convert_xml does.
        qel::recording::config::XmlSupport::initialize_globals();
        qel::recording::ServiceProperty property;
        property.application_role = qel::recording::RECORDER;
        qel::recording::config::XmlSupport support(property);
        EXPECT_NO_THROW(support.parse_file(output));
        // The service keeps its name through the conversion, so a user's -cfgName still finds it.
        EXPECT_NE(qel::recording::config::XmlSupport::look_up_service(support.xml_root(), "rec"), nullptr);
        qel::recording::config::XmlSupport::finalize_globals();
    }

    // The first two cases reach the same existing file, once through the default name and once by
    // naming it. In the third the output exists as well, but convert_xml compares it with the
    // input before it tests for existence, so the message is about the input.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *err_contains;
    } refused[] = {
        {"existing output", {"xmlconvert", "record", "-cfgFile", input}, "exists"},
        {"existing named output", {"xmlconvert", "record", "-cfgFile", input, "-cfgFileOut", output}, "exists"},
        {"output is the input", {"xmlconvert", "record", "-cfgFile", input, "-cfgFileOut", input}, "is the input file"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    }
    // The refusals must hold in fact and not just in the exit code: both files still have the
    // exact bytes they had before.
    EXPECT_EQ(read_file(output), converted);
    EXPECT_EQ(read_file(input), OLD_RECORDER);

    // A document that is not an old recorder document converts into nothing.
    const std::string current = tmp.write_file("current.xml", "<dds><recording_service name=\"r\"/></dds>").string();
    const std::string named = tmp.file("named.xml").string();
    // The input uses the current format, so it fails validation as an old document. The output is
    // opened only after the translation has succeeded, which is why no file may be left behind at
    // the named path.
    const ToolRun invalid = run({"xmlconvert", "record", "-cfgFile", current, "-cfgFileOut", named});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_NE(invalid.err.find("validate file"), std::string::npos) << invalid.err;
    EXPECT_FALSE(std::ifstream(named).good());
}

// A recording of two files made by the storage writer: a keyed stream in both, one publication.
void record_two_files(const std::string &workspace)
{
    using namespace recording_fixtures;
    // The recording goes to the directory "rec" below the workspace, which is the path the index
    // test builds for -dbDirectory.
    qel::recording::config::SqliteOutputFileSetProperty settings;
    settings.workspace_dir = workspace;
    settings.execution_dir_expression = "rec";
    qel::recording::storage::filesets::OutputFileSetModel model(settings, {});
    SQLiteStorageWriter writer(qel::recording::storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
    // The type code has to outlive the stream writer and both batches, because the stream info and
    // the batches are given its bare pointer. Declaring it before them makes it the last of these
    // to be destroyed.
    TypeCodePtr tc(column_fixtures::make_reading_type());
    qel::routing::StreamInfo info("Square", "Rec::Reading");
    info.type_info().type_representation = tc.get();
    // The deleter is given the storage writer's address, so the stream writers must be destroyed
    // first; being declared after it sees to that. The stream name and domain 0 give the table
    // name Square@0 that the index test looks for.
    StreamWriterPtr squares(writer.create_stream_writer(info, {{"qel.recording_service.domain_id", "0"}}), {&writer});
    StreamWriterPtr publications(writer.create_publication_writer(), {&writer});
    const Batch first(tc.get(), 3, 1000);
    squares->store(first.samples, first.info_pointers);
    DiscoverySamples discovery(1);
    publications->store(DiscoverySamples::pointers(discovery.publications), discovery.info_pointers);
    // Moves on to the second file. The publication was stored before this and the second batch is
    // stored after it, so the stream is in both files and the publication only in the first. The
    // index test depends on that order.
    writer.file_set().rollover();
    const Batch second(tc.get(), 3, 2000);
    squares->store(second.samples, second.info_pointers);
}

// Runs both index modes on one recording. The helper has returned by then, so its writers are
// destroyed and the files are no longer being written.
TEST(RecordingServiceTool, IndexBuildsTheInstanceIndexAndTheTableIndexesOfARecording)
{
    testsupport::TempDir tmp;
    record_two_files(tmp.path().string());
    const std::string rec = (tmp.path() / "rec").string();
    const std::string metadata = rec + "/metadata.db";

    ToolRun r = run({"index", "instances", "-dbDirectory", rec});
    EXPECT_EQ(r.status, 0) << r.err;
    // One row for each pair of table and file: the publication appears for file 0 only, the stream
    // for files 0 and 1.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT topic_user_data_table, file_index FROM InstanceHistoryIndex ORDER BY 1, 2"),
              (std::vector<std::string>{"DCPSPublication|0", "Square@0|0", "Square@0|1"}));
    // A second run finds the index and leaves it as it is.
    r = run({"index", "instances", "-dbDirectory", rec});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("has an instance index already"), std::string::npos) << r.out;
    // Still the three rows of the first run, so the second one added nothing to the table.
    EXPECT_EQ(sqlite_cli(metadata, "SELECT COUNT(*) FROM InstanceHistoryIndex"), std::vector<std::string>{"3"});

    r = run({"index", "tables", "-dbDirectory", rec});
    EXPECT_EQ(r.status, 0) << r.err;
    // The query lists all indexes in the file, so the two timestamp indexes must be there in both
    // files and no others beside them.
    for (const char *file : {"/qel_recorder_default_0.db", "/qel_recorder_default_1.db"})
        EXPECT_EQ(sqlite_cli(rec + file, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
                  (std::vector<std::string>{"Square@0_rt_idx", "Square@0_st_idx"}))
            << file;
}

// Separates the two kinds of failure: a command line without a mode or a directory is a usage
// error and ends with 2, while a well-formed one that finds no recording fails inside
// index_recording and ends with 1.
TEST(RecordingServiceTool, IndexRefusesAMissingModeAndADirectoryWithoutARecording)
{
    testsupport::TempDir tmp;
    const std::string empty = tmp.path().string();
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err_contains;
    } cases[] = {
        {{"index", "-dbDirectory", empty}, 2, "must specify mode for indexing application"},
        {{"index", "instances"}, 2, "-dbDirectory"},
        {{"index", "instances", "-dbDirectory", empty}, 1, "No valid metadata file found in directory: " + empty},
        {{"index", "tables", "-dbDirectory", empty + "/nowhere"}, 1,
         "No valid metadata file found in directory: " + empty + "/nowhere"},
    };
    for (const auto &c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    }
    // Looking for a recording must not create the directory it was pointed at.
    EXPECT_FALSE(std::filesystem::exists(empty + "/nowhere"));
}

}  // namespace

// ---- recordings of older recorders ----


namespace {

// Returns the first column of the first row, or -1 if the file cannot be opened, the statement
// cannot be prepared or there is no row. With count(*) this tells an empty table, 0, from one that
// does not exist, -1.
long long query_number(const std::string &file, const std::string &sql)
{
    sqlite3 *db = nullptr;
    long long value = -1;
    // Opened read-only, so a missing file is an error and is not created as an empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        // Also reached when preparing failed; the pointer is then null, which SQLite accepts here
        // and does nothing with.
        sqlite3_finalize(st);
    }
    // SQLite can hand out a connection even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return value;
}

// "Shape" { long x; } serialized type code, and one sample's body without header.
std::vector<unsigned char> shape_type_code()
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_TypeCode *type = DDS_TypeCodeFactory_create_struct_tc(factory, "Shape", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(type, "x", DDS_TYPECODE_MEMBER_ID_INVALID,
                            DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG), DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_UnsignedLong length = 0;
    // The first call has no buffer and only reports the size needed; the second fills a vector of
    // exactly that size.
    QELCdrTypeCode_serialize(type, nullptr, &length);
    std::vector<unsigned char> bytes(length);
    QELCdrTypeCode_serialize(type, reinterpret_cast<char *>(bytes.data()), &length);
    // The type can go now, because the returned vector holds its own serialized copy.
    DDS_TypeCodeFactory_delete_tc(factory, type, &ex);
    return bytes;
}

}  // namespace

// A 5.0.0 and a 5.1+ recording converted into the built-in SQLite storage: every sample in
// timestamp order, the discovery tables in the current layout in "discovery.db".
TEST(RecordingServiceTool, ConvertsRecordingsOfOlderRecorders)
{
    using namespace legacy_fixture;
    // Both old layouts must convert to the same user data, so they share the checks at the end and
    // differ only in how the source file is filled and in whether participants are recorded.
    for (const bool layout_51 : {false, true}) {
        testsupport::TempDir tmp;
        const std::filesystem::path source = tmp.path() / "legacy";
        std::filesystem::create_directories(source);
        const int samples = 5;
        {
            // The block ends this object's life before the launcher is started, so the source file
            // is no longer held here when the tool reads it.
            LegacyFile f(source / "rec0_0");
            f.begin('$', 0, 0, 1, int64_t(1000), 5, layout_51 ? 3 : 0, 0);
            // The parts are joined with the same '$' that is passed to begin. The last part,
            // "dom", is the domain name that the converter's domain_map turns into a number.
            const std::string table = "Square$x$dom";
            if (layout_51) {
                // The type as a type code: the column of type objects is left out.
                std::vector<std::string> columns;
                for (const auto &column : publication_columns_51())
                    if (column != "PublicationData_typeobject") columns.push_back(column);
                f.create_table_51("DCPSPublication", columns);
                // The topic name has to match the first part of the user table's name, and the
                // type code describes the samples stored there.
                f.insert("DCPSPublication", {{"PublicationData_topic_name", std::string("Square")},
                                             {"PublicationData_type_name", std::string("Shape")},
                                             {"PublicationData_typecode", shape_type_code()},
                                             {"SampleInfo_reception_timestamp", int64_t(1)},
                                             {"SampleInfo_valid_data", int64_t(1)},
                                             {"SampleInfo_instance_state", int64_t(1)}});
                f.create_table_51("DCPSParticipant", participant_columns_51());
                f.insert("DCPSParticipant", {{"ParticipantData_participant_name", std::string("p")}});
                f.create_table_51(table, {"SampleInfo_reception_timestamp", "SampleInfo_source_timestamp",
                                          "SampleInfo_valid_data", "qel_serialized_endian", "qel_serialized_sample"});
                f.table_created(table, 0);
                // Rows go in from the latest timestamp to the earliest, 5000 down to 1000, so a
                // conversion that just copied them in stored order would fail the order check.
                for (int i = samples; i >= 1; --i)
                    f.insert(table, {{"SampleInfo_reception_timestamp", int64_t(1000 * i)},
                                     {"SampleInfo_source_timestamp", int64_t(1000 * i)},
                                     {"SampleInfo_valid_data", int64_t(1)},
                                     {"qel_serialized_endian", int64_t(1)},
                                     {"qel_serialized_sample", std::vector<unsigned char>{0, 1, 0, 0, static_cast<unsigned char>(i), 0, 0, 0}}});
            } else {
                f.create_publication_500();
                f.publication_500("Square", "Shape", 1, shape_type_code());
                f.user_table_500(table);
                // The same backward order in the older layout, where the timestamps are written as
                // text, "5" down to "1", and there is no source timestamp.
                for (int i = samples; i >= 1; --i)
                    f.insert(table, {{"reception_timestamp", std::to_string(i)},
                                     {"valid_data", int64_t(1)},
                                     {"serialized_endian", int64_t(0)},
                                     {"serialized_sample", std::vector<unsigned char>{0, 0, 0, static_cast<unsigned char>(i)}}});
            }
        }
        const int domain = testsupport::next_domain_id();
        const std::filesystem::path out = tmp.path() / "out";
        const std::string xml = tmp.write_file(
                "convert.xml",
                "<dds><converter name=\"Conv\"><input_storage><legacy><file_path>" + (source / "rec0_0").string() +
                        "</file_path><domain_mapping><domain_map legacy_domain_name=\"dom\" domain_id=\"" +
                        std::to_string(domain) +
                        "\"/></domain_mapping></legacy></input_storage><output_storage><sqlite><storage_format>"
                        "XCDR_AUTO</storage_format><file>" + (out / "out").string() +
                        "</file><file_suffix>db</file_suffix></sqlite></output_storage><domain_participant name=\"P\">"
                        "<domain_id>" + std::to_string(domain) + "</domain_id></domain_participant></converter></dds>")
                                        .string();
        // No stop signal is sent: the conversion asks for the shutdown itself when it has ended,
        // and that ends the launcher's wait.
        const ToolRun r = run({"convert", "-cfgFile", xml, "-cfgName", "Conv"});
        // Ends the test on failure, as the queries below would only repeat that there is no
        // output.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string data = (out / "out.db").string();
        // The brackets are needed because '@' cannot stand in a bare SQL name.
        const std::string name = "[Square@" + std::to_string(domain) + "]";
        // After the count, the join pairs each row with the one stored next and counts the pairs
        // whose timestamp falls. Rows left in legacy order would give 4; a missing table would
        // give -1, so 0 also proves that the query ran.
        EXPECT_EQ(query_number(data, "SELECT count(*) FROM " + name), samples) << layout_51 << r.out << r.err;
        // Stored in timestamp order although the legacy rows were not.
        EXPECT_EQ(query_number(data, "SELECT count(*) FROM " + name + " a JOIN " + name +
                                             " b ON b.rowid = a.rowid + 1 WHERE b.SampleInfo_reception_timestamp < "
                                             "a.SampleInfo_reception_timestamp"),
                  0);
        const std::string discovery = (out / "discovery.db").string();
        EXPECT_EQ(query_number(discovery, "SELECT count(*) FROM DCPSPublication"), 1) << r.out << r.err;
        // Only the newer source has a participant table. For the older one the result is -1 and
        // not 0: the table must be absent, not empty.
        EXPECT_EQ(query_number(discovery, "SELECT count(*) FROM DCPSParticipant"), layout_51 ? 1 : -1);
        // Neither source records subscriptions, so this table must not be created in either case.
        EXPECT_EQ(query_number(discovery, "SELECT count(*) FROM DCPSSubscription"), -1);
    }
}
