/* Readers of the routing configuration's values: configuration variables, name/value lists,
 * integers, durations, booleans and thread-settings masks with their symbolic words; and three
 * utilities on stream partitions and participant names.
 *
 * Every reader logs where it fails (with the element's line and tag) and returns false; the
 * caller adds its own context. */
#ifndef VOZUVI_CONFIG_XML_VALUES_H
#define VOZUVI_CONFIG_XML_VALUES_H

#include "basrel/records.h"
#include "vesk/core/basic_types.h"
#include "vesk/xml/qos.h"
#include "vesk/xml/xmlutils.h"

VESK_EXTERN_C_BEGIN

/* ---- Configuration variables ------------------------------------------------------------------
 * A reference $(NAME) takes its value from the environment variable NAME, else from the caller's
 * variable dictionary, else from the configuration_variables met so far in the loaded files. The
 * first two sources are the platform expansor's own; the last reaches it through
 * VOZUVIXmlVariableExpansor_getVarValue, its lookup callback. */

/* A function called for every element of a visited tree (document order); false stops. */
typedef DDS_Boolean (*VOZUVIXmlVisitorFunction)(void *visitorData, QELXMLUTILSObject *element);

typedef struct VOZUVIXmlVisitor {
    void *visitorData;
    VOZUVIXmlVisitorFunction visit;
} VOZUVIXmlVisitor;

typedef struct VOZUVIXmlVariableExpansor {
    /* the platform expansor over the dictionary, with the lookup callback */
    QELXMLUTILSVariableExpansor platformExpansor;
    /* (the expansor, VOZUVIXmlVariableExpansor_visit) */
    VOZUVIXmlVisitor visitor;
    /* name/value pairs of every configuration_variables element met so far; owns its values */
    QEL_RoutingServiceProperties configurationVariables;
    /* the dictionary's names and values as the arrays the platform expansor reads (owned arrays,
     * borrowed strings) */
    const char **dictionaryNames;
    const char **dictionaryValues;
} VOZUVIXmlVariableExpansor;

/* Clears the record and sets it up over `dictionary` (may be null; borrowed, it must outlive the
 * expansor). When `element` is given, its configuration_variables children are read now. */
DDS_Boolean VOZUVIXmlVariableExpansor_initialize(VOZUVIXmlVariableExpansor *self,
                                                 const QEL_RoutingServiceProperties *dictionary,
                                                 QELXMLUTILSObject *element);
/* Releases the collected variables and the dictionary arrays. */
void VOZUVIXmlVariableExpansor_finalize(VOZUVIXmlVariableExpansor *self);
/* Collects the pairs of a top-level configuration_variables element, then expands the
 * references in the element's own text and attributes. */
DDS_Boolean VOZUVIXmlVariableExpansor_visit(VOZUVIXmlVariableExpansor *self, QELXMLUTILSObject *element);
/* The value of the collected variable `name` (exact comparison), or null. */
const char *VOZUVIXmlVariableExpansor_getVarValue(VOZUVIXmlVariableExpansor *self, const char *name);

/* ---- Name/value lists ---------------------------------------------------------------------------
 * Reads the name/value "element" entries of `element` (a property's "value" child holding them,
 * or the entries directly) into `list`. A name equal, without regard to case, to one already in
 * the list replaces that entry's value; the entry keeps its first spelling. */
DDS_Boolean VOZUVIXmlProperty_parseWithOverride(const QELXMLUTILSObject *element, QEL_RoutingServiceProperties *list);

/* ---- Values --------------------------------------------------------------------------------------
 * Integers: the symbolic words (LENGTH_UNLIMITED, THREAD_PRIORITY_HIGH, ...; with or without
 * "DDS_", any case), else a number, hexadecimal after "0x"/"0X", decimal otherwise, read as far
 * as it goes. On failure *value is 0. */
DDS_Boolean VOZUVIXmlInt_getValue(const QELXMLUTILSObject *element, DDS_Long *value);
/* The same on a text; `element` (may be null) only names the place in messages. */
DDS_Boolean VOZUVIXmlInt_getValueFromString(const char *text, const QELXMLUTILSObject *element, DDS_Long *value);
/* Durations: the sec and nanosec children (a missing or empty one is 0). */
DDS_Boolean VOZUVIXmlDuration_getValue(const QELXMLUTILSObject *element, DDS_Duration_t *value);
/* Booleans: the middleware's words for true and false. */
DDS_Boolean VOZUVIXmlBoolean_getValue(const QELXMLUTILSObject *element, DDS_Boolean *value);

/* Thread-settings kind mask from words separated by "|". */
#define VOZUVI_THREAD_SETTINGS_FLOATING_POINT 0x01
#define VOZUVI_THREAD_SETTINGS_STDIO 0x02
#define VOZUVI_THREAD_SETTINGS_REALTIME_PRIORITY 0x08
#define VOZUVI_THREAD_SETTINGS_PRIORITY_ENFORCE 0x10
DDS_Boolean VOZUVIXmlUtils_getThreadSettingsKindMaskElement(DDS_UnsignedLong *mask, const char *text);

/* ---- Partitions and participant names ------------------------------------------------------------ */

/* Makes `dst` hold copies of the `count` strings of `src`, growing it when needed. Returns dst,
 * or null when memory runs out. */
QEL_RoutingServiceStringSeq *VOZUVIUtils_copyStreamInfoPartition(QEL_RoutingServiceStringSeq *dst,
                                                                 const char *const *src, DDS_Long count);
/* Whether two partition lists match; an empty list stands for the list of one empty name. */
DDS_Boolean VOZUVIUtils_hasMatchingPartition(const QEL_RoutingServiceStringSeq *a, const QEL_RoutingServiceStringSeq *b);

/* The product name that starts generated participant names: the default until the engine's
 * product information is set (QEL_RoutingService_set_product_info, and its reset), then the
 * product name of that record (a null one stands for the default). */
#define VOZUVI_PRODUCT_NAME_DEFAULT "QEL Razadur Evuruza"
extern const char *VOZUVIUtils_g_productName;

/* Sets the participant name of `qos` to "<product>: <service>[.<name><separator><suffix>]" (the
 * last part only when name and suffix are both non-empty), or to the product name alone when
 * that would reach 255 characters. */
DDS_Boolean VOZUVIUtils_setParticipantNameWithSeparator(DDS_DomainParticipantQos *qos, const char *serviceName,
                                                        const char *name, const char *suffix, const char *separator);

VESK_EXTERN_C_END

#endif
