/* Log templates of the XML utilities and of the XML parsers, for callers that report XML errors
 * with the platform logger (vesk/core/log.h). */
#ifndef VESK_XML_LOG_TEMPLATES_H
#define VESK_XML_LOG_TEMPLATES_H

#include "vesk/core/log.h"
#include "vesk/xml/export.h"

/* Declares the log message templates for XML utilities and parsers, together with the module
   handle they are reported under. One table macro holds a row per message, and expanding it with a
   row macro turns each row into an extern declaration. The table stays defined afterwards, so
   other code can expand it with its own row macro. */
VESK_EXTERN_C_BEGIN

/* Module of libqelxml2 ("XML"): its own messages go through it. */
QELXML2_API extern QELLogModule QELXML_g_logModule;
#define QELXML_LOG_MODULE_ID 0x180000u

/* Each row gives the template's name, numeric code and format. The name's suffix spells the
   format's arguments in order: a _dss template takes an int and then two strings, so the
   attribute-value row expects line, value, attribute name. Change suffix, format and callers
   together, since a mismatch misreads the arguments. Codes are consecutive hexadecimal literals,
   so 0x01800010 follows 0x0180000F. */
#define QELXML_LOG_TEMPLATE_TABLE(X)                                                                     \
    X(QELXMLUTILS_LOG_PARSER_ENTITY_WITH_TAG_NOT_PRESENT_ss, 0x01800001,                               \
      "!entity '%s' with tag '%s' not present")                                                          \
    X(QELXMLUTILS_LOG_PARSER_ENTITY_NOT_FOUND_s, 0x01800002, "!entity '%s' not found")                  \
    X(QELXMLUTILS_LOG_PARSER_ENTITY_ALREADY_EXISTS_ds, 0x01800003,                                     \
      "!line %d: entity '%s' already exists")                                                            \
    X(QELXMLUTILS_LOG_PARSER_REFERENCE_NOT_FOUND_ds, 0x01800004, "!line %d: reference '%s' not found")  \
    X(QELXMLUTILS_LOG_PARSER_LOAD_FILE_s, 0x01800005, "load file %s")                                   \
    X(QELXMLUTILS_LOG_REGISTER_DEFINITION_FAILURE_s, 0x01800006, "!register definition %s")             \
    X(QELXMLUTILS_LOG_TRANSFORMER_TRANSFORM_FAILURE_ss, 0x01800007, "!transform %s XML into %s XML")    \
    X(QELXMLUTILS_LOG_VALIDATOR_VALIDATE_ENTITY_FAILURE_s, 0x01800008, "!validate entity with tag %s")  \
    X(QELXMLUTILS_LOG_VALIDATOR_VALIDATE_FILE_FAILURE_s, 0x01800009, "!validate file %s")               \
    X(QELXML_LOG_PARSER_ILLEGAL_VALUE_ds, 0x0180000A, "!line %d: illegal value '%s'")                   \
    X(QELXML_LOG_PARSER_PARSE_FAILURE_s, 0x0180000B, "!parse failure: %s")                              \
    X(QELXML_LOG_PARSER_PARSE_FILE_FAILURE_s, 0x0180000C, "!parse file %s")                             \
    X(QELXML_LOG_PARSER_UNEXPECTED_TEXT_FAILURE_ds, 0x0180000D, "!line %d: unexpected text '%s'")        \
    X(QELXML_LOG_PARSER_UNEXPECTED_TAG_ds, 0x0180000E, "!line %d: unexpected tag '%s'")                 \
    X(QELXML_LOG_PARSER_UNEXPECTED_ATTRIBUTE_VALUE_dss, 0x0180000F,                                    \
      "!line %d: unexpected value '%s' of attribute '%s'")                                               \
    X(QELXML_LOG_PARSER_FAILURE_WITH_LINE_dss, 0x01800010, "!line %d: tag '%s': %s")

/* Uses only the name; code and format matter where the objects are defined. The semicolon belongs
   here because table rows have no separators. */
#define QELXML_LOG_DECLARE_TEMPLATE_(name, code, format) QELXML2_API extern const QELLogMessageTemplate name;
QELXML_LOG_TEMPLATE_TABLE(QELXML_LOG_DECLARE_TEMPLATE_)
#undef QELXML_LOG_DECLARE_TEMPLATE_

VESK_EXTERN_C_END

#endif
