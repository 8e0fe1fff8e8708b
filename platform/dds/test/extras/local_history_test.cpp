// Isolated readers: remote-writer queues, KEEP_LAST history for late readers, states,
// dispose/unregister, write parameters in the sample info, loans, read and query conditions,
// the data-available listener; and nothing reaches the wire.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dd_codec.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/local_history.h"

namespace {

// Feeds isolated readers by hand and checks what they give back. The fixture builds a keyed
// dynamic type, a participant and a topic; its helpers push samples, disposes and unregisters into
// a reader's queue under one made-up writer GUID, and read copies the results out of the loan. No
// DataWriter is created here, so every sample comes through those queue calls. Data is accepted
// only after the test has asserted the queue for that GUID.
struct LhType {
    DDS_TypeCode *tc = nullptr;
    LhType()
    {
        DDS_ExceptionCode_t ex;
        tc = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "LhTest::Item", DDS_FINAL_EXTENSIBILITY, &ex);
        // id is the only key member, so each distinct id is its own instance; value and text do
        // not affect which instance a sample belongs to.
        DDS_TypeCode_add_member(tc, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "value", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
        DDS_TypeCode_add_member(tc, "text", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_string, DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex);
    }
    // Runs after TearDown, when the participant using a codec built from this type code is already
    // gone.
    ~LhType() { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }
};

// One entry copied out of a loan, usable after the loan is returned. valid is false for an entry
// with no data, which only reports a state change; id and value are then 0.
struct Got {
    int id, value;
    DDS_SampleInfo info;
    bool valid;
};

class LocalHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &q);
        // Each test gets a domain id of its own from the helper, which keeps its participant apart
        // from those of other tests.
        participant = DDS_DomainParticipantFactory_create_participant(factory, testsupport::next_domain_id(), &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        ASSERT_NE(participant, nullptr);
        // Kept in a fixture member, as registration takes its address, so it outlasts the
        // participant deleted in TearDown.
        codec = filtertest::dd_codec(type.tc, true);
        ASSERT_EQ(DDS_DomainParticipant_register_type_codecI(participant, "LhTest::Item", &codec), DDS_RETCODE_OK);
        topic = DDS_DomainParticipant_create_topic(participant, testsupport::unique_topic_name("lh").c_str(),
                                                   "LhTest::Item", nullptr, nullptr, 0);
        ASSERT_NE(topic, nullptr);
        // Bytes 0xA0 to 0xAF: an identity for the pretended remote writer, easy to tell from the 0
        // to 15 used for the original writer in the write parameters test.
        for (int i = 0; i < 16; i++) guid.value[i] = (DDS_Octet)(0xA0 + i);
    }
    // Also deletes the readers and the topic, so tests leave them in place. The contained entities
    // must go first or the participant cannot be deleted.
    void TearDown() override
    {
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(factory, participant);
    }

    // Creates a reader fed only through its remote-writer queues. depth matters for KEEP_LAST
    // only; callers using KEEP_ALL pass 1 as a filler. The result is null if creation fails.
    DDS_DataReader *isolated_reader(DDS_HistoryQosPolicyKind kind, int depth, const DDS_DataReaderListener *l = nullptr)
    {
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(participant, &q);
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        q.history.kind = kind;
        q.history.depth = depth;
        // The property has to be in the QoS at creation. The last argument keeps it from being
        // propagated through discovery.
        DDS_PropertyQosPolicyHelper_add_property(&q.property, "dds.data_reader.is_isolated", "true", DDS_BOOLEAN_FALSE);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                             DDS_Topic_as_topicdescription(topic), &q, l,
                                                             l ? DDS_DATA_AVAILABLE_STATUS : 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    // Adds one sample as the pretended writer and returns the reader's verdict, so tests can check
    // refusals too. The text follows the value: 107 gives "v107". The sample is deleted whether or
    // not it was accepted.
    DDS_ReturnCode_t add(DDS_DataReader *r, int id, int value, const DDS_WriteParams_t *params = nullptr)
    {
        DDS_DynamicData *d = DDS_DynamicData_new(type.tc, nullptr);
        DDS_DynamicData_set_long(d, "id", 0, id);
        DDS_DynamicData_set_long(d, "value", 0, value);
        DDS_DynamicData_set_string(d, "text", 0, ("v" + std::to_string(value)).c_str());
        DDS_ReturnCode_t rc = DDS_DataReader_add_sample_to_remote_writer_queue_untypedI(r, &guid, d, params);
        DDS_DynamicData_delete(d);
        return rc;
    }

    // Disposes the instance when dispose is true, otherwise unregisters it. Only id is set,
    // because the key alone identifies the instance.
    DDS_ReturnCode_t key_op(DDS_DataReader *r, int id, bool dispose)
    {
        DDS_DynamicData *d = DDS_DynamicData_new(type.tc, nullptr);
        DDS_DynamicData_set_long(d, "id", 0, id);
        DDS_ReturnCode_t rc = dispose ? DDS_DataReader_add_dispose_to_remote_writer_queue_untypedI(r, &guid, d, nullptr)
                                      : DDS_DataReader_add_unregister_to_remote_writer_queue_untypedI(r, &guid, d, nullptr);
        DDS_DynamicData_delete(d);
        return rc;
    }

    // Appends to out without clearing it, so callers that read twice clear it in between. With
    // take false the samples stay in the reader and become READ; with take true they are removed.
    DDS_ReturnCode_t read(DDS_DataReader *r, bool take, std::vector<Got> &out, DDS_SampleStateMask ss = DDS_ANY_SAMPLE_STATE,
                          DDS_ReadCondition *cond = nullptr)
    {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        DDS_ReturnCode_t rc = DDS_DataReader_read_or_take_untypedI(r, take, &samples, &infos, DDS_LENGTH_UNLIMITED, ss,
                                                                   DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                                   VESK_ALL_INSTANCES, nullptr, cond);
        // No loan was handed out on failure or NO_DATA, so there is nothing to return and out is
        // left unchanged.
        if (rc != DDS_RETCODE_OK) return rc;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            Got g{};
            // Copied because the loaned infos go back before the caller looks at them.
            g.info = *DDS_SampleInfoSeq_get_reference(&infos, i);
            g.valid = samples[i] != nullptr;
            if (g.valid) {
                DDS_Long v;
                DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "id", 0);
                g.id = v;
                DDS_DynamicData_get_long(static_cast<DDS_DynamicData *>(samples[i]), &v, "value", 0);
                g.value = v;
            }
            out.push_back(g);
        }
        // The result of returning the loan is the result of the whole call, so a test asserting OK
        // covers both steps.
        return DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    }

    // Declared before codec and so destroyed after it, as the codec is built from type.tc.
    LhType type;
    VESK_TypeCodec codec{};
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    DDS_GUID_t guid{};
};

// Nothing is read until all 20 samples are in, so the first read shows what the history kept
// rather than what arrived.
TEST_F(LocalHistoryTest, LateReaderGetsTheLastSamplesOfEveryInstance)
{
    DDS_DataReader *r = isolated_reader(DDS_KEEP_LAST_HISTORY_QOS, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(DDS_DataReader_is_isolatedI(r));
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(participant, &wq);
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &guid, &wq), DDS_RETCODE_OK);
    DDS_DataWriterQos_finalize(&wq);
    for (int v = 0; v < 10; v++) {
        // The ids alternate to show that the depth of 3 applies to each instance. Values run from
        // 100 to 109 for id 1 and 200 to 209 for id 2; the last three overall would be 208, 109
        // and 209, but 107 to 109 and 207 to 209 are expected, six in all.
        for (int id = 1; id <= 2; id++) ASSERT_EQ(add(r, id, 100 * id + v), DDS_RETCODE_OK);
    }
    std::vector<Got> got;
    ASSERT_EQ(read(r, false, got), DDS_RETCODE_OK);
    ASSERT_EQ(got.size(), 6u);
    std::vector<int> v1, v2;
    for (auto &g : got) {
        EXPECT_TRUE(g.valid);
        EXPECT_EQ(g.info.sample_state, DDS_NOT_READ_SAMPLE_STATE);
        EXPECT_EQ(g.info.view_state, DDS_NEW_VIEW_STATE);
        EXPECT_EQ(g.info.instance_state, DDS_ALIVE_INSTANCE_STATE);
        DDS_GUID_t pub;
        // The publication handle must lead back to the GUID the queue was asserted with.
        DDS_GUID_from_instance_handle(&pub, &g.info.publication_handle);
        EXPECT_TRUE(DDS_GUID_equals(&pub, &guid));
        (g.id == 1 ? v1 : v2).push_back(g.value);
    }
    EXPECT_EQ(v1, (std::vector<int>{107, 108, 109}));
    EXPECT_EQ(v2, (std::vector<int>{207, 208, 209}));
    // Read again: now READ and NOT_NEW; NOT_READ only gives nothing.
    got.clear();
    ASSERT_EQ(read(r, false, got), DDS_RETCODE_OK);
    EXPECT_EQ(got[0].info.sample_state, DDS_READ_SAMPLE_STATE);
    EXPECT_EQ(got[0].info.view_state, DDS_NOT_NEW_VIEW_STATE);
    got.clear();
    EXPECT_EQ(read(r, false, got, DDS_NOT_READ_SAMPLE_STATE), DDS_RETCODE_NO_DATA);
    got.clear();
    // The earlier reads left all six samples in place; this take removes them, so the next one
    // finds nothing.
    ASSERT_EQ(read(r, true, got), DDS_RETCODE_OK);
    EXPECT_EQ(got.size(), 6u);
    got.clear();
    EXPECT_EQ(read(r, true, got), DDS_RETCODE_NO_DATA);
}

// Three instances each end in a different way, and a single take at the end must show all of it.
TEST_F(LocalHistoryTest, DisposeUnregisterAndQueueDeletionChangeInstanceStates)
{
    DDS_DataReader *r = isolated_reader(DDS_KEEP_ALL_HISTORY_QOS, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(add(r, 1, 1), DDS_RETCODE_PRECONDITION_NOT_MET); // no queue yet
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &guid, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(add(r, 1, 1), DDS_RETCODE_OK);
    ASSERT_EQ(add(r, 2, 2), DDS_RETCODE_OK);
    ASSERT_EQ(add(r, 3, 3), DDS_RETCODE_OK);
    ASSERT_EQ(key_op(r, 1, true), DDS_RETCODE_OK);
    ASSERT_EQ(key_op(r, 2, false), DDS_RETCODE_OK);
    EXPECT_EQ(key_op(r, 9, true), DDS_RETCODE_BAD_PARAMETER); // unknown instance
    // Instance 3 is still alive and loses its only writer here. Instance 1 stays disposed, and 2
    // had already lost its writer, so only 3 gains another entry without data.
    ASSERT_EQ(DDS_DataReader_delete_remote_writer_queue(r, &guid), DDS_RETCODE_OK);
    std::vector<Got> got;
    ASSERT_EQ(read(r, true, got), DDS_RETCODE_OK);
    int invalid = 0;
    for (auto &g : got) {
        DDS_Long id = 0;
        memcpy(&id, g.info.instance_handle.keyHash.value, 4);
        if (!g.valid) invalid++;
        const int key = g.valid ? g.id : 0;
        (void)key;
    }
    EXPECT_EQ(invalid, 3); // dispose of 1, unregister of 2, queue deletion of 3
    std::map<int, DDS_InstanceStateKind> states;
    // The instance state is the one at the time of the take, so samples added while their instance
    // was alive still report how it ended. An id with no sample would read as 0, which matches
    // none of the expected states.
    for (auto &g : got)
        if (g.valid) states[g.id] = g.info.instance_state;
    EXPECT_EQ(states[1], DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE);
    EXPECT_EQ(states[2], DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
    EXPECT_EQ(states[3], DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE);
}

TEST_F(LocalHistoryTest, WriteParametersReachTheSampleInfo)
{
    // Depth 1 matters further down, where the second sample of id 4 replaces the first.
    DDS_DataReader *r = isolated_reader(DDS_KEEP_LAST_HISTORY_QOS, 1);
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &guid, nullptr), DDS_RETCODE_OK);
    DDS_WriteParams_t p = DDS_WRITEPARAMS_DEFAULT;
    p.source_timestamp = {1234, 5};
    // Differs from the fixture's GUID, so the check below can tell the given identity from that of
    // the queue's writer.
    for (int i = 0; i < 16; i++) p.identity.writer_guid.value[i] = (DDS_Octet)i;
    // High part 0, low part 77; only the low part is checked.
    p.identity.sequence_number = {0, 77};
    p.flag = 0x100;
    ASSERT_EQ(add(r, 4, 4, &p), DDS_RETCODE_OK);
    std::vector<Got> got;
    ASSERT_EQ(read(r, false, got), DDS_RETCODE_OK);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].info.source_timestamp.sec, 1234);
    EXPECT_TRUE(DDS_GUID_equals(&got[0].info.original_publication_virtual_guid, &p.identity.writer_guid));
    EXPECT_EQ(got[0].info.original_publication_virtual_sequence_number.low, 77u);
    EXPECT_EQ(got[0].info.flag, 0x100);

    // An identity without a number (a sample relayed over a wire that carries none) keeps none:
    // its stamp is its source timestamp, not a number of the queue.
    p.identity.sequence_number = DDS_SEQUENCE_NUMBER_UNKNOWN;
    ASSERT_EQ(add(r, 4, 5, &p), DDS_RETCODE_OK);
    got.clear();
    ASSERT_EQ(read(r, false, got), DDS_RETCODE_OK);
    // Only one entry although the first sample was read and not taken: the history of depth 1 has
    // replaced it.
    ASSERT_EQ(got.size(), 1u);
    // p still holds the timestamp {1234, 5}, so the stamp has the seconds in its upper 32 bits and
    // 5 in the lower: 5299989643269.
    EXPECT_EQ(DDS_SampleInfo_get_stampI(&got[0].info), (1234ull << 32) | 5u);
}

// Three samples with the values 5, 50 and 60 go through a listener, a read condition on unread
// samples and a query condition on value; only the last depends on the content.
TEST_F(LocalHistoryTest, ListenerAndReadAndQueryConditions)
{
    std::atomic<int> available{0};
    DDS_DataReaderListener l{};
    l.as_listener.listener_data = &available;
    // A captureless lambda, since the listener takes a plain C function pointer; the counter
    // reaches it through listener_data.
    l.on_data_available = [](void *d, DDS_DataReader *) { (*static_cast<std::atomic<int> *>(d))++; };
    DDS_DataReader *r = isolated_reader(DDS_KEEP_ALL_HISTORY_QOS, 1, &l);
    ASSERT_NE(r, nullptr);
    DDS_ReadCondition *rc = DDS_DataReader_create_readcondition(r, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                DDS_ANY_INSTANCE_STATE);
    DDS_StringSeq params = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&params, 1, 1);
    // Parameters are passed as text, so %0 becomes 10 and the condition selects values above 10.
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "10");
    DDS_QueryCondition *qc = DDS_DataReader_create_querycondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                  DDS_ANY_INSTANCE_STATE, "value > %0", &params);
    ASSERT_NE(qc, nullptr);
    EXPECT_STREQ(DDS_QueryCondition_get_query_expression(qc), "value > %0");
    // value, id and text are the type's only fields, so an expression on another name is refused
    // at creation.
    EXPECT_EQ(DDS_DataReader_create_querycondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                                   "nosuch > 1", nullptr),
              nullptr);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_ReadCondition_as_condition(rc)));

    DDS_WaitSet *ws = DDS_WaitSet_new();
    // Only the query condition is attached. The read condition is triggered as well by the time of
    // the wait, but it must not appear among the active ones.
    DDS_WaitSet_attach_condition(ws, DDS_QueryCondition_as_condition(qc));
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &guid, nullptr), DDS_RETCODE_OK);
    ASSERT_EQ(add(r, 1, 5), DDS_RETCODE_OK);
    // Checked straight after add with no wait, so the listener has to run before add returns.
    EXPECT_EQ(available, 1);
    EXPECT_TRUE(DDS_Condition_get_trigger_value(DDS_ReadCondition_as_condition(rc)));
    // The unread sample triggers the read condition, but its value of 5 is not above 10.
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));
    ASSERT_EQ(add(r, 2, 50), DDS_RETCODE_OK);
    ASSERT_EQ(add(r, 3, 60), DDS_RETCODE_OK);
    EXPECT_TRUE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));
    DDS_ConditionSeq active = {nullptr, 0, 0};
    const DDS_Duration_t sec = {1, 0};
    // The condition is already true, so the second is only an upper limit for a failing case.
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &sec), DDS_RETCODE_OK);
    EXPECT_EQ(active._length, 1u);

    std::vector<Got> got;
    // Takes just the two matching samples. The one with value 5 stays in the reader, so the query
    // condition turns false here and can turn true again below.
    ASSERT_EQ(read(r, true, got, DDS_ANY_SAMPLE_STATE, DDS_QueryCondition_as_readcondition(qc)), DDS_RETCODE_OK);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value, 50);
    EXPECT_EQ(got[1].value, 60);
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));

    // New parameters change what the condition selects; bad ones are refused, the old kept.
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "1");
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(qc, &params), DDS_RETCODE_OK);
    // No sample was added: the remaining value 5 is above the new limit of 1.
    EXPECT_TRUE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));
    // A quoted string cannot be compared with the integer field value, so the call fails, and
    // reading the parameters back must still give "1".
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "'x'");
    EXPECT_EQ(DDS_QueryCondition_set_query_parameters(qc, &params), DDS_RETCODE_BAD_PARAMETER);
    DDS_StringSeq cur = DDS_SEQUENCE_INITIALIZER;
    ASSERT_EQ(DDS_QueryCondition_get_query_parameters(qc, &cur), DDS_RETCODE_OK);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&cur, 0), "1");
    DDS_StringSeq_finalize(&cur);
    DDS_StringSeq_finalize(&params);
    // The sequence started out empty, so its buffer was allocated by the wait and is released
    // here.
    free(active._contiguous_buffer);
    // The wait set goes before the query condition attached to it is deleted.
    DDS_WaitSet_delete(ws);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(r, qc), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(r, rc), DDS_RETCODE_OK);
}

// Builds its reader by hand because isolated_reader has no way to set a resource limit.
TEST_F(LocalHistoryTest, KeepAllHistoryRefusesBeyondItsLimitsAndWireReadersDoNotSeeItsSamples)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(participant, &q);
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    q.resource_limits.max_samples = 2;
    DDS_PropertyQosPolicyHelper_add_property(&q.property, DDS_DATA_READER_IS_ISOLATED_PROPERTY, "true", DDS_BOOLEAN_FALSE);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_Topic_as_topicdescription(topic), &q, nullptr, 0);
    DDS_DataReaderQos_finalize(&q);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(DDS_DataReader_assert_remote_writer_queue(r, &guid, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(add(r, 1, 1), DDS_RETCODE_OK);
    EXPECT_EQ(add(r, 1, 2), DDS_RETCODE_OK);
    // KEEP_ALL may not drop an old sample to make room, so with max_samples at 2 the third add is
    // refused, even though all three belong to one instance.
    EXPECT_EQ(add(r, 1, 3), DDS_RETCODE_OUT_OF_RESOURCES);

    // Shares the participant and topic with r but lacks the isolation property. r still holds its
    // two accepted samples, so an empty result here does not come from an empty source.
    DDS_DataReader *wire = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                            DDS_Topic_as_topicdescription(topic), nullptr, nullptr, 0);
    ASSERT_NE(wire, nullptr);
    EXPECT_FALSE(DDS_DataReader_is_isolatedI(wire));
    // The isolated reader's samples never reach the wire reader.
    std::vector<Got> got;
    EXPECT_EQ(read(wire, false, got), DDS_RETCODE_NO_DATA);
}

} // namespace
