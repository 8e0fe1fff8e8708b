// The websocket observables stream: the protocol's answers, the subscription counts and the
// forwarder command, registry snapshots, the event queue's order and snapshot gate, per-class
// filtering, and the faults the stream must survive (a throwing delivery, a client that does not
// read, a cross-origin upgrade, a full queue).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collector_test_support.hpp"
#include "collectortest/monitoring_listener.hpp"
#include "http_test_support.hpp"
#include "nlohmann/json.hpp"
#include "qel/monitoring/collector/adapters/ObservableTables.hpp"
#include "qel/monitoring/collector/adapters/WebSocketExporter.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "qel/routing/StreamInfo.hpp"
#include "qel/rodidave/http/Server.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace qel::monitoring::collector;
using namespace qel::monitoring::collector::adapters;
using qel::rodidave::GenericStringBuffer;
using utils::MonitoringGuid;

// Id under which the writer's durability observable reaches the forwarder. Selecting
// `dds_data_writer_qos_durability` alone must give a command carrying exactly this one id, and
// `Stream::count` looks its subscribers up with the same number.
constexpr std::uint32_t WRITER_DURABILITY = 0x97b82d8u;

// A connection that keeps what is sent on it; while `blocked`, a send waits (a client that does
// not read).
class MemoryConnection : public ws::WebSocketConnection {
public:
    // Identity by address: two connections are equal only when they are the same object, whatever
    // texts they hold.
    bool operator==(ws::WebSocketConnection *other) override { return other == this; }
    // Runs on the thread that delivers, not on the test's. The text is recorded only once the wait
    // is over, so a frame caught in a blocked write does not show up in `texts()` until
    // `release()`.
    void send(const GenericStringBuffer<1000> &buffer) override
    {
        // Checked before the lock and only on entry: a send already waiting on `blocked` does not
        // notice the flag, while each later send throws and records nothing.
        if (failing.load()) {
            throw std::runtime_error("the peer has gone");
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !blocked_; });
        texts_.emplace_back(buffer.c_str());
        changed_.notify_all();
    }
    void send_pong(const GenericStringBuffer<1000> &) override {}
    // Only leaves a trace for the test. Nothing stops a later `send` from being recorded, so a
    // frame sent after the close would be seen in `texts()`.
    void close() override { closed = true; }

    void block()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocked_ = true;
    }
    // The flag changes under the mutex, so a sender about to wait cannot miss it. The notify comes
    // after the inner block has given the mutex back, which lets the woken sender take it straight
    // away.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            blocked_ = false;
        }
        changed_.notify_all();
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    // Waits until `n` texts arrived; all of them.
    std::vector<std::string> wait_for(std::size_t n)
    {
        // The result of the wait is dropped. After 60 seconds the caller gets whatever has
        // arrived, and it may also get more than `n` texts, so callers that need an exact number
        // check the size themselves.
        testsupport::wait_until([&] { return texts().size() >= n; }, 60000);
        return texts();
    }

    std::atomic<bool> closed{false};
    // While set, every send fails as a write to a peer that has gone.
    std::atomic<bool> failing{false};

private:
    // Guards `texts_` and `blocked_`. The two public flags are atomics instead, since tests set
    // and poll them without this mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    bool blocked_ = false;
};

// The forwarder commands the registry sent: per command, the selectors (resource selection, ids).
struct Commands {
    using Selectors = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;
    std::mutex mutex;
    std::vector<Selectors> sent;
    // Error code that `capture_command` hands back: 0 for success, 1 for the forwarder's "not
    // implemented". The `Stream` constructor puts it back to 0, so a test that changes it does not
    // affect the next one.
    int result = 0;

    // Empties the record while reading it, so each check sees only the commands sent since the
    // previous call. Calling it and ignoring the result is how the tests discard commands they do
    // not care about.
    std::vector<Selectors> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Selectors> out;
        out.swap(sent);
        return out;
    }
};
// Global because the registry's command is a plain function pointer, which has no room for a
// context. All `Stream` objects in the process therefore share this record.
Commands commands;

// Stands in for the forwarder's command and copies the selectors into plain vectors, as the
// sequence belongs to the caller. It returns true even when `result` is not 0: a refused command
// is reported through `error->code` alone.
DDS_Boolean capture_command(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                            const DDS_Monitoring_ObservableSelectorSeq *selectors)
{
    Commands::Selectors copy;
    for (DDS_Long i = 0; i < DDS_Monitoring_ObservableSelectorSeq_get_length(selectors); ++i) {
        // The accessor takes a non-const sequence, hence the cast; the elements are only read.
        auto *s = DDS_Monitoring_ObservableSelectorSeq_get_reference(
                const_cast<DDS_Monitoring_ObservableSelectorSeq *>(selectors), i);
        std::vector<std::uint32_t> ids;
        for (DDS_Long k = 0; k < DDS_UnsignedLongSeq_get_length(&s->observables); ++k) {
            ids.push_back(*DDS_UnsignedLongSeq_get_reference(&s->observables, k));
        }
        copy.emplace_back(s->resource_selector, ids);
    }
    std::lock_guard<std::mutex> lock(commands.mutex);
    commands.sent.push_back(copy);
    error->code = commands.result;
    return DDS_BOOLEAN_TRUE;
}

// Gives a non-null pointer that is the same on every call, so a test can release the very
// forwarder the constructor registered. It points at an int, so it may only be passed around: the
// command functions here ignore that argument and never dereference it.
QEL_MonitoringForwarder *fake_forwarder()
{
    static int anything;
    return reinterpret_cast<QEL_MonitoringForwarder *>(&anything);
}

// The stream's objects as the adapter holds them, with the forwarder command captured.
struct Stream {
    // Declaration order matters. `events` and `handler` are built from the addresses of the
    // members above them, so these must be declared first, and they are also destroyed last.
    service::ResourceMap map;
    JsonMsgUtils utils;
    ConnectionRegistry registry;
    WebSocketEventHandler events;
    CollectorWebSocketHandler handler{&registry, &utils, &events, &map};

    // Builds a stream ready for clients: ten pooled objects for rendering, the subscription table
    // filled from the catalogue so that selections have entries to count, and the fake forwarder
    // in place. Tests of the bounds pass a smaller queue, for example `Stream s(3)`.
    explicit Stream(std::size_t max_queued_events = WebSocketEventHandler::DEFAULT_MAX_QUEUED_EVENTS)
        : events(&map, &registry, &utils, max_queued_events)
    {
        utils.fill_pool(10);
        registry.subscriptions.fill_from_catalogue();
        registry.command = &capture_command;
        registry.monitoring_forwarder(fake_forwarder());
        // Throws away whatever an earlier test, or registering the forwarder just above, left in
        // the shared record. A test thus starts with no commands.
        commands.taken();
        commands.result = 0;
    }
    // Ends the worker threads while the map, the registry and the JSON helper they work with still
    // exist. Some tests have already called `stop()` by then, so it has to bear a second call.
    ~Stream() { events.stop(); }

    // Takes a connection through both steps of opening. The handshake response is the first text
    // it then receives, which is why expected sizes throughout the tests are one more than the
    // number of answers and events.
    void open(MemoryConnection &c)
    {
        handler.handle_connection(c);
        handler.handle_ready_state(c);
    }
    void request(MemoryConnection &c, const std::string &text)
    {
        handler.handle_data(c, GenericStringBuffer<1000>(text));
    }
    // `observables` is the raw JSON array of selectors. The forwarder command runs inside this
    // call, on the caller's thread, so `commands.taken()` can be checked right after it without
    // waiting. The answers travel through the outbox and need `wait_for`.
    void select(MemoryConnection &c, const std::string &observables)
    {
        request(c, R"({"kind":"OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST","request_id":1,"body":{"observables":)" +
                           observables + "}}");
    }
    // Number of connections that have chosen this observable. A connection adds at most one,
    // however many of its patterns match.
    std::int32_t count(std::uint32_t class_id, std::uint32_t id)
    {
        std::lock_guard<std::recursive_mutex> lock(registry.mutex);
        return registry.subscriptions.count(class_id, id);
    }
    // Sets the flag directly instead of sending a subscribe request, so the client gets neither a
    // response nor a snapshot. Its texts are then the handshake followed by the resource updates,
    // which keeps the counting simple.
    void subscribe_registry_flag(MemoryConnection &c) { registry.set_registry_subscription_state(c, true); }
};

// The expected refusal, built as an object and dumped. nlohmann's default object keeps its keys
// sorted, which gives body, kind, request_id, return_code. The id is 0 whatever id the request
// carried.
std::string ill_formed(const std::string &text)
{
    return nlohmann::json{{"body", {{"error_message", text}}}, {"kind", "ILL_FORMED"}, {"request_id", 0},
                          {"return_code", "ERROR"}}
            .dump();
}

// The expected success with an empty body, written out as text so that the member order is pinned
// too. As with refusals, the id is 0: a request with id 7 is still answered with 0.
std::string ok(const std::string &kind)
{
    return "{\"body\":{},\"kind\":\"" + kind + "\",\"request_id\":0,\"return_code\":\"OK\"}";
}

// A GUID told apart by its first octet, so `n` must stay below 256 or two numbers give the same
// GUID. The fixed last octet keeps the GUID from being all zeros, even for 0.
MonitoringGuid guid_of(int n)
{
    DDS_Octet octets[16] = {};
    octets[0] = static_cast<DDS_Octet>(n);
    octets[15] = 0x5A;
    return MonitoringGuid(octets);
}

// An application's resource update (creation) numbered `sequence`.
DDS_Monitoring_Event *update_event(int application, std::uint64_t sequence)
{
    // The caller owns the new event. The tests either hand it on to `add_event` or wrap it in an
    // `EventPtr`. The resource and the application get the same GUID, as for an event about the
    // application itself.
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    DDS_Monitoring_GUID_t_copy(&e->resource_guid, &guid_of(application).native());
    DDS_Monitoring_GUID_t_copy(&e->info.application_guid, &guid_of(application).native());
    e->info.sequence_number = sequence;
    e->value._d = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
    // The member is an optional one held by pointer, so it is allocated with its type's own create
    // function and goes when the event is destroyed. Without it the event would count as an
    // observable event, not as a resource update.
    e->value._u.application.resource_update = DDS_Monitoring_ResourceUpdatePluginSupport_create_data();
    e->value._u.application.resource_update->kind = 0;
    // The created resource's GUID tells the events apart: application, then number.
    e->value._u.application.resource_update->creation.guid.value[0] = static_cast<DDS_Octet>(application);
    // The number is cut to one octet, so a test that reads it back from the JSON must keep
    // sequence numbers below 256.
    e->value._u.application.resource_update->creation.guid.value[1] = static_cast<DDS_Octet>(sequence);
    return e;
}

// A data-writer event of the resource `guid_of(resource)` with durability and a topic name.
DDS_Monitoring_Event *writer_event(int resource, std::uint64_t sequence)
{
    // Leaves `info.application_guid` as created. The application is given by the key passed to
    // `add_event`, and a test that goes through the stream writer has to fill the field in itself.
    DDS_Monitoring_Event *e = DDS_Monitoring_EventPluginSupport_create_data();
    DDS_Monitoring_GUID_t_copy(&e->resource_guid, &guid_of(resource).native());
    e->info.sequence_number = sequence;
    e->value._d = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    auto &w = e->value._u.data_writer;
    // Three optional members are present so that a filter has something to keep and something to
    // cut: a client that chose durability must get neither the reliability nor the topic name.
    w.qos_durability = DDS_Monitoring_DurabilityQosPolicyPluginSupport_create_data();
    w.qos_reliability = DDS_Monitoring_ReliabilityQosPolicyPluginSupport_create_data();
    w.topic_name = DDS_String_dup("T");
    return e;
}

// Makes the resource known, which delivery of its observable events depends on. The user GUID is
// `guid_of(n + 100)`, so resource 7 gets 107; `n` must stay below 156 for that to fit the octet.
void add_writer_resource(service::ResourceMap &map, int n)
{
    service::Resource r;
    r.guid = guid_of(n);
    r.user_resource_guid = guid_of(n + 100);
    r.class_id = QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID;
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    map.add_resource(r.guid, std::move(r));
}

// Throws on text that is not JSON, so a malformed message fails the test at the point where it is
// read.
nlohmann::json parse(const std::string &text) { return nlohmann::json::parse(text); }

// ---- protocol

TEST(WebSocketProtocol, HandshakeAndRefusedRequests)
{
    MemoryConnection c;
    Stream s;
    // Must leave no text behind. An answer to this early request would come before the handshake
    // and break the comparison with a single expected text.
    s.request(c, R"({"kind":"CONNECTION_INFO_REQUEST","request_id":0,"body":null})");  // not open yet
    s.open(c);
    EXPECT_EQ(c.wait_for(1), std::vector<std::string>{ok("HANDSHAKE_RESPONSE")});

    struct Case {
        // The table covers the order of the checks: the id must be a non-negative integer and the
        // body must be present, then the kind is matched case-sensitively, then the body is
        // judged. A selector naming one application, or observables that are not an array, is
        // answered as invalid JSON although the text parses. The last row is a success:
        // unsubscribing without a subscription is accepted.
        std::string request;
        std::string answer;
    } cases[] = {
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":-1,"body":null})", ill_formed("Request with invalid message format.")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1.5,"body":null})", ill_formed("Request with invalid message format.")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":"1","body":null})", ill_formed("Request with invalid message format.")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1})", ill_formed("Request with invalid message format.")},
            {R"({"kind":"connection_info_request","request_id":1,"body":null})", ill_formed("Request with invalid \"kind\".")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1,"body":{"a":1}})", ill_formed("Request with invalid \"body\".")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1,"body":[1]})", ill_formed("Request with invalid \"body\".")},
            {R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1,"body":"x"})", ill_formed("Request with invalid \"body\".")},
            {"not json at all", ill_formed("Request with invalid JSON.")},
            {R"j({"kind":"OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST","request_id":1,"body":{"observables":[{"resource_selector":"//applications/GUID(1)","subscribe_observable_selectors":["*"]}]}})j",
             ill_formed("Request with invalid JSON.")},
            {R"({"kind":"OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST","request_id":1,"body":{"observables":{}}})",
             ill_formed("Request with invalid JSON.")},
            {R"({"kind":"RESOURCE_REGISTRY_UNSUBSCRIBE_REQUEST","request_id":7,"body":[]})",
             ok("RESOURCE_REGISTRY_UNSUBSCRIBE_RESPONSE")},
    };
    // Starts at 1 for the handshake. Each request raises it by one before waiting, so the size
    // check also catches a request that has already been answered twice.
    std::size_t expected = 1;
    for (const Case &k : cases) {
        s.request(c, k.request);
        const auto texts = c.wait_for(++expected);
        ASSERT_EQ(texts.size(), expected) << k.request;
        EXPECT_EQ(texts.back(), k.answer) << k.request;
    }
    // Three ways of saying "no body" are accepted for this request, whereas the table above shows
    // that a filled object, a filled array or a string is refused.
    for (const char *body : {"null", "{}", "[]"}) {
        s.request(c, std::string(R"({"kind":"CONNECTION_INFO_REQUEST","request_id":3,"body":)") + body + "}");
        const nlohmann::json info = parse(c.wait_for(++expected).back());
        EXPECT_EQ(info["kind"], "CONNECTION_INFO_RESPONSE") << body;
        EXPECT_EQ(info["request_id"], 0);
        EXPECT_EQ(info["body"]["info"]["product"], "QEL Monitoring Collector");
        EXPECT_EQ(info["body"]["info"]["protocol_version"], "1.0.0");
        EXPECT_EQ(info["body"]["info"]["heartbeat_rate_sec"], 30);
        // The handler runs inside the test process, so its own process id is the expected one.
        EXPECT_EQ(info["body"]["info"]["process_id"], static_cast<std::uint64_t>(getpid()));
    }
    // Every message keeps the members in name order.
    for (const std::string &text : c.texts()) {
        // `rfind` with position 0 can only match at the start, so this checks the prefix. The next
        // two lines search from the end instead, so that a member of the same name inside the body
        // is not mistaken for the outer one.
        EXPECT_EQ(text.rfind("{\"body\":", 0), 0U) << text;
        EXPECT_LT(text.rfind("\"kind\":"), text.rfind("\"request_id\":")) << text;
        EXPECT_LT(text.rfind("\"request_id\":"), text.rfind("\"return_code\":")) << text;
    }
    s.handler.handle_close(c);
    s.request(c, R"({"kind":"CONNECTION_INFO_REQUEST","request_id":0,"body":null})");  // closed: ignored
    EXPECT_EQ(c.texts().size(), expected);
}

TEST(WebSocketProtocol, RegistrySubscribeAnswersThenSendsEmptySnapshot)
{
    MemoryConnection c;
    Stream s;
    s.open(c);
    s.request(c, R"({"kind":"RESOURCE_REGISTRY_SUBSCRIBE_REQUEST","request_id":4,"body":{}})");
    // Three texts: the handshake, the response, then the snapshot. The response has to come first,
    // and the snapshot is sent even though the map holds no resource, with an empty array rather
    // than a missing member.
    const auto texts = c.wait_for(3);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[1], ok("RESOURCE_REGISTRY_SUBSCRIBE_RESPONSE"));
    const nlohmann::json snapshot = parse(texts[2]);
    EXPECT_EQ(snapshot["kind"], "RESOURCE_REGISTRY_SNAPSHOT_RESPONSE");
    EXPECT_EQ(snapshot["return_code"], "OK");
    EXPECT_EQ(snapshot["body"], (nlohmann::json{{"resources", nlohmann::json::array()}})) << texts[2];
    std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
    EXPECT_TRUE(s.registry.find(&c)->registry_subscribed);
    // The mark set for the snapshot must be gone once it has been sent. One left behind could keep
    // holding back events that were queued under it.
    EXPECT_TRUE(s.events.snapshot_marks.empty());
}

// ---- subscriptions and the forwarder command

TEST(WebSocketSubscriptions, CountsAndForwarderCommands)
{
    const std::string durability =
            R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_qos_durability"]}])";
    // Checks the shape of one command and returns the writer ids. A command states the whole
    // selection, not a change: it has eight selectors, and here the seven for other classes must
    // be there with empty lists. When nothing is chosen for writers either, the returned list is
    // empty.
    const auto writer_id = [](const Commands::Selectors &selectors) {
        std::vector<std::uint32_t> writer;
        std::size_t empty = 0;
        for (const auto &[selection, ids] : selectors) {
            if (selection == "//data_writers/*") writer = ids;
            else empty += ids.empty() ? 1 : 0;
        }
        EXPECT_EQ(selectors.size(), 8U);
        EXPECT_EQ(empty, 7U);
        return writer;
    };
    MemoryConnection a, b;
    Stream s;
    s.open(a);
    s.open(b);

    // A command is due only when an observable's count leaves 0 or falls back to it. Traced
    // through this test: 0 to 1 sends one, 1 to 2 sends none, the first close (2 to 1) sends none,
    // and the second (1 to 0) sends one without the id.
    s.select(a, durability);
    auto sent = commands.taken();
    ASSERT_EQ(sent.size(), 1U) << "first client";
    EXPECT_EQ(writer_id(sent[0]), std::vector<std::uint32_t>{WRITER_DURABILITY});
    // Handshake, response, snapshot. The map holds no resource, so the snapshot's list is empty.
    const auto answers = a.wait_for(3);
    EXPECT_EQ(answers[1], ok("OBSERVABLE_SET_SUBSCRIPTION_STATE_RESPONSE"));
    EXPECT_EQ(answers[2], R"({"body":{"observables":[]},"kind":"OBSERVABLE_SNAPSHOT_RESPONSE","request_id":0,"return_code":"OK"})");

    s.select(b, durability);
    EXPECT_TRUE(commands.taken().empty()) << "second client with the same choice";
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, WRITER_DURABILITY), 2);

    s.handler.handle_close(a);
    EXPECT_TRUE(commands.taken().empty()) << "one of two closes";
    s.handler.handle_close(b);
    sent = commands.taken();
    ASSERT_EQ(sent.size(), 1U) << "both closed";
    EXPECT_TRUE(writer_id(sent[0]).empty());
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, WRITER_DURABILITY), 0);
}

TEST(WebSocketSubscriptions, RepeatedClassesMergeAndNarrowingReleases)
{
    MemoryConnection c;
    Stream s;
    s.open(c);
    // One class named twice, with overlapping patterns: the connection counts once per observable.
    s.select(c, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_qos_durability"]},
                    {"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_qos_dura*","dds_data_writer_topic_name"]}])");
    // Durability is matched by both entries, by its full name and by `dura*`, and still counts 1.
    // Were it counted per pattern, a single close would leave the count above 0 and the forwarder
    // would go on sending it.
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, WRITER_DURABILITY), 1);
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, 0x52466ebu), 1);  // topic_name
    commands.taken();
    // Narrowed to the topic name: durability falls to 0 and a command goes without it.
    s.select(c, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_topic_name"]}])");
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, WRITER_DURABILITY), 0);
    // Exactly one command for the whole change. The first selection's command was discarded above,
    // so it cannot be mistaken for this one.
    ASSERT_EQ(commands.taken().size(), 1U);
    // A pattern that matches nothing changes no count.
    s.select(c, R"([{"resource_selector":"//topics/*","subscribe_observable_selectors":["nothing*"]},
                    {"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_topic_name"]}])");
    // Choosing the topic name again does not raise the count: a new selection replaces the
    // connection's previous one rather than adding to it.
    EXPECT_EQ(s.count(QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID, 0x52466ebu), 1);
    s.handler.handle_close(c);
    std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
    // Goes over every class and observable, not only the two used here, so a count left behind by
    // any of the three selections would show.
    for (const auto &r : s.registry.subscriptions.resources) {
        for (const auto &[id, n] : r.counts) {
            EXPECT_EQ(n, 0) << r.class_id << " " << id;
        }
    }
}

TEST(WebSocketSubscriptions, CommandResults)
{
    Stream s;
    {
        testsupport::LogCapture log;
        // Raises the verbosity for this scope, so that the error line is written and the capture
        // can count it.
        collectortest::Verbosity verbosity(0xFF);
        ConnectionRegistry lone;
        lone.subscriptions.fill_from_catalogue();
        // 2 is the result for a registry without a forwarder; 0 is success.
        EXPECT_EQ(lone.send_current_subscription_state_command(""), 2);
        EXPECT_EQ(log.count_containing("Monitoring Forwarder is not initialized."), 1U);
    }
    // Scoped to one application: nothing before any client asked for an observable.
    EXPECT_EQ(s.registry.send_current_subscription_state_command("AB"), 0);
    EXPECT_TRUE(commands.taken().empty());
    MemoryConnection c;
    s.open(c);
    s.select(c, R"([{"resource_selector":"//topics/*","subscribe_observable_selectors":["*"]}])");
    commands.taken();
    EXPECT_EQ(s.registry.send_current_subscription_state_command("AB"), 0);
    auto sent = commands.taken();
    ASSERT_EQ(sent.size(), 1U);
    // A command scoped to one application puts that application's selector in front of each class.
    // Position matters here: the first selector is the application itself and the fourth the
    // topics, whose `*` has been expanded to every topic observable.
    EXPECT_EQ(sent[0][0].first, "//applications/GUID(AB)");
    EXPECT_EQ(sent[0][3].first, "//applications/GUID(AB)//topics/*");
    EXPECT_EQ(sent[0][3].second.size(), TopicObservables::instance().observables.size());
    // The forwarder's "not implemented" answers the request with an error.
    commands.result = 1;
    // Dropping the topics brings their counts to 0, so a command is sent and meets the refusal.
    // The fourth text, after the handshake, the response and the snapshot of the first selection,
    // is the error.
    s.select(c, "[]");
    EXPECT_EQ(c.wait_for(4).back(), ill_formed("Command not implemented"));
    s.handler.handle_close(c);
}

// A command still running when the forwarder is released: the release waits for it, since the
// forwarder is deleted right after. The command gives a release that does not wait a second to
// return; a release that waits is seen to return only after the command.
struct SlowCommand {
    // `entered` tells the test that the command is running, and `released` tells the command that
    // the release has returned. `released_while_running` records what the command saw just before
    // it ended.
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> released_while_running{false};
};
SlowCommand slow;

DDS_Boolean slow_command(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                         const DDS_Monitoring_ObservableSelectorSeq *)
{
    slow.entered.store(true);
    // In a correct run this wait has to time out: the release is itself waiting for this command,
    // so `released` cannot be set yet, false is recorded, and the test takes about a second. A
    // release that does not wait returns at once, the flag is set within the second, and true is
    // recorded.
    testsupport::wait_until([] { return slow.released.load(); }, 1000);
    slow.released_while_running.store(slow.released.load());
    error->code = 0;
    return DDS_BOOLEAN_TRUE;
}

TEST(WebSocketSubscriptions, ReleaseWaitsForTheCommandInFlight)
{
    Stream s;
    // These flags are global and outlive the test, so they are cleared before each use; otherwise
    // a repeated run would start with `entered` already true.
    slow.entered.store(false);
    slow.released.store(false);
    slow.released_while_running.store(false);
    s.registry.command = &slow_command;
    std::thread sender([&] { s.registry.send_current_subscription_state_command(""); });
    // The release must start while the command is running. Without this wait it could come first,
    // and the test would show nothing.
    ASSERT_TRUE(testsupport::wait_until([] { return slow.entered.load(); }, 60000));
    s.registry.release_monitoring_forwarder(fake_forwarder());
    // Set only after the release has returned: that order is what the command observes.
    slow.released.store(true);
    sender.join();
    EXPECT_FALSE(slow.released_while_running.load()) << "the forwarder was released under a running command";
    EXPECT_EQ(s.registry.forwarder(), nullptr);
    EXPECT_EQ(s.registry.send_current_subscription_state_command(""), 2) << "no forwarder after the release";
}

// A command the applications never acknowledge holds its caller until released (the deadline
// only ends a hang).
struct StuckCommand {
    // `returned` is set as the command ends. It is what lets the test prove that the other clients
    // were served during the command and not after it.
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> returned{false};
};
StuckCommand stuck;

DDS_Boolean stuck_command(QEL_MonitoringForwarder *, DDS_Monitoring_MonitoringCommandError *error,
                          const DDS_Monitoring_ObservableSelectorSeq *)
{
    stuck.entered.store(true);
    testsupport::wait_until([] { return stuck.released.load(); }, 120000);
    stuck.returned.store(true);
    error->code = 0;
    return DDS_BOOLEAN_TRUE;
}

// While one client's selection waits for the applications' acknowledgements, the other clients
// are served: a new connection opens, a connection-information request is answered, an event is
// delivered and a client closes.
TEST(WebSocketSubscriptions, AnUnacknowledgedCommandHoldsUpNoOtherClient)
{
    Stream s;
    // Swapped in before the selecting thread starts, so its first command is already the one that
    // gets stuck.
    s.registry.command = &stuck_command;
    stuck.entered.store(false);
    stuck.released.store(false);
    stuck.returned.store(false);
    MemoryConnection selecting, other;
    s.open(selecting);
    s.open(other);
    // The flag is set directly, so this client receives updates without any request of its own.
    s.subscribe_registry_flag(other);
    std::thread select([&] {
        s.select(selecting, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["*"]}])");
    });
    // Whatever fails below, the command is released and the selecting thread ends.
    struct Release {
        // Needed because a failing ASSERT returns from the test early. Destroying a thread that is
        // still joinable ends the process, so the destructor first frees the command and then
        // joins. It is declared after the thread, and so runs before the thread, the connections
        // and the stream are destroyed. On the normal path the thread has been joined already,
        // hence the check.
        std::thread &thread;
        ~Release()
        {
            stuck.released.store(true);
            if (thread.joinable()) thread.join();
        }
    } release{select};
    ASSERT_TRUE(testsupport::wait_until([] { return stuck.entered.load(); }, 60000));
    MemoryConnection late;
    s.open(late);
    // Opening needs the registry. If the selecting thread kept the registry's mutex during the
    // command, the handshake would not arrive.
    EXPECT_EQ(late.wait_for(1).size(), 1U);
    s.request(other, R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1,"body":{}})");
    EXPECT_EQ(parse(other.wait_for(2).at(1))["kind"], "CONNECTION_INFO_RESPONSE");
    s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, 1));
    EXPECT_EQ(parse(other.wait_for(3).at(2))["kind"], "RESOURCE_UPDATE_RESPONSE");
    s.handler.handle_close(late);
    // All of that was served while the command was still held.
    EXPECT_FALSE(stuck.returned.load());
    stuck.released.store(true);
    select.join();
    // The response is the second text after the handshake, and it comes only now: a selection is
    // answered once its command has finished.
    EXPECT_EQ(parse(selecting.wait_for(2).at(1))["kind"], "OBSERVABLE_SET_SUBSCRIPTION_STATE_RESPONSE");
    s.handler.handle_close(selecting);
    s.handler.handle_close(other);
}

// ---- the queue: order, snapshot gate, bound

TEST(WebSocketEvents, EventsOfOneApplicationArriveInQueueOrder)
{
    MemoryConnection c, d;
    Stream s;
    s.open(c);
    s.open(d);
    s.subscribe_registry_flag(c);
    s.subscribe_registry_flag(d);
    for (std::uint64_t n = 1; n <= 40; ++n) {
        // Odd numbers go to application 2 and even ones to application 1, so each gets 20 events.
        // The first argument names the queue; the same application is written into the event so
        // that it can be recognised in the JSON.
        s.events.add_event(guid_of(n % 2 + 1), WebSocketEventKind::RESOURCE_EVENT, update_event(n % 2 + 1, n));
    }
    for (MemoryConnection *conn : {&c, &d}) {
        const auto texts = conn->wait_for(41);
        ASSERT_EQ(texts.size(), 41U);
        // Last number seen per application, indexed by 1 and 2; index 0 is unused. Order is
        // promised within one application only, so the two may interleave. Strictly rising numbers
        // together with exactly 41 texts also rule out duplicates and losses.
        int last[3] = {0, 0, 0};
        for (std::size_t i = 1; i < texts.size(); ++i) {
            const nlohmann::json m = parse(texts[i]);
            ASSERT_EQ(m["kind"], "RESOURCE_UPDATE_RESPONSE") << texts[i];
            const nlohmann::json &octets = m["body"]["creation"]["guid"]["value"];
            const int application = octets[0].get<int>();
            const int number = octets[1].get<int>();
            EXPECT_GT(number, last[application]) << texts[i];
            last[application] = number;
        }
    }
}

TEST(WebSocketEvents, SnapshotMarkHoldsEventsUntilTheSnapshotIsSent)
{
    MemoryConnection c, d;
    Stream s;
    s.open(c);
    s.open(d);
    s.subscribe_registry_flag(d);
    // C is receiving its registry snapshot: an update queued now must reach it after the snapshot.
    s.events.add_snapshot_mark(&c, WebSocketSnapshotKind::REGISTRY_SNAPSHOT);
    s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, 1));
    s.events.remove_snapshot_mark(nullptr);  // another connection's: no effect
    {
        std::lock_guard<std::recursive_mutex> lock(s.events.mutex);
        ASSERT_EQ(s.events.snapshot_marks.size(), 1U);
    }
    // Held for every connection until C's snapshot has gone out.
    ASSERT_TRUE(testsupport::wait_until([&] { return s.events.held_events.load() > 0; }, 60000));
    // At most one, because the handshake itself may still be on its way.
    EXPECT_LE(d.texts().size(), 1U);
    {
        // The registry's mutex is held over all three steps, so a thread that needs it sees either
        // none of them or all. If the mark went first, the update could overtake the snapshot; if
        // the flag came last and separately, C could miss the update.
        std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
        s.registry.post(c, "SNAPSHOT");
        s.registry.set_registry_subscription_state(c, true);
        s.events.remove_snapshot_mark(&c);
    }
    const auto texts = c.wait_for(3);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[1], "SNAPSHOT");
    EXPECT_EQ(parse(texts[2])["kind"], "RESOURCE_UPDATE_RESPONSE");
    // D had been ready all along and gets the update only now: the handshake and one update,
    // delivered once.
    EXPECT_EQ(d.wait_for(2).size(), 2U);
}

TEST(WebSocketEvents, SnapshotGate)
{
    MemoryConnection c;
    Stream s;
    s.open(c);
    // The gate is called directly, with an event that has a kind and marks but no data. It holds
    // an event only while one of its marks is of the matching kind, is still registered, and
    // belongs to a connected client whose flag is not yet set. The steps below lift one condition
    // at a time.
    WebSocketEvent event;
    event.kind = WebSocketEventKind::OBSERVABLE_EVENT;
    s.events.add_snapshot_mark(&c, WebSocketSnapshotKind::OBSERVABLE_SNAPSHOT);
    // The event has its own copy of the marks. Removing a mark later does not change that copy, so
    // the gate must also look at the marks still registered.
    event.snapshot_marks = s.events.snapshot_marks;
    EXPECT_FALSE(s.events.gate_passes(event)) << "snapshot in progress";
    event.kind = WebSocketEventKind::RESOURCE_EVENT;
    EXPECT_TRUE(s.events.gate_passes(event)) << "observable marks never hold resource events";
    event.kind = WebSocketEventKind::OBSERVABLE_EVENT;
    s.registry.set_observable_subscription_state(c, true);
    EXPECT_TRUE(s.events.gate_passes(event)) << "flag set";
    // Takes the flag back, so that the next result depends on the removed mark alone.
    s.registry.set_observable_subscription_state(c, false);
    s.events.remove_snapshot_mark(&c);
    EXPECT_TRUE(s.events.gate_passes(event)) << "that snapshot has ended";
    s.events.add_snapshot_mark(&c, WebSocketSnapshotKind::REGISTRY_SNAPSHOT);
    event.snapshot_marks = s.events.snapshot_marks;
    EXPECT_FALSE(s.events.gate_passes(event));
    // A client that leaves in the middle of its snapshot will never have its flag set. Without
    // this rule its mark would hold the event for good.
    s.handler.handle_close(c);
    EXPECT_TRUE(s.events.gate_passes(event)) << "the connection has left";
}

TEST(WebSocketEvents, FullQueueDropsTheOldestWithACountingWarning)
{
    Stream s(3);
    // Stopping the workers makes the numbers exact, since nothing leaves the queue while it is
    // filled.
    s.events.stop();  // nothing is delivered: the first event's job never ends
    for (std::uint64_t n = 1; n <= 10; ++n) {
        s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, n));
    }
    std::lock_guard<std::recursive_mutex> lock(s.events.mutex);
    WebSocketApplicationInfo &app = s.events.applications.at(guid_of(1));
    // The first event has moved out for delivery and does not count against the limit. Events 2 to
    // 10 are nine for three places, so 2 to 7 are dropped, which is six, and 8, 9 and 10 remain.
    ASSERT_EQ(app.active_buffer->size(), 3U);
    EXPECT_EQ(app.active_buffer->front().event->info.sequence_number, 8U);
    EXPECT_EQ(app.dropped, 6U);
    // The application is listed once, however many events it has waiting.
    EXPECT_EQ(s.events.pending_applications.size(), 1U);
}

// Bytes bound the queues as well: an application's waiting events, and all queued events
// together, where the adding application's oldest go first, then the new event itself.
TEST(WebSocketEvents, QueuedEventsAreBoundedInBytesPerApplicationAndTogether)
{
    Stream s;
    s.events.stop();  // nothing is delivered: the first event's job never ends
    s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, 1));
    // With a single event queued, the amount in use is the size of one event. The limits below are
    // multiples of it, so the test does not depend on the actual size.
    const std::size_t e = s.events.queued_bytes.used();  // every event here has the same size
    ASSERT_GT(e, 0U);
    s.events.max_application_bytes = 4 * e;
    s.events.queued_bytes.limit = 10 * e;
    for (std::uint64_t n = 2; n <= 12; ++n) {
        s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, n));
    }
    // Sequence numbers in the buffer that takes new events. The event in delivery is in the other
    // buffer and does not appear. `at` throws for an application without a queue, so ask only
    // about known ones.
    auto waiting = [&](int app) {
        std::lock_guard<std::recursive_mutex> lock(s.events.mutex);
        std::vector<std::uint64_t> numbers;
        for (const WebSocketEvent &event : *s.events.applications.at(guid_of(app)).active_buffer) {
            numbers.push_back(event.event->info.sequence_number);
        }
        return numbers;
    };
    // Event 1 is in delivery, and of the eleven that follow four fit. The application's own limit
    // covers waiting events only, while the total counts the one in delivery too, hence five sizes
    // in use.
    EXPECT_EQ(waiting(1), (std::vector<std::uint64_t>{9, 10, 11, 12}));
    EXPECT_EQ(s.events.queued_bytes.used(), 5 * e) << "four waiting and the one in delivery";
    // Application 2 fills what is left of the total (its first event is in delivery as well).
    for (std::uint64_t n = 1; n <= 8; ++n) {
        s.events.add_event(guid_of(2), WebSocketEventKind::RESOURCE_EVENT, update_event(2, n));
    }
    EXPECT_EQ(waiting(1), (std::vector<std::uint64_t>{9, 10, 11, 12})) << "another application's arrivals drop none";
    // Five sizes were free. Event 1 goes into delivery and 2 to 5 wait, which makes ten. Each of
    // 6, 7 and 8 then pushes out this application's oldest waiting event, so 2, 3 and 4 go.
    EXPECT_EQ(waiting(2), (std::vector<std::uint64_t>{5, 6, 7, 8}));
    EXPECT_EQ(s.events.queued_bytes.used(), 10 * e);
    // The total is full and application 3 holds nothing to give up: its event is dropped.
    s.events.add_event(guid_of(3), WebSocketEventKind::RESOURCE_EVENT, update_event(3, 1));
    EXPECT_EQ(s.events.queued_bytes.used(), 10 * e);
    {
        std::lock_guard<std::recursive_mutex> lock(s.events.mutex);
        // Destroying the queues destroys their events, both waiting and in delivery, and each
        // takes its own size off the total.
        s.events.applications.clear();
    }
    EXPECT_EQ(s.events.queued_bytes.used(), 0U) << "every event gives its bytes back";
}

// ---- filtering

TEST(WebSocketEvents, ObservableEventsAreCutToTheConnectionsChoice)
{
    MemoryConnection all, durability, topics, none;
    Stream s;
    // Observable events are looked up by resource, so resource 7 has to be known. Resource 8, used
    // further down, is left out on purpose.
    add_writer_resource(s.map, 7);
    for (MemoryConnection *c : {&all, &durability, &topics, &none}) s.open(*c);
    s.select(all, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["*"]}])");
    s.select(durability, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["dds_data_writer_qos_durability"]}])");
    s.select(topics, R"([{"resource_selector":"//topics/*","subscribe_observable_selectors":["*"]}])");
    // The handshake, response and snapshot must have arrived before the event is queued, so that
    // the fourth text is certain to be the event's.
    for (MemoryConnection *c : {&all, &durability, &topics}) ASSERT_EQ(c->wait_for(3).size(), 3U);
    // The key, 9, is the application's and only selects the queue. It need not be in the map,
    // unlike the event's resource, 7.
    s.events.add_event(guid_of(9), WebSocketEventKind::OBSERVABLE_EVENT, writer_event(7, 1));

    const nlohmann::json cut = parse(durability.wait_for(4).back());
    // A single event is sent in the same kind of message as a snapshot, with one entry in its
    // list.
    EXPECT_EQ(cut["kind"], "OBSERVABLE_SNAPSHOT_RESPONSE");
    ASSERT_EQ(cut["body"]["observables"].size(), 1U);
    const nlohmann::json writer = cut["body"]["observables"][0]["value"]["data_writer"];
    EXPECT_TRUE(writer.contains("qos_durability")) << writer;
    EXPECT_TRUE(writer.contains("dds_guid")) << writer;  // the resource's user GUID: the event has none
    EXPECT_FALSE(writer.contains("qos_reliability")) << writer;
    EXPECT_FALSE(writer.contains("topic_name")) << writer;

    const nlohmann::json whole = parse(all.wait_for(4).back())["body"]["observables"][0]["value"]["data_writer"];
    EXPECT_TRUE(whole.contains("qos_reliability") && whole.contains("topic_name")) << whole;
    // Another class only, or no selection: nothing. An unknown resource: nothing, and an error.
    {
        testsupport::LogCapture log;
        collectortest::Verbosity verbosity(0xFF);
        s.events.add_event(guid_of(9), WebSocketEventKind::OBSERVABLE_EVENT, writer_event(8, 2));
        // This known resource follows the unknown one in the same application's queue. Since that
        // queue keeps its order, once its text arrives the unknown event has been dealt with, and
        // the log can be counted.
        s.events.add_event(guid_of(9), WebSocketEventKind::OBSERVABLE_EVENT, writer_event(7, 3));
        ASSERT_EQ(all.wait_for(5).size(), 5U);
        // One error for each client that has a selection: `all`, `durability` and `topics`. The
        // client without one is passed over before the resource is looked up.
        EXPECT_EQ(log.count_containing("Resource for GUID " + guid_of(8).to_string() + " not found"), 3U);
    }
    EXPECT_EQ(topics.texts().size(), 3U);
    EXPECT_EQ(none.texts().size(), 1U);
    for (MemoryConnection *c : {&all, &durability, &topics, &none}) s.handler.handle_close(*c);
}

TEST(WebSocketEvents, TypeEventKeepsWholeTypeObjects)
{
    ObservableFilterManager filter;
    // The manager keeps an observable if its id is in this set. Setting it directly leaves out
    // connections and patterns.
    filter.allowed = {0xb892492u, 0xd28dda5u};  // type_object_v1, type_object_v2
    DDS_Monitoring_RegisteredTypeEvent *event = DDS_Monitoring_RegisteredTypeEventPluginSupport_create_data();
    event->type_object_v1 = DDS_Monitoring_TypeObjectSerializedV1PluginSupport_create_data();
    ASSERT_TRUE(DDS_OctetSeq_ensure_length(event->type_object_v1, 3000, 3000));
    // The marker sits in the last of the 3000 octets, so a copy that stops short is noticed even
    // if its length were right.
    DDS_OctetSeq_get_reference(event->type_object_v1, 2999)[0] = 0x7E;
    // Returns a new event that the caller must destroy. The source stays as it was and still
    // belongs to the test, which filters it a second time below.
    DDS_Monitoring_RegisteredTypeEvent *cut = filter_type_event_data(filter, event);
    ASSERT_NE(cut, nullptr);
    ASSERT_NE(cut->type_object_v1, nullptr);
    EXPECT_EQ(DDS_OctetSeq_get_length(cut->type_object_v1), 3000);
    EXPECT_EQ(DDS_OctetSeq_get_reference(cut->type_object_v1, 2999)[0], 0x7E);
    EXPECT_EQ(cut->type_object_v2, nullptr) << "absent in the event: not carried";
    EXPECT_EQ(cut->registered_type_name, nullptr);
    DDS_Monitoring_RegisteredTypeEventPluginSupport_destroy_data(cut);
    filter.allowed = {0xb60e05bu};  // registered_type_name, absent from the event
    // Null means that nothing allowed was present, so there is nothing to send. Callers must
    // expect it, as well as an event with only some of its members.
    EXPECT_EQ(filter_type_event_data(filter, event), nullptr);
    DDS_Monitoring_RegisteredTypeEventPluginSupport_destroy_data(event);
}

// ---- faults

TEST(WebSocketFaults, ThrowingDeliveryLeavesTheWorkerRunningAndThePoolFull)
{
    MemoryConnection c;
    Stream s;
    add_writer_resource(s.map, 7);
    s.open(c);
    s.select(c, R"([{"resource_selector":"//data_writers/*","subscribe_observable_selectors":["*"]}])");
    ASSERT_EQ(c.wait_for(3).size(), 3U);
    // More failures than the ten objects in the pool. If each failed rendering lost one, the pool
    // would be empty before the thirteenth event. It is atomic because the hook runs on a worker
    // thread.
    std::atomic<int> failures{12};
    s.utils.render_hook = [&](const DDS_Monitoring_Event &) {
        // `fetch_sub` gives the value before the subtraction: 12 down to 1 throw, which makes
        // twelve failures, and the thirteenth event finds 0 and is rendered.
        if (failures.fetch_sub(1) > 0) throw std::runtime_error("renderer fails");
    };
    {
        testsupport::LogCapture log;
        collectortest::Verbosity verbosity(0xFF);
        for (std::uint64_t n = 1; n <= 13; ++n) {
            s.events.add_event(guid_of(1), WebSocketEventKind::OBSERVABLE_EVENT, writer_event(7, n));
        }
        const auto texts = c.wait_for(4);
        ASSERT_EQ(texts.size(), 4U);
        // The only event text is number 13: a failed event is logged and dropped, not tried again,
        // and the worker goes on with the next.
        EXPECT_EQ(parse(texts[3])["body"]["observables"][0]["info"]["sequence_number"], 13);
        EXPECT_EQ(log.count_containing("renderer fails"), 12U);
    }
    EXPECT_EQ(s.utils.pool_size(), 10U);
    s.handler.handle_close(c);
}

// The outbox's thread closes a session whose write failed while the session's own thread goes
// on reading its state with each request (a data race the thread sanitizer reports unless the
// state is atomic); requests after the close get no answer.
TEST(WebSocketFaults, AFailedWriteClosesTheSessionWhileRequestsArrive)
{
    const std::string info = R"({"kind":"CONNECTION_INFO_REQUEST","request_id":1,"body":{}})";
    MemoryConnection c;
    Stream s;
    s.open(c);
    // The handshake must be through before writes begin to fail, as the final count relies on
    // exactly this one text.
    ASSERT_EQ(c.wait_for(1).size(), 1U);
    c.failing.store(true);
    {
        testsupport::LogCapture log;
        // Each poll sends another request, so this thread keeps reading the session's state while
        // the outbox's thread meets the failed write and closes it.
        ASSERT_TRUE(testsupport::wait_until(
                [&] {
                    s.request(c, info);
                    return c.closed.load();
                },
                60000));
    }
    EXPECT_EQ(c.state.load(), ws::CLOSED);
    // Writes would succeed again from here on. A stray answer to the next request would therefore
    // be recorded, so one text at the end means that none was sent.
    c.failing.store(false);
    s.request(c, info);
    s.handler.handle_close(c);
    EXPECT_EQ(c.texts().size(), 1U) << "only the handshake: nothing after the failed write";
}

TEST(WebSocketFaults, AClientThatDoesNotReadStallsOnlyItself)
{
    MemoryConnection stalled, reader;
    Stream s;
    // The limit has to be in place before `open`, because it applies to the outbox made there. The
    // larger value set afterwards is for the reader only.
    s.registry.max_queued_frames = 5;  // the stalled client's outbox
    s.open(stalled);
    s.registry.max_queued_frames = 1000;
    s.open(reader);
    // Blocking before the handshake was written would hold the handshake as well and change the
    // counts below.
    stalled.wait_for(1);
    stalled.block();
    s.subscribe_registry_flag(stalled);
    s.subscribe_registry_flag(reader);
    for (std::uint64_t n = 1; n <= 30; ++n) {
        s.events.add_event(guid_of(1), WebSocketEventKind::RESOURCE_EVENT, update_event(1, n));
    }
    // The handshake and all 30 updates arrive while the other client's write is still blocked.
    EXPECT_EQ(reader.wait_for(31).size(), 31U);
    EXPECT_LE(stalled.texts().size(), 1U);
    stalled.release();
    EXPECT_TRUE(testsupport::wait_until([&] { return stalled.closed.load(); }, 60000)) << "closed once it overflowed";
    // The handshake, the frame in the blocked write and at most five queued ones make seven, which
    // is within the bound. The remaining updates were never sent to it.
    EXPECT_LE(stalled.texts().size(), 8U);
    s.handler.handle_close(stalled);
    s.handler.handle_close(reader);
}

// Bytes queued for one client, without the frame being written. It is also 0 when the connection
// is unknown or has no sender, so 0 alone does not show that the client is connected.
std::size_t waiting_bytes(Stream &s, MemoryConnection &c)
{
    std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
    ManagedConnection *m = s.registry.find(&c);
    return m != nullptr && m->sender != nullptr ? m->sender->waiting_bytes() : 0;
}

// Bytes waiting bound each outbox, and all outboxes together: past the total, the client with
// the most waiting is closed first, and a client that keeps up gets its frame.
TEST(WebSocketFaults, OutboxesAreBoundedInBytesPerClientAndTogether)
{
    const std::string kilobyte(1000, 'k');
    {
        MemoryConnection stalled;
        Stream s;
        s.registry.max_queued_bytes = 4000;
        s.open(stalled);
        stalled.wait_for(1);
        stalled.block();
        ASSERT_TRUE(s.registry.post(stalled, kilobyte));
        // Until the sender has taken the first frame into its write, that frame still counts as
        // waiting, and one frame fewer would be accepted below.
        ASSERT_TRUE(testsupport::wait_until([&] { return waiting_bytes(s, stalled) == 0; }, 60000))
                << "taken into the write that blocks";
        // Starts at 1 for the frame in the blocked write. Four more of 1000 bytes fill the 4000,
        // and the next `post` returns false. The bound of 20 only ends the loop if no limit takes
        // effect.
        int accepted = 1;
        while (accepted < 20 && s.registry.post(stalled, kilobyte)) ++accepted;
        EXPECT_EQ(accepted, 5) << "one in the blocked write, then 4000 bytes waiting";
        stalled.release();
        EXPECT_TRUE(testsupport::wait_until([&] { return stalled.closed.load(); }, 60000));
        s.handler.handle_close(stalled);
        // Frames that were never written must give their bytes back too, or closed clients would
        // use up the total shared by the others.
        EXPECT_EQ(s.registry.outbox_bytes.used(), 0U);
    }
    MemoryConnection first, second, reader;
    Stream s;
    s.registry.outbox_bytes.limit = 10000;
    for (MemoryConnection *c : {&first, &second, &reader}) {
        s.open(*c);
        c->wait_for(1);
    }
    first.block();
    second.block();
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.registry.post(first, kilobyte));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.registry.post(second, kilobyte));
    // Nine frames of 1000 bytes, counting the two held in blocked writes. Waiting for the exact
    // figure also lets the handshakes' bytes leave the count.
    ASSERT_TRUE(testsupport::wait_until([&] { return s.registry.outbox_bytes.used() == 9000; }, 60000));
    reader.block();  // keeps up, but its frame waits a moment
    // 9000 and 2000 bytes exceed the limit of 10000, so one client has to go. The first has five
    // frames waiting and the second two, so the first is closed and the reader's frame is
    // accepted.
    EXPECT_TRUE(s.registry.post(reader, std::string(2000, 'r')));
    {
        std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
        EXPECT_TRUE(s.registry.find(&first)->sender->failed()) << "the largest backlog goes first";
        EXPECT_FALSE(s.registry.find(&second)->sender->failed());
    }
    for (MemoryConnection *c : {&first, &second, &reader}) c->release();
    EXPECT_EQ(reader.wait_for(2).back(), std::string(2000, 'r'));
    // The handshake and its three frames: the second client lost nothing when the total was
    // exceeded.
    EXPECT_EQ(second.wait_for(4).size(), 4U);
    EXPECT_TRUE(testsupport::wait_until([&] { return first.closed.load(); }, 60000));
    for (MemoryConnection *c : {&first, &second, &reader}) s.handler.handle_close(*c);
    EXPECT_EQ(s.registry.outbox_bytes.used(), 0U);
}

TEST(WebSocketFaults, StopEndsTheWorkersAtOnce)
{
    Stream s;
    s.events.stop();
    // A thread that has been joined is no longer joinable, so this shows that `stop()` waited for
    // the workers to end.
    for (const auto &w : s.events.workers) EXPECT_FALSE(w->thread.joinable());
}

TEST(WebSocketOrigin, OnlyTheServersOwnOrTheConfiguredOriginMayUpgrade)
{
    // An upgrade without an Origin header, as tools send it, is accepted. With one, scheme and
    // host must both match the server's own, so `https` on a plain connection is refused. A
    // configured origin is accepted as well, and `*` accepts any. An origin of `null` without a
    // host matches nothing.
    struct Case {
        const char *origin;
        const char *host;
        bool secure;
        std::string allowed;
        bool expected;
    } cases[] = {
            {nullptr, "h:1", false, "", true},
            {"http://h:1", "h:1", false, "", true},
            {"https://h:1", "h:1", true, "", true},
            {"https://h:1", "h:1", false, "", false},
            {"http://evil.example", "h:1", false, "", false},
            {"http://evil.example", "h:1", false, "http://ops.example", false},
            {"http://ops.example", "h:1", false, "http://ops.example", true},
            {"http://anything", "h:1", false, "*", true},
            {"null", nullptr, false, "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ws::civetweb::origin_allowed(c.origin, c.host, c.secure, c.allowed), c.expected)
                << (c.origin ? c.origin : "none") << " allowed " << c.allowed;
    }

    Stream s;
    ws::civetweb::CivetWebSocketHandlerImpl civet(s.handler);
    // Declared before the server, so that it is still there when the server goes.
    qel::rodidave::http::server::CivetLibrary library;
    qel::rodidave::http::server::ServerProperty property;
    // Port 0 lets the system choose a free port, which is then read back from the server. Tests
    // running side by side do not collide.
    property.options = {"listening_ports", "127.0.0.1:0"};
    auto server = std::make_unique<qel::rodidave::http::server::Server>(property);
    server->add_websocket_handler("/qel/collector_service/v1/observables", civet);
    const int port = server->listening_ports().at(0);
    {
        httptest::WebSocketClient foreign(port, "/qel/collector_service/v1/observables", "Origin: http://evil.example\r\n");
        EXPECT_FALSE(foreign.open());
        httptest::WebSocketClient own(port, "/qel/collector_service/v1/observables",
                                      "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n");
        ASSERT_TRUE(own.open());
        EXPECT_EQ(own.read_frame().second, ok("HANDSHAKE_RESPONSE"));
        httptest::WebSocketClient tool(port, "/qel/collector_service/v1/observables");
        ASSERT_TRUE(tool.open());
        EXPECT_EQ(tool.read_frame().second, ok("HANDSHAKE_RESPONSE"));
        // A malformed message is answered on the open connection, and the refusal comes back over
        // a real socket just as it does in memory.
        ASSERT_TRUE(tool.send_text("{"));
        EXPECT_EQ(tool.read_frame().second, ill_formed("Request with invalid JSON."));
    }
    // The clients have gone out of scope, but the server notices their closing on its own threads,
    // so the registry empties a little later.
    EXPECT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::recursive_mutex> lock(s.registry.mutex);
        return s.registry.connections.empty();
    }, 60000));
    // Ends the server while the handler and the stream it calls still exist.
    server.reset();
}

// ---- the stream writer

TEST(WebSocketStreamWriter, TakesTheEventStreamOnlyAndSortsEvents)
{
    service::ResourceMap map;
    config::WebSocketExporterProperty property;
    WebSocketAdapter adapter(property, map);
    adapter.event_handler().stop();  // keep what is queued where the test can see it
    std::unique_ptr<qel::routing::adapter::Connection> connection(
            adapter.create_connection(nullptr, nullptr, qel::routing::PropertySet{}));
    const qel::routing::StreamInfo periodic("DCPSPeriodicStatusMonitoring", "dds::monitoring::Periodic");
    try {
        connection->create_stream_writer(nullptr, periodic, {});
        ADD_FAILURE() << "periodic stream accepted";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find(
                          "Unsupported topic for create_stream_reader() operation; topic name = DCPSPeriodicStatusMonitoring"),
                  std::string::npos)
                << e.what();
    }
    const qel::routing::StreamInfo events("DCPSEventStatusMonitoring", "dds::monitoring::Event");
    qel::routing::adapter::StreamWriter *writer = connection->create_stream_writer(nullptr, events, {});
    ASSERT_NE(writer, nullptr);

    // Five events that differ in what the writer does with them. Kind 2 is not queued at all, kind
    // 0 is a resource event, and one without a resource update is an observable event. The
    // entity's event goes by its application, and the deletion has to find its application through
    // the deleted GUID.
    EventPtr selection(update_event(1, 1));
    selection->value._u.application.resource_update->kind = 2;
    EventPtr creation(update_event(1, 2));
    EventPtr plain(update_event(1, 3));
    DDS_Monitoring_ResourceUpdatePluginSupport_destroy_data(plain->value._u.application.resource_update);
    // Set to null after the destroy, so that the `EventPtr` does not free the member a second
    // time.
    plain->value._u.application.resource_update = nullptr;
    EventPtr gone(update_event(2, 4));
    gone->value._u.application.resource_update->kind = 1;
    // With the default GUID as its resource, the event does not say whose queue it belongs to;
    // only `deletion.guid` does.
    DDS_Monitoring_GUID_t_copy(&gone->resource_guid, &MonitoringGuid::DEFAULT_GUID.native());
    DDS_Monitoring_GUID_t_copy(&gone->value._u.application.resource_update->deletion.guid, &guid_of(2).native());
    EventPtr entity(writer_event(7, 5));  // an entity of application 1: queued with its application
    DDS_Monitoring_GUID_t_copy(&entity->info.application_guid, &guid_of(1).native());
    // The writer does not take the events over: they stay with the `EventPtr`s, so what it queues
    // has to be its own copy.
    EXPECT_EQ(writer->write({selection.get(), creation.get(), plain.get(), entity.get(), gone.get()}, {}), 0);

    WebSocketEventHandler &h = adapter.event_handler();
    std::lock_guard<std::recursive_mutex> lock(h.mutex);
    std::vector<std::pair<std::uint64_t, WebSocketEventKind>> first;
    // The first event is already in the buffer for delivery and the others are in the one that
    // takes new events. Both are read, in that order, to get the order of arrival: 2, then 3 and
    // 5.
    for (const auto *buffer : {&h.applications.at(guid_of(1)).buffers[0], &h.applications.at(guid_of(1)).buffers[1]}) {
        for (const WebSocketEvent &e : *buffer) first.emplace_back(e.event->info.sequence_number, e.kind);
    }
    EXPECT_EQ(first, (std::vector<std::pair<std::uint64_t, WebSocketEventKind>>{
                             {2, WebSocketEventKind::RESOURCE_EVENT},
                             {3, WebSocketEventKind::OBSERVABLE_EVENT},
                             {5, WebSocketEventKind::OBSERVABLE_EVENT}}));
    EXPECT_EQ(h.applications.count(guid_of(7)), 0U);
    EXPECT_TRUE(h.applications.at(guid_of(2)).removed) << "queued under the deleted application, marked removed";
    connection->delete_stream_writer(writer);
}

// The platform's monitoring library sends an application's deletion under the application's
// own GUID (and the collector sends the same for an application that vanished): its event queue
// goes once the deletion was handled, start/stop cycles leave no queue behind.
TEST(WebSocketStreamWriter, AnApplicationsDeletionUnderItsOwnGuidEndsItsQueue)
{
    service::ResourceMap map;
    config::WebSocketExporterProperty property;
    WebSocketAdapter adapter(property, map);
    std::unique_ptr<qel::routing::adapter::Connection> connection(
            adapter.create_connection(nullptr, nullptr, qel::routing::PropertySet{}));
    const qel::routing::StreamInfo events("DCPSEventStatusMonitoring", "dds::monitoring::Event");
    qel::routing::adapter::StreamWriter *writer = connection->create_stream_writer(nullptr, events, {});
    ASSERT_NE(writer, nullptr);
    WebSocketEventHandler &h = adapter.event_handler();
    for (int app = 1; app <= 20; ++app) {
        // The deletion here keeps the application's own GUID as its resource, which `update_event`
        // has set, unlike the default GUID in the test above. No client is connected either: the
        // queue must go even though nobody receives the events.
        EventPtr creation(update_event(app, 1));
        EventPtr gone(update_event(app, 2));
        gone->value._u.application.resource_update->kind = 1;
        DDS_Monitoring_GUID_t_copy(&gone->value._u.application.resource_update->deletion.guid, &guid_of(app).native());
        EXPECT_EQ(writer->write({creation.get(), gone.get()}, {}), 0);
    }
    // The workers are running in this test and remove a queue only after its deletion was handled,
    // so the result has to be waited for. The list of pending applications must empty too, or it
    // would still name queues that are gone.
    EXPECT_TRUE(testsupport::wait_until([&] {
        std::lock_guard<std::recursive_mutex> lock(h.mutex);
        return h.applications.empty() && h.pending_applications.empty();
    })) << h.applications.size() << " application queues left";
    connection->delete_stream_writer(writer);
}

TEST(WebSocketJson, HostileTextsPrintAsValidJson)
{
    JsonMsgUtils utils;
    utils.fill_pool(1);
    // A quote, a backslash, a newline and a control character that JSON must escape, then two
    // bytes that are not valid UTF-8 (`\xff`, and `\xc3` without its second byte), and last a
    // valid three-byte character.
    const std::string hostile = "q\"b\\s\n\x01<&>\xff\xc3(\xe2\x82\xac";
    DDS_Monitoring_ResourceUpdate *update = DDS_Monitoring_ResourceUpdatePluginSupport_create_data();
    // The event type's create function has already allocated this string, so it is freed before
    // being replaced.
    DDS_String_free(update->creation.name);
    update->creation.name = DDS_String_dup(hostile.c_str());
    nlohmann::json body;
    utils.resource_update_to_json(body, *update);
    DDS_Monitoring_ResourceUpdatePluginSupport_destroy_data(update);
    ASSERT_TRUE(body.is_object()) << "the printed text parses";
    // Each invalid byte becomes one U+FFFD, written EF BF BD. The parenthesis after `\xc3` is
    // kept, since it is not part of a sequence, and the valid character at the end is unchanged.
    EXPECT_EQ(body["creation"]["name"], "q\"b\\s\n\x01<&>\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC");

    EventPtr event(writer_event(1, 1));
    DDS_String_free(event->value._u.data_writer.topic_name);
    event->value._u.data_writer.topic_name = DDS_String_dup(hostile.c_str());
    DDS_Monitoring_EventSeq events = DDS_SEQUENCE_INITIALIZER;
    ASSERT_TRUE(DDS_Monitoring_EventSeq_ensure_length(&events, 1, 1));
    ASSERT_TRUE(DDS_Monitoring_Event_copy(DDS_Monitoring_EventSeq_get_reference(&events, 0), event.get()));
    nlohmann::json message;
    utils.create_observable_set_subscription_state_response(message, 0, events);
    // The sequence goes before the message is dumped, so the message must hold copies and not
    // refer to the events.
    DDS_Monitoring_EventSeq_finalize(&events);
    const std::string text = JsonMsgUtils::dump(message);
    const nlohmann::json back = nlohmann::json::parse(text);
    EXPECT_EQ(back["body"]["observables"][0]["value"]["data_writer"]["topic_name"],
              "q\"b\\s\n\x01<&>\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC");
    // The pool was filled with one object and both renderings used it; it must be back after
    // hostile texts as well.
    EXPECT_EQ(utils.pool_size(), 1U);
}

#ifdef QELMONITORING_APP
// A client of the collector started from XML watches a monitored program in another process: it
// subscribes to the registry, chooses the readers' durability, and receives the reader's event cut
// down to that observable.
TEST(WebSocketEndToEnd, ChosenObservableOfAMonitoredProgram)
{
    const int receiver = testsupport::next_domain_id();
    const int port = testsupport::free_tcp_port();
    testsupport::TempDir dir;
    // Takes part on the receiver's domain so that the test can ask the program for its state again
    // if the collector missed the first announcement.
    collectortest::MonitoringListener asker(receiver);
    ASSERT_TRUE(asker.ok());
    ServiceProperty p;
    p.cfg_name = "C";
    p.skip_default_files = true;
    p.cfg_file = "str://<dds><collector_service name=\"C\"><receivers><dds_receiver><domain_id>" +
                 std::to_string(receiver) +
                 "</domain_id></dds_receiver></receivers><exporters><websocket_exporter><telemetry_mask>OBSERVABLE"
                 "</telemetry_mask></websocket_exporter></exporters><control><http_server><listening_ports><port>" +
                 std::to_string(port) + "</port></listening_ports></http_server></control></collector_service></dds>";
    service::Service service(p, nullptr, false);
    service.start();
    testsupport::ChildProcess app(std::string(QELMONITORING_APP) + " " + std::to_string(receiver) + " " +
                                  std::to_string(testsupport::next_domain_id()) + " " +
                                  testsupport::unique_topic_name("Ws") + " " + dir.path().string());
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.line(), "READY 100");
    service::ResourceMap &map = service.resource_map();
    auto last_ask = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::wait_until([&] {
        // Asks at most every five seconds, while the map is polled far more often. Each poll takes
        // the map's mutex, since the service changes the map from its own threads.
        if (std::chrono::steady_clock::now() - last_ask > std::chrono::seconds(5)) {
            asker.ask_for_state();
            last_ask = std::chrono::steady_clock::now();
        }
        std::lock_guard<std::recursive_mutex> lock(map.mutex);
        for (const auto &[guid, resource] : map.resources) {
            if (resource.class_id == QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID) return true;
        }
        return false;
    }, 60000));

    httptest::WebSocketClient client(port, "/qel/collector_service/v1/observables");
    ASSERT_TRUE(client.open());
    EXPECT_EQ(client.read_frame().second, ok("HANDSHAKE_RESPONSE"));
    ASSERT_TRUE(client.send_text(R"({"kind":"RESOURCE_REGISTRY_SUBSCRIBE_REQUEST","request_id":1,"body":null})"));
    EXPECT_EQ(client.read_frame().second, ok("RESOURCE_REGISTRY_SUBSCRIBE_RESPONSE"));
    // The program's resources are known by now, so unlike in the in-memory test this snapshot must
    // not be empty.
    const nlohmann::json registry = parse(client.read_frame().second);
    EXPECT_EQ(registry["kind"], "RESOURCE_REGISTRY_SNAPSHOT_RESPONSE");
    EXPECT_FALSE(registry["body"]["resources"].empty()) << registry.dump();
    // Names the readers twice, once with the short name and once with the full one. The two
    // entries are merged, so the filtered event carries the member once.
    ASSERT_TRUE(client.send_text(R"({"kind":"OBSERVABLE_SET_SUBSCRIPTION_STATE_REQUEST","request_id":2,"body":{"observables":[{"resource_selector":"//data_readers/*","subscribe_observable_selectors":["qos_durability"]},{"resource_selector":"//data_readers/*","subscribe_observable_selectors":["dds_data_reader_qos_durability"]}]}})"));
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The client is subscribed to the registry too, so other kinds of message arrive in between
    // and are skipped. A snapshot with an empty list also passes without setting `seen`, and the
    // loop waits for a later one.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        const auto frame = client.read_frame();
        ASSERT_EQ(frame.first, 1) << "connection ended";
        const nlohmann::json m = parse(frame.second);
        if (m["kind"] != "OBSERVABLE_SNAPSHOT_RESPONSE") continue;
        for (const nlohmann::json &event : m["body"]["observables"]) {
            const nlohmann::json &reader = event["value"]["data_reader"];
            ASSERT_TRUE(reader.is_object()) << event.dump();
            std::vector<std::string> members;
            for (const auto &item : reader.items()) members.push_back(item.key());
            // Holds for every event received, not just the first. The GUID was not chosen, but
            // comes along so that the client can tell which reader is meant.
            EXPECT_EQ(members, (std::vector<std::string>{"dds_guid", "qos_durability"})) << event.dump();
            seen = seen || reader.contains("qos_durability");
        }
    }
    EXPECT_TRUE(seen);
    // The program watches this directory: creating the file is the command, and the line it prints
    // is the acknowledgement. A second file asks it to exit.
    std::ofstream(dir.file("delete-writer")) << "x";
    EXPECT_EQ(app.line(), "DELETED");
    std::ofstream(dir.file("exit")) << "x";
    EXPECT_EQ(app.finish(), 0);
}
#endif

}  // namespace
