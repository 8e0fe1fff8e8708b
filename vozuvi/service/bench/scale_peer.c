/* Many-topic peer of the scale benchmarks (scripts/topic-scale-bench.sh): a native Cyclone
 * program with one keyed type and N topics "<prefix>00000" .. "<prefix><N-1>".
 *
 *   scale_peer pub <domain> <prefix> <topics> <seconds> [rate]
 *   scale_peer sub <domain> <prefix> <topics> <seconds>
 *
 * pub makes one reliable writer per topic and writes `rate` samples per topic per second (default
 * 1; 0 writes nothing), spread evenly over each second, serials 1, 2, ... per topic, for <seconds>.
 * sub makes one reliable reader per topic and, once every topic has had a sample, prints
 * "all <n> topics flowing at <unix time> first serial max <m>" (the arrival of the last topic's
 * first sample, and the highest serial any topic started with: samples a topic lost before it
 * flowed); every second until then it prints "flowing <k> of <n>". It ends once every topic
 * flows, or after <seconds> with "not flowing <k> of <n>" and status 1. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "scale_types.h"

static const char *const SCALE_LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

static double wall_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static dds_entity_t participant_of(int domain)
{
    const char *config = getenv("CYCLONEDDS_URI") != NULL ? NULL : SCALE_LOOPBACK_CONFIG;
    if (config != NULL) {
        dds_entity_t d = dds_create_domain((dds_domainid_t)domain, config);
        if (d < 0) {
            fprintf(stderr, "create domain %d: %s\n", domain, dds_strretcode(d));
            exit(2);
        }
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(p));
        exit(2);
    }
    return p;
}

/* One reliable endpoint per topic (writers keep the last 8 samples of an instance). */
static dds_entity_t *endpoints(dds_entity_t participant, const char *prefix, int topics, int writer)
{
    dds_entity_t *list = calloc((size_t)topics, sizeof *list);
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(5));
    dds_qset_history(q, writer ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL, 8);
    for (int i = 0; i < topics; ++i) {
        char name[256];
        snprintf(name, sizeof name, "%s%05d", prefix, i);
        dds_entity_t topic = dds_create_topic(participant, &Scale_Sample_desc, name, NULL, NULL);
        list[i] = topic < 0 ? topic
                  : writer  ? dds_create_writer(participant, topic, q, NULL)
                            : dds_create_reader(participant, topic, q, NULL);
        if (list[i] < 0) {
            fprintf(stderr, "create %s of %s: %s\n", writer ? "writer" : "reader", name, dds_strretcode(list[i]));
            exit(2);
        }
    }
    dds_delete_qos(q);
    return list;
}

static int publish(int domain, const char *prefix, int topics, int seconds, int rate)
{
    dds_entity_t participant = participant_of(domain);
    dds_entity_t *writers = endpoints(participant, prefix, topics, 1);
    printf("writers %d\n", topics);
    fflush(stdout);
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    Scale_Sample s = {0, 0, 0};
    if (rate <= 0) {
        while (dds_time() < end) {
            dds_sleepfor(DDS_MSECS(100));
        }
    } else {
        /* 100 ticks a second, each writing its share of the topics' samples. */
        const long long perSecond = (long long)topics * rate;
        long long written = 0;
        const dds_time_t start = dds_time();
        while (dds_time() < end) {
            const dds_time_t now = dds_time();
            const long long due = (long long)((double)(now - start) * 1e-9 * (double)perSecond) + 1;
            for (; written < due; ++written) {
                const int topic = (int)(written % topics);
                s.id = topic;
                s.serial = (int)(written / topics) + 1;
                s.sent_ns = dds_time();
                if (dds_write(writers[topic], &s) < 0) {
                    fprintf(stderr, "write failed\n");
                    return 1;
                }
            }
            dds_sleepfor(DDS_MSECS(10));
        }
        printf("written %lld\n", written);
    }
    dds_delete(participant);
    free(writers);
    return 0;
}

static int subscribe(int domain, const char *prefix, int topics, int seconds)
{
    dds_entity_t participant = participant_of(domain);
    dds_entity_t *readers = endpoints(participant, prefix, topics, 0);
    dds_entity_t ws = dds_create_waitset(participant);
    for (int i = 0; i < topics; ++i) {
        dds_entity_t rc = dds_create_readcondition(readers[i], DDS_ANY_STATE);
        dds_waitset_attach(ws, rc, (dds_attach_t)i);
    }
    int *firstSerial = calloc((size_t)topics, sizeof *firstSerial);
    int flowing = 0, maxFirst = 0;
    const dds_time_t end = dds_time() + DDS_SECS(seconds);
    dds_time_t tick = dds_time() + DDS_SECS(1);
    dds_attach_t *triggered = calloc((size_t)topics, sizeof *triggered);
    while (flowing < topics && dds_time() < end) {
        const dds_return_t n = dds_waitset_wait(ws, triggered, (size_t)topics, DDS_MSECS(100));
        for (int k = 0; k < n && k < topics; ++k) {
            const int i = (int)triggered[k];
            void *samples[64] = {NULL};
            dds_sample_info_t infos[64];
            int got;
            while ((got = dds_take(readers[i], samples, infos, 64, 64)) > 0) {
                for (int j = 0; j < got; ++j) {
                    if (infos[j].valid_data && firstSerial[i] == 0) {
                        firstSerial[i] = ((const Scale_Sample *)samples[j])->serial;
                        if (firstSerial[i] > maxFirst) {
                            maxFirst = firstSerial[i];
                        }
                        if (++flowing == topics) {
                            printf("all %d topics flowing at %.3f first serial max %d\n", topics, wall_now(), maxFirst);
                            fflush(stdout);
                        }
                    }
                }
                dds_return_loan(readers[i], samples, got);
            }
        }
        if (dds_time() >= tick && flowing < topics) {
            printf("flowing %d of %d\n", flowing, topics);
            fflush(stdout);
            tick += DDS_SECS(1);
        }
    }
    const int ok = flowing == topics;
    if (!ok) {
        printf("not flowing %d of %d\n", flowing, topics);
    }
    dds_delete(participant);
    free(triggered);
    free(firstSerial);
    free(readers);
    return ok ? 0 : 1;
}

static int whole(const char *text)
{
    char *end = NULL;
    long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && v >= 0 && v <= 1000000;
}

int main(int argc, char **argv)
{
    static const char usage[] = "usage: scale_peer pub <domain> <prefix> <topics> <seconds> [rate]\n"
                                "       scale_peer sub <domain> <prefix> <topics> <seconds>\n";
    if (argc < 6 || !whole(argv[2]) || !whole(argv[4]) || !whole(argv[5]) || (argc > 6 && !whole(argv[6])) ||
        atoi(argv[4]) < 1) {
        fputs(usage, stderr);
        return 2;
    }
    if (strcmp(argv[1], "pub") == 0) {
        return publish(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), argc > 6 ? atoi(argv[6]) : 1);
    }
    if (strcmp(argv[1], "sub") == 0 && argc == 6) {
        return subscribe(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]));
    }
    fputs(usage, stderr);
    return 2;
}
