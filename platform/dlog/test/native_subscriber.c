/* A native Cyclone DDS program built by idlc from DistributedLogger.idl: reads the distributed
 * logger's messages. Binds as the platform does when VESK_DDS_CONFIG holds its configuration.
 *
 *   qeldlc_native_subscriber <domain> <topic> <instance name> <stop text> <timeout s> [quiet]
 *       prints "READY" once its reader matched a writer of the topic (the logger, started
 *       before it; messages written before the match would not reach a volatile reader), then for
 *       each message of that instance, in order:
 *       "MSG <sequence> <severity> <severity word> <module> <module id> <code> <dropped>
 *            <process id>TAB<host>TAB<application kind>TAB<context>TAB<text>"
 *       and exits 0 after the message whose text is <stop text>, 1 at the time-out. With "quiet"
 *       the messages are only counted, and at the end it prints
 *       "RECEIVED <messages> DROPPED <sum of dropped counts> SECONDS <first to last message>". */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "DistributedLogger.h"

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s <domain> <topic> <instance name> <stop text> <timeout s> [quiet]\n", argv[0]);
        return 2;
    }
    const int quiet = argc == 7 && strcmp(argv[6], "quiet") == 0;
    unsigned long long received = 0, dropped = 0;
    dds_time_t first = 0, last = 0;
    const int domain = atoi(argv[1]), timeout = atoi(argv[5]);
    const char *instance = argv[3], *stop = argv[4];
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "cannot create the domain\n");
        return 2;
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 2;
    dds_entity_t t = dds_create_topic(p, &QEL_DistLog_LogMessage_desc, argv[2], NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    if (t < 0 || r < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_subscription_matched_status_t matched = {0};
    while (dds_get_subscription_matched_status(r, &matched) == 0 && matched.current_count == 0 && dds_time() < deadline) {
        dds_sleepfor(DDS_MSECS(5));
    }
    printf("READY\n");
    fflush(stdout);
    int done = 0;
    while (!done && dds_time() < deadline) {
        void *buf[64] = {0};
        dds_sample_info_t si[64];
        int n = dds_take(r, buf, si, 64, 64);
        for (int i = 0; i < n; i++) {
            if (!si[i].valid_data) continue;
            const QEL_DistLog_LogMessage *m = buf[i];
            if (strcmp(m->instance_name, instance) != 0) continue;
            last = dds_time();
            if (received++ == 0) first = last;
            dropped += m->dropped_count;
            if (strcmp(m->text, stop) == 0) done = 1;
            if (quiet) continue;
            printf("MSG %llu %d %s %s %u %u %u %llu\t%s\t%s\t%s\t%s\n", (unsigned long long)m->sequence_number,
                   (int)m->severity, m->severity_name, m->module_name, m->module_id, m->message_code,
                   m->dropped_count, (unsigned long long)m->process_id, m->host, m->application_kind,
                   m->activity_context, m->text);
        }
        if (n > 0) dds_return_loan(r, buf, n);
        fflush(stdout);
        if (n <= 0) dds_sleepfor(DDS_MSECS(5));
    }
    if (quiet) {
        printf("RECEIVED %llu DROPPED %llu SECONDS %.6f\n", received, dropped, (double)(last - first) / 1e9);
        fflush(stdout);
    }
    dds_delete(p);
    return done ? 0 : 1;
}
