// The administration request over DDS: from another process of ours, as one instance per
// instance_id, and to a native Cyclone DDS program built from the same IDL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "ServiceAdminSupport.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using Request = QEL_Service_Admin_CommandRequest;


// One entry of a take. It outlives the loan it came from, so the tests can compare instance
// handles after the middleware has its buffers back.
struct Received {
    Request *sample;  // copy owned by the test, null for an invalid sample
    DDS_SampleInfo info;
};

// Each test runs in a domain and on a topic name of its own, so entities of another test cannot
// match by accident. Participants and sample copies are collected in members as they are made, and
// TearDown releases them from there, also after an ASSERT has left the test body early.
class AdminDdsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        ASSERT_NE(factory, nullptr);
        // Both values are also handed to the child processes on their command lines; that is how
        // the two ends meet.
        domain = testsupport::next_domain_id();
        topic_name = testsupport::unique_topic_name("command_request");
    }
    void TearDown() override
    {
        for (auto &r : received)
            if (r.sample) QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(r.sample);
        for (auto *p : participants) {
            // DDS refuses to delete a participant that still contains topics, readers or writers,
            // so the contents go first.
            DDS_DomainParticipant_delete_contained_entities(p);
            DDS_DomainParticipantFactory_delete_participant(factory, p);
        }
    }

    // A participant with CommandRequest registered under its registered name, and the topic.
    DDS_Topic *topic()
    {
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &pq);
        DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(factory, domain, &pq, nullptr, 0);
        // Finalized before the null check, so the QoS is released whether or not the participant
        // was created.
        DDS_DomainParticipantQos_finalize(&pq);
        if (!p) return nullptr;
        // Stored before anything else can fail, so TearDown deletes the participant even when
        // registration or topic creation does not succeed. writer() and reader() pick it up again
        // as the last element.
        participants.push_back(p);
        EXPECT_EQ(QEL_Service_Admin_CommandRequestTypeSupport_register_type(
                      p, QEL_Service_Admin_CommandRequestTypeSupport_get_type_name()),
                  DDS_RETCODE_OK);
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(p, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), QEL_Service_Admin_CommandRequestTYPENAME,
                                                          &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        return t;
    }

    // Call topic() first: the participant is taken from the back of the list, and t must belong to
    // that same participant. Returns null if the writer could not be created.
    DDS_DataWriter *writer(DDS_Topic *t)
    {
        DDS_DomainParticipant *p = participants.back();
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // Requests with equal instance_id are one instance. With a history of the last sample
        // alone, a later request could replace an earlier one before it was delivered, and the
        // counts in the tests would not hold.
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        // The service types allow XCDR2 only; the layer's automatic choice is XCDR1 for final types.
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    // The counterpart of writer(), with the same precondition. Its QoS has to fit what the writer
    // offers: a reader that does not accept the writer's data representation is not matched at
    // all.
    DDS_DataReader *reader(DDS_Topic *t)
    {
        DDS_DomainParticipant *p = participants.back();
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(p),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    // Takes what is there, copying the samples out with the generated copy.
    void take(DDS_DataReader *r)
    {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // Taking removes the samples from the reader, so repeated calls from a polling loop add to
        // received without duplicates. Any result but OK, including the one for no data, leaves
        // received as it was.
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
            return;
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
            // The info is copied by value because the sequence it sits in goes back with the loan.
            Received got{nullptr, *DDS_SampleInfoSeq_get_reference(&infos, i)};
            // An entry without data announces a change of instance state. It is still recorded,
            // with a null sample, so received can be longer than valid().
            if (samples[i]) {
                got.sample = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
                EXPECT_TRUE(QEL_Service_Admin_CommandRequest_copy(got.sample, static_cast<Request *>(samples[i])));
            }
            received.push_back(got);
        }
        // Must come after the copying loop: the pointers in samples belong to the reader and may
        // not be used once the loan is returned.
        DDS_DataReader_return_loan_untypedI(r, samples, &infos);
    }

    // Counts the entries that carry data, so that a wait for three requests is not satisfied by
    // notices about instance state.
    size_t valid() const
    {
        size_t n = 0;
        for (auto &r : received) n += r.sample != nullptr;
        return n;
    }

    DDS_DomainParticipantFactory *factory = nullptr;
    int domain = 0;
    std::string topic_name;
    // In order of creation; the last one is the participant that writer() and reader() use.
    std::vector<DDS_DomainParticipant *> participants;
    // Grows with each successful take() and is not cleared between calls. The copies in it are
    // destroyed in TearDown.
    std::vector<Received> received;
};


TEST_F(AdminDdsTest, Registration)
{
    EXPECT_STREQ(QEL_Service_Admin_CommandRequestTypeSupport_get_type_name(), "QEL::Service::Admin::CommandRequest");
    EXPECT_STREQ(QEL_Service_Admin_CommandReplyTypeSupport_get_type_name(), "QEL::Service::Admin::CommandReply");
    // A null participant must be reported as an error, not dereferenced.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestTypeSupport_register_type(nullptr, nullptr), DDS_RETCODE_ERROR);
    // topic() has already registered CommandRequest under its own name, which is what the check
    // two lines below finds.
    ASSERT_NE(topic(), nullptr);
    DDS_DomainParticipant *p = participants.back();
    EXPECT_TRUE(DDS_DomainParticipant_is_type_registered(p, "QEL::Service::Admin::CommandRequest"));
    // Registering again under the same name is accepted; another name is another registration.
    EXPECT_EQ(QEL_Service_Admin_CommandRequestTypeSupport_register_type(p, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(QEL_Service_Admin_CommandReplyTypeSupport_register_type(p, "Reply"), DDS_RETCODE_OK);
    // Compares pointers: the participant must hand back the very type code object of the type, not
    // an equal copy.
    EXPECT_EQ(DDS_DomainParticipant_get_typecode(p, "Reply"), QEL_Service_Admin_CommandReply_get_typecode());
    EXPECT_EQ(QEL_Service_Admin_CommandReplyTypeSupport_unregister_type(p, "Reply"), DDS_RETCODE_OK);
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registered(p, "Reply"));
}

// The reader exists before the peer is started, and the peer holds back its writes until it sees a
// reader. This order keeps the first request from being lost.
TEST_F(AdminDdsTest, RequestFromAnotherProcessArrivesWithoutApplicationName)
{
    DDS_Topic *t = topic();
    ASSERT_NE(t, nullptr);
    DDS_DataReader *r = reader(t);
    ASSERT_NE(r, nullptr);

    // The trailing arguments are instance_id 42, three requests and a timeout of 20 seconds.
    testsupport::ChildProcess peer(std::string(VOZUVITYPES_ADMIN_PEER) + " write " + std::to_string(domain) + " " + topic_name +
               " 42 3 20");
    ASSERT_TRUE(peer.started());
    // An EXPECT, so that after a timeout the peer's own output and exit status are still checked
    // and show which side failed.
    EXPECT_TRUE(testsupport::wait_until([&] {
        take(r);
        return valid() >= 3;
    }));
    EXPECT_EQ(peer.line(), "WROTE 3");
    EXPECT_EQ(peer.finish(), 0);

    ASSERT_EQ(valid(), 3u);
    // Points into received, so take() must not be called after this: a growing vector would move
    // its elements.
    std::vector<const Received *> got;
    for (auto &x : received)
        if (x.sample) got.push_back(&x);
    for (size_t i = 0; i < got.size(); i++) {
        const Request *s = got[i]->sample;
        EXPECT_EQ(s->instance_id, 42);
        EXPECT_EQ(s->application_name, nullptr) << "the optional member arrives absent, not empty";
        EXPECT_EQ(s->action, QEL_Service_Admin_GET_ACTION);
        // Also checks the order: the sample at position i must end in i, so the three arrive as
        // /0, /1 and /2.
        EXPECT_EQ(std::string(s->resource_identifier), "/routing_services/peer/" + std::to_string(i));
        EXPECT_STREQ(s->string_body, "peer");
        // Requests with the same instance_id are one instance.
        EXPECT_TRUE(DDS_InstanceHandle_equals(&got[i]->info.instance_handle, &got[0]->info.instance_handle));
    }
}

// Writer and reader share one participant here, so equal and unequal handles can be compared on
// both sides without another process.
TEST_F(AdminDdsTest, SameInstanceIdIsOneInstance)
{
    DDS_Topic *t = topic();
    ASSERT_NE(t, nullptr);
    DDS_DataReader *r = reader(t);
    DDS_DataWriter *w = writer(t);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);

    Request *s = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
    // The rows separate the key from the other members. The first two share id 7 but differ in
    // action and resource; the third repeats action and resource of the first under id 8. Handles
    // that follow instance_id alone are equal for rows 0 and 1 and differ for rows 0 and 2.
    struct {
        int id;
        QEL_Service_Admin_CommandActionKind action;
        const char *rid;
    } writes[] = {{7, QEL_Service_Admin_CREATE_ACTION, "/routing_services/a"},
                  {7, QEL_Service_Admin_DELETE_ACTION, "/routing_services/b"},
                  {8, QEL_Service_Admin_CREATE_ACTION, "/routing_services/a"}};
    DDS_InstanceHandle_t handles[3];
    for (int i = 0; i < 3; i++) {
        s->instance_id = writes[i].id;
        s->action = writes[i].action;
        ASSERT_TRUE(DDS_String_replace(&s->resource_identifier, writes[i].rid));
        // Looked up before the write on purpose or not, the order matters to the checks below: id
        // 7 is asked for once before its first write and once after it, and both answers must be
        // the same handle.
        handles[i] = DDS_DataWriter_lookup_instance_untypedI(w, s);
        ASSERT_EQ(DDS_DataWriter_write_untypedI(w, s, nullptr), DDS_RETCODE_OK);
    }
    EXPECT_TRUE(DDS_InstanceHandle_equals(&handles[0], &handles[1]));
    EXPECT_FALSE(DDS_InstanceHandle_equals(&handles[0], &handles[2]));

    ASSERT_TRUE(testsupport::wait_until([&] {
        take(r);
        return valid() >= 3;
    }));
    ASSERT_EQ(valid(), 3u);
    EXPECT_TRUE(DDS_InstanceHandle_equals(&received[0].info.instance_handle, &received[1].info.instance_handle));
    EXPECT_FALSE(DDS_InstanceHandle_equals(&received[0].info.instance_handle, &received[2].info.instance_handle));
    // The second sample is the DELETE request of id 7, so the shared instance kept both requests
    // and did not merge them.
    EXPECT_EQ(received[1].sample->action, QEL_Service_Admin_DELETE_ACTION);

    // The key holder of an instance carries its instance_id.
    Request *key = QEL_Service_Admin_CommandRequestPluginSupport_create_key();
    // The handle comes from the third sample, written with id 8, so 8 is what must come back.
    ASSERT_EQ(DDS_DataReader_get_key_value_untypedI(r, key, &received[2].info.instance_handle), DDS_RETCODE_OK);
    EXPECT_EQ(key->instance_id, 8);
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_key(key);
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(s);
}

// The two processes move in step through the lines the native program prints: READY, MATCHED, then
// one REQUEST line per write. Each line is waited for before the step that depends on it.
TEST_F(AdminDdsTest, NativeCycloneReaderReadsOurRequest)
{
    // The native program binds as our participants do.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    testsupport::ChildProcess native(std::string(VOZUVITYPES_CYCLONE_READER) + " " + std::to_string(domain) + " " + topic_name + " 2 20");
    ASSERT_TRUE(native.started());
    ASSERT_EQ(native.line(), "READY");

    DDS_Topic *t = topic();
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = writer(t);
    ASSERT_NE(w, nullptr);
    // Our side of the match. Discovery is not symmetric in time, which is why the reader's own
    // line is awaited as well.
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(w, &st);
        return st.current_count > 0;
    })) << "the native reader did not match our writer";
    // The native reader is volatile: it must have matched the writer on its side too.
    ASSERT_EQ(native.line(), "MATCHED");

    Request *s = QEL_Service_Admin_CommandRequestPluginSupport_create_data();
    s->instance_id = 5;
    s->action = QEL_Service_Admin_UPDATE_ACTION;
    ASSERT_TRUE(DDS_String_replace(&s->resource_identifier, "/routing_services/rs1/domain_routes/dr"));
    ASSERT_TRUE(DDS_String_replace(&s->string_body, "<state>"));
    // The octets contain zeros, the first one included, so they survive only if the sequence
    // carries its length and is not handled as a string. The 8 at the end of the expected lines is
    // that length.
    const DDS_Octet state[] = {0x00, 0x07, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00};
    ASSERT_TRUE(DDS_OctetSeq_from_array(&s->octet_body, state, 8));
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, s, nullptr), DDS_RETCODE_OK);
    // The same with the optional member present.
    s->instance_id = 6;
    // Duplicated, because the sample owns its strings and destroy_data releases this one with the
    // rest.
    s->application_name = DDS_String_dup("rs1");
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, s, nullptr), DDS_RETCODE_OK);
    QEL_Service_Admin_CommandRequestPluginSupport_destroy_data(s);

    // The fields are instance_id, application name, action as a number, resource identifier,
    // string body and octet count. The dash stands where the first request has no application
    // name; the second shows rs1 there.
    EXPECT_EQ(native.line(), "REQUEST 5 - 2 /routing_services/rs1/domain_routes/dr <state> 8");
    EXPECT_EQ(native.line(), "REQUEST 6 rs1 2 /routing_services/rs1/domain_routes/dr <state> 8");
    EXPECT_EQ(native.finish(), 0);
}

} // namespace
