/* Parser state that stays out of the document, and the QoS side of the parser. */
#ifndef VOZUVI_CONFIG_CFG_FILE_INTERNALS_H
#define VOZUVI_CONFIG_CFG_FILE_INTERNALS_H

#include <string>
#include <unordered_map>
#include <vector>

#include "vesk/dlog/dlog.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_qos.h"

struct VOZUVICfgFileParserInternals {
    /* update snippet -> the element it updates */
    std::unordered_map<const QELXMLUTILSObject *, QELXMLUTILSObject *> links;
    /* top-level qos_library, types and configuration_variables elements added by the load in
     * progress, whose QoS is generated once the tree has been expanded and validated */
    std::vector<QELXMLUTILSObject *> pendingQos;
    /* connection of a stream port that names none: "1", or "2" after an input that named "1";
     * kept per parser so that services in one process do not change each other's defaults */
    std::string defaultConnectionName = "1";
};

/* Records the QoS-relevant top-level elements from `firstNew` to the last child (none when
 * null), replacing what was recorded before. */
void VOZUVICfgFileParser_markNewQosContent(VOZUVICfgFileParser *self, QELXMLUTILSObject *firstNew);
/* Generates the QoS of the recorded elements into the QoS document and forgets them. */
DDS_Boolean VOZUVICfgFileParser_generateDocumentQos(VOZUVICfgFileParser *self);
/* Creation steps of the QoS side; *failure names what failed. */
DDS_Boolean VOZUVICfgFileParser_createDdsXmlParser(VOZUVICfgFileParser *self, const char **failure);
DDS_Boolean VOZUVICfgFileParser_registerDistLoggerExtension(VOZUVICfgFileParser *self, const char **failure);
/* The distributed_logger element of an administration into its options (created from the
 * distributed logger's defaults when absent): the element is generated into the QoS document,
 * the distributed logger's object found in the generated library, its options copied and the
 * object deleted again. */
DDS_Boolean VOZUVICfgFileParser_getDistLogOptions(VOZUVICfgFileParser *self, QEL_DL_Options **options,
                                                  QELXMLUTILSObject *element);
/* Frees the QoS tree, the distributed-logger class and the DDS XML parser. */
void VOZUVICfgFileParser_deleteDdsXmlParser(VOZUVICfgFileParser *self);
/* Loads the built-in QoS profiles into a new QoS tree. */
DDS_Boolean VOZUVICfgFileParser_initializeQosDocument(VOZUVICfgFileParser *self);
void VOZUVICfgFileParser_finalizeQosDocument(VOZUVICfgFileParser *self);
/* Drops the QoS document and starts an empty one. */
void VOZUVICfgFileParser_resetQosDocument(VOZUVICfgFileParser *self);

#endif
