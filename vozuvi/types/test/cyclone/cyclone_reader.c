/* A native Cyclone DDS program built by idlc from the same IDL: reads CommandRequest samples.
 * Binds as the platform does when VESK_DDS_CONFIG holds its configuration.
 *
 *   vozuvitypes_cyclone_reader <domain> <topic> <count> <timeout s>
 *       prints "READY" once its reader exists, "MATCHED" once it has matched a writer (the
 *       reader is volatile: a writer should write only after that line), then one line per valid
 *       sample:
 *       "REQUEST <instance_id> <application_name or -> <action> <resource_identifier> <string_body> <octets>"
 *       and exits 0 after count samples, 1 at the timeout. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>

#include "ServiceAdmin.h"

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
    dds_entity_t t = dds_create_topic(p, &QEL_Service_Admin_CommandRequest_desc, argv[2], NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    if (t < 0 || r < 0) return 2;
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int got = 0, matched = 0;
    while (got < count && dds_time() < deadline) {
        dds_subscription_matched_status_t st;
        if (!matched && dds_get_subscription_matched_status(r, &st) == 0 && st.current_count > 0) {
            matched = 1;
            printf("MATCHED\n");
            fflush(stdout);
        }
        void *buf[8] = {0};
        dds_sample_info_t si[8];
        int n = dds_take(r, buf, si, 8, 8);
        for (int i = 0; i < n; i++) {
            if (!si[i].valid_data) continue;
            const QEL_Service_Admin_CommandRequest *s = buf[i];
            printf("REQUEST %d %s %d %s %s %u\n", s->instance_id, s->application_name ? *s->application_name : "-",
                   (int)s->action, s->resource_identifier, s->string_body, s->octet_body._length);
            got++;
        }
        if (n > 0) dds_return_loan(r, buf, n);
        fflush(stdout);
        if (n <= 0) dds_sleepfor(DDS_MSECS(10));
    }
    dds_delete(p);
    return got >= count ? 0 : 1;
}
