// Request-reply across processes: two requesters at once, 1,000 requests each, against a
// replier in another process; every reply matched to its request. Plus the partition rule.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rr_common.hpp"
#include "testsupport/testsupport.h"

namespace {

// The tally of one requester. Each thread fills its own, and the test reads it after the join, so
// no lock is needed. A run that broke off early adds up to less than its number of requests.
struct Requests {
    int ok = 0;
    int mismatched = 0;
    int timeouts = 0;
};

void run_requester(QEL_Veltrox_Requester *rq, const char *tag, int count, Requests &out)
{
    // The wait only ends a hang: a reply can be slow on a busy machine. A request left without a
    // reply ends the run, so that a lost reply costs one wait, not one for each request after it.
    const DDS_Duration_t wait = {60, 0};
    for (int i = 1; i <= count; i++) {
        vesktest::KeyedSample s{};
        snprintf(s.text, sizeof s.text, "%s-%d", tag, i);
        s.value = i;
        DDS_SampleIdentity_t sent;
        if (QEL_Veltrox_Requester_send_request(rq, &s, &sent) != DDS_RETCODE_OK) {
            // A failed send is counted with the timeouts but does not end the run, as it costs no
            // wait.
            out.timeouts++;
            continue;
        }
        void **replies = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        // One request is open at a time, so the next reply has to belong to it; a late or foreign
        // one shows up as a mismatch below.
        if (QEL_Veltrox_Requester_receive_replies(rq, &replies, &infos, 1, 1, &wait) != DDS_RETCODE_OK) {
            out.timeouts++;
            break;
        }
        const auto *r = static_cast<const vesktest::KeyedSample *>(replies[0]);
        DDS_SampleIdentity_t related;
        DDS_SampleInfo_get_related_sample_identity(DDS_SampleInfoSeq_get_reference(&infos, 0), &related);
        // The reply carries the identity of the request it answers. The writer's GUID tells the
        // two requesters apart, which both use the numbers from 1 up, and the sequence number
        // tells the requests of one writer apart.
        const bool same_id = DDS_GUID_equals(&related.writer_guid, &sent.writer_guid) &&
                             related.sequence_number.low == sent.sequence_number.low &&
                             related.sequence_number.high == sent.sequence_number.high;
        // The content has to agree too: request "A-21" with value 21 must come back as "A-21" with
        // 42.
        if (r != nullptr && r->value == 2 * i && strcmp(r->text, s.text) == 0 && same_id) {
            out.ok++;
        } else {
            out.mismatched++;
        }
        QEL_Veltrox_Requester_return_loan(rq, replies, &infos);
    }
}

TEST(RequestReply, TwoRequestersAgainstAReplierInAnotherProcess)
{
    constexpr int kCount = 1000;
    const int domain = testsupport::next_domain_id();
    const std::string service = testsupport::unique_topic_name("rr");
    // Set before the child is started, because it inherits the environment; both processes then
    // run with the same DDS configuration.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    // The peer is told to answer the requests of both threads together, 2 * 1000 = 2000, within
    // 100 seconds.
    const std::string cmd = std::string(QEL_RR_REPLIER_PEER) + " " + std::to_string(domain) + " " + service + " " +
                            std::to_string(2 * kCount) + " 100";  // ends once all are answered; the limit ends a hang
    testsupport::ChildProcess peer(cmd);
    ASSERT_TRUE(peer.started());
    // The peer prints READY once its replier exists. rfind with position 0 looks only at the start
    // of the line, so this is a prefix check.
    ASSERT_EQ(peer.line().rfind("READY", 0), 0u);

    DDS_DomainParticipant *p = rrtest::participant(domain);
    ASSERT_NE(p, nullptr);
    QEL_Veltrox_EntityParams e = rrtest::params(p, service.c_str());
    QEL_Veltrox_Requester *a = QEL_Veltrox_Requester_new(&e);
    QEL_Veltrox_Requester *b = QEL_Veltrox_Requester_new(&e);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (auto *rq : {a, b}) {
        // Both are matched before either sends, so no request is written while its requester knows
        // no replier.
        ASSERT_TRUE(testsupport::wait_until([&] { return QEL_Veltrox_Requester_has_matching_replier(rq); }));
    }
    Requests ra, rb;
    std::thread ta([&] { run_requester(a, "A", kCount, ra); });
    std::thread tb([&] { run_requester(b, "B", kCount, rb); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.ok, kCount);
    EXPECT_EQ(rb.ok, kCount);
    EXPECT_EQ(ra.mismatched + rb.mismatched, 0);
    EXPECT_EQ(ra.timeouts + rb.timeouts, 0);

    std::string last;
    // Reads until the peer's output ends and keeps the last line, which is its count.
    for (std::string line; peer.read_line(line);) last = line;
    EXPECT_EQ(last, "ANSWERED " + std::to_string(2 * kCount));
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(QEL_Veltrox_Requester_delete(a), DDS_RETCODE_OK);
    EXPECT_EQ(QEL_Veltrox_Requester_delete(b), DDS_RETCODE_OK);
    rrtest::delete_participant(p);
}

TEST(RequestReply, RepliesGoOnlyToTheRequestersPartition)
{
    const int domain = testsupport::next_domain_id();
    const std::string service = testsupport::unique_topic_name("rrp");
    DDS_DomainParticipant *p = rrtest::participant(domain);
    ASSERT_NE(p, nullptr);
    QEL_Veltrox_EntityParams e = rrtest::params(p, service.c_str());
    QEL_Veltrox_Replier *rep = QEL_Veltrox_Replier_new(&e);
    QEL_Veltrox_Requester *a = QEL_Veltrox_Requester_new(&e);
    QEL_Veltrox_Requester *b = QEL_Veltrox_Requester_new(&e);
    ASSERT_TRUE(rep && a && b);
    // Reply writers are made for requesters that have asked, so there is none before the first
    // reply.
    EXPECT_EQ(QEL_Veltrox_Replier_get_reply_datawriter(rep), nullptr);

    DDS_GUID_t ga;
    DDS_InstanceHandle_t h = DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(QEL_Veltrox_Requester_get_request_datawriter(a)));
    DDS_GUID_from_instance_handle(&ga, &h);
    char name[64];
    QEL_Veltrox_reply_partition_name(&ga, name);
    EXPECT_EQ(strncmp(name, QEL_VELTROX_REPLY_PARTITION_PREFIX, strlen(QEL_VELTROX_REPLY_PARTITION_PREFIX)), 0);
    // A GUID has 16 bytes, and two hex digits for each make 32 characters after the prefix. With
    // its terminator the name has to fit the buffer of 64.
    EXPECT_EQ(strlen(name), strlen(QEL_VELTROX_REPLY_PARTITION_PREFIX) + 32);

    vesktest::KeyedSample s{};
    snprintf(s.text, sizeof s.text, "only-a");
    s.value = 21;
    DDS_SampleIdentity_t sent;
    ASSERT_EQ(QEL_Veltrox_Requester_send_request(a, &s, &sent), DDS_RETCODE_OK);
    void **reqs = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    const DDS_Duration_t wait = {5, 0};
    ASSERT_EQ(QEL_Veltrox_Replier_receive_requests(rep, &reqs, &infos, 1, 1, &wait), DDS_RETCODE_OK);
    DDS_SampleIdentity_t id;
    DDS_SampleInfo_get_sample_identity(DDS_SampleInfoSeq_get_reference(&infos, 0), &id);
    // The identity must name the request writer of `a`, since the reply's partition is derived
    // from this GUID.
    EXPECT_TRUE(DDS_GUID_equals(&id.writer_guid, &ga));
    EXPECT_EQ(QEL_Veltrox_Replier_send_reply(rep, reqs[0], &id), DDS_RETCODE_OK);
    QEL_Veltrox_Replier_return_loan(rep, reqs, &infos);
    // An unknown identity names no request writer, so there is no partition to reply to and the
    // call is refused.
    EXPECT_EQ(QEL_Veltrox_Replier_send_reply(rep, &s, &DDS_UNKNOWN_SAMPLE_IDENTITY), DDS_RETCODE_BAD_PARAMETER);

    void **replies = nullptr;
    ASSERT_EQ(QEL_Veltrox_Requester_receive_replies(a, &replies, &infos, 1, 1, &wait), DDS_RETCODE_OK);
    EXPECT_STREQ(static_cast<vesktest::KeyedSample *>(replies[0])->text, "only-a");
    QEL_Veltrox_Requester_return_loan(a, replies, &infos);
    const DDS_Duration_t brief = {0, 200000000};
    // By now `a` has its reply, so one sent to both would be due at `b` as well. The short wait
    // keeps this expected timeout cheap.
    EXPECT_EQ(QEL_Veltrox_Requester_receive_replies(b, &replies, &infos, 1, 1, &brief), DDS_RETCODE_TIMEOUT);
    EXPECT_NE(QEL_Veltrox_Replier_get_reply_datawriter(rep), nullptr);

    QEL_Veltrox_Requester_delete(a);
    QEL_Veltrox_Requester_delete(b);
    QEL_Veltrox_Replier_delete(rep);
    rrtest::delete_participant(p);
}

TEST(RequestReply, BadParametersAreRefused)
{
    QEL_Veltrox_EntityParams e = QEL_Veltrox_EntityParams_INITIALIZER;
    // The initializer sets neither a participant nor a service, so there is nothing to build a
    // requester on.
    EXPECT_EQ(QEL_Veltrox_Requester_new(&e), nullptr);
    EXPECT_EQ(QEL_Veltrox_Replier_new(nullptr), nullptr);
    EXPECT_EQ(QEL_Veltrox_Requester_send_request(nullptr, nullptr, nullptr), DDS_RETCODE_BAD_PARAMETER);
}

} // namespace
