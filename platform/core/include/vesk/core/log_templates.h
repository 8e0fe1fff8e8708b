/* The middleware's generic message templates: one table, code and text. Included by log.h.
 * Codes: 0x01xxxxxx generic, 0x0102xxxx parser, 0x0103xxxx OS and DDS, 0x0104xxxx service,
 * 0x0105xxxx activities. */
#ifndef VESK_CORE_LOG_TEMPLATES_H
#define VESK_CORE_LOG_TEMPLATES_H

/* X(name, code, format) */
#define QEL_LOG_GENERIC_TEMPLATE_TABLE(X)                                                          \
    X(QEL_LOG_ANY_s, 0x01010001, "%s")                                                              \
    X(QEL_LOG_ANY_ss, 0x01010002, "%s%s")                                                           \
    X(QEL_LOG_ANY_sssd, 0x01010003, "%s%s%s%d")                                                     \
    X(QEL_LOG_ANY_FAILURE_s, 0x01010004, "!%s")                                                     \
    X(QEL_LOG_ANY_FAILURE_ss, 0x01010005, "!%s%s")                                                  \
    X(QEL_LOG_ADD_FAILURE_s, 0x01010006, "!add %s")                                                 \
    X(QEL_LOG_ADDED_TEMPLATE, 0x01010007, "added %s")                                               \
    X(QEL_LOG_ALREADY_INITIALIZED_s, 0x01010008, "!already initialized: %s")                        \
    X(QEL_LOG_ASSERT_FAILURE_s, 0x01010009, "!assert %s")                                           \
    X(QEL_LOG_BAD_PARAMETER_s, 0x0101000A, "bad parameter: %s")                                     \
    X(QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, 0x0101000B, "!bad parameter: %s")                     \
    X(QEL_LOG_CREATE_s, 0x0101000C, "create %s")                                                    \
    X(QEL_LOG_CREATE_TEMPLATE, 0x0101000D, "created %s")                                            \
    X(QEL_LOG_CREATION_FAILURE_s, 0x0101000E, "!create %s")                                         \
    X(QEL_LOG_DESTRUCTION_FAILURE_s, 0x0101000F, "!delete %s")                                      \
    X(QEL_LOG_EMPTY_TEMPLATE, 0x01010010, "%s")                                                     \
    X(QEL_LOG_FAILURE_TEMPLATE, 0x01010011, "!%s")                                                  \
    X(QEL_LOG_GET_FAILURE_s, 0x01010012, "!get %s")                                                 \
    X(QEL_LOG_GET_FAILURE_ss, 0x01010013, "!get %s%s")                                              \
    X(QEL_LOG_INIT_FAILURE_s, 0x01010014, "!init %s")                                               \
    X(QEL_LOG_INVALID_s, 0x01010015, "invalid %s")                                                  \
    X(QEL_LOG_NOT_SUPPORTED_CONTACT_SUPPORT_s, 0x01010016, "not supported: %s")                     \
    X(QEL_LOG_NULL_OBJECT, 0x01010017, "!null object: %s")                                          \
    X(QEL_LOG_OS_FAILURE_sXs, 0x01010018, "!%s failed with error %#x: %s")                          \
    X(QEL_LOG_REGISTER_TEMPLATE, 0x01010019, "registered %s")                                       \
    X(QEL_LOG_SEMAPHORE_TAKE_FAILURE, 0x0101001A, "!take semaphore")                                \
    X(QEL_LOG_SEMAPHORE_GIVE_FAILURE, 0x0101001B, "!give semaphore")                                \
    X(QEL_LOG_SET_FAILURE_s, 0x0101001C, "!set %s")                                                 \
    X(QEL_LOG_SET_FAILURE_ss, 0x0101001D, "!set %s%s")                                              \
    X(QEL_LOG_UNEXPECTED_EXCEPTION, 0x0101001E, "!unexpected exception")                            \
    X(QEL_LOG_UNSUPPORTED_s, 0x0101001F, "unsupported %s")                                          \
    X(QEL_LOG_UPDATE_TEMPLATE, 0x01010020, "updated %s")                                            \
    X(QEL_LOG_USER_TEMPLATE, 0x01010021, "%s")                                                      \
    X(QEL_LOG_FAILED_TO_ADD_TEMPLATE, 0x01010022, "!failed to add %s")                              \
    X(QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, 0x01010023, "!failed to allocate %s")                    \
    X(QEL_LOG_FAILED_TO_COPY_TEMPLATE, 0x01010024, "!failed to copy %s")                            \
    X(QEL_LOG_FAILED_TO_CREATE_TEMPLATE, 0x01010025, "!failed to create %s")                        \
    X(QEL_LOG_FAILED_TO_DESTROY_TEMPLATE, 0x01010026, "!failed to destroy %s")                      \
    X(QEL_LOG_FAILED_TO_FIND_TEMPLATE, 0x01010027, "!failed to find %s")                            \
    X(QEL_LOG_FAILED_TO_GET_TEMPLATE, 0x01010028, "!failed to get %s")                              \
    X(QEL_LOG_FAILED_TO_LOAD_TEMPLATE, 0x01010029, "!failed to load %s")                            \
    X(QEL_LOG_FAILED_TO_LOCK_TEMPLATE, 0x0101002A, "!failed to lock %s")                            \
    X(QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, 0x0101002B, "!failed to process %s")                      \
    X(QEL_LOG_FAILED_TO_SET_TEMPLATE, 0x0101002C, "!failed to set %s")                              \
    X(QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, 0x0101002D, "!failed to unlock %s")                        \
    X(QEL_LOG_FAILED_TO_REMOVE_TEMPLATE, 0x0101002E, "!failed to remove %s")                        \
    X(QEL_LOG_FAILED_TO_POST_TEMPLATE, 0x0101002F, "!failed to post %s")                            \
    X(QEL_LOG_FAILED_TO_FINALIZE_TEMPLATE, 0x01010030, "!failed to finalize %s")                    \
    X(QEL_LOG_FAILED_TO_DELETE_TEMPLATE, 0x01010031, "!failed to delete %s")                        \
    X(QEL_LOG_FAILED_TO_ASSOCIATE_WORKER_TEMPLATE, 0x01010032, "!failed to associate worker %s")    \
    X(QEL_LOG_FAILED_TO_ENABLE_TEMPLATE, 0x01010033, "!failed to enable %s")                        \
    X(QEL_LOG_FAILED_TO_CONFIGURE_TEMPLATE, 0x01010034, "!failed to configure %s")                  \
    X(QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, 0x01010035, "!failed to format %s")                        \
    X(QEL_LOG_TIMEOUT_EXPIRED_s, 0x01010036, "!timeout expired: %s")                                \
    X(QEL_LOG_MUTEX_TAKE_FAILURE_s, 0x01010037, "!take mutex %s")                                   \
    X(QEL_LOG_MUTEX_GIVE_FAILURE_s, 0x01010038, "!give mutex %s")                                   \
    X(QEL_LOG_INDEX_OUT_OF_BOUNDS_dd, 0x01010039, "!index %d out of bounds (length %d)")            \
    X(QEL_LOG_DEPRECATED_TAG_s, 0x0101003A, "tag '%s' is deprecated")                               \
    X(QEL_LOG_OVERFLOW_s, 0x0101003B, "!overflow: %s")                                              \
    X(QEL_LOG_BAD_STRING_FORMAT_s, 0x0101003C, "!bad string format: %s")                            \
    X(QEL_LOG_NORMALIZE_PATH_FAILURE_s, 0x0101003D, "!normalize path %s")                           \
    X(QEL_LOG_VALUE_TOO_SMALL_d, 0x0101003E, "value is too small; minimum allowed value=%d")        \
    X(QEL_LOG_LIBRARY_OPEN_FAILURE_ss, 0x0101003F, "!open library '%s': %s")                        \
    X(QEL_LOG_SYMBOL_NOT_FOUND_ss, 0x01010040, "!symbol '%s' not found: %s")                        \
    X(QEL_LOG_NOT_AVAILABLE_s, 0x01010041, "!not available: %s")                                    \
    X(QEL_LOG_EA_ORDER_VIOLATION_sdsds, 0x01010042,                                                  \
      "!exclusive area order: worker %s enters EA '%s' (level %d) while holding EA '%s' (level %d)") \
    X(QEL_LOG_PARSER_ARGUMENT_MISSING_s, 0x01020001, "!missing argument: %s")                        \
    X(QEL_LOG_PARSER_FAILURE_s, 0x01020002, "!parse %s")                                            \
    X(QEL_LOG_PARSER_FAILURE_ss, 0x01020003, "!parse %s: %s")                                       \
    X(QEL_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_s, 0x01020004, "!numeric conversion of '%s'")       \
    X(QEL_LOG_PARSER_VALUE_OUT_OF_RANGE_s, 0x01020005, "!value out of range: %s")                   \
    X(QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, 0x01030001, "!out of heap: structure of %d bytes") \
    X(QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, 0x01030002,                                         \
      "!out of heap: array of %d elements of %d bytes")                                             \
    X(QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, 0x01030003, "!out of heap: string of length %d")   \
    X(QEL_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, 0x01030004, "!file not found: %s")                    \
    X(DDS_LOG_GET_FAILURE_s, 0x01030005, "!get %s")                                                 \
    X(DDS_LOG_SET_FAILURE_s, 0x01030006, "!set %s")                                                 \
    X(QEL_SERVICE_LOG_RUNTIME_PROPERTY_ssssssssL, 0x01040001,                                        \
      "product='%s', version=%s, config_name=%s, app_name='%s', arch=%s, build=%s, user='%s', host='%s', process_id=%llu") \
    X(QEL_SERVICE_LOG_UNKNOWN_RESOURCE_ss, 0x01040002, "unknown resource=%s. Did you mean '%s'?\n") \
    X(QEL_SERVICE_LOG_SERVICE_UNLOADED, 0x01040003, "service is unloaded\n")                        \
    X(QEL_SERVICE_LOG_UNSUPPORTED_RESOURCE, 0x01040004, "unsupported resource\n")                   \
    X(QEL_SERVICE_LOG_REMOTE_SERVICE_UNKNOWN_COMMAND_d, 0x01040005, "unknown command action=%d\n")  \
    X(QEL_SERVICE_LOG_UNSUPPORTED_STATE_s, 0x01040006, "unsupported state=%s\n")                    \
    X(QEL_SERVICE_LOG_REMOTE_SERVICE_COMMAND_FAILURE_s, 0x01040007, "!process remote command: %s\n") \
    X(QEL_SERVICE_LOG_REMOTE_SERVICE_UNSUPPORTED_COMMAND_ss, 0x01040008,                             \
      "command=%s not supported for resource=%s\n")                                                 \
    X(QEL_SERVICE_LOG_MALFORMED_RESOURCE_IDENTIFIER_s, 0x01040009, "malformed resource identifier '%s'\n") \
    X(QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s, 0x01050001, "%s")                                     \
    X(QEL_SERVICE_ACTIVITY_CREATE, 0x01050002, "CREATE")                                            \
    X(QEL_SERVICE_ACTIVITY_DELETE, 0x01050003, "DELETE")                                            \
    X(QEL_SERVICE_ACTIVITY_ENABLE, 0x01050004, "ENABLE")                                            \
    X(QEL_SERVICE_ACTIVITY_DISABLE, 0x01050005, "DISABLE")                                          \
    X(QEL_SERVICE_ACTIVITY_START, 0x01050006, "START")                                              \
    X(QEL_SERVICE_ACTIVITY_STOP, 0x01050007, "STOP")                                                \
    X(QEL_SERVICE_ACTIVITY_RUN, 0x01050008, "RUN")                                                  \
    X(QEL_SERVICE_ACTIVITY_PAUSE, 0x01050009, "PAUSE")                                              \
    X(QEL_SERVICE_ACTIVITY_ON_STREAM_DISCOVERED, 0x0105000A, "STREAM_DISCOVERED")                   \
    X(QEL_SERVICE_ACTIVITY_ON_STREAM_DISPOSED, 0x0105000B, "STREAM_DISPOSED")                       \
    X(QEL_SERVICE_ACTIVITY_REMOTE_CREATE, 0x0105000C, "REMOTE CREATE")                              \
    X(QEL_SERVICE_ACTIVITY_REMOTE_GET, 0x0105000D, "REMOTE GET")                                    \
    X(QEL_SERVICE_ACTIVITY_REMOTE_UPDATE, 0x0105000E, "REMOTE UPDATE")                              \
    X(QEL_SERVICE_ACTIVITY_REMOTE_DELETE, 0x0105000F, "REMOTE DELETE")                              \
    X(QEL_SERVICE_ACTIVITY_UNKNOWN, 0x01050010, "UNKNOWN")                                          \
    X(QEL_SERVICE_ACTIVITY_START_s, 0x01050011, "START %s")                                         \
    X(QEL_SERVICE_ACTIVITY_STOP_s, 0x01050012, "STOP %s")                                           \
    X(QEL_SERVICE_ACTIVITY_PUBLISH_s, 0x01050013, "PUBLISH topic=%s")                               \
    X(QEL_SERVICE_ACTIVITY_PERIODIC_s, 0x01050014, "PERIODIC action=%s")

/* Each table row expands here to one extern declaration, so the QEL_LOG_ANY_s row becomes
   "VESKCORE_API extern const QELLogMessageTemplate QEL_LOG_ANY_s;". The code and format arguments
   are dropped at this point, so changing them leaves the declarations as they are, while renaming
   a row changes the symbol that users link against. Every name used needs one matching definition
   with C linkage, or the link fails. The helper macro supplies the semicolon, which is why rows
   carry none. A row added at the end needs a backslash on the row before it, or it falls outside
   the table. The #undef keeps the helper from leaking into including files. */
VESK_EXTERN_C_BEGIN
#define QEL_LOG_DECLARE_TEMPLATE_(name, code, format) VESKCORE_API extern const QELLogMessageTemplate name;
QEL_LOG_GENERIC_TEMPLATE_TABLE(QEL_LOG_DECLARE_TEMPLATE_)
#undef QEL_LOG_DECLARE_TEMPLATE_
VESK_EXTERN_C_END

#endif
