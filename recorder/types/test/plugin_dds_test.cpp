// The generated type plug-ins over DDS: topic types registered with register_type are written to
// and read from other processes, one of the class mapping and native Cyclone programs built by
// idlc from the same IDL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

struct ClassPluginDds : ::testing::Test {
    int domain = testsupport::next_domain_id();
    std::string topic_name = testsupport::unique_topic_name("class_plugin");
    dds::domain::DomainParticipant participant{domain};

    void SetUp() override { setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0); }

    DDS_Topic *topic(const char *type_name)
    {
        DDS_DomainParticipant *p = participant->native_participant();
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(p, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, topic_name.c_str(), type_name, &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        return t;
    }

    DDS_DataWriter *reliable_writer(DDS_Topic *t)
    {
        DDS_DomainParticipant *p = participant->native_participant();
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    static bool matched(DDS_DataWriter *w)
    {
        return testsupport::wait_until([&] {
            DDS_PublicationMatchedStatus st{};
            DDS_DataWriter_get_publication_matched_status(w, &st);
            return st.current_count > 0;
        });
    }
};

TEST_F(ClassPluginDds, KeyedResourceSamplesOfOneKeyAreOneInstanceInAnotherProcess)
{
    testsupport::ChildProcess reader(std::string(CORVANE_TYPES_KEYED_READER) + " " + std::to_string(domain) + " " + topic_name +
                                     " 2 20");
    ASSERT_TRUE(reader.started());
    ASSERT_EQ(reader.line(), "READY");

    const char *name = "QEL::Service::Monitoring::KeyedResource";
    dds::topic::topic_type_support<KeyedResource>::register_type(participant, name);
    DDS_Topic *t = topic(name);
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = reliable_writer(t);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(matched(w)) << "the class-mapped reader did not match";

    KeyedResource sample;
    sample.object_guid().value().fill(0x11);
    sample.owner_guid().value().fill(0x01);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &sample, nullptr), DDS_RETCODE_OK);
    sample.owner_guid().value().fill(0x02);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &sample, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(reader.line(), "SAMPLES 2 INSTANCES 1") << "owner_guid is not part of the key";
    EXPECT_EQ(reader.finish(), 0);
}

TEST_F(ClassPluginDds, NativeProgramReadsOurCommandRequest)
{
    testsupport::ChildProcess native(std::string(VOZUVITYPES_CYCLONE_READER) + " " + std::to_string(domain) + " " + topic_name +
                                     " 1 20");
    ASSERT_TRUE(native.started());
    ASSERT_EQ(native.line(), "READY");

    const char *name = "QEL::Service::Admin::CommandRequest";
    dds::topic::topic_type_support<CommandRequest>::register_type(participant, name);
    DDS_Topic *t = topic(name);
    ASSERT_NE(t, nullptr);
    DDS_DataWriter *w = reliable_writer(t);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(matched(w)) << "the native reader did not match";

    const CommandRequest request(5, std::string("recorder"), CommandActionKind::UPDATE_ACTION, "/services/s1", "class",
                                 {1, 2, 3, 4});
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &request, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(native.line(), "REQUEST 5 recorder 2 /services/s1 class 4");
    EXPECT_EQ(native.finish(), 0);
}

TEST_F(ClassPluginDds, NativeCommandRequestArrivesWithItsOptionalMemberAbsent)
{
    const char *name = "QEL::Service::Admin::CommandRequest";
    dds::topic::topic_type_support<CommandRequest>::register_type(participant, name);
    DDS_DomainParticipant *p = participant->native_participant();
    DDS_Topic *t = topic(name);
    ASSERT_NE(t, nullptr);
    DDS_DataReader *r = testsupport::reliable_reader(p, t);
    ASSERT_NE(r, nullptr);

    // The native writer sends instance 41 with an application name and 42 without.
    testsupport::ChildProcess native(std::string(VESKCPP2_NATIVE_REQUEST_WRITER) + " " + std::to_string(domain) + " " +
                                     topic_name + " 41 20");
    ASSERT_TRUE(native.started());
    std::vector<CommandRequest> got;
    ASSERT_TRUE(testsupport::wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data && samples[i] != nullptr)
                    got.push_back(*static_cast<CommandRequest *>(samples[i]));
            }
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        }
        return got.size() >= 2;
    }));
    EXPECT_EQ(native.line(), "WROTE 2");
    EXPECT_EQ(native.finish(), 0);
    ASSERT_EQ(got.size(), 2u);
    if (got[0].instance_id() != 41) std::swap(got[0], got[1]);
    EXPECT_EQ(got[0], CommandRequest(41, std::string("native"), CommandActionKind::UPDATE_ACTION, "/native/41", "native", {1, 2, 3}));
    EXPECT_EQ(got[1].instance_id(), 42);
    EXPECT_FALSE(got[1].application_name().is_set());
}

} // namespace
