// Loading, validation and translation of the recording tools' configuration documents.
#include "qel/recording/config/XmlSupport.hpp"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "XmlTexts.hpp"
#include "basrel/records.h"
#include "qel/recording/config/XmlTags.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "qel/rodidave/xml/ConfigurationDocuments.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/xml/log_templates.h"
#include "vesk/xml/qos_profile.h"
#include "vozuvi/service/service.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::recording::config {

using qel::rodidave::ServiceException;

namespace {

// Kind given to each parameter that filled builds, so the tables below need only a name and a
// value.
constexpr DDS_Long PARAMETER_KIND_STRING = QELXMLUTILS_TRANSFORMATION_PARAMETER_KIND_STRING;
// The directory buffer handed to the platform, as large as the longest path it may return.
constexpr size_t SELF_DIRECTORY_BUFFER_SIZE = 4097;

// Name under which initialize_globals registers the common schema text. Schemas find it by this
// name, so it must match their reference character for character.
const char COMMON_DEFINITIONS_RESOURCE[] = "definitions/qel_recorder_common_definitions.xsd";

// A text cut into an array of pieces, with the number of pieces. The pointers are borrowed:
// nothing here frees them, and copying the struct does not copy the text.
struct CompiledText {
    const char *const *pieces;
    int count;
};

// Stylesheet and schema are picked as one pair, so that a document is checked against the schema
// of the same role whose stylesheet translates it.
struct RoleTexts {
    CompiledText stylesheet;
    CompiledText schema;
};

// Picks the texts the constructor compiles. The second argument is read only for XML_CONVERTER:
// with REPLAY there, the result is the replay conversion stylesheet and the legacy replay schema,
// while CONVERTER has no such pair and ends in the exception. For the other roles it is ignored.
RoleTexts texts_for(ApplicationRoleKind role, ApplicationRoleKind xml_conversion_role)
{
    switch (role) {
    case RECORDER:
        return {{RECORDER_XSLT, RECORDER_XSLT_COUNT}, {RECORDER_XSD, RECORDER_XSD_COUNT}};
    case REPLAY:
        return {{REPLAY_XSLT, REPLAY_XSLT_COUNT}, {REPLAY_XSD, REPLAY_XSD_COUNT}};
    case CONVERTER:
        return {{CONVERTER_XSLT, CONVERTER_XSLT_COUNT}, {CONVERTER_XSD, CONVERTER_XSD_COUNT}};
    case XML_CONVERTER:
        if (xml_conversion_role == RECORDER) {
            return {{XML_RECORDER_CONVERTER_XSLT, XML_RECORDER_CONVERTER_XSLT_COUNT},
                    {RECORDER_LEGACY_XSD, RECORDER_LEGACY_XSD_COUNT}};
        }
        if (xml_conversion_role == REPLAY) {
            return {{XML_REPLAY_CONVERTER_XSLT, XML_REPLAY_CONVERTER_XSLT_COUNT},
                    {REPLAY_LEGACY_XSD, REPLAY_LEGACY_XSD_COUNT}};
        }
        // Leaves the switch for the throw below, as the default case does: a combination without
        // texts must not yield an object with nothing to compile.
        break;
    default:
        break;
    }
    throw ServiceException("XmlSupport", QEL_LOG_INIT_FAILURE_s, "xml support");
}

// One row of a table. Both members point to string literals, which live as long as the program, so
// the rows stay valid however long the lists made from them are used.
struct ParameterText {
    const char *name;
    const char *value;
};

// The parameter lists, in the order in which they are passed.
const ParameterText RECORD_PARAMETERS[] = {
    {"RECORDER_ADAPTER_PLUGIN_NAME_PARAM", "StorageAdapterPlugin"},
    {"RECORDER_PROCESSOR_NAME_PARAM", "qel.recording.processors.periodic_processor"},
    {"RECORDER_TOPIC_FQN_PROPERTY_PARAM", "qel.recorder.topic.fqn"},
    {"RECORDER_ADAPTER_CONNECTION_NAME_PARAM", "qel.recorder.adapter.storage"},
    {"RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM", "OUTPUT"},
    {"RECORDER_BUILTIN_DISCOVERY_NM_PARAM", "qel.recorder.builtin"},
};

// Only one list goes into a translation, so a table must hold everything its stylesheet needs,
// even if another table has it too. A name that stands in several tables has the same value in
// each, such as qel.recorder.adapter.storage here and in the recorder's table; change such values
// together.
const ParameterText REPLAY_PARAMETERS[] = {
    {"REPLAY_ADAPTER_PLUGIN_NAME_PARAM", "StorageAdapterPlugin"},
    {"REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM", "qel.replay.connection.input"},
    {"REPLAY_ADAPTER_OUTPUT_CONNECTION_NAME_PARAM", "qel.replay.connection.output"},
    {"REPLAY_PROCESSOR_NAME_PARAM", "qel.replay.processors.playback_processor"},
    {"REPLAY_TOPIC_FQN_PROPERTY_PARAM", "qel.replay.topic.fqn"},
    {"REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM", "qel.replay.topic.domain_id"},
    {"RECORDER_ADAPTER_CONNECTION_NAME_PARAM", "qel.recorder.adapter.storage"},
    {"RECORDER_CONNECTION_KIND_NAME_PARAM", "qel.recorder.connection.kind"},
    {"RECORDER_CONNECTION_KIND_INPUT_VALUE_PARAM", "INPUT"},
    {"RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM", "OUTPUT"},
    {"REPLAY_BUILTIN_STREAM_NAME_PARAM", "qel.replay.builtin_stream"},
    {"RECORDER_BUILTIN_DISCOVERY_NM_PARAM", "qel.recorder.builtin"},
};

// Mixes names of the other two tables, since a conversion both reads and writes a storage. The
// plugin is therefore given twice, under its replay name and its recorder name, and two connection
// names of its own keep input_storage and output_storage apart.
const ParameterText CONVERTER_PARAMETERS[] = {
    {"REPLAY_ADAPTER_PLUGIN_NAME_PARAM", "StorageAdapterPlugin"},
    {"RECORDER_ADAPTER_PLUGIN_NAME_PARAM", "StorageAdapterPlugin"},
    {"CONVERTER_ADAPTER_INPUT_CONNECTION_NAME", "input_storage"},
    {"CONVERTER_ADAPTER_OUTPUT_CONNECTION_NAME", "output_storage"},
    {"REPLAY_TOPIC_FQN_PROPERTY_PARAM", "qel.replay.topic.fqn"},
    {"RECORDER_CONNECTION_KIND_NAME_PARAM", "qel.recorder.connection.kind"},
    {"RECORDER_CONNECTION_KIND_INPUT_VALUE_PARAM", "INPUT"},
    {"RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM", "OUTPUT"},
    {"REPLAY_BUILTIN_STREAM_NAME_PARAM", "qel.replay.builtin_stream"},
    {"RECORDER_BUILTIN_DISCOVERY_NM_PARAM", "qel.recorder.builtin"},
    {"REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM", "qel.replay.topic.domain_id"},
    {"REPLAY_PROCESSOR_NAME_PARAM", "qel.replay.processors.playback_processor"},
};

// Fills an empty list with string parameters; a filled list is left as it is.
template <std::size_t N>
XmlTransformationParams::ParameterList &filled(XmlTransformationParams::ParameterList &list,
                                               const ParameterText (&texts)[N])
{
    // Emptiness is the mark for "not filled yet". Without this test each call would append the
    // table again: the recorder's 6 entries would be 12 after the second call. A list that a
    // caller has emptied gets its defaults back at the next call.
    if (list.empty()) {
        for (const ParameterText &t : texts) {
            list.push_back(QELXMLUTILSTransformationParameter{t.name, t.value, PARAMETER_KIND_STRING});
        }
    }
    return list;
}

}  // namespace

// ---- Stylesheet parameters ----------------------------------------------------------------------

XmlTransformationParams::ParameterList XmlTransformationParams::recorder_transformation_parameters_;
// Like the recorder's list, this one starts empty, which is what makes filled copy the table at
// the first request.
XmlTransformationParams::ParameterList XmlTransformationParams::replay_transformation_parameters_;

// Returns the shared list itself and not a copy: an entry that a caller adds or changes here goes
// into every later recorder translation of the process. The same holds for the two lists below.
XmlTransformationParams::ParameterList &XmlTransformationParams::transformation_parameters_record()
{
    return filled(recorder_transformation_parameters_, RECORD_PARAMETERS);
}

XmlTransformationParams::ParameterList &XmlTransformationParams::transformation_parameters_replay()
{
    return filled(replay_transformation_parameters_, REPLAY_PARAMETERS);
}

XmlTransformationParams::ParameterList &XmlTransformationParams::transformation_parameters_converter()
{
    // This list is a local static and not a class member, so it can be reached only through this
    // function.
    static ParameterList list;
    return filled(list, CONVERTER_PARAMETERS);
}

// ---- Globals, tags and file names -----------------------------------------------------------------

void XmlSupport::initialize_globals()
{
    // The common schema includes the engine's definition schemas, which the engine's globals
    // register: take a reference on them, so that the class also serves without a service
    // object (the XML converter). finalize_globals releases it.
    if (!VOZUVIService_initializeGlobals()) {
        // Done before the throw, because the caller gets an exception and so has nothing to
        // balance with finalize_globals.
        VOZUVIService_finalizeGlobals();
        throw ServiceException("initialize_globals", QEL_LOG_INIT_FAILURE_s, "routing service globals");
    }
    // Comes before any XmlSupport object is built, because the constructor compiles the schemas,
    // and a reference to the common one can be resolved only once it is registered.
    if (!QELXMLUTILSGlobals_registerStringResource(COMMON_DEFINITIONS_RESOURCE, RECORDER_COMMON_DEFINITIONS_XSD,
                                                   RECORDER_COMMON_DEFINITIONS_XSD_COUNT)) {
        throw ServiceException("initialize_globals", QELXMLUTILS_LOG_REGISTER_DEFINITION_FAILURE_s, "common XSD");
    }
}

// Call it once for each successful initialize_globals, and after the XmlSupport objects are gone:
// their transformer, validator and document tree belong to the utilities that the last release
// finalises.
void XmlSupport::finalize_globals()
{
    // The last release of the engine's globals finalises the XML utilities (and drops the
    // registered schemas).
    VOZUVIService_finalizeGlobals();
}

const std::string &XmlSupport::recording_service_tag() { return RECORDING_SERVICE_TAG; }
const std::string &XmlSupport::replay_service_tag() { return REPLAY_SERVICE_TAG; }
const std::string &XmlSupport::converter_tag() { return CONVERTER_TAG; }
const std::string &XmlSupport::storage_tag() { return STORAGE_TAG; }
const std::string &XmlSupport::participant_tag() { return qel::recording::DOMAIN_PARTICIPANT_TAG; }
const std::string &XmlSupport::session_tag() { return qel::recording::SESSION_TAG; }
const std::string &XmlSupport::topic_group_tag() { return qel::recording::TOPIC_GROUP_TAG; }
const std::string &XmlSupport::topic_tag() { return qel::recording::TOPIC_TAG; }

// Each use defines one accessor with its own local static string. The string is built at the first
// call, so it does not depend on the order in which files initialise their globals, and the
// returned reference stays valid until the program ends.
#define QEL_XML_SUPPORT_CONSTANT(function, value) \
    const std::string &XmlSupport::function()     \
    {                                             \
        static const std::string text(value);     \
        return text;                              \
    }

// The two path values at the end of this list begin and end with a slash, so that they fit between
// a directory and a file name: /a/b/c/d, then /../../../xml/, then QEL_CONVERTER.xml leads to
// /a/xml/QEL_CONVERTER.xml.
QEL_XML_SUPPORT_CONSTANT(default_recording_configuration_file_name, "QEL_RECORDING_SERVICE.xml")
QEL_XML_SUPPORT_CONSTANT(user_recording_configuration_file_name, "USER_RECORDING_SERVICE.xml")
QEL_XML_SUPPORT_CONSTANT(default_replay_configuration_file_name, "QEL_REPLAY_SERVICE.xml")
QEL_XML_SUPPORT_CONSTANT(user_replay_configuration_file_name, "USER_REPLAY_SERVICE.xml")
QEL_XML_SUPPORT_CONSTANT(default_converter_configuration_file_name, "QEL_CONVERTER.xml")
QEL_XML_SUPPORT_CONSTANT(user_converter_configuration_file_name, "USER_CONVERTER.xml")
QEL_XML_SUPPORT_CONSTANT(path_to_shipped_xml, "/../../../xml/")
QEL_XML_SUPPORT_CONSTANT(path_to_module_xml, "/../../resource/xml/")

#undef QEL_XML_SUPPORT_CONSTANT

// ---- Entity maps -------------------------------------------------------------------------------

namespace {

// The three tool roles have the same entities but for the service tag; the converter has no
// participants.
XmlSupport::EntityKindMap make_entity_kind_map(const std::string &service_tag, bool with_participants)
{
    // Maps tag to kind, the direction entity_kind needs. The service tag is the only key that
    // differs between the roles.
    XmlSupport::EntityKindMap map = {
        {service_tag, EntityKind::SERVICE},
        {STORAGE_TAG, EntityKind::STORAGE},
        {qel::recording::SESSION_TAG, EntityKind::SESSION},
        {qel::recording::TOPIC_GROUP_TAG, EntityKind::TOPIC_GROUP},
        {qel::recording::TOPIC_TAG, EntityKind::TOPIC},
    };
    // Without this entry the participant tag is unknown to the role, and entity_kind answers
    // INVALID for such an element in a converter's document.
    if (with_participants) {
        map.emplace(qel::recording::DOMAIN_PARTICIPANT_TAG, EntityKind::DOMAIN_PARTICIPANT);
    }
    return map;
}

XmlSupport::EntityKindToResourceMap make_resource_map(const std::string &service_tag, bool with_participants)
{
    // The service's resource name is its tag with an "s" added, so a tag foo gives foos; the other
    // names are fixed, and storage has no plural. Keep the names distinct, because
    // resource_kind_to_entity_map turns this map round and uses them as keys.
    XmlSupport::EntityKindToResourceMap map = {
        {EntityKind::SERVICE, service_tag + "s"}, {EntityKind::STORAGE, "storage"},
        {EntityKind::SESSION, "sessions"},        {EntityKind::TOPIC_GROUP, "topic_groups"},
        {EntityKind::TOPIC, "topics"},
    };
    // The missing entry also makes entity_tag_name throw when it is asked for a converter's
    // participant.
    if (with_participants) {
        map.emplace(EntityKind::DOMAIN_PARTICIPANT, "domain_participants");
    }
    return map;
}

// The map of the role among the three tool roles' maps; an empty map for any other role.
template <typename Map>
const Map &by_role(ApplicationRoleKind role, const Map &recorder, const Map &replay, const Map &converter)
{
    // Static, because a reference to it is returned. For the same reason the three maps passed in
    // must outlive the call, as the callers' static maps do; a temporary would leave the caller
    // with a dangling reference.
    static const Map none;
    switch (role) {
    case RECORDER:
        return recorder;
    case REPLAY:
        return replay;
    case CONVERTER:
        return converter;
    // XML_CONVERTER and NO_ROLE end here. The empty map makes entity_kind answer INVALID for any
    // tag and entity_tag_name throw for any kind.
    default:
        return none;
    }
}

}  // namespace

const XmlSupport::EntityKindMap &XmlSupport::entity_kind_map(ApplicationRoleKind role)
{
    // All three maps are built at the first call, whatever the role, and are constant afterwards,
    // so references to them can be kept.
    static const EntityKindMap recorder = make_entity_kind_map(RECORDING_SERVICE_TAG, true);
    static const EntityKindMap replay = make_entity_kind_map(REPLAY_SERVICE_TAG, true);
    static const EntityKindMap converter = make_entity_kind_map(CONVERTER_TAG, false);
    return by_role(role, recorder, replay, converter);
}

const XmlSupport::EntityKindToResourceMap &XmlSupport::entity_kind_to_resource_map(ApplicationRoleKind role)
{
    static const EntityKindToResourceMap recorder = make_resource_map(RECORDING_SERVICE_TAG, true);
    static const EntityKindToResourceMap replay = make_resource_map(REPLAY_SERVICE_TAG, true);
    static const EntityKindToResourceMap converter = make_resource_map(CONVERTER_TAG, false);
    return by_role(role, recorder, replay, converter);
}

// Inverse of entity_kind_to_resource_map, from resource name to kind. The first call must
// therefore come with the process's own role: if it came with CONVERTER, domain_participants would
// be unknown to a later call with RECORDER.
const XmlSupport::ResourceKindToEntityMap &XmlSupport::resource_kind_to_entity_map(ApplicationRoleKind role)
{
    // A process runs one role: the map of the first caller's role serves every later call.
    static const ResourceKindToEntityMap map = [role] {
        ResourceKindToEntityMap inverse;
        for (const auto &[kind, name] : entity_kind_to_resource_map(role)) {
            // emplace keeps the first entry for a name, so two kinds with the same resource name
            // would lose one of them here.
            inverse.emplace(name, kind);
        }
        return inverse;
    }();
    return map;
}

// Derives the role from the element's tag alone. Only the three tool roles can result, never
// XML_CONVERTER, because that role has no service tag of its own.
ApplicationRoleKind XmlSupport::application_role(const QELXMLUTILSObject *node)
{
    const char *tag = node != nullptr ? QELXMLUTILSObject_getTagName(node) : nullptr;
    // Covers a null node as well as a node without a tag. It must precede the comparisons, since
    // comparing a std::string with a null pointer is undefined.
    if (tag == nullptr) {
        return NO_ROLE;
    }
    if (RECORDING_SERVICE_TAG == tag) {
        return RECORDER;
    }
    if (REPLAY_SERVICE_TAG == tag) {
        return REPLAY;
    }
    if (CONVERTER_TAG == tag) {
        return CONVERTER;
    }
    return NO_ROLE;
}

// The same tag can give different answers for different roles: the service tag of the replay tool
// is SERVICE for REPLAY but INVALID for RECORDER.
EntityKind XmlSupport::entity_kind(const QELXMLUTILSObject *node, ApplicationRoleKind role)
{
    const char *tag = node != nullptr ? QELXMLUTILSObject_getTagName(node) : nullptr;
    if (tag == nullptr) {
        return EntityKind::INVALID;
    }
    const EntityKindMap &map = entity_kind_map(role);
    const auto found = map.find(tag);
    // The explicit conversion gives both arms of the conditional the type EntityKind.
    return found == map.end() ? EntityKind(EntityKind::INVALID) : found->second;
}

// Returns a pointer into the given tree, which stays the owner. The role is not restricted: a
// replay service is found by a recorder too, so a caller that needs one role must check it with
// application_role.
QELXMLUTILSObject *XmlSupport::look_up_service(const QELXMLUTILSObject *root, const std::string &name)
{
    if (root == nullptr) {
        return nullptr;
    }
    QELXMLUTILSObject *element = QELXMLUTILSObject_lookUp(root, name.c_str());
    // The name alone may lead to an element of another kind. The element's own tag gives the role,
    // and that role's map must then say SERVICE. A session called "x", for example, has NO_ROLE,
    // so an empty map, so INVALID, and the result is null.
    if (element == nullptr || entity_kind(element, application_role(element)) != EntityKind::SERVICE) {
        return nullptr;
    }
    return element;
}

// The lookup with at() serves only as a guard, its value is dropped. It rejects pairs that the
// switch alone would answer: DOMAIN_PARTICIPANT with CONVERTER throws, although a participant tag
// exists, and so does every kind with XML_CONVERTER.
const std::string &XmlSupport::entity_tag_name(EntityKind kind, ApplicationRoleKind role)
{
    // Only kinds with a resource collection in the role have a tag there (std::out_of_range).
    (void)entity_kind_to_resource_map(role).at(kind);
    switch (kind) {
    case EntityKind::SERVICE:
        // The last arm can only mean CONVERTER, since the guard above has already thrown for roles
        // without a map.
        return role == RECORDER ? RECORDING_SERVICE_TAG : role == REPLAY ? REPLAY_SERVICE_TAG : CONVERTER_TAG;
    case EntityKind::STORAGE:
        return STORAGE_TAG;
    case EntityKind::DOMAIN_PARTICIPANT:
        return qel::recording::DOMAIN_PARTICIPANT_TAG;
    case EntityKind::SESSION:
        return qel::recording::SESSION_TAG;
    case EntityKind::TOPIC_GROUP:
        return qel::recording::TOPIC_GROUP_TAG;
    case EntityKind::TOPIC:
        return qel::recording::TOPIC_TAG;
    default:
        throw std::out_of_range("entity_tag_name");
    }
}

std::shared_ptr<char> XmlSupport::convert_xml_to_string(const QELXMLUTILSObject *node)
{
    // The text must go back to the allocator it came from, so the pointer carries DDS_String_free
    // in place of the default delete. If no text comes back, the result holds null.
    return std::shared_ptr<char>(QELXMLUTILSObject_toString(node), [](char *text) { DDS_String_free(text); });
}

// ---- The object --------------------------------------------------------------------------------

XmlSupport::XmlSupport(const ServiceProperty &property)
    : role_(property.application_role),
      validate_(property.enforce_xsd_validation),
      user_variables_(property.user_variables)
{
    // Throws for a role without texts before anything is compiled.
    const RoleTexts texts = texts_for(role_, property.xml_conversion_role);
    // The member owns the transformer through its deleter. If a later step of the constructor
    // throws, the destructor does not run, but this member still releases what it holds.
    transformer_.reset(QELXMLUTILSTransformer_newFromStringArray(texts.stylesheet.pieces,
                                                                 static_cast<DDS_UnsignedLong>(texts.stylesheet.count)),
                       QELXMLUTILSTransformer_delete);
    if (!transformer_) {
        throw ServiceException("XmlSupport", QEL_LOG_CREATION_FAILURE_s, "XSLT transformation");
    }
    // Built even when validation is switched off: validate_ only governs the check during loading,
    // while validate uses this object in any case.
    validator_.reset(QELXMLUTILSValidator_newFromStringArray(texts.schema.pieces,
                                                             static_cast<DDS_UnsignedLong>(texts.schema.count)),
                     QELXMLUTILSValidator_delete);
    if (!validator_) {
        throw ServiceException("XmlSupport", QEL_LOG_CREATION_FAILURE_s, "XSD validator");
    }
}

XmlSupport::~XmlSupport()
{
    // The merged tree is a raw pointer that this object owns. Documents made by the transform
    // methods are separate and have their own owners.
    if (root_ != nullptr) {
        QELXMLUTILSParser_freeDom(root_);
    }
}

bool XmlSupport::load_default_files()
{
    char directory[SELF_DIRECTORY_BUFFER_SIZE] = {};
    // When the query fails the directory stays empty.
    (void)QELOsapiUtility_getSelfDirectoryPath(directory, sizeof(directory));
    // Each tool role has a pair of names, the shipped file and the user's file. The XML converter
    // has none, so it gets false and nothing is loaded.
    switch (role_) {
    case RECORDER:
        return load_default_files(directory, default_recording_configuration_file_name(),
                                  user_recording_configuration_file_name());
    case REPLAY:
        return load_default_files(directory, default_replay_configuration_file_name(),
                                  user_replay_configuration_file_name());
    case CONVERTER:
        return load_default_files(directory, default_converter_configuration_file_name(),
                                  user_converter_configuration_file_name());
    default:
        return false;
    }
}

bool XmlSupport::load_default_files(const std::string &directory, const std::string &default_name,
                                    const std::string &user_name)
{
    // The first callback parses a file and merges it into the tree; the second only logs a path
    // that was not found, so a missing default file is no error here.
    qel::rodidave::xml::load_default_files(
        directory, path_to_shipped_xml(), path_to_module_xml(), default_name, user_name,
        [this](const std::string &path) { parse_file(path); },
        [](const std::string &path) {
            QEL_RECORDING_LOG(8, "load_default_files", QEL_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, path.c_str());
        });
    // True says that the role has default files, not that one of them was found.
    return true;
}

void XmlSupport::parse_file(const std::string &text)
{
    // The normalized form is only for the log and for error messages. The parser gets the caller's
    // text unchanged, because it accepts a list of URL groups and not just one path.
    const std::string normalized = qel::rodidave::util::normalize_path(text);
    QEL_RECORDING_LOG(8, "parse_file", QELXMLUTILS_LOG_PARSER_LOAD_FILE_s, normalized.c_str());
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseUrlGroupList(text.c_str());
    if (document == nullptr) {
        throw ServiceException("parse_file", QELXML_LOG_PARSER_PARSE_FILE_FAILURE_s, normalized);
    }
    merge(document, normalized, false);
}

void XmlSupport::parse_string_array(const char **strings, unsigned int count)
{
    QELXMLUTILSObject *document = QELXMLUTILSParser_parseStringArray(strings, count);
    if (document == nullptr) {
        throw ServiceException("parse_string_array", QELXML_LOG_PARSER_PARSE_FILE_FAILURE_s, "string://");
    }
    merge(document, "string://", true);
}

// Common end of both parse methods, which do not touch the document again after this call. The
// callback gives the merging code the expansion and validation step for the loaded document;
// from_string only selects the method name that messages carry.
void XmlSupport::merge(QELXMLUTILSObject *document, const std::string &source_for_messages, bool from_string)
{
    // A refused merge of a string names "merge file=string://" under parse_string_array.
    qel::rodidave::xml::merge_document(
        root_, document, [this](QELXMLUTILSObject *loaded) { process_loaded_xml_files(loaded); },
        from_string ? "parse_string_array" : "parse_file", source_for_messages);
}

void XmlSupport::parse_and_process_config_files(const ServiceProperty &property)
{
    // The default files come first, so the user's own file is merged into a tree that already
    // holds them. With the defaults skipped and no file named, nothing is parsed and the tree
    // stays as it was.
    if (!property.skip_default_files) {
        load_default_files();
    }
    if (!property.cfg_file.empty()) {
        parse_file(property.cfg_file);
    }
}

void XmlSupport::process_loaded_xml_files(QELXMLUTILSObject *document)
{
    // Passing a null validator is how validation is switched off; the user's variables are handed
    // over in both cases.
    qel::rodidave::xml::expand_and_validate(document, root_, user_variables_, validate_ ? validator_.get() : nullptr);
}

// Checks one node on demand, whether or not validate_ is set.
void XmlSupport::validate(const QELXMLUTILSObject *node)
{
    if (!QELXMLUTILSValidator_validate(validator_.get(), node)) {
        const char *tag = node != nullptr ? QELXMLUTILSObject_getTagName(node) : nullptr;
        // A std::string must not be built from a null pointer, so a missing tag becomes an empty
        // text in the message.
        throw ServiceException("validate", QELXMLUTILS_LOG_VALIDATOR_VALIDATE_ENTITY_FAILURE_s,
                               tag != nullptr ? tag : "");
    }
}

// Searches by the entity's name, while find_first_entity below searches the node's children by
// tag. Both return pointers into the tree, which the caller must not free.
QELXMLUTILSObject *XmlSupport::find_entity(const QELXMLUTILSObject *node, const std::string &name) const
{
    return QELXMLUTILSObject_lookUp(node, name.c_str());
}

QELXMLUTILSObject *XmlSupport::find_first_entity(const QELXMLUTILSObject *node, const std::string &tag) const
{
    return QELXMLUTILSObject_getFirstChildWithTag(node, tag.c_str());
}

void XmlSupport::check_qos_values(const QELXMLUTILSObject *service)
{
    if (service == nullptr) return;
    // The platform's QoS parser reads the values of every QoS element it meets in a document (the
    // other elements are looked through) and logs what it refuses; the objects it builds are
    // dropped at once. Base profiles are not resolved here: the engine does that with its own
    // libraries.
    std::unique_ptr<DDS_XMLParser, void (*)(DDS_XMLParser *)> parser(DDS_XMLParser_new(), DDS_XMLParser_delete);
    // The smart pointer releases the parser on every way out, including the exception for a
    // refused value further down.
    if (!parser) throw ServiceException("check_qos_values", QEL_LOG_CREATION_FAILURE_s, "DDS_XMLParser");
    DDS_XMLObject *parsed = DDS_XMLParser_parse_dom(parser.get(), nullptr, service, nullptr);
    // The parser has already logged the refused value, hence "a value above" in the message. The
    // exception adds where to look: tag, name and line of the service element. Tag and name may be
    // missing and are then shown as empty.
    if (parsed == nullptr) {
        const char *tag = QELXMLUTILSObject_getTagName(service);
        const char *name = QELXMLUTILSObject_getAttribute(service, "name");
        throw ServiceException("check_qos_values", QEL_LOG_ANY_FAILURE_s,
                               std::string("read the QoS settings of <") + (tag != nullptr ? tag : "") + "> '" +
                                       (name != nullptr ? name : "") + "' (line " +
                                       std::to_string(QELXMLUTILSObject_getLineNumber(service)) +
                                       "): a value above cannot be used");
    }
    // Must happen while the parser still exists, because freeing the objects needs it; the parser
    // itself goes at the end of the scope.
    DDS_XMLParser_free_dom(parser.get(), parsed);
}

// ---- Translation -------------------------------------------------------------------------------

QELXMLUTILSObject *XmlSupport::transform(const XmlTransformationParams::ParameterList &parameters, const char *from)
{
    // Applies the stylesheet chosen at construction to the merged tree. The result is a new
    // document that the caller must free. An empty list is passed as a null pointer with size 0.
    QELXMLUTILSObject *document = QELXMLUTILSTransformer_transformWithParams(
        transformer_.get(), root_, parameters.empty() ? nullptr : parameters.data(),
        static_cast<DDS_UnsignedLong>(parameters.size()));
    if (document == nullptr) {
        // The tool's name in the message is found by comparing the caller's name text, so the
        // literals here and in the methods below must stay equal. A name that matches none, such
        // as transform_to_recorder_xml, is reported as "XML Converter".
        throw ServiceException(from, QELXMLUTILS_LOG_TRANSFORMER_TRANSFORM_FAILURE_ss,
                               std::strcmp(from, "transform_record_to_vozuvi_xml") == 0    ? "Recorder"
                               : std::strcmp(from, "transform_replay_to_vozuvi_xml") == 0  ? "Replay"
                               : std::strcmp(from, "transform_converter_to_vozuvi_xml") == 0 ? "Converter"
                                                                                            : "XML Converter",
                               "Vozuvi");
    }
    return document;
}

// Only the parameters are chosen here; the stylesheet was fixed by the role at construction. The
// method therefore suits only an object of the recorder role, and likewise for the two below. All
// three return a raw pointer that the caller owns.
QELXMLUTILSObject *XmlSupport::transform_record_to_vozuvi_xml()
{
    return transform(XmlTransformationParams::transformation_parameters_record(), "transform_record_to_vozuvi_xml");
}

QELXMLUTILSObject *XmlSupport::transform_replay_to_vozuvi_xml()
{
    return transform(XmlTransformationParams::transformation_parameters_replay(), "transform_replay_to_vozuvi_xml");
}

QELXMLUTILSObject *XmlSupport::transform_converter_to_vozuvi_xml()
{
    return transform(XmlTransformationParams::transformation_parameters_converter(),
                     "transform_converter_to_vozuvi_xml");
}

std::shared_ptr<QELXMLUTILSObject> XmlSupport::transform_to_vozuvi_xml()
{
    QELXMLUTILSObject *document = nullptr;
    switch (role_) {
    case RECORDER:
        document = transform_record_to_vozuvi_xml();
        break;
    case REPLAY:
        document = transform_replay_to_vozuvi_xml();
        break;
    case CONVERTER:
        document = transform_converter_to_vozuvi_xml();
        break;
    // XML_CONVERTER is refused here: its stylesheets take no parameter list and are run by
    // transform_to_recorder_xml.
    default:
        throw ServiceException("transform_to_vozuvi_xml", QEL_LOG_INIT_FAILURE_s, "xml support");
    }
    // The document is freed with its last holder and does not depend on this object, so it can
    // outlive it.
    return std::shared_ptr<QELXMLUTILSObject>(document, QELXMLUTILSParser_freeDom);
}

std::shared_ptr<QELXMLUTILSObject> XmlSupport::transform_to_recorder_xml()
{
    // The conversion stylesheets get no parameters, and transform turns the empty list into a null
    // pointer. Static, as one constant list serves all calls.
    static const XmlTransformationParams::ParameterList no_parameters;
    // Meant for the XML_CONVERTER role. Despite the method's name, the result follows the
    // conversion role given at construction, so with REPLAY the replay conversion stylesheet is
    // the one that runs.
    return std::shared_ptr<QELXMLUTILSObject>(transform(no_parameters, "transform_to_recorder_xml"),
                                              QELXMLUTILSParser_freeDom);
}

}  // namespace qel::recording::config
