/* A native Cyclone DDS subscriber built from idl/cpp2_test.idl, the other side of the class-API
 * tests that carry data. It binds to loopback with the configuration given in the environment
 * variable VESK_DDS_CONFIG.
 *
 *   cpp2_native_sub_peer <domain> <topic> <count> <timeout s>
 *       prints "READY", then "MATCHED n" whenever the number of matched writers changes and
 *       "READING text value" per sample; once count samples arrived and no writer is matched any
 *       more it prints "UNMATCHED" and exits 0; "TIMEOUT" and exit 1 after the time-out. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>

#include "cpp2_test.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <domain> <topic> <count> <timeout s>\n", argv[0]);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int count = atoi(argv[3]);
    const int timeout = atoi(argv[4]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(p));
        return 2;
    }
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t t = dds_create_topic(p, &Cpp2Test_Reading_desc, argv[2], NULL, NULL);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    if (t < 0 || r < 0) {
        fprintf(stderr, "create reader failed\n");
        return 2;
    }
    printf("READY\n");
    fflush(stdout);

    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int received = 0, matched = 0, ever_matched = 0;
    while (dds_time() < deadline) {
        dds_subscription_matched_status_t st;
        if (dds_get_subscription_matched_status(r, &st) == 0 && (int)st.current_count != matched) {
            matched = (int)st.current_count;
            if (matched > 0) ever_matched = 1;
            printf("MATCHED %d\n", matched);
        }
        void *buf[16] = {0};
        dds_sample_info_t si[16];
        const int n = dds_take(r, buf, si, 16, 16);
        for (int i = 0; i < n; i++) {
            if (!si[i].valid_data) continue;
            const Cpp2Test_Reading *s = buf[i];
            printf("READING %s %d\n", s->text, s->value);
            received++;
        }
        if (n > 0) dds_return_loan(r, buf, n);
        fflush(stdout);
        if (received >= count && ever_matched && matched == 0) {
            printf("UNMATCHED\n");
            fflush(stdout);
            dds_delete(p);
            return 0;
        }
        if (n <= 0) dds_sleepfor(DDS_MSECS(5));
    }
    printf("TIMEOUT\n");
    fflush(stdout);
    dds_delete(p);
    return 1;
}
