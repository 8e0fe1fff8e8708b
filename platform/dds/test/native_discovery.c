/* What this process's Cyclone domain has discovered, read through Cyclone's own builtin
 * publication topic: unlike the platform's builtin publication reader, reading it sets off no
 * type look-up, so a test can wait for a remote writer's discovery and still decide when the
 * platform first hears of it. */
#include <dds/dds.h>
#include <string.h>

/* Waits until the domain (already created in this process) knows `count` alive writers on the
 * topic of wire name `topic`: 1 when it does, 0 at the deadline. */
int vesktest_wait_for_discovered_writers(int domain, const char *topic, int count, int timeout_ms)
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
            if (si[i].valid_data && strcmp(e->topic_name, topic) == 0) seen++;
        }
        if (n > 0) dds_return_loan(r, buf, n);
        if (seen >= count || dds_time() >= deadline) break;
        dds_sleepfor(DDS_MSECS(10));
    }
    dds_delete(p);
    return seen >= count;
}
