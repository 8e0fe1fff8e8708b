/* The persistence service's own message templates: a 32-bit code and a format text each,
 * exported as data objects so that an embedding executable prints the same texts. Other
 * messages of the service use the middleware's generic templates (vesk/core/log_templates.h).
 *
 * Codes: 0x2172xxx the service, 0x2173xxx the command line, configuration and storage. */
#ifndef PERSISTENCE_SERVICE_LOG_TEMPLATES_H
#define PERSISTENCE_SERVICE_LOG_TEMPLATES_H

#include "persistence/common/log.h"

/* One X-macro table holds the name, code and format of each message, so the three cannot drift
   apart between expansions. Here the table is expanded with a macro that uses only the name and
   yields an extern const declaration with C linkage; the table itself stays defined, so a source
   file can expand it again with codes and texts. The letters ending a name give its format's
   arguments in order: _ds takes an int, then a string, as in "Parse error at line %d: %s". Change
   both together, along with the callers. A row added at the end needs a backslash on the row
   before it. */
VESK_EXTERN_C_BEGIN

/* X(name, code, format) */
#define PERSISTENCE_LOG_TEMPLATE_TABLE(X)                                                          \
    X(PERSISTENCE_LOG_SERVICE_START_FAILURE, 0x2172000, "!start persistence service\n")             \
    X(PERSISTENCE_LOG_SERVICE_STOP_FAILURE, 0x2172001, "!stop persistence service\n")               \
    X(PERSISTENCE_LOG_SERVICE_REMOTE_ADMIN_START_FAILURE, 0x2172002,                                 \
      "!start remote administration server\n")                                                      \
    X(PERSISTENCE_LOG_SERVICE_STOPPING_TIMEOUT, 0x2172003, "persistence service stop timeout\n")     \
    X(PERSISTENCE_LOG_SERVICE_UNBOUNDED_WARNING_ss, 0x2172004,                                       \
      "Detected unbounded type '%s' for topic '%s'. This requires setting "                         \
      "<persistence_group>/<memory_management>/<persistent_sample_buffer_max_size> to a finite "    \
      "upper bound.\n")                                                                             \
    X(PERSISTENCE_LOG_SERVICE_READER_UNSUPPORTED_DATA_REPRESENTATION_s, 0x2172005,                   \
      "PRSTDataReader (Topic: %s) Data Representation XCDR and XCDR2 is not supported. To persist " \
      "data from both XCDR and XCDR2 DataWriters, please create two persistence groups.\n")        \
    X(PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_DATA_REPRESENTATIONS_sss, 0x2172006,                      \
      "(Topic: %s) Incompatible DataRepresentationQosPolicies: PRSTDataReader has %s and "          \
      "PRSTDataWriter has %s.\n")                                                                   \
    X(PERSISTENCE_LOG_SERVICE_INCOMPATIBLE_WRITER_DEPTH_REQ_SUB_dd, 0x2172007,                       \
      "Support for durable subscriptions is disabled because DurabilityQosPolicy.writer_depth "     \
      "(%d) is different from HistoryQosPolicy.depth (%d). Set <allow_durable_subscriptions> to "   \
      "false to remove this warning.\n")                                                            \
    X(PERSISTENCE_LOG_FAILED_TO_UNLOAN_s, 0x2172008, "!failed to unloan %s\n")                       \
    X(PERSISTENCE_LOG_PARAMETER_MANAGER_REQUIRED_PARAMETER_s, 0x2173000,                             \
      "command-line parameter '%s' is required\n")                                                  \
    X(PERSISTENCE_LOG_PARAMETER_MANAGER_BAD_PARAMETERS, 0x2173001, "bad command-line parameters\n") \
    X(PERSISTENCE_LOG_PARAMETER_MANAGER_BAD_PARAMETER_s, 0x2173002, "bad command-line parameter '%s'\n") \
    X(PERSISTENCE_LOG_DTD_PARSER_PARSE_FAILURE_ds, 0x2173003, "DTD parse error at line %d: %s\n")   \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_FAILURE_ds, 0x2173004, "Parse error at line %d: %s\n") \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_QOS_POLICY_NOT_SUPPORTED_ds, 0x2173005,                 \
      "Parse error at line %d: QoS policy '%s' is not supported\n")                                 \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_UNEXPECTED_TAG_FAILURE_ds, 0x2173006,                   \
      "Parse error at line %d: Unexpected tag '%s'\n")                                              \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_UNEXPECTED_ATTRIBUTE_FAILURE_ds, 0x2173007,             \
      "Parse error at line %d: Unexpected attribute '%s'\n")                                        \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_REQUIRED_ATTRIBUTE_FAILURE_ds, 0x2173008,               \
      "Parse error at line %d: Attribute '%s' is required\n")                                       \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_WRONG_BASE_QOS, 0x2173009, "invalid base Qos\n")             \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_INTERNAL_FAILURE_ds, 0x217300a,                               \
      "Internal error while parsing line %d: %s\n")                                                 \
    X(PERSISTENCE_LOG_CFG_FILE_MANAGER_ILLEGAL_VALUE_ds, 0x217300b,                                  \
      "Illegal value while parsing line %d (%s)\n")                                                 \
    X(PERSISTENCE_LOG_DATABASE_MANAGER_LOAD_DRIVER_FAILURE_s, 0x217300c, "error loading '%s' driver\n") \
    X(PERSISTENCE_LOG_DATABASE_MANAGER_ODBC_FAILURE_s, 0x217300d, "ODBC error: %s\n")               \
    X(PERSISTENCE_LOG_DATABASE_MANAGER_SQL_TOO_LONG, 0x217300e, "SQL statement too long\n")         \
    X(PERSISTENCE_LOG_DATABASE_MANAGER_DIRECTORY_DOES_NOT_EXIST_s, 0x217300f,                        \
      "storage directory '%s' does not exist\n")                                                    \
    X(PERSISTENCE_LOG_DATABASE_MANAGER_TABLE_CREATION_FAILURE_s, 0x2173010, "Failed to create %s table\n") \
    X(PERSISTENCE_LOG_MISMATCHED_FILTER_W_TOPIC_NAME_ss, 0x2173011,                                  \
      "mismatched (filter: %s) for (topic name: %s)\n")

#define PERSISTENCE_LOG_DECLARE_TEMPLATE_(name, code, format) DURNEL_API extern const QELLogMessageTemplate name;
PERSISTENCE_LOG_TEMPLATE_TABLE(PERSISTENCE_LOG_DECLARE_TEMPLATE_)
#undef PERSISTENCE_LOG_DECLARE_TEMPLATE_

VESK_EXTERN_C_END

#endif
