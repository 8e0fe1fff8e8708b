// Discovery data routed from one DDS domain into another, end to end through the routing service
// library: a topic route reads "DCPSPublication" in domain A and writes what it reads into an
// ordinary topic of domain B (directly, or through the cache adapter), where a native Cyclone
// program built from the standard builtin topic types (test/idl/builtin_topic_data.idl) reads it. An application writer made in domain A
// shows up there with its topic, type, key and QoS, and its leaving as the instance going away.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testsupport/testsupport.h"
#include "vesk/dds/builtin.h"
#include "vesk/dds/domain.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace {

std::string hexOf(const DDS_InstanceHandle_t &handle)
{
    DDS_GUID_t guid;
    DDS_GUID_from_instance_handle(&guid, &handle);
    char text[33];
    for (int i = 0; i < 16; i++) std::snprintf(text + 2 * i, 3, "%02x", guid.value[i]);
    return text;
}

// The value of "name=" in a line of the native reader ("" when absent).
std::string field(const std::string &line, const std::string &name)
{
    const std::string key = " " + name + "=";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

// An application in domain A: one participant, a publisher in a partition, writers of a keyed type.
class Application {
public:
    explicit Application(int domain)
    {
        DDS_ExceptionCode_t ex;
        tc_ = DDS_TypeCodeFactory_create_struct_tc(DDS_TypeCodeFactory_get_instance(), "RoutedTest::Item",
                                                   DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode_add_member(tc_, "id", DDS_TYPECODE_MEMBER_ID_INVALID, &DDS_g_tc_long, DDS_TYPECODE_KEY_MEMBER, &ex);
        support_ = DDS_DynamicDataTypeSupport_new(tc_, nullptr);
        participant_ = DDS_DomainParticipantFactory_create_participant(DDS_DomainParticipantFactory_get_instance(), domain,
                                                                       nullptr, nullptr, 0);
        if (participant_ == nullptr) return;
        DDS_DynamicDataTypeSupport_register_type(support_, participant_, "RoutedTest::Item");
        DDS_PublisherQos pq = DDS_PublisherQos_INITIALIZER;
        DDS_DomainParticipant_get_default_publisher_qos(participant_, &pq);
        const char *names[] = {"RoutedPartition"};
        DDS_StringSeq_from_array(&pq.partition.name, const_cast<char **>(names), 1);
        publisher_ = DDS_DomainParticipant_create_publisher(participant_, &pq, nullptr, 0);
        DDS_PublisherQos_finalize(&pq);
    }
    ~Application()
    {
        if (participant_ != nullptr) {
            DDS_DomainParticipant_delete_contained_entities(participant_);
            DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant_);
        }
        DDS_DynamicDataTypeSupport_delete(support_);
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc_, nullptr);
    }
    // A reliable, transient-local writer of exclusive ownership (strength 7).
    DDS_DataWriter *writer(const std::string &topicName)
    {
        DDS_Topic *topic = DDS_DomainParticipant_create_topic(participant_, topicName.c_str(), "RoutedTest::Item", nullptr,
                                                              nullptr, 0);
        if (topic == nullptr || publisher_ == nullptr) return nullptr;
        DDS_DataWriterQos q = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher_, &q);
        q.reliability.kind = DDS_RELIABLE_RELIABILITY_QOS;
        q.durability.kind = DDS_TRANSIENT_LOCAL_DURABILITY_QOS;
        q.ownership.kind = DDS_EXCLUSIVE_OWNERSHIP_QOS;
        q.ownership_strength.value = 7;
        DDS_DataWriter *w = DDS_Publisher_create_datawriter(publisher_, topic, &q, nullptr, 0);
        DDS_DataWriterQos_finalize(&q);
        return w;
    }
    void deleteWriter(DDS_DataWriter *w) { DDS_Publisher_delete_datawriter(publisher_, w); }
    DDS_DomainParticipant *participant_ = nullptr;

private:
    DDS_TypeCode *tc_ = nullptr;
    DDS_DynamicDataTypeSupport *support_ = nullptr;
    DDS_Publisher *publisher_ = nullptr;
};

class BuiltinTopicRoutingTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        domainA_ = testsupport::next_domain_id();
        domainB_ = testsupport::next_domain_id();
        routed_ = testsupport::unique_topic_name("RoutedPublications");
        watched_ = testsupport::unique_topic_name("Watched");
        // The native program binds to loopback with the platform's own configuration.
        setenv("VESK_DDS_CONFIG", DDS_DomainParticipantFactory_get_default_dds_configI(), 1);
    }

    void TearDown() override
    {
        if (service_ != nullptr) {
            EXPECT_TRUE(QEL_RoutingService_stop(service_));
            QEL_RoutingService_delete(service_);
        }
        property_.cfg_strings = nullptr;
        property_.cfg_strings_count = 0;
        if (propertyReady_) QEL_RoutingServiceProperty_finalize(&property_);
    }

    // The service: participants A and B, and either one topic route from "DCPSPublication" in A
    // to the routed topic in B, or two routes through a cache connection. A keeps every
    // publication it discovers from its creation on, whenever the route's input comes to read
    // them (the element is read although the schema does not list it).
    std::string config(bool throughCache) const
    {
        const std::string type = "<registered_type_name>DDS_PublicationBuiltinTopicData</registered_type_name>";
        const std::string immediate = "<creation_mode>IMMEDIATE</creation_mode>";
        const std::string publications = "<topic_name>DCPSPublication</topic_name>" + type + immediate;
        const std::string routed = "<topic_name>" + routed_ + "</topic_name>" + type + immediate +
                                   "<datawriter_qos><durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability>"
                                   "<reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
                                   "<history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datawriter_qos>";
        const std::string cached = "<stream_name>Publications</stream_name>" + type + immediate;
        std::string xml = "<dds><routing_service name=\"rs\"><domain_route name=\"dr\">"
                          "<participant name=\"A\"><domain_id>" + std::to_string(domainA_) +
                          "</domain_id><enable_builtin_stream_readers>true</enable_builtin_stream_readers></participant>"
                          "<participant name=\"B\"><domain_id>" + std::to_string(domainB_) + "</domain_id></participant>";
        if (throughCache) {
            xml += "<connection name=\"C\" plugin_name=\"qel.routingservice.cache\"/>"
                   "<session name=\"s\">"
                   "<route name=\"toCache\"><dds_input participant=\"A\">" + publications +
                   "</dds_input><output connection=\"C\">" + cached + "</output></route>"
                   "<route name=\"fromCache\"><input connection=\"C\">" + cached +
                   "</input><dds_output participant=\"B\">" + routed + "</dds_output></route>";
        } else {
            xml += "<session name=\"s\"><topic_route name=\"publications\"><input participant=\"A\">" + publications +
                   "</input><output participant=\"B\">" + routed + "</output></topic_route>";
        }
        return xml + "</session></domain_route></routing_service></dds>";
    }

    bool startService(bool throughCache)
    {
        xml_ = config(throughCache);
        QEL_RoutingServiceProperty_initialize(&property_);
        propertyReady_ = true;
        strings_[0] = xml_.c_str();
        property_.cfg_strings = strings_;
        property_.cfg_strings_count = 1;
        property_.service_name = DDS_String_dup("rs");
        property_.skip_default_files = DDS_BOOLEAN_TRUE;
        property_.enforce_xsd_validation = DDS_BOOLEAN_FALSE;
        service_ = QEL_RoutingService_new(&property_);
        return service_ != nullptr && QEL_RoutingService_start(service_);
    }

    int domainA_ = 0;
    int domainB_ = 0;
    std::string routed_;
    std::string watched_;
    std::string xml_;
    const char *strings_[1] = {nullptr};
    QEL_RoutingServiceProperty property_{};
    bool propertyReady_ = false;
    QEL_RoutingService *service_ = nullptr;
};

// Directly, or stored in the cache on the way: the records arrive the same.
TEST_P(BuiltinTopicRoutingTest, PublicationsOfOneDomainReachANativeReaderInAnother)
{
    const bool throughCache = GetParam();
    testsupport::ChildProcess reader(std::string(NATIVE_PUBLICATIONS_READER) + " " + std::to_string(domainB_) + " " +
                                     routed_ + " " + watched_ + " 90");
    ASSERT_TRUE(reader.started());
    ASSERT_EQ(reader.line(), "READY");
    ASSERT_TRUE(startService(throughCache));
    // The route's writer keeps what it wrote for readers it has not matched yet (the native
    // reader may see the writer before the writer sees it).
    ASSERT_EQ(reader.line(), "MATCHED");

    Application app(domainA_);
    ASSERT_NE(app.participant_, nullptr);
    DDS_DataWriter *w = app.writer(watched_);
    ASSERT_NE(w, nullptr);
    const std::string writerKey = hexOf(DDS_Entity_get_instance_handle(DDS_DataWriter_as_entity(w)));
    const std::string participantKey =
        hexOf(DDS_Entity_get_instance_handle(DDS_DomainParticipant_as_entity(app.participant_)));

    std::string transcript, announced, gone;
    for (std::string line = reader.line(); !line.empty(); line = reader.line()) {
        transcript += "  " + line + "\n";
        if (announced.empty() && line.rfind("publication ", 0) == 0 && field(line, "topic") == watched_) {
            announced = line;
            app.deleteWriter(w); // its publication instance goes away next
        } else if (line.rfind("gone ", 0) == 0 && field(line, "key") == writerKey) {
            gone = line;
        }
    }
    const int status = reader.finish();
    ASSERT_FALSE(announced.empty()) << transcript;
    EXPECT_EQ(field(announced, "type"), "RoutedTest::Item") << announced;
    EXPECT_EQ(field(announced, "key"), writerKey) << announced;
    EXPECT_EQ(field(announced, "participant"), participantKey) << announced;
    EXPECT_EQ(field(announced, "durability"), std::to_string(DDS_TRANSIENT_LOCAL_DURABILITY_QOS)) << announced;
    EXPECT_EQ(field(announced, "reliability"), std::to_string(DDS_RELIABLE_RELIABILITY_QOS)) << announced;
    EXPECT_EQ(field(announced, "ownership"), std::to_string(DDS_EXCLUSIVE_OWNERSHIP_QOS)) << announced;
    EXPECT_EQ(field(announced, "strength"), "7") << announced;
    EXPECT_EQ(field(announced, "partition"), "RoutedPartition") << announced;
    EXPECT_FALSE(gone.empty()) << transcript;
    EXPECT_EQ(status, 0) << transcript;
}

INSTANTIATE_TEST_SUITE_P(Routes, BuiltinTopicRoutingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "ThroughTheCache" : "Direct"; });

} // namespace
