// Readers that turn elements of a recording tool document into checked settings: the storage
// element of a service or of the converter, durations, the enabled flag of administration and
// monitoring, the CSV output's sequence size limits, plug-in-specific storage elements and the
// participant that a topic or topic group refers to.
//
// Every value read is converted and checked here, whether or not the document was validated
// against its schema: a wrong value throws (qel::rodidave::ServiceException naming the line and
// tag, or dds::core::UnsupportedError for a text outside an enumeration) and nothing half-read
// is returned.
#ifndef QEL_RECORDING_CONFIG_XML_STORAGE_SETTINGS_HPP
#define QEL_RECORDING_CONFIG_XML_STORAGE_SETTINGS_HPP

#include <map>
#include <string>

#include "qel/recording/ApplicationRoleKind.hpp"
#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/recording/monitoring/MonitoringProperty.hpp"
#include "qel/recording/storage/EStorageFormat.hpp"
#include "vesk/cpp2/core.hpp"
#include "vesk/xml/xmlutils.h"

namespace qel::recording::config {

class QEL_RECORDING_API XmlStorageEntities {
public:
    // A storage, input_storage or output_storage element (null: the defaults). The SQLite file
    // set is read as an output file set when `output` is set, else as an input file set.
    static StorageProperty get_storage(const QELXMLUTILSObject *storage, ApplicationRoleKind role, bool output);
};

class QEL_RECORDING_API XmlService {
public:
    // The storage child of a recording or replay service (defaults without one); read in output
    // form for the recorder.
    static StorageProperty get_storage(const QELXMLUTILSObject *service);
};

class QEL_RECORDING_API XmlStorageSqlite {
public:
    // The storage_format child of a sqlite element; XCDR_AUTO when absent or empty.
    static storage::EStorageFormat get_storage_format(const QELXMLUTILSObject *sqlite);
};

// Fills `target` from the sec and nanosec children of `element` (each 0 when absent or empty).
QEL_RECORDING_API void duration(dds::core::Duration &target, const QELXMLUTILSObject *element);

class QEL_RECORDING_API XmlMonitoring {
public:
    // The enabled child of an administration or monitoring element; an element that does not
    // say enables.
    static void is_enabled(monitoring::MonitoringProperty &property, const QELXMLUTILSObject *element);
};

// Stores "expr=max_size," for each field_name_expr child under "unbounded_seq_size_limits".
QEL_RECORDING_API void process_unbounded_seq_size_limits(const QELXMLUTILSObject *element,
                                                         std::map<std::string, std::string> &properties);

class QEL_RECORDING_API StorageUtilsXmlSupport {
public:
    // The first descendant of `element` with `tag` whose parent's tag fits `parent_type`, or null.
    static QELXMLUTILSObject *get_xml_storage_custom_tag_node(const QELXMLUTILSObject *element,
                                                              const std::string &tag,
                                                              StorageUtilsPluginParentTagType parent_type);
};

class QEL_RECORDING_API XmlTopicGroup {
public:
    // A topic_group's participant_ref, else its session's default_participant_ref; any other
    // element's connection_ref.
    static std::string get_participant_ref(const QELXMLUTILSObject *element);
};

class QEL_RECORDING_API XmlTopic {
public:
    // A stream's connection_ref; any other element's participant_ref, else its session's
    // default_participant_ref.
    static std::string get_participant_ref(const QELXMLUTILSObject *element);
};

}  // namespace qel::recording::config

#endif
