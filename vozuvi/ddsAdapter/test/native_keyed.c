/* Native Cyclone endpoints of VeskTest::Keyed for the adapter's data-path tests. */
#include "native_keyed.h"

#include <dds/dds.h>
#include <string.h>

#include "veskc_test.h"

/* Wraps Cyclone's C API in plain int calls, passing handles and error codes through as ints. A
   caller makes a participant with its topic, creates writers or readers from those two handles,
   then writes or takes samples through them. No state is kept between calls: the caller owns the
   handles, and deleting a participant also deletes its topic and endpoints. */
int native_keyed_create_domain(int domain, const char *config)
{
    return (int)dds_create_domain((dds_domainid_t)domain, config);
}

void native_keyed_delete(int entity)
{
    dds_delete((dds_entity_t)entity);
}

int native_keyed_participant(int domain, const char *topic, int *topicOut)
{
    dds_entity_t p = dds_create_participant((dds_domainid_t)domain, NULL, NULL);
    if (p < 0) {
        return (int)p;
    }
    *topicOut = (int)dds_create_topic(p, &VeskTest_Keyed_desc, topic, NULL, NULL);
    /* A failed topic shows only as a negative *topicOut; the participant is returned either way. */
    return (int)p;
}

static dds_qos_t *reliableKeepAll(void)
{
    dds_qos_t *q = dds_create_qos();
    /* A write blocked for lack of room gives up after one second. */
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(q, DDS_HISTORY_KEEP_ALL, 0);
    return q;
}

int native_keyed_writer(int participant, int topic)
{
    dds_qos_t *q = reliableKeepAll();
    /* With autodispose left on, unregistering would also dispose, and readers would see disposed
       instead of noWriters. */
    dds_qset_writer_data_lifecycle(q, false);
    dds_entity_t w = dds_create_writer((dds_entity_t)participant, (dds_entity_t)topic, q, NULL);
    dds_delete_qos(q);
    return (int)w;
}

int native_keyed_reader(int participant, int topic)
{
    dds_qos_t *q = reliableKeepAll();
    dds_entity_t r = dds_create_reader((dds_entity_t)participant, (dds_entity_t)topic, q, NULL);
    dds_delete_qos(q);
    return (int)r;
}

int native_keyed_matched(int writer)
{
    dds_publication_matched_status_t s;
    /* Zeroed so that a failed status call reads as no match. */
    memset(&s, 0, sizeof(s));
    dds_get_publication_matched_status((dds_entity_t)writer, &s);
    return (int)s.current_count;
}

int native_keyed_write(int writer, int id, const char *text, int value)
{
    VeskTest_Keyed s = {id, (char *)text, value};
    return (int)dds_write((dds_entity_t)writer, &s);
}

int native_keyed_dispose(int writer, int id)
{
    VeskTest_Keyed s = {id, (char *)"", 0};
    return (int)dds_dispose((dds_entity_t)writer, &s);
}

int native_keyed_unregister(int writer, int id)
{
    VeskTest_Keyed s = {id, (char *)"", 0};
    return (int)dds_unregister_instance((dds_entity_t)writer, &s);
}

int native_keyed_take(int reader, NativeKeyedSample *out, int max)
{
    /* Null pointers make dds_take lend its own buffers, hence the dds_return_loan below. */
    void *ptrs[64] = {NULL};
    dds_sample_info_t si[64];
    if (max > 64) {
        max = 64;
    }
    const int n = (int)dds_take((dds_entity_t)reader, ptrs, si, (size_t)max, (uint32_t)max);
    for (int i = 0; i < n; ++i) {
        const VeskTest_Keyed *s = (const VeskTest_Keyed *)ptrs[i];
        memset(&out[i], 0, sizeof(out[i]));
        out[i].id = s->id;
        out[i].value = s->value;
        if (s->text != NULL) {
            /* Copies at most 63 characters; the memset leaves the final terminator. */
            strncpy(out[i].text, s->text, sizeof(out[i].text) - 1);
        }
        out[i].valid = si[i].valid_data;
        out[i].disposed = si[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED;
        out[i].noWriters = si[i].instance_state == DDS_IST_NOT_ALIVE_NO_WRITERS;
    }
    if (n > 0) {
        dds_return_loan((dds_entity_t)reader, ptrs, n);
    }
    /* Errors look like an empty take, so polling loops simply retry. */
    return n < 0 ? 0 : n;
}
