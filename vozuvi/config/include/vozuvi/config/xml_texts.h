/* The texts compiled into the routing configuration parser: the routing service schema, the
 * definition schemas it includes (registered process-wide under their "definitions/..." names
 * so that includes resolve to them) and the stylesheet that turns configuration elements into
 * QoS documents. Each text is an array of pieces to be concatenated in order; the sources are
 * the .xsd and .xslt files under vozuvi/config/xml, except the QoS-profile definitions, which
 * come from platform/xml. */
#ifndef VOZUVI_CONFIG_XML_TEXTS_H
#define VOZUVI_CONFIG_XML_TEXTS_H

#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

/* The routing service schema (root element "dds", type "ddsVozuvi"). */
extern const char *const VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD[];
extern const int VOZUVI_XML_SUPPORT_ROUTING_SERVICE_XSD_COUNT;

/* The definition schemas (the QoS one is the platform's: vesk/xml/resources.h). */
extern const char *const VOZUVI_XML_SUPPORT_DDS_TOPIC_TYPES_DEFINITIONS_XSD[];
extern const int VOZUVI_XML_SUPPORT_DDS_TOPIC_TYPES_DEFINITIONS_XSD_COUNT;
extern const char *const VOZUVI_XML_SUPPORT_DDS_PROFILES_DEFINITIONS_XSD[];
extern const int VOZUVI_XML_SUPPORT_DDS_PROFILES_DEFINITIONS_XSD_COUNT;
extern const char *const VOZUVI_XML_SUPPORT_DIST_LOGGER_DEFINITIONS_XSD[];
extern const int VOZUVI_XML_SUPPORT_DIST_LOGGER_DEFINITIONS_XSD_COUNT;
extern const char *const VOZUVI_XML_SUPPORT_SERVICE_COMMON_DEFINITIONS_XSD[];
extern const int VOZUVI_XML_SUPPORT_SERVICE_COMMON_DEFINITIONS_XSD_COUNT;

/* The QoS stylesheet (XSLT 1.0) and the names of its three string parameters. */
extern const char *const VOZUVI_XML_SUPPORT_QOS_XSLT[];
extern const int VOZUVI_XML_SUPPORT_QOS_XSLT_COUNT;
#define VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM "VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM"
#define VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM "VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM"
#define VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM "VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM"

/* One named schema resource. */
typedef struct VOZUVIXmlSchemaResource {
    const char *name; /* "definitions/<file>.xsd" */
    const char *const *pieces;
    int count;
} VOZUVIXmlSchemaResource;

/* The definition schemas in registration order (topic types, QoS, profiles, distributed
 * logger, service common), closed by an entry with a null name. */
extern const VOZUVIXmlSchemaResource VOZUVI_XML_SUPPORT_DEFINITION_RESOURCES[];

/* A root element name and the schema type a snippet with that root is validated against. */
typedef struct VOZUVIXmlValidationRoot {
    const char *root;
    const char *type;
} VOZUVIXmlValidationRoot;

#define VOZUVI_XML_SUPPORT_VALIDATION_ROOT_COUNT 40
extern const VOZUVIXmlValidationRoot VOZUVI_XML_SUPPORT_VALIDATION_ROOTS[VOZUVI_XML_SUPPORT_VALIDATION_ROOT_COUNT];

VESK_EXTERN_C_END

#endif
