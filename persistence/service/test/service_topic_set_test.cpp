// Persistence groups at run time (shared entities, reception thread names, lookups) and the
// names a service topic gives its threads and content-filtered topics.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "../../cfgManager/test/cfg_test_support.h"
#include "persistence/service/service_topic_set.h"
#include "testsupport/testsupport.h"
#include "vesk/core/heap.h"
#include "vesk/dds/domain.h"

namespace {

using persistence_test::LoadedConfig;
using persistence_test::service_document;

// Each test starts with its own DomainParticipant and follows one path: group() wraps settings
// into a configuration document, LoadedConfig loads it, and PERSISTENCEServiceTopicSet_new builds
// the run-time set from the loaded group. The set puts its entities on the fixture's participant,
// so a test deletes the set in its body, before TearDown deletes the participant. The numbering
// tests also write the global counters that thread and filter names are built from.
class TopicSet : public ::testing::Test {
protected:
    void SetUp() override
    {
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(),
                                                                       testsupport::next_domain_id(), nullptr,
                                                                       nullptr, 0);
        ASSERT_NE(participant_, nullptr);
    }
    void TearDown() override
    {
        // DDS refuses to delete a participant that still contains entities, so these go first.
        DDS_DomainParticipant_delete_contained_entities(participant_);
        DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
    }
    // Empty settings give a group with its defaults. The name g matters: the failure message
    // expected further down quotes it.
    static std::string group(const std::string &settings)
    {
        return service_document("<participant name=\"p\"><persistence_group name=\"g\" filter=\"*\">" + settings +
                                "</persistence_group></participant>");
    }
    DDS_DomainParticipant *participant_ = nullptr;
};

TEST_F(TopicSet, SharedEntitiesAndTheReceptionThreadFollowTheGroupSettings)
{
    // The last row leaves out single_publisher, so it also pins the default: no shared publisher.
    const struct {
        const char *settings;
        bool publisher, subscriber;
    } cases[] = {
        {"<single_publisher>true</single_publisher><single_subscriber>true</single_subscriber>", true, true},
        {"<single_publisher>false</single_publisher><single_subscriber>false</single_subscriber>", false, false},
        {"<single_subscriber>true</single_subscriber>", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        // Declared inside the loop and before the set, so the configuration outlives the set that
        // was built from its group.
        LoadedConfig cfg(group(c.settings));
        ASSERT_NE(cfg.group(), nullptr);
        PERSISTENCEServiceTopicSet *set = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_FALSE, participant_);
        ASSERT_NE(set, nullptr);
        // The node is found without a call to assertPubSub, so creating the set has already made
        // one for its participant.
        PERSISTENCEServiceTopicSetPubSubNode *node = PERSISTENCEServiceTopicSet_findPubSub(set, participant_);
        ASSERT_NE(node, nullptr);
        // With sharing switched off the node still exists; only its entity pointers are null.
        EXPECT_EQ(node->publisher != nullptr, c.publisher);
        EXPECT_EQ(node->subscriber != nullptr, c.subscriber);
        // A second assertion for the same participant adds nothing.
        EXPECT_TRUE(PERSISTENCEServiceTopicSet_assertPubSub(set, participant_));
        // Still 1 after the repeated assertion: nodes are kept per participant, not per call.
        EXPECT_EQ(set->nodeCount, 1);
        EXPECT_NE(set->thread, nullptr);  // use_wait_set is on by default
        EXPECT_TRUE(PERSISTENCEServiceTopicSet_disable(set));
        PERSISTENCEServiceTopicSet_delete(set);
    }
}

// The partition names of a subscriber's QoS, joined with ",".
std::string partitions(DDS_Subscriber *subscriber)
{
    // Initialised up front so that the finalize at the end is valid even when the QoS is never
    // fetched.
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    // Kept for a null subscriber or a failed get_qos, which tells both apart from a subscriber
    // without partitions, whose result is an empty string.
    std::string out = "<none>";
    if (subscriber != nullptr && DDS_Subscriber_get_qos(subscriber, &qos) == DDS_RETCODE_OK) {
        out.clear();
        for (DDS_Long i = 0; i < DDS_StringSeq_get_length(&qos.partition.name); ++i) {
            // The comma goes in front of each name but the first: X and Y give "X", then "X,Y".
            out += (i > 0 ? "," : "") + std::string(*DDS_StringSeq_get_reference(&qos.partition.name, i));
        }
    }
    DDS_SubscriberQos_finalize(&qos);
    return out;
}

// The returned QoS owns its partition strings, so the caller has to finalize it.
DDS_SubscriberQos subscriberQosIn(std::initializer_list<const char *> names)
{
    DDS_SubscriberQos qos = DDS_SubscriberQos_INITIALIZER;
    DDS_SubscriberQos_initialize(&qos);
    // The length is set first because references can be taken only to elements within it.
    DDS_StringSeq_ensure_length(&qos.partition.name, (DDS_Long)names.size(), (DDS_Long)names.size());
    DDS_Long i = 0;
    for (const char *n : names) DDS_String_replace(DDS_StringSeq_get_reference(&qos.partition.name, i++), n);
    return qos;
}

// The sync subscriber needs both conditions, a shared subscriber and synchronisation; the last two
// rows each drop one of them.
TEST_F(TopicSet, ASharedSubscriberUnderSynchronisationComesWithASharedSyncSubscriber)
{
    // One plain name and one with a wildcard. The sync subscriber is expected in "QELPSSyncA"
    // alone, so A gets the prefix and B* contributes no partition. Without any partitions the bare
    // prefix is the name.
    const std::string partitionsOfGroup =
        "<subscriber_qos><partition><name><element>A</element><element>B*</element></name></partition>"
        "</subscriber_qos>";
    const struct {
        const char *name;
        std::string settings;
        bool synchronization;
        const char *syncPartitions;  // null: no sync subscriber
    } cases[] = {
        {"shared, synchronised", "<single_subscriber>true</single_subscriber>" + partitionsOfGroup, true,
         "QELPSSyncA"},
        {"shared, no partitions", "<single_subscriber>true</single_subscriber>", true, "QELPSSync"},
        {"shared, not synchronised", "<single_subscriber>true</single_subscriber>" + partitionsOfGroup, false, nullptr},
        {"own subscribers", "<single_subscriber>false</single_subscriber>" + partitionsOfGroup, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedConfig cfg(group(c.settings));
        ASSERT_NE(cfg.group(), nullptr);
        PERSISTENCEServiceTopicSet *set = PERSISTENCEServiceTopicSet_new(
            cfg.group(), c.synchronization ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, participant_);
        ASSERT_NE(set, nullptr);
        PERSISTENCEServiceTopicSetPubSubNode *node = PERSISTENCEServiceTopicSet_findPubSub(set, participant_);
        ASSERT_NE(node, nullptr);
        if (c.syncPartitions == nullptr) {
            EXPECT_EQ(node->syncSubscriber, nullptr);
        } else {
            ASSERT_NE(node->syncSubscriber, nullptr);
            // It has to be an entity of its own, since its partitions differ from those of the
            // shared subscriber.
            EXPECT_NE(node->syncSubscriber, node->subscriber);
            EXPECT_EQ(partitions(node->syncSubscriber), c.syncPartitions);
        }
        PERSISTENCEServiceTopicSet_delete(set);
    }
}

TEST_F(TopicSet, ANewSubscriberQosReachesTheSyncSubscribersInTheirOwnPartitions)
{
    LoadedConfig cfg(group("<single_subscriber>true</single_subscriber>"));
    PERSISTENCEServiceTopicSet *set = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_TRUE, participant_);
    ASSERT_NE(set, nullptr);
    // A second DomainParticipant of the group gets its node too.
    DDS_DomainParticipant *second = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PERSISTENCEServiceTopicSet_assertPubSub(set, second));
    // Owned by the test until the finalize near the end; it is passed to setSubscriberQos twice.
    DDS_SubscriberQos qos = subscriberQosIn({"X", "Y"});
    EXPECT_TRUE(PERSISTENCEServiceTopicSet_setSubscriberQos(set, &qos));
    // Visits the nodes of both participants, so the change must reach more than the one the set
    // was created with.
    for (PERSISTENCEServiceTopicSetPubSubNode *node = set->nodes; node != nullptr; node = node->next) {
        EXPECT_EQ(partitions(node->subscriber), "X,Y");
        // Each name gets the prefix separately: X becomes QELPSSyncX and Y becomes QELPSSyncY.
        EXPECT_EQ(partitions(node->syncSubscriber), "QELPSSyncX,QELPSSyncY");
        DDS_SubscriberQos live = DDS_SubscriberQos_INITIALIZER;
        ASSERT_EQ(DDS_Subscriber_get_qos(node->syncSubscriber, &live), DDS_RETCODE_OK);
        // The QoS passed in leaves this policy at its DDS default, which is true, so the sync
        // subscriber must keep its own value when it takes over the new QoS.
        EXPECT_FALSE(live.entity_factory.autoenable_created_entities);
        DDS_SubscriberQos_finalize(&live);
    }
    // A node that lost its sync subscriber: the group is named in the failure.
    LogCapture log;
    PERSISTENCEServiceTopicSetPubSubNode *broken = PERSISTENCEServiceTopicSet_findPubSub(set, second);
    ASSERT_EQ(DDS_DomainParticipant_delete_subscriber(second, broken->syncSubscriber), DDS_RETCODE_OK);
    // Cleared along with the deletion, so that neither the next call nor the set's deletion uses a
    // dead subscriber.
    broken->syncSubscriber = nullptr;
    EXPECT_FALSE(PERSISTENCEServiceTopicSet_setSubscriberQos(set, &qos));
    EXPECT_TRUE(log.contains("empty sync subscriber for <persistence_group> with name=g"));
    DDS_SubscriberQos_finalize(&qos);
    // The set goes before the second participant, because one of its nodes still refers to
    // entities there. TearDown knows only the fixture's participant, so the second is deleted
    // here.
    PERSISTENCEServiceTopicSet_delete(set);
    DDS_DomainParticipant_delete_contained_entities(second);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), second);
}

TEST_F(TopicSet, ReceptionThreadsAreNumberedAndTheCounterWrapsWithAWarning)
{
    LoadedConfig cfg(group("<single_subscriber>true</single_subscriber>"));
    // The counter is global to the process; setting it makes the names independent of the tests
    // that ran earlier.
    PERSISTENCEServiceTopicSet_g_index = 0;
    PERSISTENCEServiceTopicSet *first = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_FALSE, participant_);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->threadName, "rPsTopSt0000Rcv");
    // The largest value that fits the four hex digits of the name. The set created next takes ffff
    // and the one after it starts again at 0000.
    PERSISTENCEServiceTopicSet_g_index = 0xFFFF;
    PERSISTENCEServiceTopicSet *last = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_FALSE, participant_);
    PERSISTENCEServiceTopicSet *next = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_FALSE, participant_);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(last->threadName, "rPsTopStffffRcv");
    EXPECT_STREQ(next->threadName, "rPsTopSt0000Rcv");
    EXPECT_TRUE(cfg.logged("PERSISTENCEServiceTopicSet_g_index overflow (reset to 0)"));
    // After the wrap, first and next carry the same thread name while both exist, so the number is
    // not a unique key.
    for (auto *set : {first, last, next}) PERSISTENCEServiceTopicSet_delete(set);
}

TEST_F(TopicSet, FindTopicReturnsTheFirstOfANameAndNoneBetweenNames)
{
    LoadedConfig cfg(group(""));
    PERSISTENCEServiceTopicSet *set = PERSISTENCEServiceTopicSet_new(cfg.group(), DDS_BOOLEAN_FALSE, participant_);
    ASSERT_NE(set, nullptr);
    // Table entries only: records that were never set up (deleting them touches no entity).
    PERSISTENCEServiceTopic *topics[3] = {};
    const char *names[3] = {"Alpha", "Gamma", "Gamma"};
    for (int i = 0; i < 3; ++i) {
        // Taken from the heap because the set's deletion, not the test, releases the records.
        ASSERT_TRUE(QELOsapiHeap_allocateStructure(&topics[i], PERSISTENCEServiceTopic));
        topics[i]->topicName = DDS_String_dup(names[i]);
        topics[i]->topicSet = set;
        // Made-up addresses 0x1000, 0x2000 and 0x3000, used only for comparison and never
        // dereferenced. They rise with the index, so the two Gamma entries have a known order.
        topics[i]->participant = reinterpret_cast<DDS_DomainParticipant *>(static_cast<uintptr_t>(0x1000 * (i + 1)));
        ASSERT_TRUE(PERSISTENCEServiceTopicSet_addSrvTopic(set, topics[i]));
    }
    // Neither a likely result nor -1, so the check below proves that a failed search writes the
    // position.
    DDS_Long position = 7;
    // Beta sorts between Alpha and Gamma, so the search ends between two entries rather than at an
    // end of the table.
    EXPECT_EQ(PERSISTENCEServiceTopicSet_findTopic(set, &position, "Beta"), nullptr);
    EXPECT_EQ(position, -1);
    PERSISTENCEServiceTopic *found = PERSISTENCEServiceTopicSet_findTopic(set, &position, "Gamma");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, topics[1]);  // ordered by name, then participant
    // Entries with the same name are adjacent, so stepping on from the found position reaches the
    // next Gamma.
    EXPECT_EQ(PERSISTENCEServiceTopicSet_topicAt(set, position + 1), topics[2]);
    EXPECT_EQ(PERSISTENCEServiceTopicSet_lookupTopic(set, "Gamma", topics[2]->participant), topics[2]);
    // The name and the participant both exist in the table but not in one entry; lookupTopic must
    // match the pair.
    EXPECT_EQ(PERSISTENCEServiceTopicSet_lookupTopic(set, "Alpha", topics[2]->participant), nullptr);
    PERSISTENCEServiceTopicSet_delete(set);
}

TEST(ServiceTopicNames, ThreadAndContentFilteredTopicNames)
{
    char out[64];
    // Both counters are global, so they are set here to make the names predictable.
    PERSISTENCEServiceTopic_g_index = 0x1a;
    ASSERT_TRUE(PERSISTENCEServiceTopic_threadMiddleName("Temperature", out, sizeof(out)));
    // The first five characters of the topic name, then the counter as four lower-case hex digits:
    // 0x1a gives 001a.
    EXPECT_STREQ(out, "Tempe001a");
    ASSERT_TRUE(PERSISTENCEServiceTopic_threadMiddleName("T", out, sizeof(out)));
    // The previous call moved the counter on to 0x1b. A name shorter than five characters is used
    // whole, without padding.
    EXPECT_STREQ(out, "T001b");
    PERSISTENCEServiceTopic_g_cftIndex = 255;
    ASSERT_TRUE(PERSISTENCEServiceTopic_cftName("Temperature", out, sizeof(out)));
    // Here the topic name is kept whole and the number is upper-case hex without leading zeros:
    // 255 is FF.
    EXPECT_STREQ(out, "CFT_Temperature_FF");
    // The largest 32-bit value; the call after it wraps to 0.
    PERSISTENCEServiceTopic_g_cftIndex = 0xFFFFFFFFu;
    ASSERT_TRUE(PERSISTENCEServiceTopic_cftName("T", out, sizeof(out)));
    EXPECT_STREQ(out, "CFT_T_FFFFFFFF");
    ASSERT_TRUE(PERSISTENCEServiceTopic_cftName("T", out, sizeof(out)));
    EXPECT_STREQ(out, "CFT_T_0");
    // A name that does not fit is refused, never cut.
    EXPECT_FALSE(PERSISTENCEServiceTopic_cftName(std::string(100, 'x').c_str(), out, sizeof(out)));
}

}  // namespace
