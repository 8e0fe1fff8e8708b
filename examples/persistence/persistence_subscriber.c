/* The persistence example's late subscriber: a native Cyclone program with a TRANSIENT_LOCAL
 * reader, which gets what the persistence service stored.
 *
 *   persistence_subscriber <domain> <topic> <lines> [timeout s]
 *
 * Prints "SAMPLE <sensor> <round> <text> <source timestamp ns>" for each sample and, once,
 * "DISPOSED <sensor>" for an instance that it finds disposed, then "END" once <lines> lines were
 * printed (exit 0) or "TIMEOUT" (exit 1). */
#include "../example_usage.h"
#include "persistence_common.h"

int main(int argc, char **argv)
{
    static const char usage[] = "usage: persistence_subscriber <domain> <topic> <lines> [timeout s]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 4 || !example_ints_at(argc, argv, 1, 3, 4, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int lines = atoi(argv[3]);
    const int timeout = argc > 4 ? atoi(argv[4]) : 30;
    dds_entity_t participant;
    dds_entity_t topic = persistence_demo_topic(domain, argv[2], &participant);
    dds_qos_t *q = persistence_demo_qos(DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_entity_t reader = dds_create_reader(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (reader < 0) {
        fprintf(stderr, "create reader failed\n");
        return 2;
    }
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int printed = 0;
    /* Sensors already reported disposed (a disposed instance shows on the last sample of every
     * take that holds some of it). */
    static unsigned char reported[65536 / 8];
    while (printed < lines && dds_time() < deadline) {
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const int n = dds_take(reader, samples, infos, 16, 16);
        for (int i = 0; i < n; ++i) {
            const PersistenceDemo_Reading *r = samples[i];
            if (infos[i].valid_data) {
                printf("SAMPLE %d %d %s %lld\n", r->sensor, r->round, r->text, (long long)infos[i].source_timestamp);
                ++printed;
            }
            /* A disposed instance shows on its last sample, with or without data. */
            if (infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED &&
                (i + 1 == n || infos[i + 1].instance_handle != infos[i].instance_handle)) {
                const unsigned sensor = (unsigned)r->sensor;
                const int known = sensor < 65536u && (reported[sensor / 8] & (1u << (sensor % 8))) != 0;
                if (!known) {
                    if (sensor < 65536u) reported[sensor / 8] |= (unsigned char)(1u << (sensor % 8));
                    printf("DISPOSED %d\n", r->sensor);
                    ++printed;
                }
            }
        }
        if (n > 0) {
            dds_return_loan(reader, samples, n);
            fflush(stdout);
        } else {
            dds_sleepfor(DDS_MSECS(20));
        }
    }
    printf(printed >= lines ? "END\n" : "TIMEOUT\n");
    fflush(stdout);
    dds_delete(participant);
    return printed >= lines ? 0 : 1;
}
