// Loading, validation and translation of the collector's configuration documents.
#include "qel/monitoring/collector/config/XmlSupport.hpp"

#include <stdexcept>

#include "CollectorXmlTexts.hpp"
#include "qel/monitoring/collector/Log.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "qel/rodidave/xml/ConfigurationDocuments.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/xml/log_templates.h"

namespace qel::monitoring::collector::config {

using qel::rodidave::ServiceException;

namespace {

// merge_document and the validator never see this constant; it only names the text handed to the
// XML globals in initialize_globals.
const char COMMON_DEFINITIONS_RESOURCE[] = "definitions/qel_service_common_definitions.xsd";
// The module directory buffer: at most 4095 characters and the terminator.
constexpr size_t SELF_DIRECTORY_BUFFER_SIZE = 4096;

}  // namespace

// ---- Globals, names and maps ----------------------------------------------------------------------

void XmlSupport::initialize_globals()
{
    // A reference of its own on the XML globals, so that finalize_globals releases exactly it.
    if (!QELXMLUTILSGlobals_initialize()) {
        throw ServiceException("initialize_globals", QELXMLUTILS_LOG_REGISTER_DEFINITION_FAILURE_s, "common XSD");
    }
    // The routing engine registers the same text under the same name: registering it again
    // replaces it with itself.
    if (!QELXMLUTILSGlobals_registerStringResource(COMMON_DEFINITIONS_RESOURCE, COLLECTOR_COMMON_DEFINITIONS_XSD,
                                                   static_cast<DDS_UnsignedLong>(COLLECTOR_COMMON_DEFINITIONS_XSD_COUNT))) {
        // Gives back the reference taken above: the throw tells the caller that initialization
        // failed, so it has no reference of its own to finalize later.
        QELXMLUTILSGlobals_finalize();
        throw ServiceException("initialize_globals", QELXMLUTILS_LOG_REGISTER_DEFINITION_FAILURE_s, "common XSD");
    }
}

// Pairs with one successful initialize_globals. Calling it after that method threw would release a
// reference that belongs to another user of the XML globals.
void XmlSupport::finalize_globals() { QELXMLUTILSGlobals_finalize(); }

// Each constant is a function-local static, built on first call. Other static initializers can
// therefore use it whatever the order of translation units, and the returned reference stays valid
// between calls.
#define QEL_COLLECTOR_XML_CONSTANT(function, value) \
    const std::string &XmlSupport::function()       \
    {                                               \
        static const std::string text(value);       \
        return text;                                \
    }

// The maps below build their keys and resource names from this tag, so changing it changes which
// elements are recognised and the plural resource name together.
QEL_COLLECTOR_XML_CONSTANT(collector_service_tag, "collector_service")
QEL_COLLECTOR_XML_CONSTANT(default_configuration_file_name, "QEL_COLLECTOR_SERVICE.xml")
QEL_COLLECTOR_XML_CONSTANT(user_configuration_file_name, "USER_COLLECTOR_SERVICE.xml")
QEL_COLLECTOR_XML_CONSTANT(path_to_shipped_xml, "/../../../xml/")
QEL_COLLECTOR_XML_CONSTANT(path_to_module_xml, "/../../resource/xml/")

#undef QEL_COLLECTOR_XML_CONSTANT

const XmlSupport::EntityKindMap &XmlSupport::entity_kind_map()
{
    static const EntityKindMap map = {{collector_service_tag(), EntityKind::COLLECTOR_SERVICE}};
    return map;
}

// Gives the plural resource name of a kind, here "collector_services". entity_tag_name depends on
// that plural being the tag plus exactly one character.
const XmlSupport::EntityKindToResourceMap &XmlSupport::entity_kind_to_resource_map()
{
    static const EntityKindToResourceMap map = {{EntityKind::COLLECTOR_SERVICE, collector_service_tag() + "s"}};
    return map;
}

// The inverse of entity_kind_to_resource_map. The two are written out separately, so a new kind
// has to be added to both, and to entity_kind_map as well.
const XmlSupport::ResourceKindToEntityMap &XmlSupport::resource_kind_to_entity_map()
{
    static const ResourceKindToEntityMap map = {{collector_service_tag() + "s", EntityKind::COLLECTOR_SERVICE}};
    return map;
}

// Accepts null, and answers OTHER for a null element, an element without a tag name and an unknown
// tag alike. Callers can pass a lookup result straight in. The null test on the tag must stay
// ahead of the map search, which would otherwise build a std::string from a null pointer.
EntityKind XmlSupport::entity_kind(const QELXMLUTILSObject *element)
{
    const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    if (tag == nullptr) {
        return EntityKind::OTHER;
    }
    const auto found = entity_kind_map().find(tag);
    return found == entity_kind_map().end() ? EntityKind::OTHER : found->second;
}

// Derives the tag from the resource name by cutting the last character: "collector_services"
// becomes "collector_service". A kind with no entry, such as OTHER, makes at() throw
// std::out_of_range.
std::string XmlSupport::entity_tag_name(EntityKind kind)
{
    const std::string &resource = entity_kind_to_resource_map().at(kind);
    return resource.substr(0, resource.size() - 1);
}

// Returns null for a null document, for a name that is not found and for an element of another
// kind. A failed lookup needs no test of its own, because entity_kind maps null to OTHER.
QELXMLUTILSObject *XmlSupport::look_up_service(const QELXMLUTILSObject *document, const std::string &name)
{
    if (document == nullptr) {
        return nullptr;
    }
    QELXMLUTILSObject *element = QELXMLUTILSObject_lookUp(document, name.c_str());
    return entity_kind(element) == EntityKind::COLLECTOR_SERVICE ? element : nullptr;
}

// The text is allocated by the XML library, so it carries DDS_String_free as its deleter; the
// default delete would not match that allocation.
std::shared_ptr<char> XmlSupport::convert_xml_to_string(const QELXMLUTILSObject *document)
{
    return std::shared_ptr<char>(QELXMLUTILSObject_toString(document), [](char *text) { DDS_String_free(text); });
}

// ---- The object -----------------------------------------------------------------------------------

XmlSupport::XmlSupport(const ServiceProperty &property)
    : enforce_xsd_validation_(property.enforce_xsd_validation), user_environment_(property.user_environment)
{
    // Both tools are built once here and reused for every document. If a later step throws, the
    // destructor does not run, but a tool already stored in its smart pointer is still released.
    transformer_.reset(QELXMLUTILSTransformer_newFromStringArray(
                           COLLECTOR_SERVICE_XSLT, static_cast<DDS_UnsignedLong>(COLLECTOR_SERVICE_XSLT_COUNT)),
                       QELXMLUTILSTransformer_delete);
    if (!transformer_) {
        throw ServiceException("XmlSupport", QEL_LOG_CREATION_FAILURE_s, "XSLT transformation");
    }
    // Built even when enforce_xsd_validation_ is off, because validate() uses it regardless of
    // that setting.
    validator_.reset(QELXMLUTILSValidator_newFromStringArray(COLLECTOR_SERVICE_XSD,
                                                             static_cast<DDS_UnsignedLong>(COLLECTOR_SERVICE_XSD_COUNT)),
                     QELXMLUTILSValidator_delete);
    if (!validator_) {
        throw ServiceException("XmlSupport", QEL_LOG_CREATION_FAILURE_s, "XSD validator");
    }
}

// root_ is a raw pointer that this object owns. It is still null when no document was ever merged,
// hence the test.
XmlSupport::~XmlSupport()
{
    if (root_ != nullptr) {
        QELXMLUTILSParser_freeDom(root_);
    }
}

// The order matters: the default files are loaded first and the user's own file is merged into
// what they left in root_. With defaults skipped and an empty cfg_file nothing is loaded, and on a
// fresh object transform_to_vozuvi_xml then throws.
void XmlSupport::parse_and_process_config_files(const ServiceProperty &property)
{
    if (!property.skip_default_files) {
        load_default_files();
    }
    if (!property.cfg_file.empty()) {
        parse_file(property.cfg_file);
    }
}

void XmlSupport::load_default_files()
{
    char directory[SELF_DIRECTORY_BUFFER_SIZE] = {};
    if (!QELOsapiUtility_getSelfDirectoryPath(directory, sizeof(directory))) {
        throw ServiceException("load_default_files", QEL_LOG_ANY_s, "Failed to get executable path");
    }
    load_default_files(directory, default_configuration_file_name(), user_configuration_file_name());
}

// The search itself is done by the shared helper; this method supplies the two reactions. A path
// given to the first callback goes through parse_file, which throws if it cannot be parsed, while
// a path given to the second only produces a warning, so that callback does not end the load.
void XmlSupport::load_default_files(const std::string &directory, const std::string &default_file_name,
                                    const std::string &user_file_name)
{
    qel::rodidave::xml::load_default_files(
        directory, path_to_shipped_xml(), path_to_module_xml(), default_file_name, user_file_name,
        [this](const std::string &path) { parse_file(path); },
        [](const std::string &path) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "load_default_files", QEL_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s,
                              path.c_str());
        });
}

// The normalized form serves the log, the error text and the source name given to merge. The
// parser receives the list exactly as the caller wrote it.
void XmlSupport::parse_file(const std::string &list)
{
    const std::string normalized = qel::rodidave::util::normalize_path(list);
    QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "parse_file", QELXMLUTILS_LOG_PARSER_LOAD_FILE_s, normalized.c_str());
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseUrlGroupList(list.c_str());
    if (document == nullptr) {
        throw ServiceException("parse_file", QELXML_LOG_PARSER_PARSE_FILE_FAILURE_s, normalized);
    }
    merge(document, "parse_file", normalized);
}

void XmlSupport::parse_string_array(const char *const *strings, unsigned int count)
{
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseStringArray(strings, count);
    if (document == nullptr) {
        throw ServiceException("parse_string_array", QELXML_LOG_PARSER_PARSE_FILE_FAILURE_s, "string://");
    }
    merge(document, "parse_string_array", "string://");
}

// Both parse methods end here, so files and in-memory text get the same treatment. root_ is handed
// over together with the new document, and process_loaded_xml_files is passed as the step to run
// on a loaded one. The function and source names come from the calling parser.
void XmlSupport::merge(QELXMLUTILSObject *document, const char *function, const std::string &source)
{
    qel::rodidave::xml::merge_document(
        root_, document, [this](QELXMLUTILSObject *loaded) { process_loaded_xml_files(loaded); }, function, source);
}

// Runs as the callback of merge. Switched-off validation is expressed by passing a null validator,
// while expansion with the user environment is requested in both cases.
void XmlSupport::process_loaded_xml_files(QELXMLUTILSObject *document)
{
    qel::rodidave::xml::expand_and_validate(document, root_, user_environment_,
                                            enforce_xsd_validation_ ? validator_.get() : nullptr);
}

// Checks one element on demand and ignores enforce_xsd_validation_, unlike the loading path. A
// missing tag name is replaced by an empty text so that no null pointer reaches the exception's
// arguments.
void XmlSupport::validate(const QELXMLUTILSObject *element)
{
    if (!QELXMLUTILSValidator_validate(validator_.get(), element)) {
        const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
        throw ServiceException("validate", QELXMLUTILS_LOG_VALIDATOR_VALIDATE_ENTITY_FAILURE_s,
                               tag != nullptr ? tag : "");
    }
}

std::shared_ptr<QELXMLUTILSObject> XmlSupport::transform_to_vozuvi_xml()
{
    // A missing root_ and a failed transformation both end as null, so one test below covers them
    // and the caller gets the same exception for either.
    QELXMLUTILSObject *document =
        root_ != nullptr ? QELXMLUTILSTransformer_transformWithParams(transformer_.get(), root_, nullptr, 0) : nullptr;
    if (document == nullptr) {
        throw ServiceException("transform_to_vozuvi_xml", QELXMLUTILS_LOG_TRANSFORMER_TRANSFORM_FAILURE_ss,
                               "Monitoring Collector", "Vozuvi");
    }
    // The result is a document of its own, freed with the last shared_ptr to it. root_ remains
    // owned by this object and can be transformed again.
    return std::shared_ptr<QELXMLUTILSObject>(document, QELXMLUTILSParser_freeDom);
}

}  // namespace qel::monitoring::collector::config
