// The routing service's monitoring samples over DDS: another process of ours publishes on the
// three monitoring topics with the types registered under the shared monitoring names; this one
// reads them back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "RoutingServiceMonitoringSupport.h"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {



// Samples taken from one reader, copied out with the type's copy function.
template <typename T>
struct Taken {
    // The generated functions for T, which let one template serve types without a common base. The
    // members are filled by position where a Taken is built, so their order must stay as it is.
    DDS_Boolean (*copy)(T *, const T *);
    T *(*create)(const DDS_TypeAllocationParams_t *);
    void (*destroy)(T *);
    // Owned copies, in the order taken; the destructor destroys them.
    std::vector<T *> samples;
    // Runs parallel to samples: infos[i] belongs to samples[i].
    std::vector<DDS_SampleInfo> infos;

    // Adds what the reader holds now to what earlier calls collected, so it can be called in a
    // polling loop. If the take yields nothing, both vectors stay unchanged.
    void take(DDS_DataReader *r)
    {
        void **data = nullptr;
        DDS_SampleInfoSeq seq = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &data, &seq, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) != DDS_RETCODE_OK)
            return;
        // The middle flag turns off the allocation of optional members. A copy therefore starts
        // with them absent, and a non-null one later in the test means that the member was in the
        // received sample.
        const DDS_TypeAllocationParams_t none = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE};
        for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&seq); i++) {
            // Entries without data are skipped for both vectors, which keeps their indexes in
            // step.
            if (!data[i]) continue;
            T *s = create(&none);
            EXPECT_TRUE(copy(s, static_cast<T *>(data[i])));
            samples.push_back(s);
            infos.push_back(*DDS_SampleInfoSeq_get_reference(&seq, i));
        }
        // The loaned samples are valid up to this call, so copying has to be finished before it.
        DDS_DataReader_return_loan_untypedI(r, data, &seq);
    }
    // Runs at the end of the test body, before TearDown deletes the participant. The vectors hold
    // plain pointers, so a copied Taken would destroy the same samples twice; build it in place.
    ~Taken()
    {
        for (T *s : samples) destroy(s);
    }
};

// One participant per test, created in SetUp without any type. Each test registers the types it
// needs, because the names they are registered under are part of what is tested.
class MonitoringDdsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory = DDS_DomainParticipantFactory_get_instance();
        // The monitoring topics have fixed names, so the domain is what keeps this test apart from
        // others that use the same topics.
        domain = testsupport::next_domain_id();
        DDS_DomainParticipantQos pq = DDS_DomainParticipantQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_default_participant_qos(factory, &pq);
        participant = DDS_DomainParticipantFactory_create_participant(factory, domain, &pq, nullptr, 0);
        DDS_DomainParticipantQos_finalize(&pq);
        ASSERT_NE(participant, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has failed its ASSERT, and then there is no participant
        // to delete.
        if (!participant) return;
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(factory, participant);
    }

    // Creates the topic as well as the reader, so it is meant for one call per topic name. The
    // type must be registered under type_name beforehand, or topic creation fails and null is
    // returned.
    DDS_DataReader *reader(const char *topic_name, const char *type_name)
    {
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(participant, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(participant, topic_name, type_name, &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        if (!t) return nullptr;
        DDS_DataReaderQos q = DDS_DataReaderQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datareader_qos(participant, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // The two configuration samples belong to one instance. If the reader kept just the last
        // sample, the route could be replaced by the session before it was taken.
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        const DDS_DataRepresentationId_t xcdr2 = DDS_XCDR2_DATA_REPRESENTATION;
        DDS_DataRepresentationQosPolicy_set(&q.representation, &xcdr2, 1);
        DDS_DataReader *r = DDS_Subscriber_create_datareader(DDS_DomainParticipant_get_implicit_subscriber(participant),
                                                             DDS_Topic_as_topicdescription(t), &q, nullptr, 0);
        DDS_DataReaderQos_finalize(&q);
        return r;
    }

    DDS_DomainParticipantFactory *factory = nullptr;
    DDS_DomainParticipant *participant = nullptr;
    int domain = 0;
};

// The sequence is fixed: register the types, create the three readers, then start the peer, which
// writes nothing until all three of its writers have a match.
TEST_F(MonitoringDdsTest, TheThreeTopicsCarrySamplesFromAnotherProcess)
{
    // Registered under the shared names, not under the types' own names.
    ASSERT_EQ(QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(
                  participant, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME),
              DDS_RETCODE_OK);
    ASSERT_EQ(QEL_RoutingService_Monitoring_EventTypeSupport_register_type(
                  participant, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME),
              DDS_RETCODE_OK);
    ASSERT_EQ(QEL_RoutingService_Monitoring_PeriodicTypeSupport_register_type(
                  participant, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME),
              DDS_RETCODE_OK);
    // Makes sure that the registration did not add the type's own name as a second one.
    EXPECT_FALSE(DDS_DomainParticipant_is_type_registered(participant, QEL_RoutingService_Monitoring_ConfigTYPENAME));
    EXPECT_STREQ(QEL_RoutingService_Monitoring_ConfigTypeSupport_get_type_name(),
                 "QEL::RoutingService::Monitoring::Config");

    DDS_DataReader *cr = reader(QEL_Service_Monitoring_CONFIG_TOPIC_NAME, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME);
    DDS_DataReader *er = reader(QEL_Service_Monitoring_EVENT_TOPIC_NAME, QEL_Service_Monitoring_EVENT_REGISTERED_TYPE_NAME);
    DDS_DataReader *pr =
        reader(QEL_Service_Monitoring_PERIODIC_TOPIC_NAME, QEL_Service_Monitoring_PERIODIC_REGISTERED_TYPE_NAME);
    ASSERT_NE(cr, nullptr);
    ASSERT_NE(er, nullptr);
    ASSERT_NE(pr, nullptr);

    // The empty braces at the end are the samples and infos vectors. The first three entries are
    // the copy, create and destroy functions, in the order of the members.
    Taken<QEL_RoutingService_Monitoring_Config> configs{QEL_RoutingService_Monitoring_Config_copy,
                                                        QEL_RoutingService_Monitoring_ConfigPluginSupport_create_data_w_params,
                                                        QEL_RoutingService_Monitoring_ConfigPluginSupport_destroy_data, {}, {}};
    Taken<QEL_RoutingService_Monitoring_Event> events{QEL_RoutingService_Monitoring_Event_copy,
                                                      QEL_RoutingService_Monitoring_EventPluginSupport_create_data_w_params,
                                                      QEL_RoutingService_Monitoring_EventPluginSupport_destroy_data, {}, {}};
    Taken<QEL_RoutingService_Monitoring_Periodic> periodics{
        QEL_RoutingService_Monitoring_Periodic_copy, QEL_RoutingService_Monitoring_PeriodicPluginSupport_create_data_w_params,
        QEL_RoutingService_Monitoring_PeriodicPluginSupport_destroy_data, {}, {}};

    testsupport::ChildProcess peer(std::string(VOZUVITYPES_MONITORING_PEER) + " write " + std::to_string(domain) + " 20");
    ASSERT_TRUE(peer.started());
    // All three readers are polled in every round, since samples on different topics arrive in no
    // order relative to each other.
    EXPECT_TRUE(testsupport::wait_until([&] {
        configs.take(cr);
        events.take(er);
        periodics.take(pr);
        // Two configurations, one event and one periodic sample make up the 4 in the peer's line.
        return configs.samples.size() >= 2 && events.samples.size() >= 1 && periodics.samples.size() >= 1;
    }));
    EXPECT_EQ(peer.line(), "WROTE 4");
    EXPECT_EQ(peer.finish(), 0);

    // Configuration: same object_guid, another owner and branch: one instance, two samples.
    ASSERT_EQ(configs.samples.size(), 2u);
    // The peer writes the route first and the session second, and the samples of one writer keep
    // that order.
    const auto *route = configs.samples[0], *session = configs.samples[1];
    // The owners differ, 0x01 against 0x02, and the handles are still equal, so owner_guid takes
    // no part in the instance.
    EXPECT_TRUE(DDS_InstanceHandle_equals(&configs.infos[0].instance_handle, &configs.infos[1].instance_handle));
    EXPECT_EQ(route->value._d, QEL_Service_Monitoring_ROUTING_ROUTE);
    EXPECT_EQ(route->owner_guid.value[0], 0x01);
    EXPECT_STREQ(route->value._u.routing_route.resource_id, "/routing_services/peer/routes/r");
    EXPECT_STREQ(route->value._u.routing_route.configuration, "<route name=\"r\"/>");
    // ASSERT guards the pointer, because the line below dereferences it. The same pattern is used
    // for the other optional members.
    ASSERT_NE(route->value._u.routing_route.auto_route_guid, nullptr);
    // The peer fills all 16 bytes with one value. Looking at the last byte shows that the whole
    // array has arrived.
    EXPECT_EQ(route->value._u.routing_route.auto_route_guid->value[15], 0x0A);
    EXPECT_EQ(session->value._d, QEL_Service_Monitoring_ROUTING_SESSION);
    EXPECT_EQ(session->owner_guid.value[0], 0x02);
    EXPECT_EQ(session->object_guid.value[0], 0x51);
    EXPECT_STREQ(session->value._u.routing_session.resource_id, "/routing_services/peer/sessions/s");

    // Event: the connections in order, the second without a participant key.
    ASSERT_EQ(events.samples.size(), 1u);
    const auto &dr = events.samples[0]->value._u.routing_domain_route;
    EXPECT_EQ(events.samples[0]->value._d, QEL_Service_Monitoring_ROUTING_DOMAIN_ROUTE);
    EXPECT_EQ(dr.state, QEL_Service_STARTED);
    ASSERT_NE(dr.connections, nullptr);
    ASSERT_EQ(dr.connections->_length, 2u);
    EXPECT_STREQ(dr.connections->_contiguous_buffer[0].name, "p1");
    ASSERT_NE(dr.connections->_contiguous_buffer[0].participant_key, nullptr);
    // The key was filled with 1, 2, 3, 4, so index 3 holds 4.
    EXPECT_EQ(dr.connections->_contiguous_buffer[0].participant_key->value[3], 4u);
    EXPECT_STREQ(dr.connections->_contiguous_buffer[1].name, "p2");
    // The peer removed this key before writing. Null shows that absence is carried for each
    // element of the sequence separately.
    EXPECT_EQ(dr.connections->_contiguous_buffer[1].participant_key, nullptr);

    // Periodic: only what was present travels.
    ASSERT_EQ(periodics.samples.size(), 1u);
    const auto &sp = periodics.samples[0]->value._u.routing_session;
    EXPECT_EQ(periodics.samples[0]->value._d, QEL_Service_Monitoring_ROUTING_SESSION);
    ASSERT_NE(sp.in_samples_per_sec, nullptr);
    // Comparing floats for equality is sound here: 12.5 and, further down, 3.5 are exact in
    // binary, so no rounding is involved on the way.
    EXPECT_EQ(sp.in_samples_per_sec->publication_period_metrics.mean, 12.5f);
    EXPECT_EQ(sp.in_samples_per_sec->publication_period_metrics.period_ms, 1000u);
    // The peer never set these two members; they must come out null and not as statistics full of
    // zeros.
    EXPECT_EQ(sp.out_samples_per_sec, nullptr);
    EXPECT_EQ(sp.latency_millisec, nullptr);
    ASSERT_NE(sp.thread_pool, nullptr);
    ASSERT_NE(sp.thread_pool->threads, nullptr);
    ASSERT_EQ(sp.thread_pool->threads->_length, 1u);
    EXPECT_EQ(sp.thread_pool->threads->_contiguous_buffer[0].id, 77u);
    ASSERT_NE(sp.thread_pool->threads->_contiguous_buffer[0].cpu_usage_percentage, nullptr);
    EXPECT_EQ(sp.thread_pool->threads->_contiguous_buffer[0].cpu_usage_percentage->publication_period_metrics.mean,
              3.5f);
}

// The monitoring topics match by type name (see platform/README.md), but the type information
// the platform computes for the samples is one a Cyclone peer accepts: registered with it, the
// configuration type (with value types without members of their own among its branches) matches
// a native reader built by idlc, which matches only writers whose type information it accepts,
// and the reader sees its own type in the writer's.
TEST_F(MonitoringDdsTest, NativeReaderAcceptsTheTypeInformationOfConfig)
{
    // Has to happen before the child is started, which inherits the environment. The 0 leaves a
    // value that is already set untouched.
    setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0);
    // Registers the bare type code and does not go through the type support as the other test
    // does. The shared name is the same in both.
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(participant, QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME,
                                                       QEL_RoutingService_Monitoring_Config_get_typecode()),
              DDS_RETCODE_OK);
    // A topic name of its own, unlike the fixed monitoring names above. The reader process gets it
    // on its command line.
    const std::string topic_name = testsupport::unique_topic_name("monitoring_config");
    DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
    DDS_DomainParticipant_get_default_topic_qos(participant, &tq);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(participant, topic_name.c_str(),
                                                      QEL_Service_Monitoring_CONFIG_REGISTERED_TYPE_NAME, &tq, nullptr, 0);
    DDS_TopicQos_finalize(&tq);
    ASSERT_NE(t, nullptr);
    DDS_DataWriterQos wq = DDS_DataWriterQos_INITIALIZER;
    DDS_DomainParticipant_get_default_datawriter_qos(participant, &wq);
    // Nothing is written in this test; the match alone is the result. History therefore stays at
    // its default.
    wq.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
    DDS_DataWriter *w =
        DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(participant), t, &wq, nullptr, 0);
    DDS_DataWriterQos_finalize(&wq);
    ASSERT_NE(w, nullptr);

    // Cyclone resolves a discovered type with one type-lookup request: when that exchange is lost
    // (seen on a heavily loaded machine) its reader never matches. A fresh reader process asks
    // again, so up to three are tried; an unacceptable type information never matches any.
    bool matched = false;
    // The writer stays the same through all attempts, and the loop ends with the first match.
    for (int attempt = 0; attempt < 3 && !matched; ++attempt) {
        // Declared inside the loop, so every attempt has a process object of its own that ends
        // with the attempt.
        testsupport::ChildProcess peer(std::string(VOZUVITYPES_CYCLONE_MONITORING_READER) + " " + std::to_string(domain) + " " + topic_name +
                  " 15");
        // The wait for a match starts once the reader reports that it is up, so its start-up time
        // does not count against the limit.
        ASSERT_EQ(peer.line(), "READY");
        matched = testsupport::wait_until(
            [&] {
                DDS_PublicationMatchedStatus st{};
                DDS_DataWriter_get_publication_matched_status(w, &st);
                return st.current_count > 0;
            },
            15000);
        // Only the reader that matched is held to its output and exit status. An attempt without a
        // match is not a failure in itself; the check after the loop decides.
        if (matched) {
            EXPECT_EQ(peer.line(), "TYPE same");
            EXPECT_EQ(peer.finish(), 0);
        }
    }
    EXPECT_TRUE(matched);
}

} // namespace
