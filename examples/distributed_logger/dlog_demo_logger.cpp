// A small program of ours that publishes its log messages with the distributed logger, for
// trying dlog_subscriber: it starts the logger on a participant of its own and logs a few
// messages of a routing-service module at every level.
//
//   dlog_demo_logger <domain> [count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../example_usage.h"
#include "vesk/core/log.h"
#include "vesk/dlog/dlog.h"

QEL_LOG_MODULE_DEFINE(DEMO_g_logModule, "DEMO", 0x7F0000, QEL_LOG_SERVICE_KIND_ROUTING)

int main(int argc, char **argv)
{
    static const char usage[] = "usage: dlog_demo_logger <domain> [count]\n";
    if (example_help_requested(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3 || !example_ints_at(argc, argv, 1, 2, -1)) {
        std::fputs(usage, stderr);
        return 2;
    }
    const int domain = std::atoi(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 5;
    DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_create_participant(
        DDS_DomainParticipantFactory_get_instance(), domain, nullptr, nullptr, 0);
    QEL_DL_Options options;
    QEL_DL_Options_initialize(&options);
    options.filterLevel = QEL_DL_LEVEL_INFO;
    if (participant == nullptr ||
        !QEL_DL_XMLConfig_startWithXMLConfiguration(participant, &options, "RoutingService")) {
        std::fprintf(stderr, "cannot start the distributed logger\n");
        return 1;
    }
    // Give a subscriber started beforehand the time to match (the topic is volatile).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const QELLogMessageTemplate message = {0x7F00001, "demo message %d"};
    for (int i = 0; i < count; ++i) {
        vesk::core::ActivityScope scope("/routing_services/demo", "RUN");
        QELLog_error(&DEMO_g_logModule, 0x1, &message, i);
        QELLog_warn(&DEMO_g_logModule, 0x1, &message, i);
        QELLog_local(&DEMO_g_logModule, 0x1, &message, i);
        QELLog_remote(&DEMO_g_logModule, 0x1, &message, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    QEL_DL_DistLogger_finalizeInstance();
    QEL_DL_Options_finalize(&options);
    DDS_DomainParticipant_delete_contained_entities(participant);
    DDS_DomainParticipantFactory_delete_participant(DDS_DomainParticipantFactory_get_instance(), participant);
    return 0;
}
