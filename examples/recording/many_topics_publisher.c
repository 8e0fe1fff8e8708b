/* A native Cyclone publisher of many topics, the peer of the many-topic recording test and
 * benchmark.
 *
 *   many_topics_publisher <domain> <topic prefix> <topics> <rounds> [period ms] [match seconds]
 *
 * Makes one reliable keep-all writer of Demo::Reading on each of the topics "<prefix>0" ..
 * "<prefix><topics - 1>", then writes <rounds> rounds of one sample per topic, a round every
 * <period ms> (default 1000), serials 1, 2, ... per topic, the topic's number as the key. With
 * <match seconds> greater than 0 it first waits up to that long until every writer has matched a
 * reader ("matched <n> of <topics>"). At the end it waits up to <match seconds> (60 when 0) for
 * every reader to acknowledge what it wrote ("acknowledged yes|no"), then prints "written <total>
 * after match <count>": <count> are the samples written while their writer had a reader, which a
 * reliable reader made before them receives. Ends after the rounds, or at SIGINT or SIGTERM. */
#include <signal.h>

#include "../example_usage.h"
#include "../routing/demo_common.h"
#include "demo_types.h"

static volatile sig_atomic_t stopping = 0;

static void stop(int sig)
{
    (void)sig;
    stopping = 1;
}

static int matched(dds_entity_t writer)
{
    dds_publication_matched_status_t s;
    return dds_get_publication_matched_status(writer, &s) == 0 && s.current_count > 0;
}

int main(int argc, char **argv)
{
    static const char usage[] =
        "usage: many_topics_publisher <domain> <topic prefix> <topics> <rounds> [period ms] [match seconds]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 5 || !example_ints_at(argc, argv, 1, 3, 4, 5, 6, -1) || atoi(argv[3]) < 1 || atoi(argv[4]) < 0) {
        fputs(usage, stderr);
        return 2;
    }
    const int domain = atoi(argv[1]);
    const char *prefix = argv[2];
    const int topics = atoi(argv[3]);
    const int rounds = atoi(argv[4]);
    const int period_ms = argc > 5 ? atoi(argv[5]) : 1000;
    const int match_seconds = argc > 6 ? atoi(argv[6]) : 0;
    signal(SIGINT, stop);
    signal(SIGTERM, stop);

    dds_entity_t participant = demo_participant(domain);
    dds_entity_t *writers = calloc((size_t)topics, sizeof *writers);
    int *serials = calloc((size_t)topics, sizeof *serials);
    if (writers == NULL || serials == NULL) {
        fputs("out of memory\n", stderr);
        return 2;
    }
    char name[256];
    for (int i = 0; i < topics; ++i) {
        snprintf(name, sizeof name, "%s%d", prefix, i);
        writers[i] = demo_endpoint(participant, &Demo_Reading_desc, name, 1);
    }
    if (match_seconds > 0) {
        const dds_time_t deadline = dds_time() + DDS_SECS(match_seconds);
        int n = 0;
        for (int i = 0; i < topics && !stopping; ++i) {
            if (demo_wait_matched(writers[i], 1, 1, deadline)) ++n;
        }
        printf("matched %d of %d\n", n, topics);
        fflush(stdout);
    }

    long long written = 0, after_match = 0;
    Demo_Reading r = {0, (char *)"hall", 0, 20.0};
    dds_time_t next = dds_time();
    for (int round = 0; round < rounds && !stopping; ++round) {
        for (int i = 0; i < topics && !stopping; ++i) {
            r.sensor_id = i;
            r.serial = ++serials[i];
            r.value = (double)round;
            const int had_reader = matched(writers[i]);
            if (dds_write(writers[i], &r) < 0) {
                fprintf(stderr, "write on topic %s%d failed\n", prefix, i);
                return 1;
            }
            ++written;
            if (had_reader) ++after_match;
        }
        next += DDS_MSECS(period_ms);
        while (!stopping && round + 1 < rounds && dds_time() < next) {
            const dds_duration_t left = next - dds_time();
            dds_sleepfor(left < DDS_MSECS(100) ? left : DDS_MSECS(100));
        }
    }
    {
        const dds_time_t deadline = dds_time() + DDS_SECS(match_seconds > 0 ? match_seconds : 60);
        int acked = 1;
        for (int i = 0; i < topics && acked && !stopping; ++i) {
            const dds_duration_t left = deadline - dds_time();
            acked = dds_wait_for_acks(writers[i], left > 0 ? left : 0) == 0;
        }
        printf("acknowledged %s\n", acked && !stopping ? "yes" : "no");
    }
    printf("written %lld after match %lld\n", written, after_match);
    fflush(stdout);
    free(serials);
    free(writers);
    dds_delete(participant);
    return 0;
}
