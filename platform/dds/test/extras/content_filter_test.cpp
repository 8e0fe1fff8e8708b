// Content-filtered topics: a filtered reader fed by a native Cyclone writer in another process,
// parameters changed at run time; refused expressions keep the old filter.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fixture.hpp"
#include "testsupport/watchdog.hpp"
#include "vesk/dds/async_waitset.h"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/local_history.h"

namespace {

using vesktest::KeyedSample;

using vesktest::KeyedTypeCode;

// Reliable with keep-all history means that no sample is lost on the way or pushed out by a newer
// one. A sample missing from a reader can then be put down to the filter under test. The caller
// owns the returned QoS and finalizes it once its readers exist.
DDS_DataReaderQos reliable_reader_qos(DDS_DomainParticipant *p)
{
    DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(p, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    return q;
}

// The writer's half of the same setting. A reliable reader matches only a writer that offers
// reliable delivery, so the two helpers have to be changed together.
DDS_DataWriterQos reliable_writer_qos(DDS_DomainParticipant *p)
{
    DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
    q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    return q;
}

// Builds a string sequence that owns its elements, for use as filter parameters. The caller
// finalizes it. Tests later swap an element in place and pass the same sequence again, so index 0
// stands for %0 throughout.
DDS_StringSeq strings(std::initializer_list<const char *> l)
{
    DDS_StringSeq s = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq_ensure_length(&s, (DDS_Long)l.size(), (DDS_Long)l.size());
    DDS_Long i = 0;
    for (const char *x : l) DDS_String_replace(DDS_StringSeq_get_reference(&s, i++), x);
    return s;
}

// Gives each test a participant on a domain of its own with one keyed topic. The tests add
// filtered topics, readers and writers to it and may leave them behind for TearDown.
class ContentFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        // A new domain and a unique topic name keep readers and writers of other tests, also those
        // in processes running at the same time, from matching the ones made here.
        domain = testsupport::next_domain_id();
        codec_state.keyed = true;
        codec_state.type_bytes = vesktest::idl_type_bytes(true);
        DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &q);
        participant = DDS_DomainParticipantFactory_create_participant(factory, domain, &q, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&q);
        ASSERT_NE(participant, nullptr);
        // The codec is built around the address of codec_state and the type code in tc. Both are
        // fixture members, so they outlive the participant the codec is registered with.
        VESK_TypeCodec c = vesktest::make_codec(&codec_state);
        c.type_code = tc.tc;
        // The type is registered before the topic is created, because create_topic refers to it by
        // this name.
        ASSERT_EQ(DDS_DomainParticipant_register_type_codecI(participant, "VeskTest::Keyed", &c), DDS_RETCODE_OK);
        topic_name = testsupport::unique_topic_name("cft");
        topic = DDS_DomainParticipant_create_topic(participant, topic_name.c_str(), "VeskTest::Keyed", nullptr, nullptr, 0);
        ASSERT_NE(topic, nullptr);
    }
    void TearDown() override
    {
        // A participant that still contains entities refuses to be deleted, so they go first.
        // Tests that return early or keep their readers and writers depend on this line.
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(factory, participant);
    }

    KeyedTypeCode tc;
    vesktest::Codec codec_state{};
    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    DDS_Topic *topic = nullptr;
    std::string topic_name;
    int domain = 0;
};

// Runs a filtered reader against a writer in a child process, raises the threshold from 50 to 80
// while samples arrive, and checks each sample against the filter it must have passed. The round
// number in the sample text decides which filter applies.
TEST_F(ContentFilterTest, FilteredReaderOfANativeWriterFollowsParameterChanges)
{
    DDS_StringSeq params = strings({"50"});
    DDS_ContentFilteredTopic *cft =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "CFT_test", topic, "value > %0", &params);
    ASSERT_NE(cft, nullptr);
    EXPECT_STREQ(DDS_ContentFilteredTopic_get_filter_class_name(cft), DDS_SQLFILTER_NAME);
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_ContentFilteredTopic_as_topicdescription(cft), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    // The reader must name the filtered topic it was made from, not the related topic underneath.
    EXPECT_STREQ(DDS_TopicDescription_get_name(DDS_DataReader_get_topicdescription(r)), "CFT_test");
    // A busy content-filtered topic cannot be deleted.
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(participant, cft), DDS_RETCODE_PRECONDITION_NOT_MET);

    // Set before the child is started, since a child inherits the environment as it is at that
    // moment. Both processes then use the same DDS configuration.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    // The peer writes until the reader leaves (its time limit only ends a hang).
    const std::string cmd = std::string(VESKC_CFT_PEER) + " " + std::to_string(domain) + " " + topic_name + " 60";
    testsupport::ChildProcess peer(cmd);
    ASSERT_TRUE(peer.started());

    // -1 stands for no round seen yet, and in switch_round for parameters not changed yet. Round 0
    // can therefore be a real round.
    int max_round = -1;
    int switch_round = -1;
    // bad_before counts samples the first filter should have held back and bad_after those the
    // second should have. after counts the samples judged by the second, so that zero bad ones
    // cannot simply mean that none came.
    int bad_before = 0, bad_after = 0, after = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<vesktest::Taken> got;
        vesktest::read_or_take(r, true, got);
        for (auto &t : got) {
            // An entry without a sample carries only its info, so it has neither a round nor a
            // value to judge.
            if (!t.has_sample) continue;
            // Skips the leading character of the text, so a text of r12 gives round 12.
            const int round = atoi(t.sample.text + 1);
            max_round = std::max(max_round, round);
            if (switch_round < 0) {
                if (t.sample.value <= 50) bad_before++;
            } else if (round > switch_round) {
                // Rounds up to switch_round are left unjudged once the change has been made, since
                // they may have been let in by either filter.
                after++;
                if (t.sample.value <= 80) bad_after++;
            }
        }
        // Six rounds, 0 to 5, can have gone through the first filter by now, so bad_before rests
        // on real traffic before the threshold moves.
        if (switch_round < 0 && max_round >= 5) {
            DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "80");
            ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(cft, &params), DDS_RETCODE_OK);
            // What was stored before the change is in the reader now, under either filter; a round
            // newer than all of it was received after the change, however late the change came.
            std::vector<vesktest::Taken> before_or_during;
            vesktest::read_or_take(r, true, before_or_during);
            for (auto &t : before_or_during) {
                if (t.has_sample) max_round = std::max(max_round, atoi(t.sample.text + 1));
            }
            // max_round now covers both what the loop had seen and what the extra take found. If
            // the loop had reached round 5 and the take finds round 9, judging starts with round
            // 10.
            switch_round = max_round;
        }
        // Goes on until more than ten rounds lie beyond the change: with the switch at round 9,
        // the loop ends at round 20.
        if (switch_round >= 0 && max_round > switch_round + 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(switch_round, 0) << "no samples from the native writer";
    EXPECT_EQ(bad_before, 0);
    EXPECT_GT(after, 0);
    EXPECT_EQ(bad_after, 0);

    // A refused expression keeps the current filter.
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression(cft, "value >", nullptr), DDS_RETCODE_BAD_PARAMETER);
    // The returned string belongs to the caller and is freed below. It shows the expression with
    // its placeholder, not with the current value 80 filled in.
    char *expr = DDS_ContentFilteredTopic_get_filter_expression(cft);
    EXPECT_STREQ(expr, "value > %0");
    DDS_String_free(expr);

    // Two later steps depend on this deletion. The peer writes until the reader is gone, so the
    // loop over its output could not end soon without it, and the filtered topic can be deleted
    // only when no reader uses it.
    EXPECT_EQ(DDS_Subscriber_delete_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant), r),
              DDS_RETCODE_OK);
    bool done = false;
    // Reads to the end of the peer's output and not just to the DONE line, so the child is not
    // left blocked on a full pipe. done keeps its value once it has become true.
    for (std::string line; peer.read_line(line);) {
        done = done || line.rfind("DONE", 0) == 0;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(participant, cft), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&params);
}

TEST_F(ContentFilterTest, CreationChecksExpressionNameAndClass)
{
    // Three reasons for refusal, each alone in its call: a field the type does not have, a
    // placeholder without a parameter to fill it, and a filter class that is not registered.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic(participant, "bad", topic, "nosuch = 1", nullptr), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic(participant, "bad", topic, "value = %0", nullptr), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic_with_filter(participant, "bad", topic, "value = 1", nullptr,
                                                                            "OTHERFILTER"),
              nullptr);
    DDS_ContentFilteredTopic *a =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "same", topic, "text MATCH 'r*'", nullptr);
    ASSERT_NE(a, nullptr);
    // The expression is valid, so the refusal can come only from the name, which the first topic
    // already holds.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic(participant, "same", topic, "1=1", nullptr), nullptr);
    EXPECT_EQ(DDS_DomainParticipant_lookup_contentfilteredtopicI(participant, "same"), a);
    EXPECT_EQ(DDS_ContentFilteredTopic_narrow(DDS_ContentFilteredTopic_as_topicdescription(a)), a);
    // narrow has to tell the two kinds of description apart: a plain topic gives null, where the
    // filtered one above gives back the same pointer.
    EXPECT_EQ(DDS_ContentFilteredTopic_narrow(DDS_Topic_as_topicdescription(topic)), nullptr);
    EXPECT_EQ(DDS_ContentFilteredTopic_get_related_topic(a), topic);
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(participant, a), DDS_RETCODE_OK);
}

TEST_F(ContentFilterTest, InProcessWriterAndMetaFieldFilter)
{
    // Two filtered readers of one topic in the same participant see different subsets.
    DDS_ContentFilteredTopic *low =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "low", topic, "id BETWEEN 1 AND 3", nullptr);
    // A filter no sample can pass. Its reader shows that a meta field is really evaluated, because
    // a filter that ignored it would let samples through.
    DDS_ContentFilteredTopic *none =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "none", topic, "@sg.v = &hex(0)", nullptr);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(none, nullptr);
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_Subscriber *sub = DDS_DomainParticipant_get_implicit_subscriber(participant);
    DDS_DataReader *rl = DDS_Subscriber_create_datareader(sub, DDS_ContentFilteredTopic_as_topicdescription(low), &rq, nullptr, 0);
    DDS_DataReader *rn = DDS_Subscriber_create_datareader(sub, DDS_ContentFilteredTopic_as_topicdescription(none), &rq, nullptr, 0);
    // The unfiltered reader is the reference: once it holds all six samples, the writes are known
    // to have been delivered.
    DDS_DataReader *ra = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_TRUE(rl && rn && ra);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);
    for (int id = 1; id <= 6; id++) {
        KeyedSample s = vesktest::keyed(id, "x", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    std::vector<vesktest::Taken> all, lows, nones;
    ASSERT_TRUE(vesktest::wait_until([&] {
        vesktest::read_or_take(ra, true, all);
        return all.size() >= 6;
    }));
    // The result is not asserted here. If samples are missing, the size check below fails and
    // reports the number that did arrive.
    vesktest::wait_until([&] {
        vesktest::read_or_take(rl, true, lows);
        return lows.size() >= 3;
    }, 60000);
    // Taken last, after the other two readers have their samples, so that a sample wrongly passed
    // had the same time to show up here.
    vesktest::read_or_take(rn, true, nones);
    // BETWEEN includes both ends, so the ids 1, 2 and 3 pass and 4, 5 and 6 do not.
    EXPECT_EQ(lows.size(), 3u);
    for (auto &t : lows) EXPECT_LE(t.sample.id, 3);
    EXPECT_TRUE(nones.empty()); // the writer's GUID is never zero
}

TEST_F(ContentFilterTest, SequenceNumberMetaFieldsReadTheStamp)
{
    // Without sequence numbers on the wire, @si.sn.h/l compare the sample's stamp: the source
    // timestamp, seconds high and nanoseconds low.
    DDS_ContentFilteredTopic *cft = DDS_DomainParticipant_create_contentfilteredtopic(
        participant, "stamp", topic, "@si.sn.h = 1234 AND @si.sn.l = 5", nullptr);
    ASSERT_NE(cft, nullptr);
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_ContentFilteredTopic_as_topicdescription(cft), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);
    // One stamp for each way to go wrong: {99, 5} fails on the seconds, {1234, 6} fails on the
    // nanoseconds, and only {1234, 5} meets both. A filter that looked at just one half would let
    // two samples through.
    const DDS_Time_t stamps[] = {{99, 5}, {1234, 6}, {1234, 5}};
    for (const DDS_Time_t &ts : stamps) {
        KeyedSample s = vesktest::keyed(1, "x", (int)ts.sec);
        ASSERT_EQ(DDS_DataWriter_write_w_timestamp_untypedI(w, &s, &DDS_HANDLE_NIL, &ts), DDS_RETCODE_OK);
    }
    std::vector<vesktest::Taken> got;
    ASSERT_TRUE(vesktest::wait_until([&] {
        vesktest::read_or_take(r, true, got);
        return !got.empty();
    }));
    // The matching sample is written last, so by the time it is in the reader the two before it
    // have been judged, and a count of 1 means they were turned away.
    ASSERT_EQ(got.size(), 1u) << "the in-process writes passed the filter before they returned";
    EXPECT_EQ(got[0].info.source_timestamp.sec, 1234);
    EXPECT_EQ(got[0].info.source_timestamp.nanosec, 5u);
    // Seconds go into the upper 32 bits and nanoseconds into the lower: 1234 * 4294967296 + 5 =
    // 5299989643269. The ull suffix makes the shift 64 bits wide, since a 32-bit int cannot be
    // shifted by 32.
    EXPECT_EQ(DDS_SampleInfo_get_stampI(&got[0].info), (1234ull << 32) | 5u);
}

// Here the reader itself is unfiltered and stores everything, while the condition selects what a
// take removes. Samples that do not match stay in the reader and can match later under new
// parameters, which the second half of the test uses.
TEST_F(ContentFilterTest, QueryConditionOnAWireReaderTakesOnlyMatchingSamples)
{
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    DDS_StringSeq params = strings({"3"});
    DDS_QueryCondition *qc = DDS_DataReader_create_querycondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                  DDS_ANY_INSTANCE_STATE, "value > %0", &params);
    ASSERT_NE(qc, nullptr);
    DDS_WaitSet *ws = DDS_WaitSet_new();
    DDS_WaitSet_attach_condition(ws, DDS_QueryCondition_as_condition(qc));
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    // Writing starts only after writer and reader have found each other. A sample written earlier
    // might not be delivered to this reader at all.
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count > 0;
    }));
    for (int id = 1; id <= 6; id++) {
        KeyedSample s = vesktest::keyed(id, "q", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // Starts without a buffer. The waits below fill it, and the test frees the buffer itself at
    // the end.
    DDS_ConditionSeq active = {nullptr, 0, 0};
    const DDS_Duration_t sec = {2, 0};
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &sec), DDS_RETCODE_OK);
    std::vector<vesktest::Taken> got;
    // The six samples may arrive spread over several takes, so the takes are repeated until the
    // three matching ones, with values 4, 5 and 6, have been collected.
    ASSERT_TRUE(vesktest::wait_until([&] {
        vesktest::read_or_take(r, true, got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                               DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, DDS_QueryCondition_as_readcondition(qc));
        return got.size() >= 3;
    }));
    ASSERT_EQ(got.size(), 3u);
    for (auto &t : got) EXPECT_GT(t.sample.value, 3);
    // Three samples are still stored, with values 1 to 3, but none of them is above 3. The trigger
    // follows the query and not merely the presence of data.
    EXPECT_FALSE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));
    // New parameters: the samples left (1..3) are judged again; the wait-set follows.
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "1");
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(qc, &params), DDS_RETCODE_OK);
    // No sample arrives between the change and this check. Values 2 and 3, already in the reader,
    // exceed the new threshold of 1, and that alone has to raise the trigger.
    EXPECT_TRUE(DDS_Condition_get_trigger_value(DDS_QueryCondition_as_condition(qc)));
    EXPECT_EQ(DDS_WaitSet_wait(ws, &active, &sec), DDS_RETCODE_OK);
    got.clear();
    vesktest::read_or_take(r, true, got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                           DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, DDS_QueryCondition_as_readcondition(qc));
    EXPECT_EQ(got.size(), 2u);
    got.clear();
    // A take without the condition empties the reader. Only value 1 is left, which neither
    // threshold let through.
    vesktest::read_or_take(r, true, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.value, 1);
    free(active._contiguous_buffer);
    // The condition is still attached, so the wait-set goes before the condition is deleted.
    DDS_WaitSet_delete(ws);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(r, qc), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&params);
}

// A query condition on an asynchronous wait-set whose parameters change while it waits (a new
// Cyclone condition underneath) is still dispatched, for the samples of the new parameters.
TEST_F(ContentFilterTest, QueryConditionOnAnAsyncWaitSetFollowsParameterChanges)
{
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(r, nullptr);
    DDS_StringSeq params = strings({"3"});
    DDS_QueryCondition *qc = DDS_DataReader_create_querycondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                  DDS_ANY_INSTANCE_STATE, "value > %0", &params);
    ASSERT_NE(qc, nullptr);
    // Passed to the handler as its data. The handler runs on a pool thread while the test thread
    // polls, so values is accessed under m as long as the wait-set exists.
    struct Taker {
        DDS_DataReader *r;
        DDS_QueryCondition *qc;
        std::mutex m;
        std::vector<int> values;
    } taker{r, qc, {}, {}};
    DDS_ConditionHandler h = {&taker, [](void *d, DDS_Condition *) {
                                  auto *t = static_cast<Taker *>(d);
                                  std::vector<vesktest::Taken> got;
                                  // Taking through the condition removes the matching samples,
                                  // which lowers its trigger again. A plain read would leave them
                                  // in place and the trigger could stay up.
                                  vesktest::read_or_take(t->r, true, got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES,
                                                         nullptr, DDS_QueryCondition_as_readcondition(t->qc));
                                  // Locked only after the take, so the polling test thread is not
                                  // held up while the reader is being accessed.
                                  std::lock_guard<std::mutex> g(t->m);
                                  for (auto &s : got) t->values.push_back(s.sample.value);
                              }};
    ASSERT_EQ(DDS_Condition_set_handler(DDS_QueryCondition_as_condition(qc), &h), DDS_RETCODE_OK);
    DDS_AsyncWaitSet *aws = DDS_AsyncWaitSet_new(nullptr);
    ASSERT_NE(aws, nullptr);
    ASSERT_EQ(DDS_AsyncWaitSet_attach_condition(aws, DDS_QueryCondition_as_condition(qc)), DDS_RETCODE_OK);
    ASSERT_EQ(DDS_AsyncWaitSet_start(aws), DDS_RETCODE_OK);

    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "5");
    // The change comes after the wait-set has started and before anything is written, so the pool
    // has to move from the old condition to the new one with no data to wake it.
    ASSERT_EQ(DDS_QueryCondition_set_query_parameters(qc, &params), DDS_RETCODE_OK);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_TRUE(vesktest::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count > 0;
    }));
    for (int id = 1; id <= 7; id++) {
        KeyedSample s = vesktest::keyed(id, "q", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    EXPECT_TRUE(vesktest::wait_until([&] {
        std::lock_guard<std::mutex> g(taker.m);
        return taker.values.size() >= 2;
    }));
    // Deleting the wait-set ends its pool, which is why the values are sorted and compared below
    // without taking the lock.
    ASSERT_EQ(DDS_AsyncWaitSet_delete(aws), DDS_RETCODE_OK);
    // Sorted because the two samples may be taken in separate dispatches, and the order of arrival
    // is not what is being tested.
    std::sort(taker.values.begin(), taker.values.end());
    // Values 6 and 7 exceed the new threshold of 5. Had the old threshold of 3 stayed in force, 4
    // and 5 would be in the list as well.
    EXPECT_EQ(taker.values, (std::vector<int>{6, 7}));
    EXPECT_EQ(DDS_DataReader_delete_readcondition(r, qc), DDS_RETCODE_OK);
    DDS_StringSeq_finalize(&params);
}

// Looks at the filter from the writer's side: the matched-subscription data must carry the
// expression, the parameters and the filtered topic's name, and must follow a later change of the
// parameters.
TEST_F(ContentFilterTest, ReadersPublishTheirFilterForMatchedWriters)
{
    DDS_StringSeq params = strings({"50"});
    DDS_ContentFilteredTopic *cft =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "CFT_pub", topic, "value > %0", &params);
    ASSERT_NE(cft, nullptr);
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_Subscriber *sub = DDS_DomainParticipant_get_implicit_subscriber(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(sub, DDS_ContentFilteredTopic_as_topicdescription(cft), &rq, nullptr, 0);
    DDS_DataReader *plain = DDS_Subscriber_create_datareader(sub, DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_TRUE(r && plain);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    // Both readers have to be matched before the handles are used, because filter_of works on this
    // one list and does not fetch it again.
    ASSERT_TRUE(vesktest::wait_until([&] {
        return DDS_DataWriter_get_matched_subscriptions(w, &handles) == DDS_RETCODE_OK &&
               DDS_InstanceHandleSeq_get_length(&handles) == 2;
    }));
    const DDS_InstanceHandle_t rh = DDS_Entity_get_instance_handle(DDS_DataReader_as_entity(r));
    // Finds the filtered reader, or the other one, among the matched handles and copies its filter
    // into the three strings. They keep their former content when no handle fits or the data
    // cannot be fetched, so a caller that polls sees the last values that were read.
    auto filter_of = [&](bool want_filtered, std::string &expr, std::string &param, std::string &name) {
        for (DDS_Long i = 0; i < DDS_InstanceHandleSeq_get_length(&handles); i++) {
            const DDS_InstanceHandle_t *h = DDS_InstanceHandleSeq_get_reference(&handles, i);
            // Skips the handle when its match with the filtered reader's handle is not the one
            // asked for. With want_filtered false, the reader of the plain topic is the one that
            // remains.
            if (DDS_InstanceHandle_equals(h, &rh) != (want_filtered ? 1 : 0)) continue;
            DDS_SubscriptionBuiltinTopicData d;
            DDS_SubscriptionBuiltinTopicData_initialize(&d);
            if (DDS_DataWriter_get_matched_subscription_data(w, &d, h) == DDS_RETCODE_OK) {
                // The fields may be null or empty for a reader without a filter, and a std::string
                // cannot be built from null. They are copied here because finalize releases the
                // data at the end of the round.
                const DDS_ContentFilterProperty_t &cf = d.content_filter_property;
                expr = cf.filter_expression ? cf.filter_expression : "";
                name = cf.content_filtered_topic_name ? cf.content_filtered_topic_name : "";
                param = DDS_StringSeq_get_length(&cf.expression_parameters) > 0
                            ? *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&cf.expression_parameters), 0)
                            : "";
            }
            DDS_SubscriptionBuiltinTopicData_finalize(&d);
        }
    };
    std::string expr, param, name;
    // Polled because the reader's filter reaches the writer through discovery and may not be there
    // at the first look.
    ASSERT_TRUE(vesktest::wait_until([&] {
        filter_of(true, expr, param, name);
        return expr == "value > %0";
    }));
    EXPECT_EQ(param, "50");
    EXPECT_EQ(name, "CFT_pub");
    std::string e2, p2, n2;
    filter_of(false, e2, p2, n2);
    EXPECT_EQ(e2, ""); // a reader of the plain topic shows no filter
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "70");
    ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(cft, &params), DDS_RETCODE_OK);
    // The writer still holds the same handles. Only the data behind the reader's handle changes,
    // so this waits for the updated announcement and not for a new match.
    EXPECT_TRUE(vesktest::wait_until([&] {
        filter_of(true, expr, param, name);
        return param == "70";
    }));
    DDS_InstanceHandleSeq_finalize(&handles);
    DDS_StringSeq_finalize(&params);
}

// A take through a read condition honours the condition's sample-state mask (the wire layer's
// serialized take through a condition ignores it unless it is passed again).
TEST_F(ContentFilterTest, ReadConditionStateMaskAppliesToTakes)
{
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                         DDS_Topic_as_topicdescription(topic), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic, &wq,
                                                        nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_TRUE(r && w);
    DDS_ReadCondition *rc = DDS_DataReader_create_readcondition(r, DDS_NOT_READ_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                                                DDS_ANY_INSTANCE_STATE);
    ASSERT_NE(rc, nullptr);
    for (int id = 1; id <= 2; id++) {
        KeyedSample s = vesktest::keyed(id, "x", id);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    std::vector<vesktest::Taken> got;
    // Reading leaves the samples in place and marks them as read, which is the state the condition
    // excludes. Each round returns the same samples again, so the list is cleared first to keep
    // the count from adding up over the rounds.
    ASSERT_TRUE(vesktest::wait_until([&] {
        got.clear();
        vesktest::read_or_take(r, false, got);
        return got.size() == 2;
    }));
    KeyedSample s = vesktest::keyed(3, "x", 3);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    // The first two samples are read by now and cannot raise this trigger, so it signals that the
    // third one has arrived.
    ASSERT_TRUE(vesktest::wait_until([&] { return DDS_Condition_get_trigger_value(DDS_ReadCondition_as_condition(rc)); }));
    got.clear();
    // The state arguments allow every sample, so the restriction can come only from the condition.
    // If its mask were ignored, all three samples would be taken.
    vesktest::read_or_take(r, true, got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                           DDS_ANY_INSTANCE_STATE, VESK_ALL_INSTANCES, nullptr, rc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sample.id, 3);
    EXPECT_EQ(DDS_DataReader_delete_readcondition(r, rc), DDS_RETCODE_OK);
}

} // namespace

namespace {

// Cyclone runs a reader's filter holding that reader's history lock, and a read condition's
// creation holds the reader's entity lock while it waits for the history lock. A filter change that held the
// filter's lock while it put the new filter into the readers' QoS (the reader's entity lock)
// closed the circle: writer, taker and changer waited for each other for good.
TEST_F(ContentFilterTest, FilterChangesBesideWritesAndTakesOfTheFilteredReaders)
{
    DDS_StringSeq params = strings({"0"});
    DDS_ContentFilteredTopic *cft =
        DDS_DomainParticipant_create_contentfilteredtopic(participant, "CFT_busy", topic, "value > %0", &params);
    ASSERT_NE(cft, nullptr);
    DDS_Subscriber *sub = DDS_DomainParticipant_get_implicit_subscriber(participant);
    DDS_DataReaderQos rq = reliable_reader_qos(participant);
    // Four readers share one filtered topic, so each change of the parameters has four readers to
    // reach, which gives it more chances to meet a write or a take halfway.
    std::vector<DDS_DataReader *> readers;
    for (int i = 0; i < 4; i++) {
        readers.push_back(
            DDS_Subscriber_create_datareader(sub, DDS_ContentFilteredTopic_as_topicdescription(cft), &rq, nullptr, 0));
        ASSERT_NE(readers.back(), nullptr);
    }
    DDS_DataReaderQos_finalize(&rq);
    DDS_DataWriterQos wq = reliable_writer_qos(participant);
    DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), topic,
                                                        &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);

    {
        // The watchdog lives in this block, so it covers the stress and the joins, where threads
        // stuck on each other would otherwise hang the test without a message.
        testsupport::Watchdog dog("filter changes beside writes and takes of the filtered readers",
                                  std::chrono::seconds(60));
        std::atomic<bool> stop{false};
        std::atomic<int> writes{0}, takes{0};
        std::thread writing([&] {
            for (int i = 0; !stop; i++) {
                // Values alternate between 1 and 2 over eight instances. With parameter 0 both
                // values pass; with parameter 1 only the 2 does.
                KeyedSample s = vesktest::keyed(i % 8, "w", 1 + i % 2);
                EXPECT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
                writes++;
            }
        });
        std::thread taking([&] {
            // Each pass makes a condition, takes and deletes the condition for all four readers,
            // which keeps crossing the locks that the writer and the filter change need.
            while (!stop) {
                for (DDS_DataReader *r : readers) {
                    // Cyclone takes the reader's entity lock and then its history lock here.
                    DDS_ReadCondition *c =
                        DDS_DataReader_create_readcondition(r, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE);
                    EXPECT_NE(c, nullptr);
                    std::vector<vesktest::Taken> got;
                    vesktest::read_or_take(r, true, got);
                    // EXPECT_NE reports a null condition but lets the thread go on, so the
                    // deletion needs its own check.
                    if (c != nullptr) {
                        EXPECT_EQ(DDS_DataReader_delete_readcondition(r, c), DDS_RETCODE_OK);
                    }
                }
                takes++;
            }
        });
        // The changes start once both threads are at work. Bounded in count and time; the changes
        // alternate between a filter that passes every sample written and one that passes half of them.
        EXPECT_TRUE(testsupport::wait_until([&] { return writes.load() > 0 && takes.load() > 0; }));
        // Three seconds or 2000 changes, whichever comes first, well inside the 60 seconds of the
        // watchdog.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < end; i++) {
            // The sequence starts out at 0, so beginning with 1 makes the very first call a real
            // change, and each later call differs from the one before it.
            DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), i % 2 == 0 ? "1" : "0");
            EXPECT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(cft, &params), DDS_RETCODE_OK);
        }
        // Both threads test this flag in their loops, so it has to be set before the joins.
        stop = true;
        writing.join();
        taking.join();
        EXPECT_GT(writes.load(), 0);
        EXPECT_GT(takes.load(), 0);
    }

    // The last change is the filter in force. What the stress wrote is all delivered first (on a
    // slow build the readers can hold a backlog the taking thread left), then drained.
    DDS_String_replace(DDS_StringSeq_get_reference(&params, 0), "50");
    ASSERT_EQ(DDS_ContentFilteredTopic_set_expression_parameters(cft, &params), DDS_RETCODE_OK);
    const DDS_Duration_t ack_wait{10, 0};
    // Waits until the writer's earlier samples are acknowledged. Otherwise one of them could turn
    // up after the drain and be mistaken for a result of the final check.
    ASSERT_EQ(DDS_DataWriter_wait_for_acknowledgments(w, &ack_wait), DDS_RETCODE_OK);
    for (DDS_DataReader *r : readers) {
        std::vector<vesktest::Taken> drained;
        // One take need not return everything, so it is repeated until a take comes back empty.
        // The list is cleared before each take, so that an empty list means nothing was left and
        // not that the last round added nothing.
        do {
            drained.clear();
            vesktest::read_or_take(r, true, drained);
        } while (!drained.empty());
    }
    // The value to be refused is written first. When 60 has arrived, 10 has already been judged,
    // so a single sample in the reader shows that the last parameter, 50, is in force. The ids 110
    // and 160 are outside the 0 to 7 used by the stress.
    for (int value : {10, 60}) {
        KeyedSample s = vesktest::keyed(100 + value, "after", value);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    }
    // Each reader is checked on its own, since a change that reached only some of the four would
    // otherwise go unnoticed.
    for (DDS_DataReader *r : readers) {
        std::vector<vesktest::Taken> got;
        ASSERT_TRUE(vesktest::wait_until([&] {
            vesktest::read_or_take(r, true, got);
            return !got.empty();
        }));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].sample.value, 60);
    }
    DDS_StringSeq_finalize(&params);
}

} // namespace
