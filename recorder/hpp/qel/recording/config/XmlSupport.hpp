// The XML side of one run of a recording tool: finds, parses, expands, validates and merges the
// tool's configuration documents, answers questions about their elements, and translates the
// merged document with the role's compiled-in stylesheet into routing-service XML (or, for the
// XML converter, an older tool document into the current format).
#ifndef QEL_RECORDING_CONFIG_XML_SUPPORT_HPP
#define QEL_RECORDING_CONFIG_XML_SUPPORT_HPP

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/ServiceProperty.hpp"
#include "qel/recording/config/EntityKind.hpp"
#include "qel/recording/export.hpp"
#include "vesk/xml/xmlutils.h"

namespace qel::recording::config {

// The stylesheet parameter lists, one per translating role; each is filled on first use and then
// reused by every later transformation.
class QEL_RECORDING_API XmlTransformationParams {
public:
    using ParameterList = std::vector<QELXMLUTILSTransformationParameter>;

    static ParameterList &transformation_parameters_record();
    static ParameterList &transformation_parameters_replay();
    static ParameterList &transformation_parameters_converter();

    static ParameterList recorder_transformation_parameters_;
    static ParameterList replay_transformation_parameters_;
};

class QEL_RECORDING_API XmlSupport {
public:
    using EntityKindMap = std::map<std::string, EntityKind>;
    using EntityKindToResourceMap = std::map<EntityKind, std::string>;
    using ResourceKindToEntityMap = std::map<std::string, EntityKind>;

    // Takes a reference on the routing engine's globals (which register the schemas that the
    // tool schemas include) and registers the common recorder schema; finalize_globals releases
    // that reference. Call them in pairs.
    static void initialize_globals();
    static void finalize_globals();

    static const std::string &recording_service_tag();
    static const std::string &replay_service_tag();
    static const std::string &converter_tag();
    static const std::string &storage_tag();
    static const std::string &participant_tag();
    static const std::string &session_tag();
    static const std::string &topic_group_tag();
    static const std::string &topic_tag();

    static const std::string &default_recording_configuration_file_name();
    static const std::string &user_recording_configuration_file_name();
    static const std::string &default_replay_configuration_file_name();
    static const std::string &user_replay_configuration_file_name();
    static const std::string &default_converter_configuration_file_name();
    static const std::string &user_converter_configuration_file_name();
    static const std::string &path_to_shipped_xml();
    static const std::string &path_to_module_xml();

    // The role an element's tag belongs to (NO_ROLE for other tags).
    static ApplicationRoleKind application_role(const QELXMLUTILSObject *node);
    static EntityKind entity_kind(const QELXMLUTILSObject *node, ApplicationRoleKind role);
    // The service element of that fully qualified name, or null (also when the name is another
    // kind of element).
    static QELXMLUTILSObject *look_up_service(const QELXMLUTILSObject *root, const std::string &name);
    // std::out_of_range for a kind the role has no entity of.
    static const std::string &entity_tag_name(EntityKind kind, ApplicationRoleKind role);
    static const EntityKindMap &entity_kind_map(ApplicationRoleKind role);
    static const EntityKindToResourceMap &entity_kind_to_resource_map(ApplicationRoleKind role);
    // One process-wide map, filled from the role of the first call.
    static const ResourceKindToEntityMap &resource_kind_to_entity_map(ApplicationRoleKind role);
    static std::shared_ptr<char> convert_xml_to_string(const QELXMLUTILSObject *node);
    // Reads every QoS element below the service element (participant, topic, publisher,
    // subscriber, reader and writer QoS of its participants, sessions, topics and topic groups)
    // as the engine will read it, so that a value the engine cannot use (a depth "ten") fails the
    // start instead of every route later. The parser logs each refused value with its element and
    // line; ServiceException names the service.
    static void check_qos_values(const QELXMLUTILSObject *service);

    // Keeps a reference to the property's user variables: the property outlives the loading.
    explicit XmlSupport(const ServiceProperty &property);
    ~XmlSupport();
    XmlSupport(const XmlSupport &) = delete;
    XmlSupport &operator=(const XmlSupport &) = delete;

    bool load_default_files();
    bool load_default_files(const std::string &directory, const std::string &default_name,
                            const std::string &user_name);
    void parse_file(const std::string &text);
    void parse_string_array(const char **strings, unsigned int count);
    void parse_and_process_config_files(const ServiceProperty &property);
    void process_loaded_xml_files(QELXMLUTILSObject *document);
    void validate(const QELXMLUTILSObject *node);
    QELXMLUTILSObject *find_entity(const QELXMLUTILSObject *node, const std::string &name) const;
    QELXMLUTILSObject *find_first_entity(const QELXMLUTILSObject *node, const std::string &tag) const;
    QELXMLUTILSObject *xml_root() const { return root_; }
    ApplicationRoleKind application_role() const { return role_; }

    std::shared_ptr<QELXMLUTILSObject> transform_to_vozuvi_xml();
    // New documents owned by the caller (free with QELXMLUTILSParser_freeDom).
    QELXMLUTILSObject *transform_record_to_vozuvi_xml();
    QELXMLUTILSObject *transform_replay_to_vozuvi_xml();
    QELXMLUTILSObject *transform_converter_to_vozuvi_xml();
    // XML converter: the root in the current tool format.
    std::shared_ptr<QELXMLUTILSObject> transform_to_recorder_xml();

private:
    QELXMLUTILSObject *transform(const XmlTransformationParams::ParameterList &parameters, const char *from);
    void merge(QELXMLUTILSObject *document, const std::string &source_for_messages, bool from_string);

    ApplicationRoleKind role_;
    bool validate_;
    const std::map<std::string, std::string> &user_variables_;
    std::shared_ptr<QELXMLUTILSTransformer> transformer_;
    std::shared_ptr<QELXMLUTILSValidator> validator_;
    QELXMLUTILSObject *root_ = nullptr;
};

}  // namespace qel::recording::config

#endif
