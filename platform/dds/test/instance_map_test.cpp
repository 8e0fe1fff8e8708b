// Instances of keyed and keyless topics in one domain of one process. Cyclone keeps a single
// instance map per domain for every topic: the platform's samples of a keyless topic and of a
// keyed topic meet in it whenever their hashes share a bucket, and must never be taken for one
// another (a keyed sample filed under the keyless instance merges instances; removing the wrong
// entry when an instance goes away leaves a freed instance in the map and crashes a later
// lookup or take).
#include <algorithm>
#include <set>
#include <thread>

#include "fixture.hpp"

using namespace vesktest;

namespace {

class InstanceMapTest : public DdsTest {
protected:
    static DDS_DataReader *last_one_reader(DDS_DomainParticipant *p, DDS_Topic *t)
    {
        DDS_DataReaderQos q = reliable_reader_qos(p);
        q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
        q.history.depth = 1;
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    void drop_participant(DDS_DomainParticipant *p)
    {
        ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        participants.erase(std::find(participants.begin(), participants.end(), p));
    }
};

// Rounds of: a writer participant writes one keyless sample and many keyed ones (each key a new
// instance, key 0 with an all-zero key hash among them), disposes half the keys, unregisters the
// other half and goes away, while the reader takes everything. With a history of one sample per
// instance, every key must arrive as its own instance, and every instance must end not alive.
TEST_F(InstanceMapTest, KeyedAndKeylessInstancesStaySeparateThroughTheirLifecycle)
{
    constexpr int k_rounds = 10, k_keys = 256;
    const std::string kname = testsupport::unique_topic_name("IK"), pname = testsupport::unique_topic_name("IP");
    DDS_DomainParticipant *rp = participant("reader");
    ASSERT_NE(rp, nullptr);
    DDS_Topic *rk = DDS_DomainParticipant_create_topic(rp, kname.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *rpl = DDS_DomainParticipant_create_topic(rp, pname.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
    ASSERT_TRUE(rk != nullptr && rpl != nullptr);
    DDS_DataReader *keyed_reader = last_one_reader(rp, rk);
    DDS_DataReader *plain_reader = reader(rp, rpl);
    ASSERT_TRUE(keyed_reader != nullptr && plain_reader != nullptr);

    for (int round = 0; round < k_rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int first = round * k_keys; // round 0 starts with key 0
        DDS_DomainParticipant *wp = participant("writer");
        ASSERT_NE(wp, nullptr);
        DDS_Topic *wk = DDS_DomainParticipant_create_topic(wp, kname.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *wpl = DDS_DomainParticipant_create_topic(wp, pname.c_str(), "VeskTest::Plain", nullptr, nullptr, 0);
        DDS_DataWriterQos q = reliable_writer_qos(wp);
        q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
        DDS_Publisher *pub = DDS_DomainParticipant_get_implicit_publisher(wp);
        DDS_DataWriter *kw = DDS_Publisher_create_datawriter(pub, wk, &q, nullptr, 0);
        DDS_DataWriter *pw = DDS_Publisher_create_datawriter(pub, wpl, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        ASSERT_TRUE(kw != nullptr && pw != nullptr);
        ASSERT_TRUE(matched(kw, 1) && matched(pw, 1));

        KeyedSample plain = keyed(0, "plain", round);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(pw, &plain, nullptr), DDS_RETCODE_OK);
        for (int id = first; id < first + k_keys; id++) {
            KeyedSample s = keyed(id, "k", id);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(kw, &s, nullptr), DDS_RETCODE_OK);
        }
        std::set<int> alive;
        wait_until([&] {
            std::vector<Taken> got;
            read_or_take(keyed_reader, true, got);
            for (const auto &t : got) {
                if (t.has_sample && t.info.valid_data) alive.insert(t.sample.id);
            }
            return alive.size() >= (size_t)k_keys;
        }, 60000);
        ASSERT_EQ(alive.size(), (size_t)k_keys) << "keys merged into one instance";
        EXPECT_EQ(*alive.begin(), first);
        EXPECT_EQ(*alive.rbegin(), first + k_keys - 1);

        for (int id = first; id < first + k_keys; id++) {
            KeyedSample k = keyed(id, "", 0);
            ASSERT_EQ(id % 2 == 0 ? DDS_DataWriter_dispose_untypedI(kw, &k, nullptr)
                                  : DDS_DataWriter_unregister_instance_untypedI(kw, &k, nullptr),
                      DDS_RETCODE_OK);
        }
        drop_participant(wp);

        // Every instance ends not alive (disposed, or without writers) and its last sample is taken,
        // which lets the reader drop it.
        std::set<int> gone;
        size_t plain_taken = 0;
        wait_until([&] {
            std::vector<Taken> got, plain_got;
            read_or_take(keyed_reader, true, got);
            read_or_take(plain_reader, true, plain_got);
            plain_taken += plain_got.size();
            for (const auto &t : got) {
                if (t.info.instance_state == DDS_ALIVE_INSTANCE_STATE) continue;
                const uint8_t *kh = t.info.instance_handle.keyHash.value;
                gone.insert((int)((uint32_t)kh[0] << 24 | (uint32_t)kh[1] << 16 | (uint32_t)kh[2] << 8 | kh[3]));
            }
            return gone.size() >= (size_t)k_keys && plain_taken >= 1;
        }, 60000);
        EXPECT_EQ(gone.size(), (size_t)k_keys);
        EXPECT_GE(plain_taken, 1u);
    }
}

// Writers on several threads, each on a topic of its own, add new instances at once. The domain's
// instance map is searched without a lock, and a search compares its key with the key copies that
// other threads put in (Cyclone compares every entry of a neighbourhood of buckets, whatever its
// hash): such a copy must be complete when another thread reads it. Every reader gets every key
// once, as an instance of its own.
TEST_F(InstanceMapTest, InstancesAddedOnSeveralThreadsAtOnceAreEachFoundOnce)
{
    constexpr int k_threads = 4, k_keys = 1500;
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    std::vector<DDS_DataWriter *> writers;
    std::vector<DDS_DataReader *> readers;
    for (int i = 0; i < k_threads; i++) {
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("IM").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        readers.push_back(reader(p, t));
        writers.push_back(writer(p, t));
        ASSERT_TRUE(readers.back() != nullptr && writers.back() != nullptr);
        ASSERT_TRUE(matched(writers.back(), 1));
    }
    std::vector<std::thread> threads;
    std::vector<int> failed(k_threads, 0);
    for (int i = 0; i < k_threads; i++) {
        threads.emplace_back([&, i] {
            for (int id = 0; id < k_keys; id++) {
                KeyedSample s = keyed(id, "k", i);
                if (DDS_DataWriter_write_untypedI(writers[(size_t)i], &s, nullptr) != DDS_RETCODE_OK) failed[(size_t)i]++;
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int i = 0; i < k_threads; i++) {
        SCOPED_TRACE("writer " + std::to_string(i));
        EXPECT_EQ(failed[(size_t)i], 0);
        std::vector<int> count(k_keys, 0);
        std::set<std::vector<uint8_t>> handles;
        size_t total = 0;
        wait_until([&] {
            std::vector<Taken> got;
            read_or_take(readers[(size_t)i], true, got);
            for (const auto &t : got) {
                if (!t.has_sample || !t.info.valid_data || t.sample.id < 0 || t.sample.id >= k_keys ||
                    t.sample.value != i) {
                    ADD_FAILURE() << "unexpected sample";
                    continue;
                }
                count[(size_t)t.sample.id]++;
                const uint8_t *kh = t.info.instance_handle.keyHash.value;
                handles.insert(std::vector<uint8_t>(kh, kh + 16));
                total++;
            }
            return total >= (size_t)k_keys;
        });
        EXPECT_EQ(total, (size_t)k_keys);
        EXPECT_EQ(std::count(count.begin(), count.end(), 1), k_keys) << "keys missing or taken twice";
        EXPECT_EQ(handles.size(), (size_t)k_keys) << "keys merged into one instance";
    }
}

// An instance that the readers and writers of the process have let go leaves the domain's
// instance map (Cyclone's, one per domain, which holds an instance's key while anything refers to
// it): a writer's history keeps no reference to an instance the writer unregistered, nor, once
// the writer is deleted, to the instances it still had registered. Kept there, every instance a
// writer ever unregistered would hold its key for the life of the process, and a service whose
// instances come and go would grow without bound. A reader of another partition, which never
// receives anything, looks the keys up: its lookups see the instance map alone. The writers are
// transient-local, whose history keeps what they write with no reader at all (a volatile writer's
// keeps only what remote readers have to acknowledge); the history indexes the instances whatever
// its depth.
TEST_F(InstanceMapTest, InstancesAWriterLetGoLeaveTheInstanceMap)
{
    struct Case {
        const char *name;
        DDS_DurabilityQosPolicyKind durability;
        DDS_HistoryQosPolicyKind history;
    };
    const Case cases[] = {{"transient-local, keep last", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_KEEP_LAST_HISTORY_QOS},
                          {"transient-local, keep all", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_KEEP_ALL_HISTORY_QOS}};
    constexpr int k_keys = 200;
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(p, &sq);
    const char *elsewhere = "elsewhere";
    DDS_StringSeq_from_array(&sq.partition.name, const_cast<char **>(&elsewhere), 1);
    DDS_Subscriber *probes = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    ASSERT_NE(probes, nullptr);
    int first = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("IL").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        DDS_DataReader *probe = reader(p, t, probes);
        ASSERT_NE(probe, nullptr);
        // How many of the keys [from, from + n) the instance map holds.
        auto held = [&](int from, int n) {
            int count = 0;
            for (int id = from; id < from + n; id++) {
                KeyedSample k = keyed(id, "", 0);
                if (DDS_DataReader_lookup_instance_untypedI(probe, &k).isValid) count++;
            }
            return count;
        };
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.durability.kind = c.durability;
        q.history.kind = c.history;
        q.history.depth = 1;
        q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
        DDS_DataWriter *w =
            DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        ASSERT_NE(w, nullptr);
        for (int id = first; id < first + 2 * k_keys; id++) {
            KeyedSample s = keyed(id, "v", id);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
        }
        EXPECT_EQ(held(first, 2 * k_keys), 2 * k_keys);
        for (int id = first; id < first + k_keys; id++) {
            KeyedSample k = keyed(id, "", 0);
            ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(w, &k, nullptr), DDS_RETCODE_OK);
        }
        // The history lets an unregistered instance go as the unregister is written.
        EXPECT_EQ(held(first, k_keys), 0) << "unregistered instances still in the instance map";
        EXPECT_EQ(held(first + k_keys, k_keys), k_keys) << "registered instances left the map";
        ASSERT_EQ(DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), w), DDS_RETCODE_OK);
        // The deleted writer's history goes a little later (the middleware's own thread frees it).
        EXPECT_TRUE(wait_until([&] { return held(first + k_keys, k_keys) == 0; })) << held(first + k_keys, k_keys) << " instances of the deleted writer still in the instance map";
        first += 2 * k_keys;
    }
}

// A writer's unregister lets go of the writer's own references only: an instance that a reader of
// the process still holds (its samples not taken) stays in the domain's instance map, whatever
// the writer's history, which indexes instances for a keep-last or a transient-local writer only.
// Afterwards the reader takes everything and the instances leave the map.
TEST_F(InstanceMapTest, AnUnregisterLeavesTheInstancesAReaderHoldsInTheMap)
{
    struct Case {
        const char *name;
        DDS_DurabilityQosPolicyKind durability;
        DDS_HistoryQosPolicyKind history;
    };
    const Case cases[] = {{"volatile, keep all", DDS_VOLATILE_DURABILITY_QOS, DDS_KEEP_ALL_HISTORY_QOS},
                          {"volatile, keep last", DDS_VOLATILE_DURABILITY_QOS, DDS_KEEP_LAST_HISTORY_QOS},
                          {"transient-local, keep all", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_KEEP_ALL_HISTORY_QOS},
                          {"transient-local, keep last", DDS_TRANSIENT_LOCAL_DURABILITY_QOS, DDS_KEEP_LAST_HISTORY_QOS}};
    constexpr int k_keys = 100;
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(p, &sq);
    const char *elsewhere = "elsewhere";
    DDS_StringSeq_from_array(&sq.partition.name, const_cast<char **>(&elsewhere), 1);
    DDS_Subscriber *probes = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    ASSERT_NE(probes, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("IH").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        DDS_DataReader *probe = reader(p, t, probes);
        DDS_DataReader *holder = reader(p, t);
        ASSERT_TRUE(probe != nullptr && holder != nullptr);
        auto held = [&] {
            int count = 0;
            for (int id = 0; id < k_keys; id++) {
                KeyedSample k = keyed(id, "", 0);
                if (DDS_DataReader_lookup_instance_untypedI(probe, &k).isValid) count++;
            }
            return count;
        };
        DDS_DataWriterQos q = reliable_writer_qos(p);
        q.durability.kind = c.durability;
        q.history.kind = c.history;
        q.history.depth = 1;
        q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
        DDS_DataWriter *w =
            DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(matched(w, 1));
        for (int round = 0; round < 3; round++) {
            for (int id = 0; id < k_keys; id++) {
                KeyedSample s = keyed(id, "v", id);
                ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
            }
            for (int id = 0; id < k_keys; id++) {
                KeyedSample k = keyed(id, "", 0);
                ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(w, &k, nullptr), DDS_RETCODE_OK);
            }
        }
        held_at(holder, 3 * k_keys);
        EXPECT_EQ(held(), k_keys) << "instances the reader holds left the instance map";
        std::vector<Taken> got;
        read_or_take(holder, true, got);
        EXPECT_TRUE(wait_until([&] {
            std::vector<Taken> more;
            read_or_take(holder, true, more);
            return held() == 0;
        })) << held() << " instances still in the map once taken";
        ASSERT_EQ(DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), w), DDS_RETCODE_OK);
    }
}

} // namespace
