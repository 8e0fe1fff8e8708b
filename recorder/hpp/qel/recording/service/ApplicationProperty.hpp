// The command line of the recording tools: the role word first (record, replay, convert,
// xmlconvert, index; or -help / -version alone), then options matched by prefix.
#ifndef QEL_RECORDING_SERVICE_APPLICATION_PROPERTY_HPP
#define QEL_RECORDING_SERVICE_APPLICATION_PROPERTY_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qel/recording/ServiceProperty.hpp"
#include "qel/recording/export.hpp"

namespace qel::recording::service {

// Result of one parse step.
enum class ParseRetcode : int32_t { OK = 0, ERROR = 1, CALLBACK = 2, END_OF_INPUT = 3, NOT_RECOGNIZED = 4 };

// The record the heap-snapshot loop of the calling program reads.
struct HeapMonitorProperty {
    const char *snapshot_dir = ".";                  // points into the argument vector when given
    const char *snapshot_name = "qelrecordingservice";
    int32_t snapshot_period_ms = 0;                  // 0: heap monitoring off
};

// Whether the typed text T selects the option O: T is O or a prefix of O at least `minimum`
// characters long. ServiceException for an empty T.
QEL_RECORDING_API bool invocation_argument_relaxed_match(const std::string &option, const std::string &typed,
                                                         std::size_t minimum);

// The parser of one role, which sees every argument before the parser of the common options.
class QEL_RECORDING_API RoleSpecificPropertyBase {
public:
    explicit RoleSpecificPropertyBase(ServiceProperty &property) : property_(property) {}
    virtual ~RoleSpecificPropertyBase();

    virtual ParseRetcode parse_before_common(int &consumed, int argc, const char *const argv[], int index) = 0;
    virtual const std::string &help_message() const = 0;
    virtual bool requiremets_met() const = 0;
    virtual std::string missing_requirement() const = 0;

protected:
    ServiceProperty &property_;
};

class QEL_RECORDING_API ApplicationProperty {
public:
    static constexpr std::size_t minimum_relaxed_match_length_ = 2;

    // Parses the whole command line (program name first); throws on any error.
    ApplicationProperty(int argc, const char *const argv[]);
    ~ApplicationProperty();

    bool was_help_requested() const { return help_requested_; }
    bool was_version_requested() const { return version_requested_; }
    bool was_role_provided() const { return role_provided_; }
    const ServiceProperty &service_property() const { return service_property_; }
    const std::string &program_name() const { return program_name_; }
    const HeapMonitorProperty &heap_monitor_property() const { return heap_monitor_property_; }
    const uint32_t &log_format() const { return log_format_; }
    int32_t max_objects_per_thread() const { return max_objects_per_thread_; }
    uint32_t service_verbosity() const { return service_verbosity_; }
    uint32_t dds_verbosity() const { return dds_verbosity_; }

    // The role's usage text, or the general one when no role was given.
    std::string help_message() const;
    // The general usage text.
    static const std::string &general_help_message();

private:
    ParseRetcode parse_common_role_agnostic_arguments(int &consumed, int argc, const char *const argv[], int index);
    void parse_user_env_variable(const std::string &argument);
    void parse_verbosity(const std::string &value);
    bool parse_retcode_handler(int &index, ParseRetcode retcode, int consumed, const char *context);

    std::shared_ptr<RoleSpecificPropertyBase> role_property_;
    bool help_requested_ = false;
    bool version_requested_ = false;
    bool role_provided_ = false;
    bool role_requires_parameters_ = false;
    bool domain_id_base_given_ = false;
    bool administration_domain_given_ = false;
    bool monitoring_domain_given_ = false;
    bool application_name_given_ = false;
    std::string program_name_;
    HeapMonitorProperty heap_monitor_property_;
    uint32_t log_format_ = 0x3412;
    int32_t max_objects_per_thread_ = 0;
    uint32_t service_verbosity_ = 3;
    uint32_t dds_verbosity_ = 3;
    ServiceProperty service_property_;
};

}  // namespace qel::recording::service

#endif
