/* A native Cyclone DDS program built by idlc from idl/PersistenceServiceVirtualSubscription.idl:
 * announces one durable subscription on "DCPSVirtualSubscription" (on the wire
 * "vesk/DCPSVirtualSubscription") as another persistence service would, then disposes it. It
 * binds to loopback with the configuration in the environment variable VESK_DDS_CONFIG.
 *
 *   vsub_native_peer <domain> <dispose file> <stop file> <name> <topic> <quorum>
 *       writes {MD5(name), name, topic, quorum}, prints "ANNOUNCED"; once the dispose file
 *       exists disposes it and prints "DISPOSED"; ends once the stop file exists (each wait at
 *       most 120 s).
 *   vsub_native_peer <domain> flood <count> <prefix> <topic> <stop file> [last]
 *       announces <count> durable subscriptions "<prefix>0", "<prefix>1", ... (quorum 1), then
 *       disposes <last> (default "<prefix>0"), waits until every reader acknowledged all of it and
 *       prints "FLOODED"; ends once the stop file exists (at most 120 s). */
#include <dds/dds.h>
#include <dds/ddsrt/md5.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PersistenceServiceVirtualSubscription.h"
#include "native_peer.h"

static int wait_for(const char *file)
{
    const dds_time_t deadline = dds_time() + DDS_SECS(120);
    while (access(file, F_OK) != 0) {
        if (dds_time() > deadline) return 0;
        dds_sleepfor(DDS_MSECS(20));
    }
    return 1;
}

static void fill(QEL_PersistenceService_VirtualSubscription *sample, const char *name, const char *topic, int quorum)
{
    memset(sample, 0, sizeof *sample);
    strncpy(sample->name, name, sizeof sample->name - 1);
    strncpy(sample->topic_name, topic, sizeof sample->topic_name - 1);
    sample->quorum = quorum;
    ddsrt_md5_state_t md5;
    ddsrt_md5_init(&md5);
    ddsrt_md5_append(&md5, (const ddsrt_md5_byte_t *)name, (unsigned)strlen(name));
    ddsrt_md5_finish(&md5, sample->key);
}

static int flood(dds_entity_t writer, int count, const char *prefix, const char *topic, const char *stop,
                 const char *last)
{
    QEL_PersistenceService_VirtualSubscription sample;
    char name[256];
    for (int i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "%s%d", prefix, i);
        fill(&sample, name, topic, 1);
        if (dds_write(writer, &sample) < 0) return 2;
    }
    if (last != NULL) {
        snprintf(name, sizeof name, "%s", last);
    } else {
        snprintf(name, sizeof name, "%s0", prefix);
    }
    fill(&sample, name, topic, 1);
    if (dds_dispose(writer, &sample) < 0) return 2;
    if (dds_wait_for_acks(writer, DDS_SECS(120)) < 0) return 1;
    printf("FLOODED\n");
    fflush(stdout);
    wait_for(stop);
    return 0;
}

int main(int argc, char **argv)
{
    if ((argc == 7 || argc == 8) && strcmp(argv[2], "flood") == 0) {
        dds_entity_t participant = native_peer_participant(atoi(argv[1]));
        if (participant < 0) return 2;
        dds_entity_t topic = dds_create_topic(participant, &QEL_PersistenceService_VirtualSubscription_desc,
                                              "vesk/DCPSVirtualSubscription", NULL, NULL);
        dds_qos_t *qos = native_peer_durable_qos();
        dds_qset_destination_order(qos, DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP);
        dds_qset_writer_data_lifecycle(qos, false);
        dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
        dds_delete_qos(qos);
        if (topic < 0 || writer < 0) return 2;
        // Written once the service's reader is there, so that it gets them live.
        const dds_time_t deadline = dds_time() + DDS_SECS(120);
        dds_publication_matched_status_t matched = {0};
        while (matched.current_count == 0 && dds_time() < deadline) {
            dds_get_publication_matched_status(writer, &matched);
            if (matched.current_count == 0) dds_sleepfor(DDS_MSECS(20));
        }
        const int rc = flood(writer, atoi(argv[3]), argv[4], argv[5], argv[6], argc == 8 ? argv[7] : NULL);
        dds_delete(participant);
        return rc;
    }
    if (argc != 7) {
        fprintf(stderr, "usage: vsub_native_peer <domain> <dispose file> <stop file> <name> <topic> <quorum>\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    dds_entity_t participant = native_peer_participant(domain);
    if (participant < 0) return 2;
    dds_entity_t topic = dds_create_topic(participant, &QEL_PersistenceService_VirtualSubscription_desc,
                                          "vesk/DCPSVirtualSubscription", NULL, NULL);
    dds_qos_t *qos = native_peer_durable_qos();
    dds_qset_destination_order(qos, DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP);
    dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (topic < 0 || writer < 0) return 2;

    QEL_PersistenceService_VirtualSubscription sample;
    fill(&sample, argv[4], argv[5], atoi(argv[6]));
    if (dds_write(writer, &sample) < 0) return 2;
    printf("ANNOUNCED\n");
    fflush(stdout);
    if (!wait_for(argv[2])) return 1;
    if (dds_dispose(writer, &sample) < 0) return 2;
    printf("DISPOSED\n");
    fflush(stdout);
    wait_for(argv[3]);
    dds_delete(participant);
    return 0;
}
