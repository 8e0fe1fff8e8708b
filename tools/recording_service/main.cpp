// The recording tools launcher: the role word and the options are parsed by the recording
// library; the verbosities and the log format are applied to the logger.
//
// Exit codes: 0 for -help and -version, 2 for a usage error (the reason on standard error) and
// for a role this build does not run yet.
#include <cstdio>
#include <exception>
#include <string>

#include "qel/recording/service/ApplicationProperty.hpp"
#include "vesk/core/log.h"
#include "vesk/cpp2/config.hpp"

namespace {

void apply_logging(const qel::recording::service::ApplicationProperty &property)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The service verbosity drives the routing engine and every recording log site (kind 3) and
    // the recording logger's own calls (kind 4); the DDS verbosity drives the middleware.
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, property.service_verbosity());
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_RECORDING, property.service_verbosity());
    VESK_Config_Logger_set_verbosity(logger, property.dds_verbosity());
    VESK_Config_Logger_set_print_format(logger, property.log_format());
    // -maxObjectsPerThread has no counterpart in the platform: accepted and without effect.
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        const qel::recording::service::ApplicationProperty property(argc, argv);
        if (property.was_help_requested()) {
            fputs(property.help_message().c_str(), stdout);
            return 0;
        }
        if (property.was_version_requested()) {
            printf("QEL Recording Service, build %s\n", qel::config::c_build_number);
            return 0;
        }
        apply_logging(property);
        fprintf(stderr, "role '%s' is not available in this build\n", argv[1]);
        return 2;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
