/* A native Cyclone DDS writer of VeskTest::Keyed for the content-filter tests, built from the
 * same IDL as the platform's tests. It binds to loopback with the configuration in the
 * environment variable VESK_DDS_CONFIG.
 *
 *   native_cft_peer <domain> <topic> <timeout s>
 *       waits for a reader, then writes rounds of ten samples (id 1..10, text "r<round>",
 *       value id*10) every 10 ms until the reader is gone or the time is up. Prints "DONE n"
 *       with the number of rounds written. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>

#include "veskc_test.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: native_cft_peer <domain> <topic> <timeout s>\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 2;
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t t = dds_create_topic(p, &VeskTest_Keyed_desc, argv[2], NULL, NULL);
    dds_entity_t w = dds_create_writer(p, t, q, NULL);
    dds_delete_qos(q);
    if (w < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[3]));
    dds_publication_matched_status_t st;
    do {
        dds_get_publication_matched_status(w, &st);
        if (st.current_count > 0) break;
        dds_sleepfor(DDS_MSECS(10));
    } while (dds_time() < deadline);
    int round = 0;
    char text[32];
    while (dds_time() < deadline) {
        dds_get_publication_matched_status(w, &st);
        if (st.current_count == 0) break;
        for (int id = 1; id <= 10; id++) {
            snprintf(text, sizeof text, "r%d", round);
            VeskTest_Keyed s = {id, text, id * 10};
            dds_write(w, &s);
        }
        round++;
        dds_sleepfor(DDS_MSECS(10));
    }
    printf("DONE %d\n", round);
    dds_delete(p);
    return 0;
}
