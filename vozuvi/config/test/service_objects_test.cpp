// Configuration objects of the service, domain routes, connections, participants and plug-ins,
// and the parser's remote-edit operations (lookup, create, update snippets, QoS on top of the
// current QoS).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_objects_support.h"
#include "vesk/core/ntp_time.h"
#include "vesk/types/typecode.h"
#include "vozuvi/config/cfg_file_qos.h"
#include "vozuvi/config/cfg_file_routes.h"

namespace {

using cfgtest::LogCapture;
using cfgtest::ObjectsTest;

// Returns null when the property is absent, so a test can tell "not set" from an empty value. The
// pointer refers into qos and is good only as long as that QoS stays unchanged.
const char *property(const DDS_DomainParticipantQos &qos, const char *name)
{
    const DDS_Property_t *p = DDS_PropertyQosPolicyHelper_lookup_property(&qos.property, name);
    return p != nullptr ? p->value : nullptr;
}

// ---- Service ---------------------------------------------------------------------------------------

struct MonitoringCase {
    const char *what;
    const char *body;
    bool remoteMonitoring;
    int remoteMonitoringDomain;
    bool remoteAdministration;
    int remoteAdministrationDomain;
    bool enabled;
    int domain;
};

// The cases fix an order of precedence. The caller's monitoring switch comes first, even over
// enabled=false in the file (domain 9). Next comes a monitoring element in the file, which keeps
// its own domain 3 although the caller's administration is on 4. Without either, enabled
// administration switches monitoring on with its own domain, the caller's (4) before the file's
// (7).
TEST_F(ObjectsTest, MonitoringIsSwitchedOnByAdministrationUnlessTheFileDecides)
{
    // The cases keep plain pointers from c_str(), so both strings have to live until the loop has
    // finished.
    const std::string admin7 = "<administration><domain_id>7</domain_id></administration>\n";
    const std::string admin7Off = admin7 + "<monitoring><enabled>false</enabled></monitoring>\n";
    const std::vector<MonitoringCase> cases = {
        {"administration on domain 7", admin7.c_str(), false, 0, false, 0, true, 7},
        {"monitoring switched off in the file", admin7Off.c_str(), false, 0, false, 0, false, 0},
        {"caller's monitoring switch wins", admin7Off.c_str(), true, 9, false, 0, true, 9},
        {"caller's administration switch", "", false, 0, true, 4, true, 4},
        {"caller's administration before the file's", admin7.c_str(), false, 0, true, 4, true, 4},
        {"nothing enabled", "", false, 0, false, 0, false, 0},
        {"monitoring element decides", "<monitoring><domain_id>3</domain_id></monitoring>\n", false, 0, true, 4, true, 3},
    };
    for (const MonitoringCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The four switches are set in every round because service_ keeps its values from one case
        // to the next.
        service_.enable_monitoring = c.remoteMonitoring;
        service_.monitoring_domain_id = c.remoteMonitoringDomain;
        service_.enable_administration = c.remoteAdministration;
        service_.administration_domain_id = c.remoteAdministrationDomain;
        VOZUVICfgFileService *s = loadService(service(c.body));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->monitoring.enabled != 0, c.enabled);
        if (c.enabled) {
            EXPECT_EQ(s->monitoring.domainId, c.domain);
        }
    }
}

TEST_F(ObjectsTest, ServiceDefaultsAndInheritedEntityMonitoring)
{
    VOZUVICfgFileService *s = loadService(service(
        "<administration><reuse_monitoring_participant>true</reuse_monitoring_participant></administration>\n"
        "<monitoring><historical_statistics><one_hour>true</one_hour></historical_statistics></monitoring>\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->enabled);
    EXPECT_TRUE(s->administration.enabled);
    // With reuse_monitoring_participant and no explicit reference, administration and monitoring
    // name the same participant, which is how they come to share one.
    EXPECT_STREQ(s->administration.sharedParticipantName, "qel.routingservice.monitoring.participant");
    EXPECT_STREQ(s->monitoring.participantName, "qel.routingservice.monitoring.participant");
    EXPECT_EQ(s->monitoring.statusPublicationPeriod.sec, 5);
    EXPECT_EQ(s->monitoring.statisticsSamplingPeriod.sec, 1);
    EXPECT_EQ(s->entityMonitoring.statusPublicationPeriod.sec, 5) << "inherited from monitoring";
    EXPECT_EQ(s->entityMonitoring.statisticsSamplingPeriod.sec, 1);
    EXPECT_TRUE(s->monitoring.historicalStatisticsGiven);
    EXPECT_TRUE(s->monitoring.oneHourGiven);
    EXPECT_TRUE(s->monitoring.oneHour);
    // The Given flags record which windows the file mentions, apart from their values. Only
    // one_hour is in the file, so the other four must stay unmarked.
    EXPECT_FALSE(s->monitoring.fiveSecondGiven || s->monitoring.oneMinuteGiven || s->monitoring.fiveMinuteGiven ||
                 s->monitoring.upTimeGiven);
    EXPECT_TRUE(s->entityMonitoring.oneHourGiven) << "windows inherited";
    // The service's own entity settings take over the window values without the flag for the
    // element as a whole. For domain routes and sessions it is different, see
    // EntitiesInheritTheHistoricalStatisticsAsGiven.
    EXPECT_FALSE(s->entityMonitoring.historicalStatisticsGiven);

    // The administration's command queues.
    EXPECT_EQ(s->administration.sampleBufferMinSize, 32768);
    // The writer keeps its full history, while the reader holds at most 32 samples and the send
    // window is also limited to 32. A write that finds no room may block for up to 60 seconds.
    EXPECT_EQ(s->administration.writerQos.history.kind, DDS_KEEP_ALL_HISTORY_QOS);
    EXPECT_EQ(s->administration.readerQos.resource_limits.max_samples, 32);
    EXPECT_EQ(s->administration.writerQos.reliability.max_blocking_time.sec, 60);
    EXPECT_EQ(s->administration.writerQos.protocol.rtps_reliable_writer.max_heartbeat_retries, DDS_LENGTH_UNLIMITED);
    EXPECT_EQ(s->administration.writerQos.protocol.rtps_reliable_writer.max_send_window_size, 32);

    // The group name: generated, and given to both participants.
    ASSERT_NE(s->groupName, nullptr);
    // Only the prefix is compared, because the rest of a generated name depends on the host and
    // the process; DefaultGroupNameTest covers the complete forms.
    EXPECT_EQ(std::string(s->groupName).rfind("QEL_RoutingService_", 0), 0u) << s->groupName;
    EXPECT_STREQ(property(s->administration.participantQos, "qel.routing_service.group_name"), s->groupName);
    EXPECT_STREQ(property(s->monitoring.participantQos, "qel.routing_service.group_name"), s->groupName);
    // The group name travels as a participant property, which counts towards this limit, so the
    // limit is checked to be at least 4096.
    EXPECT_GE(s->monitoring.participantQos.resource_limits.participant_property_string_max_length, 4096);
}

TEST_F(ObjectsTest, AccessControlOfTheAdministrationIsReadAndChecked)
{
    VOZUVICfgFileService *s = loadService(service(
        "<administration><access_control><read_only>true</read_only><max_request_size>2048</max_request_size>"
        "<allowed_requesters><element>ops-*</element><element>0a0b0c0d*</element></allowed_requesters>"
        "<file_directory>/tmp</file_directory></access_control></administration>\n"));
    ASSERT_NE(s, nullptr);
    const QEL_Veltrox_AccessControl &control = s->administration.accessControl;
    EXPECT_TRUE(control.read_only);
    EXPECT_EQ(control.max_request_size, 2048);
    ASSERT_EQ(DDS_StringSeq_get_length(&control.allowed_requesters), 2);
    // Index 1 is the second element, so this also checks that the order of the file is kept. The
    // cast is needed because the accessor takes a non-const sequence; nothing is written through
    // it.
    EXPECT_STREQ(*DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(&control.allowed_requesters), 1),
                 "0a0b0c0d*");
    EXPECT_STREQ(control.file_directory, "/tmp");

    // Without the element: the defaults (no file paths, any requester).
    s = loadService(service("<administration/>\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->administration.accessControl.read_only);
    EXPECT_EQ(s->administration.accessControl.file_directory, nullptr);
    EXPECT_EQ(DDS_StringSeq_get_length(&s->administration.accessControl.allowed_requesters), 0);

    // One unacceptable value is enough to refuse the whole service: a request size of zero, a
    // directory that is relative or does not exist, or an empty requester pattern. None of them
    // falls back to a default.
    const char *refused[] = {
        "<max_request_size>0</max_request_size>",
        "<file_directory>relative/dir</file_directory>",
        "<file_directory>/nonexistent/admin/files</file_directory>",
        "<allowed_requesters><element></element></allowed_requesters>",
    };
    for (const char *body : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ(loadService(service(std::string("<administration><access_control>") + body +
                                      "</access_control></administration>\n")),
                  nullptr);
    }
}

// Entities take over the service's historical statistics with the flag that says they were
// given (monitoring updates check the windows only then); the service's own record does not.
TEST_F(ObjectsTest, EntitiesInheritTheHistoricalStatisticsAsGiven)
{
    ASSERT_NE(loadService(service("<monitoring><historical_statistics><one_hour>true</one_hour></historical_statistics>"
                                  "</monitoring>\n<domain_route name=\"dr\"><connection name=\"c\" plugin_name=\"adapter\"/>"
                                  "<session name=\"s\"/></domain_route>\n"),
                          false),
              nullptr);
    // Objects are looked up by their qualified name, the names from the service downwards joined
    // with "::".
    auto *serviceObject = object<VOZUVICfgFileService>("rs");
    auto *domainRoute = object<VOZUVICfgFileDomainRoute>("rs::dr");
    auto *session = object<VOZUVICfgFileSession>("rs::dr::s");
    ASSERT_TRUE(serviceObject != nullptr && domainRoute != nullptr && session != nullptr);
    // The window values are expected to be the same at all three levels; only the flag differs.
    // Neither the domain route nor the session has an entity_monitoring element here, so their
    // settings come entirely from above.
    const struct {
        const char *what;
        const VOZUVICfgFileEntityMonitoring *settings;
        bool given;
    } cases[] = {
        {"service", &serviceObject->entityMonitoring, false},
        {"domain route", &domainRoute->entityMonitoring, true},
        {"session", &session->entityMonitoring, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.settings->historicalStatisticsGiven != 0, c.given);
        EXPECT_TRUE(c.settings->oneHourGiven);
        EXPECT_TRUE(c.settings->oneHour);
        EXPECT_FALSE(c.settings->fiveSecondGiven);
    }
}

// The counterpart of the defaults test: each setting is given, and the value from the file has to
// replace the default or the inherited one.
TEST_F(ObjectsTest, GivenSettingsOfTheService)
{
    VOZUVICfgFileService *s = loadService(
        service("<administration shared_participant_ref=\"shared\">\n"
                "<domain_id>2</domain_id>\n"
                "<distributed_logger><enabled>true</enabled><filter_level>WARNING</filter_level></distributed_logger>\n"
                "<datawriter_qos><history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>3</depth></history></datawriter_qos>\n"
                "<save_path>saved.xml</save_path>\n"
                "<reuse_monitoring_participant>true</reuse_monitoring_participant>\n"
                "</administration>\n"
                "<monitoring><status_publication_period><sec>10</sec></status_publication_period></monitoring>\n"
                "<internal_clock>monotonic</internal_clock>\n"
                "<entity_monitoring><statistics_sampling_period><sec>3</sec></statistics_sampling_period></entity_monitoring>\n"
                "<jvm><class_path><element>a.jar</element><element>b.jar</element></class_path></jvm>\n",
                " group_name=\"Group\" enabled=\"false\""));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->groupName, "Group");
    EXPECT_FALSE(s->enabled);
    EXPECT_STREQ(s->administration.sharedParticipantName, "shared") << "the attribute wins over reuse";
    EXPECT_EQ(s->administration.domainId, 2);
    EXPECT_STREQ(s->administration.savePath, "saved.xml");
    ASSERT_NE(s->administration.distLogOptions, nullptr);
    EXPECT_TRUE(s->administration.distLogOptions->enabled);
    EXPECT_EQ(s->administration.distLogOptions->filterLevel, QEL_DL_LEVEL_WARNING);
    EXPECT_EQ(s->administration.writerQos.history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(s->administration.writerQos.history.depth, 3);
    EXPECT_STREQ(s->internalClock, "monotonic");
    // Inheritance works field by field. The entity_monitoring element gives only the sampling
    // period (3), so the publication period still comes from monitoring (10).
    EXPECT_EQ(s->entityMonitoring.statusPublicationPeriod.sec, 10);
    EXPECT_EQ(s->entityMonitoring.statisticsSamplingPeriod.sec, 3) << "given, not inherited";
    ASSERT_EQ(DDS_StringSeq_get_length(&s->jvmClassPath), 2);
    EXPECT_STREQ(*DDS_StringSeq_get_reference(&s->jvmClassPath, 1), "b.jar");
}

TEST_F(ObjectsTest, SampleBufferMinimumSize)
{
    struct Case {
        const char *text;
        int expected;
        bool warns;
    } cases[] = {{"100", 4096, true}, {"4095", 4096, true}, {"4096", 4096, false}, {"LENGTH_UNLIMITED", 2147483647, false}};
    // 4096 is the smallest value taken as it stands. 100 and 4095 are raised to it with a warning
    // instead of being refused, and LENGTH_UNLIMITED is stored as 2147483647, the largest 32-bit
    // signed integer.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The capture has to exist before loadService runs, because the warning is logged while
        // the file is being read.
        LogCapture log;
        VOZUVICfgFileService *s = loadService(service(std::string("<administration><memory_management><sample_buffer_min_size>") +
                                                      c.text + "</sample_buffer_min_size></memory_management></administration>\n"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->administration.sampleBufferMinSize, c.expected);
        EXPECT_EQ(log.contains("value is too small; minimum allowed value=4096"), c.warns) << log.all();
    }
}

TEST_F(ObjectsTest, RefusedServiceSettings)
{
    struct Case {
        const char *what;
        const char *body;
        const char *logged;
    } cases[] = {
        {"empty internal_clock", "<internal_clock></internal_clock>\n", "tag=internal_clock"},
        {"bad boolean", "<administration><save_on_update>perhaps</save_on_update></administration>\n", "tag=save_on_update"},
        {"bad duration", "<monitoring><status_publication_period><sec>x</sec></status_publication_period></monitoring>\n",
         "status_publication_period"},
        // The distributed logger's class refuses the value and reports it through the parser.
        {"queue size 0", "<administration><distributed_logger><queue_size>0</queue_size></distributed_logger></administration>\n",
         "for tag=distributed_logger: invalid value '0' for <queue_size>"},
        {"unknown filter level", "<administration><distributed_logger><filter_level>LOUD</filter_level></distributed_logger></administration>\n",
         "for tag=distributed_logger: invalid value 'LOUD' for <filter_level>"},
    };
    // Besides the reason, the log has to carry a line other than 0 and the class of the object
    // that could not be built. Code that refuses a setting must therefore pass on the element it
    // was reading, or this loop fails.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(loadService(service(c.body), false), nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        EXPECT_FALSE(log.contains("line=0 ")) << "the refusal names its line: " << log.all();
        EXPECT_TRUE(log.contains("VOZUVICfgFileService object")) << log.all();
    }
}

TEST(DefaultGroupNameTest, Forms)
{
    char out[256];
    ASSERT_TRUE(VOZUVICfgFileService_getDefaultServiceName(out, sizeof(out), "myhost", 5, 42));
    EXPECT_STREQ(out, "QEL_RoutingService_myhost_42");
    for (const char *local : {"localhost", "127.0.0.1", ""}) {
        ASSERT_TRUE(VOZUVICfgFileService_getDefaultServiceName(out, sizeof(out), local, 7, 42));
        EXPECT_STREQ(out, "QEL_RoutingService__7_42") << local;
    }
    // A long host name is cut so that the process ID still fits in 255 characters.
    std::string host(400, 'h');
    ASSERT_TRUE(VOZUVICfgFileService_getDefaultServiceName(out, sizeof(out), host.c_str(), 7, 42));
    // 255 characters plus the terminator fill the buffer of 256. The prefix takes 19 and "_42"
    // takes 3, so 233 of the 400 letters remain. Cutting the end of the finished string instead
    // would lose the process ID, the part that tells two processes on one host apart.
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(std::string(out).substr(252), "_42");
}

// ---- Domain routes and connections -------------------------------------------------------------------

TEST_F(ObjectsTest, DomainRouteNeedsAConnectionOnlyWithSessions)
{
    LogCapture log;
    EXPECT_EQ(loadService(service("<domain_route name=\"dr\"><session name=\"s\"/></domain_route>\n")), nullptr);
    EXPECT_TRUE(log.contains("A DomainRoute configuration requires at least one connection/participant")) << log.all();

    // Without sessions there is nothing that needs a connection, so both empty domain routes load,
    // the disabled one included.
    VOZUVICfgFileService *s = loadService(service("<domain_route name=\"dr\" enabled=\"false\"/>\n"
                                                  "<domain_route name=\"dr2\"/>\n"));
    ASSERT_NE(s, nullptr);
    // The walk follows the order of the file, includes disabled domain routes and ends with null.
    VOZUVICfgFileDomainRoute *first = VOZUVICfgFileService_getFirstDomainRoute(s);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "dr");
    EXPECT_STREQ(first->relativeName, "dr");
    EXPECT_FALSE(first->enabled);
    VOZUVICfgFileDomainRoute *second = VOZUVICfgFileService_getNextDomainRoute(first);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->name, "dr2");
    EXPECT_TRUE(second->enabled);
    EXPECT_EQ(VOZUVICfgFileService_getNextDomainRoute(second), nullptr);
    EXPECT_EQ(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(first), nullptr);
}

TEST_F(ObjectsTest, ParticipantAndConnectionObjects)
{
    // The base is added to each participant's own domain ID: p1 has 3 and gets 13, and p2 gives
    // none, counts as 0 and gets 10. domainId itself keeps the value from the file.
    service_.domain_id_base = 10;
    service_.application_name = const_cast<char *>("app");
    const std::string xml =
        "<dds>\n<adapter_library name=\"Lib\"><java_adapter_plugin name=\"J\"><class_name>a.b.C</class_name>"
        "</java_adapter_plugin></adapter_library>\n"
        "<routing_service name=\"rs\">\n"
        "<domain_route name=\"dr\">\n"
        "<participant name=\"p1\"><domain_id>3</domain_id>\n"
        "<domain_participant_qos><participant_name><name>[ENTITY]</name></participant_name></domain_participant_qos>\n"
        "<memory_management><sample_buffer_min_size>1000</sample_buffer_min_size>"
        "<sample_buffer_trim_to_size>true</sample_buffer_trim_to_size></memory_management>\n"
        "</participant>\n"
        "<participant name=\"p2\"><participant_qos><participant_name><name>Mine</name></participant_name></participant_qos>\n"
        "<memory_management><sample_buffer_min_size>LENGTH_UNLIMITED</sample_buffer_min_size>"
        "<sample_buffer_trim_to_size>true</sample_buffer_trim_to_size></memory_management>\n"
        "</participant>\n"
        "<connection name=\"c\" plugin_name=\"Lib::J\"><property><value><element><name>k</name><value>v</value></element>"
        "</value></property></connection>\n"
        "<participant name=\"p3\"/>\n"
        "</domain_route>\n</routing_service>\n</dds>";
    VOZUVICfgFileService *s = loadService(xml);
    ASSERT_NE(s, nullptr);
    VOZUVICfgFileDomainRoute *dr = VOZUVICfgFileService_getFirstDomainRoute(s);
    ASSERT_NE(dr, nullptr);

    // The walk returns the common part that participants and connections share, stored in the
    // member parent. The cast back works because parent stands at the start of both structures, so
    // it has to remain their first member.
    auto *p1 = reinterpret_cast<VOZUVICfgFileParticipant *>(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr));
    ASSERT_NE(p1, nullptr);
    EXPECT_STREQ(p1->parent.name, "p1");
    EXPECT_STREQ(p1->parent.pluginName, "qel.routingservice.adapters.dds");
    EXPECT_EQ(p1->domainId, 3);
    EXPECT_EQ(p1->effectiveDomainId, 13);
    EXPECT_FALSE(p1->qosNotGiven);
    EXPECT_TRUE(p1->processDiscoveryEvents);
    EXPECT_TRUE(p1->enableStreamPartitions);
    EXPECT_FALSE(p1->enableBuiltinStreamReaders);
    // The adapter finds the object itself under its one property.
    ASSERT_EQ(p1->parent.properties.count, 1);
    EXPECT_STREQ(p1->parent.properties.properties[0].name, "qeldds.domain_route.participant");
    // The value is the address of the participant object, stored in a field meant for text.
    // owns_values is false so that the property list does not try to free it as a string.
    EXPECT_EQ(p1->parent.properties.properties[0].value, reinterpret_cast<char *>(p1));
    EXPECT_FALSE(p1->parent.properties.owns_values);
    // "[ENTITY]" gets the generated name with the "#" separator.
    ASSERT_NE(p1->participantQos.participant_name.name, nullptr);
    std::string name = p1->participantQos.participant_name.name;
    EXPECT_NE(name.find("app"), std::string::npos) << name;
    EXPECT_NE(name.find("dr#p1"), std::string::npos) << name;
    // The value is passed on as given; the minimum of 4096 that the administration applies to its
    // own setting does not raise this 1000. The boolean goes into the property as "1" and not as
    // "true".
    EXPECT_STREQ(property(p1->participantQos, "dds.content_filter.sql.deserialized_sample.min_buffer_size"), "1000");
    EXPECT_STREQ(property(p1->participantQos, "dds.content_filter.sql.deserialized_sample.trim_to_size"), "1");
    EXPECT_GE(p1->participantQos.resource_limits.participant_property_string_max_length, 4096);

    auto *p2 = reinterpret_cast<VOZUVICfgFileParticipant *>(VOZUVICfgFileDomainRoute_getNextAbstractConnection(&p1->parent));
    ASSERT_NE(p2, nullptr);
    EXPECT_STREQ(p2->participantQos.participant_name.name, "Mine") << "a given name stays";
    EXPECT_EQ(p2->effectiveDomainId, 10);
    EXPECT_EQ(property(p2->participantQos, "dds.content_filter.sql.deserialized_sample.min_buffer_size"), nullptr)
        << "unlimited skips both memory-management properties";
    EXPECT_EQ(property(p2->participantQos, "dds.content_filter.sql.deserialized_sample.trim_to_size"), nullptr);

    // Participants and connections form one list in the order of the file, so c comes between p2
    // and p3.
    auto *c = reinterpret_cast<VOZUVICfgFileConnection *>(VOZUVICfgFileDomainRoute_getNextAbstractConnection(&p2->parent));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->parent.pluginName, "Lib::J");
    ASSERT_EQ(c->parent.properties.count, 1);
    EXPECT_STREQ(c->parent.properties.properties[0].value, "v");

    // p3 has neither a QoS nor a memory_management element. It still receives the buffer property,
    // with the default of 65536, so leaving the setting out is not the same as setting it to
    // unlimited.
    auto *p3 = reinterpret_cast<VOZUVICfgFileParticipant *>(VOZUVICfgFileDomainRoute_getNextAbstractConnection(&c->parent));
    ASSERT_NE(p3, nullptr);
    EXPECT_TRUE(p3->qosNotGiven);
    EXPECT_STREQ(property(p3->participantQos, "dds.content_filter.sql.deserialized_sample.min_buffer_size"), "65536");
    EXPECT_EQ(VOZUVICfgFileDomainRoute_getNextAbstractConnection(&p3->parent), nullptr);
}

TEST_F(ObjectsTest, ConnectionAndPluginChecks)
{
    const std::string plugins =
        "<plugin_library name=\"L\">"
        "<adapter_plugin name=\"A\"><dll>a</dll><create_function>A_create</create_function></adapter_plugin>"
        "<processor_plugin name=\"P\"><dll>p</dll><create_function>P_create</create_function></processor_plugin>"
        "<java_adapter_plugin name=\"J\"><class_name>com.example.Adapter</class_name></java_adapter_plugin>"
        "</plugin_library>\n";
    // Places the connection in a document that also holds the three plug-ins, so the cases can
    // refer to them as L::A, L::P and L::J.
    auto withConnection = [&](const std::string &connection) {
        return "<dds>\n" + plugins + "<routing_service name=\"rs\"><domain_route name=\"dr\">" + connection +
               "</domain_route></routing_service>\n</dds>";
    };
    struct Case {
        const char *connection;
        bool ok;
        const char *logged;
    } cases[] = {
        {"<connection name=\"c\"/>", false, "attribute=plugin_name is required"},
        {"<connection name=\"c\" plugin_name=\"L::P\"/>", false, "invalid plugin name"},
        {"<connection name=\"c\" plugin_name=\"L::J\"/>", true, nullptr},
        {"<connection name=\"c\" plugin_name=\"L::A\"/>", true, nullptr},
        {"<connection name=\"c\" plugin_name=\"Nowhere::X\"/>", true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.connection);
        LogCapture log;
        VOZUVICfgFileService *s = loadService(withConnection(c.connection), false);
        EXPECT_EQ(s != nullptr, c.ok) << log.all();
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
    }
    // Loads the document again without a connection, so that the plug-in objects belong to a
    // current parser and can be looked up below.
    ASSERT_NE(load(withConnection("")), nullptr);
    auto *java = object<VOZUVICfgFilePlugin>("L::J");
    ASSERT_NE(java, nullptr);
    // Dots in the class name become slashes, the form in which JNI looks classes up. A Java
    // plug-in has no native library, hence the null below.
    EXPECT_STREQ(java->className, "com/example/Adapter");
    EXPECT_EQ(java->library, nullptr);
    auto *adapter = object<VOZUVICfgFilePlugin>("L::A");
    ASSERT_NE(adapter, nullptr);
    EXPECT_STREQ(adapter->library, "a");
    EXPECT_STREQ(adapter->createFunction, "A_create");
    auto *library = object<VOZUVICfgFilePluginLibrary>("L");
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(library->name, "L");

    struct PluginCase {
        const char *plugin;
        const char *logged;
    } refused[] = {
        {"<adapter_plugin name=\"A\"><create_function>f</create_function></adapter_plugin>", "\"missing dll\""},
        {"<adapter_plugin name=\"A\"><dll>a</dll></adapter_plugin>", "\"missing create_function\""},
        {"<java_adapter_plugin name=\"J\"><dll>a</dll></java_adapter_plugin>", "\"missing class_name\""},
    };
    for (const PluginCase &c : refused) {
        SCOPED_TRACE(c.plugin);
        LogCapture log;
        // The false turns validation off. The schema would also refuse these plug-ins, so without
        // it the messages have to come from the plug-in object's own checks.
        EXPECT_EQ(load(std::string("<dds><adapter_library name=\"L\">") + c.plugin + "</adapter_library></dds>", false),
                  nullptr);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
    }
}

TEST_F(ObjectsTest, RegisteredTypesResolveFromTheTypes)
{
    // R has no registered_name and so is registered under its own name, while S is registered as
    // Sensor. Both refer to M::Reading. The third refers to a type that does not exist, and the
    // file loads all the same.
    VOZUVICfgFileService *s = loadService(
        "<dds>\n<types><module name=\"M\"><struct name=\"Reading\"><member name=\"id\" type=\"int32\"/></struct>"
        "</module></types>\n"
        "<routing_service name=\"rs\"><domain_route name=\"dr\"><participant name=\"p\">"
        "<register_type name=\"R\" type_ref=\"M::Reading\"/>"
        "<register_type name=\"S\" type_ref=\"M::Reading\"><registered_name>Sensor</registered_name></register_type>"
        "<register_type name=\"Missing\" type_ref=\"M::Nothing\"/>"
        "</participant></domain_route></routing_service>\n</dds>");
    ASSERT_NE(s, nullptr);
    const VOZUVICfgFileAbstractConnection *p =
        VOZUVICfgFileDomainRoute_getFirstAbstractConnection(VOZUVICfgFileService_getFirstDomainRoute(s));
    ASSERT_NE(p, nullptr);
    DDS_TypeCode *type = VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(p, "R");
    ASSERT_NE(type, nullptr);
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    EXPECT_EQ(DDS_TypeCode_kind(type, &ex), DDS_TK_STRUCT);
    EXPECT_STREQ(DDS_TypeCode_name(type, &ex), "M::Reading");
    // Compares pointers and not contents: both registrations have to lead to the same type code
    // object.
    EXPECT_EQ(VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(p, "Sensor"), type) << "by registered_name";
    EXPECT_EQ(VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(p, "Other"), nullptr);
    // The unresolved reference is reported at the time of the lookup, so a capture started after
    // the load still sees the message. "Other" above is simply not registered, whereas "Missing"
    // is registered but its type cannot be found.
    LogCapture log;
    EXPECT_EQ(VOZUVICfgFileAbstractConnection_lookUpTypeCodeByRegisteredName(p, "Missing"), nullptr);
    EXPECT_TRUE(log.contains("M::Nothing")) << log.all();
}

// ---- Remote edits ------------------------------------------------------------------------------------

const char *const kRemoteConfig =
    "<dds>\n<routing_service name=\"rs\">\n"
    "<administration><datawriter_qos>"
    "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>7</depth></history>"
    "<reliability><kind>BEST_EFFORT_RELIABILITY_QOS</kind></reliability>"
    "</datawriter_qos></administration>\n"
    "<domain_route name=\"dr\">\n"
    "<participant name=\"p\">"
    "<domain_participant_qos><participant_name><name>Named</name></participant_name>"
    "<wire_protocol><participant_id>4</participant_id></wire_protocol></domain_participant_qos></participant>\n"
    "<session name=\"s\">\n"
    "<topic_route name=\"tr\"><input participant=\"p\"><topic_name>T</topic_name></input>"
    "<output participant=\"p\"><topic_name>T</topic_name></output></topic_route>\n"
    "<auto_topic_route name=\"atr\"><input participant=\"p\"/><output participant=\"p\"/></auto_topic_route>\n"
    "</session>\n</domain_route>\n</routing_service>\n</dds>";

TEST_F(ObjectsTest, FindEntityAndKinds)
{
    ASSERT_NE(loadService(kRemoteConfig), nullptr);
    QELXMLUTILSObject *service = find("rs");
    VOZUVIXmlEntityKind kind = -1;
    // Names are relative to the object passed in, so an empty name stands for the service itself.
    EXPECT_EQ(VOZUVICfgFileParser_findEntity(service, &kind, ""), service);
    EXPECT_EQ(kind, VOZUVI_XML_ENTITY_KIND_SERVICE);
    // The kinds are written as plain numbers, so renumbering the constants breaks this table.
    // Input1 and Output1 are the names given to ports that have none in the file. The output of an
    // auto topic route (8) is of another kind than that of a topic route (7).
    struct Case {
        const char *name;
        VOZUVIXmlEntityKind kind;
    } cases[] = {{"dr", 1}, {"dr::p", 2}, {"dr::s", 3}, {"dr::s::atr", 4}, {"dr::s::tr", 5}, {"dr::s::tr::Input1", 6},
                 {"dr::s::tr::Output1", 7}, {"dr::s::atr::Output1", 8}};
    for (const Case &c : cases) {
        // Reset before each lookup, so that a call which finds the entity but does not set the
        // kind is noticed.
        kind = -1;
        EXPECT_NE(VOZUVICfgFileParser_findEntity(service, &kind, c.name), nullptr) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    EXPECT_EQ(VOZUVICfgFileParser_findEntity(service, &kind, "dr::none"), nullptr);
    EXPECT_EQ(VOZUVICfgFileParser_getEntityKindFromTag("processor"), VOZUVI_XML_ENTITY_KIND_OTHER);
}

TEST_F(ObjectsTest, ValidationRoots)
{
    // The tag of a port does not settle its root, because the same input tag occurs under four
    // kinds of route. The document therefore holds one parent of each kind, and the function has
    // to take the parent into account.
    cfgtest::Document doc(
        "<dds><topic_route><input/><dds_output/></topic_route><route><input/><output/></route>"
        "<auto_route><input/><dds_output/></auto_route><auto_topic_route><output/></auto_topic_route>"
        "<session/><transformation/></dds>");
    struct Case {
        const char *parent;
        const char *tag;
        const char *plain;
        const char *update;
    } cases[] = {
        {"topic_route", "input", "topic_route_input", "topic_route_input_update"},
        {"topic_route", "dds_output", "topic_route_output", "topic_route_output_update"},
        {"route", "input", "route_input", "route_input_update"},
        {"route", "output", "route_output", "route_output_update"},
        {"auto_route", "input", "auto_route_input", "auto_route_input_update"},
        {"auto_route", "dds_output", "auto_topic_route_output", "auto_topic_route_output_update"},
        {"auto_topic_route", "output", "auto_topic_route_output", "auto_topic_route_output_update"},
    };
    for (const Case &c : cases) {
        QELXMLUTILSObject *parent = QELXMLUTILSObject_getFirstChildWithTag(doc.root(), c.parent);
        QELXMLUTILSObject *port = QELXMLUTILSObject_getFirstChildWithTag(parent, c.tag);
        ASSERT_NE(port, nullptr) << c.parent << "/" << c.tag;
        // The same port has two roots. The plain one is for creating an entity, and the one ending
        // in _update is for changing an existing one.
        EXPECT_STREQ(VOZUVICfgFileParser_findValidationRootTagForEntity(port, DDS_BOOLEAN_FALSE), c.plain);
        EXPECT_STREQ(VOZUVICfgFileParser_findValidationRootTagForEntity(port, DDS_BOOLEAN_TRUE), c.update);
    }
    QELXMLUTILSObject *session = QELXMLUTILSObject_getFirstChildWithTag(doc.root(), "session");
    EXPECT_STREQ(VOZUVICfgFileParser_findValidationRootTagForEntity(session, DDS_BOOLEAN_TRUE), "session_update");
    EXPECT_EQ(VOZUVICfgFileParser_findValidationRootTagForEntity(
                  QELXMLUTILSObject_getFirstChildWithTag(doc.root(), "transformation"), DDS_BOOLEAN_FALSE),
              nullptr);
}

TEST_F(ObjectsTest, CreateValidatesAgainstThePortRootAndLeavesNoTraceOnFailure)
{
    ASSERT_NE(loadService(kRemoteConfig), nullptr);
    QELXMLUTILSObject *route = find("rs::dr::s::tr");
    // Taken before the first edit, so the count at the end can show that the failed attempts added
    // no child.
    const int before = QELXMLUTILSObject_getChildCount(route);

    // A topic route input needs no stream name; a route input would.
    QELXMLUTILSObject *input =
        VOZUVICfgFileParser_loadEntity(parser_, route, "<input name=\"in2\" participant=\"p\"><topic_name>U</topic_name></input>");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(route), before + 1);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(input), "input");

    LogCapture log;
    // Four different reasons to fail: a child the schema does not know, an unknown tag, a name
    // already used under this route and text that is not well-formed XML. Each has to return null
    // and leave the tree as it was; otherwise the count below is too high.
    EXPECT_EQ(VOZUVICfgFileParser_loadEntity(parser_, route, "<input name=\"in3\"><bogus/></input>"), nullptr);
    EXPECT_EQ(VOZUVICfgFileParser_loadEntity(parser_, route, "<unknown_thing/>"), nullptr);
    EXPECT_EQ(VOZUVICfgFileParser_loadEntity(parser_, route, "<input name=\"in2\" participant=\"p\"/>"), nullptr)
        << "duplicate name";
    EXPECT_EQ(VOZUVICfgFileParser_loadEntity(parser_, route, "<input"), nullptr);
    EXPECT_TRUE(log.contains("parse XML snippet string")) << log.all();
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(route), before + 1);

    // Without validation an unknown tag is accepted.
    VOZUVICfgFileParser_delete(parser_);
    parser_ = nullptr;
    ASSERT_NE(load(kRemoteConfig, false), nullptr);
    EXPECT_NE(VOZUVICfgFileParser_loadEntity(parser_, find("rs::dr::s::tr"), "<unknown_thing/>"), nullptr);
}

TEST_F(ObjectsTest, UpdateSnippets)
{
    ASSERT_NE(loadService(kRemoteConfig), nullptr);
    QELXMLUTILSObject *route = find("rs::dr::s::tr");
    LogCapture log;
    // The name matches the target but the tag does not, and the tag alone is enough to refuse the
    // snippet.
    EXPECT_EQ(VOZUVICfgFileParser_parseUpdate(parser_, route, "<session name=\"tr\"/>"), nullptr);
    EXPECT_TRUE(log.contains("target update element has different tag")) << log.all();
    // A whole document is accepted as a snippet only if it contains the target at its place in the
    // tree. This one stops at the service, so the message names the path that was not found.
    EXPECT_EQ(VOZUVICfgFileParser_parseUpdate(parser_, route, "<dds><routing_service name=\"rs\"/></dds>"), nullptr);
    EXPECT_TRUE(log.contains("rs::dr::s::tr")) << log.all();
    EXPECT_EQ(VOZUVICfgFileParser_parseUpdate(parser_, route, "<topic_route qel_xml_object_update=\"0x1\"/>"), nullptr)
        << "the reserved attribute never comes from outside";

    // A participant update given inside a whole document.
    QELXMLUTILSObject *participant = find("rs::dr::p");
    auto *target = static_cast<VOZUVICfgFileParticipant *>(QELXMLUTILSObject_getUserData(participant));
    // The snippet is held as a sibling of its target until removeElement is called. The count
    // taken here is used at the end to show that it is gone.
    const int children = QELXMLUTILSObject_getChildCount(QELXMLUTILSObject_getParent(participant));
    // The participant is reached through the names rs, dr and p, the same path as that of the
    // target. The elements around it only lead to it and are not applied.
    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        parser_, participant,
        "<dds><routing_service name=\"rs\"><domain_route name=\"dr\"><participant name=\"p\">"
        "<domain_id>5</domain_id>"
        "<domain_participant_qos><wire_protocol><participant_id>9</participant_id></wire_protocol></domain_participant_qos>"
        "</participant></domain_route></routing_service></dds>");
    ASSERT_NE(update, nullptr) << log.all();
    // The link from the snippet to its target is available through this call. The attribute behind
    // it is no longer on the element, as the next check shows.
    EXPECT_EQ(VOZUVICfgFileParser_getUpdateTarget(parser_, update), participant);
    EXPECT_EQ(QELXMLUTILSObject_getAttribute(update, "qel_xml_object_update"), nullptr);
    auto *updated = static_cast<VOZUVICfgFileParticipant *>(QELXMLUTILSObject_getUserData(update));
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->domainId, 5);
    EXPECT_EQ(updated->participantQos.wire_protocol.participant_id, 9);
    EXPECT_STREQ(updated->participantQos.participant_name.name, "Named") << "kept from the current QoS";
    // The participant built from the snippet has to refer to itself here. If it still pointed at
    // the target, an adapter would read the old settings through it.
    EXPECT_EQ(updated->parent.properties.properties[0].value, reinterpret_cast<char *>(updated));
    // The connection walk skips the snippet.
    VOZUVICfgFileDomainRoute *dr = object<VOZUVICfgFileDomainRoute>("rs::dr");
    EXPECT_EQ(VOZUVICfgFileDomainRoute_getNextAbstractConnection(VOZUVICfgFileDomainRoute_getFirstAbstractConnection(dr)),
              nullptr);

    DDS_Boolean changed = DDS_BOOLEAN_FALSE;
    // The second argument receives the change and the third supplies it. Parsing alone leaves the
    // target as it was; changed reports whether the call made a difference.
    ASSERT_TRUE(target->parent.update(&changed, target, updated));
    EXPECT_TRUE(changed);
    EXPECT_EQ(target->participantQos.wire_protocol.participant_id, 9);
    // The merged element keeps the schema's child order (the new domain_id goes first).
    QELXMLUTILSObject *first = QELXMLUTILSObject_getFirstChild(participant);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(first), "domain_id");
    EXPECT_STREQ(QELXMLUTILSObject_getText(first), "5");
    // The snippet has to be removed by the caller once it has been applied, or it stays in the
    // tree beside the target.
    VOZUVICfgFileParser_removeElement(parser_, update);
    EXPECT_EQ(QELXMLUTILSObject_getChildCount(QELXMLUTILSObject_getParent(participant)), children);
}

TEST_F(ObjectsTest, QosUpdateKeepsEveryOtherPolicy)
{
    ASSERT_NE(loadService(kRemoteConfig), nullptr);
    QELXMLUTILSObject *service = find("rs");
    auto *current = static_cast<VOZUVICfgFileService *>(QELXMLUTILSObject_getUserData(service));
    ASSERT_EQ(current->administration.writerQos.history.depth, 7);
    // The generated library holds the profiles made from QoS elements in the file. Its size before
    // the update is the reference for the check that no temporary profile is left over.
    DDS_XMLObject *library = DDS_XMLObject_get_child(VOZUVICfgFileParser_getQosDocument(parser_),
                                                     VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME);
    const DDS_Long profilesBefore = DDS_XMLObject_get_child_count(library);

    QELXMLUTILSObject *update = VOZUVICfgFileParser_parseUpdate(
        parser_, service,
        "<routing_service name=\"rs\"><administration><datawriter_qos>"
        "<ownership_strength><value>5</value></ownership_strength>"
        "</datawriter_qos></administration></routing_service>");
    ASSERT_NE(update, nullptr);
    auto *snippet = static_cast<VOZUVICfgFileService *>(QELXMLUTILSObject_getUserData(update));
    ASSERT_NE(snippet, nullptr);
    const DDS_DataWriterQos &qos = snippet->administration.writerQos;
    // The snippet mentions the ownership strength alone. The history depth of 7 and the
    // best-effort reliability can only come from the current QoS; built on the defaults, the
    // snippet would reset them.
    EXPECT_EQ(qos.ownership_strength.value, 5);
    EXPECT_EQ(qos.history.kind, DDS_KEEP_LAST_HISTORY_QOS);
    EXPECT_EQ(qos.history.depth, 7);
    EXPECT_EQ(qos.reliability.kind, DDS_BEST_EFFORT_RELIABILITY_QOS);
    EXPECT_TRUE(DDS_DataWriterQos_equals(&qos, &current->administration.writerQos) == DDS_BOOLEAN_FALSE);
    // The structure has to be initialized before the copy, which may allocate memory inside it,
    // and finalized at the end to release that memory.
    DDS_DataWriterQos expected = DDS_DataWriterQos_INITIALIZER;
    ASSERT_EQ(DDS_DataWriterQos_copy(&expected, &current->administration.writerQos), DDS_RETCODE_OK);
    // Changing this one field in a copy of the current QoS and comparing the whole structures
    // covers the policies that are not checked by name above.
    expected.ownership_strength.value = 5;
    EXPECT_TRUE(DDS_DataWriterQos_equals(&qos, &expected)) << "only the one policy differs";
    DDS_DataWriterQos_finalize(&expected);
    // Nothing of the temporary profiles stays.
    QELXMLUTILSObject *writer =
        QELXMLUTILSObject_getFirstChildWithTag(QELXMLUTILSObject_getFirstChildWithTag(update, "administration"), "datawriter_qos");
    // While the snippet is read, its QoS is based on a profile made from the current one. The
    // element must not keep a base_name, since the profile it would refer to is removed again.
    EXPECT_EQ(QELXMLUTILSObject_getAttribute(writer, "base_name"), nullptr);
    EXPECT_EQ(QELXMLUTILSObject_getUserData(writer), nullptr);
    EXPECT_EQ(DDS_XMLObject_get_child_count(library), profilesBefore);
    // The snippet of a service update is not a duplicate and replaces nothing.
    EXPECT_EQ(find("rs"), service);
    VOZUVICfgFileParser_removeElement(parser_, update);
}

}  // namespace
