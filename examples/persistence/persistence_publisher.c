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
    const dds_entity_t writer = persistence_demo_transient_writer(participant, topic, DDS_HISTORY_KEEP_LAST, 2);
    if (!persistence_demo_wait_for_readers(writer, (uint32_t)readers, timeout)) {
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
