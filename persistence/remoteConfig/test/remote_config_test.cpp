// Remote administration of the persistence service: the administration types, the server
// (target matching, commands, access control) and the client (answers, time-outs, aborts, late
// answers), over loopback DDS on a domain of each test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PersistenceServiceAdministration.h"
#include "PersistenceServiceAdministrationPlugin.h"
#include "PersistenceServiceAdministrationSupport.h"
#include "persistence/common/log.h"
#include "persistence/common/thread_name.h"
#include "persistence/remoteConfig/remote_config.h"
#include "persistence/service/service.h"
#include "persistence_test_support.h"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"

namespace {

using Request = QEL_PersistenceService_Administration_CommandRequest;
using Response = QEL_PersistenceService_Administration_CommandResponse;
constexpr DDS_Long kStop = QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STOP;
constexpr DDS_Long kShutdown = QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_SHUTDOWN;

// ---- types ----------------------------------------------------------------------------------

TEST(RemoteConfigTypes, BoundsDefaultsAndCopies)
{
    // create_data allocates the sample with its strings, so target_ps can be written in place
    // below and has to be released with delete_data.
    Request *request = QEL_PersistenceService_Administration_CommandRequestTypeSupport_create_data();
    ASSERT_NE(request, nullptr);
    // A default command is a shutdown, never 0.
    EXPECT_EQ(request->command._d, kShutdown);
    EXPECT_STREQ(request->target_ps, "");

    // 255 characters serialise; 256 cannot be copied into a sample.
    std::string longest(255, 'n');
    // The size of 256 counts the terminating null, so all 255 characters are kept.
    std::snprintf(request->target_ps, 256, "%s", longest.c_str());
    DDS_UnsignedLong length = 0;
    // With a null buffer the call only reports the size it needs in `length`; the second call then
    // fills a buffer of exactly that size.
    ASSERT_EQ(QEL_PersistenceService_Administration_CommandRequestTypeSupport_serialize_data_to_cdr_buffer(
                  nullptr, &length, request),
              DDS_RETCODE_OK);
    std::vector<char> bytes(length);
    ASSERT_EQ(QEL_PersistenceService_Administration_CommandRequestTypeSupport_serialize_data_to_cdr_buffer(
                  bytes.data(), &length, request),
              DDS_RETCODE_OK);
    std::string tooLong(256, 'n');
    // This is a shallow copy: source shares the request's string until the next line points it at
    // tooLong's storage. It owns nothing, so it is not passed to delete_data.
    Request source = *request;
    source.target_ps = tooLong.data();
    Request *copy = QEL_PersistenceService_Administration_CommandRequestTypeSupport_create_data();
    EXPECT_FALSE(QEL_PersistenceService_Administration_CommandRequest_copy(copy, &source));

    // Copying a STOP copies dummy2 only.
    source.target_ps = request->target_ps;
    source.command._d = static_cast<QEL_PersistenceService_Administration_CommandKind>(kStop);
    source.command._u.dummy1 = 11;
    source.command._u.dummy2 = 22;
    // The three values tell the outcomes apart. After the copy dummy2 is 22, taken from the
    // source, while dummy1 is still 99; an 11 there would mean that the branch the discriminator
    // does not select was copied too.
    copy->command._u.dummy1 = 99;
    ASSERT_TRUE(QEL_PersistenceService_Administration_CommandRequest_copy(copy, &source));
    EXPECT_EQ(copy->command._d, kStop);
    EXPECT_EQ(copy->command._u.dummy2, 22);
    EXPECT_EQ(copy->command._u.dummy1, 99);
    QEL_PersistenceService_Administration_CommandRequestTypeSupport_delete_data(copy);
    QEL_PersistenceService_Administration_CommandRequestTypeSupport_delete_data(request);

    // A message of exactly 2048 characters round-trips.
    Response *response = QEL_PersistenceService_Administration_CommandResponseTypeSupport_create_data();
    Response *back = QEL_PersistenceService_Administration_CommandResponseTypeSupport_create_data();
    const std::string message(2048, 'm');
    // As with the target, 2049 is the 2048 characters and their terminating null.
    std::snprintf(response->message, 2049, "%s", message.c_str());
    response->id.invocation = 5;
    length = 0;
    ASSERT_EQ(QEL_PersistenceService_Administration_CommandResponseTypeSupport_serialize_data_to_cdr_buffer(
                  nullptr, &length, response),
              DDS_RETCODE_OK);
    // The buffer is reused, resized to what the sizing call reported for the response instead of
    // the request.
    bytes.assign(length, 0);
    ASSERT_EQ(QEL_PersistenceService_Administration_CommandResponseTypeSupport_serialize_data_to_cdr_buffer(
                  bytes.data(), &length, response),
              DDS_RETCODE_OK);
    ASSERT_EQ(QEL_PersistenceService_Administration_CommandResponseTypeSupport_deserialize_data_from_cdr_buffer(
                  back, bytes.data(), length),
              DDS_RETCODE_OK);
    EXPECT_EQ(std::string(back->message), message);
    EXPECT_EQ(back->id.invocation, 5);
    QEL_PersistenceService_Administration_CommandResponseTypeSupport_delete_data(back);
    QEL_PersistenceService_Administration_CommandResponseTypeSupport_delete_data(response);

    // Every string is bounded, so both maximum sizes are finite.
    EXPECT_LT(QEL_PersistenceService_Administration_CommandRequestPlugin_get_serialized_sample_max_size(
                  nullptr, DDS_BOOLEAN_TRUE, 0, 0),
              0x7FFFFBFFu);
    EXPECT_LT(QEL_PersistenceService_Administration_CommandResponsePlugin_get_serialized_sample_max_size(
                  nullptr, DDS_BOOLEAN_TRUE, 0, 0),
              0x7FFFFBFFu);
}

// The matching rules a target must follow: "?" stands for exactly one character, so "ab?" takes
// "abc" but not "abcd"; "[st]" stands for one character of the set, so "p[st]1" takes "pt1"; an
// unclosed "[" still matches a service of that very name; and an empty target does not select
// "ps".
TEST(RemoteConfigServer, TargetMatchingAndThreadName)
{
    struct Case {
        const char *target;
        const char *name;
        bool matches;
    } cases[] = {
        {"*", "anything", true},      {"ab?", "abc", true},   {"ab?", "abcd", false}, {"ps1", "ps1", true},
        {"ps1", "ps2", false},        {"p[st]1", "pt1", true}, {"[", "[", true},       {"", "ps", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.target) + " / " + c.name);
        EXPECT_EQ(PERSISTENCERemoteConfigServer_targetMatches(c.target, c.name) != 0, c.matches);
    }
    char name[PERSISTENCE_THREAD_NAME_BUFFER_SIZE];
    ASSERT_TRUE(PERSISTENCERemoteConfigServer_threadName(7, name, sizeof(name)));
    // The id 7 is padded to three digits. The whole name has 15 characters, which with the
    // terminating null fills the 16 bytes Linux allows for a thread name.
    EXPECT_STREQ(name, "rPs007######RAC");
}

// ---- over DDS ---------------------------------------------------------------------------------

// A stand-alone server with counting callbacks; messages name the server and the call.
struct StubServer {
    PERSISTENCERemoteConfigServer server{};
    // server.serviceName points into this string, so it must not change while the server is in
    // use.
    std::string name;
    // Atomic because the callbacks count on the server's thread while the test thread polls the
    // values.
    std::atomic<int> starts{0}, stops{0}, statuses{0}, shutdowns{0};

    // `data` is the StubServer that the constructor stored in userData. The running count goes
    // into the message, so an answer shows which execution produced it: the second STATUS run by
    // "abc" answers "status of abc #2". The code is left as the server passed it in, and the tests
    // expect 0 for such answers.
    static void onStatus(void *data, PERSISTENCERemoteConfigResult *r)
    {
        auto *self = static_cast<StubServer *>(data);
        const int n = ++self->statuses;
        std::snprintf(r->message, sizeof(r->message), "status of %s #%d", self->name.c_str(), n);
    }
    static void onStart(void *data, PERSISTENCERemoteConfigResult *r)
    {
        ++static_cast<StubServer *>(data)->starts;
        std::snprintf(r->message, sizeof(r->message), "OK");
    }
    static void onStop(void *data, PERSISTENCERemoteConfigResult *r)
    {
        ++static_cast<StubServer *>(data)->stops;
        std::snprintf(r->message, sizeof(r->message), "OK");
    }
    static void onShutdown(void *data, PERSISTENCERemoteConfigResult *r)
    {
        ++static_cast<StubServer *>(data)->shutdowns;
        std::snprintf(r->message, sizeof(r->message), "bye");
    }

    // `settings` is used only together with `access`, so a caller passes both or neither. It stays
    // the caller's: the server keeps the pointer, and the object must outlive this StubServer.
    StubServer(DDS_Long domain, std::string serviceName, bool withShutdown,
               const QEL_Veltrox_AccessControl *access = nullptr, PERSISTENCECfgFileAdministration *settings = nullptr)
        : name(std::move(serviceName))
    {
        // The checks are EXPECT_ rather than ASSERT_ because a fatal assertion returns from its
        // function, which GoogleTest does not support in a constructor or destructor.
        EXPECT_TRUE(PERSISTENCERemoteConfigServer_initialize(&server));
        if (access != nullptr) {
            settings->domain_id = domain;
            EXPECT_TRUE(QEL_Veltrox_AccessControl_copy(&settings->access_control, access));
            server.administration = settings;
        }
        // Domain, callbacks and name are all filled in between initialize and start, so they are
        // in place before the server can receive a request.
        server.domainId = domain;
        server.userData = this;
        server.onStart = onStart;
        server.onStop = onStop;
        server.onStatus = onStatus;
        server.onShutdown = withShutdown ? onShutdown : nullptr;
        server.serviceName = name.c_str();
        EXPECT_TRUE(PERSISTENCERemoteConfigServer_start(&server));
    }
    ~StubServer() { EXPECT_TRUE(PERSISTENCERemoteConfigServer_finalize(&server)); }
};

// Binds the client's initialize and finalize to a scope. `timeoutSec` is how long a send waits for
// its answer; tests change it later through the client's field of the same name.
struct Client {
    PERSISTENCERemoteConfigClient value{};
    Client(DDS_Long domain, DDS_Long timeoutSec)
    {
        EXPECT_TRUE(PERSISTENCERemoteConfigClient_initialize(&value, domain, timeoutSec));
    }
    ~Client() { EXPECT_TRUE(PERSISTENCERemoteConfigClient_finalize(&value)); }
    PERSISTENCERemoteConfigClient *operator->() { return &value; }
    PERSISTENCERemoteConfigClient *get() { return &value; }
};

// Both sides of both topics matched (count servers).
bool connected(PERSISTENCERemoteConfigClient *client, const std::vector<PERSISTENCERemoteConfigServer *> &servers)
{
    // Both ends are checked because DDS endpoints discover each other independently: a writer may
    // already count a reader that does not know the writer yet, and a request or answer sent in
    // that gap could be lost.
    if (!testsupport::writer_matched(client->requestWriter, (int)servers.size()) ||
        !testsupport::reader_matched(client->responseReader, (int)servers.size())) {
        return false;
    }
    for (PERSISTENCERemoteConfigServer *s : servers) {
        if (!testsupport::reader_matched(s->requestReader) || !testsupport::writer_matched(s->responseWriter)) {
            return false;
        }
    }
    return true;
}

// What a send call returned together with its result, with the message as a std::string so that it
// can be compared by value.
struct Outcome {
    bool sent;
    DDS_Long code;
    std::string message;
};

// The client's command functions share one signature, so a test can pass them as values, run them
// from a table or loop over them.
Outcome send(DDS_Boolean (*fn)(PERSISTENCERemoteConfigClient *, const char *, PERSISTENCERemoteConfigResult *),
             PERSISTENCERemoteConfigClient *client, const std::string &target)
{
    PERSISTENCERemoteConfigResult r{};
    // No answer in these tests carries 77, so finding it afterwards shows that the call never set
    // the code, as with the over-long target in TargetsAndNames.
    r.code = 77;
    const bool sent = fn(client, target.c_str(), &r) != 0;
    return {sent, r.code, r.message};
}

// The server's answer delay: its thread reads it while the test changes it.
void setAnswerDelay(DDS_Long ms)
{
    // Relaxed order is enough, since the delay is a value on its own and no other data is
    // published through it.
    __atomic_store_n(&PERSISTENCERemoteConfigServer_g_testAnswerDelayMs, ms, __ATOMIC_RELAXED);
}

// Gives each test its own domain, so that servers and clients of different tests do not match one
// another, and captures the log for the checks on messages. The destructor resets the answer delay
// because that is a global of the process: a test that ended early on a failed assertion would
// otherwise slow down the ones after it.
class RemoteAdmin : public testsupport::TempDirTest {
protected:
    RemoteAdmin() : domain_(testsupport::next_domain_id()) {}
    ~RemoteAdmin() override { setAnswerDelay(0); }
    DDS_Long domain_;
    persistence_test::ServiceVerbosity verbosity_{31};
    LogCapture log_;
};

// Takes a real service through its states by remote command, then sends it a malformed request and
// checks that it still answers. The steps build on each other, each starting in the state the
// previous one left, so their order cannot be changed freely.
TEST_F(RemoteAdmin, CommandsToARunningService)
{
    const std::string cfg = tmp_.write_file("ps.xml", "<dds><persistence_service name=\"ps\"/></dds>").string();
    const std::string domain = std::to_string(domain_);
    // The vector holds pointers into `cfg` and `domain`, so both strings must stay alive until the
    // service has been created. The configuration is named "ps" but the application "ps_admin",
    // and the commands below address the service by the latter.
    std::vector<const char *> argv = {"persistence_service", "-cfgFile", cfg.c_str(), "-cfgName", "ps",
                                      "-appName", "ps_admin", "-remoteAdministrationDomainId", domain.c_str(),
                                      "-serviceVerbosity", "4"};
    PERSISTENCEService *service =
        PERSISTENCEService_new((int)argv.size(), argv.data(), nullptr, nullptr, DDS_BOOLEAN_FALSE);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->remoteConfigServer, nullptr);
    EXPECT_TRUE(log_.contains("Remote administration enabled on domain " + domain));
    {
        // The inner scope finalizes the client before the service is deleted.
        Client client(domain_, 30);
        ASSERT_TRUE(connected(client.get(), {service->remoteConfigServer}));
        struct Step {
            DDS_Boolean (*fn)(PERSISTENCERemoteConfigClient *, const char *, PERSISTENCERemoteConfigResult *);
            DDS_Long code;
            const char *message;
            DDS_Long stateAfter;
        } steps[] = {
            {PERSISTENCERemoteConfigClient_sendCommandStatus, 0, "STOPPED", PERSISTENCE_SERVICE_STATE_STOPPED},
            {PERSISTENCERemoteConfigClient_sendCommandStart, 0, "OK", PERSISTENCE_SERVICE_STATE_STARTED},
            {PERSISTENCERemoteConfigClient_sendCommandStart, 1, "Already started", PERSISTENCE_SERVICE_STATE_STARTED},
            {PERSISTENCERemoteConfigClient_sendCommandStatus, 0, "STARTED", PERSISTENCE_SERVICE_STATE_STARTED},
            {PERSISTENCERemoteConfigClient_sendCommandStop, 0, "OK", PERSISTENCE_SERVICE_STATE_STOPPED},
            {PERSISTENCERemoteConfigClient_sendCommandStop, 1, "Already stopped", PERSISTENCE_SERVICE_STATE_STOPPED},
            // The server keeps answering after the service was stopped and started again.
            {PERSISTENCERemoteConfigClient_sendCommandStart, 0, "OK", PERSISTENCE_SERVICE_STATE_STARTED},
            {PERSISTENCERemoteConfigClient_sendCommandStatus, 0, "STARTED", PERSISTENCE_SERVICE_STATE_STARTED},
            // The embedding interface passes no shutdown callback.
            {PERSISTENCERemoteConfigClient_sendCommandShutdown, 1, "Shutdown not supported",
             PERSISTENCE_SERVICE_STATE_STARTED},
        };
        int invocation = 0;
        for (const Step &s : steps) {
            SCOPED_TRACE(s.message);
            const Outcome o = send(s.fn, client.get(), "ps_admin");
            EXPECT_TRUE(o.sent);
            EXPECT_EQ(o.code, s.code);
            EXPECT_EQ(o.message, s.message);
            // The state is read without waiting: the test relies on a command having been carried
            // out before its answer is sent.
            EXPECT_EQ(service->state, s.stateAfter);
            // The first command carries invocation 1, each next one the next number.
            EXPECT_EQ(client->request->id.invocation, ++invocation);
        }
        // A discriminator that is no command (7): typed writers refuse it, and so does the
        // decoder of the service's reader when the bytes are made by hand. The sample is dropped
        // unanswered and the server goes on.
        client->request->command._d = QEL_PersistenceService_Administration_QEL_PERSISTENCE_SERVICE_COMMAND_STATUS;
        // The raw write bypasses the send functions, which otherwise number the requests, so the
        // id is advanced by hand. The nine steps used 1 to 9, so the malformed request is 10 and
        // the STATUS after it 11.
        ++client->request->id.invocation;
        const DDS_Long dropped = client->request->id.invocation;
        DDS_UnsignedLong length = 0;
        ASSERT_EQ(QEL_PersistenceService_Administration_CommandRequestTypeSupport_serialize_data_to_cdr_buffer(
                      nullptr, &length, client->request),
                  DDS_RETCODE_OK);
        std::vector<char> bytes(length);
        ASSERT_EQ(QEL_PersistenceService_Administration_CommandRequestTypeSupport_serialize_data_to_cdr_buffer(
                      bytes.data(), &length, client->request),
                  DDS_RETCODE_OK);
        // The union ends the sample: its discriminator, then the 32-bit branch.
        ASSERT_EQ(bytes[length - 8], 4);
        // The assertion has shown that the low byte of the discriminator comes first, so changing
        // this one byte turns 4 into 7. For a length of 100, bytes 92 to 95 would be the
        // discriminator and 96 to 99 the branch.
        bytes[length - 8] = 7;
        // A second reader beside the client's own sees the raw answers, including any the client
        // would discard. It has to be matched before the write, or an answer to the malformed
        // request could pass unnoticed.
        DDS_DataReader *responses = testsupport::reliable_reader(client->participant, client->responseTopic);
        ASSERT_NE(responses, nullptr);
        ASSERT_TRUE(testsupport::reader_matched(responses));
        ASSERT_EQ(DDS_DataWriter_write_serializedI(client->requestWriter, reinterpret_cast<DDS_Octet *>(bytes.data()),
                                                   length, nullptr),
                  DDS_RETCODE_OK);
        // The expected "STARTED" also shows that the refused shutdown and the malformed request
        // left the service running.
        const Outcome after = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "ps_admin");
        EXPECT_EQ(after.message, "STARTED");
        // Answers come in request order: had the hand-made request been answered, its answer
        // would be there before this one.
        std::vector<DDS_Long> answered;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // Collects ids over as many takes as needed, until the last one is that of the STATUS just
        // answered. A take that finds nothing is not an error here, only a reason to try again.
        EXPECT_TRUE(testsupport::wait_until([&] {
            if (DDS_DataReader_take_untypedI(responses, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
                return false;
            }
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
                // A sample without valid data reports only a change of instance state, so its
                // content must not be read.
                if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data) {
                    answered.push_back(static_cast<const Response *>(samples[i])->id.invocation);
                }
            }
            // The loan is returned in every round, even when the wait goes on, because the next
            // take reuses the same `samples` and `infos`.
            DDS_DataReader_return_loan_untypedI(responses, samples, &infos);
            return !answered.empty() && answered.back() == client->request->id.invocation;
        }));
        EXPECT_EQ(std::count(answered.begin(), answered.end(), dropped), 0);
    }
    EXPECT_TRUE(PERSISTENCEService_delete(service));
}

// A service created from an XML configuration (kept for deletion by the caller).
PERSISTENCEService *serviceFromXml(const testsupport::TempDir &tmp, const std::string &administration)
{
    // The file name is fixed, so each call overwrites the configuration of the one before.
    const std::string cfg = tmp.write_file("admin.xml", "<dds><persistence_service name=\"ps\">" + administration +
                                                            "</persistence_service></dds>")
                                .string();
    // Without -appName the service answers to "ps", and without -remoteAdministrationDomainId its
    // administration domain has to come from the XML.
    std::vector<const char *> argv = {"persistence_service", "-cfgFile", cfg.c_str(), "-cfgName", "ps"};
    return PERSISTENCEService_new((int)argv.size(), argv.data(), nullptr, nullptr, DDS_BOOLEAN_FALSE);
}

TEST_F(RemoteAdmin, AccessControlFromTheConfiguration)
{
    const std::string domain = "<domain_id>" + std::to_string(domain_) + "</domain_id>";
    // Settings the shared checks refuse make the service fail to be created.
    const char *refused[] = {
        "<max_request_size>0</max_request_size>",
        "<read_only>perhaps</read_only>",
        "<allowed_requesters><element></element></allowed_requesters>",
        "<file_directory>relative/dir</file_directory>",
    };
    // Each setting breaks a rule by itself: a size of zero, a word that is no boolean, an empty
    // requester pattern and a relative directory.
    for (const char *setting : refused) {
        SCOPED_TRACE(setting);
        PERSISTENCEService *bad =
            serviceFromXml(tmp_, "<administration>" + domain + "<access_control>" + setting +
                                     "</access_control></administration>");
        EXPECT_EQ(bad, nullptr);
        // Reached only after the expectation above has failed. EXPECT_ lets the test go on, so an
        // unexpected service is deleted here lest it stay on the domain and answer the commands
        // below.
        if (bad != nullptr) PERSISTENCEService_delete(bad);
    }
    // read_only: STATUS is answered, STOP is refused and the service stays started.
    PERSISTENCEService *service = serviceFromXml(
        tmp_, "<administration>" + domain +
                  "<access_control><read_only>true</read_only><allowed_requesters><element>QEL Persistence "
                  "Service: Shell: *</element></allowed_requesters></access_control></administration>");
    ASSERT_NE(service, nullptr);
    // A new service is stopped. It is started first so that a STOP that got through would show in
    // its state.
    ASSERT_TRUE(PERSISTENCEService_start(service));
    {
        Client client(domain_, 30);
        ASSERT_TRUE(connected(client.get(), {service->remoteConfigServer}));
        // That an answer comes at all also shows that the client's own name fits the pattern in
        // allowed_requesters.
        Outcome o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "ps");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.message, "STARTED");
        o = send(PERSISTENCERemoteConfigClient_sendCommandStop, client.get(), "ps");
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.message, "administration is read-only");
        EXPECT_EQ(service->state, PERSISTENCE_SERVICE_STATE_STARTED);
    }
    EXPECT_TRUE(PERSISTENCEService_delete(service));
}

TEST_F(RemoteAdmin, TargetsAndNames)
{
    // The two names differ only by a last letter, which is what separates "ab?" from a prefix
    // match.
    StubServer abc(domain_, "abc", true), abcd(domain_, "abcd", true);
    // Declared after the servers, the client is destroyed before them.
    Client client(domain_, 30);
    ASSERT_TRUE(connected(client.get(), {&abc.server, &abcd.server}));
    // "*" is executed by every service.
    Outcome o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "*");
    EXPECT_TRUE(o.sent);
    EXPECT_EQ(o.code, 0);
    // The send returns with the first answer, when the other service may not have run the command
    // yet, hence the wait for both counts.
    EXPECT_TRUE(testsupport::wait_until([&] { return abc.statuses == 1 && abcd.statuses == 1; }));
    // "ab?" selects abc, not abcd.
    o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "ab?");
    // The "*" request was the first STATUS abc ran, so this is its second.
    EXPECT_EQ(o.message, "status of abc #2");
    // The longest target a client sends (254 characters) reaches its service.
    const std::string longName = "[" + std::string(250, 'a') + "]bc";
    // The bracketed set of 250 letters stands for a single "a", so this long pattern still selects
    // "abc". Its length is 1 + 250 + 1 + 2 = 254.
    o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), longName);
    EXPECT_EQ(o.message, "status of abc #3");
    // Still 1 from the "*" request: neither of the later patterns reached abcd.
    EXPECT_EQ(abcd.statuses, 1);
    // 255 characters are refused before anything is written.
    const DDS_Long before = client->request->id.invocation;
    o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), longName + "L");
    EXPECT_FALSE(o.sent);
    // The 77 set by send() is still there: a refused target fills in the message but not the code.
    EXPECT_EQ(o.code, 77);
    EXPECT_EQ(o.message, "target persistence service name too long");
    // The refused call has not used up a request number either.
    EXPECT_EQ(client->request->id.invocation, before);
}

TEST_F(RemoteAdmin, NoAnswerAbortAndNoWait)
{
    StubServer ps(domain_, "ps", true);
    // The first send below runs into its time-out on purpose, so the time is kept short.
    Client client(domain_, 2);
    ASSERT_TRUE(connected(client.get(), {&ps.server}));
    // A target that matches no service: no answer, the send fails after the time-out.
    Outcome o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "other");
    EXPECT_FALSE(o.sent);
    // Here the 77 has been replaced: unlike a refused target, a time-out does set the code.
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.message, "");
    EXPECT_TRUE(log_.contains("No response received"));

    // An abort ends a wait with (true, 0, "Response not received").
    Client patient(domain_, 60);
    ASSERT_TRUE(connected(patient.get(), {&ps.server}));
    Outcome aborted{};
    // The send blocks its caller, so it runs on a thread of its own. `aborted` is read only after
    // the join, which orders the two threads' accesses.
    std::thread waiter([&] { aborted = send(PERSISTENCERemoteConfigClient_sendCommandStatus, patient.get(), "other"); });
    // The abort is held back until the client reports itself as waiting, so that it meets a wait
    // in progress. The target matches no service, so no answer can end that wait first.
    EXPECT_TRUE(testsupport::wait_until([&] { return __atomic_load_n(&patient->waiting, __ATOMIC_ACQUIRE) == 1; }));
    EXPECT_TRUE(PERSISTENCERemoteConfigClient_abortResponseWait(patient.get()));
    waiter.join();
    EXPECT_TRUE(aborted.sent);
    EXPECT_EQ(aborted.code, 0);
    EXPECT_EQ(aborted.message, "Response not received");

    // No-wait: back right after the write, result {1, ""}; the command is still executed.
    patient->noWait = 1;
    const auto t0 = std::chrono::steady_clock::now();
    o = send(PERSISTENCERemoteConfigClient_sendCommandStop, patient.get(), "ps");
    // Half of this client's 60 s time-out: a send that waited it out would fail here, while a slow
    // machine has ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(o.sent);
    EXPECT_EQ(o.code, 1);
    // A send that had waited would have brought back onStop's "OK", so the empty message shows
    // that no answer was taken.
    EXPECT_EQ(o.message, "");
    // The send may return before the server has read the request, so the execution has to be
    // waited for.
    EXPECT_TRUE(testsupport::wait_until([&] { return ps.stops == 1; }));
}

TEST_F(RemoteAdmin, LateAndDuplicateAnswersAreDropped)
{
    StubServer one(domain_, "twin1", true), two(domain_, "twin2", true);
    Client client(domain_, 60);
    ASSERT_TRUE(connected(client.get(), {&one.server, &two.server}));
    // Two services answer the same pattern with the same id: the first answer is reported.
    Outcome o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "twin?");
    EXPECT_TRUE(o.sent);
    // Which server answers first is not determined, so either message is accepted, but each must
    // be from that server's first execution.
    EXPECT_TRUE(o.message == "status of twin1 #1" || o.message == "status of twin2 #1") << o.message;
    EXPECT_TRUE(testsupport::wait_until([&] { return one.statuses == 1 && two.statuses == 1; }));

    // An answer delayed past the time-out is ignored; the next command gets its own answer.
    client->timeoutSec = 1;
    // The delay of 2500 ms outlasts the time-out of 1 s, so the answer is due about 1.5 s after
    // the send has given up, while the next command may already be waiting.
    setAnswerDelay(2500);
    o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "twin1");
    EXPECT_FALSE(o.sent);
    setAnswerDelay(0);
    // The longer time leaves room for the late answer to arrive first and be passed over.
    client->timeoutSec = 60;
    o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "twin1");
    EXPECT_TRUE(o.sent);
    // twin1 ran its first STATUS for "twin?" and its second for the request that timed out. A "#2"
    // here would mean that the late answer had been taken for the new command's.
    EXPECT_EQ(o.message, "status of twin1 #3");
}

// Runs one read-only server and one that admits other requesters only, both on the same domain,
// and addresses each by its name.
TEST_F(RemoteAdmin, AccessControl)
{
    // read_only: STATUS is executed, the commands that act are refused.
    QEL_Veltrox_AccessControl readOnly;
    QEL_Veltrox_AccessControl_initialize(&readOnly);
    readOnly.read_only = DDS_BOOLEAN_TRUE;
    // new_dom returns the base object of the settings, hence the cast; the same object is deleted
    // through its `base` at the end.
    auto *settings1 = reinterpret_cast<PERSISTENCECfgFileAdministration *>(
        PERSISTENCECfgFileAdministration_new_dom(nullptr, nullptr, nullptr, nullptr));
    // allowed_requesters that leave the shell out: no answer, one warning per requester.
    QEL_Veltrox_AccessControl closed;
    QEL_Veltrox_AccessControl_initialize(&closed);
    // The client presents itself as "QEL Persistence Service: Shell: ...", which "QEL Persistence
    // Service: ps*" does not cover.
    ASSERT_TRUE(QEL_Veltrox_AccessControl_parse_setting(&closed, "element", "QEL Persistence Service: ps*"));
    auto *settings2 = reinterpret_cast<PERSISTENCECfgFileAdministration *>(
        PERSISTENCECfgFileAdministration_new_dom(nullptr, nullptr, nullptr, nullptr));
    {
        // The inner scope finalizes both servers before the settings they point to are deleted.
        StubServer ro(domain_, "ro", true, &readOnly, settings1);
        StubServer guarded(domain_, "guarded", true, &closed, settings2);
        Client client(domain_, 60);
        ASSERT_TRUE(connected(client.get(), {&ro.server, &guarded.server}));
        Outcome o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "ro");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.message, "status of ro #1");
        for (auto fn : {PERSISTENCERemoteConfigClient_sendCommandStop, PERSISTENCERemoteConfigClient_sendCommandStart,
                        PERSISTENCERemoteConfigClient_sendCommandShutdown}) {
            o = send(fn, client.get(), "ro");
            EXPECT_EQ(o.code, 1);
            EXPECT_EQ(o.message, "administration is read-only");
        }
        // The refusal comes before the callbacks: the client gets an answer, yet none of the three
        // commands has run.
        EXPECT_EQ(ro.stops + ro.starts + ro.shutdowns, 0);

        // The guarded server never answers this client, so both sends below use up their whole
        // time-out.
        client->timeoutSec = 2;
        // A second request from the same requester is needed to see that it adds no second
        // warning.
        for (int i = 0; i < 2; ++i) {
            o = send(PERSISTENCERemoteConfigClient_sendCommandStatus, client.get(), "guarded");
            EXPECT_FALSE(o.sent);
        }
        // Counts the warnings logged so far and checks that each one names the shell as the
        // requester. It runs again on every poll, so it has to start from zero each time.
        auto warnings = [&] {
            int count = 0;
            for (const std::string &line : log_.lines()) {
                if (line.find("not in allowed_requesters") != std::string::npos) {
                    ++count;
                    EXPECT_NE(line.find("QEL Persistence Service: Shell: "), std::string::npos) << line;
                }
            }
            return count;
        };
        EXPECT_TRUE(testsupport::wait_until([&] { return warnings() >= 1; }));
        // The wait only establishes that there is at least one warning; this check is the one that
        // catches a second.
        EXPECT_EQ(warnings(), 1);
        // Even STATUS, which a read-only server allows, is not run for a requester left out of the
        // list.
        EXPECT_EQ(guarded.statuses, 0);
    }
    // StubServer copied these into the settings, so the originals are released here and the copies
    // along with the settings below.
    QEL_Veltrox_AccessControl_finalize(&readOnly);
    QEL_Veltrox_AccessControl_finalize(&closed);
    PERSISTENCECfgFileAdministration_delete(&settings1->base);
    PERSISTENCECfgFileAdministration_delete(&settings2->base);
}

TEST_F(RemoteAdmin, NativePeerFromTheSameIdlIsAnswered)
{
    StubServer ps(domain_, "native_target", true);
    // The child inherits the environment, so this must come before it is started. The peer then
    // uses the same DDS configuration as this process; the final 1 replaces a value that is
    // already set.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    // The arguments after the domain are the target, command 4 (STATUS) and a time-out of 60 s.
    // The program's path is quoted in case it contains spaces.
    testsupport::ChildProcess peer("'" DURNEL_ADMIN_NATIVE_PEER "' " + std::to_string(domain_) +
                                   " native_target 4 60");
    ASSERT_TRUE(peer.started());
    // Only the start of the line is compared. The peer repeats its request every second until it
    // sees an answer, so the number after "#" is left open.
    EXPECT_EQ(peer.line().rfind("ANSWER 0 status of native_target #", 0), 0u);
    // The peer exits with 0 only after printing an answer to its own id; a time-out gives 1.
    EXPECT_EQ(peer.finish(), 0);
}

}  // namespace
