/* What this process's Cyclone domain has discovered, read through Cyclone's own builtin
 * publication topic: unlike the platform's builtin publication reader, reading it sets off no
 * type look-up, so a test can wait for a remote writer's discovery and still decide when the
 * platform first hears of it. */
#include <dds/dds.h>
#include <stdio.h>
#include <string.h>

/* Counts the alive writers on the topic of wire name `topic` (only the one whose GUID is
 * `guid_hex`, 32 hex digits, when one is given) until there are `count` or the deadline passes. */
static int wait_for_writers(int domain, const char *topic, const char *guid_hex, int count, int timeout_ms)
{
    const dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) return 0;
    const dds_entity_t r = dds_create_reader(p, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL);
    const dds_time_t deadline = dds_time() + DDS_MSECS(timeout_ms);
    int seen = 0;
    while (r >= 0) {
        enum { N = 64 };
        void *buf[N] = {0};
        dds_sample_info_t si[N];
        const int n = dds_read_mask(r, buf, si, N, N, DDS_ANY_SAMPLE_STATE | DDS_ANY_VIEW_STATE | DDS_ALIVE_INSTANCE_STATE);
        seen = 0;
        for (int i = 0; i < n; i++) {
            const dds_builtintopic_endpoint_t *e = buf[i];
            if (!si[i].valid_data || strcmp(e->topic_name, topic) != 0) continue;
            if (guid_hex != NULL) {
                char hex[2 * sizeof e->key.v + 1];
                for (size_t b = 0; b < sizeof e->key.v; b++) snprintf(hex + 2 * b, 3, "%02x", e->key.v[b]);
                if (strcmp(hex, guid_hex) != 0) continue;
            }
            seen++;
        }
        if (n > 0) dds_return_loan(r, buf, n);
        if (seen >= count || dds_time() >= deadline) break;
        dds_sleepfor(DDS_MSECS(10));
    }
    dds_delete(p);
    return seen >= count;
}

/* Waits until the domain (already created in this process) knows `count` alive writers on the
 * topic of wire name `topic`: 1 when it does, 0 at the deadline. */
int vesktest_wait_for_discovered_writers(int domain, const char *topic, int count, int timeout_ms)
{
    return wait_for_writers(domain, topic, NULL, count, timeout_ms);
}

/* Waits until the domain knows the alive writer of GUID `guid_hex` on the topic: 1 when it does,
 * 0 at the deadline. Unlike a count, it does not depend on the other writers still being there. */
int vesktest_wait_for_discovered_writer(int domain, const char *topic, const char *guid_hex, int timeout_ms)
{
    return wait_for_writers(domain, topic, guid_hex, 1, timeout_ms);
}
