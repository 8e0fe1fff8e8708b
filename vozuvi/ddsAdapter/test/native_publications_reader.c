/* A native Cyclone DDS program that reads publication discovery data routed into a topic of its
 * domain, with the standard builtin-topic types compiled from test/idl/builtin_topic_data.idl. It
 * binds to loopback with the configuration given in the environment variable VESK_DDS_CONFIG.
 *
 *   native_publications_reader <domain> <topic> <watched topic> <timeout seconds> [count]
 * prints "READY" once its reader exists, "MATCHED" once a writer matched it, then one line per
 * sample:
 *   publication topic=<t> type=<t> key=<32 hex> participant=<32 hex> durability=<n>
 *     reliability=<n> ownership=<n> strength=<n> liveliness=<n> partition=<p,p or -> user_data=<n bytes>
 *   gone key=<32 hex> state=<disposed|no_writers>
 * ("gone" also follows the publication line of a sample whose instance was no longer alive when
 * taken: Cyclone tells a disposal that comes while the publication is unread by the instance
 * state alone), and ends with "DONE" (exit 0) once count (default 1) publications of the watched
 * topic have come and their instances have gone, each after its publication, or "TIMEOUT"
 * (exit 1). */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builtin_topic_data.h"

#define MAX_WATCHED 4096

static void keyText(const DDS_BuiltinTopicKey_t *k, char out[33])
{
    snprintf(out, 33, "%08x%08x%08x%08x", (unsigned)k->value[0], (unsigned)k->value[1], (unsigned)k->value[2],
             (unsigned)k->value[3]);
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: native_publications_reader <domain> <topic> <watched topic> <timeout seconds> [count]\n");
        return 2;
    }
    const int wanted = argc >= 6 && atoi(argv[5]) > 0 ? atoi(argv[5]) : 1;
    const dds_domainid_t domain = (dds_domainid_t)atoi(argv[1]);
    const char *watched = argv[3];
    const dds_time_t deadline = dds_time() + DDS_SECS(atoi(argv[4]));
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain(domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
    dds_entity_t topic = participant < 0 ? -1 : dds_create_topic(participant, &DDS_PublicationBuiltinTopicData_desc, argv[2], NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_entity_t reader = topic < 0 ? -1 : dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (reader < 0) {
        fprintf(stderr, "create reader failed\n");
        return 2;
    }
    printf("READY\n");
    fflush(stdout);
    int matched = 0;
    /* The keys of the watched topic's publications, and whether each has gone since. */
    static char watchedKeys[MAX_WATCHED][33];
    static int watchedGone[MAX_WATCHED];
    int watchedCount = 0, goneCount = 0;
    while (dds_time() < deadline) {
        if (!matched) {
            dds_subscription_matched_status_t st;
            if (dds_get_subscription_matched_status(reader, &st) == 0 && st.current_count > 0) {
                matched = 1;
                printf("MATCHED\n");
                fflush(stdout);
            }
        }
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const int n = dds_take(reader, samples, infos, 16, 16);
        for (int i = 0; i < n; i++) {
            const DDS_PublicationBuiltinTopicData *d = samples[i];
            char key[33];
            keyText(&d->key, key);
            if (infos[i].valid_data) {
                char participantKey[33];
                keyText(&d->participant_key, participantKey);
                char partitions[256] = "-";
                size_t used = 0;
                for (uint32_t p = 0; p < d->partition.name._length && used < sizeof(partitions) - 1; p++) {
                    used += (size_t)snprintf(partitions + used, sizeof(partitions) - used, "%s%s", p > 0 ? "," : "",
                                             d->partition.name._buffer[p]);
                }
                printf("publication topic=%s type=%s key=%s participant=%s durability=%d reliability=%d ownership=%d "
                       "strength=%d liveliness=%d partition=%s user_data=%u\n",
                       d->topic_name, d->type_name, key, participantKey, (int)d->durability.kind, (int)d->reliability.kind,
                       (int)d->ownership.kind, (int)d->ownership_strength.value, (int)d->liveliness.kind, partitions,
                       (unsigned)d->user_data.value._length);
                if (strcmp(d->topic_name, watched) == 0) {
                    int known = 0;
                    for (int w = 0; w < watchedCount && !known; w++) known = strcmp(watchedKeys[w], key) == 0;
                    if (!known && watchedCount < MAX_WATCHED) memcpy(watchedKeys[watchedCount++], key, 33);
                }
            }
            if (infos[i].instance_state != DDS_IST_ALIVE) {
                printf("gone key=%s state=%s\n", key,
                       infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? "disposed" : "no_writers");
                for (int w = 0; w < watchedCount; w++) {
                    if (!watchedGone[w] && strcmp(key, watchedKeys[w]) == 0) {
                        watchedGone[w] = 1;
                        goneCount++;
                    }
                }
                if (goneCount >= wanted) {
                    printf("DONE\n");
                    fflush(stdout);
                    dds_return_loan(reader, samples, n);
                    dds_delete(participant);
                    return 0;
                }
            }
        }
        if (n > 0) {
            dds_return_loan(reader, samples, n);
        }
        fflush(stdout);
        dds_sleepfor(DDS_MSECS(10));
    }
    printf("TIMEOUT\n");
    fflush(stdout);
    dds_delete(participant);
    return 1;
}
