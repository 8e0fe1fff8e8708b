/* A native Cyclone DDS program built by idlc from idl/PersistenceServiceAdministration.idl: sends
 * one administration request to the persistence services of a domain and prints the answer. It
 * binds to loopback with the configuration in the environment variable VESK_DDS_CONFIG.
 *
 *   admin_native_peer <domain> <target> <command 1..4> <timeout s> [<mode>]
 *       waits until its writer and reader are matched, writes the request (id 7, <pid>, 1) every
 *       second until answered, prints "ANSWER <kind> <message>" for the first answer with that
 *       id, or "TIMEOUT".
 *       The modes write the request once, as soon as the writer is matched, and wait until a
 *       service has acknowledged it (all but late-reader then print "SENT"):
 *       late-reader      makes the response reader a second after that: a requester whose
 *                        reader the service learns of after its request;
 *       reader-on:<file> makes the response reader once <file> exists;
 *       no-reader        never makes one (a requester no answer reaches), and waits out the
 *                        timeout;
 *       beside-reader    has a response reader matched before the request (another requester's
 *                        of the same participant) and answers only from a second reader made a
 *                        second after the acknowledgement. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PersistenceServiceAdministration.h"
#include "native_peer.h"

enum Mode { EVERY_SECOND, LATE_READER, READER_ON_FILE, NO_READER, BESIDE_READER };

int main(int argc, char **argv)
{
    enum Mode mode = EVERY_SECOND;
    const char *goFile = NULL;
    if (argc == 6) {
        if (strcmp(argv[5], "late-reader") == 0) {
            mode = LATE_READER;
        } else if (strncmp(argv[5], "reader-on:", 10) == 0 && argv[5][10] != '\0') {
            mode = READER_ON_FILE;
            goFile = argv[5] + 10;
        } else if (strcmp(argv[5], "no-reader") == 0) {
            mode = NO_READER;
        } else if (strcmp(argv[5], "beside-reader") == 0) {
            mode = BESIDE_READER;
        } else {
            argc = 0;
        }
    }
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: admin_native_peer <domain> <target> <command> <timeout s> "
                        "[late-reader|reader-on:<file>|no-reader|beside-reader]\n");
        return 2;
    }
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
    /* In beside-reader mode this first reader is the other requester's: it is matched before the
     * request goes, and its answers are not read. */
    const int readerFirst = mode == EVERY_SECOND || mode == BESIDE_READER;
    dds_entity_t reader = readerFirst ? dds_create_reader(participant, responseTopic, qos, NULL) : 0;
    dds_entity_t writer = dds_create_writer(participant, requestTopic, qos, NULL);
    if (writer < 0 || reader < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
    for (;;) {
        dds_publication_matched_status_t pm;
        dds_subscription_matched_status_t sm = {0};
        dds_get_publication_matched_status(writer, &pm);
        if (readerFirst) dds_get_subscription_matched_status(reader, &sm);
        if (pm.current_count > 0 && (!readerFirst || sm.current_count > 0)) break;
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
    request.id.app = (int32_t)getpid();
    request.id.invocation = 1;
    strncpy(request.target_ps, argv[2], sizeof request.target_ps - 1);
    request.command._d = (QEL_PersistenceService_Administration_CommandKind)atoi(argv[3]);
    if (mode != EVERY_SECOND) {
        if (dds_write(writer, &request) < 0) return 2;
        const dds_time_t left = deadline - dds_time();
        if (left <= 0 || dds_wait_for_acks(writer, left) != DDS_RETCODE_OK) {
            dds_delete_qos(qos);
            printf("TIMEOUT\n");
            return 1;
        }
        if (mode != LATE_READER) {
            printf("SENT\n");
            fflush(stdout);
        }
        if (mode == NO_READER) {
            while (dds_time() < deadline) dds_sleepfor(DDS_MSECS(100));
            printf("TIMEOUT\n");
            return 1;
        }
        if (mode == READER_ON_FILE) {
            while (access(goFile, F_OK) != 0) {
                if (dds_time() > deadline) {
                    printf("TIMEOUT\n");
                    return 1;
                }
                dds_sleepfor(DDS_MSECS(10));
            }
        } else {
            dds_sleepfor(DDS_SECS(1));
        }
        reader = dds_create_reader(participant, responseTopic, qos, NULL);
        if (reader < 0) return 2;
    }
    dds_delete_qos(qos);
    /* Written again every second until answered: the service's reader may not know this writer
     * yet when it is first written. Every copy carries the same id. */
    dds_time_t nextWrite = mode != EVERY_SECOND ? DDS_NEVER : 0;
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
            if (r->id.host == request.id.host && r->id.app == request.id.app &&
                r->id.invocation == request.id.invocation) {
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
