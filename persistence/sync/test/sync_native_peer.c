/* A native Cyclone DDS program built by idlc from idl/ServiceSyncProtoType.idl: reads
 * "SyncAnnouncement" as another program of the domain would. It binds to loopback with the
 * configuration in the environment variable VESK_DDS_CONFIG.
 *
 *   sync_native_peer <domain> <endpoints> <samples> <timeout s>
 *       has a reader and a writer of the topic; prints "MATCHED <n>" once its reader has matched at
 *       least <endpoints> writers and its writer as many readers (n: the writers), then one line per valid
 *       sample: "SAMPLE <source> <provider> <distance> <high> <low> <path length> <path...>" (GUIDs
 *       in hexadecimal), and "END" after <samples> samples; "TIMEOUT" when the time runs out. Once
 *       matched it writes one announcement (source ee.., provider ef.., distance 1, number 0/1). */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ServiceSyncProtoType.h"
#include "native_peer.h"

static void printGuid(const QEL_PersistenceService_Sync_GUID *guid)
{
    printf(" ");
    for (int i = 0; i < 16; ++i) printf("%02x", guid->value[i]);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: sync_native_peer <domain> <endpoints> <samples> <timeout s>\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int endpoints = atoi(argv[2]);
    const int wanted = atoi(argv[3]);
    dds_entity_t participant = native_peer_participant(domain);
    if (participant < 0) return 2;
    dds_entity_t topic =
        dds_create_topic(participant, &QEL_PersistenceService_Sync_Announcement_desc, "SyncAnnouncement", NULL, NULL);
    dds_qos_t *qos = native_peer_durable_qos();
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    /* Its own reader and writer do not count. */
    dds_qset_ignorelocal(qos, DDS_IGNORELOCAL_PARTICIPANT);
    const dds_data_representation_id_t representations[] = {DDS_DATA_REPRESENTATION_XCDR1,
                                                            DDS_DATA_REPRESENTATION_XCDR2};
    dds_qset_data_representation(qos, 2, representations);
    dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
    const dds_data_representation_id_t written[] = {DDS_DATA_REPRESENTATION_XCDR2};
    dds_qset_data_representation(qos, 1, written);
    dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (topic < 0 || reader < 0 || writer < 0) return 2;
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
    for (;;) {
        dds_subscription_matched_status_t sm;
        dds_publication_matched_status_t pm;
        dds_get_subscription_matched_status(reader, &sm);
        dds_get_publication_matched_status(writer, &pm);
        if ((int)sm.current_count >= endpoints && (int)pm.current_count >= endpoints) {
            printf("MATCHED %d\n", (int)sm.current_count);
            fflush(stdout);
            QEL_PersistenceService_Sync_Announcement own;
            memset(&own, 0, sizeof own);
            own.source_virtual_guid.value[0] = 0xEE;
            own.provider_virtual_guid.value[0] = 0xEF;
            own.distance = 1;
            own.last_published_sn.low = 1;
            if (dds_write(writer, &own) < 0) return 2;
            break;
        }
        if (dds_time() > deadline) {
            fprintf(stderr, "sync_native_peer: matched writers %d readers %d\n", (int)sm.current_count,
                    (int)pm.current_count);
            printf("TIMEOUT\n");
            return 1;
        }
        dds_sleepfor(DDS_MSECS(20));
    }
    int seen = 0;
    while (seen < wanted && dds_time() < deadline) {
        void *samples[1] = {NULL};
        dds_sample_info_t infos[1];
        const int n = dds_take(reader, samples, infos, 1, 1);
        if (n > 0 && infos[0].valid_data) {
            const QEL_PersistenceService_Sync_Announcement *a = samples[0];
            printf("SAMPLE");
            printGuid(&a->source_virtual_guid);
            printGuid(&a->provider_virtual_guid);
            printf(" %d %d %u %u", (int)a->distance, (int)a->last_published_sn.high,
                   (unsigned)a->last_published_sn.low, (unsigned)a->path_provider_guids._length);
            for (uint32_t i = 0; i < a->path_provider_guids._length; ++i) printGuid(&a->path_provider_guids._buffer[i]);
            printf("\n");
            fflush(stdout);
            ++seen;
        }
        if (n > 0) dds_return_loan(reader, samples, n);
        if (n <= 0) dds_sleepfor(DDS_MSECS(20));
    }
    printf(seen >= wanted ? "END\n" : "TIMEOUT\n");
    dds_delete(participant);
    return seen >= wanted ? 0 : 1;
}
