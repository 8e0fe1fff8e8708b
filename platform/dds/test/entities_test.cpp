// The platform's DDS entities over Cyclone within one process: factory, creation (enabled and
// disabled), write/read/take in their forms, instance handles, sample infos, listeners,
// wait-sets and conditions, ignore, builtin topics and the user_data encoding.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "vesk/dds/async_waitset.h"
#include "vesk/xml/qos_profile.h"

using namespace vesktest;

namespace {

struct Pair {
    DDS_Topic *topic = nullptr;
    DDS_DataWriter *w = nullptr;
    DDS_DataReader *r = nullptr;
};

class EntitiesTest : public DdsTest {
protected:
    Pair keyed_pair(DDS_DomainParticipant *p)
    {
        Pair x;
        x.topic = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("K").c_str(), "VeskTest::Keyed",
                                                     nullptr, nullptr, 0);
        EXPECT_NE(x.topic, nullptr);
        x.r = reader(p, x.topic);
        x.w = writer(p, x.topic);
        EXPECT_NE(x.r, nullptr);
        EXPECT_NE(x.w, nullptr);
        EXPECT_TRUE(matched(x.w, 1));
        return x;
    }

    static void write(DDS_DataWriter *w, int id, const char *text, int value)
    {
        KeyedSample s = keyed(id, text, value);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    }

    static std::vector<Taken> wait_take(DDS_DataReader *r, size_t n)
    {
        std::vector<Taken> all;
        wait_until([&] {
            read_or_take(r, true, all);
            return all.size() >= n;
        });
        return all;
    }
};

TEST_F(EntitiesTest, FactoryRegistryByNameAndDomain)
{
    DDS_DomainParticipant *a = participant("alpha");
    DDS_DomainParticipant *b = participant("beta", false, domain + 1 <= 200 ? domain + 1 : domain - 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory, "alpha"), a);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory, "beta"), b);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name_and_domainI(factory, "beta", domain), nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory, "gamma"), nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_create_participant(factory, -1, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_create_participant(factory, 231, nullptr, nullptr, 0), nullptr);
    // A participant that still contains entities is not deleted.
    DDS_Topic *t = DDS_DomainParticipant_create_topic(a, "FactoryTopic", "VeskTest::Keyed", nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, a), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_DomainParticipantFactory_finalize_instance(), DDS_RETCODE_PRECONDITION_NOT_MET);
    // The GUID handle is valid and round-trips.
    DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(a));
    EXPECT_TRUE(h.isValid);
    DDS_GUID_t g;
    DDS_GUID_from_instance_handle(&g, &h);
    DDS_InstanceHandle_t h2;
    DDS_GUID_to_instance_handle(&g, &h2);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&h, &h2));
}

TEST_F(EntitiesTest, TypeAndTopicErrors)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_create_topic(p, "T", "Unknown::Type", nullptr, nullptr, 0), nullptr);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, "T", "VeskTest::Keyed", nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_create_topic(p, "T", "VeskTest::Keyed", nullptr, nullptr, 0), nullptr);
    // Spaces, control characters and the pattern characters never make a topic name.
    for (const char *bad : {"bad topic", "a*b", "a?b", "tab\tname", "del\x7f", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(DDS_DomainParticipant_create_topic(p, bad, "VeskTest::Keyed", nullptr, nullptr, 0), nullptr);
    }
    // Another codec under a registered name is refused, the same one accepted again.
    Codec other{true, {}};
    VESK_TypeCodec oc = make_codec(&other);
    EXPECT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &oc), DDS_RETCODE_PRECONDITION_NOT_MET);
    VESK_TypeCodec same = make_codec(&keyed_codec);
    EXPECT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Keyed", &same), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "VeskTest::Keyed"), DDS_RETCODE_PRECONDITION_NOT_MET);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, t), DDS_RETCODE_PRECONDITION_NOT_MET);
    EXPECT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(w), w), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, t), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_unregister_type(p, "VeskTest::Keyed"), DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registered(p, "VeskTest::Keyed"));
}

// A participant finds each of many topics by its name; a deleted one is no longer found, and its
// name can be used again.
TEST_F(EntitiesTest, TopicsAreFoundByNameAmongManyUntilDeleted)
{
    DDS_DomainParticipant *p = participant();
    ASSERT_NE(p, nullptr);
    const std::string prefix = testsupport::unique_topic_name("Many");
    std::vector<DDS_Topic *> topics;
    for (int i = 0; i < 500; ++i) {
        topics.push_back(DDS_DomainParticipant_create_topic(p, (prefix + std::to_string(i)).c_str(), "VeskTest::Keyed",
                                                            nullptr, nullptr, 0));
        ASSERT_NE(topics.back(), nullptr);
    }
    for (int i = 0; i < 500; i += 7) {
        EXPECT_EQ(DDS_DomainParticipant_find_topicI(p, (prefix + std::to_string(i)).c_str()), topics[i]);
    }
    EXPECT_EQ(DDS_DomainParticipant_find_topicI(p, (prefix + "500").c_str()), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_create_topic(p, (prefix + "42").c_str(), "VeskTest::Keyed", nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(DDS_DomainParticipant_delete_topic(p, topics[42]), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_find_topicI(p, (prefix + "42").c_str()), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_lookup_topicdescription(p, (prefix + "42").c_str()), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_find_topicI(p, (prefix + "43").c_str()), topics[43]);
    topics[42] = DDS_DomainParticipant_create_topic(p, (prefix + "42").c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    ASSERT_NE(topics[42], nullptr);
    EXPECT_EQ(DDS_DomainParticipant_find_topicI(p, (prefix + "42").c_str()), topics[42]);
    for (DDS_Topic *t : topics) {
        EXPECT_EQ(DDS_DomainParticipant_delete_topic(p, t), DDS_RETCODE_OK);
    }
}

TEST_F(EntitiesTest, WriteTakeWithSampleInfo)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    params.source_timestamp = DDS_Time_t{1700000000, 123};
    KeyedSample s = keyed(7, "seven", 70);
    ASSERT_EQ(DDS_DataWriter_write_w_params_untypedI(x.w, &s, &params), DDS_RETCODE_OK);
    auto got = wait_take(x.r, 1);
    ASSERT_EQ(got.size(), 1u);
    const Taken &t = got[0];
    ASSERT_TRUE(t.has_sample);
    EXPECT_EQ(t.sample.id, 7);
    EXPECT_STREQ(t.sample.text, "seven");
    EXPECT_EQ(t.sample.value, 70);
    EXPECT_TRUE(t.info.valid_data);
    EXPECT_EQ(t.info.source_timestamp.sec, 1700000000);
    EXPECT_EQ(t.info.source_timestamp.nanosec, 123u);
    EXPECT_GT(t.info.reception_timestamp.sec, 1700000000);
    // Instance handle: the key hash (id big-endian, zero padded).
    const uint8_t expect_kh[16] = {0, 0, 0, 7};
    EXPECT_EQ(memcmp(t.info.instance_handle.keyHash.value, expect_kh, 16), 0);
    EXPECT_TRUE(t.info.instance_handle.isValid);
    // Publication handle: the writer's GUID.
    DDS_InstanceHandle_t wh = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(x.w));
    EXPECT_TRUE(DDS_InstanceHandle_equals(&t.info.publication_handle, &wh));
    DDS_SampleIdentity_t id;
    DDS_SampleInfo_get_sample_identity(&t.info, &id);
    DDS_GUID_t wg;
    DDS_GUID_from_instance_handle(&wg, &wh);
    EXPECT_TRUE(DDS_GUID_equals(&id.writer_guid, &wg));
    EXPECT_EQ(t.info.publication_sequence_number.high, -1);
    // Write params carry the info on.
    DDS_WriteParams_t back = DDS_WRITEPARAMS_DEFAULT;
    DDS_WriteParams_from_sample_info(&back, &t.info);
    EXPECT_EQ(back.source_timestamp.sec, 1700000000);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&back.handle, &t.info.instance_handle));
    // A handle that does not match the key is refused.
    KeyedSample s8 = keyed(8, "eight", 80);
    EXPECT_EQ(DDS_DataWriter_write_untypedI(x.w, &s8, &t.info.instance_handle), DDS_RETCODE_BAD_PARAMETER);
}

TEST_F(EntitiesTest, ReadStatesMaxCountAndInstances)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    // Written out of key order: next-instance reads follow the key-hash order.
    for (int id : {3, 1, 2}) {
        write(x.w, id, "a", id);
        write(x.w, id, "b", id * 100);
    }
    std::vector<Taken> all;
    ASSERT_TRUE(wait_until([&] {
        all.clear();
        read_or_take(x.r, false, all);
        return all.size() == 6;
    }));
    // Everything was read once: NOT_READ finds nothing, READ finds all.
    std::vector<Taken> none;
    EXPECT_EQ(read_or_take(x.r, false, none, DDS_LENGTH_UNLIMITED, DDS_NOT_READ_SAMPLE_STATE), DDS_RETCODE_NO_DATA);
    std::vector<Taken> two;
    EXPECT_EQ(read_or_take(x.r, false, two, 2, DDS_READ_SAMPLE_STATE), DDS_RETCODE_OK);
    EXPECT_EQ(two.size(), 2u);

    DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
    std::vector<int> order;
    for (int i = 0; i < 4; i++) {
        std::vector<Taken> one;
        DDS_ReturnCode_t rc = read_or_take(x.r, true, one, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                           DDS_ANY_INSTANCE_STATE, VESK_NEXT_INSTANCE, &h);
        if (rc == DDS_RETCODE_NO_DATA) break;
        ASSERT_EQ(rc, DDS_RETCODE_OK);
        ASSERT_EQ(one.size(), 2u); // both samples of one instance
        EXPECT_EQ(one[0].sample.id, one[1].sample.id);
        order.push_back(one[0].sample.id);
        h = one[0].info.instance_handle;
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // This instance: only its samples; an unknown instance is a bad parameter.
    write(x.w, 5, "five", 5);
    write(x.w, 6, "six", 6);
    KeyedSample k5 = keyed(5, "", 0);
    DDS_InstanceHandle_t h5 = DDS_DataWriter_lookup_instance_untypedI(x.w, &k5);
    std::vector<Taken> five;
    ASSERT_TRUE(wait_until([&] {
        return read_or_take(x.r, true, five, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                            DDS_ANY_INSTANCE_STATE, VESK_THIS_INSTANCE, &h5) == DDS_RETCODE_OK;
    }));
    ASSERT_EQ(five.size(), 1u);
    EXPECT_EQ(five[0].sample.id, 5);
    KeyedSample k99 = keyed(99, "", 0);
    DDS_InstanceHandle_t h99 = DDS_DataWriter_lookup_instance_untypedI(x.w, &k99);
    std::vector<Taken> nothing;
    EXPECT_EQ(read_or_take(x.r, true, nothing, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                           DDS_ANY_INSTANCE_STATE, VESK_THIS_INSTANCE, &h99),
              DDS_RETCODE_BAD_PARAMETER);
    EXPECT_TRUE(DDS_DataReader_is_instance_handle_compatibleI(x.r, &h99));
}

// Next-instance reads walk the type's instance index; a key that left the index when its instance
// left the domain's instance map is indexed again when the instance comes back.
TEST_F(EntitiesTest, NextInstanceFindsAnInstanceThatCameBack)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    auto next = [&](std::vector<Taken> &out) {
        const DDS_InstanceHandle_t from_start = DDS_HANDLE_NIL;
        return read_or_take(x.r, true, out, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                            DDS_ANY_INSTANCE_STATE, VESK_NEXT_INSTANCE, &from_start);
    };
    write(x.w, 1, "one", 1);
    KeyedSample k1 = keyed(1, "", 0);
    ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(x.w, &k1, nullptr), DDS_RETCODE_OK);
    // With its sample and its state change taken (unregistering disposes it too), the instance has
    // no samples and no writers: the reader forgets it, and with the writer's unregister nothing
    // refers to it any more, so its key leaves the index.
    std::vector<Taken> gone;
    ASSERT_TRUE(wait_until([&] {
        read_or_take(x.r, true, gone);
        return !gone.empty() && gone.back().info.instance_state != DDS_ALIVE_INSTANCE_STATE;
    }));
    std::vector<Taken> none;
    EXPECT_EQ(next(none), DDS_RETCODE_NO_DATA);

    for (int round = 2; round <= 3; round++) {
        write(x.w, 1, "again", round);
        std::vector<Taken> back;
        ASSERT_TRUE(wait_until([&] { return next(back) == DDS_RETCODE_OK; })) << "round " << round;
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].sample.value, round);
    }
}

// A next-instance walk visits the reader's own instances, each once, in key-hash order, while
// other topics of the same type in the domain hold instances of other keys: the domain's instance
// map holds those too (many of them between two of the reader's, more than one look at the index
// takes), and they are none of the reader's. Read, then take, with one sample per call as a
// routing processor walks instances.
TEST_F(EntitiesTest, NextInstanceWalksTheReadersInstancesAmongOtherTopicsKeys)
{
    DDS_DomainParticipant *p = participant();
    Pair mine = keyed_pair(p), other = keyed_pair(p);
    constexpr int k_mine = 40, k_other = 2000;
    std::set<int> expected;
    for (int i = 0; i < k_mine; i++) {
        write(mine.w, i * 100, "mine", i);
        expected.insert(i * 100);
    }
    for (int i = 0; i < k_other; i++) {
        if (i % 100 != 0) write(other.w, i, "other", i);
    }
    held_at(mine.r, k_mine);
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "take" : "read");
        std::vector<int> walked;
        DDS_InstanceHandle_t h = DDS_HANDLE_NIL;
        for (int step = 0; step <= k_mine; step++) {
            std::vector<Taken> got;
            const DDS_ReturnCode_t rc = read_or_take(mine.r, take, got, 1, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                     DDS_ANY_INSTANCE_STATE, VESK_NEXT_INSTANCE, &h);
            if (rc == DDS_RETCODE_NO_DATA) break;
            ASSERT_EQ(rc, DDS_RETCODE_OK) << "after " << walked.size() << " instances";
            ASSERT_EQ(got.size(), 1u);
            walked.push_back(got[0].sample.id);
            h = got[0].info.instance_handle;
        }
        EXPECT_EQ(std::set<int>(walked.begin(), walked.end()), expected);
        EXPECT_EQ(walked.size(), expected.size());
    }
    std::vector<Taken> left;
    EXPECT_EQ(read_or_take(mine.r, true, left), DDS_RETCODE_NO_DATA) << left.size() << " samples left";
}

// Samples made on threads that end before the samples are taken: their blocks are released on
// the taking thread, and blocks the ended threads kept are handed back and used again. Every
// sample arrives whole, also those written once the writing threads are gone.
TEST_F(EntitiesTest, SamplesOfEndedThreadsArriveWhole)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    constexpr int k_threads = 4, k_each = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; t++) {
        threads.emplace_back([&x, t] {
            for (int i = 0; i < k_each; i++) {
                const int id = t * k_each + i;
                KeyedSample s = keyed(id, ("thread " + std::to_string(t)).c_str(), id * 7);
                EXPECT_EQ(DDS_DataWriter_write_untypedI(x.w, &s, nullptr), DDS_RETCODE_OK);
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int i = 0; i < k_each; i++) write(x.w, 1000 + i, "main", (1000 + i) * 7);
    const size_t total = k_threads * k_each + k_each;
    std::vector<Taken> all = wait_take(x.r, total);
    ASSERT_EQ(all.size(), total);
    std::set<int> ids;
    for (const Taken &t : all) {
        ASSERT_TRUE(t.has_sample);
        EXPECT_EQ(t.sample.value, t.sample.id * 7) << "sample " << t.sample.id;
        const std::string text = t.sample.id >= 1000 ? "main" : "thread " + std::to_string(t.sample.id / k_each);
        EXPECT_EQ(std::string(t.sample.text), text) << "sample " << t.sample.id;
        ids.insert(t.sample.id);
    }
    EXPECT_EQ(ids.size(), total);
}

TEST_F(EntitiesTest, DisposeAndUnregisterWithAndWithoutSample)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    write(x.w, 1, "one", 1);
    write(x.w, 2, "two", 2);
    write(x.w, 3, "three", 3);
    ASSERT_EQ(wait_take(x.r, 3).size(), 3u);
    KeyedSample k1 = keyed(1, "", 0);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(x.w, &k1, nullptr), DDS_RETCODE_OK);
    // By handle only: the writer's key holder for instance 2.
    KeyedSample k2 = keyed(2, "", 0);
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    params.handle = DDS_DataWriter_lookup_instance_untypedI(x.w, &k2);
    ASSERT_EQ(DDS_DataWriter_unregister_instance_w_params_untyped_generalI(x.w, nullptr, &params), DDS_RETCODE_OK);
    // An instance the writer never wrote cannot be disposed by handle, but by its key (a replay
    // that begins after the instance's samples does so).
    KeyedSample k9 = keyed(9, "", 0);
    params.handle = DDS_DataWriter_lookup_instance_untypedI(x.w, &k9);
    EXPECT_EQ(DDS_DataWriter_dispose_w_params_untyped_generalI(x.w, nullptr, &params), DDS_RETCODE_BAD_PARAMETER);
    KeyedSample k8 = keyed(8, "", 0);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(x.w, &k8, nullptr), DDS_RETCODE_OK);

    std::vector<Taken> states;
    ASSERT_TRUE(wait_until([&] {
        read_or_take(x.r, false, states, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                     DDS_NOT_ALIVE_INSTANCE_STATE);
        return states.size() >= 3;
    }));
    bool disposed = false, unregistered = false, never_written_disposed = false;
    for (const auto &t : states) {
        EXPECT_FALSE(t.info.valid_data);
        const int id = t.info.instance_handle.keyHash.value[3];
        if (id == 1) disposed = t.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
        // Unregistering with autodispose on (the default) disposes too.
        if (id == 2) unregistered = t.info.instance_state != DDS_ALIVE_INSTANCE_STATE;
        if (id == 8) never_written_disposed = t.info.instance_state == DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
        // The reader gives the key of an instance it knows.
        KeyedSample key{};
        ASSERT_EQ(DDS_DataReader_get_key_value_untypedI(x.r, &key, &t.info.instance_handle), DDS_RETCODE_OK);
        EXPECT_EQ(key.id, id);
    }
    EXPECT_TRUE(disposed);
    EXPECT_TRUE(unregistered);
    EXPECT_TRUE(never_written_disposed);
}

// A codec that serializes into the layer's buffer: writes go through it, a sample it refuses (here
// a negative value, standing in for one that does not fit) and key-only writes through the
// codec's own buffer; the reader sees the same samples and instances either way, and a key
// holder made from the layer's buffer serves a later unregister by handle.
namespace {
struct IntoCodec : Codec {
    std::atomic<int> into{0}, fits{0}, serialized{0};
};
DDS_Boolean into_serialize(void *cd, const void *sample, DDS_Long rep, DDS_Boolean key_only, VESK_Bytes *out, DDS_Octet *kh)
{
    static_cast<IntoCodec *>(cd)->serialized++;
    return c_serialize(cd, sample, rep, key_only, out, kh);
}
DDS_Boolean into_serialize_into(void *cd, const void *sample, DDS_Long rep, DDS_Octet *buffer, DDS_UnsignedLong *length,
                                DDS_Octet *kh)
{
    auto *c = static_cast<IntoCodec *>(cd);
    c->into++;
    VESK_Bytes out{nullptr, 0};
    if (static_cast<const KeyedSample *>(sample)->value < 0 || !c_serialize(cd, sample, rep, DDS_BOOLEAN_FALSE, &out, kh) ||
        out.length > *length) {
        free(out.data);
        return DDS_BOOLEAN_FALSE;
    }
    memcpy(buffer, out.data, out.length);
    *length = out.length;
    free(out.data);
    c->fits++;
    return DDS_BOOLEAN_TRUE;
}
} // namespace

TEST_F(EntitiesTest, WritesSerializeIntoTheLayersBufferOrTheCodecsOwn)
{
    DDS_DomainParticipant *p = participant();
    IntoCodec codec;
    codec.keyed = true;
    codec.type_bytes = keyed_codec.type_bytes;
    VESK_TypeCodec tc = make_codec(&codec);
    tc.serialize = into_serialize;
    tc.serialize_into = into_serialize_into;
    ASSERT_EQ(DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Into", &tc), DDS_RETCODE_OK);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("Into").c_str(), "VeskTest::Into",
                                                      nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    DDS_DataReader *r = reader(p, t);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(matched(w, 1));
    write(w, 1, "one", 10);
    write(w, 1, "refused", -1);
    write(w, 2, "two", 20);
    EXPECT_EQ(codec.into.load(), 3);
    EXPECT_EQ(codec.fits.load(), 2);
    EXPECT_EQ(codec.serialized.load(), 1);
    auto got = wait_take(r, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::string(got[0].sample.text) + std::to_string(got[0].sample.value), "one10");
    EXPECT_EQ(std::string(got[1].sample.text) + std::to_string(got[1].sample.value), "refused-1");
    EXPECT_EQ(std::string(got[2].sample.text) + std::to_string(got[2].sample.value), "two20");
    EXPECT_EQ(memcmp(&got[0].info.instance_handle, &got[1].info.instance_handle, sizeof got[0].info.instance_handle), 0);
    EXPECT_NE(memcmp(&got[0].info.instance_handle, &got[2].info.instance_handle, sizeof got[0].info.instance_handle), 0);
    EXPECT_EQ(got[2].info.instance_handle.keyHash.value[3], 2);
    // Instance 2 was first written through the layer's buffer: unregister it by handle alone.
    ASSERT_EQ(unregister_by_handle(w, 2), DDS_RETCODE_OK);
    KeyedSample k1 = keyed(1, "", 0);
    ASSERT_EQ(DDS_DataWriter_dispose_untypedI(w, &k1, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(codec.into.load(), 3); // key-only writes take the codec's own buffer
    std::vector<Taken> states;
    ASSERT_TRUE(wait_until([&] {
        read_or_take(r, false, states, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                     DDS_NOT_ALIVE_INSTANCE_STATE);
        return states.size() >= 2;
    }));
    for (const auto &s : states) {
        KeyedSample key{};
        ASSERT_EQ(DDS_DataReader_get_key_value_untypedI(r, &key, &s.info.instance_handle), DDS_RETCODE_OK);
        EXPECT_EQ(key.id, s.info.instance_handle.keyHash.value[3]);
    }
}

TEST_F(EntitiesTest, DisabledCreationFollowsQosChangedBeforeEnable)
{
    DDS_DomainParticipant *p = participant(nullptr, true);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(DDS_Entity_is_enabled(DDS_DomainParticipant_as_entity(p)));
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("D").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    DDS_PublisherQos pq = DDS_PublisherQos_INITIALIZER;
    DDS_DomainParticipant_get_default_publisher_qos(p, &pq);
    const char *a[] = {"A"};
    DDS_PartitionQosPolicy_set_names(&pq.partition, a, 1);
    DDS_Publisher *pub = DDS_DomainParticipant_create_publisher(p, &pq, nullptr, 0);
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(p, &sq);
    const char *b[] = {"B"};
    DDS_PartitionQosPolicy_set_names(&sq.partition, b, 1);
    DDS_Subscriber *sub = DDS_DomainParticipant_create_subscriber(p, &sq, nullptr, 0);
    DDS_DataWriter *w = writer(p, t, pub);
    DDS_DataReader *r = reader(p, t, sub);
    ASSERT_TRUE(w && r && pub && sub);
    KeyedSample s = keyed(1, "x", 1);
    EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_NOT_ENABLED);
    EXPECT_FALSE(DDS_InstanceHandle_equals(&DDS_HANDLE_NIL, &DDS_HANDLE_NIL) == 0);
    // Change the publisher's partition to B while disabled, then enable: they match.
    DDS_PartitionQosPolicy_set_names(&pq.partition, b, 1);
    ASSERT_EQ(DDS_Publisher_set_qos(pub, &pq), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(p)), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_Entity_is_enabled(DDS_DataWriter_as_entity(w)));
    EXPECT_TRUE(matched(w, 1));
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(wait_take(r, 1).size(), 1u);
    // Partition change on a live publisher: A no longer matches the B reader.
    DDS_PartitionQosPolicy_set_names(&pq.partition, a, 1);
    ASSERT_EQ(DDS_Publisher_set_qos(pub, &pq), DDS_RETCODE_OK);
    EXPECT_TRUE(wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count == 0;
    }));
    DDS_PublisherQos_finalize(&pq);
    DDS_SubscriberQos_finalize(&sq);
}

TEST_F(EntitiesTest, MatchedStatusTracksPeak)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("M").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    DDS_DataWriter *w = writer(p, t);
    DDS_DataReader *r1 = reader(p, t);
    DDS_DataReader *r2 = reader(p, t);
    ASSERT_TRUE(matched(w, 2));
    ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r2), r2), DDS_RETCODE_OK);
    DDS_PublicationMatchedStatus st{};
    ASSERT_TRUE(wait_until([&] {
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count == 1;
    }));
    EXPECT_EQ(st.current_count_peak, 2);
    EXPECT_EQ(st.total_count, 2);
    DDS_InstanceHandleSeq subs;
    DDS_InstanceHandleSeq_initialize(&subs);
    ASSERT_EQ(DDS_DataWriter_get_matched_subscriptions(w, &subs), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_InstanceHandleSeq_get_length(&subs), 1);
    DDS_InstanceHandle_t rh = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r1));
    EXPECT_TRUE(DDS_InstanceHandle_equals(DDS_InstanceHandleSeq_get_reference(&subs, 0), &rh));
    DDS_SubscriptionBuiltinTopicData data;
    DDS_SubscriptionBuiltinTopicData_initialize(&data);
    ASSERT_EQ(DDS_DataWriter_get_matched_subscription_data(w, &data, &rh), DDS_RETCODE_OK);
    EXPECT_STREQ(data.type_name, "VeskTest::Keyed");
    EXPECT_EQ(data.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    DDS_SubscriptionBuiltinTopicData_finalize(&data);
    DDS_InstanceHandleSeq_finalize(&subs);
}

// What a participant listener heard of matches and writer liveliness: one event per call.
struct MatchEvent {
    char what; // 'W' publication matched, 'R' subscription matched, 'L' liveliness changed
    DDS_InstanceHandle_t local;
    DDS_Long change; // current-count change; for 'L' the alive-count change
    DDS_InstanceHandle_t remote;
};

struct MatchLog {
    std::mutex mutex;
    std::vector<MatchEvent> events;

    void add(const MatchEvent &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // By the endpoints' handles: one of them may be deleted by then.
    bool has(char what, const DDS_InstanceHandle_t &l, DDS_Long change, const DDS_InstanceHandle_t &r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const MatchEvent &e : events) {
            if (e.what == what && e.change == change && DDS_InstanceHandle_equals(&e.local, &l) &&
                DDS_InstanceHandle_equals(&e.remote, &r)) {
                return true;
            }
        }
        return false;
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string out;
        for (const MatchEvent &e : events) {
            out += std::string(1, e.what) + " change " + std::to_string(e.change) +
                   (e.remote.isValid ? " remote set\n" : " remote nil\n");
        }
        return out;
    }
};

// A participant listener hears the matches of endpoints made one after the other, the earlier
// one's and the later one's (made while the earlier exists, so matched as it is created), also
// when it is set once both exist, and the end of the match when one leaves: each with the other
// endpoint's handle and a change of one, never a nil handle or a change of zero.
TEST_F(EntitiesTest, AParticipantListenerHearsEachMatchAndItsEndWithTheOtherEndpoint)
{
    const struct {
        const char *what;
        bool writer_first;
        bool writer_leaves;
        bool listener_last;
    } cases[] = {{"writer made first, writer leaves", true, true, false},
                 {"writer made first, reader leaves", true, false, false},
                 {"reader made first, writer leaves", false, true, false},
                 {"reader made first, reader leaves", false, false, false},
                 {"listener set last, writer leaves", true, true, true},
                 {"listener set last, reader leaves", false, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MatchLog log;
        DDS_DomainParticipantListener l{};
        l.as_publisherlistener.as_datawriterlistener.as_listener.listener_data = &log;
        l.as_subscriberlistener.as_datareaderlistener.as_listener.listener_data = &log;
        l.as_publisherlistener.as_datawriterlistener.on_publication_matched =
                [](void *d, DDS_DataWriter *w, const DDS_PublicationMatchedStatus *s) {
                    static_cast<MatchLog *>(d)->add({'W', DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w)),
                                                     s->current_count_change, s->last_subscription_handle});
                };
        l.as_subscriberlistener.as_datareaderlistener.on_subscription_matched =
                [](void *d, DDS_DataReader *r, const DDS_SubscriptionMatchedStatus *s) {
                    static_cast<MatchLog *>(d)->add({'R', DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r)),
                                                     s->current_count_change, s->last_publication_handle});
                };
        l.as_subscriberlistener.as_datareaderlistener.on_liveliness_changed =
                [](void *d, DDS_DataReader *r, const DDS_LivelinessChangedStatus *s) {
                    static_cast<MatchLog *>(d)->add({'L', DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r)),
                                                     s->alive_count_change, s->last_publication_handle});
                };
        const DDS_StatusMask mask =
                DDS_PUBLICATION_MATCHED_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS | DDS_LIVELINESS_CHANGED_STATUS;
        DDS_DomainParticipant *p = participant();
        if (!c.listener_last) {
            ASSERT_EQ(DDS_DomainParticipant_set_listener(p, &l, mask), DDS_RETCODE_OK);
        }
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("PM").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        DDS_DataWriter *w = nullptr;
        DDS_DataReader *r = nullptr;
        if (c.writer_first) {
            w = writer(p, t);
            r = reader(p, t);
        } else {
            r = reader(p, t);
            w = writer(p, t);
        }
        ASSERT_NE(w, nullptr);
        ASSERT_NE(r, nullptr);
        if (c.listener_last) {
            // Waited for by the matched lists: reading the statuses would take their changes.
            ASSERT_TRUE(wait_until([&] {
                DDS_InstanceHandleSeq subs, pubs;
                DDS_InstanceHandleSeq_initialize(&subs);
                DDS_InstanceHandleSeq_initialize(&pubs);
                const bool both = DDS_DataWriter_get_matched_subscriptions(w, &subs) == DDS_RETCODE_OK &&
                                  DDS_DataReader_get_matched_publications(r, &pubs) == DDS_RETCODE_OK &&
                                  DDS_InstanceHandleSeq_get_length(&subs) == 1 &&
                                  DDS_InstanceHandleSeq_get_length(&pubs) == 1;
                DDS_InstanceHandleSeq_finalize(&subs);
                DDS_InstanceHandleSeq_finalize(&pubs);
                return both;
            }));
            ASSERT_EQ(DDS_DomainParticipant_set_listener(p, &l, mask), DDS_RETCODE_OK);
        }
        const DDS_InstanceHandle_t we = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w));
        const DDS_InstanceHandle_t re = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r));
        EXPECT_TRUE(wait_until([&] {
            return log.has('W', we, 1, re) && log.has('R', re, 1, we) && log.has('L', re, 1, we);
        })) << log.text();
        if (c.writer_leaves) {
            ASSERT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(w), w), DDS_RETCODE_OK);
            EXPECT_TRUE(wait_until([&] { return log.has('R', re, -1, we) && log.has('L', re, -1, we); }))
                    << log.text();
        } else {
            ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r), r), DDS_RETCODE_OK);
            EXPECT_TRUE(wait_until([&] { return log.has('W', we, -1, re); })) << log.text();
        }
        ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipant_set_listener(p, nullptr, 0), DDS_RETCODE_OK);
        std::lock_guard<std::mutex> lock(log.mutex);
        for (const MatchEvent &e : log.events) {
            EXPECT_TRUE(e.remote.isValid) << log.events.size() << " events";
            EXPECT_NE(e.change, 0) << e.what;
        }
    }
}

struct ListenerState {
    std::atomic<int> data_available{0};
    std::atomic<int> matched{0};
    DDS_DataReader *delete_me = nullptr;
    std::atomic<bool> deleted{false};
};

TEST_F(EntitiesTest, ListenerDeletesItsOwnReader)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("L").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    static ListenerState st;
    st.data_available = 0;
    st.matched = 0;
    st.deleted = false;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.as_listener.listener_data = &st;
    l.on_data_available = [](void *d, DDS_DataReader *r) {
        auto *s = static_cast<ListenerState *>(d);
        s->data_available++;
        if (!s->deleted.exchange(true)) {
            EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r), r), DDS_RETCODE_OK);
        }
    };
    l.on_subscription_matched = [](void *d, DDS_DataReader *, const DDS_SubscriptionMatchedStatus *m) {
        static_cast<ListenerState *>(d)->matched = m->current_count;
    };
    DDS_DataReader *r = reader(p, t, nullptr, &l, DDS_DATA_AVAILABLE_STATUS | DDS_SUBSCRIPTION_MATCHED_STATUS);
    ASSERT_NE(r, nullptr);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_TRUE(matched(w, 1));
    EXPECT_TRUE(wait_until([] { return st.matched.load() == 1; }));
    KeyedSample s = keyed(1, "x", 1);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    ASSERT_TRUE(wait_until([] { return st.deleted.load(); }));
    // The reader is gone: the writer's match count drops, more writes reach no listener.
    EXPECT_TRUE(wait_until([&] {
        DDS_PublicationMatchedStatus ms{};
        DDS_DataWriter_get_publication_matched_status(w, &ms);
        return ms.current_count == 0;
    }));
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(st.data_available.load(), 1);
}

// A reader made while a writer of its topic exists hears that match once its listener is set,
// on the creating thread; a listener that deletes its reader there ends the reader without
// holding up the call that made it.
TEST_F(EntitiesTest, AListenerDeletesItsReaderOnTheMatchItHearsAtCreation)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("LC").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_NE(w, nullptr);
    static std::atomic<int> matched{0};
    matched = 0;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.on_subscription_matched = [](void *, DDS_DataReader *r, const DDS_SubscriptionMatchedStatus *m) {
        if (m->current_count_change > 0 && matched++ == 0) {
            EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(r), r), DDS_RETCODE_OK);
        }
    };
    DDS_DataReader *r = reader(p, t, nullptr, &l, DDS_SUBSCRIPTION_MATCHED_STATUS);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(wait_until([] { return matched.load() == 1; }));
    // The reader is gone: the writer's match count drops to zero.
    EXPECT_TRUE(wait_until([&] {
        DDS_PublicationMatchedStatus ms{};
        DDS_DataWriter_get_publication_matched_status(w, &ms);
        return ms.current_count == 0;
    }));
}

// A data-available listener runs on the thread that stores the sample, while that store is in
// progress. A listener that waits for an application lock held by a thread that takes from the
// same reader must not hold up the take: the take returns while the listener still waits, and
// the listener goes on once the lock is released.
TEST_F(EntitiesTest, ATakeDoesNotWaitForAListenerWaitingForTheTakingThread)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("LT").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    struct State {
        std::mutex app;
        std::atomic<bool> entered{false};
        std::atomic<bool> left{false};
    } st;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.as_listener.listener_data = &st;
    l.on_data_available = [](void *d, DDS_DataReader *) {
        auto *s = static_cast<State *>(d);
        if (s->entered.exchange(true)) return;
        std::lock_guard<std::mutex> g(s->app);
        s->left = true;
    };
    DDS_DataReader *r = reader(p, t, nullptr, &l, DDS_DATA_AVAILABLE_STATUS);
    ASSERT_NE(r, nullptr);
    DDS_DataWriter *w = writer(p, t);
    ASSERT_TRUE(matched(w, 1));

    std::unique_lock<std::mutex> app(st.app);
    std::thread writing([&] {
        KeyedSample s = keyed(7, "x", 1);
        EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
    });
    EXPECT_TRUE(wait_until([&] { return st.entered.load(); }));
    std::atomic<bool> taken{false};
    std::vector<Taken> got;
    DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
    std::thread taking([&] {
        rc = read_or_take(r, true, got);
        taken = true;
    });
    const bool took_while_the_listener_waited = wait_until([&] { return taken.load(); }, 30000);
    app.unlock();
    taking.join();
    writing.join();
    EXPECT_TRUE(took_while_the_listener_waited);
    EXPECT_EQ(rc, DDS_RETCODE_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 7);
    EXPECT_TRUE(wait_until([&] { return st.left.load(); }));
    DDS_DataReader_set_listener(r, nullptr, 0); // st goes out of scope before the reader is deleted
}

// Stores and takes of one reader overlapping all the time: every written sample is taken exactly
// once, whether a listener takes on the storing threads or threads of the application take.
TEST_F(EntitiesTest, EverySampleIsTakenOnceWhileStoresAndTakesOverlap)
{
    constexpr int k_writers = 2, k_per_writer = 3000;
    struct Case {
        const char *name;
        bool listener;
        int takers;
    };
    for (const Case &c : {Case{"listener takes", true, 0}, Case{"two taking threads", false, 2}}) {
        SCOPED_TRACE(c.name);
        DDS_DomainParticipant *p = participant();
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("OV").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        struct Seen {
            std::mutex m;
            std::vector<std::vector<int>> count = std::vector<std::vector<int>>(k_writers, std::vector<int>(k_per_writer));
            std::atomic<int> total{0};
            void take(DDS_DataReader *r)
            {
                std::vector<Taken> got;
                if (read_or_take(r, true, got) != DDS_RETCODE_OK) return;
                std::lock_guard<std::mutex> g(m);
                for (const Taken &x : got) {
                    if (!x.has_sample || x.sample.id < 0 || x.sample.id >= k_writers || x.sample.value < 0 ||
                        x.sample.value >= k_per_writer) {
                        ADD_FAILURE() << "unexpected sample";
                        continue;
                    }
                    count[x.sample.id][x.sample.value]++;
                    total++;
                }
            }
        } seen;
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = &seen;
        l.on_data_available = [](void *d, DDS_DataReader *r) { static_cast<Seen *>(d)->take(r); };
        DDS_DataReader *r = reader(p, t, nullptr, c.listener ? &l : nullptr, c.listener ? DDS_DATA_AVAILABLE_STATUS : 0);
        ASSERT_NE(r, nullptr);
        std::vector<DDS_DataWriter *> ws;
        for (int i = 0; i < k_writers; i++) {
            ws.push_back(writer(p, t));
            ASSERT_TRUE(matched(ws.back(), 1));
        }
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < c.takers; i++) {
            threads.emplace_back([&] {
                while (!stop.load()) seen.take(r);
            });
        }
        for (int i = 0; i < k_writers; i++) {
            threads.emplace_back([&, i] {
                for (int v = 0; v < k_per_writer; v++) {
                    KeyedSample s = keyed(i, "o", v);
                    EXPECT_EQ(DDS_DataWriter_write_untypedI(ws[i], &s, nullptr), DDS_RETCODE_OK);
                }
            });
        }
        EXPECT_TRUE(wait_until([&] { return seen.total.load() >= k_writers * k_per_writer; }));
        stop = true;
        for (auto &th : threads) th.join();
        DDS_DataReader_set_listener(r, nullptr, 0);
        seen.take(r);
        int wrong = 0;
        for (const auto &per : seen.count) wrong += (int)std::count_if(per.begin(), per.end(), [](int n) { return n != 1; });
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(seen.total.load(), k_writers * k_per_writer);
    }
}

// Two readers whose data-available listeners each take from the other reader while their own
// stores are still in progress, each waiting until the other is inside its listener too: both
// takes return with the other reader's sample (neither store holds up the other's take).
TEST_F(EntitiesTest, ListenersOfTwoReadersTakeFromEachOtherWhileBothStoresRun)
{
    DDS_DomainParticipant *p = participant();
    struct Side {
        DDS_DataReader *r = nullptr;
        DDS_DataWriter *w = nullptr;
        std::atomic<bool> in{false};
        std::atomic<bool> waited{false};
        std::atomic<int> rc{DDS_RETCODE_ERROR};
        std::vector<Taken> got;
        Side *other = nullptr;
    } a, b;
    a.other = &b;
    b.other = &a;
    DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
    l.on_data_available = [](void *d, DDS_DataReader *) {
        auto *s = static_cast<Side *>(d);
        if (s->in.exchange(true)) return;
        s->waited = wait_until([s] { return s->other->in.load(); }, 30000);
        s->rc = read_or_take(s->other->r, true, s->got);
    };
    for (Side *s : {&a, &b}) {
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("X").c_str(),
                                                          "VeskTest::Keyed", nullptr, nullptr, 0);
        l.as_listener.listener_data = s;
        s->r = reader(p, t, nullptr, &l, DDS_DATA_AVAILABLE_STATUS);
        ASSERT_NE(s->r, nullptr);
        s->w = writer(p, t);
        ASSERT_TRUE(matched(s->w, 1));
    }
    std::thread writing_a([&] { write(a.w, 1, "a", 1); });
    std::thread writing_b([&] { write(b.w, 2, "b", 2); });
    writing_a.join();
    writing_b.join();
    for (Side *s : {&a, &b}) {
        SCOPED_TRACE(s == &a ? "listener of the first reader" : "listener of the second reader");
        EXPECT_TRUE(s->waited.load());
        EXPECT_EQ(s->rc.load(), DDS_RETCODE_OK);
        ASSERT_EQ(s->got.size(), 1u);
        EXPECT_EQ(s->got[0].sample.id, s == &a ? 2 : 1);
        DDS_DataReader_set_listener(s->r, nullptr, 0); // the sides go out of scope before the readers
    }
}

TEST_F(EntitiesTest, WaitSetConditions)
{
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    DDS_WaitSet *ws = DDS_WaitSet_new();
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    DDS_CountingCondition *counting = DDS_CountingCondition_new(&ws);
    DDS_ReadCondition *rc = DDS_DataReader_create_readcondition(x.r, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                DDS_ALIVE_INSTANCE_STATE);
    ASSERT_TRUE(ws && guard && counting && rc);
    DDS_StatusCondition *sc = DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(x.r));
    ASSERT_EQ(DDS_StatusCondition_set_enabled_statuses(sc, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
    for (DDS_Condition *c : {DDS_GuardCondition_as_condition(guard), DDS_CountingCondition_as_condition(counting),
                             DDS_ReadCondition_as_condition(rc), DDS_StatusCondition_as_condition(sc)}) {
        ASSERT_EQ(DDS_WaitSet_attach_condition(ws, c), DDS_RETCODE_OK);
    }
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    const DDS_Duration_t short_wait{0, 50000000};
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &short_wait), DDS_RETCODE_TIMEOUT);
    EXPECT_EQ(DDS_ConditionSeq_get_length(&active), 0);

    DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_TRUE);
    const DDS_Duration_t wait{2, 0};
    ASSERT_EQ(DDS_WaitSet_wait(ws, &active, &wait), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_ConditionSeq_get_length(&active), 1);
    EXPECT_EQ(DDS_ConditionSeq_get(&active, 0), DDS_GuardCondition_as_condition(guard));
    DDS_GuardCondition_set_trigger_value(guard, DDS_BOOLEAN_FALSE);

    DDS_CountingCondition_increment(counting, 2);
    DDS_CountingCondition_decrement(counting, 1);
    ASSERT_EQ(DDS_WaitSet_wait(ws, &active, &wait), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_ConditionSeq_get(&active, 0), DDS_CountingCondition_as_condition(counting));
    EXPECT_EQ(DDS_CountingCondition_get_user_object(counting), &ws);
    DDS_CountingCondition_decrement(counting, 1);
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &short_wait), DDS_RETCODE_TIMEOUT);

    write(x.w, 1, "x", 1);
    ASSERT_EQ(DDS_WaitSet_wait(ws, &active, &wait), DDS_RETCODE_OK);
    std::vector<DDS_Condition *> got(active._contiguous_buffer, active._contiguous_buffer + active._length);
    EXPECT_NE(std::find(got.begin(), got.end(), DDS_ReadCondition_as_condition(rc)), got.end());
    // Taking with the condition clears both the read condition and data available.
    std::vector<Taken> taken;
    ASSERT_EQ(read_or_take(x.r, true, taken, DDS_LENGTH_UNLIMITED, 0, 0, 0, VESK_ALL_INSTANCES, nullptr, rc),
              DDS_RETCODE_OK);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &short_wait), DDS_RETCODE_TIMEOUT);

    DDS_ConditionSeq_finalize(&active);
    EXPECT_EQ(DDS_WaitSet_delete(ws), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_CountingCondition_delete(counting), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(x.r, rc), DDS_RETCODE_OK);
}

// A guard or counting condition changed while no wait-set held it is seen as it is when it is
// attached: triggered at once, or not at all once it was cleared while detached.
TEST_F(EntitiesTest, GuardAndCountingConditionsChangedWhileDetachedAreSeenAsTheyAreWhenAttached)
{
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    DDS_CountingCondition *counting = DDS_CountingCondition_new(nullptr);
    ASSERT_TRUE(guard && counting);
    struct Case {
        const char *name;
        DDS_Condition *condition;
        std::function<void(bool)> set;
    };
    const Case cases[] = {
        {"guard", DDS_GuardCondition_as_condition(guard),
         [guard](bool on) { DDS_GuardCondition_set_trigger_value(guard, on ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE); }},
        {"counting", DDS_CountingCondition_as_condition(counting),
         [counting](bool on) {
             if (on) DDS_CountingCondition_increment(counting, 1);
             else DDS_CountingCondition_decrement(counting, 1);
         }},
    };
    const DDS_Duration_t short_wait{0, 50000000};
    const DDS_Duration_t wait{2, 0};
    DDS_ConditionSeq active;
    DDS_ConditionSeq_initialize(&active);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_WaitSet *ws = DDS_WaitSet_new();
        DDS_WaitSet *other = DDS_WaitSet_new();
        ASSERT_TRUE(ws && other);
        // Triggered before any wait-set holds it.
        c.set(true);
        ASSERT_EQ(DDS_WaitSet_attach_condition(ws, c.condition), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_WaitSet_wait(ws, &active, &wait), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_ConditionSeq_get_length(&active), 1);
        EXPECT_EQ(DDS_ConditionSeq_get(&active, 0), c.condition);
        // Cleared while detached, then attached again: nothing to report.
        ASSERT_EQ(DDS_WaitSet_detach_condition(ws, c.condition), DDS_RETCODE_OK);
        c.set(false);
        ASSERT_EQ(DDS_WaitSet_attach_condition(ws, c.condition), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &short_wait), DDS_RETCODE_TIMEOUT);
        // Triggered while held by one wait-set, then attached to a second: both see it.
        c.set(true);
        ASSERT_EQ(DDS_WaitSet_attach_condition(other, c.condition), DDS_RETCODE_OK);
        for (DDS_WaitSet *w : {ws, other}) {
            ASSERT_EQ(DDS_WaitSet_wait(w, &active, &wait), DDS_RETCODE_OK);
            EXPECT_EQ(DDS_ConditionSeq_get(&active, 0), c.condition);
        }
        c.set(false);
        EXPECT_EQ(DDS_WaitSet_wait(other, &active, &short_wait), DDS_RETCODE_TIMEOUT);
        EXPECT_EQ(DDS_WaitSet_delete(ws), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_WaitSet_delete(other), DDS_RETCODE_OK);
    }
    DDS_ConditionSeq_finalize(&active);
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_CountingCondition_delete(counting), DDS_RETCODE_OK);
}

// A wait-set with nothing attached (or whose last condition was detached) still waits its whole
// timeout: a service loop over an empty wait-set would otherwise spin on a core, as Cyclone's own
// wait returns at once when no entity is attached to it.
TEST_F(EntitiesTest, AWaitWithNothingAttachedLastsItsTimeout)
{
    DDS_GuardCondition *guard = DDS_GuardCondition_new();
    ASSERT_NE(guard, nullptr);
    for (const bool attachedOnce : {false, true}) {
        SCOPED_TRACE(attachedOnce ? "condition attached, then detached" : "nothing ever attached");
        DDS_WaitSet *ws = DDS_WaitSet_new();
        ASSERT_NE(ws, nullptr);
        if (attachedOnce) {
            ASSERT_EQ(DDS_WaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(guard)), DDS_RETCODE_OK);
            ASSERT_EQ(DDS_WaitSet_detach_condition(ws, DDS_GuardCondition_as_condition(guard)), DDS_RETCODE_OK);
        }
        DDS_ConditionSeq active;
        DDS_ConditionSeq_initialize(&active);
        const DDS_Duration_t timeout{0, 300000000};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &timeout), DDS_RETCODE_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        EXPECT_EQ(DDS_ConditionSeq_get_length(&active), 0);
        DDS_ConditionSeq_finalize(&active);
        EXPECT_EQ(DDS_WaitSet_delete(ws), DDS_RETCODE_OK);
    }
    EXPECT_EQ(DDS_GuardCondition_delete(guard), DDS_RETCODE_OK);
}

// An asynchronous wait-set watches guard and counting conditions without Cyclone (they queue
// themselves) and reader conditions through its Cyclone wait-set. Its thread has to come back
// for either kind whichever way it is waiting: on its own futex while only guard conditions are
// attached, in the Cyclone wait once a read condition is; and a guard triggered while the pool
// is stopped is dispatched once it starts again.
TEST_F(EntitiesTest, AsyncWaitSetDispatchesGuardCountingAndReadConditionsAlike)
{
    struct State {
        DDS_GuardCondition *guard = nullptr;
        DDS_CountingCondition *counting = nullptr;
        DDS_ReadCondition *rc = nullptr;
        DDS_DataReader *r = nullptr;
        std::atomic<int> guard_calls{0};
        std::atomic<int> counting_calls{0};
        std::atomic<int> taken{0};
    } st;
    DDS_DomainParticipant *p = participant();
    Pair x = keyed_pair(p);
    st.r = x.r;
    st.guard = DDS_GuardCondition_new();
    st.counting = DDS_CountingCondition_new(nullptr);
    st.rc = DDS_DataReader_create_readcondition(x.r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
    ASSERT_TRUE(st.guard && st.counting && st.rc);
    DDS_ConditionHandler hg = {&st, [](void *d, DDS_Condition *) {
                                   auto *s = static_cast<State *>(d);
                                   DDS_GuardCondition_set_trigger_value(s->guard, DDS_BOOLEAN_FALSE);
                                   s->guard_calls++;
                                }};
    DDS_ConditionHandler hc = {&st, [](void *d, DDS_Condition *) {
                                   auto *s = static_cast<State *>(d);
                                   DDS_CountingCondition_decrement(s->counting, 1);
                                   s->counting_calls++;
                               }};
    DDS_ConditionHandler hr = {&st, [](void *d, DDS_Condition *) {
                                   auto *s = static_cast<State *>(d);
                                   std::vector<Taken> taken;
                                   read_or_take(s->r, true, taken, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, s->rc);
                                   s->taken += (int)taken.size();
                               }};
    ASSERT_EQ(DDS_Condition_set_handler(DDS_GuardCondition_as_condition(st.guard), &hg), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Condition_set_handler(DDS_CountingCondition_as_condition(st.counting), &hc), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Condition_set_handler(DDS_ReadCondition_as_condition(st.rc), &hr), DDS_RETCODE_OK);
    DDS_AsyncWaitSet *ws = DDS_AsyncWaitSet_new(nullptr);
    ASSERT_NE(ws, nullptr);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_GuardCondition_as_condition(st.guard)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);

    // Only a guard attached: the thread sleeps on its own.
    DDS_GuardCondition_set_trigger_value(st.guard, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_until([&] { return st.guard_calls.load() == 1; }));
    // A read condition joins while the thread sleeps: it has to wait on Cyclone from then on.
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_ReadCondition_as_condition(st.rc)), DDS_RETCODE_OK);
    write(x.w, 1, "a", 1);
    ASSERT_TRUE(wait_until([&] { return st.taken.load() == 1; }));
    // Guard and counting conditions reach the thread waiting on Cyclone.
    DDS_GuardCondition_set_trigger_value(st.guard, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_until([&] { return st.guard_calls.load() == 2; }));
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(ws, DDS_CountingCondition_as_condition(st.counting)), DDS_RETCODE_OK);
    DDS_CountingCondition_increment(st.counting, 2);
    ASSERT_TRUE(wait_until([&] { return st.counting_calls.load() == 2; }));
    write(x.w, 2, "b", 2);
    ASSERT_TRUE(wait_until([&] { return st.taken.load() == 2; }));
    // Without the read condition, back to the thread's own sleep.
    ASSERT_EQ(DDS_AsyncWaitSet_detach_condition(ws, DDS_ReadCondition_as_condition(st.rc)), DDS_RETCODE_OK);
    DDS_GuardCondition_set_trigger_value(st.guard, DDS_BOOLEAN_TRUE);
    ASSERT_TRUE(wait_until([&] { return st.guard_calls.load() == 3; }));
    // Triggered while stopped: dispatched after the start.
    ASSERT_EQ(DDS_AsyncWaitSet_stop(ws), DDS_RETCODE_OK);
    DDS_GuardCondition_set_trigger_value(st.guard, DDS_BOOLEAN_TRUE);
    DDS_CountingCondition_increment(st.counting, 1);
    EXPECT_EQ(st.guard_calls.load(), 3);
    ASSERT_EQ(DDS_AsyncWaitSet_start(ws), DDS_RETCODE_OK);
    ASSERT_TRUE(wait_until([&] { return st.guard_calls.load() == 4 && st.counting_calls.load() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(st.guard_calls.load(), 4); // lowered by its handler: not dispatched again
    EXPECT_EQ(st.counting_calls.load(), 3);

    EXPECT_EQ(DDS_AsyncWaitSet_delete(ws), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_GuardCondition_delete(st.guard), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_CountingCondition_delete(st.counting), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(x.r, st.rc), DDS_RETCODE_OK);
}

TEST_F(EntitiesTest, IgnoredParticipantNeverReachesTheIgnoringOne)
{
    DDS_DomainParticipant *ignored = participant("ignored");
    DDS_DomainParticipant *me = participant("me");
    const std::string name = testsupport::unique_topic_name("I");
    DDS_Topic *t1 = DDS_DomainParticipant_create_topic(ignored, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *t2 = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataReader *r = reader(me, t2);
    DDS_InstanceHandle_t ih = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(ignored));
    ASSERT_EQ(DDS_DomainParticipant_ignore_participant(me, &ih), DDS_RETCODE_OK);
    DDS_DataWriter *w = writer(ignored, t1);
    // A third participant's writer is still seen, which shows the wire works.
    DDS_DomainParticipant *other = participant("other");
    DDS_Topic *t3 = DDS_DomainParticipant_create_topic(other, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataWriter *w3 = writer(other, t3);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(w3, 1));
    for (int i = 0; i < 5; i++) write(w, 1, "ignored", i);
    write(w3, 2, "seen", 2);
    auto got = wait_take(r, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    read_or_take(r, true, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 2);
    // Matched status leaves the ignored writer out.
    DDS_SubscriptionMatchedStatus ms{};
    ASSERT_EQ(DDS_DataReader_get_subscription_matched_status(r, &ms), DDS_RETCODE_OK);
    EXPECT_EQ(ms.current_count, 1);
    // Discovery: neither the ignored participant nor its writer show in the builtin readers.
    DDS_Subscriber *bs = DDS_DomainParticipant_get_builtin_subscriber(me);
    DDS_DataReader *pr = DDS_Subscriber_lookup_datareader(bs, DDS_PARTICIPANT_TOPIC_NAME);
    DDS_DataReader *wr = DDS_Subscriber_lookup_datareader(bs, DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_TRUE(pr && wr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    DDS_GUID_t ig;
    DDS_GUID_from_instance_handle(&ig, &ih);
    bool saw_other = false;
    if (DDS_DataReader_take_untypedI(pr, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            auto *d = static_cast<DDS_ParticipantBuiltinTopicData *>(samples[i]);
            if (d == nullptr) continue;
            DDS_GUID_t g;
            DDS_BuiltinTopicKey_to_guid(&d->key, &g);
            EXPECT_FALSE(DDS_GUID_equals(&g, &ig));
            if (d->participant_name.name && strcmp(d->participant_name.name, "other") == 0) saw_other = true;
        }
        DDS_DataReader_return_loan_untypedI(pr, samples, &infos);
    }
    EXPECT_TRUE(saw_other);
    if (DDS_DataReader_take_untypedI(wr, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            auto *d = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
            if (d == nullptr) continue;
            DDS_GUID_t g;
            DDS_BuiltinTopicKey_to_guid(&d->participant_key, &g);
            EXPECT_FALSE(DDS_GUID_equals(&g, &ig));
        }
        DDS_DataReader_return_loan_untypedI(wr, samples, &infos);
    }
}

// Has `me` ignore the participant `p`, or the writer `w` when p is null.
DDS_ReturnCode_t ignore(DDS_DomainParticipant *me, DDS_DomainParticipant *p, DDS_DataWriter *w)
{
    if (p != nullptr) {
        DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(p));
        return DDS_DomainParticipant_ignore_participant(me, &h);
    }
    DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w));
    return DDS_DomainParticipant_ignore_publication(me, &h);
}

// The ignore filter looks a remote writer up through one reader of the topic: with that reader
// deleted, another reader of the topic serves it, and still drops what an ignored participant
// writes.
TEST_F(EntitiesTest, IgnoreStillAppliesAfterTheTopicsFirstReaderIsDeleted)
{
    DDS_DomainParticipant *ignored = participant("ignored");
    DDS_DomainParticipant *me = participant("me");
    DDS_DomainParticipant *other = participant("other");
    const std::string name = testsupport::unique_topic_name("IR");
    DDS_Topic *ti = DDS_DomainParticipant_create_topic(ignored, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tm = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *to = DDS_DomainParticipant_create_topic(other, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataReader *first = reader(me, tm);
    DDS_DataReader *second = reader(me, tm);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(ignore(me, ignored, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_Subscriber_delete_datareader(DDS_DataReader_get_subscriber(first), first), DDS_RETCODE_OK);
    DDS_DataWriter *w = writer(ignored, ti);
    DDS_DataWriter *w3 = writer(other, to);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(w3, 1));
    for (int i = 0; i < 5; i++) write(w, 1, "ignored", i);
    // Acknowledged: the reader has had them (and dropped them) before the next writer's sample.
    const DDS_Duration_t wait = {30, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &wait), DDS_RETCODE_OK);
    write(w3, 2, "seen", 2);
    auto got = wait_take(second, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 2);
}

// A topic's first reader comes after its writer, after an ignore and after the topic's QoS changed
// in policies the topic's Cyclone entity keeps from its creation: the reader is made (on the
// topic's reader side, made with it), gets the writer's samples and not the ignored writer's.
TEST_F(EntitiesTest, ATopicsFirstReaderAfterItsWriterAndAQosChangeGetsWhatItShould)
{
    DDS_DomainParticipant *ignored = participant("ignored");
    DDS_DomainParticipant *me = participant("me");
    const std::string name = testsupport::unique_topic_name("FR");
    DDS_Topic *ti = DDS_DomainParticipant_create_topic(ignored, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tm = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    ASSERT_TRUE(ti && tm);
    DDS_DataWriter *mine = writer(me, tm);
    DDS_DataWriter *w = writer(ignored, ti);
    ASSERT_TRUE(mine && w);
    DDS_TopicQos q = DDS_TopicQos_INITIALIZER;
    ASSERT_EQ(DDS_Topic_get_qos(tm, &q), DDS_RETCODE_OK);
    q.transport_priority.value = 7;
    q.deadline.period = DDS_Duration_t{3600, 0};
    const DDS_Octet data[] = {'t', 'd'};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&q.topic_data.value, data, 2));
    ASSERT_EQ(DDS_Topic_set_qos(tm, &q), DDS_RETCODE_OK);
    DDS_TopicQos_finalize(&q);
    ASSERT_EQ(ignore(me, ignored, nullptr), DDS_RETCODE_OK);
    DDS_DataReader *r = reader(me, tm);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(matched(w, 1));
    ASSERT_TRUE(matched(mine, 1));
    for (int i = 0; i < 5; i++) write(w, 1, "ignored", i);
    const DDS_Duration_t wait = {30, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &wait), DDS_RETCODE_OK);
    write(mine, 2, "mine", 2);
    auto got = wait_take(r, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 2);
}

// An ignore that comes after a writer's samples were accepted applies to its next samples: the
// answers the delivering thread remembers for the writer do not outlive the ignore.
TEST_F(EntitiesTest, IgnoreAfterSamplesWereAcceptedDropsTheNextOnes)
{
    enum class Ignore { Participant, Publication };
    const struct {
        const char *name;
        Ignore what;
    } cases[] = {{"the writer's participant", Ignore::Participant}, {"the writer", Ignore::Publication}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_DomainParticipant *app = participant("app");
        DDS_DomainParticipant *me = participant("me");
        DDS_DomainParticipant *other = participant("other");
        const std::string name = testsupport::unique_topic_name("IA");
        DDS_Topic *ta = DDS_DomainParticipant_create_topic(app, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tm = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *to = DDS_DomainParticipant_create_topic(other, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_DataReader *r = reader(me, tm);
        DDS_DataWriter *w = writer(app, ta);
        DDS_DataWriter *w3 = writer(other, to);
        ASSERT_TRUE(r && w && w3);
        // Already ignoring something else: the writer is looked at, and found not ignored.
        DDS_InstanceHandle_t unrelated = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w));
        unrelated.keyHash.value[0] ^= 0xFF;
        ASSERT_EQ(DDS_DomainParticipant_ignore_publication(me, &unrelated), DDS_RETCODE_OK);
        ASSERT_TRUE(matched(w, 1));
        ASSERT_TRUE(matched(w3, 1));
        ASSERT_TRUE(matched(r, 2));
        write(w, 1, "before", 1);
        auto got = wait_take(r, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_STREQ(got[0].sample.text, "before");

        ASSERT_EQ(ignore(me, c.what == Ignore::Participant ? app : nullptr, w), DDS_RETCODE_OK);
        for (int i = 0; i < 5; i++) write(w, 1, "after", i);
        // Acknowledged: the reader has dealt with every one of them.
        const DDS_Duration_t ack_wait{60, 0};
        ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &ack_wait), DDS_RETCODE_OK);
        write(w3, 2, "seen", 2);
        got = wait_take(r, 1);
        read_or_take(r, true, got);
        bool seen = false;
        for (const auto &t : got) {
            EXPECT_STRNE(t.sample.text, "after");
            seen = seen || std::string(t.sample.text) == "seen";
        }
        EXPECT_TRUE(seen);
    }
}

// The publication ignore rule decides before a writer's first sample is accepted: the history a
// TRANSIENT_LOCAL writer sends a new reader at once never gets through when the rule ignores that
// writer, while the rule leaves other writers alone and can be removed.
TEST_F(EntitiesTest, PublicationIgnoreRuleDropsAWritersHistoryFromItsFirstSample)
{
    DDS_DomainParticipant *app = participant("app");
    DDS_DomainParticipant *me = participant("me");
    const std::string name = testsupport::unique_topic_name("IR");
    DDS_Topic *ta = DDS_DomainParticipant_create_topic(app, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_Topic *tm = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    auto durableWriter = [&](DDS_ServiceQosPolicyKind kind) {
        DDS_DataWriterQos q = reliable_writer_qos(app);
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        q.service.kind = kind;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(app), ta, &q,
                                                            nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    };
    DDS_DataWriter *relay = durableWriter(DDS_PERSISTENCE_SERVICE_QOS);
    DDS_DataWriter *source = durableWriter(DDS_NO_SERVICE_QOS);
    ASSERT_TRUE(relay && source);
    for (int i = 0; i < 5; i++) write(relay, i, "relayed", i);
    write(source, 9, "source", 9);
    struct Seen {
        std::mutex mutex;
        std::set<std::string> topics;
    } seen;
    auto rule = [](void *arg, const DDS_PublicationBuiltinTopicData *d) -> DDS_Boolean {
        auto *s = static_cast<Seen *>(arg);
        std::lock_guard<std::mutex> lk(s->mutex);
        s->topics.insert(d->topic_name != nullptr ? d->topic_name : "");
        return d->service.kind == DDS_PERSISTENCE_SERVICE_QOS ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    };
    ASSERT_EQ(DDS_DomainParticipant_set_publication_ignore_ruleI(me, rule, &seen), DDS_RETCODE_OK);
    DDS_DataReaderQos rq = reliable_reader_qos(me);
    rq.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(me),
                                                         DDS_Topic_as_topicdescription(tm), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(matched(relay, 1));
    ASSERT_TRUE(matched(source, 1));
    // Both histories were sent once the writers matched; the relay's is acknowledged, so dealt
    // with, once wait_for_acknowledgments returns.
    const DDS_Duration_t ack_wait{60, 0};
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(relay, &ack_wait), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(source, &ack_wait), DDS_RETCODE_OK);
    auto got = wait_take(r, 1);
    read_or_take(r, true, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].sample.text, "source");
    {
        std::lock_guard<std::mutex> lk(seen.mutex);
        EXPECT_EQ(seen.topics, std::set<std::string>{name});
    }

    // Without the rule the relay's next samples get through.
    ASSERT_EQ(DDS_DomainParticipant_set_publication_ignore_ruleI(me, nullptr, nullptr), DDS_RETCODE_OK);
    write(relay, 7, "after", 7);
    got = wait_take(r, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].sample.text, "after");
}

// A participant that republishes what it reads (ignoring itself, or its own writer) must still
// see an instance lose its last writer: its own writer, matched locally, does not keep the
// instance alive in its reader after the application unregisters it.
TEST_F(EntitiesTest, IgnoredOwnWriterDoesNotKeepInstancesAlive)
{
    enum class Ignore { OwnParticipant, OwnPublication };
    const struct {
        const char *name;
        Ignore what;
    } cases[] = {{"participant ignores itself", Ignore::OwnParticipant},
                 {"participant ignores its own writer", Ignore::OwnPublication}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DDS_DomainParticipant *app = participant("app");
        DDS_DomainParticipant *me = participant("republisher");
        const std::string name = testsupport::unique_topic_name("U");
        DDS_Topic *ta = DDS_DomainParticipant_create_topic(app, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tm = DDS_DomainParticipant_create_topic(me, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_DataReader *r = reader(me, tm);
        DDS_DataWriter *own = writer(me, tm);
        ASSERT_TRUE(r && own);
        ASSERT_EQ(ignore(me, c.what == Ignore::OwnParticipant ? me : nullptr, own), DDS_RETCODE_OK);
        DDS_DataWriterQos q = reliable_writer_qos(app);
        q.writer_data_lifecycle.autodispose_unregistered_instances = DDS_BOOLEAN_FALSE;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(app), ta, &q,
                                                            nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(matched(w, 1));
        ASSERT_TRUE(matched(r, 1));
        write(w, 1, "app", 1);
        auto got = wait_take(r, 1);
        ASSERT_EQ(got.size(), 1u);
        // The republished copy registers the instance with the own writer, which the reader ignores.
        write(own, 1, "copy", 1);
        KeyedSample k1 = keyed(1, "", 0);
        ASSERT_EQ(DDS_DataWriter_unregister_instance_untypedI(w, &k1, nullptr), DDS_RETCODE_OK);
        std::vector<Taken> states;
        EXPECT_TRUE(wait_until([&] {
            read_or_take(r, true, states, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                         DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
            return !states.empty();
        }));
        for (const auto &t : states) EXPECT_NE(std::string(t.sample.text), "copy");
    }
}

TEST_F(EntitiesTest, BuiltinDataCarriesPropagatedPropertiesAndOwnTypes)
{
    DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(factory, &q);
    DDS_EntityNameQosPolicy_set_name(&q.participant_name, "router");
    DDS_EntityNameQosPolicy_set_role_name(&q.participant_name, "edge");
    q.service.kind = DDS_ROUTING_SERVICE_QOS;
    const uint8_t app_bytes[] = {1, 2, 3};
    DDS_QosPolicyHelper_set_octets(&q.user_data.value, app_bytes, 3);
    DDS_PropertyQosPolicyHelper_add_property(&q.property, "qel.routing_service.group_name", "g1", DDS_BOOLEAN_TRUE);
    DDS_PropertyQosPolicyHelper_add_property(&q.property, "qel.service.version", "7.7.0.0", DDS_BOOLEAN_TRUE);
    DDS_PropertyQosPolicyHelper_add_property(&q.property, "local.only", "x", DDS_BOOLEAN_FALSE);
    // Passwords are never propagated, whatever their flag says.
    DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_reader.state.odbc.password", "s3cret",
                                             DDS_BOOLEAN_TRUE);
    DDS_DomainParticipant *a = DDS_DomainParticipantFactory_create_participant(factory, domain, &q, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&q);
    ASSERT_NE(a, nullptr);
    participants.push_back(a);
    VESK_TypeCodec kc = make_codec(&keyed_codec);
    DDS_DomainParticipant_register_type_codecI(a, "VeskTest::Keyed", &kc);
    const std::string name = testsupport::unique_topic_name("B");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(a, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataWriter *w = writer(a, t);
    ASSERT_NE(w, nullptr);

    DDS_DomainParticipant *b = participant("observer");
    DDS_Subscriber *bs = DDS_DomainParticipant_get_builtin_subscriber(b);
    DDS_DataReader *pr = DDS_Subscriber_lookup_datareader(bs, DDS_PARTICIPANT_TOPIC_NAME);
    DDS_DataReader *wr = DDS_Subscriber_lookup_datareader(bs, DDS_PUBLICATION_TOPIC_NAME);
    DDS_GUID_t ag;
    DDS_InstanceHandle_t ah = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(a));
    DDS_GUID_from_instance_handle(&ag, &ah);

    bool found_participant = false;
    ASSERT_TRUE(wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_read_untypedI(pr, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) != DDS_RETCODE_OK)
            return false;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            auto *d = static_cast<DDS_ParticipantBuiltinTopicData *>(samples[i]);
            DDS_GUID_t g;
            DDS_BuiltinTopicKey_to_guid(&d->key, &g);
            if (!DDS_GUID_equals(&g, &ag)) continue;
            found_participant = true;
            EXPECT_STREQ(d->participant_name.name, "router");
            EXPECT_STREQ(d->participant_name.role_name, "edge");
            EXPECT_EQ(d->service.kind, DDS_ROUTING_SERVICE_QOS);
            EXPECT_EQ(d->user_data.value._length, 3u);
            if (d->user_data.value._length == 3) {
                EXPECT_EQ(memcmp(d->user_data.value._contiguous_buffer, app_bytes, 3), 0);
            }
            DDS_Property_t *gp = DDS_PropertyQosPolicyHelper_lookup_property(&d->property, "qel.routing_service.group_name");
            EXPECT_NE(gp, nullptr);
            if (gp != nullptr) {
                EXPECT_STREQ(gp->value, "g1");
            }
            EXPECT_NE(DDS_PropertyQosPolicyHelper_lookup_property(&d->property, "qel.service.version"), nullptr);
            EXPECT_EQ(DDS_PropertyQosPolicyHelper_lookup_property(&d->property, "local.only"), nullptr);
            EXPECT_EQ(DDS_PropertyQosPolicyHelper_lookup_property(&d->property, "dds.data_reader.state.odbc.password"),
                      nullptr);
        }
        DDS_DataReader_return_loan_untypedI(pr, samples, &infos);
        return found_participant;
    }));

    // Our own publication: names and the type information of the registry.
    bool found_pub = false;
    ASSERT_TRUE(wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(wr, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
            return false;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            auto *d = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
            if (d == nullptr || strcmp(d->topic_name, name.c_str()) != 0) continue;
            found_pub = true;
            EXPECT_STREQ(d->type_name, "VeskTest::Keyed");
            EXPECT_EQ(d->reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
            EXPECT_EQ(d->type_information._length, keyed_codec.type_bytes.info.size());
        }
        DDS_DataReader_return_loan_untypedI(wr, samples, &infos);
        return found_pub;
    }));
}

// Names Cyclone refuses on the wire (':' '-' '.', a leading digit, "DCPS") travel under another
// name: the samples flow, and discovery shows the name as the application gave it.
TEST_F(EntitiesTest, TopicNamesCycloneRefusesTravelAndComeBackWhole)
{
    DDS_DomainParticipant *a = participant("names a");
    DDS_DomainParticipant *b = participant("names b");
    const std::string unique = testsupport::unique_topic_name("N");
    const std::string names[] = {"QEL::Svc::" + unique, unique + "-x.y", "9" + unique, "DCPS" + unique,
                                 "plain_" + unique + "/ok"};
    DDS_DataReader *pr = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(b),
                                                          DDS_PUBLICATION_TOPIC_NAME);
    std::vector<std::string> discovered;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        DDS_Topic *ta = DDS_DomainParticipant_create_topic(a, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        DDS_Topic *tb = DDS_DomainParticipant_create_topic(b, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(ta, nullptr);
        ASSERT_NE(tb, nullptr);
        DDS_DataWriter *w = writer(a, ta);
        DDS_DataReader *r = reader(b, tb);
        ASSERT_TRUE(matched(w, 1));
        ASSERT_TRUE(matched(r, 1));
        write(w, 1, "x", 7);
        EXPECT_EQ(wait_take(r, 1).size(), 1u);
    }
    ASSERT_TRUE(wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(pr, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                auto *d = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
                if (d != nullptr && d->topic_name != nullptr) discovered.push_back(d->topic_name);
            }
            DDS_DataReader_return_loan_untypedI(pr, samples, &infos);
        }
        for (const std::string &name : names) {
            if (std::find(discovered.begin(), discovered.end(), name) == discovered.end()) return false;
        }
        return true;
    }));
}

// A builtin reader keeps discovery data once the application has looked it up. The builtin
// subscriber alone (every monitored participant and the collector hold it for their service
// requests) keeps nothing of a writer that came and went, however many do; a reader looked up
// before sees the writer come and go.
TEST_F(EntitiesTest, BuiltinReadersHoldDiscoveryDataOnlyOnceLookedUp)
{
    DDS_DomainParticipant *holder = participant("holder");
    DDS_DomainParticipant *watcher = participant("watcher");
    DDS_DomainParticipant *other = participant("other");
    ASSERT_NE(DDS_DomainParticipant_get_builtin_subscriber(holder), nullptr);
    DDS_DataReader *early = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(watcher),
                                                             DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(early, nullptr);
    const std::string name = testsupport::unique_topic_name("Gone");
    DDS_Topic *t = DDS_DomainParticipant_create_topic(other, name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = writer(other, t);
    ASSERT_NE(w, nullptr);

    // The watcher's reader has the writer, then its end.
    DDS_InstanceHandle_t gone = DDS_HANDLE_NIL;
    bool alive = false, ended = false;
    auto take_all = [](DDS_DataReader *r, const std::function<void(const DDS_PublicationBuiltinTopicData *,
                                                                      const DDS_SampleInfo &)> &each) {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const DDS_SampleInfo &info = *DDS_SampleInfoSeq_get_reference(&infos, i);
            each(info.valid_data ? static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]) : nullptr, info);
        }
        DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    };
    ASSERT_TRUE(wait_until([&] {
        take_all(early, [&](const DDS_PublicationBuiltinTopicData *d, const DDS_SampleInfo &info) {
            if (d != nullptr && d->topic_name != nullptr && name == d->topic_name) {
                gone = info.instance_handle;
                alive = true;
            }
        });
        return alive;
    }));
    ASSERT_EQ(DDS_Publisher_delete_datawriter(DDS_DataWriter_get_publisher(w), w), DDS_RETCODE_OK);
    ASSERT_TRUE(wait_until([&] {
        take_all(early, [&](const DDS_PublicationBuiltinTopicData *, const DDS_SampleInfo &info) {
            if (DDS_InstanceHandle_equals(&info.instance_handle, &gone) &&
                info.instance_state != DDS_ALIVE_INSTANCE_STATE) {
                ended = true;
            }
        });
        return ended;
    }));

    // The holder's reader, looked up now, has nothing of it.
    DDS_DataReader *late = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(holder),
                                                            DDS_PUBLICATION_TOPIC_NAME);
    ASSERT_NE(late, nullptr);
    int kept = 0;
    take_all(late, [&](const DDS_PublicationBuiltinTopicData *, const DDS_SampleInfo &info) {
        if (DDS_InstanceHandle_equals(&info.instance_handle, &gone)) ++kept;
    });
    EXPECT_EQ(kept, 0) << "samples of the writer that had gone before the reader was looked up";
}

// Endpoints made in this process are announced to another participant's builtin readers with
// their topic's type, also when the reader takes the announcement while Cyclone is still making
// the endpoint (it announces it before the platform knows the endpoint's GUID): here the readers'
// listeners take at once, as a discovery reader does. A reader of discovery data meeting the type
// for the first time (a recorder's auto route) has nothing but that announcement to learn it from.
TEST_F(EntitiesTest, EndpointsMadeInThisProcessAreAnnouncedWithTheirType)
{
    KeyedTypeCode keyed_tc;
    DDS_DomainParticipant *maker = participant("maker");
    DDS_DomainParticipant *observer = participant("observer");
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(observer, nullptr);
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(maker, "VeskTest::FromTypeCode", keyed_tc.tc), DDS_RETCODE_OK);
    const std::string prefix = testsupport::unique_topic_name("Made");
    constexpr int kTopics = 40;
    struct Kind {
        const char *what;
        bool publications;
        const std::string *prefix;
        std::mutex mutex;
        std::set<std::string> typed, untyped; // topic names announced with and without a type code
        void take(DDS_DataReader *r)
        {
            void **samples = nullptr;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ALIVE_INSTANCE_STATE) != DDS_RETCODE_OK) {
                return;
            }
            std::lock_guard<std::mutex> g(mutex);
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                if (!DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data || samples[i] == nullptr) continue;
                const auto *pub = static_cast<const DDS_PublicationBuiltinTopicData *>(samples[i]);
                const auto *sub = static_cast<const DDS_SubscriptionBuiltinTopicData *>(samples[i]);
                const char *topic = publications ? pub->topic_name : sub->topic_name;
                const void *type_code = publications ? pub->type_code : sub->type_code;
                if (topic == nullptr || std::string(topic).rfind(*prefix, 0) != 0) continue;
                (type_code != nullptr ? typed : untyped).insert(topic);
            }
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        }
        size_t seen()
        {
            std::lock_guard<std::mutex> g(mutex);
            std::set<std::string> all = typed;
            all.insert(untyped.begin(), untyped.end());
            return all.size();
        }
    } kinds[2];
    kinds[0].what = "publication";
    kinds[0].publications = true;
    kinds[1].what = "subscription";
    kinds[1].publications = false;
    DDS_Subscriber *bs = DDS_DomainParticipant_get_builtin_subscriber(observer);
    const char *builtin_topics[] = {DDS_PUBLICATION_TOPIC_NAME, DDS_SUBSCRIPTION_TOPIC_NAME};
    std::vector<DDS_DataReader *> builtin_readers;
    for (int k = 0; k < 2; ++k) {
        kinds[k].prefix = &prefix;
        DDS_DataReader *r = DDS_Subscriber_lookup_datareader(bs, builtin_topics[k]);
        ASSERT_NE(r, nullptr);
        DDS_DataReaderListener l = DDS_DataReaderListener_INITIALIZER;
        l.as_listener.listener_data = &kinds[k];
        l.on_data_available = [](void *d, DDS_DataReader *reader) { static_cast<Kind *>(d)->take(reader); };
        ASSERT_EQ(DDS_DataReader_set_listener(r, &l, DDS_DATA_AVAILABLE_STATUS), DDS_RETCODE_OK);
        builtin_readers.push_back(r);
    }
    for (int i = 0; i < kTopics; ++i) {
        const std::string name = prefix + "_" + std::to_string(i);
        DDS_Topic *t =
            DDS_DomainParticipant_create_topic(maker, name.c_str(), "VeskTest::FromTypeCode", nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(writer(maker, t), nullptr);
        EXPECT_NE(reader(maker, t), nullptr);
    }
    // Whatever the listeners have not taken yet is taken here.
    EXPECT_TRUE(wait_until([&] {
        for (int k = 0; k < 2; ++k) kinds[k].take(builtin_readers[k]);
        return kinds[0].seen() >= (size_t)kTopics && kinds[1].seen() >= (size_t)kTopics;
    }));
    for (DDS_DataReader *r : builtin_readers) {
        EXPECT_EQ(DDS_DataReader_set_listener(r, nullptr, DDS_STATUS_MASK_NONE), DDS_RETCODE_OK);
    }
    for (Kind &k : kinds) {
        std::lock_guard<std::mutex> g(k.mutex);
        std::string names;
        for (const std::string &n : k.untyped) names += " " + n;
        EXPECT_TRUE(k.untyped.empty()) << k.untyped.size() << " of " << kTopics << " " << k.what
                                       << "s announced without a type code:" << names;
    }
}

// Records built by a program (not delivered by discovery) are filled member by member: every
// sequence of an initialised record can grow.
TEST(BuiltinTopicRecords, InitialisedSequencesGrow)
{
    DDS_ParticipantBuiltinTopicData participant;
    DDS_ParticipantBuiltinTopicData_initialize(&participant);
    EXPECT_TRUE(DDS_TransportInfoSeq_ensure_length(&participant.transport_info, 2, 2));
    EXPECT_TRUE(DDS_StringSeq_ensure_length(&participant.partition.name, 1, 1));
    EXPECT_TRUE(DDS_LocatorSeq_ensure_length(&participant.default_unicast_locators, 1, 1));
    EXPECT_EQ(DDS_PropertyQosPolicyHelper_assert_property(&participant.property, "n", "v", DDS_BOOLEAN_TRUE),
              DDS_RETCODE_OK);
    DDS_ParticipantBuiltinTopicData_finalize(&participant);

    DDS_PublicationBuiltinTopicData publication;
    DDS_PublicationBuiltinTopicData_initialize(&publication);
    EXPECT_TRUE(DDS_StringSeq_ensure_length(&publication.partition.name, 3, 3));
    EXPECT_TRUE(DDS_OctetSeq_ensure_length(&publication.topic_data.value, 4, 4));
    EXPECT_TRUE(DDS_LocatorFilterSeq_ensure_length(&publication.locator_filter.locator_filters, 1, 1));
    DDS_PublicationBuiltinTopicData_finalize(&publication);

    DDS_SubscriptionBuiltinTopicData subscription;
    DDS_SubscriptionBuiltinTopicData_initialize(&subscription);
    EXPECT_TRUE(DDS_StringSeq_ensure_length(&subscription.content_filter_property.expression_parameters, 2, 2));
    EXPECT_TRUE(DDS_LocatorSeq_ensure_length(&subscription.multicast_locators, 1, 1));
    EXPECT_TRUE(DDS_OctetSeq_ensure_length(&subscription.group_data.value, 1, 1));
    DDS_SubscriptionBuiltinTopicData_finalize(&subscription);
}

TEST_F(EntitiesTest, CreateDeleteCyclesReleaseEverything)
{
    // Run under the address sanitizer, this shows leaks of any entity kind.
    for (int round = 0; round < 3; round++) {
        DDS_DomainParticipant *p = participant(nullptr, round == 1);
        ASSERT_NE(p, nullptr);
        Pair x;
        x.topic = DDS_DomainParticipant_create_topic(p, "Cycle", "VeskTest::Keyed", nullptr, nullptr, 0);
        x.w = writer(p, x.topic);
        x.r = reader(p, x.topic);
        DDS_ReadCondition *rc = DDS_DataReader_create_readcondition(x.r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                    DDS_ANY_INSTANCE_STATE);
        DDS_Entity_get_statuscondition(DDS_DataReader_as_entity(x.r));
        DDS_DomainParticipant_get_builtin_subscriber(p);
        if (round == 1) {
            ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(p)), DDS_RETCODE_OK);
        }
        ASSERT_TRUE(matched(x.w, 1));
        write(x.w, 1, "c", round);
        wait_take(x.r, 1);
        EXPECT_NE(rc, nullptr);
        ASSERT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
        ASSERT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, p), DDS_RETCODE_OK);
        participants.pop_back();
    }
}

} // namespace

namespace {

TEST_F(EntitiesTest, QosFromFactoryProfiles)
{
    DDS_DomainParticipantFactoryQos fq = DDS_DomainParticipantFactoryQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_qos(factory, &fq), DDS_RETCODE_OK);
    DDS_DomainParticipantFactoryQos saved = DDS_DomainParticipantFactoryQos_INITIALIZER;
    DDS_DomainParticipantFactoryQos_copy(&saved, &fq);
    const char *doc =
        "<dds><qos_library name=\"TestLib\"><qos_profile name=\"Reliable\">"
        "<participant_qos><participant_name><name>from_profile</name></participant_name></participant_qos>"
        "<datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
        "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>7</depth></history></datawriter_qos>"
        "</qos_profile></qos_library></dds>";
    ASSERT_TRUE(DDS_StringSeq_ensure_length(&fq.profile.string_profile, 1, 1));
    char **slot = DDS_StringSeq_get_reference(&fq.profile.string_profile, 0);
    DDS_String_free(*slot);
    *slot = DDS_String_dup(doc);
    fq.profile.ignore_user_profile = DDS_BOOLEAN_TRUE;
    fq.profile.ignore_environment_profile = DDS_BOOLEAN_TRUE;
    fq.profile.ignore_resource_profile = DDS_BOOLEAN_TRUE;
    ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &fq), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DomainParticipantFactory_load_profiles(factory), DDS_RETCODE_OK);

    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_w_topic_name(factory, &wq, "TestLib",
                                                                                       "Reliable", nullptr),
              DDS_RETCODE_OK);
    EXPECT_EQ(wq.reliability.kind, DDS_RELIABLE_RELIABILITY_QOS);
    EXPECT_EQ(wq.history.depth, 7);
    EXPECT_EQ(DDS_DomainParticipantFactory_get_datawriter_qos_from_profile_w_topic_name(factory, &wq, "TestLib",
                                                                                       "Missing", nullptr),
              DDS_RETCODE_BAD_PARAMETER);
    DDS_DomainParticipant *p =
        DDS_DomainParticipantFactory_create_participant_with_profile(factory, domain, "TestLib", "Reliable", nullptr, 0);
    ASSERT_NE(p, nullptr);
    participants.push_back(p);
    EXPECT_EQ(DDS_DomainParticipantFactory_lookup_participant_by_name(factory, "from_profile"), p);

    DDS_DataWriterQos_finalize(&wq);
    DDS_DomainParticipantFactory_unload_profiles(factory);
    DDS_DomainParticipantFactory_set_qos(factory, &saved);
    DDS_DomainParticipantFactoryQos_finalize(&saved);
    DDS_DomainParticipantFactoryQos_finalize(&fq);
}

} // namespace

namespace {

// Loads, as a service loads its own configuration file, a library whose profile is marked as the
// default participant-factory profile and sets the monitoring policy's application name and domain.
void load_factory_profile(const std::string &library, const char *application_name, int domain_id)
{
    DDS_XMLParser *parser = DDS_XMLParser_new();
    ASSERT_NE(parser, nullptr);
    const std::string text = "<dds><qos_library name=\"" + library +
                             "\"><qos_profile name=\"Factory\" is_default_participant_factory_profile=\"true\">"
                             "<participant_factory_qos><monitoring><application_name>" +
                             application_name + "</application_name><domain_id>" + std::to_string(domain_id) +
                             "</domain_id></monitoring></participant_factory_qos></qos_profile></qos_library></dds>";
    const char *strings[] = {text.c_str()};
    DDS_XMLObject *root = DDS_XMLParser_parse_string_array(parser, nullptr, strings, 1, nullptr, 0, nullptr);
    ASSERT_NE(root, nullptr);
    // The settings stay noted after the tree goes.
    DDS_XMLParser_free_dom(parser, root);
    DDS_XMLParser_delete(parser);
}

struct FactoryQosRecord {
    DDS_DomainParticipantFactoryQos q = DDS_DomainParticipantFactoryQos_INITIALIZER;
    FactoryQosRecord() { DDS_DomainParticipantFactoryQos_initialize(&q); }
    ~FactoryQosRecord() { DDS_DomainParticipantFactoryQos_finalize(&q); }
    bool read(DDS_DomainParticipantFactory *f) { return DDS_DomainParticipantFactory_get_qos(f, &q) == DDS_RETCODE_OK; }
};

TEST_F(EntitiesTest, DefaultParticipantFactoryProfileSettlesTheFactoryQosBeforeTheFirstParticipant)
{
    FactoryQosRecord saved;
    ASSERT_TRUE(saved.read(factory));
    ASSERT_EQ(DDS_DomainParticipantFactory_get_participantsI(factory, nullptr, 0), 0);

    // The program's own setting, made before its configuration is loaded.
    FactoryQosRecord q;
    ASSERT_TRUE(q.read(factory));
    q.q.resource_limits.max_objects_per_thread = 777;
    ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &q.q), DDS_RETCODE_OK);

    // The configuration's profile: its monitoring settings join the program's.
    load_factory_profile("ServiceConfiguration", "from_xml", 77);
    ASSERT_TRUE(q.read(factory));
    ASSERT_NE(q.q.monitoring.application_name, nullptr);
    EXPECT_STREQ(q.q.monitoring.application_name, "from_xml");
    EXPECT_EQ(q.q.monitoring.domain_id, 77);
    EXPECT_FALSE(q.q.monitoring.enable);
    EXPECT_EQ(q.q.resource_limits.max_objects_per_thread, 777);
    // Where profiles come from stays the program's.
    EXPECT_EQ(q.q.profile.ignore_user_profile, saved.q.profile.ignore_user_profile);
    EXPECT_EQ(DDS_StringSeq_get_length(&q.q.profile.url_profile), DDS_StringSeq_get_length(&saved.q.profile.url_profile));

    // What the program sets after the load wins.
    q.q.monitoring.domain_id = 5;
    ASSERT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &q.q), DDS_RETCODE_OK);
    ASSERT_NE(participant("first"), nullptr);
    ASSERT_TRUE(q.read(factory));
    EXPECT_EQ(q.q.monitoring.domain_id, 5);

    // A profile loaded while participants exist does not change the running program's factory,
    // neither now nor after its participants went.
    load_factory_profile("LoadedLater", "later", 88);
    ASSERT_TRUE(q.read(factory));
    EXPECT_EQ(q.q.monitoring.domain_id, 5);
    EXPECT_STREQ(q.q.monitoring.application_name, "from_xml");
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participants.back()), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participants.back()), DDS_RETCODE_OK);
    participants.pop_back();
    ASSERT_NE(participant("second"), nullptr);
    ASSERT_TRUE(q.read(factory));
    EXPECT_EQ(q.q.monitoring.domain_id, 5);

    // Without participants, the next profile is taken again.
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(participants.back()), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(factory, participants.back()), DDS_RETCODE_OK);
    participants.pop_back();
    load_factory_profile("AfterwardsAgain", "again", 89);
    ASSERT_TRUE(q.read(factory));
    EXPECT_EQ(q.q.monitoring.domain_id, 89);

    // Leave the noted settings at their defaults (later factories take nothing from them) and the
    // factory as it was.
    DDS_XMLParser *parser = DDS_XMLParser_new();
    const char *plain[] = {"<dds><qos_library name=\"Reset\"><qos_profile name=\"P\" "
                           "is_default_participant_factory_profile=\"true\"/></qos_library></dds>"};
    DDS_XMLObject *root = DDS_XMLParser_parse_string_array(parser, nullptr, plain, 1, nullptr, 0, nullptr);
    ASSERT_NE(root, nullptr);
    DDS_XMLParser_free_dom(parser, root);
    DDS_XMLParser_delete(parser);
    EXPECT_EQ(DDS_DomainParticipantFactory_set_qos(factory, &saved.q), DDS_RETCODE_OK);
}

} // namespace

namespace {

TEST_F(EntitiesTest, WireErrorsBecomePlatformReturnCodes)
{
    // A QoS the wire refuses is accepted while disabled and refused at enable with the
    // platform's (positive) code.
    DDS_DomainParticipant *p = participant(nullptr, true);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("E").c_str(), "VeskTest::Keyed",
                                                      nullptr, nullptr, 0);
    DDS_DataWriterQos q = reliable_writer_qos(p);
    q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    q.history.depth = 0;
    q.resource_limits.max_samples_per_instance = 1;
    q.resource_limits.max_samples = 0; // fewer samples than per instance: inconsistent
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
    DDS_DataWriterQos_finalize(&q);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(p)), DDS_RETCODE_OK);
    const DDS_ReturnCode_t rc = DDS_Entity_enable(DDS_DataWriter_as_entity(w));
    EXPECT_TRUE(rc == DDS_RETCODE_BAD_PARAMETER || rc == DDS_RETCODE_INCONSISTENT_POLICY) << rc;
    EXPECT_FALSE(DDS_Entity_is_enabled(DDS_DataWriter_as_entity(w)));
    KeyedSample s = keyed(1, "x", 1);
    EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_NOT_ENABLED);
    // The type support of a registered type gives key holders.
    const VESK_TypeCodec *c = DDS_DomainParticipant_get_type_pluginI(p, "VeskTest::Keyed");
    ASSERT_NE(c, nullptr);
    void *holder = c->create_sample(c->codec_data);
    EXPECT_NE(holder, nullptr);
    c->delete_sample(c->codec_data, holder);
    EXPECT_EQ(DDS_DomainParticipant_get_type_pluginI(p, "No::Such"), nullptr);
}

// A KEEP_ALL reader with "dds.data_reader.history.max_bytes" holds at most that many bytes of
// serialized samples: past the bound a writer of the process waits until the reader takes (nothing
// lost, order kept; the middleware holds back a writer of its own process whatever its reliability,
// a best-effort writer of another process is in InteropTest). Samples that leave the history
// without a take (lifespan expiry) never keep an empty history shut, and a sample larger than the
// bound still enters an empty history.
TEST_F(EntitiesTest, AHistoryBoundedInBytesHoldsWritersBack)
{
    const std::string text(40, 'b');
    KeyedSample probe = keyed(1, text.c_str(), 0);
    VESK_Bytes out{nullptr, 0};
    ASSERT_TRUE(c_serialize(&keyed_codec, &probe, 0, 0, &out, nullptr));
    const long sample_bytes = (long)out.length;
    free(out.data);
    constexpr int k_room = 10, k_written = 30;
    const std::string bound = std::to_string(k_room * sample_bytes + sample_bytes / 2);

    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("MB").c_str(),
                                                      "VeskTest::Keyed", nullptr, nullptr, 0);
    DDS_DataReader *r = bytes_bounded_reader(p, t, bound);
    ASSERT_NE(r, nullptr);
    auto make_writer = [&](bool expiring) {
        DDS_DataWriterQos wq = reliable_writer_qos(p);
        wq.reliability.max_blocking_time = DDS_Duration_t{60, 0};
        if (expiring) wq.lifespan.duration = DDS_Duration_t{0, 300000000};
        DDS_DataWriter *x = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t,
                                                            &wq, nullptr, 0);
        DDS_DataWriterQos_finalize(&wq);
        return x;
    };
    DDS_DataWriter *expiring = make_writer(true);
    DDS_DataWriter *w = make_writer(false);
    ASSERT_NE(expiring, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(matched(expiring, 1));
    ASSERT_TRUE(matched(w, 1));

    // Samples that expire in the history are never taken: the history, empty again, takes
    // the next ones in place of waiting for a take that cannot come.
    for (int v = 0; v < k_room; v++) {
        KeyedSample s = keyed(1, text.c_str(), v);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(expiring, &s, nullptr), DDS_RETCODE_OK);
    }
    EXPECT_TRUE(wait_until([&] {
        std::vector<Taken> seen;
        read_or_take(r, false, seen, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                     DDS_ALIVE_INSTANCE_STATE);
        return seen.empty();
    }));

    std::atomic<int> written{0};
    std::thread writing([&] {
        for (int v = 0; v < k_written; v++) {
            KeyedSample s = keyed(1, text.c_str(), v);
            EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
            written++;
        }
    });
    EXPECT_EQ(held_at(r, k_room).size(), (size_t)k_room);
    EXPECT_LT(written.load(), k_written); // held back, not lost

    std::vector<Taken> all;
    wait_until([&] {
        read_or_take(r, true, all);
        return all.size() >= (size_t)k_written;
    });
    writing.join();
    read_or_take(r, true, all);
    ASSERT_EQ(all.size(), (size_t)k_written);
    for (int v = 0; v < k_written; v++) EXPECT_EQ(all[v].sample.value, v);

    // One sample larger than the whole bound enters the empty history.
    DDS_DataReader *tiny = bytes_bounded_reader(p, t, "8");
    ASSERT_NE(tiny, nullptr);
    ASSERT_TRUE(matched(w, 2));
    KeyedSample big = keyed(2, text.c_str(), 99);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &big, nullptr), DDS_RETCODE_OK);
    std::vector<Taken> one;
    EXPECT_TRUE(wait_until([&] {
        read_or_take(tiny, true, one);
        return !one.empty();
    }));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].sample.value, 99);
}

// The bound is a positive number of bytes on a KEEP_ALL history; anything else fails the reader's
// creation instead of leaving its history unbounded.
TEST_F(EntitiesTest, AHistoryBoundInBytesThatCannotHoldFailsTheReader)
{
    DDS_DomainParticipant *p = participant();
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("MBX").c_str(),
                                                      "VeskTest::Keyed", nullptr, nullptr, 0);
    struct Case {
        const char *value;
        bool keep_last;
        bool made;
    };
    for (const Case &c : {Case{"", false, false}, Case{"abc", false, false}, Case{"0", false, false},
                          Case{"-5", false, false}, Case{"12x", false, false}, Case{"99999999999999999999", false, false},
                          Case{"4096", true, false}, Case{"4096", false, true}}) {
        SCOPED_TRACE(std::string(c.value) + (c.keep_last ? " keep last" : ""));
        DDS_DataReader *r = bytes_bounded_reader(p, t, c.value, true, c.keep_last);
        EXPECT_EQ(r != nullptr, c.made);
        if (r != nullptr) {
            EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(p), r),
                      DDS_RETCODE_OK);
        }
    }
}

} // namespace
