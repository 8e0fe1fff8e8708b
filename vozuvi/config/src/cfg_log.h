/* Logging of the configuration parser: the routing engine's module, and the message templates of
 * the XML configuration. */
#ifndef VOZUVI_CONFIG_CFG_LOG_H
#define VOZUVI_CONFIG_CFG_LOG_H

#include "basrel/log.h"
#include "vesk/core/log.h"

/* Gives the configuration parser its logging macros and its message templates. One table holds a
   row per message and is expanded twice: here into extern declarations, and in cfg_log.cpp into
   the definitions, so a new row yields both. The letters that end a template's name list its
   arguments in format order: a _dss message takes an int and then two strings. The logging macros
   supply the module and submodule mask, so a call passes just the template's address and those
   arguments. The line and tag macros evaluate their argument twice, so pass them a plain pointer
   rather than an expression with side effects. */
#define VOZUVI_SUBMODULE_MASK_CONFIG VOZUVI_SUBMODULE_MASK_CORE

/* The ## before __VA_ARGS__ drops the preceding comma when no arguments follow, so a template
   without placeholders can be logged by its address alone. The arguments must match the template's
   format in number, order and type. */
#define VOZUVICfgLog_error(tmpl, ...) QELLog_error(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CONFIG, tmpl, ##__VA_ARGS__)
#define VOZUVICfgLog_warn(tmpl, ...) QELLog_warn(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CONFIG, tmpl, ##__VA_ARGS__)
#define VOZUVICfgLog_local(tmpl, ...) QELLog_local(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_CONFIG, tmpl, ##__VA_ARGS__)

/* X(name, code, format) */
#define VOZUVI_CFG_LOG_TEMPLATE_TABLE(X)                                                              \
    X(VOZUVI_LOG_XML_PARSE_FAILURE_ds, 0x21C4001, "!parse: error at line=%d for tag=%s")              \
    X(VOZUVI_LOG_XML_PARSE_FAILURE_dss, 0x21C4002, "!parse: error at line=%d for tag=%s: %s")         \
    X(VOZUVI_LOG_XML_ENTITY_ALREADY_EXISTS_ds, 0x21C4003,                                           \
      "!parse: entity already exists (defined at line=%d) with name=%s")                             \
    X(VOZUVI_LOG_XML_ENTITY_NOT_FOUND_s, 0x21C4004, "!find entity with name=%s")                     \
    X(VOZUVI_LOG_XML_ENTITY_WITH_TAG_NOT_PRESENT_ss, 0x21C4005, "!entity with name=%s and tag=%s not present") \
    X(VOZUVI_LOG_XML_LOAD_FILE_FAILURE_s, 0x21C4006, "!load configuration file=%s")                  \
    X(VOZUVI_LOG_XML_PARSE_FILE_FAILURE_s, 0x21C4007, "!parse configuration file=%s")                \
    X(VOZUVI_LOG_XML_VALIDATE_ENTITY_FAILURE_s, 0x21C4008, "!validate entity with tag=%s")           \
    X(VOZUVI_LOG_XML_REGISTER_DEFINITION_FAILURE_s, 0x21C4009, "!register schema definition=%s")     \
    X(VOZUVI_LOG_XML_FILE_NOT_FOUND_s, 0x21C400A, "configuration file=%s not found")                \
    X(VOZUVI_LOG_XML_LOAD_URL_GROUP_s, 0x21C400B, "load configuration from URL group=%s")            \
    X(VOZUVI_LOG_XML_UNEXPECTED_ATTRIBUTE_VALUE_dss, 0x21C400C,                                      \
      "!parse: error at line=%d: unexpected value '%s' for attribute=%s")                            \
    X(VOZUVI_LOG_XML_BAD_STRING_FORMAT_ss, 0x21C400D, "!bad string format for tag=%s: '%s'")         \
    X(VOZUVI_LOG_XML_UNEXPECTED_TAG_ds, 0x21C400E, "!parse: error at line=%d: unexpected tag=%s")    \
    X(VOZUVI_LOG_XML_ANY_s, 0x21C400F, "%s")                                                         \
    X(VOZUVI_LOG_XML_ANY_ss, 0x21C4010, "%s%s")                                                      \
    X(VOZUVI_LOG_XML_FAILURE_ss, 0x21C4011, "!%s%s")                                                 \
    X(VOZUVI_LOG_XML_PARSE_WARNING_ds, 0x21C4012, "parse warning at line %d: %s")                    \
    X(VOZUVI_LOG_XML_VALUE_TOO_SMALL_dd, 0x21C4013,                                                  \
      "parse warning at line %d: value is too small; minimum allowed value=%d\n")                   \
    X(VOZUVI_LOG_XML_TYPE_NOT_FOUND_sd, 0x21C4014, "type_ref=%s not found (line=%d)")               \
    X(VOZUVI_LOG_XML_DEPRECATED_TAG_ssd, 0x21C4015, "tag=%s is deprecated; use %s (line=%d)")       \
    X(VOZUVI_LOG_XML_TRANSF_CONFIGURED_WITH_TYPES_dss, 0x21C4016,                                    \
      "line %d: transformation configured with input_type_name=%s, output_type_name=%s}\n")

/* A const object at namespace scope has internal linkage in C++ unless an earlier declaration says
   extern. cfg_log.cpp therefore has to include this header before it expands the table, or its
   definitions would stay private to that file and other users would fail to link. */
VESK_EXTERN_C_BEGIN
#define VOZUVI_CFG_LOG_DECLARE_TEMPLATE_(name, code, format) extern const QELLogMessageTemplate name;
VOZUVI_CFG_LOG_TEMPLATE_TABLE(VOZUVI_CFG_LOG_DECLARE_TEMPLATE_)
#undef VOZUVI_CFG_LOG_DECLARE_TEMPLATE_
VESK_EXTERN_C_END

/* Line and tag of an element for messages (0 and "" for null). */
#define VOZUVI_XML_LINE(element) ((element) != NULL ? (int)QELXMLUTILSObject_getLineNumber(element) : 0)
#define VOZUVI_XML_TAG(element) ((element) != NULL ? QELXMLUTILSObject_getTagName(element) : "")

#endif
