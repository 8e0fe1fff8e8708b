/* Shared by the persistence example's native programs: a participant bound to loopback with
 * multicast off, unless the environment variable VESK_DDS_CONFIG gives another Cyclone
 * configuration. */
#ifndef PERSISTENCE_COMMON_H
#define PERSISTENCE_COMMON_H

#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

#endif
