// Entities that never reach the wire: a participant without transports (transport_builtin.mask
// NONE) holding isolated readers, and isolated readers of builtin records on a wire
// participant's builtin subscriber.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/local_history.h"

namespace {

// Feeds isolated readers by hand and checks what they keep and report. A test builds its QoS with
// isolated_qos, creates a reader, asserts a queue for an invented writer GUID, pushes samples,
// disposals or unregistrations into that queue and takes the result. The queue has to be asserted
// before anything is added under its GUID, and loans go back before the reader is deleted.
// ItemType gives the transport-less participant a keyed type; the BuiltinIsolatedReader fixture
// sets up a wire participant, its builtin subscriber and the writer GUID anew for each test.
// discovered_participants and prefix_of reduce participants to GUID prefixes that can be compared.
struct ItemType {
    DDS_TypeCode *tc = nullptr;
    DDS_DynamicDataTypeSupport *support = nullptr;
    ItemType()
    {
        DDS_ExceptionCode_t ex;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "LocalOnly::Item",
                                                  DDS_FINAL_EXTENSIBILITY, &ex);
        // The key member: samples with the same id belong to one instance, and a keep-last depth
        // counts per instance.
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long,
                                DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        support = DDS_DynamicDataTypeSupport_new(tc, nullptr);
    }
    // Goes in reverse order of construction: the support was made from the type code, so it is
    // deleted first.
    ~ItemType()
    {
        DDS_DynamicDataTypeSupport_delete(support);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
    }
};

// Keep-last QoS for an isolated reader. The added property makes the QoS own memory, so the caller
// finalizes it once the reader has been created.
DDS_DataReaderQos isolated_qos(int depth)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    q.history.kind = DDS_KEEP_LAST_HISTORY_QOS;
    q.history.depth = depth;
    q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
    // This property is what marks the reader as isolated. The last argument keeps it local instead
    // of propagating it through discovery.
    DDS_PropertyQosPolicyHelper_add_property(&q.property, DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true", DDS_BOOLEAN_FALSE);
    return q;
}

// GUID prefixes of the remote participants a wire participant has discovered.
std::set<std::string> discovered_participants(DDS_DomainParticipant *p)
{
    std::set<std::string> out;
    // The participant's own builtin reader is borrowed here, so nothing is deleted afterwards.
    DDS_DataReader *r = DDS_Subscriber_lookup_datareader(DDS_DomainParticipant_get_builtin_subscriber(p),
                                                         DDS_PARTICIPANT_TOPIC_NAME);
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // Reads rather than takes, and accepts samples already read, so that repeated polls still see
    // participants found earlier. Asking for alive instances leaves out participants that have
    // gone.
    if (DDS_DataReader_read_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                     DDS_ALIVE_INSTANCE_STATE) != DDS_RETCODE_OK) {
        // Having no data also ends up here, so the result is an empty set and a polling caller
        // just tries again.
        return out;
    }
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        if (samples[i] == nullptr) continue;
        DDS_GUID_t g;
        DDS_BuiltinTopicKey_to_guid(&static_cast<DDS_ParticipantBuiltinTopicData *>(samples[i])->key, &g);
        // A GUID is a 12-byte participant prefix followed by a 4-byte entity id. The length is
        // passed explicitly because the prefix may contain zero bytes.
        out.insert(std::string(reinterpret_cast<const char *>(g.value), 12));
    }
    DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    return out;
}

// Takes the prefix from the entity's own instance handle, whose key hash holds its GUID, so the
// result can be looked up in the set from discovered_participants.
std::string prefix_of(DDS_Entity *e)
{
    DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(e);
    return std::string(reinterpret_cast<const char *>(h.keyHash.value), 12);
}

TEST(LocalOnlyParticipant, HoldsIsolatedReadersAndIsNeverDiscovered)
{
    // Declared before the participant is created, so the type code and its support are destroyed
    // after the deletions at the end of the body.
    ItemType type;
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    // The wire participants further down join this same domain; in another one, their not seeing
    // the local participant would prove nothing.
    const DDS_DomainId_t domain = testsupport::next_domain_id();
    DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &pq);
    pq.transport_builtin.mask = DDS_TRANSPORTBUILTIN_MASK_NONE;
    // Created disabled and enabled as a separate step, so each step's result is checked on its
    // own.
    DDS_DomainParticipant *local = DDS_DomainParticipantFactory_create_participant_disabled(f, domain, &pq, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&pq);
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(DDS_Entity_enable(DDS_DomainParticipant_as_entity(local)), DDS_RETCODE_OK);
    DDS_InstanceHandle_t own = DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(local));
    EXPECT_TRUE(own.isValid);
    // Ignoring its own handle must succeed even though this participant has no transport.
    EXPECT_EQ(DDS_DomainParticipant_ignore_participant(local, &own), DDS_RETCODE_OK);

    ASSERT_EQ(DDS_DynamicDataTypeSupport_register_type(type.support, local, "LocalOnly::Item"), DDS_RETCODE_OK);
    const std::string topic_name = testsupport::unique_topic_name("localonly");
    DDS_Topic *topic = DDS_DomainParticipant_create_topic(local, topic_name.c_str(), "LocalOnly::Item", nullptr, nullptr, 0);
    ASSERT_NE(topic, nullptr);
    DDS_Subscriber *sub = DDS_DomainParticipant_get_implicit_subscriber(local);
    // Depth 2 against the five samples added below makes the history drop the oldest ones.
    DDS_DataReaderQos rq = isolated_qos(2);
    DDS_DataReader *reader = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(reader, nullptr);

    // Only isolated readers: a wire reader and a writer are refused.
    EXPECT_EQ(DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic), nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(local), topic, nullptr, nullptr, 0),
              nullptr);

    // No DataWriter stands behind this GUID. It just names the queue, and the adds below must pass
    // the same value.
    DDS_GUID_t writer{};
    writer.value[15] = 0x7B;
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(reader, &writer, nullptr), DDS_RETCODE_OK);
    for (int v = 1; v <= 5; v++) {
        DDS_DynamicData *d = DDS_DynamicData_new(type.tc, nullptr);
        // The same id every time, so all five samples compete for the two places of one instance.
        DDS_DynamicData_set_long(d, "id", 0, 1);
        DDS_DynamicData_set_long(d, "value", 0, v);
        ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(reader, &writer, d, nullptr), DDS_RETCODE_OK);
        // Deleting the sample right after the add means the later take depends on data the reader
        // holds itself.
        DDS_DynamicData_delete(d);
    }
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    ASSERT_EQ(DDS_DataReader_take_untypedI(reader, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                           DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE),
              DDS_RETCODE_OK);
    std::vector<int> values;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
        DDS_Long v = 0;
        DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "value", 0);
        values.push_back(v);
    }
    // With depth 2 the history goes 1, then 1 2, then 2 3, 3 4 and finally 4 5, and the take
    // returns the survivors oldest first.
    EXPECT_EQ(values, (std::vector<int>{4, 5}));
    EXPECT_EQ(DDS_DataReader_return_loan_untypedI(reader, samples, &infos), DDS_RETCODE_OK);

    // Two wire participants of the same domain find each other but never the local one.
    DDS_DomainParticipant *a = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    DDS_DomainParticipant *b = DDS_DomainParticipantFactory_create_participant(f, domain, nullptr, nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Finding b first proves that discovery works in this domain; without that, the absence of the
    // local participant could merely mean that nothing had been discovered yet.
    const std::string b_prefix = prefix_of(DDS_DomainParticipant_as_entity(b));
    std::set<std::string> seen;
    EXPECT_TRUE(testsupport::wait_until([&] {
        seen = discovered_participants(a);
        return seen.count(b_prefix) != 0;
    }));
    EXPECT_EQ(seen.count(b_prefix), 1u);
    // Leaves time for a late announcement to arrive before the set is read again for the negative
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    seen = discovered_participants(a);
    EXPECT_EQ(seen.count(prefix_of(DDS_DomainParticipant_as_entity(local))), 0u);

    // A participant that still contains entities cannot be deleted, so the topic and the reader go
    // first.
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(local), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(f, local), DDS_RETCODE_OK);
    DDS_DomainParticipantFactory_delete_participant(f, a);
    DDS_DomainParticipantFactory_delete_participant(f, b);
}

// Fixture with one wire participant in a domain of its own. Tests create their readers on its
// builtin subscriber and delete them before TearDown removes the participant.
class BuiltinIsolatedReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        participant =
            DDS_DomainParticipantFactory_create_participant(factory, testsupport::next_domain_id(), nullptr, nullptr, 0);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // participant and builtin without checking them.
        ASSERT_NE(participant, nullptr);
        builtin = DDS_DomainParticipant_get_builtin_subscriber(participant);
        ASSERT_NE(builtin, nullptr);
        writer.value[0] = 2;
    }
    void TearDown() override { DDS_DomainParticipantFactory_delete_participant(factory, participant); }

    // Builds a publication record whose key depends on id alone: publication(1, "first") and
    // publication(1, "second") are two records of one instance, publication(2, "b") is another.
    // The caller owns the result and finalizes it.
    static DDS_PublicationBuiltinTopicData publication(DDS_Octet id, const char *topic)
    {
        DDS_PublicationBuiltinTopicData d;
        DDS_PublicationBuiltinTopicData_initialize(&d);
        DDS_GUID_t g{};
        g.value[0] = 0x77;
        g.value[15] = id;
        DDS_BuiltinTopicKey_from_guid(&d.key, &g);
        // The strings are duplicated because the record owns them and finalizing it frees them.
        d.topic_name = DDS_String_dup(topic);
        d.type_name = DDS_String_dup("T");
        return d;
    }

    // What the tests compare, copied out of the loan so that it remains usable after the loan is
    // returned.
    struct Got {
        std::string topic;
        DDS_InstanceStateKind state;
        bool valid;
    };
    // Collects everything the reader holds, whatever its state. With take false the samples stay
    // in the reader and become read, which the unread-record test relies on.
    std::vector<Got> take(DDS_DataReader *r, bool take = true)
    {
        std::vector<Got> out;
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        auto *get = take ? DDS_DataReader_take_untypedI : DDS_DataReader_read_untypedI;
        if (get(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            // No data gives an empty vector, which is how the tests see that a reader has nothing
            // to tell.
            return out;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
            auto *rec = static_cast<DDS_PublicationBuiltinTopicData *>(samples[i]);
            // A disposal or unregistration may come without a record, so the pointer is checked
            // before its topic name is copied.
            out.push_back({rec != nullptr ? rec->topic_name : "", info->instance_state, info->valid_data != 0});
        }
        DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        return out;
    }

    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Subscriber *builtin = nullptr;
    // Names the queue in each reader. The same GUID has to be used to assert the queue, add to it
    // and delete it.
    DDS_GUID_t writer{};
};

TEST_F(BuiltinIsolatedReader, KeepsCopiesOfRecordsWithInstanceStates)
{
    DDS_DataReaderQos q = isolated_qos(1);
    DDS_DataReader *r = DDS_Subscriber_create_builtin_isolated_datareaderI(builtin, DDS_PUBLICATION_TOPIC_NAME, &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    ASSERT_NE(r, nullptr);
    // The builtin subscriber still finds its own publication reader, not the isolated one.
    EXPECT_NE(DDS_Subscriber_lookup_datareader(builtin, DDS_PUBLICATION_TOPIC_NAME), r);
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &writer, nullptr), DDS_RETCODE_OK);

    // The first two share a key, so at depth 1 the second replaces the first, while b has an
    // instance to itself.
    DDS_PublicationBuiltinTopicData a1 = publication(1, "first"), a2 = publication(1, "second"), b = publication(2, "b");
    ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &writer, &a1, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &writer, &a2, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &writer, &b, nullptr), DDS_RETCODE_OK);
    // The reader holds copies: the caller's records go away.
    DDS_PublicationBuiltinTopicData_finalize(&a1);
    DDS_PublicationBuiltinTopicData_finalize(&a2);

    std::vector<Got> got = take(r);
    ASSERT_EQ(got.size(), 2u); // depth 1: the last record of each publication
    EXPECT_EQ(got[0].topic, "second");
    EXPECT_EQ(got[1].topic, "b");

    // Dispose by handle (no record), unregister by record.
    DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
    DDS_GUID_t g;
    DDS_BuiltinTopicKey_to_guid(&b.key, &g);
    // With no record to take a key from, the handle in the write parameters names the instance. It
    // is derived from b's key by way of the GUID.
    DDS_GUID_to_instance_handle(&g, &params.handle);
    ASSERT_EQ(DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &writer, nullptr, &params), DDS_RETCODE_OK);
    got = take(r);
    // The data was taken above, so the disposal is all that is left to report.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].valid);
    EXPECT_EQ(got[0].state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);

    // The key is what matters here: id 1 selects the instance that held "second", and the new
    // topic name is not checked.
    DDS_PublicationBuiltinTopicData a3 = publication(1, "third");
    ASSERT_EQ(DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(r, &writer, &a3, nullptr), DDS_RETCODE_OK);
    got = take(r);
    ASSERT_EQ(got.size(), 1u);
    // The queue was this instance's sole writer, so its unregistration leaves the instance without
    // writers. It was not disposed, which would have given the other state.
    EXPECT_EQ(got[0].state, DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    DDS_PublicationBuiltinTopicData_finalize(&a3);
    DDS_PublicationBuiltinTopicData_finalize(&b);

    // An endpoint the reader never held leaves: nothing to tell.
    DDS_PublicationBuiltinTopicData never = publication(9, "never");
    // The call still reports success; that nothing was queued shows in the empty take that
    // follows.
    EXPECT_EQ(DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &writer, &never, nullptr), DDS_RETCODE_OK);
    EXPECT_TRUE(take(r).empty());
    DDS_PublicationBuiltinTopicData_finalize(&never);

    // The queue is removed while its reader still exists, then the reader itself.
    EXPECT_EQ(DDS_DataReader_delete_remote_writer_queue(r, &writer), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_Subscriber_delete_datareader(builtin, r), DDS_RETCODE_OK);
}

// A record nobody has read is not pushed out of a keep-last history by its entity's leaving: a
// reader that comes to take after both gets the record, then the disposal (a route of the
// builtin topic carries both). A record that was read, and an earlier leaving, are replaced.
TEST_F(BuiltinIsolatedReader, AnUnreadRecordIsFollowedByItsLeavingNotReplaced)
{
    // One row of the table: the history depth, whether the record is read first, and what a single
    // take must then return.
    struct Case {
        const char *what;
        int depth;
        bool readBefore; // the record was read before its entity left
        std::vector<std::string> taken; // topic name, or "-" for the disposal
    };
    // At depth 1 the unread record and its disposal come out together, two samples despite the
    // depth. Once the record has been read the disposal takes its place, so just "-" remains.
    const Case cases[] = {
        {"depth 1", 1, false, {"first", "-"}},
        {"depth 2", 2, false, {"first", "-"}},
        {"read before leaving", 1, true, {"-"}},
    };
    // Every row gets a new reader, since all rows use the same writer GUID and publication key and
    // leftovers would mix.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DDS_DataReaderQos q = isolated_qos(c.depth);
        DDS_DataReader *r = DDS_Subscriber_create_builtin_isolated_datareaderI(builtin, DDS_PUBLICATION_TOPIC_NAME, &q,
                                                                               nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &writer, nullptr), DDS_RETCODE_OK);
        DDS_PublicationBuiltinTopicData a = publication(1, "first");
        ASSERT_EQ(DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &writer, &a, nullptr), DDS_RETCODE_OK);
        if (c.readBefore) {
            // Reading leaves the record in the history but changes its sample state, which is the
            // difference this row tests.
            EXPECT_EQ(take(r, false).size(), 1u);
        }
        DDS_WriteParams_t params = DDS_WRITEPARAMS_DEFAULT;
        DDS_GUID_t g;
        DDS_BuiltinTopicKey_to_guid(&a.key, &g);
        DDS_GUID_to_instance_handle(&g, &params.handle);
        ASSERT_EQ(DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &writer, nullptr, &params), DDS_RETCODE_OK);
        // A second leaving (an unregistration after the disposal) adds nothing.
        ASSERT_EQ(DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(r, &writer, nullptr, &params),
                  DDS_RETCODE_OK);
        std::vector<std::string> taken;
        for (const Got &got : take(r)) {
            taken.push_back(got.valid ? got.topic : "-");
            // Instance state describes the instance at the time of the take, so even the valid
            // "first" sample says disposed. The unregistration that came later does not turn it
            // into no writers.
            EXPECT_EQ(got.state, DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
        }
        EXPECT_EQ(taken, c.taken);
        // The first take must have emptied the reader, so a second leaving cannot turn up late.
        EXPECT_TRUE(take(r).empty());
        DDS_PublicationBuiltinTopicData_finalize(&a);
        EXPECT_EQ(DDS_DataReader_delete_remote_writer_queue(r, &writer), DDS_RETCODE_OK);
        EXPECT_EQ(DDS_Subscriber_delete_datareader(builtin, r), DDS_RETCODE_OK);
    }
}

TEST_F(BuiltinIsolatedReader, RefusesOtherTopicsPlainQosAndQueries)
{
    // One QoS serves the refused calls and the accepted one, so it is finalized after the last
    // creation. The final success shows that the QoS was not the reason for the refusals.
    DDS_DataReaderQos q = isolated_qos(1);
    // An ordinary topic name is refused even on the builtin subscriber.
    EXPECT_EQ(DDS_Subscriber_create_builtin_isolated_datareaderI(builtin, "Square", &q, nullptr, 0), nullptr);
    // Here the topic is builtin but the subscriber is the participant's implicit one, which is
    // refused too.
    EXPECT_EQ(DDS_Subscriber_create_builtin_isolated_datareaderI(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                                 DDS_PARTICIPANT_TOPIC_NAME, &q, nullptr, 0),
              nullptr);
    // Without the isolated property, even a builtin topic on the builtin subscriber yields no
    // reader.
    DDS_DataReaderQos plain = DDS_DataReaderQos_INITIALIZER;
    EXPECT_EQ(DDS_Subscriber_create_builtin_isolated_datareaderI(builtin, DDS_PARTICIPANT_TOPIC_NAME, &plain, nullptr, 0),
              nullptr);
    DDS_DataReaderQos_finalize(&plain);
    DDS_DataReader *r = DDS_Subscriber_create_builtin_isolated_datareaderI(builtin, DDS_SUBSCRIPTION_TOPIC_NAME, &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    ASSERT_NE(r, nullptr);
    // The reader exists, but it does not accept a query on its records, so creating the condition
    // returns null.
    EXPECT_EQ(DDS_DataReader_create_querycondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                   "topic_name = 'x'", nullptr),
              nullptr);
    EXPECT_EQ(DDS_Subscriber_delete_datareader(builtin, r), DDS_RETCODE_OK);
}

} // namespace
