/* Command line of the routing service launcher, mapped onto the service's start-up property. */
#ifndef TOOLS_ROUTING_SERVICE_OPTIONS_H
#define TOOLS_ROUTING_SERVICE_OPTIONS_H

#include <string>

#include "vozuvi/serviceLib/routing_service.h"

namespace routing_service_tool {

enum class Action {
    Run,        // create, start and run the service
    Help,       // print the usage and exit 0
    Version,    // print the version and exit 0
    ListConfig, // print the available configurations and exit 0
    UsageError  // print the error and the usage and exit 2
};

struct Options {
    Action action = Action::Run;
    std::string error;  // the reason of a usage error
};

// Fills `property` (initialised by the caller, which also finalizes it) from argv[1..argc-1].
Options parse_command_line(int argc, const char *const *argv, QEL_RoutingServiceProperty *property);

// Verbosity word or number of the -verbosity option ("SILENT", "EXCEPTIONS", "WARNINGS", "INFO",
// "ALL", "DEBUG", any case, or 0..5 for the same in that order; "ERROR" and "WARN" are accepted
// too). False for anything else.
bool parse_verbosity(const std::string &text, DDS_Long *verbosity);

const char *usage_text();

}  // namespace routing_service_tool

#endif
