/* A native Cyclone reader of VeskTest::Keyed with a chosen durability, the late joiner of the
 * durable-history tests. It binds to loopback with the configuration in VESK_DDS_CONFIG.
 *
 *   native_durable_peer <domain> <topic> <durability 1|2|3> <expected> <timeout s>
 *       prints "MATCHED" or "INCOMPATIBLE" once, then "KEYED id text value" for each sample and
 *       "DISPOSED id" once an instance (id 0..63) is seen disposed, whether on a sample or alone; after `expected` samples it waits 500 ms for any more, with 0 expected
 *       it waits one second after matching (or after the incompatibility); prints "END". */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>

#include "veskc_test.h"

int main(int argc, char **argv)
{
    if (argc < 6) return 2;
    const int domain = atoi(argv[1]);
    const int durability = atoi(argv[3]);
    const int expected = atoi(argv[4]);
    const int timeout = atoi(argv[5]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) return 3;
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 3;
    dds_entity_t t = dds_create_topic(p, &VeskTest_Keyed_desc, argv[2], NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_qset_durability(q, (dds_durability_kind_t)durability);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    if (r < 0) return 4;
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_time_t quiet_until = 0;
    int got = 0, announced = 0;
    int disposed[64] = {0};
    while (dds_time() < deadline && (quiet_until == 0 || dds_time() < quiet_until)) {
        if (!announced) {
            dds_subscription_matched_status_t m;
            dds_requested_incompatible_qos_status_t iq;
            dds_get_subscription_matched_status(r, &m);
            dds_get_requested_incompatible_qos_status(r, &iq);
            if (m.current_count > 0 || iq.total_count > 0) {
                printf("%s\n", m.current_count > 0 ? "MATCHED" : "INCOMPATIBLE");
                announced = 1;
                if (expected == 0) quiet_until = dds_time() + DDS_SECS(1);
            }
        }
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const int n = dds_take(r, samples, infos, 16, 16);
        for (int i = 0; i < n; i++) {
            const VeskTest_Keyed *s = (const VeskTest_Keyed *)samples[i];
            if (infos[i].valid_data) {
                printf("KEYED %d %s %d\n", (int)s->id, s->text, (int)s->value);
                got++;
            }
            if (infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED && s->id >= 0 && s->id < 64 && !disposed[s->id]) {
                disposed[s->id] = 1;
                printf("DISPOSED %d\n", (int)s->id);
                got++;
            }
            if (got >= expected && expected > 0 && quiet_until == 0) quiet_until = dds_time() + DDS_MSECS(500);
        }
        if (n > 0) dds_return_loan(r, samples, n);
        fflush(stdout);
        dds_sleepfor(DDS_MSECS(10));
    }
    printf("END\n");
    fflush(stdout);
    dds_delete(p);
    return 0;
}
