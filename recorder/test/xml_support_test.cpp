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

}  // namespace

namespace {
TEST(XmlSmoke, Examples)
{
    struct Case {
        ApplicationRoleKind role;
        const char *file;
        const char *service;
    } cases[] = {{qel::recording::RECORDER, "record.xml", "Record"},
                 {qel::recording::REPLAY, "replay.xml", "Replay"},
                 {qel::recording::CONVERTER, "convert.xml", "Convert"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Translation t(c.role, read_file(EXAMPLES / c.file));
        ASSERT_NE(t.routing(), nullptr);
        const std::string xml = text_of(t.routing());
        std::printf("%s\n", xml.c_str());
        EXPECT_TRUE(qel::recording::service::detail::create_routing_engine(xml, c.service, c.role));
    }
}
}  // namespace
