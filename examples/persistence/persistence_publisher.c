/* The persistence example's publisher: a native Cyclone program with a TRANSIENT writer.
 *
 *   persistence_publisher <domain> <topic> <keys> <rounds> [timeout s] [readers]
 *
 * Its durability service keeps the last 2 samples per instance. Once <readers> readers matched
 * (default 1: the persistence service's), it writes <rounds> samples of each sensor 1..<keys> (text
 * "s<sensor>r<round>"), disposes sensor 1, waits until the reader acknowledged everything and
 * prints "DONE"; exit 1 when no reader matched before the timeout. */
#include "../example_usage.h"
#include "persistence_common.h"

int main(int argc, char **argv)
{
    static const char usage[] = "usage: persistence_publisher <domain> <topic> <keys> <rounds> [timeout s] [readers]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 5 || !example_ints_at(argc, argv, 1, 3, 4, 5, 6, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int keys = atoi(argv[3]);
    const int rounds = atoi(argv[4]);
    const int timeout = argc > 5 ? atoi(argv[5]) : 30;
    const int readers = argc > 6 && atoi(argv[6]) > 0 ? atoi(argv[6]) : 1;
    dds_entity_t participant;
    dds_entity_t topic = persistence_demo_topic(domain, argv[2], &participant);
    dds_qos_t *q = persistence_demo_qos(DDS_DURABILITY_TRANSIENT);
    dds_qset_durability_service(q, 0, DDS_HISTORY_KEEP_LAST, 2, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
    dds_qset_writer_data_lifecycle(q, false);
    dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (writer < 0) {
        fprintf(stderr, "create writer failed\n");
        return 2;
    }
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_publication_matched_status_t matched = {0};
    while ((int)matched.current_count < readers && dds_time() < deadline) {
        dds_get_publication_matched_status(writer, &matched);
        if ((int)matched.current_count < readers) dds_sleepfor(DDS_MSECS(20));
    }
    if ((int)matched.current_count < readers) {
        printf("NOREADER\n");
        return 1;
    }
    printf("MATCHED\n");
    fflush(stdout);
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
