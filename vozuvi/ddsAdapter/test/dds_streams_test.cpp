// The DDS adapter's data path through its plug-in tables: stream readers and writers made by two
// connections (domains A and B) from route configurations, against native Cyclone writers and
// readers of the same type in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dds_streams_internal.h"
#include "dds_two_domain_test.h"
#include "testsupport/dds_reader.hpp"

namespace {

using namespace std::chrono_literals;

// Reliable delivery with full history, so the tests can count samples exactly. Several tests
// search the XML for "<datareader_qos>" followed directly by this text to insert more QoS, so
// route() has to keep the two adjacent.
const char *const kReliable =
    "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>";

// Polls `done` every 10 ms until it holds or `timeout` has passed.
template <typename F>
bool waitUntil(F done, std::chrono::milliseconds timeout = 20000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // zero. Callers pass conditions that take or read samples and add up counts; they rely on no
    // further call being made once one has returned true.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A native Cyclone participant with a Keyed topic.
struct Native {
    int participant = 0;
    int topic = 0;
    // The topic handle comes back through the out parameter, next to the participant that is
    // returned.
    Native(int domain, const std::string &name) { participant = native_keyed_participant(domain, name.c_str(), &topic); }
    ~Native() { native_keyed_delete(participant); }
    // The handles of writer() and reader() are plain integers with no owner here; the destructor
    // only hands the participant to native_keyed_delete. They must not be used after the Native is
    // gone.
    int writer() const { return native_keyed_writer(participant, topic); }
    int reader() const { return native_keyed_reader(participant, topic); }
};

void write(int writer, int id, const char *text, int value)
{
    // A failed ASSERT returns from this helper only. The test is marked as failed but goes on
    // after the call.
    ASSERT_EQ(native_keyed_write(writer, id, text, value), 0);
}

// What one handed-out sample held.
struct Taken {
    // All members are copies, so a Taken stays usable after the loan it was read from has been
    // returned. An id of -1 means that no key could be read.
    bool valid = false;
    DDS_InstanceStateKind state = 0;
    bool hasSample = false;
    bool serialized = false;
    int id = -1;
    std::string text;
    int value = 0;
};

Taken describe(const void *sample, const DDS_SampleInfo *info)
{
    Taken t;
    t.valid = info->valid_data;
    t.state = info->instance_state;
    t.hasSample = sample != nullptr;
    // Has to come before the cast below: in pass-through the pointer is a serialized sample and
    // not dynamic data. The fields are not decoded then, so id, text and value keep their
    // defaults.
    if (const VESK_SerializedSample *s = VOZUVIDdsSample_getSerializedSample(sample)) {
        t.serialized = true;
        t.hasSample = s->bytes != nullptr;
        return t;
    }
    if (sample != nullptr) {
        const auto *dd = static_cast<const DDS_DynamicData *>(sample);
        DDS_Long v = 0;
        if (DDS_DynamicData_get_long(dd, &v, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) == DDS_RETCODE_OK) {
            t.id = v;
        }
        const char *text = nullptr;
        // The reference points into the sample itself, so the text is copied into the result
        // before the caller returns the loan.
        if (DDS_DynamicData_get_string_reference(dd, &text, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) ==
                DDS_RETCODE_OK &&
            text != nullptr) {
            t.text = text;
        }
        DDS_DynamicData_get_long(dd, &v, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED);
        t.value = v;
    }
    return t;
}

// Fixture for a route from domain A to domain B: stream readers are made on connections_[0] and
// stream writers on connections_[1]. The usual order in a test is load, then createReader or
// createWriter, then a Native peer, then waiting for the match, and only then the data.
class DdsStreamsTest : public DdsTwoDomainTest {
protected:
    DdsStreamsTest() : DdsTwoDomainTest("Streams") {}

    void SetUp() override
    {
        DdsTwoDomainTest::SetUp();
        // Captures nothing, so it converts to the listener's function pointer; the counter arrives
        // as listener data. It is atomic because the adapter may call from a thread of its own.
        auto count = [](QEL_RoutingServiceStreamReaderExt *, void *data) { ++*static_cast<std::atomic<int> *>(data); };
        listener_.listener_data = &discoveryWakeUps_;
        listener_.on_data_available = count;
        readerListener_.listener_data = &wakeUps_;
        readerListener_.on_data_available = count;
    }

    void restart() override
    {
        // Tests with a table of cases call this before each one. The wake-up count starts again at
        // 0, so a case does not see notifications of the one before.
        DdsTwoDomainTest::restart();
        wakeUps_ = 0;
    }

    // Loads a session "s" holding `routes` (see DdsTwoDomainTest::load). "$T" in `routes` is the topic.
    bool load(std::string routes)
    {
        // Starts again from the beginning after each replacement, so the loop ends only if the
        // topic name does not itself contain "$T".
        for (size_t at; (at = routes.find("$T")) != std::string::npos;) {
            routes.replace(at, 2, topic_);
        }
        return DdsTwoDomainTest::load(routes, &listener_);
    }

    // A topic route "r" reading A and writing B with reliable keep-all QoS; extra elements go
    // into the input, the output and the route.
    static std::string route(const std::string &input = "", const std::string &output = "", const std::string &routeExtra = "",
                             const char *tag = "topic_route")
    {
        // Ports of a plain route are DDS ports only with the dds_ tags.
        const std::string in = std::string(tag) == "route" ? "dds_input" : "input";
        const std::string out = std::string(tag) == "route" ? "dds_output" : "output";
        return std::string("<") + tag + " name=\"r\">" + routeExtra + "<" + in +
               " participant=\"A\"><topic_name>$T</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name>"
               "<datareader_qos>" + kReliable + "</datareader_qos>" + input + "</" + in + "><" + out +
               " participant=\"B\"><topic_name>$T</topic_name><registered_type_name>VeskTest::Keyed</registered_type_name>"
               "<datawriter_qos>" + kReliable + "</datawriter_qos>" + output + "</" + out + "></" + tag + ">";
    }

    // Finds the route by the fixed names that load ("s") and route ("r") give it. Null when no
    // such route is loaded.
    VOZUVICfgFileRouteStreamPort *port(bool input) const
    {
        auto *r = object<VOZUVICfgFileAbstractRoute>("rs::dr::s::r");
        if (r == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<VOZUVICfgFileRouteStreamPort *>(input ? VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(r)
                                                                        : VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(r));
    }

    // The result borrows its pointers: the name from topic_ and the type from the loaded
    // configuration. It is valid only until the next restart or load.
    QEL_RoutingServiceStreamInfo streamInfo(bool input)
    {
        QEL_RoutingServiceStreamInfo info{};
        info.stream_name = const_cast<char *>(topic_.c_str());
        info.type_info.type_name = const_cast<char *>("VeskTest::Keyed");
        info.type_info.type_info_flag = DDS_BOOLEAN_TRUE;
        info.type_info.type_representation_kind = QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE;
        VOZUVICfgFileRouteStreamPort *p = port(input);
        info.type_info.type_representation = p != nullptr ? p->type : nullptr;
        return info;
    }

    // Without `properties` it uses those of the configured input port, which must exist then. A
    // test passes its own to provoke an error.
    QEL_RoutingServiceStreamReaderExt *createReader(const QEL_RoutingServiceProperties *properties = nullptr)
    {
        QEL_RoutingServiceConnectionExt *c = connections_[0];
        QEL_RoutingServiceStreamInfo info = streamInfo(true);
        // Cleared first, so that a message found in env_ after the call belongs to this creation.
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        VOZUVICfgFileRouteStreamPort *p = port(true);
        QEL_RoutingServiceStreamReaderExt *r = c->create_stream_reader(
            c->user_object, sessions_[0].second, &info, properties != nullptr ? properties : &p->parent.properties, &readerListener_,
            &env_);
        // Stored with its connection, because deleting a reader needs both and waitMatched selects
        // the readers by connection.
        if (r != nullptr) {
            readers_.emplace_back(c, r);
        }
        return r;
    }

    // The counterpart of createReader on domain B, with the output port's type and properties and
    // without a listener.
    QEL_RoutingServiceStreamWriterExt *createWriter(const QEL_RoutingServiceProperties *properties = nullptr)
    {
        QEL_RoutingServiceConnectionExt *c = connections_[1];
        QEL_RoutingServiceStreamInfo info = streamInfo(false);
        QEL_RoutingServiceEnvironment_clear_error(&env_);
        VOZUVICfgFileRouteStreamPort *p = port(false);
        QEL_RoutingServiceStreamWriterExt *w = c->create_stream_writer(
            c->user_object, sessions_[1].second, &info, properties != nullptr ? properties : &p->parent.properties, nullptr,
            &env_);
        if (w != nullptr) {
            writers_.emplace_back(c, w);
        }
        return w;
    }

    void deleteReader(QEL_RoutingServiceStreamReaderExt *r)
    {
        for (auto it = readers_.begin(); it != readers_.end(); ++it) {
            if (it->second == r) {
                it->first->delete_stream_reader(it->first->user_object, r, &env_);
                // The entry is removed so that the reader is not deleted a second time through the
                // list. erase invalidates the iterator, hence the return straight after it.
                readers_.erase(it);
                return;
            }
        }
    }

    // The table's user_object is the adapter's reader structure; tests use it to check internal
    // state such as passThrough and allLoans.
    static VOZUVIDdsStreamReader *impl(QEL_RoutingServiceStreamReaderExt *r)
    {
        return static_cast<VOZUVIDdsStreamReader *>(r->user_object);
    }

    // Takes (one call), describes and returns the loan; `counts` receives the count of the call.
    static std::vector<Taken> takeOnce(QEL_RoutingServiceStreamReaderExt *r, int *countOut = nullptr,
                                       const QEL_RoutingServiceSelectorState *selector = nullptr, bool take = true)
    {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        // Starts at -1, so a call that leaves the count alone cannot pass for an empty take.
        int count = -1;
        QEL_RoutingServiceEnvironment env{};
        // Picks one of four entry points: with or without a selector, and take, which removes the
        // samples, or read, which leaves them in the reader.
        if (selector != nullptr) {
            (take ? r->take_with_selector : r->read_with_selector)(r->user_object, &samples, &infos, &count, selector, &env);
        } else {
            (take ? r->take : r->read)(r->user_object, &samples, &infos, &count, &env);
        }
        // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env)) << QEL_RoutingServiceEnvironment_get_error_message(&env);
        std::vector<Taken> out;
        for (int i = 0; i < count; ++i) {
            // The samples are described while the loan is held; after return_loan below their
            // memory belongs to the reader again.
            out.push_back(describe(samples[i], static_cast<const DDS_SampleInfo *>(infos[i])));
        }
        if (count == 0) {
            EXPECT_EQ(samples, nullptr);
        }
        if (countOut != nullptr) {
            *countOut = count;
        }
        // Called for an empty result too, with null arrays and a count of 0, and this must not
        // report an error either.
        r->return_loan(r->user_object, samples, infos, count, &env);
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env)) << QEL_RoutingServiceEnvironment_get_error_message(&env);
        return out;
    }

    // Waits until the native writer has matched a reader, and every stream reader of this test
    // on domain A has matched the writer on its own side: the readers are volatile, so what the
    // writer writes before that is lost to them.
    bool waitMatched(int writer)
    {
        // The writer's side comes first, then each reader on domain A below. One side can know of
        // the match before the other, so neither check replaces the other.
        if (!waitUntil([&] { return native_keyed_matched(writer) > 0; }, 20000ms)) {
            return false;
        }
        for (const auto &[connection, reader] : readers_) {
            if (connection == connections_[0] && !testsupport::reader_matched(impl(reader)->parent.reader)) {
                return false;
            }
        }
        return true;
    }

    // Takes until `n` samples came or time is up.
    static std::vector<Taken> takeUntil(QEL_RoutingServiceStreamReaderExt *r, size_t n, std::chrono::milliseconds timeout = 20000ms)
    {
        std::vector<Taken> all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The last take adds all it got, so the result can be longer than `n`; when time runs out
        // it is shorter, and callers check the size. With `n` of 0 it returns at once without
        // taking.
        while (all.size() < n && std::chrono::steady_clock::now() < deadline) {
            std::vector<Taken> got = takeOnce(r);
            all.insert(all.end(), got.begin(), got.end());
            // Pauses only after an empty take, so a backlog is drained without delay.
            if (got.empty()) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return all;
    }

    QEL_RoutingServiceStreamReaderListenerExt listener_{};       // discovery
    QEL_RoutingServiceStreamReaderListenerExt readerListener_{}; // stream readers
    // Kept apart from wakeUps_, so that discovery notifications are not mistaken for data.
    std::atomic<int> discoveryWakeUps_{0};
    std::atomic<int> wakeUps_{0};
};

// ---- Reader ---------------------------------------------------------------------------------------------

TEST_F(DdsStreamsTest, TakeHandsOutNativeSamplesInOrderAsDynamicData)
{
    // A plain route never forwards serialized samples.
    ASSERT_TRUE(load(route("", "", "", "route")));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    EXPECT_FALSE(impl(r)->passThrough);
    Native native(domainA_, topic_);
    int w = native.writer();
    ASSERT_TRUE(waitMatched(w));
    for (int i = 0; i < 5; ++i) {
        // Samples 0, 2 and 4 go to instance 0, samples 1 and 3 to instance 1.
        write(w, i % 2, ("s" + std::to_string(i)).c_str(), 100 + i);
    }
    std::vector<Taken> got = takeUntil(r, 5);
    ASSERT_EQ(got.size(), 5u);
    // In order within each instance (instances may come one after the other).
    int next[2] = {0, 1};
    for (const Taken &t : got) {
        ASSERT_TRUE(t.id == 0 || t.id == 1) << t.id;
        SCOPED_TRACE(next[t.id]);
        EXPECT_TRUE(t.valid);
        EXPECT_FALSE(t.serialized);
        EXPECT_EQ(t.text, "s" + std::to_string(next[t.id]));
        EXPECT_EQ(t.value, 100 + next[t.id]);
        // Each instance holds every second sample. Instance 0 moves through 0, 2, 4 and ends at 6;
        // instance 1 moves through 1, 3 and ends at 5. A lost, repeated or reordered sample breaks
        // the text comparison or these final values.
        next[t.id] += 2;
    }
    EXPECT_EQ(next[0], 6);
    EXPECT_EQ(next[1], 5);
    EXPECT_GT(wakeUps_.load(), 0);
    // Nothing left: null arrays, count 0, no error.
    int count = -1;
    EXPECT_TRUE(takeOnce(r, &count).empty());
    EXPECT_EQ(count, 0);
}

TEST_F(DdsStreamsTest, DisposedAndUnregisteredInstancesFollowThePropagationSettings)
{
    // A row gives the route's settings and which of the two state changes must come through.
    // `merged` decides whether the data is still in the reader when the changes arrive.
    struct Case {
        const char *what;
        const char *tag; // a topic route forwards by instance handle, a route needs keys
        const char *inputExtra;
        bool merged;     // the state changes reach the reader before its data was taken
        bool disposeKept;
        bool unregisterKept;
    } cases[] = {
        {"topic route, both propagated", "topic_route", "", false, true, true},
        {"topic route, both propagated, merged", "topic_route", "", true, true, true},
        {"route, dispose only", "route",
         "<propagate_dispose>true</propagate_dispose><propagate_unregister>false</propagate_unregister>", false, true, false},
        {"route, dispose only, merged", "route",
         "<propagate_dispose>true</propagate_dispose><propagate_unregister>false</propagate_unregister>", true, true, false},
        {"route, none", "route", "<propagate_dispose>false</propagate_dispose><propagate_unregister>false</propagate_unregister>",
         false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The topic route reads deserialized samples: fast forwarding is off.
        std::string xml = route(c.inputExtra, "", "", c.tag);
        const std::string qos = std::string("<datareader_qos>") + kReliable;
        // Inserts the property inside the reader QoS, right behind the shared reliable settings.
        xml.replace(xml.find(qos), qos.size(),
                    qos + "<property><value><element><name>qel.routing_service.dds_adapter.enable_fast_forward</name>"
                          "<value>false</value></element></value></property>");
        ASSERT_TRUE(load(xml));
        QEL_RoutingServiceStreamReaderExt *r = createReader();
        ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        EXPECT_FALSE(impl(r)->passThrough);
        EXPECT_EQ((bool)impl(r)->propagateDispose, c.disposeKept);
        EXPECT_EQ((bool)impl(r)->propagateUnregister, c.unregisterKept);
        // The fast-forward property turned off completes keys even on a topic route.
        EXPECT_TRUE(impl(r)->completeKeys);
        Native native(domainA_, topic_);
        int w = native.writer();
        ASSERT_TRUE(waitMatched(w));
        // Instance 1 will be disposed and instance 2 unregistered, so the key alone tells which
        // change a sample reports.
        write(w, 1, "a", 1);
        write(w, 2, "b", 2);
        std::vector<Taken> got;
        if (!c.merged) {
            got = takeUntil(r, 2);
            ASSERT_EQ(got.size(), 2u);
        } else {
            // Leaves the data untaken but gives it time to arrive, so the state changes meet it in
            // the reader.
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(native_keyed_dispose(w, 1), 0);
        ASSERT_EQ(native_keyed_unregister(w, 2), 0);
        // Two data samples plus the changes that are let through: 4 when both are propagated, 3
        // for dispose only and 2 for none.
        const size_t expected = 2 + (c.disposeKept ? 1 : 0) + (c.unregisterKept ? 1 : 0);
        // In the merged cases `got` is still empty and this takes everything. With nothing
        // propagated the difference is 0 and it returns at once, leaving the take below to look
        // for surplus samples.
        std::vector<Taken> rest = takeUntil(r, expected - got.size());
        got.insert(got.end(), rest.begin(), rest.end());
        // Time for a change that should have been held back to turn up; it would then make the
        // size differ from `expected`.
        std::this_thread::sleep_for(100ms);
        std::vector<Taken> more = takeOnce(r);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_EQ(got.size(), expected);
        int changes = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const Taken &t = got[i];
            if (t.valid) {
                continue;
            }
            ++changes;
            const bool disposed = t.state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
            EXPECT_TRUE(disposed ? c.disposeKept : c.unregisterKept);
            // The change carries the instance's key, and comes after the instance's data.
            EXPECT_TRUE(t.hasSample);
            EXPECT_EQ(t.id, disposed ? 1 : 2);
            bool dataBefore = false;
            // Looks for data of the same instance among the earlier results. The order between the
            // two instances is not fixed and is not checked.
            for (size_t j = 0; j < i; ++j) {
                dataBefore = dataBefore || (got[j].valid && got[j].id == t.id);
            }
            EXPECT_TRUE(dataBefore);
        }
        EXPECT_EQ(changes, (c.disposeKept ? 1 : 0) + (c.unregisterKept ? 1 : 0));
    }
}

// `counts` lists the size of each take until the reader is empty: a limit of 3 splits 7 samples
// into 3, 3 and 1. With a limit of -1 a take still stops at 1024, so 1100 samples come as 1024 and
// 76.
TEST_F(DdsStreamsTest, TakesAskForAtMostMaxSamplesPerReadAndAFullTakeWakesTheEngineAgain)
{
    struct Case {
        const char *qos;
        int written;
        std::vector<int> counts;
    } cases[] = {
        {"<reader_resource_limits><max_samples_per_read>3</max_samples_per_read></reader_resource_limits>", 7, {3, 3, 1}},
        {"<reader_resource_limits><max_samples_per_read>-1</max_samples_per_read></reader_resource_limits>", 1100, {1024, 76}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.qos);
        restart();
        std::string xml = route("", "", "", "route");
        const std::string reliable = std::string("<datareader_qos>") + kReliable;
        xml.replace(xml.find(reliable), reliable.size(), reliable + c.qos);
        ASSERT_TRUE(load(xml));
        QEL_RoutingServiceStreamReaderExt *r = createReader();
        ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        Native native(domainA_, topic_);
        int w = native.writer();
        ASSERT_TRUE(waitMatched(w));
        for (int i = 0; i < c.written; ++i) {
            // Each sample has an id of its own, so the second case also has 1100 instances.
            write(w, i, "x", i);
        }
        // Everything has arrived once reads of the samples not yet read have seen the whole count
        // (each read marks what it returns as read; the takes below take read samples too).
        QEL_RoutingServiceSelectorState unread{};
        unread.sample_state_mask = DDS_NOT_READ_SAMPLE_STATE;
        unread.view_state_mask = unread.instance_state_mask = 0xFFFF;
        int seen = 0;
        // A read obeys the same limit as a take, so the count is built up over several calls. The
        // unread mask keeps a sample from being counted twice.
        ASSERT_TRUE(waitUntil([&] {
            int count = 0;
            takeOnce(r, &count, &unread, false);
            seen += count;
            return seen >= c.written;
        }, 60000ms)) << seen;
        std::vector<int> counts;
        for (;;) {
            // All the data has arrived by now, so a change in the count during the take comes from
            // the take itself and not from new samples.
            const int before = wakeUps_.load();
            int count = 0;
            takeOnce(r, &count);
            if (count == 0) {
                break;
            }
            // With 7 samples, the two takes of 3 each filled their request and must wake the
            // engine, as more may be left. The take of 1 did not and must stay silent.
            counts.push_back(count);
            // Only a take that filled its request wakes the engine.
            EXPECT_EQ(wakeUps_.load() - before >= 1, count == c.counts[0]) << count;
        }
        EXPECT_EQ(counts, c.counts);
    }
}

TEST_F(DdsStreamsTest, LoansOutstandingAtOnceKeepTheirOwnSamplesAndRecordsAreReused)
{
    ASSERT_TRUE(load(route("", "", "", "route")));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    Native native(domainA_, topic_);
    int w = native.writer();
    ASSERT_TRUE(waitMatched(w));
    write(w, 1, "one", 1);
    write(w, 2, "two", 2);
    QEL_RoutingServiceSelectorState one{};
    one.sample_state_mask = one.view_state_mask = one.instance_state_mask = 0xFFFF;
    // Limits each take to one sample, so that two loans are needed for the two samples.
    one.max_sample_count = 1;
    // Waits by reading, which leaves both samples in the reader. The full masks also accept
    // samples that an earlier round has marked as read, so the count can reach 2 even if they
    // arrive apart.
    ASSERT_TRUE(waitUntil([&] {
        int count = 0;
        QEL_RoutingServiceSelectorState all = one;
        all.max_sample_count = 0;
        takeOnce(r, &count, &all, false);
        return count == 2;
    }));
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceSample *s1 = nullptr, *s2 = nullptr;
    QEL_RoutingServiceSampleInfo *i1 = nullptr, *i2 = nullptr;
    int c1 = 0, c2 = 0;
    // Two takes with no return in between, so both loans are open at the same time.
    r->take_with_selector(r->user_object, &s1, &i1, &c1, &one, &env);
    r->take_with_selector(r->user_object, &s2, &i2, &c2, &one, &env);
    ASSERT_EQ(c1, 1);
    ASSERT_EQ(c2, 1);
    // The second take decodes into samples of its own: the first loan still holds its sample.
    const Taken first = describe(s1[0], static_cast<const DDS_SampleInfo *>(i1[0]));
    const Taken second = describe(s2[0], static_cast<const DDS_SampleInfo *>(i2[0]));
    // Which instance comes first is not fixed. Different ids show that the second take has not
    // overwritten the first sample.
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.text, first.id == 1 ? "one" : "two");
    // Returned in the opposite order to the takes, so a loan need not be the latest one to be
    // given back.
    r->return_loan(r->user_object, s2, i2, c2, &env);
    r->return_loan(r->user_object, s1, i1, c1, &env);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env)) << QEL_RoutingServiceEnvironment_get_error_message(&env);
    // Two records, as many as were open at once; the reads of the wait above have added none.
    EXPECT_EQ(impl(r)->allLoans.size(), 2u);
    // Later takes reuse the records.
    for (int i = 0; i < 20; ++i) {
        write(w, 3, "x", i);
    }
    // takeOnce returns its loan before the next take, so a free record is there each time and the
    // number stays at 2.
    EXPECT_EQ(takeUntil(r, 20).size(), 20u);
    EXPECT_EQ(impl(r)->allLoans.size(), 2u);
}

TEST_F(DdsStreamsTest, SelectorsAndContentQueries)
{
    ASSERT_TRUE(load(route("", "", "", "route")));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    Native native(domainA_, topic_);
    int w = native.writer();
    ASSERT_TRUE(waitMatched(w));
    for (int i = 0; i < 6; ++i) {
        // The values are 0, 10, 20, 30, 40 and 50; the expected counts below follow from them.
        write(w, i, "x", i * 10);
    }
    QEL_RoutingServiceSelectorState any{};
    any.sample_state_mask = any.view_state_mask = any.instance_state_mask = 0xFFFF;
    ASSERT_TRUE(waitUntil([&] {
        int count = 0;
        takeOnce(r, &count, &any, false);
        return count == 6;
    }));

    // Content selection with the selector's maximum.
    QEL_RoutingServiceSelectorState content = any;
    content.content.expression = const_cast<char *>("value >= %0");
    DDS_StringSeq_initialize(&content.content.expression_parameters);
    // With the parameter 30 the expression fits 30, 40 and 50, and the maximum of 2 cuts that to
    // two samples.
    char *p[] = {const_cast<char *>("30")};
    DDS_StringSeq_from_array(&content.content.expression_parameters, p, 1);
    content.max_sample_count = 2;
    // Read, not taken, so all six samples are still there for the queries below.
    std::vector<Taken> got = takeOnce(r, nullptr, &content, false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_GE(got[0].value, 30);
    EXPECT_GE(got[1].value, 30);

    // An instance the reader never saw: nothing, and no error.
    QEL_RoutingServiceSelectorState instance = any;
    instance.instance_selection = QEL_ROUTING_SERVICE_SELECTOR_SPECIFIC_INSTANCE;
    // An arbitrary key hash that belongs to none of the six instances, marked valid so that the
    // lookup itself is what fails to find it.
    std::memset(instance.instance_handle.key_hash, 0x5A, 16);
    instance.instance_handle.key_hash_length = 16;
    instance.instance_handle.is_valid = 1;
    int count = -1;
    EXPECT_TRUE(takeOnce(r, &count, &instance).empty());
    EXPECT_EQ(count, 0);

    // Content queries: same expression keeps the handle, a new one replaces it; a query selects
    // by itself even when the selector's masks would exclude everything.
    QEL_RoutingServiceEnvironment env{};
    QEL_RoutingServiceSelectorContent c1{const_cast<char *>("value < %0"), DDS_SEQUENCE_INITIALIZER};
    char *p1[] = {const_cast<char *>("20")};
    DDS_StringSeq_from_array(&c1.expression_parameters, p1, 1);
    QEL_RoutingServiceContentQuery q = r->create_content_query(r->user_object, nullptr, &c1, &env);
    ASSERT_NE(q, nullptr);
    char *p2[] = {const_cast<char *>("40")};
    // The same expression with a new parameter: the handle stays, but the limit is 40 from now on.
    // The read below finds four values where a limit of 20 would have given two.
    DDS_StringSeq_from_array(&c1.expression_parameters, p2, 1);
    EXPECT_EQ(r->create_content_query(r->user_object, q, &c1, &env), q);
    QEL_RoutingServiceSelectorState byQuery{};
    byQuery.content_query = q; // masks all zero
    got = takeOnce(r, nullptr, &byQuery, false);
    EXPECT_EQ(got.size(), 4u); // values 0, 10, 20, 30
    QEL_RoutingServiceSelectorContent c2{const_cast<char *>("value > 45"), DDS_SEQUENCE_INITIALIZER};
    // Hands the old query in to be replaced, so q must not be used after this and only q2 is
    // deleted at the end.
    QEL_RoutingServiceContentQuery q2 = r->create_content_query(r->user_object, q, &c2, &env);
    ASSERT_NE(q2, nullptr);
    byQuery.content_query = q2;
    // This one takes. Of the six values only 50 is above 45.
    got = takeOnce(r, nullptr, &byQuery);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 50);
    r->delete_content_query(r->user_object, q2, &env);
    EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env)) << QEL_RoutingServiceEnvironment_get_error_message(&env);
    // DDS_StringSeq_from_array gave these sequences their own copies of the strings, which have to
    // be released. c2 has no parameters.
    DDS_StringSeq_finalize(&content.content.expression_parameters);
    DDS_StringSeq_finalize(&c1.expression_parameters);
}

TEST_F(DdsStreamsTest, ConfiguredFilterReadsAContentFilteredTopicNamedWithoutAddressesAndDeletedWithTheReader)
{
    // The expression stands in XML, so the greater-than sign is written as an entity. Of the
    // values 0 to 9 written below, 6, 7, 8 and 9 pass.
    ASSERT_TRUE(load(route("<content_filter><expression>value &gt; %0</expression><expression_parameters><element>5</element>"
                           "</expression_parameters></content_filter>",
                           "", "", "route")));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    DDS_ContentFilteredTopic *cft = impl(r)->contentFilteredTopic;
    ASSERT_NE(cft, nullptr);
    // A copy, because the name is needed for the lookup after the topic has been deleted with its
    // reader.
    const std::string name = DDS_ContentFilteredTopic_get_name(cft);
    EXPECT_EQ(name.rfind("CFT_", 0), 0u) << name;
    // From position 4, behind the prefix, nothing but digits may follow.
    EXPECT_EQ(name.find_first_not_of("0123456789", 4), std::string::npos) << name;
    Native native(domainA_, topic_);
    int w = native.writer();
    ASSERT_TRUE(waitMatched(w));
    for (int i = 0; i < 10; ++i) {
        write(w, i, "x", i);
    }
    std::vector<Taken> got = takeUntil(r, 4);
    // Time for a sample that the filter should have stopped to arrive and spoil the count of 4.
    std::this_thread::sleep_for(100ms);
    std::vector<Taken> more = takeOnce(r);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size(), 4u);
    for (const Taken &t : got) {
        EXPECT_GT(t.value, 5);
    }
    DDS_DomainParticipant *participant = VOZUVIDdsConnection_getParticipant(VOZUVIDdsConnection_fromTable(connections_[0]));
    // Found under its name while the reader exists, which gives the null result after deleteReader
    // its meaning.
    ASSERT_NE(DDS_DomainParticipant_lookup_contentfilteredtopicI(participant, name.c_str()), nullptr);
    deleteReader(r);
    EXPECT_EQ(DDS_DomainParticipant_lookup_contentfilteredtopicI(participant, name.c_str()), nullptr);
}

TEST_F(DdsStreamsTest, CreationErrors)
{
    // Both ports combine immediate creation with automatic QoS, a pair the adapter refuses. The
    // first block fails earlier, on the properties themselves.
    ASSERT_TRUE(load(route("<creation_mode>IMMEDIATE</creation_mode><auto_configure_qos>true</auto_configure_qos>",
                           "<creation_mode>IMMEDIATE</creation_mode><auto_configure_qos>true</auto_configure_qos>")));
    VOZUVICfgFileRouteStreamPort *in = port(true);
    QEL_RoutingServiceProperties two;
    QEL_RoutingServiceProperties_initialize(&two);
    // The value added next is a pointer to the port object and not a string, so the list must not
    // copy or free it as text.
    two.owns_values = DDS_BOOLEAN_FALSE;
    QEL_RoutingServiceProperties_add(&two, "qeldds.port", reinterpret_cast<const char *>(in));
    // The port pointer before it is right; the additional entry is what makes the adapter answer
    // that this is no DDS port.
    QEL_RoutingServiceProperties_add(&two, "other", "x");
    {
        cfgtest::LogCapture log;
        EXPECT_EQ(createReader(&two), nullptr);
        EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env_), "Not a dds input");
        EXPECT_TRUE(log.contains("Reader creation error")) << log.all();
        EXPECT_EQ(createWriter(&two), nullptr);
        EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env_), "Not a dds output");
    }
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        cfgtest::LogCapture log;
        // The two results have different pointer types, so both are cast to one for the
        // conditional expression.
        EXPECT_EQ(input ? (void *)createReader() : (void *)createWriter(), nullptr);
        EXPECT_TRUE(log.contains("auto_configure_qos requires creation_mode set to ON_DOMAIN_MATCH")) << log.all();
        EXPECT_TRUE(QEL_RoutingServiceEnvironment_error_occurred(&env_));
    }
    QEL_RoutingServiceProperties_finalize(&two);
}

TEST_F(DdsStreamsTest, InputPropertiesFastForwardAndDataAvailable)
{
    // Builds a complete reader QoS element, the reliable settings included, because it takes the
    // place of the one that route() writes.
    auto withProperty = [](const char *name, const char *value) {
        return std::string("<datareader_qos>") + kReliable + "<property><value><element><name>" + name + "</name><value>" +
               value + "</value></element></value></property></datareader_qos>";
    };
    // `created` is false for a value that is no boolean. `notifies` tells whether the listener is
    // called when data arrives.
    struct Case {
        const char *name;
        const char *value;
        bool created;
        bool passThrough;
        bool notifies;
    } cases[] = {
        {"qel.routing_service.dds_adapter.enable_fast_forward", "true", true, true, true},
        {"qel.routing_service.dds_adapter.enable_fast_forward", "false", true, false, true},
        {"qel.routing_service.dds_adapter.enable_fast_forward", "maybe", false, false, false},
        {"qel.routing_service.dds_adapter.enable_data_available", "false", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        restart();
        std::string xml = route(withProperty(c.name, c.value));
        const std::string first = std::string("<datareader_qos>") + kReliable + "</datareader_qos>";
        // Removes the element from route(), leaving the one with the property as the input's only
        // reader QoS.
        xml.erase(xml.find(first), first.size());
        ASSERT_TRUE(load(xml));
        QEL_RoutingServiceStreamReaderExt *r = createReader();
        ASSERT_EQ(r != nullptr, c.created) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        if (r == nullptr) {
            continue;
        }
        EXPECT_EQ((bool)impl(r)->passThrough, c.passThrough);
        const bool fastForward = std::string(c.name) == VOZUVI_DDS_FAST_FORWARD_PROPERTY;
        // The port's flag goes off only when fast forwarding is set to "false"; the property for
        // data notifications leaves it on.
        EXPECT_EQ((bool)port(true)->parent.simpleRouteOptimization, !fastForward || std::string(c.value) != "false");
        Native native(domainA_, topic_);
        int w = native.writer();
        ASSERT_TRUE(waitMatched(w));
        write(w, 1, "x", 1);
        // Taking by polling works without notifications too, so the sample arrives in each case,
        // and only the wake-up count below differs.
        ASSERT_EQ(takeUntil(r, 1).size(), 1u);
        EXPECT_EQ(wakeUps_.load() > 0, c.notifies);
    }
}

TEST_F(DdsStreamsTest, StreamRequestsCheckTheServiceId)
{
    ASSERT_TRUE(load(route()));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr);
    QEL_RoutingServiceStreamRequest request{};
    request.service_id = 7;
    QEL_RoutingServiceEnvironment env{};
    r->create_stream_request(r->user_object, &request, nullptr, &env);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), "unsupported service_id=7");
    // Cleared so that the second message is known to come from the delete call. The two messages
    // also differ in how they write the id.
    QEL_RoutingServiceEnvironment_clear_error(&env);
    r->delete_stream_request(r->user_object, 7, nullptr, &env);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), "unsupported service_id: 7");
}

// ---- Pass-through -----------------------------------------------------------------------------------------

TEST_F(DdsStreamsTest, PassThroughForwardsSerializedSamplesAndDisposesEndToEnd)
{
    ASSERT_TRUE(load(route()));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    ASSERT_TRUE(impl(r)->passThrough);
    QEL_RoutingServiceStreamWriterExt *w = createWriter();
    ASSERT_NE(w, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    Native a(domainA_, topic_);
    Native b(domainB_, topic_);
    int src = a.writer();
    int sink = b.reader();
    // Both hops must be matched before anything is written: first source to route, then route to
    // sink below. Otherwise a sample could be lost on either one.
    ASSERT_TRUE(waitMatched(src));
    ASSERT_TRUE(waitUntil([&] {
        DDS_PublicationMatchedStatus s{};
        DDS_DataWriter_get_publication_matched_status(static_cast<VOZUVIDdsStreamWriter *>(w->user_object)->base.writer, &s);
        return s.current_count > 0;
    }));
    write(src, 1, "one", 10);
    write(src, 2, "two", 20);
    ASSERT_EQ(native_keyed_dispose(src, 1), 0);

    // Forward as the engine's built-in processor does: take, write with the infos, return.
    int forwarded = 0;
    int serialized = 0;
    // Calls add up until three have been forwarded: the two samples and the dispose. An empty take
    // goes through write and return_loan with a count of 0 and must not raise an error.
    ASSERT_TRUE(waitUntil([&] {
        QEL_RoutingServiceSample *samples = nullptr;
        QEL_RoutingServiceSampleInfo *infos = nullptr;
        int count = 0;
        QEL_RoutingServiceEnvironment env{};
        r->take(r->user_object, &samples, &infos, &count, &env);
        for (int i = 0; i < count; ++i) {
            serialized += VOZUVIDdsSample_getSerializedSample(samples[i]) != nullptr ? 1 : 0;
        }
        forwarded += w->write(w->user_object, samples, infos, count, &env);
        EXPECT_FALSE(QEL_RoutingServiceEnvironment_error_occurred(&env)) << QEL_RoutingServiceEnvironment_get_error_message(&env);
        r->return_loan(r->user_object, samples, infos, count, &env);
        return forwarded == 3;
    }));
    // One fewer than was forwarded: the dispose has no serialized sample, and the writer learns of
    // it from the info.
    EXPECT_EQ(serialized, 2);

    // Both samples arrive unchanged, and instance 1 ends disposed (on its sample when the
    // sink had not taken it yet, else as a sample of its own).
    std::vector<NativeKeyedSample> received;
    // Searches all that has been received so far, because the dispose may be reported on the data
    // sample or on a later one.
    auto disposedOne = [&] {
        for (const NativeKeyedSample &k : received) {
            if (k.id == 1 && k.disposed) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil([&] {
        NativeKeyedSample got[8];
        const int n = native_keyed_take(sink, got, 8);
        // Collected across the polls, as the samples may reach the sink in separate takes.
        received.insert(received.end(), got, got + n);
        return received.size() >= 2 && disposedOne();
    })) << received.size();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].id, 1);
    EXPECT_STREQ(received[0].text, "one");
    EXPECT_EQ(received[0].value, 10);
    EXPECT_EQ(received[1].id, 2);
    EXPECT_STREQ(received[1].text, "two");
    EXPECT_TRUE(received[1].valid);
}

TEST_F(DdsStreamsTest, APublicationWhoseTypeDoesNotFitEndsPassThroughForGood)
{
    // Without type coercion only an equivalent type fits.
    std::string xml = route();
    const std::string qos = std::string("<datareader_qos>") + kReliable;
    // Goes into the reader QoS next to the reliable settings, like the other insertions in these
    // tests.
    xml.replace(xml.find(qos), qos.size(), qos + "<type_consistency><kind>DISALLOW_TYPE_COERCION</kind></type_consistency>");
    ASSERT_TRUE(load(xml));
    QEL_RoutingServiceStreamReaderExt *r = createReader();
    ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    ASSERT_TRUE(impl(r)->passThrough);
    VOZUVIDdsConnection *connection = VOZUVIDdsConnection_fromTable(connections_[0]);
    // The same type keeps it; a type with a longer, unbounded member does not fit.
    VOZUVIDdsConnection_checkPassthroughForPublicationType(connection, topic_.c_str(), impl(r)->typeCode);
    EXPECT_TRUE(impl(r)->passThrough);
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // Has the name and member names of the route's type, so the difference lies in the members'
    // types alone.
    DDS_TypeCode *other = DDS_TypeCodeFactory_create_struct_tc(factory, "VeskTest::Keyed", DDS_FINAL_EXTENSIBILITY, &ex);
    DDS_TypeCode_add_member(other, "id", DDS_TYPECODE_MEMBER_ID_INVALID, DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONG),
                            DDS_TYPECODE_KEY_MEMBER, &ex);
    DDS_TypeCode *text = DDS_TypeCodeFactory_create_string_tc(factory, 0, &ex);
    DDS_TypeCode_add_member(other, "text", DDS_TYPECODE_MEMBER_ID_INVALID, text, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    DDS_TypeCodeFactory_delete_tc(factory, text, &ex); // the member keeps its own reference
    DDS_TypeCode_add_member(other, "value", DDS_TYPECODE_MEMBER_ID_INVALID,
                            DDS_TypeCodeFactory_get_primitive_tc(factory, DDS_TK_LONGLONG), DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    ASSERT_EQ(ex, DDS_NO_EXCEPTION_CODE);
    VOZUVIDdsConnection_checkPassthroughForPublicationType(connection, topic_.c_str(), other);
    EXPECT_FALSE(impl(r)->passThrough);
    // Pass-through going off has to switch decoding on; otherwise the reader would have no form to
    // hand its samples out in.
    EXPECT_EQ(impl(r)->deserialize, 1);
    DDS_TypeCodeFactory_delete_tc(factory, other, &ex);

    // The change was made on a live reader, so a real sample is sent to show that it now arrives
    // as dynamic data with a readable id.
    Native native(domainA_, topic_);
    int w = native.writer();
    ASSERT_TRUE(waitMatched(w));
    write(w, 3, "x", 3);
    std::vector<Taken> got = takeUntil(r, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].serialized);
    EXPECT_EQ(got[0].id, 3);
}

// A new reader decides its pass-through from the publications of its topic discovered so far: one
// announced without its type keeps it off, whatever the publications of the other topics.
TEST_F(DdsStreamsTest, APublicationOfItsTopicKnownBeforeTheReaderDecidesItsPassThroughAmongManyTopics)
{
    struct Case {
        bool ofItsTopic;  // besides 500 of other topics, a publication of the reader's topic
        bool passThrough;
    } cases[] = {{false, true}, {true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ofItsTopic ? "untyped publication of its topic" : "untyped publications of other topics");
        restart();
        ASSERT_TRUE(load(route()));
        // The test enters publications directly into the discovery records of domain A's
        // connection, so it needs no 500 real writers.
        VOZUVIDdsDiscovery *discovery = &VOZUVIDdsConnection_fromTable(connections_[0])->discovery;
        DDS_PartitionQosPolicy partition{};
        DDS_OwnershipQosPolicy ownership{};
        DDS_ReliabilityQosPolicy reliability{};
        DDS_DurabilityQosPolicy durability{};
        DDS_DestinationOrderQosPolicy order{};
        DDS_DataRepresentationQosPolicy representation{};
        // Records one publication with a null type. The serial number goes into the first bytes of
        // an otherwise zero key, which makes each handle distinct; it must not repeat within a
        // case.
        auto discover = [&](const std::string &topic, unsigned serial) {
            DDS_InstanceHandle_t handle{};
            handle.keyHash.length = 16;
            std::memcpy(handle.keyHash.value, &serial, sizeof serial);
            handle.isValid = 1;
            const VOZUVIDiscoveredEndpointData data = {topic.c_str(), "VeskTest::Keyed", nullptr,   &partition, &ownership,
                                                       &reliability,  &durability,       &order,    &representation};
            DDS_Boolean changed = DDS_BOOLEAN_FALSE;
            return VOZUVIDdsDiscovery_assertDiscoveredEntity(discovery, &changed, &discovery->publicationTopics,
                                                             &discovery->publicationEntities, &handle, &data) != nullptr;
        };
        for (unsigned i = 0; i < 500; ++i) {
            ASSERT_TRUE(discover(topic_ + "Other" + std::to_string(i), i + 1));
        }
        if (c.ofItsTopic) {
            // 1000 lies outside the 1 to 500 used above, so this is an additional publication and
            // does not replace one of them.
            ASSERT_TRUE(discover(topic_, 1000));
        }
        // Created after the publications are known, because the decision under test is the one
        // made at creation.
        QEL_RoutingServiceStreamReaderExt *r = createReader();
        ASSERT_NE(r, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
        EXPECT_EQ((bool)impl(r)->passThrough, c.passThrough);
    }
}

// ---- Writer -----------------------------------------------------------------------------------------------

TEST_F(DdsStreamsTest, WriteParametersFromSampleInfos)
{
    ASSERT_TRUE(load(route()));
    QEL_RoutingServiceStreamWriterExt *w = createWriter();
    ASSERT_NE(w, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    // The adapter's own writer object; the test changes its settings directly below instead of
    // loading a new route for each combination.
    VOZUVIDdsStreamWriter *full = static_cast<VOZUVIDdsStreamWriter *>(w->user_object);
    DDS_SampleInfo info;
    DDS_SampleInfo_initialize(&info);
    info.flag = 0x1234;
    info.valid_data = DDS_BOOLEAN_TRUE;
    info.instance_state = DDS_ALIVE_INSTANCE_STATE;
    info.source_timestamp = {12, 34};
    DDS_GUID_t writerGuid;
    std::memset(writerGuid.value, 7, 16);
    // The publication handle and the sequence number together make up the sample's original
    // identity, which is compared further down.
    DDS_GUID_to_instance_handle(&writerGuid, &info.publication_handle);
    info.publication_sequence_number = {0, 5};
    DDS_WriteParams_t params;
    // Only bits 8 to 15 of the flag pass the DDS stream writer; the base passes it whole.
    EXPECT_EQ(VOZUVIDdsStreamWriter_paramsFromInfo(full, &info, &params), VOZUVI_DDS_WRITE_OPERATION_WRITE);
    // 0x1234 & 0xFF00 = 0x1200: the low byte 0x34 is dropped.
    EXPECT_EQ(params.flag, 0x1200);
    // Without a stream writer the base behaviour applies, which keeps the flag whole.
    VOZUVIDdsStreamWriter_paramsFromInfo(nullptr, &info, &params);
    EXPECT_EQ(params.flag, 0x1234);
    EXPECT_TRUE(params.replace_auto);

    // Original identity and timestamp only when the route asks for them; an unknown sequence
    // number means the automatic identity.
    full->publishWithOriginalInfo = DDS_BOOLEAN_FALSE;
    full->publishWithOriginalTimestamp = DDS_BOOLEAN_FALSE;
    VOZUVIDdsStreamWriter_paramsFromInfo(full, &info, &params);
    EXPECT_EQ(std::memcmp(&params.identity, &DDS_AUTO_SAMPLE_IDENTITY, sizeof(params.identity)), 0);
    // An invalid time stands for no given timestamp, so the 12 s of the info must not show up
    // here.
    EXPECT_EQ(params.source_timestamp.sec, DDS_TIME_INVALID_SEC);
    full->publishWithOriginalInfo = DDS_BOOLEAN_TRUE;
    full->publishWithOriginalTimestamp = DDS_BOOLEAN_TRUE;
    VOZUVIDdsStreamWriter_paramsFromInfo(full, &info, &params);
    DDS_SampleIdentity_t original;
    DDS_SampleInfo_get_sample_identity(&info, &original);
    EXPECT_EQ(std::memcmp(&params.identity, &original, sizeof(original)), 0);
    EXPECT_EQ(params.source_timestamp.sec, 12);
    // Both publish settings are still on, so the automatic identity expected below can come only
    // from the unknown number.
    info.publication_sequence_number = DDS_SEQUENCE_NUMBER_UNKNOWN;
    VOZUVIDdsStreamWriter_paramsFromInfo(full, &info, &params);
    EXPECT_EQ(std::memcmp(&params.identity, &DDS_AUTO_SAMPLE_IDENTITY, sizeof(params.identity)), 0);

    // The operation follows valid data, then the instance state.
    struct Op {
        bool valid;
        DDS_InstanceStateKind state;
        int operation;
    } ops[] = {
        {true, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, VOZUVI_DDS_WRITE_OPERATION_WRITE},
        {false, DDS_ALIVE_INSTANCE_STATE, VOZUVI_DDS_WRITE_OPERATION_WRITE},
        {false, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE, VOZUVI_DDS_WRITE_OPERATION_DISPOSE},
        {false, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE, VOZUVI_DDS_WRITE_OPERATION_UNREGISTER},
    };
    // Row by row: valid data is a write even on a disposed instance, and without valid data the
    // state decides. An alive instance without data still counts as a write.
    for (const Op &op : ops) {
        info.valid_data = op.valid;
        info.instance_state = op.state;
        EXPECT_EQ(VOZUVIDdsStreamWriter_paramsFromInfo(full, &info, &params), op.operation) << op.valid << " " << op.state;
    }
}

TEST_F(DdsStreamsTest, RelatedSourceGuidPropagationFollowsTheEnvironmentVariable)
{
    ASSERT_TRUE(load(route()));
    struct Case {
        const char *value; // null: unset
        bool on;
    } cases[] = {{"1", true}, {"true", false}, {"", false}, {nullptr, false}};
    // Exactly "1" switches the propagation on; "true", an empty value and an unset variable all
    // leave it off.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            setenv("QEL_RS_PROPAGATE_RELATED_SOURCE_GUID", c.value, 1);
        } else {
            unsetenv("QEL_RS_PROPAGATE_RELATED_SOURCE_GUID");
        }
        // A new writer for each value, since the setting is looked at when a writer is created.
        QEL_RoutingServiceStreamWriterExt *w = createWriter();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ((bool)static_cast<VOZUVIDdsStreamWriter *>(w->user_object)->propagateRelatedSourceGuid, c.on);
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // follow.
    unsetenv("QEL_RS_PROPAGATE_RELATED_SOURCE_GUID");
}

TEST_F(DdsStreamsTest, WriterPublishesWritesDisposesAndUnregistersToANativeReader)
{
    ASSERT_TRUE(load(route()));
    QEL_RoutingServiceStreamWriterExt *w = createWriter();
    ASSERT_NE(w, nullptr) << QEL_RoutingServiceEnvironment_get_error_message(&env_);
    Native b(domainB_, topic_);
    int sink = b.reader();
    DDS_DataWriter *writer = static_cast<VOZUVIDdsStreamWriter *>(w->user_object)->base.writer;
    // The sink has to be matched before the first write, or it could miss that sample.
    ASSERT_TRUE(waitUntil([&] {
        DDS_PublicationMatchedStatus s{};
        DDS_DataWriter_get_publication_matched_status(writer, &s);
        return s.current_count > 0;
    }));
    const DDS_TypeCode *type = port(false)->type;
    ASSERT_NE(type, nullptr);
    // Owned by the test and reused with another id further down; it is deleted at the end.
    DDS_DynamicData *sample = DDS_DynamicData_new(type, nullptr);
    DDS_DynamicData_set_long(sample, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 4);
    DDS_DynamicData_set_string(sample, "text", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, "four");
    DDS_DynamicData_set_long(sample, "value", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 44);
    DDS_SampleInfo alive, disposed;
    DDS_SampleInfo_initialize(&alive);
    alive.valid_data = DDS_BOOLEAN_TRUE;
    alive.instance_state = DDS_ALIVE_INSTANCE_STATE;
    DDS_SampleInfo_initialize(&disposed);
    disposed.instance_state = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    // The dispose carries no sample: the writer names the instance by its handle.
    disposed.instance_handle = DDS_DataWriter_lookup_instance_untypedI(writer, sample);
    // The two arrays run in parallel: entry 0 is the write and entry 1 the dispose, which has an
    // info but no sample.
    QEL_RoutingServiceSample samples[] = {sample, nullptr};
    QEL_RoutingServiceSampleInfo infos[] = {&alive, &disposed};
    std::vector<NativeKeyedSample> received;
    // Takes from the sink until one sample satisfies `match`.
    auto sinkGets = [&](auto match) {
        // Checks everything received since the start, not just the latest take, so `match` has to
        // be specific enough not to fit an earlier sample.
        return waitUntil([&] {
            NativeKeyedSample got[8];
            const int n = native_keyed_take(sink, got, 8);
            received.insert(received.end(), got, got + n);
            for (const NativeKeyedSample &k : received) {
                if (match(k)) {
                    return true;
                }
            }
            return false;
        });
    };
    QEL_RoutingServiceEnvironment env{};
    // Writing nothing gives 0; the error is not looked at here but in the writes that follow.
    EXPECT_EQ(w->write(w->user_object, samples, infos, 0, &env), 0);
    EXPECT_EQ(w->write(w->user_object, samples, infos, 1, &env), 1) << QEL_RoutingServiceEnvironment_get_error_message(&env);
    ASSERT_TRUE(sinkGets([](const NativeKeyedSample &k) {
        return k.valid && k.id == 4 && std::string(k.text) == "four" && k.value == 44;
    }));
    // Both arrays are advanced by one, so this call sees the dispose alone.
    EXPECT_EQ(w->write(w->user_object, samples + 1, infos + 1, 1, &env), 1) << QEL_RoutingServiceEnvironment_get_error_message(&env);
    ASSERT_TRUE(sinkGets([](const NativeKeyedSample &k) { return !k.valid && k.id == 4 && k.disposed; }));

    // write_with_params: a write and an unregister of instance 5, then an operation that does
    // not exist.
    DDS_DynamicData_set_long(sample, "id", DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, 5);
    // write_with_params takes such a record where write takes a sample info, so the operation is
    // stated outright and not derived from an instance state.
    VOZUVIDdsWriteParams record{};
    record.params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    record.operation = VOZUVI_DDS_WRITE_OPERATION_WRITE;
    record.instance = DDS_GUID_AUTO;
    QEL_RoutingServiceSampleInfo params[] = {&record};
    EXPECT_EQ(w->write_with_params(w->user_object, samples, params, 1, &env), 1)
        << QEL_RoutingServiceEnvironment_get_error_message(&env);
    ASSERT_TRUE(sinkGets([](const NativeKeyedSample &k) { return k.valid && k.id == 5; }));
    // The sample still holds id 5, so the unregister concerns the instance just written.
    record.operation = VOZUVI_DDS_WRITE_OPERATION_UNREGISTER;
    EXPECT_EQ(w->write_with_params(w->user_object, samples, params, 1, &env), 1)
        << QEL_RoutingServiceEnvironment_get_error_message(&env);
    // Either state will do, because a DDS writer can be set to dispose an instance when it
    // unregisters it.
    ASSERT_TRUE(sinkGets([](const NativeKeyedSample &k) { return !k.valid && k.id == 5 && (k.noWriters || k.disposed); }));
    record.operation = 7;
    // 7 is none of the operations: nothing is written, and the failure appears both in the message
    // and as the native code 1 below.
    EXPECT_EQ(w->write_with_params(w->user_object, samples, params, 1, &env), 0);
    EXPECT_STREQ(QEL_RoutingServiceEnvironment_get_error_message(&env), "!write (retcode: 1)");
    EXPECT_EQ(QEL_RoutingServiceEnvironment_get_native_code(&env), 1);
    DDS_DynamicData_delete(sample);
}

}  // namespace
