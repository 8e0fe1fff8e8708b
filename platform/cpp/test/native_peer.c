/* A native Cyclone DDS program built from idl/veskcpp_test.idl by idlc: the other side of the
 * class-API tests. It binds to loopback with the configuration in the environment variable
 * VESK_DDS_CONFIG (the tests pass the platform's default).
 *
 *   veskcpp_native_peer sub <domain> <topic> <timeout s>
 *       prints "READY", "MATCHED" once a writer matched, "DATA id x text sec nanosec" per sample
 *       (the source timestamp), "DISPOSED id" and "NOWRITERS id" for instance-state changes;
 *       stops after a sample with text "END" or the timeout.
 *   veskcpp_native_peer pub <domain> <topic> <count> <linger ms> <timeout s> [go file]
 *       waits for a reader, writes count samples (id i, x i, text "s<i>") for i = 1..count,
 *       waits for their acknowledgment, prints "WRITTEN count", then leaves after linger ms or
 *       as soon as no reader is matched any more. With a go file it prints "MATCHED" once its
 *       writer matched and writes only once the file exists: a volatile reader that has not
 *       yet matched the writer on its own side misses what comes before, so the reading test
 *       creates the file when its reader has matched. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskcpp_test.h"

static dds_entity_t participant(int domain)
{
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        exit(2);
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(p));
        exit(2);
    }
    return p;
}

static dds_qos_t *reliable(void)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    return q;
}

static int run_sub(int domain, const char *topic, int timeout)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    dds_entity_t t = dds_create_topic(p, &VeskCpp_Sample_desc, topic, NULL, NULL);
    dds_entity_t r = dds_create_reader(p, t, q, NULL);
    dds_delete_qos(q);
    if (r < 0) return 2;
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int matched = 0, done = 0;
    while (!done && dds_time() < deadline) {
        if (!matched) {
            dds_subscription_matched_status_t st;
            dds_get_subscription_matched_status(r, &st);
            if (st.current_count > 0) {
                matched = 1;
                printf("MATCHED\n");
                fflush(stdout);
            }
        }
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        int n = dds_take(r, samples, infos, 16, 16);
        for (int i = 0; i < n; i++) {
            const VeskCpp_Sample *s = samples[i];
            if (infos[i].valid_data) {
                printf("DATA %d %d %s %lld %u\n", s->id, s->x, s->text,
                       (long long)(infos[i].source_timestamp / DDS_NSECS_IN_SEC),
                       (unsigned)(infos[i].source_timestamp % DDS_NSECS_IN_SEC));
                if (strcmp(s->text, "END") == 0) done = 1;
            }
            /* The state shows on the instance's last sample, with or without data. */
            if (infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED) {
                printf("DISPOSED %d\n", s->id);
            } else if (infos[i].instance_state == DDS_IST_NOT_ALIVE_NO_WRITERS) {
                printf("NOWRITERS %d\n", s->id);
            }
        }
        if (n > 0) dds_return_loan(r, samples, n);
        fflush(stdout);
        if (n <= 0) dds_sleepfor(DDS_MSECS(5));
    }
    dds_delete(p);
    return done ? 0 : 1;
}

static int file_exists(const char *path)
{
    FILE *f = fopen(path, "r");
    if (f == NULL) return 0;
    fclose(f);
    return 1;
}

static int run_pub(int domain, const char *topic, int count, int linger_ms, int timeout, const char *go_file)
{
    dds_entity_t p = participant(domain);
    dds_qos_t *q = reliable();
    dds_entity_t t = dds_create_topic(p, &VeskCpp_Sample_desc, topic, NULL, NULL);
    dds_entity_t w = dds_create_writer(p, t, q, NULL);
    dds_delete_qos(q);
    if (w < 0) return 2;
    printf("READY\n");
    fflush(stdout);
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_publication_matched_status_t st;
    do {
        dds_get_publication_matched_status(w, &st);
        if (st.current_count > 0) break;
        dds_sleepfor(DDS_MSECS(10));
    } while (dds_time() < deadline);
    if (st.current_count == 0) return 1;
    if (go_file != NULL) {
        printf("MATCHED\n");
        fflush(stdout);
        while (!file_exists(go_file) && dds_time() < deadline) dds_sleepfor(DDS_MSECS(10));
        if (!file_exists(go_file)) return 1;
        remove(go_file);
    }
    char text[32];
    for (int i = 1; i <= count; i++) {
        snprintf(text, sizeof text, "s%d", i);
        VeskCpp_Sample s = {i, i, text};
        if (dds_write(w, &s) < 0) return 1;
    }
    dds_wait_for_acks(w, DDS_SECS(timeout));
    printf("WRITTEN %d\n", count);
    fflush(stdout);
    /* Stays until the time is up or no reader is left. */
    const dds_time_t leave = dds_time() + DDS_MSECS(linger_ms);
    while (dds_time() < leave) {
        dds_get_publication_matched_status(w, &st);
        if (st.current_count == 0) break;
        dds_sleepfor(DDS_MSECS(10));
    }
    dds_delete(p);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "sub") == 0) return run_sub(atoi(argv[2]), argv[3], atoi(argv[4]));
    if (argc >= 7 && strcmp(argv[1], "pub") == 0)
        return run_pub(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argc >= 8 ? argv[7] : NULL);
    fprintf(stderr, "usage: veskcpp_native_peer sub|pub ...\n");
    return 2;
}
