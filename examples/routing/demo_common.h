/* Shared by the demo's native publisher and subscriber: a participant bound to loopback, with
 * multicast off and unicast discovery on 127.0.0.1 (the routing service's own setting), unless
 * the environment variable VESK_DDS_CONFIG gives another Cyclone configuration. */
#ifndef DEMO_COMMON_H
#define DEMO_COMMON_H

#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const DEMO_LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

static dds_entity_t demo_participant(int domain)
{
    const char *config = getenv("VESK_DDS_CONFIG");
    dds_entity_t d = dds_create_domain((dds_domainid_t)domain, config != NULL ? config : DEMO_LOOPBACK_CONFIG);
    if (d < 0) {
        fprintf(stderr, "create domain %d: %s\n", domain, dds_strretcode(d));
        exit(2);
    }
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        fprintf(stderr, "create participant: %s\n", dds_strretcode(p));
        exit(2);
    }
    return p;
}

static dds_qos_t *demo_reliable_qos(void)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(5));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    return q;
}

/* A reliable keep-all reader or writer of the type `desc` on topic `name` of the participant;
 * the program ends (status 2) when it cannot be made. */
static inline dds_entity_t demo_endpoint(dds_entity_t participant, const dds_topic_descriptor_t *desc, const char *name,
                                         int writer)
{
    dds_entity_t topic = dds_create_topic(participant, desc, name, NULL, NULL);
    dds_qos_t *q = demo_reliable_qos();
    dds_entity_t endpoint = topic < 0 ? topic
                            : writer  ? dds_create_writer(participant, topic, q, NULL)
                                      : dds_create_reader(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (endpoint < 0) {
        fprintf(stderr, "create %s failed\n", writer ? "writer" : "reader");
        exit(2);
    }
    return endpoint;
}

/* Waits until at least `count` peers (at least one) have matched the writer or reader, or the
 * deadline has passed: whether they did. */
static inline int demo_wait_matched(dds_entity_t endpoint, int writer, int count, dds_time_t deadline)
{
    if (count < 1) {
        count = 1;
    }
    for (;;) {
        uint32_t matched = 0;
        if (writer) {
            dds_publication_matched_status_t s;
            dds_get_publication_matched_status(endpoint, &s);
            matched = s.current_count;
        } else {
            dds_subscription_matched_status_t s;
            dds_get_subscription_matched_status(endpoint, &s);
            matched = s.current_count;
        }
        if ((int)matched >= count) {
            return 1;
        }
        if (dds_time() >= deadline) {
            return 0;
        }
        dds_sleepfor(DDS_MSECS(20));
    }
}

#endif
