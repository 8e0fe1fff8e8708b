// Application utilities, the C-boundary helper, the logger and the activity-context scopes.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qel/advlog/ContextScope.hpp"
#include "qel/recording/Logger.hpp"
#include "qel/rodidave/CBoundary.hpp"
#include "qel/rodidave/ResourceIdentifier.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/ComponentVersion.hpp"
#include "qel/rodidave/util/LockedBuffer.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "vesk/cpp2/core.hpp"

using qel::rodidave::FatalServiceException;
using qel::rodidave::ServiceException;

namespace {

// Checks the helpers the recorder is built on: the text and logging of service exceptions, their
// conversion into C environment errors, path and version handling, name and resource parsing, the
// activity-context stack and the logger. Most tests call a helper directly and compare exact text
// or counts of captured log lines. Logger verbosity and the activity context are shared beyond a
// single test. Code that counts log lines therefore depends on the level in force, and context
// tests measure depth against a starting value.
void set_kind3_verbosity(uint32_t v)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING, v);
}

TEST(ServiceException, MessageNamesTheFunctionAndIsCutAt1023Characters)
{
    // The text is the function name, a colon and the filled-in message template. The exclamation
    // mark comes with this template; QEL_LOG_ANY_s below adds none.
    const ServiceException e("parse_verbosity", QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, "-verbosity");
    EXPECT_STREQ(e.what(), "parse_verbosity:!value out of range: -verbosity");
    EXPECT_EQ(e.log_code(), static_cast<int32_t>(QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s.code));

    const std::string long_text(2000, 'x');
    const ServiceException cut("f", QEL_LOG_ANY_s, long_text);
    // The limit covers the whole text, prefix included: "f:" takes 2 characters, which leaves room
    // for 1021 of the 2000.
    EXPECT_EQ(std::string(cut.what()).size(), 1023u);
    EXPECT_EQ(std::string(cut.what()).substr(0, 3), "f:x");

    const ServiceException numbers("f", QEL_LOG_OS_FAILURE_sXs, "getcwd", 2, "gone");
    EXPECT_STREQ(numbers.what(), "f:!getcwd failed with error 0x2: gone");
}

TEST(ServiceException, LoggedOnlyWithTheExceptionsBit)
{
    LogCapture capture;
    const FatalServiceException e("thrower", QEL_LOG_ANY_s, "marker-1");
    // This mask has every bit set except the one worth 2, and nothing is logged; with only that
    // bit set the exception appears. The argument is thus a bit mask and not a level where higher
    // means more.
    qel::rodidave::log::log_service_exception(0xFFFFFFFDu, e, "catcher");
    EXPECT_EQ(capture.count_containing("marker-1"), 0u);
    qel::rodidave::log::log_service_exception(2u, e, "catcher");
    EXPECT_EQ(capture.count_containing("caught exception from:"), 1u);
    EXPECT_EQ(capture.count_containing("thrower:marker-1"), 1u);
}

TEST(CBoundary, ExceptionsBecomeEnvironmentErrors)
{
    // Kind 2 is expected for the fatal exception only; the other three, even a thrown int, give
    // kind 1. The throwers capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *name;
        void (*thrower)();
        int kind;
        const char *message;
    } cases[] = {
        {"fatal", [] { throw FatalServiceException("f", QEL_LOG_ANY_s, "fatal %s text"); }, 2, "f:fatal %s text"},
        {"service", [] { throw ServiceException("g", QEL_LOG_ANY_s, "plain"); }, 1, "g:plain"},
        // Texts from outside are arguments, never formats.
        {"standard", [] { throw std::runtime_error("topic %s%n"); }, 1, "topic %s%n"},
        {"other", [] { throw 42; }, 1, "unknown exception"},
    };
    set_kind3_verbosity(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QEL_RoutingServiceEnvironment env{};
        // The third argument is what the call returns when the function throws, cast so that its
        // type matches the lambda's. The lambda would return a non-null pointer, so a null result
        // proves the fallback was used.
        void *result = qel::rodidave::call_from_c(&env, "entry", static_cast<void *>(nullptr), [&]() -> void * {
            c.thrower();
            return &env;
        });
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(env.error_kind, c.kind);
        EXPECT_STREQ(env.error_message, c.message);
    }
    QEL_RoutingServiceEnvironment env{};
    // Without an exception the function's own result wins over the fallback false, and the
    // environment is left without an error.
    EXPECT_TRUE(qel::rodidave::call_from_c(&env, "entry", false, [] { return true; }));
    EXPECT_EQ(env.error_kind, 0);
    // Without an environment the exception is only logged.
    qel::rodidave::call_from_c_void(nullptr, "listener", [] { throw std::runtime_error("x"); });
}

TEST(Path, TidyFormSplitAndFiles)
{
    using qel::rodidave::util::Path;
    // Backslashes become slashes, a trailing slash goes, and each pair of slashes becomes one in a
    // single pass. Three slashes therefore leave two: the first pair shrinks to one and the third
    // is kept. The root "/" loses its only slash and becomes empty.
    const struct {
        const char *text;
        const char *tidy;
    } cases[] = {{"a\\b//c/", "a/b/c"}, {"/", ""}, {"a///b", "a//b"}, {"", ""}, {"/var/rec/", "/var/rec"}};
    for (const auto &c : cases) {
        EXPECT_EQ(Path(c.text).str(), c.tidy) << c.text;
    }
    EXPECT_EQ(Path("").append("x").str(), "x");
    EXPECT_EQ(Path("a").append("x/").str(), "a/x");
    // The path is tidied to "/a" first. A leading slash stays attached to the first part, which
    // keeps absolute and relative paths distinguishable after a split.
    EXPECT_EQ(Path("//a").split(), std::vector<std::string>({"/a"}));
    EXPECT_EQ(Path("/var/rec/x.db").split(), std::vector<std::string>({"/var", "rec", "x.db"}));
    EXPECT_EQ(Path("a/b").split(), std::vector<std::string>({"a", "b"}));
    EXPECT_TRUE(Path("").split().empty());

    // mkstemp writes the generated name over the X characters, so this must be a writable array.
    char name[] = "/tmp/corvane_path_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345", 5), 5);
    close(fd);
    EXPECT_TRUE(Path(name).exists());
    EXPECT_EQ(Path(name).file_size(), 5u);
    remove(name);
    EXPECT_FALSE(Path(name).exists());
    EXPECT_THROW(Path(name).file_size(), ServiceException);

    EXPECT_FALSE(Path::cwd().str().empty());
    // Dot segments are resolved here: "." vanishes, "b/.." cancels out and the trailing slashes
    // are dropped.
    EXPECT_EQ(qel::rodidave::util::normalize_path("a/./b/../c//"), "a/c");
    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), 0);
    // An overlong path raises an error instead of being cut short.
    EXPECT_THROW(qel::rodidave::util::normalize_path(std::string(5000, 'a')), dds::core::IllegalOperationError);
}

TEST(ComponentVersion, NewerStoredVersionsAreRefused)
{
    using namespace qel::rodidave::util;
    // The component reads versions up to its own 1.0. An older 0.9 and an equal 1.0 pass, while a
    // higher minor number alone, as in 1.1, is enough for a refusal.
    const VersionableComponent<ComponentVersion> component("File Set component", ComponentVersion(1, 0));
    EXPECT_EQ(ComponentVersion(1, 0).to_string(), "1.0");
    EXPECT_NO_THROW(component.verify_version(ComponentVersion(0, 9)));
    EXPECT_NO_THROW(component.verify_version(ComponentVersion(1, 0)));
    // Caught by hand because the exact text is compared, trailing space included; ADD_FAILURE
    // covers the case where nothing is thrown.
    try {
        component.verify_version(ComponentVersion(1, 1));
        ADD_FAILURE() << "accepted 1.1";
    } catch (const dds::core::IllegalOperationError &e) {
        EXPECT_STREQ(e.what(),
                     "VersionableComponent: File Set component: detected newer version. The current version of the "
                     "component in this tool (1.0) is unable to read the newer File Set component version (1.1) found ");
    }
    EXPECT_THROW(component.verify_version(ComponentVersion(2, 0)), dds::core::IllegalOperationError);
}

TEST(EntityFullNameIterator, QuotedPartsAndUnbalancedQuotes)
{
    auto parts = [](const std::string &name) {
        std::vector<std::string> out;
        qel::rodidave::EntityFullNameIterator it(name);
        // next must be called before the first part is read; it returns false once the name is
        // used up.
        while (it.next()) {
            out.push_back(it.part());
        }
        return out;
    };
    // A separator inside quotes does not split, and the quotes stay in the part.
    EXPECT_EQ(parts("A::\"B::C\"::D"), std::vector<std::string>({"A", "\"B::C\"", "D"}));
    EXPECT_EQ(parts("A"), std::vector<std::string>({"A"}));

    VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), 7);
    LogCapture capture;
    // With no closing quote the quote counts as an ordinary character, so the name splits at both
    // separators. The warning comes once for the name, not once per part.
    EXPECT_EQ(parts("A::\"B::C"), std::vector<std::string>({"A", "\"B", "C"}));
    EXPECT_EQ(capture.count_containing("detected unbalanced escaped name"), 1u);
}

TEST(ResourceIdentifier, CopyKeepsEveryLevel)
{
    qel::rodidave::ResourceIdentifier id;
    // An identifier without levels has a nil begin, so callers can test for it before asking for
    // kind or name.
    EXPECT_TRUE(id.begin().is_nil());
    EXPECT_TRUE(id.begin() == qel::rodidave::RelativeResource::nil());
    id.add("recording_services", "rec1").add("storage", "");
    const qel::rodidave::ResourceIdentifier copy(id);
    EXPECT_EQ(copy.to_string(), id.to_string());
    EXPECT_EQ(copy.begin().kind(), "recording_services");
    EXPECT_EQ(copy.begin().name(), "rec1");
    // Levels are pairs of kind and name. The last kind may lack a name and still counts:
    // recording_services with r is one level, state alone the second.
    EXPECT_EQ(qel::rodidave::ResourceIdentifier("/recording_services/r/state").size(), 2);

    unsigned char bytes[3] = {1, 2, 3};
    const qel::rodidave::util::LockedBuffer<unsigned char> buffer(bytes, sizeof(bytes));
    // Copying the buffer object does not duplicate the bytes: both refer to the same array, which
    // has to outlive them.
    const auto handed_on = buffer;
    EXPECT_EQ(handed_on.data(), bytes);
    EXPECT_EQ(handed_on.length(), 3u);
}

TEST(ContextScope, PopsExactlyWhatItPushed)
{
    // Depth is compared with this value, so the test does not assume an empty stack at the start.
    const DDS_Long base = QELOsapiActivityContext_getDepth();
    {
        qel::advlog::ContextScope scope;
        scope.enter("/recording_services/r1");
        scope.enter(QEL_LOG_ANY_s, "CREATE");
        // An entry with a null argument still takes one of the four places.
        scope.enter(QEL_LOG_ANY_s, nullptr);
        scope.enter("x");
        scope.enter("fifth");  // ignored: the scope holds four
        EXPECT_EQ(scope.count(), 4u);
        EXPECT_EQ(QELOsapiActivityContext_getDepth(), base + 4);
        char text[512];
        const std::string shown = QELOsapiActivityContext_getText(text, sizeof(text));
        EXPECT_NE(shown.find("/recording_services/r1"), std::string::npos);
        EXPECT_NE(shown.find("CREATE"), std::string::npos);
        EXPECT_EQ(shown.find("fifth"), std::string::npos);
    }
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), base);

    // A full stack: the pushes are counted and popped, the depth comes back.
    for (int i = 0; i < QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH; ++i) {
        QELOsapiActivityContext_enter(&QEL_LOG_ANY_s, "filler");
    }
    // The depth is read back after filling, and the difference to base is what the final leave
    // removes.
    const DDS_Long full = QELOsapiActivityContext_getDepth();
    {
        qel::advlog::ContextScope scope;
        scope.enter("overflow");
    }
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), full);
    QELOsapiActivityContext_leave(full - base);

    qel::advlog::Entries entries;
    // One enter pushes two levels, the resource and the action, hence base + 2. The two leave
    // calls return to base and do not go below it.
    entries.enter("/r", QEL_LOG_ANY_s, "DELETE");
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), base + 2);
    entries.leave();
    entries.leave();
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), base);
}

TEST(Logger, FollowsTheRoutingVerbosityAndWarnsOnceForOldNames)
{
    auto &logger = qel::recording::Logger::instance();
    LogCapture capture;
    // At level 0 even errors are suppressed.
    set_kind3_verbosity(0);
    logger.error("silent-error");
    logger.warn(std::string("silent-warn"));
    EXPECT_EQ(capture.count_containing("silent-"), 0u);

    // 63 sets the six lowest bits, enough for the error, the local and the remote status message
    // to appear.
    set_kind3_verbosity(63);
    logger.error("shown-error");
    logger.local("shown-local");
    logger.message(qel::config::LogLevel::STATUS_REMOTE, "shown-remote");
    EXPECT_EQ(capture.count_containing("shown-"), 3u);

    const std::string deprecated = "Logger::verbosity: this API is deprecated";
    logger.service_verbosity(15);
    EXPECT_EQ(logger.service_verbosity(), 15u);
    EXPECT_EQ(logger.verbosity(), 15u);
    EXPECT_EQ(logger.verbosity(), 15u);
    // The old getter warns on its first call only. The old setter has a warning of its own, so its
    // two calls below raise the count from 1 to 2.
    EXPECT_EQ(capture.count_containing(deprecated), 1u);
    logger.verbosity(7);
    logger.verbosity(7);
    EXPECT_EQ(capture.count_containing(deprecated), 2u);
    // The old setter stores its level under the recording service kind, not under the routing kind
    // that set_kind3_verbosity changes.
    EXPECT_EQ(VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                          QEL_LOG_SERVICE_KIND_RECORDING),
              7u);
}

}  // namespace
