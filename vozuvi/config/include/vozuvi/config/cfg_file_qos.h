/* QoS of configuration elements.
 *
 * The parser keeps a QoS tree (DDS XML parser): the built-in profiles, the QoS libraries and
 * types of the loaded configuration, and the library VOZUVI_XML_GENERATED_QOS_LIBRARY_NAME into
 * which the QoS element of a configuration element is turned into a profile named after the
 * element's address ("%p"), through the compiled-in QoS stylesheet. The QoS readers of the
 * configuration objects read the QoS of such a profile (DDS_XMLQosProfile_get_qos_object, then
 * DDS_XML<Kind>Qos_get_dds_qos) and delete the profile again. */
#ifndef VOZUVI_CONFIG_CFG_FILE_QOS_H
#define VOZUVI_CONFIG_CFG_FILE_QOS_H

#include "vozuvi/config/cfg_file_parser.h"

VESK_EXTERN_C_BEGIN

/* Generates the profile of `element` (a QoS element, or a distributed_logger) into the QoS
 * document; `topicFilter` (may be null) becomes the topic_filter of the QoS element when it has
 * none. */
DDS_Boolean VOZUVICfgFileParser_generateNativeExtensionObject(VOZUVICfgFileParser *self, QELXMLUTILSObject *element,
                                                              const char *topicFilter);
/* The generated profile of `element`, or null (logged as a warning). */
DDS_XMLObject *VOZUVICfgFileParser_lookUpLibraryNativeObject(const QELXMLUTILSObject *element);
/* Removes a generated object (a profile) from the QoS tree and frees it. */
void VOZUVIXmlUtils_deleteDdsXmlObject(DDS_XMLParser *ddsXmlParser, DDS_XMLObject *object);
/* The root of the QoS tree. */
DDS_XMLObject *VOZUVICfgFileParser_getQosDocument(const VOZUVICfgFileParser *self);

VESK_EXTERN_C_END

#endif
