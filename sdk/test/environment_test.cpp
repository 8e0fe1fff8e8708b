/*
 * Checks how a QEL_RoutingServiceEnvironment record keeps an error: which of several errors
 * survives, how the message is formatted and cut to its buffer, and which fields the setters must
 * leave alone. The fixture gives each test a zeroed record whose reserved area holds a byte
 * pattern, so a write that strays there shows up. The precedence test runs short sequences of
 * setter calls on fresh local records instead, and the last test passes null throughout.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basrel/records.h"
#include "sdk_hooks.h"

namespace {

class EnvironmentTest : public SdkHooksTest {
protected:
    void SetUp() override
    {
        // The base class saves the log masks here and puts them back in TearDown. Without this
        // call TearDown would restore its zero defaults and leave the module silent.
        SdkHooksTest::SetUp();
        std::memset(&env_, 0, sizeof env_);
        // This has to follow the memset, which would wipe the pattern. A non-zero byte also
        // reveals a stray terminator or a clear that zeroes too much.
        std::memset(env_.reserved, 0x5A, sizeof env_.reserved);
        // A non-zero value, so that a setter or a clear that resets the verbosity is noticed.
        env_.verbosity = 3;
    }

    // The bytes after the message buffer must never be touched by the setters.
    bool reserved_untouched() const
    {
        for (unsigned char b : env_.reserved) {
            if (b != 0x5A) {
                return false;
            }
        }
        return true;
    }

    QEL_RoutingServiceEnvironment env_{};
};

using Step = std::function<void(QEL_RoutingServiceEnvironment *)>;

// Each case runs its steps in order on a zeroed record. An ordinary error is kind 1 with code 0
// and is kept against later ordinary errors, while a fatal one is kind 2 and replaces what is
// there. In "params override", error_a first stores kind 1 and "a 1"; the second step then
// replaces kind, code and message together with 2, 43 and "override".
TEST_F(EnvironmentTest, FirstErrorWinsAndFatalOverwrites)
{
    const Step error_a = [](QEL_RoutingServiceEnvironment *e) { QEL_RoutingServiceEnvironment_set_error(e, "a %d", 1); };
    const Step error_b = [](QEL_RoutingServiceEnvironment *e) { QEL_RoutingServiceEnvironment_set_error(e, "b"); };
    const Step fatal = [](QEL_RoutingServiceEnvironment *e) { QEL_RoutingServiceEnvironment_fatal_error(e, "fatal %s", "x"); };
    // The arguments after the record are the override flag, the error kind, the native code and
    // the format. With the flag false, the call takes effect only on a record that holds no error
    // yet.
    const Step params_keep = [](QEL_RoutingServiceEnvironment *e) {
        QEL_RoutingServiceEnvironment_set_error_w_params(e, DDS_BOOLEAN_FALSE, 1, 42, "params");
    };
    const Step params_override = [](QEL_RoutingServiceEnvironment *e) {
        QEL_RoutingServiceEnvironment_set_error_w_params(e, DDS_BOOLEAN_TRUE, 2, 43, "override");
    };
    const Step clear = [](QEL_RoutingServiceEnvironment *e) { QEL_RoutingServiceEnvironment_clear_error(e); };

    struct Case {
        const char *what;
        std::vector<Step> steps;
        DDS_Long kind;
        DDS_Long code;
        const char *message;
    } cases[] = {
        {"one error", {error_a}, 1, 0, "a 1"},
        {"first error wins", {error_a, error_b}, 1, 0, "a 1"},
        {"fatal after error", {error_a, fatal}, 2, 0, "fatal x"},
        {"error after fatal", {fatal, error_b}, 2, 0, "fatal x"},
        {"params on empty", {params_keep}, 1, 42, "params"},
        {"params do not override", {error_a, params_keep}, 1, 0, "a 1"},
        {"params override", {error_a, params_override}, 2, 43, "override"},
        {"clear then error", {error_a, clear, error_b}, 1, 0, "b"},
        {"clear", {fatal, clear}, 0, 0, ""},
    };
    for (const auto &c : cases) {
        QEL_RoutingServiceEnvironment env{};
        for (const auto &step : c.steps) {
            step(&env);
        }
        EXPECT_EQ(env.error_kind, c.kind) << c.what;
        EXPECT_EQ(env.native_code, c.code) << c.what;
        EXPECT_STREQ(env.error_message, c.message) << c.what;
        EXPECT_EQ(QEL_RoutingServiceEnvironment_error_occurred(&env) != 0, c.kind != 0) << c.what;
        EXPECT_EQ(QEL_RoutingServiceEnvironment_get_native_code(&env), c.code) << c.what;
        // Compares addresses, not text: the getter must return the record's own buffer, even after
        // a clear, when the message is empty.
        EXPECT_EQ(QEL_RoutingServiceEnvironment_get_error_message(&env), env.error_message) << c.what;
    }
}

// At most 1023 characters are stored. 1022 x's and a newline just fit and then lose the newline,
// leaving 1022; 5000 z's are cut to 1023. Only one newline goes, so "two\n\n" keeps its first.
TEST_F(EnvironmentTest, MessagesAreTruncatedToTheBufferAndLoseOneTrailingNewline)
{
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {std::string(1022, 'x') + "\n", std::string(1022, 'x')}, // exactly 1023 characters
        {std::string(1023, 'y'), std::string(1023, 'y')},
        {std::string(5000, 'z'), std::string(1023, 'z')},
        {"two\n\n", "two\n"},
        {"\n", ""},
        {"no newline", "no newline"},
    };
    for (const auto &c : cases) {
        // Needed in each round, because the fatal error left by the round before would otherwise
        // win over the ordinary error set next.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        QEL_RoutingServiceEnvironment_set_error(&env_, "%s", c.text.c_str());
        EXPECT_EQ(std::string(env_.error_message), c.stored) << c.text.size();
        EXPECT_TRUE(reserved_untouched()) << c.text.size();

        // No clear is needed before this call, since a fatal error overwrites the ordinary one
        // just stored.
        QEL_RoutingServiceEnvironment_fatal_error(&env_, "%s", c.text.c_str());
        EXPECT_EQ(std::string(env_.error_message), c.stored) << c.text.size();
        EXPECT_TRUE(reserved_untouched()) << c.text.size();
    }
}

TEST_F(EnvironmentTest, TheCurrentMessageCanBeQuotedInTheNewOne)
{
    QEL_RoutingServiceEnvironment_set_error(&env_, "inner failure");
    // The %s argument points into the very buffer that receives the result, so the setter must not
    // write there while it still reads its arguments.
    QEL_RoutingServiceEnvironment_set_error_w_params(&env_, DDS_BOOLEAN_TRUE, 1, 5, "outer: %s", env_.error_message);
    EXPECT_STREQ(env_.error_message, "outer: inner failure");
    EXPECT_EQ(env_.native_code, 5);
}

TEST_F(EnvironmentTest, SettersLeaveTheEngineFieldsAlone)
{
    int vm = 0;
    char class_name[] = "com/example/Adapter";
    env_.java_vm_handle = &vm;
    env_.java_class_name = class_name;
    QEL_RoutingServiceEnvironment_fatal_error(&env_, "boom");
    // The clear must reset the error alone: both pointers, the verbosity and the reserved pattern
    // are expected to outlive it.
    QEL_RoutingServiceEnvironment_clear_error(&env_);
    EXPECT_EQ(env_.java_vm_handle, &vm);
    EXPECT_EQ(env_.java_class_name, class_name);
    EXPECT_EQ(QEL_RoutingServiceEnvironment_get_verbosity(&env_), 3);
    EXPECT_TRUE(reserved_untouched());
}

TEST_F(EnvironmentTest, NullEnvironmentIsIgnored)
{
    QEL_RoutingServiceEnvironment_set_error(nullptr, "x");
    QEL_RoutingServiceEnvironment_set_error_w_params(nullptr, DDS_BOOLEAN_TRUE, 1, 1, "x");
    QEL_RoutingServiceEnvironment_fatal_error(nullptr, "x");
    QEL_RoutingServiceEnvironment_clear_error(nullptr);
    // A null environment reads as one without an error: no message, native code 0 and verbosity 0.
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(nullptr));
    EXPECT_EQ(QEL_RoutingServiceEnvironment_get_error_message(nullptr), nullptr);
    EXPECT_EQ(QEL_RoutingServiceEnvironment_get_native_code(nullptr), 0);
    EXPECT_EQ(QEL_RoutingServiceEnvironment_get_verbosity(nullptr), 0);
}

} // namespace
