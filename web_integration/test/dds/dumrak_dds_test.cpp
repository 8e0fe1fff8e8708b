// The service's participants, made from a configuration file, against native Cyclone programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "service/Service.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/cpp/dds.hpp"

namespace {

using qel::tamsel::Exception;
using qel::tamsel::ServiceProperty;
using qel::tamsel::WebIntegrationServiceImpl;

std::string peer(const char *role, int domain, const std::string &topic, int hold)
{
    return std::string(SHAPES_PEER_PATH) + " " + role + " " + std::to_string(domain) + " " + topic + " " +
           std::to_string(hold) + " 60";
}

class DumrakDdsTest : public testsupport::TempDirTest {
protected:
    // A configuration "cfg" whose application "app" holds participant "p" with writer Pub::W and
    // reader Sub::R of ShapeType on the topic; `extra` goes into the participant.
    std::string write_configuration(const std::string &name, const std::string &extra = "",
                                    const std::string &more_participants = "")
    {
        const std::string text =
            "<dds>\n"
            "  <types>\n"
            "    <struct name=\"ShapeType\" extensibility=\"final\">\n"
            "      <member name=\"color\" type=\"string\" stringMaxLength=\"128\" key=\"true\"/>\n"
            "      <member name=\"x\" type=\"int32\"/><member name=\"y\" type=\"int32\"/>\n"
            "      <member name=\"shapesize\" type=\"int32\"/>\n"
            "    </struct>\n"
            "  </types>\n"
            "  <web_integration_service name=\"cfg\">\n"
            "    <application name=\"app\">\n"
            "      <domain_participant name=\"p\" domain_id=\"" + std::to_string(domain_) + "\">\n"
            "        <register_type name=\"ShapeType\" type_ref=\"ShapeType\"/>\n"
            "        <topic name=\"Shapes\" register_type_ref=\"ShapeType\"><registered_name>" + topic_ +
            "</registered_name></topic>\n"
            "        <publisher name=\"Pub\"><data_writer name=\"W\" topic_ref=\"Shapes\">\n"
            "          <datawriter_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
            "</datawriter_qos>\n"
            "        </data_writer></publisher>\n"
            "        <subscriber name=\"Sub\"><data_reader name=\"R\" topic_ref=\"Shapes\">\n"
            "          <datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>"
            "</datareader_qos>\n"
            "        </data_reader></subscriber>\n" +
            extra +
            "      </domain_participant>\n" + more_participants +
            "    </application>\n"
            "  </web_integration_service>\n"
            "</dds>\n";
        return tmp_.write_file(name, text).string();
    }

    std::unique_ptr<WebIntegrationServiceImpl> start(const std::string &file, int verbosity = 3)
    {
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg").param_verbosity(verbosity);
        testing::internal::CaptureStdout();
        try {
            auto service = std::make_unique<WebIntegrationServiceImpl>(std::move(property));
            testing::internal::GetCapturedStdout();
            return service;
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
    }

    int domain_ = testsupport::next_domain_id();
    std::string topic_ = testsupport::unique_topic_name("Shapes");
};

DDSDomainParticipant *lookup(const char *name)
{
    return DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name(name);
}

TEST_F(DumrakDdsTest, ConfiguredEntitiesMatchNativeProgramsAndTheListenerLogsIt)
{
    tamsel_test::LogCollector log;
    auto service = start(write_configuration("a.xml"), 5);

    DDSDomainParticipant *participant = lookup("cfg::app::p");
    ASSERT_NE(participant, nullptr);
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    ASSERT_EQ(participant->get_qos(qos), DDS_RETCODE_OK);
    EXPECT_EQ(qos.service.kind, DDS_WEB_INTEGRATION_SERVICE_QOS);
    DDS_DomainParticipantQos_finalize(&qos);
    EXPECT_EQ(participant->get_domain_id(), domain_);
    ASSERT_NE(participant->lookup_datawriter_by_name("Pub::W"), nullptr);
    ASSERT_NE(participant->lookup_datareader_by_name("Sub::R"), nullptr);
    EXPECT_TRUE(log.contains("[Tamsel|DDSWrapper] app: Created DomainParticipant 'p'."));

    // A second service of the same configuration name, while the first runs.
    try {
        start(write_configuration("b.xml"), 5);
        FAIL() << "built";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), qel::tamsel::NOT_IMPLEMENTED);
    }
    ASSERT_EQ(lookup("cfg::app::p"), participant);

    testsupport::ChildProcess subscriber(peer("sub", domain_, topic_, 0));
    EXPECT_EQ(subscriber.line(), "matched");
    EXPECT_EQ(subscriber.finish(), 0);

    testsupport::ChildProcess publisher(peer("pub", domain_, topic_, 1));
    EXPECT_EQ(publisher.line(), "matched");
    EXPECT_EQ(publisher.finish(), 0);

    const std::string context = ", along with 0 more. {T=" + topic_ + ", C=ShapeType, D=" + std::to_string(domain_) + "}";
    EXPECT_TRUE(testsupport::wait_until([&] {
        const std::string text = log.text();
        return text.find("[Tamsel|Service] Local DR{R} with GUID 0x") != std::string::npos &&
               text.find(" matched with remote DW") != std::string::npos &&
               text.find(" ceased match with remote DW with GUID 0x") != std::string::npos;
    })) << log.text();
    EXPECT_TRUE(log.contains(context)) << log.text();
    EXPECT_TRUE(log.contains("[Tamsel|Service] Local DW{W} with GUID 0x")) << log.text();

    service.reset();
    EXPECT_EQ(lookup("cfg::app::p"), nullptr);
}

TEST_F(DumrakDdsTest, ShutDownDeletesOnlyTheServiceParticipants)
{
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantQos_initialize(&qos);
    DDS_EntityNameQosPolicy_set_name(&qos.participant_name, "other code");
    DDS_DomainParticipant *other = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain_, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    ASSERT_NE(other, nullptr);
    {
        auto service = start(write_configuration("a.xml"));
        ASSERT_NE(lookup("cfg::app::p"), nullptr);
    }
    EXPECT_EQ(lookup("cfg::app::p"), nullptr);
    ASSERT_EQ(lookup("other code"), DDSDomainParticipant::from_c(other));
    // Participants made after the service ended are not marked as the service's.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), other),
              DDS_RETCODE_OK);
}

TEST_F(DumrakDdsTest, FailedStartUpLeavesNoParticipant)
{
    struct Case {
        const char *what;
        std::string extra;
        std::string more;
        const char *logged;
    } cases[] = {
        {"second participant with an unknown topic", "",
         "      <domain_participant name=\"q\"><data_writer name=\"X\" topic_ref=\"Nowhere\"/>"
         "</domain_participant>\n",
         "topic \"Nowhere\" not found"},
        {"writer-history database property",
         "        <participant_qos><property><value><element>"
         "<name>dds.data_writer.history.odbc_plugin.builtin.dsn</name><value>x</value>"
         "</element></value></property></participant_qos>\n",
         "", "dds.data_writer.history.odbc_plugin.builtin.dsn"},
        {"transport plug-in library",
         "",
         "      <domain_participant name=\"q\"><participant_qos><property><value><element>"
         "<name>DDS.Transport.UDPv4.Library</name><value>/tmp/evil.so</value>"
         "</element></value></property></participant_qos></domain_participant>\n",
         "DDS.Transport.UDPv4.Library"},
        {"user-generated type", "        <register_type name=\"U\" kind=\"userGenerated\"/>\n", "",
         "kind \"userGenerated\" is not supported"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tamsel_test::LogCollector log;
        const std::string file = write_configuration(std::string("bad_") + std::to_string(&c - cases) + ".xml", c.extra, c.more);
        try {
            start(file);
            FAIL() << "built";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
            EXPECT_STREQ(e.what(), "Could not create participant from XML definition");
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        EXPECT_EQ(lookup("cfg::app::p"), nullptr);
        EXPECT_EQ(lookup("cfg::app::q"), nullptr);
    }
}

TEST_F(DumrakDdsTest, TheLauncherRunsTheExampleConfigurationForNativePrograms)
{
    // The example configuration on this test's domain and topic.
    std::string text;
    {
        std::FILE *f = std::fopen(SHAPES_CONFIGURATION_PATH, "r");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    auto replace = [&](const std::string &from, const std::string &to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("domain_id=\"0\"", "domain_id=\"" + std::to_string(domain_) + "\"");
    replace("<topic name=\"Square\" register_type_ref=\"ShapeType\"/>",
            "<topic name=\"Square\" register_type_ref=\"ShapeType\"><registered_name>" + topic_ +
                "</registered_name></topic>");
    const std::string file = tmp_.write_file("shapes.xml", text).string();

    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", file, "-cfgName", "ShapesDemo",
                                         "-verbosity", "3"},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(testsupport::wait_until([&] {
        return service.output().find("Created DomainParticipant 'MyParticipant'") != std::string::npos;
    })) << service.output();
    testsupport::ChildProcess subscriber(peer("sub", domain_, topic_, 0));
    EXPECT_EQ(subscriber.line(), "matched");
    EXPECT_EQ(subscriber.finish(), 0);
    testsupport::ChildProcess publisher(peer("pub", domain_, topic_, 0));
    EXPECT_EQ(publisher.line(), "matched");
    EXPECT_EQ(publisher.finish(), 0);
    EXPECT_EQ(service.stop(), 0) << service.output();
}

} // namespace
