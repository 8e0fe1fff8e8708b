/* A native Cyclone DDS program built by idlc from idl/PersistenceServiceAdministration.idl: sends
 * one administration request to the persistence services of a domain and prints the answer. It
 * binds to loopback with the configuration in the environment variable VESK_DDS_CONFIG.
 *
 *   admin_native_peer <domain> <target> <command 1..4> <timeout s> [late-reader]
 *       waits until its writer and reader are matched, writes the request (id 7, 8, 1) every
 *       second until answered, prints "ANSWER <kind> <message>" for the first answer with that
 *       id, or "TIMEOUT".
 *       With late-reader: writes the request once, as soon as its writer is matched, and makes
 *       its response reader only after a service has acknowledged the request and a second more
 *       has passed: a requester whose reader the service learns of after its request. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PersistenceServiceAdministration.h"
#include "native_peer.h"

int main(int argc, char **argv)
{
    if (argc != 5 && !(argc == 6 && strcmp(argv[5], "late-reader") == 0)) {
        fprintf(stderr, "usage: admin_native_peer <domain> <target> <command> <timeout s> [late-reader]\n");
        return 2;
    }
    const int lateReader = argc == 6;
    const int domain = atoi(argv[1]);
    dds_entity_t participant = native_peer_participant(domain);
    if (participant < 0) return 2;
    dds_entity_t requestTopic = dds_create_topic(participant, &QEL_PersistenceService_Administration_CommandRequest_desc,
                                                 "qel/persistence_service/administration/command_request", NULL, NULL);
    dds_entity_t responseTopic =
        dds_create_topic(participant, &QEL_PersistenceService_Administration_CommandResponse_desc,
                         "qel/persistence_service/administration/command_response", NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t writer = dds_create_writer(participant, requestTopic, qos, NULL);
    dds_entity_t reader = lateReader ? 0 : dds_create_reader(participant, responseTopic, qos, NULL);
    if (writer < 0 || reader < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
    for (;;) {
        dds_publication_matched_status_t pm;
        dds_subscription_matched_status_t sm = {0};
        dds_get_publication_matched_status(writer, &pm);
        if (!lateReader) dds_get_subscription_matched_status(reader, &sm);
        if (pm.current_count > 0 && (lateReader || sm.current_count > 0)) break;
        if (dds_time() > deadline) {
            fprintf(stderr, "admin_native_peer: matched writer %d reader %d\n", (int)pm.current_count,
                    (int)sm.current_count);
            printf("TIMEOUT\n");
            return 1;
        }
        dds_sleepfor(DDS_MSECS(20));
    }
    QEL_PersistenceService_Administration_CommandRequest request;
    memset(&request, 0, sizeof request);
    request.id.host = 7;
    request.id.app = 8;
    request.id.invocation = 1;
    strncpy(request.target_ps, argv[2], sizeof request.target_ps - 1);
    request.command._d = (QEL_PersistenceService_Administration_CommandKind)atoi(argv[3]);
    if (lateReader) {
        if (dds_write(writer, &request) < 0) return 2;
        const dds_time_t left = deadline - dds_time();
        if (left <= 0 || dds_wait_for_acks(writer, left) != DDS_RETCODE_OK) {
            dds_delete_qos(qos);
            printf("TIMEOUT\n");
            return 1;
        }
        dds_sleepfor(DDS_SECS(1));
        reader = dds_create_reader(participant, responseTopic, qos, NULL);
        if (reader < 0) return 2;
    }
    dds_delete_qos(qos);
    /* Written again every second until answered: the service's reader may not know this writer
     * yet when it is first written. Every copy carries the same id. */
    dds_time_t nextWrite = lateReader ? DDS_NEVER : 0;
    while (dds_time() < deadline) {
        if (dds_time() >= nextWrite) {
            if (dds_write(writer, &request) < 0) return 2;
            nextWrite = dds_time() + DDS_SECS(1);
        }
        void *samples[1] = {NULL};
        dds_sample_info_t infos[1];
        const int n = dds_take(reader, samples, infos, 1, 1);
        if (n > 0 && infos[0].valid_data) {
            const QEL_PersistenceService_Administration_CommandResponse *r = samples[0];
            if (r->id.host == 7 && r->id.app == 8 && r->id.invocation == 1) {
                printf("ANSWER %d %s\n", (int)r->kind, r->message);
                fflush(stdout);
                dds_return_loan(reader, samples, n);
                dds_delete(participant);
                return 0;
            }
        }
        if (n > 0) dds_return_loan(reader, samples, n);
        dds_sleepfor(DDS_MSECS(20));
    }
    printf("TIMEOUT\n");
    return 1;
}
