/* The transformation example's subscriber: a native Cyclone program.
 *
 *   demo_transformed_subscriber <domain> <topic> summary|average <count> [timeout s]
 *
 * Says when a writer has matched, then prints every Demo::Summary or Demo::SerialAverage it
 * receives; ends once <count> samples arrived (exit 0) or at the timeout (exit 1). */
#include <string.h>

#include "demo_common.h"
#include "../example_usage.h"
#include "demo_types.h"

/* The wait for a writer and the receive loop share one deadline, so time spent matching is taken
   from the time left to receive. */
int main(int argc, char **argv)
{
    static const char usage[] = "usage: demo_transformed_subscriber <domain> <topic> summary|average <count> [timeout s]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    /* The argc test comes first, so argv[3] and argv[4] exist before they are read. */
    if (argc < 5 || (strcmp(argv[3], "summary") != 0 && strcmp(argv[3], "average") != 0) ||
        !example_ints_at(argc, argv, 1, 4, 5, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int summary = strcmp(argv[3], "summary") == 0;
    const int count = atoi(argv[4]);
    const int timeout = argc > 5 ? atoi(argv[5]) : 30;
    dds_entity_t participant = demo_participant(domain);
    /* The descriptor picked here must agree with the cast made in the receive loop, since both
       follow `summary`. */
    dds_entity_t reader =
        demo_endpoint(participant, summary ? &Demo_Summary_desc : &Demo_SerialAverage_desc, argv[2], 0);
    printf("subscriber: waiting on domain %d\n", domain);
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    /* Without a match the deadline has already passed, so the loop below is skipped and any
       positive count ends with status 1. */
    if (demo_wait_matched(reader, 0, 1, deadline)) {
        printf("subscriber: a writer matched on domain %d\n", domain);
        fflush(stdout);
    }
    int received = 0;
    while (received < count && dds_time() < deadline) {
        /* Null pointers make dds_take lend its own sample memory, so the array is cleared on each
           pass. */
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const int n = dds_take(reader, samples, infos, 16, 16);
        for (int i = 0; i < n; ++i) {
            /* A sample without valid data only reports a change of instance state and does not
               count. */
            if (!infos[i].valid_data) {
                continue;
            }
            /* A batch is printed whole, so the total can pass `count`: 8 received of 10 plus a
               batch of 5 gives 13. */
            ++received;
            if (summary) {
                const Demo_Summary *s = samples[i];
                printf("summary: id=%d location=%s serial_number=%lld measurement=%.1f unit=%s\n", s->id, s->location,
                       (long long)s->serial_number, s->measurement, s->unit);
            } else {
                const Demo_SerialAverage *a = samples[i];
                printf("average: %d\n", a->average);
            }
        }
        /* The loan goes back only after printing, because `s`, `a` and their strings point into
           it. */
        if (n > 0) {
            dds_return_loan(reader, samples, n);
        }
        fflush(stdout);
        /* An error from dds_take is handled like an empty read: pause, then retry until the
           deadline. */
        if (n <= 0) {
            dds_sleepfor(DDS_MSECS(10));
        }
    }
    printf("subscriber: %d samples received\n", received);
    dds_delete(participant);
    return received >= count ? 0 : 1;
}
