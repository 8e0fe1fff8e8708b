// The routing service launcher: maps the command line onto the service's start-up property,
// creates and starts the service, runs it until SIGINT or SIGTERM, then stops and deletes it. A
// remote delete of the service element ends it the same way.
//
// Exit codes: 0 after a clean run (or -help, -version, -listConfig), 1 when the service cannot be
// created, started or stopped, 2 for a usage error.
#include <cstdio>
#include <cstring>

#include "routing_service_options.h"
#include "stop_signals.hpp"
#include "vesk/core/log.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace {

// The remote shutdown hook: the service asks to be shut down (it runs on the administration
// thread, inside the command). The main thread stops and deletes the service as after SIGTERM.
void shutdownOnRequest(void *)
{
    launcher::StopSignals::request_stop();
}

// The text the service logs when it was given no configuration to run and no remote
// administration to receive one: then, and only then, the launcher tells how to name one (a
// configuration file that cannot be read or parsed is its own error, which the hint would not help).
const char kNothingNamed[] = "service configuration not specified and remote access not enabled";

bool nothingNamed()
{
    char texts[4096];
    return std::strstr(ADVLOGLogger_getLastErrorTexts(texts, sizeof texts), kNothingNamed) != nullptr;
}

int run(const QEL_RoutingServiceProperty &property, launcher::StopSignals &stop)
{
    ADVLOGLogger_emptyMessageInfoQueue();
    QEL_RoutingService *service = QEL_RoutingService_new(&property);
    if (service == nullptr) {
        fprintf(stderr, "routing_service: the service could not be created\n");
        if (property.service_name == nullptr && !property.enable_administration && nothingNamed()) {
            fprintf(stderr,
                    "routing_service: name the routing_service to run with -cfgName <name> (-listConfig lists "
                    "the configurations the files hold), or start without one under remote administration "
                    "(-remoteAdministrationDomainId <id>)\n");
        }
        return 1;
    }
    QEL_RoutingServiceRemoteShutdownHook hook = {nullptr, shutdownOnRequest};
    if (!QEL_RoutingService_set_remote_shutdown_hook(service, &hook)) {
        fprintf(stderr, "routing_service: the remote shutdown hook could not be installed\n");
    }
    int status = 0;
    if (!QEL_RoutingService_start(service)) {
        fprintf(stderr, "routing_service: the service could not be started\n");
        status = 1;
    } else {
        stop.wait();
        if (!QEL_RoutingService_stop(service)) {
            fprintf(stderr, "routing_service: the service did not stop cleanly\n");
            status = 1;
        }
    }
    QEL_RoutingService_delete(service);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything makes a thread (see stop_signals.hpp).
    launcher::StopSignals stop;
    if (!stop.ok()) {
        fprintf(stderr, "routing_service: cannot block the stop signals\n");
        return 1;
    }
    using namespace routing_service_tool;
    QEL_RoutingServiceProperty property;
    QEL_RoutingServiceProperty_initialize(&property);
    const Options options = parse_command_line(argc, argv, &property);
    int status = 0;
    switch (options.action) {
    case Action::Help:
        fputs(usage_text(), stdout);
        break;
    case Action::Version:
        printf("%s %s\n", QEL_RoutingService_get_product_info()->product_name,
               QEL_RoutingService_get_build_number_string());
        break;
    case Action::UsageError:
        fprintf(stderr, "routing_service: %s\n%s", options.error.c_str(), usage_text());
        status = 2;
        break;
    case Action::ListConfig:
        status = QEL_RoutingService_print_available_config(&property) ? 0 : 1;
        break;
    case Action::Run:
        status = run(property, stop);
        break;
    }
    QEL_RoutingServiceProperty_finalize(&property);
    return status;
}
