/* The application side of the persistence benchmarks: a native Cyclone program on the domain
 * configuration the benchmark hands it (see native_peer.h).
 *
 *   bench_native_peer pub <domain> <topic> T|P <seconds> <count>
 *       a TRANSIENT (T) or PERSISTENT (P) KEEP_ALL reliable writer: once a reader matched, prints
 *       "MATCHED", writes 64-byte samples over 1000 keys for <seconds> (rounded up to a
 *       whole thousand samples) or until <count> were written, prints "WROTE <n>", waits for
 *       the acknowledgements and prints "DONE". Writes are batched (many samples per packet, as
 *       ddsperf does) and flushed every 256 samples and at the end.
 *   bench_native_peer sub <domain> <topic> T|P <idle s>
 *       a TRANSIENT (T) or PERSISTENT (P) KEEP_ALL reliable reader, the native reference of the
 *       service's reception: prints "READY" once a writer matched, takes everything and prints
 *       "RECEIVED <n>" once nothing came for <idle s> after the first sample.
 *   bench_native_peer hold <domain> <topic> <count> <stop file>
 *       a TRANSIENT_LOCAL KEEP_ALL writer holding <count> samples: prints "READY", ends once the
 *       stop file exists (at most after 10 minutes).
 *   bench_native_peer late <domain> <topic> <count> <timeout s>
 *       creates a TRANSIENT_LOCAL KEEP_ALL reliable reader and prints "RECEIVED <n> <ns>": the
 *       samples received and the time from just before the reader's creation to the last one.
 *   bench_native_peer churn <domain> <topic> <partition> <rounds> <keys> <go prefix>
 *       instances that come and go: a TRANSIENT KEEP_ALL reliable writer (no autodispose) and a
 *       reader in <partition> (the service's publisher partition) of what the service
 *       republishes. Once both matched, prints "MATCHED"; then each round writes <keys> new keys
 *       once each, unregisters them, waits until the reader has seen the service unregister every
 *       one of them and prints "ROUND <r> <samples> <unregisters>" (totals so far, "TIMEOUT <r>
 *       ..." after 5 minutes without); before the next round it waits for the file
 *       "<go prefix><r>" (at most 10 minutes). */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "native_peer.h"
#include "persistence_bench_types.h"

static dds_qos_t *keepAll(dds_durability_kind_t durability)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_durability(q, durability);
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_qset_resource_limits(q, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
    dds_qset_durability_service(q, 0, DDS_HISTORY_KEEP_ALL, 0, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED);
    return q;
}

/* Waits up to 10 minutes for a file to exist; false when it did not. */
static bool fileAppears(const char *path)
{
    for (int i = 0; i < 12000; ++i) {
        FILE *f = fopen(path, "r");
        if (f != NULL) {
            fclose(f);
            return true;
        }
        dds_sleepfor(DDS_MSECS(50));
    }
    return false;
}

static void fill(PersistenceBench_Sample *s, long long i)
{
    s->id = (int32_t)(i % 1000);
    memset(s->payload, (int)(i & 0xFF), sizeof(s->payload));
    memcpy(s->payload, &i, sizeof(i));
}

/* Waits up to 60 s for the writer (or reader) to match a peer. */
static bool matchedWithin60s(dds_entity_t endpoint, bool isWriter)
{
    const dds_time_t deadline = dds_time() + DDS_SECS(60);
    for (;;) {
        uint32_t count = 0;
        if (isWriter) {
            dds_publication_matched_status_t st;
            if (dds_get_publication_matched_status(endpoint, &st) == 0) count = st.current_count;
        } else {
            dds_subscription_matched_status_t st;
            if (dds_get_subscription_matched_status(endpoint, &st) == 0) count = st.current_count;
        }
        if (count > 0) return true;
        if (dds_time() >= deadline) return false;
        dds_sleepfor(DDS_MSECS(10));
    }
}

/* Takes everything the reader holds, counting the valid samples into *n; true when it took any. */
/* Takes everything the reader holds: valid samples into *n; each key below `keys` whose instance
 * its writers ended (no writers, as an invalid sample or as the state of its last sample) is
 * marked in seen[] and counted once into *ended. */
static void takeCounting(dds_entity_t reader, long long keys, unsigned char *seen, long long *n, long long *ended)
{
    void *samples[256] = {NULL};
    dds_sample_info_t infos[256];
    int got;
    while ((got = dds_take(reader, samples, infos, 256, 256)) > 0) {
        for (int i = 0; i < got; ++i) {
            if (infos[i].valid_data) ++*n;
            const int32_t id = ((const PersistenceBench_Sample *)samples[i])->id;
            if (infos[i].instance_state == DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE && id >= 0 && id < keys && !seen[id]) {
                seen[id] = 1;
                ++*ended;
            }
        }
        dds_return_loan(reader, samples, got);
    }
}

static bool takeAll(dds_entity_t reader, long long *n)
{
    void *samples[256] = {NULL};
    dds_sample_info_t infos[256];
    bool took = false;
    int got;
    while ((got = dds_take(reader, samples, infos, 256, 256)) > 0) {
        for (int i = 0; i < got; ++i) {
            if (infos[i].valid_data) ++*n;
        }
        dds_return_loan(reader, samples, got);
        took = true;
    }
    return took;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: see the header of bench_native_peer.c\n");
        return 2;
    }
    const char *mode = argv[1];
    dds_entity_t participant = native_peer_participant(atoi(argv[2]));
    /* batched writes: only dds_write_flush or a full packet sends them (this sets it for the
     * domains that exist, so after the participant's) */
    if (strcmp(mode, "pub") == 0 || strcmp(mode, "churn") == 0) dds_write_set_batch(true);
    dds_entity_t topic = dds_create_topic(participant, &PersistenceBench_Sample_desc, argv[3], NULL, NULL);
    if (participant < 0 || topic < 0) {
        fprintf(stderr, "participant or topic failed\n");
        return 2;
    }
    if (strcmp(mode, "pub") == 0 && argc >= 7) {
        dds_qos_t *q = keepAll(argv[4][0] == 'P' ? DDS_DURABILITY_PERSISTENT : DDS_DURABILITY_TRANSIENT);
        dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
        dds_delete_qos(q);
        if (!matchedWithin60s(writer, true)) {
            printf("NOREADER\n");
            return 1;
        }
        printf("MATCHED\n");
        fflush(stdout);
        const dds_time_t end = dds_time() + DDS_SECS(atoi(argv[5]));
        const long long count = atoll(argv[6]);
        long long n = 0;
        PersistenceBench_Sample s;
        /* whole thousands, so that 1000-row transactions all complete */
        while (n < count && (n % 1000 != 0 || dds_time() < end)) {
            fill(&s, n);
            if (dds_write(writer, &s) < 0) break;
            if (++n % 256 == 0) dds_write_flush(writer);
        }
        dds_write_flush(writer);
        printf("WROTE %lld\n", n);
        fflush(stdout);
        dds_wait_for_acks(writer, DDS_SECS(120));
        printf("DONE\n");
        fflush(stdout);
    } else if (strcmp(mode, "sub") == 0 && argc >= 6) {
        dds_qos_t *q = keepAll(argv[4][0] == 'P' ? DDS_DURABILITY_PERSISTENT : DDS_DURABILITY_TRANSIENT);
        dds_entity_t reader = dds_create_reader(participant, topic, q, NULL);
        dds_delete_qos(q);
        printf(matchedWithin60s(reader, false) ? "READY\n" : "NOWRITER\n");
        fflush(stdout);
        const dds_duration_t idle = DDS_SECS(atoi(argv[5]));
        long long n = 0;
        dds_time_t last = dds_time();
        dds_entity_t ws = dds_create_waitset(participant);
        dds_entity_t rc = dds_create_readcondition(reader, DDS_ANY_STATE);
        dds_waitset_attach(ws, rc, 0);
        /* waits at most a minute for the first sample */
        while (dds_time() - last < (n == 0 ? DDS_SECS(60) : idle)) {
            dds_waitset_wait(ws, NULL, 0, DDS_MSECS(100));
            if (takeAll(reader, &n)) last = dds_time();
        }
        printf("RECEIVED %lld\n", n);
        fflush(stdout);
    } else if (strcmp(mode, "hold") == 0) {
        dds_qos_t *q = keepAll(DDS_DURABILITY_TRANSIENT_LOCAL);
        dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
        dds_delete_qos(q);
        const long long count = atoll(argv[4]);
        PersistenceBench_Sample s;
        for (long long i = 0; i < count; ++i) {
            fill(&s, i);
            dds_write(writer, &s);
        }
        printf("READY\n");
        fflush(stdout);
        for (int i = 0; i < 12000 && argc >= 6; ++i) {
            FILE *stop = fopen(argv[5], "r");
            if (stop != NULL) {
                fclose(stop);
                break;
            }
            dds_sleepfor(DDS_MSECS(50));
        }
    } else if (strcmp(mode, "late") == 0 && argc >= 6) {
        const long long count = atoll(argv[4]);
        const dds_time_t start = dds_time();
        const dds_time_t deadline = start + DDS_SECS(atoi(argv[5]));
        dds_qos_t *q = keepAll(DDS_DURABILITY_TRANSIENT_LOCAL);
        dds_entity_t reader = dds_create_reader(participant, topic, q, NULL);
        dds_delete_qos(q);
        long long n = 0;
        dds_time_t last = start;
        dds_entity_t ws = dds_create_waitset(participant);
        dds_entity_t rc = dds_create_readcondition(reader, DDS_ANY_STATE);
        dds_waitset_attach(ws, rc, 0);
        while (n < count && dds_time() < deadline) {
            dds_waitset_wait(ws, NULL, 0, DDS_MSECS(100));
            if (takeAll(reader, &n)) last = dds_time();
        }
        printf("RECEIVED %lld %lld\n", n, (long long)(last - start));
        fflush(stdout);
    } else if (strcmp(mode, "churn") == 0 && argc >= 8) {
        dds_qos_t *q = keepAll(DDS_DURABILITY_TRANSIENT);
        dds_qset_writer_data_lifecycle(q, false);
        dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
        dds_delete_qos(q);
        dds_qos_t *sq = dds_create_qos();
        const char *partition = argv[4];
        dds_qset_partition(sq, 1, &partition);
        dds_entity_t subscriber = dds_create_subscriber(participant, sq, NULL);
        dds_delete_qos(sq);
        q = keepAll(DDS_DURABILITY_VOLATILE);
        dds_entity_t reader = dds_create_reader(subscriber, topic, q, NULL);
        dds_delete_qos(q);
        if (!matchedWithin60s(writer, true) || !matchedWithin60s(reader, false)) {
            printf("NOREADER\n");
            return 1;
        }
        printf("MATCHED\n");
        fflush(stdout);
        const int rounds = atoi(argv[5]);
        const long long keys = atoll(argv[6]);
        dds_entity_t ws = dds_create_waitset(participant);
        dds_entity_t rc = dds_create_readcondition(reader, DDS_ANY_STATE);
        dds_waitset_attach(ws, rc, 0);
        long long received = 0, ended = 0;
        unsigned char *seen = calloc((size_t)(rounds * keys), 1);
        PersistenceBench_Sample s;
        for (int r = 0; r < rounds; ++r) {
            if (r > 0) {
                char go[4096];
                snprintf(go, sizeof go, "%s%d", argv[7], r - 1);
                if (!fileAppears(go)) break;
            }
            for (long long i = 0; i < keys; ++i) {
                fill(&s, 0);
                s.id = (int32_t)(r * keys + i);
                if (dds_write(writer, &s) < 0) break;
                if ((i + 1) % 256 == 0) dds_write_flush(writer);
            }
            for (long long i = 0; i < keys; ++i) {
                s.id = (int32_t)(r * keys + i);
                if (dds_unregister_instance(writer, &s) < 0) break;
                if ((i + 1) % 256 == 0) dds_write_flush(writer);
            }
            dds_write_flush(writer);
            dds_wait_for_acks(writer, DDS_SECS(120));
            const dds_time_t deadline = dds_time() + DDS_SECS(300);
            while (ended < (r + 1) * keys && dds_time() < deadline) {
                dds_waitset_wait(ws, NULL, 0, DDS_MSECS(100));
                takeCounting(reader, rounds * keys, seen, &received, &ended);
            }
            printf("%s %d %lld %lld\n", ended < (r + 1) * keys ? "TIMEOUT" : "ROUND", r, received, ended);
            fflush(stdout);
            if (ended < (r + 1) * keys) break;
        }
        free(seen);
    } else {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    dds_delete(participant);
    return 0;
}
