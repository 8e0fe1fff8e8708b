/*
 * Exercises the logger from the outside: messages go in through the logging macros and printers,
 * and the checks read them back from the captured output device, the last-error queue, the
 * fatal-error listener or a tap. Two modules of different service kinds, routing and persistence,
 * let a test change one while watching the other. Verbosity, masks and print format belong to the
 * logger and outlive a test, so the fixtures set them again in SetUp(), and tests take out the
 * listeners, devices and taps they install. The tap fixture builds on the basic one, which owns
 * the capture device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "vesk/core/log.h"

// Belongs to the routing kind, so set_verbosity_by_service moves its instrumentationMask when
// called for that kind. The generic printer finds the name TESTMOD from the id 0x7A0000 alone.
QEL_LOG_MODULE_DEFINE(TEST_g_logModule, "TESTMOD", 0x7A0000, QEL_LOG_SERVICE_KIND_ROUTING)

namespace {

// Modules of both kinds log with this template, and a tap hands its code back as messageId.
// Searching for value= plus the argument finds the message behind whatever prefix the print format
// adds.
const QELLogMessageTemplate kTemplate = {0x7A000001, "value=%s"};

int g_formatCalls = 0;
// Passed as a log argument, it shows whether the macro evaluated its arguments at all:
// g_formatCalls stays 0 for a message that nobody wants and reaches 1 for one that is formatted.
const char *countingArgument()
{
    ++g_formatCalls;
    return "x";
}

class LogTest : public ::testing::Test {
protected:
    // The logger's settings and the error queue survive from one test to the next, so each is put
    // back to a known state: errors on, all submodules selected, default format, nothing queued.
    // The persistence kind is left to LogTapTest.
    void SetUp() override
    {
        g_formatCalls = 0;
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    QEL_LOG_VERBOSITY_ERROR);
        QELLogModule_setSubmoduleMask(&TEST_g_logModule, 0xFFFFFFFFu);
        QELLog_setPrintFormat(QEL_LOG_PRINT_FORMAT_DEFAULT);
        ADVLOGLogger_emptyMessageInfoQueue();
    }
    // GoogleTest builds a new fixture object for each test, so the device is installed before
    // SetUp() runs, starts with no lines and is detached after TearDown().
    LogCapture capture_;
};

// Below the verbosity a message is not written; it is not even formatted, except an error, which
// the calling thread's last-error queue keeps whatever the verbosity.
TEST_F(LogTest, MessageBelowTheMaskIsNotWrittenAndOnlyErrorsAreFormatted)
{
    // The two flags differ for the warning under WARNING, which is written but not queued, and for
    // errors under SILENT, which are queued but not written.
    struct Case {
        DDS_UnsignedLong verbosity;
        DDS_UnsignedLong submoduleMask;
        DDS_UnsignedLong level;
        bool written;
        bool queued;  // in the last-error queue
    } cases[] = {
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_TRACE, false, false},
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_WARN, false, false},
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_EXCEPTION, true, true},
        {QEL_LOG_VERBOSITY_WARNING, 0xFFFFFFFFu, QEL_LOG_BIT_WARN, true, false},
        {QEL_LOG_VERBOSITY_ALL, 0x2000u, QEL_LOG_BIT_LOCAL, false, false},  // submodule 0x1000 not selected
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, QEL_LOG_BIT_EXCEPTION, false, true},
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, QEL_LOG_BIT_FATAL, false, true},
    };
    for (const auto &c : cases) {
        // Each case logs the same text, so without these resets value=x from an earlier case could
        // satisfy the checks of a later one.
        g_formatCalls = 0;
        capture_.clear();
        ADVLOGLogger_emptyMessageInfoQueue();
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    c.verbosity);
        QELLogModule_setSubmoduleMask(&TEST_g_logModule, c.submoduleMask);
        QELLog_log(&TEST_g_logModule, c.level, 0x1000u, &kTemplate, countingArgument());
        // A message wanted by both readers is still formatted once: the EXCEPTION case under ERROR
        // verbosity is written and queued, and expects 1.
        EXPECT_EQ(g_formatCalls, c.written || c.queued ? 1 : 0) << "verbosity " << c.verbosity << " level " << c.level;
        EXPECT_EQ(capture_.contains("value=x"), c.written) << "verbosity " << c.verbosity << " level " << c.level;
        char errors[4097];
        ADVLOGLogger_getLastErrorMessages(errors, sizeof errors);
        EXPECT_EQ(std::string(errors).find("value=x") != std::string::npos, c.queued)
            << "verbosity " << c.verbosity << " level " << c.level;
    }
}

TEST_F(LogTest, VerbosityByServiceOnlyMovesModulesOfThatService)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                QEL_LOG_VERBOSITY_ALL);
    // Asking for ALL on the persistence kind must leave this routing module at the ERROR mask from
    // SetUp().
    EXPECT_EQ(TEST_g_logModule.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_ERROR));
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_LOCAL);
    EXPECT_EQ(TEST_g_logModule.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_LOCAL));
    EXPECT_EQ(VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                          QEL_LOG_SERVICE_KIND_ROUTING),
              static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_LOCAL));
    // 99 is no service kind, and the call must say so by returning false.
    EXPECT_FALSE(VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), 99, 3));
}

TEST_F(LogTest, LineCarriesModuleFunctionAndActivityContext)
{
    QELLog_setPrintFormat(QEL_LOG_PRINT_FORMAT_VERBOSE);
    // This one call pushes two entries, the resource and the verb, which is why leave(2) is needed
    // to undo it; leave(1) would keep an entry on the stack.
    QELOsapiActivityContext_enterResourceAndVerb("/routing_services/rs1", "CREATE");
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_CREATION_FAILURE_s, "session");
    QELOsapiActivityContext_leave(2);
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_CREATION_FAILURE_s, "route");
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("TESTMOD"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[/routing_services/rs1|CREATE]"), std::string::npos) << lines[0];
    // The macro supplies the caller's function and file itself. GoogleTest puts the test's code in
    // a method called TestBody, hence the name looked for.
    EXPECT_NE(lines[0].find("TestBody"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("log_test.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("!create session"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("CREATE"), std::string::npos) << lines[1];
}

void throwingOperation()
{
    // The scope pushes resource and verb, so the depth is 2. The exception leaves it to the
    // destructor to pop both during unwinding, after which the caller expects depth 0.
    vesk::core::ActivityScope scope("/svc/a", "START");
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 2);
    throw std::runtime_error("boom");
}

int returningEarly(bool early)
{
    // Here the scope takes a template and its argument, rendered as PUBLISH topic=Square. The
    // early return has no leave() of its own, so the destructor alone keeps the stack balanced.
    vesk::core::ActivityScope scope(&QEL_SERVICE_ACTIVITY_PUBLISH_s, "Square");
    if (early) {
        return 1;
    }
    char text[128];
    QELOsapiActivityContext_getText(text, sizeof text);
    EXPECT_STREQ(text, "PUBLISH topic=Square");
    return 0;
}

TEST_F(LogTest, ActivityContextIsPoppedOnEveryExitPath)
{
    EXPECT_THROW(throwingOperation(), std::runtime_error);
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
    returningEarly(true);
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
    returningEarly(false);
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
}

TEST_F(LogTest, ActivityContextOverflowStaysBalanced)
{
    // Goes five past the limit. The depth keeps counting beyond the maximum, so that leave() with
    // the same count comes back to exactly 0; a depth that stopped at the maximum would make
    // matching leaves pop entries of outer scopes.
    for (int i = 0; i < QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5; ++i) {
        QELOsapiActivityContext_enter(&QEL_LOG_ANY_s, "level");
    }
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5);
    QELOsapiActivityContext_leave(QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5);
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
    // Prefilled, so that an empty stack must yield an empty text and not what the buffer held
    // before.
    char text[16] = "junk";
    EXPECT_STREQ(QELOsapiActivityContext_getText(text, sizeof text), "");
    QELOsapiActivityContext_leave(3);  // popping an empty stack is harmless
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
}

TEST_F(LogTest, LastErrorQueueKeepsErrorsSinceEmptied)
{
    // With ALL the warning is let through by the verbosity, so its absence from the queue below
    // shows that the queue picks by level.
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_ALL);
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "first");
    ADVLOGLogger_emptyMessageInfoQueue();
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "second");
    QELLog_warn(&TEST_g_logModule, 1, &QEL_LOG_ANY_s, "a warning");
    char buf[4097];
    ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
    std::string text(buf);
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("!second"), std::string::npos);
    EXPECT_EQ(text.find("a warning"), std::string::npos);
    // bounded: many errors keep only the most recent 4096 characters
    for (int i = 0; i < 500; ++i) {
        // 500 times the 14 characters of the filler text is 7000, well over 4096 even without a
        // prefix, so older entries have to go while the one logged last must still be there.
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "filler message");
    }
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "latest");
    ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
    EXPECT_LE(strlen(buf), 4096u);
    EXPECT_NE(std::string(buf).find("latest"), std::string::npos);
}

// The texts alone: the same messages, one per line, without the function name in front; a text
// that holds a colon of its own keeps it.
TEST_F(LogTest, LastErrorTextsAreTheMessagesWithoutFunctionNames)
{
    ADVLOGLogger_emptyMessageInfoQueue();
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "open file");
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_ss, "access control: ", "not allowed");
    char buf[4097];
    EXPECT_EQ(std::string(ADVLOGLogger_getLastErrorTexts(buf, sizeof buf)),
              "!open file\naccess control: not allowed\n");
    // Reading the texts did not empty the queue, so the other reader sees the same two messages.
    // It puts a prefix ending in a colon before each, which is why :!open file is found here.
    const std::string messages = ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
    EXPECT_NE(messages.find(":!open file\n"), std::string::npos) << messages;
    EXPECT_NE(messages, "!open file\naccess control: not allowed\n");
    ADVLOGLogger_emptyMessageInfoQueue();
    EXPECT_EQ(std::string(ADVLOGLogger_getLastErrorTexts(buf, sizeof buf)), "");
}

struct FatalSeen {
    int calls = 0;
    std::string message;
};

// Counts the fatal-error listener's calls into `seen` and keeps the last message.
void listenForFatal(FatalSeen *seen)
{
    // The lambda captures nothing, as it has to convert to a plain function pointer; seen travels
    // as the data argument instead. The listener stays installed with that address, so the caller
    // must clear it before its FatalSeen goes out of scope.
    QELLog_setOnFatalErrorListener(
        [](void *data, const char *message) {
            auto *s = static_cast<FatalSeen *>(data);
            s->calls++;
            // Copied into a std::string, so the text can be checked after the callback has
            // returned.
            s->message = message;
        },
        seen);
}

TEST_F(LogTest, FatalMessageCallsTheFatalListener)
{
    FatalSeen seen;
    listenForFatal(&seen);
    // Must not reach the listener: calls ends at 1 although two messages are logged.
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "not fatal");
    QELLog_fatal(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "database lost");
    QELLog_setOnFatalErrorListener(nullptr, nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.message.find("database lost"), std::string::npos);
}

// A fatal error reaches the fatal-error listener (a service stops on it) whatever the verbosity
// and submodule mask; the console gets it only when the verbosity wants it.
TEST_F(LogTest, FatalMessageCallsTheFatalListenerWhateverTheVerbosity)
{
    // The entry points tried here: the macro, a direct call of the module printer that goes past
    // the macro, and the generic printer, which gets a mask and a module id instead of a module.
    enum class Via { Macro, ModulePrint, GenericPrinter };
    struct Case {
        DDS_UnsignedLong verbosity;
        DDS_UnsignedLong submoduleMask;
        Via via;
        bool written;
    } cases[] = {
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, Via::Macro, true},
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, Via::Macro, false},
        {QEL_LOG_VERBOSITY_SILENT, 0x2000u, Via::Macro, false},  // submodule 0x1000 not selected
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, Via::ModulePrint, false},
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, Via::GenericPrinter, true},
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, Via::GenericPrinter, false},
    };
    FatalSeen seen;
    listenForFatal(&seen);
    for (const auto &c : cases) {
        // Resets the object in place, as the listener holds its address. calls then counts this
        // case alone and must be 1, neither missed nor reported twice.
        seen = FatalSeen{};
        capture_.clear();
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    c.verbosity);
        QELLogModule_setSubmoduleMask(&TEST_g_logModule, c.submoduleMask);
        switch (c.via) {
        case Via::Macro: QELLog_fatal(&TEST_g_logModule, 0x1000u, &kTemplate, "store lost"); break;
        case Via::ModulePrint:
            QELLogModule_print(&TEST_g_logModule, QEL_LOG_BIT_FATAL, "f.cpp", 1, "fn", &kTemplate, "store lost");
            break;
        case Via::GenericPrinter:
            // This printer takes its mask from the first argument, so the case's verbosity has to
            // be passed in again.
            QELLogMessage_printWithParams((DDS_Long)c.verbosity, QEL_LOG_BIT_FATAL, 0x7A0000, "f.cpp", 1, "fn",
                                          &kTemplate, "store lost");
            break;
        }
        const std::string what = "verbosity " + std::to_string(c.verbosity) + " via " + std::to_string((int)c.via) +
                                 " submodules " + std::to_string(c.submoduleMask);
        EXPECT_EQ(seen.calls, 1) << what;
        EXPECT_NE(seen.message.find("value=store lost"), std::string::npos) << what;
        EXPECT_EQ(capture_.contains("value=store lost"), c.written) << what;
    }
    QELLog_setOnFatalErrorListener(nullptr, nullptr);
}

TEST_F(LogTest, GenericPrinterHonoursInstrumentationAndLevel)
{
    // The first argument is read as a bit mask. -1 has every bit set, so a passes. -45 ends in
    // 0xD3, binary 11010011: the bit of value 2 is set and b passes, while the bit of value 4,
    // which the warning verbosity adds when 3 becomes 7, is clear and c is dropped.
    QELLogMessage_printWithParams(-1, QEL_LOG_BIT_EXCEPTION, 0x7A0000, "dir/file.cpp", 12, "fn", &kTemplate, "a");
    // Module id 0 and a null file name are accepted; the message is still written.
    QELLogMessage_printWithParams(-45, 2, 0, nullptr, 0, "catcher", &kTemplate, "b");
    QELLogMessage_printWithParams(-45, QEL_LOG_BIT_WARN, 0, nullptr, 0, "catcher", &kTemplate, "c");
    EXPECT_TRUE(capture_.contains("TESTMOD"));
    EXPECT_TRUE(capture_.contains("value=a"));
    EXPECT_TRUE(capture_.contains("value=b"));
    EXPECT_FALSE(capture_.contains("value=c"));
}

TEST(LogWords, VerbosityLevelsFormatsAndBits)
{
    // Indexed by level. From level 1 to 5 each step adds the next bit, as in 3, 7, 15; level 6
    // gives 191, which is 63 plus 128, so the bit of value 64 is left out.
    const DDS_UnsignedLong levelMasks[] = {0, 3, 7, 15, 31, 63, 191};
    for (int level = 0; level <= 6; ++level) {
        EXPECT_EQ(QELLog_verbosityFromLevel(level), levelMasks[level]) << level;
    }
    EXPECT_EQ(QEL_LOG_INSTRUMENT_BIT_FROM_LOG_LEVEL(1), 2);
    EXPECT_EQ(QEL_LOG_INSTRUMENT_BIT_FROM_LOG_LEVEL(6), 480);
    const struct {
        const char *word;
        DDS_UnsignedLong mask;
    } words[] = {{"SILENT", 0}, {"error", 3}, {"WARN", 7}, {"LOCAL", 15}, {"REMOTE", 31}, {"ALL", 63}};
    for (const auto &w : words) {
        // Starts at a value no row expects, so a call that returned true without storing a mask
        // would be caught, even for SILENT with its 0.
        DDS_UnsignedLong mask = 99;
        EXPECT_TRUE(QELLog_verbosityFromString(w.word, &mask)) << w.word;
        EXPECT_EQ(mask, w.mask) << w.word;
    }
    DDS_UnsignedLong mask = 0;
    EXPECT_FALSE(QELLog_verbosityFromString("LOUD", &mask));
    EXPECT_FALSE(QELLog_verbosityFromString(nullptr, &mask));
    // Words are not matched by prefix: VERBOSEX does not give the format of V but the same one as
    // DEFAULT, and so does timestamped. The empty word gives the format of T, not the default.
    const struct {
        const char *word;
        DDS_UnsignedLong format;
    } formats[] = {{"", 0x3512},   {"T", 0x3512},      {"V", 0x3E16},        {"M", 0x0011},
                   {"MA", 0x3F7F}, {"MAXIMAL", 0x3F7F}, {"DEFAULT", 0x3412},  {"VERBOSEX", 0x3412},
                   {"timestamped", 0x3412}};
    for (const auto &f : formats) {
        EXPECT_EQ(QELLog_printFormatFromString(f.word), f.format) << f.word;
    }
}

}  // namespace

namespace {

TEST_F(LogTest, LoggerWorkerNamesTheThreadInLines)
{
    QELLog_setPrintFormat(QEL_LOG_PRINT_FORMAT_VERBOSE);
    ADVLOGLoggerWorker *worker = ADVLOGLogger_createWorker("rPsTopSt0001Rcv");
    ASSERT_NE(worker, nullptr);
    // Joined at once, so this line is captured before the main thread's and the indexes below have
    // a fixed order. The thread has also ended before its worker is destroyed.
    std::thread([&] {
        ASSERT_TRUE(ADVLOGLogger_associateWorkerWithCurrentThread(worker));
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "from the reception thread");
    }).join();
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "from the main thread");
    ADVLOGLogger_destroyWorker(worker);
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[rPsTopSt0001Rcv]"), std::string::npos) << lines[0];
    // The association is per thread: the worker still existed when the main thread logged, yet
    // that line lacks the name.
    EXPECT_EQ(lines[1].find("rPsTopSt0001Rcv"), std::string::npos) << lines[1];
    EXPECT_EQ(ADVLOGLogger_createWorker(nullptr), nullptr);
}

}  // namespace

// Declared with C linkage so that the name matches a function compiled as C.
extern "C" int vesk_core_c_header_check(void);

namespace {

// There is no fixture here, so no LogCapture and no SetUp(): the test sets verbosity and submodule
// mask itself and installs its own device, which it must detach before the locals behind it go
// away.
TEST(LogDevice, ADeviceThatLogsFromItsWriteDoesNotDeadlock)
{
    struct Counter {
        int writes = 0;
    } counter;
    VESK_Config_LoggerDevice device{};
    device.device_data = &counter;
    device.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *) {
        static_cast<Counter *>(d->device_data)->writes++;
        // Logged at a level the device is set to receive. If it were delivered back to the device,
        // write would call itself without end.
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "logged by the device itself");
    };
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_ERROR);
    QELLogModule_setSubmoduleMask(&TEST_g_logModule, 0xFFFFFFFFu);
    ASSERT_TRUE(VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device));
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "first");
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "second");
    VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr);
    // Two messages from the test make two writes; the nested ones are not handed to the device.
    EXPECT_EQ(counter.writes, 2);
}

TEST_F(LogTest, PublicHeadersAndMacrosWorkFromC)
{
    EXPECT_EQ(vesk_core_c_header_check(), 0);
    EXPECT_TRUE(capture_.contains("CTEST ERROR !from C"));
}

}  // namespace

// ---- Log taps ----

namespace {

// Being of the persistence kind, it can be silenced or tapped without touching the routing module
// above.
QEL_LOG_MODULE_DEFINE(TAPTEST_g_psModule, "TAPPS", 0x7B0000, QEL_LOG_SERVICE_KIND_PERSISTENCE)

struct TapRecord {
    // Guards the vectors, since several logging threads can call recordTap() at the same time.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<QELLogTapMessage> messages;  // texts not kept: pointers die after the call
    std::vector<std::string> contexts;
    std::vector<std::string> threads;
    // recordTap() reads this outside the lock, so set it before the tap is added.
    bool logFromTap = false;
};

void recordTap(void *data, const QELLogTapMessage *m)
{
    auto *r = static_cast<TapRecord *>(data);
    {
        std::lock_guard<std::mutex> lock(r->mutex);
        r->texts.emplace_back(m->text, m->textLength);
        r->messages.push_back(*m);
        r->contexts.emplace_back(m->activityContext);
        r->threads.emplace_back(m->threadName);
    }
    // Has to come after the lock's scope ends: std::mutex is not recursive, and a message
    // delivered back to this tap would otherwise lock it twice on one thread.
    if (r->logFromTap) {
        QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "from the tap");
    }
}

class LogTapTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        // With the persistence console silent, what a tap receives from that kind can't be owed to
        // the verbosity.
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                    QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_VERBOSITY_SILENT);
    }
    void TearDown() override
    {
        // Removes what the test left installed. A test that removes its taps itself must also
        // clear taps_, or they would be removed a second time here.
        for (QELLogTap *t : taps_) {
            QELLog_removeTap(t);
        }
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                    QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_VERBOSITY_ERROR);
    }
    QELLogTap *addTap(TapRecord *r, DDS_Long kind, DDS_UnsignedLong mask)
    {
        // All kinds start at 0, so the tap asks for levels of one kind only. A null result, as
        // when all taps are in use, is returned but not remembered for TearDown().
        DDS_UnsignedLong masks[QEL_LOG_SERVICE_KIND_MAX] = {};
        masks[kind] = mask;
        QELLogTap *t = QELLog_addTap(recordTap, r, masks);
        if (t != nullptr) taps_.push_back(t);
        return t;
    }
    std::vector<QELLogTap *> taps_;
};

}  // namespace

TEST_F(LogTapTest, TapReceivesWhatItsMaskOfTheServiceKindHasWhateverTheConsoleVerbosity)
{
    TapRecord r;
    // The mask picks single levels and is no threshold: it holds LOCAL but not WARN, so of e, w
    // and l just e and l arrive.
    ASSERT_NE(addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION | QEL_LOG_BIT_LOCAL), nullptr);
    QELOsapiActivityContext_enterResourceAndVerb("/persistence_services/ps1", "START");
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "e");
    QELLog_warn(&TAPTEST_g_psModule, 0x1, &kTemplate, "w");   // not in the tap's mask
    QELLog_local(&TAPTEST_g_psModule, 0x1, &kTemplate, "l");
    QELLog_error(&TEST_g_logModule, 0x1, &kTemplate, "routing"); // another service kind
    QELOsapiActivityContext_leave(2);

    ASSERT_EQ(r.texts, (std::vector<std::string>{"value=e", "value=l"}));
    EXPECT_EQ(r.messages[0].level, static_cast<DDS_UnsignedLong>(QEL_LOG_BIT_EXCEPTION));
    EXPECT_EQ(r.messages[0].moduleId, 0x7B0000u);
    EXPECT_EQ(r.messages[0].serviceKind, QEL_LOG_SERVICE_KIND_PERSISTENCE);
    EXPECT_EQ(r.messages[0].messageId, kTemplate.code);
    EXPECT_GT(r.messages[0].timeSec, 0);
    EXPECT_EQ(r.contexts[0], "/persistence_services/ps1|START");
    EXPECT_FALSE(r.threads[0].empty());
    // The console stays silent for the persistence modules; the routing error is written.
    EXPECT_FALSE(capture_.contains("value=e"));
    EXPECT_TRUE(capture_.contains("value=routing"));
}

TEST_F(LogTapTest, MessageNobodyWantsIsNotFormatted)
{
    TapRecord r;
    ASSERT_NE(addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION), nullptr);
    // The console is silent for this module, the tap asks for EXCEPTION alone and warnings are not
    // queued, so no reader is left. The trace that follows is outside the routing kind's ERROR
    // verbosity, and no tap asks for that kind.
    QELLog_warn(&TAPTEST_g_psModule, 0x1, &kTemplate, countingArgument());
    QELLog_trace(&TEST_g_logModule, 0x1, &kTemplate, countingArgument());
    EXPECT_EQ(g_formatCalls, 0);
    EXPECT_TRUE(r.texts.empty());
}

TEST_F(LogTapTest, MaskChangesAndRemovalTakeEffect)
{
    TapRecord r;
    // Added with an empty mask, the tap must miss the first message; it receives once
    // QELLogTap_setMask() has given it EXCEPTION.
    QELLogTap *tap = addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, 0);
    ASSERT_NE(tap, nullptr);
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "before");
    ASSERT_TRUE(QELLogTap_setMask(tap, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION));
    EXPECT_EQ(QELLogTap_getMask(tap, QEL_LOG_SERVICE_KIND_PERSISTENCE), static_cast<DDS_UnsignedLong>(QEL_LOG_BIT_EXCEPTION));
    // The last-error queue wants errors too.
    const DDS_UnsignedLong queued = QEL_LOG_BIT_FATAL | QEL_LOG_BIT_EXCEPTION;
    // wantedMask is the union of what the console, the taps and the last-error queue ask for. The
    // console's share is 0 here.
    EXPECT_EQ(TAPTEST_g_psModule.wantedMask, static_cast<DDS_UnsignedLong>(QEL_LOG_BIT_EXCEPTION) | queued)
        << "silent console, the tap's level";
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "during");
    QELLog_removeTap(tap);
    taps_.clear();
    EXPECT_EQ(TAPTEST_g_psModule.wantedMask, TAPTEST_g_psModule.instrumentationMask | queued);
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "after");
    EXPECT_EQ(r.texts, (std::vector<std::string>{"value=during"}));
    EXPECT_EQ(QELLog_g_tapMaskByServiceKind[QEL_LOG_SERVICE_KIND_PERSISTENCE], 0u);
    EXPECT_FALSE(QELLogTap_setMask(tap == nullptr ? nullptr : tap, QEL_LOG_SERVICE_KIND_MAX, 1));
}

TEST_F(LogTapTest, WhatATapOrAMutedThreadLogsDoesNotComeBack)
{
    TapRecord r;
    r.logFromTap = true;
    ASSERT_NE(addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION), nullptr);
    // The nested message has a level and kind that the tap's mask accepts, so the single entry
    // shows that it is held back because it was logged inside a tap call.
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "once");
    EXPECT_EQ(r.texts, (std::vector<std::string>{"value=once"}));

    // Acts on the calling thread until switched off, so leaving it on would starve the taps of
    // later tests on this thread.
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_TRUE);
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "muted");
    QELLog_muteTapsOnCurrentThread(DDS_BOOLEAN_FALSE);
    EXPECT_EQ(r.texts.size(), 1u);
}

TEST_F(LogTapTest, LongTextIsCutWithTheMark)
{
    TapRecord r;
    ASSERT_NE(addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION), nullptr);
    // QEL_LOG_TAP_TEXT_MAX counts the terminator. With a limit of 100, for example, 93 letters
    // after the 6 characters of value= make 99, the longest text that is not cut.
    const std::string exact(QEL_LOG_TAP_TEXT_MAX - 1 - 6, 'a');  // "value=" + this fills the text
    const std::string longer(3 * QEL_LOG_TAP_TEXT_MAX, 'b');
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, exact.c_str());
    QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, longer.c_str());
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0], "value=" + exact);
    EXPECT_FALSE(r.messages[0].textCut);
    // The mark counts towards the limit: a cut text is still QEL_LOG_TAP_TEXT_MAX - 1 characters
    // long, with the mark as its last ones.
    EXPECT_EQ(r.texts[1].size(), static_cast<size_t>(QEL_LOG_TAP_TEXT_MAX - 1));
    EXPECT_TRUE(r.messages[1].textCut);
    EXPECT_EQ(r.texts[1].substr(r.texts[1].size() - std::strlen(QEL_LOG_TAP_CUT_MARK)), QEL_LOG_TAP_CUT_MARK);
}

TEST_F(LogTapTest, GenericPrinterReachesTheTapOfTheModuleKind)
{
    TapRecord r;
    ASSERT_NE(addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_WARN), nullptr);
    // The caller's own mask excludes the level: only the tap sees it.
    QELLogMessage_printWithParams(0, QEL_LOG_BIT_WARN, 0x7B0000, __FILE__, __LINE__, __func__, &kTemplate, "generic");
    EXPECT_EQ(r.texts, (std::vector<std::string>{"value=generic"}));
    // The call passed just the id 0x7B0000, so the name was looked up from it, like the service
    // kind that selects the tap.
    EXPECT_EQ(std::string(r.messages[0].moduleName), "TAPPS");
    EXPECT_FALSE(capture_.contains("value=generic"));
}

TEST_F(LogTapTest, TapsAreLimitedAndRemovalWaitsForRunningCalls)
{
    TapRecord r;
    std::vector<QELLogTap *> added;
    // Asks for one tap more than the limit; that call returns null and logs the message checked
    // below.
    for (int i = 0; i < QEL_LOG_TAP_MAX + 1; ++i) {
        QELLogTap *t = addTap(&r, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION);
        if (t != nullptr) added.push_back(t);
    }
    EXPECT_EQ(added.size(), static_cast<size_t>(QEL_LOG_TAP_MAX));
    EXPECT_TRUE(capture_.contains("log tap (all in use)"));
    for (QELLogTap *t : added) QELLog_removeTap(t);
    taps_.clear();

    // Threads log while a tap is added and removed over and over: no call after a removal.
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        // These threads log without a pause, so that a removal is likely to meet a tap call in
        // progress.
        loggers.emplace_back([&] {
            while (!stop) QELLog_error(&TAPTEST_g_psModule, 0x1, &kTemplate, "busy");
        });
    }
    for (int i = 0; i < 50; ++i) {
        TapRecord local;
        QELLogTap *t = addTap(&local, QEL_LOG_SERVICE_KIND_PERSISTENCE, QEL_LOG_BIT_EXCEPTION);
        ASSERT_NE(t, nullptr);
        QELLog_removeTap(t);
        taps_.clear();
        // Read without the lock, which works because QELLog_removeTap() returns only after running
        // calls have ended.
        const size_t seen = local.texts.size();
        std::this_thread::yield();
        EXPECT_EQ(local.texts.size(), seen);  // `local` dies next: a late call would touch freed memory
    }
    // Must come before the joins, as the logging loops end on nothing else.
    stop = true;
    for (auto &t : loggers) t.join();
}

TEST_F(LogTapTest, DistributedLoggerAvailabilityFollowsTheFlag)
{
    EXPECT_FALSE(ADVLOGLogger_isDistributedLoggerAvailable());
    ADVLOGLogger_setDistributedLoggerRunning(DDS_BOOLEAN_TRUE);
    EXPECT_TRUE(ADVLOGLogger_isDistributedLoggerAvailable());
    // Put back to false, since the logger keeps the flag and later tests would otherwise find it
    // set.
    ADVLOGLogger_setDistributedLoggerRunning(DDS_BOOLEAN_FALSE);
    EXPECT_FALSE(ADVLOGLogger_isDistributedLoggerAvailable());
}
