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

void ensure_globals()
{
    static const bool done = [] {
        XmlSupport::initialize_globals();
        return true;
    }();
    (void)done;
}

ServiceProperty property_for(ApplicationRoleKind role)
{
    ServiceProperty property;
    property.application_role = role;
    return property;
}

std::string text_of(const QELXMLUTILSObject *node)
{
    const std::shared_ptr<char> text = XmlSupport::convert_xml_to_string(node);
    return text ? std::string(text.get()) : std::string();
}

// Every element with the tag below `root`, in document order.
std::vector<QELXMLUTILSObject *> all(QELXMLUTILSObject *root, const std::string &tag)
{
    struct Walk {
        std::string tag;
        std::vector<QELXMLUTILSObject *> found;
    } walk{tag, {}};
    QELXMLUTILSObject_visit(
        QELXMLUTILSObject_isDocument(root) ? QELXMLUTILSObject_getRootElement(root) : root,
        [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
            auto *w = static_cast<Walk *>(data);
            if (w->tag == QELXMLUTILSObject_getTagName(e)) {
                w->found.push_back(e);
            }
            return DDS_BOOLEAN_TRUE;
        },
        &walk);
    return walk.found;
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
    Translation(ApplicationRoleKind role, const std::string &xml, bool validate = true)
        : property_(property_for(role))
    {
        ensure_globals();
        property_.enforce_xsd_validation = validate;
        support_ = std::make_unique<XmlSupport>(property_);
        const char *strings[] = {xml.c_str()};
        support_->parse_string_array(strings, 1);
    }
    XmlSupport &support() { return *support_; }
    QELXMLUTILSObject *routing()
    {
        if (!routing_) {
            routing_ = support_->transform_to_vozuvi_xml();
        }
        return routing_.get();
    }

private:
    ServiceProperty property_;
    std::unique_ptr<XmlSupport> support_;
    std::shared_ptr<QELXMLUTILSObject> routing_;
};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const fs::path EXAMPLES = fs::path(CORVANE_SOURCE_DIR) / "examples" / "recording";

// ---- Vocabulary -------------------------------------------------------------------------------

TEST(XmlVocabulary, StoragePluginTagsDifferAndParticipantReferencesAgree)
{
    using namespace qel::recording::config;
    EXPECT_EQ(STORAGE_PLUGIN_TAG, "plugin");
    EXPECT_EQ(PLUGIN_TAG, "storage_plugin");
    EXPECT_EQ(PARTICIPANT_REF_ATTR, LEGACY_PARTICIPANT_ATTR);
    EXPECT_EQ(qel::recording::DOMAIN_PARTICIPANT_TAG, DOMAIN_PARTICIPANT_TAG);
    char snippet[256];
    std::snprintf(snippet, sizeof(snippet), PROPERTY_ELEMENT_TEMPLATE.c_str(), "n", "v");
    EXPECT_STREQ(snippet, "<element>\n<name>n</name>\n<value>v</value>\n</element>\n");
}

// Raises the routing log-service verbosity (the recording log sites) for the scope.
class RoutingVerbosity {
public:
    explicit RoutingVerbosity(int mask)
    {
        VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
        before_ = VESK_Config_Logger_get_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING);
        VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, mask);
    }
    ~RoutingVerbosity()
    {
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_ROUTING,
                                                    before_);
    }

private:
    int before_ = 0;
};

// The message of the exception `action` throws, "" when it throws none.
std::string failure_of(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

std::string service_document(const std::string &name, const std::string &body = "")
{
    return "<dds><recording_service name=\"" + name + "\">" + body + "</recording_service></dds>";
}

// ---- Loading -----------------------------------------------------------------------------------

class XmlLoading : public testsupport::TempDirTest {
protected:
    void SetUp() override { ensure_globals(); }

    // A program directory four levels down, so that both installation places are inside the
    // temporary directory: <tmp>/a/b/c/bin.
    std::string program_directory() const
    {
        const fs::path bin = tmp_.path() / "a" / "b" / "c" / "bin";
        fs::create_directories(bin);
        return bin.string();
    }
    fs::path write(const fs::path &relative, const std::string &text) const
    {
        const fs::path path = tmp_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path;
    }
    static std::vector<std::string> service_names(const XmlSupport &support)
    {
        std::vector<std::string> names;
        for (QELXMLUTILSObject *e : all(support.xml_root(), "recording_service")) {
            names.emplace_back(QELXMLUTILSObject_getName(e));
        }
        return names;
    }
};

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
    XmlSupport second(property);
    EXPECT_TRUE(second.load_default_files(directory, "QEL_RECORDING_SERVICE.xml", user.string()));
    EXPECT_EQ(service_names(second), (std::vector<std::string>{"Module", "User"}));
}

TEST_F(XmlLoading, MissingFilesAreOnlyLogged)
{
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    RoutingVerbosity verbosity(15);
    LogCapture log;
    EXPECT_TRUE(support.load_default_files(program_directory(), "QEL_RECORDING_SERVICE.xml",
                                           tmp_.file("USER_RECORDING_SERVICE.xml").string()));
    EXPECT_EQ(support.xml_root(), nullptr);
    EXPECT_EQ(log.count_containing("file not found"), 2u);
    EXPECT_EQ(log.count_containing("resource/xml/QEL_RECORDING_SERVICE.xml"), 1u);
}

TEST_F(XmlLoading, AUserFileThatDoesNotParseStopsLoadingAndKeepsTheInstallationFile)
{
    const std::string directory = program_directory();
    write("a/xml/QEL_RECORDING_SERVICE.xml", service_document("Shipped"));
    const fs::path user = write("USER_RECORDING_SERVICE.xml", "<dds><recording_service name=\"User\"></dds>");
    const ServiceProperty property = property_for(qel::recording::RECORDER);
    XmlSupport support(property);
    LogCapture log;
    const std::string failure =
        failure_of([&] { support.load_default_files(directory, "QEL_RECORDING_SERVICE.xml", user.string()); });
    EXPECT_NE(failure.find("parse file " + user.string()), std::string::npos) << failure;
    EXPECT_EQ(service_names(support), (std::vector<std::string>{"Shipped"}));
}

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
    support.parse_file(first.string());
    support.parse_file(second.string());
    const auto participants = all(support.xml_root(), "domain_participant");
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_STREQ(QELXMLUTILSObject_getName(participants[0]), "file-value");
    EXPECT_EQ(child_text(participants[0], "domain_id"), "7");
}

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
    fs::current_path(tmp_.path());
    for (const char *name : {"USER_RECORDING_SERVICE.xml", "USER_REPLAY_SERVICE.xml", "USER_CONVERTER.xml"}) {
        write(name, service_document("User"));
    }
    const ServiceProperty property = property_for(qel::recording::XML_CONVERTER);
    XmlSupport support(property);
    EXPECT_FALSE(support.load_default_files());
    EXPECT_EQ(support.xml_root(), nullptr);
    // The recorder does load its user file from the working directory.
    const ServiceProperty recorder = property_for(qel::recording::RECORDER);
    XmlSupport loaded(recorder);
    EXPECT_TRUE(loaded.load_default_files());
    EXPECT_EQ(service_names(loaded), (std::vector<std::string>{"User"}));
    fs::current_path(previous);
}

// Bad documents: a clear error naming the source, and nothing of them loaded.
TEST_F(XmlLoading, BadDocumentsFailWithTheirSourceAndLoadNothing)
{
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
