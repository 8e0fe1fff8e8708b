// Remote administration of the recording tools: a recorder and a replay service run in this
// process; commands reach them in process (execute_command), over DDS through a requester of the
// routing library's administration client, and through recording_shell in another process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AdminObjects.hpp"
#include "RecordingServiceTypesPlugin.hpp"
#include "ServiceAdmin.hpp"
#include "ServiceCommonPlugin.hpp"
#include "qel/recording/RecordingServiceImpl.hpp"
#include "qel/recording/adapters/StorageAdapter.hpp"
#include "qel/recording/service/Service.hpp"
#include "qel/recording/storage/filesets/OutputFileSetModel.hpp"
#include "recording_fixtures.hpp"
#include "sqlite_test_support.hpp"
#include "late_reply_reader.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testsupport.h"
#include "testsupport/watchdog.hpp"
#include "vozuvi/remoteConfig/admin_client.h"

namespace {

namespace fs = std::filesystem;
namespace admin = QEL::Service::Admin;
using qel::recording::RECORDER;
using qel::recording::REPLAY;
using qel::recording::RecordingServiceImpl;
using qel::recording::ServiceProperty;

// Plain numbers instead of the enum, because some tests also send actions that have no enumerator.
constexpr int CREATE = 0, GET = 1, UPDATE = 2, DELETE = 3;

// Serialises a parameter record to CDR and copies the bytes to uint8_t, the element type that the
// request's octet body takes.
template <typename T>
std::vector<uint8_t> body_of(const T &sample)
{
    std::vector<char> bytes;
    dds::topic::topic_type_support<T>::to_cdr_buffer(bytes, sample, DDS_AUTO_DATA_REPRESENTATION);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Builds a request without an application name. The cast lets numbers outside the enum through,
// which the cases with an unknown action need (7, and 8 upwards in the thread test).
admin::CommandRequest request(int action, const std::string &resource, const std::string &text = "",
                              std::vector<uint8_t> octets = {})
{
    return admin::CommandRequest(1, {}, static_cast<admin::CommandActionKind>(action), resource, text, octets);
}

// The part of a reply that most tests compare. ok is true for OK_RETCODE alone, so other return
// codes all count as failures.
struct Outcome {
    bool ok;
    std::string text;
};

// Sends the command in process on the calling thread and drops the reply's octet body;
// debug_status_of reads that body where it matters.
Outcome run(RecordingServiceImpl &service, const admin::CommandRequest &r)
{
    const admin::CommandReply reply = service.execute_command(r);
    return {reply.retcode() == admin::CommandReplyRetcode::OK_RETCODE, reply.string_body()};
}

// Counts the calls of the shutdown hook.
struct CountingHook : qel::routing::detail::AbstractShutdownHookForwarder {
    // Keeps a reference, so the counter must outlive the hook. The tests declare it ahead of the
    // service for that reason.
    explicit CountingHook(std::atomic<int> &count) : calls(count) {}
    // Only counts and stops nothing, so a test can look at the service after a DELETE. The counter
    // is atomic because the hook may run on a thread other than the test's.
    void shutdown() override { ++calls; }
    std::atomic<int> &calls;
};

// Writes the XML to a file in the temporary directory and points the service at it. The name
// serves as file name and as configuration name, so it must equal the name attribute in the XML:
// "R" for recorder_xml, "Rep" for replay_xml.
ServiceProperty property_for(const testsupport::TempDir &tmp, qel::recording::ApplicationRoleKind role,
                             const std::string &xml, const std::string &name)
{
    ServiceProperty property;
    property.application_role = role;
    property.cfg_name = name;
    property.cfg_file = tmp.write_file(name + ".xml", xml).string();
    // With the default files skipped, the XML written here is the configuration that the test
    // depends on.
    property.skip_default_files = true;
    property.enforce_xsd_validation = false;
    return property;
}

// access_control is raw XML for the inside of the element. When it is empty the whole element is
// left out, so the recorder runs without admission rules.
std::string administration(int domain, const std::string &access_control = "")
{
    return "<administration><domain_id>" + std::to_string(domain) + "</domain_id>" +
           (access_control.empty() ? "" : "<access_control>" + access_control + "</access_control>") +
           "</administration>";
}

// A recorder that stores into the directory "rec" below the temporary directory; the tests rely on
// that fixed name to count files and to open metadata.db. The text in inside goes ahead of the
// storage element and carries the administration, if there is one. The topic name is made unique
// for each call, which keeps the tests apart.
std::string recorder_xml(const testsupport::TempDir &tmp, int data_domain, const std::string &inside)
{
    return "<dds><recording_service name=\"R\">" + inside +
           "<storage><sqlite><fileset><workspace_dir>" + tmp.path().string() +
           "</workspace_dir><execution_dir_expression>rec</execution_dir_expression></fileset></sqlite></storage>"
           "<domain_participant name=\"P\"><domain_id>" + std::to_string(data_domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\"><topic name=\"T\">"
           "<topic_name>" + testsupport::unique_topic_name("Admin") +
           "</topic_name></topic><topic_group name=\"G\"><allow_topic_name_filter>NothingMatches"
           "</allow_topic_name_filter></topic_group></session></recording_service></dds>";
}

// Counts the data files of a recording. metadata.db lies in the same directory but lacks the
// prefix, so it isn't counted. The iterator throws when the directory doesn't exist, so the
// recorder must have started before.
int user_data_files(const fs::path &dir)
{
    int count = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("qel_recorder_default_", 0) == 0 && entry.path().extension() == ".db") ++count;
    }
    return count;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- in process ----------------------------------------------------------------------------------

TEST(RecordingAdministration, RecorderCommandsInProcess)
{
    // Declared ahead of the service so that it is destroyed after it: the recorder's files must
    // stay in place while the recorder runs.
    testsupport::TempDir tmp;
    std::atomic<int> hook_calls{0};
    ServiceProperty property =
        property_for(tmp, RECORDER, recorder_xml(tmp, testsupport::next_domain_id(), ""), "R");
    RecordingServiceImpl service(property, new CountingHook(hook_calls));
    service.start();

    // expected is a part of the reply text, not the whole, so a row can leave out the resource or
    // the prefix of a message.
    struct Case {
        int action;
        const char *resource;
        const char *text;
        bool ok;
        const char *expected;  // part of the reply text
    };
    // One recorder serves all the rows, and none of them is meant to change its state. The row
    // that sends ENABLED as text expects a refusal, although the same state in an octet body
    // starts the service further down.
    const Case cases[] = {
        {UPDATE, "/:flush", "", true, "/:flush: invoked flush operation"},
        {UPDATE, "/recording_services:flush", "", true, "/recording_services:flush: invoked flush operation"},
        {UPDATE, "/recording_services/R:flush", "", true, ": invoked flush operation"},
        {UPDATE, "/recording_services/R", "", false, "on_update_command:!process remote command: no method to invoke"},
        {UPDATE, "/recording_services/R:drain", "", false, "unrecognized service method: drain"},
        {CREATE, "/recording_services", "", false, "on_command:command=CREATE not supported for resource=/recording_services\n"},
        // Requests for another service run nothing (and are no success).
        {UPDATE, "/recording_services/Other:flush", "", false, "another service"},
        {GET, "/routing_services/R1", "", false, "another service"},
        {GET, "/replay_services", "", false, "another service"},
        {UPDATE, "/recording_services/state/x", "paused", false,
         "validate_state_resource_id:!get invalid resource ID. Nothing is allowed after 'state'"},
        {DELETE, "/recording_services/state/x", "", false, "Nothing is allowed after 'state'"},
        {DELETE, "/state", "", false, "command=DELETE not supported"},
        {UPDATE, "/recording_services/R/playback", "", false, "on_commandI:unsupported resource\n"},
        {7, "/recording_services", "", false, "on_command:unknown command action=7\n"},
        {UPDATE, "/recordin_services/R", "", false, "syntax error in top-level resource. Found closest valid resource=recording_services"},
        {UPDATE, "/state", "ENABLED", false, "get_state_from_request_body:"},
        {UPDATE, "/recording_services/R/storage", "", false, "on_storage_command:!process remote command: Resource identifier 'storage' has no associated commands"},
        {UPDATE, "/recording_services/R/storage/csv:rollover", "", false, "Unrecognized storage name: csv"},
        {UPDATE, "/recording_services/R/storage/sqlite", "", false, "no method to invoke"},
        {UPDATE, "/recording_services/R/storage/sqlite:compact", "", false, "unrecognized SQLite plugin command method: compact"},
        {UPDATE, "/recording_services/R/storage/sqlite:tag_timestamp", "", false, "deserialize tag arguments from cdr buffer"},
        {GET, "/recording_services/R/storage/sqlite", "", false, "command=GET not supported"},
    };
    for (const Case &c : cases) {
        // The return code and the text are checked separately, so a row fails when the right
        // message comes with the wrong code.
        const Outcome out = run(service, request(c.action, c.resource, c.text));
        EXPECT_EQ(out.ok, c.ok) << c.resource << ": " << out.text;
        EXPECT_TRUE(contains(out.text, c.expected)) << c.resource << ": " << out.text;
    }
    // Here a further segment follows the method "b", so the identifier can't be split. The text is
    // compared whole, with its newline.
    const Outcome malformed = run(service, request(GET, "/recording_services/R/a:b/c"));
    EXPECT_FALSE(malformed.ok);
    EXPECT_EQ(malformed.text, "parse:malformed resource identifier '/recording_services/R/a:b/c'\n");

    // Pause by text in any case, resume; a state in the octet body.
    qel::recording::service::Service &object = service.service();
    // The mixed case shows that the state name is compared without regard to case. The flag on the
    // service object confirms that the recorder really paused and didn't just answer so.
    EXPECT_TRUE(run(service, request(UPDATE, "/recording_services/R/state", "pAuSeD")).ok);
    EXPECT_TRUE(object.paused);
    const Outcome resumed = run(service, request(UPDATE, "/state", "RUNNING"));
    EXPECT_EQ(resumed.text, "/state: ran resume operation");
    EXPECT_FALSE(object.paused);
    // The string body is empty here, so the state has to come from the octets. STOPPED stops the
    // routing engine below the service, while the service object goes on taking commands.
    EXPECT_TRUE(run(service, request(UPDATE, "/recording_services/state", "", body_of(QEL::Service::EntityState(QEL::Service::EntityStateKind::STOPPED)))).ok);
    EXPECT_FALSE(QEL_RoutingService_is_started(object.vozuvi->native()));
    // ENABLED runs the same start operation that brings the stopped engine back, as the reply text
    // shows.
    const Outcome enabled = run(service, request(UPDATE, "/recording_services/state", "",
                                                 body_of(QEL::Service::EntityState(QEL::Service::EntityStateKind::ENABLED))));
    EXPECT_EQ(enabled.text, "/recording_services/state: ran start operation");
    EXPECT_TRUE(QEL_RoutingService_is_started(object.vozuvi->native()));
    // Three bytes are fewer than the four of a CDR encapsulation header, so nothing can be read
    // from them.
    EXPECT_FALSE(run(service, request(UPDATE, "/state", "", {1, 2, 3})).ok);  // not an EntityState

    // Two rollovers give two new files.
    const fs::path rec = tmp.path() / "rec";
    // The stop and start above must have left a single data file. This is an ASSERT because the
    // count of 3 below builds on it: 1 + 2 rollovers.
    ASSERT_EQ(user_data_files(rec), 1);
    for (int i = 0; i < 2; ++i) {
        const Outcome rolled = run(service, request(UPDATE, "/recording_services/R/storage/sqlite:rollover"));
        EXPECT_EQ(rolled.text, "/recording_services/R/storage/sqlite:rollover: invoked rollover operation");
    }
    EXPECT_EQ(user_data_files(rec), 3);

    // Tags: the call's time plus the offset (single precision, truncated toward zero).
    const auto now_ms = [] {
        // The system clock, because the stored tag times are compared with wall-clock milliseconds
        // since the epoch.
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct TagCase {
        const char *name;
        float offset;
        int64_t shift_ms;
    };
    // An offset of -1.5 s shifts the stored time by -1500 ms. 0.0004 s is 0.4 ms, which truncates
    // to 0, so that tag must lie at the time of the call.
    for (const TagCase &t : {TagCase{"early", -1.5f, -1500}, TagCase{"tiny", 0.0004f, 0}}) {
        const int64_t before = now_ms();
        const Outcome tagged = run(service, request(UPDATE, "/recording_services/R/storage/sqlite:tag_timestamp", "",
                                                    body_of(QEL::RecordingService::DataTagParams(t.offset, t.name, "d"))));
        const int64_t after = now_ms();
        ASSERT_TRUE(tagged.ok) << tagged.text;
        // Reads the tag from the recording's metadata database while the recorder is running, so
        // the row must be visible there once the command has been answered.
        const std::vector<std::string> rows =
            sqlite_cli(rec / "metadata.db",
                       std::string("SELECT timestamp_ms FROM SymbolicTimestamps WHERE tag_name = '") + t.name + "'");
        ASSERT_EQ(rows.size(), 1u) << t.name;
        const int64_t stored = std::stoll(rows[0]);
        // The stored time must lie between the clock readings before and after the call, each
        // moved by the offset. The lower bound gives away one millisecond for truncation.
        EXPECT_GE(stored, before + t.shift_ms - 1) << t.name;
        EXPECT_LE(stored, after + t.shift_ms) << t.name;
    }
    // Offsets that are no time: refused before anything is stored.
    for (const float offset : {std::numeric_limits<float>::infinity(), std::nanf(""), -1e30f}) {
        const Outcome refused = run(service, request(UPDATE, "/recording_services/R/storage/sqlite:tag_timestamp", "",
                                                     body_of(QEL::RecordingService::DataTagParams(offset, "bad", ""))));
        EXPECT_FALSE(refused.ok) << offset;
    }
    // The refusal alone wouldn't show that the table was left untouched, so the rows with the
    // refused name are counted as well.
    EXPECT_EQ(sqlite_cli(rec / "metadata.db", "SELECT count(*) FROM SymbolicTimestamps WHERE tag_name = 'bad'"),
              std::vector<std::string>{"0"});
    // A tag name over its bound of 256 is a damaged body.
    std::vector<uint8_t> long_tag = body_of(QEL::RecordingService::DataTagParams(0, "x", ""));
    {
        QEL::RecordingService::DataTagParams params(0, std::string(300, 't'), "");
        // Written by hand: the class refuses to serialise it. The string member follows the float.
        std::vector<uint8_t> bytes = {0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0};
        // A CDR string length includes the terminating NUL: 300 characters + 1 = 301.
        const uint32_t length = 301;
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t *>(&length), reinterpret_cast<const uint8_t *>(&length) + 4);
        bytes.insert(bytes.end(), 300, 't');
        // With the NUL the buffer has 8 + 4 + 300 + 1 = 313 bytes. The loop fills it to 316,
        // because the length of the next string has to start on a multiple of four.
        bytes.push_back(0);
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        // An empty string still has length 1 for its NUL. The four zero bytes that follow are that
        // NUL and its padding.
        const uint32_t empty = 1;
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t *>(&empty), reinterpret_cast<const uint8_t *>(&empty) + 4);
        bytes.insert(bytes.end(), {0, 0, 0, 0});
        long_tag = bytes;
    }
    // The bound has to be enforced while the body is read, so the reply is the one for a damaged
    // body and not one about the tag.
    const Outcome too_long = run(service, request(UPDATE, "/recording_services/R/storage/sqlite:tag_timestamp", "", long_tag));
    EXPECT_FALSE(too_long.ok);
    EXPECT_TRUE(contains(too_long.text, "deserialize tag arguments from cdr buffer")) << too_long.text;

    // DELETE on the service runs the shutdown hook.
    EXPECT_EQ(run(service, request(DELETE, "/")).text, "/: ran shutdown operation");
    // Exactly one call: none of the refused DELETE commands in the table may have reached the
    // hook.
    EXPECT_EQ(hook_calls.load(), 1);
}

// The reply's text buffer holds the text and its NUL within the 32-bit length of the wire: a
// length that leaves no room for the NUL is refused before anything is written.
TEST(RecordingAdministration, ReplyTextWithoutRoomForItsNulIsRefused)
{
    qel::recording::admin::BodyManagedReply reply;
    // INT32_MAX is the first length to be refused: with the NUL it needs 2147483648 bytes, one
    // more than a signed 32-bit length can hold. The lengths are 64-bit so that the second value
    // doesn't overflow in the test itself.
    for (const int64_t length : {int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{-1}}) {
        const std::string failure = testsupport::failure_of([&] { reply.string_body(length); });
        EXPECT_TRUE(contains(failure, "string_body")) << length << ": " << failure;
        // A refused length leaves the text empty, so the reply is still usable, as the lines after
        // the loop show.
        EXPECT_STREQ(reply.text(), "") << length;
    }
    // Returns room for five characters for the caller to fill. The test copies no NUL, so the
    // comparison below holds only if string_body has set one after them.
    char *text = reply.string_body(5);
    std::memcpy(text, "hello", 5);
    EXPECT_STREQ(reply.text(), "hello");
    // A shorter text must replace the longer one completely, without leaving a rest of "hello".
    reply.set_text("");
    EXPECT_STREQ(reply.text(), "");
}

// Each flush merges a route update into the engine's configuration (the flush count of the
// resource it came through); the service still stops and starts afterwards, whatever the order.
TEST(RecordingAdministration, ServiceRestartsAfterFlushes)
{
    // The count belongs to the resource, so it isn't steadily rising over a sequence. In the first
    // order it falls from 2 back to 1, and in the second the value 1 comes twice in a row.
    const std::vector<std::vector<const char *>> orders = {
        {"/recording_services/R:flush", "/recording_services/R:flush", "/:flush"},  // counts 1, 2, 1
        {"/:flush", "/recording_services/R:flush", "/recording_services/R:flush"},  // counts 1, 1, 2
    };
    for (const auto &order : orders) {
        // A new recorder for each order, so that the flush counts begin again and the first order
        // can't influence the second.
        testsupport::TempDir tmp;
        ServiceProperty property =
            property_for(tmp, RECORDER, recorder_xml(tmp, testsupport::next_domain_id(), ""), "R");
        RecordingServiceImpl service(property);
        service.start();
        const std::string label = std::string(order[0]) + " first";
        for (const char *resource : order) {
            const Outcome flushed = run(service, request(UPDATE, resource));
            EXPECT_TRUE(flushed.ok) << label << ": " << resource << ": " << flushed.text;
        }
        // Stop and start are what the merged updates could upset: the start has to work with the
        // configuration that the flushes left behind.
        const Outcome stopped = run(service, request(UPDATE, "/recording_services/R/state", "STOPPED"));
        EXPECT_TRUE(stopped.ok) << label << ": " << stopped.text;
        const Outcome started = run(service, request(UPDATE, "/recording_services/R/state", "STARTED"));
        EXPECT_TRUE(started.ok) << label << ": " << started.text;
        // Asks the engine itself, since the reply only says that the command was carried out.
        EXPECT_TRUE(QEL_RoutingService_is_started(service.service().vozuvi->native())) << label;
    }
}

// Four threads send commands in process while the front end serves the same kind of command:
// every reply is the reply of its own request.
TEST(RecordingAdministration, ConcurrentLocalCommandsGetTheirOwnReplies)
{
    testsupport::TempDir tmp;
    ServiceProperty property = property_for(tmp, RECORDER, recorder_xml(tmp, testsupport::next_domain_id(), ""), "R");
    RecordingServiceImpl service(property);
    service.start();
    // The threads just count, and the one assertion is made on the test's thread after the join.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Gives each request a number of its own: thread 0 uses 8 to 207, thread 1 1008 to
                // 1207, and so on up to 3207. The refusal repeats the number, so a reply that went
                // to the wrong caller shows up. The numbers start above the known actions, so
                // nothing is carried out.
                const int action = 8 + t * 1000 + i;
                const Outcome out = run(service, request(action, "/recording_services"));
                if (out.text != "on_command:unknown command action=" + std::to_string(action) + "\n") ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- over DDS ------------------------------------------------------------------------------------

// A requester of the routing library's administration client.
class Requester {
public:
    // Creation may fail and leave a null pointer. matched() reports that as false and the
    // destructor passes over it, but send() and take() use the pointer unchecked.
    Requester(int domain, const char *participant_name = nullptr)
        : requester_(QEL_RoutingServiceAdminSupport_create_requester_w_params(domain, 10, participant_name, nullptr,
                                                                              nullptr))
    {
    }
    ~Requester()
    {
        if (requester_ != nullptr) QEL_RoutingServiceAdminSupport_delete_requester(requester_);
    }
    // Waits up to 60 seconds for a replier. Tests that expect an answer assert this before they
    // send, so that a failed discovery isn't mistaken for a refused command.
    bool matched()
    {
        return requester_ != nullptr &&
               testsupport::wait_until([&] { return QEL_RoutingServiceAdminRequester_has_matching_replier(requester_); }, 60000);
    }
    // Sends one command and returns its identity, the key with which reply() and take() find the
    // answer to this very request. Several requests can be open at once and be asked for in any
    // order.
    DDS_SampleIdentity_t send(int action, const std::string &resource, const std::string &text = "",
                              const std::vector<uint8_t> &octets = {}, const char *application = nullptr)
    {
        QEL_Service_Admin_CommandRequest r;
        // The request is a plain C struct that borrows the caller's strings. It is never
        // finalized, because that would release memory it doesn't own.
        std::memset(&r, 0, sizeof r);
        r.instance_id = 1;
        r.application_name = const_cast<char *>(application);
        // Copies the bytes instead of assigning, so that a number without an enumerator can be put
        // into the field.
        std::memcpy(&r.action, &action, sizeof action);
        r.resource_identifier = const_cast<char *>(resource.c_str());
        r.string_body = const_cast<char *>(text.c_str());
        DDS_OctetSeq_initialize(&r.octet_body);
        // The loan needs memory that isn't const, hence the copy. It must live until the loan is
        // returned below.
        std::vector<uint8_t> copy = octets;
        if (!copy.empty()) {
            DDS_OctetSeq_loan_contiguous(&r.octet_body, copy.data(), static_cast<DDS_Long>(copy.size()),
                                         static_cast<DDS_Long>(copy.size()));
        }
        DDS_SampleIdentity_t identity;
        // EXPECT and not ASSERT, because gtest's ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_EQ(QEL_RoutingServiceAdminRequester_send_request(requester_, &r, &identity), DDS_RETCODE_OK);
        if (!copy.empty()) DDS_OctetSeq_unloan(&r.octet_body);
        return identity;
    }
    // The reply to that request, waited for; nullopt when none came.
    std::optional<Outcome> reply(const DDS_SampleIdentity_t &identity, int ms = 60000)
    {
        std::optional<Outcome> result;
        // Asks again and again through take() until the reply is there or the time is up. The
        // reply is removed by the taking, so a second call for the same identity would find
        // nothing.
        testsupport::wait_until(
            [&] {
                result = take(identity);
                return result.has_value();
            },
            ms);
        return result;
    }
    // The reply to that request if it is there now.
    std::optional<Outcome> take(const DDS_SampleIdentity_t &identity)
    {
        // Initialize and finalize must come in pairs, since the taken reply owns its text and
        // octets. The result holds its own copy of the text, which stays valid after the finalize.
        QEL_Service_Admin_CommandReply r;
        QEL_Service_Admin_CommandReply_initialize(&r);
        std::optional<Outcome> result;
        // Asks only for the reply that belongs to this identity; replies to other requests stay
        // for their own callers. A return code other than OK gives nullopt, and a null text
        // becomes an empty one.
        if (QEL_RoutingServiceAdminRequester_take_reply_for_related_request(requester_, &r, nullptr, &identity) ==
            DDS_RETCODE_OK) {
            result = Outcome{r.retcode == QEL_Service_Admin_OK_RETCODE, r.string_body != nullptr ? r.string_body : ""};
        }
        QEL_Service_Admin_CommandReply_finalize(&r);
        return result;
    }

private:
    QEL_RoutingServiceAdminRequester *requester_;
};

TEST(RecordingAdministration, RecorderOverDds)
{
    testsupport::TempDir tmp;
    // The administration gets a domain of its own here, apart from the data domain that is drawn
    // for the recorder below.
    const int domain = testsupport::next_domain_id();
    std::atomic<int> hook_calls{0};
    ServiceProperty property =
        property_for(tmp, RECORDER, recorder_xml(tmp, testsupport::next_domain_id(), administration(domain)), "R");
    RecordingServiceImpl service(property, new CountingHook(hook_calls));
    service.start();
    Requester requester(domain);
    ASSERT_TRUE(requester.matched());

    // Requests for others get no reply, and the next request still gets its own: the replies of
    // one replier come in order, so a reply to the earlier requests would be there already.
    const DDS_SampleIdentity_t other_name = requester.send(UPDATE, "/recording_services/Other:flush");
    const DDS_SampleIdentity_t routing = requester.send(GET, "/routing_services/R1");
    // The resource is one that the recorder serves; it is the application name that addresses
    // somebody else. The next request has the same resource without a name and is answered.
    const DDS_SampleIdentity_t other_application =
        requester.send(UPDATE, "/recording_services:flush", "", {}, "another application");
    const DDS_SampleIdentity_t flush = requester.send(UPDATE, "/recording_services:flush");
    const auto flushed = requester.reply(flush);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->text, "/recording_services:flush: invoked flush operation");
    EXPECT_FALSE(requester.take(other_name).has_value());
    EXPECT_FALSE(requester.take(routing).has_value());
    EXPECT_FALSE(requester.take(other_application).has_value());

    // State: text "paused", then the octet ENABLED after a stop.
    auto paused = requester.reply(requester.send(UPDATE, "/recording_services/R/state", "Paused"));
    ASSERT_TRUE(paused.has_value());
    EXPECT_TRUE(paused->ok) << paused->text;
    EXPECT_TRUE(service.service().paused);
    // A refusal is a reply as well, in contrast to the requests for others above, which get none.
    auto error = requester.reply(requester.send(UPDATE, "/recording_services/state/x", "running"));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->ok);
    EXPECT_TRUE(contains(error->text, "Nothing is allowed after 'state'")) << error->text;
    // The stop ends the routing engine but not the administration: the next command has to reach
    // the recorder in this stopped state in order to start it again.
    ASSERT_TRUE(requester.reply(requester.send(UPDATE, "/state", "stopped")).has_value());
    EXPECT_FALSE(QEL_RoutingService_is_started(service.service().vozuvi->native()));
    const auto started = requester.reply(requester.send(
        UPDATE, "/state", "", body_of(QEL::Service::EntityState(QEL::Service::EntityStateKind::ENABLED))));
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->ok) << started->text;
    EXPECT_TRUE(QEL_RoutingService_is_started(service.service().vozuvi->native()));

    // Damaged bodies get the error reply of their own request.
    const auto damaged = requester.reply(
        requester.send(UPDATE, "/recording_services/R/storage/sqlite:tag_timestamp", "", {0, 1, 0, 0, 9}));
    ASSERT_TRUE(damaged.has_value());
    EXPECT_TRUE(contains(damaged->text, "deserialize tag arguments from cdr buffer")) << damaged->text;

    // The hook count is read as soon as the reply is in, so the hook has to run before the reply
    // goes out.
    const auto shutdown = requester.reply(requester.send(DELETE, "/recording_services/R"));
    ASSERT_TRUE(shutdown.has_value());
    EXPECT_TRUE(shutdown->ok) << shutdown->text;
    EXPECT_EQ(hook_calls.load(), 1);
}

// Administration switched off (an administration element disabled, or none at all): no
// replier exists on the domain, and a request gets no reply; the recorder is left as it was.
// The same request reaches a recorder whose administration is on. The administration shares the
// recorder's data domain, as it often does: the requester's endpoints, made in this process, are
// announced to the recorder's discovery while the recorder makes its discovery routes.
TEST(RecordingAdministration, AdministrationOffGivesNoReply)
{
    // The '@' marks where the administration domain goes, since the number isn't known until the
    // case runs. The case without an element has no mark and is left unchanged.
    const struct {
        const char *name;
        std::string inside;  // administration element (or none) on the administration domain
        bool replies;
    } cases[] = {
        {"disabled element", "<administration><enabled>false</enabled><domain_id>@</domain_id></administration>", false},
        {"no element", "", false},
        {"enabled", "<administration><domain_id>@</domain_id></administration>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends a case that hangs. It is declared ahead of the service, so it also covers the
        // service's shutdown at the end of the loop body.
        testsupport::Watchdog dog(c.name, std::chrono::seconds(100));
        testsupport::TempDir tmp;
        const int domain = testsupport::next_domain_id();
        std::string inside = c.inside;
        if (const auto at = inside.find('@'); at != std::string::npos) inside.replace(at, 1, std::to_string(domain));
        // The same domain is passed for the data and for the administration on purpose; see the
        // note on discovery above.
        ServiceProperty property =
                property_for(tmp, RECORDER, recorder_xml(tmp, domain, inside), "R");
        RecordingServiceImpl service(property);
        service.start();
        Requester requester(domain);
        // With the administration off there is no replier to match, and waiting for one would take
        // the full 60 seconds. The request is sent regardless.
        if (c.replies) {
            ASSERT_TRUE(requester.matched());
        }
        const DDS_SampleIdentity_t pause = requester.send(UPDATE, "/recording_services/R/state", "paused");
        // That a reply is missing can be shown only by waiting for it, so those cases wait 3
        // seconds, while the answered case may take up to 60 on a slow machine.
        const auto reply = requester.reply(pause, c.replies ? 60000 : 3000);
        EXPECT_EQ(reply.has_value(), c.replies);
        // The paused flag shows whether the command was carried out, not merely whether it was
        // answered.
        EXPECT_EQ(service.service().paused.load(), c.replies);
    }
}

// The routing administration's admission rules, carried by the tool's XML.
TEST(RecordingAdministration, AdmissionFromAccessControl)
{
    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    // Three rules at once: reading commands only, at most 200 bytes to a request, and requesters
    // whose participant name begins with "ops".
    const std::string control = "<read_only>true</read_only><max_request_size>200</max_request_size>"
                                "<allowed_requesters><element>ops*</element></allowed_requesters>";
    ServiceProperty property = property_for(
        tmp, RECORDER, recorder_xml(tmp, testsupport::next_domain_id(), administration(domain, control)), "R");
    RecordingServiceImpl service(property);
    service.start();
    // "ops console" fits the pattern ops* and "intruder" doesn't. Both are expected to match the
    // replier, so the difference must come from the admission of their requests and not from
    // discovery.
    Requester ops(domain, "ops console");
    Requester intruder(domain, "intruder");
    ASSERT_TRUE(ops.matched());
    ASSERT_TRUE(intruder.matched());

    // Sent first and checked last: the recorder has served several later commands by then, so
    // there was time enough for a wrong reaction.
    const DDS_SampleIdentity_t refused = intruder.send(UPDATE, "/recording_services/R/state", "paused");
    // Reading commands pass read_only (this one is refused by the storage itself).
    const auto get = ops.reply(ops.send(GET, "/recording_services/R/storage/sqlite"));
    ASSERT_TRUE(get.has_value());
    EXPECT_TRUE(contains(get->text, "command=GET not supported")) << get->text;
    // The rollover works in the test without access control, so the refusal here is due to
    // read_only.
    const auto rollover = ops.reply(ops.send(UPDATE, "/recording_services/R/storage/sqlite:rollover"));
    ASSERT_TRUE(rollover.has_value());
    EXPECT_FALSE(rollover->ok);
    EXPECT_EQ(rollover->text, "administration is read-only");
    // This command breaks two rules, as it is an update and its text of 300 characters exceeds the
    // 200 allowed. The reply names the size, so the size is checked before read_only.
    const auto large = ops.reply(ops.send(UPDATE, "/recording_services/R:flush", std::string(300, 'x')));
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->text, "request too large");
    // A request of another service is still not answered, read-only or not.
    const DDS_SampleIdentity_t other = ops.send(UPDATE, "/routing_services/R1:flush");
    // The answered command serves as a barrier: replies come in order, so one to the request
    // before it would have arrived by now and take() needn't wait.
    ASSERT_TRUE(ops.reply(ops.send(GET, "/recording_services/R/storage/sqlite")).has_value());
    EXPECT_FALSE(ops.take(other).has_value());
    // The intruder's request changed nothing and got no reply.
    EXPECT_FALSE(intruder.reply(refused, 2000).has_value());
    EXPECT_FALSE(service.service().paused);
    // Still the one file the recorder started with: the refused rollover has made no second one.
    EXPECT_EQ(user_data_files(tmp.path() / "rec"), 1);
}

// A shell outside the allow-list waits for a reply that never comes (exit 3): the recorder, at
// the launcher's default verbosity (errors only), says why in one line per refused requester,
// however many requests it sends. The same shell named as the allow-list wants is answered.
TEST(RecordingAdministration, ARefusedShellLeavesOneLineAtTheDefaultVerbosity)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The verbosity belongs to a logger shared by the whole process, so the old value is kept and
    // put back for the tests that follow.
    const DDS_UnsignedLong before = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, 3);
    // A destructor does the restoring because a failed ASSERT leaves the test early.
    struct Restore {
        VESK_Config_Logger *logger;
        DDS_UnsignedLong verbosity;
        ~Restore() { VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, verbosity); }
    } restore{logger, before};
    // Set up before the service starts and destroyed after it, so no line of the recorder escapes
    // the counts below.
    testsupport::LogCapture log;

    testsupport::TempDir tmp;
    const int domain = testsupport::next_domain_id();
    ServiceProperty property = property_for(
        tmp, RECORDER,
        recorder_xml(tmp, testsupport::next_domain_id(),
                     administration(domain, "<allowed_requesters><element>ops*</element></allowed_requesters>")),
        "R");
    RecordingServiceImpl service(property);
    service.start();
    // Runs recording_shell as a child process and returns its exit status with its output, stderr
    // included. Reading ends at the first empty line, so output after a blank line would be
    // missed.
    const auto shell = [&](const std::string &arguments) {
        std::string out;
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " + std::to_string(domain) +
                                        " " + arguments + " 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    // A requester of this process asks twice: one line.
    Requester intruder(domain, "intruder");
    ASSERT_TRUE(intruder.matched());
    const DDS_SampleIdentity_t first = intruder.send(UPDATE, "/recording_services/R:flush");
    // The second request comes from the same requester, so it must not add a line: the count at
    // the end expects one for both.
    const DDS_SampleIdentity_t second = intruder.send(UPDATE, "/recording_services/R:flush");
    // The line is written on the recorder's side at some time after the send, so the test waits
    // for it before it looks for replies.
    ASSERT_TRUE(testsupport::wait_until([&] { return log.count_containing("participant=\"intruder\"") >= 1; }));
    EXPECT_FALSE(intruder.reply(first, 1000).has_value());
    EXPECT_FALSE(intruder.reply(second, 1000).has_value());
    // The shell with its default participant name: no reply, and one line more.
    const auto refused = shell("-timeout 15 update /recording_services/R:flush");
    EXPECT_EQ(refused.first, 3) << refused.second;
    EXPECT_TRUE(contains(refused.second, "no reply in time")) << refused.second;
    const auto answered = shell("-timeout 60 -participantName ops_shell update /recording_services/R:flush");
    EXPECT_EQ(answered.first, 0) << answered.second;
    EXPECT_TRUE(contains(answered.second, "invoked flush operation")) << answered.second;
    // Two lines for three refused requests: one for "intruder", which asked twice, and one for the
    // shell under its default name.
    EXPECT_EQ(log.count_containing("not in allowed_requesters"), 2u);
    EXPECT_EQ(log.count_containing("participant=\"intruder\""), 1u);
    // The default participant name ends in "Shell", so the search covers that ending with the
    // closing quote and the field after it, and doesn't depend on the rest of the name.
    EXPECT_EQ(log.count_containing("Shell\" guid_prefix="), 1u);
    EXPECT_EQ(log.count_containing("ops_shell"), 0u);
}

// The example recorder administered beside requesters whose reply reader never matches, each
// program in its own process: a shell whose reply topic nobody answers on, one killed with
// SIGKILL once its request was taken, and a requester of this process without a reply reader
// yet. recording_shell is answered while the last one's reply is still held: that requester
// reads it once it makes its reader afterwards.
TEST(RecordingAdministration, AnsweredBesideRequestersWhoseReplyReaderNeverMatches)
{
    testsupport::TempDir tmp;
    const int admin = testsupport::next_domain_id();
    const std::string domain = std::to_string(admin);
    // The configuration is the example itself, changed in one place: the workspace directory is
    // turned from the current directory to the temporary one.
    std::ifstream in(RECORDING_ADMIN_EXAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = std::regex_replace(text.str(), std::regex("<workspace_dir>\\.</workspace_dir>"),
                                               "<workspace_dir>" + tmp.path().string() + "</workspace_dir>");
    // Checks that the replacement found its target. If the example were written differently, the
    // recorder would otherwise record into the current directory.
    ASSERT_NE(xml.find(tmp.path().string()), std::string::npos);
    const std::string file = tmp.write_file("record_admin.xml", xml).string();
    // The domains are handed to the example as variables on the command line. The output goes to a
    // file, which taken() searches later on.
    testsupport::ServiceProcess service({RECORDING_SERVICE_PATH, "record", "-cfgFile", file, "-cfgName", "Record",
                                         "-DADMIN_DOMAIN_ID=" + domain,
                                         "-DDOMAIN_ID=" + std::to_string(testsupport::next_domain_id()), "-verbosity",
                                         "5"},
                                        tmp.file("service.txt").string());
    ASSERT_TRUE(service.started());
    // The recorder writes this line as it takes a command, before it replies.
    auto taken = [&](const std::string &resource) {
        return testsupport::wait_until(
            [&] { return service.output().find("resource_id=" + resource + "\n") != std::string::npos; });
    };
    // Starts a shell that sends to the recorder's request topic but listens on a reply topic
    // nobody writes to. Its timeout of 120 seconds keeps it waiting while the test goes on. The
    // process belongs to the returned pointer, so the caller has to hold on to it.
    auto stuckShell = [&](const std::string &resource, const std::string &output) {
        return std::make_unique<testsupport::ServiceProcess>(
            std::vector<std::string>{ROUTING_SHELL_PATH, "-domainId", domain, "-participantName", "ops stuck",
                                     "-timeout", "120", "-requestTopic", shelltest::LateReplyReader::kRequestTopic,
                                     "-replyTopic", testsupport::unique_topic_name("nobody_answers"), "update",
                                     resource},
            tmp.file(output).string());
    };
    // Sends a flush through recording_shell and returns its exit status and output. A failure
    // after the stuck requesters have been added means that they hold up the recorder.
    const auto flush = [&] {
        std::string out;
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " + domain +
                                        " -participantName ops_shell -timeout 60"
                                        " update /recording_services/Record:flush 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    // A first round before there are any stuck requesters, so that a recorder that doesn't answer
    // at all is noticed here.
    auto first = flush();
    ASSERT_EQ(first.first, 0) << first.second;

    const std::string rollover = "/recording_services/Record/storage/sqlite:rollover";
    // Kept until the end of the test, so this requester is still waiting when the last flush is
    // sent.
    auto neverMatched = stuckShell(rollover, "never.txt");
    ASSERT_TRUE(taken(rollover)) << service.output();
    const std::string state = "/recording_services/Record/state";
    auto killed = stuckShell(state, "killed.txt");
    ASSERT_TRUE(taken(state)) << service.output();
    // Killed only after the recorder has taken the command, so that a reply is due to a requester
    // that has gone. SIGKILL gives the process no chance to take down its DDS entities.
    kill(killed->pid(), SIGKILL);
    killed->wait(60);
    // This requester has no reply reader yet. Its request must be taken before the flush is sent,
    // otherwise no reply would be held at that moment.
    shelltest::LateReplyReader late(admin, "ops late");
    ASSERT_TRUE(late.matched());
    const std::string storage = "/recording_services/Record/storage/sqlite";
    ASSERT_TRUE(late.send(QEL_Service_Admin_GET_ACTION, storage));
    ASSERT_TRUE(taken(storage)) << service.output();

    // The order matters here: the flush must be answered before the late reader exists, since
    // opening it first would release the held reply and prove nothing.
    const auto answered = flush();
    EXPECT_EQ(answered.first, 0) << answered.second;
    EXPECT_TRUE(contains(answered.second, "invoked flush operation")) << answered.second;
    ASSERT_TRUE(late.open_reply_reader());
    // The held reply has to survive the flush in between and arrive once the reader has been
    // opened.
    EXPECT_TRUE(late.reply_text(30000).has_value()) << service.output();
}

// ---- replay ----------------------------------------------------------------------------------------

// A recording of the storage writer: samples received at 1000-1002 s and 2000-2002 s, with the
// tag "middle" at 1500 s.
void make_recording(const fs::path &workspace)
{
    using namespace recording_fixtures;
    {
        // The inner block ends the writers before the database is opened below. Within it the
        // order of declaration counts: the stream writer goes first, then the storage writer, then
        // the model that both write through.
        qel::recording::config::SqliteOutputFileSetProperty settings;
        settings.workspace_dir = workspace.string();
        // replay_xml looks for the recording in the same "rec", so the two have to be changed
        // together.
        settings.execution_dir_expression = "rec";
        qel::recording::storage::filesets::OutputFileSetModel model(settings, {});
        SQLiteStorageWriter writer(qel::recording::storage::EStorageFormat::XCDR_AUTO(), model.guard(), model, {});
        TypeCodePtr tc(column_fixtures::make_reading_type());
        qel::routing::StreamInfo info("Square", "Rec::Reading");
        // Only the raw pointer is handed over; tc keeps the type and must outlive info and the
        // writer's use of it.
        info.type_info().type_representation = tc.get();
        StreamWriterPtr squares(writer.create_stream_writer(info, {{"qel.recording_service.domain_id", "0"}}), {&writer});
        // Two groups of three samples, almost 1000 s apart. The tests jump into the gap between
        // them, where the replay has long to go to the next sample.
        const Batch first(tc.get(), 3, 1000);
        squares->store(first.samples, first.info_pointers);
        const Batch second(tc.get(), 3, 2000);
        squares->store(second.samples, second.info_pointers);
    }
    // The tag is written by hand, with its time in milliseconds: 1500000 is 1500 s. An ASSERT that
    // fails here ends only this function, and the calling test goes on.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((workspace / "rec" / "metadata.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO SymbolicTimestamps VALUES('middle', 1500000, 'the middle')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A replay of the recording that make_recording leaves below the workspace. The topic filter lets
// all topics through, and inside carries the administration element when a test needs one.
std::string replay_xml(const fs::path &workspace, int data_domain, const std::string &inside)
{
    return "<dds><replay_service name=\"Rep\">" + inside + "<storage><sqlite><database_dir>" +
           (workspace / "rec").string() +
           "</database_dir></sqlite></storage><domain_participant name=\"P\"><domain_id>" + std::to_string(data_domain) +
           "</domain_id></domain_participant><session name=\"S\" default_participant_ref=\"P\"><topic_group name=\"G\">"
           "<allow_topic_name_filter>*</allow_topic_name_filter></topic_group></session></replay_service></dds>";
}

// The input connection may not be there yet when start() returns, so this waits up to 60 seconds
// and gives null if it doesn't appear. The pointer belongs to the service and is good only until
// the replay is stopped.
qel::recording::adapters::StorageAdapterInputConnection *input_of(RecordingServiceImpl &service)
{
    qel::recording::adapters::StorageAdapterInputConnection *input = nullptr;
    testsupport::wait_until([&] { return (input = service.service().storage_adapter->input_connection()) != nullptr; },
                            60000);
    return input;
}

// Asks for the replay state and reads it from the reply's octet body, which run() would drop. The
// text is checked too, so that a refusal is reported with its reason.
QEL::RecordingService::TimerState debug_status_of(RecordingServiceImpl &service)
{
    const admin::CommandReply reply = service.execute_command(request(GET, "/replay_services/Rep/playback/state"));
    EXPECT_TRUE(reply.string_body().find(": ran get operation") != std::string::npos) << reply.string_body();
    QEL::RecordingService::DebugStatus status;
    std::vector<char> bytes(reply.octet_body().begin(), reply.octet_body().end());
    dds::topic::topic_type_support<QEL::RecordingService::DebugStatus>::from_cdr_buffer(status, bytes);
    return status.status();
}

// Nanoseconds in a second. The replay clock and the timestamps in commands count in nanoseconds,
// while the tags in the database are stored in milliseconds.
constexpr int64_t S = 1000000000LL;

TEST(RecordingAdministration, ReplayRateAndJumps)
{
    testsupport::TempDir tmp;
    make_recording(tmp.path());
    ServiceProperty property = property_for(tmp, REPLAY, replay_xml(tmp.path(), testsupport::next_domain_id(), ""), "Rep");
    RecordingServiceImpl service(property);
    service.start();
    auto *input = input_of(service);
    ASSERT_NE(input, nullptr);
    auto &clock = input->timer_factory();
    // The lower bound is the first recorded time. It is asserted because the jumps below lean on
    // it, with one that goes exactly there and one that goes a nanosecond before.
    const auto bounds = clock.with_breakpoints([](auto &m) { return std::make_pair(m.lower_bound(), m.upper_bound()); });
    ASSERT_EQ(bounds.first, 1000 * S);

    EXPECT_EQ(debug_status_of(service), QEL::RecordingService::TimerState::WORKING);

    const std::string rate = "/replay_services/Rep/playback/rate";
    // These are proper numbers outside the permitted range; the next loop takes texts that aren't
    // usable as numbers at all.
    for (const char *bad : {"0", "-1", "-0.5"}) {
        const Outcome out = run(service, request(UPDATE, rate, bad));
        EXPECT_FALSE(out.ok) << bad;
        EXPECT_TRUE(contains(out.text, "the rate cannot be lower or equal to 0")) << bad << ": " << out.text;
    }
    // Not a number, whether strtod takes it or not.
    for (const std::string bad : {"fast", "nan", "inf", "-inf"}) {
        // "-inf" is also below 0, yet the reply speaks of the conversion, so that check has to
        // come before the one on the range.
        const Outcome out = run(service, request(UPDATE, rate, bad));
        EXPECT_FALSE(out.ok) << bad;
        EXPECT_TRUE(contains(out.text, "!numeric conversion of '" + bad + "'")) << bad << ": " << out.text;
    }
    // The recorded time just before the rate changes; the new anchor must not lie behind it.
    const int64_t before = clock.current_recorded_timestamp();
    const Outcome doubled = run(service, request(UPDATE, rate, "2"));
    EXPECT_EQ(doubled.text, rate + ": updated");
    EXPECT_EQ(clock.rate(), 2.0);
    // The recorded time goes on from where it was: no step.
    EXPECT_GE(clock.anchor_timestamp(), before);
    // The recorded time moves on while the command runs, so the anchor may be somewhat later. 30 s
    // leaves room for a slow machine and still catches a jump to the other group of samples.
    EXPECT_LT(clock.anchor_timestamp(), before + 30 * S);
    // Recorded time now runs twice as fast as the wall clock: each clock reading is bracketed by
    // two wall readings, so a slow machine widens the bounds instead of failing them.
    const auto wall = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
    const int64_t w1a = wall();
    const int64_t t1 = clock.current_recorded_timestamp();
    const int64_t w1b = wall();
    // Used as a pause of at least half a second, which is about one second of recorded time at
    // rate 2.
    testsupport::wait_until([&] { return wall() - w1b > 500000000; }, 60000);
    const int64_t w2a = wall();
    const int64_t t2 = clock.current_recorded_timestamp();
    const int64_t w2b = wall();
    // The time between the two clock readings is at least w2a - w1b and at most w2b - w1a. At rate
    // 2 an exact half second of wall time gives 1000000000 ns of recorded time, and 2000000 ns (2
    // ms) are allowed either way.
    EXPECT_GE(t2 - t1, 2 * (w2a - w1b) - 2000000);
    EXPECT_LE(t2 - t1, 2 * (w2b - w1a) + 2000000);

    const std::string jump = "/replay_services/Rep/playback/current_timestamp";
    // The bound itself is a valid target. The anchor is compared and not the current time, because
    // the clock runs on after the jump.
    EXPECT_EQ(run(service, request(UPDATE, jump, std::to_string(bounds.first))).text, jump + ": updated");
    EXPECT_EQ(clock.anchor_timestamp(), bounds.first);
    const Outcome early = run(service, request(UPDATE, jump, std::to_string(bounds.first - 1)));
    EXPECT_FALSE(early.ok);
    EXPECT_TRUE(contains(early.text, "requested timestamp out of bound [begin_timestamp, end_timestamp]")) << early.text;
    // The same jump with the time in the octet body, which is the form that the shell's -timestamp
    // option sends.
    EXPECT_TRUE(run(service, request(UPDATE, jump, "", body_of(QEL::RecordingService::TimestampHolder(1001 * S)))).ok);
    EXPECT_EQ(clock.anchor_timestamp(), 1001 * S);
    // Two bytes end within the CDR header, so the body is refused as damaged and not read as
    // timestamp 0.
    EXPECT_TRUE(contains(run(service, request(UPDATE, jump, "", {0, 1})).text,
                         "deserialize timestamp holder from cdr buffer"));

    const std::string tag = "/replay_services/Rep/playback/current_tag";
    // The stored 1500000 ms must come out as 1500 s in nanoseconds, which checks the conversion
    // between the two units.
    EXPECT_TRUE(run(service, request(UPDATE, tag, "middle")).ok);
    EXPECT_EQ(clock.anchor_timestamp(), 1500 * S);
    EXPECT_TRUE(contains(run(service, request(UPDATE, tag, "nowhere")).text, "tag not present in the tags table"));

    EXPECT_TRUE(contains(run(service, request(UPDATE, "/replay_services/Rep/playback/speed")).text,
                         "Unrecognized command request: speed"));
    // Debug mode is off in this test. The reply says so although the path has "x" in place of
    // "breakpoint", so the mode is checked before that part of the path.
    EXPECT_TRUE(contains(run(service, request(UPDATE, "/playback/x:add_breakpoint")).text, "Debug mode not enable"));
    // Only the recorder has commands below "storage"; the replay refuses the resource as a whole.
    EXPECT_TRUE(contains(run(service, request(UPDATE, "/replay_services/Rep/storage")).text, "unsupported resource"));
}

// Breakpoint parameters by time. Null leaves the optional label unset, whereas "" sets an empty
// one, and the commands answer the two differently.
QEL::RecordingService::BreakpointParams at(int64_t t, const char *label = nullptr)
{
    QEL::RecordingService::BreakpointParams params;
    params.value().timestamp_nanos(t);
    if (label != nullptr) params.label(std::string(label));
    return params;
}

TEST(RecordingAdministration, ReplayBreakpointsInDebugMode)
{
    testsupport::TempDir tmp;
    make_recording(tmp.path());
    // Both directions run on the same recording, each with a service of its own, so breakpoints
    // added in one pass are gone in the next.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "forward");
        ServiceProperty property =
            property_for(tmp, REPLAY, replay_xml(tmp.path(), testsupport::next_domain_id(), ""), "Rep");
        property.debug_mode = true;
        property.reverse_mode = reverse;
        RecordingServiceImpl service(property);
        service.start();
        auto *input = input_of(service);
        ASSERT_NE(input, nullptr);
        auto &clock = input->timer_factory();
        const std::string base = "/replay_services/Rep/playback/breakpoint:";
        // Sends one breakpoint method with an optional octet body; the string body is always
        // empty.
        const auto command = [&](const char *method, std::vector<uint8_t> body = {}) {
            return run(service, request(UPDATE, base + method, "", body));
        };
        // Debug mode starts at the default breakpoint.
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return debug_status_of(service) == QEL::RecordingService::TimerState::BREAKPOINT; }, 60000));

        EXPECT_TRUE(command("add_breakpoint", body_of(at(1500 * S, "b1"))).ok);
        // 999 s lies one second before the first sample, outside the bounds of the recording.
        EXPECT_TRUE(contains(command("add_breakpoint", body_of(at(999 * S))).text, "out of bound"));
        EXPECT_TRUE(contains(command("add_breakpoint").text, "Add breakpoint require a serialized BreakpointParams"));
        // The tag stands for 1500 s, the time that "b1" has already. A second breakpoint there
        // under another label is accepted.
        QEL::RecordingService::BreakpointParams by_tag;
        by_tag.value().tag_name("middle");
        by_tag.label(std::string("tagged"));
        EXPECT_TRUE(command("add_breakpoint", body_of(by_tag)).ok);
        // A tag is enough to add a breakpoint but not to remove one.
        EXPECT_TRUE(contains(command("remove_breakpoint", body_of(by_tag)).text, "remove breakpoint through tag name is not allowed"));
        EXPECT_TRUE(contains(command("remove_breakpoint", body_of(at(0, ""))).text, "breakpoint label set value"));
        EXPECT_TRUE(contains(command("goto_breakpoint", body_of(at(0, ""))).text, "BreakpointParams with empty label"));
        // One nanosecond beside the breakpoint is not found: the time has to match exactly, and
        // the nearest one isn't taken instead.
        EXPECT_TRUE(contains(command("goto_breakpoint", body_of(at(1500 * S + 1))).text, "breakpoint not found"));
        EXPECT_TRUE(contains(command("frobnicate").text, "unrecognized playback method: frobnicate"));
        // The lambda is there because the union's member is chosen by calling its setter. An
        // offset of 0 would let the replay run no distance, and it is refused.
        EXPECT_TRUE(contains(command("continue", body_of(QEL::RecordingService::ContinueParams([] {
                                         QEL::RecordingService::ContinueUnion u;
                                         u.offset(0);
                                         return u;
                                     }())))
                                 .text,
                             "offset can't be equal or lower than 0"));

        // Timestamp 0 lies outside the recording, so it must be the label that finds the
        // breakpoint at 1500 s.
        const Outcome went = command("goto_breakpoint", body_of(at(0, "b1")));
        EXPECT_EQ(went.text, base + "goto_breakpoint: invoked go to breakpoint operation");
        EXPECT_EQ(clock.state(), qel::recording::storage::ReplayTimerState::BREAKPOINT);
        EXPECT_EQ(debug_status_of(service), QEL::RecordingService::TimerState::BREAKPOINT);
        EXPECT_EQ(clock.with_breakpoints([](auto &m) { return m.current(); }), 1500 * S);

        // next_slice sets its virtual breakpoint one slice on (back in reverse) and runs.
        const int64_t slice = input->adapter().property().playback.debug.slice_timestamp();
        EXPECT_TRUE(command("next_slice").ok);
        EXPECT_EQ(clock.state(), qel::recording::storage::ReplayTimerState::WORKING);
        // Going forward the next stop is 1500 s plus one slice, in reverse 1500 s minus one slice.
        EXPECT_EQ(clock.with_breakpoints([](auto &m) { return m.current(); }), 1500 * S + (reverse ? -slice : slice));
        // The replay is running after next_slice, and continue is accepted only while it stands at
        // a breakpoint.
        EXPECT_TRUE(contains(command("continue").text, "Service state should be set to Breakpoint"));
        // The replay halts at the virtual breakpoint.
        EXPECT_TRUE(testsupport::wait_until(
            [&] { return debug_status_of(service) == QEL::RecordingService::TimerState::BREAKPOINT; }, 60000));

        // Past the last breakpoint in walking direction: none left.
        Outcome next{true, ""};
        // Walks on until the service runs out of breakpoints. The limit of six ends the loop in
        // any case, and the expectation below then fails if next_breakpoint still succeeded.
        for (int i = 0; i < 6 && next.ok; ++i) next = command("next_breakpoint");
        EXPECT_FALSE(next.ok);
        EXPECT_TRUE(contains(next.text, "No more breakpoints from the current timestamp")) << next.text;
    }
}

// The service counts as started before its domain route has opened the recording: a state asked
// for in between is answered with the state the replay starts in (at its first breakpoint in
// debug mode), never with a failure about the missing input. Asked in a loop while the start
// runs; every answer after the start is checked as well.
TEST(RecordingAdministration, ReplayStateIsAnsweredWhileTheReplayStarts)
{
    using QEL::RecordingService::TimerState;
    testsupport::TempDir tmp;
    make_recording(tmp.path());
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug mode" : "normal mode");
        const TimerState expected = debug ? TimerState::BREAKPOINT : TimerState::WORKING;
        ServiceProperty property =
            property_for(tmp, REPLAY, replay_xml(tmp.path(), testsupport::next_domain_id(), ""), "Rep");
        property.debug_mode = debug;
        RecordingServiceImpl service(property);
        // Tells the asking thread when to stop; it is atomic because two threads use it.
        std::atomic<bool> start_returned{false};
        // This and wrong_states need no lock: the asking thread alone writes them, and the test
        // reads them after the join.
        std::vector<std::string> failures;
        int wrong_states = 0;
        // Started before service.start(), so the questions cover the whole start. Expectations are
        // left to the test's thread, and this one just collects what went wrong.
        std::thread asker([&] {
            while (!start_returned.load()) {
                const admin::CommandReply reply = service.execute_command(request(GET, "/replay_services/Rep/playback/state"));
                const std::string text = reply.string_body();
                // The one refusal that is in order: the service hasn't yet counted as started when
                // the question came in.
                if (contains(text, "cannot invoke remote command if service is not started")) {
                    continue;
                }
                if (!contains(text, ": ran get operation")) {
                    failures.push_back(text);
                    continue;
                }
                QEL::RecordingService::DebugStatus status;
                std::vector<char> bytes(reply.octet_body().begin(), reply.octet_body().end());
                dds::topic::topic_type_support<QEL::RecordingService::DebugStatus>::from_cdr_buffer(status, bytes);
                // An answer that arrives early must already carry the right state. In debug mode
                // WORKING would be wrong even for a moment.
                wrong_states += status.status() == expected ? 0 : 1;
            }
        });
        service.start();
        // Has to be set before the join, because the thread asks until it sees the flag.
        start_returned = true;
        asker.join();
        EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: "
                                      << (failures.empty() ? std::string() : failures.front());
        EXPECT_EQ(wrong_states, 0);
        // Asked once more after the start, so the state is checked even if no question was
        // answered while it ran.
        EXPECT_EQ(debug_status_of(service), expected);
    }
}

// Commands in flight while the replay stops and starts again (as a stop signal meets a rate or a
// jump sent by a shell): each one runs on the running replay or is refused because the replay is
// not started, never on an input connection that a stop is deleting or a start is making. Rounds
// of a start, further commands that succeeded, and a stop, while one thread sends commands.
TEST(RecordingAdministration, ReplayCommandsInFlightWhileTheReplayStopsAndStarts)
{
    testsupport::TempDir tmp;
    make_recording(tmp.path());
    ServiceProperty property = property_for(tmp, REPLAY, replay_xml(tmp.path(), testsupport::next_domain_id(), ""), "Rep");
    RecordingServiceImpl service(property);
    const std::string playback = "/replay_services/Rep/playback/";
    // Made in advance so that the thread spends its time sending. The jumps go to 1500 s, from
    // where even rate 2 takes 250 s to reach the samples at 2000 s, so the replay doesn't run to
    // its end during the test.
    const std::vector<admin::CommandRequest> commands = {
        request(UPDATE, playback + "rate", "2"),
        request(UPDATE, playback + "current_timestamp", std::to_string(1500 * S)),
        request(GET, playback + "state"),
        request(UPDATE, playback + "current_tag", "middle"),
        request(UPDATE, playback + "rate", "1"),
    };
    std::atomic<bool> done{false};
    std::atomic<int> succeeded{0};
    std::vector<std::string> unexpected;
    std::thread commander([&] {
        // The index runs on through all the rounds, so a stop or a start can meet a different
        // command each time.
        for (std::size_t i = 0; !done.load(); ++i) {
            const Outcome out = run(service, commands[i % commands.size()]);
            if (out.ok) {
                // Only a refusal because the replay isn't started is accepted; another text is
                // kept and fails the test at the end.
                ++succeeded;
            } else if (!contains(out.text, "cannot invoke remote command if service is not started")) {
                unexpected.push_back(out.text);
            }
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        service.start();
        const int before = succeeded.load();
        // Ten further successes show that commands reach the replay of this round before it is
        // stopped. That makes two turns through the list of five when none is refused.
        EXPECT_TRUE(testsupport::wait_until([&] { return succeeded.load() >= before + 10; }));
        // The other thread isn't paused for this, so the stop meets commands on their way, which
        // is the point of the test.
        service.stop();
    }
    // Set before the join, as the thread sends until it sees it. The list of texts may be read
    // only after the join.
    done = true;
    commander.join();
    EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " refused otherwise, the first: "
                                    << (unexpected.empty() ? std::string() : unexpected.front());
}

TEST(RecordingAdministration, ReplayStateThroughTheShell)
{
    testsupport::TempDir tmp;
    make_recording(tmp.path());
    const int domain = testsupport::next_domain_id();
    ServiceProperty property =
        property_for(tmp, REPLAY, replay_xml(tmp.path(), testsupport::next_domain_id(), administration(domain)), "Rep");
    RecordingServiceImpl service(property);
    service.start();
    // The jump below needs the input connection, so the test waits for it before a shell is
    // started.
    ASSERT_NE(input_of(service), nullptr);
    // Runs the shell with the administration domain and a timeout of 60 seconds, and returns its
    // exit status and its output up to the first empty line.
    const auto shell = [&](const std::string &arguments) {
        std::string out;
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) + " -domainId " + std::to_string(domain) +
                                        " -timeout 60 " + arguments + " 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        return std::make_pair(child.finish(), out);
    };
    const auto state = shell("get /replay_services/Rep/playback/state");
    EXPECT_EQ(state.first, 0) << state.second;
    // The first line is the text of the reply, the second is what the shell makes of the octet
    // body. The comparison is exact, so further output would fail it.
    EXPECT_EQ(state.second, "/replay_services/Rep/playback/state: ran get operation\nstatus: WORKING\n");
    const auto jump = shell("update /replay_services/Rep/playback/current_timestamp -timestamp " + std::to_string(1001 * S));
    EXPECT_EQ(jump.first, 0) << jump.second;
    // The shell runs in another process, so its effect is checked on the clock of the replay in
    // this one.
    EXPECT_EQ(input_of(service)->timer_factory().anchor_timestamp(), 1001 * S);
    const auto refused = shell("update /replay_services/Rep/playback/x:next_slice");
    // An answer that reports an error ends the shell with 1, unlike a missing answer, which gives
    // 3.
    EXPECT_EQ(refused.first, 1) << refused.second;
    EXPECT_TRUE(contains(refused.second, "Debug mode not enable")) << refused.second;
    // The help is printed as soon as the option is met, so this works without a command and sends
    // nothing.
    const auto help = shell("-help");
    EXPECT_EQ(help.first, 0);
    EXPECT_TRUE(contains(help.second, "Usage: recording_shell")) << help.second;
}

// A state the shell does not know is refused before anything is sent, naming the states it takes.
TEST(RecordingAdministration, ShellStateOptionNamesTheKnownStates)
{
    const std::string states = "ENABLED, DISABLED, STARTED, STOPPED, RUNNING or PAUSED";
    // The third case has a valid state name; it is refused because -tag has fixed the kind of body
    // before.
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"-state BOGUS", "unknown state 'BOGUS': -state takes " + states},
        {"-state", "-state needs a state name: " + states},
        {"-tag start -state PAUSED", "-state takes no other body"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        // No tool is started for this test. The exit status of 2 shows that the shell stopped at
        // its arguments, since a search for a tool in vain would have ended with 3.
        testsupport::ChildProcess child(std::string(RECORDING_SHELL_PATH) +
                                        " -domainId 1 update /recording_services/R/state " + c.arguments + " 2>&1");
        for (std::string line = child.line(); !line.empty(); line = child.line()) out += line + "\n";
        EXPECT_EQ(child.finish(), 2) << out;
        EXPECT_TRUE(contains(out, c.says)) << out;
    }
}

}  // namespace
