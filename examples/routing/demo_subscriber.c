/* The routing demo's subscriber: a native Cyclone program.
 *
 *   demo_subscriber <domain> <topic> <count> [timeout s] [matched]
 *
 * With "matched", says when a writer has matched ("subscriber: a writer matched on domain <d>").
 * Prints every Demo::Reading it receives and the disposal of an instance; ends once <count>
 * samples and a disposal arrived (exit 0) or at the timeout (exit 1). */
#include "demo_common.h"
#include "../example_usage.h"
#include "demo_types.h"

int main(int argc, char **argv)
{
    static const char usage[] = "usage: demo_subscriber <domain> <topic> <count> [timeout s]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 4 || !example_ints_at(argc, argv, 1, 3, 4, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const int count = atoi(argv[3]);
    const int timeout = argc > 4 ? atoi(argv[4]) : 30;
    dds_entity_t participant = demo_participant(domain);
    dds_entity_t reader = demo_endpoint(participant, &Demo_Reading_desc, argv[2], 0);
    printf("subscriber: waiting on domain %d\n", domain);
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    if (argc > 5 && strcmp(argv[5], "matched") == 0 && demo_wait_matched(reader, 0, 1, deadline)) {
        printf("subscriber: a writer matched on domain %d\n", domain);
        fflush(stdout);
    }
    int received = 0, disposed = 0;
    while ((received < count || !disposed) && dds_time() < deadline) {
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const int n = dds_take(reader, samples, infos, 16, 16);
        for (int i = 0; i < n; ++i) {
            const Demo_Reading *r = samples[i];
            if (infos[i].valid_data) {
                ++received;
                printf("subscriber: sensor=%d place=%s serial=%d value=%.1f\n", r->sensor_id, r->place,
                       r->serial, r->value);
            }
            /* A disposal shows on the instance's last sample, with or without data. */
            if (infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED) {
                disposed = 1;
                printf("subscriber: disposed sensor=%d\n", r->sensor_id);
            }
        }
        if (n > 0) {
            dds_return_loan(reader, samples, n);
        }
        fflush(stdout);
        if (n <= 0) {
            dds_sleepfor(DDS_MSECS(10));
        }
    }
    printf("subscriber: %d samples received%s\n", received, disposed ? ", sensor disposed" : "");
    dds_delete(participant);
    return received >= count && disposed ? 0 : 1;
}
