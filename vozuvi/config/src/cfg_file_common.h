// Small helpers shared by the configuration objects.
#ifndef VOZUVI_CONFIG_CFG_FILE_COMMON_H
#define VOZUVI_CONFIG_CFG_FILE_COMMON_H

#include <cstring>

#include "cfg_log.h"
#include "vesk/core/string_util.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/config/xml_values.h"

namespace vozuvicfg {

inline bool isTag(const QELXMLUTILSObject *element, const char *tag)
{
    const char *t = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    return t != nullptr && std::strcmp(t, tag) == 0;
}

inline QELXMLUTILSObject *child(const QELXMLUTILSObject *element, const char *tag)
{
    return element != nullptr ? QELXMLUTILSObject_getFirstChildWithTag(element, tag) : nullptr;
}

// Logs "error at line=<line> for tag=<tag>[: text]" for `element`; returns false.
inline bool parseFailure(const QELXMLUTILSObject *element, const char *text = nullptr)
{
    if (text != nullptr) {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_dss, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element), text);
    } else {
        VOZUVICfgLog_error(&VOZUVI_LOG_XML_PARSE_FAILURE_ds, VOZUVI_XML_LINE(element), VOZUVI_XML_TAG(element));
    }
    return false;
}

// Readers of an optional child: absent leaves the value; a bad value logs the child and fails.
inline bool readBool(const QELXMLUTILSObject *element, const char *tag, DDS_Boolean *value, DDS_Boolean *given = nullptr)
{
    QELXMLUTILSObject *c = child(element, tag);
    if (c == nullptr) {
        return true;
    }
    if (given != nullptr) {
        *given = DDS_BOOLEAN_TRUE;
    }
    return VOZUVIXmlBoolean_getValue(c, value) || parseFailure(c);
}

inline bool readInt(const QELXMLUTILSObject *element, const char *tag, DDS_Long *value)
{
    QELXMLUTILSObject *c = child(element, tag);
    return c == nullptr || VOZUVIXmlInt_getValue(c, value) || parseFailure(c);
}

inline bool readDuration(const QELXMLUTILSObject *element, const char *tag, DDS_Duration_t *value,
                         DDS_Boolean *given = nullptr)
{
    QELXMLUTILSObject *c = child(element, tag);
    if (c == nullptr) {
        return true;
    }
    if (given != nullptr) {
        *given = DDS_BOOLEAN_TRUE;
    }
    return VOZUVIXmlDuration_getValue(c, value) || parseFailure(c);
}

// The trimmed text of an optional child copied into *out (replacing it).
inline bool readText(const QELXMLUTILSObject *element, const char *tag, char **out)
{
    QELXMLUTILSObject *c = child(element, tag);
    return c == nullptr || VOZUVIXmlUtils_copyText(out, c) || parseFailure(c, "error copying value");
}

// Replaces *dst by a copy of src (null allowed).
inline bool replaceString(char **dst, const char *src)
{
    if (src == nullptr) {
        DDS_String_free(*dst);
        *dst = nullptr;
        return true;
    }
    return DDS_String_replace(dst, src) != nullptr;
}

inline bool isUpdateSnippet(const QELXMLUTILSObject *element)
{
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_fromElement(element);
    return parser != nullptr && VOZUVICfgFileParser_getUpdateTarget(parser, element) != nullptr;
}

// The object of the next sibling of `element` with `tag` (update snippets skipped), or null.
void *nextObjectWithTag(const QELXMLUTILSObject *element, const char *tag1, const char *tag2 = nullptr);
// The object of the first child of `parent` with one of the tags, or null.
void *firstObjectWithTag(const QELXMLUTILSObject *parent, const char *tag1, const char *tag2 = nullptr);

// The service object of the routing_service enclosing `element`, or null.
VOZUVICfgFileService *enclosingService(const QELXMLUTILSObject *element);

// Inherits what an entity did not give from the service's monitoring settings; historical
// statistics not given are taken over whole, with the flag that says the monitoring gave them.
// With `keepSamplingWhenPublicationAndHistoryGiven`, a sampling period not given is kept when both
// the publication period and the historical statistics were given.
void inheritEntityMonitoring(VOZUVICfgFileEntityMonitoring *entity, const VOZUVICfgFileMonitoring *monitoring,
                             bool keepSamplingWhenPublicationAndHistoryGiven);

}  // namespace vozuvicfg

#endif
