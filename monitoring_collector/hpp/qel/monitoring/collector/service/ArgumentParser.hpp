// The collector's command line: a flat, ordered chain of option tests over one argument at a
// time. It records file names, the configuration name, numbers, flags and user variables in the
// service property, and the launcher's logger settings; it knows nothing of the XML.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_ARGUMENT_PARSER_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_ARGUMENT_PARSER_HPP

#include <cstdint>
#include <string>

#include "qel/monitoring/collector/ServiceProperty.hpp"
#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector::service {

QEL_COLLECTOR_API extern const std::string DOMAIN_ID_ARG_NAME;         // "-domainIdBase"
QEL_COLLECTOR_API extern const std::string VERBOSITY_ARG_NAME;         // "-verbosity"
QEL_COLLECTOR_API extern const std::string CFG_FILE_ARG_NAME;          // "-cfgFile"
QEL_COLLECTOR_API extern const std::string CFG_NAME_ARG_NAME;          // "-cfgName"
QEL_COLLECTOR_API extern const std::string APP_NAME_ARG_NAME;          // "-appName"
QEL_COLLECTOR_API extern const std::string USER_ENV_ARG_PREFIX;        // "-D"
QEL_COLLECTOR_API extern const std::string USER_ENV_VALUE_SEPARATOR;   // "="
QEL_COLLECTOR_API extern const std::string IGNORE_XSD_ARG_NAME;        // "-ignoreXsdValidation"
QEL_COLLECTOR_API extern const std::string LOG_FORMAT_ARG_NAME;        // "-logFormat"
QEL_COLLECTOR_API extern const std::string MAX_OBJECT_THREAD_ARG_NAME; // "-maxObjectsPerThread"
QEL_COLLECTOR_API extern const std::string HELP_ARG_NAME;              // "-help"
QEL_COLLECTOR_API extern const std::string VERSION_ARG_NAME;           // "-version"
QEL_COLLECTOR_API extern const std::string HELP_MESSAGE;

// Heap-monitoring settings of the launcher; no option fills them.
struct QEL_COLLECTOR_API HeapMonitorProperty {
    bool enable = false;
    int32_t snapshot_output_format = 0;
    int32_t snapshot_content_format = 0;
};

class QEL_COLLECTOR_API ArgumentParser {
public:
    // Parses argv[1..argc-1]; the exceptions of the parsing leave the constructor.
    ArgumentParser(int argc, const char *const *argv);

    // Parses argv[1..argc-1] again over the current state. 1 when argc is below 2 or when
    // parsing stopped at an argument it does not know (that argument and the rest are ignored),
    // 0 when every argument was consumed.
    int parse_arguments(int argc, const char *const *argv);
    // Examines argv[index]: 0 after storing what it recognised (index moved past the option and
    // its value), 1 when it recognised nothing (index unchanged).
    int parse_argument(int &index, int argc, const char *const *argv);
    // "-verbosity" value: a number 0..N, or <service>[:<dds>] level names.
    void parse_verbosity(const std::string &value);
    // A whole "-D<name>=<value>" argument; an existing name keeps its first value.
    void parse_user_env_variable(const std::string &argument);

    int32_t service_verbosity() const { return service_verbosity_; }
    int32_t dds_verbosity() const { return dds_verbosity_; }
    const ServiceProperty &service_property() const { return property_; }
    bool was_help_requested() const { return help_requested_; }
    bool was_version_requested() const { return version_requested_; }
    const int32_t &log_format() const { return log_format_; }
    int32_t max_objects_per_thread() const { return max_objects_per_thread_; }
    const HeapMonitorProperty &heap_monitor_property() const { return heap_monitor_property_; }
    static const std::string &help_message() { return HELP_MESSAGE; }

    // The print-format mask of a -logFormat keyword.
    static int32_t log_format_from_string(const std::string &value);

private:
    int32_t service_verbosity_ = 3;
    int32_t dds_verbosity_ = 0;
    ServiceProperty property_;
    bool help_requested_ = false;
    bool version_requested_ = false;
    int32_t log_format_ = 0x3412;
    int32_t max_objects_per_thread_ = 0;
    HeapMonitorProperty heap_monitor_property_;
};

}  // namespace qel::monitoring::collector::service

#endif
