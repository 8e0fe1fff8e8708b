/* A native Cyclone TRANSIENT publisher of the example's readings whose instances go with an
 * unregister, not with a dispose.
 *
 *   unregistering_publisher <domain> <topic> <keys> <timeout s> <readers>
 *
 * Its durability service keeps every sample; it does not dispose what it unregisters. Once
 * <readers> readers matched (the persistence services'), it writes one sample of each sensor
 * 1..<keys> (text "s<sensor>r1"), then unregisters each sensor, waits until the readers
 * acknowledged everything and prints "DONE"; exit 1 when the readers did not match before the
 * timeout. */
#include "persistence_common.h"

int main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: unregistering_publisher <domain> <topic> <keys> <timeout s> <readers>\n");
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int keys = atoi(argv[3]);
    const int timeout = atoi(argv[4]);
    const uint32_t readers = (uint32_t)atoi(argv[5]);
    dds_entity_t participant;
    const dds_entity_t topic = persistence_demo_topic(domain, argv[2], &participant);
    const dds_entity_t writer = persistence_demo_transient_writer(participant, topic, DDS_HISTORY_KEEP_ALL, 0);
    if (!persistence_demo_wait_for_readers(writer, readers, timeout)) {
        return 1;
    }
    for (int sensor = 1; sensor <= keys; ++sensor) {
        char text[32];
        snprintf(text, sizeof(text), "s%dr1", sensor);
        PersistenceDemo_Reading r = {sensor, 1, text};
        if (dds_write(writer, &r) < 0) fprintf(stderr, "write failed\n");
    }
    for (int sensor = 1; sensor <= keys; ++sensor) {
        PersistenceDemo_Reading r = {sensor, 0, ""};
        if (dds_unregister_instance(writer, &r) < 0) fprintf(stderr, "unregister failed\n");
    }
    dds_wait_for_acks(writer, DDS_SECS(timeout));
    printf("DONE\n");
    fflush(stdout);
    dds_delete(participant);
    return 0;
}
