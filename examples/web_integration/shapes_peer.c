/* A native Cyclone program for the web integration example and its tests.
 *
 *   web_integration_shapes_peer pub|sub <domain> <topic> [hold s] [timeout s] [release file]
 *
 * Makes a reliable ShapeType writer (pub) or reader (sub), prints "matched" once a remote reader
 * or writer matched it, keeps running for <hold> seconds (default 0), and ends with 0; ends with 1
 * when nothing matched before the timeout (default 30 s). With a release file, it keeps running
 * after the match until that file exists (at most the timeout), so that a test can see the other
 * side's match too before this side leaves. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../example_usage.h"
#include "shapes.h"

static const char *const LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

int main(int argc, char **argv)
{
    static const char usage[] = "usage: web_integration_shapes_peer pub|sub <domain> <topic> [hold s] [timeout s] [release file]\n";
    if (example_help_requested(argc, argv)) {
        fputs(usage, stdout);
        return 0;
    }
    if (argc < 4 || (strcmp(argv[1], "pub") != 0 && strcmp(argv[1], "sub") != 0) ||
        !example_ints_at(argc, argv, 2, 4, 5, -1)) {
        fputs(usage, stderr);
        return 2;
    }
    const int writer = strcmp(argv[1], "pub") == 0;
    const int domain = atoi(argv[2]);
    const int hold = argc > 4 ? atoi(argv[4]) : 0;
    const int timeout = argc > 5 ? atoi(argv[5]) : 30;
    const char *release = argc > 6 ? argv[6] : NULL;
    const char *config = getenv("VESK_DDS_CONFIG");
    if (dds_create_domain((dds_domainid_t)domain, config != NULL ? config : LOOPBACK_CONFIG) < 0) {
        fprintf(stderr, "create domain failed\n");
        return 2;
    }
    dds_entity_t participant = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    dds_entity_t topic = participant < 0 ? participant : dds_create_topic(participant, &ShapeType_desc, argv[3], NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(5));
    dds_qset_entity_name(qos, writer ? "NativeWriter" : "NativeReader");
    dds_entity_t endpoint = topic < 0 ? topic
                            : writer  ? dds_create_writer(participant, topic, qos, NULL)
                                      : dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (endpoint < 0) {
        fprintf(stderr, "create endpoint failed\n");
        return 2;
    }
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    int matched = 0;
    while (!matched && dds_time() < deadline) {
        if (writer) {
            dds_publication_matched_status_t s;
            matched = dds_get_publication_matched_status(endpoint, &s) == 0 && s.current_count > 0;
        } else {
            dds_subscription_matched_status_t s;
            matched = dds_get_subscription_matched_status(endpoint, &s) == 0 && s.current_count > 0;
        }
        if (!matched) {
            dds_sleepfor(DDS_MSECS(20));
        }
    }
    printf("%s\n", matched ? "matched" : "no match");
    fflush(stdout);
    if (matched && release != NULL) {
        FILE *f = NULL;
        while ((f = fopen(release, "r")) == NULL && dds_time() < deadline) {
            dds_sleepfor(DDS_MSECS(20));
        }
        if (f != NULL) {
            fclose(f);
        }
    }
    if (matched && hold > 0) {
        dds_sleepfor(DDS_SECS(hold));
    }
    dds_delete(participant);
    return matched ? 0 : 1;
}
