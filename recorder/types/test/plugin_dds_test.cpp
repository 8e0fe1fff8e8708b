// The generated type plug-ins over DDS: topic types registered with register_type are written to
// and read from other processes, one of the class mapping and native Cyclone programs built by
// idlc from the same IDL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingServiceMonitoringPlugin.hpp"
#include "RoutingServiceMonitoringSupport.h"
#include "ServiceAdminPlugin.hpp"
#include "ServiceCommonPlugin.hpp"
#include "testsupport/dds_reader.hpp"
#include "testsupport/testsupport.h"
#include "vesk/dds/domain.h"

namespace {

using namespace QEL::Service::Monitoring;
using namespace QEL::Service::Admin;

// Checks that class-mapped samples keep their keys, optional members and union discriminators on
// the way between processes. The fixture holds a domain, topic name and participant for one test,
// with helpers that create topics and reliable writers. A test registers a type, creates a topic
// under that type name and then the endpoint, waits for the match, exchanges samples and compares
// the lines a child process prints with expected text. The order matters: a topic needs its type
// registered on the same participant, and a volatile reader misses what was written before the
// match.
struct ClassPluginDds : ::testing::Test {
    // Stays ahead of participant, which is created from this number: members are initialised in
    // the order of their declaration.
    int domain = testsupport::next_domain_id();
    std::string topic_name = testsupport::unique_topic_name("class_plugin");
    dds::domain::DomainParticipant participant{domain};

    // The last argument 0 keeps a value the environment already holds. The participant exists by
    // now, as the fixture is constructed before SetUp runs.
    void SetUp() override { setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 0); }

    // The test's own topic on the test's participant, or the named topic on another participant
    // (the shared monitoring topics, on a domain of their own).
    DDS_Topic *topic(const char *type_name, const char *name = nullptr, DDS_DomainParticipant *p = nullptr)
    {
        if (p == nullptr) p = participant->native_participant();
        DDS_TopicQos tq = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(p, &tq);
        DDS_Topic *t = DDS_DomainParticipant_create_topic(p, name ? name : topic_name.c_str(), type_name, &tq, nullptr, 0);
        DDS_TopicQos_finalize(&tq);
        return t;
    }

    // Null p means the fixture's participant. A topic made on another participant needs that
    // participant here too, because the publisher is taken from p.
    DDS_DataWriter *reliable_writer(DDS_Topic *t, DDS_DomainParticipant *p = nullptr)
    {
        if (p == nullptr) p = participant->native_participant();
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_DomainParticipant_get_default_datawriter_qos(p, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        // Both samples of one instance have to arrive. With a keep-last depth of 1 the second
        // could replace the first before delivery.
        q.history.kind = DDS_KEEP_ALL_HISTORY_QOS;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(DDS_DomainParticipant_get_implicit_publisher(p), t, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }

    // Polls until this writer sees at least one reader. It says nothing about the reader's own
    // side of discovery.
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
    // The reader is started first and its READY line awaited, so that it exists before anything is
    // written. It is asked for 2 samples within 20 seconds.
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
    // Both writes carry 0x11 in object_guid and differ in owner_guid, 0x01 then 0x02. If the owner
    // counted as key, the peer would report 2 instances.
    sample.object_guid().value().fill(0x11);
    sample.owner_guid().value().fill(0x01);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &sample, nullptr), DDS_RETCODE_OK);
    sample.owner_guid().value().fill(0x02);
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &sample, nullptr), DDS_RETCODE_OK);
    // The peer prints this line after its second sample or at its timeout, so a lost sample shows
    // as a lower count and not as a hang.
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
    // The native reader is volatile: it must have matched the writer on its side too.
    ASSERT_EQ(native.line(), "MATCHED");

    const CommandRequest request(5, std::string("recorder"), CommandActionKind::UPDATE_ACTION, "/services/s1", "class",
                                 {1, 2, 3, 4});
    ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &request, nullptr), DDS_RETCODE_OK);
    // The line repeats the request in member order: id, application name, 2 in the place of the
    // action, resource identifier, string body and a number for the octet body.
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
    const testsupport::GoFile go;
    // The child gets the path of the file that releases its writes; 41 is the first instance id.
    testsupport::ChildProcess native(std::string(VESKCPP2_NATIVE_REQUEST_WRITER) + " " + std::to_string(domain) + " " +
                                     topic_name + " 41 20 " + go.path());
    ASSERT_TRUE(native.started());
    // The reader is volatile: the native writer writes once it has matched it on this side.
    ASSERT_EQ(native.line(), "MATCHED");
    ASSERT_TRUE(testsupport::reader_matched(r));
    go.create();
    std::vector<CommandRequest> got;
    // The two samples may come in one take or in several, so got grows across polls. A take
    // removes what it returns, so no sample is added twice.
    ASSERT_TRUE(testsupport::wait_until([&] {
        void **samples = nullptr;
        DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
        if (DDS_DataReader_take_untypedI(r, &samples, &infos, DDS_LENGTH_UNLIMITED, DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE,
                                         DDS_ANY_INSTANCE_STATE) == DDS_RETCODE_OK) {
            for (DDS_Long i = 0; i < DDS_SampleInfoSeq_get_length(&infos); i++) {
                // An info without valid data reports a change of instance state, such as a writer
                // going away, and has no value to copy.
                if (DDS_SampleInfoSeq_get_reference(&infos, i)->valid_data && samples[i] != nullptr)
                    got.push_back(*static_cast<CommandRequest *>(samples[i]));
            }
            // The samples are on loan from the reader, so they go back after got has its copies.
            DDS_DataReader_return_loan_untypedI(r, samples, &infos);
        }
        return got.size() >= 2;
    }));
    EXPECT_EQ(native.line(), "WROTE 2");
    EXPECT_EQ(native.finish(), 0);
    ASSERT_EQ(got.size(), 2u);
    // 41 and 42 are separate instances and their order of arrival is not relied on; the swap puts
    // 41 first.
    if (got[0].instance_id() != 41) std::swap(got[0], got[1]);
    EXPECT_EQ(got[0], CommandRequest(41, std::string("native"), CommandActionKind::UPDATE_ACTION, "/native/41", "native", {1, 2, 3}));
    EXPECT_EQ(got[1].instance_id(), 42);
    // The absent member has to stay unset and not turn into an empty string.
    EXPECT_FALSE(got[1].application_name().is_set());
}

// ---- monitoring samples on the shared configuration topic -------------------------------------

namespace rm = QEL::RecordingService::Monitoring;

// A recording Config of the given object on the topic branch.
rm::Config recording_config(uint8_t object, uint8_t owner)
{
    rm::Config c;
    c.object_guid().value().fill(object);
    c.owner_guid().value().fill(owner);
    // Setting the branch also selects the discriminator, which the peers print as 20003.
    c.value().recording_topic(rm::TopicConfig("/recorder/s/g/t", "<topic/>", "Square", "ShapeType", "p", ResourceGuid()));
    return c;
}

// The routing service's own Config of its service resource.
struct RoutingConfig {
    // Owned by this object and released in its destructor. If it is null the constructor leaves
    // early, and the test checks for that before writing.
    QEL_RoutingService_Monitoring_Config *sample = QEL_RoutingService_Monitoring_ConfigTypeSupport_create_data();
    explicit RoutingConfig(uint8_t object)
    {
        if (sample == nullptr) return;
        std::memset(sample->object_guid.value, object, sizeof sample->object_guid.value);
        sample->value._d = QEL_Service_Monitoring_ROUTING_SERVICE;
        DDS_String_free(sample->value._u.routing_service.application_name);
        sample->value._u.routing_service.application_name = DDS_String_dup("router");
    }
    ~RoutingConfig() { QEL_RoutingService_Monitoring_ConfigTypeSupport_delete_data(sample); }
};

TEST_F(ClassPluginDds, MonitoringConfigOfEveryServiceReachesEveryServicesReader)
{
    // A row gives the writing and the reading service, the line expected for each of the two
    // samples, and the type name the reader finds in discovery.
    struct Case {
        const char *what;
        bool recording_writer;
        const char *reader;  // the peer's Config
        const char *sample_line;
        const char *writer_line;
    };
    // Two samples of one object each: the reader sees them as one instance. A discriminator of
    // another service selects no branch and is no error.
    const Case cases[] = {
        {"recording to recording", true, "recording", "SAMPLE 20003", "WRITER QEL::RecordingService::Monitoring::Config"},
        {"routing to recording", false, "recording", "SAMPLE 10000", "WRITER -"},
        {"recording to routing", true, "routing", "SAMPLE 20003", "WRITER QEL::RecordingService::Monitoring::Config"},
    };
    const char *name = QEL::Service::Monitoring::CONFIG_REGISTERED_TYPE_NAME;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The topic name is fixed, so a domain per row keeps other rows' writers out of the peer's
        // counts and its search for a writer.
        const int writer_domain = testsupport::next_domain_id();
        dds::domain::DomainParticipant writer_participant(writer_domain);
        DDS_DomainParticipant *p = writer_participant->native_participant();
        testsupport::ChildProcess reader(std::string(CORVANE_TYPES_MONITORING_READER) + " " + std::to_string(writer_domain) + " " +
                                         c.reader + " 2 20");
        ASSERT_TRUE(reader.started());
        ASSERT_EQ(reader.line(), "READY");

        // Both services use the same registered name for different C++ and C types. The writes
        // below are untyped, so the sample passed has to be of the type registered here.
        if (c.recording_writer)
            dds::topic::topic_type_support<rm::Config>::register_type(writer_participant, name);
        else
            ASSERT_EQ(QEL_RoutingService_Monitoring_ConfigTypeSupport_register_type(p, name), DDS_RETCODE_OK);
        DDS_Topic *t = topic(name, QEL::Service::Monitoring::CONFIG_TOPIC_NAME, p);
        ASSERT_NE(t, nullptr);
        DDS_DataWriter *w = reliable_writer(t, p);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(matched(w)) << "the other service's reader did not match";

        if (c.recording_writer) {
            const rm::Config first = recording_config(0x21, 1), second = recording_config(0x21, 2);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &first, nullptr), DDS_RETCODE_OK);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, &second, nullptr), DDS_RETCODE_OK);
        } else {
            RoutingConfig routing(0x31);
            ASSERT_NE(routing.sample, nullptr);
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, routing.sample, nullptr), DDS_RETCODE_OK);
            // Only the owner changes between the two writes; the object bytes, all 0x31, still
            // give one instance.
            routing.sample->owner_guid.value[0] = 9;
            ASSERT_EQ(DDS_DataWriter_write_untypedI(w, routing.sample, nullptr), DDS_RETCODE_OK);
        }
        EXPECT_EQ(reader.line(), c.sample_line);
        EXPECT_EQ(reader.line(), c.sample_line);
        EXPECT_EQ(reader.line(), "SAMPLES 2 INSTANCES 1") << "owner_guid is not part of the key";
        // The peer looks the writer up after its sample loop and considers alive publications
        // only, so the writer has to stay in place until this line has been read.
        EXPECT_EQ(reader.line(), c.writer_line);
        EXPECT_EQ(reader.finish(), 0);
    }
}

} // namespace
