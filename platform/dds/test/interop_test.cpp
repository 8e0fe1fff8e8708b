// Interoperability with a native Cyclone program built from the same IDL with idlc (a separate
// process): samples both ways, keyed and unkeyed, dispose and unregister seen on the other
// side; and a native program that knows no IDL resolves our type from discovery and reads our
// samples.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/passthrough.h"

using namespace vesktest;

namespace {

// The native peer, its standard output read line by line; ended on every way out of a test.
class Peer {
public:
    explicit Peer(const std::string &args)
        : child_((setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1),
                  std::string(VESKC_NATIVE_PEER) + " " + args))
    {
    }
    // Next line, or "" at the end.
    std::string line()
    {
        std::string s = child_.line();
        while (!s.empty() && s.back() == '\r') s.pop_back();
        return s;
    }
    bool wait_for(const std::string &what)
    {
        for (;;) {
            const std::string l = line();
            if (l == what) return true;
            if (l.empty()) return false;
        }
    }
    int finish() { return child_.finish(); }

private:
    testsupport::ChildProcess child_;
};

class InteropTest : public DdsTest {};

TEST_F(InteropTest, OurWriterToNativeReaderKeyedAndUnkeyed)
{
    const std::string kt = testsupport::unique_topic_name("IK"), pt = testsupport::unique_topic_name("IP");
    Peer peer("sub " + std::to_string(domain) + " " + kt + " " + pt + " 60");
    ASSERT_TRUE(peer.wait_for("READY"));
    DDS_DomainParticipant *p = participant();
    DDS_Topic *tk = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    DDS_DataWriterQos q = reliable_writer_qos(p);
    q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriter *wk = DDS_Publisher_create_datawriter(pub, tk, &q, nullptr, 0);
    DDS_DataWriter *wp = DDS_Publisher_create_datawriter(pub, tp, &q, nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_TRUE(matched(wk, 1));
    ASSERT_TRUE(matched(wp, 1));
    // The native readers are volatile: they must have matched our writers on their side too.
    ASSERT_TRUE(peer.wait_for("MATCHED"));
    for (int i = 1; i <= 3; i++) {
        KeyedSample s = keyed(i, ("ours" + std::to_string(i)).c_str(), i * 10);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(wk, &s, nullptr), DDS_RETCODE_OK);
    }
    KeyedSample k1 = keyed(1, "", 0);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(wk, &k1, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(unregister_by_handle(wk, 2), DDS_RETCODE_OK);
    KeyedSample plain = keyed(0, "hello", 5);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(wp, &plain, nullptr), DDS_RETCODE_OK);
    // The end marker must not overtake the keyed topic's samples.
    const DDS_Duration_t ack_wait{30, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(wk, &ack_wait), DDS_RETCODE_OK);
    KeyedSample end = keyed(0, "END", 0);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(wp, &end, nullptr), DDS_RETCODE_OK);
    std::vector<std::string> lines;
    for (std::string l = peer.line(); !l.empty(); l = peer.line()) {
        lines.push_back(l);
        if (l == "END" || l == "TIMEOUT") break;
    }
    auto has = [&](const std::string &s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
    EXPECT_TRUE(has("KEYED 1 ours1 10"));
    EXPECT_TRUE(has("KEYED 2 ours2 20"));
    EXPECT_TRUE(has("KEYED 3 ours3 30"));
    EXPECT_TRUE(has("DISPOSED 1"));
    EXPECT_TRUE(has("NOWRITERS 2"));
    EXPECT_TRUE(has("PLAIN hello 5"));
    EXPECT_TRUE(has("END"));
    EXPECT_EQ(peer.finish(), 0);
}

TEST_F(InteropTest, NativeWriterToOurReaderKeyedAndUnkeyed)
{
    const std::string kt = testsupport::unique_topic_name("NK"), pt = testsupport::unique_topic_name("NP");
    DDS_DomainParticipant *p = participant();
    DDS_Topic *tk = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    DDS_DataReader *rk = reader(p, tk);
    DDS_DataReader *rp = reader(p, tp);
    ASSERT_TRUE(rk && rp);
    const testsupport::GoFile go_file;
    Peer peer("pub " + std::to_string(domain) + " " + kt + " " + pt + " 3 60 " + go_file.path());
    ASSERT_TRUE(peer.wait_for("MATCHED"));
    ASSERT_TRUE(matched(rk, 1));
    ASSERT_TRUE(matched(rp, 1));
    go_file.create();
    std::vector<Taken> ps;
    bool end = false;
    int data = 0;
    bool disposed1 = false, unregistered2 = false;
    // The end marker travels on the other topic, so keep taking until the keyed topic's last
    // state changes are in too.
    wait_until(
        [&] {
            std::vector<Taken> got, keyed_got;
            read_or_take(rk, true, keyed_got);
            read_or_take(rp, true, got);
            for (const auto &t : keyed_got) {
                if (t.has_sample) {
                    data++;
                    EXPECT_EQ(t.sample.value, t.sample.id * 10);
                    EXPECT_EQ(std::string(t.sample.text), "native" + std::to_string(t.sample.id));
                }
                // The state change shows on the instance's last sample (with or without data).
                const int id = t.info.instance_handle.keyHash.value[3];
                if (id == 1 && t.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) disposed1 = true;
                if (id == 2 && t.info.instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) unregistered2 = true;
            }
            for (auto &g : got) {
                if (g.has_sample && strcmp(g.sample.text, "END") == 0) end = true;
                ps.push_back(g);
            }
            return end && data >= 3 && disposed1 && unregistered2;
        },
        60000);
    ASSERT_TRUE(end);
    EXPECT_EQ(data, 3);
    EXPECT_TRUE(disposed1);
    EXPECT_TRUE(unregistered2);
    EXPECT_EQ(ps.size(), 4u); // plain1..3 and END
    EXPECT_TRUE(peer.wait_for("DONE"));
    EXPECT_EQ(peer.finish(), 0);
}

// A type's received-sample limit: a native writer's samples larger than it never reach the
// participant's reader (dropped on arrival, before they are copied, and acknowledged: the writer
// is not held up), smaller ones of the same type still do; a type that is not registered has no
// limit to set.
TEST_F(InteropTest, NativeSamplesLargerThanTheTypesLimitAreDroppedOnArrival)
{
    const std::string topic = testsupport::unique_topic_name("Limited");
    DDS_DomainParticipant *p = participant();
    // Plain samples of "src <size>" are <size> + 4 bytes serialized: 64 bytes are refused, 24 taken.
    ASSERT_EQ(DDS_DomainParticipant_set_type_max_received_sizeI(p, "VeskTest::Plain", 40), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_set_type_max_received_sizeI(p, "VeskTest::Missing", 40), DDS_RETCODE_BAD_PARAMETER);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    DDS_DataReader *r = reader(p, t);
    ASSERT_NE(r, nullptr);
    for (const char *size : {"60", "20"}) {
        // One after the other: the larger ones are acknowledged before the smaller ones are sent.
        Peer src("src " + std::to_string(domain) + " " + topic + " 3 " + size + " 60");
        EXPECT_TRUE(src.wait_for("DONE")) << size;
        EXPECT_EQ(src.finish(), 0);
    }
    std::vector<Taken> got;
    EXPECT_TRUE(wait_until([&] {
        read_or_take(r, true, got);
        return got.size() >= 3;
    }, 60000));
    ASSERT_EQ(got.size(), 3u);
    for (const Taken &g : got) {
        ASSERT_TRUE(g.has_sample);
        EXPECT_EQ(std::string(g.sample.text), std::string(8, 'x'));
    }
}

// A reader whose history is bounded in bytes, fed by a native writer over the wire and taking
// nothing until the bound is reached: it holds what the bound allows; a reliable writer then waits
// and every sample arrives, in order, once the reader takes; a best-effort writer's samples past
// the bound are dropped and counted in the reader's rejected status.
TEST_F(InteropTest, NativeWritersMeetAHistoryBoundedInBytes)
{
    constexpr int k_count = 100, k_room = 10, k_size = 60; // "src 60" samples are 64 bytes serialized
    const std::string bound = std::to_string(k_room * (k_size + 4) + (k_size + 4) / 2);
    DDS_DomainParticipant *p = participant();
    auto bounded_reader = [&](const std::string &topic, bool reliable) {
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
        return bytes_bounded_reader(p, t, bound, reliable);
    };
    // A native writer of k_count samples that writes once both sides have matched (a sample sent
    // before the reader knows its writer never reaches the history).
    auto writing = [&](const std::string &topic, DDS_DataReader *r, bool reliable, const testsupport::GoFile &go_file) {
        if (!reliable) setenv("VESK_NATIVE_BEST_EFFORT", "1", 1);
        setenv("VESK_NATIVE_NO_PROBES", "1", 1);
        auto src = std::make_unique<Peer>("src " + std::to_string(domain) + " " + topic + " " +
                                          std::to_string(k_count) + " " + std::to_string(k_size) + " 60 " +
                                          go_file.path());
        unsetenv("VESK_NATIVE_BEST_EFFORT");
        unsetenv("VESK_NATIVE_NO_PROBES");
        EXPECT_TRUE(src->wait_for("MATCHED"));
        EXPECT_TRUE(matched(r, 1));
        go_file.create();
        return src;
    };
    // The samples with data (a writer's end can add one without).
    auto valid = [](std::vector<Taken> v) {
        v.erase(std::remove_if(v.begin(), v.end(), [](const Taken &x) { return !x.has_sample; }), v.end());
        return v;
    };

    {
        SCOPED_TRACE("reliable");
        const std::string topic = testsupport::unique_topic_name("Bytes");
        DDS_DataReader *r = bounded_reader(topic, true);
        ASSERT_NE(r, nullptr);
        const testsupport::GoFile go_file;
        auto src = writing(topic, r, true, go_file);
        EXPECT_EQ(valid(held_at(r, k_room)).size(), (size_t)k_room);
        std::vector<Taken> got;
        EXPECT_TRUE(wait_until([&] {
            read_or_take(r, true, got);
            return valid(got).size() >= (size_t)k_count;
        }));
        EXPECT_TRUE(src->wait_for("DONE"));
        EXPECT_EQ(src->finish(), 0);
        got = valid(got);
        ASSERT_EQ(got.size(), (size_t)k_count);
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].sample.value, (int)i);
    }
    {
        // Best-effort samples can also be lost on the way: writers come again until the history
        // has filled up and refused more.
        SCOPED_TRACE("best effort");
        const std::string topic = testsupport::unique_topic_name("Bytes");
        DDS_DataReader *r = bounded_reader(topic, false);
        ASSERT_NE(r, nullptr);
        std::vector<Taken> held;
        DDS_SampleRejectedStatus rejected{};
        for (int round = 0; round < 5 && (held.size() < (size_t)k_room || rejected.total_count == 0); round++) {
            const testsupport::GoFile go_file;
            auto src = writing(topic, r, false, go_file);
            EXPECT_TRUE(src->wait_for("DONE"));
            wait_until([&] {
                held.clear();
                read_or_take(r, false, held);
                held = valid(held);
                DDS_DataReader_get_sample_rejected_status(r, &rejected);
                return held.size() >= (size_t)k_room && rejected.total_count > 0;
            }, 5000);
            EXPECT_EQ(src->finish(), 0);
        }
        EXPECT_EQ(held.size(), (size_t)k_room);
        EXPECT_GT(rejected.total_count, 0);
        EXPECT_EQ(rejected.last_reason, DDS_REJECTED_BY_SAMPLES_LIMIT);
    }
}

TEST_F(InteropTest, NativeProgramWithoutIdlResolvesOurType)
{
    const std::string topic = testsupport::unique_topic_name("DY");
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(w, nullptr);
    Peer peer("dyn " + std::to_string(domain) + " " + topic + " 2 60");
    std::string resolved = peer.line();
    EXPECT_EQ(resolved, "RESOLVED VeskTest::Keyed keys=1");
    ASSERT_TRUE(peer.wait_for("READY"));
    ASSERT_TRUE(matched(w, 1));
    KeyedSample a = keyed(4, "four", 40), b = keyed(5, "five", 50);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &a, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &b, nullptr), DDS_RETCODE_OK);
    // The native side decodes with the descriptor it resolved and hands back the same bytes.
    std::vector<std::string> samples;
    for (std::string l = peer.line(); !l.empty() && l != "END" && l != "TIMEOUT"; l = peer.line()) {
        if (l.rfind("SAMPLE ", 0) == 0) samples.push_back(l.substr(7));
    }
    ASSERT_EQ(samples.size(), 2u);
    // XCDR1 little-endian: header, id 4, string "four", value 40.
    EXPECT_EQ(samples[0].substr(0, 16), "0001000004000000");
    EXPECT_NE(samples[0].find("666f757200"), std::string::npos);
    EXPECT_EQ(peer.finish(), 0);
}

// What a publication reader handed out of one writer: the order of its samples ('A' an
// announcement with a record of the topic, 'D' a disposal, 'U' no writers, '?' anything else).
struct Sightings {
    std::mutex mutex;
    std::string topic;
    std::map<std::string, std::string> of; // writer GUID in hex -> samples in order
};

std::string hex_of(const DDS_InstanceHandle_t &h)
{
    DDS_GUID_t g;
    DDS_GUID_from_instance_handle(&g, &h);
    char text[33];
    for (int i = 0; i < 16; i++) snprintf(text + 2 * i, 3, "%02x", g.value[i]);
    return text;
}

void take_publications(Sightings *s, DDS_DataReader *r)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
        return;
    }
    std::lock_guard<std::mutex> g(s->mutex);
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        const DDS_SampleInfo &info = *DDS_SampleInfoSeq_get_reference(&infos, i);
        const auto *d = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
        char what = '?';
        if (info.valid_data && d != nullptr && info.instance_state == DDS_ALIVE_INSTANCE_STATE) {
            what = d->topic_name != nullptr && s->topic == d->topic_name ? 'A' : '-';
        } else if (!info.valid_data && info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE) {
            what = 'D';
        } else if (!info.valid_data && info.instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE) {
            what = 'U';
        }
        s->of[hex_of(info.instance_handle)] += what;
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
}

void on_publications(void *data, DDS_DataReader *r) { take_publications(static_cast<Sightings *>(data), r); }

// Writers of a native program that live a moment (each deleted as soon as made): a publication
// reader hands out each one's announcement, then its disposal. Their type is not known when they
// come (the look-up asks writers that are gone), and Cyclone's reader holds one sample per
// writer, which a writer that came and went before a take fills with its announcement and the
// state of its leaving. Taken from the reader's listener (as the services' discovery does) and by
// polling.
TEST_F(InteropTest, ShortLivedNativeWritersAreHandedOutComingThenGoing)
{
    constexpr int kWriters = 100;
    for (const bool listener : {true, false}) {
        SCOPED_TRACE(listener ? "listener" : "polling");
        Sightings seen;
        seen.topic = testsupport::unique_topic_name("Churn");
        DDS_DomainParticipant *p = participant(); // a new one: no type resolved yet
        ASSERT_NE(p, nullptr);
        DDS_DataReader *r =
            DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p), DDS_PUBLICATION_TOPIC_NAME);
        ASSERT_NE(r, nullptr);
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = &seen;
        l.on_data_available = on_publications;
        if (listener) {
            ASSERT_EQ(DDS_DataReader_set_listener(r, &l, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
        }
        auto poll = [&] {
            if (!listener) take_publications(&seen, r);
        };
        auto samples_of = [&](const std::string &key) {
            std::lock_guard<std::mutex> g(seen.mutex);
            auto it = seen.of.find(key);
            return it == seen.of.end() ? std::string() : it->second;
        };
        testsupport::GoFile go;
        Peer peer("churn " + std::to_string(domain) + " " + seen.topic + " " + std::to_string(kWriters) + " 5 120 " +
                  go.path());
        const std::string ready = peer.line();
        ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
        const std::string anchor = ready.substr(6);
        // The writers come once the program's anchor has been discovered.
        ASSERT_TRUE(wait_until([&] {
            poll();
            return !samples_of(anchor).empty();
        }));
        go.create();
        std::vector<std::string> writers;
        for (std::string line = peer.line(); !line.empty() && line != "DONE"; line = peer.line()) {
            if (line.rfind("WRITER ", 0) == 0) writers.push_back(line.substr(7));
        }
        ASSERT_EQ(writers.size(), (size_t)kWriters);
        auto all_gone = [&] {
            for (const std::string &w : writers) {
                const std::string got = samples_of(w);
                if (got.find_first_of("DU") == std::string::npos) return false;
            }
            return true;
        };
        wait_until([&] {
            poll();
            return all_gone();
        });
        int wrong = 0;
        std::string first_wrong;
        for (const std::string &w : writers) {
            const std::string got = samples_of(w);
            if (got != "AD") {
                if (wrong++ == 0) first_wrong = w + ": \"" + got + "\"";
            }
        }
        EXPECT_EQ(wrong, 0) << "of " << kWriters << " writers not handed out as an announcement then a disposal; "
                            << "the first: " << first_wrong;
        if (listener) {
            EXPECT_EQ(DDS_DataReader_set_listener(r, nullptr, 0), DDS_RETCODE_OK);
        }
        EXPECT_EQ(peer.finish(), 0);
    }
}

// Handlers of an asynchronous wait-set that write through a batching writer and end each burst
// with DDS_DataWriter_flush_at_burst_endI: the thread sends what waits when it runs out of work,
// and a thread kept busy by another condition does not hold the samples either. A native reader
// in another process sees every sample, in order.
struct BurstWriter {
    DDS_GuardCondition *gc = nullptr;
    DDS_DataWriter *w = nullptr;
    std::atomic<int> next{1};
    std::atomic<int> last{0};   // the handler re-triggers itself until it wrote this one
    std::atomic<bool> busy{false};
    std::atomic<const char *> text{""}; // set by the test while the handler may run
    std::atomic<int> failed_writes{0};
    std::atomic<int> last_failure{0};
};

void burst_handler(void *data, DDS_Condition *)
{
    auto *b = static_cast<BurstWriter *>(data);
    DDS_GuardCondition_set_trigger_value(b->gc, DDS_BOOLEAN_FALSE);
    const int n = b->next++;
    KeyedSample s = keyed(0, b->text, n);
    const DDS_ReturnCode_t rc = DDS_DataWriter_write_untypedI(b->w, &s, nullptr);
    if (rc != DDS_RETCODE_OK) { // a sample not written never arrives
        b->failed_writes++;
        b->last_failure = (int)rc;
    }
    DDS_DataWriter_flush_at_burst_endI(b->w);
    if (n < b->last) DDS_GuardCondition_set_trigger_value(b->gc, DDS_BOOLEAN_TRUE);
}

void busy_handler(void *data, DDS_Condition *)
{
    auto *b = static_cast<BurstWriter *>(data);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    b->next++;
    DDS_GuardCondition_set_trigger_value(b->gc, b->busy ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE);
}

TEST_F(InteropTest, BatchingWriterOfWaitSetHandlersSendsEachBurst)
{
    // Write batching allowed in this test's domain; heartbeats rare, so that a sample left in a
    // packet is not repaired by a retransmission either.
    std::string batching = DDS_DomainParticipantFactory_get_default_dds_configI();
    batching.insert(batching.rfind("</Domain>"),
                    "<Internal><WriteBatch>true</WriteBatch><HeartbeatInterval>60 s</HeartbeatInterval></Internal>");
    ASSERT_EQ(DDS_DomainParticipantFactory_set_dds_configI(factory, batching.c_str()), DDS_RETCODE_OK);
    const std::string kt = testsupport::unique_topic_name("BK"), pt = testsupport::unique_topic_name("BP");
    DDS_DomainParticipant *p = participant();
    DDS_DomainParticipantFactory_set_dds_configI(factory, nullptr);
    DDS_Topic *tk = DDS_DomainParticipant_create_topic(p, kt.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tp = DDS_DomainParticipant_create_topic(p, pt.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    DDS_DataWriterQos q = reliable_writer_qos(p);
    DDS_PropertyQosPolicyHelper_add_property(&q.property, DDS_DATA_WRITER_WRITE_BATCHING_PROPERTY, "true", DDS_BOOLEAN_FALSE);
    // With heartbeats rare, a write waits for the reader's acknowledgements once the history holds
    // enough unacknowledged samples: it waits as long as that takes (the default 100 ms gives up
    // on a slow machine, and the sample is never sent).
    q.reliability.max_blocking_time = DDS_Duration_t{60, 0};
    DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(p);
    DDS_DataWriter *wk = DDS_Publisher_create_datawriter(pub, tk, &q, nullptr, 0);
    DDS_DataWriter *wp = DDS_Publisher_create_datawriter(pub, tp, &q, nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_TRUE(wk && wp);
    Peer peer("sub " + std::to_string(domain) + " " + kt + " " + pt + " 60");
    ASSERT_TRUE(peer.wait_for("READY"));
    ASSERT_TRUE(matched(wk, 1));
    ASSERT_TRUE(matched(wp, 1));
    ASSERT_TRUE(peer.wait_for("MATCHED"));

    DDS_AsyncWaitSetProperty_t prop = DDS_ASYNC_WAITSET_PROPERTY_DEFAULT;
    prop.thread_pool_size = 1;
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_newI(nullptr, &prop, nullptr, DDS_THREAD_FACTORY_USE_DEFAULT, nullptr, nullptr);
    ASSERT_NE(ws, nullptr);
    BurstWriter writes, other;
    writes.gc = DDS_GuardCondition_new();
    writes.w = wp;
    writes.text = "alone";
    other.gc = DDS_GuardCondition_new();
    const DDS_ConditionHandler hw = {&writes, burst_handler}, ho = {&other, busy_handler};
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(writes.gc), &hw), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(other.gc), &ho), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(writes.gc)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(other.gc)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);

    // One sample, then the thread has nothing to do: it is sent without any further write.
    writes.last = 1;
    DDS_GuardCondition_set_trigger_value(writes.gc, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(peer.line(), "PLAIN alone 1");

    // One sample while another condition keeps the thread busy until the sample arrived.
    other.busy = true;
    DDS_GuardCondition_set_trigger_value(other.gc, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_until([&] { return other.next.load() > 3; }));
    writes.text = "busy";
    writes.last = 2;
    DDS_GuardCondition_set_trigger_value(writes.gc, DDS_BOOLEAN_TRUE);
    EXPECT_EQ(peer.line(), "PLAIN busy 2");
    EXPECT_TRUE(other.busy.load());
    other.busy = false;

    // A long run of one-sample bursts: every sample, in order, and the last one without a further
    // write.
    writes.text = "run";
    writes.last = 1002;
    DDS_GuardCondition_set_trigger_value(writes.gc, DDS_BOOLEAN_TRUE);
    int expected = 3, wrong = 0;
    std::string first_wrong; // the first line that was not the one expected, and what was
    for (std::string l = peer.line(); !l.empty() && l != "TIMEOUT"; l = peer.line()) {
        if (l != "PLAIN run " + std::to_string(expected) && wrong++ == 0) {
            first_wrong = "\"" + l + "\" instead of sample " + std::to_string(expected);
        }
        if (++expected > 1002) break;
    }
    EXPECT_EQ(expected, 1003);
    EXPECT_EQ(wrong, 0) << first_wrong;

    // A dense stream raised from another thread, each trigger as soon as the sample before it was
    // written (the thread keeps the batch open across dispatches), then silence: every sample
    // arrives, the last ones without a further write.
    writes.text = "stream";
    writes.last = 0;
    std::thread raiser([&] {
        for (int n = 1003; n <= 2002; n++) {
            DDS_GuardCondition_set_trigger_value(writes.gc, DDS_BOOLEAN_TRUE);
            while (writes.next.load() <= n) std::this_thread::yield();
        }
    });
    for (std::string l = peer.line(); !l.empty() && l != "TIMEOUT"; l = peer.line()) {
        if (l != "PLAIN stream " + std::to_string(expected) && wrong++ == 0) {
            first_wrong = "\"" + l + "\" instead of sample " + std::to_string(expected);
        }
        if (++expected > 2002) break;
    }
    raiser.join();
    EXPECT_EQ(expected, 2003);
    EXPECT_EQ(wrong, 0) << first_wrong;
    EXPECT_EQ(writes.failed_writes.load(), 0) << "last failure " << writes.last_failure.load();

    ASSERT_EQ(DDS_AsyncWaitSet_stop(ws), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    DDS_GuardCondition_delete(writes.gc);
    DDS_GuardCondition_delete(other.gc);
    KeyedSample end = keyed(0, "END", 0);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(wp, &end, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_flushI(wp), DDS_RETCODE_OK);
    EXPECT_TRUE(peer.wait_for("END"));
    EXPECT_EQ(peer.finish(), 0);
}

} // namespace
