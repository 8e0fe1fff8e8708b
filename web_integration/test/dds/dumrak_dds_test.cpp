// The service's participants, made from a configuration file, against native Cyclone programs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <string>

#include "dds_wrapper/Dumrak.hpp"
#include "service/Service.hpp"
#include "test_support.hpp"
#include "testsupport/testsupport.h"
#include "utils/Exception.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/xml/xml_types.h"

namespace {

using qel::tamsel::Exception;
using qel::tamsel::ServiceProperty;
using qel::tamsel::WebIntegrationServiceImpl;

// Builds the command line of a native peer program. With domain 7, topic T and hold 0, the role
// sub gives the program path followed by "sub 7 T 0 60". A caller may append the path of a release
// file as one more argument.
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
        // The entities refer to the topic as Shapes, while registered_name gives it the unique
        // name topic_ that the peers use. The text in more_participants follows p inside the same
        // application, so a case can have a sound p and a faulty participant after it.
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

    // Builds a service from the configuration cfg in the file, with standard output captured
    // during construction. The caller has to keep the returned pointer for as long as it needs the
    // participants, because destroying the service deletes them. Exceptions from the constructor
    // reach the caller.
    std::unique_ptr<WebIntegrationServiceImpl> start(const std::string &file, int verbosity = 3, bool caching = false)
    {
        ServiceProperty property;
        property.cfgfile(file).cfgname("cfg").param_verbosity(verbosity).enable_resource_caching(caching);
        testing::internal::CaptureStdout();
        try {
            // ServiceProperty cannot be copied, so the record is handed over by move.
            auto service = std::make_unique<WebIntegrationServiceImpl>(std::move(property));
            testing::internal::GetCapturedStdout();
            return service;
        } catch (...) {
            // The capture has to end on the failing path too. GoogleTest allows one capture of
            // standard output at a time, so a capture left open here would make the next start()
            // in this process abort.
            testing::internal::GetCapturedStdout();
            throw;
        }
    }

    // The example configuration on this test's domain and topic, as a file.
    std::string example_configuration()
    {
        std::string text;
        {
            std::FILE *f = std::fopen(SHAPES_CONFIGURATION_PATH, "r");
            EXPECT_NE(f, nullptr);
            // ASSERT macros need a void function, so a missing file is recorded by the EXPECT
            // above and the caller gets an empty path.
            if (f == nullptr) return std::string();
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        // Replaces the first occurrence only. Text that is not found fails the test, so a reworded
        // example file is noticed here instead of leaving the test on the example's own domain or
        // topic name.
        auto replace = [&](const std::string &from, const std::string &to) {
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        };
        replace("domain_id=\"0\"", "domain_id=\"" + std::to_string(domain_) + "\"");
        // The example's entities go on referring to Square, while the peers find the topic under
        // topic_.
        replace("<topic name=\"Square\" register_type_ref=\"ShapeType\"/>",
                "<topic name=\"Square\" register_type_ref=\"ShapeType\"><registered_name>" + topic_ +
                    "</registered_name></topic>");
        return tmp_.write_file("shapes.xml", text).string();
    }

    // GoogleTest builds a new fixture object for each test, so each test draws its own domain and
    // topic name and does not meet the endpoints of another.
    int domain_ = testsupport::next_domain_id();
    std::string topic_ = testsupport::unique_topic_name("Shapes");
};

// Finds a participant of this process by name and gives null when there is none. Those of the
// service are named configuration::application::participant, as in cfg::app::p.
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
    // get_qos filled the QoS with data of its own, which has to be released once the kind was
    // read.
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
    // The refused second service must leave the running one alone, so the name still has to lead
    // to the very same participant object.
    ASSERT_EQ(lookup("cfg::app::p"), participant);

    // Each native program leaves only once the service logged its side of the match: a program's
    // own match says nothing of when the service discovers it.
    const std::filesystem::path subscriber_release = tmp_.file("sub.release");
    // The release file does not exist yet. The peer stays until it appears, which lets the test
    // decide when the match ends.
    testsupport::ChildProcess subscriber(peer("sub", domain_, topic_, 0) + " " + subscriber_release.string());
    EXPECT_EQ(subscriber.line(), "matched");
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains("[Tamsel|Service] Local DW{W} with GUID 0x"); }))
            << log.text();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before finish() waits for the peer to exit.
    std::ofstream(subscriber_release) << "go";
    EXPECT_EQ(subscriber.finish(), 0);

    const std::filesystem::path publisher_release = tmp_.file("pub.release");
    testsupport::ChildProcess publisher(peer("pub", domain_, topic_, 0) + " " + publisher_release.string());
    EXPECT_EQ(publisher.line(), "matched");
    EXPECT_TRUE(testsupport::wait_until([&] { return log.contains(" matched with remote DW{NativeWriter}"); }))
            << log.text();
    std::ofstream(publisher_release) << "go";
    EXPECT_EQ(publisher.finish(), 0);

    // The tail of a match message: the count of further endpoints, then the topic, the type name
    // and the domain. With topic T on domain 7 it reads ", along with 0 more. {T=T, C=ShapeType,
    // D=7}".
    const std::string context = ", along with 0 more. {T=" + topic_ + ", C=ShapeType, D=" + std::to_string(domain_) + "}";
    EXPECT_TRUE(testsupport::wait_until([&] {
        // The log is copied once per attempt, so the three searches look at the same text. The end
        // of the match is logged some time after the publisher has exited, hence the wait.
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
    // Created by the test itself through the C interface, before the service starts, to play the
    // part of other code that shares the process and its factory.
    DDS_DomainParticipant *other = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain_, &qos, nullptr, 0);
    DDS_DomainParticipantQos_finalize(&qos);
    ASSERT_NE(other, nullptr);
    {
        auto service = start(write_configuration("a.xml"));
        ASSERT_NE(lookup("cfg::app::p"), nullptr);
    }
    EXPECT_EQ(lookup("cfg::app::p"), nullptr);
    // from_c gives the C++ object that belongs to the C handle, so this compares identity: the
    // same participant is still there, not another one of that name.
    ASSERT_EQ(lookup("other code"), DDSDomainParticipant::from_c(other));
    // Participants made after the service ended are not marked as the service's.
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), other),
              DDS_RETCODE_OK);
}

TEST_F(DumrakDdsTest, FailedStartUpLeavesNoParticipant)
{
    // The member extra goes into p and more comes after p, as in write_configuration. The
    // exception has the same code and message in each case, so the logged text is what tells the
    // causes apart. In the cases that use more, p itself is sound and q is faulty, which shows
    // that a participant is not left behind when a later one fails.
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
        // A new collector for each case keeps a message of an earlier case from satisfying the
        // check.
        tamsel_test::LogCollector log;
        // The loop variable refers into the array, so the pointer difference is the index of the
        // case and the files are named bad_0.xml to bad_3.xml.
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
    const std::string file = example_configuration();
    // Runs the launcher as a process of its own. Port 0 lets the system choose a free port, so the
    // test does not depend on a fixed one being available.
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", file, "-cfgName", "ShapesDemo",
                                         "-verbosity", "3", "-listeningPorts", "127.0.0.1:0"},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    // The peers are started only after the launcher has logged that its participant exists.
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


// The launcher at the most verbose level, as a user runs it against the example: each match is
// logged with both endpoints' GUIDs as it happens (the configuration's writer and reader with
// each other at start, a native program's reader while it is there) and so is its end, with the
// GUID of the endpoint that left; stopping logs the end of the local match and no error.
TEST_F(DumrakDdsTest, TheLauncherLogsEachMatchAndItsEndWithBothGuidsAndNoErrorAtStop)
{
    const std::string file = example_configuration();
    testsupport::ServiceProcess service({WEB_INTEGRATION_SERVICE_PATH, "-cfgFile", file, "-cfgName", "ShapesDemo",
                                         "-verbosity", "5", "-listeningPorts", "127.0.0.1:0"},
                                        tmp_.file("service.out").string());
    ASSERT_TRUE(service.started());
    // The GUID logged after `before` on the first line holding it; empty when there is none.
    auto guid_after = [](const std::string &text, const std::string &before) {
        const std::size_t at = text.find(before);
        // A GUID is printed as four groups of 0x and eight hex digits with three separators
        // between them, so it takes 4 * 10 + 3 = 43 characters, the length of the all-zero GUID
        // searched for at the end of this test.
        return at == std::string::npos ? std::string() : text.substr(at + before.size(), 43);
    };
    const std::string writer_matched = "Local DW{MySquareWriter} with GUID ";
    const std::string reader_matched = "Local DR{MySquareReader} with GUID ";
    // The writer and the reader each log their own side of the match, so both messages have to be
    // there before the GUIDs are cut out of the output.
    ASSERT_TRUE(testsupport::wait_until([&] {
        const std::string out = service.output();
        return out.find(" matched with remote DR{MySquareReader} with GUID ") != std::string::npos &&
               out.find(" matched with remote DW{MySquareWriter} with GUID ") != std::string::npos;
    })) << service.output();
    {
        const std::string out = service.output();
        const std::string writer = guid_after(out, writer_matched);
        const std::string reader = guid_after(out, reader_matched);
        EXPECT_NE(writer, reader);
        // The two checks cross the GUIDs: the one the writer's message gives as local must be the
        // remote one in the reader's message, and the other way round. A message that printed the
        // wrong endpoint's GUID would fail one of them.
        EXPECT_NE(out.find(writer_matched + writer + " matched with remote DR{MySquareReader} with GUID " + reader +
                           ", along with 0 more."),
                  std::string::npos)
                << out;
        EXPECT_NE(out.find(reader_matched + reader + " matched with remote DW{MySquareWriter} with GUID " + writer +
                           ", along with 0 more."),
                  std::string::npos)
                << out;
    }

    testsupport::ChildProcess subscriber(peer("sub", domain_, topic_, 0));
    EXPECT_EQ(subscriber.line(), "matched");
    EXPECT_EQ(subscriber.finish(), 0);
    const std::string native = " matched with remote DR{NativeReader} with GUID ";
    std::string native_guid;
    // Each attempt takes the GUID of the native reader and looks for the end of its match in the
    // same copy of the output. The text asks for 0 more although the writer is still matched with
    // MySquareReader, so that number does not count the matches that remain.
    EXPECT_TRUE(testsupport::wait_until([&] {
        const std::string out = service.output();
        native_guid = guid_after(out, native);
        return !native_guid.empty() &&
               out.find(" ceased match with remote DR with GUID " + native_guid + ", along with 0 more.") !=
                       std::string::npos;
    })) << service.output();

    EXPECT_EQ(service.stop(), 0) << service.output();
    // Read again after the process has ended, so that it includes what was logged while stopping.
    const std::string out = service.output();
    // The reader reports the writer as the endpoint that left, under the GUID the writer had when
    // they first matched.
    EXPECT_NE(out.find(" ceased match with remote DW with GUID " + guid_after(out, writer_matched) +
                       ", along with 0 more."),
              std::string::npos)
            << out;
    // An all-zero GUID would mean an endpoint logged without its identity, and a minus sign after
    // "along with" a negative count.
    for (const char *absent : {"ERROR", "0x00000000,0x00000000,0x00000000:0x00000000", "along with -"}) {
        EXPECT_EQ(out.find(absent), std::string::npos) << absent << " in\n" << out;
    }
}


using qel::tamsel::EntityName;
using qel::tamsel::StringBuffer;
using qel::tamsel::wrapper::Dumrak;

// Lists the applications of cfg as XML. This reads the configuration and not the participants, so
// together with lookup() it shows whether a step left either of the two behind.
std::string application_list()
{
    StringBuffer list;
    Dumrak::save_xml_elements_group(list, 2, "application_list", "application", "cfg");
    return list.c_str();
}

TEST_F(DumrakDdsTest, ApplicationsAreCreatedAndDeletedAtRunTime)
{
    // Not used by name afterwards, but it has to live to the end of the test: the Dumrak calls
    // below work on the configuration that it loaded.
    auto service = start(write_configuration("a.xml"));
    const std::string domain = std::to_string(domain_);
    // Builds one participant on this test's domain. The bodies bring no types of their own, so
    // type_ref has to find the ShapeType of a.xml. The optional inside text follows the type
    // registration.
    auto participant = [&](const char *name, const std::string &inside = "") {
        return std::string("<domain_participant name=\"") + name + "\" domain_id=\"" + domain + "\">" +
               "<register_type name=\"ShapeType\" type_ref=\"ShapeType\"/>" + inside + "</domain_participant>";
    };
    const std::string bad_reader = "<data_reader name=\"X\" topic_ref=\"Nowhere\"/>";
    const std::string dsn = "<participant_qos><property><value><element>"
                            "<name>dds.data_writer.history.odbc_plugin.builtin.dsn</name><value>x</value>"
                            "</element></value></property></participant_qos>";
    // The member message is the text of the exception and logged is the detail that names the
    // cause. The case with two participants gets as far as creating them, so it fails with the
    // participant message, and its sound participant ok must be gone afterwards. The other four
    // are refused with the application message.
    struct Case {
        const char *what;
        std::string body;
        const char *message;
        const char *logged;
        const char *absent; // participant that must not exist afterwards
    } refused[] = {
        {"no application tag", "<domain_participant name=\"z\"/>", "Could not create application from XML definition",
         "could not find &lt;application&gt; tag.", nullptr},
        {"second participant fails",
         "<?xml version=\"1.0\"?>\n<application name=\"two\">" + participant("ok") + participant("bad", bad_reader) +
             "</application>",
         "Could not create participant from XML definition", "topic \"Nowhere\" not found", "cfg::two::ok"},
        {"writer-history database property", "<application name=\"dsn\">" + participant("d", dsn) + "</application>",
         "Could not create application from XML definition", "dds.data_writer.history.odbc_plugin.builtin.dsn",
         "cfg::dsn::d"},
        {"not the configuration's DTD", "<application name=\"dtd\"><unknown_element/></application>",
         "Could not create application from XML definition", "unknown_element", nullptr},
        {"no participant (the DTD asks for one)", "<application name=\"empty\"/>",
         "Could not create application from XML definition", "application", nullptr},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        tamsel_test::LogCollector log;
        try {
            Dumrak::create_application(StringBuffer(c.body), EntityName("cfg"));
            FAIL() << "created";
        } catch (const Exception &e) {
            EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        if (c.absent != nullptr) {
            EXPECT_EQ(lookup(c.absent), nullptr);
        }
        // Checked after each case, so an application that failed halfway is noticed at the case
        // that left it.
        EXPECT_EQ(application_list(), "<application_list><application name=\"app\"/></application_list>");
    }

    tamsel_test::LogCollector log;
    // The name two was refused above. Using it again with sound participants also shows that the
    // failed attempt does not block the name.
    Dumrak::create_application(StringBuffer("<application name=\"two\">" + participant("x") + participant("y") +
                                            "</application>"),
                               EntityName("cfg"));
    EXPECT_TRUE(log.contains("[Tamsel|DDSWrapper] : Created Application 'two'.")) << log.text();
    EXPECT_EQ(application_list(),
              "<application_list><application name=\"app\"/><application name=\"two\"/></application_list>");
    ASSERT_NE(lookup("cfg::two::x"), nullptr);
    ASSERT_NE(lookup("cfg::two::y"), nullptr);

    // Deletes the application together with its participants: x and y must both be gone, with no
    // separate call for either.
    Dumrak::delete_application(EntityName("cfg::two"));
    EXPECT_EQ(lookup("cfg::two::x"), nullptr);
    EXPECT_EQ(lookup("cfg::two::y"), nullptr);
    EXPECT_NE(lookup("cfg::app::p"), nullptr) << "another application's participant stays";
    EXPECT_TRUE(log.contains("[Tamsel|DDSWrapper] : Deleted Application 'two'.")) << log.text();
    for (const char *name : {"cfg::two", "cfg::app::p"}) {
        SCOPED_TRACE(name); // deleted already; not an application
        try {
            Dumrak::delete_application(EntityName(name));
            FAIL() << "deleted";
        } catch (const Exception &e) {
            EXPECT_STREQ(e.what(), "Could not delete application");
        }
    }
    // The loop has just passed this name to delete_application, so the refused call must not have
    // touched the participant.
    EXPECT_NE(lookup("cfg::app::p"), nullptr);
    EXPECT_EQ(application_list(), "<application_list><application name=\"app\"/></application_list>");
}

TEST_F(DumrakDdsTest, TypesAreDeletedFromTheConfiguration)
{
    auto service = start(write_configuration("a.xml"));
    // The root of the factory's XML tree. The same pointer serves for the lookups before and after
    // the deletion, so the type has to disappear from this tree.
    DDS_XMLObject *root = DDS_DomainParticipantFactory_get_xml_rootI(DDS_DomainParticipantFactory_get_instance());
    // Without this check, the null result after the deletion would prove nothing.
    ASSERT_NE(DDS_XMLParser_lookup_type_code(root, "ShapeType"), nullptr);
    Dumrak::delete_type(EntityName("ShapeType"));
    EXPECT_EQ(DDS_XMLParser_lookup_type_code(root, "ShapeType"), nullptr);
    EXPECT_NE(lookup("cfg::app::p"), nullptr) << "entities of the type keep running";
    try {
        // The type is gone by now, so the same call has to fail as invalid input instead of
        // passing silently.
        Dumrak::delete_type(EntityName("ShapeType"));
        FAIL() << "deleted twice";
    } catch (const Exception &e) {
        EXPECT_EQ(e.code(), qel::tamsel::INVALID_INPUT);
        EXPECT_STREQ(e.what(), "Could not delete type");
    }
}

TEST_F(DumrakDdsTest, CachedReaderStatesWaitUntilTheServiceUnblocksThem)
{
    {
        // This service ends with its scope, which has to happen before the next start(): a second
        // service of the configuration cfg is refused while the first one runs.
        auto service = start(write_configuration("a.xml"));
        EXPECT_EQ(Dumrak::get_datareader_state_per_worker(), nullptr) << "caching is off";
    }
    auto service = start(write_configuration("b.xml"), 3, true);
    // The main thread polls this flag while the reader thread sets it, so it is atomic. The two
    // variables after it are plain because the main thread reads them only after join().
    std::atomic<bool> waiting{false};
    DDS_ReturnCode_t waited = DDS_RETCODE_ERROR;
    std::size_t active = 0;
    std::thread reader([&] {
        qel::tamsel::wrapper::DataReaderStatePerWorker *state = Dumrak::get_datareader_state_per_worker();
        // Two calls from the same thread must give the same object, since the state is kept for
        // each thread and reused.
        if (state == nullptr || state != Dumrak::get_datareader_state_per_worker()) {
            return;
        }
        DDSConditionSeq conditions;
        // Set before the wait begins, so unblock_waitsets may run first. The wait has to return in
        // that case as well.
        waiting = true;
        // The 60 seconds are only an upper limit. A wait that ran out would return a timeout code,
        // so the check for OK below shows that the wait was ended by the call to unblock_waitsets.
        waited = state->waitset.wait(conditions, DDS_Duration_t{60, 0});
        active = conditions.size();
    });
    ASSERT_TRUE(testsupport::wait_until([&] { return waiting.load(); }));
    Dumrak::unblock_waitsets();
    reader.join();
    EXPECT_EQ(waited, DDS_RETCODE_OK);
    // The thread attached no condition itself, so the one that became active was already part of
    // the cached state's waitset.
    EXPECT_EQ(active, 1u);
}

} // namespace
