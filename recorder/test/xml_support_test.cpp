// The recording tools' configuration: loading, validation against the role's schema, the maps
// and look-ups over tool elements, and the translation into routing documents that the engine
// inside the library accepts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RoutingEngineCheck.hpp"
#include "log_capture.hpp"
#include "xml_test_support.hpp"
#include "qel/recording/config/XmlSupport.hpp"
#include "qel/recording/config/XmlTags.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/log.h"

namespace {

using qel::recording::ApplicationRoleKind;
using qel::recording::ServiceProperty;
using qel::recording::config::EntityKind;
using qel::recording::config::XmlSupport;
using qel::recording::config::XmlTransformationParams;
namespace fs = std::filesystem;
using xmltest::all;
using xmltest::ensure_globals;
using xmltest::failure_of;
using xmltest::read_file;

// Sets the role and leaves the other settings at the struct's own defaults. It returns a copy that
// a caller may still change, such as validation, variables or the file list. Those changes are
// made before an XmlSupport is built from it, because the constructor already looks at the
// settings and can refuse them.
ServiceProperty property_for(ApplicationRoleKind role)
{
    ServiceProperty property;
    property.application_role = role;
    return property;
}

// Gives the text of a node as a string that owns its characters. The serializer hands out a shared
// buffer that is released when this function returns, so the text is copied out first. A null
// buffer becomes an empty string, since building a std::string from a null pointer is undefined.
std::string text_of(const QELXMLUTILSObject *node)
{
    const std::shared_ptr<char> text = XmlSupport::convert_xml_to_string(node);
    return text ? std::string(text.get()) : std::string();
}

// The text of the child `tag` of `element`, "<none>" when there is no such child.
std::string child_text(const QELXMLUTILSObject *element, const char *tag)
{
    const QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(element, tag);
    return child != nullptr ? QELXMLUTILSObject_getText(child) : "<none>";
}

// The element with that name attribute among `elements`, or null.
QELXMLUTILSObject *named(const std::vector<QELXMLUTILSObject *> &elements, const std::string &name)
{
    // Elements are tried in the order given and the first match wins. Elements without a name
    // attribute give a null name and are passed over before the comparison, which would otherwise
    // read through the null pointer.
    for (QELXMLUTILSObject *e : elements) {
        const char *n = QELXMLUTILSObject_getName(e);
        if (n != nullptr && name == n) {
            return e;
        }
    }
    return nullptr;
}

// One tool document of a role, loaded from a string and translated.
class Translation {
public:
    // Brings a document as far as the merged tree; the translation waits for routing(). A document
    // that does not parse, or that the role's schema refuses while validate is true, throws from
    // here, so a test that expects a failure of the translation must use text that loads.
    Translation(ApplicationRoleKind role, const std::string &xml, bool validate = true)
        : property_(property_for(role))
    {
        // The process-wide set-up has to come before the first XmlSupport. Tests that use this
        // class outside the XmlLoading fixture have no SetUp that does it for them.
        ensure_globals();
        property_.enforce_xsd_validation = validate;
        // Built here and not in the initializer list, because the validation flag must be in
        // property_ before the constructor sees it.
        support_ = std::make_unique<XmlSupport>(property_);
        const char *strings[] = {xml.c_str()};
        support_->parse_string_array(strings, 1);
    }
    XmlSupport &support() { return *support_; }
    // Translates on the first call and then hands out the same tree, so pointers taken from
    // several calls in one test belong to one document. The pointer is owned by this object and
    // must not be used after it. A failed translation throws from here.
    QELXMLUTILSObject *routing()
    {
        if (!routing_) {
            routing_ = support_->transform_to_vozuvi_xml();
        }
        return routing_.get();
    }

private:
    // Members are destroyed in reverse order: the routing tree first, then the XmlSupport that
    // made it, and last the settings the XmlSupport was built from. Keep this order when adding
    // members.
    ServiceProperty property_;
    std::unique_ptr<XmlSupport> support_;
    std::shared_ptr<QELXMLUTILSObject> routing_;
};

// A namespace-scope object with a constructor, so it is ready only after static initialization. It
// is used inside test bodies alone, which run later; another static initializer in a different
// source could not rely on it.
const fs::path EXAMPLES = fs::path(CORVANE_SOURCE_DIR) / "examples" / "recording";

// ---- Vocabulary -------------------------------------------------------------------------------

TEST(XmlVocabulary, StoragePluginTagsDifferAndParticipantReferencesAgree)
{
    using namespace qel::recording::config;
    // The names and values of these two constants cross: the constant with STORAGE in its name
    // holds "plugin", and the shorter one holds "storage_plugin". A recorder document writes
    // <plugin> inside <storage>, so giving them the values their names suggest would change which
    // documents are understood.
    EXPECT_EQ(STORAGE_PLUGIN_TAG, "plugin");
    EXPECT_EQ(PLUGIN_TAG, "storage_plugin");
    EXPECT_EQ(PARTICIPANT_REF_ATTR, LEGACY_PARTICIPANT_ATTR);
    // The same constant name exists in two namespaces. The unqualified one comes from the using
    // directive above, the qualified one from the outer namespace, and both must spell the same
    // tag.
    EXPECT_EQ(qel::recording::DOMAIN_PARTICIPANT_TAG, DOMAIN_PARTICIPANT_TAG);
    char snippet[256];
    // The template is a printf format with two %s places, the name first and the value second.
    // With "n" and "v" it gives 53 characters and the terminating null, well inside the buffer.
    // The comparison is exact, so the four line breaks count as part of the template.
    std::snprintf(snippet, sizeof(snippet), PROPERTY_ELEMENT_TEMPLATE.c_str(), "n", "v");
    EXPECT_STREQ(snippet, "<element>\n<name>n</name>\n<value>v</value>\n</element>\n");
}

// Raises the routing log-service verbosity (the recording log sites) for the scope.
class RoutingVerbosity {
public:
    // Messages below the service's current verbosity are not written, so a test that counts them
    // creates this object first and its LogCapture second. The two then end in the opposite order:
    // the capture first, the verbosity after it.
    explicit RoutingVerbosity(int mask)
    {
        VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
        // Read before the new mask is set, or the destructor would put back the raised value and
        // later tests in the process would log more than they expect.
        before_ = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
        VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, mask);
    }
    // Being a destructor, it also runs when an ASSERT leaves the test early or an exception passes
    // through, so the setting of the process-wide logger does not outlast the scope.
    ~RoutingVerbosity()
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    before_);
    }

private:
    int before_ = 0;
};

std::string service_document(const std::string &name, const std::string &body = "")
{
    return "<dds><recording_service name=\"" + name + "\">" + body + "</recording_service></dds>";
}

// ---- Loading -----------------------------------------------------------------------------------

class XmlLoading : public testsupport::TempDirTest {
protected:
    // These tests build XmlSupport objects directly and not through Translation, so the
    // process-wide set-up has to happen here. The conversion fixture further down inherits it.
    void SetUp() override { ensure_globals(); }

    // A program directory four levels down, so that both installation places are inside the
    // temporary directory: <tmp>/a/b/c/bin.
    std::string program_directory() const
    {
        // The directories must really exist. The installation places are reached through ".."
        // steps from here, and the system resolves such a path through each directory on the way;
        // with "c" or "bin" missing, <bin>/../../../xml would not open even though <tmp>/a/xml is
        // there.
        const fs::path bin = tmp_.path() / "a" / "b" / "c" / "bin";
        fs::create_directories(bin);
        return bin.string();
    }
    // Writes a file below the temporary directory, makes the directories it needs and returns the
    // full path. An existing file is replaced, which lets the table-driven tests reuse one name
    // per case. The argument must be relative: joining an absolute path would drop the temporary
    // directory.
    fs::path write(const fs::path &relative, const std::string &text) const
    {
        const fs::path path = tmp_.path() / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before a caller parses it.
        std::ofstream(path) << text;
        return path;
    }
    // Reads back what has been loaded: the names of the recording_service elements in the merged
    // tree, which shows which files contributed and in what order. The elements must have a name
    // attribute, since a null name cannot become a string.
    static std::vector<std::string> service_names(const XmlSupport &support)
    {
        std::vector<std::string> names;
        for (QELXMLUTILSObject *e : all(support.xml_root(), "recording_service")) {
            names.emplace_back(QELXMLUTILSObject_getName(e));
        }
        return names;
    }
};

// Both installation places hold a file at first, each with a service of a different name, so the
// list of names tells which was read. The user file is loaded in addition to the installation file
// and comes after it.
TEST_F(XmlLoading, OnlyTheFirstInstallationPlaceIsLoaded)
{
    const std::string directory = program_directory();
    // <bin>/../../../xml is <tmp>/a/xml; <bin>/../../resource/xml is <tmp>/a/b/resource/xml.
    write("a/xml/QEL_RECORDING_SERVICE.xml", service_document("Shipped"));
    write("a/b/resource/xml/QEL_RECORDING_SERVICE.xml", service_document("Module"));
    const fs::path user = write("user/USER_RECORDING_SERVICE.xml", service_document("User"));
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    EXPECT_TRUE(support.load_default_files(directory, "QEL_RECORDING_SERVICE.xml", user.string()));
    EXPECT_EQ(service_names(support), (std::vector<std::string>{"Shipped", "User"}));

    // Without the first one, the second place is used.
    fs::remove(tmp_.path() / "a/xml/QEL_RECORDING_SERVICE.xml");
    // A new object is needed because the first one still holds the services it loaded; loading
    // into it again would mix both rounds in one tree.
    XmlSupport second(property);
    EXPECT_TRUE(second.load_default_files(directory, "QEL_RECORDING_SERVICE.xml", user.string()));
    EXPECT_EQ(service_names(second), (std::vector<std::string>{"Module", "User"}));
}

// Missing default files are no failure: the call still returns true and leaves no tree at all, so
// a caller must be ready for a null root after a successful load.
TEST_F(XmlLoading, MissingFilesAreOnlyLogged)
{
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    // The messages about missing files are below the normal verbosity. Without this they would not
    // reach the capture and both counts would be 0.
    RoutingVerbosity verbosity(15);
    LogCapture log;
    EXPECT_TRUE(support.load_default_files(program_directory(), "QEL_RECORDING_SERVICE.xml",
                                           tmp_.file("USER_RECORDING_SERVICE.xml").string()));
    EXPECT_EQ(support.xml_root(), nullptr);
    // Three places are tried, two for the installation file and one for the user file, yet two
    // messages are expected. The installation file is reported once, after its last place, which
    // is why the message names the path under resource/xml.
    EXPECT_EQ(log.count_containing("file not found"), 2u);
    EXPECT_EQ(log.count_containing("resource/xml/QEL_RECORDING_SERVICE.xml"), 1u);
}

// The recording_service element of the user file is not closed, so the parser refuses the text
// before any validation. The installation file was merged earlier and stays, which means that a
// failed load does not empty the object.
TEST_F(XmlLoading, AUserFileThatDoesNotParseStopsLoadingAndKeepsTheInstallationFile)
{
    const std::string directory = program_directory();
    write("a/xml/QEL_RECORDING_SERVICE.xml", service_document("Shipped"));
    const fs::path user = write("USER_RECORDING_SERVICE.xml", "<dds><recording_service name=\"User\"></dds>");
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    LogCapture log;
    // failure_of runs the call and gives the message of its exception, or an empty string when
    // nothing was thrown. That makes the result usable for both outcomes; other tests compare it
    // with "".
    const std::string failure =
        failure_of([&] { support.load_default_files(directory, "QEL_RECORDING_SERVICE.xml", user.string()); });
    EXPECT_NE(failure.find("parse file " + user.string()), std::string::npos) << failure;
    EXPECT_EQ(service_names(support), (std::vector<std::string>{"Shipped"}));
}

// Variables come from two sources: the settings, known from the start, and a
// configuration_variables element, known once its file has been parsed. The second file uses one
// of each, in an attribute and in a text.
TEST_F(XmlLoading, LaterFilesSeeCommandLineVariablesAndEarlierConfigurationVariables)
{
    const fs::path first = write("first.xml",
                                 "<dds><configuration_variables><value><element><name>FROM_FILE</name>"
                                 "<value>file-value</value></element></value></configuration_variables></dds>");
    const fs::path second = write("second.xml", service_document("S", "<domain_participant name=\"$(FROM_FILE)\">"
                                                                      "<domain_id>$(FROM_COMMAND_LINE)</domain_id>"
                                                                      "</domain_participant>"));
    ServiceProperty property = property_for(qel::recording::RECORDER);
    property.user_variables["FROM_COMMAND_LINE"] = "7";
    property.skip_default_files = true;
    property.cfg_file = first.string() + ";" + second.string();
    XmlSupport support(property);
    // The order matters. The first file defines FROM_FILE and the second uses it; an undefined
    // variable is an error when a file is parsed, so the reverse order would fail. Both calls go
    // to one object, because the variables are kept there.
    support.parse_file(first.string());
    support.parse_file(second.string());
    const auto participants = all(support.xml_root(), "domain_participant");
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_STREQ(QELXMLUTILSObject_getName(participants[0]), "file-value");
    EXPECT_EQ(child_text(participants[0], "domain_id"), "7");
}

// The child no_such_child would be refused with validation on, as a case further down shows. Here
// the document must load, and its name must still be expanded from $(NAME) to "expanded":
// expanding variables does not depend on the validation step.
TEST_F(XmlLoading, WithoutValidationAnInvalidDocumentLoadsWithItsVariablesExpanded)
{
    ServiceProperty property = property_for(qel::recording::RECORDER);
    property.enforce_xsd_validation = false;
    property.user_variables["NAME"] = "expanded";
    XmlSupport support(property);
    const std::string text = "<dds><recording_service name=\"$(NAME)\"><no_such_child/></recording_service></dds>";
    const char *strings[] = {text.c_str()};
    support.parse_string_array(strings, 1);
    EXPECT_EQ(service_names(support), (std::vector<std::string>{"expanded"}));
}

TEST_F(XmlLoading, TheXmlConverterLoadsNoDefaultFiles)
{
    // Even with a user file of every tool in the working directory.
    const fs::path previous = fs::current_path();
    // The user file is looked up by a relative name, so the working directory of the whole process
    // is changed and put back at the end. The checks in between are EXPECTs, which do not leave
    // the function; an ASSERT here would skip the restoring line.
    fs::current_path(tmp_.path());
    for (const char *name : {"USER_RECORDING_SERVICE.xml", "USER_REPLAY_SERVICE.xml", "USER_CONVERTER.xml"}) {
        write(name, service_document("User"));
    }
    const ServiceProperty property = property_for(qel::recording::XML_CONVERTER);
    XmlSupport support(property);
    // The call without arguments takes its places from the role. False means the role has no
    // default files, which differs from the case of missing files, where the result is true.
    EXPECT_FALSE(support.load_default_files());
    EXPECT_EQ(support.xml_root(), nullptr);
    // The recorder does load its user file from the working directory.
    const ServiceProperty recorder = property_for(qel::recording::RECORDER);
    XmlSupport loaded(recorder);
    EXPECT_TRUE(loaded.load_default_files());
    // The three files written above hold a service of the same name. One "User" and not three
    // shows that the recorder took its own file and left those of the other tools alone.
    EXPECT_EQ(service_names(loaded), (std::vector<std::string>{"User"}));
    fs::current_path(previous);
}

// Bad documents: a clear error naming the source, and nothing of them loaded.
TEST_F(XmlLoading, BadDocumentsFailWithTheirSourceAndLoadNothing)
{
    // One bad document with the two places where its failure must show: the exception names the
    // step and the source, and the log gives the detail. The list of log texts may be empty, in
    // which case the exception alone is checked.
    struct Case {
        const char *name;
        std::string text;
        std::string failure;             // in the exception's message
        std::vector<std::string> logged; // in the log
    };
    const fs::path bad_file = tmp_.file("bad.xml");
    const std::vector<Case> cases = {
        {"not well formed", "<dds><recording_service></dds>", "parse file " + bad_file.string(), {}},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE dds [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><dds>&x;</dds>",
         "parse file " + bad_file.string(),
         {}},
        {"invalid",
         "<dds>\n<recording_service name=\"R\">\n<no_such_child/>\n</recording_service>\n</dds>",
         "validate file " + bad_file.string(),
         {bad_file.string() + ":3: element <no_such_child>:"}},
        {"undefined variable",
         "<dds>\n<recording_service name=\"$(NO_SUCH_VARIABLE_38)\"/>\n</dds>",
         "parse user environment",
         {"NO_SUCH_VARIABLE_38"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write("bad.xml", c.text);
        const ServiceProperty property = property_for(qel::recording::RECORDER);
        // Each case gets an object of its own. The null root at the end of the round then proves
        // that this document left nothing behind, independent of the cases before it.
        XmlSupport support(property);
        LogCapture log;
        const std::string failure = failure_of([&] { support.parse_file(bad_file.string()); });
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        for (const std::string &line : c.logged) {
            EXPECT_GE(log.count_containing(line), 1u) << line;
        }
        EXPECT_EQ(support.xml_root(), nullptr);
    }
    // A string that does not parse is named "string://".
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    const char *strings[] = {"<dds>"};
    const std::string failure = failure_of([&] { support.parse_string_array(strings, 1); });
    EXPECT_NE(failure.find("string://"), std::string::npos) << failure;
}

}  // namespace

namespace {

// ---- Schemas -------------------------------------------------------------------------------------

ApplicationRoleKind role_of_document(const std::string &text)
{
    // Picks the role by searching the raw text, since a role is needed before an XmlSupport can be
    // built and the text parsed. The order decides: a text with both services counts as a
    // recorder's. A text with neither is taken as a converter's, so an unrelated document would be
    // validated against the converter schema.
    if (text.find("<recording_service") != std::string::npos) {
        return qel::recording::RECORDER;
    }
    if (text.find("<replay_service") != std::string::npos) {
        return qel::recording::REPLAY;
    }
    return qel::recording::CONVERTER;
}

const char *const CONVERTER_BODY =
    "<input_storage><sqlite><database_dir>in</database_dir></sqlite></input_storage>\n"
    "<output_storage><sqlite><storage_format>JSON_SQLITE</storage_format></sqlite></output_storage>\n";

// One table covers accepted and refused documents of three roles. The refused ones check more than
// the refusal: the log must name the file, the line and the element, as a user needs to find the
// mistake.
TEST_F(XmlLoading, EachRoleValidatesAgainstItsSchema)
{
    struct Case {
        const char *name;
        ApplicationRoleKind role;
        std::string text;
        long bad_line;    // 0: valid
        const char *tag;  // the element named by the violation
    };
    const std::vector<Case> cases = {
        {"two recording services", qel::recording::RECORDER,
         "<dds>\n<recording_service name=\"A\"/>\n<recording_service name=\"B\"><storage><sqlite>"
         "<storage_format>JSON_SQLITE</storage_format><file>f</file><file_suffix>db</file_suffix></sqlite>"
         "<enable_buffering_mode>true</enable_buffering_mode></storage></recording_service>\n</dds>",
         0, ""},
        {"storage format xyz", qel::recording::RECORDER,
         "<dds>\n<recording_service name=\"A\">\n<storage>\n<sqlite>\n<storage_format>xyz</storage_format>\n"
         "</sqlite>\n</storage>\n</recording_service>\n</dds>",
         5, "storage_format"},
        {"participant before storage", qel::recording::RECORDER,
         "<dds>\n<recording_service name=\"A\">\n<domain_participant name=\"P\"/>\n<storage/>\n"
         "</recording_service>\n</dds>",
         4, "storage"},
        {"unknown child", qel::recording::RECORDER,
         "<dds>\n<recording_service name=\"A\">\n<session name=\"S\">\n<topic name=\"T\">"
         "<registered_type_name>X</registered_type_name></topic>\n<stray/>\n</session>\n</recording_service>\n</dds>",
         5, "stray"},
        {"session without topics", qel::recording::RECORDER,
         "<dds>\n<recording_service name=\"A\">\n<session name=\"S\"/>\n</recording_service>\n</dds>", 3, "session"},
        {"replay playback", qel::recording::REPLAY,
         "<dds>\n<replay_service name=\"A\">\n<storage><sqlite><database_dir>d</database_dir></sqlite></storage>\n"
         "<data_selection><time_range><begin_time><sec>DURATION_AUTO_SEC</sec></begin_time><end_tag>t</end_tag>"
         "</time_range></data_selection>\n"
         "<playback><rate>2</rate><debug_mode><initial_breakpoints><element label=\"x\">3</element>"
         "</initial_breakpoints></debug_mode><sample_order>SOURCE_TIMESTAMP</sample_order></playback>\n"
         "</replay_service>\n</dds>",
         0, ""},
        {"replay playback out of order", qel::recording::REPLAY,
         "<dds>\n<replay_service name=\"A\">\n<playback>\n<rate>2</rate>\n<fidelity/>\n</playback>\n"
         "</replay_service>\n</dds>",
         5, "fidelity"},
        {"converter", qel::recording::CONVERTER,
         std::string("<dds>\n<converter name=\"C\">\n") + CONVERTER_BODY +
             "<domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant>\n</converter>\n</dds>",
         0, ""},
        {"converter without participant", qel::recording::CONVERTER,
         std::string("<dds>\n<converter name=\"C\">\n") + CONVERTER_BODY + "</converter>\n</dds>", 2, "converter"},
        {"converter with administration", qel::recording::CONVERTER,
         std::string("<dds>\n<converter name=\"C\">\n<administration/>\n") + CONVERTER_BODY +
             "<domain_participant name=\"P\"><domain_id>0</domain_id></domain_participant>\n</converter>\n</dds>",
         3, "administration"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write("doc.xml", c.text);
        const ServiceProperty property = property_for(c.role);
        XmlSupport support(property);
        LogCapture log;
        const std::string failure = failure_of([&] { support.parse_file(file.string()); });
        if (c.bad_line == 0) {
            EXPECT_EQ(failure, "");
            EXPECT_NE(support.xml_root(), nullptr);
        } else {
            EXPECT_NE(failure.find("validate file " + file.string()), std::string::npos) << failure;
            const std::string violation =
                file.string() + ":" + std::to_string(c.bad_line) + ": element <" + c.tag + ">:";
            EXPECT_GE(log.count_containing(violation), 1u) << violation;
        }
    }
}

// The directory iterator does not go into subdirectories, so the examples under admin/ and
// monitoring/ are not covered here. A new .xml file placed directly in the directory is picked up
// without a change to this test.
TEST_F(XmlLoading, EveryRecordingExampleValidates)
{
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator(EXAMPLES)) {
        if (entry.path().extension() != ".xml") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        ++count;
        const ServiceProperty property = property_for(role_of_document(read_file(entry.path())));
        XmlSupport support(property);
        EXPECT_EQ(failure_of([&] { support.parse_file(entry.path().string()); }), "");
    }
    // Guards against a test that passes because it looked at nothing, for instance when the
    // directory holds no .xml file any more.
    EXPECT_GE(count, 3u);
}

// The plain record, replay and convert examples are neither administered nor monitored (the
// administration turns monitoring on as well); the examples under admin/ and monitoring/ are.
TEST_F(XmlLoading, OnlyTheAdminAndMonitoringExamplesTurnThoseOn)
{
    // The numbers count elements in the translated document, not what the engine later switches
    // on. That is why the administration example has 1 and 0: its translation carries no
    // monitoring element, although administration brings monitoring with it.
    const struct {
        fs::path file;
        std::size_t administration;
        std::size_t monitoring;
    } cases[] = {
        {EXAMPLES / "record.xml", 0, 0},
        {EXAMPLES / "replay.xml", 0, 0},
        {EXAMPLES / "convert.xml", 0, 0},
        {EXAMPLES / "admin" / "record_admin.xml", 1, 0},
        {EXAMPLES / "monitoring" / "record_with_monitoring.xml", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file.string());
        const std::string text = read_file(c.file);
        Translation t(role_of_document(text), text);
        ASSERT_NE(t.routing(), nullptr);
        EXPECT_EQ(all(t.routing(), "administration").size(), c.administration);
        EXPECT_EQ(all(t.routing(), "monitoring").size(), c.monitoring);
    }
}

// The settings must pass the role's schema and then arrive in the translated document, for the
// recorder and for the replay alike. Validation is on here, so a schema without access_control
// would already fail in the constructor of Translation.
TEST_F(XmlLoading, AdministrationAccessControlIsValidAndCarriedToTheEngine)
{
    const std::string administration =
        "<administration><domain_id>3</domain_id><access_control><read_only>true</read_only>"
        "<max_request_size>4096</max_request_size></access_control></administration>";
    struct Case {
        ApplicationRoleKind role;
        std::string text;
    } cases[] = {
        {qel::recording::RECORDER, service_document("R", administration)},
        {qel::recording::REPLAY, "<dds><replay_service name=\"R\">" + administration + "</replay_service></dds>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Translation t(c.role, c.text);
        const auto read_only = all(t.routing(), "read_only");
        ASSERT_EQ(read_only.size(), 1u);
        EXPECT_EQ(QELXMLUTILSObject_getText(read_only[0]), std::string("true"));
        // Walks up from the value instead of down from the root. This shows that the element kept
        // its place two levels below administration, and that the second setting is still its
        // sibling.
        const QELXMLUTILSObject *access = QELXMLUTILSObject_getParent(read_only[0]);
        EXPECT_STREQ(QELXMLUTILSObject_getTagName(QELXMLUTILSObject_getParent(access)), "administration");
        EXPECT_EQ(child_text(access, "max_request_size"), "4096");
    }
}

}  // namespace

namespace {

// ---- Maps and look-ups ---------------------------------------------------------------------------

TEST(XmlLookUps, ServicesAreFoundByNameWhateverTheRunsRole)
{
    // A replay service in a recorder run (validation off: the recorder schema has no replay_service).
    Translation t(qel::recording::RECORDER,
                  "<dds><recording_service name=\"R\"><session name=\"S\"/></recording_service>"
                  "<replay_service name=\"P\"/></dds>",
                  false);
    const QELXMLUTILSObject *root = t.support().xml_root();
    // Names are compared as a whole: "R::S" is not taken apart into a service and its session, so
    // it finds nothing. An unknown name gives null as well, without an exception.
    EXPECT_EQ(XmlSupport::look_up_service(root, "R::S"), nullptr);
    EXPECT_EQ(XmlSupport::look_up_service(root, "Nothing"), nullptr);
    const QELXMLUTILSObject *recorder = XmlSupport::look_up_service(root, "R");
    ASSERT_NE(recorder, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(recorder), "recording_service");
    const QELXMLUTILSObject *replay = XmlSupport::look_up_service(root, "P");
    ASSERT_NE(replay, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getTagName(replay), "replay_service");
    EXPECT_EQ(XmlSupport::application_role(replay), qel::recording::REPLAY);
    // The role is derived from the element itself and not from the run. The first child of the
    // recorder is its session, which is no service, and so it has no role.
    EXPECT_EQ(XmlSupport::application_role(QELXMLUTILSObject_getFirstChild(recorder)), qel::recording::NO_ROLE);
}

// The same kind can exist for one role and not for another. Two ways of saying so are fixed here:
// asking for the kind of an element gives INVALID, while asking for the tag of a kind that the
// role lacks throws std::out_of_range.
TEST(XmlLookUps, EntityKindsAndTagsFollowTheRole)
{
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseString("<domain_participant name=\"P\"/>", nullptr);
    ASSERT_NE(document, nullptr);
    // Points into the parsed document and is gone once the document is freed below, so the checks
    // on it come before that call. They are EXPECTs, so a failed one does not skip the freeing.
    const QELXMLUTILSObject *participant = QELXMLUTILSObject_getRootElement(document);
    EXPECT_EQ(XmlSupport::entity_kind(participant, qel::recording::RECORDER), EntityKind::DOMAIN_PARTICIPANT);
    // A converter document does contain domain_participant elements, yet they are no entity of
    // that role. The result therefore depends on the role and not just on the tag.
    EXPECT_EQ(XmlSupport::entity_kind(participant, qel::recording::CONVERTER), EntityKind::INVALID);
    EXPECT_EQ(XmlSupport::entity_kind(participant, qel::recording::INDEXER), EntityKind::INVALID);
    QELXMLUTILSParser_freeDom(document);

    EXPECT_EQ(XmlSupport::entity_tag_name(EntityKind::SERVICE, qel::recording::REPLAY), "replay_service");
    EXPECT_EQ(XmlSupport::entity_tag_name(EntityKind::SERVICE, qel::recording::CONVERTER), "converter");
    EXPECT_EQ(XmlSupport::entity_tag_name(EntityKind::TOPIC_GROUP, qel::recording::RECORDER), "topic_group");
    EXPECT_THROW(XmlSupport::entity_tag_name(EntityKind::DOMAIN_PARTICIPANT, qel::recording::CONVERTER),
                 std::out_of_range);
    EXPECT_THROW(XmlSupport::entity_tag_name(EntityKind::SESSION, qel::recording::XML_CONVERTER), std::out_of_range);
    EXPECT_EQ(XmlSupport::entity_kind_to_resource_map(qel::recording::CONVERTER).count(EntityKind::DOMAIN_PARTICIPANT),
              0u);
    EXPECT_EQ(XmlSupport::entity_kind_to_resource_map(qel::recording::RECORDER).at(EntityKind::SERVICE),
              "recording_services");
}

TEST(XmlLookUps, TheResourceMapKeepsTheFirstRolesNames)
{
    // The first call of this process names the role (a process runs one role).
    const auto &first = XmlSupport::resource_kind_to_entity_map(qel::recording::REPLAY);
    const auto &later = XmlSupport::resource_kind_to_entity_map(qel::recording::RECORDER);
    // Compares addresses, not contents: the second call must return the very same map although it
    // asks for another role. Its service entry therefore stays "replay_services", and the
    // recorder's name is absent. The expectations need this call for the replay role to be the
    // first one in the process.
    EXPECT_EQ(&first, &later);
    EXPECT_EQ(later.count("replay_services"), 1u);
    EXPECT_EQ(later.count("recording_services"), 0u);
    EXPECT_EQ(later.at("domain_participants"), EntityKind::DOMAIN_PARTICIPANT);
}

// The parameter lists are static and outlive a translation. Running each role twice shows that
// they are filled once: lists that grew with each run would hold 12 and 24 entries after two
// rounds, not 6 and 12.
TEST(XmlLookUps, TransformationsShareOneParameterList)
{
    for (int i = 0; i < 2; ++i) {
        Translation t(qel::recording::RECORDER, service_document("R"));
        EXPECT_NE(t.routing(), nullptr);
    }
    EXPECT_EQ(XmlTransformationParams::recorder_transformation_parameters_.size(), 6u);
    for (int i = 0; i < 2; ++i) {
        Translation t(qel::recording::REPLAY, "<dds><replay_service name=\"P\"/></dds>");
        EXPECT_NE(t.routing(), nullptr);
    }
    EXPECT_EQ(XmlTransformationParams::replay_transformation_parameters_.size(), 12u);
}

// ---- Recorder translation --------------------------------------------------------------------------

const char *const TWO_PARTICIPANTS =
    "<domain_participant name=\"P1\"><domain_id>1</domain_id><register_type name=\"T\" type_ref=\"M::T\"/>"
    "</domain_participant><domain_participant name=\"P2\"><domain_id>2</domain_id></domain_participant>";

// Two participants with three discovery topics each give six routes in one session, named
// participant@topic and ordered by participant. The list is compared as a whole, so a missing,
// extra or reordered route fails.
TEST(XmlRecorderTranslation, EachParticipantGetsThreeDiscoveryRoutes)
{
    Translation t(qel::recording::RECORDER, service_document("R", TWO_PARTICIPANTS));
    const auto sessions = all(t.routing(), "session");
    QELXMLUTILSObject *discovery = named(sessions, "qel.recorder.builtin#Session");
    ASSERT_NE(discovery, nullptr);
    std::vector<std::string> routes;
    for (QELXMLUTILSObject *route : all(discovery, "route")) {
        routes.emplace_back(QELXMLUTILSObject_getName(route));
    }
    EXPECT_EQ(routes, (std::vector<std::string>{"P1@DCPSParticipant", "P1@DCPSPublication", "P1@DCPSSubscription",
                                                "P2@DCPSParticipant", "P2@DCPSPublication", "P2@DCPSSubscription"}));
    // Participants read builtin streams from creation; the storage connection registers their types.
    for (QELXMLUTILSObject *participant : all(t.routing(), "participant")) {
        EXPECT_EQ(child_text(participant, "enable_builtin_stream_readers"), "true");
    }
    const auto connections = all(t.routing(), "connection");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_STREQ(QELXMLUTILSObject_getName(connections[0]), "qel.recorder.adapter.storage");
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(connections[0], "plugin_name"), "StorageAdapterPlugin");
    // One registration is expected because P1 declares a type and P2 none. It appears inside the
    // storage connection, although the tool document has it under the participant.
    EXPECT_EQ(all(connections[0], "register_type").size(), 1u);
}

// The recorder document shared by several tests. G and Plain take their participant P1 from the
// session; Transformed names P2 itself, records a topic of another name and has a transformation.
// The storage text goes first because the schema wants storage before the participants. It may be
// empty, and then no storage element is written.
std::string recorder_with_storage(const std::string &storage)
{
    return service_document(
        "R", storage + TWO_PARTICIPANTS +
                 "<session name=\"S\" default_participant_ref=\"P1\">"
                 "<topic_group name=\"G\"><allow_topic_name_filter>*</allow_topic_name_filter></topic_group>"
                 "<topic name=\"Plain\"><registered_type_name>T</registered_type_name></topic>"
                 "<topic name=\"Transformed\" participant_ref=\"P2\"><topic_name>Other</topic_name>"
                 "<registered_type_name>T</registered_type_name>"
                 "<transformation plugin_name=\"L::X\"/></topic></session>");
}

// The optimization is forced when samples are stored in a CDR format, which also holds when no
// format is named. JSON storage and a storage plugin get none. Transformed is missing from each
// list, because a route with a transformation is not eligible whatever the storage.
TEST(XmlRecorderTranslation, OnlyCdrStorageForcesTheSimpleRouteOptimization)
{
    struct Case {
        const char *storage;
        std::vector<std::string> optimized;  // routes and auto routes with FORCE_ENABLED
    } cases[] = {
        {"", {"G", "Plain"}},
        {"<storage><enable_buffering_mode>false</enable_buffering_mode></storage>", {"G", "Plain"}},
        {"<storage><sqlite><file>f</file></sqlite></storage>", {"G", "Plain"}},
        {"<storage><sqlite><storage_format>XCDR2</storage_format></sqlite></storage>", {"G", "Plain"}},
        {"<storage><sqlite><storage_format>JSON_SQLITE</storage_format></sqlite></storage>", {}},
        {"<storage><plugin plugin_name=\"Lib::Storage\"/></storage>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storage);
        Translation t(qel::recording::RECORDER, recorder_with_storage(c.storage));
        std::vector<std::string> optimized;
        for (QELXMLUTILSObject *sro : all(t.routing(), "simple_route_optimization")) {
            EXPECT_EQ(QELXMLUTILSObject_getText(sro), std::string("FORCE_ENABLED"));
            // The element sits directly in its route or auto route, so the parent's name says
            // which one was optimized. Collecting the names instead of counting also checks the
            // order: the group comes before the topic, as in the document.
            optimized.emplace_back(QELXMLUTILSObject_getName(QELXMLUTILSObject_getParent(sro)));
        }
        EXPECT_EQ(optimized, c.optimized);
    }
}

// Transformed is the route to look at because its two names differ. The input reads the DDS topic
// "Other", and the output stream has that name too, while the full name property is built from the
// names of the configuration elements: service R, session S, topic Transformed.
TEST(XmlRecorderTranslation, RoutesReadFromTheirParticipantAndWriteTheTopicsFullName)
{
    Translation t(qel::recording::RECORDER, recorder_with_storage(""));
    const auto routes = all(t.routing(), "route");
    QELXMLUTILSObject *transformed = named(routes, "Transformed");
    ASSERT_NE(transformed, nullptr);
    const QELXMLUTILSObject *input = QELXMLUTILSObject_getFirstChildWithTag(transformed, "dds_input");
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(input, "participant"), "P2");
    EXPECT_EQ(child_text(input, "topic_name"), "Other");
    const QELXMLUTILSObject *output = QELXMLUTILSObject_getFirstChildWithTag(transformed, "output");
    EXPECT_EQ(child_text(output, "stream_name"), "Other");
    EXPECT_EQ(child_text(output, "creation_mode"), "ON_ROUTE_MATCH");
    // The search helper takes a pointer to a non-const element, hence the cast; nothing is changed
    // through it. It looks at all levels below the output, so the count of 1 also says that no
    // other property was added.
    const auto values = all(const_cast<QELXMLUTILSObject *>(output), "element");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(child_text(values[0], "name"), "qel.recorder.topic.fqn");
    EXPECT_EQ(child_text(values[0], "value"), "::R::S::Transformed");
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(QELXMLUTILSObject_getFirstChildWithTag(transformed, "processor"),
                                                "plugin_name"),
                 "qel.recording.processors.periodic_processor");
    // The group's input takes the default participant.
    const QELXMLUTILSObject *group = named(all(t.routing(), "auto_route"), "G");
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(QELXMLUTILSObject_getFirstChildWithTag(group, "dds_input"),
                                                "participant"),
                 "P1");
}

// Without buffering, data is enabled on the inputs; buffering turns that off. The third case is
// there to show that a storage element with some other setting, here a flush period, leaves the
// default alone.
TEST(XmlRecorderTranslation, BufferingKeepsDataOffTheInputs)
{
    struct Case {
        const char *storage;
        const char *data_on_inputs;
    } cases[] = {{"", "true"},
                 {"<storage><enable_buffering_mode>true</enable_buffering_mode></storage>", "false"},
                 {"<storage><flush_period><sec>2</sec></flush_period></storage>", "true"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storage);
        Translation t(qel::recording::RECORDER, recorder_with_storage(c.storage));
        const auto flags = all(t.routing(), "enable_data_on_inputs");
        // The discovery routes of the two participants are in the same document. The count of 3
        // shows that they do not carry this flag.
        EXPECT_EQ(flags.size(), 3u);  // two routes and the auto route
        for (const QELXMLUTILSObject *flag : flags) {
            EXPECT_EQ(QELXMLUTILSObject_getText(flag), std::string(c.data_on_inputs));
        }
    }
}

// A recorded topic's reader keeps what its datareader_qos says and takes the recorder's defaults
// for the rest: a KEEP_ALL history bounded by 8192 samples and 64 MiB, and the reliability,
// durability, ownership and destination order of the topic's writers (auto_configure_qos, which
// the engine takes only on inputs made on domain match). A QoS built on a profile, and a
// buffering recorder's, stay as they are.
TEST(XmlRecorderTranslation, ReadersTakeTheRecordersDefaultsWhereTheirQosIsSilent)
{
    // One reader configuration and the complete state expected on the inputs made from it. The
    // last three fields have defaults that mean "nothing added", so a case leaves them out when
    // the reader gets no limits and no properties.
    struct Case {
        const char *name;
        std::string storage;
        std::string qos;       // the datareader_qos of the topic and of the group
        std::string history;   // "kind/depth" of every input's reader; "no qos" without datareader_qos
        bool follows_writers;  // creation_mode ON_DOMAIN_MATCH and auto_configure_qos true
        std::string max_samples = "<none>";  // the reader's resource_limits/max_samples
        std::string max_bytes = "<none>";    // its "dds.data_reader.history.max_bytes" property
        size_t properties = 0;               // the elements of its property list
    };
    const std::string own_property =
        "<property><value><element><name>other.name</name><value>1</value></element></value></property>";
    // The blanks around the name are intended. The translation must recognize the property in
    // spite of them: if it compared the raw text, it would add its own bound beside this one, and
    // the case would find two elements instead of one.
    const std::string own_bound =
        "<property><value><element><name> dds.data_reader.history.max_bytes </name><value>4096</value></element>"
        "</value></property>";
    const std::string keep_last =
        "<history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>5</depth></history>";
    // The defaults work piece by piece. With a foreign property, the history and both bounds are
    // added, so the list has 2 elements and 67108864 bytes, which is 64 MiB. Any history of the
    // reader's own switches off both bounds. Resource limits of its own switch off the bound in
    // bytes but not the history. A reliability or durability ends the following of the writers and
    // leaves the rest.
    const std::vector<Case> cases = {
        {"nothing said", "", "", "KEEP_ALL_HISTORY_QOS/<none>", true, "8192", "67108864", 1},
        {"an empty qos", "", "<datareader_qos/>", "KEEP_ALL_HISTORY_QOS/<none>", true, "8192", "67108864", 1},
        // Properties of its own are kept beside the bound in bytes; a bound of its own is kept.
        {"a property", "", "<datareader_qos>" + own_property + "</datareader_qos>", "KEEP_ALL_HISTORY_QOS/<none>",
         true, "8192", "67108864", 2},
        {"a bound in bytes", "", "<datareader_qos>" + own_bound + "</datareader_qos>", "KEEP_ALL_HISTORY_QOS/<none>",
         true, "8192", "4096", 1},
        {"a property and a history", "", "<datareader_qos>" + keep_last + own_property + "</datareader_qos>",
         "KEEP_LAST_HISTORY_QOS/5", true, "<none>", "<none>", 1},
        {"a history", "", "<datareader_qos>" + keep_last + "</datareader_qos>", "KEEP_LAST_HISTORY_QOS/5", true},
        {"a reliability", "",
         "<datareader_qos><reliability><kind>BEST_EFFORT_RELIABILITY_QOS</kind></reliability></datareader_qos>",
         "KEEP_ALL_HISTORY_QOS/<none>", false, "8192", "67108864", 1},
        // A bound of its own is kept; the history is still the recorder's.
        {"resource limits", "",
         "<datareader_qos><resource_limits><max_samples>100</max_samples></resource_limits></datareader_qos>",
         "KEEP_ALL_HISTORY_QOS/<none>", true, "100"},
        // A KEEP_ALL history named without limits stays unbounded: the configuration chose it.
        {"an unbounded history", "",
         "<datareader_qos><history><kind>KEEP_ALL_HISTORY_QOS</kind></history></datareader_qos>",
         "KEEP_ALL_HISTORY_QOS/<none>", true},
        {"a durability", "",
         "<datareader_qos><durability><kind>VOLATILE_DURABILITY_QOS</kind></durability>" + keep_last +
             "</datareader_qos>",
         "KEEP_LAST_HISTORY_QOS/5", false},
        {"a base profile", "", "<datareader_qos base_name=\"Lib::Reader\"/>", "<none>/<none>", false},
        {"buffering", "<storage><enable_buffering_mode>true</enable_buffering_mode></storage>", "", "no qos", false},
        {"buffering with a history", "<storage><enable_buffering_mode>true</enable_buffering_mode></storage>",
         "<datareader_qos>" + keep_last + "</datareader_qos>", "KEEP_LAST_HISTORY_QOS/5", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same QoS text goes into the group and into the topic, at the place the schema gives
        // it in each. One set of expectations then covers both kinds of input, and a rule applied
        // to just one of them is found.
        Translation t(qel::recording::RECORDER,
                      service_document("R", c.storage + TWO_PARTICIPANTS +
                                                "<session name=\"S\" default_participant_ref=\"P1\">"
                                                "<topic_group name=\"G\"><allow_topic_name_filter>*"
                                                "</allow_topic_name_filter>" +
                                                c.qos +
                                                "</topic_group><topic name=\"Plain\"><registered_type_name>T"
                                                "</registered_type_name>" +
                                                c.qos + "</topic></session>"));
        QELXMLUTILSObject *route = named(all(t.routing(), "route"), "Plain");
        QELXMLUTILSObject *group = named(all(t.routing(), "auto_route"), "G");
        ASSERT_NE(route, nullptr);
        ASSERT_NE(group, nullptr);
        for (const QELXMLUTILSObject *input : {QELXMLUTILSObject_getFirstChildWithTag(route, "dds_input"),
                                              QELXMLUTILSObject_getFirstChildWithTag(group, "dds_input")}) {
            ASSERT_NE(input, nullptr);
            const QELXMLUTILSObject *qos = QELXMLUTILSObject_getFirstChildWithTag(input, "datareader_qos");
            const QELXMLUTILSObject *history =
                qos != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(qos, "history") : nullptr;
            const std::string found = qos == nullptr       ? "no qos"
                                      : history == nullptr ? "<none>/<none>"
                                                           : child_text(history, "kind") + "/" + child_text(history, "depth");
            EXPECT_EQ(found, c.history);
            // One history only: a default is never added beside the configured one.
            EXPECT_EQ(all(const_cast<QELXMLUTILSObject *>(input), "history").size(), history != nullptr ? 1u : 0u);
            if (c.qos.find("base_name") != std::string::npos) {
                EXPECT_STREQ(QELXMLUTILSObject_getAttribute(qos, "base_name"), "Lib::Reader");
            }
            const QELXMLUTILSObject *limits =
                qos != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(qos, "resource_limits") : nullptr;
            EXPECT_EQ(limits != nullptr ? child_text(limits, "max_samples") : "<none>", c.max_samples);
            EXPECT_EQ(all(const_cast<QELXMLUTILSObject *>(input), "resource_limits").size(), limits != nullptr ? 1u : 0u);
            const auto elements = all(const_cast<QELXMLUTILSObject *>(input), "element");
            std::string max_bytes = "<none>";
            for (const QELXMLUTILSObject *e : elements) {
                // Trims blanks on both sides before comparing. A name of blanks alone ends up
                // empty: the first search finds nothing and the erase clears the text, and the
                // second search then gives npos, which wraps to 0 when 1 is added.
                std::string name = child_text(e, "name");
                name.erase(0, name.find_first_not_of(' '));
                name.erase(name.find_last_not_of(' ') + 1);
                if (name == "dds.data_reader.history.max_bytes") max_bytes = child_text(e, "value");
            }
            EXPECT_EQ(max_bytes, c.max_bytes);
            EXPECT_EQ(elements.size(), c.properties);
            // The bound must join an existing property list. Two property elements would mean that
            // a second list was written beside the reader's own, even if the number of entries
            // were right.
            EXPECT_EQ(all(const_cast<QELXMLUTILSObject *>(input), "property").size(), c.properties != 0 ? 1u : 0u);
            // The two settings appear together or not at all. The engine takes the automatic QoS
            // only on inputs made on domain match, so one without the other would have no effect
            // or change when the reader is created for nothing.
            EXPECT_EQ(child_text(input, "auto_configure_qos"), c.follows_writers ? "true" : "<none>");
            EXPECT_EQ(child_text(input, "creation_mode"), c.follows_writers ? "ON_DOMAIN_MATCH" : "<none>");
        }
    }
}

// The recorder has two sessions after translation, the configured one and the one for discovery.
// Exactly one periodic action shows that the period goes to the configured session alone. In a
// replay, both sessions get one.
TEST(XmlRecorderTranslation, TheFlushPeriodBecomesTheSessionsPeriodicAction)
{
    Translation t(qel::recording::RECORDER,
                  recorder_with_storage("<storage><flush_period><sec>2</sec><nanosec>5</nanosec></flush_period>"
                                        "</storage>"));
    const auto actions = all(t.routing(), "periodic_action");
    ASSERT_EQ(actions.size(), 1u);
    // The period is one level down, as the first child of the action; its seconds and nanoseconds
    // are copied unchanged.
    const QELXMLUTILSObject *period = QELXMLUTILSObject_getFirstChild(actions[0]);
    EXPECT_EQ(child_text(period, "sec"), "2");
    EXPECT_EQ(child_text(period, "nanosec"), "5");
}

TEST(XmlRecorderTranslation, TranslatedElementsKeepTheirSourceLines)
{
    Translation t(qel::recording::RECORDER,
                  "<dds>\n<recording_service name=\"R\">\n<domain_participant name=\"P\">\n<domain_id>4</domain_id>\n"
                  "</domain_participant>\n<session name=\"S\" default_participant_ref=\"P\">\n"
                  "<topic_group name=\"G\">\n<allow_topic_name_filter>*</allow_topic_name_filter>\n</topic_group>\n"
                  "<topic name=\"T\">\n<registered_type_name>X</registered_type_name>\n</topic>\n</session>\n"
                  "</recording_service>\n</dds>");
    struct Expected {
        const char *tag;
        const char *name;  // null: the first element with the tag
        long line;
    } expected[] = {{"routing_service", "R", 2}, {"participant", "P", 3},        {"domain_id", nullptr, 4},
                    {"session", "S", 6},         {"auto_route", "G", 7},         {"allow_topic_name_filter", nullptr, 8},
                    {"route", "T", 10},          {"registered_type_name", nullptr, 11}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.tag);
        const auto elements = all(t.routing(), e.tag);
        // The translated document has more than one session and more than one route, so these are
        // looked up by name. Elements that have no name attribute, such as domain_id, are taken as
        // the first with their tag.
        const QELXMLUTILSObject *element = e.name != nullptr ? named(elements, e.name)
                                                             : (elements.empty() ? nullptr : elements.front());
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(QELXMLUTILSObject_getLineNumber(element), e.line);
    }
}

TEST(XmlRecorderTranslation, ATopicWithoutParticipantStopsTheTranslation)
{
    struct Case {
        const char *element;
        const char *message;
    } cases[] = {
        {"topic", "R: Error at line 4: Error parsing topic 'T':  No participant_ref or default_participant_ref "
                  "specified in configuration of topic or parent session "},
        {"topic_group", "R: Error at line 4: Error parsing topic_group 'T':  No participant_ref or "
                        "default_participant_ref specified in configuration of topic or parent session "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element);
        // The topic and the group take different children. Each gets one that its schema accepts,
        // or the constructor below would throw on validation and the translation would not be
        // reached.
        const std::string body = std::string(c.element) == "topic"
                                     ? "<registered_type_name>X</registered_type_name>"
                                     : "<allow_topic_name_filter>*</allow_topic_name_filter>";
        Translation t(qel::recording::RECORDER,
                      "<dds>\n<recording_service name=\"R\">\n<session name=\"S\">\n<" + std::string(c.element) +
                          " name=\"T\">" + body + "</" + c.element + ">\n</session>\n</recording_service>\n</dds>");
        // Created after the document is loaded, so the count covers the messages of the
        // translation alone.
        LogCapture log;
        const std::string failure = failure_of([&] { t.support().transform_to_vozuvi_xml(); });
        // The exception says which translation failed, and the reason with the line is in the log.
        // Both are checked, because a caller that shows just the exception text would not tell the
        // user where to look.
        EXPECT_NE(failure.find("transform Recorder XML into Vozuvi XML"), std::string::npos) << failure;
        EXPECT_EQ(log.count_containing(c.message), 1u);
    }
}

}  // namespace

namespace {

// ---- Replay and converter translation ---------------------------------------------------------------

std::string replay_document(const std::string &sessions, const std::string &before_sessions = "")
{
    return "<dds>\n<replay_service name=\"P\">\n" + before_sessions +
           "<domain_participant name=\"Known\"><domain_id>5</domain_id></domain_participant>\n" + sessions +
           "</replay_service>\n</dds>";
}

// The replay's own builtin stream must stay out of each topic group, so its name is put in front
// of the configured deny filter: "A*,B" becomes "qel.replay.builtin_stream,A*,B". Without a
// configured filter the name stands alone, with no comma after it.
TEST(XmlReplayTranslation, TopicGroupsNeverReplayTheBuiltinStream)
{
    Translation t(qel::recording::REPLAY,
                  replay_document("<session name=\"S\" default_participant_ref=\"Known\">"
                                  "<topic_group name=\"Own\"><deny_topic_name_filter>A*,B</deny_topic_name_filter>"
                                  "<allow_type_name_filter>Shape*</allow_type_name_filter></topic_group>"
                                  "<topic_group name=\"None\"/></session>"));
    const auto groups = all(t.routing(), "auto_route");
    struct Expected {
        const char *group;
        const char *deny;
    } expected[] = {{"Own", "qel.replay.builtin_stream,A*,B"}, {"None", "qel.replay.builtin_stream"}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.group);
        const QELXMLUTILSObject *group = named(groups, e.group);
        ASSERT_NE(group, nullptr);
        const QELXMLUTILSObject *input = QELXMLUTILSObject_getFirstChildWithTag(group, "input");
        EXPECT_STREQ(QELXMLUTILSObject_getAttribute(input, "connection"), "qel.replay.connection.input");
        EXPECT_EQ(child_text(input, "deny_topic_name_filter"), e.deny);
        EXPECT_EQ(child_text(input, "creation_mode"), "ON_DOMAIN_MATCH");
    }
    const QELXMLUTILSObject *own = named(groups, "Own");
    // The type filter ends up on the DDS output under another tag, while the topic filters are on
    // the input.
    EXPECT_EQ(child_text(QELXMLUTILSObject_getFirstChildWithTag(own, "dds_output"), "allow_registered_type_name_filter"),
              "Shape*");
}

// A replayed unregister must not turn into a dispose, so the writer setting is forced to false
// whatever the configuration says. The three topics cover a QoS that has the setting, a QoS
// without it, and no QoS at all.
TEST(XmlReplayTranslation, WritersNeverDisposeUnregisteredInstances)
{
    Translation t(qel::recording::REPLAY,
                  replay_document("<session name=\"S\" default_participant_ref=\"Known\">"
                                  "<topic name=\"Given\"><registered_type_name>X</registered_type_name>"
                                  "<datawriter_qos base_name=\"L::P\"><reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                                  "</reliability><writer_data_lifecycle><autodispose_unregistered_instances>true"
                                  "</autodispose_unregistered_instances><autopurge_unregistered_instances_delay>"
                                  "<sec>1</sec></autopurge_unregistered_instances_delay></writer_data_lifecycle>"
                                  "</datawriter_qos></topic>"
                                  "<topic name=\"Added\"><registered_type_name>X</registered_type_name>"
                                  "<datawriter_qos><history><depth>3</depth></history></datawriter_qos></topic>"
                                  "<topic name=\"None\"><registered_type_name>X</registered_type_name></topic>"
                                  "</session>"));
    const auto routes = all(t.routing(), "route");
    struct Expected {
        const char *topic;
        // The order is checked because the parts of a QoS have a fixed sequence. An existing
        // lifecycle element keeps its place after reliability; a new one is put in front of
        // history.
        std::vector<std::string> children;  // of the writer QoS, in order
        const char *creation_mode;
    } expected[] = {{"Given", {"reliability", "writer_data_lifecycle"}, "<none>"},
                    {"Added", {"writer_data_lifecycle", "history"}, "<none>"},
                    {"None", {"writer_data_lifecycle"}, "ON_ROUTE_MATCH"}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.topic);
        const QELXMLUTILSObject *route = named(routes, e.topic);
        ASSERT_NE(route, nullptr);
        const QELXMLUTILSObject *output = QELXMLUTILSObject_getFirstChildWithTag(route, "dds_output");
        EXPECT_EQ(child_text(output, "creation_mode"), e.creation_mode);
        QELXMLUTILSObject *qos = QELXMLUTILSObject_getFirstChildWithTag(output, "datawriter_qos");
        ASSERT_NE(qos, nullptr);
        std::vector<std::string> children;
        for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(qos); c != nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            children.emplace_back(QELXMLUTILSObject_getTagName(c));
        }
        EXPECT_EQ(children, e.children);
        const QELXMLUTILSObject *lifecycle = QELXMLUTILSObject_getFirstChildWithTag(qos, "writer_data_lifecycle");
        // One child is left in the lifecycle element. For the topic "Given" this means that the
        // element was replaced as a whole: its purge delay is gone and not just its "true" changed
        // to "false".
        EXPECT_EQ(QELXMLUTILSObject_getChildCount(lifecycle), 1);
        EXPECT_EQ(child_text(lifecycle, "autodispose_unregistered_instances"), "false");
    }
    // Rewriting the lifecycle element must not lose the profile the QoS is built on, so the
    // attribute is checked on its own.
    EXPECT_STREQ(QELXMLUTILSObject_getAttribute(
                     QELXMLUTILSObject_getFirstChildWithTag(
                         QELXMLUTILSObject_getFirstChildWithTag(named(routes, "Given"), "dds_output"), "datawriter_qos"),
                     "base_name"),
                 "L::P");
}

// A stream tells the storage side which topic element it stands for and which domain was recorded.
// Both are passed as properties of the input, the full name first and the domain second, and the
// checks rely on that order.
TEST(XmlReplayTranslation, StreamsCarryTheirFullNameAndDomainId)
{
    Translation t(qel::recording::REPLAY,
                  replay_document("<session name=\"S\" default_participant_ref=\"Known\">"
                                  "<topic name=\"Known\"><registered_type_name>X</registered_type_name></topic>"
                                  "<topic name=\"Unknown\" participant_ref=\"Missing\">"
                                  "<registered_type_name>X</registered_type_name></topic></session>",
                                  "<playback><fidelity><sampling_period><sec>0</sec><nanosec>500</nanosec>"
                                  "</sampling_period></fidelity></playback>\n"));
    const auto routes = all(t.routing(), "route");
    struct Expected {
        const char *topic;
        const char *fqn;
        // The domain comes from the participant the topic refers to, here 5. A reference to a
        // participant that is not in the document does not stop a replay translation; the domain
        // is then written as 0. The converter refuses the same situation.
        const char *domain_id;
    } expected[] = {{"Known", "::P::S::Known", "5"}, {"Unknown", "::P::S::Unknown", "0"}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.topic);
        const QELXMLUTILSObject *route = named(routes, e.topic);
        ASSERT_NE(route, nullptr);
        const auto properties = all(QELXMLUTILSObject_getFirstChildWithTag(route, "input"), "element");
        ASSERT_EQ(properties.size(), 2u);
        EXPECT_EQ(child_text(properties[0], "name"), "qel.replay.topic.fqn");
        EXPECT_EQ(child_text(properties[0], "value"), e.fqn);
        EXPECT_EQ(child_text(properties[1], "name"), "qel.replay.topic.domain_id");
        EXPECT_EQ(child_text(properties[1], "value"), e.domain_id);
    }
    // Every session runs at the playback fidelity.
    for (QELXMLUTILSObject *action : all(t.routing(), "periodic_action")) {
        EXPECT_EQ(child_text(QELXMLUTILSObject_getFirstChild(action), "nanosec"), "500");
    }
    // Two actions for one configured session: the other belongs to the session the tool adds for
    // its builtin stream. The loop above would also pass with no action at all, so the count is
    // needed.
    EXPECT_EQ(all(t.routing(), "periodic_action").size(), 2u);
}

std::string converter_document(const std::string &rest, const std::string &output_format = "XCDR")
{
    return "<dds>\n<converter name=\"C\">\n<input_storage><sqlite><database_dir>in</database_dir></sqlite>"
           "</input_storage>\n<output_storage><sqlite><storage_format>" +
           output_format + "</storage_format></sqlite></output_storage>\n" + rest + "</converter>\n</dds>";
}

// A converter reads from storage and writes to storage, so its participants are not created in the
// engine: the translated document has a domain route and no participant elements. Each participant
// serves as the source of a domain id and, without sessions, of a session that converts
// everything.
TEST(XmlConverterTranslation, WithoutSessionsEachParticipantGetsAnImplicitSession)
{
    Translation t(qel::recording::CONVERTER,
                  converter_document("<domain_participant name=\"A\"><domain_id>3</domain_id></domain_participant>\n"
                                     "<domain_participant name=\"B\"><domain_id>4</domain_id></domain_participant>\n"));
    const auto sessions = all(t.routing(), "session");
    const auto domain_routes = all(t.routing(), "domain_route");
    ASSERT_EQ(domain_routes.size(), 1u);
    EXPECT_STREQ(QELXMLUTILSObject_getName(domain_routes[0]), "CDomainRoute");
    EXPECT_EQ(all(t.routing(), "participant").size(), 0u);
    struct Expected {
        // The names are put together from the service, a fixed prefix and the participant: for
        // participant A of converter C this gives "ImplicitSession_A" and the full name
        // "::C::ImplicitSession_A::ImplicitTopicGroup".
        const char *session;
        const char *fqn;
        const char *domain_id;
    } expected[] = {{"ImplicitSession_A", "::C::ImplicitSession_A::ImplicitTopicGroup", "3"},
                    {"ImplicitSession_B", "::C::ImplicitSession_B::ImplicitTopicGroup", "4"}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.session);
        QELXMLUTILSObject *session = named(sessions, e.session);
        ASSERT_NE(session, nullptr);
        const auto groups = all(session, "auto_route");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_STREQ(QELXMLUTILSObject_getName(groups[0]), "ImplicitTopicGroup");
        EXPECT_EQ(child_text(groups[0], "simple_route_optimization"), "FORCE_ENABLED");
        const auto input = all(QELXMLUTILSObject_getFirstChildWithTag(groups[0], "input"), "element");
        // The input has two properties, the full name and the domain id. The output has the domain
        // id alone, which lets the writing side keep the domain of the recorded data.
        ASSERT_EQ(input.size(), 2u);
        EXPECT_EQ(child_text(input[0], "value"), e.fqn);
        EXPECT_EQ(child_text(input[1], "value"), e.domain_id);
        const auto output = all(QELXMLUTILSObject_getFirstChildWithTag(groups[0], "output"), "element");
        ASSERT_EQ(output.size(), 1u);
        EXPECT_EQ(child_text(output[0], "name"), "qel.replay.topic.domain_id");
    }
}

// The first document shows what is generated when the participant is found, the second what
// happens when it is not.
TEST(XmlConverterTranslation, RoutesNeedAKnownParticipant)
{
    Translation t(qel::recording::CONVERTER,
                  converter_document("<domain_participant name=\"A\"><domain_id>3</domain_id></domain_participant>\n"
                                     "<session name=\"S\" default_participant_ref=\"A\">"
                                     "<topic name=\"T\"><registered_type_name>X</registered_type_name></topic>"
                                     "<topic_group name=\"G\"><deny_topic_name_filter>D</deny_topic_name_filter>"
                                     "</topic_group></session>\n",
                                     "JSON_SQLITE"));
    // The output format of this document is JSON, so no route is optimized. The session, topic and
    // group are otherwise of the kind that would be.
    EXPECT_EQ(all(t.routing(), "simple_route_optimization").size(), 0u);
    const QELXMLUTILSObject *route = named(all(t.routing(), "route"), "T");
    ASSERT_NE(route, nullptr);
    // The topic has no topic_name element, so the stream takes the name of the topic element
    // itself.
    EXPECT_EQ(child_text(QELXMLUTILSObject_getFirstChildWithTag(route, "output"), "stream_name"), "T");
    const QELXMLUTILSObject *group = named(all(t.routing(), "auto_route"), "G");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(child_text(QELXMLUTILSObject_getFirstChildWithTag(group, "input"), "deny_topic_name_filter"),
              "qel.replay.builtin_stream,D");

    // This document is valid for the schema, which does not check that a participant reference
    // leads anywhere. It therefore loads, and the failure comes from the translation.
    Translation missing(qel::recording::CONVERTER,
                        converter_document("<domain_participant name=\"A\"><domain_id>3</domain_id>"
                                           "</domain_participant>\n<session name=\"S\">\n"
                                           "<topic name=\"T\" participant_ref=\"Nobody\">"
                                           "<registered_type_name>X</registered_type_name></topic>\n</session>\n"));
    LogCapture log;
    const std::string failure = failure_of([&] { missing.support().transform_to_vozuvi_xml(); });
    EXPECT_NE(failure.find("transform Converter XML into Vozuvi XML"), std::string::npos) << failure;
    EXPECT_EQ(log.count_containing("Nobody: No 'domain_participant' found with that name. Error at line 7"), 1u);
}

// ---- The engine accepts every translation --------------------------------------------------------

TEST(XmlEngineLoad, EveryTranslatedDocumentCreatesTheEngine)
{
    // The service field must equal the name attribute of the service in the text, since the engine
    // is asked to start that service by name.
    struct Case {
        std::string name;
        ApplicationRoleKind role;
        std::string text;
        std::string service;
    };
    // The shipped examples and the generated documents of the tests above, so that their features
    // go through the engine together: groups, topics, transformations, buffering, writer QoS and
    // the implicit sessions.
    std::vector<Case> cases = {
        {"record example", qel::recording::RECORDER, read_file(EXAMPLES / "record.xml"), "Record"},
        {"replay example", qel::recording::REPLAY, read_file(EXAMPLES / "replay.xml"), "Replay"},
        {"convert example", qel::recording::CONVERTER, read_file(EXAMPLES / "convert.xml"), "Convert"},
        {"recorder topics and groups", qel::recording::RECORDER,
         recorder_with_storage("<storage><flush_period><sec>1</sec></flush_period></storage>"), "R"},
        {"recorder buffering", qel::recording::RECORDER,
         recorder_with_storage("<storage><sqlite><storage_format>JSON_SQLITE</storage_format></sqlite>"
                               "<enable_buffering_mode>true</enable_buffering_mode></storage>"),
         "R"},
        {"replay topics and groups", qel::recording::REPLAY,
         replay_document("<session name=\"S\" default_participant_ref=\"Known\">"
                         "<topic_group name=\"G\"><deny_topic_name_filter>A</deny_topic_name_filter></topic_group>"
                         "<topic name=\"T\"><registered_type_name>X</registered_type_name>"
                         "<datawriter_qos><history><depth>3</depth></history></datawriter_qos></topic></session>"),
         "P"},
        {"converter sessions", qel::recording::CONVERTER,
         converter_document("<domain_participant name=\"A\"><domain_id>3</domain_id></domain_participant>\n"
                            "<session name=\"S\" default_participant_ref=\"A\">"
                            "<topic name=\"T\"><registered_type_name>X</registered_type_name></topic>"
                            "<topic_group name=\"G\"/></session>\n"),
         "C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Translation t(c.role, c.text);
        // The engine is given the text and not the tree, so the serializer is covered as well. A
        // missing tree would give an empty text here, and the engine check would fail instead of
        // the test crashing.
        const std::string routing = text_of(t.routing());
        EXPECT_TRUE(qel::recording::service::detail::create_routing_engine(routing, c.service, c.role)) << routing;
    }
}

// The first element reached from `root` by `path`: steps "tag" or "tag@name" separated by "/",
// each looked for anywhere below the element the step before found; null when one is missing.
QELXMLUTILSObject *find(QELXMLUTILSObject *root, const std::string &path)
{
    // For "session@S/periodic_action/sec" the steps are: the session named S, the first
    // periodic_action anywhere below it, and the first sec below that. Each result is the starting
    // point for the next step, so a step cannot find something outside the element before it.
    QELXMLUTILSObject *at = root;
    std::size_t begin = 0;
    while (at != nullptr && begin <= path.size()) {
        const std::size_t end = path.find('/', begin);
        const std::string step = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        const std::size_t mark = step.find('@');
        const auto found = all(at, step.substr(0, mark));
        at = mark == std::string::npos ? (found.empty() ? nullptr : found.front()) : named(found, step.substr(mark + 1));
        // The last step has no separator after it. Leaving here keeps its result; going on would
        // compute the next start from npos and begin again at 0.
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return at;
}

// The engine reads the routing text and names the lines (and, through the platform's conversions,
// the files) of its elements: every element of the text that stands for a tool element carries
// that element's file and line. Inside copies, whose text is laid out anew (here several tool
// elements share a line), for translated elements (the periodic action of a flush or sampling
// period), for containers the tool generates (at the element they are made for), and for a
// configuration read from two files, each element's own file.
TEST_F(XmlLoading, TheRoutingTextCarriesTheFileAndLineOfEachToolElement)
{
    const std::string qos = write("qos.xml", "<dds>\n<qos_library name=\"Lib\">\n<qos_profile name=\"Prof\">"
                                             "<datareader_qos><history><depth>4</depth></history></datareader_qos>"
                                             "</qos_profile>\n</qos_library>\n</dds>")
                                .string();
    const std::string record =
        write("record.xml",
              "<dds>\n<recording_service name=\"R\">\n"
              "<administration><domain_id>3</domain_id></administration>\n"
              "<storage><flush_period><sec>2</sec><nanosec>5</nanosec></flush_period></storage>\n"
              "<domain_participant name=\"P\"><domain_id>4</domain_id></domain_participant>\n"
              "<session name=\"S\" default_participant_ref=\"P\"><thread_pool><mask>MASK_DEFAULT</mask>"
              "<size>2</size></thread_pool>\n"
              "<topic_group name=\"G\"><allow_topic_name_filter>*</allow_topic_name_filter><datareader_qos><history>"
              "<depth>3</depth></history></datareader_qos></topic_group>\n</session>\n</recording_service>\n</dds>")
            .string();
    const std::string replay =
        write("replay.xml",
              "<dds>\n<replay_service name=\"P\">\n<playback><fidelity><sampling_period><sec>0</sec>"
              "<nanosec>7</nanosec></sampling_period></fidelity></playback>\n"
              "<domain_participant name=\"Known\"><domain_id>5</domain_id></domain_participant>\n"
              "<session name=\"S\" default_participant_ref=\"Known\"><topic name=\"T\">"
              "<registered_type_name>X</registered_type_name><datawriter_qos><history><depth>3</depth></history>"
              "</datawriter_qos></topic></session>\n</replay_service>\n</dds>")
            .string();
    struct Expected {
        const char *path;
        // A reference to one of the three path strings above. They are locals of the test and
        // outlive the table, so no copy is needed.
        const std::string &file;
        long line;
    };
    const struct {
        const char *name;
        ApplicationRoleKind role;
        std::string files;
        std::vector<Expected> expected;
    } cases[] = {
        {"record",
         qel::recording::RECORDER,
         qos + ";" + record,
         {{"routing_service@R", record, 2},
          {"domain_route", record, 2},
          {"administration/domain_id", record, 3},
          {"session@S/periodic_action", record, 4},
          {"session@S/periodic_action/sec", record, 4},
          {"session@S/periodic_action/nanosec", record, 4},
          {"participant@P/domain_id", record, 5},
          {"session@S", record, 6},
          {"session@S/thread_pool/size", record, 6},
          {"auto_route@G", record, 7},
          {"auto_route@G/dds_input", record, 7},
          {"auto_route@G/depth", record, 7},
          {"session@qel.recorder.builtin#Session", record, 2},
          {"qos_profile@Prof/depth", qos, 3}}},
        {"replay",
         qel::recording::REPLAY,
         replay,
         {{"session@Session@qel.recorder.builtin", replay, 2},
          {"session@Session@qel.recorder.builtin/periodic_action/nanosec", replay, 3},
          {"session@S/periodic_action", replay, 3},
          {"participant@Known/domain_id", replay, 4},
          {"route@T/dds_output", replay, 5},
          {"route@T/datawriter_qos/depth", replay, 5}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProperty property = property_for(c.role);
        XmlSupport support(property);
        // The argument may be a list separated by ";". For the recorder it has the QoS file first
        // and the service second, and both end up in one tree with each element remembering its
        // own file.
        support.parse_file(c.files);
        // The tree returned by the translation is a temporary that lives until the end of this
        // statement. That is long enough for text_of, which returns a copy.
        const std::string text = text_of(support.transform_to_vozuvi_xml().get());
        // Parsed as the engine parses it: a string without a file of its own.
        const std::unique_ptr<QELXMLUTILSObject, void (*)(QELXMLUTILSObject *)> parsed(
            QELXMLUTILSParser_parseString(text.c_str(), nullptr), QELXMLUTILSParser_freeDom);
        ASSERT_NE(parsed, nullptr) << text;
        for (const Expected &e : c.expected) {
            SCOPED_TRACE(e.path);
            const QELXMLUTILSObject *element = find(parsed.get(), e.path);
            ASSERT_NE(element, nullptr) << text;
            // The text was parsed from memory, with no file name given, so the path and the line
            // can only come from what the serializer wrote into the text.
            EXPECT_EQ(QELXMLUTILSObject_getFilePath(element), e.file);
            EXPECT_EQ(QELXMLUTILSObject_getLineNumber(element), e.line);
        }
    }
}

}  // namespace

namespace {

// ---- xmlconvert ------------------------------------------------------------------------------------

class XmlConversion : public XmlLoading {
protected:
    // The old document converted into the current format, as text.
    std::string convert(ApplicationRoleKind target, const std::string &old_text)
    {
        // Converting needs two roles: the converter's own, which decides how the files are
        // processed, and the role whose old format is read. The second must be set before the
        // XmlSupport is built, since the constructor refuses a role that cannot be converted.
        ServiceProperty property = property_for(qel::recording::XML_CONVERTER);
        property.xml_conversion_role = target;
        property.cfg_file = write("old.xml", old_text).string();
        XmlSupport support(property);
        // Parses the files named in the settings, validates them against the old schema and
        // prepares them for the transformation. It has to come before the transformation, and it
        // throws on a document that is not in the old format.
        support.parse_and_process_config_files(property);
        return text_of(support.transform_to_recorder_xml().get());
    }
    // Loads a converted document with the current schema of its role.
    void expect_valid(ApplicationRoleKind role, const std::string &converted)
    {
        // Uses a new object with the target role. The object that did the conversion works with
        // the old schemas and could not judge the result.
        const ServiceProperty property = property_for(role);
        XmlSupport support(property);
        const char *strings[] = {converted.c_str()};
        // Prints the converted text on failure. It is generated, so without it the line named by a
        // violation would refer to nothing the reader can see.
        EXPECT_EQ(failure_of([&] { support.parse_string_array(strings, 1); }), "") << converted;
    }
};

// A small old recorder document with one domain D0, one topic group All and one record group RG
// that joins them. The database part is the piece most cases vary; the second argument is placed
// after the record group, for settings at the level of the recorder.
std::string old_recorder(const std::string &database, const std::string &more = "")
{
    return "<dds><recorder name=\"rec\"><recorder_database>" + database + "</recorder_database>" +
           "<domain name=\"D0\"><domain_id>0</domain_id></domain>"
           "<topic_group name=\"All\"><topics><topic_expr>*</topic_expr><exemption>X*</exemption></topics>"
           "</topic_group><record_group name=\"RG\"><domain_ref><element>D0</element></domain_ref>"
           "<topic_ref><element>All</element></topic_ref></record_group>" +
           more + "</recorder></dds>";
}

// An old database name becomes a plain file when no segmentation is asked for, and an expression
// for a series of files when it is.
TEST_F(XmlConversion, OldRecorderDatabasesBecomeFilesOrFileSets)
{
    struct Case {
        const char *database;
        // A plain name is split at its last dot: "my.rec.db" gives the file "my.rec" and the
        // suffix "db". With segments the name stays whole and a range follows it: 4 segments from
        // number 2 give 2-5, and 3 without a start number give 0-2. A size limit without a number
        // of segments gives an open range, "%auto:0%".
        std::vector<std::pair<const char *, const char *>> texts;  // element and text in the result
    } cases[] = {
        {"<database_name>my.rec.db</database_name>", {{"file", "my.rec"}, {"file_suffix", "db"}}},
        {"<database_name>my.rec.db</database_name><max_file_segments>4</max_file_segments>"
         "<segment_number>2</segment_number>",
         {{"filename_expression", "my.rec.db_%auto:2-5%"}}},
        {"<database_name>r.db</database_name><max_file_segments>3</max_file_segments><set_number>7</set_number>"
         "<rollover>true</rollover><max_file_size>100</max_file_size><overwrite>1</overwrite>"
         "<flush_period>5</flush_period>",
         {{"filename_expression", "r.db_%auto:0-2%"},
          {"execution_dir_expression", "%auto:7%"},
          {"file_size_limit", "100"},
          {"overwrite_policy_kind", "OVERWRITE"},
          {"sec", "5"}}},
        {"<database_name>r.db</database_name><max_file_size>100</max_file_size>",
         {{"filename_expression", "r.db_%auto:0%"}, {"overwrite_policy_kind", "DO_NOT_TOUCH"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.database);
        const std::string converted = convert(qel::recording::RECORDER, old_recorder(c.database));
        for (const auto &[tag, text] : c.texts) {
            // Looks for the element with its text on one line and without attributes, so the test
            // also depends on how the result is laid out.
            EXPECT_NE(converted.find(std::string("<") + tag + ">" + text + "</" + tag + ">"), std::string::npos)
                << tag << "\n"
                << converted;
        }
        expect_valid(qel::recording::RECORDER, converted);
    }
    // A name without a dot cannot be split into file and suffix, and then no file element is
    // written. The same document shows the other part of the conversion: the group's name is
    // joined from record group, domain and topic group, RG, D0 and All, and the exemption becomes
    // a deny filter.
    const std::string converted = convert(qel::recording::RECORDER, old_recorder("<database_name>nodot</database_name>"));
    EXPECT_EQ(converted.find("<file>"), std::string::npos) << converted;
    EXPECT_NE(converted.find("<topic_group participant_ref=\"D0\" name=\"RGD0All\">"), std::string::npos) << converted;
    EXPECT_NE(converted.find("<deny_topic_name_filter>X*</deny_topic_name_filter>"), std::string::npos);
}

// Settings that the current format lacks must not disappear silently. The documents hold many of
// them at once, and each has to leave its own message while the rest is still converted into a
// valid document.
TEST_F(XmlConversion, SettingsWithoutCounterpartAreReportedAsWarnings)
{
    struct Case {
        ApplicationRoleKind target;
        std::string old_text;
        // The texts are matched character by character, including double blanks and unusual
        // spellings, so they have to be changed together with the messages they come from.
        std::vector<std::string> warnings;
    };
    const std::string database = "<database_name>a.db</database_name>";
    // Input and output differ in topic name and in type name, and the input also names a record
    // group and a domain. This one element is behind several of the expected warnings.
    const std::string replay_topic =
        "<replay_topic name=\"RT\"><input><topic_name>A</topic_name><type_name>TA</type_name>"
        "<record_group_name>g</record_group_name><domain_name>d</domain_name></input>"
        "<output><topic_name>B</topic_name><type_name>TB</type_name></output>"
        "<decryption_mode>x</decryption_mode></replay_topic>";
    const std::vector<Case> cases = {
        {qel::recording::RECORDER,
         old_recorder(database + "<path_separator>/</path_separator><create_index>1</create_index>"
                                 "<self_contained>1</self_contained><builtin_topic_metadata_fields/>"
                                 "<user_topic_metadata_fields/><sqlite_pragmas/>",
                      "<verbosity>3</verbosity><auto_start_mode>DISCOVERY_RECORD_ENABLED</auto_start_mode>"
                      "<security/><domain name=\"D1\"><deserialize_mode>QELDDS_DESERIALIZEMODE_ALWAYS"
                      "</deserialize_mode></domain><domain name=\"D2\"><deserialize_mode>"
                      "QELDDS_DESERIALIZEMODE_NEVER</deserialize_mode></domain>"),
         {"Warning: Recording Service does not  currently support 'verbosity' in XML. However, you can specify "
          "-verbosity at  the command-line.",
          "Warning: Recording Service does not currently support 'DISCOVERY_RECORD_ENABLED.' Recording Service "
          "configured as enabled.",
          "Warning: Recording Service does not yet support 'security'",
          "Warning: Recording Service does not currently  support 'path_separator'",
          "Warning: Recording Service no longer supports  'create_index'",
          "Warning: Replay Service no longer supports 'self_contained'",
          "Warning: Recording Service does not currently  support 'builtin_topic_metadata_fields'",
          "Warning: Recording Service does not currently support 'user_topic_metadata_fields'",
          "Warning: Recording Service does not currently support 'sqlite_pragmas'",
          "Warning: Recording Service does not currently support multiple deserialization modes in a single "
          "recording. Parsing first occurence, rest occurences will be ignored."}},
        {qel::recording::REPLAY,
         "<dds><replay_service name=\"rs\"><annotation/><auto_exit>1</auto_exit>"
         "<use_original_partitions>1</use_original_partitions>"
         "<time_control><start_mode>LOOP</start_mode><time_mode>ABSOLUTE</time_mode><start_offset/></time_control>"
         "<replay_database name=\"db\"><filename>a.db</filename><path_separator>/</path_separator>"
         "<readonly>1</readonly><security/><time_control><rate>2</rate></time_control>"
         "<session name=\"s\">" +
             replay_topic +
             "</session></replay_database>"
             "<replay_database name=\"db2\"><filename>b.db</filename></replay_database></replay_service></dds>",
         {"Warning: Replay Service no longer supports 'annotation'",
          "Warning: Replay Service does not yet support 'auto_exit'",
          "Warning: Replay Service does not yet  support 'use_original_partitions'",
          "Warning: Replay Service does not yet  support 'LOOP'",
          "Warning: Multple replay_databases configured. Only replay_database 'db' will be converted",
          "Warning: Replay Service no longer supports 'path_separator'",
          "Warning: Replay Service no longer supports 'readonly'",
          "Warning: Replay Service does not yet  support 'security'",
          "Warning: 'time_control' set in both <replay_service name=\"rs\"> and <replay_database>. Using values "
          "from <replay_service>",
          "Warning: Replay Service no longer supports 'time_mode'",
          "Warning: Replay Service no longer supports 'start_offset'",
          "Warning: Different input and output 'topic_name' specified.  Using input values.",
          "Warning: Different input and output 'type_name' specified.  Using input values.",
          "Warning: Security is not yet supported ",
          "Warning: Replay Service no longer  expects a 'record_group_name' in the table name.",
          "Warning: Replay Service no longer expects a 'domain_name' in the table name."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old_text);
        VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
        // The verbosity of the whole logger is saved, raised so that warnings are written, and put
        // back as soon as the conversion is done. The validation below then runs at the usual
        // level.
        const int before = VESK_Config_Logger_get_verbosity(logger);
        VESK_Config_Logger_set_verbosity(logger, QEL_LOG_VERBOSITY_WARNING);
        LogCapture log;
        const std::string converted = convert(c.target, c.old_text);
        VESK_Config_Logger_set_verbosity(logger, before);
        for (const std::string &warning : c.warnings) {
            // Exactly one message per setting, even when the cause occurs more than once: two
            // domains with different deserialization modes, or two replay databases, are reported
            // by a single line.
            EXPECT_EQ(log.count_containing(warning), 1u) << warning;
        }
        expect_valid(c.target, converted);
    }
}

// Follows one old replay document through the whole conversion. The old format keeps participants,
// types and sessions inside the database element; in the new one they are separate parts that
// refer to each other by name.
TEST_F(XmlConversion, AnOldReplayBecomesALegacyStorageReplay)
{
    const std::string converted = convert(
        qel::recording::REPLAY,
        "<dds><replay_service name=\"rs\"><administration><domain_id>4</domain_id></administration>"
        "<time_control><start_mode>MANUAL</start_mode><rate>2</rate><start_time><sec>1</sec></start_time>"
        "</time_control><replay_database name=\"db\"><fileset><path_prefix>rec</path_prefix><set_number>1"
        "</set_number><start_segment>0</start_segment></fileset><participant><domain_id>9</domain_id></participant>"
        "<type_config><type><element><type_name>M::T</type_name><registered_type_name><element>T</element>"
        "</registered_type_name></element></type></type_config>"
        "<session name=\"s\"><thread><size>2</size></thread><replay_topic name=\"RT\"><input><topic_name>A"
        "</topic_name><type_name>T</type_name><domain_name>dom</domain_name></input></replay_topic></session>"
        "</replay_database></replay_service></dds>");
    // Some of these are derived rather than copied. MANUAL start becomes enabled="false". The
    // prefix "rec" with set 1 and segment 0 becomes "rec_1_0". The participant is named after the
    // database, "db" and "Participant", and the session and the domain map refer to it by that
    // name. The topic becomes a pair of filters.
    for (const char *expected :
         {"<replay_service name=\"rs\" enabled=\"false\">", "<file_path>rec_1_0</file_path>",
          "<domain_map legacy_domain_name=\"dom\" participant_ref=\"dbParticipant\"/>", "<rate>2</rate>",
          "<begin_time>", "<domain_participant name=\"dbParticipant\">", "<domain_id>9</domain_id>",
          "<register_type name=\"T\" type_ref=\"M::T\"/>",
          "<session name=\"s\" default_participant_ref=\"dbParticipant\">", "<thread_pool>",
          "<allow_topic_name_filter>A</allow_topic_name_filter>",
          "<allow_type_name_filter>T</allow_type_name_filter>"}) {
        EXPECT_NE(converted.find(expected), std::string::npos) << expected << "\n" << converted;
    }
    expect_valid(qel::recording::REPLAY, converted);
}

TEST_F(XmlConversion, TheOldDocumentIsValidatedAgainstTheOldSchema)
{
    ServiceProperty property = property_for(qel::recording::XML_CONVERTER);
    property.xml_conversion_role = qel::recording::RECORDER;
    // A current document is not an old one.
    property.cfg_file = write("current.xml", service_document("R")).string();
    XmlSupport support(property);
    // The document is well formed and valid in the current format. It must be refused at
    // validation, before the transformation could turn it into something incomplete.
    const std::string failure = failure_of([&] { support.parse_and_process_config_files(property); });
    EXPECT_NE(failure.find("validate file " + property.cfg_file), std::string::npos) << failure;

    // A copy with one setting changed, so the role is the sole reason for the failure. It is
    // refused by the constructor, before any file is read, and the object is therefore built
    // inside the checked call.
    ServiceProperty wrong = property;
    wrong.xml_conversion_role = qel::recording::CONVERTER;
    EXPECT_NE(failure_of([&] { XmlSupport unused(wrong); }).find("xml support"), std::string::npos);
}

}  // namespace
