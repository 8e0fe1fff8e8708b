// Loading, validation and translation of collector documents, and the routing configuration
// that the translation generates (compared with golden files and loaded by the engine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector_test_support.hpp"
#include "qel/monitoring/collector/config/XmlService.hpp"
#include "qel/monitoring/collector/config/XmlSupport.hpp"
#include "vozuvi/serviceLib/routing_service.h"

using namespace qel::monitoring::collector;
using namespace qel::monitoring::collector::config;
using collectortest::failure_of;
using collectortest::read_file;

namespace {

const std::filesystem::path DATA_DIR = KALVIC_TEST_DATA_DIR;
// Holds the input documents, such as no_inline_qos.xml, next to their expected output, such as
// no_inline_qos.golden.xml.
const std::filesystem::path GENERATION_DIR = DATA_DIR / "generation";

// The engine's globals (which register the schemas the collector schema includes) and the
// collector's own, for the whole test program.
class XmlGlobals : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The engine goes first because the collector schema includes schemas that the engine
        // registers. ASSERT_TRUE returns from SetUp when it fails, so the collector's globals are
        // not initialized on top of a failed engine.
        ASSERT_TRUE(QEL_RoutingService_initialize_globalsI());
        XmlSupport::initialize_globals();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the collector's globals go while the engine's, on which they
        // depend, still exist.
        XmlSupport::finalize_globals();
        QEL_RoutingService_finalize_globalsI();
    }
};
// The variable is there for its initializer, which registers the environment during static
// initialization, before the tests run. GoogleTest takes ownership of the object and deletes it,
// so nothing here may do so.
const auto *const globals = ::testing::AddGlobalTestEnvironment(new XmlGlobals);

// Builds the settings most tests start from. Validation is on unless a test turns it off. Skipping
// the default files keeps configuration installed on the machine out of the results; a test that
// wants default files calls load_default_files itself, which still loads them with this flag set.
ServiceProperty property_for(const std::string &cfg_file, bool validate = true)
{
    ServiceProperty property;
    property.cfg_file = cfg_file;
    property.skip_default_files = true;
    property.enforce_xsd_validation = validate;
    return property;
}

// Takes the second half of the path, from the loaded tree to text. The returned string is built
// before the temporary that holds the converted characters is destroyed, so the caller keeps no
// pointer into it.
std::string generated_text(XmlSupport &support)
{
    const auto document = support.transform_to_vozuvi_xml();
    return XmlSupport::convert_xml_to_string(document.get()).get();
}

// The names of the elements with the tag, in document order.
std::vector<std::string> names_of(const QELXMLUTILSObject *root, const std::string &tag)
{
    std::vector<std::string> names;
    // The visitor takes a plain function pointer and a void pointer, so the lambda cannot capture.
    // This struct carries the tag and the result list to it by address; both outlive the visit.
    struct Walk {
        const std::string *tag;
        std::vector<std::string> *names;
    } walk{&tag, &names};
    QELXMLUTILSObject_visit(
        QELXMLUTILSObject_getRootElement(root),
        [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
            auto *w = static_cast<Walk *>(data);
            if (*w->tag == QELXMLUTILSObject_getTagName(e)) {
                const char *name = QELXMLUTILSObject_getName(e);
                // An element without a name is recorded as an empty string, since a std::string
                // must not be built from null. It still takes its place in the list, so a test
                // sees the extra element.
                w->names->push_back(name != nullptr ? name : "");
            }
            // Returned for matches as well, so that the walk goes on to later elements: the
            // two-service checks need names beyond the first match.
            return DDS_BOOLEAN_TRUE;
        },
        &walk);
    return names;
}

// Creates (and deletes) a routing service from the generated text, as the collector does.
bool engine_loads(const std::string &text, const std::string &service, bool validate = false)
{
    // Answers whether the engine accepts the text and finds the named service in it. The text goes
    // in as one configuration string, with default files skipped, so nothing installed on the
    // machine can supply the service. The property holds borrowed pointers to text, strings and
    // name, which all stay alive until after the service is deleted.
    QEL_RoutingServiceProperty property{};
    property.enforce_xsd_validation = validate ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    property.user_environment.owns_values = DDS_BOOLEAN_TRUE;
    const char *strings[] = {text.c_str()};
    property.cfg_strings = strings;
    property.cfg_strings_count = 1;
    // A local copy, because the property fields take a writable char pointer and the parameter is
    // const.
    std::string name = service;
    property.service_name = name.data();
    property.application_name = name.data();
    property.service_verbosity = -1;
    property.dds_verbosity = -1;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    const QEL_RoutingServiceDescription description = {&property, nullptr, nullptr, DDS_BOOLEAN_FALSE, 0};
    QEL_RoutingService *routing_service = QEL_RoutingService_new_from_description(&description);
    // Null is the engine's refusal and a normal answer here, so it becomes false instead of a test
    // failure; there is then nothing to delete.
    if (routing_service == nullptr) {
        return false;
    }
    QEL_RoutingService_delete(routing_service);
    return true;
}

}  // namespace

TEST(XmlSupport, NamesKindsAndLookUp)
{
    EXPECT_EQ(XmlSupport::entity_tag_name(EntityKind::COLLECTOR_SERVICE), "collector_service");
    EXPECT_EQ(XmlSupport::resource_kind_to_entity_map().at("collector_services"), EntityKind::COLLECTOR_SERVICE);
    // OTHER has no tag, and the look-up reports this by throwing instead of returning an empty
    // name.
    EXPECT_THROW((void)XmlSupport::entity_tag_name(EntityKind::OTHER), std::out_of_range);

    XmlSupport support(property_for(""));
    support.parse_file((GENERATION_DIR / "base_name.xml").string());
    EXPECT_NE(XmlSupport::look_up_service(support.xml_root(), "WithBase"), nullptr);
    EXPECT_EQ(XmlSupport::look_up_service(support.xml_root(), "Lib"), nullptr);
    // A miss is a null node, not an exception. Tests that go on to parse a service therefore check
    // the node first where a miss is possible.
    EXPECT_EQ(XmlSupport::look_up_service(support.xml_root(), "Missing"), nullptr);
}

TEST(XmlSupport, FileListGivesOneRoutingServicePerCollectorInDocumentOrder)
{
    testsupport::TempDir files("kalvic_test");
    const std::string a = collectortest::file_in(files, "a.xml", read_file(GENERATION_DIR / "websocket_only.xml"));
    const std::string b = collectortest::file_in(files, "b.xml", read_file(GENERATION_DIR / "no_inline_qos.xml"));
    // Two paths joined by a semicolon form one list. The expected names follow the list: a.xml
    // brings WebSocketOnly, then b.xml brings Plain.
    XmlSupport support(property_for(a + ";" + b));
    support.parse_and_process_config_files(property_for(a + ";" + b));
    const auto generated = support.transform_to_vozuvi_xml();
    EXPECT_EQ(names_of(generated.get(), "routing_service"), (std::vector<std::string>{"WebSocketOnly", "Plain"}));
}

TEST(XmlSupport, InvalidDocumentFailsWithItsFileUnlessValidationIsOff)
{
    testsupport::TempDir files("kalvic_test");
    // Well-formed XML, so the parser accepts it and it is validation that refuses it. The same
    // file can then be loaded with validation off.
    const std::string invalid = collectortest::file_in(files, 
        "invalid.xml", "<dds>\n<collector_service name=\"C\"><receivers><dds_receiver><domain_id>-1</domain_id>"
                       "</dds_receiver></receivers><exporters><websocket_exporter><telemetry_mask>OBSERVABLE"
                       "</telemetry_mask></websocket_exporter></exporters><control/></collector_service></dds>");
    {
        XmlSupport support(property_for(invalid));
        const std::string failure = failure_of([&] { support.parse_file(invalid); });
        EXPECT_NE(failure.find("process_loaded_xml_files:"), std::string::npos) << failure;
        EXPECT_NE(failure.find("invalid.xml"), std::string::npos) << failure;
        // The refused document leaves no tree behind: the root stays null, so a caller that
        // catches the failure cannot translate half-accepted content.
        EXPECT_EQ(support.xml_root(), nullptr);
    }
    XmlSupport lenient(property_for(invalid, false));
    lenient.parse_file(invalid);
    XmlService service;
    service.node = XmlSupport::look_up_service(lenient.xml_root(), "C");
    ASSERT_NE(service.node, nullptr);
    service.parse();
    // The value arrives unchanged, which shows that parse() does not check the range of domain_id
    // itself; the schema is what keeps -1 out.
    EXPECT_EQ(service.receivers.dds_receiver.domain_id, -1);

    // A file that is not XML at all.
    const std::string broken = collectortest::file_in(files, "broken.xml", "<dds>");
    XmlSupport support(property_for(broken));
    EXPECT_NE(failure_of([&] { support.parse_file(broken); }).find("parse_file:!parse file"), std::string::npos);
}

TEST(XmlSupport, UserVariablesExpandInTheDefaultFileAndInCfgFiles)
{
    testsupport::TempDir files("kalvic_test");
    // Stands for the directory of the loaded module. The default file is found from it: three
    // levels up from lib/x86/bin is the temporary root, whose xml directory holds the file.
    // Changing this depth would hide the file from the search.
    const std::filesystem::path module = files.path() / "lib" / "x86" / "bin";
    std::filesystem::create_directories(module);
    std::filesystem::create_directories(files.path() / "xml");
    collectortest::write_file(files.path() / "xml" / "QEL_COLLECTOR_SERVICE.xml",
                              "<dds><collector_service name=\"Default\"><receivers><dds_receiver><domain_id>$(domain)"
                              "</domain_id></dds_receiver></receivers><exporters><dds_exporter/></exporters>"
                              "</collector_service></dds>");
    // A second default file in the module's resource directory is not read when the shipped one is there.
    std::filesystem::create_directories(files.path() / "lib" / "resource" / "xml");
    collectortest::write_file(files.path() / "lib" / "resource" / "xml" / "QEL_COLLECTOR_SERVICE.xml",
                              "<dds><collector_service name=\"Other\"/></dds>");
    const std::string user = collectortest::file_in(files, "user.xml",
                                        "<dds><collector_service name=\"User\"><receivers><dds_receiver><domain_id>"
                                        "$(domain)</domain_id></dds_receiver></receivers><exporters><dds_exporter>"
                                        "<domain_id>$(domain)</domain_id></dds_exporter></exporters>"
                                        "</collector_service></dds>");
    ServiceProperty property = property_for(user);
    property.user_environment["domain"] = "7";
    XmlSupport support(property);
    // The caller's property may go away: the object keeps what it needs.
    property.user_environment.clear();
    // The last argument names a user file that does not exist, which must not stop the load. The
    // default file is read before the user's, and both end up in the same tree.
    support.load_default_files(module.string(), "QEL_COLLECTOR_SERVICE.xml", (files.path() / "absent.xml").string());
    support.parse_file(user);
    EXPECT_EQ(XmlSupport::look_up_service(support.xml_root(), "Other"), nullptr);
    for (const char *name : {"Default", "User"}) {
        XmlService service;
        service.node = XmlSupport::look_up_service(support.xml_root(), name);
        ASSERT_NE(service.node, nullptr) << name;
        service.parse();
        EXPECT_EQ(service.receivers.dds_receiver.domain_id, 7) << name;
    }
    // Without the variable the expansion fails.
    XmlSupport unset(property_for(user));
    EXPECT_NE(failure_of([&] { unset.parse_file(user); }).find("parse user environment"), std::string::npos);
}

TEST(XmlSupport, StringPiecesAreOneDocumentMergedAfterTheFiles)
{
    XmlSupport support(property_for(""));
    support.parse_file((GENERATION_DIR / "websocket_only.xml").string());
    // The cut falls between receivers and exporters, so neither piece is well-formed alone. They
    // have to be joined before parsing; parsing them one by one would fail on the first.
    const char *pieces[] = {"<dds><collector_service name=\"FromString\"><receivers><dds_receiver/></receivers>",
                            "<exporters><dds_exporter/></exporters></collector_service></dds>"};
    support.parse_string_array(pieces, 2);
    const auto generated = support.transform_to_vozuvi_xml();
    EXPECT_EQ(names_of(generated.get(), "routing_service"), (std::vector<std::string>{"WebSocketOnly", "FromString"}));

    // Well-formed but without receivers or exporters, so it gets past the parser and fails in
    // validation.
    const char *invalid[] = {"<dds><collector_service name=\"Bad\"/></dds>"};
    EXPECT_NE(failure_of([&] { support.parse_string_array(invalid, 1); }).find("process_loaded_xml_files:"),
              std::string::npos);
    const char *broken[] = {"<dds>"};
    EXPECT_EQ(failure_of([&] { support.parse_string_array(broken, 1); }), "parse_string_array:!parse file string://");
    // The tree from the earlier loads is still usable after both failures, and the refused service
    // has not been merged into it.
    EXPECT_EQ(XmlSupport::look_up_service(support.xml_root(), "Bad"), nullptr);
}

TEST(XmlSupport, NothingLoadedCannotBeTranslated)
{
    XmlSupport support(property_for(""));
    // An empty list with default files skipped is not an error at this point. The root stays null,
    // and the failure comes when a translation is asked for.
    support.parse_and_process_config_files(property_for(""));
    EXPECT_EQ(support.xml_root(), nullptr);
    EXPECT_NE(failure_of([&] { (void)support.transform_to_vozuvi_xml(); }).find("transform_to_vozuvi_xml:"),
              std::string::npos);
}

TEST(XmlSupport, MissingDefaultFilesAreLoggedNotFatal)
{
    testsupport::TempDir files("kalvic_test");
    collectortest::Verbosity verbosity(63);
    testsupport::LogCapture log;
    XmlSupport support(property_for(""));
    support.load_default_files(files.path().string(), "QEL_COLLECTOR_SERVICE.xml",
                               (files.path() / "USER_COLLECTOR_SERVICE.xml").string());
    EXPECT_EQ(support.xml_root(), nullptr);
    // The call names two files and the directory is empty. The count is exact, so an extra line
    // for a further searched place would break the test.
    EXPECT_EQ(log.count_containing("file not found"), 2u);
}

// Golden files of the generated configuration. With KALVIC_UPDATE_GOLDEN set, the golden files
// are written from the current output instead of being compared.
TEST(GeneratedConfiguration, MatchesGoldenFilesAndLoadsInTheEngine)
{
    struct Case {
        const char *file;
        // Every service listed is loaded by name from the generated text; a document with several
        // collectors lists them all.
        std::vector<std::string> services;
    };
    const Case cases[] = {
        {"websocket_only", {"WebSocketOnly"}},
        {"dds_without_logs_and_loki", {"DdsAndLoki"}},
        {"otlp_log_client_only", {"OtlpLogs"}},
        {"base_name", {"WithBase"}},
        {"no_inline_qos", {"Plain"}},
        {"two_services", {"A", "B"}},
    };
    // Just the presence of the variable counts, so an empty value switches updating on too.
    const bool update = std::getenv("KALVIC_UPDATE_GOLDEN") != nullptr;
    for (const Case &c : cases) {
        const std::filesystem::path input = GENERATION_DIR / (std::string(c.file) + ".xml");
        const std::filesystem::path golden = GENERATION_DIR / (std::string(c.file) + ".golden.xml");
        XmlSupport support(property_for(input.string()));
        support.parse_file(input.string());
        const std::string text = generated_text(support);
        // The comparison below still runs after an update, but against the text just written. In
        // such a run the engine loads are what tests the output, so the changed golden files need
        // reading before they are kept.
        if (update) {
            collectortest::write_file(golden, text);
        }
        EXPECT_EQ(text, read_file(golden)) << c.file;
        // Two loads for each service, without and with schema validation. For two_services that
        // makes four: A twice, then B twice.
        for (const std::string &service : c.services) {
            EXPECT_TRUE(engine_loads(text, service)) << c.file << " " << service;
            // The text is valid against the engine's own schema as well.
            EXPECT_TRUE(engine_loads(text, service, true)) << c.file << " " << service;
        }
    }
}

TEST(GeneratedConfiguration, EngineRefusesAServiceTheTextDoesNotHold)
{
    const std::filesystem::path input = GENERATION_DIR / "no_inline_qos.xml";
    XmlSupport support(property_for(input.string()));
    support.parse_file(input.string());
    // Counterpart of the golden test: the same kind of text loads there under its own service
    // name, so a true from engine_loads depends on the name as well as on valid text.
    EXPECT_FALSE(engine_loads(generated_text(support), "NoSuchService"));
}

TEST(GeneratedConfiguration, ServiceMonitoringBecomesTheEngineMonitoringElement)
{
    testsupport::TempDir files("kalvic_test");
    const std::string input = collectortest::file_in(files, 
        "monitored.xml", "<dds><plugin_library name=\"Plugins\"><processor_plugin name=\"P\"><dll>libp.so</dll>"
                         "<create_function>create</create_function></processor_plugin></plugin_library>"
                         "<collector_service name=\"M\"><service_monitoring><domain_id>11</domain_id>"
                         "</service_monitoring><receivers><dds_receiver/></receivers><exporters><dds_exporter/>"
                         "</exporters></collector_service></dds>");
    XmlSupport support(property_for(input));
    support.parse_file(input);
    // Kept in a variable because the service and monitoring pointers below point into this tree
    // and would dangle if it were released.
    const auto generated = support.transform_to_vozuvi_xml();
    // The routing service takes the name of its collector, which is how it is found here.
    QELXMLUTILSObject *service = QELXMLUTILSObject_lookUp(generated.get(), "M");
    ASSERT_NE(service, nullptr);
    // The element is replaced, not copied beside the new one: the collector's tag must be gone
    // while its domain_id of 11 reappears under monitoring.
    EXPECT_EQ(QELXMLUTILSObject_getFirstChildWithTag(service, "service_monitoring"), nullptr);
    QELXMLUTILSObject *monitoring = QELXMLUTILSObject_getFirstChildWithTag(service, "monitoring");
    ASSERT_NE(monitoring, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getText(QELXMLUTILSObject_getFirstChildWithTag(monitoring, "domain_id")), "11");
    // Processor plug-in libraries are not carried, neither as elements nor as their texts.
    const std::string text = XmlSupport::convert_xml_to_string(generated.get()).get();
    EXPECT_EQ(text.find("plugin_library"), std::string::npos);
    EXPECT_EQ(text.find("libp.so"), std::string::npos);
    // A DDS receiver and a DDS exporter without further settings give these three routes, and the
    // order is checked too.
    EXPECT_EQ(names_of(generated.get(), "route"),
              (std::vector<std::string>{"EventRoute", "PeriodicRoute", "LogRoute"}));
}

TEST(GeneratedConfiguration, CredentialsAppearInNoLogLineOrMessage)
{
    // Distinctive enough that finding it in a log line or message cannot be a coincidence.
    const std::string password = "Zq8-unique-passphrase-4711";
    testsupport::TempDir files("kalvic_test");
    // The file holds a variable, not the password, which reaches the tree through expansion. This
    // covers the successful path.
    const std::string accepted = collectortest::file_in(files, 
        "accepted.xml",
        "<dds><collector_service name=\"S\"><receivers><dds_receiver/></receivers><exporters><otlp_exporter>"
        "<telemetry_mask>METRICS</telemetry_mask><http_metric_client><hostname>localhost</hostname><port>4318</port>"
        "<basic_auth_username>user</basic_auth_username><basic_auth_password>$(OTLP_PASSWORD)</basic_auth_password>"
        "</http_metric_client></otlp_exporter></exporters></collector_service></dds>");
    // Differs from the accepted document in its host, which is no longer localhost, and in holding
    // the password as literal text.
    const std::string refused = collectortest::file_in(files, 
        "refused.xml",
        "<dds><collector_service name=\"S\"><receivers><dds_receiver/></receivers><exporters><otlp_exporter>"
        "<telemetry_mask>METRICS</telemetry_mask><http_metric_client><hostname>otel.example</hostname><port>4318</port>"
        "<basic_auth_username>user</basic_auth_username><basic_auth_password>" + password + "</basic_auth_password>"
        "</http_metric_client></otlp_exporter></exporters></collector_service></dds>");
    // Puts the password element under the Prometheus server, to check that a complaint about the
    // element does not quote its content.
    const std::string misplaced = collectortest::file_in(files, 
        "misplaced.xml",
        "<dds><collector_service name=\"S\"><receivers><dds_receiver/></receivers><exporters><prometheus_exporter>"
        "<telemetry_mask>METRICS</telemetry_mask><http_server><basic_auth_password>" + password +
            "</basic_auth_password></http_server></prometheus_exporter></exporters></collector_service></dds>");

    std::vector<std::string> messages;
    collectortest::Verbosity verbosity(0xFF);
    // Capture starts before the first load, so the lines of the accepted document are searched
    // along with those of the refused ones.
    testsupport::LogCapture log;
    {
        ServiceProperty property = property_for(accepted);
        property.user_environment["OTLP_PASSWORD"] = password;
        XmlSupport support(property);
        support.parse_file(accepted);
        XmlService service;
        service.node = XmlSupport::look_up_service(support.xml_root(), "S");
        service.parse();
        // Proves that the password was expanded and parsed. Its absence from the generated text is
        // then due to the translation leaving it out, not to a value that never arrived.
        EXPECT_EQ(service.exporters.otlp_exporter->http_metric_client->basic_auth_password, password);
        const std::string text = generated_text(support);
        EXPECT_EQ(text.find(password), std::string::npos);
        EXPECT_TRUE(engine_loads(text, "S"));
    }
    for (const std::string &file : {refused, misplaced}) {
        XmlSupport support(property_for(file));
        // Loading and parsing share one lambda, because the refusal may come from either step. An
        // empty message would mean that nothing was refused, which the check after it catches.
        messages.push_back(failure_of([&] {
            support.parse_file(file);
            XmlService service;
            service.node = XmlSupport::look_up_service(support.xml_root(), "S");
            service.parse();
        }));
        EXPECT_FALSE(messages.back().empty()) << file;
    }
    for (const std::string &message : messages) {
        EXPECT_EQ(message.find(password), std::string::npos) << message;
    }
    // Without this the loop below would pass on an empty log and prove nothing.
    EXPECT_FALSE(log.lines().empty());
    for (const std::string &line : log.lines()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
}

// Takes the example through the whole path with validation on: load, parse, translate and start in
// the engine. A change to the schema or the parser that breaks the example shows up here.
TEST(Example, CollectorExampleValidatesParsesAndTranslates)
{
    const std::string example = std::string(KALVIC_EXAMPLES_DIR) + "/collector.xml";
    XmlSupport support(property_for(example));
    support.parse_file(example);
    XmlService service;
    service.node = XmlSupport::look_up_service(support.xml_root(), "Collector");
    ASSERT_NE(service.node, nullptr);
    service.parse();
    EXPECT_EQ(service.receivers.dds_receiver.domain_id, 2);
    ASSERT_TRUE(service.exporters.prometheus_exporter);
    ASSERT_TRUE(service.exporters.websocket_exporter);
    EXPECT_EQ(service.control.http_server.listening_ports, "127.0.0.1:8080");
    EXPECT_EQ(service.control.http_server.public_listening_port, "8080");
    const std::string text = generated_text(support);
    EXPECT_TRUE(engine_loads(text, "Collector"));
}

TEST(Example, PushCollectorExampleValidatesAndParses)
{
    const std::string example = std::string(KALVIC_EXAMPLES_DIR) + "/collector_push.xml";
    // Must come before the file is parsed, since that is when variables are expanded. The values
    // replace existing ones and stay set for the rest of the test program.
    setenv("LOKI_USER", "loki-user", 1);
    setenv("LOKI_PASSWORD", "loki-password", 1);
    XmlSupport support(property_for(example));
    support.parse_file(example);
    XmlService service;
    service.node = XmlSupport::look_up_service(support.xml_root(), "PushCollector");
    ASSERT_NE(service.node, nullptr);
    service.parse();
    // The exporter is tested before its clients, so a missing one fails the assertion instead of
    // being dereferenced. ASSERT also ends the test before the Loki client is read below.
    ASSERT_TRUE(service.exporters.otlp_exporter && service.exporters.otlp_exporter->http_metric_client &&
                service.exporters.otlp_exporter->http_log_client);
    ASSERT_TRUE(service.exporters.loki_exporter);
    // The value set through setenv comes back, which shows that expansion uses the process
    // environment when the property supplies no variable.
    EXPECT_EQ(service.exporters.loki_exporter->http_log_client.basic_auth_password, "loki-password");
    EXPECT_TRUE(engine_loads(generated_text(support), "PushCollector"));
}
