/* A native Cyclone program built from samples.idl by idlc: the other side of the web integration
 * service's sample tests. It binds to loopback (the configuration in VESK_DDS_CONFIG, or its own).
 *
 *   web_integration_samples_peer sub <domain> <topic> <timeout s>
 *       prints "READY", then "MATCHED" once a writer matched; per sample "DATA id=.. text=..
 *       big=.. flag=.. level=.. x=.. y=.. values=a,b, sec=.. nanosec=.." (the source timestamp),
 *       "DISPOSED id=.." and "NOWRITERS id=.." for instance-state changes; stops after a sample
 *       with text "END" or at the timeout.
 *   web_integration_samples_peer pub <domain> <topic> <count> <hold s> [go file]
 *       waits for a reader, writes count samples (id i, text "s<i>", ...), waits for their
 *       acknowledgment, prints "WRITTEN <count>" and stays for <hold> seconds. With a go file it
 *       prints "MATCHED" once its writer matched and writes only once the file exists: a volatile
 *       reader that has not yet matched the writer on its own side would lose what comes before,
 *       so the test lets it go when its reader has matched too. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "samples.h"

static const char *const LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

static void print_sample(const WebTest_Sample *s, const dds_sample_info_t *info)
{
    printf("DATA id=%d text=%s big=%lld flag=%d level=%d x=%d y=%d values=", s->id, s->text ? s->text : "",
           (long long)s->big, s->flag ? 1 : 0, (int)s->level, s->where.x, s->where.y);
    for (uint32_t i = 0; i < s->values._length; i++) {
        printf("%d,", s->values._buffer[i]);
    }
    printf(" sec=%lld nanosec=%lld\n", (long long)(info->source_timestamp / DDS_NSECS_IN_SEC),
           (long long)(info->source_timestamp % DDS_NSECS_IN_SEC));
}

int main(int argc, char **argv)
{
    if (argc < 5 || (strcmp(argv[1], "pub") != 0 && strcmp(argv[1], "sub") != 0) ||
        (strcmp(argv[1], "pub") == 0 && argc < 6)) {
        fprintf(stderr, "usage: web_integration_samples_peer sub <domain> <topic> <timeout> | "
                        "pub <domain> <topic> <count> <hold>\n");
        return 2;
    }
    const int writer = strcmp(argv[1], "pub") == 0;
    const int domain = atoi(argv[2]);
    const char *config = getenv("VESK_DDS_CONFIG");
    if (dds_create_domain((dds_domainid_t)domain, config != NULL ? config : LOOPBACK_CONFIG) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t participant = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    dds_entity_t topic = dds_create_topic(participant, &WebTest_Sample_desc, argv[3], NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    dds_qset_entity_name(qos, writer ? "NativeSamplesWriter" : "NativeSamplesReader");
    dds_entity_t endpoint = writer ? dds_create_writer(participant, topic, qos, NULL)
                                   : dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (endpoint < 0) {
        fprintf(stderr, "create endpoint failed\n");
        return 2;
    }
    if (writer) {
        const int count = atoi(argv[4]);
        const dds_time_t deadline = dds_time() + DDS_SECS(30);
        dds_publication_matched_status_t st = {0};
        while (st.current_count == 0 && dds_time() < deadline) {
            dds_get_publication_matched_status(endpoint, &st);
            dds_sleepfor(DDS_MSECS(10));
        }
        if (st.current_count == 0) {
            printf("NOMATCH\n");
            return 1;
        }
        if (argc > 6) {
            printf("MATCHED\n");
            fflush(stdout);
            const dds_time_t go_deadline = dds_time() + DDS_SECS(60);
            FILE *go = NULL;
            while ((go = fopen(argv[6], "r")) == NULL && dds_time() < go_deadline) dds_sleepfor(DDS_MSECS(10));
            if (go == NULL) {
                printf("NOGO\n");
                return 1;
            }
            fclose(go);
        }
        int32_t one[1];
        for (int i = 1; i <= count; i++) {
            char text[32];
            snprintf(text, sizeof text, "s%d", i);
            one[0] = i;
            WebTest_Sample s = {.id = i, .text = text, .big = 10000000000LL + i, .flag = true,
                                .level = WebTest_HIGH, .where = {i, 2 * i},
                                .values = {._maximum = 1, ._length = 1, ._buffer = one, ._release = false}};
            dds_write(endpoint, &s);
        }
        dds_wait_for_acks(endpoint, DDS_SECS(10));
        printf("WRITTEN %d\n", count);
        fflush(stdout);
        dds_sleepfor(DDS_SECS(atoi(argv[5])));
    } else {
        printf("READY\n");
        fflush(stdout);
        const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
        int matched = 0, done = 0;
        while (!done && dds_time() < deadline) {
            if (!matched) {
                dds_subscription_matched_status_t st;
                dds_get_subscription_matched_status(endpoint, &st);
                if (st.current_count > 0) {
                    matched = 1;
                    printf("MATCHED\n");
                    fflush(stdout);
                }
            }
            void *samples[16] = {NULL};
            dds_sample_info_t infos[16];
            const int n = dds_take(endpoint, samples, infos, 16, 16);
            for (int i = 0; i < n; i++) {
                const WebTest_Sample *s = samples[i];
                if (infos[i].valid_data) {
                    print_sample(s, &infos[i]);
                    done = done || (s->text != NULL && strcmp(s->text, "END") == 0);
                }
                /* The state shows on the instance's last sample, with or without data. */
                if (infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED) {
                    printf("DISPOSED id=%d\n", s->id);
                } else if (infos[i].instance_state == DDS_IST_NOT_ALIVE_NO_WRITERS) {
                    printf("NOWRITERS id=%d\n", s->id);
                }
            }
            if (n > 0) {
                dds_return_loan(endpoint, samples, n);
                fflush(stdout);
            } else {
                dds_sleepfor(DDS_MSECS(10));
            }
        }
    }
    dds_delete(participant);
    return 0;
}
