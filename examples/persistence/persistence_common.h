/* Shared by the persistence example's native programs: a participant bound to loopback with
 * multicast off, unless the environment variable VESK_DDS_CONFIG gives another Cyclone
 * configuration, the topic of readings and the QoS their endpoints start from. */
#ifndef PERSISTENCE_COMMON_H
#define PERSISTENCE_COMMON_H

#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "persistence_types.h"

static const char *const PERSISTENCE_DEMO_LOOPBACK_CONFIG =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>119</MaxAutoParticipantIndex><Peers><Peer Address=\"127.0.0.1\"/></Peers>"
    "</Discovery></Domain></CycloneDDS>";

static dds_entity_t persistence_demo_participant(int domain)
{
    const char *config = getenv("VESK_DDS_CONFIG");
    dds_entity_t d =
        dds_create_domain((dds_domainid_t)domain, config != NULL ? config : PERSISTENCE_DEMO_LOOPBACK_CONFIG);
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

/* Creates the participant (into *participant) and the topic <name> of readings; exits with 2 when
 * the topic cannot be created. */
static dds_entity_t persistence_demo_topic(int domain, const char *name, dds_entity_t *participant)
{
    *participant = persistence_demo_participant(domain);
    dds_entity_t topic = dds_create_topic(*participant, &PersistenceDemo_Reading_desc, name, NULL, NULL);
    if (topic < 0) {
        fprintf(stderr, "create topic %s: %s\n", name, dds_strretcode(topic));
        exit(2);
    }
    return topic;
}

/* The QoS both programs' endpoints start from: reliable, keeping all samples, of <durability>. */
static dds_qos_t *persistence_demo_qos(dds_durability_kind_t durability)
{
    dds_qos_t *q = dds_create_qos();
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(5));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    dds_qset_durability(q, durability);
    return q;
}

/* A TRANSIENT writer of readings whose durability service keeps <kind> (<depth> deep) and which
 * keeps its instances registered when unregistering them (no auto-dispose); exits with 2 when it
 * cannot be made. */
static dds_entity_t persistence_demo_transient_writer(dds_entity_t participant, dds_entity_t topic,
                                                      dds_history_kind_t kind, int32_t depth)
{
    dds_qos_t *q = persistence_demo_qos(DDS_DURABILITY_TRANSIENT);
    dds_qset_durability_service(q, 0, kind, depth, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
    dds_qset_writer_data_lifecycle(q, false);
    const dds_entity_t writer = dds_create_writer(participant, topic, q, NULL);
    dds_delete_qos(q);
    if (writer < 0) {
        fprintf(stderr, "create writer failed\n");
        exit(2);
    }
    return writer;
}

/* Waits at most <timeout> seconds for <readers> matched readers of <writer>: prints "MATCHED" and
 * returns 1 once they are, prints "NOREADER" and returns 0 otherwise. */
static int persistence_demo_wait_for_readers(dds_entity_t writer, uint32_t readers, int timeout)
{
    const dds_time_t deadline = dds_time() + DDS_SECS(timeout);
    dds_publication_matched_status_t matched = {0};
    while (matched.current_count < readers && dds_time() < deadline) {
        dds_get_publication_matched_status(writer, &matched);
        if (matched.current_count < readers) dds_sleepfor(DDS_MSECS(20));
    }
    if (matched.current_count < readers) {
        printf("NOREADER\n");
        return 0;
    }
    printf("MATCHED\n");
    fflush(stdout);
    return 1;
}

#endif
