/* Shared set-up of the native Cyclone DDS peers of the persistence tests: the participant on a
 * domain bound with the configuration in the environment variable VESK_DDS_CONFIG (loopback,
 * multicast off), as the tests hand it to their child processes. */
#ifndef DURNEL_TEST_NATIVE_PEER_H
#define DURNEL_TEST_NATIVE_PEER_H

#include <dds/dds.h>
#include <stdlib.h>

/* A participant on `domain`, or a negative value when the domain or the participant can't be made. */
static inline dds_entity_t native_peer_participant(int domain)
{
    const char *cfg = getenv("VESK_DDS_CONFIG");
    if (cfg != NULL && dds_create_domain((dds_domainid_t)domain, cfg) < 0) return -1;
    return dds_create_participant((dds_domainid_t)domain, NULL, NULL);
}

/* Reliable (blocking at most 10 s) transient-local QoS, the base of the peers' writers and readers;
 * the caller adds the rest and deletes it. */
static inline dds_qos_t *native_peer_durable_qos(void)
{
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_durability(qos, DDS_DURABILITY_TRANSIENT_LOCAL);
    return qos;
}

#endif
