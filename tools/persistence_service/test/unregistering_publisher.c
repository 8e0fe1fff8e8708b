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
    dds_qos_t *q = persistence_demo_qos(DDS_DURABILITY_TRANSIENT);
    dds_qset_durability_service(q, 0, DDS_HISTORY_KEEP_ALL, 0, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
    dds_qset_writer_data_lifecycle(q, false);
    const dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (writer < 0) {
        fprintf(stderr, "create writer failed\n");
        return 2;
    }
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_publication_matched_status_t matched = {0};
    while (matched.current_count < readers && dds_time() < deadline) {
        dds_get_publication_matched_status(writer, &matched);
        if (matched.current_count < readers) dds_sleepfor(DDS_MSECS(20));
    }
    if (matched.current_count < readers) {
        printf("NOREADER\n");
        return 1;
    }
    printf("MATCHED\n");
    fflush(stdout);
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
