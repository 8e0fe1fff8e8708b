// What a replier knows of its requesters: who wrote a request, which reply writers it keeps, the
// matching checks and the incompatible QoS it reports.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rr_common.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/log.h"

namespace {

// A participant of the test type with a name.
DDS_DomainParticipant *named_participant(int domain, const char *name)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipantQos q = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(f, &q);
    DDS_EntityNameQosPolicy_set_name(&q.participant_name, name);
    DDS_DomainParticipant *p = DDS_DomainParticipantFactory_create_participant(f, domain, &q, nullptr, 0);
    // The QoS holds the name set above, so it is finalized only once the participant has been
    // created from it, and also when that creation failed.
    DDS_DomainParticipantQos_finalize(&q);
    if (p != nullptr) {
        // The topics made by hand below name their type "VeskTest::Plain", so the codec has to be
        // registered under exactly that name before the first create_topic on this participant.
        VESK_TypeCodec c = vesktest::make_codec(rrtest::plain_codec());
        DDS_DomainParticipant_register_type_codecI(p, "VeskTest::Plain", &c);
    }
    return p;
}

// Owns the pointer it is given and deletes it at the end of its scope. Null is allowed, so a test
// can assert on a failed creation and still unwind. Do not copy one: both copies would delete the
// same participant.
struct Participant {
    DDS_DomainParticipant *p;
    explicit Participant(DDS_DomainParticipant *participant) : p(participant) {}
    ~Participant()
    {
        if (p != nullptr) {
            rrtest::delete_participant(p);
        }
    }
};

// A domain, a service name and a participant of the test type on it, for each test.
class ReplierEndpoints : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use p.p without
    // checking it again.
    void SetUp() override { ASSERT_NE(p.p, nullptr); }
    // Hands over the service string's own buffer, which lives as long as the fixture and so
    // outlasts the params a test builds from it.
    QEL_Veltrox_EntityParams params() { return rrtest::params(p.p, service.c_str()); }
    // Members are initialized in the order of their declaration, and p is built from domain, so
    // domain has to stay above it. p is also destroyed after the test body, which is why the tests
    // delete their requesters and repliers themselves.
    const int domain = testsupport::next_domain_id();
    const std::string service = testsupport::unique_topic_name("rre");
    Participant p{rrtest::participant(domain)};
};

bool matched(QEL_Veltrox_Requester *rq, int count = 1)
{
    // Discovery runs in the background, so the check is polled; false means that `count` repliers
    // were not matched before wait_until gave up. Tests call this before they send, so that a
    // request is not written while no replier is known.
    return testsupport::wait_until([&] { return QEL_Veltrox_Requester_has_matching_repliers(rq, count) != 0; });
}

// Sends one request from rq and has rep answer it; the request's info is given to `inspect`.
template <typename Inspect>
void exchange(QEL_Veltrox_Requester *rq, QEL_Veltrox_Replier *rep, int value, Inspect inspect)
{
    vesktest::KeyedSample s{};
    snprintf(s.text, sizeof s.text, "r%d", value);
    s.value = value;
    // In a helper like this a fatal assertion returns from the helper only; the calling test goes
    // on with its next line. It also means the function has to return void.
    ASSERT_EQ(QEL_Veltrox_Requester_send_request(rq, &s, nullptr), DDS_RETCODE_OK);
    void **reqs = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_Duration_t wait = {20, 0};
    // With 1 as both the least and the most to receive, the call waits up to 20 seconds and hands
    // over one request, so reqs[0] and the first info exist afterwards.
    ASSERT_EQ(QEL_Veltrox_Replier_receive_requests(rep, &reqs, &infos, 1, 1, &wait), DDS_RETCODE_OK);
    const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, 0);
    // The info belongs to the loan, so `inspect` may use it during the call but must not keep the
    // pointer.
    inspect(info);
    DDS_SampleIdentity_t id;
    DDS_SampleInfo_get_sample_identity(info, &id);
    // The request itself goes back as the reply, so a requester gets its own value again: 7 sent
    // is 7 received. The identity says which request, and by its writer which requester, the reply
    // is for. Both are used before the loan is returned.
    EXPECT_EQ(QEL_Veltrox_Replier_send_reply(rep, reqs[0], &id), DDS_RETCODE_OK);
    QEL_Veltrox_Replier_return_loan(rep, reqs, &infos);
}

TEST_F(ReplierEndpoints, RequesterIdentityNamesTheRequestersParticipant)
{
    // The requester gets a participant of its own with a known name. In the fixture's participant,
    // which the replier uses too, the name found could not show whose participant was looked up.
    Participant client(named_participant(domain, "rr test: shell"));
    ASSERT_NE(client.p, nullptr);
    QEL_Veltrox_EntityParams se = params();
    QEL_Veltrox_EntityParams ce = rrtest::params(client.p, service.c_str());
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&se);
    QEL_Veltrox_Requester *rq = QEL_Veltrox_Requester_new(&ce);
    ASSERT_TRUE(rep && rq);
    ASSERT_TRUE(matched(rq));

    DDS_GUID_t writer;
    DDS_InstanceHandle_t h =
        DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(QEL_Veltrox_Requester_get_request_datawriter(rq)));
    DDS_GUID_from_instance_handle(&writer, &h);
    // The expected prefix is the first 12 bytes of the request writer's GUID as two lowercase hex
    // digits each: 24 characters and the terminator make 25.
    char prefix[25];
    for (int i = 0; i < 12; ++i) {
        // A size of 3 is two digits and a terminator, which the next round overwrites. For i = 11
        // the digits land at 22 and 23 and the last terminator at 24, the end of the buffer.
        snprintf(prefix + 2 * i, 3, "%02x", writer.value[i]);
    }
    // The identity is looked up while the request is still on loan and its requester still exists.
    exchange(rq, rep, 1, [&](const DDS_SampleInfo *info) {
        QEL_Veltrox_RequesterIdentity who{};
        ASSERT_EQ(QEL_Veltrox_Replier_get_requester_identity(rep, info, &who), DDS_RETCODE_OK);
        EXPECT_STREQ(who.participant_name, "rr test: shell");
        EXPECT_STREQ(who.guid_prefix, prefix);
    });
    QEL_Veltrox_RequesterIdentity who{};
    // An info that came with no request must be refused with an error code.
    DDS_SampleInfo none{};
    EXPECT_EQ(QEL_Veltrox_Replier_get_requester_identity(rep, &none, &who), DDS_RETCODE_BAD_PARAMETER);

    // The requester lives in client's participant, which is deleted when `client` leaves the
    // scope, so the requester has to go before that.
    QEL_Veltrox_Requester_delete(rq);
    QEL_Veltrox_Replier_delete(rep);
}

// A requester whose reply reader the replier learns of only after the request (here made three
// seconds after the replier began to reply): the reply waits for it and reaches it.
TEST_F(ReplierEndpoints, ReplyReachesAReplyReaderMadeAfterTheRequest)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    // The requester by hand: a request writer now, the reader in its reply partition later.
    Participant client(rrtest::participant(domain));
    ASSERT_NE(client.p, nullptr);
    // Both names have to equal the ones the replier forms from the service name, or the endpoints
    // never match: service "abc" gives "abcRequest" and "abcReply".
    DDS_Topic *requests = DDS_DomainParticipant_create_topic(client.p, (service + "Request").c_str(), "VeskTest::Plain",
                                                             nullptr, nullptr, 0);
    DDS_Topic *replies = DDS_DomainParticipant_create_topic(client.p, (service + "Reply").c_str(), "VeskTest::Plain",
                                                            nullptr, nullptr, 0);
    ASSERT_TRUE(requests && replies);
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(client.p, &wq);
    // Reliable and keep-all, so that the one request is neither lost on the way nor replaced in
    // the writer's history.
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataWriter *writer = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(client.p),
                                                             requests, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(writer, nullptr);
    // The request is written only once the replier's request reader is matched, since a reader
    // matched later is not owed earlier samples unless durability asks for it.
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(writer, &st);
        return st.current_count > 0;
    }));
    vesktest::KeyedSample request{};
    snprintf(request.text, sizeof request.text, "late");
    request.value = 21;
    // Written straight through the data writer. The writer's GUID reaches the replier as part of
    // the sample identity, and that is all it has to find the way back.
    ASSERT_EQ(DDS_DataWriter_write_untypedI(writer, &request, &DDS_HANDLE_NIL), DDS_RETCODE_OK);
    void **reqs = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_Duration_t wait = {20, 0};
    ASSERT_EQ(QEL_Veltrox_Replier_receive_requests(rep, &reqs, &infos, 1, 1, &wait), DDS_RETCODE_OK);
    DDS_SampleIdentity_t id;
    DDS_SampleInfo_get_sample_identity(DDS_SampleInfoSeq_get_reference(&infos, 0), &id);
    vesktest::KeyedSample reply{};
    snprintf(reply.text, sizeof reply.text, "late");
    reply.value = 42;
    // Starts as an error, so it turns OK only through the send itself. The thread writes it and
    // this one reads it after the join, so it needs no lock.
    DDS_ReturnCode_t sent = DDS_RETCODE_ERROR;
    // Sent from a thread of its own: if the send waits for the reply reader, this thread must stay
    // free to make that reader. `reply` and `id` are captured by reference and stay in scope until
    // the join.
    std::thread replier([&] { sent = QEL_Veltrox_Replier_send_reply(rep, &reply, &id); });

    std::this_thread::sleep_for(std::chrono::seconds(3));
    DDS_GUID_t guid;
    DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(writer));
    DDS_GUID_from_instance_handle(&guid, &h);
    char partition[64];
    // The partition name follows from the request writer's GUID alone, so the replier and this
    // side arrive at the same name without exchanging it.
    QEL_Veltrox_reply_partition_name(&guid, partition);
    DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
    DDS_DomainParticipant_get_default_subscriber_qos(client.p, &sq);
    const char *names[1] = {partition};
    // The partition belongs to the subscriber, not the reader, so it is set in the subscriber's
    // QoS before the reader is created in it.
    DDS_PartitionQosPolicy_set_names(&sq.partition, names, 1);
    DDS_Subscriber *subscriber = DDS_DomainParticipant_create_subscriber(client.p, &sq, nullptr, 0);
    DDS_SubscriberQos_finalize(&sq);
    ASSERT_NE(subscriber, nullptr);
    DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datareader_qos(client.p, &rq);
    rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
    DDS_DataReader *reader =
        DDS_Subscriber_create_datareader(subscriber, DDS_Topic_as_topicdescription(replies), &rq, nullptr, 0);
    DDS_DataReaderQos_finalize(&rq);
    ASSERT_NE(reader, nullptr);
    replier.join();
    EXPECT_EQ(sent, DDS_RETCODE_OK);
    QEL_Veltrox_Replier_return_loan(rep, reqs, &infos);
    int value = 0;
    EXPECT_TRUE(testsupport::wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq got = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // Until the reply is there the take does not return OK and the poll goes on. No loan was
        // handed out then, so none is returned on that path.
        if (DDS_DataReader_take_untypedI(reader, &samples, &got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                         DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK) {
            return false;
        }
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&got); ++i) {
            // Samples without valid data carry only a change of instance state, and their payload
            // must not be read.
            if (DDS_SampleInfoSeq_get_reference(&got, i)->valid_data) {
                value = static_cast<const vesktest::KeyedSample *>(samples[i])->value;
            }
        }
        DDS_DataReader_return_loan_untypedI(reader, samples, &got);
        // Zero serves as "nothing yet", which works because the reply carries 42.
        return value != 0;
    }));
    EXPECT_EQ(value, 42);
    QEL_Veltrox_Replier_delete(rep);
}

// A requester by hand in a participant of its own: a request writer now, the reader in its reply
// partition when the test makes it.
class HandRequester {
public:
    // A constructor cannot report failure, so a missing participant or request topic leaves
    // writer_ null and matched() then answers false. Tests therefore assert matched() before they
    // call anything else.
    HandRequester(int domain, const std::string &service) : p_(rrtest::participant(domain))
    {
        if (p_.p == nullptr) return;
        requests_ = DDS_DomainParticipant_create_topic(p_.p, (service + "Request").c_str(), "VeskTest::Plain", nullptr,
                                                       nullptr, 0);
        replies_ = DDS_DomainParticipant_create_topic(p_.p, (service + "Reply").c_str(), "VeskTest::Plain", nullptr,
                                                      nullptr, 0);
        DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p_.p, &wq);
        wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        wq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        writer_ = requests_ != nullptr ? DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p_.p),
                                                                         requests_, &wq, nullptr, 0)
                                       : nullptr;
        DDS_DataWriterQos_finalize(&wq);
    }
    // The request writer is matched with a replier.
    bool matched() const
    {
        // The null check comes first, so the status is never asked of a writer that was not
        // created or has left.
        return writer_ != nullptr && testsupport::wait_until([&] {
                   DDS_PublicationMatchedStatus st{};
                   DDS_DataWriter_get_publication_matched_status(writer_, &st);
                   return st.current_count > 0;
               });
    }
    // Needs a live writer_: call it after matched() was true and before leave().
    bool send(int value)
    {
        vesktest::KeyedSample request{};
        snprintf(request.text, sizeof request.text, "hand%d", value);
        request.value = value;
        return DDS_DataWriter_write_untypedI(writer_, &request, &DDS_HANDLE_NIL) == DDS_RETCODE_OK;
    }
    // The requester goes away: its request writer is deleted.
    void leave()
    {
        // Only the writer is deleted and the participant stays, so what the replier sees is the
        // loss of this one request writer, not of a whole participant.
        DDS_Publisher_delete_datawriter(DDS_DomainParticipant_get_implicit_publisher(p_.p), writer_);
        // Makes matched() answer false from now on. send() and open_reader() must not be called
        // any more, since both use writer_ unchecked.
        writer_ = nullptr;
    }
    // Has to run before leave(), as the partition name is made from the GUID of the live request
    // writer. False means the subscriber or the reader could not be created.
    bool open_reader()
    {
        DDS_GUID_t guid;
        const DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(writer_));
        DDS_GUID_from_instance_handle(&guid, &h);
        char partition[64];
        QEL_Veltrox_reply_partition_name(&guid, partition);
        DDS_SubscriberQos sq = DDS_SubscriberQos_INITIALIZER;
        DDS_DomainParticipant_get_default_subscriber_qos(p_.p, &sq);
        const char *names[1] = {partition};
        DDS_PartitionQosPolicy_set_names(&sq.partition, names, 1);
        DDS_Subscriber *subscriber = DDS_DomainParticipant_create_subscriber(p_.p, &sq, nullptr, 0);
        DDS_SubscriberQos_finalize(&sq);
        DDS_DataReaderQos rq = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(p_.p, &rq);
        rq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        rq.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        reader_ = subscriber != nullptr ? DDS_Subscriber_create_datareader(
                                              subscriber, DDS_Topic_as_topicdescription(replies_), &rq, nullptr, 0)
                                        : nullptr;
        DDS_DataReaderQos_finalize(&rq);
        return reader_ != nullptr;
    }
    // The values of the replies its reader has, in order, once there are `count` of them.
    std::vector<int> replies(size_t count)
    {
        // The values pile up over the polls because a take removes what it returns: 101 may come
        // in one round and 102 in the next, giving {101, 102}. If time runs out the shorter list
        // is returned, and the caller's comparison fails on it.
        std::vector<int> values;
        testsupport::wait_until([&] {
            void **samples = nullptr;
            DDS_SampleInfoSeq got = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            if (DDS_DataReader_take_untypedI(reader_, &samples, &got, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE,
                                             DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
                for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&got); ++i) {
                    if (DDS_SampleInfoSeq_get_reference(&got, i)->valid_data) {
                        values.push_back(static_cast<const vesktest::KeyedSample *>(samples[i])->value);
                    }
                }
                DDS_DataReader_return_loan_untypedI(reader_, samples, &got);
            }
            // Extra samples in the last take stay in the list, so a reply that comes twice in it
            // makes an exact comparison fail.
            return values.size() >= count;
        });
        return values;
    }

private:
    // The topics, the writer and the reader below belong to this participant and are plain
    // pointers, so they are of no use once it is gone.
    Participant p_;
    DDS_Topic *requests_ = nullptr;
    DDS_Topic *replies_ = nullptr;
    DDS_DataWriter *writer_ = nullptr;
    DDS_DataReader *reader_ = nullptr;
};

// Takes `count` requests and answers each with its value plus `add`; false when they did not come.
bool answer(QEL_Veltrox_Replier *rep, int count, int add)
{
    void **reqs = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_Duration_t wait = {20, 0};
    // The least and the most are both `count`, so the requests are awaited together for up to 20
    // seconds. On failure there is no loan to give back.
    if (QEL_Veltrox_Replier_receive_requests(rep, &reqs, &infos, count, count, &wait) != DDS_RETCODE_OK) {
        return false;
    }
    bool ok = DDS_SampleInfoSeq_get_length(&infos) == count;
    for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); ++i) {
        DDS_SampleIdentity_t id;
        DDS_SampleInfo_get_sample_identity(DDS_SampleInfoSeq_get_reference(&infos, i), &id);
        // A copy, because the request is on loan and the reply's value differs: value 1 with add
        // 100 goes out as 101.
        vesktest::KeyedSample reply = *static_cast<const vesktest::KeyedSample *>(reqs[i]);
        reply.value += add;
        // The send stands before `&& ok` so that it runs even after an earlier failure. Each
        // request gets its answer, and one failed send still makes the result false.
        ok = QEL_Veltrox_Replier_send_reply(rep, &reply, &id) == DDS_RETCODE_OK && ok;
    }
    QEL_Veltrox_Replier_return_loan(rep, reqs, &infos);
    return ok;
}

// A requester whose reply reader the replier does not know yet holds no other requester: its
// replies are held, in order, and sent once its reader comes, while the replier answers another
// requester meanwhile.
TEST_F(ReplierEndpoints, HeldRepliesWaitForTheirReaderWithoutHoldingAnotherRequester)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    HandRequester late(domain, service);
    ASSERT_TRUE(late.matched());
    ASSERT_TRUE(late.send(1));
    ASSERT_TRUE(late.send(2));
    // Nobody can receive these replies, 101 and 102, yet: `late` has no reply reader. The sends
    // must still report OK, which means that the replier took them over, not that they were
    // delivered.
    ASSERT_TRUE(answer(rep, 2, 100));

    QEL_Veltrox_Requester *rq = QEL_Veltrox_Requester_new(&e);
    ASSERT_NE(rq, nullptr);
    ASSERT_TRUE(matched(rq));
    // This runs on the same thread that answered `late`, with its two replies still undelivered.
    // Were the replier stuck on them, the new request would not be answered.
    exchange(rq, rep, 7, [](const DDS_SampleInfo *) {});
    void **replies = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    // A generous limit that only ends a hang; the reply is expected much sooner.
    const DDS_Duration_t wait = {60, 0};
    ASSERT_EQ(QEL_Veltrox_Requester_receive_replies(rq, &replies, &infos, 1, 1, &wait), DDS_RETCODE_OK);
    EXPECT_EQ(static_cast<const vesktest::KeyedSample *>(replies[0])->value, 7);
    QEL_Veltrox_Requester_return_loan(rq, replies, &infos);

    // The first requester's replies were held meanwhile, not written to nobody.
    ASSERT_TRUE(late.open_reader());
    EXPECT_EQ(late.replies(2), (std::vector<int>{101, 102}));
    QEL_Veltrox_Requester_delete(rq);
    QEL_Veltrox_Replier_delete(rep);
}

// Deleting the replier sends what it holds once the reader comes (before its deadline).
TEST_F(ReplierEndpoints, DeletingTheReplierSendsTheRepliesItHolds)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    HandRequester late(domain, service);
    ASSERT_TRUE(late.matched());
    ASSERT_TRUE(late.send(5));
    // The reply, 5 + 10 = 15, has no reader yet, so the replier still holds it when the deletion
    // below begins.
    ASSERT_TRUE(answer(rep, 1, 10));
    // Written by the deleting thread and read by this one while both run, hence atomic.
    std::atomic<bool> deleted{false};
    // The deletion is expected to block until the held reply is out, and this thread has to open
    // the reader meanwhile. From here on rep belongs to that thread and must not be used by this
    // one.
    std::thread deleter([&] {
        QEL_Veltrox_Replier_delete(rep);
        deleted = true;
    });
    // A head start for the deletion; it must not end before the reader is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(deleted.load());
    ASSERT_TRUE(late.open_reader());
    EXPECT_EQ(late.replies(1), (std::vector<int>{15}));
    // The replies are read before the join, but the replier counts as gone only after it. This
    // also stands in for the delete at the end of the other tests.
    deleter.join();
}

TEST_F(ReplierEndpoints, ReplyWriterOfARequesterThatWentAwayIsDropped)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    QEL_Veltrox_Requester *rq = QEL_Veltrox_Requester_new(&e);
    ASSERT_TRUE(rep && rq);
    ASSERT_TRUE(matched(rq));
    exchange(rq, rep, 1, [](const DDS_SampleInfo *) {});
    // The getter gives null while the replier has no reply writer; the exchange above made it
    // create one.
    DDS_DataWriter *writer = QEL_Veltrox_Replier_get_reply_datawriter(rep);
    ASSERT_NE(writer, nullptr);
    // The writer should have met its reader before the requester goes, so that the test covers the
    // loss of a known requester and not one still being discovered.
    ASSERT_TRUE(testsupport::wait_until([&] {
        DDS_PublicationMatchedStatus st{};
        DDS_DataWriter_get_publication_matched_status(writer, &st);
        return st.current_count == 1;
    }));
    EXPECT_EQ(QEL_Veltrox_Requester_delete(rq), DDS_RETCODE_OK);
    // Taking requests (none here) drops the writer once its requester is gone.
    EXPECT_TRUE(testsupport::wait_until([&] {
        void **reqs = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // With no request waiting the take may well not succeed, which is fine here: the call is
        // made for its side effect, and a loan is returned only when one was given.
        if (QEL_Veltrox_Replier_take_requests(rep, &reqs, &infos, DDS_LENGTH_UNLIMITED) == DDS_RETCODE_OK) {
            QEL_Veltrox_Replier_return_loan(rep, reqs, &infos);
        }
        return QEL_Veltrox_Replier_get_reply_datawriter(rep) == nullptr;
    }));
    QEL_Veltrox_Replier_delete(rep);
}

TEST_F(ReplierEndpoints, ReplyWritersAreCappedLeastRecentlyUsedFirst)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    std::vector<QEL_Veltrox_Requester *> requesters;
    // The bound is inclusive, which makes one requester more than the cap. The last, back(), is
    // the one that has to push another out.
    for (int i = 0; i <= QEL_VELTROX_REPLIER_WRITERS_MAX; ++i) {
        requesters.push_back(QEL_Veltrox_Requester_new(&e));
        ASSERT_NE(requesters.back(), nullptr);
    }
    // Tells from the requester's side whether the replier still keeps a writer for it. A reply
    // writer serves one requester's partition, so its reader counts 1 while that writer exists and
    // 0 once it was dropped.
    auto replyReaderMatched = [](QEL_Veltrox_Requester *rq) {
        DDS_SubscriptionMatchedStatus st{};
        DDS_DataReader_get_subscription_matched_status(QEL_Veltrox_Requester_get_reply_datareader(rq), &st);
        return st.current_count;
    };
    // One reply to each of the first QEL_VELTROX_REPLIER_WRITERS_MAX: a writer each.
    for (int i = 0; i < QEL_VELTROX_REPLIER_WRITERS_MAX; ++i) {
        ASSERT_TRUE(matched(requesters[i]));
        exchange(requesters[i], rep, i, [](const DDS_SampleInfo *) {});
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return replyReaderMatched(requesters[0]) == 1; }));
    // The first is used again, so the second is the least recently used when one more comes.
    exchange(requesters[0], rep, 100, [](const DDS_SampleInfo *) {});
    ASSERT_TRUE(matched(requesters.back()));
    exchange(requesters.back(), rep, 101, [](const DDS_SampleInfo *) {});
    // The drop reaches the requester through discovery, so it is polled. The two checks after it
    // then show that the others kept their writers.
    EXPECT_TRUE(testsupport::wait_until([&] { return replyReaderMatched(requesters[1]) == 0; }));
    // This tells least recently used from oldest first: by age alone requesters[0] would have been
    // dropped.
    EXPECT_EQ(replyReaderMatched(requesters[0]), 1);
    EXPECT_EQ(replyReaderMatched(requesters.back()), 1);
    for (QEL_Veltrox_Requester *rq : requesters) {
        QEL_Veltrox_Requester_delete(rq);
    }
    QEL_Veltrox_Replier_delete(rep);
}

TEST_F(ReplierEndpoints, MatchingChecksCountRepliers)
{
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Requester *rq = QEL_Veltrox_Requester_new(&e);
    ASSERT_NE(rq, nullptr);
    // No replier exists on this domain yet, so the answer can be checked at once without waiting.
    EXPECT_FALSE(QEL_Veltrox_Requester_has_matching_replier(rq));
    QEL_Veltrox_Replier *first = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(matched(rq));
    // Each side discovers the other by itself, so a requester that is matched does not mean that
    // the replier knows it already.
    EXPECT_TRUE(testsupport::wait_until([&] { return QEL_Veltrox_Replier_has_matching_requester(first) != 0; }));
    // With one replier there is, a check for two must fail; it is the count that decides, not the
    // mere presence of a replier.
    EXPECT_FALSE(QEL_Veltrox_Requester_has_matching_repliers(rq, 2));
    QEL_Veltrox_Replier *second = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(matched(rq, 2));
    // Both checks answer false for a null object.
    EXPECT_FALSE(QEL_Veltrox_Requester_has_matching_replier(nullptr));
    EXPECT_FALSE(QEL_Veltrox_Replier_has_matching_requester(nullptr));
    QEL_Veltrox_Replier_delete(second);
    QEL_Veltrox_Replier_delete(first);
    QEL_Veltrox_Requester_delete(rq);
}

// Collects the lines the middleware writes, at full verbosity, while alive.
class MiddlewareLog {
public:
    MiddlewareLog()
    {
        logger_ = VESK_Config_Logger_get_instance();
        // Read before it is raised, so that the destructor can put it back for the tests that run
        // later in this process.
        previous_ = VESK_Config_Logger_get_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE, QEL_LOG_VERBOSITY_ALL);
        // The write hook is a plain function pointer and its lambda cannot capture, so the object
        // travels in device_data. The object therefore has to stay at its address; the mutex
        // member already rules out copying it.
        device_.device_data = this;
        device_.write = [](VESK_Config_LoggerDevice *device, const VESK_Config_LogMessage *message) {
            auto *self = static_cast<MiddlewareLog *>(device->device_data);
            // Lines can come from the middleware's threads while the test searches them, so each
            // access to lines_ takes the lock.
            std::lock_guard<std::mutex> g(self->mutex_);
            // A message without text is kept as an empty line, since a string must not be built
            // from null.
            self->lines_.emplace_back(message->text != nullptr ? message->text : "");
        };
        // Comes last, when the hook and its data are filled in, because messages may arrive from
        // here on.
        VESK_Config_Logger_set_output_device(logger_, &device_);
    }
    ~MiddlewareLog()
    {
        // The device is detached first, as device_, the mutex and the lines die with this object.
        VESK_Config_Logger_set_output_device(logger_, nullptr);
        VESK_Config_Logger_set_verbosity_by_service(logger_, QEL_LOG_SERVICE_KIND_MIDDLEWARE, previous_);
    }
    // Both parts must be in the same line, in either order. Two lines that hold one part each do
    // not count.
    bool contains(const std::string &a, const std::string &b)
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const std::string &line : lines_) {
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::string out;
        for (const std::string &line : lines_) {
            out += line + "\n";
        }
        return out;
    }

private:
    VESK_Config_Logger *logger_ = nullptr;
    DDS_UnsignedLong previous_ = 0;
    VESK_Config_LoggerDevice device_{};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ReplierEndpoints, IncompatibleQosWithARequesterIsLogged)
{
    // Made before the endpoints, so that reports written while they meet are not missed.
    MiddlewareLog log;
    // The replier offers best-effort replies and wants reliable requests; the requester asks
    // for reliable replies and sends best-effort requests.
    DDS_DataWriterQos bestEffortWriter = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(p.p, &bestEffortWriter);
    // A best-effort writer does not match a reader that asks for reliability. The same QoS serves
    // both sides here, so neither requests nor replies can match.
    bestEffortWriter.reliability.kind = DDS_BEST_EFFORT_RELIABILITY_QOS;
    QEL_Veltrox_EntityParams se = params();
    se.datawriter_qos = &bestEffortWriter;
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&se);
    QEL_Veltrox_EntityParams ce = params();
    ce.datawriter_qos = &bestEffortWriter;
    QEL_Veltrox_Requester *rq = QEL_Veltrox_Requester_new(&ce);
    ASSERT_TRUE(rep && rq);
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return log.contains("request DataReader (Topic: " + service + "Request)", "onRequestedIncompatibleQos"); }));

    // A reply writer for the requester: made on the first reply, to a request sent directly.
    DDS_SampleIdentity_t id;
    DDS_InstanceHandle_t h =
        DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(QEL_Veltrox_Requester_get_request_datawriter(rq)));
    DDS_GUID_from_instance_handle(&id.writer_guid, &h);
    id.sequence_number = {0, 1};
    vesktest::KeyedSample s{};
    // OK means that the reply was accepted; the reader it is meant for cannot match this writer.
    EXPECT_EQ(QEL_Veltrox_Replier_send_reply(rep, &s, &id), DDS_RETCODE_OK);
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return log.contains("reply DataWriter (Topic: " + service + "Reply)", "onOfferedIncompatibleQos"); }))
        << log.dump();
    EXPECT_TRUE(log.contains("onOfferedIncompatibleQos", "lastPolicy=RELIABILITY"));
    // Both params point to this QoS, and the replier makes its reply writer only on the first
    // reply, so it has to stay valid beyond the creation of the two objects.
    DDS_DataWriterQos_finalize(&bestEffortWriter);
    QEL_Veltrox_Requester_delete(rq);
    QEL_Veltrox_Replier_delete(rep);
}

// A held reply goes when its requester goes, and at its deadline otherwise; both are logged.
TEST_F(ReplierEndpoints, HeldRepliesAreDroppedWhenTheRequesterGoesOrAtTheirDeadline)
{
    MiddlewareLog log;
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    HandRequester gone(domain, service);
    ASSERT_TRUE(gone.matched());
    ASSERT_TRUE(gone.send(1));
    ASSERT_TRUE(answer(rep, 1, 0));
    // No reader was ever opened, so the reply is still held when the request writer goes, and that
    // loss alone must release it.
    gone.leave();
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("dropped", "the requester went away"); }))
        << log.dump();

    // This requester neither opens a reader nor leaves, so only the deadline can end the wait. For
    // the test to pass, wait_until has to last longer than that deadline.
    HandRequester silent(domain, service);
    ASSERT_TRUE(silent.matched());
    ASSERT_TRUE(silent.send(2));
    ASSERT_TRUE(answer(rep, 1, 0));
    // Both causes log "dropped"; the second text tells them apart, so the line of the first
    // requester cannot satisfy this check.
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("dropped", "not matched in time"); })) << log.dump();
    QEL_Veltrox_Replier_delete(rep);
}

// Requesters whose reply reader never matches (it listens on a topic the replier does not answer
// on) pin no more than the reply writers' cap: beyond it, the least recently used goes with the
// reply held for it, logged.
TEST_F(ReplierEndpoints, HeldRepliesKeepTheReplyWritersCapped)
{
    MiddlewareLog log;
    QEL_Veltrox_EntityParams e = params();
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    ASSERT_NE(rep, nullptr);
    // A named string, because the params keep only a pointer to its characters and are used for
    // each requester below.
    const std::string deafTopic = service + "Unanswered";
    QEL_Veltrox_EntityParams deaf = params();
    // Only the reply topic differs. The request topic still follows from the service name, so
    // requests arrive as usual while the replies find no reader.
    deaf.reply_topic_name = deafTopic.c_str();
    std::vector<QEL_Veltrox_Requester *> requesters;
    for (int i = 0; i <= QEL_VELTROX_REPLIER_WRITERS_MAX; ++i) {
        requesters.push_back(QEL_Veltrox_Requester_new(&deaf));
        ASSERT_NE(requesters.back(), nullptr);
    }
    for (QEL_Veltrox_Requester *rq : requesters) {
        ASSERT_TRUE(matched(rq));
        vesktest::KeyedSample s{};
        ASSERT_EQ(QEL_Veltrox_Requester_send_request(rq, &s, nullptr), DDS_RETCODE_OK);
        // Each answer leaves one more reply held, for a new requester. The last one goes beyond
        // the cap, and requesters[0], unused for longest, has to make room.
        ASSERT_TRUE(answer(rep, 1, 0));
    }
    // Checked without polling: the replier makes room while it handles the last reply, so the line
    // must be there when answer() returns.
    EXPECT_TRUE(log.contains("dropped", "too many requesters wait for their reply readers")) << log.dump();
    // The requesters go before the replier, whose deletion would otherwise have their held replies
    // to wait for.
    for (QEL_Veltrox_Requester *rq : requesters) {
        QEL_Veltrox_Requester_delete(rq);
    }
    QEL_Veltrox_Replier_delete(rep);
}

}  // namespace
