// The settings of one tool run, filled from the command line.
#ifndef QEL_RECORDING_SERVICE_PROPERTY_HPP
#define QEL_RECORDING_SERVICE_PROPERTY_HPP

#include <cstdint>
#include <map>
#include <string>

#include "qel/recording/ApplicationRoleKind.hpp"

namespace qel::recording {

struct ServiceProperty {
    std::string cfg_file;          // -cfgFile: semicolon-separated configuration files
    std::string cfg_name;          // -cfgName (the role sets its default)
    std::string application_name;  // -appName (empty: cfg_name is used)
    int32_t domain_id_base = 0;
    bool enable_administration = false;
    int32_t administration_domain_id = 0;
    bool enable_monitoring = false;
    int32_t monitoring_domain_id = 0;
    ApplicationRoleKind application_role = RECORDER;
    bool enforce_xsd_validation = true;  // false after -ignoreXsdValidation
    bool skip_default_files = false;     // no option sets it
    std::string cfg_file_out;            // xmlconvert: -cfgFileOut
    bool debug_mode = false;
    bool reverse_mode = false;
    ApplicationRoleKind xml_conversion_role = RECORDER;  // xmlconvert: record or replay
    int32_t index_mode = 0;                              // index: 0 instances, 1 tables
    std::string db_directory;                            // index: -dbDirectory
    std::map<std::string, std::string> user_variables;   // -D<name>=<value>, first definition kept
};

}  // namespace qel::recording

#endif
