// The command line: which parameter a typed name selects, bad command lines, reading values, the
// verbosity masks and the health-check port.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persistence_test_support.h"
#include "persistence/cfgManager/parameter_manager.h"

namespace {

// Feeds command lines to the parameter manager through its C functions and checks which slots get
// filled, how values are read back and which messages are logged. Each test builds a CommandLine,
// which parses in its constructor, and then queries the manager it holds; a null manager means the
// parse failed. Values stay as text until a test asks for an integer, a verbosity mask or the
// port, so unreadable numbers surface at that later call. Where a message matters, the LogCapture
// has to exist before the call that logs it.
struct ManagerDeleter {
    void operator()(PERSISTENCEParameterManager *m) const { PERSISTENCEParameterManager_delete(m); }
};
using Manager = std::unique_ptr<PERSISTENCEParameterManager, ManagerDeleter>;

// "persistence_service" followed by `args`, and the manager parsed from it. The manager points
// into the texts, which the object keeps as long as the manager.
class CommandLine {
public:
    // Puts the program name in slot 0 and the typed words after it, so {"-v", "2"} is parsed with
    // a count of 3.
    explicit CommandLine(std::vector<std::string> args) : args_(std::move(args))
    {
        argv_.push_back("persistence_service");
        // The loop variable has to be a reference: c_str() of a copy would dangle after each pass,
        // while these pointers stay valid as long as args_ is not changed.
        for (const std::string &a : args_) {
            argv_.push_back(a.c_str());
        }
        manager_.reset(PERSISTENCEParameterManager_new(static_cast<int>(argv_.size()), argv_.data()));
    }
    // Null when the command line was rejected. The pointer is borrowed and must not outlive this
    // object.
    PERSISTENCEParameterManager *get() const { return manager_.get(); }

private:
    // The member order matters: members are destroyed in reverse, so the manager goes first, then
    // the pointer array, then the texts it points into.
    std::vector<std::string> args_;
    std::vector<const char *> argv_;
    Manager manager_;
};

// Indexes of the slots that are present.
std::vector<int> presentSlots(const PERSISTENCEParameterManager *m)
{
    std::vector<int> present;
    for (int i = 0; i < PERSISTENCE_PARAMETER_COUNT; ++i) {
        // Reset for every slot, so that a presence left over from the previous index can't be
        // counted again.
        DDS_Long p = 0;
        // A null value pointer asks for presence only. The check is EXPECT because gtest's ASSERT
        // macros can't be used in a function that returns a value.
        EXPECT_TRUE(PERSISTENCEParameterManager_getParameter(m, nullptr, &p, i, PERSISTENCE_PARAMETER_KIND_FLAG));
        if (p) {
            present.push_back(i);
        }
    }
    return present;
}

// Reads a slot as text and copies it, so the result may outlive the manager. An absent slot gives
// the marker "<absent>", which keeps it apart from a slot that holds text.
std::string textOf(const PERSISTENCEParameterManager *m, int index)
{
    const char *value = nullptr;
    DDS_Long present = 0;
    EXPECT_TRUE(PERSISTENCEParameterManager_getParameter(m, &value, &present, index, PERSISTENCE_PARAMETER_KIND_STRING));
    return present && value != nullptr ? value : "<absent>";
}

TEST(ParameterManager, TypedNamesSelectTheFirstRowThatBeginsWithThem)
{
    struct Case {
        std::vector<std::string> args;
        int selected;
    };
    // Matching ignores case, and the table order settles ambiguous prefixes. "-ver" fits both
    // verbosity and version and selects verbosity; "-vers" fits only version. Likewise "-hea" goes
    // to the heap snapshot period and "-healthCheck" to the port, so reordering the parameter
    // table would change what short names mean.
    const Case cases[] = {
        {{"-cfg", "a.xml"}, PERSISTENCE_PARAMETER_CFG_FILE},
        {{"-CFGNAME", "MyPs"}, PERSISTENCE_PARAMETER_CFG_NAME},
        {{"-v", "2"}, PERSISTENCE_PARAMETER_VERBOSITY},
        {{"-ver", "2"}, PERSISTENCE_PARAMETER_VERBOSITY},
        {{"-vers"}, PERSISTENCE_PARAMETER_VERSION},
        {{"-hea", "60"}, PERSISTENCE_PARAMETER_HEAP_SNAPSHOT_PERIOD},
        {{"-heal", "5400"}, PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT},
        {{"-r", "1"}, PERSISTENCE_PARAMETER_RESTORE},
        {{"-i"}, PERSISTENCE_PARAMETER_IDENTIFY_EXECUTION},
        {{"-d", "1"}, PERSISTENCE_PARAMETER_DDS_VERBOSITY},
        {{"-healthCheckPort", "5400"}, PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT},
        {{"-healthCheck", "5400"}, PERSISTENCE_PARAMETER_HEALTH_CHECK_PORT},
        {{"-healthCheckA", "127.0.0.1"}, PERSISTENCE_PARAMETER_HEALTH_CHECK_ADDRESS},
        {{"-healthCheckAddress", "0.0.0.0"}, PERSISTENCE_PARAMETER_HEALTH_CHECK_ADDRESS},
        {{"-NOAUTOSTART"}, PERSISTENCE_PARAMETER_NO_AUTO_START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        CommandLine m(c.args);
        ASSERT_NE(m.get(), nullptr);
        // Comparing the whole list also proves that no other slot was filled. The braces make a
        // one-element vector; parentheses would make a vector of that many zeros.
        EXPECT_EQ(presentSlots(m.get()), std::vector<int>{c.selected});
        // Rows with a single argument are flags, which carry no text to compare.
        if (c.args.size() > 1) {
            EXPECT_EQ(textOf(m.get(), c.selected), c.args[1]);
        }
    }
}

TEST(ParameterManager, ABadCommandLineNamesTheArgumentAndFails)
{
    struct Case {
        std::vector<std::string> args;
        // The name as the message quotes it: the leading dash is dropped, and a bare word appears
        // as typed.
        std::string named;
    };
    const Case cases[] = {
        {{"-cfgNameX", "MyPs"}, "cfgNameX"},            // longer than every name
        {{"-cfgFile", "a.xml", "-cfgName"}, "cfgName"}, // a value parameter last
        {{"-cfgName", "MyPs", "file.xml"}, "file.xml"}, // a bare word
        {{"MyPs"}, "MyPs"},
        {{"-noSuchThing"}, "noSuchThing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        // Opened before the CommandLine is built, since parsing and its error messages happen in
        // that constructor.
        LogCapture log;
        EXPECT_EQ(CommandLine(c.args).get(), nullptr);
        EXPECT_TRUE(log.contains("bad command-line parameter '" + c.named + "'"));
        EXPECT_TRUE(log.contains("!init parameter manager"));
    }
}

TEST(ParameterManager, AValueIsTheNextArgumentWhateverItLooksLike)
{
    // Each value parameter takes the next word unseen: "-1" goes to -verbosity, and "-cfgFile"
    // becomes the value of -infoDir, which is why the CFG_FILE slot stays absent.
    CommandLine m({"-verbosity", "-1", "-cfgName", "A", "-cfgName", "B", "-infoDir", "-cfgFile"});
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(textOf(m.get(), PERSISTENCE_PARAMETER_VERBOSITY), "-1");
    EXPECT_EQ(textOf(m.get(), PERSISTENCE_PARAMETER_CFG_NAME), "B");  // the last one counts
    EXPECT_EQ(textOf(m.get(), PERSISTENCE_PARAMETER_INFO_DIR), "-cfgFile");
    EXPECT_EQ(textOf(m.get(), PERSISTENCE_PARAMETER_CFG_FILE), "<absent>");
}

TEST(ParameterManager, TheProgramNameAloneGivesAnEmptyManager)
{
    CommandLine m({});
    ASSERT_NE(m.get(), nullptr);
    EXPECT_TRUE(presentSlots(m.get()).empty());
    // Both outputs start with values the call would not produce here. Asking for an absent
    // parameter succeeds, sets present to 0 and leaves the value alone, so a caller can preload
    // its default.
    const char *untouched = "untouched";
    DDS_Long present = 1;
    EXPECT_TRUE(PERSISTENCEParameterManager_getParameter(m.get(), &untouched, &present, PERSISTENCE_PARAMETER_CFG_NAME,
                                                        PERSISTENCE_PARAMETER_KIND_STRING));
    EXPECT_EQ(present, 0);
    EXPECT_STREQ(untouched, "untouched");
}

TEST(ParameterManager, IntegersReadAsStrtolWithinThirtyTwoBits)
{
    struct Case {
        std::string text;
        bool ok;
        DDS_Long value;
    };
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "1x"
    // gives 1, but at least one digit is needed. The two limits of the 32-bit range pass and their
    // neighbours one step outside fail.
    const Case cases[] = {
        {"1x", true, 1},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-5", true, -5},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"x", false, 0},
        {"", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294972696", false, 0},  // would be 5400 once cut to 32 bits
        {"99999999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        CommandLine m({"-restore", c.text});
        ASSERT_NE(m.get(), nullptr);
        // Captures the read only; the manager was already built, because parsing keeps the text
        // without converting it.
        LogCapture log;
        DDS_Long value = 12345, present = 0;
        EXPECT_EQ(PERSISTENCEParameterManager_getParameter(m.get(), &value, &present, PERSISTENCE_PARAMETER_RESTORE,
                                                           PERSISTENCE_PARAMETER_KIND_INTEGER),
                  c.ok);
        // Presence is reported even when the conversion fails, so a caller must check the return
        // value before using the number.
        EXPECT_EQ(present, 1);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        } else {
            // A failed read leaves the caller's value as it was.
            EXPECT_EQ(value, 12345);
            EXPECT_TRUE(log.contains("bad command-line parameter 'restore'"));
        }
    }
}

TEST(ParameterManager, ReadingOutsideTheTableOrAReleasedManagerFails)
{
    CommandLine m({"-help"});
    ASSERT_NE(m.get(), nullptr);
    DDS_Long present = 7;
    // Valid indexes run from 0 to PERSISTENCE_PARAMETER_COUNT - 1; these are the nearest ones
    // outside on either side. Neither call may write to present, which keeps its 7.
    for (DDS_Long index : {-1, PERSISTENCE_PARAMETER_COUNT}) {
        EXPECT_FALSE(PERSISTENCEParameterManager_getParameter(m.get(), nullptr, &present, index, 0));
    }
    EXPECT_EQ(present, 7);
    // the flag reads as present with any type, and a null out only reports presence
    EXPECT_TRUE(PERSISTENCEParameterManager_getParameter(m.get(), nullptr, &present, PERSISTENCE_PARAMETER_HELP,
                                                        PERSISTENCE_PARAMETER_KIND_INTEGER));
    EXPECT_EQ(present, 1);
    // Both outputs may be null; the call still succeeds for a valid index.
    EXPECT_TRUE(PERSISTENCEParameterManager_getParameter(m.get(), nullptr, nullptr, PERSISTENCE_PARAMETER_HELP, 0));
}

TEST(ParameterManager, VerbosityMasks)
{
    struct Case {
        std::vector<std::string> args;
        DDS_UnsignedLong service;
        DDS_UnsignedLong middleware;
    };
    // For a single side, level 1 gives 3 (fatal and error), 2 gives 7 (adds warning) and 3 or more
    // gives 31. -verbosity sets both sides and overrides the separate parameters. It raises the
    // service first: level 3 gives 31 and 3, level 4 gives 31 and 7, and from level 6 both are 31.
    const Case cases[] = {
        {{}, 3, 3},
        {{"-serviceVerbosity", "2"}, 7, 3},
        {{"-serviceVerbosity", "2", "-verbosity", "0"}, 0, 0},
        {{"-serviceVerbosity", "0"}, 3, 3},  // a mask still 0 becomes 3 without -verbosity
        {{"-serviceVerbosity", "1", "-ddsVerbosity", "2"}, 3, 7},
        {{"-ddsVerbosity", "3"}, 3, 31},
        {{"-ddsVerbosity", "17"}, 3, 31},
        {{"-verbosity", "1"}, 3, 3},
        {{"-verbosity", "2"}, 7, 3},
        {{"-verbosity", "3"}, 31, 3},
        {{"-verbosity", "4"}, 31, 7},
        {{"-verbosity", "5"}, 31, 7},
        {{"-verbosity", "6"}, 31, 31},
        {{"-verbosity", "9"}, 31, 31},
        {{"-verbosity", "2147483647"}, 31, 31},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        CommandLine m(c.args);
        ASSERT_NE(m.get(), nullptr);
        // 99 is not a mask any row expects, so an output left unwritten would fail the comparison.
        DDS_UnsignedLong service = 99, middleware = 99;
        ASSERT_TRUE(PERSISTENCEParameterManager_getVerbosity(m.get(), &service, &middleware));
        EXPECT_EQ(service, c.service);
        EXPECT_EQ(middleware, c.middleware);
    }
}

TEST(ParameterManager, NegativeOrUnreadableVerbosityFails)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A valid -verbosity does not hide a negative separate level, as the third row shows. The last
    // row fails earlier, when the text is converted to an integer, and so gives the conversion
    // message.
    const Case cases[] = {
        {{"-verbosity", "-1"}, "value out of range: -verbosity"},
        {{"-serviceVerbosity", "-3"}, "value out of range: -verbosity"},
        {{"-ddsVerbosity", "-1", "-verbosity", "2"}, "value out of range: -verbosity"},
        {{"-verbosity", "loud"}, "bad command-line parameter 'verbosity'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CommandLine m(c.args);
        ASSERT_NE(m.get(), nullptr);
        LogCapture log;
        DDS_UnsignedLong service = 99, middleware = 99;
        EXPECT_FALSE(PERSISTENCEParameterManager_getVerbosity(m.get(), &service, &middleware));
        EXPECT_TRUE(log.contains(c.message));
    }
}

TEST(ParameterManager, HealthCheckPort)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        DDS_Long port;
        std::string message;
    };
    // An absent port reads as 0, the same as an explicit 0. Failures come from two stages: 65536
    // fits in 32 bits and is refused by the port range, while 4294972696 fails as an integer and
    // never reaches that check. Without this, cutting it to 32 bits would yield port 5400.
    const Case cases[] = {
        {{}, true, 0, ""},
        {{"-healthCheckPort", "0"}, true, 0, ""},
        {{"-healthCheckPort", "5400"}, true, 5400, ""},
        {{"-healthCheckPort", "65535"}, true, 65535, ""},
        {{"-healthCheckPort", "-1"}, false, 0, "health check port can't be negative"},
        {{"-healthCheckPort", "65536"}, false, 0, "health check port can't be above 65535"},
        {{"-healthCheckPort", "4294972696"}, false, 0, "!failed to get health check port parameter"},
        {{"-healthCheckPort", "none"}, false, 0, "!failed to get health check port parameter"},
    };
    for (const Case &c : cases) {
        // The row without arguments has no args[1], so it needs its own trace text.
        SCOPED_TRACE(c.args.empty() ? "absent" : c.args[1]);
        CommandLine m(c.args);
        ASSERT_NE(m.get(), nullptr);
        LogCapture log;
        DDS_Long port = -99;
        EXPECT_EQ(PERSISTENCEParameterManager_getHealthCheckPort(m.get(), &port), c.ok);
        if (c.ok) {
            EXPECT_EQ(port, c.port);
        } else {
            // The port is written only on success; -99 must survive a failure.
            EXPECT_EQ(port, -99);
            EXPECT_TRUE(log.contains(c.message));
        }
    }
}

TEST(ParameterManager, APasswordOnTheCommandLineIsWarnedAboutButNeverLogged)
{
    // Set before the manager is built, because the message checked below is a warning and is
    // logged while parsing.
    persistence_test::ServiceVerbosity verbosity(QEL_LOG_VERBOSITY_WARNING);
    LogCapture log;
    CommandLine m({"-password", "s3cr3t-value", "-username", "ops"});
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(textOf(m.get(), PERSISTENCE_PARAMETER_PASSWORD), "s3cr3t-value");
    EXPECT_TRUE(log.contains("-password"));
    EXPECT_TRUE(log.contains("process list"));
    // Checked after textOf as well, so it covers both parsing and reading the value back.
    EXPECT_FALSE(log.contains("s3cr3t-value"));

    // Drops the first command line's warning, which would otherwise make the last check fail.
    log.clear();
    CommandLine without({"-username", "ops"});
    ASSERT_NE(without.get(), nullptr);
    EXPECT_FALSE(log.contains("process list"));
}

}  // namespace
