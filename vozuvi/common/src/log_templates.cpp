// The engine's own message templates.
#include "vozuvi/common/log.h"

extern "C" {

// Defines message templates that pair a distinct id with a printf-style format, for callers to
// pass by address to the logging calls. The letters ending a name list its arguments in order, so
// sds takes a string, an integer and a string. Name, format and call sites must change together. A
// new template also needs an earlier extern declaration, since a const object at namespace scope
// is otherwise local to its file.
const QELLogMessageTemplate VOZUVI_LOG_ADAPTER_ERROR_sds = {0x021C0001, "!Adapter error (adapter=%s, retcode=%d: %s)"};
const QELLogMessageTemplate VOZUVI_LOG_PROCESSOR_ERROR_sds = {0x021C0002,
                                                              "!Processor error (processor=%s, retcode=%d: %s)"};
const QELLogMessageTemplate VOZUVI_LOG_TRANSFORMATION_ERROR_sds = {
    0x021C0003, "!Transformation error (transformation=%s, retcode=%d: %s)"};
// The two literals are joined at compile time, so the macro must expand to a string literal.
const QELLogMessageTemplate VOZUVI_LOG_FATAL_ERROR = {0x021C0004, "!" VOZUVI_FATAL_ERROR_TEXT};
// The concurrency test matches parts of this text and of the leaving message.
const QELLogMessageTemplate VOZUVI_LOG_CONCURRENCY_ENTER_EA_sd = {
    0x021C0005, "[SERVICE|CONCURRENCY] worker %s: entering EA level %d\n"};
const QELLogMessageTemplate VOZUVI_LOG_CONCURRENCY_LEAVE_EA_sd = {
    0x021C0006, "[SERVICE|CONCURRENCY] worker %s: leaving EA level %d\n"};
const QELLogMessageTemplate VOZUVI_LOG_INVALID_CLOCK_ssss = {
    0x021C0007,
    "!get The clock because of the invalid property value (%s). Acceptable values are %s, %s and %s. You can "
    "specify multiple values in a comma-separated list, with items ordered by their preference."};
const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_DIFFERENT_VERSION_ss = {
    0x021C0008, "plugin=%s built with a different major version of %s\n"};
const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_VERSIONS_dddddd = {
    0x021C0009, "current version=%d.%d.%d; plugin built with version=%d.%d.%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_PLUGIN_LOADED_sddds = {0x021C000A,
                                                              "load plugin name=%s, version=%d.%d.%d, library=%s\n"};
const QELLogMessageTemplate VOZUVI_LOG_REMOTE_CONFIG_STARTED_d = {0x021C000B,
                                                                  "remote administration enabled on domain=%d\n"};
const QELLogMessageTemplate VOZUVI_LOG_GLOBALS_DEPRECATED_s = {
    0x021C000C,
    "Calling '%s()' is no longer necessary and the function will be removed in future versions"};
// The recorded domain comes before the requested one; both are integers, so a swap would go
// unnoticed.
const QELLogMessageTemplate VOZUVI_LOG_PARTICIPANT_DOMAIN_MISMATCH_sdd = {
    0x021C000D, "participant name=%s is shared on domain=%d although domain=%d was requested"};

}  // extern "C"
