// The observability collector's launcher: parses the command line, applies the verbosities, the
// log format and the objects per thread, builds and starts the collector, and runs until SIGINT
// or SIGTERM (or a shutdown request from the engine).
//
// Exit codes: 0 after -help, -version or a signal; 1 when the configuration cannot be loaded or
// the collector cannot start (the reason on standard error); 2 for a usage error.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <malloc.h>

#include "qel/monitoring/collector/service/ArgumentParser.hpp"
#include "qel/monitoring/collector/service/Service.hpp"
#include "qel/routing/RoutingServiceImpl.hpp"
#include "stop_signals.hpp"
#include "vesk/core/log.h"
#include "vesk/cpp2/config.hpp"
#include "vesk/dds/domain.h"

namespace {

using qel::monitoring::collector::service::ArgumentParser;

// A shutdown request of the engine ends the wait as a signal does.
class ShutdownForwarder : public qel::routing::detail::AbstractShutdownHookForwarder {
public:
    void shutdown() override { launcher::StopSignals::request_stop(); }
};

// The index of the first argument the parser does not know, or argc.
int first_unrecognised(int argc, const char *const *argv)
{
    const char *const none[] = {argv[0]};
    ArgumentParser scratch(1, none);
    int index = 1;
    while (index < argc && scratch.parse_argument(index, argc, argv) == 0) {
    }
    return index;
}

// How many arguments the option takes up with its value (2 for an option followed by a value, 1
// for a flag or a -D definition), as the parser reads it.
int width_of(const char *option)
{
    const char *const probe[] = {"collector_service", option, "1"};
    ArgumentParser scratch(1, probe);
    int index = 1;
    try {
        (void)scratch.parse_argument(index, 3, probe);
    } catch (const std::exception &) {
        return 1;
    }
    return index > 1 ? index - 1 : 1;
}

// The option at which the parser fails, with its value, as typed ("-domainIdBase x"); empty
// when it does not fail.
std::string failing_option(int argc, const char *const *argv)
{
    const char *const none[] = {argv[0]};
    ArgumentParser scratch(1, none);
    int index = 1;
    try {
        while (index < argc && scratch.parse_argument(index, argc, argv) == 0) {
        }
    } catch (const std::exception &) {
        std::string typed = argv[index];
        if (width_of(argv[index]) > 1 && index + 1 < argc) {
            typed += std::string(" ") + argv[index + 1];
        }
        return typed;
    }
    return std::string();
}

// The help as printed: the parser's text begins its first entry right after "usage:" on the
// same line; the entries' column of 31 characters lines up when that entry starts a line of its own.
std::string help_text()
{
    const std::string &text = ArgumentParser::help_message();
    const std::string heading = "usage:";
    const std::size_t at = text.find(heading);
    if (at == std::string::npos || at + heading.size() >= text.size() || text[at + heading.size()] == '\n') {
        return text;
    }
    const std::size_t cut = at + heading.size();
    std::string printed;
    printed.reserve(text.size() + 1);
    printed.append(text, 0, cut);
    printed.push_back('\n');
    printed.append(text, cut, std::string::npos);
    return printed;
}

void apply_logging(const ArgumentParser &arguments)
{
    VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
    // The collector logs through the routing service's category.
    VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, arguments.service_verbosity());
    // A middleware verbosity of 0 means none was given: errors, as the help says.
    const int32_t dds = arguments.dds_verbosity() == 0 ? QEL_LOG_VERBOSITY_ERROR : arguments.dds_verbosity();
    VESK_Config_Logger_set_verbosity(logger, dds);
    VESK_Config_Logger_set_print_format(logger, arguments.log_format());
    if (arguments.max_objects_per_thread() > 0) {
        DDS_DomainParticipantFactory *factory = DDS_DomainParticipantFactory_get_instance();
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        DDS_DomainParticipantFactory_get_qos(factory, &qos);
        qos.resource_limits.max_objects_per_thread = arguments.max_objects_per_thread();
        DDS_DomainParticipantFactory_set_qos(factory, &qos);
        DDS_DomainParticipantFactoryQos_finalize(&qos);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // The collector runs a hundred threads (the HTTP servers' workers, DDS, exporters) that each
    // build and drop a scrape, a push or a websocket message now and then. With an allocator
    // arena per thread, each keeps the memory its largest request needed, so the resident size
    // grows with every worker that has served once; two arenas shared by all keep it near what
    // the collector holds.
    mallopt(M_ARENA_MAX, 2);
    // Before anything makes a thread (see stop_signals.hpp).
    launcher::StopSignals stop_signals;
    if (!stop_signals.ok()) {
        std::fprintf(stderr, "collector_service: cannot block the stop signals\n");
        return 1;
    }
    const char *const *args = argv;
    std::unique_ptr<ArgumentParser> arguments;
    try {
        arguments = std::make_unique<ArgumentParser>(argc, args);
    } catch (const std::exception &e) {
        // The parser's message names the option; the line after it shows what was typed.
        std::fprintf(stderr, "%s\n", e.what());
        const std::string typed = failing_option(argc, args);
        std::fprintf(stderr, "collector_service: bad argument%s%s%s (collector_service -help lists the options)\n",
                     typed.empty() ? "" : " '", typed.c_str(), typed.empty() ? "" : "'");
        return 2;
    }
    const int stop = first_unrecognised(argc, args);
    if (stop < argc) {
        std::string ignored;
        for (int i = stop; i < argc; ++i) {
            ignored += std::string(i > stop ? " " : "") + argv[i];
        }
        std::fprintf(stderr, "warning: unrecognised argument '%s'; ignoring it and what follows: %s\n", argv[stop],
                     ignored.c_str());
    }
    if (arguments->was_help_requested()) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (arguments->was_version_requested()) {
        std::printf("QEL Monitoring Collector, build %s\n", qel::config::c_build_number);
        return 0;
    }
    if (arguments->service_property().cfg_name.empty()) {
        std::fprintf(stderr, "-cfgName is required: the name of the collector_service to run\n");
        std::fputs(help_text().c_str(), stderr);
        return 2;
    }
    apply_logging(*arguments);

    try {
        auto forwarder = std::make_unique<ShutdownForwarder>();
        qel::monitoring::collector::ServiceImpl collector(arguments->service_property(), forwarder.get());
        forwarder.release();  // the collector owns it now
        collector.start();
        std::fprintf(stdout, "collector '%s' running\n", arguments->service_property().cfg_name.c_str());
        std::fflush(stdout);
        stop_signals.wait();
        collector.stop();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
