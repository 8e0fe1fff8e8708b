/* Remote-edit support of the configuration parser: entity kinds, lookup by fully qualified name,
 * creation of a new entity below a parent, update snippets beside their target, the validation
 * root of a snippet, and the QoS of configuration elements (optionally on top of a current QoS).
 *
 * Callers running after start-up hold the parser's "XML DOM Mutex". */
#ifndef VOZUVI_CONFIG_CFG_FILE_REMOTE_H
#define VOZUVI_CONFIG_CFG_FILE_REMOTE_H

#include "vesk/xml/qos.h"
#include "vozuvi/config/cfg_file_parser.h"

VESK_EXTERN_C_BEGIN

typedef DDS_Long VOZUVIXmlEntityKind;
#define VOZUVI_XML_ENTITY_KIND_SERVICE 0
#define VOZUVI_XML_ENTITY_KIND_DOMAIN_ROUTE 1
#define VOZUVI_XML_ENTITY_KIND_CONNECTION 2
#define VOZUVI_XML_ENTITY_KIND_SESSION 3
#define VOZUVI_XML_ENTITY_KIND_AUTO_ROUTE 4
#define VOZUVI_XML_ENTITY_KIND_ROUTE 5
#define VOZUVI_XML_ENTITY_KIND_INPUT 6
#define VOZUVI_XML_ENTITY_KIND_OUTPUT 7
#define VOZUVI_XML_ENTITY_KIND_OTHER 8

VOZUVIXmlEntityKind VOZUVICfgFileParser_getEntityKindFromTag(const char *tag);
/* The element named `name` below `root` (the root itself for ""), and its kind; null when absent.
 * Ports of auto routes are of kind OTHER. */
QELXMLUTILSObject *VOZUVICfgFileParser_findEntity(const QELXMLUTILSObject *root, VOZUVIXmlEntityKind *kind,
                                                  const char *name);
/* The validation root of an element (with "_update" for an update), or null. */
const char *VOZUVICfgFileParser_findValidationRootTagForEntity(const QELXMLUTILSObject *element, DDS_Boolean update);

/* Remote create: parses `xml`, adds its root element as the last child of `parent`, validates it
 * (when the parser validates) and builds its objects. The new child, or null (tree unchanged). */
QELXMLUTILSObject *VOZUVICfgFileParser_loadEntity(VOZUVICfgFileParser *self, QELXMLUTILSObject *parent, const char *xml);
/* Remote update: parses `xml` (the element itself, or a whole dds document holding the target
 * under its fully qualified name), adds a copy beside `target`, links it to the target, validates
 * it against the update type and builds its objects from the target's. The copy, which the caller
 * removes with VOZUVICfgFileParser_removeElement after applying it; null on failure. */
QELXMLUTILSObject *VOZUVICfgFileParser_parseUpdate(VOZUVICfgFileParser *self, QELXMLUTILSObject *target, const char *xml);

/* Re-sorts the children of `element` in the order of its kind's tag table (no table: unchanged). */
DDS_Boolean VOZUVICfgFileParser_sortChildrenByKind(QELXMLUTILSObject *element);
/* Merges an update snippet into its target and restores the target's child order. */
DDS_Boolean VOZUVICfgFileParser_mergeUpdate(QELXMLUTILSObject *target, const QELXMLUTILSObject *update);

/* ---- QoS of configuration elements -----------------------------------------------------------------
 * The getter returns the QoS held by a DDS XML QoS object; the copier copies a QoS of that kind
 * (DDS_RETCODE_OK on success). */
typedef void *(*VOZUVICfgFileQosGetter)(DDS_XMLObject *object);
typedef DDS_ReturnCode_t (*VOZUVICfgFileQosCopier)(void *dst, const void *src);

/* Reads the QoS of a QoS element into `out`. When the element's user data holds a QoS of its kind
 * (the update base, set by the objects of an update snippet), the element's settings apply on top
 * of it; the user data is cleared by the call. */
DDS_Boolean VOZUVICfgFileParser_getEntityQos(void *out, QELXMLUTILSObject *element, const char *topicFilter,
                                             VOZUVICfgFileQosGetter getter, VOZUVICfgFileQosCopier copier);
/* Marks a QoS element with the update base (borrowed until the element's QoS is read). */
void VOZUVICfgFileParser_setQosUpdateBase(QELXMLUTILSObject *element, const void *qos);

/* Typed readers. */
DDS_Boolean VOZUVICfgFileParser_getParticipantQos(DDS_DomainParticipantQos *out, QELXMLUTILSObject *element);
DDS_Boolean VOZUVICfgFileParser_getDomainParticipantQosOf(DDS_DomainParticipantQos *out, QELXMLUTILSObject *qosElement);
DDS_Boolean VOZUVICfgFileParser_getPublisherQos(DDS_PublisherQos *out, QELXMLUTILSObject *qosElement);
DDS_Boolean VOZUVICfgFileParser_getSubscriberQos(DDS_SubscriberQos *out, QELXMLUTILSObject *qosElement);
DDS_Boolean VOZUVICfgFileParser_getDataReaderQos(DDS_DataReaderQos *out, QELXMLUTILSObject *qosElement,
                                                 const char *topicFilter);
DDS_Boolean VOZUVICfgFileParser_getDataWriterQos(DDS_DataWriterQos *out, QELXMLUTILSObject *qosElement,
                                                 const char *topicFilter);
/* The first child with one of the two tags (the second may be null), or null. */
QELXMLUTILSObject *VOZUVIXmlUtils_getFirstChildWithTags(const QELXMLUTILSObject *element, const char *tag1,
                                                        const char *tag2);

VESK_EXTERN_C_END

#endif
