/* The routing demo's publisher: a native Cyclone program.
 *
 *   demo_publisher <domain> <topic> <count> <interval ms> [timeout s] [readers]
 *
 * Waits until a reader matches (the routing service's input), or <readers> readers when given,
 * publishes <count> Demo::Reading samples for two sensors (serial 1 to <count>), one every
 * <interval ms>, then disposes sensor 1 and waits until the readers have acknowledged
 * everything. Prints one line per action. */
#include <string.h>

#include "demo_common.h"
#include "../example_usage.h"
#include "demo_types.h"

int main(int argc, char **argv)
{
    static const char usage[] = "usage: demo_publisher <domain> <topic> <count> <interval ms> [timeout s] [readers]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 5 || !example_ints_at(argc, argv, 1, 3, 4, 5, 6, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int count = atoi(argv[3]);
    const int interval = atoi(argv[4]);
    const int timeout = argc > 5 ? atoi(argv[5]) : 30;
    const int readers = argc > 6 ? atoi(argv[6]) : 1;
    dds_entity_t participant = demo_participant(domain);
    dds_entity_t writer = demo_endpoint(participant, &Demo_Reading_desc, argv[2], 1);
    if (!demo_wait_matched(writer, 1, readers, dds_time() + DDS_SECS(timeout))) {
        dds_publication_matched_status_t matched;
        dds_get_publication_matched_status(writer, &matched);
        if (matched.current_count == 0) {
            printf("publisher: no reader on domain %d\n", domain);
        } else {
            /* Some of the readers waited for matched: say how many, a route to one of them may be
             * missing. */
            printf("publisher: %u of the %d readers waited for matched on domain %d within %d s\n",
                   (unsigned)matched.current_count, readers, domain, timeout);
        }
        return 1;
    }
    printf("publisher: a reader matched on domain %d\n", domain);
    fflush(stdout);
    for (int i = 1; i <= count; ++i) {
        Demo_Reading r = {(i % 2) + 1, (i % 2) ? (char *)"hall" : (char *)"roof", i, 20.0 + i * 0.5};
        if (dds_write(writer, &r) < 0) {
            fprintf(stderr, "write failed\n");
            return 1;
        }
        printf("publisher: sensor=%d place=%s serial=%d value=%.1f\n", r.sensor_id, r.place, r.serial, r.value);
        fflush(stdout);
        dds_sleepfor(DDS_MSECS(interval));
    }
    Demo_Reading gone = {1, (char *)"", 0, 0.0};
    dds_dispose(writer, &gone);
    printf("publisher: disposed sensor=1\n");
    fflush(stdout);
    dds_wait_for_acks(writer, DDS_SECS(5));
    dds_delete(participant);
    return 0;
}
