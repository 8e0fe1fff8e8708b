/* Throughput peer of the routing benchmarks: a native Cyclone program.
 *
 *   demo_rate pub <domain> <topic> <seconds>
 *   demo_rate sub <domain> <topic> reading|average <seconds> [samples per average]
 *
 * pub waits for a reader, then writes Demo::Reading samples (serial 1, 2, ...) as fast as the
 * reliable keep-all writer allows for <seconds>, in packets of up to 100 samples. sub counts what arrives on a reliable keep-all
 * reader and prints "rate <n> samples/s" once a second; an average counts as the given number
 * of input samples (default 1). Both end after <seconds> (sub: counted from its first sample). */
#include <string.h>

#include "../example_usage.h"
#include "demo_common.h"
#include "demo_types.h"

static int publish(int domain, const char *topicName, int seconds)
{
    dds_entity_t participant = demo_participant(domain);
    dds_entity_t writer = demo_endpoint(participant, &Demo_Reading_desc, topicName, 1);
    if (!demo_wait_matched(writer, 1, 1, dds_time() + DDS_SECS(30))) {
        fprintf(stderr, "no reader on domain %d\n", domain);
        return 1;
    }
    /* Samples go out in packets of many, as ddsperf sends them: the publisher is not what limits
     * a route's rate. */
    dds_write_set_batch(true);
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    Demo_Reading r = {1, (char *)"hall", 0, 20.0};
    long long written = 0;
    while (dds_time() < end) {
        for (int i = 0; i < 100; ++i) {
            r.serial++;
            r.sensor_id = (r.serial % 4) + 1;
            if (dds_write(writer, &r) < 0) {
                fprintf(stderr, "write failed\n");
                return 1;
            }
            ++written;
        }
        dds_write_flush(writer);
    }
    printf("written %lld\n", written);
    dds_delete(participant);
    return 0;
}

static int count(int domain, const char *topicName, int averages, int seconds, int weight)
{
    dds_entity_t participant = demo_participant(domain);
    dds_entity_t reader = demo_endpoint(participant, averages ? &Demo_SerialAverage_desc : &Demo_Reading_desc, topicName, 0);
    dds_entity_t ws = dds_create_waitset(participant);
    dds_entity_t rc = dds_create_readcondition(reader, DDS_ANY_STATE);
    dds_waitset_attach(ws, rc, 0);
    const dds_time_t wait = dds_time() + DDS_SECS(seconds + 30);
    dds_time_t start = 0, tick = 0, end = 0;
    long long total = 0, inSecond = 0;
    while (dds_time() < (end != 0 ? end : wait)) {
        dds_waitset_wait(ws, NULL, 0, DDS_MSECS(100));
        void *samples[256] = {NULL};
        dds_sample_info_t infos[256];
        int n;
        while ((n = dds_take(reader, samples, infos, 256, 256)) > 0) {
            for (int i = 0; i < n; ++i) {
                if (infos[i].valid_data) {
                    inSecond += weight;
                }
            }
            dds_return_loan(reader, samples, n);
        }
        const dds_time_t now = dds_time();
        if (start == 0 && inSecond > 0) {
            start = tick = now;
            end = now + DDS_SECS(seconds);
        }
        if (start != 0 && now - tick >= DDS_SECS(1)) {
            printf("rate %.0f samples/s\n", (double)inSecond * 1e9 / (double)(now - tick));
            fflush(stdout);
            total += inSecond;
            inSecond = 0;
            tick = now;
        }
    }
    printf("total %lld\n", total + inSecond);
    dds_delete(participant);
    return 0;
}

int main(int argc, char **argv)
{
    static const char usage[] = "usage: demo_rate pub <domain> <topic> <seconds>\n"
                                "       demo_rate sub <domain> <topic> reading|average <seconds> [samples per average]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (!example_ints_at(argc, argv, 2, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    if (argc >= 5 && strcmp(argv[1], "pub") == 0 && example_is_int(argv[4])) {
        return publish(atoi(argv[2]), argv[3], atoi(argv[4]));
    }
    if (argc >= 6 && strcmp(argv[1], "sub") == 0 && (strcmp(argv[4], "reading") == 0 || strcmp(argv[4], "average") == 0) &&
        example_ints_at(argc, argv, 5, 6, -1)) {
        return count(atoi(argv[2]), argv[3], strcmp(argv[4], "average") == 0, atoi(argv[5]),
                     argc > 6 ? atoi(argv[6]) : 1);
    }
    fputs(usage, stderr);
    return 2;
}
