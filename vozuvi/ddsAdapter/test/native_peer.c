/* A native Cyclone DDS program, the remote application of the DDS adapter's discovery tests. It
 * binds to loopback with the configuration given in the environment variable VESK_DDS_CONFIG.
 *
 *   native_peer <domain>
 * then reads commands from standard input, one per line, and answers each with one line:
 *   writer <topic> <partition or -> -> "OK <id>" (a Keyed writer, in that partition or the default)
 *   reader <topic> <partition or -> -> "OK <id>"
 *   writers <prefix> <n>             -> "OK <n>" (one writer on each topic <prefix>_0 .. _n-1)
 *   delete <id>                      -> "OK <id>"
 *   quit                             -> ends the program ("BYE")
 * Errors answer "ERR <text>". The program also ends when standard input closes. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veskc_test.h"

#define MAX_ENTITIES 256

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: native_peer <domain>\n");
        return 2;
    }
    const dds_domainid_t domain = (dds_domainid_t)atoi(argv[1]);
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain(domain, cfg) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
    if (participant < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(participant));
        return 2;
    }
    dds_entity_t entities[MAX_ENTITIES] = {0};
    int count = 0;
    printf("READY\n");
    fflush(stdout);
    char line[512];
    while (fgets(line, sizeof(line), stdin) != NULL) {
        char verb[32] = {0}, topic[256] = {0}, partition[128] = {0};
        int n = sscanf(line, "%31s %255s %127s", verb, topic, partition);
        if (n <= 0) {
            continue;
        }
        if (strcmp(verb, "quit") == 0) {
            break;
        }
        if ((strcmp(verb, "writer") == 0 || strcmp(verb, "reader") == 0) && n == 3 && count < MAX_ENTITIES) {
            dds_entity_t t = dds_create_topic(participant, &VeskTest_Keyed_desc, topic, NULL, NULL);
            dds_qos_t *q = dds_create_qos();
            if (strcmp(partition, "-") != 0) {
                dds_qset_partition1(q, partition);
            }
            const int writer = strcmp(verb, "writer") == 0;
            dds_entity_t group = writer ? dds_create_publisher(participant, q, NULL) : dds_create_subscriber(participant, q, NULL);
            dds_delete_qos(q);
            dds_entity_t e = t < 0 || group < 0 ? -1
                             : writer           ? dds_create_writer(group, t, NULL, NULL)
                                                : dds_create_reader(group, t, NULL, NULL);
            if (e < 0) {
                printf("ERR create\n");
            } else {
                entities[count] = group; /* deleting the group deletes the endpoint too */
                printf("OK %d\n", count);
                ++count;
            }
        } else if (strcmp(verb, "writers") == 0 && n == 3) {
            const int total = atoi(partition);
            int made = 0;
            for (int i = 0; i < total; ++i) {
                char name[300];
                snprintf(name, sizeof(name), "%s_%d", topic, i);
                dds_entity_t t = dds_create_topic(participant, &VeskTest_Keyed_desc, name, NULL, NULL);
                if (t >= 0 && dds_create_writer(participant, t, NULL, NULL) >= 0) {
                    ++made;
                }
            }
            printf("OK %d\n", made);
        } else if (strcmp(verb, "delete") == 0 && n >= 2) {
            int id = atoi(topic);
            if (id < 0 || id >= count || entities[id] == 0) {
                printf("ERR id\n");
            } else {
                dds_delete(entities[id]);
                entities[id] = 0;
                printf("OK %d\n", id);
            }
        } else {
            printf("ERR command\n");
        }
        fflush(stdout);
    }
    dds_delete(participant);
    printf("BYE\n");
    fflush(stdout);
    return 0;
}
