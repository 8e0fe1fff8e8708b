/* A native Cyclone DDS program built by idlc from idl/ServiceAdmin.idl: writes CommandRequest
 * samples of two keys. Binds as the platform does when VESK_DDS_CONFIG holds its configuration.
 *
 *   cpp2_native_request_writer <domain> <topic> <first instance_id> <timeout s> [go file]
 *       waits for a reader, writes instance_id and instance_id + 1 (application name "native" on
 *       the first only, UPDATE_ACTION, resource identifier "/native/<id>", string body "native",
 *       octet body 1 2 3), waits for their acknowledgement and prints "WROTE 2"; exits 1 at the
 *       timeout. With a go file it prints "MATCHED" once its writer matched and writes only once
 *       the file exists: a volatile reader that has not yet matched the writer on its own side
 *       misses what comes before, so the reading test creates the file when it has matched. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>

#include "ServiceAdmin.h"

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s <domain> <topic> <first instance_id> <timeout s> [go file]\n", argv[0]);
        return 2;
    }
    const int domain = atoi(argv[1]), first = atoi(argv[3]), timeout = atoi(argv[4]);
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
    dds_data_representation_id_t xcdr2 = DDS_DATA_REPRESENTATION_XCDR2;
    dds_qset_data_representation(q, 1, &xcdr2);
    dds_entity_t w = dds_create_writer(p, t, q, NULL);
    dds_delete_qos(q);
    if (t < 0 || w < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_publication_matched_status_t st;
    for (;;) {
        dds_get_publication_matched_status(w, &st);
        if (st.current_count > 0) break;
        if (dds_time() > deadline) {
            fprintf(stderr, "no reader\n");
            return 1;
        }
        dds_sleepfor(DDS_MSECS(10));
    }
    if (argc == 6) {
        printf("MATCHED\n");
        fflush(stdout);
        FILE *go = NULL;
        while ((go = fopen(argv[5], "r")) == NULL && dds_time() < deadline) dds_sleepfor(DDS_MSECS(10));
        if (go == NULL) {
            fprintf(stderr, "no go\n");
            return 1;
        }
        fclose(go);
    }
    char name[256] = "native";
    unsigned char body[3] = {1, 2, 3};
    for (int i = 0; i < 2; i++) {
        QEL_Service_Admin_CommandRequest s = {0};
        s.instance_id = first + i;
        s.application_name = i == 0 ? &name : NULL;
        s.action = QEL_Service_Admin_UPDATE_ACTION;
        snprintf(s.resource_identifier, sizeof s.resource_identifier, "/native/%d", first + i);
        s.string_body = "native";
        s.octet_body._length = s.octet_body._maximum = 3;
        s.octet_body._buffer = body;
        if (dds_write(w, &s) < 0) return 2;
    }
    if (dds_wait_for_acks(w, DDS_SECS(timeout)) < 0) return 1;
    printf("WROTE 2\n");
    fflush(stdout);
    dds_delete(p);
    return 0;
}
