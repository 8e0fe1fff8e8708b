// The collector's XML front end: loads the default file, the user file and the -cfgFile files
// and strings into one merged document (expanding variables in, and validating, each document
// by itself), finds the collector_service to run, and translates the merged document with the
// compiled-in stylesheet into the routing-service configuration of the engine.
#ifndef QEL_MONITORING_COLLECTOR_CONFIG_XML_SUPPORT_HPP
#define QEL_MONITORING_COLLECTOR_CONFIG_XML_SUPPORT_HPP

#include <map>
#include <memory>
#include <string>

#include "qel/monitoring/collector/ServiceProperty.hpp"
#include "qel/monitoring/collector/export.hpp"
#include "vesk/xml/xmlutils.h"

namespace qel::monitoring::collector::config {

enum class EntityKind {
    COLLECTOR_SERVICE = 0,
    OTHER = 1,
};

class QEL_COLLECTOR_API XmlSupport {
public:
    using EntityKindMap = std::map<std::string, EntityKind>;
    using EntityKindToResourceMap = std::map<EntityKind, std::string>;
    using ResourceKindToEntityMap = std::map<std::string, EntityKind>;

    // Registers the common definitions under "definitions/qel_service_common_definitions.xsd"
    // (the routing engine's globals, taken first, register the schemas it includes).
    static void initialize_globals();
    static void finalize_globals();

    static const std::string &collector_service_tag();
    static const std::string &default_configuration_file_name();
    static const std::string &user_configuration_file_name();
    static const std::string &path_to_shipped_xml();
    static const std::string &path_to_module_xml();

    static const EntityKindMap &entity_kind_map();
    static const EntityKindToResourceMap &entity_kind_to_resource_map();
    static const ResourceKindToEntityMap &resource_kind_to_entity_map();
    static EntityKind entity_kind(const QELXMLUTILSObject *element);
    // "collector_service" for the service kind; std::out_of_range for the other.
    static std::string entity_tag_name(EntityKind kind);
    // The collector_service of that fully qualified name, or null (also for another element).
    static QELXMLUTILSObject *look_up_service(const QELXMLUTILSObject *document, const std::string &name);
    // The text of a document or element (shared owner frees it).
    static std::shared_ptr<char> convert_xml_to_string(const QELXMLUTILSObject *document);

    // Builds the stylesheet transformer and the schema validator; keeps its own copy of the
    // property's validation switch and user variables.
    explicit XmlSupport(const ServiceProperty &property);
    ~XmlSupport();
    XmlSupport(const XmlSupport &) = delete;
    XmlSupport &operator=(const XmlSupport &) = delete;

    // The default files (unless skip_default_files), then cfg_file when not empty.
    void parse_and_process_config_files(const ServiceProperty &property);
    // The default file next to the collector's module, then the user file of the working
    // directory; a missing file is logged at the warning level, not an error.
    void load_default_files();
    void load_default_files(const std::string &directory, const std::string &default_file_name,
                            const std::string &user_file_name);
    // A ";"-separated list of files and "str://" texts, merged into the root.
    void parse_file(const std::string &list);
    void parse_string_array(const char *const *strings, unsigned int count);
    // Expands the variables of a loaded document and validates it (unless validation is off).
    void process_loaded_xml_files(QELXMLUTILSObject *document);
    void validate(const QELXMLUTILSObject *element);

    QELXMLUTILSObject *xml_root() const { return root_; }
    // Runs the stylesheet over the merged document: every collector_service becomes a
    // routing_service.
    std::shared_ptr<QELXMLUTILSObject> transform_to_vozuvi_xml();

private:
    void merge(QELXMLUTILSObject *document, const char *function, const std::string &source);

    QELXMLUTILSObject *root_ = nullptr;
    std::shared_ptr<QELXMLUTILSValidator> validator_;
    std::shared_ptr<QELXMLUTILSTransformer> transformer_;
    bool enforce_xsd_validation_ = true;
    std::map<std::string, std::string> user_environment_;
};

}  // namespace qel::monitoring::collector::config

#endif
