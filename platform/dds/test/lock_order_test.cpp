// Listeners that call into the layer while other threads change entities: a data, matched or
// discovery listener takes the layer's entity lock (or an application's DDS_Entity_lock), so no
// thread may wait for that listener, or for a lock Cyclone holds while it runs, while it holds
// the lock. A deadlock here ends the test binary through a watchdog with a message, instead of
// leaving ctest to its time-out. Also: listeners replaced while their callbacks run, and attach
// and detach of one condition on an asynchronous wait-set from two threads.
// (The lingering listeners sleep only to let the other thread get ahead: a shorter sleep makes a
// fault less likely to show, never a sound run fail.)
#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "testsupport/watchdog.hpp"
#include "vesk/dds/async_waitset.h"

using namespace vesktest;

namespace {

using testsupport::Watchdog;

// Reads a reader's QoS: a call that takes the entity lock.
void read_qos(DDS_DataReader *r)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    EXPECT_EQ(DDS_DataReader_get_qos(r, &q), DDS_RETCODE_OK);
    DDS_DataReaderQos_finalize(&q);
}

// Raises a writer's ownership strength: a QoS change applied to the writer in place.
void raise_ownership_strength(DDS_DataWriter *w)
{
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_DataWriter_get_qos(w, &q), DDS_RETCODE_OK);
    q.ownership_strength.value++;
    EXPECT_EQ(DDS_DataWriter_set_qos(w, &q), DDS_RETCODE_OK);
    DDS_DataWriterQos_finalize(&q);
}

// A data-available listener that, on its first call, tells the test it runs and then lingers a
// moment (while its write is still in progress) before it calls an API taking the entity lock.
struct Lingering {
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
};

void lingering_on_data_available(void *d, DDS_DataReader *r)
{
    auto *s = static_cast<Lingering *>(d);
    if (!s->armed.exchange(false)) return;
    s->entered = true;
    // The other thread starts its change now; give it the time to take the entity lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    read_qos(r);
    s->returned = true;
}

class LockOrderTest : public DdsTest {
protected:
    // Deletes a reader whose listener uses the test's state before that state goes (the
    // deletion waits for listener calls in progress).
    static void delete_reader(DDS_DataReader *r)
    {
        EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r), r), DDS_RETCODE_OK);
    }

    // Puts the publisher or subscriber in partitions "" and "Other": its writers or readers are
    // made anew.
    template <typename Group, typename Qos, typename Finalize>
    static void add_partition(Group *g, Qos q, DDS_ReturnCode_t (*get)(Group *, Qos *),
                              DDS_ReturnCode_t (*set)(Group *, const Qos *), Finalize finalize)
    {
        const char *names[] = {"", "Other"};
        ASSERT_EQ(get(g, &q), DDS_RETCODE_OK);
        DDS_StringSeq_from_array(&q.partition.name, const_cast<char **>(names), 2);
        EXPECT_EQ(set(g, &q), DDS_RETCODE_OK);
        finalize(&q);
    }
    static void add_partition(DDS_Publisher *pub)
    {
        add_partition(pub, DDS_PublisherQos DDS_PublisherQos_INITIALIZER, DDS_Publisher_get_qos, DDS_Publisher_set_qos,
                      DDS_PublisherQos_finalize);
    }
    static void add_partition(DDS_Subscriber *sub)
    {
        add_partition(sub, DDS_SubscriberQos DDS_SubscriberQos_INITIALIZER, DDS_Subscriber_get_qos,
                      DDS_Subscriber_set_qos, DDS_SubscriberQos_finalize);
    }

    // A reader of `t` whose data-available listener is `on_data` with `data`.
    DDS_DataReader *listening_reader(DDS_DomainParticipant *p, DDS_Topic *t, void *data,
                                     void (*on_data)(void *, DDS_DataReader *))
    {
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = data;
        l.on_data_available = on_data;
        return reader(p, t, nullptr, &l, DDS_DATA_AVAILABLE_STATUS);
    }

    // A disabled subscriber of `p` that enables what it creates: made while the participant does
    // not enable what it creates.
    DDS_Subscriber *disabled_subscriber(DDS_DomainParticipant *p)
    {
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        if (DDS_DomainParticipant_get_qos(p, &pq) != DDS_RETCODE_OK) return nullptr;
        pq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
        DDS_Subscriber *sub = nullptr;
        if (DDS_DomainParticipant_set_qos(p, &pq) == DDS_RETCODE_OK) {
            sub = DDS_DomainParticipant_create_subscriber(p, nullptr, nullptr, 0);
            pq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_TRUE;
            if (DDS_DomainParticipant_set_qos(p, &pq) != DDS_RETCODE_OK) sub = nullptr;
        }
        DDS_DomainParticipantQos_finalize(&pq);
        return sub;
    }

    DDS_Topic *topic(DDS_DomainParticipant *p, const std::string &name, const char *type)
    {
        return DDS_DomainParticipant_create_topic(p, name.c_str(), type, nullptr, nullptr, 0);
    }

    // Arms the lingering listener, lets `write` bring it a sample, runs `change` on this thread
    // once the listener has started, and expects both to finish.
    static void change_during_listener(Lingering &st, const std::string &what, const std::function<void()> &write,
                                       const std::function<void()> &change)
    {
        Watchdog dog(what.c_str(), std::chrono::seconds(60));
        st.armed = true;
        st.entered = false;
        st.returned = false;
        std::thread writing(write);
        EXPECT_TRUE(wait_until([&st] { return st.entered.load(); })) << what;
        change();
        writing.join();
        EXPECT_TRUE(wait_until([&st] { return st.returned.load(); })) << what;
    }
};

// A local write's listener takes the entity lock while another thread, holding that lock,
// creates, deletes or changes entities that Cyclone has to match with the listener's reader or
// the writing writer.
TEST_F(LockOrderTest, ListenerOfALocalWriteAndEntityChangesOnTheTopic)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LO"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = writer(p, t, pub);
    ASSERT_NE(w, nullptr);
    Lingering st;
    DDS_DataReader *r = listening_reader(p, t, &st, lingering_on_data_available);
    ASSERT_NE(r, nullptr);

    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"create and delete a writer on the topic",
         [&] {
             DDS_DataWriter *w2 = writer(p, t, pub);
             ASSERT_NE(w2, nullptr);
             EXPECT_EQ(DDS_Publisher_delete_datawriter(pub, w2), DDS_RETCODE_OK);
         }},
        {"create and delete a reader on the topic",
         [&] {
             DDS_DataReader *r2 = reader(p, t);
             ASSERT_NE(r2, nullptr);
             EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r2), r2), DDS_RETCODE_OK);
         }},
        {"change the writer's QoS", [&] { raise_ownership_strength(w); }},
        // The writer is made anew and waits for its write in progress (last: it re-matches).
        {"change the writer's publisher's partitions",
         [&] { add_partition(pub); }},
    };
    int id = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(matched(w, 1)) << c.what;
        ASSERT_TRUE(matched(r, 1)) << c.what;
        id++;
        change_during_listener(
            st, c.what,
            [&, id] {
                KeyedSample s = keyed(id, "x", id);
                EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
            },
            c.change);
    }
    delete_reader(r);
}

// A partition change waits for a write in progress (whose listener is held here) without the
// entity lock; another writer of the publisher deleted meanwhile is freed once the change lets
// it go, not while the change still holds it.
TEST_F(LockOrderTest, WriterDeletedWhileAPartitionChangeWaitsForAWrite)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOD"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = writer(p, t, pub);
    DDS_DataWriter *other = writer(p, t, pub);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(other, nullptr);
    struct Held {
        std::atomic<bool> entered{false};
        std::atomic<bool> go{false};
    } held;
    DDS_DataReader *r = listening_reader(p, t, &held, [](void *d, DDS_DataReader *) {
        auto *h = static_cast<Held *>(d);
        if (h->entered.exchange(true)) return;
        EXPECT_TRUE(wait_until([h] { return h->go.load(); }));
    });
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(r, 2));

    Watchdog dog("partition change beside a writer deletion", std::chrono::seconds(60));
    std::thread writing([&] {
        KeyedSample s = keyed(1, "x", 1);
        EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    });
    ASSERT_TRUE(wait_until([&] { return held.entered.load(); }));
    std::thread changing([pub] { add_partition(pub); });
    // The change shows in the QoS once the changing thread has let the entity lock go to wait
    // for the write (it cannot finish before the write does).
    EXPECT_TRUE(wait_until([&] {
        DDS_PublisherQos q = DDS_PublisherQos_INITIALIZER;
        DDS_Publisher_get_qos(pub, &q);
        const bool changed = q.partition.name._length == 2;
        DDS_PublisherQos_finalize(&q);
        return changed;
    }));
    EXPECT_EQ(DDS_Publisher_delete_datawriter(pub, other), DDS_RETCODE_OK);
    held.go = true;
    writing.join();
    changing.join();
    ASSERT_TRUE(matched(w, 1));
    KeyedSample s = keyed(2, "y", 2);
    EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    delete_reader(r);
}

// A reader deleted on one thread while its data listener, on the writing thread, still holds a
// loan: the deletion waits for the listener to end, and the loan is back by then.
TEST_F(LockOrderTest, ReaderDeletedWhileItsListenerHoldsALoan)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOL"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(w, nullptr);
    struct Loaning {
        std::atomic<bool> taken{false};
        std::atomic<bool> returned{false};
    } st;
    DDS_DataReader *r = listening_reader(p, t, &st, [](void *d, DDS_DataReader *r) {
        auto *s = static_cast<Loaning *>(d);
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        s->taken = true;
        // The deleting thread goes on now; the loan is returned a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(DDS_DataReader_return_loan_untypedI(r, samples, &infos), DDS_RETCODE_OK);
        s->returned = true;
    });
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(r, 1));

    Watchdog dog("reader deletion beside its listener", std::chrono::seconds(60));
    std::thread writing([&] {
        KeyedSample s = keyed(1, "x", 1);
        EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    });
    ASSERT_TRUE(wait_until([&] { return st.taken.load(); }));
    EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r), r), DDS_RETCODE_OK);
    EXPECT_TRUE(st.returned.load());
    writing.join();
}

// The same for samples of a writer in another process, whose listener runs on Cyclone's receive
// thread while Cyclone holds that writer's delivery lock: a writer, then a reader (which Cyclone
// connects to the remote writer under that lock, and disconnects from it when deleted) created
// and deleted on the topic meanwhile; readers created disabled that are enabled meanwhile, by
// themselves, with their subscriber or with their participant; and a reader made anew by its
// subscriber's partition change.
TEST_F(LockOrderTest, ListenerOfARemoteSampleAndEndpointsCreatedOnTheTopic)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    const std::string name = testsupport::unique_topic_name("LOR");
    DDS_Topic *t = topic(p, name, "VeskTest::Plain");
    ASSERT_NE(t, nullptr);
    Lingering st;
    DDS_DataReader *r = listening_reader(p, t, &st, lingering_on_data_available);
    ASSERT_NE(r, nullptr);
    // The peer writes a probe every 10 ms until the go file exists, then nothing more.
    testsupport::GoFile go;
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::ChildProcess peer(std::string(VESKC_NATIVE_PEER) + " src " + std::to_string(domain) + " " + name +
                                   " 0 16 60 " + go.path());
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(matched(r, 1));
    // Made before the listener runs: a disabled subscriber (autoenable on) with a disabled reader,
    // created while the participant does not enable what it creates; a disabled participant with
    // a subscriber and a reader; a subscriber with a reader matched with the peer.
    DDS_Subscriber *disabled_sub = disabled_subscriber(p);
    ASSERT_NE(disabled_sub, nullptr);
    DDS_DataReader *in_disabled_sub = reader(p, t, disabled_sub);
    ASSERT_NE(in_disabled_sub, nullptr);
    DDS_DomainParticipant *disabled_p = participant(nullptr, true);
    ASSERT_NE(disabled_p, nullptr);
    DDS_Topic *t2 = topic(disabled_p, name, "VeskTest::Plain");
    ASSERT_NE(t2, nullptr);
    DDS_DataReader *in_disabled_p = reader(disabled_p, t2, DDS_DomainParticipant_create_subscriber(disabled_p, nullptr, nullptr, 0));
    ASSERT_NE(in_disabled_p, nullptr);
    DDS_Subscriber *moved_sub = DDS_DomainParticipant_create_subscriber(p, nullptr, nullptr, 0);
    ASSERT_NE(moved_sub, nullptr);
    DDS_DataReader *in_moved_sub = reader(p, t, moved_sub);
    ASSERT_NE(in_moved_sub, nullptr);
    ASSERT_TRUE(matched(in_moved_sub, 1));
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"create and delete a writer beside a remote sample's listener",
         [&] {
             DDS_DataWriter *w = writer(p, t);
             ASSERT_NE(w, nullptr);
             EXPECT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(w), w), DDS_RETCODE_OK);
         }},
        {"create and delete a reader beside a remote sample's listener",
         [&] {
             DDS_DataReader *r2 = reader(p, t);
             ASSERT_NE(r2, nullptr);
             EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r2), r2), DDS_RETCODE_OK);
         }},
        {"enable a reader beside a remote sample's listener",
         [&] {
             DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
             ASSERT_EQ(DDS_DomainParticipant_get_default_subscriber_qos(p, &sq), DDS_RETCODE_OK);
             sq.entity_factory.autoenable_created_entities = DDS_BOOLEAN_FALSE;
             DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
             DDS_SubscriberQos_finalize(&sq);
             ASSERT_NE(sub, nullptr);
             DDS_DataReader *r3 = reader(p, t, sub);
             ASSERT_NE(r3, nullptr);
             EXPECT_EQ(DDS_Entity_enable(DDS_DataReader_as_entity(r3)), DDS_RETCODE_OK);
             EXPECT_EQ(DDS_Subscriber_delete_datareader(sub, r3), DDS_RETCODE_OK);
             EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, sub), DDS_RETCODE_OK);
         }},
        {"enable a subscriber holding a disabled reader beside a remote sample's listener",
         [&] {
             EXPECT_EQ(DDS_Entity_enable(DDS_Subscriber_as_entity(disabled_sub)), DDS_RETCODE_OK);
             EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DataReader_as_entity(in_disabled_sub)));
         }},
        {"enable a participant holding one beside a remote sample's listener",
         [&] {
             EXPECT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(disabled_p)), DDS_RETCODE_OK);
             EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DataReader_as_entity(in_disabled_p)));
         }},
        {"change the partition of a subscriber with a reader on the topic beside a remote sample's listener",
         [&] {
             add_partition(moved_sub);
             EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DataReader_as_entity(in_moved_sub)));
         }},
        // Cyclone makes the reader holding its subscriber's lock, and waits for the remote
        // writer's delivery lock meanwhile; the listener calls land on that subscriber meanwhile.
        {"set the listeners of a subscriber making a reader beside a remote sample's listener",
         [&] {
             DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, nullptr, nullptr, 0);
             ASSERT_NE(sub, nullptr);
             DDS_DataReader *made = nullptr;
             std::thread making([&] { made = reader(p, t, sub); });
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             DDS_SubscriberListener sl{};
             EXPECT_EQ(DDS_Subscriber_set_listener(sub, &sl, DDS_DATA_ON_READERS_STATUS), DDS_RETCODE_OK);
             DDS_DomainParticipantListener pl{};
             EXPECT_EQ(DDS_DomainParticipant_set_listener(p, &pl, 0), DDS_RETCODE_OK);
             making.join();
             ASSERT_NE(made, nullptr);
             EXPECT_EQ(DDS_Subscriber_delete_datareader(sub, made), DDS_RETCODE_OK);
             EXPECT_EQ(DDS_DomainParticipant_delete_subscriber(p, sub), DDS_RETCODE_OK);
         }},
    };
    for (const auto &c : cases) change_during_listener(st, c.what, [] {}, c.change);
    // The readers made with their subscriber or participant, or made anew, are matched with the peer.
    for (DDS_DataReader *x : {in_disabled_sub, in_disabled_p, in_moved_sub}) EXPECT_TRUE(matched(x, 1));
    go.create();
    std::string line;
    while ((line = peer.line()) != "DONE" && !line.empty()) {
    }
    EXPECT_EQ(line, "DONE");
    delete_reader(r);
}

// A subscriber enables its readers, or makes them anew for a partition change, letting the entity
// lock go while Cyclone makes each one; meanwhile another thread deletes some of its readers and
// creates new ones. No reader deleted meanwhile is touched, and every reader left is enabled.
TEST_F(LockOrderTest, ReadersDeletedAndCreatedWhileTheirSubscriberEnablesThem)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOS"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    // A disabled subscriber (autoenable on) with disabled readers.
    DDS_Subscriber *sub = disabled_subscriber(p);
    ASSERT_NE(sub, nullptr);
    std::vector<DDS_DataReader *> readers;
    for (int i = 0; i < 32; i++) {
        readers.push_back(reader(p, t, sub));
        ASSERT_NE(readers.back(), nullptr);
    }

    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"enable the subscriber",
         [&] { EXPECT_EQ(DDS_Entity_enable(DDS_Subscriber_as_entity(sub)), DDS_RETCODE_OK); }},
        {"change the subscriber's partitions",
         [&] {
             add_partition(sub);
         }},
    };
    for (const auto &c : cases) {
        Watchdog dog(c.what, std::chrono::seconds(60));
        std::atomic<bool> started{false};
        std::vector<DDS_DataReader *> created;
        std::thread other([&] {
            started = true;
            for (size_t i = 0; i < readers.size(); i += 2) {
                EXPECT_EQ(DDS_Subscriber_delete_datareader(sub, readers[i]), DDS_RETCODE_OK) << c.what;
                DDS_DataReader *r = reader(p, t, sub);
                EXPECT_NE(r, nullptr) << c.what;
                if (r != nullptr) created.push_back(r);
            }
        });
        while (!started.load()) std::this_thread::yield();
        c.change();
        other.join();
        std::vector<DDS_DataReader *> left;
        for (size_t i = 1; i < readers.size(); i += 2) left.push_back(readers[i]);
        left.insert(left.end(), created.begin(), created.end());
        for (DDS_DataReader *r : left) EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DataReader_as_entity(r))) << c.what;
        readers = left;
    }
}

// One thread attaches guard conditions to an asynchronous wait-set while another detaches each
// of them as soon as its attach has begun: whatever the interleaving, the wait-set holds a
// condition only while the condition knows it, so deleting the conditions takes them all off
// the wait-set (no entry is left pointing at a freed condition).
TEST(AsyncWaitSetRace, AttachAndDetachOfOneConditionOnTwoThreadsStayConsistent)
{
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(nullptr);
    ASSERT_NE(ws, nullptr);
    constexpr int k_conditions = 5000;
    std::vector<DDS_GuardCondition *> gcs;
    for (int i = 0; i < k_conditions; i++) {
        gcs.push_back(DDS_GuardCondition_new());
        ASSERT_NE(gcs.back(), nullptr);
    }
    std::atomic<int> started{0};
    std::thread attaching([&] {
        for (int i = 0; i < k_conditions; i++) {
            started = i + 1;
            (void)DDS_AsyncWaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(gcs[(size_t)i]));
        }
    });
    // Detaches condition i until a detach succeeds, or once one fails after the attach began
    // (it may have fallen amid the attach).
    for (int i = 0; i < k_conditions; i++) {
        for (;;) {
            const bool attach_began = started.load() > i;
            if (DDS_AsyncWaitSet_detach_condition(ws, DDS_GuardCondition_as_condition(gcs[(size_t)i])) ==
                    DDS_RETCODE_OK ||
                attach_began) {
                break;
            }
        }
    }
    attaching.join();
    for (auto *gc : gcs) ASSERT_EQ(DDS_GuardCondition_delete(gc), DDS_RETCODE_OK);
    DDS_ConditionSeq left;
    DDS_ConditionSeq_initialize(&left);
    ASSERT_EQ(DDS_AsyncWaitSet_get_conditions(ws, &left), DDS_RETCODE_OK);
    const DDS_Long stale = DDS_ConditionSeq_get_length(&left);
    EXPECT_EQ(stale, 0) << "the wait-set kept deleted conditions";
    DDS_ConditionSeq_finalize(&left);
    if (stale == 0) { // a stale entry would be detached, freed memory and all, by the delete
        EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    }
}

// A participant's discovery readers whose data listener takes the participant's entity lock, as a
// routing engine's discovery does, while another thread holds that lock and calls into the layer
// (a QoS read). Entities made or changed in the same process and domain announce themselves to
// those readers on the thread that makes or changes them: the listener must not run there while
// that thread holds the layer's tree lock, which the lock holder waits for.
struct Announced {
    DDS_DomainParticipant *watcher = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> holder_in{false};
    std::atomic<bool> returned{false};
};

void on_announcement(void *d, DDS_DataReader *)
{
    auto *s = static_cast<Announced *>(d);
    if (!s->armed.exchange(false)) return;
    s->entered = true;
    // The other thread takes the entity lock now and calls into the layer.
    EXPECT_TRUE(wait_until([s] { return s->holder_in.load(); }));
    DDS_Entity *e = DDS_DomainParticipant_as_entity(s->watcher);
    EXPECT_EQ(DDS_Entity_lock(e), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Entity_unlock(e), DDS_RETCODE_OK);
    s->returned = true;
}

TEST_F(LockOrderTest, AnnouncementListenerTakesTheEntityLockOfAThreadCallingTheLayer)
{
    DDS_DomainParticipant *watcher = participant("watcher");
    ASSERT_NE(watcher, nullptr);
    Announced st;
    st.watcher = watcher;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.as_listener.listener_data = &st;
    l.on_data_available = on_announcement;
    DDS_Subscriber *bs = DDS_DomainParticipant_get_builtin_subscriber(watcher);
    ASSERT_NE(bs, nullptr);
    std::vector<DDS_DataReader *> discovery;
    for (const char *name : {DDS_PARTICIPANT_TOPIC_NAME, DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TOPIC_NAME}) {
        DDS_DataReader *r = DDS_Subscriber_lookup_datareader(bs, name);
        ASSERT_NE(r, nullptr) << name;
        ASSERT_EQ(DDS_DataReader_set_listener(r, &l, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
        discovery.push_back(r);
    }
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOA"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    DDS_DataWriter *w = writer(p, t, pub);
    ASSERT_NE(w, nullptr);
    DDS_DataReader *r = reader(p, t);
    ASSERT_NE(r, nullptr);

    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"create a writer", [&] { ASSERT_NE(writer(p, t), nullptr); }},
        {"create a participant", [&] { ASSERT_NE(participant(), nullptr); }},
        {"change a writer's QoS", [&] { raise_ownership_strength(w); }},
        {"change a reader's QoS",
         [&] {
             DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
             ASSERT_EQ(DDS_DataReader_get_qos(r, &q), DDS_RETCODE_OK);
             const DDS_Octet bytes[] = {4, 5};
             ASSERT_EQ(DDS_QosPolicyHelper_set_octets(&q.user_data.value, bytes, 2), DDS_RETCODE_OK);
             EXPECT_EQ(DDS_DataReader_set_qos(r, &q), DDS_RETCODE_OK);
             DDS_DataReaderQos_finalize(&q);
         }},
        {"change a publisher's partitions", [&] { add_partition(pub); }},
        {"set a writer's user data",
         [&] {
             const DDS_Octet bytes[] = {1, 2, 3};
             EXPECT_EQ(DDS_Entity_set_user_dataI(DDS_DataWriter_as_entity(w), bytes, 3), DDS_RETCODE_OK);
         }},
        {"enable a disabled participant", [&] {
             DDS_DomainParticipant *disabled = participant(nullptr, true);
             ASSERT_NE(disabled, nullptr);
             EXPECT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(disabled)), DDS_RETCODE_OK);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Watchdog dog(c.what, std::chrono::seconds(60));
        st.entered = false;
        st.holder_in = false;
        st.returned = false;
        st.armed = true;
        std::thread holder([&] {
            if (!wait_until([&] { return st.entered.load(); }, 20000)) return;
            DDS_Entity *e = DDS_DomainParticipant_as_entity(watcher);
            EXPECT_EQ(DDS_Entity_lock(e), DDS_RETCODE_OK);
            st.holder_in = true;
            read_qos(discovery[0]);
            EXPECT_EQ(DDS_Entity_unlock(e), DDS_RETCODE_OK);
        });
        c.change();
        holder.join();
        EXPECT_TRUE(st.entered.load());
        EXPECT_TRUE(wait_until([&] { return st.returned.load(); }));
    }
    for (DDS_DataReader *r : discovery) EXPECT_EQ(DDS_DataReader_set_listener(r, nullptr, 0), DDS_RETCODE_OK);
}

// The same for the entities of another process, which Cyclone announces on its discovery thread
// while it holds the builtin topic's delivery lock: the listener takes the entity lock of a thread
// that, holding it, makes entities Cyclone announces through the same builtin topics (a
// participant, a writer, a reader) and looks up a new participant's builtin readers (Cyclone
// connects them to those topics), as a routing service's discovery does.
TEST_F(LockOrderTest, DiscoveryListenerOfAnotherProcessTakesTheEntityLockOfAThreadMakingEntities)
{
    DDS_DomainParticipant *watcher = participant("watcher");
    ASSERT_NE(watcher, nullptr);
    Announced st;
    st.watcher = watcher;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.as_listener.listener_data = &st;
    l.on_data_available = on_announcement;
    DDS_Subscriber *bs = DDS_DomainParticipant_get_builtin_subscriber(watcher);
    ASSERT_NE(bs, nullptr);
    std::vector<DDS_DataReader *> discovery;
    for (const char *name : {DDS_PARTICIPANT_TOPIC_NAME, DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TOPIC_NAME}) {
        DDS_DataReader *r = DDS_Subscriber_lookup_datareader(bs, name);
        ASSERT_NE(r, nullptr) << name;
        ASSERT_EQ(DDS_DataReader_set_listener(r, &l, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
        discovery.push_back(r);
    }
    const std::string name = testsupport::unique_topic_name("LOP");
    Watchdog dog("entities made under the entity lock beside a discovery listener", std::chrono::seconds(60));
    st.armed = true; // the first announcement from here on is the other process's
    std::thread holder([&] {
        if (!wait_until([&] { return st.entered.load(); })) return;
        DDS_Entity *e = DDS_DomainParticipant_as_entity(watcher);
        EXPECT_EQ(DDS_Entity_lock(e), DDS_RETCODE_OK);
        st.holder_in = true;
        DDS_DomainParticipant *p = participant();
        ASSERT_NE(p, nullptr);
        DDS_Topic *t = topic(p, name, "VeskTest::Keyed");
        ASSERT_NE(t, nullptr);
        EXPECT_NE(writer(p, t), nullptr);
        EXPECT_NE(reader(p, t), nullptr);
        DDS_Subscriber *pbs = DDS_DomainParticipant_get_builtin_subscriber(p);
        for (const char *builtin : {DDS_PARTICIPANT_TOPIC_NAME, DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TOPIC_NAME}) {
            EXPECT_NE(DDS_Subscriber_lookup_datareader(pbs, builtin), nullptr) << builtin;
        }
        EXPECT_EQ(DDS_Entity_unlock(e), DDS_RETCODE_OK);
    });
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    testsupport::ChildProcess peer(std::string(VESKC_NATIVE_PEER) + " hold " + std::to_string(domain) + " " + name + " 120");
    ASSERT_TRUE(peer.started());
    int pid = 0;
    const std::string ready = peer.line();
    EXPECT_EQ(sscanf(ready.c_str(), "READY %d", &pid), 1) << ready;
    holder.join();
    EXPECT_TRUE(st.entered.load());
    EXPECT_TRUE(wait_until([&] { return st.returned.load(); }));
    for (DDS_DataReader *r : discovery) EXPECT_EQ(DDS_DataReader_set_listener(r, nullptr, 0), DDS_RETCODE_OK);
    if (pid > 0) kill(pid, SIGKILL);
}

// Listeners set on a writer or above it, the writer's QoS or its publisher's partitions changed,
// or another writer made on the topic, while Cyclone calls the writer's matched listener on
// another thread (for a reader created there, which Cyclone makes without the tree lock) and the
// listener calls into the layer: Cyclone lets a listener change or a deletion wait for the
// entity's listener calls in progress.
void lingering_on_matched(void *d, DDS_DataWriter *w, const DDS_PublicationMatchedStatus *)
{
    auto *s = static_cast<Lingering *>(d);
    if (!s->armed.exchange(false)) return;
    s->entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    EXPECT_EQ(DDS_DataWriter_get_qos(w, &q), DDS_RETCODE_OK);
    DDS_DataWriterQos_finalize(&q);
    s->returned = true;
}

TEST_F(LockOrderTest, WriterChangedWhileItsMatchedListenerCallsTheLayer)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOM"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, nullptr, nullptr, 0);
    ASSERT_NE(pub, nullptr);
    Lingering st;
    DDS_DataWriterListener l = DDS_DataWriterListener_INITIALIZER;
    l.as_listener.listener_data = &st;
    l.on_publication_matched = lingering_on_matched;
    DDS_DataWriterQos q = reliable_writer_qos(p);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(pub, t, &q, &l, DDS_PUBLICATION_MATCHED_STATUS);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_NE(w, nullptr);
    const struct {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"set the writer's listener",
         [&] { EXPECT_EQ(DDS_DataWriter_set_listener(w, &l, DDS_PUBLICATION_MATCHED_STATUS), DDS_RETCODE_OK); }},
        {"set its publisher's listener",
         [&] {
             DDS_PublisherListener pl{};
             EXPECT_EQ(DDS_Publisher_set_listener(pub, &pl, 0), DDS_RETCODE_OK);
         }},
        {"set its participant's listener",
         [&] {
             DDS_DomainParticipantListener pl{};
             EXPECT_EQ(DDS_DomainParticipant_set_listener(p, &pl, 0), DDS_RETCODE_OK);
         }},
        {"change the writer's QoS", [&] { raise_ownership_strength(w); }},
        {"create and delete another writer on the topic",
         [&] {
             DDS_DataWriter *w2 = writer(p, t, pub);
             ASSERT_NE(w2, nullptr);
             EXPECT_EQ(DDS_Publisher_delete_datawriter(pub, w2), DDS_RETCODE_OK);
         }},
        // The writer is deleted in Cyclone and made anew (last: it re-matches).
        {"change its publisher's partitions", [&] { add_partition(pub); }},
    };
    for (const auto &c : cases) {
        change_during_listener(
            st, c.what,
            [&] {
                DDS_DataReader *r = reader(p, t);
                ASSERT_NE(r, nullptr);
                delete_reader(r);
            },
            c.change);
    }
}

// Listeners replaced over and over while their callbacks run on other threads: a writing thread
// calls the reader's data listener, a thread creating and deleting readers calls the writer's
// and the participant's matched listeners. Each call runs a function of one listener with that
// listener's own data, never one listener's function with the other's data.
struct Tagged {
    std::atomic<int> calls{0};
    std::atomic<int> wrong{0};
};
Tagged g_tag_a, g_tag_b;

template <Tagged *Self>
void tagged_call(void *d)
{
    Self->calls++;
    if (d != Self) Self->wrong++;
}

TEST_F(LockOrderTest, ListenersReplacedWhileTheirCallbacksRun)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_Topic *t = topic(p, testsupport::unique_topic_name("LOX"), "VeskTest::Keyed");
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = writer(p, t);
    DDS_DataReader *r = reader(p, t);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(r, nullptr);
    for (Tagged *g : {&g_tag_a, &g_tag_b}) {
        g->calls = 0;
        g->wrong = 0;
    }
    struct Set {
        DDS_DataReaderListener reader = DDS_DataReaderListener_INITIALIZER;
        DDS_DataWriterListener writer = DDS_DataWriterListener_INITIALIZER;
        DDS_DomainParticipantListener participant{};
    };
    Set sets[2];
    sets[0].reader.as_listener.listener_data = &g_tag_a;
    sets[0].reader.on_data_available = [](void *d, DDS_DataReader *) { tagged_call<&g_tag_a>(d); };
    sets[0].writer.as_listener.listener_data = &g_tag_a;
    sets[0].writer.on_publication_matched = [](void *d, DDS_DataWriter *, const DDS_PublicationMatchedStatus *) {
        tagged_call<&g_tag_a>(d);
    };
    sets[0].participant.as_subscriberlistener.as_datareaderlistener.as_listener.listener_data = &g_tag_a;
    sets[0].participant.as_subscriberlistener.as_datareaderlistener.on_subscription_matched =
        [](void *d, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *) { tagged_call<&g_tag_a>(d); };
    sets[1].reader.as_listener.listener_data = &g_tag_b;
    sets[1].reader.on_data_available = [](void *d, DDS_DataReader *) { tagged_call<&g_tag_b>(d); };
    sets[1].writer.as_listener.listener_data = &g_tag_b;
    sets[1].writer.on_publication_matched = [](void *d, DDS_DataWriter *, const DDS_PublicationMatchedStatus *) {
        tagged_call<&g_tag_b>(d);
    };
    sets[1].participant.as_subscriberlistener.as_datareaderlistener.as_listener.listener_data = &g_tag_b;
    sets[1].participant.as_subscriberlistener.as_datareaderlistener.on_subscription_matched =
        [](void *d, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *) { tagged_call<&g_tag_b>(d); };

    Watchdog dog("listeners replaced while their callbacks run", std::chrono::seconds(120));
    std::atomic<bool> stop{false};
    std::thread writing([&] {
        for (int i = 0; !stop.load(); i++) {
            KeyedSample s = keyed(i % 16, "x", i);
            EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
            if (i % 64 == 0) {
                std::vector<Taken> taken;
                read_or_take(r, true, taken);
            }
        }
    });
    std::thread matching([&] {
        while (!stop.load()) {
            DDS_DataReader *other = reader(p, t);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(other), other), DDS_RETCODE_OK);
        }
    });
    // Until each listener has been called a few times, and at least 200 replacements.
    for (int i = 0; i < 200 || g_tag_a.calls.load() < 20 || g_tag_b.calls.load() < 20; i++) {
        const Set &s = sets[i % 2];
        ASSERT_EQ(DDS_DataReader_set_listener(r, &s.reader, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DataWriter_set_listener(w, &s.writer, DDS_PUBLICATION_MATCHED_STATUS), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipant_set_listener(p, &s.participant, DDS_SUBSCRIPTION_MATCHED_STATUS),
                  DDS_RETCODE_OK);
        std::this_thread::yield();
    }
    stop = true;
    writing.join();
    matching.join();
    EXPECT_EQ(DDS_DataReader_set_listener(r, nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataWriter_set_listener(w, nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_set_listener(p, nullptr, 0), DDS_RETCODE_OK);
    EXPECT_EQ(g_tag_a.wrong.load(), 0);
    EXPECT_EQ(g_tag_b.wrong.load(), 0);
}

} // namespace
