#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "log_capture.h"
#include "vesk/core/log.h"

QEL_LOG_MODULE_DEFINE(TEST_g_logModule, "TESTMOD", 0x7A0000, QEL_LOG_SERVICE_KIND_ROUTING)

namespace {

const QELLogMessageTemplate kTemplate = {0x7A000001, "value=%s"};

int g_formatCalls = 0;
const char *countingArgument()
{
    ++g_formatCalls;
    return "x";
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_formatCalls = 0;
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    QEL_LOG_VERBOSITY_ERROR);
        QELLogModule_setSubmoduleMask(&TEST_g_logModule, 0xFFFFFFFFu);
        QELLog_setPrintFormat(QEL_LOG_PRINT_FORMAT_DEFAULT);
        ADVLOGLogger_emptyMessageInfoQueue();
    }
    LogCapture capture_;
};

TEST_F(LogTest, MessageBelowTheMaskIsNeitherFormattedNorWritten)
{
    struct Case {
        DDS_UnsignedLong verbosity;
        DDS_UnsignedLong submoduleMask;
        DDS_UnsignedLong level;
        bool written;
    } cases[] = {
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_TRACE, false},
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_WARN, false},
        {QEL_LOG_VERBOSITY_ERROR, 0xFFFFFFFFu, QEL_LOG_BIT_EXCEPTION, true},
        {QEL_LOG_VERBOSITY_WARNING, 0xFFFFFFFFu, QEL_LOG_BIT_WARN, true},
        {QEL_LOG_VERBOSITY_ALL, 0x2000u, QEL_LOG_BIT_LOCAL, false},  // submodule 0x1000 not selected
        {QEL_LOG_VERBOSITY_SILENT, 0xFFFFFFFFu, QEL_LOG_BIT_EXCEPTION, false},
    };
    for (const auto &c : cases) {
        g_formatCalls = 0;
        capture_.clear();
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    c.verbosity);
        QELLogModule_setSubmoduleMask(&TEST_g_logModule, c.submoduleMask);
        QELLog_log(&TEST_g_logModule, c.level, 0x1000u, &kTemplate, countingArgument());
        EXPECT_EQ(g_formatCalls, c.written ? 1 : 0) << "verbosity " << c.verbosity << " level " << c.level;
        EXPECT_EQ(capture_.contains("value=x"), c.written) << "verbosity " << c.verbosity << " level " << c.level;
    }
}

TEST_F(LogTest, VerbosityByServiceOnlyMovesModulesOfThatService)
{
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                QEL_LOG_VERBOSITY_ALL);
    EXPECT_EQ(TEST_g_logModule.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_ERROR));
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_LOCAL);
    EXPECT_EQ(TEST_g_logModule.instrumentationMask, static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_LOCAL));
    EXPECT_EQ(VESK_Config_Logger_get_verbosity_by_service(VESK_Config_Logger_get_instance(),
                                                          QEL_LOG_SERVICE_KIND_ROUTING),
              static_cast<DDS_UnsignedLong>(QEL_LOG_VERBOSITY_LOCAL));
    EXPECT_FALSE(VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), 99, 3));
}

TEST_F(LogTest, LineCarriesModuleFunctionAndActivityContext)
{
    QELLog_setPrintFormat(QEL_LOG_PRINT_FORMAT_VERBOSE);
    QELOsapiActivityContext_enterResourceAndVerb("/routing_services/rs1", "CREATE");
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_CREATION_FAILURE_s, "session");
    QELOsapiActivityContext_leave(2);
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_CREATION_FAILURE_s, "route");
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("TESTMOD"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("[/routing_services/rs1|CREATE]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("TestBody"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("log_test.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("!create session"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("CREATE"), std::string::npos) << lines[1];
}

void throwingOperation()
{
    vesk::core::ActivityScope scope("/svc/a", "START");
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 2);
    throw std::runtime_error("boom");
}

int returningEarly(bool early)
{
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
    for (int i = 0; i < QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5; ++i) {
        QELOsapiActivityContext_enter(&QEL_LOG_ANY_s, "level");
    }
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5);
    QELOsapiActivityContext_leave(QEL_OSAPI_ACTIVITY_CONTEXT_MAX_DEPTH + 5);
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
    char text[16] = "junk";
    EXPECT_STREQ(QELOsapiActivityContext_getText(text, sizeof text), "");
    QELOsapiActivityContext_leave(3);  // popping an empty stack is harmless
    EXPECT_EQ(QELOsapiActivityContext_getDepth(), 0);
}

TEST_F(LogTest, LastErrorQueueKeepsErrorsSinceEmptied)
{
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
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "filler message");
    }
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "latest");
    ADVLOGLogger_getLastErrorMessages(buf, sizeof buf);
    EXPECT_LE(strlen(buf), 4096u);
    EXPECT_NE(std::string(buf).find("latest"), std::string::npos);
}

struct FatalSeen {
    int calls = 0;
    std::string message;
};

TEST_F(LogTest, FatalMessageCallsTheFatalListener)
{
    FatalSeen seen;
    QELLog_setOnFatalErrorListener(
        [](void *data, const char *message) {
            auto *s = static_cast<FatalSeen *>(data);
            s->calls++;
            s->message = message;
        },
        &seen);
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "not fatal");
    QELLog_fatal(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "database lost");
    QELLog_setOnFatalErrorListener(nullptr, nullptr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_NE(seen.message.find("database lost"), std::string::npos);
}

TEST_F(LogTest, GenericPrinterHonoursInstrumentationAndLevel)
{
    QELLogMessage_printWithParams(-1, QEL_LOG_BIT_EXCEPTION, 0x7A0000, "dir/file.cpp", 12, "fn", &kTemplate, "a");
    QELLogMessage_printWithParams(-45, 2, 0, nullptr, 0, "catcher", &kTemplate, "b");
    QELLogMessage_printWithParams(-45, QEL_LOG_BIT_WARN, 0, nullptr, 0, "catcher", &kTemplate, "c");
    EXPECT_TRUE(capture_.contains("TESTMOD"));
    EXPECT_TRUE(capture_.contains("value=a"));
    EXPECT_TRUE(capture_.contains("value=b"));
    EXPECT_FALSE(capture_.contains("value=c"));
}

TEST(LogWords, VerbosityLevelsFormatsAndBits)
{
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
        DDS_UnsignedLong mask = 99;
        EXPECT_TRUE(QELLog_verbosityFromString(w.word, &mask)) << w.word;
        EXPECT_EQ(mask, w.mask) << w.word;
    }
    DDS_UnsignedLong mask = 0;
    EXPECT_FALSE(QELLog_verbosityFromString("LOUD", &mask));
    EXPECT_FALSE(QELLog_verbosityFromString(nullptr, &mask));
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
    std::thread([&] {
        ASSERT_TRUE(ADVLOGLogger_associateWorkerWithCurrentThread(worker));
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "from the reception thread");
    }).join();
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "from the main thread");
    ADVLOGLogger_destroyWorker(worker);
    auto lines = capture_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[rPsTopSt0001Rcv]"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("rPsTopSt0001Rcv"), std::string::npos) << lines[1];
    EXPECT_EQ(ADVLOGLogger_createWorker(nullptr), nullptr);
}

}  // namespace

extern "C" int vesk_core_c_header_check(void);

namespace {

TEST(LogDevice, ADeviceThatLogsFromItsWriteDoesNotDeadlock)
{
    struct Counter {
        int writes = 0;
    } counter;
    VESK_Config_LoggerDevice device{};
    device.device_data = &counter;
    device.write = [](VESK_Config_LoggerDevice *d, const VESK_Config_LogMessage *) {
        static_cast<Counter *>(d->device_data)->writes++;
        QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "logged by the device itself");
    };
    VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                QEL_LOG_VERBOSITY_ERROR);
    QELLogModule_setSubmoduleMask(&TEST_g_logModule, 0xFFFFFFFFu);
    ASSERT_TRUE(VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device));
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "first");
    QELLog_error(&TEST_g_logModule, 1, &QEL_LOG_ANY_FAILURE_s, "second");
    VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr);
    EXPECT_EQ(counter.writes, 2);
}

TEST_F(LogTest, PublicHeadersAndMacrosWorkFromC)
{
    EXPECT_EQ(vesk_core_c_header_check(), 0);
    EXPECT_TRUE(capture_.contains("CTEST ERROR !from C"));
}

}  // namespace
