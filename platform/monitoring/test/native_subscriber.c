/* A native Cyclone DDS program built by idlc from Monitoring.idl: reads monitoring events.
 * Binds as the platform does when VESK_DDS_CONFIG holds its configuration.
 *
 *   qelmonitoring_native_subscriber <domain> <wire topic name> <count> <timeout s>
 *       prints "READY" once its reader matched a writer, then one line per event:
 *       "EVENT <class id hex> <snapshot> <resource guid byte 0> <topic name or -> <dds_guid byte 15 or ->
 *        <reliability kind or -> <history: present|absent> <registry length or ->"
 *       and exits 0 after <count> events, 1 at the time-out. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Monitoring.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <domain> <topic> <count> <timeout s>\n", argv[0]);
        return 2;
    }
    const int domain = atoi(argv[1]), count = atoi(argv[3]), timeout = atoi(argv[4]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "cannot create the domain\n");
        return 2;
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 2;
    dds_entity_t t = dds_create_topic(p, &DDS_Monitoring_Event_desc, argv[2], NULL, NULL);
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
    int seen = 0;
    while (seen < count && dds_time() < deadline) {
        void *buf[16] = {0};
        dds_sample_info_t si[16];
        int n = dds_take(r, buf, si, 16, 16);
        for (int i = 0; i < n; i++) {
            if (!si[i].valid_data) continue;
            const DDS_Monitoring_Event *e = buf[i];
            const DDS_Monitoring_DataWriterEvent *w = &e->value._u.data_writer;
            const int writer = e->value._d == DDS_Monitoring_DATA_WRITER_RESOURCE_CLASS_ID;
            const int application = e->value._d == DDS_Monitoring_APPLICATION_RESOURCE_CLASS_ID;
            char guid[8] = "-", reliability[8] = "-", registry[16] = "-";
            if (writer && w->dds_guid != NULL) snprintf(guid, sizeof guid, "%u", (unsigned)w->dds_guid->value[15]);
            if (writer && w->qos_reliability != NULL) snprintf(reliability, sizeof reliability, "%d", (int)w->qos_reliability->kind);
            if (application && e->value._u.application.resource_registry != NULL) {
                snprintf(registry, sizeof registry, "%u", (unsigned)e->value._u.application.resource_registry->resources._length);
            }
            printf("EVENT %08X %d %u %s %s %s %s %s\n", (unsigned)e->value._d, e->snapshot ? 1 : 0,
                   (unsigned)e->resource_guid.value[0], writer && w->topic_name != NULL ? w->topic_name : "-", guid,
                   reliability, writer && w->qos_history != NULL ? "present" : "absent", registry);
            seen++;
        }
        if (n > 0) dds_return_loan(r, buf, n);
        else dds_sleepfor(DDS_MSECS(5));
        fflush(stdout);
    }
    dds_delete(p);
    return seen >= count ? 0 : 1;
}
