/* Texts compiled into libqelxml2 for the services' configuration files. Each text is an array of
 * pieces to be concatenated in order (the sources are the files under platform/xml/resource).
 *
 * - The QoS-profile definition schema: the XML Schema types of QoS libraries, profiles,
 *   QoS elements and policies. Once registered as a resource under its name, every
 *   `qos_library` that the DDS XML parser reads is validated against its `qosLibrary` type, and
 *   service schemas that include it by that name resolve to it.
 * - The DDS profile DTD: the part of a service's configuration DTD that the platform reads
 *   itself. It declares the root `dds` (attribute `version`, default "7.7.0"),
 *   `configuration_variables`, `qos_library`, `domain_participant_library`,
 *   `participant_library`, `domain_library`, `types`, `distributed_logger` and the QoS elements
 *   that a service element may hold (`participant_factory_qos`, `domain_participant_qos`,
 *   `participant_qos`, `topic_qos`, `publisher_qos`, `subscriber_qos`, `datawriter_qos`,
 *   `writer_qos`, `datareader_qos`, `reader_qos`), all ANY: their contents are checked by the
 *   QoS parser and the schema, not by the DTD. A service extends it by passing, before these
 *   pieces, a piece that defines the parameter entity `dds.services` as further choices of the
 *   content of `dds`, each preceded by "|" (e.g. `<!ENTITY % dds.services "| my_service">`),
 *   and, after them, the declarations of its own elements. */
#ifndef VESK_XML_RESOURCES_H
#define VESK_XML_RESOURCES_H

#include "vesk/core/basic_types.h"
#include "vesk/xml/export.h"

VESK_EXTERN_C_BEGIN

#define QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD_NAME "definitions/qel_dds_qos_profiles_definitions.xsd"
QELXML2_API extern const char *const QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD[];
QELXML2_API extern const int QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD_COUNT;

QELXML2_API extern const char *const QELXML_DDS_PROFILES_DTD[];
QELXML2_API extern const int QELXML_DDS_PROFILES_DTD_COUNT;

/* Registers the QoS-profile definition schema under its name (QELXMLUTILSGlobals_initialize
 * first). False (logged) on failure. */
QELXML2_API DDS_Boolean QELXMLUTILSGlobals_registerQosProfilesDefinitions(void);

VESK_EXTERN_C_END

#endif
