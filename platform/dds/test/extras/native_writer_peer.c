/* A native Cyclone writer of VeskTest::Keyed, the wire writer of the remote-writer queue tests.
 * It binds to loopback with the configuration in VESK_DDS_CONFIG.
 *
 *   native_writer_peer <domain> <topic> <stop file> <timeout s>
 *       a reliable volatile writer; once it matches a reader it writes id 1, text "w<i>",
 *       value i (i = 1, 2, ...) every 20 ms until the stop file exists or the timeout. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "veskc_test.h"

int main(int argc, char **argv)
{
    if (argc < 5) return 2;
    const int domain = atoi(argv[1]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) return 3;
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 3;
    dds_entity_t t = dds_create_topic(p, &VeskTest_Keyed_desc, argv[2], NULL, NULL);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_entity_t w = dds_create_writer(p, t, q, NULL);
    dds_delete_qos(q);
    if (w < 0) return 4;
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
    int i = 0;
    while (dds_time() < deadline && access(argv[3], F_OK) != 0) {
        dds_publication_matched_status_t m;
        dds_get_publication_matched_status(w, &m);
        if (m.current_count > 0) {
            char text[16];
            VeskTest_Keyed s = {0};
            i++;
            snprintf(text, sizeof text, "w%d", i);
            s.id = 1;
            s.text = text;
            s.value = i;
            if (dds_write(w, &s) < 0) return 5;
        }
        dds_sleepfor(DDS_MSECS(20));
    }
    dds_delete(p);
    return 0;
}
