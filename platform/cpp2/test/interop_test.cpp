// Over real DDS: a participant of the class API made with a provider QoS carrying the collector's
// service kind, a C writer on its handle, a native Cyclone subscriber in another process and a
// builtin-topic reader of ours in a third one.
#include <string>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "testsupport/testsupport.h"

namespace {

using namespace cpp2test;

// Checks one writer from both sides: the subscriber process must receive its samples, and the
// observer process must see its participant's service kind. Both children report READY before the
// participant is created, and their output lines pace the test from then on. Leaving the inner
// block destroys the participant, after which the subscriber must report the loss of its match and
// both children must exit with 0.
const char *kProfile = R"(<dds><qos_library name="Lib"><qos_profile name="Collector">
  <datawriter_qos>
    <reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>
    <history><kind>KEEP_ALL_HISTORY_QOS</kind></history>
  </datawriter_qos>
</qos_profile></qos_library></dds>)";

TEST(Cpp2Interop, ProviderQosParticipantServesNativePeersUntilTheLastReferenceGoes)
{
    const int domain = testsupport::next_domain_id();
    const std::string topic = testsupport::unique_topic_name("Cpp2Reading");
    const std::string name = unique_name("Collector");

    qel::core::QosProviderParams params;
    // With the other profile sources ignored, the QoS comes from kProfile alone and does not
    // depend on the machine running the test.
    params.string_profile({kProfile}).ignore_user_profile(true).ignore_environment_profile(true).ignore_resource_profile(true);
    qel::core::QosProvider provider(params);
    auto pq = provider.participant_qos("Lib::Collector");
    pq << qel::core::policy::Service(qel::core::policy::ServiceKind::OBSERVABILITY_COLLECTOR_SERVICE);
    // The observer was started with this name below, and finds the participant by it.
    ASSERT_EQ(DDS_EntityNameQosPolicy_set_name(&pq.native().participant_name, name.c_str()), DDS_RETCODE_OK);
    auto wq = provider.datawriter_qos("Lib::Collector", topic);

    Child sub(std::string(VESKCPP2_NATIVE_SUB_PEER) + " " + std::to_string(domain) + " " + topic + " 3 60");
    ASSERT_TRUE(sub.wait_for("READY"));
    Child observer(std::string(VESKCPP2_BUILTIN_PEER) + " " + std::to_string(domain) + " " + name + " 60");
    ASSERT_TRUE(observer.wait_for("READY"));

    // Declared outside the block so that the type code outlives the participant it is registered
    // with.
    ReadingType type;
    {
        dds::domain::DomainParticipant p(domain, pq);
        DDS_DomainParticipant *c = p.native_participant();
        ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(c, kReadingType, type.tc()), DDS_RETCODE_OK);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(c, topic.c_str(), kReadingType, nullptr, nullptr, 0);
        ASSERT_NE(t, nullptr);
        DDS_DataWriter *w =
            DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(c), t, &wq.native(), nullptr, 0);
        ASSERT_NE(w, nullptr);
        // The profile sets no durability, and a volatile writer does not deliver samples written
        // before the match.
        ASSERT_TRUE(wait_until([&] {
            DDS_PublicationMatchedStatus st{};
            DDS_DataWriter_get_publication_matched_status(w, &st);
            return st.current_count >= 1;
        }));
        EXPECT_TRUE(sub.wait_for("MATCHED 1"));
        char text[] = "sample";
        for (int i = 1; i <= 3; i++) {
            ReadingC s{text, i * 10};
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &s, nullptr), DDS_RETCODE_OK);
        }
        // wait_for drops lines that do not fit, so the values 10, 20 and 30 must arrive in that
        // order.
        for (int i = 1; i <= 3; i++) {
            EXPECT_TRUE(sub.wait_for(("READING sample " + std::to_string(i * 10)).c_str()));
        }
        EXPECT_TRUE(observer.wait_for("SERVICE"));
        // wait_for checks only the start of a line; the full comparison also rules out a value
        // such as 80.
        EXPECT_EQ(observer.last_line(), "SERVICE 8\n");
        // The writer and topic are still in the participant when the last reference goes.
    }
    EXPECT_TRUE(sub.wait_for("MATCHED 0"));
    EXPECT_TRUE(sub.wait_for("UNMATCHED"));
    EXPECT_EQ(sub.finish(), 0);
    EXPECT_EQ(observer.finish(), 0);
}

} // namespace
