/* A native Cyclone TRANSIENT publisher of the example's readings whose topic carries no type
 * information: its discovery data names the type and nothing else, as writers of many other DDS
 * implementations do.
 *
 *   typeless_publisher <domain> <topic> <keys> <rounds> [timeout s]
 *
 * Its durability service keeps every sample. Once a reader matched (the persistence service's),
 * it writes <rounds> samples of each sensor 1..<keys> (text "s<sensor>r<round>"), round by round,
 * disposes sensor 1, waits until the reader acknowledged everything and prints "DONE"; exit 1 when
 * no reader matched before the timeout. */
#include <dds/ddsc/dds_opcodes.h>

#include "persistence_common.h"

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: typeless_publisher <domain> <topic> <keys> <rounds> [timeout s]\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int keys = atoi(argv[3]);
    const int rounds = atoi(argv[4]);
    const int timeout = argc > 5 ? atoi(argv[5]) : 30;
    const dds_topic_descriptor_t *typed = &PersistenceDemo_Reading_desc;
    /* The same type without its XTypes type information and mapping. */
    const dds_topic_descriptor_t typeless = {typed->m_size,
                                             typed->m_align,
                                             typed->m_flagset & ~DDS_TOPIC_XTYPES_METADATA,
                                             typed->m_nkeys,
                                             typed->m_typename,
                                             typed->m_keys,
                                             typed->m_nops,
                                             typed->m_ops,
                                             typed->m_meta,
                                             {NULL, 0},
                                             {NULL, 0},
                                             typed->restrict_data_representation};
    (void)persistence_demo_topic; /* the topic is made here, from the stripped descriptor */
    const dds_entity_t participant = persistence_demo_participant(domain);
    const dds_entity_t topic = dds_create_topic(participant, &typeless, argv[2], NULL, NULL);
    if (topic < 0) {
        fprintf(stderr, "create topic %s: %s\n", argv[2], dds_strretcode(topic));
        return 2;
    }
    const dds_entity_t writer = persistence_demo_transient_writer(participant, topic, DDS_HISTORY_KEEP_ALL, 0);
    if (!persistence_demo_wait_for_readers(writer, 1, timeout)) {
        return 1;
    }
    for (int round = 1; round <= rounds; ++round) {
        for (int sensor = 1; sensor <= keys; ++sensor) {
            char text[32];
            snprintf(text, sizeof(text), "s%dr%d", sensor, round);
            PersistenceDemo_Reading r = {sensor, round, text};
            if (dds_write(writer, &r) < 0) fprintf(stderr, "write failed\n");
        }
    }
    PersistenceDemo_Reading first = {1, 0, ""};
    if (dds_dispose(writer, &first) < 0) fprintf(stderr, "dispose failed\n");
    dds_wait_for_acks(writer, DDS_SECS(timeout));
    printf("DONE\n");
    fflush(stdout);
    dds_delete(participant);
    return 0;
}
