/* A native Cyclone DDS program built by idlc from idl/ServiceSyncType.idl: plays another
 * persistence service on the topic "QEL::PersistenceService::DurableSubscription" (on the wire
 * "vesk/x/QEL_3a_3aPersistenceService_3a_3aDurableSubscription": Cyclone refuses ':' in topic
 * names, platform/README.md tells the rule). It binds to
 * loopback with the configuration in the environment variable VESK_DDS_CONFIG.
 *
 *   dursub_native_peer <domain> <stop file> <name> <topic> <first> <last>
 *       writes one sample {name, topic, one virtual writer with the GUID words 0x01020304,
 *       0x05060708, 0x090A0B0C, 0x0D0E0F10 and the interval (0, first)..(0, last)}, prints
 *       "WRITTEN", then prints every sample it reads, its own included, as
 *       "SAMPLE <name> <topic> <virtual writers> <guid hex> <first high>.<first low>-<last high>.<last low> ..."
 *       (only the first virtual writer's intervals), until the stop file exists (at most 120 s). */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ServiceSyncType.h"
#include "native_peer.h"

static void print_sample(const QEL_PersistenceService_DurableSubscription *s)
{
    printf("SAMPLE %s %s %u", s->name, s->topic, (unsigned)s->virtual_writers._length);
    if (s->virtual_writers._length > 0) {
        const QEL_PersistenceService_DurableSubscriptionVirtualWriter *w = &s->virtual_writers._buffer[0];
        printf(" ");
        for (int i = 0; i < 16; i++) printf("%02x", (unsigned)(unsigned char)w->guid.value[i]);
        for (uint32_t i = 0; i < w->ack_interval_list._length; i++) {
            const QEL_PersistenceService_SequenceNumberInterval *n = &w->ack_interval_list._buffer[i];
            printf(" %d.%u-%d.%u", (int)n->firstSn.high, (unsigned)n->firstSn.low, (int)n->lastSn.high,
                   (unsigned)n->lastSn.low);
        }
    }
    printf("\n");
    fflush(stdout);
}

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: dursub_native_peer <domain> <stop file> <name> <topic> <first> <last>\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    dds_entity_t participant = native_peer_participant(domain);
    if (participant < 0) return 2;
    dds_entity_t topic = dds_create_topic(participant, &QEL_PersistenceService_DurableSubscription_desc,
                                          "vesk/x/QEL_3a_3aPersistenceService_3a_3aDurableSubscription", NULL, NULL);
    dds_qos_t *qos = native_peer_durable_qos();
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 1);
    dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (topic < 0 || writer < 0 || reader < 0) return 2;

    static const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    QEL_PersistenceService_SequenceNumberInterval interval;
    interval.firstSn.high = 0;
    interval.firstSn.low = (uint32_t)strtoul(argv[5], NULL, 10);
    interval.lastSn.high = 0;
    interval.lastSn.low = (uint32_t)strtoul(argv[6], NULL, 10);
    QEL_PersistenceService_DurableSubscriptionVirtualWriter vw;
    memset(&vw, 0, sizeof vw);
    memcpy(vw.guid.value, guid, 16);
    vw.ack_interval_list._length = vw.ack_interval_list._maximum = 1;
    vw.ack_interval_list._buffer = &interval;
    QEL_PersistenceService_DurableSubscription sample;
    memset(&sample, 0, sizeof sample);
    strncpy(sample.name, argv[3], sizeof sample.name - 1);
    strncpy(sample.topic, argv[4], sizeof sample.topic - 1);
    sample.virtual_writers._length = sample.virtual_writers._maximum = 1;
    sample.virtual_writers._buffer = &vw;
    if (dds_write(writer, &sample) < 0) return 2;
    printf("WRITTEN\n");
    fflush(stdout);

    const dds_time_t deadline = dds_time() + DDS_SECS(120);
    while (dds_time() < deadline && access(argv[2], F_OK) != 0) {
        void *samples[8] = {NULL};
        dds_sample_info_t infos[8];
        const int n = dds_take(reader, samples, infos, 8, 8);
        for (int i = 0; i < n; i++) {
            if (infos[i].valid_data) print_sample(samples[i]);
        }
        if (n > 0) dds_return_loan(reader, samples, n);
        dds_sleepfor(DDS_MSECS(20));
    }
    dds_delete(participant);
    return 0;
}
