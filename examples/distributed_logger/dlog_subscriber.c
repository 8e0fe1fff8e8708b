/* Reads a service's log messages remotely: a native Cyclone DDS program built by idlc from the
 * distributed logger's IDL (platform/dlog/idl/DistributedLogger.idl), with nothing of ours linked.
 *
 *   dlog_subscriber <domain> [topic] [timeout s]
 *
 * Prints one line per message: time, host, application kind, instance, severity, module,
 * activity context and text; a gap in the sequence numbers is shown with the number of messages
 * the service dropped. Runs until Ctrl-C, or until the timeout (0 = none, the default). Binds to
 * loopback with multicast off (as the services do) unless VESK_DDS_CONFIG gives another Cyclone
 * configuration. */
#include <dds/dds.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../example_usage.h"
#include "DistributedLogger.h"

static const char *const LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

static volatile sig_atomic_t g_stop = 0;

static void on_signal(int sig)
{
    (void)sig;
    g_stop = 1;
}

int main(int argc, char **argv)
{
    static const char usage[] = "usage: dlog_subscriber <domain> [topic] [timeout s]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 4 || !example_ints_at(argc, argv, 1, 3, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const char *topic_name = argc > 2 ? argv[2] : QEL_DistLog_LOG_MESSAGE_TOPIC_NAME;
    const int timeout = argc > 3 ? atoi(argv[3]) : 0;
    const char *config = getenv("VESK_DDS_CONFIG");
    if (dds_create_domain((dds_domainid_t)domain, config != NULL ? config : LOOPBACK_CONFIG) < 0) {
        fprintf(stderr, "cannot create domain %d\n", domain);
        return 2;
    }
    dds_entity_t participant = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    dds_entity_t topic = participant < 0 ? participant
                                         : dds_create_topic(participant, &QEL_DistLog_LogMessage_desc, topic_name, NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t reader = topic < 0 ? topic : dds_create_reader(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (reader < 0) {
        fprintf(stderr, "cannot create the reader: %s\n", dds_strretcode(reader));
        return 2;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    fprintf(stderr, "dlog_subscriber: reading '%s' on domain %d\n", topic_name, domain);
    const dds_time_t deadline = timeout > 0 ? dds_time() + DDS_SECS(timeout) : DDS_NEVER;
    while (!g_stop && dds_time() < deadline) {
        void *samples[32] = {NULL};
        dds_sample_info_t infos[32];
        const int n = dds_take(reader, samples, infos, 32, 32);
        for (int i = 0; i < n; ++i) {
            if (!infos[i].valid_data) continue;
            const QEL_DistLog_LogMessage *m = samples[i];
            if (m->dropped_count > 0) {
                printf("-- %u message(s) dropped by %s\n", m->dropped_count, m->instance_name);
            }
            char when[32] = "";
            const time_t seconds = (time_t)m->time_sec;
            struct tm tmv;
            if (localtime_r(&seconds, &tmv) != NULL) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
            printf("%s.%06u %s %s %s %-7s %s %s%s%s%s\n", when, m->time_nanosec / 1000, m->host, m->application_kind,
                   m->instance_name, m->severity_name, m->module_name, m->activity_context[0] != '\0' ? "[" : "",
                   m->activity_context, m->activity_context[0] != '\0' ? "] " : "", m->text);
        }
        if (n > 0) dds_return_loan(reader, samples, n);
        fflush(stdout);
        if (n <= 0) dds_sleepfor(DDS_MSECS(20));
    }
    dds_delete(participant);
    return 0;
}
