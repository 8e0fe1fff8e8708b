// What the collector's command line (or an embedding program) tells the service object: the
// configuration files and the service to run, the domain id base, the validation switch and the
// user variables of the XML configuration.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_PROPERTY_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_PROPERTY_HPP

#include <cstdint>
#include <map>
#include <string>

#include "qel/monitoring/collector/export.hpp"

namespace qel::monitoring::collector {

struct QEL_COLLECTOR_API ServiceProperty {
    // Configuration files, several separated by ";" (files or "str://" texts).
    std::string cfg_file;
    // The collector_service element to run.
    std::string cfg_name;
    // Empty: the service uses cfg_name.
    std::string application_name;
    // Added to the domain ids of the configuration.
    int32_t domain_id_base = 0;
    // False: the loaded documents are not checked against the collector's schema.
    bool enforce_xsd_validation = true;
    // True: neither the collector's default files nor the middleware's default QoS files load.
    bool skip_default_files = false;
    // The -D<name>=<value> variables, by name; they expand $(<name>) in the configuration.
    std::map<std::string, std::string> user_environment;
};

}  // namespace qel::monitoring::collector

#endif
