// Administration and utility functions of the service: the logger (bounded text, gating, threads),
// the heap-snapshot loop, resource identifiers, argument refusals of the exported functions, the
// request interceptor, the clock, lookups, variable expansion, the list of available
// configurations and the service's monitoring resource.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceAdmin.h"
#include "engine_test_support.h"
#include "testsupport/routing/test_plugins.h"
#include "testsupport/testsupport.h"
#include "topology_test_support.h"
#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"
#include "vesk/dds/domain.h"
#include "vesk/xml/qos.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/service/processor.h"
#include "vozuvi/service/service_admin.h"

namespace {

using engine_test::LogCapture;
using engine_test::Property;

// Keeps every written message (text, level bit, module and message id) while alive.
class MessageCapture {
public:
    // Entries hold their own copy of the text, so a test can read them after the logging call has
    // returned.
    struct Message {
        std::string text;
        DDS_UnsignedLong level;
        DDS_UnsignedLong moduleId;
        DDS_UnsignedLong messageId;
    };
    // The logger receives the address of a member and, through the device data, the address of
    // this object. A capture therefore has to stay where it was built until its destructor runs.
    MessageCapture()
    {
        // A lambda without captures converts to the plain function pointer the device needs, so
        // the object travels through the device data and is cast back in the callback.
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *m) {
            auto *self = static_cast<MessageCapture *>(device->device_data);
            // The callback runs on whichever thread logs, and one test logs from four threads at
            // once, so the list is guarded here and where it is read.
            std::lock_guard<std::mutex> g(self->mutex_);
            // A std::string must not be built from a null pointer, so a message without text is
            // stored as an empty string and still counts as a message.
            self->messages_.push_back({m->text != nullptr ? m->text : "", m->level, m->moduleId, m->messageId});
        };
        VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), &device_);
    }
    // Passing null takes the device away from the logger before the members it points to are
    // destroyed.
    ~MessageCapture() { VESK_Config_Logger_set_output_device(VESK_Config_Logger_get_instance(), nullptr); }
    // Returns a copy made under the lock, reduced to the messages with the user-log id. Other
    // lines the process logs meanwhile do not disturb the counts the tests assert.
    std::vector<Message> user_messages()
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<Message> out;
        for (const Message &m : messages_) {
            if (m.messageId == VOZUVI_LOG_SERVICE_USER_LOG_ID) {
                out.push_back(m);
            }
        }
        return out;
    }

private:
    // Value-initialised so that device members the constructor does not set are zero or null, not
    // indeterminate.
    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// The text the logger wrote, from its "%s" argument to the end of the line.
std::string user_text(const std::string &line, const std::string &start)
{
    // The first occurrence counts, so the start text must not turn up earlier in whatever precedes
    // the message. A line "prefix gated 7" with a final newline and the start "gated" gives "gated
    // 7".
    size_t at = line.find(start);
    // An empty result for a missing start text makes the comparison with a non-empty expectation
    // fail, and avoids calling substr with npos, which would throw.
    if (at == std::string::npos) {
        return "";
    }
    std::string text = line.substr(at);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// ---- Logger ---------------------------------------------------------------------------------------

TEST(RoutingServiceLogger, LongTextIsCutToTheBufferAndEndsWithEllipsis)
{
    // The format and its argument are kept apart because the cut applies to the formatted result,
    // not to either input. Each expected text is at most 511 characters, which with the
    // terminating null fills 512 bytes.
    struct Case {
        const char *what;
        std::string format;
        std::string argument;
        std::string expected;
    };
    const std::string longText = "B" + std::string(599, 'x');  // 600 characters
    // In the cut cases "B" plus 507 characters plus the three dots makes 1 + 507 + 3 = 511, the
    // same length as the longest text that is kept whole. The third input formats to 1 + 520 + 4 =
    // 525 characters, so its "tail" falls behind the cut.
    const Case cases[] = {
        // A 600-character format without conversions.
        {"long format", longText, "", "B" + std::string(507, 'x') + "..."},
        // A short format whose argument makes the text long.
        {"long argument", "B%s", std::string(700, 'y'), "B" + std::string(507, 'y') + "..."},
        // The conversion lies beyond the cut: the format is applied whole, the text is cut.
        {"conversion past the cut", "B" + std::string(520, 'z') + "%s", "tail", "B" + std::string(507, 'z') + "..."},
        // Exactly 511 characters fit.
        {"fits", "B" + std::string(510, 'w'), "", "B" + std::string(510, 'w')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MessageCapture capture;
        // The argument is passed in every case; printf-style formatting ignores arguments for
        // which the format has no conversion. Mask 0xFF contains the bit of level 1, so gating
        // plays no part here.
        QEL_RoutingServiceLogger_log_with_mask(0xFF, 1, c.format.c_str(), c.argument.c_str());
        auto messages = capture.user_messages();
        // Asserted, not merely expected, because the following lines index the first message.
        ASSERT_EQ(messages.size(), 1u);
        const std::string text = user_text(messages[0].text, "B");
        // Comparing the lengths separately shows a wrong cut as two numbers before the long
        // strings are printed.
        EXPECT_EQ(text.size(), c.expected.size());
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(messages[0].moduleId, (DDS_UnsignedLong)VOZUVI_LOG_MODULE_ID);
    }
}

// In the cases written for levels 1 to 5 the bit is 1 shifted left by the level: 1 gives 0x02, 3
// gives 0x08 and 5 gives 0x20. A message is written when that bit is also in the mask, so level 2
// (0x04) is dropped under 0x02.
TEST(RoutingServiceLogger, LevelSelectsTheBitAndTheMaskGates)
{
    struct Case {
        DDS_UnsignedLong mask;
        DDS_Long level;
        bool written;
        // Compared only for cases that are written; the zero in the others is a filler.
        DDS_UnsignedLong bit;
    };
    const Case cases[] = {
        {0x02, 1, true, 0x02},    // error
        {0x02, 2, false, 0},      // warning under an error-only mask
        {0x0F, 3, true, 0x08},    // local
        {0x3F, 5, true, 0x20},    // periodic
        {0x80, 6, true, 0x80},    // above 5: every detailed bit, the mask keeps debug
        {0x1F, 9, false, 0},      // above 5 under a mask without detailed bits
        {0x00, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
        // A new capture for each case starts with an empty list, so the count below belongs to
        // this mask and level alone.
        MessageCapture capture;
        QEL_RoutingServiceLogger_log_with_mask(c.mask, c.level, "gated %d", 7);
        auto messages = capture.user_messages();
        // For a gated case the count of zero is the whole check; for a written one it guards the
        // indexing that follows.
        ASSERT_EQ(messages.size(), c.written ? 1u : 0u);
        if (c.written) {
            EXPECT_EQ(messages[0].level, c.bit);
            EXPECT_EQ(user_text(messages[0].text, "gated"), "gated 7");
        }
    }
}

// The call without a mask takes its gate from the verbosity set for the routing kind. At the
// warnings setting level 2 passes and level 3 does not, so exactly one of the two messages
// arrives.
TEST(RoutingServiceLogger, PlainLogUsesTheRoutingModuleVerbosity)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The logger is a single instance shared by the process, so the verbosity found here is kept
    // and put back at the end of the test.
    const DDS_UnsignedLong previous = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
    QEL_RoutingServiceLogger_set_verbosity(QEL_ROUTING_SERVICE_LOG_VERBOSITY_WARNINGS);
    {
        MessageCapture capture;
        QEL_RoutingServiceLogger_log(2, "warned");
        QEL_RoutingServiceLogger_log(3, "informed");
        auto messages = capture.user_messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(user_text(messages[0].text, "warned"), "warned");
    }
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, previous);
}

// Every thread formats into its own buffer: lines from concurrent callers never mix.
TEST(RoutingServiceLogger, ConcurrentCallersKeepTheirOwnText)
{
    // One capture serves all four threads, so a text mixed from two callers would land in the same
    // list and fail the comparison below.
    MessageCapture capture;
    constexpr int kThreads = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread 0 fills with 'a', thread 1 with 'b' and so on, so a foreign character shows
            // up at once. The longest text, with a three-digit index, is 3 + 300 + 1 + 3 = 307
            // characters, well under the 511 at which cutting starts.
            const std::string filler(300, (char)('a' + t));
            for (int i = 0; i < kMessages; ++i) {
                QEL_RoutingServiceLogger_log_with_mask(0x02, 1, "T%d:%s:%d", t, filler.c_str(), i);
            }
        });
    }
    // Joined before the messages are read: the 4 * 200 = 800 count holds only when every caller
    // has finished.
    for (std::thread &thread : threads) {
        thread.join();
    }
    auto messages = capture.user_messages();
    ASSERT_EQ(messages.size(), (size_t)(kThreads * kMessages));
    // The index expected next from each thread. Threads may interleave freely, but the calls of
    // one thread follow each other, so its indices must come as 0, 1, 2 up to 199.
    std::vector<int> next(kThreads, 0);
    for (const auto &m : messages) {
        // The first colon has to be the one behind the thread digit. In "T2:ccc...:5" the
        // character before it is '2', and subtracting '0' gives thread 2.
        const size_t at = m.text.find(":");
        ASSERT_NE(at, std::string::npos);
        const int t = m.text[at - 1] - '0';
        // The two range checks protect the access to the per-thread counters, since a garbled line
        // could yield a value outside 0 to 3.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // The post-increment uses the current index for this line and moves the thread's counter
        // on to the next one.
        const std::string expected =
            "T" + std::to_string(t) + ":" + std::string(300, (char)('a' + t)) + ":" + std::to_string(next[t]++);
        EXPECT_EQ(user_text(m.text, "T" + std::to_string(t) + ":"), expected);
    }
}

// ---- Heap-snapshot loop ------------------------------------------------------------------------------

class HeapSnapshotTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // Heap monitoring is switched for the whole process, so the earlier state is remembered
        // and TearDown disables it only if this fixture was the one to turn it on.
        wasMonitoring_ = VESK_Utility_is_heap_monitoring_enabled();
        VESK_Utility_enable_heap_monitoring();
    }
    void TearDown() override
    {
        if (!wasMonitoring_) {
            VESK_Utility_disable_heap_monitoring();
        }
    }
    // Names of the entries in the temporary directory, without their path. A directory iterator
    // gives no defined order, hence the sort.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(tmp_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    bool wasMonitoring_ = false;
};

TEST_F(HeapSnapshotTest, SnapshotsAtOnceThenEveryPeriodUntilTheDuration)
{
    const std::string dir = tmp_.path().string();
    // The directory pointer refers to the string above, which must outlive the loop call. The last
    // value is the period in milliseconds, while the duration passed to the loop is in seconds.
    QEL_RoutingServiceHeapSnapshotProperty property = {dir.c_str(), "unit", 200};
    DDS_Boolean exitFlag = DDS_BOOLEAN_FALSE;
    const auto start = std::chrono::steady_clock::now();
    // With 20 ms steps one second is 50 passes, and a 200 ms period falls due every tenth pass.
    // The flag stays false, so the duration is what ends the loop; it ends before a sixth snapshot
    // at 1000 ms.
    VOZUVIUtils_executeHeapSnapshotLoop(&property, 1, &exitFlag, 20);
    // The loop counts its steps: a second's worth of 20 ms sleeps takes at least that long, and
    // a loop that overran the duration would have taken more snapshots than the five below.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // Snapshots at steps 0, 200, 400, 600 and 800 ms.
    std::vector<std::string> names = files();
    EXPECT_EQ(names.size(), 5u);
    // The process id is part of the file name, so the prefix is built at run time and not written
    // as a constant.
    const std::string prefix = "QEL_heap_unit_" + std::to_string(QELOsapiProcess_getId()) + "_";
    for (const std::string &name : names) {
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // exactly when the name begins with the prefix.
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".log") << name;
    }
}

// A period of zero means no snapshot at any pass, and a duration of zero means no time limit.
// Together they leave a loop that sleeps in steps until another thread raises the flag.
TEST_F(HeapSnapshotTest, ZeroPeriodOnlySleepsAndTheExitFlagEndsTheLoop)
{
    const std::string dir = tmp_.path().string();
    QEL_RoutingServiceHeapSnapshotProperty property = {dir.c_str(), "idle", 0};
    DDS_Boolean exitFlag = DDS_BOOLEAN_FALSE;
    // The loop blocks this thread, so a second one has to raise the flag. It is stored atomically
    // because the loop reads it at the same time.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        __atomic_store_n(&exitFlag, DDS_BOOLEAN_TRUE, __ATOMIC_SEQ_CST);
    });
    // Without a duration only the flag ends the loop: returning at all is the check.
    VOZUVIUtils_executeHeapSnapshotLoop(&property, 0, &exitFlag, 20);
    // The setter refers to the flag on this stack frame, so it has to finish before the test goes
    // on to use the flag or returns.
    setter.join();
    EXPECT_TRUE(files().empty());

    // A flag already set returns before the first pass, through the exported function too: a
    // period that would take a snapshot on that pass leaves no file.
    property.period = 1000;
    EXPECT_TRUE(QEL_RoutingService_execute_heap_snapshot_loop(&property, 10, &exitFlag));
    EXPECT_TRUE(files().empty());
}

TEST_F(HeapSnapshotTest, RefusalsAndAFileNameTooLong)
{
    LogCapture log;
    DDS_Boolean exitFlag = DDS_BOOLEAN_FALSE;
    // The null members do not matter for the two refusals: in the first call the property itself
    // is null, in the second the flag pointer is.
    QEL_RoutingServiceHeapSnapshotProperty property = {nullptr, nullptr, 0};
    EXPECT_FALSE(QEL_RoutingService_execute_heap_snapshot_loop(nullptr, 1, &exitFlag));
    EXPECT_TRUE(log.contains("bad parameter property"));
    EXPECT_FALSE(QEL_RoutingService_execute_heap_snapshot_loop(&property, 1, nullptr));
    EXPECT_TRUE(log.contains("bad parameter exit_loop_flag"));

    // A name longer than the file-name buffer is refused before any file is touched.
    const std::string longDir(800, 'd');
    // A period of 1000 ms makes a snapshot due on the first pass and the next one 50 passes later.
    // The flag is raised after about 60 ms, some three passes in, so the refusal is logged exactly
    // once.
    property = {longDir.c_str(), "n", 1000};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        __atomic_store_n(&exitFlag, DDS_BOOLEAN_TRUE, __ATOMIC_SEQ_CST);
    });
    VOZUVIUtils_executeHeapSnapshotLoop(&property, 0, &exitFlag, 20);
    setter.join();
    EXPECT_EQ(log.count("heap snapshot file name too long"), 1) << log.dump();
    EXPECT_TRUE(log.contains("heap snapshot file name")) << log.dump();
    EXPECT_TRUE(files().empty());
}

// ---- Resource identifiers ------------------------------------------------------------------------------

TEST(ServiceResourceId, CollectionOfEachEntityKind)
{
    // A service identifier has no parent and kind 0. It then serves as the parent of the
    // identifiers built below, so it is finalised only at the end.
    RODIDAVEResourceIdentifier service;
    ASSERT_TRUE(VOZUVIService_initializeResourceId(&service, nullptr, 0, "svc"));
    EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&service), "/routing_services/svc");
    // An identifier is the parent's path, the collection name chosen by the kind, and the entity
    // name. Kind 5 with name "x" under "/routing_services/svc" gives
    // "/routing_services/svc/routes/x".
    const struct {
        DDS_Long kind;
        const char *expected;
    } cases[] = {
        {1, "/routing_services/svc/domain_routes/x"}, {2, "/routing_services/svc/connections/x"},
        {3, "/routing_services/svc/sessions/x"},      {4, "/routing_services/svc/auto_routes/x"},
        {5, "/routing_services/svc/routes/x"},        {6, "/routing_services/svc/inputs/x"},
        {7, "/routing_services/svc/outputs/x"},
    };
    for (const auto &c : cases) {
        RODIDAVEResourceIdentifier id;
        ASSERT_TRUE(VOZUVIService_initializeResourceId(&id, &service, c.kind, "x")) << c.kind;
        EXPECT_STREQ(RODIDAVEResourceIdentifier_to_string(&id), c.expected);
        // Finalised in each round because the next round declares a new identifier.
        RODIDAVEResourceIdentifier_finalize(&id);
    }
    LogCapture log;
    RODIDAVEResourceIdentifier other;
    // 8 and -1 lie just outside the accepted kinds 0 to 7. Both calls fail, so there is no
    // identifier to finalise afterwards.
    EXPECT_FALSE(VOZUVIService_initializeResourceId(&other, &service, 8, "x"));
    EXPECT_FALSE(VOZUVIService_initializeResourceId(&other, &service, -1, "x"));
    RODIDAVEResourceIdentifier_finalize(&service);
}

// ---- The exported functions on a service -------------------------------------------------------------

class ServiceAdminTest : public ::testing::Test {
protected:
    // The service is created but not started. Tests that need it running start it themselves, and
    // several rely on finding it stopped.
    void SetUp() override
    {
        service_ = QEL_RoutingService_new(&property_.value);
        ASSERT_NE(service_, nullptr);
        // The internal object behind the public handle, used to inspect and set fields the
        // exported functions do not show. It is not released separately: TearDown deletes the
        // service through its handle.
        object_ = VOZUVIService_fromHandle(service_);
    }
    void TearDown() override { QEL_RoutingService_delete(service_); }

    Property property_;
    QEL_RoutingService *service_ = nullptr;
    VOZUVIService *object_ = nullptr;
};

// Each call leaves out one required argument and must return false or null and log a message
// naming it. Where several arguments are null, the expected text also fixes which is checked
// first: expansion with neither element nor environment must complain about the element.
TEST_F(ServiceAdminTest, RefusalsNameTheBadArgument)
{
    QEL_Service_Admin_CommandReply *reply = nullptr;
    QEL_Service_Admin_CommandRequest request{};
    QELNtpTime now{};
    // Value-initialised, so its function pointer is null. The "interceptor function" case passes
    // this valid address and is refused for the missing function, not for a null argument.
    QEL_RoutingServiceRequestInterceptor interceptor{};
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    struct Case {
        const char *what;
        // Wrapped so that the call happens inside the loop, under that case's log capture.
        // Functions returning a pointer are compared with null, which turns a refusal into false
        // for all of them.
        std::function<bool()> call;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"execute self", [&] { return QEL_RoutingService_execute_command(nullptr, &reply, &request); }, "bad parameter self"},
        {"execute reply", [&] { return QEL_RoutingService_execute_command(service_, nullptr, &request); }, "bad parameter reply"},
        {"execute request", [&] { return QEL_RoutingService_execute_command(service_, &reply, nullptr); }, "bad parameter request"},
        {"return self", [&] { return QEL_RoutingService_return_reply(nullptr, reply); }, "bad parameter self"},
        {"return reply", [&] { return QEL_RoutingService_return_reply(service_, nullptr); }, "bad parameter reply"},
        {"create self", [&] { return QEL_RoutingService_create_entity(nullptr, "", nullptr, "<x/>"); }, "bad parameter self"},
        {"delete self", [&] { return QEL_RoutingService_delete_entity(nullptr, "x"); }, "bad parameter self"},
        {"delete name", [&] { return QEL_RoutingService_delete_entity(service_, nullptr); }, "bad parameter entity_name"},
        {"configuration self", [&] { return QEL_RoutingService_get_configuration(nullptr) != nullptr; }, "bad parameter self"},
        {"replier self", [&] { return QEL_RoutingService_get_admin_replier(nullptr) != nullptr; }, "self"},
        {"participant qos",
         [&] { return QEL_RoutingService_create_remote_admin_participant(0, nullptr, "s", 3) != nullptr; },
         "bad parameter participant_qos"},
        {"participant name",
         [&] { return QEL_RoutingService_create_remote_admin_participant(0, &qos, nullptr, 3) != nullptr; },
         "bad parameter service_name"},
        {"interceptor self", [&] { return QEL_RoutingService_set_config_interceptor(nullptr, &interceptor); }, "bad parameter self"},
        {"interceptor null", [&] { return QEL_RoutingService_set_config_interceptor(service_, nullptr); },
         "bad parameter config_interceptor"},
        {"interceptor function", [&] { return QEL_RoutingService_set_config_interceptor(service_, &interceptor); },
         "bad command interceptor implementation"},
        {"xml entity self", [&] { return QEL_RoutingService_lookup_xml_entity(nullptr, 8, "x") != nullptr; }, "bad parameter self"},
        {"xml entity name", [&] { return QEL_RoutingService_lookup_xml_entity(service_, 8, nullptr) != nullptr; },
         "bad parameter xml_entity_full_name"},
        {"processor self", [&] { return QEL_RoutingService_lookup_processor(nullptr, "x") != nullptr; }, "bad parameter self"},
        {"processor name", [&] { return QEL_RoutingService_lookup_processor(service_, nullptr) != nullptr; },
         "bad parameter processor_full_name"},
        {"time self", [&] { return QEL_RoutingService_get_time(nullptr, &now); }, "bad parameter self"},
        {"expand element", [&] { return QEL_RoutingService_expand_xml_variables(nullptr, nullptr); }, "bad parameter=xmlElement"},
        {"print property", [&] { return QEL_RoutingService_print_available_config(nullptr); }, "bad parameter property"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for every case: "bad parameter self" is expected many times, and a message
        // left from an earlier case would otherwise satisfy a later one.
        LogCapture log;
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
    }
}

TEST(RemoteAdminParticipant, NamedAfterTheServiceWithItsKindAndVersion)
{
    DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_default_participant_qos(factory, &qos), DDS_RETCODE_OK);
    // The domain id comes from the test support's generator, and the last argument is the service
    // kind read back below. The service name gets the suffix "Administration", so "svc" becomes
    // "svcAdministration".
    DDS_DomainParticipant *participant =
        QEL_RoutingService_create_remote_admin_participant(testsupport::next_domain_id(), &qos, "svc", 4);
    ASSERT_NE(participant, nullptr);
    // Filled from the participant itself, so the checks see the QoS it really has and not the
    // structure passed in.
    DDS_DomainParticipantQos actual = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipant_get_qos(participant, &actual), DDS_RETCODE_OK);
    EXPECT_STREQ(actual.participant_name.name, "svcAdministration");
    EXPECT_EQ((int)actual.service.kind, 4);
    const DDS_Property_t *version = DDS_PropertyQosPolicyHelper_lookup_property(&actual.property, "qel.service.version");
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->value, "7.7.0.0");
    // The caller's QoS is left as it was.
    EXPECT_EQ(qos.participant_name.name, nullptr);
    // Both structures are finalised to release what they hold; the participant is a separate
    // object and goes back to the factory that made it.
    DDS_DomainParticipantQos_finalize(&actual);
    DDS_DomainParticipantQos_finalize(&qos);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participant), DDS_RETCODE_OK);
}

TEST_F(ServiceAdminTest, ConfigInterceptorIsTakenOnlyWhileStopped)
{
    // The callback does nothing, but it has to exist, because an interceptor with a null function
    // is refused.
    struct Received {
        static void on_request(void *, const QEL_Service_Admin_CommandRequest *, const DDS_SampleInfo *,
                               QEL_RoutingServiceAdminReplier *)
        {
        }
    };
    // Their addresses, not their values, tell the two interceptors apart when the service's field
    // is read.
    int first = 0, second = 0;
    QEL_RoutingServiceRequestInterceptor a = {&first, &Received::on_request};
    QEL_RoutingServiceRequestInterceptor b = {&second, &Received::on_request};
    ASSERT_TRUE(QEL_RoutingService_set_config_interceptor(service_, &a));
    EXPECT_EQ(object_->requestInterceptor.interceptor_data, &first);
    ASSERT_TRUE(QEL_RoutingService_start(service_));
    {
        LogCapture log;
        EXPECT_FALSE(QEL_RoutingService_set_config_interceptor(service_, &b));
        EXPECT_TRUE(log.contains("the configuration interceptor can be set only while the service is stopped"))
            << log.dump();
    }
    // The refused call must leave the earlier interceptor in place, not half replaced.
    EXPECT_EQ(object_->requestInterceptor.interceptor_data, &first);
    ASSERT_TRUE(QEL_RoutingService_stop(service_));
    // The same call that failed while the service ran succeeds after the stop, so the refusal
    // depends on the state and not on the interceptor.
    EXPECT_TRUE(QEL_RoutingService_set_config_interceptor(service_, &b));
    EXPECT_EQ(object_->requestInterceptor.interceptor_data, &second);
}

TEST_F(ServiceAdminTest, TimeComesFromTheServiceClock)
{
    // The service's clock is the monotonic one: what it measures between two reads lies within
    // what the steady clock measures around them (a millisecond's leeway for resolution), at
    // any speed; seconds and fractions read the wrong way would not.
    QELNtpTime first{}, second{};
    // Taken before the first clock read, while the matching end is taken after the second, so this
    // interval encloses the one the service measures.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(QEL_RoutingService_get_time(service_, &first));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(QEL_RoutingService_get_time(service_, &second));
    const std::chrono::duration<double> around = std::chrono::steady_clock::now() - before;
    // The fraction counts units of 1/2^32 second, and 4294967296 is 2^32. Three seconds with a
    // fraction of 2147483648 reads as 3.5.
    const double a = (double)first.sec + first.frac / 4294967296.0;
    const double b = (double)second.sec + second.frac / 4294967296.0;
    // The sleep is 20 ms; the lower bound of 15 ms leaves room for the clock's resolution.
    EXPECT_GE(b - a, 0.015);
    EXPECT_LE(b - a, around.count() + 0.001);
}

// The message must be about the service not running, so that check comes before the name is looked
// up; whether the entity exists does not enter into it.
TEST_F(ServiceAdminTest, ProcessorLookupNeedsAStartedService)
{
    LogCapture log;
    EXPECT_EQ(QEL_RoutingService_lookup_processor(service_, "dr::session::route"), nullptr);
    EXPECT_TRUE(log.contains("service not started")) << log.dump();
}

// These commands work on the configuration of a service that has not been started. Entities are
// addressed by resource path: creation names the parent, deletion the entity itself.
TEST_F(ServiceAdminTest, EntityCommandsEditTheConfigurationThatComesBack)
{
    LogCapture log;
    EXPECT_TRUE(QEL_RoutingService_create_entity(service_, "/routing_services/svc", nullptr,
                                                 "<domain_route name=\"extra\"/>"));
    EXPECT_FALSE(QEL_RoutingService_delete_entity(service_, "/routing_services/svc/domain_routes/nope"));
    EXPECT_TRUE(log.contains("find XML entity")) << log.dump();
    // The text belongs to the caller, which hands it back through the service's own free function
    // and not through free or delete.
    char *text = QEL_RoutingService_get_configuration(service_);
    ASSERT_NE(text, nullptr);
    // The search stops before the end of the tag, so further attributes or a different way of
    // closing the element do not matter.
    EXPECT_NE(std::string(text).find("<routing_service name=\"svc\""), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("<domain_route name=\"extra\""), std::string::npos) << text;
    QEL_RoutingService_free_string(text);
    // Succeeds for the entity just created, which shows that the failure above came from the
    // unknown name.
    EXPECT_TRUE(QEL_RoutingService_delete_entity(service_, "/routing_services/svc/domain_routes/extra"));
}

// The service's own monitoring resource, through a provider recording its calls.
struct Provider {
    std::vector<std::string> calls;
    bool giveHandle = true;
    // Only its address is used, as a handle that is not null; nothing reads the value.
    int handle = 0;
    // The table carries a pointer to this object, so the provider has to outlive every use of the
    // table. Entries not set here stay null.
    VOZUVIMonitoringProvider table()
    {
        VOZUVIMonitoringProvider p{};
        p.providerData = this;
        p.createResource = [](void *data, const void *, const void *, VOZUVIServiceContext *, void *) -> void * {
            auto *self = static_cast<Provider *>(data);
            self->calls.push_back("create");
            return self->giveHandle ? &self->handle : nullptr;
        };
        p.resourceStateChange = [](void *data, DDS_Long state, void *) -> DDS_Boolean {
            // The state number is recorded with the call, so comparing the list checks the order
            // of the calls and the value passed.
            static_cast<Provider *>(data)->calls.push_back("state " + std::to_string(state));
            return DDS_BOOLEAN_TRUE;
        };
        return p;
    }
};

// The provider is asked for a resource only when instrumentation has started and entity monitoring
// is on. With a handle, state 1 is reported and monitoring counts as enabled. Without one the call
// fails, unless the configuration ignores the failure; then it succeeds but monitoring stays off.
TEST_F(ServiceAdminTest, MonitoringResourceOfTheService)
{
    struct Case {
        const char *what;
        bool instrumentation;
        bool entityMonitoring;
        bool giveHandle;
        bool ignoreFailure;
        bool result;
        // The expected calls in order; an empty list means the provider must not be touched.
        std::vector<std::string> calls;
        bool enabled;
    };
    const Case cases[] = {
        {"no instrumentation", false, true, true, false, true, {}, false},
        {"entity monitoring off", true, false, true, false, true, {}, false},
        {"created", true, true, true, false, true, {"create", "state 1"}, true},
        {"no handle", true, true, false, false, false, {"create"}, false},
        {"no handle, failure ignored", true, true, false, true, true, {"create"}, false},
    };
    VOZUVICfgFileService configuration{};
    // The service's own configuration is kept because the loop replaces the pointer with a local
    // object that does not outlive this test.
    void *previousConfiguration = object_->configuration;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Provider provider;
        provider.giveHandle = c.giveHandle;
        VOZUVIMonitoringProvider table = provider.table();
        configuration.entityMonitoring.enabled = c.entityMonitoring;
        configuration.entityMonitoring.ignoreInitializationFailure = c.ignoreFailure;
        object_->configuration = &configuration;
        object_->context.monitoringProvider = &table;
        object_->instrumentationStarted = c.instrumentation;
        // Monitoring state is cleared for each case; a service left enabled by the "created" case
        // would not call the provider again.
        object_->monitoringEnabled = DDS_BOOLEAN_FALSE;
        object_->monitoringHandle = nullptr;
        LogCapture log;
        EXPECT_EQ(VOZUVIService_enableMonitoring(object_) != 0, c.result);
        EXPECT_EQ(provider.calls, c.calls);
        EXPECT_EQ(object_->monitoringEnabled != 0, c.enabled);
        // These are the cases where the provider was asked and gave no handle. The error is logged
        // even when the configuration says to ignore it.
        if (!c.giveHandle && c.instrumentation && c.entityMonitoring) {
            EXPECT_TRUE(log.contains("Observable object")) << log.dump();
        }
        // Enabled once: a second call changes nothing.
        provider.calls.clear();
        // The left side short-circuits: the second call is made only where monitoring was enabled,
        // since elsewhere it would be another first attempt.
        EXPECT_TRUE(!c.enabled || VOZUVIService_enableMonitoring(object_));
        if (c.enabled) {
            EXPECT_TRUE(provider.calls.empty());
        }
    }
    // Undone before TearDown deletes the service. The configuration, the provider and its table
    // are locals of this test, so the service must not keep their addresses.
    object_->configuration = previousConfiguration;
    object_->context.monitoringProvider = nullptr;
    object_->instrumentationStarted = DDS_BOOLEAN_FALSE;
    object_->monitoringEnabled = DDS_BOOLEAN_FALSE;
    object_->monitoringHandle = nullptr;
}

// ---- With a loaded configuration ------------------------------------------------------------------

// Two domain routes with a loopback connection each (the first with a route), and a session with
// a route in a disabled domain route (whose processor is therefore never created).
std::string bracketsXml(const std::string &bus)
{
    // Each connection gets the same bus name, so an announcement on that bus reaches the
    // connections of both enabled domain routes.
    auto connection = [&](const char *name) {
        return std::string("<connection name=\"") + name +
               "\" plugin_name=\"loopback\"><property><value><element><name>loopback.bus</name><value>" + bus +
               "</value></element></value></property></connection>";
    };
    return "<dds><routing_service name=\"svc\">"
           "<domain_route name=\"dr1\">" + connection("c1") +
           "<session name=\"s1\"><route name=\"r1\"><input connection=\"c1\"><stream_name>a</stream_name>"
           "<registered_type_name>T</registered_type_name></input><output connection=\"c1\"><stream_name>b"
           "</stream_name><registered_type_name>T</registered_type_name></output></route></session></domain_route>"
           "<domain_route name=\"dr2\">" + connection("c2") + "</domain_route>"
           "<domain_route name=\"off\" enabled=\"false\">" + connection("c3") +
           "<session name=\"s3\"><route name=\"r\"><input connection=\"c3\"><stream_name>x</stream_name>"
           "<registered_type_name>T</registered_type_name></input>"
           "<output connection=\"c3\"><stream_name>y</stream_name><registered_type_name>T</registered_type_name>"
           "</output></route></session></domain_route>"
           "</routing_service></dds>";
}

class LoadedServiceTest : public ::testing::Test {
protected:
    // The order matters: the XML is loaded, the adapter is attached under the name the connections
    // give as plugin_name, and only then is the service started.
    void SetUp() override
    {
        vozuvi_test::reset_buses();
        // A fresh bus name for each test keeps its streams apart from those of others.
        bus_ = testsupport::unique_topic_name("bus");
        adapter_ = vozuvi_test::new_loopback_adapter();
        service_ = std::make_unique<topology_test::ServiceFromXml>(bracketsXml(bus_));
        ASSERT_TRUE(service_->ok());
        ASSERT_TRUE(service_->attach(adapter_, "loopback"));
        ASSERT_TRUE(service_->start());
    }
    void TearDown() override
    {
        // The service goes first because it works with the adapter's plugin table, which is
        // deleted next.
        service_.reset();
        vozuvi_test::delete_plugin_table(adapter_);
        vozuvi_test::reset_buses();
    }
    // Walks the service's linked list of domain routes and returns null for an unknown name, which
    // the tests assert against before using the result.
    VOZUVIDomainRoute *domainRoute(const char *name)
    {
        for (VOZUVIDomainRoute *d = service_->object()->domainRouteHead; d != nullptr; d = d->next) {
            if (strcmp(d->configuration->name, name) == 0) {
                return d;
            }
        }
        return nullptr;
    }
    // Streams the connection has discovered on its input side, waiting up to `limit` for `expected`.
    // The discovery thread changes that list outside the connection EA: it is counted with the
    // domain route held away from that thread (as administration does), when it is attached.
    DDS_Long discovered(VOZUVIDomainRoute *route, DDS_Long expected, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        DDS_Long count = 0;
        // Counts before looking at the deadline, so there is at least one reading however short
        // the limit is.
        do {
            // True only if this call did the detaching. A domain route already detached, as
            // between the start and end of an update, is counted as it is and stays detached.
            const bool held = route->attached && VOZUVIService_detachDomainRoute(service_->object(), route);
            // Looks at the first connection only, which is enough here because each domain route
            // in the XML has exactly one.
            count = REDASkiplist_getNodeCount(route->connectionHead->inputStreams);
            if (held) {
                // Expected and not asserted, because a fatal assertion cannot be used in a
                // function that returns a value.
                EXPECT_TRUE(VOZUVIService_attachDomainRoute(service_->object(), route));
            }
            // A match ends the wait early. A caller that wants to see nothing arrive passes a
            // count it does not expect, so the full limit is waited out and the last count
            // returned.
            if (count == expected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return count;
    }

    std::string bus_;
    QEL_RoutingServiceAdapterPluginExt *adapter_ = nullptr;
    std::unique_ptr<topology_test::ServiceFromXml> service_;
};

TEST_F(LoadedServiceTest, UpdateBracketsHoldDiscoveryBackUntilTheEnd)
{
    VOZUVIDomainRoute *dr1 = domainRoute("dr1");
    VOZUVIDomainRoute *dr2 = domainRoute("dr2");
    ASSERT_NE(dr1, nullptr);
    ASSERT_NE(dr2, nullptr);
    // After the start both are attached, which makes the detached state below the effect of
    // beginning the update.
    ASSERT_TRUE(dr1->attached && dr2->attached);

    ASSERT_TRUE(QEL_RoutingService_begin_update(service_->handle()));
    EXPECT_FALSE(dr1->attached);
    EXPECT_FALSE(dr2->attached);
    EXPECT_FALSE(domainRoute("off")->attached);  // not started: untouched
    // Announced while both domain routes are detached. The stream name "Held" occurs nowhere in
    // the configuration, so it cannot be confused with the streams of the route.
    vozuvi_test::announce_publication(bus_, "Held", "T");
    // Waits the full 200 ms for one stream and must still read zero. The second domain route needs
    // only a short look, since that time has already passed for it too.
    EXPECT_EQ(discovered(dr1, 1, std::chrono::milliseconds(200)), 0);
    EXPECT_EQ(discovered(dr2, 1, std::chrono::milliseconds(10)), 0);

    ASSERT_TRUE(QEL_RoutingService_end_update(service_->handle()));
    EXPECT_TRUE(dr1->attached);
    EXPECT_TRUE(dr2->attached);
    // The announcement made during the update was kept back, not lost: it arrives without being
    // repeated. The 60 seconds are an upper bound, as the wait ends at the first match.
    EXPECT_EQ(discovered(dr1, 1, std::chrono::seconds(60)), 1);
    EXPECT_EQ(discovered(dr2, 1, std::chrono::seconds(60)), 1);
}

TEST_F(LoadedServiceTest, XmlEntityLookupChecksTheKind)
{
    struct Case {
        DDS_Long kind;
        const char *name;
        const char *tag;      // expected element tag, or null for a refusal
        const char *message;  // logged on refusal
    };
    // Names are relative to the service, with "::" between levels, and the empty name is the
    // service itself. The disabled "off::s3::r" is found because the lookup goes by the XML.
    // "dr1::s1" exists but is a session, so asking for it as a domain route is refused, with a
    // different message from an unknown name.
    const Case cases[] = {
        {QEL_ROUTING_SERVICE_ENTITY_KIND_SERVICE, "", "routing_service", nullptr},
        {QEL_ROUTING_SERVICE_ENTITY_KIND_DOMAIN_ROUTE, "dr1", "domain_route", nullptr},
        {QEL_ROUTING_SERVICE_ENTITY_KIND_SESSION, "dr1::s1", "session", nullptr},
        {QEL_ROUTING_SERVICE_ENTITY_KIND_ANY, "off::s3::r", "route", nullptr},
        {QEL_ROUTING_SERVICE_ENTITY_KIND_DOMAIN_ROUTE, "dr1::s1", nullptr,
         "expected entity did not match XML object with name=dr1::s1"},
        {QEL_ROUTING_SERVICE_ENTITY_KIND_ANY, "dr1::none", nullptr, "entity 'dr1::none' not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        QELXMLUTILSObject *element = QEL_RoutingService_lookup_xml_entity(service_->handle(), c.kind, c.name);
        if (c.tag != nullptr) {
            // Asserted because the tag name is read from the element on the next line.
            ASSERT_NE(element, nullptr) << log.dump();
            EXPECT_STREQ(QELXMLUTILSObject_getTagName(element), c.tag);
        } else {
            EXPECT_EQ(element, nullptr);
            EXPECT_TRUE(log.contains(c.message)) << log.dump();
        }
    }
}

TEST_F(LoadedServiceTest, ProcessorLookupFindsTheProcessorOfAnEnabledRoute)
{
    LogCapture log;
    QEL_RoutingServiceProcessor *processor = QEL_RoutingService_lookup_processor(service_->handle(), "dr1::s1::r1");
    ASSERT_NE(processor, nullptr) << log.dump();
    EXPECT_NE(processor->on_route_event, nullptr);
    // The same object the route's processor wrapper holds.
    QELXMLUTILSObject *element = QEL_RoutingService_lookup_xml_entity(service_->handle(), 5, "dr1::s1::r1");
    ASSERT_NE(element, nullptr);
    // The cast is valid only for a route element, since the user data is an untyped pointer.
    auto *route = static_cast<VOZUVICfgFileTopicRoute *>(QELXMLUTILSObject_getUserData(element));
    ASSERT_NE(route->parent.processor, nullptr);
    EXPECT_EQ(static_cast<VOZUVIProcessor *>(route->parent.processor->processor)->processor, processor);
}

TEST_F(LoadedServiceTest, ProcessorLookupRefusesWhatHasNoProcessor)
{
    // Three ways to have no processor, each with its own message: a route in a disabled domain
    // route, an existing entity of another kind, and a name that is not in the configuration.
    const struct {
        const char *name;
        const char *message;
    } cases[] = {
        {"off::s3::r", "Processor not enabled"},
        {"dr1::c1", "the specified entity is not a Processor"},
        {"dr1::nothing", "entity 'dr1::nothing' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(QEL_RoutingService_lookup_processor(service_->handle(), c.name), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
    }
}

// ---- Variables and the list of configurations ------------------------------------------------------------

TEST(ServiceUtilities, VariablesAreExpandedInTheElementAndItsDescendants)
{
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseString(
            "<dds><routing_service name=\"$(SVC)\"><domain_route name=\"dr\">"
            "<participant name=\"p\"><domain_id>$(DOMAIN)</domain_id></participant>"
            "</domain_route></routing_service></dds>",
            "variables");
    ASSERT_NE(document, nullptr);
    QELXMLUTILSObject *root = QELXMLUTILSObject_getRootElement(document);
    QELXMLUTILSObject *service = QELXMLUTILSObject_getFirstChild(root);
    ASSERT_NE(service, nullptr);
    QEL_RoutingServiceProperties environment;
    QEL_RoutingServiceProperties_initialize(&environment);
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&environment, "SVC", "expanded"));
    ASSERT_TRUE(QEL_RoutingServiceProperties_add(&environment, "DOMAIN", "17"));
    {
        // The null environment is refused before the real expansion below, which still finds both
        // variables in place.
        LogCapture log;
        EXPECT_FALSE(QEL_RoutingService_expand_xml_variables(service, nullptr));
        EXPECT_TRUE(log.contains("bad parameter=user_environment"));
    }
    // The call gets the service element, not the document. The name attribute is on that element
    // and the domain id two levels further down, so both an attribute and the text of a descendant
    // are covered.
    ASSERT_TRUE(QEL_RoutingService_expand_xml_variables(service, &environment));
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(service, "name"), "expanded");
    QELXMLUTILSObject *domainId = QELXMLUTILSObject_getFirstChildWithTag(
            QELXMLUTILSObject_getFirstChildWithTag(QELXMLUTILSObject_getFirstChild(service), "participant"), "domain_id");
    ASSERT_NE(domainId, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getText(domainId), "17");
    QEL_RoutingServiceProperties_finalize(&environment);
    // The elements above are part of this document, so it is freed only after the last of them has
    // been read.
    QELXMLUTILSParser_freeDom(document);
}

TEST(ServiceUtilities, ADocumentSeesTheVariablesOfTheDocumentMergedBeforeIt)
{
    QELXMLUTILSObject *earlier = QELXMLUTILSParser_parseString(
            "<dds><configuration_variables><value><element><name>FIRST</name><value>from-earlier</value>"
            "</element></value></configuration_variables></dds>",
            "earlier");
    QELXMLUTILSObject *later = QELXMLUTILSParser_parseString(
            "<dds><configuration_variables><value><element><name>SECOND</name><value>own</value></element>"
            "</value></configuration_variables><routing_service name=\"$(FIRST)-$(SECOND)\"/></dds>",
            "later");
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(later, nullptr);
    QEL_RoutingServiceProperties environment;
    QEL_RoutingServiceProperties_initialize(&environment);
    // The user data of a document links it to the one merged before it; this link is how FIRST
    // becomes visible in the later document.
    QELXMLUTILSObject_setUserData(later, earlier);
    // The environment passed in is empty, so both values come from the documents.
    // "$(FIRST)-$(SECOND)" becomes "from-earlier" and "own" joined by the dash.
    ASSERT_TRUE(QEL_RoutingService_expand_xml_variables(later, &environment));
    QELXMLUTILSObject *service = QELXMLUTILSObject_getFirstChildWithTag(QELXMLUTILSObject_getRootElement(later),
                                                                        "routing_service");
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(service, "name"), "from-earlier-own");
    QEL_RoutingServiceProperties_finalize(&environment);
    // The later document refers to the earlier one through its user data, so it is freed first.
    QELXMLUTILSParser_freeDom(later);
    QELXMLUTILSParser_freeDom(earlier);
}

TEST(ServiceUtilities, AvailableConfigurationsAreListedWithTheirDocumentation)
{
    Property property(nullptr);
    // With the default files skipped, the list comes from the string given here and not from what
    // is installed on the machine.
    property.value.skip_default_files = DDS_BOOLEAN_TRUE;
    property.value.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
    const char *xml = "<dds><routing_service name=\"first\"><annotation><documentation>The first one"
                      "</documentation></annotation></routing_service><qos_library name=\"q\"/>"
                      "<routing_service name=\"second\"/></dds>";
    // The member takes an array of strings; the address of one pointer serves as an array of
    // length one. The property then refers to this local variable.
    property.value.cfg_strings = &xml;
    property.value.cfg_strings_count = 1;
    // The list goes to standard output, so each call is bracketed by a capture. The text is
    // fetched once and kept, because fetching it also ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(QEL_RoutingService_print_available_config(&property.value));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Available configurations:"), std::string::npos) << out;
    // An entry with documentation has a colon after its name and the documentation on an indented
    // line; one without, like "second", has a space instead.
    EXPECT_NE(out.find("- first:("), std::string::npos) << out;
    EXPECT_NE(out.find("\tThe first one"), std::string::npos) << out;
    EXPECT_NE(out.find("- second ("), std::string::npos) << out;
    // The QoS library stands between the two services in the XML but is not a configuration to
    // run, so it must not be listed.
    EXPECT_EQ(out.find("- q"), std::string::npos) << out;

    // Validated against the schema, with no service in the process.
    ASSERT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);
    property.value.enforce_xsd_validation = DDS_BOOLEAN_TRUE;
    const char *valid = "<dds><routing_service name=\"only\"/></dds>";
    property.value.cfg_strings = &valid;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(QEL_RoutingService_print_available_config(&property.value));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("- only ("), std::string::npos);
    EXPECT_EQ(QEL_RoutingService_get_globals_reference_countI(), 0);

    // A document without a service is not a failure: the call returns true and prints a message in
    // place of the list.
    const char *empty = "<dds><qos_library name=\"q\"/></dds>";
    property.value.cfg_strings = &empty;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(QEL_RoutingService_print_available_config(&property.value));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No configurations found"), std::string::npos);
    // The property is declared before the string pointers and so outlives them; clearing it leaves
    // no address of a destroyed local behind.
    property.value.cfg_strings = nullptr;
    property.value.cfg_strings_count = 0;
}

}  // namespace
